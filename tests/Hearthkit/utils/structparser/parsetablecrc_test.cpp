// Table layout checksum: its bytes, what changes it, the walk's recursion
// guard, the cache and the column checksum.
#include "hk_test.h"

#include <windows.h>

#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "crypt.h"
#include "earray.h"
#include "hk_threads.h"
#include "parsetablecrc.h"
#include "parsetableinfo.h"
#include "structdefines.h"
#include "textparserdispatch.h"
#include "textparserformat.h"
#include "structmemory.h"
#include "textparser.h"

extern int giCurAutoRunStep;

namespace {

// The test framework runs SetUp once, after static initialisation and before the first test, so
// tests can use earrays without setting them up themselves.
struct CrcEnv : testing::Environment {
	void SetUp() override
	{
		Earray_InitSystem();
		giCurAutoRunStep = 7;
	}
};
// Registering from a static initialiser gets the environment in before the tests start. The
// framework takes ownership of the object, so nothing here deletes it.
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new CrcEnv);

// Zero type and empty name, which marks the end of a table. The walks have no row count, so each
// table needs this as its last row.
#define END_ROW { "", 0, 0, 0, NULL, 0, NULL }

// Final's form of a digest: the digest bytes as a little-endian word.
uint32_t finalForm(uint32_t d)
{
	// Reverses the four bytes: 0x11223344 becomes 0x44332211, and the sum of no bytes, 1, becomes
	// 0x01000000.
	return ((d >> 24) & 0xFF) | ((d >> 8) & 0xFF00) | ((d << 8) & 0xFF0000) | (d << 24);
}

// Spells out by hand the byte stream a walk should feed, then sums it in one call, so the expected
// value does not come from the table code under test.
struct Bytes {
	std::vector<unsigned char> b;
	// The terminating zero is not added, so neighbouring texts run together with nothing between
	// them.
	void text(const char *s) { b.insert(b.end(), s, s + strlen(s)); }
	void u32(uint32_t v)
	{
		// Lowest byte first: 0x01020304 is stored as 04 03 02 01.
		for (int i = 0; i < 4; i++)
			b.push_back((unsigned char)(v >> (8 * i)));
	}
	// Low half, then high half, so the flags above bit 31 are part of the expected bytes too.
	void type(uint64_t t) { u32((uint32_t)t); u32((uint32_t)(t >> 32)); }
	uint32_t crc() const { return finalForm(cryptAdler32(b.data(), (int)b.size())); }
};

// clang-format off
StaticDefine kMixedEnum[] = {
	{ "Loose", 9 },                       // before any marker: key only
	{ DEFINE_INT, 0 }, { "one", 1 }, { "Two", -2 },
	{ DEFINE_STRING, 0 }, { "name", (intptr_t)"Val" },
	{ DEFINE_TAIL, 0 },                   // set to kTailEnum below
};
// The string mode that was active in `kMixedEnum` does not carry over into the tail: "t" gives its
// key only, and values are fed again once the int marker has been passed.
StaticDefine kTailEnum[] = {
	{ "t", 3 },                           // neither mode again
	{ DEFINE_INT, 0 }, { "x", 0x01020304 }, { DEFINE_END, 0 },
};

// One row for each way a row's param is fed: an int default, a default text, a buffer size, an
// array count, a packed bit count and position, and a command text. The redundant row "gone" must
// leave no bytes at all.
ParseTable parse_Fixture[] = {
	{ "Ab",   TOK_INT_X, 0, 7, kMixedEnum, 0, NULL },
	{ "s",    TOK_STRING_X | TOK_INDIRECT, 4, (intptr_t)"dEf", NULL, 0, NULL },
	{ "buf",  TOK_STRING_X, 8, 16, NULL, 0, NULL },
	{ "arr",  TOK_F32_X | TOK_FIXED_ARRAY, 24, 3, NULL, 0, NULL },
	{ "bits", TOK_BIT, 36, (5 << 16) | 3, NULL, 0, (const char *)"W = 2" },
	{ "gone", TOK_INT_X | TOK_REDUNDANTNAME, 0, 0, NULL, 0, NULL },
	{ "cmd",  TOK_COMMAND, 0, (intptr_t)"do it", NULL, 0, NULL },
	END_ROW,
};
// clang-format on

TEST(ParseTableCRC, BytesOfEachRowKind)
{
	// Entry 6 is the tail marker. It has to point at the second list before the first checksum,
	// because the expected bytes include that list.
	kMixedEnum[6].value = (intptr_t)kTailEnum;
	Bytes want;
	// Name in upper case, then the 64-bit type, then the param, here the default 7. The row's
	// offset is not part of the stream.
	want.text("AB"); want.type(TOK_INT_X); want.u32(7);
	want.text("LOOSE");
	// In int mode a key is followed by its value as four bytes, so -2 becomes 0xFFFFFFFE.
	want.text("ONE"); want.u32(1); want.text("TWO"); want.u32(0xFFFFFFFE);
	// In string mode the value is text and is folded to upper case like the key: "Val" is fed as
	// VAL.
	want.text("NAME"); want.text("VAL");
	want.text("T"); want.text("X"); want.u32(0x01020304);
	// Unlike names, a default text keeps its case, so "dEf" and "DEF" would give different sums.
	want.text("S"); want.type(TOK_STRING_X | TOK_INDIRECT); want.text("dEf");
	want.text("BUF"); want.type(TOK_STRING_X); want.u32(16);
	want.text("ARR"); want.type(TOK_F32_X | TOK_FIXED_ARRAY); want.u32(3);
	// The param packs a count of 5 above bit 16 and a position of 3 below it. Only the count is
	// fed, followed by the format text.
	want.text("BITS"); want.type(TOK_BIT); want.u32(5); want.text("W = 2");
	want.text("CMD"); want.type(TOK_COMMAND); want.text("do it");
	EXPECT_EQ(ParseTableCRCWithDefines(parse_Fixture, nullptr, 0), want.crc());
	EXPECT_EQ(ParseTableCRC(parse_Fixture, nullptr, 0), want.crc());

	// A format text parsed into its "!" record hashes as the text it holds.
	ParserParseFormatString(&parse_Fixture[4]);
	// Makes sure the text really was replaced by a record; otherwise the next check would only
	// repeat the one above.
	ASSERT_EQ(parse_Fixture[4].formatString[0], '!');
	EXPECT_EQ(ParseTableCRC(parse_Fixture, nullptr, 0), want.crc());

	// The same Final through the thread's running sum, in pieces.
	cryptAdler32Init();
	// The internal walk neither starts nor ends the sum. The caller brackets it with Init and
	// Final and may feed other bytes around it.
	ParseTableCRCInternal(parse_Fixture, 0, nullptr);
	EXPECT_EQ(cryptAdler32Final(), want.crc());
}

