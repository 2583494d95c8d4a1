// SimpleSet.
#include "simpleset.h"

#include <stddef.h>
#include <string.h>

#include "error.h"
#include "memorybudget.h"
#include "memorypool.h"
#include "memtrack.h"
#include "superassert.h"

// Gives each value one possible slot, its hash masked by the slot count, with no probing and no
// growth. simpleSetInit must provide the slots and the hash before simpleSetInsert can store
// anything, and simpleSetFind looks at the same single slot. The two pools are created on first
// use.
typedef struct SimpleSetElement {
	uint32_t slots[SIMPLESET_POOLED_SLOTS];
} SimpleSetElement;

MP_DEFINE(SimpleSet);
MP_DEFINE(SimpleSetElement);

SimpleSet *simpleSetCreate(void)
{
	if (!memPoolSimpleSet) {
		memBudgetAddStructMappingIfNew("SimpleSet", __FILE__);
		MP_CREATE(SimpleSet, 4);
	}
	if (!HK_CHECK(memPoolSimpleSet, "memPoolSimpleSet", "Memory pool is not initialized."))
		return NULL;
	return MP_ALLOC(SimpleSet);
}

static void simpleSetFreeSlots(SimpleSet *set)
{
	if (!set->slots)
		return;
	// Size alone tells which allocator owns the array, so this test must match the one in
	// simpleSetInit.
	if (set->size == SIMPLESET_POOLED_SLOTS)
		MP_FREE(SimpleSetElement, set->slots);
	else
		memTrackFree(set->slots, MEMTRACK_BLOCK_ORDINARY);
	set->slots = NULL;
	set->size = 0;
	set->count = 0;
}

bool simpleSetInit(SimpleSet *set, uint32_t minimumSize, SimpleSetHashFunc hash)
{
	if (!HK_CHECK(set, "set", NULL))
		return false;
	// The slots field must be null or an array from an earlier init, as it is released here. A
	// failed init therefore leaves the set empty; attempts and collisions carry on.
	simpleSetFreeSlots(set);
	set->hash = hash;
	if (minimumSize > 0x80000000u) {
		Errorf(1, __FILE__, __LINE__, "simpleSetInit: no power of two of 32 bits holds %u slots", minimumSize);
		return false;
	}
	// 0 gives 1 slot, 1000 gives 1024, and 40000 gives 65536 and so the pool. Above 2^31 the shift
	// would reach 0 and never end, hence the refusal before it.
	uint32_t size = 1;
	while (size < minimumSize)
		size <<= 1;
	uint32_t *slots;
	if (size == SIMPLESET_POOLED_SLOTS) {
		if (!memPoolSimpleSetElement) {
			memBudgetAddStructMappingIfNew("SimpleSetElement", __FILE__);
			MP_CREATE(SimpleSetElement, 4);
		}
		if (!HK_CHECK(memPoolSimpleSetElement, "memPoolSimpleSetElement", "Memory pool is not initialized."))
			return false;
		slots = (uint32_t *)MP_ALLOC(SimpleSetElement);
	} else {
		// One attempt: a size the heap cannot give is refused, not retried.
		slots = size <= (SIZE_MAX / sizeof(uint32_t))
			? (uint32_t *)memTrackCallocInternal(size, sizeof(uint32_t), MEMTRACK_BLOCK_ORDINARY, 1, __FILE__, __LINE__)
			: NULL;
		if (!slots) {
			Errorf(1, __FILE__, __LINE__, "simpleSetInit: no memory for %u slots", size);
			return false;
		}
	}
	set->slots = slots;
	set->size = size;
	set->count = 0;
	return true;
}

bool simpleSetInsert(SimpleSet *set, uint32_t value)
{
	if (!HK_CHECK(set, "set", NULL))
		return false;
	set->attempts++;
	// 0 marks a free slot: it cannot be stored.
	if (!value || !set->slots || !set->hash)
		return false;
	uint32_t *slot = &set->slots[set->hash(value) & (set->size - 1)];
	if (*slot) {
		set->collisions++;
		return false;
	}
	*slot = value;
	set->count++;
	return true;
}

uint32_t *simpleSetFind(SimpleSet *set, uint32_t value)
{
	if (!set || !set->slots || !set->hash)
		return NULL;
	// The slot may hold another value with the same masked hash, so a caller testing membership
	// must compare its content.
	uint32_t *slot = &set->slots[set->hash(value) & (set->size - 1)];
	return *slot ? slot : NULL;
}

void simpleSetDestroy(SimpleSet *set)
{
	if (!set)
		return;
	simpleSetFreeSlots(set);
	MP_FREE(SimpleSet, set);
}
