// Struct differences kept as operations: each a path into the struct tree,
// what to do there, and the value to set.
//
// Minimal: only the records exist; the diff writer, the path compiler and
// the create/add/destroy calls come later behind these names.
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
	struct ObjectPath *pPath; // compiled path of the field or sub-object
	StructDiffOperator eOp;
	struct MultiVal *Operand; // owned: the new value for SET, the reason text for INVALID
} StructDiffOp;

typedef struct StructDiff {
	StructDiffOp **ppOps; // EArray, in order
} StructDiff;
