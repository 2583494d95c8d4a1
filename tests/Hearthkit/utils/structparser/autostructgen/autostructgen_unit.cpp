// A struct declared in a source and the unit's fixup functions.
#include "autostructgen_unit.h"
#include "autostructgen_unit2.h"
#include "url.h"

typedef struct AstLocal {
	int v; AST(DEFAULT(9))
	AstLeaf leaf;
	AstCircle *circle;
	UrlArgument *arg; AST(SUBTABLE(parse_UrlArgument))
} AstLocal;
AUTO_STRUCT;

int gAstFixupCalls;

int astEveryFixup(AstEvery *s, int eventType, void *extra)
{
	(void)s;
	(void)extra;
	gAstFixupCalls++;
	return eventType;
}
AUTO_FIXUPFUNC(astEveryFixup, AstEvery);

static int astLocalFixup(AstLocal *s, int eventType, void *extra)
{
	(void)extra;
	return s ? s->v + eventType : -1;
}
AUTO_FIXUPFUNC(astLocalFixup, AstLocal);

// The size of the source's struct, for the test.
int astLocalSize(void)
{
	return (int)sizeof(AstLocal);
}

#include "autostructgen_unit_cpp_ast.cpp"
