// Array columns and MultiVal columns (see tokenstorearray.h).
#include "tokenstorearray.h"

#include <string.h>

#include "MultiVal.h"
#include "ReferenceSystem.h"
#include "blockearray.h"
#include "earray.h"
#include "parsetableinfo.h"
#include "sharedmemory.h"
#include "superassert.h"

// clang-format off
#define TS_MASK_ARRAYS 0x24u
// This string spells out the same bits as the mask above it, for the check's message: 0x24 is 4 +
// 32, that is bits 2 and 5. Change the two together.
#define TS_MASK_ARRAYS_TEXT "(1 << 2) | (1 << 5)"
// Bits 2 and 5 of the array mask plus bits 0 and 1, so 0x20 + 4 + 2 + 1 = 0x27. The functions that
// use it also accept a single value and a fixed array.
#define TS_MASK_MULTIVAL 0x27u
#define TS_MASK_MULTIVAL_TEXT "(1 << 0) | (1 << 1) | (1 << 2) | (1 << 5)"
// clang-format on

namespace {

enum ArrayFamily { FAMILY_NONE, FAMILY_BLOCK, FAMILY_64, FAMILY_32, FAMILY_POINTER };

// Picks the array library that handles a column. The block test has to come first, because block
// arrays share the direct storage type with plain number arrays. Of the non-block types, just
// TOK_INT64_X gets the 64-bit calls; the rest are treated as 32-bit elements. Storage that is not
// a growable array gives FAMILY_NONE.
ArrayFamily familyOf(const ParseTable *ptcc)
{
	switch (TokenStoreGetStorageType(ptcc->type)) {
	case TOK_STORAGE_DIRECT_EARRAY:
		if (TokenStoreEarrayIsBlockArray(ptcc->type))
			return FAMILY_BLOCK;
		return TOK_GET_TYPE(ptcc->type) == TOK_INT64_X ? FAMILY_64 : FAMILY_32;
	case TOK_STORAGE_INDIRECT_EARRAY:
		return FAMILY_POINTER;
	}
	return FAMILY_NONE;
}

// Yields the address of the array pointer inside the struct, not the array itself, since resizing
// may have to replace that pointer. It casts const away, so read-only callers must not write
// through the result.
void **handleOf(ParseTable *tpi, int column, const void *structptr)
{
	return (void **)((char *)structptr + tpi[column].storeoffset);
}

// Name that allocations for this table are charged to, falling back to this source file's name so
// that the array calls get a non-null string.
const char *chargeFile(ParseTable *tpi)
{
	const char *name = TokenStoreGetChargeName(tpi);
	return name ? name : __FILE__;
}

void blockInfo(ParseTable *tpi, int column, uint32_t *elemSize, ParseTable **elemTable)
{
	// The lookup writes a signed int while the block array calls take uint32_t, so the size passes
	// through this local.
	int size = 0;
	*elemTable = NULL;
	TokenStoreGetBlockEArrayInfo(tpi, column, &size, elemTable);
	*elemSize = (uint32_t)size;
}

bool isShared(const void *p)
{
	// The tests run in this order so that a null pointer, or a process with no shared memory in
	// use, answers false before the pointer lookup is made.
	return p && sharedMemoryInUse() && sharedMemoryIsPointerShared(p);
}

// Reference handles are registered at their slots: when a reference array's
// storage moves, the registrations follow.
struct RefSlotsGuard {
	// Null for columns that are not pointer arrays of references, which turns both the constructor
	// and the destructor into no-ops. It must stay the first member: the initialisers of the other
	// two read it, and members are initialised in declaration order.
	void ***h;
	void **before;
	int count;
	// Records the storage address and element count as they are before the resize, so the guard
	// has to be declared ahead of the call that may move the array.
	RefSlotsGuard(ParseTable *ptcc, void **handle)
		: h(TOK_GET_TYPE(ptcc->type) == TOK_REFERENCE_X && familyOf(ptcc) == FAMILY_POINTER ? (void ***)handle : NULL),
		  before(h ? *h : NULL), count(h ? eaSize(h) : 0)
	{}
	~RefSlotsGuard()
	{
		if (h) {
			int now = eaSize(h);
			// Only slots that existed both before and after the resize are passed on. Growing from
			// 3 to 8 reports 3, and shrinking from 8 to 3 also reports 3.
			TokenStoreRefArrayMoved(*h, before, count < now ? count : now);
		}
	}
};

} // namespace

