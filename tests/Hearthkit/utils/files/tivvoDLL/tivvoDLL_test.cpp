#include <windows.h>

#include <strings.h>

#include <functional>
#include <string>
#include <vector>

#include "hk_test.h"
#include "hk_tempfiles.h"
#include "hk_profilerzones.h"
#include "earray.h"
#include "error.h"
#include "file.h"
#include "fileutil.h"
#include "RegistryReader.h"
#include "stashtable.h"
#include "stringcache.h"
#include "timing_profiler.h"
#include "tivvoDLL.h"
#include "trivia.h"
#include "triviafile.h"

namespace {

typedef void(__cdecl *StubSetFn)(const char *, const char *, const char *);
typedef void(__cdecl *StubClearFn)(void);
typedef int(__cdecl *StubCallsFn)(const char *);
typedef int(__cdecl *StubServicesFn)(void);
typedef void *(__cdecl *StubAllocateFn)(unsigned, const char *);
typedef void(__cdecl *StubReleaseFn)(void *);
typedef const char *(__cdecl *StubGroupFn)(int);
typedef int(__cdecl *StubTimeZoneFn)(const char *);

// The wrapper pointed at the stand-in DLL; its script cleared.
struct Stub {
	HMODULE module = nullptr;
	StubSetFn set = nullptr;
	StubCallsFn calls = nullptr;
	StubServicesFn services = nullptr;
	StubAllocateFn allocate = nullptr;
	StubReleaseFn release = nullptr;
	StubGroupFn group = nullptr;
	StubTimeZoneFn timeZone = nullptr;
	Stub()
	{
		// The reset comes first, so that a DLL or a switch left by an earlier test does not
		// survive into this one. Nothing is loaded by the wrapper yet; that waits for its first
		// query.
		tivvoDLLResetForTest();
		tivvoDLLSetPathForTest(HK_TIVVO_STUB_DLL);
		// A reference of the test's own. Windows gives the same module for the same path, so the
		// script set here is the one the wrapper's calls see, and it stays in memory until the
		// destructor frees it.
		module = LoadLibraryA(HK_TIVVO_STUB_DLL);
		// If the load fails the pointers stay null, which is why the tests begin with an ASSERT on
		// one they need.
		if (module) {
			set = (StubSetFn)(void *)GetProcAddress(module, "TivvoStubSet");
			calls = (StubCallsFn)(void *)GetProcAddress(module, "TivvoStubCalls");
			services = (StubServicesFn)(void *)GetProcAddress(module, "TivvoStubServices");
			allocate = (StubAllocateFn)(void *)GetProcAddress(module, "TivvoStubAllocate");
			release = (StubReleaseFn)(void *)GetProcAddress(module, "TivvoStubRelease");
			group = (StubGroupFn)(void *)GetProcAddress(module, "TivvoStubLastGroup");
			timeZone = (StubTimeZoneFn)(void *)GetProcAddress(module, "TivvoStubTimeZone");
			((StubClearFn)(void *)GetProcAddress(module, "TivvoStubClear"))();
		}
	}
	// The path goes back to the default before the reset, and the test's own reference is dropped
	// last, after the wrapper has let go of its state.
	~Stub()
	{
		tivvoDLLSetPathForTest(nullptr);
		tivvoDLLResetForTest();
		if (module)
			FreeLibrary(module);
	}
};

// Copies the strings out, so that lists are compared by content and the copies outlive
// tivvoDLLFreeList.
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
	// Clears any earlier state before switching off; the order matters because a reset also undoes
	// the switch.
	tivvoDLLResetForTest();
	tivvoDLLDisable(1);
	// The closing check proves something only if no directories were loaded at the start.
	ASSERT_EQ(fileDataDirsLoaded(), 0);
	// A data path, one with control and high bytes, an absolute path and one with a namespace.
	// None of them may be resolved, so all get the same answers.
	const char *const paths[] = { "defs/a.def", "no/such/\x01\xff name.txt", "c:/abs/olute.def", "ns/Space/defs/b.def" };
	for (const char *p : paths) {
		EXPECT_STREQ(tivvoDLLQueryLastAuthor(p), "Source Control not available") << p;
		EXPECT_EQ(tivvoDLLQueryFileStatus(p), 0) << p;
		EXPECT_EQ(tivvoDLLQueryIsFileMine(p), 1) << p;
		EXPECT_EQ(tivvoDLLQueryIsFileLockedByMeOrNew(p), 1) << p;
		EXPECT_EQ(tivvoDLLQueryIsFileLatest(p), 1) << p;
		// This query answers with a text and not a flag, so its default is the load failure
		// message.
		EXPECT_STREQ(tivvoDLLQueryIsFileLocked(p), "Failed to load TivvoDLL.DLL") << p;
	}
	// An empty path asks nothing, with or without the client.
	EXPECT_STREQ(tivvoDLLQueryLastAuthor(""), "UNKNOWN");
	// Null is treated as an empty path, not as an unknown file.
	EXPECT_STREQ(tivvoDLLQueryLastAuthor(nullptr), "UNKNOWN");
	EXPECT_EQ(tivvoDLLQueryIsFileMine(""), 0);
	EXPECT_EQ(fileDataDirsLoaded(), 0) << "a query without the client resolved its data path";
	tivvoDLLResetForTest();
}

