// POLYMORPH routines of g_tokentable (declared in textparsercallbacks.h).
#include "textparsercallbacks_poly.h"

#include <string.h>

#include "earray.h"
#include "error.h"
#include "estring.h"
#include "faststring.h"
#include "parsetablecrc.h"
#include "parsetableinfo.h"
#include "structcompare.h"
#include "structconvert.h"
#include "structPack.h"
#include "bitstream.h"
#include "structtokenizer.h"
#include "superassert.h"
#include "textparser.h"
#include "textparsercallbacks_helpers.h"
#include "textparserdispatch.h"
#include "textparserfield.h"
#include "textparserkeycompare.h"
#include "textparseroutput.h"
#include "textparserread.h"
#include "textparserwrite.h"
#include "tokenstore.h"
#include "tokenstorearray.h"

namespace {

// The column's subtable is not a field table but a list of possible types. In each of its rows,
// name is the type's name, param its size in bytes and subtable its real field table.
ParseTable *polyTable(const ParseTable *tpi, int column) { return (ParseTable *)tpi[column].subtable; }

int classOf(const ParseTable *tpi, int column) { return TokenStoreGetStorageType(tpi[column].type); }

// A null struct simply has no element, so the callers need only one null test. For an embedded
// column the result lies inside the struct itself; for the others it is the stored pointer.
void *element(ParseTable *tpi, int column, const void *structptr, int index)
{
	return structptr ? TokenStoreGetPointer_inline(tpi, &tpi[column], column, structptr, index, NULL) : NULL;
}

ParseTable *rowTable(const ParseTable *polytable, int row) { return (ParseTable *)polytable[row].subtable; }

// "<routine> couldn't determine poly type!": fatal in development, an error
// in production (the routine then gives its failure value). Reported at the
// caller's file and line (the macros below).
void reportNoTypeAt(const char *routine, const char *file, int line)
{
	superassertDevCheckFailedf("0", 1, file, line, "%s couldn't determine poly type!", routine);
}

// The type row of a present element, or -1 after the routine's report.
int typeRowAt(ParseTable *polytable, const void *elem, const char *routine, const char *file, int line)
{
	int row;
	if (StructDeterminePolyType(polytable, elem, &row))
		return row;
	reportNoTypeAt(routine, file, line);
	return -1;
}

// The type row, a failed lookup being the development assertion callText.
int checkedTypeRowAt(ParseTable *polytable, const void *elem, const char *callText, const char *file, int line)
{
	// Works like typeRowAt, but the report carries the text of the failed expression instead of a
	// routine name. Callers must handle -1 in both cases, since the report may return.
	int row;
	if (StructDeterminePolyType(polytable, elem, &row))
		return row;
	superassertDevCheckFailed(callText, NULL, 0, file, line);
	return -1;
}

// These have to be macros: as functions they would give their own place for __FILE__ and __LINE__
// instead of the caller's.
#define reportNoType(routine) reportNoTypeAt(routine, __FILE__, __LINE__)
#define typeRow(polytable, elem, routine) typeRowAt(polytable, elem, routine, __FILE__, __LINE__)
#define checkedTypeRow(polytable, elem, callText) checkedTypeRowAt(polytable, elem, callText, __FILE__, __LINE__)

} // namespace

// Finds the field table that fits an existing element, or NULL after a report when its type can't
// be told.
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
	// Elements behind a pointer are allocated with the size of their own type, so only embedded
	// ones can be too small. A column of 48 bytes takes a type of 32 bytes, but a column of 32
	// refuses one of 48.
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
	// The type is worked out from the element's own contents, so these must already identify it
	// when this runs. An element of no known type is left as it is, with 0 as the answer and no
	// report from here.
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
	// StructDeInitVoid releases what the element holds and needs the element's memory still in
	// place, so it comes before TokenStoreFreeStruct. Both get the table of the actual type.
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
	// The bytes of an embedded element are already part of its parent's size. An element behind a
	// pointer adds its own: a 48-byte type whose fields hold 100 bytes counts 148, against 100
	// when embedded.
	if (classOf(tpi, column) != TOK_STORAGE_DIRECT_SINGLE)
		n += (size_t)polytable[row].param;
	return n;
}

// Gives the column its place and moves the running size past it. An embedded column of 24 bytes at
// size 10 gets offset 10 and leaves 34. A pointer column at size 10 is first rounded up to 12,
// gets offset 12 and leaves 16.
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
	// The element is not changed: the routine only reports, and breaks into the debugger when
	// superassert answers 0.
	if (!superassert("0", "It's not possible to endian swap a poly struct!\n", 1, __FILE__, __LINE__))
		superassertDebugBreak();
}

// ---- elements of a chosen type ------------------------------------------------------------

