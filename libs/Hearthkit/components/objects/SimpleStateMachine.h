// Simple state machines: types of named states with callbacks, and their
// instances.
//
// Minimal: the type record, the dictionary of types and the instance pools;
// creating types and instances and running transitions come later behind
// these names.
#pragma once

#include "autorun.h"
#include "parsetable.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SSMStateType {
	const char *name; AST(KEY POOL_STRING)
} SSMStateType;
AUTO_STRUCT;

typedef struct SSMType {
	const char *name; AST(KEY POOL_STRING)
	SSMStateType **states;
} SSMType;
AUTO_STRUCT;

// Every type, in creation order (the dictionary "SimpleStateMachines").
extern SSMType **gSimpleStateMachineTypes;

// Start-up (step 5): the dictionary and the pools "SSMInstance" and
// "SSMInstanceHandle" (1024 per chunk, zero-filled).
void ssmStartupRegister(void);
struct MemoryPool *ssmInstancePool(void);
struct MemoryPool *ssmInstanceHandlePool(void);

#ifdef __cplusplus
}
#endif
