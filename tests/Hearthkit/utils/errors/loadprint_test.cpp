// Load-progress lines, their colours and column, unaccounted time, the XML
// task profile, and verbose lines.
#include "hk_test.h"

#include <windows.h>

#include <string>
#include <vector>

#include "earray.h"
#include "error.h"
#include "estring.h"
#include "file.h"
#include "hk_asserthook.h"
#include "hk_memsites.h"
#include "hk_readall.h"
#include "hk_startup.h"
#include "hk_threads.h"
#include "loadprint.h"
#include "metatask.h"
#include "printsink.h"
#include "quickprintf.h"
#include "timing.h"
#include "timing_profiler.h"
#include "winutil.h"

namespace {

// Every print with the colour it was printed in.
struct Piece {
	std::string text;
	int color;
};
std::vector<Piece> gPieces;

int capture(const char *format, va_list args)
{
	char *text = NULL;
	int n = estrConcatfv(&text, format, args);
	gPieces.push_back({ text ? std::string(text, estrLength(&text)) : std::string(), consoleGetColorAttribute() & 15 });
	estrDestroy(&text);
	return n;
}

// The console cursor is the print sink's own position, so the captured
// prints move it.
int sinkCursor(int *column, int *row)
{
	printfGetPosition(column, row);
	return 1;
}

struct Capture {
	Capture()
	{
		gPieces.clear();
		printfSetHook(capture);
		loadSetCursorSource(sinkCursor);
		// Start from a fresh line, as after any earlier output.
		printf_timed("\n");
		gPieces.clear();
	}
	~Capture()
	{
		printfSetHook(nullptr);
		loadSetCursorSource(nullptr);
	}
	std::string text() const
	{
		std::string all;
		for (const Piece &p : gPieces)
			all += p.text;
		return all;
	}
};

// The time texts "(<digits>.<digits>)\n" become "(T)\n", so a line can be
// compared whole.
std::string maskTimes(const std::string &s)
{
	std::string out;
	for (size_t i = 0; i < s.size(); i++) {
		if (s[i] == '(') {
			size_t j = i + 1;
			while (j < s.size() && (isdigit((unsigned char)s[j]) || s[j] == '.'))
				j++;
			if (j > i + 1 && j + 1 < s.size() + 1 && s[j] == ')') {
				out += "(T)";
				i = j;
				continue;
			}
		}
		out += s[i];
	}
	return out;
}

std::string pad(const std::string &line)
{
	return line.size() < 70 ? line + std::string(70 - line.size(), ' ') : line;
}

} // namespace

TEST(LoadPrint, StartAndEndMakeOneLineToColumnSeventy)
{
	struct Case {
		int depth;              // blocks open around the measured one
		const char *start, *end;
	} cases[] = {
		{ 0, "Loading defs... ", "done" },
		{ 1, "Loading defs... ", "done" },
		{ 2, "x", "" },
		{ 0, "A very long step text that goes past the seventieth column on its own...", "ok" },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.start);
		for (int i = 0; i < c.depth; i++)
			loadstart_printf("outer%d", i);
		Capture cap;
		loadstart_printf("%s", c.start);
		loadend_printf("%s", c.end);
		// The outer line was left open, but the capture's own line break
		// moved the cursor: the block knows its line is gone.
		std::string want = pad(std::string(c.depth * 2, ' ') + c.start + c.end) + "(T)\n";
		EXPECT_EQ(maskTimes(cap.text()), want);
		// The time is "(%0.2f)\n": two digits after the point.
		const std::string &time = gPieces.back().text;
		ASSERT_GE(time.size(), 6u);
		EXPECT_EQ(time[time.size() - 5], '.') << time;
		EXPECT_EQ(time.substr(time.size() - 2), ")\n");
		for (int i = 0; i < c.depth; i++)
			loadend_printf("");
		EXPECT_EQ(loadGetDepth(), 0);
	}
}

