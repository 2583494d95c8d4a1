// The table registry (see parsetableinfo.h).
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string.h>

#include "parsetableinfo.h"
#include "parsetableclear.h"
#include "parsetabletypecalls.h"

#include "autorun.h"
#include "earray.h"
#include "faststring.h"
#include "file.h"
#include "memorybudget.h"
#include "memorypool.h"
#include "memtrack.h"
#include "parsetablegraph.h"
#include "stashtable.h"
#include "stringcache.h"
#include "superassert.h"
#include "textparserformat.h"
#include "threadutil.h"
#include "timing.h"
#include "timing_profiler.h"
#include "tokenstorage.h"

// Keeps one record of derived facts for each field table, made on first request by walking the
// table's rows and kept until the table is cleared. A table whose row 0 is a header row also
// carries the record pointer and packed copies of the main facts, so many queries need neither
// lock nor map; other tables go through the address map under the global lock. Registration fills
// the record with size, name, source header and callbacks, and pools the row names that later
// column searches compare by pointer. Compiled plans hang off the record and are freed with it.
// The last part marks structs as dirty and can count which call sites do so.
CRITICAL_SECTION gTextParserGlobalLock;
static volatile int32_t s_globalLockOnce;

static StashTable s_tableMap; // table address -> record
static StashTable s_nameMap;  // struct name (case-insensitive) -> table

typedef ParseTableInfo ParseTableInfoRecord;
MP_DEFINE(ParseTableInfo);

// The guard lets the first caller set up the lock, whichever thread or startup stage it comes
// from. globalLockEnter calls this each time, so taking the lock needs no earlier setup call.
void ParserGlobalLockInit(void)
{
	if (onceGuardBegin(&s_globalLockOnce)) {
		InitializeCriticalSection(&gTextParserGlobalLock);
		onceGuardEnd(&s_globalLockOnce);
	}
}

static void globalLockEnter(void)
{
	ParserGlobalLockInit();
	CS_ENTER_TIMED(&gTextParserGlobalLock);
}

static void globalLockLeave(void)
{
	LeaveCriticalSection(&gTextParserGlobalLock);
}

// ---- the column format options the registry reads --------------------------------

static bool registryFormatOptionIsSet(ParseTable *row, const char *name)
{
	return GetBoolFromTPIFormatString(row, name);
}

// ---- header row ------------------------------------------------------------------

static inline bool hasHeader(const ParseTable *pti)
{
	return (pti[0].type & TOK_PARSETABLE_INFO) != 0;
}

// The record cached in the header row (published with release order once
// the record is complete).
static inline ParseTableInfo *headerInfo(ParseTable *pti)
{
	return (ParseTableInfo *)std::atomic_ref<void *>(pti[0].subtable).load(std::memory_order_acquire);
}

void ParserSetHeaderInfo(ParseTable *pti, ParseTableInfo *info)
{
	if (pti && hasHeader(pti))
		std::atomic_ref<void *>(pti[0].subtable).store(info, std::memory_order_release);
}

void ParserSetHeaderSize(ParseTable *pti, int size)
{
	if (pti && hasHeader(pti))
		pti[0].storeoffset = (uint32_t)size;
}

// The first name stays: a name already present in the header row is not replaced.
void ParserSetHeaderName(ParseTable *pti, const char *name)
{
	if (pti && hasHeader(pti) && !pti[0].name)
		pti[0].name = name;
}

void ParserSetHeaderFixup(ParseTable *pti, ParseTableFixupFunc fixup)
{
	if (pti && hasHeader(pti))
		pti[0].param = (intptr_t)fixup;
}

// Passing -1 sets every bit under the mask, and ParserGetTableKeyColumn reads that pattern back as
// -1. The all-ones value therefore means "no key" and cannot stand for a real column. The type
// column below uses the same scheme in its own bits.
void ParserSetHeaderKeyColumn(ParseTable *pti, int column)
{
	if (pti && hasHeader(pti))
		pti[0].format = (pti[0].format & ~PARSETABLE_HEADER_KEY_MASK) | ((uint32_t)column & PARSETABLE_HEADER_KEY_MASK);
}

void ParserSetHeaderTypeColumn(ParseTable *pti, int column)
{
	if (pti && hasHeader(pti))
		pti[0].format = (pti[0].format & ~PARSETABLE_HEADER_TYPE_MASK) |
			(((uint32_t)column << PARSETABLE_HEADER_TYPE_SHIFT) & PARSETABLE_HEADER_TYPE_MASK);
}

// Bits of the count that fall outside the mask are dropped, so createRecord checks the count
// against PARSETABLE_MAX_COLUMNS before calling this.
static void setHeaderNumColumns(ParseTable *pti, int count)
{
	pti[0].type = (pti[0].type & ~TOK_HEADER_NUMCOLUMNS_MASK) |
		(((uint64_t)count << TOK_HEADER_NUMCOLUMNS_SHIFT) & TOK_HEADER_NUMCOLUMNS_MASK);
}

// ---- record creation ---------------------------------------------------------------

static bool isKeyType(uint32_t code)
{
	switch (code) {
	case TOK_INT_X:
	case TOK_U8_X:
	case TOK_INT16_X:
	case TOK_INT64_X:
	case TOK_STRING_X:
	case TOK_REFERENCE_X:
	case TOK_CURRENTFILE_X:
	case TOK_FILENAME_X:
		return true;
	default:
		return false;
	}
}

// The per-type table's answers, put in from above (parsetabletypecalls.h).
static int noTypeCopiesStruct(uint64_t)
{
	// Answering 1 is the cautious default: with no real calls installed, tableIsPlainData rejects
	// ordinary value rows instead of declaring them plain.
	return 1;
}
static void noTableTest(ParseTable *)
{
}
static int noInterpretField(ParseTable *, int, int)
{
	return 0;
}
static const ParseTableTypeCalls kNoTypeCalls = {noTypeCopiesStruct, noTableTest, noInterpretField};
static ParseTableTypeCalls s_typeCalls = kNoTypeCalls;

// Install the calls before the first record is made. The plain-data bit is worked out once in
// createRecord, and changing the calls later does not recompute it. Null puts the defaults back.
void ParserSetTableTypeCalls(const ParseTableTypeCalls *calls)
{
	s_typeCalls = calls ? *calls : kNoTypeCalls;
}

void ParserGetTableTypeCalls(ParseTableTypeCalls *calls)
{
	*calls = s_typeCalls;
}

static const char *recordName(const ParseTableInfo *info)
{
	return info->name ? info->name : "(UNNAMED)";
}

// The struct's name while its record is built: the header row names it.
static const char *structName(const ParseTableInfo *info, ParseTable *pti)
{
	if (hasHeader(pti) && pti[0].name && pti[0].name[0])
		return pti[0].name;
	return recordName(info);
}

