// Byte blocks and byte copy groups (see byteblock.h).
#include "byteblock.h"

#include <stdlib.h>
#include <string.h>

#include "byteblock_h_ast.h"
#include "earray.h"
#include "memtrack.h"
#include "structmemory.h"
#include "textparser.h"
#include "timing_profiler.h"

// The records have no defaults and no fixup: a zero-filled record of the
// struct allocator is a created one, and it can be made at any start-up step
// (copy plans are built with them).
#define NEW_RECORD(T) ((T *)StructAlloc(parse_##T, NULL))

// The block comes from the struct allocator and belongs to the list, which releases it in
// byteBlockListMerge or byteBlockListClear. Nothing is sorted or checked for overlap here; callers
// that need ordered, disjoint runs merge afterwards.
void byteBlockListAdd(ByteBlockList *list, uint32_t start, uint32_t size)
{
	ByteBlock *b = NEW_RECORD(ByteBlock);
	b->StartByteOffset = start;
	b->Size = size;
	eaPush(&list->Blocks, b);
}

void byteBlockListAddByte(ByteBlockList *list, uint32_t byteOffset)
{
	byteBlockListAdd(list, byteOffset, 1);
}

// The sorted elements are pointers, so qsort passes pointers to pointers. Comparing instead of
// subtracting keeps the result free of overflow.
int CompareByteBlocks(const void *a, const void *b)
{
	int sa = (int)(*(ByteBlock *const *)a)->StartByteOffset;
	int sb = (int)(*(ByteBlock *const *)b)->StartByteOffset;
	return sa > sb ? 1 : sa < sb ? -1 : 0;
}

// Bits of the same byte compare equal and may end up in either order, which is harmless because
// forEachBitByte ORs them together.
int CompareSingleBits(const void *a, const void *b)
{
	int sa = (int)(*(SingleBit *const *)a)->ByteOffset;
	int sb = (int)(*(SingleBit *const *)b)->ByteOffset;
	return sa > sb ? 1 : sa < sb ? -1 : 0;
}

void byteBlockListMerge(ByteBlock ***list)
{
	int n = list ? eaSize(list) : 0;
	if (n <= 0)
		return;
	qsort(*list, (size_t)n, sizeof(ByteBlock *), CompareByteBlocks);
	int i = 0;
	// The index moves on only at a real gap; after a merge the grown block is tested against its
	// new neighbour. With {0,4}, {4,2}, {10,1} the first two become {0,6}, then 6 < 10 leaves
	// {10,1} on its own.
	while (i + 1 < eaSize(list)) {
		ByteBlock *cur = (*list)[i];
		ByteBlock *next = (*list)[i + 1];
		uint32_t curEnd = cur->StartByteOffset + cur->Size;
		if (curEnd < next->StartByteOffset) {
			i++;
			continue;
		}
		uint32_t nextEnd = next->StartByteOffset + next->Size;
		// A block lying wholly inside the current one must not shrink it: {0,10} followed by {2,3}
		// stays {0,10}.
		if (nextEnd > curEnd)
			cur->Size = nextEnd - cur->StartByteOffset;
		StructDestroyVoid(parse_ByteBlock, next);
		eaRemove(list, i + 1);
	}
}

void SortAndMergeByteBlocks(ByteBlock ***list)
{
	byteBlockListMerge(list);
}

// Blocks have to be sorted and merged first, or the unsigned gap sizes would wrap. For {2,3} and
// {8,1} in a total of 12 the result gains {0,2}, {5,3} and {9,3}.
void byteBlockListComplement(ByteBlockList *result, ByteBlock *const *blocks, uint32_t totalSize)
{
	int n = eaSize(&blocks);
	if (n == 0) {
		byteBlockListAdd(result, 0, totalSize);
		return;
	}
	if (blocks[0]->StartByteOffset > 0)
		byteBlockListAdd(result, 0, blocks[0]->StartByteOffset);
	for (int i = 0; i + 1 < n; i++) {
		uint32_t end = blocks[i]->StartByteOffset + blocks[i]->Size;
		byteBlockListAdd(result, end, blocks[i + 1]->StartByteOffset - end);
	}
	uint32_t lastEnd = blocks[n - 1]->StartByteOffset + blocks[n - 1]->Size;
	if (lastEnd < totalSize)
		byteBlockListAdd(result, lastEnd, totalSize - lastEnd);
}

void byteBlockListClear(ByteBlockList *list)
{
	StructDeInitVoid(parse_ByteBlockList, list);
	// A null list counts as empty, so it can be filled again or cleared twice.
	list->Blocks = NULL;
}

void rawByteCopyGroupAddBit(RawByteCopyGroup *raw, int on, uint32_t byteOffset, uint32_t bitOffset)
{
	SingleBit *bit = NEW_RECORD(SingleBit);
	bit->ByteOffset = byteOffset;
	bit->BitOffset = bitOffset;
	eaPush(on ? &raw->OnBits : &raw->OffBits, bit);
}

void rawByteCopyGroupClear(RawByteCopyGroup *raw)
{
	StructDeInitVoid(parse_RawByteCopyGroup, raw);
	raw->onBlocks.Blocks = raw->offBlocks.Blocks = NULL;
	raw->OnBits = raw->OffBits = NULL;
}

