// Memory budgets (minimal: see memorybudget.h).
#include "memorybudget.h"

MemoryBudget default_memory_budget = { "default" };

MemoryBudget *memBudgetGetBudgetForFile(const char *name)
{
	(void)name;
	// No budgets are registered yet, which files every name under the
	// default budget.
	return &default_memory_budget;
}

void memBudgetAddStructMappingIfNew(const char *structName, const char *fileName)
{
	(void)structName;
	(void)fileName;
}
