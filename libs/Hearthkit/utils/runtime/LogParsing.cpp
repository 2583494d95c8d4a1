// Log line parsing (see LogParsing.h). The line is read through bounded
// ranges: nothing is written into it, so a caller's buffer is unchanged
// whatever the line holds.
#include "LogParsing.h"
#include "LogParsing_h_ast.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <windows.h>

#include <emmintrin.h>
#include <limits.h>
#include <string.h>

#include "Expression.h"
#include "ExpressionEval.h"
#include "ExpressionGenerate.h"
#include "MultiVal.h"
#include "Regex.h"
#include "autostruct.h"
#include "earray.h"
#include "earraystrings.h"
#include "error.h"
#include "estring.h"
#include "estringutil.h"
#include "expressioncontext.h"
#include "expressionfunc.h"
#include "faststring.h"
#include "filewrapper.h"
#include "intrinsics.h"
#include "memtrack.h"
#include "nameValuePair_h_ast.h"
#include "quickprintf.h"
#include "stringcache.h"
#include "superassert.h"
#include "textparser.h"
#include "textparserread.h"
#include "textparserstate.h"
#include "threadsafememorypool.h"
#include "timing.h"

// Pooled as written (the cache keeps the first form of a text it sees).
#define logPooled(text) allocAddString_dbg((text), 0, 0, 0, __FILE__, __LINE__)

int gbVerboseLogParsing;
AUTO_CMD_INT(gbVerboseLogParsing, VerboseLogParsing) ACMD_FLAGS(0x2);
int gbAlwaysFailToParseLogs;
AUTO_CMD_INT(gbAlwaysFailToParseLogs, AlwaysFailToParseLogs) ACMD_FLAGS(0x2);
int gbAlwaysParseAllActions;
AUTO_CMD_INT(gbAlwaysParseAllActions, AlwaysParseAllActions) ACMD_COMMENT("if true, then try to parse all serverLogs regardless of whether the action name seems to be one that we want");
int gbLogCountingMode;
AUTO_CMD_INT(gbLogCountingMode, LogCountingMode) ACMD_EARLYCOMMANDLINE ACMD_ACCESSLEVEL(0);
int gbEnableActivityParsing = 1;
AUTO_CMD_INT(gbEnableActivityParsing, setEnableActivityParsing) ACMD_COMMENT("Option to allow disabling of activity parsing in case of problems.");
int gbParseLoadBalancingLogs;

// ---- Small bounded text helpers --------------------------------------------------------

namespace {

inline bool isDigitChar(char c)
{
	return c >= '0' && c <= '9';
}

inline char lowerChar(char c)
{
	return (c >= 'A' && c <= 'Z') ? (char)(c + 32) : c;
}

inline uint32_t load32(const char *p)
{
	uint32_t v;
	memcpy(&v, p, 4);
	return v;
}

// Whether the n bytes at a and b are equal, reading only those bytes: words
// from the start and a last word that may overlap the one before.
inline bool sameBytes(const char *a, const char *b, size_t n)
{
	if (n < 4) {
		for (size_t i = 0; i < n; i++)
			if (a[i] != b[i])
				return false;
		return true;
	}
	uint32_t diff = load32(a + n - 4) ^ load32(b + n - 4);
	for (size_t i = 0; i + 4 <= n; i += 4)
		diff |= load32(a + i) ^ load32(b + i);
	return !diff;
}

// The fields of a line are short: their first 32 bytes are looked at in
// place, sixteen at a time while sixteen remain in the range and then four at
// a time (only bytes of the range are read), before memchr takes the rest.
inline const char *findChar(const char *p, const char *end, char c)
{
	const char *stop = end - p > 32 ? p + 32 : end;
	if (stop - p >= 16) {
		const __m128i wanted = _mm_set1_epi8(c);
		for (; stop - p >= 16; p += 16) {
			uint32_t hits = (uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128((const __m128i *)p), wanted));
			if (hits)
				return p + hkCtzNonZero32(hits);
		}
	}
	const uint32_t pattern = 0x01010101u * (unsigned char)c;
	for (; stop - p >= 4; p += 4) {
		uint32_t v;
		memcpy(&v, p, 4);
		v ^= pattern;
		// The lowest marked byte is the first equal one (marks above it may
		// be false).
		uint32_t hit = (v - 0x01010101u) & ~v & 0x80808080u;
		if (hit)
			return p + (__builtin_ctz(hit) >> 3);
	}
	for (; p < stop; p++)
		if (*p == c)
			return p;
	return p < end ? (const char *)memchr(p, c, (size_t)(end - p)) : NULL;
}

const char *findLastChar(const char *p, const char *end, char c)
{
	for (const char *q = end; q > p;)
		if (*--q == c)
			return q;
	return NULL;
}

const char *findText(const char *p, const char *end, const char *needle, size_t n)
{
	if (!n)
		return p;
	for (; p && end - p >= (ptrdiff_t)n; p++) {
		p = (const char *)memchr(p, needle[0], (size_t)(end - p) - n + 1);
		if (!p)
			return NULL;
		if (!memcmp(p, needle, n))
			return p;
	}
	return NULL;
}

const char *findTextNoCase(const char *p, const char *end, const char *needle)
{
	size_t n = strlen(needle);
	if (!n)
		return p;
	char first = lowerChar(needle[0]);
	for (; end - p >= (ptrdiff_t)n; p++) {
		if (lowerChar(*p) != first)
			continue;
		size_t i = 1;
		while (i < n && lowerChar(p[i]) == lowerChar(needle[i]))
			i++;
		if (i == n)
			return p;
	}
	return NULL;
}

bool startsWith(const char *p, const char *end, const char *prefix)
{
	size_t n = strlen(prefix);
	return end - p >= (ptrdiff_t)n && !memcmp(p, prefix, n);
}

bool startsWithNoCase(const char *p, const char *end, const char *prefix)
{
	size_t n = strlen(prefix);
	if (end - p < (ptrdiff_t)n)
		return false;
	for (size_t i = 0; i < n; i++)
		if (lowerChar(p[i]) != lowerChar(prefix[i]))
			return false;
	return true;
}

// Digits after an optional '-' beyond nine: the 64-bit steps with saturation.
bool longWholeInteger(const char *p, const char *end, bool neg, int64_t *out)
{
	uint64_t v = 0;
	bool saturated = false;
	for (; p < end; p++) {
		if (!isDigitChar(*p))
			return false;
		unsigned d = (unsigned)(*p - '0');
		// No 64-bit division per digit (a library call on this target).
		if (saturated || v > UINT64_MAX / 10 || (v == UINT64_MAX / 10 && d > UINT64_MAX % 10))
			saturated = true;
		else
			v = v * 10 + d;
	}
	if (neg)
		*out = (saturated || v > (uint64_t)INT64_MAX + 1) ? INT64_MIN : (int64_t)(0 - v);
	else
		*out = (saturated || v > (uint64_t)INT64_MAX) ? INT64_MAX : (int64_t)v;
	return true;
}

// An action ending in "Dup" (case ignored) is a duplicate.
inline bool endsWithDup(const char *p, const char *end)
{
	return end - p >= 3 && lowerChar(end[-3]) == 'd' && lowerChar(end[-2]) == 'u' && lowerChar(end[-1]) == 'p';
}

// The whole range [p, end) as a signed integer (optional '-', at least one
// digit, nothing else); saturates at the 64-bit limits.
inline bool wholeInteger(const char *p, const char *end, int64_t *out)
{
	bool neg = false;
	if (p < end && *p == '-') {
		neg = true;
		p++;
	}
	if (p >= end)
		return false;
	if (end - p > 9)
		return longWholeInteger(p, end, neg, out);
	// Nine digits fit 32 bits: no saturation to watch for.
	uint32_t v32 = 0;
	for (; p < end; p++) {
		unsigned d = (unsigned)(unsigned char)*p - '0';
		if (d > 9)
			return false;
		v32 = v32 * 10 + d;
	}
	*out = neg ? -(int64_t)v32 : (int64_t)v32;
	return true;
}

// A copy of [p, end) into buf (size bytes); false when it does not fit.
bool copyToken(char *buf, size_t size, const char *p, const char *end)
{
	size_t n = (size_t)(end - p);
	if (n + 1 > size)
		return false;
	memcpy(buf, p, n);
	buf[n] = 0;
	return true;
}

void estrSetRange(char **estr, const char *p, const char *end)
{
	estrClear(estr);
	if (end > p)
		estrConcat(estr, p, (uint32_t)(end - p));
}

// Names found before, by their exact bytes: a registered name keeps its type
// (a second type of one name is refused), so a hit needs no trie walk.
// Unknown names are not kept (a type registered later would be missed).
struct TypeMemo {
	uint8_t len;
	char text[15];
	GlobalType type;
};
TypeMemo s_typeMemo[16];

inline unsigned typeMemoSlot(const char *p, size_t n)
{
	return ((unsigned)(unsigned char)p[0] * 7u + (unsigned)(unsigned char)p[n - 1] + (unsigned)n) & 15u;
}

GlobalType __attribute__((noinline)) lookUpTypeInTrie(const char *p, const char *end, TypeMemo *memo, bool *known)
{
	char buf[64];
	size_t n = (size_t)(end - p);
	if (end <= p || !copyToken(buf, sizeof(buf), p, end))
		return GLOBALTYPE_NONE;
	GlobalType t = GlobalTypeTrieFind(GlobalTypeNameAndShortNameTrie(), buf);
	*known = t != GLOBALTYPE_NONE || !fast_stricmp(buf, "InvalidType");
	if (*known && memo) {
		memcpy(memo->text, p, n);
		memo->len = (uint8_t)n;
		memo->type = t;
	}
	return t;
}

// A type name by name or short name; "InvalidType" gives 0 with *known set.
inline GlobalType lookUpType(const char *p, const char *end, bool *known)
{
	*known = false;
	size_t n = end > p ? (size_t)(end - p) : 0;
	TypeMemo *memo = NULL;
	if (n && n <= sizeof(s_typeMemo[0].text)) {
		memo = &s_typeMemo[typeMemoSlot(p, n)];
		if (memo->len == n && sameBytes(memo->text, p, n)) {
			*known = true;
			return memo->type;
		}
	}
	return lookUpTypeInTrie(p, end, memo, known);
}

// Pooled action names by their exact bytes (pooled strings live as long as
// the process).
struct PooledMemo {
	uint8_t len;
	char text[31];
	const char *pooled;
};
PooledMemo s_actionMemo[32];

const char *pooledAction(const char *action, size_t n)
{
	if (!n || n > sizeof(s_actionMemo[0].text))
		return logPooled(action);
	PooledMemo *memo = &s_actionMemo[((unsigned)(unsigned char)action[0] * 5u +
		(unsigned)(unsigned char)action[n - 1] * 3u + (unsigned)n) & 31u];
	if (memo->pooled && memo->len == n && !memcmp(memo->text, action, n))
		return memo->pooled;
	const char *pooled = logPooled(action);
	memcpy(memo->text, action, n);
	memo->len = (uint8_t)n;
	memo->pooled = pooled;
	return pooled;
}

} // namespace