// Gives a small code for how an index can compare this key, or 0 when there is none. A direct
// TOK_INT_X gives 3 but an indirect one gives 0; a direct string gives 5 and an indirect one 6.
// Array storage gives 0 whatever the type, because only single values pass the first test.
static int indexCompareTypeOf(uint64_t type)
{
	bool single = TokenStoreGetStorageType(type) == TOK_STORAGE_DIRECT_SINGLE ||
		TokenStoreGetStorageType(type) == TOK_STORAGE_INDIRECT_SINGLE;
	bool indirect = TokenStoreGetStorageType(type) == TOK_STORAGE_INDIRECT_SINGLE;
	if (!single)
		return 0;
	switch (TOK_GET_TYPE(type)) {
	case TOK_U8_X: return indirect ? 0 : 1;
	case TOK_INT16_X: return indirect ? 0 : 2;
	case TOK_INT_X: return indirect ? 0 : 3;
	case TOK_INT64_X: return indirect ? 0 : 4;
	case TOK_STRING_X:
	case TOK_CURRENTFILE_X:
	case TOK_FILENAME_X: return indirect ? 6 : 5;
	case TOK_REFERENCE_X: return 7;
	case TOK_STRUCT_X: return indirect ? 9 : 8;
	default: return 0;
	}
}

// Records row i as the key, both in the record and in the header row. Offset, storage and compare
// code are copied out of the row here, so the record does not follow a later change to the row.
static void checkKeyRow(ParseTableInfo *info, ParseTable *pti, int i)
{
	uint32_t code = TOK_GET_TYPE(pti[i].type);
	if (code == TOK_STRUCT_X) {
		ParseTable *subtable = (ParseTable *)pti[i].subtable;
		for (int j = 0; subtable && !ParseTableRowIsTerminator(&subtable[j]); j++) {
			// Type codes below TOK_U8_X are passed over by numeric order, so only rows from that
			// code upward must carry TOK_STRUCTPARAM.
			if (TOK_GET_TYPE(subtable[j].type) < TOK_U8_X || ParseTableRowIsHeader(subtable, j))
				continue;
			if (!(subtable[j].type & TOK_STRUCTPARAM))
				superassertf("subtable[j].type & ((U64)1 << 23)", "Can't use non-structparam only structure for key field %s in %s!", 0,
					__FILE__, __LINE__, pti[i].name, structName(info, pti));
		}
	} else if (!isKeyType(code)) {
		superassertf("0", "Unsupported type for a key field %s in %s!", 0, __FILE__, __LINE__, pti[i].name, structName(info, pti));
	}
	if (info->keycolumn != -1)
		superassert("info->keycolumn == -1", "Multiple keys defined in single parse table!", 0, __FILE__, __LINE__);
	info->keycolumn = i;
	ParserSetHeaderKeyColumn(pti, i);
	info->keyStorageType = TokenStoreGetStorageType(pti[i].type);
	info->keyOffset = pti[i].storeoffset;
	info->keySubtable = code == TOK_STRUCT_X ? (ParseTable *)pti[i].subtable : nullptr;
	info->indexCompareType = indexCompareTypeOf(pti[i].type);
}

static void checkTypeRow(ParseTableInfo *info, ParseTable *pti, int i)
{
	uint32_t code = TOK_GET_TYPE(pti[i].type);
	if (code != TOK_INT_X && code != TOK_INT64_X && code != TOK_STRING_X)
		superassert("0", "Unsupported type for an object id field!", 0, __FILE__, __LINE__);
	if (info->typecolumn != -1)
		superassert("info->typecolumn == -1", "Multiple object type tags defined in a single parse table!", 0, __FILE__, __LINE__);
	info->typecolumn = i;
	ParserSetHeaderTypeColumn(pti, i);
}

// Plain data: every row a direct single value or direct fixed array of a
// type without copystruct, an embedded text buffer, or an embedded struct
// whose own table is plain data.
static bool tableIsPlainData(ParseTable *pti)
{
	for (int i = 0; !ParseTableRowIsTerminator(&pti[i]); i++) {
		if (ParseTableRowIsHeader(pti, i))
			continue;
		uint64_t type = pti[i].type;
		int cls = TokenStoreGetStorageType(type);
		uint32_t code = TOK_GET_TYPE(type);
		if (code == TOK_STRING_X && cls == TOK_STORAGE_DIRECT_SINGLE)
			continue;
		if (code == TOK_STRUCT_X && cls == TOK_STORAGE_DIRECT_SINGLE) {
			ParseTable *sub = (ParseTable *)pti[i].subtable;
			// An embedded table counts only if its own header row holds a non-zero size as well as
			// the plain-data bit. Asking for it may create the embedded table's record, which
			// nests inside this one's creation; the test against pti stops a table from asking
			// about itself.
			if (sub && sub != pti && ParserGetTablePlainDataSize(sub))
				continue;
			return false;
		}
		if (cls != TOK_STORAGE_DIRECT_SINGLE && cls != TOK_STORAGE_DIRECT_FIXEDARRAY)
			return false;
		if (s_typeCalls.copiesStruct(type))
			return false;
	}
	return true;
}

