// Character sets and codepoint reduction maps (see charreduction.h).
#include "charreduction.h"
#include "charreduction_h_ast.h"

#include <string.h>

#include "AppLocale.h"
#include "AppLocale_h_enums.h"
#include "GlobalTypes.h"
#include "alerts.h"
#include "autorun.h"
#include "binning.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "faststring.h"
#include "file.h"
#include "hearthkit.h"
#include "memtrack.h"
#include "structdefines.h"
#include "superassert.h"
#include "textparser.h"
#include "textparserload.h"
#include "timing.h"
#include "utf8.h"

// Sorts code points into basic, extended, punctuation and separator classes, and reduces text
// through a mapping so that strings can be compared and searched by their reduced characters. Each
// job uses one global table keyed by code point, loaded from .charset or .reduxmap files when a
// query finds it missing. The reduction table is built in steps: add the mappings, resolve chains,
// then store each entry's UTF-8 form; after that, queries only read it. Both builders require that
// their table does not exist yet, so a rebuild has to destroy the old one first.
StashTable stCodepointCharSetInfo;
// Holds one separately allocated ReductionInfo per source code point; destroyTableValues frees
// them along with the table.
StashTable stCodepointReductionInfo;
// A private copy, NULL until LoadLanguageCharset finds a supported charset. Destroying the class
// table does not reset it.
char *gpcLoadedCharSetName;
// Nonzero silences the report in production mode only; outside it the error is raised regardless.
int giSuppressAmbiguousCharsetReport;

static char *s_dataDirOverride;

// Affects later loads only: tables already built stay in use until they are destroyed. NULL
// returns to the server configuration directory.
void UTF8ReductionSetDataDir(const char *dir)
{
	if (s_dataDirOverride)
		hkFree(s_dataDirOverride);
	s_dataDirOverride = dir ? strdup(dir) : NULL;
}

// The loaders' directory and bin: the server configuration and the shared
// bin, or a test's directory without a bin.
static const char *loadDir(void)
{
	return s_dataDirOverride ? s_dataDirOverride : GetServerConfigDir();
}

static const char *loadBin(const char *name)
{
	return s_dataDirOverride ? NULL : name;
}

enum { LOAD_FLAGS = 544 };

// Decodes one character and reports where the following one starts. At the terminator it returns 0
// and leaves next there, so loops can go on testing the byte at their pointer.
int UTF8CodepointAt(const char *p, const char **next)
{
	if (!p || !*p) {
		if (next)
			*next = p;
		return 0;
	}
	int len = UTF8GetCodepointLength(p);
	// Looks for the terminator inside the length the lead byte announces, so that a cut character
	// is not decoded past the end of the text. A lone C3 at the end returns -61, which no real
	// code point equals, and next moves on by one byte.
	for (int i = 1; i < len; i++)
		if (!p[i]) { // cut by the terminator: the lead byte alone
			if (next)
				*next = p + 1;
			return (signed char)*p;
		}
	const char *after = NULL;
	int cp = UTF8ToCodepoint(p, &after);
	if (next)
		*next = after ? after : p + len;
	return cp;
}

// Only the first character of the string counts. A missing or empty string gives 0, which both
// tables refuse as a key.
static int charValueCodepoint(const char *value)
{
	return value && value[0] ? UTF8CodepointAt(value, NULL) : 0;
}

// ---- the class table ----------------------------------------------------------------

enum CharClass { CLASS_BASIC, CLASS_EXTENDED, CLASS_PUNCTUATION, CLASS_SEPARATOR };