// ---- Records and recycling -------------------------------------------------------------

struct PreparsedEntry {
	ParseTable *table;
	void *log; // the cached struct
	uint32_t lastUse;
	volatile LONG refCount;
};

// One recycled record kind: released records wait for the recycling thread,
// which resets them and puts them on the ready list for the next allocation.
// The lists sit on cache lines of their own: the parsing thread pushes
// released records and pops ready ones while the recycling thread does the
// opposite, and neither list's line may carry the other's traffic (or the
// parser's counters).
struct RecycledKind {
	alignas(64) SLIST_HEADER released;
	alignas(64) SLIST_HEADER ready;
	alignas(64) ThreadSafeMemoryPool pool;
	ParseTable *tpi;
	size_t size;
	const char *name;
	void (*clearLinks)(void *record); // the words the reset leaves
	void (*reset)(void *record);
	void (*prefetchKept)(const void *record); // the storage a reset record keeps
};

static void clearLogLinks(void *record)
{
	ParsedLog *log = (ParsedLog *)record;
	log->pRecycleLink = NULL;
	log->pPreParsed = NULL;
}

static void clearObjInfoLinks(void *record)
{
	((ParsedLogObjInfo *)record)->pRecycleLink = NULL;
}

// A block with a header in front of the text or array it points at (EString,
// EArray): header and first bytes are asked into the cache.
static inline void prefetchHeaded(const void *p)
{
	if (p) {
		hkPrefetchWrite((const char *)p - 20);
		hkPrefetchWrite(p);
	}
}

static void prefetchLogKept(const void *record)
{
	const ParsedLog *log = (const ParsedLog *)record;
	prefetchHeaded(log->pKeptMessage);
	prefetchHeaded(log->pKeptRawLogLine);
	prefetchHeaded(log->ppPairs);
	prefetchHeaded(log->ppKeptPairs);
	prefetchHeaded(log->ppSparePairs);
	if (log->pPairsText)
		hkPrefetchWrite(log->pPairsText);
}

static void prefetchObjInfoKept(const void *record)
{
	const ParsedLogObjInfo *info = (const ParsedLogObjInfo *)record;
	prefetchHeaded(info->pKeptObjName);
	prefetchHeaded(info->pKeptOwnerName);
}

static void resetLog(void *record);
static void resetObjInfo(void *record);

static RecycledKind s_logs = {{}, {}, {}, parse_ParsedLog, sizeof(ParsedLog), "ParsedLog", clearLogLinks, resetLog,
	prefetchLogKept};
static RecycledKind s_objInfos = {{}, {}, {}, parse_ParsedLogObjInfo, sizeof(ParsedLogObjInfo), "ParsedLogObjInfo",
	clearObjInfoLinks, resetObjInfo, prefetchObjInfoKept};
static RecycledKind *const s_kinds[] = {&s_logs, &s_objInfos};
struct alignas(64) RecyclePendingCount {
	volatile LONG value;
};
static RecyclePendingCount s_recyclePending;
#define RECYCLE_BACKLOG_LIMIT 4096
static INIT_ONCE s_recyclerOnce = INIT_ONCE_STATIC_INIT;
static HANDLE s_recyclerReady;

void ParsedLogPoolsInit(void)
{
	for (RecycledKind *k : s_kinds)
		if (!k->pool.structSize)
			tsmpInit(&k->pool, 2048, k->size, 8, k->name, "LogParsing.cpp");
}

static void *kindNew(RecycledKind *k)
{
	void *record = tsmpCalloc(&k->pool);
	StructInit(k->tpi, record);
	return record;
}

static void kindReset(RecycledKind *k, void *record)
{
	k->reset(record);
	k->clearLinks(record);
}

// Resets every released record of the kind; true when there was one. The
// released list is taken whole and the reset records are handed over
// together, so the lists' lines move between the threads once a batch
// rather than once a record.
static bool kindRecycle(RecycledKind *k)
{
	PSLIST_ENTRY e = InterlockedFlushSList(&k->released);
	if (!e)
		return false;
	PSLIST_ENTRY done = NULL;
	LONG count = 0;
	while (e) {
		PSLIST_ENTRY next = e->Next;
		kindReset(k, e);
		e->Next = done;
		done = e;
		count++;
		e = next;
	}
	while (done) {
		PSLIST_ENTRY next = done->Next;
		InterlockedPushEntrySList(&k->ready, done);
		done = next;
	}
	InterlockedExchangeAdd(&s_recyclePending.value, -count);
	return true;
}

// The ready records are last written by the recycling thread, and a record
// and the buffers it keeps are far from this thread's cache after a round
// through the lists: each allocation asks the record two places down the
// ready list into the cache, and the buffers of the record at the head (its
// own lines were asked for at the allocation before). The list is read
// without its lock: the head and its link are record pointers or null (pool
// records are never freed), a stale one only wastes a hint, and prefetches
// never fault.
static void prefetchReady(RecycledKind *k)
{
	const PSLIST_ENTRY head = *(PSLIST_ENTRY volatile *)&k->ready.Next.Next;
	if (!head)
		return;
	k->prefetchKept(head);
	const char *after = (const char *)*(PSLIST_ENTRY volatile *)&head->Next;
	if (!after)
		return;
	for (size_t at = 0; at < k->size; at += 64)
		hkPrefetchWrite(after + at);
	hkPrefetchWrite(after + k->size - 1);
}

static void *kindAlloc(RecycledKind *k)
{
	if (PSLIST_ENTRY e = InterlockedPopEntrySList(&k->ready)) {
		k->clearLinks(e);
		prefetchReady(k);
		return e;
	}
	// A recycling thread that falls behind does not let the backlog grow
	// without bound: past it the caller resets a released record itself.
	if (s_recyclePending.value > RECYCLE_BACKLOG_LIMIT) {
		if (PSLIST_ENTRY e = InterlockedPopEntrySList(&k->released)) {
			kindReset(k, e);
			InterlockedDecrement(&s_recyclePending.value);
			return e;
		}
	}
	return kindNew(k);
}

static void kindRelease(RecycledKind *k, void *record)
{
	InterlockedIncrement(&s_recyclePending.value);
	InterlockedPushEntrySList(&k->released, (PSLIST_ENTRY)record);
}

static DWORD WINAPI ParsedLogRecycleThread(LPVOID param)
{
	(void)param;
	SetEvent(s_recyclerReady);
	for (;;) {
		bool any = kindRecycle(&s_logs);
		any = kindRecycle(&s_objInfos) || any;
		if (!any)
			Sleep(1);
	}
	return 0;
}

static BOOL CALLBACK recyclerStartOnce(PINIT_ONCE once, PVOID param, PVOID *context)
{
	(void)once, (void)param, (void)context;
	ParsedLogPoolsInit();
	for (RecycledKind *k : s_kinds) {
		InitializeSListHead(&k->released);
		InitializeSListHead(&k->ready);
	}
	for (int i = 0; i < 64; i++) {
		InterlockedPushEntrySList(&s_logs.ready, (PSLIST_ENTRY)kindNew(&s_logs));
		InterlockedPushEntrySList(&s_objInfos.ready, (PSLIST_ENTRY)kindNew(&s_objInfos));
	}
	// A plain system thread; the start waits until it runs its loop.
	s_recyclerReady = CreateEventA(NULL, TRUE, FALSE, NULL);
	HANDLE thread = CreateThread(NULL, 0, ParsedLogRecycleThread, NULL, 0, NULL);
	assertmsg(thread, "the log recycling thread could not be created");
	if (thread) {
		WaitForSingleObject(s_recyclerReady, INFINITE);
		CloseHandle(thread);
	}
	return TRUE;
}

// Set once the start has completed: the record calls of every line then skip
// the once-call.
static volatile LONG s_recyclerStarted;

static void ParsedLogRecyclerStart(void)
{
	if (s_recyclerStarted)
		return;
	InitOnceExecuteOnce(&s_recyclerOnce, recyclerStartOnce, NULL, NULL);
	InterlockedExchange(&s_recyclerStarted, 1);
}

ParsedLog *ParsedLogAlloc(void)
{
	ParsedLogRecyclerStart();
	return (ParsedLog *)kindAlloc(&s_logs);
}

ParsedLogObjInfo *ParsedLogObjInfoAlloc(void)
{
	ParsedLogRecyclerStart();
	return (ParsedLogObjInfo *)kindAlloc(&s_objInfos);
}

void ParsedLogObjInfoRelease(ParsedLogObjInfo *info)
{
	if (!info)
		return;
	ParsedLogRecyclerStart();
	kindRelease(&s_objInfos, info);
}

void ParsedLogReleaseObjInfo(ParsedLog *log)
{
	if (!log || !log->pObjInfo)
		return;
	ReleasePreparsedStruct(log);
	ParsedLogObjInfo *info = log->pObjInfo;
	log->pObjInfo = NULL;
	ParsedLogObjInfoRelease(info);
}

void ParsedLogRelease(ParsedLog *log)
{
	if (!log)
		return;
	ParsedLogRecyclerStart();
	ReleasePreparsedStruct(log);
	ParsedLogReleaseObjInfo(log);
	kindRelease(&s_logs, log);
}

int ParsedLogRecyclePending(void)
{
	return (int)s_recyclePending.value;
}

static void destroyPairArray(NameValuePair ***pairs, bool intoText)
{
	for (int i = 0; i < eaSize(pairs); i++) {
		NameValuePair *pair = (*pairs)[i];
		if (intoText) {
			pair->pName = NULL;
			pair->pValue = NULL;
		}
		StructDestroy(parse_NameValuePair, pair);
	}
	eaDestroy(pairs);
}

static void freePairs(ParsedLog *log)
{
	destroyPairArray(&log->ppPairs, log->pPairsText != NULL);
	destroyPairArray(&log->ppKeptPairs, true);
	destroyPairArray(&log->ppSparePairs, true);
	if (log->pPairsText) {
		memTrackFree(log->pPairsText, MEMTRACK_BLOCK_ORDINARY);
		log->pPairsText = NULL;
	}
	log->iPairsTextCapacity = 0;
}

// Texts and pair storage up to this size stay with a record between parses.
#define KEPT_TEXT_LIMIT 4096
#define KEPT_PAIRS_LIMIT 64

// Empties the pairs but keeps their storage for the next split: the records
// that point into the kept copy become spares. Pairs that own their texts
// (ParseTradeLog's), and storage past the limits, are freed. The parsing
// thread's call: it touches the pairs' own memory.
static void emptyPairs(ParsedLog *log)
{
	if (log->ppKeptPairs) {
		if (!eaSize(&log->ppPairs)) {
			eaDestroy(&log->ppPairs);
			log->ppPairs = log->ppKeptPairs;
		} else {
			destroyPairArray(&log->ppKeptPairs, true);
		}
		log->ppKeptPairs = NULL;
	}
	if (!log->pPairsText || !log->iPairsTextCapacity || log->iPairsTextCapacity > KEPT_TEXT_LIMIT ||
		eaSize(&log->ppPairs) + eaSize(&log->ppSparePairs) > KEPT_PAIRS_LIMIT) {
		freePairs(log);
		return;
	}
	for (int i = 0; i < eaSize(&log->ppPairs); i++)
		eaPush(&log->ppSparePairs, log->ppPairs[i]); // their texts are set again when they are used
	eaSetSize(&log->ppPairs, 0);
	log->pPairsText[0] = 0;
}

