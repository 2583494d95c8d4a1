// Table layout checksum and its per-table cache.
#include <windows.h>

#include "parsetablecrc.h"

#include <string.h>

#include "autorun.h"
#include "crypt.h"
#include "earray.h"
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

void StructUpdateCRC(ParseTable *pti, const void *structptr)
{
	if (!pti || !structptr)
		return;
	for (int i = 0; !ParseTableRowIsTerminator(&pti[i]); i++) {
		if (ParseTableRowIsHeader(pti, i) || (pti[i].type & TOK_REDUNDANTNAME))
			continue;
		field_updatecrc(pti, i, structptr, 0);
	}
}

uint32_t StructCalcCRC(ParseTable *pti, const void *structptr)
{
	cryptAdler32Init();
	StructUpdateCRC(pti, structptr);
	return cryptAdler32Final();
}
