// A small parser for the HTML-like markup of formatted texts: plain-text runs
// and tags of the form <name attribute=value ...>. Each tag is looked up in
// the caller's tag table and its handler is called with the parsed
// attributes; callers build a tree of SMBlock records from the callbacks.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SM_MAX_PARAMS 14
// Attribute values keep at most this many characters.
#define SM_MAX_VALUE_LEN 126

typedef struct SMBlock SMBlock;
struct SMBlock {
	// Layout numbers, filled by the users and printed by the dump.
	int32_t iWidth, iHeight;
	int16_t sMinWidth, sMinHeight;
	int16_t sX, sY;
	void *pv;             // data; owned when bFreeOnDestroy
	SMBlock **ppBlocks;   // EArray of children (containers)
	SMBlock *pParent;
	int16_t iType;        // tag index; -1 for a plain block
	uint8_t bFreeOnDestroy : 1;
	uint8_t bHasBlocks : 1;
};

typedef struct SMAttribute {
	const char *pchName;
	const char *pchValue;
} SMAttribute;

// Returns the context for the text after the tag (NULL: the initial one).
typedef void *(*SMTagHandler)(void *pContext, int iTag, SMAttribute *pAttributes);
typedef void (*SMTextHandler)(void *pContext, const char *pchText, int iLength);
// Given the root container, returns the parse's initial context.
typedef void *(*SMRootHandler)(SMBlock *pRoot);

// A row of a tag table; the table ends with a row whose name is NULL.
typedef struct SMTagDef {
	const char *pchName;
	SMTagHandler pfnHandler;
	uint8_t bStrict; // allowed in strict mode
	SMAttribute aDefaults[SM_MAX_PARAMS];
} SMTagDef;

typedef struct SMNamedValue {
	const char *pchName;
	int iValue;
} SMNamedValue;

// Blocks come from the "SMBlock" pool, zeroed.
SMBlock *sm_AllocBlock(void);
SMBlock *sm_AllocContainer(void);
// The parent must be a container; sets the block's parent and appends it.
void sm_AppendBlock(SMBlock *pBlockParent, SMBlock *pBlock);
SMBlock *sm_AppendNewBlock(SMBlock *pBlockParent);
// With size > 0 the block owns a zeroed buffer of that many bytes.
SMBlock *sm_AppendNewBlockWithData(SMBlock *pBlockParent, int iSize);
SMBlock *sm_AppendNewContainer(SMBlock *pBlockParent);
SMBlock *sm_AppendNewContainerWithData(SMBlock *pBlockParent, int iSize);
// Children first, then owned data, then the block.
void sm_DestroyBlock(SMBlock *pBlock);

// Makes a root container (tag index -1), hands it to pfnRoot for the initial
// context, then parses. Returns the root.
SMBlock *sm_Parse(const char *pchText, const SMTagDef *pTags, int bStrict, SMRootHandler pfnRoot,
	SMTextHandler pfnText);
// Parses the whole text; returns the initial context.
void *sm_ParseText(void *pContext, const char *pchText, const SMTagDef *pTags, int bStrict, SMTextHandler pfnText);

// The entry of that name (without regard to case), NULL when absent.
SMAttribute *sm_FindAttribute(SMAttribute *pAttributes, const char *pchName);
// The value of that attribute, NULL when absent.
const char *sm_GetAttribute(SMAttribute *pAttributes, const char *pchName);
// The value of the named entry of a table ended by a NULL name (without
// regard to case); iDefault when absent.
int sm_FindNamedValue(const SMNamedValue *pValues, const char *pchName, int iDefault);
// none 0, left 1, right 2, center and middle 3, top 4, bottom 5, both 6;
// 0 when missing or unknown.
int sm_GetAlignment(SMAttribute *pAttributes, const char *pchName);
// A UI colour number 0xRRGGBBAA: 0xff when missing; "#RRGGBB" opaque,
// "#RRGGBBAA" as written; else a named colour.
uint32_t sm_GetColor(SMAttribute *pAttributes, const char *pchName);
// Converts a named colour's number before sm_GetColor returns it (NULL: none).
typedef uint32_t (*SMColorHook)(uint32_t uiColor);
void sm_SetColorHook(SMColorHook pfnHook);

// Prints the block tree on the console.
void sm_DumpBlock(SMBlock *pBlock, int iDepth, const SMTagDef *pTags);

#ifdef __cplusplus
}
#endif