namespace {

bool isDirect(const ParseTable *tpi, int column) { return classOf(tpi, column) == TOK_STORAGE_DIRECT_SINGLE; }

// The first row of the polymorph table named name, case ignored; -1 none.
int rowNamed(ParseTable *polytable, const char *name)
{
	// Rows with type 0 or without a name are passed over, so the result is a row that names a
	// type.
	for (int i = 0; !ParseTableRowIsTerminator(&polytable[i]); i++)
		if (TOK_GET_TYPE(polytable[i].type) && polytable[i].name && !fast_stricmp(polytable[i].name, name))
			return i;
	return -1;
}

// The element at index as one of type row: an element of that type is kept;
// one of another type is released with its own table and replaced (an
// embedded one re-initialised in place); a missing one is allocated and
// initialised. Null when the struct has no room for it or the element there
// is of no known type (reported, left alone).
void *elementOfRow(ParseTable *tpi, int column, void *structptr, int index, int row, CustomMemoryAllocator alloc,
	void *allocData, bool *fresh)
{
	ParseTable *polytable = polyTable(tpi, column);
	ParseTable *sub = rowTable(polytable, row);
	// Set before the first return, so a caller that gets NULL also finds fresh false.
	if (fresh)
		*fresh = false;
	if (!structptr)
		return NULL;
	void *elem = element(tpi, column, structptr, index);
	if (elem) {
		int old;
		bool known = StructDeterminePolyType(polytable, elem, &old);
		// An element of the right type is returned with its present contents. A caller that needs
		// a clean one looks at fresh and resets it, as poly_readstring does.
		if (known && old == row)
			return elem;
		if (isDirect(tpi, column)) {
			// The size is checked before the old contents are released, so a type that does not
			// fit leaves the element whole.
			if (!fitsColumn(tpi, column, polytable, row))
				return NULL;
			// An embedded element of no known type has no table to release it with, so StructInit
			// goes straight over its bytes. One behind a pointer is refused further down instead.
			if (known)
				StructDeInitVoid(rowTable(polytable, old), elem);
			StructInit(sub, elem);
			if (fresh)
				*fresh = true;
			return elem;
		}
		if (!known) {
			reportNoType("poly_destroystruct");
			return NULL;
		}
		// The old type's table must be used here. Reading the element through the new one would
		// take other bytes for its pointers.
		StructDeInitVoid(rowTable(polytable, old), elem);
		TokenStoreFreeStruct(tpi, column, structptr, index, NULL, rowTable(polytable, old));
	}
	// The size comes from the type row, not from the column, because each type has its own. The
	// caller's allocator is passed through and is NULL for the callers that don't bring one.
	elem = TokenStoreAllocCharged(tpi, column, structptr, index, (size_t)polytable[row].param, alloc, allocData, NULL,
		sub);
	if (elem) {
		StructInit(sub, elem);
		if (fresh)
			*fresh = true;
	}
	return elem;
}

// Takes an element that failed to read out of its column again (an
// embedded one back to its type's initial values).
void dropElement(ParseTable *tpi, int column, void *structptr, int index, ParseTable *sub)
{
	void *elem = element(tpi, column, structptr, index);
	if (!elem)
		return;
	// The contents are released in all cases first; the switch then deals with the place itself.
	// Embedded bytes can't be removed, so they are initialised again.
	StructDeInitVoid(sub, elem);
	switch (classOf(tpi, column)) {
	case TOK_STORAGE_DIRECT_SINGLE: StructInit(sub, elem); break;
	case TOK_STORAGE_INDIRECT_SINGLE: TokenStoreFreeStruct(tpi, column, structptr, 0, NULL, sub); break;
	case TOK_STORAGE_INDIRECT_EARRAY:
		TokenStoreFreeStruct(tpi, column, structptr, index, NULL, sub);
		// The slot is taken out as well as the element, or the array would keep an empty place for
		// something that was never read.
		TokenStoreEArrayRemove(tpi, column, structptr, index, NULL);
		break;
	default: break;
	}
}

// Names the owner that memory is charged to: the table's own name where it has one, else this
// source file.
const char *chargeName(ParseTable *tpi)
{
	const char *name = TokenStoreGetChargeName(tpi);
	return name ? name : __FILE__;
}

} // namespace

// ---- text ---------------------------------------------------------------------------------

int poly_parse(struct Tokenizer *tok, ParseTable *tpi, ParseTable *ptcc, int column, void *structptr, int index,
	int *status)
{
	(void)ptcc;
	(void)index;
	// The text form is the type's name followed by the body of that type. The name is taken first
	// because it decides which table reads the body. The return value is 0 on each path, so the
	// outcome is told through status.
	const char *token = ReadParamToken(tok, status);
	if (!token)
		return 0;
	ParseTable *polytable = polyTable(tpi, column);
	int row = rowNamed(polytable, token);
	if (row < 0 || !fitsColumn(tpi, column, polytable, row)) {
		// The body would otherwise be read as the parent's fields.
		if (row < 0)
			TokenizerErrorf(tok, __FILE__, __LINE__, "Invalid poly type %s", token);
		// Only a positive status is lowered to 0; a worse, negative one from earlier stays.
		if (status && *status > 0)
			*status = 0;
		ignore_parse(tok, NULL, NULL, 0, NULL, 0, status);
		return 0;
	}
	int at = 0;
	// In an array each occurrence of the field appends: with three elements there the new one goes
	// to index 3. Other storage uses index 0, where an element of the same type is kept and read
	// over.
	if (classOf(tpi, column) == TOK_STORAGE_INDIRECT_EARRAY)
		at = TokenStoreGetNumElems_inline(tpi, &tpi[column], column, structptr, NULL);
	void *elem = elementOfRow(tpi, column, structptr, at, row, NULL, NULL, NULL);
	if (!elem) {
		if (status && *status > 0)
			*status = 0;
		ignore_parse(tok, NULL, NULL, 0, NULL, 0, status);
		return 0;
	}
	ParseTable *sub = rowTable(polytable, row);
	// The element is read with a status of its own, so that a failure can be dealt with here
	// before the parent's status is touched.
	int subStatus = 1;
	ParserReadTokenizer(tok, sub, elem, 0, &subStatus);
	// A status of -1 drops the element and reaches the parent as 0, so the parent counts the
	// failure but is not given the -1.
	if (subStatus == -1) {
		dropElement(tpi, column, structptr, at, sub);
		subStatus = 0;
	}
	// The smaller status wins, so a good element can't hide an earlier failure: a parent at 0
	// stays 0 when subStatus is 1.
	if (status && subStatus < *status)
		*status = subStatus;
	return 0;
}

