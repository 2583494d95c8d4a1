// Regular expressions over PCRE2: a pattern is compiled once, case-
// insensitive, and kept in a cache of REGEX_CACHE_LIMIT patterns; a new one
// replaces the least recently used (so patterns from outside cannot grow it
// without limit). Results follow the
// classic offset-vector convention: offsetCount ints hold offsetCount / 2
// (start, end) pairs, an unset group is (-1, -1).
//
// The cache has no lock: one thread at a time (start-up and the log parser).
#pragma once

#ifndef PCRE2_CODE_UNIT_WIDTH
#define PCRE2_CODE_UNIT_WIDTH 8
#endif
#include <pcre2.h>

// Returned by regexMatch_s for a pattern that does not compile.
#define REGEX_ERROR_BAD_PATTERN (-100)

// Patterns kept compiled at most.
#define REGEX_CACHE_LIMIT 256

// The compiled pattern, compiling and caching it on first use; NULL when it
// does not compile (nothing is cached then). *errorOut (when given) is
// cleared first and gets the library's error text on failure; the text lives
// until the calling thread's next failure. The compiled pattern stays valid
// while it is among the REGEX_CACHE_LIMIT most recently used.
pcre2_code *getCompiledRegex(const char *pattern, const char **errorOut);

// Matches the whole subject from offset 0. Returns REGEX_ERROR_BAD_PATTERN
// when the pattern does not compile; on a match the number of pairs set + 1,
// or 0 when offsets is too small (it then holds the first pairs); a negative
// PCRE2 error otherwise (PCRE2_ERROR_NOMATCH, -1, for no match).
int regexMatch_s(const char *pattern, const char *subject, int *offsets, int offsetCount, const char **errorOut);

// Matches once against *text; for each (search, group) pair of the result -
// first the whole match and group 1, then groups 2 and 3, ... - every
// "[replace]" of a copy of the template becomes the group's text, and every
// occurrence of the search text in *text becomes that copy. Both texts are
// cut to 255 bytes; a pair beyond the result is empty, an empty search text
// replaces nothing. Returns 0.
int regexFancyReplace(char **text, const char *pattern, const char *replaceTemplate);

// Index of the first of strings that one of patterns matches; -1 when none
// does or patterns is empty.
int regexFindFirstMatchingString(char **strings, char **patterns);

// Group 1 of the first match of regex in input when the match result (with
// room for three pairs) is 2, or 0 (more pairs set than fit), and the group
// is not empty and fits 1023 bytes; else the default (cut to 1023 bytes, ""
// when null). The result lives in one static buffer overwritten by
// the next call.
const char *RegexExtract(const char *regex, const char *input, const char *defaultOutput);

// Number of patterns in the cache, and whether pattern is one of them
// (without compiling it or counting a use; for tests and reports).
int regexCacheSize(void);
int regexCacheHolds(const char *pattern);
