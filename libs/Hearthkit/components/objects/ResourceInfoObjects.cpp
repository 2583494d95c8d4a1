// The operations of the resource dictionaries (declared in ResourceInfo.h)
// that reach the struct parser, the global configuration and the file
// layer, all of which sit above the dictionaries.
#include "ResourceInfo.h"

#include <string.h>

#include "FileVersionList.h"
#include "GlobalConfig.h"
#include "earray.h"
#include "faststring.h"
#include "file.h"
#include "fileutil.h"
#include "quickprintf.h"
#include "textparser.h"
#include "textparserfield.h"

// Objects handed out are fixed up first when the dictionary asks for it.
static void *resHandOut(ResourceDictionary *dict, void *object)
{
	if (object && (dict->flags & RESDICT_FIXUP_OBJECTS) && dict->pDictTable)
		FixupStructLeafFirst(dict->pDictTable, object, 8, NULL);
	return object;
}

void *resGetObjectFromDict(ResourceDictionary *dict, const char *name)
{
	if (!dict)
		return NULL;
	return resHandOut(dict, dict->pGetObjectCB(dict->pUserKey, name, dict->pUserData));
}

void *resGetObject(const char *dictName, const char *name)
{
	return resGetObjectFromDict(resGetDictionary(dictName), name);
}

int resIteratorGetNext(ResourceIterator *iterator, const char **outName, void **outObject)
{
	ResourceDictionary *d = iterator->pDict;
	if (!d || !d->pIteratorNextCB)
		return 0;
	if (!d->pIteratorNextCB(iterator, outName, outObject, d->pUserData))
		return 0;
	resHandOut(d, *outObject);
	return 1;
}

int resIteratorGetNextInNameSpace(ResourceIterator *iterator, const char *nameSpace, const char **outName,
	void **outObject)
{
	size_t n = nameSpace ? strlen(nameSpace) : 0;
	while (resIteratorGetNext(iterator, outName, outObject)) {
		if (!nameSpace)
			return 1;
		const char *colon = *outName ? strchr(*outName, ':') : NULL;
		if (colon && colon[1] != ':' && (size_t)(colon - *outName) == n && !utils_strnicmp(*outName, nameSpace, (int)n))
			return 1;
	}
	return 0;
}

const char *resGetLocation(const char *dictName, const char *name)
{
	ResourceDictionary *d = resGetDictionary(dictName);
	if (!d)
		return NULL;
	if (d->pGetLocationCB)
		return d->pGetLocationCB(d->pDictName, name, d->pUserData);
	if (!d->pDictTable)
		return NULL;
	void *object = resGetObjectFromDict(d, name);
	return object ? ParserGetFilename(d->pDictTable, object) : NULL;
}

int resNameSpaceIsWritableBy(const char *nameSpace, const char *accountName)
{
	if (!gGlobalConfig.UserContent)
		return 0;
	if (isDevelopmentMode())
		return 1;
	ResourceNameSpace *ns = resNameSpaceFind(nameSpace);
	if (!ns || !accountName)
		return 0;
	for (int i = 0; i < eaSize(&ns->ppWritableAccounts); i++)
		if (!utils_stricmp(ns->ppWritableAccounts[i], accountName))
			return 1;
	return 0;
}

// ---- name-space manifests -----------------------------------------------------------------

static bool resEndsWith(const char *name, const char *suffix)
{
	size_t n = strlen(name), m = strlen(suffix);
	return n >= m && !utils_stricmp(name + n - m, suffix);
}

static int resManifestScan(const char *folder, FileScanInfo *info, void *userData)
{
	if (info->name[0] == '_')
		return 0; // neither entered nor listed
	if (info->attrib & 0x10)
		return 1;
	if (resEndsWith(info->name, ".manifest") || resEndsWith(info->name, ".namespace") ||
		resEndsWith(info->name, ".bak"))
		return 0;
	char path[512];
	// A path that does not fit is left out rather than listed cut.
	if (quick_sprintf(path, sizeof(path), "%s/%s", folder, info->name) < 0 || strlen(path) >= sizeof(path) - 1)
		return 0;
	fileVersionListSet((SavedFileVersionList *)userData, path, info->time_write, 0, 0, 0, 0, 0);
	return 0;
}

void resWriteNameSpaceManifests(void)
{
	if (!gGlobalConfig.UserContent || !WriteBinManifest)
		return;
	ResourceNameSpaceIterator it;
	resNameSpaceInitIterator(&it);
	while (ResourceNameSpace *ns = resNameSpaceIteratorGetNext(&it)) {
		char dir[300], manifest[600];
		quick_sprintf(dir, sizeof(dir), "ns/%s", ns->pName);
		SavedFileVersionList *list = fileVersionListCreate();
		fileScanAllDataDirs(dir, resManifestScan, list);
		quick_sprintf(manifest, sizeof(manifest), "%s:/%s.manifest", ns->pName, ns->pName);
		fileVersionListSave(list, manifest);
		fileVersionListDestroy(list);
	}
}
