// Object paths: resolution, root resolvers, compiled paths and their cache.
#include <windows.h>

#include "objectpath.h"

#include <atomic>
#include <ctype.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "AtExit.h"
#include "ReferenceSystem.h"
#include "earray.h"
#include "estring.h"
#include "estringutil.h"
#include "memtrack.h"
#include "parsetable.h"
#include "parsetableinfo.h"
#include "stashtable.h"
#include "stringcache.h"
#include "structdefines.h"
#include "superassert.h"
#include "textparser.h"
#include "textparserarrays.h"
#include "textparsercallbacks.h"
#include "textutil.h"
#include "threadutil.h"
#include "threadsafememorypool.h"
#include "timing.h"
#include "timing_profiler.h"
#include "tokenstore.h"
#include "GlobalTypes.h"
#include "objContainer.h"
#include "error.h"
#include "faststring.h"

#include "objectpath_h_ast.h"

// Turns text paths such as .Items[3].Name into a table, column, struct and index by walking parse
// tables, and keeps the steps so that the same text need not be parsed again. ParserResolvePath
// finds the root, then tries the calling thread's lookaside, the string-keyed table and last the
// text walk, whose recorded segments go into that table. ObjectPathResolveCompiled replays the
// segments, in a quick loop where it can and by full steps otherwise. Paths are reference counted,
// the table holding one count. ObjectPathInitPools has to run before the shared table can exist.
static bool sTLSSetByUser;

void ObjectPathTLSSwitchGiven(void)
{
	// Once set, ParserSetTLSCompiledObjectPathsDefault leaves gEnableTLSCompiledObjectPaths alone,
	// so a choice made by switch outlasts a default set by the program.
	sTLSSetByUser = true;
}

// The switches.
uint8_t gEnableObjectPathCache = 1;
// cacheUsable reads this on each lookup, so clearing it sends lookups straight to the text walk.
AUTO_CMD_INT(gEnableObjectPathCache, EnableObjectPathCache) ACMD_EARLYCOMMANDLINE ACMD_ACCESSLEVEL(0);
// Nonzero gives each thread its own table and leaves the cache lock out; zero shares one table
// behind globalCompiledPathCS.
uint8_t gEnableTLSCompiledObjectPaths = 0;
void tlsCompiledPathsGiven(struct Cmd *cmd, struct CmdContext *context)
{
	(void)cmd;
	(void)context;
	ObjectPathTLSSwitchGiven();
}
AUTO_CMD_INT(gEnableTLSCompiledObjectPaths, EnableTLSCompiledObjectPaths) ACMD_EARLYCOMMANDLINE ACMD_ACCESSLEVEL(0)
	ACMD_CALLBACK(tlsCompiledPathsGiven);
uint32_t gCompiledObjectPathCacheSize = 0;
// 0 leaves the size to configuredSize, which picks one by application type.
AUTO_CMD_INT(gCompiledObjectPathCacheSize, CompiledObjectPathCacheSize) ACMD_EARLYCOMMANDLINE ACMD_ACCESSLEVEL(0);
uint8_t gCacheVerifyOnly = 0;
// In this mode the text walk gives the result and a cached path is walked beside it for
// comparison; the lookaside is passed over.
AUTO_CMD_INT(gCacheVerifyOnly, CacheVerifyOnly) ACMD_EARLYCOMMANDLINE ACMD_ACCESSLEVEL(0);
uint32_t gObjPathCacheStatsDetailed = 0;
AUTO_CMD_INT(gObjPathCacheStatsDetailed, objPathCacheStatsDetailed);

