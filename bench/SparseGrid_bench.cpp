// Sparse-grid insert + remove pairs per second on a grid that holds 100k
// entries, and its sphere and box queries returning about 0.1% of them
// against testing every entry (brute force) and Boost.Geometry's rtree
// (bulk loaded, quadratic<16>), with the same entry tests and queries.
// Ratio = peer time / our time.
#include <benchmark/benchmark.h>

#include <math.h>
#include <stdint.h>

#include <vector>

#define BOOST_ALLOW_DEPRECATED_HEADERS
#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>

#include "SparseGrid.h"
#include "earray.h"
#include "geomtest.h"
#include "hk_bench.h"

extern "C" void hearthkitDoAutoRuns(void);

namespace {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;
typedef bg::model::point<float, 3, bg::cs::cartesian> BPoint;
typedef bg::model::box<BPoint> BBox;
typedef std::pair<BBox, int> BValue;

constexpr float kHalf = 10000.0f;
constexpr int kQueries = 256;

struct Rng {
	uint32_t x;
	float next(float lo, float hi)
	{
		x = x * 1664525u + 1013904223u;
		return lo + (hi - lo) * (float)(x >> 8) * (1.0f / 16777216.0f);
	}
};

struct Query {
	Vec3 min, max, c;
	float r;
};

struct Item {
	Vec3 mid;
	float radius;
	SparseGridEntry *entry;
};

struct World {
	std::vector<Item> items;
	SparseGrid *grid = nullptr;
	bgi::rtree<BValue, bgi::quadratic<16>> *rtree = nullptr;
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
			values.push_back(BValue(BBox(BPoint(it.mid[0] - it.radius, it.mid[1] - it.radius, it.mid[2] - it.radius),
										 BPoint(it.mid[0] + it.radius, it.mid[1] + it.radius, it.mid[2] + it.radius)),
				i));
		}
		v.rtree = new bgi::rtree<BValue, bgi::quadratic<16>>(values.begin(), values.end());
		const float side = 2000.0f, r = 1240.7f;
		for (int i = 0; i < kQueries; i++) {
			Query q;
			for (int k = 0; k < 3; k++) {
				q.c[k] = rng.next(-kHalf + side / 2, kHalf - side / 2);
				q.min[k] = q.c[k] - side / 2;
				q.max[k] = q.c[k] + side / 2;
			}
			q.r = r;
			v.queries.push_back(q);
		}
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
	void **r = nullptr;
	long found = 0;
	for (auto _ : state)
		for (const Query &q : w.queries) {
			eaClear(&r);
			sparseGridFindInSphereEA(w.grid, q.c, q.r, &r);
			found += eaSize(&r);
		}
	state.counters["found/query"] = (double)found / ((double)state.iterations() * kQueries);
	state.SetItemsProcessed(state.iterations() * kQueries);
	eaDestroy(&r);
}

void BM_SparseGridSphereBruteForcePeer(benchmark::State &state)
{
	World &w = world();
	std::vector<void *> r;
	long found = 0;
	for (auto _ : state)
		for (const Query &q : w.queries) {
			r.clear();
			for (Item &it : w.items)
				if (sphereHits(it, q))
					r.push_back(&it);
			found += (long)r.size();
		}
	state.counters["found/query"] = (double)found / ((double)state.iterations() * kQueries);
	state.SetItemsProcessed(state.iterations() * kQueries);
}

void BM_SparseGridSphereRtreePeer(benchmark::State &state)
{
	World &w = world();
	std::vector<BValue> cand;
	std::vector<void *> r;
	long found = 0;
	for (auto _ : state)
		for (const Query &q : w.queries) {
			cand.clear();
			r.clear();
			const BBox box(BPoint(q.c[0] - q.r, q.c[1] - q.r, q.c[2] - q.r), BPoint(q.c[0] + q.r, q.c[1] + q.r, q.c[2] + q.r));
			w.rtree->query(bgi::intersects(box), std::back_inserter(cand));
			for (const BValue &v : cand)
				if (sphereHits(w.items[v.second], q))
					r.push_back(&w.items[v.second]);
			found += (long)r.size();
		}
	state.counters["found/query"] = (double)found / ((double)state.iterations() * kQueries);
	state.SetItemsProcessed(state.iterations() * kQueries);
}

void BM_SparseGridBox(benchmark::State &state)
{
	World &w = world();
	void **r = nullptr;
	long found = 0;
	for (auto _ : state)
		for (const Query &q : w.queries) {
			eaClear(&r);
			sparseGridFindInBoxEA(w.grid, q.min, q.max, nullptr, &r);
			found += eaSize(&r);
		}
	state.counters["found/query"] = (double)found / ((double)state.iterations() * kQueries);
	state.SetItemsProcessed(state.iterations() * kQueries);
	eaDestroy(&r);
}

void BM_SparseGridBoxBruteForcePeer(benchmark::State &state)
{
	World &w = world();
	std::vector<void *> r;
	long found = 0;
	for (auto _ : state)
		for (const Query &q : w.queries) {
			r.clear();
			for (Item &it : w.items)
				if (boxHits(it, q))
					r.push_back(&it);
			found += (long)r.size();
		}
	state.counters["found/query"] = (double)found / ((double)state.iterations() * kQueries);
	state.SetItemsProcessed(state.iterations() * kQueries);
}

void BM_SparseGridBoxRtreePeer(benchmark::State &state)
{
	World &w = world();
	std::vector<BValue> cand;
	std::vector<void *> r;
	long found = 0;
	for (auto _ : state)
		for (const Query &q : w.queries) {
			cand.clear();
			r.clear();
			const BBox box(BPoint(q.min[0], q.min[1], q.min[2]), BPoint(q.max[0], q.max[1], q.max[2]));
			w.rtree->query(bgi::intersects(box), std::back_inserter(cand));
			for (const BValue &v : cand)
				if (boxHits(w.items[v.second], q))
					r.push_back(&w.items[v.second]);
			found += (long)r.size();
		}
	state.counters["found/query"] = (double)found / ((double)state.iterations() * kQueries);
	state.SetItemsProcessed(state.iterations() * kQueries);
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
