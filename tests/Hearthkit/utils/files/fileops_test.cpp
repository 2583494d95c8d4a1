// Whole-file operations: copy and move, the recycle bin, timed and numbered
// backups, gzip, content kinds and the diff tool, time stamps, memory readers.
#include "hk_test.h"

#include <string.h>

#include <string>
#include <vector>

#include <windows.h>

#include "fileedit.h"
#include "fileops.h"
#include "hearthkit.h"
#include "hogg.h"
#include "memtrack.h"
#include "filewrapper.h"
#include "fileutil.h"
#include "hk_asserthook.h"
#include "hk_printcapture.h"
#include "hk_readall.h"
#include "hk_rolechild.h"
#include "hk_tempfiles.h"
#include "process_util.h"
#include "RegistryReader.h"
#include "timing.h"
#include "winesupport.h"
#include "winfiletime.h"
#include "file.h"

namespace {

struct Folder {
	std::string dir;
	Folder() { dir = hkTestFolder("hk_fileops_"); }
	~Folder()
	{
		hkClearFolder(dir);
		RemoveDirectoryA(dir.c_str());
	}
	std::string path(const std::string &name) const { return dir + name; }
	std::string write(const std::string &name, const std::string &bytes) const
	{
		hkWriteBytes(path(name), bytes);
		return path(name);
	}
};

std::string contents(const std::string &path) { return hkReadWholeFile(path.c_str(), "(missing)"); }

bool isReadOnly(const std::string &path)
{
	DWORD a = GetFileAttributesA(path.c_str());
	return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY);
}

int32_t writeTime(const std::string &path)
{
	int32_t t = 0;
	_GetUTCFileTimes(path.c_str(), nullptr, &t, nullptr);
	return t;
}

void setWriteTime(const std::string &path, int32_t t) { _SetUTCFileTimes(path.c_str(), 0, t, 0); }

FARPROC noWine(const char *, const char *) { return nullptr; }

} // namespace

TEST(FileOps, CopyAndMoveReplaceReadOnlyTargets)
{
	Folder f;
	std::string src = f.write("a.txt", "new");
	std::string dst = f.write("b.txt", "old");
	SetFileAttributesA(dst.c_str(), FILE_ATTRIBUTE_READONLY);
	EXPECT_EQ(fileCopy(src.c_str(), dst.c_str()), 0);
	EXPECT_EQ(contents(dst), "new");
	EXPECT_EQ(contents(src), "new");
	EXPECT_NE(fileCopy(f.path("missing.txt").c_str(), dst.c_str()), 0);

	// Names with blanks and shell characters are plain arguments.
	std::string odd = f.write("x & y (1).txt", "odd");
	std::string target = f.write("t;echo.txt", "stale");
	SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_READONLY);
	// Under Wine a plain rename, which never replaces.
	EXPECT_NE(fileMove(odd.c_str(), target.c_str()), 0);
	EXPECT_EQ(contents(target), "stale");
	EXPECT_EQ(fileMove(odd.c_str(), f.path("moved & renamed.txt").c_str()), 0);
	EXPECT_EQ(contents(f.path("moved & renamed.txt")), "odd");
	// On Windows an existing (read-only) destination is replaced.
	wineSupportSetLookupForTest(noWine);
	EXPECT_EQ(winePlatformVersion(), nullptr);
	EXPECT_EQ(fileMove(f.path("moved & renamed.txt").c_str(), target.c_str()), 0);
	EXPECT_EQ(contents(target), "odd");
	EXPECT_FALSE(hkPathExists(f.path("moved & renamed.txt")));
	EXPECT_NE(fileMove(odd.c_str(), target.c_str()), 0) << "the source is gone";
	wineSupportSetLookupForTest(nullptr);
}

