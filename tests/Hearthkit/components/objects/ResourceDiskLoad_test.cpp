// Loading dictionaries from disk: overlay folders and bins, the overlay
// check and the overlay command, name-space data, the progress lines and
// reloading a changed file.
#include "hk_test.h"
#include "hk_parserenv.h"
#include "hk_printcapture.h"
#include "hk_tempfiles.h"

#include <stddef.h>

#include <map>
#include <string>
#include <vector>

#include <windows.h>

#include "ReferenceSystem.h"
#include "ResourceDiskLoad.h"
#include "ResourceDiskLoad_h_ast.h"
#include "ResourceInfo.h"
#include "ResourceManager.h"
#include "GlobalTypes.h"
#include "cmdlineopts.h"
#include "earray.h"
#include "estring.h"
#include "file.h"
#include "fileutil.h"
#include "hk_asserthook.h"
#include "hk_readall.h"
#include "parsetableinfo.h"
#include "printsink.h"
#include "stashtable.h"
#include "stringcache.h"
#include "structmemory.h"
#include "utils.h"
#include "textparser.h"
#include "textparserstate.h"
#include "timing.h"

namespace {

// Runs once before the first test. def() and the clearing of gOverlayDefs both work through
// parse_ResourceOverlayDef, so the two overlay types are set up here and not in a fixture that
// some tests do not use.
struct RdlEnv : testing::Environment {
	void SetUp() override
	{
		hkParserTestSetUp();
		Struct_ResourceOverlayDef_AutoGen();
		Struct_ResourceOverlayDefs_AutoGen();
	}
};
// The initializer registers the environment before the tests start. GoogleTest owns the object
// from then on, so it must not be deleted here.
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new RdlEnv);

