// Bin-file bookkeeping: the make-bins mode, the platform command and the
// touched table.
#include "hk_test.h"

#include <string.h>

#include <string>
#include <vector>

#include <windows.h>

#include "binning.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "hk_startup.h"
#include "hk_threads.h"

namespace {

struct BinningEnv : testing::Environment {
	// The tests read EArrays through eaSize and eaDestroy, so the array system is brought up once
	// before the first of them runs.
	void SetUp() override { Earray_InitSystem(); }
};
// googletest takes ownership of the registered environment, so the pointer is kept but must not be
// deleted.
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new BinningEnv);

std::vector<std::string> gErrors;
// A message without text still adds an empty string, so the number of reports stays visible.
void recordError(ErrorMessage *msg, void *) { gErrors.push_back(msg->estrMsg ? msg->estrMsg : ""); }

// The touched table and the mode outlive a single test. The table is cleared before the mode is
// set and again on leaving, and the mode falls back to 0, even when an ASSERT leaves the test
// early.
struct MakeBinsRun {
	MakeBinsRun(int mode = 1)
	{
		binClearTouchedFiles();
		binSetMakeBinsMode(mode);
	}
	~MakeBinsRun()
	{
		binClearTouchedFiles();
		binSetMakeBinsMode(0);
	}
};

} // namespace

TEST(Binning, PlatformNamesAnyCaseAndUnknownKeepsTheOld)
{
	struct Case {
		const char *text;
		int platform; // 0: reported, unchanged
	} cases[] = {{"ps4", 4}, {"PC", 1}, {"XBONE", 3}, {"xbone", 3}, {"Pc", 1}, {"PS5", 0}, {"", 0}, {"PS4 ", 0}};
	errorfPushCallback(recordError, NULL);
	for (const Case &c : cases) {
		// 7 matches none of the expected platforms, so a rejected name is seen to leave the old
		// value alone.
		binSetMakeBinsPlatformForTest(7);
		gErrors.clear();
		makeBinsPlatform(c.text);
		EXPECT_EQ(binGetMakeBinsPlatform(), c.platform ? c.platform : 7) << "'" << c.text << "'";
		if (c.platform)
			EXPECT_TRUE(gErrors.empty()) << c.text;
		else
			EXPECT_EQ(gErrors, std::vector<std::string>{"makeBinsPlatform: Unknown platform " + std::string(c.text) + "\n"});
	}
	errorfPopCallback();
	binSetMakeBinsPlatformForTest(BINPLATFORM_PC);
}

TEST(Binning, ModeValueAndSwitch)
{
	struct Case {
		int value, on;
	} cases[] = {{0, 0}, {1, 1}, {2, 1}, {-1, 1}, {0x100, 1}};
	// The value is kept whole while the switch is reduced to 0 or 1: 0x100 has an empty low byte
	// and still reads as on.
	for (const Case &c : cases) {
		binSetMakeBinsMode(c.value);
		EXPECT_EQ(binGetMakeBinsMode(), c.value);
		EXPECT_EQ(binIsMakeBinsMode(), c.on);
	}
	binSetMakeBinsMode(0);
	binSetMakeBinsOption(0x1FF);
	EXPECT_EQ(binGetMakeBinsOption(), 0xFF) << "an 8-bit setting";
	binSetMakeBinsOption(0);
}

// Leading slashes of either kind are dropped: one entry per relative path.
TEST(Binning, LeadingSlashesNameOneEntry)
{
	MakeBinsRun run;
	for (const char *p : std::initializer_list<const char *>{"/bin/a.bin", "bin/a.bin", "\\bin/a.bin", "//\\bin/a.bin", "bin/b.bin", "", NULL})
		binRecordTouchedFile(p);
	EXPECT_EQ(binTouchedFileCount(), 2);
	EXPECT_TRUE(binIsTouchedFile("bin/a.bin"));
	EXPECT_TRUE(binIsTouchedFile("/bin/b.bin"));
	EXPECT_TRUE(binIsTouchedFile("BIN/A.BIN")) << "keys compare without regard to case";
	EXPECT_FALSE(binIsTouchedFile("bin/c.bin"));
	const char **all = binTouchedFilesCopy();
	ASSERT_EQ(eaSize(&all), 2);
	for (int i = 0; i < 2; i++)
		EXPECT_NE(all[i][0], '/');
	eaDestroy(&all);
	EXPECT_NE(binTouchedStartTime(), 0u) << "the start time comes with the table";
}

TEST(Binning, NothingRecordedOutsideMakeBins)
{
	MakeBinsRun run(0);
	binRecordTouchedFile("bin/a.bin");
	EXPECT_FALSE(binNotifyTouchedOutputFile("bin/b.bin"));
	EXPECT_EQ(binTouchedFileCount(), 0);
	EXPECT_EQ(binTouchedStartTime(), 0u);
	// Switching on in mid-test is undone by the destructor of run.
	binSetMakeBinsMode(1);
	EXPECT_FALSE(binNotifyTouchedOutputFile("/bin/b.bin")) << "recorded here, not taken over";
	EXPECT_TRUE(binIsTouchedFile("bin/b.bin"));
}

static DWORD WINAPI recordNames(void *arg)
{
	int t = *(int *)arg;
	for (int i = 0; i < 500; i++) {
		char name[64];
		// Threads 0 and 1 write numbers 0..499, threads 2 and 3 write 250..749, and odd threads
		// add a slash. The 2000 calls therefore name 750 distinct files.
		wsprintfA(name, "%sbin/f%d.bin", t % 2 ? "/" : "", i + (t / 2) * 250);
		binRecordTouchedFile(name);
	}
	return 0;
}

// Loader threads record at the same time: every name lands once.
TEST(Binning, ThreadsRecordTogether)
{
	MakeBinsRun run;
	int ids[4] = {0, 1, 2, 3};
	hkRunThreadsOver(4, recordNames, ids);
	EXPECT_EQ(binTouchedFileCount(), 750);
}
