// Packed struct streams: see structPack.h.
#include "structPack.h"

#include <string.h>

#include "cmdparse.h"
#include "earray.h"
#include "estring.h"
#include "memtrack.h"
#include "parsetablecrc.h"
#include "scratchstack.h"
#include "stringcache.h"
#include "structmemory.h"
#include "superassert.h"
#include "textparser.h"
#include "textparserclone.h"
#include "textparsercallbacks.h"
#include "textparserread.h"
#include "textparserwrite.h"
#include "tokenstore.h"
#include "tokenstorearray.h"
#include "structPack_h_ast.h"
#include "textparserutils_h_ast.h"
#include "zutils.h"

// Packs structs described by a parse table into one growing bit stream and rebuilds them from the
// bit position that packing returned. A bit-packed struct is an optional checksum, the offset of
// its string table, the fields that had something to write, then that table, whose entries index
// the string table shared by the whole stream. Zip streams hold compressed parser text instead.
// The readers consume bits in the order the writers produced them, so a change to one side needs
// the same change in the other. Init comes first, packing follows, Finish ends writing and Destroy
// frees; sTotals adds up sizes over all streams.
static StructPackTotals sTotals;

// Lookups the stream makes again and again: the global index of a string
// by its address (pooled texts have one address each; a miss falls back to
// the stash by text), the pooled copy of each global string, and the
// struct string table's buffer between unpacks.
#define STRUCTPACK_ADDRESS_SLOTS 256
struct StructPackCache {
	const char *address[STRUCTPACK_ADDRESS_SLOTS];
	int index[STRUCTPACK_ADDRESS_SLOTS];
	const char **pooled; // per global index, null until first read
	int pooledCount;
	int *readTable; // spare EArray32 for unpacking
};

// Created on first use, by packing or unpacking alike. The zeroed memory matters: null addresses
// mark unused slots, and a pooledCount of 0 makes the first pooled read allocate its array.
static StructPackCache *packCache(PackedStructStream *pack)
{
	if (!pack->cache)
		pack->cache = (StructPackCache *)memTrackCalloc(1, sizeof(StructPackCache), MEMTRACK_BLOCK_ORDINARY, pack->file,
			pack->line);
	return pack->cache;
}

// Frees the array of pooled pointers but not the texts, which belong to the string cache.
static void packCacheFree(PackedStructStream *pack)
{
	if (!pack->cache)
		return;
	hkFree(pack->cache->pooled);
	ea32Destroy(&pack->cache->readTable);
	hkFree(pack->cache);
	pack->cache = NULL;
}

// Drops the two lowest address bits, which are mostly equal for aligned texts, and folds higher
// bits in to give a slot from 0 to 255. Two addresses may share a slot; the later one then
// replaces the earlier.
static inline uint32_t addressSlot(const char *str)
{
	uint32_t a = (uint32_t)(uintptr_t)str;
	return ((a >> 2) ^ (a >> 11)) & (STRUCTPACK_ADDRESS_SLOTS - 1);
}

const StructPackTotals *StructPackGetTotals(void) { return &sTotals; }

// The two flags act at different times. The write flag is copied into a stream at init and decides
// whether its structs carry a checksum; the check flag is read from here at each unpack, so
// changing it also affects streams that already exist.
static int sDefaultFlags = STRUCTPACK_WRITE_CRCS | STRUCTPACK_CHECK_CRCS;

StructPackFlags StructPackGetDefaultFlags(void) { return (StructPackFlags)sDefaultFlags; }

AUTO_COMMAND ACMD_EXTERN_C ACMD_COMMANDLINE;
// Leaves the write flag alone, so the stream layout stays the same and streams packed before and
// after the switch can be read alike.
void disableStructPackCRCs(int disable)
{
	if (disable)
		sDefaultFlags &= ~STRUCTPACK_CHECK_CRCS;
	else
		sDefaultFlags |= STRUCTPACK_CHECK_CRCS;
}

// A full buffer grows by half (1024 bytes when it has none), charged to the
// stream's caller.
static void structPackGrow(BitStream *bs)
{
	// Sizes run 0, 1024, 1536, 2304 and so on. Half of a size of 1 is 0, so the test below adds
	// one byte to make sure that the buffer really grows.
	PackedStructStream *pack = StructPackFromBitStream(bs);
	uint32_t size = bsGetMaxSize(bs);
	uint32_t grown = size ? size + size / 2 : 1024;
	if (grown <= size)
		grown = size + 1;
	void *data = memTrackRealloc(bsGetDataPtr(bs), grown, MEMTRACK_BLOCK_ORDINARY, pack ? pack->file : __FILE__,
		pack ? pack->line : __LINE__);
	bsSetBuffer(bs, grown, data);
}

// Sets neither the string tables nor the cache, so the caller must pass a zeroed record, or one
// that StructPackDestroy has emptied. The stream begins without a buffer; the first write gets one
// through structPackGrow, which finds the record through the user data set here.
void StructPackInit_dbg(PackedStructStream *pack, StructPackMethod method, const char *file, int line)
{
	assertmsg(!pack->bs, "Stream must not already be initialized");
	pack->bs = initBitStream_dbg(NULL, NULL, 0, BS_WRITE, 0, structPackGrow, file, line);
	bsSetUserData(pack->bs, pack);
	pack->file = file;
	pack->line = line;
	pack->method = method;
	pack->flags = StructPackGetDefaultFlags();
	pack->stGlobalStringTable = stashTableCreateWithStringKeys_dbg(1024, StashDefault, file, line);
}

