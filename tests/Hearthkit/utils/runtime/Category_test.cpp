// Categories: resolving a loaded list (missing names reported and dropped),
// lookups, the combined drop-down list and its index mapping, the wrapper,
// and the conversion of the older flat keys.
#include "hk_test.h"

#include <string>

#include "Category.h"
#include "Category_h_ast.h"
#include "cmdread.h"
#include "earray.h"
#include "estring.h"
#include "hk_asserthook.h"
#include "textparser.h"
#include "textparserread.h"

extern "C" void hearthkitDoAutoRuns(void);

namespace {

CategoryList *listFrom(const char *text)
{
	categoryRegisterTables();
	CategoryList *list = (CategoryList *)StructCreate_dbg(parse_CategoryList, "test", __FILE__, __LINE__);
	EXPECT_TRUE(ParserReadText(text, parse_CategoryList, list, 0, "cats", __FUNCTION__, __LINE__)) << text;
	return list;
}

// Main A (no sub-categories), B (C and D), and a name without a category.
const char kTwoLevels[] =
	"Categories A\r\n{\r\n\tDisplayName Cat.A\r\n}\r\n"
	"Categories B\r\n{\r\n\tDisplayName Cat.B\r\n\tSubCategoryNames C\r\n\tSubCategoryNames D\r\n"
	"\tSubCategoryNames Gone\r\n\tHidden 1\r\n}\r\n"
	"Categories C\r\n{\r\n\tDisplayName Cat.C\r\n}\r\n"
	"Categories D\r\n{\r\n\tDisplayName Cat.D\r\n}\r\n"
	"MainCategoryNames A\r\nMainCategoryNames Missing\r\nMainCategoryNames B\r\n";

struct CategoryTest : testing::Test {
	static void SetUpTestSuite() { hearthkitDoAutoRuns(); }
	void TearDown() override { categorySetList(nullptr); }
};

} // namespace

TEST_F(CategoryTest, ResolvingDropsMissingNamesWithOneReportEach)
{
	HkAssertRecorder rec;
	categorySetList(listFrom(kTwoLevels));
	EXPECT_EQ(rec.contains("Category 'Missing' not found."), 1);
	EXPECT_EQ(rec.contains("Subcategory 'Gone' not found."), 1);
	EXPECT_EQ(categoryFindMainIndex("missing"), -1);
	EXPECT_EQ(categoryFindMainIndex("a"), 0);
	EXPECT_EQ(categoryFindMainIndex("B"), 1);
	EXPECT_STREQ(categoryGetMainKey(1), "B");
	EXPECT_STREQ(categoryGetMainKey(2), "");
	EXPECT_STREQ(categoryGetMainKey(-1), "");
	EXPECT_EQ(categoryFindSubIndex(1, "d"), 1);
	EXPECT_EQ(categoryFindSubIndex(1, "Gone"), -1);
	EXPECT_STREQ(categoryGetSubKey(1, 0), "C");
	EXPECT_STREQ(categoryGetSubKey(1, 2), "");
	ASSERT_NE(categoryGetSub("b", "c"), nullptr);
	EXPECT_STREQ(categoryGetSub("b", "c")->key, "C");
	EXPECT_EQ(categoryGetSub("a", "c"), nullptr);
	// Without a translation the display name is the message key.
	EXPECT_STREQ(categoryGetMainDisplayName(0), "Cat.A");
	EXPECT_STREQ(categoryGetSubDisplayName(1, 1), "Cat.D");
	EXPECT_STREQ(categoryGetMainDisplayName(5), "");
}

TEST_F(CategoryTest, ComboListAndIndexMapping)
{
	categorySetList(listFrom(kTwoLevels));
	const char *const *combo = categoryGetComboList();
	ASSERT_EQ(eaSize(&combo), 4);
	// No translations are loaded: every name shows as unknown.
	EXPECT_STREQ(combo[0], "[Unknown]");
	EXPECT_STREQ(combo[1], "[Unknown] (all)");
	EXPECT_STREQ(combo[2], "[Unknown] - [Unknown]");
	EXPECT_STREQ(combo[3], "[Unknown] - [Unknown]");

	struct Case {
		int index, main, sub;
	};
	const Case cases[] = {{0, 0, -1}, {1, 1, -1}, {2, 1, 0}, {3, 1, 1}};
	for (const Case &c : cases) {
		int m = 9, s = 9;
		categoryFromComboIndex(c.index, &m, &s);
		EXPECT_EQ(m, c.main) << c.index;
		EXPECT_EQ(s, c.sub) << c.index;
		EXPECT_EQ(categoryToComboIndex(c.main, c.sub), c.index) << c.index;
	}
	int m = 9, s = 9;
	categoryFromComboIndex(4, &m, &s);
	EXPECT_EQ(m, -1);
	EXPECT_EQ(s, -1);
	categoryFromComboIndex(-1, &m, &s);
	EXPECT_EQ(m, -1);
	EXPECT_EQ(categoryToComboIndex(0, 0), -1); // A has no sub-category 0
	EXPECT_EQ(categoryToComboIndex(2, -1), -1);
	EXPECT_EQ(categoryToComboIndex(1, -2), -1);
}