// Finds or creates the entry and sets the class bit before checking it. A code point listed in two
// classes therefore has both bits set when the assertion looks, and its message shows both.
// Listing it twice in the same class changes nothing.
static void addClassCodepoint(int codePt, CharClass cls)
{
	if (codePt == 0) // the NUL never stands inside a text (and is no table key)
		return;
	CharSetInfo *pCharSetInfo = NULL;
	if (!stashIntFindPointer(stCodepointCharSetInfo, codePt, (void **)&pCharSetInfo)) {
		pCharSetInfo = (CharSetInfo *)hkCalloc(1, sizeof(CharSetInfo));
		stashIntAddPointer(stCodepointCharSetInfo, codePt, pCharSetInfo, false);
	}
	// clang-format off
	switch (cls) {
	case CLASS_BASIC:
		pCharSetInfo->bIsBasic = 1;
		devassertmsgf(pCharSetInfo->bIsBasic && !pCharSetInfo->bIsExtended && !pCharSetInfo->bIsPunctuation && !pCharSetInfo->bIsSeparator,
			"AddBasicCodepointToStashTable - codePt %d can only be in one character class. IsBasic=%d, IsExtended=%d, IsPunctuation=%d, IsSeparator=%d",
			codePt, pCharSetInfo->bIsBasic, pCharSetInfo->bIsExtended, pCharSetInfo->bIsPunctuation, pCharSetInfo->bIsSeparator);
		break;
	case CLASS_EXTENDED:
		pCharSetInfo->bIsExtended = 1;
		devassertmsgf(!pCharSetInfo->bIsBasic && pCharSetInfo->bIsExtended && !pCharSetInfo->bIsPunctuation && !pCharSetInfo->bIsSeparator,
			"AddBasicCodepointToStashTable - codePt %d can only be in one character class. IsBasic=%d, IsExtended=%d, IsPunctuation=%d, IsSeparator=%d",
			codePt, pCharSetInfo->bIsBasic, pCharSetInfo->bIsExtended, pCharSetInfo->bIsPunctuation, pCharSetInfo->bIsSeparator);
		break;
	case CLASS_PUNCTUATION:
		pCharSetInfo->bIsPunctuation = 1;
		devassertmsgf(!pCharSetInfo->bIsBasic && !pCharSetInfo->bIsExtended && pCharSetInfo->bIsPunctuation && !pCharSetInfo->bIsSeparator,
			"AddBasicCodepointToStashTable - codePt %d can only be in one character class. IsBasic=%d, IsExtended=%d, IsPunctuation=%d, IsSeparator=%d",
			codePt, pCharSetInfo->bIsBasic, pCharSetInfo->bIsExtended, pCharSetInfo->bIsPunctuation, pCharSetInfo->bIsSeparator);
		break;
	case CLASS_SEPARATOR:
		pCharSetInfo->bIsSeparator = 1;
		devassertmsgf(!pCharSetInfo->bIsBasic && !pCharSetInfo->bIsExtended && !pCharSetInfo->bIsPunctuation && pCharSetInfo->bIsSeparator,
			"AddBasicCodepointToStashTable - codePt %d can only be in one character class. IsBasic=%d, IsExtended=%d, IsPunctuation=%d, IsSeparator=%d",
			codePt, pCharSetInfo->bIsBasic, pCharSetInfo->bIsExtended, pCharSetInfo->bIsPunctuation, pCharSetInfo->bIsSeparator);
		break;
	}
	// clang-format on
}

// Adds end minus start, so a range from a to z counts 25 and a range of one character counts 0.
// Single values and lists are left out: the sum is a size hint for the table, not a number of
// entries.
static uint32_t collectionSpan(const CharCollection *c)
{
	uint32_t n = 0;
	if (c)
		for (int i = 0; i < eaSize(&c->Range); i++) {
			int s = charValueCodepoint(c->Range[i]->startChar), e = charValueCodepoint(c->Range[i]->endChar);
			if (e > s)
				n += (uint32_t)(e - s);
		}
	return n;
}

static void addCollection(const CharCollection *c, CharClass cls)
{
	if (!c)
		return;
	for (int i = 0; i < eaSize(&c->Range); i++) {
		int s = charValueCodepoint(c->Range[i]->startChar), e = charValueCodepoint(c->Range[i]->endChar);
		// Both ends belong to the range. A range whose end lies before its start adds nothing.
		for (int cp = s; cp <= e; cp++)
			addClassCodepoint(cp, cls);
	}
	for (int i = 0; i < eaSize(&c->Value); i++)
		addClassCodepoint(charValueCodepoint(c->Value[i]->CharValue), cls);
	for (int i = 0; i < eaSize(&c->ValueList); i++)
		for (int j = 0; j < eaSize(&c->ValueList[i]->CharList); j++)
			addClassCodepoint(charValueCodepoint(c->ValueList[i]->CharList[j]), cls);
}

