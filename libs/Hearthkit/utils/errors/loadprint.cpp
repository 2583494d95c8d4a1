// Load progress and verbose printing.
#include "loadprint.h"

#include <windows.h>

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>
#include <unordered_map>

#include "AtExit.h"
#include "autorun.h"
#include "error.h"
#include "estring.h"
#include "estringutil.h"
#include "memlog.h"
#include "quickprintf.h"
#include "scratchstack.h"
#include "superassert.h"
#include "threadutil.h"
#include "timing.h"
#include "timing_profiler.h"
#include "winutil.h"

int use_load_perfinfo_timers = 0;
AUTO_CMD_INT(use_load_perfinfo_timers, use_load_perfinfo_timers) ACMD_ACCESSLEVEL(1) ACMD_FLAGS(0x6);
uint8_t show_physical_untracked = 0;
AUTO_CMD_INT(show_physical_untracked, show_physical_untracked) ACMD_ACCESSLEVEL(9) ACMD_COMMENT("During each loading step, shows the amount of untracked physical memory and other metrics.\n");

// The newline in the format is what ends a block's line; loadend_printf counts on it when it sets
// the column back to 0.
static char sTimeFormat[16] = "(%0.2f)\n";
static int sLastUntracked;
// The installed sources and the writer are process-wide and may be NULL; each is tested before it
// is called.
static LoadLastTaskNameSource sLastTaskNameSource;
static LoadCursorSource sCursorSource;
static LoadCursorSource sPrintPositionSource;
static LoadUntrackedSource sUntrackedSource;
static LoadProfileWriter sProfileWriter;

