// Data directories: discovery files, the installed copy, the upward search,
// siblings and derived folders, Core, settings and cache folders, the
// start-up proof.
#include "hk_test.h"
#include "hk_tempfiles.h"

#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "FolderCache.h"
#include "FolderCacheNode.h"
#include "GlobalTypes.h"
#include "ResourceInfo.h"
#include "cmdlineopts.h"
#include "earray.h"
#include "file.h"
#include "hk_archivewriter.h"
#include "hk_asserthook.h"
#include "hk_printcapture.h"
#include "hk_rolechild.h"
#include "sharedmemory.h"
#include "stashtable.h"
#include "stringcache.h"
#include "timing.h"

namespace {

// A fresh folder under the temporary folder, forward slashes, no trailing '/'.
std::string makeRoot(const char *tag)
{
	char tmp[MAX_PATH];
	GetTempPathA(MAX_PATH, tmp);
	std::string root = hkForwardSlashes(tmp) + "hk_dd_" + tag + "_" + std::to_string(GetCurrentProcessId()) + "_" +
		std::to_string(GetTickCount());
	CreateDirectoryA(root.c_str(), NULL);
	return root;
}

void mkdirs(const std::string &path)
{
	std::string cur;
	for (size_t i = 0; i <= path.size(); i++) {
		if (i == path.size() || path[i] == '/') {
			cur = path.substr(0, i);
			if (cur.size() > 2)
				CreateDirectoryA(cur.c_str(), NULL);
		}
	}
}

void writeFile(const std::string &path, const std::string &text)
{
	HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
	ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
	DWORD n;
	WriteFile(h, text.data(), (DWORD)text.size(), &n, NULL);
	CloseHandle(h);
}

typedef std::vector<std::pair<std::string, std::string>> DirList;

DirList dirList()
{
	DirList out;
	char ***dirs = fileGetDataDirs();
	for (int i = 0; i < eaSize(dirs); i++) {
		const char *kind = fileGetDataDirKind(i);
		out.push_back({(*dirs)[i], kind ? kind : "(null)"});
	}
	return out;
}

// Runs each case in a working folder of its own, in development mode, with
// the search on and every switch back as a program starts.
struct DataDirs : testing::Test
{
	char oldCwd[MAX_PATH];
	void SetUp() override
	{
		GetCurrentDirectoryA(MAX_PATH, oldCwd);
		fileDataDirsResetForTest();
		fileSetAllPathsAbsoluteFlag(0);
		fileSetGameDataDirSearchDisabledFlag(0);
		fileSetForceProductionMode(0);
		cmdLineSetForTest("test.exe");
	}
	void TearDown() override
	{
		SetCurrentDirectoryA(oldCwd);
		fileDataDirsResetForTest();
		fileSetForceProductionMode(-1);
		cmdLineSetForTest(NULL);
	}
	void enter(const std::string &dir) { ASSERT_TRUE(SetCurrentDirectoryA(dir.c_str())) << dir; }
};

} // namespace

TEST_F(DataDirs, DiscoveryFileLinesChooseThePrimaryDirectory)
{
	std::string r = makeRoot("disc");
	for (const char *d : {"/game/data", "/game/localdata", "/cc/Core/data", "/cc/Core/localdata", "/other/data"})
		mkdirs(r + d);
	struct Case {
		const char *name;
		std::string text;
		DirList expect;
		std::string primary;
	} cases[] = {
		{"the last qualifying line wins", r + "/game/data\n" + r + "/game/localdata\n",
			{{r + "/game/data", "data"}, {r + "/game/localdata", "data"}}, r + "/game/localdata"},
		{"comments, blank and short lines are skipped; trailing slashes and blanks go",
			"# comment\n\nx\n" + r + "/game/data/ \t\r\n", {{r + "/game/data", "data"}}, r + "/game/data"},
		{"a Core line after an entry does not become primary", r + "/game/data\n" + r + "/cc/Core/data\n",
			{{r + "/game/data", "data"}, {r + "/cc/Core/data", "core"}}, r + "/game/data"},
		{"a first Core line is primary", r + "/cc/Core/data\n" + r + "/game/data\n",
			{{r + "/cc/Core/data", "core"}, {r + "/game/data", "data"}}, r + "/game/data"},
		{"after a Core localdata line Core lines are ordinary",
			r + "/game/data\n" + r + "/cc/Core/localdata\n" + r + "/cc/Core/data\n",
			{{r + "/game/data", "data"}, {r + "/cc/Core/localdata", "core"}, {r + "/cc/Core/data", "core"}},
			r + "/cc/Core/data"},
		{"missing folders are skipped", r + "/game/data\n" + r + "/missing/data\n", {{r + "/game/data", "data"}},
			r + "/game/data"},
		{"only comments: ./ is primary", "# nothing\n# here\n", {{".", "data"}}, "."},
	};
	int i = 0;
	for (auto &c : cases) {
		std::string cwd = r + "/cwd" + std::to_string(i++);
		mkdirs(cwd);
		writeFile(cwd + "/gamedatadir.txt", c.text);
		enter(cwd);
		fileDataDirsResetForTest();
		fileLoadDataDirs(0);
		EXPECT_EQ(dirList(), c.expect) << c.name;
		EXPECT_EQ(std::string(fileDataDir()), c.primary) << c.name;
	}
}

