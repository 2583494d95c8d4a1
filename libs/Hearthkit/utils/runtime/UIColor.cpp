#include "UIColor.h"

#include "memorypool.h"
#include "parsetableinfo.h"
#include "UIColor_h_ast.h"

AUTO_MEMBUDGET("GameSystems");

MP_DEFINE(UIColor);

// Colours come from a pool of their own; the tables themselves are
// registered by the generated step-2 group before this runs.
static void uiColorSetTablePool(void)
{
	MP_CREATE(UIColor, 64);
	ParserSetTableMemPool(parse_UIColor, &memPoolUIColor);
}
AUTO_RUN_INTERNAL(uiColorSetTablePool);