namespace {

// The map key is the plain step text, while name is the prefixed string handed to the profiler.
struct LoadZone {
	char *name;               // "Load: " + the step text
	PerfInfoStaticData site;
};

struct LoadLevel {
	TimerHandle timer;        // 0: none yet
	uint32_t scratchUse;      // scratch-stack bytes in use when the block opened
};

// One thread's load state. The depth counts nested blocks and drives the indentation, while level
// is held within 0 to 9 because it indexes levels. A column of 0 means no load line is open;
// savedColumn and savedRow are where the cursor stood after this thread's last output. busy is set
// while the unaccounted report prints its own block.
struct LoadStartEndData {
	int g_loadstart_depth;
	int level;
	LoadLevel levels[10];
	TimerHandle unaccountedTimer;
	uint8_t lastCallWasStart;
	uint8_t busy;
	uint8_t showUnaccounted;
	float unaccountedSeconds;
	uint8_t quiet;
	std::unordered_map<std::string, LoadZone *> *zones;
	LoadEndCallback endCallback;
	int column;
	uint8_t zoneOpen[16];     // per depth: a profiler zone was started
	int16_t savedColumn, savedRow;
};

// Thread-local storage starts zeroed, so a new thread begins with no timers, no zones and no open
// line.
thread_local LoadStartEndData tlsLoad;

// Zones of ended threads, by step text. The profiler keeps a zone's name and
// site in its records and may still write an ended thread's last frame from
// its cleanup thread, so a zone is never freed; a thread that wants the same
// step takes it from here before making a new one.
std::mutex sRetiredZonesLock;
// A multimap, since several threads may have retired a zone with the same step text.
std::unordered_multimap<std::string, LoadZone *> *sRetiredZones;

volatile int32_t sThreadEndGuard;

// The thread ends: its timers go back to the pool, its zones to the retired
// ones.
void loadThreadEnd(void *userData, uint32_t threadId, void *tlsValue)
{
	(void)userData;
	(void)threadId;
	(void)tlsValue;
	LoadStartEndData *d = &tlsLoad;
	for (LoadLevel &lv : d->levels) {
		if (lv.timer)
			timerFree(lv.timer);
		lv.timer = 0;
	}
	if (d->unaccountedTimer)
		timerFree(d->unaccountedTimer);
	d->unaccountedTimer = 0;
	if (d->zones) {
		{
			std::lock_guard<std::mutex> lock(sRetiredZonesLock);
			if (!sRetiredZones)
				sRetiredZones = new std::unordered_multimap<std::string, LoadZone *>;
			for (auto &kv : *d->zones)
				sRetiredZones->emplace(kv.first, kv.second);
		}
		// Only the map goes; the zones it pointed to now belong to sRetiredZones.
		delete d->zones;
		d->zones = NULL;
	}
}

// Before the thread takes its first timer or zone: loadThreadEnd runs when
// it ends.
void armThreadEnd(void)
{
	// The callback is registered once for the process, whereas the arming below is done for each
	// thread that comes through here.
	if (sThreadEndGuard >= 0 && onceGuardBegin(&sThreadEndGuard)) {
		atExitRegisterSimple(loadThreadEnd, NULL);
		onceGuardEnd(&sThreadEndGuard);
	}
	atExitArmThread();
}

// Timers of the load state are taken through here, so that loadThreadEnd is armed before there is
// one to give back.
TimerHandle allocTimer(void)
{
	armThreadEnd();
	return timerAlloc();
}

// Where the console cursor stands: the installed source, else the console,
// else (no console) the print sink's own count of what it printed.
void readCursor(int *column, int *row)
{
	if (sCursorSource && sCursorSource(column, row))
		return;
	CONSOLE_SCREEN_BUFFER_INFO info;
	HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
	// The query fails when output goes to a file or pipe, and the print sink's count is used
	// instead.
	if (out && out != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(out, &info)) {
		*column = info.dwCursorPosition.X;
		*row = info.dwCursorPosition.Y;
		return;
	}
	if (!sPrintPositionSource || !sPrintPositionSource(column, row))
		*column = *row = 0;
}

// Before printing (under the printf lock): when somebody else printed since
// our last output, the open line is gone; a line they left open is ended.
void keepLinesBefore(LoadStartEndData *d)
{
	int column, row;
	readCursor(&column, &row);
	// The casts match those in saveCursor; without them a row above 32767 would look like foreign
	// output each time.
	if ((int16_t)column != d->savedColumn || (int16_t)row != d->savedRow) {
		d->column = 0;
		if (column != 0)
			printf_timed("\n");
	}
}

// Must follow our own output while the printf lock is still held, or keepLinesBefore would take
// that output, or another thread's, for the wrong one.
void saveCursor(LoadStartEndData *d)
{
	int column, row;
	readCursor(&column, &row);
	d->savedColumn = (int16_t)column;
	d->savedRow = (int16_t)row;
}

// A block start or a verbose line first ends an open load line.
void endOpenLine(LoadStartEndData *d)
{
	// Runs after keepLinesBefore, which has already zeroed the column if the line was broken, so
	// the line is not ended twice.
	if (d->column) {
		d->column = 0;
		printf_timed("\n");
	}
}

// ---- XML task profile (process-wide, meant for the main loading thread) ----

struct XmlTask {
	int64_t startTicks;
	// An offset and not a pointer, because the text may move in memory as it grows.
	uint32_t timePos;         // where the timing attributes go
};

struct XmlFiltered {
	char *fileName;
	int seconds;
};

char *sXmlFileName;
int64_t sXmlFrequency;
char *sXmlText;
int sXmlDepth;
std::string sXmlIndent;
XmlTask sXmlTasks[10];
XmlFiltered *sXmlFiltered;
int sXmlFilteredCount;

void xmlTaskOpen(const char *text)
{
	if (!sXmlFileName)
		return;
	// Tasks past the tenth level are counted but not written, so that each of their closes still
	// finds its partner.
	if (sXmlDepth >= 10) {
		sXmlDepth++;
		return;
	}
	sXmlIndent += ' ';
	XmlTask *t = &sXmlTasks[sXmlDepth];
	t->startTicks = timerCpuTicks64();
	char *name = NULL;
	estrCopyWithHTMLEscapingSafe(&name, text, 0);
	uint32_t n = estrLength(&name);
	// Line ends are trimmed from the name because writeFiltered expects one tag on each line.
	while (n && (name[n - 1] == '\n' || name[n - 1] == '\r'))
		n--;
	estrSetSize(&name, n);
	estrConcatf(&sXmlText, "%s<task name=\"%s\" >\n", sXmlIndent.c_str(), name);
	estrDestroy(&name);
	// The tag ends in ">" and a newline, so two back from the end is the ">" itself; the
	// attributes are later inserted just before it, after the blank.
	t->timePos = estrLength(&sXmlText) - 2;
	sXmlDepth++;
}

void xmlTaskClose(void)
{
	if (!sXmlFileName || sXmlDepth <= 0)
		return;
	sXmlDepth--;
	// The partner of an open that was only counted: nothing was written, so there is nothing to
	// close.
	if (sXmlDepth >= 10)
		return;
	XmlTask *t = &sXmlTasks[sXmlDepth];
	double seconds = sXmlFrequency ? (double)(timerCpuTicks64() - t->startTicks) / (double)sXmlFrequency : 0.0;
	char *timing = NULL;
	if (seconds < 1.0) {
		estrPrintf(&timing, "time = \"%f\" prettytime = \"&lt; 1 second\"", seconds);
	} else {
		char *pretty = NULL;
		timeMakeDurationString((int)seconds, &pretty);
		estrPrintf(&timing, "time = \"%f\" prettytime = \"%s\"", seconds, pretty ? pretty : "");
		estrDestroy(&pretty);
	}
	// Inserting here shifts only text after this tag. Enclosing tasks have smaller offsets, so
	// theirs stay valid as inner tasks close first.
	if (t->timePos <= estrLength(&sXmlText))
		estrInsert(&sXmlText, t->timePos, timing, estrLength(&timing));
	estrDestroy(&timing);
	estrConcatf(&sXmlText, "%s</task>\n", sXmlIndent.c_str());
	if (!sXmlIndent.empty())
		sXmlIndent.pop_back();
}

// The quoted value of name inside an opening tag's attributes, or "".
std::string xmlAttribute(const char *attrs, const char *end, const char *name)
{
	size_t n = strlen(name);
	for (const char *p = attrs; p < end; p++) {
		// The blank required before the name keeps "time" from matching inside "prettytime".
		if (strncmp(p, name, n) || (p > attrs && p[-1] != ' '))
			continue;
		const char *q = p + n;
		while (q < end && *q == ' ')
			q++;
		if (q >= end || *q != '=')
			continue;
		q++;
		while (q < end && *q == ' ')
			q++;
		if (q >= end || *q != '"')
			continue;
		const char *v = ++q;
		while (q < end && *q != '"')
			q++;
		return std::string(v, (size_t)(q - v));
	}
	return std::string();
}

void writeText(const char *fileName, const char *text, size_t len)
{
	if (sProfileWriter)
		sProfileWriter(fileName, text, len);
}

// The tasks above the threshold, one line each: "%3d:%02d", one blank more
// than the task's indentation, the name.
void writeFiltered(const XmlFiltered *f)
{
	char *out = NULL;
	estrCreate(&out);
	const char *p = sXmlText ? sXmlText : "";
	while (*p) {
		const char *lineEnd = strchr(p, '\n');
		if (!lineEnd)
			lineEnd = p + strlen(p);
		const char *q = p;
		while (q < lineEnd && *q == ' ')
			q++;
		int indent = (int)(q - p);
		// The first line that does not start with a tag ends the scan.
		if (q >= lineEnd || *q != '<')
			break;
		if (q[1] != '/') {
			const char *attrs = q + 1;
			while (attrs < lineEnd && *attrs != ' ' && *attrs != '>')
				attrs++;
			const char *close = attrs;
			while (close < lineEnd && *close != '>')
				close++;
			std::string name = xmlAttribute(attrs, close, "name");
			std::string time = xmlAttribute(attrs, close, "time");
			// A task without a time attribute, one not closed yet, counts as 0 seconds.
			double seconds = time.empty() ? 0.0 : atof(time.c_str());
			if (seconds > (double)f->seconds) {
				// A task of 125.7 seconds indented by two blanks gives "  2:05", three blanks and
				// its name.
				int whole = (int)seconds;
				estrConcatf(&out, "%3d:%02d", whole / 60, whole % 60);
				estrConcatChar(&out, ' ', indent + 1);
				estrConcatf(&out, "%s\n", name.c_str());
			}
		}
		p = *lineEnd ? lineEnd + 1 : lineEnd;
	}
	writeText(f->fileName, out, estrLength(&out));
	estrDestroy(&out);
}

// ---- Unaccounted time -------------------------------------------------------

void reportUnaccounted(LoadStartEndData *d, int force)
{
	// The report prints through loadstart_printf and loadend_printf, which both call back into
	// here; the flag stops the recursion.
	if (d->busy)
		return;
	d->busy = 1;
	if (!d->unaccountedTimer)
		d->unaccountedTimer = allocTimer();
	if (!d->lastCallWasStart || force) {
		// Kept in the state because loadend_printf shows this value, instead of its own block
		// timer, while busy is set.
		d->unaccountedSeconds = timerElapsed(d->unaccountedTimer);
		if (d->unaccountedSeconds > 0.08f && d->showUnaccounted) {
			const char *task = sLastTaskNameSource ? sLastTaskNameSource() : NULL;
			if (task && d->level == 0)
				loadstart_printf("UNACCOUNTED FOR (last task was %s)", task);
			else
				loadstart_printf("UNACCOUNTED FOR");
			loadend_printf("");
		}
	}
	d->lastCallWasStart = (uint8_t)(force != 0);
	timerStart(d->unaccountedTimer);
	d->busy = 0;
}

// The thread's own map needs no lock; only a text it has not met yet goes to the shared retired
// zones.
LoadZone *findZone(LoadStartEndData *d, const char *text)
{
	if (!d->zones) {
		armThreadEnd();
		d->zones = new std::unordered_map<std::string, LoadZone *>(100);
	}
	auto it = d->zones->find(text);
	if (it != d->zones->end())
		return it->second;
	LoadZone *z = NULL;
	{
		std::lock_guard<std::mutex> lock(sRetiredZonesLock);
		if (sRetiredZones) {
			auto retired = sRetiredZones->find(text);
			if (retired != sRetiredZones->end()) {
				z = retired->second;
				// Taken out of the shared map, so a zone is in use by one thread at a time.
				sRetiredZones->erase(retired);
			}
		}
	}
	if (!z) {
		z = (LoadZone *)calloc(1, sizeof(LoadZone));
		estrPrintf(&z->name, "Load: %s", text);
	}
	(*d->zones)[text] = z;
	return z;
}

} // namespace