TEST(LoadPrint, ColoursByDuration)
{
	struct Case {
		float seconds;
		int color;
	} cases[] = { { 0.0f, 10 }, { 1.0f, 10 }, { 1.5f, 10 }, { 1.51f, 14 }, { 2.0f, 14 }, { 60.0f, 14 } };
	for (const Case &c : cases)
		EXPECT_EQ(loadTimeColor(c.seconds), c.color) << c.seconds;
	// A block lasting 2 seconds prints its time in light yellow, then the
	// console is grey again.
	Capture cap;
	loadstart_printf("slow");
	loadAddBlockSecondsForTest(2.0f);
	loadend_printf("");
	ASSERT_FALSE(gPieces.empty());
	EXPECT_EQ(gPieces.back().color, 14);
	EXPECT_EQ(gPieces.back().text.substr(0, 3), "(2.") << gPieces.back().text;
	EXPECT_EQ(consoleGetColorAttribute() & 15, 7);
	gPieces.clear();
	loadstart_printf("fast");
	loadend_printf("");
	EXPECT_EQ(gPieces.back().color, 10);
}

TEST(LoadPrint, OutputInBetweenPutsTheEndOnItsOwnLine)
{
	struct Case {
		int depth;
		const char *other;
		const char *want;
	} cases[] = {
		// a whole line printed by someone else: the end text starts a new
		// line with the block's indentation
		{ 0, "other line\n", "step other line\ndone" },
		{ 1, "other line\n", "  step other line\n  done" },
		// a line left open: it is ended first
		{ 0, "half", "step half\ndone" },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.other);
		for (int i = 0; i < c.depth; i++)
			loadstart_printf("outer");
		Capture cap;
		loadstart_printf("step ");
		printf_timed("%s", c.other);
		loadend_printf("done");
		std::string got = maskTimes(cap.text());
		std::string want = c.want;
		size_t lineStart = want.rfind('\n') + 1;
		want = want.substr(0, lineStart) + pad(want.substr(lineStart)) + "(T)\n";
		EXPECT_EQ(got, want);
		for (int i = 0; i < c.depth; i++)
			loadend_printf("");
	}
}

TEST(LoadPrint, DeepNestingKeepsTheTimerLevelAtNine)
{
	HkAssertRecorder rec;
	Capture cap;
	for (int i = 0; i < 12; i++) {
		loadstart_printf("level %d", i);
		EXPECT_EQ(loadGetLevel(), i + 1 < 10 ? i + 1 : 9);
	}
	EXPECT_EQ(loadGetDepth(), 12);
	EXPECT_EQ(rec.count(), 0);
	for (int i = 12; i < 16; i++)
		loadstart_printf("level %d", i);
	// The 16th open block asserts and opens anyway.
	ASSERT_EQ(rec.count(), 1);
	EXPECT_TRUE(rec.raised("lsed->g_loadstart_depth < 15"));
	EXPECT_EQ(loadGetDepth(), 16);
	for (int i = 0; i < 16; i++)
		loadend_printf("");
	EXPECT_EQ(loadGetDepth(), 0);
	EXPECT_EQ(loadGetLevel(), 0);
	// One end too many: the level stays 0, nothing breaks.
	loadend_printf("extra");
	EXPECT_EQ(loadGetLevel(), 0);
	EXPECT_EQ(loadGetDepth(), 0);
	EXPECT_EQ(rec.count(), 1);
}

namespace {
const char *sTaskName;
const char *lastTask() { return sTaskName; }
} // namespace

TEST(LoadPrint, GapsAboveEightyMillisecondsAreUnaccounted)
{
	struct Case {
		float gap;
		int show;
		const char *task;
		const char *want; // null: no line
	} cases[] = {
		{ 0.5f, 1, nullptr, "UNACCOUNTED FOR" },
		{ 0.5f, 1, "LoadDefs", "UNACCOUNTED FOR (last task was LoadDefs)" },
		{ 0.5f, 0, nullptr, nullptr },   // not asked for
		{ 0.05f, 1, nullptr, nullptr },  // too short
	};
	LoadLastTaskNameSource installed = loadGetLastTaskNameSource();
	loadSetLastTaskNameSource(lastTask);
	for (const Case &c : cases) {
		SCOPED_TRACE(c.want ? c.want : "none");
		sTaskName = c.task;
		loadSetShowUnaccounted(c.show);
		loadstart_printf("first");
		loadend_printf("");
		Capture cap;
		loadAddUnaccountedSecondsForTest(c.gap);
		loadstart_printf("second");
		loadend_printf("");
		std::string got = maskTimes(cap.text());
		std::string want = pad("second") + "(T)\n";
		if (c.want)
			want = pad(c.want) + "(T)\n" + want;
		EXPECT_EQ(got, want);
		if (c.want) {
			// The unaccounted block shows the measured gap.
			std::string time;
			for (const Piece &piece : gPieces)
				if (time.empty() && piece.text[0] == '(')
					time = piece.text;
			EXPECT_EQ(time.substr(0, 4), "(0.5") << time;
		}
	}
	loadSetShowUnaccounted(0);
	loadSetLastTaskNameSource(installed);
}

