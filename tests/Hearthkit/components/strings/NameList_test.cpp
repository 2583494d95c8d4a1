// NameList: every kind built so far, multi-lists, prefix and all-matches
// searches, global names and the temporary list.
#include "hk_test.h"

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <windows.h>

#include "NameList.h"
#include "Prefs.h"
#include "ReferenceSystem.h"
#include "ResourceInfo.h"
#include "cmdparse.h"
#include "earray.h"
#include "hk_asserthook.h"
#include "stashtable.h"
#include "parsetableinfo.h"
#include "structdefines.h"
#include "textparser.h"

namespace {
// The name pointer is stored as given, so the caller must pass text that outlives the Cmd; the
// tests pass literals.
Cmd makeCmd(const char *name, int access, uint32_t flags = 0)
{
	Cmd c;
	// Has to come before the three assignments, which it would otherwise wipe. It also gives the
	// fields not set here a known zero value instead of stack contents.
	memset(&c, 0, sizeof(c));
	c.name = name;
	c.access_level = access;
	c.flags = flags;
	return c;
}

// Sorts the result, so expected lists must be written in std::string order, where capitals come
// before small letters. A test that cares about the order of the matches can't use this helper.
std::vector<std::string> matches(NameList *list, const char *text)
{
	char **out = NULL;
	NameList_FindPrefixMatches(list, text, &out);
	// Copies the texts while the array still exists. With no match the size is 0 and the vector
	// stays empty.
	std::vector<std::string> v(out, out + eaSize(&out));
	eaDestroy(&out);
	std::sort(v.begin(), v.end());
	return v;
}
} // namespace

TEST(NameList, CommandListByLevelHiddenOnlyAboveEight)
{
	Earray_InitSystem();
	// The list and the commands are registered by address, so both are static.
	static CmdList list = {0, NULL};
	static Cmd cmds[] = {makeCmd("showFps", 0), makeCmd("showMem", 4), makeCmd("showSecret", 0, 0x1),
		makeCmd("setTime", 9), makeCmd("spawn_Thing", 9)};
	for (Cmd &c : cmds)
		cmdListRegisterCmd(&list, &c);
	struct Case {
		int level;
		const char *text;
		std::vector<std::string> names;
	};
	// Read level and text together. showSecret has access level 0 but carries flag 0x1, so level 8
	// doesn't show it and level 9 does. "SHOW" finds the same names as "show", and a slash
	// separates alternatives: "show/set" takes names that start with either part.
	const Case cases[] = {
		{0, "show", {"showFps"}},
		{4, "SHOW", {"showFps", "showMem"}},
		{8, "show", {"showFps", "showMem"}},
		{9, "show", {"showFps", "showMem", "showSecret"}},
		{9, "show/set", {"setTime", "showFps", "showMem", "showSecret"}},
		{9, "spawn_", {"spawn_Thing"}},
		{9, "nothing", {}},
	};
	// One list serves all the cases, so a new level must take effect on a list that was created at
	// level 0 and has already been walked.
	NameList *names = CreateNameList_CmdList(&list, 0);
	for (const Case &c : cases) {
		NameList_CmdList_SetAccessLevel(names, c.level);
		EXPECT_EQ(matches(names, c.text), c.names) << c.level << " " << c.text;
		// A second walk yields the same (the walk starts over).
		EXPECT_EQ(matches(names, c.text), c.names);
	}
	NameList_Destroy(names);
}

namespace {
// Keeps the names in the order the list yields them, unlike matches(). skipDupes goes straight to
// getNextCB, and the tests below show its effect on multi-lists.
std::vector<std::string> walk(NameList *list, bool skipDupes = false)
{
	std::vector<std::string> v;
	// Without the reset a second walk would go on from where the last one stopped, at the end, and
	// a file scan would yield nothing at all.
	list->resetCB(list);
	const char *name;
	while ((name = list->getNextCB(list, skipDupes)) != NULL)
		v.push_back(name);
	return v;
}

// Left unsorted on purpose: FindAllMatches is expected to report names in the order the list
// yields them.
std::vector<std::string> allMatches(NameList *list, const char *text)
{
	char **out = NULL;
	NameList_FindAllMatches(list, text, &out);
	std::vector<std::string> v(out, out + eaSize(&out));
	eaDestroy(&out);
	return v;
}

// The caller owns the returned list and must either destroy it or hand it to a multi-list. An
// empty initializer gives an empty bucket.
NameList *bucketOf(std::initializer_list<const char *> names)
{
	NameList *list = CreateNameList_Bucket();
	for (const char *n : names)
		NameList_Bucket_AddName(list, n);
	return list;
}

typedef std::vector<std::string> Names;
} // namespace

