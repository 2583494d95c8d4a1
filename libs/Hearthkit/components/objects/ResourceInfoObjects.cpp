// The operations of the resource dictionaries (declared in ResourceInfo.h)
// that reach the struct parser, the global configuration, the file layer,
// shared memory, the message layer and the resource manager, all of which
// sit above the dictionaries.
#include "ResourceInfo.h"
#include "ResourceInfo_h_ast.h"

#include <stddef.h>
#include <string.h>

#include <algorithm>

#include "FileVersionList.h"
#include "GlobalConfig.h"
#include "earray.h"
#include "error.h"
#include "faststring.h"
#include "file.h"
#include "estring.h"
#include "fileutil.h"
#include "memtrack.h"
#include "objPath.h"
#include "parsetable.h"
#include "parsetableinfo.h"
#include "superassert.h"
#include "stringcache.h"
#include "stringutil.h"
#include "structmemory.h"
#include "textparserarrays.h"
#include "timing_profiler.h"
#include "quickprintf.h"
#include "sharedmemory.h"
#include "AppLocale.h"
#include "ResourceManager.h"
#include "messagehooks.h"
#include "structtraverse.h"
#include "textparser.h"
#include "textparserfield.h"

// Objects handed out are fixed up first when the dictionary asks for it.
static void *resHandOut(ResourceDictionary *dict, void *object)
{
	// The fix-up needs a parse table to walk the object, so the flag alone is not enough. It works
	// in place on the stored object and runs again at each hand-out, so it must tolerate an object
	// it has already been through.
	if (object && (dict->flags & RESDICT_FIXUP_OBJECTS) && dict->pDictTable)
		FixupStructLeafFirst(dict->pDictTable, object, 8, NULL);
	return object;
}

// The get callback is called without a test, so a dictionary that is looked up through here must
// have one. An unknown name gives whatever the callback returns, and a null result passes through
// resHandOut untouched.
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

// Both out pointers must be valid, because the object is read back after the callback has filled
// it. A dictionary without a next callback ends the walk at once, just like an exhausted one.
int resIteratorGetNext(ResourceIterator *iterator, const char **outName, void **outObject)
{
	ResourceDictionary *d = iterator->pDict;
	if (!d || !d->pIteratorNextCB)
		return 0;
	if (!d->pIteratorNextCB(iterator, outName, outObject, d->pUserData))
		return 0;
	// The result can be dropped: the fix-up changes the object itself and the pointer stays the
	// same.
	resHandOut(d, *outObject);
	return 1;
}

// Filters the plain iteration, so objects of skipped names are fetched and fixed up as well. A
// null name space lets every entry through, including names without a prefix.
int resIteratorGetNextInNameSpace(ResourceIterator *iterator, const char *nameSpace, const char **outName,
	void **outObject)
{
	size_t n = nameSpace ? strlen(nameSpace) : 0;
	while (resIteratorGetNext(iterator, outName, outObject)) {
		if (!nameSpace)
			return 1;
		const char *colon = *outName ? strchr(*outName, ':') : NULL;
		// The prefix length must match exactly before the text is compared. For the name space
		// "foo", "Foo:Bar" passes, "foobar:X" fails on its length (6 against 3), and "foo::X"
		// fails because a doubled colon does not mark a name space.
		if (colon && colon[1] != ':' && (size_t)(colon - *outName) == n && !utils_strnicmp(*outName, nameSpace, (int)n))
			return 1;
	}
	return 0;
}

// A location callback has the last word, even when it returns null. Without one the file name is
// read from the object, which means the object is fetched and fixed up on the way; a dictionary
// without a parse table then has no location to give.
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

// The order of the tests matters. With user content off nothing is writable, even in development
// mode; with it on, development mode allows every name space without looking it up. Otherwise the
// name space must be known and must list the account, compared without regard to case.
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
	// The length test comes first, since a name shorter than the suffix would make the pointer
	// start before the name. "Maps.BAK" ends with ".bak" because case is ignored.
	size_t n = strlen(name), m = strlen(suffix);
	return n >= m && !utils_stricmp(name + n - m, suffix);
}

