// Struct and field comparison, column matching and compact copies (see
// structcompare.h).
#include "structcompare.h"

#include <string.h>

#include "earray.h"
#include "error.h"
#include "faststring.h"
#include "parsetableinfo.h"
#include "structmemory.h"
#include "superassert.h"
#include "textparserdispatch.h"
#include "tokenstoreloops.h"

// ---- comparison ------------------------------------------------------------------------

int StructCompare(ParseTable *pti, const void *a, const void *b, uint32_t flags, uint64_t include, uint64_t mask)
{
	// Two nulls count as equal. A null a sorts before any struct (-1) and a null b after it (1),
	// so a caller can use the result for ordering.
	if (!a || !b) {
		if (a == b)
			return 0;
		return a ? 1 : -1;
	}
	if (flags & STRUCTCOMPARE_DIRTY_ONLY) {
		// The dirty byte is read from b alone. When it is present and zero, the structs count as
		// equal without a look at a single column. When the byte can't be read, the full
		// comparison runs.
		uint8_t dirty = 0;
		if (ParserGetDirtyByte(pti, b, &dirty) && !dirty)
			return 0;
	}
	// With STRUCTCOMPARE_SUBTREE the mask no longer excludes: its bits join the include bits, and
	// a column must carry the whole set to be inside the subtree.
	uint64_t subtree = include | mask;
	for (int i = 0; !ParseTableRowIsTerminator(&pti[i]); i++) {
		if (ParseTableRowIsHeader(pti, i))
			continue;
		uint64_t type = pti[i].type;
		uint32_t code = TOK_GET_TYPE(type);
		if (code == TOK_END)
			break;
		if (type & TOK_REDUNDANTNAME)
			continue;
		// A column needs all include bits to stay, whereas in the test below a single mask bit is
		// enough to exclude it.
		if (include && (type & include) != include)
			continue;
		uint32_t colFlags = flags;
		uint64_t colMask = mask;
		if (!(flags & STRUCTCOMPARE_SUBTREE)) {
			if (type & mask)
				continue;
		} else if (subtree && (type & subtree) != subtree) {
			// Outside the subtree: only sub-structs are searched further.
			if (code != TOK_STRUCT_X && code != TOK_POLYMORPH_X)
				continue;
		} else {
			// Inside: the whole column counts.
			colFlags &= ~(uint32_t)STRUCTCOMPARE_SUBTREE;
			// The flag and the mask are dropped together, so the fields below a matching column
			// need not carry the subtree bits themselves.
			colMask = 0;
		}
		if (!TokenStoreColumnMayDiffer(pti, i, a, b))
			continue;
		// The first column that differs decides the result, so the order of the table rows sets
		// the sort order.
		int r = field_compare(pti, i, a, b, 0, colFlags, include, colMask);
		if (r)
			return r;
	}
	return 0;
}

int FieldCompare(ParseTable *pti, int column, const void *a, const void *b, uint32_t flags, uint32_t includeLo,
	uint32_t includeHi, uint32_t excludeLo, uint32_t excludeHi)
{
	// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
	uint64_t include = ((uint64_t)includeHi << 32) | includeLo;
	uint64_t exclude = ((uint64_t)excludeHi << 32) | excludeLo;
	return field_compare(pti, column, a, b, 0, flags, include, exclude);
}

// ---- column matching ------------------------------------------------------------------

void ParserColumnGetNames(ParseTable *pti, int column, const char ***names)
{
	const ParseTable *col = &pti[column];
	// The column's own name goes in first, so even the kinds that return early below yield one
	// name.
	eaPush(names, col->name);
	uint32_t code = TOK_GET_TYPE(col->type);
	if (code == TOK_IGNORE || code == TOK_START || code == TOK_END || code == TOK_COMMAND)
		return;
	for (int i = 0; !ParseTableRowIsTerminator(&pti[i]); i++) {
		if (i == column || ParseTableRowIsHeader(pti, i) || !(pti[i].type & TOK_REDUNDANTNAME))
			continue;
		if (TOK_GET_TYPE(pti[i].type) != code || pti[i].storeoffset != col->storeoffset)
			continue;
		// Bit fields can share one store offset, so the param must agree as well before a row
		// counts as another name for this bit.
		if (code == TOK_BIT && pti[i].param != col->param)
			continue;
		eaPush(names, pti[i].name);
	}
}

