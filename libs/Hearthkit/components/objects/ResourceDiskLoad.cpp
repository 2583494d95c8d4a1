// Loading resource dictionaries from disk: see ResourceDiskLoad.h.
#include "ResourceDiskLoad.h"

#include <windows.h>
#include <string.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "FolderCache.h"
#include "GlobalTypes.h"
#include "ReferenceSystem.h"
#include "ResourceDiskLoad_h_ast.h"
#include "ResourceInfo.h"
#include "ResourceManager.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "faststring.h"
#include "file.h"
#include "fileutil.h"
#include "filewrapper.h"
#include "loadprint.h"
#include "locks.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "stashtable.h"
#include "stringcache.h"
#include "structmemory.h"
#include "superassert.h"
#include "textparser.h"
#include "textparserdictionary.h"
#include "textparserload.h"
#include "textparserstate.h"
#include "timing.h"
#include "timing_profiler.h"

// Fills resource dictionaries from data files. The main path, resLoadResourcesFromDisk, settles
// the bin name and folder list, widens the list for overlays or name spaces, runs loadDictionary,
// then registers reloads and makes the separate name-space pass. The definitions held here must be
// read before that, since a load with overlays looks its dictionary up in them and stores its bin,
// folders, file pattern and flags there. ResourceOverlayLoad later builds its own load from those
// stored values, and resReloadFileCB likewise depends on the flags the load left on the
// dictionary.
ResourceOverlayDefs gOverlayDefs;

int DontMakeNamespaceSpecificBinFiles = 0;
AUTO_CMD_INT(DontMakeNamespaceSpecificBinFiles, DontMakeNamespaceSpecificBinFiles) ACMD_COMMENT("if true, then the within-each-namespace bin files (such as dyn_sc_0000_2088:/server/bin/Message.bin) will not be made, \nto speed up non-once-a-day builds\n");