void CharSetBuildClassTable(const CharSet *charSet)
{
	// A caller that wants another charset's classes must call CharSetDestroyClassTable first. A
	// NULL charset leaves no table behind.
	assert(!stCodepointCharSetInfo);
	if (stCodepointCharSetInfo || !charSet)
		return;
	uint32_t hint = collectionSpan(charSet->BasicChars) + collectionSpan(charSet->ExtendedChars) +
		collectionSpan(charSet->PunctuationChars) + collectionSpan(charSet->SeparatorChars);
	stCodepointCharSetInfo = stashTableCreateInt(hint * 2);
	addCollection(charSet->BasicChars, CLASS_BASIC);
	addCollection(charSet->ExtendedChars, CLASS_EXTENDED);
	addCollection(charSet->PunctuationChars, CLASS_PUNCTUATION);
	addCollection(charSet->SeparatorChars, CLASS_SEPARATOR);
}

// Frees the values first, because the table holds the pointers to them. Clearing the caller's
// pointer matters as well: the lazy loaders and the builders take NULL to mean that there is no
// table.
static void destroyTableValues(StashTable *table)
{
	if (!*table)
		return;
	StashTableIterator it;
	StashElement el;
	stashGetIterator(*table, &it);
	while (stashGetNextElement(&it, &el))
		hkFree(stashElementGetPointer(el));
	stashTableDestroy(*table);
	*table = NULL;
}

void CharSetDestroyClassTable(void)
{
	destroyTableValues(&stCodepointCharSetInfo);
}

// The charset's language entry, last to first, that this run supports.
static bool charSetIsSupported(const CharSet *cs)
{
	for (int i = eaSize(&cs->Language) - 1; i >= 0; i--) {
		const char *name = cs->Language[i]->Lang;
		// A missing name becomes -1, and negative results are passed over before the cast to
		// Language.
		int lang = name ? StaticDefineIntGetInt(LanguageEnum, name) : -1;
		if (lang >= 0 && locIsLanguageSupported((Language)lang))
			return true;
	}
	return false;
}

// In production mode this raises an error and an alert with the same text, except on a client or
// when suppressed. Otherwise it raises the error alone, with advice for the command line.
static void reportAmbiguousCharset(const CharSet *first, const CharSet *other)
{
	const char *a = first->Name ? first->Name : "", *b = other->Name ? other->Name : "";
	if (fileCalcProductionMode()) {
		if (IsClient() || giSuppressAmbiguousCharsetReport)
			return;
		char *text = NULL;
		estrPrintf(&text,
			"Ambiguous Charset choice %s or %s: You need to set the LoginServer SupportedLanguages AUTO_SETTING to "
			"something that doesn't cause a conflict between charsets. For Halvarn Europe/NorthAmerica, we use "
			"\"EN,DE,FR,IT,PL,TR,PT\". For Halvarn Russia, we use \"RU\". For Halvarn China, \"ZH\".",
			a, b);
		ErrorFilenamef(__FILE__, __LINE__, other->Filename, "%s", text);
		TriggerAlertf("LOC_BAD_SUPPORTED_LANGUAGES_VALUE", 2, 0, __FILE__, __LINE__, "%s", text);
		estrDestroy(&text);
	} else {
		ErrorFilenamef(__FILE__, __LINE__, other->Filename,
			"Ambiguous Charset choice %s or %s: You need to pick some supported languages if you're going to use "
			"-englishOnly 0. Try adding '-?EmergencyAutoSettingOverride SupportedLanguages \"EN\"' to your Korvel "
			"shared commandline.",
			a, b);
	}
}

static void loadCharSetList(CharSetList *list)
{
	ParserLoadFiles(loadDir(), ".charset", loadBin("charsets.bin"), LOAD_FLAGS, parse_CharSetList, list);
}

// The first charset in list order that names a supported language supplies the class table;
// further matches are reported and otherwise ignored. The class table must not exist on entry,
// since CharSetBuildClassTable asserts that.
void LoadLanguageCharset(void)
{
	CharSetList *list = (CharSetList *)StructCreate(parse_CharSetList);
	loadCharSetList(list);
	const CharSet *pCharSetFound = NULL;
	for (int i = 0; i < eaSize(&list->eaCharSets); i++) {
		const CharSet *cs = list->eaCharSets[i];
		if (!charSetIsSupported(cs))
			continue;
		if (!pCharSetFound) {
			pCharSetFound = cs;
			CharSetBuildClassTable(cs);
			if (gpcLoadedCharSetName)
				hkFree(gpcLoadedCharSetName);
			// Copied because the list is destroyed at the end of this function, and the charset's
			// own name with it. The table entries are allocations of their own and outlive the
			// list too.
			gpcLoadedCharSetName = strdup(cs->Name ? cs->Name : "");
			printf_timed("LoadLanguageCharset - charset=%s\n", gpcLoadedCharSetName);
		} else {
			reportAmbiguousCharset(pCharSetFound, cs);
		}
	}
	// clang-format off
	assertmsg(pCharSetFound, "UTF8ReduceString needs a .charset file before it can be used. Make sure you have \"data/server/config/AllCharsets.charset\".");
	// clang-format on
	StructDestroy(parse_CharSetList, list);
}

