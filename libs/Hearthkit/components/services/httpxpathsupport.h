// Server-monitor xpath pages: the page record, the registry of xpath
// domains, the records of the built-in pages and the hooks an application
// fills. Requests are resolved by httpxpathpages.h; structs are rendered by
// httpstructpage.h. Main thread only.
#pragma once

#include <stdint.h>

#include "autorun.h"
#include "GlobalTypes.h"
#include "latelink.h"
#include "parsetable.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct UrlArgumentList UrlArgumentList;
struct ParseTable;

typedef enum GetHttpFlags {
	FULLY_LOCAL_SERVERING = 1,
	STATIC_STRUCT_OK_FOR_LOCAL_RETURN = 2, // with the bit above: the struct comes back as pointers
} GetHttpFlags;

typedef enum enumHttpXPathPersistType {
	HTTPXPATHPERSIST_DYNAMIC = 0,
	HTTPXPATHPERSIST_STATIC = 1,
} enumHttpXPathPersistType;
AUTO_ENUM AEN_PREFIX(HTTPXPATHPERSIST_);

// The page record of one request: created zeroed, de-initialised after its
// completion call.
typedef struct StructInfoForHttpXpath {
	char *ErrorString; AST(ESTRING)
	char *RedirectString; AST(ESTRING)
	char *TPIString; AST(ESTRING)    // the shown table's text
	char *StructString; AST(ESTRING) // the shown struct as struct text
	int Column;                       // of the field the xpath named
	int Index;                        // of the array element the xpath named
	uint8_t IsRootStruct;             // StructString holds a whole struct or a message
	uint8_t IsArray;
	enumHttpXPathPersistType PersistType;
	char *PrefixString; AST(ESTRING)
	char *SuffixString; AST(ESTRING)
	char *ExtraStylesheets; AST(ESTRING)
	char *ExtraScripts; AST(ESTRING)
	void *pLocalStruct; AST(NO_AST)  // local serving: the struct itself
	void *pLocalTPI; AST(NO_AST)     // and its table
} StructInfoForHttpXpath;
AUTO_STRUCT;

typedef struct HttpMessageStruct {
	char *Message;
} HttpMessageStruct;
AUTO_STRUCT;

typedef struct HttpRawHTMLStruct {
	char *RawHTML; AST(FORMATSTRING("HTML = 1 , HTML_NO_HEADER = 1 , HTML_NO_DIV = 1"))
} HttpRawHTMLStruct;
AUTO_STRUCT;

typedef struct GlobObjWrapper {
	char *Name; AST(ESTRING FORMATSTRING("HTML = 1"))
	int NumObjects;
} GlobObjWrapper;
AUTO_STRUCT;

typedef struct CommandCategoryWrapper {
	char *Name; AST(ESTRING FORMATSTRING("HTML = 1"))
} CommandCategoryWrapper;
AUTO_STRUCT;

// The ".generic" page: the server's overview.
typedef struct GenericServerInfoForHttpXpath {
	char *Summary; AST(ESTRING FORMATSTRING("HTML_NO_HEADER = 1 , HTML_CLASS = \"structheader\""))
	char serverType[256]; AST(FORMATSTRING("HTML_SKIP = 1"))
	int ID; AST(FORMATSTRING("HTML_SKIP = 1"))
	char *CommandLine; AST(ESTRING)
	char *DomainLinks; AST(ESTRING FORMATSTRING("HTML = 1 , HTML_NO_HEADER = 1"))
	char *LoggingStatus; AST(ESTRING)
	CommandCategoryWrapper **CommandCategories; AST(FORMATSTRING("HTML_COLLAPSED_ARRAY = 1"))
	GlobObjWrapper **MiscObjects;
	GlobObjWrapper **SystemObjects;
	GlobObjWrapper **Containers;
	GlobObjWrapper **RefDicts;
	char **ImplementedLocales;
	char *Command1; AST(ESTRING FORMATSTRING("command = 1"))
	char *Command2; AST(ESTRING FORMATSTRING("command = 1"))
	char *Command3; AST(ESTRING FORMATSTRING("command = 1"))
	char *Command4; AST(ESTRING FORMATSTRING("command = 1"))
	char *Command5; AST(ESTRING FORMATSTRING("command = 1"))
	char *Command6; AST(ESTRING FORMATSTRING("command = 1"))
	char *Command7; AST(ESTRING FORMATSTRING("command = 1"))
	char *Command8; AST(ESTRING FORMATSTRING("command = 1"))
} GenericServerInfoForHttpXpath;
AUTO_STRUCT;

// The table text cache: per table its CRC and one text per access level.
typedef struct CachedParseTableText_OneAccessLevel {
	int AccessLevel; AST(KEY)
	char *OutString; AST(ESTRING)
} CachedParseTableText_OneAccessLevel;
AUTO_STRUCT;

typedef struct CachedParseTableText_AllAccessLevels {
	int CRC;
	CachedParseTableText_OneAccessLevel **StringsByAccessLevel;
} CachedParseTableText_AllAccessLevels;
AUTO_STRUCT;

// Fills the zeroed record at once; true when the xpath was handled.
typedef bool (*XPathDomainImmediateCB)(const char *rest, UrlArgumentList *args, int accessLevel,
	StructInfoForHttpXpath *record, GetHttpFlags flags);
// Gets the record read-only: copy what is needed, it goes after the call.
typedef void (*StructInfoForHttpCB)(intptr_t context1, intptr_t context2, StructInfoForHttpXpath *record);
// Owns the completion: calls it exactly once, possibly later, with a record
// it fills and de-initialises itself.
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

// Default page size of dictionary lists (setting "ListCutoffSize", 200).
extern int giListCutoffSize;

// An application's struct for ".custom" (default: none).
LATELINK void GetCustomServerInfoStructForHttp(UrlArgumentList *args, ParseTable **tableOut, void **structOut);
// Fills Command1..Command8 of the ".generic" page (default: nothing).
LATELINK void GetCommandsForGenericServerMonitoringPage(GenericServerInfoForHttpXpath *info);
// The server type and id that page links and entity pages name (default:
// this process's own type and GetAppGlobalID).
LATELINK GlobalType XPathSupport_GetServerType(void);
LATELINK ContainerID XPathSupport_GetContainerID(void);

#ifdef __cplusplus
}
#endif
