// Regular expressions: the process-lifetime pattern cache over PCRE2.
#include <stdint.h>
#include <string.h>

#include <emmintrin.h>

#include "Regex.h"
#include "autorun.h"
#include "earray.h"
#include "estring.h"
#include "estringutil.h"
#include "faststring.h"
#include "intrinsics.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "textparser.h"
#include "timing_profiler.h"

AUTO_MEMBUDGET("GameSystems");

// One cached pattern. The compiled code and its match data (sized for every
// group of the pattern) are not described by the field table.
typedef struct CompiledRegex {
	char *Pattern;
	pcre2_code *code; AST(NO_AST)
	pcre2_match_data *matchData; AST(NO_AST)
	PCRE2_SIZE *ovector; AST(NO_AST) // the match data's offsets
	uint32_t lastUse; AST(NO_AST) // the use clock at the last lookup
} CompiledRegex;
AUTO_STRUCT;

#include "Regex_cpp_ast.h"

// Sorted by Pattern (byte order); at most REGEX_CACHE_LIMIT records, the
// least recently used one dropped for a new one.
static CompiledRegex **eaCompiledRegexes;
static uint32_t s_regexUseClock;

// The calling thread's last compile error text.
static thread_local char t_regexError[256];

// strcmp's order (bytes unsigned), sixteen bytes at a time while neither
// side's next sixteen cross a page; a load may pass a text's NUL only within
// the page the NUL is on.
static inline int patternCompare(const char *a, const char *b)
{
	for (;;) {
		if (((uintptr_t)a & 4095) <= 4096 - 16 && ((uintptr_t)b & 4095) <= 4096 - 16) {
			__m128i va = _mm_loadu_si128((const __m128i *)a), vb = _mm_loadu_si128((const __m128i *)b);
			__m128i differ = _mm_xor_si128(_mm_cmpeq_epi8(va, vb), _mm_set1_epi8(-1));
			uint32_t stop = (uint32_t)_mm_movemask_epi8(_mm_or_si128(differ, _mm_cmpeq_epi8(va, _mm_setzero_si128())));
			if (stop) {
				uint32_t i = hkCtzNonZero32(stop);
				return (int)(unsigned char)a[i] - (int)(unsigned char)b[i];
			}
		} else {
			for (int i = 0; i < 16; i++) {
				unsigned char ca = (unsigned char)a[i], cb = (unsigned char)b[i];
				if (ca != cb || !ca)
					return (int)ca - (int)cb;
			}
		}
		a += 16;
		b += 16;
	}
}

// Index of pattern in the cache, or -(insertion point) - 1.
static inline int regexCacheFind(const char *pattern)
{
	int lo = 0, hi = eaSize(&eaCompiledRegexes);
	while (lo < hi) {
		int mid = (lo + hi) >> 1;
		int c = patternCompare(eaCompiledRegexes[mid]->Pattern, pattern);
		if (c == 0)
			return mid;
		if (c < 0)
			lo = mid + 1;
		else
			hi = mid;
	}
	return -lo - 1;
}

// Index of the least recently used record (the clock may have wrapped:
// ages are differences from it).
static int regexCacheOldest(void)
{
	int oldest = 0;
	uint32_t oldestAge = 0;
	for (int i = 0, n = eaSize(&eaCompiledRegexes); i < n; i++) {
		uint32_t age = s_regexUseClock - eaCompiledRegexes[i]->lastUse;
		if (age > oldestAge || i == 0) {
			oldest = i;
			oldestAge = age;
		}
	}
	return oldest;
}

static void regexFree(CompiledRegex *rec)
{
	pcre2_match_data_free(rec->matchData);
	pcre2_code_free(rec->code);
	hkFree(rec->Pattern); // a strdup copy
	rec->Pattern = NULL;
	StructDestroy(parse_CompiledRegex, rec);
}

static CompiledRegex *regexCompileMiss(const char *pattern, int at, const char **errorOut);

// The cached record of pattern, compiling it on a miss; NULL when it does
// not compile. The hit stays inline in the callers; the miss (which ends
// the zone itself) does not.
static inline CompiledRegex *regexLookup(const char *pattern, const char **errorOut)
{
	if (errorOut)
		*errorOut = NULL;
	PERFINFO_AUTO_START("getCompiledRegex");
	int at = pattern ? regexCacheFind(pattern) : -1;
	if (HK_LIKELY(at >= 0)) {
		CompiledRegex *hit = eaCompiledRegexes[at];
		hit->lastUse = ++s_regexUseClock;
		PERFINFO_AUTO_STOP();
		return hit;
	}
	return regexCompileMiss(pattern, at, errorOut);
}

// A pattern not in the cache (at is -(insertion point) - 1), inside the
// lookup's zone.
static __attribute__((noinline)) CompiledRegex *regexCompileMiss(const char *pattern, int at, const char **errorOut)
{
	int errorCode = 0;
	PCRE2_SIZE errorOffset = 0;
	pcre2_code *code = pcre2_compile((PCRE2_SPTR)pattern, PCRE2_ZERO_TERMINATED, PCRE2_CASELESS, &errorCode,
		&errorOffset, NULL);
	if (!code) {
		if (pcre2_get_error_message(errorCode, (PCRE2_UCHAR *)t_regexError, sizeof(t_regexError)) < 0 &&
			!t_regexError[0])
			quick_sprintf(t_regexError, sizeof(t_regexError), "PCRE2 error %d", errorCode);
		if (errorOut)
			*errorOut = t_regexError;
		PERFINFO_AUTO_STOP();
		return NULL;
	}
	Struct_CompiledRegex_AutoGen(); // also before start-up step 2 has run
	int insertAt = -at - 1;
	if (eaSize(&eaCompiledRegexes) >= REGEX_CACHE_LIMIT) {
		int oldest = regexCacheOldest();
		regexFree((CompiledRegex *)eaRemove(&eaCompiledRegexes, oldest));
		if (oldest < insertAt)
			insertAt--;
	}
	CompiledRegex *rec = (CompiledRegex *)StructCreate(parse_CompiledRegex);
	rec->Pattern = strdup(pattern);
	rec->code = code;
	rec->matchData = pcre2_match_data_create_from_pattern(code, NULL);
	rec->ovector = rec->matchData ? pcre2_get_ovector_pointer(rec->matchData) : NULL;
	rec->lastUse = ++s_regexUseClock;
	eaInsert(&eaCompiledRegexes, rec, insertAt, false);
	PERFINFO_AUTO_STOP();
	return rec;
}

