// Resource dictionaries: registration rules and the calls through the
// callbacks.
#include "hk_test.h"

#include <stddef.h>

#include <map>
#include <string>

#include "ResourceInfo.h"
#include "earray.h"
#include "hk_asserthook.h"
#include "parsetable.h"
#include "parsetableinfo.h"
#include "stashtable.h"
#include "stringcache.h"

namespace {

const char *g_items[] = {"alpha", "beta"};

void *getItem(const void *key, const char *name, void *ud)
{
	for (const char *&s : g_items)
		if (std::string(s) == name)
			return (void *)&s;
	return nullptr;
}

int countItems(const void *, void *ud, int) { return *(int *)ud; }

} // namespace

TEST(ResourceInfo, RegistrationRulesAndCallbacks)
{
	Earray_InitSystem();
	static int count = 2;
	ResourceDictionary *d = resRegisterDictionary("RiTestDict", "Test", 0, NULL, getItem, NULL, NULL, countItems, NULL,
		NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, &count, __FILE__, __LINE__);
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(resGetDictionary("ritestdict"), d);
	EXPECT_EQ(resGetObject("RiTestDict", "beta"), (void *)&g_items[1]);
	EXPECT_EQ(resGetObject("RiTestDict", "gamma"), nullptr);
	EXPECT_EQ(resGetObject("NoSuchDict", "beta"), nullptr);
	EXPECT_EQ(resGetNumObjects("RiTestDict"), 2);
	EXPECT_EQ(resGetNumObjects("NoSuchDict"), 0);
	ResourceIterator it = {};
	EXPECT_FALSE(resInitIterator("RiTestDict", &it)); // no iteration callbacks
	EXPECT_EQ(it.pDict, d);
	const char *name;
	void *obj;
	EXPECT_FALSE(resIteratorGetNext(&it, &name, &obj));

	HkAssertRecorder rec;
	std::string longName(65, 'n');
	const char *bad[] = {NULL, "", longName.c_str()};
	for (const char *b : bad) {
		rec.clear();
		EXPECT_EQ(resRegisterDictionary(b, "Test", 0, NULL, getItem, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
					  NULL, NULL, NULL, NULL, NULL, NULL, __FILE__, __LINE__),
			nullptr);
		ASSERT_EQ(rec.countKind(HK_RAISED_FATAL_ASSERT), 1);
		EXPECT_STREQ(rec.last().text, "Invalid name for Global Object Dictionary");
	}
	rec.clear();
	EXPECT_EQ(resRegisterDictionary("RiNoGet", "Test", 0, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
				  NULL, NULL, NULL, NULL, NULL, NULL, __FILE__, __LINE__),
		nullptr);
	ASSERT_EQ(rec.countKind(HK_RAISED_FATAL_ASSERT), 1);
	EXPECT_STREQ(rec.last().expr, "pGetObjectCB");
	EXPECT_STREQ(rec.last().text, "Can't register Resource Dictionary RiNoGet without get object callback");
	EXPECT_EQ(resGetDictionary("RiNoGet"), nullptr);
	// 64 characters are allowed.
	std::string name64(64, 'm');
	EXPECT_NE(resRegisterDictionary(name64.c_str(), "Test", 0, NULL, getItem, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
				  NULL, NULL, NULL, NULL, NULL, NULL, NULL, __FILE__, __LINE__),
		nullptr);
}

namespace {

// Every (name, object) the dictionary's iteration hands out.
std::map<std::string, void *> iterateAll(const char *dictName)
{
	std::map<std::string, void *> seen;
	ResourceIterator it = {};
	EXPECT_TRUE(resInitIterator(dictName, &it));
	const char *name;
	void *obj;
	while (resIteratorGetNext(&it, &name, &obj))
		EXPECT_TRUE(seen.emplace(name, obj).second) << "handed out twice: " << name;
	resFreeIterator(&it);
	return seen;
}

} // namespace