// Bits sorted by byte, gathered per byte: (byte, union of the bit masks).
// Calls emit for each byte in order.
template <class F> static void forEachBitByte(SingleBit ***bits, F emit)
{
	int n = eaSize(bits);
	if (n == 0)
		return;
	qsort(*bits, (size_t)n, sizeof(SingleBit *), CompareSingleBits);
	int i = 0;
	// The inner loop consumes every bit of one byte, so emit runs once per distinct byte. Bits
	// (5,0), (5,3), (9,1) give emit(5, 0x09) and emit(9, 0x02).
	while (i < n) {
		uint32_t byte = (*bits)[i]->ByteOffset;
		uint8_t mask = 0;
		for (; i < n && (*bits)[i]->ByteOffset == byte; i++)
			mask |= (uint8_t)(1u << ((*bits)[i]->BitOffset & 7));
		emit(byte, mask);
	}
}

// Works on lists of pointers first, then flattens them into the group's two arrays. The group's
// old pointers are overwritten, not freed, so a filled group needs ByteCopyGroupClear beforehand.
// The raw group is altered on the way and its lists still have to be cleared by the caller.
void ByteCopyGroupFromRaw(ByteCopyGroup *group, RawByteCopyGroup *raw)
{
	ByteBlockList blocks = {};
	MaskedByte **masked = NULL;
	auto addMasked = [&masked](uint32_t byte, uint8_t mask) {
		MaskedByte *m = NEW_RECORD(MaskedByte);
		m->ByteOffset = byte;
		m->Mask = mask;
		eaPush(&masked, m);
	};
	// Bytes holding off bits join the off blocks so that no whole-byte run overwrites those bits.
	// With TotalSize 8 and bit 0 of byte 3 off, the runs are {0,3} and {4,4}, and byte 3 gets mask
	// 0xFE. A byte with all eight bits off ends with mask 0 and is not copied at all.
	if (raw->DefaultToOn) {
		for (int i = 0; i < eaSize(&raw->OffBits); i++)
			byteBlockListAddByte(&raw->offBlocks, raw->OffBits[i]->ByteOffset);
		byteBlockListMerge(&raw->offBlocks.Blocks);
		byteBlockListComplement(&blocks, raw->offBlocks.Blocks, raw->TotalSize);
		forEachBitByte(&raw->OffBits, [&](uint32_t byte, uint8_t offMask) {
			uint8_t mask = (uint8_t)(0xFF & ~offMask);
			if (mask)
				addMasked(byte, mask);
		});
	} else {
		// The block list changes owner here; the null left in raw keeps a later
		// rawByteCopyGroupClear from destroying the same blocks again.
		blocks.Blocks = raw->onBlocks.Blocks;
		raw->onBlocks.Blocks = NULL;
		forEachBitByte(&raw->OnBits, [&](uint32_t byte, uint8_t mask) {
			if (mask == 0xFF)
				byteBlockListAddByte(&blocks, byte);
			else
				addMasked(byte, mask);
		});
		// Merging comes after the bits so that bytes promoted to blocks join the runs they touch.
		byteBlockListMerge(&blocks.Blocks);
	}

	int nb = eaSize(&blocks.Blocks);
	int nm = eaSize(&masked);
	// Records are copied by value into contiguous arrays, so the temporary lists can be destroyed
	// below. An empty part gets a null pointer and a count of 0.
	group->NumByteBlocks = nb;
	group->ByteBlocks = nb ? (ByteBlock *)hkMalloc(sizeof(ByteBlock) * (size_t)nb) : NULL;
	for (int i = 0; i < nb; i++)
		group->ByteBlocks[i] = *blocks.Blocks[i];
	group->NumMaskedBytes = nm;
	group->MaskedBytes = nm ? (MaskedByte *)hkMalloc(sizeof(MaskedByte) * (size_t)nm) : NULL;
	for (int i = 0; i < nm; i++)
		group->MaskedBytes[i] = *masked[i];
	byteBlockListClear(&blocks);
	eaDestroyStruct(&masked, parse_MaskedByte);
}

void ByteCopyGroupClear(ByteCopyGroup *group)
{
	hkFree(group->ByteBlocks);
	hkFree(group->MaskedBytes);
	memset(group, 0, sizeof(*group));
}

// The runs go through memcpy, so the two structs must not overlap.
void CopyMemoryWithByteCopyGroup(void *to, const void *from, const ByteCopyGroup *group)
{
	PERFINFO_AUTO_START_FUNC();
	char *dst = (char *)to;
	const char *src = (const char *)from;
	for (int i = 0; i < group->NumByteBlocks; i++) {
		const ByteBlock *b = &group->ByteBlocks[i];
		memcpy(dst + b->StartByteOffset, src + b->StartByteOffset, b->Size);
	}
	for (int i = 0; i < group->NumMaskedBytes; i++) {
		const MaskedByte *m = &group->MaskedBytes[i];
		// Only mask bits come from the source. Destination 0xF0, source 0x0F and mask 0x3C give
		// 0xC0 | 0x0C = 0xCC.
		uint8_t *d = (uint8_t *)dst + m->ByteOffset;
		*d = (uint8_t)((*d & ~m->Mask) | ((uint8_t)src[m->ByteOffset] & m->Mask));
	}
	PERFINFO_AUTO_STOP_FUNC();
}
