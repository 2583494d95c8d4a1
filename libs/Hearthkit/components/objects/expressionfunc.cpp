// The expression language's function registry (minimal: see expressionfunc.h).
#include "expressionfunc.h"

uint32_t exprFuncGetCRCByName(const char *name)
{
	(void)name;
	return 0;
}

static int sRegistrations;
static int sDescriptors;

void exprRegisterFunctionArray(ExprFuncDesc *descs, int count, int codesAlreadySet)
{
	(void)descs, (void)codesAlreadySet;
	sRegistrations++;
	if (count > 0)
		sDescriptors += count;
}

int exprFunctionArrayRegistrations(void)
{
	return sRegistrations;
}

int exprFunctionDescriptorCount(void)
{
	return sDescriptors;
}
