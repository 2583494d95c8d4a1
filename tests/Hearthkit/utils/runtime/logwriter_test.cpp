// The background writer and its files. Every scenario needs a writer of its
// own (or none), so each runs in a child process of this program; a child
// that hangs is ended by the parent's watchdog and fails its test.
#include <windows.h>

#include <string>
#include <vector>

#include "hk_asserthook.h"
#include "hk_child.h"
#include "hk_latelink.h"
#include "hk_readall.h"
#include "hk_test.h"
#include "hk_startup.h"
#include "hk_threads.h"

#include "ThreadManager.h"
#include "earray.h"
#include "alerts.h"
#include "faststring.h"
#include "quickprintf.h"
#include "superassert.h"
#include "filewrapper.h"
#include "logging.h"
#include "timing.h"

namespace {

// The parent sets this variable to a scenario name for the child. The program is the same in both,
// so the variable alone decides which role it plays.
const char kEnv[] = "HK_LOGWRITER_CHILD";

// GetEnvironmentVariableA returns 0 for an unset variable and the needed size for a value that
// does not fit. Both give an empty string, which means that this is not a child.
std::string scenario()
{
	char v[64];
	DWORD n = GetEnvironmentVariableA(kEnv, v, sizeof(v));
	return n && n < sizeof(v) ? std::string(v, n) : std::string();
}

std::string freshDir(const char *name)
{
	char tmp[MAX_PATH];
	GetTempPathA(MAX_PATH, tmp);
	std::string d = std::string(tmp) + "hklw_" + name + "_" + std::to_string(GetCurrentProcessId()) + "_" +
		std::to_string(GetTickCount()) + "\\";
	CreateDirectoryA(d.c_str(), nullptr);
	return d;
}

bool exists(const std::string &p)
{
	return GetFileAttributesA(p.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A file that can't be opened gives a text that no expected content equals, so the failure message
// shows the cause.
std::string readGz(const std::string &p)
{
	FileWrapper *f = x_fopen(p.c_str(), "rbz");
	if (!f)
		return "<missing>";
	std::string s;
	char buf[4096];
	size_t n;
	// The error result is the largest size_t, which also passes the test for more than 0; without
	// the second check it would be used as a length.
	while ((n = x_fread(buf, 1, sizeof(buf), f)) > 0 && n != (size_t)-1)
		s.append(buf, n);
	x_fclose(f);
	return s;
}

// The search goes on one character after each hit, so overlapping matches would count separately.
// CR LF can't overlap itself, so for it the result is the number of lines.
int countOf(const std::string &s, const std::string &what)
{
	int c = 0;
	for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1))
		c++;
	return c;
}

// Read after the queue has been drained, when the alerts for the lines queued so far have arrived.
std::vector<std::string> g_alerts;
void alertHook(const char *key, int, int, const char *text, void *)
{
	g_alerts.push_back(std::string(key) + ": " + text);
}

uint32_t at(const char *date)
{
	return timeGetSecondsSince2000FromDateString(date);
}

void runRotation()
{
	logStartBackgroundWriter();
	std::string dir = freshDir("rot");
	logSetDir(dir.c_str());
	std::string d = logGetDir();
	// The files are chosen by the time given with each message instead of the clock, so that a
	// week passes within the test.
	logSetUseMessageTime(1);
	logAutoRotateLogFiles(1);
	uint32_t t0 = at("2010-12-31 23:15:00");
	char cur0[260];
	filelog_write("ERRORS", "first\r\n", 0, t0);
	// Without options of its own a file covers a week here: a line six days later joins the first
	// file, and one seven days later starts a new one. The name shows the hour in which the period
	// began, 23-00-00 for 23:15.
	filelog_write("ERRORS", "second\r\n", 0, t0 + 6 * 86400);
	filelog_write("ERRORS", "next week\r\n", 0, t0 + 7 * 86400);
	// Fixed rotation 0 never rotates, automatic rotation or not.
	logSetFileOptions("fixed", 1, 0, 0, 0);
	filelog_write("fixed", "f\r\n", 0, t0);
	// An options record before the first message keeps the file unnamed:
	// the line goes to the period of its own time, not today's.
	logSetFileOptions("opts", 1, 60, 0, 0);
	filelog_write("opts", "o\r\n", 0, t0);
	// Changing the options of a file in use must not move it to another name; both lines are
	// expected in one file.
	logSetFileOptions("opts", 1, 60, 0, 1);
	filelog_write("opts", "o2\r\n", 0, t0 + 60);
	logWaitForQueueToEmpty();
	EXPECT_EQ(hkReadWholeFile((d + "ERRORS_2010-12-31_23-00-00.log").c_str()), "first\r\nsecond\r\n");
	EXPECT_EQ(hkReadWholeFile((d + "opts_2010-12-31_23-00-00.log").c_str()), "o\r\no2\r\n");
	logGetCurrentFileName("opts", cur0, sizeof(cur0));
	EXPECT_EQ(std::string(cur0), d + "opts_2010-12-31_23-00-00.log");
	EXPECT_EQ(hkReadWholeFile((d + "ERRORS_2011-01-07_23-00-00.log").c_str()), "next week\r\n");
	EXPECT_EQ(hkReadWholeFile((d + "fixed.log").c_str()), "f\r\n");
	char cur[260];
	logGetCurrentFileName("ERRORS", cur, sizeof(cur));
	EXPECT_EQ(std::string(cur), d + "ERRORS_2011-01-07_23-00-00.log");
	// An empty log name gives an empty file name.
	logGetCurrentFileName("", cur, sizeof(cur));
	EXPECT_STREQ(cur, "");

	// Size: past 10,000,000 bytes the next write rotates, then every hour.
	std::string chunk(1000000, 'x');
	uint32_t t1 = at("2011-02-01 10:10:00");
	// Eleven writes of 1,000,000 bytes pass the limit. The line at 10:11 then falls in the hourly
	// period that starts at 10:00, which is the name already in use, so it is appended and the
	// file has 11,000,000 + 7 bytes. The line at 11:10 starts the 11:00 file.
	for (int i = 0; i < 11; i++)
		filelog_write("heavy", chunk.c_str(), 0, t1);
	filelog_write("heavy", "after\r\n", 0, t1 + 60);
	filelog_write("heavy", "next hour\r\n", 0, t1 + 3600);
	logWaitForQueueToEmpty();
	std::string h0 = hkReadWholeFile((d + "heavy_2011-02-01_10-00-00.log").c_str());
	EXPECT_EQ(h0.size(), 11u * 1000000u + 7u);
	EXPECT_EQ(h0.substr(h0.size() - 7), "after\r\n");
	EXPECT_EQ(hkReadWholeFile((d + "heavy_2011-02-01_11-00-00.log").c_str()), "next hour\r\n");

	// ZipAllLogs: ERRORS.log.gz in the log directory.
	logAutoRotateLogFiles(0);
	logSetUseMessageTime(0);
	ZipAllLogs = 1;
	filelog_write("zipped", "gz line\r\n", 0, 0);
	logWaitForQueueToEmpty();
	ZipAllLogs = 0;
	EXPECT_EQ(readGz(d + "zipped.log.gz"), "gz line\r\n");
}

void runGzipAndKeptOpen()
{
	logStartBackgroundWriter();
	std::string dir = freshDir("gz");
	logSetDir(dir.c_str());
	std::string d = logGetDir();
	for (int i = 0; i < 50; i++)
		filelog_printfZipped("zp", "line %d", i);
	logWaitForQueueToEmpty();
	// Fifty separate lines must read back as one continuous gzip file, and no plain file may
	// appear beside it.
	std::string z = readGz(d + "zp.log.gz");
	EXPECT_EQ(countOf(z, "\r\n"), 50);
	EXPECT_NE(z.find(": line 49\r\n"), std::string::npos);
	EXPECT_FALSE(exists(d + "zp.log"));

	// Kept open, with completion tags.
	std::string tags = freshDir("tags");
	fast_strcpy_s(DirectoryForCompletionFiles, sizeof(DirectoryForCompletionFiles), tags.c_str());
	// In this mode files stay open between writes, so a close becomes an event of its own. That is
	// what produces the completion tags.
	logEnableHighPerformance();
	g_alerts.clear();
	alertsSetTestHook(alertHook, nullptr);
	filelog_write("kept", "one\r\n", 0, 0);
	logSetFileOptions("keptgz", 0, 0, 1, 1);
	filelog_write("keptgz", "gz one\r\n", 0, 0);
	// One file is closed by request and the other is left open, so both ways of finishing a file
	// have to write a tag. The tag is named after the full file name, including ".gz".
	logCloseLogFile("kept");
	logWaitForQueueToEmpty();
	EXPECT_EQ(hkReadWholeFile((d + "kept.log").c_str()), "one\r\n");
	EXPECT_EQ(hkReadWholeFile((tags + "/kept.log.complete").c_str()), "Complete");
	EXPECT_EQ(hkReadWholeFile((tags + "/keptgz.log.gz.complete").c_str()), "Complete"); // closed by the drain
	EXPECT_EQ(readGz(d + "keptgz.log.gz"), "gz one\r\n");

	// One more line to a completed file: the file stays as it is, the line
	// goes to a numbered name, reported once.
	filelog_write("kept", "two\r\n", 0, 0);
	// Closing completes kept_1.log as well, so the next line can't go there and gets kept_2.log.
	// That makes two reopened files but one alert.
	logCloseLogFile("kept");
	filelog_write("kept", "three\r\n", 0, 0);
	logWaitForQueueToEmpty();
	EXPECT_EQ(hkReadWholeFile((d + "kept.log").c_str()), "one\r\n");
	EXPECT_EQ(hkReadWholeFile((d + "kept_1.log").c_str()), "two\r\n");
	EXPECT_EQ(hkReadWholeFile((d + "kept_2.log").c_str()), "three\r\n");
	int reports = 0;
	for (auto &a : g_alerts)
		reports += a.rfind("LOGGING_REOPENED_COMPLETE", 0) == 0;
	EXPECT_EQ(reports, 1);
	EXPECT_EQ(logGetReopenedCompleteCount(), 2u);

	// Rename on close.
	filelog_write("ren", "r\r\n", 0, 0);
	// The close travels behind the line, so the line is in the file before it is renamed.
	logCloseAndRenameLogFile("ren", (d + "renamed.log").c_str());
	logWaitForQueueToEmpty();
	EXPECT_EQ(hkReadWholeFile((d + "renamed.log").c_str()), "r\r\n");
	alertsSetTestHook(nullptr, nullptr);
}

void runFailure()
{
	logStartBackgroundWriter();
	std::string dir = freshDir("fail");
	logSetDir(dir.c_str());
	std::string d = logGetDir();
	// Windows can't open a directory as a file for writing, so each write to this log fails,
	// whatever rights the user has.
	CreateDirectoryA((d + "blocked.log").c_str(), nullptr); // a folder where the file should be
	g_alerts.clear();
	alertsSetTestHook(alertHook, nullptr);
	for (int i = 0; i < 3; i++)
		filelog_write("blocked", "lost\r\n", 0, 0);
	// A failing file must not stop the writer: a line queued after the three lost ones still
	// arrives.
	filelog_write("fine", "kept\r\n", 0, 0);
	logWaitForQueueToEmpty();
	alertsSetTestHook(nullptr, nullptr);
	EXPECT_EQ(logGetWriteFailureCount(), 3u);
	ASSERT_EQ(g_alerts.size(), 1u); // one per 600 s
	// A folder in the file's place refuses access: the handle report names
	// the file (no directories, no extension) and its report log.
	EXPECT_EQ(g_alerts[0].rfind("LOGGING_FAILED: Failed to write log file. Error might be: (", 0), 0u) << g_alerts[0];
	EXPECT_NE(g_alerts[0].find("): lost\r\n\nAffected file: blocked\nHandle.exe output will be found in "),
		std::string::npos) << g_alerts[0];
	// The tail is a backslash, 15 characters of file name and a line feed, 17 in all.
	EXPECT_EQ(g_alerts[0].substr(g_alerts[0].size() - 17), "\\log_sharing.log\n") << g_alerts[0];
	EXPECT_EQ(hkReadWholeFile((d + "fine.log").c_str()), "kept\r\n");
}

// The thread's number is carried in the pointer argument itself. Four threads with four names give
// each its own file, and 4 * 25,000 lines make the 100,000 counted later.
DWORD WINAPI producer(void *arg)
{
	int id = (int)(intptr_t)arg;
	char name[32];
	quick_sprintf(name, sizeof(name), "p%d", id % 4);
	for (int i = 0; i < 25000; i++)
		filelog_printf(name, "producer %d line %d", id, i);
	return 0;
}

void runDrain()
{
	logStartBackgroundWriter();
	std::string dir = freshDir("drain");
	logSetDir(dir.c_str());
	std::string d = logGetDir();
	logEnableHighPerformance();
	hkRunThreads(4, producer, [](int i) { return (void *)(intptr_t)i; });
	// 0 means that everything was written; a drain that gives up returns another value.
	EXPECT_EQ(logWaitForQueueToEmpty(), 0);
	EXPECT_EQ(logGetMsgQueueUsedBytes(), 0u);
	int total = 0;
	for (int i = 0; i < 4; i++) {
		std::string f = d + "p" + std::to_string(i) + ".log";
		total += countOf(hkReadWholeFile(f.c_str()), "\r\n");
		// Deleting fails while the writer holds the file open without sharing it for deletion, so
		// success shows that the drain closed the file.
		EXPECT_TRUE(DeleteFileA(f.c_str())) << f << " still open"; // closed by the drain
	}
	EXPECT_EQ(total, 100000);
}

// With no writer there is nobody to empty the queue, so waiting would never end. The call has to
// notice this and return 0 at once.
void runBeforeStart()
{
	DWORD t = GetTickCount();
	EXPECT_EQ(logWaitForQueueToEmpty(), 0);
	EXPECT_LT(GetTickCount() - t, 1000u);
	EXPECT_FALSE(logBackgroundWriterRunning());
}

DWORD WINAPI dieHoldingLock(void *)
{
	EnterCriticalSection(logGetProducerLockForTest());
	return 0; // ends without leaving it, as a crashed thread would
}

void runDeadHolder()
{
	logStartBackgroundWriter();
	// Shortens the time the drain waits for the lock, so the test takes seconds.
	logSetDrainGuardMsForTest(2000);
	HANDLE h = CreateThread(nullptr, 0, dieHoldingLock, nullptr, 0, nullptr);
	// The thread must have ended before the drain begins. From then on the lock has an owner that
	// no longer runs, and a critical section is not released when its owner ends.
	WaitForSingleObject(h, INFINITE);
	CloseHandle(h);
	DWORD t = GetTickCount();
	// 2 tells that the drain gave up on the lock, unlike the 0 of a finished drain. The 10 seconds
	// allow for a slow machine.
	EXPECT_EQ(logWaitForQueueToEmpty(), 2);
	EXPECT_LT(GetTickCount() - t, 10000u);
}

HANDLE g_apcDone;
volatile LONG g_apcQueued;
// Runs on the writer thread itself, as a queued call. Each line needs at least 4 slots, (100 + 16)
// / 32 rounded up, so a ring of 256 slots holds 64 at most. Nobody empties it meanwhile, as the
// writer is busy here, so waiting for space would never end.
void CALLBACK logFromWriter(ULONG_PTR)
{
	EXPECT_TRUE(logIsWriterThread());
	for (int i = 0; i < 2000; i++)
		if (filelog_printf("fromwriter", "%0100d", i))
			InterlockedIncrement(&g_apcQueued);
	// Set last, so the parent's wait succeeds only if none of the 2000 calls got stuck.
	SetEvent(g_apcDone);
}

void runWriterFull()
{
	// The size can be chosen only before the writer starts.
	logSetMsgQueueSize(8192); // 64 slots, at most 256
	logStartBackgroundWriter();
	std::string dir = freshDir("wfull");
	logSetDir(dir.c_str());
	g_apcDone = CreateEventA(nullptr, TRUE, FALSE, nullptr);
	tmQueueUserAPC(logFromWriter, logGetWriterThread(), 0);
	ASSERT_EQ(WaitForSingleObject(g_apcDone, 20000), WAIT_OBJECT_0) << "the writer waited for itself";
	EXPECT_GT(logGetWriterDroppedCount(), 0u);
	// Each line is either queued or counted as dropped; none may vanish without a trace.
	EXPECT_EQ((uint32_t)g_apcQueued + logGetWriterDroppedCount(), 2000u);
	logWaitForQueueToEmpty();
	std::string s = hkReadWholeFile((std::string(logGetDir()) + "fromwriter.log").c_str());
	EXPECT_EQ(countOf(s, "\r\n"), (int)g_apcQueued);
}

DWORD WINAPI immediateWriter(void *arg)
{
	int id = (int)(intptr_t)arg;
	for (int i = 0; i < 300; i++) {
		char name[64];
		quick_sprintf(name, sizeof(name), "imm_%d_%d", id, i);
		logWriteFileImmediate(name, "immediate\r\n");
	}
	return 0;
}

// Four threads write 1200 files directly while the writer handles another 1200 from the queue.
// Each file has one line and is compared whole, so text that ended up in the wrong file, twice or
// not at all is counted as bad.
void runImmediate()
{
	logStartBackgroundWriter();
	std::string dir = freshDir("imm");
	logSetDir(dir.c_str());
	std::string d = logGetDir();
	HANDLE h[4];
	for (int i = 0; i < 4; i++)
		h[i] = CreateThread(nullptr, 0, immediateWriter, (void *)(intptr_t)i, 0, nullptr);
	for (int i = 0; i < 1200; i++)
		filelog_write(("queued_" + std::to_string(i)).c_str(), "queued\r\n", 0, 0);
	WaitForMultipleObjects(4, h, TRUE, INFINITE);
	for (HANDLE x : h)
		CloseHandle(x);
	logWaitForQueueToEmpty();
	int bad = 0;
	for (int t = 0; t < 4; t++)
		for (int i = 0; i < 300; i++)
			bad += hkReadWholeFile((d + "imm_" + std::to_string(t) + "_" + std::to_string(i) + ".log").c_str()) !=
				"immediate\r\n";
	for (int i = 0; i < 1200; i++)
		bad += hkReadWholeFile((d + "queued_" + std::to_string(i) + ".log").c_str()) != "queued\r\n";
	EXPECT_EQ(bad, 0);
}

HANDLE g_release;
// Keeps the writer thread inside this call until the event is set, so nothing leaves the ring.
void CALLBACK stallWriter(ULONG_PTR)
{
	WaitForSingleObject(g_release, INFINITE);
}

// Four numbers are added per resize, in the order of the parameters.
std::vector<int> g_resizes;
void onResize(int slotSize, int oldSlots, int newSlots, int maxSlots)
{
	g_resizes.insert(g_resizes.end(), {slotSize, oldSlots, newSlots, maxSlots});
}

DWORD WINAPI lineProducer(void *)
{
	for (int i = 0; i < 200; i++)
		filelog_printf("grow", "%0100d", i);
	return 0;
}

void runGrowth()
{
	logSetMsgQueueSize(4096); // 32 slots, at most 128
	logStartBackgroundWriter();
	{
		HkAssertRecorder rec;
		// Once the ring exists its size is settled: the call only reports, and the sizes below are
		// still those of the first call.
		logSetMsgQueueSize(8192);
		ASSERT_EQ(rec.count(), 1);
		EXPECT_STREQ(rec.last().msg, "logSetMsgQueueSize() called after log message queue has been inited.");
	}
	EXPECT_EQ(logGetMsgQueueSize(), 32u * 32u);
	EXPECT_EQ(logGetMsgQueueMaxSize(), 128u * 32u);
	std::string dir = freshDir("grow");
	logSetDir(dir.c_str());
	HkLateLinkOverride onResizeOverride("LoggingResizeHappened", LoggingResizeHappened, onResize);
	g_release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
	tmQueueUserAPC(stallWriter, logGetWriterThread(), 0);
	// Gives the writer time to enter the stalling call. Otherwise it could still take lines out of
	// the ring.
	Sleep(200);
	// A stalled writer: producers go on until the ring is full, then wait.
	uint32_t waits0 = logGetWriterWaitCount();
	HANDLE h = CreateThread(nullptr, 0, lineProducer, nullptr, 0, nullptr);
	// The 200 lines need at least 800 slots and the ring can have 128, so the thread can't finish
	// while the writer stands still. The timeout is the expected result.
	EXPECT_EQ(WaitForSingleObject(h, 300), (DWORD)WAIT_TIMEOUT);
	EXPECT_GT(logGetWriterWaitCount(), waits0);
	EXPECT_GT(logGetMsgQueueUsedBytes(), 0u);
	SetEvent(g_release);
	WaitForSingleObject(h, INFINITE);
	CloseHandle(h);
	logWaitForQueueToEmpty();
	ASSERT_GE(g_resizes.size(), 4u);
	// The first growth doubles the ring: slots of 32 bytes, from 32 to 64, with the limit of 128.
	EXPECT_EQ(std::vector<int>(g_resizes.begin(), g_resizes.begin() + 4), (std::vector<int>{32, 32, 64, 128}));
	EXPECT_LE(logGetMsgQueueSize(), 128u * 32u);
	std::string s = hkReadWholeFile((std::string(logGetDir()) + "grow.log").c_str());
	// Waiting producers lose nothing: all 200 lines are there once the writer goes on. The loop
	// then looks at every 37th in full.
	EXPECT_EQ(countOf(s, "\r\n"), 200);
	for (int i = 0; i < 200; i += 37) {
		char want[128];
		quick_sprintf(want, sizeof(want), ": %0100d\r\n", i);
		EXPECT_NE(s.find(want), std::string::npos) << i;
	}
	// Shrinking: one slot, grown again on demand.
	logShrinkMsgQueue();
	EXPECT_EQ(logGetMsgQueueSize(), 32u);
	filelog_printf("grow", "after shrink");
	logWaitForQueueToEmpty();
	EXPECT_NE(hkReadWholeFile((std::string(logGetDir()) + "grow.log").c_str()).find(": after shrink\r\n"), std::string::npos);
	EXPECT_GT(logGetMsgQueueSize(), 32u);
}

void runShutdown()
{
	logStartBackgroundWriter();
	std::string dir = freshDir("shut");
	logSetDir(dir.c_str());
	logEnableHighPerformance();
	for (int i = 0; i < 1000; i++)
		filelog_printf("shut", "line %d", i);
	// No drain is called here. The shutdown call must itself have written every line and closed
	// the file by the time it returns.
	setShuttingDown(1, __FILE__, __LINE__);
	std::string f = std::string(logGetDir()) + "shut.log";
	EXPECT_EQ(countOf(hkReadWholeFile(f.c_str()), "\r\n"), 1000);
	EXPECT_TRUE(DeleteFileA(f.c_str()));
}

// Waits (bounded) until the writer has read everything queued.
void waitRingRead()
{
	// The two positions start out different, so the loop can't end before they have been fetched.
	// Equal positions mean that the writer has taken the records, not that they are on disk, so
	// callers still drain before they read the file.
	uint32_t r = 0, w = 1;
	for (int i = 0; i < 10000; i++) {
		logGetRingForTest(nullptr, &r, &w);
		if (r == w)
			return;
		Sleep(1);
	}
	ADD_FAILURE() << "the writer did not read the ring";
}

// A record that does not fit before the end of the ring: a padding record
// (32 bytes, zero but its slot count) fills the rest and the record starts
// at slot 0.
void runPadding()
{
	logSetMsgQueueSize(4096); // 32 slots
	logStartBackgroundWriter();
	std::string dir = freshDir("pad");
	logSetDir(dir.c_str());
	uint32_t slots = 0, r = 0, w = 0;
	logGetRingForTest(&slots, &r, &w);
	ASSERT_EQ(slots, 32u);
	// One lap first, so that the padding lands on an earlier record's slot.
	int ones = 0;
	uint32_t prev = 0;
	bool lapped = false;
	for (;;) {
		logGetRingForTest(nullptr, &r, &w);
		lapped |= w < prev;
		prev = w;
		if (lapped && w == slots - 2)
			break;
		// Three characters, the NUL and the 16 bytes before the text make 20, which fits one slot.
		// Waiting after each record keeps the ring nearly empty, so it does not grow and the
		// position moves by one slot at a time.
		ASSERT_EQ(filelog_write("pad", "a\r\n", 0, 0), 1); // one slot each
		ones++;
		waitRingRead();
	}
	const LogMsgSlot *ring = logGetRingForTest(nullptr, nullptr, nullptr);
	// The slot must hold old data now; otherwise finding zeros there later would not prove that
	// the padding was written.
	ASSERT_NE(ring[slots - 2].path, nullptr); // an earlier record's slot
	// 16 + 60 = 76 bytes need 3 slots, but only slots 30 and 31 are left before the end. They
	// become padding with a count of 2, and the record takes slots 0 to 2, so the write position
	// ends at 3.
	std::string three(57, 'z'); // 60 bytes with CR LF and NUL: 3 slots
	ASSERT_EQ(filelog_write("pad", (three + "\r\n").c_str(), 0, 0), 1);
	waitRingRead();
	ring = logGetRingForTest(&slots, &r, &w);
	ASSERT_EQ(slots, 32u);
	EXPECT_EQ(w, 3u);
	unsigned char want[32] = {};
	uint32_t two = 2;
	memcpy(want + offsetof(LogMsgSlot, count), &two, 4);
	EXPECT_EQ(memcmp(&ring[slots - 2], want, 32), 0);
	EXPECT_EQ(ring[0].count, 3u);
	// The first slot has room for 16 bytes of text and the rest runs on into the next slots, so
	// there is no NUL to stop at and the length is given.
	EXPECT_EQ(std::string(ring[0].msg, 16), three.substr(0, 16));
	logWaitForQueueToEmpty();
	std::string f = hkReadWholeFile((std::string(logGetDir()) + "pad.log").c_str());
	// The long line ends in 'z', so this counts the one-slot records alone. Padding must add
	// nothing to the file.
	EXPECT_EQ(countOf(f, "a\r\n"), ones);
	EXPECT_EQ(f.substr(f.size() - 59), three + "\r\n");
}

// Starts this program again for the one test below, with the scenario's name in the environment. A
// failed check in the child gives a nonzero exit code, and its output is then shown in the
// parent's failure.
void runChild(const char *name)
{
	HkChildOutput c = hkRunChildCapturing("LogWriterChild.Scenario", kEnv, name, nullptr, 120000);
	ASSERT_TRUE(c.started);
	EXPECT_EQ(c.code, 0u) << c.out;
}

} // namespace

