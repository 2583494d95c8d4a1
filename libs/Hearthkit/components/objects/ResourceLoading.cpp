// The end of resource loading: the shared blocks each load reports and the
// finishing pass over every dictionary.
#include "ResourceLoading.h"

#include "GlobalTypes.h"
#include "ResourceInfo.h"
#include "ResourceManager.h"
#include "ResourceSystemIO.h"
#include "ResourceValidation.h"
#include "earray.h"
#include "error.h"
#include "file.h"
#include "loadprint.h"
#include "sharedmemory.h"
#include "textparser.h"
#include "timing_profiler.h"

void resDictAddLoadedSharedMemory(const char *dictName, SharedMemoryHandle *sharedBlock, int bAlreadyFinished)
{
	ResourceDictionary *d = resGetDictionary(dictName);
	if (!d)
		return;
	if (!bAlreadyFinished)
		d->bNeedsFinishLoading = 1;
	if (sharedBlock)
		eaPush((void ***)&d->ppLoadedSharedMemory, sharedBlock);
}

// Every object of the dictionary that lies in shared memory must point only
// into shared memory.
static void checkSharedObjects(ResourceDictionary *d)
{
	ResourceIterator it = {};
	if (!resInitIterator(d->pDictName, &it))
		return;
	const char *name;
	void *object;
	while (resIteratorGetNext(&it, &name, &object))
		if (object && sharedMemoryIsPointerShared(object))
			StructCheckSharedMemory(d->pDictTable, object);
	resFreeIterator(&it);
}

// Publishes the blocks this process still holds for writing (filled and
// manually locked) and forgets the list.
static void lockLoadedBlocks(ResourceDictionary *d)
{
	for (int i = 0; i < eaSize((void ***)&d->ppLoadedSharedMemory); i++) {
		SharedMemoryHandle *h = d->ppLoadedSharedMemory[i];
		SharedMemoryState state = sharedMemoryGetState(h);
		if (state == SMS_MANUALLOCK || state == SMS_ALLOCATED)
			sharedMemoryLock(h);
	}
	eaDestroy((void ***)&d->ppLoadedSharedMemory);
}

void resFinishLoading(void)
{
	PERFINFO_AUTO_START("resFinishLoading");
	loadstart_printf("Finishing loading for all resources...");
	const bool talkative = getVerboseLevel() > 0;
	ResourceDictionaryIterator it = {0};
	resInitDictionaryIterator(&it);
	while (ResourceDictionary *d = resDictionaryIteratorGetNext(&it)) {
		if (d->bNeedsFinishLoading) {
			if (talkative)
				loadstart_printf("Finishing loading %s resources...", d->pDictName);
			resRunSimpleValidateOnDictionary(RESVALIDATE_FINAL_LOCATION, d->pDictName);
			if (talkative)
				loadend_printf(" done.");
			d->bNeedsFinishLoading = 0;
			if (eaSize((void ***)&d->ppLoadedSharedMemory) && isDevelopmentMode() &&
				sharedMemoryGetMode() == SMM_ENABLED)
				checkSharedObjects(d);
		}
		lockLoadedBlocks(d);
	}
	loadend_printf(" done.");
	resValidateAllResources();
	if (IsClient())
		resClientCancelQueuedRequests();
	if (isProductionMode() && !isProductionEditMode() && CompactStatusTables)
		resRemoveUnusedStatus();
	resSetResourceSystemLoaded(1);
	PERFINFO_AUTO_STOP();
}
