// Stash tables whose values are structs of one field table: clearing and
// destroying them destroys each value through the struct parser.
#pragma once

#include "stashtable.h"

struct ParseTable;

// As stashTableClearEx and stashTableDestroyEx, each non-null value destroyed
// as a struct of valueTable (asserted present).
void stashTableClearStruct(StashTable pTable, StashKeyDestructor keyDstr, struct ParseTable *valueTable);
void stashTableDestroyStruct(StashTable pTable, StashKeyDestructor keyDstr, struct ParseTable *valueTable);