TEST(NameList, BucketAddsOnceRemovesByMovingTheLastAndClears)
{
	Earray_InitSystem();
	NameList *list = bucketOf({"one", "two", "three", "TWO"});
	// "TWO" differs from "two" only in case, so it isn't added and the first spelling stays.
	EXPECT_EQ(walk(list), (Names{"one", "two", "three"}));
	NameList_Bucket_RemoveName(list, "ONE");
	// Removing slot 0 of one, two, three moves the last name into the hole, which gives three,
	// two. Order is therefore not kept across removals.
	EXPECT_EQ(walk(list), (Names{"three", "two"}));
	NameList_Bucket_RemoveName(list, "missing");
	NameList_Bucket_AddName(list, "four");
	NameList_Bucket_RemoveName(list, "two"); // the moved name keeps its new slot
	// Before the removal the bucket held three, two, four. Taking out slot 1 pulls "four" from
	// slot 2 into it, and the next removal must find "four" at slot 1.
	EXPECT_EQ(walk(list), (Names{"three", "four"}));
	NameList_Bucket_RemoveName(list, "four"); // the last one
	NameList_Bucket_AddName(list, "four");
	// Adding "four" again works only if its removal also made the bucket forget the name;
	// otherwise it would count as a duplicate.
	EXPECT_EQ(walk(list), (Names{"three", "four"}));
	NameList_Bucket_Clear(list);
	EXPECT_EQ(walk(list), Names{});
	NameList_Bucket_AddName(list, "again");
	EXPECT_EQ(walk(list), Names{"again"});
	NameList_Destroy(list);
}

TEST(NameList, AccessLevelBucketYieldsUpToItsLevel)
{
	Earray_InitSystem();
	NameList *list = CreateNameList_AccessLevelBucket(0);
	NameList_AccessLevelBucket_AddName(list, "open", 0);
	NameList_AccessLevelBucket_AddName(list, "admin", 9);
	NameList_AccessLevelBucket_AddName(list, "mod", 4);
	NameList_AccessLevelBucket_AddName(list, "MOD", 0); // already there: keeps 4
	const struct {
		int level;
		Names names;
	} cases[] = {{0, {"open"}}, {4, {"open", "mod"}}, {9, {"open", "admin", "mod"}}, {-1, {}}};
	// Names come in the order they were added, not by level. Level -1 lies below the lowest level
	// used, 0, so it yields nothing.
	for (const auto &c : cases) {
		NameList_AccessLevelBucket_SetAccessLevel(list, c.level);
		EXPECT_EQ(walk(list), c.names) << c.level;
	}
	EXPECT_EQ(NameList_AccessLevelBucket_GetAccessLevel(list, "Mod"), 4);
	EXPECT_EQ(NameList_AccessLevelBucket_GetAccessLevel(list, "admin"), 9);
	// An unknown name gives -1, which can't be mistaken for the open level 0.
	EXPECT_EQ(NameList_AccessLevelBucket_GetAccessLevel(list, "none"), -1);
	NameList_Destroy(list);
}