// Resizes the array through the library that matches its column. A null struct is ignored.
void TokenStoreSetEArraySize(ParseTable *tpi, int column, void *structptr, int size)
{
	ParseTable *ptcc = &tpi[column];
	TS_CHECK_CLASS(ptcc, TS_MASK_ARRAYS, TS_MASK_ARRAYS_TEXT);
	if (!structptr)
		return;
	void **h = handleOf(tpi, column, structptr);
	const char *file = chargeFile(tpi);
	switch (familyOf(ptcc)) {
	case FAMILY_BLOCK: {
		uint32_t es;
		ParseTable *et;
		blockInfo(tpi, column, &es, &et);
		beaSetSizeEx(h, es, et, size, 0, NULL, NULL, file, TOKENSTORE_LINE_ARRAY);
		break;
	}
	case FAMILY_64: ea64SetSize_dbg((int64_t **)h, size, file, TOKENSTORE_LINE_ARRAY); break;
	case FAMILY_32: ea32SetSize_dbg((int **)h, size, file, TOKENSTORE_LINE_ARRAY); break;
	case FAMILY_POINTER: {
		// The braces of this case bound the guard's lifetime: its destructor runs on leaving the
		// block, once the resize below has finished.
		RefSlotsGuard refs(ptcc, h);
		eaSetSize_dbg((void ***)h, size, file, TOKENSTORE_LINE_ARRAY);
		break;
	}
	case FAMILY_NONE: break;
	}
}

// Same dispatch as TokenStoreSetEArraySize, but it changes the reserved room rather than the
// element count. Reference arrays need the guard here too, because a capacity change can move the
// storage while the count stays the same.
void TokenStoreSetEArrayCapacity(ParseTable *tpi, int column, void *structptr, int capacity)
{
	ParseTable *ptcc = &tpi[column];
	TS_CHECK_CLASS(ptcc, TS_MASK_ARRAYS, TS_MASK_ARRAYS_TEXT);
	if (!structptr)
		return;
	void **h = handleOf(tpi, column, structptr);
	const char *file = chargeFile(tpi);
	switch (familyOf(ptcc)) {
	case FAMILY_BLOCK: {
		uint32_t es;
		ParseTable *et;
		blockInfo(tpi, column, &es, &et);
		beaSetCapacityEx(h, es, et, capacity, 0, NULL, NULL, file, TOKENSTORE_LINE_ARRAY);
		break;
	}
	case FAMILY_64: ea64SetCapacity_dbg((int64_t **)h, capacity, file, TOKENSTORE_LINE_ARRAY); break;
	case FAMILY_32: ea32SetCapacity_dbg((int **)h, capacity, file, TOKENSTORE_LINE_ARRAY); break;
	case FAMILY_POINTER: {
		RefSlotsGuard refs(ptcc, h);
		eaSetCapacity_dbg((void ***)h, capacity, file, TOKENSTORE_LINE_ARRAY);
		break;
	}
	case FAMILY_NONE: break;
	}
}