// Runs with the global lock held by ParserGetTableInfoInternal. The order matters: columns are
// reset, rows are walked, the record enters the map, the remaining facts are filled in, and only
// then does the header row point to it.
static ParseTableInfo *createRecord(ParseTable *pti)
{
	PERFINFO_AUTO_START("Create new PTI");
	if (isDevelopmentMode())
		s_typeCalls.testTable(pti);
	MP_CREATE(ParseTableInfo, 100);
	if (!memPoolParseTableInfo) {
		superassert("memPoolParseTableInfo", "Memory pool is not initialized.", 0, __FILE__, __LINE__);
		PERFINFO_AUTO_STOP();
		return nullptr;
	}
	ParseTableInfo *info = MP_ALLOC(ParseTableInfo);
	memset(info, 0, sizeof(*info));
	info->table = pti;
	info->keycolumn = -1;
	info->typecolumn = -1;
	bool header = hasHeader(pti);
	if (header) {
		// Without this reset, untouched zero bits in the header would read as column 0 instead of
		// "none".
		ParserSetHeaderKeyColumn(pti, -1);
		ParserSetHeaderTypeColumn(pti, -1);
	}
	int i;
	for (i = 0; !ParseTableRowIsTerminator(&pti[i]); i++) {
		uint64_t flags = ParseTableRowFlags(pti, i);
		if (flags & TOK_KEY)
			checkKeyRow(info, pti, i);
		if (flags & TOK_OBJECTTYPE)
			checkTypeRow(info, pti, i);
	}
	// The count runs up to the terminator and includes the header row, so a header followed by
	// three fields gives 4.
	info->numcolumns = i;
	if (header) {
		if (i < PARSETABLE_MAX_COLUMNS)
			setHeaderNumColumns(pti, i);
		else
			superassertf("iNumColumns < (1 << 10)", "Too many columns in a parse table... max is %u", 0, __FILE__, __LINE__,
				(unsigned)PARSETABLE_MAX_COLUMNS);
	} else if (i >= PARSETABLE_MAX_COLUMNS) {
		superassertf("iNumColumns < (1 << 10)", "Too many columns in a parse table... max is %u", 0, __FILE__, __LINE__,
			(unsigned)PARSETABLE_MAX_COLUMNS);
	}
	// Entered before the plain-data test, because that test can create records for embedded tables
	// and come back to this one. Such a nested request then finds this record in the map and does
	// not create a second. The lock can be taken again by the thread that already holds it, so the
	// nesting does not block.
	stashAddressAddPointer(s_tableMap, pti, info, false);
	if (header && tableIsPlainData(pti))
		pti[0].format |= PARSETABLE_HEADER_PLAINDATA;
	// At least one element is requested, so a table with no rows still gets an array.
	info->columnNameLengths = (uint32_t *)hkCalloc(i ? i : 1, sizeof(uint32_t));
	for (int c = 0; c < i; c++) {
		int len = pti[c].name ? (int)strlen(pti[c].name) : 0;
		info->columnNameLengths[c] = (uint32_t)len;
		if (len > info->longestNameLength)
			info->longestNameLength = len;
	}
	// Published last: a lock-free reader of the header sees a whole record.
	ParserSetHeaderInfo(pti, info);
	PERFINFO_AUTO_STOP();
	return info;
}

// Returns the plan in the slot, building it on first use without a lock. Several threads may build
// at once, so build must have no effects that hurt when repeated, and its result must be one block
// that hkFree can release. A null result is not stored, so the next call tries again.
void *ParserTableInfoPlan(void **slot, ParseTable *pti, void *(*build)(ParseTable *pti))
{
	std::atomic_ref<void *> published(*slot);
	void *plan = published.load(std::memory_order_acquire);
	if (plan)
		return plan;
	plan = build(pti);
	if (!plan)
		return NULL;
	void *expected = NULL;
	// Only one thread can fill the empty slot. A loser frees its own block and takes the winner's,
	// which the failed exchange has written into expected.
	if (!published.compare_exchange_strong(expected, plan, std::memory_order_acq_rel, std::memory_order_acquire)) {
		hkFree(plan);
		plan = expected;
	}
	return plan;
}

ParseTableInfo *ParserGetTableInfoInternal(ParseTable *pti)
{
	if (!pti)
		return nullptr;
	// With a header row, the usual case ends here with one atomic load. A table without one takes
	// the lock on every call.
	if (hasHeader(pti)) {
		ParseTableInfo *info = headerInfo(pti);
		if (info)
			return info;
	}
	PERFINFO_AUTO_START("ParserGetTableInfoInternal");
	if (!s_tableMap) {
		globalLockEnter();
		// Tested again under the lock, since another thread may have made the map between the
		// first test and the lock.
		if (!s_tableMap)
			s_tableMap = stashTableCreateAddress(1024);
		globalLockLeave();
	}
	ParseTableInfo *info = nullptr;
	globalLockEnter();
	stashAddressFindPointer(s_tableMap, pti, (void **)&info);
	globalLockLeave();
	if (!info) {
		globalLockEnter();
		// The lock was released after the first search, so another thread may have added the
		// record since. Without this second search one table could end up with two records.
		if (!stashAddressFindPointer(s_tableMap, pti, (void **)&info))
			info = createRecord(pti);
		globalLockLeave();
	}
	PERFINFO_AUTO_STOP();
	return info;
}

// A record without creating one (clearing and the name queries).
static ParseTableInfo *findRecord(ParseTable *pti)
{
	if (!pti || !s_tableMap)
		return nullptr;
	ParseTableInfo *info = nullptr;
	globalLockEnter();
	stashAddressFindPointer(s_tableMap, pti, (void **)&info);
	globalLockLeave();
	return info;
}

// Meant for a change of row layout: the compare and struct CRC plans are dropped and their slots
// emptied, while the other plans stay. A plan pointer taken from these slots earlier is dead
// afterwards, so nobody may still be using one.
void ParserTableInfoDropLayoutPlans(ParseTable *pti)
{
	ParseTableInfo *info = pti && hasHeader(pti) ? headerInfo(pti) : nullptr;
	if (!info)
		info = findRecord(pti);
	if (!info)
		return;
	// The exchange hands each block to exactly one caller, so two simultaneous drops cannot free
	// it twice.
	for (void **slot : {&info->comparePlan, &info->structCRCPlan})
		hkFree(std::atomic_ref<void *>(*slot).exchange(nullptr, std::memory_order_acq_rel));
}

// ---- registration ------------------------------------------------------------------

void ParserSetTableFixupFunc(ParseTable *pti, ParseTableFixupFunc fixup)
{
	if (!fixup)
		return;
	ParseTableInfo *info = ParserGetTableInfoInternal(pti);
	if (!info)
		return;
	// The first function stays. Setting the same one again does nothing, and a different one
	// asserts and leaves the first in place.
	if (!info->pFixupCB) {
		info->pFixupCB = fixup;
		ParserSetHeaderFixup(pti, fixup);
	} else if (fixup != info->pFixupCB) {
		superassert("pFixupCB == info->pFixupCB", "Attempting to set fixup CB again with different CB", 0, __FILE__, __LINE__);
	}
}

// The column of the one row flagged TOK_DIRTY_BIT, or -1.
static int findDirtyBitColumn(ParseTable *pti, const char *name)
{
	int iRetVal = -1;
	for (int i = 0; !ParseTableRowIsTerminator(&pti[i]); i++) {
		if (!(ParseTableRowFlags(pti, i) & TOK_DIRTY_BIT))
			continue;
		// A second match only asserts; the first column found is still the one returned.
		if (iRetVal != -1)
			superassertf("iRetVal == -1", "Table %s seems to have multiple dirty bits, perhaps due to flat embedding. This is bad.", 0,
				__FILE__, __LINE__, name ? name : "(UNNAMED)");
		else
			iRetVal = i;
	}
	return iRetVal;
}