TEST(TivvoDLL, DefaultsWithoutTheDll)
{
	tivvoDLLResetForTest();
	// Unlike the switched-off case, a load is really tried here and fails.
	tivvoDLLSetPathForTest("C:\\no\\such\\folder\\TivvoDLL.dll");
	EXPECT_EQ(tivvoDLLIsEnabled(), 0);
	EXPECT_STREQ(tivvoDLLQueryLastAuthor("defs/a.def"), "Source Control not available");
	EXPECT_EQ(tivvoDLLQueryFileStatus("defs/a.def"), 0);
	// Without the client a file counts as one's own, as locked by oneself and as the latest, so
	// nothing that asks first is held up.
	EXPECT_EQ(tivvoDLLQueryIsFileMine("defs/a.def"), 1);
	EXPECT_EQ(tivvoDLLQueryIsFileMine(""), 0);  // an empty path asks nothing
	EXPECT_STREQ(tivvoDLLQueryLastAuthor(""), "UNKNOWN");
	EXPECT_EQ(tivvoDLLQueryIsFileLockedByMeOrNew("defs/a.def"), 1);
	EXPECT_EQ(tivvoDLLQueryIsFileLatest("defs/a.def"), 1);
	// The two branch queries have different defaults, -1 here and -2 for the core branch.
	EXPECT_EQ(tivvoDLLQueryBranchNumber("c:/game/data"), -1);
	EXPECT_EQ(tivvoDLLQueryCoreBranchNumForDir("c:/game/data"), -2);
	EXPECT_STREQ(tivvoDLLQueryBranchName("c:/game/data"), "Failed to load TivvoDLL.DLL");
	EXPECT_STREQ(tivvoDLLQueryUserName(), "Failed to load TivvoDLL.DLL");
	EXPECT_EQ(tivvoDLLQueryAvailable(), 0);
	// The lists come back as null and not as empty arrays.
	EXPECT_EQ(tivvoDLLQueryGroupList(), nullptr);
	EXPECT_EQ(tivvoDLLQueryFullGroupList(), nullptr);
	EXPECT_EQ(tivvoDLLQueryFullUserList(), nullptr);
	disableLastAuthor(1);
	EXPECT_STREQ(tivvoDLLQueryLastAuthor("defs/a.def"), "UNKNOWN");
	// The same empty path gave 0 above. With look-ups disabled it gives 1, so that switch is
	// tested before the path is.
	EXPECT_EQ(tivvoDLLQueryIsFileMine(""), 1);
	// Put back by hand, so that later tests get real author answers again.
	disableLastAuthor(0);
	tivvoDLLSetPathForTest(nullptr);
	tivvoDLLResetForTest();
}

