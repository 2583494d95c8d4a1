// Command pages: form templates by argument kind (name lists of 20 and 21
// names), the category page filtered by category word and access level,
// field paths and argument rows, the variables page with values, and the
// category list.
#include "hk_test.h"

#include <string>

#include "cmdparse.h"
#include "estring.h"
#include "faststring.h"
#include <algorithm>
#include "hk_autoruns.h"
#include "httpcommandpages.h"
#include "httpxpathsupport_h_ast.h"
#include "MultiVal.h"
#include "NameList.h"
#include "stashtable.h"
#include "textparser.h"
#include "url.h"

namespace {

void noop(Cmd *, CmdContext *) {}

Cmd gVec, gInts, gDebugLow, gDebugHigh, gListed20, gListed21;
Cmd gVarInt, gVarText;
int gIntValue = -42;
char gTextValue[16] = "hello";
StashTable gTwenty, gTwentyOne;

StashTable names(int n)
{
	StashTable t = stashTableCreateWithStringKeys(32, StashDeepCopyKeys_ReleaseOnRemove);
	for (int i = 0; i < n; i++) {
		char key[16];
		snprintf(key, sizeof(key), "n%02d", i);
		stashAddPointer(t, key, (void *)1, false);
	}
	return t;
}

Cmd *make(Cmd *c, const char *name, int level, const char *categories)
{
	c->name = name;
	c->access_level = level;
	c->default_access_level = level;
	c->categories = categories;
	c->handler = (CmdHandler)noop;
	return c;
}

void arg(Cmd *c, int i, const char *name, int type)
{
	c->data[i].name = name;
	c->data[i].type = type;
	c->num_args = (uint16_t)(i + 1);
}

struct Fixture : testing::Environment {
	void SetUp() override
	{
		arg(make(&gVec, "pgVec", 0, " debug "), 0, "where", MULTI_VEC3);
		arg(&gVec, 1, "count", MULTI_INT);
		arg(make(&gInts, "pgInts", 0, " debug "), 0, "list", MULTI_INTARRAY);
		arg(make(&gDebugLow, "pgDebugLow", 3, " Tools DEBUG "), 0, "speed", MULTI_FLOAT);
		make(&gDebugHigh, "pgDebugHigh", 9, " debug ");
		gTwenty = names(20);
		gTwentyOne = names(21);
		arg(make(&gListed20, "pgListed20", 0, " lists "), 0, "pick", MULTI_STRING);
		gListed20.data[0].autocomplete_type = 5;
		gListed20.data[0].autocomplete_data = &gTwenty;
		arg(make(&gListed21, "pgListed21", 0, " lists "), 0, "pick", MULTI_STRING);
		gListed21.data[0].autocomplete_type = 5;
		gListed21.data[0].autocomplete_data = &gTwentyOne;
		for (Cmd *c : {&gVec, &gInts, &gDebugLow, &gDebugHigh, &gListed20, &gListed21})
			cmdListRegisterCmd(&gGlobalCmdList, c);

		make(&gVarInt, "pgVarInt", 0, NULL)->flags = CMDF_QUERYABLE;
		arg(&gVarInt, 0, NULL, MULTI_INT);
		gVarInt.data[0].ptr = &gIntValue;
		gVarInt.data[0].data_size = sizeof(gIntValue);
		make(&gVarText, "pgVarText", 0, NULL)->flags = CMDF_QUERYABLE;
		arg(&gVarText, 0, NULL, MULTI_STRING);
		gVarText.data[0].ptr = gTextValue;
		gVarText.data[0].data_size = sizeof(gTextValue);
		cmdListRegisterCmd(&gPrivateCmdList, &gVarInt);
		cmdListRegisterCmd(&gPrivateCmdList, &gVarText);
	}
};
testing::Environment *const kFixture = testing::AddGlobalTestEnvironment(new Fixture);

std::string templateOf(const Cmd *c)
{
	char *t = NULL;
	AppendCommandTemplate(&t, c);
	std::string s = t ? t : "";
	estrDestroy(&t);
	return s;
}

struct Rendered {
	bool ok;
	std::string text;
	int column, index, persist;
};

Rendered page(bool (*fn)(const char *, UrlArgumentList *, int, StructInfoForHttpXpath *, GetHttpFlags),
	const char *rest, int level, const char *url = "")
{
	UrlArgumentList *args = urlArgListFromUrl(url, true);
	StructInfoForHttpXpath record = {};
	Rendered r;
	r.ok = fn(rest, args, level, &record, (GetHttpFlags)0);
	r.text = record.StructString ? record.StructString : "";
	r.column = record.Column;
	r.index = record.Index;
	r.persist = record.PersistType;
	StructDeInitVoid(parse_StructInfoForHttpXpath, &record);
	urlArgListDestroy(&args);
	return r;
}

bool has(const std::string &text, const char *what)
{
	return text.find(what) != std::string::npos;
}

} // namespace

