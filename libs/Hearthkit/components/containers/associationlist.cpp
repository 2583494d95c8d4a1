// AssociationList: nodes in two lists at once.
#include "associationlist.h"

#include <string.h>

#include "locks.h"
#include "memorybudget.h"
#include "memorypool.h"
#include "superassert.h"

// Associates lists of a primary kind with lists of the other kind, many to many. One node stands
// for one association and sits in two doubly linked chains at once, through node1 in its primary
// list and through node2 in the other. Adding links the node into both chains, and removing takes
// it out of both before the list types' callbacks run. A walk follows the links that match the
// kind of the list it started from. Lists, nodes and iterators come from pools behind one shared
// lock, which covers the pool calls but not the chains.
MP_DEFINE(AssociationList);
MP_DEFINE(AssociationNode);
MP_DEFINE(AssociationListIterator);

static EventCriticalSection alLock;

// Creates the type's pool on first use, inside the lock so that two threads cannot both create it.
// A limit of 0 skips the compact settings, and result is NULL if there is no pool.
#define AL_POOL_ALLOC(type, count, limit, ratio, result)                                      \
	do {                                                                                      \
		csEnter(&alLock);                                                                     \
		if (!memPool##type) {                                                                 \
			memBudgetAddStructMappingIfNew(#type, __FILE__);                                  \
			MP_CREATE(type, count);                                                           \
			if ((limit) && memPool##type)                                                     \
				mpSetCompactParams(memPool##type, (limit), (ratio));                          \
		}                                                                                     \
		result = HK_CHECK(memPool##type, "memPool" #type, "Memory pool is not initialized.") \
			? (type *)mpAlloc_dbg(memPool##type, 0, __FILE__, __LINE__) : NULL;               \
		csLeave(&alLock);                                                                     \
	} while (0)

#define AL_POOL_FREE(type, p)                                \
	do {                                                     \
		csEnter(&alLock);                                    \
		mpFree_dbg(memPool##type, (p), __FILE__, __LINE__); \
		csLeave(&alLock);                                    \
	} while (0)

// A list without a type counts as not primary, so its walks follow node2.
static inline bool alIsPrimary(const AssociationList *al)
{
	return al->listType && al->listType->flags.isPrimary;
}

static inline AssociationLinks *alLinks(AssociationNode *n, bool primary)
{
	return primary ? &n->node1 : &n->node2;
}

AssociationList *alCreate(AssociationList **pList, void *userData, const AssociationListType *listType)
{
	if (!pList)
		return NULL;
	AssociationList *al;
	AL_POOL_ALLOC(AssociationList, 100, 200, 0.8f, al);
	if (al) {
		al->userData = userData;
		al->listType = listType;
	}
	*pList = al;
	return al;
}

void alDestroy(AssociationList **pList)
{
	if (!pList || !*pList)
		return;
	// The caller's pointer is cleared before the removals, so a callback that looks through it
	// finds NULL. The list itself is freed last because the callbacks still receive it.
	AssociationList *al = *pList;
	*pList = NULL;
	alRemoveAll(al);
	AL_POOL_FREE(AssociationList, al);
}

void alAddAssociation(AssociationNode **pNode, AssociationList *al1, AssociationList *al2, uint32_t value)
{
	bool kindsOk = al1 && al1->listType && al1->listType->flags.isPrimary && al2 && al2->listType && !al2->listType->flags.isPrimary;
	HK_CHECK(kindsOk, "al1 && al1->listType && al1->listType->flags.isPrimary && al2 && al2->listType && !al2->listType->flags.isPrimary", NULL);
	// A missing list is never used.
	if (!al1 || !al2) {
		if (pNode)
			*pNode = NULL;
		return;
	}
	AssociationNode *n;
	AL_POOL_ALLOC(AssociationNode, 500, 1000, 0.8f, n);
	if (pNode)
		*pNode = n;
	if (!n)
		return;
	n->list1 = al1;
	n->list2 = al2;
	n->value = value;
	// The node goes to the front of both chains, so walks and alRemoveHead meet the newest
	// association first.
	n->node1.next = al1->head;
	if (al1->head)
		al1->head->node1.prev = n;
	al1->head = n;
	n->node2.next = al2->head;
	if (al2->head)
		al2->head->node2.prev = n;
	al2->head = n;
}

// Takes the node out of one of its two chains; primary selects the matching links in the
// neighbours too. A node without a predecessor should be the head, and the head changes only if it
// really is this node.
static void alUnlink(AssociationNode *node, AssociationLinks *l, bool primary, AssociationList *list, const char *headText)
{
	if (l->next)
		alLinks(l->next, primary)->prev = l->prev;
	if (l->prev)
		alLinks(l->prev, primary)->next = l->next;
	else if (list) {
		HK_CHECK(list->head == node, headText, NULL);
		if (list->head == node)
			list->head = l->next;
	}
	l->next = l->prev = NULL;
}

int alRemoveAssociation(AssociationNode *node)
{
	if (!node)
		return 0;
	AssociationList *l1 = node->list1, *l2 = node->list2;
	// Both chains are closed before any callback runs, so callbacks see lists without this
	// association. The node keeps its value until they are done. Both lists are read again after
	// onRemove, so that callback must not free them.
	alUnlink(node, &node->node1, true, l1, "node->list1->head == node");
	alUnlink(node, &node->node2, false, l2, "node->list2->head == node");
	if (l1 && l1->listType && l1->listType->onRemove)
		l1->listType->onRemove(l1->userData, l1, node, node->value);
	// The head is tested after onRemove, so a list that gained a new association there is not
	// reported as empty.
	if (l1 && !l1->head && l1->listType && l1->listType->onEmpty)
		l1->listType->onEmpty(l1->userData, l1);
	if (l2 && !l2->head && l2->listType && l2->listType->onEmpty)
		l2->listType->onEmpty(l2->userData, l2);
	memset(node, 0, sizeof(*node));
	AL_POOL_FREE(AssociationNode, node);
	return 1;
}

int alRemoveHead(AssociationList *al)
{
	if (!al || !al->head)
		return 0;
	return alRemoveAssociation(al->head);
}

void alRemoveAll(AssociationList *al)
{
	// Takes the current head each round, so associations that callbacks add to this list meanwhile
	// are removed as well.
	while (alRemoveHead(al))
		;
}

bool alIsEmpty(AssociationList *al)
{
	return !al || !al->head;
}

// Walks the whole chain; alHasOneAssociation and alIsEmpty answer from the head alone.
int alCount(AssociationList *al)
{
	if (!al)
		return 0;
	bool primary = alIsPrimary(al);
	int n = 0;
	for (AssociationNode *x = al->head; x; x = alLinks(x, primary)->next)
		n++;
	return n;
}

bool alHasOneAssociation(AssociationList *al)
{
	if (!al || !al->head)
		return false;
	if (alIsPrimary(al)) {
		// The first node in a chain has no predecessor, so a missing successor proves that it is
		// the only one.
		assert(!al->head->node1.prev);
		return !al->head->node1.next;
	}
	assert(!al->head->node2.prev);
	return !al->head->node2.next;
}

int alGetUserData(AssociationList *al, void **out)
{
	if (!al || !out)
		return 0;
	*out = al->userData;
	return 1;
}

// Gives the far end as seen from al: a primary list gets list2, and another list, or a null al,
// gets list1.
int alNodeGetOther(AssociationList *al, AssociationNode *node, AssociationList **otherList, uint32_t *value)
{
	if (!node)
		return 0;
	if (otherList)
		*otherList = al && alIsPrimary(al) ? node->list2 : node->list1;
	if (value)
		*value = node->value;
	return 1;
}

int alGetFirst(AssociationList *al, AssociationList **otherList, uint32_t *value)
{
	if (!al || !al->head)
		return 0;
	return alNodeGetOther(al, al->head, otherList, value);
}

void alNotifyAll(AssociationList *al)
{
	if (!al)
		return;
	bool primary = alIsPrimary(al);
	// The successor is read after the callback returns, so onNotify must not remove the
	// association it was called for.
	for (AssociationNode *x = al->head; x; x = alLinks(x, primary)->next) {
		AssociationList *other = primary ? x->list2 : x->list1;
		if (other && other->listType && other->listType->onNotify)
			other->listType->onNotify(other->userData, other, x);
	}
}

int alNodeGetInfo(AssociationNode *node, AssociationList **list1, AssociationList **list2, uint32_t *value)
{
	if (!node)
		return 0;
	if (list1)
		*list1 = node->list1;
	if (list2)
		*list2 = node->list2;
	if (value)
		*value = node->value;
	return 1;
}

// A node whose list is missing still returns 1 and gives NULL as that list's user data.
int alNodeGetUserData(AssociationNode *node, void **userData1, void **userData2)
{
	if (!node)
		return 0;
	if (userData1)
		*userData1 = node->list1 ? node->list1->userData : NULL;
	if (userData2)
		*userData2 = node->list2 ? node->list2->userData : NULL;
	return 1;
}

int alNodeSetValue(AssociationNode *node, uint32_t value)
{
	if (!node)
		return 0;
	node->value = value;
	return 1;
}

// ---- Iterators ---------------------------------------------------------------------

void alIterCreate(AssociationListIterator **pIt, AssociationList *al)
{
	if (!pIt)
		return;
	*pIt = NULL;
	// An empty list yields no iterator, so *pIt stays NULL. Otherwise the first association is
	// current at once and should be handled before the first alIterNext.
	if (!al || !al->head)
		return;
	AssociationListIterator *it;
	AL_POOL_ALLOC(AssociationListIterator, 10, 0, 0.0f, it);
	if (!it)
		return;
	it->list = al;
	it->node = al->head;
	it->flags = alIsPrimary(al) ? AL_ITER_PRIMARY : 0;
	*pIt = it;
}

int alIterGetNode(AssociationListIterator *it, AssociationNode **node)
{
	if (!it || !it->node)
		return 0;
	if (node)
		*node = it->node;
	return 1;
}

int alIterGetOther(AssociationListIterator *it, AssociationList **otherList, uint32_t *value)
{
	// After a removal it->node is already the successor, so access is refused until the iterator
	// advances.
	if (!it || (it->flags & AL_ITER_REMOVED))
		return 0;
	return alNodeGetOther(it->list, it->node, otherList, value);
}

int alIterGetOtherUserData(AssociationListIterator *it, void **out)
{
	if (!it || (it->flags & AL_ITER_REMOVED) || !it->node)
		return 0;
	AssociationList *other = (it->flags & AL_ITER_PRIMARY) ? it->node->list2 : it->node->list1;
	if (out)
		*out = other ? other->userData : NULL;
	return 1;
}

int alIterSetValue(AssociationListIterator *it, uint32_t value)
{
	if (!it || (it->flags & AL_ITER_REMOVED) || !it->node)
		return 0;
	it->node->value = value;
	return 1;
}

bool alIterIsOnlyAssociation(AssociationListIterator *it)
{
	if (!it || !it->node)
		return false;
	// Looks at the links of the opposite side, so the answer concerns the other list: true means
	// that removing this association would leave that list empty.
	AssociationLinks *other = alLinks(it->node, !(it->flags & AL_ITER_PRIMARY));
	return !other->next && !other->prev;
}

void alIterAdvance(AssociationListIterator *it)
{
	if (!it)
		return;
	// The removal has already stepped to the successor, so advancing just clears the flag.
	// Removing A from A, B, C and advancing gives B; a second step here would skip it.
	if (it->flags & AL_ITER_REMOVED) {
		it->flags &= ~AL_ITER_REMOVED;
		return;
	}
	if (it->node)
		it->node = alLinks(it->node, (it->flags & AL_ITER_PRIMARY) != 0)->next;
}

// At the end the iterator is destroyed and *pIt becomes NULL, so a finished loop needs no cleanup.
// A loop left early must call alIterDestroy.
AssociationListIterator *alIterNext(AssociationListIterator **pIt)
{
	if (!pIt || !*pIt)
		return NULL;
	alIterAdvance(*pIt);
	if (!(*pIt)->node)
		alIterDestroy(pIt);
	return *pIt;
}

int alIterRemoveCurrent(AssociationListIterator *it)
{
	if (!it || !it->node || (it->flags & AL_ITER_REMOVED))
		return 0;
	AssociationNode *cur = it->node;
	// The successor is taken first because the removal zeroes and frees the node. Callbacks run by
	// that removal must not remove the successor, which the iterator already holds.
	it->node = alLinks(cur, (it->flags & AL_ITER_PRIMARY) != 0)->next;
	it->flags |= AL_ITER_REMOVED;
	alRemoveAssociation(cur);
	return 1;
}

// Frees the iterator alone. Lists do not know their iterators, so removing the current node by
// other means leaves the iterator pointing at a freed node.
void alIterDestroy(AssociationListIterator **pIt)
{
	if (!pIt || !*pIt)
		return;
	AL_POOL_FREE(AssociationListIterator, *pIt);
	*pIt = NULL;
}