// The key is the indirect string name, which belongs to the struct. The file string is pooled, so
// it is shared and not freed with a Rune. The offsets in parse_Rune have to follow any change of
// these members.
struct Rune {
	char *name;
	const char *file;
	int power;
};
// clang-format off
ParseTable parse_Rune[] = {
	{ "Rune", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Rune), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Name", TOK_STRING_X | TOK_INDIRECT | TOK_KEY, offsetof(Rune, name), 0, NULL, 0, NULL },
	{ "File", TOK_CURRENTFILE_X | TOK_INDIRECT | TOK_POOL_STRING, offsetof(Rune, file), 0, NULL, 0, NULL },
	{ "Power", TOK_INT_X, offsetof(Rune, power), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

std::string rune(const char *name, int power)
{
	// Gives one text block. rune("Fire", 3) has the lines Name Fire and Power 3 between the
	// braces. File is not written, as the table marks it as a current-file field. Blocks can be
	// joined with + to put several runes in one file.
	return std::string("Rune\r\n{\r\n\tName ") + name + "\r\n\tPower " + std::to_string(power) + "\r\n}\r\n";
}

// Builds a definition without reading a file. The result belongs to the caller, who frees it with
// StructDestroy. Base is a pooled string, while Folders and BinFile are set as strings of the
// struct.
ResourceOverlayDef *def(const char *base, const char *folders, const char *binFile)
{
	ResourceOverlayDef *d = (ResourceOverlayDef *)StructCreate(parse_ResourceOverlayDef);
	d->Base = allocAddString(base);
	StructSetString(&d->Folders, folders);
	StructSetString(&d->BinFile, binFile);
	return d;
}

// A data directory in development mode, bins being made (text is read),
// and a fresh dictionary "Runes<n>".
struct DiskLoad : testing::Test {
	std::string root, data, dictName;
	int wasMakeBins = 0;
	void SetUp() override
	{
		// Bin making is a process-wide switch, so the old value is kept for TearDown to put back.
		wasMakeBins = gbMakeDataBins;
		gbMakeDataBins = 1;
		ParserSetTableInfoEx(parse_Rune, sizeof(Rune), "Rune", NULL, __FILE__, 0);
		fileDataDirsResetForTest();
		fileSetAllPathsAbsoluteFlag(0);
		fileSetForceProductionMode(0);
		cmdLineSetForTest("test.exe");
		char tmp[MAX_PATH];
		GetTempPathA(MAX_PATH, tmp);
		static int count;
		// The process id keeps test programs running side by side apart, and the counter keeps the
		// tests of one process apart.
		std::string n = std::to_string(GetCurrentProcessId()) + "_" + std::to_string(count);
		root = hkForwardSlashes(tmp) + "hk_rdl_" + n;
		data = root + "/data";
		// Process ids are reused, so a folder of the same name may be left from an earlier run
		// that was cut short.
		deleteDirectoryTree(root.c_str(), 1);
		CreateDirectoryA(root.c_str(), NULL);
		CreateDirectoryA(data.c_str(), NULL);
		// The counter moves on only here, so folder and dictionary share a number: the first test
		// of process 4120 gets hk_rdl_4120_0 and Runes0. TearDown does not unregister the
		// dictionary, which is why each test needs a new name.
		dictName = "Runes" + std::to_string(count++);
		// The folders exist before the data directories are read.
		for (std::string dir : std::vector<std::string>{"defs/runes", "defs/runes#Hard", "defs/runes#Easy", "ns/rdlns" + dictName + "/defs/runes"}) {
			// The final x only stands for a file name, so that the whole path before it is made as
			// folders. No file x is written.
			std::string path = data + "/" + dir + "/x";
			makeDirectoriesForFile(path.c_str());
		}
		fileAddGameDataDirOverride(data.c_str());
		fileLoadDataDirs(0);
		RefSystem_RegisterDictionary(dictName.c_str(), 0, parse_Rune, 0, 0, NULL, __FILE__, __LINE__);
		// The text blocks start with Rune while the dictionary is called Runes0, Runes1 and so on,
		// so the word to parse has to be given separately.
		resDictSetParseName(dictName.c_str(), "Rune");
		// Capturing starts last, so that a test finds only the output of its own calls in
		// gPrinted.
		gPrinted.clear();
		printfSetHook(capturePrint);
	}
	void TearDown() override
	{
		printfSetHook(nullptr);
		// The definitions read by ResourceOverlayDefLoad sit in a global. Left there, they would
		// still be present in the next test.
		eaClearStruct(&gOverlayDefs.ppOverlays, parse_ResourceOverlayDef);
		fileDataDirsResetForTest();
		fileSetForceProductionMode(-1);
		cmdLineSetForTest(NULL);
		deleteDirectoryTree(root.c_str(), 1);
		gbMakeDataBins = wasMakeBins;
	}
	// Writes a file below the data folder and makes its folders as needed. An existing file gets
	// the new text, which the reload test relies on.
	void put(const std::string &rel, const std::string &text)
	{
		std::string path = data + "/" + rel;
		makeDirectoriesForFile(path.c_str());
		hkWriteBytes(path, text);
	}
	const char *d() { return dictName.c_str(); }
	// Gives each object's name with its power. The map sorts by name, so comparisons do not depend
	// on the order of the dictionary. An iterator that cannot be started gives an empty map and is
	// not freed.
	std::map<std::string, int> contents()
	{
		std::map<std::string, int> m;
		ResourceIterator it = {};
		if (resInitIterator(d(), &it)) {
			const char *name;
			void *object;
			while (resIteratorGetNext(&it, &name, &object))
				m[name] = ((Rune *)object)->power;
			resFreeIterator(&it);
		}
		return m;
	}
	// The overlays Normal (the base), Hard and Easy of this dictionary.
	void overlayFiles()
	{
		// Hard is listed with the word Overlays and the other two with Overlay. Both words must
		// feed the same list in file order, as the check for Normal, Hard, Easy shows.
		put("defs/x.resoverlay", "Overlay " + dictName + "\r\n{\r\n\tBase Normal\r\n\tOverlay Normal\r\n\tOverlays Hard\r\n"
			"\tOverlay Easy\r\n}\r\n");
		put("defs/runes/a.rune", rune("Fire", 3) + rune("Ice", 2));
		// A folder with #Hard holds only what Hard adds. Loading Hard reads defs/runes as well, so
		// it yields Fire, Ice and Quake.
		put("defs/runes#Hard/b.rune", rune("Quake", 9));
		put("defs/runes#Easy/c.rune", rune("Breeze", 1));
	}
};

using Contents = std::map<std::string, int>;

const int kNoReload = PARSER_NO_RELOAD, kOverlays = RESOURCELOAD_USEOVERLAYS, kNoBins = RESOURCELOAD_NO_BINS,
	  kUserNs = RESOURCELOAD_USER_NS, kAllNs = RESOURCELOAD_ALL_NS;

} // namespace

TEST(ResourceOverlays, FolderListsAndBinFilesOfAnOverlay)
{
	// The wanted list is the original folders unchanged, followed by each folder again with its
	// closing slashes and quotes dropped and the overlay added: defs/a/ gives defs/a#X/. The bin
	// name loses its path and gets the overlay before the extension, so server/bin/Foo.bin becomes
	// Foo#X.bin. For the base overlay it stays Foo.bin, even when the case differs (normal against
	// Normal), though the folders still get their suffix. An empty folder list stays empty.
	struct Case {
		const char *folders, *binFile, *overlay, *wantFolders, *wantBin;
	} cases[] = {
		{"defs/a/;defs/b", "Foo.bin", "X", "defs/a/;defs/b;defs/a#X/;defs/b#X/", "Foo#X.bin"},
		{"defs/a/;defs/b", "Foo.bin", "normal", "defs/a/;defs/b;defs/a#normal/;defs/b#normal/", "Foo.bin"},
		{"\"my defs\\\\\";ui", "server/bin/Foo.bin", "X", "\"my defs\\\\\";ui;my defs#X/;ui#X/", "Foo#X.bin"},
		{"", "Foo.bin", "X", "", "Foo#X.bin"},
	};
	for (const Case &c : cases) {
		ResourceOverlayDef *o = def("Normal", c.folders, c.binFile);
		// Both estrings start as NULL and are made by the calls. They are destroyed for each row,
		// so no text carries over to the next.
		char *folders = NULL, *bin = NULL;
		resOverlayFolders(o, c.overlay, &folders);
		resOverlayBinFile(o, c.overlay, &bin);
		EXPECT_STREQ(folders, c.wantFolders) << c.folders;
		EXPECT_STREQ(bin, c.wantBin) << c.binFile << " " << c.overlay;
		estrDestroy(&folders);
		estrDestroy(&bin);
		StructDestroy(parse_ResourceOverlayDef, o);
	}
}

TEST_F(DiskLoad, ALoadPrintsItsCountAndUsesTheDictionarysBinName)
{
	put("defs/runes/a.rune", rune("Fire", 3) + rune("Ice", 2));
	resLoadResourcesFromDisk(d(), "defs/runes", ".rune", NULL, kOverlays | kNoReload);
	EXPECT_EQ(contents(), (Contents{{"Fire", 3}, {"Ice", 2}})) << "no definition: the folders as given";
	EXPECT_NE(gPrinted.find("Loading " + dictName + "..."), std::string::npos) << gPrinted;
	EXPECT_NE(gPrinted.find(" done (2 " + dictName + ")."), std::string::npos) << gPrinted;
	EXPECT_EQ(resGetDictionary(d())->iLoadFlags, kNoReload) << "the overlay bit is cleared";
	// The bin is written, except with NO_BINS.
	std::string bin = "bin/" + dictName + ".bin";
	// With no bin name given, the name comes from the dictionary: Runes0 is written to
	// bin/Runes0.bin.
	EXPECT_TRUE(fileExistsEx(bin.c_str(), 0));
	// The first bin has to go, or the check after the NO_BINS load would find it and fail.
	DeleteFileA((data + "/" + bin).c_str());
	// Emptying the dictionary makes the next load start from nothing, so the final contents can
	// come only from the last load.
	RefSystem_ClearDictionary(d(), 0);
	resLoadResourcesFromDisk(d(), "defs/runes", ".rune", "", kNoBins | kNoReload);
	EXPECT_FALSE(fileExistsEx(bin.c_str(), 0));
	RefSystem_ClearDictionary(d(), 0);
	// A bin name passed by the caller replaces the one made from the dictionary name, and is still
	// placed under bin.
	resLoadResourcesFromDisk(d(), "defs/runes", ".rune", "other.bin", kNoReload);
	EXPECT_TRUE(fileExistsEx("bin/other.bin", 0));
	EXPECT_EQ(contents(), (Contents{{"Fire", 3}, {"Ice", 2}}));

	HkAssertRecorder rec;
	// An unknown dictionary ends in an assert on the pointer. The recorder catches it, so the test
	// can read the expression.
	resLoadResourcesFromDisk("NoSuchRunes", "defs/runes", ".rune", NULL, 0);
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().expr, "pDictionary");
}