// Shared lookup of the four class tests, which loads the charset on first use. A code point in no
// class gives NULL, which each test turns into 0.
static const CharSetInfo *classInfo(int codePt)
{
	if (!stCodepointCharSetInfo)
		LoadLanguageCharset();
	// clang-format off
	assertmsg(stCodepointCharSetInfo, "UTF8CodepointIs*** needs a .charset file before it can be used. Make sure you have \"data/server/config/AllCharsets.charset\".");
	// clang-format on
	CharSetInfo *info = NULL;
	if (!stCodepointCharSetInfo || codePt == 0 || !stashIntFindPointer(stCodepointCharSetInfo, codePt, (void **)&info))
		return NULL;
	return info;
}

int UTF8CodepointIsBasic(int codePt)
{
	const CharSetInfo *i = classInfo(codePt);
	return i && i->bIsBasic;
}

int UTF8CodepointIsExtended(int codePt)
{
	const CharSetInfo *i = classInfo(codePt);
	return i && i->bIsExtended;
}

int UTF8CodepointIsPunctuation(int codePt)
{
	const CharSetInfo *i = classInfo(codePt);
	return i && i->bIsPunctuation;
}

int UTF8CodepointIsSeparator(int codePt)
{
	const CharSetInfo *i = classInfo(codePt);
	return i && i->bIsSeparator;
}

// ---- the reduction table --------------------------------------------------------------

static ReductionInfo *reductionEntry(int codePt)
{
	ReductionInfo *info = NULL;
	// Testing for the table here lets the builder and the queries share this lookup. Code point 0
	// has no entry, so a chain that reaches it ends there.
	if (!stCodepointReductionInfo || codePt == 0 ||
		!stashIntFindPointer(stCodepointReductionInfo, codePt, (void **)&info))
		return NULL;
	return info;
}

// The adding rule: a target that has an entry gives its reduced code point.
static void addReduction(int source, int target)
{
	if (source == 0)
		return;
	// With b to c already present, adding a to b stores a to c at once. Added the other way round,
	// a still points to b, and resolveChain has to finish it later.
	const ReductionInfo *t = reductionEntry(target);
	uint32_t reduced = t ? t->uReducedCodepoint : (uint32_t)target;
	ReductionInfo *info = reductionEntry(source);
	if (!info) {
		info = (ReductionInfo *)hkCalloc(1, sizeof(ReductionInfo));
		stashIntAddPointer(stCodepointReductionInfo, source, info, false);
	}
	// A source that is mapped twice keeps the later target.
	info->uReducedCodepoint = reduced;
}

// The UTF-8 bytes of a code point (none for 0) into the entry's 5 bytes; the
// whole code point is encoded, beyond U+FFFF too.
static void encodeCodepoint(uint32_t cp, char *out)
{
	// Starts as all zeros, so the bytes after the character end the string. Five bytes are enough
	// for the longest form, four, with its terminator.
	char pBuf[8] = "";
	unsigned char *b = (unsigned char *)pBuf;
	if (cp == 0) {
	} else if (cp < 0x80) {
		b[0] = (unsigned char)cp;
	} else if (cp < 0x800) {
		// U+00E9: 0xE9 >> 6 is 3, giving C3, and the low six bits are 0x29, giving A9.
		b[0] = (unsigned char)(0xC0 | (cp >> 6)), b[1] = (unsigned char)(0x80 | (cp & 0x3F));
	} else if (cp < 0x10000) {
		b[0] = (unsigned char)(0xE0 | (cp >> 12)), b[1] = (unsigned char)(0x80 | ((cp >> 6) & 0x3F));
		b[2] = (unsigned char)(0x80 | (cp & 0x3F));
	} else if (cp < 0x110000) {
		// U+1F600 becomes F0 9F 98 80.
		b[0] = (unsigned char)(0xF0 | (cp >> 18)), b[1] = (unsigned char)(0x80 | ((cp >> 12) & 0x3F));
		b[2] = (unsigned char)(0x80 | ((cp >> 6) & 0x3F)), b[3] = (unsigned char)(0x80 | (cp & 0x3F));
	} else {
		// Five nonzero bytes trip the length check below, which then leaves the entry with an
		// empty form.
		memset(pBuf, 0xF8, 5); // no code point: a five-byte form
	}
	// clang-format off
	assert(strlen(pBuf) <= 4);
	// clang-format on
	if (strlen(pBuf) > 4)
		pBuf[0] = 0;
	memcpy(out, pBuf, 5);
}

