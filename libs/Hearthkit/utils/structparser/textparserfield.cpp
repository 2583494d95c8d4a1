// Services over one column of a struct (declared in textparserfield.h).
#include "textparserfield.h"

#include "estring.h"
#include "faststring.h"
#include "parsetableinfo.h"
#include "stashtable.h"
#include "stringcache.h"
#include "superassert.h"
#include "textparserformat.h"
#include "textparserarrays.h"
#include "textparsercallbacks_string.h"
#include "textparsercallbacks.h"
#include "textparserdispatch.h"
#include "timing_profiler.h"
#include "tokenstore.h"
#include "utils.h"

#include <string.h>

namespace {

// Data rows of a walk: not the header row, not an alias row.
inline bool isWalkedRow(const ParseTable *tpi, int column)
{
	// An alias row describes storage that another row already covers, so the walks below skip it
	// to avoid treating the same bytes twice.
	return !ParseTableRowIsHeader(tpi, column) && !(tpi[column].type & TOK_REDUNDANTNAME);
}

// Adding 3 and clearing the low two bits rounds upward: 13 becomes 16, while 16 stays 16.
inline int roundUp4(size_t n) { return (int)((n + 3) & ~(size_t)3); }

} // namespace

// ---- polymorph tables ------------------------------------------------------------------

bool PolyTableContains(ParseTable *polytable, ParseTable *tpi)
{
	if (!polytable)
		return false;
	// Membership goes by the address of the table: a separate table with identical rows does not
	// count.
	for (int i = 0; !ParseTableRowIsTerminator(&polytable[i]); i++) {
		if (ParseTableRowIsHeader(polytable, i))
			continue;
		// clang-format off
		if (polytable[i].type != TOK_STRUCT_X) {
			// The whole type word is compared, not just its type code, so a STRUCT row carrying
			// extra option bits also ends up here and is passed over.
			devassertmsg(polytable[i].type == TOK_STRUCT_X, "Non-polytable parse table given to PolyTableContains");
			continue;
		}
		// clang-format on
		if (polytable[i].subtable == tpi)
			return true;
	}
	return false;
}

bool FieldIsDefault(ParseTable *tpi, int column, const void *structptr, int index)
{
	if (!tpi || !structptr)
		return false;
	ParseTable *row = &tpi[column];
	// The default is cut to 32 bits here, and each case below then narrows or widens it to the
	// field's own width. A U8 row with param -1 thus matches a stored 255, and an INT64 default is
	// the sign-extended 32-bit value.
	int32_t p = (int32_t)row->param;
	int err = 1;
	switch (TOK_GET_TYPE(row->type)) {
	case TOK_U8_X:
	case TOK_BOOL_X:
	case TOK_BOOLFLAG_X: return TokenStoreGetU8(tpi, column, structptr, index, &err) == (uint8_t)p;
	case TOK_INT16_X: return TokenStoreGetInt16(tpi, column, structptr, index, &err) == (int16_t)p;
	case TOK_INT_X:
	case TOK_TIMESTAMP_X:
	case TOK_LINENUM_X: return TokenStoreGetInt(tpi, column, structptr, index, &err) == p;
	case TOK_INT64_X: return TokenStoreGetInt64(tpi, column, structptr, index, &err) == (int64_t)p;
	case TOK_F32_X: {
		float def;
		// Small whole defaults are held as plain integers, others as the bit pattern of the float.
		// Param 5 means 5.0, while param 0x3F000000 lies outside the range and is reinterpreted as
		// 0.5.
		if (p >= -1024 && p <= 1024)
			def = (float)p;
		else
			memcpy(&def, &p, sizeof(def));
		return TokenStoreGetF32(tpi, column, structptr, index, &err) == def;
	}
	case TOK_BIT: {
		// A BIT row's param is not its default, so the default comes from the option text and is 0
		// when the option is absent.
		uint32_t def = 0;
		const char *text = NULL;
		if ((row->type & TOK_SPECIAL_DEFAULT) && GetStringFromTPIFormatString(row, "SPECIAL_DEFAULT", &text) && text)
			def = (uint32_t)fastAtoi(text);
		return TokenStoreGetBit(tpi, column, structptr) == def;
	}
	case TOK_STRING_X:
	case TOK_FILENAME_X:
	case TOK_CURRENTFILE_X: {
		const char *def = StringColumnDefault(tpi, column, 0);
		const char *value = TokenStoreGetString(tpi, column, structptr, index, &err);
		// With no default text, a null value and an empty one both count as default. With a
		// default, a null value fails and the comparison is case-sensitive.
		if (!def || !def[0])
			return !value || !value[0];
		return value && strcmp(value, def) == 0;
	}
	default: return false;
	}
}

