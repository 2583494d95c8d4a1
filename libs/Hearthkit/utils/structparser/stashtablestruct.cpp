// Stash tables of structs: the values go through the struct parser.
#include "stashtablestruct.h"

#include "superassert.h"
#include "textparser.h"

// Lets a stash table of structs be cleared or destroyed in one call: the field table travels
// through the stash as the callback's user data, and this callback destroys each value with it,
// passing over null values.
static void stashStructValueDestroy(void *value, void *valueTable)
{
	if (value && valueTable)
		StructDestroyVoid((struct ParseTable *)valueTable, value);
}

void stashTableClearStruct(StashTable pTable, StashKeyDestructor keyDstr, struct ParseTable *valueTable)
{
	if (!pTable)
		return;
	HK_CHECK(valueTable, "valueTable", NULL);
	stashTableClearExWithData(pTable, keyDstr, stashStructValueDestroy, valueTable);
}

void stashTableDestroyStruct(StashTable pTable, StashKeyDestructor keyDstr, struct ParseTable *valueTable)
{
	HK_CHECK(valueTable, "valTable", NULL);
	if (!pTable)
		return;
	HK_CHECK(valueTable, "valueTable", NULL);
	stashTableDestroyExWithData(pTable, keyDstr, stashStructValueDestroy, valueTable);
}