// Tables for the what-changes-the-value table: each pair differs in one way.
struct Sub {
	int a;
};
// clang-format off
ParseTable parse_Sub[] = {
	{ "a", TOK_INT_X, 0, 0, NULL, 0, NULL },
	END_ROW,
};
// The reference table. The variants below are compared with it under equal flags, so a differing
// sum can only come from the rows.
ParseTable parse_Base[] = {
	{ "Name",  TOK_INT_X, 0, 0, NULL, 0, NULL },
	{ "flag",  TOK_BIT, 4, (2 << 16) | 0, NULL, 0, NULL },
	{ "inner", TOK_STRUCT_X, 8, sizeof(Sub), parse_Sub, 0, NULL },
	END_ROW,
};
ParseTable parse_OtherCase[] = {
	{ "nAME",  TOK_INT_X, 0, 0, NULL, 0, NULL },
	{ "FLAG",  TOK_BIT, 4, (2 << 16) | 0, NULL, 0, NULL },
	{ "INNER", TOK_STRUCT_X, 8, sizeof(Sub), parse_Sub, 0, NULL },
	END_ROW,
};
// The position goes from 0 to 13 while the width stays 2, which must not change the sum.
ParseTable parse_BitMoved[] = {
	{ "Name",  TOK_INT_X, 0, 0, NULL, 0, NULL },
	{ "flag",  TOK_BIT, 4, (2 << 16) | 13, NULL, 0, NULL },
	{ "inner", TOK_STRUCT_X, 8, sizeof(Sub), parse_Sub, 0, NULL },
	END_ROW,
};
ParseTable parse_BitWider[] = {
	{ "Name",  TOK_INT_X, 0, 0, NULL, 0, NULL },
	{ "flag",  TOK_BIT, 4, (3 << 16) | 0, NULL, 0, NULL },
	{ "inner", TOK_STRUCT_X, 8, sizeof(Sub), parse_Sub, 0, NULL },
	END_ROW,
};
// Claims a size of 40 where the base has `sizeof(Sub)`, with the same sub-table, so only the size
// can tell them apart.
ParseTable parse_OtherSize[] = {
	{ "Name",  TOK_INT_X, 0, 0, NULL, 0, NULL },
	{ "flag",  TOK_BIT, 4, (2 << 16) | 0, NULL, 0, NULL },
	{ "inner", TOK_STRUCT_X, 8, 40, parse_Sub, 0, NULL },
	END_ROW,
};
ParseTable parse_SubRenamed[] = {
	{ "b", TOK_INT_X, 0, 0, NULL, 0, NULL },
	END_ROW,
};
ParseTable parse_OtherSub[] = {
	{ "Name",  TOK_INT_X, 0, 0, NULL, 0, NULL },
	{ "flag",  TOK_BIT, 4, (2 << 16) | 0, NULL, 0, NULL },
	{ "inner", TOK_STRUCT_X, 8, sizeof(Sub), parse_SubRenamed, 0, NULL },
	END_ROW,
};
// The base rows with x1, x2 and x3 mixed in. x2 also points at the renamed sub-table, so walking
// into it by mistake would show up in the sum.
ParseTable parse_LeftOutRows[] = {
	{ "Name",  TOK_INT_X, 0, 0, NULL, 0, NULL },
	{ "x1",    TOK_INT_X | TOK_STRUCT_NORECURSE, 0, 0, NULL, 0, NULL },
	{ "flag",  TOK_BIT, 4, (2 << 16) | 0, NULL, 0, NULL },
	{ "x2",    TOK_STRUCT_X | TOK_REDUNDANTNAME, 8, sizeof(Sub), parse_SubRenamed, 0, NULL },
	{ "x3",    TOK_STRING_X | TOK_INDIRECT | TOK_UNOWNED, 0, (intptr_t)"d", NULL, 0, NULL },
	{ "inner", TOK_STRUCT_X, 8, sizeof(Sub), parse_Sub, 0, NULL },
	END_ROW,
};
// Differs in the key flag alone, a bit in the upper half of the type.
ParseTable parse_OtherType[] = {
	{ "Name",  TOK_INT_X | TOK_KEY, 0, 0, NULL, 0, NULL },
	{ "flag",  TOK_BIT, 4, (2 << 16) | 0, NULL, 0, NULL },
	{ "inner", TOK_STRUCT_X, 8, sizeof(Sub), parse_Sub, 0, NULL },
	END_ROW,
};
// clang-format on

TEST(ParseTableCRC, WhatChangesTheValue)
{
	struct {
		const char *what;
		ParseTable *other;
		int flags;
		bool same;
	} cases[] = {
		{ "names differ only in case", parse_OtherCase, 0, true },
		{ "bit moved within its word", parse_BitMoved, 0, true },
		{ "another bit count", parse_BitWider, 0, false },
		{ "sub-struct size without flag 8", parse_OtherSize, 0, true },
		{ "sub-struct size with flag 8", parse_OtherSize, PARSETABLECRC_STRUCT_SIZES, false },
		{ "sub-table field renamed", parse_OtherSub, 0, false },
		{ "sub-table field renamed, no recursion", parse_OtherSub, PARSETABLECRC_NO_RECURSE, true },
		{ "norecurse, redundant and unowned rows", parse_LeftOutRows, 0, true },
		{ "a flag bit", parse_OtherType, 0, false },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		// Computed again for each case, because the flags alter the base value as well.
		uint32_t base = ParseTableCRC(parse_Base, nullptr, c.flags);
		uint32_t other = ParseTableCRC(c.other, nullptr, c.flags);
		EXPECT_EQ(base == other, c.same);
	}
	// Flag 8 is seen, the column-only bits are not.
	EXPECT_NE(ParseTableCRC(parse_Base, nullptr, 8), ParseTableCRC(parse_Base, nullptr, 0));
	EXPECT_EQ(ParseTableCRC(parse_Base, nullptr, 0x2 | 0x4 | 0x10 | 0x40), ParseTableCRC(parse_Base, nullptr, 0));
}

