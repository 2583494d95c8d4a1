// Call stacks read back from the text of a stack report; the records have
// field tables (CallStack, CallStackModule, CallStackEntry).
#pragma once

#include <stdint.h>

#include "autorun.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CallStackModule {
	char *ModuleName;
	char *PDBName;
	char *Guid;
	uint64_t uBaseAddress;
	uint32_t uSize;
	uint32_t uTime;
	uint32_t uAge;
} CallStackModule;
AUTO_STRUCT;

typedef struct CallStackEntry {
	uint64_t uAddress;
} CallStackEntry;
AUTO_STRUCT;

typedef struct CallStack {
	CallStackModule **Modules; // EArray
	CallStackEntry **Entries;  // EArray
} CallStack;
AUTO_STRUCT;

// A new CallStack from a report text (null reads as empty). Lines are cut at
// "\n" and classified by prefix: "Module: " starts a module named by the
// rest; "  PDB : ", "  Base: " (hex), "  Size: " (hex), "  Time: "
// (decimal), "  GUID: ", "  Age : " (decimal) fill the last module started
// (ignored before the first); a tab starts an entry whose address is the hex
// rest; "Modules:", "End Modules", "Callstack:", "End Callstack",
// "  Mthd: " and all other lines are ignored.
CallStack *callStackFromText(const char *text);

// Frees the call stack with its modules, entries and texts; null: nothing.
void callStackDestroy(CallStack *callStack);

#ifdef __cplusplus
}
#endif