TEST(TivvoDLL, ScriptedAnswersAndFileStatus)
{
	Stub stub;
	ASSERT_TRUE(stub.set) << HK_TIVVO_STUB_DLL;
	EXPECT_EQ(tivvoDLLIsEnabled(), 1);
	// How an author text maps to a status: 0 for unknown or not available, 1 for checked out by
	// the user, 3 for not in the database, and 2 for any other text, be it a name or a message.
	// Case does not matter for "unknown", and extra text after "not available" is accepted.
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
		// A path of its own for each case, status0 to status6, so an answer cannot come from an
		// earlier case.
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
	// These queries carry no path, so their answers are scripted under an empty key.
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
	// The comma-separated answers are split into arrays that belong to the caller, who hands them
	// back through tivvoDLLFreeList. That also nulls the pointer.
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
	// The queries above have already raised both counters, so the checks compare with these values
	// and not with zero.
	int beforeMine = stub.calls("TivvoQueryIsFileMine");
	EXPECT_STREQ(tivvoDLLQueryLastAuthor(""), "UNKNOWN");
	EXPECT_EQ(tivvoDLLQueryIsFileMine(""), 0);
	EXPECT_EQ(stub.calls("TivvoQueryLastAuthor"), before);
	EXPECT_EQ(stub.calls("TivvoQueryIsFileMine"), beforeMine);
	// With last-author look-ups off the DLL is not asked.
	disableLastAuthor(1);
	// status5.def was scripted as "jsmith" above, so "UNKNOWN" cannot be the DLL's answer.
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
	// The DLL is present and scripted, so a count of 0 shows that the default was given without a
	// call.
	EXPECT_EQ(stub.calls("TivvoQueryLastAuthor"), 0);
	// Demo mode switches it off too.
	tivvoDLLResetForTest();
	// The reset has cleared tivvoDLLDisable(1), so demo mode alone accounts for the 0 below.
	tivvoDLLDemoMode(1);
	EXPECT_EQ(tivvoDLLIsEnabled(), 0);
}

TEST(TivvoDLL, FoundThroughTheRegisteredToolAndNeverByBareName)
{
	tivvoDLLResetForTest();
	// No Stub here: a set path would bypass the search this test is about.
	tivvoDLLSetPathForTest(nullptr);
	std::string dll = HK_TIVVO_STUB_DLL;
	// The + 1 keeps the final slash, so file names can be appended directly.
	std::string dir = dll.substr(0, dll.find_last_of("/\\") + 1);

	// A DLL planted in the working directory is not taken: the bare name is
	// looked for in the system folder only.
	char cwd[MAX_PATH];
	GetCurrentDirectoryA(MAX_PATH, cwd);
	// This folder does hold a DLL under the name that is looked for, as the registry half below
	// shows by loading it from here. A search of the working directory would therefore succeed.
	SetCurrentDirectoryA(dir.c_str());
	EXPECT_EQ(tivvoDLLIsEnabled(), 0);
	// Restored before the second half, so that the DLL found there can only come through the
	// registry.
	SetCurrentDirectoryA(cwd);

	// "Registered" names the tool; the DLL beside it is "<name>DLL.dll".
	tivvoDLLResetForTest();
	RegReader *rr = rrCreate();
	ASSERT_TRUE(rrInitForKey(rr, kTivvoKey));
	// With "Tivvo.exe" in this folder the wrapper looks for "TivvoDLL.dll" next to it. The tool
	// itself need not be started.
	ASSERT_TRUE(rrWriteString(rr, "Registered", (dir + "Tivvo.exe").c_str()));
	EXPECT_EQ(tivvoDLLIsEnabled(), 1);
	EXPECT_EQ(tivvoDLLQueryAvailable(), 1);
	// Registry values outlive the process, so a value left behind would change the search in later
	// runs.
	rrDeleteValue(rr, "Registered");
	rrDestroy(rr);
	tivvoDLLResetForTest();
}

namespace {

// A missing file yields INVALID_FILE_ATTRIBUTES, which has every bit set and would pass for
// read-only without the first test.
bool isReadOnly(const std::string &path)
{
	DWORD a = GetFileAttributesA(path.c_str());
	return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY);
}

// Takes a copy, so the caller's string keeps its backslashes.
std::string slashed(std::string s)
{
	for (char &c : s)
		if (c == '\\')
			c = '/';
	return s;
}

// Creates the parent folders first, because writing a file does not make them.
void writeFile(const std::string &path, const std::string &bytes)
{
	makeDirectoriesForFile(path.c_str());
	hkWriteBytes(path, bytes);
}

} // namespace

