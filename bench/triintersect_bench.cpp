// triangleBoxOverlap against a plain 13-axis separating-axis triangle–box
// test (in the bench, single precision) over the same 1024 random
// triangle/box pairs per iteration, a mix of hits and misses like a mesh's
// cells sort. Ratio = peer time / our time.
#include <benchmark/benchmark.h>

#include <math.h>
#include <stdint.h>

#include <vector>

#include "triintersect.h"

namespace {

constexpr int kCount = 1024;

struct Pair {
	Vec3 bmin, size, t[3];
};

std::vector<Pair> makePairs()
{
	std::vector<Pair> v(kCount);
	uint32_t s = 12345u;
	auto rnd = [&s](float lo, float hi) {
		s = s * 1664525u + 1013904223u;
		return lo + (hi - lo) * (float)(s >> 8) * (1.0f / 16777216.0f);
	};
	for (Pair &p : v) {
		for (int k = 0; k < 3; k++) {
			p.bmin[k] = rnd(-1, 0);
			p.size[k] = rnd(0.5f, 1.5f);
		}
		for (int i = 0; i < 3; i++)
			for (int k = 0; k < 3; k++)
				p.t[i][k] = rnd(-2.5f, 2.5f);
	}
	return v;
}

const std::vector<Pair> &pairs()
{
	static const std::vector<Pair> v = makePairs();
	return v;
}

inline bool axisSeparates(float p0, float p1, float p2, float r)
{
	const float mn = fminf(p0, fminf(p1, p2)), mx = fmaxf(p0, fmaxf(p1, p2));
	return mn > r || mx < -r;
}

// The peer: box axes, the nine edge × axis products, then the plane.
__attribute__((noinline)) int satTriBox(const Vec3 bmin, const Vec3 size, const Vec3 a, const Vec3 b, const Vec3 c)
{
	Vec3 h, v0, v1, v2;
	for (int k = 0; k < 3; k++) {
		h[k] = size[k] * 0.5f;
		const float m = bmin[k] + h[k];
		v0[k] = a[k] - m;
		v1[k] = b[k] - m;
		v2[k] = c[k] - m;
	}
	for (int k = 0; k < 3; k++)
		if (axisSeparates(v0[k], v1[k], v2[k], h[k]))
			return 0;
	const float *v[3] = {v0, v1, v2};
	Vec3 e[3];
	for (int i = 0; i < 3; i++)
		subVec3(v[(i + 1) % 3], v[i], e[i]);
	for (int i = 0; i < 3; i++) {
		const float *f = e[i];
		// f × X = (0, f.z, -f.y), f × Y = (-f.z, 0, f.x), f × Z = (f.y, -f.x, 0)
		const float ax[3][3] = {{0, f[2], -f[1]}, {-f[2], 0, f[0]}, {f[1], -f[0], 0}};
		for (const auto &L : ax) {
			const float r = fabsf(L[0]) * h[0] + fabsf(L[1]) * h[1] + fabsf(L[2]) * h[2];
			if (axisSeparates(dotVec3(L, v0), dotVec3(L, v1), dotVec3(L, v2), r))
				return 0;
		}
	}
	Vec3 n;
	crossVec3(e[0], e[1], n);
	const float d = dotVec3(n, v0);
	const float r = fabsf(n[0]) * h[0] + fabsf(n[1]) * h[1] + fabsf(n[2]) * h[2];
	return fabsf(d) <= r;
}

void BM_TriangleBoxOverlap(benchmark::State &state)
{
	const std::vector<Pair> &v = pairs();
	int hits = 0;
	for (auto _ : state) {
		for (const Pair &p : v)
			hits += triangleBoxOverlap(p.bmin, p.size, p.t[0], p.t[1], p.t[2]) != 0;
		benchmark::DoNotOptimize(hits);
	}
	state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_SeparatingAxisTriBoxPeer(benchmark::State &state)
{
	const std::vector<Pair> &v = pairs();
	int hits = 0;
	for (auto _ : state) {
		for (const Pair &p : v)
			hits += satTriBox(p.bmin, p.size, p.t[0], p.t[1], p.t[2]);
		benchmark::DoNotOptimize(hits);
	}
	state.SetItemsProcessed(state.iterations() * kCount);
}

} // namespace

BENCHMARK(BM_TriangleBoxOverlap);
BENCHMARK(BM_SeparatingAxisTriBoxPeer);

BENCHMARK_MAIN();