bool StructDeterminePolyType(ParseTable *polytable, const void *element, int *indexOut)
{
	if (!polytable || !element)
		return false;
	// The concrete type of the element is not known yet, so each candidate reads the same memory
	// through its own type column. That column must therefore be readable at its offset whichever
	// concrete struct the element really is. The first match wins, so row order decides when two
	// tables share a type value.
	for (int i = 0; !ParseTableRowIsTerminator(&polytable[i]); i++) {
		uint32_t code = TOK_GET_TYPE(polytable[i].type);
		if (!code)
			continue;
		// clang-format off
		if (!HK_CHECK(code == TOK_STRUCT_X, "(((U32)(polytable[i].type)) & ((1 << 8)-1)) == TOK_STRUCT_X", NULL))
			continue;
		ParseTable *subtable = (ParseTable *)polytable[i].subtable;
		// A missing subtable is folded into the -1 case, so the check below reports it together
		// with tables that lack a type column.
		int typecol = subtable ? ParserGetTableTypeColumn(subtable) : -1;
		if (!HK_DEVCHECK(typecol >= 0, "(typecol = ParserGetTableObjectTypeColumn(subtable)) >= 0", NULL))
			continue;
		// clang-format on
		if (FieldIsDefault(subtable, typecol, element, 0)) {
			if (indexOut)
				*indexOut = i;
			return true;
		}
	}
	return false;
}

ParseTable *StructDeterminePolyTable(ParseTable *polytable, const void *element)
{
	// Left unset on purpose: it is read only after a successful match, which is when
	// StructDeterminePolyType fills it.
	int row;
	return StructDeterminePolyType(polytable, element, &row) ? (ParseTable *)polytable[row].subtable : NULL;
}

void *StructGetSubtable(ParseTable *tpi, int column, const void *structptr, int index, ParseTable **subtableOut,
	size_t *sizeOut)
{
	ParseTable *ptcc = &tpi[column];
	uint32_t code = TOK_GET_TYPE(ptcc->type);
	if (code != TOK_STRUCT_X && code != TOK_POLYMORPH_X) {
		superassertf("0", "%s may only be called with a struct or polymorph token", 1, __FILE__, __LINE__,
			"StructGetSubtable");
		return NULL;
	}
	// A null struct still goes on to the code below, because a STRUCT column can answer its table
	// and size from the parse table alone.
	void *substruct = structptr ? TokenStoreGetPointer_inline(tpi, ptcc, column, structptr, index, NULL) : NULL;
	ParseTable *sub = (ParseTable *)ptcc->subtable;
	size_t size = 0;
	if (code == TOK_STRUCT_X)
		size = sub ? (size_t)ParserGetTableSize(sub) : 0;
	else if (!substruct || !sub)
		sub = NULL;
	else {
		// For a polymorph column the subtable is the list of candidates, not the layout of the
		// element, so it must be replaced by the matched row's own table before being handed out.
		ParseTable *polytable = sub;
		int polycol = 0;
		if (!HK_DEVCHECK(StructDeterminePolyType(polytable, substruct, &polycol),
				"StructDeterminePolyType(polytable, substruct, &polycol)", NULL))
			polycol = 0;
		sub = (ParseTable *)polytable[polycol].subtable;
		// The size comes from the param of the concrete row, unlike the STRUCT case, which asks
		// the sub-table. For tables sized at run time, ParserCalcTableOffsets has to have filled
		// that param first.
		size = (size_t)polytable[polycol].param;
	}
	if (subtableOut)
		*subtableOut = sub;
	if (sizeOut)
		*sizeOut = size;
	return substruct;
}

