// POLYMORPH routines of g_tokentable (declared in textparsercallbacks.h).
#include "textparsercallbacks_poly.h"

#include "superassert.h"
#include "textparser.h"
#include "textparserdispatch.h"
#include "textparserfield.h"
#include "tokenstore.h"

namespace {

ParseTable *polyTable(const ParseTable *tpi, int column) { return (ParseTable *)tpi[column].subtable; }

int classOf(const ParseTable *tpi, int column) { return TokenStoreGetStorageType(tpi[column].type); }

void *element(ParseTable *tpi, int column, const void *structptr, int index)
{
	return structptr ? TokenStoreGetPointer_inline(tpi, &tpi[column], column, structptr, index, NULL) : NULL;
}

ParseTable *rowTable(const ParseTable *polytable, int row) { return (ParseTable *)polytable[row].subtable; }

// "<routine> couldn't determine poly type!": fatal in development, an error
// in production (the routine then gives its failure value).
void reportNoType(const char *routine)
{
	if (devassertIsAssert()) {
		if (!superassertf("0", "%s couldn't determine poly type!", 1, __FILE__, __LINE__, routine))
			superassertDebugBreak();
	} else
		devassertErrorf(__FILE__, __LINE__, "devassert: %s;%s couldn't determine poly type!", "0", routine);
}

// The type row of a present element, or -1 after the routine's report.
int typeRow(ParseTable *polytable, const void *elem, const char *routine)
{
	int row;
	if (StructDeterminePolyType(polytable, elem, &row))
		return row;
	reportNoType(routine);
	return -1;
}

// The type row, a failed lookup being the development assertion callText.
int checkedTypeRow(ParseTable *polytable, const void *elem, const char *callText)
{
	int row;
	if (StructDeterminePolyType(polytable, elem, &row))
		return row;
	if (devassertIsAssert()) {
		if (!superassert(callText, NULL, 0, __FILE__, __LINE__))
			superassertDebugBreak();
	} else
		devassertErrorf(__FILE__, __LINE__, "devassert: %s", callText);
	return -1;
}

} // namespace

ParseTable *PolyGetTPI(ParseTable *polytable, const void *element)
{
	int row = typeRow(polytable, element, "PolyGetTPI");
	return row < 0 ? NULL : rowTable(polytable, row);
}

// ---- init, destroy, layout ---------------------------------------------------------------

namespace {

// An embedded element holds param bytes: a larger concrete type would be
// written past it.
bool fitsColumn(ParseTable *tpi, int column, ParseTable *polytable, int row)
{
	if (classOf(tpi, column) != TOK_STORAGE_DIRECT_SINGLE || polytable[row].param <= tpi[column].param)
		return true;
	assertmsgf(polytable[row].param <= tpi[column].param, "%s (%d bytes) does not fit the embedded field %s (%d bytes)",
		polytable[row].name, (int)polytable[row].param, tpi[column].name, (int)tpi[column].param);
	return false;
}

} // namespace

uint8_t poly_initstruct(ParseTable *tpi, int column, void *structptr, int index)
{
	void *elem = element(tpi, column, structptr, index);
	if (!elem)
		return 0;
	ParseTable *polytable = polyTable(tpi, column);
	int row;
	if (!StructDeterminePolyType(polytable, elem, &row) || !fitsColumn(tpi, column, polytable, row))
		return 0;
	StructInit(rowTable(polytable, row), elem);
	return 1;
}

int poly_destroystruct(ParseTable *tpi, ParseTable *ptcc, int column, void *structptr, int index)
{
	(void)ptcc;
	// Asked without a struct: an embedded element is always there to release
	// (its first word is no pointer to test).
	if (!structptr)
		return classOf(tpi, column) == TOK_STORAGE_DIRECT_SINGLE ? 1 : 2;
	void *elem = element(tpi, column, structptr, index);
	if (!elem)
		return 2;
	ParseTable *polytable = polyTable(tpi, column);
	int row = typeRow(polytable, elem, "poly_destroystruct");
	if (row < 0)
		return 2;
	ParseTable *sub = rowTable(polytable, row);
	StructDeInitVoid(sub, elem);
	TokenStoreFreeStruct(tpi, column, structptr, index, NULL, sub);
	return 2;
}

size_t poly_memusage(ParseTable *tpi, int column, const void *structptr, int index, int flag)
{
	void *elem = element(tpi, column, structptr, index);
	if (!elem)
		return 0;
	ParseTable *polytable = polyTable(tpi, column);
	int row = checkedTypeRow(polytable, elem, "StructDeterminePolyType(polytable, substruct, &polycol)");
	if (row < 0)
		return 0;
	size_t n = StructGetMemoryUsage_inline(rowTable(polytable, row), elem, flag);
	if (classOf(tpi, column) != TOK_STORAGE_DIRECT_SINGLE)
		n += (size_t)polytable[row].param;
	return n;
}

void poly_calcoffset(ParseTable *tpi, int column, size_t *size)
{
	if (classOf(tpi, column) == TOK_STORAGE_DIRECT_SINGLE) {
		tpi[column].storeoffset = (uint32_t)*size;
		*size += (size_t)tpi[column].param;
		return;
	}
	*size = (*size + 3) & ~(size_t)3;
	tpi[column].storeoffset = (uint32_t)*size;
	*size += 4;
}

void poly_endianswap(ParseTable *tpi, int column, void *structptr, int index)
{
	(void)tpi;
	(void)column;
	(void)structptr;
	(void)index;
	if (!superassert("0", "It's not possible to endian swap a poly struct!\n", 1, __FILE__, __LINE__))
		superassertDebugBreak();
}