TEST(NameList, MultiListSkipsEarlierDupesOnlyWhenAsked)
{
	Earray_InitSystem();
	static CmdList cmds = {0, NULL};
	static Cmd quitCmd = makeCmd("quit", 0), helpCmd = makeCmd("help", 0);
	cmdListRegisterCmd(&cmds, &quitCmd);
	cmdListRegisterCmd(&cmds, &helpCmd);

	NameList *mru = CreateNameList_MRU("multiTest", 5, 32);
	NameList_MRU_Add(mru, "quit");
	// The order of the sub-lists decides which duplicate survives: recent names first, then
	// commands, then the bucket.
	NameList *multi = CreateNameList_MultiList();
	NameList_MultiList_AddList(multi, mru);
	// The sub-list is created in place and no pointer is kept, because the multi-list takes it
	// over and destroys it.
	NameList_MultiList_AddList(multi, CreateNameList_CmdList(&cmds, 9));
	NameList_MultiList_AddList(multi, bucketOf({"HELP", "extra"}));

	Names skipped = walk(multi, true), all = walk(multi, false);
	// The full walk is quit, quit, help, HELP, extra, five names. Skipping duplicates without
	// regard to case leaves quit, help, extra.
	EXPECT_EQ(std::count(skipped.begin(), skipped.end(), "quit"), 1);
	EXPECT_EQ(std::count(all.begin(), all.end(), "quit"), 2);
	EXPECT_EQ(std::count(skipped.begin(), skipped.end(), "HELP"), 0); // "help" came first
	EXPECT_EQ(skipped.back(), "extra");
	EXPECT_EQ(all.size(), 5u);

	// Prefix matches leave out the later duplicates.
	char **out = NULL;
	// The prefixes "q" and "h" fit four of the five names: quit twice, help and HELP. Two remain
	// once the later duplicates are dropped.
	NameList_FindPrefixMatches(multi, "q/h", &out);
	EXPECT_EQ(Names(out, out + eaSize(&out)).size(), 2u);
	eaDestroy(&out);
	NameList_Destroy(multi); // destroys the sub-lists too
}

TEST(NameList, MRUYieldsNewestFirstFromItsPreferences)
{
	Earray_InitSystem();
	NameList *mru = CreateNameList_MRU("newestTest", 3, 16);
	EXPECT_EQ(walk(mru), Names{});
	// Five adds go into a list with room for three, so only the last three, c, A and d, remain.
	for (const char *s : {"a", "b", "c", "A", "d"})
		NameList_MRU_Add(mru, s);
	EXPECT_EQ(walk(mru), (Names{"d", "A", "c"}));
	// Entry 0 holds the oldest name still kept, so the walk runs from the highest entry down. The
	// key is built from "NameList_", the list's name and the entry number.
	EXPECT_STREQ(gamePrefGetString("NameList_newestTest0", "-"), "c");
	NameList_Destroy(mru);
	// A new list of the same name reads the same entries.
	mru = CreateNameList_MRU("newestTest", 3, 16);
	EXPECT_EQ(walk(mru), (Names{"d", "A", "c"}));
	NameList_Destroy(mru);
}

TEST(NameList, FindAllMatchesNeedsEveryPartOnce)
{
	Earray_InitSystem();
	NameList *multi = CreateNameList_MultiList();
	NameList_MultiList_AddList(multi, bucketOf({"memReport", "repMem", "memory", "MEMREPORT_full", "report"}));
	NameList_MultiList_AddList(multi, bucketOf({"memreport", "spawn"}));
	// Here the slash means that all parts must occur, anywhere and in any order, so "repMem" fits
	// while "memory" and "report" each lack one part. "memreport" from the second bucket is
	// dropped as a duplicate of "memReport".
	EXPECT_EQ(allMatches(multi, "mem/rep"), (Names{"memReport", "repMem", "MEMREPORT_full"}));
	EXPECT_EQ(allMatches(multi, "SPA"), Names{"spawn"});
	EXPECT_EQ(allMatches(multi, "zzz"), Names{});

	char **out = NULL;
	// In a prefix search the parts are alternatives instead: "spawn" starts with "sp", and it
	// doesn't matter that nothing starts with "de".
	NameList_FindPrefixMatches(multi, "sp/de", &out);
	EXPECT_EQ(Names(out, out + eaSize(&out)), Names{"spawn"});
	eaDestroy(&out);
	NameList_Destroy(multi);
}

namespace {
// Reaches the three callbacks through their data pointer, so it must outlive the list that was
// given its address.
struct Counter {
	int next = 0, resets = 0, frees = 0;
};
// At the end it returns NULL without advancing, so further calls keep returning NULL until
// counterReset sets next back to 0.
const char *counterNext(NameList *, void *data)
{
	static const char *names[] = {"x1", "x2"};
	Counter *c = (Counter *)data;
	return c->next < 2 ? names[c->next++] : NULL;
}
void counterReset(NameList *, void *data)
{
	Counter *c = (Counter *)data;
	c->next = 0;
	c->resets++;
}
void counterFree(NameList *, void *data)
{
	((Counter *)data)->frees++;
}
} // namespace

