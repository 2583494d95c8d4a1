// Whole columns written through TokenWriteTextFile: single fields, fixed
// arrays and EArrays of numbers, texts and rotations, with the separators
// of the array writers and the leading blank of the value writers joined
// into one form.
#include "hk_test.h"

#include <string.h>

#include <string>

#include "earray.h"
#include "estring.h"
#include "file.h"
#include "filewrapper.h"
#include "parsetableinfo.h"
#include "structtokenizer.h"
#include "textparserarrays.h"
#include "textparsercallbacks_string.h"
#include "textparseroutput.h"
#include "tokenstore.h"

namespace {

// Checks that a whole column of a struct is written as the expected text and that the text reads
// back to the same values. One table covers single fields, fixed arrays and earrays, and filled()
// gives each field a known value. writeColumn() sends one column through TokenWriteTextFile into a
// string; the first test compares these strings, the second joins them and feeds them to the field
// readers. Structs from filled() or from reading own their strings and arrays, so each ends in
// freeCols().
struct ColumnEnv : testing::Environment {
	void SetUp() override
	{
		Earray_InitSystem();
		TextParserInitValueClasses();
	}
};
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new ColumnEnv);

struct Cols {
	int32_t i;
	int32_t iDef;
	float f;
	char *s;
	int32_t fixed[3];
	float ffixed[2];
	int32_t *ints;
	char **strs;
	float quat[4];
	uint8_t b;
};
// Starts at 1 because row 0 of the table holds the table's own information. The order must match
// the rows, as these numbers are used as column indexes.
enum { K_I = 1, K_IDEF, K_F, K_S, K_FIXED, K_FFIXED, K_INTS, K_STRS, K_QUAT, K_B };
// clang-format off
ParseTable parse_Cols[] = {
	{ "Cols", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Cols), 0, NULL, 0, NULL },
	{ "I", TOK_INT_X, offsetof(Cols, i), 0, NULL, 0, NULL },
	{ "IDef", TOK_INT_X, offsetof(Cols, iDef), 9, NULL, 0, NULL },
	{ "F", TOK_F32_X, offsetof(Cols, f), 0, NULL, 0, NULL },
	{ "S", TOK_STRING_X | TOK_INDIRECT, offsetof(Cols, s), 0, NULL, 0, NULL },
	{ "Fixed", TOK_INT_X | TOK_FIXED_ARRAY, offsetof(Cols, fixed), 3, NULL, 0, NULL },
	{ "FFixed", TOK_F32_X | TOK_FIXED_ARRAY, offsetof(Cols, ffixed), 2, NULL, 0, NULL },
	{ "Ints", TOK_INT_X | TOK_EARRAY, offsetof(Cols, ints), 0, NULL, 0, NULL },
	{ "Strs", TOK_STRING_X | TOK_INDIRECT | TOK_EARRAY, offsetof(Cols, strs), 0, NULL, 0, NULL },
	{ "Quat", TOK_QUATPYR_X | TOK_FIXED_ARRAY, offsetof(Cols, quat), 4, NULL, 0, NULL },
	{ "B", TOK_BOOL_X, offsetof(Cols, b), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

std::string writeColumn(int column, Cols *c, int indent = 0, uint32_t flags = 0)
{
	char *out = NULL;
	FileWrapper *fw = fileOpenEString(&out);
	EXPECT_EQ(TokenWriteTextFile(fw, parse_Cols, column, c, indent, flags, 0, 0), 1);
	// Closed before the text is read, so that nothing written can still be on its way to out.
	x_fclose(fw);
	std::string s(out ? out : "");
	estrDestroy(&out);
	return s;
}

} // namespace

Cols filled()
{
	// Zeroing makes the string and array pointers NULL, so the calls below start from empty
	// fields. The struct is returned by value, and its pointers then belong to the caller.
	Cols c = {};
	// Written as a subtraction because 2147483648 does not fit an int, so the minus sign would be
	// applied to a wider type.
	c.i = -2147483647 - 1;
	c.iDef = 9;
	c.f = 0.25f;
	TokenStoreSetString(parse_Cols, K_S, &c, 0, "two words", NULL, NULL, NULL, NULL);
	c.fixed[0] = 1, c.fixed[1] = 0, c.fixed[2] = -3;
	c.ffixed[0] = 0.5f, c.ffixed[1] = 2.0f;
	ea32Push(&c.ints, 4);
	ea32Push(&c.ints, -5);
	TokenStoreSetString(parse_Cols, K_STRS, &c, 0, "a", NULL, NULL, NULL, NULL);
	TokenStoreSetString(parse_Cols, K_STRS, &c, 1, "b c", NULL, NULL, NULL, NULL);
	c.quat[3] = 1.0f;
	c.b = 1;
	return c;
}