static int findReceiveTimestampColumn(ParseTable *pti, const char *name)
{
	int iRetVal = -1;
	for (int i = 0; !ParseTableRowIsTerminator(&pti[i]); i++) {
		if (ParseTableRowIsHeader(pti, i) || !registryFormatOptionIsSet(&pti[i], "AUTO_RECEIVE_TIMESTAMP"))
			continue;
		if (iRetVal != -1)
			superassertf("iRetVal == -1",
				"Table %s seems to have multiple AUTO_RECEIVE_TIMESTAMP fields, perhaps due to flat embedding. This is bad.", 0,
				__FILE__, __LINE__, name ? name : "(UNNAMED)");
		else
			iRetVal = i;
	}
	return iRetVal;
}

// Two named rows that are not aliases must not share a name.
static void checkRowNames(ParseTable *pti, const char *name)
{
	for (int i = 0; !ParseTableRowIsTerminator(&pti[i]); i++) {
		if (ParseTableRowIsHeader(pti, i) || !TOK_GET_TYPE(pti[i].type) || (pti[i].type & TOK_REDUNDANTNAME) || !pti[i].name)
			continue;
		for (int j = i + 1; !ParseTableRowIsTerminator(&pti[j]); j++) {
			if (!TOK_GET_TYPE(pti[j].type) || (pti[j].type & TOK_REDUNDANTNAME) || !pti[j].name)
				continue;
			// Case is ignored, so rows named "Name" and "name" clash. Each row is compared only
			// with the rows after it, which reports a pair once.
			if (fast_stricmp(pti[i].name, pti[j].name) == 0)
				superassertf("0", "ParseTable %s has two non-redundant fields both named %s", 1, __FILE__, __LINE__,
					name ? name : "(UNNAMED)", pti[i].name);
		}
	}
}

// May be called again for the same table to add what was missing: a size of 0 or a null name,
// fixup or header file leaves the earlier value alone. The flag bits are different, as each call
// sets them afresh from its own arguments. The return value is 1 on every path, even for a null
// table.
int ParserSetTableInfoEx(ParseTable *pti, int size, const char *name, ParseTableFixupFunc fixup,
	const char *headerFile, int flags)
{
	ParseTableInfo *info = ParserGetTableInfoInternal(pti);
	if (!info)
		return 1;
	// Remembered before anything changes, so the memory budget mapping is added only by the call
	// that completes the pair of name and header file.
	bool hadBoth = info->name && info->headerFile;

	int dirty = findDirtyBitColumn(pti, name);
	if (dirty != -1)
		info->dirtyBitOffset = pti[dirty].storeoffset;
	int stamp = findReceiveTimestampColumn(pti, name);
	if (stamp != -1)
		info->receiveTimestampOffset = pti[stamp].storeoffset;
	checkRowNames(pti, name);

	// Only these three bits are rewritten; other bits in the word survive. A second call without
	// PARSETABLEINFO_TEMPORARY therefore takes the temporary mark away again.
	info->flags = (info->flags & ~(uint32_t)(PTI_FLAG_HAS_DIRTY_BIT | PTI_FLAG_HAS_RECEIVE_TIMESTAMP | PTI_FLAG_TEMPORARY)) |
		(dirty != -1 ? PTI_FLAG_HAS_DIRTY_BIT : 0) | (stamp != -1 ? PTI_FLAG_HAS_RECEIVE_TIMESTAMP : 0) |
		((flags & PARSETABLEINFO_TEMPORARY) ? PTI_FLAG_TEMPORARY : 0);
	if (flags & PARSETABLEINFO_ALLOW_CRC_CACHING)
		info->flags2 |= PTI_FLAG2_CRC_CACHING;
	else
		info->flags2 &= ~(uint32_t)PTI_FLAG2_CRC_CACHING;

	if (!s_nameMap)
		s_nameMap = stashTableCreateWithStringKeys(1024, StashDefault);

	if (size) {
		// A size once set is fixed. Registering 64 and then 64 again is fine; 64 and then 72
		// asserts and keeps 64.
		if (info->size && info->size != size) {
			superassertf("info->size == 0 || info->size == size", "%s: attempting to set table info again with different size!", 1,
				__FILE__, __LINE__, "ParserSetTableInfoEx");
		} else {
			info->size = size;
			ParserSetHeaderSize(pti, size);
		}
	}

	// Temporary tables share one name and stay out of the name map, so ParserFindTableByName
	// cannot return them and ParserClearTableInfo has no name entry to remove.
	if (flags & PARSETABLEINFO_TEMPORARY) {
		info->name = allocAddString_dbg("TemporaryTPI", 0, 0, 0, __FILE__, __LINE__);
	} else if (name && !info->name) {
		// The record, the header row and the name map all keep this pointer, so it must outlive
		// them. PARSETABLEINFO_NAME_INTERNED is the caller's promise that the name is already a
		// pooled string.
		const char *pooled = (flags & PARSETABLEINFO_NAME_INTERNED) ? name : allocAddString_dbg(name, 0, 0, 0, __FILE__, __LINE__);
		info->name = pooled;
		ParserSetHeaderName(pti, pooled);
		stashAddPointer(s_nameMap, pooled, pti, false); // the first table under a name keeps it
	}

	if (fixup)
		ParserSetTableFixupFunc(pti, fixup);

	// Only the pointer is kept, so the string must live as long as the record.
	if (headerFile)
		info->headerFile = headerFile;
	if (!hadBoth && info->name && info->headerFile)
		memBudgetAddStructMapping(info->name, info->headerFile);

	int n = info->numcolumns;
	// Every row's format options become the shared parsed record.
	for (int i = 0; i < n; i++)
		if (TokenHasFormatString(&pti[i]))
			ParserParseFormatString(&pti[i]);
	if ((flags & PARSETABLEINFO_KEEP_ROW_NAMES) && !info->keptRowNames)
		info->keptRowNames = (char **)hkCalloc(n ? n : 1, sizeof(char *));
	for (int i = 0; i < n; i++) {
		if (!pti[i].name)
			continue;
		// The copy has to be taken before the next statement replaces the row's own pointer. An
		// existing copy is left alone, so a repeated call keeps the names from the first one.
		if ((flags & PARSETABLEINFO_KEEP_ROW_NAMES) && !info->keptRowNames[i])
			info->keptRowNames[i] = strdup(pti[i].name);
		// ParserFindColumn and ParserIsIgnoredName compare these pointers instead of the text, so
		// they work only after this step.
		pti[i].name = allocAddString_dbg(pti[i].name, 0, 0, 0, __FILE__, __LINE__);
	}
	return 1;
}