TEST_F(DataDirs, NetworkShareLineAfterAPrimaryDoesNotTakeOver)
{
	// A "//" line names a share; the local machine's own share form of the
	// temporary folder stands in for one.
	std::string r = makeRoot("share");
	mkdirs(r + "/game/data");
	mkdirs(r + "/cwd");
	std::string share = "//?/" + r + "/game";
	if (!dirExists(share.c_str()))
		GTEST_SKIP() << "no share form of local folders here";
	writeFile(r + "/cwd/gamedatadir.txt", r + "/game/data\n" + share + "\n");
	enter(r + "/cwd");
	fileLoadDataDirs(0);
	ASSERT_EQ(eaSize(fileGetDataDirs()), 2);
	EXPECT_EQ(std::string(fileDataDir()), r + "/game/data");
}

TEST_F(DataDirs, InstalledCopyIgnoresDiscoveryAndUsesLocaldataAndData)
{
	std::string r = makeRoot("inst");
	mkdirs(r + "/piggs");
	mkdirs(r + "/localdata");
	mkdirs(r + "/game/data");
	writeFile(r + "/piggs/data.hogg", "x");
	writeFile(r + "/gamedatadir.txt", r + "/game/data\n");
	enter(r);
	fileSetForceProductionMode(-1);
	fileLoadDataDirs(0);
	EXPECT_EQ(dirList(), (DirList{{"./localdata", "localdata"}, {"./data", "data"}}));
	// ./data is primary although it does not exist.
	EXPECT_STREQ(fileDataDir(), "./data");

	// Without localdata only ./data remains, and a missing ./localdata is
	// skipped without a message.
	RemoveDirectoryA((r + "/localdata").c_str());
	fileDataDirsResetForTest();
	gPrinted.clear();
	printfSetHook(capturePrint);
	fileLoadDataDirs(0);
	printfSetHook(NULL);
	EXPECT_EQ(dirList(), (DirList{{"./data", "data"}}));
	EXPECT_EQ(gPrinted.find("Failed to add"), std::string::npos) << gPrinted;
}

TEST_F(DataDirs, UpwardSearchFindsTheGameRootBesideTheBinFolder)
{
	// d:/work/Game/bin with d:/Game/data and d:/Game/tools: here the
	// temporary folder plays the drive.
	std::string r = makeRoot("auto");
	mkdirs(r + "/work/Game/bin");
	mkdirs(r + "/work/data");
	mkdirs(r + "/Game/data");
	mkdirs(r + "/Game/tools");
	mkdirs(r + "/Game/localdata");
	enter(r + "/work/Game/bin");
	fileLoadDataDirs(0);
	// work/data comes first, the override after it is the primary; the
	// root's localdata is added on the way.
	EXPECT_EQ(dirList(), (DirList{{r + "/Game/localdata", "localdata"}, {r + "/work/data", "(null)"},
							 {r + "/Game/data", "data"}}));
	EXPECT_EQ(std::string(fileDataDir()), r + "/Game/data");
}

TEST_F(DataDirs, UpwardSearchFromAGameRootAndItsFailure)
{
	std::string r = makeRoot("root");
	mkdirs(r + "/g/data");
	mkdirs(r + "/g/tools");
	mkdirs(r + "/g/src/deep");
	EXPECT_TRUE(fileFindDataDirFrom((r + "/g/src/deep").c_str()));
	fileLoadDataDirs(0);
	EXPECT_EQ(dirList(), (DirList{{r + "/g/data", "data"}}));

	fileDataDirsResetForTest();
	mkdirs(r + "/lonely/bin");
	EXPECT_FALSE(fileFindDataDirFrom((r + "/lonely/bin").c_str()));
	EXPECT_EQ(eaSize(fileGetDataDirs()), 0);
}

