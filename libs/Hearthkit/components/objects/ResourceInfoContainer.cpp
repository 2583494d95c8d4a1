// The container variant of the resource dictionaries (declared in
// ResourceInfo.h): the objects are the structs of the containers of one
// global type, kept by the object database's store.
#include "ResourceInfo.h"

#include "GlobalTypes.h"
#include "memtrack.h"
#include "objContainer.h"
#include "objSchema.h"
#include "quickprintf.h"
#include "superassert.h"

// The names and locations handed out last (valid until the next call).
static char sIdText[128];
static char sLocationText[256];

// The user data is the type number itself packed into the pointer, not an address, so it must not
// be dereferenced or freed. Going through intptr_t keeps the cast valid where pointers are wider
// than int.
static int containerTypeOf(void *pUserData)
{
	return (int)(intptr_t)pUserData;
}

// The container the name (a decimal id) names, or null.
static Container *containerOfName(int type, const char *name)
{
	uint32_t id = 0;
	if (!resNameAsUnsignedKey(name, &id))
		return NULL;
	// The last argument is 0 here and the users of the result do no unlocking, whereas
	// resContainerFindGlobalTypeAndID passes 1 and pairs its lookup with objUnlockContainer.
	return objGetContainerEx(type, id, 1, 0, 0);
}

static void *resContainerGetObject(const void *pUserKey, const char *name, void *pUserData)
{
	(void)pUserKey;
	Container *container = containerOfName(containerTypeOf(pUserData), name);
	// A container without struct data gives the same null as an unknown id or a name that is not a
	// number, so the caller cannot tell these cases apart.
	return container ? container->containerData : NULL;
}

static int resContainerGetNumObjects(const void *pUserKey, void *pUserData, int flags)
{
	(void)pUserKey, (void)flags;
	return objCountTotalContainersWithType(containerTypeOf(pUserData));
}

static const char *resContainerGetLocation(const char *pDictName, const char *name, void *pUserData)
{
	(void)pDictName;
	Container *container = containerOfName(containerTypeOf(pUserData), name);
	if (!container)
		return NULL;
	// For a type named Foo, the name "42" gives "Foo[42]".
	quick_sprintf(sLocationText, sizeof(sLocationText), "%s[%u]",
		GlobalTypeToName((GlobalType)container->containerType), container->containerID);
	return sLocationText;
}

static int resContainerInitIterator(const char *pDictName, ResourceIterator *iterator, void *pUserData)
{
	(void)pDictName;
	// The walk state has to outlive this call, so it lives on the heap in pCBData until
	// resContainerFreeIterator releases it.
	ContainerStoreIterator *walk = (ContainerStoreIterator *)memTrackCalloc(1, sizeof(ContainerStoreIterator),
		MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	objStoreIterInit(containerTypeOf(pUserData), walk, 0, 1);
	iterator->index = 0;
	iterator->pCBData = walk;
	return 1;
}

static int resContainerIteratorNext(ResourceIterator *iterator, const char **outName, void **outObject,
	void *pUserData)
{
	(void)pUserData;
	ContainerStoreIterator *walk = (ContainerStoreIterator *)iterator->pCBData;
	while (Container *container = walk ? objStoreIterNext(walk, 0, 1) : NULL) {
		// A container without struct data is skipped and does not end the walk, so a return of 1
		// comes with a non-null object.
		if (!container->containerData)
			continue;
		quick_sprintf(sIdText, sizeof(sIdText), "%u", container->containerID);
		*outName = sIdText;
		*outObject = container->containerData;
		return 1;
	}
	return 0;
}

static void resContainerFreeIterator(ResourceIterator *iterator)
{
	ContainerStoreIterator *walk = (ContainerStoreIterator *)iterator->pCBData;
	if (!walk)
		return;
	// The store finishes with the walk while its memory still exists. Clearing pCBData afterwards
	// makes a second free do nothing and a further step return 0.
	objStoreIterDone(walk);
	memTrackFree(walk, MEMTRACK_BLOCK_ORDINARY);
	iterator->pCBData = NULL;
}

static int resContainerFindGlobalTypeAndID(const char *pDictName, const char *name, int *outType, uint32_t *outId,
	void *pUserData)
{
	(void)pDictName;
	uint32_t id = 0;
	if (!resNameAsUnsignedKey(name, &id))
		return 0;
	Container *container = objGetContainerEx(containerTypeOf(pUserData), id, 0, 0, 1);
	if (!container)
		return 0;
	// Either output may be null when the caller wants only the other. Both are copied out before
	// the unlock, after which the container is not touched.
	if (outType)
		*outType = container->containerType;
	if (outId)
		*outId = container->containerID;
	objUnlockContainer(&container);
	return 1;
}

ResourceDictionary *resRegisterDictionaryForContainerType(int containerType, const char *file, int line)
{
	ContainerSchema *schema = objFindContainerSchema(containerType);
	if (!schema)
		return NULL;
	// A type registered again (its schemas were destroyed and loaded anew)
	// keeps its dictionary, which now describes the new table.
	if (ResourceDictionary *known = resGetDictionary(GlobalTypeToName((GlobalType)containerType))) {
		// The table pointer is kept both in the dictionary and in its info, so both must change
		// together or one would still point at the old table.
		known->pDictTable = schema->classParseTable;
		if (known->pDictInfo)
			known->pDictInfo->pDictTable = schema->classParseTable;
		return known;
	}
	ResourceDictionary *d = resRegisterDictionary(GlobalTypeToName((GlobalType)containerType), "Container", 0,
		schema->classParseTable, resContainerGetObject, NULL, NULL, resContainerGetNumObjects, resContainerGetLocation,
		NULL, resContainerInitIterator, resContainerIteratorNext, resContainerFreeIterator, NULL, NULL,
		resContainerFindGlobalTypeAndID, NULL, NULL, (void *)(intptr_t)containerType, file, line);
	// Only a newly made dictionary is marked here; one that was already known returns earlier with
	// its flag as it was.
	if (d)
		d->pDictInfo->bBrowsable = 1;
	return d;
}
