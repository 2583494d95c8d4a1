// What the spatial benches share: the random stream, the query set (boxes of
// 0.1% of the volume and spheres of the same volume), Boost.Geometry's rtree
// as a peer, and the loops that time one query kind over every query.
#pragma once

#include <benchmark/benchmark.h>

#include <stdint.h>

#include <iterator>
#include <vector>

#define BOOST_ALLOW_DEPRECATED_HEADERS
#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>

#include "earray.h"
#include "vecmath.h"

namespace hkspatial {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;
typedef bg::model::point<float, 3, bg::cs::cartesian> BPoint;
typedef bg::model::box<BPoint> BBox;
typedef std::pair<BBox, int> BValue; // box, index of the entry
typedef bgi::rtree<BValue, bgi::quadratic<16>> RTree;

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

inline BBox boxOf(const float *min, const float *max)
{
	return BBox(BPoint(min[0], min[1], min[2]), BPoint(max[0], max[1], max[2]));
}

inline BBox sphereBoxOf(const Query &q)
{
	return BBox(BPoint(q.c[0] - q.r, q.c[1] - q.r, q.c[2] - q.r), BPoint(q.c[0] + q.r, q.c[1] + q.r, q.c[2] + q.r));
}

inline std::vector<Query> makeQueries(Rng &rng)
{
	const float side = 2000.0f, r = 1240.7f; // (4/3)πr³ = side³
	std::vector<Query> queries;
	for (int i = 0; i < kQueries; i++) {
		Query q;
		for (int k = 0; k < 3; k++) {
			q.c[k] = rng.next(-kHalf + side / 2, kHalf - side / 2);
			q.min[k] = q.c[k] - side / 2;
			q.max[k] = q.c[k] + side / 2;
		}
		q.r = r;
		queries.push_back(q);
	}
	return queries;
}

inline void finish(benchmark::State &state, long found)
{
	state.counters["found/query"] = (double)found / ((double)state.iterations() * kQueries);
	state.SetItemsProcessed(state.iterations() * kQueries);
}

// Ours: find(q, &results) fills an earray of pointers.
template <typename Find> void runOurs(benchmark::State &state, const std::vector<Query> &queries, Find find)
{
	void **r = nullptr;
	long found = 0;
	for (auto _ : state)
		for (const Query &q : queries) {
			eaClear(&r);
			find(q, &r);
			found += eaSize(&r);
		}
	finish(state, found);
	eaDestroy(&r);
}

// Brute force: hit(i, q) over every entry index, result(i) the pointer kept.
template <typename Hit, typename Result>
void runBruteForce(benchmark::State &state, const std::vector<Query> &queries, size_t count, Hit hit, Result result)
{
	std::vector<void *> r;
	long found = 0;
	for (auto _ : state)
		for (const Query &q : queries) {
			r.clear();
			for (size_t i = 0; i < count; i++)
				if (hit(i, q))
					r.push_back(result(i));
			found += (long)r.size();
		}
	finish(state, found);
}

// The rtree gives the boxes meeting box(q); hit(i, q) then filters them.
template <typename Box, typename Hit, typename Result>
void runRtree(benchmark::State &state, const std::vector<Query> &queries, const RTree &tree, Box box, Hit hit,
	Result result)
{
	std::vector<BValue> cand;
	std::vector<void *> r;
	long found = 0;
	for (auto _ : state)
		for (const Query &q : queries) {
			cand.clear();
			r.clear();
			tree.query(bgi::intersects(box(q)), std::back_inserter(cand));
			for (const BValue &v : cand)
				if (hit((size_t)v.second, q))
					r.push_back(result((size_t)v.second));
			found += (long)r.size();
		}
	finish(state, found);
}

} // namespace hkspatial
