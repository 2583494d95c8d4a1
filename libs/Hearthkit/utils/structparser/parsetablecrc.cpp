// Table layout checksum and its per-table cache.
#include <windows.h>

#include "parsetablecrc.h"

#include <string.h>

#include <atomic>

#include "autorun.h"
#include "cryptdigest.h"
#include "earray.h"
#include "memtrack.h"
#include "parsetableinfo.h"
#include "stashtable.h"
#include "structdefines.h"
#include "textparsercallbacks.h"
#include "textparserdispatch.h"
#include "textparserformat.h"
#include "threadutil.h"
#include "timing.h"

CRITICAL_SECTION gTextParserCRCLock;
static volatile int32_t s_crcLockOnce;

uint8_t DisableNewCRCCode;
AUTO_CMD_INT(DisableNewCRCCode, DisableNewCRCCode) ACMD_FLAGS(0x2);

void ParserCRCLockInit(void)
{
	if (onceGuardBegin(&s_crcLockOnce)) {
		InitializeCriticalSection(&gTextParserCRCLock);
		onceGuardEnd(&s_crcLockOnce);
	}
}

// ---- feeding ------------------------------------------------------------------------

static void feedU32(uint32_t v)
{
	unsigned char b[4] = { (unsigned char)v, (unsigned char)(v >> 8), (unsigned char)(v >> 16), (unsigned char)(v >> 24) };
	cryptAdler32Update(b, 4);
}

static void feedText(const char *text)
{
	if (text)
		cryptAdler32Update(text, (int)strlen(text));
}

static void feedTextCaseless(const char *text)
{
	if (text)
		cryptAdler32UpdateCaseless(text, (int)strlen(text));
}

void StaticDefineUpdateCRC(const StaticDefine *list)
{
	enum { MODE_NONE, MODE_INT, MODE_TEXT } mode = MODE_NONE;
	for (const StaticDefine *e = list; e;) {
		if (e->key == DEFINE_END)
			break;
		if (e->key == DEFINE_INT) {
			mode = MODE_INT;
		} else if (e->key == DEFINE_STRING) {
			mode = MODE_TEXT;
		} else if (e->key == DEFINE_DYNAMIC) {
			Define **handle = (Define **)e->value;
			if (handle && *handle)
				DefineUpdateCRC(*handle);
		} else if (e->key == DEFINE_TAIL) {
			e = (const StaticDefine *)e->value;
			mode = MODE_NONE;
			continue;
		} else if ((uintptr_t)e->key < 0x10000) {
			// Another marker: nothing to feed.
		} else {
			feedTextCaseless(e->key);
			if (mode == MODE_INT)
				feedU32((uint32_t)e->value);
			else if (mode == MODE_TEXT)
				feedTextCaseless((const char *)e->value);
		}
		e++;
	}
}

// ---- visit stack --------------------------------------------------------------------

ParseTable **TableVisitStackCreate(ParseTable *first)
{
	ParseTable **stack = NULL;
	eaCreate(&stack);
	eaSetCapacity(&stack, 16);
	if (first)
		eaPush(&stack, first);
	return stack;
}

bool TableVisitStackPushUnique(ParseTable ***stack, ParseTable *table)
{
	if (eaFind(stack, table) >= 0)
		return false;
	eaPush(stack, table);
	return true;
}

ParseTable *TableVisitStackPop(ParseTable ***stack)
{
	return eaPop(stack);
}

void TableVisitStackDestroy(ParseTable ***stack)
{
	if (stack)
		eaDestroy(stack);
}

// ---- the walk -----------------------------------------------------------------------

static bool rowLeftOut(ParseTable *table, int column)
{
	return (ParseTableRowFlags(table, column) & (TOK_REDUNDANTNAME | TOK_UNOWNED | TOK_STRUCT_NORECURSE)) != 0;
}

static void feedParam(ParseTable *table, int column, int flags)
{
	const ParseTable *row = &table[column];
	switch (TokenInterpretField(table, column, 0)) {
	case PARAM_EMBEDDEDSIZE:
		if (flags & PARSETABLECRC_STRUCT_SIZES)
			feedU32((uint32_t)row->param);
		break;
	case PARAM_NUMELEMENTS:
	case PARAM_DEFAULT:
	case PARAM_STRINGLENGTH:
	case PARAM_SIZE:
		feedU32((uint32_t)row->param);
		break;
	case PARAM_DEFAULTSTRING:
	case PARAM_COMMANDSTRING:
		feedText((const char *)row->param);
		break;
	case PARAM_BITOFFSET:
		// Bit position in the low half, count above: the count alone.
		feedU32((uint32_t)((int32_t)row->param >> 16));
		break;
	default:
		break;
	}
}