// Registers a table, then each table below it through named struct and polymorph rows. A subtable
// takes its size from the row's param and its name from the row. As names are set once, a subtable
// that was registered earlier under its own name keeps that name.
static bool setTableInfoRecurse(ParseTable *pti, int size, const char *name, ParseTable *parent, const char *headerFile,
	StashTable visited, int flags)
{
	if (stashAddressFindPointer(visited, pti, nullptr))
		return true;
	// Marked before going down, so a cycle of tables returns here and stops instead of recursing
	// without end.
	stashAddressAddPointer(visited, pti, pti, false);
	// Without an explicit header file, a table inherits the one its parent was registered with.
	// For a root with no parent this stays null.
	if (!ParserSetTableInfoEx(pti, size, name, nullptr, headerFile ? headerFile : ParserGetTableHeaderFile(parent), flags))
		return false;
	ParseTableInfo *info = ParserGetTableInfoInternal(pti);
	if (parent && info && eaFind(&info->parents, parent) < 0)
		eaPush(&info->parents, parent);
	for (int i = 0; !ParseTableRowIsTerminator(&pti[i]); i++) {
		if (ParseTableRowIsHeader(pti, i))
			continue;
		uint32_t code = TOK_GET_TYPE(pti[i].type);
		ParseTable *sub = (ParseTable *)pti[i].subtable;
		if ((code != TOK_STRUCT_X && code != TOK_POLYMORPH_X) || !pti[i].name || !pti[i].name[0] || !sub || sub == pti ||
			(pti[i].type & TOK_STRUCT_NORECURSE))
			continue;
		// The interned promise covers only the name the caller passed, so it is taken off for
		// names that come from rows.
		if (!setTableInfoRecurse(sub, (int)pti[i].param, pti[i].name, pti, headerFile, visited,
				flags & ~PARSETABLEINFO_NAME_INTERNED))
			return false;
	}
	return true;
}

// A caller can pass one visited map to several calls so that shared tables are registered once.
// That map stays the caller's; one made here lasts for this call only.
bool ParserSetTableInfoRecurse(ParseTable *pti, int size, const char *name, ParseTable *parent, const char *headerFile,
	struct StashTableImp *visited, int flags)
{
	if (!pti)
		return false;
	StashTable own = visited ? nullptr : stashTableCreateAddress(16);
	bool ok = setTableInfoRecurse(pti, size, name, parent, headerFile, visited ? visited : own, flags);
	if (own)
		stashTableDestroy(own);
	return ok;
}

void ParserSetTableChargeToCallerFile(ParseTable *pti)
{
	ParseTableInfo *info = ParserGetTableInfoInternal(pti);
	if (info)
		info->chargeToCallerFile = 1;
}

// The text is not copied and has to outlive the record.
void ParserSetTableIllegalTextMessage(ParseTable *pti, const char *text)
{
	ParseTableInfo *info = ParserGetTableInfoInternal(pti);
	if (info)
		info->illegalTextMessage = text;
}

void ParserSetTableTextPreprocessCallback(ParseTable *pti, ParseTableTextPreprocessFunc callback)
{
	ParseTableInfo *info = ParserGetTableInfoInternal(pti);
	if (info)
		info->textPreprocessCB = callback;
}

ParseTableTextPreprocessFunc ParserGetTableTextPreprocessCallback(ParseTable *pti)
{
	ParseTableInfo *info = pti ? ParserGetTableInfoInternal(pti) : nullptr;
	return info ? info->textPreprocessCB : nullptr;
}

// Stores the address of the pool variable, not the pool. ParserGetTableMemPool reads the variable
// at each call, so a pool created after registration is still found, and until then the answer is
// null.
void ParserSetTableMemPool(ParseTable *pti, struct MemoryPool **pool)
{
	ParseTableInfo *info = ParserGetTableInfoInternal(pti);
	if (info)
		info->memPool = pool;
}

void ParserSetTableThreadSafeMemPool(ParseTable *pti, struct ThreadSafeMemoryPool *pool)
{
	ParseTableInfo *info = ParserGetTableInfoInternal(pti);
	if (info)
		info->tsMemPool = pool;
}

struct MemoryPool *ParserGetTableMemPool(ParseTable *pti)
{
	ParseTableInfo *info = ParserGetTableInfoInternal(pti);
	return info && info->memPool ? *info->memPool : nullptr;
}

struct ThreadSafeMemoryPool *ParserGetTableThreadSafeMemPool(ParseTable *pti)
{
	ParseTableInfo *info = ParserGetTableInfoInternal(pti);
	return info ? info->tsMemPool : nullptr;
}

// The offset is packed into the type word of the header row, so a table without such a row asserts
// and stores nothing.
void ParserSetTableCreationCommentOffset(ParseTable *pti, int offset)
{
	if (!pti)
		return;
	// clang-format off
	if (!hasHeader(pti)) {
		ParseTableInfo *info = ParserGetTableInfoInternal(pti);
		superassertf("((table)[0].type & ((U64)1 << 58))", "can't set creation column Offset for %s... no tpi info column", 0,
			__FILE__, __LINE__, info ? recordName(info) : "(UNNAMED)");
		return;
	}
	// Eight bits are available: 255 is accepted, 256 and negative values are refused.
	if (offset < 0 || offset >= (1 << 8)) {
		superassertf("iOffset < (1 << 8)", "Creation column Offset out of range, max is %u", 0, __FILE__, __LINE__, 256u);
		return;
	}
	// clang-format on
	ParserGetTableInfoInternal(pti); // the record's row walk comes first
	pti[0].type = (pti[0].type & ~TOK_HEADER_CREATIONOFFSET_MASK) |
		((uint64_t)offset << TOK_HEADER_CREATIONOFFSET_SHIFT);
}

static ParseTableClearedFunc s_tableCleared;

void ParserSetTableClearedCallback(ParseTableClearedFunc fn)
{
	s_tableCleared = fn;
}