namespace {

template <class T> T *eaTailPtr(T ***h)
{
	int n = eaSize(h);
	return n ? (*h)[n - 1] : NULL;
}

// ---- shared state ---------------------------------------------------------------------------

RootPathFunc sRootFuncs[MAX_ROOT_PATH_FUNC];

// Guards sGlobalCache and the reference counts of the paths in it. It is not taken in per-thread
// mode.
CRITICAL_SECTION globalCompiledPathCS;
// Set by ObjectPathInitPools once the critical section exists. Until then lockCache does nothing
// and cacheUsable refuses the shared mode.
bool sCSReady;
StashTable sGlobalCache;
// A thread's own paths: its table in per-thread mode, and in either mode a
// small four-way lookaside in front of the table (paths last found, by a
// hash of the root table and text), trusted only while no compiled path has been
// destroyed or re-keyed since it was filled (sPathGeneration). Freed when
// the thread ends.
// A set's four entries share one cache line; the root table is checked
// through the path's key, whose text the probe reads anyway.
struct FrontEntry {
	// Not counted in the path's rc. The generation test stands in for a reference, so the pointer
	// may be followed only after that test.
	ObjectPath *path;
	uint32_t hash;
	uint32_t generation;
	uint16_t length; // of the path text (texts of 65,535 bytes or more are not kept)
	bool perThread;  // found in the thread's table, not the global one
};
// Four entries of 16 bytes fill 64 bytes, the alignment threadPaths gives the first set; a larger
// entry would spread a set over two lines.
static_assert(sizeof(FrontEntry) == 16, "four entries to a cache line");
// Has to stay a power of two, because a set is chosen with fh & (FRONT_SETS - 1), here the low ten
// bits of the hash.
#define FRONT_SETS 1024
// The replacement choice fh >> 30 yields 0 to 3, so another number of ways needs another shift.
#define FRONT_WAYS 4
// The thread's share of the cache counters: plain stores by their one
// writer, summed over the registered threads when read.
struct PathCounters {
	uint32_t hits, queries, recentHits;
};
struct ThreadPaths {
	StashTable table;
	PathCounters counters;
	ThreadPaths *prevThread, *nextThread; // in sThreadList
	FrontEntry (*front)[FRONT_WAYS];      // the sets, on a 64-byte boundary inside storage
	// The sets take 1024 * 4 * 16 = 65536 bytes; the other 64 leave room to move their start up to
	// a 64-byte boundary.
	unsigned char storage[FRONT_SETS * FRONT_WAYS * sizeof(FrontEntry) + 64];
};
// Starts at 1, so a zeroed entry with generation 0 does not pass for a current one.
std::atomic<uint32_t> sPathGeneration{1};
volatile int32_t sThreadPathsGuard;
// 0xFFFFFFFF means no slot: threadPaths then returns NULL, there is no lookaside, and counting
// falls back to the shared atomics.
uint32_t sThreadPathsSlot = 0xFFFFFFFFu;
uint32_t sResolvedSize; // capacity chosen once per process (0: not yet)

std::atomic<uint32_t> sHits{0}, sQueries{0}, sRecentHits{0}; // callers without a thread record, and ended threads
CRITICAL_SECTION sThreadListCS; // the thread list, made with the thread slot
ThreadPaths *sThreadList;

ThreadSafeMemoryPool tsmemPoolObjectPath, tsmemPoolObjectPathKey, tsmemPoolObjectPathSegment;

bool perThread() { return gEnableTLSCompiledObjectPaths != 0; }

void lockCache()
{
	// unlockCache tests the same two values, so neither may change between a lock and its unlock.
	if (!perThread() && sCSReady)
		CS_ENTER_TIMED(&globalCompiledPathCS);
}
void unlockCache()
{
	if (!perThread() && sCSReady)
		LeaveCriticalSection(&globalCompiledPathCS);
}

uint32_t configuredSize()
{
	// An explicit size wins and is read afresh on each call. Otherwise the choice by type is made
	// once and kept in sResolvedSize.
	if (gCompiledObjectPathCacheSize)
		return gCompiledObjectPathCacheSize;
	if (!sResolvedSize) {
		int type = (int)GetAppGlobalType();
		if (type == 1 || type == 2 || type == 34 || type == 116)
			sResolvedSize = 100000;
		else if (type == 6)
			sResolvedSize = 2000;
		else if (type == 61)
			sResolvedSize = 8;
		else
			sResolvedSize = 30000;
	}
	return sResolvedSize;
}

// ---- messages -------------------------------------------------------------------------------

int failv(char **errorText, uint32_t flags, const char *format, va_list args)
{
	// Under PATHFLAG_SUBSCRIBE_CHECK errorText carries the answer of subscribeCheck instead of a
	// message, so a failure must not overwrite it.
	if (errorText && !(flags & PATHFLAG_SUBSCRIBE_CHECK)) {
		estrClear(errorText);
		estrConcatfv(errorText, format, args);
	}
	// The constant 0 lets callers write return failf(...) and so report and fail in one statement.
	return 0;
}

int failf(char **errorText, uint32_t flags, const char *format, ...)
{
	va_list args;
	va_start(args, format);
	failv(errorText, flags, format, args);
	va_end(args);
	return 0;
}

void subscribeCheck(ParseTable *row, char **errorText, uint32_t flags)
{
	// The "0" is written for a column without TOK_SUBSCRIBE and is not taken back by later
	// columns, so one such step marks the whole path.
	if ((flags & PATHFLAG_SUBSCRIBE_CHECK) && errorText && !(row->type & TOK_SUBSCRIBE))
		estrCopy2(errorText, "0");
}

// ---- the lexer ------------------------------------------------------------------------------

bool isNameChar(char c) { return isalnum((unsigned char)c) || c == '_' || c == ':'; }

// A name or a quoted text at *p into out (an EString); false when there is
// none or a quote is not closed.
bool readName(const char **p, char **out)
{
	const char *s = *p;
	estrClear(out);
	// A quoted name runs to the next quote with no escapes, so it may hold spaces, dots and other
	// characters that isNameChar refuses.
	if (*s == '"') {
		const char *end = strchr(s + 1, '"');
		if (!end)
			return false;
		estrConcat(out, s + 1, (uint32_t)(end - s - 1));
		*p = end + 1;
		return true;
	}
	size_t n = 0;
	while (isNameChar(s[n]))
		n++;
	// *p moves only after a name has been read, so on failure the caller still stands at the start
	// of the bad text.
	if (!n)
		return false;
	estrConcat(out, s, (uint32_t)n);
	*p = s + n;
	return true;
}

// The bracket's text after "[" into out; quoted texts as they stand, plain
// ones trimmed of spaces and quotes. False when it is not closed.
bool readBracket(const char **p, char **out)
{
	const char *s = *p;
	estrClear(out);
	while (*s == ' ')
		s++;
	// Inside quotes a "]" belongs to the key, so the closing bracket is searched for only after
	// the closing quote; text between the two is skipped.
	if (*s == '"') {
		const char *end = strchr(s + 1, '"');
		if (!end)
			return false;
		estrConcat(out, s + 1, (uint32_t)(end - s - 1));
		s = strchr(end + 1, ']');
		if (!s)
			return false;
	} else {
		// Unquoted text ends at the first "]" and so cannot contain one.
		const char *end = strchr(s, ']');
		if (!end)
			return false;
		const char *b = s, *e = end;
		// b and e may not pass each other: "[ 12 ]" gives "12", and a bracket of spaces gives an
		// empty text, which the callers report.
		while (b < e && (*b == ' ' || *b == '"'))
			b++;
		while (e > b && (e[-1] == ' ' || e[-1] == '"'))
			e--;
		estrConcat(out, b, (uint32_t)(e - b));
		s = end;
	}
	*p = s + 1;
	return true;
}

// ---- positions ------------------------------------------------------------------------------

struct Pos {
	ParseTable *table;
	// -1 means the position is the table itself, as at a root or after entering a struct;
	// otherwise it is a row number in table.
	int column;
	// NULL makes the walk follow types alone: range checks are skipped and tables come from the
	// rows.
	void *sp;
	// -1 when no element is chosen, because no index was given, there is no struct, or an index
	// out of range was allowed.
	int index;
};

bool isStructCode(uint32_t code) { return code == TOK_STRUCT_X || code == TOK_POLYMORPH_X; }
bool isArray(uint64_t type) { return (type & (TOK_EARRAY | TOK_FIXED_ARRAY)) != 0; }
bool isIndirect(uint64_t type) { return (type & TOK_INDIRECT) != 0; }

int elementCount(ParseTable *table, int column, void *sp)
{
	return TokenStoreGetNumElems_inline(table, &table[column], column, sp, NULL);
}

// Appends new structs of the element table until index exists (struct
// pointer arrays only).
void growStructArray(ParseTable *table, int column, void *sp, int index)
{
	ParseTable *row = &table[column];
	// Other kinds of array are left as they are, and checkIndex then sees the index as still out
	// of range.
	if (TOK_GET_TYPE(row->type) != TOK_STRUCT_X || TokenStoreGetStorageType(row->type) != TOK_STORAGE_INDIRECT_EARRAY)
		return;
	ParseTable *sub = (ParseTable *)row->subtable;
	// The count is read again on each round, so an array of 2 asked for index 4 gains elements at
	// 2, 3 and 4.
	while (elementCount(table, column, sp) <= index) {
		int at = elementCount(table, column, sp);
		void *e = TokenStoreAllocCharged(table, column, sp, at, (size_t)row->param, NULL, NULL, NULL, sub);
		if (!e)
			return;
		StructInit(sub, e);
	}
}

// The range check of an index step: out of range grows a struct array with
// PATHFLAG_CREATE (from outside input by one element at most), gives -1
// with PATHFLAG_ALLOW_OUT_OF_RANGE, else fails.
int checkIndex(ParseTable *table, int column, void *sp, int *index, uint32_t flags, char **errorText)
{
	// Without a struct there is no count to compare with, so the index becomes -1 and the step
	// succeeds.
	if (!sp) {
		*index = -1;
		return 1;
	}
	int count = elementCount(table, column, sp);
	// With 3 elements and PATHFLAG_OUTSIDE_INPUT, index 3 adds one element while index 4 goes on
	// to the range test unchanged, so one large number in outside text cannot bring about a large
	// growth.
	if (*index >= count && (flags & PATHFLAG_CREATE) && (table[column].type & TOK_EARRAY) &&
		!((flags & PATHFLAG_OUTSIDE_INPUT) && *index > count)) {
		growStructArray(table, column, sp, *index);
		count = elementCount(table, column, sp);
	}
	if (*index < 0 || *index >= count) {
		if (flags & PATHFLAG_ALLOW_OUT_OF_RANGE) {
			*index = -1;
			return 1;
		}
		return failf(errorText, flags, "Integer index was outside the range of elements: %d (%d)", *index, count);
	}
	return 1;
}

// The key column's text of a struct, as objGetKeyEString writes it.
bool keyTextOf(ParseTable *table, const void *sp, char **out)
{
	int keyColumn = table ? ParserGetTableKeyColumn(table) : -1;
	// false covers a table without a key column and a missing struct; the last line adds a write
	// that yields nothing.
	if (keyColumn < 0 || !sp)
		return false;
	return FieldWriteText_dbg(table, keyColumn, sp, 0, out, 16, __FILE__, __LINE__) > 0;
}

RefHandle *refHandleAt(ParseTable *row, void *sp, int index)
{
	// The address of the handle is returned, not the referent, because descendStep first asks
	// RefSystem_IsHandleActive about the handle.
	char *p = TokenStoreFieldAddress(row, sp);
	if (TokenStoreGetStorageType(row->type) == TOK_STORAGE_INDIRECT_EARRAY) {
		RefHandle **arr = (RefHandle **)p;
		if (index < 0 || index >= eaSize(arr))
			return NULL;
		return &(*arr)[index];
	}
	return (RefHandle *)p;
}

// The column of an alias row: another, real row with the same storage.
int realColumn(ParseTable *tpi, int column)
{
	// Rows stand for the same field when storage offset and type code agree. Bit rows must also
	// agree in param, since several of them can share one offset.
	uint32_t code = TOK_GET_TYPE(tpi[column].type);
	for (int i = 0; !ParseTableRowIsTerminator(&tpi[i]); i++) {
		if (i == column || ParseTableRowIsHeader(tpi, i) || (tpi[i].type & TOK_REDUNDANTNAME))
			continue;
		if (tpi[i].storeoffset == tpi[column].storeoffset && TOK_GET_TYPE(tpi[i].type) == code &&
			(code != TOK_BIT || tpi[i].param == tpi[column].param))
			return i;
	}
	return -1;
}

// Into the value of pos's column, before a further field step. msg is the
// argument of the messages.
int descendStep(Pos *pos, uint32_t flags, char **errorText, const char *msg, char **createLog, const char *prefix,
	int prefixLen)
{
	ParseTable *row = &pos->table[pos->column];
	uint64_t type = row->type;
	uint32_t code = TOK_GET_TYPE(type);
	// The fields of an embedded struct are looked up in the same table and the same struct, so
	// only column and index are cleared.
	if (type & TOK_FLATEMBED) {
		pos->column = pos->index = -1;
		return 1;
	}
	if (code == TOK_REFERENCE_X) {
		if (!(flags & PATHFLAG_ALLOW_REFERENCES))
			return failf(errorText, flags, "Attempted to traverse reference, when not allowed to: %s", msg);
		// On a reference row subtable holds the name of a dictionary, not a parse table.
		const char *dict = (const char *)row->subtable;
		ParseTable *refTable = dict ? RefSystem_GetDictionaryParseTable(dict) : NULL;
		if (!refTable)
			return failf(errorText, flags, "Attempted to traverse invalid reference dictionary: %s", msg);
		if (pos->sp) {
			RefHandle *h = refHandleAt(row, pos->sp, pos->index < 0 ? 0 : pos->index);
			if (!h || !RefSystem_IsHandleActive(h))
				return failf(errorText, flags, "Attempted to traverse inactive reference in %s", msg);
			// Handle values 0 and 1 do not count as referents and end the walk with the null
			// message.
			void *referent = (uintptr_t)*h > 1 ? *h : NULL;
			if (!referent)
				return failf(errorText, flags, "Attempted to traverse null reference in %s", msg);
			pos->sp = referent;
		}
		// The table comes from the dictionary and not from the referent, so a walk without a
		// struct can pass through a reference too.
		pos->table = refTable;
		pos->column = pos->index = -1;
		return 1;
	}
	if ((type & TOK_UNOWNED) && !(flags & PATHFLAG_ALLOW_REFERENCES))
		return failf(errorText, flags, "Attempted to traverse unowned struct/poly, when not allowed to: %s", msg);
	if (!isStructCode(code))
		return failf(errorText, flags, "attempted to obtain field of non-struct: %s", msg);
	bool poly = code == TOK_POLYMORPH_X;
	ParseTable *sub = NULL;
	void *element = NULL;
	if (pos->sp) {
		bool array = isArray(type);
		// An array without a chosen index offers no element to enter, so element stays NULL and
		// the step fails below.
		if (!array || pos->index >= 0) {
			int index = pos->index < 0 ? 0 : pos->index;
			element = ObjectPathGetElement(pos->table, pos->column, pos->sp, index, &sub);
			// Only a single plain struct is made here. A polymorph's concrete table is unknown
			// before it exists, and array elements are added by the index step.
			if (!element && !poly && !array && (flags & PATHFLAG_CREATE)) {
				sub = (ParseTable *)row->subtable;
				element = TokenStoreAllocCharged(pos->table, pos->column, pos->sp, 0, (size_t)row->param, NULL, NULL,
					NULL, sub);
				if (element)
					StructInit(sub, element);
			}
		}
		if (!element) {
			if (poly && (flags & PATHFLAG_NULL_POLY_ERROR))
				return failf(errorText, flags, "%s", "SPECIAL_NULL_POLY_ERROR");
			return failf(errorText, flags, "Attempted to traverse null substruct: %s", msg);
		}
		// Logs the way to each single struct held by pointer that the walk enters, whether it was
		// there or has just been made: for .A.B, entering A writes "create .A".
		if (isIndirect(type) && !array && createLog) {
			estrConcatStatic(createLog, "create ");
			estrConcat(createLog, prefix, (uint32_t)prefixLen);
			estrConcatStatic(createLog, "\n");
		}
	} else if (!poly) {
		// A plain struct column has a known table even without a struct. A polymorphic one leaves
		// sub NULL and fails just below.
		sub = (ParseTable *)row->subtable;
	}
	if (!sub) {
		if (poly && (flags & PATHFLAG_NULL_POLY_ERROR))
			return failf(errorText, flags, "%s", "SPECIAL_NULL_POLY_ERROR");
		return failf(errorText, flags, "Attempted to traverse null substruct: %s", msg);
	}
	pos->table = sub;
	pos->sp = element;
	pos->column = pos->index = -1;
	return 1;
}

// ---- compiled path records ------------------------------------------------------------------

ObjectPathSegment *newSegment()
{
	ObjectPathSegment *seg = (ObjectPathSegment *)StructCreate(parse_ObjectPathSegment);
	// 0 is a valid index and a valid column number, so "none" has to be -1 in both.
	seg->index = -1;
	seg->column = -1;
	return seg;
}

static_assert(offsetof(ObjectPathKey, lookupStorage) % 4 == 0 && sizeof(((ObjectPathKey *)0)->lookupStorage) == OBJECTPATH_KEY_INLINE + ESTR_OVERHEAD,
	"the key's inline text holds exactly OBJECTPATH_KEY_INLINE characters");

// Sets the key text ("0x" + root table identity + path text).
void setKeyText(ObjectPathKey *key, ParseTable *root, const char *pathText, int pathLen)
{
	if (!key->lookupString)
		estrBufferCreate(&key->lookupString, key->lookupStorage, (int)sizeof(key->lookupStorage));
	// The old text is cleared before the new one is added, so pathText must not point into this
	// key's own string. The editing functions therefore build their text in a separate buffer.
	estrClear(&key->lookupString);
	estrConcatf(&key->lookupString, "0x%08x", (unsigned)(uintptr_t)root);
	estrConcat(&key->lookupString, pathText, (uint32_t)pathLen);
	// "0x" and eight digits make ten characters, so the path text begins at offset 10 of the
	// lookup text.
	key->pathString = key->lookupString + 10;
	key->rootTpi = root;
	// Lookaside entries reach the text and root through the path, so a changed key has to make
	// them out of date.
	sPathGeneration.fetch_add(1, std::memory_order_relaxed);
}

ObjectPath *newPath(ParseTable *root, const char *pathText, int pathLen)
{
	ObjectPath *path = (ObjectPath *)StructCreate(parse_ObjectPath);
	path->key = (ObjectPathKey *)StructCreate(parse_ObjectPathKey);
	setKeyText(path->key, root, pathText, pathLen);
	return path;
}

void destroyPath(ObjectPath *path)
{
	// Lookaside entries point at paths without holding a reference; raising the generation keeps
	// them from being followed once the path is gone.
	sPathGeneration.fetch_add(1, std::memory_order_relaxed);
	if (path->key)
		path->key->rootTpi = NULL;
	StructDestroy(parse_ObjectPath, path);
}

// A key text change of a path that is referenced elsewhere is refused.
bool keyMayChange(ObjectPath *path)
{
	// The cache finds a path by its key text, so changing the text of a cached path would leave
	// its table entry under the old key.
	return HK_CHECK(path->rc <= 0, "path->rc <= 0",
		"Can't change the string for this object path because it's referenced somewhere");
}

// ---- the text walk --------------------------------------------------------------------------

struct TextWalk {
	const char *path;      // the whole text (message argument)
	const char *rest;      // the text after the root (segment offsets count from here)
	uint32_t flags;
	char **errorText;
	// Receives the path with real column names and quoted keys; NULL when the caller does not want
	// it.
	char **canonical;
	char **createLog;
	Pos pos;
	// Receives a segment for each field step; NULL when the walk is not being recorded.
	ObjectPath *building;
};

int textBracket(TextWalk *w, const char *text, const char *stepEnd)
{
	Pos *pos = &w->pos;
	// A bracket needs a field before it and may follow it once, so both [2] alone and .Items[1][2]
	// fail.
	if (pos->column < 0)
		return failf(w->errorText, w->flags, "attempted indexing of non-field: %s", w->path);
	if (pos->index >= 0)
		return failf(w->errorText, w->flags, "attempted to index field twice: %s", w->path);
	ParseTable *row = &pos->table[pos->column];
	if (!isArray(row->type))
		return failf(w->errorText, w->flags, "attempted index of single field: %s", w->path);
	// The bracket belongs to the segment its field has pushed and adds none of its own.
	ObjectPathSegment *seg = w->building ? eaTailPtr(&w->building->Path) : NULL;
	if (isStructCode(TOK_GET_TYPE(row->type))) {
		int index = -1;
		// Struct arrays take keys as well as numbers. ObjectPathResolveKey stores in the segment
		// whichever it used, for later walks.
		if (!ObjectPathResolveKey(text, pos->table, pos->column, pos->sp, &index, w->flags, w->errorText, seg))
			return 0;
		pos->index = index;
		if (index >= 0 && pos->sp && isIndirect(row->type) && w->createLog) {
			estrConcatStatic(w->createLog, "create ");
			estrConcat(w->createLog, w->path, (uint32_t)(stepEnd - w->path));
			estrConcatStatic(w->createLog, "\n");
		}
	} else {
		char *end = NULL;
		// Base 0 also accepts hexadecimal and octal text, so 0x10 means element 16. The whole text
		// has to be the number.
		long v = strtol(text, &end, 0);
		if (end == text || *end)
			return failf(w->errorText, w->flags, "expected numeric index but received %s", text);
		int index = (int)v;
		// Stored before checkIndex, which may turn the index into -1; the compiled path has to
		// keep the number from the text.
		if (seg)
			seg->index = index;
		// Indexing does not grow an array of plain values, so PATHFLAG_CREATE is masked out.
		if (!checkIndex(pos->table, pos->column, pos->sp, &index, w->flags & ~PATHFLAG_CREATE, w->errorText))
			return 0;
		pos->index = index;
	}
	if (w->canonical)
		estrConcatf(w->canonical, "[\"%s\"]", text);
	// The size now covers the bracket: for .Items[3] it goes from 6 to 9.
	// ObjectPathRemoveLastIndex looks for the bracket within this size.
	if (seg)
		seg->fieldSize = (uint16_t)(stepEnd - (w->rest + seg->fieldOffset));
	return 1;
}

int textField(TextWalk *w, const char *name, const char *stepStart, const char *stepEnd)
{
	Pos *pos = &w->pos;
	// The previous field is entered only now that another one follows, so the last field of a path
	// is reported as a column and not as its contents.
	if (pos->column >= 0 &&
		!descendStep(pos, w->flags, w->errorText, w->path, w->createLog, w->path, (int)(stepStart - w->path)))
		return 0;
	int column = -1;
	if (!ParserFindColumn(pos->table, name, &column)) {
		if (ParserIsIgnoredName(pos->table, name)) {
			if (w->flags & PATHFLAG_SKIP_IGNORED)
				return 1;
			return failf(w->errorText, w->flags, "Attempted to traverse IGNORE field: %s", name);
		}
		if (!(w->flags & PATHFLAG_FUZZY_FIELDS))
			return failf(w->errorText, w->flags, "couldn't find field %s", name);
		int best = -1, bestDistance = 0;
		// The row with the smallest edit distance wins, and the first of them on a tie, because
		// only a smaller distance replaces the best.
		for (int i = 0; !ParseTableRowIsTerminator(&pos->table[i]); i++) {
			ParseTable *r = &pos->table[i];
			if (ParseTableRowIsHeader(pos->table, i) || !r->name || !r->name[0] ||
				TOK_GET_TYPE(r->type) == TOK_START || TOK_GET_TYPE(r->type) == TOK_END)
				continue;
			int d = levenshtein_distance(name, r->name);
			if (best < 0 || d < bestDistance) {
				best = i;
				bestDistance = d;
			}
		}
		if (best < 0)
			return failf(w->errorText, w->flags, "couldn't find field %s", name);
		column = best;
	}
	ParseTable *row = &pos->table[column];
	// An alias is replaced by its real row, so canonical text and segments carry the same column
	// whichever name was written.
	if (row->type & TOK_REDUNDANTNAME) {
		int real = realColumn(pos->table, column);
		if (real < 0)
			return failf(w->errorText, w->flags, "no real field for redundant field %s", name);
		column = real;
		row = &pos->table[column];
	}
	subscribeCheck(row, w->errorText, w->flags);
	if (w->canonical && !(row->type & TOK_FLATEMBED))
		estrConcatf(w->canonical, ".%s", row->name);
	if (w->building) {
		ObjectPathSegment *prev = eaTailPtr(&w->building->Path);
		// Marks the earlier segment as one to enter. The last segment is left unmarked, which
		// makes the replay stop at its column.
		if (prev)
			prev->descend = 1;
		ObjectPathSegment *seg = newSegment();
		// Offsets count from the text after the root, the same text that setKeyText stores, so a
		// segment can later be cut out of pathString.
		seg->fieldOffset = (uint16_t)(stepStart - w->rest);
		seg->fieldSize = (uint16_t)(stepEnd - stepStart);
		seg->column = column;
		seg->offset = (int)row->storeoffset;
		seg->isPoly = TOK_GET_TYPE(row->type) == TOK_POLYMORPH_X;
		eaPush(&w->building->Path, seg);
	}
	pos->column = column;
	pos->index = -1;
	return 1;
}

int textWalk(TextWalk *w)
{
	const char *p = w->rest;
	char *text = NULL;
	// One buffer serves the names and brackets in turn, so its text lasts until the next step;
	// keys to be kept are interned.
	estrStackCreate(&text, 256);
	int ok = 1;
	for (;;) {
		while (*p == ' ')
			p++;
		if (!*p)
			break;
		const char *stepStart = p;
		if (*p == '.') {
			p++;
			while (*p == ' ')
				p++;
			if (!readName(&p, &text)) {
				ok = failf(w->errorText, w->flags, "failed parsing path %s", w->path);
				break;
			}
			if (!textField(w, text, stepStart, p)) {
				ok = 0;
				break;
			}
		} else if (*p == '[') {
			p++;
			if (!readBracket(&p, &text)) {
				ok = failf(w->errorText, w->flags, "failed parsing path %s", w->path);
				break;
			}
			// Brackets that hold nothing, only spaces or an empty quoted text all arrive here as
			// empty text.
			if (!text[0]) {
				ok = failf(w->errorText, w->flags, "%s", "Found an empty earray key");
				break;
			}
			if (!textBracket(w, text, p)) {
				ok = 0;
				break;
			}
		} else {
			ok = failf(w->errorText, w->flags, "couldn't parse path %s", w->path);
			break;
		}
	}
	// Failures leave the loop with break instead of returning, so the buffer is freed either way.
	estrDestroy(&text);
	return ok;
}

// ---- the compiled walk ----------------------------------------------------------------------

int segmentKeyOrIndex(ObjectPathSegment *seg, Pos *pos, uint32_t flags, char **errorText)
{
	// A key is searched for again on each walk, since its element may sit at another index in
	// another struct or after the array has changed.
	if (seg->key) {
		int index = -1;
		if (!ObjectPathResolveKey(seg->key, pos->table, pos->column, pos->sp, &index, flags, errorText, NULL))
			return 0;
		pos->index = index;
	} else if (seg->index >= 0) {
		int index = seg->index;
		if (!checkIndex(pos->table, pos->column, pos->sp, &index, flags, errorText))
			return 0;
		pos->index = index;
	} else {
		pos->index = -1;
	}
	return 1;
}

// The column of a segment in the current table, checked: a compiled path
// keeps column numbers, a table is only valid while its record stands.
int segmentColumn(ObjectPathSegment *seg, Pos *pos, uint32_t flags, char **errorText)
{
	pos->column = seg->column;
	pos->index = -1;
	if (seg->column < 0)
		return failf(errorText, flags, "%s", "Compiled ObjectPathSegment has no column");
	subscribeCheck(&pos->table[seg->column], errorText, flags);
	return 1;
}

void writeOutputs(const Pos &pos, ParseTable **tableOut, int *columnOut, void **structOut, int *indexOut)
{
	if (tableOut)
		*tableOut = pos.table;
	if (columnOut)
		*columnOut = pos.column;
	if (structOut)
		*structOut = pos.sp;
	if (indexOut)
		*indexOut = pos.index;
}

// ---- the cache ------------------------------------------------------------------------------

// The ending thread's paths: each loses the table's reference (a path a
// caller still holds lives on until its release), then the table goes.
void threadPathsEnd(void *, uint32_t, void *value)
{
	ThreadPaths *tp = (ThreadPaths *)value;
	if (!tp)
		return;
	EnterCriticalSection(&sThreadListCS);
	// The thread's counts are added to the shared totals so that they outlast its record.
	sHits += tp->counters.hits;
	sQueries += tp->counters.queries;
	if (tp->prevThread)
		tp->prevThread->nextThread = tp->nextThread;
	else
		sThreadList = tp->nextThread;
	if (tp->nextThread)
		tp->nextThread->prevThread = tp->prevThread;
	LeaveCriticalSection(&sThreadListCS);
	if (tp->table) {
		// The table is the only list of the thread's paths, so they are copied out before it is
		// destroyed and released afterwards.
		std::vector<ObjectPath *> paths;
		StashTableIterator it;
		StashElement e;
		stashGetIterator(tp->table, &it);
		while (stashGetNextElement(&it, &e))
			paths.push_back((ObjectPath *)stashElementGetPointer(e));
		stashTableDestroy(tp->table);
		for (ObjectPath *path : paths)
			if (--path->rc <= 0)
				destroyPath(path);
	}
	// This also frees the lookaside, whose sets lie in the record's own storage.
	memTrackFree(tp, MEMTRACK_BLOCK_ORDINARY);
}

ThreadPaths *threadPaths(bool create)
{
	// The guard makes the list lock and the slot once for the process, before the first record is
	// created.
	if (onceGuardBegin(&sThreadPathsGuard)) {
		InitializeCriticalSection(&sThreadListCS);
		sThreadPathsSlot = threadLocalAlloc();
		if (sThreadPathsSlot != 0xFFFFFFFFu)
			atExitRegister(threadPathsEnd, NULL, (int)sThreadPathsSlot);
		onceGuardEnd(&sThreadPathsGuard);
	}
	if (sThreadPathsSlot == 0xFFFFFFFFu)
		return NULL;
	ThreadPaths *tp = (ThreadPaths *)threadLocalGet(sThreadPathsSlot);
	if (!tp && create) {
		// Zeroed memory is an empty lookaside: an entry with a NULL path is not matched and is
		// open for filling.
		tp = (ThreadPaths *)memTrackCalloc(1, sizeof(*tp), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
		// Adding 63 and clearing the low six bits rounds up: an address ending in 0x28 moves to
		// 0x40, and one ending in 0x40 stays.
		if (tp)
			tp->front = (FrontEntry(*)[FRONT_WAYS])(((uintptr_t)tp->storage + 63) & ~(uintptr_t)63);
		// A record that cannot be stored in the slot is freed at once, since no later call could
		// find it.
		if (tp && !threadLocalSet(sThreadPathsSlot, tp)) {
			memTrackFree(tp, MEMTRACK_BLOCK_ORDINARY);
			tp = NULL;
		}
		if (tp) {
			EnterCriticalSection(&sThreadListCS);
			tp->nextThread = sThreadList;
			if (sThreadList)
				sThreadList->prevThread = tp;
			sThreadList = tp;
			LeaveCriticalSection(&sThreadListCS);
		}
	}
	return tp;
}

// One query (and maybe its hit) on the thread's own counters: no locked
// instruction on the way of a hit. Without a thread record, the shared ones.
void countQuery(ThreadPaths *tp, bool hit)
{
	if (!tp) {
		uint32_t q = ++sQueries;
		if (q % 1000 == 0)
			sRecentHits = 0;
		if (hit) {
			++sHits;
			++sRecentHits;
		}
		return;
	}
	PathCounters &c = tp->counters;
	// The owning thread is the one writer, so a load, an add and a store are enough. The atomic
	// accesses are there for sumCounts, which reads from other threads.
	uint32_t q = __atomic_load_n(&c.queries, __ATOMIC_RELAXED) + 1;
	__atomic_store_n(&c.queries, q, __ATOMIC_RELAXED);
	// The recent count starts again at each thousandth query: at query 2000 it becomes 0, or 1 if
	// that query is a hit.
	uint32_t recent = q % 1000 == 0 ? 0 : c.recentHits;
	if (hit) {
		__atomic_store_n(&c.hits, c.hits + 1, __ATOMIC_RELAXED);
		recent++;
	}
	c.recentHits = recent;
}

// The counters of every thread and of the ended ones.
void sumCounts(uint32_t *hits, uint32_t *queries)
{
	uint32_t h = sHits, q = sQueries;
	// Without a slot the list lock may not have been made yet, and entering it would be undefined.
	if (sThreadPathsSlot != 0xFFFFFFFFu) {
		EnterCriticalSection(&sThreadListCS);
		for (ThreadPaths *tp = sThreadList; tp; tp = tp->nextThread) {
			h += __atomic_load_n(&tp->counters.hits, __ATOMIC_RELAXED);
			q += __atomic_load_n(&tp->counters.queries, __ATOMIC_RELAXED);
		}
		LeaveCriticalSection(&sThreadListCS);
	}
	if (hits)
		*hits = h;
	if (queries)
		*queries = q;
}

// The lookaside's hash of a root table and a path text: two independent
// lanes of eight bytes a step, then the tail; the length comes back too.
uint32_t frontHash(ParseTable *table, const char *text, size_t *lenOut)
{
	size_t len = strlen(text);
	// The root table seeds one lane and the length the other, so the same text under two tables
	// starts from different values.
	uint32_t a = (uint32_t)(uintptr_t)table * 0x9E3779B1u, b = (uint32_t)len * 0x85EBCA77u;
	size_t i = 0;
	// Whole blocks of eight bytes: a text of 20 bytes takes two rounds and leaves 4 bytes for the
	// tail.
	for (; i + 8 <= len; i += 8) {
		uint32_t w[2];
		memcpy(w, text + i, 8);
		a = (a + w[0]) * 0xCC9E2D51u;
		b = (b + w[1]) * 0x1B873593u;
		a ^= a >> 15;
		b ^= b >> 13;
	}
	uint32_t tail[2] = {0, 0};
	// For 20 bytes the tail is bytes 12 to 19, four of them read a second time. A text under 8
	// bytes is copied into the zeroed words, and a length divisible by eight leaves the tail at
	// zero.
	if (i < len) {
		// The last eight bytes, overlapping the body when the text has them.
		if (len >= 8)
			memcpy(tail, text + len - 8, 8);
		else
			memcpy(tail, text, len);
	}
	a = (a + tail[0]) * 0xCC9E2D51u;
	b = (b + tail[1]) * 0x1B873593u;
	// The lanes are folded together and mixed once more, because the low bits choose the set and
	// the top two bits the way to give up.
	uint32_t h = a ^ (b * 0x9E3779B1u);
	h ^= h >> 16;
	h *= 0x85EBCA6Bu;
	*lenOut = len;
	return h ^ (h >> 13);
}

StashTable cacheTable(bool create)
{
	if (perThread()) {
		// A thread's table is made on its first use with create. Only its own thread looks paths
		// up in it, so no lock is needed.
		ThreadPaths *tp = threadPaths(create);
		if (tp && !tp->table && create)
			tp->table = ObjectPathCreateCache();
		return tp ? tp->table : NULL;
	}
	if (!sGlobalCache && create && sCSReady)
		sGlobalCache = ObjectPathCreateCache();
	return sGlobalCache;
}

bool cacheUsable()
{
	if (!gEnableObjectPathCache)
		return false;
	// Before ObjectPathInitPools has made the lock, shared mode goes without a cache; per-thread
	// mode needs no such preparation.
	if (!perThread() && !sCSReady)
		return false;
	return true;
}

// Releases every fourth visited path held only by the cache; under the
// lock already.
void pruneLocked(StashTable table)
{
	std::vector<ObjectPath *> drop;
	StashTableIterator it;
	StashElement e;
	int visited = 0;
	stashGetIterator(table, &it);
	while (stashGetNextElement(&it, &e)) {
		ObjectPath *path = (ObjectPath *)stashElementGetPointer(e);
		// rc 1 is the table's own reference, so paths held by callers are passed over and not
		// counted. Of 10 paths at rc 1, the fourth and the eighth are dropped.
		if (path->rc == 1 && (visited++ % 4) == 3)
			drop.push_back(path);
	}
	// Dropping waits until the iteration has ended, so the table does not change under the
	// iterator. The entry goes first, because its removal needs the path's key text.
	for (ObjectPath *path : drop) {
		stashRemovePointer(table, path->key->lookupString, NULL);
		destroyPath(path);
	}
}

} // namespace

// ---- elements of struct columns ---------------------------------------------------------------

int ObjectPathPolyRow(ParseTable *polytable, const void *element)
{
	if (!polytable || !element)
		return -1;
	for (int i = 0; !ParseTableRowIsTerminator(&polytable[i]); i++) {
		ParseTable *sub = (ParseTable *)polytable[i].subtable;
		if (TOK_GET_TYPE(polytable[i].type) != TOK_STRUCT_X || !sub)
			continue;
		int typeColumn = ParserGetTableTypeColumn(sub);
		// A row matches when the value in the element's type column equals the param declared for
		// that column in the row's subtable.
		if (typeColumn >= 0 && TokenStoreGetIntAuto(sub, typeColumn, element, 0, NULL) == (int64_t)sub[typeColumn].param)
			return i;
	}
	return -1;
}

void *ObjectPathGetElement(ParseTable *table, int column, void *structptr, int index, ParseTable **subtableOut)
{
	ParseTable *row = &table[column];
	void *e = structptr ? TokenStoreGetPointer_inline(table, row, column, structptr, index, NULL) : NULL;
	ParseTable *sub = (ParseTable *)row->subtable;
	if (TOK_GET_TYPE(row->type) == TOK_POLYMORPH_X) {
		// A polymorphic column has no table of its own, so without an element subtableOut becomes
		// NULL. A plain struct column gives its table even then.
		if (!e || !sub) {
			sub = NULL;
		} else {
			int polyRow = ObjectPathPolyRow(sub, e);
			if (!HK_DEVCHECK(polyRow >= 0, "StructDeterminePolyType(polytable, substruct, &polycol)", NULL) ||
				polyRow < 0)
				polyRow = 0;
			sub = (ParseTable *)sub[polyRow].subtable;
		}
	}
	if (subtableOut)
		*subtableOut = sub;
	return e;
}

// ---- root resolvers -------------------------------------------------------------------------

void ParserRegisterRootPathFunc(RootPathFunc fn)
{
	// The first free slot is taken, so the filled slots have no gaps and resolvers are asked in
	// the order of registration.
	for (int i = 0; i < MAX_ROOT_PATH_FUNC; i++) {
		if (!sRootFuncs[i]) {
			sRootFuncs[i] = fn;
			return;
		}
	}
	superassert("0", "Increase MAX_ROOT_PATH_FUNC as necessary", 1, __FILE__, __LINE__);
}

bool ParserCallRootPathFuncs(const char *name, const char *key, ParseTable **tableOut, void **structOut,
	int *indexOut)
{
	for (int i = 0; i < MAX_ROOT_PATH_FUNC && sRootFuncs[i]; i++) {
		// 2 ends the search with success and 1 ends it with failure; any other value passes the
		// name on to the next resolver.
		int r = sRootFuncs[i](name, key, tableOut, structOut, indexOut);
		if (r == 2)
			return true;
		if (r == 1)
			return false;
	}
	return false;
}

bool ParserResolveGlobalRoot(const char *path, const char **restOut, ParseTable **tableOut, int *indexOut,
	void **structOut, char **errorText, uint32_t flags)
{
	// A NULL path counts as resolved with nothing after it, and the table and struct outputs are
	// not written.
	if (!path) {
		if (restOut)
			*restOut = path;
		return true;
	}
	const char *p = path;
	while (*p == ' ')
		p++;
	// A path that begins with a step has no root name. The outputs stay untouched, so the caller's
	// own table and struct serve as the root.
	if (*p == '.' || *p == '[') {
		if (restOut)
			*restOut = p;
		return true;
	}
	char *name = NULL, *key = NULL;
	estrStackCreate(&name, 128);
	estrStackCreate(&key, 128);
	bool ok = false;
	bool hasKey = false;
	if (!readName(&p, &name)) {
		failf(errorText, flags, "failed parsing path %s", path);
	} else {
		ok = true;
		// q looks ahead for a bracket and p follows only once a key has been read. Dict[Key].Field
		// gives the name Dict, the key Key and the rest .Field.
		const char *q = p;
		while (*q == ' ')
			q++;
		if (*q == '[') {
			q++;
			if (!readBracket(&q, &key)) {
				ok = failf(errorText, flags, "failed parsing path %s", path);
			} else if (!key[0]) {
				ok = failf(errorText, flags, "%s", "Found an empty earray key");
			} else {
				hasKey = true;
				while (*q == ' ')
					q++;
				p = q;
			}
		}
	}
	if (ok) {
		ParseTable *table = NULL;
		void *sp = NULL;
		int index = -1;
		// The outputs are copied only after a resolver has succeeded, so a failed lookup leaves
		// the caller's values as they were.
		if (ParserCallRootPathFuncs(name, hasKey ? key : NULL, &table, &sp, &index)) {
			if (tableOut)
				*tableOut = table;
			if (structOut)
				*structOut = sp;
			if (indexOut)
				*indexOut = index;
		} else {
			ok = failf(errorText, flags, "failed global textparser table lookup of %s", name);
		}
	}
	if (restOut)
		*restOut = p;
	estrDestroy(&key);
	estrDestroy(&name);
	return ok;
}

// ---- the key step ---------------------------------------------------------------------------

int ObjectPathResolveKey(const char *keyText, ParseTable *table, int column, void *structIn, int *indexOut,
	uint32_t flags, char **errorText, ObjectPathSegment *segment)
{
	ParseTable *row = &table[column];
	uint64_t type = row->type;
	int keyColumn = -1;
	int index = -1;
	// For arrays of plain structs with an indexed key column the text is taken as a key, even when
	// it looks like a number.
	if ((type & TOK_EARRAY) && TOK_GET_TYPE(type) == TOK_STRUCT_X && !(type & TOK_NO_INDEX) && row->subtable &&
		ParserColumnGetIndexedKeyColumn(table, column, &keyColumn)) {
		// Recorded before the search, so the segment has its key even when no struct is given. The
		// interned pointer is what ObjectPathIsSame compares.
		if (segment)
			segment->key = allocAddString(keyText);
		if (!structIn) {
			if (indexOut)
				*indexOut = -1;
			return 1;
		}
		ParseTable *sub = (ParseTable *)row->subtable;
		ParseTable *keyRow = &sub[keyColumn];
		void ***handle = (void ***)TokenStoreFieldAddress(row, structIn);
		const char *searchText = keyText;
		bool intKey = false;
		int64_t intValue = 0;
		const StaticDefine *list = (const StaticDefine *)keyRow->subtable;
		uint32_t keyCode = TOK_GET_TYPE(keyRow->type);
		bool numeric = keyCode == TOK_INT_X || keyCode == TOK_INT16_X || keyCode == TOK_U8_X || keyCode == TOK_INT64_X;
		if (list && numeric) {
			int v = StaticDefineIntLookupInt(list, keyText, 0);
			// 0 is also the answer for a name that is not in the list, so a name that stands for 0
			// is searched for by its text instead.
			if (v) {
				intKey = true;
				intValue = v;
			}
		} else if (list && !numeric) {
			// On a non-numeric key column a listed name is replaced by its value before the
			// search; an unlisted text is searched for as it stands.
			const char *v = StaticDefineLookup(list, keyText);
			if (v)
				searchText = v;
		}
		index = intKey ? eaIndexedFindUsingInt(handle, intValue) : eaIndexedFindUsingString(handle, searchText);
		if (index < 0 && (flags & PATHFLAG_CREATE)) {
			void *e = StructCreate(sub);
			// The key is written before the element is added, because the array files it by that
			// key.
			if (intKey)
				TokenStoreSetIntAuto(sub, keyColumn, e, 0, intValue, NULL, NULL);
			else
				nonarray_readstring(sub, keyColumn, e, 0, keyText, 0);
			// An empty array without an index table has to be made an indexed one before the first
			// keyed add.
			if (!eaSize(handle) && !eaIndexedGetTable(handle))
				eaIndexedEnable(handle, sub);
			// An element the array refuses belongs to nobody else, so it is destroyed here.
			if (eaIndexedAdd(handle, e) < 0)
				StructDestroy(sub, e);
			// The same search that later walks will run finds the index, so it also fails here if
			// the add did.
			index = intKey ? eaIndexedFindUsingInt(handle, intValue) : eaIndexedFindUsingString(handle, searchText);
		}
		if (index < 0) {
			if (!(flags & PATHFLAG_ALLOW_OUT_OF_RANGE))
				return failf(errorText, flags, "Could not find earray index for key: %s", keyText);
			index = -1;
		}
		if (indexOut)
			*indexOut = index;
		return 1;
	}
	char *end = NULL;
	long v = strtol(keyText, &end, 10);
	// Only a whole decimal number counts as an index: 12 does, while 12a does not and needs
	// PATHFLAG_SEARCH_KEYS on a struct column.
	if (!*keyText || *end) {
		if (!(flags & PATHFLAG_SEARCH_KEYS) || !isStructCode(TOK_GET_TYPE(type)))
			return failf(errorText, flags, "%s", "Did not parse a key or index to resolve.");
		if (segment)
			segment->key = allocAddString(keyText);
		if (!structIn) {
			if (indexOut)
				*indexOut = -1;
			return 1;
		}
		index = ObjectPathSearchKeys(keyText, table, column, structIn);
		if (index < 0) {
			if (!(flags & PATHFLAG_ALLOW_OUT_OF_RANGE))
				return failf(errorText, flags, "Could not find earray index for key: %s", keyText);
		}
		if (indexOut)
			*indexOut = index;
		return 1;
	}
	index = (int)v;
	if (segment) {
		// The number from the text is kept before checkIndex may turn it into -1. With key
		// cleared, later walks use the index.
		segment->index = index;
		segment->key = NULL;
	}
	if (!checkIndex(table, column, structIn, &index, flags, errorText))
		return 0;
	if (indexOut)
		*indexOut = index;
	return 1;
}

int ObjectPathSearchKeys(const char *keyText, ParseTable *table, int column, void *structIn)
{
	if (!keyText || !structIn)
		return -1;
	char *text = NULL;
	estrStackCreate(&text, 300);
	int index = -1;
	int n = elementCount(table, column, structIn);
	// A linear search that stops at the first element whose key text matches without regard to
	// case, so later duplicates are not reached.
	for (int i = 0; i < n && index < 0; i++) {
		ParseTable *sub = NULL;
		void *e = ObjectPathGetElement(table, column, structIn, i, &sub);
		// Empty slots are skipped but still counted, so the result remains a position in the
		// array.
		if (!e || !sub)
			continue;
		if (!HK_CHECK(ParserGetTableKeyColumn(sub) >= 0, "keyfield >= 0",
				"Some polymorph types of have a key field, but some do not?? BAD"))
			continue;
		if (ParserGetTableKeyColumn(sub) < 0)
			continue;
		estrClear(&text);
		if (keyTextOf(sub, e, &text) && !utils_stricmp(text, keyText))
			index = i;
	}
	estrDestroy(&text);
	return index;
}

// ---- the compiled walk ----------------------------------------------------------------------

// The common compiled walk in one loop: struct steps by index or none, in
// range and not null. -1 when a step needs the full walk below (which also
// writes the message).
int fastCompiledWalk(ObjectPath *path, int n, void *sp, ParseTable **tableOut, int *columnOut, void **structOut,
	int *indexOut)
{
	ParseTable *table = path->key->rootTpi;
	ObjectPathSegment **segs = path->Path;
	for (int i = 0; i < n; i++) {
		const ObjectPathSegment *seg = segs[i];
		int column = seg->column;
		// Keys, polymorphs and segments without a column go to the full walk. -1 is returned
		// before any output is written, so that walk starts from unchanged values.
		if (column < 0 || seg->key || seg->isPoly)
			return -1;
		ParseTable *row = &table[column];
		uint64_t type = row->type;
		int index = seg->index;
		void *element = NULL; // found with the count of a struct pointer array
		if (index < 0 || !sp) {
			index = -1;
		} else if (TokenStoreGetStorageType(type) == TOK_STORAGE_INDIRECT_EARRAY) {
			// The count lies in the header just ahead of the elements, so this one pointer serves
			// both the range check and the element.
			void **elements = *(void ***)TokenStoreFieldAddress(row, sp);
			if (!elements || index >= ((const EArray *)((const char *)elements - EARRAY_HEADER_SIZE))->count)
				return -1;
			element = elements[index];
		} else if (index >= TokenStoreGetNumElems_inline(table, row, column, sp, NULL)) {
			return -1;
		}
		if (!seg->descend) {
			writeOutputs(Pos{table, column, sp, index}, tableOut, columnOut, structOut, indexOut);
			return 1;
		}
		ParseTable *sub = (ParseTable *)row->subtable;
		// References, embedded rows and unowned structs need the special cases of descendStep.
		if (TOK_GET_TYPE(type) != TOK_STRUCT_X || (type & (TOK_FLATEMBED | TOK_UNOWNED)) || !sub)
			return -1;
		if (sp) {
			if (!element) {
				if (index < 0 && isArray(type))
					return -1;
				element = TokenStoreGetPointer_inline(table, row, column, sp, index < 0 ? 0 : index, NULL);
			}
			// A missing struct may have to be created under PATHFLAG_CREATE, which the full walk
			// does.
			if (!element)
				return -1;
			sp = element;
		}
		table = sub;
	}
	// Reached when the last segment is itself marked descend: the result is then a table and
	// struct with no column.
	writeOutputs(Pos{table, -1, sp, -1}, tableOut, columnOut, structOut, indexOut);
	return 1;
}

int ObjectPathResolveCompiled(ObjectPath *path, void *structIn, ParseTable **tableOut, int *columnOut,
	void **structOut, int *indexOut, char **errorText, uint32_t flags)
{
	if (!path || !path->key)
		return 0;
	// Used to order the list in the statistics text. Lookaside hits and table hits both come
	// through here.
	path->hitcount++;
	int n = eaSize(&path->Path);
	if (!n) {
		superassertf("pathSize", "Compiled ObjectPath had no segments: %s\n", 0, __FILE__, __LINE__,
			path->key->pathString);
		return 0;
	}
	// The quick loop does not call subscribeCheck, so a subscription query has to take the full
	// walk.
	if (!(flags & PATHFLAG_SUBSCRIBE_CHECK)) {
		int fast = fastCompiledWalk(path, n, structIn, tableOut, columnOut, structOut, indexOut);
		if (fast >= 0)
			return fast;
	}
	const char *text = path->key->pathString;
	Pos pos = {path->key->rootTpi, -1, structIn, -1};
	for (int i = 0; i < n; i++) {
		ObjectPathSegment *seg = path->Path[i];
		if (!segmentColumn(seg, &pos, flags, errorText))
			return 0;
		if (!segmentKeyOrIndex(seg, &pos, flags, errorText))
			return 0;
		if (!seg->descend)
			break;
		// Column numbers after a polymorphic step hold for the type met when the path was
		// compiled. The rest is therefore resolved from its text against the table of the element
		// found now.
		if (seg->isPoly) {
			ParseTable *row = &pos.table[pos.column];
			char *segText = NULL;
			estrStackCreate(&segText, 64);
			estrConcat(&segText, text + seg->fieldOffset, seg->fieldSize);
			int ok = 0;
			if (TOK_GET_TYPE(row->type) != TOK_POLYMORPH_X) {
				failf(errorText, flags, "attempted to obtain field of non-struct: %s (%s)", text, segText);
			} else if ((row->type & TOK_UNOWNED) && !(flags & PATHFLAG_ALLOW_REFERENCES)) {
				failf(errorText, flags, "Attempted to traverse unowned struct/poly, when not allowed to: %s (%s)", text,
					segText);
			} else {
				void *element = NULL;
				ParseTable *sub = NULL;
				if (pos.sp && (!isArray(row->type) || pos.index >= 0))
					element = TokenStoreGetPointer_inline(pos.table, row, pos.column, pos.sp,
						pos.index < 0 ? 0 : pos.index, NULL);
				int polyRow = -1;
				if (!element) {
					if (flags & PATHFLAG_NULL_POLY_ERROR)
						failf(errorText, flags, "%s", "SPECIAL_NULL_POLY_ERROR");
					else
						failf(errorText, flags, "attempted to traverse null substruct in %s (%s)", text, segText);
				} else if ((polyRow = ObjectPathPolyRow((ParseTable *)row->subtable, element)) < 0 ||
					!(sub = (ParseTable *)((ParseTable *)row->subtable)[polyRow].subtable)) {
					failf(errorText, flags, "%s", "non-null polymorphic structure has an unknown type");
				} else {
					// For .A.B.C with A polymorphic the offsets are 0, 2 and 4, so after the first
					// segment the rest is .B.C. Without a further segment the empty rest yields
					// the element itself.
					const char *restText = i + 1 < n ? text + path->Path[i + 1]->fieldOffset : "";
					// PATHFLAG_LOCAL keeps the rest from being read with a root name.
					// PATHFLAG_ADDREF is removed because no compiled path is handed back here, so
					// nobody could release it.
					ok = ParserResolvePath(restText, sub, element, tableOut, columnOut, structOut, indexOut, NULL,
						errorText, NULL, NULL, (flags | PATHFLAG_LOCAL) & ~PATHFLAG_ADDREF);
				}
			}
			estrDestroy(&segText);
			return ok;
		}
		if (!descendStep(&pos, flags, errorText, text, NULL, NULL, 0))
			return 0;
	}
	writeOutputs(pos, tableOut, columnOut, structOut, indexOut);
	return 1;
}

int ObjectPathResolveSegment(ObjectPathSegment *seg, ParseTable *table, void *structIn, ParseTable **tableOut,
	int *columnOut, void **structOut, int *indexOut, char **errorText, uint32_t flags)
{
	if (!seg || !table)
		return 0;
	Pos pos = {table, -1, structIn, -1};
	// The segment's column number is applied to the table passed in, so that has to be the table
	// the segment was made for.
	if (!segmentColumn(seg, &pos, flags, errorText) || !segmentKeyOrIndex(seg, &pos, flags, errorText))
		return 0;
	if (seg->descend) {
		// Going on after a polymorphic step needs the text of the later steps, which a lone
		// segment does not hold.
		if (seg->isPoly)
			return failf(errorText, flags, "%s", "Cannot descend polymorphic path without a full objectpath.");
		if (!descendStep(&pos, flags, errorText, "Compiled ObjectPathSegment", NULL, NULL, 0))
			return 0;
	}
	writeOutputs(pos, tableOut, columnOut, structOut, indexOut);
	return 1;
}

// ---- ParserResolvePath ----------------------------------------------------------------------

// Past the thread's lookaside: the shared table under its lock, then the
// walk of the text (filling the cache on a miss). Kept out of
// ParserResolvePath so that a lookaside hit runs in a small frame.
__attribute__((noinline)) int resolvePathPastLookaside(const char *path, const char *rest, size_t restLen,
	ParseTable *table, void *sp, int rootIndex, ParseTable **tableOut, int *columnOut, void **structOut,
	int *indexOut, ObjectPath **compiledOut, char **errorText, char **canonicalText, char **createLog, uint32_t flags,
	bool useCache, ThreadPaths *tp, uint32_t fh, uint32_t generation, FrontEntry *fill)
{
	ObjectPath *cached = NULL;
	ObjectPath *building = NULL;
	if (useCache) {
		// The key in a stack buffer: "0x", eight hexadecimal digits, the text.
		char small[300];
		// Ten characters of prefix, the text and the final zero: up to 289 bytes of text fit the
		// stack buffer.
		char *key = restLen + 11 <= sizeof small ? small : (char *)malloc(restLen + 11);
		static const char kHex[] = "0123456789abcdef";
		uint32_t identity = (uint32_t)(uintptr_t)table;
		key[0] = '0';
		key[1] = 'x';
		// Highest digit first, in lower case with leading zeros, to equal the %08x in setKeyText:
		// 0x40a1c0 becomes 0040a1c0. A different form would miss each stored path.
		for (int i = 0; i < 8; i++)
			key[2 + i] = kHex[(identity >> (28 - 4 * i)) & 0xF];
		memcpy(key + 10, rest, restLen + 1);
		lockCache();
		StashTable cache = cacheTable(true);
		if (cache && !stashFindPointer(cache, key, (void **)&cached))
			cached = NULL;
		// Counted while the lock is still held, so the path cannot be released to nothing between
		// the lookup and the caller's reference.
		if (cached && (flags & PATHFLAG_ADDREF))
			cached->rc++;
		unlockCache();
		if (key != small)
			free(key);
		// No table could be had, so the query counts as a miss and the text walk runs without
		// recording.
		if (!cache) {
			countQuery(tp, false);
			useCache = false;
		} else if (cached) {
			countQuery(tp, true);
			// The generation stored is the one read before the lookup. If a path was destroyed or
			// re-keyed meanwhile, the entry is already out of date and will not match.
			if (fill) {
				fill->path = cached;
				fill->hash = fh;
				fill->length = (uint16_t)restLen;
				fill->generation = generation;
				fill->perThread = perThread();
			}
			if (!gCacheVerifyOnly) {
				int ok = ObjectPathResolveCompiled(cached, sp, tableOut, columnOut, structOut, indexOut, errorText,
					flags);
				if (compiledOut)
					*compiledOut = cached;
				PERFINFO_AUTO_STOP();
				return ok;
			}
		} else {
			countQuery(tp, false);
			// Shrinks a table that is nearly full before another path goes in.
			cleanCompiledObjectPaths();
			building = newPath(table, rest, (int)strlen(rest));
		}
	}

	TextWalk w = {path, rest, flags, errorText, canonicalText, createLog, {table, -1, sp, rootIndex}, building};
	int ok = textWalk(&w);
	if (!ok) {
		// A path that fails to resolve is not kept, so the same text is walked afresh next time.
		if (building)
			destroyPath(building);
		// The text walk failed, so a compiled walk that succeeds on the same input disagrees with
		// it and is reported.
		if (cached && gCacheVerifyOnly) {
			Pos c = {};
			char *ignored = NULL;
			int cok = ObjectPathResolveCompiled(cached, sp, &c.table, &c.column, &c.sp, &c.index, &ignored, flags);
			estrDestroy(&ignored);
			if (cok)
				Errorf(1, __FILE__, __LINE__, "Compiled Objectpath did not return the correct output for path:%s\n", path);
			if (compiledOut)
				*compiledOut = cached;
		}
		PERFINFO_AUTO_STOP();
		return 0;
	}

	ObjectPath *compiled = cached;
	if (building && eaSize(&building->Path)) {
		// The lock was not held during the walk, so another thread may have added the same key.
		// The path in the table then wins and this one is destroyed.
		lockCache();
		StashTable cache = cacheTable(true);
		ObjectPath *existing = NULL;
		if (cache && stashFindPointer(cache, building->key->lookupString, (void **)&existing) && existing) {
			unlockCache();
			destroyPath(building);
			compiled = existing;
		} else if (cache) {
			// This is the table's own reference, by which pruneLocked recognises a path that
			// nobody else holds.
			building->rc = 1;
			stashAddPointer(cache, building->key->lookupString, building, false);
			compiled = building;
			unlockCache();
		} else {
			unlockCache();
			destroyPath(building);
			compiled = NULL;
		}
		if (compiled && (flags & PATHFLAG_ADDREF)) {
			lockCache();
			compiled->rc++;
			unlockCache();
		}
	} else if (building) {
		// Text without a recorded step, such as spaces after a root name, leaves nothing to
		// replay.
		destroyPath(building);
	}
	if (compiled) {
		// A newly compiled path is replayed at once, and in verify mode a cached one, to compare
		// table, column, struct and index with the text walk. A difference is reported, but the
		// text walk's result is returned either way.
		Pos c = {};
		char *ignored = NULL;
		int cok = ObjectPathResolveCompiled(compiled, sp, &c.table, &c.column, &c.sp, &c.index, &ignored, flags);
		estrDestroy(&ignored);
		if (!cok || c.table != w.pos.table || c.column != w.pos.column || c.sp != w.pos.sp || c.index != w.pos.index)
			Errorf(1, __FILE__, __LINE__, "Compiled Objectpath did not return the correct output for path:%s\n", path);
		if (compiledOut)
			*compiledOut = compiled;
	}
	writeOutputs(w.pos, tableOut, columnOut, structOut, indexOut);
	PERFINFO_AUTO_STOP();
	return 1;
}

int ParserResolvePath(const char *path, ParseTable *tableIn, void *structIn, ParseTable **tableOut, int *columnOut,
	void **structOut, int *indexOut, ObjectPath **compiledOut, char **errorText, char **canonicalText, char **createLog,
	uint32_t flags)
{
	// Cleared first, so a failure before any path is found leaves NULL. A path handed out without
	// PATHFLAG_ADDREF carries no reference and may be pruned later; with the flag the caller owes
	// an ObjectPathRelease.
	if (compiledOut)
		*compiledOut = NULL;
	if (!path)
		return 0;
	PERFINFO_AUTO_START("ParserResolvePath");
	ParseTable *table = tableIn;
	void *sp = structIn;
	int rootIndex = -1;
	const char *rest = path;
	while (*rest == ' ')
		rest++;
	// With PATHFLAG_LOCAL the text starts from tableIn and structIn, and no root resolver is
	// asked.
	if (!(flags & PATHFLAG_LOCAL)) {
		if (!ParserResolveGlobalRoot(path, &rest, &table, &rootIndex, &sp, errorText, flags)) {
			PERFINFO_AUTO_STOP();
			return 0;
		}
		// The walk adds only steps to the canonical text, so the root is copied here as written,
		// without leading spaces.
		if (canonicalText && rest > path) {
			const char *b = path;
			while (*b == ' ')
				b++;
			estrConcat(canonicalText, b, (uint32_t)(rest - b));
		}
	}
	if (!table) {
		PERFINFO_AUTO_STOP();
		return failf(errorText, flags, "%s", "usage error: local path specified, but table_in parameter was not provided");
	}

	// The cache.
	bool useCache = cacheUsable() && !(flags & PATHFLAG_FUZZY_FIELDS) && !canonicalText && !createLog && *rest;
	ThreadPaths *tp = NULL;
	size_t restLen = 0;
	uint32_t fh = 0, generation = 0;
	FrontEntry *fill = NULL;
	if (useCache) {
		// The thread's lookaside first: no key text, no lock.
		tp = !gCacheVerifyOnly && !(flags & PATHFLAG_ADDREF) ? threadPaths(true) : NULL;
		// Also sets restLen, which resolvePathPastLookaside needs for its key even when the
		// lookaside is not used.
		fh = frontHash(table, rest, &restLen);
		// Read before any lookup, so a path destroyed after this point leaves an entry filled by
		// this call out of date.
		generation = sPathGeneration.load(std::memory_order_relaxed);
		FrontEntry *hit = NULL;
		if (tp) {
			FrontEntry *set = tp->front[fh & (FRONT_SETS - 1)];
			bool mode = perThread();
			for (int way = 0; way < FRONT_WAYS; way++) {
				FrontEntry *e = &set[way];
				// The order matters: an entry of an older generation may point at a destroyed
				// path, so generation is tested before the path is followed. Root and text are
				// then compared in full, since different paths can share a hash.
				if (e->hash == fh && e->path && e->generation == generation && e->length == restLen &&
					e->perThread == mode && e->path->key->rootTpi == table &&
					!memcmp(e->path->key->pathString, rest, restLen)) {
					hit = e;
					break;
				}
			}
			// The entry keeps the length in 16 bits, so longer texts go to the table each time.
			if (!hit && restLen < 0xFFFF) {
				// Empty and out-of-date ways are used first, so a current entry is displaced only
				// from a full set.
				for (int way = 0; way < FRONT_WAYS && !fill; way++)
					if (!set[way].path || set[way].generation != generation)
						fill = &set[way];
				// A full set gives up the way the hash's upper bits pick.
				if (!fill)
					fill = &set[fh >> 30];
			}
		}
		if (hit) {
			countQuery(tp, true);
			int ok = ObjectPathResolveCompiled(hit->path, sp, tableOut, columnOut, structOut, indexOut, errorText, flags);
			if (compiledOut)
				*compiledOut = hit->path;
			PERFINFO_AUTO_STOP();
			return ok;
		}
	}
	return resolvePathPastLookaside(path, rest, restLen, table, sp, rootIndex, tableOut, columnOut, structOut, indexOut,
		compiledOut, errorText, canonicalText, createLog, flags, useCache, tp, fh, generation, fill);
}

// ---- table chains and column texts ----------------------------------------------------------

int ObjectPathGetTableChain(ObjectPath *path, void *structIn, ParseTable ***tablesOut, char **errorText,
	uint32_t flags)
{
	if (!path || !path->key)
		return 0;
	Pos pos = {path->key->rootTpi, -1, structIn, -1};
	int n = eaSize(&path->Path);
	for (int i = 0; i < n; i++) {
		ObjectPathSegment *seg = path->Path[i];
		// Pushed before the column is entered, so .A.B gives two tables: the root's and the one A
		// leads to.
		if (tablesOut)
			eaPush(tablesOut, pos.table);
		// The last segment's column and index are not resolved, so a bad index there does not fail
		// the chain.
		if (!seg->descend)
			break;
		if (!segmentColumn(seg, &pos, flags, errorText) || !segmentKeyOrIndex(seg, &pos, flags, errorText))
			return failf(errorText, flags, "%s", "Failed to traverse struct.");
		if (seg->isPoly) {
			// The concrete table is read from the element, so a polymorphic step needs a struct
			// here.
			ParseTable *sub = NULL;
			void *e = pos.sp ? ObjectPathGetElement(pos.table, pos.column, pos.sp, pos.index < 0 ? 0 : pos.index, &sub)
							 : NULL;
			if (!e || !sub)
				return failf(errorText, flags, "%s", "Failed to traverse struct.");
			pos.table = sub;
			pos.sp = e;
			pos.column = pos.index = -1;
			continue;
		}
		// The NULL drops the detailed message, and the general one is reported in its place.
		if (!descendStep(&pos, flags, NULL, "", NULL, NULL, 0))
			return failf(errorText, flags, "%s", "Failed to traverse struct.");
	}
	return 1;
}

bool ObjectPathAppendColumnText(char **text, ParseTable *table, int column, void *structptr, int index)
{
	if (!text || !table || column == 0)
		return false;
	ParseTable *row = &table[column];
	uint64_t type = row->type;
	if (!isArray(type)) {
		estrConcatf(text, ".%s", row->name);
		return true;
	}
	// A key is preferred to a position because it still names the same element after others are
	// added or removed: .Items["sword"] rather than .Items[3].
	if ((type & TOK_EARRAY) && isStructCode(TOK_GET_TYPE(type)) && structptr && index >= 0) {
		ParseTable *sub = NULL;
		void *element = ObjectPathGetElement(table, column, structptr, index, &sub);
		if (element && sub && ParserGetTableKeyColumn(sub) >= 0) {
			char *key = NULL;
			estrStackCreate(&key, 128);
			// An empty key cannot be read back, since empty brackets fail to resolve, so the
			// number form is used instead.
			if (keyTextOf(sub, element, &key) && estrLength(&key)) {
				estrConcatf(text, ".%s[\"", row->name);
				estrAppendEscaped(text, key);
				estrConcatStatic(text, "\"]");
				estrDestroy(&key);
				return true;
			}
			estrDestroy(&key);
		}
	}
	estrConcatf(text, ".%s[%d]", row->name, index);
	return true;
}

// ---- building compiled paths ----------------------------------------------------------------

namespace {

int findColumnByName(ParseTable *table, const char *name)
{
	for (int i = 0; !ParseTableRowIsTerminator(&table[i]); i++) {
		ParseTable *r = &table[i];
		// The search ends at the TOK_END row, so rows after it are not found by name.
		if (TOK_GET_TYPE(r->type) == TOK_END)
			break;
		if (!ParseTableRowIsHeader(table, i) && r->name && !utils_stricmp(r->name, name))
			return i;
	}
	return -1;
}

int numColumns(ParseTable *table)
{
	int n = 0;
	while (!ParseTableRowIsTerminator(&table[n]))
		n++;
	return n;
}

// The table at the end of a path (walked without a struct).
ParseTable *endTable(ObjectPath *path)
{
	ParseTable *table = NULL;
	int column = -1;
	// Without a struct the walk depends on types alone, so the end of a path can be found before
	// any data exists. A polymorphic step on the way makes it fail.
	if (!ObjectPathResolveCompiled(path, NULL, &table, &column, NULL, NULL, NULL, 0))
		return NULL;
	// The value of the last column is where a further field lives.
	if (column < 0)
		return table;
	ParseTable *row = &table[column];
	if (row->type & TOK_FLATEMBED)
		return table;
	if (TOK_GET_TYPE(row->type) == TOK_STRUCT_X)
		return (ParseTable *)row->subtable;
	if (TOK_GET_TYPE(row->type) == TOK_REFERENCE_X && row->subtable)
		return RefSystem_GetDictionaryParseTable((const char *)row->subtable);
	// A polymorphic column has no fixed table and a plain value has none at all, so no field can
	// be appended to either.
	return NULL;
}

void appendIndexText(ObjectPath *path, ObjectPathSegment *seg, int index, const char *key)
{
	char *text = NULL;
	estrStackCreate(&text, 300);
	// The bracket goes on the end of the whole text, so seg has to be the path's last segment.
	estrAppend2(&text, path->key->pathString);
	if (key)
		estrConcatf(&text, "[%s]", key);
	else
		estrConcatf(&text, "[%d]", index);
	// Measured before setKeyText replaces the old text: .Items becoming .Items[3] adds 3, which
	// takes fieldSize from 6 to 9.
	int added = (int)estrLength(&text) - (int)strlen(path->key->pathString);
	setKeyText(path->key, path->key->rootTpi, text, (int)estrLength(&text));
	seg->fieldSize = (uint16_t)(seg->fieldSize + added);
	if (key) {
		seg->key = allocAddString(key);
		seg->index = -1;
	} else {
		seg->index = index;
	}
	estrDestroy(&text);
}

ObjectPath *appendField(ObjectPath *path, const char *fieldName, int column, int index, const char *key)
{
	if (!path || !path->key || !fieldName || !keyMayChange(path))
		return NULL;
	// Found before anything is changed, so a failure here leaves the path as it was.
	ParseTable *table = endTable(path);
	if (!table) {
		printf_timed("Could not resolve parsetable for path:%s.\n", path->key->pathString);
		return NULL;
	}
	// -2 asks for a lookup by name, where ObjectPathCreateForField uses -1; other values are
	// stored as given.
	if (column == -2)
		column = findColumnByName(table, fieldName);
	ObjectPathSegment *prev = eaTailPtr(&path->Path);
	if (prev)
		prev->descend = 1;
	char *text = NULL;
	estrStackCreate(&text, 300);
	estrAppend2(&text, path->key->pathString);
	// The old length is the new segment's offset: appending Name to .Items[3] gives offset 9 and
	// size 5.
	int offset = (int)estrLength(&text);
	estrConcatf(&text, ".%s", fieldName);
	ObjectPathSegment *seg = newSegment();
	seg->fieldOffset = (uint16_t)offset;
	seg->fieldSize = (uint16_t)(estrLength(&text) - offset);
	seg->column = column;
	seg->offset = column >= 0 ? (int)table[column].storeoffset : 0;
	seg->isPoly = column >= 0 && TOK_GET_TYPE(table[column].type) == TOK_POLYMORPH_X;
	eaPush(&path->Path, seg);
	setKeyText(path->key, path->key->rootTpi, text, (int)estrLength(&text));
	estrDestroy(&text);
	// The bracket is added in a second step that extends size and key text once more. A key takes
	// precedence over an index.
	if (key || index >= 0)
		appendIndexText(path, seg, index, key);
	return path;
}

} // namespace

ObjectPath *ObjectPathCreateForField(ParseTable *table, const char *fieldName, int column, int index, const char *key)
{
	if (!table || !fieldName)
		return NULL;
	if (column == -1) {
		column = findColumnByName(table, fieldName);
		HK_CHECK(column >= 0 && column < numColumns(table), "column < numcolumns",
			"Could not resolve field in compiled objectpath creation.");
		if (column < 0)
			return NULL;
	}
	char *text = NULL;
	estrStackCreate(&text, 300);
	estrConcatf(&text, ".%s", fieldName);
	// The path is not put in the cache; the caller holds it and can end it with ObjectPathRelease.
	ObjectPath *path = newPath(table, text, (int)estrLength(&text));
	ObjectPathSegment *seg = newSegment();
	seg->fieldOffset = 0;
	seg->fieldSize = (uint16_t)estrLength(&text);
	seg->column = column;
	seg->offset = (int)table[column].storeoffset;
	seg->isPoly = TOK_GET_TYPE(table[column].type) == TOK_POLYMORPH_X;
	eaPush(&path->Path, seg);
	estrDestroy(&text);
	if (key || index >= 0)
		appendIndexText(path, seg, index, key);
	return path;
}

ObjectPath *ObjectPathAppendField(ObjectPath *path, const char *fieldName, int column, int index, const char *key)
{
	return appendField(path, fieldName, column, index, key);
}

ObjectPath *ObjectPathCopyAppendField(ObjectPath *path, const char *fieldName, int column, int index, const char *key)
{
	// Working on a copy lets a cached or referenced path serve as the start, which appendField
	// itself would refuse.
	ObjectPath *copy = ObjectPathCopy(path);
	if (!copy)
		return NULL;
	if (!appendField(copy, fieldName, column, index, key)) {
		destroyPath(copy);
		return NULL;
	}
	return copy;
}

ObjectPath *ObjectPathAppendIndex(ObjectPath *path, int index, const char *key)
{
	if (!path || !path->key || !eaSize(&path->Path) || !keyMayChange(path))
		return NULL;
	ObjectPathSegment *seg = eaTailPtr(&path->Path);
	// A segment holds one index or one key, and the text walk refuses a second bracket as well.
	if (seg->index >= 0 || seg->key)
		return NULL;
	appendIndexText(path, seg, index, key);
	return path;
}

ObjectPath *ObjectPathCopyAppendIndex(ObjectPath *path, int index, const char *key)
{
	ObjectPathSegment *seg = path ? eaTailPtr(&path->Path) : NULL;
	// Tested before copying, so a refused request allocates nothing.
	if (!seg || seg->index >= 0 || seg->key)
		return NULL;
	ObjectPath *copy = ObjectPathCopy(path);
	if (copy && !ObjectPathAppendIndex(copy, index, key)) {
		destroyPath(copy);
		return NULL;
	}
	return copy;
}

ObjectPath *ObjectPathRemoveLastSegment(ObjectPath *path)
{
	// One segment has to remain, because ObjectPathResolveCompiled fails on a path without any.
	if (!path || !path->key || eaSize(&path->Path) < 2 || !keyMayChange(path))
		return NULL;
	ObjectPathSegment *seg = (ObjectPathSegment *)eaPop(&path->Path);
	// Read before the segment is destroyed. For .A.B[2] the offset is 2, which leaves .A as the
	// text.
	int cut = seg->fieldOffset;
	StructDestroy(parse_ObjectPathSegment, seg);
	// The new last segment is to be reported as a column again, not entered.
	eaTailPtr(&path->Path)->descend = 0;
	char *text = NULL;
	estrStackCreate(&text, 300);
	estrConcat(&text, path->key->pathString, (uint32_t)cut);
	setKeyText(path->key, path->key->rootTpi, text, (int)estrLength(&text));
	estrDestroy(&text);
	return path;
}

ObjectPath *ObjectPathRemoveLastIndex(ObjectPath *path)
{
	ObjectPathSegment *seg = ObjectPathGetLastSegment(path);
	if (!seg || !keyMayChange(path))
		return NULL;
	const char *segText = path->key->pathString + seg->fieldOffset;
	// The search is limited to the segment's recorded size, which covers the field name and its
	// bracket.
	const char *bracket = (const char *)memchr(segText, '[', seg->fieldSize);
	if (bracket) {
		int keep = (int)(bracket - path->key->pathString);
		char *text = NULL;
		estrStackCreate(&text, 300);
		estrConcat(&text, path->key->pathString, (uint32_t)keep);
		estrAppend2(&text, segText + seg->fieldSize);
		seg->fieldSize = (uint16_t)(bracket - segText);
		setKeyText(path->key, path->key->rootTpi, text, (int)estrLength(&text));
		estrDestroy(&text);
	}
	seg->index = -1;
	seg->key = NULL;
	return path;
}

ObjectPath *ObjectPathSetLastDescend(ObjectPath *path, int descend)
{
	ObjectPathSegment *seg = ObjectPathGetLastSegment(path);
	if (!seg)
		return NULL;
	// With 1 a resolve gives the table and struct inside the last column and column -1; with 0 it
	// gives the column itself. The key text does not change.
	seg->descend = (uint8_t)(descend != 0);
	return path;
}

// ---- the cache ------------------------------------------------------------------------------

StashTableImp *ObjectPathGetCache(void)
{
	return cacheTable(true);
}

StashTableImp *ObjectPathCreateCache(void)
{
	if (!gEnableObjectPathCache)
		return NULL;
	uint32_t size = configuredSize();
	if (!size) {
		gEnableObjectPathCache = 0;
		return NULL;
	}
	return stashTableCreateWithStringKeys_dbg(size, StashCaseSensitive, "ff_CompiledObjectPaths", __LINE__);
}

void ObjectPathLockCache(void)
{
	lockCache();
}

void ObjectPathUnlockCache(void)
{
	unlockCache();
}

void ObjectPathRelease(ObjectPath *path)
{
	if (!path)
		return;
	HK_CHECK(path->key, "key", NULL);
	if (!path->key)
		return;
	lockCache();
	// Anything above 0 means another holder remains, which may be the table itself.
	if (--path->rc > 0) {
		unlockCache();
		return;
	}
	StashTable cache = cacheTable(false);
	ObjectPath *mapped = NULL;
	// A copy can carry the same key text as the cached path, so the entry is removed only when it
	// points to this very path.
	if (cache && stashFindPointer(cache, path->key->lookupString, (void **)&mapped) && mapped == path)
		stashRemovePointer(cache, path->key->lookupString, NULL);
	unlockCache();
	destroyPath(path);
}

void ObjectPathCleanTPI(ParseTable *pti)
{
	PERFINFO_AUTO_START("ObjectPathCleanTPI");
	lockCache();
	StashTable cache = cacheTable(false);
	// Collected first, because ObjectPathRelease can remove entries from the table being iterated.
	std::vector<ObjectPath *> drop;
	if (cache) {
		StashTableIterator it;
		StashElement e;
		stashGetIterator(cache, &it);
		while (stashGetNextElement(&it, &e)) {
			ObjectPath *path = (ObjectPath *)stashElementGetPointer(e);
			if (path->key && path->key->rootTpi == pti)
				drop.push_back(path);
		}
	}
	unlockCache();
	for (ObjectPath *path : drop)
		ObjectPathRelease(path);
	PERFINFO_AUTO_STOP();
}

void cleanCompiledObjectPaths(void)
{
	StashTable cache = cacheTable(false);
	if (!cache)
		return;
	// 64 bits keep the products in the next test from wrapping.
	uint64_t size = configuredSize();
	// Compares percentages in whole numbers: with a size of 30000, pruning starts at 28500
	// entries.
	if ((uint64_t)stashGetCount(cache) * 100 < size * 95)
		return;
	PERFINFO_AUTO_START("cleanCompiledObjectPaths");
	printf_timed("CompiledObjectPath cache over 95%% load, shrinking...\n");
	lockCache();
	pruneLocked(cache);
	unlockCache();
	PERFINFO_AUTO_STOP();
}

bool ObjectPathIsSame(const ObjectPath *a, const ObjectPath *b)
{
	if (!a || !b)
		return false;
	if (a == b)
		return true;
	int na = eaSize(&a->Path), nb = eaSize(&b->Path);
	// b may be shorter, so the test is whether a begins with b's segments: a = .A.B and b = .A
	// give true, and the reverse gives false.
	if (na < nb)
		return false;
	for (int i = 0; i < nb; i++) {
		const ObjectPathSegment *sa = a->Path[i], *sb = b->Path[i];
		// Keys are compared as pointers, which works because both were interned through
		// allocAddString. Root tables are not compared.
		if (sa->column != sb->column || sa->index != sb->index || sa->key != sb->key)
			return false;
	}
	return true;
}

ObjectPath *ObjectPathCopy(const ObjectPath *path)
{
	if (!path || !path->key || !eaSize(&path->Path))
		return NULL;
	// newPath writes its own key text, so source and copy share no buffer. Reference and hit
	// counts are not carried over.
	ObjectPath *copy = newPath(path->key->rootTpi, path->key->pathString, (int)strlen(path->key->pathString));
	for (int i = 0; i < eaSize(&path->Path); i++) {
		const ObjectPathSegment *s = path->Path[i];
		ObjectPathSegment *c = newSegment();
		c->offset = s->offset;
		c->index = s->index;
		c->fieldOffset = s->fieldOffset;
		c->fieldSize = s->fieldSize;
		c->column = s->column;
		c->key = s->key;
		c->descend = s->descend;
		c->isPoly = s->isPoly;
		eaPush(&copy->Path, c);
	}
	return copy;
}

ObjectPathSegment *ObjectPathGetLastSegment(ObjectPath *path)
{
	HK_CHECK(path, "path", NULL);
	if (!path)
		return NULL;
	ObjectPathSegment *seg = eaSize(&path->Path) ? eaTailPtr(&path->Path) : NULL;
	HK_CHECK(seg, "seg", NULL);
	return seg;
}

const char *ObjectPathGetLastSegmentText(ObjectPath *path)
{
	ObjectPathSegment *seg = ObjectPathGetLastSegment(path);
	// Points into the path's key text, from the last segment to the end, so it must not be used
	// after the key text changes or the path is destroyed.
	return seg ? path->key->pathString + seg->fieldOffset : NULL;
}

size_t ObjectPathGetCacheMemoryUsage(void)
{
	lockCache();
	StashTable cache = cacheTable(false);
	size_t total = 0;
	if (cache) {
		// The sum covers the table, the path and segment records, and one pointer for a segment
		// with a key; the key texts are not measured.
		total = stashGetMemoryUsage(cache);
		StashTableIterator it;
		StashElement e;
		stashGetIterator(cache, &it);
		while (stashGetNextElement(&it, &e)) {
			ObjectPath *path = (ObjectPath *)stashElementGetPointer(e);
			total += sizeof(ObjectPath);
			for (int i = 0; i < eaSize(&path->Path); i++) {
				total += sizeof(void *) + sizeof(ObjectPathSegment);
				if (path->Path[i]->key)
					total += sizeof(void *);
			}
		}
	}
	unlockCache();
	return total;
}

void ParserSetTLSCompiledObjectPathsDefault(int value)
{
	if (!sTLSSetByUser)
		gEnableTLSCompiledObjectPaths = (uint8_t)(value != 0);
}

void ObjectPathGetCacheCounts(uint32_t *hits, uint32_t *queries)
{
	sumCounts(hits, queries);
}

void ObjectPathCacheStatsText(char **out)
{
	if (!gEnableObjectPathCache) {
		estrAppend2(out, "ObjectPath Cache disabled.");
		return;
	}
	size_t memory = ObjectPathGetCacheMemoryUsage();
	lockCache();
	// In per-thread mode the list holds the calling thread's paths only, while the counts below
	// are added up over the registered threads.
	StashTable cache = cacheTable(false);
	std::vector<ObjectPath *> paths;
	if (cache) {
		StashTableIterator it;
		StashElement e;
		stashGetIterator(cache, &it);
		while (stashGetNextElement(&it, &e))
			paths.push_back((ObjectPath *)stashElementGetPointer(e));
	}
	// Highest hitcount first; paths with equal counts keep the order the table gave them.
	std::stable_sort(paths.begin(), paths.end(), [](ObjectPath *a, ObjectPath *b) { return a->hitcount > b->hitcount; });
	uint32_t hits = 0, queries = 0;
	sumCounts(&hits, &queries);
	// No queries print as 0.00 instead of dividing by zero; 3 hits in 4 queries print as 75.00.
	estrConcatf(out, "ObjectPaths Cached:%u (%u bytes) Hitrate %.2f%% (%u hits, %u queries)\n", (unsigned)paths.size(),
		(unsigned)memory, queries ? 100.0 * hits / queries : 0.0, hits, queries);
	size_t shown = gObjPathCacheStatsDetailed ? paths.size() : std::min<size_t>(10, paths.size());
	for (size_t i = 0; i < shown; i++)
		estrConcatf(out, "  %u: %s\n", (unsigned)paths[i]->hitcount, paths[i]->key->lookupString);
	unlockCache();
	if (gCacheVerifyOnly)
		estrAppend2(out, "\nCache is in verify mode only.");
}

void ObjectPathInitPools(void)
{
	// A structSize already set means an earlier call made the pools, so a second call leaves them
	// alone.
	if (HK_CHECK(!tsmemPoolObjectPath.structSize, "!tsmemPoolObjectPath.structSize", "TSMP_CREATE called twice")) {
		tsmpInit(&tsmemPoolObjectPath, 1024, sizeof(ObjectPath), 0, "ObjectPath", "ObjectPath");
		tsmpInit(&tsmemPoolObjectPathKey, 1024, sizeof(ObjectPathKey), 0, "ObjectPathKey", "ObjectPathKey");
		tsmpInit(&tsmemPoolObjectPathSegment, 1024, sizeof(ObjectPathSegment), 0, "ObjectPathSegment",
			"ObjectPathSegment");
		ParserSetTableThreadSafeMemPool(parse_ObjectPath, &tsmemPoolObjectPath);
		ParserSetTableThreadSafeMemPool(parse_ObjectPathKey, &tsmemPoolObjectPathKey);
		ParserSetTableThreadSafeMemPool(parse_ObjectPathSegment, &tsmemPoolObjectPathSegment);
	}
	// The lock is made before the flag that lets others use it, and the table comes last because
	// it is shared under that lock. If per-thread mode is on at this moment no lock is made, so a
	// later change to shared mode leaves the cache unused.
	if (!perThread() && !sCSReady) {
		InitializeCriticalSection(&globalCompiledPathCS);
		sCSReady = true;
		sGlobalCache = ObjectPathCreateCache();
	}
}

AUTO_COMMAND ACMD_CATEGORY(debug);
void ShowObjectPathCacheStats(void)
{
	char *text = NULL;
	estrStackCreate(&text, 1024);
	ObjectPathCacheStatsText(&text);
	printf_timed("%s", text);
	estrDestroy(&text);
}

// The two built-in root resolvers: the reference system's, then the object
// database's.
void ParserInitRootPathFuncs(void)
{
	// Asked first, so the container lookup sees only names that this resolver neither resolves nor
	// rejects.
	ParserRegisterRootPathFunc(RefSystem_ResolveRefPath);
	ParserRegisterRootPathFunc(objContainerRootPathLookup);
}
AUTO_RUN(ParserInitRootPathFuncs, 260);
AUTO_RUN(ObjectPathInitPools, 470);
