// EString text operations: trimming, truncating, replacing, path splitting,
// word wrap and column alignment, Base64, and the text forms of URLs, HTML,
// JSON and identifiers.
//
// h is the address of the owner's text variable; a null h returns at once;
// appending into a variable holding null creates a heap EString. Calls
// without file and line book growth under this module.
//
// Inputs are NUL-terminated unless a count is given; no call reads past the
// terminator (or the count), also inside a truncated UTF-8 sequence.
#pragma once

#include <stdarg.h>
#include <stdint.h>

#include "estring.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Packet Packet;

// {character, name} pairs of the identifier escapes, in decoding order.
typedef struct IdentifierEscapeName {
	char c;
	const char *name;
} IdentifierEscapeName;
extern const IdentifierEscapeName identifierEscapeNames[32];

typedef struct HtmlEntity {
	const char *entity;
	char c;
} HtmlEntity;
extern const HtmlEntity htmlEntityTable[6];

// ---- Copies, joins and bridges --------------------------------------------

// estrDupFromStr, then estrTrim without extra characters.
char *estrDupTrimmed_dbg(const char *str, const char *file, int line);
#define estrDupTrimmed(str) estrDupTrimmed_dbg((str), __FILE__, __LINE__)
// Appends every element, sep before each but the first; returns the count.
int estrConcatSeparatedStrings_dbg(char **h, const char *const *const *strings, const char *sep, const char *file, int line);
#define estrConcatSeparatedStrings(h, strings, sep) estrConcatSeparatedStrings_dbg((h), (strings), (sep), __FILE__, __LINE__)

// Packet bridges over pktGetStringTemp.
void estrAppendFromPacket_dbg(char **h, Packet *pak, const char *file, int line);
#define estrAppendFromPacket(h, pak) estrAppendFromPacket_dbg((h), (pak), __FILE__, __LINE__)
void estrCopyFromPacket_dbg(char **h, Packet *pak, const char *file, int line);
#define estrCopyFromPacket(h, pak) estrCopyFromPacket_dbg((h), (pak), __FILE__, __LINE__)
void estrAppendFromPacketIfNotEmpty_dbg(char **h, Packet *pak, const char *file, int line);
#define estrAppendFromPacketIfNotEmpty(h, pak) estrAppendFromPacketIfNotEmpty_dbg((h), (pak), __FILE__, __LINE__)
// Null (and h destroyed) when the packet's string is empty.
char *estrCopyFromPacketOrDestroy_dbg(char **h, Packet *pak, const char *file, int line);
#define estrCopyFromPacketOrDestroy(h, pak) estrCopyFromPacketOrDestroy_dbg((h), (pak), __FILE__, __LINE__)

// JSON string escapes: tab, line feed, carriage return, double quote and
// backslash as a backslash and t, n, r, '"', '\\'; a UTF-8 sequence of
// more than one byte as "\u%04x" of its code point, a surrogate pair below
// 0x110000 (larger, overlong, surrogate or broken sequences write nothing);
// the bytes 11 and 12 as "\u000b" and "\u000c" (a raw form is not JSON);
// bytes 32 to 126 copied; every other byte dropped. The copy clears *h
// first; a null text leaves it empty.
void estrCopyJSONEscaped(char **h, const char *text);
void estrAppendJSONEscaped(char **h, const char *text);
// *h becomes the text without control characters other than tab, line feed
// and carriage return.
void estrCopyValidXMLChars(char **h, const char *text);

// Appends the standard Base64 text ('=' padding) of count bytes.
void estrAppendBase64(char **h, const void *bytes, int count);
// h becomes exactly the decoded bytes; returns their count. Input that
// decodes to nothing: Errorf "Base64 Decode buffer was too small", h
// unchanged, 0.
int estrCopyFromBase64(char **h, const char *text, int textLength);

void estrGetEnvironmentVariable_dbg(char **h, const char *name, const char *file, int line);
#define estrGetEnvironmentVariable(h, name) estrGetEnvironmentVariable_dbg((h), (name), __FILE__, __LINE__)

// ---- Editing in place -----------------------------------------------------

// Replaces every occurrence (replacement text is never searched again);
// true when at least one was replaced. Null replaceWith = "".
int estrReplaceOccurrences_dbg(int ignoreCase, char **h, const char *whatToFind, const char *replaceWith,
	const char *file, int line);
#define estrReplaceOccurrences(ignoreCase, h, find, repl) \
	estrReplaceOccurrences_dbg((ignoreCase), (h), (find), (repl), __FILE__, __LINE__)