bool StructGetPolyColumnType(ParseTable *tpi, int column, const void *structptr, int index, int *indexOut)
{
	// clang-format off
	if (!HK_CHECK(TOK_GET_TYPE(tpi[column].type) == TOK_POLYMORPH_X,
			"(((U32)(tpi[column].type)) & ((1 << 8)-1)) == TOK_POLYMORPH_X", NULL))
		return false;
	// clang-format on
	void *substruct = structptr ? TokenStoreGetPointer_inline(tpi, &tpi[column], column, structptr, index, NULL) : NULL;
	// An absent element arrives as null and is turned down there, leaving *indexOut unchanged.
	return StructDeterminePolyType((ParseTable *)tpi[column].subtable, substruct, indexOut);
}

// ---- one column as text ----------------------------------------------------------------

namespace {

// The text in a scratch string first, so a failure leaves the buffer alone.
bool copyToBuffer(char **text, int made, char *buffer, int bufferSize)
{
	// The count is tested first, so the copy does not run for text that could not be made.
	bool ok = made > 0 && fast_strcpy_s(buffer, (unsigned)bufferSize, *text) == 0;
	// The scratch string is released on success and failure alike, so the callers have nothing
	// left to free.
	estrDestroy(text);
	return ok;
}

} // namespace

bool TokenWriteTextToBuffer(ParseTable *tpi, int column, const void *structptr, char *buffer, int bufferSize,
	uint32_t flags)
{
	char *text = NULL;
	// A negative size is replaced by 0 before the cast, since -1 would otherwise become a request
	// for 4294967295 bytes.
	estrStackCreate(&text, bufferSize > 0 ? (uint32_t)bufferSize : 0);
	// The helper receives the address of text, not its value. The writer may change the pointer
	// while the arguments are being evaluated, and C++ does not fix the order of that evaluation.
	return copyToBuffer(&text, TokenWriteText(tpi, column, structptr, &text, flags), buffer, bufferSize);
}

bool FieldWriteTextToBuffer(ParseTable *tpi, int column, const void *structptr, int index, char *buffer, int bufferSize,
	uint32_t flags)
{
	char *text = NULL;
	estrStackCreate(&text, bufferSize > 0 ? (uint32_t)bufferSize : 0);
	return copyToBuffer(&text, FieldWriteText(tpi, column, structptr, index, &text, flags), buffer, bufferSize);
}

// ---- one column as a MultiVal --------------------------------------------------------------

int FieldToMultiVal(ParseTable *tpi, int column, void *structptr, int index, MultiVal *out, int copyStrings,
	int typeOnly)
{
	if (!structptr && !typeOnly)
		return 0;
	// The timer starts after the early return, which keeps each start paired with the stop below.
	PERFINFO_AUTO_START("FieldToMultiVal");
	int r = nonarray_tomultival(tpi, column, structptr, index, out, copyStrings, typeOnly);
	PERFINFO_AUTO_STOP();
	return r;
}

int FieldFromMultiVal(ParseTable *tpi, int column, void *structptr, int index, const MultiVal *in)
{
	if (!structptr)
		return 0;
	return nonarray_frommultival(tpi, column, structptr, index, in);
}

int TokenToMultiVal(ParseTable *tpi, int column, void *structptr, MultiVal *out)
{
	// Without an index parameter only a single field can be addressed, so array columns are
	// refused before element 0 is touched.
	if (!TokenIsSingleField(tpi[column].type))
		return 0;
	return FieldToMultiVal(tpi, column, structptr, 0, out, 1, 0);
}