int poly_writetext(FileWrapper *out, ParseTable *tpi, int column, void *structptr, int index, int showname,
	int inheritance, int level, uint32_t flags, uint64_t include, uint64_t exclude, ParserColumnFilter filter,
	void *filterData)
{
	(void)index;
	ParseTable *polytable = polyTable(tpi, column);
	const char *name = tpi[column].name ? tpi[column].name : "";
	int count = TokenStoreGetNumElems_inline(tpi, &tpi[column], column, structptr, NULL);
	bool optional = classOf(tpi, column) == TOK_STORAGE_INDIRECT_SINGLE;
	// An optional pointer needs the second test, as its element can be null although the count is
	// not 0.
	if (!count || (optional && !element(tpi, column, structptr, 0))) {
		if (tpi[column].type & TOK_REQUIRED)
			Errorf(1, __FILE__, __LINE__, "REQUIRED poly field is NULL");
		return 0;
	}
	// Fields marked TOK_NO_WRITE are left out whatever the caller asked for; poly_writestring adds
	// the same flag.
	exclude |= TOK_NO_WRITE;
	// The filter and its data go down by address in one record. It lives on this stack frame,
	// which outlasts the calls in the loop.
	ParserWriteTextFilter record = {filter, filterData};
	for (int i = 0; i < count; i++) {
		void *elem = element(tpi, column, structptr, i);
		int row = elem ? typeRow(polytable, elem, "poly_writetext") : -1;
		// typeRow makes its own report for an element of no type, so only the null element is
		// reported here. Either way the loop goes on with the next element.
		if (!elem)
			reportNoType("poly_writetext");
		if (row < 0)
			continue;
		// Each element is written as the field's name, a space, the type's name and the body, so
		// an array repeats the field name for each entry. poly_parse expects the type's name at
		// this place.
		if (showname)
			WriteTextIndented(level + 1, out, name, (int)strlen(name), 0);
		ParserOutputWrite(out, " ", 1);
		ParserWriteIndentedString(out, polytable[row].name, 0, 0);
		// The 64-bit masks are handed on as low and high halves: 0x100000002 becomes 2 and 1.
		ParserWriteTextInternal(out, rowTable(polytable, row), elem, level + 1, inheritance, flags, (uint32_t)include,
			(uint32_t)(include >> 32), (uint32_t)exclude, (uint32_t)(exclude >> 32), &record);
		if (showname)
			ParserOutputWrite(out, "\r\n", 2);
	}
	return 1;
}

// ---- packed streams -------------------------------------------------------------------------

int poly_bitpack(ParseTable *tpi, int column, const void *structptr, int index, BitStream *bs)
{
	void *elem = element(tpi, column, structptr, index);
	// The order in the stream is presence flag, type row, body. poly_unbitpack depends on it, as
	// it must know the type before it can read the body.
	bsWriteBits(bs, 1, elem != NULL);
	if (!elem)
		return 0;
	ParseTable *polytable = polyTable(tpi, column);
	int row = typeRow(polytable, elem, "poly_bitpack");
	if (row < 0)
		return 0; // the presence bit is taken back: an element without a type packs as absent
	// The type travels as its row number, not its name, so both ends need polymorph tables with
	// the same rows in the same order.
	bsWriteBitsPack(bs, 1, (uint32_t)row);
	StructBitpack(rowTable(polytable, row), elem, bs);
	return 1;
}

void poly_unbitpack(ParseTable *tpi, int column, void *structptr, int index, BitStream *bs)
{
	// clang-format off
	if (!HK_CHECK(structptr, "structptr", NULL))
		return;
	// clang-format on
	ParseTable *polytable = polyTable(tpi, column);
	// A cleared flag means the sender had no element. The check expects none here either, and an
	// element that is there is reported but not removed.
	if (bsReadBits(bs, 1) != 1) {
		// clang-format off
		(void)HK_CHECK(!element(tpi, column, structptr, index),
			"!TokenStoreGetPointer_inline(tpi, &tpi[column], column, structptr, index, ((void *)0))", NULL);
		// clang-format on
		return;
	}
	uint32_t row = bsReadBitsPack(bs, 1);
	// A type index from the stream that names no row would be read as one.
	int rows = 0;
	while (!ParseTableRowIsTerminator(&polytable[rows]))
		rows++;
	// The bound is tested first, because the two tests after it already read the row. With 4 rows
	// the numbers 0 to 3 pass on to them; a row without a type or a field table is refused as
	// well.
	if (row >= (uint32_t)rows || !TOK_GET_TYPE(polytable[row].type) || !rowTable(polytable, row)) {
		Errorf(1, __FILE__, __LINE__, "Invalid poly type %u in a packed stream (%d types)", row, rows);
		StructPackReadFailed(bs);
		return;
	}
	// An element of the same type is reused with its contents and read over; one of another type
	// is replaced before the body is read.
	void *elem = elementOfRow(tpi, column, structptr, index, (int)row, NULL, NULL, NULL);
	if (!elem)
		return;
	ParseTable *sub = rowTable(polytable, (int)row);
	StructUnbitpack(sub, elem, bs);
	// A type column read as another type would have the element released as
	// that type later: start it over as a clean one of its row.
	int now;
	// The type is worked out again because the body may have overwritten the very field that tells
	// it. If it now gives another row, or none, the element is released with the table it was read
	// with and then initialised.
	if (!StructDeterminePolyType(polytable, elem, &now) || now != (int)row) {
		StructDeInitVoid(sub, elem);
		StructInit(sub, elem);
	}
}

int poly_writestring(ParseTable *tpi, int column, const void *structptr, int index, char **out, uint32_t flags,
	uint64_t include, uint64_t exclude, const char *file, int line)
{
	uint32_t iWriteTextFlags = flags;
	int count = structptr ? TokenStoreGetNumElems_inline(tpi, &tpi[column], column, structptr, NULL) : 0;
	void *elem = element(tpi, column, structptr, index);
	if ((!count || !elem) && (tpi[column].type & TOK_REQUIRED))
		Errorf(1, __FILE__, __LINE__, "REQUIRED poly field is NULL");
	// clang-format off
	if (iWriteTextFlags & WRITETEXTFLAG_PRETTYPRINT) {
		// The pretty-printed form is not supported here: it asserts and answers 0 with nothing
		// appended.
		assert(!(iWriteTextFlags & WRITETEXTFLAG_PRETTYPRINT));
		return 0;
	}
	// clang-format on
	if (!elem)
		return 1;
	ParseTable *polytable = polyTable(tpi, column);
	int row = typeRow(polytable, elem, "poly_writestring");
	if (row < 0)
		return 1;
	// The result is the type's name, one space and the text of the struct. poly_readstring splits
	// at the first space, so a type name must not contain one.
	estrAppend2(out, polytable[row].name);
	estrConcatStatic(out, " ");
	exclude |= TOK_NO_WRITE;
	ParserWriteText_dbg(out, rowTable(polytable, row), elem, flags, (uint32_t)include, (uint32_t)(include >> 32),
		(uint32_t)exclude, (uint32_t)(exclude >> 32), NULL, file, line);
	return 1;
}

