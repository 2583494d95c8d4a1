// Struct reloading (minimal: the per-frame dictionary validation).
#include "textparserreload.h"

int ParserValidateDictionariesForReload(void)
{
	return 0; // nothing is queued before reloads exist
}
