// FArray: chunked array of 4-byte values whose elements never move.
//
// Storage grows by whole chunks of iChunkElemCount elements (at most
// MAX_NUM_CHUNKS), so the address of an element stays valid while the
// array grows. Element i lives in chunk i / iChunkElemCount at slot
// i % iChunkElemCount. No call moves or copies an element.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MAX_NUM_CHUNKS 20

typedef uint32_t FArrayElem;

typedef struct FArray {
	int32_t iSize;
	int32_t iCapacity;        // chunks x iChunkElemCount
	int32_t iChunkElemCount;
	FArrayElem *chunks[MAX_NUM_CHUNKS];
} FArray;

// Chunk 0 of n elements (n < 20 is a development assertion).
void faInit(FArray *pArray, int iChunkElemCount);
void faDeinit(FArray *pArray);
// Chunks for at least iCapacity elements; iSize is unchanged. 20 chunks or
// more are refused (development assertion), 5 or more draw a warning.
void faSetCapacity(FArray *pArray, int iCapacity);
// One more chunk (same checks as faSetCapacity).
void faAddChunk(FArray *pArray);

static inline FArrayElem *faGetPtr(FArray *pArray, int iIndex)
{
	return &pArray->chunks[iIndex / pArray->iChunkElemCount][iIndex % pArray->iChunkElemCount];
}

static inline FArrayElem faGet(const FArray *pArray, int iIndex)
{
	return pArray->chunks[iIndex / pArray->iChunkElemCount][iIndex % pArray->iChunkElemCount];
}

// Stores at an existing index; an index >= iSize is a development assertion
// and stores nothing.
void faSetChecked(FArray *pArray, int iIndex, FArrayElem value);
static inline void faSet(FArray *pArray, int iIndex, FArrayElem value)
{
	if (iIndex < 0 || iIndex >= pArray->iSize) {
		faSetChecked(pArray, iIndex, value);
		return;
	}
	*faGetPtr(pArray, iIndex) = value;
}

// Appends; adds a chunk when full. Returns 0 (and stores nothing) when the
// chunk table is full.
static inline int faPush(FArray *pArray, FArrayElem value)
{
	if (pArray->iSize + 1 > pArray->iCapacity) {
		faAddChunk(pArray);
		if (pArray->iSize + 1 > pArray->iCapacity)
			return 0;
	}
	pArray->iSize++;
	*faGetPtr(pArray, pArray->iSize - 1) = value;
	return 1;
}

#ifdef __cplusplus
}
#endif