// Follows the mapping from an entry to a code point without an entry or one
// that maps to itself. A cycle (x to y, y to z, z to y) ends at its smallest
// code point, so every member of it reduces alike.
static uint32_t resolveChain(int start, const ReductionInfo *info)
{
	int *path = NULL; // the code points met so far
	ea32Push(&path, start);
	uint32_t c = info->uReducedCodepoint;
	for (;;) {
		const ReductionInfo *next = reductionEntry((int)c);
		if (!next || next->uReducedCodepoint == c)
			break;
		// Meeting a code point again means that the path from its first place onwards is the
		// cycle. With 97 to 99, 99 to 98 and 98 to 99, starting at 97 gives the path 97, 99, 98
		// and then 99 again, found at index 1. The smallest of 99 and 98 is 98; 97 only leads into
		// the cycle and is not considered.
		int cycleAt = ea32Find(&path, (int)c);
		if (cycleAt >= 0) {
			uint32_t least = c;
			for (int i = cycleAt; i < ea32Size(&path); i++)
				least = (uint32_t)path[i] < least ? (uint32_t)path[i] : least;
			c = least;
			break;
		}
		ea32Push(&path, (int)c);
		c = next->uReducedCodepoint;
	}
	ea32Destroy(&path);
	return c;
}

static bool rangeCodepoints(const CharRange *r, int *s, int *e)
{
	*s = charValueCodepoint(r->startChar);
	*e = charValueCodepoint(r->endChar);
	return *s <= *e;
}

