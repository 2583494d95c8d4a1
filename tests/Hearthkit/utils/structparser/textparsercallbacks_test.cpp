/*
 * Pins the token table, and the helpers that read it, against a hand-written copy of its facts.
 * kRows holds the expected code, mask, keywords and kind of each row, and kClassBits turns a
 * keyword's position into the storage bits it stands for. Several tests wrap one type word in a
 * OneRow table, because the helpers take a table and a column, and compare the answers with a list
 * of cases. Names are checked in both directions, from type word to keyword and back. Alerts from
 * the development check are collected in an HkAssertRecorder and compared in the order raised.
 */
#include "hk_test.h"

#include <string.h>

#include <random>
#include <string>

#include "hk_asserthook.h"
#include "hk_guardpage.h"
#include "parsetable.h"
#include "textparsercallbacks.h"
#include "tokenstore.h"

namespace {

// Expected contents of one g_tokentable row. The entries of kRows must stay in code order, because
// the test reads kRows[i] beside g_tokentable[i].
struct RowFacts {
	uint32_t code;
	// One bit per permitted storage class. The 0x29 of FIXEDSTRING is 1 + 8 + 32, so three classes
	// are allowed, and its three keywords sit at indexes 0, 3 and 5.
	uint32_t mask;
	// Indexed by storage class in the order of kClassBits; NULL means the class has no keyword,
	// and entries left off the end are NULL too. This is independent of the mask: INT64 allows
	// three classes with 0x07 but has two keywords, while REFERENCE_X has a keyword at index 0
	// although its 0x28 lacks bit 0.
	const char *keywords[6];
	int multival;
};

// clang-format off
const RowFacts kRows[] = {
	{ 0, 0x00, { "IGNORE" }, 0 },
	{ 1, 0x00, { "START" }, 0 },
	{ 2, 0x00, { "END" }, 0 },
	{ 3, 0x03, { "U8", "U8FIXEDARRAY" }, 2 },
	{ 4, 0x03, { "INT16", "INT16FIXEDARRAY" }, 2 },
	{ 5, 0x07, { "INT", "INTFIXEDARRAY", "INTARRAY" }, 2 },
	{ 6, 0x07, { "INT64", "INT64FIXEDARRAY" }, 2 },
	{ 7, 0x07, { "F32", "F32FIXEDARRAY", "F32ARRAY" }, 4 },
	{ 8, 0x29, { "FIXEDSTRING", NULL, NULL, "STRING", NULL, "STRINGARRAY" }, 11 },
	{ 9, 0x08, { "CURRENTFILE_X", NULL, NULL, "CURRENTFILE" }, 11 },
	{ 10, 0x01, { "TIMESTAMP" }, 2 },
	{ 11, 0x01, { "LINENUM" }, 2 },
	{ 12, 0x03, { "BOOL", "BOOLFIXEDARRAY" }, 2 },
	{ 13, 0x00, { NULL }, 0 },
	{ 14, 0x01, { "BOOLFLAG" }, 2 },
	{ 15, 0x02, { "QUATPYR_X", "QUATPYR" }, 4 },
	{ 16, 0x02, { "MATPYR_X", "MATPYR" }, 9 },
	{ 17, 0x29, { "FIXEDFILENAME", NULL, NULL, "FILENAME" }, 11 },
	{ 18, 0x28, { "REFERENCE_X", NULL, NULL, "REFERENCE" }, 11 },
	{ 19, 0x20, { "FUNCTIONCALL_X", NULL, NULL, NULL, NULL, "FUNCTIONCALL" }, 0 },
	{ 20, 0x2D, { "EMBEDDEDSTRUCT", NULL, NULL, "OPTIONALSTRUCT", NULL, "STRUCT" }, 0 },
	{ 21, 0x29, { "EMBEDDEDPOLYMORPH", NULL, NULL, "OPTIONALPOLYMORPH", NULL, "POLYMORPH" }, 0 },
	{ 22, 0x08, { "STASHTABLE_X", NULL, NULL, "STASHTABLE" }, 0 },
	{ 23, 0x01, { "BIT" }, 2 },
	{ 24, 0x27, { "MULTIVAL", "MULTIARRAY", NULL, NULL, NULL, "MULTIEARRAY" }, 0 },
	{ 25, 0x00, { "COMMAND" }, 0 },
};
// clang-format on

const uint64_t kClassBits[6] = {0, TOK_FIXED_ARRAY, TOK_EARRAY, TOK_INDIRECT, TOK_INDIRECT | TOK_FIXED_ARRAY,
	TOK_INDIRECT | TOK_EARRAY};

// A one-row table (plus terminator) of the given type word.
struct OneRow {
	ParseTable rows[2];
	explicit OneRow(uint64_t type, const char *name = "f")
	{
		// Clears both rows, so the second one stays zero as the terminator and the fields of the
		// first that are not set below have known values.
		memset(rows, 0, sizeof(rows));
		rows[0].name = name;
		rows[0].type = type;
	}
};

// Number of filled slots 9-52 of a row (slot 53 excluded).
int filledSlots(const TokenTypeInfo &row)
{
	// Treats the members from interpretfield up to nooperation as one array of pointers. This
	// depends on the slots being contiguous and pointer-sized, so a member of another size placed
	// between them would break the count.
	const void *const *first = (const void *const *)&row.interpretfield;
	const void *const *last = (const void *const *)&row.nooperation;
	int n = 0;
	// Stops before nooperation: of the 45 slots, 44 are counted.
	for (const void *const *p = first; p < last; p++)
		n += *p != nullptr;
	return n;
}

} // namespace

