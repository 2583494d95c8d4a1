/*
 * Keeps each list in two structures that must agree: an array in creation order, which decides
 * what is dropped first, and a string-keyed table that doubles as the storage of a resource
 * dictionary. Creating a list first evicts from the front of the array, then builds and measures
 * the new list and enters it in both. Finds return the cache's own pointer, which a later create
 * may destroy.
 */
#include "CachedGlobalObjectList.h"

#include <stdlib.h>

#include "CachedGlobalObjectList_h_ast.h"
#include "earray.h"
#include "estring.h"
#include "quickprintf.h"
#include "ResourceInfo.h"
#include "stashtable.h"
#include "textparser.h"

// Main thread only (the server-monitor pages).
static struct {
	CachedGlobalObjectList **lists; // oldest first
	StashTable byName;              // the dictionary's storage, keyed by name
	int nextID;
	int totalBytes;
} s = {NULL, NULL, 1, 0};

// Create calls this too, so the table exists whichever runs first; a second call does nothing.
void CachedGlobalObjectListInit(void)
{
	if (s.byName)
		return;
	s.byName = stashTableCreateWithStringKeys(16, StashDefault);
	resRegisterDictionaryForStashTable("CachedGlobalObjectLists", "System", 0, s.byName,
		parse_CachedGlobalObjectList, __FILE__, __LINE__);
}
AUTO_RUN(CachedGlobalObjectListInit, 110);

static void dropOldest(void)
{
	CachedGlobalObjectList *oldest = s.lists[0];
	s.totalBytes -= oldest->MySizeBytes;
	// Both references go before the struct is destroyed, because the key is read from the struct
	// itself.
	stashRemovePointer(s.byName, oldest->name, NULL);
	eaRemove(&s.lists, 0);
	StructDestroy(parse_CachedGlobalObjectList, oldest);
}

int CachedGlobalObjectListCreate(const char *description, const char *dictName, const char *const *names)
{
	CachedGlobalObjectListInit();
	// The new list is not counted yet: a total of exactly 52428800 drops nothing, one byte more
	// drops the oldest.
	while (eaSize(&s.lists) && s.totalBytes > CACHED_GLOBAL_OBJECT_LIST_LIMIT)
		dropOldest();

	CachedGlobalObjectList *list = (CachedGlobalObjectList *)StructCreate(parse_CachedGlobalObjectList);
	estrCopy2(&list->DescriptiveName, description ? description : "");
	int count = 0;
	for (const char *const *n = names; n && *n; n++, count++) {
		CachedGlobalObjectListLink *link = (CachedGlobalObjectListLink *)StructCreate(parse_CachedGlobalObjectListLink);
		estrPrintf(&link->ObjName, "%s", *n);
		eaPush(&list->Links, link);
	}
	list->ID = s.nextID++;
	list->ContainerType = dictName ? GlobalTypeTrieFind(GlobalTypeNameTrie(), dictName) : GLOBALTYPE_NONE;
	quick_sprintf(list->name, sizeof(list->name), "%d", list->ID);
	eaPush(&s.lists, list);
	if (list->ContainerType != GLOBALTYPE_NONE && GlobalTypeSchemaType(list->ContainerType) == SCHEMATYPE_PERSISTED)
		estrPrintf(&list->ApplyAtransaction,
			"ServerMonTransactionOnContainerList %d $STRING(Apply what transaction to items in this list?)", list->ID);

	// Buffer capacities and the array's slot count (slots, not bytes), as
	// the limit has always counted them.
	int bytes = (int)estrGetCapacity(&list->ApplyAtransaction) + (int)estrGetCapacity(&list->DescriptiveName) +
		eaCapacity(&list->Links) + 40;
	// Names with capacities 16 and 32 add 16 + 4 + 32 + 4 = 56.
	for (int i = 0; i < eaSize(&list->Links); i++)
		bytes += (int)estrGetCapacity(&list->Links[i]->ObjName) + 4;
	// Stored so that dropOldest subtracts exactly what was added, even if a string has grown
	// since.
	list->MySizeBytes = bytes;

	stashAddPointer(s.byName, list->name, list, false);
	s.totalBytes += bytes;
	list->NumObjects = count;
	return list->ID;
}

int CachedGlobalObjectListCount(void)
{
	return eaSize(&s.lists);
}

CachedGlobalObjectList *CachedGlobalObjectListFind(int id)
{
	for (int i = eaSize(&s.lists) - 1; i >= 0; i--)
		if (s.lists[i]->ID == id)
			return s.lists[i];
	return NULL;
}

CachedGlobalObjectList *CachedGlobalObjectListFindByIDString(const char *idText)
{
	// Null or non-numeric text becomes 0, which matches no list since IDs start at 1.
	return CachedGlobalObjectListFind(idText ? atoi(idText) : 0);
}

int CachedGlobalObjectListTotalBytes(void)
{
	return s.totalBytes;
}
