// Parser tools: binary blocks (sizes, padding, deflating, the size limit,
// damaged received blocks, files), optimized tables under masks, flat
// name/value pairs, reference column names, special ignored fields and the
// bin decoding commands.
#include "hk_test.h"

#include <stddef.h>
#include <string.h>

#include <string>
#include <vector>

#include <windows.h>

#include "earray.h"
#include "estring.h"
#include "hk_asserthook.h"
#include "hk_printcapture.h"
#include "hk_readall.h"
#include "hk_tempfiles.h"
#include "memtrack.h"
#include "nameValuePair.h"
#include "parsetableinfo.h"
#include "stringcache.h"
#include "structmemory.h"
#include "textparser.h"
#include "textparserbinary.h"
#include "textparsercallbacks_string.h"
#include "textparserwrite.h"
#include "textparserkeycompare.h"
#include "textparserutils.h"
#include "timing.h"

// Exercises the parser's helper tools on small hand-written tables: byte blocks stored as words,
// reduced copies of tables, flat name and value pairs, reference columns, ignored-field marks and
// bin file commands. UtilsEnv prepares earrays, value classes and the block and pair tables before
// any test. Where bad input is fed in, an HkAssertRecorder collects what is raised so that the
// test can go on and inspect it. Blocks are held by BlockPtr, while buffers copied out of them
// belong to the test and are released with hkFree.
extern int giCurAutoRunStep;
extern "C" void Struct_TextParserBinaryBlock_AutoGen(void);
extern "C" void Struct_NameValuePair_AutoGen(void);
extern ParseTable parse_TextParserBinaryBlock[];
extern ParseTable parse_NameValuePair[];
extern "C" void Struct_ObjectPathKey_AutoGen(void);
extern "C" void Struct_ObjectPathSegment_AutoGen(void);
extern "C" void Struct_ObjectPath_AutoGen(void);
extern "C" void Struct_ParserWriteCSVSession_SingleStruct_AutoGen(void);
extern "C" void Struct_ParserWriteCSVSession_Column_AutoGen(void);
extern "C" void Struct_TempColumn_AutoGen(void);
extern "C" void Struct_SpecialIgnoredField_AutoGen(void);
void TextParserBinaryBlockCheckTable(void);

namespace {

struct UtilsEnv : testing::Environment {
	void SetUp() override
	{
		Earray_InitSystem();
		TextParserInitValueClasses();
		giCurAutoRunStep = 7;
		Struct_TextParserBinaryBlock_AutoGen();
		Struct_NameValuePair_AutoGen();
	}
};
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new UtilsEnv);

std::string pattern(int n)
{
	std::string s(n, '\0');
	// A fixed seed makes the bytes the same on every run, and the unsigned arithmetic wraps by
	// definition. Bits 16 to 23 are taken because the low bits of such a generator repeat quickly.
	uint32_t x = 12345;
	for (int i = 0; i < n; i++) {
		x = x * 1103515245u + 12345u;
		s[i] = (char)(x >> 16);
	}
	return s;
}

// Owns the block and destroys it at the end of the scope, so that a failed ASSERT does not leak
// it. It must not be copied, as both copies would destroy the same block.
struct BlockPtr {
	TextParserBinaryBlock *b;
	explicit BlockPtr(TextParserBinaryBlock *block) : b(block) {}
	~BlockPtr() { StructDestroy(parse_TextParserBinaryBlock, b); }
};

// Copies the data out and frees the buffer. terminated is written only when there is data, so the
// caller has to start it as false; the byte looked at lies just after the size bytes of content.
std::string dataOf(const TextParserBinaryBlock *b, int *sizeOut, bool *terminated)
{
	int size = -1;
	char *data = TextParserBinaryBlockGetData(b, &size);
	*sizeOut = size;
	if (!data)
		return "<null>";
	*terminated = data[size] == 0;
	std::string s(data, size);
	hkFree(data);
	return s;
}

TEST(BinaryBlock, EmptyBlockHasNothingToGive)
{
	for (bool deflate : {false, true}) {
		// A length of 0 gives a real block with no words, even though a pointer is passed and even
		// when deflating: no empty stream is stored.
		BlockPtr b(TextParserBinaryBlockCreate("abc", 0, deflate));
		ASSERT_TRUE(b.b);
		EXPECT_EQ(TextParserBinaryBlockGetSize(b.b), 0);
		EXPECT_EQ(b.b->iActualByteSize, 0);
		EXPECT_EQ(b.b->iSizeBeforeZipping, 0);
		EXPECT_EQ(ea32Size(&b.b->pInts), 0);
		int size = -1;
		EXPECT_EQ(TextParserBinaryBlockGetData(b.b, &size), nullptr);
		EXPECT_EQ(size, 0);
		EXPECT_EQ(TextParserBinaryBlockCopyStored(b.b, &size, true), nullptr);
		// An empty block counts as a failed write.
		EXPECT_FALSE(TextParserBinaryBlockWriteFile(b.b, (hkTempDirUtf8() + "hk_tpu_empty.bin").c_str()));
	}
}

