// Log file buckets: grouping by server, selecting files by time range, the
// merged order of all buckets, slices with progress texts and the end text.
#include <windows.h>

#include <string>
#include <vector>

#include "hk_asserthook.h"
#include "hk_autoruns.h"
#include "hk_tempfiles.h"
#include "hk_test.h"

#include "LogFileBuckets.h"
#include "LogParsing_h_ast.h"
#include "earray.h"
#include "estring.h"
#include "filewrapper.h"
#include "logfileparser.h"
#include "quickprintf.h"
#include "textparser.h"
#include "timing.h"

namespace {

// Created on first use and then shared by all tests here. The process id in the name keeps two
// runs at the same time apart.
std::string folder()
{
	static std::string dir;
	if (dir.empty()) {
		dir = hkTempDirUtf8() + "hkbuckets_" + std::to_string(GetCurrentProcessId()) + "/";
		CreateDirectoryA(dir.c_str(), nullptr);
	}
	return dir;
}

// A rotated file of server srv, stamped with the hour, holding lines.
std::string makeFile(const char *srv, int hour, const std::string &lines)
{
	std::string dir = folder() + srv + "/";
	CreateDirectoryA(dir.c_str(), nullptr);
	char name[64];
	// The name ends in twelve characters such as "07-00-00.log"; List::selected counts back from
	// the end to find the hour, so the two must change together.
	quick_sprintf(name, sizeof(name), "EVENTS_2010-12-31_%02d-00-00.log", hour);
	std::string path = dir + name;
	// Binary mode keeps the "\r\n" of logLine as written, and "w" empties a file of the same name
	// left by an earlier test.
	FileWrapper *f = x_fopen(path.c_str(), "wb");
	if (!lines.empty())
		x_fwrite(lines.data(), 1, lines.size(), f);
	x_fclose(f);
	return path;
}

// The id is the line number that orders logs of the same second.
std::string logLine(int hour, int second, int id, const char *text)
{
	char buf[256];
	quick_sprintf(buf, sizeof(buf), "101231 %02d:00:%02d %6d G[1]: %s\r\n", hour, second, id, text);
	return buf;
}

uint32_t at(int hour, int minute = 0)
{
	char buf[32];
	quick_sprintf(buf, sizeof(buf), "2010-12-31 %02d:%02d:00", hour, minute);
	return timeGetSecondsSince2000FromDateString(buf);
}

// Messages in the order they were delivered. Tests that read it clear it first, because it is
// shared.
std::vector<std::string> g_seen;
// The callback owns the log it receives and must release it, so the message is copied out
// beforehand.
void collect(LogFileParser *parser, ParsedLog *log)
{
	(void)parser;
	g_seen.push_back(log->pMessage ? log->pMessage : "");
	ParsedLogRelease(log);
}

// Ties the bucket list to a scope, so it is destroyed even when an ASSERT leaves the test early.
struct List {
	FileNameBucketList *l;
	explicit List(FileNameBucketLogCallback cb = collect) : l(FileNameBucketList_Create(cb, nullptr, (enumLogParsingFlags)0)) {}
	~List() { FileNameBucketList_Destroy(l); }
	void add(const std::vector<std::string> &paths)
	{
		// The array borrows pointers from paths, which callers pass as a temporary. Names read
		// from the buckets later must therefore not point into it.
		const char **arr = nullptr;
		for (const std::string &p : paths)
			eaPush(&arr, p.c_str());
		FileNameBucketList_AddFiles(l, arr);
		eaDestroy(&arr);
	}
	std::vector<std::string> selected(int bucket) const
	{
		std::vector<std::string> out;
		FileNameBucket *b = l->ppBuckets[bucket];
		for (int i = 0; i < eaSize(&b->ppOutFileNames); i++) {
			std::string s = b->ppOutFileNames[i];
			out.push_back(s.substr(s.size() - 12, 2)); // the stamp's hour
		}
		return out;
	}
};

float g_fakeSeconds;
// Returns a constant, so the time a slice seems to take does not depend on the machine.
float fakeTimer()
{
	return g_fakeSeconds;
}

// Runs a whole chunked pass; returns the texts of every slice.
std::vector<std::string> runAll(List &list, float seconds = 1000, LogParsingRestrictions *r = nullptr)
{
	std::vector<std::string> texts;
	FileNameBucketList_BeginChunkedProcessing(list.l, r);
	// The limit turns a pass that never finishes into a failed test instead of a hang.
	for (int guard = 0; guard < 10000; guard++) {
		int percent = -1;
		char *text = nullptr;
		bool done = ContinueChunkedLogProcessing(list.l, seconds, &percent, &text);
		texts.push_back(text ? text : "");
		// Each slice returns a new text, which the caller has to free.
		estrDestroy(&text);
		if (done)
			break;
	}
	return texts;
}

} // namespace

