// The installed-data validation report over a small installation of the
// test's own: manifests, archives (one holding a damaged copy) and transfer
// logs with lines of today and yesterday.
#include <windows.h>

#include "hk_test.h"

#include "autorun.h"
#include "datavalidation.h"
#include "estring.h"
#include "hogg.h"
#include "memtrack.h"
#include "utf8wrappers.h"
#include "ve_faketracker.h"

#include <string.h>

#include <string>

namespace {

struct ReporterStartup : testing::Environment {
	// Runs once, before the first test, so the auto-run setup is done by the time a report is
	// asked for.
	void SetUp() override { DO_AUTO_RUNS(); }
};
// Registering from a static initializer puts the environment in place before the tests start. The
// framework owns the object from then on, so it must not be deleted here.
testing::Environment *const kStartup = testing::AddGlobalTestEnvironment(new ReporterStartup);

void writeFile(const std::string &path, const std::string &text)
{
	HANDLE f = CreateFile_UTF8(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
	DWORD n;
	// The text is written byte for byte, so the \r\n and \n endings chosen by a test reach the
	// file unchanged.
	WriteFile(f, text.data(), (DWORD)text.size(), &n, nullptr);
	CloseHandle(f);
}

void clearFolder(const std::string &d)
{
	WIN32_FIND_DATAA fd;
	HANDLE f = FindFirstFileA((d + "/*").c_str(), &fd);
	if (f != INVALID_HANDLE_VALUE) {
		do {
			std::string name = fd.cFileName;
			// These two entries are the folder itself and its parent. Following them would recurse
			// without end and delete outside the folder.
			if (name == "." || name == "..")
				continue;
			if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
				clearFolder(d + "/" + name);
			else
				DeleteFileA((d + "/" + name).c_str());
		} while (FindNextFileA(f, &fd));
		// The search handle is closed before the folder is removed, since an open one would hold
		// the folder. RemoveDirectoryA takes only an empty folder, which is why the contents go
		// first.
		FindClose(f);
	}
	RemoveDirectoryA(d.c_str());
}

// An archive holding name -> data; damaged: its stored bytes changed after
// the write.
void makeArchive(const std::string &path, const std::string &name, const std::string &data, bool damaged)
{
	HogFile *h = hogFileReadEx(path.c_str(), nullptr, 1, nullptr, 0, 1024);
	ASSERT_TRUE(h);
	// The archive call is handed a heap block of its own, and the test does not free it
	// afterwards.
	void *copy = hkMalloc(data.size());
	memcpy(copy, data.data(), data.size());
	ASSERT_EQ(hogFileModifyUpdateNamedSync(h, name.c_str(), copy, (uint32_t)data.size(), 1234, nullptr), 0);
	int index = hogFileFind(h, name.c_str());
	// Asked for while the archive is still open, because h is gone after the next line.
	uint64_t offset = hogFileGetOffset(h, index);
	hogFileDestroy(h, 1);
	if (damaged) {
		// Opened with no sharing, which works only because the archive has been closed above.
		HANDLE f = CreateFile_UTF8(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
		// SetFilePointer takes the 64-bit offset in two halves: 0x100000010 becomes high 1 and low
		// 0x10.
		LONG high = (LONG)(offset >> 32);
		SetFilePointer(f, (LONG)offset, &high, FILE_BEGIN);
		DWORD n;
		// Overwrites the first four stored bytes and leaves the length alone, so only the contents
		// disagree with what the archive recorded. The data has to be at least four bytes long.
		WriteFile(f, "XXXX", 4, &n, nullptr);
		CloseHandle(f);
	}
}

struct Installation {
	std::string root, bin, exe;
	Installation(const char *tag)
	{
		char *temp = nullptr;
		GetTempPath_UTF8(&temp);
		root = std::string(temp) + "ve_dv_" + tag + std::to_string(GetCurrentProcessId());
		estrDestroy(&temp);
		// The report writes its paths with forward slashes, and the tests build the expected lines
		// from these strings.
		for (char &c : root)
			if (c == '\\')
				c = '/';
		bin = root + "/game/bin";
		exe = bin + "/game.exe";
		// CreateDirectoryA makes one level at a time, so the parents come first.
		CreateDirectoryA(root.c_str(), nullptr);
		CreateDirectoryA((root + "/game").c_str(), nullptr);
		CreateDirectoryA(bin.c_str(), nullptr);
		// Fixes today as 261228, in the form that starts a log line, so the dates in the test logs
		// never go stale.
		dataValidationSetTodayForTest("261228");
	}
	~Installation()
	{
		// Being in the destructor, the clean-up also runs when an ASSERT leaves the test early.
		clearFolder(root);
		dataValidationSetTodayForTest(nullptr);
	}
	void folder(const char *name) { CreateDirectoryA((bin + "/" + name).c_str(), nullptr); }
};

std::string unescapedData(const std::string &report)
{
	size_t at = report.find("ValidationError:Data ");
	// 21 is the length of the heading searched for, its last space included. The rest is returned
	// still escaped: a collected line ends in a backslash and an n, not in a line break.
	return at == std::string::npos ? "<none>" : report.substr(at + 21);
}

} // namespace

TEST(DataValidation, FullReport)
{
	FakeTracker capture;
	Installation inst("full");
	inst.folder(".patch");
	inst.folder("piggs");
	writeFile(inst.bin + "/.patch/game.manifest", "header\r\ndefs/other.def 1\r\ndefs/powers/fire.def 99 abc\r\ndefs/powers/fire.def again\r\n");
	// Names the wanted file but is no manifest, so its line must not turn up in the report.
	writeFile(inst.bin + "/.patch/readme.txt", "defs/powers/fire.def never read\n");
	makeArchive(inst.bin + "/piggs/data.hogg", "defs/powers/fire.def", "power fire { }", false);
	// The log one level up; yesterday's line and a line of another file are not reported.
	writeFile(inst.root + "/game/patchxfer.log",
		"261227 10:00 got defs/powers/fire.def\n261228 09:00 got defs/powers/FIRE.def first\n"
		"261228 09:30 got defs/other.def\n261228 10:00 got defs/powers/fire.def last\n");
	char *report = nullptr;
	estrCopy2(&report, "ValidationError:AppendFilename\n");
	// Starts as the opposite of the expected answer, so a call that leaves it alone fails the
	// test.
	bool allGood = false;
	// The leading "Data/" is not part of the name in the manifest, the archive or the log, and the
	// file has to be found all the same.
	ASSERT_TRUE(dataValidationReport(nullptr, inst.exe.c_str(), "Data/defs/powers/fire.def", &report, &allGood));
	EXPECT_TRUE(allGood);
	std::string data = unescapedData(report);
	// The manifest line ends in \r\n, but the expected text has no trace of the \r.
	std::string manifest = "[" + inst.bin + "/.patch/game.manifest] defs/powers/fire.def 99 abc\\n";
	std::string log = "[" + inst.root + "/game/patchxfer.log] 261228 10:00 got defs/powers/fire.def last\\n";
	EXPECT_EQ(data.find(manifest), 0u) << data;
	// SIZE is the length of "power fire { }", 14, and TIME the 1234 that makeArchive passes in.
	EXPECT_NE(data.find("[" + inst.bin + "/piggs/data.hogg] [defs/powers/fire.def] TIME:1234 SIZE:14 SUM:"), std::string::npos) << data;
	EXPECT_NE(data.find(" GOOD:true ZIPPED:"), std::string::npos) << data;
	EXPECT_NE(data.find(log), std::string::npos) << data;
	EXPECT_EQ(data.find("261227"), std::string::npos) << data;
	EXPECT_EQ(data.find("never read"), std::string::npos) << data;
	// After the escaped lines the report closes with one real line break.
	EXPECT_EQ(data.back(), '\n');
	estrDestroy(&report);
}

// One damaged copy clears all-good; an archive without the file changes
// nothing; without the asking line all-good is never reported.
TEST(DataValidation, ArchivesDecideAllGood)
{
	struct Case {
		bool secondDamaged;
		bool secondHoldsIt;
		bool asked;
		bool allGood;
	} cases[] = {
		{false, true, true, true},
		{true, true, true, false},
		{true, false, true, true},
		{false, true, false, false},
	};
	for (const Case &c : cases) {
		FakeTracker capture;
		Installation inst("arch");
		inst.folder("piggs");
		makeArchive(inst.bin + "/piggs/a.hogg", "maps/x.map", "good bytes of the map", false);
		// The two good copies differ in content and still count as all good: a copy is judged by
		// itself, not against the other archive.
		makeArchive(inst.bin + "/piggs/b.hogg", c.secondHoldsIt ? "maps/x.map" : "maps/y.map", "other bytes of the map", c.secondDamaged);
		char *report = nullptr;
		// The asking line is recognised in lower case too, and without a line break after it.
		estrCopy2(&report, c.asked ? "x\nValidationError:appendfilename" : "x\n");
		bool allGood = !c.allGood;
		ASSERT_TRUE(dataValidationReport(nullptr, inst.exe.c_str(), "maps/x.map", &report, &allGood));
		EXPECT_EQ(allGood, c.allGood) << c.secondDamaged << c.secondHoldsIt << c.asked;
		std::string data = unescapedData(report);
		if (c.secondDamaged && c.secondHoldsIt) {
			EXPECT_NE(data.find("GOOD:false"), std::string::npos) << data;
		}
		// No case writes a log, so this line is expected whatever the archives hold.
		EXPECT_TRUE(hasLine("DV: Unable to find patchxfer.log"));
		estrDestroy(&report);
	}
}

// Nothing installed: only the heading and its line break, and the log's
// error line.
TEST(DataValidation, EmptyInstallation)
{
	FakeTracker capture;
	Installation inst("empty");
	char *report = nullptr;
	estrCopy2(&report, "");
	bool allGood = true;
	// Finding nothing is still a success. Only the process name that cannot be determined, further
	// down, makes the call fail.
	ASSERT_TRUE(dataValidationReport(nullptr, inst.exe.c_str(), "defs/a.def", &report, &allGood));
	EXPECT_STREQ(report, "ValidationError:Data \n");
	EXPECT_FALSE(allGood);
	EXPECT_TRUE(hasLine("DV: Unable to find patchxfer.log"));
	// No process and no path: the process name cannot be found.
	EXPECT_FALSE(dataValidationReport(nullptr, nullptr, "defs/a.def", &report, &allGood));
	EXPECT_TRUE(hasLine("DV: Couldn't detect process name"));
	estrDestroy(&report);
}

// The collected lines are escaped in the report.
TEST(DataValidation, LinesAreEscaped)
{
	FakeTracker capture;
	Installation inst("esc");
	inst.folder(".patch");
	// The manifest's extension is in capitals here, and the file must be read nevertheless.
	writeFile(inst.bin + "/.patch/x.MANIFEST", "a\tb \"q\" 100% $v c:\\p defs/a.def\n");
	char *report = nullptr;
	estrCopy2(&report, "");
	bool allGood;
	ASSERT_TRUE(dataValidationReport(nullptr, inst.exe.c_str(), "defs/a.def", &report, &allGood));
	std::string data = unescapedData(report);
	// A tab becomes \t, a quote \q, a percent sign \p, a dollar sign \d and a backslash two of
	// them. So "q" turns into \qq\q, and c:\p into c:\\p, which stays distinct from the \p of a
	// percent sign.
	EXPECT_NE(data.find("a\\tb \\qq\\q 100\\p \\dv c:\\\\p defs/a.def\\n"), std::string::npos) << data;
	estrDestroy(&report);
}
