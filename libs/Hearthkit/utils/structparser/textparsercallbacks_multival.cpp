// The lifecycle, copy, size and checksum slots of MULTIVAL columns: init,
// destroy, struct copy, field copies, the copy-plan query, the array copy,
// memory use, offsets and the CRC feed. A direct or
// fixed-array element is a MultiVal inside the struct; an earray is a block
// array of 16-byte MultiVals; a MULTIEARRAY holds pointers to pool MultiVals
// (elements may be null). Owned payloads make a copy deep: the copy slots
// never leave two structs sharing one payload.
#include "textparsercallbacks.h"

#include <string.h>

#include "MultiVal.h"
#include "cryptdigest.h"
#include "earray.h"
#include "sharedmemory.h"
#include "superassert.h"
#include "textparser.h"
#include "textparserdispatch.h"
#include "tokenstore.h"
#include "tokenstorearray.h"

namespace {

inline int storageClass(const ParseTable *tpi, int column)
{
	return TokenStoreGetStorageType(tpi[column].type);
}

inline bool inStruct(const ParseTable *tpi, int column)
{
	int cls = storageClass(tpi, column);
	return cls == TOK_STORAGE_DIRECT_SINGLE || cls == TOK_STORAGE_DIRECT_FIXEDARRAY;
}

inline MultiVal ***pointerArray(ParseTable *tpi, int column, const void *structptr)
{
	return (MultiVal ***)((char *)structptr + tpi[column].storeoffset);
}

inline bool isShared(const void *p)
{
	return p && sharedMemoryInUse() && sharedMemoryIsPointerShared(p);
}

} // namespace

uint8_t multival_initstruct(ParseTable *tpi, int column, void *structptr, int index)
{
	if (inStruct(tpi, column))
		return 0; // the element is the struct's own zeroed bytes: NON already
	MultiVal *mv = TokenStoreAllocMultiVal(tpi, column, structptr, index, NULL);
	if (!mv && storageClass(tpi, column) == TOK_STORAGE_INDIRECT_EARRAY) {
		MultiVal ***arr = pointerArray(tpi, column, structptr);
		if (index >= 0 && index < eaSize(arr))
			mv = (*arr)[index] = MultiValCreate();
	}
	if (mv)
		MultiValInitForType(mv, MULTI_NONE, 0);
	return 1;
}

int multival_destroystruct(ParseTable *tpi, ParseTable *ptcc, int column, void *structptr, int index)
{
	(void)ptcc;
	if (!structptr)
		return 1;
	MultiVal *mv = TokenStoreGetMultiVal(tpi, column, structptr, index, NULL);
	if (!mv || isShared(mv))
		return 1;
	if (storageClass(tpi, column) == TOK_STORAGE_INDIRECT_EARRAY) {
		MultiValDestroy(mv);
		(*pointerArray(tpi, column, structptr))[index] = NULL;
	} else {
		MultiValClear(mv);
	}
	return 1;
}

void multival_copystruct(ParseTable *tpi, ParseTable *ptcc, int column, void *dest, const void *src, int index,
	CustomMemoryAllocator alloc, void *allocData)
{
	(void)ptcc;
	const MultiVal *from = TokenStoreGetMultiVal(tpi, column, (void *)src, index, NULL);
	// The byte copy left the source's pointer or payload here: forget it
	// unfreed, then store a copy of its own.
	if (storageClass(tpi, column) == TOK_STORAGE_INDIRECT_EARRAY) {
		MultiVal ***arr = pointerArray(tpi, column, dest);
		if (index < 0 || index >= eaSize(arr))
			return;
		(*arr)[index] = NULL;
		if (from)
			TokenStoreSetMultiVal(tpi, column, dest, index, from, alloc, allocData, NULL, NULL);
		return;
	}
	MultiVal *to = TokenStoreGetMultiVal(tpi, column, dest, index, NULL);
	if (!to)
		return;
	memset(to, 0, sizeof(*to));
	if (from)
		MultiValCopyEx(to, from, alloc, allocData, 0);
}

void multival_copyfield(ParseTable *tpi, ParseTable *ptcc, int column, void *dest, const void *src, int index,
	CustomMemoryAllocator alloc, void *allocData, uint64_t include, uint64_t exclude)
{
	(void)ptcc, (void)include, (void)exclude;
	const MultiVal *from = TokenStoreGetMultiVal(tpi, column, (void *)src, index, NULL);
	if (from)
		TokenStoreSetMultiVal(tpi, column, dest, index, from, alloc, allocData, NULL, NULL);
}

int multival_copyfield2tpis(ParseTable *srcTpi, int srcColumn, int srcIndex, const void *src, ParseTable *destTpi,
	int destColumn, int destIndex, void *dest, CustomMemoryAllocator alloc, void *allocData, uint64_t include,
	uint64_t exclude, char **report)
{
	(void)include, (void)exclude, (void)report;
	const MultiVal *from = TokenStoreGetMultiVal(srcTpi, srcColumn, (void *)src, srcIndex, NULL);
	if (from)
		TokenStoreSetMultiVal(destTpi, destColumn, dest, destIndex, from, alloc, allocData, NULL, NULL);
	return 0; // results above 0 are conversion problems
}