// Frees the stream's buffer and its record separately, since the buffer was allocated by this code
// and not by the bit stream. Clearing pack->bs lets the record be initialised again.
void StructPackDestroy(PackedStructStream *pack)
{
	assertmsg(pack->bs, "Stream must be initialized");
	packCacheFree(pack);
	ea32Destroy(&pack->structStringTable);
	if (pack->stGlobalStringTable) {
		stashTableDestroy(pack->stGlobalStringTable);
		pack->stGlobalStringTable = NULL;
	}
	eaDestroy(&pack->globalStringTable);
	if (pack->bs) {
		hkFree(bsGetDataPtr(pack->bs));
		hkFree(pack->bs);
		pack->bs = NULL;
	}
}

// Ends writing: the lookup by text is dropped, and StructPackWriteString needs it for any string
// its address cache does not hold. Unpacking still works, because it uses the global string table
// and the bits alone.
void StructPackFinish(PackedStructStream *pack)
{
	assertmsg(pack->bs, "Stream must be initialized");
	if (!pack->bs)
		return;
	eaSetCapacity(&pack->globalStringTable, eaSize(&pack->globalStringTable));
	if (pack->stGlobalStringTable) {
		stashTableDestroy(pack->stGlobalStringTable);
		pack->stGlobalStringTable = NULL;
	}
	BitStream *bs = pack->bs;
	bsChangeMode(bs, BS_WRITE);
	// Pads to a whole byte, then trims the buffer to the content plus one byte. With 13 bits the
	// tail is 5, 3 zero bits are added, and 16 bits give a buffer of 3 bytes.
	uint32_t tail = bsGetBitLength(bs) & 7;
	if (tail)
		bsWriteBits(bs, (int)(8 - tail), 0);
	uint32_t bytes = bsGetBitLength(bs) / 8 + 1;
	bsSetBuffer(bs, bytes, memTrackRealloc(bsGetDataPtr(bs), bytes, MEMTRACK_BLOCK_ORDINARY, pack->file, pack->line));
	ea32Destroy(&pack->structStringTable);
}

// Counts the bits rounded up to bytes plus 4 bytes for each global string; the texts themselves
// are not included.
size_t StructPackGetSize(const PackedStructStream *pack)
{
	assertmsg(pack->bs, "Stream must be initialized");
	size_t bytes = pack->bs ? (bsGetBitLength(pack->bs) + 7) / 8 : 0;
	return bytes + 4 * (size_t)eaSize(&pack->globalStringTable);
}

// ---- the two slots ----------------------------------------------------------------

int nonarray_bitpack(ParseTable *tpi, int column, const void *structptr, int index, BitStream *bs)
{
	// Picks the routine by the column's type. A result of 0 means that the value need not be
	// stored, and the list and struct writers then take back the bits written for it.
	const TokenTypeInfo *info = &TYPE_INFO(tpi[column].type);
	bitpack_f bitpackFunc = info->bitpack;
	if (!bitpackFunc) {
		assertmsgf(bitpackFunc, "Type %s being bitpacked and missing bitpack_f", info->keywords[0]);
		return 0;
	}
	return bitpackFunc(tpi, column, structptr, index, bs);
}

void nonarray_unbitpack(ParseTable *tpi, int column, void *structptr, int index, BitStream *bs)
{
	const TokenTypeInfo *info = &TYPE_INFO(tpi[column].type);
	unbitpack_f unbitpackFunc = info->unbitpack;
	if (!unbitpackFunc) {
		assertmsgf(unbitpackFunc, "Type %s being unbitpacked and missing unbitpack_f", info->keywords[0]);
		return;
	}
	unbitpackFunc(tpi, column, structptr, index, bs);
}

// ---- string references ------------------------------------------------------------

// Bits that hold every position below count (0 for at most one).
static int positionBits(int count)
{
	// Writer and reader both derive the width from the number of strings seen so far, so it is
	// never stored. A count of 5 gives 3 bits, 4 gives 2, and 1 gives 0.
	int bits = 0;
	while (count > 1 && ((unsigned)(count - 1) >> bits))
		bits++;
	return bits;
}

// Writes a reference to a string, not its text. The first string of a struct costs no bits; a
// later new one costs a 1 bit; a repeat costs a 0 bit and its position in the struct's table. For
// A, B, A the bits are none, then 1, then 0 followed by one position bit of 0.
void StructPackWriteString(const char *str, PackedStructStream *pack)
{
	int global_index;
	StructPackCache *cache = packCache(pack);
	uint32_t slot = addressSlot(str);
	// A known address is taken as the same text without comparing, so a text must keep its address
	// and content while the stream is being written.
	if (cache->address[slot] == str) {
		global_index = cache->index[slot];
	} else {
		if (!stashFindInt(pack->stGlobalStringTable, str, &global_index)) {
			// The global table keeps the caller's pointer, so the text has to outlive the table.
			// The index is the entry's place in it and must not change once a struct refers to it.
			global_index = eaPush(&pack->globalStringTable, str);
			// clang-format off
			devassert(stashAddInt(pack->stGlobalStringTable, str, global_index, false));
			// clang-format on
		}
		cache->address[slot] = str;
		cache->index[slot] = global_index;
	}
	int count = ea32Size(&pack->structStringTable);
	int bits = positionBits(count);
	int position = ea32Find(&pack->structStringTable, global_index);
	if (position >= 0) {
		bsWriteBits(pack->bs, 1, 0);
		if (bits)
			bsWriteBits(pack->bs, bits, (uint32_t)position);
		return;
	}
	if (count)
		bsWriteBits(pack->bs, 1, 1);
	ea32Push(&pack->structStringTable, global_index);
}

