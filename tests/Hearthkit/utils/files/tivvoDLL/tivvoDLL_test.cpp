#include <windows.h>

#include <string>
#include <vector>

#include "hk_test.h"
#include "hk_tempfiles.h"
#include "earray.h"
#include "error.h"
#include "file.h"
#include "RegistryReader.h"
#include "tivvoDLL.h"

namespace {

typedef void(__cdecl *StubSetFn)(const char *, const char *, const char *);
typedef void(__cdecl *StubClearFn)(void);
typedef int(__cdecl *StubCallsFn)(const char *);

// The wrapper pointed at the stand-in DLL; its script cleared.
struct Stub {
	HMODULE module = nullptr;
	StubSetFn set = nullptr;
	StubCallsFn calls = nullptr;
	Stub()
	{
		tivvoDLLResetForTest();
		tivvoDLLSetPathForTest(HK_TIVVO_STUB_DLL);
		module = LoadLibraryA(HK_TIVVO_STUB_DLL);
		if (module) {
			set = (StubSetFn)(void *)GetProcAddress(module, "TivvoStubSet");
			calls = (StubCallsFn)(void *)GetProcAddress(module, "TivvoStubCalls");
			((StubClearFn)(void *)GetProcAddress(module, "TivvoStubClear"))();
		}
	}
	~Stub()
	{
		tivvoDLLSetPathForTest(nullptr);
		tivvoDLLResetForTest();
		if (module)
			FreeLibrary(module);
	}
};

std::vector<std::string> listOf(char **list)
{
	std::vector<std::string> out;
	for (int i = 0; i < eaSize(&list); i++)
		out.push_back(list[i]);
	return out;
}

const char kTivvoKey[] = "HKEY_LOCAL_MACHINE\\Software\\Veldane\\Tivvo";

} // namespace

// First in the program, while no data directory is loaded yet: switched
// off (as in every tool and test program), the data-path queries answer
// their defaults without resolving the path, which would look for the data
// directories and walk the folder cache for every reported data file.
TEST(TivvoDLL, SwitchedOffTheDataPathIsNeverResolved)
{
	tivvoDLLResetForTest();
	tivvoDLLDisable(1);
	ASSERT_EQ(fileDataDirsLoaded(), 0);
	const char *const paths[] = { "defs/a.def", "no/such/\x01\xff name.txt", "c:/abs/olute.def", "ns/Space/defs/b.def" };
	for (const char *p : paths) {
		EXPECT_STREQ(tivvoDLLQueryLastAuthor(p), "Source Control not available") << p;
		EXPECT_EQ(tivvoDLLQueryFileStatus(p), 0) << p;
		EXPECT_EQ(tivvoDLLQueryIsFileMine(p), 1) << p;
		EXPECT_EQ(tivvoDLLQueryIsFileLockedByMeOrNew(p), 1) << p;
		EXPECT_EQ(tivvoDLLQueryIsFileLatest(p), 1) << p;
		EXPECT_STREQ(tivvoDLLQueryIsFileLocked(p), "Failed to load TivvoDLL.DLL") << p;
	}
	// An empty path asks nothing, with or without the client.
	EXPECT_STREQ(tivvoDLLQueryLastAuthor(""), "UNKNOWN");
	EXPECT_STREQ(tivvoDLLQueryLastAuthor(nullptr), "UNKNOWN");
	EXPECT_EQ(tivvoDLLQueryIsFileMine(""), 0);
	EXPECT_EQ(fileDataDirsLoaded(), 0) << "a query without the client resolved its data path";
	tivvoDLLResetForTest();
}