int poly_readstring(ParseTable *tpi, int column, void *structptr, int index, const char *text, uint32_t flags)
{
	(void)flags;
	const char *blank = text ? strchr(text, ' ') : NULL;
	// A name of up to 259 characters fits the buffer with its terminator. A text without a space
	// is refused, even if it is a valid type name.
	if (!blank || blank - text > 259)
		return 0;
	char name[260];
	memcpy(name, text, (size_t)(blank - text));
	name[blank - text] = 0;
	ParseTable *polytable = polyTable(tpi, column);
	int row = rowNamed(polytable, name);
	if (row < 0)
		return 0;
	ParseTable *sub = rowTable(polytable, row);
	// This must be asked before elementOfRow, which may add the element and so change the count.
	// With 2 elements an index of 2 counts as appended, an index of 1 does not.
	bool appended = index >= TokenStoreGetNumElems_inline(tpi, &tpi[column], column, structptr, NULL);
	bool fresh = false;
	void *elem = elementOfRow(tpi, column, structptr, index, row, NULL, NULL, &fresh);
	if (!elem)
		return 0;
	// elementOfRow already initialised a fresh element. A kept one still has its old values, and
	// fields the text does not mention would keep them without this reset.
	if (!fresh) {
		// The same type: reset in place.
		StructDeInitVoid(sub, elem);
		StructInit(sub, elem);
	}
	if (ParserReadText(blank + 1, sub, elem, 0, NULL, "poly_readstring", __LINE__))
		return 1;
	// A failed read takes back only an element made by this call behind a pointer. An embedded or
	// reused one stays in place with whatever was read into it.
	if (fresh && !isDirect(tpi, column)) {
		StructDeInitVoid(sub, elem);
		TokenStoreFreeStruct(tpi, column, structptr, index, NULL, sub);
		// The slot goes only if this call added it. One that was there before stays, so the
		// elements after it keep their indexes.
		if (appended && classOf(tpi, column) == TOK_STORAGE_INDIRECT_EARRAY)
			TokenStoreEArrayRemove(tpi, column, structptr, index, NULL);
	}
	return 0;
}

// ---- compare, checksum, fixups ---------------------------------------------------------

int poly_compare(ParseTable *tpi, int column, const void *lhs, const void *rhs, int index, uint32_t flags,
	uint64_t include, uint64_t exclude)
{
	// A null left struct (with STRUCTCOMPARE_NULL_LEFT_ABSENT or not) holds no element.
	const void *left = element(tpi, column, lhs, index);
	const void *right = element(tpi, column, rhs, index);
	// An absent element sorts before a present one, and two absent ones are equal.
	if (!left)
		return right ? -1 : 0;
	if (!right)
		return 1;
	ParseTable *polytable = polyTable(tpi, column);
	int l = checkedTypeRow(polytable, left, "StructDeterminePolyType(polytable, left, &lpolycol)");
	int r = checkedTypeRow(polytable, right, "StructDeterminePolyType(polytable, right, &rpolycol)");
	// Different types are ordered by their rows, so row 1 against row 3 gives -2, and their
	// contents are never compared: that would read one struct through the other's table. An
	// element of no type has -1 and comes before the known types.
	if (l != r)
		return l - r;
	// Here both rows are equal, so a negative one means that neither type is known, and the two
	// count as equal.
	if (l < 0)
		return 0;
	return StructCompare(rowTable(polytable, l), left, right, flags, include, exclude);
}

void poly_updatecrc(ParseTable *tpi, int column, const void *structptr, int index)
{
	// An absent element adds nothing to the checksum. For a present one only its contents are
	// passed on; the row number is not added here.
	const void *elem = element(tpi, column, structptr, index);
	if (!elem)
		return;
	ParseTable *polytable = polyTable(tpi, column);
	int row = typeRow(polytable, elem, "poly_updatecrc");
	if (row >= 0)
		StructUpdateCRC(rowTable(polytable, row), elem);
}

int poly_leafFirstFixup(ParseTable *tpi, int column, void *structptr, int index, int kind, void *extra)
{
	// No element means nothing to fix and counts as success, while an element of no type answers
	// 0. Otherwise the result is that of the element's own fixup.
	void *elem = element(tpi, column, structptr, index);
	if (!elem)
		return 1;
	ParseTable *polytable = polyTable(tpi, column);
	int row = typeRow(polytable, elem, "poly_leafFirstFixup");
	if (row < 0)
		return 0;
	return FixupStructLeafFirst_inline(rowTable(polytable, row), elem, kind, extra);
}

// ---- shared memory ---------------------------------------------------------------------------

void poly_preparesharedmemoryforfixup(ParseTable *tpi, int column, void *structptr, int index, void *fixupContext)
{
	// An absent element takes no part in this pass. poly_fixupsharedmemory makes the same
	// decisions in the same order, so both passes visit the same elements.
	void *elem = element(tpi, column, structptr, index);
	if (!elem)
		return;
	ParseTable *polytable = polyTable(tpi, column);
	int row = typeRow(polytable, elem, "poly_preparesharedmemoryforfixup");
	if (row >= 0)
		preparesharedmemoryforfixupStruct(rowTable(polytable, row), elem, (char **)fixupContext);
}

void poly_fixupsharedmemory(ParseTable *tpi, int column, void *structptr, int index, void *fixupContext)
{
	void *elem = element(tpi, column, structptr, index);
	if (!elem)
		return;
	ParseTable *polytable = polyTable(tpi, column);
	int row = typeRow(polytable, elem, "poly_fixupsharedmemory");
	// The context is handed on to the element's own fields as it came in, so nested structs go on
	// with the caller's state.
	if (row >= 0)
		StructFixupSharedMemory(rowTable(polytable, row), elem, (const char **)fixupContext);
}

void poly_reapplypreparse(ParseTable *tpi, int column, void *structptr, int index, const char *file, int timestamp,
	int line)
{
	void *elem = element(tpi, column, structptr, index);
	if (!elem)
		return;
	ParseTable *polytable = polyTable(tpi, column);
	int row = typeRow(polytable, elem, "poly_reapplypreparse");
	// The file, timestamp and line are those of the caller; the element has no separate source
	// place at this level.
	if (row >= 0)
		StructReapplyPreparse(rowTable(polytable, row), elem, file, timestamp, line);
}