TEST_F(DiskLoad, OverlaysAreCheckedThenTheBaseIsLoadedAndTheCommandSwitchesOverlays)
{
	overlayFiles();
	// The definition file must be on disk before this call, and the call must come before the load
	// with kOverlays, which looks the dictionary up in gOverlayDefs.
	ResourceOverlayDefLoad();
	ASSERT_EQ(eaSize(&gOverlayDefs.ppOverlays), 1) << gPrinted;
	EXPECT_NE(gPrinted.find("done. (1 overlays)"), std::string::npos) << gPrinted;
	EXPECT_TRUE(resDictHasOverlays(d()));
	EXPECT_STREQ(resDictGetBaseOverlay(d()), "Normal");
	const char **names = NULL;
	// The old entry shows that the call empties the array before filling it. If it only appended,
	// the size would be 4 and names[0] would be stale.
	eaPush(&names, "stale");
	EXPECT_EQ(resDictGetOverlayNames(d(), &names), 3);
	ASSERT_EQ(eaSize(&names), 3);
	EXPECT_STREQ(names[0], "Normal");
	EXPECT_STREQ(names[1], "Hard");
	EXPECT_STREQ(names[2], "Easy");
	eaDestroy(&names);

	HkAssertRecorder rec;
	gPrinted.clear();
	resLoadResourcesFromDisk(d(), "defs/runes/", ".rune", NULL, kOverlays | kNoReload);
	EXPECT_EQ(contents(), (Contents{{"Fire", 3}, {"Ice", 2}})) << "the base overlay";
	// Each overlay against the first, both ways.
	std::vector<std::string> errors;
	for (int i = 0; i < rec.count(); i++)
		errors.push_back(rec.at(i).msg);
	// Normal holds Fire and Ice, and Hard holds Fire, Ice and Quake, so the pair gives one error,
	// for Quake. Nothing is reported the other way round, because each overlay also reads the base
	// folder.
	EXPECT_EQ(errors, (std::vector<std::string>{
				  dictName + ": Overlay Hard contains Quake, and overlay Normal does not.",
				  dictName + ": Overlay Easy contains Breeze, and overlay Normal does not.",
			  }));
	for (const char *o : {"Normal", "Hard", "Easy"})
		EXPECT_NE(gPrinted.find(std::string("Loading overlay ") + o + "..."), std::string::npos) << gPrinted;
	// The load stores its arguments in the definition. ResourceOverlayLoad is given only a
	// dictionary and an overlay name, so folders, file spec, bin name and flags have to come from
	// here. The overlay bit is not among the stored flags.
	ResourceOverlayDef *o = gOverlayDefs.ppOverlays[0];
	EXPECT_STREQ(o->Folders, "defs/runes/");
	EXPECT_STREQ(o->FileSpec, ".rune");
	EXPECT_STREQ(o->BinFile, (dictName + ".bin").c_str());
	EXPECT_EQ(o->ParserLoadFlags, kNoReload);
	EXPECT_NE(strstr(o->Filename, "x.resoverlay"), nullptr) << o->Filename;

	rec.clear();
	// Overlay names are matched without regard to case. The switch also runs no comparison between
	// overlays, so no error is recorded.
	ResourceOverlayLoad(d(), "hard");
	EXPECT_EQ(rec.count(), 0);
	EXPECT_EQ(contents(), (Contents{{"Fire", 3}, {"Ice", 2}, {"Quake", 9}}));
	ResourceOverlayLoad(d(), "Easy");
	EXPECT_EQ(contents(), (Contents{{"Breeze", 1}, {"Fire", 3}, {"Ice", 2}})) << "emptied first";

	// The command's refusals leave the dictionary as it was.
	std::string other = dictName + "_plain";
	// This dictionary exists but has no definition, which separates the second refusal from the
	// first.
	RefSystem_RegisterDictionary(other.c_str(), 0, parse_Rune, 0, 0, NULL, __FILE__, __LINE__);
	struct Refusal {
		std::string dict, overlay, message;
	} refusals[] = {
		{"NoSuchRunes", "Hard", "NoSuchRunes: Dictionary not found."},
		{other, "Hard", other + ": Dictionary has no overlays."},
		{dictName, "Nightmare", dictName + ": No dictionary overlay Nightmare found."},
	};
	for (const Refusal &r : refusals) {
		rec.clear();
		ResourceOverlayLoad(r.dict.c_str(), r.overlay.c_str());
		ASSERT_EQ(rec.count(), 1) << r.message;
		EXPECT_EQ(rec.last().msg, r.message);
	}
	EXPECT_EQ(contents(), (Contents{{"Breeze", 1}, {"Fire", 3}, {"Ice", 2}}));
}

