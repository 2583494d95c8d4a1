// Non-blocking walks over a container store, the expression query and the
// match search built on them, the XML-RPC query command and the store's
// statistics commands (declared in objContainer.h).
#include "objContainer.h"
#include "objContainer_h_ast.h"

#include <string.h>

#include "Expression.h"
#include "ExpressionEval.h"
#include "ExpressionGenerate.h"
#include "GlobalTypes.h"
#include "cmdparse.h"
#include "cmdslowreturn.h"
#include "earray.h"
#include "estring.h"
#include "eventlocks.h"
#include "expressioncontext.h"
#include "expressionfunc.h"
#include "hearthkit.h"
#include "memtrack.h"
#include "objSchema.h"
#include "parsetable.h"
#include "stashtable.h"
#include "superassert.h"
#include "structmemory.h"
#include "textparser.h"
#include "timing.h"
#include "utils.h"

// Walks a container store a slice at a time, so that a long scan does not hold up the thread that
// ticks it. Started walks wait in one list; each working tick takes the front one, runs it under
// the store's read lock until its time is used up and puts it back at the end. The expression
// query and the match search are visitors on such a walk: they gather ids, start over when the
// walk restarts, and report and free themselves exactly once. The XML-RPC command is a query whose
// done callback sends the delayed reply. The unpack counters at the end are separate from the
// walks and use slot 0 for the total over the types.
int NonBlockingContainerIterators_MsecsPerTick = 3;
AUTO_CMD_INT(NonBlockingContainerIterators_MsecsPerTick, NonBlockingContainerIterators_MsecsPerTick) ACMD_FLAGS(0x16);
// Elements looked at between two readings of the clock. It has to be at least 1: the inner loop of
// the tick is what moves a walk forward, and with 0 it would not run.
int NonBlockingContainerIterators_Granularity = 10;
AUTO_CMD_INT(NonBlockingContainerIterators_Granularity, NonBlockingContainerIterators_Granularity) ACMD_FLAGS(0x16);
// Ticks left idle after each slice. With 2, a slice is followed by two ticks that only count down,
// so every third tick does work.
int NonBlockingContainerIterators_SkipTicks = 0;
AUTO_CMD_INT(NonBlockingContainerIterators_SkipTicks, NonBlockingContainerIterators_SkipTicks) ACMD_FLAGS(0x16);

// ---- walks -------------------------------------------------------------------------------

typedef struct NonBlockingIterator {
	// Position in the store's id table. It only holds while the table keeps its size, which is why
	// maxSize is stored beside it.
	StashTableIterator walk;
	uint32_t maxSize; // of the id table when the walk (re)started
	NonBlockingContainerCallback containerCallback;
	NonBlockingRestartCallback restartCallback;
	void *userData;
	ContainerStore *store;
	NonBlockingIteratorStats stats;
} NonBlockingIterator;

// Waiting walks, the next one to run in front. The walk being run is taken out for its slice, so
// callbacks may start new walks without disturbing it.
static NonBlockingIterator **sWalks;
static int sSkipTicks;

static uint32_t nowMsecs(void)
{
	return (uint32_t)timeGetTimeNonZero();
}

// The store's list lock (read side); the walk's callbacks run under it.
static void walkLock(ContainerStore *store)
{
	// gContainerLocksOn is read again on unlocking, so it must not change between walkLock and
	// walkUnlock. Callbacks run with the read side held and therefore must not ask for the write
	// side of the same lock.
	if (gContainerLocksOn && store->lock)
		rwlReadLock(store->lock);
}

static void walkUnlock(ContainerStore *store)
{
	if (gContainerLocksOn && store->lock)
		rwlReadUnlock(store->lock);
}

