// Byte blocks: which bytes and bits of a struct a copy moves, described as
// byte runs and single bits (RawByteCopyGroup) and compiled into a
// ByteCopyGroup of whole byte runs plus masked single bytes, which
// CopyMemoryWithByteCopyGroup executes. The struct copy plans copy structs
// through it.
//
// The records have field tables (parse_ByteBlock ... parse_ByteCopyGroup in
// byteblock_h_ast.h): list elements are created and destroyed through the
// struct parser, and a list can be written and read as struct text. A
// ByteCopyGroup's two arrays are plain tracked arrays of their counts and
// have no columns (only the counts are fields).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "autorun.h"

typedef struct ByteBlock {
	uint32_t StartByteOffset;
	uint32_t Size;
} ByteBlock;
AUTO_STRUCT;

typedef struct ByteBlockList {
	ByteBlock **Blocks; // EArray
} ByteBlockList;
AUTO_STRUCT;

typedef struct SingleBit {
	uint32_t ByteOffset;
	uint32_t BitOffset; // 0..7
} SingleBit;
AUTO_STRUCT;

typedef struct MaskedByte {
	uint32_t ByteOffset;
	uint8_t Mask;
} MaskedByte;
AUTO_STRUCT;

typedef struct RawByteCopyGroup {
	uint32_t TotalSize;
	uint8_t DefaultToOn; // copy every byte no off part names
	ByteBlockList onBlocks;
	ByteBlockList offBlocks;
	SingleBit **OnBits;  // EArray
	SingleBit **OffBits; // EArray
} RawByteCopyGroup;
AUTO_STRUCT;

typedef struct ByteCopyGroup {
	int NumByteBlocks;
	ByteBlock *ByteBlocks; AST(NO_AST) // tracked array of NumByteBlocks
	int NumMaskedBytes;
	MaskedByte *MaskedBytes; AST(NO_AST) // tracked array of NumMaskedBytes
} ByteCopyGroup;
AUTO_STRUCT;

#ifdef __cplusplus
extern "C" {
#endif

// Appends a new block {start, size} / {byteOffset, 1} to the list.
void byteBlockListAdd(ByteBlockList *list, uint32_t start, uint32_t size);
void byteBlockListAddByte(ByteBlockList *list, uint32_t byteOffset);
// Three-way order of two list slots by StartByteOffset (signed) / ByteOffset
// (signed) alone, as qsort passes them.
int CompareByteBlocks(const void *a, const void *b);
int CompareSingleBits(const void *a, const void *b);
// Sorts the blocks by start (not stable) and merges blocks that overlap or
// touch: the earlier one grows to the later end, the later one is destroyed
// through parse_ByteBlock and removed. Afterwards the blocks are in start
// order and no two overlap or touch. A null list is left alone.
// SortAndMergeByteBlocks is the same routine.
void byteBlockListMerge(ByteBlock ***list);
void SortAndMergeByteBlocks(ByteBlock ***list);
// Appends to result the runs of [0, totalSize) that the sorted, merged
// blocks leave uncovered.
void byteBlockListComplement(ByteBlockList *result, ByteBlock *const *blocks, uint32_t totalSize);
// Destroys every block and the list.
void byteBlockListClear(ByteBlockList *list);

// Appends a bit (0..7 of the byte) to OnBits or OffBits.
void rawByteCopyGroupAddBit(RawByteCopyGroup *raw, int on, uint32_t byteOffset, uint32_t bitOffset);
// Destroys the raw group's lists (the record itself is the caller's).
void rawByteCopyGroupClear(RawByteCopyGroup *raw);

// Compiles raw into *group (the on blocks are taken out of raw). Default on:
// every byte except the off blocks and the bytes of off bits is a block,
// and each byte of off bits is a masked byte without those bits. Default
// off: the on blocks plus each byte of on bits as a masked byte (a byte
// with all eight bits on becomes a block). Blocks are merged.
void ByteCopyGroupFromRaw(ByteCopyGroup *group, RawByteCopyGroup *raw);
// Frees the group's two arrays and zeroes it.
void ByteCopyGroupClear(ByteCopyGroup *group);

// Copies the group's blocks, then its masked bits, from from to to.
void CopyMemoryWithByteCopyGroup(void *to, const void *from, const ByteCopyGroup *group);

#ifdef __cplusplus
}
#endif
