// The ".globObj." pages: the list of links (sorted, paged, unpaged by flag),
// the size limit and its override, one object by key, its ".Struct" page and
// the errors, a random pick, filtered lists with and without a cached list,
// and the field-list parser.
#include "hk_test.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "CachedGlobalObjectList.h"
#include "earray.h"
#include "earraystrings.h"
#include "estring.h"
#include "hk_autoruns.h"
#include "httpglobobj.h"
#include "httpxpathsupport_h_ast.h"
#include "ResourceInfo.h"
#include "ResourceManager.h"
#include "textparser.h"
#include "url.h"

namespace {

// Rows of the test dictionaries, with Name as the key. Level follows alphabetical order (alpha 1
// to echo 5) while gUnits is stored unsorted, so a sorted page can't simply be the array order.
struct GoUnit {
	char *Name;
	int Level;
};

// clang-format off
ParseTable parse_GoUnit[] = {
	{ "GoUnit", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(GoUnit), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Name",  TOK_STRING_X | TOK_INDIRECT | TOK_KEY, offsetof(GoUnit, Name), 0, NULL, 0, NULL },
	{ "Level", TOK_INT_X, offsetof(GoUnit, Level), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

GoUnit gUnits[5] = {{(char *)"delta", 4}, {(char *)"alpha", 1}, {(char *)"echo", 5}, {(char *)"charlie", 3},
	{(char *)"bravo", 2}};
// gEmpty is never filled: it stays NULL and serves as the empty dictionary GoNone.
GoUnit **gArray, **gEmpty;

struct Env : testing::Environment {
	void SetUp() override
	{
		ParserSetTableInfoEx(parse_GoUnit, sizeof(GoUnit), "GoUnit", NULL, __FILE__, 0);
		for (GoUnit &u : gUnits)
			eaPush(&gArray, &u);
		resRegisterDictionaryForEArray("GoUnits", "Test", 0, (void ***)&gArray, parse_GoUnit, __FILE__, __LINE__);
		resRegisterDictionaryForEArray("GoNone", "Test", 0, (void ***)&gEmpty, parse_GoUnit, __FILE__, __LINE__);
	}
};
testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new Env);

struct Result {
	bool handled;
	std::string error, text;
};

// Runs one page request: rest is the xpath after ".globObj." and url only supplies the query
// arguments. A NULL string in the record comes back as "".
Result go(const char *rest, const char *url = "")
{
	UrlArgumentList *args = urlArgListFromUrl(url, true);
	StructInfoForHttpXpath record = {};
	Result r;
	r.handled = ProcessGlobObjXpath(rest, args, 9, &record, (GetHttpFlags)0);
	r.error = record.ErrorString ? record.ErrorString : "";
	r.text = record.StructString ? record.StructString : "";
	// Frees the strings the record points to, so it must come after the copies above.
	StructDeInitVoid(parse_StructInfoForHttpXpath, &record);
	urlArgListDestroy(&args);
	return r;
}

bool has(const std::string &s, const std::string &what)
{
	return s.find(what) != std::string::npos;
}

// A written int row (zero is not written); the row name's case is the
// string cache's.
int rowValue(const std::string &s, const char *row)
{
	std::string lower = s;
	for (char &c : lower)
		c = (char)tolower((unsigned char)c);
	// The tab and the space keep "count" from matching inside a longer word. In "\tcount 2" the
	// match is at the tab, and strlen("count") + 2 = 7 skips tab, name and space to reach the 2.
	// The text was lowered, so row must be lower case too.
	size_t at = lower.find(std::string("\t") + row + " ");
	return at == std::string::npos ? 0 : atoi(lower.c_str() + at + strlen(row) + 2);
}

} // namespace

TEST(GlobObjPages, ListsOfLinksArePagedAndSorted)
{
	Result all = go("GoUnits");
	ASSERT_TRUE(all.handled);
	EXPECT_TRUE(has(all.text, "Global Object Type \"GoUnits\""));
	size_t a = all.text.find("Name alpha"), b = all.text.find("Name bravo"), e = all.text.find("Name echo");
	ASSERT_NE(a, std::string::npos) << all.text;
	EXPECT_LT(a, b);
	EXPECT_LT(b, e) << "sorted by name";

	// Of five objects, a limit of 2 shows 2 and leaves 3; offset 4 leaves only the last; offset 9
	// is past the end and shows none. A limit of 0, or one that is not a number, doesn't cut this
	// list.
	const struct {
		const char *url;
		int count, more;
	} pages[] = {
		{"?svrLimit=2", 2, 3}, {"?svrLimit=2&svrOffset=4", 1, 0}, {"?svrOffset=9", 0, 0},
		{"?svrLimit=abc", 5, 0}, {"?svrLimit=0", 5, 0},
	};
	for (const auto &p : pages) {
		Result r = go("GoUnits", p.url);
		EXPECT_EQ(rowValue(r.text, "count"), p.count) << p.url << "\n" << r.text;
		EXPECT_EQ(rowValue(r.text, "more"), p.more) << p.url;
	}
	resDictSetServerMonFlags("GoUnits", RESDICT_SERVERMON_NOT_PAGED);
	EXPECT_EQ(rowValue(go("GoUnits", "?svrLimit=2").text, "count"), 5) << "never paged";
	resDictSetServerMonFlags("GoUnits", 0);

	// Five objects exceed a limit of 4. The page still counts as handled, and the refusal arrives
	// as page text.
	SetMaxBrowsableDictionarySize(4);
	Result big = go("GoUnits");
	EXPECT_TRUE(big.handled);
	EXPECT_TRUE(has(big.text, "RefDict GoUnits can not be browsed, as it contains 5 objects. Max limit for browsing is "
	                          "4. To look at a specific object, add [ID] to the current URL"))
		<< big.text;
	EXPECT_TRUE(has(go("GoUnits", "?svrOverrideMaxDictSize=YES").text, "Name echo"));
	// The limit outlives the test; left at 4 it would also block later lists of GoUnits.
	SetMaxBrowsableDictionarySize(10000);
	EXPECT_FALSE(go("NoSuchDictionary").handled);
}

TEST(GlobObjPages, OneObjectItsFieldsAndTheErrors)
{
	Result one = go("GoUnits[charlie]");
	ASSERT_TRUE(one.handled);
	EXPECT_TRUE(has(one.text, "Global Object charlie in dictionary GoUnits"));
	EXPECT_TRUE(has(one.text, "Level 3"));
	Result direct = go("GoUnits[charlie].Struct");
	EXPECT_TRUE(direct.handled);
	EXPECT_TRUE(has(direct.text, "Level 3"));
	EXPECT_FALSE(has(direct.text, "Global Object")) << "rendered without the wrapper";
	EXPECT_TRUE(go("GoUnits[charlie].Struct.Level").handled);
	EXPECT_FALSE(go("GoUnits[charlie].Struct.Nothing").handled);
	EXPECT_EQ(go("GoUnits[charlie].Other").error, "Parse error... expected .Struct");
	EXPECT_EQ(go("GoUnits[zulu]").error, "Global Object Dictionary GoUnits has no member named zulu.");
	EXPECT_FALSE(go("GoUnits[charlie").handled);
	// A blank key asks for a random object. With no objects the key stays empty, hence the gap
	// before the final dot.
	EXPECT_EQ(go("GoNone[]").error, "Global Object Dictionary GoNone has no member named .") << "nothing to pick";
	// The picked object may differ from run to run, so just the fixed start of the heading is
	// checked.
	Result random = go("GoUnits[ ]");
	EXPECT_TRUE(has(random.text, "(RANDOMLY SELECTED) Global Object ")) << random.text;
}

TEST(GlobObjPages, FilteredListsAndTheirCachedLists)
{
	int before = CachedGlobalObjectListCount();
	Result everything = go("GoUnits", "?svrFilter=1&svrFieldsToShow=Name,Level");
	ASSERT_TRUE(everything.handled);
	EXPECT_TRUE(has(everything.text, "Filtered search results from global dictionary GoUnits (in-code struct name: GoUnit)"))
		<< everything.text;
	EXPECT_FALSE(has(everything.text, "Apply operations")) << "the filter 1 keeps no list";
	EXPECT_EQ(CachedGlobalObjectListCount(), before);

	// Decodes to "me.Level > 3", which delta (4) and echo (5) pass and charlie (3) does not, hence
	// the 2 objects below.
	Result some = go("GoUnits", "?svrFilter=me.Level%20>%203");
	ASSERT_TRUE(some.handled);
	EXPECT_TRUE(has(some.text, "Apply operations to this search result")) << some.text;
	ASSERT_EQ(CachedGlobalObjectListCount(), before + 1);
	// The count serves as the ID of the newest list, which holds as long as IDs run from 1 and no
	// list has been dropped.
	CachedGlobalObjectList *kept = CachedGlobalObjectListFind(CachedGlobalObjectListCount());
	ASSERT_NE(kept, nullptr);
	EXPECT_EQ(kept->NumObjects, 2);
	EXPECT_STREQ(kept->DescriptiveName, "Cached list of 2 objects of type GoUnits, filtered by \"me.Level > 3\"");
}

TEST(GlobObjPages, FieldListsBecomePaths)
{
	// A bare name gets a leading dot, a path that has one keeps it, and in brackets the dot goes
	// after the "(". An unclosed bracket yields no paths, not even for the valid c after it.
	const struct {
		const char *text;
		std::vector<std::string> paths;
	} cases[] = {
		{"Name, AccessLevel", {".Name", ".AccessLevel"}},
		{"(.a.b), c", {"(.a.b)", ".c"}},
		{"(x)", {"(.x)"}},
		{"(.a.b, c", {}},
		{"  .already[2]  ", {".already[2]"}},
	};
	for (const auto &c : cases) {
		char **out = NULL;
		ParseFieldsToShowList(&out, c.text);
		std::vector<std::string> got;
		for (int i = 0; i < eaSize(&out); i++)
			got.push_back(out[i]);
		EXPECT_EQ(got, c.paths) << c.text;
		eaDestroyEString(&out);
	}
	EXPECT_EQ(GetObjectKeyFromUGCShortId("GoUnits", "ABC-123"), nullptr);
}
