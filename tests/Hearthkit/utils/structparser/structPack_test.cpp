// Packed struct streams: the slot dispatchers, string references of a
// struct, the signed delta code and the stream's set-up.
#include "hk_test.h"
#include "hk_asserthook.h"

#include "earray.h"
#include "memtrack.h"
#include "structPack.h"

namespace {

struct Earrays : testing::Environment {
	void SetUp() override { Earray_InitSystem(); }
};
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new Earrays);

struct Stream {
	PackedStructStream pack = {};
	Stream() { StructPackInit(&pack, STRUCTPACK_BITPACK); }
	~Stream() { StructPackDestroy(&pack); }
	// Reading from the start, the struct's table as it would be read back.
	void rewindForReading()
	{
		bsChangeMode(pack.bs, BS_READ);
		pack.effStringTableSize = 0;
	}
};

} // namespace

TEST(StructPack, DeltaCodeWidthsAndRoundTrip)
{
	struct Case {
		int value;
		uint32_t bits;
	};
	// clang-format off
	const Case cases[] = {
		{1, 1}, {2, 8}, {0, 8}, {-1, 8}, {15, 8}, {16, 13}, {-20, 13}, {511, 13}, {-512, 18},
		{16383, 18}, {16384, 36}, {70000, 36}, {INT32_MAX, 36}, {INT32_MIN, 36},
	};
	// clang-format on
	Stream s;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.value);
		uint32_t before = bsGetBitLength(s.pack.bs);
		StructPackWriteDelta(s.pack.bs, c.value);
		EXPECT_EQ(bsGetBitLength(s.pack.bs) - before, c.bits);
	}
	bsChangeMode(s.pack.bs, BS_READ);
	for (const Case &c : cases)
		EXPECT_EQ(StructPackReadDelta(s.pack.bs), c.value);
	EXPECT_EQ(bsGetError(s.pack.bs), BS_ERROR_NONE);
}

TEST(StructPack, DeltaReadPastTheEnd)
{
	Stream s;
	bsWriteBits(s.pack.bs, 1, 0); // a delta cut after its first bit
	bsChangeMode(s.pack.bs, BS_READ);
	HkAssertRecorder rec;
	EXPECT_EQ(StructPackReadDelta(s.pack.bs), 0);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().expr, "idx < (sizeof(num_bits_int) / sizeof((num_bits_int)[0]))");
}

TEST(StructPack, StringReferencesOfOneStruct)
{
	static const char *const a = "alpha", *const b = "beta", *const c = "gamma";
	Stream s;
	// alpha: first string of the struct, nothing; beta, gamma: one 1 bit
	// each; alpha, gamma again: a 0 bit and positions 0 and 2 in two bits.
	const char *const uses[] = {a, b, c, a, c};
	const uint32_t bits[] = {0, 1, 1, 3, 3};
	for (int i = 0; i < 5; i++) {
		uint32_t before = bsGetBitLength(s.pack.bs);
		StructPackWriteString(uses[i], &s.pack);
		EXPECT_EQ(bsGetBitLength(s.pack.bs) - before, bits[i]) << i;
	}
	ASSERT_EQ(eaSize(&s.pack.globalStringTable), 3);
	ASSERT_EQ(ea32Size(&s.pack.structStringTable), 3);

	s.rewindForReading();
	for (int i = 0; i < 5; i++)
		EXPECT_EQ(StructPackReadString(&s.pack), uses[i]) << i;
	EXPECT_EQ(s.pack.effStringTableSize, 3);

	// The same text used three times: stored once, two one-bit references.
	Stream t;
	for (int i = 0; i < 3; i++)
		StructPackWriteString(b, &t.pack);
	EXPECT_EQ(bsGetBitLength(t.pack.bs), 2u);
	EXPECT_EQ(eaSize(&t.pack.globalStringTable), 1);
	EXPECT_EQ(StructPackGetSize(&t.pack), 1u + 4u);
}

