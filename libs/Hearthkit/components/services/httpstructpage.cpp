// Monitoring pages made of structs (see httpstructpage.h).
#include "httpstructpage.h"

#include "earray.h"
#include "estring.h"
#include "GlobalTypes.h"
#include "httpxpathsupport_h_ast.h"
#include "objPath.h"
#include "parsetablecrc.h"
#include "parsetabletext.h"
#include "stashtable.h"
#include "superassert.h"
#include "textparser.h"
#include "textparserwrite.h"
#include "threadutil.h"
#include "timing_profiler.h"

// The page texts: current-file columns, access levels checked, UNOWNED
// columns by their format options; the table description for the page
// (client view, bit fields widened).
#define SERVERMON_WRITE_FLAGS (WRITETEXTFLAG_WRITECURRENTFILE | WRITETEXTFLAG_CHECKACCESSLEVEL | WRITETEXTFLAG_HTMLOPTIONS)
#define SERVERMON_TABLE_TEXT_FLAGS 0x22

int GetServerMonAccessLevel(void)
{
	return ParserWriteTextGetAccessLevel();
}

void SetServerMonAccessLevel(int level)
{
	ParserWriteTextSetAccessLevel(level);
}

static volatile int32_t sLinkGuard;
static char *sThisServerLink;

const char *LinkToThisServer(void)
{
	if (onceGuardBegin(&sLinkGuard)) {
		const char *name = GlobalTypeToName(GetAppGlobalType());
		estrPrintf(&sThisServerLink, "/viewxpath?xpath=%s[%u]", name ? name : "", GetAppGlobalID());
		onceGuardEnd(&sLinkGuard);
	}
	return sThisServerLink;
}

static StashTable sTableTexts; // ParseTable address -> CachedParseTableText_AllAccessLevels

void GetCachedParseTableTextForHttp(StructInfoForHttpXpath *record, struct ParseTable *table, const char *name,
	int sendType)
{
	if (sendType != SERVERMON_TABLE_TEXT_FLAGS) {
		superassert("sendType == (PARSETABLESENDFLAG_FOR_HTTP_INTERNAL | "
			"PARSETABLESENDFLAG_CONVERT_BITFIELDS_TO_APPROPRIATE_SIZED_INTS)", NULL, 1, __FILE__, __LINE__);
		return;
	}
	int crc = (int)ParseTableCRC(table, NULL, 0);
	int level = GetServerMonAccessLevel();
	if (!sTableTexts)
		sTableTexts = stashTableCreateAddress(16);
	void *found = NULL;
	CachedParseTableText_AllAccessLevels *entry = NULL;
	if (stashFindPointer(sTableTexts, table, &found))
		entry = (CachedParseTableText_AllAccessLevels *)found;
	if (entry && entry->CRC != crc) {
		// The table's layout changed: every level's text goes.
		StructResetVoid(parse_CachedParseTableText_AllAccessLevels, entry);
		entry->CRC = crc;
	}
	if (!entry) {
		entry = (CachedParseTableText_AllAccessLevels *)StructCreate(parse_CachedParseTableText_AllAccessLevels);
		entry->CRC = crc;
		stashAddPointer(sTableTexts, table, entry, false);
	}
	CachedParseTableText_OneAccessLevel *text = NULL;
	for (int i = 0; i < eaSize(&entry->StringsByAccessLevel) && !text; i++)
		if (entry->StringsByAccessLevel[i]->AccessLevel == level)
			text = entry->StringsByAccessLevel[i];
	if (!text) {
		text = (CachedParseTableText_OneAccessLevel *)StructCreate(parse_CachedParseTableText_OneAccessLevel);
		text->AccessLevel = level;
		if (!ParseTableWriteText_dbg(&text->OutString, table, name, sendType, __FILE__, __LINE__))
			superassert("0", "ParseTableWriteText failed", 1, __FILE__, __LINE__);
		eaPush(&entry->StringsByAccessLevel, text);
	}
	estrCopy2(&record->TPIString, text->OutString ? text->OutString : "");
}