TEST_F(DataDirs, OverridesSiblingsAndDerivedFolders)
{
	std::string r = makeRoot("derived");
	mkdirs(r + "/g/data");
	mkdirs(r + "/g/extra");
	mkdirs(r + "/g/cache");
	mkdirs(r + "/alt/data");
	fileAddGameDataDirOverride((r + "/alt/data/").c_str());
	fileAddGameDataDirOverride((r + "\\g\\data").c_str());
	fileAddSiblingDataDir("extra", "override");
	fileLoadDataDirs(0);
	EXPECT_EQ(dirList(), (DirList{{r + "/alt/data", "override"}, {r + "/g/data", "data"}, {r + "/g/extra", "override"}}));
	std::string g = r + "/g";
	struct {
		const char *name;
		const char *(*get)(void);
		std::string expect;
	} getters[] = {
		{"fileDataDir", fileDataDir, g + "/data"},
		{"fileGameDir", fileGameDir, g},
		{"fileTempDir", fileTempDir, g + "/tmp"},
		{"fileLogDir", fileLogDir, g + "/logs"},
		{"fileSrcDir", fileSrcDir, g + "/src"},
		{"fileLocalDataDir", fileLocalDataDir, g + "/localdata"},
		{"fileDemoDir", fileDemoDir, g + "/demos"},
		{"fileToolsBinDir", fileToolsBinDir, g + "/tools/bin"},
		{"fileToolsDir", fileToolsDir, g + "/tools"},
		{"filePlatformDataRoot", filePlatformDataRoot, g + "/platformData"},
		{"filePlatformSrcRoot", filePlatformSrcRoot, g + "/platformSrc"},
		{"fileCacheDir", fileCacheDir, g + "/cache"},
	};
	for (auto &c : getters)
		EXPECT_EQ(std::string(c.get()), c.expect) << c.name;
	// No platform name: no platform folders.
	EXPECT_EQ(filePlatformDataDir(), nullptr);
	EXPECT_EQ(filePlatformSrcDir(), nullptr);
	// Each getter keeps its first answer across a reload.
	fileAddGameDataDirOverride((r + "/alt/data").c_str());
	fileLoadDataDirs(1);
	EXPECT_EQ(std::string(fileDataDir()), r + "/alt/data");
	for (auto &c : getters)
		if (strcmp(c.name, "fileDataDir") != 0) {
			EXPECT_EQ(std::string(c.get()), c.expect) << c.name << " after reload";
		}
	char buf[260];
	EXPECT_FALSE(fileMakeDataDirSiblingDir(0, "made", buf, sizeof(buf)));
	EXPECT_EQ(std::string(buf), r + "/alt/made");
	EXPECT_TRUE(fileMakeDataDirSiblingDir(1, "made", buf, sizeof(buf)));
}

struct AskAtOnce {
	HANDLE go;
	std::string answer;
};

DWORD WINAPI askForTheDataDir(void *p)
{
	AskAtOnce *a = (AskAtOnce *)p;
	WaitForSingleObject(a->go, INFINITE);
	a->answer = fileDataDir();
	return 0;
}

// The first question loads the folders, from whichever thread asks it (the
// log writer's thread asks for the log folder): threads asking together
// load them once, and each gets the loaded answer.
TEST_F(DataDirs, ThreadsAskingAtOnceLoadTheFoldersOnce)
{
	std::string r = makeRoot("once");
	mkdirs(r + "/low/data/a/b");
	mkdirs(r + "/high/data/c");
	HkAssertRecorder rec;
	for (int round = 0; round < 20; round++) {
		SCOPED_TRACE(round);
		fileDataDirsResetForTest();
		fileAddGameDataDirOverride((r + "/low/data").c_str());
		fileAddGameDataDirOverride((r + "/high/data").c_str());
		HANDLE go = CreateEventA(NULL, TRUE, FALSE, NULL);
		AskAtOnce asks[4];
		HANDLE threads[4];
		for (int i = 0; i < 4; i++) {
			asks[i].go = go;
			threads[i] = CreateThread(NULL, 0, askForTheDataDir, &asks[i], 0, NULL);
		}
		SetEvent(go);
		WaitForMultipleObjects(4, threads, TRUE, INFINITE);
		for (int i = 0; i < 4; i++) {
			CloseHandle(threads[i]);
			EXPECT_EQ(asks[i].answer, r + "/high/data") << i;
		}
		CloseHandle(go);
		EXPECT_EQ(dirList(), (DirList{{r + "/low/data", "override"}, {r + "/high/data", "data"}}));
		ASSERT_NE(folder_cache, nullptr);
		EXPECT_EQ(FolderCacheGetNumGameDataDirs(folder_cache), 2);
		ASSERT_EQ(rec.count(), 0) << rec.contains("Two folders with the same virtual_location!");
	}
}