// Removes one element and closes the gap. A null struct, a column that is not a growable array or
// an index out of range lowers the error and leaves the array untouched.
void TokenStoreEArrayRemove(ParseTable *tpi, int column, void *structptr, int index, int *err)
{
	ParseTable *ptcc = &tpi[column];
	TS_CHECK_CLASS(ptcc, TS_MASK_ARRAYS, TS_MASK_ARRAYS_TEXT);
	ArrayFamily fam = familyOf(ptcc);
	if (!structptr || fam == FAMILY_NONE) {
		TokenStoreLowerError(err);
		return;
	}
	void **h = handleOf(tpi, column, structptr);
	int count = fam == FAMILY_BLOCK ? beaSize(h) : TokenStoreGetNumElems_inline(tpi, ptcc, column, structptr, NULL);
	// The index must name an existing element: with a count of 5, indices 0 to 4 pass and 5 is
	// refused.
	if (index < 0 || index >= count) {
		TokenStoreLowerError(err);
		return;
	}
	switch (fam) {
	case FAMILY_BLOCK: {
		uint32_t es;
		ParseTable *et;
		blockInfo(tpi, column, &es, &et);
		beaRemoveEx(h, es, et, index);
		break;
	}
	case FAMILY_64: ea64Remove((int64_t **)h, index); break;
	case FAMILY_32: ea32Remove((int **)h, index); break;
	case FAMILY_POINTER:
		// The order matters. The handle is released while its slot still holds it, then the array
		// closes up, and then the moved slots are re-registered. Removing index 1 of 5 moves old
		// slots 2 to 4 down to 1 to 3, so the last call gets 1 and the new count, 4.
		if (TOK_GET_TYPE(ptcc->type) == TOK_REFERENCE_X) {
			// The removed handle is released; the ones after it move down.
			RefSystem_RemoveHandleWithReason(&(*(void ***)h)[index], "TokenStoreEArrayRemove");
			eaRemove((void ***)h, index);
			TokenStoreRefArrayShifted(*(void ***)h, index, count - 1);
			break;
		}
		eaRemove((void ***)h, index);
		break;
	case FAMILY_NONE: break;
	}
}

// Frees the array's storage and leaves the column's pointer null, so a second call returns early.
void TokenStoreDestroyEArray(ParseTable *tpi, int column, void *structptr)
{
	ParseTable *ptcc = &tpi[column];
	TS_CHECK_CLASS(ptcc, TS_MASK_ARRAYS, TS_MASK_ARRAYS_TEXT);
	if (!structptr)
		return;
	void **h = handleOf(tpi, column, structptr);
	if (!*h)
		return;
	// Covers both a struct that itself lies in shared memory and a local struct pointing at a
	// shared array. In either case the pointer is dropped without freeing the storage.
	if (isShared(h) || isShared(*h)) {
		*h = NULL;
		return;
	}
	switch (familyOf(ptcc)) {
	case FAMILY_BLOCK: {
		// The callers have de-initialised the elements already (the
		// destroystruct walk); de-initialising them again here would send
		// every element's destroy event twice.
		uint32_t es;
		ParseTable *et;
		// Called for the element size alone; the table it also returns is deliberately not passed
		// on.
		blockInfo(tpi, column, &es, &et);
		(void)et;
		beaDestroyEx(h, es, NULL);
		break;
	}
	case FAMILY_64: ea64Destroy((int64_t **)h); break;
	case FAMILY_32: ea32Destroy((int **)h); break;
	case FAMILY_POINTER: eaDestroy((void ***)h); break;
	case FAMILY_NONE: break;
	}
	*h = NULL;
}

// Reports the bytes held by the array through its library's own count. A null struct or a column
// outside the array families counts as 0.
size_t TokenStoreGetEArrayMemUsage(ParseTable *tpi, int column, const void *structptr, int includeCapacity)
{
	ParseTable *ptcc = &tpi[column];
	TS_CHECK_CLASS(ptcc, TS_MASK_ARRAYS, TS_MASK_ARRAYS_TEXT);
	if (!structptr)
		return 0;
	void **h = handleOf(tpi, column, structptr);
	switch (familyOf(ptcc)) {
	case FAMILY_BLOCK: return beaMemUsage(h, includeCapacity);
	case FAMILY_64: return ea64MemUsage((int64_t *const *)h, includeCapacity != 0);
	case FAMILY_32: return ea32MemUsage((int *const *)h, includeCapacity != 0);
	case FAMILY_POINTER: return eaMemUsage((void ***)h, includeCapacity != 0);
	case FAMILY_NONE: break;
	}
	return 0;
}

