// Leak tracking over the per-line allocation report.
#include "memleaktracking.h"
#include "memleaktracking_h_ast.h"

#include <windows.h>
#include <string.h>

#include <algorithm>

#include "alerts.h"
#include "autorun.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "estringutil.h"
#include "fileutil.h"
#include "GlobalTypes.h"
#include "httpxpathsupport.h"
#include "memreport.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "stashtable.h"
#include "stringutil.h"
#include "structmemory.h"
#include "sysutil2.h"
#include "textparser.h"
#include "textutil.h"
#include "timedcallback.h"
#include "timing.h"
#include "timing_profiler.h"
#include "utf8wrappers.h"
#include "utils.h"

// Watches the process's memory use for growth and raises an alert, with an analysis by allocation
// line, when it rises too far above a baseline. Beginning only records the settings and queues a
// first sample; that sample stores a size and an allocation report as the baseline and queues the
// repeated check. A check over the limit compares the stored report with a new one, raises the
// alert, writes dumps and makes the new sample the baseline, so each alert covers growth since the
// last. The settings and baseline live in one static struct, the last comparison's lines, nodes
// and table in separate statics that the next comparison frees.
int MaxNumLeaksToSendInAlert = 10;
AUTO_CMD_INT(MaxNumLeaksToSendInAlert, MaxNumLeaksToSendInAlert) ACMD_COMMENT("when alerting on potentialy mem leaks, list the top N\n") ACMD_FLAGS(0x2);
// Filters only the lines listed under a category; growth below it still counts in the category's
// total.
int MinRelevantAmountForMemLeakCategory = 8192;
AUTO_CMD_INT(MinRelevantAmountForMemLeakCategory, MinRelevantAmountForMemLeakCategory) ACMD_COMMENT("when categorizing leaks and listing leaks within each category, only list leaks of this  amount or greater\n") ACMD_FLAGS(0x2);
// When set, the normalized key of the node that grew most is appended to the alert key, so leaks
// led by different lines alert under different keys.
uint8_t MakeUniqueMemLeakAlertKeys;
AUTO_CMD_INT(MakeUniqueMemLeakAlertKeys, MakeUniqueMemLeakAlertKeys) ACMD_FLAGS(0x2);
uint8_t TrackMemLeaksInDevMode;
AUTO_CMD_INT(TrackMemLeaksInDevMode, TrackMemLeaksInDevMode) ACMD_FLAGS(0x2);
char MemLeakTrackingVMMapPath[260];
AUTO_CMD_STRING(MemLeakTrackingVMMapPath, MemLeakTrackingVMMapPath) ACMD_COMMENT("Absolute path of the virtual-memory snapshot tool run by leak tracking; empty writes no snapshot\n");

#define MMDS_DASHES "--------------------------------------------------"

// ---- overridables -----------------------------------------------------------

void DEFAULT_LATELINK_GetMemSizeForMemLeakTracking(uint64_t *size, uint64_t *size2, char **text)
{
	// Both sizes get the same figure here. The checks compare the second one against the limit, so
	// an override must fill that one with the number that is to be watched.
	uint64_t used = getProcessPageFileUsage();
	*size = used;
	*size2 = used;
	estrFormatByteSize(text, (int64_t)used);
}

void DEFAULT_LATELINK_MemLeakTracking_ExtraReport(char *pathPrefix)
{
	(void)pathPrefix;
}

// ---- state --------------------------------------------------------------------

static struct {
	int pause;
	int interval;
	// Doubles as the "already begun" flag for both begin functions and is also the growth, in
	// bytes, that a check tolerates.
	uint64_t leakBytes; // non-zero: tracking has begun
	uint64_t firstAllowance;
	char *prefix;       // own copy, only for a non-empty prefix
	// Because the planned start is stored at once, tracking counts as active during the initial
	// pause, before any baseline exists.
	uint32_t beginTime; // planned start, then the first sample; 0 inactive
	uint64_t baseSize, baseSize2;
	char *baseText;
	uint32_t baseTime;
	char *baseReport;
	char *baseFile;
	char *firstText;
	uint32_t lastCheckTime;
	char *lastCheckText;
	int alerts;
	// Growth the program has declared as expected; checks subtract it from the current size, and a
	// new baseline sets it back to zero.
	uint64_t ignoredBytes;
	char *ignoredText;
	char *analysis;
	int force;
	int repeating; // the repeated check is queued
} mlt;

// Replaceable time source, null for the real clock. File names, durations and the planned start
// all take their time through mltNow, so they stay consistent with each other.
static uint32_t (*mltClock)(void);

static uint32_t mltNow(void)
{
	return mltClock ? mltClock() : timeSecondsSince2000();
}

