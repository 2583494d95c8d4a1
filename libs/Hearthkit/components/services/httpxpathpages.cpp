// Server-monitor requests (see httpxpathpages.h).
#include "httpxpathpages.h"

#include "AppLocale.h"
#include "buildversion.h"
#include "cmdlineopts.h"
#include "earray.h"
#include "earraystrings.h"
#include "estring.h"
#include "httpcommandpages.h"
#include "httpglobobj.h"
#include "httpstructpage.h"
#include "httpxpathsupport_h_ast.h"
#include "logging.h"
#include "quickprintf.h"
#include "ResourceInfo.h"
#include "ResourceManager.h"
#include "stringcache.h"
#include "stringutil.h"
#include "textparser.h"
#include "timing.h"
#include "timing_profiler.h"
#include "url.h"

// ---- the ".generic" page ----------------------------------------------------------------------

static GenericServerInfoForHttpXpath *sGeneric;
// Time of the last build in seconds; 0 means there is no usable record and makes the next request
// build one.
static uint32_t sGenericBuilt;
// Pooled category names, filled on the first build, so that sorting a dictionary into its list
// takes a pointer compare instead of a text compare.
static const char *sCatRefDict, *sCatArt, *sCatDesign, *sCatContainer, *sCatSystem;

void xpathForgetGenericServerInfoForTest(void)
{
	// The old record stays allocated here; the next build destroys it before it makes a new one.
	sGenericBuilt = 0;
}

// Appends one row to list: a link to the dictionary's own page and its object count. A dictionary
// Foo gets this server's link followed by .globObj.Foo. The row belongs to the list and goes when
// the whole generic record is destroyed.
static void addGlobObj(GlobObjWrapper ***list, const char *dictName, int count)
{
	GlobObjWrapper *w = (GlobObjWrapper *)StructCreate(parse_GlobObjWrapper);
	w->NumObjects = count;
	estrPrintf(&w->Name, "<a href=\"%s%s%s\">%s</a>", LinkToThisServer(), ".globObj.", dictName, dictName);
	eaPush(list, w);
}