TEST_F(DataDirs, LocalDataFolderIsTheLastListedLocaldataOrServerdata)
{
	std::string r = makeRoot("local");
	mkdirs(r + "/g/data");
	mkdirs(r + "/g/serverdata");
	fileAddGameDataDirOverride((r + "/g/serverdata").c_str());
	fileAddGameDataDirOverride((r + "/g/data").c_str());
	EXPECT_EQ(std::string(fileLocalDataDir()), r + "/g/serverdata");
}

TEST_F(DataDirs, CoreFolderBesideTheGameIsAddedUnlessACoreHoggExists)
{
	std::string r = makeRoot("cr"); // no "core" in the root itself
	mkdirs(r + "/g/data/piggs");
	mkdirs(r + "/Core/data");
	fileAddGameDataDirOverride((r + "/g/data").c_str());
	fileLoadDataDirs(0);
	EXPECT_EQ(dirList(), (DirList{{r + "/g/data", "data"}, {r + "/Core/data", "Core"}}));
	EXPECT_EQ(std::string(fileCoreDataDir()), r + "/Core/data");
	EXPECT_EQ(std::string(fileCoreSrcDir()), r + "/Core/src");
	EXPECT_EQ(std::string(fileCoreToolsBinDir()), r + "/Core/tools/bin");
	std::string shared = r + "/veldane/tools/bin";
	EXPECT_STRCASEEQ(fileSharedToolsBinDir(), shared.c_str());

	// A Core archive in a data directory: no Core folder is looked for.
	fileDataDirsResetForTest();
	writeFile(r + "/g/data/piggs/core.hogg", "x");
	fileAddGameDataDirOverride((r + "/g/data").c_str());
	gPrinted.clear();
	printfSetHook(capturePrint);
	fileLoadDataDirs(0);
	printfSetHook(NULL);
	EXPECT_EQ(dirList(), (DirList{{r + "/g/data", "data"}}));
	EXPECT_NE(gPrinted.find("Skipping looking for Core folder: found a Core hogg in primary data dir.\n"),
		std::string::npos);

	// no_core.txt: none at all.
	fileDataDirsResetForTest();
	DeleteFileA((r + "/g/data/piggs/core.hogg").c_str());
	writeFile(r + "/g/data/piggs/no_core.txt", "");
	fileAddGameDataDirOverride((r + "/g/data").c_str());
	fileLoadDataDirs(0);
	EXPECT_EQ(fileCoreDataDir(), nullptr);
	EXPECT_EQ(eaSize(fileGetDataDirs()), 1);
}

TEST_F(DataDirs, ToolDefaultsGiveTheFixedDefaultsAndIndexNothing)
{
	std::string r = makeRoot("tool");
	mkdirs(r + "/g/data");
	mkdirs(r + "/g/tools");
	mkdirs(r + "/g/localdata");
	writeFile(r + "/g/gamedatadir.txt", r + "/g/data\n");
	enter(r + "/g");
	fileSetAllPathsAbsolute(1);
	fileDisableGameDataDirSearch();
	FolderCacheSetMode(FOLDER_CACHE_MODE_FS_ONLY);
	gPrinted.clear();
	printfSetHook(capturePrint);
	fileLoadDataDirs(0);
	printfSetHook(NULL);
	EXPECT_EQ(dirList(), (DirList{{"./localdata", "localdata"}, {"./data", "data"}}));
	EXPECT_EQ(gPrinted, "");
	EXPECT_EQ(FolderCacheGetDirPath(folder_cache, 0, NULL), nullptr);
	EXPECT_EQ(gbFolderCacheModeChosen, 1);
	fileSetAllPathsAbsoluteFlag(0);
	fileSetGameDataDirSearchDisabledFlag(0);
}

TEST_F(DataDirs, MasterDiskLayoutOptionIsReadAndAnOverlongValueIsCut)
{
	std::string r = makeRoot("mdl");
	enter(r);
	struct {
		const char *cmdline;
		int on, second, errors;
	} cases[] = {
		{"test.exe -MasterDiskLayout 0", 0, 0, 0},
		{"test.exe -MasterDiskLayout 1", 1, 0, 0},
		{"test.exe -MasterDiskLayout 2", 1, 1, 0},
		{"test.exe -MasterDiskLayout 123456789", 1, 0, 1},
		{"test.exe", 0, 0, 0},
	};
	for (auto &c : cases) {
		fileDataDirsResetForTest();
		cmdLineSetForTest(c.cmdline);
		HkAssertRecorder rec;
		fileLoadDataDirs(0);
		int on = -1, second = -1;
		fileMasterDiskLayoutOptions(&on, &second);
		EXPECT_EQ(on, c.on) << c.cmdline;
		EXPECT_EQ(second, c.second) << c.cmdline;
		// Switched on, loading goes on to the layout, which this folder
		// lacks (a missing archive of the packed form is no error of its own).
		EXPECT_EQ(rec.errors(), c.errors) << c.cmdline;
		EXPECT_EQ(rec.asserts(), c.on) << c.cmdline;
		EXPECT_EQ(rec.raised("0 && \"Could not initialize masterdisklayout\""), c.on != 0) << c.cmdline;
		EXPECT_FALSE(gMasterDiskLayoutInited) << c.cmdline;
		// Without its layout the file system starts as it would without
		// the option: the folder cache gets the data directories.
		ASSERT_NE(folder_cache, nullptr) << c.cmdline;
		EXPECT_GT(FolderCacheGetNumGameDataDirs(folder_cache), 0) << c.cmdline;
	}
}

