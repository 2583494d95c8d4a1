// Resource search (minimal: no tag cache yet).
#include "ResourceSearch.h"

void resSearchClearTagCache(void)
{
}