// The returned record stays owned by this function. Callers must not free it or hold it past a
// later call, since a rebuild destroys the old one.
GenericServerInfoForHttpXpath *GetGenericServerInfoForHttp(int accessLevel)
{
	uint32_t now = timeSecondsSince2000();
	// The difference is unsigned. Built at 100, a call at 102 gives 2 and reuses the record, while
	// a call at 103 gives 3 and rebuilds. A clock that went backwards gives a huge difference and
	// rebuilds too.
	if (sGeneric && sGenericBuilt && now - sGenericBuilt < 3)
		return sGeneric;
	if (!sCatRefDict) {
		sCatRefDict = allocAddString_dbg("RefDict", 0, 0, 0, __FILE__, __LINE__);
		sCatArt = allocAddString_dbg("Art", 0, 0, 0, __FILE__, __LINE__);
		sCatDesign = allocAddString_dbg("Design", 0, 0, 0, __FILE__, __LINE__);
		sCatContainer = allocAddString_dbg("Container", 0, 0, 0, __FILE__, __LINE__);
		sCatSystem = allocAddString_dbg("System", 0, 0, 0, __FILE__, __LINE__);
	}
	if (sGeneric)
		StructDestroy(parse_GenericServerInfoForHttpXpath, sGeneric);
	sGeneric = (GenericServerInfoForHttpXpath *)StructCreate(parse_GenericServerInfoForHttpXpath);
	// A clock reading of 0 is stored as 1, because 0 is the mark for a forgotten record.
	sGenericBuilt = now ? now : 1;
	GenericServerInfoForHttpXpath *info = sGeneric;

	estrCopy2(&info->DomainLinks, "");
	for (int i = 0; i < xpathGetCustomDomainCount(); i++) {
		const char *prefix = xpathGetCustomDomain(i)->prefix;
		estrConcatf(&info->DomainLinks, "%s<a href=\"%s%s\">%s</a>", i ? ", " : "", LinkToThisServer(), prefix,
			prefix);
	}
	const char *logging = GetLoggingStatusString();
	estrCopy2(&info->LoggingStatus, logging ? logging : "");
	const char *typeName = GlobalTypeToName(GetAppGlobalType());
	quick_sprintf(info->serverType, sizeof(info->serverType), "%s (version: %s)", typeName ? typeName : "",
		getBuildVersionText());
	const char *commandLine = GetProcessCommandLineUTF8();
	estrCopy2(&info->CommandLine, commandLine ? commandLine : "");
	info->ID = (int)GetAppGlobalID();

	ResourceDictionaryIterator it;
	resInitDictionaryIterator(&it);
	for (ResourceDictionary *dict; (dict = resDictionaryIteratorGetNext(&it));) {
		// Hidden dictionaries get no row, and neither do empty ones or those without a parse
		// table, which the next test drops.
		if (resDictGetServerMonFlags(dict->pDictName) & RESDICT_SERVERMON_HIDDEN)
			continue;
		int count = resGetNumObjects(dict->pDictName);
		if (!count || !dict->pDictTable)
			continue;
		const char *cat = dict->pDictCategoryName;
		// These tests compare addresses, so a category name has to come from the same string pool
		// as the sCat names. Whatever matches none of them, null included, lands in MiscObjects.
		if (cat == sCatRefDict || cat == sCatArt || cat == sCatDesign)
			addGlobObj(&info->RefDicts, dict->pDictName, count);
		else if (cat == sCatContainer)
			addGlobObj(&info->Containers, dict->pDictName, count);
		else if (cat == sCatSystem)
			addGlobObj(&info->SystemObjects, dict->pDictName, count);
		else
			addGlobObj(&info->MiscObjects, dict->pDictName, count);
	}

	for (int i = 0; i < GetNumCommandCategories(); i++) {
		const char *category = GetCommandCategoryName(i);
		CommandCategoryWrapper *w = (CommandCategoryWrapper *)StructCreate(parse_CommandCategoryWrapper);
		estrPrintf(&w->Name, "<a href=\"%s%s%s\">%s commands</a>", LinkToThisServer(), ".commandcategory.", category,
			category);
		eaPush(&info->CommandCategories, w);
	}

	estrPrintf(&info->Summary, "%s[%d] (version: %s) (accesslevel %d)", typeName ? typeName : "",
		(int)GetAppGlobalID(), getBuildVersionText(), accessLevel);
	// The hook runs after the fields above are set, so an application's version can read them
	// while it fills the commands.
	GetCommandsForGenericServerMonitoringPage(info);
	locGetImplementedNames(&info->ImplementedLocales);
	return info;
}

// ---- dispatch ---------------------------------------------------------------------------------

static void completeAndClear(StructInfoForHttpXpath *record, intptr_t context1, intptr_t context2,
	StructInfoForHttpCB completion)
{
	// The callback has to run first, because the de-init frees the strings it reads. The de-init
	// also runs when there is no callback, so a filled record does not leak.
	if (completion)
		completion(context1, context2, record);
	StructDeInitVoid(parse_StructInfoForHttpXpath, record);
}