void memLeakTrackingSetClock(uint32_t (*clock)(void))
{
	mltClock = clock;
}

// Unsigned addition wraps to a value below either operand, which is how the overflow is seen.
// Without the saturation a huge limit would wrap to a small one and every check would report a
// leak.
static uint64_t satAdd(uint64_t a, uint64_t b)
{
	return a + b < a ? UINT64_MAX : a + b;
}

static const char *globalTypeName(void)
{
	return GlobalTypeToName(GetAppGlobalType());
}

void memLeakTrackingDumpName(char *out, int size, uint32_t time)
{
	quick_sprintf(out, size, "c:\\mmds_%s\\%s_%u_%u_mmds.txt", GetShortProductName(), globalTypeName(),
		GetAppGlobalID(), time);
}

static void dumpPrefix(char *out, int size, uint32_t time)
{
	quick_sprintf(out, size, "c:\\mmds_%s\\%s_%u_%u_", GetShortProductName(), globalTypeName(), GetAppGlobalID(), time);
}

// Writes text in text mode (LF as CR LF); skipped when the file cannot be
// opened or a link is planted along its path.
static void writeDumpText(const char *path, const char *text)
{
	makeDirectoryTree(path);
	HANDLE h = (HANDLE)memReportOpenDumpFile(path);
	if (!h)
		return;
	char buf[4096];
	size_t n = 0;
	DWORD put;
	for (const char *p = text ? text : ""; *p; p++) {
		// Room for two bytes is required on each pass because a line feed puts two into the
		// buffer. At n = 4094 the pair still fits; at 4095 the buffer is written out first.
		if (n + 2 > sizeof(buf)) {
			WriteFile(h, buf, (DWORD)n, &put, NULL);
			n = 0;
		}
		if (*p == '\n')
			buf[n++] = '\r';
		buf[n++] = *p;
	}
	if (n)
		WriteFile(h, buf, (DWORD)n, &put, NULL);
	CloseHandle(h);
}

// The snapshot tool runs only from its configured absolute path.
static void writeVMap(uint32_t time)
{
	if (!MemLeakTrackingVMMapPath[0])
		return;
	// The path is placed between double quotes on the command line, so a quote inside it would end
	// the argument early; such a path is reported and nothing is run.
	if (!fileIsRootedPath(MemLeakTrackingVMMapPath) || strchr(MemLeakTrackingVMMapPath, '"')) {
		Errorf(1, __FILE__, __LINE__, "MemLeakTrackingVMMapPath must be an absolute path: %s", MemLeakTrackingVMMapPath);
		return;
	}
	char name[260];
	quick_sprintf(name, sizeof(name), "c:\\mmds_%s\\%s_%u_%u_vmmap.mmp", GetShortProductName(), globalTypeName(),
		GetAppGlobalID(), time);
	makeDirectoryTree(name);
	if (!memReportPathHasNoLinks(name))
		return;
	// Holds two paths of at most 259 characters each plus the switch, the quotes and the process
	// id.
	char cmd[700];
	quick_sprintf(cmd, sizeof(cmd), "\"%s\" -p %u \"%s\"", MemLeakTrackingVMMapPath, (unsigned)GetCurrentProcessId(), name);
	STARTUPINFOW si = {};
	si.cb = sizeof(si);
	PROCESS_INFORMATION pi = {};
	// The tool is not waited for: closing the two handles only gives up this process's references,
	// and the snapshot may be finished after this function returns.
	if (CreateProcess_UTF8(MemLeakTrackingVMMapPath, cmd, NULL, NULL, FALSE, DETACHED_PROCESS, NULL, NULL, &si, &pi)) {
		CloseHandle(pi.hThread);
		CloseHandle(pi.hProcess);
	}
}

static void captureReport(char **out)
{
	estrClear(out);
	memTrackPrintList(memReportPrintToEString, out, nullptr, 100000, 0);
}

// ---- begin and checks ---------------------------------------------------------

static void firstSampleTimed(TimedCallback *, float, void *)
{
	BeginMemLeakTrackingCB();
}

static void repeatedTimed(TimedCallback *, float, void *)
{
	MemLeakTrackingRepeatedCB();
}

