// Whole fields as text: array writers and readers of struct text, the
// one-string forms, one column or element as text.
#include "textparserarrays.h"

#include <math.h>
#include <string.h>

#include "MultiVal.h"
#include "estring.h"
#include "scratchstack.h"
#include "stringutil.h"
#include "structtokenizer.h"
#include "textparserdispatch.h"
#include "textparseroutput.h"
#include "tokenstore.h"

namespace {

// Fixed arrays of these two types go to the element slot once, at index 0, instead of once per
// element: fixedarray_writetext and fixedarray_parse test this before anything that counts
// elements.
inline bool isRotation(uint32_t code) { return code == TOK_QUATPYR_X || code == TOK_MATPYR_X; }

// Types that write and read all their EArray elements themselves.
inline bool writesOwnElements(uint32_t code)
{
	// For these codes earray_writetext and earray_parse call the element slot a single time with
	// index 0; looping here as well would handle the elements more than once.
	return code == TOK_FUNCTIONCALL_X || code == TOK_STRUCT_X || code == TOK_POLYMORPH_X;
}

inline void writeName(struct FileWrapper *out, ParseTable *tpi, int column, int level)
{
	// A column without a name still gets its indent, with an empty name, so strlen never sees
	// null.
	const char *name = tpi[column].name ? tpi[column].name : "";
	ParserWriteIndentedText(level + 1, out, name, (int)strlen(name), 0);
}

// Some element of a number fixed array is non-zero (NaN included). BOOL
// elements count as numbers: a set flag is never left out of the text; a
// MultiVal element of any kind but NON counts as set.
bool anyNonZeroNumber(ParseTable *tpi, int column, const void *structptr)
{
	// For a fixed array column param is the element count.
	int n = (int)tpi[column].param;
	int err = 1;
	switch (TOK_GET_TYPE(tpi[column].type)) {
	case TOK_U8_X:
	case TOK_BOOL_X:
		for (int i = 0; i < n; i++)
			if (TokenStoreGetU8(tpi, column, structptr, i, &err))
				return true;
		return false;
	case TOK_INT16_X:
		for (int i = 0; i < n; i++)
			if (TokenStoreGetInt16(tpi, column, structptr, i, &err))
				return true;
		return false;
	case TOK_INT_X:
		for (int i = 0; i < n; i++)
			if (TokenStoreGetInt(tpi, column, structptr, i, &err))
				return true;
		return false;
	case TOK_INT64_X:
		for (int i = 0; i < n; i++)
			if (TokenStoreGetInt64(tpi, column, structptr, i, &err))
				return true;
		return false;
	case TOK_F32_X:
		for (int i = 0; i < n; i++) {
			float v = TokenStoreGetF32(tpi, column, structptr, i, &err);
			// A negative zero compares equal to 0.0f, so an array holding nothing else still
			// counts as all zero.
			if (v != 0.0f) // NaN too
				return true;
		}
		return false;
	case TOK_MULTIVAL_X:
		for (int i = 0; i < n; i++) {
			const MultiVal *mv = TokenStoreGetMultiVal(tpi, column, (void *)structptr, i, &err);
			// A null MultiVal counts as unset, the same as kind MULTI_NONE.
			if (mv && MULTI_KIND(mv->type) != MULTI_NONE)
				return true;
		}
		return false;
	}
	// Types outside the switch answer false, so a named line for them is written only through
	// TOK_REQUIRED or the 0x4 test in fixedarray_writetext.
	return false;
}

// Elements first to count - 1 on one line: the slot writes " value", the
// commas come from here.
void writeElements(struct FileWrapper *out, ParseTable *tpi, int column, void *structptr, int count, int inheritance,
	int level, uint32_t flags, uint64_t include, uint64_t exclude, ParserColumnFilter filter, void *filterData)
{
	for (int i = 0; i < count; i++) {
		if (i)
			ParserOutputWrite(out, ",", 1);
		// The 0 after the index is showname: the callers put the name and the line end around the
		// whole list once. Three elements 1, 2, 3 come out as " 1, 2, 3".
		nonarray_writetext(out, tpi, column, structptr, i, 0, inheritance, level, flags, include, exclude, filter,
			filterData);
	}
}

// Folds an element slot's answer to 1, 0 or -1. fixedarray_readstring needs this because its loop
// goes on only while the result is exactly 1, so a larger positive answer would end it early.
inline int asResult(int r) { return r > 0 ? 1 : r < 0 ? -1 : 0; }

// A private copy of text on the thread's scratch stack (the readers cut it).
char *scratchCopy(const char *text)
{
	size_t n = strlen(text);
	// One byte more than strlen, for the terminator that memcpy brings along. The caller gives the
	// block back with ScratchFree.
	char *copy = (char *)ScratchAllocUninit((uint32_t)n + 1);
	memcpy(copy, text, n + 1);
	return copy;
}

inline const char *skipBlanks(const char *p)
{
	while (*p == ' ' || *p == '\t')
		p++;
	return p;
}

// Room for as many elements as text has pieces at most, so that a long
// list read into a short value or pointer array grows it once.
void reserveForPieces(ParseTable *tpi, int column, void *structptr, const char *text, const char *delims)
{
	if (TokenStoreEarrayIsBlockArray(tpi[column].type))
		return;
	// Pieces that can hold a value: blanks and a delimiter after a
	// delimiter start none.
	int pieces = 1;
	// In "1, 2,,3" the first comma leads to 2, the second to another comma, which is not counted,
	// and the third to 3, so pieces ends at 3. A trailing comma adds nothing.
	for (const char *p = text; (p = strpbrk(p, delims)) != NULL;) {
		p = skipBlanks(p + 1);
		if (*p && !strchr(delims, *p))
			pieces++;
	}
	// Short lists simply grow as they are read. The comparison with the present count keeps the
	// request above the number of elements already in the array.
	if (pieces > 16 && pieces > TokenFieldNumElems(tpi, column, structptr))
		TokenStoreSetEArrayCapacity(tpi, column, structptr, pieces);
}

// Hue into 0..360 by whole turns, saturation into 0..1, each reported.
void checkHsv(struct Tokenizer *tok, ParseTable *tpi, int column, void *structptr, int *status)
{
	int err = 1;
	float hue = TokenStoreGetF32(tpi, column, structptr, 0, &err);
	bool hueReported = false;
	// Exactly 360 is legal and stays as it is, while a hue that has to be mended ends below 360:
	// -30 becomes 330, 400 becomes 40 and 720 becomes 0.
	if (hue < 0.0f || hue > 360.0f) {
		hueReported = true;
		TokenizerErrorf(tok, __FILE__, __LINE__, "HSV hue of %f out of range (legal range 0 to 360)", (double)hue);
		TokenStoreLowerError(status);
		// fmodf of an infinity is NaN, so an infinite hue is replaced by 0 before any arithmetic.
		if (!isfinite(hue)) {
			hue = 0.0f;
		} else if (fabsf(hue) > 360.0f * 64) {
			// Far out: whole turns at once (subtracting 360 would stop
			// changing the value long before it came into range).
			hue = fmodf(hue, 360.0f);
			if (hue < 0.0f)
				hue += 360.0f;
		}
		while (hue < 0.0f)
			hue += 360.0f;
		// Has to follow the step that adds turns: a tiny negative hue such as -1e-10 plus 360
		// rounds to exactly 360 in a float and is brought to 0 here.
		while (hue >= 360.0f)
			hue -= 360.0f;
		TokenStoreSetF32(tpi, column, structptr, 0, hue, &err, tok);
	}
	float sat = TokenStoreGetF32(tpi, column, structptr, 1, &err);
	if (sat < 0.0f || sat > 1.0f) {
		// Its own report, though the hue's was on the same line.
		if (hueReported && tok && tok->context)
			tok->context->lastErrorLine = 0;
		TokenizerErrorf(tok, __FILE__, __LINE__, "HSV saturation of %f out of range (legal range 0 to 1)", (double)sat);
		TokenStoreLowerError(status);
		// Saturation is clamped, not wrapped like the hue: 1.5 becomes 1 and -0.2 becomes 0.
		TokenStoreSetF32(tpi, column, structptr, 1, sat < 0.0f ? 0.0f : 1.0f, &err, tok);
	}
}

} // namespace

