// Resource search (minimal: no tag cache yet).
#include "ResourceSearch.h"
#include "autorun.h"

AUTO_MEMBUDGET("GameSystems");

void resSearchClearTagCache(void)
{
}