// Mirrors StructPackWriteString. The struct's table has been loaded in full beforehand, so
// effStringTableSize tracks how many of its entries the writer had at this point; that count gives
// the width of a position. Returns null when an index falls outside either table.
const char *StructPackReadString(PackedStructStream *pack)
{
	int count = pack->effStringTableSize;
	int index;
	// No bit is read while the count is 0, because the writer stores none for the first string.
	if (count == 0 || bsReadBits(pack->bs, 1) == 1) {
		index = pack->effStringTableSize++;
	} else {
		int bits = positionBits(count);
		index = bits ? (int)bsReadBits(pack->bs, bits) : 0;
		// clang-format off
		if (!HK_CHECK((unsigned)index < (unsigned)pack->effStringTableSize, "index < pack->effStringTableSize", NULL))
			return NULL;
		// clang-format on
	}
	// clang-format off
	if (!HK_CHECK(index < ea32Size(&pack->structStringTable), "index < ea32Size(&pack->structStringTable)", NULL))
		return NULL;
	// clang-format on
	int global_index = pack->structStringTable[index];
	// Kept for StructPackReadPooledString, which needs the global index and not just the text.
	pack->lastReadIndex = index;
	// clang-format off
	if (!HK_CHECK((unsigned)global_index < (unsigned)eaSize(&pack->globalStringTable),
			"global_index < eaSize(&pack->globalStringTable)", NULL))
		return NULL;
	// clang-format on
	return pack->globalStringTable[global_index];
}

// Pools a global string at its first read and returns the same pointer from then on, so repeats
// skip the string cache lookup. An empty text comes back as null, as does a failed read.
const char *StructPackReadPooledString(PackedStructStream *pack)
{
	const char *text = StructPackReadString(pack);
	if (!text || !text[0])
		return NULL;
	int global_index = pack->structStringTable[pack->lastReadIndex];
	StructPackCache *cache = packCache(pack);
	int n = eaSize(&pack->globalStringTable);
	// The global table may have grown since the last unpack. The added entries are zeroed because
	// null marks a string that has not been pooled yet.
	if (cache->pooledCount < n) {
		cache->pooled = (const char **)memTrackRealloc(cache->pooled, sizeof(const char *) * (size_t)n,
			MEMTRACK_BLOCK_ORDINARY, pack->file, pack->line);
		memset(cache->pooled + cache->pooledCount, 0, sizeof(const char *) * (size_t)(n - cache->pooledCount));
		cache->pooledCount = n;
	}
	if (!cache->pooled[global_index])
		cache->pooled[global_index] = allocAddString_dbg(text, 1, 0, 0, pack->file, pack->line);
	return cache->pooled[global_index];
}

// ---- delta code ----------------------------------------------------------------------

static const int num_bits_int[] = {4, 9, 14, 32};

// A step of 1 is a single bit, which suits a struct whose new strings were added to the global
// table one after another. Other values take a 0 bit, a sign bit, a 2-bit width class and the
// magnitude: 5 costs 1+1+2+4 = 8 bits, and -20 needs the 9-bit class and costs 13.
void StructPackWriteDelta(BitStream *bs, int value)
{
	if (value == 1) {
		bsWriteBits(bs, 1, 1);
		return;
	}
	bsWriteBits(bs, 1, 0);
	bsWriteBits(bs, 1, value < 0);
	// Negating as unsigned avoids signed overflow for the lowest int, whose magnitude still fits
	// the 32-bit class.
	uint32_t magnitude = value < 0 ? 0u - (uint32_t)value : (uint32_t)value;
	int cls = 0;
	// Stopping at class 3 avoids a shift by 32, which is undefined for a 32-bit value.
	while (cls < 3 && (magnitude >> num_bits_int[cls]))
		cls++;
	bsWriteBits(bs, 2, (uint32_t)cls);
	bsWriteBits(bs, num_bits_int[cls], magnitude);
}

int StructPackReadDelta(BitStream *bs)
{
	uint32_t first = bsReadBits(bs, 1);
	if (first == 1)
		return 1;
	uint32_t negative = bsReadBits(bs, 1);
	uint32_t idx = bsReadBits(bs, 2);
	// clang-format off
	if (!HK_CHECK(idx < (sizeof(num_bits_int) / sizeof((num_bits_int)[0])),
			"idx < (sizeof(num_bits_int) / sizeof((num_bits_int)[0]))", NULL))
		return 0;
	// clang-format on
	uint32_t magnitude = bsReadBits(bs, num_bits_int[idx]);
	// The subtraction is unsigned for the same reason as in the writer.
	return (int)(negative ? 0u - magnitude : magnitude);
}

// ---- struct bodies --------------------------------------------------------------------

void StructPackReadFailed(BitStream *bs)
{
	if (PackedStructStream *pack = StructPackFromBitStream(bs))
		pack->readFailed = 1;
}