TEST(LoadPrint, TheLastTaskIsTheLastMetaTaskThatRan)
{
	LoadLastTaskNameSource source = loadGetLastTaskNameSource();
	ASSERT_TRUE(source);
	const char *saved = gLastMetaTaskName;
	gLastMetaTaskName = "LoadDefs";
	EXPECT_STREQ(source(), "LoadDefs");
	gLastMetaTaskName = nullptr;
	EXPECT_EQ(source(), nullptr);
	gLastMetaTaskName = saved;
}

TEST(LoadPrint, TimePrecisionQuietAndEndCallback)
{
	EXPECT_STREQ(loadGetTimeFormat(), "(%0.2f)\n");
	loadSetTimePrecision(4);
	EXPECT_STREQ(loadGetTimeFormat(), "(%0.4f)\n");
	{
		Capture cap;
		loadstart_printf("p");
		loadAddBlockSecondsForTest(1.25f);
		loadend_printf("");
		EXPECT_EQ(gPieces.back().text.substr(0, 7), "(1.2500") << gPieces.back().text;
	}
	loadSetTimePrecision(2);
	EXPECT_STREQ(loadGetTimeFormat(), "(%0.2f)\n");

	static int ends;
	ends = 0;
	loadSetEndCallback([]() { ends++; });
	{
		Capture cap;
		loadSetQuiet(1);
		loadstart_printf("hidden");
		loadupdate_printf("more");
		loadend_printf("hidden");
		EXPECT_EQ(cap.text(), "");
		EXPECT_EQ(loadGetDepth(), 0);
		EXPECT_EQ(ends, 0);
		loadSetQuiet(0);
		loadstart_printf("a");
		loadupdate_printf("%d%%", 50);
		loadend_printf("b");
		EXPECT_EQ(maskTimes(cap.text()), pad("a50%b") + "(T)\n");
		EXPECT_EQ(ends, 1);
	}
	loadSetEndCallback(nullptr);
}

TEST(LoadPrint, UntrackedMemoryChangesAreShown)
{
	Capture cap;
	show_physical_untracked = 1;
	loadstart_printf("alloc");
	loadend_printf("");
	show_physical_untracked = 0;
	// The first report always differs from the remembered 0.
	ASSERT_FALSE(gPieces.empty());
	const Piece &p = gPieces.back();
	EXPECT_EQ(p.color, 6);
	EXPECT_EQ(p.text.substr(0, 7), "       ");
	EXPECT_NE(p.text.find(" untracked bytes, delta: "), std::string::npos) << p.text;
	EXPECT_EQ(p.text.substr(p.text.size() - 7), " bytes\n");
}

TEST(LoadPrint, VerboseLinesOnlyAtARaisedLevel)
{
	Capture cap;
	verbose_printf("hidden %d\n", 1);
	EXPECT_EQ(cap.text(), "");
	verboseSetLevel(1);
	loadstart_printf("block");
	verbose_printf("detail %d\n", 2);
	loadend_printf("end");
	verboseSetLevel(0);
	ASSERT_GE(gPieces.size(), 2u);
	// The open load line is ended, the detail indented by the open block.
	EXPECT_EQ(gPieces[1].text, "\n");
	EXPECT_EQ(gPieces[2].text, "  detail 2\n");
	EXPECT_EQ(gPieces[2].color, 8);
	// The end text then starts its own indented line.
	EXPECT_EQ(gPieces[3].text.substr(0, 3), "end");
}

