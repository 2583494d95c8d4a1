// Object container database: container queries and non-blocking walks.
//
// Minimal: the per-frame slice of the non-blocking iterators, empty until
// the walks come later in this file; the root-path resolver knows no
// container schema yet, so it answers 0 for every name. The container
// record holds its reference and its struct until the store comes; the
// registries of removed and modified containers are their lock and pools.
#pragma once

#include <stdint.h>


#ifdef __cplusplus
extern "C" {
#endif

// One container of a store (from the thread-safe pool "Container", 256 per
// chunk, set up at start-up step 5).
typedef struct Container {
	int containerType; // GlobalType
	uint32_t containerID;
	void *containerData; // the unpacked struct, or null
	struct ParseTable *containerSchema;
	char *fileData; // the packed text, or null
	uint32_t fileSize;
	uint32_t busy; // unpack, unload and the save hand-over of one container
} Container;

// A container in one of the registries (pool "TrackedContainer", 256 per
// chunk, made at start-up step 0; a second creation is an assertion).
typedef struct TrackedContainer {
	struct {
		int containerType; // GlobalType
		uint32_t containerID;
	} conRef;             // laid out as a ContainerRef
	Container *container; // not a field of the table
} TrackedContainer;

struct ThreadSafeMemoryPool;
struct ThreadSafeMemoryPool *objContainerPool(void);
struct ThreadSafeMemoryPool *objTrackedContainerPool(void);

// Start-up step 0: the registries' critical section and the TrackedContainer
// pool.
void objContainerRegistryInit(void);
// Start-up step 5: the Container pool.
void objContainerInitPool(void);
// The registries' critical section (entered only while store locks are on).
void objContainerRegistryEnter(void);
void objContainerRegistryLeave(void);
// Store and object locks are off until the program switches them on.
extern int gContainerLocksOn;

// One slice of the non-blocking container walks (the library tick).
void objNonBlockingIteratorsTick(void);

struct ParseTable;
// The object database's root-path resolver: the root name a global type
// with a container schema, the key a decimal container id. 0 when the name
// or key is null or empty, the name is no global type or the type has no
// schema; 1 when the type has no container or no object of that id; 2 with
// (the object's table, the object, -1).
int objContainerRootPathLookup(const char *name, const char *key, struct ParseTable **tableOut, void **structOut,
	int *indexOut);

#ifdef __cplusplus
}
#endif