// ---- Verbose lines --------------------------------------------------------------

void verbose_printf(const char *fmt, ...)
{
	char buf[1000];
	va_list ap;
	va_start(ap, fmt);
	quick_vsprintf(buf, sizeof(buf), fmt ? fmt : "", ap);
	va_end(ap);
	// Without verbosity the line goes to the memory log only and the console state is not touched.
	if (getVerboseLevel() <= 0) {
		memlog_printf(NULL, "%s", buf);
		return;
	}
	LoadStartEndData *d = &tlsLoad;
	printfEnterCS();
	keepLinesBefore(d);
	endOpenLine(d);
	// The column stays 0 after this line, so the end of the surrounding block will indent itself
	// afresh.
	printfColor(8, "%*s%s", d->g_loadstart_depth * 2, "", buf);
	saveCursor(d);
	printfLeaveCS();
}

// ---- Blocks ---------------------------------------------------------------------

void loadstart_printf(const char *fmt, ...)
{
	LoadStartEndData *d = &tlsLoad;
	if (d->quiet)
		return;
	// Done before the depth grows, so an unaccounted line appears beside the new block and not
	// inside it.
	reportUnaccounted(d, 1);
	if (d->g_loadstart_depth >= 15) {
		LoadStartEndData *lsed = d;
		// clang-format off
		devassert(lsed->g_loadstart_depth < 15);
		// clang-format on
	}
	LoadLevel *lv = &d->levels[d->level];
	if (!lv->timer)
		lv->timer = allocTimer();
	lv->scratchUse = ScratchGetOutstanding();
	timerStart(lv->timer);
	char buf[1024];
	va_list ap;
	va_start(ap, fmt);
	quick_vsprintf(buf, sizeof(buf), fmt ? fmt : "", ap);
	va_end(ap);
	printfEnterCS();
	keepLinesBefore(d);
	endOpenLine(d);
	// The column is 0 here, so it becomes indentation plus text. At depth 2 a text of 15
	// characters gives 19, and the "%*s" below right-aligns it in that width, which puts four
	// blanks in front.
	d->column += d->g_loadstart_depth * 2;
	d->column += (int)strlen(buf);
	int depthSlot = d->g_loadstart_depth < 16 ? d->g_loadstart_depth : 15;
	d->zoneOpen[depthSlot] = 0;
	if (use_load_perfinfo_timers && PERFINFO_ENABLED_) {
		LoadZone *z = findZone(d, buf);
		autoTimerStart(z->name, &z->site);
		d->zoneOpen[depthSlot] = 1;
	}
	printf_timed("%*s", d->column, buf);
	saveCursor(d);
	printfLeaveCS();
	d->g_loadstart_depth++;
	d->level++;
	if (d->level >= 10)
		d->level = 9;
	xmlTaskOpen(buf);
}

