// EmbeddedList: circular doubly linked and singly linked intrusive lists.
#include "embeddedlist.h"

#include <stddef.h>

#include "superassert.h"

// Links nodes through pointers stored inside the nodes themselves, at the byte offset the list
// holds, so no memory is allocated. In the doubly linked form prev comes first and next follows
// it; the nodes form a ring, the head's prev is the tail, and a null next marks a node as
// unlinked. The link and unlink helpers touch only the ring, so their callers keep list->head
// right. The singly linked form uses one pointer and ends in null, so the two forms must not be
// mixed on one list.
#define EL_UNLINKED_TEXT(n) "(*(void**)((unsigned char*)(" n ")+(list->offset)+sizeof(void*))) == ((void *)0)"
#define EL_LINKED_TEXT(n) "(*(void**)((unsigned char*)(" n ")+(list->offset)+sizeof(void*))) != ((void *)0)"

static inline void **elPrev(const EmbeddedList *list, void *node)
{
	return (void **)((unsigned char *)node + list->offset);
}

static inline void **elNext(const EmbeddedList *list, void *node)
{
	return (void **)((unsigned char *)node + list->offset + sizeof(void *));
}

// y must already be in the ring, since its prev is followed. With y alone, yprev is y itself and
// the same four writes give a ring of two.
void embeddedListLinkBefore(EmbeddedList *list, void *x, void *y)
{
	void *yprev = *elPrev(list, y);
	*elNext(list, x) = y;
	*elPrev(list, x) = yprev;
	*elNext(list, yprev) = x;
	*elPrev(list, y) = x;
}

void embeddedListUnlink(EmbeddedList *list, void *x)
{
	void **prev = elPrev(list, x), **next = elNext(list, x);
	// A node that is its own next is the only element and has no neighbours to join.
	if (*next != x) {
		// Neighbours reached through null links would be written at address 0.
		if (HK_CHECK(*prev && *next, "*prev && *next", NULL)) {
			*elNext(list, *prev) = *next;
			*elPrev(list, *next) = *prev;
		}
	}
	*prev = NULL;
	*next = NULL;
}

static void elAdd(EmbeddedList *list, void *node, bool makeHead)
{
	if (!HK_CHECK(list && node, "list && node", NULL))
		return;
	HK_CHECK(*elNext(list, node) == NULL, EL_UNLINKED_TEXT("node"), NULL);
	if (!list->head) {
		*elPrev(list, node) = node;
		*elNext(list, node) = node;
		list->head = node;
		return;
	}
	// The place before the head is also the place after the tail. Adding C to A, B gives the ring
	// A, B, C; moving the head to C makes the order C, A, B.
	embeddedListLinkBefore(list, node, list->head);
	if (makeHead)
		list->head = node;
}

void embeddedListAddHead(EmbeddedList *list, void *node) { elAdd(list, node, true); }
void embeddedListAddTail(EmbeddedList *list, void *node) { elAdd(list, node, false); }

void embeddedListInsertBefore(EmbeddedList *list, void *nextNode, void *node)
{
	if (!HK_CHECK(list && list->head && nextNode && node, "list && list->head && nextNode && node", NULL))
		return;
	HK_CHECK(*elNext(list, nextNode) != NULL && *elNext(list, node) == NULL,
		EL_LINKED_TEXT("nextNode") " && " EL_UNLINKED_TEXT("node"), NULL);
	// Linking before an element on no list would follow its null prev.
	if (!*elPrev(list, nextNode))
		return;
	embeddedListLinkBefore(list, node, nextNode);
	// Without this the new node would be the tail, not the first element.
	if (nextNode == list->head)
		list->head = node;
}

