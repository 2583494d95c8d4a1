// Loading text files: ".preproc." files go through the text preprocessor
// (includes from the file's folder, conditionals, macros) before they are
// read.
#include "hk_test.h"
#include "hk_tempfiles.h"

#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <windows.h>
#include <zlib.h>

#include "GlobalTypes.h"
#include "ThreadManager.h"
#include "autorun.h"
#include "cmdlineopts.h"
#include "earray.h"
#include "estring.h"
#include "file.h"
#include "filewrapper.h"
#include "fileutil.h"
#include "hk_asserthook.h"
#include "hk_printcapture.h"
#include "locks.h"
#include "parsetableinfo.h"
#include "structmemory.h"
#include "textparser.h"
#include "textparserbinary.h"
#include "textparsercallbacks.h"
#include "textparsercallbacks_string.h"
#include "textparserload.h"
#include "textparserstate.h"
#include "timing.h"

// Tests loading parse-table data from text files and from the bins made out of them. The first
// test reads one preprocessed file straight into a struct. The Driver tests build a fresh data
// directory each, write small item files with chosen dates, load them through the loading driver
// and judge from the names returned, the number of file opens and the printed lines whether text
// or a bin was used. The loader is steered by global switches, so the fixture puts them back after
// each test.
extern int giCurAutoRunStep;

namespace {

struct LoadEnv : testing::Environment {
	// Googletest runs this before the tests start, so they can create structs and earrays without
	// a set-up of their own.
	void SetUp() override
	{
		Earray_InitSystem();
		TextParserInitValueClasses();
		giCurAutoRunStep = 7;
		tmRegisterMainThread(); // the bin mutex is held by a managed thread
	}
};
// Initialising this constant registers the environment before the tests are run. Googletest owns
// the object from then on, so it must not be deleted here.
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new LoadEnv);

// Each number arrives by another way through the preprocessor: a from a conditional, b from the
// included file and c from a macro.
struct Pre {
	int a, b, c;
	char *name;
};
// clang-format off
ParseTable parse_Pre[] = {
	{ "Pre", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Pre), 0, NULL, 0, NULL },
	{ "a", TOK_INT_X, offsetof(Pre, a), 0, NULL, 0, NULL },
	{ "b", TOK_INT_X, offsetof(Pre, b), 0, NULL, 0, NULL },
	{ "c", TOK_INT_X, offsetof(Pre, c), 0, NULL, 0, NULL },
	{ "name", TOK_STRING_X | TOK_INDIRECT, offsetof(Pre, name), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

void writeFile(const std::string &path, const char *text)
{
	// CREATE_ALWAYS empties an existing file, so a test can call this again to replace the
	// content. Share mode 0 keeps the file closed to others until the handle is closed below.
	HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
	DWORD wrote;
	// The length comes from strlen, so no terminating null reaches the file and the text cannot
	// hold one.
	WriteFile(h, text, (DWORD)strlen(text), &wrote, NULL);
	CloseHandle(h);
}

} // namespace

// The order of the lines matters: common.txt defines FAST, so the include has to come before the
// #ifdef, which then gives a 1 and not 9. SET(c, 3) replaces both parameters in "field v" and
// leaves the line "c 3".
TEST(TextLoad, PreprocFilesAreIncludedConditionedAndExpanded)
{
	ParserSetTableInfoEx(parse_Pre, sizeof(Pre), "Pre", NULL, __FILE__, 0);
	char tmp[MAX_PATH];
	GetTempPathA(MAX_PATH, tmp);
	// The process id keeps test programs that run at the same time out of each other's folder.
	std::string dir = std::string(tmp) + "hk_load_" + std::to_string(GetCurrentProcessId());
	for (char &c : dir)
		if (c == '\\')
			c = '/';
	CreateDirectoryA(dir.c_str(), NULL);
	writeFile(dir + "/common.txt", "#define FAST\r\nb 2\r\n");
	std::string main = dir + "/pre.preproc.txt";
	writeFile(main, "#include common.txt\r\n"
					"#ifdef FAST\r\na 1\r\n#else\r\na 9\r\n#endif\r\n"
					"#macro SET(field, v)\r\nfield v\r\n#endmacro\r\n"
					"SET(c, 3)\r\nname \"x\"\r\n");
	Pre *pre = (Pre *)StructCreate(parse_Pre);
	EXPECT_EQ(ParserReadTextFile(main.c_str(), parse_Pre, pre, 0), 1);
	EXPECT_EQ(pre->a, 1);
	EXPECT_EQ(pre->b, 2);
	EXPECT_EQ(pre->c, 3);
	EXPECT_STREQ(pre->name, "x");
	StructDestroy(parse_Pre, pre);
	// A file that does not exist fails.
	Pre *none = (Pre *)StructCreate(parse_Pre);
	// The include folder exists here and only the file is missing, so the 0 comes from the failed
	// open.
	EXPECT_EQ(ParserReadTextFile((dir + "/missing.preproc.txt").c_str(), parse_Pre, none, 0), 0);
	StructDestroy(parse_Pre, none);
}

