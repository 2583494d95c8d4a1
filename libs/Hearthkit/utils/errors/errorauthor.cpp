// Data-file error attribution (see errorauthor.h).
#include "errorauthor.h"

#include <windows.h>

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>
#include <vector>

#include "binning.h"
#include "ContinuousBuilderSupport.h"
#include "earray.h"
#include "errorlogs.h"
#include "errorprint.h"
#include "estring.h"
#include "faststring.h"
#include "floorhooks.h"
#include "file.h"
#include "memtrack.h"
#include "RegistryReader.h"
#include "timing.h"
#include "timing_profiler.h"
#include "tivvoDLL.h"

// Fills in an error record from what source control, file times and dates say about its data file,
// and sets the flags that let the error be reported, shown or held back. errorAuthorInstall hands
// three entry points to the error layer; errorFindAuthor settles the file name first and then asks
// about that name. Group lists are built on first use, and the registry stamp is cached behind a
// mutex. Errors about a thing defined twice take their own path, which picks one file to blame and
// raises an ordinary file error. Extension pairs must be registered before the errors they should
// redirect.
int errorLatestVersionWindow = 30;

static uint32_t (*sClock)(void);
// The stamp is read again once the clock's second has moved on: every
// message asks this question, and a registry read for each would cost more
// than the rest of the road.
static std::mutex sGlvLock;
static int sGlvRead;          // a read has been made
static uint32_t sGlvReadAt;   // the second it was made in
static int sGlvHave;          // the value could be read
static uint32_t sGlvStamp;

// Kept in plain vectors: group questions come before the array system is up
// (the floating-point rule asks them at start-up).
struct ErrNameList {
	// ptrs points into these strings, so a change here has to rebuild ptrs as well.
	std::vector<std::string> names;
	std::vector<const char *> ptrs;
	// Set once the list has been asked for, even if it stayed empty.
	int built;
	void set(char **from)
	{
		names.clear();
		for (int i = 0; i < eaSize(&from); i++)
			names.push_back(from[i]);
		ptrs.clear();
		// The pointers wait for a second pass because growing the vector can move its strings,
		// which would leave earlier pointers dangling.
		for (const std::string &n : names)
			ptrs.push_back(n.c_str());
	}
	void setAll()
	{
		names.assign(1, "All");
		ptrs.assign(1, names[0].c_str());
	}
	void clear()
	{
		names.clear();
		ptrs.clear();
		built = 0;
	}
};
static std::vector<std::string> sExtensionPairs;  // siblings in pairs
static ErrNameList sUserGroups;                   // built once
static ErrNameList sFullGroups;                   // built once

static uint32_t errNowSS2000(void)
{
	return sClock ? sClock() : timeSecondsSince2000();
}

void errorAuthorSetClockForTest(uint32_t (*now)(void))
{
	sClock = now;
}

void errorAuthorResetForTest(void)
{
	sExtensionPairs.clear();
	sUserGroups.clear();
	sFullGroups.clear();
	std::lock_guard<std::mutex> lock(sGlvLock);
	// Clearing this flag is enough: the cached second and stamp are not used again before a new
	// read.
	sGlvRead = 0;
}

// The record's author lives on the C heap (DestroyErrorMessage frees it).
static char *errHeapCopy(const char *s)
{
	size_t n = strlen(s) + 1;
	char *d = (char *)malloc(n);
	if (d)
		memcpy(d, s, n);
	return d;
}

static int errIsDevelopment(void)
{
	return !isProductionMode();
}

// ---- Latest version ---------------------------------------------------------------

static int errReadGlvStamp(uint32_t *stamp)
{
	RegReader *rr = rrCreate();
	// A key that cannot be opened skips the value read; the reader is destroyed either way.
	int ok = rrInitForKey(rr, "HKEY_LOCAL_MACHINE\\Software\\Veldane\\Tivvo") && rrReadInt(rr, "GlvTimestamp", stamp);
	rrDestroy(rr);
	return ok;
}

