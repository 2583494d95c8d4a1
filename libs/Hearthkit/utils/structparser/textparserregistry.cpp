// Structs kept whole in the registry.
#include "textparserregistry.h"

#include <stdlib.h>
#include <string.h>

#include "RegistryReader.h"
#include "error.h"
#include "estring.h"
#include "faststring.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "textparserread.h"
#include "textparserwrite.h"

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
	if (rrReadInt(reader, lengthName, &length)) {
		char *text = (char *)malloc((size_t)length + 2);
		if (rrReadString(reader, valueName, text, (int)length + 1))
			result = ParserReadText(text, pti, structptr, 0, "ParserReadRegistryStringified", __func__, __LINE__);
		free(text);
	}
	rrDestroy(reader);
	return result;
}
