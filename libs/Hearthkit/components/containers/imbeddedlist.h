// ImbeddedList: a doubly linked list that owns small link nodes from the
// pool "ImbeddedListNode"; each node points at the caller's element and at
// the list that holds it, so an element moves between lists with its node.
// Nodes live from imbeddedListNodeCreate to imbeddedListNodeDestroy whatever
// lists they visit. No lock: callers serialise access.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

struct ImbeddedList;

typedef struct ImbeddedListNode {
	struct ImbeddedListNode *pPrev;
	struct ImbeddedListNode *pNext;
	struct ImbeddedList *pParentList;   // null when on no list
	void *pData;
} ImbeddedListNode;

typedef struct ImbeddedList {
	ImbeddedListNode *pHead;
} ImbeddedList;

typedef void (*ImbeddedListCallback)(void *data);

ImbeddedList *imbeddedListCreate(void);
// Detaches every node (nodes are not freed), then frees the record.
void imbeddedListDestroy(ImbeddedList *pList);
ImbeddedListNode *imbeddedListNodeCreate(void *data);
void imbeddedListNodeDestroy(ImbeddedListNode **ppNode);
void imbeddedListAddHead(ImbeddedList *pList, ImbeddedListNode *pNode);
// The node's successor.
ImbeddedListNode *imbeddedListRemove(ImbeddedList *pList, ImbeddedListNode *pNode);
void imbeddedListClear(ImbeddedList *pList, ImbeddedListCallback callback);
bool imbeddedListContains(ImbeddedList *pList, ImbeddedListNode *pNode);
bool imbeddedListNodeIsInList(ImbeddedList *pList, ImbeddedListNode *pNode);
bool imbeddedListNodeIsFree(ImbeddedListNode *pNode);
void *imbeddedListIterFirst(ImbeddedList *pList, ImbeddedListNode **it);
void *imbeddedListIterNext(ImbeddedListNode **it);
void *imbeddedListIterGet(ImbeddedListNode **it);

#ifdef __cplusplus
}
#endif