// The pairs point into their text copy: records and copy go before the
// struct's own columns are destroyed.
static int ParsedLogDestroyCallback(ParsedLog *log, int eventType, void *extra)
{
	(void)extra;
	if (log && eventType == 6) {
		ReleasePreparsedStruct(log);
		freePairs(log);
		estrDestroy(&log->pKeptMessage);
		estrDestroy(&log->pKeptRawLogLine);
		// An ObjInfo goes back to its pool, or is destroyed with its log:
		// its kept names go here.
		if (ParsedLogObjInfo *info = log->pObjInfo) {
			estrDestroy(&info->pKeptObjName);
			estrDestroy(&info->pKeptOwnerName);
		}
	}
	return 1;
}
AUTO_FIXUPFUNC(ParsedLogDestroyCallback, ParsedLog);

// A text column's buffer goes aside when its record is reset and serves the
// column's next text, so that a recycled record parses its next line without
// a trip to the heap. The recycling thread only moves pointers: the
// buffers' memory stays in the parsing thread's cache. A record that was
// given a text past the limit has its texts freed by the reset.
static void keepText(char **slot, char **kept, bool big)
{
	if (*slot && !*kept && !big) {
		*kept = *slot; // emptied when it is set again
		*slot = NULL;
	}
}

// Sets a text column to [p, end), in its kept buffer when it has none.
static void setKeptText(char **slot, char **kept, uint8_t *big, const char *p, const char *end)
{
	if (end > p && !*slot && *kept) {
		*slot = *kept;
		*kept = NULL;
	}
	if (end - p > KEPT_TEXT_LIMIT)
		*big = 1;
	estrSetRange(slot, p, end);
}

// Both resets are StructResetVoid, with the kept storage out of its reach.
// Pairs into their text copy are kept as they are (a second set, owned
// pairs or a copy past the limit are freed here).
static void resetLog(void *record)
{
	ParsedLog *log = (ParsedLog *)record;
	ReleasePreparsedStruct(log);
	if (log->iPairsTextCapacity > KEPT_TEXT_LIMIT) {
		freePairs(log);
	} else if (log->ppPairs && log->pPairsText && !log->ppKeptPairs) {
		log->ppKeptPairs = log->ppPairs;
		log->ppPairs = NULL;
	} else if (log->ppPairs) {
		emptyPairs(log);
	}
	keepText(&log->pMessage, &log->pKeptMessage, log->bBigTexts);
	keepText(&log->pRawLogLine, &log->pKeptRawLogLine, log->bBigTexts);
	NameValuePair **pairs = log->ppPairs, **spares = log->ppSparePairs, **keptPairs = log->ppKeptPairs;
	char *pairsText = log->pPairsText;
	uint32_t capacity = log->iPairsTextCapacity;
	char *message = log->pKeptMessage, *rawLine = log->pKeptRawLogLine;
	log->ppPairs = log->ppSparePairs = log->ppKeptPairs = NULL;
	log->pPairsText = log->pKeptMessage = log->pKeptRawLogLine = NULL;
	log->iPairsTextCapacity = 0;
	StructResetVoid(parse_ParsedLog, log);
	log->ppPairs = pairs;
	log->ppSparePairs = spares;
	log->ppKeptPairs = keptPairs;
	log->pPairsText = pairsText;
	log->iPairsTextCapacity = capacity;
	log->pKeptMessage = message;
	log->pKeptRawLogLine = rawLine;
	log->bBigTexts = 0;
}

static void resetObjInfo(void *record)
{
	ParsedLogObjInfo *info = (ParsedLogObjInfo *)record;
	keepText(&info->pObjName, &info->pKeptObjName, info->bBigTexts);
	keepText(&info->pOwnerName, &info->pKeptOwnerName, info->bBigTexts);
	char *name = info->pKeptObjName, *owner = info->pKeptOwnerName;
	info->pKeptObjName = info->pKeptOwnerName = NULL;
	StructResetVoid(parse_ParsedLogObjInfo, info);
	info->pKeptObjName = name;
	info->pKeptOwnerName = owner;
	info->bBigTexts = 0;
}


static void splitPairs(ParsedLog *log, const char *text, const char *separators)
{
	emptyPairs(log);
	GetNameValuePairsFromStringReusing(
		text, &log->ppPairs, separators, &log->pPairsText, &log->iPairsTextCapacity, &log->ppSparePairs);
}

// ---- Restrictions ------------------------------------------------------------------------

// Whether the restrictions carry a non-empty action table (read on every line).
static inline bool actionFilterOn(const LogParsingRestrictions *r)
{
	return r->actionTable && r->actionTable->uiValidValues;
}

// The action filter's answers by the action's exact bytes. Every line asks
// for its action (most to be refused), and the table hashes and compares
// without regard to case; the memo holds one table's answers and is emptied
// when another table is asked, when the two calls below change a table, or
// when the table's cells, count or occupancy are not those it was filled
// under (a table is to be changed through those calls).
struct ActionFilterMemo {
	uint8_t len; // 0: empty
	uint8_t listed;
	uint8_t serverData; // the action reads "ServerData" up to its first NUL
	char text[25];
	void *types;
};
struct ActionFilterMemoKey {
	StashTable table;
	uint32_t stamp;
	StashElementImp *cells;
	uint32_t validValues;
	uint32_t size;
};
static ActionFilterMemo s_actionFilterMemo[64];
static ActionFilterMemoKey s_actionFilterMemoKey;
static uint32_t s_actionTableStamp = 1;

// The table's answer for [p, end), kept in memo (when given).
static bool __attribute__((noinline)) actionLookUp(StashTable table, const char *p, size_t n, ActionFilterMemo *memo,
	char ***types, bool *serverData)
{
	char action[128];
	*types = NULL;
	if (!copyToken(action, sizeof(action), p, p + n)) {
		*serverData = false;
		return false;
	}
	bool listed = stashFindPointer(table, action, (void **)types);
	*serverData = !strcmp(action, "ServerData");
	if (memo) {
		memcpy(memo->text, p, n);
		memo->len = (uint8_t)n;
		memo->listed = listed;
		memo->serverData = *serverData;
		memo->types = *types;
	}
	return listed;
}

static void __attribute__((noinline)) actionFilterMemoRestart(StashTable table)
{
	memset(s_actionFilterMemo, 0, sizeof(s_actionFilterMemo));
	s_actionFilterMemoKey = {table, s_actionTableStamp, table->pCells, table->uiValidValues, table->uiSize};
}

// Whether the action [p, end) is listed in the (non-empty) action table;
// *types gets its event types and *serverData whether it is "ServerData".
static inline bool actionListed(StashTable table, const char *p, const char *end, char ***types, bool *serverData)
{
	size_t n = (size_t)(end - p);
	if (!n || n > sizeof(s_actionFilterMemo[0].text))
		return actionLookUp(table, p, n, NULL, types, serverData);
	const ActionFilterMemoKey *key = &s_actionFilterMemoKey;
	if (key->table != table || key->stamp != s_actionTableStamp || key->cells != table->pCells ||
		key->validValues != table->uiValidValues || key->size != table->uiSize)
		actionFilterMemoRestart(table);
	ActionFilterMemo *memo = &s_actionFilterMemo[((unsigned)(unsigned char)p[0] * 5u +
		(unsigned)(unsigned char)p[n - 1] * 3u + (unsigned)n) & 63u];
	if (memo->len == n && sameBytes(memo->text, p, n)) {
		*types = (char **)memo->types;
		*serverData = memo->serverData;
		return memo->listed;
	}
	return actionLookUp(table, p, n, memo, types, serverData);
}

void LogParsingRestrictionsAddAction(LogParsingRestrictions *restrictions, const char *action, const char *eventType)
{
	if (!restrictions || !action || !action[0])
		return;
	if (!restrictions->actionTable)
		restrictions->actionTable = stashTableCreateWithStringKeys(16, StashDeepCopyKeys_NeverRelease);
	char **types = NULL;
	bool known = stashFindPointer(restrictions->actionTable, action, (void **)&types);
	if (eventType && eventType[0])
		eaPush(&types, strdup_dbg(eventType, __FILE__, __LINE__));
	stashAddPointer(restrictions->actionTable, action, types, true);
	s_actionTableStamp++;
	if (!known)
		eaPush(&restrictions->ppActions, strdup_dbg(action, __FILE__, __LINE__));
}

void LogParsingRestrictionsClearActions(LogParsingRestrictions *restrictions)
{
	if (!restrictions || !restrictions->actionTable)
		return;
	StashTableIterator it;
	StashElement e;
	stashGetIterator(restrictions->actionTable, &it);
	while (stashGetNextElement(&it, &e)) {
		char **types = (char **)stashElementGetPointer(e);
		eaDestroyEx(&types, NULL);
	}
	stashTableDestroy(restrictions->actionTable);
	restrictions->actionTable = NULL;
	s_actionTableStamp++;
}

static bool restrictionsNeedObject(const LogParsingRestrictions *r)
{
	return r && (actionFilterOn(r) || eaSize(&r->ppObjNames) ||
		eaSize(&r->ppOwnerNames) || r->rawLineCallback);
}

static bool regexMatchesRange(const char *pattern, const char *p, int length)
{
	static pcre2_match_data *s_match;
	pcre2_code *code = getCompiledRegex(pattern, NULL);
	if (!code)
		return false;
	if (!s_match)
		s_match = pcre2_match_data_create(1, NULL);
	return pcre2_match(code, (PCRE2_SPTR)p, (PCRE2_SIZE)length, 0, 0, s_match, NULL) >= 0;
}

static bool CheckRestrictionTextFilters(const LogParsingRestrictions *r, const char *line, int length)
{
	const char *end = line + length;
	if (eaSize(&r->ppSubstring)) {
		bool any = false;
		for (int i = 0; !any && i < eaSize(&r->ppSubstring); i++)
			any = findTextNoCase(line, end, r->ppSubstring[i]) != NULL;
		if (!any)
			return false;
	}
	for (int i = 0; i < eaSize(&r->ppSubstringInverse); i++)
		if (findTextNoCase(line, end, r->ppSubstringInverse[i]))
			return false;
	if (eaSize(&r->ppSubstringCaseSensitive)) {
		bool any = false;
		for (int i = 0; !any && i < eaSize(&r->ppSubstringCaseSensitive); i++) {
			const char *s = r->ppSubstringCaseSensitive[i];
			any = findText(line, end, s, strlen(s)) != NULL;
		}
		if (!any)
			return false;
	}
	for (int i = 0; i < eaSize(&r->ppSubstringCaseSensitiveInverse); i++) {
		const char *s = r->ppSubstringCaseSensitiveInverse[i];
		if (findText(line, end, s, strlen(s)))
			return false;
	}
	if (r->pRegex && r->pRegex[0] && !regexMatchesRange(r->pRegex, line, length))
		return false;
	if (r->pRegexInverse && r->pRegexInverse[0] && regexMatchesRange(r->pRegexInverse, line, length))
		return false;
	return true;
}