static bool isStructRow(const ParseTable *row)
{
	uint32_t code = TOK_GET_TYPE(row->type);
	return code == TOK_STRUCT_X || code == TOK_POLYMORPH_X;
}

static void walkSubTable(ParseTable *sub, int flags, ParseTable ***ancestors)
{
	if (TableVisitStackPushUnique(ancestors, sub)) {
		ParseTableCRCInternal(sub, flags & PARSETABLECRC_WALK_FLAGS, ancestors);
		TableVisitStackPop(ancestors);
	}
}

// Steps of one row; ancestors may be null (a stack is made for the row when
// it recurses).
static void feedColumn(ParseTable *table, int column, int flags, bool withName, bool withEnums, bool recurseSelf,
	ParseTable ***ancestors)
{
	ParseTable *row = &table[column];
	if (rowLeftOut(table, column))
		return;
	if (withName)
		feedTextCaseless(row->name);
	feedU32((uint32_t)row->type);
	feedU32((uint32_t)(row->type >> 32));
	feedParam(table, column, flags);

	if (!(flags & PARSETABLECRC_NO_RECURSE) && !ParseTableRowIsHeader(table, column) && isStructRow(row) &&
		row->subtable) {
		ParseTable *sub = (ParseTable *)row->subtable;
		if (sub != table || recurseSelf) {
			ParseTable **own = NULL;
			ParseTable ***stack = ancestors;
			if (!stack) {
				// The table itself is an ancestor, unless this column walks it.
				own = TableVisitStackCreate(sub == table ? NULL : table);
				stack = &own;
			}
			walkSubTable(sub, flags, stack);
			TableVisitStackDestroy(&own);
		}
	}

	if (withEnums && row->subtable && TokenInterpretField(table, column, 1) == PARAM_STATICDEFINELIST)
		StaticDefineUpdateCRC((const StaticDefine *)row->subtable);

	if (TOK_GET_TYPE(row->type) == TOK_BIT && !ParseTableRowIsHeader(table, column) && TokenHasFormatString(row))
		feedText(GetTPIFormatString(row));
}

void ParseTableCRCInternal(ParseTable *table, int flags, ParseTable ***ancestors)
{
	if (!table)
		return;
	// A header row holds its column count once the table has a record: make
	// sure it has, so the bytes do not depend on whether it was asked for.
	if (table[0].type & TOK_PARSETABLE_INFO)
		ParserGetTableInfoInternal(table);
	flags &= PARSETABLECRC_WALK_FLAGS;
	for (int i = 0; !ParseTableRowIsTerminator(&table[i]); i++)
		feedColumn(table, i, flags, true, true, false, ancestors);
}

uint32_t ParseTableCRCWithDefines(ParseTable *table, const Define *dynamicEnums, int flags)
{
	cryptAdler32Init();
	ParseTableCRCInternal(table, flags, NULL);
	if (dynamicEnums)
		DefineUpdateCRC(dynamicEnums);
	return cryptAdler32Final();
}

uint32_t ParseTableColumnCRC(ParseTable *table, int column, int flags)
{
	cryptAdler32Init();
	if (table) {
		if (table[0].type & TOK_PARSETABLE_INFO)
			ParserGetTableInfoInternal(table);
		feedColumn(table, column, flags, !(flags & PARSETABLECRC_NO_NAME), !(flags & PARSETABLECRC_NO_ENUMS),
			(flags & PARSETABLECRC_RECURSE_SELF) != 0, NULL);
	}
	return cryptAdler32Final();
}