TEST(NameList, CallbacksKeysAndEnumNames)
{
	Earray_InitSystem();
	Counter counter;
	NameList *cb = CreateNameList_Callbacks(counterNext, counterReset, counterFree, &counter);
	EXPECT_EQ(walk(cb), (Names{"x1", "x2"}));
	// The single reset comes from walk(), so creating the list must not call the reset callback
	// itself.
	EXPECT_EQ(counter.resets, 1);
	NameList_Destroy(cb);
	EXPECT_EQ(counter.frees, 1);
	// With all callbacks null the list must still survive a reset, a walk and its destruction, and
	// simply yield nothing.
	NameList *empty = CreateNameList_Callbacks(NULL, NULL, NULL, NULL);
	EXPECT_EQ(walk(empty), Names{});
	NameList_Destroy(empty);

	StashTable table = stashTableCreateWithStringKeys(8, StashDeepCopyKeys_ReleaseOnRemove);
	stashAddInt(table, "k1", 1, false);
	stashAddInt(table, "k2", 2, false);
	NameList *keys = CreateNameList_StashKeys(table);
	Names k = walk(keys);
	// The order in which a hash table yields its keys is not something to rely on, so they are
	// sorted before the comparison.
	std::sort(k.begin(), k.end());
	EXPECT_EQ(k, (Names{"k1", "k2"}));
	// Destroying the list leaves the table alone; the test still has to destroy it, and does so
	// only after the list is gone.
	NameList_Destroy(keys);
	stashTableDestroy(table);

	// Marker rows such as DEFINE_INT and DEFINE_STRING yield no name. DEFINE_TAIL continues in
	// this table and doesn't come back, so "Never", placed after it, is not reached.
	static StaticDefine tail[] = {{DEFINE_INT, 0}, {"Third", 3}, {DEFINE_END, 0}};
	static StaticDefine defines[] = {
		{DEFINE_INT, 0}, {"First", 1}, {DEFINE_STRING, 0}, {"Second", 2}, {DEFINE_TAIL, (intptr_t)tail}, {"Never", 9}, {DEFINE_END, 0}};
	NameList *enums = CreateNameList_StaticDefine(defines);
	EXPECT_EQ(walk(enums), (Names{"First", "Second", "Third"}));
	// The first walk ended inside the tail table, so this one shows that a reset goes back to the
	// first table.
	EXPECT_EQ(walk(enums), (Names{"First", "Second", "Third"}));
	NameList_Destroy(enums);
}

namespace {
// Used as a creation callback: it builds a new list per call, and whoever looked up the name has
// to destroy it, as the test does with its result.
NameList *makeGreetings(void)
{
	return bucketOf({"hello", "hi"});
}
} // namespace

