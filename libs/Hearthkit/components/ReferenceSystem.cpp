// Reference system (minimal: nothing to set up yet).
#include "ReferenceSystem.h"

void RefSystem_Init(void)
{
}

void RefSystem_LoadStashTableSizes(void)
{
}
