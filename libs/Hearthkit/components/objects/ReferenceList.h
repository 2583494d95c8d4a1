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
// The new reference under which ptr is stored; 0 (with an assertion) when
// the list already holds 65,536 full chunks.
Reference ReferenceList_Alloc(ReferenceList *rlist, void *ptr);
// The stored pointer, or null when the reference is freed, reused or names
// no node of the list.
void *ReferenceList_Lookup(ReferenceList *rlist, Reference ref);
// Frees an allocated reference (a double free or stale reference asserts).
void ReferenceList_Free(ReferenceList *rlist, Reference ref);
// Makes rdst hold rsrc's pointer. rdst is either in use or exactly the
// reference freed last (then it is taken back from the free list); rsrc
// must be in use. The destination node, or null when refused.
ReferenceListNode *ReferenceList_Revive(ReferenceList *rlist, Reference rdst, Reference rsrc);
// The node the reference addresses (no uid check), or null when its chunk
// index is beyond the chunk table.
ReferenceListNode *ReferenceList_GetNode(ReferenceList *rlist, Reference ref);

#ifdef __cplusplus
}
#endif
