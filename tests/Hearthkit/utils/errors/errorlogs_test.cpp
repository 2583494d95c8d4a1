#include <windows.h>

#include <string>
#include <vector>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_autoruns.h"
#include "hk_readall.h"
#include "hk_tempfiles.h"
#include "ContinuousBuilderSupport.h"
#include "error.h"
#include "errorlogs.h"
#include "file.h"
#include "logwriter.h"

namespace {

HkLogWriterIn *const kLogWriter = hkLogWriterIn("hk_errorlogs_");

struct ProductionScope {
	explicit ProductionScope(int on) { fileSetForceProductionMode(on); }
	~ProductionScope() { fileSetForceProductionMode(-1); }
};

// What happened, in order: console lines (with their colour) and records
// reaching the callback (with the thread they reached it on).
struct Event {
	std::string what, text, datafile;
	int color;
	DWORD thread;
};
std::vector<Event> gEvents;
CRITICAL_SECTION gEventsLock;
int gLockMade = (InitializeCriticalSection(&gEventsLock), 1);

void addEvent(const Event &e)
{
	EnterCriticalSection(&gEventsLock);
	gEvents.push_back(e);
	LeaveCriticalSection(&gEventsLock);
}

void colorLine(int color, const char *text)
{
	addEvent({ "line", text, "", color, GetCurrentThreadId() });
}

void record(ErrorMessage *em, void *)
{
	addEvent({ "error", em->estrMsg ? em->estrMsg : "", em->filename ? em->filename : "", 0, GetCurrentThreadId() });
}

struct RoadScope {
	RoadScope()
	{
		gEvents.clear();
		errorLogsSetColorLineHook(colorLine);
		errorfPushCallback(record, nullptr);
		errorfSetAlwaysDispatch(1);
	}
	~RoadScope()
	{
		errorThreadFlush();
		errorfSetAlwaysDispatch(0);
		errorfPopCallback();
		errorLogsSetColorLineHook(nullptr);
		AllErrorFilenamesNonBlocking = 0;
		IsContinuousBuilder = 0;
	}
};

void queueWithoutFormat(const char *file, ...)
{
	va_list ap;
	va_start(ap, file);
	ErrorFilenamev_NonBlocking(file, 9, "defs/y.def", nullptr, ap);
	va_end(ap);
}

std::string logFile(const char *name)
{
	return kLogWriter->dir + "/" + name;
}

} // namespace

TEST(ErrorThread, NonBlockingRoadPrintsLogsThenReportsOnTheThread)
{
	RoadScope road;
	std::string before = hkReadWholeFile(logFile("ERRORS.log").c_str());
	ErrorFilenamef_NonBlocking("nb.c", 7, "defs/powers/fire.power", "Unknown power %s", "Blaze");
	ErrorFilenamef_NonBlocking("nb.c", 8, "defs/powers/ice.power", "Unknown power %s", "Frost");
	errorThreadFlush();
	ASSERT_EQ(gEvents.size(), 4u);
	// The error thread may report the first message before the caller
	// prints the second: each thread's events in their own order.
	std::vector<Event> caller, worker;
	for (const Event &e : gEvents)
		(e.thread == GetCurrentThreadId() ? caller : worker).push_back(e);
	ASSERT_EQ(caller.size(), 2u);
	ASSERT_EQ(worker.size(), 2u);
	// On the caller: the message in light magenta (13), at once.
	EXPECT_EQ(caller[0].what, "line");
	EXPECT_EQ(caller[0].color, 13);
	EXPECT_EQ(caller[0].text, "Unknown power Blaze");
	EXPECT_EQ(caller[1].what, "line");
	EXPECT_EQ(caller[1].text, "Unknown power Frost");
	// On the error thread, in the order queued, with the data file; each
	// message is printed before it is reported.
	EXPECT_EQ(worker[0].what, "error");
	EXPECT_EQ(worker[0].text, "Unknown power Blaze");
	EXPECT_EQ(worker[0].datafile, "defs/powers/fire.power");
	EXPECT_EQ(worker[1].what, "error");
	EXPECT_EQ(worker[1].text, "Unknown power Frost");
	EXPECT_EQ(worker[1].thread, worker[0].thread);
	EXPECT_EQ(gEvents[0].what, "line");

	logWaitForQueueToEmpty();
	std::string added = hkReadWholeFile(logFile("ERRORS.log").c_str()).substr(before.size());
	EXPECT_NE(added.find("Dispatching ErrorFilenamef_NonBlocking Unknown power Blaze:defs/powers/fire.power to worker thread"),
		std::string::npos) << added;
}

