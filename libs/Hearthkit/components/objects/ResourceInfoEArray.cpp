// The EArray variant of the resource dictionaries (declared in
// ResourceInfo.h): it finds an object by its field table's key text, which
// the struct parser above the dictionaries gives.
#include "ResourceInfo.h"

#include "earray.h"
#include "faststring.h"
#include "memtrack.h"
#include "stringutil.h"
#include "superassert.h"
#include "textparserkeycompare.h"

typedef struct ResEArrayUser {
	void ***eaStructs;
	struct ParseTable *table;
} ResEArrayUser;

static void *resEArrayGetObject(const void *pUserKey, const char *name, void *pUserData)
{
	(void)pUserKey;
	ResEArrayUser *u = (ResEArrayUser *)pUserData;
	if (!name || !u->table)
		return NULL;
	for (int i = 0; i < eaSize(u->eaStructs); i++) {
		void *object = (*u->eaStructs)[i];
		if (object && utils_stricmp(ParserGetStructKeyText(u->table, object), name) == 0)
			return object;
	}
	return NULL;
}

static int resEArrayGetNumObjects(const void *pUserKey, void *pUserData, int flags)
{
	(void)pUserKey, (void)flags;
	return eaSize(((ResEArrayUser *)pUserData)->eaStructs);
}

static int resEArrayInitIterator(const char *pDictName, ResourceIterator *iterator, void *pUserData)
{
	(void)pDictName;
	iterator->index = 0;
	iterator->pCBData = pUserData;
	return 1;
}

static int resEArrayIteratorNext(ResourceIterator *iterator, const char **outName, void **outObject, void *pUserData)
{
	(void)pUserData;
	ResEArrayUser *u = (ResEArrayUser *)iterator->pCBData;
	while (u && iterator->index < eaSize(u->eaStructs)) {
		void *object = (*u->eaStructs)[iterator->index++];
		if (!object)
			continue;
		*outName = u->table ? ParserGetStructKeyText(u->table, object) : "unknown";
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
	ResEArrayUser *u = (ResEArrayUser *)memTrackCalloc(1, sizeof(*u), MEMTRACK_BLOCK_ORDINARY, file, line);
	u->eaStructs = eaStructs;
	u->table = parseTable;
	ResourceDictionary *d = resRegisterDictionary(name, category, flags, parseTable, resEArrayGetObject, NULL, NULL,
		resEArrayGetNumObjects, NULL, NULL, resEArrayInitIterator, resEArrayIteratorNext, NULL, NULL, NULL, NULL, NULL,
		NULL, u, file, line);
	if (!d)
		memTrackFree(u, MEMTRACK_BLOCK_ORDINARY);
	return d;
}

