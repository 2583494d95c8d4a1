// AssociationList: a many-to-many relation between two kinds of owners as
// pairs of linked lists. Each association node is linked into a primary
// list (node1) and a secondary list (node2) and carries a 32-bit value;
// removing one updates both sides and tells the owners (onRemove of the
// primary side, then onEmpty of each list left empty). Iterators may remove
// the current association while walking.
//
// One module-wide recursive lock guards the pools; linking, unlinking,
// callbacks and walks take none: one relation is used by one thread at a
// time.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct AssociationList;
struct AssociationNode;

typedef void (*AssociationOnEmpty)(void *userData, struct AssociationList *list);
typedef void (*AssociationOnNotify)(void *userData, struct AssociationList *list, struct AssociationNode *node);
typedef void (*AssociationOnRemove)(void *userData, struct AssociationList *list, struct AssociationNode *node, uint32_t value);

typedef struct AssociationListTypeFlags {
	uint32_t isPrimary : 1;
} AssociationListTypeFlags;

typedef struct AssociationListType {
	AssociationOnEmpty onEmpty;
	AssociationOnNotify onNotify;
	AssociationOnRemove onRemove;   // primary lists only
	void *reserved;
	AssociationListTypeFlags flags;
} AssociationListType;

typedef struct AssociationLinks {
	struct AssociationNode *next;
	struct AssociationNode *prev;
} AssociationLinks;

typedef struct AssociationNode {
	AssociationLinks node1;          // along the primary list
	AssociationLinks node2;          // along the secondary list
	struct AssociationList *list1;
	struct AssociationList *list2;
	uint32_t value;
} AssociationNode;

typedef struct AssociationList {
	void *userData;
	const AssociationListType *listType;
	AssociationNode *head;
} AssociationList;

#define AL_ITER_PRIMARY 1
#define AL_ITER_REMOVED 2

typedef struct AssociationListIterator {
	AssociationList *list;
	AssociationNode *node;
	uint32_t flags;                  // AL_ITER_*
} AssociationListIterator;

AssociationList *alCreate(AssociationList **pList, void *userData, const AssociationListType *listType);
void alDestroy(AssociationList **pList);
// al1 primary, al2 secondary; the new node goes to *pNode when given.
void alAddAssociation(AssociationNode **pNode, AssociationList *al1, AssociationList *al2, uint32_t value);
int alRemoveAssociation(AssociationNode *node);
int alRemoveHead(AssociationList *al);
void alRemoveAll(AssociationList *al);
bool alIsEmpty(AssociationList *al);
int alCount(AssociationList *al);
bool alHasOneAssociation(AssociationList *al);
int alGetUserData(AssociationList *al, void **out);
int alGetFirst(AssociationList *al, AssociationList **otherList, uint32_t *value);
void alNotifyAll(AssociationList *al);

int alNodeGetInfo(AssociationNode *node, AssociationList **list1, AssociationList **list2, uint32_t *value);
int alNodeGetUserData(AssociationNode *node, void **userData1, void **userData2);
int alNodeSetValue(AssociationNode *node, uint32_t value);
int alNodeGetOther(AssociationList *al, AssociationNode *node, AssociationList **otherList, uint32_t *value);

void alIterCreate(AssociationListIterator **pIt, AssociationList *al);
int alIterGetNode(AssociationListIterator *it, AssociationNode **node);
int alIterGetOther(AssociationListIterator *it, AssociationList **otherList, uint32_t *value);
int alIterGetOtherUserData(AssociationListIterator *it, void **out);
int alIterSetValue(AssociationListIterator *it, uint32_t value);
bool alIterIsOnlyAssociation(AssociationListIterator *it);
void alIterAdvance(AssociationListIterator *it);
AssociationListIterator *alIterNext(AssociationListIterator **pIt);
int alIterRemoveCurrent(AssociationListIterator *it);
void alIterDestroy(AssociationListIterator **pIt);

#ifdef __cplusplus
}
#endif
