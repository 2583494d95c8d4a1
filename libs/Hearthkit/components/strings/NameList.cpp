// NameList kinds and matching.
#include "NameList.h"

#include <string.h>

#include "MRUList.h"
#include "ReferenceSystem.h"
#include "ResourceInfo.h"
#include "cmdparse.h"
#include "earray.h"
#include "error.h"
#include "faststring.h"
#include "fileutil2.h"
#include "memtrack.h"
#include "objPath.h"
#include "objectpath.h"
#include "parsetable.h"
#include "stashtable.h"
#include "quickprintf.h"
#include "stringutil.h"
#include "structdefines.h"
#include "superassert.h"
#include "timing.h"
#include "timing_profiler.h"
#include "tokenstore.h"
#include "autorun.h"

// Walks names from many sources through one interface, mainly for auto-completion and name
// matching. Each kind of list is a struct that begins with a NameList header holding its
// callbacks, so pointers to the two can be cast to each other. A walk rewinds with resetCB, then
// calls getNextCB until it returns null; the place is kept in the list, so a list supports one
// walk at a time. Matching and the multi-list work through these callbacks and pass names on as
// borrowed pointers. NameList_Destroy ends a list, through freeCB where a kind sets one.
AUTO_MEMBUDGET("EngineMisc");

// ---- records and registry ---------------------------------------------------------------

