// Clones of structs and the row-walking field initialiser.
#pragma once

#include "parsetable.h"

// A new struct of the table holding a copy of src (StructCopyVoid, copy
// flags 0); null for a null src, or when the copy fails (the new struct is
// destroyed). A null comment becomes "__StructClone_dbg called from
// file(line)" on tables with a creation-comment field.
void *StructClone_dbg(ParseTable *pti, const void *src, const char *comment, const char *file, int line);
#define StructClone(pti, src) StructClone_dbg((pti), (src), NULL, __FILE__, __LINE__)
// The same with copy flags 1 (bytes no field claims are not copied).
void *StructCloneFields_dbg(ParseTable *pti, const void *src, const char *comment, const char *file, int line);
#define StructCloneFields(pti, src) StructCloneFields_dbg((pti), (src), NULL, __FILE__, __LINE__)

// Initialises the struct row by row without the init plan: every row but
// TOK_UNOWNED ones through its type's initstruct (EArrays their array
// form, fixed arrays nothing). A creation-comment field gets a fixed text
// and the NO_CREATION_COMMENT alert is raised; then the table's fixup sees
// event 7.
void StructInitFields(ParseTable *pti, void *structptr);
