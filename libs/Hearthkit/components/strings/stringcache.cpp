// StringCache: the process-wide pool of interned strings.
#include "stringcache.h"

#include <windows.h>

#include <stdarg.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "autorun.h"
#include "earray.h"
#include "error.h"
#include "faststring.h"
#include "floorhooks.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "sharedmemory.h"
#include "stashset.h"
#include "stashtable.h"
#include "stringtable.h"
#include "superassert.h"
#include "threadutil.h"
#include "timedcallback.h"
#include "timing.h"
#include "timing_profiler.h"
#include "utils.h"

AUTO_MEMBUDGET("EngineMisc");

// When set, each string copied into the pool is put in canonical case, whatever the caller's ccase
// argument says. It also turns on the check that static strings agree in case.
uint8_t CCaseStringCache;
AUTO_CMD_INT(CCaseStringCache, CCaseStringCache) ACMD_COMMENT("Pools every string in canonical case") ACMD_EARLYCOMMANDLINE ACMD_HIDDEN ACMD_ACCESSLEVEL(0);
uint8_t AssertVerifyCCaseStringCache;
AUTO_CMD_INT(AssertVerifyCCaseStringCache, AssertVerifyCCaseStringCache) ACMD_EARLYCOMMANDLINE ACMD_HIDDEN ACMD_ACCESSLEVEL(0);
uint8_t LowerCaseFilenamesInBinFiles;
AUTO_CMD_INT(LowerCaseFilenamesInBinFiles, LowerCaseFilenamesInBinFiles) ACMD_EARLYCOMMANDLINE ACMD_HIDDEN ACMD_ACCESSLEVEL(0);
// Besides the command line, stringCacheInitializeShared sets this while it creates the shared
// block, and stringCacheFinishShared clears it.
uint8_t disableStringCacheAccounting;
AUTO_CMD_INT(disableStringCacheAccounting, disableStringCacheAccounting) ACMD_EARLYCOMMANDLINE ACMD_HIDDEN ACMD_ACCESSLEVEL(0) ACMD_CATEGORY(debug);
uint8_t enableStringCacheFileLine;
AUTO_CMD_INT(enableStringCacheFileLine, enableStringCacheFileLine) ACMD_EARLYCOMMANDLINE ACMD_HIDDEN ACMD_ACCESSLEVEL(0) ACMD_CATEGORY(debug);

// ---------------------------------------------------------------------------
// State (all under scCritSect)
// ---------------------------------------------------------------------------

static StashSet volatile alloc_add_string_table;
// Read once, when stringCacheLock creates the set, so changing it later has no effect.
static uint32_t alloc_add_string_initial_size = 16384;
// Holds the text of strings pooled in this process's own memory. It is created on the first lock
// taken while the shared block is not being written.
static StringTable s_localStore;
static StashTable alloc_add_string_values; // pooled pointer -> marker
// Strings whose exact case differs from the pooled one, kept apart because the main set treats
// texts that differ only in case as one.
static StashTable s_caseExact;
static StashTable s_sources; // "%s:%d" -> StringCacheSourceRecord

// Totals for one file and line, kept only while enableStringCacheFileLine is set. The record owns
// its key text, which the table uses as its key.
typedef struct StringCacheSourceRecord {
	char *key;
	int strings;
	int64_t bytes;
	int64_t setBytes;
} StringCacheSourceRecord;

// One data chunk listed in the shared block. Both names are pooled pointers, so they are compared
// by address; handle stays null for "ExtraChunk" entries.
typedef struct StringCacheSharedChunk {
	const char *name;
	const char *dataName;
	SharedMemoryHandle *handle;
} StringCacheSharedChunk;

// Shared block state; stays empty while shared memory is disabled.
static SharedMemoryHandle *s_sharedHandle;
// Set from the moment the block is created or attached until stringCacheFinishShared, while
// s_sharedHandle stays set after that.
static StringCacheSharedHeader *s_sharedHeader;
// While true, new strings are placed in the shared block instead of s_localStore.
static bool s_sharedWriting;
// True in the process that filled the block first; it alone writes the chunk list. It stays true
// after the block is finished.
static bool s_sharedCreated;
// Latched at the first warning, so the report is queued once.
static bool s_sharedNearlyFull;
static uint64_t s_sharedWarnThreshold; // raw bytes; doubled at each warning
static StringCacheSharedChunk **ppSharedChunks;

static uint64_t s_rawBytes;
static uint64_t s_setBytes;
// Resize reports queued but not yet run; stringCacheError uses it to merge them into one.
static int s_pendingResizeReports;

// The pending accounting site and what it has not booked yet.
static const char *s_pendingFile;
// Together with s_pendingFile this names the call site that owns the amounts below. They are
// booked when another site adds a string or when a flush is asked for.
static int s_pendingLine;
static int64_t s_pendingStringBytes;
static int64_t s_pendingSetBytes;
static int s_pendingCount;
// This module's lines at which the set and the string store were charged.
static int s_setLine;
static int s_storeLine;

static bool s_autoRunsDone;
// True only while the built-in names are added. Strings added then are marked in
// alloc_add_string_values as the ones whose case wins.
static bool g_setting_case_override;
static bool s_staticsAdded;
static bool ever_called_stringCacheSetInitialSize;
static uint32_t s_initialSizeGiven;
static bool s_resizeErrorsDisabled;
static bool s_fastGrowth;
// Lets lookups run without the lock. It must be set before the set exists, because the set is
// created differently for it.
static volatile bool s_locklessRead;
// Id of the thread reporting an assertion, or 0. Other threads are then refused the lock instead
// of waiting on a thread that may be stopped in the report.
static volatile DWORD s_assertingThread;

static CRITICAL_SECTION scCritSect;
static volatile int32_t s_critSectGuard;

// Returned in place of a pooled string when the lock is refused. It is recognised by its address,
// not by its text.
static const char kCannotLock[] = "cannotLockStringCache";

// Pseudo line of the memory tracker for strings of a struct, and the kind
// the cache books pooled strings under instead.
enum { MEMTRACK_LINE_STRING = 100002, MEMTRACK_LINE_POOLED_STRING = 100006 };

// ---------------------------------------------------------------------------
// Canonical case
// ---------------------------------------------------------------------------