TEST(TokenTable, RowsCodesMasksKeywordsAndKinds)
{
	// 2 + 6 + 1 + 45 is 54 words of 4 bytes, 216 in all, so this compiles only where pointers are
	// 4 bytes wide. Adding a slot to the struct means changing the 45 here.
	static_assert(sizeof(TokenTypeInfo) == 4 * (2 + 6 + 1 + 45), "code, mask, six keywords, kind, 45 slots");
	// Fatal on a mismatch, because the loop below indexes kRows up to NUM_TOK_TYPE_TOKENS and
	// would run past the end of a shorter list.
	ASSERT_EQ(sizeof(kRows) / sizeof(kRows[0]), (size_t)NUM_TOK_TYPE_TOKENS);
	for (int i = 0; i < NUM_TOK_TYPE_TOKENS; i++) {
		const TokenTypeInfo &row = g_tokentable[i];
		SCOPED_TRACE(i);
		// A row's position has to equal its code, since TYPE_INFO finds row n for code n.
		EXPECT_EQ(row.type, (uint32_t)i);
		EXPECT_EQ(row.type, kRows[i].code);
		EXPECT_EQ(row.storage_compatibility, kRows[i].mask);
		EXPECT_EQ(row.multivalKind, kRows[i].multival);
		for (int c = 0; c < 6; c++) {
			if (kRows[i].keywords[c])
				EXPECT_STREQ(row.keywords[c], kRows[i].keywords[c]) << "class " << c;
			else
				EXPECT_EQ(row.keywords[c], nullptr) << "class " << c;
		}
		EXPECT_EQ(row.nooperation, &token_nooperation);
		if (i == TOK_UNUSED1_X)
			EXPECT_EQ(filledSlots(row), 0); // only the empty slot 53
		else
			EXPECT_NE(row.interpretfield, nullptr);
	}
	EXPECT_EQ(g_tokentable[TOK_END].parse, &end_parse);
}