// Drops the record and all it owns, and returns true only when this call removed it from the map.
// Pointers to the record, its plans or its kept row names must not be used afterwards.
bool ParserClearTableInfo(ParseTable *pti)
{
	if (!pti)
		return false;
	ParseTableInfo *info = findRecord(pti);
	// Called first, while the record still exists, so the callback can still query the table. A
	// temporary table is skipped, but a table with no record does reach the callback.
	if ((!info || !(info->flags & PTI_FLAG_TEMPORARY)) && s_tableCleared)
		s_tableCleared(pti);
	eaIndexedTemplateRemove(pti);
	if (!info)
		return false;
	globalLockEnter();
	// If two threads clear the same table, only the one whose removal succeeds goes on to free the
	// record.
	bool removed = stashAddressRemovePointer(s_tableMap, pti, nullptr);
	globalLockLeave();
	if (!removed)
		return false;
	if (!(info->flags & PTI_FLAG_TEMPORARY) && info->name && s_nameMap) {
		ParseTable *named = nullptr;
		// Another table may hold this name, since the first one registered keeps it. The entry is
		// removed only if it leads to this table.
		if (stashFindPointer(s_nameMap, info->name, (void **)&named) && named == pti)
			stashRemovePointer(s_nameMap, info->name, nullptr);
	}
	if (info->keptRowNames) {
		for (int i = 0; i < info->numcolumns; i++)
			hkFree(info->keptRowNames[i]);
		hkFree(info->keptRowNames);
	}
	eaDestroy(&info->parents);
	// Plans, built tables and the CRC cache are single tracked blocks.
	hkFree(info->copyPlan0);
	hkFree(info->copyPlan1);
	hkFree(info->comparePlan);
	hkFree(info->structCRCPlan);
	hkFree(info->textWritePlan);
	hkFree(info->textReadPlan);
	hkFree(info->binReadPlan);
	hkFree(info->netSendPlan);
	hkFree(info->netZones);
	if (info->copyPlanMap) {
		StashTableIterator it;
		StashElement e;
		stashGetIterator(info->copyPlanMap, &it);
		while (stashGetNextElement(&it, &e)) {
			// This map owns its keys as well as its values, so both are freed before the map
			// itself.
			hkFree(stashElementGetKey(e));
			hkFree(stashElementGetPointer(e));
		}
		stashTableDestroy(info->copyPlanMap);
	}
	for (int i = 0; i < eaSize(&info->builtTables); i++)
		hkFree(info->builtTables[i]);
	eaDestroy(&info->builtTables);
	hkFree(info->initPlan);
	hkFree(info->deinitPlan);
	stashTableDestroy(info->crcCache);
	hkFree(info->columnNameLengths);
	MP_FREE(ParseTableInfo, info);
	return true;
}

// Call after changing row names in place. It drops the text plans and cached CRCs made under the
// old names and measures the names again. The number of rows must be the same as when the record
// was made, because the length array is not resized, and no text read or write of the table may be
// running.
void ParserTableRowNamesChanged(ParseTable *pti)
{
	ParseTableInfo *info = findRecord(pti);
	if (!info)
		return;
	hkFree(info->textReadPlan);
	info->textReadPlan = NULL;
	hkFree(info->textWritePlan);
	info->textWritePlan = NULL;
	info->longestNameLength = 0;
	for (int c = 0; c < info->numcolumns && info->columnNameLengths; c++) {
		int len = pti[c].name ? (int)strlen(pti[c].name) : 0;
		info->columnNameLengths[c] = (uint32_t)len;
		if (len > info->longestNameLength)
			info->longestNameLength = len;
	}
	if (info->crcCache)
		stashTableClear(info->crcCache);
}

// ---- queries -----------------------------------------------------------------------

// The record, created on demand; the header then holds its mirrored facts.
static inline ParseTableInfo *info(ParseTable *pti)
{
	return ParserGetTableInfoInternal(pti);
}

// With a header row the size comes straight from it and no record is created. It is 0 until a size
// has been set.
int ParserGetTableSizeInternal(ParseTable *pti)
{
	if (!pti)
		return 0;
	if (hasHeader(pti))
		return (int)pti[0].storeoffset;
	ParseTableInfo *i = info(pti);
	return i ? i->size : 0;
}

const char *ParserGetTableNameInternal(ParseTable *pti)
{
	if (!pti)
		return nullptr;
	if (hasHeader(pti) && pti[0].name)
		return pti[0].name;
	ParseTableInfo *i = info(pti);
	return i ? i->name : nullptr;
}

int ParserGetTableNumColumns(ParseTable *pti)
{
	// Asked for first even when the header will answer, because createRecord is what fills in the
	// packed count.
	ParseTableInfo *i = info(pti);
	if (!i)
		return 0;
	// A table with too many columns never had its count packed, so the record's full number is
	// used instead.
	if (hasHeader(pti) && i->numcolumns < PARSETABLE_MAX_COLUMNS)
		return (int)((pti[0].type & TOK_HEADER_NUMCOLUMNS_MASK) >> TOK_HEADER_NUMCOLUMNS_SHIFT);
	return i->numcolumns;
}

int ParserGetTableKeyColumn(ParseTable *pti)
{
	ParseTableInfo *i = info(pti);
	if (!i)
		return -1;
	if (hasHeader(pti)) {
		uint32_t bits = pti[0].format & PARSETABLE_HEADER_KEY_MASK;
		// All bits set is the stored form of -1, written when the record was created and left
		// there if no row is a key.
		return bits == PARSETABLE_HEADER_KEY_MASK ? -1 : (int)bits;
	}
	return i->keycolumn;
}

int ParserGetTableTypeColumn(ParseTable *pti)
{
	ParseTableInfo *i = info(pti);
	if (!i)
		return -1;
	if (hasHeader(pti)) {
		uint32_t bits = (pti[0].format & PARSETABLE_HEADER_TYPE_MASK) >> PARSETABLE_HEADER_TYPE_SHIFT;
		return bits == (PARSETABLE_HEADER_TYPE_MASK >> PARSETABLE_HEADER_TYPE_SHIFT) ? -1 : (int)bits;
	}
	return i->typecolumn;
}

ParseTableFixupFunc ParserGetTableFixupFuncInternal(ParseTable *pti)
{
	if (!pti)
		return nullptr;
	if (hasHeader(pti))
		return (ParseTableFixupFunc)pti[0].param;
	ParseTableInfo *i = info(pti);
	return i ? i->pFixupCB : nullptr;
}

bool ParserTableHasFixupFunc(ParseTable *pti)
{
	ParseTableInfo *i = info(pti);
	return i && i->pFixupCB;
}

const char *ParserGetTableHeaderFile(ParseTable *pti)
{
	ParseTableInfo *i = info(pti);
	return i ? i->headerFile : nullptr;
}

// Asking for the record first matters, since creating it is what sets the plain-data bit. A result
// of 0 means "not plain", "no header row" or "no size yet", and callers cannot tell these apart.
int ParserGetTablePlainDataSize(ParseTable *pti)
{
	if (!pti || !hasHeader(pti) || !info(pti))
		return 0;
	return (pti[0].format & PARSETABLE_HEADER_PLAINDATA) ? (int)pti[0].storeoffset : 0;
}

// The index key of an array column is the key column of its element table. For a row without a
// subtable the function returns false and leaves keyColumn unwritten; otherwise it writes the
// column, or -1 when the row is not an indexed struct array.
bool ParserColumnGetIndexedKeyColumn(ParseTable *pti, int column, int *keyColumn)
{
	ParseTable *row = &pti[column];
	ParseTable *sub = (ParseTable *)row->subtable;
	if (!sub)
		return false;
	uint64_t flags = ParseTableRowFlags(pti, column);
	int key = -1;
	if (TOK_GET_TYPE(row->type) == TOK_STRUCT_X && (flags & TOK_EARRAY) && !(flags & TOK_NO_INDEX))
		key = ParserGetTableKeyColumn(sub);
	if (keyColumn)
		*keyColumn = key;
	return key != -1;
}

