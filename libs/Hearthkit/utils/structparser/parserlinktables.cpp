// The link's table records as the struct packing code reaches them (see
// parserlinktables.h).
#include "parserlinktables.h"

#include "earray.h"
#include "parsetabletext.h"

// Forwards questions about a link's tables to the installed calls, or gives fixed defaults while
// sHooks is null.
static const ParserLinkTableHooks *sHooks;

void parserSetLinkTableHooks(const ParserLinkTableHooks *hooks)
{
	sHooks = hooks;
}

const ParserLinkTableHooks *parserGetLinkTableHooks(void)
{
	return sHooks;
}

int parserLinkHasSentTable(NetLink *link, struct ParseTable *table)
{
	return sHooks ? sHooks->hasSentTable(link, table) : 0;
}

void parserLinkAddSentTable(NetLink *link, struct ParseTable *table)
{
	if (sHooks)
		sHooks->addSentTable(link, table);
}

int parserLinkFindReceivedTable(NetLink *link, struct ParseTable *table, struct ParseTable ***tableListOut)
{
	// Without hooks *tableListOut stays unwritten, so callers may read it only after a result of
	// 2.
	return sHooks ? sHooks->findReceivedTable(link, table, tableListOut) : 0;
}

int parserLinkAddReceivedTable(NetLink *link, struct ParseTable *table, int identical, struct ParseTable **tableList)
{
	if (sHooks)
		return sHooks->addReceivedTable(link, table, identical, tableList);
	// The address passed is that of the parameter, so the caller's own pointer still holds the old
	// value and must not be used again.
	if (!identical)
		ParserDestroyTableList(&tableList);
	return -1;
}


int parserLinkCanKeepReceivedTable(NetLink *link, struct ParseTable *table, int tableCount)
{
	// Only this entry is tested for null; an installed table must fill the other four.
	return sHooks && sHooks->canKeepReceivedTable ? sHooks->canKeepReceivedTable(link, table, tableCount) : 1;
}