// Bits 0-7: the byte's lower-case form; 8-15: added when it starts a word
// (224 for letters); 16-23: whether the next byte starts a word.
struct CCaseTable {
	uint32_t e[256];
	// Built at compile time. For 'A' the entry is 97 | (224 << 8) = 57441: lower case 'a', 224 to
	// add at a word start, and no word start after it.
	constexpr CCaseTable() : e()
	{
		for (int c = 0; c < 256; c++) {
			uint32_t lower = (uint32_t)c, add = 0, next = 0;
			if (c >= 'A' && c <= 'Z')
				lower = (uint32_t)(c + 32);
			if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
				add = 224;
			if (c == ' ' || c == '.' || c == '/' || c == ':' || c == '_')
				next = 1;
			e[c] = lower | (add << 8) | (next << 16);
		}
	}
};
static constexpr CCaseTable kCCase;

static inline char ccaseByte(unsigned char c, uint32_t *wordStart)
{
	uint32_t e = kCCase.e[c];
	// Adding 224 in 8 bits is the same as subtracting 32, which turns lower case into upper: 'b'
	// at a word start gives 98 + 224 = 322, whose low byte is 66, 'B'.
	char out = (char)(uint8_t)((e & 0xFF) + (*wordStart ? (e >> 8) & 0xFF : 0));
	*wordStart = (e >> 16) & 0xFF;
	return out;
}

// Compares the text with its canonical form byte by byte without changing it: "Foo_Bar" passes,
// "foo_Bar" fails at its first byte. Null and empty texts count as canonical.
int StringIsCCase(const char *text)
{
	if (!text)
		return 1;
	uint32_t wordStart = 1;
	for (const char *p = text; *p; p++)
		if (ccaseByte((unsigned char)*p, &wordStart) != *p)
			return 0;
	return 1;
}

void StringToCCase(char *text)
{
	if (!text)
		return;
	// The first character starts a word, as does one after a space, '.', '/', ':' or '_'. "my
	// file.TXT" becomes "My File.Txt", while "2nd" stays as it is because a digit starts no word.
	uint32_t wordStart = 1;
	for (char *p = text; *p; p++)
		*p = ccaseByte((unsigned char)*p, &wordStart);
}

// ---------------------------------------------------------------------------
// The lock
// ---------------------------------------------------------------------------

static void scRecordAsserting(void)
{
	s_assertingThread = GetCurrentThreadId();
}

static void scClearAsserting(void)
{
	s_assertingThread = 0;
}

static inline bool scOtherThreadAsserting(void)
{
	// Read once into a local, so both tests see the same value even if the other thread clears it
	// in between.
	DWORD t = s_assertingThread;
	return t && t != GetCurrentThreadId();
}

// Enters the lock and creates whatever the pool still lacks, so code that holds it can use the set
// without a null check. Returns 0 without waiting while another thread reports an assertion; the
// caller must then neither touch the pool nor unlock. The thread that already holds the lock may
// enter again.
int stringCacheLock(void)
{
	if (scOtherThreadAsserting())
		return 0;
	// The once guard lets a single caller initialise the critical section, so the cache works at
	// any point of start-up. The sign test skips the guard call when the value is negative.
	if (s_critSectGuard >= 0 && onceGuardBegin(&s_critSectGuard)) {
		InitializeCriticalSection(&scCritSect);
		onceGuardEnd(&s_critSectGuard);
	}
	CS_ENTER_TIMED(&scCritSect);
	if (!alloc_add_string_table) {
		// Must stay directly above the line that creates the set: __LINE__ + 1 has to name that
		// line, since scBookPending later takes bytes off the tracker's record for it.
		s_setLine = __LINE__ + 1;
		StashSet set = stashSetCreate_dbg(alloc_add_string_initial_size, __FILE__, __LINE__);
		if (s_fastGrowth)
			stashSetSetFastGrowth(set, true);
		// Lockless readers need a set that neither keeps a lookup cache nor frees its cells in a
		// resize. Both are set before any reader can see the set.
		if (s_locklessRead) {
			stashSetSetNoLookupCache(set, true);
			stashSetSetCantResize(set, true);
		}
		// The set's contents must be visible before the pointer to it is, or a lockless reader
		// could follow the pointer into an unfilled set.
		MemoryBarrier();
		alloc_add_string_table = set;
		alloc_add_string_values = stashTableCreateAddress_dbg(1024, __FILE__, __LINE__);
	}
	// Skipped while the shared block is written, as strings go there. The first lock after that
	// creates the store, with the same line rule as for the set above.
	if (!s_sharedWriting && !s_localStore) {
		s_storeLine = __LINE__ + 1;
		s_localStore = strTableCreate_dbg(StrTableDefault, 32768, __FILE__, __LINE__);
	}
	return 1;
}

void stringCacheUnlock(void)
{
	LeaveCriticalSection(&scCritSect);
}

const struct StashSetImp *stringCacheGetStashSet(void)
{
	return alloc_add_string_table;
}

// ---------------------------------------------------------------------------
// Resize and shared-pool reports, run at the next tick
// ---------------------------------------------------------------------------

static void stringCacheError(TimedCallback *callback, float elapsed, void *userData)
{
	(void)callback;
	(void)elapsed;
	// userData selects the report: 0 for a resized set, 1 for a shared block that is nearly full.
	if ((intptr_t)userData == 0) {
		int count = 0;
		if (stringCacheLock()) {
			// Several resizes queued before the tick give one message: with 3 pending, the first
			// two callbacks count down to 2 and 1 and return, and the third reports the final
			// count.
			int left = --s_pendingResizeReports;
			count = (int)stashSetGetCount(alloc_add_string_table);
			stringCacheUnlock();
			if (left)
				return;
		}
		Errorf(1, __FILE__, __LINE__,
			"StringCache StashTable resized (contains %d strings).  A programmer must increase the valued passed to stringCacheSetInitialSize().",
			count);
	} else {
		Errorf(1, __FILE__, __LINE__,
			"Shared string cache is getting full.  A programmer must increase pool size in stringCacheInitializeShared.");
	}
}

// ---------------------------------------------------------------------------
// Accounting
// ---------------------------------------------------------------------------

