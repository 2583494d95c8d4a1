// The free-space tree of a writable archive: every free byte range of the
// archive file, kept in two red-black trees (by offset, and by size then
// offset) so that best-fit allocation and merging on release are
// logarithmic. The range that reaches to the end of the address space (the
// tail) starts at total_size, the end of the used space.
//
// While the tree is being built from the used ranges (allocingSpace) only
// the offset tree is kept; hfst2DoneAllocingSpace fills the size tree once.
//
// No lock: the archive's data_access guards the tree; the element pool is
// thread-safe.
#pragma once

#include <stdint.h>

#include "redblacktree.h"

#ifdef __cplusplus
extern "C" {
#endif

// Size of the tail range of a new tree.
#define HFST2_TAIL_SIZE 0x0FFFFFFFFFFFFFFFull
// The size searched for in append-only mode: only the tail is that large.
#define HFST2_APPEND_ONLY_REQUEST 10000000000000ull

typedef struct HFST2Element {
	uint64_t offs; // first free byte
	uint64_t size; // never 0
} HFST2Element;

typedef struct HFST2 {
	uint64_t total_size;     // start of the tail range
	uint64_t start_location; // no range below it is handed out
	RedBlackTree *offset_tree;
	RedBlackTree *size_tree;
	uint32_t allocingSpace; // 1 while building: the size tree is not kept
	uint8_t append_only;
} HFST2;

// The element pool "HFST2Element" (start-up; made on first use otherwise).
void hfst2InitPool(void);

HFST2 *hfst2Create(void);
void hfst2Destroy(HFST2 *tree);
void hfst2SetAppendOnly(HFST2 *tree, int on);
// Marks a used range while building; false when it overlaps a range marked
// before.
bool hfst2AllocSpace(HFST2 *tree, uint64_t offs, uint64_t size);
void hfst2DoneAllocingSpace(HFST2 *tree);
// Drops the free space below offs (until the tree is rebuilt).
void hfst2SetStartLocation(HFST2 *tree, uint64_t offs);
// Best fit (the tail in append-only mode); size nonzero.
uint64_t hfst2GetSpace(HFST2 *tree, uint64_t size);
// Returns a range, merging it with free neighbours; offs nonzero.
void hfst2FreeSpace(HFST2 *tree, uint64_t offs, uint64_t size);
// The larger of total_size and start_location: the size the file needs.
uint64_t hfst2GetTotalSize(const HFST2 *tree);
// The largest free range other than the tail, 0 when there is none.
uint64_t hfst2GetLargestFreeSpace(HFST2 *tree);

// Test and report helper: calls fn for every free range in offset order,
// the tail included.
typedef void (*HFST2RangeFunc)(void *user, uint64_t offs, uint64_t size);
void hfst2ForEachFreeRange(HFST2 *tree, HFST2RangeFunc fn, void *user);
// Number of free ranges, the tail included.
uint32_t hfst2GetRangeCount(const HFST2 *tree);

#ifdef __cplusplus
}
#endif