int objStartNonBlockingIterator(int containerType, NonBlockingContainerCallback containerCallback,
	NonBlockingRestartCallback restartCallback, void *userData)
{
	ContainerStore *store = objFindContainerStore(containerType);
	if (!store || !containerCallback)
		return 0;
	// A store without an id table has nothing to walk. The final callback comes before this
	// function returns, so a caller must not touch its userData afterwards, even on success, if
	// the callback frees it.
	if (!store->idToIndex) {
		NonBlockingIteratorStats empty = {};
		containerCallback(NULL, &empty, userData);
		return 1;
	}
	NonBlockingIterator *walk = (NonBlockingIterator *)memTrackCalloc(1, sizeof(*walk), MEMTRACK_BLOCK_ORDINARY,
		__FILE__, __LINE__);
	// The position and the table size are read under one lock, so that they describe the same
	// state of the table.
	walkLock(store);
	stashGetIterator(store->idToIndex, &walk->walk);
	walk->maxSize = stashGetMaxSize(store->idToIndex);
	walkUnlock(store);
	walk->containerCallback = containerCallback;
	walk->restartCallback = restartCallback;
	walk->userData = userData;
	walk->store = store;
	walk->stats.startTime = nowMsecs();
	walk->stats.unused = 0;
	eaPush(&sWalks, walk);
	return 1;
}

int objNonBlockingIteratorCount(void)
{
	return eaSize(&sWalks);
}

void objNonBlockingIteratorsTick(void)
{
	// The time allowance starts before the lock is taken, so waiting for the lock counts against
	// the slice.
	uint32_t deadline = nowMsecs() + (uint32_t)NonBlockingContainerIterators_MsecsPerTick;
	if (sSkipTicks > 0) {
		sSkipTicks--;
		return;
	}
	if (!eaSize(&sWalks))
		return;
	// Taken from the front here and pushed to the back after the slice: with walks A, B and C the
	// slices run A, B, C, A. A walk that ends is freed and not pushed again.
	NonBlockingIterator *walk = (NonBlockingIterator *)eaRemove(&sWalks, 0);
	walk->stats.slices++;
	sSkipTicks = NonBlockingContainerIterators_SkipTicks;
	ContainerStore *store = walk->store;
	if (!HK_CHECK(store, "store", NULL)) {
		memTrackFree(walk, MEMTRACK_BLOCK_ORDINARY);
		return;
	}
	walkLock(store);
	uint32_t size = stashGetMaxSize(store->idToIndex);
	if (size != walk->maxSize) {
		// The table grew: the walk's position means nothing any more.
		if (walk->restartCallback)
			walk->restartCallback(walk->userData);
		// Visited starts again at 0 along with the position, while slices and restarts keep
		// counting. The restart callback has to drop what it gathered, or the second round would
		// add the same containers twice.
		walk->maxSize = size;
		stashGetIterator(store->idToIndex, &walk->walk);
		walk->stats.restarts++;
		walk->stats.visited = 0;
	}
	for (;;) {
		for (int i = 0; i < NonBlockingContainerIterators_Granularity; i++) {
			StashElement element = NULL;
			if (!stashGetNextElement(&walk->walk, &element)) {
				// The null container tells the visitor that the walk is complete. Its return value
				// is not looked at, since the walk ends either way.
				walk->containerCallback(NULL, &walk->stats, walk->userData);
				walkUnlock(store);
				memTrackFree(walk, MEMTRACK_BLOCK_ORDINARY);
				return;
			}
			// The table stores positions in the store's container array. A position out of range
			// or an empty place is passed over; it uses up one step of the granularity but does
			// not count as visited.
			int position = stashElementGetInt(element);
			Container *container =
				position >= 0 && position < eaSize(&store->containers) ? store->containers[position] : NULL;
			if (!container)
				continue;
			walk->stats.visited++;
			// A visitor that returns 0 ends the walk and gets no final null call, so it must
			// report and free its own data before returning.
			if (!walk->containerCallback(container, &walk->stats, walk->userData)) {
				walkUnlock(store);
				memTrackFree(walk, MEMTRACK_BLOCK_ORDINARY);
				return;
			}
		}
		// The clock is read after a batch, so even with an allowance of 0 a slice handles one
		// batch. The signed difference survives the timer's wrap: a deadline of 1 and a clock of
		// 0xFFFFFFFE give -3, which is not yet due.
		if ((int32_t)(nowMsecs() - deadline) >= 0)
			break;
	}
	walkUnlock(store);
	eaPush(&sWalks, walk);
}

// ---- the expression query -----------------------------------------------------------------

static ExprFuncTable *sQueryFuncs;

static ExprFuncTable *queryFuncs(void)
{
	// Built at the first query and shared by the later ones. A tag added for one query stays in
	// this table for those that follow.
	if (!sQueryFuncs) {
		sQueryFuncs = exprFuncTableCreate("NonBlockingContainerQuery");
		exprFuncTableAddTag(sQueryFuncs, "util");
	}
	return sQueryFuncs;
}