void multival_buildcopyplan(ParseTable *tpi, int column, int index, uint32_t offset, uint32_t queryFlags,
	uint32_t planFlags, uint64_t include, uint64_t exclude, StructCopyPlanBuilder *plan)
{
	(void)tpi, (void)column, (void)planFlags, (void)include, (void)exclude;
	StructCopyPlanAddSpan(0, offset + (uint32_t)index * (uint32_t)sizeof(MultiVal), (uint32_t)sizeof(MultiVal), plan);
	if (!(queryFlags & COPYQUERYFLAG_EXCLUDED))
		StructCopyPlanAddColumn(plan);
}

void multival_earraycopy(ParseTable *tpi, int column, void *dest, const void *src, uint32_t planFlags, uint64_t include,
	uint64_t exclude)
{
	(void)planFlags, (void)include, (void)exclude;
	if (storageClass(tpi, column) == TOK_STORAGE_INDIRECT_EARRAY) {
		MultiVal ***d = pointerArray(tpi, column, dest);
		MultiVal ***s = pointerArray(tpi, column, src);
		int ns = eaSize(s);
		int i = 0;
		for (; i < ns && i < eaSize(d); i++) {
			MultiVal *from = (*s)[i];
			if (from) {
				if (!(*d)[i])
					(*d)[i] = MultiValCreate();
				MultiValCopyEx((*d)[i], from, NULL, NULL, 0);
			} else if ((*d)[i]) {
				// The destination's MultiVals move one place on, for the
				// later indices to reuse.
				eaInsert_dbg(d, NULL, i, false, TokenStoreGetChargeName(tpi), 100003);
			}
		}
		for (; i < ns; i++) {
			MultiVal *copy = NULL;
			if ((*s)[i]) {
				copy = MultiValCreate();
				MultiValCopyEx(copy, (*s)[i], NULL, NULL, 0);
			}
			eaPush_dbg(d, copy, TokenStoreGetChargeName(tpi), 100003);
		}
		for (int k = eaSize(d) - 1; k >= ns; k--) {
			MultiValDestroy((*d)[k]);
			eaRemove(d, k);
		}
		return;
	}
	int ns = TokenFieldNumElems(tpi, column, src);
	for (int k = TokenFieldNumElems(tpi, column, dest) - 1; k >= ns; k--)
		MultiValClear(TokenStoreGetMultiVal(tpi, column, dest, k, NULL));
	TokenStoreSetEArraySize(tpi, column, dest, ns);
	for (int k = 0; k < ns; k++)
		TokenStoreSetMultiVal(tpi, column, dest, k, TokenStoreGetMultiVal(tpi, column, (void *)src, k, NULL), NULL,
			NULL, NULL, NULL);
}

// ---- sizes and the checksum ----------------------------------------------------

namespace {

const MultiVal kNoValue = {};

// The element, or a NON value for a missing one (no struct, an index past
// the array, a null pointer element).
const MultiVal *elementOrNone(ParseTable *tpi, int column, const void *structptr, int index)
{
	const MultiVal *mv = structptr ? TokenStoreGetMultiVal(tpi, column, (void *)structptr, index, NULL) : NULL;
	return mv ? mv : &kNoValue;
}

} // namespace

size_t multival_memusage(ParseTable *tpi, int column, const void *structptr, int index, int flag)
{
	(void)flag;
	const MultiVal *mv = structptr ? TokenStoreGetMultiVal(tpi, column, (void *)structptr, index, NULL) : NULL;
	if (!mv)
		return 0;
	MultiValDataInfo info;
	MultiValGetDataInfo(mv, &info);
	size_t bytes = info.storage >= MULTI_STORAGE_INPLACE && info.storage <= MULTI_STORAGE_ARRAY ? info.byteSize + 12 : 0;
	if (storageClass(tpi, column) == TOK_STORAGE_INDIRECT_EARRAY)
		bytes += sizeof(MultiVal);
	return bytes;
}

void multival_calcoffset(ParseTable *tpi, int column, size_t *size)
{
	*size = (*size + 15) & ~(size_t)15;
	tpi[column].storeoffset = (uint32_t)*size;
	*size += sizeof(MultiVal);
}

void multival_updatecrc(ParseTable *tpi, int column, const void *structptr, int index)
{
	const MultiVal *mv = elementOrNone(tpi, column, structptr, index);
	uint32_t type = (uint32_t)mv->type;
	cryptAdler32UpdateInt(&type, 4);
	MultiValDataInfo info;
	MultiValGetDataInfo(mv, &info);
	if (info.count <= 0)
		return;
	switch (info.elementKind) {
	case MULTI_STRING: {
		if (mv->str)
			cryptAdler32UpdateCaseless(mv->str, (int)strlen(mv->str) + 1);
		else
			cryptAdler32Update("", 1);
		return;
	}
	case MULTI_INT32:
	case MULTI_INT:
	case MULTI_FLOAT32:
	case MULTI_FLOAT:
		for (int i = 0; i < info.count; i++)
			cryptAdler32Update((const uint8_t *)info.data + (size_t)i * (size_t)info.width, info.width);
		return;
	default: superassertf("0", "This type of MultiVal is unsupported.", 1, __FILE__, __LINE__); return;
	}
}