// Called for each entry that fileScanAllDataDirs finds; userData is the version list made by
// resWriteNameSpaceManifests. What gets recorded is the folder and name joined by '/', with the
// time of the last write.
static int resManifestScan(const char *folder, FileScanInfo *info, void *userData)
{
	if (info->name[0] == '_')
		return 0; // neither entered nor listed
	if (info->attrib & 0x10)
		return 1;
	// A manifest that listed manifests would be out of date as soon as it was saved, since saving
	// changes the write time it had recorded.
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

// Builds a separate list for each name space, so the files of one never appear in the manifest of
// another. Nothing is written unless both user content and WriteBinManifest are on.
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
		// For a name space "foo" the folder "ns/foo" is scanned and the list goes to
		// "foo:/foo.manifest".
		quick_sprintf(manifest, sizeof(manifest), "%s:/%s.manifest", ns->pName, ns->pName);
		fileVersionListSave(list, manifest);
		fileVersionListDestroy(list);
	}
}

// ---- resource information -----------------------------------------------------------------

// The text of the field path on the object into *estr (emptied first).
static bool resPathText(const char *path, struct ParseTable *table, void *object, char **estr)
{
	struct ParseTable *fieldTable = NULL;
	void *structptr = NULL;
	int column = -1, index = -1;
	// Cleared before the path is even looked at: resUpdateInfo passes the same string for one
	// field after another, and a path that fails must not leave the text of the previous field
	// behind.
	estrClear(estr);
	if (!path || !path[0] ||
		!objPathResolveField(path, table, object, &fieldTable, &column, &structptr, &index, 0) || column < 0)
		return false;
	// An index of -1 means the path named no array element, and element 0 is written; an index of
	// 3 is passed on as it is. Success needs a positive result from the writer, so callers do not
	// store a text that was not produced.
	return FieldWriteText(fieldTable, column, structptr, index < 0 ? 0 : index, estr, 0) > 0;
}

// Makes this dictionary depend on each dictionary its resource refers to, which matters to editors
// alone, hence the mode tests. A resource whose information was just removed is not found and
// nothing happens, so callers need not tell the two cases apart.
void resInfoChanged(const char *dictName, const char *name, int argument)
{
	(void)argument;
	ResourceInfo *ri = resGetInfo(dictName, name);
	if (!ri || !(isDevelopmentMode() || isProductionEditMode()) || editorsManuallyDisabled())
		return;
	for (int i = 0; i < eaSize(&ri->ppReferences); i++)
		resDictAddDependency(dictName, ri->ppReferences[i]->resourceDict);
}

// Creates or refreshes the record when there is an object and removes it when object is null. Each
// path names a field of the object whose text becomes one part of the record; a null or empty path
// is skipped.
void resUpdateInfo(const char *dictName, const char *name, struct ParseTable *table, void *object,
	const char *displayNamePath, const char *scopePath, const char *tagsPath, const char *notesPath,
	const char *iconPath, int bGetReferences, int bIdFromName)
{
	ResourceDictionary *d = resGetDictionary(dictName);
	if (!d || !name)
		return;
	PERFINFO_AUTO_START_FUNC();
	// While a batch of edits has its own set of records, changes go there, and the dictionary's
	// records stay as they were until resMergeModifiedInfo moves the new ones over.
	ResourceDictionaryInfo *info = d->pModifiedDictInfo ? d->pModifiedDictInfo : d->pDictInfo;
	if (object) {
		ResourceInfo *ri = resDictInfoGetOrCreateResource(info, name);
		// An info loaded into shared memory is read-only: a fresh one of our
		// own takes its place (the shared one is not ours to free).
		if (sharedMemoryInUse() && sharedMemoryIsPointerShared(ri)) {
			eaFindAndRemove(&info->ppInfos, ri);
			ri = resDictInfoGetOrCreateResource(info, name);
		}
		if (!info->bNoLocation) {
			const char *file = table ? ParserGetFilename(table, object) : NULL;
			ri->resourceLocation = file ? allocAddString_dbg(file, 0, 0, 0, __FILE__, __LINE__) : NULL;
		}
		// One scratch string serves all the paths and is destroyed once at the end. Display name
		// and notes are heap copies owned by the record, so the old one is freed on replacement;
		// scope, tags and icon are pooled strings, which are merely pointed to and must not be
		// freed.
		char *text = NULL;
		if (resPathText(displayNamePath, table, object, &text)) {
			// The text is a message key: its translation, else the key itself.
			const char *shown = msgTranslateMessageKey(locGetLanguage(getCurrentLocale()), text);
			// The copy is made before the old display name is freed, so the record does not point
			// to freed memory at any step.
			char *copy = strdup_dbg(shown ? shown : text, __FILE__, __LINE__);
			hkFree(ri->resourceDisplayName);
			ri->resourceDisplayName = copy;
		}
		if (resPathText(scopePath, table, object, &text))
			ri->resourceScope = allocAddString_dbg(text, 0, 0, 0, __FILE__, __LINE__);
		if (resPathText(tagsPath, table, object, &text))
			ri->resourceTags = allocAddString_dbg(text, 0, 0, 0, __FILE__, __LINE__);
		if (resPathText(notesPath, table, object, &text)) {
			hkFree(ri->resourceNotes);
			ri->resourceNotes = strdup_dbg(text, __FILE__, __LINE__);
		}
		if (resPathText(iconPath, table, object, &text))
			ri->resourceIcon = allocAddString_dbg(text, 0, 0, 0, __FILE__, __LINE__);
		estrDestroy(&text);
		if (bGetReferences && table)
			ParserGatherReferences(table, object, ri, NULL, 0, 0);
		const char *n = ri->resourceName;
		// Only the first characters are checked: "42" and "-7" are read as numbers, while "Sword"
		// and a lone "-" leave the ID as it was. "12abc" passes the test as well.
		if (bIdFromName && ((n[0] >= '0' && n[0] <= '9') || (n[0] == '-' && n[1] >= '0' && n[1] <= '9')))
			ri->resourceID = fast_atoi(n);
	} else {
		resDictInfoRemoveResource(info, name);
	}
	// Records of a batch are not yet visible to resGetInfo, so their dependencies are added at the
	// commit, where resMergeModifiedInfo calls resInfoChanged for each of them.
	if (info == d->pDictInfo)
		resInfoChanged(d->pDictName, name, 0);
	PERFINFO_AUTO_STOP();
}