TEST(NameList, GlobalNamesCreationCallbacksAndTheTemporaryList)
{
	static const char kNamed[] = "tempTestNamed";
	Earray_InitSystem();
	NameList *named = bucketOf({"n1", "n2"});
	NameList_AssignGlobalName(named, "tempTestNamed");
	EXPECT_EQ(NameList_FindByName("tempTestNamed"), named);
	EXPECT_EQ(NameList_FindByName("tempTestNowhere"), nullptr);
	NameList_RegisterCreateCB("tempTestGreetings", makeGreetings);
	// No list is registered under this name, so the lookup falls back to the creation callback and
	// returns what that built.
	NameList *made = NameList_FindByName("tempTestGreetings");
	ASSERT_NE(made, nullptr);
	EXPECT_EQ(walk(made), (Names{"hello", "hi"}));
	NameList_Destroy(made);

	{
		// Records the assertions raised in this block so that the test can go on and inspect them.
		HkAssertRecorder rec;
		NameList *first = bucketOf({}), *second = bucketOf({});
		NameList_AssignGlobalName(first, "tempTestDup");
		NameList_AssignGlobalName(second, "tempTestDup");
		ASSERT_EQ(rec.countKind(HK_RAISED_ASSERT), 1);
		// The recorded text is the checked expression itself with NULL expanded, so renaming a
		// variable in that check breaks this comparison.
		EXPECT_STREQ(rec.last().expr, "!stashFindPointer(sNameListsByName, pList->pGlobalName, ((void *)0))");
		EXPECT_STREQ(rec.last().msg, "Duplicate namelist global names: tempTestDup");
		EXPECT_EQ(NameList_FindByName("tempTestDup"), second); // registered anyway
		NameList_RegisterCreateCB("tempTestGreetings", makeGreetings);
		ASSERT_EQ(rec.countKind(HK_RAISED_ASSERT), 2);
		EXPECT_STREQ(rec.last().expr, "!stashFindPointer(sNameListCreateCBsByName, pName, ((void *)0))");
		EXPECT_STREQ(rec.last().msg, "Duplicate namelist creation CB names: tempTestGreetings");
		// Destroying the first leaves the second registered.
		NameList_Destroy(first);
		// The name belongs to the second list by now, so destroying the first must not remove the
		// entry merely because the names are equal.
		EXPECT_EQ(NameList_FindByName("tempTestDup"), second);
		NameList_Destroy(second);
		EXPECT_EQ(NameList_FindByName("tempTestDup"), nullptr);
	}

	// Kind 8 twice: the registered list, reset, both times; a later kind
	// does not destroy it.
	NameList *a = CreateTempNameListFromTypeAndData(8, kNamed);
	EXPECT_EQ(a, named);
	EXPECT_EQ(named->getNextCB(named, false), std::string("n1"));
	// The line above has already consumed "n1". Without a reset inside this call the next name
	// would be "n2".
	EXPECT_EQ(CreateTempNameListFromTypeAndData(8, kNamed), named);
	EXPECT_EQ(named->getNextCB(named, false), std::string("n1")); // reset again

	static StaticDefine defines[] = {{DEFINE_INT, 0}, {"Only", 1}, {DEFINE_END, 0}};
	NameList *e1 = CreateTempNameListFromTypeAndData(7, defines);
	e1->getNextCB(e1, false);
	NameList *e2 = CreateTempNameListFromTypeAndData(7, defines);
	// Asking again with the same kind and data gives the same pointer, so e1 and e2 are one list.
	EXPECT_EQ(e1, e2);
	EXPECT_EQ(walk(e2), Names{"Only"});
	EXPECT_EQ(walk(named), (Names{"n1", "n2"})); // still alive

	NameList *owned = named;
	// Kind 1 takes the address of a list pointer, not the list itself.
	EXPECT_EQ(CreateTempNameListFromTypeAndData(1, &owned), named);
	EXPECT_EQ(CreateTempNameListFromTypeAndData(0, NULL), nullptr);
	EXPECT_EQ(walk(named), (Names{"n1", "n2"})); // kind 1 is not owned either
	{
		HkAssertRecorder rec;
		EXPECT_EQ(CreateTempNameListFromTypeAndData(42, NULL), nullptr);
		EXPECT_STREQ(rec.last().msg, "Unsupported namelist type");
	}
	CreateTempNameListFromTypeAndData(0, NULL);
	NameList_Destroy(named);
	// Destroying a list also takes its global name out of the registry.
	EXPECT_EQ(NameList_FindByName("tempTestNamed"), nullptr);
}

TEST(NameList, FileScanYieldsBaseNamesMatchingItsFilterAfterEachReset)
{
	Earray_InitSystem();
	char tmp[MAX_PATH];
	GetTempPathA(sizeof(tmp), tmp);
	// The process id keeps test runs going on at the same time out of each other's folder.
	// GetTempPathA ends its result with a backslash, so the name can be appended directly.
	std::string root = std::string(tmp) + "hk_namelist_" + std::to_string(GetCurrentProcessId());
	CreateDirectoryA(root.c_str(), nullptr);
	CreateDirectoryA((root + "/maps").c_str(), nullptr);
	// "_town_wip" contains "town" but is absent from both expected lists below: the scan leaves it
	// out with and without a filter.
	const char *files[] = {"/Town.map", "/maps/townhall.map", "/maps/dungeon.map", "/maps/_town_wip.map"};
	for (const char *f : files)
		CloseHandle(CreateFileA((root + f).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));

	NameList *all = CreateNameList_FileScan(root.c_str(), NULL);
	EXPECT_EQ(all->getNextCB(all, false), nullptr); // nothing before the first reset
	Names names = walk(all);
	std::sort(names.begin(), names.end());
	// Folder and extension are cut off, so "/maps/townhall.map" becomes "townhall", and files in
	// subfolders are included. "Town" sorts first because capitals precede small letters.
	EXPECT_EQ(names, (Names{"Town", "dungeon", "townhall"}));
	// The filter ignores case and may match anywhere in the name.
	NameList *town = CreateNameList_FileScan(root.c_str(), "TOWN");
	names = walk(town);
	std::sort(names.begin(), names.end());
	EXPECT_EQ(names, (Names{"Town", "townhall"}));
	// Every reset scans again.
	DeleteFileA((root + "/maps/townhall.map").c_str());
	EXPECT_EQ(walk(town), Names{"Town"});
	NameList_Destroy(town);
	NameList_Destroy(all);

	// RemoveDirectoryA removes only empty folders, so the files go first, then maps, then the
	// root. Deleting townhall.map a second time just fails, and the result is ignored.
	for (const char *f : files)
		DeleteFileA((root + f).c_str());
	RemoveDirectoryA((root + "/maps").c_str());
	RemoveDirectoryA(root.c_str());
}