// clang-format off
extern ParseTable parse_Self[];
ParseTable parse_Self[] = {
	{ "v",    TOK_INT_X, 0, 0, NULL, 0, NULL },
	{ "next", TOK_STRUCT_X | TOK_INDIRECT, 4, 8, parse_Self, 0, NULL },
	END_ROW,
};
// Both are declared first because each initialiser needs the address of the other table.
extern ParseTable parse_CycleA[], parse_CycleB[];
ParseTable parse_CycleA[] = {
	{ "a", TOK_INT_X, 0, 0, NULL, 0, NULL },
	{ "b", TOK_STRUCT_X | TOK_INDIRECT, 4, 8, parse_CycleB, 0, NULL },
	END_ROW,
};
ParseTable parse_CycleB[] = {
	{ "bb",   TOK_INT_X, 0, 0, NULL, 0, NULL },
	{ "back", TOK_STRUCT_X | TOK_INDIRECT, 4, 8, parse_CycleA, 0, NULL },
	END_ROW,
};
// B with its way back leading nowhere: what A's walk must see.
ParseTable parse_CycleBEnd[] = {
	{ "bb",   TOK_INT_X, 0, 0, NULL, 0, NULL },
	{ "back", TOK_STRUCT_X | TOK_INDIRECT, 4, 8, NULL, 0, NULL },
	END_ROW,
};
// The cycle unrolled by hand: A leads to a B whose "back" column is still fed but has no
// sub-table. This is what A's walk should produce when it meets A again and stops.
ParseTable parse_CycleAEnd[] = {
	{ "a", TOK_INT_X, 0, 0, NULL, 0, NULL },
	{ "b", TOK_STRUCT_X | TOK_INDIRECT, 4, 8, parse_CycleBEnd, 0, NULL },
	END_ROW,
};
ParseTable parse_Leaf[] = { { "leaf", TOK_F32_X, 0, 0, NULL, 0, NULL }, END_ROW };
ParseTable parse_Mid[] = { { "m", TOK_STRUCT_X, 0, 4, parse_Leaf, 0, NULL }, END_ROW };
// Same rows as `parse_Mid` at another address, so a guard that compares table addresses cannot
// take one for the other.
ParseTable parse_MidCopy[] = { { "m", TOK_STRUCT_X, 0, 4, parse_Leaf, 0, NULL }, END_ROW };
// The same sub-table through two branches, and through two equal copies.
ParseTable parse_Diamond[] = {
	{ "one", TOK_STRUCT_X, 0, 4, parse_Mid, 0, NULL },
	{ "two", TOK_STRUCT_X, 4, 4, parse_Mid, 0, NULL },
	END_ROW,
};
// Here no middle table is met twice, so this sum is what two full walks give. `parse_Diamond`
// matches it only if a table leaves the visit stack once its branch is done.
ParseTable parse_DiamondCopies[] = {
	{ "one", TOK_STRUCT_X, 0, 4, parse_Mid, 0, NULL },
	{ "two", TOK_STRUCT_X, 4, 4, parse_MidCopy, 0, NULL },
	END_ROW,
};
// clang-format on

TEST(ParseTableCRC, RecursionGuard)
{
	// A table containing itself hashes the column and does not recurse.
	EXPECT_EQ(ParseTableCRC(parse_Self, nullptr, 0), ParseTableCRC(parse_Self, nullptr, PARSETABLECRC_NO_RECURSE));
	// An ancestor is not walked again.
	EXPECT_EQ(ParseTableCRC(parse_CycleA, nullptr, 0), ParseTableCRC(parse_CycleAEnd, nullptr, 0));
	// Shows that B really is walked; without this, the equality above would also hold for a walk
	// that never recursed.
	EXPECT_NE(ParseTableCRC(parse_CycleA, nullptr, 0), ParseTableCRC(parse_CycleA, nullptr, PARSETABLECRC_NO_RECURSE));
	// A sub-table reached through two branches is walked in each.
	EXPECT_EQ(ParseTableCRC(parse_Diamond, nullptr, 0), ParseTableCRC(parse_DiamondCopies, nullptr, 0));

	// The stack starts with the root on it, which is why pushing the root again is refused and why
	// a table that contains itself is not entered twice.
	ParseTable **stack = TableVisitStackCreate(parse_Leaf);
	EXPECT_FALSE(TableVisitStackPushUnique(&stack, parse_Leaf));
	EXPECT_TRUE(TableVisitStackPushUnique(&stack, parse_Mid));
	EXPECT_EQ(eaSize(&stack), 2);
	// Pop removes the latest table, so it may only be paired with a push that returned true; after
	// a refused push it would take off an ancestor.
	EXPECT_EQ(TableVisitStackPop(&stack), parse_Mid);
	// Takes the address of the handle and leaves it null.
	TableVisitStackDestroy(&stack);
	EXPECT_EQ(stack, nullptr);
}

// clang-format off
StaticDefine kGrowing[] = {
	{ DEFINE_INT, 0 }, { "First", 1 }, { DEFINE_END, 0 }, { DEFINE_END, 0 },
};
// Row 0 is the header, so index 1, which the cache test renames, is the "kind" column with the
// growing enum.
ParseTable parse_Cached[] = {
	{ "Cached", TOK_IGNORE | TOK_PARSETABLE_INFO, 8, 0, NULL, 0, NULL },
	{ "kind",   TOK_INT_X, 0, 0, kGrowing, 0, NULL },
	{ "sub",    TOK_STRUCT_X, 4, 4, parse_Leaf, 0, NULL },
	END_ROW,
};
// clang-format on
Define *gGrowingHandle;