void embeddedListInsertAfter(EmbeddedList *list, void *prevNode, void *node)
{
	if (!HK_CHECK(list && list->head && prevNode && node, "list && list->head && prevNode && node", NULL))
		return;
	HK_CHECK(*elNext(list, prevNode) != NULL && *elNext(list, node) == NULL,
		EL_LINKED_TEXT("prevNode") " && " EL_UNLINKED_TEXT("node"), NULL);
	void *after = *elNext(list, prevNode);
	if (!after)
		return;
	// The head stays put, so inserting after the tail yields a new tail.
	embeddedListLinkBefore(list, node, after);
}

void *embeddedListRemoveHead(EmbeddedList *list)
{
	if (!HK_CHECK(list, "list", NULL))
		return NULL;
	void *h = list->head;
	if (!h)
		return NULL;
	// Read before unlinking, which clears the links. A next equal to h means the list becomes
	// empty.
	void *next = *elNext(list, h);
	list->head = next == h ? NULL : next;
	embeddedListUnlink(list, h);
	return h;
}

void *embeddedListRemoveTail(EmbeddedList *list)
{
	if (!HK_CHECK(list, "list", NULL))
		return NULL;
	void *h = list->head;
	if (!h)
		return NULL;
	void *t = *elPrev(list, h);
	// The head changes only when the tail was the sole element.
	if (t == h)
		list->head = NULL;
	embeddedListUnlink(list, t);
	return t;
}

void embeddedListRemove(EmbeddedList *list, void *node)
{
	if (!HK_CHECK(list && list->head && node, "list && list->head && node", NULL))
		return;
	HK_CHECK(*elNext(list, node) != NULL, EL_LINKED_TEXT("node"), NULL);
	if (node == list->head) {
		void *next = *elNext(list, node);
		list->head = next == node ? NULL : next;
	}
	embeddedListUnlink(list, node);
}

bool embeddedListContains(EmbeddedList *list, void *node)
{
	if (!HK_CHECK(list && node, "list && node", NULL))
		return false;
	if (!list->head || !*elNext(list, node))
		return false;
	void *tail = *elPrev(list, list->head);
	if (node == tail)
		return true;
	// A non-null next shows only that the node is on some list, so the ring is walked. The tail
	// was compared above and serves as the stopping point.
	for (void *e = list->head; e && e != tail; e = *elNext(list, e))
		if (e == node)
			return true;
	return false;
}

// ---- Singly linked ---------------------------------------------------------

static inline void **slNext(const EmbeddedList *list, void *node)
{
	return (void **)((unsigned char *)node + list->offset);
}

void embeddedSListPush(EmbeddedList *list, void *node)
{
	if (!HK_CHECK(list && node, "list && node", NULL))
		return;
	*slNext(list, node) = list->head;
	list->head = node;
}

void *embeddedSListPop(EmbeddedList *list)
{
	if (!HK_CHECK(list, "list", NULL))
		return NULL;
	void *h = list->head;
	if (h) {
		// The popped node's link is cleared, but the last node's is null too, so null does not
		// mean unlinked here.
		list->head = *slNext(list, h);
		*slNext(list, h) = NULL;
	}
	return h;
}

void embeddedSListInsertAfter(EmbeddedList *list, void *prevNode, void *node)
{
	// prevNode is not searched for; the caller must pass a node of this list.
	if (!HK_CHECK(list && list->head && prevNode && node, "list && list->head && prevNode && node", NULL))
		return;
	*slNext(list, node) = *slNext(list, prevNode);
	*slNext(list, prevNode) = node;
}

void embeddedSListRemove(EmbeddedList *list, void *node)
{
	if (!HK_CHECK(list && list->head && node, "list && list->head && node", NULL))
		return;
	// slot is the address of the pointer leading to the current node, so the head needs no special
	// case. Removing B from A, B, C stops at A's link and stores C there.
	void **slot = &list->head;
	while (*slot && *slot != node)
		slot = slNext(list, *slot);
	if (!*slot)
		return; // not on the list
	*slot = *slNext(list, node);
	*slNext(list, node) = NULL;
}