namespace {

// Covers both an error of the bit stream itself and damage found by the unpacking code. The loops
// test it before using a value they have just read.
inline bool readBroken(BitStream *bs)
{
	PackedStructStream *pack = StructPackFromBitStream(bs);
	return bsGetError(bs) || (pack && pack->readFailed);
}

inline int classOf(const ParseTable *tpi, int column) { return TokenStoreGetStorageType(tpi[column].type); }

// The column's precision serves as the minimum width of an array count. Packing and unpacking both
// ask here, so the widths agree.
inline int countMinBits(const ParseTable *tpi, int column)
{
	int bits = TOK_GET_PRECISION(tpi[column].type);
	return bits ? bits : 1;
}

// Takes back what was written since position.
inline void rewindTo(BitStream *bs, uint32_t position) { bsTruncate(bs, position); }

// StructBitpack passes these columns over, so StructUnbitpack can treat a gap that lands on one as
// damage.
inline bool skippedColumn(const ParseTable *tpi, int column)
{
	return TOK_GET_TYPE(tpi[column].type) <= TOK_END || (tpi[column].type & TOK_REDUNDANTNAME);
}

// Stores a list sparsely: a 1 bit, the number of elements passed over and the value, with a 0 bit
// at the end. With 5 elements of which 1 and 4 are stored, the gaps are 1 and 2. Returns whether
// an element was stored.
int packElements(ParseTable *tpi, int column, const void *structptr, int count, BitStream *bs)
{
	int last = -1;
	for (int i = 0; i < count; i++) {
		uint32_t at = bsGetCursorBitPosition(bs);
		bsWriteBits(bs, 1, 1);
		bsWriteBitsPack(bs, 1, (uint32_t)(i - last - 1));
		if (nonarray_bitpack(tpi, column, structptr, i, bs)) {
			sTotals.elements++;
			sTotals.elementBits += bsGetCursorBitPosition(bs) - at;
			last = i;
		} else {
			// Takes back the presence bit and the gap as well; last stays put, so the next stored
			// element counts this one in its gap.
			rewindTo(bs, at);
		}
	}
	bsWriteBits(bs, 1, 0);
	return last >= 0;
}

int packField(ParseTable *tpi, int column, const void *structptr, BitStream *bs)
{
	uint32_t code = TOK_GET_TYPE(tpi[column].type);
	switch (classOf(tpi, column)) {
	case TOK_STORAGE_DIRECT_FIXEDARRAY:
	case TOK_STORAGE_INDIRECT_FIXEDARRAY:
		// This type's routine handles the whole array in one call, so no element list is written.
		if (code == TOK_MATPYR_X)
			return nonarray_bitpack(tpi, column, structptr, 0, bs);
		return packElements(tpi, column, structptr, (int)tpi[column].param, bs);
	case TOK_STORAGE_DIRECT_EARRAY:
	case TOK_STORAGE_INDIRECT_EARRAY: {
		int n = TokenStoreGetNumElems_inline(tpi, &tpi[column], column, structptr, NULL);
		if (n <= 0)
			return 0;
		if (code == TOK_FUNCTIONCALL_X)
			return nonarray_bitpack(tpi, column, structptr, 0, bs);
		bsWriteBitsPack(bs, countMinBits(tpi, column), (uint32_t)n);
		// The result is ignored because the count alone is worth keeping: three elements at their
		// defaults are not the same as an empty array.
		packElements(tpi, column, structptr, n, bs);
		return 1;
	}
	default: return nonarray_bitpack(tpi, column, structptr, 0, bs);
	}
}

// A skipped element of a list: a sub-struct of a pointer array gets its
// memory first; then the type's initial value.
void initSkipped(ParseTable *tpi, int column, void *structptr, int index)
{
	uint32_t code = TOK_GET_TYPE(tpi[column].type);
	if (code == TOK_POLYMORPH_X && classOf(tpi, column) != TOK_STORAGE_DIRECT_SINGLE)
		return; // no type to give it: the element stays absent
	// The element's memory must exist before the type's init routine runs on it.
	if (code == TOK_STRUCT_X && (tpi[column].type & TOK_INDIRECT) &&
		!TokenStoreGetPointer_inline(tpi, &tpi[column], column, structptr, index, NULL)) {
		int err = 1;
		TokenStoreAllocCharged(tpi, column, structptr, index, (size_t)tpi[column].param, NULL, NULL, &err, tpi);
	}
	initstruct_f init = TYPE_INFO(tpi[column].type).initstruct;
	if (init)
		init(tpi, column, structptr, index);
}

// Reverses packElements, giving each element passed over its initial value. For 5 elements and
// gaps 1 and 2 it initialises 0, reads 1, initialises 2 and 3, then reads 4.
void unpackElements(ParseTable *tpi, int column, void *structptr, int end, BitStream *bs)
{
	int last = -1;
	while (bsReadBits(bs, 1) == 1) {
		uint32_t gap = bsReadBitsPack(bs, 1);
		// The sum is made in 64 bits, so that a huge gap cannot wrap round to an index that looks
		// valid.
		if (readBroken(bs) || (int64_t)last + gap + 1 >= end) {
			StructPackReadFailed(bs); // past the list: a damaged stream
			return;
		}
		for (int i = last + 1; i <= last + (int)gap; i++)
			initSkipped(tpi, column, structptr, i);
		last += (int)gap + 1;
		nonarray_unbitpack(tpi, column, structptr, last, bs);
		if (readBroken(bs))
			return;
	}
	// Elements after the last stored one were passed over by the writer too.
	for (int i = last + 1; i < end; i++)
		initSkipped(tpi, column, structptr, i);
}

// Elements read from a damaged stream are bounded by the bits left.
void unpackField(ParseTable *tpi, int column, void *structptr, BitStream *bs)
{
	uint32_t code = TOK_GET_TYPE(tpi[column].type);
	switch (classOf(tpi, column)) {
	case TOK_STORAGE_DIRECT_FIXEDARRAY:
	case TOK_STORAGE_INDIRECT_FIXEDARRAY:
		if (code == TOK_MATPYR_X)
			nonarray_unbitpack(tpi, column, structptr, 0, bs);
		else
			unpackElements(tpi, column, structptr, (int)tpi[column].param, bs);
		return;
	case TOK_STORAGE_DIRECT_EARRAY:
	case TOK_STORAGE_INDIRECT_EARRAY: {
		// packField stores no count for this type, so none is read; the type's routine deals with
		// the whole array.
		if (code == TOK_FUNCTIONCALL_X) {
			nonarray_unbitpack(tpi, column, structptr, 0, bs);
			return;
		}
		// The array must still be empty here, which StructUnbitpack ensures by initialising the
		// fields before it reads any.
		uint32_t n = bsReadBitsPack(bs, countMinBits(tpi, column));
		// clang-format off
		if (!HK_DEVCHECK(!TokenStoreGetNumElems_inline(tpi, &tpi[column], column, structptr, NULL),
				"!TokenStoreGetNumElems_inline(tpi, &tpi[column], column, structptr, NULL)", NULL))
			return;
		// clang-format on
		// Every element costs at least one bit of the list: a count beyond
		// the bits left is a damaged stream.
		uint32_t left = bsGetBitLength(bs) - bsGetCursorBitPosition(bs);
		if (readBroken(bs) || n > left) {
			StructPackReadFailed(bs);
			return;
		}
		// Sized first: values zeroed, pointers null, block structs
		// initialised; the list fills them by index.
		TokenStoreSetEArraySize(tpi, column, structptr, (int)n);
		unpackElements(tpi, column, structptr, (int)n, bs);
		return;
	}
	default: nonarray_unbitpack(tpi, column, structptr, 0, bs); return;
	}
}

} // namespace

