// Octree queries over 100k entries returning about 0.1% of them, against
// testing every entry (brute force) and Boost.Geometry's rtree (bulk
// loaded, quadratic<16>) over the same boxes, with the same entry tests
// and the same queries. Ratio = peer time / our time.
#include <benchmark/benchmark.h>

#include <vector>

#include "Octree.h"
#include "geomtest.h"
#include "hk_bench.h"
#include "hk_spatialbench.h"

extern "C" void hearthkitDoAutoRuns(void);

namespace {

using namespace hkspatial;

struct World {
	std::vector<OctreeEntry> entries;
	Octree *tree = nullptr;
	RTree *rtree = nullptr;
	std::vector<Query> queries;
};

World &world()
{
	static World w = [] {
		hearthkitDoAutoRuns();
		World v;
		const int n = hkBenchN(100000, 2000);
		v.entries.resize(n);
		Rng rng = {99};
		std::vector<BValue> values;
		values.reserve(n);
		v.tree = octreeCreate(nullptr, 16384, 256);
		for (int i = 0; i < n; i++) {
			OctreeEntry &e = v.entries[i];
			const float s = rng.next(0, 10);
			for (int k = 0; k < 3; k++) {
				e.bounds.min[k] = rng.next(-kHalf, kHalf - 10);
				e.bounds.max[k] = e.bounds.min[k] + s;
				e.bounds.mid[k] = e.bounds.min[k] + s * 0.5f;
			}
			e.bounds.radius = s * 0.866026f;
			e.node = &e;
			octreeAdd(v.tree, &e, 3);
			values.push_back(BValue(boxOf(e.bounds.min, e.bounds.max), i));
		}
		v.rtree = new RTree(values.begin(), values.end());
		v.queries = makeQueries(rng);
		return v;
	}();
	return w;
}

bool sphereHits(const OctreeBounds *b, const Query &q)
{
	const float reach = b->radius + q.r;
	return reach * reach >= distanceSquaredVec3(b->mid, q.c) && sphereBoxOverlap(b->min, b->max, q.c, q.r);
}

bool boxHits(const OctreeBounds *b, const Query &q)
{
	for (int k = 0; k < 3; k++)
		if (b->max[k] < q.min[k] || b->min[k] > q.max[k])
			return false;
	return true;
}

auto nodeOf(World &w)
{
	return [&w](size_t i) { return w.entries[i].node; };
}

void BM_OctreeBox(benchmark::State &state)
{
	World &w = world();
	runOurs(state, w.queries, [&](const Query &q, void ***r) { octreeFindInBoxEA(w.tree, r, q.min, q.max, nullptr); });
}

void BM_OctreeBoxBruteForcePeer(benchmark::State &state)
{
	World &w = world();
	runBruteForce(
		state, w.queries, w.entries.size(), [&](size_t i, const Query &q) { return boxHits(&w.entries[i].bounds, q); },
		nodeOf(w));
}

// The rtree's boxes meeting the query box are the answer.
void BM_OctreeBoxRtreePeer(benchmark::State &state)
{
	World &w = world();
	runRtree(
		state, w.queries, *w.rtree, [](const Query &q) { return boxOf(q.min, q.max); },
		[](size_t, const Query &) { return true; }, nodeOf(w));
}

void BM_OctreeSphere(benchmark::State &state)
{
	World &w = world();
	runOurs(state, w.queries,
		[&](const Query &q, void ***r) { octreeFindInSphereEA(w.tree, r, q.c, q.r, nullptr, nullptr); });
}

void BM_OctreeSphereBruteForcePeer(benchmark::State &state)
{
	World &w = world();
	runBruteForce(
		state, w.queries, w.entries.size(),
		[&](size_t i, const Query &q) { return sphereHits(&w.entries[i].bounds, q); }, nodeOf(w));
}

// The rtree gives the boxes meeting the sphere's bounding box; the sphere
// test then filters them.
void BM_OctreeSphereRtreePeer(benchmark::State &state)
{
	World &w = world();
	runRtree(
		state, w.queries, *w.rtree, sphereBoxOf,
		[&](size_t i, const Query &q) { return sphereHits(&w.entries[i].bounds, q); }, nodeOf(w));
}

} // namespace

BENCHMARK(BM_OctreeBox);
BENCHMARK(BM_OctreeBoxBruteForcePeer);
BENCHMARK(BM_OctreeBoxRtreePeer);
BENCHMARK(BM_OctreeSphere);
BENCHMARK(BM_OctreeSphereBruteForcePeer);
BENCHMARK(BM_OctreeSphereRtreePeer);

BENCHMARK_MAIN();
