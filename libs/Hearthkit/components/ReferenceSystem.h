// Reference system: referents, handles and reference dictionaries.
//
// Minimal: start-up and the table sizing, which do nothing until the system
// comes later in this file.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Once per process (every entry point calls it when not started).
void RefSystem_Init(void);
// Sizes the hash tables from "server/RefSysStashTableSizes.txt" and the
// server type's own file (the normal start-up only).
void RefSystem_LoadStashTableSizes(void);

#ifdef __cplusplus
}
#endif