void loadend_printf(const char *fmt, ...)
{
	LoadStartEndData *d = &tlsLoad;
	if (d->quiet)
		return;
	// Closed before the report below, so an unaccounted task becomes a sibling of this task in the
	// XML.
	xmlTaskClose();
	reportUnaccounted(d, 0);
	int balanced = 1;
	if (d->g_loadstart_depth > 0)
		d->g_loadstart_depth--;
	d->level--;
	// An end without a start: the level stays at 0, and the scratch check is skipped because the
	// stored mark belongs to no open block.
	if (d->level < 0) {
		d->level = 0;
		balanced = 0;
	}
	char buf[1024];
	va_list ap;
	va_start(ap, fmt);
	quick_vsprintf(buf, sizeof(buf), fmt ? fmt : "", ap);
	va_end(ap);
	printfEnterCS();
	keepLinesBefore(d);
	int indent = 0;
	// Column 0 means the start's line was broken by other output, so the end text gets a line of
	// its own at the block's indentation.
	if (!d->column) {
		indent = d->g_loadstart_depth * 2;
		d->column = indent;
	}
	d->column += (int)strlen(buf);
	// Lines the times up at column 70: an open line at 19 plus a text of 4 gives 23, so 47 blanks
	// follow.
	int pad = d->column < 70 ? 70 - d->column : 0;
	printf_timed("%*s%s%*s", indent, "", buf, pad, "");
	LoadLevel *lv = &d->levels[d->level];
	float seconds = d->busy ? d->unaccountedSeconds : timerElapsed(lv->timer);
	if (balanced && ScratchGetOutstanding() != lv->scratchUse)
		ScratchVerifyNoOutstanding();
	printfColor(loadTimeColor(seconds), sTimeFormat, seconds);
	if (show_physical_untracked) {
		int untracked = sUntrackedSource ? sUntrackedSource() : 0;
		int delta = untracked - sLastUntracked;
		// The last value moves only when a line is printed, so small drifts add up until they pass
		// 100 and are then reported together.
		if (delta > 100 || delta < -100) {
			printfColor(6, "       %d untracked bytes, delta: %d bytes\n", untracked, delta);
			sLastUntracked = untracked;
		}
	}
	saveCursor(d);
	d->column = 0;
	printfLeaveCS();
	// The level is already that of the closed block: the two outermost levels keep their timers
	// for reuse, deeper ones return theirs to the pool.
	if (d->level > 1 && lv->timer) {
		timerFree(lv->timer);
		lv->timer = 0;
	}
	if (d->endCallback)
		d->endCallback();
	// Restarted last, so the printing above and the callback do not count as unaccounted time.
	if (d->unaccountedTimer)
		timerStart(d->unaccountedTimer);
	int depthSlot = d->g_loadstart_depth < 16 ? d->g_loadstart_depth : 15;
	// The flag from the start decides, not the current setting of use_load_perfinfo_timers, so
	// switching that inside a block still stops the zone it started.
	if (d->zoneOpen[depthSlot]) {
		d->zoneOpen[depthSlot] = 0;
		if (PERFINFO_ENABLED_)
			autoTimerStop();
	}
}