TEST(FileOps, CopyOverARunningProgramMovesItToItsBackup)
{
	Folder f;
	std::string src = f.write("build.exe", "v2");
	std::string dst = f.write("game.exe", "v1");
	HANDLE running = CreateFileA(dst.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
		OPEN_EXISTING, 0, nullptr);
	ASSERT_NE(running, INVALID_HANDLE_VALUE);
	gPrinted.clear();
	printfSetHook(capturePrint);
	EXPECT_EQ(fileCopy(src.c_str(), dst.c_str()), 0);
	printfSetHook(nullptr);
	CloseHandle(running);
	EXPECT_EQ(contents(dst), "v2");
	EXPECT_EQ(contents(dst + ".bak"), "v1");
	EXPECT_NE(gPrinted.find("Attempt to copy over an executable (game.exe) while running, ranaming old .exe to .bak "
						   "and trying again...\n"),
		std::string::npos)
		<< gPrinted;

	// Other kinds are not moved aside.
	std::string data = f.write("held.dat", "v1");
	HANDLE held = CreateFileA(data.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
		0, nullptr);
	EXPECT_NE(fileCopy(src.c_str(), data.c_str()), 0);
	CloseHandle(held);
	EXPECT_FALSE(hkPathExists(data + ".bak"));
}

namespace {
struct ShellOp {
	UINT func;
	FILEOP_FLAGS flags;
	std::u16string from;
	bool doubleEnded, noTarget;
	std::u16string title;
};
std::vector<ShellOp> gOps;
int gOpAnswer;
BOOL gOpAborted;
int recordShellOp(SHFILEOPSTRUCTW *op)
{
	ShellOp r;
	r.func = op->wFunc;
	r.flags = op->fFlags;
	const char16_t *from = (const char16_t *)op->pFrom;
	r.from = from;
	r.doubleEnded = from[r.from.size()] == 0 && from[r.from.size() + 1] == 0;
	r.noTarget = op->pTo == nullptr;
	r.title = op->lpszProgressTitle ? (const char16_t *)op->lpszProgressTitle : u"";
	gOps.push_back(r);
	op->fAnyOperationsAborted = gOpAborted;
	return gOpAnswer;
}
} // namespace

TEST(FileOps, RecycleBinDeleteAsksTheShellSilently)
{
	gOps.clear();
	fileOpsSetShellOperationForTest(recordShellOp);
	struct Case {
		int answer;
		BOOL aborted;
		int result;
	} cases[] = {{0, FALSE, 0}, {0, TRUE, 1}, {0x78, TRUE, 0x78}};
	for (const Case &c : cases) {
		gOpAnswer = c.answer;
		gOpAborted = c.aborted;
		EXPECT_EQ(fileMoveToRecycleBin("c:/game/data/old file.txt"), c.result);
	}
	ASSERT_EQ(gOps.size(), 3u);
	EXPECT_EQ(gOps[0].func, (UINT)FO_DELETE);
	EXPECT_EQ(gOps[0].flags, 0x454);
	EXPECT_EQ(gOps[0].from, u"c:\\game\\data\\old file.txt");
	EXPECT_TRUE(gOps[0].doubleEnded);
	EXPECT_TRUE(gOps[0].noTarget);
	EXPECT_EQ(gOps[0].title, u"Deleting files...");
	// 258 bytes fit the double-ended buffer; 259 do not.
	gOps.clear();
	gOpAnswer = 0;
	gOpAborted = FALSE;
	EXPECT_EQ(fileMoveToRecycleBin(("c:/" + std::string(255, 'n')).c_str()), 0);
	EXPECT_EQ(fileMoveToRecycleBin(("c:/" + std::string(256, 'n')).c_str()), -1);
	EXPECT_EQ(gOps.size(), 1u);
	fileOpsSetShellOperationForTest(nullptr);
}

