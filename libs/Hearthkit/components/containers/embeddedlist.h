// EmbeddedList: intrusive lists whose links live inside the caller's
// elements at the list's offset, so one element can sit on several lists
// and the list allocates nothing.
//
// Circular doubly linked form: the links are prev, then next; the head's
// prev is the tail; an element on no list has both links null (a null next
// means "not linked"). Singly linked form (same record): one link, next;
// the last element's next is null. No lock: callers serialise access.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct EmbeddedList {
	void *head;        // the first element itself, or null
	uint32_t offset;   // byte offset of the links inside every element
} EmbeddedList;

void embeddedListAddHead(EmbeddedList *list, void *node);
void embeddedListAddTail(EmbeddedList *list, void *node);
void embeddedListInsertBefore(EmbeddedList *list, void *nextNode, void *node);
void embeddedListInsertAfter(EmbeddedList *list, void *prevNode, void *node);
void *embeddedListRemoveHead(EmbeddedList *list);
void *embeddedListRemoveTail(EmbeddedList *list);
void embeddedListRemove(EmbeddedList *list, void *node);
bool embeddedListContains(EmbeddedList *list, void *node);
// Link primitives: X before Y; X off its list (its links become null).
void embeddedListLinkBefore(EmbeddedList *list, void *x, void *y);
void embeddedListUnlink(EmbeddedList *list, void *x);

void embeddedSListPush(EmbeddedList *list, void *node);
void *embeddedSListPop(EmbeddedList *list);
void embeddedSListInsertAfter(EmbeddedList *list, void *prevNode, void *node);
// The element must be on the list.
void embeddedSListRemove(EmbeddedList *list, void *node);

#ifdef __cplusplus
}
#endif