TEST(TivvoDLL, EveryDefaultWithoutTheDllAndInDemoMode)
{
	tivvoDLLResetForTest();
	tivvoDLLSetPathForTest("C:\\no\\such\\folder\\TivvoDLL.dll");
	std::string dir = slashed(hkTestFolder("hk_tivvo_"));
	std::string ro = dir + "locked.def";
	writeFile(ro, "x");
	std::string ro2 = dir + "other.def";
	writeFile(ro2, "y");
	// Read-only stands for a file that is not checked out.
	SetFileAttributesA(ro.c_str(), FILE_ATTRIBUTE_READONLY);
	SetFileAttributesA(ro2.c_str(), FILE_ATTRIBUTE_READONLY);

	// Any operation but a check-out leaves the file as it is.
	EXPECT_EQ(tivvoDLLDoOperation(ro.c_str(), TIVVO_CHECKIN, 0), TIVVO_ERROR_NO_DLL);
	EXPECT_TRUE(isReadOnly(ro));
	// A check-out without the client makes the file writable so editing goes on.
	EXPECT_EQ(tivvoDLLDoOperation(ro.c_str(), TIVVO_CHECKOUT, 0), TIVVO_ERROR_NO_DLL);
	EXPECT_FALSE(isReadOnly(ro));
	char *files[] = {(char *)ro2.c_str()};
	char **list = NULL;
	// The array holds a pointer into ro2's buffer, so ro2 must not change or go away while the
	// list is in use.
	eaPush(&list, files[0]);
	// The call for several files makes them writable in the same way as the one for a single file.
	EXPECT_EQ(tivvoDLLDoOperations(list, TIVVO_CHECKOUT, 0), TIVVO_ERROR_NO_DLL);
	EXPECT_FALSE(isReadOnly(ro2));
	eaDestroy(&list);

	// The calls run while the table is filled, in this order, and the loop only compares their
	// results. Operations, commands and blocking answer 17, queries and setters 0. An empty
	// operation list counts as success, with or without the DLL.
	struct IntCase {
		const char *what;
		int got, expected;
	} ints[] = {
		{"DoOperationsInitSub", tivvoDLLDoOperationsInitSub(), 17},
		{"SetDefaultCheckinComment", tivvoDLLSetDefaultCheckinComment("fix"), 17},
		{"DoCommand", tivvoDLLDoCommand("sync"), 17},
		{"BlockFile", tivvoDLLBlockFile("defs/a.def", "busy"), 17},
		{"UnblockFile", tivvoDLLUnblockFile("defs/a.def"), 17},
		{"QueryIsFileBlocked", tivvoDLLQueryIsFileBlocked("defs/a.def"), 0},
		{"ForceManifest", tivvoDLLForceManifest(1), 0},
		{"CreateConsoleHidden", tivvoDLLCreateConsoleHidden(1), 0},
		{"ForceDirtyBit", tivvoDLLForceDirtyBit(1), 0},
		{"SetVprintfFunc", tivvoDLLSetVprintfFunc(nullptr), 0},
		{"SetCrashStateFunc", tivvoDLLSetCrashStateFunc(nullptr), 0},
		{"SetMemoryAllocators", tivvoDLLSetMemoryAllocators(nullptr, nullptr, nullptr, nullptr), 0},
		{"SetAutoTimer", tivvoDLLSetAutoTimer(nullptr), 0},
		{"DoOperations of nothing", tivvoDLLDoOperations(nullptr, TIVVO_CHECKIN, 0), 0},
	};
	for (const IntCase &c : ints)
		EXPECT_EQ(c.got, c.expected) << c.what;
	// Without the DLL an error code cannot be turned into text, so the load failure is reported
	// instead of the database error.
	EXPECT_STREQ(tivvoDLLGetErrorString(TIVVO_ERROR_DB), "Failed to load TivvoDLL.DLL");

	// Demo mode answers success where the plain default is "no DLL".
	tivvoDLLResetForTest();
	tivvoDLLDemoMode(1);
	// The check-out above made the file writable, so it has to be locked again for the next check
	// to mean anything.
	SetFileAttributesA(ro.c_str(), FILE_ATTRIBUTE_READONLY);
	EXPECT_EQ(tivvoDLLDoOperation(ro.c_str(), TIVVO_CHECKOUT, 0), 0);
	EXPECT_FALSE(isReadOnly(ro));
	EXPECT_EQ(tivvoDLLDoOperation(ro.c_str(), TIVVO_DELETE, 0), 0);
	EXPECT_EQ(tivvoDLLBlockFile("defs/a.def", "busy"), 0);
	EXPECT_EQ(tivvoDLLUnblockFile("defs/a.def"), 0);
	EXPECT_EQ(tivvoDLLDoCommand("sync"), 17) << "demo mode changes only operations and blocking";
	tivvoDLLDemoMode(0);
	tivvoDLLSetPathForTest(nullptr);
	tivvoDLLResetForTest();
	// RemoveDirectoryA removes only empty folders, so the contents go first.
	hkClearFolder(dir);
	RemoveDirectoryA(dir.c_str());
}

