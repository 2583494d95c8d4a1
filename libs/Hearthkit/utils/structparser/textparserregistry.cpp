// Structs kept in the registry, field by field or whole.
#include "textparserregistry.h"

#include <stdlib.h>
#include <string.h>

#include "RegistryReader.h"
#include "error.h"
#include "estring.h"
#include "faststring.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "superassert.h"
#include "textparserarrays.h"
#include "textparsercallbacks.h"
#include "textparserread.h"
#include "textparserwrite.h"

// Opens a reader for a key that the caller must release with rrDestroy, or returns null when the
// key can't be opened. A name starting with HKEY is taken as a full path; any other goes under the
// per-user software branch, so "Tools" becomes a subkey there.
static RegReader *openKey(const char *keyName)
{
	char path[260];
	if (!utils_strnicmp(keyName, "HKEY", 4))
		fast_strcpy_s(path, sizeof(path), keyName);
	else
		quick_sprintf(path, sizeof(path), "HKEY_CURRENT_USER\\SOFTWARE\\Veldane\\%s", keyName);
	RegReader *reader = rrCreate();
	if (!rrInitForKey(reader, path)) {
		rrDestroy(reader);
		return NULL;
	}
	return reader;
}

// The columns both forms take: named, not a further name of another
// column's storage, before the end row (the terminator).
static int registryColumn(ParseTable *pti, int column)
{
	if (ParseTableRowIsHeader(pti, column))
		return 0;
	uint32_t code = TOK_GET_TYPE(pti[column].type);
	if (code == TOK_START || code == TOK_END || code == TOK_IGNORE)
		return 0;
	return pti[column].name && pti[column].name[0] && !(pti[column].type & TOK_REDUNDANTNAME);
}

// Writes one string value per accepted column, named after the column. Returns 0 when the key
// can't be opened.
int ParserWriteRegistry(const char *keyName, ParseTable *pti, void *structptr, uint32_t includeLow,
	uint32_t includeHigh, uint32_t excludeLow, uint32_t excludeHigh)
{
	RegReader *reader = openKey(keyName);
	if (!reader)
		return 0;
	for (int i = 0; !ParseTableRowIsTerminator(&pti[i]); i++) {
		if (!registryColumn(pti, i))
			continue;
		uint32_t low = (uint32_t)pti[i].type, high = (uint32_t)(pti[i].type >> 32);
		// A column needs every include bit, but a single exclude bit drops it: with includeLow
		// 0x6, a column whose low bits are 0x2 is skipped. Two zero include masks accept all
		// columns.
		if ((includeLow || includeHigh) && ((low & includeLow) != includeLow || (high & includeHigh) != includeHigh))
			continue;
		if ((low & excludeLow) || (high & excludeHigh))
			continue;
		char *text = NULL;
		estrStackCreate(&text, 1024);
		if (TokenWriteText(pti, i, structptr, &text, 0)) {
			// 1023 characters plus the terminator just fill the 1024-byte buffer
			// ParserReadRegistry reads into, so keep the two sizes in step.
			if (estrLength(&text) > 1023)
				estrSetSize(&text, 1023);
			rrWriteString(reader, pti[i].name, text);
		}
		estrDestroy(&text);
	}
	rrDestroy(reader);
	return 1;
}

// Returns 1 only when every eligible column was found. A missing value leaves its field as it was
// and the loop goes on, so a partial read still fills the rest.
int ParserReadRegistry(const char *keyName, ParseTable *pti, void *structptr)
{
	RegReader *reader = openKey(keyName);
	int all = 1;
	for (int i = 0; !ParseTableRowIsTerminator(&pti[i]); i++) {
		uint32_t code = TOK_GET_TYPE(pti[i].type);
		if (code == TOK_END)
			break;
		if (ParseTableRowIsHeader(pti, i) || code == TOK_START)
			continue;
		if (!pti[i].name || !pti[i].name[0]) {
			assertmsg(0, "pti[i].name");
			continue;
		}
		if (!registryColumn(pti, i))
			continue;
		char buf[1024];
		// With no open key, each eligible column counts as missing, which makes the result 0.
		if (!reader || !rrReadString(reader, pti[i].name, buf, sizeof(buf))) {
			all = 0;
			continue;
		}
		field_readstring(buf, structptr, pti, i, 0);
	}
	if (reader)
		rrDestroy(reader);
	return all;
}

// Stores the whole struct as one text value plus its length, which ParserReadRegistryStringified
// checks. Both writes are tried, and failure of either gives 0.
int ParserWriteRegistryStringified(const char *keyName, ParseTable *pti, void *structptr, uint32_t includeLow,
	uint32_t includeHigh, uint32_t excludeLow, uint32_t excludeHigh, const char *valueName)
{
	RegReader *reader = openKey(keyName);
	if (!reader)
		return 0;
	char *text = NULL;
	estrCopy2(&text, "");
	ParserWriteText(&text, pti, structptr, 0, includeLow, includeHigh, excludeLow, excludeHigh, NULL);
	int ok = 1;
	if (!rrWriteString(reader, valueName, text)) {
		Errorf(1, __FILE__, __LINE__, "rrWriteString failure");
		ok = 0;
	}
	char lengthName[260];
	// The reading side builds the same name, so "Layout" pairs with "Layout_Length" in both
	// functions.
	quick_sprintf(lengthName, sizeof(lengthName), "%s_Length", valueName);
	if (!rrWriteInt(reader, lengthName, (uint32_t)strlen(text))) {
		Errorf(1, __FILE__, __LINE__, "rrWriteInt failure");
		ok = 0;
	}
	estrDestroy(&text);
	rrDestroy(reader);
	return ok;
}

int ParserReadRegistryStringified(const char *keyName, ParseTable *pti, void *structptr, const char *valueName)
{
	RegReader *reader = openKey(keyName);
	if (!reader)
		return 0;
	char lengthName[260];
	quick_sprintf(lengthName, sizeof(lengthName), "%s_Length", valueName);
	uint32_t length = 0;
	int result = 0;
	// The length is outside input: bounded, and the text must have it.
	if (rrReadInt(reader, lengthName, &length) && length <= 16u * 1024 * 1024) {
		char *text = (char *)malloc((size_t)length + 2);
		// For length 5 the block is 7 bytes, the read may use 6, and the text must measure exactly
		// 5. A stored length of 0 still ends in 0, since ParserReadText rejects empty text.
		if (text && rrReadString(reader, valueName, text, (int)length + 1) && strlen(text) == length)
			result = ParserReadText(text, pti, structptr, 0, "ParserReadRegistryStringified", __func__, __LINE__);
		free(text);
	}
	rrDestroy(reader);
	return result;
}
