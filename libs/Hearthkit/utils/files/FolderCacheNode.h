// Folder nodes: the record of one file or folder of the folder cache, its
// pool, the process-wide node lock, the sorted sibling lists and the tree
// operations (add with the merge rule, find, delete, walk, verify, full
// path, shared copy).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "autorun.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FolderCache FolderCache;

typedef struct FolderNode {
	struct FolderNode *next; AST(NO_AST) // next sibling (higher name)
	struct FolderNode *prev; AST(NO_AST)
	// >= 0 a data directory, < 0 an archive (index -1 - value), -99 an absolute path
	int8_t virtual_location;
	int8_t seen_in_fs_virtual_location; // meaningful with seen_in_fs
	uint16_t is_dir : 1;
	uint16_t writeable : 1;
	uint16_t hidden : 1;
	uint16_t System : 1;
	uint16_t needs_patching : 1;
	uint16_t started_patching : 1;
	uint16_t seen_in_fs : 1;
	uint16_t in_hash_table : 1;
	uint16_t delete_if_absent : 1;
	uint16_t non_mirrored_file : 1;
	int32_t file_index; // the entry of an archive node; -1 on disk
	struct FolderNode *contents; AST(NO_AST) // first child
	struct FolderNode *contents_tail; AST(NO_AST) // null exactly when contents is
	struct FolderNode *parent; AST(NO_AST) // null at the top level
	// One path component, not owned: pooled, inside an archive's name
	// storage, or (disk-lookup nodes) a full path.
	const char *name; AST(POOL_STRING)
	int32_t size; // -1 in a fresh node
	int32_t timestamp; // seconds since 1970 (UTC)
} FolderNode;
AUTO_STRUCT;
#ifdef __cplusplus
static_assert(sizeof(FolderNode) == 40, "FolderNode is ten words");
#endif

// ---- The node lock ---------------------------------------------------------------

// Re-entrant for its owner. Every acquisition then runs the hook installed
// with FolderNodeSetAcquireHook (the archive change queue).
void FolderNodeLock_dbg(const char *file, int line);
int FolderNodeTryLock_dbg(const char *file, int line);
#define FolderNodeLock() FolderNodeLock_dbg(__FILE__, __LINE__)
#define FolderNodeTryLock() FolderNodeTryLock_dbg(__FILE__, __LINE__)
void FolderNodeUnlock(void);
// True when the calling thread holds the node lock.
int FolderNodeIsLockedByMe(void);
// Depth of the node lock (every acquisition counts, nested ones included).
extern volatile long g_debug_is_in_critical_section;
// The folder cache's archive change queue puts its applier here; it runs
// after every successful acquisition. Returns the previous hook.
typedef void (*FolderNodeAcquireHook)(void);
FolderNodeAcquireHook FolderNodeSetAcquireHook(FolderNodeAcquireHook hook);
// The last acquisitions, newest first (debugging): up to 16.
typedef struct FolderNodeLockRecord {
	const char *file;
	int line;
	int depth;
} FolderNodeLockRecord;
int FolderNodeGetLockHistory(FolderNodeLockRecord *out, int max);

// ---- Nodes -----------------------------------------------------------------------

// A fresh node from the pool "FolderNode" (4096 a block, zeroed): no links,
// location 0, name null, size -1, timestamp 0.
FolderNode *FolderNodeAlloc(void);
int FolderNodeGetSize(void);
// Destroys the pool (after the nodes moved to shared memory).
void FolderNodePoolDestroy(void);

// The sibling order: identical pointers are equal; otherwise bytes compared
// as signed chars with 'A'..'Z' folded to lower case; at the end of either
// text the raw difference of the current bytes decides.
int FolderNodeNameCompare(const char *a, const char *b);

// Adds path below parent into the list (head, tail): the node of its last
// component, or null. Existing names are matched (and a file that the path
// continues through becomes a folder); an existing file meets the new copy
// through the merge rule. name_source: where a new file node's name may
// point (the part after its last '/'). *created is set when a node was made.
FolderNode *FolderNodeAdd(FolderNode **head, FolderNode **tail, FolderNode *parent, const char *path,
	int timestamp, int size, int virtual_location, int file_index, int *created, int depth,
	const char *name_source);
// The node of path in list (components compared by the sibling order).
FolderNode *FolderNodeFind(FolderNode *list, const char *path);

// Deletes node and everything below (the caller holds the node lock). With
// prune_parent a parent left empty is deleted too (one level).
void FolderNodeDelete(FolderCache *cache, FolderNode *node, int prune_parent);
void FolderNodeDeleteAndPrune(FolderCache *cache, FolderNode *node);
// Frees a whole list and everything below without unlinking.
void FolderNodeFreeList(FolderCache *cache, FolderNode *list);

// Walk callbacks answer 1 (descend), 0 (skip the contents) or 2 (stop).
typedef void (*FolderNodeInnerCallback)(void);
typedef int (*FolderNodeRecurseCallback)(const char *path, FolderNode *node, FolderNodeInnerCallback inner_callback,
	void *userdata);
typedef int (*FolderNodeApplyCallback)(FolderNode *node);
// Walks list with full paths (prefix + "/" + names): 2 when stopped, else 1.
// A name that does not fit the 260-byte path is reported and skipped.
int FolderNodeRecurseEx(FolderNode *list, FolderNodeRecurseCallback callback, FolderNodeInnerCallback inner_callback,
	void *userdata, int already_locked, int keep_locked, const char *prefix);
// The same without paths, under the caller's node lock.
int FolderNodeApply(FolderNode *list, FolderNodeApplyCallback callback);

// "/" + each component from the top, separated by "/".
char *FolderNodeGetFullPath(FolderNode *node, char *buf, int size);
// Checks the links of list and below (assertions); 1.
int FolderNodeVerify(FolderNode *list, FolderNode *parent);

// Memory for a shared copy: size zeroed bytes carved from the shared memory
// block heap (a SharedMemoryHandle) when given, else from the shared heap.
void *FolderNodeSharedAlloc(void *heap, size_t size);
// Moves node into shared memory (FolderNodeSharedAlloc), relinking its
// neighbours, parent and children to the copy; the old record goes back to
// the pool. The name stays where it points.
FolderNode *FolderNodeCopyToSharedMemory(FolderNode *node, void *heap);

// Returns and resets the merge counters (either pointer may be null).
void FolderNodeGetMergeCounts(int *discards, int *updates);

// Path splitting: the first '/' or '\' of text, or null; the last c in
// text, or null.
const char *strFirstSlash(const char *text);
const char *strLastChar(const char *text, char c);

#ifdef __cplusplus
}
#endif
