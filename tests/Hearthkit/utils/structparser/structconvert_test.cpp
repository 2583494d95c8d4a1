// Field-by-field conversion between two tables: identical tables, aliases,
// values through text, kinds that cannot convert, unknown fields, and
// sub-structs converted through their column (created, initialised,
// emptied).
#include "hk_test.h"

#include <stdint.h>
#include <string.h>

#include <string>

#include "earray.h"
#include "estring.h"
#include "hk_asserthook.h"
#include "stashtable.h"
#include "parsetablecrc.h"
#include "parsetabletext.h"
#include "structconvert.h"
#include "structdefines.h"
#include "structmemory.h"
#include "textparser.h"
#include "textparsercallbacks.h"
#include "textparserdispatch.h"
#include "textparserread.h"
#include "textparserwrite.h"

extern int giCurAutoRunStep;

namespace {

struct ConvertEnv : testing::Environment {
	// Runs once before the first test. The array system has to be up here because the tests below
	// push to EArrays without initialising it themselves.
	void SetUp() override
	{
		Earray_InitSystem();
		giCurAutoRunStep = 7;
	}
};
// The environment is registered while the globals are constructed, before main runs the tests.
// Googletest takes ownership of the object, so nothing here may delete it.
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new ConvertEnv);

struct Inner {
	int a;
	int b;
};
// The shared members sit at other offsets than in Inner, with extra between them. A conversion
// that copied by position instead of by column name would put b into a and fail the checks.
struct InnerV2 {
	int b;
	int extra; // default 7
	int a;
};
struct Old {
	int count;
	char *name;
	int level;    // becomes a text
	Inner pos;    // becomes an int
	int fixed[3]; // becomes an EArray
	int gone;
	Inner *opt;
	StashTable table;
};
// There is no counterpart for gone, and level, pos and fixed change their kind, so one conversion
// from Old meets a successful text copy, both kinds of refusal and an unknown field.
struct New {
	int total; // alias "count"
	char *name;
	char *level;
	int pos;
	int *fixed;
	InnerV2 *opt;
	StashTable table;
};