void BeginMemLeakTrackingEx(int pauseSeconds, int intervalSeconds, uint64_t leakBytes, uint64_t firstAllowanceBytes,
	const char *prefix)
{
	// A second begin would replace the limits under a running check, so it alerts and leaves the
	// first settings alone. The console command tests the same field beforehand and returns
	// silently instead.
	if (mlt.leakBytes) {
		AssertOrAlert("BEGIN_MEM_LEAK_TRACK_TWICE", __FILE__, __LINE__, "Can't begin mem leak tracking twice");
		return;
	}
	mlt.leakBytes = leakBytes;
	mlt.firstAllowance = firstAllowanceBytes;
	mlt.interval = intervalSeconds;
	mlt.pause = pauseSeconds;
	// A negative pause counts as zero, otherwise the conversion to unsigned would put the planned
	// start at a wrapped time.
	mlt.beginTime = mltNow() + (uint32_t)(pauseSeconds > 0 ? pauseSeconds : 0);
	if (prefix && prefix[0])
		estrCopy2(&mlt.prefix, prefix);
	TimedCallback_Run(firstSampleTimed, nullptr, (float)pauseSeconds, "Run:BeginMemLeakTrackingCB");
}

AUTO_COMMAND ACMD_NAME(BeginMemLeakTracking) ACMD_EXTERN_C;
void BeginMemLeakTracking(int iPauseBeforeBeginning, int iPauseBetweenCHecks, int iIncreaseAmountThatIsALeakMegs,
	int iFirstIncreaseAllowanceMegs, const char *pAlertKeyPrefix)
{
	if (mlt.leakBytes)
		return;
	// Megabytes in 64 bits: 2048 MB and more stay what they say.
	uint64_t leak = iIncreaseAmountThatIsALeakMegs > 0 ? (uint64_t)iIncreaseAmountThatIsALeakMegs << 20 : 0;
	uint64_t first = iFirstIncreaseAllowanceMegs > 0 ? (uint64_t)iFirstIncreaseAllowanceMegs << 20 : 0;
	BeginMemLeakTrackingEx(iPauseBeforeBeginning, iPauseBetweenCHecks, leak, first, pAlertKeyPrefix);
}

void BeginMemLeakTrackingCB(void)
{
	GetMemSizeForMemLeakTracking(&mlt.baseSize, &mlt.baseSize2, &mlt.baseText);
	uint32_t now = mltNow();
	mlt.baseTime = now;
	captureReport(&mlt.baseReport);
	// The repeated check is queued once per process. The flag survives memLeakTrackingTestReset,
	// because a check queued earlier is still there and a second one would double the checks.
	if (!mlt.repeating) {
		mlt.repeating = 1;
		TimedCallback_Add(repeatedTimed, nullptr, (float)mlt.interval, "Add:MemLeakTrackingRepeatedCB");
	}
	estrCopy2(&mlt.baseFile, "(file not saved)");
	// Replaces the planned start with the moment of the first sample, so the overview's "began"
	// age excludes the pause.
	mlt.beginTime = now;
	mlt.lastCheckTime = now;
	// Stays as the first size for good, while baseText moves on with every alert. The overview
	// also takes a non-empty firstText as the sign that the first sample was made.
	estrCopy2(&mlt.firstText, mlt.baseText ? mlt.baseText : "");
	estrCopy2(&mlt.lastCheckText, mlt.baseText ? mlt.baseText : "");
}