namespace {
// The profile with every time attribute's value masked.
std::string maskXml(std::string s)
{
	for (const char *attr : { " time = \"", "prettytime = \"" }) {
		size_t at = 0;
		while ((at = s.find(attr, at)) != std::string::npos) {
			size_t v = at + strlen(attr);
			size_t end = s.find('"', v);
			if (end == std::string::npos)
				break;
			bool pretty = attr[0] == 'p';
			// A prettytime only names the duration: kept as written.
			std::string keep = pretty ? s.substr(v, end - v) : "T";
			s.replace(v, end - v, keep);
			at = v + keep.size();
		}
	}
	return s;
}
} // namespace

TEST(LoadPrint, XmlProfileNestsTasksAndWritesFilteredFiles)
{
	char dir[MAX_PATH], path[MAX_PATH], all[MAX_PATH], none[MAX_PATH];
	GetTempPathA(sizeof(dir), dir);
	unsigned pid = (unsigned)GetCurrentProcessId();
	quick_sprintf(path, sizeof(path), "%shk_loadprofile_%u.xml", dir, pid);
	quick_sprintf(all, sizeof(all), "%shk_loadprofile_all_%u.txt", dir, pid);
	quick_sprintf(none, sizeof(none), "%shk_loadprofile_none_%u.txt", dir, pid);
	xmlTimingResetForTest();
	XMLTiming(path);
	XMLTimingFiltered(all, -1);
	XMLTimingFiltered(none, 5);
	{
		Capture cap;
		loadstart_printf("Outer <a&b> \"q\"\n");
		loadstart_printf("Inner");
		loadend_printf("");
		loadend_printf("");
	}
	const char *kTimes = "time = \"T\" prettytime = \"&lt; 1 second\"";
	std::string want = std::string(" <task name=\"Root\" >\n") + "  <task name=\"Outer &lt;a&amp;b&gt; &quot;q&quot;\" " +
		kTimes + ">\n" + "   <task name=\"Inner\" " + kTimes + ">\n" + "   </task>\n" + "  </task>\n";
	EXPECT_EQ(maskXml(xmlTimingGetText()), want);
	xmlTimingShutdown();
	// Shutdown closes Root, writes the files and empties the text.
	EXPECT_STREQ(xmlTimingGetText(), "");
	// Written in text mode: CR LF line ends on Windows.
	auto noCr = [](std::string t) {
		std::string out;
		for (char ch : t)
			if (ch != '\r')
				out += ch;
		return out;
	};
	std::string written = noCr(hkReadWholeFile(path));
	std::string wantFile = std::string(" <task name=\"Root\" ") + kTimes + ">\n" + want.substr(want.find('\n') + 1) + " </task>\n";
	EXPECT_EQ(maskXml(written), wantFile);
	EXPECT_EQ(noCr(hkReadWholeFile(all)),
		"  0:00  Root\n  0:00   Outer &lt;a&amp;b&gt; &quot;q&quot;\n  0:00    Inner\n");
	EXPECT_EQ(hkReadWholeFile(none), "");
	DeleteFileA(path);
	DeleteFileA(all);
	DeleteFileA(none);
	xmlTimingResetForTest();
}

namespace {

// Timers the pool can still give: all are taken (the first exhaustion is
// the pool's one fatal assertion, recorded here) and given back.
int freeTimers()
{
	HkAssertRecorder rec;
	std::vector<TimerHandle> held;
	TimerHandle h;
	while ((h = timerAlloc()) >= 0)
		held.push_back(h);
	for (TimerHandle t : held)
		timerFree(t);
	return (int)held.size();
}

struct Blocks {
	int depth;      // nested blocks opened
	bool close;     // closed again before the thread ends
	HANDLE loaded;  // set once the blocks are opened (null: none)
	HANDLE release; // waited for before the thread ends (null: none)
	int run;        // in the step texts, so that a repeated test has steps of its own
};

DWORD WINAPI openBlocks(void *arg)
{
	const Blocks *b = (const Blocks *)arg;
	loadSetShowUnaccounted(1);
	for (int i = 0; i < b->depth; i++)
		loadstart_printf("Zone step %c of run %d", 'A' + i, b->run);
	if (b->close)
		for (int i = 0; i < b->depth; i++)
			loadend_printf("");
	if (b->loaded)
		SetEvent(b->loaded);
	if (b->release)
		WaitForSingleObject(b->release, INFINITE);
	return 0;
}

} // namespace

