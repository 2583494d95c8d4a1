// Monitoring pages made of structs: a message instead of a struct, this
// server's own link, and a struct rendered into a page record through the
// HTML writer.
//
// Minimal: the struct is rendered whole (xpaths into the struct, its
// stylesheets and scripts come later behind the same calls).
#pragma once

#include "httpxpathsupport.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ParseTable;

// Puts a text message on the page instead of a struct (appended to
// ErrorString, an EString).
void AddMessageToStructInfoForHttp(const char *message, StructInfoForHttpXpath *record);

// This server's own xpath link: "/viewxpath?xpath=" followed by its type name
// and id in brackets. The text is shared until the next call.
const char *LinkToThisServer(void);

// Renders the struct into the page (StructString, an EString), the columns
// checked against the access level; xpath is the root of the page's links.
// True on success.
bool ProcessStructIntoStructInfoForHttp(const char *xpath, UrlArgumentList *args, void *structptr,
	struct ParseTable *table, int accessLevel, StructInfoForHttpXpath *record, GetHttpFlags flags);

#ifdef __cplusplus
}
#endif
