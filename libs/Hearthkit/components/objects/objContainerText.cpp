// Containers read from and written as struct text (declared in
// objContainer.h): they reach the struct parser, which sits above the store.
#include "objContainer.h"

#include <string.h>

#include "GlobalTypes.h"
#include "error.h"
#include "estring.h"
#include "loadprint.h"
#include "logging.h"
#include "objPath.h"
#include "objSchema.h"
#include "quickprintf.h"
#include "superassert.h"
#include "textparserread.h"
#include "textparserwrite.h"
#include "threadsafememorypool.h"

// Steps shared by the adders: a schema, the store, a free id, a record with
// a new struct, owned by this program outside clone databases. Null when
// one of them is missing or the id is taken.
static Container *newRepositoryContainer(int containerType, uint32_t id, const char *allocationName,
	ContainerStore **storeOut)
{
	ContainerSchema *schema = objFindContainerSchema(containerType);
	if (!schema) {
		Errorf(1, __FILE__, __LINE__, "Invalid container type: %d", containerType);
		return NULL;
	}
	ContainerStore *store = objGetOrCreateContainerStore(containerType);
	if (!HK_CHECK(store, "store", NULL))
		return NULL;
	// Id 0 stands for no id chosen yet and skips this test. A taken id returns null without an
	// error message.
	if (id && objContainerExists(containerType, id))
		return NULL;
	Container *container = (Container *)tsmpAlloc(objContainerPool());
	// Fields not set below must start at zero; dropRepositoryContainer and the adders read
	// meta.containerState and containerID even when nothing has set them.
	memset(container, 0, sizeof(*container));
	container->schema = schema;
	container->containerType = containerType;
	container->containerData = objSchemaCreateStruct(schema, allocationName, __FILE__, __LINE__);
	GlobalType self = GetAppGlobalType();
	// In the two clone database types the record keeps its zeroed state and is not marked as
	// owned.
	if (self != GLOBALTYPE_CLONEOBJECTDB && self != GLOBALTYPE_CLONEOFCLONE)
		objChangeContainerState(container, CONTAINERSTATE_OWNED, self, (int)GetAppGlobalID());
	*storeOut = store;
	return container;
}

// A record that did not make it into the store.
static void dropRepositoryContainer(ContainerStore *store, Container *container)
{
	// Takes the dropped record out of the owned count before objDestroyContainer, since the state
	// can no longer be read from it afterwards.
	if (container->meta.containerState == CONTAINERSTATE_OWNED)
		store->ownedCount--;
	objDestroyContainer(container, __FILE__, __LINE__);
}

// Parses the text into a fresh struct and puts the record into the store only when that worked, so
// a half-read container is never added. Any failure registers the record as invalid, destroys it
// and returns null.
Container *objAddToRepositoryFromText(int containerType, uint32_t id, const char *text)
{
	ContainerStore *store = NULL;
	Container *container =
		newRepositoryContainer(containerType, id, "Creating container in objAddToRepositoryFromText", &store);
	if (!container)
		return NULL;
	const char *typeName = GlobalTypeToName((GlobalType)containerType);
	char name[300];
	// The label handed to the parser in place of a file name; id 7 gives the type name followed by
	// [7].
	quick_sprintf(name, sizeof(name), "%s[%d]", typeName, (int)id);
	bool ok = container->containerData && text &&
		ParserReadTextWithFileName(text, name, container->schema->classParseTable, container->containerData, 0);
	if (ok) {
		verbose_printf(" Adding Container [%d] to store.\n", (int)id);
		if (!id)
			objSetNewContainerID(container, 0); // a new id, whatever the text said
		ok = objAddToContainerStore(store, container, id, 1, 0) != 0;
	}
	if (!ok) {
		log_printf(LOG_CONTAINER, "Failed to read container %s[%d]: Bad TextParser Data", typeName, (int)id);
		// If reading stopped before an id was set, the requested one is filled in so that
		// objRegisterInvalidContainer sees it. Registering has to come before the drop, which
		// destroys the record.
		if (!container->containerID)
			container->containerID = id;
		objRegisterInvalidContainer(container);
		dropRepositoryContainer(store, container);
		return NULL;
	}
	return container;
}

Container *objAddToRepositoryFromString(int containerType, uint32_t id, const char *operations)
{
	ContainerStore *store = NULL;
	Container *container =
		newRepositoryContainer(containerType, id, "Creating container in objAddToRepositoryFromString", &store);
	if (!container)
		return NULL;
	// The operations' own result is not checked: what applied stays.
	if (container->containerData && operations && operations[0])
		objPathParseAndApplyOperations(container->schema->classParseTable, container->containerData, operations);
	// Added after the operations have run, so the store receives the container with them already
	// applied. Empty or null operations add a container with a newly created struct.
	if (!objAddToContainerStore(store, container, id, 1, 0)) {
		dropRepositoryContainer(store, container);
		return NULL;
	}
	return container;
}

// Holds the container locked while writing. The optional messages string gets the path on success
// and an error text on failure, appended to what it already holds.
int objWriteContainerToTextFile(int containerType, uint32_t id, const char *directory, const char *name,
	char **messages)
{
	const char *typeName = GlobalTypeToName((GlobalType)containerType);
	Container *container = objGetContainerEx(containerType, id, 1, 0, 1);
	if (!container || !container->containerData || !container->schema) {
		if (messages)
			estrConcatf(messages, "Failed to write container %s[%d]: Container does not exist", typeName, (int)id);
		// Also reached with a container that was found but has no struct or schema, so the lock
		// must be given back here too.
		objUnlockContainer(&container);
		return 0;
	}
	char path[260];
	// The name replaces the id in the file name: directory dump, id 7 and type Entity give
	// dump/7.Entity.con, and with the name hero dump/hero.Entity.con. A null directory means the
	// current one.
	if (name && name[0])
		quick_sprintf(path, sizeof(path), "%s/%s.%s.con", directory ? directory : ".", name, typeName);
	else
		quick_sprintf(path, sizeof(path), "%s/%d.%s.con", directory ? directory : ".", (int)id, typeName);
	int ok = ParserWriteTextFileEx(path, container->schema->classParseTable, container->containerData, 0, 0, 0, 0, 0,
		NULL, NULL, NULL);
	if (messages) {
		if (ok)
			estrConcatf(messages, "%s", path);
		else
			estrConcatf(messages, "Failed to write container %s[%d]: Can't Write Data", typeName, (int)id);
	}
	objUnlockContainer(&container);
	return ok;
}
