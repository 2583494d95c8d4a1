// Run-time completion of generated field tables: bit-field locations,
// polymorph-table insertion and late binding.
#include "autostruct.h"

#include "autorun.h"
#include "error.h"
#include "parsetableinfo.h"
#include "superassert.h"

// clang-format off
ParseTable parse_AutoStructLateBindPlaceholder[] = {
	{"{", TOK_START, 0, 0, nullptr, 0, nullptr},
	{"}", TOK_END, 0, 0, nullptr, 0, nullptr},
	{"", 0, 0, 0, nullptr, 0, nullptr},
};
// clang-format on

#define AUTOSTRUCT_TRACE_MAX 1024
// Filled strictly in call order; slots at or beyond sTraceCount hold nothing yet.
static AutoStructTraceEntry sTrace[AUTOSTRUCT_TRACE_MAX];
static int sTraceCount;

void autoStructTrace(AutoStructTraceKind kind, const ParseTable *table)
{
	// Once the array is full, further steps are dropped silently and the count stays at 1024.
	if (sTraceCount < AUTOSTRUCT_TRACE_MAX) {
		sTrace[sTraceCount].kind = kind;
		sTrace[sTraceCount].table = table;
		sTrace[sTraceCount].step = giCurAutoRunStep;
		sTraceCount++;
	}
}

int autoStructTraceCount(void)
{
	return sTraceCount;
}

const AutoStructTraceEntry *autoStructTraceEntries(void)
{
	// Hands out the live static array, so read only the first autoStructTraceCount() entries.
	return sTrace;
}

void autoStructFixupBitfield(uint32_t *pWords, int count, ParseTable *pTPIColumn)
{
	autoStructTrace(AUTOSTRUCT_TRACE_BITFIELD, pTPIColumn);
	// Stopping at count - 2 keeps the look at pWords[iWord + 1] below inside the buffer.
	for (int iWord = 0; iWord < count - 1; iWord++) {
		uint32_t word = pWords[iWord];
		if (!word)
			continue;
		int first = 0;
		while (!(word & (1u << first)))
			first++;
		// clang-format off
		if ((((uint32_t)(pTPIColumn->type)) & ((1 << 8)-1)) != TOK_BIT)
			SUPERASSERT_REPORT_("(((U32)(pTPIColumn->type)) & ((1 << 8)-1)) == TOK_BIT", NULL);
		// clang-format on
		assert(pWords[iWord + 1] == 0);
		int width = 0;
		// The bound of 32 comes first because shifting a 32-bit value by 32 is undefined; a field
		// reaching bit 31 ends here.
		while (first + width < 32 && (word & (1u << (first + width))))
			width++;
		// Example: word 0x38 at iWord 2 gives first 3 and width 3, so storeoffset is 8 and param
		// is 0x30003.
		pTPIColumn->storeoffset = (uint32_t)(4 * iWord);
		pTPIColumn->param = (intptr_t)(first + (width << 16));
		return;
	}
	assertmsg(0, "Couldn't find bitfield");
}

void autoStructAddToPolyTable(ParseTable *pPolyTable, const char *name, ParseTable *table, int size)
{
	autoStructTrace(AUTOSTRUCT_TRACE_POLY, table);
	int iCurCount = 0;
	// A free row also counts as a terminator, so the walk stops at the first one; filling it makes
	// the next child's call stop one row later.
	while (!ParseTableRowIsTerminator(&pPolyTable[iCurCount]))
		iCurCount++;
	// A nonzero storeoffset marks the closing row, which has to stay untouched so that later walks
	// still end.
	if (pPolyTable[iCurCount].storeoffset) {
		superassertf("!pPolyTable[iCurCount].storeoffset",
			"Ran out of space while trying to insert type %s into its parent's polytable... add extra space by "
			"increasing the value in AST(POLYPARENTTYPE(x))",
			0, __FILE__, __LINE__, name);
		return;
	}
	pPolyTable[iCurCount].name = name;
	pPolyTable[iCurCount].type = TOK_STRUCT_X;
	pPolyTable[iCurCount].subtable = table;
	pPolyTable[iCurCount].param = size;
}

void autoStructLateBindFixup(ParseTable *pTPI, int iColumnNum, const char *name)
{
	autoStructTrace(AUTOSTRUCT_TRACE_LATEBIND, pTPI);
	ParseTable *found = ParserFindTableByName(name);
	if (!found) {
		// Pointing at an empty table rather than null gives the column a real table to walk, with
		// no fields in it.
		pTPI[iColumnNum].subtable = parse_AutoStructLateBindPlaceholder;
		pTPI[iColumnNum].param = 0;
		return;
	}
	int iSize = ParserGetTableSize(found);
	if (!iSize)
		SUPERASSERT_REPORT_("0", NULL);
	// Each object-type column is reported, but the loop only reports: the binding below still
	// takes place.
	for (int i = 0; !ParseTableRowIsTerminator(&found[i]) && TOK_GET_TYPE(found[i].type) != TOK_END; i++) {
		if (TOK_GET_TYPE(found[i].type) && (ParseTableRowFlags(found, i) & TOK_OBJECTTYPE))
			ErrorOrAlertDeferred(0, "BAD_LATEBIND",
				"Parse table %s trying to latebind %s as a child. But %s is a polymorphic struct. This will not work",
				ParserGetTableName(pTPI), name, name);
	}
	pTPI[iColumnNum].subtable = found;
	// Zero means no size was set beforehand, so only a differing nonzero size is a conflict.
	if (pTPI[iColumnNum].param != 0 && pTPI[iColumnNum].param != iSize)
		SUPERASSERT_REPORT_("pTPI[iColumnNum].param == 0 || pTPI[iColumnNum].param == iSize",
			"Size inconsistency in LateBind fixup");
	pTPI[iColumnNum].param = iSize;
}
