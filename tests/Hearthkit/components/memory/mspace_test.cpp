/*
 * Tests a heap that lives in segments obtained from a caller's provider. Provider and moreCore
 * hand out VirtualAlloc memory up to a budget and keep account of it, so a test can compare the
 * heap's own statistics with what was given or make growth fail. Blocks are filled with known
 * bytes to expose overlaps, and mspaceCheck confirms the internal structure between steps. The
 * Provider releases the segments when it goes out of scope, so its MSpace must not be used after
 * that.
 */
#include <windows.h>

#include "hk_test.h"
#include "hk_asserthook.h"

#include <string.h>
#include <vector>

#include "mspace.h"

namespace {

// Segments from VirtualAlloc, up to a budget; counts the calls.
struct Provider {
	// The largest size_t value, so in effect no limit until a test lowers it.
	size_t budget = (size_t)-1;
	size_t given = 0;
	int calls = 0;
	std::vector<void *> blocks;
	~Provider()
	{
		for (void *b : blocks)
			VirtualFree(b, 0, MEM_RELEASE);
	}
};

void *moreCore(size_t size, void *user)
{
	Provider *p = (Provider *)user;
	// Refused calls count too, so an unchanged number proves that the heap did not even ask.
	p->calls++;
	if (p->given + size > p->budget)
		return nullptr;
	void *b = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
	if (b) {
		p->given += size;
		p->blocks.push_back(b);
	}
	return b;
}

struct Live {
	unsigned char *p;
	size_t n;
	unsigned char fill;
};

// A changed byte means that another block or the heap's own data was written over this one.
bool intact(const Live &l)
{
	for (size_t i = 0; i < l.n; i++)
		if (l.p[i] != l.fill)
			return false;
	return true;
}

} // namespace

TEST(MSpace, RandomAllocationsKeepTheirBytesAndTheTagsStayConsistent)
{
	// Sizes: small exact bins, the small/large edge, large bins, several segments.
	struct {
		size_t minSize, maxSize;
		int steps;
	} cases[] = {{1, 64, 4000}, {16, 256, 4000}, {900, 1200, 2000}, {1, 70000, 1500}, {200000, 1500000, 60}};
	for (auto &c : cases) {
		Provider prov;
		MSpaceProvider mp = {moreCore, &prov};
		MSpace *ms = mspaceCreate(&mp, 0);
		ASSERT_TRUE(ms);
		std::vector<Live> live;
		uint32_t seed = 99;
		// The fixed seed makes a failure repeatable. The shift drops the low bits, which in this
		// kind of generator repeat after short periods.
		auto rnd = [&]() { return (seed = seed * 1103515245u + 12345u) >> 8; };
		for (int i = 0; i < c.steps; i++) {
			// About two steps in three allocate, so the number of live blocks grows while frees
			// leave gaps among them.
			if (live.empty() || rnd() % 3 != 0) {
				size_t n = c.minSize + rnd() % (c.maxSize - c.minSize + 1);
				unsigned char *p = (unsigned char *)mspaceMalloc(ms, &mp, n);
				ASSERT_TRUE(p) << n;
				ASSERT_EQ((uintptr_t)p % 8, 0u);
				ASSERT_GE(mspaceUsableSize(p), n);
				unsigned char fill = (unsigned char)rnd();
				memset(p, fill, n);
				live.push_back({p, n, fill});
			} else {
				size_t k = rnd() % live.size();
				ASSERT_TRUE(intact(live[k])) << "step " << i;
				mspaceFree(ms, live[k].p);
				// The last entry fills the gap, so removal needs no shifting; the order of live
				// does not matter.
				live[k] = live.back();
				live.pop_back();
			}
			if (i % 97 == 0) {
				ASSERT_TRUE(mspaceCheck(ms)) << "step " << i;
			}
		}
		for (auto &l : live) {
			ASSERT_TRUE(intact(l));
			mspaceFree(ms, l.p);
		}
		ASSERT_TRUE(mspaceCheck(ms));
		MSpaceStats st;
		mspaceGetStats(ms, &st);
		EXPECT_EQ(st.inUse, 0u);
		// Freed memory stays with the space, so its footprint still equals all that the provider
		// gave.
		EXPECT_EQ(st.footprint, prov.given);
		EXPECT_EQ(st.segments, (int)prov.blocks.size());
	}
}

