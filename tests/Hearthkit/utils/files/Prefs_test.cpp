// Preferences: values and their kinds, dirty tracking through what a flush
// writes, the file form (sorted, older block form), structs under a prefix,
// the background write, and a save interrupted by killing the process.
#include "hk_test.h"

#include <windows.h>

#include <stddef.h>
#include <string.h>

#include <string>

#include "hk_child.h"
#include "hk_readall.h"
#include "hk_tempfiles.h"

#include "Prefs.h"
#include "fileLoader.h"
#include "parsetable.h"
#include "textparser.h"

// Runs the preference store against real files in a temporary folder. A test loads a set by file
// name, stores values through the int handle it gets, then reads them back by key or flushes and
// compares the bytes on disk. The fixture turns synchronous writes on, so the file can be checked
// as soon as a flush returns; the background test turns them off again and polls the loader
// instead. The kill test starts this same executable as a child process, and the fixture then
// leaves the folder to the parent.
extern "C" void hearthkitDoAutoRuns(void);

namespace {

struct Opt {
	int Size;
	char *Label;
	float Scale;
};

// clang-format off
ParseTable parse_Opt[] = {
	{ "Opt", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Opt), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Size", TOK_INT_X, offsetof(Opt, Size), 0, NULL, 0, NULL },
	{ "Label", TOK_STRING_X | TOK_INDIRECT, offsetof(Opt, Label), 0, NULL, 0, NULL },
	{ "Width", TOK_INT_X | TOK_REDUNDANTNAME, offsetof(Opt, Size), 0, NULL, 0, NULL },
	{ "Scale", TOK_F32_X, offsetof(Opt, Scale), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

struct PrefsTest : testing::Test {
	static void SetUpTestSuite() { hearthkitDoAutoRuns(); }
	std::string dir;
	void SetUp() override
	{
		hkSetSync(1);
		// In the child process dir stays empty, so TearDown returns early and the folder that the
		// parent is still using is neither made nor cleared from there.
		if (!hkInChild())
			dir = hkTestFolder("prefs");
	}
	void TearDown() override
	{
		// The switch is global, so it is put back before the early return, for the child as well.
		hkSetSync(0);
		if (dir.empty())
			return;
		hkClearFolder(dir);
		RemoveDirectoryA(dir.c_str());
	}
	static void hkSetSync(int on) { hearthkitSetSyncFileWrites(on); }
	// Joins without adding a separator, so dir has to end in one for the file to land inside the
	// folder.
	std::string path(const char *name) { return dir + name; }
	int load(const char *name) { return prefsLoad(path(name).c_str()); }
	std::string file(const char *name) { return hkReadWholeFile(path(name).c_str(), "<missing>"); }
};

} // namespace

TEST_F(PrefsTest, ValuesReadBackByKindWithDefaults)
{
	int set = load("kinds.pref");
	prefsStoreString(set, "Text", "hello world");
	prefsStoreInt(set, "Count", -42);
	prefsStoreFloat(set, "Ratio", 0.25f);
	EXPECT_STREQ(prefsGetString(set, "text", "-"), "hello world"); // names ignore case
	EXPECT_EQ(prefsGetInt(set, "COUNT", 7), -42);
	// A float is kept as text with six decimals, which is why the string getter sees "0.250000"
	// for 0.25.
	EXPECT_STREQ(prefsGetString(set, "Ratio", "-"), "0.250000");
	EXPECT_FLOAT_EQ(prefsGetFloat(set, "Ratio", 9.0f), 0.25f);
	EXPECT_STREQ(prefsGetString(set, "Missing", "dflt"), "dflt");
	EXPECT_EQ(prefsGetInt(set, "Missing", 7), 7);
	EXPECT_FLOAT_EQ(prefsGetFloat(set, "Missing", 9.0f), 9.0f);
	EXPECT_TRUE(prefsHasKey(set, "count"));
	prefsStoreString(set, "Count", NULL); // a null value removes
	EXPECT_FALSE(prefsHasKey(set, "Count"));
	prefsRemove(set, "TEXT");
	EXPECT_FALSE(prefsHasKey(set, "Text"));
	EXPECT_EQ(load("KINDS.pref"), set); // file names ignore case
}

TEST_F(PrefsTest, Vec4RoundTripsAndShortValuesFail)
{
	int set = load("vec.pref");
	prefsStoreVec4(set, "V", 1.5f, -2.25f, 0.0f, 1000.125f);
	EXPECT_STREQ(prefsGetString(set, "V", ""), "1.500000 -2.250000 0.000000 1000.125000");
	// z starts at 9 so that reading the stored 0.0 has to overwrite it; a start of 0 would hide a
	// skipped part.
	float x = 0, y = 0, z = 9, w = 0;
	ASSERT_TRUE(prefsGetVec4(set, "V", &x, &y, &z, &w));
	EXPECT_FLOAT_EQ(x, 1.5f);
	EXPECT_FLOAT_EQ(y, -2.25f);
	EXPECT_FLOAT_EQ(z, 0.0f);
	EXPECT_FLOAT_EQ(w, 1000.125f);

	struct Case {
		const char *value;
		bool ok;
		float x, y, z, w; // start values are 9: untouched parts stay 9
	};
	// Single spaces separate the parts. "1 2 3" has no fourth part, so the read fails although the
	// first three are already stored; "1  3 4" splits into 1, nothing, 3 and 4, so y keeps its 9.
	const Case cases[] = {
		{"1 2 3", false, 1, 2, 3, 9},
		{"1", false, 1, 9, 9, 9},
		{"1  3 4", true, 1, 9, 3, 4}, // an empty part keeps its value
		{"1 2 3 4 5", true, 1, 2, 3, 4}, // the fourth part runs to the end
	};
	for (const Case &c : cases) {
		prefsStoreString(set, "P", c.value);
		float v[4] = {9, 9, 9, 9};
		EXPECT_EQ(prefsGetVec4(set, "P", &v[0], &v[1], &v[2], &v[3]), c.ok) << c.value;
		EXPECT_FLOAT_EQ(v[0], c.x) << c.value;
		EXPECT_FLOAT_EQ(v[1], c.y) << c.value;
		EXPECT_FLOAT_EQ(v[2], c.z) << c.value;
		EXPECT_FLOAT_EQ(v[3], c.w) << c.value;
	}
	EXPECT_FALSE(prefsGetVec4(set, "None", &x, &y, &z, &w));
}

// A flush writes only dirty sets: deleting the file between flushes shows
// whether a store made the set dirty.
TEST_F(PrefsTest, OnlyChangesMakeTheSetDirty)
{
	int set = load("dirty.pref");
	std::string p = path("dirty.pref");
	prefsStoreString(set, "Key", "value");
	// This first flush gives a clean baseline; without it the first step would find the set still
	// dirty from the store above.
	prefsFlushDirty();
	ASSERT_TRUE(hkPathExists(p));

	// The lambdas capture nothing, so they convert to plain function pointers and take the set as
	// an argument.
	struct Step {
		const char *what;
		void (*act)(int set);
		bool writes;
	};
	// The steps build on each other and must stay in this order: "same number" writes nothing only
	// because "new entry" stored N as 1 just before it. After "removing an entry" the set is
	// empty, and a file is still written.
	const Step steps[] = {
		{"same value", [](int s) { prefsStoreString(s, "KEY", "value"); }, false},
		{"value differing in case", [](int s) { prefsStoreString(s, "Key", "Value"); }, true},
		{"removing a missing entry", [](int s) { prefsRemove(s, "Nope"); }, false},
		{"removing an entry", [](int s) { prefsRemove(s, "key"); }, true},
		{"new entry", [](int s) { prefsStoreInt(s, "N", 1); }, true},
		{"same number", [](int s) { prefsStoreInt(s, "N", 1); }, false},
	};
	for (const Step &s : steps) {
		DeleteFileA(p.c_str());
		s.act(set);
		prefsFlushDirty();
		EXPECT_EQ(hkPathExists(p), s.writes) << s.what;
	}
}

TEST_F(PrefsTest, FileIsSortedWithoutCaseAndReadsBack)
{
	int set = load("sorted.pref");
	prefsStoreString(set, "beta", "2");
	prefsStoreString(set, "Alpha", "one two");
	prefsStoreString(set, "gamma", "");
	prefsStoreString(set, "ALPHA2", "x");
	prefsFlushDirty();
	std::string text = file("sorted.pref");
	// Ignoring case, Alpha comes before ALPHA2 because it is a prefix of it; a plain byte sort
	// would swap them, as 'L' is below 'l'. Only the value with a space gets quotes.
	EXPECT_EQ(text, "PrefEntry Alpha \"one two\"\r\n"
	                "PrefEntry ALPHA2 x\r\n"
	                "PrefEntry beta 2\r\n"
	                "PrefEntry gamma\r\n"); // an empty value is left out and reads back empty

	// A second set over a copy of the file reads every entry back.
	ASSERT_TRUE(hkWriteBytes(path("copy.pref"), text));
	// The copy needs its own name: loading sorted.pref again would return the set already in
	// memory, and the file would not be parsed.
	int copy = load("copy.pref");
	EXPECT_STREQ(prefsGetString(copy, "alpha", "-"), "one two");
	EXPECT_STREQ(prefsGetString(copy, "Alpha2", "-"), "x");
	EXPECT_STREQ(prefsGetString(copy, "beta", "-"), "2");
	EXPECT_STREQ(prefsGetString(copy, "gamma", "-"), "");
}

TEST_F(PrefsTest, OlderBlockFormLoadsAndMissingValuesAreEmpty)
{
	ASSERT_TRUE(hkWriteBytes(path("old.pref"), "{\r\n"
	                                          "\tFilename C:/game/old.pref\r\n"
	                                          "\tPrefEntries\r\n"
	                                          "\t{\r\n"
	                                          "\t\tName Volume\r\n"
	                                          "\t\tValue 80\r\n"
	                                          "\t}\r\n"
	                                          "\tPrefEntries\r\n"
	                                          "\t{\r\n"
	                                          "\t\tName NoValue\r\n"
	                                          "\t}\r\n"
	                                          "}\r\n"));
	int set = load("old.pref");
	EXPECT_EQ(prefsGetInt(set, "volume", 0), 80);
	ASSERT_TRUE(prefsHasKey(set, "NoValue"));
	EXPECT_STREQ(prefsGetString(set, "NoValue", "-"), "");
	// The Filename line belongs to the block itself and must not turn into an entry.
	EXPECT_FALSE(prefsHasKey(set, "Filename"));

	int none = load("absent.pref"); // a missing file is an empty set
	EXPECT_FALSE(prefsHasKey(none, "Volume"));
}

TEST_F(PrefsTest, StructFieldsUnderAPrefix)
{
	int set = load("struct.pref");
	// Label points at a literal, hence the cast, and out is therefore never passed to
	// StructDeInitVoid as the structs filled by a read are.
	Opt out = {12, (char *)"big one", 1.5f};
	prefsWriteStruct(set, "Opt", parse_Opt, &out);
	EXPECT_STREQ(prefsGetString(set, "Opt.Size", "-"), "12");
	// Struct fields are written through the parse table and give the short "1.5", unlike
	// prefsStoreFloat with its six decimals.
	EXPECT_STREQ(prefsGetString(set, "Opt.Scale", "-"), "1.5");
	EXPECT_TRUE(prefsHasKey(set, "Opt.Label"));
	EXPECT_FALSE(prefsHasKey(set, "Opt.Width")); // alias rows are not entries
	EXPECT_FALSE(prefsHasKey(set, "Opt.{"));

	Opt in = {};
	EXPECT_TRUE(prefsReadStruct(set, "Opt", parse_Opt, &in));
	EXPECT_EQ(in.Size, 12);
	EXPECT_STREQ(in.Label, "big one");
	EXPECT_FLOAT_EQ(in.Scale, 1.5f);
	StructDeInitVoid(parse_Opt, &in);

	// Another prefix finds only what it has: one missing field is false,
	// the present ones are still read.
	prefsStoreString(set, "Other.Size", "5");
	prefsStoreString(set, "Other.Scale", "2");
	Opt part = {};
	// Other.Label is the missing field here. Width is absent as well, but the full read above
	// succeeded without it, so alias rows do not count as missing.
	EXPECT_FALSE(prefsReadStruct(set, "Other", parse_Opt, &part));
	EXPECT_EQ(part.Size, 5);
	EXPECT_FLOAT_EQ(part.Scale, 2.0f);
	StructDeInitVoid(parse_Opt, &part);
}

TEST_F(PrefsTest, BackgroundWriteLandsOnTheLoaderThread)
{
	hkSetSync(0);
	int set = load("bg.pref");
	prefsStoreString(set, "K", "v");
	prefsFlushDirty();
	// Waits at most 500 times 10 ms, about five seconds; the file may be read only once nothing is
	// pending.
	for (int i = 0; i < 500 && fileLoaderPendingCount(); i++)
		Sleep(10);
	EXPECT_EQ(fileLoaderPendingCount(), 0);
	EXPECT_EQ(file("bg.pref"), "PrefEntry K v\r\n");
}

// The child saves two large contents in turn, forever; the parent kills it
// at different moments. The file must always be one of the two, whole.
TEST_F(PrefsTest, KilledSaveLeavesOldOrNewFileWhole)
{
	char target[MAX_PATH] = "";
	if (hkInChild()) {
		GetEnvironmentVariableA("HK_PREFS_KILL_FILE", target, sizeof(target));
		int set = prefsLoad(target);
		// Eight values of 20000 characters make each save about 160 kB, so a kill has a real
		// chance of landing in the middle of one.
		std::string big(20000, 'a');
		// Even rounds store the longer text and odd rounds the shorter one, so every round changes
		// the values and its flush has something to write. The loop has no exit; the child ends
		// when the parent terminates it.
		for (unsigned n = 0;; n++) {
			for (int i = 0; i < 8; i++)
				prefsStoreString(set, ("K" + std::to_string(i)).c_str(), (n & 1 ? big : big + "b").c_str());
			prefsFlushDirty();
		}
	}
	std::string p = path("kill.pref");
	// Set before the launches, because the child inherits the parent's environment and finds its
	// target there.
	SetEnvironmentVariableA("HK_PREFS_KILL_FILE", p.c_str());
	std::string wholeA, wholeB;
	{
		int set = load("expect.pref");
		std::string big(20000, 'a');
		// Both expected contents come from the same stores as in the child: pass 0 gives the
		// longer text, pass 1 the shorter. The file does not hold its own name, so bytes from
		// expect.pref can be compared with kill.pref.
		for (int pass = 0; pass < 2; pass++) {
			for (int i = 0; i < 8; i++)
				prefsStoreString(set, ("K" + std::to_string(i)).c_str(), (pass ? big : big + "b").c_str());
			prefsFlushDirty();
			(pass ? wholeB : wholeA) = file("expect.pref");
		}
	}
	ASSERT_NE(wholeA, wholeB);
	wchar_t exe[MAX_PATH];
	ASSERT_TRUE(GetModuleFileNameW(nullptr, exe, MAX_PATH));
	// The path is quoted in case it holds spaces, and the filter makes the child run this one
	// test.
	std::wstring cmd = L"\"" + std::wstring(exe) + L"\" --gtest_filter=PrefsTest.KilledSaveLeavesOldOrNewFileWhole";
	const DWORD delays[] = {150, 230, 310, 377, 455};
	for (DWORD delay : delays) {
		STARTUPINFOW si = {};
		si.cb = sizeof(si);
		PROCESS_INFORMATION pi = {};
		// Set only around the launch: the child keeps its inherited copy while the parent goes
		// back to being the parent.
		SetEnvironmentVariableA("HK_TEST_CHILD", "1");
		// CreateProcessW may write to the command line, so it gets the string's own buffer rather
		// than a constant.
		BOOL started = CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
		SetEnvironmentVariableA("HK_TEST_CHILD", nullptr);
		ASSERT_TRUE(started);
		// The first round waits up to ten seconds for the first save to appear. Later rounds find
		// the file of the round before, so for them only the delay counts.
		for (int i = 0; i < 1000 && !hkPathExists(p); i++)
			Sleep(10);
		Sleep(delay);
		TerminateProcess(pi.hProcess, 9);
		// TerminateProcess returns before the process is gone; the wait makes sure its file
		// handles are closed before the file is read.
		WaitForSingleObject(pi.hProcess, INFINITE);
		CloseHandle(pi.hThread);
		CloseHandle(pi.hProcess);
		std::string got = file("kill.pref");
		EXPECT_TRUE(got == wholeA || got == wholeB) << "after " << delay << " ms: " << got.size() << " bytes";
	}
	SetEnvironmentVariableA("HK_PREFS_KILL_FILE", nullptr);
}

TEST_F(PrefsTest, GameSetShorthandsShareOneSet)
{
	int game = gamePrefSet();
	// Asking again gives the same handle, so the shorthands and the plain calls work on the same
	// entries.
	EXPECT_EQ(gamePrefSet(), game);
	gamePrefStoreInt("PrefsTestInt", 3);
	EXPECT_EQ(prefsGetInt(game, "prefstestint", 0), 3);
	gamePrefStoreVec4("PrefsTestVec", 1, 2, 3, 4);
	float v[4] = {};
	EXPECT_TRUE(gamePrefGetVec4("PrefsTestVec", &v[0], &v[1], &v[2], &v[3]));
	EXPECT_FLOAT_EQ(v[3], 4.0f);
	// This set was not loaded from the test folder, so the test takes its own entries out again.
	gamePrefRemove("PrefsTestInt");
	gamePrefRemove("PrefsTestVec");
	EXPECT_FALSE(gamePrefHasKey("PrefsTestInt"));
}