namespace {

// Compares names without regard to case and returns the live definition, not a copy:
// resLoadResourcesFromDisk writes the load's settings into it. Null means the dictionary has no
// overlays.
ResourceOverlayDef *findOverlayDef(const char *dictName)
{
	if (!dictName)
		return NULL;
	for (int i = 0; i < eaSize(&gOverlayDefs.ppOverlays); i++) {
		ResourceOverlayDef *def = gOverlayDefs.ppOverlays[i];
		if (def->Dictionary && utils_stricmp(def->Dictionary, dictName) == 0)
			return def;
	}
	return NULL;
}

// The entries of a ";"-separated list; quotes around an entry are dropped.
std::vector<std::string> splitFolders(const char *list)
{
	std::vector<std::string> out;
	if (!list)
		return out;
	const char *p = list;
	while (*p) {
		std::string entry;
		bool quoted = false;
		// A ";" inside quotes belongs to the entry, so "a;b";c gives the two entries a;b and c. An
		// unclosed quote runs to the end of the list.
		while (*p && (quoted || *p != ';')) {
			if (*p == '"')
				quoted = !quoted;
			else
				entry += *p;
			p++;
		}
		// Doubled or trailing separators produce no entry, so callers never see an empty folder.
		if (!entry.empty())
			out.push_back(entry);
		if (*p == ';')
			p++;
	}
	return out;
}

std::string joinFolders(const std::vector<std::string> &folders)
{
	std::string s;
	for (const std::string &f : folders)
		s += (s.empty() ? "" : ";") + f;
	return s;
}

// The file name without directory and extension.
std::string binStem(const char *binName)
{
	// The directory is cut first, so a dot in a folder name is not taken for the extension. Only
	// the last dot counts: "server/bin/Message.v2.bin" gives "Message.v2".
	std::string s = binName ? binName : "";
	size_t slash = s.find_last_of("/\\:");
	if (slash != std::string::npos)
		s = s.substr(slash + 1);
	size_t dot = s.rfind('.');
	if (dot != std::string::npos)
		s = s.substr(0, dot);
	return s;
}

// Copies the names, so a caller can empty or change the dictionary while it walks the result. A
// dictionary that cannot be iterated gives an empty list.
std::vector<std::string> objectNames(const char *dictName)
{
	std::vector<std::string> names;
	ResourceIterator it = {};
	if (resInitIterator(dictName, &it)) {
		const char *name;
		void *object;
		while (resIteratorGetNext(&it, &name, &object))
			if (name)
				names.push_back(name);
		resFreeIterator(&it);
	}
	return names;
}

bool hasName(const std::vector<std::string> &names, const std::string &name)
{
	for (const std::string &n : names)
		if (utils_stricmp(n.c_str(), name.c_str()) == 0)
			return true;
	return false;
}

// One parser load of the dictionary (step 6 of a load).
void loadDictionary(const char *dictName, const char *folders, const char *fileSpec, const char *binName, int flags)
{
	const char *bin = (flags & RESOURCELOAD_NO_BINS) ? NULL : binName;
	if (flags & RESOURCELOAD_SHAREDMEMORY) {
		char *sharedName = NULL;
		// The shared name comes from binName and not from bin, because bin is null under
		// RESOURCELOAD_NO_BINS while the shared memory still needs a name.
		ParserGetSharedMemoryName(binName, &sharedName);
		ParserLoadFilesSharedToDictionary(sharedName, folders, fileSpec, bin, flags, dictName);
		estrDestroy(&sharedName);
	} else {
		ParserLoadFilesToDictionaryEx(folders, fileSpec, bin, flags, dictName, NULL);
	}
}

// The user data is the pooled dictionary name that registerReloads passed when it set the
// callback.
void reloadFromFolderCache(FolderCache *, FolderNode *, int, const char *relpath, int, void *userData)
{
	resReloadFileCB(relpath, (const char *)userData);
}

// Registers the reload call for every file pattern of the folders; a
// pattern already registered for the dictionary is not registered
// again (a second registration would reload the file twice per change).
void registerReloads(const char *dictName, const char *folders, const char *fileSpec)
{
	static std::set<std::pair<std::string, std::string>> registered;
	// The callback keeps this pointer long after the call returns, so it must be the pooled string
	// and not the caller's buffer.
	const char *pooled = allocAddString(dictName);
	char **specs = NULL;
	ParserMakeFileSpecList(folders, fileSpec, &specs);
	for (int i = 0; i < eaSize(&specs); i++) {
		// Lower case is used for the key alone, so "Data/A.def" and "data/a.def" count as one
		// pattern; the folder cache still gets the original spelling.
		std::string lower = specs[i];
		for (char &c : lower)
			c = (char)(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
		if (!registered.insert({lower, pooled}).second)
			continue;
		FolderCacheSetCallbackEx(FOLDER_CACHE_CALLBACK_UPDATE | FOLDER_CACHE_CALLBACK_DELETE, specs[i],
			reloadFromFolderCache, (void *)pooled);
	}
	for (int i = 0; i < eaSize(&specs); i++)
		hkFree(specs[i]);
	eaDestroy(&specs);
}

// Empties the dictionary: a reference dictionary through the reference
// system, any other through one batch that removes every object.
void emptyDictionary(const char *dictName)
{
	if (RefDictionaryFromNameOrHandle(dictName)) {
		RefSystem_ClearDictionary(dictName, 0);
		return;
	}
	ResourceDictionary *d = resGetDictionary(dictName);
	std::vector<std::string> names = objectNames(dictName);
	// Returns before a modification is started, so an empty dictionary commits no batch.
	if (!d || names.empty())
		return;
	resEditStartDictionaryModification(dictName);
	for (const std::string &n : names)
		resEditSetWorkingCopy(d, n.c_str(), NULL);
	resEditCommitModifications(dictName, 1, 1, "resCheckOverlays");
}

// Loads each overlay in turn and reports the objects one overlay has and
// another lacks (against the first); the dictionary is empty afterwards.
void resCheckOverlays(ResourceOverlayDef *def, const char *dictName, const char *fileSpec, int flags)
{
	std::vector<std::string> first;
	const char *firstName = eaSize(&def->Overlay) ? def->Overlay[0] : NULL;
	char *folders = NULL, *bin = NULL;
	for (int i = 0; i < eaSize(&def->Overlay); i++) {
		const char *overlay = def->Overlay[i];
		loadstart_printf("Loading overlay %s...", overlay);
		resOverlayFolders(def, overlay, &folders);
		resOverlayBinFile(def, overlay, &bin);
		loadDictionary(dictName, folders, fileSpec, bin, flags);
		std::vector<std::string> names = objectNames(dictName);
		// The first overlay is the yardstick, and later ones are compared with it in both
		// directions. With A, B in the first and B, C in the second, A is reported as lacking in
		// the second and C as lacking in the first.
		if (i == 0) {
			first = names;
		} else {
			for (const std::string &n : first)
				if (!hasName(names, n))
					ErrorFilenamef(__FILE__, __LINE__, def->Filename, "%s: Overlay %s contains %s, and overlay %s does not.",
						dictName, firstName, n.c_str(), overlay);
			for (const std::string &n : names)
				if (!hasName(first, n))
					ErrorFilenamef(__FILE__, __LINE__, def->Filename, "%s: Overlay %s contains %s, and overlay %s does not.",
						dictName, overlay, n.c_str(), firstName);
		}
		// Without this the next overlay's names would be mixed with the ones just loaded, hiding
		// what it lacks.
		emptyDictionary(dictName);
		loadend_printf(" done.");
	}
	estrDestroy(&folders);
	estrDestroy(&bin);
}

} // namespace

// Keeps the plain folders in front and adds the overlay's siblings after them: "defs/items/;ui"
// with overlay "Winter" gives "defs/items/;ui;defs/items#Winter/;ui#Winter/". Null Folders give an
// empty list.
void resOverlayFolders(const ResourceOverlayDef *def, const char *overlay, char **out)
{
	estrCopy2(out, def->Folders ? def->Folders : "");
	for (std::string f : splitFolders(def->Folders)) {
		while (!f.empty() && (f.back() == '/' || f.back() == '\\'))
			f.pop_back();
		estrConcatf(out, ";%s#%s/", f.c_str(), overlay);
	}
}

// With BinFile "server/bin/Items.bin", the base overlay keeps that whole path, while overlay
// "Winter" gets "Items#Winter.bin", without the directory.
void resOverlayBinFile(const ResourceOverlayDef *def, const char *overlay, char **out)
{
	if (def->Base && overlay && utils_stricmp(def->Base, overlay) == 0)
		estrCopy2(out, def->BinFile ? def->BinFile : "");
	else
		estrPrintf(out, "%s#%s.bin", binStem(def->BinFile).c_str(), overlay);
}

void resLoadResourcesFromDisk(const char *dictName, const char *folders, const char *fileSpec, const char *binName,
	int flags)
{
	PERFINFO_AUTO_START("resLoadResourcesFromDisk");
	ResourceDictionary *pDictionary = resGetDictionary(dictName);
	if (!pDictionary) {
		assert(pDictionary);
		PERFINFO_AUTO_STOP();
		return;
	}
	// From here on the dictionary's own name replaces the caller's spelling, for messages, lookups
	// and the default bin name alike.
	dictName = pDictionary->pDictName;
	loadstart_printf("Loading %s...", dictName);
	char *bin = NULL, *folderList = NULL;
	if (binName && binName[0])
		estrCopy2(&bin, binName);
	else
		estrPrintf(&bin, "%s.bin", dictName);
	estrCopy2(&folderList, folders ? folders : "");

	if (flags & RESOURCELOAD_USEOVERLAYS) {
		PERFINFO_AUTO_START("UseOverlays");
		// The bit is dropped before the flags are stored in the definition and on the dictionary,
		// so later overlay loads and reloads run as plain loads.
		flags &= ~RESOURCELOAD_USEOVERLAYS;
		if (ResourceOverlayDef *def = findOverlayDef(dictName)) {
			// These fields must be set before the check and the folder list below, which both read
			// them back through the definition.
			StructSetString(&def->BinFile, bin);
			StructSetString(&def->Folders, folders ? folders : "");
			StructSetString(&def->FileSpec, fileSpec);
			def->ParserLoadFlags = flags;
			// The check loads every overlay and leaves the dictionary empty, so the real load
			// further down starts from nothing.
			if (isDevelopmentMode() || (gbMakeDataBins && !gpcNameSpaceBeingBinned))
				resCheckOverlays(def, dictName, fileSpec, flags);
			// Replaces the plain folder list with the base overlay's; a dictionary without a
			// definition keeps the folders it was given.
			resOverlayFolders(def, def->Base, &folderList);
		}
		PERFINFO_AUTO_STOP();
	}

	if (flags & RESOURCELOAD_ALL_NS) {
		PERFINFO_AUTO_START("AllNS");
		// One flag adds name-space folders to the main load, the other gives each name space a
		// load of its own, so a call may ask for only one of them.
		assertmsg(!(flags & RESOURCELOAD_USER_NS), "USERDATA and ALLNS are incompatible.");
		// The split is taken before anything is appended, so folders found for one name space are
		// not prefixed again for the next.
		std::vector<std::string> given = splitFolders(folderList);
		ResourceNameSpaceIterator it;
		resNameSpaceInitIterator(&it);
		while (ResourceNameSpace *ns = resNameSpaceIteratorGetNext(&it)) {
			for (const std::string &f : given) {
				const char *rest = f.c_str();
				if (*rest == '/' || *rest == '\\')
					rest++;
				char path[MAX_PATH], located[MAX_PATH];
				quick_sprintf(path, sizeof(path), "%s:/%s", ns->pName, rest);
				if (fileLocateWrite(path, located, sizeof(located)))
					estrConcatf(&folderList, ";%s", located);
			}
		}
		PERFINFO_AUTO_STOP();
	}

	pDictionary->iLoadFlags = flags;
	loadDictionary(dictName, folderList, fileSpec, bin, flags);
	// Taken before the name-space pass so the closing message can tell the two apart: 120 here and
	// 150 at the end prints 30 from namespaces.
	const int count = resGetNumObjects(dictName);

	if (isDevelopmentMode() && !(flags & PARSER_NO_RELOAD)) {
		PERFINFO_AUTO_START("devOnly");
		registerReloads(dictName, folderList, fileSpec);
		PERFINFO_AUTO_STOP();
	}

	if ((flags & RESOURCELOAD_USER_NS) && !DontMakeNamespaceSpecificBinFiles) {
		PERFINFO_AUTO_START("UserData");
		std::vector<std::string> list = splitFolders(folderList);
		ResourceNameSpaceIterator it;
		resNameSpaceInitIterator(&it);
		while (ResourceNameSpace *ns = resNameSpaceIteratorGetNext(&it)) {
			std::vector<std::string> nsFolders;
			for (const std::string &f : list)
				nsFolders.push_back("ns/" + std::string(ns->pName) + "/" + f);
			std::string nsList = joinFolders(nsFolders);
			// Skipped before the loading table is switched on or a bin name is built, so there is
			// nothing to undo.
			if (nsList.empty())
				continue;
			char *nsBin = NULL;
			// A bin is named only in production outside edit mode or while data bins are made;
			// otherwise null is passed. "server/bin/Message.bin" in name space "foo" becomes
			// "foo:/Message.bin".
			if (((isProductionMode() && !isProductionEditMode()) || gbMakeDataBins) && !(flags & RESOURCELOAD_NO_BINS))
				estrPrintf(&nsBin, "%s:/%s.bin", ns->pName, binStem(bin).c_str());
			// Switched on and off around each name space's load, so every one starts with an empty
			// loading table.
			resDictSetUseLoadingTable(dictName, 1);
			ParserLoadFilesToDictionaryEx(nsList.c_str(), fileSpec, nsBin, flags | PARSER_OPTIONALFLAG, dictName, NULL);
			resDictSetUseLoadingTable(dictName, 0);
			if (isDevelopmentMode() && !(flags & PARSER_NO_RELOAD))
				registerReloads(dictName, nsList.c_str(), fileSpec);
			estrDestroy(&nsBin);
		}
		PERFINFO_AUTO_STOP();
	}

	const int total = resGetNumObjects(dictName);
	if (total == count)
		loadend_printf(" done (%d %s).", total, dictName);
	else
		loadend_printf(" done (%d %s, %d from namespaces).", total, dictName, total - count);
	estrDestroy(&bin);
	estrDestroy(&folderList);
	PERFINFO_AUTO_STOP();
}

void ResourceOverlayDefLoad(void)
{
	loadstart_printf("Loading ResourceOverlayDefs...");
	ParserLoadFiles("defs;ui", ".resoverlay", "ResourceOverlay.bin", PARSER_OPTIONALFLAG, parse_ResourceOverlayDefs,
		&gOverlayDefs);
	loadend_printf("done. (%d overlays)", eaSize(&gOverlayDefs.ppOverlays));
}

// Reloads a dictionary with one of its overlays.
AUTO_COMMAND ACMD_ACCESSLEVEL(0) ACMD_EXTERN_C;
void ResourceOverlayLoad(const char *pchDictName, const char *pchOverlay)
{
	ResourceDictionary *d = resGetDictionary(pchDictName);
	if (!d) {
		Errorf(1, __FILE__, __LINE__, "%s: Dictionary not found.", pchDictName);
		return;
	}
	ResourceOverlayDef *def = findOverlayDef(d->pDictName);
	if (!def) {
		Errorf(1, __FILE__, __LINE__, "%s: Dictionary has no overlays.", d->pDictName);
		return;
	}
	// Overlay names are pooled, so the loop can compare addresses. A name that is not in the pool
	// gives null, which skips the loop and ends in the error below.
	const char *overlay = pchOverlay ? allocFindString(pchOverlay) : NULL;
	int found = 0;
	for (int i = 0; overlay && i < eaSize(&def->Overlay); i++)
		found |= def->Overlay[i] == overlay;
	if (!found) {
		ErrorFilenamef(__FILE__, __LINE__, def->Filename, "%s: No dictionary overlay %s found.", d->pDictName,
			pchOverlay ? pchOverlay : "");
		return;
	}
	// Emptied only after the dictionary, definition and overlay have been found, so a mistyped
	// name leaves the loaded data in place. The load below relies on the settings stored by an
	// earlier load with RESOURCELOAD_USEOVERLAYS.
	emptyDictionary(d->pDictName);
	char *folders = NULL, *bin = NULL;
	resOverlayFolders(def, overlay, &folders);
	resOverlayBinFile(def, overlay, &bin);
	loadDictionary(d->pDictName, folders, def->FileSpec, bin, def->ParserLoadFlags);
	estrDestroy(&folders);
	estrDestroy(&bin);
}

int resDictHasOverlays(const char *dictName)
{
	return findOverlayDef(dictName) != NULL;
}

int resDictGetOverlayNames(const char *dictName, const char ***names)
{
	eaClear(names);
	ResourceOverlayDef *def = findOverlayDef(dictName);
	if (!def)
		return 0;
	for (int i = 0; i < eaSize(&def->Overlay); i++)
		eaPush(names, def->Overlay[i]);
	return eaSize(&def->Overlay);
}

const char *resDictGetBaseOverlay(const char *dictName)
{
	ResourceOverlayDef *def = findOverlayDef(dictName);
	return def ? def->Base : NULL;
}

void resReloadFileCB(const char *relpath, const char *dictName)
{
	ResourceDictionary *d = resGetDictionary(dictName);
	if (!d || !relpath)
		return;
	loadstart_printf("Reloading %s...", relpath);
	// The wait lets whichever program is saving the file finish before the parser opens it.
	fileWaitForExclusiveAccess(relpath);
	ParserReloadFileToDictionaryWithFlags(relpath, d->pDictName, d->iLoadFlags);
	loadend_printf("Done.");
}

void resDictSetUseLoadingTable(const char *dictName, int bOn)
{
	ResourceDictionary *d = resGetDictionary(dictName);
	if (!d)
		return;
	if (bOn) {
		// Switching on twice keeps the table and its entries; switching off twice does nothing
		// more, as the pointer is cleared after the destroy.
		if (!d->resourceStatusLoadingTable)
			d->resourceStatusLoadingTable = stashTableCreateAddress_dbg(8, __FILE__, __LINE__);
		d->bUseLoadingTable = 1;
	} else {
		if (d->resourceStatusLoadingTable)
			stashTableDestroy(d->resourceStatusLoadingTable);
		d->resourceStatusLoadingTable = NULL;
		d->bUseLoadingTable = 0;
	}
}

void *resCreateLoadMutex(void)
{
	char name[260];
	mutexMakeLegalName(name, "resourceLoadMutex");
	// Created unowned, and ownership is taken by the wait below, so it works the same whether this
	// process made the mutex or opened an existing one.
	HANDLE h = CreateMutexA(NULL, FALSE, name);
	if (!h)
		return NULL;
	DWORD r = WaitForSingleObject(h, INFINITE);
	// An abandoned mutex counts as success: its last owner ended without releasing it, and Windows
	// has passed ownership to this thread.
	if (r != WAIT_OBJECT_0 && r != WAIT_ABANDONED) {
		CloseHandle(h);
		return NULL;
	}
	return h;
}

void resDestroyLoadMutex(void *mutex)
{
	if (!mutex)
		return;
	// Must run on the thread that took the mutex, as Windows lets only the owner release it.
	// Closing the handle alone would not give up ownership.
	ReleaseMutex((HANDLE)mutex);
	CloseHandle((HANDLE)mutex);
}

// The dictionary graph: one edge per dictionary and dictionary it refers to.
AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_EXTERN_C;
void WriteDictionaryDependencies(void)
{
	int type = (int)GetAppGlobalType();
	// A type outside 0 to 150 is looked up as 0, so the file still gets a name.
	const char *typeName = GlobalTypeToName((GlobalType)(type >= 0 && type < 151 ? type : 0));
	char path[MAX_PATH];
	quick_sprintf(path, sizeof(path), "%s/%s_dict_graph.txt", fileTempDir(), typeName ? typeName : "");
	FileWrapper *f = x_fopen(path, "wt");
	if (!f)
		return;
	x_fprintf(f, "DiGraph G\n{\n");
	ResourceDictionaryIterator it = {0};
	resInitDictionaryIterator(&it);
	while (ResourceDictionary *d = resDictionaryIteratorGetNext(&it))
		for (int i = 0; i < eaSize(&d->ppReferencedDicts); i++)
			x_fprintf(f, "\t%s -> %s;\n", d->pDictName, d->ppReferencedDicts[i]);
	x_fprintf(f, "}\n");
	x_fclose(f);
}

// The size of every dictionary's status table.
AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_CATEGORY(debug) ACMD_EXTERN_C;
const char *DumpResourceSystemStashTableStats(void)
{
	static char *text;
	estrCopy2(&text, "Resource Status Counts\nFor each table, count elements, max size\r\n");
	ResourceDictionaryIterator it = {0};
	resInitDictionaryIterator(&it);
	// A dictionary without a status table is still listed, with "0 0", so the dump covers every
	// dictionary.
	while (ResourceDictionary *d = resDictionaryIteratorGetNext(&it))
		estrConcatf(&text, "%s: %u %u\r\n", d->pDictName,
			d->resourceStatusTable ? stashGetCount(d->resourceStatusTable) : 0u,
			d->resourceStatusTable ? stashGetMaxSize(d->resourceStatusTable) : 0u);
	printf_timed("%s", text);
	return text;
}