TEST_F(DiskLoad, NameSpaceDataJoinsTheLoadOutsideTheMainCount)
{
	put("defs/runes/a.rune", rune("Fire", 3));
	std::string ns = "rdlns" + dictName;
	resNameSpaceGetOrCreate(ns.c_str());
	// SetUp made the folder of this name space but put nothing in it, so the done line must keep
	// its short form.
	resLoadResourcesFromDisk(d(), "defs/runes", ".rune", NULL, kUserNs | kNoReload);
	EXPECT_NE(gPrinted.find(" done (1 " + dictName + ")."), std::string::npos) << "no name space has files: " << gPrinted;
	RefSystem_ClearDictionary(d(), 0);

	// The object's name carries its name space in front, as in rdlnsRunes2:Quake, and the folders
	// below the name space repeat those of the main data.
	put("ns/" + ns + "/defs/runes/b.rune", rune(( ns + ":Quake").c_str(), 9));
	gPrinted.clear();
	resLoadResourcesFromDisk(d(), "defs/runes", ".rune", NULL, kUserNs | kNoReload);
	EXPECT_EQ(contents().size(), 2u);
	EXPECT_EQ(contents()["Fire"], 3);
	// The first number is the total and the second the part from name spaces: Fire and Quake make
	// 2, and Quake alone makes the 1.
	EXPECT_NE(gPrinted.find(" done (2 " + dictName + ", 1 from namespaces)."), std::string::npos) << gPrinted;
	ResourceDictionary *dict = resGetDictionary(d());
	// The loading table serves only while a load runs. It must be switched off and gone when the
	// call returns.
	EXPECT_FALSE(dict->bUseLoadingTable);
	EXPECT_EQ(dict->resourceStatusLoadingTable, nullptr);

	// Both name-space kinds at once is refused.
	HkAssertRecorder rec;
	RefSystem_ClearDictionary(d(), 0);
	resLoadResourcesFromDisk(d(), "defs/runes", ".rune", NULL,
		kUserNs | kAllNs | kNoReload);
	// More asserts may follow the refusal, so only the first is compared.
	ASSERT_GE(rec.asserts(), 1);
	EXPECT_STREQ(rec.at(0).msg, "USERDATA and ALLNS are incompatible.");
	// TearDown knows nothing of name spaces, so the test removes its own.
	resNameSpaceRemove(ns.c_str());
}