void MemLeakTrackingRepeatedCB(void)
{
	// Each path out of the function must reach its matching stop, the early return below the limit
	// included.
	PERFINFO_AUTO_START_FUNC();
	uint32_t now = mltNow();
	mlt.lastCheckTime = now;
	uint64_t size = 0, size2 = 0;
	GetMemSizeForMemLeakTracking(&size, &size2, &mlt.lastCheckText);
	if (!mlt.force) {
		uint64_t current = size2 > mlt.ignoredBytes ? size2 - mlt.ignoredBytes : 0;
		// The first allowance applies only until the first alert. With a baseline of 100 MB, a
		// leak amount of 10 MB and an allowance of 50 MB, the first alert needs more than 160 MB;
		// if it comes at 170 MB, that becomes the baseline and the next needs more than 180 MB.
		// Exactly the limit is not a leak.
		uint64_t limit = satAdd(satAdd(mlt.baseSize2, mlt.leakBytes), mlt.alerts ? 0 : mlt.firstAllowance);
		if (current <= limit) {
			PERFINFO_AUTO_STOP();
			return;
		}
	}
	char *duration = nullptr, *report = nullptr, *combined = nullptr, *topKey = nullptr, *key = nullptr;
	timeMakeDurationString((int)(now - mlt.baseTime), &duration);
	char dumpFile[260], prefix[260];
	// The dump, the virtual-memory snapshot and the extra report's prefix all use the same time,
	// so the files of one alert can be matched by name.
	memLeakTrackingDumpName(dumpFile, sizeof(dumpFile), now);
	makeDirectoryTree(dumpFile);
	writeVMap(now);
	dumpPrefix(prefix, sizeof(prefix), now);
	MemLeakTracking_ExtraReport(prefix);
	captureReport(&report);
	// The order matters: the comparison takes the first report in the text as the start and the
	// last as the end, so swapping them would turn growth into shrinkage.
	estrPrintf(&combined, "%s\n\n%s", mlt.baseReport ? mlt.baseReport : "", report ? report : "");
	estrClear(&mlt.analysis);
	memLeakCompareDumps(combined, &mlt.analysis, &topKey, nullptr, MaxNumLeaksToSendInAlert);
	// Built before the alert count goes up, so a count of 0 gives POSSIBLE_MEMLEAK. The message
	// below is built after the increment and therefore tests for 1 to say "possible".
	estrPrintf(&key, "%s%s_%s", mlt.prefix ? mlt.prefix : "", globalTypeName(),
		mlt.alerts ? "LIKELY_MEMLEAK" : "POSSIBLE_MEMLEAK");
	if (MakeUniqueMemLeakAlertKeys) {
		char norm[64];
		memLeakNormalizeKey(topKey ? topKey : "", norm, sizeof(norm));
		estrConcatf(&key, "_%s", norm);
	}
	mlt.alerts++;
	TriggerAlertf(key, 1, 0, __FILE__, __LINE__,
		"%sMem usage has increased from %s to %s in the last %s.  This is a %s memory leak (alert #%d).\nDumps are in %s and %s (%s).\nMem leak analysis:\n%s",
		mlt.force ? "(Triggered due to ForceAnalysisNow command) " : "", mlt.baseText ? mlt.baseText : "",
		mlt.lastCheckText ? mlt.lastCheckText : "", duration ? duration : "", mlt.alerts == 1 ? "possible" : "likely",
		mlt.alerts, mlt.baseFile ? mlt.baseFile : "", dumpFile, getHostName(), mlt.analysis ? mlt.analysis : "");
	writeDumpText(dumpFile, report);
	// Only the very first baseline exists just in memory. Each later one is the report of a
	// previous alert, which was written to its dump file then.
	if (mlt.alerts == 1) {
		char baseName[260];
		memLeakTrackingDumpName(baseName, sizeof(baseName), mlt.baseTime);
		writeDumpText(baseName, mlt.baseReport);
	}
	// The sample that raised the alert becomes the baseline; keeping the old one would raise the
	// alert again at every check while memory stays high.
	mlt.baseSize = size;
	mlt.baseSize2 = size2;
	mlt.baseTime = now;
	estrCopy2(&mlt.baseText, mlt.lastCheckText ? mlt.lastCheckText : "");
	estrCopy2(&mlt.baseReport, report ? report : "");
	estrCopy2(&mlt.baseFile, dumpFile);
	// The new baseline already contains the ignored memory, so subtracting it again would hide
	// real growth of that size.
	mlt.ignoredBytes = 0;
	estrDestroy(&duration);
	estrDestroy(&report);
	estrDestroy(&combined);
	estrDestroy(&topKey);
	estrDestroy(&key);
	mlt.force = 0;
	PERFINFO_AUTO_STOP();
}

AUTO_COMMAND ACMD_NAME(MemLeakTracking_ForceAnalysisNow) ACMD_EXTERN_C;
// Runs the check at once and skips the limit. Otherwise it is a normal alert: it raises the alert
// count, which ends the first allowance, and moves the baseline.
void MemLeakTracking_ForceAnalysisNow(void)
{
	mlt.force = 1;
	MemLeakTrackingRepeatedCB();
}

AUTO_COMMAND ACMD_NAME(WriteVMapNow) ACMD_EXTERN_C;
void WriteVMapNow(void)
{
	writeVMap(mltNow());
}

bool memLeakTrackingIsActive(void)
{
	return mlt.beginTime != 0;
}

void memLeakTrackingIgnore(const char *name, int64_t bytes)
{
	if (!memLeakTrackingIsActive())
		return;
	char *size = nullptr;
	estrFormatByteSize(&size, bytes);
	estrConcatf(&mlt.ignoredText, "Ignoring %s from %s\n", size, name ? name : "");
	estrDestroy(&size);
	// A negative amount is listed in the text but leaves the total unchanged, since converting it
	// to unsigned would give an enormous allowance.
	mlt.ignoredBytes = bytes < 0 ? mlt.ignoredBytes : satAdd(mlt.ignoredBytes, (uint64_t)bytes);
}

const char *memLeakTrackingBaselineFile(void)
{
	return mlt.baseFile ? mlt.baseFile : "";
}

