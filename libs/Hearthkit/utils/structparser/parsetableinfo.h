// The table registry: one ParseTableInfo record per field table, created on
// first lookup by table address and named by ParserSetTableInfoEx; the
// table queries; dirty bits and receive timestamps.
//
// A table with a header row (row 0 with TOK_PARSETABLE_INFO) mirrors part of
// its record there: the record pointer (subtable), size (storeoffset), name,
// fixup callback (param), column count (type bits 8-17), creation-comment
// offset (type bits 18-25), key column, type column and plain-data bit
// (format word). Every query reads the header when there is one, the record
// otherwise; the header is the lock-free fast path.
//
// Registration and clearing run while no other thread uses the table
// (start-up step 2); record creation is guarded by gTextParserGlobalLock.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "parsetable.h"
#include "timing_profiler.h"

struct MemoryPool;
struct ThreadSafeMemoryPool;
struct StashTableImp;
struct _RTL_CRITICAL_SECTION;

// A table's fixup callback: (struct, event, extra) -> answer.
typedef int (*ParseTableFixupFunc)(void *structptr, int eventType, void *extra);
// Passes a data file's text through before tokenizing (the callback frees or
// replaces *text as it likes).
typedef int (*ParseTableTextPreprocessFunc)(char **text, const char *fileName);

// Flags of ParserSetTableInfoEx.
#define PARSETABLEINFO_NAME_INTERNED 1
#define PARSETABLEINFO_TEMPORARY 2
#define PARSETABLEINFO_ALLOW_CRC_CACHING 4
#define PARSETABLEINFO_KEEP_ROW_NAMES 8

// Record flags.
#define PTI_FLAG_HAS_DIRTY_BIT 1
#define PTI_FLAG_HAS_RECEIVE_TIMESTAMP 2
#define PTI_FLAG_TEMPORARY 4
// Second flag word: the table CRC may be cached.
#define PTI_FLAG2_CRC_CACHING (1 << 3)

typedef struct ParseTableInfo {
	ParseTable *table;
	int size;
	const char *name;
	int numcolumns;
	int keycolumn;   // -1 none
	int typecolumn;  // -1 none
	uint32_t flags;  // PTI_FLAG_*
	int chargeToCallerFile;
	int defaultFieldColumn; // 0 not searched yet, -1 none
	const char *illegalTextMessage;
	ParseTableTextPreprocessFunc textPreprocessCB;
	uint32_t dirtyBitOffset;
	uint32_t receiveTimestampOffset;
	ParseTable **parents;   // EArray, each parent once
	int parentShape;        // 0 not computed
	ParseTableFixupFunc pFixupCB;
	const char *headerFile;
	PerfInfoStaticData createZone, copyZone, destroyZone;
	PerfInfoStaticData compareZone; // struct_compare's zone, named after the table
	void *copyPlan0;        // copy plans (flags 0 and 1) and the other flag masks
	void *copyPlan1;
	void *comparePlan;      // StructCompare's byte runs (structcompare)
	void *structCRCPlan;    // StructUpdateCRC's byte runs (parsetablecrc)
	void *textWritePlan;    // the struct text writer's row lists (textparserwrite)
	void *textReadPlan;     // the struct text reader's rows and name hash (textparserread)
	void *binReadPlan;      // the bin record reader's columns (textparserbinary)
	void *netSendPlan;      // the struct send's columns under the default masks (net/structNet)
	PerfInfoStaticData *netZones; // the struct send and receive zones: table send, table receive, one per column
	struct StashTableImp *copyPlanMap;
	int dirtyTreeState;     // 0 not computed, 1 none below, 2 some below
	struct MemoryPool **memPool;
	struct ThreadSafeMemoryPool *tsMemPool;
	ParseTable **builtTables; // EArray of tables built with this one from a description
	void *initPlan;
	void *deinitPlan;
	struct StashTableImp *crcCache; // flags + 1 -> table CRC (parsetablecrc)
	int crcCacheChangeCount;        // enum change counter when the cache was filled
	uint32_t flags2;        // PTI_FLAG2_*
	int longestNameLength;
	uint32_t *columnNameLengths; // one per row, 0 for a null name
	char **keptRowNames;         // heap copies of the row names as given (flag 8)
	// Facts of the key column for key comparison.
	int keyStorageType;
	uint32_t keyOffset;
	ParseTable *keySubtable;
	// How indexed arrays read the key: 1 U8, 2 INT16, 3 INT, 4 INT64, 5 text
	// inside the struct, 6 text pointer, 7 reference, 8 embedded struct, 9
	// struct pointer; 0 none.
	int indexCompareType;
	uint32_t textWriteCheck; // one-line write check: checked, bad, classified (bits 0-2)
} ParseTableInfo;