void freeCols(Cols *c)
{
	TokenStoreFreeString(parse_Cols, K_S, c, 0, NULL);
	// The strings are reached through the array, so they are freed before the array itself.
	for (int k = 0; k < eaSize(&c->strs); k++)
		TokenStoreFreeString(parse_Cols, K_STRS, c, k, NULL);
	eaDestroy(&c->strs);
	ea32Destroy(&c->ints);
}

// One blank between name and first value, ", " between values: the array
// writers add only the commas, each value writer its own blank.
TEST(ColumnText, EveryKindOfColumn)
{
	ParserSetTableInfoEx(parse_Cols, sizeof(Cols), "Cols", NULL, __FILE__, 0);
	Cols c = filled();
	struct Case {
		int column;
		int indent;
		const char *text;
	};
	// Indent 0 already gives one tab, so indent 2 gives three. An earray of strings takes one line
	// for each string, while numbers share a line.
	const Case cases[] = {
		{K_I, 0, "\tI -2147483648\r\n"},
		{K_IDEF, 0, ""}, // at its default: nothing, still 1
		{K_F, 1, "\t\tF 0.25\r\n"},
		{K_S, 0, "\tS \"two words\"\r\n"},
		{K_FIXED, 2, "\t\t\tFixed 1, 0, -3\r\n"},
		{K_FFIXED, 0, "\tFFixed 0.5, 2.000000\r\n"},
		{K_INTS, 0, "\tInts 4, -5\r\n"},
		{K_STRS, 0, "\tStrs a\r\n\tStrs \"b c\"\r\n"},
		{K_QUAT, 0, "\tQuat quat4 0, 0, 0, 1.000000\r\n"},
		{K_B, 0, "\tB 1\r\n"},
	};
	for (const Case &k : cases)
		EXPECT_EQ(writeColumn(k.column, &c, k.indent), k.text) << parse_Cols[k.column].name;
	EXPECT_EQ(writeColumn(K_S, &c, 0, 0x1000), "\tS two words\r\n") << "the flags are passed on (raw text)";
	freeCols(&c);
}

// Every column written and read back through the field readers gives the
// same values.
TEST(ColumnText, ColumnsReadBack)
{
	ParserSetTableInfoEx(parse_Cols, sizeof(Cols), "Cols", NULL, __FILE__, 0);
	Cols c = filled();
	std::string text;
	for (int k = K_I; k <= K_B; k++)
		text += writeColumn(k, &c);
	Cols back = {};
	// The text has no IDef line, because the writer leaves out a value at its default, so the 9 is
	// set by hand.
	back.iDef = 9;
	Tokenizer *tok = TokenizerCreateString(text.c_str(), "columns.txt", 0);
	for (;;) {
		int err = 1;
		const char *name = TokenizerGetToken(tok, 0, &err);
		if (!name)
			break;
		if (TokenizerIsEol(name))
			continue;
		// Finds the column by its name in the table. Strs comes up twice, once for each string,
		// and every pass reads one more element.
		int column = -1;
		for (int k = K_I; k <= K_B; k++)
			if (!strcmp(parse_Cols[k].name, name))
				column = k;
		ASSERT_GE(column, 0) << name;
		int status = 1;
		field_parse(&back, &parse_Cols[column], tok, parse_Cols, column, &status);
		EXPECT_EQ(status, 1) << name;
	}
	TokenizerDestroy(tok);
	EXPECT_EQ(back.i, c.i);
	EXPECT_EQ(back.f, c.f);
	EXPECT_STREQ(back.s, c.s);
	EXPECT_EQ(memcmp(back.fixed, c.fixed, sizeof(c.fixed)), 0);
	EXPECT_EQ(memcmp(back.ffixed, c.ffixed, sizeof(c.ffixed)), 0);
	ASSERT_EQ(ea32Size(&back.ints), 2);
	EXPECT_EQ(back.ints[1], -5);
	ASSERT_EQ(eaSize(&back.strs), 2);
	EXPECT_STREQ(back.strs[1], "b c");
	EXPECT_EQ(memcmp(back.quat, c.quat, sizeof(c.quat)), 0);
	EXPECT_EQ(back.b, 1);
	freeCols(&c);
	freeCols(&back);
}