namespace {

// True when a direct column certainly holds what its bitpack routine takes
// as the default, so that nothing would be written: such columns are passed
// over without writing and taking back their presence bit and gap.
inline bool plainDefault(const ParseTable *tpi, int column, const void *structptr)
{
	// False does not mean that the value differs from its default, just that the type's own
	// routine has to decide.
	const ParseTable *ptcc = &tpi[column];
	uint64_t type = ptcc->type;
	if (type & TOK_STORAGE_BITS) {
		if ((type & TOK_STORAGE_BITS) != TOK_INDIRECT || TOK_GET_TYPE(type) != TOK_STRING_X || ptcc->param)
			return false;
		const char *text = *(const char *const *)((const char *)structptr + ptcc->storeoffset);
		return !text || !text[0]; // no default text: empty is the default
	}
	const char *p = (const char *)structptr + ptcc->storeoffset;
	switch (TOK_GET_TYPE(type)) {
	case TOK_U8_X:
	case TOK_BOOL_X: return *(const uint8_t *)p == (uint8_t)ptcc->param;
	case TOK_INT16_X: return *(const int16_t *)p == (int16_t)ptcc->param;
	case TOK_INT_X: return *(const int32_t *)p == (int32_t)ptcc->param;
	// The default is narrowed to 32 bits and then sign-extended, so a default of -1 matches a
	// 64-bit -1.
	case TOK_INT64_X: return *(const int64_t *)p == (int64_t)(int32_t)ptcc->param;
	case TOK_F32_X: {
		// A nonzero default is left to the type's routine.
		int32_t d = (int32_t)ptcc->param;
		float f = *(const float *)p;
		return d == 0 && f == 0.0f; // -0.0 as 0.0
	}
	default: return false;
	}
}

} // namespace

// Writes, for each column kept, a 1 bit, the number of table rows passed over and the value, then
// a closing 0 bit. If columns 0 and 3 are kept, the gaps are 0 and 2. Gaps count every row,
// skipped ones included, so both sides must use the same table layout.
void StructBitpack(ParseTable *tpi, const void *structptr, BitStream *bs)
{
	int last = -1;
	for (int i = 0; !ParseTableRowIsTerminator(&tpi[i]); i++) {
		if (skippedColumn(tpi, i) || plainDefault(tpi, i, structptr))
			continue;
		uint32_t at = bsGetCursorBitPosition(bs);
		bsWriteBits(bs, 1, 1);
		bsWriteBitsPack(bs, 2, (uint32_t)(i - last - 1));
		if (packField(tpi, i, structptr, bs)) {
			sTotals.fields++;
			sTotals.fieldBits += bsGetCursorBitPosition(bs) - at;
			// Moves only when a field is kept; a field taken back becomes part of the next gap.
			last = i;
		} else {
			rewindTo(bs, at);
		}
	}
	bsWriteBits(bs, 1, 0);
}

