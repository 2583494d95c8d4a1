// JSON form of structs (see textparserjson.h).
#include "textparserjson.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "autorun.h"
#include "estring.h"
#include "json.h"
#include "memtrack.h"
#include "parsetableinfo.h"
#include "quickprintf.h"
#include "textparser.h"
#include "tokenstore.h"

static void *jsonTrackedMalloc(size_t size)
{
	return memTrackMalloc(size, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
}

static void jsonTrackedFree(void *ptr) { memTrackFree(ptr, MEMTRACK_BLOCK_ORDINARY); }

void ParserJSONInitHooks(void)
{
	JsonHooks hooks = {jsonTrackedMalloc, jsonTrackedFree};
	jsonInitHooks(&hooks);
}
AUTO_RUN(ParserJSONInitHooks, 120);

// The columns the minimal form handles: named data rows stored directly or
// as a single pointer.
static int columnIsScalar(ParseTable *tpi, int column)
{
	const ParseTable *row = &tpi[column];
	if (ParseTableRowIsHeader(tpi, column) || !row->name || !row->name[0] || (row->type & TOK_REDUNDANTNAME))
		return 0;
	int storage = TokenStoreGetStorageType(row->type);
	return storage == TOK_STORAGE_DIRECT_SINGLE || storage == TOK_STORAGE_INDIRECT_SINGLE;
}

// Tab, line feed, carriage return, quote and backslash escaped; UTF-8
// sequences as \u escapes (a surrogate pair above 0xFFFF); other printable
// ASCII and the bytes 11 and 12 kept; every other byte dropped.
static void appendEscaped(char **estr, const char *text)
{
	const unsigned char *s = (const unsigned char *)text;
	while (*s) {
		unsigned c = *s;
		if (c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\\') {
			char esc[2] = {'\\', c == '\t' ? 't' : c == '\n' ? 'n' : c == '\r' ? 'r' : (char)c};
			estrConcat(estr, esc, 2);
			s++;
		} else if ((c >= 32 && c < 127) || c == 11 || c == 12) {
			estrConcatChar(estr, (char)c, 1);
			s++;
		} else if (c >= 0xC0 && c < 0xF8) {
			int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
			unsigned cp = c & (0x3F >> extra);
			int ok = 1;
			for (int i = 1; i <= extra; i++) {
				if ((s[i] & 0xC0) != 0x80) {
					ok = 0;
					break;
				}
				cp = cp << 6 | (s[i] & 0x3F);
			}
			if (!ok) {
				s++;
				continue;
			}
			s += extra + 1;
			if (cp < 0x10000)
				estrConcatf(estr, "\\u%04x", cp);
			else if (cp < 0x110000) {
				cp -= 0x10000;
				estrConcatf(estr, "\\u%04x\\u%04x", 0xD800 + (cp >> 10), 0xDC00 + (cp & 0x3FF));
			}
		} else
			s++;
	}
}

static int writeValue(char **estr, ParseTable *tpi, int column, void *structptr)
{
	int err = 1;
	switch (TOK_GET_TYPE(tpi[column].type)) {
	case TOK_U8_X:
	case TOK_INT16_X:
	case TOK_INT_X:
	case TOK_BOOL_X:
	case TOK_BOOLFLAG_X:
	case TOK_TIMESTAMP_X:
	case TOK_LINENUM_X: estrConcatf(estr, "%d", (int)TokenStoreGetIntAuto(tpi, column, structptr, 0, &err)); return 1;
	case TOK_INT64_X: estrConcatf(estr, "\"%I64d\"", TokenStoreGetIntAuto(tpi, column, structptr, 0, &err)); return 1;
	case TOK_F32_X: {
		float f = TokenStoreGetF32(tpi, column, structptr, 0, &err);
		if (isfinite(f))
			estrConcatf(estr, "%g", (double)f);
		else
			estrAppend2(estr, "null"); // JSON has no infinity or NaN
		return 1;
	}
	case TOK_STRING_X:
	case TOK_CURRENTFILE_X:
	case TOK_FILENAME_X: {
		const char *text = TokenStoreGetString(tpi, column, structptr, 0, &err);
		estrConcatChar(estr, '"', 1);
		if (text)
			appendEscaped(estr, text);
		estrConcatChar(estr, '"', 1);
		return 1;
	}
	}
	return 0;
}

int ParserWriteJSON(char **estr, ParseTable *tpi, void *structptr, uint32_t options, uint32_t includeLow,
	uint32_t includeHigh, uint32_t excludeLow, uint32_t excludeHigh)
{
	(void)includeLow;
	(void)includeHigh;
	(void)excludeLow;
	(void)excludeHigh;
	if (!estr)
		return 0;
	const char *separator = (options & PARSERJSON_COMPACT) ? "," : ",\n";
	int first = 1;
	estrConcatChar(estr, '{', 1);
	for (int column = 0; tpi && structptr && !ParseTableRowIsTerminator(&tpi[column]); column++) {
		if (!columnIsScalar(tpi, column))
			continue;
		char *value = NULL;
		estrStackCreate(&value, 64);
		if (writeValue(&value, tpi, column, structptr)) {
			if (!first)
				estrAppend2(estr, separator);
			first = 0;
			estrConcatChar(estr, '"', 1);
			for (const char *n = tpi[column].name; *n; n++)
				estrConcatChar(estr, *n >= 'A' && *n <= 'Z' ? (char)(*n + 32) : *n, 1);
			estrAppend2(estr, "\":");
			estrAppend(estr, &value);
		}
		estrDestroy(&value);
	}
	estrConcatChar(estr, '}', 1);
	return 1;
}

// One member into its column; false with the message written.
static int readValue(const JsonItem *item, ParseTable *tpi, int column, void *structptr, char **error)
{
	const char *name = tpi[column].name;
	int kind = JSON_KIND(item);
	int err = 1;
	switch (TOK_GET_TYPE(tpi[column].type)) {
	case TOK_U8_X:
	case TOK_INT16_X: {
		int isU8 = TOK_GET_TYPE(tpi[column].type) == TOK_U8_X;
		int64_t v;
		if (kind == JSON_NUMBER) {
			if (!jsonNumberAsInt64(item, &v))
				return 0;
			if (isU8 ? (v < 0 || v > 255) : (v < -32768 || v > 32767)) {
				if (error)
					estrPrintf(error,
						isU8 ? "Could not convert value (%I64d) to U8 for field: %s"
							 : "Could not convert value (%I64d) to Int16 for field: %s",
						v, name);
				return 0;
			}
		} else if (kind == JSON_TRUE || kind == JSON_FALSE)
			v = kind == JSON_TRUE;
		else if (kind == JSON_STRING && item->valueString) {
			char *end;
			long parsed = strtol(item->valueString, &end, 0);
			if (end == item->valueString)
				break;
			v = isU8 ? (uint8_t)parsed : (int16_t)parsed;
		} else
			break;
		TokenStoreSetIntAuto(tpi, column, structptr, 0, isU8 ? (uint8_t)v : (int16_t)v, &err, NULL);
		return 1;
	}
	case TOK_INT_X:
	case TOK_INT64_X:
		if (kind == JSON_NUMBER) {
			// Out of range fails the member instead of reaching the store's
			// truncation check (the text is outside input); INT takes the
			// unsigned 32-bit values as the store does.
			int64_t v;
			if (!jsonNumberAsInt64(item, &v))
				return 0;
			if (TOK_GET_TYPE(tpi[column].type) == TOK_INT_X && (v < -2147483647ll - 1 || v > 4294967295ll))
				return 0;
			TokenStoreSetIntAuto(tpi, column, structptr, 0, v, &err, NULL);
		} else if (kind == JSON_TRUE || kind == JSON_FALSE)
			TokenStoreSetIntAuto(tpi, column, structptr, 0, kind == JSON_TRUE, &err, NULL);
		else if (kind == JSON_STRING && item->valueString) {
			char *end;
			long parsed = strtol(item->valueString, &end, 0);
			if (end == item->valueString)
				break;
			TokenStoreSetIntAuto(tpi, column, structptr, 0, (int32_t)parsed, &err, NULL);
		} else
			break;
		return 1;
	case TOK_F32_X:
		if (kind != JSON_NUMBER)
			break;
		TokenStoreSetF32(tpi, column, structptr, 0, (float)item->valueDouble, &err, NULL);
		return 1;
	case TOK_STRING_X:
		if (kind == JSON_NULL)
			return 1;
		if (kind != JSON_STRING)
			break;
		TokenStoreSetString(tpi, column, structptr, 0, item->valueString ? item->valueString : "", NULL, NULL, &err,
			NULL);
		return 1;
	}
	if (error)
		estrPrintf(error, "Could not convert struct value for field: %s", name);
	return 0;
}

void *ParserReadJSONItem(const JsonItem *item, ParseTable *tpi, char **errorEString)
{
	if (!tpi)
		return NULL;
	void *structptr = StructCreate(tpi);
	if (!structptr)
		return NULL;
	int ok = 1;
	if (!item || JSON_KIND(item) != JSON_OBJECT) {
		if (errorEString)
			estrPrintf(errorEString, "not a struct");
		ok = 0;
	}
	for (const JsonItem *member = ok ? item->child : NULL; member; member = member->next) {
		if (!member->name) {
			if (errorEString)
				estrPrintf(errorEString, "Invalid or incomplete struct member.");
			ok = 0;
			break;
		}
		int column;
		if (!ParserFindColumn(tpi, member->name, &column)) {
			char underscored[256];
			quick_sprintf(underscored, sizeof(underscored), "%s", member->name);
			for (char *c = underscored; *c; c++)
				if (*c == '-')
					*c = '_';
			if (!ParserFindColumn(tpi, underscored, &column))
				continue;
		}
		if (errorEString && *errorEString)
			estrClear(errorEString);
		int good = columnIsScalar(tpi, column) && readValue(member, tpi, column, structptr, errorEString);
		if (!good) {
			if (errorEString && !estrLength(errorEString))
				estrPrintf(errorEString, "Could not convert value for field: %s", tpi[column].name);
			ok = 0;
			break;
		}
	}
	if (!ok) {
		StructDestroy(tpi, structptr);
		return NULL;
	}
	return structptr;
}

void *ParserReadJSON(const char *text, ParseTable *tpi, char **errorEString)
{
	JsonItem *root = jsonParse(text);
	if (!root) {
		if (errorEString)
			estrPrintf(errorEString, "Invalid JSON");
		return NULL;
	}
	void *structptr = ParserReadJSONItem(root, tpi, errorEString);
	jsonDelete(root);
	return structptr;
}