// A loading thread holds timers from the pool of 128 (one per level and the
// unaccounted one); they go back when it ends, blocks still open or not.
TEST(LoadPrint, AnEndedThreadsTimersGoBackToThePool)
{
	struct Case {
		bool managed;
		Blocks blocks;
	} cases[] = {
		{ true, { 1, true, nullptr, nullptr, 0 } },
		{ false, { 3, true, nullptr, nullptr, 0 } },
		{ true, { 3, false, nullptr, nullptr, 0 } },
		{ false, { 12, false, nullptr, nullptr, 0 } },
	};
	Capture cap;
	const int before = freeTimers();
	ASSERT_GT(before, 0);
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << (c.managed ? "managed" : "plain") << " thread, depth " << c.blocks.depth
		                                << (c.blocks.close ? ", closed" : ", left open"));
		ASSERT_EQ(hkRunOneThread(openBlocks, (void *)&c.blocks, c.managed), 0u);
		EXPECT_EQ(freeTimers(), before);
	}
	EXPECT_EQ(loadGetDepth(), 0); // the threads' blocks were their own
}

// With profiler zones on, each step's zone (its name and site) is kept when
// its thread ends, since the profiler may still write that thread's last
// frame; a later thread loading the same step takes it again instead of
// making a new one.
TEST(LoadPrint, AnEndedThreadsZonesServeTheNextThread)
{
	Earray_InitSystem();
	autoTimerInit();
	AutoTimerReader *reader = nullptr;
	ASSERT_TRUE(autoTimerReaderCreate(&reader, [](const AutoTimerReaderMsg *) {}, nullptr));
	AutoTimerReaderStream *stream = nullptr;
	ASSERT_TRUE(autoTimerReaderStreamCreate(reader, &stream, nullptr));
	ASSERT_TRUE(PERFINFO_ENABLED_);
	use_load_perfinfo_timers = 1;
	Capture cap;
	static int run;
	run++;
	const int before = hkLiveBlocksOf("loadprint.cpp");
	{
		// Two threads hold the two steps at once: two zones each.
		SCOPED_TRACE("two threads at once");
		HANDLE loaded = CreateEventA(NULL, FALSE, FALSE, NULL);
		HANDLE release = CreateEventA(NULL, TRUE, FALSE, NULL);
		Blocks b = { 2, true, loaded, release, run };
		HANDLE t[2];
		for (HANDLE &h : t) {
			h = CreateThread(NULL, 0, openBlocks, &b, 0, NULL);
			ASSERT_NE(h, nullptr);
			WaitForSingleObject(loaded, INFINITE); // one loads at a time
		}
		EXPECT_EQ(hkLiveBlocksOf("loadprint.cpp"), before + 4);
		SetEvent(release);
		for (HANDLE h : t) {
			WaitForSingleObject(h, INFINITE);
			CloseHandle(h);
		}
		CloseHandle(loaded);
		CloseHandle(release);
		EXPECT_EQ(hkLiveBlocksOf("loadprint.cpp"), before + 4);
	}
	for (bool managed : { true, false, true }) {
		SCOPED_TRACE(managed ? "managed thread" : "plain thread");
		Blocks b = { 2, true, nullptr, nullptr, run };
		ASSERT_EQ(hkRunOneThread(openBlocks, &b, managed), 0u);
		EXPECT_EQ(hkLiveBlocksOf("loadprint.cpp"), before + 4);
	}
	use_load_perfinfo_timers = 0;
	autoTimerReaderStreamDestroy(&stream);
	autoTimerReaderDestroy(&reader);
	EXPECT_FALSE(PERFINFO_ENABLED_);
}
