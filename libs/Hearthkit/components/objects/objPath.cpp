// Object paths (minimal: see objPath.h).
#include "objPath.h"

#include <string.h>

#include "error.h"
#include "estring.h"
#include "estringutil.h"
#include "faststring.h"
#include "file.h"
#include "objectpath.h"
#include "parsetableinfo.h"
#include "textparserarrays.h"
#include "ReferenceSystem.h"
#include "memorypool.h"
#include "objPath_h_ast.h"

bool objGetKeyEString(struct ParseTable *tpi, const void *structptr, char **out)
{
	int column = tpi ? ParserGetTableKeyColumn(tpi) : -1;
	if (column < 0 || !structptr)
		return false;
	return FieldWriteText_dbg(tpi, column, structptr, 0, out, 16, __FILE__, __LINE__) > 0;
}

bool objGetEscapedKeyEString(struct ParseTable *tpi, const void *structptr, char **out)
{
	char *key = NULL;
	bool ok = objGetKeyEString(tpi, structptr, &key) && estrLength(&key);
	if (ok) {
		if (isDevelopmentMode() && strpbrk(key, "\"\\\n"))
			ErrorOrAlert("BAD_ESCAPING_KEY", __FILE__, __LINE__,
				"Escaping %s to act as a key for %s. It contains characters that would need to be escaped.", key,
				ParserGetTableName(tpi));
		estrAppendEscaped(out, key);
	}
	estrDestroy(&key);
	return ok;
}

bool objGetKeyString(struct ParseTable *tpi, const void *structptr, char *buffer, int length)
{
	if (!buffer || length <= 0)
		return false;
	buffer[0] = 0;
	char *key = NULL;
	bool ok = objGetKeyEString(tpi, structptr, &key);
	if (ok) {
		size_t n = estrLength(&key);
		if (n > (size_t)length - 1)
			n = (size_t)length - 1;
		memcpy(buffer, key, n);
		buffer[n] = 0;
	}
	estrDestroy(&key);
	return ok;
}

bool objGetKeyInt(struct ParseTable *tpi, const void *structptr, int *out)
{
	char key[301];
	if (out)
		*out = 0;
	if (!objGetKeyString(tpi, structptr, key, sizeof(key)))
		return false;
	if (out)
		*out = fast_atoi(key);
	return true;
}

bool objPathResolveFieldEx(const char *path, struct ParseTable *table, void *structptr, struct ParseTable **tableOut,
	int *columnOut, void **structOut, int *indexOut, uint32_t flags, char **errorText)
{
	int column = -2;
	if (!ParserResolvePath(path, table, structptr, tableOut, &column, structOut, indexOut, NULL, errorText, NULL, NULL,
			flags))
		return false;
	if (columnOut)
		*columnOut = column;
	return column >= -1;
}

bool objPathResolveField(const char *path, struct ParseTable *table, void *structptr, struct ParseTable **tableOut,
	int *columnOut, void **structOut, int *indexOut, uint32_t flags)
{
	return objPathResolveFieldEx(path, table, structptr, tableOut, columnOut, structOut, indexOut, flags, NULL);
}

// ---- Named queries ---------------------------------------------------------------

MP_DEFINE(NamedPathQueryAndResult);

void objPathInitQueryPool(void)
{
	MP_CREATE(NamedPathQueryAndResult, 256);
	ParserSetTableMemPool(parse_NamedPathQueryAndResult, &memPoolNamedPathQueryAndResult);
}
AUTO_RUN(objPathInitQueryPool, 160);

void objPathRegisterNamedQueries(void)
{
	RefSystem_RegisterDictionary("NamedPathQuery", 0, parse_NamedPathQuery, 1, 0, nullptr, __FILE__, __LINE__);
}
AUTO_RUN(objPathRegisterNamedQueries, 660);

NamedPathQuery *objPathFindNamedQuery(const char *name)
{
	return name ? (NamedPathQuery *)RefSystem_ReferentFromString("NamedPathQuery", name) : nullptr;
}

bool objPathGetEString(const char *path, struct ParseTable *table, void *structptr, char **out, char **errorText)
{
	ParseTable *fieldTable = NULL;
	void *fieldStruct = NULL;
	int column = -1, index = 0;
	if (!objPathResolveFieldEx(path, table, structptr, &fieldTable, &column, &fieldStruct, &index, 0, errorText) ||
		column < 0 || !fieldTable || !fieldStruct)
		return false;
	estrClear(out);
	return FieldWriteText(fieldTable, column, fieldStruct, index, out, 0) != 0;
}
