// Name-space rights and manifests, in a data folder of a temporary tree.
#include "hk_test.h"

#include <stddef.h>
#include <ctype.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <windows.h>

#include "FileVersionList.h"
#include "GlobalConfig.h"
#include "ReferenceSystem.h"
#include "ResourceInfo.h"
#include "ResourceManager.h"
#include "ResourceInfo_h_ast.h"
#include "estring.h"
#include "memorypool.h"
#include "sharedmemory.h"
#include "structmemory.h"
#include "stringcache.h"
#include "textparser.h"
#include "textparserread.h"
#include "textparserwrite.h"
#include "messagehooks.h"
#include "autorun.h"
#include "earray.h"
#include "faststring.h"
#include "file.h"
#include "fileutil.h"
#include "hk_asserthook.h"
#include "hk_readall.h"
#include "parsetable.h"
#include "parsetableinfo.h"
#include "stashtable.h"

namespace {

// The auto-run functions run once, before the first test. The tests that follow use parser tables
// such as parse_ResourceInfo without registering them themselves, so they rely on this step.
struct ResObjectsEnv : testing::Environment {
	void SetUp() override { hearthkitDoAutoRuns(); }
};
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new ResObjectsEnv);

// A tree with "data" as the data folder holding the files given.
struct DataTree {
	// The folder name carries the process id, so two test processes running at once do not share
	// or delete each other's tree. Within one process the name is fixed, so two trees must not be
	// alive together.
	std::string root;
	// The working directory from before the constructor, kept for the destructor: both change it
	// for the whole process, not just for this object.
	char cwd[MAX_PATH];
	explicit DataTree(std::initializer_list<const char *> files)
	{
		char tmp[MAX_PATH];
		GetTempPathA(sizeof(tmp), tmp);
		root = std::string(tmp) + "hk_resmanifest_" + std::to_string(GetCurrentProcessId());
		// GetTempPathA answers with backslashes while the rest of the paths is appended with "/";
		// converting the root gives every path built from it one separator.
		for (char &c : root)
			if (c == '\\')
				c = '/';
		makeDirectories((root + "/data").c_str());
		for (const char *f : files) {
			std::string p = root + "/data/" + f;
			makeDirectoriesForFile(p.c_str());
			// The files are created empty, since the manifest lists names and times but not
			// contents. The handle is closed at once, so nothing holds the file open when the tree
			// is deleted.
			HANDLE h = CreateFileA(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
			CloseHandle(h);
		}
		GetCurrentDirectoryA(sizeof(cwd), cwd);
		SetCurrentDirectoryA(root.c_str());
		// The reset comes after the directory change, here and in the destructor, so that data
		// folders worked out under the previous working directory are not carried over to the new
		// one.
		fileDataDirsResetForTest();
		fileSetGameDataDirSearchDisabledFlag(1);
	}
	~DataTree()
	{
		// The old directory is entered again before the tree is deleted: Windows does not remove a
		// directory that is the current directory of a process. The search flag and data folders
		// are put back before later tests run.
		SetCurrentDirectoryA(cwd);
		fileSetGameDataDirSearchDisabledFlag(0);
		fileDataDirsResetForTest();
		deleteDirectoryTree(root.c_str(), 1);
	}
};

} // namespace

TEST(ResourceInfoObjects, NameSpaceWritableRules)
{
	Earray_InitSystem();
	ResourceNameSpace *ns = resNameSpaceGetOrCreate("RiWritable");
	eaPush(&ns->ppWritableAccounts, strdup_dbg("Alice", __FILE__, __LINE__));
	// Both settings are process-wide and the loop below overwrites them, so their values are kept
	// and restored after the last case.
	uint32_t savedUserContent = gGlobalConfig.UserContent;
	int savedForce = g_force_production_mode;
	// User content is asked first, then the mode, then the account list. With {1, 0, "Mallory"} an
	// unlisted account may write because production is off; turning production on refuses the same
	// account. A null account is refused in production like an unlisted one.
	struct {
		int userContent, production;
		const char *account;
		int writable;
	} cases[] = {
		{0, 0, "Alice", 0}, // no user content: nobody
		{0, 1, "Alice", 0},
		{1, 0, "Mallory", 1}, // development mode: everybody
		{1, 1, "alice", 1},   // production: the listed accounts (case ignored)
		{1, 1, "Mallory", 0},
		{1, 1, NULL, 0},
	};
	for (const auto &c : cases) {
		gGlobalConfig.UserContent = c.userContent;
		g_force_production_mode = c.production;
		// The production mode is worked out from the forced value, so it has to be calculated
		// again after each change, including the restore after the loop. Otherwise a case would
		// run in the mode of the one before it.
		fileCalcProductionMode();
		EXPECT_EQ(resNameSpaceIsWritableBy("RiWritable", c.account), c.writable)
			<< c.userContent << c.production << (c.account ? c.account : "(null)");
	}
	EXPECT_FALSE(resNameSpaceIsWritableBy("RiNoSuchSpace", "Alice"));
	gGlobalConfig.UserContent = savedUserContent;
	g_force_production_mode = savedForce;
	fileCalcProductionMode();
	resNameSpaceRemove("RiWritable");
}