// Builds the destination's array from the source's, using the given allocator. The old destination
// pointer is overwritten, not freed, so dest may be a raw copy of src whose pointer still refers
// to the source's array. A null source array leaves the destination null.
void TokenStoreCompressEArray(ParseTable *tpi, int column, void *dest, const void *src, CustomMemoryAllocator alloc,
	void *allocData)
{
	ParseTable *ptcc = &tpi[column];
	TS_CHECK_CLASS(ptcc, TS_MASK_ARRAYS, TS_MASK_ARRAYS_TEXT);
	if (!dest)
		return;
	void **dh = handleOf(tpi, column, dest);
	void **sh = handleOf(tpi, column, src);
	*dh = NULL;
	if (!src || !*sh)
		return;
	const char *file = chargeFile(tpi);
	switch (familyOf(ptcc)) {
	case FAMILY_BLOCK: {
		uint32_t es;
		ParseTable *et;
		blockInfo(tpi, column, &es, &et);
		// Block arrays are just given the source's element count here; this case does not copy the
		// elements' contents.
		beaSetSizeEx(dh, es, et, beaSize(sh), 0, alloc, allocData, file, TOKENSTORE_LINE_ARRAY);
		break;
	}
	case FAMILY_64: ea64Compress_dbg((int64_t **)dh, (int64_t *const *)sh, alloc, allocData, file, TOKENSTORE_LINE_ARRAY); break;
	case FAMILY_32: ea32Compress_dbg((int **)dh, (int *const *)sh, alloc, allocData, file, TOKENSTORE_LINE_ARRAY); break;
	case FAMILY_POINTER: eaCompress_dbg((void ***)dh, (void ***)sh, alloc, allocData, file, TOKENSTORE_LINE_ARRAY); break;
	case FAMILY_NONE: break;
	}
}

// Empty means a null array pointer. An allocated array holding no elements gives false unless it
// is shared. The struct must not be null, and the column must be an array column, as neither is
// checked.
bool TokenStoreEArrayIsSharedOrEmpty(ParseTable *tpi, int column, const void *structptr)
{
	void *const *h = handleOf(tpi, column, structptr);
	return !*h || isShared(*h);
}

// Replaces a shared array with a private copy so that it can be changed. An array that is null or
// already local is left as it is.
void TokenStoreMakeLocalEarray(ParseTable *tpi, int column, void *structptr)
{
	ParseTable *ptcc = &tpi[column];
	void **h = handleOf(tpi, column, structptr);
	if (!isShared(*h))
		return;
	// clang-format off
	if (!HK_CHECK(!TokenStoreEarrayIsBlockArray(ptcc->type), "!TokenStoreEarrayIsBlockArray(ptcc->type)",
			"Block arrays not supported for MakeLocalEarray"))
		return;
	// clang-format on
	void *shared = *h;
	// The copy is built in a separate variable and stored in the struct at the end, so the column
	// keeps pointing at the shared array until the copy exists, and keeps it if the family is not
	// handled.
	void *local = NULL;
	const char *file = chargeFile(tpi);
	switch (familyOf(ptcc)) {
	case FAMILY_64: ea64Compress_dbg((int64_t **)&local, (int64_t *const *)&shared, NULL, NULL, file, TOKENSTORE_LINE_ARRAY); break;
	case FAMILY_32: ea32Compress_dbg((int **)&local, (int *const *)&shared, NULL, NULL, file, TOKENSTORE_LINE_ARRAY); break;
	case FAMILY_POINTER: eaCompress_dbg((void ***)&local, (void ***)&shared, NULL, NULL, file, TOKENSTORE_LINE_ARRAY); break;
	default: return;
	}
	*h = local;
}

