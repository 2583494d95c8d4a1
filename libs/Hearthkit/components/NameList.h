// NameList: an iterator over a set of names, used to offer completions.
// Every kind answers the same callbacks: reset, then get-next until null.
//
// Minimal: the record header, the command-list kind, destruction and
// prefix matching; the other kinds, global names, multi-lists and
// NameList_FindAllMatches come later in this file.
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct NameList NameList;
typedef struct CmdList CmdList;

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
bool NameList_HasEarlierDupe(NameList *list, const char *name);
// Appends to out (an EArray of strings; the list's own pointers) every name
// that begins with one of the "/"-separated parts of text, ignoring case.
void NameList_FindPrefixMatches(NameList *list, const char *text, char ***out);

#ifdef __cplusplus
}
#endif