// The key is the server's folder plus the file name before its stamp. Buckets keep the order in
// which servers first appear.
TEST(LogFileBuckets, FilesGoToTheirServersBuckets)
{
	List list;
	list.add({makeFile("SrvA", 3, ""), makeFile("SrvB", 1, ""), makeFile("SrvA", 1, "")});
	ASSERT_EQ(eaSize(&list.l->ppBuckets), 2);
	EXPECT_STREQ(list.l->ppBuckets[0]->pKey, "SrvA/EVENTS");
	EXPECT_STREQ(list.l->ppBuckets[1]->pKey, "SrvB/EVENTS");
	EXPECT_EQ(eaSize(&list.l->ppBuckets[0]->ppFileNames), 2);
}

// A file covers the time from its own stamp to the next file's. With stamps 1, 3 and 5, the range
// 4 to 6 touches 3 to 5 and everything from 5 on.
TEST(LogFileBuckets, SelectionByRange)
{
	struct Case {
		int start, end; // hours; -1: no range
		std::vector<std::string> files;
	} cases[] = {
		{-1, -1, {"01", "03", "05"}},
		{2, 2, {"01"}},       // inside the first file's period
		{3, 3, {"01", "03"}}, // the stamp itself touches both neighbours
		{4, 6, {"03", "05"}},
		{6, 9, {"05"}},       // the last file is open-ended
		{0, 0, {}},           // ends before every stamp
	};
	for (const Case &c : cases) {
		List list;
		// Added out of order on purpose; the selection has to come back sorted by stamp.
		list.add({makeFile("Sel", 5, ""), makeFile("Sel", 1, ""), makeFile("Sel", 3, "")});
		LogTimeRange range = {c.start < 0 ? 0 : at(c.start), c.end < 0 ? 0 : at(c.end)};
		FileNameBucketList_SelectFiles(list.l, c.start < 0 ? nullptr : &range);
		EXPECT_EQ(list.selected(0), c.files) << c.start << "-" << c.end;
	}
	List list;
	list.add({makeFile("Sel", 5, ""), makeFile("Sel", 1, "")});
	FileNameBucketList_SelectFiles(list.l, nullptr);
	uint32_t start, end;
	FileNameBucketList_GetLikelyTimeRange(list.l, &start, &end);
	EXPECT_EQ(start, at(1));
	// The last file has no successor to end it, so its end is taken as one hour after its stamp.
	EXPECT_EQ(end, at(5) + 3600);
}

TEST(LogFileBuckets, SingleFileInRangeIsRead)
{
	g_seen.clear();
	List list;
	list.add({makeFile("One", 7, logLine(7, 1, 1, "P[5]: A(one)") + logLine(7, 2, 2, "P[5]: A(two)"))});
	// Both lines lie at 7:00, before the range begins, and are still delivered: the range picks
	// files and does not filter the lines inside them.
	LogTimeRange range = {at(7, 10), at(7, 20)};
	FileNameBucketList_SelectFiles(list.l, &range);
	EXPECT_EQ(list.selected(0), (std::vector<std::string>{"07"}));
	std::vector<std::string> texts = runAll(list);
	EXPECT_EQ(g_seen, (std::vector<std::string>{"one", "two"}));
	ASSERT_FALSE(texts.empty());
	// Searching backwards from position 0 is a test for a prefix; the rest of the text varies.
	EXPECT_EQ(texts.back().rfind("Read 2 logs from 1 file (", 0), 0u) << texts.back();
}

TEST(LogFileBuckets, EmptyRangeReadsNothing)
{
	g_seen.clear();
	List list;
	list.add({makeFile("Late", 8, logLine(8, 1, 1, "P[5]: A(x)"))});
	LogTimeRange range = {at(1), at(2)};
	FileNameBucketList_SelectFiles(list.l, &range);
	std::vector<std::string> texts = runAll(list);
	ASSERT_EQ(texts.size(), 1u);
	// With no file selected the first slice is also the last and returns the end text.
	EXPECT_EQ(texts[0], "Read 0 logs from 0 files (0 bytes)");
	EXPECT_TRUE(g_seen.empty());
	EXPECT_FALSE(list.l->bDoingChunkedProcessing);
}