TEST(TokenTable, CodesOf26AndMoreUseRowZero)
{
	// Covers each value of an 8-bit code. The storage and key bits added to it must not influence
	// which row is chosen.
	for (uint64_t code = 0; code < 256; code++) {
		const TokenTypeInfo *row = &TYPE_INFO(code | TOK_EARRAY | TOK_KEY);
		if (code < NUM_TOK_TYPE_TOKENS)
			EXPECT_EQ(row, &g_tokentable[code]);
		else
			EXPECT_EQ(row, &g_tokentable[0]) << code;
	}
	// Interpretation, naming and dispatch then behave as TOK_IGNORE.
	OneRow bad(200 | TOK_INDIRECT);
	EXPECT_EQ(TokenInterpretField(bad.rows, 0, 0), 0);
	EXPECT_EQ(TokenInterpretField(bad.rows, 0, 1), 0);
	EXPECT_STREQ(ParseTableGetColumnTypeName(bad.rows, 0, nullptr), "IGNORE");
	// Starts at 1 so that a parse routine that wrote a failure here would show up.
	int status = 1;
	EXPECT_EQ(nonarray_parse(nullptr, bad.rows, bad.rows, 0, nullptr, 0, &status), 0);
	EXPECT_EQ(status, 1);
}

TEST(TokenTable, StorageClasses)
{
	struct Case {
		// Storage bits alone; the loop adds the INT code to them.
		uint64_t bits;
		int cls;
	};
	const Case cases[] = {
		{0, TOK_STORAGE_DIRECT_SINGLE},
		{TOK_FIXED_ARRAY, TOK_STORAGE_DIRECT_FIXEDARRAY},
		{TOK_EARRAY, TOK_STORAGE_DIRECT_EARRAY},
		{TOK_FIXED_ARRAY | TOK_EARRAY, TOK_STORAGE_DIRECT_FIXEDARRAY}, // the fixed array wins
		{TOK_INDIRECT, TOK_STORAGE_INDIRECT_SINGLE},
		{TOK_INDIRECT | TOK_FIXED_ARRAY, TOK_STORAGE_INDIRECT_FIXEDARRAY},
		{TOK_INDIRECT | TOK_EARRAY, TOK_STORAGE_INDIRECT_EARRAY},
		{TOK_INDIRECT | TOK_EARRAY | TOK_FIXED_ARRAY, TOK_STORAGE_INDIRECT_FIXEDARRAY},
	};
	for (const Case &c : cases) {
		// TOK_POOL_STRING is an unrelated option bit, added to show that it does not disturb the
		// class.
		EXPECT_EQ(TokenStoreGetStorageType(TOK_INT_X | c.bits | TOK_POOL_STRING), c.cls);
		// The class constants double as mask bits, so a class can be passed as a mask that permits
		// just itself.
		EXPECT_TRUE(TokenStoreIsCompatible(TOK_INT_X | c.bits, (uint32_t)c.cls));
		// The other five classes together must refuse the type. For a class whose bit is 0x04, the
		// mask passed is 0x3F without 0x04, which is 0x3B.
		EXPECT_FALSE(TokenStoreIsCompatible(TOK_INT_X | c.bits, 0x3Fu & ~(uint32_t)c.cls));
	}
}