// Stored words are padded with zeros; the bytes come back with one zero byte
// after them, deflated or not.
TEST(BinaryBlock, RoundTripsEverySizeAndPadsWords)
{
	// The small sizes fall on both sides of the word boundaries at 4 and 8; the last two cover
	// larger data.
	for (int n : {1, 2, 3, 4, 5, 7, 8, 9, 4096, 100001}) {
		std::string src = pattern(n);
		for (bool deflate : {false, true}) {
			BlockPtr b(TextParserBinaryBlockCreate(src.data(), n, deflate));
			EXPECT_EQ(TextParserBinaryBlockGetSize(b.b), n) << n;
			if (!deflate) {
				EXPECT_EQ(b.b->iActualByteSize, n);
				EXPECT_EQ(b.b->iSizeBeforeZipping, 0);
				// Rounds up to whole words: 5 bytes need (5 + 3) / 4 = 2 words, and bytes 5 to 7
				// are the padding checked below.
				ASSERT_EQ(ea32Size(&b.b->pInts), (n + 3) / 4) << n;
				const char *words = (const char *)b.b->pInts;
				for (int i = n; i < 4 * ((n + 3) / 4); i++)
					EXPECT_EQ(words[i], 0) << n << " pad " << i;
			} else {
				// A non-zero iSizeBeforeZipping marks a deflated block and holds the original
				// length, which GetSize reports. iActualByteSize then counts the compressed bytes,
				// and the words are sized from that.
				EXPECT_EQ(b.b->iSizeBeforeZipping, n);
				EXPECT_EQ(ea32Size(&b.b->pInts), (b.b->iActualByteSize + 3) / 4);
			}
			int size = 0;
			bool terminated = false;
			EXPECT_EQ(dataOf(b.b, &size, &terminated), src) << n << " " << deflate;
			EXPECT_EQ(size, n);
			EXPECT_TRUE(terminated);
		}
	}
}

TEST(BinaryBlock, DeflatedFiveBytes)
{
	BlockPtr b(TextParserBinaryBlockCreate("hello", 5, true));
	EXPECT_EQ(TextParserBinaryBlockGetSize(b.b), 5);
	EXPECT_EQ(b.b->iSizeBeforeZipping, 5);
	// The stored bytes are a zlib stream (level 9 header).
	int stored = 0;
	// The last argument asks for a closing zero byte; false copies just the stored bytes, still
	// compressed.
	char *raw = TextParserBinaryBlockCopyStored(b.b, &stored, false);
	ASSERT_TRUE(raw);
	EXPECT_EQ(stored, b.b->iActualByteSize);
	// Cast because a plain char may be signed, and 0xDA would then compare as a negative number.
	EXPECT_EQ((unsigned char)raw[0], 0x78);
	EXPECT_EQ((unsigned char)raw[1], 0xDA);
	hkFree(raw);
	int size = 0;
	char *data = TextParserBinaryBlockGetData(b.b, &size);
	ASSERT_TRUE(data);
	EXPECT_EQ(size, 5);
	// Six characters are taken from five bytes of data to include the closing zero in the
	// comparison.
	EXPECT_EQ(std::string(data, 6), std::string("hello\0", 6));
	hkFree(data);
}

TEST(BinaryBlock, StoredBytesAsTheyAre)
{
	BlockPtr b(TextParserBinaryBlockCreate(nullptr, 0, false));
	// Replaces the stored bytes directly, with no deflating; 6 bytes take 2 words.
	TextParserBinaryBlockSetStored(b.b, "abcdef", 6);
	EXPECT_EQ(b.b->iActualByteSize, 6);
	EXPECT_EQ(ea32Size(&b.b->pInts), 2);
	int size = 0;
	char *with = TextParserBinaryBlockCopyStored(b.b, &size, true);
	ASSERT_TRUE(with);
	EXPECT_EQ(size, 6);
	EXPECT_EQ(std::string(with, 7), std::string("abcdef\0", 7));
	hkFree(with);
	// A length of 0 clears the block whatever the pointer refers to.
	TextParserBinaryBlockSetStored(b.b, "x", 0);
	EXPECT_EQ(b.b->iActualByteSize, 0);
	EXPECT_EQ(ea32Size(&b.b->pInts), 0);
	EXPECT_EQ(TextParserBinaryBlockCopyStored(b.b, &size, false), nullptr);
}