TEST(ErrorThread, ErrorFilenamefChoosesTheRoad)
{
	RoadScope road;
	struct Case { int nonBlocking, builder; bool onThread; } cases[] = {
		{ 0, 0, false },
		{ 1, 0, true },
		{ 1, 1, false },  // the continuous builder stays blocking
	};
	int line = 0;
	for (const Case &c : cases) {
		gEvents.clear();
		AllErrorFilenamesNonBlocking = (uint8_t)c.nonBlocking;
		IsContinuousBuilder = c.builder;
		line++;
		ErrorFilenamef("road.c", line, "defs/x.def", "road %d", line);
		errorThreadFlush();
		ASSERT_EQ(gEvents.size(), c.onThread ? 2u : 1u) << line;
		const Event &e = gEvents.back();
		EXPECT_EQ(e.what, "error");
		EXPECT_EQ(e.text, "road " + std::to_string(line));
		EXPECT_EQ(e.thread != GetCurrentThreadId(), c.onThread) << line;
	}
	// The list form without a format: an empty message, still queued.
	gEvents.clear();
	queueWithoutFormat("road.c");
	errorThreadFlush();
	ASSERT_EQ(gEvents.size(), 2u);
	EXPECT_EQ(gEvents[1].text, "");
	EXPECT_EQ(gEvents[1].datafile, "defs/y.def");
}

TEST(LastRunLog, StartResetsABigLogAndRecordsFileErrors)
{
	std::string path = logFile("errorLogLastRun.log");
	DeleteFileA(path.c_str());
	// Production mode and dontLogErrors: nothing starts.
	{
		ProductionScope prod(1);
		errorLogLastRunStart();
	}
	dontLogErrors(1);
	errorLogLastRunStart();
	dontLogErrors(0);
	EXPECT_EQ(errorLogLastRunIsActive(), 0);
	errorLogLastRunFileError("defs/not/logged.def");
	logWaitForQueueToEmpty();
	EXPECT_FALSE(hkPathExists(path));

	ProductionScope dev(0);
	struct Case { size_t existing; bool kept; } cases[] = {
		{ 300000, false },  // above 200,000 bytes: a new file
		{ 200001, false },
		{ 200000, true },
		{ 1000, true },
	};
	for (const Case &c : cases) {
		std::string old(c.existing, 'o');
		ASSERT_TRUE(hkWriteBytes(path, old));
		errorLogLastRunStart();
		errorLogLastRunFileError("defs/powers/fire.power");
		errorLogLastRunFileReload("defs/powers/ice.power");
		logWaitForQueueToEmpty();
		std::string text = hkReadWholeFile(path.c_str());
		EXPECT_EQ(text.compare(0, c.existing, old) == 0, c.kept) << c.existing;
		std::string added = c.kept ? text.substr(c.existing) : text;
		EXPECT_LT(added.size(), 400u) << c.existing;
		size_t start = added.find("STARTING IGNORE:");
		size_t err = added.find("FILEERROR: defs/powers/fire.power");
		size_t reload = added.find("FILERELOAD: defs/powers/ice.power");
		ASSERT_NE(start, std::string::npos) << added;
		ASSERT_NE(err, std::string::npos) << added;
		ASSERT_NE(reload, std::string::npos) << added;
		EXPECT_LT(start, err);
		EXPECT_LT(err, reload);
	}
	EXPECT_EQ(errorLogLastRunIsActive(), 1);
}