TEST(StructPack, NextStructKeepsTheGlobalTable)
{
	Stream s;
	StructPackWriteString("one", &s.pack);
	StructPackWriteString("two", &s.pack);
	ea32Clear(&s.pack.structStringTable); // the next struct
	uint32_t before = bsGetBitLength(s.pack.bs);
	StructPackWriteString("two", &s.pack);
	StructPackWriteString("three", &s.pack);
	EXPECT_EQ(bsGetBitLength(s.pack.bs) - before, 1u) << "the struct's first string writes nothing";
	ASSERT_EQ(ea32Size(&s.pack.structStringTable), 2);
	EXPECT_EQ(s.pack.structStringTable[0], 1);
	EXPECT_EQ(s.pack.structStringTable[1], 2);
	EXPECT_EQ(eaSize(&s.pack.globalStringTable), 3);
}

TEST(StructPack, BadStringReferencesAreRefused)
{
	Stream s;
	for (const char *text : {"x", "y", "z"})
		StructPackWriteString(text, &s.pack);
	bsWriteBits(s.pack.bs, 1, 0); // a reference to position 3 of three
	bsWriteBits(s.pack.bs, 2, 3);
	s.rewindForReading();
	HkAssertRecorder rec;
	for (const char *expected : {"x", "y", "z"})
		EXPECT_STREQ(StructPackReadString(&s.pack), expected);
	EXPECT_EQ(StructPackReadString(&s.pack), nullptr);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().expr, "index < pack->effStringTableSize");

	// A struct table naming no global string; one shorter than its references.
	s.pack.structStringTable[0] = 7;
	s.rewindForReading();
	EXPECT_EQ(StructPackReadString(&s.pack), nullptr);
	ASSERT_EQ(rec.count(), 2);
	EXPECT_STREQ(rec.last().expr, "global_index < eaSize(&pack->globalStringTable)");
	ea32Clear(&s.pack.structStringTable);
	s.rewindForReading();
	EXPECT_EQ(StructPackReadString(&s.pack), nullptr);
	ASSERT_EQ(rec.count(), 3);
	EXPECT_STREQ(rec.last().expr, "index < ea32Size(&pack->structStringTable)");
}

TEST(StructPack, MissingSlotsNameTheType)
{
	// clang-format off
	static ParseTable table[] = {
		{"", TOK_START, 0, 0, NULL, 0, NULL},
		{"Label", TOK_START, 0, 0, NULL, 0, NULL},
		{"Odd", 200, 0, 0, NULL, 0, NULL},
		{"", TOK_END, 0, 0, NULL, 0, NULL},
		{NULL, 0, 0, 0, NULL, 0, NULL},
	};
	// clang-format on
	int value = 5;
	Stream s;
	struct Case {
		int column;
		const char *packed, *unpacked;
	};
	const Case cases[] = {
		{1, "Type START being bitpacked and missing bitpack_f", "Type START being unbitpacked and missing unbitpack_f"},
		{2, "Type IGNORE being bitpacked and missing bitpack_f",
			"Type IGNORE being unbitpacked and missing unbitpack_f"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.column);
		HkAssertRecorder rec;
		EXPECT_EQ(nonarray_bitpack(table, c.column, &value, 0, s.pack.bs), 0);
		nonarray_unbitpack(table, c.column, &value, 0, s.pack.bs);
		ASSERT_EQ(rec.count(), 2);
		EXPECT_STREQ(rec.at(0).expr, "bitpackFunc");
		EXPECT_STREQ(rec.at(0).msg, c.packed);
		EXPECT_STREQ(rec.at(1).expr, "unbitpackFunc");
		EXPECT_STREQ(rec.at(1).msg, c.unpacked);
	}
	EXPECT_EQ(bsGetBitLength(s.pack.bs), 0u) << "nothing written";
	EXPECT_EQ(value, 5);
}

