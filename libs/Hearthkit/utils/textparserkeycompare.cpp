#include "textparserkeycompare.h"

#include "quickprintf.h"
#include "tokenstore.h"

static inline int foldKeyByte(char c)
{
	int v = (signed char)c;
	return (v >= 'A' && v <= 'Z') ? v + ('a' - 'A') : v;
}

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
		if (!ca)
			return 0;
	}
}

static inline int cmpInt64(int64_t a, int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

static inline const ParserCompareContext *ctxOf(void *context) { return (const ParserCompareContext *)context; }
static inline const void *elemOf(const void *address) { return *(const void *const *)address; }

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

int ParserCompareInt64ToIntKey(void *context, const void *key, const void *b)
{
	return cmpInt64(*(const int64_t *)key, intKey(ctxOf(context), elemOf(b)));
}

int ParserCompareInt64ToInt64Key(void *context, const void *key, const void *b)
{
	return cmpInt64(*(const int64_t *)key, intKey(ctxOf(context), elemOf(b)));
}

int ParserCompareInt64ToStringKey(void *context, const void *key, const void *b)
{
	char text[32];
	quick_sprintf(text, sizeof(text), "%I64d", *(const int64_t *)key);
	return ParserCompareKeyTexts(text, stringKey(ctxOf(context), elemOf(b)));
}

int ParserCompareInt64ToReferenceKey(void *context, const void *key, const void *b)
{
	const char *name = refKey(ctxOf(context), elemOf(b));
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
	default: return NULL;
	}
}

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