// ---- struct text: writing ----------------------------------------------------------

int fixedarray_writetext(struct FileWrapper *out, ParseTable *tpi, int column, void *structptr, int index, int showname,
	int inheritance, int level, uint32_t flags, uint64_t include, uint64_t exclude, ParserColumnFilter filter,
	void *filterData)
{
	(void)index;
	uint64_t type = tpi[column].type;
	if (isRotation(TOK_GET_TYPE(type)))
		return nonarray_writetext(out, tpi, column, structptr, 0, showname, inheritance, level, flags, include, exclude,
			filter, filterData);
	// Elements without a text form: a line of bare separators could not be
	// read back, so nothing is written.
	if (!TYPE_INFO(type).writetext)
		return 0;
	if (showname) {
		// Only a named line can be left out; without showname the elements are always written. An
		// array of 0, 0, 0 that is neither required nor found specified under flag 0x4 gives no
		// line, while 0, 5, 0 is written in full.
		bool write = (type & TOK_REQUIRED) || ((flags & 0x4) && TokenIsSpecified(tpi, column, structptr, -1, 0)) ||
			anyNonZeroNumber(tpi, column, structptr);
		if (!write)
			return 0;
		writeName(out, tpi, column, level);
	}
	// Zeros are written too, since fixedarray_parse assigns values to elements purely by position
	// and expects param of them.
	writeElements(out, tpi, column, structptr, (int)tpi[column].param, inheritance, level, flags, include, exclude,
		filter, filterData);
	// The name and the line end go together, so a caller that passes showname 0 can place the
	// elements inside a line of its own.
	if (showname)
		ParserOutputWrite(out, "\r\n", 2);
	return 1;
}

