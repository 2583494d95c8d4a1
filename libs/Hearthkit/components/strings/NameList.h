// NameList: an iterator over a set of names, used to offer completions.
// Every kind answers the same callbacks: reset, then get-next until null.
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct NameList NameList;
typedef struct CmdList CmdList;
typedef struct StashTableImp *StashTable;
typedef struct StaticDefine StaticDefine;
struct ParseTable;

typedef const char *(*NameListGetNextCB)(NameList *list, bool skipEarlierDupes);
typedef bool (*NameListHasEarlierDupeCB)(NameList *list, const char *name);
typedef void (*NameListResetCB)(NameList *list);
typedef void (*NameListFreeCB)(NameList *list);

// The header every kind of list begins with.
struct NameList {
	NameListGetNextCB getNextCB;
	NameListHasEarlierDupeCB hasEarlierDupeCB; // multi-list only
	NameListResetCB resetCB;
	NameListFreeCB freeCB;                     // null: the record alone is freed
	char *pGlobalName;
};

// The names of the commands of a list up to the access level; a hidden
// command (flag bit 0) only above level 8.
NameList *CreateNameList_CmdList(CmdList *pCmdList, int accessLevel);
void NameList_CmdList_SetAccessLevel(NameList *list, int accessLevel);

void NameList_Destroy(NameList *list);

typedef NameList *(*NameListCreateCB)(void);
typedef const char *(*NameListUserGetNextCB)(NameList *list, void *userData);
typedef void (*NameListUserResetCB)(NameList *list, void *userData);
typedef void (*NameListUserFreeCB)(NameList *list, void *userData);

// Registers the list under a copy of the name (duplicates assert).
void NameList_AssignGlobalName(NameList *list, const char *pName);
// Registers a function that makes a new list for the name (duplicates assert).
void NameList_RegisterCreateCB(const char *pName, NameListCreateCB create);
// The registered list of the name, else a new one from its creation
// function, else null.
NameList *NameList_FindByName(const char *pName);

// Names in insertion order; a name is added once (ignoring case). Removing
// moves the last name into the freed slot.
NameList *CreateNameList_Bucket(void);
void NameList_Bucket_AddName(NameList *list, const char *pName);
void NameList_Bucket_RemoveName(NameList *list, const char *pName);
void NameList_Bucket_Clear(NameList *list);

// A bucket whose names carry an access level: yields those at most the
// list's level.
NameList *CreateNameList_AccessLevelBucket(int accessLevel);
void NameList_AccessLevelBucket_AddName(NameList *list, const char *pName, int accessLevel);
int NameList_AccessLevelBucket_GetAccessLevel(NameList *list, const char *pName); // -1 when absent
void NameList_AccessLevelBucket_SetAccessLevel(NameList *list, int accessLevel);

// The names of each sub-list in turn; with skipEarlierDupes a name an
// earlier sub-list yields (ignoring case) is left out.
NameList *CreateNameList_MultiList(void);
// Resets the list and appends it; the multi-list owns it from then on.
void NameList_MultiList_AddList(NameList *multi, NameList *list);
bool NameList_MultiList_HasEarlierDupeCB(NameList *list, const char *pName);

// Whatever getNext returns (null when it is not set); userFree runs at
// destruction.
NameList *CreateNameList_Callbacks(NameListUserGetNextCB getNext, NameListUserResetCB reset,
	NameListUserFreeCB userFree, void *userData);
// The names of the present referents of a string reference dictionary; an
// unknown dictionary is an error and gives null.
NameList *CreateNameList_RefDictionary(const char *pDictName);
// The names of a resource dictionary's objects.
NameList *CreateNameList_ResourceDictionary(const char *pDictName);
// The names of the resources listed in a resource dictionary's information
// record (an unknown dictionary asserts).
NameList *CreateNameList_ResourceInfo(const char *pDictName);
// The string keys of the table.
NameList *CreateNameList_StashKeys(StashTable table);
// The names of an enum name table (markers skipped, tails followed).
NameList *CreateNameList_StaticDefine(StaticDefine *pDefines);
// The entries of the MRU list "NameList_<name>", newest first; the MRU
// list is made at first use.
NameList *CreateNameList_MRU(const char *pName, int maxCount, int maxLength);
void NameList_MRU_Add(NameList *list, const char *pString);
// The names, without folders and extension, of the files under the folder
// (at all depths) that contain the filter (ignoring case; null: all) and do
// not begin with '_'. Each reset scans again; nothing before the first.
NameList *CreateNameList_FileScan(const char *pFolder, const char *pFilter);

// The objects function of an object-path list: the current EArray of
// objects (may be null).
typedef void **(*NameListGetObjectsCB)(void);
// For each non-null object of the current array (asked at every step), the
// text of the string field found at the path (from the table and the
// object). Objects whose path does not resolve to a string are passed over.
NameList *CreateNameList_ObjectPath(struct ParseTable *pTable, const char *pPath, NameListGetObjectsCB getObjects);

// Appends to out every name that contains each "/"-separated part of text
// (ignoring case), each name once.
void NameList_FindAllMatches(NameList *list, const char *text, char ***out);

// One process-wide temporary list for a completion kind and its data: the
// same kind and data give the same list, reset; otherwise the old list is
// destroyed (unless it was someone else's: kinds 1 and 8) and a new one made:
// 0 none, 1 *(NameList **)data, 2 the reference dictionary named data, 3 the
// resource dictionary named data, 4 the resources listed in the information
// of the resource dictionary named data, 5 the keys of
// *(StashTable *)data, 6 the command list data at level 9, 7 the enum table
// data, 8 the list registered or made under the name data.
NameList *CreateTempNameListFromTypeAndData(int type, const void *data);

bool NameList_HasEarlierDupe(NameList *list, const char *name);
// Appends to out (an EArray of strings; the list's own pointers) every name
// that begins with one of the "/"-separated parts of text, ignoring case.
void NameList_FindPrefixMatches(NameList *list, const char *text, char ***out);

// Builds the command registry's autocompletion lists (gpCmdNameList,
// gpCmdNameListLevel9, gpCmdParseMRUNameList and gpAllCmdNameLists of
// cmdparse.h) once; put in as the registry's step-5 pass.
void NameList_BuildCmdLists(void);

#ifdef __cplusplus
}
#endif
