// Packed struct streams: the slot dispatchers, string references of a
// struct, the signed delta code, the stream's set-up, whole structs by every
// method, the serializable form and damaged streams.
#include "hk_test.h"
#include "hk_asserthook.h"

#include <stddef.h>
#include <string.h>

#include <string>
#include <vector>

#include "earray.h"
#include "estring.h"
#include "memtrack.h"
#include "MultiVal.h"
#include "tokenstorearray.h"
#include "parsetableinfo.h"
#include "stringcache.h"
#include "structPack.h"
#include "structcompare.h"
#include "textparser.h"
#include "textparserclone.h"
#include "textparsercallbacks_string.h"
#include "textparserread.h"
#include "textparserwrite.h"

// Checks packed struct streams at two levels: first the single pieces (deltas, string references,
// set-up and finish), then whole structs packed and unpacked through their field tables. A stream
// is written from one end and each struct is found again by the bit position StructPack returned,
// so the tests keep those positions. Texts go into one global table per stream, and each struct
// refers to them through a table of its own. Many tests predict the exact bit count, so a change
// to the format shows up as a changed width even when the round trip still works. The checksum
// switch is global, and the tests that turn it off turn it on again.
extern int giCurAutoRunStep;
extern "C" void Struct_TextParserBinaryBlock_AutoGen(void);
extern "C" void Struct_SerializablePackedStructStream_AutoGen(void);
extern ParseTable parse_SerializablePackedStructStream[];

namespace {

struct Earrays : testing::Environment {
	void SetUp() override
	{
		// Runs once before the first test. The value of giCurAutoRunStep is global and is set
		// before the generated set-up functions are called.
		Earray_InitSystem();
		TextParserInitValueClasses();
		giCurAutoRunStep = 7;
		Struct_TextParserBinaryBlock_AutoGen();
		Struct_SerializablePackedStructStream_AutoGen();
	}
};
// GoogleTest takes ownership of the environment, so it must not be deleted here.
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new Earrays);

// Owns one initialized stream for a test's scope. It must not be copied: both copies would destroy
// the same buffers, and the bit stream leads back to the address of this pack.
struct Stream {
	PackedStructStream pack = {};
	Stream() { StructPackInit(&pack, STRUCTPACK_BITPACK); }
	~Stream() { StructPackDestroy(&pack); }
	// Reading from the start, the struct's table as it would be read back.
	void rewindForReading()
	{
		// effStringTableSize counts the struct's strings read so far. Back at 0, the first read is
		// taken as the struct's first string, which has no bits in the stream.
		bsChangeMode(pack.bs, BS_READ);
		pack.effStringTableSize = 0;
	}
};

} // namespace

TEST(StructPack, DeltaCodeWidthsAndRoundTrip)
{
	// The width depends on the range. 1 takes a single bit, 0 and small values take 8, and 16384
	// or INT32_MIN take 36. The limits differ by sign: 511 still fits in 13 bits while -512 needs
	// 18.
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
		// The values share one stream, so each width is measured as the growth in length. Reading
		// them back in the same order then proves that no code runs into the next.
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
	// A cut code gives 0 and one assertion instead of a made-up value.
	EXPECT_EQ(StructPackReadDelta(s.pack.bs), 0);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().expr, "idx < (sizeof(num_bits_int) / sizeof((num_bits_int)[0]))");
}

TEST(StructPack, StringReferencesOfOneStruct)
{
	// The read-back compares pointers, not text, so the stream has to return the very pointers it
	// was given.
	static const char *const a = "alpha", *const b = "beta", *const c = "gamma";
	Stream s;
	// alpha: first string of the struct, nothing; beta, gamma: one 1 bit
	// each; alpha, gamma again: a 0 bit and positions 0 and 2 in two bits.
	const char *const uses[] = {a, b, c, a, c};
	// With three strings known, a position from 0 to 2 takes two bits, so each repeat costs 1 + 2
	// = 3.
	const uint32_t bits[] = {0, 1, 1, 3, 3};
	for (int i = 0; i < 5; i++) {
		uint32_t before = bsGetBitLength(s.pack.bs);
		StructPackWriteString(uses[i], &s.pack);
		EXPECT_EQ(bsGetBitLength(s.pack.bs) - before, bits[i]) << i;
	}
	ASSERT_EQ(eaSize(&s.pack.globalStringTable), 3);
	ASSERT_EQ(ea32Size(&s.pack.structStringTable), 3);

	s.rewindForReading();
	// Reading adds a string to the known ones at the same points as writing did. That keeps the
	// width of the position bits equal on both sides, and all three strings are known at the end.
	for (int i = 0; i < 5; i++)
		EXPECT_EQ(StructPackReadString(&s.pack), uses[i]) << i;
	EXPECT_EQ(s.pack.effStringTableSize, 3);

	// The same text used three times: stored once, two one-bit references.
	Stream t;
	for (int i = 0; i < 3; i++)
		StructPackWriteString(b, &t.pack);
	EXPECT_EQ(bsGetBitLength(t.pack.bs), 2u);
	EXPECT_EQ(eaSize(&t.pack.globalStringTable), 1);
	// The size is the bytes in use plus 4 for each global table entry: 2 bits round up to 1 byte,
	// and there is one entry.
	EXPECT_EQ(StructPackGetSize(&t.pack), 1u + 4u);
}

