// Welding a mesh of unwelded quads (every corner its own vertex, each
// shared by up to six triangles): gmeshWeld looks in the vertex's hash
// cell, the peer searches every vertex of the mesh so far for each corner
// (gmeshAddVert with search). Both give the same welded mesh. Ratio = peer
// time / our time.
#include <benchmark/benchmark.h>

#include "GenericMesh.h"
#include "hk_bench.h"

extern "C" void hearthkitDoAutoRuns(void);

namespace {

// An n × n grid of quads over 80 × 80 units in the xz plane, unwelded.
void unweldedGrid(GMesh *m, int n)
{
	gmeshFreeData(m);
	gmeshSetUsageBits(m, USE_POSITIONS | USE_NORMALS | USE_TEX1S);
	const Vec3 up = {0, 1, 0};
	float step = 80.0f / n;
	for (int i = 0; i < n; i++)
		for (int j = 0; j < n; j++) {
			int v[4];
			for (int k = 0; k < 4; k++) {
				int x = i + (k & 1), z = j + (k >> 1);
				Vec3 p = {x * step, 0.1f * (float)((x * 7 + z * 3) % 5), z * step};
				Vec2 uv = {(float)x / n, (float)z / n};
				v[k] = gmeshAddVertSimple(m, p, up, uv, NULL, NULL, NULL, 0, 0, 0);
			}
			gmeshAddTri(m, v[0], v[2], v[1], 0, 0);
			gmeshAddTri(m, v[1], v[2], v[3], 0, 0);
		}
}

void BM_WeldThroughHashCells(benchmark::State &state)
{
	hearthkitDoAutoRuns();
	GMesh m{};
	int n = (int)state.range(0);
	for (auto _ : state) {
		state.PauseTiming();
		unweldedGrid(&m, n);
		state.ResumeTiming();
		gmeshWeld(&m, 0, 0, 0);
		benchmark::DoNotOptimize(m.vert_count);
	}
	state.counters["verts"] = m.vert_count;
	gmeshFreeData(&m);
}

void BM_WeldBySearchingEveryVertex(benchmark::State &state)
{
	hearthkitDoAutoRuns();
	GMesh src{}, m{};
	int n = (int)state.range(0);
	unweldedGrid(&src, n);
	for (auto _ : state) {
		gmeshFreeData(&m);
		gmeshSetUsageBits(&m, src.usagebits);
		for (int t = 0; t < src.tri_count; t++) {
			int c[3];
			for (int k = 0; k < 3; k++) {
				int v = src.tris[t].idx[k];
				c[k] = gmeshAddVertSimple(&m, src.positions[v], src.normals[v], src.tex1s[v], NULL, NULL, NULL, 1, 0, 0);
			}
			gmeshAddTri(&m, c[0], c[1], c[2], 0, 0);
		}
		benchmark::DoNotOptimize(m.vert_count);
	}
	state.counters["verts"] = m.vert_count;
	gmeshFreeData(&m);
	gmeshFreeData(&src);
}

} // namespace

BENCHMARK(BM_WeldThroughHashCells)->Apply(hkBenchSizes<64, 16>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WeldBySearchingEveryVertex)->Apply(hkBenchSizes<64, 16>)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