TEST(MSpace, FreedNeighboursCoalesceSoTheSpaceIsReused)
{
	Provider prov;
	MSpaceProvider mp = {moreCore, &prov};
	MSpace *ms = mspaceCreate(&mp, 0);
	ASSERT_TRUE(ms);
	std::vector<void *> ps;
	for (int i = 0; i < 1000; i++)
		ps.push_back(mspaceMalloc(ms, &mp, 500));
	int segments = prov.calls;
	for (void *p : ps)
		mspaceFree(ms, p);
	// One block of all the freed bytes fits without a new segment.
	void *big = mspaceMalloc(ms, &mp, 400000);
	// 400000 bytes are 800 of the freed 500-byte blocks, so this can succeed without growth only
	// if neighbours were merged.
	ASSERT_TRUE(big);
	EXPECT_EQ(prov.calls, segments);
	EXPECT_TRUE(mspaceCheck(ms));
	mspaceFree(ms, big);
}

TEST(MSpace, AProviderThatRefusesGivesNullAndTheSpaceGoesOn)
{
	Provider prov;
	MSpaceProvider mp = {moreCore, &prov};
	MSpace *ms = mspaceCreate(&mp, 0);
	ASSERT_TRUE(ms);
	// Leaves room for three more growth steps: a request of four is refused, and one of two still
	// succeeds afterwards.
	prov.budget = prov.given + 3 * MSPACE_GROWTH;
	EXPECT_EQ(mspaceMalloc(ms, &mp, 4 * MSPACE_GROWTH), nullptr);
	void *p = mspaceMalloc(ms, &mp, 2 * MSPACE_GROWTH);
	EXPECT_TRUE(p);
	EXPECT_EQ(mspaceMalloc(ms, nullptr, 2 * MSPACE_GROWTH), nullptr); // no provider: no growth
	EXPECT_TRUE(mspaceCheck(ms));
	Provider none;
	none.budget = 0;
	MSpaceProvider nothing = {moreCore, &none};
	EXPECT_EQ(mspaceCreate(&nothing, 0), nullptr);
	EXPECT_EQ(mspaceMalloc(ms, &mp, (size_t)0x80000000u), nullptr);
}

TEST(MSpace, CallocZeroesAndRefusesOverflow)
{
	Provider prov;
	MSpaceProvider mp = {moreCore, &prov};
	MSpace *ms = mspaceCreate(&mp, 0);
	unsigned char *a = (unsigned char *)mspaceMalloc(ms, &mp, 300);
	// Leaves nonzero bytes in memory that the calloc of 30 * 10 = 300 bytes is likely to reuse, so
	// a missing clear would show.
	memset(a, 0xAB, 300);
	mspaceFree(ms, a);
	unsigned char *z = (unsigned char *)mspaceCalloc(ms, &mp, 30, 10);
	ASSERT_TRUE(z);
	for (int i = 0; i < 300; i++)
		ASSERT_EQ(z[i], 0) << i;
	// The product is 0x100010000, which in 32 bits wraps to 0x10000; an unchecked multiplication
	// would return a block far too small.
	EXPECT_EQ(mspaceCalloc(ms, &mp, 0x10000, 0x10001), nullptr);
}

TEST(MSpace, FreeingTwiceIsRefused)
{
	HkAssertRecorder rec;
	Provider prov;
	MSpaceProvider mp = {moreCore, &prov};
	MSpace *ms = mspaceCreate(&mp, 0);
	void *a = mspaceMalloc(ms, &mp, 40);
	void *b = mspaceMalloc(ms, &mp, 40);
	mspaceFree(ms, a);
	EXPECT_EQ(rec.count(), 0);
	mspaceFree(ms, a);
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().msg, "mspaceFree: not an allocation in use (freed twice?)");
	// The refused free must leave the structure untouched, and b can still be released normally.
	EXPECT_TRUE(mspaceCheck(ms));
	mspaceFree(ms, b);
	mspaceFree(ms, nullptr);
	EXPECT_TRUE(mspaceCheck(ms));
}
