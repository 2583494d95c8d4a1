// Source-control helpers.
//
// minimal: the overridable credential getters only; the source-control
// wrapper, its command-line splitter and its struct columns come later.
#pragma once

#include "latelink.h"

#ifdef __cplusplus
extern "C" {
#endif

// Overridable: the user name and password the source-control wrapper passes
// on. The defaults return null (no built-in credentials), so the wrapper
// fails without credentials until a program supplies its own.
LATELINK char *SVN_GetUserName(void);
LATELINK char *SVN_GetPassword(void);

#ifdef __cplusplus
}
#endif
