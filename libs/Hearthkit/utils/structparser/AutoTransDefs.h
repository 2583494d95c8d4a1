// The static records that describe a transaction function or helper: its
// simple and container arguments, the field paths its own code locks, its
// array lookups, the helpers it calls with what it passes them, and the lock
// list declared for each container argument. The code generator writes one
// ATR_FuncDef per function with terminated lists; the lock check fills
// Args, Locks and EarrayUses when it runs.
#pragma once

#include <stdint.h>

#include "autorun.h"

struct ParseTable;

typedef enum enumLockType {
	LOCKTYPE_NORMAL = 0,             // the field and everything below it
	LOCKTYPE_ARRAY_OPS = 1,          // adds and removes of array elements only
	LOCKTYPE_INDEXED_NULLISOK = 2,
	LOCKTYPE_INDEXED_FAILONNULL = 3,
	LOCKTYPE_ARRAY_OPS_SPECIAL = 4,  // ARRAY_OPS in a transaction function
} enumLockType;
AUTO_ENUM AEN_PREFIX(LOCKTYPE_);

typedef enum enumEarrayIndexType {
	EARRAYINDEX_LITERAL_INT = 0,
	EARRAYINDEX_LITERAL_STRING = 1,
	EARRAYINDEX_SIMPLE_ARG = 2,         // the function's simple argument of number Val
} enumEarrayIndexType;
AUTO_ENUM AEN_PREFIX(EARRAYINDEX_);

typedef struct ATRFixedUpLock {
	char *DerefString; AST(ESTRING)  // a field path starting with "."
	enumLockType LockType;
	char *Comment;                    // how the lock arose
} ATRFixedUpLock;
AUTO_STRUCT;

typedef struct ATRFixedUpEarrayUse {
	char *ContainerDerefString; AST(ESTRING) // the path of the array field
	enumLockType LockType;
	enumEarrayIndexType IndexType;
	int Val;       // literal index or simple-argument number
	char *SVal;    // literal key
	char *Comment;
} ATRFixedUpEarrayUse;
AUTO_STRUCT;

// ---- generated lists ----------------------------------------------------------------------

// Simple argument: ended by a null name.
typedef struct ATRSimpleArgDef {
	const char *name;
	int argIndex;
} ATRSimpleArgDef;

// A lock in the function's own code: ended by a null path.
typedef struct ATRDirectLockDef {
	const char *path;
	enumLockType lockType;
	int line;
} ATRDirectLockDef;

// An array lookup in the function's code: ended by argIndex -1.
typedef struct ATREarrayUseDef {
	int argIndex;
	const char *path;
	enumLockType lockType;
	enumEarrayIndexType indexType;
	int val;
	const char *sval;
	int line;
} ATREarrayUseDef;

// A container argument passed on: ended by callerArg -1.
typedef struct ATRContainerArgPass {
	int callerArg;
	int calleeArg;
	const char *path; // below the argument ("" for the argument itself)
} ATRContainerArgPass;

// Kinds of a simple argument passed on.
#define ATR_PASS_LITERAL_INT 0
#define ATR_PASS_LITERAL_STRING 1
#define ATR_PASS_SIMPLE_ARG 2

// A simple argument passed on: ended by calleeSimpleArg -1.
typedef struct ATRSimpleArgPass {
	int calleeSimpleArg;
	int kind;
	int val;          // the literal, or the caller's simple-argument number
	const char *sval;
} ATRSimpleArgPass;

// A call of another function: ended by a null callee.
typedef struct ATRFuncCallDef {
	const char *calleeName;
	int line;
	const ATRContainerArgPass *containerPasses;
	const ATRSimpleArgPass *simplePasses;
} ATRFuncCallDef;

// A container field passed to an ordinary function: ended by callerArg -1.
typedef struct ATRNonHelperCallDef {
	int callerArg;
	const char *calleeName;
	int line;
	const char *path;
} ATRNonHelperCallDef;

typedef struct ATRContainerArgDef {
	const char *ArgName;
	int ArgIndex;
	uint8_t AllowFullLock;
	const char *ExpectedLocks;                     // the declared list, null when none
	const ATRDirectLockDef *directLocks; AST(NO_AST)
	uint8_t visited; AST(NO_AST)                   // during propagation
	ATRFixedUpLock **Locks;
	ATRFixedUpEarrayUse **EarrayUses;
	struct ParseTable *containerTable; AST(NO_AST) // the container's struct type
} ATRContainerArgDef;
AUTO_STRUCT;

typedef struct ATR_FuncDef {
	const char *FuncName; AST(KEY)
	const char *FileName;
	const char *calledFuncs; AST(NO_AST)            // comma list of functions the code calls
	uint8_t isTransaction; AST(NO_AST)              // clear for a helper
	const ATRSimpleArgDef *simpleArgs; AST(NO_AST)
	ATRContainerArgDef *containerArgs; AST(NO_AST)  // ended by a null ArgName
	const ATREarrayUseDef *earrayUses; AST(NO_AST)
	const ATRFuncCallDef *calls; AST(NO_AST)
	const ATRNonHelperCallDef *nonHelperCalls; AST(NO_AST)
	uint8_t emitsLoggedReturn; AST(NO_AST)
	ATRContainerArgDef **Args;
	const char *HelperFuncWhichReturnsLogging; AST(POOL_STRING)
} ATR_FuncDef;
AUTO_STRUCT AST(COMMAND("Get ATR_LOCKS string", "GetATRLocksString $FIELD(FuncName)"));