void ReductionSetBuildTable(const ReductionSet *set)
{
	assert(!stCodepointReductionInfo);
	if (stCodepointReductionInfo || !set)
		return;
	const CharMapping *m = set->ReductionMapping;
	// Stands in for a set without a mapping, so an empty table is still created. Without a table,
	// ensureReductionTable would load the files again.
	static const CharMapping empty = {};
	if (!m)
		m = &empty;
	// Source and target entries are paired by index, so both arrays need the same length. The
	// loops below stop at the shorter one and never read past either.
	assert(eaSize(&m->SourceRange) == eaSize(&m->TargetRange));
	assert(eaSize(&m->SourceValue) == eaSize(&m->TargetValue));
	uint32_t hint = 0;
	for (int i = 0; i < eaSize(&m->SourceRange); i++) {
		int s, e;
		if (rangeCodepoints(m->SourceRange[i], &s, &e))
			hint += (uint32_t)(e - s);
	}
	for (int i = 0; i < eaSize(&m->MapRangeTo); i++) {
		int s = charValueCodepoint(m->MapRangeTo[i]->startChar), e = charValueCodepoint(m->MapRangeTo[i]->endChar);
		if (e > s)
			hint += (uint32_t)(e - s);
	}
	hint += (uint32_t)(eaSize(&m->SourceValue) + eaSize(&m->MapValueTo));
	stCodepointReductionInfo = stashTableCreateInt(hint * 2);

	int ranges = eaSize(&m->SourceRange) < eaSize(&m->TargetRange) ? eaSize(&m->SourceRange) : eaSize(&m->TargetRange);
	// The four kinds of mapping are added in a fixed order: range pairs, value pairs, ranges to
	// one target, values to one target. Since the last mapping of a source wins, a single value
	// here can override part of a range given earlier.
	for (int k = 0; k < ranges; k++) {
		int codePtSourceStart, codePtSourceEnd, codePtTargetStart, codePtTargetEnd;
		bool sourceOrdered = rangeCodepoints(m->SourceRange[k], &codePtSourceStart, &codePtSourceEnd);
		bool targetOrdered = rangeCodepoints(m->TargetRange[k], &codePtTargetStart, &codePtTargetEnd);
		// clang-format off
		assert(codePtSourceStart <= codePtSourceEnd);
		assert(codePtTargetStart <= codePtTargetEnd);
		// Ranges map by offset, so both must span the same distance. A to Z onto a to z sends C,
		// offset 2, to c. Pairs that differ in length or run backwards are skipped whole.
		assert((codePtSourceEnd - codePtSourceStart) == (codePtTargetEnd - codePtTargetStart));
		// clang-format on
		if (!sourceOrdered || !targetOrdered ||
			codePtSourceEnd - codePtSourceStart != codePtTargetEnd - codePtTargetStart)
			continue;
		for (int i = 0; i <= codePtSourceEnd - codePtSourceStart; i++)
			addReduction(codePtSourceStart + i, codePtTargetStart + i);
	}
	int values = eaSize(&m->SourceValue) < eaSize(&m->TargetValue) ? eaSize(&m->SourceValue) : eaSize(&m->TargetValue);
	for (int k = 0; k < values; k++)
		addReduction(charValueCodepoint(m->SourceValue[k]->CharValue), charValueCodepoint(m->TargetValue[k]->CharValue));
	// The whole range shares one target. An empty target gives code point 0, whose stored form has
	// no bytes, so UTF8ReduceString drops these characters.
	for (int k = 0; k < eaSize(&m->MapRangeTo); k++) {
		const CharRangeTo *r = m->MapRangeTo[k];
		int codePtSourceStart = charValueCodepoint(r->startChar), codePtSourceEnd = charValueCodepoint(r->endChar);
		int target = charValueCodepoint(r->targetChar);
		// clang-format off
		assert(codePtSourceStart <= codePtSourceEnd);
		// clang-format on
		for (int cp = codePtSourceStart; cp <= codePtSourceEnd; cp++)
			addReduction(cp, target);
	}
	for (int k = 0; k < eaSize(&m->MapValueTo); k++)
		addReduction(charValueCodepoint(m->MapValueTo[k]->sourceChar), charValueCodepoint(m->MapValueTo[k]->targetChar));

	// Chains, then every entry's UTF-8 form (filled here, so reducing never
	// writes to the table and threads may reduce at once).
	StashTableIterator it;
	// The first pass changes values but adds no keys, so the iteration is not disturbed. An entry
	// that is already resolved merely shortens the chains that run through it.
	StashElement el;
	stashGetIterator(stCodepointReductionInfo, &it);
	while (stashGetNextElement(&it, &el)) {
		ReductionInfo *info = (ReductionInfo *)stashElementGetPointer(el);
		info->uReducedCodepoint = resolveChain(stashElementGetIntKey(el), info);
	}
	stashGetIterator(stCodepointReductionInfo, &it);
	while (stashGetNextElement(&it, &el)) {
		ReductionInfo *info = (ReductionInfo *)stashElementGetPointer(el);
		encodeCodepoint(info->uReducedCodepoint, info->UTF8Encoded);
	}
}

// The next reducing call loads the map again.
void ReductionSetDestroyTable(void)
{
	destroyTableValues(&stCodepointReductionInfo);
}

static void loadReductionSetList(ReductionSetList *list)
{
	ParserLoadFiles(loadDir(), ".reduxmap", loadBin("CharReduction.bin"), LOAD_FLAGS, parse_ReductionSetList, list);
}

void LoadReductionMap(void)
{
	ReductionSetList *list = (ReductionSetList *)StructCreate(parse_ReductionSetList);
	loadReductionSetList(list);
	// Exactly one set is expected, and only the first is used.
	assert(eaSize(&list->eaReductionSets) == 1);
	if (eaSize(&list->eaReductionSets) >= 1 && !stCodepointReductionInfo) {
		// The table has to exist before TestReduction runs: the test calls the reducing functions,
		// which would come back to this loader if they found no table.
		ReductionSetBuildTable(list->eaReductionSets[0]);
		if (isDevelopmentMode())
			TestReduction(list->eaReductionSets[0]);
	}
	// Destroyed last because the self-test reads its cases from the set. The table keeps no
	// pointers into it.
	StructDestroy(parse_ReductionSetList, list);
}

// The check takes no lock, so the table should be loaded before several threads start reducing.
static void ensureReductionTable(void)
{
	if (!stCodepointReductionInfo)
		LoadReductionMap();
	// clang-format off
	assertmsg(stCodepointReductionInfo, "UTF8Reduce*** needs a .reduxmap file before it can be used. Make sure you have \"data/server/config/CharReduction.reduxmap\".");
	// clang-format on
}