TEST(CommandPages, TemplatesFollowTheArgumentKinds)
{
	EXPECT_TRUE(CommandArgsAreTemplateable(&gVec));
	EXPECT_EQ(templateOf(&gVec), "pgVec $CONFIRM(Really execute command pgVec) $FLOAT(where[0]) $FLOAT(where[1]) "
	                             "$FLOAT(where[2]) $INT(count)");
	EXPECT_FALSE(CommandArgsAreTemplateable(&gInts)) << "an int array cannot be asked for";
	std::string twenty = templateOf(&gListed20);
	EXPECT_EQ(twenty.rfind("pgListed20 $CONFIRM(Really execute command pgListed20) $SELECT(pick|", 0), 0u) << twenty;
	EXPECT_EQ(std::count(twenty.begin(), twenty.end(), ','), 19) << twenty;
	EXPECT_EQ(templateOf(&gListed21), "pgListed21 $CONFIRM(Really execute command pgListed21) $STRING(pick)")
		<< "more than 20 names";
}

TEST(CommandPages, CategoryPagesFilterByWordAndLevel)
{
	Rendered debug = page(ProcessCommandCategoryXpath, "debug", 5);
	ASSERT_TRUE(debug.ok);
	EXPECT_EQ(debug.persist, HTTPXPATHPERSIST_STATIC);
	EXPECT_TRUE(has(debug.text, "Commands in category debug"));
	EXPECT_TRUE(has(debug.text, "pgVec"));
	EXPECT_TRUE(has(debug.text, "pgDebugLow")) << "the word in another case";
	EXPECT_FALSE(has(debug.text, "pgDebugHigh")) << "above the user's level";
	EXPECT_FALSE(has(debug.text, "pgListed20"));
	EXPECT_FALSE(has(debug.text, "ArgName")) << "arguments only when asked";

	Rendered withArgs = page(ProcessCommandCategoryXpath, "debug", 5, "?svrShowArgs=1");
	EXPECT_TRUE(has(withArgs.text, "ArgName where")) << withArgs.text;
	Rendered notOne = page(ProcessCommandCategoryXpath, "debug", 5, "?svrShowArgs=2");
	EXPECT_FALSE(has(notOne.text, "ArgName"));

	Rendered first = page(ProcessCommandCategoryXpath, "all.Commands[0]", 9);
	ASSERT_TRUE(first.ok);
	EXPECT_GT(first.column, 0) << "the field path names the rows' column of the overview";
	EXPECT_EQ(first.index, 0);
	EXPECT_FALSE(page(ProcessCommandCategoryXpath, "all.NoSuchField", 9).ok);
}

TEST(CommandPages, VariablesShowTheirValues)
{
	Rendered vars = page(ProcessCommandValuesXpath, "", 9);
	ASSERT_TRUE(vars.ok);
	EXPECT_TRUE(has(vars.text, "This is a subset of AUTO_COMMANDs"));
	EXPECT_TRUE(has(vars.text, "pgVarInt")) << vars.text;
	EXPECT_TRUE(has(vars.text, "Value -42"));
	EXPECT_TRUE(has(vars.text, "Value hello"));
	EXPECT_FALSE(has(vars.text, "pgVec")) << "commands are not variables";
}

TEST(CommandPages, CategoryListStartsWithTheFixedNames)
{
	ASSERT_GE(GetNumCommandCategories(), 3);
	EXPECT_STREQ(GetCommandCategoryName(0), "All");
	EXPECT_STREQ(GetCommandCategoryName(1), "HasNotesSet");
	EXPECT_STREQ(GetCommandCategoryName(2), "Uncategorized");
	int debugs = 0;
	for (int i = 0; i < GetNumCommandCategories(); i++)
		debugs += !utils_stricmp(GetCommandCategoryName(i), "debug");
	EXPECT_EQ(debugs, 1) << "each word once, case ignored";
}
