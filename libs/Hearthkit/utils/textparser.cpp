// The struct parser's struct calls (minimal: see textparser.h).
#include <stddef.h>

#include "textparser.h"
#include "error.h"

static void textParserNotYet(const char *call, const char *file, int line)
{
	Errorf(1, file, line, "%s: field tables are not available yet", call);
}

int ParserGetTableSize(ParseTable *pti)
{
	return 0; // no table is registered yet
}

int ParserGetTableKeyColumn(ParseTable *pti)
{
	(void)pti;
	return -1; // no table is registered yet
}

const char *TokenStoreGetString(ParseTable *tpi, int column, const void *structptr, int index, void *unused)
{
	(void)tpi;
	(void)column;
	(void)structptr;
	(void)index;
	(void)unused;
	return NULL;
}

int StructInit_dbg(ParseTable *pti, void *structptr, const char *comment, const char *file, int line)
{
	(void)comment;
	if (structptr)
		textParserNotYet("StructInit_dbg", file, line);
	return 0;
}

void StructDeInitVoid(ParseTable *pti, void *structptr)
{
	if (structptr)
		textParserNotYet("StructDeInitVoid", __FILE__, __LINE__);
}

void StructDestroyVoid(ParseTable *pti, void *structptr)
{
	if (structptr)
		textParserNotYet("StructDestroyVoid", __FILE__, __LINE__);
}

int StructCopyVoid(ParseTable *pti, const void *source, void *dest, int copyFlags, uint64_t requiredMask,
	uint64_t excludedMask)
{
	if (source || dest)
		textParserNotYet("StructCopyVoid", __FILE__, __LINE__);
	return 0;
}

int StructOverride(ParseTable *pti, void *dest, const void *src, int appendArrays, int mergeKeyed, int copyFlags)
{
	if (src)
		textParserNotYet("StructOverride", __FILE__, __LINE__);
	return 0;
}