TEST(BinaryBlock, TwelveMillionStoredBytesAtMost)
{
	// The limit is 3000000 words of 4 bytes. The buffer is one byte longer, so the same data
	// serves for the largest accepted size and the smallest refused one.
	const int limit = 12000000;
	std::string big(limit + 1, 'q');
	{
		BlockPtr b(TextParserBinaryBlockCreate(big.data(), limit, false));
		EXPECT_EQ(b.b->iActualByteSize, limit);
		EXPECT_EQ(ea32Size(&b.b->pInts), 3000000);
	}
	HkAssertRecorder rec;
	{
		BlockPtr b(TextParserBinaryBlockCreate(big.data(), limit + 1, false));
		EXPECT_TRUE(rec.raised("iBufSize <= (4 * 3000000)"));
		// A refused creation still returns a block, but an empty one.
		EXPECT_EQ(TextParserBinaryBlockGetSize(b.b), 0);
	}
	rec.clear();
	{
		// A deflated block must inflate within the same limit to be read back.
		BlockPtr b(TextParserBinaryBlockCreate(big.data(), limit + 1, true));
		// The length is checked before deflating: this run of one repeated letter would compress
		// to far less than the limit and is refused all the same.
		EXPECT_TRUE(rec.raised("iBufSize <= (4 * 3000000)"));
		EXPECT_EQ(TextParserBinaryBlockGetSize(b.b), 0);
	}
	rec.clear();
	BlockPtr b(TextParserBinaryBlockCreate("abcd", 4, false));
	TextParserBinaryBlockSetStored(b.b, big.data(), limit + 1);
	EXPECT_TRUE(rec.raised("iBufSize <= (4 * 3000000)"));
	// A refused replacement leaves the old four bytes in place.
	EXPECT_EQ(b.b->iActualByteSize, 4);
}

// A block that arrives over a link or from a file carries its own sizes:
// none of them may choose an allocation beyond the limit, and a mismatch
// gives nothing instead of an assertion.
TEST(BinaryBlock, DamagedReceivedBlocksFailCleanly)
{
	// The real data is 20 bytes, so 10 and 30 are wrong on either side of it. In the last case the
	// bytes were never deflated, but a non-zero size before zipping makes the reader treat them as
	// a stream. As -1 means no change, it cannot serve as a damaged value itself.
	struct Case {
		const char *what;
		int actual;       // ActualByteSize; -1 keeps the real one
		int beforeZip;    // SizeBeforeZipping; -1 keeps the real one
		bool deflated;
	} cases[] = {
		{"claims a huge inflated size", -1, 2000000000, true},
		{"claims one byte past the limit", -1, 12000001, true},
		{"claims fewer inflated bytes", -1, 10, true},
		{"claims more inflated bytes", -1, 30, true},
		{"negative inflated size", -1, -5, true},
		{"stored size beyond its words", 400, -1, false},
		{"stored size beyond the limit", 12000001, -1, false},
		{"negative stored size", -8, -1, false},
		{"deflated bytes that are not a stream", -1, 20, false},
	};
	std::string src = pattern(20);
	for (const Case &c : cases) {
		BlockPtr b(TextParserBinaryBlockCreate(src.data(), 20, c.deflated));
		if (c.actual != -1)
			b.b->iActualByteSize = c.actual;
		if (c.beforeZip != -1)
			b.b->iSizeBeforeZipping = c.beforeZip;
		// Created after the block, so that it records what reading raises and nothing from
		// building it.
		HkAssertRecorder rec;
		int size = -1;
		char *data = TextParserBinaryBlockGetData(b.b, &size);
		EXPECT_EQ(data, nullptr) << c.what;
		EXPECT_EQ(size, 0) << c.what;
		// Normally null. The EXPECT above does not end the test, so a buffer returned by mistake
		// is still freed.
		hkFree(data);
		EXPECT_EQ(rec.countKind(HK_RAISED_ASSERT) + rec.countKind(HK_RAISED_FATAL_ASSERT), 0) << c.what;
		// Exactly one error per failed read. It is counted before the write below, which reads the
		// same damaged block and may report again.
		EXPECT_EQ(rec.countKind(HK_RAISED_ERROR), 1) << c.what;
		EXPECT_FALSE(TextParserBinaryBlockWriteFile(b.b, (hkTempDirUtf8() + "hk_tpu_bad.bin").c_str())) << c.what;
	}
}

