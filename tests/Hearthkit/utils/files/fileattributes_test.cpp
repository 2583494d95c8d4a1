// File attributes per source, production mode against the option, the
// editing switches and the disk-access stack.
#include "hk_test.h"

#include <string.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cmdlineopts.h"
#include "earray.h"
#include "file.h"
#include "filewrapper.h"
#include "hk_asserthook.h"
#include "hk_memsites.h"
#include "hk_tempfiles.h"
#include "hk_threads.h"
#include "filewrapper_h_ast.h"
#include "parsetableinfo.h"
#include "utf8wrappers.h"
#include "widecrt.h"

extern "C" void hearthkitDoAutoRuns(void);

namespace {

// The variable exists so that the registration runs during static initialisation, before the tests
// start; googletest owns the environment from then on.
const testing::Environment *const kEarrayEnv = testing::AddGlobalTestEnvironment(new HkEarrayEnv);

std::string makeRoot(const char *tag) { return hkMakeTempRoot("hk_attr_", tag); }

// Takes the time in Unix seconds; 0 leaves the time of writing. The ASSERT only leaves this
// helper, so the calling test carries on after a failure.
void writeFile(const std::string &path, const std::string &text, int64_t when = 0)
{
	HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
	ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
	DWORD n;
	WriteFile(h, text.data(), (DWORD)text.size(), &n, NULL);
	if (when) {
		ULARGE_INTEGER t;
		// File times count 100 ns steps from 1601, which lies 11644473600 seconds before 1970. For
		// 1577836800 the sum is 13222310400 seconds, times ten million.
		t.QuadPart = (uint64_t)(when + 11644473600ll) * 10000000ull;
		FILETIME ft = {t.LowPart, t.HighPart};
		SetFileTime(h, NULL, NULL, &ft);
	}
	CloseHandle(h);
}

// Gives each test a data folder with a dated file, an empty one, a read-only one and a subfolder,
// registered as the game data directory. Development mode is forced, so the packed-archive rule
// plays no part.
struct Attributes : testing::Test
{
	std::string r, data;
	void SetUp() override
	{
		fileDataDirsResetForTest();
		fileSetAllPathsAbsoluteFlag(0);
		fileSetForceProductionMode(0);
		cmdLineSetForTest("test.exe");
		r = makeRoot("a");
		data = r + "/data";
		CreateDirectoryA(data.c_str(), NULL);
		CreateDirectoryA((data + "/dir").c_str(), NULL);
		writeFile(data + "/five.txt", "12345", 1577836800);
		writeFile(data + "/empty.txt", "");
		writeFile(data + "/ro.txt", "r");
		// Set only after the content is written, as a read-only file could not be opened for
		// writing.
		SetFileAttributesA((data + "/ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
		// The directories are loaded last, when the files and the subfolder are already in place.
		fileAddGameDataDirOverride(data.c_str());
		fileLoadDataDirs(0);
	}
	void TearDown() override
	{
		// Windows refuses to delete a read-only file, so the attribute is cleared to let the
		// temporary folder be removed.
		SetFileAttributesA((data + "/ro.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
		fileDataDirsResetForTest();
		fileSetForceProductionMode(-1);
		cmdLineSetForTest(NULL);
	}
};

} // namespace

TEST_F(Attributes, AnswersPerSource)
{
	// A changed value of -1 means the time is not compared, which suits files stamped with the
	// moment of the run. The two sizes have separate columns because a relative folder answers
	// them differently.
	struct {
		std::string name;
		int size, size64, exists, dir, readOnly;
		int64_t changed;
	} cases[] = {
		{"five.txt", 5, 5, 1, 0, 0, 1577836800},
		{data + "/five.txt", 5, 5, 1, 0, 0, 1577836800},
		{"empty.txt", 0, 0, 1, 0, 0, -1},
		{"ro.txt", 1, 1, 1, 0, 1, -1},
		{data + "/ro.txt", 1, 1, 1, 0, 1, -1},
		// A relative folder answers with its folder-cache node's size; the
		// stat of its write location is not a regular file.
		{"dir", 0, -1, 0, 1, 0, -1},
		{data + "/dir", -1, -1, 0, 1, 0, -1}, // an absolute folder has no size
		{data + "/dir/", -1, -1, 0, 1, 0, -1},
		{"missing.txt", -1, -1, 0, 0, 0, 0}, // unknown relative name: 0, not -1
		{data + "/missing.txt", -1, -1, 0, 0, 0, 0},
	};
	for (auto &c : cases) {
		const char *n = c.name.c_str();
		EXPECT_EQ(fileSize(n, 0), c.size) << n;
		EXPECT_EQ(fileSize64(n), (int64_t)c.size64) << n;
		EXPECT_EQ(fileExistsEx(n, 0), c.exists) << n;
		EXPECT_EQ(dirExists(n), c.dir) << n;
		EXPECT_EQ(fileIsReadOnly(n), c.readOnly) << n;
		if (c.changed >= 0) {
			EXPECT_EQ(fileLastChanged(n, 0), c.changed) << n;
		}
	}
	EXPECT_TRUE(dirExists("c:/"));
	EXPECT_TRUE(dirExists("c:\\"));
	EXPECT_FALSE(fileExistsEx(NULL, 0));
	EXPECT_EQ(fileLastChanged(NULL, 0), 0);
	EXPECT_EQ(fileLastChangedAbsolute((data + "/five.txt").c_str()), 1577836800);
	EXPECT_EQ(fileLastChangedUTC((data + "/five.txt").c_str()), 1577836800);
	// 2020-01-01 is 631152000 seconds after 2000-01-01.
	EXPECT_EQ(fileLastChangedSS2000("five.txt"), 631152000u);
	// The second file is asked to be newer than the first. five.txt is dated 2020 and empty.txt
	// was just written, so both sides are false.
	EXPECT_TRUE(fileNewer("empty.txt", "five.txt") == (fileLastChanged("five.txt", 0) > fileLastChanged("empty.txt", 0)));
	// Equal times satisfy this variant, so a file compared with itself passes.
	EXPECT_TRUE(fileNewerOrSame("five.txt", "five.txt"));
	EXPECT_GT(fileGetFreeDiskSpace((data + "/five.txt").c_str()), 0u);
}

TEST_F(Attributes, UnderAnyRoot)
{
	CreateDirectoryA((r + "/other").c_str(), NULL);
	CreateDirectoryA((r + "/other/dir").c_str(), NULL);
	std::string rootA = data + "/", rootB = r + "/other/";
	// The list ends with NULL and borrows its pointers from the two strings, which must outlive
	// it. The folder that is found lies under the second root, so the search has to go past the
	// first.
	const char *roots[] = {rootA.c_str(), rootB.c_str(), NULL};
	EXPECT_TRUE(dirExistsUnderAnyRoot((rootB + "dir").c_str(), roots));
	EXPECT_FALSE(dirExistsUnderAnyRoot((rootB + "nodir").c_str(), roots));
	EXPECT_FALSE(dirExistsUnderAnyRoot("q:/x/dir", roots));
}

TEST_F(Attributes, LastChangedFallbacksAnswerForUnknownNames)
{
	// Static members of a local struct convert to plain function pointers, as the callback lists
	// take them.
	struct Fallback {
		static int64_t answer(const char *rel) { return !strcmp(rel, "virtual.txt") ? 42 : 0; }
		static int path(int v) { return v == 7 ? 70 : 0; }
	};
	fileAddLastChangedCallback(Fallback::answer);
	fileAddLastChangedCallback(Fallback::answer); // once only
	EXPECT_EQ(fileLastChanged("virtual.txt", 0), 42);
	// The callback compares the whole name with "virtual.txt", so 42 here shows that the leading
	// slash was removed before it was called.
	EXPECT_EQ(fileLastChanged("/virtual.txt", 0), 42);
	EXPECT_EQ(fileLastChanged("other.txt", 0), 0);
	fileAddPathCallback(Fallback::path);
	EXPECT_EQ(fileCallPathCallbacks(7), 70);
	EXPECT_EQ(fileCallPathCallbacks(8), 0);
}

TEST(ProductionModeRules, ForcedModeAndTheFileRule)
{
	// The tests run where piggs/data.hogg does not exist: development.
	fileSetForceProductionMode(-1);
	setProductionModeDefault(0);
	fileSetForceProductionMode(-1);
	EXPECT_TRUE(isDevelopmentMode());
	fileSetForceProductionMode(1);
	EXPECT_FALSE(isDevelopmentMode());
	EXPECT_EQ(fileCalcProductionMode(), 1);
	fileSetForceProductionMode(-1);
	EXPECT_TRUE(isDevelopmentMode());
}

TEST(EditingSwitches, DevUIAndEditors)
{
	fileSetForceProductionMode(0);
	g_hideDevUI = 0;
	EXPECT_TRUE(showDevUI());
	EXPECT_TRUE(devUINotHidden());
	g_hideDevUI = 1;
	EXPECT_FALSE(showDevUI());
	EXPECT_FALSE(devUINotHidden());
	g_hideDevUI = 0;
	// Hiding is off again at this point, so the false below comes from production mode alone.
	fileSetForceProductionMode(1);
	EXPECT_FALSE(showDevUI());
	fileSetForceProductionMode(-1);
	setEditorsManuallyDisabled(1);
	EXPECT_TRUE(editorsManuallyDisabled());
	setEditorsManuallyDisabled(0);
	EXPECT_FALSE(editorsManuallyDisabled());
	// Without user content production-edit mode stays off.
	ProductionEdit(1);
	// Whether production editing is allowed depends on the set-up of the run, so the expected
	// value is asked for and not fixed.
	EXPECT_EQ(isProductionEditMode(), productionEditAllowed() ? 1 : 0);
	ProductionEdit(0);
	EXPECT_FALSE(isProductionEditMode());
}

TEST(DiskAccess, TheStackHoldsOneValue)
{
	// Each call returns the value it replaces, so 1, 1, 0 traces the states and requires that
	// access was allowed on entry. Access is allowed again afterwards, ready for the push.
	EXPECT_EQ(setDiskAccessAllowed(1), 1);
	EXPECT_EQ(setDiskAccessAllowed(0), 1);
	EXPECT_EQ(setDiskAccessAllowed(1), 0);
	pushDiskAccessAllowed(0);
	EXPECT_EQ(diskAccessAllowed, 0);
	{
		HkAssertRecorder rec;
		pushDiskAccessAllowed(1); // a second push overflows
		EXPECT_EQ(rec.asserts(), 1);
		// The refused push changed neither the current value nor the saved one, so the pop below
		// still brings back 1.
		EXPECT_EQ(diskAccessAllowed, 0);
	}
	popDiskAccessAllowed();
	EXPECT_EQ(diskAccessAllowed, 1);
	HkAssertRecorder rec;
	popDiskAccessAllowed(); // nothing to pop
	EXPECT_EQ(rec.asserts(), 1);
	EXPECT_EQ(diskAccessAllowed, 1);
}

TEST(FileStatsCounters, CopyAndReset)
{
	g_fileStats.fopen_count = 3;
	g_fileStats.pig_reads = 2;
	FileStats s;
	fileGetStats(&s);
	EXPECT_EQ(s.fopen_count, 3);
	// The copy is taken before the counters are cleared: this call still sees 2 reads, the next
	// one sees 0.
	fileGetAndResetStats(&s);
	EXPECT_EQ(s.pig_reads, 2);
	fileGetStats(&s);
	EXPECT_EQ(s.fopen_count, 0);
	EXPECT_EQ(s.pig_reads, 0);
}

TEST(FileStatsCounters, TheRecordHasAFieldTableOfItsSixCounters)
{
	hearthkitDoAutoRuns();
	EXPECT_EQ(ParserFindTableByName("FileStats"), parse_FileStats);
	std::vector<std::string> names;
	// The table ends at a row whose name is null or empty.
	for (ParseTable *row = parse_FileStats; row->name && row->name[0]; row++)
		names.push_back(row->name);
	// One row per counter, in the record's order.
	const std::vector<std::string> want = {"fread_count", "fwrite_count", "fopen_count", "pig_reads", "pig_unzips",
		"fileloader_queues"};
	// Looks for the six names as one unbroken run, so other rows may stand before or after them
	// but none in between.
	EXPECT_NE(std::search(names.begin(), names.end(), want.begin(), want.end()), names.end());
}

namespace {

// A file server that holds files of the sizes named in their paths
// ("net:/veldane/host/<size>"); "missing" cannot be opened.
struct FakeRemote {
	int64_t size, pos;
};
void *fakeOpen(const char *name, const char *)
{
	const char *last = strrchr(name, '/');
	// Takes the later of the two separators, as the cases use both styles: "NET:\veldane\host\0"
	// must yield "0".
	if (const char *back = strrchr(name, '\\'); back && (!last || back > last))
		last = back;
	if (!last || !strcmp(last + 1, "missing"))
		return nullptr;
	// The last part must be a decimal number, since std::stoll throws on anything else. fakeClose
	// frees the object.
	return new FakeRemote{std::stoll(last + 1), 0};
}
void fakeClose(void *h) { delete (FakeRemote *)h; }
// Delivers no bytes, so a correct size can only come from seeking and telling.
uint32_t fakeRead(void *, uint64_t, void *) { return 0; }
int64_t fakeSeek(void *h, int64_t offset, int origin)
{
	FakeRemote *r = (FakeRemote *)h;
	// Origin 2 counts from the end, 1 from the current position and the rest from the start.
	// Seeking by 0 from the end of "12" puts the position at 12, which fakeTell then reports as
	// the size.
	r->pos = origin == 2 ? r->size + offset : origin == 1 ? r->pos + offset : offset;
	return 0;
}
int64_t fakeTell(void *h) { return ((FakeRemote *)h)->pos; }
const FileWrapperNetCalls kFakeServer = {fakeOpen, fakeClose, fakeRead, fakeSeek, fakeTell, nullptr, nullptr, nullptr};

} // namespace

TEST_F(Attributes, RemoteFilesAreSizedThroughTheServer)
{
	// The previous calls are kept and put back at the end, so later tests do not reach the fake
	// server.
	const FileWrapperNetCalls *saved = fileWrapperSetNetCalls(&kFakeServer);
	struct {
		const char *name;
		int size;
		int64_t size64;
		int exists;
	} cases[] = {
		{"net:/veldane/host/12", 12, 12, 1},
		{"NET:\\veldane\\host\\0", 0, 0, 1},
		{"net:/veldane/host/2147483647", 2147483647, 2147483647, 1},
		// 2 GiB and more do not fit the 32-bit size: -1, never a plain 0.
		{"net:/veldane/host/2147483648", -1, 2147483648ll, 1},
		{"net:/veldane/host/3221225472", -1, 3221225472ll, 1},
		{"net:/veldane/host/missing", -1, -1, 0},
	};
	for (auto &c : cases) {
		EXPECT_EQ(fileSize(c.name, 0), c.size) << c.name;
		EXPECT_EQ(fileSize64(c.name), c.size64) << c.name;
		EXPECT_EQ(fileExistsEx(c.name, 0), c.exists) << c.name;
	}
	fileWrapperSetNetCalls(saved);
}

namespace {

// Filled by the listing thread and read by the test only after that thread has ended, so it needs
// no lock.
struct ListingThread {
	std::string pattern;
	std::string bufferBefore, bufferAfter;
	char *buffer = nullptr;
	int32_t written = 0;
};

DWORD WINAPI listOnAThread(void *param)
{
	ListingThread *t = (ListingThread *)param;
	t->buffer = fileThreadPathBuffer();
	// Copies the text, because the buffer is given back when the thread ends. The raw pointer is
	// kept only to compare addresses and must not be read afterwards.
	t->bufferBefore = t->buffer;
	struct _finddata32_t fd;
	intptr_t h = _findfirst32_utc(t->pattern.c_str(), &fd);
	// A failed listing leaves written at 0, which the caller's comparison with the file's time
	// then reports.
	if (h != -1) {
		t->written = fd.time_write;
		_findclose(h);
	}
	t->bufferAfter = t->buffer;
	return 0;
}

} // namespace

TEST_F(Attributes, ListingsGiveUTCTimesFromTheEntrysOwnPath)
{
	// Of the three files only five.txt fits this pattern, so the first entry is known and the next
	// call must report the end.
	std::string pattern = data + "/f*.txt";
	// Every record layout: the entry's times from its UTC stat.
	{
		struct _finddata32i64_t fd;
		intptr_t h = _findfirst32i64_utc(pattern.c_str(), &fd);
		ASSERT_NE(h, (intptr_t)-1);
		EXPECT_STREQ(fd.name, "five.txt");
		EXPECT_EQ(fd.time_write, 1577836800);
		EXPECT_EQ(fd.size, 5);
		EXPECT_EQ(_findnext32i64_utc(h, &fd), -1);
		_findclose(h);
	}
	{
		struct _finddata32_t fd;
		intptr_t h = _findfirst32_utc(pattern.c_str(), &fd);
		ASSERT_NE(h, (intptr_t)-1);
		EXPECT_EQ(fd.time_write, 1577836800);
		_findclose(h);
	}
	{
		// Lists the whole folder, so five.txt may turn up through the next call as well; the
		// counter proves that it appeared, and only once.
		struct _finddata64i32_t fd;
		intptr_t h = _findfirst64i32_utc((data + "/*").c_str(), &fd);
		ASSERT_NE(h, (intptr_t)-1);
		int seen = 0;
		do {
			if (!strcmp(fd.name, "five.txt")) {
				EXPECT_EQ(fd.time_write, 1577836800);
				seen++;
			}
		} while (_findnext64i32_utc(h, &fd) != -1);
		EXPECT_EQ(seen, 1);
		_findclose(h);
	}
	// The thread's buffer holds the folder of the listing it started; a
	// failed listing leaves it, and another thread has a buffer of its own.
	char *mine = fileThreadPathBuffer();
	EXPECT_EQ(std::string(mine), data + "/");
	struct _finddata32_t fd;
	EXPECT_EQ(_findfirst32_utc((r + "/none/*").c_str(), &fd), (intptr_t)-1);
	EXPECT_EQ(std::string(mine), data + "/");
	ListingThread t;
	t.pattern = r + "/data/five.txt";
	HANDLE th = CreateThread(NULL, 0, listOnAThread, &t, 0, NULL);
	ASSERT_NE(th, nullptr);
	// The results in t are complete only once the thread has ended, so nothing is read from it
	// before this wait.
	WaitForSingleObject(th, INFINITE);
	CloseHandle(th);
	EXPECT_NE(t.buffer, mine);
	EXPECT_EQ(t.bufferBefore, "");
	EXPECT_EQ(t.bufferAfter, r + "/data/");
	EXPECT_EQ(t.written, 1577836800);
	EXPECT_EQ(std::string(mine), data + "/");
	EXPECT_EQ(fileThreadPathBuffer(), mine);
}

// A listing thread's buffer is given back when the thread ends, whether the
// library started it or a plain CreateThread did.
TEST_F(Attributes, AListingThreadsBufferGoesWithTheThread)
{
	fileThreadPathBuffer(); // this thread's, kept
	// Counted after this thread has its own buffer; otherwise that allocation could later pass for
	// a leak of the listing thread.
	const int before = hkLiveBlocksOf("fileattributes.cpp");
	for (bool managed : {true, false}) {
		SCOPED_TRACE(managed ? "managed thread" : "plain thread");
		ListingThread t;
		t.pattern = r + "/data/five.txt";
		ASSERT_EQ(hkRunOneThread(listOnAThread, &t, managed), 0u);
		EXPECT_EQ(t.bufferAfter, r + "/data/");
		EXPECT_EQ(t.written, 1577836800);
		// Compared within the loop, so a block left behind is reported under the kind of thread
		// that left it.
		EXPECT_EQ(hkLiveBlocksOf("fileattributes.cpp"), before);
	}
}