int earray_writetext(struct FileWrapper *out, ParseTable *tpi, int column, void *structptr, int index, int showname,
	int inheritance, int level, uint32_t flags, uint64_t include, uint64_t exclude, ParserColumnFilter filter,
	void *filterData)
{
	(void)index;
	uint32_t code = TOK_GET_TYPE(tpi[column].type);
	if (writesOwnElements(code))
		return nonarray_writetext(out, tpi, column, structptr, 0, showname, inheritance, level, flags, include, exclude,
			filter, filterData);
	int count = TokenFieldNumElems(tpi, column, structptr);
	// An empty array leaves no trace in the text, not even its name.
	if (count <= 0 || !TYPE_INFO(tpi[column].type).writetext)
		return 0;
	if (code == TOK_STRING_X && showname) {
		// Named string arrays are not joined by commas: the slot is called per string with
		// showname 1 and flag 0x200 added. Without showname the strings take the comma form below.
		for (int i = 0; i < count; i++)
			nonarray_writetext(out, tpi, column, structptr, i, 1, inheritance, level, flags | 0x200, include, exclude,
				filter, filterData);
		return 1;
	}
	if (showname)
		writeName(out, tpi, column, level);
	writeElements(out, tpi, column, structptr, count, inheritance, level, flags, include, exclude, filter, filterData);
	if (showname)
		ParserOutputWrite(out, "\r\n", 2);
	return 1;
}

int field_writetext(struct FileWrapper *out, ParseTable *tpi, int column, void *structptr, int index, int showname,
	int inheritance, int level, uint32_t flags, uint64_t include, uint64_t exclude, ParserColumnFilter filter,
	void *filterData)
{
	// A column is a single value, an EArray or, when neither test holds, a fixed array. The other
	// field_ functions below make the same choice in the same order, so a new storage form has to
	// be added to each of them.
	uint64_t type = tpi[column].type;
	if (TokenIsSingleField(type))
		return nonarray_writetext(out, tpi, column, structptr, 0, showname, inheritance, level, flags, include, exclude,
			filter, filterData);
	if (TokenIsEArrayField(type))
		return earray_writetext(out, tpi, column, structptr, index, showname, inheritance, level, flags, include,
			exclude, filter, filterData);
	return fixedarray_writetext(out, tpi, column, structptr, index, showname, inheritance, level, flags, include,
		exclude, filter, filterData);
}

// ---- struct text: reading ----------------------------------------------------------