int errorIsGettingLatestVersion(void)
{
	if (isProductionMode())
		return 0;
	uint32_t now = errNowSS2000();
	uint32_t stamp = 0;
	int have;
	{
		std::lock_guard<std::mutex> lock(sGlvLock);
		// The flag is needed beside the second: with a clock at 0, the zeroed sGlvReadAt would
		// pass for a read already made. A failed read is cached too, until the second changes.
		if (!sGlvRead || sGlvReadAt != now) {
			sGlvHave = errReadGlvStamp(&sGlvStamp);
			sGlvReadAt = now;
			sGlvRead = 1;
		}
		have = sGlvHave;
		stamp = sGlvStamp;
	}
	if (!have)
		return 0;
	// The 64-bit sum cannot wrap for a stamp near the top of its range. With a stamp of 1000 and a
	// window of 30, the answer is true up to 1029 and false from 1030. A stamp ahead of the clock
	// counts as inside the window.
	return (int64_t)now < (int64_t)stamp + errorLatestVersionWindow;
}

// ---- Groups --------------------------------------------------------------------------

// Outside development mode: none; with the client: its list; else "All".
static void errBuildList(ErrNameList *list, char **(*query)(void))
{
	if (list->built)
		return;
	// Set before the mode is checked, so an empty answer is final too: a later change of mode or
	// client does not rebuild the list.
	list->built = 1;
	if (!errIsDevelopment())
		return;
	if (tivvoDLLIsEnabled()) {
		char **names = query();
		// set copies the names, which is why the client's list can be freed straight after.
		list->set(names);
		tivvoDLLFreeList(&names);
	} else {
		list->setAll();
	}
}

// The returned array belongs to sUserGroups: callers must not free it, and errorAuthorResetForTest
// invalidates it.
static const char *const *errUserGroups(int *count)
{
	errBuildList(&sUserGroups, tivvoDLLQueryGroupList);
	*count = (int)sUserGroups.ptrs.size();
	return sUserGroups.ptrs.data();
}

int errorGroupExists(const char *name)
{
	if (!name || !name[0])
		return 0;
	errBuildList(&sFullGroups, tivvoDLLQueryFullGroupList);
	for (const std::string &g : sFullGroups.names)
		if (fast_stricmp(g.c_str(), name) == 0)
			return 1;
	return 0;
}

static int errAppendList(char ***list, char **from)
{
	if (!list)
		return 0;
	// Pushes copies behind whatever the list already holds, so the caller can free the source list
	// at once.
	for (int i = 0; i < eaSize(&from); i++)
		eaPush(list, strdup(from[i]));
	return 1;
}

int errorGetUserList(char ***list)
{
	if (!list || !tivvoDLLIsEnabled())
		return 0;
	char **users = tivvoDLLQueryFullUserList();
	int r = errAppendList(list, users);
	tivvoDLLFreeList(&users);
	return r;
}

int errorGetGroupList(char ***list)
{
	if (!list || !tivvoDLLIsEnabled())
		return 0;
	char **groups = tivvoDLLQueryFullGroupList();
	int r = errAppendList(list, groups);
	tivvoDLLFreeList(&groups);
	return r;
}

// ---- Age -------------------------------------------------------------------------------

