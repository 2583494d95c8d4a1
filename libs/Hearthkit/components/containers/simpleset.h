// SimpleSet: a direct-mapped set of non-zero 32-bit values with the
// caller's hash. A value whose slot is taken (by any value, itself
// included) is refused and counted as a collision; 0 marks a free slot and
// is never stored.
//
// Records come from the pool "SimpleSet"; slot arrays of exactly 65536
// slots from the pool "SimpleSetElement", other sizes from the tracked
// allocator.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SIMPLESET_POOLED_SLOTS 65536u

typedef uint32_t (*SimpleSetHashFunc)(uint32_t value);

typedef struct SimpleSet {
	uint32_t count;
	uint32_t size;        // slots, a power of two
	uint32_t *slots;      // 0 = free
	uint32_t collisions;
	uint32_t attempts;
	SimpleSetHashFunc hash;
} SimpleSet;

SimpleSet *simpleSetCreate(void);
// size = the smallest power of two not below minimumSize. False (nothing
// allocated) for a minimum above 2^31 or slots the heap cannot give.
bool simpleSetInit(SimpleSet *set, uint32_t minimumSize, SimpleSetHashFunc hash);
// False for a taken slot (a collision) and for 0.
bool simpleSetInsert(SimpleSet *set, uint32_t value);
// The value's slot when it is taken, by whatever value; null when free.
uint32_t *simpleSetFind(SimpleSet *set, uint32_t value);
void simpleSetDestroy(SimpleSet *set);

#ifdef __cplusplus
}
#endif