// Follows one cached table through a hidden rename, a bypass, a second flags word and a growing
// enum. The steps build on each other: the rename must be undone before the enum grows, or the
// last comparisons would mix two causes.
TEST(ParseTableCRC, CacheFollowsDynamicEnums)
{
	// The enum is registered and tied to its dynamic part before the first checksum, so the cached
	// value already belongs to an enum that can grow.
	StaticDefineRegisterNamed(kGrowing, "CrcGrowingEnum");
	gGrowingHandle = DefineCreate();
	StaticDefineExtendWithDefine(kGrowing, &gGrowingHandle);
	ParserSetTableInfoEx(parse_Cached, 8, "Cached", nullptr, __FILE__, PARSETABLEINFO_ALLOW_CRC_CACHING);

	// This call fills the cache entry for flags 0 that the checks below try to catch out.
	uint32_t first = ParseTableCRC(parse_Cached, nullptr, 0);
	EXPECT_EQ(first, ParseTableCRCWithDefines(parse_Cached, nullptr, 0));
	// The answer is cached per flags word: a row renamed behind the cache's
	// back is not seen while no enum changed...
	const char *name = parse_Cached[1].name;
	parse_Cached[1].name = "KIND_RENAMED";
	EXPECT_EQ(ParseTableCRC(parse_Cached, nullptr, 0), first);
	// The variant with defines computes afresh, so it sees the new name at once and supplies the
	// value the bypass must return.
	uint32_t renamed = ParseTableCRCWithDefines(parse_Cached, nullptr, 0);
	EXPECT_NE(renamed, first);
	// ...except with the switch, which bypasses the cache.
	DisableNewCRCCode = 1;
	EXPECT_EQ(ParseTableCRC(parse_Cached, nullptr, 0), renamed);
	// The switch is global; left on, it would keep later calls away from the cache they are meant
	// to test.
	DisableNewCRCCode = 0;
	// Another flags word is another entry.
	EXPECT_EQ(ParseTableCRC(parse_Cached, nullptr, 8), ParseTableCRCWithDefines(parse_Cached, nullptr, 8));
	// With the old name back, the added enum value is the only thing that can make `grown` differ
	// from `first`.
	parse_Cached[1].name = name;

	// A value added to the dynamic enum changes the cached table's CRC at
	// the next call.
	DefineAddInt(&gGrowingHandle, "Added", 5, 0);
	uint32_t grown = ParseTableCRC(parse_Cached, nullptr, 0);
	EXPECT_NE(grown, first);
	EXPECT_EQ(grown, ParseTableCRCWithDefines(parse_Cached, nullptr, 0));
	// A repeated call must agree, which shows that the refreshed value is stable.
	EXPECT_EQ(ParseTableCRC(parse_Cached, nullptr, 0), grown);

	// Dynamic enums passed in are fed after the table, uncached.
	Define *extra = DefineCreate();
	DefineAdd(extra, "k", "v");
	// Builds the expected value by hand in one running sum: the table first, then the extra pairs.
	// Feeding them in the other order would give another sum.
	cryptAdler32Init();
	ParseTableCRCInternal(parse_Cached, 0, nullptr);
	DefineUpdateCRC(extra);
	EXPECT_EQ(ParseTableCRC(parse_Cached, extra, 0), cryptAdler32Final());
	EXPECT_NE(ParseTableCRC(parse_Cached, extra, 0), grown);
	DefineDestroy(&extra);
}

// One per thread. The event and both contexts are shared and only read through here, while `wrong`
// is written by its own thread and read after the run.
struct CrcThreadArg {
	HANDLE go;
	Define *contexts[2];
	uint32_t want[3];
	int wrong;
};

DWORD WINAPI crcThread(void *p)
{
	CrcThreadArg *a = (CrcThreadArg *)p;
	// Holds the threads at the start line so that their loops overlap instead of running one after
	// another.
	WaitForSingleObject(a->go, INFINITE);
	for (int i = 0; i < 300; i++) {
		// Two contexts in turn make the shared sorted text rebuild each call.
		a->wrong += ParseTableCRC(parse_Cached, a->contexts[i & 1], 0) != a->want[i & 1];
		// The call without a context goes between the others, so the cached table value is read
		// while the sorted text is being rebuilt. Mismatches are counted here and checked in the
		// test body.
		a->wrong += ParseTableCRC(parse_Cached, nullptr, 0) != a->want[2];
	}
	return 0;
}

// Six threads use the same table and contexts at once. Each running sum must stay private to its
// thread, while the cached values and the sorted text are shared.
TEST(ParseTableCRC, ThreadsShareTheCachesNotTheSums)
{
	// Registered again here, so the test does not need the cache test to have run first.
	ParserSetTableInfoEx(parse_Cached, 8, "Cached", nullptr, __FILE__, PARSETABLEINFO_ALLOW_CRC_CACHING);
	Define *one = DefineCreate(), *two = DefineCreate();
	for (int i = 0; i < 40; i++) {
		std::string k = "key" + std::to_string(i);
		DefineAdd(one, k.c_str(), "1");
		DefineAdd(two, k.c_str(), "2");
	}
	CrcThreadArg args[6];
	// Manual reset, initially unset: a single signal releases all six waiting threads, where an
	// auto-reset event would let just one through.
	HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
	for (auto &a : args) {
		a = { go, { one, two }, {}, 0 };
		// Expected values are worked out on this thread before the others start, when nothing else
		// is touching the caches.
		a.want[0] = ParseTableCRC(parse_Cached, one, 0);
		a.want[1] = ParseTableCRC(parse_Cached, two, 0);
		a.want[2] = ParseTableCRC(parse_Cached, nullptr, 0);
	}
	// If both contexts gave the same sum, a thread answering with the wrong context's text would
	// go unnoticed.
	ASSERT_NE(args[0].want[0], args[0].want[1]);
	// The lines below read `args` and close the event, so they rely on the threads being finished
	// when this returns.
	hkRunThreadsOver(6, crcThread, args, go);
	for (auto &a : args)
		EXPECT_EQ(a.wrong, 0);
	CloseHandle(go);
	DefineDestroy(&one);
	DefineDestroy(&two);
}

// A random tree of tables (links to any table of the pool, cycles included).
struct TableTree {
	// Rows point at one another's storage and at strings in `names`, so neither vector may move
	// its contents once those pointers have been taken.
	std::vector<std::vector<ParseTable>> tables;
	std::vector<std::string> names;

