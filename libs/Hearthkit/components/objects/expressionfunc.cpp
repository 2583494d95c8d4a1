// The expression language's function registry (minimal: no functions yet).
#include "expressionfunc.h"

uint32_t exprFuncGetCRCByName(const char *name)
{
	(void)name;
	return 0;
}
