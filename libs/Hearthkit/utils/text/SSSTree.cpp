// The substring search tree (see SSSTree.h).
#include "SSSTree.h"

#include <string.h>

#include <atomic>

#include "earray.h"
#include "estring.h"
#include "memorypool.h"
#include "memtrack.h"
#include "superassert.h"
#include "threadutil.h"
#include "timing.h"
#include "timing_profiler.h"

static const char sSSSAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
static signed char sAlphabetIndex[256];
static volatile int32_t sAlphabetGuard;

static MemoryPool *memPoolSSSTreeNode;
static MemoryPool *memPoolSSSTreeElement;
static volatile int32_t sPoolGuard;

static std::atomic<uint32_t> sSearchStamp;

void SSSTree_InitAlphabet(void)
{
	if (!onceGuardBegin(&sAlphabetGuard))
		return;
	assert(36 == strlen(sSSSAlphabet));
	memset(sAlphabetIndex, -1, sizeof(sAlphabetIndex));
	for (int i = 0; sSSSAlphabet[i]; i++) {
		char c = sSSSAlphabet[i];
		assertmsg(!(c >= 'a' && c <= 'z'), "The search tree's alphabet must be upper case");
		sAlphabetIndex[(unsigned char)c] = (signed char)i;
	}
	onceGuardEnd(&sAlphabetGuard);
}

int SSSTree_AlphabetIndex(unsigned char c)
{
	SSSTree_InitAlphabet();
	return sAlphabetIndex[c];
}

void SSSTree_NormalizeName(const char *pchName, char **pestrOut)
{
	SSSTree_InitAlphabet();
	if (!*pestrOut)
		estrCreate(pestrOut);
	else
		estrClear(pestrOut);
	if (!pchName)
		return;
	for (const unsigned char *p = (const unsigned char *)pchName; *p; p++) {
		unsigned char c = *p;
		if (c >= 'a' && c <= 'z')
			c = (unsigned char)(c - 'a' + 'A');
		if (sAlphabetIndex[c] >= 0)
			estrConcatChar(pestrOut, (char)c, 1);
	}
}

static void initPools(void)
{
	if (!onceGuardBegin(&sPoolGuard))
		return;
	memPoolSSSTreeNode = createMemoryPoolNamed("SSSTreeNode");
	initMemoryPool(memPoolSSSTreeNode, sizeof(SSSTreeNode), 1024);
	mpSetMode(memPoolSSSTreeNode, MP_FLAG_MODE);
	memPoolSSSTreeElement = createMemoryPoolNamed("SSSTreeElement");
	initMemoryPool(memPoolSSSTreeElement, sizeof(SSSTreeElement), 1024);
	mpSetMode(memPoolSSSTreeElement, MP_FLAG_MODE);
	onceGuardEnd(&sPoolGuard);
}

static SSSTreeNode *newNode(void)
{
	return (SSSTreeNode *)mpAlloc(memPoolSSSTreeNode);
}

static void freeNode(SSSTreeNode *node)
{
	eaDestroy(&node->ppSub);
	eaDestroy(&node->ppFull);
	mpFree(memPoolSSSTreeNode, node);
}

static uint32_t nextStamp(void)
{
	uint32_t stamp = ++sSearchStamp;
	if (!stamp)
		stamp = ++sSearchStamp;
	return stamp;
}

// A normalised copy on the caller's stack frame (the EString lives there).
struct NormalName {
	char *estr = NULL;
	char storage[256 + 14];
	NormalName(const char *name)
	{
		estrFrameInit(&estr, storage, sizeof(storage));
		SSSTree_NormalizeName(name, &estr);
	}
	~NormalName() { estrDestroy(&estr); }
	int length() const { return (int)estrLength(&estr); }
};

static SSSTree *createTree(int iMinLength, bool isInt)
{
	SSSTree_InitAlphabet();
	initPools();
	SSSTree *tree = (SSSTree *)hkCalloc(1, sizeof(SSSTree));
	tree->iMinLength = iMinLength < 0 ? 0 : iMinLength;
	tree->bIntPayload = isInt ? 1 : 0;
	return tree;
}

SSSTree *SSSTree_Create(int iMinLength)
{
	return createTree(iMinLength, false);
}