TEST(StructPack, NextStructKeepsTheGlobalTable)
{
	Stream s;
	StructPackWriteString("one", &s.pack);
	StructPackWriteString("two", &s.pack);
	// Just the struct's own table is emptied. The global one keeps "one" at 0 and "two" at 1 for
	// later structs.
	ea32Clear(&s.pack.structStringTable); // the next struct
	uint32_t before = bsGetBitLength(s.pack.bs);
	StructPackWriteString("two", &s.pack);
	StructPackWriteString("three", &s.pack);
	EXPECT_EQ(bsGetBitLength(s.pack.bs) - before, 1u) << "the struct's first string writes nothing";
	// "two" is found again at global index 1 and "three" is added at 2, so the new struct's table
	// holds 1 and 2 in that order.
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
	// Three strings make positions 0 to 2 valid, but two bits can also hold 3. The reader
	// therefore has to check the position after reading it.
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
	// Entry 0 now names global string 7 of three. The first read uses that entry, so the global
	// bound is what refuses it.
	EXPECT_EQ(StructPackReadString(&s.pack), nullptr);
	ASSERT_EQ(rec.count(), 2);
	EXPECT_STREQ(rec.last().expr, "global_index < eaSize(&pack->globalStringTable)");
	ea32Clear(&s.pack.structStringTable);
	s.rewindForReading();
	// With the struct's table empty, even its first string has no entry. The table's real size has
	// to be checked, not just the count of strings read.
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
	// One stream serves both cases, so the zero length checked at the end covers each refused
	// call.
	Stream s;
	struct Case {
		int column;
		const char *packed, *unpacked;
	};
	// Both columns have types without a pack function. Type number 200 is reported under the name
	// IGNORE.
	const Case cases[] = {
		{1, "Type START being bitpacked and missing bitpack_f", "Type START being unbitpacked and missing unbitpack_f"},
		{2, "Type IGNORE being bitpacked and missing bitpack_f",
			"Type IGNORE being unbitpacked and missing unbitpack_f"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.column);
		HkAssertRecorder rec;
		// The refused pack returns 0 and the refused unpack leaves the target alone, so value is
		// still 5 afterwards.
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
	// Turning checksums off drops just the check from the default flags. They are still written,
	// so the stream keeps the same layout either way.
	disableStructPackCRCs(1);
	EXPECT_EQ(StructPackGetDefaultFlags(), STRUCTPACK_WRITE_CRCS);
	PackedStructStream pack = {};
	StructPackInit(&pack, STRUCTPACK_BITPACK_LARGE_STRINGTABLE);
	EXPECT_EQ(pack.flags, STRUCTPACK_WRITE_CRCS);
	EXPECT_EQ(pack.method, STRUCTPACK_BITPACK_LARGE_STRINGTABLE);
	// The way back from the bit stream to its pack relies on the pack staying at one address.
	EXPECT_EQ(StructPackFromBitStream(pack.bs), &pack);
	// The switch is global, and other tests count on mismatches being reported.
	disableStructPackCRCs(0);
	EXPECT_EQ(StructPackGetDefaultFlags(), STRUCTPACK_WRITE_CRCS | STRUCTPACK_CHECK_CRCS);

	// The buffer starts at 1024 bytes and grows by half.
	for (int i = 0; i < 1025 / 4 + 1; i++)
		bsWriteBits(pack.bs, 32, 0xA5A5A5A5u);
	// 257 words are 1028 bytes, just over the first 1024, so one growth step gives 1024 + 512 =
	// 1536.
	EXPECT_EQ(bsGetMaxSize(pack.bs), 1536u);
	EXPECT_EQ(bsGetError(pack.bs), BS_ERROR_NONE);
	EXPECT_EQ(StructPackGetSize(&pack), 1028u);

	HkAssertRecorder rec;
	// Initializing a second time overwrites these pointers. They are kept so that the first
	// stream's memory can still be freed by hand.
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
	// The first destroy cleared the pointers, so a second one stops at the assertion instead of
	// freeing them again.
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
	// The stash and the struct's table serve packing and are released here. Unpacking still needs
	// the global string table, so that one stays, trimmed to its size.
	EXPECT_EQ(s.pack.stGlobalStringTable, nullptr);
	EXPECT_EQ(s.pack.structStringTable, nullptr);
	ASSERT_EQ(eaSize(&s.pack.globalStringTable), 2);
	EXPECT_EQ(eaCapacity(&s.pack.globalStringTable), 2);
	// 14 bits are padded to 2 bytes, and two table entries add 4 bytes each. The lengths of the
	// texts do not count.
	EXPECT_EQ(StructPackGetSize(&s.pack), 2u + 8u);

	// Still readable (the struct's table as unpacking reads it back).
	ea32Push(&s.pack.structStringTable, 0);
	ea32Push(&s.pack.structStringTable, 1);
	s.rewindForReading();
	EXPECT_STREQ(StructPackReadString(&s.pack), "left");
	EXPECT_STREQ(StructPackReadString(&s.pack), "right");
	EXPECT_EQ(StructPackReadDelta(s.pack.bs), -20);
	// 14 of the 16 bits have been read, and the last two are the padding.
	EXPECT_EQ(bsReadBits(s.pack.bs, 2), 0u) << "zero padding";

	PackedStructStream empty = {};
	HkAssertRecorder rec;
	StructPackFinish(&empty);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().expr, "pack->bs");
	EXPECT_STREQ(rec.last().msg, "Stream must be initialized");
}