int TokenFromMultiVal(ParseTable *tpi, int column, void *structptr, const MultiVal *in)
{
	if (!TokenIsSingleField(tpi[column].type))
		return 0;
	return FieldFromMultiVal(tpi, column, structptr, 0, in);
}

// ---- struct arithmetic ------------------------------------------------------------------

void TokenInterp(ParseTable *tpi, int column, const void *a, const void *b, void *out, float t)
{
	field_interp(tpi, column, a, b, out, 0, t);
}

void StructInterp(ParseTable *tpi, const void *a, const void *b, void *out, float t)
{
	for (int i = 0; !ParseTableRowIsTerminator(&tpi[i]); i++) {
		if (isWalkedRow(tpi, i))
			TokenInterp(tpi, i, a, b, out, t);
	}
}

void TokenCalcRate(ParseTable *tpi, int column, const void *a, const void *b, void *out, float dt)
{
	field_calcrate(tpi, column, a, b, out, 0, dt);
}

void StructCalcRate(ParseTable *tpi, const void *a, const void *b, void *out, float dt)
{
	for (int i = 0; !ParseTableRowIsTerminator(&tpi[i]); i++) {
		if (isWalkedRow(tpi, i))
			TokenCalcRate(tpi, i, a, b, out, dt);
	}
}

void TokenIntegrate(ParseTable *tpi, int column, const void *value, const void *rate, void *out, float dt)
{
	field_integrate(tpi, column, value, rate, out, 0, dt);
}

void StructIntegrate(ParseTable *tpi, const void *value, const void *rate, void *out, float dt)
{
	for (int i = 0; !ParseTableRowIsTerminator(&tpi[i]); i++) {
		// Skipping aliases matters most when out and value are the same struct: with value 10,
		// rate 2 and dt 1, the real row gives 12 and an alias row would then make it 14.
		if (isWalkedRow(tpi, i))
			TokenIntegrate(tpi, i, value, rate, out, dt);
	}
}

void TokenCalcCyclic(ParseTable *tpi, int column, const void *value, const void *amplitude, const void *frequency,
	const void *phase, void *out, float t, float dt)
{
	field_calccyclic(tpi, column, value, amplitude, frequency, phase, out, 0, t, dt);
}

void StructCalcCyclic(ParseTable *tpi, const void *value, const void *amplitude, const void *frequency,
	const void *phase, void *out, float t, float dt)
{
	for (int i = 0; !ParseTableRowIsTerminator(&tpi[i]); i++) {
		if (isWalkedRow(tpi, i))
			TokenCalcCyclic(tpi, i, value, amplitude, frequency, phase, out, t, dt);
	}
}

void TokenApplyDynOp(ParseTable *tpi, int column, int index, int op, const float *values, int count, void *dest,
	const void *src, uint32_t *seed)
{
	// The dispatcher takes dest and src ahead of index and op, unlike this function's own
	// parameter order.
	field_applydynop(tpi, column, dest, src, index, op, values, count, seed);
}

void StructApplyDynOp(ParseTable *tpi, int op, const float *values, int count, void *dest, const void *src,
	uint32_t *seed)
{
	// The operation changes dest in place, so a field visited through an alias as well would
	// receive it twice. All rows share one seed, so an operation that draws random numbers depends
	// on row order for its results.
	for (int i = 0; !ParseTableRowIsTerminator(&tpi[i]); i++) {
		if (isWalkedRow(tpi, i))
			TokenApplyDynOp(tpi, i, 0, op, values, count, dest, src, seed);
	}
}

// ---- source file --------------------------------------------------------------------------

