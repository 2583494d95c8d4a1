#include "parsetablenet.h"

#include "parsetabletext.h"
#include "structNet.h"
#include "textparser.h"
#include "timing.h"

#include "parsetabletext_h_ast.h"

bool ParseTableSend(Packet *pak, ParseTable *table, const char *rootName, int flags)
{
	PERFINFO_AUTO_START_FUNC();
	ParseInfoDescriptor d = {};
	bool ok = ParseTableToDescriptor(table, &d, rootName, flags);
	if (ok)
		ParserSend(parse_ParseInfoDescriptor, pak, NULL, &d, forceFull, 0, 0, NULL);
	ParseInfoDescriptorClear(&d);
	PERFINFO_AUTO_STOP();
	return ok;
}

bool ParseTableRecv(Packet *pak, ParseTable ***tablesOut, int *sizeOut, const char **nameOut, int flags)
{
	PERFINFO_AUTO_START_FUNC();
	ParseInfoDescriptor d = {};
	// The peer's bytes are read with sizes bounded; the tables are built only
	// from a description that passes the checks.
	bool ok = ParserRecv(parse_ParseInfoDescriptor, pak, &d, untrustworthy) &&
		ParseInfoDescriptorToTables(&d, tablesOut, sizeOut, nameOut, flags);
	ParseInfoDescriptorClear(&d);
	PERFINFO_AUTO_STOP();
	return ok;
}