TEST(ResourceInfo, StashTableVariantOverStringKeys)
{
	Earray_InitSystem();
	StashTable table = stashTableCreateWithStringKeys(8, StashDefault);
	int a = 1, b = 2, c = 3;
	stashAddPointer(table, "Alpha", &a, false);
	ResourceDictionary *d =
		resRegisterDictionaryForStashTable("RiStashStrings", "Test", 0, table, NULL, __FILE__, __LINE__);
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(resGetObject("RiStashStrings", "Alpha"), &a);
	EXPECT_EQ(resGetObject("RiStashStrings", "alpha"), &a) << "the table's own comparison";
	EXPECT_EQ(resGetObject("RiStashStrings", "Beta"), nullptr);
	EXPECT_EQ(resGetNumObjects("RiStashStrings"), 1);

	// Add through the dictionary's operation: the key outlives the caller's
	// text, and the table stays the caller's.
	{
		std::string name = "Beta";
		EXPECT_TRUE(resAddObject_StashTable(d, name.c_str(), &b, NULL, table));
		name.assign("XXXX");
	}
	void *found = nullptr;
	EXPECT_TRUE(stashFindPointer(table, "Beta", &found));
	EXPECT_EQ(found, &b);
	EXPECT_EQ(resGetNumObjects("RiStashStrings"), 2);
	// Adding a present name replaces its object.
	EXPECT_TRUE(resAddObject_StashTable(d, "Alpha", &c, &a, table));
	EXPECT_EQ(resGetObject("RiStashStrings", "Alpha"), &c);
	EXPECT_EQ(resGetNumObjects("RiStashStrings"), 2);
	EXPECT_EQ(iterateAll("RiStashStrings"), (std::map<std::string, void *>{{"Alpha", &c}, {"Beta", &b}}));

	EXPECT_TRUE(resRemoveObject_StashTable(d, "alpha", NULL, table));
	EXPECT_FALSE(resRemoveObject_StashTable(d, "alpha", NULL, table)) << "already gone";
	EXPECT_EQ(resGetObject("RiStashStrings", "Alpha"), nullptr);
	EXPECT_EQ(resGetNumObjects("RiStashStrings"), 1);
	EXPECT_EQ(iterateAll("RiStashStrings"), (std::map<std::string, void *>{{"Beta", &b}}));

	// An empty table iterates nothing.
	EXPECT_TRUE(resRemoveObject_StashTable(d, "Beta", NULL, table));
	EXPECT_TRUE(iterateAll("RiStashStrings").empty());
	stashTableDestroy(table);
}

TEST(ResourceInfo, StashTableVariantOverIntegerKeys)
{
	Earray_InitSystem();
	StashTable table = stashTableCreateInt(8);
	int twelve = 12, big = 7;
	stashIntAddPointer(table, 12, &twelve, false);
	ResourceDictionary *d =
		resRegisterDictionaryForStashTable("RiStashInts", "Test", 0, table, NULL, __FILE__, __LINE__);
	ASSERT_NE(d, nullptr);
	struct {
		const char *name;
		void *expected;
	} cases[] = {{"12", &twelve}, {"12a", nullptr}, {"a12", nullptr}, {"", nullptr}, {"-12", nullptr}, {"13", nullptr},
		{"4294967308", nullptr} /* 2^32 + 12 */};
	for (auto &cs : cases)
		EXPECT_EQ(resGetObject("RiStashInts", cs.name), cs.expected) << cs.name;

	EXPECT_TRUE(resAddObject_StashTable(d, "4000000000", &big, NULL, table));
	EXPECT_FALSE(resAddObject_StashTable(d, "x7", &big, NULL, table)) << "not a number: nothing entered";
	EXPECT_EQ(resGetNumObjects("RiStashInts"), 2);
	EXPECT_EQ(iterateAll("RiStashInts"), (std::map<std::string, void *>{{"12", &twelve}, {"4000000000", &big}}))
		<< "integer keys are named with %u";
	EXPECT_FALSE(resRemoveObject_StashTable(d, "12b", NULL, table));
	EXPECT_TRUE(resRemoveObject_StashTable(d, "12", NULL, table));
	EXPECT_EQ(resGetNumObjects("RiStashInts"), 1);
	stashTableDestroy(table);
}

