// Struct inheritance: a struct defined as a copy of a parent struct of the
// same table plus field overrides, kept in the struct's one optional
// INHERITANCE_STRUCT column.
//
// Minimal: the inheritance data table, the overrides and the rebuild of a
// child from its parent come later; until then no struct has a parent.
#pragma once

#include "parsetable.h"

// The table's inheritance column: its first INHERITANCE_STRUCT row when
// that is an optional STRUCT column, else -1.
int StructInherit_GetColumn(ParseTable *pti);

// The parent's name kept in the struct, or null (no inheritance column, a
// null struct or no inheritance data).
const char *StructInherit_GetParentName(ParseTable *pti, const void *structptr);