void memLeakTrackingTestReset(void)
{
	estrDestroy(&mlt.prefix);
	estrDestroy(&mlt.baseText);
	estrDestroy(&mlt.baseReport);
	estrDestroy(&mlt.baseFile);
	estrDestroy(&mlt.firstText);
	estrDestroy(&mlt.lastCheckText);
	estrDestroy(&mlt.ignoredText);
	estrDestroy(&mlt.analysis);
	int repeating = mlt.repeating;
	// The strings must be destroyed first, because clearing the struct drops the only pointers to
	// them.
	memset(&mlt, 0, sizeof(mlt));
	mlt.repeating = repeating;
}

// ---- dump comparison ------------------------------------------------------------

static char **cmpLines;
// The results of the last comparison, kept after it returns so that memLeakLastNode and
// memLeakCategorize can read them. The next comparison frees them, and any node pointer handed out
// before then becomes invalid.
static MemDumpLineNums **cmpRanges;
static MemDumpNode **cmpNodes;
static StashTable cmpTable;

static void cmpForget(void)
{
	eaDestroyEx(&cmpLines, [](void *p) { hkFree(p); });
	eaDestroyEx(&cmpRanges, [](void *p) { hkFree(p); });
	eaDestroyEx(&cmpNodes, [](void *p) { hkFree(p); });
	if (cmpTable) {
		stashTableDestroy(cmpTable);
		cmpTable = nullptr;
	}
}

int memLeakLastNodeCount(void)
{
	return eaSize(&cmpNodes);
}

const MemDumpNode *memLeakLastNode(int index)
{
	return index >= 0 && index < eaSize(&cmpNodes) ? cmpNodes[index] : nullptr;
}

// 1: a node line, 0: skipped, -1: badly formatted.
static int parseLine(const char *line, char key[64], int64_t *size)
{
	// Totals and heading lines inside a report are not allocation lines; without this test they
	// could be taken as malformed and end the comparison.
	if (strstr(line, "files tracked") || strstr(line, "Video Memory:") || strstr(line, "System Memory:"))
		return 0;
	char **parts = nullptr;
	strSplitToEArray(line, " ", &parts, 4 | 8);
	int n = eaSize(&parts);
	int result = -1;
	// The key runs through the last part that contains a colon, and at least three parts must
	// follow it. "dir\file.cpp:12 1.5 MB 30" has its colon in part 0, so the key is
	// "dir\file.cpp:12" and the size 1.5 * 1048576 = 1572864.
	int last = -1;
	for (int i = 0; i < n; i++)
		if (strchr(parts[i], ':'))
			last = i;
	if (n >= 3 && last >= 0 && n - (last + 1) >= 3) {
		char buf[64];
		size_t len = 0;
		int fits = 1;
		for (int i = 0; i <= last && fits; i++) {
			size_t l = strlen(parts[i]) + (i ? 1 : 0);
			// One byte is kept for the terminator, so a key has at most 63 characters. A longer
			// one makes the line badly formatted instead of being cut, as two cut keys could
			// become equal.
			if (len + l >= sizeof(buf))
				fits = 0;
			else {
				if (i)
					buf[len++] = ' ';
				memcpy(buf + len, parts[i], strlen(parts[i]));
				len += strlen(parts[i]);
			}
		}
		buf[len] = 0;
		float number;
		if (fits && StringToFloatStrict(parts[last + 1], &number)) {
			const char *unit = parts[last + 2];
			double scale = 0;
			if (strncmp(unit, "bytes", 5) == 0)
				scale = 1;
			else if (strncmp(unit, "KB", 2) == 0)
				scale = 1024.0;
			else if (strncmp(unit, "MB", 2) == 0)
				scale = 1048576.0;
			else if (strncmp(unit, "GB", 2) == 0)
				scale = 1073741824.0;
			// An unknown unit leaves the scale at zero, and the line is then reported as badly
			// formatted.
			if (scale) {
				double v = (double)number * scale;
				// Saturated: an absurd number must not make the conversion undefined.
				if (v >= 9.2e18)
					*size = INT64_MAX;
				else if (v <= -9.2e18)
					*size = INT64_MIN;
				else
					*size = (int64_t)v;
				memcpy(key, buf, len + 1);
				result = 1;
			}
		}
	}
	eaDestroyEx(&parts, [](void *p) { hkFree(p); });
	return result;
}

static int64_t nodeGrowth(const MemDumpNode *n)
{
	// Saturated difference: INT64 extremes from absurd input stay ordered.
	int64_t d;
	if (__builtin_sub_overflow(n->EndingRAM, n->StartingRAM, &d))
		return n->EndingRAM > n->StartingRAM ? INT64_MAX : INT64_MIN;
	return d;
}

