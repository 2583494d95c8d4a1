// Legal resource names, keys and scopes, their repair and the file names
// made of them.
#include "hk_test.h"
#include "hk_parserenv.h"

#include <stddef.h>

#include <string>
#include <vector>

#include "ResourceInfo.h"
#include "ResourceLoading.h"
#include "ResourceNames.h"
#include "earray.h"
#include "estring.h"
#include "faststring.h"
#include "file.h"
#include "hk_asserthook.h"
#include "memtrack.h"
#include "parsetable.h"
#include "parsetableinfo.h"
#include "stashtable.h"
#include "stringcache.h"

namespace {

// Table-driven tests feed the name, key, scope and file name functions one row at a time and
// compare each result with the row's expectation. ScopeItem is never instantiated: its table only
// gives the scope-list dictionary a record type. NamesEnv registers that table before the first
// test, and fixed() turns a repair function's estring output into a value that can be compared.
// Name spaces are shared by the whole process, so a test that creates one removes it at its end.
struct ScopeItem {
	char *name;
};
// clang-format off
ParseTable parse_ScopeItem[] = {
	{ "ScopeItem", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(ScopeItem), 0, NULL, 0, NULL },
	{ "name", TOK_STRING_X | TOK_INDIRECT | TOK_KEY, offsetof(ScopeItem, name), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

struct NamesEnv : testing::Environment {
	void SetUp() override
	{
		hkParserTestSetUp();
		ParserSetTableInfoEx(parse_ScopeItem, sizeof(ScopeItem), "ScopeItem", NULL, __FILE__, 0);
	}
};
// GoogleTest owns and deletes the environment; the constant exists so that registration happens
// during static initialisation, before the tests are run.
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new NamesEnv);

// An output left NULL comes back as "", so callers need *result to tell "nothing to repair" from
// repaired text.
std::string fixed(int (*fix)(const char *, char **), const char *text, int *result)
{
	char *out = NULL;
	*result = fix(text, &out);
	std::string s = out ? out : "";
	estrDestroy(&out);
	return s;
}

} // namespace

TEST(ResourceNames, NamesAndTheirReasons)
{
	resNameSpaceGetOrCreate("knownns");
	// One character over the limit: the row that starts at c_str() + 1 is 1023 long and legal.
	std::string longName(1024, 'a');
	struct Case {
		const char *name;
		const char *reason; // null: legal
		// Only production mode checks that a name space exists: "otherns:Fire" is legal with 0 and
		// refused with 1, while "knownns:Fire" passes with 1 because it was created above.
		int production;
	} cases[] = {
		{"Fire_Ball-2.b", nullptr, 0},
		{nullptr, "Name is NULL", 0},
		{"", "Name is NULL", 0},
		{longName.c_str(), "Name too long", 0},
		{longName.c_str() + 1, nullptr, 0},
		{"_fire", "First character must be alphanumeric", 0},
		{"fire\tball", "Name contains TAB character", 0},
		{"fire ball", "Name contains invalid character", 0},
		{"fire/ball", "Name contains invalid character", 0},
		{"knownns:Fire", nullptr, 1},
		{"knownns:_Fire", "First character must be alphanumeric", 0},
		{"otherns:Fire", nullptr, 0},
		{"otherns:Fire", "Invalid namespace", 1},
	};
	for (const Case &c : cases) {
		fileSetForceProductionMode(c.production);
		char *why = NULL;
		int ok = resIsValidName(c.name, &why);
		// The mode is process-wide, so the row's value is replaced right after the one call that
		// needs it.
		fileSetForceProductionMode(-1);
		// A std::string can't be built from null, and the cut at 20 keeps the long names out of
		// failure messages.
		std::string label = c.name ? std::string(c.name).substr(0, 20) : "null";
		EXPECT_EQ(ok, c.reason == nullptr) << label;
		EXPECT_EQ(why ? std::string(why) : "", c.reason ? c.reason : "") << label;
		estrDestroy(&why);
	}
	struct Key {
		const char *name;
		int ok;
	} keys[] = {{"Msg.Hello_World", 1}, {"Msg:it's a-key", 1}, {"", 0}, {nullptr, 0}, {" lead", 0}, {"a/b", 0}, {"a\tb", 0}};
	// Keys are looser than names: an inner space or apostrophe passes, while a leading space, a
	// slash, a tab or empty text does not.
	for (const Key &k : keys)
		EXPECT_EQ(resIsValidKeyName(k.name), k.ok) << (k.name ? k.name : "null");
	resNameSpaceRemove("knownns");
}

TEST(ResourceNames, Scopes)
{
	resNameSpaceGetOrCreate("scopens");
	struct Case {
		const char *scope;
		// ok is for resIsValidScope, key for the looser resIsValidKeyScope. "nons:a/b" fails only
		// the first, as nobody created its name space; an empty segment as in "a//b" fails both.
		int ok, key;
	} cases[] = {
		{nullptr, 1, 1},       {"", 1, 1},         {"a b/c", 1, 1},      {"_a/b.c-d", 1, 1},   {"a//b", 0, 0},
		{"a/", 0, 0},          {"a /b", 0, 0},     {"a ", 0, 0},         {"/a", 0, 0},         {" a", 0, 0},
		{"a/-b", 0, 0},        {"a'b", 0, 1},      {"a:b/c", 0, 1},      {"scopens:a/b", 1, 1}, {"nons:a/b", 0, 1},
		{"scopens:a//b", 0, 0},
	};
	for (const Case &c : cases) {
		const char *label = c.scope ? c.scope : "null";
		EXPECT_EQ(resIsValidScope(c.scope), c.ok) << label;
		EXPECT_EQ(resIsValidKeyScope(c.scope), c.key) << label;
	}
	resNameSpaceRemove("scopens");
}

TEST(ResourceNames, RepairsWriteOnlyWhatWasIllegal)
{
	struct Case {
		int (*fix)(const char *, char **);
		const char *text;
		int changed;
		const char *out;
	} cases[] = {
		{resFixName, "Fire", 0, ""},
		{resFixName, "_x y", 1, "A_x_y"},
		{resFixName, "fire\tball!", 1, "fire_ball_"},
		{resFixName, "", 1, "Empty"},
		{resFixName, "somens:_x", 1, "somens:A_x"},
		{resFixScope, "a b/c", 0, ""},
		{resFixScope, "a//b", 1, "a/b"},
		{resFixScope, "a  b/", 1, "a b"},
		{resFixScope, "-a/*b/c ", 1, "_a/_b/c"},
		{resFixScope, "a/ b//", 1, "a/_b"},
	};
	for (const Case &c : cases) {
		int changed = -1;
		std::string out = fixed(c.fix, c.text, &changed);
		EXPECT_EQ(changed, c.changed) << c.text;
		EXPECT_EQ(out, c.out) << c.text;
	}
	// A name that is too long is not cut short but replaced by "Empty", just like an empty one.
	std::string tooLong(1024, 'x');
	int changed = 0;
	EXPECT_EQ(fixed(resFixName, tooLong.c_str(), &changed), "Empty");
	EXPECT_EQ(changed, 1);
}

TEST(ResourceNames, FileNamesFromFolderScopeAndName)
{
	struct Case {
		// In the last row "myns:" is taken off both scope and name and appears once, in front, as
		// "ns/myns/"; the backslash in the folder becomes a slash.
		const char *folder, *scope, *name, *want;
	} cases[] = {
		{"defs/powers", "Fire/Big", "Ball", "defs/powers/Fire/Big/Ball.power"},
		{"defs/powers/", "", "Ball", "defs/powers/Ball.power"},
		{nullptr, nullptr, nullptr, "NoName.power"},
		{"defs\\powers", "myns:Fire", "myns:Ball", "ns/myns/defs/powers/Fire/Ball.power"},
	};
	for (const Case &c : cases) {
		char *out = NULL;
		resMakeFileName(&out, c.folder, c.scope, c.name, "power");
		EXPECT_STREQ(out, c.want) << c.want;
		estrDestroy(&out);
	}
	HkAssertRecorder rec;
	resMakeFileName(nullptr, "defs", "", "Ball", "power");
	char *out = NULL;
	resMakeFileName(&out, "defs", "", "Ball", nullptr);
	// One assertion per call: the first lacks the output string, the second the extension, and a
	// single condition covers both.
	EXPECT_EQ(rec.asserts(), 2);
	EXPECT_STREQ(rec.last().msg, "estr && pcExtension");
	estrDestroy(&out);

	const char *pooled = nullptr;
	EXPECT_TRUE(resFixFilename(&pooled, "defs", "a  b//", "Ball", "power"));
	EXPECT_STRCASEEQ(pooled, "defs/a b/Ball.power");
	const char *before = pooled;
	EXPECT_FALSE(resFixFilename(&pooled, "defs", "a b", "BALL", "POWER")) << "the same name in another case";
	// The pointer itself must not change: a path that differs only in case counts as already
	// right.
	EXPECT_EQ(pooled, before);
	EXPECT_TRUE(resFixFilename(&pooled, "defs", "c", "Ball", "power"));
	EXPECT_STRCASEEQ(pooled, "defs/c/Ball.power");
}

TEST(ResourceNames, ScopeListIsDistinctAndSorted)
{
	StashTable table = stashTableCreateWithStringKeys(8, StashDefault);
	ASSERT_NE(resRegisterDictionaryForStashTable("ScopeRunes", "Test", 0, table, parse_ScopeItem, __FILE__, __LINE__),
		nullptr);
	char **scopes = nullptr;
	eaPush(&scopes, strdup("stale"));
	resGetScopeList("NoSuchScopeDictionary", &scopes);
	EXPECT_EQ(eaSize(&scopes), 0) << "the caller's list is emptied";
	ResourceDictionaryInfo *info = resDictGetInfo("ScopeRunes");
	ASSERT_NE(info, nullptr);
	const char *given[] = {"fire/big", "Air", "FIRE/BIG", nullptr, "earth"};
	for (int i = 0; i < 5; i++) {
		// The infos go straight into the dictionary's info array and the stash table stays empty,
		// so the scopes can come only from the infos.
		ResourceInfo *ri = (ResourceInfo *)hkCalloc(1, sizeof(ResourceInfo));
		ri->resourceName = allocAddString(("r" + std::to_string(i)).c_str());
		ri->resourceScope = given[i] ? allocAddString(given[i]) : nullptr;
		eaPush(&info->ppInfos, ri);
	}
	resGetScopeList("ScopeRunes", &scopes);
	std::vector<std::string> got;
	for (int i = 0; i < eaSize(&scopes); i++)
		got.push_back(scopes[i]);
	// Five infos give three scopes: "FIRE/BIG" folds into "fire/big" and the null scope adds no
	// entry.
	ASSERT_EQ(got.size(), 3u);
	EXPECT_STRCASEEQ(got[0].c_str(), "Air");
	EXPECT_STRCASEEQ(got[1].c_str(), "earth");
	EXPECT_STRCASEEQ(got[2].c_str(), "fire/big");
	// The caller owns the strings as well as the array, and must free them while the array can
	// still be walked.
	for (int i = 0; i < eaSize(&scopes); i++)
		hkFree(scopes[i]);
	eaDestroy(&scopes);
}
