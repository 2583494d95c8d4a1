// The archive free-space tree: building from used ranges, best fit, the
// start location, merging on release and the append-only mode.
#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_startup.h"

#include <stdint.h>

#include <utility>
#include <vector>

#include "hogutil.h"

namespace {

using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;

void collect(void *user, uint64_t offs, uint64_t size) { static_cast<Ranges *>(user)->push_back({offs, size}); }

// The free ranges without the tail.
Ranges holes(HFST2 *t)
{
	Ranges all;
	hfst2ForEachFreeRange(t, collect, &all);
	Ranges out;
	for (const auto &r : all)
		if (r.first != t->total_size)
			out.push_back(r);
	return out;
}

// A tree whose free ranges below the tail are exactly the given ones (the
// gaps between them used), built the way an archive's list is entered.
HFST2 *treeWithHoles(const Ranges &free, uint64_t end)
{
	HFST2 *t = hfst2Create();
	uint64_t pos = 0;
	for (const auto &r : free) {
		if (r.first > pos) {
			EXPECT_TRUE(hfst2AllocSpace(t, pos, r.first - pos));
		}
		pos = r.first + r.second;
	}
	if (end > pos) {
		EXPECT_TRUE(hfst2AllocSpace(t, pos, end - pos));
	}
	hfst2DoneAllocingSpace(t);
	return t;
}

struct HFST2Test : testing::Test {
	HFST2 *t = nullptr;
	void TearDown() override { hfst2Destroy(t); }
};

TEST_F(HFST2Test, BuildBestFitAndStartLocation)
{
	t = hfst2Create();
	EXPECT_EQ(hfst2GetTotalSize(t), 0u);
	ASSERT_TRUE(hfst2AllocSpace(t, 24, 100));
	hfst2DoneAllocingSpace(t);
	EXPECT_EQ(hfst2GetTotalSize(t), 124u);
	EXPECT_EQ(holes(t), (Ranges{{0, 24}}));

	EXPECT_EQ(hfst2GetSpace(t, 20), 0u); // best fit in {0, 24}
	EXPECT_EQ(holes(t), (Ranges{{20, 4}}));
	hfst2SetStartLocation(t, 124); // drops {20, 4}
	EXPECT_EQ(holes(t), Ranges{});
	EXPECT_EQ(hfst2GetSpace(t, 50), 124u);
	EXPECT_EQ(hfst2GetTotalSize(t), 174u);
	EXPECT_EQ(hfst2GetRangeCount(t), 1u);
}

TEST_F(HFST2Test, StartLocationCutsTheRangeItFallsIn)
{
	t = treeWithHoles({{0, 10}, {30, 20}}, 100);
	hfst2SetStartLocation(t, 40);
	EXPECT_EQ(holes(t), (Ranges{{40, 10}}));
	EXPECT_EQ(t->start_location, 40u);
	// A start beyond the end of the used space: the size the file needs.
	hfst2SetStartLocation(t, 500);
	EXPECT_EQ(t->total_size, 500u);
	EXPECT_EQ(hfst2GetTotalSize(t), 500u);
}

TEST_F(HFST2Test, BestFitTakesExactSizeWholeElseFrontOfSmallestLarger)
{
	struct Case {
		uint64_t request;
		uint64_t offset;
		Ranges after;
	} cases[] = {
		{40, 200, {{100, 10}, {300, 100}}},            // exactly 40: whole
		{30, 200, {{100, 10}, {230, 10}, {300, 100}}}, // front of the 40, 10 left
		{10, 100, {{200, 40}, {300, 100}}}, {41, 300, {{100, 10}, {200, 40}, {341, 59}}},
		{101, 1000, {{100, 10}, {200, 40}, {300, 100}}}, // only the tail is large enough
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.request);
		HFST2 *tree = treeWithHoles({{100, 10}, {200, 40}, {300, 100}}, 1000);
		EXPECT_EQ(hfst2GetSpace(tree, c.request), c.offset);
		EXPECT_EQ(holes(tree), c.after);
		EXPECT_EQ(hfst2GetTotalSize(tree), c.request == 101 ? 1101u : 1000u);
		hfst2Destroy(tree);
	}
}