TEST_F(DataDirs, SettingsFolderFromTheEnvironment)
{
	char *oldSettings = NULL, *oldWindir = NULL;
	char save1[1024] = "", save2[1024] = "";
	DWORD had1 = GetEnvironmentVariableA("veldanesettingsdir", save1, sizeof(save1));
	DWORD had2 = GetEnvironmentVariableA("windir", save2, sizeof(save2));
	(void)oldSettings;
	(void)oldWindir;
	struct {
		const char *settings, *windir, *expect;
	} cases[] = {
		{"q:\\Some\\Settings\\\\", "C:\\windows", "q:/Some/Settings"},
		{NULL, "D:\\Windows", "d:/VeldaneSettings"},
		{NULL, "e:/win", "e:/VeldaneSettings"},
		{NULL, NULL, "c:/VeldaneSettings"},
	};
	for (auto &c : cases) {
		SetEnvironmentVariableA("veldanesettingsdir", c.settings);
		SetEnvironmentVariableA("windir", c.windir);
		char buf[260];
		EXPECT_STREQ(fileGetSettingsDir(buf, sizeof(buf)), c.expect) << (c.settings ? c.settings : "-");
	}
	SetEnvironmentVariableA("veldanesettingsdir", "q:/s");
	char path[260];
	EXPECT_STREQ(fileGetSettingsPath(path, sizeof(path), "prefs.txt"), "q:/s/prefs.txt");
	SetEnvironmentVariableA("veldanesettingsdir", had1 ? save1 : NULL);
	SetEnvironmentVariableA("windir", had2 ? save2 : NULL);
}

TEST_F(DataDirs, CacheFolderIsCreatedBesideTheGame)
{
	std::string r = makeRoot("cache");
	mkdirs(r + "/g/data");
	fileAddGameDataDirOverride((r + "/g/data").c_str());
	EXPECT_EQ(std::string(fileCacheDir()), r + "/g/cache");
	EXPECT_TRUE(dirExists((r + "/g/cache").c_str()));
}

TEST_F(DataDirs, LoadingWithoutTheStartUpProofAsserts)
{
	std::string r = makeRoot("proof");
	enter(r);
	fileSetAutoRunWorkingForTest(0);
	{
		HkAssertRecorder rec;
		fileLoadDataDirs(0);
		EXPECT_EQ(rec.asserts(), 1);
		EXPECT_NE(rec.contains("AUTORUN is not working. This probably means that you need to call DO_AUTO_RUNS at "
							   "application startup, or that StructParser is not turned on for the current project. "
							   "Please turn it on. See confluence for details."),
			0);
	}
	fileSetAutoRunWorkingForTest(1);
	fileDataDirsResetForTest();
	HkAssertRecorder rec;
	fileLoadDataDirs(0);
	EXPECT_EQ(rec.asserts(), 0);
}

TEST_F(DataDirs, PrintDataDirsListsTheFolderCacheDirectories)
{
	std::string r = makeRoot("print");
	mkdirs(r + "/g/data");
	mkdirs(r + "/g/localdata");
	fileAddGameDataDirOverride((r + "/g/localdata").c_str());
	fileAddGameDataDirOverride((r + "/g/data").c_str());
	fileLoadDataDirs(0);
	gPrinted.clear();
	printfSetHook(capturePrint);
	PrintDataDirs();
	printfSetHook(NULL);
	EXPECT_EQ(gPrinted, "Folders:\n" + r + "/g/localdata override\n" + r + "/g/data data\nPiggs:\n");
}