TEST(TivvoDLL, AnEmptyOperationListLoadsNothing)
{
	Stub stub;
	ASSERT_TRUE(stub.calls);
	EXPECT_EQ(tivvoDLLDoOperations(nullptr, TIVVO_CHECKOUT, 0), 0);
	// Stub has loaded the module itself, but that is not the wrapper's load, so the count is still
	// 0. It becomes 1 with tivvoDLLIsEnabled below, the first call that needs the DLL.
	EXPECT_EQ(stub.calls("TivvoSetMemoryAllocators"), 0) << "the load hands the services over";
	EXPECT_EQ(tivvoDLLIsEnabled(), 1);
	EXPECT_EQ(stub.calls("TivvoSetMemoryAllocators"), 1);
}

TEST(TivvoDLL, TheLibrarysServicesAndAllocatorsReachTheDll)
{
	Stub stub;
	ASSERT_TRUE(stub.services && stub.allocate);
	EXPECT_EQ(tivvoDLLIsEnabled(), 1);
	// 15 is four set bits, matching the four services that the message names.
	EXPECT_EQ(stub.services(), 15) << "printf, crash state, allocators and timer";
	// The name must be missing before the allocation; otherwise finding it afterwards would prove
	// nothing.
	EXPECT_EQ(allocFindString("TivvoDLL_lockrules"), nullptr);
	// From this path the folders and ".cpp" are dropped and a prefix is put in front, which gives
	// "TivvoDLL_lockrules".
	void *block = stub.allocate(100, "c:\\src\\TivvoCore\\lockrules.cpp");
	ASSERT_NE(block, nullptr);
	EXPECT_EQ(((const char *)block)[199], 'x');
	stub.release(block);
	EXPECT_STREQ(allocFindString("TivvoDLL_lockrules"), "TivvoDLL_lockrules")
		<< "blocks are charged to the DLL's source file without folders and extension";
	// Scripted answers of the other exports.
	stub.set("error", "", "The database is down");
	stub.set("command", "sync", "4");
	stub.set("blocked", "defs/b.def", "1");
	EXPECT_STREQ(tivvoDLLGetErrorString(TIVVO_ERROR_DB), "The database is down");
	EXPECT_EQ(tivvoDLLDoCommand("sync"), 4);
	EXPECT_EQ(tivvoDLLQueryIsFileBlocked("defs/b.def"), 1);
	EXPECT_EQ(tivvoDLLQueryIsFileBlocked("defs/c.def"), 0);
	EXPECT_EQ(tivvoDLLForceManifest(0), 1);
	EXPECT_EQ(tivvoDLLCreateConsoleHidden(1), 1);
	EXPECT_EQ(tivvoDLLForceDirtyBit(3), 1);
	EXPECT_EQ(tivvoDLLForceDirtyBit(0), 0);
	EXPECT_EQ(tivvoDLLDoOperationsInitSub(), 0);
}