TEST(ResourceInfo, StashTableVariantOverPooledNameAddresses)
{
	Earray_InitSystem();
	StashTable table = stashTableCreateAddress(8);
	int v = 5;
	ResourceDictionary *d =
		resRegisterDictionaryForStashTable("RiStashAddresses", "Test", 0, table, NULL, __FILE__, __LINE__);
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(resGetObject("RiStashAddresses", "RiNeverPooledName"), nullptr);
	EXPECT_TRUE(resAddObject_StashTable(d, "RiPooledKey", &v, NULL, table));
	EXPECT_TRUE(stashAddressFindPointer(table, allocFindString("RiPooledKey"), NULL)) << "keyed by the pooled copy";
	EXPECT_EQ(resGetObject("RiStashAddresses", "RiPooledKey"), &v);
	EXPECT_EQ(iterateAll("RiStashAddresses"), (std::map<std::string, void *>{{"RiPooledKey", &v}}));
	EXPECT_TRUE(resRemoveObject_StashTable(d, "RiPooledKey", NULL, table));
	EXPECT_EQ(resGetNumObjects("RiStashAddresses"), 0);
	stashTableDestroy(table);
}

namespace {

struct RiKeyed {
	char *name; // key
	int value;
};
// clang-format off
ParseTable parse_RiKeyed[] = {
	{ "RiKeyed", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(RiKeyed), 0, NULL, 0, NULL },
	{ "name",    TOK_STRING_X | TOK_INDIRECT | TOK_KEY, offsetof(RiKeyed, name), 0, NULL, 0, NULL },
	{ "value",   TOK_INT_X, offsetof(RiKeyed, value), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

int validateNothing(int, void *, void *, void *) { return 1; }
void requestNothing(const char *, const char *, void *) {}

} // namespace

TEST(ResourceInfo, EArrayVariantFollowsTheCallersVariable)
{
	Earray_InitSystem();
	ParserSetTableInfo(parse_RiKeyed, sizeof(RiKeyed), "RiKeyed", NULL, __FILE__);
	RiKeyed a = {(char *)"Alpha", 1}, b = {(char *)"Beta", 2};
	RiKeyed **list = nullptr;
	ResourceDictionary *d =
		resRegisterDictionaryForEArray("RiEArray", "System", 0, (void ***)&list, parse_RiKeyed, __FILE__, __LINE__);
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(resGetNumObjects("RiEArray"), 0);
	EXPECT_TRUE(iterateAll("RiEArray").empty());
	// The array is created and grown after the registration.
	eaPush(&list, &a);
	eaPush(&list, nullptr); // a hole is skipped
	eaPush(&list, &b);
	EXPECT_EQ(resGetNumObjects("RiEArray"), 3);
	EXPECT_EQ(resGetObject("RiEArray", "beta"), &b) << "keys compare without case";
	EXPECT_EQ(resGetObject("RiEArray", "Gamma"), nullptr);
	EXPECT_EQ(iterateAll("RiEArray"), (std::map<std::string, void *>{{"Alpha", &a}, {"Beta", &b}}));
	EXPECT_EQ(resDictGetParseTable("RiEArray"), parse_RiKeyed);
	eaDestroy(&list);

	HkAssertRecorder rec;
	EXPECT_EQ(resRegisterDictionaryForEArray("RiEArrayNull", "System", 0, NULL, parse_RiKeyed, __FILE__, __LINE__),
		nullptr);
	EXPECT_EQ(rec.count(), 1);
	EXPECT_EQ(resGetDictionary("RiEArrayNull"), nullptr);
}

TEST(ResourceInfo, RecordedSettingsReadBack)
{
	Earray_InitSystem();
	StashTable table = stashTableCreateWithStringKeys(8, StashDefault);
	ASSERT_NE(resRegisterDictionaryForStashTable("RiSettings", "Test", 0, table, parse_RiKeyed, __FILE__, __LINE__),
		nullptr);
	ASSERT_NE(resRegisterDictionaryForStashTable("RiSettingsNoTable", "Test", 0, table, NULL, __FILE__, __LINE__),
		nullptr);
	const ResourceDictionarySettings *s = resDictGetSettings("RiSettings");
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(resDictGetSettings("NoSuchDict"), nullptr);
	EXPECT_STREQ(resDictGetItemDisplayName("RiSettings"), "RiSettings");
	EXPECT_STREQ(resDictGetItemDisplayNamePlural("RiSettings"), "RiSettings");

	resDictSetDisplayNames("RiSettings", "Setting", "Settings", "System");
	EXPECT_STREQ(resDictGetItemDisplayName("risettings"), "Setting");
	EXPECT_STREQ(resDictGetItemDisplayNamePlural("RiSettings"), "Settings");
	EXPECT_STREQ(resDictGetInfo("RiSettings")->pDictCategoryName, "System");
	resDictSetInfoFields("RiSettings", ".Name", ".Scope", NULL, ".Notes", NULL);
	const char *fields[5] = {".Name", ".Scope", NULL, ".Notes", NULL};
	for (int i = 0; i < 5; i++)
		EXPECT_STREQ(s->infoFields[i], fields[i]) << i;
	resDictSetValidateCallback("RiSettings", validateNothing);
	EXPECT_EQ(s->pValidateCB, validateNothing);
	resDictProvideMissingData("RiSettings");
	resDictRequestMissingData("RiSettings", 100, 0, requestNothing);
	resDictRequireEditingModeToProvideMissing("RiSettings");
	EXPECT_TRUE(s->bProvideMissingData && s->bRequestMissingData && s->bRequireEditingModeToProvideMissing);
	EXPECT_EQ(s->pRequestMissingCB, requestNothing);

	// Second settings, unknown dictionaries and a dictionary without a field
	// table are assertions that change nothing.
	struct Case {
		void (*call)();
		const char *text;
	} cases[] = {
		{[] { resDictSetDisplayName("RiSettings", "X", "Xs", NULL); },
			"Can't set display name for already set dictionary"},
		{[] { resDictSetDisplayName("NoSuchDict", "X", "Xs", NULL); }, "Can't set display name for invalid dictionary"},
		{[] { resDictProvideMissingData("RiSettings"); },
			"Invalid dictionary specified to provide missing data... must be self-defining, and not already providing"},
		{[] { resDictRequestMissingData("RiSettings", 1, 0, NULL); },
			"Invalid dictionary specified to request missing data... must be self-defining and not already requesting"},
		{[] { resDictRequireEditingModeToProvideMissing("RiSettings"); },
			"Invalid dictionary specified to provide missing data... must be self-defining, and not already requiring"},
		{[] { resDictProvideMissingData("RiSettingsNoTable"); },
			"Invalid dictionary specified to provide missing data... must have parse table"},
		{[] { resDictRequestMissingData("RiSettingsNoTable", 1, 0, NULL); },
			"Invalid dictionary specified to request missing data... must have parse table"},
	};
	for (const Case &c : cases) {
		HkAssertRecorder rec;
		c.call();
		ASSERT_EQ(rec.count(), 1) << c.text;
		EXPECT_STREQ(rec.last().text, c.text);
	}
	EXPECT_STREQ(resDictGetItemDisplayName("RiSettings"), "Setting");
	EXPECT_EQ(s->pRequestMissingCB, requestNothing);
	const ResourceDictionarySettings *plain = resDictGetSettings("RiSettingsNoTable");
	ASSERT_NE(plain, nullptr);
	EXPECT_FALSE(plain->bProvideMissingData || plain->bRequestMissingData);

	// The information record lists names.
	resDictInfoGetOrCreateResource(resDictGetInfo("RiSettings"), "Listed");
	EXPECT_TRUE(resDictInfoHasName("RiSettings", "listed"));
	EXPECT_FALSE(resDictInfoHasName("RiSettings", "Unlisted"));
	EXPECT_FALSE(resDictInfoHasName("NoSuchDict", "Listed"));
	resDictInfoRemoveResource(resDictGetInfo("RiSettings"), "Listed");
	stashTableDestroy(table);
}

// ---- the RefDict variant ----------------------------------------------------------------

#include <vector>

#include "ReferenceSystem.h"
#include "ReferenceSystem_h_ast.h"

namespace {
std::vector<void *> gRiDestroyed;
void riCountDestroy(ParseTable *, void *structptr) { gRiDestroyed.push_back(structptr); }
} // namespace

// A resource reference dictionary gets its resource dictionary through the
// hooks the reference system installs when it starts; get, count and iterate go to the referents; a replacement
// keeps every handle on the new object and destroys the old one.
TEST(ResourceInfo, RefDictVariantAndReplacement)
{
	Earray_InitSystem();
	RefSystemStructDestroyer saved = RefSystem_GetStructDestroyer();
	RefSystem_SetStructDestroyer(riCountDestroy);
	gRiDestroyed.clear();

	DictionaryHandle h =
		RefSystem_RegisterDictionary("RiRefDict", 0, parse_NamedStashTableSize, 0, 0, "RiOldName", __FILE__, __LINE__);
	ASSERT_GT(h, 0);
	ResourceDictionary *d = resGetDictionary("RiRefDict");
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(resGetDictionary((const char *)(uintptr_t)h), d); // by handle too
	EXPECT_EQ(RefSystem_GetResourceDictionary("RiRefDict"), (void *)d);
	EXPECT_EQ(resDictGetParseTable("RiRefDict"), parse_NamedStashTableSize);
	ASSERT_NE(resDictGetInfo("RiRefDict"), nullptr);
	EXPECT_EQ(resDictGetInfo("RiRefDict")->bBrowsable, 1);
	EXPECT_STREQ(resDictGetInfo("RiRefDict")->pDictCategoryName, "RefDict");

	static int a, b, a2;
	EXPECT_TRUE(resAddObject_Ref(d, "a", &a, NULL, NULL));
	EXPECT_TRUE(resAddObject_Ref(d, "b", &b, NULL, NULL));
	EXPECT_EQ(resGetObject("RiRefDict", "a"), &a);
	EXPECT_EQ(resGetObject("RiRefDict", "missing"), nullptr);
	EXPECT_EQ(resGetNumObjects("RiRefDict"), 2);

	std::map<std::string, void *> seen;
	ResourceIterator it = {};
	ASSERT_TRUE(resInitIterator("RiRefDict", &it));
	const char *name;
	void *obj;
	while (resIteratorGetNext(&it, &name, &obj))
		seen[name] = obj;
	resFreeIterator(&it);
	EXPECT_EQ(seen, (std::map<std::string, void *>{{"a", &a}, {"b", &b}}));

	RefHandle ha = NULL, hb = NULL;
	ASSERT_TRUE(RefSystem_SetHandleFromStringWithReason("RiRefDict", "a", &ha, "test"));
	ASSERT_TRUE(RefSystem_SetHandleFromStringWithReason("RiRefDict", "a", &hb, "test"));
	EXPECT_TRUE(resAddObject_Ref(d, "a", &a2, &a, NULL));
	EXPECT_EQ(ha, (RefHandle)&a2);
	EXPECT_EQ(hb, (RefHandle)&a2);
	EXPECT_EQ(resGetObject("RiRefDict", "a"), &a2);
	EXPECT_EQ(gRiDestroyed, std::vector<void *>{&a});
	EXPECT_EQ(resGetNumObjects("RiRefDict"), 2);

	// Removal: handles keep the name without an object.
	EXPECT_TRUE(resRemoveObject_Ref(d, "a", &a2, NULL));
	EXPECT_EQ(resGetObject("RiRefDict", "a"), nullptr);
	EXPECT_EQ(ha, (RefHandle)(intptr_t)1);
	EXPECT_STREQ(RefSystem_StringFromHandle(&ha), "a");
	EXPECT_EQ(resGetNumObjects("RiRefDict"), 1);

	RefSystem_RemoveHandleWithReason(&ha, "test");
	RefSystem_RemoveHandleWithReason(&hb, "test");
	RefSystem_SetStructDestroyer(saved);
}

TEST(ResourceInfo, NameSpaceSyntax)
{
	struct {
		const char *name, *ns, *base;
		int has;
	} cases[] = {
		{"Ab:/Cd", "Ab", "Cd", 1},
		{"Ab:Cd", "Ab", "Cd", 1},
		{"Ab://Cd", "Ab", "/Cd", 1}, // only one "/" is dropped
		{"ns/Ab/Cd", "Ab", "Cd", 1},
		{"ns/Ab//Cd", "Ab", "Cd", 1},
		{"Ns/Ab/Cd", "Ab", "Cd", 1}, // pooled paths may come back in another case
		{"Ab::Cd", "", "Ab::Cd", 0},
		{"Plain", "", "Plain", 0},
		{"ns/NoSecond", "", "ns/NoSecond", 0},
		{"", "", "", 0},
	};
	for (const auto &c : cases) {
		char ns[32] = "junk", base[32] = "junk";
		EXPECT_EQ(resExtractNameSpace(c.name, ns, sizeof ns, base, sizeof base), c.has) << c.name;
		EXPECT_STREQ(ns, c.ns) << c.name;
		EXPECT_STREQ(base, c.base) << c.name;
	}
	char ns[8] = "x", base[8] = "x";
	EXPECT_FALSE(resExtractNameSpace(NULL, ns, sizeof ns, base, sizeof base));
	EXPECT_STREQ(ns, "");
	EXPECT_STREQ(base, "");
}