uint32_t ParseTableCRC(ParseTable *table, const Define *dynamicEnums, int flags)
{
	if (dynamicEnums || DisableNewCRCCode)
		return ParseTableCRCWithDefines(table, dynamicEnums, flags);
	ParseTableInfo *info = table ? ParserGetTableInfoInternal(table) : NULL;
	if (!info || !(info->flags2 & PTI_FLAG2_CRC_CACHING) || flags + 1 == 0)
		return ParseTableCRCWithDefines(table, NULL, flags);

	ParserCRCLockInit();
	CS_ENTER_TIMED(&gTextParserCRCLock);
	int changes = ParserStaticDefineChangeCount();
	if (info->crcCache && info->crcCacheChangeCount != changes)
		stashTableClear(info->crcCache);
	if (!info->crcCache)
		info->crcCache = stashTableCreateInt(4);
	int cached;
	if (stashIntFindInt(info->crcCache, flags + 1, &cached)) {
		LeaveCriticalSection(&gTextParserCRCLock);
		return (uint32_t)cached;
	}
	// A CRC is never the stash's removed marker 0xFFFFFFFE: its top bytes
	// are the first sum, below 65521.
	uint32_t crc = ParseTableCRCWithDefines(table, NULL, flags);
	stashIntAddInt(info->crcCache, flags + 1, (int)crc, true);
	info->crcCacheChangeCount = changes;
	LeaveCriticalSection(&gTextParserCRCLock);
	return crc;
}

// ---- struct contents ------------------------------------------------------------------

namespace {

// Runs of consecutive rows whose updatecrc feeds exactly the value's bytes
// as they lie in memory (little-endian integers, F32 without rounding as
// its bits), each row starting where the last ended: a run is fed in one
// piece. F32 feeds -0.0 as 0.0, so a run holding a -0.0 goes row by row.
struct CRCRun {
	int first, last; // rows
	uint32_t offset, size;
	int floatFirst, floatCount; // offsets of its F32 words in the plan's list
};
struct StructCRCPlan {
	int wholeRun; // the one run that feeds everything the struct feeds, or -1
	int *runAt;   // per row: the run it starts, or -1
	CRCRun *runs;
	uint32_t *floats;
};

// The bytes a row feeds as they lie, 0 when it feeds otherwise.
uint32_t rowRawCRCBytes(const ParseTable *row, bool *isFloat)
{
	uint64_t type = row->type;
	uint32_t code = TOK_GET_TYPE(type);
	int cls = TokenStoreGetStorageType(type);
	*isFloat = false;
	if (cls != TOK_STORAGE_DIRECT_SINGLE && cls != TOK_STORAGE_DIRECT_FIXEDARRAY)
		return 0;
	uint32_t count = cls == TOK_STORAGE_DIRECT_FIXEDARRAY ? (uint32_t)row->param : 1;
	switch (code) {
	case TOK_U8_X:
	case TOK_BOOL_X: return count;
	case TOK_BOOLFLAG_X:
	case TOK_LINENUM_X: return cls == TOK_STORAGE_DIRECT_SINGLE ? (code == TOK_BOOLFLAG_X ? 1 : 4) : 0;
	case TOK_INT16_X: return 2 * count;
	case TOK_INT_X: return 4 * count;
	case TOK_INT64_X: return 8 * count;
	case TOK_F32_X:
		if (TOK_GET_PRECISION(type))
			return 0;
		*isFloat = true;
		return 4 * count;
	}
	return 0;
}

// Rows without an updatecrc slot that hold nothing: they do not break a run.
bool rowFeedsNothing(const ParseTable *pti, int i)
{
	uint32_t code = TOK_GET_TYPE(pti[i].type);
	return ParseTableRowIsHeader(pti, i) || (pti[i].type & TOK_REDUNDANTNAME) || code == TOK_IGNORE ||
		code == TOK_START || code == TOK_END || code == TOK_COMMAND;
}

StructCRCPlan *structCRCPlanBuild(ParseTable *pti)
{
	int numRows = 0, numFloats = 0;
	for (; !ParseTableRowIsTerminator(&pti[numRows]); numRows++) {
		bool isFloat;
		if (!rowFeedsNothing(pti, numRows) && rowRawCRCBytes(&pti[numRows], &isFloat) && isFloat)
			numFloats += TokenStoreGetStorageType(pti[numRows].type) == TOK_STORAGE_DIRECT_FIXEDARRAY
				? (int)pti[numRows].param
				: 1;
	}
	size_t bytes = sizeof(StructCRCPlan) + sizeof(int) * (size_t)(numRows + 1) +
		sizeof(CRCRun) * (size_t)(numRows + 1) + sizeof(uint32_t) * (size_t)(numFloats + 1);
	StructCRCPlan *plan = (StructCRCPlan *)hkCalloc(1, bytes);
	plan->runAt = (int *)(plan + 1);
	plan->runs = (CRCRun *)(plan->runAt + numRows + 1);
	plan->floats = (uint32_t *)(plan->runs + numRows + 1);
	int numRuns = 0, nf = 0, outside = 0;
	for (int i = 0; i <= numRows; i++)
		plan->runAt[i] = -1;
	for (int i = 0; i < numRows;) {
		bool isFloat;
		uint32_t size = rowFeedsNothing(pti, i) ? 0 : rowRawCRCBytes(&pti[i], &isFloat);
		if (!size) {
			outside += !rowFeedsNothing(pti, i);
			i++;
			continue;
		}
		CRCRun run = {i, i, pti[i].storeoffset, 0, nf, 0};
		int cols = 0, j = i;
		for (; j < numRows; j++) {
			if (rowFeedsNothing(pti, j))
				continue;
			uint32_t n = rowRawCRCBytes(&pti[j], &isFloat);
			if (!n || pti[j].storeoffset != run.offset + run.size)
				break;
			if (isFloat)
				for (uint32_t k = 0; k < n; k += 4)
					plan->floats[nf++] = pti[j].storeoffset + k;
			run.size += n;
			run.last = j;
			cols++;
		}
		run.floatCount = nf - run.floatFirst;
		if (cols > 1) {
			plan->runAt[i] = numRuns;
			plan->runs[numRuns++] = run;
		} else {
			nf = run.floatFirst;
			outside++;
		}
		i = run.last + 1;
	}
	plan->wholeRun = numRuns == 1 && !outside ? 0 : -1;
	return plan;
}

// Built on first use; null for tables without a header row.
const StructCRCPlan *structCRCPlanGet(ParseTable *pti)
{
	if (!(pti[0].type & TOK_PARSETABLE_INFO))
		return NULL;
	ParseTableInfo *info = (ParseTableInfo *)std::atomic_ref<void *>(pti[0].subtable).load(std::memory_order_acquire);
	if (!info)
		info = ParserGetTableInfoInternal(pti);
	if (!info)
		return NULL;
	return (const StructCRCPlan *)ParserTableInfoPlan(&info->structCRCPlan, pti,
		[](ParseTable *t) -> void * { return structCRCPlanBuild(t); });
}

bool runHasNegativeZero(const StructCRCPlan *plan, const CRCRun *run, const void *structptr)
{
	for (int k = 0; k < run->floatCount; k++) {
		uint32_t bits;
		memcpy(&bits, (const char *)structptr + plan->floats[run->floatFirst + k], 4);
		if (bits == 0x80000000u)
			return true;
	}
	return false;
}

} // namespace