static void scBookPending(void)
{
	// Moves the pending amounts from this module's own lines to the site that asked for the
	// strings, leaving the tracker's total unchanged. Three adds with 30 bytes of text book -15
	// bytes and -3 items on the set's line, -30 bytes on the store's line, and +45 bytes and +3
	// items on the site.
	if (!s_pendingFile)
		return;
	int line = s_pendingLine == MEMTRACK_LINE_STRING ? MEMTRACK_LINE_POOLED_STRING : s_pendingLine;
	if (s_pendingSetBytes || s_pendingCount)
		memTrackUpdateStatsByName(__FILE__, s_setLine, (intptr_t)-s_pendingSetBytes, -s_pendingCount);
	if (s_pendingStringBytes)
		memTrackUpdateStatsByName(__FILE__, s_storeLine, (intptr_t)-s_pendingStringBytes, 0);
	memTrackUpdateStatsByName(s_pendingFile, line, (intptr_t)(s_pendingStringBytes + s_pendingSetBytes), s_pendingCount);
	s_pendingFile = NULL;
	s_pendingLine = 0;
	s_pendingStringBytes = 0;
	s_pendingSetBytes = 0;
	s_pendingCount = 0;
}

void stringCacheFlushAccounting(void)
{
	if (!stringCacheLock())
		return;
	scBookPending();
	stringCacheUnlock();
}

void stringCacheFlushAccountingForFile(const char *file, const char *targetFile, int targetLine)
{
	if (!stringCacheLock())
		return;
	// Charges waiting under the given file are redirected to the target site before booking.
	// Charges of any other file are booked where they belong.
	if (s_pendingFile && file && !strcmp(s_pendingFile, file)) {
		s_pendingFile = targetFile;
		s_pendingLine = targetLine;
	}
	scBookPending();
	stringCacheUnlock();
}

