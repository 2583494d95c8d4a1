// FArray: chunked array of 4-byte values with stable addresses.
#include <windows.h>
#include <stdint.h>
#include <string.h>

#include "farray.h"
#include "memtrack.h"
#include "error.h"
#include "superassert.h"
#include "autorun.h"

// Manages the chunk table behind the inline accessors of farray.h. Capacity is kept a whole number
// of chunks, so iCapacity / iChunkElemCount gives the chunk count wherever chunks are added or
// freed. faInit must run first, since it sets the chunk size that the index calculations divide
// by.
AUTO_MEMBUDGET("EngineMisc");

void faInit(FArray *pArray, int iChunkElemCount)
{
	int n = iChunkElemCount;
	devassert(iChunkElemCount >= 20);
	// A zero chunk size would break the later divisions by iChunkElemCount.
	if (n < 1)
		n = 1;
	memset(pArray, 0, sizeof(*pArray));
	pArray->chunks[0] = (FArrayElem *)memTrackMalloc((size_t)n * sizeof(FArrayElem), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	pArray->iSize = 0;
	pArray->iCapacity = n;
	pArray->iChunkElemCount = n;
}

void faDeinit(FArray *pArray)
{
	if (!pArray->iChunkElemCount)
		return;
	int chunks = pArray->iCapacity / pArray->iChunkElemCount;
	for (int i = 0; i < chunks && i < MAX_NUM_CHUNKS; i++) {
		memTrackFree(pArray->chunks[i], MEMTRACK_BLOCK_ORDINARY);
		pArray->chunks[i] = nullptr;
	}
	// iChunkElemCount stays, so a second faDeinit counts zero chunks and frees nothing, and
	// faAddChunk can start again at chunk 0.
	pArray->iCapacity = 0;
	pArray->iSize = 0;
}

// The two reports of a new chunk count; returns 0 when it is refused.
static int faCheckChunkCount(int iNewNumChunks)
{
	// Nineteen chunks pass with the warning; twenty are refused although the table has twenty
	// pointers, so its last entry stays null.
	if (!(iNewNumChunks < MAX_NUM_CHUNKS)) {
		devassert(iNewNumChunks < MAX_NUM_CHUNKS);
		return 0;
	}
	if (iNewNumChunks >= 5)
		Errorf(1, __FILE__, __LINE__, "WARNING: Your FArray is much bigger than you thought.  You might want to pick a larger chunk size when you initialize.  If you don't, crashes could occur.");
	return 1;
}

void faSetCapacity(FArray *pArray, int iCapacity)
{
	devassert(iCapacity != 0);
	if (iCapacity <= 0 || pArray->iChunkElemCount <= 0)
		return;
	// Rounds up: with 100 elements per chunk, 250 gives 249 / 100 + 1 = 3 chunks and 200 gives 2.
	int iNewNumChunks = (iCapacity - 1) / pArray->iChunkElemCount + 1;
	if (!faCheckChunkCount(iNewNumChunks))
		return;
	int iOldNumChunks = pArray->iCapacity / pArray->iChunkElemCount;
	// Shrinking frees whole chunks from the end, which ends the life of pointers into them;
	// pointers into the kept chunks stay valid.
	for (int i = iNewNumChunks; i < iOldNumChunks; i++) {
		memTrackFree(pArray->chunks[i], MEMTRACK_BLOCK_ORDINARY);
		pArray->chunks[i] = nullptr;
	}
	for (int i = iOldNumChunks; i < iNewNumChunks; i++)
		pArray->chunks[i] = (FArrayElem *)memTrackMalloc((size_t)pArray->iChunkElemCount * sizeof(FArrayElem),
			MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	pArray->iCapacity = iNewNumChunks * pArray->iChunkElemCount;
}

void faAddChunk(FArray *pArray)
{
	if (pArray->iChunkElemCount <= 0)
		return;
	int iNewNumChunks = pArray->iCapacity / pArray->iChunkElemCount + 1;
	if (!faCheckChunkCount(iNewNumChunks))
		return;
	pArray->chunks[iNewNumChunks - 1] = (FArrayElem *)memTrackMalloc((size_t)pArray->iChunkElemCount * sizeof(FArrayElem),
		MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	pArray->iCapacity += pArray->iChunkElemCount;
}

void faSetChecked(FArray *pArray, int iIndex, FArrayElem value)
{
	devassert(iIndex < pArray->iSize);
	// Within the chunks the store is harmless; beyond them it is refused.
	if (iIndex >= 0 && iIndex < pArray->iCapacity)
		*faGetPtr(pArray, iIndex) = value;
}
