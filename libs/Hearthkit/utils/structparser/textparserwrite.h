// The struct text writer: one struct, described by its field table, as the
// struct text the reader reads back, into an EString or a file.
//
// Text form: lines end in "\r\n", indentation is one tab per level. A
// struct at level L is its struct params on the current line, then a line
// break, L tabs and the start token, one line per written field at L + 1
// tabs, and L tabs with the end token. Level -1 is the file level: no line
// break before the start token and no tabs for the start token, end token
// and fields. A struct whose end row is "\n" ends with the line end alone;
// one with params and no written field is its params and a line end.
//
// Taken-back text (parameters at their defaults, empty bodies) is cut from
// an EString; a file keeps blanks there until later text overwrites them.
//
// Minimal: gzip and archive entries come with the gzip mode of the reader
// and the archive buffers.
#pragma once

#include <stdint.h>

#include "parsetable.h"
#include "textparsercallbacks.h"

struct FileWrapper;

// Write flags.
#define WRITETEXTFLAG_PRETTYPRINT 0x1
#define WRITETEXTFLAG_WRITECURRENTFILE 0x2    // CURRENTFILE columns are written
#define WRITETEXTFLAG_WRITESPECIFIEDZEROS 0x4 // specified fixed arrays of zeros are written
#define WRITETEXTFLAG_CHECKACCESSLEVEL 0x8    // columns above the current access level are left out
#define WRITETEXTFLAG_NOENDIFEMPTY 0x10       // a struct that wrote nothing writes no end line
#define WRITETEXTFLAG_HTMLOPTIONS 0x20        // UNOWNED columns as their format options allow
#define WRITETEXTFLAG_NOLINEIFEMPTY 0x80      // with 0x100: an emptied struct without params writes nothing
#define WRITETEXTFLAG_DROPEMPTYBODY 0x100     // an empty body without params loses its start line
#define WRITETEXTFLAG_ARRAYELEMENT 0x200      // text elements written one per line
#define WRITETEXTFLAG_NESTED 0x400            // set for every column writer
#define WRITETEXTFLAG_SPACES_OK_IN_ENUMS 0x800
#define WRITETEXTFLAG_NOVALIDITYCHECK 0x2000  // no one-time validity check of the table
#define WRITETEXTFLAG_USEDFIELDSONLY 0x4000   // only columns whose used-field bit is set

// A column filter with its data word: a non-zero answer leaves the column
// out.
typedef struct ParserWriteTextFilter {
	ParserColumnFilter callback;
	void *userData;
} ParserWriteTextFilter;

// The settable variable DontCheckIfTablesAreValidForWriting.
extern uint8_t DontCheckIfTablesAreValidForWriting;

// The access level that WRITETEXTFLAG_CHECKACCESSLEVEL compares with (the
// level of the request being answered; 0 until set). Process-wide, set
// right before the write that reads it.
int ParserWriteTextGetAccessLevel(void);
void ParserWriteTextSetAccessLevel(int level);
// True when that level may not see the column: its "AccessLevel" option, or
// the command it runs ("Command" option, COMMAND rows), is above it.
bool ParserColumnIsHiddenForAccessLevel(ParseTable *pti, int column, void *structptr);

// Writes one struct level at the handle's position. The masks are 64-bit
// values in 32-bit halves: a column is written when it has every bit of a
// non-zero include mask and no bit of the exclude mask. filter may be null.
// Returns 1 when the table has no fixup or its fixup answered event 3 with
// 1 or more, else 0; the text is written either way.
int ParserWriteTextInternal(struct FileWrapper *out, ParseTable *pti, void *structptr, int level, int inheritance,
	uint32_t flags, uint32_t includeLow, uint32_t includeHigh, uint32_t excludeLow, uint32_t excludeHigh,
	const ParserWriteTextFilter *filter);

// Appends the struct at level 0 to the EString *estr (charged to file and
// line); a null estr gives 0. Otherwise ParserWriteTextInternal's result.
int ParserWriteText_dbg(char **estr, ParseTable *pti, void *structptr, uint32_t flags, uint32_t includeLow,
	uint32_t includeHigh, uint32_t excludeLow, uint32_t excludeHigh, const ParserWriteTextFilter *filter,
	const char *file, int line);
#define ParserWriteText(estr, pti, structptr, flags, includeLow, includeHigh, excludeLow, excludeHigh, filter) \
	ParserWriteText_dbg((estr), (pti), (structptr), (flags), (includeLow), (includeHigh), (excludeLow), (excludeHigh), \
		(filter), __FILE__, __LINE__)

// Writes the struct as a file at level -1 with inheritance on and
// TOK_NO_TEXT_SAVE columns left out, between header and footer (either may
// be null). Creates the file's directories. 1, or 0 with "Couldn't open
// file %s for writing data of type %s" when it cannot be opened.
int ParserWriteTextFileEx(const char *path, ParseTable *pti, void *structptr, uint32_t flags, uint32_t includeLow,
	uint32_t includeHigh, uint32_t excludeLow, uint32_t excludeHigh, const char *header, const char *footer,
	const ParserWriteTextFilter *filter);

// Appends the struct to the end of the file as ParserWriteTextFileEx writes
// it (flags 0); a missing file is written by ParserWriteTextFileEx. 1, or 0
// when the file cannot be opened, written or closed (reported).
int ParserWriteTextFileAppend(const char *path, ParseTable *pti, void *structptr, uint32_t includeLow,
	uint32_t includeHigh, uint32_t excludeLow, uint32_t excludeHigh);

// Appends the struct's text (level 0) in escaped form ("<&" ... "&>") to
// the EString *estr. 0 and *estr unchanged when estr is null or the write
// fails (its fixup answered below 1); else 1.
int ParserWriteTextEscaped(char **estr, ParseTable *pti, void *structptr, uint32_t flags, uint32_t includeLow,
	uint32_t includeHigh, uint32_t excludeLow, uint32_t excludeHigh);

struct HogFile;

// The struct's text (flags 0) with its terminating NUL as a gzip file at the
// path's write location (directories made). The text result, 0 when the file
// cannot be opened or the write comes up short.
int ParserWriteTextFileZipped(const char *path, ParseTable *pti, void *structptr, uint32_t includeLow,
	uint32_t includeHigh, uint32_t excludeLow, uint32_t excludeHigh);
// Reads a file ParserWriteTextFileZipped wrote (found as fileAlloc finds
// files) into the struct; 0 when any step fails.
int ParserReadTextFileZipped(const char *path, ParseTable *pti, void *structptr, int flags);
// The struct's text with its NUL stored as the entry path of the archive
// (replacing one of that name). The text result; 0 when the text fails or the
// entry cannot be opened for writing.
int ParserWriteTextFileToHogg(const char *path, ParseTable *pti, void *structptr, struct HogFile *hogg);
// Parses the text at the start of the archive's entry (a file when hogg is
// null); 0 when it cannot be read.
int ParserReadTextFileFromHogg(const char *path, ParseTable *pti, void *structptr, struct HogFile *hogg);