namespace {
struct ResItem {
	const char *name;
};
ResItem g_resItems[] = {{"sword"}, {"shield"}};
void *resGetItem(const void *, const char *name, void *)
{
	for (ResItem &i : g_resItems)
		if (!strcmp(i.name, name))
			return &i;
	return NULL;
}
int resInitItems(const char *, ResourceIterator *it, void *)
{
	it->index = 0;
	return 1;
}
int resNextItem(ResourceIterator *it, const char **outName, void **outObject, void *)
{
	// The 2 is the number of entries in g_resItems and must change with it. At the end the outputs
	// are left untouched.
	if (it->index >= 2)
		return 0;
	*outName = g_resItems[it->index].name;
	*outObject = &g_resItems[it->index++];
	// The index was advanced in the statement before, which is why the name had to be stored ahead
	// of the object.
	return 1;
}
int g_resFrees;
void resFreeItems(ResourceIterator *)
{
	g_resFrees++;
}
} // namespace

TEST(NameList, ReferenceAndResourceDictionaryNames)
{
	Earray_InitSystem();
	RefSystem_RegisterDictionary("NlRefDict", 0, NULL, 0, 0, NULL, __FILE__, __LINE__);
	// Only the addresses of these two matter: they stand as the referents and their values are
	// never read.
	static int a, b;
	ASSERT_TRUE(RefSystem_AddReferentWithReason("NlRefDict", "Alpha", &a, "test"));
	ASSERT_TRUE(RefSystem_AddReferentWithReason("NlRefDict", "Beta", &b, "test"));
	NameList *refs = CreateNameList_RefDictionary("NlRefDict");
	ASSERT_NE(refs, nullptr);
	Names names = walk(refs);
	std::sort(names.begin(), names.end());
	EXPECT_EQ(names, (Names{"Alpha", "Beta"}));
	NameList_Destroy(refs);
	{
		HkAssertRecorder rec;
		// An unknown reference dictionary gives an error and no list, whereas the resource info
		// creator in the next test asserts and still returns one.
		EXPECT_EQ(CreateNameList_RefDictionary("NlNoSuchDict"), nullptr);
		ASSERT_EQ(rec.countKind(HK_RAISED_ERROR), 1);
		EXPECT_STREQ(rec.last().msg, "Trying to make a namelist (probably for auto-completion) for unknown dictionary NlNoSuchDict\n");
	}

	ASSERT_NE(resRegisterDictionary("NlResDict", "Test", 0, NULL, resGetItem, NULL, NULL, NULL, NULL, NULL, resInitItems,
				  resNextItem, resFreeItems, NULL, NULL, NULL, NULL, NULL, NULL, __FILE__, __LINE__),
		nullptr);
	NameList *res = CreateNameList_ResourceDictionary("NlResDict");
	// Not sorted, because the order is fixed by resNextItem, which runs through g_resItems from
	// index 0.
	EXPECT_EQ(walk(res), (Names{"sword", "shield"}));
	EXPECT_EQ(walk(res), (Names{"sword", "shield"}));
	// The earlier walks may already have ended iterations of their own, so only the increase
	// caused by the destruction is checked.
	int before = g_resFrees;
	NameList_Destroy(res);
	EXPECT_EQ(g_resFrees, before + 1); // the iteration ends with the list

	// Through the temporary list: kinds 2 and 3.
	names = walk(CreateTempNameListFromTypeAndData(2, "NlRefDict"));
	EXPECT_EQ(names.size(), 2u);
	EXPECT_EQ(walk(CreateTempNameListFromTypeAndData(3, "NlResDict")), (Names{"sword", "shield"}));
	CreateTempNameListFromTypeAndData(0, NULL);
}