// ---- the maintained EArray ----------------------------------------------------------------

struct ResourceEArrayHolder {
	// Pointers to the dictionary's own objects. Switching the array off frees the array and not
	// what it points to.
	void **eaObjects;
	// Each holder needs its own rows because name, subtable and struct size differ from one
	// dictionary to the next.
	ParseTable table[2];
};

// One EArray-of-struct row over eaObjects and the end row; each holder
// copies it with its dictionary's name, table and struct size.
// clang-format off
static ParseTable ReferenceEArrayTemplate[] = {
	{ "", TOK_STRUCT_X | TOK_EARRAY, offsetof(ResourceEArrayHolder, eaObjects), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

void ***resEArrayHolderObjects(ResourceEArrayHolder *holder)
{
	return holder ? &holder->eaObjects : NULL;
}

struct ParseTable *resEArrayHolderTable(ResourceEArrayHolder *holder)
{
	return holder ? holder->table : NULL;
}

// Either object may be null, which makes this a plain add or a plain removal. The array is ordered
// by key, so an object has to leave before its contents change and come back afterwards;
// resNotifyObjectPreModified and resNotifyObjectModifiedWithReason are the two halves of that.
void resMaintainedEArrayUpdate(ResourceDictionary *dict, void *oldObject, void *newObject)
{
	ResourceEArrayHolder *h = dict ? dict->pMaintainedEArray : NULL;
	if (!h)
		return;
	if (oldObject)
		eaFindAndRemove(&h->eaObjects, oldObject);
	// An object that is already listed is not added twice, for example when a modification is
	// reported without the earlier notice that takes it out. The fix-up runs before the insertion,
	// so the key is read from the finished object.
	if (newObject && eaFind(&h->eaObjects, newObject) < 0)
		eaIndexedAdd(&h->eaObjects, resHandOut(dict, newObject));
}

void resDictMaintainEArray(ResourceDictionary *dict, int bEnable)
{
	// Asking for the state the dictionary is already in does nothing, so enabling twice does not
	// build a second array.
	if (!dict || (dict->pMaintainedEArray != NULL) == (bEnable != 0))
		return;
	if (!bEnable) {
		// The array goes before the holder that contains its pointer.
		eaDestroy(&dict->pMaintainedEArray->eaObjects);
		memTrackFree(dict->pMaintainedEArray, MEMTRACK_BLOCK_ORDINARY);
		dict->pMaintainedEArray = NULL;
		return;
	}
	if (!dict->pDictTable) {
		superassert("0", "To maintain an EArray, dictionary must have parse table!", 1, __FILE__, __LINE__);
		return;
	}
	// The array is sorted and searched by the key column of the table, so a table without one
	// cannot be used here.
	if (!HK_DEVCHECK(ParserGetTableKeyColumn(dict->pDictTable) >= 0, "ParserGetTableKeyColumn(pDictionary->pDictTable) >= 0",
			"ParseTable must have Key to have a managed EArray!"))
		return;
	ResourceEArrayHolder *h = (ResourceEArrayHolder *)memTrackCalloc(1, sizeof(*h), MEMTRACK_BLOCK_ORDINARY,
		dict->file, dict->line);
	// The template itself stays unchanged; the three values that depend on the dictionary are
	// filled into the copy.
	memcpy(h->table, ReferenceEArrayTemplate, sizeof(h->table));
	h->table[0].name = dict->pDictName;
	h->table[0].subtable = dict->pDictTable;
	h->table[0].param = ParserGetTableSize(dict->pDictTable);
	eaIndexedEnable(&h->eaObjects, dict->pDictTable);
	dict->pMaintainedEArray = h;
	// Zeroed because resFreeIterator runs on it even when resInitIterator reports failure. The
	// objects arrive already fixed up by resIteratorGetNext, so they are added without passing
	// through resHandOut again.
	ResourceIterator it = {};
	const char *name;
	void *object;
	if (resInitIterator(dict->pDictName, &it))
		while (resIteratorGetNext(&it, &name, &object))
			if (object)
				eaIndexedAdd(&h->eaObjects, object);
	resFreeIterator(&it);
}

// ---- gathering references ---------------------------------------------------------------

int resGatherReferencesRecursive(const char *dictName, const char *name, ResourceInfo ***list)
{
	// Appends a copy of the resource's information to the list and then follows its references
	// depth first. Gives 0 when the dictionary or the stored information is missing. Records that
	// wait in an open batch are not considered, since the lookup uses the dictionary's own set.
	ResourceDictionary *d = resGetDictionary(dictName);
	ResourceInfo *stored = d ? resDictInfoGetResource(d->pDictInfo, name) : NULL;
	if (!stored)
		return 0;
	// Already gathered: references may form cycles.
	if (resFindResourceInfoInList(list, d->pDictName, stored->resourceName))
		return 1;
	// The copy joins the list before its references are followed, which is what ends cycles: with
	// A referring to B and B to A, the second visit to A finds it listed and returns 1.
	ResourceInfo *copy = resFindOrAddResourceInfoInList(list, d->pDictName, stored->resourceName);
	copy->resourceLocation = stored->resourceLocation;
	// Display name and notes are owned by each record and must be duplicated, or two records would
	// free the same text. The other strings are shared by pointer.
	copy->resourceDisplayName =
		stored->resourceDisplayName ? strdup_dbg(stored->resourceDisplayName, __FILE__, __LINE__) : NULL;
	copy->resourceScope = stored->resourceScope;
	copy->resourceTags = stored->resourceTags;
	copy->resourceNotes = stored->resourceNotes ? strdup_dbg(stored->resourceNotes, __FILE__, __LINE__) : NULL;
	copy->resourceIcon = stored->resourceIcon;
	copy->resourceID = stored->resourceID;
	void *object = NULL;
	// The references come from one of three sources, tried in this order: the dictionary's
	// callback, the object walked through its parse table, or the references in the stored
	// information. When the callback reports failure, the copy stays in the list but its
	// references are not followed.
	if (d->pGetInfoCB) {
		if (!d->pGetInfoCB(d->pDictName, copy->resourceName, copy, d->pUserData))
			return 0;
	} else if (d->pDictTable && (object = resGetObjectFromDict(d, copy->resourceName)) != NULL) {
		ParserGatherReferences(d->pDictTable, object, copy, NULL, 0, 1);
	} else {
		// No object to walk: the references recorded into the stored info.
		for (int i = 0; i < eaSize(&stored->ppReferences); i++) {
			ResourceReference *r = stored->ppReferences[i];
			resInfoAddReference(copy, r->resourceDict, r->resourceName, r->referencePath, r->referenceType,
				r->errorString);
		}
	}
	// The list may grow (and move) while the references are followed.
	int count = eaSize(&copy->ppReferences);
	// The result is ignored on purpose: a reference to something unknown adds nothing and must not
	// stop the remaining ones.
	for (int i = 0; i < count; i++) {
		ResourceReference *r = copy->ppReferences[i];
		resGatherReferencesRecursive(r->resourceDict, r->resourceName, list);
	}
	return 1;
}

// ---- the info-only variant ------------------------------------------------------------

static void *resInfoOnlyGet(const void *pUserKey, const char *name, void *pUserData)
{
	(void)pUserData;
	// In this variant the information record is itself the object, and the user key is read as the
	// dictionary's name.
	return resGetInfo((const char *)pUserKey, name);
}

static int resInfoOnlyCount(const void *pUserKey, void *pUserData, int flags)
{
	(void)pUserData, (void)flags;
	return resGetNumInfos((const char *)pUserKey);
}

static int resInfoOnlyInitIterator(const char *pDictName, ResourceIterator *iterator, void *pUserData)
{
	(void)pUserData;
	// The index is the position of the next record in the live array, so adding or removing
	// records during a walk can make it skip or repeat one.
	iterator->index = 0;
	iterator->pCBData = resDictGetInfo(pDictName);
	return iterator->pCBData != NULL;
}

static int resInfoOnlyNext(ResourceIterator *iterator, const char **outName, void **outObject, void *pUserData)
{
	(void)pUserData;
	ResourceDictionaryInfo *info = (ResourceDictionaryInfo *)iterator->pCBData;
	if (!info || iterator->index >= eaSize(&info->ppInfos))
		return 0;
	ResourceInfo *ri = info->ppInfos[iterator->index++];
	*outName = ri->resourceName;
	*outObject = ri;
	return 1;
}

ResourceDictionary *resRegisterInfoOnlyDictionary(const char *name, const char *category, const char *file, int line)
{
	ResourceDictionary *d = resRegisterDictionary(name, category, 0, NULL, resInfoOnlyGet, NULL, NULL, resInfoOnlyCount,
		NULL, NULL, resInfoOnlyInitIterator, resInfoOnlyNext, NULL, NULL, NULL, NULL, NULL, NULL, NULL, file, line);
	if (!d)
		return NULL;
	// Keeps resUpdateInfo from touching the location of these records, which have no object with a
	// file name behind them.
	d->pDictInfo->bNoLocation = 1;
	// Editors browse the infos, which the resource manager then keeps.
	if ((isDevelopmentMode() || isProductionEditMode()) && !editorsManuallyDisabled())
		resDictMaintainInfoIndex(d->pDictName, NULL, NULL, NULL, NULL, NULL);
	return d;
}

void resInfoTiePoolsToTables(struct MemoryPool **infoPool, struct MemoryPool **referencePool)
{
	ParserSetTableMemPool(parse_ResourceInfo, infoPool);
	ParserSetTableMemPool(parse_ResourceReference, referencePool);
}

// ---- the info index -------------------------------------------------------------------

// A list in shared memory is read-only: it keeps its order and is searched
// from end to end.
void resDictInfoEnsureIndex(ResourceDictionaryInfo *info)
{
	if (info && !eaIndexedGetTable(&info->ppInfos) && !sharedMemoryIsPointerShared(info->ppInfos))
		eaIndexedEnable(&info->ppInfos, parse_ResourceInfo);
}

// Gives the position in ppInfos or -1. The position holds only until the array next changes,
// because an insertion or removal shifts the records behind it.
int resDictInfoIndexFind(ResourceDictionaryInfo *info, const char *name)
{
	if (!info || !name)
		return -1;
	resDictInfoEnsureIndex(info);
	if (eaIndexedGetTable(&info->ppInfos))
		return eaIndexedFindUsingString(&info->ppInfos, name);
	for (int i = 0; i < eaSize(&info->ppInfos); i++)
		if (utils_stricmp(info->ppInfos[i]->resourceName, name) == 0)
			return i;
	return -1;
}

// ---- groups ---------------------------------------------------------------------------

#define RES_GROUP_PART_MAX 259

static ResourceGroup *resGroupChild(ResourceGroup *group, const char *name)
{
	// Case is ignored, so "Weapons" and "weapons" share one group, which keeps the spelling that
	// came first.
	for (int i = eaSize(&group->ppGroups) - 1; i >= 0; i--)
		if (!utils_stricmp(group->ppGroups[i]->pchName, name))
			return group->ppGroups[i];
	ResourceGroup *child = (ResourceGroup *)StructCreate_dbg(parse_ResourceGroup, "ResourceGroup", __FILE__, __LINE__);
	child->pchName = StructAllocString(name);
	eaPush(&group->ppGroups, child);
	return child;
}

void resGroupAddInfo(ResourceGroup *root, ResourceInfo *info)
{
	if (!root || !info)
		return;
	// Walks the scope one part at a time and creates missing groups on the way. "Items//Swords/"
	// leads through Items, _Empty_, Swords and a final _Empty_; a null or empty scope leaves the
	// information in the root.
	ResourceGroup *group = root;
	const char *scope = info->resourceScope;
	for (const char *p = scope; p && *p;) {
		const char *slash = strchr(p, '/');
		size_t n = slash ? (size_t)(slash - p) : strlen(p);
		char part[RES_GROUP_PART_MAX + 1];
		if (!n) {
			// A scope comes from data: a leading or doubled "/" is the data's
			// fault, reported against its file.
			ErrorFilenamef(__FILE__, __LINE__, info->resourceLocation,
				"Resource %s has an empty group name in its scope \"%s\"", info->resourceName ? info->resourceName : "",
				scope);
			strcpy(part, "_Empty_");
		} else {
			// Longer parts are cut to their first 259 characters.
			if (n > RES_GROUP_PART_MAX)
				n = RES_GROUP_PART_MAX;
			// Only the copy is cut. The position of the slash was found in the full text, so the
			// walk goes on behind the whole part; two parts that agree in their first 259
			// characters end up in the same group.
			memcpy(part, p, n);
			part[n] = 0;
		}
		group = resGroupChild(group, part);
		if (!slash)
			break;
		p = slash + 1;
		if (!*p)
			group = resGroupChild(group, "_Empty_"); // a trailing "/"
	}
	eaPush(&group->ppInfos, info);
}

// The table leaves a group's Infos array alone (the infos are the
// dictionary's, and the array is unowned too): emptying frees every level's
// array before the groups themselves go.
static void resGroupEmpty(ResourceGroup *group)
{
	for (int i = 0; i < eaSize(&group->ppGroups); i++) {
		resGroupEmpty(group->ppGroups[i]);
		StructDestroy(parse_ResourceGroup, group->ppGroups[i]);
	}
	eaDestroy(&group->ppGroups);
	eaDestroy(&group->ppInfos);
}

// The root struct belongs to the caller and is not freed. Its name is reset to null after freeing,
// so the root can be cleared again or filled anew.
void resGroupClear(ResourceGroup *root)
{
	if (!root)
		return;
	resGroupEmpty(root);
	StructFreeString(root->pchName);
	root->pchName = NULL;
}

// Sorts each level on its own and then descends. Both sorts are stable, so entries that compare
// equal keep their order; without a compare function the infos keep the order in which they were
// added.
void resGroupSort(ResourceGroup *root, resGroupInfoCompare compare)
{
	if (!root)
		return;
	int n = eaSize(&root->ppGroups);
	std::stable_sort(root->ppGroups, root->ppGroups + n,
		[](const ResourceGroup *a, const ResourceGroup *b) { return utils_stricmp(a->pchName, b->pchName) < 0; });
	if (compare) {
		int m = eaSize(&root->ppInfos);
		// The compare function takes pointers to the array's elements, which are pointers
		// themselves, as qsort would pass them; hence the addresses of a and b.
		std::stable_sort(root->ppInfos, root->ppInfos + m,
			[compare](const ResourceInfo *a, const ResourceInfo *b) { return compare(&a, &b) < 0; });
	}
	for (int i = 0; i < n; i++)
		resGroupSort(root->ppGroups[i], compare);
}

// Whatever the root held is dropped first, while its name stays. An unknown dictionary leaves an
// empty root, and a null filter keeps every record. The groups borrow the records, so they must be
// refilled or cleared before the dictionary frees any of them.
void resGroupFillFiltered(const char *dictName, ResourceGroup *root, resGroupInfoFilter filter, void *userData)
{
	if (!root)
		return;
	resGroupEmpty(root);
	ResourceDictionaryInfo *info = resDictGetInfo(dictName);
	for (int i = 0; info && i < eaSize(&info->ppInfos); i++)
		if (!filter || filter(info->ppInfos[i], userData))
			resGroupAddInfo(root, info->ppInfos[i]);
	resGroupSort(root, NULL);
}

void resGroupFill(const char *dictName, ResourceGroup *root, resGroupInfoCompare compare)
{
	if (!root)
		return;
	resGroupEmpty(root);
	ResourceDictionaryInfo *info = resDictGetInfo(dictName);
	for (int i = 0; info && i < eaSize(&info->ppInfos); i++)
		resGroupAddInfo(root, info->ppInfos[i]);
	resGroupSort(root, compare);
}
