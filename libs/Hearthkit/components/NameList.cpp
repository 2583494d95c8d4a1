// NameList kinds and matching.
#include "NameList.h"

#include <string.h>

#include "cmdparse.h"
#include "earray.h"
#include "faststring.h"
#include "memtrack.h"
#include "stashtable.h"
#include "stringutil.h"
#include "superassert.h"
#include "autorun.h"

// Walks the commands of a CmdList through the generic NameList callbacks and collects names by
// prefix. The walk keeps its position in the list record, so one list supports one walk at a time;
// a reset or reaching the end makes the next call start over.
AUTO_MEMBUDGET("EngineMisc");

// The header must stay the first member, because the callbacks cast between NameList and this
// type.
typedef struct NameListCmdList {
	NameList header;
	int accessLevel;
	CmdList *pCmdList;
	StashTableIterator iterator;
	bool iterating;
} NameListCmdList;

static const char *cmdListGetNext(NameList *list, bool skipEarlierDupes)
{
	(void)skipEarlierDupes;
	NameListCmdList *l = (NameListCmdList *)list;
	if (!l->iterating) {
		stashGetIterator(l->pCmdList->sCmdsByName, &l->iterator);
		l->iterating = true;
	}
	StashElement element;
	while (l->pCmdList->sCmdsByName && stashGetNextElement(&l->iterator, &element)) {
		Cmd *cmd = (Cmd *)stashElementGetPointer(element);
		if (!cmd || cmd->access_level > l->accessLevel)
			continue;
		// Level 8 still skips hidden commands; level 9 is the first to see them.
		if ((cmd->flags & CMDF_HIDDEN) && l->accessLevel <= 8)
			continue;
		return cmd->name;
	}
	l->iterating = false; // the following get-next starts over
	return NULL;
}

static void cmdListReset(NameList *list)
{
	((NameListCmdList *)list)->iterating = false;
}

NameList *CreateNameList_CmdList(CmdList *pCmdList, int accessLevel)
{
	assert(pCmdList);
	// Zeroed memory leaves freeCB and hasEarlierDupeCB null, so destroying the list frees just
	// this record, and not pCmdList.
	NameListCmdList *pList =
		(NameListCmdList *)memTrackCalloc(1, sizeof(*pList), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	assert(pList);
	pList->header.getNextCB = cmdListGetNext;
	pList->header.resetCB = cmdListReset;
	pList->accessLevel = accessLevel;
	pList->pCmdList = pCmdList;
	return &pList->header;
}

void NameList_CmdList_SetAccessLevel(NameList *list, int accessLevel)
{
	((NameListCmdList *)list)->accessLevel = accessLevel;
}

void NameList_Destroy(NameList *list)
{
	if (!list)
		return;
	if (list->pGlobalName)
		memTrackFree(list->pGlobalName, MEMTRACK_BLOCK_ORDINARY);
	// A freeCB takes over freeing the record itself.
	if (list->freeCB)
		list->freeCB(list);
	else
		memTrackFree(list, MEMTRACK_BLOCK_ORDINARY);
}

bool NameList_HasEarlierDupe(NameList *list, const char *name)
{
	return list->hasEarlierDupeCB ? list->hasEarlierDupeCB(list, name) : false;
}

void NameList_FindPrefixMatches(NameList *list, const char *text, char ***out)
{
	char **parts = NULL;
	strSplitToEArray(text, "/", &parts, 0);
	// An earlier walk may have stopped midway.
	list->resetCB(list);
	const char *name;
	while ((name = list->getNextCB(list, false)) != NULL) {
		for (int i = 0; i < eaSize(&parts); i++) {
			size_t n = strlen(parts[i]);
			if (fast_strnicmp(name, parts[i], n) == 0) {
				if (!NameList_HasEarlierDupe(list, name))
					eaPush(out, (char *)name);
				// A name is added once even if several parts match it: "a/ab" yields "abc" once.
				break;
			}
		}
	}
	eaDestroyEx(&parts, nullptr);
}