TEST(TokenTable, InterpretFieldOfEveryType)
{
	struct Case {
		uint64_t type;
		// Expected answer for selector 0. It depends on storage as well as type: a plain INT gives
		// 3, a fixed array 2 and an earray 0, and with both array bits set the fixed array's 2 is
		// returned.
		int param;
		// Expected answer for selector 1. An option bit can change it on its own: an indirect
		// STRING gives 10, and 12 once TOK_GLOBAL_NAME is added, while selector 0 stays at 5.
		int subtable;
	};
	// clang-format off
	const Case cases[] = {
		{ TOK_IGNORE, 0, 0 }, { TOK_START, 0, 0 }, { TOK_END, 0, 0 },
		{ TOK_U8_X, 3, 10 }, { TOK_U8_X | TOK_FIXED_ARRAY, 2, 10 },
		{ TOK_INT16_X, 3, 10 }, { TOK_INT_X, 3, 10 }, { TOK_INT_X | TOK_EARRAY, 0, 10 },
		{ TOK_INT_X | TOK_EARRAY | TOK_FIXED_ARRAY, 2, 10 },
		{ TOK_INT64_X | TOK_EARRAY, 0, 10 }, { TOK_F32_X, 3, 10 }, { TOK_F32_X | TOK_FIXED_ARRAY, 2, 10 },
		{ TOK_TIMESTAMP_X, 3, 10 }, { TOK_LINENUM_X, 3, 10 }, { TOK_BOOL_X, 3, 10 }, { TOK_BOOLFLAG_X, 3, 10 },
		{ TOK_QUATPYR_X | TOK_FIXED_ARRAY, 2, 10 }, { TOK_MATPYR_X | TOK_FIXED_ARRAY, 2, 10 },
		{ TOK_MULTIVAL_X, 3, 10 }, { TOK_MULTIVAL_X | TOK_INDIRECT | TOK_EARRAY, 0, 10 },
		{ TOK_STRING_X, 4, 10 }, { TOK_STRING_X | TOK_INDIRECT, 5, 10 },
		{ TOK_STRING_X | TOK_INDIRECT | TOK_EARRAY, 0, 10 }, { TOK_STRING_X | TOK_INDIRECT | TOK_GLOBAL_NAME, 5, 12 },
		{ TOK_CURRENTFILE_X | TOK_INDIRECT, 5, 10 }, { TOK_FILENAME_X, 4, 10 },
		{ TOK_FILENAME_X | TOK_INDIRECT | TOK_GLOBAL_NAME, 5, 12 },
		{ TOK_REFERENCE_X | TOK_INDIRECT, 5, 12 }, { TOK_REFERENCE_X | TOK_INDIRECT | TOK_EARRAY, 0, 12 },
		{ TOK_FUNCTIONCALL_X | TOK_INDIRECT | TOK_EARRAY, 0, 0 },
		{ TOK_STRUCT_X, 1, 11 }, { TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, 1, 11 },
		{ TOK_POLYMORPH_X, 1, 11 }, { TOK_POLYMORPH_X | TOK_INDIRECT, 0, 11 },
		{ TOK_STASHTABLE_X | TOK_INDIRECT, 0, 0 }, { TOK_BIT, 8, 10 }, { TOK_COMMAND, 9, 0 },
		{ TOK_UNUSED1_X, 0, 0 },
	};
	// clang-format on
	for (const Case &c : cases) {
		OneRow t(c.type);
		SCOPED_TRACE(testing::Message() << "type 0x" << std::hex << c.type);
		EXPECT_EQ(TokenInterpretField(t.rows, 0, 0), c.param);
		EXPECT_EQ(TokenInterpretField(t.rows, 0, 1), c.subtable);
		// Selectors other than 0 and 1, negative ones included, give 0 for each type in the list.
		for (int which : {2, -1, 99})
			EXPECT_EQ(TokenInterpretField(t.rows, 0, which), 0);
	}
}

// Calls each nonarray_ dispatcher on a row whose slots are empty and pins the value it falls back
// to. The fallback is not uniform: the binary reader and writer, the shared memory check, the
// leaf-first fixup and the diff receiver give 1, the others that return a value give 0. Null files
// and packets are fine here because no routine is reached that would use them.
TEST(TokenTable, EmptySlotDefaults)
{
	OneRow t(TOK_UNUSED1_X); // a row with no routine at all
	ParseTable *tpi = t.rows;
	// Known starting values, checked again below to show that a dispatcher without a routine
	// leaves its out parameters alone.
	int bytes = 0, status = 1;
	char buf[16] = {};
	EXPECT_EQ(nonarray_parse(nullptr, tpi, tpi, 0, buf, 0, &status), 0);
	EXPECT_EQ(nonarray_writetext(nullptr, tpi, 0, buf, 0, 1, 0, 0, 0, 0, 0, nullptr, nullptr), 0);
	EXPECT_EQ(nonarray_writebin(nullptr, nullptr, nullptr, tpi, 0, buf, 0, &bytes, 0, 0), 1);
	EXPECT_EQ(nonarray_readbin(nullptr, nullptr, tpi, 0, buf, 0, &bytes, 0, 0), 1);
	EXPECT_EQ(nonarray_compare(tpi, 0, buf, buf, 0, 0, 0, 0), 0);
	EXPECT_EQ(nonarray_copyfield2tpis(tpi, 0, 0, buf, tpi, 0, 0, buf, nullptr, nullptr, 0, 0, nullptr), 0);
	EXPECT_EQ(nonarray_checksharedmemory(tpi, 0, buf, 0), 1);
	EXPECT_EQ(nonarray_leafFirstFixup(tpi, 0, buf, 0, 0, nullptr), 1);
	EXPECT_EQ(nonarray_senddiff(nullptr, tpi, 0, buf, buf, 0, 0, 0, 0, nullptr), 0);
	EXPECT_EQ(nonarray_recvdiff(nullptr, tpi, 0, buf, 0, 0), 1);
	EXPECT_EQ(nonarray_initstruct(tpi, 0, buf, 0), 0);
	EXPECT_EQ(nonarray_destroystruct(tpi, tpi, 0, buf, 0), 0);
	EXPECT_EQ(nonarray_memusage(tpi, 0, buf, 0, 0), 0u);
	// These two have no result to compare; the check is that they return with an empty slot, and
	// that buf is still zero at the end.
	nonarray_preparse(tpi, 0, buf, nullptr);
	nonarray_applydynop(tpi, 0, buf, buf, 0, 0, nullptr, 0, nullptr);
	EXPECT_EQ(bytes, 0);
	EXPECT_EQ(status, 1);
	// The end row's parse ends the struct.
	OneRow end(TOK_END, "}");
	// Contrast with the empty row above, where parse gave 0: here a real routine runs and returns
	// 1, still without touching buf or needing a file.
	EXPECT_EQ(nonarray_parse(nullptr, end.rows, end.rows, 0, buf, 0, &status), 1);
	for (char c : buf)
		EXPECT_EQ(c, 0);
}

