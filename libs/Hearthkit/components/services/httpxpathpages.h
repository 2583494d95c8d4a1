// Server-monitor requests: a monitoring request's xpath (the part after the
// server's "Type[id]") resolved through the built-in domains (".generic",
// ".custom", ".globObj.", ".commandcategory.") and the registered ones into
// a page record, which goes to a completion callback. Main thread only.

#pragma once

#include "httpxpathsupport.h"

#ifdef __cplusplus
extern "C" {
#endif

// The entry point of a request; the xpath rest is args->BaseURL. The
// completion is called exactly once (at once, or later by a delayed
// domain); an xpath nothing handles gives the page "Couldn't parse xpath %s".
void GetStructForHttpXpath(UrlArgumentList *args, int accessLevel, intptr_t context1, intptr_t context2,
	StructInfoForHttpCB completion, GetHttpFlags flags);

// The ".generic" record (rebuilt at most every 3 seconds; the same record
// until then, its Summary naming the access level it was built for).
GenericServerInfoForHttpXpath *GetGenericServerInfoForHttp(int accessLevel);

// Tests: the ".generic" record is rebuilt by the next request.
void xpathForgetGenericServerInfoForTest(void);

#ifdef __cplusplus
}
#endif
