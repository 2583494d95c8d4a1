// Resource dictionaries: registration rules and the calls through the
// callbacks.
#include "hk_test.h"

#include <stddef.h>

#include <algorithm>
#include <map>
#include <string>

#include "ResourceInfo.h"
#include "earray.h"
#include "estring.h"
#include "hk_asserthook.h"
#include "parsetable.h"
#include "parsetableinfo.h"
#include "stashtable.h"
#include "stringcache.h"

namespace {

// An object in these tests is the address of a slot in this array, not the string in it. Lookups
// are therefore compared with &g_items[1] and the like.
const char *g_items[] = {"alpha", "beta"};

// The smallest callback a dictionary accepts, used wherever a test needs a registered dictionary
// but not its objects. It compares exactly, so case matters here unlike in the name of the
// dictionary.
void *getItem(const void *key, const char *name, void *ud)
{
	// The loop variable must be a reference: a copy would make &s the address of a local that is
	// gone after the return, and no longer that of the array slot.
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
	// The dictionary keeps the address of this variable as user data and stays registered after
	// the test has ended, so the variable has to be static.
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
	// A failed start still records the dictionary in the iterator, and asking for the next entry
	// then answers false. A caller that ignores the first result gets an empty walk.
	ResourceIterator it = {};
	EXPECT_FALSE(resInitIterator("RiTestDict", &it)); // no iteration callbacks
	EXPECT_EQ(it.pDict, d);
	const char *name;
	void *obj;
	EXPECT_FALSE(resIteratorGetNext(&it, &name, &obj));

	HkAssertRecorder rec;
	// 64 characters is the longest name accepted, so 65 is the shortest one refused. The pair of
	// this and name64 below pins the limit from both sides.
	std::string longName(65, 'n');
	const char *bad[] = {NULL, "", longName.c_str()};
	for (const char *b : bad) {
		// The recorder keeps adding up, so it is cleared before each name; the count of 1 then
		// belongs to this registration.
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
	// The map copies the names, so it does not depend on how long the iterator's text lives. It
	// also drops the order, which makes the result fit for dictionaries over hash tables; a name
	// handed out twice fails at once.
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
		// The text is overwritten right after the add. If the table had kept the caller's pointer
		// as its key, the search for "Beta" below would compare with "XXXX" and fail.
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

	// The removal goes by the table's comparison, so "alpha" takes out "Alpha". The second call
	// shows that a missing name answers false and changes nothing.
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
	// The name of this object is the unsigned key 4000000000, above the signed limit of
	// 2147483647. If the key were printed as signed, the walk would name it "-294967296".
	int twelve = 12, big = 7;
	stashIntAddPointer(table, 12, &twelve, false);
	ResourceDictionary *d =
		resRegisterDictionaryForStashTable("RiStashInts", "Test", 0, table, NULL, __FILE__, __LINE__);
	ASSERT_NE(d, nullptr);
	// With integer keys the whole name has to be an unsigned number of 32 bits. "12a" must not be
	// read as 12, and 2^32 + 12 must not wrap around to 12; either would return &twelve.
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
	// The keys of this table are addresses, so a name is first looked up in the string pool and
	// the pooled address is then searched. A text that was never pooled cannot be a key, which is
	// why the first lookup finds nothing.
	StashTable table = stashTableCreateAddress(8);
	int v = 5;
	ResourceDictionary *d =
		resRegisterDictionaryForStashTable("RiStashAddresses", "Test", 0, table, NULL, __FILE__, __LINE__);
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(resGetObject("RiStashAddresses", "RiNeverPooledName"), nullptr);
	EXPECT_TRUE(resAddObject_StashTable(d, "RiPooledKey", &v, NULL, table));
	// allocFindString looks for an existing pooled string; that it finds one and that the table
	// knows its address shows that the add did the pooling.
	EXPECT_TRUE(stashAddressFindPointer(table, allocFindString("RiPooledKey"), NULL)) << "keyed by the pooled copy";
	EXPECT_EQ(resGetObject("RiStashAddresses", "RiPooledKey"), &v);
	EXPECT_EQ(iterateAll("RiStashAddresses"), (std::map<std::string, void *>{{"RiPooledKey", &v}}));
	EXPECT_TRUE(resRemoveObject_StashTable(d, "RiPooledKey", NULL, table));
	EXPECT_EQ(resGetNumObjects("RiStashAddresses"), 0);
	stashTableDestroy(table);
}

namespace {

// The key is a plain string that the tests point at literals, so the objects must not go to a
// struct destroyer.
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

int validateNothing(int, const char *, const char *, void *, int) { return 1; }
// This and validateNothing are there for their addresses: the settings test stores them and
// compares the stored pointers without calling them.
void requestNothing(const char *, int, const char *, void *, const char *) {}

} // namespace

TEST(ResourceInfo, EArrayVariantFollowsTheCallersVariable)
{
	Earray_InitSystem();
	ParserSetTableInfo(parse_RiKeyed, sizeof(RiKeyed), "RiKeyed", NULL, __FILE__);
	RiKeyed a = {(char *)"Alpha", 1}, b = {(char *)"Beta", 2};
	// The dictionary is given the address of this variable and reads it anew at each call. It can
	// therefore be null at registration, and the dictionary is simply empty until the first push.
	RiKeyed **list = nullptr;
	ResourceDictionary *d =
		resRegisterDictionaryForEArray("RiEArray", "System", 0, (void ***)&list, parse_RiKeyed, __FILE__, __LINE__);
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(resGetNumObjects("RiEArray"), 0);
	EXPECT_TRUE(iterateAll("RiEArray").empty());
	// The array is created and grown after the registration.
	eaPush(&list, &a);
	// The array then holds &a, null, &b. The plain dictionary counts 3 slots, the one with flag
	// 0x4 counts 2, and the walk hands out 2 objects in either sense of the count.
	eaPush(&list, nullptr); // a hole is skipped
	eaPush(&list, &b);
	EXPECT_EQ(resGetNumObjects("RiEArray"), 3);
	// Flags bit 0x4 counts only the filled slots.
	ASSERT_NE(resRegisterDictionaryForEArray("RiEArrayFilled", "System", 0x4, (void ***)&list, parse_RiKeyed, __FILE__,
				  __LINE__),
		nullptr);
	EXPECT_EQ(resGetNumObjects("RiEArrayFilled"), 2);
	EXPECT_EQ(resGetObject("RiEArray", "beta"), &b) << "keys compare without case";
	EXPECT_EQ(resGetObject("RiEArray", "Gamma"), nullptr);
	EXPECT_EQ(iterateAll("RiEArray"), (std::map<std::string, void *>{{"Alpha", &a}, {"Beta", &b}}));
	EXPECT_EQ(resDictGetParseTable("RiEArray"), parse_RiKeyed);
	eaDestroy(&list);

	HkAssertRecorder rec;
	// A missing address is refused outright, since there would be nothing to follow. One assertion
	// is raised and the name stays free, as it does for a missing parse table.
	EXPECT_EQ(resRegisterDictionaryForEArray("RiEArrayNull", "System", 0, NULL, parse_RiKeyed, __FILE__, __LINE__),
		nullptr);
	EXPECT_EQ(rec.count(), 1);
	EXPECT_EQ(resGetDictionary("RiEArrayNull"), nullptr);
	rec.clear();
	EXPECT_EQ(resRegisterDictionaryForEArray("RiEArrayNoTable", "System", 0, (void ***)&list, NULL, __FILE__, __LINE__),
		nullptr);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().expr, "pTPI");
}

TEST(ResourceInfo, RecordedSettingsReadBack)
{
	Earray_InitSystem();
	StashTable table = stashTableCreateWithStringKeys(8, StashDefault);
	ASSERT_NE(resRegisterDictionaryForStashTable("RiSettings", "Test", 0, table, parse_RiKeyed, __FILE__, __LINE__),
		nullptr);
	ASSERT_NE(resRegisterDictionaryForStashTable("RiSettingsNoTable", "Test", 0, table, NULL, __FILE__, __LINE__),
		nullptr);
	// The pointer goes to the live settings of the dictionary: values set by the calls further
	// down are read through it without fetching it again.
	const ResourceDictionarySettings *s = resDictGetSettings("RiSettings");
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(resDictGetSettings("NoSuchDict"), nullptr);
	// Before any display name has been set, both forms fall back to the name of the dictionary.
	EXPECT_STREQ(resDictGetItemDisplayName("RiSettings"), "RiSettings");
	EXPECT_STREQ(resDictGetItemDisplayNamePlural("RiSettings"), "RiSettings");

	resDictSetDisplayNames("RiSettings", "Setting", "Settings", "System");
	EXPECT_STREQ(resDictGetItemDisplayName("risettings"), "Setting");
	EXPECT_STREQ(resDictGetItemDisplayNamePlural("RiSettings"), "Settings");
	EXPECT_STREQ(resDictGetInfo("RiSettings")->pDictCategoryName, "System");
	resDictSetInfoFields("RiSettings", ".Name", ".Scope", NULL, ".Notes", NULL);
	// The five paths go into infoFields in the order of the arguments, and a null one stays null
	// instead of being replaced by a default.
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
		// Lambdas without captures convert to plain function pointers, so each case can pair a
		// call with the text it must raise. The cases rely on the settings made above: most of
		// them are refused because they would set something a second time.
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
		// A new recorder for each case starts at zero, so a count of 1 means that this call raised
		// one assertion and no more.
		HkAssertRecorder rec;
		c.call();
		ASSERT_EQ(rec.count(), 1) << c.text;
		EXPECT_STREQ(rec.last().text, c.text);
	}
	// The refused calls passed "X" and a null callback. Finding "Setting" and requestNothing still
	// in place shows that they returned before storing anything.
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
// Destroyed objects in the order they were handed over. It is shared by two tests, and each clears
// it before the step it wants to observe.
std::vector<void *> gRiDestroyed;
// Records the address and frees nothing, which is what allows the tests to use static variables as
// objects.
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
	// The lookup also takes a dictionary handle cast to a pointer. A handle is a small positive
	// number, which is why the check that h is above 0 has to come first.
	EXPECT_EQ(resGetDictionary((const char *)(uintptr_t)h), d); // by handle too
	EXPECT_EQ(RefSystem_GetResourceDictionary("RiRefDict"), (void *)d);
	EXPECT_EQ(resDictGetParseTable("RiRefDict"), parse_NamedStashTableSize);
	ASSERT_NE(resDictGetInfo("RiRefDict"), nullptr);
	EXPECT_EQ(resDictGetInfo("RiRefDict")->bBrowsable, 1);
	EXPECT_STREQ(resDictGetInfo("RiRefDict")->pDictCategoryName, "RefDict");

