// Byte blocks: merging (under both names), complements, compiling raw groups
// (default on and off, bits gathered per byte, full bytes as blocks), the
// copy itself, and the records' struct text.
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "hk_test.h"
#include "byteblock.h"
#include "byteblock_h_ast.h"
#include "earray.h"
#include "estring.h"
#include "memtrack.h"
#include "textparser.h"
#include "textparserread.h"
#include "textparserwrite.h"

// Checks byte blocks from single spans up to compiled copy groups. Spans and bits go into lists,
// the lists are merged or complemented, and a raw group is compiled into whole-byte blocks plus
// per-byte masks that drive the copy. Results are flattened into plain vectors, so a table of
// cases can compare content and order in one step. The text tests write the same records out, read
// them back and run them through the merge or the compile again. Table registration has to come
// before any of this, so it runs in a global test environment.
extern "C" void hearthkitDoAutoRuns(void);

namespace {

// The records are struct-parser records: the tables are registered first.
struct ByteBlockEnv : ::testing::Environment {
	void SetUp() override
	{
		Earray_InitSystem();
		hearthkitDoAutoRuns();
	}
};
// The initialiser runs before main, which registers the environment in time for its SetUp to
// precede the first test. The test framework takes ownership of the object, so it must not be
// deleted here.
const auto *const sEnv = ::testing::AddGlobalTestEnvironment(new ByteBlockEnv);

struct Span {
	uint32_t start, size;
	bool operator==(const Span &o) const { return start == o.start && size == o.size; }
};
struct Mask {
	uint32_t byte;
	uint8_t mask;
	bool operator==(const Mask &o) const { return byte == o.byte && mask == o.mask; }
};

// Walks an earray of block pointers in list order without sorting, so a comparison also checks the
// order a merge left behind.
std::vector<Span> runsOf(ByteBlock **list)
{
	std::vector<Span> out;
	for (int i = 0; i < eaSize(&list); i++)
		out.push_back({list[i]->StartByteOffset, list[i]->Size});
	return out;
}
// A compiled group holds its blocks by value in a plain array with a separate count, unlike the
// pointer list above.
std::vector<Span> runsOf(const ByteCopyGroup &g)
{
	std::vector<Span> out;
	for (int i = 0; i < g.NumByteBlocks; i++)
		out.push_back({g.ByteBlocks[i].StartByteOffset, g.ByteBlocks[i].Size});
	return out;
}
std::vector<Mask> masksOf(const ByteCopyGroup &g)
{
	std::vector<Mask> out;
	for (int i = 0; i < g.NumMaskedBytes; i++)
		out.push_back({g.MaskedBytes[i].ByteOffset, g.MaskedBytes[i].Mask});
	return out;
}

TEST(ByteBlock, MergeSortsAndJoinsOverlappingAndTouchingBlocks)
{
	// A merge has to carry the furthest end seen so far. In the last case 0..9 is followed by
	// 2..5, and the end must stay at 9 for the block starting at 8 to join, giving 0..12. An empty
	// block vanishes when it touches another, as {4, 0} does at the end of {0, 4}, but stays when
	// it stands alone.
	struct Case {
		const char *name;
		std::vector<Span> in, out;
	} cases[] = {
		{"empty", {}, {}},
		{"disjoint unsorted", {{10, 2}, {0, 3}, {5, 1}}, {{0, 3}, {5, 1}, {10, 2}}},
		{"touching", {{0, 4}, {4, 4}}, {{0, 8}}},
		{"overlapping", {{2, 6}, {0, 4}}, {{0, 8}}},
		{"contained", {{0, 10}, {3, 2}}, {{0, 10}}},
		{"chain", {{6, 2}, {0, 3}, {3, 3}, {9, 1}}, {{0, 8}, {9, 1}}},
		{"one byte apart", {{0, 2}, {3, 1}}, {{0, 2}, {3, 1}}},
		{"equal starts", {{4, 2}, {4, 6}, {4, 1}}, {{4, 6}}},
		{"empty block at another's end", {{0, 4}, {4, 0}, {6, 1}}, {{0, 4}, {6, 1}}},
		{"empty block before a gap", {{3, 0}, {5, 1}}, {{3, 0}, {5, 1}}},
		{"later end inside, earlier one longer", {{0, 9}, {2, 3}, {8, 4}}, {{0, 12}}},
	};
	// Both names must give the same results, so every case runs through each of them.
	void (*const merges[])(ByteBlock ***) = {byteBlockListMerge, SortAndMergeByteBlocks};
	for (auto merge : merges) {
		for (const Case &c : cases) {
			ByteBlockList list = {};
			for (const Span &r : c.in)
				byteBlockListAdd(&list, r.start, r.size);
			// The merge gets the address of the list, since it reorders and drops entries in
			// place.
			merge(&list.Blocks);
			EXPECT_EQ(runsOf(list.Blocks), c.out) << c.name << (merge == byteBlockListMerge ? "" : " (sort and merge)");
			byteBlockListClear(&list);
			EXPECT_EQ(list.Blocks, nullptr);
		}
		merge(nullptr); // no list: nothing
	}
}

TEST(ByteBlock, CompareOrdersByStartAloneAsSignedIntegers)
{
	struct Case {
		uint32_t a, aSize, b, bSize;
		int want;
	} cases[] = {
		{1, 5, 2, 1, -1},
		{2, 1, 1, 5, 1},
		{7, 1, 7, 9, 0},           // sizes play no part
		{0x80000000u, 1, 1, 1, -1}, // signed: a start with the top bit set sorts first
	};
	for (const Case &c : cases) {
		ByteBlock x = {c.a, c.aSize}, y = {c.b, c.bSize};
		ByteBlock *px = &x, *py = &y;
		// The comparators take pointers to pointers, the form needed to sort an array of record
		// pointers.
		EXPECT_EQ(CompareByteBlocks(&px, &py), c.want) << c.a << " vs " << c.b;
		// The sizes are reused as bit offsets, masked to 0..7 so they name a bit within a byte; 9
		// becomes 1. The expected answers stay the same because the byte offset decides.
		SingleBit u = {c.a, c.aSize & 7}, v = {c.b, c.bSize & 7};
		SingleBit *pu = &u, *pv = &v;
		EXPECT_EQ(CompareSingleBits(&pu, &pv), c.want) << c.a << " vs " << c.b;
	}
}

TEST(ByteBlock, ComplementCoversTheGaps)
{
	// The inputs are in ascending order and do not overlap. Blocks 0..2 and 5..8 leave only 2..5
	// in a total of 8, while a total of 12 adds the tail 8..12.
	struct Case {
		std::vector<Span> blocks;
		uint32_t total;
		std::vector<Span> out;
	} cases[] = {
		{{}, 16, {{0, 16}}},
		{{{0, 16}}, 16, {}},
		{{{4, 4}}, 16, {{0, 4}, {8, 8}}},
		{{{0, 2}, {5, 3}}, 8, {{2, 3}}},
		{{{0, 2}, {5, 3}}, 12, {{2, 3}, {8, 4}}},
	};
	for (const Case &c : cases) {
		ByteBlockList blocks = {}, result = {};
		for (const Span &r : c.blocks)
			byteBlockListAdd(&blocks, r.start, r.size);
		byteBlockListComplement(&result, blocks.Blocks, c.total);
		EXPECT_EQ(runsOf(result.Blocks), c.out) << c.total;
		byteBlockListClear(&blocks);
		byteBlockListClear(&result);
	}
}

struct RawCase {
	const char *name;
	uint32_t total;
	bool defaultOn;
	std::vector<Span> on, off;
	// Pairs are byte offset first, then bit number, with bit 0 the lowest.
	std::vector<std::pair<uint32_t, uint32_t>> onBits, offBits;
	std::vector<Span> blocks;
	// A set mask bit is copied. Bits 1 and 6 off in a byte that is otherwise on give 0xFF - 0x02 -
	// 0x40 = 0xBD.
	std::vector<Mask> masks;
};

// Zeroes the group without freeing anything, so it must not already own lists. The caller releases
// the result with rawByteCopyGroupClear.
void buildRaw(const RawCase &c, RawByteCopyGroup *raw)
{
	memset(raw, 0, sizeof(*raw));
	raw->TotalSize = c.total;
	raw->DefaultToOn = c.defaultOn;
	for (const Span &r : c.on)
		byteBlockListAdd(&raw->onBlocks, r.start, r.size);
	for (const Span &r : c.off)
		byteBlockListAdd(&raw->offBlocks, r.start, r.size);
	for (auto b : c.onBits)
		rawByteCopyGroupAddBit(raw, 1, b.first, b.second);
	for (auto b : c.offBits)
		rawByteCopyGroupAddBit(raw, 0, b.first, b.second);
}

TEST(ByteBlock, GroupFromRaw)
{
	// The default picks which lists count: off entries are cut out of a full range, or on entries
	// are added to an empty one. The case with an off span of 0..32 and default off shows the
	// other side being ignored. A partly copied byte leaves the blocks and becomes a mask, so bit
	// 3 off in byte 5 splits 0..16 into 0..5 and 6..16. A byte with all eight bits on becomes a
	// block, and one with all eight off disappears.
	RawCase cases[] = {
		{"default on, off bit 3 of byte 5", 16, true, {}, {}, {}, {{5, 3}}, {{0, 5}, {6, 10}}, {{5, 0xF7}}},
		{"default off, byte 2 full and bit 0 of byte 3", 16, false, {}, {},
			{{2, 0}, {2, 1}, {2, 2}, {2, 3}, {2, 4}, {2, 5}, {2, 6}, {2, 7}, {3, 0}}, {}, {{2, 1}}, {{3, 0x01}}},
		{"default on, off spans and two bits in one byte", 12, true, {}, {{0, 4}, {8, 2}}, {},
			{{6, 1}, {6, 6}}, {{4, 2}, {7, 1}, {10, 2}}, {{6, 0xBD}}},
		{"default on, all bits of a byte off: no masked byte", 4, true, {}, {}, {},
			{{1, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5}, {1, 6}, {1, 7}}, {{0, 1}, {2, 2}}, {}},
		{"default on, nothing off: one block", 8, true, {}, {}, {}, {}, {{0, 8}}, {}},
		{"default off, on spans merged, bits unsorted", 32, false, {{8, 4}, {0, 4}, {4, 2}}, {{0, 32}},
			{{20, 7}, {12, 1}, {20, 0}}, {}, {{0, 6}, {8, 4}}, {{12, 0x02}, {20, 0x81}}},
		{"default off, full byte touching an on span joins it", 8, false, {{0, 2}}, {},
			{{2, 0}, {2, 1}, {2, 2}, {2, 3}, {2, 4}, {2, 5}, {2, 6}, {2, 7}}, {}, {{0, 3}}, {}},
		{"default off, nothing on", 8, false, {}, {}, {}, {}, {}, {}},
	};
	for (const RawCase &c : cases) {
		RawByteCopyGroup raw;
		buildRaw(c, &raw);
		// Left uninitialised on purpose of the call below, which must set the pointers and counts
		// itself even when nothing is to be copied.
		ByteCopyGroup group;
		ByteCopyGroupFromRaw(&group, &raw);
		EXPECT_EQ(runsOf(group), c.blocks) << c.name;
		EXPECT_EQ(masksOf(group), c.masks) << c.name;
		rawByteCopyGroupClear(&raw);
		ByteCopyGroupClear(&group);
		EXPECT_EQ(group.ByteBlocks, nullptr);
		EXPECT_EQ(group.NumMaskedBytes, 0);
	}
}

TEST(ByteBlock, CopyMovesBlocksAndMaskedBitsOnly)
{
	RawCase c = {"", 16, true, {}, {{8, 4}}, {}, {{5, 3}, {5, 0}}, {}, {}};
	RawByteCopyGroup raw;
	buildRaw(c, &raw);
	ByteCopyGroup group;
	ByteCopyGroupFromRaw(&group, &raw);
	// The compiled group keeps its own arrays, so the raw lists can go before the copy runs.
	rawByteCopyGroupClear(&raw);

	uint8_t from[16], to[16], want[16];
	for (int i = 0; i < 16; i++) {
		from[i] = (uint8_t)(0xF0 | i);
		to[i] = 0x00;
	}
	memcpy(want, from, 16);
	memset(want + 8, 0, 4);             // off span left alone
	// The source byte is 0xF5 and the mask 0xF6, so 0xF4 arrives.
	want[5] = (uint8_t)(from[5] & 0xF6); // bits 0 and 3 left alone (0 in to)
	CopyMemoryWithByteCopyGroup(to, from, &group);
	EXPECT_EQ(0, memcmp(to, want, 16));

	// The first pass could not tell a preserved bit from a cleared one, as the destination was
	// zero. With the destination all ones and the source all zeros, only bits 0 and 3 of byte 5
	// stay set, which is 0x09.
	memset(to, 0xFF, 16);
	memset(from, 0x00, 16);
	CopyMemoryWithByteCopyGroup(to, from, &group);
	EXPECT_EQ(to[5], 0x09) << "the excluded bits keep the destination's value";
	EXPECT_EQ(to[9], 0xFF);
	EXPECT_EQ(to[0], 0x00);
	ByteCopyGroupClear(&group);
}

TEST(ByteBlockText, ListWrittenAndReadBackAsStructText)
{
	ByteBlockList list = {};
	byteBlockListAdd(&list, 12, 4);
	byteBlockListAdd(&list, 0, 3);
	byteBlockListAdd(&list, 3, 1);
	char *text = NULL;
	ASSERT_EQ(ParserWriteText(&text, parse_ByteBlockList, &list, 0, 0, 0, 0, 0, NULL), 1);
	// A zero start is left out like any zero field.
	EXPECT_STREQ(text, "\r\n{\r\n"
			   "\r\n\tBlocks\r\n\t{\r\n\t\tStartByteOffset 12\r\n\t\tSize 4\r\n\t}\r\n"
			   "\r\n\tBlocks\r\n\t{\r\n\t\tSize 3\r\n\t}\r\n"
			   "\r\n\tBlocks\r\n\t{\r\n\t\tStartByteOffset 3\r\n\t\tSize 1\r\n\t}\r\n"
			   "}\r\n");

	ByteBlockList back = {};
	// The second block has no StartByteOffset in the text, so its start must come back as 0.
	ASSERT_EQ(ParserReadText(text, parse_ByteBlockList, &back, 0, "blocks", __FUNCTION__, __LINE__), 1);
	EXPECT_EQ(runsOf(back.Blocks), (std::vector<Span>{{12, 4}, {0, 3}, {3, 1}}));
	// Read blocks are struct-parser records like the added ones: they merge
	// and are destroyed the same way.
	SortAndMergeByteBlocks(&back.Blocks);
	EXPECT_EQ(runsOf(back.Blocks), (std::vector<Span>{{0, 4}, {12, 4}}));
	estrDestroy(&text);
	byteBlockListClear(&back);
	byteBlockListClear(&list);
}

TEST(ByteBlockText, RawGroupRoundTripsAndCompilesTheSame)
{
	// The on bit in byte 1 has no effect on the compiled group because the default is on, yet it
	// must still survive the trip through text.
	RawCase c = {"", 16, true, {}, {{8, 4}}, {{1, 2}}, {{5, 3}}, {{0, 5}, {6, 2}, {12, 4}}, {{5, 0xF7}}};
	RawByteCopyGroup raw;
	buildRaw(c, &raw);
	char *text = NULL;
	ASSERT_EQ(ParserWriteText(&text, parse_RawByteCopyGroup, &raw, 0, 0, 0, 0, 0, NULL), 1);
	EXPECT_STREQ(text, "\r\n{\r\n\tTotalSize 16\r\n\tDefaultToOn 1\r\n"
			   "\r\n\toffBlocks\r\n\t{\r\n"
			   "\r\n\t\tBlocks\r\n\t\t{\r\n\t\t\tStartByteOffset 8\r\n\t\t\tSize 4\r\n\t\t}\r\n"
			   "\t}\r\n"
			   "\r\n\tOnBits\r\n\t{\r\n\t\tByteOffset 1\r\n\t\tBitOffset 2\r\n\t}\r\n"
			   "\r\n\tOffBits\r\n\t{\r\n\t\tByteOffset 5\r\n\t\tBitOffset 3\r\n\t}\r\n"
			   "}\r\n");
	RawByteCopyGroup back;
	// The record is an uninitialised local, so it needs its empty state before the parser adds to
	// its lists.
	StructInit(parse_RawByteCopyGroup, &back);
	ASSERT_EQ(ParserReadText(text, parse_RawByteCopyGroup, &back, 0, "raw", __FUNCTION__, __LINE__), 1);
	EXPECT_EQ(back.TotalSize, 16u);
	EXPECT_EQ(back.DefaultToOn, 1);
	ASSERT_EQ(eaSize(&back.OffBits), 1);
	EXPECT_EQ(back.OffBits[0]->ByteOffset, 5u);
	EXPECT_EQ(back.OffBits[0]->BitOffset, 3u);
	ByteCopyGroup group;
	// Compiling the group that was read back, not the original, shows the text carried everything
	// the compile depends on.
	ByteCopyGroupFromRaw(&group, &back);
	EXPECT_EQ(runsOf(group), c.blocks);
	EXPECT_EQ(masksOf(group), c.masks);
	ByteCopyGroupClear(&group);
	estrDestroy(&text);
	rawByteCopyGroupClear(&back);
	rawByteCopyGroupClear(&raw);
}

} // namespace
