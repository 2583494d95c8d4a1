/*
 * Orders and searches arrays of struct pointers by their key column, and turns a struct's key into
 * text. The three ParserGet...Function selectors map a column's type to a comparator. Sorting
 * comparators take two array slots, while searching ones take the address of a loose key and one
 * slot. All of them read the table and column from the ParserCompareContext passed as context.
 * ParserGetKeyString_dbg reads the key through the table's index information, or through the
 * object path functions when there is none. The last part keeps a process-wide list of load calls,
 * described by its own parse tables.
 */
#include "textparserkeycompare.h"

#include <stddef.h>
#include <string.h>

#include "ReferenceSystem.h"
#include "error.h"
#include "estring.h"
#include "estringutil.h"
#include "file.h"
#include "objPath.h"
#include "parsetableinfo.h"
#include "quickprintf.h"
#include "structcompare.h"
#include "structdefines.h"
#include "superassert.h"
#include "textparser.h"
#include "textparsercallbacks.h"
#include "tokenstore.h"
#include "utils.h"

// Only ASCII capitals are folded, whatever the locale. The signed cast gives bytes from 0x80 up
// negative values on every platform, so they order before all ASCII and even before the
// terminator: byte 0xE9 counts as -23.
static inline int foldKeyByte(char c)
{
	int v = (signed char)c;
	return (v >= 'A' && v <= 'Z') ? v + ('a' - 'A') : v;
}

// Gives the difference of the first folded bytes that differ, so callers may rely on the sign
// alone. "Ab" and "aB" give 0; "ab" against "abc" gives 0 - 99 = -99. Null counts as an empty text
// here; reference names that must tell the two apart go through compareNamesNullFirst.
int ParserCompareKeyTexts(const char *a, const char *b)
{
	if (a == b)
		return 0;
	if (!a)
		a = "";
	if (!b)
		b = "";
	for (;; a++, b++) {
		int ca = foldKeyByte(*a), cb = foldKeyByte(*b);
		if (ca != cb)
			return ca - cb;
		// Both bytes are equal at this point, so a zero means both texts ended together. A text
		// that ends earlier has already left through the difference above.
		if (!ca)
			return 0;
	}
}