SSSTree *SSSTreeInt_Create(int iMinLength)
{
	return createTree(iMinLength, true);
}

static void destroyNode(SSSTreeNode *node)
{
	for (int i = 0; i < SSS_ALPHABET_SIZE; i++)
		if (node->apChildren[i])
			destroyNode(node->apChildren[i]);
	// Every element is on exactly one FULL list: its whole name's.
	for (int i = 0; i < eaSize(&node->ppFull); i++)
		mpFree(memPoolSSSTreeElement, node->ppFull[i]);
	freeNode(node);
}

void SSSTree_Destroy(SSSTree *pTree)
{
	if (!pTree)
		return;
	if (pTree->pRoot)
		destroyNode(pTree->pRoot);
	hkFree(pTree);
}

// ---- adding and removing ------------------------------------------------------------------

static bool addElement(SSSTree *pTree, const char *pchName, void *pPayload)
{
	NormalName name(pchName);
	int len = name.length();
	if (len < pTree->iMinLength)
		return false;
	SSSTreeElement *element = (SSSTreeElement *)mpAlloc(memPoolSSSTreeElement);
	element->pPayload = pPayload;
	if (!pTree->pRoot)
		pTree->pRoot = newNode();
	for (int i = 0; i <= len - pTree->iMinLength; i++) {
		SSSTreeNode *node = pTree->pRoot;
		for (int j = i; j < len; j++) {
			int c = sAlphabetIndex[(unsigned char)name.estr[j]];
			if (!node->apChildren[c]) {
				node->apChildren[c] = newNode();
				node->iNumChildren++;
				node->uiChildMask |= 1ull << c;
			}
			node = node->apChildren[c];
		}
		if (i == 0)
			eaPush(&node->ppFull, element);
		else
			eaPush(&node->ppSub, element);
	}
	return true;
}

bool SSSTree_AddElement(SSSTree *pTree, const char *pchName, void *pPayload)
{
	if (!pTree)
		return false;
	return addElement(pTree, pchName, pPayload);
}

bool SSSTreeInt_AddElement(SSSTree *pTree, const char *pchName, int iPayload)
{
	if (!pTree)
		return false;
	return addElement(pTree, pchName, (void *)(intptr_t)iPayload);
}

// The element of that payload (or, once the whole name gave it, that very
// element: two names may share a payload and a suffix).
static SSSTreeElement *takeFrom(SSSTreeElement ***list, void *pPayload, SSSTreeElement *want)
{
	for (int i = 0; i < eaSize(list); i++)
		if (want ? (*list)[i] == want : (*list)[i]->pPayload == pPayload)
			return (SSSTreeElement *)eaRemove(list, i);
	return NULL;
}

static bool nodeIsEmpty(const SSSTreeNode *node)
{
	return !node->iNumChildren && !eaSize(&node->ppSub) && !eaSize(&node->ppFull);
}

// Takes the element out of the node of one suffix and frees the nodes of its
// path that are left empty (the root excepted).
static SSSTreeElement *removeSuffix(SSSTree *pTree, const char *suffix, int length, bool isFull, void *pPayload,
	SSSTreeElement *want, SSSTreeNode **path)
{
	SSSTreeNode *node = pTree->pRoot;
	path[0] = node;
	for (int j = 0; j < length; j++) {
		node = node->apChildren[sAlphabetIndex[(unsigned char)suffix[j]]];
		if (!node)
			return NULL;
		path[j + 1] = node;
	}
	SSSTreeElement *element = takeFrom(isFull ? &node->ppFull : &node->ppSub, pPayload, want);
	if (!element)
		return NULL;
	for (int j = length; j > 0 && nodeIsEmpty(path[j]); j--) {
		SSSTreeNode *parent = path[j - 1];
		int c = sAlphabetIndex[(unsigned char)suffix[j - 1]];
		parent->apChildren[c] = NULL;
		parent->iNumChildren--;
		parent->uiChildMask &= ~(1ull << c);
		freeNode(path[j]);
	}
	return element;
}

