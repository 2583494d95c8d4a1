// The records of a struct difference kept as operations: each a path into
// the struct tree, what to do there, and the value to set. The calls that
// build, write and destroy them are in structdiff.h.
#pragma once

struct ObjectPath;
struct MultiVal;

typedef enum StructDiffOperator {
	STRUCTDIFF_DESTROY = -1,
	STRUCTDIFF_INVALID = 0,
	STRUCTDIFF_SET = 1,
	STRUCTDIFF_CREATE = 2,
} StructDiffOperator;

typedef struct StructDiffOp {
	struct ObjectPath *pPath; // compiled path of the field or sub-object (owned)
	StructDiffOperator eOp;
	struct MultiVal *Operand; // owned: the new value for SET, the reason text for INVALID
} StructDiffOp;

typedef struct StructDiff {
	StructDiffOp **ppOps; // EArray, in order
} StructDiff;
