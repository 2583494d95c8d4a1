// Structs of the generator's field-table test unit: every member type and
// storage class, aliases, defaults, an enum column, embedded, optional and
// array sub-structs, bit fields, a polymorph parent with six free rows and
// late binding to a registered and to an unknown name.
#pragma once

#include <stdint.h>

#include "MultiVal.h"
#include "ReferenceSystem.h"
#include "autorun.h"
#include "stashtable.h"
#include "structfunctioncall.h"
#include "vecmath.h"

typedef enum AstColor {
	AstColor_Red,
	AstColor_Green = 4,
	AstColor_Blue,
} AstColor;
AUTO_ENUM AEN_PREFIX(AstColor_);

typedef struct AstLeaf {
	int id; AST(KEY STRUCTPARAM)
	char *label; AST(POOL_STRING)
} AstLeaf;
AUTO_STRUCT;

// The late-bound columns below know it only by name.
typedef struct AstLateTarget {
	int a;
	float b;
} AstLateTarget;
AUTO_STRUCT;

struct AstNeverMarked;

// Not marked: a column of it is declared an integer by its annotation.
typedef enum AstOutside {
	AstOutside_One = 1,
} AstOutside;

// Polymorph parent: its children fill six free rows.
typedef struct AstShape {
	int kind; AST(OBJECTTYPE)
	float area;
} AstShape;
AUTO_STRUCT AST(POLYPARENTTYPE(6));

typedef struct AstSquare {
	AstShape base; AST(FLATEMBED)
	float side;
} AstSquare;
AUTO_STRUCT AST(POLYCHILDTYPE(AstShape));

// Bit fields: the word at byte offset 24 is full (1 + 3 + 4 + 5 + 19 bits),
// the last field starts the word at 28.
typedef struct AstBits {
	int before[6];
	uint32_t one : 1; AST(NAME(One, Single))
	uint32_t three : 3;
	uint32_t gap : 4; AST(NO_AST)
	int neg : 5;
	uint32_t high : 19;
	uint32_t next : 2;
} AstBits;
AUTO_STRUCT;

// One byte of bit fields: the only word is a partial one.
typedef struct AstTinyBits {
	uint8_t low : 1;
	uint8_t mid : 2;
	bool on : 1;
} AstTinyBits;
AUTO_STRUCT;

// Written on one line; closed by a word of its own.
typedef struct AstPair {
	int x; AST(STRUCTPARAM)
	int y; AST(STRUCTPARAM)
} AstPair;
AUTO_STRUCT AST(END("\n"));

typedef struct AstBlock {
	char *title;
} AstBlock;
AUTO_STRUCT AST(END(EndBlock));

typedef struct AstEvery {
	uint8_t small; AST(DEFAULT(7) MINBITS(3))
	int16_t medium; AST(DEFAULT(-2))
	int count; AST(NAME(Count, Number, Num) DEFAULT(42) REQUIRED)
	int64_t big; AST(UNSIGNED)
	float ratio; AST(DEFAULT(1.5) FLOAT_ROUNDING(HUNDREDTHS))
	float whole; AST(DEFAULT(1024))
	float tiny; AST(DEFAULT(1025))
	char name[32]; AST(KEY STRUCTPARAM)
	char *text; AST(DEFAULT("none"))
	char *estr; AST(ESTRING)
	char **words;
	int *ints;
	float *floats;
	int64_t *bigs;
	int fixed[4]; AST(NUM_ELEMENTS(4))
	uint8_t bytes[3];
	AstColor color; AST(DEFAULT(AstColor_Green))
	AstColor *colors;
	bool on;
	bool flag; AST(BOOLFLAG)
	uint32_t when; AST(TIMESTAMP DATESS2000)
	uint32_t ip; AST(IP FORMAT_UI_RIGHT NO_TEXT_SAVE)
	int line; AST(LINENUM)
	AstLeaf leaf;
	AstLeaf *optLeaf; AST(ALWAYS_ALLOC)
	AstLeaf **leaves;
	AstShape *shape;
	AstShape **shapes;
	struct AstLateTarget *late; AST(LATEBIND)
	struct AstNeverMarked *lost; AST(LATEBIND)
	char *path; AST(FILENAME)
	char *dict; AST(GLOBAL_NAME DICTIONARYNAME("AstDict"))
	const char *notes; AST(FORMATSTRING("NO_LIST_VIEW = 1"))
	MultiVal value;
	void *screenshot; AST(NO_AST)
	uint32_t screenshotSize;
	AstOutside outside; AST(INT)
	AstShape embeddedShape; AST(POLYMORPH)
} AstEvery;
AUTO_STRUCT AST(FORMATSTRING("HTML_DEF_FIELDS_TO_SHOW = 3"));

// The library's own value types, the bit array of specified fields and
// command rows.
typedef struct AstSpecial {
	RefHandle map; AST(DICTIONARYNAME("AstMaps") DEFAULT("Home"))
	RefHandle *maps; AST(DICTIONARYNAME("AstMaps") NON_NULL_REF)
	StructFunctionCall **calls;
	StashTable cache;
	Quat rot;
	Mat3 frame;
	Mat4 place;
	float turn[4]; AST(QUATPYR)
	float grid[9]; AST(MATPYR FLOAT_ROUNDING(HUNDREDTHS))
	uint32_t *used; AST(USEDFIELD(usedSize))
	int usedSize;
} AstSpecial;
AUTO_STRUCT AST(COMMAND(Apply, "AstApply $FIELD(map)") COMMAND("Reset", AstReset));

// A view onto leaves that belong elsewhere, and words older writers put in
// the text, read and dropped.
typedef struct AstBorrow {
	char *name; AST(KEY STRUCTPARAM)
	AST_IGNORE(Hidden, "OldName")
	AstLeaf **owned; AST(NAME(Owned))
	AstLeaf **borrowed; AST(NAME(Borrowed) UNOWNED)
	AstLeaf *favourite; AST(NAME(Favourite) UNOWNED)
	AST_IGNORE_STRUCT(category)
	int after; AST(NAME(After))
} AstBorrow;
AUTO_STRUCT;