static void *nameListAlloc(size_t size)
{
	// The zero fill matters: callbacks a kind does not set stay null, which NameList_Destroy and
	// NameList_HasEarlierDupe test for, and cursors start at 0.
	void *pList = memTrackCalloc(1, size, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	assert(pList);
	return pList;
}

static StashTable sNameListsByName;
static StashTable sNameListCreateCBsByName;
// Scratch set of NameList_FindAllMatches, cleared at the start of each call, so that function must
// not be re-entered, for instance from a list's getNextCB.
static StashTable stAlreadyInserted;

void NameList_AssignGlobalName(NameList *pList, const char *pName)
{
	if (!sNameListsByName)
		sNameListsByName = stashTableCreateWithStringKeys(2, StashDefault);
	// The list owns this copy and the table is given the copy as its key, so pName need not
	// outlive the call.
	pList->pGlobalName = strdup(pName);
	if (stashFindPointer(sNameListsByName, pList->pGlobalName, NULL))
		superassertf("!stashFindPointer(sNameListsByName, pList->pGlobalName, ((void *)0))",
			"Duplicate namelist global names: %s", 0, __FILE__, __LINE__, pName);
	stashAddPointer(sNameListsByName, pList->pGlobalName, pList, true);
}

void NameList_RegisterCreateCB(const char *pName, NameListCreateCB create)
{
	if (!sNameListCreateCBsByName)
		sNameListCreateCBsByName = stashTableCreateWithStringKeys(2, StashDeepCopyKeys_ReleaseOnRemove);
	if (stashFindPointer(sNameListCreateCBsByName, pName, NULL))
		superassertf("!stashFindPointer(sNameListCreateCBsByName, pName, ((void *)0))",
			"Duplicate namelist creation CB names: %s", 0, __FILE__, __LINE__, pName);
	// The keys are deep copies because, unlike a named list, a callback has no object that could
	// own the name.
	stashAddPointer(sNameListCreateCBsByName, pName, (void *)create, true);
}

// A registered list wins over a creation callback of the same name. The callback's result is not
// registered here, so a later lookup calls it again unless the callback assigned the global name
// itself. No reset is done; a registered list comes back where its last walk left it.
NameList *NameList_FindByName(const char *pName)
{
	void *found = NULL;
	if (sNameListsByName && stashFindPointer(sNameListsByName, pName, &found))
		return (NameList *)found;
	if (sNameListCreateCBsByName && stashFindPointer(sNameListCreateCBsByName, pName, &found))
		return ((NameListCreateCB)found)();
	return NULL;
}

// ---- command lists -------------------------------------------------------------------------

typedef struct NameListCmdList {
	NameList header;
	int accessLevel;
	// Borrowed: this kind sets no freeCB, so destroying the list frees only its own block.
	CmdList *pCmdList;
	StashTableIterator iterator;
	// False makes the next get-next take a fresh iterator first; a reset does no more than clear
	// it.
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
		// Both tests use the list's level: at level 4 a command of access level 5 is passed over,
		// and one of level 4 is returned unless it is hidden. Hidden commands appear only from
		// list level 9 up.
		if (!cmd || cmd->access_level > l->accessLevel)
			continue;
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
	NameListCmdList *pList = (NameListCmdList *)nameListAlloc(sizeof(NameListCmdList));
	pList->header.getNextCB = cmdListGetNext;
	pList->header.resetCB = cmdListReset;
	pList->accessLevel = accessLevel;
	pList->pCmdList = pCmdList;
	return &pList->header;
}

// Takes effect from the next get-next on without rewinding, so set it before a walk to get one
// consistent set of names.
void NameList_CmdList_SetAccessLevel(NameList *list, int accessLevel)
{
	((NameListCmdList *)list)->accessLevel = accessLevel;
}

// Names handed out earlier may die with the list, since several kinds own their strings.
void NameList_Destroy(NameList *list)
{
	if (!list)
		return;
	if (list->pGlobalName) {
		assert(sNameListsByName);
		void *registered = NULL;
		// Only this list's own entry goes (a duplicate name may have replaced it).
		if (sNameListsByName && stashFindPointer(sNameListsByName, list->pGlobalName, &registered) && registered == list)
			stashRemovePointer(sNameListsByName, list->pGlobalName, NULL);
		memTrackFree(list->pGlobalName, MEMTRACK_BLOCK_ORDINARY);
		list->pGlobalName = NULL;
	}
	// A freeCB must also free the list's block; nothing touches the list after it.
	if (list->freeCB)
		list->freeCB(list);
	else
		memTrackFree(list, MEMTRACK_BLOCK_ORDINARY);
}

// Kinds without the callback, here all but the multi-list, answer false. For a multi-list the
// answer is relative to its current sub-list, so ask right after getting the name.
bool NameList_HasEarlierDupe(NameList *list, const char *name)
{
	return list->hasEarlierDupeCB ? list->hasEarlierDupeCB(list, name) : false;
}

// A name matches when it begins with one of the slash-separated parts, without regard to case:
// "al/be" finds "Alpha" and "beta" but not "gamma". out is appended to, not cleared, and receives
// the list's own pointers, so its strings must not be freed by the caller.
void NameList_FindPrefixMatches(NameList *list, const char *text, char ***out)
{
	char **parts = NULL;
	strSplitToEArray(text, "/", &parts, 0);
	list->resetCB(list);
	const char *name;
	while ((name = list->getNextCB(list, false)) != NULL) {
		for (int i = 0; i < eaSize(&parts); i++) {
			size_t n = strlen(parts[i]);
			if (fast_strnicmp(name, parts[i], n) == 0) {
				// A name from an earlier sub-list met the same parts when that sub-list was
				// walked.
				if (!NameList_HasEarlierDupe(list, name))
					eaPush(out, (char *)name);
				// One matching part is enough; going on could push the name a second time.
				break;
			}
		}
	}
	eaDestroyEx(&parts, nullptr);
}
// ---- buckets ------------------------------------------------------------------------------

typedef struct NameListBucket {
	NameList header;
	// Owned copies. sNameToIndex maps each name to its slot here, so the two must change together.
	char **ppNames;
	StashTable sNameToIndex;
	int index;
} NameListBucket;

typedef struct NameListAccessLevelBucket {
	NameList header;
	char **ppNames;
	StashTable sNameToIndex;
	int accessLevel;
	// Parallel to ppNames: entry i is the level of name i.
	int *piAccessLevels;
	int index;
} NameListAccessLevelBucket;

static const char *bucketGetNext(NameList *list, bool skipEarlierDupes)
{
	(void)skipEarlierDupes;
	NameListBucket *l = (NameListBucket *)list;
	// At the end index stays put, so further calls return null until a reset or a newly added
	// name.
	return l->index < eaSize(&l->ppNames) ? l->ppNames[l->index++] : NULL;
}

static void bucketReset(NameList *list)
{
	((NameListBucket *)list)->index = 0;
}

static void bucketNamesFree(char ***pppNames, StashTable *psNameToIndex)
{
	eaDestroyEx(pppNames, nullptr);
	if (*psNameToIndex)
		stashTableDestroy(*psNameToIndex);
	*psNameToIndex = NULL;
}

static void bucketFree(NameList *list)
{
	NameListBucket *l = (NameListBucket *)list;
	bucketNamesFree(&l->ppNames, &l->sNameToIndex);
	memTrackFree(l, MEMTRACK_BLOCK_ORDINARY);
}

static const char *accessLevelBucketGetNext(NameList *list, bool skipEarlierDupes)
{
	(void)skipEarlierDupes;
	NameListAccessLevelBucket *l = (NameListAccessLevelBucket *)list;
	// With name levels 0, 9, 4 and a list level of 4, the walk returns names 0 and 2; the name in
	// between is passed over without ending the walk.
	while (l->index < eaSize(&l->ppNames)) {
		int i = l->index++;
		if (l->piAccessLevels[i] <= l->accessLevel)
			return l->ppNames[i];
	}
	return NULL;
}

static void accessLevelBucketReset(NameList *list)
{
	((NameListAccessLevelBucket *)list)->index = 0;
}

static void accessLevelBucketFree(NameList *list)
{
	NameListAccessLevelBucket *l = (NameListAccessLevelBucket *)list;
	bucketNamesFree(&l->ppNames, &l->sNameToIndex);
	ea32Destroy(&l->piAccessLevels);
	memTrackFree(l, MEMTRACK_BLOCK_ORDINARY);
}

NameList *CreateNameList_Bucket(void)
{
	NameListBucket *pList = (NameListBucket *)nameListAlloc(sizeof(NameListBucket));
	pList->header.getNextCB = bucketGetNext;
	pList->header.resetCB = bucketReset;
	pList->header.freeCB = bucketFree;
	return &pList->header;
}

// accessLevel is the highest level a walk shows, not a default for names; each name brings its own
// when it is added.
NameList *CreateNameList_AccessLevelBucket(int accessLevel)
{
	NameListAccessLevelBucket *pList = (NameListAccessLevelBucket *)nameListAlloc(sizeof(NameListAccessLevelBucket));
	pList->header.getNextCB = accessLevelBucketGetNext;
	pList->header.resetCB = accessLevelBucketReset;
	pList->header.freeCB = accessLevelBucketFree;
	pList->accessLevel = accessLevel;
	return &pList->header;
}

// Appends a copy of an absent name; true when it was added.
static bool bucketAdd(char ***pppNames, StashTable *psNameToIndex, const char *pName)
{
	if (!*psNameToIndex)
		*psNameToIndex = stashTableCreateWithStringKeys(100, StashDefault);
	// A known name is refused before anything is pushed, which keeps slots and table entries one
	// to one.
	if (stashFindInt(*psNameToIndex, pName, NULL))
		return false;
	char *copy = strdup(pName);
	// The result of eaPush is used as the new name's slot, so the third name is stored with index
	// 2.
	int index = eaPush(pppNames, copy);
	if (!stashAddInt(*psNameToIndex, copy, index, false))
		assert(0);
	return true;
}

void NameList_Bucket_AddName(NameList *list, const char *pName)
{
	NameListBucket *l = (NameListBucket *)list;
	bucketAdd(&l->ppNames, &l->sNameToIndex, pName);
}

void NameList_AccessLevelBucket_AddName(NameList *list, const char *pName, int accessLevel)
{
	NameListAccessLevelBucket *l = (NameListAccessLevelBucket *)list;
	// The level is pushed only when the name was, or the two arrays would drift apart. A repeated
	// add therefore keeps the first level: "save" added at 4 and again at 0 stays at 4.
	if (bucketAdd(&l->ppNames, &l->sNameToIndex, pName))
		ea32Push(&l->piAccessLevels, accessLevel);
}

// Answers also for names that the list's present level hides from a walk; an unknown name gives
// -1.
int NameList_AccessLevelBucket_GetAccessLevel(NameList *list, const char *pName)
{
	NameListAccessLevelBucket *l = (NameListAccessLevelBucket *)list;
	int index;
	if (!l->sNameToIndex || !stashFindInt(l->sNameToIndex, pName, &index))
		return -1;
	if (!HK_CHECK(index < ea32Size(&l->piAccessLevels), "index < ea32Size(&pList->piAccessLevels)", NULL))
		return -1;
	return l->piAccessLevels[index];
}

void NameList_AccessLevelBucket_SetAccessLevel(NameList *list, int accessLevel)
{
	((NameListAccessLevelBucket *)list)->accessLevel = accessLevel;
}

// Fills the gap with the last name instead of shifting the rest, so the order of names is not
// kept. From A, B, C, D, removing B moves D to slot 1, shrinks the array to three and sets D's
// table entry to 1. It takes plain buckets only, because an access level bucket has another field
// where this struct has index.
void NameList_Bucket_RemoveName(NameList *list, const char *pName)
{
	NameListBucket *l = (NameListBucket *)list;
	// Any walk starts over, since the swap below could move an unvisited name behind the cursor.
	bucketReset(list);
	int index;
	if (!l->sNameToIndex || !stashRemoveInt(l->sNameToIndex, pName, &index))
		return;
	hkFree(l->ppNames[index]);
	int last = eaSize(&l->ppNames) - 1;
	l->ppNames[index] = l->ppNames[last];
	eaSetSize(&l->ppNames, last);
	// If the removed name was itself the last, nothing moved, and adding here would bring back an
	// entry for a freed string.
	if (index < last)
		stashAddInt(l->sNameToIndex, l->ppNames[index], index, true);
}

void NameList_Bucket_Clear(NameList *list)
{
	NameListBucket *l = (NameListBucket *)list;
	bucketReset(list);
	// The table is emptied while the strings it was keyed with still exist; they are freed next.
	if (l->sNameToIndex)
		stashTableClear(l->sNameToIndex);
	eaClearEx(&l->ppNames, nullptr);
}

// ---- multi-list ---------------------------------------------------------------------------

typedef struct NameListMultiList {
	NameList header;
	// Owned: freeing the multi-list destroys these too. Their order ranks them, as a repeated name
	// counts as a duplicate in the later list.
	NameList **ppSubLists;
	// The sub-list being walked; equal to the array size once the walk is over.
	int iCounter;
} NameListMultiList;

// Drains the sub-lists one after another. With skipEarlierDupes, a name also found in an earlier
// sub-list is dropped: {a, b} and {B, c} give a, b, c instead of a, b, B, c. Repeats within one
// sub-list are not looked for.
static const char *multiListGetNext(NameList *list, bool skipEarlierDupes)
{
	NameListMultiList *l = (NameListMultiList *)list;
	while (l->iCounter < eaSize(&l->ppSubLists)) {
		NameList *sub = l->ppSubLists[l->iCounter];
		const char *name = sub->getNextCB(sub, false);
		if (name) {
			if (skipEarlierDupes && list->hasEarlierDupeCB(list, name))
				continue;
			return name;
		}
		if (++l->iCounter < eaSize(&l->ppSubLists)) {
			// Rewound on entry, as an earlier walk or a duplicate search may have left this
			// sub-list at its end.
			NameList *next = l->ppSubLists[l->iCounter];
			next->resetCB(next);
		}
	}
	return NULL;
}

static void multiListReset(NameList *list)
{
	NameListMultiList *l = (NameListMultiList *)list;
	l->iCounter = 0;
	// Only the first sub-list is rewound here; multiListGetNext does the others as it reaches
	// them.
	if (eaSize(&l->ppSubLists))
		l->ppSubLists[0]->resetCB(l->ppSubLists[0]);
}

static void multiListFree(NameList *list)
{
	NameListMultiList *l = (NameListMultiList *)list;
	for (int i = 0; i < eaSize(&l->ppSubLists); i++)
		NameList_Destroy(l->ppSubLists[i]);
	eaDestroy(&l->ppSubLists);
	memTrackFree(l, MEMTRACK_BLOCK_ORDINARY);
}

// Walks the sub-lists before the current one (which keeps its place).
bool NameList_MultiList_HasEarlierDupeCB(NameList *list, const char *pName)
{
	NameListMultiList *l = (NameListMultiList *)list;
	PERFINFO_AUTO_START_FUNC();
	int iSize = eaSize(&l->ppSubLists);
	bool found = false;
	// Useful only during a walk: after the last name iCounter equals iSize, the check fails and
	// the answer is false.
	if (HK_CHECK(l->iCounter < iSize, "pList->iCounter < iSize", NULL)) {
		// The walk is already past these lists, so rewinding them does not disturb it. One
		// question may read all earlier names, so skipping duplicates costs roughly the product of
		// the list sizes.
		for (int i = 0; !found && i < l->iCounter; i++) {
			NameList *sub = l->ppSubLists[i];
			sub->resetCB(sub);
			const char *name;
			while (!found && (name = sub->getNextCB(sub, false)) != NULL)
				found = utils_stricmp(name, pName) == 0;
		}
	}
	PERFINFO_AUTO_STOP();
	return found;
}

NameList *CreateNameList_MultiList(void)
{
	NameListMultiList *pList = (NameListMultiList *)nameListAlloc(sizeof(NameListMultiList));
	pList->header.getNextCB = multiListGetNext;
	pList->header.hasEarlierDupeCB = NameList_MultiList_HasEarlierDupeCB;
	pList->header.resetCB = multiListReset;
	pList->header.freeCB = multiListFree;
	return &pList->header;
}

// Hands ownership of list to the multi-list, so it must not be destroyed separately or added to a
// second one. The rewind lets a new multi-list be walked without a reset of its own.
void NameList_MultiList_AddList(NameList *multi, NameList *list)
{
	list->resetCB(list);
	eaPush(&((NameListMultiList *)multi)->ppSubLists, list);
}

// ---- callbacks ----------------------------------------------------------------------------

typedef struct NameListCallbacks {
	NameList header;
	NameListUserGetNextCB getNext;
	NameListUserResetCB reset;
	NameListUserFreeCB userFree;
	// Passed back to the three callbacks. The list does not free it, so an owned one needs a
	// userFree.
	void *userData;
} NameListCallbacks;

static const char *callbacksGetNext(NameList *list, bool skipEarlierDupes)
{
	(void)skipEarlierDupes;
	NameListCallbacks *l = (NameListCallbacks *)list;
	return l->getNext ? l->getNext(list, l->userData) : NULL;
}

static void callbacksReset(NameList *list)
{
	NameListCallbacks *l = (NameListCallbacks *)list;
	if (l->reset)
		l->reset(list, l->userData);
}

static void callbacksFree(NameList *list)
{
	NameListCallbacks *l = (NameListCallbacks *)list;
	// userFree releases userData only; the list's own block is still needed here and is freed
	// afterwards.
	if (l->userFree)
		l->userFree(list, l->userData);
	memTrackFree(l, MEMTRACK_BLOCK_ORDINARY);
}

// Each callback may be null; without getNext the list is empty. No reset is done here, so a source
// that relies on its reset callback needs one before the first walk.
NameList *CreateNameList_Callbacks(NameListUserGetNextCB getNext, NameListUserResetCB reset, NameListUserFreeCB userFree, void *userData)
{
	NameListCallbacks *pList = (NameListCallbacks *)nameListAlloc(sizeof(NameListCallbacks));
	pList->header.getNextCB = callbacksGetNext;
	pList->header.resetCB = callbacksReset;
	pList->header.freeCB = callbacksFree;
	pList->getNext = getNext;
	pList->reset = reset;
	pList->userFree = userFree;
	pList->userData = userData;
	return &pList->header;
}

// ---- table keys ---------------------------------------------------------------------------

typedef struct NameListStashKeys {
	NameList header;
	StashTableIterator iterator;
	// Borrowed: the table must outlive the list, and the names returned are the table's own keys.
	StashTable table;
} NameListStashKeys;

static const char *stashKeysGetNext(NameList *list, bool skipEarlierDupes)
{
	(void)skipEarlierDupes;
	NameListStashKeys *l = (NameListStashKeys *)list;
	StashElement element;
	if (l->table && stashGetNextElement(&l->iterator, &element))
		return stashElementGetStringKey(element);
	return NULL;
}

static void stashKeysReset(NameList *list)
{
	NameListStashKeys *l = (NameListStashKeys *)list;
	stashGetIterator(l->table, &l->iterator);
}

NameList *CreateNameList_StashKeys(StashTable table)
{
	NameListStashKeys *pList = (NameListStashKeys *)nameListAlloc(sizeof(NameListStashKeys));
	pList->header.getNextCB = stashKeysGetNext;
	pList->header.resetCB = stashKeysReset;
	pList->table = table;
	// Taken at once, so that the list can be walked without a reset first.
	stashGetIterator(table, &pList->iterator);
	return &pList->header;
}

// ---- enum names ---------------------------------------------------------------------------

typedef struct NameListStaticDefine {
	NameList header;
	StaticDefine *pStart;
	// Moves along a chain of tables, which is why pStart is kept for the reset.
	StaticDefine *pCurrent;
	int index;
} NameListStaticDefine;

// Returns the names and follows the markers between them. For DEFINE_INT, "Red" and a DEFINE_TAIL
// leading to a table with DEFINE_INT, "Blue" and DEFINE_END, it gives "Red", "Blue", then null.
static const char *staticDefineGetNext(NameList *list, bool skipEarlierDupes)
{
	(void)skipEarlierDupes;
	NameListStaticDefine *l = (NameListStaticDefine *)list;
	while (l->pCurrent) {
		const StaticDefine *entry = &l->pCurrent[l->index];
		// index is not moved past the end marker, so a further call stops here again.
		if (entry->key == DEFINE_END)
			return NULL;
		if (entry->key == DEFINE_TAIL) {
			// The value of a tail entry is the address of the next table, where the walk goes on
			// at entry 0.
			l->pCurrent = (StaticDefine *)entry->value;
			l->index = 0;
			continue;
		}
		// Advanced before the marker test, or the loop would stay on a skipped entry for good.
		l->index++;
		if (entry->key == DEFINE_INT || entry->key == DEFINE_STRING || entry->key == DEFINE_DYNAMIC)
			continue;
		return entry->key;
	}
	return NULL;
}

static void staticDefineReset(NameList *list)
{
	NameListStaticDefine *l = (NameListStaticDefine *)list;
	l->pCurrent = l->pStart;
	l->index = 0;
}

NameList *CreateNameList_StaticDefine(StaticDefine *pDefines)
{
	NameListStaticDefine *pList = (NameListStaticDefine *)nameListAlloc(sizeof(NameListStaticDefine));
	pList->header.getNextCB = staticDefineGetNext;
	pList->header.resetCB = staticDefineReset;
	pList->pStart = pList->pCurrent = pDefines;
	return &pList->header;
}

// ---- most recently used -------------------------------------------------------------------

typedef struct NameListMRU {
	NameList header;
	MRUList *pMRUList; // made at first use
	int index;
	char mruName[128];
	int maxCount;
	int maxLength;
} NameListMRU;

// Reading and adding both come through here, so whichever happens first creates the MRU list.
static MRUList *nameListMRUGet(NameListMRU *l)
{
	if (!l->pMRUList)
		l->pMRUList = createMRUList(l->mruName, l->maxCount, l->maxLength);
	return l->pMRUList;
}

// Newest first.
static const char *mruGetNext(NameList *list, bool skipEarlierDupes)
{
	(void)skipEarlierDupes;
	NameListMRU *l = (NameListMRU *)list;
	MRUList *mru = nameListMRUGet(l);
	if (l->index >= mru->count)
		return NULL;
	l->index++;
	// index was already raised, so with three items the walk reads slots 2, 1 and 0.
	return mru->ppItems[mru->count - l->index];
}

static void mruReset(NameList *list)
{
	((NameListMRU *)list)->index = 0;
}

static void mruFree(NameList *list)
{
	NameListMRU *l = (NameListMRU *)list;
	destroyMRUList(l->pMRUList);
	memTrackFree(l, MEMTRACK_BLOCK_ORDINARY);
}

NameList *CreateNameList_MRU(const char *pName, int maxCount, int maxLength)
{
	NameListMRU *pList = (NameListMRU *)nameListAlloc(sizeof(NameListMRU));
	pList->header.getNextCB = mruGetNext;
	pList->header.resetCB = mruReset;
	pList->header.freeCB = mruFree;
	// "cmdparse" becomes "NameList_cmdparse". The prefix takes 9 of the 128 bytes and the
	// terminator one, which leaves 118 for pName.
	quick_sprintf(pList->mruName, sizeof(pList->mruName), "NameList_%s", pName);
	pList->maxCount = maxCount;
	pList->maxLength = maxLength;
	return &pList->header;
}

void NameList_MRU_Add(NameList *list, const char *pString)
{
	mruAddString(nameListMRUGet((NameListMRU *)list), pString);
}

// ---- reference and resource dictionaries --------------------------------------------------

typedef struct NameListRefDictionary {
	NameList header;
	RefDictIterator iterator;
	DictionaryHandleOrName dictHandle; // the handle, in the by-name-or-handle form
} NameListRefDictionary;

// A string dictionary's ref data is the referent's name.
static const char *refDictionaryGetNext(NameList *list, bool skipEarlierDupes)
{
	(void)skipEarlierDupes;
	NameListRefDictionary *l = (NameListRefDictionary *)list;
	void *referent;
	const void *refData;
	if (RefSystem_GetNextReferentAndRefData(&l->iterator, &referent, &refData))
		return (const char *)refData;
	return NULL;
}

static void refDictionaryReset(NameList *list)
{
	NameListRefDictionary *l = (NameListRefDictionary *)list;
	RefSystem_InitRefDictIterator(l->dictHandle, &l->iterator);
}

// An unknown dictionary is reported and gives null, so callers must be ready to get no list.
NameList *CreateNameList_RefDictionary(const char *pDictName)
{
	DictionaryHandle handle = RefSystem_GetDictionaryHandleFromNameOrHandle(pDictName);
	if (!handle) {
		Errorf(1, __FILE__, __LINE__, "Trying to make a namelist (probably for auto-completion) for unknown dictionary %s\n", pDictName);
		return NULL;
	}
	NameListRefDictionary *pList = (NameListRefDictionary *)nameListAlloc(sizeof(NameListRefDictionary));
	pList->header.getNextCB = refDictionaryGetNext;
	pList->header.resetCB = refDictionaryReset;
	pList->dictHandle = (DictionaryHandleOrName)(intptr_t)handle;
	// refDictionaryGetNext hands out the ref data as text, which holds only for dictionaries with
	// string ref data.
	assert(RefSystem_DoesDictionaryHaveStringRefData(pList->dictHandle));
	refDictionaryReset(&pList->header);
	return &pList->header;
}

typedef struct NameListResourceDictionary {
	NameList header;
	ResourceIterator iterator;
	char *pDictName;
	// True while the iterator is live: it decides both whether there is anything to walk and
	// whether the iterator must be freed.
	bool iterating;
} NameListResourceDictionary;

static const char *resourceDictionaryGetNext(NameList *list, bool skipEarlierDupes)
{
	(void)skipEarlierDupes;
	NameListResourceDictionary *l = (NameListResourceDictionary *)list;
	const char *name = NULL;
	void *object;
	if (l->iterating && resIteratorGetNext(&l->iterator, &name, &object))
		return name;
	return NULL;
}

static void resourceDictionaryReset(NameList *list)
{
	NameListResourceDictionary *l = (NameListResourceDictionary *)list;
	// A live iterator is released before its memory is cleared, since the release needs its
	// contents.
	if (l->iterating)
		resFreeIterator(&l->iterator);
	memset(&l->iterator, 0, sizeof(l->iterator));
	// A failed start just leaves the list empty; the next reset tries the dictionary again.
	l->iterating = resInitIterator(l->pDictName, &l->iterator) != 0;
}

static void resourceDictionaryFree(NameList *list)
{
	NameListResourceDictionary *l = (NameListResourceDictionary *)list;
	if (l->iterating)
		resFreeIterator(&l->iterator);
	hkFree(l->pDictName);
	memTrackFree(l, MEMTRACK_BLOCK_ORDINARY);
}

NameList *CreateNameList_ResourceDictionary(const char *pDictName)
{
	NameListResourceDictionary *pList = (NameListResourceDictionary *)nameListAlloc(sizeof(NameListResourceDictionary));
	pList->header.getNextCB = resourceDictionaryGetNext;
	pList->header.resetCB = resourceDictionaryReset;
	pList->header.freeCB = resourceDictionaryFree;
	pList->pDictName = strdup(pDictName ? pDictName : "");
	// pDictName must be set by now. The zeroed iterating flag keeps this first reset from freeing
	// an iterator that was never started.
	resourceDictionaryReset(&pList->header);
	return &pList->header;
}

typedef struct NameListResourceInfo {
	NameList header;
	// Borrowed, and possibly null when the lookup at creation found nothing; the walk then returns
	// no names.
	ResourceDictionaryInfo *dictInfo;
	int index;
} NameListResourceInfo;

static const char *resourceInfoGetNext(NameList *list, bool skipEarlierDupes)
{
	(void)skipEarlierDupes;
	NameListResourceInfo *l = (NameListResourceInfo *)list;
	if (!HK_CHECK(l->dictInfo, "pList->dictInfo", NULL))
		return NULL;
	// The size is read on each call, so infos appended during a walk are still reached.
	if (l->index >= eaSize(&l->dictInfo->ppInfos))
		return NULL;
	return l->dictInfo->ppInfos[l->index++]->resourceName;
}

static void resourceInfoReset(NameList *list)
{
	((NameListResourceInfo *)list)->index = 0;
}

NameList *CreateNameList_ResourceInfo(const char *pDictName)
{
	ResourceDictionaryInfo *pDictInfo = resDictGetInfo(pDictName);
	HK_CHECK(pDictInfo, "pDictInfo", NULL);
	NameListResourceInfo *pList = (NameListResourceInfo *)nameListAlloc(sizeof(NameListResourceInfo));
	pList->header.getNextCB = resourceInfoGetNext;
	pList->header.resetCB = resourceInfoReset;
	pList->dictInfo = pDictInfo;
	return &pList->header;
}

// ---- object paths ---------------------------------------------------------------------------

typedef struct NameListObjectPath {
	NameList header;
	struct ParseTable *pTable;
	char *pPath; // owned
	int index;   // of the next object
	NameListGetObjectsCB getObjects;
} NameListObjectPath;

// The string the path names in the object: the field's own text, so the
// pointer stays valid as long as the object does. Null when the path does
// not resolve to a string.
static const char *objectPathString(NameListObjectPath *l, void *object)
{
	ParseTable *tpi;
	void *structptr;
	int column, index;
	if (!objPathResolveField(l->pPath, l->pTable, object, &tpi, &column, &structptr, &index,
			PATHFLAG_ALLOW_REFERENCES) ||
		column < 0 || !structptr)
		return NULL;
	uint64_t type = tpi[column].type;
	uint32_t code = TOK_GET_TYPE(type);
	// Only string-like fields with string storage may be read as text below; a number or a struct
	// at the end of the path is refused here.
	if ((code != TOK_STRING_X && code != TOK_FILENAME_X && code != TOK_CURRENTFILE_X) ||
		!TokenStoreIsCompatible(type, TS_MASK_STRING))
		return NULL;
	bool isArray = (type & (TOK_EARRAY | TOK_FIXED_ARRAY)) != 0;
	if (isArray && index < 0)
		return NULL; // a whole array names no one string
	int err = 1;
	// An array field is read at the index the path gave, say 2 for its third element; a single
	// field is read at 0.
	return TokenStoreGetString(tpi, column, structptr, isArray ? index : 0, &err);
}

// The object array is fetched anew on each call while index carries over, so getObjects must keep
// the objects in a stable order during a walk. Null objects and those whose path gives no string
// are passed over, not taken as the end.
static const char *objectPathGetNext(NameList *list, bool skipEarlierDupes)
{
	(void)skipEarlierDupes;
	NameListObjectPath *l = (NameListObjectPath *)list;
	void **objects = l->getObjects ? l->getObjects() : NULL;
	while (l->index < eaSize(&objects)) {
		void *object = objects[l->index++];
		const char *str = object ? objectPathString(l, object) : NULL;
		if (str)
			return str;
	}
	return NULL;
}

static void objectPathReset(NameList *list)
{
	((NameListObjectPath *)list)->index = 0;
}

static void objectPathFree(NameList *list)
{
	NameListObjectPath *l = (NameListObjectPath *)list;
	hkFree(l->pPath);
	memTrackFree(l, MEMTRACK_BLOCK_ORDINARY);
}

NameList *CreateNameList_ObjectPath(struct ParseTable *pTable, const char *pPath, NameListGetObjectsCB getObjects)
{
	NameListObjectPath *pList = (NameListObjectPath *)nameListAlloc(sizeof(NameListObjectPath));
	pList->header.getNextCB = objectPathGetNext;
	pList->header.resetCB = objectPathReset;
	pList->header.freeCB = objectPathFree;
	pList->pTable = pTable;
	pList->pPath = strdup(pPath ? pPath : "");
	pList->getObjects = getObjects;
	return &pList->header;
}

// ---- all matches and the temporary list ---------------------------------------------------

void NameList_FindAllMatches(NameList *list, const char *text, char ***out)
{
	if (!stAlreadyInserted)
		stAlreadyInserted = stashTableCreateWithStringKeys(64, StashDefault);
	stashTableClear(stAlreadyInserted);
	char **parts = NULL;
	strSplitToEArray(text, "/", &parts, 0);
	list->resetCB(list);
	const char *pStr;
	while ((pStr = list->getNextCB(list, false)) != NULL) {
		bool all = true;
		// All parts must occur, anywhere in the name: "al/be" accepts "Alphabet" but not "alpha",
		// while NameList_FindPrefixMatches would take both.
		for (int i = 0; all && i < eaSize(&parts); i++)
			all = strFindNoCase(pStr, parts[i]) != NULL;
		// Repeats are caught over the whole walk, so no hasEarlierDupeCB is needed, and repeats
		// inside a single list are dropped too.
		if (!all || stashFindInt(stAlreadyInserted, pStr, NULL))
			continue;
		devassert(stashAddInt(stAlreadyInserted, pStr, 1, 0));
		eaPush(out, (char *)pStr);
	}
	eaDestroyEx(&parts, nullptr);
}

static NameList *sTempList;
static int sTempListType = -1;
static const void *sTempListData;

// Keeps one list for repeated requests. The caller must neither destroy the result nor hold it
// past a call with another type or data, which destroys it unless it is borrowed. A null result is
// not reused, so a failed request is tried afresh.
NameList *CreateTempNameListFromTypeAndData(int type, const void *data)
{
	PERFINFO_AUTO_START("CreateTempNameListFromTypeAndData");
	// A hit needs the same type and the same data address; the content behind the address is not
	// compared.
	if (sTempList && type == sTempListType && data == sTempListData) {
		sTempList->resetCB(sTempList);
		PERFINFO_AUTO_STOP();
		return sTempList;
	}
	// Kinds 1 and 8 are lists of someone else.
	if (sTempList && sTempListType != 1 && sTempListType != 8)
		NameList_Destroy(sTempList);
	sTempList = NULL;
	sTempListType = type;
	sTempListData = data;
	NameList *list = NULL;
	switch (type) {
	case 0:
		break;
	case 1:
		// data is the address of a NameList pointer, not the list itself; kind 5 likewise takes
		// the address of a table handle.
		list = *(NameList *const *)data;
		break;
	case 2:
		list = CreateNameList_RefDictionary((const char *)data);
		break;
	case 3:
		list = CreateNameList_ResourceDictionary((const char *)data);
		break;
	case 4:
		list = CreateNameList_ResourceInfo((const char *)data);
		break;
	case 5:
		list = CreateNameList_StashKeys(*(const StashTable *)data);
		break;
	case 6:
		// Here data is the command list itself. Level 9 also lets hidden commands through.
		list = CreateNameList_CmdList((CmdList *)data, 9);
		break;
	case 7:
		list = CreateNameList_StaticDefine((StaticDefine *)data);
		break;
	case 8:
		list = NameList_FindByName((const char *)data);
		// A registered list may have been left in mid-walk by its last user.
		if (list)
			list->resetCB(list);
		break;
	default:
		assertmsg(0, "Unsupported namelist type");
		break;
	}
	sTempList = list;
	PERFINFO_AUTO_STOP();
	return list;
}

// ---- file scan ----------------------------------------------------------------------------

typedef struct NameListFileScan {
	NameList header;
	// Null until the first reset, so a new list has no names before one.
	char **ppNames; // scanned at reset
	char *pFolder;
	char *pFilter;
	int index;
} NameListFileScan;

static const char *fileScanGetNext(NameList *list, bool skipEarlierDupes)
{
	(void)skipEarlierDupes;
	NameListFileScan *l = (NameListFileScan *)list;
	while (l->index < eaSize(&l->ppNames)) {
		const char *name = l->ppNames[l->index++];
		// With the filter "door", "IronDoor" is returned while "_door" and "wall" are passed over;
		// without a filter only the underscore rule applies.
		if (name[0] == '_' || (l->pFilter && !strFindNoCase(name, l->pFilter)))
			continue;
		return name;
	}
	return NULL;
}

static void fileScanReset(NameList *list)
{
	NameListFileScan *l = (NameListFileScan *)list;
	// Each reset frees the names of the last scan, so pointers handed out before, including
	// collected matches, are no longer valid. In return, the new scan sees files added since.
	fileScanDirFreeNames(l->ppNames);
	l->ppNames = fileScanDirRecurseNames(l->pFolder, 17); // files, names without folders and extension
	l->index = 0;
}

static void fileScanFree(NameList *list)
{
	NameListFileScan *l = (NameListFileScan *)list;
	fileScanDirFreeNames(l->ppNames);
	hkFree(l->pFolder);
	if (l->pFilter)
		hkFree(l->pFilter);
	memTrackFree(l, MEMTRACK_BLOCK_ORDINARY);
}

NameList *CreateNameList_FileScan(const char *pFolder, const char *pFilter)
{
	NameListFileScan *pList = (NameListFileScan *)nameListAlloc(sizeof(NameListFileScan));
	pList->header.getNextCB = fileScanGetNext;
	pList->header.resetCB = fileScanReset;
	pList->header.freeCB = fileScanFree;
	pList->pFolder = strdup(pFolder ? pFolder : "");
	pList->pFilter = pFilter ? strdup(pFilter) : NULL;
	return &pList->header;
}

// The command registry's autocompletion lists (gpCmdNameList and the
// others of cmdparse.h), built once in start-up step 5 (cmdBuildNameLists).
void NameList_BuildCmdLists(void)
{
	// gpAllCmdNameLists is set last and doubles as the done mark, so a second call changes
	// nothing.
	if (gpAllCmdNameLists)
		return;
	gpCmdNameList = CreateNameList_CmdList(&gGlobalCmdList, 9);
	gpCmdNameListLevel9 = CreateNameList_CmdList(&gGlobalCmdList, 9);
	gpCmdParseMRUNameList = CreateNameList_MRU("cmdparse", 64, 128);
	NameList *all = CreateNameList_MultiList();
	// The three lists now belong to the multi-list and would be destroyed with it, globals
	// included. Order matters for duplicates: a recent entry that is also a listed command name
	// counts as the repeat, because the MRU list comes last.
	NameList_MultiList_AddList(all, gpCmdNameList);
	NameList_MultiList_AddList(all, gpCmdNameListLevel9);
	NameList_MultiList_AddList(all, gpCmdParseMRUNameList);
	gpAllCmdNameLists = all;
}