TEST(TivvoDLL, DefaultsWithoutTheDll)
{
	tivvoDLLResetForTest();
	tivvoDLLSetPathForTest("C:\\no\\such\\folder\\TivvoDLL.dll");
	EXPECT_EQ(tivvoDLLIsEnabled(), 0);
	EXPECT_STREQ(tivvoDLLQueryLastAuthor("defs/a.def"), "Source Control not available");
	EXPECT_EQ(tivvoDLLQueryFileStatus("defs/a.def"), 0);
	EXPECT_EQ(tivvoDLLQueryIsFileMine("defs/a.def"), 1);
	EXPECT_EQ(tivvoDLLQueryIsFileMine(""), 0);  // an empty path asks nothing
	EXPECT_STREQ(tivvoDLLQueryLastAuthor(""), "UNKNOWN");
	EXPECT_EQ(tivvoDLLQueryIsFileLockedByMeOrNew("defs/a.def"), 1);
	EXPECT_EQ(tivvoDLLQueryIsFileLatest("defs/a.def"), 1);
	EXPECT_EQ(tivvoDLLQueryBranchNumber("c:/game/data"), -1);
	EXPECT_EQ(tivvoDLLQueryCoreBranchNumForDir("c:/game/data"), -2);
	EXPECT_STREQ(tivvoDLLQueryBranchName("c:/game/data"), "Failed to load TivvoDLL.DLL");
	EXPECT_STREQ(tivvoDLLQueryUserName(), "Failed to load TivvoDLL.DLL");
	EXPECT_EQ(tivvoDLLQueryAvailable(), 0);
	EXPECT_EQ(tivvoDLLQueryGroupList(), nullptr);
	EXPECT_EQ(tivvoDLLQueryFullGroupList(), nullptr);
	EXPECT_EQ(tivvoDLLQueryFullUserList(), nullptr);
	disableLastAuthor(1);
	EXPECT_STREQ(tivvoDLLQueryLastAuthor("defs/a.def"), "UNKNOWN");
	EXPECT_EQ(tivvoDLLQueryIsFileMine(""), 1);
	disableLastAuthor(0);
	tivvoDLLSetPathForTest(nullptr);
	tivvoDLLResetForTest();
}

TEST(TivvoDLL, ScriptedAnswersAndFileStatus)
{
	Stub stub;
	ASSERT_TRUE(stub.set) << HK_TIVVO_STUB_DLL;
	EXPECT_EQ(tivvoDLLIsEnabled(), 1);
	struct Case { const char *author; int status; } cases[] = {
		{ "UNKNOWN", 0 },
		{ "unknown", 0 },
		{ "Source Control not available (server down)", 0 },
		{ "You have this file checked out", 1 },
		{ "Not in database", 3 },
		{ "jsmith", 2 },
		{ "You do not have the latest version", 2 },
	};
	int i = 0;
	for (const Case &c : cases) {
		std::string file = "defs/status" + std::to_string(i++) + ".def";
		stub.set("author", file.c_str(), c.author);
		EXPECT_STREQ(tivvoDLLQueryLastAuthor(file.c_str()), c.author);
		EXPECT_EQ(tivvoDLLQueryFileStatus(file.c_str()), c.status) << c.author;
	}
	// Other answers, per path.
	stub.set("mine", "defs/mine.def", "1");
	stub.set("locked", "defs/new.def", "1");
	stub.set("branch", "game/data", "12");
	stub.set("corebranch", "game/data", "3");
	stub.set("branchname", "game/data", "Branch 12");
	stub.set("groups", "", "Art,Code");
	stub.set("fullgroups", "", "Art,Code,Design,All");
	stub.set("users", "", "ann,bob");
	stub.set("user", "", "ann");
	EXPECT_EQ(tivvoDLLQueryIsFileMine("defs/mine.def"), 1);
	EXPECT_EQ(tivvoDLLQueryIsFileMine("defs/other.def"), 0);
	EXPECT_EQ(tivvoDLLQueryIsFileLockedByMeOrNew("defs/new.def"), 1);
	EXPECT_EQ(tivvoDLLQueryIsFileLockedByMeOrNew("defs/other.def"), 0);
	EXPECT_EQ(tivvoDLLQueryBranchNumber("c:\\game\\data"), 12);  // passed with forward slashes
	EXPECT_EQ(tivvoDLLQueryCoreBranchNumForDir("c:/game/data"), 3);
	EXPECT_STREQ(tivvoDLLQueryBranchName("c:/game/data"), "Branch 12");
	EXPECT_STREQ(tivvoDLLQueryUserName(), "ann");
	EXPECT_EQ(tivvoDLLQueryAvailable(), 1);
	char **groups = tivvoDLLQueryGroupList();
	char **full = tivvoDLLQueryFullGroupList();
	char **users = tivvoDLLQueryFullUserList();
	EXPECT_EQ(listOf(groups), (std::vector<std::string>{ "Art", "Code" }));
	EXPECT_EQ(listOf(full), (std::vector<std::string>{ "Art", "Code", "Design", "All" }));
	EXPECT_EQ(listOf(users), (std::vector<std::string>{ "ann", "bob" }));
	tivvoDLLFreeList(&groups);
	tivvoDLLFreeList(&full);
	tivvoDLLFreeList(&users);
	EXPECT_EQ(groups, nullptr);
	// An empty path is not passed to the DLL.
	int before = stub.calls("TivvoQueryLastAuthor");
	int beforeMine = stub.calls("TivvoQueryIsFileMine");
	EXPECT_STREQ(tivvoDLLQueryLastAuthor(""), "UNKNOWN");
	EXPECT_EQ(tivvoDLLQueryIsFileMine(""), 0);
	EXPECT_EQ(stub.calls("TivvoQueryLastAuthor"), before);
	EXPECT_EQ(stub.calls("TivvoQueryIsFileMine"), beforeMine);
	// With last-author look-ups off the DLL is not asked.
	disableLastAuthor(1);
	EXPECT_STREQ(tivvoDLLQueryLastAuthor("defs/status5.def"), "UNKNOWN");
	disableLastAuthor(0);
	EXPECT_EQ(stub.calls("TivvoQueryLastAuthor"), before);
}