// Guards the address map and record creation.
extern struct _RTL_CRITICAL_SECTION gTextParserGlobalLock;
// Sets up gTextParserGlobalLock once (TextParserInitLocks calls it).
void ParserGlobalLockInit(void);

// ---- registration ------------------------------------------------------------------

// The record of the table, created on first lookup (never null for a
// non-null table unless the pool assertion was passed over). A table with a
// header row is answered from its header without a lock.
ParseTableInfo *ParserGetTableInfoInternal(ParseTable *pti);
// The same, with the header row read inline: hot lookups skip the call.
static inline ParseTableInfo *ParserGetTableInfoFast(ParseTable *pti)
{
	if (pti && (pti[0].type & TOK_PARSETABLE_INFO)) {
		ParseTableInfo *info = (ParseTableInfo *)std::atomic_ref<void *>(pti[0].subtable).load(std::memory_order_acquire);
		if (info)
			return info;
	}
	return ParserGetTableInfoInternal(pti);
}

// A plan kept in one of the record's plan slots: built on first use and
// published once; when builders race, the first stored wins and the others
// are freed (hkFree). Null when build gives null.
void *ParserTableInfoPlan(void **slot, ParseTable *pti, void *(*build)(ParseTable *pti));

// The plans that hold byte offsets of the rows (StructCompare's runs and the
// struct checksum's runs) are dropped and rebuilt on next use; called when a
// table's offsets change after it was used. A table without a record keeps
// nothing.
void ParserTableInfoDropLayoutPlans(ParseTable *pti);

// Registers a table: struct size (0 keeps the stored one; another non-zero
// size than the stored one is fatal), name (the first one given is kept),
// fixup callback, header file, PARSETABLEINFO_* flags. Interns every row
// name. Returns 1.
int ParserSetTableInfoEx(ParseTable *pti, int size, const char *name, ParseTableFixupFunc fixup,
	const char *headerFile, int flags);
#define ParserSetTableInfo(pti, size, name, fixup, headerFile) \
	ParserSetTableInfoEx((pti), (size), (name), (fixup), (headerFile), 0)

// Registers the table and, through its struct and polymorph rows, every
// table below it (each once per call tree); parent is recorded as the
// table's parent. visited may be null. True when every registration
// succeeded.
bool ParserSetTableInfoRecurse(ParseTable *pti, int size, const char *name, ParseTable *parent, const char *headerFile,
	struct StashTableImp *visited, int flags);

void ParserSetTableFixupFunc(ParseTable *pti, ParseTableFixupFunc fixup);
void ParserSetTableChargeToCallerFile(ParseTable *pti);
void ParserSetTableIllegalTextMessage(ParseTable *pti, const char *text);
void ParserSetTableTextPreprocessCallback(ParseTable *pti, ParseTableTextPreprocessFunc callback);
ParseTableTextPreprocessFunc ParserGetTableTextPreprocessCallback(ParseTable *pti);
void ParserSetTableMemPool(ParseTable *pti, struct MemoryPool **pool);
void ParserSetTableThreadSafeMemPool(ParseTable *pti, struct ThreadSafeMemoryPool *pool);
struct MemoryPool *ParserGetTableMemPool(ParseTable *pti);
struct ThreadSafeMemoryPool *ParserGetTableThreadSafeMemPool(ParseTable *pti);
// Stores the byte offset (below 256) of the creation-comment field in header
// bits 18-25; needs a header row.
void ParserSetTableCreationCommentOffset(ParseTable *pti, int offset);
// Removes the table's record (for tables about to be freed); the header row
// keeps its cached facts. True when a record was removed.
bool ParserClearTableInfo(ParseTable *pti);
// After a row name of a registered table changed at run time: the name
// lengths are taken again and the text plans built anew on next use (the
// caller keeps other threads off the table meanwhile).
void ParserTableRowNamesChanged(ParseTable *pti);

// Header setters: one field of the header row; nothing without a header.
void ParserSetHeaderSize(ParseTable *pti, int size);
void ParserSetHeaderName(ParseTable *pti, const char *name); // only when the header has no name
void ParserSetHeaderFixup(ParseTable *pti, ParseTableFixupFunc fixup);
void ParserSetHeaderInfo(ParseTable *pti, ParseTableInfo *info);
void ParserSetHeaderKeyColumn(ParseTable *pti, int column);  // -1 stored as 0xFFFF
void ParserSetHeaderTypeColumn(ParseTable *pti, int column); // -1 stored as 0x7FFF

// ---- queries (the record is created on demand) --------------------------------------