// Only with "UserContent" and WriteBinManifest: every listed file of the
// name space with its time, without "_" entries, manifests, name-space files
// and backups.
TEST(ResourceInfoObjects, ManifestsListTheNameSpacesFiles)
{
	// Each file after the first two stands for one reason to be left out: a "_" file, a "_"
	// folder, a backup, a name-space file, an older manifest and a file of another name space.
	// Just a.txt and sub/b.def may be listed.
	DataTree tree({"ns/RiMod/a.txt", "ns/RiMod/sub/b.def", "ns/RiMod/_skip.txt", "ns/RiMod/_hidden/c.txt",
		"ns/RiMod/old.bak", "ns/RiMod/RiMod.namespace", "ns/RiMod/prev.manifest", "ns/Other/d.txt"});
	ResourceNameSpace *ns = resNameSpaceGetOrCreate("RiMod");
	ASSERT_NE(ns, nullptr);
	uint32_t savedUserContent = gGlobalConfig.UserContent;
	char located[520];
	// This turns the name-space path into the path on disk, which the Windows calls in the loop
	// need in order to delete the manifest and to look for it.
	ASSERT_NE(fileLocateWrite("RiMod:/RiMod.manifest", located, sizeof(located)), nullptr);
	// The case that writes must stay last: the text is read from the disk after the loop, and the
	// delete at the start of each case would remove it again.
	struct {
		int userContent, write;
		bool written;
	} cases[] = {{0, 1, false}, {1, 0, false}, {1, 1, true}};
	for (const auto &c : cases) {
		// Deleting first means that a file found afterwards was written by this case. In the first
		// case there may be nothing to delete, so the result is not looked at.
		DeleteFileA(located);
		gGlobalConfig.UserContent = c.userContent;
		WriteBinManifest = c.write;
		resWriteNameSpaceManifests();
		EXPECT_EQ(GetFileAttributesA(located) != INVALID_FILE_ATTRIBUTES, c.written) << c.userContent << c.write;
	}
	std::string text = hkReadWholeFile(located);
	std::vector<std::string> found;
	size_t start = 0;
	// The loop takes one line per newline and leaves start just behind the last one. Text without
	// a final newline would leave start short of the size, which is what the comparison after the
	// loop catches.
	for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
		std::string line = text.substr(start, end - start);
		if (!line.empty() && line.back() == '\r')
			line.pop_back(); // written in text mode
		size_t tab = line.find('\t');
		ASSERT_NE(tab, std::string::npos) << line;
		std::string path = line.substr(0, tab), numbers = line.substr(tab + 1);
		// The part before the name space depends on the temporary folder, so it is cut away.
		// "/ns/RiMod/" has 10 characters, which makes ".../ns/RiMod/sub/b.def" come out as
		// "sub/b.def".
		size_t rel = path.find("/ns/RiMod/");
		ASSERT_NE(rel, std::string::npos) << line;
		found.push_back(path.substr(rel + 10));
		// The time stamp, then five zeros.
		EXPECT_GT(fast_atoi(numbers.c_str()), 0) << line;
		// The text from the first tab after the time stamp to the end of the line is compared as a
		// whole, so a missing, extra or non-zero column fails as well.
		EXPECT_EQ(numbers.substr(numbers.find('\t')), "\t0\t0\t0\t0\t0") << line;
	}
	EXPECT_EQ(start, text.size());
	// Sorting takes the order of the directory scan out of the comparison, since the test makes no
	// claim about it.
	std::sort(found.begin(), found.end());
	EXPECT_EQ(found, (std::vector<std::string>{"a.txt", "sub/b.def"}));
	gGlobalConfig.UserContent = savedUserContent;
	WriteBinManifest = 0;
	resNameSpaceRemove("RiMod");
}

