// frustumCheckSphere (perspective) in tests per second, and
// gConvexHullCheckSphere with six planes against a plain six-plane loop
// written here (the peer), over the same 1024 view-space spheres per
// iteration. Ratio = peer time / our time.
#include <benchmark/benchmark.h>

#include <math.h>
#include <stdint.h>

#include <vector>

#include "frustum.h"

namespace {

constexpr int kCount = 1024;

struct Sphere {
	Vec3 c;
	float r;
};

const std::vector<Sphere> &spheres()
{
	static const std::vector<Sphere> v = [] {
		std::vector<Sphere> s(kCount);
		uint32_t x = 4711u;
		auto rnd = [&x](float lo, float hi) {
			x = x * 1664525u + 1013904223u;
			return lo + (hi - lo) * (float)(x >> 8) * (1.0f / 16777216.0f);
		};
		for (Sphere &p : s) {
			p.c[0] = rnd(-60, 60);
			p.c[1] = rnd(-60, 60);
			p.c[2] = rnd(-110, 10);
			p.r = rnd(0.1f, 5);
		}
		return s;
	}();
	return v;
}

// The peer: the planes' signed distances in single precision, the same
// three answers.
__attribute__((noinline)) int plainSixPlanes(const Vec4 *planes, const Vec3 c, float r)
{
	int inside = 0;
	for (int i = 0; i < 6; i++) {
		const float s = planes[i][0] * c[0] + planes[i][1] * c[1] + planes[i][2] * c[2] - planes[i][3];
		if (-r > s)
			return 0;
		inside += s >= r;
	}
	return inside == 6 ? 64 : 128;
}

void BM_FrustumCheckSphere(benchmark::State &state)
{
	Frustum f = {};
	frustumSetPerspective(&f, 70, 1.5f, 1, 100);
	const std::vector<Sphere> &v = spheres();
	int sum = 0;
	for (auto _ : state) {
		for (const Sphere &s : v)
			sum += frustumCheckSphere(&f, s.c, s.r);
		benchmark::DoNotOptimize(sum);
	}
	state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_ConvexHullCheckSphere6(benchmark::State &state)
{
	Frustum f = {};
	frustumSetBox(&f, 1.5f, 40, 1, 100);
	const std::vector<Sphere> &v = spheres();
	int sum = 0;
	for (auto _ : state) {
		for (const Sphere &s : v)
			sum += gConvexHullCheckSphere(nullptr, &f.hull, s.c, s.r);
		benchmark::DoNotOptimize(sum);
	}
	state.SetItemsProcessed(state.iterations() * kCount);
	gConvexHullClear(&f.hull);
}

void BM_PlainSixPlaneLoopPeer(benchmark::State &state)
{
	Frustum f = {};
	frustumSetBox(&f, 1.5f, 40, 1, 100);
	const std::vector<Sphere> &v = spheres();
	int sum = 0;
	for (auto _ : state) {
		for (const Sphere &s : v)
			sum += plainSixPlanes(f.hull.planes, s.c, s.r);
		benchmark::DoNotOptimize(sum);
	}
	state.SetItemsProcessed(state.iterations() * kCount);
	gConvexHullClear(&f.hull);
}

} // namespace

BENCHMARK(BM_FrustumCheckSphere);
BENCHMARK(BM_ConvexHullCheckSphere6);
BENCHMARK(BM_PlainSixPlaneLoopPeer);

BENCHMARK_MAIN();
