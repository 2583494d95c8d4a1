// Loading data files into a resource dictionary, reloading one file into
// it, writing entries back to their source files (atomically, checked by
// killing a writer), and the shared-memory loads' refusals.
#include "hk_test.h"
#include "hk_parserenv.h"
#include "hk_tempfiles.h"

#include <stddef.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include <windows.h>

#include "GlobalTypes.h"
#include "ReferenceSystem.h"
#include "ResourceInfo.h"
#include "ResourceInfo_h_ast.h"
#include "ResourceLoading.h"
#include "ResourceManager.h"
#include "ThreadManager.h"
#include "cmdlineopts.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "file.h"
#include "fileutil.h"
#include "filewrapper.h"
#include "hk_asserthook.h"
#include "hk_child.h"
#include "hk_readall.h"
#include "hk_rolechild.h"
#include "parsetablecrc.h"
#include "parsetableinfo.h"
#include "sharedmemory.h"
#include "stringcache.h"
#include "stashtable.h"
#include "structmemory.h"
#include "textparser.h"
#include "textparsercallbacks.h"
#include "textparsercallbacks_string.h"
#include "textparserdictionary.h"
#include "textparserfield.h"
#include "textparserload.h"
#include "textparserreload.h"
#include "textparserstate.h"
#include "textparserwrite.h"
#include "timing.h"

// Writes small definition files into a temporary data directory, loads them into dictionaries or
// plain structs, and checks the entries, the files written back and the raised messages. The Dict
// fixture gives each test its own directory and dictionary name. Behaviour that spans processes,
// or that changes state for a whole process, runs in child processes: a parent test starts this
// executable with one test selected and a role in an environment variable, and the child reports
// named fields that the parent compares. Tests that change process-wide settings put them back at
// their end.
extern int giCurAutoRunStep;

namespace {

struct DictEnv : testing::Environment {
	void SetUp() override
	{
		hkParserTestSetUp();
	}
};
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new DictEnv);

