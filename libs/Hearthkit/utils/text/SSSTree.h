// The substring search tree: among many named items, those whose name holds a
// typed text, fast enough for search-as-you-type. Every suffix of every name
// is filed in a trie over "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ", so a query
// is one walk down followed by a collection of the subtree. Names and
// queries are normalised first: letters upper-cased, every other character
// outside the alphabet dropped. Payloads are opaque pointers, or integers in
// the SSSTreeInt form.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SSS_ALPHABET_SIZE 36

typedef struct SSSTreeElement {
	void *pPayload;
	uint32_t uiStamp; // the last collecting search that took it
} SSSTreeElement;

typedef struct SSSTreeNode SSSTreeNode;
// What a search reads of every node comes first, the children after it.
struct SSSTreeNode {
	int iNumChildren;
	uint64_t uiChildMask;    // bit i set when apChildren[i] is
	SSSTreeElement **ppSub;  // EArray: a suffix (not the whole name) ends here
	SSSTreeElement **ppFull; // EArray: the whole name ends here
	SSSTreeNode *apChildren[SSS_ALPHABET_SIZE];
};

typedef struct SSSTree {
	int iMinLength;
	SSSTreeNode *pRoot;
	uint8_t bIntPayload;
} SSSTree;

// Restricted collection modes.
typedef enum SSSTreeSearchMode {
	SSSTreeSearch_Exact = 0,     // whole names equal to the text
	SSSTreeSearch_SubString = 1, // names holding the text
	SSSTreeSearch_Prefix = 2,    // names beginning with the text
	SSSTreeSearch_Suffix = 3,    // names ending with the text
} SSSTreeSearchMode;

// True to take the payload.
typedef bool (*SSSTreeFilter)(void *pPayload, void *pFilterData);

// Fills the byte-to-index table (also done on the first tree's creation).
void SSSTree_InitAlphabet(void);
// The alphabet index of a byte, -1 when outside it.
int SSSTree_AlphabetIndex(unsigned char c);
// *pestrOut (created when NULL, else cleared) receives the normal form.
void SSSTree_NormalizeName(const char *pchName, char **pestrOut);

SSSTree *SSSTree_Create(int iMinLength);
SSSTree *SSSTreeInt_Create(int iMinLength);
// Frees the nodes and elements; the payloads stay the caller's.
void SSSTree_Destroy(SSSTree *pTree);

// False when the normal form is shorter than the minimum.
bool SSSTree_AddElement(SSSTree *pTree, const char *pchName, void *pPayload);
bool SSSTreeInt_AddElement(SSSTree *pTree, const char *pchName, int iPayload);
// True when an item of that name and payload was removed.
bool SSSTree_RemoveElement(SSSTree *pTree, const char *pchName, void *pPayload);
bool SSSTreeInt_RemoveElement(SSSTree *pTree, const char *pchName, int iPayload);

// Appends the payload of every item whose normal name equals the text's.
void SSSTree_FindElementsByPreciseName(SSSTree *pTree, const char *pchName, void ***peaOut);
// Whether the payload is filed under exactly that name.
bool SSSTree_FindPreciseElement(SSSTree *pTree, const char *pchName, void *pPayload);
// The same with a name already in normal form.
bool SSSTree_FindPreciseElement_InternalizedString(SSSTree *pTree, const char *pchNormalName, void *pPayload);
// Appends every payload whose name holds the text, each once.
void SSSTree_FindElementsBySubString(SSSTree *pTree, const char *pchText, void ***peaOut);
// Collects by mode through the filter (NULL takes all); stops when *peaOut
// holds iLimit items (iLimit > 0) and then returns true.
bool SSSTree_FindElementsWithRestrictions(SSSTree *pTree, const char *pchText, void ***peaOut,
	SSSTreeSearchMode eMode, int iLimit, SSSTreeFilter pfnFilter, void *pFilterData);
// The same for integer payloads (the filter sees the integer as a pointer).
bool SSSTreeInt_FindElementsWithRestrictions(SSSTree *pTree, const char *pchText, int **peaiOut,
	SSSTreeSearchMode eMode, int iLimit, SSSTreeFilter pfnFilter, void *pFilterData);

// Prints every node's lists with the path leading to it.
void SSSTree_Dump(SSSTree *pTree);

#ifdef __cplusplus
}
#endif