static bool addRange(const MemDumpLineNums *r, int last, char **report)
{
	// The two dashed lines that bound the range are excluded.
	for (int i = r->StartLine + 1; i < r->StopLine; i++) {
		char key[64];
		int64_t size = 0;
		int got = parseLine(cmpLines[i], key, &size);
		// One malformed line ends the whole comparison, and its text replaces what the report
		// held.
		if (got < 0) {
			estrPrintf(report, "Badly formatted line: <<%s>>.", cmpLines[i]);
			return false;
		}
		if (!got)
			continue;
		MemDumpNode *node = nullptr;
		if (last)
			stashFindPointer(cmpTable, key, (void **)&node);
		if (!node) {
			node = (MemDumpNode *)hkCalloc(1, sizeof(*node));
			memcpy(node->key, key, sizeof(key));
			eaPush(&cmpNodes, node);
			stashAddPointer(cmpTable, node->key, node, true);
			// A line found only in the last dump keeps the zero start from hkCalloc, so its whole
			// size counts as growth. One found only in the first dump keeps a zero end and counts
			// as shrinkage.
			if (last) {
				node->EndingRAM = size;
				continue;
			}
			node->StartingRAM = size;
		} else {
			node->EndingRAM = size;
		}
	}
	return true;
}

bool memLeakCompareDumps(const char *text, char **report, char **topKey, MemLeakCategory ***categories, int maxLeaks)
{
	PERFINFO_AUTO_START_FUNC();
	cmpForget();
	estrClear(report);
	strSplitToEArray(text ? text : "", "\r\n", &cmpLines, 8);
	int n = eaSize(&cmpLines);
	if (!n) {
		estrCopy2(report, "No valid input");
		PERFINFO_AUTO_STOP();
		return false;
	}
	int pending = -1;
	for (int i = 0; i < n; i++) {
		if (utils_stricmp(cmpLines[i], MMDS_DASHES) != 0)
			continue;
		if (pending >= 0 && i + 3 < n && strStartsWith(cmpLines[i + 3], "OS reports")) {
			MemDumpLineNums *r = (MemDumpLineNums *)hkCalloc(1, sizeof(*r));
			r->StartLine = pending;
			r->StopLine = i;
			eaPush(&cmpRanges, r);
			pending = -1;
		} else {
			pending = i;
		}
	}
	if (eaSize(&cmpRanges) < 2) {
		estrPrintf(report, "Only found %d mem dumps in the input string... no comparing to do", eaSize(&cmpRanges));
		PERFINFO_AUTO_STOP();
		return false;
	}
	cmpTable = stashTableCreateWithStringKeys(10, StashDefault);
	// Only the first and last dumps are compared; those between them have no effect. The first
	// must be read before the last, which looks up the nodes the first one made.
	if (!addRange(cmpRanges[0], 0, report) || !addRange(cmpRanges[eaSize(&cmpRanges) - 1], 1, report)) {
		PERFINFO_AUTO_STOP();
		return false;
	}
	// Whole 64-bit growth: a growth of 4 GB must not sort as none.
	std::stable_sort(cmpNodes, cmpNodes + eaSize(&cmpNodes),
		[](const MemDumpNode *a, const MemDumpNode *b) { return nodeGrowth(a) > nodeGrowth(b); });
	// Writes into the same report, so the category sections come before the list of leaking lines.
	if (categories)
		memLeakCategorize(categories, report);
	if (topKey)
		estrCopy2(topKey, eaSize(&cmpNodes) ? cmpNodes[0]->key : "");
	// Zero means practically no limit. The limit counts nodes from the top of the sorted list, and
	// as the nodes that grew come first, it keeps the largest leaks.
	int limit = maxLeaks ? maxLeaks : 10000000;
	char *size = nullptr;
	for (int i = 0; i < limit && i < eaSize(&cmpNodes); i++) {
		MemDumpNode *node = cmpNodes[i];
		if (node->EndingRAM > node->StartingRAM) {
			estrFormatByteSize(&size, nodeGrowth(node));
			estrConcatf(report, "%s: leaked %s\r\n", node->key, size);
		}
	}
	estrDestroy(&size);
	PERFINFO_AUTO_STOP();
	return true;
}

// The member name of a key: "name (x)" gives "name"; "dir\file.cpp:12" gives
// "file.cpp".
static void memberName(const char *key, char *out, size_t size)
{
	const char *open = strchr(key, '(');
	size_t len;
	const char *start = key;
	if (open && strchr(key, ')')) {
		len = (size_t)(open - key);
		while (len && key[len - 1] == ' ')
			len--;
		while (len && *start == ' ')
			start++, len--;
	} else {
		const char *colon = strrchr(key, ':');
		len = colon ? (size_t)(colon - key) : strlen(key);
		const char *slash = strrchr(key, '\\');
		// Only a backslash inside the part that is kept can mark the start of the file name.
		if (slash && slash < key + len) {
			start = slash + 1;
			len -= (size_t)(start - key);
		}
	}
	if (len >= size)
		len = size - 1;
	memcpy(out, start, len);
	out[len] = 0;
}