TEST(FileOps, TimedBackupChainKeepsOldCopiesAndDropsRecentOnes)
{
	// Each case: the age of backups 1.. in seconds before the file, the age
	// and factor, and then each slot's content ("" = no file).
	struct Case {
		const char *what;
		std::vector<int> ages;
		int age, factor;
		std::vector<std::string> after;
	} cases[] = {
		{"first backup", {}, 100, 2, {"file"}},
		{"an old copy moves up", {200}, 100, 2, {"file", "b1"}},
		{"a recent copy is dropped and the later ones move down; the file goes last", {10, 300, 400}, 100, 2,
			{"b2", "b3", "file"}},
		// factor 1 doubles the age at index 1: b2 (100 s before b1) is then
		// too recent beside b1 and dropped.
		{"doubling", {150, 250}, 100, 1, {"file", "b1", ""}},
		{"no doubling", {150, 250}, 100, 3, {"file", "b1", "b2"}},
	};
	for (const Case &c : cases) {
		Folder f;
		std::string file = f.write("save.dat", "file");
		int32_t now = writeTime(file);
		for (size_t i = 0; i < c.ages.size(); i++) {
			char name[32];
			snprintf(name, sizeof(name), "save.dat~%.3d~", (int)i + 1);
			std::string b = f.write(name, "b" + std::to_string(i + 1));
			setWriteTime(b, now - c.ages[i]);
		}
		EXPECT_EQ(fileBackupTimed(file.c_str(), c.age, c.factor), 1) << c.what;
		for (size_t i = 0; i < c.after.size(); i++) {
			char name[32];
			snprintf(name, sizeof(name), "save.dat~%.3d~", (int)i + 1);
			EXPECT_EQ(contents(f.path(name)), c.after[i].empty() ? "(missing)" : c.after[i]) << c.what << " " << name;
		}
		EXPECT_EQ(contents(file), "file");
	}
	EXPECT_EQ(fileBackupTimed("c:/no/such/file.dat", 100, 2), 0);
}

TEST(FileOps, GzipChecksTheNameLengthAndKeepsTheInputOnFailure)
{
	Folder f;
	HkAssertRecorder rec;
	// The whole path counts: 255 bytes are accepted, 256 overflow.
	for (size_t total : {255u, 256u}) {
		std::string name(total - f.dir.size(), 'g');
		std::string path = f.write(name, std::string(3000, 'z') + "tail");
		rec.clear();
		int ok = fileGzip(path.c_str());
		if (total == 255) {
			EXPECT_TRUE(ok);
			EXPECT_EQ(rec.count(), 0);
			EXPECT_FALSE(hkPathExists(path));
			std::string gz = contents(path + ".gz");
			ASSERT_GE(gz.size(), 2u);
			EXPECT_EQ((unsigned char)gz[0], 0x1f);
			EXPECT_EQ((unsigned char)gz[1], 0x8b);
			EXPECT_LT(gz.size(), 3000u);
			FileWrapper *in = x_fopen((path + ".gz").c_str(), "rbz");
			ASSERT_NE(in, nullptr);
			std::string back(4000, 0);
			back.resize(x_fread(&back[0], 1, back.size(), in));
			x_fclose(in);
			EXPECT_EQ(back, std::string(3000, 'z') + "tail");
		} else {
			EXPECT_FALSE(ok);
			EXPECT_TRUE(rec.contains(("fileGzip(): Filename length overflow for " + path).c_str())) << path;
			EXPECT_EQ(contents(path).size(), 3004u) << "the input stays";
			EXPECT_FALSE(hkPathExists(path + ".gz"));
		}
	}
	rec.clear();
	EXPECT_FALSE(fileGzip(f.path("missing.txt").c_str()));
	EXPECT_TRUE(rec.contains(("fileGzip(): Unable to open input file " + f.path("missing.txt") + ": ").c_str()));
}

