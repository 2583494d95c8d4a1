// Structs of the field-services test unit: numbers, angles and sub-structs
// for the struct arithmetic, an alias row, a polymorph parent with two
// children, and source-file fields.
#pragma once

#include <stdint.h>

#include "autorun.h"
#include "stashtable.h"

typedef struct FldLeaf {
	int n;
	float f;
} FldLeaf;
AUTO_STRUCT;

typedef struct FldArith {
	uint8_t small;
	int16_t medium;
	int count; AST(NAME(count, countAlias))
	int64_t big;
	float ratio;
	float vec[3];
	int fixed[4];
	float *floats;
	float turn[4]; AST(QUATPYR)
	char *label;
	FldLeaf leaf;
	FldLeaf *opt;
	FldLeaf **leaves;
} FldArith;
AUTO_STRUCT;

typedef struct FldShape {
	int kind; AST(OBJECTTYPE)
} FldShape;
AUTO_STRUCT AST(POLYPARENTTYPE(4));

typedef struct FldCircle {
	FldShape base; AST(FLATEMBED)
	float radius;
} FldCircle;
AUTO_STRUCT AST(POLYCHILDTYPE(FldShape));

typedef struct FldSquare {
	FldShape base; AST(FLATEMBED)
	float side;
} FldSquare;
AUTO_STRUCT AST(POLYCHILDTYPE(FldShape));

// Two source-file fields: only the first names the file.
typedef struct FldFile {
	int id;
	char *file; AST(CURRENTFILE)
	char *other; AST(CURRENTFILE)
} FldFile;
AUTO_STRUCT;

// Every value type as a single field, for the MultiVal and text forms.
typedef struct FldValues {
	uint8_t small;
	int16_t medium;
	int count;
	int64_t big;
	float ratio;
	bool on;
	char *text;
	char *path; AST(FILENAME)
	char buf[16];
	uint32_t bit : 3;
	FldLeaf *opt;
	int fixed[2];
	int *ints;
	char **words;
	StashTable cache;
} FldValues;
AUTO_STRUCT;