void memLeakCategorize(MemLeakCategory ***categories, char **report)
{
	MemLeakCategory *uncategorized = nullptr;
	for (int i = 0; i < eaSize(categories); i++)
		if ((*categories)[i]->CategoryName__ && strcmp((*categories)[i]->CategoryName__, "Uncategorized") == 0)
			uncategorized = (*categories)[i];
	if (!uncategorized) {
		// Made through its table, so the caller may destroy it like the
		// categories it read.
		uncategorized = (MemLeakCategory *)StructCreate(parse_MemLeakCategory);
		uncategorized->CategoryName__ = StructAllocString("Uncategorized");
		eaPush(categories, uncategorized);
	}
	// Totals and texts from an earlier call are cleared, so the same categories can be used again
	// for another comparison.
	for (int i = 0; i < eaSize(categories); i++) {
		(*categories)[i]->amount = 0;
		estrClear(&(*categories)[i]->ReportString__);
	}
	char *size = nullptr;
	int64_t relevant = MinRelevantAmountForMemLeakCategory;
	for (int n = 0; n < eaSize(&cmpNodes); n++) {
		MemDumpNode *node = cmpNodes[n];
		char member[64];
		memberName(node->key, member, sizeof(member));
		MemLeakCategory *cat = uncategorized;
		// The first category that lists the member takes the node, compared by exact case. Names
		// listed under "Uncategorized" are not looked at, as it receives whatever matches nothing.
		for (int i = 0; i < eaSize(categories) && cat == uncategorized; i++) {
			MemLeakCategory *c = (*categories)[i];
			if (c == uncategorized)
				continue;
			for (int m = 0; m < eaSize(&c->MemberNames__); m++)
				if (c->MemberNames__[m] && strcmp(c->MemberNames__[m], member) == 0) {
					cat = c;
					break;
				}
		}
		int64_t growth = nodeGrowth(node);
		// The builtin stores the wrapped sum when it overflows, so that value is then replaced by
		// the extreme on the side of the growth's sign.
		cat->amount = __builtin_add_overflow(cat->amount, growth, &cat->amount)
			? (growth > 0 ? INT64_MAX : INT64_MIN) : cat->amount;
		// The limit is exclusive: at the default, a growth of 8192 bytes is not listed and 8193
		// is. "GAINED" means that the line uses less memory than before.
		if (growth > relevant) {
			estrFormatByteSize(&size, growth);
			estrConcatf(&cat->ReportString__, "    %s: LEAKED %s\r\n", node->key, size);
		} else if (growth < -relevant) {
			// The smallest 64-bit value has no positive counterpart, so negating it would
			// overflow.
			estrFormatByteSize(&size, growth == INT64_MIN ? INT64_MAX : -growth);
			estrConcatf(&cat->ReportString__, "    %s: GAINED %s\r\n", node->key, size);
		}
	}
	// Reorders the caller's own array, largest growth first, so indexes taken before the call no
	// longer fit.
	std::stable_sort(*categories, *categories + eaSize(categories),
		[](const MemLeakCategory *a, const MemLeakCategory *b) { return a->amount > b->amount; });
	for (int i = 0; i < eaSize(categories); i++) {
		MemLeakCategory *c = (*categories)[i];
		int64_t amount = c->amount;
		estrFormatByteSize(&size, amount < 0 ? (amount == INT64_MIN ? INT64_MAX : -amount) : amount);
		estrConcatf(report, amount < 0 ? "Category %s GAINED %s\n%s\n\n" : "Category %s LEAKED %s\n%s\n\n",
			c->CategoryName__ ? c->CategoryName__ : "", size, c->ReportString__ ? c->ReportString__ : "");
	}
	estrDestroy(&size);
}