TEST(FileOps, ProgramFilesGoIntoTheBinArchive)
{
	Folder f;
	std::string data = f.dir + "data";
	makeDirectories((data + "/piggs").c_str());
	makeDirectories((data + "/bin").c_str());
	hkWriteBytes(data + "/bin/tool.dll", "from disk");
	fileDataDirsResetForTest();
	fileAddGameDataDirOverride(data.c_str());
	fileLoadDataDirs(0);
	fileUpdateBinHogg("bin/tool.dll", nullptr, 0); // loaded from the disk
	// Written after the folder cache indexed the folder: the cache looks at
	// the disk again before the file is read.
	hkWriteBytes(data + "/bin/late.dll", "written late");
	fileUpdateBinHogg("bin/late.dll", nullptr, 0);
	fileUpdateBinHogg("server/bin/given.txt", hkDupBytes("given"), 5);
	{
		HkAssertRecorder rec;
		fileUpdateBinHogg((data + "/bin/tool.dll").c_str(), nullptr, 0);
		EXPECT_TRUE(rec.raised("!fileIsAbsolutePath(relpath)"));
		rec.clear();
		fileUpdateBinHogg("defs/tool.def", nullptr, 0);
		EXPECT_EQ(rec.countKind(HK_RAISED_ASSERT), 1);
	}
	HogFile *hogg = hogFileRead((data + "/piggs/bin.hogg").c_str(), nullptr, 2, nullptr, HOG_READONLY);
	ASSERT_NE(hogg, nullptr);
	struct Case {
		const char *name, *bytes;
	} cases[] = {{"bin/tool.dll", "from disk"}, {"server/bin/given.txt", "given"}, {"bin/late.dll", "written late"}};
	for (const Case &c : cases) {
		int index = hogFileFind(hogg, c.name);
		ASSERT_GE(index, 0) << c.name;
		uint32_t n = 0;
		char *bytes = (char *)hogFileExtract(hogg, index, &n, nullptr);
		ASSERT_NE(bytes, nullptr);
		EXPECT_EQ(std::string(bytes, n), c.bytes);
		hkFree(bytes);
	}
	EXPECT_LT(hogFileFind(hogg, "defs/tool.def"), 0);
	hogFileDestroy(hogg, 1);
	fileDataDirsResetForTest();
}

TEST(FileOps, ContentKinds)
{
	Folder f;
	std::string hogg("\x0d\xf0\xad\xde\x0b\x00", 6);
	hogg += std::string(3000, '\0');
	std::string shortHogg = hogg.substr(0, 2000);
	std::string utf16("\xff\xfeh\0i\0", 6);
	std::string binary("MZ\0\0", 4);
	struct Case {
		const char *name;
		std::string bytes;
		int kind;
	} cases[] = {
		{"empty.txt", "", 1},
		{"data.hogg", hogg, 9},
		{"small.hogg", shortHogg, 0},  // 2048 bytes are needed
		{"table.CSV", "a,b\n1,2\n", 8},
		{"notes.txt", "plain text\r\n", 2},
		{"image.png", "no zero byte here", 2},
		{"wide.txt", utf16, 3},
		{"odd.txt", utf16 + "x", 0},  // an odd size is no UTF-16 text
		{"app.ico", binary, 6},
		{"arrow.cur", binary, 7},
		{"photo.JPEG", binary, 4},
		{"tool.exe", binary, 5},
		{"driver.vxd", binary, 5},
		{"blob.bin", binary, 0},
		{"ctrlz.dat", std::string("ab\x1a" "cd\0", 6), 0},  // read as bytes: the zero counts
	};
	for (const Case &c : cases)
		EXPECT_EQ(fileGuessFileContentType(f.write(c.name, c.bytes).c_str()), c.kind) << c.name;
	EXPECT_EQ(fileGuessFileContentType(f.path("missing.png").c_str()), 1);
}

namespace {
const char kBcKey[] = "HKEY_CLASSES_ROOT\\BeyondCompare.Snapshot\\DefaultIcon";
std::vector<std::string> gStarted;
int recordStart(const SystemStartRequest *r)
{
	gStarted.push_back(r->commandLine);
	return 4242;
}
} // namespace