	explicit TableTree(unsigned seed, int count)
	{
		// A fixed seed gives the same tables on each run, so a failure can be repeated.
		std::mt19937 rng(seed);
		tables.resize((size_t)count);
		// Rows keep `c_str()` pointers, and short strings may store their text inside the string
		// object, so growing the vector would leave those pointers dangling. Twelve tables of at
		// most six fields, plus twelve table names, need 84 entries, well below 400.
		names.reserve(400);
		static const uint64_t kinds[] = { TOK_INT_X, TOK_U8_X, TOK_F32_X | TOK_FIXED_ARRAY, TOK_BIT, TOK_STRUCT_X,
			TOK_STRUCT_X | TOK_EARRAY | TOK_INDIRECT, TOK_POLYMORPH_X | TOK_INDIRECT, TOK_INT_X | TOK_REDUNDANTNAME };
		for (int t = 0; t < count; t++) {
			auto &rows = tables[(size_t)t];
			// Even tables get a header row and odd ones do not, so both shapes are covered and
			// linked to each other.
			bool header = t % 2 == 0;
			if (header)
				rows.push_back({ nullptr, TOK_IGNORE | TOK_PARSETABLE_INFO, 64, 0, NULL, 0, NULL });
			int n = 1 + (int)(rng() % 6);
			for (int i = 0; i < n; i++) {
				names.push_back("f" + std::to_string(t) + "_" + std::to_string(i));
				uint64_t k = kinds[rng() % 8];
				ParseTable r = { names.back().c_str(), k, (uint32_t)(4 * i), (intptr_t)(rng() % 40), NULL, 0, NULL };
				// A link is first stored as a number from 1 to `count`, since the row vectors are
				// still growing and have no final address. Null stays free to mean no sub-table.
				if (TOK_GET_TYPE(k) == TOK_STRUCT_X || TOK_GET_TYPE(k) == TOK_POLYMORPH_X)
					r.subtable = (void *)(uintptr_t)(1 + rng() % count); // fixed up below
				else if (TOK_GET_TYPE(k) == TOK_BIT)
					r.param = (intptr_t)(((1 + rng() % 8) << 16) | (rng() % 24));
				rows.push_back(r);
			}
			rows.push_back(END_ROW);
		}
		// All rows now exist, so the numbers can become addresses: 3 turns into the data of
		// `tables[2]`. Null links are skipped.
		for (int t = 0; t < count; t++) {
			for (auto &r : tables[(size_t)t])
				if ((uintptr_t)r.subtable && (uintptr_t)r.subtable <= (uintptr_t)count)
					r.subtable = tables[(uintptr_t)r.subtable - 1].data();
			names.push_back("GenTable" + std::to_string(seed) + "_" + std::to_string(t));
			ParserSetTableInfoEx(tables[(size_t)t].data(), 64, names.back().c_str(), nullptr, __FILE__,
				PARSETABLEINFO_ALLOW_CRC_CACHING);
		}
	}
	// The body runs before the members are destroyed, so each registration is cleared while its
	// rows still exist.
	~TableTree()
	{
		for (auto &t : tables)
			ParserClearTableInfo(t.data());
	}
};

TEST(ParseTableCRC, CachedEqualsUncachedForEveryFlagValue)
{
	TableTree tree(49, 12);
	for (int round = 0; round < 2; round++) { // the second round answers from the caches
		for (auto &t : tree.tables) {
			// Covers every combination of the low six flag bits, which makes 64 cache keys per
			// table.
			for (int flags = 0; flags < 64; flags++) {
				SCOPED_TRACE(flags);
				// Both sides must agree even for tables inside cycles, where an answer cached for
				// a sub-table could differ from what a walk from another root would see.
				ASSERT_EQ(ParseTableCRC(t.data(), nullptr, flags), ParseTableCRCWithDefines(t.data(), nullptr, flags));
			}
		}
	}
}

// clang-format off
StaticDefine kColumnEnum[] = { { DEFINE_INT, 0 }, { "On", 1 }, { DEFINE_END, 0 } };
extern ParseTable parse_Columns[];
// One column for each case: an enum column, a column naming its own table, and one naming another
// table.
ParseTable parse_Columns[] = {
	{ "Mode", TOK_INT_X, 0, 0, kColumnEnum, 0, NULL },
	{ "self", TOK_STRUCT_X | TOK_INDIRECT, 4, 8, parse_Columns, 0, NULL },
	{ "leaf", TOK_STRUCT_X, 8, 4, parse_Leaf, 0, NULL },
	END_ROW,
};
ParseTable parse_ColumnsOtherName[] = {
	{ "Other", TOK_INT_X, 0, 0, kColumnEnum, 0, NULL },
	END_ROW,
};
ParseTable parse_ColumnsNoEnum[] = {
	{ "Mode", TOK_INT_X, 0, 0, NULL, 0, NULL },
	END_ROW,
};
// clang-format on

TEST(ParseTableColumnCRC, ColumnFlags)
{
	// The column on its own is its bytes.
	Bytes mode;
	// The 0 after the type is the column's default, which is fed even when it is zero; the enum's
	// single pair follows.
	mode.text("MODE"); mode.type(TOK_INT_X); mode.u32(0); mode.text("ON"); mode.u32(1);
	EXPECT_EQ(ParseTableColumnCRC(parse_Columns, 0, 0), mode.crc());

	// 0x2 leaves the name out, 0x4 the enum list.
	EXPECT_NE(ParseTableColumnCRC(parse_Columns, 0, 0), ParseTableColumnCRC(parse_ColumnsOtherName, 0, 0));
	EXPECT_EQ(ParseTableColumnCRC(parse_Columns, 0, 0x2), ParseTableColumnCRC(parse_ColumnsOtherName, 0, 0x2));
	EXPECT_NE(ParseTableColumnCRC(parse_Columns, 0, 0), ParseTableColumnCRC(parse_ColumnsNoEnum, 0, 0));
	EXPECT_EQ(ParseTableColumnCRC(parse_Columns, 0, 0x4), ParseTableColumnCRC(parse_ColumnsNoEnum, 0, 0));

	// A column naming its own table recurses only with 0x10, and then
	// walks the table once (its own self column is not walked again).
	uint32_t plain = ParseTableColumnCRC(parse_Columns, 1, 0);
	EXPECT_EQ(plain, ParseTableColumnCRC(parse_Columns, 1, PARSETABLECRC_NO_RECURSE));
	uint32_t withSelf = ParseTableColumnCRC(parse_Columns, 1, PARSETABLECRC_RECURSE_SELF);
	EXPECT_NE(withSelf, plain);
	// Rebuilds the expected sum in two parts: the self column's own bytes, then a walk of the
	// whole table. The size 8 in that row is missing from the bytes because flag 8 is not set.
	cryptAdler32Init();
	Bytes selfRow;
	selfRow.text("SELF"); selfRow.type(TOK_STRUCT_X | TOK_INDIRECT);
	cryptAdler32Update(selfRow.b.data(), (int)selfRow.b.size());
	ParseTableCRCInternal(parse_Columns, 0, nullptr);
	EXPECT_EQ(withSelf, cryptAdler32Final());
	// When both flags are given, the one against recursion wins.
	EXPECT_EQ(ParseTableColumnCRC(parse_Columns, 1, PARSETABLECRC_RECURSE_SELF | PARSETABLECRC_NO_RECURSE), plain);

	// Another table's column recurses as in the table walk, flag 8 passed on.
	EXPECT_NE(ParseTableColumnCRC(parse_Columns, 2, 0), ParseTableColumnCRC(parse_Columns, 2, PARSETABLECRC_NO_RECURSE));
	EXPECT_NE(ParseTableColumnCRC(parse_Columns, 2, 0), ParseTableColumnCRC(parse_Columns, 2, PARSETABLECRC_STRUCT_SIZES));
}