// In an ordinary run the variable is unset and the test is skipped. The names compared here must
// match those passed to runChild; an unknown one fails instead of passing without a check.
TEST(LogWriterChild, Scenario)
{
	std::string s = scenario();
	if (s.empty())
		GTEST_SKIP() << "runs in a child process";
	// The writer is not started here, because some scenarios first set the ring's size and one
	// needs no writer at all.
	Earray_InitSystem();
	tmRegisterMainThread();
	if (s == "rotation")
		runRotation();
	else if (s == "gzip")
		runGzipAndKeptOpen();
	else if (s == "failure")
		runFailure();
	else if (s == "drain")
		runDrain();
	else if (s == "beforestart")
		runBeforeStart();
	else if (s == "deadholder")
		runDeadHolder();
	else if (s == "writerfull")
		runWriterFull();
	else if (s == "immediate")
		runImmediate();
	else if (s == "growth")
		runGrowth();
	else if (s == "shutdown")
		runShutdown();
	else if (s == "padding")
		runPadding();
	else
		FAIL() << s;
}

TEST(LogWriter, RotationNamesAndSizes) { runChild("rotation"); }
TEST(LogWriter, GzipKeptOpenTagsAndReopenedCompleteFile) { runChild("gzip"); }
TEST(LogWriter, WriteFailuresAndTheirAlert) { runChild("failure"); }
TEST(LogWriter, Draining100000LinesClosesEveryFile) { runChild("drain"); }
TEST(LogWriter, DrainBeforeStartReturnsAtOnce) { runChild("beforestart"); }
TEST(LogWriter, DrainWithDeadLockHolderIsBounded) { runChild("deadholder"); }
TEST(LogWriter, WriterThreadRecordsNeverWait) { runChild("writerfull"); }
TEST(LogWriter, ImmediateWritesBesideTheWriter) { runChild("immediate"); }
TEST(LogWriter, GrowthStalledWriterAndShrinking) { runChild("growth"); }
TEST(LogWriter, ShutdownDrainsTheRing) { runChild("shutdown"); }
TEST(LogWriter, ARecordPastTheRingEndFollowsAPaddingRecord) { runChild("padding"); }