TEST_F(CategoryTest, WrapperListsMainsWithTheirSubCategories)
{
	categorySetList(listFrom(kTwoLevels));
	CategoryListWrapper *w = TT_GetCategoriesList();
	ASSERT_EQ(eaSize(&w->Categories), 2);
	EXPECT_STREQ(w->Categories[0]->key, "A");
	EXPECT_EQ(eaSize(&w->Categories[0]->SubCategories), 0);
	ASSERT_EQ(eaSize(&w->Categories[1]->SubCategories), 2);
	EXPECT_STREQ(w->Categories[1]->SubCategories[1]->key, "D");
	EXPECT_EQ(TT_GetCategoriesList(), w); // built once
	EXPECT_EQ(TT_GetPublicCategoriesList(), w); // no public list
}

// The two commands (access level 9) write the kept wrapper as struct text or
// as XML-RPC and leave it alive; the unowned sub-category view goes to the
// XML-RPC caller only.
TEST_F(CategoryTest, CommandsWriteTheKeptWrapper)
{
	categorySetList(listFrom(kTwoLevels));
	CategoryListWrapper *w = TT_GetCategoriesList();
	struct {
		const char *text;
		int level, howCalled;
		bool found, withView;
	} cases[] = {
		{"TT_GetCategoriesList", 9, 0, true, false},
		{"TT_GetPublicCategoriesList", 9, 0, true, false},
		{"TT_GetCategoriesList", 9, 17, true, true},
		{"TT_GetCategoriesList", 8, 0, false, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.text << " level " << c.level << " how " << c.howCalled);
		char *out = nullptr;
		EXPECT_EQ(cmdParseDefault(c.text, &out, 0, c.level, c.howCalled, nullptr) != 0, c.found) << (out ? out : "");
		std::string text = out ? out : "";
		estrDestroy(&out);
		if (!c.found)
			continue;
		EXPECT_NE(text.find("Cat.B"), std::string::npos) << text;
		EXPECT_EQ(text.find("SubCategories") != std::string::npos, c.withView) << text;
		EXPECT_EQ(TT_GetCategoriesList(), w);
		ASSERT_EQ(eaSize(&w->Categories), 2) << "kept, not destroyed";
		EXPECT_EQ(eaSize(&w->Categories[1]->SubCategories), 2);
	}
}

// A main category's text form takes the word "category" and drops it.
TEST_F(CategoryTest, MainCategoryTextDropsItsIgnoredWord)
{
	categoryRegisterTables();
	CategoryMain *m = (CategoryMain *)StructCreate_dbg(parse_CategoryMain, "test", __FILE__, __LINE__);
	HkAssertRecorder rec;
	EXPECT_TRUE(ParserReadText("M1\r\n{\r\n\tcategory old words here\r\n\tDisplayName Cat.M\r\n"
							   "\thDescriptionRef Cat.M.Desc\r\n}\r\n",
		parse_CategoryMain, m, 0, "main", __FUNCTION__, __LINE__));
	EXPECT_EQ(rec.count(), 0);
	EXPECT_STREQ(m->key, "M1");
	EXPECT_STREQ(m->DisplayName, "Cat.M");
	EXPECT_STREQ(m->Description, "Cat.M.Desc");
	StructDestroyVoid(parse_CategoryMain, m);
}

TEST_F(CategoryTest, LegacyKeysConvertUnlessTheyAlreadyResolve)
{
	categorySetList(listFrom("Categories CBug.CategoryMain.GM\r\n{\r\n\tSubCategoryNames CBug.Category.GM.Misc\r\n}\r\n"
	                         "Categories CBug.Category.GM.Misc\r\n{\r\n}\r\n"
	                         "MainCategoryNames CBug.CategoryMain.GM\r\n"));
	struct Case {
		const char *main, *sub;
		const char *wantMain, *wantSub; // "" when the outputs stay untouched
	};
	const Case cases[] = {
		{"CBug.CategoryMain.GM", "CBug.Category.GM.Misc", "", ""},  // already valid
		{"CBug.CategoryMain.GM", "", "", ""},                       // a main alone is valid
		{"", "CBug.Category.Mission", "CBug.CategoryMain.GameSupport", "CBug.Category.GameSupport.Missions"},
		{"Whatever", "cbug.category.tech.audio", "CBug.CategoryMain.GameSupport", "CBug.Category.GameSupport.Audio"},
		// The first of the two rows of this key wins.
		{"", "CBug.Category.Billing.Creation", "CBug.CategoryMain.GM", "CBug.Category.GM.Misc"},
		{"", "CBug.Category.Billing.Keys", "CBug.CategoryMain.Billing", "CBug.Category.Billing.Key"},
		{"CBug.CategoryMain.GM", "CBug.Category.Account.IPViolation", "CBug.CategoryMain.GM", "CBug.Category.GM.Character"},
		{"", "Category.Mission", "", ""}, // old keys carry the prefix
	};
	for (const Case &c : cases) {
		char *outMain = NULL, *outSub = NULL;
		estrCopy2(&outMain, "");
		estrCopy2(&outSub, "");
		categoryConvertLegacy(c.main, c.sub, &outMain, &outSub);
		EXPECT_STREQ(outMain, c.wantMain) << c.sub;
		EXPECT_STREQ(outSub, c.wantSub) << c.sub;
		estrDestroy(&outMain);
		estrDestroy(&outSub);
	}
}

TEST_F(CategoryTest, RecursiveDefinitionStopsAtTheDepthLimit)
{
	HkAssertRecorder rec;
	categorySetList(listFrom("Categories Loop\r\n{\r\n\tSubCategoryNames Loop\r\n}\r\nMainCategoryNames Loop\r\n"));
	EXPECT_TRUE(rec.contains("Possible recursive Category definition.") >= 1);
	EXPECT_EQ(categoryFindMainIndex("Loop"), 0);
}