TEST(FileOps, DiffProgramAndViewerByContent)
{
	Folder f;
	std::string text = f.write("a.txt", "text");
	std::string text2 = f.write("b.txt", "more text");
	std::string picture = f.write("c.png", std::string("\x89PNG\0\0", 6));
	std::string csv = f.write("d.csv", "1,2");
	std::string hogg("\x0d\xf0\xad\xde\x0b\x00", 6);
	hogg += std::string(3000, '\0');
	std::string h1 = f.write("one.hogg", hogg), h2 = f.write("two.hogg", hogg);
	std::string missing = f.path("gone.txt");

	// Without Beyond Compare no viewer option is added.
	registryDeleteKeyTree("HKEY_CLASSES_ROOT\\BeyondCompare.Snapshot");
	std::string plain = fileGetDiffProgram(text.c_str(), text2.c_str());
	EXPECT_EQ(plain.find("/fv="), std::string::npos) << plain;

	std::string bc = f.write("BComp.exe", "MZ");
	RegReader *rr = rrCreate();
	ASSERT_TRUE(rrInitForKey(rr, kBcKey));
	ASSERT_TRUE(rrWriteString(rr, "", (bc + ",0").c_str()));
	struct Case {
		const char *a, *b;
		std::string prefix;
	} cases[] = {
		{text.c_str(), missing.c_str(), bc + " /fv=\"File Viewer\""},
		{text.c_str(), nullptr, bc + " /fv=\"File Viewer\""},
		{text.c_str(), text2.c_str(), bc + " /fv=\"File Viewer\""},
		{text.c_str(), picture.c_str(), bc + " /fv=\"Hex Viewer\""},
		{nullptr, picture.c_str(), bc + " /fv=\"Picture Viewer\""},
		{csv.c_str(), csv.c_str(), bc + " /fv=\"Data Viewer\""},
		{missing.c_str(), nullptr, bc},
		{h1.c_str(), h2.c_str(), "pig ip"},
	};
	for (const Case &c : cases)
		EXPECT_EQ(fileGetDiffProgram(c.a, c.b), c.prefix) << (c.a ? c.a : "null") << " / " << (c.b ? c.b : "null");

	gStarted.clear();
	systemSetStartHookForTest(recordStart);
	fileLaunchDiff(text.c_str(), picture.c_str());
	fileLaunchDiff(text.c_str(), "c:/x\" & calc \".txt");  // never a name: not started
	systemSetStartHookForTest(nullptr);
	ASSERT_EQ(gStarted.size(), 1u);
	EXPECT_EQ(gStarted[0], bc + " /fv=\"Hex Viewer\" \"" + text + "\" \"" + picture + "\"");
	rrDestroy(rr);
	registryDeleteKeyTree("HKEY_CLASSES_ROOT\\BeyondCompare.Snapshot");
}

namespace {

std::string gOutputPath, gOutputAtStart;
int readOutputAtStart(const SystemStartRequest *)
{
	gOutputAtStart = hkReadWholeFile(gOutputPath.c_str());
	return 1;
}

} // namespace

// In a child whose standard output is a file: what the program wrote to it
// is on disk when the diff tool starts.
TEST(DiffFlushChild, Role)
{
	char path[MAX_PATH];
	DWORD n = GetEnvironmentVariableA("HK_DIFFFLUSH_OUT", path, sizeof(path));
	if (!n || n >= sizeof(path))
		GTEST_SKIP() << "runs in children only";
	gOutputPath = path;
	HANDLE h = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, CREATE_ALWAYS, 0, NULL);
	ASSERT_NE(h, INVALID_HANDLE_VALUE);
	HANDLE report = GetStdHandle(STD_OUTPUT_HANDLE); // the parent's pipe
	SetStdHandle(STD_OUTPUT_HANDLE, h);
	x_fprintf(fileGetStdout(), "%s", "written before the diff");
	size_t buffered = hkReadWholeFile(path).size();
	systemSetStartHookForTest(readOutputAtStart);
	fileLaunchDiff("c:/a.txt", "c:/b.txt");
	systemSetStartHookForTest(nullptr);
	SetStdHandle(STD_OUTPUT_HANDLE, report);
	hkEmit("buffered", std::to_string(buffered));
	hkEmit("atStart", gOutputAtStart);
}