TEST(NameList, ResourceInfoNames)
{
	Earray_InitSystem();
	// Registered without the iteration callbacks of the previous test, so the names below can only
	// come from the resource infos.
	ASSERT_NE(resRegisterDictionary("NlInfoDict", "Test", 0, NULL, resGetItem, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
				  NULL, NULL, NULL, NULL, NULL, NULL, NULL, __FILE__, __LINE__),
		nullptr);
	ResourceDictionaryInfo *info = resDictGetInfo("NlInfoDict");
	ASSERT_NE(info, nullptr);
	EXPECT_STREQ(info->pDictName, "NlInfoDict");
	// Created while the dictionary is still empty; the same list must show the names added and
	// removed later.
	NameList *list = CreateNameList_ResourceInfo("NlInfoDict");
	EXPECT_EQ(walk(list), Names{});
	for (const char *n : {"Axe", "Bow", "Club"})
		resDictInfoGetOrCreateResource(info, n);
	EXPECT_EQ(resDictInfoGetOrCreateResource(info, "bow"), resGetInfo("NlInfoDict", "BOW")); // found, not added
	// Still three: looking up "bow" found "Bow" without regard to case and added no fourth entry.
	EXPECT_EQ(resGetNumInfos("NlInfoDict"), 3);
	EXPECT_STREQ(resGetInfo("NlInfoDict", "club")->resourceDict, "NlInfoDict");
	EXPECT_EQ(walk(list), (Names{"Axe", "Bow", "Club"}));
	resDictInfoRemoveResource(info, "bow");
	EXPECT_EQ(walk(list), (Names{"Axe", "Club"})); // seen live, walked again from the start
	EXPECT_EQ(resGetInfo("NlInfoDict", "Bow"), nullptr);
	NameList_Destroy(list);
	EXPECT_EQ(walk(CreateTempNameListFromTypeAndData(4, "NlInfoDict")), (Names{"Axe", "Club"}));

	// An unknown dictionary: the creator asserts, and so does every walk of the list.
	{
		HkAssertRecorder rec;
		EXPECT_EQ(resDictGetInfo("NlNoInfoDict"), nullptr);
		NameList *bad = CreateNameList_ResourceInfo("NlNoInfoDict");
		ASSERT_NE(bad, nullptr);
		ASSERT_EQ(rec.countKind(HK_RAISED_ASSERT), 1);
		EXPECT_STREQ(rec.last().expr, "pDictInfo");
		EXPECT_EQ(walk(bad), Names{});
		EXPECT_STREQ(rec.last().expr, "pList->dictInfo");
		NameList_Destroy(bad);
	}
	CreateTempNameListFromTypeAndData(0, NULL);
}