pcre2_code *getCompiledRegex(const char *pattern, const char **errorOut)
{
	CompiledRegex *rec = regexLookup(pattern, errorOut);
	return rec ? rec->code : NULL;
}

int regexCacheSize(void)
{
	return eaSize(&eaCompiledRegexes);
}

int regexCacheHolds(const char *pattern)
{
	return pattern && regexCacheFind(pattern) >= 0;
}

int regexMatch_s(const char *pattern, const char *subject, int *offsets, int offsetCount, const char **errorOut)
{
	CompiledRegex *rec = regexLookup(pattern, errorOut);
	if (!rec)
		return REGEX_ERROR_BAD_PATTERN;
	if (!subject)
		return PCRE2_ERROR_NULL;
	if (offsetCount < 0)
		return PCRE2_ERROR_BADOFFSET;
	PERFINFO_AUTO_START("regexMatch_s");
	// The match data holds every group of the pattern; a result needing more
	// pairs than the caller's vector holds gives 0 and the pairs that fit,
	// as a match into a vector of exactly that many pairs would.
	int rc = pcre2_match(rec->code, (PCRE2_SPTR)subject, strlen(subject), 0, 0, rec->matchData, NULL);
	if (rc > 0) {
		int pairs = offsets ? offsetCount / 2 : 0;
		int fill = rc < pairs ? rc : pairs;
		const PCRE2_SIZE *ov = rec->ovector;
		for (int i = 0; i < 2 * fill; i++)
			offsets[i] = ov[i] == PCRE2_UNSET ? -1 : (int)ov[i];
		if (rc > pairs)
			rc = 0;
	}
	PERFINFO_AUTO_STOP();
	return rc;
}

// Pair i of a result of n pairs as "%.*s" into a 256-byte buffer; a pair at
// or beyond n, or an unset group, is empty.
static void regexPairText(char out[256], const char *subject, const int *offsets, int n, int i)
{
	out[0] = 0;
	if (i >= n || offsets[2 * i] < 0 || offsets[2 * i + 1] < offsets[2 * i])
		return;
	quick_sprintf(out, 256, "%.*s", offsets[2 * i + 1] - offsets[2 * i], subject + offsets[2 * i]);
}

int regexFancyReplace(char **text, const char *pattern, const char *replaceTemplate)
{
	if (!text || !*text)
		return 0;
	PERFINFO_AUTO_START("regexFancyReplace");
	int offsets[100];
	int n = regexMatch_s(pattern, *text, offsets, 100, NULL);
	if (n > 0) {
		// The pair texts come from the text as it was matched.
		char *subject = estrDupFromStr(*text);
		char *replacement = NULL;
		for (int i = 0; i < n; i += 2) {
			char searchText[256], groupText[256];
			regexPairText(searchText, subject, offsets, n, i);
			regexPairText(groupText, subject, offsets, n, i + 1);
			if (!searchText[0])
				continue;
			estrCopy2(&replacement, replaceTemplate ? replaceTemplate : "");
			if (replacement[0])
				estrReplaceOccurrences(0, &replacement, "[replace]", groupText);
			estrReplaceOccurrences(0, text, searchText, replacement);
		}
		estrDestroy(&replacement);
		estrDestroy(&subject);
	}
	PERFINFO_AUTO_STOP();
	return 0;
}

int regexFindFirstMatchingString(char **strings, char **patterns)
{
	if (!eaSize(&patterns))
		return -1;
	for (int i = 0; i < eaSize(&strings); i++) {
		for (int j = 0; j < eaSize(&patterns); j++) {
			int offsets[6];
			if (regexMatch_s(patterns[j], strings[i], offsets, 6, NULL) >= 0)
				return i;
		}
	}
	return -1;
}

static char s_regexExtractBuffer[1024];

AUTO_COMMAND ACMD_ACCESSLEVEL(9);
const char *RegexExtract(const char *regex, const char *input, const char *defaultOutput)
{
	int offsets[6];
	int rc = regexMatch_s(regex, input, offsets, 6, NULL);
	s_regexExtractBuffer[0] = 0;
	// Group 1 from a result of 2, or of 0 taken as two pairs.
	if (rc == 0 || rc == 2) {
		int start = offsets[2], end = offsets[3];
		if (start < 0 || end < start)
			start = end = 0;
		if (end - start < (int)sizeof(s_regexExtractBuffer)) {
			memcpy(s_regexExtractBuffer, input + start, (size_t)(end - start));
			s_regexExtractBuffer[end - start] = 0;
		}
	}
	if (!s_regexExtractBuffer[0] && defaultOutput) {
		size_t len = strnlen(defaultOutput, sizeof(s_regexExtractBuffer) - 1);
		memcpy(s_regexExtractBuffer, defaultOutput, len);
		s_regexExtractBuffer[len] = 0;
	}
	return s_regexExtractBuffer;
}

#include "Regex_cpp_ast.cpp"