// Each wrapper runs in a profiler zone named after it, closed on every
// return; the service setters of the first load run inside the first call.
TEST(TivvoDLL, EveryWrapperRunsInAZoneNamedAfterIt)
{
	Earray_InitSystem(); // the zone records; also when this case runs alone
	Stub stub;
	autoTimerInit();
	// The callback ignores finished frames, since the zones are read straight from this thread
	// while its frame is still open.
	AutoTimerFrameReader *reader = autoTimerFrameReaderAttach(hkIgnoreFrame, nullptr);
	ASSERT_TRUE(reader);
	char **list = nullptr;
	// tivvoDLLQueryAvailable has to stay first: its call does the load, and the end of the test
	// looks for the service setters beneath its zone. Each name must equal the zone name that the
	// wrapper opens.
	const struct {
		const char *name;
		std::function<void()> call;
	} calls[] = {
		{"tivvoDLLQueryAvailable", [] { tivvoDLLQueryAvailable(); }},
		{"tivvoDLLSetVprintfFunc", [] { tivvoDLLSetVprintfFunc(nullptr); }},
		{"tivvoDLLSetDefaultCheckinComment", [] { tivvoDLLSetDefaultCheckinComment("zones"); }},
		{"tivvoDLLQueryIsFileLocked", [] { tivvoDLLQueryIsFileLocked("defs/a.def"); }},
		{"tivvoDLLQueryIsFileLockedByMeOrNew", [] { tivvoDLLQueryIsFileLockedByMeOrNew("defs/a.def"); }},
		{"tivvoDLLQueryIsFileMine", [] { tivvoDLLQueryIsFileMine("defs/a.def"); }},
		{"tivvoDLLQueryLastAuthor", [] { tivvoDLLQueryLastAuthor("defs/a.def"); }},
		{"tivvoDLLQueryIsFileLatest", [] { tivvoDLLQueryIsFileLatest("defs/a.def"); }},
		{"tivvoDLLQueryUserName", [] { tivvoDLLQueryUserName(); }},
		{"tivvoDLLQueryBranchName", [] { tivvoDLLQueryBranchName("defs/a.def"); }},
		{"tivvoDLLQueryBranchNumber", [] { tivvoDLLQueryBranchNumber("defs/a.def"); }},
		{"tivvoDLLQueryCoreBranchNumForDir", [] { tivvoDLLQueryCoreBranchNumForDir("c:/core"); }},
		{"tivvoDLLGetErrorString", [] { tivvoDLLGetErrorString(TIVVO_ERROR_DB); }},
		{"tivvoDLLDoCommand", [] { tivvoDLLDoCommand("sync"); }},
		{"tivvoDLLBlockFile", [] { tivvoDLLBlockFile("defs/a.def", "zones"); }},
		{"tivvoDLLUnblockFile", [] { tivvoDLLUnblockFile("defs/a.def"); }},
		{"tivvoDLLQueryIsFileBlocked", [] { tivvoDLLQueryIsFileBlocked("defs/a.def"); }},
		{"tivvoDLLQueryGroupListForUser", [&] { list = tivvoDLLQueryGroupListForUser("me"); tivvoDLLFreeList(&list); }},
		{"tivvoDLLQueryGroupList", [&] { list = tivvoDLLQueryGroupList(); tivvoDLLFreeList(&list); }},
		{"tivvoDLLQueryFullGroupList", [&] { list = tivvoDLLQueryFullGroupList(); tivvoDLLFreeList(&list); }},
		{"tivvoDLLQueryFullUserList", [&] { list = tivvoDLLQueryFullUserList(); tivvoDLLFreeList(&list); }},
		{"tivvoDLLForceManifest", [] { tivvoDLLForceManifest(0); }},
		{"tivvoDLLCreateConsoleHidden", [] { tivvoDLLCreateConsoleHidden(1); }},
		{"tivvoDLLForceDirtyBit", [] { tivvoDLLForceDirtyBit(0); }},
		{"tivvoDLLDoOperationsInitSub", [] { tivvoDLLDoOperationsInitSub(); }},
	};
	// In a frame of its own: an implicit frame that ended between two calls
	// would clear the counts.
	autoTimerThreadFrameBegin(nullptr);
	for (const auto &c : calls)
		c.call();
	// The DLL's own zones through the timer interface keep their names.
	ASSERT_TRUE(stub.timeZone);
	// The same name twice and then another, to tell one record with two calls from two separate
	// records.
	EXPECT_EQ(stub.timeZone("LockRules"), 1);
	EXPECT_EQ(stub.timeZone("LockRules"), 1);
	EXPECT_EQ(stub.timeZone("Manifest"), 1);
	// A zone left open would also take the later ones in as children, and the search among the top
	// zones would miss them.
	EXPECT_EQ(autoTimerThreadCallDepth(), 0) << "every zone closed";
	PerformanceInfo *top = autoTimerThreadFirstZone(1);
	// The names are pooled (the pool keeps the case it first saw).
	auto zoneNoCase = [&](const char *name) -> PerformanceInfo * {
		for (PerformanceInfo *z = top; z; z = z->nextSibling)
			if (z->locName && !strcasecmp(z->locName, name))
				return z;
		return nullptr;
	};
	ASSERT_NE(zoneNoCase("LockRules"), nullptr);
	// Two calls under one name give one record with a count of 2.
	EXPECT_EQ(zoneNoCase("LockRules")->count, 2u) << "one site per name";
	EXPECT_NE(zoneNoCase("Manifest"), nullptr);
	for (const auto &c : calls)
		EXPECT_NE(hkZoneNamed(top, c.name), nullptr) << c.name;
	PerformanceInfo *first = hkZoneNamed(top, "tivvoDLLQueryAvailable");
	ASSERT_NE(first, nullptr);
	// The setters must be children of the first wrapper's zone, which shows that the load ran
	// inside that call.
	for (const char *setter : {"tivvoDLLSetMemoryAllocators", "tivvoDLLSetCrashStateFunc", "tivvoDLLSetAutoTimer"})
		EXPECT_NE(hkZoneNamed(first->firstChild, setter), nullptr) << setter << " inside the loading call";
	// Ended only after the checks, because the zone records are read in place.
	autoTimerThreadFrameEnd();
	autoTimerFrameReaderDetach(&reader);
}

