// Most-recently-used lists over the game preferences.
#include "MRUList.h"

#include <string.h>

#include "faststring.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "stringutil.h"

static const char *noPrefGetString(const char *name, const char *defaultValue)
{
	(void)name;
	return defaultValue;
}
static void noPrefStoreString(const char *name, const char *value)
{
	(void)name;
	(void)value;
}
static bool noPrefHasKey(const char *name)
{
	(void)name;
	return false;
}
static void noPrefRemove(const char *name)
{
	(void)name;
}
static const MRUPrefCalls s_noPrefs = {noPrefGetString, noPrefStoreString, noPrefHasKey, noPrefRemove};
static const MRUPrefCalls *s_prefs = &s_noPrefs;

void mruSetPrefCalls(const MRUPrefCalls *calls)
{
	s_prefs = calls ? calls : &s_noPrefs;
}

static const char s_badValue[] = "BadValue";

static void mruPrefName(const MRUList *list, int index, char *buffer)
{
	quick_sprintf(buffer, 256, "%s%d", list->name, index);
}

// Entries close up over missing indices.
static void mruLoad(MRUList *list)
{
	char prefName[256];
	list->count = 0;
	for (int i = 0; i < list->maxEntries; i++) {
		mruPrefName(list, i, prefName);
		const char *value = s_prefs->getString(prefName, s_badValue);
		if (strcmp(value, s_badValue) != 0)
			strncpyTruncate(list->ppItems[list->count++], value, list->maxLength);
	}
}

// Preferences beyond count are left as they are.
static void mruSave(MRUList *list)
{
	char prefName[256];
	for (int i = 0; i < list->count; i++) {
		mruPrefName(list, i, prefName);
		s_prefs->storeString(prefName, list->ppItems[i]);
	}
}

MRUList *createMRUList_dbg(const char *name, int maxEntries, int maxLength, const char *file, int line)
{
	if (maxLength > 1024)
		maxLength = 1024;
	if (maxLength < 1)
		maxLength = 1;
	if (maxEntries < 0)
		maxEntries = 0;
	MRUList *list = (MRUList *)memTrackCalloc(1, sizeof(MRUList), MEMTRACK_BLOCK_ORDINARY, file, line);
	list->name = strdup_dbg(name ? name : "", file, line);
	list->maxLength = maxLength;
	list->maxEntries = maxEntries;
	list->ppItems = (char **)memTrackCalloc(maxEntries ? maxEntries : 1, sizeof(char *), MEMTRACK_BLOCK_ORDINARY, file, line);
	for (int i = 0; i < maxEntries; i++)
		list->ppItems[i] = (char *)memTrackCalloc(1, (size_t)maxLength, MEMTRACK_BLOCK_ORDINARY, file, line);
	mruLoad(list);
	return list;
}

void destroyMRUList(MRUList *list)
{
	if (!list)
		return;
	hkFree(list->name);
	for (int i = 0; i < list->maxEntries; i++)
		hkFree(list->ppItems[i]);
	hkFree(list->ppItems);
	hkFree(list);
}

// Moves the entries after index down by one; the last slot keeps its buffer.
static void mruRemoveAt(MRUList *list, int index)
{
	char *freed = list->ppItems[index];
	memmove(&list->ppItems[index], &list->ppItems[index + 1], (size_t)(list->count - index - 1) * sizeof(char *));
	list->ppItems[list->count - 1] = freed;
}

void mruAddString(MRUList *list, const char *text)
{
	if (!list || !list->maxEntries)
		return;
	char *buffer = (char *)hkMalloc((size_t)list->maxLength);
	strncpyTruncate(buffer, text ? text : "", list->maxLength);
	mruLoad(list);
	for (int i = 0; i < list->count; i++) {
		if (utils_stricmp(list->ppItems[i], buffer) == 0) {
			mruRemoveAt(list, i);
			strcpy(list->ppItems[list->count - 1], buffer);
			mruSave(list);
			hkFree(buffer);
			return;
		}
	}
	if (list->count == list->maxEntries) {
		// The oldest goes and the count drops with it, so the new entry
		// lands inside the array.
		mruRemoveAt(list, 0);
		list->count--;
		mruSave(list);
	}
	char prefName[256];
	bool above = false;
	for (int i = list->count; i < list->maxEntries && !above; i++) {
		mruPrefName(list, i, prefName);
		above = s_prefs->hasKey(prefName) != 0;
	}
	if (above) {
		// The stored entries have gaps (the load closed them up): store the
		// list closed up first, or the new entry would overwrite or precede
		// an older one.
		mruSave(list);
		for (int i = list->count; i < list->maxEntries; i++) {
			mruPrefName(list, i, prefName);
			s_prefs->remove(prefName);
		}
	}
	mruPrefName(list, list->count, prefName);
	s_prefs->storeString(prefName, buffer);
	strcpy(list->ppItems[list->count++], buffer);
	hkFree(buffer);
}
