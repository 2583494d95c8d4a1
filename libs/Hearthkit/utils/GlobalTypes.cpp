// The application's global type (see GlobalTypes.h).
#include "GlobalTypes.h"

static GlobalType sAppGlobalType = GLOBALTYPE_NONE;

GlobalType GetAppGlobalType(void) { return sAppGlobalType; }
void SetAppGlobalType(GlobalType type) { sAppGlobalType = type; }

const char *GlobalTypeToName(GlobalType type)
{
	if ((int)type <= 0 || (int)type > 150)
		return "InvalidType";
	return "";
}