TEST(StructPack, SetUpAndTearDown)
{
	disableStructPackCRCs(1);
	EXPECT_EQ(StructPackGetDefaultFlags(), STRUCTPACK_WRITE_CRCS);
	PackedStructStream pack = {};
	StructPackInit(&pack, STRUCTPACK_BITPACK_LARGE_STRINGTABLE);
	EXPECT_EQ(pack.flags, STRUCTPACK_WRITE_CRCS);
	EXPECT_EQ(pack.method, STRUCTPACK_BITPACK_LARGE_STRINGTABLE);
	EXPECT_EQ(StructPackFromBitStream(pack.bs), &pack);
	disableStructPackCRCs(0);
	EXPECT_EQ(StructPackGetDefaultFlags(), STRUCTPACK_WRITE_CRCS | STRUCTPACK_CHECK_CRCS);

	// The buffer starts at 1024 bytes and grows by half.
	for (int i = 0; i < 1025 / 4 + 1; i++)
		bsWriteBits(pack.bs, 32, 0xA5A5A5A5u);
	EXPECT_EQ(bsGetMaxSize(pack.bs), 1536u);
	EXPECT_EQ(bsGetError(pack.bs), BS_ERROR_NONE);
	EXPECT_EQ(StructPackGetSize(&pack), 1028u);

	HkAssertRecorder rec;
	BitStream *first = pack.bs;
	StashTable firstStash = pack.stGlobalStringTable;
	StructPackInit(&pack, STRUCTPACK_ZIP); // goes on after the assertion
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().expr, "!pack->bs");
	EXPECT_STREQ(rec.last().msg, "Stream must not already be initialized");
	hkFree(bsGetDataPtr(first));
	hkFree(first);
	stashTableDestroy(firstStash);
	StructPackDestroy(&pack);
	EXPECT_EQ(pack.bs, nullptr);
	EXPECT_EQ(pack.globalStringTable, nullptr);
	StructPackDestroy(&pack);
	ASSERT_EQ(rec.count(), 2);
	EXPECT_STREQ(rec.last().expr, "pack->bs");
	EXPECT_STREQ(rec.last().msg, "Stream must be initialized");
}

TEST(StructPack, FinishKeepsTheBitsForReading)
{
	Stream s;
	StructPackWriteString("left", &s.pack);  // nothing
	StructPackWriteString("right", &s.pack); // 1 bit
	StructPackWriteDelta(s.pack.bs, -20);    // 13 bits: 14 in all
	StructPackFinish(&s.pack);
	EXPECT_EQ(bsGetBitLength(s.pack.bs), 16u) << "padded to a byte";
	EXPECT_EQ(bsGetMaxSize(s.pack.bs), 3u) << "the bytes used plus one";
	EXPECT_EQ(s.pack.stGlobalStringTable, nullptr);
	EXPECT_EQ(s.pack.structStringTable, nullptr);
	ASSERT_EQ(eaSize(&s.pack.globalStringTable), 2);
	EXPECT_EQ(eaCapacity(&s.pack.globalStringTable), 2);
	EXPECT_EQ(StructPackGetSize(&s.pack), 2u + 8u);

	// Still readable (the struct's table as unpacking reads it back).
	ea32Push(&s.pack.structStringTable, 0);
	ea32Push(&s.pack.structStringTable, 1);
	s.rewindForReading();
	EXPECT_STREQ(StructPackReadString(&s.pack), "left");
	EXPECT_STREQ(StructPackReadString(&s.pack), "right");
	EXPECT_EQ(StructPackReadDelta(s.pack.bs), -20);
	EXPECT_EQ(bsReadBits(s.pack.bs, 2), 0u) << "zero padding";

	PackedStructStream empty = {};
	HkAssertRecorder rec;
	StructPackFinish(&empty);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().expr, "pack->bs");
	EXPECT_STREQ(rec.last().msg, "Stream must be initialized");
}
