// Container records destroyed and copied (declared in objContainer.h): they
// reach the struct calls, which sit above the store.
#include "objContainer.h"

#include <string.h>

#include "GlobalTypes.h"
#include "memtrack.h"
#include "objIndex.h"
#include "objSchema.h"
#include "superassert.h"
#include "textparser.h"
#include "threadsafememorypool.h"

// Hook that objDestroyContainer calls before it releases anything, so the hook still sees the
// whole container. It runs just for containers with savedUpdate set, and a null pointer skips the
// step.
void (*gObjHandleUpdateDuringSave)(Container *container);

void objDestroyContainer(Container *container, const char *file, int line)
{
	if (!container)
		return;
	if (container->savedUpdate && gObjHandleUpdateDuringSave)
		gObjHandleUpdateDuringSave(container);
	if (CrashOnPlayerLeaveMap && container->containerType == GLOBALTYPE_ENTITYPLAYER)
		superassert("0", "Asserting because of CrashOnPlayerLeaveMap", 0, __FILE__, __LINE__);
	if (container->containerData) {
		// The detached flag picks the way the data is released: a detached struct goes straight
		// through its parse table, any other is first deinitialised and then destroyed by the
		// schema calls.
		if (container->flags & CONTAINER_FLAG_DETACHED) {
			if (container->schema)
				StructDestroyVoid(container->schema->classParseTable, container->containerData);
		} else {
			objSchemaDeInitStruct(container->schema, container->containerData);
			objSchemaDestroyStruct(container->schema, container->containerData, file, line);
		}
		container->containerData = NULL;
	}
	objHeaderDestroy(&container->header);
	if (container->headerData)
		memTrackFree(container->headerData, MEMTRACK_BLOCK_ORDINARY);
	if (container->fileData)
		memTrackFree(container->fileData, MEMTRACK_BLOCK_ORDINARY);
	// The record goes back to its pool last, because the steps above still read their pointers
	// from it.
	tsmpFree(objContainerPool(), container);
}

// Null stays null, while a non-null source of size 0 gets a one-byte block, so the copy still
// tells "empty" from "absent".
static char *copyBytes(const char *bytes, uint32_t size)
{
	if (!bytes)
		return NULL;
	char *out = (char *)memTrackMalloc(size ? size : 1, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	memcpy(out, bytes, size);
	return out;
}

// Makes a copy with its own header, byte blocks and struct, so either container can be destroyed
// without the other. The schema pointer is shared.
Container *objCopyContainer(Container *container, int detached, const char *allocationName)
{
	if (!container)
		return NULL;
	Container *copy = (Container *)tsmpAlloc(objContainerPool());
	// Fields not assigned below, savedUpdate among them, stay zero in the copy.
	memset(copy, 0, sizeof(*copy));
	copy->schema = container->schema;
	copy->containerType = container->containerType;
	copy->containerID = container->containerID;
	copy->header = objHeaderCopy(container->header);
	copy->headerData = copyBytes(container->headerData, container->headerDataSize);
	copy->headerDataSize = container->headerData ? container->headerDataSize : 0;
	copy->fileSize = container->fileSize;
	copy->fileZippedSize = container->fileZippedSize;
	// A nonzero fileZippedSize is the length of the stored bytes: with fileSize 1000 and
	// fileZippedSize 300, 300 bytes are copied.
	copy->fileData =
		copyBytes(container->fileData, container->fileZippedSize ? container->fileZippedSize : container->fileSize);
	copy->fileChecksum = container->fileChecksum;
	if (container->containerData && container->schema) {
		copy->containerData = objSchemaCreateStruct(container->schema, allocationName, __FILE__, __LINE__);
		if (copy->containerData)
			StructCopyVoid(container->schema->classParseTable, container->containerData, copy->containerData, 0, 0, 0);
	}
	if (detached)
		copy->flags |= CONTAINER_FLAG_DETACHED;
	return copy;
}
