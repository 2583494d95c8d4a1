// The struct text reader: fills a struct from a tokenizer's token stream by
// its field table, and the calls that read a struct from a text in memory
// without the caller touching a tokenizer (one text file: textparserload.h).
//
// A struct body is a sequence of fields, each a row name (any case) and its
// values on the same line; the end row ("}") ends it. STRUCTPARAM rows are
// positional values on the opening line; a table whose end row is "\n" is a
// one-line struct. Errors never stop a read: the error flag says what went
// wrong (1 nothing; 0 scanner errors and extra values; negative unknown
// names, missing required fields and failing fixups), and the struct keeps
// what could be read.
#pragma once

#include <stdint.h>

#include "parsetable.h"

struct Tokenizer;
struct TokenTypeInfo;

// Sub-structs nest at most this deep in one read; a deeper one is skipped
// with a parser error on its line.
#define PARSER_MAX_STRUCT_DEPTH 256

// Fixup event after a struct was read from text.
#define FIXUPTYPE_POST_TEXT_READ 2

// ---- the reader ---------------------------------------------------------------------

// Reads fields into structptr until the end row or the end of input. errFlag
// points to the caller's flag (1 before the read); null reads into an
// internal one. skipFixup leaves out the key sort and the table's fixup
// (loads run them after all files are read). Returns the flag's value.
int ParserReadTokenizer(struct Tokenizer *tok, ParseTable *pti, void *structptr, int skipFixup, int *errFlag);

// Reads the value(s) of one field (name already consumed); non-zero when the
// field ended the struct (the end row).
int ParserReadField(struct Tokenizer *tok, ParseTable *pti, int column, void *structptr, int *errFlag);

// For a TOK_REDUNDANTNAME row: the first other row with the same type code
// and offset (and, for TOK_BIT, the same param); -1 when none.
int ParserFindNonRedundantColumn(ParseTable *pti, int column);
// Whether two rows name the same field (as above).
int ParserColumnsAreAliases(ParseTable *pti, int columnA, int columnB);

// Whether the reader takes plain INT, F32 and STRING values, start and end
// rows and struct elements itself instead of through their type's parse step
// (the same calls, so the same results and messages; on by default).
// Returns the previous setting; tests compare the two ways with it.
int ParserReadUsePlainRows(int on);

// Sorts every indexed struct EArray of the struct by key.
void ParserSortIndexedArrays(ParseTable *pti, void *structptr);

// Requires row i of a type-callback table to carry code i (fatal assert);
// the reader checks g_tokentable once before its first read.
void ParserCheckTokenTypeTable(const struct TokenTypeInfo *table, int count);

// ---- reading from memory ----------------------------------------------------------------

// Reads text into an existing struct with the load flags (includes are never
// followed). name (may be null: "(Struct type %s, func %s, line %d)" with the
// caller) names the text in error messages. 1 when the read reported
// nothing; 0 for a null or empty text or any reported error (the struct keeps
// what was read).
int ParserReadText(const char *text, ParseTable *pti, void *structptr, int flags, const char *name,
	const char *callerFunction, int callerLine);
// The same with the caller's name and no substitute.
int ParserReadTextWithFileName(const char *text, const char *name, ParseTable *pti, void *structptr, int flags);

// Reads the struct written as "<&" ... "&>" at or after *textCursor: the text
// between the first "<&" and the first "&>" after it is decoded into a block
// of its own (the source is never written) and read like ParserReadText with
// PARSER_NOINCLUDES; *textCursor then points just past "&>". Without both
// markers: 0 and the cursor is left. dataFileName (may be null) names the
// text in errors, with dataFileLine as the reported line.
int ParserReadTextEscapedWithCommentOrFileAndLineEx(const char **textCursor, ParseTable *pti, void *structptr,
	int flags, const char *name, const char *dataFileName, int dataFileLine, const char *callerFunction,
	int callerLine);
#define ParserReadTextEscaped(textCursor, pti, structptr, flags)                                               \
	ParserReadTextEscapedWithCommentOrFileAndLineEx((textCursor), (pti), (structptr), (flags), NULL, NULL, 0, \
		__FUNCTION__, __LINE__)

// A new struct of the table read from text (no includes); null, with the
// half-read struct destroyed, when the read reported anything.
void *StructCreateFromString_dbg(ParseTable *pti, const char *text, const char *file, int line);
#define StructCreateFromString(pti, text) StructCreateFromString_dbg((pti), (text), __FILE__, __LINE__)
// The same for an escaped text ("<&" ... "&>").
void *StructCreateFromStringEscapedWithFileAndLine_dbg(ParseTable *pti, const char *text, const char *dataFileName,
	int dataFileLine, const char *file, int line);
#define StructCreateFromStringEscaped(pti, text) \
	StructCreateFromStringEscapedWithFileAndLine_dbg((pti), (text), NULL, 0, __FILE__, __LINE__)