void loadupdate_printf(const char *fmt, ...)
{
	LoadStartEndData *d = &tlsLoad;
	if (d->quiet)
		return;
	char buf[1024];
	va_list ap;
	va_start(ap, fmt);
	quick_vsprintf(buf, sizeof(buf), fmt ? fmt : "", ap);
	va_end(ap);
	printfEnterCS();
	keepLinesBefore(d);
	printf_timed("%s", buf);
	// The line stays open and longer, so the end text of the block continues after this one.
	d->column += (int)strlen(buf);
	saveCursor(d);
	printfLeaveCS();
}

int loadTimeColor(float seconds)
{
	return seconds <= 1.5f ? 10 : 14;
}

int loadGetDepth(void)
{
	return tlsLoad.g_loadstart_depth;
}

int loadGetLevel(void)
{
	return tlsLoad.level;
}

// Switch this between blocks: a quiet call returns before any counting, so a start and its end
// must both see the same setting.
void loadSetQuiet(int quiet)
{
	tlsLoad.quiet = (uint8_t)(quiet != 0);
}

void loadSetShowUnaccounted(int show)
{
	tlsLoad.showUnaccounted = (uint8_t)(show != 0);
}

void loadSetEndCallback(LoadEndCallback callback)
{
	tlsLoad.endCallback = callback;
}