// ---- the loading driver -------------------------------------------------------------------

namespace {

// Collects printed text for as long as it lives. Clearing gPrinted first means that the checks in
// a block see only what was printed in that block.
struct PrintCapture {
	PrintCapture()
	{
		gPrinted.clear();
		printfSetHook(capturePrint);
	}
	// Runs even when a failed ASSERT leaves the scope early. It sets NULL and not the hook that
	// was there before, so captures cannot be nested.
	~PrintCapture() { printfSetHook(NULL); }
};

// The last two fields have columns marked for one side only, which lets a test see what a server
// or client bin leaves out.
struct Item {
	char *name;
	int value;
	int serverOnly;
	int clientOnly;
};
struct ItemList {
	Item **items;
};
// clang-format off
ParseTable parse_Item[] = {
	{ "Item", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Item), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Name", TOK_STRING_X | TOK_INDIRECT, offsetof(Item, name), 0, NULL, 0, NULL },
	{ "Value", TOK_INT_X, offsetof(Item, value), 0, NULL, 0, NULL },
	{ "ServerOnly", TOK_INT_X | TOK_SERVER_ONLY, offsetof(Item, serverOnly), 0, NULL, 0, NULL },
	{ "ClientOnly", TOK_INT_X | TOK_CLIENT_ONLY, offsetof(Item, clientOnly), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// Each "Item" block adds one struct to the earray, so the blocks of several files end up in one
// list.
ParseTable parse_ItemList[] = {
	{ "ItemList", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(ItemList), 0, NULL, 0, NULL },
	{ "Item", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(ItemList, items), sizeof(Item), parse_Item, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

void mkdirs(const std::string &path)
{
	// Makes the parent folders one after another, because CreateDirectoryA makes only the last
	// part of a path. Starting at 3 skips the drive: "C:/a/b" makes "C:/a" at i = 4 and the whole
	// path at i = 6. Folders that exist already just make the call fail, which is ignored.
	for (size_t i = 3; i <= path.size(); i++)
		if (i == path.size() || path[i] == '/')
			CreateDirectoryA(path.substr(0, i).c_str(), NULL);
}

// The name goes in without quotes, so it must be a single plain word. ServerOnly 5 and ClientOnly
// 6 are fixed, because load() joins them into one number for the column checks.
std::string itemText(const char *name, int value)
{
	return std::string("Item\r\n{\r\n\tName ") + name + "\r\n\tValue " + std::to_string(value) +
		"\r\n\tServerOnly 5\r\n\tClientOnly 6\r\n}\r\n";
}

// Folders count as existing too, since they have attributes as well.
bool exists(const std::string &path)
{
	return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Sets a file's last-write time a given number of seconds into the past, so
// that a rewritten file always gets another date.
void ageFile(const std::string &path, int seconds)
{
	// OPEN_EXISTING leaves the content as it is, so only the date changes.
	HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
	FILETIME ft;
	GetSystemTimeAsFileTime(&ft);
	// A FILETIME is two 32-bit halves. Going through one 64-bit number lets the subtraction borrow
	// from the upper half.
	ULARGE_INTEGER t;
	t.LowPart = ft.dwLowDateTime;
	t.HighPart = ft.dwHighDateTime;
	// File times count steps of 100 nanoseconds, ten million to a second, so the usual age of 100
	// seconds takes off 1000000000 steps.
	t.QuadPart -= (uint64_t)seconds * 10000000ull;
	ft.dwLowDateTime = t.LowPart;
	ft.dwHighDateTime = t.HighPart;
	SetFileTime(h, NULL, NULL, &ft);
	CloseHandle(h);
}

// Sets the file's write time to t seconds since 1970 UTC.
void setFileTimeUtc(const std::string &path, int64_t t)
{
	HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
	ULARGE_INTEGER v;
	// File times start in 1601, which is 11644473600 seconds before 1970. A t of 0 therefore
	// becomes 116444736000000000.
	v.QuadPart = (uint64_t)(t + 11644473600ll) * 10000000ull;
	FILETIME ft;
	ft.dwLowDateTime = v.LowPart;
	ft.dwHighDateTime = v.HighPart;
	SetFileTime(h, NULL, NULL, &ft);
	CloseHandle(h);
}

// One data directory with a "defs" folder, development mode, bins made.
struct Driver : testing::Test {
	std::string root, data;
	// This and wasType are read when the fixture is constructed, before SetUp changes the
	// settings, so TearDown can restore what the program had.
	int wasMakeBins = gbMakeDataBins;
	GlobalType wasType = GetAppGlobalType();
	void SetUp() override
	{
		ParserSetTableInfoEx(parse_Item, sizeof(Item), "Item", NULL, __FILE__, 0);
		ParserSetTableInfoEx(parse_ItemList, sizeof(ItemList), "ItemList", NULL, __FILE__, 0);
		// Directories left by an earlier test are forgotten first. The new one is made on disk,
		// then added as an override and only then loaded, so that fileLoadDataDirs finds it.
		fileDataDirsResetForTest();
		fileSetAllPathsAbsoluteFlag(0);
		fileSetForceProductionMode(0);
		cmdLineSetForTest("test.exe");
		char tmp[MAX_PATH];
		GetTempPathA(MAX_PATH, tmp);
		// Counts up over all tests of the process, so each gets its own folder, ending in _0, _1
		// and so on, and no test can find a bin left by another.
		static int count;
		root = hkForwardSlashes(tmp) + "hk_drv_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(count++);
		data = root + "/data";
		mkdirs(data + "/defs");
		fileAddGameDataDirOverride(data.c_str());
		fileLoadDataDirs(0);
		gbMakeDataBins = 1;
		SetAppGlobalType(GLOBALTYPE_NONE);
	}
	// Googletest calls this after a failed test as well, so a switch set in one test cannot change
	// how the next one loads.
	void TearDown() override
	{
		gbMakeDataBins = wasMakeBins;
		SetAppGlobalType(wasType);
		forceBinCreate = 0;
		ForceBinCreateDoesntForceTextFileReading = 0;
		ForceReadBinFilesForMultiplexedMakebins = 0;
		OnlyReadBinFilesIfCachedErrorFileExists = 0;
		BinsMustExist = 0;
		LoadFilesPrintf = 0;
		estrDestroy(&FolderForCachedErrorTextFiles);
		fileDataDirsResetForTest();
		fileSetForceProductionMode(-1);
		cmdLineSetForTest(NULL);
		deleteDirectoryTree(root.c_str(), 1);
	}
	// The date is set after writing, because writing stamps the file with the current time. A test
	// that replaces a file passes another age, for example 50 after the usual 100, so that the
	// loader sees a changed date.
	void put(const char *rel, const std::string &text, int age = 100)
	{
		writeFile(data + "/" + rel, text.c_str());
		ageFile(data + "/" + rel, age);
	}
	// A load of defs/*.item into a fresh list; names in file order, or
	// "FAILED" first when the load failed. opens counts the file opens.
	std::vector<std::string> load(const char *bin = "items.bin", int flags = 0, int *opens = NULL,
		const char *dirs = "defs", std::vector<int> *serverOnly = NULL)
	{
		ItemList *list = (ItemList *)StructCreate(parse_ItemList);
		// The counter runs on for the whole process, so only the difference belongs to this load.
		int before = g_fileStats.fopen_count;
		int ok = ParserLoadFiles(dirs, ".item", bin, flags, parse_ItemList, list);
		if (opens)
			*opens = g_fileStats.fopen_count - before;
		std::vector<std::string> names;
		if (!ok)
			names.push_back("FAILED");
		// The list is walked after a failed load as well, so a partly good load gives "FAILED"
		// followed by the items that were kept.
		for (int i = 0; i < eaSize(&list->items); i++) {
			names.push_back(list->items[i]->name ? list->items[i]->name : "");
			// Two digits in one number: 5 and 6 give 56, and a column that was not loaded leaves a
			// 0 in its place, as in 50 or 6. Values are appended, so the caller clears the vector
			// between loads.
			if (serverOnly)
				serverOnly->push_back(list->items[i]->serverOnly * 10 + list->items[i]->clientOnly);
		}
		StructDestroy(parse_ItemList, list);
		return names;
	}
	std::string bin(const char *rel = "bin/items.bin") { return data + "/" + rel; }
};

using Names = std::vector<std::string>;

} // namespace

// The number of opens shows the source of the data: a load from an up-to-date bin opens exactly
// one file, while reading both texts takes at least two.
TEST_F(Driver, SecondLoadReadsTheBinUntilASourceChanges)
{
	put("defs/a.item", itemText("a", 1));
	put("defs/b.item", itemText("b", 2));
	int opens = 0;
	EXPECT_EQ(load("items.bin", 0, &opens), (Names{"a", "b"}));
	EXPECT_TRUE(exists(bin())) << "the first load writes the bin";
	EXPECT_GE(opens, 2) << "both text files were read";
	EXPECT_EQ(load("items.bin", 0, &opens), (Names{"a", "b"}));
	EXPECT_EQ(opens, 1) << "only the bin was opened";

	// A changed file and a deleted file each make the next load read text.
	put("defs/b.item", itemText("b2", 2), 50);
	EXPECT_EQ(load("items.bin", 0, &opens), (Names{"a", "b2"}));
	EXPECT_GE(opens, 2);
	// The date of b.item stays as it was, so it is the missing file alone that must make the bin
	// out of date.
	DeleteFileA((data + "/defs/a.item").c_str());
	EXPECT_EQ(load("items.bin", 0, &opens), (Names{"b2"}));
	EXPECT_GE(opens, 1);
	EXPECT_EQ(load("items.bin", 0, &opens), (Names{"b2"}));
	EXPECT_EQ(opens, 1);
	// Hidden files and ".svn" folders are not loaded.
	put("defs/_hidden.item", itemText("hidden", 3));
	mkdirs(data + "/defs/.svn");
	put("defs/.svn/c.item", itemText("svn", 4));
	// Without a bin name the load goes to the text, so an existing bin cannot hide what the folder
	// search finds.
	EXPECT_EQ(load(NULL), (Names{"b2"}));
	Names withHidden = load(NULL, PARSER_INCLUDEHIDDEN);
	// Only the set of names is checked here, not the order in which the two files are found.
	std::sort(withHidden.begin(), withHidden.end());
	EXPECT_EQ(withHidden, (Names{"b2", "hidden"}));
}

// The date check takes a file's time from the folder listing where that
// time tells the stored one apart; around the spring change of the clocks
// two times an hour apart list alike, and the disk is asked. (The tests run
// in a zone with daylight saving that starts on the second Sunday of March
// at 2:00, 3.5 hours behind UTC.)
TEST_F(Driver, DateCheckTellsTimesAnHourApartAroundTheClockChange)
{
	// The clocks change at 2:00 standard time, which is 05:30 UTC in this zone. This moment lies
	// 30 minutes after the change and the next one 30 minutes before it.
	const int64_t afterChange = 1772949600; // 2026-03-08 06:00 UTC, 03:30 daylight time
	const int64_t beforeChange = afterChange - 3600; // 01:30 standard time
	struct Case {
		// stored is the source's date when the bin is made, now its date at the second load, and
		// rereads tells whether the text must be read again.
		int64_t stored, now;
		bool rereads;
	} cases[] = {
		{afterChange, afterChange, false},
		{afterChange, beforeChange, true},
		{beforeChange, afterChange, true},
		{afterChange, afterChange + 3600, true},
		{afterChange, afterChange + 1, true},
	};
	int n = 0;
	for (const Case &c : cases) {
		SCOPED_TRACE(n);
		// Each case has its own bin name, so its first load finds no bin and stores the date of
		// this case.
		std::string bin = "clock" + std::to_string(n++) + ".bin";
		put("defs/a.item", itemText("a", 1));
		setFileTimeUtc(data + "/defs/a.item", c.stored);
		EXPECT_EQ(load(bin.c_str()), (Names{"a"}));
		// The content changes in every case, even where the date stays the same. The name that
		// comes back then tells text from bin: "changed" can only come from the text.
		put("defs/a.item", itemText("changed", 1));
		// Has to follow put(), which sets a date of its own.
		setFileTimeUtc(data + "/defs/a.item", c.now);
		int opens = 0;
		EXPECT_EQ(load(bin.c_str(), 0, &opens), (Names{c.rereads ? "changed" : "a"}));
		if (c.rereads)
			EXPECT_GE(opens, 2);
		else
			EXPECT_EQ(opens, 1) << "only the bin";
	}
}

// No folder called "nothing" is made under the data directory, so the search has nothing to find.
TEST_F(Driver, OptionalLoadWithoutFilesWritesAndReadsAnEmptyBin)
{
	HkAssertRecorder rec;
	int opens = 0;
	EXPECT_EQ(load("none.bin", PARSER_OPTIONALFLAG, &opens, "nothing"), (Names{}));
	EXPECT_TRUE(exists(bin("bin/none.bin")));
	// The second load succeeds with a single open: the empty bin answers it, and no item is
	// expected from it.
	EXPECT_EQ(load("none.bin", PARSER_OPTIONALFLAG, &opens, "nothing"), (Names{}));
	EXPECT_EQ(opens, 1);
	EXPECT_EQ(rec.errors(), 0);
	// Without the flag, finding nothing is an error and no bin is written.
	EXPECT_EQ(load("other.bin", 0, NULL, "nothing"), (Names{"FAILED"}));
	EXPECT_EQ(rec.contains("ParserLoadFiles: couldn't find any files while creating other.bin"), 1);
	EXPECT_FALSE(exists(bin("bin/other.bin")));
}

// Each case loads twice, first from text and then from the bin just written. The expected number
// shows the columns the bin kept: 6 is ClientOnly alone, 50 is ServerOnly alone, and 56 is both,
// as in a shared bin. A "Foo:" prefix moves the bin below ns/Foo.
TEST_F(Driver, ServerAndClientBinFolders)
{
	put("defs/a.item", itemText("a", 1));
	struct {
		GlobalType type;
		int flags;
		const char *binName, *where;
		int sideColumns; // ServerOnly * 10 + ClientOnly after a bin read
	} cases[] = {
		{GLOBALTYPE_NONE, 0, "c.bin", "bin/c.bin", 6},
		{GLOBALTYPE_CLIENT, 0, "/c2.bin", "bin/c2.bin", 6},
		{GLOBALTYPE_GAMESERVER, 0, "s.bin", "server/bin/s.bin", 50},
		{GLOBALTYPE_GAMESERVER, PARSER_BINS_ARE_SHARED, "shared.bin", "bin/shared.bin", 56},
		{GLOBALTYPE_NONE, 0, "Foo:/n.bin", "ns/Foo/bin/n.bin", 6},
		{GLOBALTYPE_GAMESERVER, 0, "Foo:/n.bin", "ns/Foo/server/bin/n.bin", 50},
	};
	for (auto &c : cases) {
		SetAppGlobalType(c.type);
		std::vector<int> side;
		EXPECT_EQ(load(c.binName, c.flags, NULL, "defs", &side), (Names{"a"})) << c.where;
		EXPECT_EQ(side, (std::vector<int>{56})) << "text gives every column: " << c.where;
		EXPECT_TRUE(exists(bin(c.where))) << c.where;
		side.clear();
		int opens = 0;
		EXPECT_EQ(load(c.binName, c.flags, &opens, "defs", &side), (Names{"a"})) << c.where;
		// A single open proves that the columns checked next came from the bin and not from a
		// second reading of the text.
		EXPECT_EQ(opens, 1) << c.where;
		EXPECT_EQ(side, (std::vector<int>{c.sideColumns})) << "the other side's column stays out of the bin: "
														   << c.where;
	}
}

TEST_F(Driver, ForceSettingsDecideReadingAndWriting)
{
	put("defs/a.item", itemText("a", 1));
	struct {
		int force, forceKeepsBins, multiplexed, mustExist, flags;
		// What the printed lines must show: whether the bin was read and whether it was written
		// again. In the last row both are false, as the text is loaded and nothing is stored.
		bool read, written;
	} cases[] = {
		{0, 0, 0, 0, 0, true, false},
		{1, 0, 0, 0, 0, false, true},
		{1, 1, 0, 0, 0, true, false},
		{1, 0, 1, 0, 0, true, false},
		{0, 0, 0, 0, PARSER_FORCEREBUILD, false, true},
		{0, 0, 0, 1, PARSER_FORCEREBUILD, true, false}, // BinsMustExist ignores the flag
		{0, 0, 0, 0, PARSER_FORCEREBUILD | PARSER_DONTREBUILD, false, false},
	};
	// The checks below search the printed lines, which the loader writes only with this switch on.
	LoadFilesPrintf = 1;
	for (auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.force << c.forceKeepsBins << c.multiplexed << c.mustExist << " " << c.flags);
		// Clears what the previous row forced, so that the plain load below leaves an up-to-date
		// bin for this row to start from.
		forceBinCreate = 0;
		BinsMustExist = 0;
		load(); // an up-to-date bin
		forceBinCreate = (uint8_t)c.force;
		ForceBinCreateDoesntForceTextFileReading = (uint8_t)c.forceKeepsBins;
		ForceReadBinFilesForMultiplexedMakebins = (uint8_t)c.multiplexed;
		BinsMustExist = c.mustExist;
		// Made after the preparing load, so its lines are not mistaken for those of the load under
		// test.
		PrintCapture capture;
		EXPECT_EQ(load("items.bin", c.flags), (Names{"a"}));
		EXPECT_EQ(gPrinted.find("Read binary file bin/items.bin... result 1\n") != std::string::npos, c.read)
			<< gPrinted;
		EXPECT_EQ(gPrinted.find("Creating bin file") != std::string::npos, c.written) << gPrinted;
		EXPECT_EQ(gPrinted.find("Not loading bin files for ItemList due to flags/options\n") != std::string::npos,
			!c.read)
			<< gPrinted;
	}
}

TEST_F(Driver, LoadFilesPrintfLines)
{
	LoadFilesPrintf = 1;
	put("defs/a.item", itemText("a", 1));
	std::string made = hkForwardSlashes(bin());
	{
		PrintCapture capture;
		load();
		// The whole text is compared, so an extra or missing line fails too. The load passes flags
		// 0; the flag named in the first line is added by the loader.
		EXPECT_EQ(gPrinted, "\nParserLoadFilesInternal called. Dirs: defs. Filemask: .item. Persistfile: items.bin. "
							"flags: ALLOW_BINS_WITH_ERRORS_AND_RELOADING. Tpi: ItemList\n"
							"bin/items.bin didn't exist, or cached error file didn't exist, going to load text files "
							"instead\n"
							"Text files loaded for ItemList\n"
							"Creating bin file " + made + "\n"
							"Done with ParserLoadFiles\n\n\n");
	}
	{
		PrintCapture capture;
		load();
		EXPECT_EQ(gPrinted, "\nParserLoadFilesInternal called. Dirs: defs. Filemask: .item. Persistfile: items.bin. "
							"flags: ALLOW_BINS_WITH_ERRORS_AND_RELOADING. Tpi: ItemList\n"
							"Read binary file bin/items.bin... result 1\n");
	}
	// The age of 30 in place of 100 moves the date, which makes the bin outdated.
	put("defs/a.item", itemText("a", 2), 30);
	{
		PrintCapture capture;
		load();
		EXPECT_NE(gPrinted.find("bin/items.bin outdated... going to load text files instead\n"), std::string::npos)
			<< gPrinted;
	}
	// A parse error: the bin is still made (a client allows it), marked.
	put("defs/bad.item", "Item\r\n{\r\n\tNoSuchField 1\r\n}\r\n", 20);
	{
		HkAssertRecorder rec;
		PrintCapture capture;
		load();
		EXPECT_NE(gPrinted.find("Going to create bin file " + made +
					  " despite errors, due to ForceCreate or some similar flag\n"),
			std::string::npos)
			<< gPrinted;
		EXPECT_EQ(rec.contains("Note: Due to ForceBinCreateFile or PARSER_ALLOW_BINS_WITH_ERRORS_AND_RELOADING, "
							   "creating bin file bin/items.bin despite one or more parse errors"),
			1);
	}
	// With the making of bins off and no bin there, the load must give up before it turns to the
	// text.
	gbMakeDataBins = 0;
	{
		PrintCapture capture;
		EXPECT_EQ(load("missing.bin"), (Names{"FAILED"}));
		EXPECT_NE(gPrinted.find("Doing prod mode early-out\n"), std::string::npos) << gPrinted;
	}
}

TEST_F(Driver, ErrorsMarkTheBinForStrictLoaders)
{
	put("defs/a.item", itemText("a", 1));
	// The unknown field costs the whole item: its Name line is valid, yet "bad" is in none of the
	// lists expected below.
	put("defs/bad.item", "Item\r\n{\r\n\tName bad\r\n\tNoSuchField 2\r\n}\r\n");
	HkAssertRecorder rec;
	EXPECT_EQ(load(), (Names{"FAILED", "a"})) << "errors fail the load, the good data stays";
	int opens = 0;
	EXPECT_EQ(load("items.bin", 0, &opens), (Names{"a"})) << "a client keeps using the marked bin";
	EXPECT_EQ(opens, 1);
	// A server does not allow bins with errors: its (own) bin is rebuilt from
	// text every time, and so is the client's when the server loads it.
	SetAppGlobalType(GLOBALTYPE_GAMESERVER);
	// The shared flag leads the server to bin/items.bin, the same file the client accepted above,
	// so the refusal comes from the error mark and not from a missing bin.
	EXPECT_EQ(load("items.bin", PARSER_BINS_ARE_SHARED), (Names{"FAILED", "a"}));
	EXPECT_GE(load("items.bin", PARSER_BINS_ARE_SHARED, &opens).size(), 1u);
	EXPECT_GE(opens, 2) << "the text is read again";
}

// Each block has its own recorder, so its counts start at zero and an assert from one load cannot
// count for another.
TEST_F(Driver, BinsMustExistIsFatalWhenTextIsRead)
{
	put("defs/a.item", itemText("a", 1));
	BinsMustExist = 1;
	{
		HkAssertRecorder rec;
		load();
		EXPECT_EQ(rec.contains("BinsMustExist is set, but bin file items.bin does not exist"), 1);
	}
	{
		HkAssertRecorder rec;
		load("opt.bin", PARSER_OPTIONALFLAG);
		EXPECT_EQ(rec.asserts(), 0) << "optional data may be built";
	}
	{
		HkAssertRecorder rec;
		load(NULL);
		EXPECT_EQ(rec.asserts(), 0) << "no bin name, no bin";
	}
}

TEST_F(Driver, ProductionHasNoTextFallback)
{
	put("defs/a.item", itemText("a", 1));
	gbMakeDataBins = 0;
	EXPECT_EQ(load(), (Names{"FAILED"})) << "no bin and no making of bins";
	EXPECT_FALSE(exists(bin()));
	EXPECT_EQ(load("items.bin", PARSER_DEVMODE), (Names{"a"})) << "development data may still be read";
	EXPECT_EQ(load(NULL), (Names{"a"})) << "loads without a bin always read text";
	// A bin-only load never reads text.
	EXPECT_EQ(ParserTestLoadBinFile("defs", ".item", "items.bin", 0, parse_ItemList), 1);
	EXPECT_EQ(ParserTestLoadBinFile("defs", ".item", "gone.bin", 0, parse_ItemList), 0);
	// With the making of bins on again, a missing bin still gives 0, and the check below shows
	// that none was made.
	gbMakeDataBins = 1;
	EXPECT_EQ(ParserTestLoadBinFile("defs", ".item", "gone.bin", 0, parse_ItemList), 0);
	EXPECT_FALSE(exists(bin("bin/gone.bin")));
}

namespace {

// Carries the fixture into the thread and the names back. It lives on the test's stack, so the
// test must wait for the thread before it reads the result or returns.
struct MutexLoad {
	Driver *self;
	Names result;
};

DWORD WINAPI loadOnThread(void *p)
{
	MutexLoad *m = (MutexLoad *)p;
	m->result = m->self->load();
	return 0;
}

// Global because the print hook has no parameter through which the event could be passed.
HANDLE gLoadStarted;
int signalLoadStart(const char *format, va_list args)
{
	// Looks at the format before its arguments are filled in, so only the fixed words of the line
	// can be matched.
	if (strstr(format, "ParserLoadFilesInternal called"))
		SetEvent(gLoadStarted);
	return capturePrint(format, args);
}

} // namespace

TEST_F(Driver, TheNamedBinMutexSerialisesBuilders)
{
	put("defs/a.item", itemText("a", 1));
	// Another builder (any process: the mutex is a named system object)
	// holds the bin's mutex, named after the bin path made legal.
	ThreadAgnosticMutex *held = threadAgnosticMutexCreate("bin_items_bin");
	// Manual reset and not set at first. It stays set once signalled, so the wait below also
	// succeeds when the load starts first.
	gLoadStarted = CreateEventA(NULL, TRUE, FALSE, NULL);
	// Without this the loader prints no start line, the hook never sets the event and the wait
	// below never ends.
	LoadFilesPrintf = 1;
	printfSetHook(signalLoadStart);
	MutexLoad m = {this, {}};
	HANDLE thread = CreateThread(NULL, 0, loadOnThread, &m, 0, NULL);
	// Once the load has begun, the builder replaces the data and lets go:
	// the waiting load reads only what the builder left.
	WaitForSingleObject(gLoadStarted, INFINITE);
	// The data is replaced while the mutex is still held, so the waiting load cannot read the old
	// name.
	put("defs/a.item", itemText("after", 1), 10);
	threadAgnosticMutexDestroy(held);
	WaitForSingleObject(thread, INFINITE);
	CloseHandle(thread);
	// The hook uses the event, so it is removed before the event is closed, and after the thread
	// has ended.
	printfSetHook(NULL);
	CloseHandle(gLoadStarted);
	EXPECT_EQ(m.result, (Names{"after"}));
}

TEST_F(Driver, CachedErrorsAreReplayedWithTheirBinAndDroppedOnRebuild)
{
	// Lies beside the data folder but inside root, so TearDown deletes it with the rest.
	estrCopy2(&FolderForCachedErrorTextFiles, (root + "/errcache").c_str());
	put("defs/a.item", itemText("a", 1));
	put("defs/cachebad.item", "Item\r\n{\r\n\tName bad\r\n\tCachedBadField 2\r\n}\r\n");
	{
		HkAssertRecorder rec;
		load();
	}
	EXPECT_TRUE(ErrorTextFileCacheExists("bin/items.bin")) << "the errors of the build are kept";
	OnlyReadBinFilesIfCachedErrorFileExists = 1;
	{
		HkAssertRecorder rec;
		PrintCapture capture;
		int opens = 0;
		EXPECT_EQ(load("items.bin", 0, &opens), (Names{"a"}));
		EXPECT_NE(gPrinted.find("Found cached errors associated with bin/items.bin:\n"), std::string::npos) << gPrinted;
		EXPECT_NE(gPrinted.find("Reporting cached error for filename defs/cachebad.item: "), std::string::npos)
			<< gPrinted;
		// Searching again from one character after the first hit would find a second report of the
		// same error.
		size_t first = gPrinted.find("Reporting cached error");
		EXPECT_EQ(gPrinted.find("Reporting cached error", first + 1), std::string::npos) << "one error, once";
	}
	// Mended data: the rebuild records nothing and drops the old errors; the
	// clean bin is marked as such and still accepted.
	put("defs/cachebad.item", itemText("good", 2), 40);
	{
		HkAssertRecorder rec;
		PrintCapture capture;
		EXPECT_EQ(load(), (Names{"a", "good"}));
		EXPECT_EQ(gPrinted.find("Found cached errors"), std::string::npos) << gPrinted;
		EXPECT_EQ(rec.errors(), 0);
	}
	EXPECT_FALSE(ErrorTextFileCacheExists("bin/items.bin"));
	{
		PrintCapture capture;
		int opens = 0;
		EXPECT_EQ(load("items.bin", 0, &opens), (Names{"a", "good"}));
		EXPECT_EQ(opens, 1) << "a bin without errors needs no cache file";
	}
}

// The expected name is put together from the checksum of the bin's folder, its name without
// ".bin", its size of 5 bytes and its time of last change.
TEST(CachedErrors, FileNamesFollowTheBinsFolderSizeAndTime)
{
	char tmp[MAX_PATH];
	GetTempPathA(MAX_PATH, tmp);
	std::string dir = hkForwardSlashes(tmp) + "hk_cache_" + std::to_string(GetCurrentProcessId());
	CreateDirectoryA(dir.c_str(), NULL);
	std::string binPath = dir + "/x.bin";
	writeFile(binPath, "12345");
	estrCopy2(&FolderForCachedErrorTextFiles, "c:/cache");
	char *name = NULL;
	ErrorTextFileCacheFileName(binPath.c_str(), &name);
	// The inner call with Z_NULL returns zlib's starting value. The folder goes in without a slash
	// at its end.
	uint32_t sum = (uint32_t)adler32(adler32(0L, Z_NULL, 0), (const Bytef *)dir.data(), (uInt)dir.size());
	std::string expected = "c:/cache\\" + std::to_string(sum) + "_x\\5_" +
		std::to_string(fileLastChangedSS2000(binPath.c_str())) + ".txt";
	EXPECT_EQ(std::string(name), expected);
	// Another size is another name, so old errors do not match a new build.
	writeFile(binPath, "123456");
	char *other = NULL;
	ErrorTextFileCacheFileName(binPath.c_str(), &other);
	EXPECT_NE(std::string(other), std::string(name));
	estrDestroy(&name);
	estrDestroy(&other);
	// This test runs without the Driver fixture, so it has to clear the global folder itself.
	estrDestroy(&FolderForCachedErrorTextFiles);
	DeleteFileA(binPath.c_str());
	RemoveDirectoryA(dir.c_str());
}