static bool localServing(GetHttpFlags flags)
{
	return (flags & FULLY_LOCAL_SERVERING) && (flags & STATIC_STRUCT_OK_FOR_LOCAL_RETURN);
}

static void writeStruct(StructInfoForHttpXpath *record, struct ParseTable *table, void *structptr)
{
	estrClear(&record->StructString);
	ParserWriteText_dbg(&record->StructString, table, structptr, SERVERMON_WRITE_FLAGS, 0, 0, 0, 0, NULL, __FILE__,
		__LINE__);
}

bool ProcessStructIntoStructInfoForHttp(const char *fieldPath, UrlArgumentList *args, void *structptr,
	struct ParseTable *table, int accessLevel, int fixupFlags, StructInfoForHttpXpath *record, GetHttpFlags flags)
{
	(void)args;
	if (!record || !table || !structptr)
		return false;
	PERFINFO_AUTO_START("ProcessStructIntoStructInfoForHttp");
	bool ok = true;
	if (!fieldPath || !fieldPath[0]) {
		if (!(fixupFlags & SERVERMON_FIXUP_ALREADY_DONE))
			FixupStructLeafFirst(table, structptr, 9, NULL);
		SetServerMonAccessLevel(accessLevel);
		if (localServing(flags)) {
			record->pLocalStruct = structptr;
			record->pLocalTPI = table;
		} else {
			GetCachedParseTableTextForHttp(record, table, "insert_real_tpi_name_here", SERVERMON_TABLE_TEXT_FLAGS);
			writeStruct(record, table, structptr);
		}
		record->IsRootStruct = 1;
	} else {
		struct ParseTable *subTable = NULL;
		void *subStruct = NULL;
		int column = -1, index = 0;
		if (!objPathResolveField(fieldPath, table, structptr, &subTable, &column, &subStruct, &index, 0) ||
			!subTable || !subStruct) {
			ok = false;
		} else {
			if (!(fixupFlags & SERVERMON_FIXUP_ALREADY_DONE))
				FixupStructLeafFirst(subTable, subStruct, 9, NULL);
			if (localServing(flags)) {
				record->pLocalStruct = subStruct;
				record->pLocalTPI = subTable;
			} else {
				SetServerMonAccessLevel(accessLevel);
				GetCachedParseTableTextForHttp(record, subTable, "GenericServerInfo", SERVERMON_TABLE_TEXT_FLAGS);
				writeStruct(record, subTable, subStruct);
			}
			record->Column = column;
			record->Index = index;
		}
	}
	PERFINFO_AUTO_STOP();
	return ok;
}

static void messagePage(StructInfoForHttpXpath *record, struct ParseTable *table, void *structptr)
{
	estrClear(&record->TPIString);
	if (!ParseTableWriteText_dbg(&record->TPIString, table, "HttpMessageStruct", SERVERMON_TABLE_TEXT_FLAGS, __FILE__,
			__LINE__))
		superassert("0", "ParseTableWriteText failed", 1, __FILE__, __LINE__);
	estrClear(&record->StructString);
	ParserWriteText_dbg(&record->StructString, table, structptr, WRITETEXTFLAG_WRITECURRENTFILE, 0, 0, 0, 0, NULL,
		__FILE__, __LINE__);
	record->IsRootStruct = 1;
}

StructInfoForHttpXpath *AddMessageToStructInfoForHttp(const char *text, StructInfoForHttpXpath *record, bool isError)
{
	if (!record)
		return record;
	if (isError) {
		estrCopy2(&record->ErrorString, text ? text : "");
		return record;
	}
	HttpMessageStruct message = {(char *)(text ? text : "")};
	messagePage(record, parse_HttpMessageStruct, &message);
	return record;
}

StructInfoForHttpXpath *AddRawHTMLToStructInfoForHttp(const char *html, StructInfoForHttpXpath *record)
{
	if (!record)
		return record;
	HttpRawHTMLStruct raw = {(char *)(html ? html : "")};
	messagePage(record, parse_HttpRawHTMLStruct, &raw);
	return record;
}