static void finishQuery(NonBlockingContainerQueryStruct *query, NonBlockingIteratorStats *stats)
{
	NonBlockingIteratorStats empty = {};
	if (query->doneCallback)
		query->doneCallback(query->ContainerIDs, stats ? stats : &empty, query->callbackData);
	// The done callback has had the query's own id list by now, and the query goes next, so a
	// callback copies the ids it wants to keep, as xmlrpcQueryDone does. Context and expression
	// are destroyed by hand and cleared first, so that StructDestroy finds no stale pointers.
	exprContextDestroy(query->context);
	exprDestroy(query->expression);
	query->context = NULL;
	query->expression = NULL;
	StructDestroy(parse_NonBlockingContainerQueryStruct, query);
}

static int queryVisit(Container *container, NonBlockingIteratorStats *stats, void *userData)
{
	NonBlockingContainerQueryStruct *query = (NonBlockingContainerQueryStruct *)userData;
	if (!container) {
		finishQuery(query, stats);
		return 0;
	}
	if (!container->containerData)
		return 1; // packed containers are not examined
	ParseTable *table = container->schema->classParseTable;
	exprContextSetUserPtr(query->context, container->containerData, table);
	exprContextSetPointerVar(query->context, "me", container->containerData, table, 1, 0, NULL);
	// The text is compiled once, at the first unpacked container, because by then the context
	// knows "me" and the user pointer with their parse table. Later containers only replace the
	// pointers.
	if (!query->expression) {
		query->expression = exprCreate();
		exprGenerateFromString(query->expression, query->context, query->ExpressionString, NULL);
	}
	MultiVal answer = {};
	exprEvaluate(query->expression, query->context, &answer);
	// Only a nonzero integer without an evaluation error counts as a match; a result of another
	// type is treated as no match.
	if (!exprContextHadError(query->context) && answer.type == MULTI_INT && answer.intval) {
		ea32Push(&query->ContainerIDs, container->containerID);
		// The size is at least 1 after the push, so a MaxToReturn of 0 or less is never met and
		// means no limit. With 2, the walk stops right after the second match.
		if (ea32Size(&query->ContainerIDs) == query->MaxToReturn) {
			finishQuery(query, stats);
			return 0;
		}
	}
	return 1;
}

static void queryRestart(void *userData)
{
	NonBlockingContainerQueryStruct *query = (NonBlockingContainerQueryStruct *)userData;
	ea32SetSize(&query->ContainerIDs, 0);
}

int objStartNonBlockingContainerQuery(int containerType, const char *expressionText, const char *tag, int maxToReturn,
	NonBlockingQueryDoneCallback doneCallback, void *callbackData)
{
	ContainerStore *store = objFindContainerStore(containerType);
	// The done callback also runs when the query cannot start, with a null id list here, so the
	// caller can free its callbackData there and must not do so again on a result of 0.
	if (!store) {
		NonBlockingIteratorStats empty = {};
		if (doneCallback)
			doneCallback(NULL, &empty, callbackData);
		return 0;
	}
	NonBlockingContainerQueryStruct *query =
		(NonBlockingContainerQueryStruct *)StructCreate(parse_NonBlockingContainerQueryStruct);
	query->callbackData = callbackData;
	query->doneCallback = doneCallback;
	query->MaxToReturn = maxToReturn;
	query->ExpressionString = StructAllocString(expressionText ? expressionText : "");
	query->store = store;
	query->context = exprContextCreate(0);
	exprContextSetUserPtrIsDefault(query->context, true);
	ExprFuncTable *funcs = queryFuncs();
	if (tag && tag[0])
		exprFuncTableAddTag(funcs, tag);
	exprContextSetFuncTable(query->context, funcs);
	// From here on the query belongs to the walk and may already be destroyed when the call
	// returns, so it is not touched after success.
	if (!objStartNonBlockingIterator(containerType, queryVisit, queryRestart, query)) {
		finishQuery(query, NULL);
		return 0;
	}
	return 1;
}

// ---- the search ----------------------------------------------------------------------------