// ---- Counters ----------------------------------------------------------------------------

static int64_t s_parsedLineCount;
static uint32_t s_lastParsedTime;
static StashTable s_countingTable;

uint32_t GetLastParsedLogTime(void)
{
	return s_lastParsedTime;
}

int64_t GetParsedLineCount(void)
{
	return s_parsedLineCount;
}

static void countKey(const char *p, const char *end, int bytes)
{
	char key[128];
	if (!copyToken(key, sizeof(key), p, end))
		return;
	if (!s_countingTable)
		s_countingTable = stashTableCreateWithStringKeys(64, StashDeepCopyKeys_NeverRelease);
	int count = 0;
	stashFindInt(s_countingTable, key, &count);
	stashAddInt(s_countingTable, key, count + 1, true);
	char bytesKey[140];
	memcpy(bytesKey, key, strlen(key));
	memcpy(bytesKey + strlen(key), " bytes", 7);
	int total = 0;
	stashFindInt(s_countingTable, bytesKey, &total);
	stashAddInt(s_countingTable, bytesKey, total + bytes, true);
}

static void countName(const char *name, int bytes)
{
	countKey(name, name + strlen(name), bytes);
}

int LogCountingModeGetCount(const char *key)
{
	int count = 0;
	if (s_countingTable && key)
		stashFindInt(s_countingTable, key, &count);
	return count;
}

void LogCountingModeReset(void)
{
	if (s_countingTable)
		stashTableDestroy(s_countingTable);
	s_countingTable = NULL;
}

// ---- ServerData cache ------------------------------------------------------------------

typedef struct ServerDataEntry {
	uint32_t ip;
	uint32_t pid;
	char *map; // EString
} ServerDataEntry;

static StashTable s_serverData;

void CreateServerDataCache(void)
{
	if (!s_serverData)
		s_serverData = stashTableCreateWithStringKeys(10, StashDeepCopyKeys_NeverRelease);
}

// A dotted IPv4 text (the address read from the log, never looked up as a
// host name); 0 when it is not one.
static uint32_t dottedIp(const char *p, const char *end)
{
	uint32_t parts[4];
	int n = 0;
	while (n < 4) {
		const char *s = p;
		uint32_t v = 0;
		while (p < end && isDigitChar(*p) && p - s < 3)
			v = v * 10 + (uint32_t)(*p++ - '0');
		if (p == s || v > 255)
			return 0;
		parts[n++] = v;
		if (n < 4) {
			if (p >= end || *p != '.')
				return 0;
			p++;
		}
	}
	if (p != end)
		return 0;
	// Network byte order in memory, as the sockets layer keeps addresses.
	return parts[0] | parts[1] << 8 | parts[2] << 16 | parts[3] << 24;
}