TEST(TokenTable, ColumnTypeNames)
{
	struct Case {
		uint64_t type;
		const char *name;
		// The type word handed back. Storage bits that the keyword already expresses are removed
		// and other options stay, so INT with TOK_EARRAY and TOK_KEY becomes "INTARRAY" plus INT
		// with TOK_KEY. When both array bits are set, both are removed.
		uint64_t out;
	};
	// clang-format off
	const Case cases[] = {
		{ TOK_INT_X | TOK_EARRAY | TOK_KEY, "INTARRAY", TOK_INT_X | TOK_KEY },
		{ TOK_INT_X | TOK_FIXED_ARRAY, "INTFIXEDARRAY", TOK_INT_X },
		{ TOK_INT_X | TOK_FIXED_ARRAY | TOK_EARRAY, "INTFIXEDARRAY", TOK_INT_X },
		{ TOK_STRING_X | TOK_INDIRECT | TOK_EARRAY | TOK_POOL_STRING, "STRINGARRAY", TOK_STRING_X | TOK_POOL_STRING },
		{ TOK_STRING_X, "FIXEDSTRING", TOK_STRING_X },
		{ TOK_STRUCT_X | TOK_INDIRECT, "OPTIONALSTRUCT", TOK_STRUCT_X },
		// Classes without a keyword: the type's own name, the bits kept.
		{ TOK_INT64_X | TOK_EARRAY, "INT64", TOK_INT64_X | TOK_EARRAY },
		{ TOK_STRUCT_X | TOK_EARRAY, "EMBEDDEDSTRUCT", TOK_STRUCT_X | TOK_EARRAY },
		{ TOK_MULTIVAL_X | TOK_EARRAY, "MULTIVAL", TOK_MULTIVAL_X | TOK_EARRAY },
		{ TOK_FILENAME_X | TOK_INDIRECT | TOK_EARRAY, "FIXEDFILENAME", TOK_FILENAME_X | TOK_INDIRECT | TOK_EARRAY },
		{ TOK_REFERENCE_X | TOK_INDIRECT | TOK_EARRAY, "REFERENCE_X", TOK_REFERENCE_X | TOK_INDIRECT | TOK_EARRAY },
		{ TOK_FUNCTIONCALL_X | TOK_INDIRECT | TOK_EARRAY, "FUNCTIONCALL", TOK_FUNCTIONCALL_X },
		{ TOK_IGNORE | TOK_PARSETABLE_INFO, "IGNORE", TOK_IGNORE | TOK_PARSETABLE_INFO },
		{ TOK_UNUSED1_X | TOK_EARRAY, NULL, TOK_UNUSED1_X | TOK_EARRAY },
	};
	// clang-format on
	for (const Case &c : cases) {
		OneRow t(c.type);
		// A value that matches no expected result, so an out parameter left unwritten fails the
		// comparison, even in the case where the name is null.
		uint64_t out = 0xDEAD;
		const char *name = ParseTableGetColumnTypeName(t.rows, 0, &out);
		SCOPED_TRACE(testing::Message() << "type 0x" << std::hex << c.type);
		if (c.name)
			EXPECT_STREQ(name, c.name);
		else
			EXPECT_EQ(name, nullptr);
		EXPECT_EQ(out, c.out);
	}
}