void StructUnbitpack(ParseTable *tpi, void *structptr, BitStream *bs)
{
	// Fields absent from the stream were left out as defaults, so they must get their initial
	// values before the stored ones are read.
	StructInitFields(tpi, structptr);
	int columns = 0;
	while (!ParseTableRowIsTerminator(&tpi[columns]))
		columns++;
	int column = -1;
	while (bsReadBits(bs, 1) == 1) {
		// With 6 columns and column 2 read last, 3 rows remain: gaps 0 to 2 are valid, and a gap
		// of 2 leads to column 5.
		uint32_t gap = bsReadBitsPack(bs, 2);
		// A column past the table, or one that is never packed, is a damaged
		// stream: stop rather than read a field of another type.
		if (readBroken(bs) || gap >= (uint32_t)(columns - column - 1) ||
			skippedColumn(tpi, column + (int)gap + 1)) {
			StructPackReadFailed(bs);
			return;
		}
		column += (int)gap + 1;
		unpackField(tpi, column, structptr, bs);
		if (readBroken(bs))
			return;
	}
}

// ---- whole structs ------------------------------------------------------------------------

namespace {

// Writes the count, the first index in full and the rest as differences. For 7, 8, 9, 3 these are
// 4, 7, 1, 1 and -6. The table is then emptied for the next struct, keeping its memory.
void writeStringTable(PackedStructStream *pack)
{
	BitStream *bs = pack->bs;
	uint32_t at = bsGetCursorBitPosition(bs);
	int n = ea32Size(&pack->structStringTable);
	bsWriteBitsPack(bs, 1, (uint32_t)n);
	for (int i = 0; i < n; i++) {
		if (i == 0)
			bsWriteBitsPack(bs, 15, (uint32_t)pack->structStringTable[0]);
		else
			StructPackWriteDelta(bs, pack->structStringTable[i] - pack->structStringTable[i - 1]);
	}
	sTotals.tableEntries += n;
	sTotals.tableBits += bsGetCursorBitPosition(bs) - at;
	ea32SetSize(&pack->structStringTable, 0);
}

// The string table is complete only after the body has been packed, yet the reader needs it first.
// So the table follows the body, and an offset in front, counted from the start of the offset
// field, leads to it. A 16-bit offset limits field and body together to 65535 bits; the 28-bit
// form allows 268435455.
void packBits(ParseTable *tpi, const void *structptr, PackedStructStream *pack, int string_table_bits)
{
	BitStream *bs = pack->bs;
	uint32_t start = bsGetCursorBitPosition(bs);
	bsWriteBits(bs, string_table_bits, 0);
	ea32SetSize(&pack->structStringTable, 0);
	StructBitpack(tpi, structptr, bs);
	uint32_t stringTableOffset = bsGetCursorBitPosition(bs) - start;
	// clang-format off
	(void)HK_CHECK(!(stringTableOffset & ~((1u << string_table_bits) - 1)),
		"!(stringTableOffset & ~((1 << string_table_bits)-1))", NULL);
	// clang-format on
	uint32_t end = bsGetCursorBitPosition(bs);
	// Goes back to fill in the offset reserved above. The cursor must return to the end, or the
	// string table would overwrite the body.
	bsSetCursorBitPosition(bs, start);
	bsWriteBits(bs, string_table_bits, stringTableOffset);
	bsSetCursorBitPosition(bs, end);
	writeStringTable(pack);
}

// Stores the compressed length, the text length and the compressed bytes, in the order
// StructUnpackZip reads them. Strings are part of the text, so neither string table is used.
void packZip(ParseTable *tpi, const void *structptr, PackedStructStream *pack, const char *file, int line)
{
	char *text = NULL;
	estrHeapCreate_dbg(&text, 10000, 0, file, line);
	ParserWriteText_dbg(&text, tpi, (void *)structptr, 0, 0, 0, 0, 0, NULL, file, line);
	uint32_t textLen = estrLength(&text);
	unsigned int zipLen = 0;
	void *zipped = zipDataEx_dbg(text, textLen, &zipLen, 9, false, 0, file, line);
	bsWriteBitsPack(pack->bs, 4, zipLen);
	bsWriteBitsPack(pack->bs, 4, textLen);
	bsWriteBitsArray(pack->bs, (int)(zipLen * 8), zipped);
	hkFree(zipped);
	estrDestroy(&text);
}

// Jumps ahead to load the string table, then returns to read the body that refers to it. If the
// offset or the count is out of range, the table stays empty and the first string reference in the
// body fails its check.
void *unpackBits(ParseTable *tpi, PackedStructStream *pack, int string_table_bits)
{
	BitStream *bs = pack->bs;
	uint32_t start = bsGetCursorBitPosition(bs);
	uint32_t offset = bsReadBits(bs, string_table_bits);
	uint32_t body = bsGetCursorBitPosition(bs);
	// clang-format off
	(void)HK_CHECK(!ea32Size(&pack->structStringTable), "!ea32Size(&pack->structStringTable)", NULL);
	// clang-format on
	ea32SetSize(&pack->structStringTable, 0);
	if (offset <= bsGetBitLength(bs) - start) {
		bsSetCursorBitPosition(bs, start + offset);
		uint32_t n = bsReadBitsPack(bs, 1);
		// each further entry takes at least one bit
		if (!bsGetError(bs) && n <= bsGetBitLength(bs) - bsGetCursorBitPosition(bs) + 1) {
			int entry = 0;
			for (uint32_t i = 0; i < n && !bsGetError(bs); i++) {
				// Rebuilds each index from the one before it, so the entries have to be read in
				// order.
				entry = i == 0 ? (int)bsReadBitsPack(bs, 15) : entry + StructPackReadDelta(bs);
				ea32Push(&pack->structStringTable, entry);
			}
		}
	}
	bsSetCursorBitPosition(bs, body);
	void *structptr = StructAlloc(tpi, NULL);
	if (structptr)
		StructUnbitpack(tpi, structptr, bs);
	// Left empty because the next unpack reuses this buffer and checks that it holds nothing.
	ea32SetSize(&pack->structStringTable, 0);
	return structptr;
}

} // namespace