static bool removeElement(SSSTree *pTree, const char *pchName, void *pPayload)
{
	PERFINFO_AUTO_START("SSSTree_RemoveElement");
	NormalName name(pchName);
	int len = name.length();
	if (len < pTree->iMinLength || !pTree->pRoot) {
		PERFINFO_AUTO_STOP();
		return false;
	}
	SSSTreeNode *stackPath[257];
	SSSTreeNode **path = len < 256 ? stackPath : (SSSTreeNode **)hkCalloc((size_t)len + 1, sizeof(SSSTreeNode *));
	// The whole name first: when it is not filed, nothing changes.
	SSSTreeElement *pElement = removeSuffix(pTree, name.estr, len, true, pPayload, NULL, path);
	if (pElement) {
		for (int i = 1; i <= len - pTree->iMinLength; i++) {
			SSSTreeElement *pTempElement = removeSuffix(pTree, name.estr + i, len - i, false, pPayload, pElement, path);
			assert(pTempElement);
			assert(pElement == pTempElement);
		}
		mpFree(memPoolSSSTreeElement, pElement);
		if (nodeIsEmpty(pTree->pRoot)) {
			freeNode(pTree->pRoot);
			pTree->pRoot = NULL;
		}
	}
	if (path != stackPath)
		hkFree(path);
	PERFINFO_AUTO_STOP();
	return pElement != NULL;
}

bool SSSTree_RemoveElement(SSSTree *pTree, const char *pchName, void *pPayload)
{
	return pTree && removeElement(pTree, pchName, pPayload);
}

bool SSSTreeInt_RemoveElement(SSSTree *pTree, const char *pchName, int iPayload)
{
	return pTree && removeElement(pTree, pchName, (void *)(intptr_t)iPayload);
}

// ---- searching ----------------------------------------------------------------------------

static SSSTreeNode *findNode(const SSSTree *pTree, const char *normal, int length)
{
	SSSTreeNode *node = pTree->pRoot;
	for (int j = 0; node && j < length; j++)
		node = node->apChildren[sAlphabetIndex[(unsigned char)normal[j]]];
	return node;
}

struct Collector {
	void ***peaOut;
	int **peaiOut;
	int limit;
	SSSTreeFilter filter;
	void *filterData;
	uint32_t stamp;
	int count() const { return peaOut ? eaSize(peaOut) : ea32Size(peaiOut); }
};

// Takes the unstamped elements of a list; true when the limit was reached.
static bool collectList(Collector *c, SSSTreeElement **list)
{
	for (int i = 0; i < eaSize(&list); i++) {
		SSSTreeElement *element = list[i];
		if (element->uiStamp == c->stamp)
			continue;
		if (c->filter && !c->filter(element->pPayload, c->filterData))
			continue;
		element->uiStamp = c->stamp;
		if (c->peaOut)
			eaPush(c->peaOut, element->pPayload);
		else
			ea32Push(c->peaiOut, (int)(intptr_t)element->pPayload);
		if (c->limit > 0 && c->count() >= c->limit)
			return true;
	}
	return false;
}

static bool collectTree(Collector *c, SSSTreeNode *node, bool withSub)
{
	if (collectList(c, node->ppFull))
		return true;
	if (withSub && collectList(c, node->ppSub))
		return true;
	// The children in alphabet order, through the mask.
	for (uint64_t mask = node->uiChildMask; mask; mask &= mask - 1)
		if (collectTree(c, node->apChildren[__builtin_ctzll(mask)], withSub))
			return true;
	return false;
}

static bool collect(SSSTree *pTree, const char *pchText, Collector *c, SSSTreeSearchMode eMode)
{
	if (!pTree)
		return false;
	NormalName text(pchText);
	int len = text.length();
	if (len < pTree->iMinLength)
		return false;
	SSSTreeNode *node = findNode(pTree, text.estr, len);
	if (!node)
		return false;
	if (c->limit > 0 && c->count() >= c->limit)
		return true;
	c->stamp = nextStamp();
	switch (eMode) {
	case SSSTreeSearch_Exact: return collectList(c, node->ppFull);
	case SSSTreeSearch_SubString: return collectTree(c, node, true);
	case SSSTreeSearch_Prefix: return collectTree(c, node, false);
	case SSSTreeSearch_Suffix: return collectList(c, node->ppFull) || collectList(c, node->ppSub);
	}
	return false;
}

