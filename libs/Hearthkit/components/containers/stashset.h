// StashSet: a set of strings built like StashTable, with 4-byte cells that
// hold only the caller's string pointer (no copies). Case-insensitive unless
// bCaseSensitive; cell 0 = empty, 0xFFFFFFFE = removed.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef struct StashSetImp {
	uint32_t uiSize;        // cells not empty: stored + removed
	uint32_t uiValidValues; // stored strings
	uint32_t uiMaxSize;     // cell count
	uint32_t uiMinSize;     // 8
	uint32_t uiHashMask;
	const char **pCells;
	uint16_t uiSizeScale;
	uint16_t bCaseSensitive : 1;
	uint16_t bCantResize : 1;
	uint16_t bCantDestroy : 1;
	uint16_t bNoLookupCache : 1;
	uint16_t bFastGrowth : 1;
	const char *creatorFile;
	int creatorLine;
	const char *pLastKey;
	uint32_t uiLastIndex;
} StashSetImp;
typedef StashSetImp *StashSet;
typedef const StashSetImp *cStashSet;

typedef struct StashSetIterator {
	cStashSet pSet;
	uint32_t uiIndex;
} StashSetIterator;

typedef void (*StashSetDestructor)(void *pString);

StashSet stashSetCreate_dbg(uint32_t uiInitialSize, const char *pcFile, int iLine);
#define stashSetCreate(uiInitialSize) stashSetCreate_dbg(uiInitialSize, __FILE__, __LINE__)
void stashSetDestroy(StashSet pSet);
void stashSetDestroyEx(StashSet pSet, StashSetDestructor keyDstr);
void stashSetClear(StashSet pSet);
void stashSetClearEx(StashSet pSet, StashSetDestructor keyDstr);

// True when stored; *ppStored = the member (found without overwrite) or the given pointer.
bool stashSetAdd(StashSet pSet, const char *pcString, bool bOverwrite, const char **ppStored);
bool stashSetFind(StashSet pSet, const char *pcString, const char **ppStored);
bool stashSetFindNoAssert(StashSet pSet, const char *pcString, const char **ppStored);
bool stashSetRemove(StashSet pSet, const char *pcString, const char **ppRemoved);

uint32_t stashSetGetCount(cStashSet pSet);
uint32_t stashSetGetOccupiedSlots(cStashSet pSet);
uint32_t stashSetGetMaxSize(cStashSet pSet);
uint32_t stashSetGetResizeSize(cStashSet pSet);
uint32_t stashSetCountElements(cStashSet pSet);
bool stashSetValidateValid(cStashSet pSet);

StashSet stashSetSetNoLookupCache(StashSet pSet, bool bNoLookupCache);
StashSet stashSetSetCantResize(StashSet pSet, bool bCantResize);
StashSet stashSetSetFastGrowth(StashSet pSet, bool bFastGrowth);

StashSetIterator *stashSetGetIterator(cStashSet pSet, StashSetIterator *pIter);
bool stashSetGetNext(StashSetIterator *pIter, const char **ppString);

bool stashSetVerifyStrings(StashSet pSet);

// Look-ahead for a run of lookups: stashSetPrefetchHome brings the cells
// where a lookup of the text starts into the cache and returns that home
// cell; some lookups later stashSetPrefetchMembers(home) brings the texts
// of its first cells. Hints only: nothing is changed or checked.
uint32_t stashSetPrefetchHome(cStashSet pSet, const char *pcString);
void stashSetPrefetchMembers(cStashSet pSet, uint32_t home);
// The same look-ahead for a run that hashes each text once: the text's hash
// (the same for every set of the same case form, whatever its size; 0 for a
// null set or text), the home it selects (its cells fetched), and a find
// from a hash that stashSetTextHash gave for this text and a set of this
// one's case form (as stashSetFind otherwise).
uint32_t stashSetTextHash(cStashSet pSet, const char *pcString);
// Whether the table hashes every text as the set does (stashStringKeyHash
// equals stashSetTextHash): string-keyed and folding case alike.
bool stashSetHashesLikeTable(cStashSet pSet, const struct StashTableImp *pTable);
uint32_t stashSetPrefetchHomeOfHash(cStashSet pSet, uint32_t uiHash);
bool stashSetFindHashed(StashSet pSet, const char *pcString, uint32_t uiHash, const char **ppStored);
// The hash and the length (*puiLength, strlen) of a text that likely ends
// at uiLengthHint (uiLengthHint + 1 bytes readable): one pass when it does.
uint32_t stashSetTextHashLength(cStashSet pSet, const char *pcString, uint32_t uiLengthHint, uint32_t *puiLength);
// stashSetFindHashed with the text's length as well (its strlen): texts are
// then compared 16 bytes at a time.
bool stashSetFindHashedLength(StashSet pSet, const char *pcString, uint32_t uiHash, uint32_t uiLength, const char **ppStored);