int poly_checksharedmemory(ParseTable *tpi, int column, const void *structptr, int index)
{
	void *elem = element(tpi, column, structptr, index);
	if (!elem)
		return 1;
	// An embedded element lies in its parent, whose own place is checked
	// where the parent is held (a top struct is a private copy).
	if (!isDirect(tpi, column))
		ParserCheckElementShared(tpi, column, index, elem);
	ParseTable *polytable = polyTable(tpi, column);
	int row = typeRow(polytable, elem, "poly_checksharedmemory");
	if (row < 0)
		return 0;
	// The parent's check passes only if the element's fields pass too. An absent element counts as
	// passed, one of no type as failed.
	return StructCheckSharedMemory(rowTable(polytable, row), elem);
}

// ---- copies ---------------------------------------------------------------------------------

void poly_copystruct(ParseTable *tpi, ParseTable *ptcc, int column, void *dest, const void *src, int index,
	CustomMemoryAllocator alloc, void *allocData)
{
	(void)ptcc;
	// The parent's byte copy left the source's pointer here.
	if (!isDirect(tpi, column))
		TokenStoreSetPointer(tpi, column, dest, index, NULL, NULL);
	const void *from = element(tpi, column, src, index);
	if (!from)
		return;
	ParseTable *polytable = polyTable(tpi, column);
	int row = checkedTypeRow(polytable, from, "StructDeterminePolyType(polytable, fromstruct, &polycol)");
	if (row < 0)
		return;
	ParseTable *sub = rowTable(polytable, row);
	// For an embedded column the destination still holds the raw bytes copied from the parent,
	// whose pointers belong to the source. They are therefore overwritten and not released first.
	// Other storage gets a new block of the type's size.
	void *to = isDirect(tpi, column)
		? element(tpi, column, dest, index)
		: TokenStoreAllocCharged(tpi, column, dest, index, (size_t)polytable[row].param, alloc, allocData, NULL, sub);
	if (to)
		StructCompress(sub, from, to, alloc, allocData);
}

void poly_copyfield(ParseTable *tpi, ParseTable *ptcc, int column, void *dest, const void *src, int index,
	CustomMemoryAllocator alloc, void *allocData, uint64_t include, uint64_t exclude)
{
	const void *from = element(tpi, column, src, index);
	if (!from) {
		// Here the destination is a live struct, unlike in poly_copystruct. If the source has no
		// element, the one in the destination is released, so that both end up without.
		if (element(tpi, column, dest, index))
			poly_destroystruct(tpi, ptcc, column, dest, index);
		return;
	}
	ParseTable *polytable = polyTable(tpi, column);
	int row = checkedTypeRow(polytable, from, "StructDeterminePolyType(polytable, srcstruct, &polycol)");
	if (row < 0)
		return;
	// The destination's element is first made to be of the source's type, kept if it already is.
	// StructCopyVoid can then use one table for both sides.
	if (void *to = elementOfRow(tpi, column, dest, index, row, alloc, allocData, NULL))
		StructCopyVoid(rowTable(polytable, row), from, to, STRUCTCOPYFLAG_DEFAULT_OFF, include, exclude);
}

int poly_copyfield2tpis(ParseTable *srcTpi, int srcColumn, int srcIndex, const void *src, ParseTable *destTpi,
	int destColumn, int destIndex, void *dest, CustomMemoryAllocator alloc, void *allocData, uint64_t include,
	uint64_t exclude, char **report)
{
	const void *from = element(srcTpi, srcColumn, src, srcIndex);
	if (!from) {
		// An embedded element can't be taken away, so it stays when the source has none.
		if (element(destTpi, destColumn, dest, destIndex) && !isDirect(destTpi, destColumn))
			poly_destroystruct(destTpi, &destTpi[destColumn], destColumn, dest, destIndex);
		return 0;
	}
	ParseTable *src_polytable = polyTable(srcTpi, srcColumn);
	int srcRow = checkedTypeRow(src_polytable, from, "StructDeterminePolyType(src_polytable, srcstruct, &src_polycol)");
	if (srcRow < 0)
		return 0;
	ParseTable *dest_polytable = polyTable(destTpi, destColumn);
	const char *typeName = src_polytable[srcRow].name;
	int destRow = -1;
	// The two columns may have different polymorph tables, so the type is matched by name and not
	// by row number: a type in row 0 of the source may be row 2 here. The comparison is exact in
	// case, unlike rowNamed.
	for (int i = 0; destRow < 0 && !ParseTableRowIsTerminator(&dest_polytable[i]); i++)
		if (TOK_GET_TYPE(dest_polytable[i].type) && dest_polytable[i].name && !strcmp(dest_polytable[i].name, typeName))
			destRow = i;
	// A type the destination does not know gives 2 and leaves its element untouched. The message
	// is added only when the caller passed a report string.
	if (destRow < 0) {
		if (report)
			estrConcatf(report,
				"Couldn't find matching poly type for source poly type %s while copying from field %s to %s\n",
				typeName, srcTpi[srcColumn].name, destTpi[destColumn].name);
		return 2;
	}
	void *to = elementOfRow(destTpi, destColumn, dest, destIndex, destRow, alloc, allocData, NULL);
	if (!to)
		return 0;
	// Each side is read through its own table, so fields may lie at different offsets or have
	// different types in the two structs.
	return StructConvertInternal(rowTable(src_polytable, srcRow), from, rowTable(dest_polytable, destRow), to,
		(uint32_t)include, (uint32_t)(include >> 32), (uint32_t)exclude, (uint32_t)(exclude >> 32), report);
}