void *ParserGetColumnStaticDefines(ParseTable *pti, int column)
{
	// The subtable slot serves several kinds of row, so the type calls decide whether it holds
	// static defines here.
	return s_typeCalls.interpretField(pti, column, 1) == PARAM_STATICDEFINELIST ? pti[column].subtable : nullptr;
}

ParseTable *ParserFindTableByName(const char *name)
{
	ParseTable *pti = nullptr;
	if (!name || !s_nameMap)
		return nullptr;
	stashFindPointer(s_nameMap, name, (void **)&pti);
	return pti;
}

// The callback runs in the middle of a walk over the name map, so it must not register or clear
// tables, which would change the map.
void ParserForEachNamedTable(void (*fn)(const char *name, ParseTable *pti, void *userData), void *userData)
{
	if (!fn || !s_nameMap)
		return;
	StashTableIterator it;
	StashElement e;
	stashGetIterator(s_nameMap, &it);
	while (stashGetNextElement(&it, &e))
		fn(stashElementGetStringKey(e), (ParseTable *)stashElementGetPointer(e), userData);
}

bool ParserFindColumn(ParseTable *pti, const char *name, int *column)
{
	if (!pti || !name)
		return false;
	// Only searches the pool and adds nothing. If the text was never pooled, no registered row can
	// have it, and the row loop is skipped.
	const char *pooled = allocFindString(name);
	if (!pooled)
		return false;
	for (int i = 0; !ParseTableRowIsTerminator(&pti[i]); i++) {
		if (pti[i].name == pooled && TOK_GET_TYPE(pti[i].type)) {
			if (column)
				*column = i;
			return true;
		}
	}
	return false;
}

bool ParserIsIgnoredName(ParseTable *pti, const char *name)
{
	if (!pti || !name)
		return false;
	const char *pooled = allocFindString(name);
	if (!pooled)
		return false;
	for (int i = 0; !ParseTableRowIsTerminator(&pti[i]); i++)
		if (pti[i].name == pooled && TOK_GET_TYPE(pti[i].type) == TOK_IGNORE && !ParseTableRowIsHeader(pti, i))
			return true;
	return false;
}

// Several rows can share an offset, for example aliases of one field; the lowest column wins.
int ParserFindColumnByOffset(ParseTable *pti, uint32_t offset)
{
	for (int i = 0; pti && !ParseTableRowIsTerminator(&pti[i]); i++)
		if (TOK_GET_TYPE(pti[i].type) && pti[i].storeoffset == offset)
			return i;
	return -1;
}

bool ParserFindColumnWithFlags(ParseTable *pti, uint64_t mask, int *column)
{
	for (int i = 0; pti && !ParseTableRowIsTerminator(&pti[i]); i++) {
		// One bit in common is enough: with a mask of 0x6, a row carrying only 0x2 matches.
		// ParserBuildTableGraph treats its required mask differently and wants every bit.
		if (ParseTableRowFlags(pti, i) & mask) {
			if (column)
				*column = i;
			return true;
		}
	}
	return false;
}

bool ParserFindColumnOfType(ParseTable *pti, uint64_t type, int *column)
{
	for (int i = 0; pti && !ParseTableRowIsTerminator(&pti[i]); i++) {
		if (TOK_GET_TYPE(pti[i].type) == type) {
			if (column)
				*column = i;
			return true;
		}
	}
	return false;
}

int ParserGetDefaultFieldColumn(ParseTable *pti)
{
	ParseTableInfo *i = info(pti);
	if (!i)
		return -1;
	// Here 0 means "not searched yet" and -1 "searched, none found", so the rows are normally
	// walked once. A match at column 0 is still returned correctly but is searched for again each
	// time.
	if (!i->defaultFieldColumn) {
		i->defaultFieldColumn = -1;
		for (int c = 0; !ParseTableRowIsTerminator(&pti[c]); c++) {
			if (!ParseTableRowIsHeader(pti, c) && registryFormatOptionIsSet(&pti[c], "DEFAULT_FIELD")) {
				i->defaultFieldColumn = c;
				break;
			}
		}
	}
	return i->defaultFieldColumn;
}

bool ParserTableIsTemporary(ParseTable *pti)
{
	ParseTableInfo *i = pti ? info(pti) : nullptr;
	return i && (i->flags & PTI_FLAG_TEMPORARY);
}

char **ParserGetTableKeptRowNames(ParseTable *pti)
{
	ParseTableInfo *i = info(pti);
	return i ? i->keptRowNames : nullptr;
}

// Sorts tables by what is registered above them: 1 for no parent, 2 for a single line of parents
// up to such a table, 3 for anything else. In a chain A, B, C from the top, A gives 1 and B and C
// give 2; a table with two parents gives 3, and so does everything below it. Start with a depth of
// 0. A table without a record gives 0, and none is created.
int ParserGetTableParentShape(ParseTable *pti, int depth)
{
	ParseTableInfo *i = findRecord(pti);
	if (!i)
		return 0;
	if (i->parentShape)
		return i->parentShape;
	int shape;
	int parents = eaSize(&i->parents);
	// Ends the climb when parents form a cycle. The answer given at this depth is not cached for
	// the table, because it reflects the cut-off and not its parents.
	if (depth > 32)
		shape = 3;
	else if (parents == 0)
		shape = 1;
	else if (parents == 1) {
		int up = ParserGetTableParentShape(i->parents[0], depth + 1);
		shape = (up == 1 || up == 2) ? 2 : 3;
	} else
		shape = 3;
	if (depth <= 32)
		i->parentShape = shape;
	return shape;
}

bool ParserTableHasDirtyBit(ParseTable *pti)
{
	ParseTableInfo *i = info(pti);
	return i && (i->flags & PTI_FLAG_HAS_DIRTY_BIT);
}