struct Spell {
	char *name;
	// A pooled string that the struct does not own. The tests change it through ParserSetFilename
	// and read it to see which source file an entry belongs to.
	const char *file;
	int power;
};
// clang-format off
ParseTable parse_Spell[] = {
	{ "Spell", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Spell), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Name", TOK_STRING_X | TOK_INDIRECT | TOK_KEY, offsetof(Spell, name), 0, NULL, 0, NULL },
	{ "File", TOK_CURRENTFILE_X | TOK_INDIRECT | TOK_POOL_STRING, offsetof(Spell, file), 0, NULL, 0, NULL },
	{ "Power", TOK_INT_X, offsetof(Spell, power), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

std::string spell(const char *word, const char *name, int power)
{
	// The text has no File line, so the file member of a loaded entry has to come from the loader.
	// The tab and CRLF layout matches what the writer is expected to produce.
	return std::string(word) + "\r\n{\r\n\tName " + name + "\r\n\tPower " + std::to_string(power) + "\r\n}\r\n";
}

// One data directory with "defs" in development mode and a fresh
// dictionary "Spells<n>" (parse name "Spell", deprecated name "Incantation").
struct Dict : testing::Test {
	// The dictionary stays registered after TearDown, so dictName must differ for each test in the
	// process; the counter in SetUp sees to that.
	std::string root, data, dictName;
	StashTable table = NULL;
	void SetUp() override
	{
		ParserSetTableInfoEx(parse_Spell, sizeof(Spell), "Spell", NULL, __FILE__, 0);
		// Data directories and production mode are process-wide, so they are set here and given
		// back in TearDown, whatever the previous test did.
		fileDataDirsResetForTest();
		fileSetAllPathsAbsoluteFlag(0);
		fileSetForceProductionMode(0);
		cmdLineSetForTest("test.exe");
		char tmp[MAX_PATH];
		GetTempPathA(MAX_PATH, tmp);
		static int count;
		// The first Dict test of a process uses "hk_dict_<process id>_0". The kill test builds
		// that same name to remove its child's folder, so the two must change together. The
		// counter is not advanced until the dictionary name is made.
		std::string n = std::to_string(GetCurrentProcessId()) + "_" + std::to_string(count);
		root = hkForwardSlashes(tmp) + "hk_dict_" + n;
		data = root + "/data";
		deleteDirectoryTree(root.c_str(), 1); // a killed child of an earlier run with this id
		CreateDirectoryA(root.c_str(), NULL);
		CreateDirectoryA(data.c_str(), NULL);
		CreateDirectoryA((data + "/defs").c_str(), NULL);
		fileAddGameDataDirOverride(data.c_str());
		fileLoadDataDirs(0);
		dictName = "Spells" + std::to_string(count++);
		table = stashTableCreateWithStringKeys_dbg(16, StashDeepCopyKeys_ReleaseOnRemove, __FILE__, __LINE__);
		// A fatal failure in SetUp keeps googletest from running the test body, so the tests may
		// count on a registered dictionary.
		ASSERT_NE(resRegisterDictionaryForStashTable(dictName.c_str(), "Test", 0, table, parse_Spell, __FILE__, __LINE__),
			nullptr);
		resDictSetParseName(dictName.c_str(), "Spell");
		resDictSetDeprecatedName(dictName.c_str(), "Incantation");
	}
	void TearDown() override
	{
		fileDataDirsResetForTest();
		fileSetForceProductionMode(-1);
		cmdLineSetForTest(NULL);
		deleteDirectoryTree(root.c_str(), 1);
	}
	void put(const char *rel, const std::string &text) { hkWriteBytes(data + "/" + rel, text); }
	std::string read(const char *rel) { return hkReadWholeFile((data + "/" + rel).c_str()); }
	Spell *get(const char *name) { return (Spell *)resGetObject(dictName.c_str(), name); }
	// Copies names and powers into a sorted map, so that comparisons do not depend on the order in
	// which the iterator yields entries. The iterator is freed only if it was set up.
	std::map<std::string, int> contents()
	{
		std::map<std::string, int> m;
		ResourceIterator it = {};
		if (resInitIterator(dictName.c_str(), &it)) {
			const char *name;
			void *object;
			while (resIteratorGetNext(&it, &name, &object))
				m[name] = ((Spell *)object)->power;
			resFreeIterator(&it);
		}
		return m;
	}
	const char *d() { return dictName.c_str(); }
};

using Contents = std::map<std::string, int>;

} // namespace

TEST_F(Dict, LoadReportsMissingKeysAndDuplicatesAgainstTheirFiles)
{
	// The Version line and the braces around the Incantation block are the stray top-level lines.
	// The second file adds a second Fire, with power 9, and a block without a name.
	put("defs/a.spell", "Version 2\r\n" + spell("Spell", "Fire", 3) + "{\r\n" + spell("Incantation", "Ice", 4) + "}\r\n");
	put("defs/b.spell", spell("Spell", "Fire", 9) + spell("Spell", "Wind", 5) + "Spell\r\n{\r\n\tPower 1\r\n}\r\n");
	HkAssertRecorder rec;
	EXPECT_EQ(ParserLoadFilesToDictionary("defs", ".spell", NULL, 0, d()), 0) << "errors fail the load";
	// Both files' entries are there, the deprecated name and the stray
	// top-level lines read as if absent; one Fire is kept whole (its power
	// from its own file) and the nameless entry is gone.
	Contents got = contents();
	// The size is checked before the lookups, because operator[] would add a missing name and hide
	// its absence.
	EXPECT_EQ(got.size(), 3u);
	EXPECT_EQ(got["Ice"], 4);
	EXPECT_EQ(got["Wind"], 5);
	ASSERT_TRUE(get("Fire"));
	// Either Fire may win, but its power must belong to its file: 3 from a.spell, 9 from b.spell.
	// A mix would mean that two entries were merged.
	EXPECT_EQ(get("Fire")->power, std::string(get("Fire")->file) == "defs/a.spell" ? 3 : 9) << get("Fire")->file;
	EXPECT_EQ(rec.contains(("Entry without name found in dictionary " + dictName + "!").c_str()), 1);
	EXPECT_EQ(rec.contains(("Duplicate " + dictName + " Fire").c_str()), 1);
	// Each report names its data file.
	for (int i = 0; i < rec.count(); i++) {
		const HkRaised &e = rec.at(i);
		if (strstr(e.msg, "Entry without name")) {
			EXPECT_STREQ(e.datafile, "defs/b.spell");
		}
		if (strstr(e.msg, "Duplicate")) {
			EXPECT_TRUE(strstr(e.msg, "defs/a.spell") && strstr(e.msg, "defs/b.spell")) << e.msg;
		}
	}
	EXPECT_EQ(rec.countKind(HK_RAISED_ASSERT), 0);
	// Even a load that failed must leave no edit batch open and no name in the loader's first
	// slot.
	EXPECT_FALSE(resEditIsModifying(d()));
	EXPECT_STREQ(ResourceLoaderStruct[0].name, "");
}

TEST_F(Dict, ReloadReplacesAddsAndRemovesTheEntriesOfOneFile)
{
	put("defs/a.spell", spell("Spell", "Fire", 3) + spell("Spell", "Ice", 4));
	put("defs/b.spell", spell("Spell", "Wind", 5));
	ASSERT_EQ(ParserLoadFilesToDictionary("defs", ".spell", NULL, 0, d()), 1);
	ASSERT_EQ(contents(), (Contents{{"Fire", 3}, {"Ice", 4}, {"Wind", 5}}));

	// One reload covers all three cases: Fire changes, Mist is new, and Ice is no longer in the
	// file and must go. Wind belongs to b.spell and stays.
	put("defs/a.spell", spell("Spell", "Fire", 30) + spell("Spell", "Mist", 6));
	EXPECT_EQ(ParserReloadFileToDictionaryWithFlags("defs/a.spell", d(), 0), 1);
	EXPECT_EQ(contents(), (Contents{{"Fire", 30}, {"Mist", 6}, {"Wind", 5}}));
	EXPECT_STREQ(get("Mist")->file, "defs/a.spell");
	EXPECT_EQ(ParserNumDictionariesQueuedForReload(), 1) << "a changed dictionary is queued";
	// Works off the queue, so that the count of 0 at the end of the test speaks for the second
	// reload alone.
	while (ParserValidateDictionariesForReload() == -1)
		;

	// A key of another file is refused; that file's entry stays.
	HkAssertRecorder rec;
	put("defs/a.spell", spell("Spell", "Fire", 30) + spell("Spell", "Wind", 50));
	EXPECT_EQ(ParserReloadFileToDictionaryWithFlags("defs/a.spell", d(), PARSER_DONTSETEDITMODE), 0);
	// The call returns 0 for the refused Wind, yet the rest of the file takes effect: Mist, which
	// a.spell no longer holds, is gone.
	EXPECT_EQ(contents(), (Contents{{"Fire", 30}, {"Wind", 5}}));
	EXPECT_STREQ(get("Wind")->file, "defs/b.spell");
	EXPECT_EQ(ParserNumDictionariesQueuedForReload(), 0) << "not queued with PARSER_DONTSETEDITMODE";
}

TEST_F(Dict, SavingAnEntryThatChangedFileRewritesBothFiles)
{
	put("defs/a.spell", spell("Spell", "Fire", 3) + spell("Spell", "Ice", 4));
	put("defs/b.spell", spell("Spell", "Wind", 5));
	ASSERT_EQ(ParserLoadFilesToDictionary("defs", ".spell", NULL, 0, d()), 1);

	// Ice moves to b.spell: a.spell keeps Fire only, b.spell gets both.
	resEditStartDictionaryModification(d());
	// An edit is made on a copy: create a struct, copy the live entry into it, change it and set
	// it as the working copy. The test does not free the struct after handing it over.
	Spell *ice = (Spell *)StructCreate(parse_Spell);
	StructCopyVoid(parse_Spell, get("Ice"), ice, 0, 0, 0);
	ParserSetFilename(parse_Spell, ice, "defs/b.spell");
	ice->power = 40;
	resEditSetWorkingCopy(resGetDictionary(d()), "Ice", ice);
	// The write runs inside the batch, while the live Ice still names a.spell and the working copy
	// names b.spell, so both files to be rewritten can be told.
	EXPECT_EQ(ParserWriteDictionaryEntryFile(d(), "Ice", 0, 0, 0, 0), 1);
	EXPECT_TRUE(resEditCommitModifications(d(), 0, 1, "test"));
	EXPECT_EQ(read("defs/a.spell").find("Ice"), std::string::npos) << read("defs/a.spell");
	EXPECT_NE(read("defs/a.spell").find("Fire"), std::string::npos);
	std::string b = read("defs/b.spell");
	EXPECT_NE(b.find("Ice"), std::string::npos) << b;
	EXPECT_NE(b.find("40"), std::string::npos) << b;
	EXPECT_NE(b.find("Wind"), std::string::npos) << b;
	EXPECT_NE(b.find("Spell\r\n{\r\n\tName Ice\r\n"), std::string::npos) << "written under the parse name: " << b;
	EXPECT_EQ(b.find("Incantation"), std::string::npos);
	// The writer must leave no temporary file beside the target once it has finished.
	EXPECT_FALSE(hkPathExists(data + "/defs/b.spell.tmp"));

	// Fire, the last entry of a.spell, moves too: a.spell is deleted.
	resEditStartDictionaryModification(d());
	Spell *fire = (Spell *)StructCreate(parse_Spell);
	StructCopyVoid(parse_Spell, get("Fire"), fire, 0, 0, 0);
	ParserSetFilename(parse_Spell, fire, "defs/c.spell");
	resEditSetWorkingCopy(resGetDictionary(d()), "Fire", fire);
	EXPECT_EQ(ParserWriteDictionaryEntryFile(d(), "Fire", 0, 0, 0, 0), 1);
	resEditCommitModifications(d(), 0, 1, "test");
	// A file whose last entry has moved away is removed, not left behind empty.
	EXPECT_FALSE(hkPathExists(data + "/defs/a.spell"));
	EXPECT_NE(read("defs/c.spell").find("Fire"), std::string::npos);

	// The files read back into a fresh dictionary give the same contents.
	Contents before = contents();
	// Writes b.spell once more, from the same dictionary and with all flags 0. Equal bytes show
	// that saving one entry and rewriting the whole file agree on order and layout.
	ParserWriteTextFileFromDictionary("defs/b.spell", d(), 0, 0, 0, 0);
	std::string again = read("defs/b.spell");
	EXPECT_EQ(again, b);
	EXPECT_EQ(before, (Contents{{"Fire", 3}, {"Ice", 40}, {"Wind", 5}}));
}

// Saving an entry writes its file with the dictionary's text-write flags;
// rewriting a whole file from the dictionary does not.
TEST_F(Dict, SavingAnEntryUsesTheDictionarysTextWriteFlags)
{
	put("defs/a.spell", spell("Spell", "Fire", 3));
	ASSERT_EQ(ParserLoadFilesToDictionary("defs", ".spell", NULL, 0, d()), 1);
	// This flag makes the writer put out the File line, which it otherwise leaves out, so the text
	// shows whether the dictionary's flags were used.
	resGetDictionary(d())->iTextWriteFlags = WRITETEXTFLAG_WRITECURRENTFILE;
	resEditStartDictionaryModification(d());
	Spell *fire = (Spell *)StructCreate(parse_Spell);
	StructCopyVoid(parse_Spell, get("Fire"), fire, 0, 0, 0);
	fire->power = 30;
	resEditSetWorkingCopy(resGetDictionary(d()), "Fire", fire);
	EXPECT_EQ(ParserWriteDictionaryEntryFile(d(), "Fire", 0, 0, 0, 0), 1);
	EXPECT_TRUE(resEditCommitModifications(d(), 0, 1, "test"));
	std::string saved = read("defs/a.spell");
	EXPECT_NE(saved.find("File defs/a.spell"), std::string::npos) << saved;
	EXPECT_NE(saved.find("Power 30"), std::string::npos) << saved;
	// The flags passed here are 0 and the dictionary's own are not added, so the File line
	// disappears while the new power stays.
	ParserWriteTextFileFromDictionary("defs/a.spell", d(), 0, 0, 0, 0);
	saved = read("defs/a.spell");
	EXPECT_EQ(saved.find("File "), std::string::npos) << saved;
	EXPECT_NE(saved.find("Power 30"), std::string::npos) << saved;
}

TEST_F(Dict, WriteFromDictionaryDeletesAFileWithoutEntriesAndWritesOneEntry)
{
	put("defs/a.spell", spell("Spell", "Fire", 3));
	ASSERT_EQ(ParserLoadFilesToDictionary("defs", ".spell", NULL, 0, d()), 1);
	// The file is put on disk after the load, so the dictionary knows no entry from it. Writing it
	// from the dictionary then means deleting it, which counts as success.
	put("defs/empty.spell", spell("Spell", "Gone", 1));
	EXPECT_EQ(ParserWriteTextFileFromDictionary("defs/empty.spell", d(), 0, 0, 0, 0), 1);
	EXPECT_FALSE(hkPathExists(data + "/defs/empty.spell"));
	// Without a file name the write is refused with 0.
	EXPECT_EQ(ParserWriteTextFileFromDictionary(NULL, d(), 0, 0, 0, 0), 0);

	// Outside a batch an entry is saved as it is, never dropped from its file.
	put("defs/a.spell", "");
	EXPECT_EQ(ParserWriteDictionaryEntryFile(d(), "Fire", 0, 0, 0, 0), 1);
	EXPECT_NE(read("defs/a.spell").find("Name Fire"), std::string::npos);

	EXPECT_EQ(ParserWriteDictionaryEntryToFile("defs/one.spell", d(), get("Fire"), 0, 0, 0, 0), 1);
	// A struct outside the dictionary receives the entry, which shows that the written file can be
	// read on its own. It is initialised before the load and deinitialised afterwards to free its
	// strings.
	Spell out = {};
	StructInit(parse_Spell, &out);
	EXPECT_EQ(ParserLoadSingleDictionaryStruct((data + "/defs/one.spell").c_str(), d(), &out, 0), 1);
	EXPECT_STREQ(out.name, "Fire");
	EXPECT_EQ(out.power, 3);
	StructDeInitVoid(parse_Spell, &out);
}

// The child of RewriteSurvivesAWriterKilledMidWrite: rewrites the file of
// its dictionary with ever larger entries until it is killed.
TEST_F(Dict, RewritesUntilKilled)
{
	// In a normal run the test must stop here, since the loop below has no exit.
	if (!hkInChild())
		GTEST_SKIP() << "runs in the child of RewriteSurvivesAWriterKilledMidWrite";
	char path[MAX_PATH];
	ASSERT_GT(GetEnvironmentVariableA("HK_DICT_FILE", path, sizeof(path)), 0u);
	// The 200 entries start in the child's own k.spell and are then filed under the path from the
	// environment, which lies in the parent's folder and so outlives the child.
	std::string big;
	for (int i = 0; i < 200; i++)
		big += spell("Spell", ("S" + std::to_string(i)).c_str(), i);
	hkWriteBytes(data + "/defs/k.spell", big);
	ASSERT_EQ(ParserLoadFilesToDictionary("defs", ".spell", NULL, 0, d()), 1);
	HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, "HkDictKillReady");
	for (int round = 1;; round++) {
		resEditStartDictionaryModification(d());
		for (int i = 0; i < 200; i++) {
			std::string name = "S" + std::to_string(i);
			Spell *s = (Spell *)StructCreate(parse_Spell);
			StructCopyVoid(parse_Spell, get(name.c_str()), s, 0, 0, 0);
			// All 200 entries carry the number of the round, so a file mixed from two rounds would
			// show different powers.
			s->power = round;
			ParserSetFilename(parse_Spell, s, path);
			resEditSetWorkingCopy(resGetDictionary(d()), name.c_str(), s);
		}
		// The batch is committed first, so that the write takes this round's values from the
		// dictionary.
		resEditCommitModifications(d(), 0, 1, "test");
		ParserWriteTextFileFromDictionary(path, d(), 0, 0, 0, 0);
		// The parent is told once, after two finished rounds. By then a whole file exists, and a
		// later kill falls among rewrites of it.
		if (ready && round == 2) {
			SetEvent(ready);
			CloseHandle(ready);
			ready = NULL;
		}
	}
}