int fixedarray_parse(void *structptr, ParseTable *ptcc, struct Tokenizer *tok, ParseTable *tpi, int column, int *status)
{
	uint32_t code = TOK_GET_TYPE(ptcc->type);
	if (isRotation(code))
		return nonarray_parse(tok, tpi, ptcc, column, structptr, 0, status);
	int r = 0;
	int n = (int)ptcc->param;
	for (int i = 0; i < n; i++) {
		// A non-zero answer from the slot ends the field and is passed up as 1; the elements after
		// it keep what they held.
		if (nonarray_parse(tok, tpi, ptcc, column, structptr, i, status)) {
			r = 1;
			break;
		}
	}
	// Runs after the loop because it works on the stored values, not on the tokens. It applies to
	// three floats with the HSV format only.
	if (code == TOK_F32_X && n == 3 && TOK_FORMAT_NUMBER(ptcc->format) == TOK_FORMAT_HSV)
		checkHsv(tok, tpi, column, structptr, status);
	return r;
}

int earray_parse(void *structptr, ParseTable *ptcc, struct Tokenizer *tok, ParseTable *tpi, int column, int *status)
{
	if (writesOwnElements(TOK_GET_TYPE(ptcc->type)))
		return nonarray_parse(tok, tpi, ptcc, column, structptr, 0, status);
	// EArrayParseLine is given the present element count and calls back with the index to read
	// into. The slot's own answer is dropped, so problems with an element show only through
	// status, and the function answers 0.
	EArrayParseLine(tok, TokenFieldNumElems(tpi, column, structptr), status,
		[&](int index) { nonarray_parse(tok, tpi, ptcc, column, structptr, index, status); });
	return 0;
}

int field_parse(void *structptr, ParseTable *ptcc, struct Tokenizer *tok, ParseTable *tpi, int column, int *status)
{
	uint64_t type = ptcc->type;
	if (TokenIsSingleField(type))
		return nonarray_parse(tok, tpi, ptcc, column, structptr, 0, status);
	if (TokenIsEArrayField(type))
		return earray_parse(structptr, ptcc, tok, tpi, column, status);
	return fixedarray_parse(structptr, ptcc, tok, tpi, column, status);
}

// ---- one-string form ---------------------------------------------------------------

static int writeStringElements(ParseTable *tpi, int column, const void *structptr, int count, char **out,
	uint32_t flags, uint64_t include, uint64_t exclude, const char *file, int line)
{
	// Elements whose texts are a and b give "a, b". The first element that fails ends the loop
	// with 0, also when the slot's answer was negative, and what was already appended stays in
	// *out. A count of 0 appends nothing and succeeds.
	for (int i = 0; i < count; i++) {
		if (i)
			estrConcatInline(out, ", ", 2, file, line);
		if (nonarray_writestring(tpi, column, structptr, i, out, flags, include, exclude, file, line) <= 0)
			return 0;
	}
	return 1;
}

int fixedarray_writestring(ParseTable *tpi, int column, const void *structptr, char **out, uint32_t flags,
	uint64_t include, uint64_t exclude, const char *file, int line)
{
	return writeStringElements(tpi, column, structptr, (int)tpi[column].param, out, flags, include, exclude, file,
		line);
}

int earray_writestring(ParseTable *tpi, int column, const void *structptr, char **out, uint32_t flags, uint64_t include,
	uint64_t exclude, const char *file, int line)
{
	// The count comes from the struct, so an empty array is a success with no text, which
	// earray_readstring turns back into an empty array.
	int count = TokenFieldNumElems(tpi, column, structptr);
	return writeStringElements(tpi, column, structptr, count, out, flags, include, exclude, file, line);
}

int field_writestring(ParseTable *tpi, int column, const void *structptr, char **out, uint32_t flags, uint64_t include,
	uint64_t exclude, const char *file, int line)
{
	uint64_t type = tpi[column].type;
	if (TokenIsSingleField(type))
		return nonarray_writestring(tpi, column, structptr, 0, out, flags, include, exclude, file, line);
	if (TokenIsEArrayField(type))
		return earray_writestring(tpi, column, structptr, out, flags, include, exclude, file, line);
	return fixedarray_writestring(tpi, column, structptr, out, flags, include, exclude, file, line);
}