void estrReplaceChars(char **h, const char *chars, char replacement);
int estrFillChars(char **h, char c);
int estrCountChar(const char *const *h, char c);
// Removes space, tab, LF, CR and the extra characters from both ends;
// returns the number removed.
int estrTrim(char **h, const char *extra);
void estrTrimUnderscores(char **h);
// Appends str without its "_" characters to the EString *estr, one run
// between underscores at a time (empty runs skipped); NULL appends nothing.
void estrAppendStripUnderscores(const char *str, char **estr);
void estrMakeAlphaNumAndUnderscores(char **h);
void estrMakeAlphaNumAndUnderscoresEx(char **h, const char *keep);
void estrTruncateAtFirstOccurrence(char **h, char c);
void estrTruncateAtLastOccurrence(char **h, char c);
// n counts from 1.
void estrTruncateAtNthOccurrence(char **h, char c, int n);
void estrTruncateAtFirstWhitespace(char **h);
// Empties the text when c does not occur.
void estrRemoveUpToFirstOccurrence(char **h, char c);
// Unchanged when c does not occur.
void estrRemoveUpToLastOccurrence(char **h, char c);
// CR before every LF not already preceded by CR.
void estrFixupNewLinesForWindows_dbg(char **h, const char *file, int line);
#define estrFixupNewLinesForWindows(h) estrFixupNewLinesForWindows_dbg((h), __FILE__, __LINE__)
void estrInsertAtLineStarts_dbg(char **h, const char *str, const char *file, int line);
#define estrInsertAtLineStarts(h, str) estrInsertAtLineStarts_dbg((h), (str), __FILE__, __LINE__)
// h = str without the bytes 1-8, 11, 12 and 14-31.
void estrCopyWithoutControlChars(char **h, const char *str);
// Removes name(...) groups (or only the name and its parentheses);
// returns the number of groups handled.
int estrRemoveFunctionCalls(char **h, const char *name, int keepArguments);
void estrRemoveCmdLineOption(char **h, const char *option);
// Appends text broken at width with "\n\r"; returns the characters on the
// last line.
int estrWordWrap_dbg(char **h, const char *text, int width, const char *file, int line);
#define estrWordWrap(h, text, width) estrWordWrap_dbg((h), (text), (width), __FILE__, __LINE__)
// Aligns the tab-separated columns of the lines with gap spaces between.
void estrAlignColumns(char **h, int gap);
// Pushes each token of str (runs of delimiters separate) as a heap EString.
void estrTokenizeToEArray_dbg(char ***earray, const char *delims, const char *str, const char *file, int line);
#define estrTokenizeToEArray(earray, delims, str) estrTokenizeToEArray_dbg((earray), (delims), (str), __FILE__, __LINE__)
void estrGetDirAndFileName(const char *path, char **dir, char **fileName);
void estrGetDirAndFileNameAndExtension(const char *path, char **dir, char **base, char **ext);
// "%d bytes", "%.2f KB", "%.2f MB", "%.2f GB".
void estrFormatByteSize_dbg(char **h, int64_t bytes, const char *file, int line);
#define estrFormatByteSize(h, bytes) estrFormatByteSize_dbg((h), (bytes), __FILE__, __LINE__)

// ---- Escaping and unescaping ----------------------------------------------

// Backslash escapes of strEscapeToBuffer; return the bytes appended.
int estrAppendEscaped_dbg(char **h, const char *str, const char *file, int line);
#define estrAppendEscaped(h, str) estrAppendEscaped_dbg((h), (str), __FILE__, __LINE__)
int estrAppendEscapedCount_dbg(char **h, const char *bytes, int count, int escapeNuls, const char *file, int line);
#define estrAppendEscapedCount(h, bytes, count, escapeNuls) \
	estrAppendEscapedCount_dbg((h), (bytes), (count), (escapeNuls), __FILE__, __LINE__)
int estrAppendEscapedf_dbg(char **h, const char *file, int line, const char *format, ...);
#define estrAppendEscapedf(h, format, ...) estrAppendEscapedf_dbg((h), __FILE__, __LINE__, (format), ##__VA_ARGS__)
int estrAppendUnescaped_dbg(char **h, const char *str, const char *file, int line);
#define estrAppendUnescaped(h, str) estrAppendUnescaped_dbg((h), (str), __FILE__, __LINE__)
int estrAppendUnescapedCount_dbg(char **h, const char *bytes, int count, const char *file, int line);
#define estrAppendUnescapedCount(h, bytes, count) estrAppendUnescapedCount_dbg((h), (bytes), (count), __FILE__, __LINE__)

void estrCopyWithURLEscaping(char **h, const char *str);
void estrCopyWithURLUnescaping(char **h, const char *str);
void estrCopyWithHTMLEscaping(char **h, const char *text, int convertNewlines);
void estrCopyWithHTMLEscapingSafe(char **h, const char *text, int convertNewlines);
void estrCopyWithHTMLUnescaping(char **h, const char *text);
void estrCopyWithHTMLUnescapingSafe(char **h, const char *text);
void estrCopyWithJSONEscaping(char **h, const char *text);

void estrEscapeAsIdentifier_dbg(char **h, const char *text, const char *file, int line);
#define estrEscapeAsIdentifier(h, text) estrEscapeAsIdentifier_dbg((h), (text), __FILE__, __LINE__)
void estrEscapeAsIdentifierSimple_dbg(char **h, const char *text, const char *file, int line);
#define estrEscapeAsIdentifierSimple(h, text) estrEscapeAsIdentifierSimple_dbg((h), (text), __FILE__, __LINE__)
// True when the whole text decoded (and for null); false at the first
// malformed escape, with the text decoded so far in h.
int estrUnescapeFromIdentifier_dbg(char **h, const char *text, const char *file, int line);
#define estrUnescapeFromIdentifier(h, text) estrUnescapeFromIdentifier_dbg((h), (text), __FILE__, __LINE__)

#ifdef __cplusplus
}
#endif
