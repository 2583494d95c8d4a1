// Printf over a link. Minimal: no printf link exists yet.
#include "NetLinkPrintf.h"

NetLink *NetLinkPrintf_GetLink(void)
{
	return nullptr;
}

int NetLinkPrintf_Forward(NetLink *link, const char *format, va_list args)
{
	(void)link;
	(void)format;
	(void)args;
	return 0;
}