void UpdateServerDataCache(ParsedLog *log)
{
	if (!log || !log->pObjInfo || !log->pObjInfo->pAction || strcmp(log->pObjInfo->pAction, "ServerData"))
		return;
	const char *msg = log->pMessage ? log->pMessage : "";
	const char *end = msg + estrLength(&log->pMessage);
	if (end - msg <= 3)
		return;
	const char *ipStart = msg + 3;
	const char *ipEnd = findChar(ipStart, end, ' ');
	if (!ipEnd)
		ipEnd = end;
	uint32_t ip = dottedIp(ipStart, ipEnd);
	uint32_t pid = 0;
	const char *map = NULL;
	// Each field follows a space and a three-character tag ("ID:", "MP:").
	if (ipEnd + 4 <= end) {
		const char *pidStart = ipEnd + 4;
		const char *pidEnd = findChar(pidStart, end, ' ');
		if (!pidEnd)
			pidEnd = end;
		for (const char *q = pidStart; q < pidEnd && isDigitChar(*q); q++)
			pid = pid * 10 + (uint32_t)(*q - '0');
		if (pidEnd + 4 <= end)
			map = pidEnd + 4;
	}
	CreateServerDataCache();
	ServerDataEntry *entry = NULL;
	if (!stashFindPointer(s_serverData, log->serverIdString, (void **)&entry)) {
		entry = (ServerDataEntry *)memTrackCalloc(1, sizeof(ServerDataEntry), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
		stashAddPointer(s_serverData, log->serverIdString, entry, false);
	}
	entry->ip = ip;
	entry->pid = pid;
	estrSetRange(&entry->map, map ? map : end, end);
}

// ---- Preparsed cache -------------------------------------------------------------------

static StashTable s_preparsed;
static uint32_t s_lastPrune;
static uint32_t s_testNow;

void PreparsedCacheSetTimeForTest(uint32_t now)
{
	s_testNow = now;
}

static uint32_t cacheNow(void)
{
	return s_testNow ? s_testNow : timeSecondsSince2000();
}

void CreatePreparsedStashTable(void)
{
	if (!s_preparsed) {
		s_preparsed = stashTableCreateWithStringKeys(10, StashDeepCopyKeys_NeverRelease);
		s_lastPrune = cacheNow();
	}
}

static void entryDrop(PreparsedEntry *entry, bool destroyStruct)
{
	if (InterlockedDecrement(&entry->refCount) == 0) {
		if (destroyStruct && entry->log)
			StructDestroyVoid(entry->table, entry->log);
		memTrackFree(entry, MEMTRACK_BLOCK_ORDINARY);
	}
}

void CacheStruct(ParsedLog *log, const char *key, ParseTable *table, void *structptr)
{
	CreatePreparsedStashTable();
	PreparsedEntry *entry = NULL;
	if (stashFindPointer(s_preparsed, key, (void **)&entry) && entry->refCount > 1) {
		// Logs still hold it: they keep it, the cache takes a fresh entry.
		stashRemovePointer(s_preparsed, key, NULL);
		entryDrop(entry, true);
		entry = NULL;
	}
	if (entry) {
		if (entry->log)
			StructDestroyVoid(entry->table, entry->log);
	} else {
		entry = (PreparsedEntry *)memTrackCalloc(1, sizeof(PreparsedEntry), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
		stashAddPointer(s_preparsed, key, entry, true);
	}
	entry->table = table;
	entry->log = structptr;
	entry->lastUse = cacheNow();
	entry->refCount = 2;
	log->pPreParsed = entry;
}

bool ParseAndCacheStruct(ParseTable *table, void **out, ParsedLog *log, const char *key, const char *text)
{
	void *s = StructCreate(table);
	if (!ParserReadText(text, table, s, PARSER_NOERRORFSONPARSE, "log message", __FUNCTION__, __LINE__)) {
		StructDestroyVoid(table, s);
		return false;
	}
	*out = s;
	CacheStruct(log, key, table, s);
	return true;
}

bool GetParsedStruct(ParsedLog *log, const char *key, ParseTable *table, void **out)
{
	PreparsedEntry *entry = NULL;
	if (!s_preparsed || !stashFindPointer(s_preparsed, key, (void **)&entry) || entry->table != table || !entry->log)
		return false;
	InterlockedIncrement(&entry->refCount);
	entry->lastUse = cacheNow();
	log->pPreParsed = entry;
	*out = entry->log;
	return true;
}

void ReleasePreparsedStruct(ParsedLog *log)
{
	PreparsedEntry *entry = log ? log->pPreParsed : NULL;
	if (!entry)
		return;
	log->pPreParsed = NULL;
	ParsedLogObjInfo *info = log->pObjInfo;
	if (!info) {
		entryDrop(entry, true);
		return;
	}
	// clang-format off
	assertmsg(entry->log == info->pKillEvent || entry->log == info->pGameEvent || entry->log == info->pItemGainedEvent, "pLog->pPreParsed->log == pLog->pObjInfo->pKillEvent || pLog->pPreParsed->log == pLog->pObjInfo->pGameEvent || pLog->pPreParsed->log == pLog->pObjInfo->pItemGainedEvent");
	// clang-format on
	void *shared = entry->log;
	if (InterlockedDecrement(&entry->refCount) == 0) {
		// The last holder: the struct goes with this log's ObjInfo.
		memTrackFree(entry, MEMTRACK_BLOCK_ORDINARY);
		return;
	}
	if (info->pKillEvent == shared)
		info->pKillEvent = NULL;
	if (info->pGameEvent == shared)
		info->pGameEvent = NULL;
	if (info->pItemGainedEvent == shared)
		info->pItemGainedEvent = NULL;
}

void UpdatePreparsedStashTable(void)
{
	if (!s_preparsed)
		return;
	uint32_t now = cacheNow();
	if (now - s_lastPrune < 60)
		return;
	s_lastPrune = now;
	char **stale = NULL;
	StashTableIterator it;
	StashElement e;
	stashGetIterator(s_preparsed, &it);
	while (stashGetNextElement(&it, &e)) {
		PreparsedEntry *entry = (PreparsedEntry *)stashElementGetPointer(e);
		if (now - entry->lastUse >= 60)
			eaPush(&stale, (char *)stashElementGetStringKey(e));
	}
	for (int i = 0; i < eaSize(&stale); i++) {
		PreparsedEntry *entry = NULL;
		if (stashRemovePointer(s_preparsed, stale[i], (void **)&entry))
			entryDrop(entry, true);
	}
	eaDestroy(&stale);
}

int PreparsedCacheCount(void)
{
	return (int)stashGetCount(s_preparsed);
}

int PreparsedCacheRefCount(const char *serverIdString)
{
	PreparsedEntry *entry = NULL;
	if (!s_preparsed || !stashFindPointer(s_preparsed, serverIdString, (void **)&entry))
		return -1;
	return (int)entry->refCount;
}

// ---- Message structs ---------------------------------------------------------------------

// The value after keyword up to the next CR inside [p, end): false when the
// keyword is there without a CR; *found tells whether it was there.
static bool keywordValue(const char *p, const char *end, const char *keyword, const char **valueStart,
	const char **valueEnd, bool *found)
{
	const char *k = findText(p, end, keyword, strlen(keyword));
	*found = k != NULL;
	if (!k)
		return true;
	*valueStart = k + strlen(keyword);
	*valueEnd = findChar(*valueStart, end, '\r');
	return *valueEnd != NULL;
}

bool ParseKillEventParticipant(KillEventParticipant *participant, const char *text, const char *end)
{
	const char *vs, *ve;
	bool found;
	if (!keywordValue(text, end, "isplayer ", &vs, &ve, &found))
		return false;
	if (found) {
		int64_t v = 0;
		wholeInteger(vs, ve, &v);
		participant->bIsPlayer = (uint8_t)(v != 0);
	}
	if (!participant->bIsPlayer) {
		if (!keywordValue(text, end, "rank ", &vs, &ve, &found))
			return false;
		if (found) {
			char rank[64];
			participant->pRank = copyToken(rank, sizeof(rank), vs, ve) ? logPooled(rank) : NULL;
		}
		if (!keywordValue(text, end, "CritterName ", &vs, &ve, &found))
			return false;
		estrSetRange(&participant->pName, found ? vs : end, found ? ve : end);
		if (!keywordValue(text, end, "CritterGroupName ", &vs, &ve, &found))
			return false;
		estrSetRange(&participant->pGroupName, found ? vs : end, found ? ve : end);
	}
	if (!keywordValue(text, end, "levelcombat ", &vs, &ve, &found))
		return false;
	participant->iLevel = 0;
	if (found) {
		int64_t v = 0;
		wholeInteger(vs, ve, &v);
		participant->iLevel = (int)v;
	}
	return true;
}

// Every participant block after "<name>\r\n" up to its "}"; *last gets the
// end of the last block read.
static bool parseParticipants(KillEventParticipant ***list, const char *name, const char *msg, const char *end,
	const char **last)
{
	char marker[16];
	size_t n = strlen(name);
	memcpy(marker, name, n);
	memcpy(marker + n, "\r\n", 3);
	const char *p = msg;
	while ((p = findText(p, end, marker, n + 2)) != NULL) {
		const char *blockStart = p + n + 2;
		const char *blockEnd = findChar(blockStart, end, '}');
		if (!blockEnd)
			return false;
		KillEventParticipant *part = (KillEventParticipant *)StructCreate(parse_KillEventParticipant);
		eaPush(list, part);
		if (!ParseKillEventParticipant(part, blockStart, blockEnd))
			return false;
		if (blockEnd > *last)
			*last = blockEnd;
		p = blockEnd;
	}
	return true;
}

static bool parseSignedNumber(const char **pp, const char *end, float *out)
{
	const char *p = *pp;
	char buf[48];
	const char *s = p;
	if (p < end && (*p == '-' || *p == '+'))
		p++;
	while (p < end && (isDigitChar(*p) || *p == '.'))
		p++;
	if (p == s || !copyToken(buf, sizeof(buf), s, p))
		return false;
	*out = (float)fast_atof(buf);
	*pp = p;
	return true;
}

bool ParseKillEvent(KillEvent *event, const char *message)
{
	const char *end = message + strlen(message);
	const char *last = message;
	if (!parseParticipants(&event->ppTargets, "Targets", message, end, &last) ||
		!parseParticipants(&event->ppSources, "Sources", message, end, &last))
		return false;
	const char *pos = findText(last, end, "pos ", 4);
	if (!pos)
		return false;
	const char *p = pos + 4;
	for (int i = 0; i < 3; i++) {
		if (!parseSignedNumber(&p, end, &event->vPos[i]))
			return false;
		if (i < 2) {
			if (!startsWith(p, end, ", "))
				return false;
			p += 2;
		}
	}
	if (p >= end || *p != '}')
		return false;
	event->eRegionType = LPWRT_None;
	const char *region = findText(message, end, "RegionType ", 11);
	if (region) {
		const char *r = region + 11;
		if (startsWith(r, end, "Ground"))
			event->eRegionType = LPWRT_Ground;
		else if (startsWith(r, end, "SectorSpace"))
			event->eRegionType = LPWRT_SectorSpace;
		else if (startsWith(r, end, "Space"))
			event->eRegionType = LPWRT_Space;
		else if (startsWith(r, end, "SystemMap"))
			event->eRegionType = LPWRT_SystemMap;
		else if (startsWith(r, end, "CharacterCreator"))
			event->eRegionType = LPWRT_CharacterCreator;
	}
	return true;
}

bool ParseItemGainedEvent(ItemGainedEvent *event, const char *message)
{
	const char *end = message + strlen(message);
	const char *vs, *ve;
	bool found;
	if (!keywordValue(message, end, "Count ", &vs, &ve, &found) || !found)
		return false;
	int64_t count = 0;
	if (!wholeInteger(vs, ve, &count))
		return false;
	if (!keywordValue(message, end, "ItemName ", &vs, &ve, &found) || !found)
		return false;
	event->iCount = (int)count;
	char *name = strndup_dbg(vs, (size_t)(ve - vs), __FILE__, __LINE__);
	if (event->pItemName)
		memTrackFree(event->pItemName, MEMTRACK_BLOCK_ORDINARY);
	event->pItemName = name;
	return true;
}

static const char *objAction(const ParsedLog *log)
{
	return log->pObjInfo && log->pObjInfo->pAction ? log->pObjInfo->pAction : "";
}

static bool CheckForItemGainedEvent(ParsedLog *log, const char *message, bool dup)
{
	if (strcmp(objAction(log), "EventSource") || strncmp(message, " ItemGained", 11))
		return false;
	ParsedLogObjInfo *info = log->pObjInfo;
	void *s = NULL;
	if (dup) {
		if (!GetParsedStruct(log, log->serverIdString, parse_ItemGainedEvent, &s))
			return false;
	} else {
		s = StructCreate(parse_ItemGainedEvent);
		if (!ParseItemGainedEvent((ItemGainedEvent *)s, message)) {
			StructDestroy(parse_ItemGainedEvent, s);
			return false;
		}
		CacheStruct(log, log->serverIdString, parse_ItemGainedEvent, s);
	}
	info->pItemGainedEvent = (ItemGainedEvent *)s;
	info->pAction = logPooled("ItemGainedEventSource");
	return true;
}

static bool CheckForKillsEvent(ParsedLog *log, const char *message, bool dup)
{
	const char *action = objAction(log);
	bool source = !strcmp(action, "EventSource");
	if ((!source && strcmp(action, "EventTarget")) || strncmp(message, " Kills", 6))
		return false;
	ParsedLogObjInfo *info = log->pObjInfo;
	void *s = NULL;
	if (dup) {
		if (!GetParsedStruct(log, log->serverIdString, parse_KillEvent, &s))
			return false;
	} else {
		s = StructCreate(parse_KillEvent);
		if (!ParseKillEvent((KillEvent *)s, message)) {
			StructDestroy(parse_KillEvent, s);
			return false;
		}
		CacheStruct(log, log->serverIdString, parse_KillEvent, s);
	}
	info->pKillEvent = (KillEvent *)s;
	info->pAction = logPooled(source ? "KillEventSource" : "KillEventTarget");
	return true;
}

static ParseTable *columnTable(int column)
{
	ParseTable *row = &parse_ParsedLogObjInfo[column];
	ParseTable *sub = (ParseTable *)row->subtable;
	return sub == parse_AutoStructLateBindPlaceholder ? NULL : sub;
}

static void **columnField(ParsedLogObjInfo *info, int column)
{
	return (void **)((char *)info + parse_ParsedLogObjInfo[column].storeoffset);
}

bool CheckForSpecificAction(ParsedLog *log, const char *action, int column, const char *text, int mode)
{
	ParsedLogObjInfo *info = log->pObjInfo;
	if (!info || strcmp(objAction(log), action))
		return false;
	ParseTable *table = columnTable(column);
	if (!table)
		return false;
	void *s = NULL;
	bool ok;
	if (mode == 2) {
		ok = GetParsedStruct(log, log->serverIdString, table, &s);
	} else if (mode == 1) {
		ok = ParseAndCacheStruct(table, &s, log, log->serverIdString, text);
	} else {
		s = StructCreate(table);
		ok = ParserReadText(text, table, s, PARSER_NOERRORFSONPARSE, "log message", __FUNCTION__, __LINE__) != 0;
		if (!ok)
			StructDestroyVoid(table, s);
	}
	if (!ok) {
		// The line stays a plain message.
		ParsedLogReleaseObjInfo(log);
		return true;
	}
	*columnField(info, column) = s;
	log->iParsedLogFlags |= PARSEDLOG_FLAG_STRUCT_PARSED;
	return true;
}

bool ParseTradeLog(ParsedLog *log, const char *message)
{
	const char *end = message + strlen(message);
	const char *colon = findChar(message, end, ':');
	if (!colon || !findText(message, colon, "Success", 7))
		return false;
	const char *open = findChar(colon, end, '(');
	if (!open)
		return false;
	const char *p = open + 1;
	const char *close = findChar(p, end, ')');
	if (!close)
		return false;
	int64_t sum = 0;
	while (p < close) {
		const char *space = findChar(p, end, ' ');
		int64_t v = 0;
		if (!space || !wholeInteger(p, space, &v))
			return false;
		if (space + 1 < end && space[1] == '#')
			sum += v;
		const char *comma = findChar(space, end, ',');
		if (!comma)
			return false;
		p = comma + 2;
	}
	char text[32];
	quick_sprintf(text, sizeof(text), "%I64d", sum);
	NameValuePair *pair = (NameValuePair *)StructCreate(parse_NameValuePair);
	pair->pName = strdup_dbg("ResourcesTraded", __FILE__, __LINE__);
	pair->pValue = strdup_dbg(text, __FILE__, __LINE__);
	if (log->pPairsText) {
		// Pairs pointing into a text copy cannot be mixed with owned ones.
		freePairs(log);
	}
	eaPush(&log->ppPairs, pair);
	return true;
}

bool ParseAccessLevelCommand(AccessLevelCommandInfo *info, const char *message)
{
	const char *end = message + strlen(message);
	if (!startsWithNoCase(message, end, "Access Level "))
		return false;
	const char *p = message + 13;
	int level = 0;
	while (p < end && isDigitChar(*p))
		level = level * 10 + (*p++ - '0');
	info->iAccessLevel = level;
	const char *open = findChar(message, end, '(');
	const char *close = open ? findChar(open, end, ')') : NULL;
	estrSetRange(&info->pHowCalled, open && close ? open + 1 : end, open && close ? close : end);
	static const char cmdMarker[] = "Cmd string: \"";
	static const char resultMarker[] = "\" Result String: \"";
	char *unescaped = NULL;
	const char *text = message, *textEnd = end;
	if (!findText(text, textEnd, cmdMarker, 13)) {
		estrAppendUnescaped(&unescaped, message);
		text = unescaped ? unescaped : "";
		textEnd = text + estrLength(&unescaped);
	}
	const char *cmd = findText(text, textEnd, cmdMarker, 13);
	const char *result = cmd ? findText(cmd + 13, textEnd, resultMarker, 18) : NULL;
	bool ok = cmd && result;
	if (ok) {
		// The command text without the result marker's opening quote; the
		// result without its closing quote.
		estrSetRange(&info->pCmdString, cmd + 13, result + 1 > cmd + 13 ? result + 1 - 1 : cmd + 13);
		const char *rs = result + 18;
		estrSetRange(&info->pResultString, rs, textEnd > rs ? textEnd - 1 : rs);
	}
	estrDestroy(&unescaped);
	return ok;
}

bool ParseLoadBalancingLog(ParsedLog *log, const char *message)
{
	static const char marker[] = "About to try to pick a machine to launch a server of type";
	const char *end = message + strlen(message);
	const char *m = findText(message, end, marker, sizeof(marker) - 1);
	if (!m || end - m < 58)
		return false;
	const char *typeStart = m + 58;
	const char *comma = findChar(typeStart, end, ',');
	if (!comma)
		return false;
	bool known;
	GlobalType type = lookUpType(typeStart, comma, &known);
	if (!known || type == GLOBALTYPE_NONE)
		return false;
	LoadBalancingInfo *info = (LoadBalancingInfo *)StructCreate(parse_LoadBalancingInfo);
	info->eLaunchServerType = type;
	const char *open = findChar(comma, end, '(');
	const char *close = open ? findChar(open, end, ')') : NULL;
	if (open && close)
		info->pLaunchServerCategory = strndup_dbg(open + 1, (size_t)(close - open - 1), __FILE__, __LINE__);
	bool picked = false;
	for (const char *line = findChar(m, end, '\n'); line && line < end; line = findChar(line, end, '\n')) {
		line++;
		const char *lineEnd = findChar(line, end, '\n');
		if (!lineEnd)
			lineEnd = end;
		if (startsWith(line, lineEnd, "Picked machine ")) {
			const char *name = line + 15;
			const char *nameEnd = lineEnd > name && lineEnd[-1] == '\r' ? lineEnd - 1 : lineEnd;
			info->pPickedMachine = strndup_dbg(name, (size_t)(nameEnd - name), __FILE__, __LINE__);
			picked = true;
			break;
		}
		if (line < lineEnd && *line == 'M') {
			const char *sp = findChar(line, lineEnd, ' ');
			const char *c1 = sp ? findChar(sp, lineEnd, ':') : NULL;
			if (!c1 || c1 - sp - 1 > 256)
				continue;
			const char *c2 = findChar(c1 + 1, lineEnd, ':');
			const char *cm = c2 ? findChar(c2, lineEnd, ',') : NULL;
			const char *c3 = cm ? findChar(cm, lineEnd, ':') : NULL;
			if (!c3)
				continue;
			LoadBalancingSingleMachineInfo *mi =
				(LoadBalancingSingleMachineInfo *)StructCreate(parse_LoadBalancingSingleMachineInfo);
			mi->pMachineName = strndup_dbg(sp + 1, (size_t)(c1 - sp - 1), __FILE__, __LINE__);
			char num[48];
			if (copyToken(num, sizeof(num), c2 + 1, cm))
				mi->fCPU = (float)fast_atof(num);
			if (copyToken(num, sizeof(num), cm + 1, c3))
				mi->fCPU60 = (float)fast_atof(num);
			if (copyToken(num, sizeof(num), c3 + 1, lineEnd))
				mi->iFreeMegs = fast_atoi(num);
			eaPush(&info->ppMachineInfo, mi);
		}
	}
	if (!picked) {
		StructDestroy(parse_LoadBalancingInfo, info);
		return false;
	}
	if (!log->pObjInfo)
		log->pObjInfo = ParsedLogObjInfoAlloc();
	log->pObjInfo->eObjType = log->eServerType;
	log->pObjInfo->iObjID = log->iServerID;
	log->pObjInfo->pAction = logPooled("LoadBalancing");
	log->pObjInfo->pLoadBalancing = info;
	return true;
}

// Whether text can be GenericArray struct text: it opens with a brace or
// one of the struct's field names (any other text fails to read, so the
// reader is not started for it).
static bool mayBeGenericArrayText(const char *text)
{
	while (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n')
		text++;
	if (*text == '{')
		return true;
	const char *e = text;
	while ((*e >= 'a' && *e <= 'z') || (*e >= 'A' && *e <= 'Z'))
		e++;
	static const char *const names[] = {"array", "integer", "floating", "string"};
	for (const char *name : names)
		if ((size_t)(e - text) == strlen(name) && !utils_strnicmp(text, name, (int)(e - text)))
			return true;
	return false;
}

bool CheckForStructsInMessage(ParsedLog *log, const char *message, bool dup)
{
	if (!log->pObjInfo)
		return false;
	UpdatePreparsedStashTable();
	if (CheckForItemGainedEvent(log, message, dup) || CheckForKillsEvent(log, message, dup)) {
		log->iParsedLogFlags |= PARSEDLOG_FLAG_STRUCT_PARSED;
		return true;
	}
	if (dup) {
		if (CheckForSpecificAction(log, "EventSource", PARSEDLOG_COLUMN_GAMEEVENT, message, 2) ||
			CheckForSpecificAction(log, "EventTarget", PARSEDLOG_COLUMN_GAMEEVENT, message, 2))
			return log->pObjInfo != NULL;
	}
	static const struct {
		const char *action;
		int column;
		int mode;
	} s_actions[] = {
		{"Event", PARSEDLOG_COLUMN_GAMEEVENT, 0},
		{"EventSource", PARSEDLOG_COLUMN_GAMEEVENT, 1},
		{"EventTarget", PARSEDLOG_COLUMN_GAMEEVENT, 1},
		{"ControllerPerfLog", PARSEDLOG_COLUMN_SHARDPERF, 0},
		{"LongTermData", PARSEDLOG_COLUMN_LONGTERMDATA, 0},
		{"DropSummary", PARSEDLOG_COLUMN_INVENTORYBAGSUMMARY, 0},
		{"EntKill", PARSEDLOG_COLUMN_INVENTORYBAG, 0},
		{"SurveyMission", PARSEDLOG_COLUMN_SURVEYMISSION, 0},
		{"Survey", PARSEDLOG_COLUMN_SURVEYMISSION, 0},
		{"PerfLog", PARSEDLOG_COLUMN_CLIENTPERF, 0},
		{"ControllerOverview", PARSEDLOG_COLUMN_CONTROLLEROVERVIEW, 0},
		{"StatusReport", PARSEDLOG_COLUMN_STATUSREPORT, 0},
		{"PatchCmdPerf", PARSEDLOG_COLUMN_PATCHMSGPERF, 0},
		{"MemTrackOps", PARSEDLOG_COLUMN_MEMTRACKOPS, 0},
	};
	const char *action = objAction(log);
	for (const auto &a : s_actions)
		if (a.action[0] == action[0] && CheckForSpecificAction(log, a.action, a.column, message, a.mode))
			return log->pObjInfo != NULL;
	if (!strcmp(action, "Trade"))
		return ParseTradeLog(log, message);
	if (!strcmp(action, "ServerData"))
		return false;
	if (!strcmp(action, "AccessLevelCommand")) {
		AccessLevelCommandInfo *info = (AccessLevelCommandInfo *)StructCreate(parse_AccessLevelCommandInfo);
		if (!ParseAccessLevelCommand(info, message)) {
			StructDestroy(parse_AccessLevelCommandInfo, info);
			return false;
		}
		log->pObjInfo->pAccessLevelCommand = info;
		log->iParsedLogFlags |= PARSEDLOG_FLAG_STRUCT_PARSED;
		return true;
	}
	if (mayBeGenericArrayText(message) &&
		ParserReadText(message, parse_GenericArray, &log->pObjInfo->genericArray, PARSER_NOERRORFSONPARSE,
			"log message", __FUNCTION__, __LINE__)) {
		log->iParsedLogFlags |= PARSEDLOG_FLAG_STRUCT_PARSED;
		return true;
	}
	else if (mayBeGenericArrayText(message))
		StructResetVoid(parse_GenericArray, &log->pObjInfo->genericArray); // what the failed read left
	splitPairs(log, message, ",");
	return false;
}

// ---- The object descriptor -------------------------------------------------------------

bool ParseProjSpecificPairs(ParsedLogObjInfo *info, const char *text, int length)
{
	const char *p = text, *end = text + length;
	while (p < end) {
		const char *comma = findChar(p, end, ',');
		const char *itemEnd = comma ? comma : end;
		const char *s = p, *e = itemEnd;
		while (s < e && (*s == ' ' || *s == '\t'))
			s++;
		while (e > s && (e[-1] == ' ' || e[-1] == '\t'))
			e--;
		if (s < e) {
			const char *space = findChar(s, e, ' ');
			if (!space)
				return false;
			const char *v = space;
			while (v < e && *v == ' ')
				v++;
			if (v >= e)
				return false;
			ProjSpecificParsedLogObjInfo *pair =
				(ProjSpecificParsedLogObjInfo *)StructCreate(parse_ProjSpecificParsedLogObjInfo);
			pair->pKey = strndup_dbg(s, (size_t)(space - s), __FILE__, __LINE__);
			pair->pVal = strndup_dbg(v, (size_t)(e - v), __FILE__, __LINE__);
			eaPush(&info->ppProjSpecific, pair);
		}
		p = comma ? comma + 1 : end;
	}
	return true;
}

static bool nameInList(char **list, const char *p, const char *end)
{
	size_t n = (size_t)(end - p);
	for (int i = 0; i < eaSize(&list); i++)
		if (strlen(list[i]) == n && !utils_strnicmp(list[i], p, (int)n))
			return true;
	return false;
}

static inline bool idOf(const char *p, const char *end, uint32_t *out)
{
	int64_t v;
	if (!wholeInteger(p, end, &v))
		return false;
	*out = (uint32_t)v;
	return true;
}

enum DescriptorResult { DESC_OK, DESC_FAIL_LINE, DESC_PLAIN };

// An object descriptor read from the message: ranges into it, copied into
// an ObjInfo only once the line has passed.
struct Descriptor {
	GlobalType type;
	uint32_t id, owner;
	const char *name, *nameEnd, *ownerName, *ownerNameEnd, *pairs, *pairsEnd;
	bool critter;
};

static bool projPairsValid(const char *p, const char *end)
{
	while (p < end) {
		const char *comma = findChar(p, end, ',');
		const char *e = comma ? comma : end;
		while (p < e && (*p == ' ' || *p == '\t'))
			p++;
		while (e > p && (e[-1] == ' ' || e[-1] == '\t'))
			e--;
		if (p < e) {
			const char *space = findChar(p, e, ' ');
			if (!space)
				return false;
		}
		p = comma ? comma + 1 : end;
	}
	return true;
}

// Parses "type[...]" (and an optional "[pairs]") at the start of msg;
// *after gets the position after the descriptor.
static DescriptorResult parseDescriptor(Descriptor *d, const char *msg, const char *end,
	const LogParsingRestrictions *r, const char **after)
{
	const char *open = findChar(msg, end, '[');
	if (!open)
		return DESC_PLAIN;
	bool known;
	GlobalType type = lookUpType(msg, open, &known);
	if (!known)
		return DESC_PLAIN;
	d->type = type;
	const char *close = findChar(open, end, ']');
	if (!close)
		return DESC_PLAIN;
	const char *in = open + 1;
	const char *at = findChar(in, close, '@');
	const char *space = findChar(in, close, ' ');
	bool hasNames = eaSize(&r->ppObjNames) || eaSize(&r->ppOwnerNames);
	if (type == GLOBALTYPE_ENTITYCRITTER) {
		const char *idEnd = space ? space : close;
		if (!idOf(in, idEnd, &d->id))
			return DESC_PLAIN;
		if (space) {
			d->name = space + 1;
			d->nameEnd = close;
		}
		d->critter = true;
	} else if (at && (!space || at < space)) {
		// id "@" owner [space name "@" owner name]
		const char *ownerIdEnd = space ? space : close;
		if (!idOf(in, at, &d->id) || !idOf(at + 1, ownerIdEnd, &d->owner))
			return DESC_PLAIN;
		if (space) {
			d->name = space + 1;
			const char *nameAt = findChar(d->name, close, '@');
			d->nameEnd = nameAt ? nameAt : close;
			if (nameAt) {
				d->ownerName = nameAt + 1;
				d->ownerNameEnd = close;
			}
		}
	} else if (space) {
		// id space name ["@" owner name]
		if (!idOf(in, space, &d->id))
			return DESC_PLAIN;
		d->name = space + 1;
		const char *nameAt = findChar(d->name, close, '@');
		d->nameEnd = nameAt ? nameAt : close;
		if (nameAt) {
			d->ownerName = nameAt + 1;
			d->ownerNameEnd = close;
		}
	} else {
		if (!idOf(in, close, &d->id))
			return DESC_PLAIN;
	}
	if (d->name) {
		if (eaSize(&r->ppObjNames) && !nameInList(r->ppObjNames, d->name, d->nameEnd))
			return DESC_FAIL_LINE;
	} else if (hasNames) {
		return DESC_FAIL_LINE;
	}
	if (d->ownerName) {
		if (eaSize(&r->ppOwnerNames) && !nameInList(r->ppOwnerNames, d->ownerName, d->ownerNameEnd))
			return DESC_FAIL_LINE;
	} else if (eaSize(&r->ppOwnerNames)) {
		return DESC_FAIL_LINE;
	}
	const char *p = close + 1;
	if (p < end && *p == '[') {
		const char *pairsEnd = findChar(p, end, ']');
		if (!pairsEnd || !projPairsValid(p + 1, pairsEnd))
			return DESC_PLAIN;
		d->pairs = p + 1;
		d->pairsEnd = pairsEnd;
		p = pairsEnd + 1;
	}
	*after = p;
	return DESC_OK;
}

static const char kCritter[] = "Critter";

static void fillObjInfo(ParsedLogObjInfo *info, const Descriptor *d)
{
	info->eObjType = d->type;
	info->iObjID = d->id;
	info->iownerID = d->owner;
	if (d->name)
		setKeptText(&info->pObjName, &info->pKeptObjName, &info->bBigTexts, d->name, d->nameEnd);
	if (d->critter)
		setKeptText(&info->pOwnerName, &info->pKeptOwnerName, &info->bBigTexts, kCritter, kCritter + sizeof(kCritter) - 1);
	else if (d->ownerName)
		setKeptText(&info->pOwnerName, &info->pKeptOwnerName, &info->bBigTexts, d->ownerName, d->ownerNameEnd);
	if (d->pairs)
		ParseProjSpecificPairs(info, d->pairs, (int)(d->pairsEnd - d->pairs));
}

// The id restrictions against the object: true when they are met.
static bool idRestrictionsMet(const Descriptor *info, const LogParsingRestrictions *r)
{
	if (r->uPlayerID || r->uAccountID) {
		if (info->type == GLOBALTYPE_ENTITYPLAYER) {
			if (r->uPlayerID && r->uPlayerID != info->id)
				return false;
			if (r->uAccountID && r->uAccountID != info->owner)
				return false;
		} else if (info->type == GLOBALTYPE_ACCOUNT || info->type == GLOBALTYPE_CHATUSER) {
			if (r->uAccountID != info->id)
				return false;
		} else {
			return false;
		}
	}
	if (r->uObjID && r->uObjID != info->id && r->uObjID != info->owner)
		return false;
	return true;
}

bool ReadLineIntoParsedLog_activity(LogParsingRestrictions *restrictions, ParsedLog *log, const char *line,
	int length, const char *text)
{
	static const char head[] = "{\"privateaccountname\": \"";
	static const char ent[] = "[{\"character_ent\": \"";
	const char *end = line + length;
	if (!text || !startsWith(text, end, head) || length < 25)
		return false;
	const char *e = findText(line + 25, end, ent, sizeof(ent) - 1);
	if (!e)
		return false;
	const char *num = e + sizeof(ent) - 1;
	const char *numEnd = num;
	while (numEnd < end && isDigitChar(*numEnd))
		numEnd++;
	uint32_t id;
	if (numEnd == num || !idOf(num, numEnd, &id))
		return false;
	ParsedLogObjInfo *info = ParsedLogObjInfoAlloc();
	info->eObjType = GLOBALTYPE_ENTITYPLAYER;
	info->iObjID = id;
	info->pAction = logPooled("activity");
	ParsedLogReleaseObjInfo(log);
	log->pObjInfo = info;
	const LogParsingRestrictions *r = restrictions;
	return (!r->uObjID || r->uObjID == info->iObjID || r->uObjID == info->iownerID) &&
		(!r->uPlayerID || r->uPlayerID == info->iObjID) && (!r->uAccountID || r->uAccountID == info->iownerID);
}

// ---- The line --------------------------------------------------------------------------

static LogParsingRestrictions s_noRestrictions;

static uint32_t lineTime(const char *line)
{
	// Consecutive lines mostly share their second.
	static char s_lastDate[16];
	static uint32_t s_lastTime;
	if (s_lastTime && sameBytes(s_lastDate, line, 15))
		return s_lastTime;
	char date[16];
	memcpy(date, line, 15);
	date[15] = 0;
	uint32_t t = timeGetSecondsSince2000FromLogDateString(date);
	if (t) {
		memcpy(s_lastDate, date, 16);
		s_lastTime = t;
	}
	return t;
}

// What an earlier parse into the same record left.
static void clearLog(ParsedLog *log)
{
	if (log->pPreParsed)
		ReleasePreparsedStruct(log);
	if (log->pObjInfo)
		ParsedLogReleaseObjInfo(log);
	if (eaSize(&log->ppPairs))
		emptyPairs(log);
	if (log->pMapName)
		estrClear(&log->pMapName);
	if (log->pExtraMapInfo)
		estrClear(&log->pExtraMapInfo);
	if (log->pMessage)
		estrClear(&log->pMessage);
	if (log->pRawLogLine)
		estrClear(&log->pRawLogLine);
	log->iServerIP = 0;
	log->iServerPID = 0;
	log->iParsedLogFlags = 0;
	log->serverIdString[0] = 0;
}

static bool keepPlainMessage(ParsedLog *log, const char *msg, const char *end, enumLogParsingFlags flags,
	const char *line, int length)
{
	ParsedLogReleaseObjInfo(log);
	setKeptText(&log->pMessage, &log->pKeptMessage, &log->bBigTexts, msg, end);
	if (gbLogCountingMode) {
		countName("NoObjLog", (int)(end - msg));
		return false;
	}
	splitPairs(log, log->pMessage, NULL);
	if (gbParseLoadBalancingLogs && log->eServerType == GLOBALTYPE_CONTROLLER)
		ParseLoadBalancingLog(log, log->pMessage);
	if (flags & LOGPARSINGFLAG_COPYRAWLOGLINE)
		setKeptText(&log->pRawLogLine, &log->pKeptRawLogLine, &log->bBigTexts, line, line + length);
	return true;
}

// Whether the action of an unescaped message may pass the restrictions'
// (non-empty) action filter; false only for a line that fails anyway: its
// brackets do not end in ":" before an action with "(", or its action is
// neither listed nor "ServerData". The positions are the descriptor
// reader's.
static bool actionMayPass(const LogParsingRestrictions *r, const char *msg, const char *end)
{
	const char *p;
	if (msg < end && *msg == ':') {
		p = msg + 1;
	} else {
		const char *open = findChar(msg, end, '[');
		const char *close = open ? findChar(open, end, ']') : NULL;
		if (!close)
			return false;
		p = close + 1;
		if (p < end && *p == '[') {
			const char *pairsEnd = findChar(p, end, ']');
			if (!pairsEnd)
				return false;
			p = pairsEnd + 1;
		}
		if (!(p < end && *p == ':'))
			return false;
		p++;
	}
	if (p < end && *p == ' ')
		p++;
	const char *paren = findChar(p, end, '(');
	if (!paren)
		return false;
	const char *actionEnd = paren;
	if (endsWithDup(p, actionEnd))
		actionEnd -= 3;
	char **types;
	bool serverData;
	return actionListed(r->actionTable, p, actionEnd, &types, &serverData) || serverData;
}

// serverIdString ("%s[%u]" of the type's name and the id) and what the
// ServerData cache knows of that server.
static void fillServerData(ParsedLog *log, GlobalType serverType, uint32_t serverId)
{
	const char *typeName = GlobalTypeToName(serverType);
	size_t tn = strlen(typeName);
	if (tn > 48)
		tn = 48;
	char *s = log->serverIdString;
	memcpy(s, typeName, tn);
	s += tn;
	*s++ = '[';
	char digits[12];
	int nd = 0;
	uint32_t v = serverId;
	do {
		digits[nd++] = (char)('0' + v % 10);
		v /= 10;
	} while (v);
	while (nd)
		*s++ = digits[--nd];
	*s++ = ']';
	*s = 0;
	ServerDataEntry *sd = NULL;
	if (s_serverData && stashGetCount(s_serverData) &&
		stashFindPointer(s_serverData, log->serverIdString, (void **)&sd)) {
		log->iServerIP = sd->ip;
		log->iServerPID = sd->pid;
		if (serverType == GLOBALTYPE_GAMESERVER)
			estrCopy2(&log->pMapName, sd->map ? sd->map : "");
		else
			estrCopy2(&log->pExtraMapInfo, sd->map ? sd->map : "");
	}
}

bool ReadLineIntoParsedLog_internal(ParsedLog *log, char *lineIn, int length, LogParsingRestrictions *restrictions,
	ParsedLogCallback callback, enumLogParsingFlags flags, LogFileParser *fileParser)
{
	(void)fileParser;
	const char *line = lineIn;
	LogParsingRestrictions *r = restrictions ? restrictions : &s_noRestrictions;
	clearLog(log);
	while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r'))
		length--;
	const char *end = line + length;
	if (gbAlwaysFailToParseLogs || length <= 22 || line[0] == '/' || line[15] != ' ')
		goto failedPrefix;
	{
		uint32_t t = lineTime(line);
		if (!t)
			goto failedPrefix;
		log->iTime = t;
		s_parsedLineCount++;
		s_lastParsedTime = t;
		if ((r->iEndingTime && r->iEndingTime < t) || (r->iStartingTime && r->iStartingTime > t))
			return false;
	}
	{
		const char *p = line + 22;
		while (p < end && isDigitChar(*p))
			p++;
		if (p >= end || *p != ' ')
			goto failedPrefix;
		const char *n = line + 15;
		while (n < p && *n == ' ')
			n++;
		int64_t id = 0;
		if (!wholeInteger(n, p, &id) || !id)
			goto failedPrefix;
		log->iLogID = id;

		while (p < end && *p == ' ')
			p++;
		const char *open = findChar(p, end, '[');
		if (!open)
			goto failedPrefix;
		bool known;
		GlobalType serverType = lookUpType(p, open, &known);
		if ((!known || serverType == GLOBALTYPE_NONE) && !r->rawLineCallback)
			goto failedPrefix;
		log->eServerType = serverType;
		const char *close = findChar(open, end, ']');
		if (!close)
			goto failedPrefix;
		const char *idEnd = close;
		while (idEnd > open + 1 && idEnd[-1] == ' ')
			idEnd--;
		uint32_t serverId;
		if (!idOf(open + 1, idEnd, &serverId))
			goto failedPrefix;
		log->iServerID = serverId;
		if (ea32Size(&r->piServerIDsToMatch) && ea32Find(&r->piServerIDsToMatch, (int)serverId) < 0)
			return false;

		// The server's text and its ServerData entry are filled once the line
		// needs them: first when a map restriction reads them, else when it
		// passes (most lines fail first).
		bool serverFilled = false;
		auto fillServer = [&]() {
			if (!serverFilled)
				fillServerData(log, serverType, serverId);
			serverFilled = true;
		};
		if (eaSize(&r->ppMapNames)) {
			fillServer();
			if (log->pMapName && log->pMapName[0] &&
				eaFindString((const char *const *const *)&r->ppMapNames, log->pMapName) < 0)
				return false;
		}

		const char *colon = findChar(close, end, ':');
		if (!colon)
			goto failedPrefix;
		bool escaped = findText(close, colon, "ESC", 3) != NULL;
		const char *msg = colon + 2;
		if (msg > end)
			msg = end;

		bool wantsIds = r->uObjID || r->uPlayerID || r->uAccountID;
		if (gbEnableActivityParsing && wantsIds && startsWith(msg, end, "{\"privateaccountname\": \"")) {
			bool pass = ReadLineIntoParsedLog_activity(r, log, line, length, msg);
			if (log->pObjInfo && !strcmp(objAction(log), "activity")) {
				if (!pass)
					return false;
				fillServer();
				setKeptText(&log->pMessage, &log->pKeptMessage, &log->bBigTexts, msg, end);
				return callback ? callback(log) : true;
			}
		}

		// With an action filter every line needs its object: one whose action
		// the filter does not take fails whatever its descriptor holds, so the
		// action is found from the descriptor's brackets alone and looked up
		// before the descriptor is read.
		if (!escaped && !gbLogCountingMode && !gbAlwaysParseAllActions && actionFilterOn(r) &&
			!actionMayPass(r, msg, end))
			return false;

		// The message, unescaped for an escaped line.
		static char *s_unescaped;
		if (escaped) {
			estrClear(&s_unescaped);
			estrAppendUnescapedCount(&s_unescaped, msg, (int)(end - msg));
			msg = s_unescaped;
			end = msg + estrLength(&s_unescaped);
		}

		Descriptor desc = {};
		const char *actionStart;
		bool needObject = restrictionsNeedObject(r);
		if (msg < end && *msg == ':') {
			if (eaSize(&r->ppObjNames) || eaSize(&r->ppOwnerNames))
				return false;
			desc.type = serverType;
			desc.id = serverId;
			actionStart = msg + 1;
		} else {
			const char *after = NULL;
			DescriptorResult d = parseDescriptor(&desc, msg, end, r, &after);
			if (d == DESC_FAIL_LINE)
				return false;
			if (d == DESC_OK && !idRestrictionsMet(&desc, r))
				d = DESC_PLAIN;
			if (d == DESC_OK && !(after < end && *after == ':'))
				d = DESC_PLAIN;
			if (d == DESC_PLAIN) {
				if (needObject || wantsIds)
					return false;
				fillServer();
				if (!keepPlainMessage(log, msg, end, flags, line, length))
					return false;
				return callback ? callback(log) : true;
			}
			actionStart = after + 1;
		}
		if (actionStart < end && *actionStart == ' ')
			actionStart++;
		const char *paren = findChar(actionStart, end, '(');
		if (!paren) {
			if (needObject || wantsIds)
				return false;
			fillServer();
			if (!keepPlainMessage(log, msg, end, flags, line, length))
				return false;
			return callback ? callback(log) : true;
		}
		const char *actionEnd = paren;
		// The event type: from the second character after "(" up to the
		// first backslash.
		const char *evStart = paren + 2 <= end ? paren + 2 : end;
		auto eventTypeEnd = [&]() {
			const char *e = findChar(evStart, end, '\\');
			return e ? e : end;
		};
		if (gbLogCountingMode) {
			countKey(actionStart, actionEnd, length);
			size_t an = (size_t)(actionEnd - actionStart);
			if ((an == 5 && !memcmp(actionStart, "Event", 5)) || (an == 11 && !memcmp(actionStart, "EventSource", 11)) ||
				(an == 11 && !memcmp(actionStart, "EventTarget", 11)))
				countKey(evStart, eventTypeEnd(), length);
			return false;
		}
		bool dup = endsWithDup(actionStart, actionEnd);
		if (dup)
			actionEnd -= 3;
		char action[128];
		if (!copyToken(action, sizeof(action), actionStart, actionEnd))
			return false;
		bool forceKept = false;
		if (actionFilterOn(r)) {
			char **types;
			bool serverData;
			bool listed = actionListed(r->actionTable, actionStart, actionEnd, &types, &serverData);
			if (listed && eaSize(&types)) {
				char ev[128];
				listed = copyToken(ev, sizeof(ev), evStart, eventTypeEnd()) && eaFindString((const char *const *const *)&types, ev) >= 0;
			}
			if (!listed) {
				if (!serverData && !gbAlwaysParseAllActions)
					return false;
				forceKept = true;
			}
		}
		fillServer();
		ParsedLogObjInfo *info = ParsedLogObjInfoAlloc();
		log->pObjInfo = info;
		fillObjInfo(info, &desc);
		info->bForceKept = forceKept;
		info->pAction = pooledAction(action, (size_t)(actionEnd - actionStart));
		if (r->rawLineCallback) {
			r->rawLineCallback(line, length);
			return true;
		}
		const char *last = findLastChar(paren + 1, end, ')');
		setKeptText(&log->pMessage, &log->pKeptMessage, &log->bBigTexts, paren + 1, last ? last : end);
		CheckForStructsInMessage(log, log->pMessage ? log->pMessage : "", dup);
		UpdateServerDataCache(log);
		if (flags & LOGPARSINGFLAG_COPYRAWLOGLINE)
			setKeptText(&log->pRawLogLine, &log->pKeptRawLogLine, &log->bBigTexts, line, line + length);
		return callback ? callback(log) : true;
	}
failedPrefix:
	if (gbLogCountingMode)
		countName("FailedLogParse", length);
	return false;
}

// ---- The expression restriction --------------------------------------------------------

static ExprContext *s_exprContext;
static Expression *s_expr;
static bool s_exprFailed;

static bool expressionPasses(ParsedLog *log, const char *text)
{
	if (!s_exprContext) {
		s_exprContext = exprContextCreate(0);
		ExprFuncTable *table = exprFuncTableGetByName("LogParsing");
		if (!table) {
			table = exprFuncTableCreate("LogParsing");
			exprFuncTableAddTag(table, "util");
		}
		exprContextSetFuncTable(s_exprContext, table);
		s_expr = exprCreate();
	}
	exprContextSetPointerVar(s_exprContext, "me", log, parse_ParsedLog, 1, 0, NULL);
	if (!exprGetText(s_expr)[0] || fast_stricmp(exprGetText(s_expr), text)) {
		// A new text compiles once; a text that does not is reported once.
		s_exprFailed = !exprGenerateFromString(s_expr, s_exprContext, text, NULL);
		if (s_exprFailed)
			Errorf(0, __FILE__, __LINE__, "Couldn't generate expression %s", text);
	}
	if (s_exprFailed)
		return false;
	MultiVal answer = {};
	exprEvaluate(s_expr, s_exprContext, &answer);
	uint8_t ok = 0;
	int64_t v = MultiValGetInt(&answer, &ok);
	return answer.type == MULTI_INT && v != 0;
}

bool ReadLineIntoParsedLog(ParsedLog *log, char *line, int length, LogParsingRestrictions *restrictions,
	ParsedLogCallback callback, enumLogParsingFlags flags, LogFileParser *fileParser)
{
	if (!log || !line || length <= 0)
		return false;
	if (restrictions && !CheckRestrictionTextFilters(restrictions, line, length))
		return false;
	ParsedLogCallback inner = (restrictions && restrictions->pExpression && restrictions->pExpression[0]) ? NULL : callback;
	if (!ReadLineIntoParsedLog_internal(log, line, length, restrictions, inner, flags, fileParser))
		return false;
	if (restrictions && (restrictions->uObjID || restrictions->uPlayerID || restrictions->uAccountID) && !log->pObjInfo)
		return false;
	if (restrictions && restrictions->pExpression && restrictions->pExpression[0]) {
		if (!expressionPasses(log, restrictions->pExpression))
			return false;
		return callback ? callback(log) : true;
	}
	return true;
}

// ---- Whole texts -------------------------------------------------------------------------

int ReadLinesIntoParsedLogs(ParsedLog ***logs, char *text, LogParsingRestrictions *restrictions,
	ParsedLogCallback callback, enumLogParsingFlags flags)
{
	if (!text)
		return 0;
	int added = 0;
	ParsedLog *log = NULL;
	for (char *p = text; *p;) {
		char *nl = strchr(p, '\n');
		int len = nl ? (int)(nl - p) : (int)strlen(p);
		if (!log)
			log = ParsedLogAlloc();
		if (ReadLineIntoParsedLog(log, p, len, restrictions, callback, flags, NULL)) {
			eaPush(logs, log);
			added++;
			log = NULL;
		} else {
			ParsedLogReleaseObjInfo(log);
		}
		if (!nl)
			break;
		p = nl + 1;
	}
	ParsedLogRelease(log);
	return added;
}

int ReadFileIntoParsedLogs(ParsedLog ***logs, const char *path, LogParsingRestrictions *restrictions,
	ParsedLogCallback callback, enumLogParsingFlags flags)
{
	FileWrapper *f = path ? x_fopen(path, "rt") : NULL;
	if (!f)
		return -1;
	char *text = NULL;
	estrClear(&text);
	char chunk[65536];
	for (;;) {
		size_t got = x_fread(chunk, 1, sizeof(chunk), f);
		if (got == (size_t)-1 || got == 0)
			break;
		estrConcat(&text, chunk, (uint32_t)got);
	}
	x_fclose(f);
	int added = ReadLinesIntoParsedLogs(logs, text, restrictions, callback, flags);
	estrDestroy(&text);
	return added;
}