TEST(LogFileBuckets, EqualSecondsInterleaveByLineNumber)
{
	g_seen.clear();
	List list;
	// b0 has the highest line number, 9, but comes first because it is a second earlier. In the
	// final second both numbers are 2, so the earlier bucket wins.
	list.add({makeFile("MixA", 9, logLine(9, 5, 1, "P[5]: A(a1)") + logLine(9, 5, 4, "P[5]: A(a4)") +
					logLine(9, 6, 2, "P[5]: A(a6)")),
		makeFile("MixB", 9, logLine(9, 4, 9, "P[5]: A(b0)") + logLine(9, 5, 2, "P[5]: A(b2)") +
			logLine(9, 5, 3, "P[5]: A(b3)") + logLine(9, 6, 2, "P[5]: A(b6)"))});
	FileNameBucketList_SelectFiles(list.l, nullptr);
	runAll(list);
	// Time first, then the line number, then the earlier bucket.
	EXPECT_EQ(g_seen, (std::vector<std::string>{"b0", "a1", "b2", "b3", "a4", "a6", "b6"}));
}

TEST(LogFileBuckets, TimeLeftFromTheSixthReport)
{
	std::string lines;
	for (int i = 1; i <= 128 * 9; i++)
		lines += logLine(10, i % 60, i, "P[5]: A(x)");
	List list(nullptr);
	list.add({makeFile("Eta", 10, lines)});
	FileNameBucketList_SelectFiles(list.l, nullptr);
	// The clock reads 2 while a slice may take 1, so each slice runs out of time. 1152 logs in
	// nine progress slices makes 128 logs a slice.
	g_fakeSeconds = 2;
	ChunkedLogProcessingSetTimerForTest(fakeTimer);
	std::vector<std::string> texts = runAll(list, 1);
	ChunkedLogProcessingSetTimerForTest(nullptr);
	ASSERT_EQ(texts.size(), 10u);
	for (int i = 0; i < 9; i++) {
		bool eta = texts[i].find(" remaining\n") != std::string::npos;
		// Index 5 is the sixth report, the first with an estimate of the time left.
		EXPECT_EQ(eta, i >= 5) << i << ": " << texts[i];
		EXPECT_EQ(texts[i].back(), '\n');
	}
	EXPECT_EQ(texts[9].rfind("Read 1152 logs from 1 file (", 0), 0u) << texts[9];
}

TEST(LogFileBuckets, BeginningTwiceIsAnAssertion)
{
	List list;
	FileNameBucketList_SelectFiles(list.l, nullptr);
	FileNameBucketList_BeginChunkedProcessing(list.l, nullptr);
	{
		HkAssertRecorder rec;
		FileNameBucketList_BeginChunkedProcessing(list.l, nullptr);
		EXPECT_TRUE(rec.contains("!pBucketList->bDoingChunkedProcessing"));
	}
	// Aborting ends the pass without reading to the end, and clears the flag that made the second
	// begin fail.
	FileNameBucketList_AbortChunkedProcessing(list.l);
	EXPECT_FALSE(list.l->bDoingChunkedProcessing);
}

TEST(LogFileBuckets, RestrictionsReachEveryBucket)
{
	g_seen.clear();
	List list;
	list.add({makeFile("ResA", 11, logLine(11, 1, 1, "P[5]: Buy(a)") + logLine(11, 2, 2, "P[5]: Sell(a)")),
		makeFile("ResB", 11, logLine(11, 3, 3, "P[5]: Buy(b)") + logLine(11, 4, 4, "P[5]: Sell(b)"))});
	FileNameBucketList_SelectFiles(list.l, nullptr);
	LogParsingRestrictions *r = (LogParsingRestrictions *)StructCreate(parse_LogParsingRestrictions);
	LogParsingRestrictionsAddAction(r, "Buy", nullptr);
	std::vector<std::string> texts = runAll(list, 1000, r);
	EXPECT_EQ(g_seen, (std::vector<std::string>{"a", "b"}));
	// Four logs are counted though two were delivered, so the total includes logs the restriction
	// rejected.
	EXPECT_EQ(texts.back().rfind("Read 4 logs from 2 files (", 0), 0u) << texts.back();
	// The restrictions must live until the pass has ended; the actions are cleared before the
	// struct is destroyed.
	LogParsingRestrictionsClearActions(r);
	StructDestroy(parse_LogParsingRestrictions, r);
}

// Cuts at the first dot, not the last: "a/b.c.d" gives "a/b", and ".x" gives nothing.
TEST(LogFileBuckets, BaseNameBeforeDot)
{
	struct Case {
		const char *path, *base;
	} cases[] = {{"a/b.c.d", "a/b"}, {"plain", "plain"}, {".x", ""}, {"", ""}};
	for (const Case &c : cases) {
		char *out = nullptr;
		GetFileBaseNameBeforeDot(&out, c.path);
		EXPECT_STREQ(out ? out : "", c.base) << c.path;
		estrDestroy(&out);
	}
}