void poly_buildcopyplan(ParseTable *tpi, int column, int index, uint32_t offset, uint32_t queryFlags,
	uint32_t planFlags, uint64_t include, uint64_t exclude, StructCopyPlanBuilder *plan)
{
	(void)index;
	(void)planFlags;
	(void)include;
	(void)exclude;
	int eStorageType = classOf(tpi, column);
	// An embedded element's type is known only per struct: its bytes are
	// left to poly_newCopyField.
	if (eStorageType == TOK_STORAGE_DIRECT_SINGLE) {
		// The span covers all param bytes of the column, whatever type is in them. Unless the
		// field is excluded the column is added too, so that poly_newCopyField can copy it by its
		// type.
		StructCopyPlanAddSpan(0, offset, (uint32_t)tpi[column].param, plan);
		if (!(queryFlags & COPYQUERYFLAG_EXCLUDED))
			StructCopyPlanAddColumn(plan);
		return;
	}
	// clang-format off
	if (eStorageType != TOK_STORAGE_INDIRECT_SINGLE) {
		// Fixed and dynamic arrays of polymorph elements don't belong here. They assert and add
		// nothing to the plan.
		assertmsg(eStorageType == TOK_STORAGE_INDIRECT_SINGLE,
			"The only way a poly can get a queryCopy is if it's an optional poly, hopefully");
		return;
	}
	// clang-format on
	StructCopyPlanAddOwnedPointer(offset, queryFlags, plan);
}

void poly_newCopyField(ParseTable *tpi, int column, void *dest, const void *src, int index, uint32_t planFlags,
	uint64_t include, uint64_t exclude)
{
	int eStorageType = classOf(tpi, column);
	ParseTable *polytable = polyTable(tpi, column);
	if (eStorageType == TOK_STORAGE_DIRECT_SINGLE) {
		// The embedded case changes the destination's type where needed and then copies by fields.
		// A source of no known type leaves the destination alone.
		const void *from = element(tpi, column, src, index);
		int row = from ? typeRow(polytable, from, "poly_newCopyField") : -1;
		if (row < 0)
			return;
		if (void *to = elementOfRow(tpi, column, dest, index, row, NULL, NULL, NULL))
			StructCopyVoid(rowTable(polytable, row), from, to, (int)planFlags, include, exclude);
		return;
	}
	// clang-format off
	assertmsg(eStorageType == TOK_STORAGE_INDIRECT_SINGLE,
		"The only way a poly can get a newCopy callback is if it's an optional poly, hopefully");
	// clang-format on
	if (eStorageType != TOK_STORAGE_INDIRECT_SINGLE)
		return;
	// The address of the slot is taken, not just its pointer, because the element may have to be
	// replaced or removed.
	void **to = (void **)((char *)dest + tpi[column].storeoffset);
	const void *from = element(tpi, column, src, index);
	int fromRow = from ? typeRow(polytable, from, "poly_newCopyField") : -1;
	int toRow = *to ? typeRow(polytable, *to, "poly_newCopyField") : -1;
	// Both types are settled before anything changes. If either element is of no known type the
	// routine leaves with both structs untouched.
	if ((from && fromRow < 0) || (*to && toRow < 0))
		return;
	// The destination's element goes when the source has none or has another type. If the source
	// holds row 1 and the destination row 2, the old element is destroyed with row 2's table, and
	// a new one of row 1 is created below.
	if (*to && (!from || toRow != fromRow)) {
		StructDestroyVoid(rowTable(polytable, toRow), *to);
		*to = NULL;
	}
	if (!from)
		return;
	ParseTable *sub = rowTable(polytable, fromRow);
	if (!*to)
		*to = StructCreate(sub);
	StructCopyVoid(sub, from, *to, (int)planFlags, include, exclude);
}

namespace {

// Accepts null, so callers can pass an empty slot. An element whose type can't be told is reported
// by PolyGetTPI and not freed, as there is no table to release it with.
void destroyOwn(ParseTable *polytable, void *elem)
{
	if (!elem)
		return;
	if (ParseTable *sub = PolyGetTPI(polytable, elem))
		StructDestroyVoid(sub, elem);
}

// A new element of the row's type holding a copy of src.
void *copyOfRow(ParseTable *polytable, int row, const void *src, uint32_t planFlags, uint64_t include,
	uint64_t exclude)
{
	// The row must be valid, and src must be of that row's type: the same table creates the copy
	// and reads the source.
	ParseTable *sub = rowTable(polytable, row);
	void *copy = StructCreate(sub);
	StructCopyVoid(sub, src, copy, (int)planFlags, include, exclude);
	return copy;
}

// Gives NULL both for a null source and for one of no known type, so a caller can't tell the two
// apart by the result.
void *freshCopy(ParseTable *polytable, const void *src, uint32_t planFlags, uint64_t include, uint64_t exclude)
{
	if (!src)
		return NULL;
	int row = checkedTypeRow(polytable, src, "StructDeterminePolyType(polytable, srcstruct, &polycol)");
	return row < 0 ? NULL : copyOfRow(polytable, row, src, planFlags, include, exclude);
}

// Both arrays indexed by index: merged in key order. An equal key copies
// into the destination's element when it has the source's type (else that
// element is replaced by a fresh copy), a new key gets a fresh copy, a
// dropped key is destroyed. A source element of no type is left out.
void mergeIndexed(ParseTable *polytable, ParseTable *index, void ***to, void **const *from, const char *charge,
	uint32_t planFlags, uint64_t include, uint64_t exclude)
{
	// The merge needs the key column of the index table, since the key alone decides which
	// elements belong together. Without one the destination stays as it is.
	int iKeyColumn = ParserGetTableKeyColumn(index);
	if (iKeyColumn == -1) {
		superassert("iKeyColumn != -1", NULL, 1, __FILE__, __LINE__);
		return;
	}
	ParserCompareFieldFunction cmp = ParserGetCompareFunction(index, iKeyColumn);
	ParserCompareContext ctx = {index, iKeyColumn};
	int ns = eaSize(from);
	int i = 0;
	// The position i runs through the destination while j runs through the source. With
	// destination keys 1, 3, 5 and source keys 2, 3, key 1 is destroyed, 2 is inserted at 0, 3 is
	// copied into place, and 5 is removed after the loop. Both arrays must be in key order for
	// this to work.
	for (int j = 0; j < ns; j++) {
		void *s = (*from)[j];
		int sRow = typeRow(polytable, s, "PolyGetTPI");
		// Leaves i alone, so the next source element is compared with the same destination place.
		if (sRow < 0)
			continue;
		int c = -1;
		// Removal moves the following elements down, so i already points at the next candidate and
		// is not advanced. The compare function takes the addresses of the element pointers.
		while (i < eaSize(to) && (c = cmp ? cmp(&ctx, &s, &(*to)[i]) : 0) > 0)
			destroyOwn(polytable, eaRemove(to, i));
		if (i >= eaSize(to))
			c = -1;
		if (c == 0) {
			void *d = (*to)[i];
			int dRow;
			if (StructDeterminePolyType(polytable, d, &dRow) && dRow == sRow)
				StructCopyVoid(rowTable(polytable, sRow), s, d, (int)planFlags, include, exclude);
			else {
				// The key is equal, so the replacement may take the same slot without upsetting
				// the order.
				destroyOwn(polytable, d);
				(*to)[i] = copyOfRow(polytable, sRow, s, planFlags, include, exclude);
			}
		} else
			eaInsert_dbg(to, copyOfRow(polytable, sRow, s, planFlags, include, exclude), i, true, charge,
				TOKENSTORE_LINE_ARRAY);
		i++;
	}
	// What lies beyond i has no partner in the source. Popping from the end avoids moving
	// elements.
	while (eaSize(to) > i)
		destroyOwn(polytable, eaPop(to));
}

} // namespace