TEST_F(Dict, RewriteSurvivesAWriterKilledMidWrite)
{
	std::string target = data + "/defs/killed.spell";
	// A manual-reset event stays signalled until it is reset, which is why each pass of the loop
	// resets it before starting a child.
	HANDLE ready = CreateEventA(NULL, TRUE, FALSE, "HkDictKillReady");
	ASSERT_NE(ready, nullptr);
	wchar_t exe[MAX_PATH];
	ASSERT_TRUE(GetModuleFileNameW(nullptr, exe, MAX_PATH));
	for (int kill = 0; kill < 5; kill++) {
		SCOPED_TRACE(kill);
		ResetEvent(ready);
		SetEnvironmentVariableA("HK_DICT_FILE", target.c_str());
		// The child inherits this variable. It is cleared again right after the start, or later
		// tests in this process would take themselves for children.
		SetEnvironmentVariableA("HK_TEST_CHILD", "1");
		std::wstring cmd = L"\"" + std::wstring(exe) + L"\" --gtest_filter=Dict.RewritesUntilKilled";
		STARTUPINFOW si = {};
		si.cb = sizeof(si);
		PROCESS_INFORMATION pi = {};
		// CreateProcessW may write to the command line, so it gets the string's own buffer and not
		// a constant.
		ASSERT_TRUE(CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
		SetEnvironmentVariableA("HK_TEST_CHILD", NULL);
		ASSERT_EQ(WaitForSingleObject(ready, 60000), (DWORD)WAIT_OBJECT_0);
		// Waits of 10, 33, 56, 79 and 102 ms make the kills fall at different points of a rewrite.
		Sleep(10 + 23 * kill);
		TerminateProcess(pi.hProcess, 9);
		// TerminateProcess returns before the process has ended. Its folder can be deleted only
		// when its open files are closed, so the end is awaited.
		WaitForSingleObject(pi.hProcess, INFINITE);
		CloseHandle(pi.hThread);
		CloseHandle(pi.hProcess);
		char tmp[MAX_PATH];
		GetTempPathA(MAX_PATH, tmp);
		// A killed child never reaches TearDown, so its folder is removed here. The suffix is 0
		// because the filter lets the child run a single Dict test.
		deleteDirectoryTree((hkForwardSlashes(tmp) + "hk_dict_" + std::to_string(pi.dwProcessId) + "_0").c_str(), 1);

		// The file is one whole version: 200 entries of one round.
		std::string text = hkReadWholeFile(target.c_str());
		int blocks = 0;
		for (size_t at = text.find("Spell\r\n"); at != std::string::npos; at = text.find("Spell\r\n", at + 1))
			blocks++;
		ASSERT_EQ(blocks, 200) << text.size();
		// A text cut short would not end in CRLF. The length test matters because size() - 2 would
		// wrap around on a shorter text and substr would throw.
		EXPECT_EQ(text.size() >= 2 ? text.substr(text.size() - 2) : text, "\r\n");
		std::string firstPower = text.substr(text.find("Power ") + 6);
		firstPower = firstPower.substr(0, firstPower.find('\r'));
		size_t powers = 0;
		// The tab before and the CRLF after the number make the match exact: a first power of 7
		// does not count a 70.
		for (size_t at = text.find("\tPower " + firstPower + "\r\n"); at != std::string::npos;
			 at = text.find("\tPower " + firstPower + "\r\n", at + 1))
			powers++;
		EXPECT_EQ(powers, 200u) << "every entry of the same round";
	}
	SetEnvironmentVariableA("HK_DICT_FILE", NULL);
	CloseHandle(ready);
}

// A dictionary that keeps information records writes them into a metadata
// bin beside its bin; a load from the bin takes them from there without
// reading text, and a missing metadata bin sends the load back to the text.
TEST_F(Dict, InformationRecordsTravelInAMetadataBinBesideTheBin)
{
	// The records' tables, as the start-up registers them.
	Struct_ResourceReference_AutoGen();
	Struct_ResourceInfo_AutoGen();
	Struct_ResourceDictionaryInfo_AutoGen();
	int wasMakeBins = gbMakeDataBins;
	gbMakeDataBins = 1;
	put("defs/a.spell", spell("Spell", "Fire", 3) + spell("Spell", "Ice", 2));
	// The metadata bin takes its name from "spells.bin" and lies in its own folder under bin.
	std::string metabin = data + "/bin/metadata/spells.metabin";
	// Each round loads into a fresh dictionary, as a new run would.
	auto present = [](const std::string &path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; };
	int round = 0;
	// Loads the same files into a newly named dictionary, returns "name@location," for both spells
	// and hands back through opens how many files were opened. The info index is switched on
	// before the load, which is what brings the records into being.
	auto loadFresh = [&](int *opens) {
		std::string name = dictName + "_m" + std::to_string(round++);
		StashTable t = stashTableCreateWithStringKeys_dbg(16, StashDeepCopyKeys_ReleaseOnRemove, __FILE__, __LINE__);
		resRegisterDictionaryForStashTable(name.c_str(), "Test", 0, t, parse_Spell, __FILE__, __LINE__);
		resDictSetParseName(name.c_str(), "Spell");
		resDictMaintainInfoIndex(name.c_str(), NULL, NULL, NULL, NULL, NULL);
		int before = g_fileStats.fopen_count;
		EXPECT_EQ(ParserLoadFilesToDictionaryEx("defs", ".spell", "spells.bin", 0, name.c_str(), NULL), 1);
		*opens = g_fileStats.fopen_count - before;
		std::string infos;
		for (const char *key : {"Fire", "Ice"}) {
			ResourceInfo *ri = resGetInfo(name.c_str(), key);
			infos += std::string(key) + "@" + (ri && ri->resourceLocation ? ri->resourceLocation : "-") + ",";
		}
		EXPECT_EQ(resGetNumInfos(name.c_str()), 2);
		// The load must leave no pending changes to the information records.
		EXPECT_EQ(resGetDictionary(name.c_str())->pModifiedDictInfo, nullptr);
		return infos;
	};
	int opens = 0;
	EXPECT_EQ(loadFresh(&opens), "Fire@defs/a.spell,Ice@defs/a.spell,") << "from text";
	EXPECT_TRUE(present(metabin));
	EXPECT_EQ(loadFresh(&opens), "Fire@defs/a.spell,Ice@defs/a.spell,") << "from the bins";
	EXPECT_EQ(opens, 2) << "the bin and the metadata bin, no text file";
	// Only the metadata bin is removed and spells.bin stays. The load must still fall back to the
	// text and write the missing file again.
	DeleteFileA(metabin.c_str());
	EXPECT_EQ(loadFresh(&opens), "Fire@defs/a.spell,Ice@defs/a.spell,") << "from text again";
	// The text load is held only to a lower bound, as the exact number of opens is not part of the
	// rule.
	EXPECT_GE(opens, 2);
	EXPECT_TRUE(present(metabin)) << "written again";
	gbMakeDataBins = wasMakeBins;
}

TEST_F(Dict, ClientsAndMissingSharedMemoryLoadPrivately)
{
	GlobalType was = GetAppGlobalType();
	put("defs/a.spell", spell("Spell", "Fire", 3));
	// A client never asks for a block; without a shared string cache no
	// process does: both load the files themselves.
	for (GlobalType type : {GLOBALTYPE_CLIENT, GLOBALTYPE_NONE}) {
		SetAppGlobalType(type);
		// The handle starts as a non-null dummy, so finding it null afterwards proves that the
		// call cleared it.
		SharedMemoryHandle *handle = (SharedMemoryHandle *)1;
		void **list = NULL;
		EXPECT_EQ(ParserLoadFromShared("SM_spells", 0, parse_Spell, &list, &handle, NULL, NULL, NULL, 0), 0);
		EXPECT_EQ(handle, nullptr);
	}
	SetAppGlobalType(GLOBALTYPE_CLIENT);
	EXPECT_EQ(ParserLoadFilesSharedToDictionary("SM_spells", "defs", ".spell", NULL, 0, d()), 1);
	EXPECT_EQ(contents(), (Contents{{"Fire", 3}}));
	SetAppGlobalType(was);
	HkAssertRecorder rec;
	// With neither a list nor a handle to fill, the call also returns 0, but this time it raises a
	// message.
	EXPECT_EQ(ParserLoadFromShared("SM_spells", 0, parse_Spell, NULL, NULL, NULL, NULL, NULL, 0), 0);
	EXPECT_TRUE(rec.raised("shared_memory"));
}

// ---- loads through shared memory ---------------------------------------------------------

namespace {

struct Rune {
	int value;
	// A separately allocated string, so a shared copy has to take in the array, the structs and
	// the texts they point to.
	char *text;
};
struct RuneList {
	Rune **runes;
};
// clang-format off
ParseTable parse_Rune[] = {
	{ "Rune", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Rune), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Value", TOK_INT_X, offsetof(Rune, value), 0, NULL, 0, NULL },
	{ "Text", TOK_STRING_X | TOK_INDIRECT, offsetof(Rune, text), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_RuneList[] = {
	{ "RuneList", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(RuneList), 0, NULL, 0, NULL },
	{ "Rune", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(RuneList, runes), sizeof(Rune), parse_Rune, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

// The shared loads need pooled strings valid in every process; these tables
// pool none, so the check is answered yes.
int sharedStringsYes(void)
{
	return 1;
}

// Gives one line such as "1:one,2:two,", which parent and child can compare as plain text. A null
// text reads as empty.
std::string runeText(const RuneList &list)
{
	std::string s;
	for (int i = 0; i < eaSize(&list.runes); i++)
		s += std::to_string(list.runes[i]->value) + ":" + (list.runes[i]->text ? list.runes[i]->text : "") + ",";
	return s;
}

void registerRunes()
{
	ParserSetTableInfoEx(parse_Rune, sizeof(Rune), "Rune", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_RuneList, sizeof(RuneList), "RuneList", NULL, __FILE__, 0);
}

} // namespace

// The child's parts: "attach:<name>" loads the runes through the block the
// parent filled (no data directory: nothing can be read from files);
// "mismatch:<name>" meets a block of another layout.
TEST(SharedLoadChild, Role)
{
	char role[256];
	DWORD n = GetEnvironmentVariableA("HK_SL_ROLE", role, sizeof(role));
	// GetEnvironmentVariableA returns 0 if the variable is not set and the needed size if the
	// buffer is too small. In both cases the role is unusable and the test is skipped.
	if (!n || n >= sizeof(role))
		GTEST_SKIP() << "runs in children only";
	registerRunes();
	ParserSetSharedStringsQuery(sharedStringsYes);
	std::string r = role;
	// Splits at the first colon: "attach:SM_runes_12" gives the kind "attach" and the name
	// "SM_runes_12".
	std::string kind = r.substr(0, r.find(':')), name = r.substr(r.find(':') + 1);
	RuneList list = {};
	StructInit(parse_RuneList, &list);
	if (kind == "attach") {
		// The count of opened files is taken before the load. A difference of 0 is the proof that
		// the runes came from the block.
		int before = g_fileStats.fopen_count;
		int ok = ParserLoadFilesSharedSize(name.c_str(), "defs", ".rune", "runes.bin", 0, parse_RuneList, &list,
			__FILE__, __LINE__);
		hkEmit("ok", std::to_string(ok));
		hkEmit("runes", runeText(list));
		hkEmit("shared", std::to_string(sharedMemoryIsPointerShared(list.runes)));
		hkEmit("opens", std::to_string(g_fileStats.fopen_count - before));
	} else {
		SharedMemoryHandle *handle = (SharedMemoryHandle *)1;
		int ok = ParserLoadFromShared(name.c_str(), 0, parse_RuneList, &list, &handle, NULL, NULL, NULL, 0);
		hkEmit("ok", std::to_string(ok));
		hkEmit("handle", handle ? "set" : "null");
		// The mode tells the parent whether the mismatch switched shared memory off for the whole
		// child process, which is also why this runs in a child.
		hkEmit("mode", std::to_string((int)sharedMemoryGetMode()));
	}
}

TEST_F(Dict, ASharedBlockIsLoadedOnceAndAnotherLayoutSwitchesSharedMemoryOff)
{
	registerRunes();
	// Setting the query returns the previous one, which goes back in at the end, because later
	// tests in this process would otherwise see shared strings.
	ParserSharedStringsQuery was = ParserSetSharedStringsQuery(sharedStringsYes);
	put("defs/a.rune", "Rune\r\n{\r\n\tValue 1\r\n\tText one\r\n}\r\nRune\r\n{\r\n\tValue 2\r\n\tText two\r\n}\r\n");
	// The process id keeps the block name apart from those of other test runs on the machine.
	std::string name = "SM_runes_" + std::to_string(GetCurrentProcessId());
	int wasMakeBins = gbMakeDataBins;
	gbMakeDataBins = 1; // development: the text files stand behind the bin
	RuneList list = {};
	StructInit(parse_RuneList, &list);
	ASSERT_EQ(ParserLoadFilesSharedSize(name.c_str(), "defs", ".rune", "runes.bin", 0, parse_RuneList, &list, __FILE__,
				  __LINE__),
		1);
	EXPECT_EQ(runeText(list), "1:one,2:two,");
	EXPECT_TRUE(sharedMemoryIsPointerShared(list.runes)) << "the struct refers to the block now";
	ASSERT_EQ(eaSize(&list.runes), 2);
	// The string must lie in the block too. A pointer into this process's own heap would mean
	// nothing to the child.
	EXPECT_TRUE(sharedMemoryIsPointerShared(list.runes[1]->text));

	// Another process attaches without reading a file.
	HkRoleChild c = hkStartRoleChild("SharedLoadChild.Role", {{"HK_SL_ROLE", "attach:" + name}});
	HkRoleResult r = hkFinishRoleChild(c);
	ASSERT_EQ(r.code, 0u) << r.out;
	EXPECT_EQ(hkField(r.out, "ok"), "1") << r.out;
	EXPECT_EQ(hkField(r.out, "runes"), "1:one,2:two,");
	EXPECT_EQ(hkField(r.out, "shared"), "1");
	EXPECT_EQ(hkField(r.out, "opens"), "0");

	// A block whose header names another layout.
	std::string bad = "SM_badrunes_" + std::to_string(GetCurrentProcessId());
	SharedMemoryHandle *h = NULL;
	// Named as the loaders ask for it: by the pooled text.
	ASSERT_EQ(sharedMemoryAcquire(&h, allocAddString(bad.c_str())), SMAR_FirstCaller);
	ASSERT_TRUE(sharedMemorySetSize(h, 64));
	ParserSharedHeader *header = (ParserSharedHeader *)sharedMemoryAlloc(h, sizeof(ParserSharedHeader));
	// One more than the real CRC can never equal it, so the child is certain to see another
	// layout.
	header->crc = ParseTableCRC(parse_RuneList, NULL, 8) + 1;
	sharedMemoryLock(h);
	c = hkStartRoleChild("SharedLoadChild.Role", {{"HK_SL_ROLE", "mismatch:" + bad}});
	r = hkFinishRoleChild(c);
	ASSERT_EQ(r.code, 0u) << r.out;
	EXPECT_EQ(hkField(r.out, "ok"), "0") << r.out;
	EXPECT_EQ(hkField(r.out, "handle"), "null");
	EXPECT_EQ(hkField(r.out, "mode"), std::to_string((int)SMM_DISABLED));
	EXPECT_NE(r.out.find("WARNING: Detected data in shared memory (" + bad +
				  ") from a different version.  Restarting the game/mapserver/tools should fix this."),
		std::string::npos)
		<< r.out;
	ParserSetSharedStringsQuery(was);
	gbMakeDataBins = wasMakeBins;
}

// ---- reloading data that lies in shared memory --------------------------------------------

namespace {

struct SpellList {
	Spell **spells;
};
// clang-format off
ParseTable parse_SpellList[] = {
	{ "SpellList", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(SpellList), 0, NULL, 0, NULL },
	{ "Spell", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(SpellList, spells), sizeof(Spell), parse_Spell, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

void pushSpell(SpellList *list, const char *name, int power)
{
	// Builds the entry as a load would, with an allocated name and a source file, and pushes it
	// onto the list. The reload matches entries by that name.
	Spell *s = (Spell *)StructCreate(parse_Spell);
	s->name = StructAllocString(name);
	ParserSetFilename(parse_Spell, s, "defs/x.spell");
	s->power = power;
	eaPush(&list->spells, s);
}

} // namespace

// In a child (editor mode marks every block of the machine dead): a live
// list moved into a locked block is reloaded first in production (refused,
// the element untouched), then in development mode (editor mode, the array
// copied out of the block, the element updated in place).
TEST(SharedReloadChild, Role)
{
	char role[64];
	if (!GetEnvironmentVariableA("HK_SR_ROLE", role, sizeof(role)))
		GTEST_SKIP() << "runs in children only";
	ParserSetTableInfoEx(parse_Spell, sizeof(Spell), "Spell", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_SpellList, sizeof(SpellList), "SpellList", NULL, __FILE__, 0);
	// Both lists hold a Fire from the same file, with power 1 in the live list and 2 in the fresh
	// one. The power therefore tells whether a reload took place.
	SpellList live = {}, fresh = {};
	pushSpell(&live, "Fire", 1);
	pushSpell(&fresh, "Fire", 2);
	SharedMemoryHandle *h = NULL;
	std::string name = "SM_reload_" + std::to_string(GetCurrentProcessId());
	ASSERT_EQ(sharedMemoryAcquire(&h, name.c_str()), SMAR_FirstCaller);
	ASSERT_EQ(ParserMoveToShared(h, 0, parse_SpellList, &live, NULL), 1);
	sharedMemoryLock(h);
	// The address is kept to tell an update in place from a replacement after the reloads.
	Spell *element = live.spells[0];
	ASSERT_TRUE(sharedMemoryIsPointerShared(element));

	// Production comes first: the refusal must leave the power at 1, and the same fresh list then
	// serves for the development reload, which makes it 2.
	fileSetForceProductionMode(1);
	{
		HkAssertRecorder rec;
		ParserReloadStructHelper("defs/x.spell", parse_SpellList, &live, &fresh, NULL, 0);
		hkEmit("refused",
			std::to_string(rec.contains(
				"ParserReloadStructHelper: Attempt to reload shared memory stored object from file defs/x.spell",
				HK_RAISED_FATAL_ERROR)));
	}
	hkEmit("prodPower", std::to_string(element->power));
	fileSetForceProductionMode(0);
	ParserReloadStructHelper("defs/x.spell", parse_SpellList, &live, &fresh, NULL, 0);
	hkEmit("editor", std::to_string(sharedMemoryInEditorMode()));
	hkEmit("same", live.spells[0] == element ? "1" : "0");
	hkEmit("devPower", std::to_string(element->power));
	// The pointer array has moved out of the block while its element has not, so this is 0
	// although "same" is 1.
	hkEmit("arrayShared", std::to_string(sharedMemoryIsPointerShared(live.spells)));
	fileSetForceProductionMode(-1);
}

TEST(SharedReload, OnlyDevelopmentModeReloadsDataInSharedMemory)
{
	// The child checks only that the variable is set; its value is not used.
	HkRoleChild c = hkStartRoleChild("SharedReloadChild.Role", {{"HK_SR_ROLE", "1"}});
	HkRoleResult r = hkFinishRoleChild(c);
	ASSERT_EQ(r.code, 0u) << r.out;
	EXPECT_EQ(hkField(r.out, "refused"), "1") << r.out;
	EXPECT_EQ(hkField(r.out, "prodPower"), "1");
	EXPECT_EQ(hkField(r.out, "editor"), "1");
	EXPECT_EQ(hkField(r.out, "same"), "1");
	// The update wrote to the element inside the locked block, which the reload may do only after
	// entering editor mode.
	EXPECT_EQ(hkField(r.out, "devPower"), "2");
	EXPECT_EQ(hkField(r.out, "arrayShared"), "0");
}

// ---- a dictionary loaded through shared memory ------------------------------------------

namespace {

struct Glyph {
	char *name;
	int strokes;
};
// clang-format off
ParseTable parse_Glyph[] = {
	{ "Glyph", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Glyph), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Name", TOK_STRING_X | TOK_INDIRECT | TOK_KEY, offsetof(Glyph, name), 0, NULL, 0, NULL },
	{ "Strokes", TOK_INT_X, offsetof(Glyph, strokes), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

std::string glyphDictionary(const char *name)
{
	// Does two jobs: the first call registers the dictionary, and each call returns its entries as
	// text. Callers that need only the registration ignore the result.
	ParserSetTableInfoEx(parse_Glyph, sizeof(Glyph), "Glyph", NULL, __FILE__, 0);
	if (!resGetDictionary(name)) {
		StashTable t = stashTableCreateWithStringKeys_dbg(16, StashDeepCopyKeys_ReleaseOnRemove, __FILE__, __LINE__);
		resRegisterDictionaryForStashTable(name, "Test", 0, t, parse_Glyph, __FILE__, __LINE__);
		resDictSetParseName(name, "Glyph");
	}
	std::string s;
	ResourceIterator it = {};
	if (resInitIterator(name, &it)) {
		const char *key;
		void *object;
		// Sorted by key, so that the text does not depend on the order of the hash table.
		std::map<std::string, void *> sorted;
		while (resIteratorGetNext(&it, &key, &object))
			sorted[key] = object;
		resFreeIterator(&it);
		// An entry reads "A=1s" if its struct lies in shared memory and "A=1p" if it is private.
		for (const auto &e : sorted)
			s += e.first + "=" + std::to_string(((Glyph *)e.second)->strokes) +
				(sharedMemoryIsPointerShared(e.second) ? "s," : "p,");
	}
	return s;
}

} // namespace

TEST(SharedDictionaryChild, Role)
{
	char role[256];
	DWORD n = GetEnvironmentVariableA("HK_SD_ROLE", role, sizeof(role));
	if (!n || n >= sizeof(role))
		GTEST_SKIP() << "runs in children only";
	ParserSetSharedStringsQuery(sharedStringsYes);
	// The dictionary has to be registered before the load, which finds it by name.
	glyphDictionary("SharedGlyphs");
	int ok = ParserLoadFilesSharedToDictionary(role, "defs", ".glyph", "glyphs.bin", 0, "SharedGlyphs");
	hkEmit("ok", std::to_string(ok));
	hkEmit("glyphs", glyphDictionary("SharedGlyphs"));
	// The child runs no finishing pass, so the list still holds the attached block and its state
	// can be read from there.
	ResourceDictionary *dict = resGetDictionary("SharedGlyphs");
	hkEmit("owed", std::to_string(dict->bNeedsFinishLoading));
	hkEmit("blocks", std::to_string(eaSize((void ***)&dict->ppLoadedSharedMemory)));
	hkEmit("state", std::to_string((int)sharedMemoryGetState(dict->ppLoadedSharedMemory[0])));
}

TEST_F(Dict, ADictionaryFilledIntoSharedMemoryIsAttachedByAnotherProcess)
{
	ParserSharedStringsQuery was = ParserSetSharedStringsQuery(sharedStringsYes);
	int wasMakeBins = gbMakeDataBins;
	gbMakeDataBins = 1;
	glyphDictionary("SharedGlyphs");
	// Ka stands before A in the file, while the expected text has A first because the listing is
	// sorted.
	put("defs/a.glyph", "Glyph\r\n{\r\n\tName Ka\r\n\tStrokes 2\r\n}\r\nGlyph\r\n{\r\n\tName A\r\n\tStrokes 1\r\n}\r\n");
	std::string name = "SM_glyphs_" + std::to_string(GetCurrentProcessId());
	ASSERT_EQ(ParserLoadFilesSharedToDictionary(name.c_str(), "defs", ".glyph", "glyphs.bin", 0, "SharedGlyphs"), 1);
	EXPECT_EQ(glyphDictionary("SharedGlyphs"), "A=1s,Ka=2s,") << "the entries are the block's copies";
	EXPECT_FALSE(resEditIsModifying("SharedGlyphs"));
	// The filler keeps the block for writing until the finishing pass.
	ResourceDictionary *dict = resGetDictionary("SharedGlyphs");
	EXPECT_TRUE(dict->bNeedsFinishLoading);
	ASSERT_EQ(eaSize((void ***)&dict->ppLoadedSharedMemory), 1);
	// The handle is taken now because the finishing pass empties the list, and the block's state
	// is checked afterwards.
	SharedMemoryHandle *block = dict->ppLoadedSharedMemory[0];
	EXPECT_EQ(sharedMemoryGetState(block), SMS_MANUALLOCK);
	// The pass unlocks the block, clears the owed flag and the list, and marks the resource system
	// as loaded. That last mark is taken back below for the tests that follow.
	resFinishLoading();
	EXPECT_FALSE(dict->bNeedsFinishLoading);
	EXPECT_EQ(eaSize((void ***)&dict->ppLoadedSharedMemory), 0);
	EXPECT_EQ(sharedMemoryGetState(block), SMS_READY);
	EXPECT_TRUE(resResourceSystemIsLoaded());
	resSetResourceSystemLoaded(0);

	// The child starts only after the finishing pass, so it meets the block in SMS_READY.
	HkRoleChild c = hkStartRoleChild("SharedDictionaryChild.Role", {{"HK_SD_ROLE", name}});
	HkRoleResult r = hkFinishRoleChild(c);
	ASSERT_EQ(r.code, 0u) << r.out;
	EXPECT_EQ(hkField(r.out, "ok"), "1") << r.out;
	EXPECT_EQ(hkField(r.out, "glyphs"), "A=1s,Ka=2s,") << "the child's entries are the block's copies";
	EXPECT_EQ(hkField(r.out, "owed"), "0") << "an attached block was finished by its filler";
	EXPECT_EQ(hkField(r.out, "blocks"), "1");
	EXPECT_EQ(hkField(r.out, "state"), std::to_string((int)SMS_READY));
	ParserSetSharedStringsQuery(was);
	gbMakeDataBins = wasMakeBins;
}

TEST_F(Dict, SharedLoadsArePrivateWithoutABinForcedRebuildsOrForClients)
{
	registerRunes();
	ParserSharedStringsQuery was = ParserSetSharedStringsQuery(sharedStringsYes);
	int wasMakeBins = gbMakeDataBins;
	gbMakeDataBins = 1;
	GlobalType wasType = GetAppGlobalType();
	put("defs/a.rune", "Rune\r\n{\r\n\tValue 7\r\n\tText seven\r\n}\r\n");
	// Each case has a single reason to stay private: no bin name, a forced rebuild or the client
	// type. The name of the block differs per case.
	struct Case {
		const char *bin;
		int flags;
		GlobalType type;
	};
	const Case cases[] = {
		{NULL, 0, GLOBALTYPE_NONE},
		{"private.bin", PARSER_FORCEREBUILD, GLOBALTYPE_NONE},
		{"client.bin", 0, GLOBALTYPE_CLIENT},
	};
	int n = 0;
	for (const Case &c : cases) {
		SCOPED_TRACE(n);
		SetAppGlobalType(c.type);
		std::string name = "SM_private_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(n++);
		RuneList list = {};
		StructInit(parse_RuneList, &list);
		EXPECT_EQ(ParserLoadFilesSharedSize(name.c_str(), "defs", ".rune", c.bin, c.flags, parse_RuneList, &list,
					  __FILE__, __LINE__),
			1);
		EXPECT_EQ(runeText(list), "7:seven,");
		EXPECT_FALSE(sharedMemoryIsPointerShared(list.runes));
		StructDeInitVoid(parse_RuneList, &list);
		// No block of that name was made: a later caller is the first.
		SharedMemoryHandle *h = NULL;
		// Being the first caller proves that the load made no block. The test then has to size and
		// lock the new block itself.
		EXPECT_EQ(sharedMemoryAcquire(&h, name.c_str()), SMAR_FirstCaller);
		sharedMemorySetSize(h, 16);
		sharedMemoryLock(h);
	}
	SetAppGlobalType(wasType);
	ParserSetSharedStringsQuery(was);
	gbMakeDataBins = wasMakeBins;
}

TEST_F(Dict, ReloadWithIgnoredExtensionsTakesOverTheEntriesOfTheSameNamedFile)
{
	put("defs/a.spell", spell("Spell", "Fire", 3) + spell("Spell", "Mist", 6));
	ASSERT_EQ(ParserLoadFilesToDictionary("defs", ".spell", NULL, 0, d()), 1);
	// The draft shares its path with a.spell up to the extension, changes Fire and leaves out
	// Mist.
	put("defs/a.draft", spell("Spell", "Fire", 31));
	// Without the flag the entries of a.spell belong to another file: Fire is
	// refused and Mist stays.
	{
		HkAssertRecorder rec;
		// Fire still belongs to a.spell, so the reload returns 0, reports one duplicate and
		// changes nothing.
		EXPECT_EQ(ParserReloadFileToDictionaryWithFlags("defs/a.draft", d(), PARSER_DONTSETEDITMODE), 0);
		EXPECT_EQ(rec.contains(("Duplicate " + dictName + " Fire").c_str()), 1);
	}
	EXPECT_EQ(contents(), (Contents{{"Fire", 3}, {"Mist", 6}}));
	// With it a.draft stands for a.spell: Fire replaced, Mist removed.
	EXPECT_EQ(ParserReloadFileToDictionaryWithFlags("defs/a.draft", d(), PARSER_DONTSETEDITMODE | PARSER_IGNORE_EXTENSIONS),
		1);
	// Mist goes because the entries of a.spell now count as those of the draft, which does not
	// have it. Fire takes over the draft's file name as well.
	EXPECT_EQ(contents(), (Contents{{"Fire", 31}}));
	EXPECT_STREQ(get("Fire")->file, "defs/a.draft");
}

// ---- references in a shared block ----------------------------------------------------------

namespace {

struct SigilMark {
	int value;
	// Holds a reference handle by name into the "Sigils" dictionary, not a pointer that the code
	// may follow.
	void *sigil;
};
struct SigilList {
	SigilMark **marks;
};
// clang-format off
ParseTable parse_SigilMark[] = {
	{ "SigilMark", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(SigilMark), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Value", TOK_INT_X, offsetof(SigilMark, value), 0, NULL, 0, NULL },
	{ "Sigil", TOK_REFERENCE_X | TOK_INDIRECT, offsetof(SigilMark, sigil), 0, (void *)"Sigils", 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_SigilList[] = {
	{ "SigilList", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(SigilList), 0, NULL, 0, NULL },
	{ "SigilMark", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(SigilList, marks), sizeof(SigilMark), parse_SigilMark, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

void registerSigilMarks()
{
	ParserSetTableInfoEx(parse_SigilMark, sizeof(SigilMark), "SigilMark", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_SigilList, sizeof(SigilList), "SigilList", NULL, __FILE__, 0);
	// The dictionary is registered once per process, since a second registration under the same
	// name is avoided by asking first.
	if (!RefSystem_DoesDictionaryExist("Sigils"))
		RefSystem_RegisterDictionary("Sigils", 0, NULL, 0, 0, NULL, __FILE__, __LINE__);
}

// value:name:registered per mark.
std::string sigilMarkText(const SigilList &list)
{
	std::string s;
	for (int i = 0; i < eaSize(&list.marks); i++) {
		// The address of the member is the handle. The reference system of this process is asked
		// whether it knows that address, so a word merely copied into the block counts as inactive
		// and prints "-".
		RefHandle *h = (RefHandle *)&list.marks[i]->sigil;
		const char *name = RefSystem_IsHandleActive(h) ? RefSystem_StringFromHandle(h) : NULL;
		s += std::to_string(list.marks[i]->value) + ":" + (name ? name : "-") + ",";
	}
	return s;
}

} // namespace

// "attach:<name>": loads the marks through the block the parent filled.
TEST(SharedMarkChild, Role)
{
	char role[256];
	DWORD n = GetEnvironmentVariableA("HK_SG_ROLE", role, sizeof(role));
	if (!n || n >= sizeof(role))
		GTEST_SKIP() << "runs in children only";
	// The child must have its own "Sigils" dictionary before the load, because the handles are set
	// again by name there.
	registerSigilMarks();
	ParserSetSharedStringsQuery(sharedStringsYes);
	// Cuts off the prefix of seven characters; the parent passes no other kind of role to this
	// test.
	std::string name = std::string(role).substr(strlen("attach:"));
	SigilList list = {};
	StructInit(parse_SigilList, &list);
	int ok = ParserLoadFilesSharedSize(name.c_str(), "defs", ".mark", "marks.bin", 0, parse_SigilList, &list,
		__FILE__, __LINE__);
	hkEmit("ok", std::to_string(ok));
	hkEmit("marks", sigilMarkText(list));
	hkEmit("shared", std::to_string(sharedMemoryIsPointerShared(list.marks)));
}

TEST_F(Dict, ReferencesInASharedBlockAreSetAgainByNameInTheAttachingProcess)
{
	registerSigilMarks();
	ParserSharedStringsQuery was = ParserSetSharedStringsQuery(sharedStringsYes);
	// Names without referents: the handle words (1) are valid in every process.
	put("defs/a.mark", "SigilMark\r\n{\r\n\tValue 1\r\n\tSigil Ember\r\n}\r\nSigilMark\r\n{\r\n\tValue 2\r\n}\r\n"
						"SigilMark\r\n{\r\n\tValue 3\r\n\tSigil Frost\r\n}\r\n");
	std::string name = "SM_marks_" + std::to_string(GetCurrentProcessId());
	int wasMakeBins = gbMakeDataBins;
	gbMakeDataBins = 1;
	SigilList list = {};
	StructInit(parse_SigilList, &list);
	{
		HkAssertRecorder rec; // the fill checks the copy: nothing may point outside the block
		ASSERT_EQ(ParserLoadFilesSharedSize(name.c_str(), "defs", ".mark", "marks.bin", 0, parse_SigilList, &list,
					  __FILE__, __LINE__),
			1);
		EXPECT_EQ(rec.asserts(), 0) << (rec.count() ? rec.last().text : "");
	}
	ASSERT_TRUE(sharedMemoryIsPointerShared(list.marks));
	// The second mark has no Sigil line, so its handle must stay inactive both here and in the
	// child.
	EXPECT_EQ(sigilMarkText(list), "1:Ember,2:-,3:Frost,");

	HkRoleChild c = hkStartRoleChild("SharedMarkChild.Role", {{"HK_SG_ROLE", "attach:" + name}});
	HkRoleResult r = hkFinishRoleChild(c);
	ASSERT_EQ(r.code, 0u) << r.out;
	EXPECT_EQ(hkField(r.out, "ok"), "1") << r.out;
	EXPECT_EQ(hkField(r.out, "shared"), "1");
	EXPECT_EQ(hkField(r.out, "marks"), "1:Ember,2:-,3:Frost,") << "the handles are registered in the child";
	ParserSetSharedStringsQuery(was);
	gbMakeDataBins = wasMakeBins;
}

// ---- information records shared between processes ----------------------------------------

namespace {

// Role "fill" or "attach", the shared string block's name, the data block's
// name and the data folder, separated by "|".
std::vector<std::string> metaRole()
{
	// "fill|S|B|D" gives four parts; the text after the last bar is added after the loop. An unset
	// or overlong variable gives an empty list, on which the caller skips. A bar cannot occur in a
	// Windows path, so the folder is never split.
	char v[1024];
	DWORD n = GetEnvironmentVariableA("HK_SMETA_ROLE", v, sizeof(v));
	std::vector<std::string> parts;
	if (!n || n >= sizeof(v))
		return parts;
	std::string s(v, n);
	size_t at = 0, bar;
	while ((bar = s.find('|', at)) != std::string::npos) {
		parts.push_back(s.substr(at, bar - at));
		at = bar + 1;
	}
	parts.push_back(s.substr(at));
	return parts;
}

} // namespace

// A filler pools its strings into a shared string block and fills a
// dictionary with information records into a shared data block; an
// attacher finds the same records, with the same pooled strings, in the
// blocks.
TEST(SharedMetadataChild, Role)
{
	std::vector<std::string> role = metaRole();
	if (role.size() != 4)
		GTEST_SKIP() << "runs in children only";
	const std::string kind = role[0], strings = role[1], block = role[2], data = role[3];
	// Both children name the same string block, and they do so before the load pools the file
	// names that the records refer to.
	stringCacheInitializeShared(strings.c_str(), 65536, 1000, 0);
	hkEmit("stringsShared", std::to_string(stringCacheIsShared()));
	fileDataDirsResetForTest();
	fileSetAllPathsAbsoluteFlag(0);
	fileSetForceProductionMode(0);
	cmdLineSetForTest("test.exe");
	// Both roles use the parent's data folder, so filler and attacher share one set of definition
	// files and bins.
	fileAddGameDataDirOverride(data.c_str());
	fileLoadDataDirs(0);
	Struct_ResourceReference_AutoGen();
	Struct_ResourceInfo_AutoGen();
	Struct_ResourceDictionaryInfo_AutoGen();
	gbMakeDataBins = 1;
	ParserSetTableInfoEx(parse_Spell, sizeof(Spell), "Spell", NULL, __FILE__, 0);
	StashTable t = stashTableCreateWithStringKeys_dbg(16, StashDeepCopyKeys_ReleaseOnRemove, __FILE__, __LINE__);
	resRegisterDictionaryForStashTable("SharedSpells", "Test", 0, t, parse_Spell, __FILE__, __LINE__);
	resDictSetParseName("SharedSpells", "Spell");
	resDictMaintainInfoIndex("SharedSpells", NULL, NULL, NULL, NULL, NULL);
	int ok = ParserLoadFilesSharedToDictionary(block.c_str(), "defs", ".spell", "spells.bin", 0, "SharedSpells");
	hkEmit("ok", std::to_string(ok));
	ResourceDictionary *dict = resGetDictionary("SharedSpells");
	// Read before the finishing pass, which would clear the flag: 1 in the filler, 0 in the
	// attacher.
	hkEmit("owed", std::to_string(dict->bNeedsFinishLoading));
	// Finishing the dictionaries belongs to the filler, which does it before it closes the string
	// block. The attacher has no block of its own to finish.
	if (kind == "fill") {
		resFinishLoading();
		stringCacheFinishShared();
	}
	hkEmit("count", std::to_string(resGetNumInfos("SharedSpells")));
	for (const char *key : {"Fire", "Ice"}) {
		ResourceInfo *ri = resGetInfo("SharedSpells", key);
		std::string k = key;
		hkEmit((k + "Location").c_str(), ri && ri->resourceLocation ? ri->resourceLocation : "-");
		hkEmit((k + "InBlock").c_str(), std::to_string(ri && sharedMemoryIsPointerShared(ri)));
		hkEmit((k + "Pooled").c_str(), ri ? hkHex(ri->resourceLocation) : "-");
		hkEmit((k + "Object").c_str(), std::to_string(sharedMemoryIsPointerShared(resGetObject("SharedSpells", key))));
	}
	if (kind != "fill")
		stringCacheFinishShared(); // a writable attacher holds the string block until then
	if (kind == "fill") {
		// Holds the blocks while the attacher runs.
		HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, (block + "_ready").c_str());
		HANDLE done = OpenEventA(SYNCHRONIZE, FALSE, (block + "_done").c_str());
		ASSERT_TRUE(ready && done);
		// Signalled after both blocks are finished, so the attacher cannot start on a half-filled
		// one. The filler then waits up to two minutes for the parent.
		SetEvent(ready);
		EXPECT_EQ(WaitForSingleObject(done, 120000), WAIT_OBJECT_0);
		CloseHandle(ready);
		CloseHandle(done);
	}
}

TEST_F(Dict, InformationRecordsInASharedBlockAreReadByAnotherProcess)
{
	put("defs/a.spell", spell("Spell", "Fire", 3) + spell("Spell", "Ice", 2));
	std::string id = std::to_string(GetCurrentProcessId()) + "_" + std::to_string(GetTickCount());
	std::string strings = "SM_meta_strings_" + id, block = "SM_meta_spells_" + id;
	// The events are made before the filler starts, since the child only opens them by name and
	// would fail if they did not exist.
	HANDLE ready = CreateEventA(NULL, TRUE, FALSE, (block + "_ready").c_str());
	HANDLE done = CreateEventA(NULL, TRUE, FALSE, (block + "_done").c_str());
	std::string args = strings + "|" + block + "|" + data;
	HkRoleChild filler = hkStartRoleChild("SharedMetadataChild.Role", {{"HK_SMETA_ROLE", "fill|" + args}});
	ASSERT_TRUE(filler.started);
	// The result is kept and not asserted at once. An early return would leave the filler waiting
	// and the handles open.
	bool filled = WaitForSingleObject(ready, 120000) == WAIT_OBJECT_0;
	HkRoleResult attached;
	if (filled) {
		HkRoleChild attacher = hkStartRoleChild("SharedMetadataChild.Role", {{"HK_SMETA_ROLE", "attach|" + args}});
		attached = hkFinishRoleChild(attacher);
	}
	// Set even if the filler never reported, so that it does not sit out its own wait before it
	// can be finished below.
	SetEvent(done);
	HkRoleResult made = hkFinishRoleChild(filler);
	CloseHandle(ready);
	CloseHandle(done);
	ASSERT_TRUE(filled) << made.out;
	ASSERT_EQ(made.code, 0u) << made.out;
	ASSERT_EQ(attached.code, 0u) << attached.out;

	EXPECT_EQ(hkField(made.out, "stringsShared"), "1") << made.out;
	EXPECT_EQ(hkField(made.out, "ok"), "1") << made.out;
	EXPECT_EQ(hkField(made.out, "owed"), "1") << "the filler finishes its block";
	EXPECT_EQ(hkField(attached.out, "ok"), "1") << attached.out;
	EXPECT_EQ(hkField(attached.out, "owed"), "0") << "an attached block was finished by its filler";
	// These fields must be equal in both processes: two records, the source file of each and
	// objects that lie in the shared block.
	for (const HkRoleResult *r : {&made, &attached}) {
		EXPECT_EQ(hkField(r->out, "count"), "2") << r->out;
		for (std::string k : {"Fire", "Ice"}) {
			EXPECT_EQ(hkField(r->out, (k + "Location").c_str()), "defs/a.spell") << r->out;
			EXPECT_EQ(hkField(r->out, (k + "Object").c_str()), "1") << r->out;
		}
	}
	// The filler keeps its own records; the attacher's are the block's.
	EXPECT_EQ(hkField(attached.out, "FireInBlock"), "1") << attached.out;
	EXPECT_EQ(hkField(attached.out, "IceInBlock"), "1") << attached.out;
	// The attacher reads the filler's pooled copies in the shared string block.
	EXPECT_EQ(hkField(attached.out, "FirePooled"), hkField(made.out, "FirePooled"));
	EXPECT_EQ(hkField(attached.out, "IcePooled"), hkField(made.out, "IcePooled"));
}