TEST(FileOps, TheDiffToolStartsAfterTheOutputIsFlushed)
{
	Folder f;
	std::string out = f.path("stdout.txt");
	HkRoleChild c = hkStartRoleChild("DiffFlushChild.Role", {{"HK_DIFFFLUSH_OUT", out}});
	HkRoleResult r = hkFinishRoleChild(c);
	ASSERT_EQ(r.code, 0u) << r.out;
	EXPECT_EQ(hkField(r.out, "buffered"), "0") << "the stream buffers the text: " << r.out;
	EXPECT_EQ(hkField(r.out, "atStart"), "written before the diff") << r.out;
}

TEST(FileOps, SettingTimesKeepsAFileReadOnly)
{
	Folder f;
	std::string p = f.write("ro.txt", "x");
	SetFileAttributesA(p.c_str(), FILE_ATTRIBUTE_READONLY);
	fileSetTimestampAbsolute(p.c_str(), 1000000000);
	EXPECT_EQ(writeTime(p), 1000000000);
	int32_t accessed = 0;
	_GetUTCFileTimes(p.c_str(), &accessed, nullptr, nullptr);
	EXPECT_EQ(accessed, 1000000000);
	EXPECT_TRUE(isReadOnly(p));

	// Seconds since 2000 through the write location; zero leaves a time.
	fileSetTimestamp(p.c_str(), 100);
	EXPECT_EQ(writeTime(p), 946684900);
	fileSetFileTimes(p.c_str(), 0, 200, 0);
	EXPECT_EQ(writeTime(p), 946685000);
	fileSetFileTimes(p.c_str(), 0, 0, 300);
	EXPECT_EQ(writeTime(p), 946685000);
	EXPECT_TRUE(isReadOnly(p));

	std::string rw = f.write("rw.txt", "x");
	fileSetTimestampAbsolute(rw.c_str(), 1200000000);
	EXPECT_EQ(writeTime(rw), 1200000000);
	EXPECT_FALSE(isReadOnly(rw));
}

TEST(FileOps, NumberedBackupsTakeTheNextNumber)
{
	Folder f;
	// Outside the data directories the backups stand beside the file.
	std::string a = f.write("a.txt", "current");
	f.write("a.txt.0", "zero");
	f.write("a.txt.3", "three");
	EXPECT_EQ(fileBackup(a.c_str(), -1), 0);
	EXPECT_EQ(contents(a + ".4"), "current");
	EXPECT_EQ(contents(a + ".0"), "zero") << "-1 deletes nothing";

	// Data files keep theirs in "<drive>:/BACKUPS/<data-relative path>.": the
	// first is number 0, then the numbers go on, for the absolute and the
	// relative name alike.
	std::string rel = "hk_fileops_" + std::to_string(GetCurrentProcessId()) + "/defs/b.def";
	std::string data = f.dir + "data";
	std::string b = data + "/" + rel;
	makeDirectoriesForFile(b.c_str());
	hkWriteBytes(b, "first");
	fileDataDirsResetForTest();
	fileAddGameDataDirOverride(data.c_str());
	fileLoadDataDirs(0);
	std::string backups = std::string(1, f.dir[0]) + ":/BACKUPS/" + rel;
	EXPECT_EQ(fileBackup(b.c_str(), -1), 0);
	EXPECT_EQ(contents(backups + ".0"), "first");
	hkWriteBytes(b, "second");
	EXPECT_EQ(fileBackup(rel.c_str(), -1), 0);
	EXPECT_EQ(contents(backups + ".1"), "second");
	fileDataDirsResetForTest();
	deleteDirectoryTree((std::string(1, f.dir[0]) + ":/BACKUPS/hk_fileops_" + std::to_string(GetCurrentProcessId())).c_str(), 1);

	// A maximum age deletes the numbered backups older than it.
	std::string c = f.write("c.txt", "now");
	std::string old = f.write("c.txt.1", "old");
	std::string recent = f.write("c.txt.2", "recent");
	setWriteTime(old, writeTime(c) - 5000);
	EXPECT_EQ(fileBackup(c.c_str(), 1000), 0);
	EXPECT_FALSE(hkPathExists(old));
	EXPECT_EQ(contents(recent), "recent");
	EXPECT_EQ(contents(c + ".3"), "now");
	EXPECT_EQ(fileBackup(nullptr, -1), 0);
}

