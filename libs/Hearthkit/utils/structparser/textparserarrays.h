// Whole fields as text: fixed arrays and EArrays in struct text (write and
// read), the comma-separated one-string form of a column, one column or one
// element as text (TokenWriteText, FieldWriteText, TokenReadText,
// FieldReadText) and the copy of a field between two tables through its
// one-string text. Single elements always go through the type's slots
// (nonarray_X of textparsercallbacks.h); fixedarray_X, earray_X and field_X
// follow the naming of textparserdispatch.h.
//
// Rotations (QUATPYR, MATPYR) are written and read by their slot in one
// call; sub-struct, polymorph and function-call EArrays write and read their
// elements themselves.
#pragma once

#include <stdint.h>

#include "parsetable.h"
#include "structtokenizer.h"
#include "textparsercallbacks.h"

struct FileWrapper;
struct Tokenizer;

// ---- struct text: writing ----------------------------------------------------------
// The writetext slot's arguments; true when something was written.
//
// A type without a writetext slot (MULTIVAL) writes nothing in either array
// form (answer 0).
// Fixed array: with showname it is left out (answer 0) unless the column is
// REQUIRED, or write flag 0x4 is set and the field is specified, or the type
// is U8, BOOL, INT16, INT, INT64 or F32 and an element is non-zero (NaN
// counts).
// Otherwise the name at level + 1, the param elements through the slot with
// showname 0 (" " before the first value, ", " before the others), and with
// showname the line end. Every element slot writes one blank before its
// value, so the writer adds only the commas.
int fixedarray_writetext(struct FileWrapper *out, ParseTable *tpi, int column, void *structptr, int index, int showname,
	int inheritance, int level, uint32_t flags, uint64_t include, uint64_t exclude, ParserColumnFilter filter,
	void *filterData);
// EArray: nothing for an empty array (answer 0). A text array with showname
// writes one line per element (the slot with showname 1 and write flag
// 0x200); other types write one line as a fixed array does.
int earray_writetext(struct FileWrapper *out, ParseTable *tpi, int column, void *structptr, int index, int showname,
	int inheritance, int level, uint32_t flags, uint64_t include, uint64_t exclude, ParserColumnFilter filter,
	void *filterData);
// Single field (element 0), fixed array or EArray by the column's flags.
int field_writetext(struct FileWrapper *out, ParseTable *tpi, int column, void *structptr, int index, int showname,
	int inheritance, int level, uint32_t flags, uint64_t include, uint64_t exclude, ParserColumnFilter filter,
	void *filterData);

// ---- struct text: reading ----------------------------------------------------------
// The field's values after its name; status is the caller's error flag. 0 to
// go on, non-zero when the field ends the struct (the parse slot's answer).
//
// Fixed array: elements 0 to param - 1 in order; the first element whose
// slot answers non-zero stops the loop and the field answers 1. An HSV
// column of three floats is then checked: a hue outside 0..360 and a
// saturation outside 0..1 are reported, lower the flag and are repaired.
int fixedarray_parse(void *structptr, ParseTable *ptcc, struct Tokenizer *tok, ParseTable *tpi, int column,
	int *status);
// EArray: elements are appended at the current count until the end of the
// line, with "|" as an extra separator meanwhile (the default set after).
// A slot that consumes nothing ends the loop.
int earray_parse(void *structptr, ParseTable *ptcc, struct Tokenizer *tok, ParseTable *tpi, int column, int *status);
// That loop over one line: parseAt(index) reads the element at index, from
// the given one on.
template <class ParseAt> inline void EArrayParseLine(struct Tokenizer *tok, int index, int *status, ParseAt parseAt)
{
	TokenizerSetSeparators(tok, "|");
	for (;;) {
		int err = 1;
		const char *t = TokenizerReadToken(tok, TOKENIZER_SKIP_COMMA, &err);
		if (err < 1 && status && err < *status)
			*status = err; // a scan error met by the peek (a failed include on the next line)
		if (!t || TokenizerIsEol(t))
			break;
		const char *held = tok->heldRaw;
		uint64_t pos = tok->pos;
		parseAt(index++);
		if (tok->heldRaw == held && tok->pos == pos)
			break; // the slot took nothing: the same token would come again
	}
	TokenizerSetSeparators(tok, NULL);
}
int field_parse(void *structptr, ParseTable *ptcc, struct Tokenizer *tok, ParseTable *tpi, int column, int *status);