// Turns on indexing for an array of structs, using the column's subtable as the element layout. It
// returns false, with nothing changed, when the struct is null or no key column is found.
bool TokenStoreEArrayMakeIndexed(ParseTable *tpi, int column, void *structptr)
{
	int keyColumn = -1;
	// The lookup serves as a yes or no test; the key column number it fills in is not used
	// afterwards.
	if (!structptr || !ParserColumnGetIndexedKeyColumn(tpi, column, &keyColumn))
		return false;
	void ***h = (void ***)((char *)structptr + tpi[column].storeoffset);
	eaIndexedEnable_dbg(h, (ParseTable *)tpi[column].subtable, chargeFile(tpi), TOKENSTORE_LINE_ARRAY);
	return true;
}

// ---- MultiVal columns ------------------------------------------------------------------

MultiVal *TokenStoreGetMultiVal(ParseTable *tpi, int column, void *structptr, int index, int *err)
{
	ParseTable *ptcc = &tpi[column];
	// Checked against the wider mask because a MultiVal may also sit directly in the struct, alone
	// or in a fixed array.
	TS_CHECK_CLASS(ptcc, TS_MASK_MULTIVAL, TS_MASK_MULTIVAL_TEXT);
	char *p = TokenStoreFieldAddress(ptcc, structptr);
	switch (TokenStoreGetStorageType(ptcc->type)) {
	case TOK_STORAGE_DIRECT_SINGLE:
		// A single value ignores the index, so any index returns the same MultiVal.
		return (MultiVal *)p;
	case TOK_STORAGE_DIRECT_FIXEDARRAY:
		// For a fixed array, param holds the element count: with param 4, indices 0 to 3 are
		// valid.
		if (index >= 0 && index < (int)ptcc->param)
			return (MultiVal *)p + index;
		break;
	case TOK_STORAGE_DIRECT_EARRAY:
		if (index >= 0 && index < beaSize((void **)p))
			return *(MultiVal **)p + index;
		break;
	case TOK_STORAGE_INDIRECT_EARRAY:
		// A slot in a pointer array may itself be null. That null is returned without lowering the
		// error, unlike an index out of range, so callers need to test the pointer as well as the
		// error.
		if (index >= 0 && index < eaSize((MultiVal ***)p))
			return (*(MultiVal ***)p)[index];
		break;
	}
	TokenStoreLowerError(err);
	return NULL;
}

// Appends one element (zeroed block element, or a new pool MultiVal / 16
// bytes from the allocator in a pointer array); the new element or null.
static MultiVal *appendMultiVal(ParseTable *tpi, int column, void *structptr, CustomMemoryAllocator alloc,
	void *allocData)
{
	ParseTable *ptcc = &tpi[column];
	char *p = TokenStoreFieldAddress(ptcc, structptr);
	const char *file = chargeFile(tpi);
	// Block elements live inside the array's own storage, so alloc is not used on this path. The
	// returned address points into that storage and may go stale when the array grows again.
	if (TokenStoreGetStorageType(ptcc->type) == TOK_STORAGE_DIRECT_EARRAY)
		return (MultiVal *)beaPushEmptyEx((void **)p, sizeof(MultiVal), NULL, 0, NULL, NULL, file, TOKENSTORE_LINE_ARRAY);
	MultiVal *mv;
	if (alloc) {
		mv = (MultiVal *)alloc(allocData, sizeof(MultiVal));
		// Clears the memory because a custom allocator is not assumed to return it zeroed.
		memset(mv, 0, sizeof(*mv));
	} else
		mv = MultiValCreate();
	eaPush_dbg((MultiVal ***)p, mv, file, TOKENSTORE_LINE_ARRAY);
	return mv;
}

static int multiValCount(ParseTable *tpi, int column, void *structptr)
{
	char *p = TokenStoreFieldAddress(&tpi[column], structptr);
	switch (TokenStoreGetStorageType(tpi[column].type)) {
	case TOK_STORAGE_DIRECT_EARRAY: return beaSize((void **)p);
	case TOK_STORAGE_INDIRECT_EARRAY: return eaSize((MultiVal ***)p);
	}
	// Marks storage that cannot grow. Callers must tell this apart from a real count before
	// comparing it with an index.
	return -1;
}

