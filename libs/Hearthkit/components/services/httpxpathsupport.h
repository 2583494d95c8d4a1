// Server-monitor xpath pages: the domains a request's xpath is resolved
// through and the page record a domain fills.
//
// Minimal: the registry of custom domains with its two checks; request
// dispatch, the built-in domains, struct rendering and the controller link
// come later behind the same calls.
#pragma once

#include <stdint.h>

#include "GlobalTypes.h"
#include "latelink.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct UrlArgumentList UrlArgumentList;

typedef enum GetHttpFlags {
	FULLY_LOCAL_SERVERING = 1,
	STATIC_STRUCT_OK_FOR_LOCAL_RETURN = 2,
} GetHttpFlags;

typedef struct StructInfoForHttpXpath {
	char *ErrorString;
	char *RedirectString;
	char *TPIString;
	char *StructString;
	int Column;
	int Index;
	uint8_t IsRootStruct;
	uint8_t IsArray;
	int PersistType;
	char *PrefixString;
	char *SuffixString;
	char *ExtraStylesheets;
	char *ExtraScripts;
	void *pLocalStruct;
	void *pLocalTPI;
} StructInfoForHttpXpath;

typedef bool (*XPathDomainImmediateCB)(const char *rest, UrlArgumentList *args, int accessLevel,
	StructInfoForHttpXpath *record, GetHttpFlags flags);
typedef void (*StructInfoForHttpCB)(intptr_t context1, intptr_t context2, StructInfoForHttpXpath *record);
typedef void (*XPathDomainDelayedCB)(const char *rest, UrlArgumentList *args, int accessLevel, intptr_t context1,
	intptr_t context2, StructInfoForHttpCB completion, GetHttpFlags flags);

typedef struct CustomXPathDomain {
	const char *prefix; // the caller's string, not copied
	XPathDomainImmediateCB immediate;
	XPathDomainDelayedCB delayed;
} CustomXPathDomain;

// Exactly one callback; a prefix that begins another registered one (or is
// begun by it, case ignored) is a fatal assertion.
void RegisterCustomXPathDomain(const char *prefix, XPathDomainImmediateCB immediate, XPathDomainDelayedCB delayed);

// The registered domains in registration order (valid until the next
// registration).
int xpathGetCustomDomainCount(void);
const CustomXPathDomain *xpathGetCustomDomain(int index);
// The domain whose prefix begins xpath (case ignored), or null.
const CustomXPathDomain *xpathFindCustomDomain(const char *xpath);

// The server type and id that page links and entity pages name (default:
// this process's own type and GetAppGlobalID).
LATELINK GlobalType XPathSupport_GetServerType(void);
LATELINK ContainerID XPathSupport_GetContainerID(void);

#ifdef __cplusplus
}
#endif