static void scAccountSource(const char *file, int line, int64_t bytes)
{
	char key[256];
	quick_sprintf(key, sizeof(key), "%s:%d", file ? file : "", line);
	if (!s_sources)
		s_sources = stashTableCreateWithStringKeys_dbg(512, (StashTableMode)StashDefault, __FILE__, __LINE__);
	void *found = NULL;
	StringCacheSourceRecord *r;
	if (stashFindPointer(s_sources, key, &found)) {
		r = (StringCacheSourceRecord *)found;
	} else {
		r = (StringCacheSourceRecord *)memTrackCalloc(1, sizeof(*r), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
		// The key is copied to the heap because the record and the table outlive the local buffer.
		size_t n = strlen(key) + 1;
		r->key = (char *)memTrackMalloc(n, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
		memcpy(r->key, key, n);
		stashAddPointer(s_sources, r->key, r, false);
	}
	r->strings += 1;
	r->bytes += bytes;
	r->setBytes += 5;
}

// Step 6 of the core add: batches the adds of one site into one booking.
static void scAccount(const char *file, int line, int64_t bytes, int64_t rawLength)
{
	if (!disableStringCacheAccounting) {
		// Addresses are compared first as the cheap case. strcmp settles the rest, because the
		// same file name can sit at different addresses in different modules.
		if (s_pendingFile && (s_pendingFile != file || s_pendingLine != line) &&
			(!file || strcmp(s_pendingFile, file) || s_pendingLine != line))
			scBookPending();
		s_pendingStringBytes += bytes;
		s_pendingSetBytes += 5;
		s_pendingCount += 1;
		s_pendingFile = file;
		s_pendingLine = line;
		if (enableStringCacheFileLine)
			scAccountSource(file, line, bytes);
	}
	// These totals run even with accounting disabled. They count the text of static strings too,
	// for which the booked bytes are 0 when the caller's own memory is used.
	s_rawBytes += (uint64_t)rawLength;
	s_setBytes += 5;
}

// The tracker's allocation breakpoint, applied to the caller's site.
static void scMonitorCheck(const char *file, int line)
{
	if (!memMonitorBreakOnAlloc[0] || !file)
		return;
	size_t a = strlen(file), b = strlen(memMonitorBreakOnAlloc);
	// Matches the end of the path without regard to case, so "stringcache.cpp" matches a site in
	// "strings/StringCache.cpp".
	if (a < b || fast_stricmp(file + a - b, memMonitorBreakOnAlloc))
		return;
	// A breakpoint line of 0 matches any line of the file.
	if (memMonitorBreakOnAllocLine && memMonitorBreakOnAllocLine != line)
		return;
	superassertDebugBreak();
	// Clearing the name makes the breakpoint fire once, unless the reset is disabled.
	if (!memMonitorBreakOnAllocDisableReset)
		memMonitorBreakOnAlloc[0] = 0;
}

// ---------------------------------------------------------------------------
// Built-in static strings: the case to win over canonical case
// ---------------------------------------------------------------------------

// The field tables' names and their fields' in their declared case, and
// the memory budgets' names (generated from the tables).
static const char *const kStaticCase[] = {
#include "hearthkit_staticnames.inc"
};

static void allocAddStringInitStaticCase(void)
{
	if (s_staticsAdded || !stringCacheLock())
		return;
	// Tested again under the lock, since another thread may have added the names between the first
	// test and the lock.
	if (!s_staticsAdded) {
		s_staticsAdded = true;
		// Covers only this loop, which runs with the lock held, so no other thread's string can be
		// marked by mistake.
		g_setting_case_override = true;
		for (const char *name : kStaticCase)
			allocAddStringWhileLocked_dbg(name, 0, 1, __FILE__, __LINE__);
		g_setting_case_override = false;
	}
	stringCacheUnlock();
}

// ---------------------------------------------------------------------------
// Adding
// ---------------------------------------------------------------------------

// Lockless readers may be inside the set at any time, so it must never
// resize in place (that frees the cells they read). When the next add would
// make it resize, a set of twice the cells is filled and published instead,
// and the old one is left to the readers that still hold it (never freed).
// The slot count changes, so the resize is reported as any other.
static void scGrowForLocklessReaders(void)
{
	StashSet old = alloc_add_string_table;
	// Three quarters full is the limit. With 1024 slots it is 256 + 512 = 768: at 766 members the
	// next add makes 767 and nothing happens, at 767 the larger set is built.
	if (old->uiSize + 1 < old->uiMaxSize / 4 + old->uiMaxSize / 2)
		return;
	StashSet set = stashSetCreate_dbg(old->uiMaxSize * 2, __FILE__, s_setLine);
	stashSetSetNoLookupCache(set, true);
	stashSetSetCantResize(set, true);
	if (s_fastGrowth)
		stashSetSetFastGrowth(set, true);
	StashSetIterator it;
	const char *member;
	stashSetGetIterator(old, &it);
	// The members are carried over as the same pointers, so strings handed out earlier stay the
	// pooled ones.
	while (stashSetGetNext(&it, &member))
		stashSetAdd(set, member, false, NULL);
	// The copy must be complete in memory before the pointer is switched, for the sake of readers
	// that take no lock.
	MemoryBarrier();
	alloc_add_string_table = set;
}

// A fatal development assertion "0" whose message is formatted whole (in
// production the text "devassert: %s; %s").
static void scDevCheckFailed(const char *file, int line, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	va_list count;
	// Measuring the message uses up an argument list, so it works on a copy and the original is
	// left for the formatting.
	va_copy(count, ap);
	int n = quick_vscprintf(fmt, count);
	va_end(count);
	char *msg = (char *)malloc(n > 0 ? (size_t)n + 1 : 1);
	if (msg) {
		msg[0] = 0;
		if (n > 0)
			quick_vsprintf(msg, n + 1, fmt, ap);
	}
	va_end(ap);
	// If the buffer could not be allocated the check still fails, only with an empty message.
	superassertDevCheckFailed("0", msg ? msg : "", 1, file, line);
	free(msg);
}

static void scReportStaticAfterAutoRuns(const char *text)
{
	// Callers hold the lock here. Marking the thread keeps other threads from queueing on that
	// lock while the report is shown.
	scRecordAsserting();
	if (!hkFloorHooks.isProductionMode()) {
		scDevCheckFailed(__FILE__, __LINE__, "Attempted to add static string \"%s\" after AUTO_RUNs, not allowed", text);
	} else {
		printf_timed("Attempted to add static string \"%s\" after AUTO_RUNs, not allowed\n", text);
	}
	scClearAsserting();
}

// A fatal assertion raised while holding the lock: the asserting thread
// re-enters, the others stay out. Reported at the caller's line (scFatal).
static void scFatalAt(const char *expr, const char *msg, const char *file, int line)
{
	scRecordAsserting();
	superassert(expr, msg, 1, file, line);
	scClearAsserting();
}
#define scFatal(expr, msg) scFatalAt(expr, msg, __FILE__, __LINE__)

// The one place where strings enter the pool after a lookup; the caller must hold the lock. A text
// not yet pooled is copied to the local store or shared block, added to the set and accounted for,
// and one already pooled returns the earlier pointer. The first case added is therefore the one
// kept. Null gives null.
const char *allocAddStringWhileLocked_dbg(const char *text, int ccase, int isStatic, const char *file, int line)
{
	if (!text)
		return NULL;
	if (isStatic && s_autoRunsDone)
		scReportStaticAfterAutoRuns(text);
	// Remembered so that growth can be noticed afterwards, whether the set resized itself or
	// scGrowForLocklessReaders replaced it.
	uint32_t slotsBefore = stashSetGetMaxSize(alloc_add_string_table);
	const char *ret = NULL;
	if (!stashSetFind(alloc_add_string_table, text, &ret)) {
		PERFINFO_AUTO_START("allocAddString not found");
		// Counts the terminating NUL as well.
		size_t L = strlen(text) + 1;
		char *copy = NULL;
		int64_t booked = 0;
		if (!s_sharedWriting) {
			// A static string is pooled as the caller's own pointer, without a copy, so its memory
			// must outlive the pool. It is also never changed in case, as it may be read-only.
			if (isStatic) {
				copy = (char *)text;
			} else {
				copy = (char *)strTableAddString(s_localStore, text);
				booked = (int64_t)L;
			}
			// This process now holds a string the others lack.
			if (s_sharedHeader && !hkFloorHooks.isProductionMode())
				sharedMemorySetMode(SMM_DISABLED);
			if (copy && !isStatic && (ccase || CCaseStringCache))
				StringToCCase(copy);
		} else {
			// In the shared block static strings are copied too, because other processes can read
			// only what lies in the block.
			size_t blockSize = sharedMemoryGetSize(s_sharedHandle), used = sharedMemoryGetUsed(s_sharedHandle);
			// Warns at 90 percent, for example 900 bytes used of 1000, or sooner if this string
			// would reach the end of the block.
			if (!s_sharedNearlyFull && ((double)used >= 0.9 * (double)blockSize || used + L >= blockSize)) {
				s_sharedNearlyFull = true;
				TimedCallback_Run(stringCacheError, (void *)(intptr_t)1, 0, "Run:stringCacheError");
			}
			copy = (char *)sharedMemoryAlloc(s_sharedHandle, L);
			if (copy) {
				memcpy(copy, text, L);
				if (!isStatic && (ccase || CCaseStringCache))
					StringToCCase(copy);
				booked = (int64_t)L;
			}
		}
		// Nothing has been added to the set at this point, so giving up leaves the pool as it was.
		if (!copy) {
			scFatal("newString", "Failed to allocate string from shared pool! Increase pool size in stringCacheInitializeShared");
			PERFINFO_AUTO_STOP();
			return NULL;
		}
		// Must come before the add, which could otherwise need a resize while readers are inside
		// the set.
		if (s_locklessRead)
			scGrowForLocklessReaders();
		const char *stored = NULL;
		bool accounted = true;
		// The add can be refused because an equal member exists. That member is then returned and
		// nothing is charged; if there is none, the refusal is fatal.
		if (!stashSetAdd(alloc_add_string_table, copy, false, &stored)) {
			if (stashSetFind(alloc_add_string_table, text, &ret))
				accounted = false;
			else
				scFatal("0", "String cache refused a new string");
		} else {
			ret = copy;
			if (g_setting_case_override)
				devassert(stashAddressAddInt(alloc_add_string_values, copy, STRINGCACHE_VALUE_STATICOVERRIDE, false));
		}
		if (accounted) {
			scMonitorCheck(file, line);
			scAccount(file, line, booked, (int64_t)L);
			if (s_sharedWriting) {
				// Doubling the threshold spaces the warnings out: with a pool of 1000 bytes the
				// first comes above 900 raw bytes and the next above 1800.
				if ((double)s_rawBytes > 0.9 * (double)s_sharedWarnThreshold) {
					printf_timed("Approaching max size of shared string cache. Get a programmer to raise it");
					s_sharedWarnThreshold *= 2;
				}
				// Attaching processes walk exactly this many strings, so it must rise by one for
				// each string placed in the block.
				if (s_sharedHeader)
					s_sharedHeader->count++;
			}
			// A resize is reported only when an initial size was asked for, since only then was
			// the set expected to hold everything.
			if (stashSetGetMaxSize(alloc_add_string_table) != slotsBefore && ever_called_stringCacheSetInitialSize &&
				!s_resizeErrorsDisabled) {
				s_pendingResizeReports++;
				TimedCallback_Run(stringCacheError, (void *)(intptr_t)0, 0, "Run:stringCacheError");
			}
		}
		PERFINFO_AUTO_STOP();
	}
	if (!ret) {
		scFatal("ret", NULL);
		return NULL;
	}
	// In canonical-case mode a static string must match the pooled spelling exactly. The mismatch
	// is tolerated if the pooled one is a marked built-in name or lies in shared memory.
	if (isStatic && CCaseStringCache && ret != text && strcmp(ret, text)) {
		int marker = 0;
		// Markers exist only in the process that made them, so an unmarked string from shared
		// memory gets -1, meaning that its origin cannot be told here.
		if (!stashAddressFindInt(alloc_add_string_values, ret, &marker))
			marker = sharedMemoryIsPointerShared(ret) ? -1 : 0;
		if (g_setting_case_override) {
			scFatal("0", "Two static override strings with different case?");
		} else if (marker != STRINGCACHE_VALUE_STATICOVERRIDE && marker != -1) {
			scRecordAsserting();
			scDevCheckFailed(__FILE__, __LINE__,
				"The static string \"%s\" is referenced with two difference cases (\"%s\" and \"%s\"), this is invalid.  Either change the case of the newly added string to match, or add the canonical case to allocAddStringInitStaticCase().",
				ret, text, ret);
			scClearAsserting();
		}
	}
	return ret;
}

const char *allocAddStringWhileLockedHashed_dbg(const char *text, uint32_t hash, uint32_t length, const char *file, int line)
{
	const char *ret = NULL;
	// Saves hashing and measuring for callers that already did both; hash and length must be those
	// the set itself would use for this text. A miss takes the ordinary path, which looks the text
	// up again before adding it.
	if (text && stashSetFindHashedLength(alloc_add_string_table, text, hash, length, &ret) && ret)
		return ret;
	return allocAddStringWhileLocked_dbg(text, 0, 0, file, line);
}

// Backslashes to '/', doubled slashes collapsed from the second character
// on (a leading "//" stays), into buf (size bytes) or, when longer, a heap
// block (*heap). Null when the text needs no change.
static char *scNormalisedPath(const char *text, char *buf, size_t size, char **heap)
{
	bool needed = false;
	// The test for a double slash starts at the second character, so a path whose only double
	// slash is the leading one needs no copy.
	for (const char *p = text; *p && !needed; p++)
		needed = *p == '\\' || (p > text && p[0] == '/' && p[1] == '/');
	if (!needed)
		return NULL;
	size_t n = strlen(text);
	char *w = buf;
	// The result never grows, so the length of the input plus its NUL is enough. The caller frees
	// the heap block.
	if (n + 1 > size)
		w = *heap = (char *)memTrackMalloc(n + 1, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	size_t k = 0;
	for (size_t i = 0; i < n; i++) {
		char c = text[i] == '\\' ? '/' : text[i];
		// With k >= 2 the first two slashes survive: "//srv//a\b" becomes "//srv/a/b", and "///a"
		// becomes "//a".
		if (c == '/' && k >= 2 && w[k - 1] == '/')
			continue;
		w[k++] = c;
	}
	w[k] = 0;
	return w;
}

const char *allocAddString_dbg(const char *text, int ccase, int normalisePath, int isStatic, const char *file, int line)
{
	if (!text)
		return NULL;
	// The built-in names go in ahead of the caller's string, because the spelling that is pooled
	// first is the one that stays.
	if (!s_staticsAdded)
		allocAddStringInitStaticCase();
	char local[1024];
	char *heap = NULL;
	char *normalised = normalisePath && *text ? scNormalisedPath(text, local, sizeof(local), &heap) : NULL;
	if (normalised)
		text = normalised;
	const char *ret = NULL;
	// Taken once, so the whole lookup runs on one set even if a larger one is published meanwhile.
	StashSet set = alloc_add_string_table;
	// A hit needs no lock. A miss proves nothing, since another thread may be adding the same
	// text, so the locked path searches again.
	if (s_locklessRead && set && stashSetFind(set, text, &ret)) {
	} else if (!stringCacheLock()) {
		ret = kCannotLock;
	} else {
		ret = allocAddStringWhileLocked_dbg(text, ccase, isStatic, file, line);
		stringCacheUnlock();
	}
	if (heap)
		memTrackFree(heap, MEMTRACK_BLOCK_ORDINARY);
	return ret;
}

const char *allocFindString(const char *text)
{
	if (!text)
		return NULL;
	const char *ret = NULL;
	StashSet set = alloc_add_string_table;
	// Without the lock a string being added at this moment may be missed, and null is then
	// returned as for an unknown text.
	if (s_locklessRead && set)
		return stashSetFind(set, text, &ret) ? ret : NULL;
	if (!stringCacheLock())
		return kCannotLock;
	if (!stashSetFind(alloc_add_string_table, text, &ret))
		ret = NULL;
	stringCacheUnlock();
	return ret;
}

const char *allocAddCaseSensitiveString(const char *text)
{
	if (!text)
		return NULL;
	const char *pooled = allocFindString(text);
	// The pooled string serves only if its case matches exactly. With "Fire" pooled, a request for
	// "FIRE" goes on to the case-exact table.
	if (pooled && pooled != kCannotLock && !strcmp(pooled, text))
		return pooled;
	if (!stringCacheLock())
		return kCannotLock;
	// Keys are copied and never released, so the pointers returned from this table stay valid.
	if (!s_caseExact)
		s_caseExact = stashTableCreateWithStringKeys_dbg(128, (StashTableMode)(StashDeepCopyKeys_NeverRelease | StashCaseSensitive),
			__FILE__, __LINE__);
	const void *key = NULL;
	if (!stashFindKey(s_caseExact, text, &key)) {
		// The value 1 is a placeholder. The key is looked up again because the caller needs the
		// table's copy, not the text passed in.
		if (!stashAddInt(s_caseExact, text, 1, false) || !stashFindKey(s_caseExact, text, &key))
			scFatal("0", "Case-exact string table refused a string");
	}
	stringCacheUnlock();
	return (const char *)key;
}

// ---------------------------------------------------------------------------
// Switches
// ---------------------------------------------------------------------------

void stringCacheSetInitialSize(uint32_t numStrings)
{
	// Adds 30 percent of headroom: 10000 strings give 13000. The product is 32-bit, so numStrings
	// must not exceed 330382099.
	uint32_t size = numStrings * 13u / 10u;
	// Asking twice for the same size is allowed.
	if (ever_called_stringCacheSetInitialSize && s_initialSizeGiven != size)
		assertmsg(0, "Two different callers to stringCacheSetInitialSize()");
	// The size is used only when the set is created, so this call must precede the first use of
	// the lock.
	if (alloc_add_string_table)
		assertmsg(0, "Something added to the StringCache before calling stringCacheSetInitialSize().");
	ever_called_stringCacheSetInitialSize = true;
	s_initialSizeGiven = size;
	alloc_add_string_initial_size = size;
}

void stringCacheResetInitialSizeCheck(void)
{
	// Lets a later caller give another size. It also stops resize reports, which depend on the
	// same flag, until a size is given again.
	ever_called_stringCacheSetInitialSize = false;
}

void stringCacheMarkAutoRunsDone(void)
{
	// From here on adding a static string is reported, even if its text is already pooled.
	s_autoRunsDone = true;
}
// Step 7: after the file system has found its data directories.
AUTO_RUN_POSTFILESYSTEM(stringCacheMarkAutoRunsDone);

void stringCacheDisableResizeErrors(void)
{
	s_resizeErrorsDisabled = true;
}

void stringCacheEnableFastGrowth(void)
{
	// The flag covers a set still to be created, and the call below covers one that exists.
	s_fastGrowth = true;
	if (alloc_add_string_table && stringCacheLock()) {
		stashSetSetFastGrowth(alloc_add_string_table, true);
		stringCacheUnlock();
	}
}

void stringCacheEnableLocklessRead(void)
{
	// An existing set may have a lookup cache and may resize in place, so it is too late once the
	// set is there.
	assertmsg(!alloc_add_string_table, "!alloc_add_string_table");
	s_locklessRead = true;
}

void stringCacheDisableLocklessRead(void)
{
	s_locklessRead = false;
}

int stringCacheIsLocklessRead(void)
{
	return s_locklessRead;
}

int stringCacheIsNearResize(void)
{
	cStashSet set = alloc_add_string_table;
	if (!set)
		return 0;
	// Measured against the count at which the set resizes, not its slot count. No lock is taken,
	// so the answer is a snapshot.
	return (double)stashSetGetCount(set) > 0.9 * (double)stashSetGetResizeSize(set);
}

int stringCacheVerify(void)
{
	// A refused lock gives 0 as well, the same result as a failed verification.
	if (!stringCacheLock())
		return 0;
	int ok = stashSetVerifyStrings(alloc_add_string_table);
	stringCacheUnlock();
	return ok;
}

uint64_t stringCacheGetRawBytes(void)
{
	return s_rawBytes;
}

uint64_t stringCacheGetEstimatedSetBytes(void)
{
	return s_setBytes;
}

// ---------------------------------------------------------------------------
// Shared block
// ---------------------------------------------------------------------------

int stringCacheIsShared(void)
{
	// Stays true after stringCacheFinishShared, which keeps the handle.
	return s_sharedHandle != NULL;
}

int stringCacheIsSharedReadOnly(void)
{
	// True only in a process that attached without writing, and only until stringCacheFinishShared
	// clears the header.
	return s_sharedHeader != NULL && !s_sharedWriting;
}

// Attaching failed part way: the chunks acquired so far are given back,
// the string block goes read-only again and this process goes on without
// it. The block's view stays mapped (a released handle keeps its view): the
// set already holds the strings read from it.
static void scDropAttachedBlock(SharedMemoryHandle *handle, SharedMemoryHandle *failedChunk)
{
	// A chunk that was not yet acquired by others may still be open for writing here; it is locked
	// before the handle is given up.
	if (failedChunk && sharedMemoryIsLocked(failedChunk))
		sharedMemoryLock(failedChunk);
	sharedMemoryRelease(failedChunk);
	for (int i = 0; i < eaSize(&ppSharedChunks); i++) {
		if (sharedMemoryIsLocked(ppSharedChunks[i]->handle))
			sharedMemoryLock(ppSharedChunks[i]->handle);
		sharedMemoryRelease(ppSharedChunks[i]->handle);
		memTrackFree(ppSharedChunks[i], MEMTRACK_BLOCK_ORDINARY);
	}
	eaDestroy(&ppSharedChunks);
	// Tested before the flag is cleared below, as only a block opened for writing has to be locked
	// again.
	if (s_sharedWriting)
		sharedMemoryLock(handle);
	sharedMemoryRelease(handle);
	sharedMemoryReleaseManagerBlock();
	// With the header and writing flag cleared, later strings go to the local store.
	s_sharedHandle = NULL;
	s_sharedHeader = NULL;
	s_sharedWriting = false;
}

// Another process filled the block: its strings join the set as they are,
// then the data chunks it listed are acquired. False when a chunk could not
// be (the block is then dropped).
static bool scAttachBlock(SharedMemoryHandle *handle, uint32_t poolSize, int attachReadOnly)
{
	if (!attachReadOnly) {
		sharedMemoryUnlockForWrite(handle);
		s_sharedWriting = true;
	}
	s_sharedWarnThreshold = poolSize;
	char *data = (char *)sharedMemoryGetDataPtr(handle);
	size_t size = sharedMemoryGetSize(handle);
	StringCacheSharedHeader *header = (StringCacheSharedHeader *)data;
	s_sharedHandle = handle;
	s_sharedHeader = header;
	if (size < sizeof(*header) || !stringCacheLock()) {
		scDropAttachedBlock(handle, NULL);
		return false;
	}
	// The recorded size is limited to the real size of the block.
	sharedMemorySetUsed(handle, header->used <= size ? header->used : size);
	const char *p = data + sizeof(*header), *end = data + size;
	// Strings lie end to end behind the header, so "ab" and "c" take 3 and 2 bytes. The walk stops
	// at the count, at the end of the block or at a string without its NUL, whichever comes first.
	for (uint32_t i = 0; i < header->count && p < end; i++) {
		const char *nul = (const char *)memchr(p, 0, (size_t)(end - p));
		if (!nul)
			break;
		const char *stored = NULL;
		if (!stashSetAdd(alloc_add_string_table, p, false, &stored))
			scFatal("0", "String cache refused a string of the shared block");
		s_rawBytes += (uint64_t)(nul - p) + 1;
		s_setBytes += 12;
		p = nul + 1;
	}
	stringCacheUnlock();
	// The list ends at the first entry without a name or at the full length of the array.
	for (int i = 0; i < MAX_SHARED_CHUNKS && header->chunks[i].name; i++) {
		StringCacheSharedChunk *c =
			(StringCacheSharedChunk *)memTrackCalloc(1, sizeof(*c), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
		c->name = header->chunks[i].name;
		c->dataName = header->chunks[i].dataName;
		// An "ExtraChunk" entry only records a data name. It has no memory to acquire, and its
		// handle stays null.
		if (fast_stricmp(c->name, "ExtraChunk")) {
			if (sharedMemoryAcquire(&c->handle, c->name) != SMAR_DataAcquired) {
				char text[512];
				quick_sprintf(text, sizeof(text),
					"Failed to acquire share data chunk %s for the string cache, shared memory disabled\n", c->name);
				printf_timed("%s", text);
				if (hkFloorHooks.isProductionMode())
					sharedMemoryReportDisabled(text);
				// Saved before c is freed. This chunk is not in ppSharedChunks yet, so the cleanup
				// has to be given its handle separately.
				SharedMemoryHandle *failed = c->handle;
				memTrackFree(c, MEMTRACK_BLOCK_ORDINARY);
				scDropAttachedBlock(handle, failed);
				return false;
			}
		}
		eaPush(&ppSharedChunks, c);
	}
	return true;
}

void stringCacheInitializeShared(const char *name, uint32_t poolSize, uint32_t numStrings, int attachReadOnly)
{
	stringCacheSetInitialSize(numStrings);
	SharedMemoryHandle *handle = NULL;
	SharedMemoryAcquireResult r = sharedMemoryAcquire(&handle, name);
	// The first process to ask for the block fills it; later ones take over its strings. With any
	// other result the cache simply works from its own memory.
	if (r == SMAR_FirstCaller) {
		disableStringCacheAccounting = 1;
		s_sharedWriting = true;
		s_sharedWarnThreshold = poolSize;
		char *data = (char *)sharedMemorySetSize(handle, (size_t)poolSize + sizeof(StringCacheSharedHeader));
		StringCacheSharedHeader *header =
			data ? (StringCacheSharedHeader *)sharedMemoryAlloc(handle, sizeof(StringCacheSharedHeader)) : NULL;
		if (!header) {
			// Shared memory is off now; the process pools in its own memory.
			sharedMemoryRelease(handle);
			// Undoes the two settings above, so the next lock creates the local store and
			// accounting runs again.
			s_sharedWriting = false;
			disableStringCacheAccounting = 0;
		} else {
			header->poolSize = poolSize;
			// The block stays open for this process's strings until stringCacheFinishShared locks
			// it.
			sharedMemoryManualLock(handle);
			s_sharedHandle = handle;
			s_sharedHeader = header;
			s_sharedCreated = true;
		}
	} else if (r == SMAR_DataAcquired) {
		scAttachBlock(handle, poolSize, attachReadOnly);
	}
	// Done after the block is set up, so that the creating process places the built-in names in
	// the block as well.
	if (!s_staticsAdded)
		allocAddStringInitStaticCase();
}

void stringCacheFinishShared(void)
{
	if (!stringCacheLock())
		return;
	if (s_sharedHeader && s_sharedWriting) {
		if (s_sharedCreated) {
			assertmsg(eaSize(&ppSharedChunks) < MAX_SHARED_CHUNKS, "Too many shared chunks, raise size of MAX_SHARED_CHUNKS");
			// Copies the chunk list into the header, where scAttachBlock reads it. The creator
			// alone does this; an attached writer leaves the list as it found it.
			for (int i = 0; i < eaSize(&ppSharedChunks) && i < MAX_SHARED_CHUNKS; i++) {
				s_sharedHeader->chunks[i].name = ppSharedChunks[i]->name;
				s_sharedHeader->chunks[i].dataName = ppSharedChunks[i]->dataName;
			}
		} else {
			for (int i = 0; i < eaSize(&ppSharedChunks); i++)
				HK_CHECK(!sharedMemoryIsLocked(ppSharedChunks[i]->handle),
					"!sharedMemoryIsLocked(ppSharedChunks[i]->pHandle)", NULL);
		}
		// Must be stored before the block is locked, and attaching processes use it to restore the
		// fill level.
		s_sharedHeader->used = (uint32_t)sharedMemoryGetUsed(s_sharedHandle);
		sharedMemoryLock(s_sharedHandle);
		disableStringCacheAccounting = 0;
	}
	// New strings now go to this process's own memory. The handle is kept, so chunks can still be
	// looked up.
	s_sharedHeader = NULL;
	s_sharedWriting = false;
	stringCacheUnlock();
}

void stringCacheAddExtraChunk(const char *dataName)
{
	// Only the creator writes the list, and only before it is finished; at any other time the call
	// does nothing.
	if (!s_sharedCreated || !s_sharedHeader)
		return;
	StringCacheSharedChunk *c = (StringCacheSharedChunk *)memTrackCalloc(1, sizeof(*c), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	c->name = allocAddString("ExtraChunk");
	c->dataName = allocAddString(dataName);
	eaPush(&ppSharedChunks, c);
}

int stringCacheAcquireSharedChunk(SharedMemoryHandle **handleOut, const char *name, const char *dataName)
{
	const char *pooledName = allocAddString(name);
	// An attached process got its chunks in scAttachBlock, so it only searches them. Returning 0
	// tells the caller that there is nothing to fill.
	if (s_sharedHandle && !s_sharedCreated) {
		for (int i = 0; i < eaSize(&ppSharedChunks); i++)
			if (ppSharedChunks[i]->name == pooledName) {
				*handleOut = ppSharedChunks[i]->handle;
				return 0;
			}
		assertmsgf(0, "Failed to find shared chunk %s, all servers must load identical shared memory chunks", name);
		return 0;
	}
	// By the pooled text, which is what the block lists and what attaching
	// processes ask for (pooling may change the case).
	int r = (int)sharedMemoryAcquire(handleOut, pooledName);
	// The process that is first to ask for a chunk records it, which puts it on the list
	// stringCacheFinishShared writes.
	if (r == SMAR_FirstCaller) {
		StringCacheSharedChunk *c = (StringCacheSharedChunk *)memTrackCalloc(1, sizeof(*c), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
		c->name = pooledName;
		c->dataName = allocAddString(dataName);
		c->handle = *handleOut;
		eaPush(&ppSharedChunks, c);
	}
	return r;
}

const char *stringCacheGetSharedChunkName(const char *dataName)
{
	// Searches without adding, so asking about an unknown name does not grow the pool. Chunk names
	// are pooled, hence the comparison by address below.
	const char *pooled = allocFindString(dataName);
	if (!pooled)
		return NULL;
	for (int i = 0; i < eaSize(&ppSharedChunks); i++)
		if (ppSharedChunks[i]->dataName == pooled)
			return ppSharedChunks[i]->name;
	return NULL;
}

SharedMemoryHandle *stringCacheFindSharedChunk(const char *pooledName)
{
	// Compares addresses, so the argument must be a pooled pointer; an equal text elsewhere in
	// memory finds nothing.
	for (int i = 0; i < eaSize(&ppSharedChunks); i++)
		if (ppSharedChunks[i]->name == pooledName)
			return ppSharedChunks[i]->handle;
	return NULL;
}

// ---------------------------------------------------------------------------
// Commands
// ---------------------------------------------------------------------------

AUTO_COMMAND ACMD_EXTERN_C;
void PrintStringCacheStats(void)
{
	int count = 0;
	// If the lock is refused the count prints as 0, while the byte totals are still shown.
	if (stringCacheLock()) {
		count = (int)stashSetGetCount(alloc_add_string_table);
		stringCacheUnlock();
	}
	printf_timed("String Cache:\n");
	printf_timed("String Count %d\n", count);
	printf_timed("Raw Memory %d\n", (int)s_rawBytes);
	printf_timed("Estimated Stashtable Memory %d\n", (int)s_setBytes);
}

// The key fitted to width characters: a longer one keeps its end (the file
// name and line) behind "...".
static const char *scShortKey(const char *key, int width, char *buf, int size)
{
	int n = (int)strlen(key);
	if (n <= width || width < 4 || width >= size)
		return key;
	memcpy(buf, "...", 3);
	// For a 60-character key and width 44 this copies the last 41 characters, from offset 19, plus
	// the NUL. Behind the three dots that makes 44 characters in 45 bytes, which is why width must
	// be below size.
	memcpy(buf + 3, key + n - (width - 3), (size_t)(width - 3) + 1);
	return buf;
}

AUTO_COMMAND ACMD_EXTERN_C;
void PrintStringCacheSources(void)
{
	if (disableStringCacheAccounting || !enableStringCacheFileLine) {
		printf_timed("String Cache File+Line Accounting is disabled.\n");
		return;
	}
	// Held over the whole listing, because adds from other threads would change the records during
	// the walk.
	if (!stringCacheLock())
		return;
	printf_timed("String Cache Sources:\n");
	int totalStrings = 0;
	int64_t totalBytes = 0, totalSet = 0, tracking = 0;
	if (s_sources) {
		StashTableIterator it;
		StashElement e;
		stashGetIterator(s_sources, &it);
		while (stashGetNextElementFull(&it, &e)) {
			const StringCacheSourceRecord *r = (const StringCacheSourceRecord *)stashElementGetPointer(e);
			char b1[64], b2[64], k[64];
			printf_timed("%44.44s %10d %10s %10s\n", scShortKey(r->key, 44, k, sizeof(k)), r->strings,
				formatUnitScaled(unitTableBytes, r->bytes, b1, sizeof(b1)),
				formatUnitScaled(unitTableBytes, r->setBytes, b2, sizeof(b2)));
			totalStrings += r->strings;
			totalBytes += r->bytes;
			totalSet += r->setBytes;
			tracking += (int64_t)strlen(r->key) + 1 + 16;
		}
	}
	char b1[64], b2[64], b3[64];
	printf_timed("Totals:    %10d %10s %10s\n", totalStrings, formatUnitScaled(unitTableBytes, totalBytes, b1, sizeof(b1)),
		formatUnitScaled(unitTableBytes, totalSet, b2, sizeof(b2)));
	printf_timed("Tracking Stash Table Size: %s\n", formatUnitScaled(unitTableBytes, tracking, b3, sizeof(b3)));
	stringCacheUnlock();
}

AUTO_COMMAND ACMD_EXTERN_C ACMD_COMMANDLINE;
void DebugFillStringCache(int count)
{
	// The number makes each text different, so the pool has to take in a new string on each round
	// of a first run. A second run with the same count finds them all.
	for (int i = 0; i < count; i++) {
		char text[64];
		quick_sprintf(text, sizeof(text), "ThisIsALongStringToFillTheCache%d", i);
		allocAddString(text);
	}
}