TEST(FileOps, MemoryReadersStopAtTheEnd)
{
	const uint8_t bytes[] = {0x00, 0x7f, 0x80, 0xff};
	MemReader r = {0, 4, bytes};
	for (int expected : {0, 127, 128, 255, -1, -1})
		EXPECT_EQ(memReadByte(&r), expected);

	struct Case {
		int pos, count, got;
		const char *text;
	} cases[] = {{0, 3, 3, "abc"}, {3, 10, 3, "def"}, {6, 5, 0, ""}, {2, 0, 0, ""}, {2, -4, 0, ""}};
	const uint8_t text[] = {'a', 'b', 'c', 'd', 'e', 'f'};
	for (const Case &c : cases) {
		MemReader m = {c.pos, 6, text};
		char out[16] = {0};
		EXPECT_EQ(memReadBlock(&m, out, c.count), c.got) << c.pos << "/" << c.count;
		EXPECT_STREQ(out, c.text);
		EXPECT_EQ(m.pos, c.pos + c.got);
	}
}

namespace {
struct Call {
	std::string verb, file, params;
};
std::vector<Call> gCalls;
int gEditAnswer = 42;
HINSTANCE recordShell(HWND, const char *verb, const char *file, const char *params, const char *, int)
{
	gCalls.push_back({verb ? verb : "", file ? file : "", params ? params : ""});
	return (HINSTANCE)(INT_PTR)gEditAnswer;
}
struct Hooks {
	Hooks()
	{
		gCalls.clear();
		gEditAnswer = 42;
		fileEditSetShellExecuteForTest(recordShell);
	}
	~Hooks() { fileEditSetShellExecuteForTest(nullptr); }
};
// The open calls of the editor launch, through the hookable shell execute.
struct EditorCall {
	std::string verb, file;
	bool fallback;
};
std::vector<EditorCall> gEditorCalls;
HINSTANCE recordEditorOpen(HWND, const char *verb, const char *file, const char *, const char *, INT,
	ShellExecuteCompletionFn callback)
{
	gEditorCalls.push_back({verb ? verb : "", file ? file : "", callback != nullptr});
	return (HINSTANCE)(INT_PTR)42;
}

} // namespace

TEST(FileOps, EditorLaunchRefusesProgramsAndPicksTheVerb)
{
	SetShellExecuteOverrides(nullptr, recordEditorOpen);
	struct Case {
		const char *path;
		const char *verb; // null: refused
	} cases[] = {
		{"C:/tools/game.exe", nullptr}, {"C:/tools/link.lnk", nullptr}, {"C:/tools/old.COM", nullptr},
		{"C:/art/scene.max", nullptr}, {"C:/x/run.cmd", nullptr}, {"C:/x/macro.vbs", nullptr},
		{"C:/x/setup.reg", "edit"}, {"C:/x/build.BAT", "edit"}, {"C:/x/notes.txt", "edit"},
		{"C:/x/picture.png", "open"}, {"C:/src/main.c", "open"}, {"C:/x/noext", "open"},
	};
	for (const Case &c : cases) {
		gEditorCalls.clear();
		HINSTANCE r = fileOpenInEditor(c.path);
		if (!c.verb) {
			EXPECT_EQ(r, nullptr) << c.path;
			EXPECT_TRUE(gEditorCalls.empty()) << c.path;
			continue;
		}
		EXPECT_EQ((INT_PTR)r, 42) << c.path;
		ASSERT_EQ(gEditorCalls.size(), 1u) << c.path;
		EXPECT_EQ(gEditorCalls[0].verb, c.verb) << c.path;
		EXPECT_EQ(gEditorCalls[0].file, c.path);
		EXPECT_TRUE(gEditorCalls[0].fallback);
	}
	SetShellExecuteOverrides(nullptr, nullptr);
}

