// Character sets and codepoint reduction maps: which code points of
// player-visible text are basic, extended, punctuation or separator
// characters (from the ".charset" file of this run's language), and the
// reduced form of a text in which look-alike characters count as the same
// (from the one ".reduxmap" set). Both are process-wide StashTables keyed by
// code point, built once on first use or at start-up, from the main thread.
#pragma once

#include <stdint.h>

#include "autorun.h"
#include "stashtable.h"

// ---- the file formats --------------------------------------------------------------
// A character value is a text whose first UTF-8 code point is the character;
// the empty text is code point 0.

typedef struct CharValue {
	char *CharValue; AST(STRUCTPARAM)
} CharValue;
AUTO_STRUCT AST(END("\n"));

typedef struct CharList {
	char **CharList; AST(STRUCTPARAM)
} CharList;
AUTO_STRUCT AST(END("\n"));

typedef struct CharRange {
	char *startChar; AST(STRUCTPARAM)
	char *endChar; AST(STRUCTPARAM)
} CharRange;
AUTO_STRUCT AST(END("\n"));

typedef struct CharRangeTo {
	char *targetChar; AST(STRUCTPARAM)
	char *startChar; AST(STRUCTPARAM)
	char *endChar; AST(STRUCTPARAM)
} CharRangeTo;
AUTO_STRUCT AST(END("\n"));

typedef struct CharValueTo {
	char *targetChar; AST(STRUCTPARAM)
	char *sourceChar; AST(STRUCTPARAM)
} CharValueTo;
AUTO_STRUCT AST(END("\n"));

typedef struct CharCollection {
	CharRange **Range;
	CharValue **Value;
	CharList **ValueList;
} CharCollection;
AUTO_STRUCT;

typedef struct CharMapping {
	CharRange **SourceRange;
	CharRange **TargetRange;
	CharValue **SourceValue;
	CharValue **TargetValue;
	CharRangeTo **MapRangeTo;
	CharValueTo **MapValueTo;
} CharMapping;
AUTO_STRUCT;

typedef struct CharSetLanguage {
	char *Lang; AST(STRUCTPARAM) // a name of the Language enumeration ("ENGLISH")
} CharSetLanguage;
AUTO_STRUCT AST(END("\n"));

typedef struct CharSet {
	char *Name; AST(KEY STRUCTPARAM)
	char *Filename; AST(CURRENTFILE)
	CharSetLanguage **Language;
	CharCollection *BasicChars;
	CharCollection *ExtendedChars;
	CharCollection *PunctuationChars;
	CharCollection *SeparatorChars;
	CharMapping *ReductionMapping;
} CharSet;
AUTO_STRUCT;

typedef struct CharSetList {
	CharSet **eaCharSets; AST(NAME(CharSet))
} CharSetList;
AUTO_STRUCT;

typedef struct ReductionTestCase {
	char *Before; AST(NAME(Before, String1))
	char *After; AST(NAME(After, String2))
	int Equals;
} ReductionTestCase;
AUTO_STRUCT;

typedef struct ReductionSet {
	char *Name; AST(KEY STRUCTPARAM)
	char *Filename; AST(CURRENTFILE)
	CharMapping *ReductionMapping;
	ReductionTestCase **TestCase;
	ReductionTestCase **TestCompare;
} ReductionSet;
AUTO_STRUCT;

typedef struct ReductionSetList {
	ReductionSet **eaReductionSets; AST(NAME(ReductionSet))
} ReductionSetList;
AUTO_STRUCT;

// The class table's value.
typedef struct CharSetInfo {
	uint32_t bIsBasic : 1; AST(NAME(IsBasic))
	uint32_t bIsExtended : 1; AST(NAME(IsExtended))
	uint32_t bIsPunctuation : 1; AST(NAME(IsPunctuation))
	uint32_t bIsSeparator : 1; AST(NAME(IsSeparator))
} CharSetInfo;
AUTO_STRUCT;

// The reduction table's value: the code point reduced to and its UTF-8 form.
typedef struct ReductionInfo {
	uint32_t uReducedCodepoint;
	char UTF8Encoded[5];
} ReductionInfo;
AUTO_STRUCT;

// For other users of struct text.
typedef struct StringListStruct {
	char **list;
} StringListStruct;
AUTO_STRUCT;

typedef struct TestCharacter {
	char *CharacterName;
	char *GuildName;
	char *Description;
} TestCharacter;
AUTO_STRUCT;

typedef struct TestAccount {
	char *AccountName;
	char *AccountDisplayName;
	TestCharacter **TestChars;
} TestAccount;
AUTO_STRUCT;

typedef struct TestGuild {
	char *GuildName;
} TestGuild;
AUTO_STRUCT;

#ifdef __cplusplus
extern "C" {
#endif

// The process-wide tables (NULL until built) and the loaded charset's name.
extern StashTable stCodepointCharSetInfo;
extern StashTable stCodepointReductionInfo;
extern char *gpcLoadedCharSetName;
// Set: a second matching charset is not reported in production mode.
extern int giSuppressAmbiguousCharsetReport;

// Builds the class table from the first ".charset" of a supported language
// and sets the charset name (the first stays in force on an ambiguity).
void LoadLanguageCharset(void);
// Builds the reduction table from the one ".reduxmap" set (tested in
// development mode).
void LoadReductionMap(void);

// The class bits of a code point (the class table is loaded on first use);
// false for a code point not in the table.
int UTF8CodepointIsBasic(int codePt);
int UTF8CodepointIsExtended(int codePt);
int UTF8CodepointIsPunctuation(int codePt);
int UTF8CodepointIsSeparator(int codePt);

// *estr (cleared or created) receives the reduced text: each code point with
// an entry becomes the UTF-8 of its reduced code point (none for 0), others
// stay as they are.
void UTF8ReduceString(const char *text, char **estr);
// The reduced code point, or the code point itself.
int UTF8ReduceCodepoint(int codePt);
// 0 when equal after reduction, else a signed difference (NULL sorts first).
int UTF8ReducedStrCmp(const char *a, const char *b);
// Where needle starts in haystack after reduction, or NULL; the haystack for
// an empty needle.
const char *UTF8ReducedStrStr(const char *haystack, const char *needle);

// Start-up task "AS_UTF8Reduction": in make-bins mode loads the reduction
// map and builds every charset's class table once, writing both bins.
void MakeCharsetBins(void);
// Console command: "Charset = %s\n" with the loaded charset's name.
void PrintCharSetName(void);

// The code point at p and (when next is given) the position after it; a
// sequence cut by the terminator counts as its lead byte alone (as a signed
// 8-bit value, like a stray byte), so a walk never passes the NUL. 0 at the
// NUL.
int UTF8CodepointAt(const char *p, const char **next);

// ---- the table builders (the loaders call them; also for tests) -------------------

// Builds the class table from one charset (an existing table is an assertion).
void CharSetBuildClassTable(const CharSet *charSet);
void CharSetDestroyClassTable(void);
// Builds the reduction table from one set (an existing table is an assertion).
void ReductionSetBuildTable(const ReductionSet *set);
void ReductionSetDestroyTable(void);
// Checks the set's test cases against the reduction table, reporting each
// mismatch against the set's file.
void TestReduction(const ReductionSet *set);
// The directory both loaders read (NULL: the server configuration directory).
void UTF8ReductionSetDataDir(const char *dir);

#ifdef __cplusplus
}
#endif