namespace {
struct NlOwner {
	char *name;
};
// Its members cover the different things a path can end on: a string pointer, a number, an
// embedded character array, a sub-struct and an array of strings.
struct NlItem {
	char *name;
	int count;
	char code[8];
	NlOwner *owner;
	char **aliases;
};
// clang-format off
ParseTable parse_NlOwner[] = {
	{ "NlOwner", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(NlOwner), 0, NULL, 0, NULL },
	{ "name", TOK_STRING_X | TOK_INDIRECT, offsetof(NlOwner, name), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// The rows must follow the members of NlItem. The 8 in the "code" row repeats the length of the
// array and has to change together with it.
ParseTable parse_NlItem[] = {
	{ "NlItem", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(NlItem), 0, NULL, 0, NULL },
	{ "name",    TOK_STRING_X | TOK_INDIRECT, offsetof(NlItem, name), 0, NULL, 0, NULL },
	{ "count",   TOK_INT_X, offsetof(NlItem, count), 0, NULL, 0, NULL },
	{ "code",    TOK_STRING_X, offsetof(NlItem, code), 8, NULL, 0, NULL },
	{ "owner",   TOK_STRUCT_X | TOK_INDIRECT, offsetof(NlItem, owner), sizeof(NlOwner), parse_NlOwner, 0, NULL },
	{ "aliases", TOK_STRING_X | TOK_INDIRECT | TOK_EARRAY, offsetof(NlItem, aliases), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on
void **g_nlObjects;
// Returns the current array pointer on every call. eaPush may move the array when it grows, so a
// pointer taken once could go stale.
void **nlObjects()
{
	return g_nlObjects;
}
} // namespace

TEST(NameList, ObjectPathNames)
{
	Earray_InitSystem();
	ParserSetTableInfoEx(parse_NlOwner, sizeof(NlOwner), "NlOwner", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_NlItem, sizeof(NlItem), "NlItem", NULL, __FILE__, 0);
	static char sword[] = "Sword", shield[] = "Shield", blade[] = "blade", brand[] = "brand", guard[] = "guard";
	static char ann[] = "Ann", bob[] = "Bob";
	static NlOwner owner1 = {ann}, owner3 = {bob};
	static NlItem item1 = {sword, 3, "sw", &owner1, NULL};
	static NlItem item2 = {shield, 1, "sh", NULL, NULL};
	static NlItem item3 = {NULL, 0, "ax", &owner3, NULL}; // no name
	eaPush(&item1.aliases, blade);
	eaPush(&item1.aliases, brand);
	eaPush(&item2.aliases, guard);
	eaPush(&g_nlObjects, &item1);
	eaPush(&g_nlObjects, NULL); // passed over
	eaPush(&g_nlObjects, &item2);
	eaPush(&g_nlObjects, &item3);

	// Objects whose path names no string (unset, null sub-struct, out of
	// range, not a string, a whole array, no such field) are passed over.
	struct Case {
		const char *path;
		Names names;
	};
	// The indexed paths show the range check per object: item1 has two aliases and item2 one, so
	// index 1 finds only "brand" while index 0 finds "blade" and "guard". item3 has no name but
	// still appears for its code and its owner.
	const Case cases[] = {
		{".name", {"Sword", "Shield"}},
		{".code", {"sw", "sh", "ax"}},
		{".owner.name", {"Ann", "Bob"}},
		{".aliases[1]", {"brand"}},
		{".aliases[0]", {"blade", "guard"}},
		{".count", {}},
		{".aliases", {}},
		{".nosuch", {}},
		{"", {}},
	};
	HkAssertRecorder rec;
	for (const Case &c : cases) {
		NameList *list = CreateNameList_ObjectPath(parse_NlItem, c.path, nlObjects);
		EXPECT_EQ(walk(list), c.names) << c.path;
		EXPECT_EQ(walk(list), c.names) << c.path << " (again)";
		NameList_Destroy(list);
	}
	// The recorder spans all the cases, so objects and paths that yield nothing must be passed
	// over silently.
	EXPECT_EQ(rec.count(), 0);

	// The array is asked at every step: an object added shows at the next
	// walk; the names are the objects' own strings, so matches stay valid.
	NameList *list = CreateNameList_ObjectPath(parse_NlItem, ".name", nlObjects);
	static char spear[] = "Spear";
	static NlItem item4 = {spear, 2, "sp", NULL, NULL};
	eaPush(&g_nlObjects, &item4);
	char **out = NULL;
	NameList_FindAllMatches(list, "s", &out);
	ASSERT_EQ(eaSize(&out), 3);
	// Compares addresses, not texts: the match has to be the object's own string and not a copy.
	EXPECT_EQ(out[0], item1.name);
	EXPECT_EQ(out[1], item2.name);
	EXPECT_EQ(out[2], item4.name);
	eaDestroy(&out);
	NameList_Destroy(list);

	// Without a function to supply the array the list is still created and is simply empty.
	NameList *none = CreateNameList_ObjectPath(parse_NlItem, ".name", NULL);
	EXPECT_EQ(walk(none), Names{});
	NameList_Destroy(none);

	// The items and their texts are static, so only the arrays themselves are released.
	eaDestroy(&g_nlObjects);
	eaDestroy(&item1.aliases);
	eaDestroy(&item2.aliases);
}
