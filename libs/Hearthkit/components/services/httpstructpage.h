// Monitoring pages made of structs: a struct (or a field of it) rendered
// into a page record as its table's text and its struct text, messages and
// raw HTML in place of a struct, and this server's own link.
#pragma once

#include "httpxpathsupport.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ParseTable;

// The access level the struct text writer checks columns against while a
// page is written (the writer's own level).
int GetServerMonAccessLevel(void);
void SetServerMonAccessLevel(int level);

// fixupFlags: the struct was already fixed up for the page.
#define SERVERMON_FIXUP_ALREADY_DONE 1

// Renders structptr (fieldPath empty) or the field fieldPath names in it:
// TPIString the (cached) text of the shown table, StructString the struct
// as struct text, written at accessLevel; Column and Index name the field.
// With both local flags the record gets the pointers instead. False, the
// record untouched, when fieldPath does not resolve.
bool ProcessStructIntoStructInfoForHttp(const char *fieldPath, UrlArgumentList *args, void *structptr,
	struct ParseTable *table, int accessLevel, int fixupFlags, StructInfoForHttpXpath *record, GetHttpFlags flags);

// With isError the text becomes the page's ErrorString; else the page shows
// it as a message. Returns record.
StructInfoForHttpXpath *AddMessageToStructInfoForHttp(const char *text, StructInfoForHttpXpath *record, bool isError);
// The page shows html as it is. Returns record.
StructInfoForHttpXpath *AddRawHTMLToStructInfoForHttp(const char *html, StructInfoForHttpXpath *record);

// "/viewxpath?xpath=%s[%u]" with this process's type name and id: the start
// of every page link. Made once (any thread); kept for the process.
const char *LinkToThisServer(void);

// The text of table as a page shows it (sendType must be 0x22), cached per
// table, CRC and access level; copied into record->TPIString. A cached
// text keeps the name it was first written under.
void GetCachedParseTableTextForHttp(StructInfoForHttpXpath *record, struct ParseTable *table, const char *name,
	int sendType);

#ifdef __cplusplus
}
#endif
