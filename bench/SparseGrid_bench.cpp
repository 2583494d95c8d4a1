// Sparse-grid insert + remove pairs per second on a grid that holds 100k
// entries, and its sphere and box queries returning about 0.1% of them
// against testing every entry (brute force) and Boost.Geometry's rtree
// (bulk loaded, quadratic<16>), with the same entry tests and queries.
// Ratio = peer time / our time.
#include <benchmark/benchmark.h>

#include <vector>

#include "SparseGrid.h"
#include "geomtest.h"
#include "hk_bench.h"
#include "hk_spatialbench.h"

extern "C" void hearthkitDoAutoRuns(void);

namespace {

using namespace hkspatial;

struct Item {
	Vec3 mid;
	float radius;
	SparseGridEntry *entry;
};

struct World {
	std::vector<Item> items;
	SparseGrid *grid = nullptr;
	RTree *rtree = nullptr;
	std::vector<Query> queries;
};

World &world()
{
	static World w = [] {
		hearthkitDoAutoRuns();
		World v;
		const int n = hkBenchN(100000, 2000);
		v.items.resize(n);
		Rng rng = {7};
		std::vector<BValue> values;
		v.grid = sparseGridCreate(4, 1024);
		for (int i = 0; i < n; i++) {
			Item &it = v.items[i];
			for (int k = 0; k < 3; k++)
				it.mid[k] = rng.next(-kHalf, kHalf);
			it.radius = rng.next(0.5f, 5);
			it.entry = nullptr;
			sparseGridMove(v.grid, &it.entry, &it, it.mid, it.radius);
			const Vec3 lo = {it.mid[0] - it.radius, it.mid[1] - it.radius, it.mid[2] - it.radius};
			const Vec3 hi = {it.mid[0] + it.radius, it.mid[1] + it.radius, it.mid[2] + it.radius};
			values.push_back(BValue(boxOf(lo, hi), i));
		}
		v.rtree = new RTree(values.begin(), values.end());
		v.queries = makeQueries(rng);
		return v;
	}();
	return w;
}

bool sphereHits(const Item &it, const Query &q)
{
	const float reach = it.radius + q.r;
	return reach * reach >= distanceSquaredVec3(it.mid, q.c);
}

bool boxHits(const Item &it, const Query &q)
{
	return sphereBoxOverlap(q.min, q.max, it.mid, it.radius) != 0;
}

auto itemOf(World &w)
{
	return [&w](size_t i) -> void * { return &w.items[i]; };
}

// One pair: a new sphere somewhere in the grid (mostly where no cell is,
// so its cells and their parents are made and freed), then its removal.
void BM_SparseGridInsertRemove(benchmark::State &state)
{
	World &w = world();
	Rng rng = {31};
	std::vector<Vec3> at(1024);
	for (Vec3 &p : at)
		for (int k = 0; k < 3; k++)
			p[k] = rng.next(-kHalf, kHalf);
	SparseGridEntry *e = nullptr;
	size_t i = 0;
	for (auto _ : state) {
		sparseGridInsert(w.grid, &e, &e, at[i++ & 1023], 2.0f);
		sparseGridRemove(&e);
	}
	state.SetItemsProcessed(state.iterations());
}

// One pair beside an entry already in the grid: its cells exist.
void BM_SparseGridInsertRemoveWhereCellsExist(benchmark::State &state)
{
	World &w = world();
	SparseGridEntry *e = nullptr;
	size_t i = 0;
	for (auto _ : state) {
		const Item &it = w.items[(i++ * 7919) % w.items.size()];
		sparseGridInsert(w.grid, &e, &e, it.mid, it.radius);
		sparseGridRemove(&e);
	}
	state.SetItemsProcessed(state.iterations());
}

// Moving every entry a little (mostly within its cells).
void BM_SparseGridMoveSmall(benchmark::State &state)
{
	World &w = world();
	size_t i = 0;
	float step = 0.01f;
	for (auto _ : state) {
		Item &it = w.items[i++ % w.items.size()];
		it.mid[0] += step;
		sparseGridMove(w.grid, &it.entry, &it, it.mid, it.radius);
		if (i % w.items.size() == 0)
			step = -step;
	}
	state.SetItemsProcessed(state.iterations());
}

void BM_SparseGridSphere(benchmark::State &state)
{
	World &w = world();
	runOurs(state, w.queries, [&](const Query &q, void ***r) { sparseGridFindInSphereEA(w.grid, q.c, q.r, r); });
}

void BM_SparseGridSphereBruteForcePeer(benchmark::State &state)
{
	World &w = world();
	runBruteForce(
		state, w.queries, w.items.size(), [&](size_t i, const Query &q) { return sphereHits(w.items[i], q); },
		itemOf(w));
}

void BM_SparseGridSphereRtreePeer(benchmark::State &state)
{
	World &w = world();
	runRtree(
		state, w.queries, *w.rtree, sphereBoxOf, [&](size_t i, const Query &q) { return sphereHits(w.items[i], q); },
		itemOf(w));
}

void BM_SparseGridBox(benchmark::State &state)
{
	World &w = world();
	runOurs(state, w.queries,
		[&](const Query &q, void ***r) { sparseGridFindInBoxEA(w.grid, q.min, q.max, nullptr, r); });
}

void BM_SparseGridBoxBruteForcePeer(benchmark::State &state)
{
	World &w = world();
	runBruteForce(
		state, w.queries, w.items.size(), [&](size_t i, const Query &q) { return boxHits(w.items[i], q); },
		itemOf(w));
}

void BM_SparseGridBoxRtreePeer(benchmark::State &state)
{
	World &w = world();
	runRtree(
		state, w.queries, *w.rtree, [](const Query &q) { return boxOf(q.min, q.max); },
		[&](size_t i, const Query &q) { return boxHits(w.items[i], q); }, itemOf(w));
}

} // namespace

BENCHMARK(BM_SparseGridInsertRemove);
BENCHMARK(BM_SparseGridInsertRemoveWhereCellsExist);
BENCHMARK(BM_SparseGridMoveSmall);
BENCHMARK(BM_SparseGridSphere);
BENCHMARK(BM_SparseGridSphereBruteForcePeer);
BENCHMARK(BM_SparseGridSphereRtreePeer);
BENCHMARK(BM_SparseGridBox);
BENCHMARK(BM_SparseGridBoxBruteForcePeer);
BENCHMARK(BM_SparseGridBoxRtreePeer);

BENCHMARK_MAIN();