// Replaces the content of the given EString, or creates one that the caller then has to destroy.
// The output is cleared before the text is read, so text must not point into it. A NULL text gives
// an empty result.
void UTF8ReduceString(const char *text, char **pestrReduced)
{
	ensureReductionTable();
	// clang-format off
	assert(pestrReduced);
	// clang-format on
	if (!pestrReduced)
		return;
	if (*pestrReduced)
		estrClear(pestrReduced);
	else
		estrCreate(pestrReduced);
	if (!text)
		return;
	for (const char *p = text; *p;) {
		const char *next;
		int cp = UTF8CodepointAt(p, &next);
		// Characters with an entry take its stored form; the others are copied byte for byte,
		// including a lead byte cut off by the terminator.
		const ReductionInfo *info = reductionEntry(cp);
		if (info)
			estrAppend2(pestrReduced, info->UTF8Encoded);
		else
			estrConcat(pestrReduced, p, (uint32_t)(next - p));
		p = next;
	}
}

// A code point without an entry is returned unchanged, 0 included.
int UTF8ReduceCodepoint(int codePt)
{
	ensureReductionTable();
	const ReductionInfo *info = reductionEntry(codePt);
	return info ? (int)info->uReducedCodepoint : codePt;
}

// Development check that a text with high bytes is already NFC.
static void checkNormalized(const char *text, int which, bool strStr)
{
	// Text without high bytes is plain ASCII, which NFC leaves as it is, so the cost of
	// normalizing is spared.
	if (!UTF8HasHighByte(text))
		return;
	char *estrTmp = NULL;
	estrStackCreate(&estrTmp, 256);
	UTF8NormalizeString(text, &estrTmp);
	// clang-format off
	if (!strStr && which == 0) {
		const char *pA = text;
		devassertmsgf(!strcmp(pA, estrTmp), "UTF8ReducedStrCmp() - pA wasn't pre-normalized. pA=\"%s\"", pA);
	} else if (!strStr) {
		const char *pB = text;
		devassertmsgf(!strcmp(pB, estrTmp), "UTF8ReducedStrCmp() - pB wasn't pre-normalized. pB=\"%s\"", pB);
	} else if (which == 0) {
		const char *pString1 = text;
		devassertmsgf(!strcmp(pString1, estrTmp), "UTF8ReducedStrStr() - pString1 wasn't pre-normalized. pString1=\"%s\"", pString1);
	} else {
		const char *pString2 = text;
		devassertmsgf(!strcmp(pString2, estrTmp), "UTF8ReducedStrStr() - pString2 wasn't pre-normalized. pString2=\"%s\"", pString2);
	}
	// clang-format on
	estrDestroy(&estrTmp);
}

// A character that reduces to nothing yields 0 here and still takes up one position, whereas
// UTF8ReduceString leaves it out.
static int reducedAt(const char *p, const char **next)
{
	int cp = UTF8CodepointAt(p, next);
	const ReductionInfo *info = reductionEntry(cp);
	return info ? (int)info->uReducedCodepoint : cp;
}

// Orders two NFC texts by their reduced code points without building reduced copies. Equal
// pointers, two NULLs included, compare equal; a single NULL sorts before any text.
int UTF8ReducedStrCmp(const char *a, const char *b)
{
	if (a == b)
		return 0;
	if (!a)
		return -1;
	if (!b)
		return 1;
	ensureReductionTable();
	checkNormalized(a, 0, false);
	checkNormalized(b, 1, false);
	while (*a && *b) {
		const char *na, *nb;
		// Each pointer moves on by the length of its own character, so a two-byte character can
		// match the one-byte character it reduces to. The result is the difference of the code
		// points, and callers should rely on its sign alone.
		int ra = reducedAt(a, &na), rb = reducedAt(b, &nb);
		if (ra != rb)
			return ra - rb;
		a = na, b = nb;
	}
	// At least one text has ended here. Both ended gives 0; "ab" against "abc" gives 0 - 99.
	return (int)(signed char)*a - (int)(signed char)*b;
}

// Returns a pointer into the original haystack, not into a reduced copy. The matched part may
// differ from the needle in byte length, so a caller cannot take strlen(needle) as its size. An
// empty needle matches at the start.
const char *UTF8ReducedStrStr(const char *haystack, const char *needle)
{
	if (!haystack || !needle)
		return NULL;
	if (!needle[0])
		return haystack;
	ensureReductionTable();
	checkNormalized(haystack, 0, true);
	checkNormalized(needle, 1, true);
	// Tries a match at every character. The steps go by whole characters, so a match cannot begin
	// in the middle of a well-formed one.
	for (const char *start = haystack; *start;) {
		const char *h = start, *n = needle;
		while (*h && *n) {
			const char *nh, *nn;
			if (reducedAt(h, &nh) != reducedAt(n, &nn))
				break;
			h = nh, n = nn;
		}
		// Only the needle's end decides, so a match that reaches the very end of the haystack
		// counts too.
		if (!*n)
			return start;
		UTF8CodepointAt(start, &start);
	}
	return NULL;
}

