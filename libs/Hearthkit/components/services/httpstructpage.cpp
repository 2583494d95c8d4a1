// Monitoring pages made of structs (minimal: see httpstructpage.h).
#include "httpstructpage.h"

#include "GlobalTypes.h"
#include "estring.h"
#include "textparserhtml.h"
#include "textparserwrite.h"

void AddMessageToStructInfoForHttp(const char *message, StructInfoForHttpXpath *record)
{
	if (record)
		estrAppend2(&record->ErrorString, message ? message : "");
}

static char *sThisServerLink;

const char *LinkToThisServer(void)
{
	const char *name = GlobalTypeToName(GetAppGlobalType());
	estrPrintf(&sThisServerLink, "/viewxpath?xpath=%s[%u]", name ? name : "", GetAppGlobalID());
	return sThisServerLink;
}

bool ProcessStructIntoStructInfoForHttp(const char *xpath, UrlArgumentList *args, void *structptr,
	struct ParseTable *table, int accessLevel, StructInfoForHttpXpath *record, GetHttpFlags flags)
{
	(void)flags;
	if (!record || !table || !structptr)
		return false;
	WriteHTMLContext context;
	InitWriteHTMLContext(&context, 0, args, 0, xpath ? xpath : "", NULL, NULL, NULL, 1);
	int savedLevel = ParserWriteTextGetAccessLevel();
	ParserWriteTextSetAccessLevel(accessLevel);
	ParserWriteHTML(&record->StructString, table, structptr, &context);
	ParserWriteTextSetAccessLevel(savedLevel);
	DeInitWriteHTMLContext(&context);
	return true;
}