TEST_F(DiskLoad, TheReloadCallReadsAChangedFileWithTheLastFlags)
{
	put("defs/runes/a.rune", rune("Fire", 3) + rune("Ice", 2));
	resLoadResourcesFromDisk(d(), "defs/runes", ".rune", NULL, kNoReload);
	EXPECT_EQ(contents(), (Contents{{"Fire", 3}, {"Ice", 2}}));
	put("defs/runes/a.rune", rune("Fire", 5));
	gPrinted.clear();
	resReloadFileCB("defs/runes/a.rune", d());
	// Ice is no longer in the file, so the reload must drop it as well as change Fire from 3 to 5.
	EXPECT_EQ(contents(), (Contents{{"Fire", 5}}));
	EXPECT_NE(gPrinted.find("Reloading defs/runes/a.rune..."), std::string::npos) << gPrinted;
	resReloadFileCB("defs/runes/a.rune", "NoSuchRunes"); // ignored
}

// Tells the state of the load mutex by its exit code: 0 when another thread holds it, 1 when it
// could be taken, 2 when no mutex of that name exists.
DWORD WINAPI tryLoadMutex(void *)
{
	HANDLE h = OpenMutexA(SYNCHRONIZE, FALSE, "resourceLoadMutex");
	if (!h)
		return 2;
	// A timeout of zero makes this a question and not a wait, so a held mutex cannot hang the
	// test.
	DWORD r = WaitForSingleObject(h, 0);
	// An abandoned mutex is also owned after the wait, so it has to be released like one taken
	// normally.
	if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED)
		ReleaseMutex(h);
	CloseHandle(h);
	return r == WAIT_TIMEOUT ? 0 : 1;
}

