// The small markup parser (see sm_parser.h).
#include "sm_parser.h"

#include <string.h>

#include "Color.h"
#include "autorun.h"
#include "earray.h"
#include "faststring.h"
#include "memorypool.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "superassert.h"
#include "threadutil.h"
#include "timing.h"
#include "timing_profiler.h"
#include "utils.h"

// Turns marked-up text into callbacks: one pass over the text hands plain runs to the text handler
// and known tags to their table row's handler, and each tag handler chooses the context for what
// follows. The parser itself makes only the root container; handlers hang further blocks under it
// with the append calls. Blocks come from one shared pool made at first use, and destroying the
// root frees the whole tree. The attribute lookups work on the array a tag handler receives, while
// the colour hook is process-wide.
AUTO_MEMBUDGET("UISystem");

// ---- blocks -------------------------------------------------------------------------------

static MemoryPool *memPoolSMBlock;
static volatile int32_t sPoolGuard;

static SMBlock *allocBlock(int hasBlocks)
{
	if (onceGuardBegin(&sPoolGuard)) {
		memPoolSMBlock = createMemoryPoolNamed("SMBlock");
		initMemoryPool(memPoolSMBlock, sizeof(SMBlock), 64);
		mpSetMode(memPoolSMBlock, MP_FLAG_MODE);
		onceGuardEnd(&sPoolGuard);
	}
	assertmsg(memPoolSMBlock, "Memory pool is not initialized.");
	if (!memPoolSMBlock)
		return NULL;
	SMBlock *pBlock = (SMBlock *)mpAlloc(memPoolSMBlock);
	if (pBlock) {
		// The field is one bit wide, so the flag is reduced to 0 or 1; assigning 2 directly would
		// store 0.
		pBlock->bHasBlocks = hasBlocks ? 1 : 0;
		// -1 marks a block without a tag; a zero left by the pool would mean row 0 of the tag
		// table.
		pBlock->iType = -1;
	}
	return pBlock;
}

SMBlock *sm_AllocBlock(void)
{
	return allocBlock(0);
}

SMBlock *sm_AllocContainer(void)
{
	return allocBlock(1);
}

// From here on the parent owns the block and frees it in sm_DestroyBlock, so a block may hang
// under one container at most.
void sm_AppendBlock(SMBlock *pBlockParent, SMBlock *pBlock)
{
	assert(pBlockParent->bHasBlocks);
	if (!pBlockParent->bHasBlocks || !pBlock)
		return;
	pBlock->pParent = pBlockParent;
	eaPush(&pBlockParent->ppBlocks, pBlock);
}

static SMBlock *appendNew(SMBlock *pBlockParent, int hasBlocks, int iSize)
{
	SMBlock *pBlock = allocBlock(hasBlocks);
	if (!pBlock)
		return NULL;
	if (iSize > 0) {
		pBlock->pv = hkCalloc(1, (size_t)iSize);
		pBlock->bFreeOnDestroy = 1;
	}
	sm_AppendBlock(pBlockParent, pBlock);
	return pBlock;
}

SMBlock *sm_AppendNewBlock(SMBlock *pBlockParent)
{
	return appendNew(pBlockParent, 0, 0);
}

SMBlock *sm_AppendNewBlockWithData(SMBlock *pBlockParent, int iSize)
{
	return appendNew(pBlockParent, 0, iSize);
}

SMBlock *sm_AppendNewContainer(SMBlock *pBlockParent)
{
	return appendNew(pBlockParent, 1, 0);
}

SMBlock *sm_AppendNewContainerWithData(SMBlock *pBlockParent, int iSize)
{
	return appendNew(pBlockParent, 1, iSize);
}

// The parent's array is not touched: a block destroyed on its own must first be taken out of its
// parent's ppBlocks, or the parent would free it again.
void sm_DestroyBlock(SMBlock *pBlock)
{
	if (!pBlock)
		return;
	if (pBlock->bHasBlocks) {
		for (int i = 0; i < eaSize(&pBlock->ppBlocks); i++)
			sm_DestroyBlock(pBlock->ppBlocks[i]);
	}
	eaDestroy(&pBlock->ppBlocks);
	if (pBlock->bFreeOnDestroy && pBlock->pv)
		hkFree(pBlock->pv);
	mpFree(memPoolSMBlock, pBlock);
}

// ---- parsing ------------------------------------------------------------------------------

