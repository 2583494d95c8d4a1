// GenericList: intrusive linear doubly linked list. Every element begins
// with its next and prev pointers (GenericListLinks), followed by the
// caller's payload; the caller keeps a plain head pointer (the head's prev
// is null). Elements made by listAddNewMember_dbg are freed by
// listFreeMember and the clear calls. No lock: callers serialise access.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct GenericListLinks {
	void *next;
	void *prev;
} GenericListLinks;

typedef void (*ListReleaseFunc)(void *element);
// qsort comparison: gets the addresses of two array slots (element pointers).
typedef int (*ListCompareFunc)(const void *slotA, const void *slotB);
// 1 when a belongs after b; anything else counts as in order.
typedef int (*ListComesAfterFunc)(void *a, void *b);

// size bytes (links included), zero-filled, linked at the head.
void *listAddNewMember_dbg(void **head, size_t size, const char *file, int line);
#define listAddNewMember(head, size) listAddNewMember_dbg((void **)(head), (size), __FILE__, __LINE__)
void listAddMember(void **head, void *element);
void listAppendAfter(void **current, void *element);
void *listRemoveMember(void *element, void **head);
void listFreeMember(void *element, void **head);
void listClearList(void **head);
void listClearListEx(void **head, ListReleaseFunc release);
void listClearMember(void *element, size_t size);
void listCopyMember(void *destination, const void *source, size_t size);
int listLength(const void *head);
bool listContains(const void *head, const void *element);
void listSort(void **head, ListCompareFunc compare);
void *listInsertionSort(void *head, ListComesAfterFunc comesAfter);
void listValidate(void **head, int count);

#ifdef __cplusplus
}
#endif