	// The objects are known by address alone; a2 is the replacement for a. Static storage keeps
	// them valid for as long as the dictionary may refer to them.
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

	// Two handles to one name, to show that a replacement reaches each of them. The reference
	// system writes to these variables later on, so they must be removed before they go out of
	// scope.
	RefHandle ha = NULL, hb = NULL;
	ASSERT_TRUE(RefSystem_SetHandleFromStringWithReason("RiRefDict", "a", &ha, "test"));
	ASSERT_TRUE(RefSystem_SetHandleFromStringWithReason("RiRefDict", "a", &hb, "test"));
	EXPECT_TRUE(resAddObject_Ref(d, "a", &a2, &a, NULL));
	// A resolved handle holds the address of its object. It changed from &a to &a2 although the
	// add was not given the handle, so the system updated it in place.
	EXPECT_EQ(ha, (RefHandle)&a2);
	EXPECT_EQ(hb, (RefHandle)&a2);
	EXPECT_EQ(resGetObject("RiRefDict", "a"), &a2);
	EXPECT_EQ(gRiDestroyed, std::vector<void *>{&a});
	EXPECT_EQ(resGetNumObjects("RiRefDict"), 2);

	// Removal: handles keep the name without an object.
	EXPECT_TRUE(resRemoveObject_Ref(d, "a", &a2, NULL));
	EXPECT_EQ(resGetObject("RiRefDict", "a"), nullptr);
	// The value 1 marks a handle whose name is known but has no object. It is not a pointer and
	// must not be followed; the name can still be read from it.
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
		// The buffers start out with "junk" so that a call which found no name space and left them
		// untouched would be noticed; the name space has to come back empty.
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

// ---- replacement while editing or loading ----------------------------------------------

// The old object of a replacement is destroyed unless the dictionary is
// being modified or the name's status says it is being loaded.
TEST(ResourceInfo, RefDictReplacementKeepsObjectsOfEditorsAndLoaders)
{
	Earray_InitSystem();
	RefSystemStructDestroyer saved = RefSystem_GetStructDestroyer();
	RefSystem_SetStructDestroyer(riCountDestroy);
	RefSystem_RegisterDictionary("RiRefKeep", 0, parse_NamedStashTableSize, 0, 0, NULL, __FILE__, __LINE__);
	ResourceDictionary *d = resGetDictionary("RiRefKeep");
	ASSERT_NE(d, nullptr);
	// The old object is destroyed just in the first case, where neither flag is set. Either flag
	// alone is enough to keep it, and so are both together.
	struct {
		int beingModified, beingLoaded, destroyed;
	} cases[] = {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
	int i = 0;
	for (const auto &c : cases) {
		// One pair of old and new object per case; the four cases use rows 0 to 3 of the eight.
		static int objects[8][2];
		// The loading flag is kept per name, so a name of its own keeps the status set by one case
		// away from the next.
		std::string name = "obj" + std::to_string(i);
		void *oldObject = &objects[i][0], *newObject = &objects[i][1];
		i++;
		ASSERT_TRUE(resAddObject_Ref(d, name.c_str(), oldObject, NULL, NULL));
		// Set after the first add and cleared at the end of the round, so it covers the
		// replacement and nothing else.
		d->bDictionaryBeingModified = (uint8_t)c.beingModified;
		if (c.beingLoaded)
			resGetOrCreateStatus(d, name.c_str())->flags |= RESSTATUS_IS_BEING_LOADED;
		gRiDestroyed.clear();
		EXPECT_TRUE(resAddObject_Ref(d, name.c_str(), newObject, oldObject, NULL));
		EXPECT_EQ(resGetObject("RiRefKeep", name.c_str()), newObject) << name;
		EXPECT_EQ(gRiDestroyed, c.destroyed ? std::vector<void *>{oldObject} : std::vector<void *>{}) << name;
		d->bDictionaryBeingModified = 0;
	}
	resClearAllStatus(d);
	RefSystem_SetStructDestroyer(saved);
}

// ---- lookup helpers ---------------------------------------------------------------------

namespace {
int gPrevCalls, gQueueCalls;
// Returning the name as the object lets the other callbacks and the checks read it back as text.
// "missing" is the one name without an object.
void *riGetNamed(const void *, const char *name, void *)
{
	return strcmp(name, "missing") ? (void *)name : NULL; // the text itself stands for the object
}
void *riPrevious(const void *, const char *name, void *) { gPrevCalls++; return (void *)name; }
void riQueue(const void *, const char *, void *) { gQueueCalls++; }
// Formats the object, not the name, which shows that the dictionary looked the object up before
// calling it: "one" becomes "<one>".
int riVerbose(const char *, void *object, void *, char **estr)
{
	estrConcatf(estr, "<%s>", (const char *)object);
	return 1;
}
const char *riLocation(const char *, const char *name, void *) { return name[0] == 'a' ? "defs/a.def" : NULL; }
// The id is the length of the name, so the expected 4 for "four" proves that the name reached the
// callback and that the id came back through the pointer.
int riGlobalType(const char *, const char *name, int *type, uint32_t *id, void *)
{
	*type = 7;
	*id = (uint32_t)strlen(name);
	return 1;
}
} // namespace

TEST(ResourceInfo, LookupHelpersFollowTheCallbacksOrTheirDefaults)
{
	Earray_InitSystem();
	HkAssertRecorder rec;
	// One dictionary with these callbacks and one with just the required getter. Each helper is
	// asked on both, so the callback and the default answer are seen side by side.
	ResourceDictionary *full = resRegisterDictionary("RiLookFull", "Test", 0, NULL, riGetNamed, riPrevious, riQueue, NULL,
		riLocation, NULL, NULL, NULL, NULL, NULL, NULL, riGlobalType, riVerbose, "RiLookOld", NULL, __FILE__, __LINE__);
	ResourceDictionary *bare = resRegisterDictionary("RiLookBare", "Test", 0, NULL, getItem, NULL, NULL, NULL, NULL,
		NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, __FILE__, __LINE__);
	ASSERT_TRUE(full && bare);

	gPrevCalls = gQueueCalls = 0;
	EXPECT_STREQ((const char *)resGetPreviousObject(full, "x"), "x");
	EXPECT_EQ(resGetPreviousObject(bare, "x"), nullptr);
	EXPECT_EQ(resGetPreviousObject(NULL, "x"), nullptr);
	// Of these three calls one reaches the callback. A dictionary without it and a null dictionary
	// are accepted quietly, which is why both counters end at 1.
	resQueueCopyToPrevious(full, "x");
	resQueueCopyToPrevious(bare, "x");
	resQueueCopyToPrevious(NULL, "x");
	EXPECT_EQ(gPrevCalls, 1);
	EXPECT_EQ(gQueueCalls, 1);

	EXPECT_STREQ(resGetLocation("RiLookFull", "abc"), "defs/a.def");
	EXPECT_EQ(resGetLocation("RiLookBare", "abc"), nullptr); // no table, no callback
	EXPECT_EQ(resGetLocation("NoSuchDict", "abc"), nullptr);

	char *estr = NULL;
	EXPECT_TRUE(resGetVerboseObjectName("RiLookFull", "one", &estr));
	EXPECT_STREQ(estr, "<one>");
	// The callback appends to the string, so it has to be emptied first; otherwise "<one>" would
	// still stand in front of the next name.
	estrClear(&estr);
	// No object, so no text from the callback. The dictionary without a callback does not need the
	// object and answers with the name, even for one that does not exist.
	EXPECT_FALSE(resGetVerboseObjectName("RiLookFull", "missing", &estr)); // the callback needs the object
	EXPECT_TRUE(resGetVerboseObjectName("RiLookBare", "missing", &estr)); // the name itself
	EXPECT_STREQ(estr, "missing");
	estrDestroy(&estr);

	int type = 0;
	uint32_t id = 0;
	EXPECT_TRUE(resFindGlobalTypeAndID("RiLookFull", "four", &type, &id));
	EXPECT_EQ(type, 7);
	EXPECT_EQ(id, 4u);
	EXPECT_FALSE(resFindGlobalTypeAndID("RiLookBare", "four", &type, &id));

	EXPECT_STREQ(resDictGetDeprecatedName("RiLookFull"), "RiLookOld");
	EXPECT_STREQ(resDictGetParseName("RiLookBare"), "RiLookBare");
	resDictSetParseName("RiLookBare", "RiParse");
	resDictSetParseName("RiLookBare", NULL); // leaves it
	EXPECT_STREQ(resDictGetParseName("RiLookBare"), "RiParse");
	resDictSetDeprecatedName("RiLookBare", "RiBareOld");
	EXPECT_STREQ(resDictGetDeprecatedName("RiLookBare"), "RiBareOld");
	EXPECT_EQ(rec.count(), 0);

	struct {
		void (*set)(const char *, const char *);
		const char *msg;
	} bad[] = {{resDictSetDeprecatedName, "Can't set deprecated name for invalid dictionary"},
		{resDictSetParseName, "Can't set parse name for invalid dictionary"}};
	for (const auto &b : bad) {
		rec.clear();
		b.set("NoSuchDict", "x");
		ASSERT_EQ(rec.count(), 1);
		EXPECT_STREQ(rec.last().msg, b.msg);
	}

	rec.clear();
	EXPECT_EQ(resDictGetEArrayStruct("RiLookBare"), nullptr);
	ASSERT_EQ(rec.errors(), 1);
	EXPECT_STREQ(rec.last().msg, "Attempting to call resDictGetEArrayStruct on a dictionary that does not maintain an "
								 "earray of referents.  Either enable the earray or use a referent iterator.");

	// The walk meets every registered dictionary once.
	std::map<std::string, int> seen;
	// Other tests may have registered dictionaries in the same process, so the first walk checks
	// the two known names and the second compares its total with the number of names seen, not
	// with a fixed count.
	ResourceDictionaryIterator it;
	resInitDictionaryIterator(&it);
	while (ResourceDictionary *d = resDictionaryIteratorGetNext(&it))
		seen[resDictGetName(d->pDictName)]++;
	EXPECT_EQ(seen["RiLookFull"], 1);
	EXPECT_EQ(seen["RiLookBare"], 1);
	resInitDictionaryIterator(&it);
	int infos = 0;
	while (ResourceDictionaryInfo *info = resDictionaryIteratorGetNextInfo(&it))
		infos += info->pDictName != NULL;
	EXPECT_EQ(infos, (int)seen.size());
}

// Iterating in a name space skips names without one and names of others.
TEST(ResourceInfo, IteratorInNameSpace)
{
	Earray_InitSystem();
	StashTable table = stashTableCreateWithStringKeys(16, StashDefault);
	static int v;
	// "Modder:Axe" begins with "Mod" and must not match it, as the whole part before the colon
	// counts. "Mod::Odd" has no name space because of the double colon. A null name space filters
	// nothing and gives all six.
	const char *names[] = {"Mod:Sword", "mod:Shield", "Other:Sword", "Plain", "Mod::Odd", "Modder:Axe"};
	ResourceDictionary *d =
		resRegisterDictionaryForStashTable("RiNsIter", "Test", 0, table, NULL, __FILE__, __LINE__);
	for (const char *n : names)
		resAddObject_StashTable(d, n, &v, NULL, table);
	struct {
		const char *ns;
		std::vector<std::string> want;
	} cases[] = {
		{"MOD", {"Mod:Sword", "mod:Shield"}},
		{"Other", {"Other:Sword"}},
		{"Nobody", {}},
		{NULL, {"Mod:Sword", "mod:Shield", "Other:Sword", "Plain", "Mod::Odd", "Modder:Axe"}},
	};
	for (const auto &c : cases) {
		std::vector<std::string> got;
		ResourceIterator it = {};
		ASSERT_TRUE(resInitIterator("RiNsIter", &it));
		const char *name;
		void *obj;
		while (resIteratorGetNextInNameSpace(&it, c.ns, &name, &obj))
			got.push_back(name);
		// The order in which a hash table is walked is not part of the contract, so both lists are
		// sorted before they are compared.
		std::sort(got.begin(), got.end());
		std::vector<std::string> want = c.want;
		std::sort(want.begin(), want.end());
		EXPECT_EQ(got, want) << (c.ns ? c.ns : "(null)");
	}
	stashTableDestroy(table);
}

// ---- references -------------------------------------------------------------------------

TEST(ResourceInfo, InfoReferencesAreNotDuplicated)
{
	Earray_InitSystem();
	ASSERT_NE(resRegisterDictionary("RiRefTarget", "Test", 0, NULL, getItem, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
				  NULL, NULL, NULL, NULL, NULL, NULL, NULL, __FILE__, __LINE__),
		nullptr);
	// A local record that no dictionary owns. References are added to it directly and have to be
	// cleared by hand at the end.
	ResourceInfo info = {};
	ResourceReference *first = resInfoAddReference(&info, "RiRefTarget", "Sword", ".Weapon", REFERENCE_TO, NULL);
	ASSERT_NE(first, nullptr);
	// A reference counts as the same when dictionary, name, path and type agree. Four of these
	// cases differ in one of them or more, so the info ends with 5 references: the first and four
	// new ones.
	struct {
		const char *dict, *name, *path;
		ResourceReferenceType type;
		bool same;
	} cases[] = {
		{"RiRefTarget", "Sword", ".Weapon", REFERENCE_TO, true},
		{"RiRefTarget", "sword", ".WEAPON", REFERENCE_TO, true}, // pooled names and paths ignore case
		{"RiRefTarget", "Sword", ".Weapon", CONTAINS, false},
		{"RiRefTarget", "Sword", ".Other", REFERENCE_TO, false},
		{"RiRefTarget", "Shield", ".Weapon", REFERENCE_TO, false},
		{"RiRefTarget", "Sword", NULL, CHILD_OF, false},
	};
	for (const auto &c : cases) {
		ResourceReference *r = resInfoAddReference(&info, c.dict, c.name, c.path, c.type, NULL);
		EXPECT_EQ(r == first, c.same) << c.name << " " << (c.path ? c.path : "(null)");
	}
	int n = eaSize(&info.ppReferences);
	// A null path and an empty one are the same path.
	EXPECT_NE(resInfoAddReference(&info, "RiRefTarget", "Sword", "", CHILD_OF, NULL), nullptr);
	EXPECT_EQ(eaSize(&info.ppReferences), n);

	// The error flag is set on the dictionary that is referred to, not on the info that holds the
	// reference. It is checked before and after, so the change is due to the reference with an
	// error text.
	ResourceDictionary *target = resGetDictionary("RiRefTarget");
	EXPECT_EQ(target->bHasReferenceErrors, 0);
	ResourceReference *bad = resInfoAddReference(&info, "RiRefTarget", "Gone", NULL, REFERENCE_TO, "no such thing");
	EXPECT_STREQ(bad->errorString, "no such thing");
	EXPECT_EQ(target->bHasReferenceErrors, 1);
	// An unknown dictionary is recorded without a flag to set.
	EXPECT_NE(resInfoAddReference(&info, "RiNoDict", "Gone", NULL, REFERENCE_TO, "missing"), nullptr);
	resInfoClearReferences(&info);
	EXPECT_EQ(info.ppReferences, nullptr);
}

TEST(ResourceInfo, ReferencingInfosAcrossDictionaries)
{
	Earray_InitSystem();
	const char *dicts[] = {"RiItems", "RiShops", "RiQuests"};
	for (const char *n : dicts)
		ASSERT_NE(resRegisterDictionary(n, "Test", 0, NULL, getItem, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
					  NULL, NULL, NULL, NULL, NULL, NULL, __FILE__, __LINE__),
			nullptr);
	// Shops and an item reference the item "Sword"; quests reference it too
	// but are not listed as referencing the items.
	ResourceInfo *kit = resDictInfoGetOrCreateResource(resDictGetInfo("RiItems"), "Kit");
	resInfoAddReference(kit, "RiItems", "Sword", ".Parts[0]", CONTAINS, NULL);
	ResourceInfo *shop = resDictInfoGetOrCreateResource(resDictGetInfo("RiShops"), "Smithy");
	resInfoAddReference(shop, "RiItems", "Sword", ".Stock[0]", REFERENCE_TO, NULL);
	// The shop refers to the sword twice by different paths. Both references are kept, and the
	// search reports the shop once for each, hence {kit, shop, shop}.
	resInfoAddReference(shop, "RiItems", "Sword", ".Stock[1]", REFERENCE_TO, NULL);
	ResourceInfo *quest = resDictInfoGetOrCreateResource(resDictGetInfo("RiQuests"), "Hunt");
	resInfoAddReference(quest, "RiItems", "Sword", ".Reward", REFERENCE_TO, NULL);
	// The first name is the dictionary that refers, the second the one referred to. The search
	// covers the target dictionary itself and those recorded this way; RiQuests was not recorded,
	// so its reference goes unreported.
	resDictAddDependency("RiShops", "RiItems");
	resDictAddDependency("RiShops", "RiItems"); // once
	EXPECT_EQ(eaSize(&resGetDictionary("RiItems")->ppReferencingDicts), 1);
	EXPECT_EQ(eaSize(&resGetDictionary("RiShops")->ppReferencedDicts), 1);

	ResourceInfo **found = NULL;
	EXPECT_TRUE(resFindReferencingInfos("RiItems", "Sword", &found));
	EXPECT_EQ(std::vector<ResourceInfo *>(found, found + eaSize(&found)), (std::vector<ResourceInfo *>{kit, shop, shop}));
	eaDestroy(&found);
	// Nothing is found for a name that was never pooled, nor for "Kit", which exists but is not
	// referred to. In both cases the list stays null, so there is nothing to free.
	EXPECT_FALSE(resFindReferencingInfos("RiItems", "NeverPooledName_81723", &found));
	EXPECT_FALSE(resFindReferencingInfos("RiItems", "Kit", &found));
	EXPECT_EQ(found, nullptr);
}

namespace {
// Counts the calls of the info callback, to show that the cycle does not ask for the same resource
// twice.
int gInfoCalls;
// a -> b -> c -> a, and c -> d (d has no stored info).
int riFillRefs(const char *dict, const char *name, ResourceInfo *info, void *)
{
	gInfoCalls++;
	static const std::map<std::string, std::vector<std::string>> refs = {
		{"a", {"b"}}, {"b", {"c"}}, {"c", {"a", "d"}}};
	auto it = refs.find(name);
	// Answers 0 for a name with no entry in the map, such as "d", and leaves the info as it was
	// given.
	if (it == refs.end())
		return 0;
	for (const std::string &r : it->second)
		resInfoAddReference(info, dict, r.c_str(), NULL, REFERENCE_TO, NULL);
	return 1;
}
} // namespace

// A cycle of references is gathered once per resource and ends.
TEST(ResourceInfo, GatherReferencesEndsOnCycles)
{
	Earray_InitSystem();
	ASSERT_NE(resRegisterDictionary("RiGather", "Test", 0, NULL, getItem, NULL, NULL, NULL, NULL, riFillRefs, NULL,
				  NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, __FILE__, __LINE__),
		nullptr);
	// Infos are stored for three of the four names. "d" is left out on purpose, so one reference
	// leads to a resource that cannot be listed.
	for (const char *n : {"a", "b", "c"})
		resDictInfoGetOrCreateResource(resDictGetInfo("RiGather"), n)->resourceScope = allocAddString("S");
	ResourceInfo **list = NULL;
	gInfoCalls = 0;
	// From a the walk goes to b and c; c leads back to a, which is already listed, and to d, which
	// has no info. That leaves three entries and three callback calls.
	EXPECT_TRUE(resGatherReferencesRecursive("RiGather", "a", &list));
	std::vector<std::string> names;
	for (int i = 0; i < eaSize(&list); i++)
		names.push_back(list[i]->resourceName);
	EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
	EXPECT_EQ(gInfoCalls, 3);
	EXPECT_STREQ(list[1]->resourceScope, "S"); // a copy of the stored info
	// The entries are copies belonging to the list, so filling in references does not touch the
	// dictionary's infos, and resInfoListDestroy can free them.
	EXPECT_NE(list[1], resGetInfo("RiGather", "b"));
	// The reference to d is still recorded in c although d did not become an entry of its own.
	EXPECT_EQ(eaSize(&list[2]->ppReferences), 2);
	EXPECT_FALSE(resGatherReferencesRecursive("RiGather", "d", &list)); // no stored info
	EXPECT_EQ(eaSize(&list), 3);
	resInfoListDestroy(&list);
	EXPECT_EQ(list, nullptr);
}

// ---- groups -----------------------------------------------------------------------------

#include "ResourceInfo_h_ast.h"
#include "textparser.h"
#include "textparserclone.h"
#include "textparserread.h"
#include "textparserwrite.h"

extern int giCurAutoRunStep;

namespace {
// Groups are structs of their table: register it as start-up would (these
// tests run without start-up).
void riRegisterGroupTables()
{
	// The step is raised to 7 if it is lower and left alone if start-up has gone further. It is
	// set before the three registrations, which go from the innermost record to the one that
	// contains the others.
	if (giCurAutoRunStep < 7)
		giCurAutoRunStep = 7;
	Struct_ResourceReference_AutoGen();
	Struct_ResourceInfo_AutoGen();
	Struct_ResourceGroup_AutoGen();
}

// The tree as "name(infos)[children]" text.
std::string riGroupText(const ResourceGroup *g)
{
	// Turns a tree into one line that can be compared: a group "Swords" with the info x inside
	// "Weapons" under a nameless root reads "()[Weapons()[Swords(x)]]". The brackets are left out
	// where a group has no children.
	std::string s = g->pchName ? g->pchName : "";
	s += "(";
	for (int i = 0; i < eaSize(&g->ppInfos); i++)
		s += std::string(i ? "," : "") + g->ppInfos[i]->resourceName;
	s += ")";
	if (eaSize(&g->ppGroups)) {
		s += "[";
		for (int i = 0; i < eaSize(&g->ppGroups); i++)
			s += (i ? " " : "") + riGroupText(g->ppGroups[i]);
		s += "]";
	}
	return s;
}
} // namespace

TEST(ResourceInfo, GroupTreeFromScopes)
{
	Earray_InitSystem();
	riRegisterGroupTables();
	// Each part of the scope becomes a group and the info goes into the last one. An empty part is
	// called "_Empty_", and it is reported when another part follows it, as in "/x" and "a//b",
	// but not at the end as in "Weapons/".
	struct {
		const char *scope;
		const char *tree;
		int reported;
	} cases[] = {
		{"Weapons/Swords", "()[Weapons()[Swords(x)]]", 0},
		{"Weapons/", "()[Weapons()[_Empty_(x)]]", 0},
		{"", "(x)", 0},
		{NULL, "(x)", 0},
		{"/x", "()[_Empty_()[x(x)]]", 1},
		{"a//b", "()[a()[_Empty_()[b(x)]]]", 1},
	};
	for (const auto &c : cases) {
		HkAssertRecorder rec;
		// The info lives on the stack and the tree merely points at it. Clearing the tree must
		// therefore leave it alone.
		ResourceInfo info = {};
		info.resourceName = "x";
		info.resourceLocation = "defs/x.def";
		info.resourceScope = c.scope;
		ResourceGroup root = {};
		resGroupAddInfo(&root, &info);
		EXPECT_EQ(riGroupText(&root), c.tree) << (c.scope ? c.scope : "(null)");
		EXPECT_EQ(rec.count(), c.reported) << (c.scope ? c.scope : "(null)");
		// The report carries the location of the info, so that the message leads to the file with
		// the odd scope.
		if (c.reported && rec.count()) {
			EXPECT_EQ(rec.last().kind, HK_RAISED_ERROR);
			EXPECT_STREQ(rec.last().datafile, "defs/x.def");
		}
		resGroupClear(&root);
	}
}

namespace {
// Descending by name, the reverse of the order in which the infos are stored, so the result shows
// that the compare function was used.
int riByNameDesc(const ResourceInfo **a, const ResourceInfo **b) { return -strcmp((*a)->resourceName, (*b)->resourceName); }
int riOnlyB(ResourceInfo *info, void *) { return info->resourceName[0] == 'b'; }
} // namespace

// Filling groups a dictionary's infos, sorts the groups by name (case
// ignored) and the infos with the compare; a part is found again whatever
// its case.
TEST(ResourceInfo, GroupFillSortsAndFilters)
{
	Earray_InitSystem();
	riRegisterGroupTables();
	ASSERT_NE(resRegisterDictionary("RiGroups", "Test", 0, NULL, getItem, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
				  NULL, NULL, NULL, NULL, NULL, NULL, NULL, __FILE__, __LINE__),
		nullptr);
	// The scopes differ in case on purpose. Stored in name order they arrive as a1, a2, a3, b1,
	// b2, so a2 creates "alpha" and "one", b1 joins "alpha" and creates "Two", and b2 joins both.
	struct {
		const char *name, *scope;
	} infos[] = {{"a1", "zeta"}, {"b1", "Alpha/Two"}, {"a2", "alpha/one"}, {"b2", "ALPHA/two"}, {"a3", "zeta"}};
	for (const auto &i : infos)
		resDictInfoGetOrCreateResource(resDictGetInfo("RiGroups"), i.name)->resourceScope =
			allocAddString_dbg(i.scope, 0, 0, 0, __FILE__, __LINE__);
	ResourceGroup root = {};
	resGroupFill("RiGroups", &root, riByNameDesc);
	// The infos come in name order, so a2 names the group "alpha" first.
	EXPECT_EQ(riGroupText(&root), "()[alpha()[one(a2) Two(b2,b1)] zeta(a3,a1)]");
	// The same root is filled again and the groups from before are gone, so a fill starts by
	// clearing. With a2 filtered out, b1 comes first and the group is now spelled "Alpha"; without
	// a compare the infos stay in name order.
	resGroupFillFiltered("RiGroups", &root, riOnlyB, NULL);
	EXPECT_EQ(riGroupText(&root), "()[Alpha()[Two(b1,b2)]]");
	resGroupClear(&root);
	EXPECT_EQ(root.ppGroups, nullptr);
}

// A filled tree is a struct of its table: written and read by name without
// its infos; a clone shares the infos arrays and destroying it leaves them;
// clearing the tree leaves the dictionary's infos.
TEST(ResourceInfo, GroupTreesAreStructsThatLeaveTheInfosToTheDictionary)
{
	Earray_InitSystem();
	riRegisterGroupTables();
	ASSERT_NE(resRegisterDictionary("RiGroupTable", "Test", 0, NULL, getItem, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
				  NULL, NULL, NULL, NULL, NULL, NULL, NULL, __FILE__, __LINE__),
		nullptr);
	ResourceDictionaryInfo *dictInfo = resDictGetInfo("RiGroupTable");
	const char *scopes[][2] = {{"rg_sword", "Weapons/Swords"}, {"rg_axe", "Weapons"}, {"rg_hat", "Clothes"}};
	for (const auto &sc : scopes)
		resDictInfoGetOrCreateResource(dictInfo, sc[0])->resourceScope = allocAddString_dbg(sc[1], 0, 0, 0, __FILE__, __LINE__);
	// Created by the parser, since it is handed to StructDestroy at the end; a local variable as
	// in the other group tests could not be.
	ResourceGroup *root = (ResourceGroup *)StructCreate(parse_ResourceGroup);
	resGroupFill("RiGroupTable", root, NULL);
	const std::string tree = "()[Clothes(rg_hat) Weapons(rg_axe)[Swords(rg_sword)]]";
	ASSERT_EQ(riGroupText(root), tree);

	char *text = NULL;
	ASSERT_TRUE(ParserWriteText(&text, parse_ResourceGroup, root, 0, 0, 0, 0, 0, NULL));
	std::string written = text;
	estrDestroy(&text);
	EXPECT_NE(written.find("Swords"), std::string::npos) << written;
	for (const char *absent : {"Infos", "rg_"})
		EXPECT_EQ(written.find(absent), std::string::npos) << absent << "\n" << written;
	ResourceGroup *back = (ResourceGroup *)StructCreate(parse_ResourceGroup);
	ASSERT_TRUE(ParserReadTextWithFileName(written.c_str(), "groups.txt", parse_ResourceGroup, back, 0)) << written;
	// The groups come back with their names and nesting, but with empty lists: the infos belong to
	// the dictionary and are not part of the written text.
	EXPECT_EQ(riGroupText(back), "()[Clothes() Weapons()[Swords()]]");
	StructDestroy(parse_ResourceGroup, back);

	ResourceGroup *copy = (ResourceGroup *)StructClone(parse_ResourceGroup, root);
	ASSERT_NE(copy, nullptr);
	EXPECT_EQ(riGroupText(copy), tree);
	ASSERT_EQ(eaSize(&copy->ppGroups), 2);
	// The clone has its own groups, yet its info arrays are the very arrays of the original,
	// compared here by address. Destroying the clone must not free them, which the comparison of
	// the original afterwards confirms.
	EXPECT_EQ(copy->ppGroups[1]->ppInfos, root->ppGroups[1]->ppInfos) << "the view is shared";
	StructDestroy(parse_ResourceGroup, copy);
	EXPECT_EQ(riGroupText(root), tree) << "the original keeps its arrays";
	// The tree is cleared before the struct is destroyed, because destroying a group leaves its
	// info arrays alone, as the clone has just shown.
	resGroupClear(root);
	EXPECT_EQ(root->ppGroups, nullptr);
	EXPECT_EQ(root->ppInfos, nullptr);
	StructDestroy(parse_ResourceGroup, root);

	ResourceInfo *sword = resGetInfo("RiGroupTable", "rg_sword");
	ASSERT_NE(sword, nullptr);
	EXPECT_STREQ(sword->resourceScope, "Weapons/Swords");
	EXPECT_EQ(resGetNumInfos("RiGroupTable"), 3);
}

// The "Resource" list is indexed by name: in name order (case ignored)
// whatever the order of creation, found without regard to case; a list
// built by hand is put in order by the first find.
TEST(ResourceInfo, InfoListIsIndexedByName)
{
	Earray_InitSystem();
	riRegisterGroupTables();
	ASSERT_NE(resRegisterDictionary("RiIndexed", "Test", 0, NULL, getItem, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
				  NULL, NULL, NULL, NULL, NULL, NULL, NULL, __FILE__, __LINE__),
		nullptr);
	ResourceDictionaryInfo *info = resDictGetInfo("RiIndexed");
	// Infos by order of creation: 0 is delta, 1 Alpha, 2 charlie and 3 bravo. The expected results
	// below refer to these positions, not to places in the sorted list.
	std::vector<ResourceInfo *> made;
	for (const char *n : {"delta", "Alpha", "charlie", "bravo"})
		made.push_back(resDictInfoGetOrCreateResource(info, n));
	EXPECT_EQ(resDictInfoGetOrCreateResource(info, "ALPHA"), made[1]) << "found again, not added";
	ASSERT_EQ(resGetNumInfos("RiIndexed"), 4);
	std::string order;
	for (int i = 0; i < eaSize(&info->ppInfos); i++)
		order += std::string(i ? "," : "") + info->ppInfos[i]->resourceName;
	EXPECT_EQ(order, "Alpha,bravo,charlie,delta");
	// Names match in full and without regard to case. "alph" is the beginning of a stored name and
	// must not be found, nor may an empty name.
	struct {
		const char *name;
		int made; // -1: absent
	} finds[] = {{"alpha", 1}, {"BRAVO", 3}, {"charlie", 2}, {"Delta", 0}, {"echo", -1}, {"", -1}, {"alph", -1}};
	for (const auto &f : finds)
		EXPECT_EQ(resGetInfo("RiIndexed", f.name), f.made < 0 ? nullptr : made[f.made]) << f.name;
	// Taking out an entry from the middle must keep the rest searchable; delta stood behind
	// charlie and is still found as the same info.
	resDictInfoRemoveResource(info, "charlie");
	EXPECT_EQ(resGetInfo("RiIndexed", "charlie"), nullptr);
	EXPECT_EQ(resGetInfo("RiIndexed", "delta"), made[0]);

	// A list filled without its index (as a copy or a hand-built record may be).
	ResourceDictionaryInfo loose = {};
	ResourceInfo zulu = {}, yankee = {};
	zulu.resourceName = "zulu";
	yankee.resourceName = "yankee";
	// The two are pushed in the wrong order, zulu before yankee. The first search has to sort the
	// list before it can rely on the order, after which yankee stands at position 0.
	eaPush(&loose.ppInfos, &zulu);
	eaPush(&loose.ppInfos, &yankee);
	EXPECT_EQ(resDictInfoGetResource(&loose, "ZULU"), &zulu);
	EXPECT_EQ(resDictInfoGetResource(&loose, "yankee"), &yankee);
	ASSERT_EQ(eaSize(&loose.ppInfos), 2);
	EXPECT_EQ(loose.ppInfos[0], &yankee);
	// Just the array is freed, as both infos are local variables.
	eaDestroy(&loose.ppInfos);
}

// ---- name spaces ------------------------------------------------------------------------

TEST(ResourceInfo, NameSpaceComparisons)
{
	// Two names without a name space count as sharing one. The base name is what remains after the
	// name space, so "A:Sword" and "b:sword" share it, while "a::x" and "b::x" are compared whole
	// and differ.
	struct {
		const char *a, *b;
		int shareNameSpace, shareBase;
	} cases[] = {
		{"a:x", "ab:y", 0, 0},
		{"A:x", "a:y", 1, 0},
		{"plain", "other", 1, 0},
		{"A:Sword", "b:sword", 0, 1},
		{"Sword", "Mod:SWORD", 0, 1},
		{"a::x", "b::x", 1, 0}, // "::" is no name space: the whole names differ
		{"a::x", "A::X", 1, 1},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(resNamesShareNameSpace(c.a, c.b), c.shareNameSpace) << c.a << " " << c.b;
		EXPECT_EQ(resNamesShareBaseName(c.a, c.b), c.shareBase) << c.a << " " << c.b;
	}
	// This check goes by the single colon alone. "ns/Ab/Cd" is not recognised here, although
	// resExtractNameSpace takes "Ab" out of it, and ":x" counts despite the empty part before the
	// colon.
	struct {
		const char *name;
		int has;
	} has[] = {{"Ab:Cd", 1}, {"Ab::Cd", 0}, {"ns/Ab/Cd", 0}, {"Plain", 0}, {":x", 1}, {NULL, 0}};
	for (const auto &h : has)
		EXPECT_EQ(resHasNameSpace(h.name), h.has) << (h.name ? h.name : "(null)");
	// The beginning is looked for in the base name, so "sword" fits "Mod:SwordOfFire" and "Mod"
	// does not.
	EXPECT_TRUE(resNameStartsWith("Mod:SwordOfFire", "sword"));
	EXPECT_TRUE(resNameStartsWith("SwordOfFire", "SWORD"));
	EXPECT_FALSE(resNameStartsWith("Mod:SwordOfFire", "Mod"));
}

TEST(ResourceInfo, NameSpaceTableAndDefault)
{
	Earray_InitSystem();
	// The test needs an empty table of name spaces: it expects no default at the start and exactly
	// two entries in the walk. A name space left over from another test in the process would break
	// both.
	EXPECT_EQ(resGetDefaultNameSpace(), nullptr);
	ResourceNameSpace *first = resNameSpaceGetOrCreate("RiFirst");
	ResourceNameSpace *second = resNameSpaceGetOrCreate("RiSecond");
	ASSERT_TRUE(first && second);
	EXPECT_EQ(resNameSpaceGetOrCreate("rifirst"), first);
	// The first name space created becomes the default by itself, and creating a second one does
	// not change that.
	EXPECT_EQ(resGetDefaultNameSpace(), first);
	// Naming an unknown name space fails and keeps the old default instead of clearing it.
	EXPECT_FALSE(resSetDefaultNameSpace("RiNone"));
	EXPECT_EQ(resGetDefaultNameSpace(), first);
	EXPECT_TRUE(resSetDefaultNameSpace("RISECOND"));
	EXPECT_EQ(resGetDefaultNameSpace(), second);
	int n = 0;
	ResourceNameSpaceIterator it;
	resNameSpaceInitIterator(&it);
	while (resNameSpaceIteratorGetNext(&it))
		n++;
	EXPECT_EQ(n, 2);
	// This removes the current default. The default then becomes null and does not fall back to
	// "RiFirst", which still exists.
	resNameSpaceRemove("RiSecond");
	EXPECT_EQ(resGetDefaultNameSpace(), nullptr);
	EXPECT_EQ(resNameSpaceFind("RiSecond"), nullptr);
	EXPECT_EQ(resNameSpaceFind("RiFirst"), first);
	resNameSpaceRemove("RiFirst");
}

// ---- statuses ---------------------------------------------------------------------------

TEST(ResourceInfo, StatusesByPooledName)
{
	Earray_InitSystem();
	ResourceDictionary *d = resRegisterDictionary("RiStatus", "Test", 0, NULL, getItem, NULL, NULL, NULL, NULL, NULL,
		NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, __FILE__, __LINE__);
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(resGetStatus(d, "Sword"), nullptr); // no table yet
	ResourceStatus *s = resGetOrCreateStatus(d, "Sword");
	ASSERT_NE(s, nullptr);
	EXPECT_STREQ(s->pResourceName, "Sword");
	EXPECT_EQ(resGetOrCreateStatus(d, "SWORD"), s);
	// An array has its own address, different from that of the literal and of the pooled text, so
	// the status must be found by what the name says and not by the pointer passed in.
	char copy[] = "sword"; // another text of the same name
	EXPECT_EQ(resGetStatus(d, copy), s);
	EXPECT_EQ(resGetStatus(d, s->pResourceName), s);
	EXPECT_EQ(resGetStatus(d, "RiNeverPooled_55121"), nullptr);
	// Asking for a status must not fill the string pool with names that nothing uses, so the name
	// is still unknown to the pool after the lookup.
	EXPECT_EQ(allocFindString("RiNeverPooled_55121"), nullptr); // nothing pooled
	EXPECT_EQ(resGetStatus(NULL, "Sword"), nullptr);

	// While loading, a status also enters the loading table.
	d->bUseLoadingTable = 1;
	ResourceStatus *loading = resGetOrCreateStatus(d, "Shield");
	d->bUseLoadingTable = 0;
	ASSERT_NE(d->resourceStatusLoadingTable, nullptr);
	EXPECT_EQ(stashGetCount(d->resourceStatusLoadingTable), 1u);
	EXPECT_EQ(resGetNumStatus("RiStatus"), 2);

	// Removal takes a status off the unreferenced list first.
	loading->flags |= RESSTATUS_IN_UNREFERENCED_LIST;
	eaPush(&d->ppUnreferencedResources, loading);
	resRemoveStatus(d, "Shield");
	EXPECT_EQ(eaSize(&d->ppUnreferencedResources), 0);
	EXPECT_EQ(stashGetCount(d->resourceStatusLoadingTable), 0u);
	EXPECT_EQ(resGetNumStatus("RiStatus"), 1);
	EXPECT_EQ(resGetStatus(d, "Shield"), nullptr);

	resGetOrCreateStatus(d, "Bow");
	resClearAllStatus(d);
	EXPECT_EQ(resGetNumStatus("RiStatus"), 0);
	// The loading table is destroyed here and its field set to null, because the dictionary stays
	// registered and must not keep a pointer to a destroyed table.
	stashTableDestroy(d->resourceStatusLoadingTable);
	d->resourceStatusLoadingTable = NULL;
}

// A client dictionary (it requests missing data) drops only what it loaded
// from its own files outside name spaces; any other drops every status.
TEST(ResourceInfo, RemoveUnusedStatus)
{
	Earray_InitSystem();
	ResourceDictionary *client = resRegisterDictionary("RiUnusedClient", "Test", 0, NULL, getItem, NULL, NULL, NULL,
		NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, __FILE__, __LINE__);
	ResourceDictionary *server = resRegisterDictionary("RiUnusedServer", "Test", 0, NULL, getItem, NULL, NULL, NULL,
		NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, __FILE__, __LINE__);
	ASSERT_TRUE(client && server);
	// Set directly in the settings, because this dictionary has no parse table and
	// resDictRequestMissingData refuses such dictionaries.
	client->settings.bRequestMissingData = 1;
	// One status for each outcome: "Disk" was loaded from a file and is dropped, "Mod:Disk" is
	// kept for its name space, and "Sent" is kept because it does not carry the disk flag.
	resGetOrCreateStatus(client, "Disk")->flags = RESSTATUS_LOADED_FROM_DISK;
	resGetOrCreateStatus(client, "Mod:Disk")->flags = RESSTATUS_LOADED_FROM_DISK;
	resGetOrCreateStatus(client, "Sent")->flags = RESSTATUS_REQUESTED;
	resGetOrCreateStatus(server, "One");
	resGetOrCreateStatus(server, "Two");
	HkAssertRecorder rec;
	resRemoveUnusedStatus();
	EXPECT_EQ(rec.count(), 0);
	EXPECT_EQ(resGetStatus(client, "Disk"), nullptr);
	EXPECT_NE(resGetStatus(client, "Mod:Disk"), nullptr);
	EXPECT_NE(resGetStatus(client, "Sent"), nullptr);
	EXPECT_EQ(resGetNumStatus("RiUnusedClient"), 2);
	EXPECT_EQ(server->resourceStatusTable, nullptr); // emptied, so destroyed

	// A listed status would be freed under the list: asserted and kept.
	ResourceStatus *listed = resGetOrCreateStatus(client, "Listed");
	// The flags alone would make this status a candidate for removal; being in the unreferenced
	// list is what stops it. The first run raised nothing, so the count of 1 belongs to the run
	// that follows.
	listed->flags = RESSTATUS_LOADED_FROM_DISK | RESSTATUS_IN_UNREFERENCED_LIST;
	eaPush(&client->ppUnreferencedResources, listed);
	resRemoveUnusedStatus();
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().expr, "!pResourceStatus->bInUnreferencedList");
	EXPECT_EQ(resGetStatus(client, "Listed"), listed);
	resClearAllStatus(client);
	// resRemoveUnusedStatus takes no dictionary and goes over the registered ones, so this one is
	// given back its plain setting for whatever runs later in the process.
	client->settings.bRequestMissingData = 0;
}