TEST_F(HFST2Test, FreeMergesWithNeighbours)
{
	struct Case {
		uint64_t offs, size;
		Ranges after;
		uint64_t total;
	} cases[] = {
		{100, 50, {{60, 100}}, 1000},                      // both sides
		{110, 20, {{60, 40}, {110, 20}, {150, 10}}, 1000}, // neither
		{100, 20, {{60, 60}, {150, 10}}, 1000},            // left only
		{130, 20, {{60, 40}, {130, 30}}, 1000},            // right only
		{900, 100, {{60, 40}, {150, 10}}, 900},            // into the tail
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.offs);
		HFST2 *tree = treeWithHoles({{60, 40}, {150, 10}}, 1000);
		hfst2FreeSpace(tree, c.offs, c.size);
		EXPECT_EQ(holes(tree), c.after);
		EXPECT_EQ(hfst2GetTotalSize(tree), c.total);
		// The size order holds the merged ranges: a request of the merged
		// size is served from them.
		if (c.after.size() == 1) {
			EXPECT_EQ(hfst2GetLargestFreeSpace(tree), 100u);
			EXPECT_EQ(hfst2GetSpace(tree, 100), 60u);
		}
		hfst2Destroy(tree);
	}
}

TEST_F(HFST2Test, FreeingTheLastUsedRangesLowersTheTotalSize)
{
	t = treeWithHoles({{60, 40}}, 300);
	hfst2FreeSpace(t, 200, 100);
	EXPECT_EQ(hfst2GetTotalSize(t), 200u);
	hfst2FreeSpace(t, 100, 100); // left {60, 40} and the tail join
	EXPECT_EQ(hfst2GetTotalSize(t), 60u);
	EXPECT_EQ(holes(t), Ranges{});
	EXPECT_EQ(hfst2GetLargestFreeSpace(t), 0u);
}

TEST_F(HFST2Test, AppendOnlyNeverReusesHoles)
{
	t = treeWithHoles({{0, 1000}}, 5000);
	hfst2SetAppendOnly(t, 1);
	EXPECT_EQ(hfst2GetSpace(t, 10), 5000u);
	EXPECT_EQ(hfst2GetSpace(t, 10), 5010u);
	EXPECT_EQ(holes(t), (Ranges{{0, 1000}}));
	// Requests around the append-only search size still come from the tail.
	EXPECT_EQ(hfst2GetSpace(t, HFST2_APPEND_ONLY_REQUEST), 5020u);
	EXPECT_EQ(hfst2GetSpace(t, 7), 5020u + HFST2_APPEND_ONLY_REQUEST);
	EXPECT_EQ(hfst2GetTotalSize(t), 5027u + HFST2_APPEND_ONLY_REQUEST);
}

TEST_F(HFST2Test, OverlappingUsedRangesAreRefusedWhileBuilding)
{
	t = hfst2Create();
	EXPECT_TRUE(hfst2AllocSpace(t, 100, 50));
	EXPECT_FALSE(hfst2AllocSpace(t, 100, 50)); // the same range twice
	EXPECT_FALSE(hfst2AllocSpace(t, 120, 10)); // inside it
	EXPECT_FALSE(hfst2AllocSpace(t, 90, 20));  // running into it from below
	EXPECT_FALSE(hfst2AllocSpace(t, 60, 40 + 1));
	EXPECT_TRUE(hfst2AllocSpace(t, 60, 40)); // ends where it starts
	EXPECT_TRUE(hfst2AllocSpace(t, 10, 20));
	EXPECT_TRUE(hfst2AllocSpace(t, 150, 1)); // the tail's first byte
	hfst2DoneAllocingSpace(t);
	EXPECT_EQ(holes(t), (Ranges{{0, 10}, {30, 30}}));
	EXPECT_EQ(hfst2GetTotalSize(t), 151u);
	EXPECT_EQ(hfst2GetLargestFreeSpace(t), 30u);
}