TEST(TivvoDLL, OperationsAreGroupedByTheFolderHoldingEachDataDirectory)
{
	Stub stub;
	ASSERT_TRUE(stub.group);
	std::string r = slashed(hkTestFolder("hk_tivvo_"));
	makeDirectories((r + "GameA/data").c_str());
	makeDirectories((r + "GameB/data").c_str());
	// Directories from earlier tests are cleared first, and the overrides must be in place before
	// the load reads them.
	fileDataDirsResetForTest();
	fileAddGameDataDirOverride((r + "GameB/data").c_str());
	fileAddGameDataDirOverride((r + "GameA/data").c_str());
	fileLoadDataDirs(0);
	// a2 lies in GameA/src, outside the data directory, but shares the folder GameA with it. It
	// must still join a1's group.
	std::string a1 = r + "GameA/data/defs/one.def", a2 = r + "GameA/src/two.c";
	std::string b1 = r + "GameB/data/defs/three.def", other = "Q:/elsewhere/four.txt";
	char **files = NULL;
	// a2 is pushed last on purpose, so that grouping has to bring it forward past two files of
	// other groups.
	for (const std::string *f : {&a1, &b1, &other, &a2})
		eaPush(&files, (char *)f->c_str());
	stub.set("op", "three.def", "7");
	stub.set("op", "four.txt", "9");
	// The group with three.def returns 7 and the one with four.txt, which runs last, returns 9.
	// The first failure is kept, and the count of 3 below shows that the last group was still
	// sent.
	EXPECT_EQ(tivvoDLLDoOperations(files, TIVVO_CHECKIN, 0), 7) << "the first failure; later groups still run";
	EXPECT_EQ(stub.calls("TivvoDoOperations"), 3);
	std::vector<std::string> groups;
	for (int i = 0; stub.group(i); i++)
		groups.push_back(stub.group(i));
	// Groups in the order of the data directories, the files under none last.
	char ***dirs = fileGetDataDirs();
	ASSERT_EQ(eaSize(dirs), 2);
	// The order of the data directories is read and not assumed, since the overrides were added
	// with GameB first.
	bool aFirst = strstr((*dirs)[0], "GameA") != nullptr;
	std::vector<std::string> expected = {a1 + "|" + a2, b1};
	if (!aFirst)
		std::swap(expected[0], expected[1]);
	// Added after the swap, so the files under no data directory stay at the end.
	expected.push_back(other);
	EXPECT_EQ(groups, expected);
	eaDestroy(&files);

	// A folder's files at all depths go as one list.
	writeFile(r + "GameA/data/defs/x/one.def", "1");
	writeFile(r + "GameA/data/defs/two.def", "2");
	stub.set("op", "", "0");
	EXPECT_EQ(tivvoDLLDoOperationOnFolder((r + "GameA/data/defs").c_str(), TIVVO_GLV, 0), 0);
	// Three calls came from the grouping above, so 4 means one call for the whole folder. Its
	// record has index 3.
	EXPECT_EQ(stub.calls("TivvoDoOperations"), 4);
	std::string last = stub.group(3);
	EXPECT_NE(last.find("defs/x/one.def"), std::string::npos) << last;
	EXPECT_NE(last.find("defs/two.def"), std::string::npos) << last;
	// Later tests must not be left with data directories that point into a deleted folder.
	fileDataDirsResetForTest();
	hkClearFolder(r);
	RemoveDirectoryA(r.c_str());
}

