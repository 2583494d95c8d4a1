// Octree queries over 100k entries returning about 0.1% of them, against
// testing every entry (brute force) and Boost.Geometry's rtree (bulk
// loaded, quadratic<16>) over the same boxes, with the same entry tests
// and the same queries. Ratio = peer time / our time.
#include <benchmark/benchmark.h>

#include <math.h>
#include <stdint.h>

#include <vector>

#define BOOST_ALLOW_DEPRECATED_HEADERS
#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>

#include "Octree.h"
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

constexpr float kHalf = 10000.0f; // entries in a cube of side 20000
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
	Vec3 min, max; // boxes: a cube of side 2000, 0.1% of the volume
	Vec3 c;
	float r; // spheres of the same volume
};

struct World {
	std::vector<OctreeEntry> entries;
	Octree *tree = nullptr;
	bgi::rtree<BValue, bgi::quadratic<16>> *rtree = nullptr;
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
			values.push_back(BValue(BBox(BPoint(e.bounds.min[0], e.bounds.min[1], e.bounds.min[2]),
										 BPoint(e.bounds.max[0], e.bounds.max[1], e.bounds.max[2])),
				i));
		}
		v.rtree = new bgi::rtree<BValue, bgi::quadratic<16>>(values.begin(), values.end());
		const float side = 2000.0f, r = 1240.7f; // (4/3)πr³ = side³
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

void BM_OctreeBox(benchmark::State &state)
{
	World &w = world();
	void **r = nullptr;
	long found = 0;
	for (auto _ : state)
		for (const Query &q : w.queries) {
			eaClear(&r);
			octreeFindInBoxEA(w.tree, &r, q.min, q.max, nullptr);
			found += eaSize(&r);
		}
	state.counters["found/query"] = (double)found / ((double)state.iterations() * kQueries);
	state.SetItemsProcessed(state.iterations() * kQueries);
	eaDestroy(&r);
}

void BM_OctreeBoxBruteForcePeer(benchmark::State &state)
{
	World &w = world();
	std::vector<void *> r;
	long found = 0;
	for (auto _ : state)
		for (const Query &q : w.queries) {
			r.clear();
			for (OctreeEntry &e : w.entries)
				if (boxHits(&e.bounds, q))
					r.push_back(e.node);
			found += (long)r.size();
		}
	state.counters["found/query"] = (double)found / ((double)state.iterations() * kQueries);
	state.SetItemsProcessed(state.iterations() * kQueries);
}

void BM_OctreeBoxRtreePeer(benchmark::State &state)
{
	World &w = world();
	std::vector<BValue> r;
	long found = 0;
	for (auto _ : state)
		for (const Query &q : w.queries) {
			r.clear();
			const BBox box(BPoint(q.min[0], q.min[1], q.min[2]), BPoint(q.max[0], q.max[1], q.max[2]));
			w.rtree->query(bgi::intersects(box), std::back_inserter(r));
			found += (long)r.size();
		}
	state.counters["found/query"] = (double)found / ((double)state.iterations() * kQueries);
	state.SetItemsProcessed(state.iterations() * kQueries);
}

void BM_OctreeSphere(benchmark::State &state)
{
	World &w = world();
	void **r = nullptr;
	long found = 0;
	for (auto _ : state)
		for (const Query &q : w.queries) {
			eaClear(&r);
			octreeFindInSphereEA(w.tree, &r, q.c, q.r, nullptr, nullptr);
			found += eaSize(&r);
		}
	state.counters["found/query"] = (double)found / ((double)state.iterations() * kQueries);
	state.SetItemsProcessed(state.iterations() * kQueries);
	eaDestroy(&r);
}

void BM_OctreeSphereBruteForcePeer(benchmark::State &state)
{
	World &w = world();
	std::vector<void *> r;
	long found = 0;
	for (auto _ : state)
		for (const Query &q : w.queries) {
			r.clear();
			for (OctreeEntry &e : w.entries)
				if (sphereHits(&e.bounds, q))
					r.push_back(e.node);
			found += (long)r.size();
		}
	state.counters["found/query"] = (double)found / ((double)state.iterations() * kQueries);
	state.SetItemsProcessed(state.iterations() * kQueries);
}

// The rtree gives the boxes meeting the sphere's bounding box; the sphere
// test then filters them.
void BM_OctreeSphereRtreePeer(benchmark::State &state)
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
				if (sphereHits(&w.entries[v.second].bounds, q))
					r.push_back(w.entries[v.second].node);
			found += (long)r.size();
		}
	state.counters["found/query"] = (double)found / ((double)state.iterations() * kQueries);
	state.SetItemsProcessed(state.iterations() * kQueries);
}

} // namespace

BENCHMARK(BM_OctreeBox);
BENCHMARK(BM_OctreeBoxBruteForcePeer);
BENCHMARK(BM_OctreeBoxRtreePeer);
BENCHMARK(BM_OctreeSphere);
BENCHMARK(BM_OctreeSphereBruteForcePeer);
BENCHMARK(BM_OctreeSphereRtreePeer);

BENCHMARK_MAIN();
