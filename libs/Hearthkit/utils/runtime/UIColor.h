// UI colour tables: named sets of colours, each colour an RGBA value with a
// weight for random picks. Read from data files as struct text; the field
// tables parse_UIColor and parse_UIColorSet are in UIColor_h_ast.h.
#pragma once

#include "autorun.h"

// One colour on one line: "Color 1 0.5 0 1 2" is the colour (1, 0.5, 0, 1)
// with weight 2.
typedef struct UIColor {
	float color[4]; AST(STRUCTPARAM)
	float RandomWeight; AST(STRUCTPARAM)
} UIColor;
AUTO_STRUCT AST(END("\n"));

typedef struct UIColorSet {
	const char *Name; AST(STRUCTPARAM KEY POOL_STRING)
	const char *Filename; AST(CURRENTFILE)
	UIColor **Color;
	int RowSize;
} UIColorSet;
AUTO_STRUCT;

static_assert(sizeof(void *) != 4 || sizeof(UIColor) == 20, "UIColor is 20 bytes");
static_assert(sizeof(void *) != 4 || sizeof(UIColorSet) == 16, "UIColorSet is 16 bytes");
