// Changing containers by path operations with index upkeep, and the commit
// notifications around a change (declared in objContainer.h).
#include "objContainer.h"

#include <string.h>

#include "earray.h"
#include "estring.h"
#include "fileutil.h"
#include "memtrack.h"
#include "objIndex.h"
#include "objPath.h"
#include "objSchema.h"
#include "objectpath.h"
#include "parsetable.h"
#include "superassert.h"

// ---- commit callbacks --------------------------------------------------------------------

// One registration; its pattern text follows the record in the same block.
typedef struct CommitCallbackRecord {
	// Batched records are grouped by this pointer, so two of them with the same callback share one
	// call.
	ContainerCommitCallback callback;
	ContainerCommitFilter filter;
	char *pathPattern;
	uint8_t once;
	// Non-zero collects the matching operations and makes one call after the last of them; zero
	// calls once per matching operation.
	uint8_t batched;
	uint8_t when; // 1 before the operations are applied, 0 after
} CommitCallbackRecord;

// Consulted for containers of any type, before the records of the container's own schema.
static CommitCallbackRecord **sGlobalCallbacks;

// Record and pattern are one zeroed block, so a single free releases both and the byte after the
// copied text is already the terminator. A pattern of 3 characters takes sizeof(*record) + 4
// bytes. A null pattern is stored as an empty string, so pathPattern is never null.
static CommitCallbackRecord *newRecord(ContainerCommitCallback callback, const char *pathPattern, int once, int batched,
	int when, ContainerCommitFilter filter)
{
	size_t length = pathPattern ? strlen(pathPattern) : 0;
	CommitCallbackRecord *record = (CommitCallbackRecord *)memTrackCalloc(1, sizeof(*record) + length + 1,
		MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	record->callback = callback;
	record->filter = filter;
	record->pathPattern = (char *)(record + 1);
	if (length)
		memcpy(record->pathPattern, pathPattern, length);
	record->once = (uint8_t)(once != 0);
	record->batched = (uint8_t)(batched != 0);
	record->when = (uint8_t)(when != 0);
	return record;
}

// The record hangs on the type's schema, so the schema must be registered first; without one, or
// with a null callback, nothing is recorded and the caller is not told. Repeated registrations are
// not merged.
void objRegisterCommitCallback(int containerType, ContainerCommitCallback callback, const char *pathPattern, int once,
	int batched, int when, ContainerCommitFilter filter)
{
	ContainerSchema *schema = objFindContainerSchema(containerType);
	if (!schema || !callback)
		return;
	eaPush(&schema->commitCallbacks, newRecord(callback, pathPattern, once, batched, when, filter));
}

void objRegisterGlobalCommitCallback(ContainerCommitCallback callback, const char *pathPattern, int once, int when)
{
	if (callback)
		eaPush(&sGlobalCallbacks, newRecord(callback, pathPattern, once, 0, when, NULL));
}

// The scratch lists of one notification.
typedef struct CommitBatch {
	ContainerCommitCallback callback;
	ObjectPathOperation **operations;
} CommitBatch;

// Scratch lists shared by all notifications and not locked, so notifications must not run on two
// threads at once. The lists passed to callbacks are reused or freed later, so a callback must not
// keep them.
static ObjectPathOperation **sOneOperation;
// Emptied at the start of each notification, so "once" means once per notification, not once per
// registration.
static CommitCallbackRecord **sCalledOnce;
static CommitBatch **sBatches;

// Frees the batches and their lists but not the operations, which belong to whoever started the
// notification. The batches of one notification stay allocated until the next one begins.
static void destroyBatches(void)
{
	for (int i = 0; i < eaSize(&sBatches); i++) {
		eaDestroy(&sBatches[i]->operations);
		memTrackFree(sBatches[i], MEMTRACK_BLOCK_ORDINARY);
	}
	eaClear(&sBatches);
}

// Tests one record against one operation, cheapest checks first, so the filter sees only
// operations whose phase and path already match. An unbatched record is called here; a batched one
// just has the operation added to its callback's batch.
static void offer(CommitCallbackRecord *record, Container *container, ObjectPathOperation *operation, int when)
{
	if (record->when != (when != 0) || eaFind(&sCalledOnce, record) >= 0)
		return;
	if (!pathMatchPrefixWildcard(record->pathPattern, operation->path ? operation->path : ""))
		return;
	if (record->filter && !record->filter(container, operation))
		return;
	if (!record->batched) {
		eaClear(&sOneOperation);
		eaPush(&sOneOperation, operation);
		record->callback(container, sOneOperation);
		if (record->once)
			eaPush(&sCalledOnce, record);
		return;
	}
	CommitBatch *batch = NULL;
	for (int i = 0; i < eaSize(&sBatches) && !batch; i++)
		if (sBatches[i]->callback == record->callback)
			batch = sBatches[i];
	if (!batch) {
		batch = (CommitBatch *)memTrackCalloc(1, sizeof(*batch), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
		batch->callback = record->callback;
		eaPush(&sBatches, batch);
	}
	eaPush(&batch->operations, operation);
}

// For operations A, B and C where a pattern matches A and B, an unbatched record is called twice
// with one operation each, and a batched one once with both, after C has been examined. True means
// that the notification ran, not that a callback matched.
bool objContainerCommitNotify(Container *container, ObjectPathOperation **operations, int when)
{
	if (!container || !operations || (container->flags & CONTAINER_FLAG_DETACHED))
		return false;
	eaClear(&sCalledOnce);
	destroyBatches();
	CommitCallbackRecord **own = container->schema ? (CommitCallbackRecord **)container->schema->commitCallbacks : NULL;
	for (int i = 0; i < eaSize(&operations); i++) {
		for (int g = 0; g < eaSize(&sGlobalCallbacks); g++)
			offer(sGlobalCallbacks[g], container, operations[i], when);
		for (int r = 0; r < eaSize(&own); r++)
			offer(own[r], container, operations[i], when);
	}
	for (int b = 0; b < eaSize(&sBatches); b++)
		sBatches[b]->callback(container, sBatches[b]->operations);
	return true;
}

// ---- applying ----------------------------------------------------------------------------

static void *elementOf(ContainerStore *store, Container *container, bool *headerBuilt)
{
	if ((store->flags & OBJ_STORE_USE_HEADERS) && !*headerBuilt) {
		if (container->containerData)
			objBuildContainerHeader(container->containerData, &container->header, container->schema);
		*headerBuilt = true;
	}
	return objContainerIndexElement(store, container);
}

// Takes the container out of an index just before the first operation that affects it, while its
// old key still stands, and puts it back after the last. If operation 1 affects index 0 and
// operation 2 affects 0 and 2, index 0 is locked at 1, index 2 at 2, and index 1 is never touched.
// A failing operation ends the loop; earlier ones stay applied, and the indices are still refilled
// and unlocked.
bool objUpdateApplyOperations(Container *container, ObjectPathOperation **operations)
{
	ContainerStore *store = container ? objFindContainerStore(container->containerType) : NULL;
	if (!store || !container->schema)
		return false;
	bool detached = (container->flags & CONTAINER_FLAG_DETACHED) != 0;
	// A detached container is in no index, so its operations are applied without any index work.
	int n = detached ? 0 : eaSize(&store->indices);
	bool takenOut[64] = {};
	bool *taken = n <= 64 ? takenOut : (bool *)memTrackCalloc((size_t)n, sizeof(bool), MEMTRACK_BLOCK_ORDINARY,
		__FILE__, __LINE__);
	ParseTable *root = container->schema->classParseTable;
	bool result = true;
	for (int i = 0; i < eaSize(&operations) && result; i++) {
		ObjectPathOperation *op = operations[i];
		ParseTable *table = NULL;
		int column = -1, index = -1;
		void *holder = NULL;
		ObjectPath *compiled = NULL;
		char *err = NULL;
		// Resolved one at a time, against the live struct, because an earlier operation may change
		// what a later path leads to.
		if (!ParserResolvePath(op->path, root, container->containerData, &table, &column, &holder, &index, &compiled,
				&err, NULL, NULL, PATHFLAG_LOCAL | PATHFLAG_ADDREF) ||
			column < -1) {
			estrDestroy(&err);
			if (compiled)
				ObjectPathRelease(compiled);
			result = false;
			break;
		}
		estrDestroy(&err);
		for (int k = 0; k < n; k++) {
			// Without a compiled path (the path cache off) every index is
			// taken as affected.
			if (taken[k] || (compiled && !objIndexPathAffectsIndex(store->indices[k], compiled)))
				continue;
			// Stays locked until the reinsertion below, so other users of the lock never find the
			// index without the container.
			objIndexLockWrite(store->indices[k]);
			objIndexRemove(store->indices[k], objContainerIndexElement(store, container), 1);
			taken[k] = true;
		}
		result = objPathExecuteOperation(table, column, holder, index, op->type, op->value, op->quoted, NULL);
		if (compiled)
			ObjectPathRelease(compiled);
	}
	bool headerBuilt = false;
	for (int k = 0; k < n; k++) {
		if (!taken[k])
			continue;
		if (void *element = elementOf(store, container, &headerBuilt))
			objIndexInsert(store->indices[k], element);
		objIndexUnlockWrite(store->indices[k]);
	}
	if (taken != takenOut)
		memTrackFree(taken, MEMTRACK_BLOCK_ORDINARY);
	return result;
}

// Resolves the operations' paths against the schema's table (compiled, one
// reference each) into *paths.
static void resolvePaths(Container *container, ObjectPathOperation **operations, ObjectPath ***paths)
{
	ParseTable *root = container->schema->classParseTable;
	for (int i = 0; i < eaSize(&operations); i++) {
		ObjectPath *compiled = NULL;
		char *err = NULL;
		if (ParserResolvePath(operations[i]->path, root, NULL, NULL, NULL, NULL, NULL, &compiled, &err, NULL, NULL,
				PATHFLAG_ADDREF) &&
			compiled)
			eaPush(paths, compiled);
		estrDestroy(&err);
	}
}

static void releasePaths(ObjectPath ***paths)
{
	for (int i = 0; i < eaSize(paths); i++)
		ObjectPathRelease((*paths)[i]);
	eaClear(paths);
}

// First half of a pair: the affected indices stay write-locked on return, and objUpdateIndexInsert
// must follow with the same operations and pathList to unlock them. With a pathList the compiled
// paths are handed to the caller for that second call; without one they are released here.
bool objUpdateIndexRemove(Container *container, ObjectPathOperation **operations, ObjectPath ***pathList)
{
	if (!container || (container->flags & CONTAINER_FLAG_DETACHED))
		return false;
	ContainerStore *store = objFindContainerStore(container->containerType);
	if (!store || !container->schema)
		return true;
	ObjectPath **own = NULL;
	ObjectPath ***paths = pathList ? pathList : &own;
	resolvePaths(container, operations, paths);
	for (int k = 0; k < eaSize(&store->indices); k++) {
		if (!objIndexPathsAffectIndex(store->indices[k], *paths))
			continue;
		objIndexLockWrite(store->indices[k]);
		objIndexRemove(store->indices[k], objContainerIndexElement(store, container), 1);
	}
	releasePaths(&own);
	eaDestroy(&own);
	return true;
}

bool objUpdateIndexInsert(Container *container, ObjectPathOperation **operations, ObjectPath ***pathList)
{
	if (!container || (container->flags & CONTAINER_FLAG_DETACHED))
		return false;
	ContainerStore *store = objFindContainerStore(container->containerType);
	if (!store || !container->schema)
		return true;
	ObjectPath **own = NULL;
	ObjectPath ***paths = pathList ? pathList : &own;
	// A caller's list was already filled by objUpdateIndexRemove; resolving again would add
	// duplicates.
	if (!pathList)
		resolvePaths(container, operations, paths);
	bool headerBuilt = false;
	for (int k = 0; k < eaSize(&store->indices); k++) {
		if (!objIndexPathsAffectIndex(store->indices[k], *paths))
			continue;
		if (void *element = elementOf(store, container, &headerBuilt))
			objIndexInsert(store->indices[k], element);
		objIndexUnlockWrite(store->indices[k]);
	}
	// Drops the references, including those in the caller's list, which comes back empty; the
	// array itself remains the caller's.
	releasePaths(paths);
	eaDestroy(&own);
	return true;
}

// ---- modifying ---------------------------------------------------------------------------

static ObjectPathOperation **sOperations;

static void emptyOperations(void)
{
	for (int i = 0; i < eaSize(&sOperations); i++)
		objPathOperationDestroy(sOperations[i]);
	eaClear(&sOperations);
}

// Parses the text, then notifies with when 1, applies, notifies with when 0 and marks the
// container modified, the last two only if every operation succeeded. The parsed operations live
// in a shared static list, so calls must not overlap.
bool objModifyContainer(Container *container, const char *operationText)
{
	if (!container || !operationText || !container->schema)
		return false;
	ParseTable *table = container->schema->classParseTable;
	bool parsed = gUseNewPathFlow ? objPathParseOperations_Fast(table, operationText, &sOperations)
								  : objPathParseOperations(table, operationText, &sOperations);
	if (!parsed) {
		// A failed parse may leave operations in the list, which would otherwise be run by the
		// next call.
		emptyOperations();
		return false;
	}
	// A save still pending on the container takes a copy first.
	if (container->savedUpdate && gObjHandleUpdateDuringSave)
		gObjHandleUpdateDuringSave(container);
	objContainerCommitNotify(container, sOperations, 1);
	bool applied = objUpdateApplyOperations(container, sOperations);
	if (applied) {
		objContainerCommitNotify(container, sOperations, 0);
		objMarkContainerModified(container);
	}
	emptyOperations();
	return applied;
}