// Compared rather than subtracted, because a 64-bit difference can overflow or lose its sign when
// cut down to int.
static inline int cmpInt64(int64_t a, int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

static inline const ParserCompareContext *ctxOf(void *context) { return (const ParserCompareContext *)context; }
// Comparators receive the address of an array slot, not the struct, so one dereference gives the
// struct pointer.
static inline const void *elemOf(const void *address) { return *(const void *const *)address; }

// Widening to 64 bits lets one comparator serve the 8, 16, 32 and 64-bit columns.
static inline int64_t intKey(const ParserCompareContext *c, const void *elem)
{
	return TokenStoreGetIntAuto(c->tpi, c->column, elem, 0, NULL);
}
static inline const char *stringKey(const ParserCompareContext *c, const void *elem)
{
	return TokenStoreGetString(c->tpi, c->column, elem, 0, NULL);
}
static inline const char *refKey(const ParserCompareContext *c, const void *elem)
{
	return TokenStoreGetRefString(c->tpi, c->column, elem);
}

int ParserCompareIntKeys(void *context, const void *a, const void *b)
{
	const ParserCompareContext *c = ctxOf(context);
	return cmpInt64(intKey(c, elemOf(a)), intKey(c, elemOf(b)));
}

int ParserCompareStringKeys(void *context, const void *a, const void *b)
{
	const ParserCompareContext *c = ctxOf(context);
	return ParserCompareKeyTexts(stringKey(c, elemOf(a)), stringKey(c, elemOf(b)));
}

// Null names order first; two nulls are equal.
static int compareNamesNullFirst(const char *a, const char *b)
{
	if (!a || !b)
		return (a ? 1 : 0) - (b ? 1 : 0);
	return ParserCompareKeyTexts(a, b);
}

int ParserCompareReferenceKeys(void *context, const void *a, const void *b)
{
	const ParserCompareContext *c = ctxOf(context);
	return compareNamesNullFirst(refKey(c, elemOf(a)), refKey(c, elemOf(b)));
}

// The key sub-struct: its address when embedded, else the stored pointer.
static inline const void *structKey(const ParserCompareContext *c, const void *elem)
{
	// A null element gives a null key without reaching the token store.
	return elem ? TokenStoreGetPointer(c->tpi, c->column, elem, 0, NULL) : NULL;
}

int ParserCompareStructKeys(void *context, const void *a, const void *b)
{
	const ParserCompareContext *c = ctxOf(context);
	return StructCompare((ParseTable *)c->tpi[c->column].subtable, structKey(c, elemOf(a)), structKey(c, elemOf(b)), 0, 0,
		0);
}

// The key is read as eight bytes even though the column is 32-bit, so callers must pass the
// address of an int64_t, never of an int.
int ParserCompareInt64ToIntKey(void *context, const void *key, const void *b)
{
	return cmpInt64(*(const int64_t *)key, intKey(ctxOf(context), elemOf(b)));
}

int ParserCompareInt64ToInt64Key(void *context, const void *key, const void *b)
{
	return cmpInt64(*(const int64_t *)key, intKey(ctxOf(context), elemOf(b)));
}

// The number is compared as decimal text, because the array is ordered by text: 10 comes before 9
// here, since '1' - '9' is -8. The longest value, with sign and terminator, takes 21 bytes, so 32
// are enough.
int ParserCompareInt64ToStringKey(void *context, const void *key, const void *b)
{
	char text[32];
	quick_sprintf(text, sizeof(text), "%I64d", *(const int64_t *)key);
	return ParserCompareKeyTexts(text, stringKey(ctxOf(context), elemOf(b)));
}

int ParserCompareInt64ToReferenceKey(void *context, const void *key, const void *b)
{
	const char *name = refKey(ctxOf(context), elemOf(b));
	// Nameless elements stand at the front of the sorted array, so any number orders after them
	// and the search moves on.
	if (!name)
		return 1;
	char text[32];
	quick_sprintf(text, sizeof(text), "%I64d", *(const int64_t *)key);
	return ParserCompareKeyTexts(text, name);
}

int ParserCompareTextToStringKey(void *context, const void *key, const void *b)
{
	return ParserCompareKeyTexts(*(const char *const *)key, stringKey(ctxOf(context), elemOf(b)));
}

int ParserCompareTextToReferenceKey(void *context, const void *key, const void *b)
{
	const char *text = *(const char *const *)key;
	const char *name = refKey(ctxOf(context), elemOf(b));
	if (!text)
		return name ? -1 : 0;
	if (!name)
		return -1;
	return ParserCompareKeyTexts(text, name);
}

// The text an integer key is searched with: an enum name of the key column
// stands for its value.
static const char *intKeySearchText(const ParserCompareContext *c, const char *text)
{
	if (!text)
		return "";
	const StaticDefine *list = (const StaticDefine *)ParserGetColumnStaticDefines(c->tpi, c->column);
	// The lookup gives the value as text, which the callers then convert like a typed number. A
	// text that is no enum name is passed through unchanged, so both "3" and the name that stands
	// for 3 find the same element.
	const char *value = list ? StaticDefineLookup(list, text) : NULL;
	return value ? value : text;
}

int ParserCompareIntKeyText(void *context, const void *key, const void *b)
{
	const ParserCompareContext *c = ctxOf(context);
	int value = fastAtoi(intKeySearchText(c, *(const char *const *)key));
	return cmpInt64(value, TokenStoreGetIntAuto(c->tpi, c->column, elemOf(b), 0, NULL));
}

// Differs from ParserCompareIntKeyText only in the 64-bit conversion, which keeps keys beyond the
// int range whole.
int ParserCompareInt64KeyText(void *context, const void *key, const void *b)
{
	const ParserCompareContext *c = ctxOf(context);
	int64_t value = fastAtoi64(intKeySearchText(c, *(const char *const *)key));
	return cmpInt64(value, TokenStoreGetIntAuto(c->tpi, c->column, elemOf(b), 0, NULL));
}

int ParserCompareTextToStructKey(void *context, const void *key, const void *b)
{
	const ParserCompareContext *c = ctxOf(context);
	char *text = NULL;
	// The element's key is written out anew for each comparison and freed below, so a search costs
	// one text per probe. If nothing is written, text stays null and compares as empty.
	nonarray_writestring(c->tpi, c->column, elemOf(b), 0, &text, 0, 0, 0, __FILE__, __LINE__);
	int result = ParserCompareKeyTexts(*(const char *const *)key, text);
	estrDestroy(&text);
	return result;
}

// The comparator for sorting two elements, or null when the column's type cannot be a key; callers
// must test for null. 8 and 16-bit columns can be sorted through this, but the two search
// selectors below give null for them.
ParserCompareFieldFunction ParserGetCompareFunction(ParseTable *tpi, int column)
{
	if (!tpi || column < 0)
		return NULL;
	switch (TOK_GET_TYPE(tpi[column].type)) {
	case TOK_U8_X:
	case TOK_INT16_X:
	case TOK_INT_X:
	case TOK_INT64_X: return ParserCompareIntKeys;
	case TOK_STRING_X:
	case TOK_CURRENTFILE_X:
	case TOK_FILENAME_X: return ParserCompareStringKeys;
	case TOK_REFERENCE_X: return ParserCompareReferenceKeys;
	case TOK_STRUCT_X: return ParserCompareStructKeys;
	default: return NULL;
	}
}

// For searches whose key is an int64_t. Struct keys have no integer form and give null.
ParserCompareFieldFunction ParserGetCompareIntKeyFunction(ParseTable *tpi, int column)
{
	if (!tpi || column < 0)
		return NULL;
	switch (TOK_GET_TYPE(tpi[column].type)) {
	case TOK_INT_X: return ParserCompareInt64ToIntKey;
	case TOK_INT64_X: return ParserCompareInt64ToInt64Key;
	case TOK_STRING_X:
	case TOK_CURRENTFILE_X:
	case TOK_FILENAME_X: return ParserCompareInt64ToStringKey;
	case TOK_REFERENCE_X: return ParserCompareInt64ToReferenceKey;
	default: return NULL;
	}
}

// For searches whose key is a text; the comparators expect the address of the char pointer, not
// the pointer itself.
ParserCompareFieldFunction ParserGetKeyCompareFunction(ParseTable *tpi, int column)
{
	if (!tpi || column < 0)
		return NULL;
	switch (TOK_GET_TYPE(tpi[column].type)) {
	case TOK_INT_X: return ParserCompareIntKeyText;
	case TOK_INT64_X: return ParserCompareInt64KeyText;
	case TOK_STRING_X:
	case TOK_CURRENTFILE_X:
	case TOK_FILENAME_X: return ParserCompareTextToStringKey;
	case TOK_REFERENCE_X: return ParserCompareTextToReferenceKey;
	case TOK_STRUCT_X: return ParserCompareTextToStructKey;
	default: return NULL;
	}
}

// ---- key texts ---------------------------------------------------------------------

static bool keyNeedsEscaping(const char *key) { return strpbrk(key, "\"\\\n") != NULL; }

static void reportBadEscapingKey(const char *key, ParseTable *tpi, const char *prefix, const char *file, int line)
{
	ErrorOrAlert("BAD_ESCAPING_KEY", file, line,
		"%sFound %s, key for %s. It contains characters that would need to be escaped. Please tell the Hearthkit "
		"maintainers.",
		prefix, key, ParserGetTableName(tpi));
}

// False means no key: a null or empty text appends nothing. Characters that need escaping are only
// reported, and only in development mode; the key is still appended as it is and counts as
// success.
static bool appendTextKey(ParseTable *tpi, const char *key, char **out, bool escaped, const char *file, int line)
{
	if (!key || !key[0])
		return false;
	if (escaped) {
		estrAppendEscaped_dbg(out, key, file, line);
		return true;
	}
	if (isDevelopmentMode() && keyNeedsEscaping(key))
		reportBadEscapingKey(key, tpi, "", file, line);
	estrAppend2_dbg(out, key, file, line);
	return true;
}

// A struct key: the key sub-struct through its column's string writer.
static bool appendStructKey(ParseTable *tpi, int column, const void *structptr, char **out, bool escaped, const char *file,
	int line)
{
	char *text = NULL;
	// The key goes to a temporary text first, so that the empty test and the escaping see the key
	// alone and not what *out already holds. The text is freed on both outcomes.
	bool ok = nonarray_writestring(tpi, column, structptr, 0, &text, 0, 0, 0, file, line) > 0 &&
		appendTextKey(tpi, text, out, escaped, file, line);
	estrDestroy(&text);
	return ok;
}

// Appends to *out and keeps what is there. The escaped flag touches only text, reference and
// struct keys; useEnumNames only integers of up to 32 bits.
bool ParserGetKeyString_dbg(ParseTable *tpi, const void *structptr, char **out, bool escaped, bool useEnumNames,
	const char *file, int line)
{
	if (!tpi || !structptr)
		return false;
	ParseTableInfo *info = ParserGetTableInfoInternal(tpi);
	if (!info || !info->indexCompareType || info->keycolumn < 0) {
		// The old length shows whether a key was really added, and where it begins. With "abc"
		// already in *out, before is 3 and the check below looks from the fourth byte on, so
		// quotes in earlier text raise no report.
		size_t before = estrLength(out);
		if (escaped)
			return objGetEscapedKeyEString(tpi, structptr, out);
		if (!objGetKeyEString(tpi, structptr, out) || estrLength(out) == before)
			return false;
		if (isDevelopmentMode() && keyNeedsEscaping(*out + before))
			reportBadEscapingKey(*out + before, tpi, "(old school) ", file, line);
		return true;
	}
	// The field is read directly at its offset, so indexCompareType must agree with the field's
	// real storage: each case below casts to a different width or indirection.
	const char *p = (const char *)structptr + info->keyOffset;
	int value;
	switch (info->indexCompareType) {
	// Cases 1 to 3 leave the switch with value set and share the enum or decimal output at the
	// end; the other cases return by themselves.
	case 1: value = *(const uint8_t *)p; break;
	case 2: value = *(const int16_t *)p; break;
	case 3: value = *(const int32_t *)p; break;
	case 4: estrConcatf_dbg(out, file, line, "%I64d", *(const int64_t *)p); return true;
	// The characters lie inside the struct itself, so p is the text; in case 6 the field holds a
	// pointer to it.
	case 5: return appendTextKey(tpi, p, out, escaped, file, line);
	case 6: return appendTextKey(tpi, *(const char *const *)p, out, escaped, file, line);
	case 7: return appendTextKey(tpi, RefSystem_StringFromHandle((const RefHandle *)p), out, escaped, file, line);
	case 8:
	case 9: return appendStructKey(tpi, info->keycolumn, structptr, out, escaped, file, line);
	default:
		superassertf("0", "Unsupported compare type %d in ParserGetKeyString", 1, file, line, info->indexCompareType);
		return false;
	}
	const StaticDefine *list =
		useEnumNames ? (const StaticDefine *)ParserGetColumnStaticDefines(tpi, info->keycolumn) : NULL;
	// A value without a name in the list falls back to its decimal form, so an integer key always
	// yields some text.
	const char *name = list ? StaticDefineIntRevLookup(list, value) : NULL;
	if (name)
		estrAppend2_dbg(out, name, file, line);
	else
		estrConcatf_dbg(out, file, line, "%d", value);
	return true;
}

// Meant for messages: the result lies in one static buffer that later calls overwrite, so copy it
// if it must last. A null table or one without a key column gives "unknown".
const char *ParserGetStructKeyText(ParseTable *tpi, const void *structptr)
{
	static char buffer[256];
	int column = tpi ? ParserGetTableKeyColumn(tpi) : -1;
	if (column < 0)
		return "unknown";
	char *text = NULL;
	nonarray_writestring(tpi, column, structptr, 0, &text, 0, 0, 0, __FILE__, __LINE__);
	if (estrLength(&text)) {
		strncpy(buffer, text, sizeof(buffer) - 1);
		// strncpy adds no terminator when the text fills the space, so a key of 300 bytes comes
		// out as its first 255.
		buffer[sizeof(buffer) - 1] = 0;
	}
	estrDestroy(&text);
	return buffer;
}

// Silent unless the table carries an illegalTextMessage. The longer message needs both the parent
// table and the field name; with either missing, only the table itself is named.
void ParserReportIllegalTextTable(ParseTable *parentTable, const char *fieldName, ParseTable *tpi)
{
	ParseTableInfo *info = tpi ? ParserGetTableInfoInternal(tpi) : NULL;
	if (!info || !info->illegalTextMessage)
		return;
	if (parentTable && fieldName)
		Errorf(1, __FILE__, __LINE__,
			"Illegal tpi \"%s\" (field \"%s\" in parent tpi \"%s\") for text writing. Error String \"%s\"",
			ParserGetTableName(tpi), fieldName, ParserGetTableName(parentTable), info->illegalTextMessage);
	else
		Errorf(1, __FILE__, __LINE__, "Illegal tpi \"%s\" for text writing. Error string: \"%s\"", ParserGetTableName(tpi),
			info->illegalTextMessage);
}

const char *ParserGetTableNameOrNull(ParseTable *tpi) { return tpi ? ParserGetTableName(tpi) : NULL; }

// ---- load-call records ------------------------------------------------------------------

// clang-format off
ParseTable parse_ParserLoadFilesOccurrence[] = {
	{ "ParserLoadFilesOccurrence", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(ParserLoadFilesOccurrence), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Dirs", TOK_STRING_X | TOK_INDIRECT, offsetof(ParserLoadFilesOccurrence, Dirs), 0, NULL, 0, NULL },
	{ "Mask", TOK_STRING_X | TOK_INDIRECT, offsetof(ParserLoadFilesOccurrence, Mask), 0, NULL, 0, NULL },
	{ "ParseTableName", TOK_STRING_X | TOK_INDIRECT, offsetof(ParserLoadFilesOccurrence, ParseTableName), 0, NULL, 0, NULL },
	{ "WasResourceLoader", TOK_U8_X, offsetof(ParserLoadFilesOccurrence, WasResourceLoader), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// Occurrences is an array of pointers to separately created records, each described by the table
// above, which must therefore be defined first.
ParseTable parse_ParserLoadFilesOccurrenceList[] = {
	{ "ParserLoadFilesOccurrenceList", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(ParserLoadFilesOccurrenceList), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Occurrences", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(ParserLoadFilesOccurrenceList, Occurrences),
		sizeof(ParserLoadFilesOccurrence), parse_ParserLoadFilesOccurrence, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

static ParserLoadFilesOccurrenceList sLoadFilesOccurrences;

// Runs at the start of every record call, before StructCreate uses the table; the flags make each
// registration happen once. Each flag is set before its call, so a nested entry would not register
// again.
static void registerLoadFilesTables(void)
{
	static bool occurrenceDone, listDone;
	if (!occurrenceDone) {
		occurrenceDone = true;
		ParserSetTableInfoEx(parse_ParserLoadFilesOccurrence, sizeof(ParserLoadFilesOccurrence),
			"ParserLoadFilesOccurrence", NULL, "textparserUtils", 5);
	}
	if (!listDone) {
		listDone = true;
		ParserSetTableInfoEx(parse_ParserLoadFilesOccurrenceList, sizeof(ParserLoadFilesOccurrenceList),
			"ParserLoadFilesOccurrenceList", NULL, "textparserUtils", 5);
	}
}

// Every call adds a record, also for a repeated directory and mask. The list takes over the new
// struct, and nothing here frees it.
void ParserRecordLoadFilesOccurrence(const char *dirs, const char *mask, ParseTable *tpi)
{
	registerLoadFilesTables();
	ParseTable *pti = parse_ParserLoadFilesOccurrence;
	ParserLoadFilesOccurrence *rec = (ParserLoadFilesOccurrence *)StructCreate(pti);
	if (!rec)
		return;
	// Rows 2, 3 and 4: Dirs, Mask, ParseTableName.
	const char *texts[3] = {dirs, mask, ParserGetTableName(tpi)};
	// A null text is skipped, leaving its column as StructCreate made it. The index 2 + i ties
	// this loop to the row order of the table, so a row inserted before ParseTableName would send
	// texts to the wrong columns.
	for (int i = 0; i < 3; i++)
		if (texts[i])
			TokenStoreSetString(pti, 2 + i, rec, 0, texts[i], NULL, NULL, NULL, NULL);
	eaPush(&sLoadFilesOccurrences.Occurrences, rec);
}

// Hands out the live list, not a copy. A later record may move the array as it grows, so read
// Occurrences again instead of keeping it.
ParserLoadFilesOccurrenceList *ParserGetLoadFilesOccurrences(void) { return &sLoadFilesOccurrences; }