// Gets the element at index, appending one when index is exactly the current count. With 3
// elements, index 1 returns the existing one, 3 appends, and 5 fails through
// TokenStoreGetMultiVal.
MultiVal *TokenStoreAllocMultiVal(ParseTable *tpi, int column, void *structptr, int index, int *err)
{
	int count = multiValCount(tpi, column, structptr);
	// The count >= 0 test stops an index of -1 from matching the -1 that multiValCount gives for
	// single and fixed storage.
	if (count >= 0 && index == count)
		return appendMultiVal(tpi, column, structptr, NULL, NULL);
	return TokenStoreGetMultiVal(tpi, column, structptr, index, err);
}

// Finds or creates the destination element, then copies source into it. Growable arrays can be
// filled in order from index 0, since an index equal to the count appends; a larger one would
// leave a gap and is refused.
void TokenStoreSetMultiVal(ParseTable *tpi, int column, void *structptr, int index, const MultiVal *source,
	CustomMemoryAllocator alloc, void *allocData, int *err, Tokenizer *tok)
{
	ParseTable *ptcc = &tpi[column];
	TS_CHECK_CLASS(ptcc, TS_MASK_MULTIVAL, TS_MASK_MULTIVAL_TEXT);
	MultiVal *dst = NULL;
	switch (TokenStoreGetStorageType(ptcc->type)) {
	case TOK_STORAGE_DIRECT_SINGLE:
		dst = (MultiVal *)TokenStoreFieldAddress(ptcc, structptr);
		break;
	case TOK_STORAGE_DIRECT_FIXEDARRAY:
		if (index >= 0 && index < (int)ptcc->param)
			dst = (MultiVal *)TokenStoreFieldAddress(ptcc, structptr) + index;
		else {
			// Reported through the tokenizer as well, and returns at once so that the general
			// error below is not raised a second time.
			TokenStoreSetterError(err, tok, "Extra MultiVal parameter");
			return;
		}
		break;
	case TOK_STORAGE_DIRECT_EARRAY: {
		int count = multiValCount(tpi, column, structptr);
		if (index == count)
			dst = appendMultiVal(tpi, column, structptr, NULL, NULL);
		else if (index >= 0 && index < count)
			dst = TokenStoreGetMultiVal(tpi, column, structptr, index, err);
		break;
	}
	case TOK_STORAGE_INDIRECT_EARRAY: {
		MultiVal ***arr = (MultiVal ***)TokenStoreFieldAddress(ptcc, structptr);
		int count = eaSize(arr);
		if (index == count)
			dst = appendMultiVal(tpi, column, structptr, alloc, allocData);
		else if (index >= 0 && index < count) {
			dst = (*arr)[index];
			// An existing slot may be null, for example where TokenStoreSetEArraySize grew the
			// array. It gets its own MultiVal here, made the same way as an appended one.
			if (!dst) {
				if (alloc) {
					dst = (MultiVal *)alloc(allocData, sizeof(MultiVal));
					memset(dst, 0, sizeof(*dst));
				} else
					dst = MultiValCreate();
				(*arr)[index] = dst;
			}
		}
		break;
	}
	}
	// Reached with null when a growable array's index is negative or past the count, or when the
	// storage type matches no case above.
	if (!dst) {
		TokenStoreLowerError(err);
		return;
	}
	// The allocator goes to the copy too, including for values stored in the struct or in a block
	// array, where it played no part in making the element.
	MultiValCopyEx(dst, source, alloc, allocData, 0);
}

void TokenStoreResetMultiVal(ParseTable *tpi, int column, void *structptr, int index, int *err)
{
	MultiVal *mv = TokenStoreGetMultiVal(tpi, column, structptr, index, err);
	// A null here is either a bad index, with the error already lowered by the lookup, or an empty
	// slot in a pointer array, which needs no reset.
	if (mv)
		MultiValInitForType(mv, MULTI_NONE, 0);
}
