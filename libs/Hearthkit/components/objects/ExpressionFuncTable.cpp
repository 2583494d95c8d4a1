// Expression function tables (minimal: see ExpressionFuncTable.h).
#include "ExpressionFuncTable.h"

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
