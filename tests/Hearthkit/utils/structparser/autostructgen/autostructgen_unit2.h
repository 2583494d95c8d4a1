// The other polymorph children of AstShape, in a second header: their rows
// follow the byte order of the child names across files.
#pragma once

#include "autorun.h"
#include "autostructgen_unit.h"

typedef struct AstCircle {
	AstShape base; AST(FLATEMBED)
	float radius;
} AstCircle;
AUTO_STRUCT AST(POLYCHILDTYPE(AstShape));

typedef struct Astblob {
	AstShape base; AST(FLATEMBED)
	AstLeaf *core;
} Astblob;
AUTO_STRUCT AST(POLYCHILDTYPE(AstShape));