static bool isBlank(char c)
{
	return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The name is a slice of the text without a terminator, so lengths are compared before characters:
// the row "b" does not match the slice "br". An empty name, as in "<>" or "< b>", gives -1 and
// stays text.
static int findTag(const SMTagDef *pTags, const char *name, int len)
{
	if (!pTags || len <= 0)
		return -1;
	for (int i = 0; pTags[i].pchName; i++)
		if ((int)strlen(pTags[i].pchName) == len && fast_strnicmp(pTags[i].pchName, name, (size_t)len) == 0)
			return i;
	return -1;
}

static int findParam(const SMAttribute *attrs, const char *word, int len)
{
	if (len <= 0)
		return -1;
	for (int i = 0; i < SM_MAX_PARAMS; i++)
		if (attrs[i].pchName && (int)strlen(attrs[i].pchName) == len
			&& fast_strnicmp(attrs[i].pchName, word, (size_t)len) == 0)
			return i;
	return -1;
}

// Copies at most SM_MAX_VALUE_LEN bytes of the value into buffer i and makes
// it the attribute's value; a value for no attribute is dropped.
static void setParam(SMAttribute *attrs, char (*buffers)[128], int i, const char *value, int len)
{
	if (i < 0)
		return;
	if (len > SM_MAX_VALUE_LEN)
		len = SM_MAX_VALUE_LEN;
	memcpy(buffers[i], value, (size_t)len);
	buffers[i][len] = 0;
	// The value points into buffers local to sm_ParseText, so a handler that needs it after
	// returning must copy it.
	attrs[i].pchValue = buffers[i];
}

// Reads the attributes of a known tag from p (just after its name) and
// returns the position after the tag's '>' (or the end of the text).
static const char *readAttributes(const char *p, SMAttribute *attrs, char (*buffers)[128])
{
	// Each round takes a word up to '=' or '>' and, after '=', its value. The word may contain
	// blanks: in "<a x y=1>" the name looked up is "x y".
	for (;;) {
		while (isBlank(*p))
			p++;
		const char *word = p;
		while (*p && *p != '>' && *p != '=')
			p++;
		if (*p != '=') {
			// The tag ends: a lone word is the value of the first attribute.
			int len = (int)(p - word);
			// Blanks before '>' do not belong to the value: "<color red >" gives the first
			// attribute "red".
			while (len > 0 && isBlank(word[len - 1]))
				len--;
			if (len > 0)
				setParam(attrs, buffers, 0, word, len);
			return *p ? p + 1 : p;
		}
		int wordLen = (int)(p - word);
		while (wordLen > 0 && isBlank(word[wordLen - 1]))
			wordLen--;
		// An unknown name gives -1; its value is still read below to keep the position right, and
		// setParam drops it.
		int param = findParam(attrs, word, wordLen);
		p++; // '='
		// The value must follow '=' directly; quotes allow blanks and '>' inside it.
		if (*p == '"' || *p == '\'') {
			char quote = *p++;
			const char *value = p;
			while (*p && *p != quote)
				p++;
			setParam(attrs, buffers, param, value, (int)(p - value));
			if (*p)
				p++; // the closing quote
			if (isBlank(*p))
				continue;
			// Whatever is glued to the closing quote is skipped up to '>': after x="1"y=2 the y is
			// not read.
			while (*p && *p != '>')
				p++;
			return *p ? p + 1 : p;
		}
		const char *value = p;
		while (*p && *p != '>' && !isBlank(*p))
			p++;
		setParam(attrs, buffers, param, value, (int)(p - value));
		if (*p == '>')
			return p + 1;
		if (!*p)
			return p;
	}
}

// Tags are not paired here: a closing tag such as "/b" needs a table row of its own, and structure
// comes only from the contexts the handlers return. The text handler also gets runs of length 0,
// for instance between two adjacent tags, and must go by the length because the run is not
// terminated.
void *sm_ParseText(void *pContext, const char *pchText, const SMTagDef *pTags, int bStrict, SMTextHandler pfnText)
{
	PERFINFO_AUTO_START_FUNC();
	void *pInitial = pContext;
	void *pCur = pContext;
	const char *p = pchText ? pchText : "";
	for (;;) {
		const char *run = p;
		while (*p && *p != '<')
			p++;
		if (pfnText)
			pfnText(pCur, run, (int)(p - run));
		if (!*p)
			break;
		// p is at '<'.
		const char *close = strchr(p, '>');
		if (!close) {
			// Markup never closed: the rest is text.
			if (pfnText)
				pfnText(pCur, p, (int)strlen(p));
			break;
		}
		const char *name = p + 1;
		const char *nameEnd = name;
		while (*nameEnd && *nameEnd != '>' && !isBlank(*nameEnd))
			nameEnd++;
		int iTag = findTag(pTags, name, (int)(nameEnd - name));
		if (iTag < 0 || (bStrict && !pTags[iTag].bStrict)) {
			if (pfnText)
				pfnText(pCur, p, (int)(close - p + 1));
			p = close + 1;
			continue;
		}
		SMAttribute attrs[SM_MAX_PARAMS];
		char buffers[SM_MAX_PARAMS][128];
		// The handler works on a fresh copy of the row's defaults, so omitted attributes keep the
		// table's values and changes do not reach the table.
		memcpy(attrs, pTags[iTag].aDefaults, sizeof(attrs));
		// The end of a known tag is found anew instead of taken from close, because a quoted value
		// may contain '>'.
		p = readAttributes(nameEnd, attrs, buffers);
		if (pTags[iTag].pfnHandler) {
			void *pNext = pTags[iTag].pfnHandler(pCur, iTag, attrs);
			// A handler that returns NULL, typically for a closing tag, drops back to the initial
			// context and not to the previous one.
			pCur = pNext ? pNext : pInitial;
		}
	}
	PERFINFO_AUTO_STOP();
	return pInitial;
}

SMBlock *sm_Parse(const char *pchText, const SMTagDef *pTags, int bStrict, SMRootHandler pfnRoot,
	SMTextHandler pfnText)
{
	PERFINFO_AUTO_START_FUNC();
	SMBlock *pRoot = sm_AllocContainer();
	if (pRoot)
		pRoot->iType = -1;
	void *pContext = pfnRoot ? pfnRoot(pRoot) : pRoot;
	sm_ParseText(pContext, pchText, pTags, bStrict, pfnText);
	PERFINFO_AUTO_STOP();
	return pRoot;
}

// ---- attributes ---------------------------------------------------------------------------

SMAttribute *sm_FindAttribute(SMAttribute *pAttributes, const char *pchName)
{
	if (!pAttributes || !pchName)
		return NULL;
	for (int i = 0; i < SM_MAX_PARAMS; i++)
		if (pAttributes[i].pchName && utils_stricmp(pAttributes[i].pchName, pchName) == 0)
			return &pAttributes[i];
	return NULL;
}

// NULL can also mean that the attribute is listed but has no default and was not given in the tag.
const char *sm_GetAttribute(SMAttribute *pAttributes, const char *pchName)
{
	SMAttribute *attr = sm_FindAttribute(pAttributes, pchName);
	return attr ? attr->pchValue : NULL;
}

int sm_FindNamedValue(const SMNamedValue *pValues, const char *pchName, int iDefault)
{
	if (!pValues || !pchName)
		return iDefault;
	for (int i = 0; pValues[i].pchName; i++)
		if (utils_stricmp(pValues[i].pchName, pchName) == 0)
			return pValues[i].iValue;
	return iDefault;
}

static const SMNamedValue sAlignments[] = {
	{"none", 0}, {"left", 1}, {"right", 2}, {"center", 3}, {"middle", 3},
	{"top", 4}, {"bottom", 5}, {"both", 6}, {NULL, 0},
};

int sm_GetAlignment(SMAttribute *pAttributes, const char *pchName)
{
	return sm_FindNamedValue(sAlignments, sm_GetAttribute(pAttributes, pchName), 0);
}

static SMColorHook sColorHook;

void sm_SetColorHook(SMColorHook pfnHook)
{
	sColorHook = pfnHook;
}

uint32_t sm_GetColor(SMAttribute *pAttributes, const char *pchName)
{
	const char *value = sm_GetAttribute(pAttributes, pchName);
	if (!value)
		return 0xff;
	if (value[0] == '#') {
		uint32_t v = 0;
		int digits = 0;
		// Each hex digit shifts in four bits: "#FF8000" collects 0xFF8000 from six digits and
		// returns 0xFF8000FF, while eight digits already carry the alpha. A lone '#' gives 0xff.
		for (const char *p = value + 1; hexDigitValue(*p) >= 0; p++, digits++)
			v = (v << 4) | (uint32_t)hexDigitValue(*p);
		return digits <= 6 ? (v << 8) | 0xff : v;
	}
	// Only named colours pass through the hook; hex and missing values have returned by now.
	uint32_t color = (uint32_t)colorGetByName(value);
	return sColorHook ? sColorHook(color) : color;
}

// ---- dump ---------------------------------------------------------------------------------

static void dumpIndent(int iDepth)
{
	for (int i = 0; i < iDepth; i++)
		printf_timed("  ");
}

void sm_DumpBlock(SMBlock *pBlock, int iDepth, const SMTagDef *pTags)
{
	if (!pBlock)
		return;
	dumpIndent(iDepth);
	const char *tagName = NULL;
	// iType serves as a row index, so pTags must be the table the tree was built with; without a
	// table the bare number is printed.
	if (pBlock->iType >= 0 && pTags)
		tagName = pTags[pBlock->iType].pchName;
	if (tagName)
		printf_timed("%-6.6s: ", tagName);
	else if (pBlock->iType == -1)
		printf_timed("block: ");
	else
		printf_timed("%-3d: ", pBlock->iType);
	if (tagName && pBlock->pv && (!strcmp(tagName, "text") || !strcmp(tagName, "img"))) {
		char quoted[50];
		quick_sprintf(quoted, sizeof(quoted), "\"%.30s\"", (const char *)pBlock->pv);
		printf_timed("%-30.30s (0x%08p)", quoted, pBlock->pv);
	}
	printf_timed("  (%dx%d)", pBlock->iWidth, pBlock->iHeight);
	printf_timed("  (%dx%d)", pBlock->sMinWidth, pBlock->sMinHeight);
	printf_timed("  (%d, %d)", pBlock->sX, pBlock->sY);
	printf_timed("\n");
	if (pBlock->bHasBlocks) {
		dumpIndent(iDepth);
		printf_timed("{\n");
		for (int i = 0; i < eaSize(&pBlock->ppBlocks); i++)
			sm_DumpBlock(pBlock->ppBlocks[i], iDepth + 1, pTags);
		dumpIndent(iDepth);
		printf_timed("}\n");
	}
}
