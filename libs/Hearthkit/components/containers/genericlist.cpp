// GenericList: linear intrusive lists with next/prev at the element start.
#include "genericlist.h"

#include <stdlib.h>
#include <string.h>

#include "memtrack.h"
#include "superassert.h"

// Splices elements by treating their first bytes as a next/prev pair, which this helper exposes.
// Calls that may change the first element take the address of the caller's head pointer or return
// the new head. Linking doesn't test whether an element is already on a list, so it must be taken
// off first.
static inline GenericListLinks *L(void *e)
{
	return (GenericListLinks *)e;
}

void *listAddNewMember_dbg(void **head, size_t size, const char *file, int line)
{
	// The links must fit in the element.
	if (!HK_CHECK(head && size >= sizeof(GenericListLinks), "head && size >= sizeof(GenericListLinks)", NULL))
		return NULL;
	void *e = memTrackCalloc(1, size, MEMTRACK_BLOCK_ORDINARY, file, line);
	if (e)
		listAddMember(head, e);
	return e;
}

void listAddMember(void **head, void *element)
{
	if (!element || !head)
		return;
	L(element)->next = *head;
	L(element)->prev = NULL;
	if (*head)
		L(*head)->prev = element;
	*head = element;
}

// current is a cursor, not the head: it moves to the new element, so appending A, B and C yields
// that order. The caller keeps the head itself.
void listAppendAfter(void **current, void *element)
{
	if (!element || !current)
		return;
	if (*current) {
		L(element)->prev = *current;
		L(element)->next = L(*current)->next;
		L(*current)->next = element;
		// Appending inside a list keeps the follower's back link right.
		if (L(element)->next)
			L(L(element)->next)->prev = element;
	} else
		L(element)->prev = NULL;
	*current = element;
}

void *listRemoveMember(void *element, void **head)
{
	if (!element)
		return NULL;
	GenericListLinks *l = L(element);
	// Only the first element has no prev. The head changes only if it points here, so removing an
	// unlinked element leaves the list alone.
	if (l->prev)
		L(l->prev)->next = l->next;
	else if (head && *head == element)
		*head = l->next;
	if (l->next)
		L(l->next)->prev = l->prev;
	l->next = l->prev = NULL;
	return element;
}

void listFreeMember(void *element, void **head)
{
	if (!element)
		return;
	listRemoveMember(element, head);
	memTrackFree(element, MEMTRACK_BLOCK_ORDINARY);
}

void listClearListEx(void **head, ListReleaseFunc release)
{
	if (!head)
		return;
	for (void *e = *head, *next; e; e = next) {
		// Read before the release, which may free the element.
		next = L(e)->next;
		if (release)
			release(e);
		else
			memTrackFree(e, MEMTRACK_BLOCK_ORDINARY);
	}
	*head = NULL;
}

void listClearList(void **head)
{
	listClearListEx(head, NULL);
}

void listClearMember(void *element, size_t size)
{
	if (!element || size <= sizeof(GenericListLinks))
		return;
	memset((char *)element + sizeof(GenericListLinks), 0, size - sizeof(GenericListLinks));
}

void listCopyMember(void *destination, const void *source, size_t size)
{
	if (!destination || !source || !size)
		return;
	// The copy overwrites the links too, so they are put back to keep destination's place in its
	// list.
	GenericListLinks keep = *L(destination);
	memcpy(destination, source, size);
	*L(destination) = keep;
}

int listLength(const void *head)
{
	int n = 0;
	for (const void *e = head; e; e = ((const GenericListLinks *)e)->next)
		n++;
	return n;
}

bool listContains(const void *head, const void *element)
{
	for (const void *e = head; e; e = ((const GenericListLinks *)e)->next)
		if (e == element)
			return true;
	return false;
}

void listSort(void **head, ListCompareFunc compare)
{
	int n = head ? listLength(*head) : 0;
	if (n < 2)
		return;
	void **a = (void **)memTrackCalloc((size_t)n, sizeof(void *), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	int i = 0;
	for (void *e = *head; e; e = L(e)->next)
		a[i++] = e;
	// qsort moves only the pointers; the elements stay at their addresses and are relinked below.
	// Equal elements may change order.
	qsort(a, (size_t)n, sizeof(void *), compare);
	for (i = 0; i < n; i++) {
		L(a[i])->prev = i ? a[i - 1] : NULL;
		L(a[i])->next = i + 1 < n ? a[i + 1] : NULL;
	}
	*head = a[0];
	memTrackFree(a, MEMTRACK_BLOCK_ORDINARY);
}

// Walks back from each element to the nearest predecessor that doesn't belong after it. In 1, 3, 2
// the 2 passes 3, stops at 1 and is linked between them. Equal elements keep their order, and the
// caller must store the returned head.
void *listInsertionSort(void *head, ListComesAfterFunc comesAfter)
{
	void *e = head;
	while (e) {
		void *follower = L(e)->next;
		void *w = L(e)->prev;
		while (w && comesAfter(w, e) == 1)
			w = L(w)->prev;
		if (w != L(e)->prev) {
			listRemoveMember(e, &head);
			if (!w) {
				L(e)->next = head;
				L(e)->prev = NULL;
				// head can't be null here: e had a predecessor, which is still linked.
				L(head)->prev = e;
				head = e;
			} else {
				L(e)->prev = w;
				L(e)->next = L(w)->next;
				if (L(w)->next)
					L(L(w)->next)->prev = e;
				L(w)->next = e;
			}
		}
		e = follower;
	}
	return head;
}

// Checks the links in both directions and then the count; an empty list matches only 0.
void listValidate(void **head, int count)
{
	if (!head || !*head) {
		assert(!count);
		return;
	}
	int realcount = 0;
	for (void *e = *head; e; e = L(e)->next) {
		realcount++;
		void *next = L(e)->next, *prev = L(e)->prev;
		if (next)
			devassert(L(next)->prev == e);
		if (prev)
			devassert(L(prev)->next == e);
	}
	assert(count == realcount);
}
