// Expression function tables: the descriptors of the functions expressions
// may call, registered by the start-up, grouped by tags into named tables.
//
// Minimal: the registration of descriptor arrays that start-up step 2 makes
// (the generated code passes the library's array); the descriptor record,
// the tag registry, the tables and the lookups come later in this file. Until
// then a registration records the array and its count.
#pragma once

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

#ifdef __cplusplus
}
#endif