// The attempt needs its own thread because a Windows mutex lets its owner take it again: asked
// from the holding thread, it would look free. The starting value 9 is none of the thread's codes,
// so a failed read of the exit code shows up.
DWORD tryFromAnotherThread()
{
	HANDLE t = CreateThread(NULL, 0, tryLoadMutex, NULL, 0, NULL);
	WaitForSingleObject(t, INFINITE);
	DWORD code = 9;
	GetExitCodeThread(t, &code);
	CloseHandle(t);
	return code;
}

TEST(ResourceLoadMutex, ExcludesAnotherHolderUntilReleased)
{
	void *m = resCreateLoadMutex();
	ASSERT_NE(m, nullptr);
	EXPECT_EQ(tryFromAnotherThread(), 0u) << "held";
	resDestroyLoadMutex(m);
	// A named mutex disappears with its last handle, and the thread would then answer 2. This
	// handle keeps the name alive without owning the mutex, so the answer 1 really means released.
	HANDLE keep = CreateMutexA(NULL, FALSE, "resourceLoadMutex");
	EXPECT_EQ(tryFromAnotherThread(), 1u) << "free once released";
	CloseHandle(keep);
}

TEST_F(DiskLoad, TheDependencyGraphAndTheStatusTableSizes)
{
	std::string other = dictName + "_ref";
	RefSystem_RegisterDictionary(other.c_str(), 0, parse_Rune, 0, 0, NULL, __FILE__, __LINE__);
	resDictAddDependency(d(), other.c_str());
	resDictAddDependency(d(), other.c_str()); // once
	std::string path = std::string(fileTempDir()) + "/" + GlobalTypeToName(GetAppGlobalType()) + "_dict_graph.txt";
	makeDirectoriesForFile(path.c_str());
	// A graph left by an earlier run must not satisfy the checks below.
	DeleteFileA(path.c_str());
	WriteDictionaryDependencies();
	std::string graph = hkReadWholeFile(path.c_str());
	std::string edge = "\t" + dictName + " -> " + other + ";";
	// Searching backwards from position 0 can match only at the start, so this tests the prefix.
	EXPECT_EQ(graph.rfind("DiGraph G", 0), 0u) << graph;
	size_t at = graph.find(edge);
	ASSERT_NE(at, std::string::npos) << graph;
	EXPECT_EQ(graph.find(edge, at + 1), std::string::npos) << "one line per edge";
	EXPECT_EQ(graph.find(other + " -> "), std::string::npos) << "the edge points one way";
	// Both sides end in the same line breaks, so the comparison only asks whether the last other
	// character is a closing brace. For a graph ending in } and a line break, both sides are
	// exactly that.
	EXPECT_EQ(graph.substr(graph.find_last_not_of("\r\n")), "}" + graph.substr(graph.find_last_not_of("\r\n") + 1));
	DeleteFileA(path.c_str());

	put("defs/runes/a.rune", rune("Fire", 3) + rune("Ice", 2));
	resLoadResourcesFromDisk(d(), "defs/runes", ".rune", NULL, kNoReload);
	gPrinted.clear();
	std::string stats = DumpResourceSystemStashTableStats();
	EXPECT_EQ(stats.rfind("Resource Status Counts\nFor each table, count elements, max size\r\n", 0), 0u) << stats;
	ResourceDictionary *dict = resGetDictionary(d());
	// The expected line is built from the table's own count and size, so the test does not depend
	// on how a stash table grows.
	std::string line = dictName + ": " + std::to_string(stashGetCount(dict->resourceStatusTable)) + " " +
		std::to_string(stashGetMaxSize(dict->resourceStatusTable)) + "\r\n";
	EXPECT_NE(stats.find(line), std::string::npos) << stats;
	EXPECT_NE(stats.find(other + ": "), std::string::npos) << stats;
	EXPECT_NE(gPrinted.find("Resource Status Counts"), std::string::npos) << "printed too";
}

