// Object paths: resolving a field from a table and struct.
#include "hk_test.h"

#include <stddef.h>
#include <string.h>

#include "earray.h"
#include "estring.h"
#include "objPath.h"
#include "objectpath.h"
#include "parsetableinfo.h"
#include "textparser.h"

namespace {
// Checks two services on plain C structs described by hand-written parse tables: reading an
// object's key as text and as a number, and turning a path such as ".inner.level" into the table,
// column, struct pointer and index behind it. The tables locate members by offsetof, so a change
// to a struct must be matched in its table. Each test registers tables with ParserSetTableInfoEx
// first, then runs rows of inputs and expected results through one loop.
struct OpInner {
	int level;
};
struct OpOuter {
	int size;
	OpInner *inner;
	int *ids; // EArray32
};
// clang-format off
ParseTable parse_OpInner[] = {
	{ "OpInner", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(OpInner), 0, NULL, 0, NULL },
	{ "level", TOK_INT_X, offsetof(OpInner, level), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// Row order is part of the test: a row's position is the column number the resolver reports. The
// info row takes 0, so size is 1, inner is 2 and ids is 3; inserting a row shifts the numbers
// expected in ResolveField.
ParseTable parse_OpOuter[] = {
	{ "OpOuter", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(OpOuter), 0, NULL, 0, NULL },
	{ "size",  TOK_INT_X, offsetof(OpOuter, size), 0, NULL, 0, NULL },
	{ "inner", TOK_STRUCT_X | TOK_INDIRECT, offsetof(OpOuter, inner), sizeof(OpInner), parse_OpInner, 0, NULL },
	{ "ids",   TOK_INT_X | TOK_EARRAY, offsetof(OpOuter, ids), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// Described by two tables that differ only in which row carries TOK_KEY, so the same object has
// its name as key through one and its id through the other.
struct OpKeyed {
	char *name;
	int id;
};
ParseTable parse_OpByName[] = {
	{ "OpByName", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(OpKeyed), 0, NULL, 0, NULL },
	{ "name", TOK_STRING_X | TOK_INDIRECT | TOK_KEY, offsetof(OpKeyed, name), 0, NULL, 0, NULL },
	{ "id",   TOK_INT_X, offsetof(OpKeyed, id), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_OpById[] = {
	{ "OpById", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(OpKeyed), 0, NULL, 0, NULL },
	{ "name", TOK_STRING_X | TOK_INDIRECT, offsetof(OpKeyed, name), 0, NULL, 0, NULL },
	{ "id",   TOK_INT_X | TOK_KEY, offsetof(OpKeyed, id), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on
} // namespace

// The key text in a buffer (cut to fit) and as a number; a table without a
// key column has none.
TEST(objPath, KeyStringAndInt)
{
	Earray_InitSystem();
	ParserSetTableInfoEx(parse_OpByName, sizeof(OpKeyed), "OpByName", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_OpById, sizeof(OpKeyed), "OpById", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_OpOuter, sizeof(OpOuter), "OpOuter", NULL, __FILE__, 0);
	struct {
		ParseTable *table;
		const char *name;
		int id;
		// Counts the terminator: 3 leaves room for "12" and the NUL, and 1 leaves room for the NUL
		// alone.
		int size;
		bool ok;
		const char *text;
		// Leading digits decide the number, so "42abc" gives 42 and "Sword" gives 0. Both still
		// succeed, so a 0 does not signal failure; only the return value does.
		int number;
	} cases[] = {
		{parse_OpById, "x", 1234, 64, true, "1234", 1234},
		{parse_OpById, "x", -56, 64, true, "-56", -56},
		{parse_OpById, "x", 1234, 3, true, "12", 1234}, // the text is cut, the number is not
		{parse_OpByName, "42abc", 0, 64, true, "42abc", 42},
		{parse_OpByName, "Sword", 0, 64, true, "Sword", 0},
		{parse_OpByName, "Sword", 0, 1, true, "", 0},
	};
	for (const auto &c : cases) {
		OpKeyed k = {(char *)c.name, c.id};
		// Filled beforehand, as n is with -1, so that an expected "" or 0 passes only if the call
		// really wrote it.
		char buf[64] = "junk";
		EXPECT_EQ(objGetKeyString(c.table, &k, buf, c.size), c.ok) << c.text;
		EXPECT_STREQ(buf, c.text);
		int n = -1;
		EXPECT_EQ(objGetKeyInt(c.table, &k, &n), c.ok) << c.text;
		EXPECT_EQ(n, c.number) << c.text;
	}
	OpOuter outer = {2, NULL, NULL};
	char buf[8] = "junk";
	int n = -1;
	EXPECT_FALSE(objGetKeyString(parse_OpOuter, &outer, buf, sizeof(buf)));
	EXPECT_STREQ(buf, "");
	EXPECT_FALSE(objGetKeyInt(parse_OpOuter, &outer, &n));
	EXPECT_EQ(n, 0);
	EXPECT_FALSE(objGetKeyString(parse_OpById, &outer, buf, 0));
}

TEST(objPath, ResolveField)
{
	Earray_InitSystem();
	ParserSetTableInfoEx(parse_OpInner, sizeof(OpInner), "OpInner", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_OpOuter, sizeof(OpOuter), "OpOuter", NULL, __FILE__, 0);
	OpInner inner = {4};
	OpOuter outer = {2, &inner, NULL};
	ea32Push(&outer.ids, 7);
	ea32Push(&outer.ids, 8);

	struct Case {
		const char *path;
		bool ok;
		ParseTable *table;
		int column;
		void *structptr;
		int index;
	};
	// ".inner.level" follows the pointer, so its answer names the inner table and &inner, while
	// ".inner" stops at the pointer column of the outer struct. An index of -1 means that the path
	// ends without one. ids holds two values, so [1] is the last and [2] is past the end.
	const Case cases[] = {
		{".size", true, parse_OpOuter, 1, &outer, -1},
		{".inner.level", true, parse_OpInner, 1, &inner, -1},
		{".ids[1]", true, parse_OpOuter, 3, &outer, 1},
		{".inner", true, parse_OpOuter, 2, &outer, -1},
		{".ids[2]", false, NULL, 0, NULL, 0},
		{".missing", false, NULL, 0, NULL, 0},
	};
	for (const Case &c : cases) {
		ParseTable *table = NULL;
		void *structptr = NULL;
		int column = -9, index = -9;
		char *err = NULL;
		EXPECT_EQ(objPathResolveFieldEx(c.path, parse_OpOuter, &outer, &table, &column, &structptr, &index,
					  PATHFLAG_ALLOW_REFERENCES, &err),
			c.ok)
			<< c.path;
		if (c.ok) {
			EXPECT_EQ(table, c.table) << c.path;
			EXPECT_EQ(column, c.column) << c.path;
			EXPECT_EQ(structptr, c.structptr) << c.path;
			EXPECT_EQ(index, c.index) << c.path;
			EXPECT_EQ(estrLength(&err), 0u) << c.path;
		} else {
			EXPECT_GT(estrLength(&err), 0u) << c.path; // the resolver's message
		}
		// The out parameters are optional: with all of them NULL the verdict must be the same.
		EXPECT_EQ(objPathResolveField(c.path, parse_OpOuter, &outer, NULL, NULL, NULL, NULL, PATHFLAG_ALLOW_REFERENCES),
			c.ok)
			<< c.path;
		estrDestroy(&err);
	}
	ea32Destroy(&outer.ids);
}