int errorFileOlderThanDays(const char *datafile, int days)
{
	if (days == -1)
		return 0;
	// The constant is 10957 days of 86400 seconds, the span from 1970 to 2000; it puts the clock
	// on the same base as the file time.
	int64_t now = (int64_t)errNowSS2000() + 946684800;  // seconds since 1970
	int64_t changed = fileLastChanged(datafile, 0);
	return now - changed >= (int64_t)days * 86400;
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
static int64_t errDaysFromCivil(int64_t y, int m, int d)
{
	// Years are counted from March, which puts the leap day last; January and February therefore
	// belong to the year before.
	y -= m <= 2;
	// Integer division rounds toward zero, so negative years are shifted first to land in the
	// right 400-year era.
	int64_t era = (y >= 0 ? y : y - 399) / 400;
	int64_t yoe = y - era * 400;
	int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
	int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
	// For 1 January 2000 the year becomes 1999, so era is 4, yoe 399, doy 306 and doe 146037;
	// 584388 + 146037 - 719468 gives 10957.
	return era * 146097 + doe - 719468;
}

int errorDateOlderThanDays(int month, int day, int year, int days)
{
	if (days == -1)
		return 0;
	if (year < 100)
		year += 2000;
	// Seconds from 2000 to the date, negative for earlier dates. For 3 January 2000 it is 172800,
	// and with days 1 the answer turns true at 259200.
	int64_t start = (errDaysFromCivil(year, month, day) - errDaysFromCivil(2000, 1, 1)) * 86400;
	return (int64_t)errNowSS2000() >= start + (int64_t)days * 86400;
}

// ---- Alternate extensions ---------------------------------------------------------------

void errorAddExtensionPair(const char *ext1, const char *ext2)
{
	// A null is stored as an empty string to keep the pairs aligned; skipping it would shift the
	// partners of all later entries.
	sExtensionPairs.push_back(ext1 ? ext1 : "");
	sExtensionPairs.push_back(ext2 ? ext2 : "");
}

static int errEndsWithNoCase(const char *s, const char *end)
{
	size_t ns = strlen(s), ne = strlen(end);
	// The test of ne makes an empty ending match nothing; otherwise an empty extension would fit
	// every file name.
	return ne && ns >= ne && fast_stricmp(s + ns - ne, end) == 0;
}

void errorTryAlternateExtension(ErrorMessage *em)
{
	if (!em || sExtensionPairs.empty() || !em->filename || !em->filename[0] || fileExistsEx(em->filename, 0))
		return;
	int n = (int)sExtensionPairs.size();
	for (int i = 0; i < n; i++) {
		const char *ext = sExtensionPairs[i].c_str();
		if (!errEndsWithNoCase(em->filename, ext))
			continue;
		// Flipping the lowest bit finds the partner in either direction: 0 gives 1, 1 gives 0, 2
		// gives 3.
		const char *sibling = sExtensionPairs[i ^ 1].c_str();
		char name[260];
		size_t stem = strlen(em->filename) - strlen(ext);
		// Leaves room for the terminator: 259 characters fit, 260 do not.
		if (stem + strlen(sibling) >= sizeof(name))
			continue;
		memcpy(name, em->filename, stem);
		name[stem] = 0;
		fast_strcat_trunc(name, sizeof(name), sibling);
		// The search goes on, since a later pair may hold the same extension with another sibling.
		if (!fileExistsEx(name, 0))
			continue;
		char *msg = NULL;
		// Built before the old message is destroyed, because the old text is part of the new one.
		estrConcatf(&msg, "(This error was reported for a %s file, but may actually come from a %s file) %s", ext,
			sibling, em->estrMsg ? em->estrMsg : "");
		if (!msg)
			return;
		// name is a local buffer, so the record must take the pooled string.
		em->filename = errorPoolString(name);
		estrDestroy(&em->estrMsg);
		em->estrMsg = msg;
		return;
	}
}

// ---- Attribution -------------------------------------------------------------------------

void errorFindAuthor(ErrorMessage *em)
{
	if (!em || !em->filename || !em->filename[0])
		return;
	PERFINFO_AUTO_START("errorFindAuthor");
	// These files return before any source-control query, with the record's flags left as they
	// came.
	if (fast_strnicmp(em->filename, "src/data", 8) == 0 || fast_strnicmp(em->filename, "src\\data", 8) == 0) {
		free(em->author);
		em->author = errHeapCopy("Internal resource");
		PERFINFO_AUTO_STOP();
		return;
	}
	// Must come before the queries, since it may replace the file name they ask about.
	errorTryAlternateExtension(em);
	// "UNKNOWN" contains none of the phrases searched for below, so switching the query off leaves
	// NotLatestData and CheckedOut alone.
	const char *status = gbDisableLastAuthor ? "UNKNOWN" : tivvoDLLQueryLastAuthor(em->filename);
	int builder = IsContinuousBuilder != 0;
	if (status && strFindNoCaseConst(status, "do not have")) {
		em->NotLatestData = 1;
		if (!builder)
			em->Report = 0;
	}
	if (status && (strFindNoCaseConst(status, "you have this file checked out") || strFindNoCaseConst(status, "not in database"))) {
		em->CheckedOut = 1;
		if (!builder)
			em->Report = 0;
	}
	errorLogLastRunFileError(em->filename);
	int mine = 0;
	if (tivvoDLLQueryIsFileMine(em->filename)) {
		em->ForceShow = 1;
		mine = 1;
	}
	free(em->author);
	em->author = status ? errHeapCopy(status) : NULL;

	int makingBins = binIsMakeBinsMode();
	// A date takes precedence over a group. With neither, Relevant keeps the value it came with.
	if (em->curday || em->curmon || em->curyear) {
		int older = errorDateOlderThanDays(em->curmon, em->curday, em->curyear, em->days);
		if (tivvoDLLIsEnabled()) {
			// Builder and bin runs go by the date alone; otherwise the user's group or own file
			// makes the error relevant before the grace period ends.
			if (builder || makingBins)
				em->Relevant = (uint8_t)older;
			else
				em->Relevant = (uint8_t)(errorGroupIsRelevant(em->group) || older || mine);
			if (!em->Relevant)
				em->Report = 0;
		} else {
			// Without the client the date decides all three flags and overwrites what was set
			// above.
			em->Relevant = em->ForceShow = em->Report = (uint8_t)older;
		}
	} else if (em->group) {
		em->Relevant = (uint8_t)(errorGroupIsRelevant(em->group) || errorFileOlderThanDays(em->filename, em->days) || mine);
		// Unlike in the dated case, an irrelevant error keeps its Report flag on the builder and
		// in bin runs.
		if (!em->Relevant && !builder && !makingBins)
			em->Report = 0;
	}
	PERFINFO_AUTO_STOP();
}

// ---- Duplicate definitions ------------------------------------------------------------

static void errStatusOf(const char *datafile, char out[128])
{
	const char *s = (gbDisableLastAuthor || !datafile) ? "UNKNOWN" : tivvoDLLQueryLastAuthor(datafile);
	out[0] = 0;
	fast_strcat_trunc(out, 128, s ? s : "");
}

static void errorFilenameDupv(const char *file, int line, const char *f1, const char *f2, const char *fmt, va_list ap)
{
	// Returns before any query, so the last-run log gets no entry either.
	if (IgnoreAllErrors || errorIsGettingLatestVersion())
		return;
	char status1[128], status2[128];
	errStatusOf(f1, status1);
	errStatusOf(f2, status2);
	// Blame is settled from weak to strong evidence, each later step overriding the earlier: newer
	// file, then a file the user lacks, then one locked or new. Within the last two steps the
	// second file wins if both qualify.
	const char *blamed = NULL;
	if (f1 && !f2) {
		blamed = f1;
	} else if (f1 && f2) {
		// With equal times the name that sorts later is blamed, so the result does not depend on
		// argument order: "a.txt" and "b.txt" give "b.txt" either way.
		int64_t t1 = fileLastChanged(f1, 0), t2 = fileLastChanged(f2, 0);
		if (t1 > t2)
			blamed = f1;
		else if (t2 > t1)
			blamed = f2;
		else
			blamed = fast_stricmp(f1, f2) > 0 ? f1 : f2;
	} else if (f2) {
		blamed = f2;
	}
	if (f1 && strFindNoCaseConst(status1, "do not have"))
		blamed = f1;
	if (f2 && strFindNoCaseConst(status2, "do not have"))
		blamed = f2;
	// Only a real answer counts: without the client every file would read as
	// locked or new, and the second would always be blamed.
	if (!gbDisableLastAuthor && tivvoDLLIsEnabled()) {
		if (f1 && tivvoDLLQueryIsFileLockedByMeOrNew(f1))
			blamed = f1;
		if (f2 && tivvoDLLQueryIsFileLockedByMeOrNew(f2))
			blamed = f2;
	}
	if (f1)
		errorLogLastRunFileError(f1);
	if (f2)
		errorLogLastRunFileError(f2);
	if (!blamed)
		blamed = "UNKNOWN FILE";
	char *msg = NULL;
	estrStackCreate(&msg, 256);
	estrConcatfv(&msg, fmt ? fmt : "", ap);
	ErrorFilenamef(file, line, blamed, "%s found in: \n%s (%s) and \n%s (%s)", msg, f1, status1, f2, status2);
	estrDestroy(&msg);
}

void ErrorFilenameDupf(const char *file, int line, const char *datafile1, const char *datafile2, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	errorFilenameDupv(file, line, datafile1, datafile2, fmt, ap);
	va_end(ap);
}

void ErrorDuplicatef(const char *file, int line, const char *datafile1, const char *datafile2, const char *name,
	const char *kind)
{
	ErrorFilenameDupf(file, line, datafile1, datafile2, "Duplicate %s %s", kind, name);
}

// Sets three fields and leaves the rest, so it can share the structure with errorLogsInstall in
// either order.
void errorAuthorInstall(ErrorUpperServices *up)
{
	up->findAuthor = errorFindAuthor;
	up->isGettingLatestVersion = errorIsGettingLatestVersion;
	up->userGroups = errUserGroups;
}