static void finishSearch(NonBlockingContainerSearchStruct *search, NonBlockingIteratorStats *stats)
{
	NonBlockingIteratorStats empty = {};
	if (search->doneCallback)
		search->doneCallback(search->ContainerIDs, stats ? stats : &empty, search->userData);
	// With a dataTable the search owns the match data and destroys it, also when the start fails.
	// Without one the data stays the caller's to free.
	if (search->dataTable && search->data)
		StructDestroyVoid(search->dataTable, search->data);
	search->data = NULL;
	StructDestroy(parse_NonBlockingContainerSearchStruct, search);
}

static int searchVisit(Container *container, NonBlockingIteratorStats *stats, void *userData)
{
	NonBlockingContainerSearchStruct *search = (NonBlockingContainerSearchStruct *)userData;
	if (!container) {
		finishSearch(search, stats);
		return 0;
	}
	// Packed containers are skipped as in the query; the match function sees only existing
	// structs.
	if (container->containerData && search->match(container->containerData, search->data)) {
		ea32Push(&search->ContainerIDs, container->containerID);
		if (ea32Size(&search->ContainerIDs) == search->MaxToReturn) {
			finishSearch(search, stats);
			return 0;
		}
	}
	return 1;
}

static void searchRestart(void *userData)
{
	ea32SetSize(&((NonBlockingContainerSearchStruct *)userData)->ContainerIDs, 0);
}

int objStartNonBlockingContainerSearch(int containerType, NonBlockingMatchFunction match, ParseTable *dataTable,
	void *data, int maxToReturn, NonBlockingQueryDoneCallback doneCallback, void *userData)
{
	NonBlockingContainerSearchStruct *search =
		(NonBlockingContainerSearchStruct *)StructCreate(parse_NonBlockingContainerSearchStruct);
	search->dataTable = dataTable;
	search->data = data;
	search->match = match;
	search->store = objFindContainerStore(containerType);
	search->MaxToReturn = maxToReturn;
	search->doneCallback = doneCallback;
	search->userData = userData;
	// A missing store or match function takes the same way out as a finished search, so the done
	// callback runs and the data is released.
	if (!search->store || !match ||
		!objStartNonBlockingIterator(containerType, searchVisit, searchRestart, search)) {
		finishSearch(search, NULL);
		return 0;
	}
	return 1;
}

// ---- the XML-RPC command -----------------------------------------------------------------

static void xmlrpcQueryDone(uint32_t *ids, NonBlockingIteratorStats *stats, void *userData)
{
	(void)stats;
	CmdSlowReturnInfo *info = (CmdSlowReturnInfo *)userData;
	if (info->eHowCalled != CMD_CONTEXT_HOWCALLED_XMLRPC) {
		DoSlowCmdReturn_String(1, "Why did you call NonBlockingContainerQuery_XMLRPC not from XMLRPC, you silly person?",
			info);
	} else {
		NonBlockingXMLRPCContainerQuery_ReturnStruct answer = {};
		for (int i = 0; i < ea32Size(&ids); i++)
			ea32Push(&answer.IDs, ids[i]);
		char *text = NULL;
		XMLRPC_WriteSimpleStructResponse(&text, &answer, parse_NonBlockingXMLRPCContainerQuery_ReturnStruct);
		DoSlowCmdReturn_String(1, text, info);
		estrDestroy(&text);
		ea32Destroy(&answer.IDs);
	}
	// The info is the private copy made by the command and is freed here on both branches, after
	// the reply was handed over.
	memTrackFree(info, MEMTRACK_BLOCK_ORDINARY);
}

AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_CATEGORY(xmlrpc) ACMD_EXTERN_C;
void NonBlockingContainerQuery_XMLRPC(CmdContext *context, NonBlockingXMLRPCContainerQuery_QueryStruct *pQuery)
{
	// The reply may come many ticks later, so the return info is copied out of the command's
	// context into memory that the done callback frees.
	CmdSlowReturnInfo *info = (CmdSlowReturnInfo *)memTrackCalloc(1, sizeof(*info), MEMTRACK_BLOCK_ORDINARY,
		__FILE__, __LINE__);
	if (context) {
		*info = context->slowReturnInfo;
		// Set before the query starts, because the done callback can run inside the start call and
		// the reply would then come before the command was marked as slow.
		context->slowReturnInfo.bDoingSlowReturn |= 1;
	}
	objStartNonBlockingContainerQuery(pQuery ? pQuery->Type : 0, pQuery ? pQuery->ExpressionString : NULL, NULL,
		pQuery ? pQuery->MaxToReturn : 0, xmlrpcQueryDone, info);
}

