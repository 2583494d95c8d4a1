// Path operations applied to a struct: set lines through the fields' text
// readers, create lines for sub-structs, and the failures that stop them.
#include <stddef.h>
#include <string.h>

#include "hk_asserthook.h"
#include "hk_autoruns.h"
#include "hk_test.h"

#include "objPath.h"
#include "parsetableinfo.h"
#include "textparser.h"

namespace {
struct OpsInner {
	int level;
	char *tag;
};
struct OpsOuter {
	int size;
	float weight;
	char *name;
	OpsInner *inner;
};
// clang-format off
ParseTable parse_OpsInner[] = {
	{ "OpsInner", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(OpsInner), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "level", TOK_INT_X, offsetof(OpsInner, level), 0, NULL, 0, NULL },
	{ "tag", TOK_STRING_X | TOK_INDIRECT, offsetof(OpsInner, tag), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_OpsOuter[] = {
	{ "OpsOuter", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(OpsOuter), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "size", TOK_INT_X, offsetof(OpsOuter, size), 0, NULL, 0, NULL },
	{ "weight", TOK_F32_X, offsetof(OpsOuter, weight), 0, NULL, 0, NULL },
	{ "name", TOK_STRING_X | TOK_INDIRECT, offsetof(OpsOuter, name), 0, NULL, 0, NULL },
	{ "inner", TOK_STRUCT_X | TOK_INDIRECT, offsetof(OpsOuter, inner), sizeof(OpsInner), parse_OpsInner, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on
} // namespace

TEST(objPathOperations, SetAndCreateLines)
{
	ParserSetTableInfoEx(parse_OpsInner, sizeof(OpsInner), "OpsInner", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_OpsOuter, sizeof(OpsOuter), "OpsOuter", NULL, __FILE__, 0);
	OpsOuter *s = (OpsOuter *)StructCreate(parse_OpsOuter);
	// The set after the create still finds the sub-struct: creates run first.
	EXPECT_TRUE(objPathParseAndApplyOperations(parse_OpsOuter, s,
		"set .inner.level = 12\n"
		"create .inner\n"
		"  set size = 5\n"
		"set .weight = 2.5\n"
		"note this line is not an operation\n"
		"set .name = \"say \\\"hi\\\"\"\n"
		"set .inner.tag = \"a b\""));
	EXPECT_EQ(s->size, 5) << "a path without a leading dot gets one";
	EXPECT_FLOAT_EQ(s->weight, 2.5f);
	ASSERT_NE(s->name, nullptr);
	EXPECT_STREQ(s->name, "say \"hi\"") << "quoted values are unescaped";
	ASSERT_NE(s->inner, nullptr);
	EXPECT_EQ(s->inner->level, 12);
	EXPECT_STREQ(s->inner->tag, "a b");
	OpsInner *inner = s->inner;
	EXPECT_TRUE(objPathParseAndApplyOperations(parse_OpsOuter, s, "create .inner\n"));
	EXPECT_EQ(s->inner, inner) << "an existing sub-struct is kept";
	StructDestroy(parse_OpsOuter, s);
}

// A malformed line, an unknown path, a refused value or an operator other
// than "=" fails; the lines before a failing one stay applied.
TEST(objPathOperations, FailuresAreReported)
{
	ParserSetTableInfoEx(parse_OpsInner, sizeof(OpsInner), "OpsInner", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_OpsOuter, sizeof(OpsOuter), "OpsOuter", NULL, __FILE__, 0);
	struct Case {
		const char *text;
		const char *message;
	} cases[] = {
		{"set .size = 3\nset .missing = 1\n", "Failure to resolve path .missing"},
		{"set .size = 3\nset .size += 1\n", "Failure to parse path operation: set .size += 1"},
		{"set .size = 3\nset .size\n", "Failure to parse path operation: set .size"},
		{"set .size = 3\nset .inner.level = 1\n", "Failure to resolve path .inner.level"},
		{"set .size = 3\nset .size = \"many\"\n", "Failure to execute path operation: 1 .size many"},
		{"set .size = 3\ndestroy .inner\n", "Failure to execute path operation: 12 .inner"},
	};
	for (const Case &c : cases) {
		HkAssertRecorder rec;
		OpsOuter *s = (OpsOuter *)StructCreate(parse_OpsOuter);
		EXPECT_FALSE(objPathParseAndApplyOperations(parse_OpsOuter, s, c.text)) << c.text;
		EXPECT_EQ(rec.contains(c.message), 1) << c.text;
		// The refused value is the text reader's to keep or clear; destroys run
		// before every set.
		if (strstr(c.text, "destroy")) {
			EXPECT_EQ(s->size, 0) << c.text;
		} else if (!strstr(c.text, "many")) {
			EXPECT_EQ(s->size, 3) << "what was parsed before a failing line is applied: " << c.text;
		}
		StructDestroy(parse_OpsOuter, s);
	}
	EXPECT_FALSE(objPathParseAndApplyOperations(parse_OpsOuter, NULL, "set .size = 1"));
	EXPECT_FALSE(objPathParseAndApplyOperations(NULL, NULL, NULL));
}
