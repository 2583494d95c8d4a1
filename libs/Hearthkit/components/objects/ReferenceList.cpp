// Reference lists (see ReferenceList.h).
#include "ReferenceList.h"

#include <string.h>

#include "earray.h"
#include "memtrack.h"
#include "superassert.h"

static_assert(sizeof(ReferenceImp) == 4, "a reference is 32 bits");

static inline uint32_t refUid(Reference r) { return r >> 24; }
static inline Reference nodeValue(const ReferenceListNode *n) { return ReferenceList_NodeValue(n); }

ReferenceList *ReferenceList_Create(void)
{
	ReferenceList *rlist =
		(ReferenceList *)memTrackCalloc(1, sizeof(ReferenceList), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	rlist->structCount = REFERENCELIST_CHUNK_NODES;
	return rlist;
}

void ReferenceList_Destroy(ReferenceList *rlist)
{
	if (!rlist)
		return;
	for (int i = 0; i < eaSize(&rlist->chunkTable); i++)
		memTrackFree(rlist->chunkTable[i], MEMTRACK_BLOCK_ORDINARY);
	eaDestroy(&rlist->chunkTable);
	memTrackFree(rlist, MEMTRACK_BLOCK_ORDINARY);
}

// Appends a chunk that becomes the whole free list; false when refused.
static bool ReferenceList_AddChunk(ReferenceList *rlist)
{
	if (rlist->freelist || rlist->freelisttail) {
		HK_CHECK(false, "!(rlist->freelist || rlist->freelisttail)", NULL);
		return false;
	}
	int indexBase = eaSize(&rlist->chunkTable);
	// The chunk index has 16 bits: a 65,537th chunk would alias chunk 0.
	if (indexBase >= REFERENCELIST_MAX_CHUNKS) {
		HK_CHECK(false, "indexBase < (1<<16)", "A reference list holds at most 65536 chunks");
		return false;
	}
	ReferenceListNode *chunk = (ReferenceListNode *)memTrackCalloc((size_t)rlist->structCount,
		sizeof(ReferenceListNode), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	for (int i = 0; i < rlist->structCount; i++) {
		chunk[i].ref.ref = (uint32_t)indexBase | ((uint32_t)i << 16);
		chunk[i].ref.uid = 1;
		chunk[i].next = i + 1 < rlist->structCount ? &chunk[i + 1] : NULL;
	}
	eaPush(&rlist->chunkTable, chunk);
	rlist->freelist = chunk;
	rlist->freelisttail = &chunk[rlist->structCount - 1];
	return true;
}

// The empty free list (a new chunk), or its last node (the tail goes too).
Reference ReferenceList_AllocNewChunk(ReferenceList *rlist, void *ptr)
{
	if (!rlist->freelist) {
		if (rlist->freelisttail) {
			HK_CHECK(false, "!rlist->freelisttail", NULL);
			return 0;
		}
		if (!ReferenceList_AddChunk(rlist))
			return 0;
	}
	ReferenceListNode *node = rlist->freelist;
	rlist->freelist = node->next;
	if (node == rlist->freelisttail) {
		rlist->freelisttail = NULL;
		HK_CHECK(rlist->freelist == NULL, "rlist->freelist == ((void *)0)", NULL);
	}
	rlist->allocationCount++;
	HK_CHECK(rlist->allocationCount <= rlist->structCount * eaSize(&rlist->chunkTable),
		"rlist->allocationCount <= rlist->structCount * eaSize(&rlist->chunkTable)", NULL);
	node->ptr = ptr;
	return nodeValue(node);
}

void ReferenceList_FreeRefused(ReferenceList *rlist, Reference ref, ReferenceListNode *node)
{
	if (!node)
		HK_CHECK(false, "node", NULL);
	else if (nodeValue(node) != ref)
		HK_CHECK(false, "0", NULL); // a double free or a stale reference: the node is someone else's
	else
		HK_CHECK(false, "rlist->allocationCount >= 0", NULL);
}

ReferenceListNode *ReferenceList_Revive(ReferenceList *rlist, Reference rdst, Reference rsrc)
{
	ReferenceListNode *nodesrc = ReferenceList_GetNode(rlist, rsrc);
	// The source must be in use: a freed node holds a free-list link, not a
	// pointer of the caller.
	if (!nodesrc || nodeValue(nodesrc) != rsrc) {
		HK_CHECK(false, "nodesrc && nodesrc->ref.ref == ((ReferenceImp*)&rsrc)->ref", NULL);
		return NULL;
	}
	ReferenceListNode *nodedst = ReferenceList_GetNode(rlist, rdst);
	if (!nodedst || nodeValue(nodedst) != rdst) {
		// Only the reference freed last comes back. A uid of 255 came back
		// as 1, so the check cannot hold for it, and 0 is never a uid:
		// both refused.
		uint32_t uid = refUid(rdst);
		if (!nodedst || uid == 0 || uid == 255 || nodedst->ref.uid != uid + 1) {
			HK_CHECK(false, "nodedst->ref.uid == ((ReferenceImp*)&rdst)->uid + 1", NULL);
			return NULL;
		}
		if (!rlist->freelist) {
			HK_CHECK(false, "rlist->freelist", NULL);
			return NULL;
		}
		if (rlist->freelisttail != nodedst) {
			HK_CHECK(false, "rlist->freelisttail == nodedst", NULL);
			return NULL;
		}
		if (rlist->freelist == nodedst) {
			rlist->freelist = NULL;
			rlist->freelisttail = NULL;
		} else {
			ReferenceListNode *prev = rlist->freelist;
			while (prev->next != nodedst)
				prev = prev->next;
			prev->next = NULL;
			rlist->freelisttail = prev;
		}
		rlist->allocationCount++;
	}
	nodedst->ptr = nodesrc->ptr;
	nodedst->ref.uid = refUid(rdst);
	return nodedst;
}
