// Debugger stops on the creation or destruction of the structs of one table.
//
// A program names the table through the overridable functions; the struct
// lifecycle asks them on every create and destroy once start-up step 0 has
// put their defaults in, and stops only when a debugger is attached.
#pragma once

#include "latelink.h"
#include "parsetable.h"

#ifdef __cplusplus
extern "C" {
#endif

// The table whose creation (destruction) stops in the debugger; null (the
// default) for none.
LATELINK ParseTable *GetParseTableForCreateBreak(void);
LATELINK ParseTable *GetParseTableForDestroyBreak(void);

// True when the program names pti for a stop on creation (destroying 0) or
// destruction (1).
int StructBreakTableIs(ParseTable *pti, int destroying);
// Stops in an attached debugger when StructBreakTableIs holds.
void StructBreakIfAsked(ParseTable *pti, int destroying);

#ifdef __cplusplus
}
#endif