void SSSTree_FindElementsByPreciseName(SSSTree *pTree, const char *pchName, void ***peaOut)
{
	PERFINFO_AUTO_START_FUNC();
	if (pTree) {
		NormalName name(pchName);
		SSSTreeNode *node = name.length() >= pTree->iMinLength ? findNode(pTree, name.estr, name.length()) : NULL;
		for (int i = 0; node && i < eaSize(&node->ppFull); i++)
			eaPush(peaOut, node->ppFull[i]->pPayload);
	}
	PERFINFO_AUTO_STOP();
}

static bool findPrecise(SSSTree *pTree, const char *normal, int length, void *pPayload)
{
	if (!pTree || length < pTree->iMinLength)
		return false;
	SSSTreeNode *node = findNode(pTree, normal, length);
	for (int i = 0; node && i < eaSize(&node->ppFull); i++)
		if (node->ppFull[i]->pPayload == pPayload)
			return true;
	return false;
}

bool SSSTree_FindPreciseElement(SSSTree *pTree, const char *pchName, void *pPayload)
{
	PERFINFO_AUTO_START_FUNC();
	NormalName name(pchName);
	bool found = findPrecise(pTree, name.estr, name.length(), pPayload);
	PERFINFO_AUTO_STOP();
	return found;
}

bool SSSTree_FindPreciseElement_InternalizedString(SSSTree *pTree, const char *pchNormalName, void *pPayload)
{
	PERFINFO_AUTO_START_FUNC();
	SSSTree_InitAlphabet();
	// A text outside the alphabet cannot be a normal name.
	int len = 0;
	bool normal = pchNormalName != NULL;
	for (const char *p = pchNormalName; normal && *p; p++, len++)
		normal = sAlphabetIndex[(unsigned char)*p] >= 0;
	bool found = normal && findPrecise(pTree, pchNormalName, len, pPayload);
	PERFINFO_AUTO_STOP();
	return found;
}

void SSSTree_FindElementsBySubString(SSSTree *pTree, const char *pchText, void ***peaOut)
{
	PERFINFO_AUTO_START_FUNC();
	Collector c = {peaOut, NULL, 0, NULL, NULL, 0};
	collect(pTree, pchText, &c, SSSTreeSearch_SubString);
	PERFINFO_AUTO_STOP();
}

bool SSSTree_FindElementsWithRestrictions(SSSTree *pTree, const char *pchText, void ***peaOut,
	SSSTreeSearchMode eMode, int iLimit, SSSTreeFilter pfnFilter, void *pFilterData)
{
	PERFINFO_AUTO_START_FUNC();
	Collector c = {peaOut, NULL, iLimit, pfnFilter, pFilterData, 0};
	bool full = collect(pTree, pchText, &c, eMode);
	PERFINFO_AUTO_STOP();
	return full;
}

bool SSSTreeInt_FindElementsWithRestrictions(SSSTree *pTree, const char *pchText, int **peaiOut,
	SSSTreeSearchMode eMode, int iLimit, SSSTreeFilter pfnFilter, void *pFilterData)
{
	PERFINFO_AUTO_START_FUNC();
	Collector c = {NULL, peaiOut, iLimit, pfnFilter, pFilterData, 0};
	bool full = collect(pTree, pchText, &c, eMode);
	PERFINFO_AUTO_STOP();
	return full;
}

// ---- dump ---------------------------------------------------------------------------------

static void dumpNode(const SSSTreeNode *node, char **path)
{
	for (int i = 0; i < eaSize(&node->ppFull); i++)
		printf_timed("%s: (FULL) %p\n", *path, node->ppFull[i]->pPayload);
	for (int i = 0; i < eaSize(&node->ppSub); i++)
		printf_timed("%s: (SUB) %p\n", *path, node->ppSub[i]->pPayload);
	for (int i = 0; i < SSS_ALPHABET_SIZE; i++) {
		if (!node->apChildren[i])
			continue;
		estrConcatChar(path, sSSSAlphabet[i], 1);
		dumpNode(node->apChildren[i], path);
		estrSetSize(path, estrLength(path) - 1);
	}
}

void SSSTree_Dump(SSSTree *pTree)
{
	printf_timed("\n\nTree state:\n");
	if (!pTree || !pTree->pRoot) {
		printf_timed("Tree is empty\n");
		return;
	}
	char *path = NULL;
	estrCreate(&path);
	dumpNode(pTree->pRoot, &path);
	estrDestroy(&path);
}