TEST(DefineUpdateCRC, SortedPairsFedCaselessly)
{
	Define *d = DefineCreate();
	DefineAdd(d, "b", "two");
	DefineAdd(d, "A", "One");
	DefineAdd(d, "_x", "3"); // '_' sorts before letters when they fold to lower case
	cryptAdler32Init();
	DefineUpdateCRC(d);
	// Pairs are sorted by key and fed as key then value in upper case, with no separators: _X 3, A
	// ONE, B TWO.
	EXPECT_EQ(cryptAdler32Final(), finalForm(cryptAdler32String("_X3AONEBTWO")));
	// Same context again (cached text), then with one more pair (rebuilt).
	cryptAdler32Init();
	DefineUpdateCRC(d);
	EXPECT_EQ(cryptAdler32Final(), finalForm(cryptAdler32String("_X3AONEBTWO")));
	DefineAdd(d, "a", "9"); // equal keys keep their insertion order
	cryptAdler32Init();
	DefineUpdateCRC(d);
	// "A" and "a" compare equal, so the older pair stays first: AONE, then A9.
	EXPECT_EQ(cryptAdler32Final(), finalForm(cryptAdler32String("_X3AONEA9BTWO")));
	DefineDestroy(&d);

	// A new context after a destroyed one never answers with its text.
	Define *e = DefineCreate();
	// Four pairs, as many as the destroyed context held. Even if the new one lands at the same
	// address, an address and a pair count are not enough to recognise the cached text.
	DefineAdd(e, "q", "1");
	DefineAdd(e, "r", "2");
	DefineAdd(e, "s", "3");
	DefineAdd(e, "t", "4");
	cryptAdler32Init();
	DefineUpdateCRC(e);
	EXPECT_EQ(cryptAdler32Final(), finalForm(cryptAdler32String("Q1R2S3T4")));
	DefineDestroy(&e);
}

// ---- struct contents ------------------------------------------------------------------