// Returns the bit position at which the struct starts; the caller keeps it to hand to
// StructUnpack. Nothing else in the stream records where structs begin.
uint32_t StructPack_dbg(ParseTable *tpi, const void *structptr, PackedStructStream *pack, const char *file, int line)
{
	assertmsg(pack->bs, "Stream must be initialized");
	if (!pack->bs)
		return 0;
	BitStream *bs = pack->bs;
	bsChangeMode(bs, BS_WRITE);
	// Each struct starts on a whole byte, so the positions returned are multiples of 8.
	bsAlignByte(bs);
	uint32_t position = bsGetCursorBitPosition(bs);
	// The checksum is taken from the source struct and compared after unpacking with that of the
	// rebuilt one.
	if (pack->flags & STRUCTPACK_WRITE_CRCS)
		bsWriteBits(bs, 32, StructCalcCRC(tpi, structptr));
	switch (pack->method) {
	case STRUCTPACK_BITPACK: packBits(tpi, structptr, pack, 16); break;
	case STRUCTPACK_ZIP: packZip(tpi, structptr, pack, file, line); break;
	case STRUCTPACK_BITPACK_LARGE_STRINGTABLE: packBits(tpi, structptr, pack, 28); break;
	default: (void)HK_CHECK(0, "0", NULL); break;
	}
	return position;
}

void *StructUnpackZip(ParseTable *tpi, PackedStructStream *pack)
{
	assertmsg(pack->bs, "pack->bs");
	if (!pack->bs)
		return NULL;
	BitStream *bs = pack->bs;
	uint32_t zipLen = bsReadBitsPack(bs, 4);
	uint32_t textLen = bsReadBitsPack(bs, 4);
	// Both lengths are tested before memory is taken for them. Deflate expands by at most about
	// 1032 to 1, so dividing by 1100 leaves some room: 3 compressed bytes may claim 4399 bytes of
	// text, but not 4400.
	uint32_t left = (bsGetBitLength(bs) - bsGetCursorBitPosition(bs)) / 8;
	// A length beyond the stream (or text that no deflate of that length can
	// give) is a damaged stream.
	if (bsGetError(bs) || zipLen > left || textLen > TPBB_MAX_BYTES || (zipLen && textLen / 1100u > zipLen))
		return NULL;
	char *zipped = (char *)ScratchAlloc_dbg(zipLen ? zipLen : 1, 0, 1, __FILE__, __LINE__);
	char *text = (char *)ScratchAlloc_dbg(textLen + 1, 0, 1, __FILE__, __LINE__);
	bsReadBitsArray(bs, (int)(zipLen * 8), zipped);
	unsigned int got = textLen;
	int rc = unzipDataEx(text, &got, zipped, zipLen, true);
	// The extra byte allocated holds the terminator the text parser needs; the index is clamped in
	// case the length reported is larger than the buffer.
	text[got <= textLen ? got : textLen] = 0;
	void *structptr = NULL;
	// A text shorter than promised counts as a failure and gives null.
	if (rc == 0 && got == textLen) {
		structptr = StructAlloc(tpi, NULL);
		if (structptr) {
			StructInitFields(tpi, structptr);
			ParserReadText(text, tpi, structptr, 0, "StructUnpackZip", __FUNCTION__, __LINE__);
		}
	}
	ScratchFree(text);
	ScratchFree(zipped);
	return structptr;
}