TEST_F(DataDirs, UserNamespacesFromNamespaceFilesAndFromAList)
{
	std::string r = makeRoot("ns");
	mkdirs(r + "/g/data/ns/Foo");
	mkdirs(r + "/g/data/ns/_skip");
	mkdirs(r + "/g/data/ns/.svn");
	mkdirs(r + "/g/localdata/ns");
	writeFile(r + "/g/data/ns/Foo/UsrFoo.namespace", "");
	writeFile(r + "/g/data/ns/_skip/UsrHidden.namespace", "");
	writeFile(r + "/g/data/ns/.svn/UsrSvn.namespace", "");
	writeFile(r + "/g/data/ns/notes.txt", "");
	writeFile(r + "/g/localdata/ns/UsrLocal.namespace", "");
	for (int i = 1; i <= 5; i++)
		writeFile(r + "/g/data/ns/UsrN" + std::to_string(i) + ".namespace", "");
	fileAddGameDataDirOverride((r + "/g/localdata").c_str());
	fileAddGameDataDirOverride((r + "/g/data").c_str());
	fileLoadDataDirs(0);
	gPrinted.clear();
	printfSetHook(capturePrint);
	LoadAllUserNamespaces(0);
	printfSetHook(NULL);
	for (const char *made : {"UsrFoo", "UsrLocal", "UsrN1", "UsrN2", "UsrN3", "UsrN4", "UsrN5"})
		EXPECT_NE(resNameSpaceFind(made), nullptr) << made;
	for (const char *skipped : {"UsrHidden", "UsrSvn", "notes"})
		EXPECT_EQ(resNameSpaceFind(skipped), nullptr) << skipped;
	// Seven found, five listed without verbose output.
	ASSERT_EQ(gPrinted.rfind("\nUserNamespaces:\n", 0), 0u) << gPrinted;
	int listed = 0;
	for (size_t at = 0; (at = gPrinted.find("\n  Usr", at)) != std::string::npos; at++)
		listed++;
	EXPECT_EQ(listed, 5) << gPrinted;

	gPrinted.clear();
	printfSetHook(capturePrint);
	LoadUserNamespaces("ListA,ListB");
	printfSetHook(NULL);
	EXPECT_EQ(gPrinted, "UserNamespaces:\n  ListA\n  ListB\n");
	EXPECT_NE(resNameSpaceFind("ListA"), nullptr);
	EXPECT_NE(resNameSpaceFind("ListB"), nullptr);
}

// ---- One folder cache shared by the test clients of a machine --------------------------
//
// Children of this program: a publisher loads the data directories and
// publishes its folder cache; attaching children (their own machine index
// shared with it, so that no other run meets their blocks) either answer
// from that copy or, when they do not qualify, load a cache of their own.

namespace {

const char *const kSharedPaths[] = {"a", "a/same.txt", "a/b/deep.txt", "top.txt"};

std::string envValue(const char *name)
{
	char v[512];
	DWORD n = GetEnvironmentVariableA(name, v, sizeof(v));
	return n && n < sizeof(v) ? std::string(v, n) : std::string();
}

int s_sharedMachineIndex;
int sharedMachineIndex() { return s_sharedMachineIndex; }

// Every name and key of the cache's tree and table lives in shared memory.
bool namesAndKeysShared(FolderCache *fc)
{
	std::vector<FolderNode *> stack = {fc->root};
	while (!stack.empty()) {
		FolderNode *n = stack.back();
		stack.pop_back();
		for (; n; n = n->next) {
			if (!sharedMemoryIsPointerShared(n) || !sharedMemoryIsPointerShared(n->name))
				return false;
			if (n->contents)
				stack.push_back(n->contents);
		}
	}
	StashTableIterator it;
	StashElement e;
	stashGetIterator(fc->htAllFiles, &it);
	while (stashGetNextElementFull(&it, &e))
		if (!sharedMemoryIsPointerShared(e->pKey) || !sharedMemoryIsPointerShared(e->pValue))
			return false;
	return true;
}

// The child's lines about its folder cache: per path the node's address,
// size and real path; then what it is made of.
void emitCacheFacts()
{
	FolderCache *fc = folder_cache;
	hkEmit("cache", fc ? "1" : "0");
	if (!fc)
		return;
	for (size_t i = 0; i < sizeof(kSharedPaths) / sizeof(kSharedPaths[0]); i++) {
		std::string k = "p" + std::to_string(i);
		FolderNode *n = FolderCacheQuery(fc, kSharedPaths[i], 0, 1);
		char real[600] = "";
		if (n)
			FolderCacheGetRealPath(fc, n, real, sizeof(real));
		hkEmit((k + "node").c_str(), hkHex(n));
		hkEmit((k + "size").c_str(), n ? std::to_string(n->size) : "-");
		hkEmit((k + "real").c_str(), real);
		FolderNodeUnlock();
	}
	hkEmit("late", FolderCacheQuery(fc, "late.txt", 0, 0) ? "1" : "0");
	hkEmit("readonly", std::to_string(FolderCacheIsReadOnly(fc)));
	hkEmit("recordshared", std::to_string(sharedMemoryIsPointerShared(fc)));
	hkEmit("namesshared", namesAndKeysShared(fc) ? "1" : "0");
	hkEmit("primary", fileDataDir());
	hkEmit("dir0", FolderCache_GetFromVirtualLocation(fc, 0) ? FolderCache_GetFromVirtualLocation(fc, 0) : "");
	// An entry of the data directory's archive, read through the pig set.
	int len = -1;
	char *bytes = (char *)fileAlloc("packed/in.txt", &len);
	hkEmit("packed", bytes ? std::string(bytes, (size_t)len) : "<null>");
	fileFree(bytes);
}

} // namespace