// The parser's helper tables are filed under "textparserUtils"; binary
// blocks are charged to the file that allocates them once the start-up
// check has run (before it, to the struct's name).
TEST(HelperTables, FiledUnderTheUtilsAndBlocksChargedToTheCaller)
{
	void *early = StructAlloc_dbg(parse_TextParserBinaryBlock, NULL, "caller_early.cpp", 12);
	ASSERT_NE(early, nullptr);
	EXPECT_STREQ(memTrackDescribeBlock(early), "TextParserBinaryBlock:12 (12 bytes, allocated)");
	StructFreeMemory(parse_TextParserBinaryBlock, early);
	TextParserBinaryBlockCheckTable();
	void *block = StructAlloc_dbg(parse_TextParserBinaryBlock, NULL, "caller.cpp", 77);
	ASSERT_NE(block, nullptr);
	EXPECT_STREQ(memTrackDescribeBlock(block), "caller.cpp:77 (12 bytes, allocated)");
	StructFreeMemory(parse_TextParserBinaryBlock, block);

	Struct_ObjectPathKey_AutoGen();
	Struct_ObjectPathSegment_AutoGen();
	Struct_ObjectPath_AutoGen();
	Struct_ParserWriteCSVSession_SingleStruct_AutoGen();
	Struct_ParserWriteCSVSession_Column_AutoGen();
	Struct_TempColumn_AutoGen();
	Struct_SpecialIgnoredField_AutoGen();
	// The two load-occurrence tables in the list below have no AutoGen call above; a load is
	// recorded before they are looked up.
	ParserRecordLoadFilesOccurrence("helpers", "*.txt", parse_NameValuePair);
	for (const char *name : {"TextParserBinaryBlock", "ObjectPathSegment", "ObjectPathKey", "ObjectPath",
			 "SpecialIgnoredField", "ParserWriteCSVSession_SingleStruct", "ParserWriteCSVSession_Column", "TempColumn",
			 "ParserLoadFilesOccurrence", "ParserLoadFilesOccurrenceList"}) {
		ParseTable *pti = ParserFindTableByName(name);
		ASSERT_NE(pti, nullptr) << name;
		EXPECT_STREQ(ParserGetTableHeaderFile(pti), "textparserUtils") << name;
	}
}

TEST(BinaryBlock, FilesInAndOut)
{
	std::string dir = hkTestFolder("hk_tpu_");
	std::string src = pattern(777), in = dir + "in.dat", out = dir + "out.dat";
	ASSERT_TRUE(hkWriteBytes(in, src));
	for (bool deflate : {false, true}) {
		BlockPtr b(TextParserBinaryBlockCreateFromFile(in.c_str(), deflate));
		ASSERT_TRUE(b.b);
		EXPECT_EQ(TextParserBinaryBlockGetSize(b.b), 777);
		EXPECT_TRUE(TextParserBinaryBlockWriteFile(b.b, out.c_str()));
		// The file receives the original bytes even when the block holds them deflated.
		EXPECT_EQ(hkReadWholeFile(out.c_str()), src);
	}
	// A missing file gives null, unlike empty data, which gives an empty block.
	EXPECT_EQ(TextParserBinaryBlockCreateFromFile((dir + "missing.dat").c_str(), false), nullptr);
	BlockPtr b(TextParserBinaryBlockCreate("x", 1, false));
	// Folders along the path are not created, so the write fails.
	EXPECT_FALSE(TextParserBinaryBlockWriteFile(b.b, (dir + "no/such/folder/x.dat").c_str()));
}

// ---- optimized tables ----------------------------------------------------------------------

#define MARK TOK_USEROPTIONBIT_1
// MARK and SKIP are two free option bits that let the tests pick rows by mask: MARK is passed as
// required, SKIP as excluded.
#define SKIP TOK_USEROPTIONBIT_2

