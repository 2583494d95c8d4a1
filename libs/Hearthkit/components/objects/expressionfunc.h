// The expression language's function registry.
//
// Minimal: the registration of descriptor arrays that start-up step 2 makes
// (the generated code passes the library's array, empty until functions are
// marked), recorded with their counts; and the checksum of a registered
// function's descriptor, which binary struct files record as a dependency.
// No function is registered until the expression core comes, so every name
// gives 0. The descriptor record, the tag registry, the tables and the
// lookups come later in this file.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ExprFuncDesc ExprFuncDesc;

// Registers count consecutive descriptors (each with duplicate checking);
// codesAlreadySet: their signature numbers are resolved already.
void exprRegisterFunctionArray(ExprFuncDesc *descs, int count, int codesAlreadySet);
// The registrations so far, and the descriptors they brought.
int exprFunctionArrayRegistrations(void);
int exprFunctionDescriptorCount(void);

// The Adler-32 checksum of the registered function's descriptor; 0 for a
// name no function has.
uint32_t exprFuncGetCRCByName(const char *name);

// Function tables. Minimal: a named table with its tags, registered by name;
// the functions of a tag join it once functions are registered.
typedef struct ExprFuncTable ExprFuncTable;
// A new empty table of that name (a second table of one name is the fatal
// assertion "Two Function tables named %s").
ExprFuncTable *exprFuncTableCreate_dbg(const char *name, const char *file, int line);
#define exprFuncTableCreate(name) exprFuncTableCreate_dbg((name), __FILE__, __LINE__)
// Adds the functions of a tag ("util") to the table.
void exprFuncTableAddTag(ExprFuncTable *table, const char *tag);
// The table registered under name, or null.
ExprFuncTable *exprFuncTableGetByName(const char *name);
// Whether the table holds the tag.
int exprFuncTableHasTag(const ExprFuncTable *table, const char *tag);

#ifdef __cplusplus
}
#endif
