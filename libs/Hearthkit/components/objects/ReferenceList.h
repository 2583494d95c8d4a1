// Reference lists: compact 32-bit references to stored pointers.
//
// A reference resolves with two array indexings and detects staleness:
// every node carries a generation (uid) that advances on each free, so a
// freed reference resolves to null even after its node is reused. Bits 0-15
// are the chunk index, bits 16-23 the node within the chunk, bits 24-31 the
// uid (1 to 255, never 0; after 255 it wraps to 1). A list holds at most
// 65,536 chunks of 256 nodes. The value 0 is never a valid reference.
#pragma once

#include <stdint.h>
#include <string.h>

#include "earray.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t Reference;

typedef struct ReferenceImp {
	uint32_t ref : 24; // chunk index (low 16 bits) and node index
	uint32_t uid : 8;
} ReferenceImp;

typedef struct ReferenceListNode {
	ReferenceImp ref; // the node's current reference value
	union {
		void *ptr;                     // in use: the stored pointer
		struct ReferenceListNode *next; // free: the next free node
	};
} ReferenceListNode;

typedef struct ReferenceList {
	int structCount;                // nodes per chunk (256)
	ReferenceListNode **chunkTable; // EArray of chunks
	ReferenceListNode *freelist;
	ReferenceListNode *freelisttail;
	int allocationCount;
} ReferenceList;

#define REFERENCELIST_CHUNK_NODES 256
#define REFERENCELIST_MAX_CHUNKS 65536

ReferenceList *ReferenceList_Create(void);
// Frees the chunks, the chunk table and the list.
void ReferenceList_Destroy(ReferenceList *rlist);
// Makes rdst hold rsrc's pointer. rdst is either in use or exactly the
// reference freed last (then it is taken back from the free list); rsrc
// must be in use. The destination node, or null when refused.
ReferenceListNode *ReferenceList_Revive(ReferenceList *rlist, Reference rdst, Reference rsrc);
// The slow paths of the inline calls below: a new chunk, and the refusals.
Reference ReferenceList_AllocNewChunk(ReferenceList *rlist, void *ptr);
void ReferenceList_FreeRefused(ReferenceList *rlist, Reference ref, ReferenceListNode *node);

static inline Reference ReferenceList_NodeValue(const ReferenceListNode *node)
{
	Reference r;
	memcpy(&r, &node->ref, sizeof(r));
	return r;
}

// The node the reference addresses (no uid check), or null when its chunk
// index is beyond the chunk table.
static inline ReferenceListNode *ReferenceList_GetNode(ReferenceList *rlist, Reference ref)
{
	uint32_t chunk = ref & 0xffffu;
	if (chunk >= (uint32_t)eaSize(&rlist->chunkTable))
		return NULL;
	return &rlist->chunkTable[chunk][(ref >> 16) & 0xffu];
}

// The stored pointer, or null when the reference is freed, reused or names
// no node of the list.
static inline void *ReferenceList_Lookup(ReferenceList *rlist, Reference ref)
{
	ReferenceListNode *node = ReferenceList_GetNode(rlist, ref);
	return node && ReferenceList_NodeValue(node) == ref ? node->ptr : NULL;
}

// The new reference under which ptr is stored; 0 (with an assertion) when
// the list already holds 65,536 full chunks.
static inline Reference ReferenceList_Alloc(ReferenceList *rlist, void *ptr)
{
	ReferenceListNode *node = rlist->freelist;
	// The last free node (and the empty list) take the slow path, which
	// checks the tail.
	if (!node || node == rlist->freelisttail)
		return ReferenceList_AllocNewChunk(rlist, ptr);
	rlist->freelist = node->next;
	rlist->allocationCount++;
	node->ptr = ptr;
	return ReferenceList_NodeValue(node);
}

// Frees an allocated reference (a double free or stale reference asserts).
// Nodes are reused first-freed-first; the uid advances, 255 wrapping to 1.
static inline void ReferenceList_Free(ReferenceList *rlist, Reference ref)
{
	ReferenceListNode *node = ReferenceList_GetNode(rlist, ref);
	if (!node || ReferenceList_NodeValue(node) != ref || rlist->allocationCount <= 0) {
		ReferenceList_FreeRefused(rlist, ref, node);
		return;
	}
	node->next = NULL;
	if (rlist->freelisttail)
		rlist->freelisttail->next = node;
	else
		rlist->freelist = node;
	rlist->freelisttail = node;
	node->ref.uid = node->ref.uid == 255 ? 1 : node->ref.uid + 1;
	rlist->allocationCount--;
}

#ifdef __cplusplus
}
#endif