struct Gem {
	int cut;
	int colour;
};
struct Vault {
	int id;
	Gem gem;       // marked leaf below
	Gem *spare;    // skipped row: dropped with its sub-tree
	Gem **gems;    // marked, reached
	char *label;
};
struct Plain {
	int a;
	char *b;
};
// clang-format off
ParseTable parse_Gem[] = {
	{ "Gem", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Gem), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "cut",    TOK_INT_X | MARK, offsetof(Gem, cut), 0, NULL, 0, NULL },
	{ "colour", TOK_INT_X, offsetof(Gem, colour), 0, NULL, 0, NULL },
	{ "hue",    TOK_INT_X | MARK | TOK_REDUNDANTNAME, offsetof(Gem, colour), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// By the flags below, label alone carries MARK and spare alone SKIP. The gem and gems rows carry
// neither, though rows inside parse_Gem do have MARK.
ParseTable parse_Vault[] = {
	{ "Vault", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Vault), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "id",    TOK_INT_X, offsetof(Vault, id), 0, NULL, 0, NULL },
	{ "gem",   TOK_STRUCT_X, offsetof(Vault, gem), sizeof(Gem), parse_Gem, 0, NULL },
	{ "spare", TOK_STRUCT_X | TOK_INDIRECT | SKIP, offsetof(Vault, spare), sizeof(Gem), parse_Gem, 0, NULL },
	{ "gems",  TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(Vault, gems), sizeof(Gem), parse_Gem, 0, NULL },
	{ "label", TOK_STRING_X | TOK_INDIRECT | MARK, offsetof(Vault, label), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_Plain[] = {
	{ "Plain", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Plain), 0, NULL, 0, NULL },
	{ "a", TOK_INT_X, offsetof(Plain, a), 0, NULL, 0, NULL },
	{ "b", TOK_STRING_X | TOK_INDIRECT, offsetof(Plain, b), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

std::vector<std::string> rowNames(const ParseTable *t)
{
	std::vector<std::string> out;
	// The names are listed up to the terminator. Optimized tables give no info row here, so the
	// first name is a start row or a field.
	for (int i = 0; !ParseTableRowIsTerminator(&t[i]); i++)
		out.push_back(t[i].name);
	return out;
}

TEST(OptimizedTable, KeepsMatchingLeavesAndTheRowsLeadingToThem)
{
	using V = std::vector<std::string>;
	// A row stays when it has the required bits and none of the excluded ones. With MARK required,
	// gem and gems are dropped although "cut" inside them has it, and the braces go for the same
	// reason. With TOK_INDIRECT excluded, spare, gems and label go, which leaves id and the
	// embedded gem.
	struct Case {
		uint64_t required, excluded;
		int flags;
		V root, gem;
	} cases[] = {
		// Struct rows must match the masks too.
		{MARK, 0, 0, V{"label"}, V{}},
		// A struct row that fails the masks is dropped with its sub-tree.
		{0, SKIP, 0, V{"{", "id", "gem", "gems", "label", "}"}, V{"{", "cut", "colour", "}"}},
		{0, SKIP, OPTIMIZEDTABLE_NO_START_END, V{"id", "gem", "gems", "label"}, V{"cut", "colour"}},
		{0, TOK_INDIRECT, OPTIMIZEDTABLE_NO_START_END, V{"id", "gem"}, V{"cut", "colour"}},
	};
	for (const Case &c : cases) {
		ParseTable *t = ParserMakeOptimizedTable(parse_Vault, c.required, c.excluded, c.flags);
		ASSERT_TRUE(t);
		EXPECT_EQ(rowNames(t), c.root);
		const ParseTable *gemTable = nullptr;
		for (int i = 0; !ParseTableRowIsTerminator(&t[i]); i++) {
			// Struct rows must point to a reduced copy, as the original sub-table would bring the
			// dropped rows back.
			EXPECT_NE(t[i].subtable, (void *)parse_Gem) << t[i].name;
			if (TOK_GET_TYPE(t[i].type) == TOK_STRUCT_X) {
				if (gemTable) {
					EXPECT_EQ(t[i].subtable, gemTable) << "one copy per table";
				}
				// gem and gems both refer to Gem and must share one copy, which the comparison
				// above checks from the second struct row on.
				gemTable = (const ParseTable *)t[i].subtable;
				// Rows are copied whole.
				EXPECT_EQ(t[i].param, (intptr_t)sizeof(Gem));
			}
		}
		if (c.gem.empty()) {
			EXPECT_FALSE(gemTable);
		} else {
			ASSERT_TRUE(gemTable);
			EXPECT_EQ(rowNames(gemTable), c.gem);
		}
		ParserDestroyOptimizedTable(t);
	}
}

TEST(OptimizedTable, NothingMatchingIsNull)
{
	// No row of Plain carries MARK, and the result is null rather than a table holding just a
	// terminator, so callers have to test for it.
	EXPECT_EQ(ParserMakeOptimizedTable(parse_Plain, MARK, 0, 0), nullptr);
	// The only matching leaves sit below a struct row that the masks drop.
	// clang-format off
	ParseTable outer[] = {
		{ "Outer", TOK_IGNORE | TOK_PARSETABLE_INFO, 4, 0, NULL, 0, NULL },
		{ "{", TOK_START, 0, 0, NULL, 0, NULL },
		{ "hidden", TOK_STRUCT_X | TOK_INDIRECT | SKIP, 0, sizeof(Gem), parse_Gem, 0, NULL },
		{ "}", TOK_END, 0, 0, NULL, 0, NULL },
		{ "", 0, 0, 0, NULL, 0, NULL },
	};
	// clang-format on
	EXPECT_EQ(ParserMakeOptimizedTable(outer, 0, SKIP, 0), nullptr);
	// The same table without masks keeps its struct row, which shows that SKIP caused the null
	// above.
	ParseTable *kept = ParserMakeOptimizedTable(outer, 0, 0, 0);
	ASSERT_TRUE(kept);
	EXPECT_EQ(rowNames(kept), (std::vector<std::string>{"{", "hidden", "}"}));
	ParserDestroyOptimizedTable(kept);
	// "hue" does carry the redundant-name bit, but alias rows do not count as leaves. With MARK
	// required, "cut" is the leaf that matches.
	EXPECT_FALSE(ParserTableHasMatchingLeafColumn(parse_Gem, TOK_REDUNDANTNAME, 0));
	EXPECT_TRUE(ParserTableHasMatchingLeafColumn(parse_Gem, MARK, 0));
	EXPECT_FALSE(ParserTableHasMatchingLeafColumn(parse_Vault, 0, TOK_INT_X | TOK_STRING_X));
}

// ---- flat pairs, references, ignored fields -----------------------------------------------------

std::string pairsText(NameValuePair **pairs)
{
	std::string s;
	for (int i = 0; i < eaSize(&pairs); i++)
		s += std::string(pairs[i]->pName) + "=" + pairs[i]->pValue + ";";
	return s;
}

bool dropColour(ParseTable *table, const void *, int column, void *userData)
{
	// Counts each call through userData. Returning true leaves the field out.
	++*(int *)userData;
	return !strcmp(table[column].name, "colour");
}

TEST(FlatPairs, SimpleFieldsOnlyAndAnswerFalseForTheRest)
{
	ParserSetTableInfoEx(parse_Gem, sizeof(Gem), "Gem", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_Vault, sizeof(Vault), "Vault", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_Plain, sizeof(Plain), "Plain", NULL, __FILE__, 0);
	Vault *v = (Vault *)StructCreate(parse_Vault);
	v->id = 42;
	v->gem.cut = 3;
	v->label = StructAllocString("big one");
	NameValuePair **pairs = nullptr;
	// False says that some fields could not be flattened, here the struct fields; the simple ones
	// are still written. The 3 in gem.cut therefore does not appear, while id and label do.
	EXPECT_FALSE(ParserStructToFlatNameValuePairs(parse_Vault, v, &pairs, NULL, NULL));
	EXPECT_EQ(pairsText(pairs), "id=42;label=big one;");
	eaDestroyStruct(&pairs, parse_NameValuePair);

	Gem g = {7, 9};
	int asked = 0;
	EXPECT_TRUE(ParserStructToFlatNameValuePairs(parse_Gem, &g, &pairs, dropColour, &asked));
	// colour, with its 9, is dropped by the callback. That is a choice and not a failure, so the
	// call still answers true.
	EXPECT_EQ(pairsText(pairs), "cut=7;");
	EXPECT_EQ(asked, 2); // start, end and the alias row are never offered
	eaDestroyStruct(&pairs, parse_NameValuePair);
	StructDestroy(parse_Vault, v);
}

struct Link {
	int id;
	char *target;
};
struct Holder {
	Link link;
	Link **links;
	char *other;
};
// clang-format off
ParseTable parse_Link[] = {
	{ "Link", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Link), 0, NULL, 0, NULL },
	{ "id",     TOK_INT_X, offsetof(Link, id), 0, NULL, 0, NULL },
	{ "target", TOK_REFERENCE_X | TOK_INDIRECT, offsetof(Link, target), 0, (void *)"Targets", 0, NULL },
	{ "alias",  TOK_REFERENCE_X | TOK_INDIRECT | TOK_REDUNDANTNAME, offsetof(Link, target), 0, (void *)"Targets", 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// Link is reached twice, through the embedded struct and through the array. "other" is a reference
// in Holder itself, but it is unowned and so is not reported.
ParseTable parse_Holder[] = {
	{ "Holder", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Holder), 0, NULL, 0, NULL },
	{ "link",  TOK_STRUCT_X, offsetof(Holder, link), sizeof(Link), parse_Link, 0, NULL },
	{ "links", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(Holder, links), sizeof(Link), parse_Link, 0, NULL },
	{ "other", TOK_REFERENCE_X | TOK_INDIRECT | TOK_UNOWNED, offsetof(Holder, other), 0, (void *)"Targets", 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

TEST(ReferenceColumns, FoundThroughStructRowsWithoutAliasesOrUnowned)
{
	ParserSetTableInfoEx(parse_Link, sizeof(Link), "Link", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_Holder, sizeof(Holder), "Holder", NULL, __FILE__, 0);
	char **names = nullptr;
	EXPECT_TRUE(ParserGetReferenceColumnNames(parse_Holder, &names));
	ASSERT_EQ(eaSize(&names), 1); // Link is listed once, however often it is reached
	// Names are written as table::column, with the table that holds the column and not the one the
	// search began at.
	EXPECT_STREQ(names[0], "Link::target");
	eaDestroyEx(&names, NULL);
	// With no list to fill, the call just answers whether there is a reference column.
	EXPECT_TRUE(ParserGetReferenceColumnNames(parse_Link, NULL));
	EXPECT_FALSE(ParserGetReferenceColumnNames(parse_Plain, NULL));
}

TEST(ReferenceColumns, PolymorphRowsAreAssertedAndFollowed)
{
	// clang-format off
	ParseTable poly[] = {
		{ "Link", TOK_STRUCT_X, 0, sizeof(Link), parse_Link, 0, NULL },
		{ "", 0, 0, 0, NULL, 0, NULL },
	};
	// The polymorph row names a table of possible types instead of a struct table; poly lists Link
	// as the one choice.
	ParseTable owner[] = {
		{ "Owner", TOK_IGNORE | TOK_PARSETABLE_INFO, 4, 0, NULL, 0, NULL },
		{ "thing", TOK_POLYMORPH_X | TOK_INDIRECT, 0, 0, poly, 0, NULL },
		{ "", 0, 0, 0, NULL, 0, NULL },
	};
	// clang-format on
	ParserSetTableInfoEx(parse_Link, sizeof(Link), "Link", NULL, __FILE__, 0);
	HkAssertRecorder rec;
	char **names = nullptr;
	// The assertion does not stop the search: the recorder takes it, the types in poly are
	// followed, and Link's column is still found.
	EXPECT_TRUE(ParserGetReferenceColumnNames(owner, &names));
	EXPECT_TRUE(rec.raised("(((U32)(pti[i].type)) & ((1 << 8)-1)) != TOK_POLYMORPH_X"));
	ASSERT_EQ(eaSize(&names), 1);
	EXPECT_STREQ(names[0], "Link::target");
	eaDestroyEx(&names, NULL);
}

TEST(SpecialIgnoredField, MarksIgnoreRowsOfAnInternedName)
{
	// clang-format off
	ParseTable t[] = {
		{ "T", TOK_IGNORE | TOK_PARSETABLE_INFO, 8, 0, NULL, 0, NULL },
		{ "OldField", TOK_IGNORE, 0, 0, NULL, 0, NULL },
		{ "oldfield", TOK_INT_X, 0, 0, NULL, 0, NULL },
		{ "OLDFIELD", TOK_IGNORE, 0, 0, NULL, 0, NULL },
		{ "", 0, 0, 0, NULL, 0, NULL },
	};
	// clang-format on
	EXPECT_EQ(ParserMarkSpecialIgnoredField(t, "NeverInternedFieldName_hk125"), nullptr);
	// The name has to be in the string cache before the call: a name that was never added gives
	// null and marks nothing. The comparison below is between pointers, so the cached string
	// itself is returned.
	const char *interned = allocAddString("OldField");
	EXPECT_EQ(ParserMarkSpecialIgnoredField(t, "OldField"), interned);
	// Names match without regard to case, so rows 1 and 3 are marked. Row 2 has the name but is a
	// real int field, and row 0 is an ignore row with another name.
	EXPECT_TRUE(t[1].type & (1ull << 63));
	EXPECT_FALSE(t[2].type & (1ull << 63));
	EXPECT_TRUE(t[3].type & (1ull << 63));
	EXPECT_FALSE(t[0].type & (1ull << 63));
}

// ---- the bin decoding commands ---------------------------------------------------------------

struct PrintHook {
	// Clears the shared text and then captures prints until the end of the enclosing block, so
	// each block sees its own output alone.
	PrintHook()
	{
		gPrinted.clear();
		printfSetHook(capturePrint);
	}
	~PrintHook() { printfSetHook(NULL); }
};

TEST(BinCommands, PrintAndDumpOrSayWhy)
{
	// Collects whatever is raised outside the failing cases; the loop at the end turns it into
	// failures, as it would otherwise pass unnoticed.
	HkAssertRecorder outer;
	ParserSetTableInfoEx(parse_Plain, sizeof(Plain), "Plain", NULL, __FILE__, 0);
	// Absolute bin paths are taken under the temporary folders only.
	std::string dir = "c:/temp/hk_tpu_" + std::to_string(GetCurrentProcessId()) + "/";
	CreateDirectoryA("c:/temp", NULL);
	CreateDirectoryA(dir.c_str(), NULL);
	std::string bin = dir + "plain.bin", text = dir + "plain.txt", junk = dir + "junk.bin";
	Plain p = {5, StructAllocString("five")};
	ASSERT_EQ(ParserWriteBinaryFile(bin.c_str(), NULL, parse_Plain, &p, NULL, NULL, NULL, NULL, 0, 0, 0, 0, NULL, 0, 0),
		1);
	StructFreeString(p.b);
	ASSERT_TRUE(hkWriteBytes(junk, "not a bin file at all"));

	char *expected = nullptr;
	// A stack struct with the same values as the one in the file. Its text is a literal, so it
	// must not be destroyed through the table. The expected output comes from the text writer
	// itself, so the check does not fix its layout.
	Plain q = {5, (char *)"five"};
	ParserWriteText(&expected, parse_Plain, &q, 0, 0, 0, 0, 0, NULL);
	{
		PrintHook hook;
		printBinFileByParseTable(bin.c_str(), "Plain");
		EXPECT_EQ(gPrinted, std::string(expected));
	}
	estrDestroy(&expected);
	{
		PrintHook hook;
		// The struct name is given in lower case and still finds "Plain". On success nothing is
		// printed; the text goes to the file.
		dumpBinFileByParseTable(bin.c_str(), "plain", text.c_str());
		EXPECT_EQ(gPrinted, "");
		std::string written = hkReadWholeFile(text.c_str());
		EXPECT_NE(written.find("five"), std::string::npos) << written;
	}
	struct Case {
		std::string file, structName, printed;
	} cases[] = {
		{"hk_tpu_no_such_file.bin", "Plain", "Couldn't find \"hk_tpu_no_such_file.bin\"\n"},
		{bin, "NoSuchStruct_hk125", "Couldn't find struct \"NoSuchStruct_hk125\"\n"},
		{junk, "Plain", "Couldn't decode \"Plain\" from \"" + junk + "\".\n"},
	};
	for (const Case &c : cases) {
		// The cases below are meant to fail, so they get a recorder of their own.
		HkAssertRecorder rec;
		PrintHook hook;
		printBinFileByParseTable(c.file.c_str(), c.structName.c_str());
		// The bin reader may say more of a damaged file first.
		ASSERT_GE(gPrinted.size(), c.printed.size()) << gPrinted;
		// Compares the end of the output only. The size check before it is an ASSERT because the
		// unsigned subtraction would wrap if the output were shorter.
		EXPECT_EQ(gPrinted.substr(gPrinted.size() - c.printed.size()), c.printed);
	}
	for (int i = 0; i < outer.count(); i++)
		ADD_FAILURE() << outer.at(i).text;
}

TEST(BinCommands, LoadCallsAreDumpedAsText)
{
	std::string dir = hkTestFolder("hk_tpu_");
	std::string empty = dir + "none.txt", some = dir + "some.txt";
	// The list of load calls is shared by the whole program and may already hold entries from
	// other tests, so the check is for this test's folder and not for an empty file.
	DumpLoadFilesOccurrences(empty.c_str());
	EXPECT_EQ(hkReadWholeFile(empty.c_str(), "<missing>").find("defs/hk125"), std::string::npos);
	ParserRecordLoadFilesOccurrence("defs/hk125", "*.item", parse_Plain);
	DumpLoadFilesOccurrences(some.c_str());
	std::string text = hkReadWholeFile(some.c_str(), "<missing>");
	EXPECT_NE(text.find("defs/hk125"), std::string::npos) << text;
	EXPECT_NE(text.find("*.item"), std::string::npos) << text;
}

} // namespace