// Tells whether a table strictly below this one has a dirty bit; the table's own bit does not
// count unless a cycle leads back to it. The answer is kept as 0 for unknown, 1 for no and 2 for
// yes.
bool ParserTableHasDirtyBitBelow(ParseTable *pti)
{
	ParseTableInfo *root = info(pti);
	if (!root)
		return false;
	if (!root->dirtyTreeState) {
		ParseTableGraph *graph = ParserBuildTableGraph(pti, 0, 0);
		ParseTableGraphNode **up = nullptr;
		for (int n = 0; n < eaSize(&graph->nodes); n++) {
			if (!ParserTableHasDirtyBit(graph->nodes[n]->table))
				continue;
			// Every ancestor of a dirty-bit table has a dirty bit below it.
			eaPush(&up, graph->nodes[n]);
			// Climbs from the dirty table through the parent links. The mark lets each parent be
			// pushed once, which ends cycles and saves walking shared ancestors again.
			while (eaSize(&up)) {
				ParseTableGraphNode *node = (ParseTableGraphNode *)eaPop(&up);
				for (int p = 0; p < eaSize(&node->parents); p++) {
					ParseTableGraphNode *parent = node->parents[p];
					ParseTableInfo *pinfo = info(parent->table);
					if (pinfo && !parent->marked) {
						parent->marked = 1;
						pinfo->dirtyTreeState = 2;
						eaPush(&up, parent);
					}
				}
			}
		}
		eaDestroy(&up);
		// Whatever the climb did not reach has no dirty bit below it in this graph. Storing 1 here
		// lets later questions about these tables skip the graph.
		for (int n = 0; n < eaSize(&graph->nodes); n++) {
			ParseTableInfo *ninfo = info(graph->nodes[n]->table);
			if (ninfo && !ninfo->dirtyTreeState)
				ninfo->dirtyTreeState = 1;
		}
		ParserDestroyTableGraph(graph);
	}
	return root->dirtyTreeState == 2;
}

// ---- dirty bits --------------------------------------------------------------------

typedef struct DirtyBitLogKey {
	const char *structName;
	const char *file;
	int line;
} DirtyBitLogKey;

// The key is stored inside the entry because the log map points to it there, so the two live and
// die together.
typedef struct DirtyBitLogEntry {
	DirtyBitLogKey key;
	int count;
} DirtyBitLogEntry;

static CRITICAL_SECTION dirtyBitLogCS;
static volatile int32_t s_dirtyBitLogOnce;
static StashTable s_dirtyBitLog;
static std::atomic<int> s_dirtyBitLogging;

// Runs at startup and again before each use of the log; the guard makes the later calls do
// nothing.
static void dirtyBitLogInit(void)
{
	if (onceGuardBegin(&s_dirtyBitLogOnce)) {
		InitializeCriticalSection(&dirtyBitLogCS);
		s_dirtyBitLog = stashTableCreateFixedSize(128, sizeof(DirtyBitLogKey));
		onceGuardEnd(&s_dirtyBitLogOnce);
	}
}
AUTO_RUN_FIRST(dirtyBitLogInit);

void ParserSetDirtyBitLogging(int on)
{
	s_dirtyBitLogging.store(on ? 1 : 0);
}

// Writes 1 to the struct's dirty byte and, when logging is on, counts the call under struct name,
// file and line. Returns 0 and writes nothing if the table has no dirty bit. The file string is
// kept by pointer in the log, so it must be permanent, such as __FILE__.
int ParserSetDirtyBit_dbg(ParseTable *pti, void *structptr, const char *file, int line)
{
	ParseTableInfo *i = info(pti);
	if (!i || !(i->flags & PTI_FLAG_HAS_DIRTY_BIT)) {
		devassertmsgf(0,
			"Failed to set the dirty bit on parse table %s because it doesn't have one. Call entity_setDirtyBit() on a parent "
			"struct that has a dirty bit instead.",
			i ? recordName(i) : "(UNNAMED)");
		return 0;
	}
	((uint8_t *)structptr)[i->dirtyBitOffset] = 1;
	// Relaxed order is enough, as the flag guards no other data; a thread may only notice the
	// switch a little late.
	if (s_dirtyBitLogging.load(std::memory_order_relaxed)) {
		dirtyBitLogInit();
		DirtyBitLogKey key;
		// The log compares whole keys by their bytes, so padding must be zero too. With 8-byte
		// pointers the members fill 20 bytes of a 24-byte key, and stray values in the last 4
		// would split one call site into several entries.
		memset(&key, 0, sizeof(key));
		key.structName = i->name;
		key.file = file;
		key.line = line;
		CS_ENTER_TIMED(&dirtyBitLogCS);
		DirtyBitLogEntry *entry = nullptr;
		if (!stashFindPointer(s_dirtyBitLog, &key, (void **)&entry)) {
			entry = (DirtyBitLogEntry *)hkCalloc(1, sizeof(*entry));
			entry->key = key;
			stashAddPointer(s_dirtyBitLog, &entry->key, entry, false);
		}
		entry->count++;
		LeaveCriticalSection(&dirtyBitLogCS);
	}
	return 1;
}

void ParserClearDirtyBit(ParseTable *pti, void *structptr)
{
	ParseTableInfo *i = info(pti);
	if (i && (i->flags & PTI_FLAG_HAS_DIRTY_BIT))
		((uint8_t *)structptr)[i->dirtyBitOffset] = 0;
}

void ParserSetReceiveTimestamp(ParseTable *pti, void *structptr)
{
	ParseTableInfo *i = info(pti);
	if (!i || !(i->flags & PTI_FLAG_HAS_RECEIVE_TIMESTAMP))
		return;
	uint64_t now = (uint64_t)timeMsecsSince2000();
	// Stored as two 32-bit halves, low one first: 0x100000005 becomes 5 and then 1. Copying them
	// with memcpy means the field need not be aligned for a 64-bit write.
	uint32_t words[2] = {(uint32_t)now, (uint32_t)(now >> 32)};
	memcpy((char *)structptr + i->receiveTimestampOffset, words, sizeof(words));
}

// Puts the highest count first.
static bool dirtyBitEntryBefore(const DirtyBitLogEntry *a, const DirtyBitLogEntry *b)
{
	return a->count > b->count;
}

AUTO_COMMAND;
void tpsDirtyBits(void)
{
	dirtyBitLogInit();
	DirtyBitLogEntry **entries = nullptr;
	// The lock is held only while the entry pointers are gathered, so the slow printing below does
	// not hold up threads that are setting dirty bits.
	CS_ENTER_TIMED(&dirtyBitLogCS);
	StashTableIterator it;
	StashElement e;
	stashGetIterator(s_dirtyBitLog, &it);
	while (stashGetNextElement(&it, &e))
		eaPush(&entries, stashElementGetPointer(e));
	LeaveCriticalSection(&dirtyBitLogCS);
	int n = eaSize(&entries);
	if (n > 1)
		std::stable_sort(entries, entries + n, dirtyBitEntryBefore);
	for (int k = 0; k < n; k++)
		printf_timed("%6d Struct %s (file: %s, line: %d)\n", entries[k]->count,
			entries[k]->key.structName ? entries[k]->key.structName : "(UNNAMED)", entries[k]->key.file ? entries[k]->key.file : "",
			entries[k]->key.line);
	eaDestroy(&entries);
}
