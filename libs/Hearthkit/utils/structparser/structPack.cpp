// Minimal: see structPack.h.
#include "structPack.h"

#include "cmdparse.h"
#include "earray.h"
#include "memtrack.h"
#include "superassert.h"
#include "textparsercallbacks.h"

static int sDefaultFlags = STRUCTPACK_WRITE_CRCS | STRUCTPACK_CHECK_CRCS;

StructPackFlags StructPackGetDefaultFlags(void) { return (StructPackFlags)sDefaultFlags; }

AUTO_COMMAND ACMD_EXTERN_C ACMD_COMMANDLINE;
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
	PackedStructStream *pack = StructPackFromBitStream(bs);
	uint32_t size = bsGetMaxSize(bs);
	uint32_t grown = size ? size + size / 2 : 1024;
	if (grown <= size)
		grown = size + 1;
	void *data = memTrackRealloc(bsGetDataPtr(bs), grown, MEMTRACK_BLOCK_ORDINARY, pack ? pack->file : __FILE__,
		pack ? pack->line : __LINE__);
	bsSetBuffer(bs, grown, data);
}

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

void StructPackDestroy(PackedStructStream *pack)
{
	assertmsg(pack->bs, "Stream must be initialized");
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
	uint32_t tail = bsGetBitLength(bs) & 7;
	if (tail)
		bsWriteBits(bs, (int)(8 - tail), 0);
	uint32_t bytes = bsGetBitLength(bs) / 8 + 1;
	bsSetBuffer(bs, bytes, memTrackRealloc(bsGetDataPtr(bs), bytes, MEMTRACK_BLOCK_ORDINARY, pack->file, pack->line));
	ea32Destroy(&pack->structStringTable);
}

size_t StructPackGetSize(const PackedStructStream *pack)
{
	assertmsg(pack->bs, "Stream must be initialized");
	size_t bytes = pack->bs ? (bsGetBitLength(pack->bs) + 7) / 8 : 0;
	return bytes + 4 * (size_t)eaSize(&pack->globalStringTable);
}

// ---- the two slots ----------------------------------------------------------------

int nonarray_bitpack(ParseTable *tpi, int column, const void *structptr, int index, BitStream *bs)
{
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
	int bits = 0;
	while (count > 1 && ((unsigned)(count - 1) >> bits))
		bits++;
	return bits;
}

void StructPackWriteString(const char *str, PackedStructStream *pack)
{
	int global_index;
	if (!stashFindInt(pack->stGlobalStringTable, str, &global_index)) {
		global_index = eaPush(&pack->globalStringTable, str);
		// clang-format off
		devassert(stashAddInt(pack->stGlobalStringTable, str, global_index, false));
		// clang-format on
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

const char *StructPackReadString(PackedStructStream *pack)
{
	int count = pack->effStringTableSize;
	int index;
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
	// clang-format off
	if (!HK_CHECK((unsigned)global_index < (unsigned)eaSize(&pack->globalStringTable),
			"global_index < eaSize(&pack->globalStringTable)", NULL))
		return NULL;
	// clang-format on
	return pack->globalStringTable[global_index];
}

// ---- delta code ----------------------------------------------------------------------

static const int num_bits_int[] = {4, 9, 14, 32};

void StructPackWriteDelta(BitStream *bs, int value)
{
	if (value == 1) {
		bsWriteBits(bs, 1, 1);
		return;
	}
	bsWriteBits(bs, 1, 0);
	bsWriteBits(bs, 1, value < 0);
	uint32_t magnitude = value < 0 ? 0u - (uint32_t)value : (uint32_t)value;
	int cls = 0;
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
	return (int)(negative ? 0u - magnitude : magnitude);
}