struct CrcInner {
	int n;
	char *s;
};
// Mixes plain values that can be summed as raw bytes with members that cannot: a rounded float,
// padding, texts, arrays and sub-structs behind pointers. The order of members matters, because it
// decides where a run of bytes has to break.
struct CrcSample {
	uint8_t u8;
	uint8_t flag;
	int16_t i16;
	int i;
	int64_t i64;
	float f;
	float rounded; // hundredths
	int fixed[3];
	uint8_t gapped; // three bytes of padding follow
	int afterGap;
	char text[8];
	char *name;
	int *ints;
	CrcInner inner;
	CrcInner *opt;
	CrcInner **list;
	uint32_t bits;
	int shadow; // named only by an alias row
};
// clang-format off
ParseTable parse_CrcInner[] = {
	{ "CrcInner", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(CrcInner), 0, NULL, 0, NULL },
	{ "n", TOK_INT_X, offsetof(CrcInner, n), 0, NULL, 0, NULL },
	{ "s", TOK_STRING_X | TOK_INDIRECT, offsetof(CrcInner, s), 0, NULL, 0, NULL },
	END_ROW,
};
// Rows follow the member order. "bits" covers all 32 bits from position 0, and the alias row is
// the only one that names `shadow`, so changing that member must go unseen.
ParseTable parse_CrcSample[] = {
	{ "CrcSample", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(CrcSample), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "u8", TOK_U8_X, offsetof(CrcSample, u8), 0, NULL, 0, NULL },
	{ "flag", TOK_BOOL_X, offsetof(CrcSample, flag), 0, NULL, 0, NULL },
	{ "i16", TOK_INT16_X, offsetof(CrcSample, i16), 0, NULL, 0, NULL },
	{ "i", TOK_INT_X, offsetof(CrcSample, i), 0, NULL, 0, NULL },
	{ "i64", TOK_INT64_X, offsetof(CrcSample, i64), 0, NULL, 0, NULL },
	{ "f", TOK_F32_X, offsetof(CrcSample, f), 0, NULL, 0, NULL },
	{ "rounded", TOK_F32_X | TOK_PRECISION(2), offsetof(CrcSample, rounded), 0, NULL, 0, NULL },
	{ "fixed", TOK_INT_X | TOK_FIXED_ARRAY, offsetof(CrcSample, fixed), 3, NULL, 0, NULL },
	{ "gapped", TOK_U8_X, offsetof(CrcSample, gapped), 0, NULL, 0, NULL },
	{ "afterGap", TOK_INT_X, offsetof(CrcSample, afterGap), 0, NULL, 0, NULL },
	{ "text", TOK_STRING_X, offsetof(CrcSample, text), 8, NULL, 0, NULL },
	{ "name", TOK_STRING_X | TOK_INDIRECT, offsetof(CrcSample, name), 0, NULL, 0, NULL },
	{ "ints", TOK_INT_X | TOK_EARRAY, offsetof(CrcSample, ints), 0, NULL, 0, NULL },
	{ "inner", TOK_STRUCT_X, offsetof(CrcSample, inner), sizeof(CrcInner), parse_CrcInner, 0, NULL },
	{ "opt", TOK_STRUCT_X | TOK_INDIRECT, offsetof(CrcSample, opt), sizeof(CrcInner), parse_CrcInner, 0, NULL },
	{ "list", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(CrcSample, list), sizeof(CrcInner), parse_CrcInner, 0, NULL },
	{ "bits", TOK_BIT, offsetof(CrcSample, bits), 32 << 16, NULL, 0, NULL },
	{ "alias", TOK_INT_X | TOK_REDUNDANTNAME, offsetof(CrcSample, shadow), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	END_ROW,
};
// clang-format on

void registerCrcSample()
{
	ParserSetTableInfoEx(parse_CrcInner, sizeof(CrcInner), "CrcInner", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_CrcSample, sizeof(CrcSample), "CrcSample", NULL, __FILE__, 0);
}

CrcInner *crcInner(int n, const char *s)
{
	CrcInner *in = (CrcInner *)StructCreate(parse_CrcInner);
	in->n = n;
	// The text comes from the struct allocator, so destroying the struct can release it along with
	// the rest. The caller owns the result.
	in->s = StructAllocString(s);
	return in;
}

// Equal seeds give equal contents in separate allocations, which lets a fresh sample stand in for
// the base. `fixed[1]` and `shadow` are left as StructCreate made them.
CrcSample *crcSample(uint32_t seed)
{
	CrcSample *c = (CrcSample *)StructCreate(parse_CrcSample);
	c->u8 = (uint8_t)(seed + 1);
	c->flag = 1;
	c->i16 = (int16_t)(-3 - (int)seed);
	// The multiplication is unsigned and wraps, spreading small seeds over the word: 0 gives 0,
	// and 1 gives -1640531535 after the cast.
	c->i = (int)(seed * 2654435761u);
	c->i64 = (int64_t)0x123456789ull * (seed + 1);
	c->f = 1.25f + (float)seed;
	c->rounded = 2.5f;
	c->fixed[0] = 4;
	c->fixed[2] = (int)seed;
	c->gapped = 7;
	c->afterGap = 8;
	// The text ends at index 3, so a later change to `text[6]` touches only bytes behind the end.
	strcpy(c->text, "txt");
	c->name = StructAllocString("name");
	ea32Push(&c->ints, 9);
	ea32Push(&c->ints, (int)seed);
	c->inner.n = 10;
	c->inner.s = StructAllocString("inner");
	c->opt = crcInner(11, "opt");
	eaPush(&c->list, crcInner(12, "l0"));
	eaPush(&c->list, crcInner(13, "l1"));
	// Sets the lowest and the highest bit, so both ends of the 32-bit column are in use.
	c->bits = 0x80000001u;
	return c;
}

// The checksum fed column by column through the slots, with no byte runs.
uint32_t crcRowByRow(ParseTable *pti, const void *s)
{
	cryptAdler32Init();
	for (int i = 0; !ParseTableRowIsTerminator(&pti[i]); i++) {
		// Header and alias rows describe no data of their own. Feeding them here would make this
		// reference differ from the struct checksum, which leaves them out.
		if (ParseTableRowIsHeader(pti, i) || (pti[i].type & TOK_REDUNDANTNAME))
			continue;
		field_updatecrc(pti, i, s, 0);
	}
	return cryptAdler32Final();
}

TEST(StructCalcCRC, StableAcrossCopiesAndChangedByAnyField)
{
	registerCrcSample();
	CrcSample *base = crcSample(0);
	uint32_t crc = StructCalcCRC(parse_CrcSample, base);
	EXPECT_EQ(StructCalcCRC(parse_CrcSample, base), crc);
	CrcSample *copy = (CrcSample *)StructCreate(parse_CrcSample);
	// The copy has its own texts, arrays and sub-structs, so equal sums show that contents are fed
	// and not pointer values.
	StructCopyVoid(parse_CrcSample, base, copy, 0, 0, 0);
	EXPECT_EQ(StructCalcCRC(parse_CrcSample, copy), crc);
	StructDestroy(parse_CrcSample, copy);

	// `change` edits one thing in a fresh sample, and `changes` tells whether the checksum must
	// move.
	struct Case {
		const char *what;
		void (*change)(CrcSample *);
		bool changes;
	} cases[] = {
		{"u8", [](CrcSample *c) { c->u8++; }, true},
		{"bool", [](CrcSample *c) { c->flag = 0; }, true},
		{"int16", [](CrcSample *c) { c->i16++; }, true},
		{"int", [](CrcSample *c) { c->i ^= 0x100; }, true},
		{"int64 high word", [](CrcSample *c) { c->i64 += 1ll << 40; }, true},
		{"float", [](CrcSample *c) { c->f += 0.5f; }, true},
		{"rounded float", [](CrcSample *c) { c->rounded += 1.0f; }, true},
		{"fixed array element", [](CrcSample *c) { c->fixed[1] = 5; }, true},
		{"after the padding", [](CrcSample *c) { c->afterGap++; }, true},
		{"fixed text", [](CrcSample *c) { c->text[0] = 'T'; }, true},
		{"text", [](CrcSample *c) { c->name[0] = 'm'; }, true},
		{"int array element", [](CrcSample *c) { c->ints[0] = 0; }, true},
		{"int array length", [](CrcSample *c) { ea32Push(&c->ints, 0); }, true},
		{"embedded struct", [](CrcSample *c) { c->inner.n++; }, true},
		{"embedded struct's text", [](CrcSample *c) { c->inner.s[0] = 'I'; }, true},
		{"optional struct", [](CrcSample *c) { c->opt->n++; }, true},
		{"optional struct gone", [](CrcSample *c) { StructDestroy(parse_CrcInner, c->opt); c->opt = NULL; }, true},
		{"struct array element", [](CrcSample *c) { c->list[1]->n++; }, true},
		{"bit field", [](CrcSample *c) { c->bits ^= 0x10; }, true},
		// Not fed: padding, the bytes after a fixed text's end, alias rows, -0.0 beside 0.0.
		{"padding", [](CrcSample *c) { ((uint8_t *)&c->gapped)[1] = 0xAA; }, false},
		{"after the text's end", [](CrcSample *c) { c->text[6] = 'z'; }, false},
		{"alias row", [](CrcSample *c) { c->shadow = 99; }, false},
	};
	for (const Case &k : cases) {
		// Seed 0 again, so before the edit the sample equals `base` and `crc` is the right value
		// to compare with.
		CrcSample *c = crcSample(0);
		k.change(c);
		uint32_t got = StructCalcCRC(parse_CrcSample, c);
		if (k.changes) {
			EXPECT_NE(got, crc) << k.what;
		} else {
			EXPECT_EQ(got, crc) << k.what;
		}
		// The row-by-row sum must agree in both kinds of case, so a change missed by the byte runs
		// cannot pass as one that is meant to be ignored.
		EXPECT_EQ(got, crcRowByRow(parse_CrcSample, c)) << k.what;
		StructDestroy(parse_CrcSample, c);
	}
	StructDestroy(parse_CrcSample, base);
}

TEST(StructCalcCRC, ByteRunsFeedWhatTheSlotsFeed)
{
	registerCrcSample();
	std::mt19937 rng(5);
	for (uint32_t seed = 0; seed < 40; seed++) {
		CrcSample *c = crcSample(seed);
		c->u8 = (uint8_t)rng();
		c->i = (int)rng();
		c->i64 = ((int64_t)rng() << 32) | rng();
		// Random bits are copied in, not converted, so the float can be any pattern, including
		// infinities and NaNs. The next lines replace it with a zero of either sign for half of
		// the seeds.
		uint32_t fbits = rng();
		memcpy(&c->f, &fbits, 4);
		if (seed % 4 == 0)
			c->f = -0.0f; // fed as 0.0
		if (seed % 4 == 1)
			c->f = 0.0f;
		EXPECT_EQ(StructCalcCRC(parse_CrcSample, c), crcRowByRow(parse_CrcSample, c)) << seed;
		StructDestroy(parse_CrcSample, c);
	}
	// -0.0 and 0.0 hash alike.
	CrcSample *a = crcSample(1), *b = crcSample(1);
	// Two samples from one seed differ only in the sign of this zero. The values compare equal
	// although their bytes do not, so their sums must match.
	a->f = 0.0f;
	b->f = -0.0f;
	EXPECT_EQ(StructCalcCRC(parse_CrcSample, a), StructCalcCRC(parse_CrcSample, b));
	StructDestroy(parse_CrcSample, a);
	StructDestroy(parse_CrcSample, b);
}

struct CrcPlain {
	int a;
	float b;
	int16_t c;
	uint8_t d, e;
	int64_t f;
	float g[2];
};
// clang-format off
ParseTable parse_CrcPlain[] = {
	{ "CrcPlain", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(CrcPlain), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "a", TOK_INT_X, offsetof(CrcPlain, a), 0, NULL, 0, NULL },
	{ "b", TOK_F32_X, offsetof(CrcPlain, b), 0, NULL, 0, NULL },
	{ "c", TOK_INT16_X, offsetof(CrcPlain, c), 0, NULL, 0, NULL },
	{ "d", TOK_U8_X, offsetof(CrcPlain, d), 0, NULL, 0, NULL },
	{ "e", TOK_BOOLFLAG_X, offsetof(CrcPlain, e), 0, NULL, 0, NULL },
	{ "f", TOK_INT64_X, offsetof(CrcPlain, f), 0, NULL, 0, NULL },
	{ "g", TOK_F32_X | TOK_FIXED_ARRAY, offsetof(CrcPlain, g), 2, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	END_ROW,
};
// clang-format on

// A struct that is one run of bytes: its checksum is the sum of those bytes.
TEST(StructCalcCRC, OneRunStructs)
{
	ParserSetTableInfoEx(parse_CrcPlain, sizeof(CrcPlain), "CrcPlain", NULL, __FILE__, 0);
	struct Case {
		// `b` is a single float and `g1` an array element, so a negative zero is tried in both
		// places, alone and beside ordinary values.
		float b, g1;
	} cases[] = {{1.5f, 2.5f}, {-0.0f, 1.0f}, {0.0f, -0.0f}, {0.0f, 0.0f}};
	for (const Case &k : cases) {
		CrcPlain p = {-7, k.b, 300, 9, 1, 0x1122334455667788ll, {3.0f, k.g1}};
		cryptAdler32Init();
		// Puts bytes into the running sum first. The result must not depend on them, so
		// StructCalcCRC has to start its own sum.
		cryptAdler32Update("left over", 9);
		uint32_t got = StructCalcCRC(parse_CrcPlain, &p);
		// 1 is the state of an Adler-32 sum that has been fed nothing.
		EXPECT_EQ(cryptAdler32State(), 1u) << "the stream is left reset";
		EXPECT_EQ(got, crcRowByRow(parse_CrcPlain, &p)) << k.b << " " << k.g1;
		// The bytes as they lie, -0.0 fed as 0.0.
		CrcPlain q = p;
		// The comparison also holds for -0.0, so this writes a positive zero in its place and
		// leaves other values alone.
		q.b = k.b == 0.0f ? 0.0f : k.b;
		q.g[1] = k.g1 == 0.0f ? 0.0f : k.g1;
		EXPECT_EQ(got, finalForm(cryptAdler32(&q, (int)sizeof(q)))) << k.b << " " << k.g1;
	}
}

// StructUpdateCRC only adds to the thread's sum: the caller starts and finishes it, and several
// structs can go into one value.
TEST(StructCalcCRC, UpdateFeedsIntoTheRunningSum)
{
	registerCrcSample();
	CrcSample *a = crcSample(1), *b = crcSample(2);
	cryptAdler32Init();
	StructUpdateCRC(parse_CrcSample, a);
	// The null struct must not add bytes or reset the sum between the two real ones.
	StructUpdateCRC(parse_CrcSample, NULL); // nothing
	StructUpdateCRC(parse_CrcSample, b);
	uint32_t both = cryptAdler32Final();
	cryptAdler32Init();
	StructUpdateCRC(parse_CrcSample, b);
	StructUpdateCRC(parse_CrcSample, a);
	// Same structs in the other order: the sum depends on sequence, so callers must feed them in a
	// fixed order to get comparable values.
	EXPECT_NE(cryptAdler32Final(), both);
	// With nothing fed the state stays 1, and reversing its bytes gives 0x01000000, so a null
	// struct yields a fixed value that is not zero.
	EXPECT_EQ(StructCalcCRC(parse_CrcSample, NULL), 0x01000000u) << "an empty run";
	StructDestroy(parse_CrcSample, a);
	StructDestroy(parse_CrcSample, b);
}

} // namespace