// ---- whole structs ------------------------------------------------------------------------

namespace {

struct PkPos {
	int x;
	int y;
};
// Has a field for each kind of storage the packer is tested with: plain numbers, bits, pooled,
// owned and fixed strings, arrays, sub-structs held directly or by pointer, and MultiVals. The
// strings, arrays and sub-structs it points to belong to the column types in its table, so records
// are made with StructCreate and released with StructDestroy.
struct PkRec {
	uint8_t small;
	int16_t shortv;
	int count;
	int64_t big;
	float ratio;
	float rounded;
	uint32_t bits;
	uint8_t flag;
	const char *name;
	const char *alias;
	const char *other;
	// Not pooled, unlike the three strings above it.
	char *note;
	char fixed[12];
	int grid[4];
	int *values;
	const char **tags;
	PkPos at;
	PkPos *maybe;
	PkPos **path;
	uint32_t stamp;
	MultiVal mv;
	MultiVal *mvs;
};

// No sub-structs: every column's cost is its own.
struct PkFlat {
	uint8_t small;
	const char *name;
	const char *alias;
	const char *other;
	int grid[4];
};

// clang-format off
ParseTable parse_PkFlat[] = {
	{ "PkFlat", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(PkFlat), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "small", TOK_U8_X, offsetof(PkFlat, small), 7, NULL, 0, NULL },
	{ "name", TOK_STRING_X | TOK_INDIRECT | TOK_POOL_STRING, offsetof(PkFlat, name), 0, NULL, 0, NULL },
	{ "alias", TOK_STRING_X | TOK_INDIRECT | TOK_POOL_STRING, offsetof(PkFlat, alias), 0, NULL, 0, NULL },
	{ "other", TOK_STRING_X | TOK_INDIRECT | TOK_POOL_STRING, offsetof(PkFlat, other), 0, NULL, 0, NULL },
	{ "grid", TOK_INT_X | TOK_FIXED_ARRAY, offsetof(PkFlat, grid), 4, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_PkPos[] = {
	{ "PkPos", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(PkPos), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "x", TOK_INT_X, offsetof(PkPos, x), 0, NULL, 0, NULL },
	{ "y", TOK_INT_X, offsetof(PkPos, y), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// The order of the rows is part of the tests. Column numbers 10 to 13, 17 and 23 are used
// directly, and the expected gaps depend on them, so a row put in the middle shifts them all.
// small, ratio and flag have the defaults 7, 1 and 1, so a zero in them is not a default.
ParseTable parse_PkRec[] = {
	{ "PkRec", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(PkRec), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "small", TOK_U8_X, offsetof(PkRec, small), 7, NULL, 0, NULL },
	{ "shortv", TOK_INT16_X, offsetof(PkRec, shortv), 0, NULL, 0, NULL },
	{ "count", TOK_INT_X | TOK_PRECISION(4), offsetof(PkRec, count), 0, NULL, 0, NULL },
	{ "big", TOK_INT64_X, offsetof(PkRec, big), 0, NULL, 0, NULL },
	{ "ratio", TOK_F32_X, offsetof(PkRec, ratio), 1, NULL, 0, NULL },
	{ "rounded", TOK_F32_X | TOK_PRECISION(1), offsetof(PkRec, rounded), 0, NULL, 0, NULL },
	{ "bits", TOK_BIT, offsetof(PkRec, bits), (5 << 16) | 3, NULL, 0, NULL },
	{ "flag", TOK_BOOL_X, offsetof(PkRec, flag), 1, NULL, 0, NULL },
	{ "name", TOK_STRING_X | TOK_INDIRECT | TOK_POOL_STRING, offsetof(PkRec, name), 0, NULL, 0, NULL },
	{ "alias", TOK_STRING_X | TOK_INDIRECT | TOK_POOL_STRING, offsetof(PkRec, alias), 0, NULL, 0, NULL },
	{ "other", TOK_STRING_X | TOK_INDIRECT | TOK_POOL_STRING, offsetof(PkRec, other), 0, NULL, 0, NULL },
	{ "note", TOK_STRING_X | TOK_INDIRECT, offsetof(PkRec, note), 0, NULL, 0, NULL },
	{ "fixed", TOK_STRING_X, offsetof(PkRec, fixed), 12, NULL, 0, NULL },
	{ "grid", TOK_INT_X | TOK_FIXED_ARRAY, offsetof(PkRec, grid), 4, NULL, 0, NULL },
	{ "values", TOK_INT_X | TOK_EARRAY, offsetof(PkRec, values), 0, NULL, 0, NULL },
	{ "tags", TOK_STRING_X | TOK_INDIRECT | TOK_EARRAY | TOK_POOL_STRING, offsetof(PkRec, tags), 0, NULL, 0, NULL },
	{ "at", TOK_STRUCT_X, offsetof(PkRec, at), sizeof(PkPos), parse_PkPos, 0, NULL },
	{ "maybe", TOK_STRUCT_X | TOK_INDIRECT, offsetof(PkRec, maybe), sizeof(PkPos), parse_PkPos, 0, NULL },
	{ "path", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(PkRec, path), sizeof(PkPos), parse_PkPos, 0, NULL },
	{ "stamp", TOK_TIMESTAMP_X, offsetof(PkRec, stamp), 0, NULL, 0, NULL },
	{ "mv", TOK_MULTIVAL_X, offsetof(PkRec, mv), 0, NULL, 0, NULL },
	{ "mvs", TOK_MULTIVAL_X | TOK_EARRAY, offsetof(PkRec, mvs), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on
enum { COL_NAME = 10, COL_ALIAS, COL_OTHER, COL_GRID = 15 };
// Column numbers in parse_PkFlat, where the table's info row, the brace and small come first as 0
// to 2.
enum { FLAT_NAME = 3, FLAT_ALIAS, FLAT_OTHER, FLAT_GRID };

// Each whole-struct test calls this first, since a test may run alone or in another order.
void registerPackTables()
{
	ParserSetTableInfoEx(parse_PkFlat, sizeof(PkFlat), "PkFlat", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_PkPos, sizeof(PkPos), "PkPos", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_PkRec, sizeof(PkRec), "PkRec", NULL, __FILE__, 0);
}

PkRec *newRec() { return (PkRec *)StructCreate(parse_PkRec); }

// Goes through the token store so that the column's own flags decide how the text is held, pooled
// or owned by the record.
void setText(PkRec *r, int column, const char *text)
{
	int err = 1;
	TokenStoreSetString(parse_PkRec, column, r, 0, text, NULL, NULL, &err, NULL);
}

// Made with StructCreate because the record that takes the pointer destroys it through the same
// table.
PkPos *newPos(int x, int y)
{
	PkPos *p = (PkPos *)StructCreate(parse_PkPos);
	p->x = x;
	p->y = y;
	return p;
}

// A record with every kind of column away from its default, varied by seed.
// The time stamp has no text form, so the zip method does not carry it.
PkRec *fullRec(int seed, bool withStamp = true)
{
	PkRec *r = newRec();
	r->small = (uint8_t)(200 + seed);
	// Negative, and too large for 8 bits, so both the sign and the second byte have to survive.
	r->shortv = (int16_t)(-300 - seed);
	r->count = 100000 + seed;
	// Below the 32-bit range, so losing the upper half would show.
	r->big = -((int64_t)1 << 40) - seed;
	r->ratio = 0.5f + (float)seed;
	r->rounded = 2.25f;
	// The column describes 5 bits starting at bit 3, so the value is masked with 31 and shifted to
	// match.
	r->bits = (uint32_t)((seed + 1) & 31) << 3;
	r->flag = 0;
	static const char *const pool[] = {"north", "south", "east"};
	// name and other get the same text and alias the next one. For seed 2 that is east, north,
	// east, so each full record has a repeated string.
	setText(r, COL_NAME, pool[seed % 3]);
	setText(r, COL_ALIAS, pool[(seed + 1) % 3]);
	setText(r, COL_OTHER, pool[seed % 3]);
	setText(r, 13, "unpooled note");
	strcpy(r->fixed, "fixed");
	// Elements 0 and 2 keep their default, so the array has gaps both at its start and in its
	// middle.
	r->grid[1] = -5;
	r->grid[3] = seed + 9;
	ea32Push(&r->values, 0);
	ea32Push(&r->values, -77);
	ea32Push(&r->values, seed);
	int err = 1;
	// "east" is also in the pool above while "west" appears nowhere else, which makes it the
	// fourth text of the global table.
	TokenStoreSetString(parse_PkRec, 17, r, 0, "east", NULL, NULL, &err, NULL);
	TokenStoreSetString(parse_PkRec, 17, r, 1, "west", NULL, NULL, &err, NULL);
	r->at.y = 4;
	r->maybe = newPos(1, 2);
	eaPush(&r->path, newPos(0, 0));
	eaPush(&r->path, newPos(seed, -seed));
	r->stamp = withStamp ? 0x12340000u : 0;
	if (withStamp) {
		// Despite its name, withStamp also decides about the MultiVals. Zip records leave both out
		// and compare them at their defaults.
		MultiValSetInt(&r->mv, 123456789012LL + seed);
		int e = 1;
		// The array starts empty, and asking for element 0 and then 1 makes it grow. One element
		// is a float and one a string, so two value types are carried.
		MultiValSetFloat(TokenStoreAllocMultiVal(parse_PkRec, 23, r, 0, &e), 2.5 + seed);
		MultiValSetString(TokenStoreAllocMultiVal(parse_PkRec, 23, r, 1, &e), allocAddString("mvtext"));
	}
	return r;
}

// Owns one record. It accepts null because StructUnpack may return it, which lets a test check the
// result after wrapping it. A copy would destroy the record twice.
struct RecPtr {
	PkRec *r;
	explicit RecPtr(void *p) : r((PkRec *)p) {}
	~RecPtr()
	{
		if (r)
			StructDestroy(parse_PkRec, r);
	}
};

std::string recText(const PkRec *r)
{
	char *text = NULL;
	estrCreate(&text);
	ParserWriteText(&text, parse_PkRec, (void *)r, 0, 0, 0, 0, 0, NULL);
	// Copied before the estring is destroyed.
	std::string out = text;
	estrDestroy(&text);
	return out;
}

// Equal by the struct compare; the texts show where they differ.
::testing::AssertionResult sameRec(const PkRec *a, const PkRec *b)
{
	if (StructCompare(parse_PkRec, a, b, 0, 0, 0) == 0)
		return ::testing::AssertionSuccess();
	// The stamps are added by hand because the text form leaves them out, so two records could
	// differ while their texts look equal.
	return ::testing::AssertionFailure() << recText(a) << "\n----\n" << recText(b) << "\nstamp " << a->stamp << " "
										 << b->stamp;
}

// The MultiVals, type and value.
::testing::AssertionResult sameMultiVals(const PkRec *a, const PkRec *b)
{
	if (MULTI_FLAGLESS_TYPE(a->mv.type) != MULTI_FLAGLESS_TYPE(b->mv.type) || a->mv.intval != b->mv.intval)
		return ::testing::AssertionFailure() << "mv differs";
	int n = TokenStoreGetNumElems(parse_PkRec, 23, a, NULL);
	// The counts are compared first, so the loop's index is valid for both arrays.
	if (n != TokenStoreGetNumElems(parse_PkRec, 23, b, NULL))
		return ::testing::AssertionFailure() << "mvs count " << n;
	for (int i = 0; i < n; i++) {
		if (MULTI_FLAGLESS_TYPE(a->mvs[i].type) != MULTI_FLAGLESS_TYPE(b->mvs[i].type))
			return ::testing::AssertionFailure() << "mvs type " << i;
		// Strings are compared by text, as equal texts may sit at different addresses. Other types
		// are compared through intval.
		if (MULTI_FLAGLESS_TYPE(a->mvs[i].type) == MULTI_STRING ? strcmp(a->mvs[i].str, b->mvs[i].str) != 0
																: a->mvs[i].intval != b->mvs[i].intval)
			return ::testing::AssertionFailure() << "mvs value " << i;
	}
	return ::testing::AssertionSuccess();
}

// Lets the stream state the width of a packed number, so the expected sizes below need no copy of
// that code.
int packedBits(int minbits, uint32_t value, BitStream *bs) { return bsCountBitsPack(bs, minbits, value); }

} // namespace

TEST(StructPackWhole, DefaultStructTakesTheMinimum)
{
	registerPackTables();
	Stream probe;
	// an embedded struct is always present: its presence bit, gap and empty body
	const uint32_t embedded = 1u + (uint32_t)packedBits(2, 18, probe.pack.bs) + 1u + 1u;
	struct Case {
		ParseTable *table;
		uint32_t extra;
	};
	// a MultiVal always writes its type word (32 bits), gap 3 after the embedded struct
	const uint32_t multival = 1u + (uint32_t)packedBits(2, 3, probe.pack.bs) + 32u;
	const Case cases[] = {{parse_PkFlat, 0}, {parse_PkRec, embedded + multival}};
	for (const Case &c : cases) {
		for (int crcs = 0; crcs < 2; crcs++) {
			SCOPED_TRACE(testing::Message() << c.table[0].name << " crcs " << crcs);
			Stream s;
			s.pack.flags = crcs ? STRUCTPACK_WRITE_CRCS : STRUCTPACK_DEFAULT;
			void *r = StructCreate(c.table);
			bsWriteBits(s.pack.bs, 3, 5); // something before: the struct starts at the next byte
			uint32_t at = StructPack(c.table, r, &s.pack);
			// The three bits written before are padded to 8, because a struct starts on a byte
			// boundary.
			EXPECT_EQ(at, 8u);
			// checksum, 16-bit offset, the body's closing 0 and a string table count of 0
			uint32_t expected = (crcs ? 32u : 0u) + 16u + c.extra + 1u + (uint32_t)packedBits(1, 0, s.pack.bs);
			EXPECT_EQ(bsGetBitLength(s.pack.bs) - at, expected);
			void *back = StructUnpack(c.table, &s.pack, at);
			ASSERT_NE(back, nullptr);
			EXPECT_EQ(StructCompare(c.table, back, r, 0, 0, 0), 0);
			// small is the first member of both structs, so the first byte can be read without
			// knowing the type.
			EXPECT_EQ(*(uint8_t *)back, 7) << "the default of the first column";
			StructDestroyVoid(c.table, back);
			StructDestroyVoid(c.table, r);
		}
	}
	RecPtr empty(newRec());
	Stream s;
	// The inner call packs first, and the position it returns is what the unpack starts from.
	RecPtr back(StructUnpack(parse_PkRec, &s.pack, StructPack(parse_PkRec, empty.r, &s.pack)));
	ASSERT_NE(back.r, nullptr);
	EXPECT_EQ(back.r->values, nullptr) << "an empty earray stays empty";
	EXPECT_EQ(back.r->ratio, 1.0f);
}

TEST(StructPackWhole, EveryMethodRoundTripsManyStructs)
{
	registerPackTables();
	const StructPackMethod methods[] = {STRUCTPACK_BITPACK, STRUCTPACK_ZIP, STRUCTPACK_BITPACK_LARGE_STRINGTABLE};
	for (StructPackMethod method : methods) {
		SCOPED_TRACE(method);
		PackedStructStream pack = {};
		StructPackInit(&pack, method);
		std::vector<PkRec *> recs;
		std::vector<uint32_t> at;
		HkAssertRecorder rec; // a checksum mismatch would be recorded
		for (int i = 0; i < 12; i++) {
			// Records 3, 7 and 11 are all defaults, so full and nearly empty structs stand next to
			// each other in the stream.
			recs.push_back(i % 4 == 3 ? newRec() : fullRec(i, method != STRUCTPACK_ZIP));
			at.push_back(StructPack(parse_PkRec, recs.back(), &pack));
			EXPECT_EQ(at.back() % 8, 0u);
			if (i == 5) { // unpacking between packs leaves the stream as it was
				RecPtr mid(StructUnpack(parse_PkRec, &pack, at[2]));
				ASSERT_NE(mid.r, nullptr);
				EXPECT_TRUE(sameRec(mid.r, recs[2]));
			}
		}
		StructPackFinish(&pack);
		// Unpacking last to first proves that a struct needs just its own position and the global
		// table, not the structs before it.
		for (int i = 11; i >= 0; i--) {
			RecPtr back(StructUnpack(parse_PkRec, &pack, at[i]));
			ASSERT_NE(back.r, nullptr) << i;
			EXPECT_TRUE(sameRec(back.r, recs[i])) << i;
			EXPECT_TRUE(sameMultiVals(back.r, recs[i])) << i;
		}
		EXPECT_EQ(rec.count(), 0);
		if (method != STRUCTPACK_ZIP) {
			// Twelve structs use the four texts many times, yet each is stored once. The zip
			// method is left out of this check.
			EXPECT_EQ(eaSize(&pack.globalStringTable), 4) << "north, south, east, west";
		}
		for (PkRec *r : recs)
			StructDestroy(parse_PkRec, r);
		StructPackDestroy(&pack);
	}
}

TEST(StructPackWhole, RepeatedStringIsOneTextOneMarkerTwoReferences)
{
	registerPackTables();
	struct Case {
		const char *name, *alias, *other;
		int globals, tableCount;
		uint32_t stringBits; // the string references of the three fields
	};
	// same text three times: nothing, then a 0 bit with no position bits
	// twice; three texts: nothing, then a 1 bit marker twice; a return to
	// the first of two: a 0 bit and a 1-bit position
	const Case cases[] = {
		{"same", "same", "same", 1, 1, 0 + 1 + 1},
		{"one", "two", "three", 3, 3, 0 + 1 + 1},
		{"one", "two", "one", 2, 2, 0 + 1 + 2},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.alias);
		Stream s;
		// No checksum flag, so the 32 checksum bits do not enter the sums below.
		s.pack.flags = STRUCTPACK_DEFAULT;
		PkFlat *r = (PkFlat *)StructCreate(parse_PkFlat);
		int err = 1;
		TokenStoreSetString(parse_PkFlat, FLAT_NAME, r, 0, c.name, NULL, NULL, &err, NULL);
		TokenStoreSetString(parse_PkFlat, FLAT_ALIAS, r, 0, c.alias, NULL, NULL, &err, NULL);
		TokenStoreSetString(parse_PkFlat, FLAT_OTHER, r, 0, c.other, NULL, NULL, &err, NULL);
		// The stream is still empty, so the position is 0. The read of the 16-bit offset below
		// relies on that.
		uint32_t at = StructPack(parse_PkFlat, r, &s.pack);
		EXPECT_EQ(eaSize(&s.pack.globalStringTable), c.globals);
		BitStream *bs = s.pack.bs;
		// offset, three fields (presence bit, gap, reference), the end bit
		uint32_t body = 16 + 3 + (uint32_t)packedBits(2, FLAT_NAME, bs) + 2 * (uint32_t)packedBits(2, 0, bs) +
			c.stringBits + 1;
		// the count, the first global index, then each next one as the 1-bit delta of 1
		uint32_t table = (uint32_t)packedBits(1, (uint32_t)c.tableCount, bs) + (uint32_t)packedBits(15, 0, bs) +
			(uint32_t)(c.tableCount - 1);
		EXPECT_EQ(bsGetBitLength(bs) - at, body + table);
		bsChangeMode(bs, BS_READ);
		EXPECT_EQ(bsReadBits(bs, 16), body) << "the stored offset reaches the string table";
		// Unpacking starts from the given position, so the 16 bits just read do not disturb it.
		PkFlat *back = (PkFlat *)StructUnpack(parse_PkFlat, &s.pack, at);
		ASSERT_NE(back, nullptr);
		EXPECT_EQ(back->name, r->name) << "the same pooled text";
		EXPECT_EQ(back->alias, r->alias);
		EXPECT_EQ(back->other, r->other);
		StructDestroy(parse_PkFlat, back);
		StructDestroy(parse_PkFlat, r);
	}
}

TEST(StructPackWhole, FixedArrayWithOnlyItsLastElementWritesOneGap)
{
	registerPackTables();
	Stream s;
	s.pack.flags = STRUCTPACK_DEFAULT;
	PkFlat *r = (PkFlat *)StructCreate(parse_PkFlat);
	r->grid[3] = 6;
	uint32_t at = StructPack(parse_PkFlat, r, &s.pack);
	BitStream *bs = s.pack.bs;
	// The single element costs its presence bit, a gap of 3 for elements 0 to 2, and the value 6.
	// The skipped zeros cost nothing of their own.
	uint32_t element = 1 + (uint32_t)packedBits(1, 3, bs) + (uint32_t)packedBits(1, 6, bs);
	// grid is column 6 and the first one written, so its gap is 6. The last bit ends the array.
	uint32_t field = 1 + (uint32_t)packedBits(2, FLAT_GRID, bs) + element + 1;
	EXPECT_EQ(bsGetBitLength(bs) - at, 16 + field + 1 + (uint32_t)packedBits(1, 0, bs));
	PkFlat *back = (PkFlat *)StructUnpack(parse_PkFlat, &s.pack, at);
	ASSERT_NE(back, nullptr);
	EXPECT_EQ(back->grid[3], 6);
	EXPECT_EQ(back->grid[0], 0);
	EXPECT_EQ(back->small, 7);
	StructDestroy(parse_PkFlat, back);
	StructDestroy(parse_PkFlat, r);
}

TEST(StructPackWhole, LargeBodyNeedsTheWideOffset)
{
	registerPackTables();
	RecPtr r(newRec());
	// The values lie near the top of the int range, so they pack poorly. The body has to pass
	// 65536 bits, about 33 for each of the 2000 elements, and the length check below makes sure it
	// does.
	for (int i = 0; i < 2000; i++)
		ea32Push(&r.r->values, 0x7FFFFFF0 - i);
	for (StructPackMethod method : {STRUCTPACK_BITPACK, STRUCTPACK_BITPACK_LARGE_STRINGTABLE}) {
		SCOPED_TRACE(method);
		PackedStructStream pack = {};
		StructPackInit(&pack, method);
		HkAssertRecorder rec;
		uint32_t at = StructPack(parse_PkRec, r.r, &pack);
		ASSERT_GT(bsGetBitLength(pack.bs) - at, 65536u);
		if (method == STRUCTPACK_BITPACK) {
			ASSERT_GE(rec.count(), 1);
			// The plain method has 16 bits for the offset to the string table, so an offset of
			// 65536 or more trips this check. The method for large string tables stores the same
			// record without it.
			EXPECT_STREQ(rec.at(0).expr, "!(stringTableOffset & ~((1 << string_table_bits)-1))");
		} else {
			EXPECT_EQ(rec.count(), 0);
			RecPtr back(StructUnpack(parse_PkRec, &pack, at));
			ASSERT_NE(back.r, nullptr);
			EXPECT_TRUE(sameRec(back.r, r.r));
		}
		StructPackDestroy(&pack);
	}
}

TEST(StructPackWhole, ChecksumIsReadEvenWhenNotChecked)
{
	registerPackTables();
	Stream s;
	RecPtr r(fullRec(1));
	uint32_t at = StructPack(parse_PkRec, r.r, &s.pack);
	// Spoil the stored checksum.
	uint8_t *bytes = bsGetDataPtr(s.pack.bs);
	// The checksum is the first part of the struct, so its first byte is at the struct's position.
	// XOR with a nonzero value is sure to change it.
	bytes[at / 8] ^= 0x5A;
	{
		HkAssertRecorder rec;
		RecPtr back(StructUnpack(parse_PkRec, &s.pack, at));
		ASSERT_EQ(rec.count(), 1);
		EXPECT_STREQ(rec.last().expr, "newcrc == oldcrc");
		// A mismatch is reported, but the struct is still returned, and its content is intact
		// because just the checksum was changed.
		ASSERT_NE(back.r, nullptr);
		EXPECT_TRUE(sameRec(back.r, r.r));
	}
	disableStructPackCRCs(1);
	{
		HkAssertRecorder rec;
		RecPtr back(StructUnpack(parse_PkRec, &s.pack, at));
		EXPECT_EQ(rec.count(), 0);
		ASSERT_NE(back.r, nullptr);
		// If the bits were left unread when checks are off, the offset and fields would be read
		// out of the checksum.
		EXPECT_TRUE(sameRec(back.r, r.r)) << "the 32 stored bits were still read";
	}
	disableStructPackCRCs(0);
}

TEST(StructPackWhole, SerializableSavedAsTextUnpacksAtTheKeptPositions)
{
	registerPackTables();
	for (StructPackMethod method : {STRUCTPACK_BITPACK, STRUCTPACK_ZIP}) {
		SCOPED_TRACE(method);
		PackedStructStream pack = {};
		StructPackInit(&pack, method);
		std::vector<PkRec *> recs;
		std::vector<uint32_t> at;
		for (int i = 0; i < 5; i++) {
			recs.push_back(fullRec(i, method != STRUCTPACK_ZIP));
			at.push_back(StructPack(parse_PkRec, recs.back(), &pack));
		}
		// Finished before it is converted, so the stream is padded to whole bytes and its packing
		// tables are gone.
		StructPackFinish(&pack);
		SerializablePackedStructStream *ser = StructPackToSerializable(&pack);
		// From here on the serializable form has to stand alone, as the unpacking further down
		// uses nothing of the original stream.
		StructPackDestroy(&pack);
		char *text = NULL;
		estrCreate(&text);
		ASSERT_TRUE(ParserWriteText(&text, parse_SerializablePackedStructStream, ser, 0, 0, 0, 0, 0, NULL));
		StructDestroy(parse_SerializablePackedStructStream, ser);
		SerializablePackedStructStream *loaded =
			(SerializablePackedStructStream *)StructCreate(parse_SerializablePackedStructStream);
		ASSERT_EQ(ParserReadText(text, parse_SerializablePackedStructStream, loaded, 0, "stream.txt", __FUNCTION__,
					  __LINE__),
			1)
			<< text;
		estrDestroy(&text);
		EXPECT_EQ(loaded->method, method);
		PackedStructStream back = {};
		StructPackFromSerializable(&back, loaded);
		for (int i = 4; i >= 0; i--) {
			// The positions come from the original stream, so the bits must return from the text
			// at the same places.
			RecPtr r(StructUnpack(parse_PkRec, &back, at[i]));
			ASSERT_NE(r.r, nullptr) << i;
			EXPECT_TRUE(sameRec(r.r, recs[i])) << i;
		}
		// loaded is kept until the stream made from it has been destroyed.
		StructPackDestroy(&back);
		StructDestroy(parse_SerializablePackedStructStream, loaded);
		for (PkRec *r : recs)
			StructDestroy(parse_PkRec, r);
	}
}

TEST(StructPackWhole, DamagedStreamsNeverReadOutOfBounds)
{
	registerPackTables();
	// Streams of each method with a few structs, then the bytes spoiled at
	// random: unpacking gives null or a struct, never a crash.
	disableStructPackCRCs(1);
	// A fixed start value, so each run spoils the same bits and a failure can be repeated.
	uint32_t seed = 2468;
	auto next = [&seed]() {
		seed = seed * 1103515245u + 12345u;
		// The lowest bits of such a generator repeat after a few steps, so they are dropped before
		// the result is reduced by a remainder.
		return seed >> 8;
	};
	for (StructPackMethod method : {STRUCTPACK_BITPACK, STRUCTPACK_ZIP}) {
		PackedStructStream pack = {};
		StructPackInit(&pack, method);
		std::vector<uint32_t> at;
		for (int i = 0; i < 4; i++) {
			RecPtr r(fullRec(i, method != STRUCTPACK_ZIP));
			at.push_back(StructPack(parse_PkRec, r.r, &pack));
		}
		StructPackFinish(&pack);
		SerializablePackedStructStream *good = StructPackToSerializable(&pack);
		StructPackDestroy(&pack);
		// The damage stays within the bytes really in use, so no flip is spent on unused space.
		int bytes = good->binary_block->iActualByteSize;
		int nulls = 0;
		for (int round = 0; round < 300; round++) {
			// Each round spoils a fresh clone, so damage does not add up from one round to the
			// next.
			SerializablePackedStructStream *bad =
				(SerializablePackedStructStream *)StructClone(parse_SerializablePackedStructStream, good);
			uint8_t *b = (uint8_t *)bad->binary_block->pInts;
			// One to six single-bit flips, depending on the round. Two of them may hit the same
			// bit and cancel out.
			for (int k = 0; k < 1 + round % 6; k++)
				b[next() % (uint32_t)bytes] ^= (uint8_t)(1u << (next() % 8));
			PackedStructStream back = {};
			StructPackFromSerializable(&back, bad);
			// Takes in the assertions that damage sets off. Their number is not checked, since any
			// count is acceptable here.
			HkAssertRecorder rec;
			for (uint32_t position : at) {
				// All four structs are read from the same damaged stream, so a failure on one must
				// leave it usable for the next.
				void *r = StructUnpack(parse_PkRec, &back, position);
				// A struct that does come back must be complete enough to be destroyed, whatever
				// values it holds.
				if (r)
					StructDestroy(parse_PkRec, r);
				else
					nulls++;
			}
			StructPackDestroy(&back);
			StructDestroy(parse_SerializablePackedStructStream, bad);
		}
		// Of the 1200 unpacks for each method at least one has to be refused, or the loop would
		// prove little.
		EXPECT_GT(nulls, 0) << "some damage is found";
		StructDestroy(parse_SerializablePackedStructStream, good);
	}
	disableStructPackCRCs(0);
}
