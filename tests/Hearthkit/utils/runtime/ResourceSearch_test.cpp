// Resource search: listings, references and usage, tag searches and tag
// expressions, the text searches over display names, expressions and
// fields, custom handlers and the tag collection of a dictionary.
#include "hk_test.h"

#include <ctype.h>
#include <stddef.h>
#include <string.h>

#include <string>
#include <vector>

#include "Expression.h"
#include "ReferenceSystem.h"
#include "ResourceInfo.h"
#include "ResourceSearch.h"
#include "ResourceSearch_h_ast.h"
#include "autorun.h"
#include "earray.h"
#include "estring.h"
#include "hk_asserthook.h"
#include "parsetable.h"
#include "parsetableinfo.h"
#include "stashtable.h"
#include "stringcache.h"
#include "structdefines.h"
#include "structmemory.h"
#include "textparser.h"
#include "textparserwrite.h"

namespace {

// Runs the library's automatic start-up functions once, before the first test of the program.
struct SearchEnv : testing::Environment {
	void SetUp() override { hearthkitDoAutoRuns(); }
};
// Registered while statics are initialised, ahead of the test run. googletest takes ownership, so
// nothing here deletes it.
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new SearchEnv);

// Held by weapons through an array of pointers. The field searches reach these columns through the
// weapon that holds them.
struct RsGem {
	char *color;
	int carats;
};
// The texts point at what the test passed in and aren't owned. The expression and the gems are
// owned and freed in TearDown.
struct RsWeapon {
	char *name;
	char *display;
	char *tags;
	Expression *expr;
	RsGem **gems;
};
// clang-format off
ParseTable parse_RsGem[] = {
	{ "RsGem", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(RsGem), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Color", TOK_STRING_X | TOK_INDIRECT, offsetof(RsGem, color), 0, NULL, 0, NULL },
	{ "Carats", TOK_INT_X, offsetof(RsGem, carats), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// Describes RsWeapon by offsets, so a change to the struct has to be made here too. The Gem row
// names the table of its elements, which is the link from a weapon down to "RsGem.Color". The row
// with an empty name ends the table.
ParseTable parse_RsWeapon[] = {
	{ "RsWeapon", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(RsWeapon), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Name", TOK_STRING_X | TOK_INDIRECT | TOK_KEY, offsetof(RsWeapon, name), 0, NULL, 0, NULL },
	{ "Display", TOK_STRING_X | TOK_INDIRECT, offsetof(RsWeapon, display), 0, NULL, 0, NULL },
	{ "Tags", TOK_STRING_X | TOK_INDIRECT, offsetof(RsWeapon, tags), 0, NULL, 0, NULL },
	{ "Expr", TOK_STRUCT_X | TOK_INDIRECT, offsetof(RsWeapon, expr), 0, parse_Expression, 0, NULL },
	{ "Gem", TOK_STRUCT_X | TOK_EARRAY | TOK_INDIRECT, offsetof(RsWeapon, gems), (intptr_t)sizeof(RsGem), parse_RsGem, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

// A dictionary "Rs<n>" of weapons with infos (display name and tags from
// the objects) and the references a test adds.
struct Search : testing::Test {
	std::string dict;
	StashTable table = nullptr;
	std::vector<RsWeapon *> weapons;
	void SetUp() override
	{
		// TearDown frees the weapons but doesn't unregister the dictionary, so each case takes a
		// fresh name and never meets the objects of an earlier one.
		static int count;
		dict = "Rs" + std::to_string(count++);
		// Both tables get their names and sizes before the dictionary that uses them is
		// registered.
		ParserSetTableInfoEx(parse_RsGem, sizeof(RsGem), "RsGem", NULL, __FILE__, 0);
		ParserSetTableInfoEx(parse_RsWeapon, sizeof(RsWeapon), "RsWeapon", NULL, __FILE__, 0);
		table = stashTableCreateWithStringKeys(16, StashDefault);
		ASSERT_NE(resRegisterDictionaryForStashTable(dict.c_str(), "Test", 0, table, parse_RsWeapon, __FILE__, __LINE__),
			nullptr);
	}
	void TearDown() override
	{
		// Gems and weapons came from new and are deleted the same way, the gems before the array
		// that lists them. The texts are left alone because they belong to the caller.
		for (RsWeapon *w : weapons) {
			exprDestroy(w->expr);
			for (int i = 0; i < eaSize(&w->gems); i++)
				delete w->gems[i];
			eaDestroy(&w->gems);
			delete w;
		}
	}
	// Keeps the pointers it is given without copying the texts, so arguments must outlive the
	// case, as string literals do. Each gem gets 1 carat, which the search on "RsGem.Carats"
	// counts on.
	RsWeapon *add(const char *name, const char *display, const char *tags, const char *expr = nullptr,
		std::vector<const char *> gems = {})
	{
		RsWeapon *w = new RsWeapon{(char *)name, (char *)display, (char *)tags, nullptr, nullptr};
		// Null means no expression at all, while an empty text still creates one.
		if (expr)
			w->expr = exprCreateFromString(expr, "defs/w.def");
		for (const char *g : gems)
			{
			RsGem *gem = new RsGem{(char *)g, 1};
			eaPush(&w->gems, gem);
		}
		weapons.push_back(w);
		// The object goes into the dictionary first, then its info is filled from the fields named
		// by the paths. The searches for display names and tags depend on that second step.
		resAddObject_StashTable(resGetDictionary(d()), name, w, NULL, table);
		resUpdateInfo(d(), name, parse_RsWeapon, w, ".Display", NULL, ".Tags", NULL, NULL, 0, 0);
		return w;
	}
	// The source must have been added before, since its info is looked up by name. The target is
	// only a pair of names and need not exist, as with "Ruby" in "RsGems".
	void ref(const char *from, const char *toDict, const char *to, ResourceReferenceType type)
	{
		resInfoAddReference(resGetInfo(d(), from), toDict, to, NULL, type, NULL);
	}
	const char *d() { return dict.c_str(); }
	// "Name/Type/ExtraData" per row, or "Name" when with is false.
	std::vector<std::string> run(int mode, const char *name, const char *details, bool withType = false,
		int request = 0, bool one = false)
	{
		ResourceSearchRequest req = {};
		req.SearchMode = mode;
		req.Type = (char *)d();
		req.Name = (char *)name;
		req.SearchDetails = (char *)details;
		req.Request = request;
		req.one_result = one;
		return rows(&req, withType, request);
	}
	std::vector<std::string> rows(ResourceSearchRequest *req, bool withType, int request = 0)
	{
		// The result belongs to this function. Its rows are copied into strings before it is
		// destroyed.
		ResourceSearchResult *res = continueResourceSearchRequest(req, nullptr);
		EXPECT_EQ(res->Request, request);
		std::vector<std::string> out;
		for (int i = 0; i < eaSize(&res->Rows); i++) {
			ResourceSearchResultRow *r = res->Rows[i];
			// The case's own dictionary is written as "T", because its real name changes with the
			// counter. Missing extra data shows as "-".
			std::string s = r->Name;
			if (withType)
				s += std::string("/") + (r->Type == std::string(d()) ? "T" : r->Type) + "/" +
					(r->ExtraData ? r->ExtraData : "-");
			EXPECT_NE(r->ResRef, nullptr);
			out.push_back(s);
		}
		StructDestroy(parse_ResourceSearchResult, res);
		return out;
	}
};

using Rows = std::vector<std::string>;

} // namespace

TEST_F(Search, ListingsReferencesAndUsage)
{
	add("Sword", "Long Sword", nullptr);
	add("Axe", "Axe", nullptr);
	add("Hammer", "Hammer", nullptr);
	add("Blade", "Blade", nullptr);
	ref("Sword", d(), "Blade", CHILD_OF);
	ref("Sword", "RsGems", "Ruby", CONTAINS);
	ref("Sword", d(), "Axe", REFERENCE_TO);
	ref("Axe", d(), "sword", REFERENCE_TO); // names meet without case
	ref("Hammer", d(), "Axe", REFERENCE_TO);
	// A second reference from Hammer to Axe with another type, so that one user yields two rows in
	// the usage search.
	ref("Hammer", d(), "Axe", CONTAINS);

	// Infos are kept in name order.
	EXPECT_EQ(run(SEARCH_MODE_LIST_ALL, nullptr, nullptr), (Rows{"Axe", "Blade", "Hammer", "Sword"}));
	// References come back in the order they were added and not by name. Ruby is listed although
	// its dictionary was never registered.
	EXPECT_EQ(run(SEARCH_MODE_LIST_REFERENCES, "Sword", nullptr, true, 7),
		(Rows{"Blade/T/Child", "Ruby/RsGems/Contains", "Axe/T/Uses"}));
	// Who uses Axe: one row per matching reference of each user.
	EXPECT_EQ(run(SEARCH_MODE_FIND_USAGE, "Axe", nullptr, true), (Rows{"Hammer/T/Uses", "Hammer/T/Contains", "Sword/T/Uses"}));
	// The users of Blade's user (Sword): Axe.
	EXPECT_EQ(run(SEARCH_MODE_FIND_USAGE_PARENT, "Blade", nullptr, true), (Rows{"Axe/T/Uses"}));
	// Missing things give nothing, with the request number kept.
	EXPECT_EQ(run(SEARCH_MODE_LIST_REFERENCES, "Nothing", nullptr, false, 41), Rows{});
	EXPECT_EQ(run(SEARCH_MODE_LIST_REFERENCES, nullptr, nullptr, false, 42), Rows{});
	EXPECT_EQ(run(SEARCH_MODE_FIND_USAGE, "Nothing", nullptr), Rows{});
	// An unregistered dictionary also gives an empty result, not a null one, since rows() reads
	// the result without a check.
	ResourceSearchRequest req = {};
	req.SearchMode = SEARCH_MODE_LIST_ALL;
	req.Type = (char *)"RsNoSuchDict";
	EXPECT_EQ(rows(&req, false), Rows{});
}

TEST(ResourceSearchTags, ParsingAndSubsets)
{
	const char **req = nullptr;
	// Spaces around a tag are trimmed, the empty piece between the commas is dropped and "A"
	// counts as a repeat of "a". Three tags remain in sorted order, with '!' ahead of the letters.
	tagParse(" a ,b,  !c ,, A", &req);
	ASSERT_EQ(eaSize(&req), 3);
	EXPECT_STREQ(req[0], "!c");
	EXPECT_STRCASEEQ(req[1], "a");
	EXPECT_STRCASEEQ(req[2], "b");
	// The same pointer as the pool's own, so the array doesn't own its texts and eaDestroy has
	// only the array to release.
	EXPECT_EQ(req[1], allocFindString("a")); // pooled
	// The required list asks for a and b and forbids c. Extra tags such as d do no harm, and case
	// and order don't matter: "a, C, b" fails on the C.
	struct {
		const char *tags;
		bool match;
	} cases[] = {
		{"b,a", true}, {"B, A, d", true}, {"a,b,c", false}, {"a", false}, {"a, C, b", false}, {"", false},
	};
	for (const auto &c : cases) {
		const char **tags = nullptr;
		tagParse(c.tags, &tags);
		EXPECT_EQ(tagMatchSubset(req, tags), c.match) << c.tags;
		eaDestroy(&tags);
	}
	eaDestroy(&req);
	// Only negations: any list without the tag, the empty one too.
	tagParse("!x", &req);
	// A null array stands for an empty list of tags.
	const char **none = nullptr;
	EXPECT_TRUE(tagMatchSubset(req, none));
	eaDestroy(&req);
	// A text longer than the buffer is cut, not overrun.
	std::string longText(3000, 'q');
	tagParse(longText.c_str(), &req);
	ASSERT_EQ(eaSize(&req), 1);
	// 3000 letters are cut to 1023.
	EXPECT_EQ(strlen(req[0]), 1023u);
	eaDestroy(&req);
}

TEST_F(Search, TagSearchesFiltersAndOneResult)
{
	add("Sword", "Sword", "fire, sharp");
	add("Axe", "Axe", "sharp");
	add("Club", "Club", nullptr);
	add("Torch", "Torch", "Fire,light,sharp");
	add("Wand", "Wand", "ice");
	EXPECT_EQ(run(SEARCH_MODE_TAGS, nullptr, "sharp"), (Rows{"Axe", "Sword", "Torch"}));
	// With a single result asked for, the first match in name order is returned.
	EXPECT_EQ(run(SEARCH_MODE_TAGS, nullptr, "sharp", false, 0, true), (Rows{"Axe"}));
	EXPECT_EQ(run(SEARCH_MODE_TAGS, nullptr, "sharp, !light"), (Rows{"Axe", "Sword"}));
	EXPECT_EQ(run(SEARCH_MODE_TAGS, nullptr, "FIRE,sharp"), (Rows{"Sword", "Torch"}));
	EXPECT_EQ(run(SEARCH_MODE_TAGS, nullptr, "!ice"), (Rows{"Axe", "Sword", "Torch"})); // untagged never match
	// No tag text at all finds nothing, not everything.
	EXPECT_EQ(run(SEARCH_MODE_TAGS, nullptr, nullptr), Rows{});

	ResourceSearchRequest req = {};
	req.SearchMode = SEARCH_MODE_TAGS;
	req.Type = (char *)d();
	req.SearchDetails = (char *)"sharp";
	// The filter returns true for an object to keep. Axe has the tag but is turned away here.
	req.pFilterCB = [](ResourceInfo *info, void *) { return strcmp(info->resourceName, "Axe") != 0; };
	EXPECT_EQ(rows(&req, false), (Rows{"Sword", "Torch"}));

	// Tag expressions.
	auto tag = [](const char *t) {
		// Nodes are made with StructCreate and own a copy of their text, because the whole tree is
		// later freed with StructDestroy.
		ResourceSearchRequestTags *n = (ResourceSearchRequestTags *)StructCreate(parse_ResourceSearchRequestTags);
		n->type = SEARCHTAGS_TAG;
		StructSetString(&n->strTag, t);
		return n;
	};
	// The new node takes over its children, so only the root of a tree is destroyed below.
	auto node = [](ResourceSearchRequestTagsType type, std::vector<ResourceSearchRequestTags *> kids) {
		ResourceSearchRequestTags *n = (ResourceSearchRequestTags *)StructCreate(parse_ResourceSearchRequestTags);
		n->type = type;
		for (auto *k : kids)
			eaPush(&n->Children, k);
		return n;
	};
	// An empty AND holds for each tagged object and an empty OR for none; Club has no tags and
	// appears in neither. In the first nested case Wand matches by "ice" and Torch by "fire" with
	// "light", while Sword has "fire" alone and stays out.
	struct {
		ResourceSearchRequestTags *expr;
		Rows want;
	} cases[] = {
		{node(SEARCHTAGS_AND, {}), {"Axe", "Sword", "Torch", "Wand"}},
		{node(SEARCHTAGS_OR, {}), {}},
		{tag("light"), {"Torch"}},
		{tag("unheardof"), {}},
		{node(SEARCHTAGS_OR, {tag("ice"), node(SEARCHTAGS_AND, {tag("fire"), tag("light")})}), {"Torch", "Wand"}},
		{node(SEARCHTAGS_AND, {tag("sharp"), node(SEARCHTAGS_OR, {tag("fire"), tag("ice")})}), {"Sword", "Torch"}},
	};
	ResourceSearchRequest creq = {};
	creq.SearchMode = SEARCH_MODE_TAGS_COMPLEX;
	creq.Type = (char *)d();
	for (auto &c : cases) {
		creq.TagsDetails = c.expr;
		EXPECT_EQ(rows(&creq, false), c.want);
		StructDestroy(parse_ResourceSearchRequestTags, c.expr);
	}
	// A missing expression finds nothing, unlike an empty AND.
	creq.TagsDetails = nullptr;
	EXPECT_EQ(rows(&creq, false), Rows{});
	// The per-frame clearing leaves the next search correct.
	resSearchClearTagCache();
	EXPECT_EQ(run(SEARCH_MODE_TAGS, nullptr, "ice"), (Rows{"Wand"}));
}

TEST_F(Search, DisplayNameExpressionAndFieldSearches)
{
	add("Sword", "Long Sword", nullptr, "GetLevel() > 3", {"red", "Deep Blue"});
	add("Swords", "SWORDS", nullptr, nullptr, {"green"});
	add("Key", "aXXb", nullptr, "Has(\"path\\to\\key\")");
	add("Blank", "", nullptr, "", {});
	// The text may stand anywhere in the display name and case is ignored, so it is found in "Long
	// Sword" and in "SWORDS".
	EXPECT_EQ(run(SEARCH_MODE_DISPLAY_NAMES, nullptr, "sword"), (Rows{"Sword", "Swords"}));
	// The star stands for the "XX" between the two letters.
	EXPECT_EQ(run(SEARCH_MODE_DISPLAY_NAMES, nullptr, "a*b"), (Rows{"Key"}));
	// An empty text finds nothing, not even the object whose display name is empty.
	EXPECT_EQ(run(SEARCH_MODE_DISPLAY_NAMES, nullptr, ""), Rows{});

	EXPECT_EQ(run(SEARCH_MODE_EXPRESSIONS, nullptr, "getlevel"), (Rows{"Sword"}));
	EXPECT_EQ(run(SEARCH_MODE_EXPRESSIONS, nullptr, "path/to"), (Rows{"Key"})); // slashes of either kind meet
	EXPECT_EQ(run(SEARCH_MODE_EXPRESSIONS, nullptr, "nowhere"), Rows{});

	// A field is named as table, dot and column, and its text is sought without case in each
	// object, nested gems included. "blue" is found in Sword's second gem, and "e" in "red" and
	// "green". Numbers are compared as text. A malformed or unknown name finds nothing.
	struct {
		const char *name, *text;
		Rows want;
	} fields[] = {
		{"RsGem.Color", "blue", {"Sword"}},
		{"RsGem.color", "e", {"Sword", "Swords"}},
		{"RsGem.Carats", "1", {"Sword", "Swords"}},
		{"RsWeapon.Display", "swords", {"Swords"}},
		{"RsGem.Weight", "1", {}},      // no such column
		{"RsNoTable.Color", "red", {}}, // no such table
		{"RsGem", "red", {}},           // no "."
		{"ResourceSearchResultRow.Name", "red", {}}, // a table none of the objects holds
	};
	for (const auto &f : fields)
		EXPECT_EQ(run(SEARCH_MODE_FIELD, f.name, f.text), f.want) << f.name;
	// At 1106 characters the name is far longer than a real one; it has to end in no match like
	// other unknown columns.
	std::string longName = "RsGem." + std::string(1100, 'c');
	EXPECT_EQ(run(SEARCH_MODE_FIELD, longName.c_str(), "red"), Rows{});
}

TEST_F(Search, CustomHandlersTakeOverTheirPair)
{
	add("Sword", "Sword", nullptr);
	// Static because the handlers are plain functions made from lambdas without captures and can't
	// reach locals.
	static int calls[2];
	auto first = [](ResourceSearchRequest *, ResourceSearchResult *res) {
		calls[0]++;
		ResourceSearchResultRow *r = (ResourceSearchResultRow *)StructCreate(parse_ResourceSearchResultRow);
		StructSetString(&r->Name, "Custom");
		// Rows from a handler need this too, because rows() checks it on each one.
		r->ResRef = (SearchItemDefRef *)StructCreate(parse_SearchItemDefRef);
		eaPush(&res->Rows, r);
	};
	auto second = [](ResourceSearchRequest *, ResourceSearchResult *) { calls[1]++; };
	// The lookup has to cope with a name that was never registered as a dictionary.
	EXPECT_EQ(findCustomSearchHandler(SEARCH_MODE_LIST_ALL, "RsNeverPooledDictionaryName"), nullptr);
	resRegisterCustomSearchHandler(SEARCH_MODE_LIST_ALL, d(), first);
	{
		// The second registration must raise the message and change nothing. The recorder lives
		// only in this block, around the one call expected to complain.
		HkAssertRecorder rec;
		resRegisterCustomSearchHandler(SEARCH_MODE_LIST_ALL, d(), second);
		EXPECT_EQ(rec.contains(("Custom Search Handler for List All of Type " + dict + " already registered!").c_str()), 1);
	}
	// Only the handler's row comes back, so it replaces the generic listing, which would have
	// returned Sword. The request number is still carried over.
	EXPECT_EQ(run(SEARCH_MODE_LIST_ALL, nullptr, nullptr, false, 5), (Rows{"Custom"}));
	EXPECT_EQ(calls[0], 1);
	EXPECT_EQ(calls[1], 0);
	// Another mode of the same dictionary is the generic search.
	EXPECT_EQ(run(SEARCH_MODE_DISPLAY_NAMES, nullptr, "wor"), (Rows{"Sword"}));
}

// Gathers the tags of all objects without repeats: "sharp" and "SHARP" become one. The sorted list
// is followed by the same tags in the same order with '!' in front, so three tags give six
// entries.
TEST_F(Search, CollectedTagsAreOrderedThenNegated)
{
	add("Sword", "Sword", "sharp, Fire");
	add("Axe", "Axe", "SHARP,blunt");
	add("Club", "Club", nullptr);
	const char **tags = nullptr;
	resDictCollectTags(resGetDictionary(d()), &tags);
	// Pooled texts keep the spelling pooled first: compare without case.
	std::vector<std::string> got;
	for (int i = 0; i < eaSize(&tags); i++) {
		std::string t = tags[i];
		for (char &c : t)
			c = (char)tolower((unsigned char)c);
		got.push_back(t);
	}
	EXPECT_EQ(got, (std::vector<std::string>{"blunt", "fire", "sharp", "!blunt", "!fire", "!sharp"}));
	// Releases the array, as with the lists from tagParse.
	eaDestroy(&tags);
}

// The modes are written to text by their long names, so a changed name would no longer match text
// already stored.
TEST(ResourceSearchStructs, ModeNamesAsStored)
{
	EXPECT_STREQ(StaticDefineIntRevLookup(ResourceSearchModeEnum, SEARCH_MODE_FIND_USAGE_PARENT),
		"Find Usage of Resource Parent");
	ResourceSearchRequest *req = (ResourceSearchRequest *)StructCreate(parse_ResourceSearchRequest);
	req->SearchMode = SEARCH_MODE_FIELD;
	StructSetString(&req->Name, "RsGem.Color");
	char *text = nullptr;
	// The mode names contain spaces, and this flag allows them in the written text.
	ParserWriteText(&text, parse_ResourceSearchRequest, req, WRITETEXTFLAG_SPACES_OK_IN_ENUMS, 0, 0, 0, 0, NULL);
	EXPECT_NE(std::string(text).find("Search a Field"), std::string::npos) << text;
	estrDestroy(&text);
	StructDestroy(parse_ResourceSearchRequest, req);
}
