// Resource editing: saving single objects to their files (and the names
// and files refused), and the resource actions with their locks, hooks and
// the checks of the lists a client sends.
#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_readall.h"
#include "hk_tempfiles.h"

#include <stddef.h>
#include <string.h>

#include <string>
#include <vector>

#include <windows.h>

#include "ReferenceSystem.h"
#include "ResourceEditing.h"
#include "ResourceInfo.h"
#include "ResourceManager.h"
#include "autorun.h"
#include "cmdlineopts.h"
#include "earray.h"
#include "estring.h"
#include "file.h"
#include "fileutil.h"
#include "parsetableinfo.h"
#include "stringcache.h"
#include "structmemory.h"
#include "textparser.h"

namespace {

// The file member decides where a save is written, and a rune without one is refused. It is a
// pooled string, while name belongs to the struct.
struct ReRune {
	char *name;
	const char *file;
	int power;
};
// clang-format off
ParseTable parse_ReRune[] = {
	{ "ReRune", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(ReRune), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Name", TOK_STRING_X | TOK_INDIRECT | TOK_KEY, offsetof(ReRune, name), 0, NULL, 0, NULL },
	{ "File", TOK_CURRENTFILE_X | TOK_INDIRECT | TOK_POOL_STRING, offsetof(ReRune, file), 0, NULL, 0, NULL },
	{ "Power", TOK_INT_X, offsetof(ReRune, power), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

ReRune *rune(const char *name, const char *file, int power)
{
	// A null file leaves the member empty, which the test of refused saves needs. The caller holds
	// the new object and destroys it if nothing else takes it.
	ReRune *r = (ReRune *)StructCreate(parse_ReRune);
	StructSetString(&r->name, name);
	r->file = file ? allocAddFilename(file) : nullptr;
	r->power = power;
	return r;
}

// A data folder of its own and a fresh dictionary "ReRunes<n>" in edit mode.
struct Editing : testing::Test {
	std::string root, data, dict;
	void SetUp() override
	{
		// The auto-runs come before any data directory or dictionary call of the fixture.
		hearthkitDoAutoRuns();
		fileDataDirsResetForTest();
		fileSetAllPathsAbsoluteFlag(0);
		fileSetForceProductionMode(0);
		cmdLineSetForTest("test.exe");
		static int count;
		root = hkTestFolder("hk_resedit_");
		data = root + "/data";
		makeDirectoriesForFile((data + "/defs/runes/x").c_str());
		fileAddGameDataDirOverride(data.c_str());
		fileLoadDataDirs(0);
		// TearDown does not unregister the dictionary, so the counter gives each test a new name.
		dict = "ReRunes" + std::to_string(count++);
		ParserSetTableInfoEx(parse_ReRune, sizeof(ReRune), "ReRune", NULL, __FILE__, 0);
		RefSystem_RegisterDictionary(d(), 0, parse_ReRune, 0, 0, NULL, __FILE__, __LINE__);
		resDictSetParseName(d(), "ReRune");
		// Requests on a dictionary that is not in edit mode are refused, as the end of the action
		// test shows.
		resDictSetEditMode(d(), 1);
	}
	void TearDown() override
	{
		// The check-out hook is shared by the whole process, and one test sets it to refuse
		// everything.
		resSetCheckOutHook(nullptr);
		cmdLineSetForTest(NULL);
		fileSetForceProductionMode(-1);
		fileDataDirsResetForTest();
		deleteDirectoryTree(root.c_str(), 1);
	}
	const char *d() { return dict.c_str(); }
	// The substitute text tells a file that was never written from one that is empty.
	std::string file(const char *rel) { return hkReadWholeFile((data + "/" + rel).c_str(), "(missing)"); }
	// Returns -1 for a rune that does not exist. The tests use only positive powers, so the two
	// cannot be confused.
	int power(const char *name)
	{
		ReRune *r = (ReRune *)resGetObject(d(), name);
		return r ? r->power : -1;
	}
	// Result of the list and of each action, as "S"/"F" letters.
	static std::string results(ResourceActionList *list)
	{
		// The list's own result comes before the colon and one letter per action after it. F:SF is
		// a failed list whose first action succeeded and second failed, and a dash means that no
		// result was set.
		std::string s = list->Result == kResResult_Success ? "S:" : list->Result == kResResult_Failure ? "F:" : "-:";
		for (int i = 0; i < eaSize(&list->Action); i++)
			s += list->Action[i]->Result == kResResult_Success ? "S" : list->Action[i]->Result == kResResult_Failure ? "F" : "-";
		return s;
	}
};

} // namespace

TEST_F(Editing, SavingObjectsWritesTheirFiles)
{
	char *text = nullptr;
	EXPECT_TRUE(SaveResourceObject(d(), rune("Fire", "defs/runes/a.rune", 3), "Fire", 0, &text)) << (text ? text : "");
	EXPECT_EQ(power("Fire"), 3);
	EXPECT_NE(file("defs/runes/a.rune").find("Fire"), std::string::npos) << file("defs/runes/a.rune");
	// Saving under a name that is already there replaces the object in memory and in the file.
	EXPECT_TRUE(SaveResourceObject(d(), rune("Fire", "defs/runes/a.rune", 5), "Fire", 0, &text));
	EXPECT_EQ(power("Fire"), 5);
	EXPECT_NE(file("defs/runes/a.rune").find("5"), std::string::npos);

	// The messages are compared whole while text is reused from row to row, so each refusal has to
	// replace the old text and not add to it.
	struct {
		const char *name, *file, *error;
	} refused[] = {
		{"bad name!", "defs/runes/b.rune", "User attempted to save resource name (bad name!) and this is not a legal name!"},
		{"Ice", nullptr, "User attempted to save resource name (Ice) with no filename!"},
	};
	for (const auto &c : refused) {
		ReRune *r = rune(c.name, c.file, 1);
		EXPECT_FALSE(SaveResourceObject(d(), r, c.name, 0, &text)) << c.name;
		EXPECT_STREQ(text, c.error);
		// A refused object is not taken over, so the test still has to destroy it.
		StructDestroy(parse_ReRune, r);
	}
	EXPECT_FALSE(SaveResourceObject("ReNoSuchDictionary", nullptr, "Fire", 0, &text));

	// Saving nothing removes the resource.
	EXPECT_TRUE(SaveResourceObject(d(), nullptr, "Fire", 0, &text));
	// The removal reaches both places: the object leaves the dictionary and its text leaves the
	// file.
	EXPECT_EQ(power("Fire"), -1);
	EXPECT_EQ(file("defs/runes/a.rune").find("Fire"), std::string::npos);

	EXPECT_TRUE(resSaveObjectInMemoryOnly(d(), rune("Wind", "defs/runes/w.rune", 2), "Wind"));
	EXPECT_EQ(power("Wind"), 2);
	// The rune names a file, yet none may appear on disk.
	EXPECT_EQ(file("defs/runes/w.rune"), "(missing)");
	estrDestroy(&text);
}

TEST_F(Editing, ActionsLockModifyAndRevert)
{
	char *text = nullptr;
	ASSERT_TRUE(SaveResourceObject(d(), rune("Fire", "defs/runes/a.rune", 3), "Fire", 0, &text));
	HkAssertRecorder rec;

	// A modification without a lock is refused by the builder.
	ResourceActionList *list = resCreateResourceActionList();
	// The test keeps ownership of this rune. It is passed to a list that is destroyed early on,
	// and is itself destroyed at the end of the test.
	ReRune *changed = rune("Fire", "defs/runes/a.rune", 7);
	resAddModifyAction(list, d(), "Fire", changed);
	EXPECT_EQ(eaSize(&list->Action), 0);
	EXPECT_EQ(rec.contains("Attempted to send modification of object"), 1);
	// Checked out in the same list, it goes; the local dictionary handles it.
	resAddCheckOutAction(list, d(), "Fire", nullptr);
	resAddModifyAction(list, d(), "Fire", changed);
	resAddRevertAction(list, d(), "NoSuchRune", nullptr);
	resRequestResourceActions(list);
	// Reverting a rune that does not exist counts as a success, hence the third S.
	EXPECT_EQ(results(list), "S:SSS");
	EXPECT_EQ(power("Fire"), 7);
	// Requests handled locally run as client 1, which makes the 2 used below a different client.
	EXPECT_EQ(resGetLockOwner(d(), "Fire"), 1u);
	EXPECT_TRUE(resIsLockedOrOwned(d(), "Fire"));
	resDestroyResourceActionList(list);

	// Another client's modification fails on the lock; the rest stops.
	list = resCreateResourceActionList();
	ReRune *other = rune("Fire", "defs/runes/a.rune", 9);
	// The builder lets this through because the lock is held locally. It is the handling as client
	// 2 that refuses it.
	resAddModifyAction(list, d(), "Fire", other);
	resAddOpenAction(list, d(), "Fire");
	resHandleResourceActions(list, 2, "other");
	// The open action never ran after the failure before it, so its result is a dash.
	EXPECT_EQ(results(list), "F:F-");
	EXPECT_STREQ(list->Action[0]->estrResultString,
		("User attempted to modify data (Fire) in dictionary " + dict + " they don't have locked!").c_str());
	EXPECT_EQ(power("Fire"), 7);
	resDestroyResourceActionList(list);

	// A check-out by another client, and one refused by the hook.
	list = resCreateResourceActionList();
	resAddCheckOutAction(list, d(), "Fire", nullptr);
	resHandleResourceActions(list, 2, "other");
	EXPECT_EQ(results(list), "F:F");
	EXPECT_NE(std::string(list->Action[0]->estrResultString).find("already checked out by"), std::string::npos);
	resDestroyResourceActionList(list);
	list = resCreateResourceActionList();
	resAddRevertAction(list, d(), "Fire", nullptr);
	resAddOpenAction(list, d(), "Nothing");
	// Client 1 owns the lock, so the revert works. The failed open makes the list fail but does
	// not take back the revert.
	resHandleResourceActions(list, 1, nullptr);
	EXPECT_EQ(results(list), "F:SF");
	EXPECT_STREQ(list->Action[1]->estrResultString, ("Resource " + dict + " Nothing doesn't exist").c_str());
	EXPECT_EQ(resGetLockOwner(d(), "Fire"), 0u) << "the revert unlocked it";
	resDestroyResourceActionList(list);
	// Fire is unlocked by now, so only the hook can refuse this check-out. Its text becomes the
	// action's result string.
	resSetCheckOutHook([](const char *, void *, const char *, char **t) {
		estrCopy2(t, "locked in source control");
		return false;
	});
	list = resCreateResourceActionList();
	resAddCheckOutAction(list, d(), "Fire", nullptr);
	resHandleResourceActions(list, 2, "other");
	EXPECT_EQ(results(list), "F:F");
	EXPECT_STREQ(list->Action[0]->estrResultString, "locked in source control");
	resDestroyResourceActionList(list);

	// Lists the client may not send.
	std::string remote = dict + "Remote";
	RefSystem_RegisterDictionary(remote.c_str(), 0, parse_ReRune, 0, 0, NULL, __FILE__, __LINE__);
	resDictSetEditMode(remote.c_str(), 1);
	// This setting makes the dictionary count as remote, so the list below mixes a local and a
	// remote one.
	resGetDictionary(remote.c_str())->settings.bRequestMissingData = 1;
	list = resCreateResourceActionList();
	resAddOpenAction(list, d(), "Fire");
	resAddOpenAction(list, remote.c_str(), "Fire");
	rec.clear();
	resRequestResourceActions(list);
	EXPECT_EQ(rec.contains("Combining resource actions on local and remote dictionaries is not currently allowed!"), 1);
	// The list is refused as a whole before any action runs, so no result is set.
	EXPECT_EQ(results(list), "-:--");
	resDictSetEditMode(d(), 0);
	// The same list can be sent again, as nothing in it was handled. This time its first
	// dictionary is out of edit mode.
	resRequestResourceActions(list);
	EXPECT_EQ(rec.contains(("Can't edit data from dictionary " + dict + " without setting it to editing mode!").c_str()), 1);
	resDestroyResourceActionList(list);
	StructDestroy(parse_ReRune, changed);
	StructDestroy(parse_ReRune, other);
	estrDestroy(&text);
}