// While the loading table is on, the statuses made or found for the
// dictionary are entered in it too; off, it is gone.
TEST_F(DiskLoad, TheLoadingTableListsTheStatusesOfItsTime)
{
	ResourceDictionary *dict = resGetDictionary(d());
	// Made before the table is switched on, so the table starts with a count of 0. Old enters it
	// only when it is asked for again below.
	ResourceStatus *before = resGetOrCreateStatus(dict, "Old");
	resDictSetUseLoadingTable(d(), 1);
	ASSERT_TRUE(dict->bUseLoadingTable);
	ASSERT_NE(dict->resourceStatusLoadingTable, nullptr);
	EXPECT_EQ(stashGetCount(dict->resourceStatusLoadingTable), 0u);
	ResourceStatus *made = resGetOrCreateStatus(dict, "New");
	EXPECT_EQ(resGetOrCreateStatus(dict, "Old"), before);
	void *found = nullptr;
	// The table is keyed by address, so the lookup needs the pooled string. A plain literal with
	// the same letters would have another address.
	EXPECT_TRUE(stashAddressFindPointer(dict->resourceStatusLoadingTable, allocAddString("New"), &found));
	EXPECT_EQ(found, made);
	EXPECT_TRUE(stashAddressFindPointer(dict->resourceStatusLoadingTable, allocAddString("Old"), &found));
	EXPECT_EQ(found, before);
	EXPECT_EQ(stashGetCount(dict->resourceStatusLoadingTable), 2u);
	resDictSetUseLoadingTable(d(), 0);
	EXPECT_FALSE(dict->bUseLoadingTable);
	EXPECT_EQ(dict->resourceStatusLoadingTable, nullptr);
	resGetOrCreateStatus(dict, "Later");
	EXPECT_EQ(dict->resourceStatusLoadingTable, nullptr);
}

// A dictionary that is not a reference dictionary is emptied between the
// overlays too: each overlay is checked on its own objects.
TEST_F(DiskLoad, OverlaysOfAPlainDictionaryAreCheckedOneAtATime)
{
	std::string plain = dictName + "_stash";
	// The table copies its keys and frees them on removal, so entries do not depend on the life of
	// the strings used to add them.
	StashTable table = stashTableCreateWithStringKeys_dbg(16, StashDeepCopyKeys_ReleaseOnRemove, __FILE__, __LINE__);
	ASSERT_NE(resRegisterDictionaryForStashTable(plain.c_str(), "Test", 0, table, parse_Rune, __FILE__, __LINE__), nullptr);
	resDictSetParseName(plain.c_str(), "Rune");
	put("defs/x.resoverlay", "Overlay " + plain + "\r\n{\r\n\tBase Normal\r\n\tOverlay Normal\r\n\tOverlay Hard\r\n}\r\n");
	put("defs/runes/a.rune", rune("Fire", 3));
	put("defs/runes#Hard/b.rune", rune("Quake", 9));
	ResourceOverlayDefLoad();
	HkAssertRecorder rec;
	resLoadResourcesFromDisk(plain.c_str(), "defs/runes", ".rune", NULL, kOverlays | kNoReload);
	// Hard holds Fire and Quake and Normal holds Fire, so there is one error. Without emptying in
	// between, Quake would still be there after the final load of the base, and the count below
	// would be 2.
	ASSERT_EQ(rec.count(), 1);
	EXPECT_EQ(rec.at(0).msg, plain + ": Overlay Hard contains Quake, and overlay Normal does not.");
	EXPECT_EQ(resGetNumObjects(plain.c_str()), 1) << "the base overlay alone";
	EXPECT_NE(resGetObject(plain.c_str(), "Fire"), nullptr);
	ResourceOverlayLoad(plain.c_str(), "Hard");
	EXPECT_EQ(resGetNumObjects(plain.c_str()), 2);
	ResourceOverlayLoad(plain.c_str(), "Normal");
	EXPECT_EQ(resGetNumObjects(plain.c_str()), 1) << "emptied before the load";
	EXPECT_EQ(resGetObject(plain.c_str(), "Quake"), nullptr);
}
