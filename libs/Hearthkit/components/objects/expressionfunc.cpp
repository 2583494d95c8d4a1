// The expression language's function registry (minimal: see expressionfunc.h).
#include "expressionfunc.h"

#include "earray.h"
#include "faststring.h"
#include "memtrack.h"
#include "stringcache.h"
#include "superassert.h"

uint32_t exprFuncGetCRCByName(const char *name)
{
	(void)name;
	return 0;
}

static int sRegistrations;
static int sDescriptors;

void exprRegisterFunctionArray(ExprFuncDesc *descs, int count, int codesAlreadySet)
{
	(void)descs, (void)codesAlreadySet;
	sRegistrations++;
	if (count > 0)
		sDescriptors += count;
}

int exprFunctionArrayRegistrations(void)
{
	return sRegistrations;
}

int exprFunctionDescriptorCount(void)
{
	return sDescriptors;
}

struct ExprFuncTable {
	const char *name;  // pooled
	const char **tags; // EArray of pooled tags
};

static ExprFuncTable **sFuncTables;

ExprFuncTable *exprFuncTableGetByName(const char *name)
{
	for (int i = 0; name && i < eaSize(&sFuncTables); i++)
		if (!fast_stricmp(sFuncTables[i]->name, name))
			return sFuncTables[i];
	return NULL;
}

ExprFuncTable *exprFuncTableCreate_dbg(const char *name, const char *file, int line)
{
	if (exprFuncTableGetByName(name))
		assertmsgf(0, "Two Function tables named %s", name);
	ExprFuncTable *table = (ExprFuncTable *)memTrackCalloc(1, sizeof(ExprFuncTable), MEMTRACK_BLOCK_ORDINARY, file, line);
	table->name = allocAddString(name ? name : "");
	eaPush(&sFuncTables, table);
	return table;
}

void exprFuncTableAddTag(ExprFuncTable *table, const char *tag)
{
	if (!table || !tag || exprFuncTableHasTag(table, tag))
		return;
	eaPush(&table->tags, allocAddString(tag));
}

int exprFuncTableHasTag(const ExprFuncTable *table, const char *tag)
{
	for (int i = 0; table && tag && i < eaSize(&table->tags); i++)
		if (!fast_stricmp(table->tags[i], tag))
			return 1;
	return 0;
}
