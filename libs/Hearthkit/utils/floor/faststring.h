// Fast string primitives: the bounded copy fast_strcpy_s, the tracked
// duplicates, decimal parsers without locale, ASCII case-insensitive and
// underscore-blind compares and the library's text tests. Case folding is
// ASCII only ("A".."Z"). A floor module: the copy reports through the floor's
// table; the duplicates and the copy's self-test, which allocate, are in
// faststringdup.cpp above the floor.
//
// strdup, strndup, strdup_special and strndup_special are macros over the
// _dbg functions: called without file and line they pass __FILE__ and
// __LINE__, called with them (a _dbg function forwarding its caller) they
// pass those. The copies come from the tracked allocator; free them with
// memTrackFree (block type 1, or the block type given).
#pragma once

// Declare the C library's strdup/strndup before the macros below exist.
#include <string.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Fill byte of fast_strcpy_s behind the copied string, and the most it fills.
#define FAST_STRCPY_FILL_BYTE 0xFE
#define FAST_STRCPY_FILL_MAX 0x4000
// Sizes that mean "destination size not given": nothing after the string is
// touched.
#define FAST_STRCPY_SIZE_UNKNOWN_1 0xFFFFFFFFu
#define FAST_STRCPY_SIZE_UNKNOWN_2 0x7FFFFFFFu

// Bounded copy, terminator included. 0 on success; 34 when the source does
// not fit (reported through Errorf, the destination becomes empty); 22 for a
// NULL destination or size 0 (asserted, errno 22) or a NULL source (the
// destination becomes empty; asserted, errno 22). On success the bytes after
// the NUL are filled with 0xFE (at most 16,384), except in a buffer that
// already carries this copy's fill marker word, whose counter is raised.
int fast_strcpy_s(char *dst, unsigned size, const char *src);

// Tracked duplicates; NULL for NULL. strndup copies at most maxLen characters
// and adds a NUL.
char *strdup_dbg(const char *str, const char *file, int line);
char *strdup_special_dbg(const char *str, int blockType, const char *file, int line);
char *strndup_dbg(const char *str, size_t maxLen, const char *file, int line);
char *strndup_special_dbg(const char *str, size_t maxLen, int blockType, const char *file, int line);

// Decimal parsers: leading spaces (only " ") skipped, one optional sign,
// digits up to the first non-digit, wrap-around on overflow; 0 for no digits.
int32_t fast_atoi(const char *str);
int64_t fast_atoi64(const char *str);
uint64_t fast_atoui64(const char *str); // no sign accepted
// Optional "-", digits, "." and fraction digits, correctly rounded; other
// forms go to the runtime's atof.
double fast_atof(const char *str);

// Difference of the first differing folded bytes (as unsigned), 0 if equal.
int fast_stricmp(const char *a, const char *b);
int fast_strnicmp(const char *a, const char *b, size_t count);
// As fast_stricmp, skipping every "_" in both strings ("max_speed" ==
// "MaxSpeed").
int fast_stricmp_nounderscore(const char *a, const char *b);
// "a".."z" to upper case in place; returns str.
char *fast_strupr(char *str);
// Appends src within size bytes of dst; returns the resulting length, or
// size - 1 when src was cut. Nothing is reported.
size_t fast_strcat_trunc(char *dst, size_t size, const char *src);

// Removes every "_" in place; returns str.
char *strStripUnderscores(char *str);
// The string without "_" in one 1024-byte buffer per process (overwritten by
// the next call; not thread-safe). A string of 1024 characters or more is
// reported by fast_strcpy_s and gives "".
char *StringStripUnderscoresStatic(const char *str);

// Start-up (step 5): switches the runtime's own debug fill of bounded-copy
// destinations off, so that only fast_strcpy_s's fill remains. The winelib
// runtime has none, so there is nothing to switch.
void stringutilDisableRuntimeDebugFill(void);

// Copies "blarg!" into buffers of 10,240 and 32 to 36 bytes twice each and
// asserts the fill behaviour. Returns 1 when every check held.
int fastStrcpySelfTest(void);

// Records for inspection in a memory dump (written without locks).
extern int debug_did_fill;               // the last successful copy filled
extern char *debug_strcpy_failed_dst;    // destination of the last failed copy
extern const char *debug_strcpy_failed_src; // source position where it failed
extern unsigned debug_strcpy_failed_size;
extern size_t debug_strdup_size;         // allocation size of the last strdup
extern size_t debug_strdup_special_size; // ... and of the last strdup_special

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
// The text compares and tests of the library (1 = true, 0 = false), C++
// linkage. fast_stricmp and utils_stricmp share one implementation and differ
// only in signedness, nulls and the value at the end of a string.

// Same pointer (both null included): 0; a null: -1; b null: 1. Bytes compare
// as signed 8-bit values with A-Z folded to lower case.
int utils_stricmp(const char *a, const char *b);

// False when either is null; else whether s begins with prefix (ASCII case
// ignored). An empty prefix is true.
int strStartsWith(const char *s, const char *prefix);

// False when either is null or the suffix is longer; else whether the tail of
// s equals suffix without regard to ASCII case.
int strEndsWith(const char *s, const char *suffix);

// First case-insensitive occurrence of needle in haystack, null when none;
// an empty needle gives haystack.
char *strFindNoCase(const char *haystack, const char *needle);

// Compares at most n bytes, A-Z folded, bytes as signed values; stops early
// when a ends. 0 when n is 0; else the difference of the last folded bytes
// compared. Not null-safe.
int utils_strnicmp(const char *a, const char *b, int n);
// False when either is null; every '_' of both is skipped, case folded; true
// when prefix runs out first.
int strStartsWithIgnoreUnderscores(const char *s, const char *prefix);
// Case-sensitive strEndsWith.
int strEndsWithExact(const char *s, const char *suffix);
const char *strFindNoCaseConst(const char *haystack, const char *needle);
#endif

// file and line are optional: strdup(s) or strdup(s, file, line).
#define HK_DUP_PICK_(_1, _2, _3, _4, _5, name, ...) name
#ifdef strdup
#undef strdup
#endif
#ifdef strndup
#undef strndup
#endif
#define strdup(...) HK_DUP_PICK_(__VA_ARGS__, , , strdup_dbg, , strdup_dbg_here_)(__VA_ARGS__)
#define strdup_dbg_here_(s) strdup_dbg(s, __FILE__, __LINE__)
#define strndup(...) HK_DUP_PICK_(__VA_ARGS__, , strndup_dbg, , strndup_dbg_here_, )(__VA_ARGS__)
#define strndup_dbg_here_(s, n) strndup_dbg(s, n, __FILE__, __LINE__)
#define strdup_special(...) HK_DUP_PICK_(__VA_ARGS__, , strdup_special_dbg, , strdup_special_dbg_here_, )(__VA_ARGS__)
#define strdup_special_dbg_here_(s, t) strdup_special_dbg(s, t, __FILE__, __LINE__)
#define strndup_special(...) HK_DUP_PICK_(__VA_ARGS__, strndup_special_dbg, , strndup_special_dbg_here_, , )(__VA_ARGS__)
#define strndup_special_dbg_here_(s, n, t) strndup_special_dbg(s, n, t, __FILE__, __LINE__)