void poly_earraycopy(ParseTable *tpi, int column, void *dest, const void *src, uint32_t planFlags, uint64_t include,
	uint64_t exclude)
{
	ParseTable *polytable = polyTable(tpi, column);
	void ***to = (void ***)((char *)dest + tpi[column].storeoffset);
	void **const *from = (void **const *)((const char *)src + tpi[column].storeoffset);
	const char *charge = chargeName(tpi);
	int ns = eaSize(from);
	ParseTable *srcIndex = eaIndexedGetTable_inline(from);
	ParseTable *destIndex = eaIndexedGetTable_inline(to);
	// Only when both arrays are indexed by the same table are they known to be sorted alike, which
	// the merge relies on.
	if (srcIndex && srcIndex == destIndex) {
		mergeIndexed(polytable, srcIndex, to, from, charge, planFlags, include, exclude);
		return;
	}
	if (srcIndex || destIndex) {
		// Different indexes: rebuilt, indexed as the source is.
		for (int i = eaSize(to) - 1; i >= 0; i--)
			destroyOwn(polytable, (*to)[i]);
		eaDestroy(to);
		// Indexing is switched on while the array is still empty, so that the copies are added
		// through the index from the start.
		if (srcIndex)
			eaIndexedEnable_dbg(to, srcIndex, charge, TOKENSTORE_LINE_ARRAY);
		for (int j = 0; j < ns; j++) {
			void *copy = freshCopy(polytable, (*from)[j], planFlags, include, exclude);
			if (!srcIndex)
				eaPush_dbg(to, copy, charge, TOKENSTORE_LINE_ARRAY);
			else if (copy && !eaIndexedAdd_dbg(to, copy, charge, TOKENSTORE_LINE_ARRAY))
				destroyOwn(polytable, copy);
		}
		return;
	}
	// Plain pointer arrays, paired by index.
	int n = ns < eaSize(to) ? ns : eaSize(to);
	// For each pair an element of the same type is copied into and keeps its address; one of
	// another type, or an empty slot, gets a fresh copy.
	for (int i = 0; i < n; i++) {
		void *s = (*from)[i];
		void *d = (*to)[i];
		if (s) {
			int sRow = checkedTypeRow(polytable, s, "StructDeterminePolyType(polytable, srcstruct, &polycol)");
			int dRow;
			if (d && sRow >= 0 && StructDeterminePolyType(polytable, d, &dRow) && dRow == sRow) {
				StructCopyVoid(rowTable(polytable, sRow), s, d, (int)planFlags, include, exclude);
			} else {
				destroyOwn(polytable, d);
				(*to)[i] = freshCopy(polytable, s, planFlags, include, exclude);
			}
		} else if (d) {
			// The destination element moves up and meets the next source element.
			eaInsert_dbg(to, NULL, i, false, charge, TOKENSTORE_LINE_ARRAY);
			// The insertion made the destination one longer, so one more pair can be matched. With
			// source null, A, B and destination X, Y, n goes from 2 to 3, the destination becomes
			// null, X, Y, and A then meets X and B meets Y.
			if (n < ns)
				n++;
		}
	}
	// Source elements without a partner are appended as copies. Nulls are pushed too, so the
	// positions stay equal.
	for (int i = eaSize(to); i < ns; i++)
		eaPush_dbg(to, freshCopy(polytable, (*from)[i], planFlags, include, exclude), charge, TOKENSTORE_LINE_ARRAY);
	// Surplus elements are destroyed from the end, so the array finishes with exactly the source's
	// length.
	while (eaSize(to) > ns)
		destroyOwn(polytable, eaPop(to));
}

void PolyAppendElementCopy(ParseTable *tpi, int column, void *dest, const void *src, int index, int compress)
{
	ParseTable *polytable = polyTable(tpi, column);
	const void *from = element(tpi, column, src, index);
	if (!from || !dest)
		return;
	int row = checkedTypeRow(polytable, from, "StructDeterminePolyType(polytable, srcstruct, &polycol)");
	if (row < 0)
		return;
	ParseTable *sub = rowTable(polytable, row);
	// The count serves as the index of the new element, one past the last: a destination with 2
	// elements gets its copy at index 2.
	int at = TokenStoreGetNumElems_inline(tpi, &tpi[column], column, dest, NULL);
	void *to = TokenStoreAllocCharged(tpi, column, dest, at, (size_t)polytable[row].param, NULL, NULL, NULL, sub);
	if (!to)
		return;
	// StructCompress gets the new block without a StructInit before it. The field copy works on a
	// live struct, so there the element must be initialised first, or it would treat unset bytes
	// as old values.
	if (compress)
		StructCompress(sub, from, to, NULL, NULL);
	else {
		StructInit(sub, to);
		StructCopyVoid(sub, from, to, 0, 0, 0);
	}
}

