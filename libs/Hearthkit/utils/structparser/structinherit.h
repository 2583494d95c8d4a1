// Struct inheritance: a struct defined as a copy of a parent struct of the
// same table plus field overrides, kept in the struct's one optional
// INHERITANCE_STRUCT column.
//
// Minimal: the inheritance data table itself, the overrides and their
// application come later; a table names its own inheritance data table
// (any table with a "ParentName" text column).
#pragma once

#include "parsetable.h"

// The table's inheritance column: its first INHERITANCE_STRUCT row when
// that is an optional STRUCT column, else -1.
int StructInherit_GetColumn(ParseTable *pti);

// The parent's name kept in the struct's inheritance data ("ParentName"),
// or null (no inheritance column, a null struct or no inheritance data).
const char *StructInherit_GetParentName(ParseTable *pti, const void *structptr);

// Makes the child the parent (when given) with its own key and inheritance
// data; 1 on success, 0 without an inheritance column; 1 and no change for
// a child without inheritance data. Minimal: the overrides are not applied
// yet.
int StructInherit_Apply(ParseTable *pti, void *child, const void *parent);
// Minimal: records no overrides yet; true for a table and a struct.
int StructInherit_UpdateFromStruct(ParseTable *pti, void *child, int bIncludeNoTextSave);