int ParserFindMatchingColumn(ParseTable *ptiA, int column, ParseTable *ptiB)
{
	const char **namesA = NULL;
	const char **namesB = NULL;
	ParserColumnGetNames(ptiA, column, &namesA);
	int found = -1;
	// A second match ends the outer loop and turns the result into -1, because an ambiguous column
	// must not be picked silently.
	bool multiple = false;
	for (int j = 0; !ParseTableRowIsTerminator(&ptiB[j]) && !multiple; j++) {
		if (ParseTableRowIsHeader(ptiB, j) || (ptiB[j].type & TOK_REDUNDANTNAME))
			continue;
		eaClear(&namesB);
		ParserColumnGetNames(ptiB, j, &namesB);
		bool match = false;
		for (int a = 0; a < eaSize(&namesA) && !match; a++)
			for (int b = 0; b < eaSize(&namesB) && !match; b++)
				match = namesA[a] && namesB[b] && fast_stricmp(namesA[a], namesB[b]) == 0;
		if (!match)
			continue;
		if (found != -1)
			multiple = true;
		found = j;
	}
	eaDestroy(&namesA);
	eaDestroy(&namesB);
	if (multiple) {
		Errorf(1, __FILE__, __LINE__, "%s", "Found multiple columns with matching redundant names between two TPIs");
		return -1;
	}
	return found;
}

bool ParserTypeIsValue(uint32_t typeCode)
{
	if (typeCode < TOK_U8_X || typeCode > TOK_MULTIVAL_X)
		return false;
	switch (typeCode) {
	case TOK_UNUSED1_X:
	case TOK_FUNCTIONCALL_X:
	case TOK_STRUCT_X:
	case TOK_POLYMORPH_X:
	case TOK_STASHTABLE_X: return false;
	}
	return true;
}

// ---- compact copies -------------------------------------------------------------------

void *StructCompress(ParseTable *pti, const void *src, void *dest, CustomMemoryAllocator alloc, void *allocData)
{
	const void *pSrcStruct = src;
	void *pDestStruct = dest;
	int iSize = ParserGetTableSize(pti);
	// Going on would allocate nothing, or re-home the source into itself (its
	// owned blocks lost).
	// clang-format off
	if (!(pDestStruct || iSize)) {
		assert(pDestStruct || iSize);
		return NULL;
	}
	if (!(pSrcStruct != pDestStruct)) {
		assert(pSrcStruct != pDestStruct);
		return pDestStruct;
	}
	// clang-format on
	if (!pDestStruct) {
		pDestStruct = alloc ? alloc(allocData, (size_t)iSize) : StructAlloc(pti, NULL);
		if (!pDestStruct)
			return NULL;
	}
	// This copies the owned pointers too. The loop below then runs field_copystruct on each owned
	// column, while TOK_UNOWNED pointers stay shared with the source. A table of plain data needs
	// nothing more.
	memcpy(pDestStruct, pSrcStruct, (size_t)iSize);
	if (ParserGetTablePlainDataSize(pti))
		return pDestStruct;
	for (int i = 0; !ParseTableRowIsTerminator(&pti[i]); i++) {
		if (ParseTableRowIsHeader(pti, i) || (pti[i].type & (TOK_REDUNDANTNAME | TOK_UNOWNED)))
			continue;
		field_copystruct(pti, &pti[i], i, pDestStruct, pSrcStruct, 0, alloc, allocData);
	}
	return pDestStruct;
}