void loadAddBlockSecondsForTest(float seconds)
{
	LoadStartEndData *d = &tlsLoad;
	// The level has already moved past the innermost open block, hence the minus one.
	LoadLevel *lv = &d->levels[d->level > 0 ? d->level - 1 : 0];
	if (lv->timer)
		timerAddSeconds(lv->timer, seconds);
}

void loadAddUnaccountedSecondsForTest(float seconds)
{
	LoadStartEndData *d = &tlsLoad;
	if (d->unaccountedTimer)
		timerAddSeconds(d->unaccountedTimer, seconds);
}

void loadSetTimePrecision(int digits)
{
	// The doubled percent sign survives as a single one: 3 digits give "(%0.3f)" and a newline.
	quick_sprintf(sTimeFormat, sizeof(sTimeFormat), "(%%0.%df)\n", digits);
}

const char *loadGetTimeFormat(void)
{
	return sTimeFormat;
}

void loadSetLastTaskNameSource(LoadLastTaskNameSource source)
{
	sLastTaskNameSource = source;
}

LoadLastTaskNameSource loadGetLastTaskNameSource(void)
{
	return sLastTaskNameSource;
}

void loadSetCursorSource(LoadCursorSource source)
{
	sCursorSource = source;
}

void loadSetServices(LoadCursorSource printPosition, LoadUntrackedSource untracked, LoadProfileWriter writer)
{
	sPrintPositionSource = printPosition;
	sUntrackedSource = untracked;
	sProfileWriter = writer;
}

// ---- XML task profile -----------------------------------------------------------

AUTO_COMMAND ACMD_EXTERN_C ACMD_EARLYCOMMANDLINE ACMD_HIDDEN ACMD_ACCESSLEVEL(0);
void XMLTiming(const char *pFileName)
{
	if (!pFileName || !pFileName[0])
		return;
	// The file name doubles as the switch for the profile, so it must be set before the root task
	// is opened.
	estrCopy2(&sXmlFileName, pFileName);
	sXmlFrequency = timerCpuSpeed64();
	xmlTaskOpen("Root");
}

AUTO_COMMAND ACMD_EXTERN_C ACMD_EARLYCOMMANDLINE ACMD_HIDDEN ACMD_ACCESSLEVEL(0) ACMD_COMMENT("write out a second file with only times > a certain number of seconds\n");
void XMLTimingFiltered(const char *pFileName, int iSeconds)
{
	if (!pFileName || !pFileName[0])
		return;
	// Grown through a second pointer, so a failed allocation leaves the existing list intact.
	XmlFiltered *grown = (XmlFiltered *)realloc(sXmlFiltered, sizeof(XmlFiltered) * (size_t)(sXmlFilteredCount + 1));
	if (!grown)
		return;
	sXmlFiltered = grown;
	XmlFiltered *f = &sXmlFiltered[sXmlFilteredCount++];
	// The grown memory is uninitialised and the string copy needs a valid or NULL string to start
	// from.
	f->fileName = NULL;
	estrCopy2(&f->fileName, pFileName);
	f->seconds = iSeconds;
}

// Closes what is still open, the root task included, because a task gets its time only on closing.
// The filtered files are built from the same text, so they are written before it is cleared;
// without XMLTiming nothing is written.
void xmlTimingShutdown(void)
{
	while (sXmlDepth > 0)
		xmlTaskClose();
	if (!sXmlFileName)
		return;
	for (int i = 0; i < sXmlFilteredCount; i++)
		writeFiltered(&sXmlFiltered[i]);
	writeText(sXmlFileName, sXmlText ? sXmlText : "", estrLength(&sXmlText));
	estrClear(&sXmlText);
}

const char *xmlTimingGetText(void)
{
	return sXmlText ? sXmlText : "";
}

void xmlTimingResetForTest(void)
{
	estrDestroy(&sXmlFileName);
	estrDestroy(&sXmlText);
	sXmlDepth = 0;
	sXmlIndent.clear();
	for (int i = 0; i < sXmlFilteredCount; i++)
		estrDestroy(&sXmlFiltered[i].fileName);
	free(sXmlFiltered);
	sXmlFiltered = NULL;
	sXmlFilteredCount = 0;
}
