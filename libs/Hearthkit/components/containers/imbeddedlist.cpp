// ImbeddedList: pooled link nodes.
#include "imbeddedlist.h"

#include <string.h>

#include "memorybudget.h"
#include "memorypool.h"
#include "memtrack.h"
#include "superassert.h"
#include "autorun.h"

// Links pooled nodes into lists and keeps pParentList in step with the links, so membership tests
// and moves between lists need no search. The pool is made by the first imbeddedListNodeCreate.
// Removing or clearing only detaches nodes; a node goes back to the pool through
// imbeddedListNodeDestroy alone.
AUTO_MEMBUDGET("EngineMisc");

MP_DEFINE(ImbeddedListNode);

ImbeddedList *imbeddedListCreate(void)
{
	return (ImbeddedList *)memTrackCalloc(1, sizeof(ImbeddedList), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
}

static void ilDetach(ImbeddedListNode *n)
{
	n->pPrev = n->pNext = NULL;
	n->pParentList = NULL;
}

void imbeddedListDestroy(ImbeddedList *pList)
{
	if (!pList)
		return;
	for (ImbeddedListNode *n = pList->pHead, *next; n; n = next) {
		next = n->pNext;
		// Without this the surviving nodes would point at the freed list.
		ilDetach(n);
	}
	memTrackFree(pList, MEMTRACK_BLOCK_ORDINARY);
}

ImbeddedListNode *imbeddedListNodeCreate(void *data)
{
	if (!memPoolImbeddedListNode) {
		memBudgetAddStructMappingIfNew("ImbeddedListNode", __FILE__);
		MP_CREATE(ImbeddedListNode, 20);
	}
	if (!HK_CHECK(memPoolImbeddedListNode, "memPoolImbeddedListNode", "Memory pool is not initialized."))
		return NULL;
	ImbeddedListNode *n = (ImbeddedListNode *)mpAlloc_dbg(memPoolImbeddedListNode, 0, __FILE__, __LINE__);
	n->pData = data;
	return n;
}

void imbeddedListNodeDestroy(ImbeddedListNode **ppNode)
{
	if (!ppNode || !*ppNode)
		return;
	ImbeddedListNode *n = *ppNode;
	// A node must leave its list first, or its neighbours would point at memory already given back
	// to the pool.
	if (n->pParentList)
		imbeddedListRemove(n->pParentList, n);
	mpFree_dbg(memPoolImbeddedListNode, n, __FILE__, __LINE__);
	*ppNode = NULL;
}

void imbeddedListAddHead(ImbeddedList *pList, ImbeddedListNode *pNode)
{
	// A node already on this list keeps its position; it isn't moved to the head.
	if (!pList || !pNode || pNode->pParentList == pList)
		return;
	if (pNode->pParentList)
		imbeddedListRemove(pNode->pParentList, pNode);
	pNode->pPrev = NULL;
	pNode->pNext = pList->pHead;
	if (pList->pHead)
		pList->pHead->pPrev = pNode;
	pList->pHead = pNode;
	pNode->pParentList = pList;
}

ImbeddedListNode *imbeddedListRemove(ImbeddedList *pList, ImbeddedListNode *pNode)
{
	if (!pList || !pNode)
		return NULL;
	devassert(pNode->pParentList == pList);
	if (!pNode->pPrev)
		devassert(pList->pHead == pNode);
	// Unlink from the list that really holds the node.
	ImbeddedList *owner = pNode->pParentList ? pNode->pParentList : pList;
	// Read before ilDetach clears it; a caller can continue its walk from the returned node.
	ImbeddedListNode *next = pNode->pNext;
	if (pNode->pPrev)
		pNode->pPrev->pNext = next;
	else if (owner->pHead == pNode)
		owner->pHead = next;
	if (next)
		next->pPrev = pNode->pPrev;
	ilDetach(pNode);
	return next;
}

void imbeddedListClear(ImbeddedList *pList, ImbeddedListCallback callback)
{
	if (!pList)
		return;
	for (ImbeddedListNode *n = pList->pHead, *next; n; n = next) {
		// The callback runs while n is still linked, so it may release the element but must not
		// destroy n or its successor.
		next = n->pNext;
		if (callback)
			callback(n->pData);
		ilDetach(n);
	}
	pList->pHead = NULL;
}

// Compares addresses along the list, while imbeddedListNodeIsInList reads the node's pParentList
// in one step.
bool imbeddedListContains(ImbeddedList *pList, ImbeddedListNode *pNode)
{
	if (!pList)
		return false;
	for (ImbeddedListNode *n = pList->pHead; n; n = n->pNext)
		if (n == pNode)
			return true;
	return false;
}

bool imbeddedListNodeIsInList(ImbeddedList *pList, ImbeddedListNode *pNode)
{
	return pList && pNode && pNode->pParentList == pList;
}

bool imbeddedListNodeIsFree(ImbeddedListNode *pNode)
{
	devassert(pNode);
	return pNode && !pNode->pParentList;
}

// Null ends the walk, but a node whose pData is null returns it too; *it tells the two apart.
void *imbeddedListIterFirst(ImbeddedList *pList, ImbeddedListNode **it)
{
	devassert(it);
	if (!it)
		return NULL;
	*it = pList ? pList->pHead : NULL;
	return *it ? (*it)->pData : NULL;
}

// Step before removing the current node: removal clears pNext, and the walk would end there.
void *imbeddedListIterNext(ImbeddedListNode **it)
{
	devassert(it);
	if (!it || !*it)
		return NULL;
	*it = (*it)->pNext;
	return *it ? (*it)->pData : NULL;
}

void *imbeddedListIterGet(ImbeddedListNode **it)
{
	devassert(it);
	if (!it || !*it)
		return NULL;
	return (*it)->pData;
}