// Can be called between two packs: the mode, cursor, string table and failure flag are saved here
// and put back at the end, so writing goes on where it stopped. The caller owns the struct
// returned; null means a bad position or a damaged stream.
void *StructUnpack(ParseTable *tpi, PackedStructStream *pack, uint32_t position)
{
	assertmsg(pack->bs, "Stream must be initialized");
	if (!pack->bs)
		return NULL;
	BitStream *bs = pack->bs;
	int savedEff = pack->effStringTableSize;
	int *savedTable = pack->structStringTable;
	int savedMode = bs->mode;
	uint32_t savedCursor = bsGetCursorBitPosition(bs);
	int savedFailed = pack->readFailed;
	StructPackCache *cache = packCache(pack);
	pack->effStringTableSize = 0;
	// Reads into the spare table so that the writer's own table is untouched. The cache gives it
	// up meanwhile, leaving a single owner.
	pack->structStringTable = cache->readTable;
	cache->readTable = NULL;
	ea32SetSize(&pack->structStringTable, 0);
	pack->readFailed = 0;
	bsChangeMode(bs, BS_READ);
	void *structptr = NULL;
	uint32_t oldcrc = 0;
	if (position <= bsGetBitLength(bs)) {
		bsSetCursorBitPosition(bs, position);
		// Follows the stream's own flag, since that decided whether the 32 bits were written. They
		// must be read even when checking is off, or the body would start 32 bits too early.
		if (pack->flags & STRUCTPACK_WRITE_CRCS)
			oldcrc = bsReadBits(bs, 32);
		switch (pack->method) {
		case STRUCTPACK_BITPACK: structptr = unpackBits(tpi, pack, 16); break;
		case STRUCTPACK_ZIP: structptr = StructUnpackZip(tpi, pack); break;
		case STRUCTPACK_BITPACK_LARGE_STRINGTABLE: structptr = unpackBits(tpi, pack, 28); break;
		default: (void)HK_CHECK(0, "0", NULL); break;
		}
		// The body may have been filled in part before the damage was noticed, so the struct is
		// destroyed and not returned.
		if (structptr && (pack->readFailed || bsGetError(bs))) {
			StructDestroyVoid(tpi, structptr);
			structptr = NULL;
		}
		if (structptr && (pack->flags & STRUCTPACK_WRITE_CRCS) && (StructPackGetDefaultFlags() & STRUCTPACK_CHECK_CRCS)) {
			uint32_t newcrc = StructCalcCRC(tpi, structptr);
			(void)HK_CHECK(newcrc == oldcrc, "newcrc == oldcrc", NULL);
		}
	}
	// Loading may have moved the table to a larger block, so the current pointer goes back to the
	// cache.
	cache->readTable = pack->structStringTable;
	pack->readFailed = savedFailed;
	pack->effStringTableSize = savedEff;
	pack->structStringTable = savedTable;
	bsChangeMode(bs, savedMode);
	bsSetCursorBitPosition(bs, savedCursor);
	return structptr;
}

// ---- the serializable form ----------------------------------------------------------------

SerializablePackedStructStream *StructPackToSerializable_dbg(PackedStructStream *pack, const char *file, int line)
{
	SerializablePackedStructStream *out =
		(SerializablePackedStructStream *)StructCreate_dbg(parse_SerializablePackedStructStream, NULL, file, line);
	out->method = pack->method;
	out->flags = pack->flags;
	eaCopy_dbg(&out->globalStringTable, &pack->globalStringTable, file, line);
	uint32_t bytes = pack->bs ? (bsGetBitLength(pack->bs) + 7) / 8 : 0;
	out->binary_block = TextParserBinaryBlockCreate_dbg(pack->bs ? bsGetDataPtr(pack->bs) : NULL, (int)bytes, false,
		file, line);
	return out;
}

void StructPackFromSerializable_dbg(PackedStructStream *pack, const SerializablePackedStructStream *src,
	const char *file, int line)
{
	assertmsg(!pack->bs, "!pack->bs");
	if (pack->bs)
		return;
	int size = 0;
	char *bytes = src->binary_block ? TextParserBinaryBlockGetData_dbg(src->binary_block, &size, file, line) : NULL;
	// With no data the stream still gets a small heap buffer, which StructPackDestroy can free
	// like any other.
	if (!bytes) {
		size = 0;
		bytes = (char *)memTrackMalloc(1, MEMTRACK_BLOCK_ORDINARY, file, line);
	}
	pack->bs = initBitStream_dbg(NULL, bytes, (uint32_t)size + 1, BS_READ, 0, structPackGrow, file, line);
	bsSetUserData(pack->bs, pack);
	// The content is size bytes, one less than the buffer size given above, so the spare byte is
	// not counted as data.
	bsSetBitLength(pack->bs, (uint32_t)size * 8);
	pack->file = file;
	pack->line = line;
	pack->method = src->method;
	pack->flags = src->flags;
	eaCopy_dbg(&pack->globalStringTable, &src->globalStringTable, file, line);
}

void StructPackFromSerializableForWriting_dbg(PackedStructStream *pack, const SerializablePackedStructStream *src,
	const char *file, int line)
{
	assertmsg(0, "This code is untested.");
	assertmsg(!pack->bs, "!pack->bs");
	if (pack->bs)
		return;
	pack->bs = initBitStream_dbg(NULL, NULL, 0, BS_WRITE, 0, structPackGrow, file, line);
	bsSetUserData(pack->bs, pack);
	pack->file = file;
	pack->line = line;
	int size = 0;
	char *bytes = src->binary_block ? TextParserBinaryBlockGetData_dbg(src->binary_block, &size, file, line) : NULL;
	// Writing the old bits leaves the cursor at their end, so structs packed later are appended
	// and earlier positions stay valid.
	if (bytes && size > 0)
		bsWriteBitsArray(pack->bs, size * 8, bytes);
	hkFree(bytes);
	pack->method = src->method;
	pack->flags = src->flags;
	pack->stGlobalStringTable = stashTableCreateWithStringKeys_dbg(1024, StashDefault, file, line);
	// The order must be kept: structs already packed refer to these strings by index. The texts
	// must differ from one another, as the lookup holds one index for each.
	for (int i = 0; i < eaSize(&src->globalStringTable); i++) {
		int global_index = eaPush(&pack->globalStringTable, src->globalStringTable[i]);
		// clang-format off
		devassert(global_index == i);
		devassert(stashAddInt(pack->stGlobalStringTable, src->globalStringTable[i], global_index, false));
		// clang-format on
	}
}