TEST(TivvoDLL, PatchManifestKeepsProgramFilesAndMatchesTheirChecksums)
{
	std::string root = slashed(hkTestFolder("hk_tivvo_"));
	// Drops the final slash, so that paths below are built as root + "/...".
	root.pop_back();
	TriviaList *trivia = triviaListCreate();
	// The project name chooses the manifest: "GameClient" leads to .patch/GameClient.manifest.
	triviaListPrintf(trivia, "PatchProject", "%s", "GameClient");
	makeDirectories((root + "/.patch").c_str());
	ASSERT_TRUE(triviaListWriteToFile(trivia, (root + "/.patch/patch_trivia.txt").c_str()));
	triviaListDestroy(&trivia);

	// 3000 letters and "end" make 3003 bytes, the size written into the manifest.
	std::string tool(3000, 't');
	tool += "end";
	writeFile(root + "/data/bin/tool.dll", tool);
	fileDataDirsResetForTest();
	fileAddGameDataDirOverride((root + "/data").c_str());
	fileLoadDataDirs(0);
	// The manifest must hold the file's real checksum, so it is taken from the file through the
	// data directory just loaded.
	uint32_t sum = fileCachedChecksum("bin/tool.dll");
	ASSERT_NE(sum, 0u);
	// The first line is a header. Each row then has a name, a tab and three numbers: the one
	// handed back through first, the size and the checksum.
	std::string manifest = "header line\n";
	manifest += "data/bin/tool.dll\t5 " + std::to_string(tool.size()) + " " + std::to_string(sum) + "\n";
	manifest += "data/bin/tool.dll\t6 1 1\n";  // a repeated name keeps its first record
	manifest += "data/defs/a.def\t1 2 3\n";  // not a program file
	manifest += "Game/tmpbin/helper.exe\t2 10 11\n";
	manifest += "data/ui/HEATMAPTEMPLATES/map.txt\t3 4 5\n";
	// The row says 999 bytes while the file written below has 5, so the size alone decides.
	manifest += "data/bin/size.dll\t4 999 1\n";
	writeFile(root + "/.patch/GameClient.manifest", manifest);
	writeFile(root + "/data/bin/size.dll", "short");

	// Found upwards from a folder inside the install.
	StashTable table = tivvoLoadPatchManifest((root + "/data/bin/").c_str());
	ASSERT_NE(table, nullptr);
	// Six rows, less the repeated tool.dll and defs/a.def, leave four.
	EXPECT_EQ(stashGetCount(table), 4u);
	void *found = nullptr;
	// "data/" is cut from the front of a name, while other top folders such as "Game/" stay part
	// of it.
	EXPECT_TRUE(stashFindPointerFull(table, "Game/tmpbin/helper.exe", &found));
	EXPECT_TRUE(stashFindPointerFull(table, "ui/HEATMAPTEMPLATES/map.txt", &found));
	EXPECT_FALSE(stashFindPointerFull(table, "defs/a.def", &found));
	uint32_t first = 0;
	// Names may come with backslashes or, as below, doubled slashes; they are brought to the
	// manifest's form before the look-up.
	EXPECT_TRUE(tivvoManifestFileMatches(table, "bin\\tool.dll", &first));
	EXPECT_EQ(first, 5u);
	EXPECT_FALSE(tivvoManifestFileMatches(table, "bin/size.dll", &first)) << "the size differs";
	// A listed file reports its first number even when it does not match.
	EXPECT_EQ(first, 4u);
	// Still 3003 bytes, with 'T' for 't', so only the checksum can tell the files apart. The
	// checksum taken earlier must not be reused for the new contents.
	writeFile(root + "/data/bin/tool.dll", std::string(3000, 'T') + "end");
	EXPECT_FALSE(tivvoManifestFileMatches(table, "bin//tool.dll", &first)) << "same size, other contents";
	// A marker value: an unlisted file must leave the variable untouched.
	first = 77;
	EXPECT_FALSE(tivvoManifestFileMatches(table, "bin/unlisted.dll", &first));
	EXPECT_EQ(first, 77u);
	tivvoDestroyPatchManifest(table);

	// Only other files listed, or no install root: empty.
	writeFile(root + "/.patch/GameClient.manifest", "header\ndata/defs/a.def\t1 2 3\n");
	table = tivvoLoadPatchManifest((root + "/data").c_str());
	// With nothing to keep the result is an empty table and not null, and it still has to be
	// destroyed.
	EXPECT_EQ(stashGetCount(table), 0u);
	tivvoDestroyPatchManifest(table);
	table = tivvoLoadPatchManifest("Q:/no/install/here");
	EXPECT_EQ(stashGetCount(table), 0u);
	tivvoDestroyPatchManifest(table);
	fileDataDirsResetForTest();
	hkClearFolder(root + "/");
	RemoveDirectoryA(root.c_str());
}
