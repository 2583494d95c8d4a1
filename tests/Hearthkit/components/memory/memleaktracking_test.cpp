/*
 * Tests the comparison of allocation reports and the leak tracker that samples memory over time
 * and sends alerts. The comparison tests feed report text, mostly built by hand, through one
 * helper and check the leak list, the error texts and the sorting into categories. The tracker
 * tests replace the clock, the memory size function and the alert receiver, so a test sets a time
 * and a size, runs a check directly and reads the recorded alerts. This fake state is global, and
 * the fixture installs and removes its hooks around each test. Tracking has to begin, and its
 * first sample has to be taken, before a later check has a baseline to measure growth against.
 */
#include <windows.h>
#include <string.h>

#include <string>
#include <vector>

#include "hk_test.h"
#include "hk_startup.h"
#include "hk_asserthook.h"
#include "hk_latelink.h"
#include "alerts.h"
#include "earray.h"
#include "estring.h"
#include "httpstructpage.h"
#include "httpxpathsupport.h"
#include "memleaktracking.h"
#include "memleaktracking_h_ast.h"
#include "textparser.h"
#include "textparserhtml.h"
#include "textparserread.h"
#include "textparserwrite.h"
#include "memorybudget.h"
#include "memreport.h"
#include "memtrack.h"
#include "timedcallback.h"