int fixedarray_readstring(const char *text, void *structptr, ParseTable *tpi, int column, uint32_t flags)
{
	// A null text fails before the field is touched.
	if (!text)
		return 0;
	char *copy = scratchCopy(text);
	char *cursor = NULL;
	int r = 1;
	int n = (int)tpi[column].param;
	// With param 3, "1,2" answers 0 after elements 0 and 1 have been stored, while "1,2,3,4"
	// answers 1 and the fourth piece is ignored.
	for (int i = 0; i < n && r == 1; i++) {
		// Only the first call passes the buffer; later ones pass null and go on from cursor.
		const char *piece = strTokWithCursor(i ? NULL : copy, ",", &cursor);
		if (!piece) {
			r = 0; // fewer pieces than elements
			break;
		}
		piece = skipBlanks(piece);
		// A piece of blanks is a failure here, whereas in earray_readstring it ends the list.
		r = *piece ? asResult(nonarray_readstring(tpi, column, structptr, i, piece, flags)) : 0;
	}
	// The loop leaves through break or its condition, never by return, so the scratch copy is
	// freed on each path.
	ScratchFree(copy);
	return r;
}

int earray_readstring(const char *text, void *structptr, ParseTable *tpi, int column, uint32_t flags)
{
	if (!text)
		return 0;
	// Flag 1 lets "a|b" be read as two elements; without it the bar stays part of the piece.
	const char *delims = (flags & 1) ? ",|" : ",";
	char *copy = scratchCopy(text);
	char *cursor = NULL;
	int r = 1;
	int read = 0;
	// Must come before the first strTokWithCursor call, which cuts the copy and would hide the
	// remaining delimiters from the count.
	reserveForPieces(tpi, column, structptr, copy, delims);
	for (const char *piece = strTokWithCursor(copy, delims, &cursor); piece;
		 piece = strTokWithCursor(NULL, delims, &cursor)) {
		piece = skipBlanks(piece);
		// A blank piece ends the list without an error: "1, ,3" reads one element, and the
		// trimming below then drops whatever the array held after it.
		if (!*piece)
			break;
		r = ParserResultCombine(r, nonarray_readstring(tpi, column, structptr, read, piece, flags));
		if (r != 1)
			break;
		read++;
	}
	ScratchFree(copy);
	// Elements are overwritten in place, so a shorter list leaves old ones at the end. With 5
	// elements and the text "7,8", elements 4, 3 and 2 are released and the size becomes 2. After
	// a failed read the old tail is kept.
	if (r == 1) {
		int count = TokenFieldNumElems(tpi, column, structptr);
		if (count > read) {
			// A block array's structs are de-initialised by the resize itself;
			// other elements are released here first.
			uint64_t type = tpi[column].type;
			if (!TokenStoreEarrayIsBlockArray(type) || (type & TOK_INDIRECT))
				for (int i = count - 1; i >= read; i--)
					nonarray_destroystruct(tpi, &tpi[column], column, structptr, i);
			// Comes after the release loop, which still has to reach the dropped elements by
			// index.
			TokenStoreSetEArraySize(tpi, column, structptr, read);
		}
	}
	return r;
}

int field_readstring(const char *text, void *structptr, ParseTable *tpi, int column, uint32_t flags)
{
	uint64_t type = tpi[column].type;
	if (TokenIsSingleField(type))
		return asResult(nonarray_readstring(tpi, column, structptr, 0, text, flags));
	if (TokenIsEArrayField(type))
		return earray_readstring(text, structptr, tpi, column, flags);
	return fixedarray_readstring(text, structptr, tpi, column, flags);
}

// ---- one column or one element as text -------------------------------------------------

int TokenWriteText_dbg(ParseTable *tpi, int column, const void *structptr, char **out, uint32_t flags, const char *file,
	int line)
{
	// The two zeros are the include and exclude masks, so no field is filtered by mask.
	return field_writestring(tpi, column, structptr, out, flags, 0, 0, file, line);
}

int FieldWriteText_dbg(ParseTable *tpi, int column, const void *structptr, int index, char **out, uint32_t flags,
	const char *file, int line)
{
	// The slot's answer is returned unchanged, unlike in FieldReadText, which reduces it to 1, 0
	// or -1.
	return nonarray_writestring(tpi, column, structptr, index, out, flags, 0, 0, file, line);
}

int TokenReadText(ParseTable *tpi, int column, void *structptr, const char *text)
{
	// Flags of 0 mean that an EArray is split at commas only.
	return field_readstring(text, structptr, tpi, column, 0);
}