namespace {
// Tests make these as local variables whose strings are literals, so no RoItem may reach a call
// that would free it or its members. The file member is where a dictionary takes the resource's
// location from.
struct RoItem {
	char *name;
	char *file;
	char *scope;
	char *notes;
	int level;
};
// clang-format off
ParseTable parse_RoItem[] = {
	{ "RoItem", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(RoItem), 0, NULL, 0, NULL },
	{ "name",  TOK_STRING_X | TOK_INDIRECT | TOK_KEY, offsetof(RoItem, name), 0, NULL, 0, NULL },
	{ "file",  TOK_CURRENTFILE_X | TOK_INDIRECT, offsetof(RoItem, file), 0, NULL, 0, NULL },
	{ "scope", TOK_STRING_X | TOK_INDIRECT, offsetof(RoItem, scope), 0, NULL, 0, NULL },
	{ "notes", TOK_STRING_X | TOK_INDIRECT, offsetof(RoItem, notes), 0, NULL, 0, NULL },
	{ "level", TOK_INT_X, offsetof(RoItem, level), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// The same struct as RoItem, described without a key field. It exists for the case in which a
// dictionary has a table but cannot keep a sorted EArray.
ParseTable parse_RoKeyless[] = {
	{ "RoKeyless", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(RoItem), 0, NULL, 0, NULL },
	{ "name",  TOK_STRING_X | TOK_INDIRECT, offsetof(RoItem, name), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on
} // namespace

// One info per name however often it is updated; fields from the paths, the
// location from the object's file, the id from the name; no object drops it.
TEST(ResourceInfoObjects, UpdateInfoKeepsOneInfoPerName)
{
	ParserSetTableInfoEx(parse_RoItem, sizeof(RoItem), "RoItem", NULL, __FILE__, 0);
	ASSERT_NE(resRegisterDictionaryForStashTable("RoItems", "Test", 0, NULL, parse_RoItem, __FILE__, __LINE__), nullptr);
	RoItem item = {(char *)"42Sword", (char *)"defs/items/sword.def", (char *)"Weapons/Swords", (char *)"sharp", 3};
	// The paths fill, in this order, display name, scope, tags, notes and icon. ".level" is an
	// integer and arrives in the tags as the text "3"; ".missing" matches no field and leaves the
	// icon null.
	resUpdateInfo("RoItems", "42Sword", parse_RoItem, &item, ".name", ".scope", ".level", ".notes", ".missing", 0, 1);
	item.scope = (char *)"Weapons/Blades";
	item.notes = (char *)"very sharp";
	// The name differs in case from the first call, yet must meet the same info. Were names
	// compared exactly, the count below would be 2 and the scope would still be "Weapons/Swords".
	resUpdateInfo("RoItems", "42sword", parse_RoItem, &item, ".name", ".scope", ".level", ".notes", NULL, 0, 1);
	ASSERT_EQ(resGetNumInfos("RoItems"), 1);
	ResourceInfo *ri = resGetInfo("RoItems", "42Sword");
	ASSERT_NE(ri, nullptr);
	EXPECT_STREQ(ri->resourceLocation, "defs/items/sword.def");
	EXPECT_STREQ(ri->resourceDisplayName, "42Sword");
	EXPECT_STREQ(ri->resourceScope, "Weapons/Blades");
	EXPECT_STREQ(ri->resourceTags, "3");
	EXPECT_STREQ(ri->resourceNotes, "very sharp");
	EXPECT_EQ(ri->resourceIcon, nullptr); // the path names no field
	EXPECT_EQ(ri->resourceID, 42);

	// The id is the number at the start of the name, sign included: "-12x" gives -12 and "42Sword"
	// above gives 42. Without digits to read, as in "Axe" or "-x", it is 0.
	struct {
		const char *name;
		int id;
	} ids[] = {{"7", 7}, {"-12x", -12}, {"Axe", 0}, {"-x", 0}};
	for (const auto &c : ids) {
		RoItem other = {(char *)c.name, NULL, NULL, NULL, 0};
		resUpdateInfo("RoItems", c.name, parse_RoItem, &other, NULL, NULL, NULL, NULL, NULL, 0, 1);
		EXPECT_EQ(resGetInfo("RoItems", c.name)->resourceID, c.id) << c.name;
		EXPECT_EQ(resGetInfo("RoItems", c.name)->resourceLocation, nullptr) << c.name;
		// Passing a null object removes the info again. Each round therefore leaves the dictionary
		// as it found it, and just "42Sword" is counted after the loop.
		resUpdateInfo("RoItems", c.name, parse_RoItem, NULL, NULL, NULL, NULL, NULL, NULL, 0, 1);
		EXPECT_EQ(resGetInfo("RoItems", c.name), nullptr) << c.name;
	}
	EXPECT_EQ(resGetNumInfos("RoItems"), 1);
	resUpdateInfo("RoNoDict", "x", parse_RoItem, &item, NULL, NULL, NULL, NULL, NULL, 0, 0); // nothing happens
}

// The info-only variant hands out its own infos; they carry no location.
TEST(ResourceInfoObjects, InfoOnlyDictionary)
{
	ParserSetTableInfoEx(parse_RoItem, sizeof(RoItem), "RoItem", NULL, __FILE__, 0);
	ASSERT_NE(resRegisterInfoOnlyDictionary("RoInfos", "Test", __FILE__, __LINE__), nullptr);
	EXPECT_EQ(resDictGetInfo("RoInfos")->bNoLocation, 1);
	// The item has a file, so a null location below comes from the dictionary's bNoLocation and
	// not from missing data. The same item is also used for "Helm", which shows that the name
	// argument, not the object's key, names the info.
	RoItem item = {(char *)"Shield", (char *)"defs/shield.def", NULL, NULL, 0};
	resUpdateInfo("RoInfos", "Shield", parse_RoItem, &item, NULL, NULL, NULL, NULL, NULL, 0, 0);
	resUpdateInfo("RoInfos", "Helm", parse_RoItem, &item, NULL, NULL, NULL, NULL, NULL, 0, 0);
	EXPECT_EQ(resGetNumObjects("RoInfos"), 2);
	ResourceInfo *shield = resGetInfo("RoInfos", "Shield");
	// There is no object behind an info here: the lookup answers with the info itself, the same
	// pointer as resGetInfo, and it ignores case.
	EXPECT_EQ(resGetObject("RoInfos", "shield"), shield);
	EXPECT_EQ(shield->resourceLocation, nullptr);
	std::vector<std::string> names;
	ResourceIterator it = {};
	ASSERT_TRUE(resInitIterator("RoInfos", &it));
	const char *name;
	void *obj;
	while (resIteratorGetNext(&it, &name, &obj)) {
		names.push_back(name);
		EXPECT_EQ(obj, resGetInfo("RoInfos", name));
	}
	// The infos are indexed by name: they come in name order.
	EXPECT_EQ(names, (std::vector<std::string>{"Helm", "Shield"}));
}

// A reference dictionary registered with bMaintainEArray keeps the EArray
// of its objects through adds, replacements and removals.
TEST(ResourceInfoObjects, MaintainedEArrayFollowsTheObjects)
{
	ParserSetTableInfoEx(parse_RoItem, sizeof(RoItem), "RoItem", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_RoKeyless, sizeof(RoItem), "RoKeyless", NULL, __FILE__, 0);
	RefSystemStructDestroyer saved = RefSystem_GetStructDestroyer();
	// A replacement hands the old object to the struct destroyer. The objects here live on the
	// stack, so the destroyer has to be off before the first replacement and is restored at the
	// end for the other tests.
	RefSystem_SetStructDestroyer(NULL);
	RefSystem_RegisterDictionary("RoKept", 0, parse_RoItem, 0, 1, NULL, __FILE__, __LINE__);
	ResourceDictionary *d = resGetDictionary("RoKept");
	ASSERT_NE(d, nullptr);
	ResourceEArrayHolder *h = resDictGetEArrayStruct("RoKept");
	ASSERT_NE(h, nullptr);
	EXPECT_STREQ(resEArrayHolderTable(h)[0].name, "RoKept");
	EXPECT_EQ(resEArrayHolderTable(h)[0].subtable, (void *)parse_RoItem);
	RoItem b = {(char *)"b"}, a = {(char *)"a"}, a2 = {(char *)"a"};
	resAddObject_Ref(d, "b", &b, NULL, NULL);
	resAddObject_Ref(d, "a", &a, NULL, NULL);
	// This points at the array variable and not at the array, which may move when it grows. Each
	// check reads through it again, so one pointer serves until the upkeep is switched off.
	void ***objects = resEArrayHolderObjects(h);
	EXPECT_EQ(std::vector<void *>(*objects, *objects + eaSize(objects)), (std::vector<void *>{&a, &b})); // by key
	// The new object has the same key as the old one and takes its place: {&a, &b} becomes {&a2,
	// &b}, with no second entry for "a".
	resAddObject_Ref(d, "a", &a2, &a, NULL);
	EXPECT_EQ(std::vector<void *>(*objects, *objects + eaSize(objects)), (std::vector<void *>{&a2, &b}));
	resRemoveObject_Ref(d, "b", &b, NULL);
	EXPECT_EQ(std::vector<void *>(*objects, *objects + eaSize(objects)), (std::vector<void *>{&a2}));

	// Switching the upkeep off drops the holder, so h and objects must not be used past this
	// point; h is fetched again after the upkeep is switched back on.
	resDictMaintainEArray(d, 0);
	HkAssertRecorder rec;
	EXPECT_EQ(resDictGetEArrayStruct("RoKept"), nullptr);
	EXPECT_EQ(rec.errors(), 1);
	// Enabling again picks up the present objects.
	resDictMaintainEArray(d, 1);
	h = resDictGetEArrayStruct("RoKept");
	ASSERT_NE(h, nullptr);
	EXPECT_EQ(eaSize(resEArrayHolderObjects(h)), 1);
	resRemoveObject_Ref(d, "a", &a2, NULL);
	EXPECT_EQ(eaSize(resEArrayHolderObjects(h)), 0);

	// A dictionary without a table, or with a table without a key, keeps none.
	rec.clear();
	// Both refusals are checked through the recorder, which is cleared before each so that exactly
	// one report is counted. The dictionaries themselves register normally; it is the request for
	// an EArray that is turned down.
	ResourceDictionary *bare = resRegisterDictionaryForStashTable("RoBare", "Test", 0, NULL, NULL, __FILE__, __LINE__);
	resDictMaintainEArray(bare, 1);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().msg, "To maintain an EArray, dictionary must have parse table!");
	rec.clear();
	ResourceDictionary *keyless =
		resRegisterDictionaryForStashTable("RoKeyless", "Test", 0, NULL, parse_RoKeyless, __FILE__, __LINE__);
	resDictMaintainEArray(keyless, 1);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().msg, "ParseTable must have Key to have a managed EArray!");
	EXPECT_EQ(keyless->pMaintainedEArray, nullptr);
	RefSystem_SetStructDestroyer(saved);
}

namespace {
// The fixup callback has no test object to write to, so it counts in these globals. The second
// counter catches fixups run with some other event type.
int gFixups8, gFixupsOther;
// Registered with parse_RoFixed alone, a table used by one test, so objects of the other tables do
// not disturb the counters. It changes nothing in the object and reports success.
int roCountFixup(void *, int eventType, void *)
{
	(eventType == 8 ? gFixups8 : gFixupsOther)++;
	return 1;
}
// clang-format off
ParseTable parse_RoFixed[] = {
	{ "RoFixed", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(RoItem), 0, NULL, 0, NULL },
	{ "name",  TOK_STRING_X | TOK_INDIRECT | TOK_KEY, offsetof(RoItem, name), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on
} // namespace

// With flag 0x2 every object handed out (get, walk) is fixed up with mode 8
// first; without it none is.
TEST(ResourceInfoObjects, FixupFlagFixesObjectsHandedOut)
{
	ParserSetTableInfoEx(parse_RoFixed, sizeof(RoItem), "RoFixed", roCountFixup, __FILE__, 0);
	// Both dictionaries are laid over this one table, so the second case finds the object that the
	// first one entered and skips the add. The cases differ in the flags alone.
	StashTable table = stashTableCreateWithStringKeys(8, StashDefault);
	RoItem item = {(char *)"Fixed"};
	struct {
		const char *dict;
		int flags, fixups;
	} cases[] = {{"RoFixedOn", RESDICT_FIXUP_OBJECTS, 1}, {"RoFixedOff", 0, 0}};
	for (const auto &c : cases) {
		ResourceDictionary *d =
			resRegisterDictionaryForStashTable(c.dict, "Test", c.flags, table, parse_RoFixed, __FILE__, __LINE__);
		ASSERT_NE(d, nullptr);
		if (!resGetNumObjects(c.dict))
			resAddObject_StashTable(d, "Fixed", &item, NULL, table);
		// Clearing after the add leaves just the fixups of lookups and walks. With the flag set,
		// the get of "Fixed" makes 1, "Missing" adds none, and the walk over one object makes 2;
		// without it both counts stay 0.
		gFixups8 = gFixupsOther = 0;
		EXPECT_EQ(resGetObject(c.dict, "Fixed"), &item);
		EXPECT_EQ(resGetObject(c.dict, "Missing"), nullptr);
		EXPECT_EQ(gFixups8, c.fixups) << c.dict;
		ResourceIterator it = {};
		ASSERT_TRUE(resInitIterator(c.dict, &it));
		const char *name;
		void *obj;
		while (resIteratorGetNext(&it, &name, &obj))
			EXPECT_EQ(obj, &item);
		EXPECT_EQ(gFixups8, 2 * c.fixups) << c.dict;
		EXPECT_EQ(gFixupsOther, 0) << c.dict;
	}
	stashTableDestroy(table);
}

namespace {
// A struct that refers to another by name. The table ties next to the "RoLinks" dictionary, and
// that tie is what lets the parser-driven walk report the field as a reference with the path
// ".next".
struct RoLink {
	char *name;
	char *file;
	char *label;
	char *next; // names another link
};
// clang-format off
ParseTable parse_RoLink[] = {
	{ "RoLink", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(RoLink), 0, NULL, 0, NULL },
	{ "name",  TOK_STRING_X | TOK_INDIRECT | TOK_KEY, offsetof(RoLink, name), 0, NULL, 0, NULL },
	{ "file",  TOK_CURRENTFILE_X | TOK_INDIRECT, offsetof(RoLink, file), 0, NULL, 0, NULL },
	{ "label", TOK_STRING_X | TOK_INDIRECT, offsetof(RoLink, label), 0, NULL, 0, NULL },
	{ "next",  TOK_STRING_X | TOK_INDIRECT | TOK_GLOBAL_NAME, offsetof(RoLink, next), 0, (void *)"RoLinks", 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

// "RoLinks": LinkAlpha names LinkBeta and back; the infos carry no
// references until asked for.
RoLink gAlpha = {(char *)"LinkAlpha", (char *)"defs/a.link", (char *)"RoLink_A_Title", (char *)"LinkBeta"};
// Beta points back to Alpha, so following references from either one runs into a cycle. Its label
// has no message registered, so the label itself has to serve as the display name.
RoLink gBeta = {(char *)"LinkBeta", (char *)"defs/b.link", (char *)"RoLink_B_Untranslated", (char *)"LinkAlpha"};
// Two tests need this dictionary and either may run first or alone, so the static table doubles as
// the mark that it is set up. The table and the two global links stay in place for the rest of the
// process.
void linkDictionary()
{
	static StashTable table;
	if (table)
		return;
	ParserSetTableInfoEx(parse_RoLink, sizeof(RoLink), "RoLink", NULL, __FILE__, 0);
	table = stashTableCreateWithStringKeys(8, StashDefault);
	resRegisterDictionaryForStashTable("RoLinks", "Test", 0, table, parse_RoLink, __FILE__, __LINE__);
	stashAddPointer(table, "LinkAlpha", &gAlpha, false);
	stashAddPointer(table, "LinkBeta", &gBeta, false);
}
} // namespace

// The display-name path gives a message key: its translation, else the key
// itself; with bGetReferences the object's references are recorded once
// each, however often the info is refreshed.
TEST(ResourceInfoObjects, UpdateInfoTranslatesAndRecordsReferences)
{
	linkDictionary();
	msgAddMessageKeyDefault("RoLink_A_Title", "The first link");
	// The second pass repeats the same updates, so a reference that was added again would show up
	// as a count of 2 for LinkAlpha. LinkBeta is updated with bGetReferences at 0 and must stay
	// without references in both passes.
	for (int pass = 0; pass < 2; pass++) {
		resUpdateInfo("RoLinks", "LinkAlpha", parse_RoLink, &gAlpha, ".label", NULL, NULL, NULL, NULL, 1, 0);
		resUpdateInfo("RoLinks", "LinkBeta", parse_RoLink, &gBeta, ".label", NULL, NULL, NULL, NULL, 0, 0);
	}
	ResourceInfo *ia = resGetInfo("RoLinks", "LinkAlpha"), *ib = resGetInfo("RoLinks", "LinkBeta");
	ASSERT_TRUE(ia && ib);
	EXPECT_STREQ(ia->resourceDisplayName, "The first link");
	EXPECT_STREQ(ib->resourceDisplayName, "RoLink_B_Untranslated");
	ASSERT_EQ(eaSize(&ia->ppReferences), 1);
	EXPECT_STREQ(ia->ppReferences[0]->resourceDict, "RoLinks");
	EXPECT_STREQ(ia->ppReferences[0]->resourceName, "LinkBeta");
	EXPECT_EQ(ia->ppReferences[0]->referenceType, REFERENCE_TO);
	EXPECT_EQ(eaSize(&ib->ppReferences), 0) << "asked for no references";
}

// Gathering walks each object for its references (with their paths) when
// the dictionary has no info callback, and follows them once each.
TEST(ResourceInfoObjects, GatherReferencesWalksTheObjects)
{
	linkDictionary();
	// The infos are updated without asking for references, so the ones found after gathering do
	// not depend on this step. Gathering still needs the infos to exist: "Nobody" has none and the
	// call fails.
	resUpdateInfo("RoLinks", "LinkAlpha", parse_RoLink, &gAlpha, NULL, NULL, NULL, NULL, NULL, 0, 0);
	resUpdateInfo("RoLinks", "LinkBeta", parse_RoLink, &gBeta, NULL, NULL, NULL, NULL, NULL, 0, 0);
	ResourceInfo **list = NULL;
	EXPECT_TRUE(resGatherReferencesRecursive("RoLinks", "LinkAlpha", &list));
	ASSERT_EQ(eaSize(&list), 2);
	// The two links name each other, so the expected reference of each entry is the other name.
	// The cycle ends after both, which is why the list holds exactly two entries.
	for (ResourceInfo *ri : {list[0], list[1]}) {
		ASSERT_EQ(eaSize(&ri->ppReferences), 1) << ri->resourceName;
		EXPECT_STREQ(ri->ppReferences[0]->resourceName, strcmp(ri->resourceName, "LinkAlpha") ? "LinkAlpha" : "LinkBeta")
			<< ri->resourceName;
		EXPECT_STREQ(ri->ppReferences[0]->referencePath, ".next");
	}
	EXPECT_FALSE(resGatherReferencesRecursive("RoLinks", "Nobody", &list));
}

// The info-only variant has the resource manager keep its infos where
// editors may run.
TEST(ResourceInfoObjects, InfoOnlyDictionaryKeepsAnIndexForEditors)
{
	struct {
		int production;
		bool kept;
	} cases[] = {{0, true}, {1, false}};
	int n = 0;
	for (const auto &c : cases) {
		fileSetForceProductionMode(c.production);
		// Dictionaries stay registered, so each case needs a name of its own: "RoIndexed0" is
		// registered with production off and "RoIndexed1" with it on.
		std::string name = "RoIndexed" + std::to_string(n++);
		ASSERT_NE(resRegisterInfoOnlyDictionary(name.c_str(), "Test", __FILE__, __LINE__), nullptr);
		EXPECT_EQ(resDictHasInfoIndex(name.c_str()) != 0, c.kept) << c.production;
	}
	fileSetForceProductionMode(-1);
}

// The records are struct-parser tables: a dictionary's information written
// as text and read back keeps its infos, their references (with the
// reference kind by name) and flags; the parser allocates infos and
// references from their pools.
TEST(ResourceInfoObjects, InformationRecordsRoundTripAsText)
{
	// This record is a local variable while its infos come from the pool. It is therefore taken
	// apart by hand at the end: the infos are removed one by one and then the array is freed.
	ResourceDictionaryInfo in = {};
	in.pDictName = allocAddString("RoTextDict");
	in.pDictCategoryName = allocAddString("Test");
	in.bBrowsable = 1;
	ResourceInfo *sword = resDictInfoGetOrCreateResource(&in, "RoTextSword");
	sword->resourceScope = allocAddString("Weapons/Swords");
	sword->resourceID = 12;
	resInfoAddReference(sword, "RoTextDict", "RoTextHilt", ".hilt", CONTAINS, NULL);
	resInfoAddReference(sword, "Filename", "defs/sword.def", NULL, REFERENCE_TO, "missing file");
	resDictInfoGetOrCreateResource(&in, "RoTextHilt");

	char *text = NULL;
	ASSERT_TRUE(ParserWriteText(&text, parse_ResourceDictionaryInfo, &in, 0, 0, 0, 0, 0, NULL));
	// Pooled texts keep the case they were first pooled in: compare without case.
	std::string lower = text;
	std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return (char)tolower(c); });
	for (const char *word : {"dictname rotextdict", "dictcategoryname test", "browsable 1", "resource\r\n", "ref\r\n",
			 "referencetype contains", "resourcescope weapons/swords", "errorstring \"missing file\""})
		EXPECT_NE(lower.find(word), std::string::npos) << word << "\n" << text;

	MemoryPool *infoPool = ParserGetTableMemPool(parse_ResourceInfo);
	MemoryPool *referencePool = ParserGetTableMemPool(parse_ResourceReference);
	ASSERT_NE(infoPool, nullptr);
	ASSERT_NE(referencePool, nullptr);
	// The counts are taken after the input record has been built, so the difference measures what
	// reading allocates: 2 infos and the 2 references of RoTextSword. Destroying the copy must
	// bring both back to these values.
	int infos = mpGetAllocatedCount(infoPool), references = mpGetAllocatedCount(referencePool);
	ResourceDictionaryInfo *out = (ResourceDictionaryInfo *)StructCreate(parse_ResourceDictionaryInfo);
	ASSERT_TRUE(ParserReadTextWithFileName(text, "RoText", parse_ResourceDictionaryInfo, out, 0)) << text;
	EXPECT_EQ(mpGetAllocatedCount(infoPool) - infos, 2);
	EXPECT_EQ(mpGetAllocatedCount(referencePool) - references, 2);
	EXPECT_STRCASEEQ(out->pDictName, "RoTextDict");
	EXPECT_EQ(out->bBrowsable, 1);
	ResourceInfo *back = resDictInfoGetResource(out, "RoTextSword");
	ASSERT_NE(back, nullptr);
	EXPECT_EQ(back->resourceID, 12);
	// This compares addresses, not text: the string that was read must be the pooled one that the
	// input already uses.
	EXPECT_EQ(back->resourceScope, sword->resourceScope) << "pooled";
	ASSERT_EQ(eaSize(&back->ppReferences), 2);
	EXPECT_EQ(back->ppReferences[0]->referenceType, CONTAINS);
	EXPECT_STREQ(back->ppReferences[0]->referencePath, ".hilt");
	EXPECT_STREQ(back->ppReferences[1]->errorString, "missing file");
	StructDestroy(parse_ResourceDictionaryInfo, out);
	EXPECT_EQ(mpGetAllocatedCount(infoPool), infos);
	EXPECT_EQ(mpGetAllocatedCount(referencePool), references);
	estrDestroy(&text);
	resDictInfoRemoveResource(&in, "RoTextSword");
	resDictInfoRemoveResource(&in, "RoTextHilt");
	eaDestroy(&in.ppInfos);
}

// An info that lies in (read-only) shared memory is replaced by a fresh one
// of the process's own when it is updated; the shared one is left alone.
TEST(ResourceInfoObjects, UpdateInfoReplacesASharedInfo)
{
	ParserSetTableInfoEx(parse_RoItem, sizeof(RoItem), "RoItem", NULL, __FILE__, 0);
	ASSERT_NE(resRegisterDictionaryForStashTable("RoSharedItems", "Test", 0, NULL, parse_RoItem, __FILE__, __LINE__),
		nullptr);
	// The process id in the block name keeps another test process from owning the block already;
	// the test has to be the first caller, since that is the one who sizes and fills it.
	SharedMemoryHandle *h = NULL;
	std::string block = "RoSharedInfo_" + std::to_string(GetCurrentProcessId());
	ASSERT_EQ(sharedMemoryAcquire(&h, block.c_str()), SMAR_FirstCaller);
	ASSERT_NE(sharedMemorySetSize(h, 4096), nullptr);
	ResourceInfo *shared = (ResourceInfo *)sharedMemoryAlloc(h, sizeof(ResourceInfo));
	ASSERT_NE(shared, nullptr);
	shared->resourceDict = allocAddString("RoSharedItems");
	shared->resourceName = allocAddString("RoSharedAxe");
	shared->resourceScope = allocAddString("Loaded");
	// The lock comes after the fields have been written, because the memory is read-only from then
	// on. An update that wrote into the info in place would fault here instead of passing
	// unnoticed.
	sharedMemoryLock(h);
	ASSERT_TRUE(sharedMemoryIsPointerShared(shared));
	ResourceDictionaryInfo *info = resDictGetInfo("RoSharedItems");
	eaPush(&info->ppInfos, shared);

	RoItem item = {(char *)"RoSharedAxe", (char *)"defs/axe.def", (char *)"Edited", NULL, 0};
	resUpdateInfo("RoSharedItems", "RoSharedAxe", parse_RoItem, &item, NULL, ".scope", NULL, NULL, NULL, 0, 0);
	ResourceInfo *now = resGetInfo("RoSharedItems", "RoSharedAxe");
	ASSERT_NE(now, nullptr);
	EXPECT_NE(now, shared);
	EXPECT_FALSE(sharedMemoryIsPointerShared(now));
	EXPECT_STREQ(now->resourceScope, "Edited");
	EXPECT_STREQ(shared->resourceScope, "Loaded");
	// Still one info: the fresh one took the slot of the shared one. That also means the
	// dictionary no longer points into the block when it is released, and the release has to wait
	// until shared was last read.
	EXPECT_EQ(resGetNumInfos("RoSharedItems"), 1);
	sharedMemoryRelease(h);
}