void StructUpdateCRC(ParseTable *pti, const void *structptr)
{
	if (!pti || !structptr)
		return;
	const StructCRCPlan *plan = structCRCPlanGet(pti);
	for (int i = 0; !ParseTableRowIsTerminator(&pti[i]); i++) {
		if (plan && plan->runAt[i] >= 0) {
			const CRCRun *run = &plan->runs[plan->runAt[i]];
			if (!runHasNegativeZero(plan, run, structptr)) {
				cryptAdler32Update((const char *)structptr + run->offset, (int)run->size);
				i = run->last;
				continue;
			}
		}
		if (ParseTableRowIsHeader(pti, i) || (pti[i].type & TOK_REDUNDANTNAME))
			continue;
		field_updatecrc(pti, i, structptr, 0);
	}
}

uint32_t StructCalcCRC(ParseTable *pti, const void *structptr)
{
	// A struct that feeds one run of bytes: the whole-buffer sum gives the
	// same value as the stream, in Final's byte order; the stream is left
	// reset as Final leaves it.
	const StructCRCPlan *plan = pti && structptr ? structCRCPlanGet(pti) : NULL;
	if (plan && plan->wholeRun >= 0) {
		const CRCRun *run = &plan->runs[plan->wholeRun];
		if (!runHasNegativeZero(plan, run, structptr)) {
			cryptAdler32Init();
			uint32_t d = cryptAdler32((const char *)structptr + run->offset, (int)run->size);
			return (d >> 24) | ((d >> 8) & 0xFF00u) | ((d << 8) & 0xFF0000u) | (d << 24);
		}
	}
	cryptAdler32Init();
	StructUpdateCRC(pti, structptr);
	return cryptAdler32Final();
}