// ---- statistics ----------------------------------------------------------------------------

static volatile LONG sLiveUnpacks[GLOBALTYPE_MAXTYPES];
static volatile LONG sDeletedUnpacks[GLOBALTYPE_MAXTYPES];
static volatile LONG64 sUnpackCycles[GLOBALTYPE_MAXTYPES];

void objCountUnpack(int containerType, int deleted, uint64_t cycles)
{
	// Type 0 is refused because slot 0 holds the totals; counting it as a type would add each such
	// unpack to the total twice.
	if (containerType <= 0 || containerType >= GLOBALTYPE_MAXTYPES)
		return;
	volatile LONG *counts = deleted ? sDeletedUnpacks : sLiveUnpacks;
	InterlockedIncrement(&counts[containerType]);
	InterlockedIncrement(&counts[0]);
	InterlockedExchangeAdd64(&sUnpackCycles[containerType], (LONG64)cycles);
	InterlockedExchangeAdd64(&sUnpackCycles[0], (LONG64)cycles);
}

int objGetLiveUnpackCount(int containerType)
{
	return containerType >= 0 && containerType < GLOBALTYPE_MAXTYPES ? (int)sLiveUnpacks[containerType] : 0;
}

int objGetDeletedUnpackCount(int containerType)
{
	return containerType >= 0 && containerType < GLOBALTYPE_MAXTYPES ? (int)sDeletedUnpacks[containerType] : 0;
}

int objGetUnpackCount(int containerType)
{
	return objGetLiveUnpackCount(containerType) + objGetDeletedUnpackCount(containerType);
}

uint64_t objGetAverageUnpackCycles(int containerType)
{
	if (containerType < 0 || containerType >= GLOBALTYPE_MAXTYPES)
		return 0;
	// Cycles of live and deleted unpacks share one sum, so both counts divide it: 3 live and 1
	// deleted unpacks with 800 cycles give 200. Without unpacks the divisor is 1 and the result 0.
	// The counters are read one by one, so the average is approximate while unpacks run.
	int count = objGetUnpackCount(containerType);
	return (uint64_t)sUnpackCycles[containerType] / (uint64_t)(count ? count : 1);
}

AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_EXTERN_C;
void objPrintUnpackStats(void)
{
	int count = objGetUnpackCount(0);
	printf_timed("Unpacked %d containers for an average of %I64d ticks\n", count,
		(long long)objGetAverageUnpackCycles(0));
}

typedef struct PackCounts {
	int compressed;
	int notLoaded;
} PackCounts;

static void countPacked(Container *container, void *userData)
{
	PackCounts *counts = (PackCounts *)userData;
	// A container with a struct counts in neither field, so the two numbers need not add up to the
	// store's count.
	if (!container->containerData) {
		if (container->fileData)
			counts->compressed++;
		else
			counts->notLoaded++;
	}
}

AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_EXTERN_C;
void objPrintRepositoryStats(void)
{
	for (int type = 1; type < GLOBALTYPE_MAXTYPES; type++) {
		ContainerStore *store = objFindContainerStore(type);
		if (!store)
			continue;
		const char *name = GlobalTypeToName((GlobalType)type);
		int count = objCountContainersInStore(store);
		PackCounts live = {};
		ForEachContainerOfTypeEx(type, countPacked, NULL, &live, 0, 0);
		// The small addend keeps the division defined for an empty store and does not show after
		// rounding: 1 of 4 gives 100 / 4.0001, printed as 25.
		printf_timed("%s: %d containers, %d compressed (%2.0f%%), %d not loaded (%2.0f%%)\n", name, count,
			live.compressed, live.compressed * 100 / (count + 0.0001), live.notLoaded,
			live.notLoaded * 100 / (count + 0.0001));
		int deleted = objCountDeletedContainersWithType(type);
		if (deleted) {
			PackCounts gone = {};
			ForEachContainerOfTypeEx(type, countPacked, NULL, &gone, 0, 1);
			printf_timed("%s(deleted): %d containers, %d compressed (%2.0f%%), %d not loaded (%2.0f%%)\n", name, deleted,
				gone.compressed, gone.compressed * 100 / (deleted + 0.0001), gone.notLoaded,
				gone.notLoaded * 100 / (deleted + 0.0001));
		}
	}
}