// Size, name and fixup callback: read inline from the header row when the
// table has one (the Internal workers answer the other tables).
int ParserGetTableSizeInternal(ParseTable *pti);
const char *ParserGetTableNameInternal(ParseTable *pti);
static inline int ParserGetTableSize(ParseTable *pti)
{
	if (pti && (pti[0].type & TOK_PARSETABLE_INFO))
		return (int)pti[0].storeoffset;
	return ParserGetTableSizeInternal(pti);
}
// Null for a null table.
static inline const char *ParserGetTableName(ParseTable *pti)
{
	if (pti && (pti[0].type & TOK_PARSETABLE_INFO) && pti[0].name)
		return pti[0].name;
	return ParserGetTableNameInternal(pti);
}
int ParserGetTableNumColumns(ParseTable *pti);
int ParserGetTableKeyColumn(ParseTable *pti);  // -1 none
int ParserGetTableTypeColumn(ParseTable *pti); // -1 none
ParseTableFixupFunc ParserGetTableFixupFuncInternal(ParseTable *pti);
static inline ParseTableFixupFunc ParserGetTableFixupFunc(ParseTable *pti)
{
	if (pti && (pti[0].type & TOK_PARSETABLE_INFO))
		return (ParseTableFixupFunc)pti[0].param;
	return ParserGetTableFixupFuncInternal(pti);
}
bool ParserTableHasFixupFunc(ParseTable *pti);
const char *ParserGetTableHeaderFile(ParseTable *pti);
// 0 without a header.
static inline int ParserGetTableCreationCommentOffset(ParseTable *pti)
{
	if (!pti || !(pti[0].type & TOK_PARSETABLE_INFO))
		return 0;
	return (int)((pti[0].type & TOK_HEADER_CREATIONOFFSET_MASK) >> TOK_HEADER_CREATIONOFFSET_SHIFT);
}
// The size when the header's plain-data bit is set (copied as bytes), else 0.
int ParserGetTablePlainDataSize(ParseTable *pti);
// True when the column is a struct earray without TOK_NO_INDEX whose
// sub-table has a key; *keyColumn gets that key column (-1 otherwise). A
// row without sub-table answers false and leaves *keyColumn alone.
bool ParserColumnGetIndexedKeyColumn(ParseTable *pti, int column, int *keyColumn);
// The row's enum list when its type's interpretfield answers kind 10.
void *ParserGetColumnStaticDefines(ParseTable *pti, int column);
// The table registered under the struct name (case-insensitive), or null.
ParseTable *ParserFindTableByName(const char *name);
// Calls fn for every table registered under a name (the table that holds the
// name), in no set order; fn must not register or clear tables.
void ParserForEachNamedTable(void (*fn)(const char *name, ParseTable *pti, void *userData), void *userData);
// True and the column when a row's name is the same interned string as name
// (so case does not matter); rows of type code 0 never match; a name the
// string cache does not hold matches nothing.
bool ParserFindColumn(ParseTable *pti, const char *name, int *column);
bool ParserIsIgnoredName(ParseTable *pti, const char *name);
// The first row with a non-zero type code at that byte offset, else -1.
int ParserFindColumnByOffset(ParseTable *pti, uint32_t offset);
// The first row (the header row never) whose type word has any bit of mask.
bool ParserFindColumnWithFlags(ParseTable *pti, uint64_t mask, int *column);
// The first row whose type code equals type.
bool ParserFindColumnOfType(ParseTable *pti, uint64_t type, int *column);
// The first row whose integer format option "DEFAULT_FIELD" is non-zero, or -1.
int ParserGetDefaultFieldColumn(ParseTable *pti);
bool ParserTableIsTemporary(ParseTable *pti);
char **ParserGetTableKeptRowNames(ParseTable *pti);
// 1: no table registered this one as a sub-table; 2: exactly one did, whose
// own shape is 1 or 2; 3 otherwise or beyond depth 32; 0 for an unknown
// table. Cached.
int ParserGetTableParentShape(ParseTable *pti, int depth);
bool ParserTableHasDirtyBit(ParseTable *pti);
// True when some table reachable below this one has a dirty bit. Cached.
bool ParserTableHasDirtyBitBelow(ParseTable *pti);

// ---- dirty bits and receive timestamps -------------------------------------------

// Writes 1 into the struct's dirty byte; 0 (and a development assertion) for
// a table without one. While logging is on, counts the call under (struct
// name, file, line).
int ParserSetDirtyBit_dbg(ParseTable *pti, void *structptr, const char *file, int line);
#define ParserSetDirtyBit(pti, structptr) ParserSetDirtyBit_dbg((pti), (structptr), __FILE__, __LINE__)
void ParserClearDirtyBit(ParseTable *pti, void *structptr);
// Writes the current time (milliseconds since 2000, two 32-bit words) into
// the receive-timestamp column, when the table has one.
void ParserSetReceiveTimestamp(ParseTable *pti, void *structptr);
// The process-wide switch of the dirty-bit log (off at start).
void ParserSetDirtyBitLogging(int on);
// Prints every dirty-bit log entry, highest count first (command tpsDirtyBits).
void tpsDirtyBits(void);