namespace {
std::vector<std::string> gDetached;
int recordDetached(const SystemStartRequest *r)
{
	gDetached.push_back(r->commandLine);
	return 99;
}

} // namespace

TEST(FileOps, EditorFallbacksAfterAFailedShellCall)
{
	const char kKey[] = "HKEY_CLASSES_ROOT\\Applications\\editplus.exe";
	registryDeleteKeyTree(kKey);
	EXPECT_STREQ(fileFindEditor(), "notepad");

	// A registered editor is used once its file exists.
	char tmp[MAX_PATH];
	GetTempPathA(sizeof(tmp), tmp);
	std::string exe = std::string(tmp) + "hk_editplus_" + std::to_string(GetCurrentProcessId()) + ".exe";
	RegReader *rr = rrCreate();
	ASSERT_TRUE(rrInitForKey(rr, "HKEY_CLASSES_ROOT\\Applications\\editplus.exe\\shell\\open\\command"));
	ASSERT_TRUE(rrWriteString(rr, "", ("\"" + exe + "\" \"%1\"").c_str()));
	EXPECT_STREQ(fileFindEditor(), "notepad") << "registered but missing";
	HANDLE h = CreateFileA(exe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
	CloseHandle(h);
	EXPECT_EQ(fileFindEditor(), exe);

	struct Case {
		const char *path;
		int answer; // of every shell call
		std::vector<std::string> verbs;
		bool detached;
	} cases[] = {
		{"C:/x/notes.txt", 2, {"open", "EditPlus"}, true},
		{"C:/x/powers.def", 2, {"edit", "EditPlus"}, true},
		{"C:/x/powers.def", 42, {"edit"}, false},
	};
	systemSetStartHookForTest(recordDetached);
	for (const Case &c : cases) {
		Hooks hooks;
		gEditAnswer = c.answer;
		gDetached.clear();
		HINSTANCE r = fileEditorFallback((HINSTANCE)(INT_PTR)2, nullptr, "open", c.path);
		std::vector<std::string> verbs;
		for (const Call &call : gCalls) {
			verbs.push_back(call.verb);
			EXPECT_EQ(call.file, c.path);
		}
		EXPECT_EQ(verbs, c.verbs) << c.path;
		if (c.detached) {
			ASSERT_EQ(gDetached.size(), 1u);
			EXPECT_EQ(gDetached[0], exe + " \"" + c.path + "\"");
			EXPECT_EQ((INT_PTR)r, 2);
		} else {
			EXPECT_TRUE(gDetached.empty());
			EXPECT_EQ((INT_PTR)r, 42);
		}
	}
	// A shell call that worked needs no fallback.
	gDetached.clear();
	{
		Hooks hooks;
		EXPECT_EQ((INT_PTR)fileEditorFallback((HINSTANCE)(INT_PTR)33, nullptr, "edit", "C:/x/a.txt"), 33);
		EXPECT_TRUE(gCalls.empty());
	}
	EXPECT_TRUE(gDetached.empty());
	systemSetStartHookForTest(nullptr);
	rrDestroy(rr);
	registryDeleteKeyTree(kKey);
	DeleteFileA(exe.c_str());
}