namespace {

// Must match the dash line of the real allocation report, since the tracker test compares the
// start of a written dump with it.
const std::string kDashes(50, '-');

// Runs once before the first test. The tracker test that ticks the timed callbacks relies on the
// startup done here.
struct Init : ::testing::Environment {
	void SetUp() override
	{
		memTrackInit();
		Earray_InitSystem();
		memReportInit();
		TimedCallback_Startup();
	}
};
::testing::Environment *const init = ::testing::AddGlobalTestEnvironment(new Init);

// One per-line report as the allocation report prints it: sites between two
// dash lines, the totals block behind.
std::string report(const std::vector<std::pair<std::string, std::string>> &sites)
{
	// An empty site list still gives a complete report, which the error cases use as a valid
	// second dump. Counts are fixed at 1, so sites differ in name and size alone.
	std::string s = kDashes + "\n";
	for (auto &site : sites)
		s += "                        " + site.first + " " + site.second + "      1       1\n";
	s += kDashes + "\n";
	s += "                                       TOTAL:       1.00 MB      9       9\n";
	s += "                                      SHARED:       0 bytes      0       0\n";
	s += "OS reports  12.00MB, 1000K virtual free\n";
	return s;
}

struct Result {
	bool ok;
	std::string report, top;
};

// Copies both result strings before destroying the estrings, so a test can keep a Result without
// freeing anything. A null string becomes empty. A maxLeaks of 0 does not cut the list, as the
// first test shows with its three leaks.
Result compare(const std::string &text, int maxLeaks = 0, MemLeakCategory ***cats = nullptr)
{
	char *rep = nullptr, *top = nullptr;
	Result r;
	r.ok = memLeakCompareDumps(text.c_str(), &rep, &top, cats, maxLeaks);
	r.report = rep ? rep : "";
	r.top = top ? top : "";
	estrDestroy(&rep);
	estrDestroy(&top);
	return r;
}

TEST(MemLeakCompare, GrowthSortedLargestFirstWithUnitsAndNewSites)
{
	// The growth is 612 - 100 = 512 bytes for a.cpp, and 2 MB less 1.5 KB for b.cpp, which still
	// prints as 2.00 MB. The star after a unit must not spoil the number. A site missing from the
	// first report counts from 0, so new.cpp leaks its whole 1 GB.
	std::string text = report({{"a.cpp:10", "100 bytes"}, {"b.cpp:20", "1.50 KB"}, {"gone.cpp:5", "3.00 MB"},
	                           {"same.cpp:1", "2.00 KB"}}) +
	                   "\n\nnoise between\n" + report({{"a.cpp:10", "612 bytes"}, {"b.cpp:20", "2.00 MB*"},
	                                                  {"new.cpp:7", "1.00 GB"}, {"same.cpp:1", "2.00 KB"}});
	Result r = compare(text);
	ASSERT_TRUE(r.ok) << r.report;
	EXPECT_EQ(r.top, "new.cpp:7");
	EXPECT_EQ(r.report, "new.cpp:7: leaked 1.00 GB\r\n"
	                    "b.cpp:20: leaked 2.00 MB\r\n"
	                    "a.cpp:10: leaked 512 bytes\r\n");
	// The node list holds the sites of both reports, also those that did not grow. Sorted by
	// growth, same.cpp with 0 comes fourth and gone.cpp with minus 3 MB comes last.
	ASSERT_EQ(memLeakLastNodeCount(), 5);
	const MemDumpNode *gone = memLeakLastNode(4);
	EXPECT_STREQ(gone->key, "gone.cpp:5");
	EXPECT_EQ(gone->StartingRAM, 3 << 20);
	EXPECT_EQ(gone->EndingRAM, 0);
	EXPECT_EQ(memLeakLastNode(1)->EndingRAM - memLeakLastNode(1)->StartingRAM, (2 << 20) - 1536);
	// maxLeaks counts positions, not listed leaks.
	EXPECT_EQ(compare(text, 2).report, "new.cpp:7: leaked 1.00 GB\r\nb.cpp:20: leaked 2.00 MB\r\n");
}

TEST(MemLeakCompare, FirstAndLastOfSeveralReportsAndKeysWithSpaces)
{
	// The middle report with 900 bytes is ignored: 11 - 1 = 10. The second key contains spaces and
	// colons itself, so cutting the line at the first of either would lose the size.
	std::string text = report({{"My Module.cpp:3", "1 bytes"}}) + report({{"My Module.cpp:3", "900 bytes"}}) +
	                   report({{"My Module.cpp:3", "11 bytes"}, {"VideoMemory:Tex : x.dds:0", "5 bytes"}});
	Result r = compare(text);
	ASSERT_TRUE(r.ok) << r.report;
	EXPECT_EQ(r.report, "My Module.cpp:3: leaked 10 bytes\r\nVideoMemory:Tex : x.dds:0: leaked 5 bytes\r\n");
}

TEST(MemLeakCompare, ErrorTexts)
{
	// The input must hold something, then two reports, and then each site line must parse. The
	// cases with a bad line therefore add a second report, or the count error would come first.
	// The last case shows that a key of 72 characters is refused as badly formatted.
	struct Case {
		std::string text;
		std::string report;
	} cases[] = {
		{"", "No valid input"},
		{"\r\n\n\r", "No valid input"},
		{report({{"a.cpp:1", "1 bytes"}}), "Only found 1 mem dumps in the input string... no comparing to do"},
		{"just text\n" + kDashes + "\nx\n", "Only found 0 mem dumps in the input string... no comparing to do"},
		{report({{"a.cpp:1", "1 bytes"}}) + report({{"a.cpp:1", "1 furlongs"}}),
		 "Badly formatted line: <<                        a.cpp:1 1 furlongs      1       1>>."},
		{report({{"nocolon", "1 bytes"}}) + report({}),
		 "Badly formatted line: <<                        nocolon 1 bytes      1       1>>."},
		{report({{"a.cpp:1", "1x bytes"}}) + report({}),
		 "Badly formatted line: <<                        a.cpp:1 1x bytes      1       1>>."},
		{report({{std::string(70, 'k') + ":1", "1 bytes"}}) + report({}),
		 "Badly formatted line: <<                        " + std::string(70, 'k') + ":1 1 bytes      1       1>>."},
	};
	for (const Case &c : cases) {
		Result r = compare(c.text);
		EXPECT_FALSE(r.ok) << c.text;
		EXPECT_EQ(r.report, c.report);
	}
	// Header lines of the module report are skipped, not bad.
	Result r = compare(report({{"3 files tracked", ""}, {"System Memory:", ""}}) + report({{"a.cpp:1", "2 bytes"}}));
	EXPECT_TRUE(r.ok) << r.report;
	EXPECT_EQ(r.report, "a.cpp:1: leaked 2 bytes\r\n");
}

// The report of the allocator itself: a growing site of this file is found.
TEST(MemLeakCompare, ReadsTheAllocatorsOwnReport)
{
	memTrackInit();
	Earray_InitSystem();
	memReportInit();
	char *text = nullptr;
	memTrackPrintList(memReportPrintToEString, &text, nullptr, 100000, 0);
	estrConcatf(&text, "\n\n");
	// Allocated between the two reports, so this line is the site that grows. 300000 bytes alone
	// would print as 292.97 KB; the expected 292.99 KB shows that the report counts some 20 bytes
	// more for the block.
	void *grown = hkMalloc(300000);
	memTrackPrintList(memReportPrintToEString, &text, nullptr, 100000, 0);
	Result r = compare(text);
	estrDestroy(&text);
	hkFree(grown);
	ASSERT_TRUE(r.ok) << r.report;
	EXPECT_NE(r.top.find("memleaktracking_test.cpp:"), std::string::npos) << r.report;
	EXPECT_NE(r.report.find(": leaked 292.99 KB"), std::string::npos) << r.report;
}

MemLeakCategory *category(const char *name, std::vector<const char *> members)
{
	// The zeroed memory gives an empty member array, a null report string and an amount of 0 to
	// start from. Name and members point to string literals that the struct does not own, so such
	// a category must not be destroyed through the parse table.
	MemLeakCategory *c = (MemLeakCategory *)hkCalloc(1, sizeof(*c));
	c->CategoryName__ = name;
	for (const char *m : members)
		eaPush(&c->MemberNames__, (char *)m);
	return c;
}

TEST(MemLeakCompare, CategoriesMatchMemberNamesExactly)
{
	hearthkitDoAutoRuns(); // the module makes "Uncategorized" through its table
	// A site whose change is smaller than this gets no line of its own under its category, though
	// it still counts in the category's amount. Below, the 5 KB of Net.cpp:4 is such a case.
	MinRelevantAmountForMemLeakCategory = 8192;
	MemLeakCategory **cats = nullptr;
	eaPush(&cats, category("Net", {"net.cpp", "packet.cpp"}));
	eaPush(&cats, category("Art", {"Texture"}));
	// Net gains 19 KB from net.cpp and loses 10 KB from packet.cpp, 9 KB in sum. The folder in
	// front of net.cpp and the text after Texture do not hinder the match with a member name.
	std::string text = report({{"C:\\src\\net.cpp:10", "1.00 KB"}, {"packet.cpp:3", "100.00 KB"},
	                           {"Texture (dds):", "1.00 MB"}, {"Net.cpp:4", "1 bytes"}, {"other.cpp:9", "1.00 KB"}}) +
	                   report({{"C:\\src\\net.cpp:10", "20.00 KB"}, {"packet.cpp:3", "90.00 KB"},
	                           {"Texture (dds):", "100.00 KB"}, {"Net.cpp:4", "5.00 KB"}, {"other.cpp:9", "1.00 KB"}});
	Result r = compare(text, 0, &cats);
	ASSERT_TRUE(r.ok);
	// The comparison appends a category for sites that match no member and sorts the array by
	// growth, so indexes from before the call no longer hold.
	ASSERT_EQ(eaSize(&cats), 3);
	EXPECT_STREQ(cats[0]->CategoryName__, "Net");
	EXPECT_EQ(cats[0]->amount, 19 * 1024 - 10 * 1024);
	EXPECT_STREQ(cats[1]->CategoryName__, "Uncategorized"); // "Net.cpp" differs in case: not a member
	// Net.cpp:4 grew from 1 byte to 5 KB, and other.cpp:9 did not change.
	EXPECT_EQ(cats[1]->amount, 5 * 1024 - 1);
	EXPECT_STREQ(cats[2]->CategoryName__, "Art");
	EXPECT_EQ(r.report.find("Category Net LEAKED 9.00 KB\n    C:\\src\\net.cpp:10: LEAKED 19.00 KB\r\n"
	                        "    packet.cpp:3: GAINED 10.00 KB\r\n\n\n"
	                        "Category Uncategorized LEAKED 5.00 KB\n\n\n"
	                        "Category Art GAINED 924.00 KB\n    Texture (dds):: GAINED 924.00 KB\r\n\n\n"),
	          0u)
	    << r.report;
	// The plain leak list follows the category part. Its lower-case wording tells it from the
	// category lines, which say LEAKED.
	EXPECT_NE(r.report.find("Net.cpp:4: leaked"), std::string::npos);
	for (MemLeakCategory *c : std::vector<MemLeakCategory *>(cats, cats + eaSize(&cats))) {
		// This one was made through the parse table and is destroyed the same way. For the others
		// the array, the report text and the struct are freed one by one, and the literals are
		// left alone.
		if (c == cats[1]) { // the module's own
			StructDestroy(parse_MemLeakCategory, c);
			continue;
		}
		eaDestroy(&c->MemberNames__);
		estrDestroy(&c->ReportString__);
		hkFree(c);
	}
	eaDestroy(&cats);
}

// The text parser fills a root struct, so the category array needs this wrapper to be read into.
struct CategoryList {
	MemLeakCategory **cats;
};
// clang-format off
ParseTable parse_TestCategoryList[] = {
	{ "TestCategoryList", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(CategoryList), 0, NULL, 0, NULL },
	{ "Category", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(CategoryList, cats), sizeof(MemLeakCategory), parse_MemLeakCategory, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

// Categories read as struct text (the name after the keyword, then one
// member a line) sort the growth, and every category, the one the module
// adds included, is destroyed through the table.
TEST(MemLeakCompare, CategoriesReadThroughTheirTable)
{
	hearthkitDoAutoRuns();
	// The table is written by hand, so its size and name are registered here before StructCreate
	// uses it.
	ParserSetTableInfoEx(parse_TestCategoryList, sizeof(CategoryList), "TestCategoryList", NULL, __FILE__, 0);
	MinRelevantAmountForMemLeakCategory = 8192;
	const char *text0 = "Category Net\r\n{\r\n\tnet.cpp\r\n\tpacket.cpp\r\n}\r\n"
			    "Category Art\r\n{\r\n\tTexture\r\n}\r\n";
	CategoryList *list = (CategoryList *)StructCreate(parse_TestCategoryList);
	EXPECT_TRUE(ParserReadText(text0, parse_TestCategoryList, list, 0, "cats", __FUNCTION__, __LINE__));
	// The array is taken over before the wrapper is destroyed. Without the null, StructDestroy
	// would free the categories that cats still points to.
	MemLeakCategory **cats = list->cats;
	list->cats = nullptr;
	StructDestroy(parse_TestCategoryList, list);
	ASSERT_EQ(eaSize(&cats), 2);
	ASSERT_STREQ(cats[0]->CategoryName__, "Net");
	ASSERT_EQ(eaSize(&cats[0]->MemberNames__), 2);
	EXPECT_STREQ(cats[0]->MemberNames__[1], "packet.cpp");
	// Net grows by 20 KB, and other.cpp by 11 KB without a category. Texture does not change, and
	// a category with zero growth is still printed, as LEAKED 0 bytes.
	std::string text = report({{"packet.cpp:3", "10.00 KB"}, {"Texture (dds):", "1.00 MB"}, {"other.cpp:9", "1.00 KB"}}) +
	                   report({{"packet.cpp:3", "30.00 KB"}, {"Texture (dds):", "1.00 MB"}, {"other.cpp:9", "12.00 KB"}});
	Result r = compare(text, 0, &cats);
	ASSERT_TRUE(r.ok) << r.report;
	ASSERT_EQ(eaSize(&cats), 3);
	EXPECT_STREQ(cats[0]->CategoryName__, "Net");
	EXPECT_STREQ(cats[1]->CategoryName__, "Uncategorized");
	EXPECT_EQ(r.report.find("Category Net LEAKED 20.00 KB\n    packet.cpp:3: LEAKED 20.00 KB\r\n\n\n"
	                        "Category Uncategorized LEAKED 11.00 KB\n    other.cpp:9: LEAKED 11.00 KB\r\n\n\n"
	                        "Category Art LEAKED 0 bytes\n\n\n"),
	          0u)
	    << r.report;
	// The parser allocated the names and members here, so the table can free them together with
	// the structs, unlike in the test with hand-made categories.
	eaDestroyStruct(&cats, parse_MemLeakCategory);
}

TEST(MemLeakCompare, KeyNormalization)
{
	// The folder part is cut, letters become upper case and other characters turn into
	// underscores, which are then trimmed at both ends. In the second case the space and the
	// bracket before x give two underscores that stay, while the bracket and colon behind it are
	// trimmed.
	struct {
		const char *key, *out;
	} cases[] = {
		{"C:/src/game/net.cpp:120", "NET_CPP_120"},
		{"src\\lib\\Entity Pool (x):", "ENTITY_POOL__X"},
		{"__a-b__", "A_B"},
		{"", ""},
		{"::", ""},
	};
	for (auto &c : cases) {
		// The buffer is not initialised, so a key that normalises to nothing must still write the
		// terminator.
		char out[64];
		memLeakNormalizeKey(c.key, out, sizeof(out));
		EXPECT_STREQ(out, c.out) << c.key;
	}
}

// Arbitrary text with fake dash and "OS reports" lines: every run ends with
// one of the error texts or a leak list.
TEST(MemLeakCompare, RandomInputEndsCleanly)
{
	// The fixed seed repeats the same 2000 inputs on each run, so a failure can be reproduced.
	uint32_t seed = 12345;
	// Unsigned overflow wraps by definition. The value is taken from the high bits because the low
	// bits of such a generator repeat in short cycles.
	auto next = [&seed]() { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
	const char *pieces[] = {"--------------------------------------------------", "OS reports 1MB", "a.cpp:1 5 KB 1 1",
	                        ":", "x: 1e30 GB 2 2", "files tracked", "b: -4 bytes 1 1", "\r", "\n", " ", "KB", ":: 1 MB 1 1",
	                        "c:\\d\\e.cpp:9 nan bytes 1 1", "TOTAL", "\xff\xfe", "k:2 99999999999 GB 1 1"};
	const std::string whole = report({{"a.cpp:1", "5 KB"}, {"z.cpp:2", "1.5 MB"}});
	int ok = 0;
	for (int run = 0; run < 2000; run++) {
		std::string text;
		int n = (int)(next() % 40);
		for (int i = 0; i < n; i++) {
			// Two complete reports are needed for a successful comparison, and the random pieces
			// alone would hardly form them. Without these the check for at least one good run at
			// the end could fail.
			if (next() % 8 == 0)
				text += whole; // a sound report now and then
			text += pieces[next() % (sizeof(pieces) / sizeof(pieces[0]))];
			text += next() % 3 ? "\n" : " ";
		}
		Result r = compare(text, (int)(next() % 4));
		if (r.ok) {
			ok++;
			// Each line of a leak list must end in CR LF and name a leak. An empty list is also a
			// valid result, and the loop then does not run.
			for (size_t p = 0; p < r.report.size();) {
				size_t e = r.report.find("\r\n", p);
				ASSERT_NE(e, std::string::npos) << r.report;
				EXPECT_NE(r.report.substr(p, e - p).find(": leaked "), std::string::npos);
				p = e + 2;
			}
		} else {
			EXPECT_TRUE(r.report == "No valid input" || r.report.rfind("Only found ", 0) == 0 ||
			            r.report.rfind("Badly formatted line: <<", 0) == 0)
			    << r.report;
		}
	}
	EXPECT_GT(ok, 0);
}

// ---- the tracker ---------------------------------------------------------------

uint32_t fakeNow = 1000000;
// Time stands still unless a test changes fakeNow, so the durations in alert texts and the file
// names can be predicted exactly.
uint32_t fakeClock() { return fakeNow; }
uint64_t fakeSize;
// The first size is fixed at 1, so growth shows up only if the tracker measures the second one.
// The text is cut to whole megabytes: 650 MB plus one byte still reads as 650 MB.
void fakeGetSize(uint64_t *size, uint64_t *size2, char **text)
{
	*size = 1;
	*size2 = fakeSize;
	estrPrintf(text, "%I64u MB", fakeSize >> 20);
}

struct Alert {
	std::string key, text;
	int level;
};
std::vector<Alert> alerts;
// Key and text are copied into strings, so a test can read them after the tracker has released its
// own.
void recordAlert(const char *key, int level, int, const char *text, void *)
{
	alerts.push_back({key, text, level});
}

// The tracker is reset before and after a test because it refuses to begin twice, and a run left
// active would spoil the next one.
struct MemLeakTracker : ::testing::Test {
	void SetUp() override
	{
		memTrackInit();
		Earray_InitSystem();
		memReportInit();
		memLeakTrackingTestReset();
		memLeakTrackingSetClock(fakeClock);
		// Held by pointer because the override has to last from SetUp to TearDown, across the test
		// body.
		getSize = new HkLateLinkOverride("GetMemSizeForMemLeakTracking", GetMemSizeForMemLeakTracking, fakeGetSize);
		alertsSetTestHook(recordAlert, nullptr);
		alerts.clear();
		// Set by the forced-analysis test; left on, it would add a suffix to the keys that other
		// tests compare exactly.
		MakeUniqueMemLeakAlertKeys = 0;
	}
	void TearDown() override
	{
		// Removes just the files whose names went through dumpName. A test that makes the tracker
		// write a dump must ask for that name once, even if it has no other use for it.
		for (const std::string &f : written)
			DeleteFileA(f.c_str());
		alertsSetTestHook(nullptr, nullptr);
		delete getSize;
		memLeakTrackingSetClock(nullptr);
		memLeakTrackingTestReset();
	}
	HkLateLinkOverride *getSize = nullptr;
	std::vector<std::string> written;
	// Asks the tracker itself for the file name at time t, so the tests do not depend on how the
	// name is formed.
	std::string dumpName(uint32_t t)
	{
		char name[260];
		memLeakTrackingDumpName(name, sizeof(name), t);
		written.push_back(name);
		return name;
	}
	// Calls the check directly instead of waiting for the timed callback, so the interval given at
	// the start has no effect on when a test measures.
	void checkAt(uint32_t t, uint64_t size)
	{
		fakeNow = t;
		fakeSize = size;
		MemLeakTrackingRepeatedCB();
	}
};

const uint64_t MB = 1 << 20;

TEST_F(MemLeakTracker, ThresholdsAllowanceAndMovedBaseline)
{
	fakeNow = 1000000;
	fakeSize = 500 * MB;
	EXPECT_FALSE(memLeakTrackingIsActive());
	// The numbers are the start delay and the check interval in seconds, then the growth that
	// counts as a leak and the extra allowance for the first leak, both in MB.
	BeginMemLeakTracking(0, 60, 100, 50, "PFX_");
	EXPECT_TRUE(memLeakTrackingIsActive());
	TimedCallback_Tick(0.1f, 1.0f); // the first sample, queued with no pause
	EXPECT_STREQ(memLeakTrackingBaselineFile(), "(file not saved)");
	checkAt(1000060, 650 * MB); // 150 MB: not above threshold + allowance
	EXPECT_TRUE(alerts.empty());
	// The first alert needs more than 100 + 50 MB over the 500 MB baseline, so this single byte
	// decides.
	checkAt(1000120, 650 * MB + 1);
	ASSERT_EQ(alerts.size(), 1u);
	EXPECT_EQ(alerts[0].key, "PFX_InvalidType_POSSIBLE_MEMLEAK");
	EXPECT_EQ(alerts[0].level, 1);
	std::string first = dumpName(1000120);
	// The baseline's dump is named by the time of the first sample, and its file must exist once
	// the first alert is out.
	std::string base = dumpName(1000000);
	EXPECT_EQ(alerts[0].text.rfind("Mem usage has increased from 500 MB to 650 MB in the last 2 minutes 0 seconds.  This is a "
	                               "possible memory leak (alert #1).\nDumps are in (file not saved) and " +
	                                   first + " (",
	                               0),
	          0u)
	    << alerts[0].text;
	EXPECT_NE(alerts[0].text.find(").\nMem leak analysis:\n"), std::string::npos);
	// The alert makes its own sample the new baseline, so later growth is measured from 650 MB
	// plus one byte.
	EXPECT_EQ(memLeakTrackingBaselineFile(), first);
	// Both reports written in text mode.
	for (const std::string &f : {first, base}) {
		HANDLE h = CreateFileA(f.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
		ASSERT_NE(h, INVALID_HANDLE_VALUE) << f;
		char buf[256] = {};
		DWORD got = 0;
		ReadFile(h, buf, 100, &got, NULL);
		CloseHandle(h);
		// Fifty dashes and a CR LF make 52 bytes. The report in memory ends its lines with a bare
		// line feed.
		EXPECT_EQ(std::string(buf, 52), kDashes + "\r\n");
	}
	// Later alerts: 100 MB over the moved baseline, no allowance.
	checkAt(1000180, 750 * MB + 1); // exactly 100 MB over the moved baseline
	EXPECT_EQ(alerts.size(), 1u);
	// One byte more than 100 MB over the baseline is enough now. From the second alert on, the key
	// says LIKELY instead of POSSIBLE.
	checkAt(1000240, 750 * MB + 2);
	ASSERT_EQ(alerts.size(), 2u);
	EXPECT_EQ(alerts[1].key, "PFX_InvalidType_LIKELY_MEMLEAK");
	EXPECT_NE(alerts[1].text.find("likely memory leak (alert #2).\nDumps are in " + first + " and " +
	                              dumpName(1000240)),
	          std::string::npos);
}

TEST_F(MemLeakTracker, ForcedAnalysisAlertsWithoutGrowthAndBeginTwiceIsRefused)
{
	fakeNow = 2000000;
	fakeSize = 10 * MB;
	BeginMemLeakTracking(0, 30, 1, 0, "");
	// Takes the first sample at once, 10 MB at time 2000000, without a timer tick.
	BeginMemLeakTrackingCB();
	fakeNow = 2000005;
	// Adds a suffix to the key, so just its beginning is compared.
	MakeUniqueMemLeakAlertKeys = 1;
	MemLeakTracking_ForceAnalysisNow();
	ASSERT_EQ(alerts.size(), 1u);
	EXPECT_EQ(alerts[0].key.rfind("InvalidType_POSSIBLE_MEMLEAK_", 0), 0u) << alerts[0].key;
	EXPECT_EQ(alerts[0].text.rfind("(Triggered due to ForceAnalysisNow command) Mem usage has increased from 10 MB "
	                               "to 10 MB in the last 5 seconds.",
	                               0),
	          0u)
	    << alerts[0].text;
	// Called for the cleanup alone: both dump files are noted for deletion.
	dumpName(2000005);
	dumpName(2000000);
	// The flag is cleared: an unchanged size gives no alert.
	checkAt(2000010, 10 * MB);
	EXPECT_EQ(alerts.size(), 1u);
	// The command form ignores a second begin; the Ex form refuses it aloud.
	BeginMemLeakTracking(0, 1, 1, 1, "");
	HkAssertRecorder rec;
	BeginMemLeakTrackingEx(0, 1, 1, 1, "");
	EXPECT_GE(rec.count(), 1);
	EXPECT_NE(std::string(rec.last().text).find("Can't begin mem leak tracking twice"), std::string::npos);
}

TEST_F(MemLeakTracker, SizesAbove2048MegabytesStayWhole)
{
	fakeNow = 3000000;
	fakeSize = 1024 * MB;
	// 4096 MB is 2 to the power of 32 bytes, which a 32-bit value cannot hold; it would become 0
	// and the next check would alert. A null key prefix is accepted.
	BeginMemLeakTracking(0, 60, 4096, 0, nullptr);
	EXPECT_TRUE(memLeakTrackingIsActive());
	BeginMemLeakTrackingCB();
	checkAt(3000060, 5120 * MB); // exactly 4 GB more: no leak yet
	EXPECT_TRUE(alerts.empty());
	checkAt(3000120, 5120 * MB + 1);
	EXPECT_EQ(alerts.size(), 1u);
	dumpName(3000120);
	dumpName(3000000);
	// Ignored bytes larger than the size count as no size, not as a huge one.
	memLeakTrackingIgnore("pool", (int64_t)(8192 * MB));
	// 6000 less 8192 MB would wrap to a huge unsigned size and raise an alert. Counted as 0, it
	// stays below the baseline.
	checkAt(3000180, 6000 * MB);
	EXPECT_EQ(alerts.size(), 1u);
}

// The stand-in tools beside the test programs' folder.
std::string standIn(const char *tool)
{
	char exe[MAX_PATH];
	GetModuleFileNameA(nullptr, exe, MAX_PATH);
	std::string d = exe;
	// Two cuts, first the program's name and then its folder: C:\out\tests\t.exe leads to
	// C:\out\toolstandin.
	d = d.substr(0, d.find_last_of("\\/"));
	d = d.substr(0, d.find_last_of("\\/"));
	return d + "\\toolstandin\\" + tool;
}

// The snapshot tool is started with the process id and the snapshot's name
// (formed like the dump names, at the tracker's clock).
TEST_F(MemLeakTracker, SnapshotToolGetsTheProcessAndTheSnapshotName)
{
	std::string tool = standIn("userdump.exe");
	ASSERT_NE(GetFileAttributesA(tool.c_str()), INVALID_FILE_ATTRIBUTES) << tool;
	char tmp[MAX_PATH];
	GetTempPathA(sizeof(tmp), tmp);
	std::string log = std::string(tmp) + "hk_vmmap_" + std::to_string(GetCurrentProcessId()) + ".log";
	DeleteFileA(log.c_str());
	// Set before the tool starts, because a process gets its copy of the environment when it is
	// created.
	SetEnvironmentVariableA("HK_TOOL_LOG", log.c_str());
	strcpy(MemLeakTrackingVMMapPath, tool.c_str());
	fakeNow = 5000000;
	WriteVMapNow();
	MemLeakTrackingVMMapPath[0] = 0;
	std::string line;
	// The tool runs as a process of its own, so its log may appear late. The loop waits up to
	// about ten seconds for a line feed, which marks a complete line.
	for (int i = 0; i < 1000 && line.find('\n') == std::string::npos; i++) {
		// Without write sharing the open would fail while the tool still has the log open for
		// writing.
		HANDLE h = CreateFileA(log.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
			nullptr);
		if (h != INVALID_HANDLE_VALUE) {
			char buf[1024];
			DWORD got = 0;
			ReadFile(h, buf, sizeof(buf), &got, nullptr);
			CloseHandle(h);
			line.assign(buf, got);
		}
		if (line.find('\n') == std::string::npos)
			Sleep(10);
	}
	SetEnvironmentVariableA("HK_TOOL_LOG", nullptr);
	DeleteFileA(log.c_str());
	std::string name = dumpName(fakeNow);
	// The snapshot shares the dump name for the same second; just the ending differs.
	name.replace(name.size() - strlen("_mmds.txt"), std::string::npos, "_vmmap.mmp");
	EXPECT_EQ(line, "userdump.exe|-p|" + std::to_string(GetCurrentProcessId()) + "|" + name + "\n");
}

TEST_F(MemLeakTracker, OverviewStatesAndThePage)
{
	hearthkitDoAutoRuns(); // the tables, and the page's domain
	fakeNow = 4000000;
	MemLeakTrackingOverview *o = memLeakTrackingGetOverview();
	EXPECT_STREQ(o->Summary, "Mem Leak Tracking IS NOT ACTIVE");
	EXPECT_STREQ(o->BeginMemLeakTracking, "BeginMemLeakTracking $INT(Start in this many seconds) $INT(Interval between "
	                                      "checks) $INT(Megs increase that is a leak) $INT(First leak megs allowance) "
	                                      "$STRING(Alert key prefix)");
	fakeSize = 64 * MB;
	BeginMemLeakTracking(90, 60, 100, 50, "P");
	o = memLeakTrackingGetOverview();
	EXPECT_STREQ(o->Summary, "Mem Leak Tracking expected to begin in 1 minute 30 seconds");
	EXPECT_EQ(o->CheckFrequency, 60);
	EXPECT_EQ(o->IncreaseAmountThatIsALeak, (int64_t)(100 * MB));
	EXPECT_STREQ(o->AlertKeyPrefix, "P");
	// The 90 seconds have passed but the begin callback has not run, so the summary must say so
	// instead of counting down below zero.
	fakeNow += 100;
	EXPECT_EQ(std::string(memLeakTrackingGetOverview()->Summary).rfind("Mem Leak Tracking not yet begun", 0), 0u);
	BeginMemLeakTrackingCB();
	// Registered after the first sample, so the sizes in the summary stay at 64 MB.
	memLeakTrackingIgnore("cache", 2048);
	// The first sample serves as first size, baseline and latest check at once, so all three ages
	// read one hour.
	fakeNow += 3600;
	o = memLeakTrackingGetOverview();
	EXPECT_STREQ(o->Summary, "Mem Leak Tracking began 1 hour 0 minutes ago. First size was 64 MB.\nCurrent baseline value "
	                         "acquired 1 hour 0 minutes ago, size was 64 MB.\nMost recently checked 1 hour 0 minutes ago, size was 64 MB.");
	EXPECT_STREQ(o->AllocationsToIgnore, "Ignoring 2.00 KB from cache\n");
	EXPECT_STREQ(o->ForceAnalysisNow, "MemLeakTracking_ForceAnalysisNow $NORETURN");

	// The page domain, and the prefix check of the domain registry.
	if (!xpathFindCustomDomain(".memLeakTracking"))
		memLeakTrackingRegisterXPath();
	// The lookup goes by prefix: a longer path finds the domain it starts with.
	const CustomXPathDomain *d = xpathFindCustomDomain(".memLeakTracking.x");
	ASSERT_NE(d, nullptr);
	StructInfoForHttpXpath rec = {};
	// The handler does not build text. It fills the record with a pointer to the overview struct
	// and the parse table that describes it.
	EXPECT_TRUE(d->immediate("", nullptr, 9, &rec, (GetHttpFlags)0));
	EXPECT_EQ(rec.pLocalTPI, (void *)parse_MemLeakTrackingOverview);
	ASSERT_NE(rec.pLocalStruct, nullptr);
	EXPECT_EQ(std::string(((MemLeakTrackingOverview *)rec.pLocalStruct)->Summary).rfind("Mem Leak Tracking began", 0), 0u);
	EXPECT_EQ(rec.IsRootStruct, 1);
	// The page record carries the table's text and the struct text.
	StructInfoForHttpXpath page = {};
	ASSERT_TRUE(ProcessStructIntoStructInfoForHttp("", nullptr, rec.pLocalStruct, (ParseTable *)rec.pLocalTPI, 9,
		SERVERMON_FIXUP_ALREADY_DONE, &page, (GetHttpFlags)0));
	EXPECT_NE(std::string(page.StructString ? page.StructString : "").find("Mem Leak Tracking began"), std::string::npos);
	EXPECT_NE(std::string(page.TPIString ? page.TPIString : "").find("CheckFrequency"), std::string::npos);
	// These two strings belong to the record made here and are freed by the test.
	estrDestroy(&page.StructString);
	estrDestroy(&page.TPIString);
	// Rendered as the front end renders it, through the table: the texts
	// preformatted, the sizes as bytes, the force command as a command link.
	WriteHTMLContext context;
	InitWriteHTMLContext(&context, 0, nullptr, 0, ".memLeakTracking", NULL, NULL, NULL, 1);
	char *htmlText = NULL;
	ParserWriteTextSetAccessLevel(9);
	ParserWriteHTML(&htmlText, (ParseTable *)rec.pLocalTPI, rec.pLocalStruct, &context);
	DeInitWriteHTMLContext(&context);
	std::string html = htmlText ? htmlText : "";
	estrDestroy(&htmlText);
	// The table decides how a raw number is shown: 60 becomes 1 minute 0 seconds, and 100 shifted
	// by 20 bits becomes 100.00 MB.
	for (const char *want : {"<div class=\"commanddiv\"", ">ForceAnalysisNow</a>]",
		     "Summary</span></div>\r\n<pre>Mem Leak Tracking began 1 hour 0 minutes ago.",
		     "CheckFrequency</span></div>\r\n1 minute 0 seconds</div>",
		     "IncreaseAmountThatIsALeak</span></div>\r\n100.00 MB</div>",
		     "FirstIncreaseAllowance</span></div>\r\n50.00 MB</div>", "AlertKeyPrefix</span></div>\r\nP</div>",
		     "AllocationsToIgnore</span></div>\r\n<pre>Ignoring 2.00 KB from cache\n</pre></div>"})
		EXPECT_NE(html.find(want), std::string::npos) << want << "\n" << html;
	// The begin command shows only while tracking is off.
	EXPECT_EQ(html.find("BeginMemLeakTracking"), std::string::npos) << html;
	HkAssertRecorder asserts;
	int before = xpathGetCustomDomainCount();
	// Since lookups go by prefix, .memLeak would also match paths meant for .memLeakTracking, so
	// it is refused. The second call is refused because exactly one of the two callbacks must be
	// given. Neither call may change the domain count.
	RegisterCustomXPathDomain(".memLeak", d->immediate, nullptr);
	RegisterCustomXPathDomain(".other", nullptr, nullptr);
	EXPECT_EQ(xpathGetCustomDomainCount(), before);
	ASSERT_EQ(asserts.countKind(HK_RAISED_FATAL_ASSERT), 2);
	EXPECT_STREQ(asserts.at(0).msg, "Can't have custom domains .memLeakTracking and .memLeak, one is a prefix of the other");
	EXPECT_STREQ(asserts.at(1).expr, "(pCBImmediate || pCBDelayed) && !(pCBImmediate && pCBDelayed)");
}

} // namespace
