// Byte blocks: which bytes and bits of a struct a copy moves, described as
// byte runs and single bits (RawByteCopyGroup) and compiled into a
// ByteCopyGroup of whole byte runs plus masked single bytes, which
// CopyMemoryWithByteCopyGroup executes. The struct copy plans copy structs
// through it.
//
// The records are plain records here: lists are EArrays of heap records
// (hkMalloc), freed with the tracked free. Their field tables come later.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef struct ByteBlock {
	uint32_t StartByteOffset;
	uint32_t Size;
} ByteBlock;

typedef struct ByteBlockList {
	ByteBlock **Blocks; // EArray
} ByteBlockList;

typedef struct SingleBit {
	uint32_t ByteOffset;
	uint32_t BitOffset; // 0..7
} SingleBit;

typedef struct MaskedByte {
	uint32_t ByteOffset;
	uint8_t Mask;
} MaskedByte;

typedef struct RawByteCopyGroup {
	uint32_t TotalSize;
	uint8_t DefaultToOn; // copy every byte no off part names
	ByteBlockList onBlocks;
	ByteBlockList offBlocks;
	SingleBit **OnBits;  // EArray
	SingleBit **OffBits; // EArray
} RawByteCopyGroup;

typedef struct ByteCopyGroup {
	int NumByteBlocks;
	ByteBlock *ByteBlocks; // tracked array of NumByteBlocks
	int NumMaskedBytes;
	MaskedByte *MaskedBytes; // tracked array of NumMaskedBytes
} ByteCopyGroup;

// Appends a new block {start, size} / {byteOffset, 1} to the list.
void byteBlockListAdd(ByteBlockList *list, uint32_t start, uint32_t size);
void byteBlockListAddByte(ByteBlockList *list, uint32_t byteOffset);
// Sorts the blocks by start and merges blocks that overlap or touch (the
// later block is freed and removed); afterwards no two overlap or touch.
void byteBlockListMerge(ByteBlock ***list);
// Appends to result the runs of [0, totalSize) that the sorted, merged
// blocks leave uncovered.
void byteBlockListComplement(ByteBlockList *result, ByteBlock *const *blocks, uint32_t totalSize);
// Frees every block and the list.
void byteBlockListClear(ByteBlockList *list);

// Appends a bit (0..7 of the byte) to OnBits or OffBits.
void rawByteCopyGroupAddBit(RawByteCopyGroup *raw, int on, uint32_t byteOffset, uint32_t bitOffset);
// Frees the raw group's lists (the record itself is the caller's).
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