const char *ParserGetFilename(ParseTable *tpi, const void *structptr)
{
	int column;
	// The column number is set only if the search succeeds, so this test has to come before any
	// use of it.
	if (!structptr || !ParserFindColumnOfType(tpi, TOK_CURRENTFILE_X, &column))
		return NULL;
	// clang-format off
	if (!TokenStoreIsCompatible(tpi[column].type, (1 << 0) | (1 << 3) | (1 << 5))) {
		devassert(TokenStoreIsCompatible(tpi[column].type, (1 << 0) | (1 << 3) | (1 << 5)) && "internal textparser error");
		return NULL;
	}
	// clang-format on
	int err = 1;
	// Index 0 serves single fields and pointer arrays alike; for an array it picks the first
	// element.
	return TokenStoreGetString(tpi, column, structptr, 0, &err);
}

void ParserSetFilename(ParseTable *tpi, void *structptr, const char *fileName)
{
	int column;
	if (!structptr || !ParserFindColumnOfType(tpi, TOK_CURRENTFILE_X, &column))
		return;
	TokenStoreSetString(tpi, column, structptr, 0, allocAddString(fileName), NULL, NULL, NULL, NULL);
}

// ---- alias rows -----------------------------------------------------------------------------

int ParserFindAliasedColumn(ParseTable *tpi, int column)
{
	uint32_t code = TOK_GET_TYPE(tpi[column].type);
	for (int i = 0; !ParseTableRowIsTerminator(&tpi[i]); i++) {
		// The row asked about is left out, so a real row does not find itself and gets -1 unless
		// another real row matches.
		if (i == column || !isWalkedRow(tpi, i))
			continue;
		if (tpi[i].storeoffset != tpi[column].storeoffset || TOK_GET_TYPE(tpi[i].type) != code)
			continue;
		// Several BIT rows can share one storeoffset, and param tells them apart: two at offset 8
		// with params 0 and 3 are different fields.
		if (code == TOK_BIT && tpi[i].param != tpi[column].param)
			continue;
		return i;
	}
	return -1;
}

// ---- offsets and sizes ----------------------------------------------------------------------

void TokenCalcOffset(ParseTable *pti, int iColumn, size_t *offset)
{
	// Placing the column overwrites storeoffset, so the old value is kept for the assertion at the
	// end. Zero counts as not yet placed, and laying out a finished table again is accepted as
	// long as each offset comes out the same.
	uint32_t iOldOffset = pti[iColumn].storeoffset;
	uint64_t type = pti[iColumn].type;
	// An EArray takes up one pointer in the struct whatever its element type, hence the test
	// before the other storage kinds. With 8-byte pointers, an *offset of 13 gives storeoffset 16
	// and moves *offset on to 24.
	if (type & TOK_EARRAY) {
		*offset = (*offset + sizeof(void *) - 1) & ~(sizeof(void *) - 1);
		pti[iColumn].storeoffset = (uint32_t)*offset;
		*offset += sizeof(void *);
	} else if (type & TOK_FIXED_ARRAY) {
		fixedarray_calcoffset(pti, iColumn, offset);
	} else {
		nonarray_calcoffset(pti, iColumn, offset);
	}
	// clang-format off
	assert(iOldOffset == 0 || iOldOffset == pti[iColumn].storeoffset);
	// clang-format on
}