TEST(TivvoDLL, SwitchedOffItAnswersTheDefaults)
{
	Stub stub;
	ASSERT_TRUE(stub.set);
	stub.set("author", "", "jsmith");
	tivvoDLLDisable(1);
	EXPECT_EQ(tivvoDLLIsEnabled(), 0);
	EXPECT_STREQ(tivvoDLLQueryLastAuthor("defs/a.def"), "Source Control not available");
	EXPECT_EQ(stub.calls("TivvoQueryLastAuthor"), 0);
	// Demo mode switches it off too.
	tivvoDLLResetForTest();
	tivvoDLLDemoMode(1);
	EXPECT_EQ(tivvoDLLIsEnabled(), 0);
}

TEST(TivvoDLL, FoundThroughTheRegisteredToolAndNeverByBareName)
{
	tivvoDLLResetForTest();
	tivvoDLLSetPathForTest(nullptr);
	std::string dll = HK_TIVVO_STUB_DLL;
	std::string dir = dll.substr(0, dll.find_last_of("/\\") + 1);

	// A DLL planted in the working directory is not taken: the bare name is
	// looked for in the system folder only.
	char cwd[MAX_PATH];
	GetCurrentDirectoryA(MAX_PATH, cwd);
	SetCurrentDirectoryA(dir.c_str());
	EXPECT_EQ(tivvoDLLIsEnabled(), 0);
	SetCurrentDirectoryA(cwd);

	// "Registered" names the tool; the DLL beside it is "<name>DLL.dll".
	tivvoDLLResetForTest();
	RegReader *rr = rrCreate();
	ASSERT_TRUE(rrInitForKey(rr, kTivvoKey));
	ASSERT_TRUE(rrWriteString(rr, "Registered", (dir + "Tivvo.exe").c_str()));
	EXPECT_EQ(tivvoDLLIsEnabled(), 1);
	EXPECT_EQ(tivvoDLLQueryAvailable(), 1);
	rrDeleteValue(rr, "Registered");
	rrDestroy(rr);
	tivvoDLLResetForTest();
}