TEST(TokenTable, KeywordsReadBack)
{
	// Matching ignores case and needs the whole word: one letter more or less than INTARRAY fails,
	// as does a space inside it.
	struct Case {
		const char *text;
		bool ok;
		uint64_t type;
	};
	// clang-format off
	const Case cases[] = {
		{ "intarray", true, TOK_INT_X | TOK_EARRAY },
		{ "INTARRAY", true, TOK_INT_X | TOK_EARRAY },
		{ "StringArray", true, TOK_STRING_X | TOK_INDIRECT | TOK_EARRAY },
		{ "string", true, TOK_STRING_X | TOK_INDIRECT },
		{ "fixedstring", true, TOK_STRING_X },
		{ "multiearray", true, TOK_MULTIVAL_X | TOK_INDIRECT | TOK_EARRAY },
		{ "ignore", true, TOK_IGNORE },
		{ "functioncall_x", true, TOK_FUNCTIONCALL_X },
		{ "INTARRAYS", false, 0 }, { "INTARRA", false, 0 }, { "", false, 0 }, { "UNUSED1", false, 0 },
		{ "int array", false, 0 }, { "EARRAY", false, 0 },
	};
	// clang-format on
	for (const Case &c : cases) {
		// A failed lookup must leave the caller's type word as it was, so this marker has to
		// survive it.
		uint64_t type = 0x1234;
		EXPECT_EQ(ParseTableTypeFromKeyword(c.text, &type), c.ok) << c.text;
		EXPECT_EQ(type, c.ok ? c.type : 0x1234u) << c.text;
	}
	// A null text is refused before the out pointer matters, which is null here as well.
	EXPECT_FALSE(ParseTableTypeFromKeyword(nullptr, nullptr));
	// Every keyword reads back as its own code and class, and names it again.
	for (int code = 0; code < NUM_TOK_TYPE_TOKENS; code++) {
		for (int cls = 0; cls < 6; cls++) {
			const char *k = g_tokentable[code].keywords[cls];
			if (!k)
				continue;
			uint64_t type = 0;
			// Fatal, since the checks after it would otherwise run on a type that was not filled
			// in.
			ASSERT_TRUE(ParseTableTypeFromKeyword(k, &type)) << k;
			// The reader does not consult the compatibility mask. FUNCTIONCALL_X reads back as a
			// direct single value although its row's mask of 0x20 leaves that class out. The round
			// trip also needs each keyword to be unique in the table, because a duplicate would
			// come back as the first match.
			EXPECT_EQ(type, (uint64_t)code | kClassBits[cls]) << k;
			OneRow t(type);
			EXPECT_STREQ(ParseTableGetColumnTypeName(t.rows, 0, nullptr), k);
		}
	}
}