TEST_F(HFST2Test, MisuseReachesTheAssertHandler)
{
	HkAssertRecorder rec;
	t = treeWithHoles({{60, 40}}, 300);
	hfst2FreeSpace(t, 70, 10); // inside a free range
	EXPECT_TRUE(rec.raised("left->offs + left->size == offs"));
	rec.clear();
	hfst2FreeSpace(t, 40, 30); // runs into a free range
	EXPECT_TRUE(rec.raised("right->offs == offs + size"));
	rec.clear();
	EXPECT_FALSE(hfst2AllocSpace(t, 0, 10)); // not while in use
	EXPECT_EQ(rec.count(), 1);
}

// Random allocations and releases against a byte map: the tree's free
// ranges always equal the map's (merged, never touching), and best fit
// picks the smallest range that is large enough.
TEST_F(HFST2Test, RandomSequencesMatchAByteMap)
{
	const uint64_t kStart = 16;
	std::vector<char> used(1 << 14, 0);
	t = hfst2Create();
	hfst2DoneAllocingSpace(t);
	hfst2SetStartLocation(t, kStart);
	std::vector<std::pair<uint64_t, uint64_t>> live;
	uint32_t seed = 12345;
	auto rnd = [&seed](uint32_t n) {
		seed = seed * 1103515245u + 12345u;
		return (seed >> 8) % n;
	};
	for (int step = 0; step < 3000; step++) {
		if (live.empty() || rnd(2)) {
			uint64_t size = 1 + rnd(40);
			// The expected best fit from the map.
			uint64_t best = UINT64_MAX, bestSize = UINT64_MAX, end = kStart;
			for (uint64_t i = kStart; i < used.size();) {
				if (used[i]) {
					end = i + 1;
					i++;
					continue;
				}
				uint64_t j = i;
				while (j < used.size() && !used[j])
					j++;
				if (j < used.size() && j - i >= size && j - i < bestSize) {
					best = i;
					bestSize = j - i;
				}
				i = j;
			}
			uint64_t got = hfst2GetSpace(t, size);
			if (best == UINT64_MAX) {
				ASSERT_EQ(got, end) << "step " << step;
			} else {
				// Any hole of the best size will do: the start of one.
				ASSERT_TRUE(got == kStart || used[got - 1]) << "step " << step;
				uint64_t j = got;
				while (j < used.size() && !used[j])
					j++;
				ASSERT_EQ(j - got, bestSize) << "step " << step << " best at " << best;
			}
			ASSERT_LT(got + size, used.size());
			for (uint64_t i = got; i < got + size; i++)
				used[i] = 1;
			live.push_back({got, size});
		} else {
			size_t k = rnd((uint32_t)live.size());
			hfst2FreeSpace(t, live[k].first, live[k].second);
			for (uint64_t i = live[k].first; i < live[k].first + live[k].second; i++)
				used[i] = 0;
			live.erase(live.begin() + (long)k);
		}
		if (step % 50)
			continue;
		Ranges expect;
		uint64_t last = kStart;
		for (uint64_t i = kStart; i < used.size(); i++)
			if (used[i])
				last = i + 1;
		for (uint64_t i = kStart; i < last;) {
			if (used[i]) {
				i++;
				continue;
			}
			uint64_t j = i;
			while (j < last && !used[j])
				j++;
			expect.push_back({i, j - i});
			i = j;
		}
		ASSERT_EQ(holes(t), expect) << "step " << step;
		ASSERT_EQ(hfst2GetTotalSize(t), last);
	}
}

} // namespace
