// Object container database: container queries and non-blocking walks.
//
// Minimal: the per-frame slice of the non-blocking iterators, empty until
// the walks come later in this file; the root-path resolver knows no
// container schema yet, so it answers 0 for every name.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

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