// Keeps the part after the last slash or backslash, in upper case, with other characters as
// underscores: "dir\file.cpp:12" gives "FILE_CPP_12". It is cut to the buffer before the outer
// underscores are trimmed.
void memLeakNormalizeKey(const char *key, char *out, int outSize)
{
	if (outSize <= 0)
		return;
	const char *p = strrchr(key, '/');
	p = p ? p + 1 : key;
	const char *b = strrchr(p, '\\');
	p = b ? b + 1 : p;
	int n = 0;
	for (; *p && n < outSize - 1; p++) {
		char c = *p;
		int alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
		out[n++] = alnum ? (c >= 'a' && c <= 'z' ? (char)(c - 32) : c) : '_';
	}
	out[n] = 0;
	int start = 0;
	// Stops at the terminator at the latest, so a name made only of underscores gives an empty
	// string.
	while (out[start] == '_')
		start++;
	while (n > start && out[n - 1] == '_')
		out[--n] = 0;
	// The ranges overlap, hence memmove; the extra byte moves the terminator. "(x)" is "_X_" at
	// first, trimmed to start 1 and end 2, and two bytes are moved to give "X".
	memmove(out, out + start, (size_t)(n - start) + 1);
}

// ---- overview -------------------------------------------------------------------

static MemLeakTrackingOverview overview;

// Returns a static object that the next call rebuilds, so the result must be used before then and
// not freed by the caller.
MemLeakTrackingOverview *memLeakTrackingGetOverview(void)
{
	// Only these three strings belong to the overview. The prefix, analysis and ignored text are
	// borrowed from the tracking state, so the memset just drops those pointers; destroying them
	// here would free strings still in use.
	estrDestroy(&overview.Summary);
	estrDestroy(&overview.ForceAnalysisNow);
	estrDestroy(&overview.BeginMemLeakTracking);
	memset(&overview, 0, sizeof(overview));
	uint32_t now = mltNow();
	if (!memLeakTrackingIsActive()) {
		estrCopy2(&overview.Summary, "Mem Leak Tracking IS NOT ACTIVE");
		estrCopy2(&overview.BeginMemLeakTracking,
			"BeginMemLeakTracking $INT(Start in this many seconds) $INT(Interval between checks) $INT(Megs increase that is a leak) $INT(First leak megs allowance) $STRING(Alert key prefix)");
		return &overview;
	}
	overview.NumAlertsGenerated = mlt.alerts;
	overview.CheckFrequency = mlt.interval;
	// The overview's fields are signed, so a larger unsigned amount is shown as the maximum
	// instead of a negative number.
	overview.IncreaseAmountThatIsALeak = mlt.leakBytes > INT64_MAX ? INT64_MAX : (int64_t)mlt.leakBytes;
	overview.FirstIncreaseAllowance = mlt.firstAllowance > INT64_MAX ? INT64_MAX : (int64_t)mlt.firstAllowance;
	overview.AlertKeyPrefix = mlt.prefix;
	if (mlt.firstText && mlt.firstText[0]) {
		char *began = nullptr, *based = nullptr, *checked = nullptr;
		timeMakeDurationString((int)(now - mlt.beginTime), &began);
		timeMakeDurationString((int)(now - mlt.baseTime), &based);
		timeMakeDurationString((int)(now - mlt.lastCheckTime), &checked);
		estrPrintf(&overview.Summary,
			"Mem Leak Tracking began %s ago. First size was %s.\nCurrent baseline value acquired %s ago, size was %s.\nMost recently checked %s ago, size was %s.",
			began, mlt.firstText, based, mlt.baseText ? mlt.baseText : "", checked,
			mlt.lastCheckText ? mlt.lastCheckText : "");
		estrDestroy(&began);
		estrDestroy(&based);
		estrDestroy(&checked);
		overview.MostRecentAnalysis = mlt.analysis;
		overview.AllocationsToIgnore = mlt.ignoredText;
		estrCopy2(&overview.ForceAnalysisNow, "MemLeakTracking_ForceAnalysisNow $NORETURN");
	} else if (mlt.beginTime > now) {
		char *wait = nullptr;
		timeMakeDurationString((int)(mlt.beginTime - now), &wait);
		estrPrintf(&overview.Summary, "Mem Leak Tracking expected to begin in %s", wait);
		estrDestroy(&wait);
	} else {
		estrCopy2(&overview.Summary,
			"Mem Leak Tracking not yet begun, should do so at any moment (something screwy may be going on with the server being paused or something like that)");
	}
	return &overview;
}

// The page: the overview, rebuilt per request and handed out through its
// field table.
static bool memLeakTrackingXPathCB(const char *, UrlArgumentList *, int, StructInfoForHttpXpath *record, GetHttpFlags)
{
	record->pLocalStruct = memLeakTrackingGetOverview();
	record->pLocalTPI = parse_MemLeakTrackingOverview;
	record->IsRootStruct = 1;
	return true;
}

void memLeakTrackingRegisterXPath(void)
{
	RegisterCustomXPathDomain(".memLeakTracking", memLeakTrackingXPathCB, nullptr);
}
AUTO_RUN(memLeakTrackingRegisterXPath, 190);