// ---- arithmetic ----------------------------------------------------------------------------

namespace {

// The common type of the inputs (all present); -1 when one is absent or of
// no type, or after "<routine> found different poly types ..." for a mix.
int inputsRow(ParseTable *polytable, const char *routine, const char *mixText, int n, const void *const *inputs,
	const char *const *callTexts)
{
	// The callers do nothing on -1, so the result is written only if all inputs are present and of
	// one type. Rows 2 and 2 give 2; rows 2 and 3 give an error and -1.
	int row = -1;
	for (int i = 0; i < n; i++) {
		// A missing input ends the work without a report, as an absent element is an ordinary
		// state.
		if (!inputs[i])
			return -1;
		int r = checkedTypeRow(polytable, inputs[i], callTexts[i]);
		if (r < 0)
			return -1;
		// The first input has nothing to be compared with yet, as row is still -1.
		if (i && r != row) {
			Errorf(1, __FILE__, __LINE__, mixText, routine);
			return -1;
		}
		row = r;
	}
	return row;
}

// Used as a format whose single argument is the routine's name, so a text passed as mixText must
// have exactly one %s.
const char kTwoSides[] = "%s found different poly types for two sides?";

} // namespace

void poly_interp(ParseTable *tpi, int column, const void *a, const void *b, void *result, int index, float t)
{
	ParseTable *polytable = polyTable(tpi, column);
	const void *in[2] = {element(tpi, column, a, index), element(tpi, column, b, index)};
	const char *calls[2] = {"StructDeterminePolyType(polytable, subA, &polycolA)",
		"StructDeterminePolyType(polytable, subB, &polycolB)"};
	int row = inputsRow(polytable, "poly_interp", kTwoSides, 2, in, calls);
	if (row < 0)
		return;
	// The result's element is brought to the common type first. If the result is also one of the
	// input structs, its element already has that type and is kept, so the pointers in the array
	// stay valid.
	if (void *out = elementOfRow(tpi, column, result, index, row, NULL, NULL, NULL))
		StructInterp(rowTable(polytable, row), in[0], in[1], out, t);
}

void poly_calcrate(ParseTable *tpi, int column, const void *a, const void *b, void *result, int index, float step)
{
	ParseTable *polytable = polyTable(tpi, column);
	const void *in[2] = {element(tpi, column, a, index), element(tpi, column, b, index)};
	const char *calls[2] = {"StructDeterminePolyType(polytable, subA, &polycolA)",
		"StructDeterminePolyType(polytable, subB, &polycolB)"};
	// The result has the same type as its inputs, so a rate is held in an ordinary struct of that
	// type and can go into poly_integrate.
	int row = inputsRow(polytable, "poly_calcrate", kTwoSides, 2, in, calls);
	if (row < 0)
		return;
	if (void *out = elementOfRow(tpi, column, result, index, row, NULL, NULL, NULL))
		StructCalcRate(rowTable(polytable, row), in[0], in[1], out, step);
}

void poly_integrate(ParseTable *tpi, int column, const void *a, const void *rate, void *result, int index, float step)
{
	ParseTable *polytable = polyTable(tpi, column);
	// The second input is the rate. It must be of the same type as the value, as both are read
	// through one table.
	const void *in[2] = {element(tpi, column, a, index), element(tpi, column, rate, index)};
	const char *calls[2] = {"StructDeterminePolyType(polytable, subV, &polycolV)",
		"StructDeterminePolyType(polytable, subR, &polycolR)"};
	int row = inputsRow(polytable, "poly_integrate", kTwoSides, 2, in, calls);
	if (row < 0)
		return;
	if (void *out = elementOfRow(tpi, column, result, index, row, NULL, NULL, NULL))
		StructIntegrate(rowTable(polytable, row), in[0], in[1], out, step);
}

void poly_calccyclic(ParseTable *tpi, int column, const void *base, const void *amplitude, const void *frequency,
	const void *phase, void *result, int index, float time, float step)
{
	ParseTable *polytable = polyTable(tpi, column);
	// All four inputs have to be present and of one type; if one is missing the result is left
	// unchanged.
	const void *in[4] = {element(tpi, column, base, index), element(tpi, column, amplitude, index),
		element(tpi, column, frequency, index), element(tpi, column, phase, index)};
	const char *calls[4] = {"StructDeterminePolyType(polytable, subV, &polycolV)",
		"StructDeterminePolyType(polytable, subA, &polycolA)", "StructDeterminePolyType(polytable, subF, &polycolF)",
		"StructDeterminePolyType(polytable, subC, &polycolC)"};
	int row = inputsRow(polytable, "poly_calccyclic", "%s found different poly types for the sides?", 4, in, calls);
	if (row < 0)
		return;
	if (void *out = elementOfRow(tpi, column, result, index, row, NULL, NULL, NULL))
		StructCalcCyclic(rowTable(polytable, row), in[0], in[1], in[2], in[3], out, time, step);
}

void poly_applydynop(ParseTable *tpi, int column, void *dest, const void *src, int index, int op, const float *values,
	int count, uint32_t *seed)
{
	// The operation works in place, so it needs an element in the destination and never creates
	// one.
	void *subDest = element(tpi, column, dest, index);
	if (!subDest)
		return;
	ParseTable *polytable = polyTable(tpi, column);
	int rowD = checkedTypeRow(polytable, subDest, "StructDeterminePolyType(polytable, subDest, &polycolD)");
	if (rowD < 0)
		return;
	const void *subSrc = element(tpi, column, src, index);
	// The source is optional. If there is one it must have the destination's type; if not, a null
	// is passed on to StructApplyDynOp.
	if (subSrc) {
		int rowS = checkedTypeRow(polytable, subSrc, "StructDeterminePolyType(polytable, subSrc, &polycolS)");
		if (rowS < 0)
			return;
		if (rowS != rowD) {
			Errorf(1, __FILE__, __LINE__, kTwoSides, "poly_applydynop");
			return;
		}
	}
	StructApplyDynOp(rowTable(polytable, rowD), op, values, count, subDest, subSrc, seed);
}