// ---- the self-test ----------------------------------------------------------------------

static int signOf(int v)
{
	return v < 0 ? -1 : v > 0 ? 1 : 0;
}

// Checks the loaded table against the cases stored in the set and reports each mismatch as an
// error on the set's file, then goes on with the next case.
void TestReduction(const ReductionSet *set)
{
	if (!set)
		return;
	char *estrReduced = NULL;
	UTF8ReduceString("", &estrReduced);
	// clang-format off
	assert(!strcmp("", estrReduced));
	// clang-format on
	const char *setName = set->Name ? set->Name : "";
	for (int i = 0; i < eaSize(&set->TestCase); i++) {
		const ReductionTestCase *tc = set->TestCase[i];
		const char *before = tc->Before ? tc->Before : "", *after = tc->After ? tc->After : "";
		UTF8ReduceString(before, &estrReduced);
		// Equals holds the expected sign of the comparison: 0 demands that the reduced Before is
		// the same as After, a nonzero value that they differ in that direction.
		if (signOf(strcmp(after, estrReduced)) == signOf(tc->Equals))
			continue;
		// Counts the characters both strings share from the start, in code points rather than
		// bytes, to show where they part.
		int index = 0;
		for (const char *x = estrReduced, *y = after; *x && *y;) {
			if (UTF8CodepointAt(x, &x) != UTF8CodepointAt(y, &y))
				break;
			index++;
		}
		ErrorFilenamef(__FILE__, __LINE__, set->Filename,
			"TestReduction - mismatch for charset %s at index %d in \"%s\" ==> \"%s\" != \"%s\"", setName, index, before,
			estrReduced, after);
	}
	// clang-format off
	assert(!UTF8ReducedStrCmp("", ""));
	// clang-format on
	for (int i = 0; i < eaSize(&set->TestCompare); i++) {
		// The same structure serves here with another meaning: Before and After are the two texts
		// to compare, and Equals is the sign UTF8ReducedStrCmp should give.
		const ReductionTestCase *tc = set->TestCompare[i];
		const char *s1 = tc->Before ? tc->Before : "", *s2 = tc->After ? tc->After : "";
		if (signOf(UTF8ReducedStrCmp(s1, s2)) != signOf(tc->Equals))
			ErrorFilenamef(__FILE__, __LINE__, set->Filename,
				"TestReduction - compare mismatch for charset %s in \"%s\" %d \"%s\"", setName, s1, tc->Equals, s2);
	}
	estrDestroy(&estrReduced);
}

// ---- start-up and the command ----------------------------------------------------------

void MakeCharsetBins(void)
{
	// Outside the mode for making bins nothing is loaded and no table is touched.
	if (!binIsMakeBinsMode())
		return;
	// LoadReductionMap builds and tests only when no table exists, so the old one has to go first.
	ReductionSetDestroyTable();
	LoadReductionMap();
	CharSetList *list = (CharSetList *)StructCreate(parse_CharSetList);
	loadCharSetList(list);
	// The live class table is set aside, since the builder refuses to run while one exists, and is
	// put back after the loop. Building and destroying a table for each charset runs the one-class
	// check on all of them, not only on the one for the supported languages.
	StashTable kept = stCodepointCharSetInfo;
	stCodepointCharSetInfo = NULL;
	for (int i = 0; i < eaSize(&list->eaCharSets); i++) {
		CharSetBuildClassTable(list->eaCharSets[i]);
		CharSetDestroyClassTable();
	}
	stCodepointCharSetInfo = kept;
	StructDestroy(parse_CharSetList, list);
}

// Shows the name without loading anything: until a class query has loaded a charset it prints
// "(null)".
AUTO_COMMAND ACMD_CATEGORY(debug) ACMD_COMMENT("Add a command to print the loaded charset name") ACMD_EXTERN_C;
void PrintCharSetName(void)
{
	printf_timed("Charset = %s\n", gpcLoadedCharSetName ? gpcLoadedCharSetName : "(null)");
}