TEST(SharedFolderCacheChild, Role)
{
	std::string role = envValue("HK_SFC_ROLE");
	if (role.empty())
		GTEST_SKIP() << "runs in children only";
	Earray_InitSystem();
	SharedMemoryServices svc = *sharedMemoryGetServices();
	s_sharedMachineIndex = atoi(envValue("HK_SFC_MACHINE").c_str());
	svc.sharedMachineIndex = sharedMachineIndex;
	sharedMemorySetServices(&svc);
	std::string root = envValue("HK_SFC_ROOT"), tag = envValue("HK_SFC_TAG");
	bool publisher = role == "publish";
	SetAppGlobalType(role == "attach-gameserver" ? GLOBALTYPE_GAMESERVER : GLOBALTYPE_TESTCLIENT);
	fileSetForceProductionMode(role == "attach-development" ? 0 : 1);
	cmdLineSetForTest("test.exe");
	// The others attach the string block read-only, as test clients do. The
	// publisher finishes it first: the cache's names and keys are pooled in
	// its own memory, and must be copied for the others to read them.
	stringCacheInitializeShared((tag + "_strings").c_str(), 1 << 20, 20000, publisher ? 0 : 1);
	if (publisher)
		stringCacheFinishShared();
	ASSERT_TRUE(stringCacheIsShared());
	FolderCacheSetMode(FOLDER_CACHE_MODE_SEMI_PRODUCTION);
	fileAddGameDataDirOverride((root + "/data").c_str());
	fileLoadDataDirs(0);
	emitCacheFacts();
	FolderCache *fc = folder_cache;
	if (fc && FolderCacheIsReadOnly(fc)) {
		// Changes of any source leave the shared tree alone (it is read-only:
		// a write would fault).
		handleUpdate(fc, 0, -1, "a/same.txt", 999, 12345, 0);
		handleDelete(fc, 0, "top.txt");
		FolderCacheFileSystemOverride(fc, "a/same.txt");
		FolderCacheHandleRemoteDelete("data", "a/b/deep.txt");
		FolderCacheRequestTree(fc, "a");
		FolderNode *n = FolderCacheQuery(fc, "a/same.txt", 0, 0);
		hkEmit("afterupdate", n ? std::to_string(n->size) : "-");
		hkEmit("topafter", FolderCacheQuery(fc, "top.txt", 0, 0) ? "1" : "0");
		hkEmit("deepafter", FolderCacheQuery(fc, "a/b/deep.txt", 0, 0) ? "1" : "0");
	}
	if (publisher) {
		HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, (tag + "_ready").c_str());
		HANDLE done = OpenEventA(SYNCHRONIZE, FALSE, (tag + "_done").c_str());
		ASSERT_TRUE(ready && done);
		SetEvent(ready);
		// Holds the blocks while the others attach.
		EXPECT_EQ(WaitForSingleObject(done, 120000), WAIT_OBJECT_0);
	}
	// A process's own record over the shared tree goes without touching it.
	if (fc && FolderCacheIsReadOnly(fc)) {
		FolderCacheDestroy(fc);
		hkEmit("destroyed", folder_cache ? "0" : "1");
	}
	hkEmit("done", HasFailure() ? "0" : "1");
	TerminateProcess(GetCurrentProcess(), HasFailure() ? 1 : 0);
}