namespace {

// Embedded struct rows must already hold their sub-table's size in param, since this pass places
// rows without looking into sub-tables.
int calcOwnOffsets(ParseTable *tpi)
{
	size_t offset = 0;
	bool moved = false;
	for (int i = 0; !ParseTableRowIsTerminator(&tpi[i]); i++) {
		// Alias rows take no space of their own and keep the storeoffset they came with.
		if (!isWalkedRow(tpi, i))
			continue;
		uint32_t before = tpi[i].storeoffset;
		TokenCalcOffset(tpi, i, &offset);
		moved |= tpi[i].storeoffset != before;
	}
	// Plans built on the old layout would read the wrong bytes.
	if (moved)
		ParserTableInfoDropLayoutPlans(tpi);
	return roundUp4(offset);
}

inline bool isStructRow(const ParseTable *tpi, int i)
{
	// Alias rows are not excluded here, so they receive a param like the rows they mirror. Rows
	// without a subtable are, which keeps the recursion from entering a null table.
	uint32_t code = TOK_GET_TYPE(tpi[i].type);
	return !ParseTableRowIsHeader(tpi, i) && (code == TOK_STRUCT_X || code == TOK_POLYMORPH_X) && tpi[i].subtable;
}

// The table's size, sub-tables first; a table is entered with size 0 before
// its rows are walked, so a cycle sees 0.
int calcTreeSize(ParseTable *tpi, StashTable subSizes)
{
	int size = 0;
	// A hit is either a finished size or the 0 placeholder of a table still being sized further up
	// the call chain.
	if (stashAddressFindInt(subSizes, tpi, &size))
		return size;
	stashAddressAddInt(subSizes, tpi, 0, true);
	for (int i = 0; !ParseTableRowIsTerminator(&tpi[i]); i++) {
		if (!isStructRow(tpi, i))
			continue;
		// Pointed-to tables are sized as well, although they do not affect this layout, because
		// setTreeParams later looks up each of them in the map.
		int subsize = calcTreeSize((ParseTable *)tpi[i].subtable, subSizes);
		if (TokenStoreGetStorageType(tpi[i].type) == TOK_STORAGE_DIRECT_SINGLE) {
			// clang-format off
			if (!subsize)
				devassertmsg(0, "Unknown subtable size in an embedded struct because of recursion.  This is possibly fixable with more passes, but you may just want to fix the parse definition.");
			// clang-format on
			tpi[i].param = subsize;
		} else {
			// Within a cycle this size may still be the placeholder, so the row is cleared until
			// setTreeParams writes the final one. If A embeds B and B points to A, B sees 0 for A,
			// is still laid out correctly, and gets A's real size in the second pass.
			tpi[i].param = 0;
		}
	}
	// This has to follow the loop, because the offsets depend on the params of the embedded rows
	// set there.
	size = calcOwnOffsets(tpi);
	// Passing true replaces the placeholder entered above with the real size.
	stashAddressAddInt(subSizes, tpi, size, true);
	return size;
}

// Every struct row's param from the map, each table once. Embedded rows
// keep the size their table was laid out with (0 behind a recursion).
void setTreeParams(ParseTable *pti, StashTable subSizes, StashTable visited)
{
	// Passing false makes the insertion fail for a table already entered, which ends cycles and
	// spares shared sub-tables a second walk.
	if (!stashAddressAddInt(visited, pti, 1, false))
		return;
	for (int i = 0; !ParseTableRowIsTerminator(&pti[i]); i++) {
		if (!isStructRow(pti, i))
			continue;
		int subsize = 0;
		// clang-format off
		devassert(stashAddressFindInt(subSizes, pti[i].subtable, &subsize));
		// clang-format on
		if (TokenStoreGetStorageType(pti[i].type) != TOK_STORAGE_DIRECT_SINGLE)
			pti[i].param = subsize;
		// A NORECURSE row still gets its own param above; only the walk into its table is left
		// out.
		if (pti[i].subtable != pti && !(pti[i].type & TOK_STRUCT_NORECURSE))
			setTreeParams((ParseTable *)pti[i].subtable, subSizes, visited);
	}
}

} // namespace

int ParserCalcTableOffsets(ParseTable *tpi, int thisTableOnly)
{
	if (!tpi)
		return 0;
	// No sub-table is sized on this path, so the caller must have the params of embedded rows in
	// place beforehand.
	if (thisTableOnly)
		return calcOwnOffsets(tpi);
	StashTable subSizes = stashTableCreateAddress(10);
	StashTable visited = stashTableCreateAddress(10);
	int size = calcTreeSize(tpi, subSizes);
	// The second pass can start only now: it needs the finished size of each table in the tree,
	// which cycles keep from being known during the first.
	setTreeParams(tpi, subSizes, visited);
	stashTableDestroy(visited);
	stashTableDestroy(subSizes);
	return size;
}
