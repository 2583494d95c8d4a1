// Cached object lists: the names a server-monitor filter matched, kept so a
// user can come back to that result or act on all of its objects. The lists
// are the resource dictionary "CachedGlobalObjectLists" (category "System");
// their total size is bounded and the oldest go first.
#pragma once

#include "autorun.h"
#include "GlobalTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CachedGlobalObjectListLink {
	char *ObjName; AST(ESTRING FORMATSTRING("HTML_SKIP = 1"))
} CachedGlobalObjectListLink;
AUTO_STRUCT;

typedef struct CachedGlobalObjectList {
	// The ID as decimal text. The row is "Name": row names are pooled without
	// regard to case, and a lowercase row registered this early would turn
	// every other table's "Name" into "name".
	char name[12]; AST(KEY NAME(Name))
	int ID;                  // from 1 upward in a process, never reused
	GlobalType ContainerType; // the type named like the listed dictionary, or GLOBALTYPE_NONE
	char *ApplyAtransaction; AST(ESTRING FORMATSTRING("command = 1 , HTML_COMMAND_IN_NEW_WINDOW = 1"))
	char *DescriptiveName; AST(ESTRING FORMATSTRING("HTML_NO_HEADER = 1"))
	CachedGlobalObjectListLink **Links; AST(FORMATSTRING("HTML_SKIP = 1"))
	int NumObjects;
	int MySizeBytes; // charged against the cache's limit
} CachedGlobalObjectList;
AUTO_STRUCT;

// The cache may pass this total only by the list just added.
#define CACHED_GLOBAL_OBJECT_LIST_LIMIT 52428800

// Drops the oldest lists while the total is over the limit, then keeps the
// names (in order) as a new list of dictName's objects; returns its ID.
int CachedGlobalObjectListCreate(const char *description, const char *dictName, const char *const *names);
int CachedGlobalObjectListCount(void);
// The list of that ID, or null once dropped.
CachedGlobalObjectList *CachedGlobalObjectListFind(int id);
CachedGlobalObjectList *CachedGlobalObjectListFindByIDString(const char *idText);
// Bytes all lists are charged.
int CachedGlobalObjectListTotalBytes(void);

// Start-up step 5: the map and its dictionary.
void CachedGlobalObjectListInit(void);

#ifdef __cplusplus
}
#endif