TEST(SharedFolderCache, TestClientsAnswerFromThePublishedCopyWithoutScanning)
{
	Earray_InitSystem(); // the archive writer's threads
	std::string root = makeRoot("sfc");
	mkdirs(root + "/data/a/b");
	writeFile(root + "/data/a/same.txt", "hello");
	writeFile(root + "/data/a/b/deep.txt", "deep!!");
	writeFile(root + "/data/top.txt", "t");
	mkdirs(root + "/data/piggs");
	hkWriteArchive(root + "/data/piggs/data.hogg", {{"packed/in.txt", "in the archive"}});
	std::string tag = "hk_sfc_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(GetTickCount());
	std::string machine = std::to_string(3000 + (int)(GetCurrentProcessId() % 100000));
	HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, (tag + "_ready").c_str());
	HANDLE done = CreateEventA(nullptr, TRUE, FALSE, (tag + "_done").c_str());
	auto start = [&](const char *role) {
		return hkStartRoleChild("SharedFolderCacheChild.Role",
			{{"HK_SFC_ROLE", role}, {"HK_SFC_ROOT", root}, {"HK_SFC_TAG", tag}, {"HK_SFC_MACHINE", machine}});
	};
	HkRoleChild pub = start("publish");
	ASSERT_TRUE(pub.started);
	// Ready, or ended without getting there.
	HANDLE waitFor[2] = {ready, pub.pi.hProcess};
	if (WaitForMultipleObjects(2, waitFor, FALSE, 120000) != WAIT_OBJECT_0) {
		SetEvent(done);
		HkRoleResult failed = hkFinishRoleChild(pub);
		FAIL() << "the publisher did not get ready: " << failed.out;
	}
	// Written after publishing: only a process that scans for itself sees it.
	writeFile(root + "/data/late.txt", "late");
	struct Case {
		const char *role;
		bool shared;
		bool moreArchives; // an archive the copy does not know is added first
	} cases[] = {{"attach", true, false}, {"attach-development", false, false}, {"attach-gameserver", false, false},
		{"attach", false, true}};
	std::vector<HkRoleResult> results;
	for (const Case &c : cases) {
		if (c.moreArchives)
			hkWriteArchive(root + "/data/piggs/more.hogg", {{"more/x.txt", "x"}});
		HkRoleChild child = start(c.role);
		results.push_back(hkFinishRoleChild(child));
	}
	SetEvent(done);
	HkRoleResult made = hkFinishRoleChild(pub);
	CloseHandle(ready);
	CloseHandle(done);
	ASSERT_EQ(made.code, 0u) << made.out;
	EXPECT_EQ(hkField(made.out, "done"), "1") << made.out;
	// The publisher itself reads its copy from the read-only block.
	EXPECT_EQ(hkField(made.out, "readonly"), "1") << made.out;
	EXPECT_EQ(hkField(made.out, "namesshared"), "1") << made.out;
	EXPECT_EQ(hkField(made.out, "p1size"), "5");
	EXPECT_EQ(hkField(made.out, "p1real"), root + "/data/a/same.txt");
	EXPECT_EQ(hkField(made.out, "packed"), "in the archive");

	for (size_t i = 0; i < results.size(); i++) {
		const HkRoleResult &r = results[i];
		SCOPED_TRACE(std::string(cases[i].role) + (cases[i].moreArchives ? " with another archive" : ""));
		ASSERT_EQ(r.code, 0u) << r.out;
		EXPECT_EQ(hkField(r.out, "done"), "1") << r.out;
		EXPECT_EQ(hkField(r.out, "cache"), "1") << r.out;
		EXPECT_EQ(hkField(r.out, "primary"), root + "/data");
		EXPECT_EQ(hkField(r.out, "dir0"), root + "/data");
		EXPECT_EQ(hkField(r.out, "p0size"), hkField(made.out, "p0size"));
		EXPECT_EQ(hkField(r.out, "p2size"), "6");
		EXPECT_EQ(hkField(r.out, "p3real"), root + "/data/top.txt");
		EXPECT_EQ(hkField(r.out, "packed"), "in the archive");
		// The record is the process's own either way.
		EXPECT_EQ(hkField(r.out, "recordshared"), "0");
		if (cases[i].shared) {
			// The publisher's nodes at its addresses, names and keys readable
			// from shared memory, and nothing scanned.
			for (int p = 0; p < 4; p++) {
				std::string k = "p" + std::to_string(p) + "node";
				EXPECT_EQ(hkField(r.out, k.c_str()), hkField(made.out, k.c_str())) << k;
			}
			EXPECT_EQ(hkField(r.out, "readonly"), "1");
			EXPECT_EQ(hkField(r.out, "namesshared"), "1");
			EXPECT_EQ(hkField(r.out, "late"), "0");
			EXPECT_EQ(hkField(r.out, "afterupdate"), "5");
			EXPECT_EQ(hkField(r.out, "topafter"), "1");
			EXPECT_EQ(hkField(r.out, "deepafter"), "1");
			EXPECT_EQ(hkField(r.out, "destroyed"), "1");
		} else {
			EXPECT_EQ(hkField(r.out, "readonly"), "0");
			EXPECT_EQ(hkField(r.out, "namesshared"), "0");
			EXPECT_EQ(hkField(r.out, "late"), "1");
			EXPECT_NE(hkField(r.out, "p1node"), hkField(made.out, "p1node"));
		}
	}
	hkClearFolder(root + "/");
	RemoveDirectoryA(root.c_str());
}