// ---- one-string form ---------------------------------------------------------------
// Elements through the writestring slot, separated by ", ". The first
// element whose slot answers 0 or below (or that has none) stops the loop
// and the answer is 0; otherwise 1.
int fixedarray_writestring(ParseTable *tpi, int column, const void *structptr, char **out, uint32_t flags,
	uint64_t include, uint64_t exclude, const char *file, int line);
int earray_writestring(ParseTable *tpi, int column, const void *structptr, char **out, uint32_t flags, uint64_t include,
	uint64_t exclude, const char *file, int line);
int field_writestring(ParseTable *tpi, int column, const void *structptr, char **out, uint32_t flags, uint64_t include,
	uint64_t exclude, const char *file, int line);

// The text is split at "," (consecutive commas count as one) on a private
// copy; each piece, leading blanks skipped, goes to the readstring slot.
// Answers 1, 0 or -1.
//
// Fixed array: elements 0 to param - 1; fewer pieces than elements, or a
// piece of blanks only, answer 0; the first result other than 1 is the
// answer; surplus pieces are ignored.
int fixedarray_readstring(const char *text, void *structptr, ParseTable *tpi, int column, uint32_t flags);
// EArray: split at "," (with flags bit 0 at "," and "|"); pieces go to
// elements 0, 1, ... until a piece of blanks only or a combined result
// other than 1. After a complete read (1) the elements beyond those read
// are destroyed from the last down and the array is cut to that count.
int earray_readstring(const char *text, void *structptr, ParseTable *tpi, int column, uint32_t flags);
int field_readstring(const char *text, void *structptr, ParseTable *tpi, int column, uint32_t flags);

// ---- one column or one element as text -------------------------------------------------
// The whole column appended to *out (field_writestring); 0 for a type
// without writestring.
int TokenWriteText_dbg(ParseTable *tpi, int column, const void *structptr, char **out, uint32_t flags, const char *file,
	int line);
#define TokenWriteText(tpi, column, structptr, out, flags) \
	TokenWriteText_dbg((tpi), (column), (structptr), (out), (flags), __FILE__, __LINE__)
// One element appended to *out through the writestring slot.
int FieldWriteText_dbg(ParseTable *tpi, int column, const void *structptr, int index, char **out, uint32_t flags,
	const char *file, int line);
#define FieldWriteText(tpi, column, structptr, index, out, flags) \
	FieldWriteText_dbg((tpi), (column), (structptr), (index), (out), (flags), __FILE__, __LINE__)
// The whole column read from text (field_readstring, flags 0); 1, 0 or -1.
int TokenReadText(ParseTable *tpi, int column, void *structptr, const char *text);
// One element read from text through the readstring slot; 1, 0 or -1.
int FieldReadText(ParseTable *tpi, int column, void *structptr, int index, const char *text);

// ---- copy through text -------------------------------------------------------------------
// The source element written with its type's writestring slot and read into
// the destination element with the destination type's readstring slot:
// 0 copied, 2 failed. A failure replaces *errText (when given) with its
// message; a failed write reads nothing.
int nonarray_stringifycopy(ParseTable *srcTpi, int srcColumn, const void *src, int srcIndex, ParseTable *destTpi,
	int destColumn, int destIndex, void *dest, char **errText);
// Elements 0 to min(source param, destination param) - 1; the highest answer.
int fixedarray_stringifycopy(ParseTable *srcTpi, int srcColumn, const void *src, ParseTable *destTpi, int destColumn,
	void *dest, char **errText);
// The destination array is emptied and initialised again, then takes every
// source element in order; the highest answer.
int earray_stringifycopy(ParseTable *srcTpi, int srcColumn, const void *src, ParseTable *destTpi, int destColumn,
	void *dest, char **errText);
// By the source column's form (a single field: element 0 to element 0).
int field_stringifycopy(ParseTable *srcTpi, int srcColumn, const void *src, ParseTable *destTpi, int destColumn,
	void *dest, char **errText);