int FieldReadText(ParseTable *tpi, int column, void *structptr, int index, const char *text)
{
	return asResult(nonarray_readstring(tpi, column, structptr, index, text, 0));
}

// ---- copy through text -------------------------------------------------------------------

int nonarray_stringifycopy(ParseTable *srcTpi, int srcColumn, const void *src, int srcIndex, ParseTable *destTpi,
	int destColumn, int destIndex, void *dest, char **errText)
{
	char *text = NULL;
	estrStackCreate(&text, 1010);
	int answer = 0;
	// The source column's slot writes the text and the destination column's slot reads it, so the
	// two columns may differ in type as long as the one's text is valid for the other.
	int w = nonarray_writestring(srcTpi, srcColumn, src, srcIndex, &text, 0, 0, 0, "nonarray_stringifycopy", __LINE__);
	if (w <= 0) {
		if (errText && w < 0)
			estrPrintf(errText, "got PARSERRESULT_INVALID while stringifying field %s\n", srcTpi[srcColumn].name);
		else if (errText)
			estrPrintf(errText, "got PARSERRESULT_ERROR while stringifying field %s\n", srcTpi[srcColumn].name);
		// Both kinds of failure answer 2 and differ only in the message. When writing fails the
		// destination element is not touched.
		answer = 2;
	} else {
		int r = nonarray_readstring(destTpi, destColumn, dest, destIndex, text, 0);
		if (r <= 0) {
			const char *name = destTpi[destColumn].name;
			if (errText && r < 0)
				estrPrintf(errText, "got PARSERRESULT_INVALID while reading stringified field %s from string (%s)\n",
					name, text);
			else if (errText)
				estrPrintf(errText, "got PARSERRESULT_ERROR while reading stringified field %s from string (%s)\n",
					name, text);
			answer = 2;
		}
	}
	// Released only here because the messages above print the text.
	estrDestroy(&text);
	return answer;
}

int fixedarray_stringifycopy(ParseTable *srcTpi, int srcColumn, const void *src, ParseTable *destTpi, int destColumn,
	void *dest, char **errText)
{
	// The shorter array decides: 4 source elements into 3 copy the first 3, and 2 into 3 leave the
	// third destination element as it was.
	int n = (int)srcTpi[srcColumn].param;
	if ((int)destTpi[destColumn].param < n)
		n = (int)destTpi[destColumn].param;
	int answer = 0;
	for (int i = 0; i < n; i++) {
		int r = nonarray_stringifycopy(srcTpi, srcColumn, src, i, destTpi, destColumn, i, dest, errText);
		// A failed element does not stop the others; the highest answer is returned, so one
		// failure makes the whole result 2.
		if (r > answer)
			answer = r;
	}
	return answer;
}

int earray_stringifycopy(ParseTable *srcTpi, int srcColumn, const void *src, ParseTable *destTpi, int destColumn,
	void *dest, char **errText)
{
	// The destination is emptied first, so none of its old elements outlive a shorter source.
	// Source and destination must be different fields, since the source is counted only after
	// this.
	earray_destroystruct(destTpi, &destTpi[destColumn], destColumn, dest, 0);
	earray_initstruct(destTpi, destColumn, dest, 0);
	int n = TokenFieldNumElems(srcTpi, srcColumn, src);
	int answer = 0;
	for (int i = 0; i < n; i++) {
		int r = nonarray_stringifycopy(srcTpi, srcColumn, src, i, destTpi, destColumn, i, dest, errText);
		if (r > answer)
			answer = r;
	}
	return answer;
}

int field_stringifycopy(ParseTable *srcTpi, int srcColumn, const void *src, ParseTable *destTpi, int destColumn,
	void *dest, char **errText)
{
	// The source column alone picks the form, so the destination column must be stored the same
	// way, both as EArrays for example.
	uint64_t type = srcTpi[srcColumn].type;
	if (TokenIsSingleField(type))
		return nonarray_stringifycopy(srcTpi, srcColumn, src, 0, destTpi, destColumn, 0, dest, errText);
	if (TokenIsEArrayField(type))
		return earray_stringifycopy(srcTpi, srcColumn, src, destTpi, destColumn, dest, errText);
	return fixedarray_stringifycopy(srcTpi, srcColumn, src, destTpi, destColumn, dest, errText);
}
