// Links (minimal: see netlink.h).
#include "netlink.h"

#include <windows.h>

#include "earray.h"
#include "memtrack.h"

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

// The struct packing code reaches the table records through these; a
// program that makes links links this module, and with it this install.
static const ParserLinkTableHooks sLinkTableHooks = {
	linkHasSentTable,
	linkAddSentTable,
	linkFindReceivedTable,
	linkAddReceivedTable,
};
static int sLinkTableHooksInstalled = (parserSetLinkTableHooks(&sLinkTableHooks), 1);

NetLink *linkCreateFake(void)
{
	(void)sLinkTableHooksInstalled;
	NetLink *link = (NetLink *)hkCalloc(1, sizeof(NetLink));
	link->Disconnected = 1;
	link->flags = LINK_FAKE_LINK;
	link->ID = (int)LINK_FAKE_ID;
	link->VeldaneRPCAccessLevel = -1;
	return link;
}

void linkFree(NetLink *link)
{
	if (!link)
		return;
	eaDestroy(&link->ppSentTables);
	for (int i = 0; i < eaSize(&link->ppReceivedTables); i++) {
		NetLinkReceivedTable *r = link->ppReceivedTables[i];
		ParserDestroyTableList(&r->tableList);
		hkFree(r);
	}
	eaDestroy(&link->ppReceivedTables);
	hkFree(link);
}

int linkIsFake(NetLink *link)
{
	return link && (link->flags & LINK_FAKE_LINK) != 0;
}

void *linkGetMultiplexerLink(NetLink *link)
{
	return link->multiplexerLink;
}

void linkSetMultiplexerLink(NetLink *link, void *multiplexerLink)
{
	link->multiplexerLink = multiplexerLink;
}

void linkSetVeldaneRPCAccessLevel(NetLink *link, int level)
{
	link->VeldaneRPCAccessLevel = level;
}

int linkGetVeldaneRPCAccessLevel(NetLink *link)
{
	return link->VeldaneRPCAccessLevel;
}

int linkHasSentTable(NetLink *link, struct ParseTable *table)
{
	return link && eaFind(&link->ppSentTables, table) >= 0;
}

void linkAddSentTable(NetLink *link, struct ParseTable *table)
{
	if (link)
		eaPushUnique(&link->ppSentTables, table);
}

static int linkReceivedIndex(NetLink *link, struct ParseTable *table)
{
	for (int i = 0; i < eaSize(&link->ppReceivedTables); i++)
		if (link->ppReceivedTables[i]->localTable == table)
			return i;
	return -1;
}

int linkFindReceivedTable(NetLink *link, struct ParseTable *table, struct ParseTable ***tableListOut)
{
	int i = link ? linkReceivedIndex(link, table) : -1;
	if (i < 0)
		return 0;
	NetLinkReceivedTable *r = link->ppReceivedTables[i];
	if (!r->tableList)
		return 1;
	if (tableListOut)
		*tableListOut = r->tableList;
	return 2;
}

int linkAddReceivedTable(NetLink *link, struct ParseTable *table, int identical, struct ParseTable **tableList)
{
	int i = link ? linkReceivedIndex(link, table) : -1;
	if (!link || i >= 0) {
		if (!identical)
			ParserDestroyTableList(&tableList);
		return i;
	}
	NetLinkReceivedTable *r = (NetLinkReceivedTable *)hkCalloc(1, sizeof(NetLinkReceivedTable));
	r->localTable = table;
	r->tableList = identical ? NULL : tableList;
	return eaPush(&link->ppReceivedTables, r);
}