// clang-format off
ParseTable parse_Inner[] = {
	{ "Inner", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Inner), 0, NULL, 0, NULL },
	{ "a", TOK_INT_X, offsetof(Inner, a), 0, NULL, 0, NULL },
	{ "b", TOK_INT_X, offsetof(Inner, b), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// The fourth value of a row depends on its kind: for the plain integer extra it is the default 7,
// while for struct columns it is the element size and for a fixed array the element count.
ParseTable parse_InnerV2[] = {
	{ "InnerV2", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(InnerV2), 0, NULL, 0, NULL },
	{ "b",     TOK_INT_X, offsetof(InnerV2, b), 0, NULL, 0, NULL },
	{ "extra", TOK_INT_X, offsetof(InnerV2, extra), 7, NULL, 0, NULL },
	{ "a",     TOK_INT_X, offsetof(InnerV2, a), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// Row order matters, because the column enum below holds row indexes. The info row is index 0,
// then count is 1, name 2, level 3, pos 4, fixed 5, gone 6, opt 7 and table 8. Inserting a row
// means updating the enum.
ParseTable parse_Old[] = {
	{ "Old", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Old), 0, NULL, 0, NULL },
	{ "count", TOK_INT_X, offsetof(Old, count), 0, NULL, 0, NULL },
	{ "name",  TOK_STRING_X | TOK_INDIRECT, offsetof(Old, name), 0, NULL, 0, NULL },
	{ "level", TOK_INT_X, offsetof(Old, level), 0, NULL, 0, NULL },
	{ "pos",   TOK_STRUCT_X, offsetof(Old, pos), sizeof(Inner), parse_Inner, 0, NULL },
	{ "fixed", TOK_INT_X | TOK_FIXED_ARRAY, offsetof(Old, fixed), 3, NULL, 0, NULL },
	{ "gone",  TOK_INT_X, offsetof(Old, gone), 0, NULL, 0, NULL },
	{ "opt",   TOK_STRUCT_X | TOK_INDIRECT, offsetof(Old, opt), sizeof(Inner), parse_Inner, 0, NULL },
	{ "table", TOK_STASHTABLE_X | TOK_INDIRECT, offsetof(Old, table), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// Rows total and count share one offset, and the redundant-name flag marks count as the alias. The
// alias takes up an index as well, which is why opt is still 7 and table 8 although gone has no
// row here.
ParseTable parse_New[] = {
	{ "New", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(New), 0, NULL, 0, NULL },
	{ "total", TOK_INT_X, offsetof(New, total), 0, NULL, 0, NULL },
	{ "count", TOK_INT_X | TOK_REDUNDANTNAME, offsetof(New, total), 0, NULL, 0, NULL },
	{ "name",  TOK_STRING_X | TOK_INDIRECT, offsetof(New, name), 0, NULL, 0, NULL },
	{ "level", TOK_STRING_X | TOK_INDIRECT, offsetof(New, level), 0, NULL, 0, NULL },
	{ "pos",   TOK_INT_X, offsetof(New, pos), 0, NULL, 0, NULL },
	{ "fixed", TOK_INT_X | TOK_EARRAY, offsetof(New, fixed), 0, NULL, 0, NULL },
	{ "opt",   TOK_STRUCT_X | TOK_INDIRECT, offsetof(New, opt), sizeof(InnerV2), parse_InnerV2, 0, NULL },
	{ "table", TOK_STASHTABLE_X | TOK_INDIRECT, offsetof(New, table), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on
enum { OLD_OPT = 7, OLD_TABLE = 8, NEW_OPT = 7, NEW_TABLE = 8 };

// Every test in this file calls this first, so the same four tables are registered repeatedly,
// each time with the same size and name.
void registerTables()
{
	ParserSetTableInfoEx(parse_Inner, sizeof(Inner), "Inner", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_InnerV2, sizeof(InnerV2), "InnerV2", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_Old, sizeof(Old), "Old", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_New, sizeof(New), "New", NULL, __FILE__, 0);
}

// The caller owns the result and frees it with StructDestroy. fixed[1], opt and table are left as
// StructCreate made them, so a test that needs a sub-struct or a stash table adds its own.
Old *makeOld()
{
	Old *o = (Old *)StructCreate(parse_Old);
	o->count = 12;
	StructSetString(&o->name, "anvil");
	o->level = -40;
	o->pos = {1, 2};
	o->fixed[0] = 5;
	o->fixed[2] = 9;
	o->gone = 3;
	return o;
}

TEST(StructConvert, IdenticalTablesCopyEveryField)
{
	registerTables();
	Old *o = makeOld();
	o->opt = (Inner *)StructCreate(parse_Inner);
	o->opt->b = 8;
	Old *copy = (Old *)StructCreate(parse_Old);
	char *err = NULL;
	// The last two zeros are the low and high halves of the mask of excluded column types, so
	// nothing is excluded here.
	EXPECT_EQ(StructConvertInternal(parse_Old, o, parse_Old, copy, 0, 0, 0, 0, &err), 0);
	EXPECT_EQ(estrLength(&err), 0) << err;
	EXPECT_EQ(copy->count, 12);
	EXPECT_STREQ(copy->name, "anvil");
	EXPECT_EQ(copy->level, -40);
	EXPECT_EQ(copy->pos.b, 2);
	// Compares the whole array, including fixed[1], which makeOld never assigns.
	EXPECT_EQ(memcmp(copy->fixed, o->fixed, sizeof o->fixed), 0);
	EXPECT_EQ(copy->gone, 3);
	ASSERT_NE(copy->opt, nullptr);
	EXPECT_EQ(copy->opt->b, 8);
	// The copy needs its own sub-struct and string. Both structs are destroyed separately below,
	// and shared pointers would be freed twice.
	EXPECT_NE(copy->opt, o->opt);
	EXPECT_NE(copy->name, o->name);
	estrDestroy(&err);
	StructDestroy(parse_Old, o);
	StructDestroy(parse_Old, copy);
}

TEST(StructConvert, MatchesAliasesConvertsThroughTextAndReportsWhatCannot)
{
	registerTables();
	Old *o = makeOld();
	New *n = (New *)StructCreate(parse_New);
	// A recognisable element is put in first. Afterwards a size of 1 shows that the array was
	// neither emptied nor filled with the three source elements.
	ea32Push(&n->fixed, 77);
	char *err = NULL;
	// The worst outcome decides the result. The unknown field gone would give 1 by itself, but pos
	// and fixed cannot convert, which gives 2. The other columns are still copied.
	EXPECT_EQ(StructConvertInternal(parse_Old, o, parse_New, n, 0, 0, 0, 0, &err), 2);
	EXPECT_EQ(n->total, 12) << "count finds the alias row of total";
	EXPECT_STREQ(n->name, "anvil");
	EXPECT_STREQ(n->level, "-40") << "an int read back as a text";
	EXPECT_EQ(n->pos, 0);
	ASSERT_EQ(ea32Size(&n->fixed), 1) << "different array kinds leave the target alone";
	// Messages are appended in the order of the source rows: pos, fixed, gone.
	EXPECT_STREQ(err,
		"Non-matching types which do not allow stringify copying for fields pos and pos\n"
		"Non-matching array types for fields fixed and fixed\n"
		"Unknown field gone\n");
	// The next comparison is against the full text, so the messages of the first run must be gone
	// before the string is reused.
	estrDestroy(&err);

	// An excluded column is not looked at; no error text is fine too.
	uint64_t exclude = TOK_FIXED_ARRAY;
	// The 64-bit type mask is passed as two 32-bit halves, low half first. The line about fixed
	// disappears, but the result stays 2 because pos still cannot convert.
	EXPECT_EQ(
		StructConvertInternal(parse_Old, o, parse_New, n, 0, 0, (uint32_t)exclude, (uint32_t)(exclude >> 32), &err), 2);
	EXPECT_STREQ(err,
		"Non-matching types which do not allow stringify copying for fields pos and pos\n"
		"Unknown field gone\n");
	estrDestroy(&err);
	// Without an error string the messages are dropped, but the result is the same.
	EXPECT_EQ(StructConvertInternal(parse_Old, o, parse_New, n, 0, 0, 0, 0, NULL), 2);
	StructDestroy(parse_Old, o);
	StructDestroy(parse_New, n);
}

TEST(StructConvert, UnknownFieldsOnlyGiveOne)
{
	registerTables();
	Inner in = {3, 4};
	// Positional initialiser in member order b, extra, a. The 7 is written by hand because a local
	// variable does not go through StructCreate and gets no defaults.
	InnerV2 out = {0, 7, 0};
	char *err = NULL;
	// Only source columns without a target count as unknown. The target's extra has no source, and
	// that is not reported.
	EXPECT_EQ(StructConvertInternal(parse_Inner, &in, parse_InnerV2, &out, 0, 0, 0, 0, &err), 0);
	EXPECT_EQ(out.a, 3);
	EXPECT_EQ(out.b, 4);
	EXPECT_EQ(out.extra, 7) << "unmatched target columns keep their values";
	// In the other direction extra is a source column that Inner lacks, so the result is 1 while a
	// and b are still converted.
	EXPECT_EQ(StructConvertInternal(parse_InnerV2, &out, parse_Inner, &in, 0, 0, 0, 0, &err), 1);
	EXPECT_STREQ(err, "Unknown field extra\n");
	estrDestroy(&err);
}

TEST(StructConvert, SubStructColumnsCreateInitialiseAndEmpty)
{
	registerTables();
	Old *o = makeOld();
	New *n = (New *)StructCreate(parse_New);
	o->opt = (Inner *)StructCreate(parse_Inner);
	*o->opt = {10, 20};
	char *err = NULL;
	// Converts a single column, chosen by row index on each side. The source is an Inner and the
	// target an InnerV2, so the pointed-to struct has to be converted by name as well.
	EXPECT_EQ(field_copyfield2tpis(parse_Old, OLD_OPT, 0, o, parse_New, NEW_OPT, 0, n, NULL, NULL, 0, 0, &err), 0);
	ASSERT_NE(n->opt, nullptr);
	EXPECT_EQ(n->opt->a, 10);
	EXPECT_EQ(n->opt->b, 20);
	EXPECT_EQ(n->opt->extra, 7) << "a new element starts from its table's defaults";

	StructDestroy(parse_Inner, o->opt);
	// StructDestroy gets only the pointer value and cannot reset the member. Left set, it would be
	// read by the next copy and freed again when o is destroyed.
	o->opt = NULL;
	EXPECT_EQ(field_copyfield2tpis(parse_Old, OLD_OPT, 0, o, parse_New, NEW_OPT, 0, n, NULL, NULL, 0, 0, &err), 0);
	EXPECT_EQ(n->opt, nullptr) << "an absent source empties the destination";

	// Stash tables: the destination's table is replaced by a clone.
	o->table = stashTableCreateInt(8);
	// The struct's own address serves as an arbitrary pointer value. The lookup in the clone must
	// give back this same pointer, so the clone copies the entries and not what they point to.
	stashIntAddPointer(o->table, 5, (void *)o, false);
	// The destination already has a table, so this covers replacing one, not just filling an empty
	// column.
	n->table = stashTableCreateInt(8);
	EXPECT_EQ(field_copyfield2tpis(parse_Old, OLD_TABLE, 0, o, parse_New, NEW_TABLE, 0, n, NULL, NULL, 0, 0, &err), 0);
	ASSERT_NE(n->table, nullptr);
	EXPECT_NE(n->table, o->table);
	void *found = NULL;
	EXPECT_TRUE(stashIntFindPointer(n->table, 5, &found));
	EXPECT_EQ(found, (void *)o);
	// One error string was passed to all three copies, so this checks that none of them reported
	// anything.
	EXPECT_EQ(estrLength(&err), 0);
	estrDestroy(&err);
	StructDestroy(parse_Old, o);
	StructDestroy(parse_New, n);
}

TEST(StructConvert, ThroughTextGivesANewStructOrNull)
{
	registerTables();
	Inner in = {3, 4};
	// The result is a newly created struct that the caller must destroy. extra does not occur in
	// the source's text and therefore keeps the table default 7.
	InnerV2 *out = (InnerV2 *)StructConvert(parse_Inner, &in, parse_InnerV2);
	ASSERT_NE(out, nullptr);
	EXPECT_EQ(out->a, 3);
	EXPECT_EQ(out->b, 4);
	EXPECT_EQ(out->extra, 7);
	StructDestroy(parse_InnerV2, out);
	EXPECT_EQ(StructConvert(parse_Inner, NULL, parse_InnerV2), nullptr);

	// A struct field where the target has an integer does not read back.
	Old *o = makeOld();
	{
		// The recorder catches the error raised by the failed conversion. Its scope ends before
		// the clean-up, so it covers the conversion alone.
		HkAssertRecorder rec;
		EXPECT_EQ(StructConvert(parse_Old, o, parse_New), nullptr);
		EXPECT_GE(rec.contains("Converting Old to New. File "), 1);
	}
	StructDestroy(parse_Old, o);
}

namespace {

// level has no member of its own: it takes up 12 bits of word, starting at bit 4, as its table row
// says with (12 << 16) | 4.
struct Flags {
	uint32_t word;
	int kind;
};
struct FlagsV2 {
	int level;
	int kind;
};
// The first entry gives the value type and the last ends the list. Shield is negative so that the
// sign is checked on the way through text.
StaticDefine kKinds[] = {{DEFINE_INT, 0}, {"Sword", 1}, {"Shield", -2}, {DEFINE_END, 0}};
// clang-format off
ParseTable parse_Flags[] = {
	{ "Flags", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Flags), 0, NULL, 0, NULL },
	{ "level", TOK_BIT, offsetof(Flags, word), (12 << 16) | 4, NULL, 0, NULL },
	{ "kind", TOK_INT_X, offsetof(Flags, kind), 0, kKinds, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_FlagsV2[] = {
	{ "FlagsV2", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(FlagsV2), 0, NULL, 0, NULL },
	{ "level", TOK_INT_X, offsetof(FlagsV2, level), 0, NULL, 0, NULL },
	{ "kind", TOK_INT_X, offsetof(FlagsV2, kind), 0, kKinds, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

struct SafeText {
	char *text = NULL, *tableText = NULL;
	uint32_t crc = 0;
	// A failing ASSERT_ macro returns from the test at once. Freeing the strings in the destructor
	// covers that exit too.
	~SafeText()
	{
		estrDestroy(&text);
		estrDestroy(&tableText);
	}
};

} // namespace

TEST(StructConvert, SafeTextReadsDirectlyOrConverts)
{
	registerTables();
	ParserSetTableInfoEx(parse_Flags, sizeof(Flags), "Flags", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_FlagsV2, sizeof(FlagsV2), "FlagsV2", NULL, __FILE__, 0);

	// Written with InnerV2, read into Inner: extra is dropped (result 1 is fine).
	InnerV2 v2 = {2, 9, 1};
	SafeText w;
	EXPECT_EQ(ParserWriteTextSafe(&w.text, &w.tableText, &w.crc, parse_InnerV2, &v2, 0, 0, 0, 0, 0), 1);
	// The stored CRC belongs to the table that wrote the text. The reader compares it with its own
	// table's CRC to choose between reading directly and converting.
	EXPECT_EQ(w.crc, ParseTableCRC(parse_InnerV2, NULL, 0));
	EXPECT_NE(std::string(w.tableText).find("ParseInfo InnerV2"), std::string::npos) << w.tableText;
	Inner in = {0, 0};
	EXPECT_EQ(ParserReadTextSafe(w.text, w.tableText, w.crc, parse_Inner, &in, 0, "safe", __FUNCTION__, __LINE__), 1);
	// v2 was initialised in member order b = 2, extra = 9, a = 1, so matching by name gives a = 1
	// and b = 2.
	EXPECT_EQ(in.a, 1);
	EXPECT_EQ(in.b, 2);

	// A matching CRC reads the text with the current table alone: the
	// field only the stored table knows is then an error of the read.
	in = {0, 0};
	{
		HkAssertRecorder rec;
		EXPECT_EQ(ParserReadTextSafe(w.text, w.tableText, ParseTableCRC(parse_Inner, NULL, 0), parse_Inner, &in, 0, "safe",
				  __FUNCTION__, __LINE__),
			0);
		EXPECT_GE(rec.errors(), 1);
	}
	// Result 0 does not mean that the target is untouched: known fields are stored even though the
	// read reports an error.
	EXPECT_EQ(in.a, 1);

	// A 12-bit bit field stored; now an integer column: converted through text.
	Flags f = {0, -2};
	// Puts 3000 into the 12 bits above bit 4. It fits, as 12 bits hold values up to 4095; word
	// becomes 48000, and the reader must return 3000, not the raw word.
	f.word = 3000u << 4;
	SafeText b;
	ASSERT_EQ(ParserWriteTextSafe(&b.text, &b.tableText, &b.crc, parse_Flags, &f, 0, 0, 0, 0, 0), 1);
	FlagsV2 g = {0, 0};
	EXPECT_EQ(ParserReadTextSafe(b.text, b.tableText, b.crc, parse_FlagsV2, &g, 0, "bits", __FUNCTION__, __LINE__), 1)
		<< b.tableText << b.text;
	EXPECT_EQ(g.level, 3000);
	EXPECT_EQ(g.kind, -2);

	// A stored enum column whose list is gone is text, its default dropped;
	// the current table's list reads the key back.
	const char *placeholder = "ParseInfo Flags\r\n{\r\n"
				  "\tColumn NAME( level ), INT\r\n"
				  "\tColumn NAME( kind ), INT, STATICDEFINELIST( Gone ), DEFAULT( 1 )\r\n"
				  "}\r\n";
	g = {0, 0};
	{
		HkAssertRecorder rec;
		EXPECT_EQ(ParserReadTextSafe("level 5\r\nkind Shield\r\n", placeholder, 0, parse_FlagsV2, &g, 0, "enum", __FUNCTION__,
				  __LINE__),
			1);
		EXPECT_EQ(rec.contains("trying to convert an enum (or something) to a string when it has a default value"), 1);
	}
	// Both values arrive although the enum column had to be treated as text. Shield becomes -2
	// through kKinds of the current table.
	EXPECT_EQ(g.level, 5);
	EXPECT_EQ(g.kind, -2);

	// Kinds that cannot convert, and a description that cannot be read.
	Old *o = makeOld();
	SafeText old;
	// opt and table are not set here, so the failure expected below comes from the columns that
	// changed their kind.
	ASSERT_EQ(ParserWriteTextSafe(&old.text, &old.tableText, &old.crc, parse_Old, o, 0, 0, 0, 0, 0), 1);
	New *n = (New *)StructCreate(parse_New);
	{
		HkAssertRecorder rec;
		EXPECT_EQ(ParserReadTextSafe(old.text, old.tableText, old.crc, parse_New, n, 0, "old", __FUNCTION__, __LINE__), 0);
		EXPECT_EQ(rec.contains("ParserReadTextSafe error during struct copying: "), 1);
		EXPECT_EQ(rec.contains("Non-matching types which do not allow stringify copying for fields pos and pos"), 1);
		// This description stops after its first word, with no table name and no columns, so the
		// read fails at the description and not at the data.
		EXPECT_EQ(ParserReadTextSafe(old.text, "ParseInfo\r\n", old.crc, parse_New, n, 0, "old", __FUNCTION__, __LINE__), 0);
		EXPECT_EQ(rec.contains("ParseTableReadText failure during ParserReadTextSafe"), 1);
	}
	// Both reads returned 0, yet total holds the 12 stored during the first one. A caller must not
	// take a failed read as having left the struct unchanged.
	EXPECT_EQ(n->total, 12);
	StructDestroy(parse_Old, o);
	StructDestroy(parse_New, n);
}

} // namespace