// True when handled; the completion has then been called (or belongs to a
// delayed domain).
static bool dispatchXpath(const char *xpath, UrlArgumentList *args, int accessLevel, intptr_t context1,
	intptr_t context2, StructInfoForHttpCB completion, GetHttpFlags flags)
{
	// Zeroed because handlers fill just the fields they need, and the de-init on the way out must
	// find either a valid pointer or null in the others.
	StructInfoForHttpXpath record = {};
	bool handled = false;
	// Built-in prefixes are tested before the registered domains, so a registered domain cannot
	// take over an xpath that starts with one of them. Each handler gets the text after its
	// prefix: .globObj.Foo[3] passes on Foo[3].
	if (strStartsWith(xpath, ".generic")) {
		GenericServerInfoForHttpXpath *info = GetGenericServerInfoForHttp(accessLevel);
		handled = ProcessStructIntoStructInfoForHttp(xpath + strlen(".generic"), args, info,
			parse_GenericServerInfoForHttpXpath, accessLevel, 0, &record, flags);
	} else if (strStartsWith(xpath, ".custom")) {
		struct ParseTable *table = NULL;
		void *structptr = NULL;
		GetCustomServerInfoStructForHttp(args, &table, &structptr);
		const char *rest = xpath + strlen(".custom");
		if (structptr && table) {
			handled = ProcessStructIntoStructInfoForHttp(rest, args, structptr, table, accessLevel, 0, &record, flags);
		} else if (!rest[0]) {
			// Plain .custom without an application struct sends the browser to the .generic page.
			// With a field path behind it there is nothing to resolve, so the xpath stays
			// unhandled.
			estrPrintf(&record.RedirectString, "%s%s", LinkToThisServer(), ".generic");
			handled = true;
		}
	} else if (strStartsWith(xpath, ".globObj.")) {
		handled = ProcessGlobObjXpath(xpath + strlen(".globObj."), args, accessLevel, &record, flags);
	} else if (strStartsWith(xpath, ".commandcategory.")) {
		handled = ProcessCommandCategoryXpath(xpath + strlen(".commandcategory."), args, accessLevel, &record, flags);
	} else {
		for (int i = 0; i < xpathGetCustomDomainCount() && !handled; i++) {
			const CustomXPathDomain *d = xpathGetCustomDomain(i);
			if (!strStartsWith(xpath, d->prefix))
				continue;
			const char *rest = xpath + strlen(d->prefix);
			if (d->delayed) {
				// The delayed domain now owns the completion and builds its own record, so the
				// local one is dropped unused. Returning true keeps the caller from answering the
				// request a second time.
				d->delayed(rest, args, accessLevel, context1, context2, completion, flags);
				StructDeInitVoid(parse_StructInfoForHttpXpath, &record);
				return true;
			}
			// A handler that refuses may already have filled part of the record, so the record is
			// emptied before the search goes on.
			handled = d->immediate(rest, args, accessLevel, &record, flags);
			if (!handled)
				StructDeInitVoid(parse_StructInfoForHttpXpath, &record);
		}
	}
	if (handled)
		completeAndClear(&record, context1, context2, completion);
	else
		StructDeInitVoid(parse_StructInfoForHttpXpath, &record);
	return handled;
}

void GetStructForHttpXpath(UrlArgumentList *args, int accessLevel, intptr_t context1, intptr_t context2,
	StructInfoForHttpCB completion, GetHttpFlags flags)
{
	PERFINFO_AUTO_START("GetStructForHttpXpath");
	char *xpath = NULL;
	// A private copy, because the retry below shortens it while args keeps its BaseURL. A missing
	// args or BaseURL becomes an empty xpath.
	estrCopy2(&xpath, args && args->BaseURL ? args->BaseURL : "");
	bool handled = dispatchXpath(xpath, args, accessLevel, context1, context2, completion, flags);
	// The suffix is removed only after the full xpath has failed, so a domain that handles .struct
	// itself gets the first chance. .globObj.Foo.struct is retried as .globObj.Foo; the last dot
	// is the suffix's own.
	if (!handled && strEndsWith(xpath, ".struct")) {
		char *dot = strrchr(xpath, '.');
		estrSetSize(&xpath, (unsigned)(dot - xpath));
		handled = dispatchXpath(xpath, args, accessLevel, context1, context2, completion, flags);
	}
	if (!handled) {
		// Neither try has called the completion at this point, so this is its single call. If a
		// .struct suffix was removed, the message names the shortened xpath.
		StructInfoForHttpXpath record = {};
		char message[1025];
		quick_sprintf(message, sizeof(message), "Couldn't parse xpath %s", xpath);
		estrCopy2(&record.ErrorString, message);
		completeAndClear(&record, context1, context2, completion);
	}
	estrDestroy(&xpath);
	PERFINFO_AUTO_STOP();
}