// Random texts (fixed seed) through the keyword reader: each answer is the
// stated one, and nothing past the text's terminator is read.
TEST(TokenTable, RandomKeywordTextsStayInTheText)
{
	HkGuardedBuffer<char> guard;
	ASSERT_NE(guard.base, nullptr);
	std::mt19937 rng(41);
	// Fragments chosen so that joined pieces sometimes spell a real keyword, such as INT followed
	// by ARRAY, and sometimes nearly do.
	const char *pieces[] = {"INT", "ARRAY", "FIXED", "STRING", "struct", "_X", "MULTI", "E", "", "\xC3\xA9", " ", "\t"};
	for (int round = 0; round < 20000; round++) {
		std::string text;
		// Up to four fragments and then up to two arbitrary bytes; zero of both gives the empty
		// text.
		int parts = (int)(rng() % 5);
		for (int p = 0; p < parts; p++)
			text += pieces[rng() % (sizeof(pieces) / sizeof(pieces[0]))];
		for (int extra = (int)(rng() % 3); extra > 0; extra--)
			text += (char)(1 + rng() % 255);
		// Asks for exactly the text and its terminator, leaving no slack that could hide a read
		// beyond them.
		char *at = guard.tail(text.size() + 1);
		memcpy(at, text.c_str(), text.size() + 1);
		uint64_t type = 0;
		bool found = ParseTableTypeFromKeyword(at, &type);
		bool expected = false;
		// A plain search of the table serves as the expected answer; both loops stop at the first
		// match.
		for (int code = 0; code < NUM_TOK_TYPE_TOKENS && !expected; code++)
			for (int cls = 0; cls < 6 && !expected; cls++) {
				const char *k = g_tokentable[code].keywords[cls];
				expected = k && strcasecmp(k, text.c_str()) == 0;
			}
		ASSERT_EQ(found, expected) << text;
	}
}

TEST(TokenTable, DevelopmentRowCheck)
{
	// clang-format off
	ParseTable good[] = {
		{ "Good", TOK_IGNORE | TOK_PARSETABLE_INFO | (0x3FFull << 8), 8, 0, NULL, 0, NULL },
		{ "{", TOK_START | TOK_EARRAY | TOK_INDIRECT, 0, 0, NULL, 0, NULL },
		{ "a", TOK_INT_X | TOK_EARRAY, 0, 0, NULL, 0, NULL },
		{ "c", TOK_COMMAND | TOK_FIXED_ARRAY, 0, 0, NULL, 0, NULL },
		{ "}", TOK_END | TOK_FIXED_ARRAY | TOK_EARRAY, 0, 0, NULL, 0, NULL },
		{ "", 0, 0, 0, NULL, 0, NULL },
	};
	// Each row breaks one rule and must raise one alert. Code 30 resolves to row 0, whose code 0
	// differs from 30; U8 has mask 0x03, which excludes an earray; INT with both array bits counts
	// as a fixed array, which its 0x07 permits, so just the exclusivity rule fires.
	ParseTable bad[] = {
		{ "code", 30, 0, 0, NULL, 0, NULL },
		{ "u8array", TOK_U8_X | TOK_EARRAY, 0, 0, NULL, 0, NULL },
		{ "both", TOK_INT_X | TOK_EARRAY | TOK_FIXED_ARRAY, 0, 0, NULL, 0, NULL },
		{ "", 0, 0, 0, NULL, 0, NULL },
	};
	// clang-format on
	HkAssertRecorder rec;
	// Array bits on the START, COMMAND and END rows pass without an alert, even both at once on
	// END. Those rows have a mask of 0, so the storage rules are not applied to them.
	TestParseTable(good);
	EXPECT_EQ(rec.count(), 0);
	TestParseTable(bad);
	// Fatal, because the loop below reads three recorded entries. They are expected in row order.
	ASSERT_EQ(rec.count(), 3);
	const char *expected[] = {
		"TYPE_INFO(pti[i].type).type == TOK_GET_TYPE(pti[i].type)",
		"TokenStoreIsCompatible(pti[i].type, TYPE_INFO(pti[i].type).storage_compatibility)",
		"!((pti[i].type & TOK_FIXED_ARRAY) && (pti[i].type & TOK_EARRAY))",
	};
	for (int i = 0; i < 3; i++) {
		const HkRaised &r = rec.at(i);
		// The expression is compared exactly when it is recorded as an assert, and otherwise
		// searched for inside a longer message.
		if (r.kind == HK_RAISED_ASSERT)
			EXPECT_STREQ(r.expr, expected[i]);
		else
			EXPECT_NE(strstr(r.text, expected[i]), nullptr) << r.text; // production: "devassert: ..."
	}
}
