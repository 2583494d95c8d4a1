// The EArray variant of the resource dictionaries (declared in
// ResourceInfo.h): it finds an object by its object-path key text, which
// the struct parser above the dictionaries gives.
#include "ResourceInfo.h"

#include "earray.h"
#include "faststring.h"
#include "memtrack.h"
#include "stringutil.h"
#include "superassert.h"
#include "estring.h"
#include "objPath.h"

// The key text handed out last (valid until the next call).
static char *sKeyText;

// An object without a key gives an empty string, not null, so the walk still hands it out.
// Clearing after a failure drops any text left in the buffer.
static const char *resEArrayKeyText(struct ParseTable *table, void *object)
{
	estrClear(&sKeyText);
	if (!objGetKeyEString(table, object, &sKeyText))
		estrClear(&sKeyText);
	return sKeyText ? sKeyText : "";
}

typedef struct ResEArrayUser {
	// This is the address of the array variable, not the array, so each call sees its present
	// contents. That variable must therefore outlive the dictionary.
	void ***eaStructs;
	struct ParseTable *table;
} ResEArrayUser;

static void *resEArrayGetObject(const void *pUserKey, const char *name, void *pUserData)
{
	(void)pUserKey;
	ResEArrayUser *u = (ResEArrayUser *)pUserData;
	if (!name || !u->table)
		return NULL;
	// A key of its own, so that a lookup leaves the walk's name alone.
	char *key = NULL;
	void *found = NULL;
	// The search is linear and ignores case, and the first match wins: "abc" finds an object keyed
	// "ABC", and a later duplicate is never reached.
	for (int i = 0; i < eaSize(u->eaStructs) && !found; i++) {
		void *object = (*u->eaStructs)[i];
		if (!object)
			continue;
		estrClear(&key);
		if (objGetKeyEString(u->table, object, &key) && utils_stricmp(key, name) == 0)
			found = object;
	}
	estrDestroy(&key);
	return found;
}

static int resEArrayGetNumObjects(const void *pUserKey, void *pUserData, int flags)
{
	(void)pUserKey;
	ResEArrayUser *u = (ResEArrayUser *)pUserData;
	// With slots A, null, B the plain count is 3, and with 0x4 set it is 2, which is the number of
	// objects the walk returns.
	if (!(flags & 0x4))
		return eaSize(u->eaStructs);
	int n = 0; // only the filled slots
	for (int i = 0; i < eaSize(u->eaStructs); i++)
		n += (*u->eaStructs)[i] != NULL;
	return n;
}

static int resEArrayInitIterator(const char *pDictName, ResourceIterator *iterator, void *pUserData)
{
	(void)pDictName;
	iterator->index = 0;
	// The iterator only borrows the dictionary's user data, so there is nothing to release when a
	// walk ends and no free callback is registered.
	iterator->pCBData = pUserData;
	return 1;
}

static int resEArrayIteratorNext(ResourceIterator *iterator, const char **outName, void **outObject, void *pUserData)
{
	(void)pUserData;
	ResEArrayUser *u = (ResEArrayUser *)iterator->pCBData;
	while (u && iterator->index < eaSize(u->eaStructs)) {
		// The index moves on before the null test, so an empty slot cannot stall the loop. With
		// slots null, A, the first call returns A and leaves index at 2, and the next returns 0.
		void *object = (*u->eaStructs)[iterator->index++];
		if (!object)
			continue;
		*outName = resEArrayKeyText(u->table, object);
		*outObject = object;
		return 1;
	}
	return 0;
}

ResourceDictionary *resRegisterDictionaryForEArray(const char *name, const char *category, int flags,
	void ***eaStructs, struct ParseTable *parseTable, const char *file, int line)
{
	if (!HK_CHECK(eaStructs, "eaStructs", "resRegisterDictionaryForEArray needs the address of an EArray variable"))
		return NULL;
	if (!parseTable) {
		superassert("pTPI", NULL, 1, __FILE__, __LINE__);
		return NULL;
	}
	ResEArrayUser *u = (ResEArrayUser *)memTrackCalloc(1, sizeof(*u), MEMTRACK_BLOCK_ORDINARY, file, line);
	u->eaStructs = eaStructs;
	u->table = parseTable;
	ResourceDictionary *d = resRegisterDictionary(name, category, flags, parseTable, resEArrayGetObject, NULL, NULL,
		resEArrayGetNumObjects, NULL, NULL, resEArrayInitIterator, resEArrayIteratorNext, NULL, NULL, NULL, NULL, NULL,
		NULL, u, file, line);
	// Once registered, the dictionary's callbacks keep using u, so it is freed only when
	// registration fails.
	if (!d)
		memTrackFree(u, MEMTRACK_BLOCK_ORDINARY);
	return d;
}

