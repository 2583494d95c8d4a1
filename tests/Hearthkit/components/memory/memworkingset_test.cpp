#include <windows.h>
#include <string.h>

#include <string>
#include <vector>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_child.h"
#include "earray.h"
#include "memreport.h"
#include "memtrack.h"
#include "memworkingset.h"

namespace {

struct Init : ::testing::Environment {
	void SetUp() override
	{
		memTrackInit();
		Earray_InitSystem();
		memReportInit();
	}
};
::testing::Environment *const init = ::testing::AddGlobalTestEnvironment(new Init);

// The fake page source: the probe fails with the entry count; a buffer large
// enough gets the pages.
std::vector<uint32_t> fakePages;
int queries;
int failAlways;
int fakeQuery(void *buffer, uint32_t bytes)
{
	queries++;
	uint32_t *w = (uint32_t *)buffer;
	w[0] = (uint32_t)fakePages.size();
	if (failAlways || bytes < 4 * fakePages.size() + 4)
		return 0;
	for (size_t i = 0; i < fakePages.size(); i++)
		w[1 + i] = fakePages[i] << 12 | 0x5; // flag bits below the page number
	return 1;
}

struct WorkingSet : ::testing::Test {
	void SetUp() override
	{
		memTrackSetWorkingSetQuery(fakeQuery);
		failAlways = 0;
		queries = 0;
	}
	void TearDown() override { memTrackSetWorkingSetQuery(nullptr); }
};

TEST_F(WorkingSet, TrackedBlockOnResidentPagesIsListedUnderItsSite)
{
	int line = __LINE__ + 1;
	uint8_t *block = (uint8_t *)memTrackMalloc(3 * 4096, MEMTRACK_BLOCK_ORDINARY, __FILE__, line);
	uintptr_t start = (uintptr_t)block - 14;
	fakePages.clear();
	for (uintptr_t p = start / 4096; p <= (start + 3 * 4096 + 18 - 1) / 4096; p++)
		fakePages.push_back((uint32_t)p);
	std::reverse(fakePages.begin(), fakePages.end()); // sorted by the sample
	memTrackUpdateWorkingSet();
	WorkingSetData *d = g_workingset_data;
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(d->residentPages, fakePages.size());
	EXPECT_EQ(d->pageSize, 4096u);
	EXPECT_EQ(d->pagesTouched, (int64_t)fakePages.size());
	EXPECT_GT(d->heapAllocs, 0);
	const WorkingSetUser *found = nullptr;
	for (int i = 0; i < d->usersListed; i++)
		if (d->users[i].filename && strcmp(d->users[i].filename, __FILE__) == 0 && d->users[i].linenum == line)
			found = &d->users[i];
	ASSERT_NE(found, nullptr);
	EXPECT_EQ(found->residentBytes, 3 * 4096 + 18);
	EXPECT_EQ(found->residentAllocs, 1);
	EXPECT_EQ(found->pagesTouched, (int64_t)fakePages.size());
	EXPECT_EQ(queries, 2);
	memTrackFree(block, MEMTRACK_BLOCK_ORDINARY);
}

TEST_F(WorkingSet, RangeStepSplitsABlockOverThreePages)
{
	fakePages = {1000, 1001, 1002, 5000};
	memTrackUpdateWorkingSet();
	WorkingSetData *d = g_workingset_data;
	ASSERT_NE(d, nullptr);
	const int u = WORKINGSET_MAX_USERS - 1;
	static const char file[] = "ws_fake.cpp";
	memset(&d->users[u], 0, sizeof(d->users[u]));
	memTrackWorkingSetAddRange(1000 * 4096 + 100, 2 * 4096, u, file, 7);
	WorkingSetUser *user = &d->users[u];
	EXPECT_EQ(user->allocs, 1);
	EXPECT_EQ(user->bytes, 2 * 4096);
	EXPECT_EQ(user->residentBytes, 2 * 4096);
	EXPECT_EQ(user->residentAllocs, 1);
	EXPECT_EQ(user->pagesTouched, 3);
	// One node per page, newest first: the last page holds 100 bytes, the
	// middle a full page, the first the rest of it.
	std::vector<std::pair<uint32_t, int>> nodes;
	for (WorkingSetNode *n = user->nodes; n; n = n->nextOfUser)
		nodes.push_back({n->page, n->bytes});
	ASSERT_EQ(nodes.size(), 3u);
	EXPECT_EQ(nodes[0], std::make_pair(1002u, 100));
	EXPECT_EQ(nodes[1], std::make_pair(1001u, 4096));
	EXPECT_EQ(nodes[2], std::make_pair(1000u, 3996));
	// Non-resident pages: counted for the site, not as resident.
	memTrackWorkingSetAddRange(3000 * 4096, 5000, u, file, 7);
	EXPECT_EQ(user->allocs, 2);
	EXPECT_EQ(user->bytes, 2 * 4096 + 5000);
	EXPECT_EQ(user->residentAllocs, 1);
	EXPECT_EQ(user->residentBytes, 2 * 4096);
	// A second block on a page the user already has adds to its node.
	memTrackWorkingSetAddRange(5000 * 4096 + 10, 20, u, file, 7);
	memTrackWorkingSetAddRange(5000 * 4096 + 40, 20, u, file, 7);
	EXPECT_EQ(user->nodes->page, 5000u);
	EXPECT_EQ(user->nodes->allocs, 2);
	EXPECT_EQ(user->nodes->bytes, 40);
	EXPECT_EQ(user->pagesTouched, 4);
	// Another file or line under the same index, or an index past the table.
	HkAssertRecorder rec;
	memTrackWorkingSetAddRange(5000 * 4096, 4, u, "other.cpp", 7);
	memTrackWorkingSetAddRange(5000 * 4096, 4, u, file, 8);
	memTrackWorkingSetAddRange(5000 * 4096, 4, WORKINGSET_MAX_USERS, file, 8);
	ASSERT_EQ(rec.asserts(), 3);
	EXPECT_STREQ(rec.at(0).expr, "user->filename == filename");
	EXPECT_STREQ(rec.at(1).expr, "user->linenum == linenum");
	EXPECT_STREQ(rec.at(2).expr,
	             "name_idx < (sizeof(g_workingset_data->users) / sizeof((g_workingset_data->users)[0]))");
}

TEST_F(WorkingSet, FailingQueryIsRetriedFiveTimesThenReported)
{
	if (!hkInChild()) {
		HkChildOutput r = hkRunChildCapturing("WorkingSet.FailingQueryIsRetriedFiveTimesThenReported", "HK_TEST_CHILD", "1");
		EXPECT_EQ(r.code, 0u) << r.out;
		EXPECT_NE(r.out.find("Working set query FAILED."), std::string::npos) << r.out;
		// A search that matches nothing: the frame and the three totals.
		size_t at = r.out.find("--------------------------------------------------");
		ASSERT_NE(at, std::string::npos) << r.out;
		std::string tail;
		for (char c : r.out.substr(at))
			if (c != '\r')
				tail += c;
		int lines = 0;
		for (char c : tail)
			lines += c == '\n';
		EXPECT_GE(lines, 5);
		EXPECT_NE(tail.find("--------------------------------------------------\n--------------------------------------------------\n        Total "), std::string::npos)
		    << tail;
		EXPECT_NE(tail.find("        Process total 16.00 KB in 4 pages"), std::string::npos) << tail;
		return;
	}
	failAlways = 1;
	fakePages = {1, 2, 3, 4};
	memTrackUpdateWorkingSet();
	EXPECT_EQ(queries, 6); // the probe and five tries
	EXPECT_EQ(g_workingset_data, nullptr);
	// The lock was left: a sample goes on.
	failAlways = 0;
	memTrackPrintWorkingSetEx(50, 1, "nomatch_anywhere_xyz");
}

} // namespace
