// Links (minimal: see netlink.h).
#include "netlink.h"

#include <windows.h>

extern "C" void linkQueueRemove(NetLink *link, const char *reason)
{
	if (!link)
		return;
	// The first reason stays.
	InterlockedCompareExchangePointer((void *volatile *)&link->disconnect_reason,
		(void *)(reason ? reason : "linkQueueRemove"), NULL);
	link->connected = 0;
}

extern "C" const char *linkGetDisconnectReason(const NetLink *link)
{
	return link ? link->disconnect_reason : NULL;
}

extern "C" int linkConnected(const NetLink *link)
{
	return link ? link->connected : 0;
}

extern "C" int linkDisconnected(const NetLink *link)
{
	return link ? link->Disconnected : 0;
}

extern "C" int linkGetID(const NetLink *link)
{
	return link ? link->ID : 0;
}

extern "C" int linkIsNotTrustworthy(const NetLink *link)
{
	return link ? link->not_trustworthy : 0;
}
