// The hogg library: the bytes of a new archive, sync-object names and the
// named objects another process sees, shared handles, the in-memory lists
// and their images, entry names, space figures, the info dump and the
// implementation-limit warning.
#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_child.h"
#include "hk_latelink.h"
#include "hk_noise.h"
#include "hk_printcapture.h"
#include "hk_readall.h"
#include "hk_startup.h"
#include "hk_tempfiles.h"

#include <windows.h>

#include <ctype.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "earray.h"
#include "error.h"
#include "estring.h"
#include "alerts.h"
#include "file.h"
#include "filewrapper.h"
#include "hogg.h"
#include "ThreadManager.h"
#include "locks.h"
#include "logging.h"
#include "logwriter.h"
#include "memtrack.h"
#include "process_util.h"
#include "stashtable.h"
#include "timing.h"

namespace {

// Puts the least significant byte first whatever the host's byte order, so that expected images
// are built without the library's own writers. For example 0xDEADF00D becomes the bytes 0D F0 AD
// DE.
std::string le32(uint32_t v)
{
	std::string s(4, '\0');
	for (int i = 0; i < 4; i++)
		s[i] = (char)(v >> (8 * i));
	return s;
}

// The braces make a string of exactly two characters, low byte first: 0xFFFE becomes FE FF.
std::string le16(uint16_t v) { return std::string{(char)v, (char)(v >> 8)}; }

// The low half comes first, which makes the eight bytes one little-endian number.
std::string le64(uint64_t v) { return le32((uint32_t)v) + le32((uint32_t)(v >> 32)); }

// Error reports go to "hog_errors.log": the log writer runs, into a
// folder of this run.
HkLogWriterIn *const kLogWriter = hkLogWriterIn("hk_hog_logs_");

// Gives each test a folder of its own and removes it again. RemoveDirectoryA fails on a folder
// that still holds something, so a file made there without going through path() would leave the
// folder behind.
struct HogTest : testing::Test {
	std::string dir;
	std::vector<std::string> files;
	void SetUp() override
	{
		dir = hkTestFolder("hk_hog_");
	}
	void TearDown() override
	{
		for (const std::string &f : files)
			DeleteFileA(f.c_str());
		RemoveDirectoryA(dir.c_str());
	}
	// Both returns a full name and notes the file for deletion in TearDown, whether or not it is
	// ever created. The folder and the name are joined without a separator, so dir has to end in
	// one.
	std::string path(const char *name)
	{
		files.push_back(dir + name);
		return dir + name;
	}
};

// ---- A new archive ---------------------------------------------------------------

TEST(HogInit, JournalSizeIsClampedAndChoosesTheVersion)
{
	// The asked size is clamped to the range 1024 to 0x8000000, and the version follows the stored
	// size: up to 0xFC00 it is 10, one byte more makes it 11. So 1023 is stored as 1024 with
	// version 10, and 0xFFFFFFFF as 0x8000000 with version 11.
	struct Case {
		uint32_t asked, stored;
		uint16_t version;
	} cases[] = {
		{0, 1024, 10},
		{1023, 1024, 10},
		{1024, 1024, 10},
		{0xFC00, 0xFC00, 10},
		{0xFC01, 0xFC01, 11},
		{0x8000000, 0x8000000, 11},
		{0x8000001, 0x8000000, 11},
		{0xFFFFFFFF, 0x8000000, 11},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.asked);
		HogFile h;
		// The handle lives on the stack and holds leftovers of the previous pass, so it is zeroed
		// before hogFileInit gets it.
		memset(&h, 0, sizeof(h));
		hogFileInit(c.asked, &h, 0, 1, 0);
		EXPECT_TRUE(isValidHogHandle(&h));
		EXPECT_EQ(h.header.hog_header_flag, 0xDEADF00Du);
		EXPECT_EQ(h.header.dl_journal_size, c.stored);
		EXPECT_EQ(h.header.version, c.version);
		EXPECT_EQ(h.header.op_journal_size, 1024);
		EXPECT_EQ(h.header.datalist_fileno, 0xFFFFFFFFu);
		// The second argument is 0 because this handle is a local variable. Handles from
		// hogFileAlloc or hkCalloc are destroyed with 1 elsewhere. The check after it still reads
		// h, which is possible only because its memory stays with the test.
		hogFileDestroy(&h, 0);
		EXPECT_FALSE(isValidHogHandle(&h));
	}
}

TEST(HogInit, JournalingModesAndFlags)
{
	// Each step up in mode switches one more protection off: mode 0 has all three, mode 1 drops
	// the flush after each write, mode 2 also the operation journal, mode 3 the DataList journal
	// too. HOG_NO_JOURNAL overrules the mode, so mode 1 with that flag ends with no journal at
	// all.
	struct Case {
		int mode;
		uint32_t flags;
		uint8_t each, op, dl;
	} cases[] = {
		{0, 0, 1, 1, 1},
		{1, 0, 0, 1, 1},
		{2, 0, 0, 0, 1},
		{3, 0, 0, 0, 0},
		{1, HOG_NO_JOURNAL, 0, 0, 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.mode);
		HogFile h;
		memset(&h, 0, sizeof(h));
		hogFileInit(0, &h, 0, c.mode, c.flags);
		EXPECT_EQ(h.flush_each_write, c.each);
		EXPECT_EQ(h.use_op_journal, c.op);
		EXPECT_EQ(h.use_dl_journal, c.dl);
		hogFileDestroy(&h, 0);
	}
	// The safety mode belongs to the process and not to a handle, so the old value is kept and put
	// back for the tests that follow. The argument of hogUnsafeMode is not the mode itself: 2
	// selects mode 3, 5 selects mode 2 and 0 selects mode 1.
	int was = hogGetSafetyMode();
	hogUnsafeMode(2);
	EXPECT_EQ(hogGetSafetyMode(), 3);
	hogUnsafeMode(5);
	EXPECT_EQ(hogGetSafetyMode(), 2);
	hogUnsafeMode(0);
	EXPECT_EQ(hogGetSafetyMode(), 1);
	hogSetSafetyMode(was);
}

// The whole file, from the layout: header, op journal, DataList journal,
// one file slot, one EA slot, then the serialised DataList naming itself.
std::string expectedEmptyArchive(uint32_t dl, uint16_t version, uint32_t timestamp, uint32_t checksum)
{
	// The blob is 22 bytes: three words of 4 and the 10 bytes of the name. The length 10 is passed
	// explicitly because the name's closing zero byte is stored too, and a plain C string
	// conversion would stop before it.
	std::string blob = le32(0) + le32(1) + le32(10) + std::string("?DataList\0", 10);
	// With a DataList journal of 1024 bytes the data starts at 24 + 1024 + 1024 + 32 + 16 = 2120,
	// and the whole file is 2120 + 22 = 2142 bytes long.
	uint64_t dataStart = 24 + 1024 + dl + 32 + 16;
	// The header is 24 bytes: flag, version, operation journal size, file list size, EA list size,
	// the file number of the DataList and the DataList journal size. The two list sizes are in
	// bytes, so 32 and 16 mean one slot each.
	std::string out = le32(0xDEADF00D) + le16(version) + le16(1024) + le32(32) + le32(16) + le32(0) + le32(dl);
	out += std::string(1024 + dl, '\0');
	// One file slot of 32 bytes: offset (8), size, timestamp, checksum and unpacked size (4 each),
	// the EA marker 0xFFFE, two zero bytes and the EA id. An unpacked size of 0 means the entry is
	// stored plain.
	out += le64(dataStart) + le32((uint32_t)blob.size()) + le32(timestamp) + le32(checksum) + le32(0) + le16(0xFFFE) +
		le16(0) + le32(0);
	// One EA slot of 16 bytes: name id 0, then 0xFFFFFFFF for "no header data", then two zero
	// words. A last word of 1 instead would mark the slot as unused.
	out += le32(0) + le32(0xFFFFFFFF) + le32(0) + le32(0);
	return out + blob;
}

TEST_F(HogTest, EmptyArchiveBytes)
{
	// MD5 of the 22-byte DataList image, first four digest bytes.
	const uint32_t kChecksum = 0xa50c75e4;
	struct Case {
		uint32_t asked, stored;
		uint16_t version;
	} cases[] = {{100, 1024, 10}, {0xFC00, 0xFC00, 10}, {0xFC01, 0xFC01, 11}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.asked);
		std::string p = path(("e" + std::to_string(c.asked) + ".hogg").c_str());
		// HOG_NO_INTERNAL_TIMESTAMPS stores a timestamp of 0 for the DataList entry. Without it
		// the bytes would change from run to run and could not be compared with a fixed image.
		ASSERT_TRUE(hogFileCreateEmpty(p.c_str(), 1, HOG_NO_INTERNAL_TIMESTAMPS, c.asked));
		std::string got = hkReadWholeFile(p.c_str(), "<missing>");
		std::string want = expectedEmptyArchive(c.stored, c.version, 0, kChecksum);
		ASSERT_EQ(got.size(), want.size());
		// Compared as a bool on purpose: EXPECT_EQ would print both images on a mismatch, and
		// these are binary strings of up to about 64 KB.
		EXPECT_TRUE(got == want);
	}
}

TEST_F(HogTest, EmptyArchiveTimestampIsNow)
{
	std::string p = path("now.hogg");
	FILETIME ft;
	GetSystemTimeAsFileTime(&ft);
	// A FILETIME counts units of 100 nanoseconds from 1601. Subtracting the distance to 1970 and
	// dividing by ten million gives Unix seconds, the unit that the archive stores.
	uint64_t before = ((((uint64_t)ft.dwHighDateTime << 32) | ft.dwLowDateTime) - 116444736000000000ull) / 10000000;
	ASSERT_TRUE(hogFileCreateEmpty(p.c_str(), 1, 0, 0));
	std::string got = hkReadWholeFile(p.c_str(), "");
	// Makes sure the first file slot is there before it is read through a raw pointer.
	ASSERT_GE(got.size(), 24u + 1024 + 1024 + 32);
	// An asked journal size of 0 is stored as 1024, so slot 0 follows the 24-byte header and two
	// journals of 1024 bytes. The timestamp is at byte 12 of the slot, behind the offset and the
	// size.
	const uint8_t *slot = (const uint8_t *)got.data() + 24 + 1024 + 1024;
	uint32_t t = hogGetU32(slot + 12);
	EXPECT_GE(t, before);
	// The upper bound leaves a minute for a slow machine between reading the clock and writing the
	// file.
	EXPECT_LE(t, before + 60);
}

TEST_F(HogTest, WrittenArchiveHoldsEntriesInIndexOrderWithSpareSlots)
{
	HogFile *h = hogFileAlloc(1, HOG_NO_INTERNAL_TIMESTAMPS);
	hogEnterDataAccess(h);
	const char *names[] = {"a/one.txt", "b/two.bin", "c/empty.txt", "d/three"};
	const std::string datas[] = {"first", "second!", "", "3333"};
	for (int i = 0; i < 4; i++) {
		uint32_t none = 0;
		// The bytes are passed as a fresh copy that the test does not free afterwards. Only entry
		// 1 has header data. The empty entry brings its own checksum of 0, while the others pass
		// NULL and leave the checksum to the library.
		int index = hogFileAddFileDuringCreate(h, names[i], hkDupBytes(datas[i]), (uint32_t)datas[i].size(), 1000 + i,
			i == 1 ? "HDR" : NULL, 3, 0, i == 2 ? &none : NULL);
		EXPECT_EQ(index, i);
	}
	hogLeaveDataAccess(h);
	// Four entries and the DataList entry need five slots. The reserve of seven is larger, so two
	// slots of each list stay spare and their stored form can be checked below.
	hogFileReserveFiles(h, 7);
	std::string p = path("four.hogg");
	ASSERT_TRUE(hogFileWriteFresh(h, p.c_str()));
	std::string got = hkReadWholeFile(p.c_str(), "");
	const uint8_t *b = (const uint8_t *)got.data();

	HogHeader hh;
	hogHeaderFromDisk(&hh, b);
	EXPECT_EQ(hh.file_list_size, 7u * 32); // max(5 + 1, reserved 7)
	EXPECT_EQ(hh.ea_list_size, 7u * 16);
	EXPECT_EQ(hh.datalist_fileno, 4u);
	uint64_t dataStart = hogDataStartPos(&hh);
	// 24 + 1024 + 64512 + 224 + 112 = 65896. The 0xFC00 is the DataList journal size of a handle
	// made by hogFileAlloc.
	EXPECT_EQ(dataStart, 24u + 1024 + 0xFC00 + 7 * 32 + 7 * 16);

	// Entries lie back to back in index order. Relative to dataStart they begin at 0 (5 bytes), 5
	// (7 bytes) and 12 (4 bytes), and the DataList entry at 16. The empty entry leaves the loop
	// early, so it does not move the expected offset.
	uint64_t expectOffset = dataStart;
	for (int i = 0; i < 5; i++) {
		SCOPED_TRACE(i);
		HogFileHeader fh;
		hogFileHeaderFromDisk(&fh, b + hogFileListPos(&hh) + 32 * i);
		EXPECT_EQ(fh.headerdata.flagFFFE, 0xFFFE);
		EXPECT_EQ(fh.headerdata.ea_id, (uint32_t)i);
		if (i == 2) {
			EXPECT_EQ(fh.size, 0u);
			EXPECT_EQ(fh.offset, 0u); // an empty entry has offset 0
			continue;
		}
		EXPECT_EQ(fh.offset, expectOffset);
		if (i < 4) {
			EXPECT_EQ(fh.timestamp, 1000u + i);
			EXPECT_EQ(got.substr((size_t)fh.offset, fh.size), datas[i]);
			EXPECT_EQ(fh.checksum, hogFileGetFileChecksum(h, i));
		}
		expectOffset += fh.size;
	}
	EXPECT_EQ(got.size(), expectOffset);
	// Spare slots: free file slots and unused EAs.
	for (int i = 5; i < 7; i++) {
		// A free file slot is recognised by a size of 0xFFFFFFFF with zeros around it, and an
		// unused EA by a last word of 1. A size of 0 would not do for a free slot, because live
		// empty entries have it.
		EXPECT_EQ(got.substr((size_t)hogFileListPos(&hh) + 32 * i, 32),
			std::string(8, '\0') + le32(0xFFFFFFFF) + std::string(20, '\0'));
		EXPECT_EQ(got.substr((size_t)hogEAListPos(&hh) + 16 * i, 16), std::string(12, '\0') + le32(1));
	}
	// The stored DataList: the four names, the header data and its own name.
	HogFileHeader dl;
	hogFileHeaderFromDisk(&dl, b + hogFileListPos(&hh) + 32 * 4);
	std::string blob = got.substr((size_t)dl.offset, dl.size);
	// The second word counts the stored strings: four names, one piece of header data and the
	// DataList's own name make 6.
	EXPECT_EQ(blob.substr(0, 8), le32(0) + le32(6));
	EXPECT_NE(blob.find(std::string("HDR")), std::string::npos);
	EXPECT_NE(blob.find(std::string("?DataList\0", 10)), std::string::npos);
	EXPECT_NE(blob.find(std::string("a/one.txt\0", 10)), std::string::npos);

	uint32_t hsize = 0;
	const void *hdr = hogFileGetHeaderData(h, 1, &hsize);
	ASSERT_EQ(hsize, 3u);
	EXPECT_EQ(memcmp(hdr, "HDR", 3), 0);
	// For an entry without header data the result is null and the size is set to 0, so the 3 left
	// by the previous call does not survive.
	EXPECT_EQ(hogFileGetHeaderData(h, 0, &hsize), nullptr);
	EXPECT_EQ(hsize, 0u);
	EXPECT_EQ(hogFileGetNumUserFiles(h), 4);
	EXPECT_EQ(hogFileFind(h, "A/ONE.TXT"), 0); // names ignore case
	EXPECT_EQ(hogFileFind(h, "?datalist"), 4);
	EXPECT_EQ(hogFileFind(h, "missing"), -1);
	hogFileDestroy(h, 1);
}

TEST_F(HogTest, UnwritablePathFails)
{
	HkAssertRecorder rec;
	std::string p = path("file_not_dir");
	ASSERT_TRUE(hogFileCreateEmpty(p.c_str(), 0, HOG_NO_MUTEX, 0));
	// A folder where the file is: the open fails and nothing is reported as written.
	EXPECT_FALSE(hogFileCreateEmpty((p + "/sub.hogg").c_str(), 0, HOG_NO_MUTEX, 0));
}

// ---- Sync-object names ----------------------------------------------------------------

TEST(HogSyncNames, FoldCaseAndSlashesAndKeepTheTailOfLongPaths)
{
	// Folding turns ASCII letters to upper case and slash, backslash and colon into underscores.
	// Hyphens, dots and bytes above 127 pass unchanged, and the suffix is appended as given. Two
	// spellings of one path thus reach the same named object.
	char out[300];
	struct Case {
		const char *path, *suffix, *name;
	} cases[] = {
		{"C:/game/piggs/data.hogg", "", "C__GAME_PIGGS_DATA.HOGG"},
		{"C:/game/piggs/data.hogg", "Ver", "C__GAME_PIGGS_DATA.HOGGVer"},
		{"c:\\Game\\PIGGS/Data.hogg", "", "C__GAME_PIGGS_DATA.HOGG"},
		{"c:/a-b_c/\xc3\xa9.hogg", "", "C__A-B_C_\xc3\xa9.HOGG"},
	};
	for (const Case &c : cases)
		EXPECT_STREQ(hogMakeSyncObjectName(c.path, c.suffix, out, sizeof(out)), c.name);

	// Up to 250 with the suffix and one more nothing is cut; past it the
	// last 249 - suffix length characters stay.
	for (int len : {246, 247, 248, 300}) {
		SCOPED_TRACE(len);
		std::string p = "C:/";
		// The letters run through the alphabet from position to position, so a name that was cut
		// one character too early or too late does not match the expected tail.
		for (int i = 3; i < len; i++)
			p += (char)('a' + i % 26);
		std::string folded;
		for (char c : p)
			folded += c == '/' || c == ':' ? '_' : (char)(c >= 'a' && c <= 'z' ? c - 32 : c);
		hogMakeSyncObjectName(p.c_str(), "Ver", out, sizeof(out));
		// With "Ver" a path of 246 characters still fits, since 246 + 3 + 1 = 250. At 247 only the
		// last 246 characters stay, and the name is 249 long with its suffix. The tail is kept
		// because that is where the file name stands.
		if (len + 3 + 1 <= 250)
			EXPECT_EQ(std::string(out), folded + "Ver");
		else
			EXPECT_EQ(std::string(out), folded.substr(folded.size() - (249 - 3)) + "Ver");
	}
}

TEST(HogSyncNames, RelativePathsAreMadeAbsolute)
{
	char cwd[MAX_PATH], out[300], viaDot[300];
	fileGetcwd(cwd, sizeof(cwd));
	hogMakeSyncObjectName("./sub/x.hogg", "", viaDot, sizeof(viaDot));
	// The same file is named with "./", with no prefix and by its full path. The three must agree,
	// or two processes that spell the path differently would not share their objects.
	std::string expect = std::string(cwd) + "/sub/x.hogg";
	hogMakeSyncObjectName(expect.c_str(), "", out, sizeof(out));
	EXPECT_STREQ(viaDot, out);
	hogMakeSyncObjectName("sub/x.hogg", "", out, sizeof(out));
	EXPECT_STREQ(viaDot, out);
	EXPECT_NE(strchr(out, '_'), nullptr);
	EXPECT_EQ(strchr(out, ':'), nullptr);
}

// ---- Named objects across processes -----------------------------------------------------

// The child: opens the archive's semaphore and mutex by the names the
// parent passed, publishes one version step and tells whether the mutex is
// held elsewhere.
TEST(HogNamedObjects, ChildSide)
{
	// This body makes sense only in the process started by the parent test, which sets both
	// environment variables first. In an ordinary run it is skipped.
	if (!hkInChild())
		GTEST_SKIP() << "runs in the child of SemaphoreAndMutexAreVisibleToAnotherProcess";
	char sem[300], mutex[300];
	ASSERT_GT(GetEnvironmentVariableA("HK_HOG_SEM", sem, sizeof(sem)), 0u);
	ASSERT_GT(GetEnvironmentVariableA("HK_HOG_MUTEX", mutex, sizeof(mutex)), 0u);
	HANDLE s = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, sem);
	ASSERT_NE(s, nullptr);
	LONG prev = -1;
	// The semaphore's count is the archive's version. ReleaseSemaphore hands back the count before
	// the step, which must be the 1 that the parent saw, and leaves 2 for the parent to find.
	ASSERT_TRUE(ReleaseSemaphore(s, 1, &prev));
	EXPECT_EQ(prev, 1);
	CloseHandle(s);
	// SYNCHRONIZE is the right needed to wait on a mutex. The wait has a timeout of 0, so it only
	// asks whether the mutex is taken and does not block the child.
	HANDLE m = OpenMutexA(SYNCHRONIZE, FALSE, mutex);
	ASSERT_NE(m, nullptr);
	EXPECT_EQ(WaitForSingleObject(m, 0), (DWORD)WAIT_TIMEOUT); // the parent holds it
	CloseHandle(m);
}

TEST_F(HogTest, SemaphoreAndMutexAreVisibleToAnotherProcess)
{
	std::string p = path("shared.hogg");
	HogFile *h = hogFileAlloc(1, 0);
	ASSERT_TRUE(hogFileWriteFresh(h, p.c_str()));
	char name[300];
	// The two objects are told apart by the suffix alone: "Ver" for the version semaphore, none
	// for the mutex.
	EXPECT_STREQ(h->version.semaphore_name, hogMakeSyncObjectName(p.c_str(), "Ver", name, sizeof(name)));
	EXPECT_STREQ(h->mutex.name, hogMakeSyncObjectName(p.c_str(), "", name, sizeof(name)));
	EXPECT_EQ(hogVersionGet(h), 1);

	hogAcquireMutex(h);
	// The named mutex exists only while a reference is held, so its handle is checked here before
	// foldedName is read through it.
	ASSERT_NE(h->mutex.handle, nullptr);
	hogAcquireMutex(h); // a second reference takes nothing more
	EXPECT_EQ(h->mutex.reference_count, 2);
	// The child inherits the environment, which is how the names reach it. They have to be set
	// before the child starts and are cleared afterwards so that children started later do not see
	// them.
	SetEnvironmentVariableA("HK_HOG_SEM", h->version.semaphore_name);
	SetEnvironmentVariableA("HK_HOG_MUTEX", h->mutex.handle->foldedName);
	EXPECT_EQ(hkRunInChild("HogNamedObjects.ChildSide"), 0u);
	SetEnvironmentVariableA("HK_HOG_SEM", NULL);
	SetEnvironmentVariableA("HK_HOG_MUTEX", NULL);

	// The other process's step shows as a new version; a release that wrote
	// publishes one more.
	EXPECT_EQ(hogVersionGet(h), 2);
	// Stands in for a real write. The first unlock only lowers the count from 2 to 1 and keeps the
	// mutex. The last one gives the mutex up and, because something was written, steps the
	// version: 1 when fresh, 2 after the child, 3 now.
	h->needs_flush = 1;
	hogFileUnlock(h);
	EXPECT_EQ(h->mutex.reference_count, 1);
	EXPECT_NE(h->mutex.handle, nullptr);
	hogFileUnlock(h);
	EXPECT_EQ(h->mutex.handle, nullptr);
	EXPECT_EQ(h->version.value_on_last_release, 3);
	EXPECT_EQ(hogVersionGet(h), 3);

	// Released: another holder in this process gets the mutex at once.
	ThreadAgnosticMutex *m = threadAgnosticMutexCreate(h->mutex.name);
	ASSERT_NE(m, nullptr);
	threadAgnosticMutexDestroy(m);
	hogFileDestroy(h, 1);
}

TEST_F(HogTest, NoMutexMeansNoNamedObjects)
{
	std::string p = path("nomutex.hogg");
	HogFile *h = hogFileAlloc(1, HOG_NO_MUTEX);
	ASSERT_TRUE(hogFileWriteFresh(h, p.c_str()));
	EXPECT_EQ(h->mutex.name, nullptr);
	EXPECT_EQ(h->version.semaphore, nullptr);
	// Without a semaphore there is no version, and both calls answer -1 and not a count. Callers
	// can still acquire and unlock as usual: below, the calls run without creating a handle.
	EXPECT_EQ(hogVersionGet(h), -1);
	EXPECT_EQ(hogVersionIncrement(h), -1);
	char name[300];
	EXPECT_EQ(OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, hogMakeSyncObjectName(p.c_str(), "Ver", name, 300)), nullptr);
	hogAcquireMutex(h);
	EXPECT_EQ(h->mutex.handle, nullptr);
	hogFileUnlock(h);
	hogFileDestroy(h, 1);
}

TEST_F(HogTest, SingleAppModeHoldsOneReference)
{
	std::string p = path("single.hogg");
	HogFile *h = hogFileAlloc(1, 0);
	ASSERT_TRUE(hogFileWriteFresh(h, p.c_str()));
	// Switching the mode on twice must not take a second reference, because switching it off once
	// gives back just one and the mutex would stay held.
	hogFileSetSingleAppMode(h, true);
	hogFileSetSingleAppMode(h, true);
	EXPECT_EQ(h->mutex.reference_count, 1);
	hogFileSetSingleAppMode(h, false);
	EXPECT_EQ(h->mutex.reference_count, 0);
	hogFileSetSingleAppMode(h, true);
	hogFileDestroy(h, 1); // switches it off
}

// ---- Shared handles -----------------------------------------------------------------------

struct OpenArgs {
	const char *path;
	HogFile *got;
};

// The second opener of the shared-handle test. A null result means that the caller now holds the
// list lock and has to give it back. Passing two nulls unlocks without registering a handle.
DWORD WINAPI openOnThread(void *p)
{
	OpenArgs *a = (OpenArgs *)p;
	a->got = hogFileGetSharedHandleOrLock(a->path);
	if (!a->got)
		hogFileAddSharedHandleAndUnlock(NULL, NULL);
	return 0;
}

TEST_F(HogTest, TwoOpensShareOneHandleUntilBothAreDestroyed)
{
	std::string p = path("twice.hogg");
	EXPECT_FALSE(hogFileIsOpenInMyProcess(p.c_str()));
	ASSERT_EQ(hogFileGetSharedHandleOrLock(p.c_str()), nullptr); // lock held

	// Another thread opening the same path waits for the first open.
	std::string other = p;
	// The second thread uses capitals and backslashes, so the match has to be made on the
	// normalised path and not on the bytes of the string.
	for (char &c : other)
		c = c == '/' ? '\\' : (char)toupper((unsigned char)c);
	OpenArgs args = {other.c_str(), nullptr};
	HANDLE t = CreateThread(NULL, 0, openOnThread, &args, 0, NULL);
	// The timeout is the expected result. This thread still holds the lock taken by its own
	// lookup, and the other stays inside hogFileGetSharedHandleOrLock until the handle is
	// registered.
	EXPECT_EQ(WaitForSingleObject(t, 100), (DWORD)WAIT_TIMEOUT);

	HogFile *h = hogFileAlloc(1, 0);
	ASSERT_TRUE(hogFileWriteFresh(h, p.c_str()));
	hogFileAddSharedHandleAndUnlock(p.c_str(), h);
	// args.got is written by the other thread, so it is read only after that thread has ended.
	EXPECT_EQ(WaitForSingleObject(t, 5000), (DWORD)WAIT_OBJECT_0);
	CloseHandle(t);
	EXPECT_EQ(args.got, h);
	EXPECT_EQ(hogFileGetSharedRefCount(h), 2);
	EXPECT_TRUE(hogFileIsOpenInMyProcess(other.c_str()));

	// With two references the first destroy only gives one back and the handle stays usable. The
	// second one closes the archive and takes it off the list.
	hogFileDestroy(h, 1);
	EXPECT_TRUE(isValidHogHandle(h));
	EXPECT_EQ(hogFileGetSharedRefCount(h), 1);
	EXPECT_TRUE(hogFileIsOpenInMyProcess(p.c_str()));
	hogFileDestroy(h, 1);
	EXPECT_FALSE(hogFileIsOpenInMyProcess(p.c_str()));
	// Once the archive is closed a lookup finds nothing and takes the lock again, so it has to be
	// paired with the unlocking call.
	ASSERT_EQ(hogFileGetSharedHandleOrLock(p.c_str()), nullptr);
	hogFileAddSharedHandleAndUnlock(NULL, NULL);
}

// ---- Lists in memory ----------------------------------------------------------------------

struct HogListTest : testing::Test {
	// An archive that exists in memory alone, with data_access held from SetUp to TearDown. Tests
	// leave it around calls that take it themselves and must hold it again at the end, because
	// TearDown gives it up once.
	HogFile *h = nullptr;
	void SetUp() override
	{
		h = hogFileAlloc(1, 0);
		hogEnterDataAccess(h);
	}
	void TearDown() override
	{
		hogLeaveDataAccess(h);
		hogFileDestroy(h, 1);
	}
	// Adds a plain entry with timestamp 7 and no header data. Gives the new index, or -1 when the
	// name is refused.
	int add(const char *name, const std::string &data)
	{
		return hogFileAddFileDuringCreate(h, name, hkDupBytes(data), (uint32_t)data.size(), 7, NULL, 0, 0, NULL);
	}
};

TEST_F(HogListTest, FreeSlotsAreReusedLowestFirst)
{
	hogFileSetFileListCount(h, 10);
	hogFileSetEAListCount(h, 4);
	EXPECT_EQ(hogFileGetNumFiles(h), 10);
	EXPECT_EQ(hogFileGetNumUsedFiles(h), 0);
	// The header counts bytes, not slots: 10 file slots of 32 make 320 and 4 EA slots of 16 make
	// 64.
	EXPECT_EQ(h->header.file_list_size, 320u);
	EXPECT_EQ(h->header.ea_list_size, 64u);
	for (int i = 0; i < 10; i++)
		EXPECT_EQ(ea32Get(&h->file_free_list, i), 10 - i); // index + 1, descending
	for (int i = 0; i < 8; i++)
		EXPECT_EQ(hogFileAllocFileIndex(h), i);
	// Slots 3 and 7 become free again (out of order): 3 comes back first.
	for (int i : {7, 3}) {
		// Frees a slot by hand, which takes all three steps: the slot's flag, the count of used
		// files and the entry in the free list, stored as index + 1.
		h->filelist[i].in_use = 0;
		h->num_files--;
		ea32Push(&h->file_free_list, i + 1);
	}
	// The free list holds 10, 9, 8, 4 before this call, and the two new slots bring 11 and 12. It
	// has to be descending again afterwards, since slots are taken from its end: 4 gives slot 3,
	// then 8 gives slot 7, then 9 gives slot 8.
	hogFileSetFileListCount(h, 12); // re-sorts the free list
	EXPECT_EQ(hogFileAllocFileIndex(h), 3);
	EXPECT_EQ(hogFileAllocFileIndex(h), 7);
	EXPECT_EQ(hogFileAllocFileIndex(h), 8);
	// Eight slots were taken, two freed and three taken again, which leaves 9 in use.
	EXPECT_EQ(hogFileGetNumUsedFiles(h), 9);

	EXPECT_EQ(hogFileAllocEA(0, h), 0);
	EXPECT_EQ(hogFileAllocEA(1, h), 1);
	EXPECT_EQ(hogFileGetNumEAs(h), 4);
	EXPECT_EQ(hogFileGetNumUsedEAs(h), 2);
	EXPECT_EQ(hogFileGetEAIDInternal(h, 1), 1);
	// Slot 2 is in use but was never given an EA, and the answer for that is -1.
	EXPECT_EQ(hogFileGetEAIDInternal(h, 2), -1);
}

TEST_F(HogListTest, EntryNamesAndImages)
{
	for (int i = 0; i < 12; i++) {
		std::string name = "dir/File" + std::to_string(i) + ".txt";
		ASSERT_EQ(add(name.c_str(), std::string(i, 'x')), i);
	}
	int bare = hogFileAllocFileIndex(h); // no EA
	ASSERT_EQ(bare, 12);
	h->filelist[bare].header.size = 5;
	h->filelist[bare].header.offset = 999;
	// Slots 0 to 12 are in use, so 13 and 14 are free. Of the 14 EAs only the first 12 belong to
	// entries, because the bare slot has none.
	hogFileSetFileListCount(h, 15);
	hogFileSetEAListCount(h, 14);

	// An entry without an EA has no stored name, so one is made from its index, padded to eight
	// digits. Free slots and indices past the list give null.
	EXPECT_STREQ(hogFileGetFileName(h, 12), "autofiles/00000012.dat");
	EXPECT_STREQ(hogFileGetFileName(h, 3), "dir/File3.txt");
	EXPECT_EQ(hogFileGetFileName(h, 13), nullptr); // free slot
	EXPECT_EQ(hogFileGetFileName(h, 99), nullptr);
	EXPECT_EQ(hogFileFind(h, "DIR/file3.TXT"), 3);

	uint8_t *files = hogFileBuildFileListImage(h);
	uint8_t *eas = hogFileBuildEAListImage(h);
	std::string f((const char *)files, 15 * 32), e((const char *)eas, 14 * 16);
	// The two builders return buffers that the caller owns. They are freed only after their bytes
	// have been copied into the strings.
	hkFree(files);
	hkFree(eas);
	// A live slot of size 0 is stored with offset 0.
	EXPECT_EQ(f.substr(0, 32), le64(0) + le32(0) + le32(7) + le32(0) + le32(0) + le16(0xFFFE) + le16(0) + le32(0));
	// A slot without an EA is stored without the marker 0xFFFE: its last 16 bytes are zero. Its
	// timestamp word holds 0xFFFFFFFF, as nothing has set it since the slot was taken.
	EXPECT_EQ(f.substr(32 * 12, 32), le64(999) + le32(5) + le32(0xFFFFFFFF) + std::string(16, '\0'));
	for (int i : {13, 14})
		EXPECT_EQ(f.substr(32 * i, 32), std::string(8, '\0') + le32(0xFFFFFFFF) + std::string(20, '\0'));
	EXPECT_EQ(e.substr(16 * 2, 16), le32(2) + le32(0xFFFFFFFF) + le32(0) + le32(0));
	EXPECT_EQ(e.substr(16 * 13, 16), std::string(12, '\0') + le32(1));
}

TEST_F(HogListTest, SizesAndAccessorsOfCompressedAndPlainEntries)
{
	uint32_t sum = 0x12345678;
	// Two stored bytes that unpack to 100. The checksum is passed in and kept as it is, while the
	// plain entry below gets one computed from its data.
	ASSERT_EQ(hogFileAddFileDuringCreate(h, "packed", hkDupBytes("zz"), 2, 5, NULL, 0, 100, &sum), 0);
	ASSERT_EQ(add("plain", "abc"), 1);
	uint32_t unpacked = 0, packed = 0;
	hogFileGetSizes(h, 0, &unpacked, &packed);
	EXPECT_EQ(unpacked, 100u);
	EXPECT_EQ(packed, 2u);
	hogFileGetSizes(h, 1, &unpacked, &packed);
	EXPECT_EQ(unpacked, 3u);
	// A packed size of 0 says that the entry is stored plain. It does not mean that the entry is
	// empty.
	EXPECT_EQ(packed, 0u);
	EXPECT_TRUE(hogFileIsZipped(h, 0));
	EXPECT_FALSE(hogFileIsZipped(h, 1));
	EXPECT_EQ(hogFileGetFileChecksum(h, 0), 0x12345678u);
	// The MD5 of "abc" (RFC 1321), first four digest bytes little-endian.
	EXPECT_EQ(hogFileGetFileChecksum(h, 1), 0x98500190u);
	EXPECT_EQ(hogFileGetFileTimestamp(h, 0), 5u);
	EXPECT_EQ(hogFileGetFileSize(h, 7), 0u);
	EXPECT_FALSE(hogFileIsSpecialFile(h, 0));

	HkAssertRecorder rec;
	EXPECT_EQ(hogFileGetFileEntryReport(7, h), nullptr);
	// An entry queued for deletion is still in the list, but the reporting lookup and the name
	// lookup treat it as gone. hogFileGetFileEntry can still reach it with the arguments used
	// here. None of this raises an assert, which the recorder confirms at the end.
	h->filelist[1].queued_for_delete = 1;
	EXPECT_EQ(hogFileGetFileEntryReport(1, h), nullptr);
	EXPECT_NE(hogFileGetFileEntry(1, h, false, true), nullptr);
	EXPECT_EQ(hogFileGetFileName(h, 1), nullptr);
	EXPECT_EQ(rec.asserts(), 0);
}

TEST_F(HogListTest, BadNamesAreRefusedBeforeAnythingIsAdded)
{
	ASSERT_EQ(add("dir/Same.txt", "1"), 0);
	HkAssertRecorder rec;
	EXPECT_EQ(add("DIR/same.TXT", "2"), -1); // names ignore case
	// A name may have at most 1023 characters, so that it fits 1024 bytes with its closing zero:
	// 1024 is refused and 1023 is taken.
	EXPECT_EQ(add(std::string(1024, 'n').c_str(), "3"), -1);
	EXPECT_EQ(add(std::string(1023, 'n').c_str(), "4"), 1);
	// The refusals must not use anything up. Slots, EAs and DataList entries all count 2, the two
	// successful adds.
	EXPECT_EQ(hogFileGetNumUsedFiles(h), 2);
	EXPECT_EQ(hogFileGetNumUsedEAs(h), 2);
	EXPECT_EQ(dataListGetNumLiveEntries(&h->datalist), 2);
	EXPECT_EQ(rec.asserts(), 0);
}

TEST_F(HogListTest, NoAccessByNameRefusesLookups)
{
	HogFile *n = hogFileAlloc(1, HOG_NO_ACCESS_BY_NAME);
	hogEnterDataAccess(n);
	ASSERT_EQ(hogFileAddFileDuringCreate(n, "x", hkDupBytes("1"), 1, 0, NULL, 0, 0, NULL), 0);
	// The flag closes the way from name to index only. Going from index to name still works.
	EXPECT_STREQ(hogFileGetFileName(n, 0), "x");
	HkAssertRecorder rec;
	int index = 5;
	EXPECT_FALSE(hogFileLookupName(n, "x", &index));
	EXPECT_TRUE(rec.raised("!(handle->create_flags & HOG_NO_ACCESS_BY_NAME)"));
	hogLeaveDataAccess(n);
	hogFileDestroy(n, 1);
}

// The waits give data_access up while they sleep, so the thread that
// finishes the pending write can take it.
struct FinishArgs {
	HogFile *h;
	int index;
	const char *pendingName;
};

// Plays the thread that completes a pending operation. The pause lets the main thread reach its
// wait first. Entering data_access then succeeds only if the waiter has let go of it, otherwise
// both threads would stand still.
DWORD WINAPI finishPendingWrite(void *p)
{
	FinishArgs *a = (FinishArgs *)p;
	Sleep(50);
	hogEnterDataAccess(a->h);
	if (a->pendingName)
		stashRemoveInt(a->h->async_new_files, a->pendingName, NULL);
	else
		a->h->filelist[a->index].dirty_async = 0;
	hogLeaveDataAccess(a->h);
	return 0;
}

TEST_F(HogListTest, WaitsGiveUpDataAccessUntilThePendingWriteIsDone)
{
	ASSERT_EQ(add("x", "1"), 0);
	h->filelist[0].dirty_async = 1;
	FinishArgs args = {h, 0, NULL};
	HANDLE t = CreateThread(NULL, 0, finishPendingWrite, &args, 0, NULL);
	// Returns the entry once dirty_async is clear, marked as queued for deletion as asked by the
	// last argument. data_access is held once again afterwards, as the debug_count of 1 shows, so
	// the caller's own leave still matches.
	HogFileListEntry *e = hogFileWaitForFileData(h, 0, true, true);
	EXPECT_EQ(e, &h->filelist[0]);
	EXPECT_EQ(e->dirty_async, 0);
	EXPECT_EQ(e->queued_for_delete, 1);
	EXPECT_EQ(h->data_access.debug_count, 1);
	EXPECT_EQ(WaitForSingleObject(t, 5000), (DWORD)WAIT_OBJECT_0);
	CloseHandle(t);

	// A name with a queued asynchronous add is looked up once the add is done.
	h->async_new_files = stashTableCreateWithStringKeys(4, StashDefault);
	stashAddInt(h->async_new_files, "later", 1, false);
	FinishArgs added = {h, -1, "later"};
	t = CreateThread(NULL, 0, finishPendingWrite, &added, 0, NULL);
	// hogFileFindAndLockDA takes data_access itself and returns holding it. The fixture's hold is
	// therefore given up first, and the new one is what TearDown releases.
	hogLeaveDataAccess(h);
	// A name whose add is only queued already counts as existing. The helper thread then removes
	// the name without adding an entry, so the lookup waits, finds nothing and gives -1.
	EXPECT_TRUE(hogFileExistsNoChangeCheck(h, "later"));
	EXPECT_EQ(hogFileFindAndLockDA(h, "later"), -1); // returns holding data_access
	EXPECT_EQ(h->data_access.debug_count, 1);
	EXPECT_FALSE(hogFileExistsNoChangeCheck(h, "later"));
	EXPECT_EQ(WaitForSingleObject(t, 5000), (DWORD)WAIT_OBJECT_0);
	CloseHandle(t);
}

TEST(HogPathRedirect, FirstMatchingFolderIsReplaced)
{
	HkAssertRecorder rec;
	// Order matters because the first match wins: registered after "c:/game/", the narrower folder
	// would never be reached. Prefixes match without regard to case or the kind of slash, and what
	// follows the prefix is kept as written.
	hogAddPathRedirect("c:\\game\\piggs\\", "d:/mirror/piggs/");
	hogAddPathRedirect("c:/game/", "e:/other/");
	hogAddPathRedirect("c:/nofolder", "x/"); // refused: not a folder
	EXPECT_TRUE(rec.raised("strEndsWith(from, \"/\") && strEndsWith(to, \"/\")"));
	char out[MAX_PATH];
	struct Case {
		const char *in, *out;
	} cases[] = {
		{"C:/Game/piggs/data.hogg", "d:/mirror/piggs/data.hogg"},
		{"c:\\game\\bin.hogg", "e:/other/bin.hogg"},
		{"c:/nofolder/a.hogg", "c:/nofolder/a.hogg"},
		{"f:/game/piggs/a.hogg", "f:/game/piggs/a.hogg"},
	};
	for (const Case &c : cases)
		EXPECT_STREQ(hogApplyPathRedirects(c.in, out, sizeof(out)), c.out);
}

// ---- Space and figures ----------------------------------------------------------------------

TEST_F(HogListTest, ShouldDefragCountsWastedBytesAgainstTheThreshold)
{
	// Wasted bytes are the slack at the end plus 32 for each spare file slot and 16 for each spare
	// EA. A threshold of 0 stands for 102400, and reaching the threshold is enough: 102352 of
	// slack with one spare of each gives 102400 and asks for a defrag.
	struct Case {
		uint64_t slack;
		uint32_t extraSlots, extraEAs;
		uint64_t threshold;
		bool defrag;
	} cases[] = {
		{102399, 0, 0, 0, false},
		{102400, 0, 0, 0, true},
		{102399 - 32 - 16, 1, 1, 0, false},
		{102400 - 32 - 16, 1, 1, 0, true},
		{10, 0, 0, 10, true},
		{9, 0, 0, 10, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.slack);
		HogFile *t = hogFileAlloc(1, 0);
		hogEnterDataAccess(t);
		hogFileAddFileDuringCreate(t, "a", hkDupBytes(std::string(100, 'a')), 100, 0, NULL, 0, 0, NULL);
		hogFileAddFileDuringCreate(t, "b", hkDupBytes(std::string(50, 'b')), 50, 0, NULL, 0, 0, NULL);
		hogFileSetFileListCount(t, 2 + c.extraSlots);
		hogFileSetEAListCount(t, 2 + c.extraEAs);
		hogLeaveDataAccess(t);
		// Taken after both lists have their final length, because every slot pushes the start of
		// the data further back. The two entries then account for the 150 bytes.
		uint64_t start = hogDataStartPos(&t->header);
		t->archive_size = start + 150 + c.slack;
		uint64_t wasted = 0;
		EXPECT_EQ(hogFileShouldDefragEx(t, c.threshold, &wasted), c.defrag);
		EXPECT_EQ(wasted, c.slack + 32 * c.extraSlots + 16 * c.extraEAs);
		hogFileDestroy(t, 1);
	}
}

TEST_F(HogListTest, FreeSpaceFromTheListFindsOverlaps)
{
	// Entry 2 covers 120 to 130 and so lies inside entry 1, which covers 100 to 140. Entry 3 is
	// empty and takes no space, so it cannot overlap anything or split a free range.
	const struct {
		uint64_t offs;
		uint32_t size;
	} entries[] = {{0, 40}, {100, 40}, {120, 10}, {200, 0}, {300, 5}};
	const int n = (int)(sizeof(entries) / sizeof(entries[0]));
	for (int i = 0; i < n; i++)
		ASSERT_EQ(add(("e" + std::to_string(i)).c_str(), std::string(entries[i].size, 'e')), i);
	uint64_t start = hogDataStartPos(&h->header); // after the lists grew
	for (int i = 0; i < n; i++)
		h->filelist[i].header.offset = start + entries[i].offs;
	int *overlaps = NULL;
	EXPECT_FALSE(hogFileBuildFreeSpace(h, &overlaps));
	// The overlap is reported as a pair, the later entry before the one it runs into. The array is
	// made by the callee and destroyed here.
	ASSERT_EQ(ea32Size(&overlaps), 2);
	EXPECT_EQ(overlaps[0], 2);
	EXPECT_EQ(overlaps[1], 1);
	ea32Destroy(&overlaps);
	EXPECT_EQ(hogFileGetArchiveSizeInternal(h), start + 305);
	hogLeaveDataAccess(h);
	// The free ranges are 40 to 100 and 140 to 300, so the largest is 160 bytes. The call is made
	// without data_access.
	EXPECT_EQ(hogFileGetLargestFreeSpace(h), 160u);
	hogEnterDataAccess(h);
	// New space is found below the end; the range between 140 and 300 fits.
	EXPECT_EQ(hogFileAllocSpace(h, 60, start), start + 40);
	// 60 bytes have just filled the first gap exactly, so 100 bytes go to 140 and end at 240.
	// Freeing the 5 bytes at 300 then makes 240 the end of the archive, since the size follows the
	// last range in use.
	EXPECT_EQ(hogFileAllocSpace(h, 100, start), start + 140);
	hogFileFreeSpace(h, start + 300, 5);
	EXPECT_EQ(hogFileGetArchiveSizeInternal(h), start + 240);
}

TEST_F(HogListTest, AppendOnlyArchiveAllocatesAtTheEnd)
{
	HogFile *a = hogFileAlloc(1, HOG_APPEND_ONLY);
	hogEnterDataAccess(a);
	int i0 = hogFileAddFileDuringCreate(a, "x", hkDupBytes(std::string(1000, 'x')), 1000, 0, NULL, 0, 0, NULL);
	int i1 = hogFileAddFileDuringCreate(a, "y", hkDupBytes(std::string(10, 'y')), 10, 0, NULL, 0, 0, NULL);
	uint64_t start = hogDataStartPos(&a->header);
	a->filelist[i0].header.offset = start + 0;
	a->filelist[i1].header.offset = start + 1000;
	ASSERT_TRUE(hogFileBuildFreeSpace(a, NULL));
	// Leaves a hole of 1000 bytes at the start, large enough for the next request. An append-only
	// archive passes over it and hands out the end, 1000 + 10.
	hogFileFreeSpace(a, start, 1000);
	EXPECT_EQ(hogFileAllocSpace(a, 10, start), start + 1010);
	hogLeaveDataAccess(a);
	hogFileDestroy(a, 1);
}

TEST_F(HogListTest, InfoDumpLines)
{
	add("a", std::string(100, 'a'));
	uint32_t sum = 1;
	hogFileAddFileDuringCreate(h, "b", hkDupBytes(std::string(50, 'b')), 50, 0, NULL, 0, 1000, &sum);
	hogFileSetFileListCount(h, 4);
	hogFileSetEAListCount(h, 3);
	uint64_t start = hogDataStartPos(&h->header);
	h->filelist[0].header.offset = start;
	h->filelist[1].header.offset = start + 150; // a 50-byte gap
	h->archive_size = start + 200 + 2000;
	h->dl_journal_used = 2048;
	char *text = NULL;
	hogFileDumpInfoToEstr(h, &text);
	// Data start 65736 = 24 + 1024 + 0xFC00 + 4 * 32 + 3 * 16; required end
	// 65936; 2000 bytes of slack; wasted 2050 + 2 * 32 + 1 * 16 = 2130.
	ASSERT_EQ(start, 65736u);
	// Fragmentation is 50 of the 200 bytes between data start and required end, and slack is 2000
	// of 67936. The compressed entry counts with 1000 unpacked bytes and 50 stored ones, which
	// gives 1100 and 150. The 2130 wasted bytes stay below the default threshold, hence "No".
	std::string want = "HogFile Info:\n"
					   "  HogFile version: 10\n"
					   "  DataList Journal size: 2.00 KB/63.00 KB\n"
					   "  Number of Files: 2 (4)\n"
					   "  Number of EAs: 2 (3)\n"
					   "  Number of Names and HeaderData blocks: 2 (2)\n"
					   "  Internal fragmentation: 25.0% (50 bytes)\n"
					   "  Slack: 2.9% (1.95 KB)\n"
					   "  Archive header+journal size: 64.20 KB (65736)\n"
					   "  All files total uncompressed Size: 1.07 KB (1100)\n"
					   "  All files total on-disk Size: 150 bytes (150)\n"
					   "  Required file size: 64.39 KB (65936)\n"
					   "  Actual file size: 66.34 KB (67936)\n"
					   "  Should defrag: No (2.08 KB wasted)\n";
	// The text may still be null if nothing was written, and a std::string must not be built from
	// a null pointer.
	EXPECT_EQ(std::string(text ? text : ""), want);
	estrDestroy(&text);
}

TEST_F(HogListTest, InfoListingIsSortedByNameIgnoringCase)
{
	add("b/two", "22");
	add("A/one", "1");
	int bare = hogFileAllocFileIndex(h); // no EA: no name
	h->filelist[bare].header.size = 0;
	uint32_t sum = 0x12345678;
	hogFileAddFileDuringCreate(h, "c/three", hkDupBytes("333"), 3, 0, "H", 1, 30, &sum);
	// An offset above 32 bits shows that the listing prints the full 64-bit value.
	h->filelist[3].header.offset = 0xAB00000001ull;

	printfSetHook(capturePrint);
	gPrinted.clear();
	hogFileDumpInfo(h, 0, 0);
	// "A/one" has index 1 but is printed before "b/two", so the order comes from the names and
	// case does not count. The slot without a name goes last.
	EXPECT_EQ(gPrinted, "A/one\nb/two\nc/three\nNONAME\n");

	gPrinted.clear();
	hogFileDumpInfo(h, 2, 1);
	std::string info;
	char *text = NULL;
	hogFileDumpInfoToEstr(h, &text);
	info = text;
	estrDestroy(&text);
	ASSERT_EQ(gPrinted.compare(0, info.size(), info), 0);
	// The detailed listing begins with the same text as hogFileDumpInfoToEstr. Once that is cut
	// off, only the rows remain.
	std::string rows = gPrinted.substr(info.size());
	size_t third = rows.find("000002: ");
	ASSERT_NE(third, std::string::npos) << rows;
	std::string line = rows.substr(third, rows.find('\n', third) - third + 1);
	const std::string head = "000002: 0xAB00000001 H 12345678          3/        30 ";
	EXPECT_EQ(line.compare(0, head.size(), head), 0) << line;
	// Only the start and the end of the row are compared. The last 9 characters are a space, the 7
	// of the name and the newline.
	EXPECT_EQ(line.substr(line.size() - 9), " c/three\n") << line;
	EXPECT_EQ(rows.compare(0, 8, "000000: "), 0);

	gPrinted.clear();
	hogFileDumpInfo(h, 2, 2); // the info text only
	EXPECT_EQ(gPrinted, info);
	// The hook belongs to the process, so later output would still go to the capture if it stayed
	// set.
	printfSetHook(NULL);
}

TEST_F(HogTest, SkipMutexPeriodCatchesAChangeMadeElsewhere)
{
	std::string p = path("skip.hogg");
	HogFile *h = hogFileAlloc(1, 0);
	ASSERT_TRUE(hogFileWriteFresh(h, p.c_str()));
	h->archive_size = 1; // as a loaded archive
	// The version known at the last release is what a later check compares against, so it has to
	// match the semaphore before the period begins.
	h->version.value_on_last_release = hogVersionGet(h);

	hogFileSetSkipMutex(h, true);
	EXPECT_TRUE(hogFileGetCreateFlags(h) & HOG_SKIP_MUTEX);
	// The reference is still counted while the mutex is skipped, so acquire and unlock stay paired
	// and the count is 0 at the end.
	hogAcquireMutex(h);
	EXPECT_EQ(h->mutex.handle, nullptr); // counted, no named mutex
	hogFileUnlock(h);

	// Another process publishes a version meanwhile.
	HANDLE other = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, h->version.semaphore_name);
	ASSERT_NE(other, nullptr);
	ReleaseSemaphore(other, 1, NULL);
	CloseHandle(other);

	HkAssertRecorder rec;
	// Leaving the skipped period compares the semaphore with the remembered version. The step made
	// through the other handle shows up as a change and raises the assert, which the recorder
	// takes so that the test goes on.
	hogFileSetSkipMutex(h, false);
	EXPECT_TRUE(rec.raised("Semaphore modified while HOG_SKIP_MUTEX was set"));
	EXPECT_FALSE(hogFileGetCreateFlags(h) & HOG_SKIP_MUTEX);
	EXPECT_EQ(h->assert_if_semaphore_changed, 0);
	EXPECT_EQ(h->mutex.reference_count, 0);
	// Takes back the pretended size before the handle is destroyed, as no file was ever opened
	// through it.
	h->archive_size = 0;
	hogFileDestroy(h, 1);
}

// ---- The implementation limit ----------------------------------------------------------------

std::vector<std::vector<uint32_t>> sWarnings;
// Stands in for the default warning. The returned count becomes the new high that the next call
// reports as oldCount, so it has to be handed back.
U32 recordWarning(const char *name, U32 oldCount, U32 newCount)
{
	(void)name;
	sWarnings.push_back({oldCount, newCount});
	return newCount;
}

TEST_F(HogListTest, LimitWarningPassesFiftyMillionOncePerNewHigh)
{
	HkLateLinkOverride o("hogWarnImplementationLimitExceeded", hogWarnImplementationLimitExceeded, recordWarning);
	sWarnings.clear();
	// 1000 and 50000000 are silent, as the mark has to be passed. 50000001 warns with an old count
	// of 0, its repeat and the lower count are silent, 60000000 warns with 50000001 as the old
	// count, and 55000000 is below the new high.
	for (uint32_t count : {1000u, 50000000u, 50000001u, 50000001u, 50000000u, 60000000u, 55000000u})
		hogFileCheckImplementationLimit(h, count);
	EXPECT_EQ(sWarnings, (std::vector<std::vector<uint32_t>>{{0, 50000001}, {50000001, 60000000}}));
	EXPECT_EQ(h->warned_file_count, 60000000u);
	// The list resize asks first.
	hogFileSetFileListCount(h, 3);
	EXPECT_EQ(sWarnings.size(), 2u);
}

TEST(HogLimit, DefaultWarningIsADeferredError)
{
	HkAssertRecorder rec;
	EXPECT_EQ(hogWarnImplementationLimitExceeded("x.hogg", 0, 50000001), 50000001u);
	// The warning is held back when it is raised. This call delivers it, so the text can be looked
	// for only afterwards.
	ErrorOncePerFrame();
	EXPECT_EQ(rec.contains("Hog file has 50000001 files, limit is 100,000,000"), 1);
}

// ---- Reports ------------------------------------------------------------------------------------

TEST(HogReports, ErrorTextsAndCodes)
{
	HkAssertRecorder rec;
	// The code passed in is also the return value, so a caller can report and return in one
	// statement.
	EXPECT_EQ(hogShowError("Something failed", "a.hogg", 5, 0, "x/y.txt", 9), 5);
	EXPECT_EQ(hogShowError("Plain", NULL, 1, 0, NULL, -1), 1);
	EXPECT_EQ(rec.count(), 0); // level 0 only logs
	// Log lines are written by another thread. Without this wait the file could be read before
	// they have arrived.
	logWaitForQueueToEmpty();
	std::string log = hkReadWholeFile((kLogWriter->dir + "/hog_errors.log").c_str(), "");
	EXPECT_NE(log.find("Something failed: a.hogg: x/y.txt: 5 9 "), std::string::npos) << log;
	EXPECT_NE(log.find("Plain: "), std::string::npos);
	EXPECT_EQ(log.find("Plain: 1"), std::string::npos); // a code of 1 is not shown
}

std::string sContextSeen;
// Called while a report is being printed, the one moment at which the archive's name should be set
// as the thread's data context. It notes the context and prints nothing.
int noteValidationContext(const char *format, va_list args)
{
	(void)format;
	(void)args;
	sContextSeen = errorIsDuringDataValidation() ? errorGetValidationFilename() : "<none>";
	return 0;
}

// A printed report names the archive as the thread's data context while it
// is raised, and leaves the thread as it found it.
TEST(HogReports, AReportNamesTheArchiveOnlyWhileItIsRaised)
{
	// A context that the caller has already set wins over the archive's name, so the map stays
	// named while its archive fails to read. With neither a context nor an archive nothing is set.
	struct Case {
		const char *outer; // the thread's context before, or null
		const char *archive;
		const char *seen;
	} cases[] = {
		{NULL, "c:/game/piggs/data.hogg", "c:/game/piggs/data.hogg"},
		{"maps/zone.map", "c:/game/piggs/data.hogg", "maps/zone.map"},
		{NULL, NULL, "<none>"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.seen);
		if (c.outer)
			errorValidationPush(c.outer);
		sContextSeen.clear();
		printfSetHook(noteValidationContext);
		hogShowError("Read failed", c.archive, 3, 1, NULL, 0);
		printfSetHook(NULL);
		EXPECT_EQ(sContextSeen, c.seen);
		// The report must undo exactly what it set: popping too much would lose the caller's
		// context, popping too little would blame this archive for later errors.
		EXPECT_EQ(errorIsDuringDataValidation() != 0, c.outer != NULL);
		if (c.outer) {
			EXPECT_STREQ(errorGetValidationFilename(), c.outer);
			errorValidationPop();
		}
	}
}

} // namespace

// ---- An open archive: checked writes, journals, the queue, reads and changes ------------

namespace {

// An archive written fresh, then opened read-write as the reader will.
// The handle tool a failed write asks about the archive: recorded, not run.
std::vector<std::string> sHandleToolRuns;
// Takes the place of starting a process: the command line is kept for comparison and no tool runs.
int recordHandleTool(const SystemStartRequest *r)
{
	sHandleToolRuns.push_back(r->commandLine ? r->commandLine : "");
	return 1;
}

// open() builds an archive, writes it and opens it again for changes. The hooks are cleared before
// the handle is destroyed, so that pending work is not made to fail there, while the process-start
// hook stays until after that.
struct HogOpenTest : HogTest {
	HogFile *h = nullptr;
	std::string file;
	void SetUp() override
	{
		HogTest::SetUp();
		sHandleToolRuns.clear();
		systemSetStartHookForTest(recordHandleTool);
	}
	void open(const std::vector<std::pair<std::string, std::string>> &entries, uint32_t dl_journal = 0xFC00,
		uint32_t flags = HOG_NO_MUTEX)
	{
		// Allocated on the heap because TearDown destroys it with 1. HogTest's path() has the file
		// deleted later.
		h = (HogFile *)hkCalloc(1, sizeof(HogFile));
		hogFileInit(dl_journal, h, 1, 1, flags);
		hogEnterDataAccess(h);
		for (const auto &e : entries)
			hogFileAddFileDuringCreate(h, e.first.c_str(), hkDupBytes(e.second), (uint32_t)e.second.size(), 5, "hd", 2, 0,
				NULL);
		hogLeaveDataAccess(h);
		file = path("a.hogg");
		ASSERT_TRUE(hogFileWriteFresh(h, file.c_str()));
		h->file = x_fopen(file.c_str(), "r+b");
		ASSERT_TRUE(h->file);
		h->filemode = "r+b";
		hogEnterDataAccess(h);
		// The size and version are taken from what was just written, and the free ranges are built
		// from the file list. Later changes rely on all three to choose places that no entry uses.
		h->archive_size = (uint64_t)fileGetSize64(h->file);
		h->version.value_on_last_release = hogVersionGet(h);
		hogFileBuildFreeSpace(h, NULL);
		hogLeaveDataAccess(h);
	}
	void TearDown() override
	{
		hogSetWriteFailHookForTest(NULL);
		hogSetReadHookForTest(NULL);
		hogSetMemTestHookForTest(NULL);
		if (h)
			hogFileDestroy(h, 1);
		systemSetStartHookForTest(NULL);
		// The reports of failed writes: the log beside the data folders.
		std::string log = std::string(fileLogDir()) + "/hog_errors.log";
		DeleteFileA(log.c_str());
		RemoveDirectoryA(fileLogDir()); // only when nothing else is in it
		HogTest::TearDown();
	}
	// The whole file as another reader would see it. The stream is flushed first under file
	// access, since written bytes may still be in its buffer. Queued changes are not waited for,
	// so callers flush the queue before they look at results.
	std::string disk()
	{
		hogEnterFileAccess(h);
		x_fflush(h->file);
		hogLeaveFileAccess(h);
		return hkReadWholeFile(file.c_str());
	}
	std::string slot(const std::string &bytes, int index)
	{
		return bytes.substr((size_t)hogFileFileListPos(h) + 32 * index, 32);
	}
	// Finds the entry through the slot stored in the file and not through the handle, so it checks
	// the slot and the data together. An empty entry has offset 0 and is answered without reading
	// there.
	std::string entryOnDisk(int index)
	{
		std::string d = disk(), s = slot(d, index);
		uint64_t off = 0;
		uint32_t size = 0;
		memcpy(&off, s.data(), 8);
		memcpy(&size, s.data() + 8, 4);
		return size ? d.substr((size_t)off, size) : std::string();
	}
	// Replaces an entry's bytes under its present name, with timestamp 9 and, through the zeroed
	// struct, no header data. The bytes go in as a heap copy that is not freed here. A result of 0
	// means the change was accepted and queued, not that it is on disk.
	int update(int index, const std::string &data)
	{
		NewPigEntry e = {};
		e.fname = hogFileGetFileName(h, index);
		e.data = hkDupBytes(data);
		e.size = (uint32_t)data.size();
		e.timestamp = 9;
		return hogFileModifyUpdate(h, index, &e);
	}
	std::string extract(int index, bool *crc = NULL)
	{
		uint32_t n = 0;
		char *p = (char *)hogFileExtract(h, index, &n, crc);
		std::string s = p ? std::string(p, n) : std::string("<none>");
		hkFree(p);
		return s;
	}
};

std::vector<uint64_t> sWritePositions;
int sFailuresLeft;
// UINT64_MAX means that a write at any position may fail. Otherwise only the given position does.
uint64_t sFailAt = UINT64_MAX;
// Notes the position of each attempt, repeats included, and makes it fail while failures are left.
// With sFailuresLeft at 0 it is a plain recorder. Since a write is tried ten times, 10 makes one
// write fail for good.
bool failSomeWrites(HogFile *, uint64_t position, int)
{
	sWritePositions.push_back(position);
	if ((sFailAt == UINT64_MAX || position == sFailAt) && sFailuresLeft > 0) {
		sFailuresLeft--;
		return true;
	}
	return false;
}

std::vector<DWORD> sRetrySleeps;
void recordRetrySleep(DWORD ms) { sRetrySleeps.push_back(ms); }

int sAlerts;
std::string sAlertText;
// Counts only the retry alerts of failed writes, so that other alerts raised meanwhile do not
// disturb the figure.
void countAlerts(const char *key, int, int, const char *text, void *)
{
	if (!strcmp(key, "HOGG_WRITE_FAIL") && strstr(text, "Failed writing to file, retrying...  last error = ")) {
		sAlerts++;
		sAlertText = text;
	}
}

} // namespace

TEST_F(HogOpenTest, CheckedWritesRetryTenTimesFifteenMillisecondsApart)
{
	open({{"a.txt", "hello"}});
	alertsSetTestHook(countAlerts, NULL);
	hogSetRetrySleepHookForTest(recordRetrySleep);
	hogSetWriteFailHookForTest(failSomeWrites);
	struct Case {
		// Ten failures use up all attempts and give 2. After two failures the third attempt
		// succeeds, and the result is 0 with two alerts.
		int failures, result, alerts;
	} cases[] = {{10, 2, 10}, {2, 0, 2}, {0, 0, 0}};
	for (const Case &c : cases) {
		sFailuresLeft = c.failures;
		sFailAt = UINT64_MAX;
		sAlerts = 0;
		sRetrySleeps.clear();
		EXPECT_EQ(checkedWriteData(h, "xyz", 3, 2000), c.result) << c.failures;
		EXPECT_EQ(sAlerts, c.alerts) << c.failures;
		if (c.alerts) {
			// The alert names the archive and the log of the processes holding it.
			EXPECT_NE(sAlertText.find("\nAffected file: " + std::string(h->filename) + "\n"), std::string::npos)
				<< sAlertText;
			EXPECT_NE(sAlertText.find("hog_errors.log\n"), std::string::npos) << sAlertText;
			EXPECT_EQ(sHandleToolRuns.size(), (size_t)c.alerts);
			EXPECT_EQ(sHandleToolRuns.back(), "handle.exe \"" + std::string(h->filename) + "\"");
		}
		// Emptied for each case, because the count above is compared with the alerts of that case
		// alone.
		sHandleToolRuns.clear();
		// One 15 ms pause after every failed attempt, ten attempts at most.
		EXPECT_EQ(sRetrySleeps, std::vector<DWORD>(c.failures > 10 ? 10 : c.failures, 15)) << c.failures;
	}
	hogSetRetrySleepHookForTest(NULL);
	alertsSetTestHook(NULL, NULL);
	// Position 2000 is inside the DataList journal area, which begins at 24 + 1024 = 1048, so no
	// list or entry data is overwritten.
	EXPECT_EQ(disk().substr(2000, 3), "xyz");
	uint8_t back[3] = {};
	EXPECT_EQ(checkedReadData(h, 3, back, 2000), 0);
	EXPECT_EQ(memcmp(back, "xyz", 3), 0);
	// Starting at the last byte only one of the three can be read, and a short read is a failure
	// with code 2.
	EXPECT_EQ(checkedReadData(h, 3, back, (uint64_t)fileGetSize64(h->file) - 1), 2);
}

TEST_F(HogOpenTest, JournalRecordResetAndCheck)
{
	open({{"a.txt", "hello"}});
	// A record of 12 bytes: kind 1, file index 3 and 0xFFFFFFFF for "no EA".
	uint8_t del[12];
	hogPutU32(del, 1);
	hogPutU32(del + 4, 3);
	hogPutU32(del + 8, 0xFFFFFFFF);
	EXPECT_EQ(hogJournalJournal(12, h, del), 0);
	std::string d = disk();
	// On disk the record is framed by its size in front and the terminator 0xDEABAC05 behind, 4 +
	// 12 + 4 = 20 bytes starting right after the header.
	EXPECT_EQ(d.substr(24, 20), le32(12) + std::string((char *)del, 12) + le32(0xDEABAC05));
	EXPECT_TRUE(hogJournalCheck((const uint8_t *)d.data() + 24, h));

	// Reset: the terminator goes first, then the size and record.
	hogSetWriteFailHookForTest(failSomeWrites);
	sWritePositions.clear();
	sFailuresLeft = 0;
	EXPECT_EQ(hogJournalReset(h), 0);
	// The terminator is at 24 + 4 + 12 = 40. With it gone the record no longer passes the check,
	// so a reset that is cut off between the two writes leaves an ignored journal and not half a
	// record.
	EXPECT_EQ(sWritePositions, (std::vector<uint64_t>{40, 24}));
	EXPECT_EQ(disk().substr(24, 20), std::string(20, '\0'));
	sWritePositions.clear();
	// A second reset finds nothing in use, answers 1 and writes nothing.
	EXPECT_EQ(hogJournalReset(h), 1);
	EXPECT_TRUE(sWritePositions.empty());

	// The check: size 0 none, size + 4 above 1024 too large, a bad terminator ignored.
	struct Case {
		// The size word and the terminator take 8 bytes of the 1024, so 1016 is the largest record
		// that passes and 1017 is refused even with a good terminator.
		uint32_t size;
		bool terminated, result;
	} cases[] = {{0, true, false}, {1021, true, false}, {1017, true, false}, {1016, true, true}, {64, false, false},
		{64, true, true}};
	for (const Case &c : cases) {
		std::vector<uint8_t> area(1024 + 8, 0);
		hogPutU32(area.data(), c.size);
		if (c.size + 8 <= area.size())
			hogPutU32(area.data() + 4 + c.size, c.terminated ? 0xDEABAC05 : 0xDEABAC04);
		EXPECT_EQ(hogJournalCheck(area.data(), h), c.result) << c.size;
	}
}

TEST_F(HogOpenTest, ReplayIsIdempotentAndRefusesOutOfRangeIndices)
{
	open({{"a.txt", "hello"}, {"b.txt", "world"}});
	HogOpAddOrUpdate rec = {};
	std::vector<uint8_t> area(1024, 0);
	// The record starts behind the size word, and the offsets below count from here. The
	// terminator therefore stands at r + 64.
	uint8_t *r = area.data() + 4;
	hogPutU32(area.data(), 64);
	hogPutU32(r, 2);
	hogPutU32(r + 8, 1);             // file index
	hogPutU32(r + 12, 5);            // size
	hogPutU32(r + 16, 77);           // timestamp
	hogPutU16(r + 24, 0xFFFE);       // EA marker
	hogPutU32(r + 28, 1);            // EA id
	hogPutU32(r + 32, 0x12345678);   // checksum
	hogPutU64(r + 40, 0x10000);      // offset
	hogPutU32(r + 48, 0);            // unpacked
	hogPutU32(r + 52, 3);            // name id
	hogPutU32(r + 56, 4);            // header-data id
	hogPutU32(r + 64, 0xDEABAC05);
	(void)rec;
	ASSERT_TRUE(hogJournalCheck(area.data(), h));
	EXPECT_EQ(hogJournalReplay(h, area.data()), 0);
	std::string once = disk();
	EXPECT_EQ(slot(once, 1), le64(0x10000) + le32(5) + le32(77) + le32(0x12345678) + le32(0) + le16(0xFFFE) +
			le16(0) + le32(1));
	EXPECT_EQ(once.substr((size_t)hogFileEAListPos(h) + 16, 16), le32(3) + le32(4) + le32(0) + le32(0));
	// 72 bytes cover the size word, the 64 bytes of the record and the terminator.
	EXPECT_EQ(once.substr(24, 72), std::string(72, '\0')) << "replay ends with a reset";
	// The record holds final values and no differences, so carrying it out again gives the same
	// file. A replay that was interrupted can simply be started over.
	EXPECT_EQ(hogJournalReplay(h, area.data()), 0);
	EXPECT_TRUE(disk() == once);

	// Indices past the lists are refused and nothing is written.
	struct Case {
		// index_at is the offset of the index under test within the record. Kinds 3 and 9 carry
		// the harmless index 0 and are refused for their kind.
		uint32_t kind, size, index_at, index;
	} cases[] = {{2, 64, 8, 0xFFFFFFF0}, {2, 64, 28, 0xFFFFFFF0}, {1, 12, 4, 0xFFFFFFF0}, {1, 12, 8, 0xFFFFFFF0},
		{4, 32, 8, 0xFFFFFFF0}, {3, 12, 4, 0}, {9, 12, 4, 0}};
	for (const Case &c : cases) {
		std::vector<uint8_t> a(1024, 0);
		hogPutU32(a.data(), c.size);
		hogPutU32(a.data() + 4, c.kind);
		// Gives a kind 1 record "no EA", so that its file index is the only bad value. In the case
		// that tests the EA index itself the line further down overwrites this.
		if (c.kind == 1)
			hogPutU32(a.data() + 12, 0xFFFFFFFF);
		if (c.kind == 2)
			hogPutU16(a.data() + 4 + 24, 0xFFFE); // an entry with an EA
		hogPutU32(a.data() + 4 + c.index_at, c.index);
		hogPutU32(a.data() + 4 + c.size, 0xDEABAC05);
		EXPECT_EQ(hogJournalReplay(h, a.data()), 1) << c.kind << " " << c.index_at;
		EXPECT_TRUE(disk() == once) << c.kind << " " << c.index_at;
		// Clears what the refused record left in the handle, so the next case begins with an
		// unused journal.
		h->op_journal_used = 0;
	}
	h->read_only = 1;
	EXPECT_EQ(hogJournalReplay(h, area.data()), 7);
	h->read_only = 0;
}

TEST_F(HogOpenTest, DataListDiffWritesTheDiffThenFourHeaderWords)
{
	open({{"a.txt", "hello"}});
	hogSetWriteFailHookForTest(failSomeWrites);
	sWritePositions.clear();
	sFailuresLeft = 0;
	HogFileMod mod = {};
	mod.type = HFM_DATALISTDIFF;
	uint64_t dl = hogFileDLJournalPos(h);
	mod.datalistdiff.dl_journal_pos = dl;
	mod.datalistdiff.size = 6;
	// The journal begins with three words, 12 bytes, and 10 bytes of diffs are taken to be there
	// already. The new 6 bytes go behind them and bring the used size to 16.
	mod.datalistdiff.write_pos = dl + 12 + 10;
	mod.datalistdiff.newsize = 16;
	mod.datalistdiff.data = (void *)"\x02\x07\0\0\0!";
	EXPECT_EQ(hogFileModifyDoDataListDiff(&mod, h), 0);
	// The diff goes in before any header word that counts it, so an interruption leaves bytes that
	// nobody refers to. The first word is written twice, on either side of the size at dl + 4, and
	// ends as 0. The word at dl + 8 comes last.
	EXPECT_EQ(sWritePositions, (std::vector<uint64_t>{dl + 22, dl, dl + 4, dl, dl + 8}));
	std::string d = disk();
	EXPECT_EQ(d.substr((size_t)dl, 12), le32(0) + le32(16) + le32(16));
	EXPECT_EQ(d.substr((size_t)dl + 22, 6), std::string("\x02\x07\0\0\0!", 6));
	// A failing diff write gives step 1, a failing header word step 2.
	sFailuresLeft = 10;
	sFailAt = dl + 22;
	// The code is 16 times the result of the failed write, which is 2, plus the number of the
	// step: 33 for the diff and 34 for a header word.
	EXPECT_EQ(hogFileModifyDoDataListDiff(&mod, h), 16 * 2 + 1);
	sFailuresLeft = 10;
	sFailAt = dl + 4;
	EXPECT_EQ(hogFileModifyDoDataListDiff(&mod, h), 16 * 2 + 2);
	sFailAt = UINT64_MAX;
	EXPECT_EQ(hogDLJournalReset(NULL, h), 0);
	EXPECT_EQ(disk().substr((size_t)dl, 12), std::string(12, '\0'));
}

TEST_F(HogOpenTest, AFailedAddIsReportedOnceByTheFlush)
{
	open({{"a.txt", "hello"}});
	bool saved = no_assert_on_hogg_write;
	// Lets the failed write come back as a code without an assert. The setting is global, hence
	// the saved value.
	no_assert_on_hogg_write = true;
	hogSetWriteFailHookForTest(failSomeWrites);
	sFailuresLeft = 10;
	sFailAt = 0x40000;
	// The queued change gives this reference back when it is done, also when it fails. That is why
	// there is no unlock here and the count is 0 after the flush.
	hogAcquireMutex(h);
	HogFileMod *mod = hogAllocMod();
	mod->type = HFM_ADD;
	mod->addOrUpdate.rec.file_index = 0;
	mod->addOrUpdate.rec.size = 4;
	mod->addOrUpdate.rec.offset = 0x40000;
	mod->addOrUpdate.data = hkDupBytes("abcd");
	hogFileAddMod(mod, h, 4);
	// 530 = 16 * 33 + 2, where 33 = 16 * 2 + 1 stands for a failed write in step 1. The flush
	// hands the stored error out once and clears it, so the second flush gives 0.
	EXPECT_EQ(hogFileModifyFlush(h), 530);
	EXPECT_EQ(hogFileModifyFlush(h), 0);
	EXPECT_EQ(h->mutex.reference_count, 0);
	sFailAt = UINT64_MAX;
	no_assert_on_hogg_write = saved;
}

namespace {
struct UpdateArgs {
	HogOpenTest *t;
	int index;
	const char *data;
	HANDLE go, done;
};
DWORD WINAPI updateOnThread(void *p)
{
	UpdateArgs *a = (UpdateArgs *)p;
	WaitForSingleObject(a->go, INFINITE);
	a->t->update(a->index, a->data);
	SetEvent(a->done);
	return 0;
}
} // namespace

TEST_F(HogOpenTest, ChangesFromTwoThreadsAreWrittenInQueueOrder)
{
	open({{"a.txt", "hello"}});
	int saved = delay_hog_loading;
	delay_hog_loading = 20; // the queue fills while the first change is carried out
	hogSetWriteFailHookForTest(failSomeWrites);
	sWritePositions.clear();
	sFailuresLeft = 0;
	HANDLE go1 = CreateEventA(NULL, TRUE, FALSE, NULL), go2 = CreateEventA(NULL, TRUE, FALSE, NULL);
	HANDLE d1 = CreateEventA(NULL, TRUE, FALSE, NULL), d2 = CreateEventA(NULL, TRUE, FALSE, NULL);
	UpdateArgs a1 = {this, 0, "first!", go1, d1}, a2 = {this, 0, "second, longer", go2, d2};
	HANDLE t1 = CreateThread(NULL, 0, updateOnThread, &a1, 0, NULL);
	HANDLE t2 = CreateThread(NULL, 0, updateOnThread, &a2, 0, NULL);
	SetEvent(go1);
	// The second update starts only after the first has been queued, which fixes the order of the
	// queue although two threads are involved.
	WaitForSingleObject(d1, 5000);
	// The handle shows the new offset as soon as the change is queued, before the bytes have
	// reached the disk. That allows both places to be noted here and looked up among the writes
	// later.
	uint64_t firstOffset = hogFileGetOffset(h, 0);
	SetEvent(go2);
	WaitForSingleObject(d2, 5000);
	uint64_t secondOffset = hogFileGetOffset(h, 0);
	EXPECT_EQ(hogFileModifyFlush(h), 0);
	delay_hog_loading = saved;
	auto at = [&](uint64_t p) {
		for (size_t i = 0; i < sWritePositions.size(); i++)
			if (sWritePositions[i] == p)
				return (int)i;
		return -1;
	};
	ASSERT_GE(at(firstOffset), 0);
	EXPECT_LT(at(firstOffset), at(secondOffset));
	EXPECT_EQ(entryOnDisk(0), "second, longer");
	EXPECT_EQ(extract(0), "second, longer");
	for (HANDLE x : {t1, t2, go1, go2, d1, d2})
		CloseHandle(x);
}

TEST_F(HogOpenTest, ThrottleWaitsWhileTheQueueIsOverItsLimit)
{
	open({{"a.txt", "hello"}});
	int saved = delay_hog_loading;
	delay_hog_loading = 50; // slow enough that the eight queue faster than the thread drains them, even under load
	hogSetMaxOperationCount(3);
	for (int i = 0; i < 8; i++) {
		// Each pair queues one small operation: the reference is not given back at once but by the
		// queue.
		hogAcquireMutex(h);
		hogAsyncReleaseMutex(h, false);
	}
	EXPECT_GT(h->mod_list_count, 3u);
	// Blocks the caller until the queue is within its limit. It does not empty the queue, so up to
	// three operations may remain.
	hogFileModifyCheckForFlush(h);
	EXPECT_LE(h->mod_list_count, 3u);
	// With a limit of 0 no flush is asked for on account of the number of operations.
	hogSetMaxOperationCount(0);
	EXPECT_FALSE(hogFileNeedsToFlush(h));
	hogSetMaxOperationCount(32700);
	hogSetMaxBufferSize(200, 0);
	for (int i = 0; i < 4; i++) {
		hogAcquireMutex(h);
		hogAsyncReleaseMutex(h, false);
	}
	hogFileModifyCheckForFlush(h);
	EXPECT_LE(hogFileGetQueuedModSize(h), 200u);
	// These limits take no handle and hold for the whole process, so they are raised again for the
	// tests that follow.
	hogSetMaxBufferSize(0x10000000, 0);
	EXPECT_EQ(hogFileModifyFlush(h), 0);
	delay_hog_loading = saved;
	EXPECT_EQ(hogTotalPendingOperationCount(), 0);
}

TEST_F(HogOpenTest, ExtractionOfEmptyPlainAndUpdatedEntries)
{
	open({{"empty.txt", ""}, {"a.txt", "hello"}});
	int empty = hogFileFind(h, "empty.txt"), a = hogFileFind(h, "a.txt");
	uint32_t n = 99;
	bool crc = false;
	char *p = (char *)hogFileExtract(h, empty, &n, &crc);
	// An empty entry gives a real buffer with a closing zero byte, which the caller has to free.
	// Null is kept for entries that cannot be read.
	ASSERT_TRUE(p);
	EXPECT_EQ(p[0], 0);
	EXPECT_EQ(n, 0u);
	EXPECT_TRUE(crc);
	hkFree(p);
	EXPECT_EQ(extract(a, &crc), "hello");
	EXPECT_TRUE(crc);
	EXPECT_TRUE(hogFileVerifyFileCRC(h, a));
	char part[3] = {};
	EXPECT_EQ(hogFileExtractBytes(h, a, part, 1, 3), 3u);
	EXPECT_EQ(std::string(part, 3), "ell");
	// The entry has 5 bytes, so from offset 3 only 2 are left of the 10 asked for.
	EXPECT_EQ(hogFileExtractBytes(h, a, part, 3, 10), 2u) << "a range is cut at the end";
	// An update still queued is waited for.
	int saved = delay_hog_loading;
	delay_hog_loading = 50;
	EXPECT_EQ(update(a, "new bytes"), 0);
	// The update is still on its way to the disk because of the delay. The read must wait for it,
	// or it would return the old bytes or a range not yet written.
	EXPECT_EQ(extract(a, &crc), "new bytes");
	EXPECT_TRUE(crc);
	delay_hog_loading = saved;
	// Stored bytes of a plain entry: none, without a report.
	gPrinted.clear();
	printfSetHook(capturePrint);
	n = 7;
	EXPECT_EQ(hogFileExtractCompressed(h, a, &n), nullptr);
	EXPECT_EQ(n, 0u);
	EXPECT_EQ(extract(12345), "<none>");
	printfSetHook(NULL);
	EXPECT_EQ(gPrinted, "");
	EXPECT_EQ(hogFileModifyFlush(h), 0);
	EXPECT_EQ(h->mutex.reference_count, 0);
}

namespace {
// Read n (from 1) of an entry's bytes: corrupt it, or change what an
// earlier read returned.
int sReadNo;
int sCorruptReads; // reads 1..sCorruptReads get their first byte flipped
int sThirdRead;    // on the third read: 1 mend the second buffer, 2 spoil it differently
void *sSecondBuffer;
// Runs on the bytes of each read. Flipping the same bit twice restores it, which is how the third
// read can mend the second buffer. That buffer is remembered by address and is touched only during
// the third read.
void readFaults(HogFile *, void *buffer, uint32_t, uint64_t)
{
	sReadNo++;
	if (sReadNo == 2)
		sSecondBuffer = buffer;
	if (sReadNo <= sCorruptReads)
		((uint8_t *)buffer)[0] ^= 0x40;
	if (sReadNo == 3 && sThirdRead == 1)
		((uint8_t *)sSecondBuffer)[0] ^= 0x40;
	if (sReadNo == 3 && sThirdRead == 2)
		((uint8_t *)sSecondBuffer)[1] ^= 0x01;
}
// Replaces the memory test and reports no fault, so that the outcome depends on the read faults
// alone.
int soundMemory(void *, size_t) { return 0; }
} // namespace

TEST_F(HogOpenTest, ChecksumDiagnosticsTellDiskFromMemory)
{
	open({{"a.txt", "hello world"}});
	int a = hogFileFind(h, "a.txt");
	hogSetMemTestHookForTest(soundMemory);
	hogSetReadHookForTest(readFaults);
	struct Case {
		// Code 17 comes from a bad first read and a good second one. In 18 and 19 the first two
		// agree, but the second buffer then changes in memory: back to the right bytes, or to
		// other wrong ones. In 20 three reads agree on the same wrong bytes, which points to the
		// disk.
		int corrupt, third;
		const char *code;
		const char *text;
	} cases[] = {
		{1, 0, "17", "Disk read error - two repeated reads returned different results."},
		{2, 1, "18", "Memory inconsistency #2 detected.  Most likely cause is bad RAM."},
		{2, 2, "19", "Memory inconsistency #3 detected.  Most likely cause is bad RAM."},
		{3, 0, "20", "File read from disk has bad CRC.  Verifying Files in the launcher may fix this issue."},
	};
	printfSetHook(capturePrint);
	for (const Case &c : cases) {
		sReadNo = 0;
		sCorruptReads = c.corrupt;
		sThirdRead = c.third;
		gPrinted.clear();
		bool crc = true;
		uint32_t n = 0;
		char *p = (char *)hogFileExtract(h, a, &n, &crc);
		EXPECT_FALSE(crc) << c.code;
		// The bytes are returned although their checksum is wrong. A caller has to look at the crc
		// flag, as the pointer alone does not tell.
		EXPECT_TRUE(p) << c.code;
		hkFree(p);
		EXPECT_NE(gPrinted.find(std::string(c.text) + ": " + file + ": a.txt: " + c.code + " "), std::string::npos)
			<< gPrinted;
	}
	printfSetHook(NULL);
	hogSetReadHookForTest(NULL);
	EXPECT_EQ(hogFileModifyFlush(h), 0);
}

namespace {
struct ReadArgs {
	HogOpenTest *t;
	int index;
	std::string got;
};
HANDLE sBothIn;
volatile LONG sReadersIn;
// Holds the first read inside the hook until the second one arrives, so that the two overlap and
// each needs a file of its own. The limit of 3 seconds keeps the test from hanging when the second
// does not come.
void holdUntilBothRead(HogFile *, void *, uint32_t, uint64_t)
{
	if (InterlockedIncrement(&sReadersIn) == 2)
		SetEvent(sBothIn);
	WaitForSingleObject(sBothIn, 3000);
}
DWORD WINAPI extractOnThread(void *p)
{
	ReadArgs *a = (ReadArgs *)p;
	a->got = a->t->extract(a->index);
	return 0;
}
} // namespace

TEST_F(HogOpenTest, MultipleReadsUseTwoFilesFromTwoThreads)
{
	open({{"a.txt", "hello"}, {"b.txt", "other bytes"}});
	h->create_flags |= HOG_MULTIPLE_READS;
	sBothIn = CreateEventA(NULL, TRUE, FALSE, NULL);
	sReadersIn = 0;
	hogSetReadHookForTest(holdUntilBothRead);
	ReadArgs r1 = {this, hogFileFind(h, "a.txt"), ""}, r2 = {this, hogFileFind(h, "b.txt"), ""};
	HANDLE t1 = CreateThread(NULL, 0, extractOnThread, &r1, 0, NULL);
	HANDLE t2 = CreateThread(NULL, 0, extractOnThread, &r2, 0, NULL);
	WaitForSingleObject(t1, 10000);
	WaitForSingleObject(t2, 10000);
	hogSetReadHookForTest(NULL);
	EXPECT_EQ(r1.got, "hello");
	EXPECT_EQ(r2.got, "other bytes");
	EXPECT_EQ(WaitForSingleObject(sBothIn, 0), WAIT_OBJECT_0) << "the two reads ran at once";
	EXPECT_EQ(eaSize(&h->extra_read_files), 2);
	EXPECT_EQ(hogFileModifyFlush(h), 0);
	// Set directly on the open handle above, the flag is taken off again before the fixture
	// destroys it.
	h->create_flags &= ~HOG_MULTIPLE_READS;
	for (HANDLE x : {t1, t2, sBothIn})
		CloseHandle(x);
}

namespace {
struct BurstArgs {
	HogOpenTest *t;
	int a, b;
	int bad;
};
// Reads two entries in turn while the main thread keeps changing one of them. Each old or new
// content is fine, but a mixture of them counts as bad. Each thread counts in its own struct, so
// no lock is needed.
DWORD WINAPI readBurst(void *p)
{
	BurstArgs *r = (BurstArgs *)p;
	for (int i = 0; i < 200; i++) {
		std::string got = r->t->extract(i % 2 ? r->a : r->b);
		if (got != "hello" && got != "world" && got != "again!")
			r->bad++;
	}
	return 0;
}
} // namespace

// Reads end by giving their mutex reference back through the queue, many
// of them while the thread still holds a finished change: every reference
// is released once, and the named mutex is free after the flush.
TEST_F(HogOpenTest, ABurstOfReadsGivesBackEveryReference)
{
	// Flags of 0 replace the default HOG_NO_MUTEX, so the named mutex really is taken and released
	// here.
	open({{"a.txt", "hello"}, {"b.txt", "world"}}, 0xFC00, 0);
	int a = hogFileFind(h, "a.txt"), b = hogFileFind(h, "b.txt");
	// Taken before any work is queued, as the level to which the pool has to return.
	int mods = hogPoolAllocationCount(0);
	BurstArgs r1 = {this, a, b, 0}, r2 = {this, b, a, 0};
	HANDLE t1 = CreateThread(NULL, 0, readBurst, &r1, 0, NULL);
	HANDLE t2 = CreateThread(NULL, 0, readBurst, &r2, 0, NULL);
	// The last pass has i = 19, which is odd, so "world" is the content that must remain.
	for (int i = 0; i < 20; i++)
		EXPECT_EQ(update(b, i % 2 ? "world" : "again!"), 0);
	for (int i = 0; i < 100; i++)
		EXPECT_EQ(extract(a), "hello");
	WaitForSingleObject(t1, 60000);
	WaitForSingleObject(t2, 60000);
	EXPECT_EQ(r1.bad + r2.bad, 0);
	EXPECT_EQ(hogFileModifyFlush(h), 0);
	EXPECT_EQ(h->mutex.reference_count, 0);
	EXPECT_EQ(h->mutex.handle, nullptr);
	EXPECT_EQ(h->async_operation_count, 0);
	EXPECT_EQ(h->covered_releases, 0u);
	EXPECT_EQ(hogTotalPendingOperationCount(), 0);
	EXPECT_EQ(hogPoolAllocationCount(0), mods) << "every queued change went back to its pool";
	EXPECT_EQ(extract(b), "world");
	EXPECT_EQ(entryOnDisk(b), "world");
	EXPECT_EQ(hogFileModifyFlush(h), 0);
	// Gets the archive's mutex by its name, the way another user of the archive would, to show
	// that it is free.
	ThreadAgnosticMutex *m = threadAgnosticMutexCreate(h->mutex.name);
	ASSERT_NE(m, nullptr);
	threadAgnosticMutexDestroy(m);
	for (HANDLE x : {t1, t2})
		CloseHandle(x);
}

namespace {
std::vector<std::string> sReadContexts;
// Runs while an entry is being read and notes which name the thread carries at that moment.
void noteReadContext(HogFile *, void *, uint32_t, uint64_t)
{
	sReadContexts.push_back(errorIsDuringDataValidation() ? errorGetValidationFilename() : "<none>");
}
} // namespace

// While an entry's bytes are read the thread's data context is the entry's
// name, so that a crash in the read names it; afterwards it is gone.
TEST_F(HogOpenTest, AReadNamesItsEntryAsTheThreadsDataContext)
{
	open({{"maps/zone.map", "zone bytes"}, {"texts/b.txt", "other"}});
	sReadContexts.clear();
	hogSetReadHookForTest(noteReadContext);
	EXPECT_EQ(extract(hogFileFind(h, "texts/b.txt")), "other");
	char part[4] = {};
	EXPECT_EQ(hogFileExtractBytes(h, hogFileFind(h, "maps/zone.map"), part, 5, 4), 4u);
	hogSetReadHookForTest(NULL);
	EXPECT_EQ(sReadContexts, (std::vector<std::string>{"texts/b.txt", "maps/zone.map"}));
	EXPECT_FALSE(errorIsDuringDataValidation());
	EXPECT_EQ(hogFileModifyFlush(h), 0);
}

namespace {
// The start index allows searching behind an earlier write, which is needed because position 24 is
// written both for the record and for the reset. A from of -1 turns into a huge number, the loop
// does not run and the answer is -1 again.
int indexOfWrite(uint64_t position, size_t from = 0)
{
	for (size_t i = from; i < sWritePositions.size(); i++)
		if (sWritePositions[i] == position)
			return (int)i;
	return -1;
}

// The archive closed and opened again from disk (the op journal replayed).
HogFile *reopenArchive(HogFile **h, const std::string &file)
{
	hogFileDestroy(*h, 1);
	// Starts at -1 so that a successful open has to set the code to 0 itself.
	int code = -1;
	*h = hogFileReadEx(file.c_str(), NULL, 1, &code, HOG_NO_MUTEX, 0);
	EXPECT_EQ(code, 0);
	return *h;
}
} // namespace

// A move copies the bytes, journals, points the slot at the copy and resets
// the journal, in that order; a failed step is reported with its code, and
// the archive opens whole afterwards: at the old bytes when the copy
// failed, at the new ones (the journal replayed) when the slot write did.
TEST_F(HogOpenTest, AMoveCopiesJournalsAndPointsTheSlotInThatOrder)
{
	struct Case {
		const char *failing; // the write that fails ten times, or null
		// The codes are built as 16 * (16 * 2 + step) + 4. A failed copy is step 2 and gives 548,
		// a failed slot write is step 4 and gives 580.
		int code;
		bool moved_on_disk;
	} cases[] = {{NULL, 0, true}, {"data", 16 * (16 * 2 + 2) + 4, false}, {"slot", 16 * (16 * 2 + 4) + 4, true}};
	bool saved = no_assert_on_hogg_write;
	no_assert_on_hogg_write = true;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.failing ? c.failing : "none");
		open({{"a.txt", "hello"}, {"b.txt", "world"}});
		int a = hogFileFind(h, "a.txt");
		uint64_t old_offset = hogFileGetOffset(h, a);
		uint64_t slot = hogFileFileListPos(h) + 32ull * a;
		uint64_t end = h->archive_size + 4096;
		hogSetWriteFailHookForTest(failSomeWrites);
		sWritePositions.clear();
		sFailuresLeft = 0;
		sFailAt = UINT64_MAX;
		hogEnterDataAccess(h);
		uint64_t new_offset = 0;
		if (c.failing) {
			// The copy's place is the first free one at or above end.
			uint64_t probe = hogFileAllocSpace(h, 5, end);
			hogFileFreeSpace(h, probe, 5);
			sFailuresLeft = 10;
			sFailAt = strcmp(c.failing, "data") ? slot : probe;
		}
		// The move is only queued here, so it succeeds even when a write will fail. The failure
		// comes out of the flush.
		EXPECT_EQ(hogFileMoveFile(h, a, end), 0);
		new_offset = hogFileGetOffset(h, a);
		hogLeaveDataAccess(h);
		EXPECT_GE(new_offset, end);
		EXPECT_EQ(hogFileModifyFlush(h), c.code);
		hogSetWriteFailHookForTest(NULL);
		if (!c.failing) {
			// Each search starts at the write found before it, so the three positions are found in
			// sequence and not at some earlier use of the same place.
			int data = indexOfWrite(new_offset), journal = indexOfWrite(24, data), at = indexOfWrite(slot, journal);
			ASSERT_GE(data, 0);
			EXPECT_GT(journal, data);
			EXPECT_GT(at, journal);
			EXPECT_EQ(sWritePositions.back(), 24u) << "the journal reset comes last";
			EXPECT_EQ(entryOnDisk(a), "hello");
			EXPECT_EQ(extract(a), "hello");
		}
		if (c.failing && !strcmp(c.failing, "slot")) {
			// The journal still holds the move: size, kind, a zero word,
			// index, size, both offsets, the terminator.
			std::string j = disk().substr(24, 40);
			// The record counts 4 + 4 + 4 + 4 + 8 + 8 = 32 bytes, and with the size word and the
			// terminator it fills the 40 bytes read above. Holding both offsets and the index, it
			// is enough to finish the move at the next open.
			EXPECT_EQ(j, le32(32) + le32(4) + le32(0) + le32((uint32_t)a) + le32(5) + le64(old_offset) +
					le64(new_offset) + le32(0xDEABAC05));
		}
		sFailAt = UINT64_MAX;
		ASSERT_TRUE(reopenArchive(&h, file));
		int again = hogFileFind(h, "a.txt");
		EXPECT_EQ(hogFileGetOffset(h, again), c.moved_on_disk ? new_offset : old_offset);
		EXPECT_EQ(extract(again), "hello");
		EXPECT_EQ(extract(hogFileFind(h, "b.txt")), "world");
		// open() stores a new handle in h on the next pass, so this one is destroyed here. The
		// null keeps TearDown from destroying it a second time.
		hogFileDestroy(h, 1);
		h = nullptr;
	}
	no_assert_on_hogg_write = saved;
}

// Growing the lists writes the new EA list at its new place first, then
// journals, blanks the file slots over the old EA list and writes the two
// list sizes into the header. A failed header write leaves the journal,
// and the next open finishes the resize from it.
TEST_F(HogOpenTest, AListResizeWritesTheEAListFirstAndIsFinishedFromItsJournal)
{
	for (bool failHeader : {false, true}) {
		SCOPED_TRACE(failHeader);
		bool saved = no_assert_on_hogg_write;
		no_assert_on_hogg_write = true;
		open({{"a.txt", "hello"}, {"b.txt", "world"}});
		uint64_t old_ea = hogFileEAListPos(h);
		uint32_t old_files = hogFileGetNumFiles(h);
		hogSetWriteFailHookForTest(failSomeWrites);
		sWritePositions.clear();
		sFailuresLeft = failHeader ? 10 : 0;
		// Byte 8 of the file is where the header keeps the two list sizes, after the flag, the
		// version and the operation journal size.
		sFailAt = failHeader ? 8 : UINT64_MAX;
		hogEnterDataAccess(h);
		EXPECT_EQ(hogFileGrowFileAndEAList(h), 0);
		uint64_t new_ea = hogFileEAListPos(h);
		uint32_t slots = hogFileGetNumFiles(h), eas = (uint32_t)hogFileGetNumEAs(h);
		hogLeaveDataAccess(h);
		EXPECT_GT(slots, old_files);
		// The EA list follows the file list directly, so a longer file list covers the place of
		// the old EA list. That is why the EAs must be at their new place before the slots there
		// are blanked.
		EXPECT_EQ(new_ea, hogFileFileListPos(h) + 32ull * slots);
		// Built like the codes of a move: 16 * (16 * 2 + 3) + 7 = 567, a failed write in step 3 of
		// a resize.
		EXPECT_EQ(hogFileModifyFlush(h), failHeader ? 16 * (16 * 2 + 3) + 7 : 0);
		hogSetWriteFailHookForTest(NULL);
		sFailAt = UINT64_MAX;
		int image = indexOfWrite(new_ea), journal = indexOfWrite(24, image), blank = indexOfWrite(old_ea, journal),
			header = indexOfWrite(8, blank);
		ASSERT_GE(image, 0);
		EXPECT_GT(journal, image);
		EXPECT_GT(blank, journal);
		EXPECT_GT(header, blank);
		std::string d = disk();
		if (!failHeader) {
			EXPECT_EQ(d.substr(8, 8), le32(32 * slots) + le32(16 * eas));
			EXPECT_EQ(d.substr(24, 4), le32(0)) << "no journal left";
		} else {
			EXPECT_EQ(d.substr(8, 4), le32(32 * old_files)) << "the header still has the old sizes";
			EXPECT_EQ(d.substr(24, 8), le32(28) + le32(5)) << "the resize is in the journal";
		}
		ASSERT_TRUE(reopenArchive(&h, file));
		// The sizes are right in both passes: read from the header when its write succeeded, and
		// restored from the journal when it failed.
		EXPECT_EQ((uint32_t)hogFileGetNumFiles(h), slots);
		EXPECT_EQ((uint32_t)hogFileGetNumEAs(h), eas);
		EXPECT_EQ(disk().substr(8, 8), le32(32 * slots) + le32(16 * eas));
		EXPECT_EQ(extract(hogFileFind(h, "a.txt")), "hello");
		EXPECT_EQ(extract(hogFileFind(h, "b.txt")), "world");
		hogFileDestroy(h, 1);
		h = nullptr;
		no_assert_on_hogg_write = saved;
	}
}

TEST_F(HogOpenTest, UpdatesMoveDataAndGrowTheFile)
{
	open({{"a.txt", "hello"}, {"b.txt", "world"}});
	int a = hogFileFind(h, "a.txt");
	uint64_t size0 = h->archive_size;
	// Size 0: offset 0, the old range freed.
	EXPECT_EQ(update(a, ""), 0);
	EXPECT_EQ(hogFileGetOffset(h, a), 0u);
	EXPECT_EQ(hogFileModifyFlush(h), 0);
	EXPECT_EQ(slot(disk(), a).substr(0, 12), le64(0) + le32(0));
	EXPECT_EQ(extract(a), "");
	// Bigger than the hole: appended, and the file grows by at least 10%.
	std::string big = hkNoise(4000);
	EXPECT_EQ(update(a, big), 0);
	EXPECT_EQ(hogFileModifyFlush(h), 0);
	EXPECT_EQ(entryOnDisk(a), big);
	EXPECT_EQ(extract(a), big);
	// Only a lower bound is checked, since the file may grow by more than the entry needs.
	EXPECT_GE(h->archive_size, size0 + 4000);
	EXPECT_EQ((uint64_t)fileGetSize64(h->file), h->archive_size);
	// An invalid index: refused with 1, and the mutex reference given back.
	EXPECT_EQ(hogFileModifyFlush(h), 0);
	// There is no slot 77, so the update is refused before it is queued. No queued change will
	// release the mutex then, so the call has to do it itself.
	EXPECT_EQ(update(77, "x"), 1);
	EXPECT_EQ(h->mutex.reference_count, 0);
}

TEST_F(HogOpenTest, GrowthIsAtLeastTenPercent)
{
	open({{"a.txt", "hello"}});
	struct Case {
		// The new size is the larger of the asked size and the current one plus a tenth: 100001
		// asks for one byte more and gets 110000, while 110001 is taken as it is. An asked size
		// that already fits changes nothing, and the archive never shrinks here.
		uint64_t current, asked, expected;
	} cases[] = {{100000, 100001, 110000}, {100000, 110000, 110000}, {100000, 110001, 110001},
		{100000, 250000, 250000}, {100000, 100000, 100000}, {100000, 5, 100000}};
	for (const Case &c : cases) {
		h->archive_size = c.current;
		hogFileModifyGrowToAtLeast(h, c.asked);
		EXPECT_EQ(h->archive_size, c.expected) << c.asked;
		EXPECT_EQ(hogFileModifyFlush(h), 0);
		// Where nothing grows no change reaches the disk, and the file keeps its real size and not
		// the one set by hand above.
		if (c.expected > c.current) {
			EXPECT_EQ((uint64_t)fileGetSize64(h->file), c.expected) << c.asked;
		}
		// Brings the handle back in line with the real file after the current size was set by
		// hand.
		h->archive_size = (uint64_t)fileGetSize64(h->file);
	}
	EXPECT_EQ(h->mutex.reference_count, 0);
}

TEST_F(HogOpenTest, DeleteEmptiesTheSlotsAndTruncatesBelowNinetyPercent)
{
	open({{"a.txt", "hello"}, {"big.bin", "small at first"}});
	int a = hogFileFind(h, "a.txt"), big = hogFileFind(h, "big.bin");
	int dl = (int)h->header.datalist_fileno;
	// Grown past "?DataList", big.bin is the last entry of the file.
	EXPECT_EQ(update(big, hkNoise(20000)), 0);
	EXPECT_EQ(hogFileModifyFlush(h), 0);
	ASSERT_GT(hogFileGetOffset(h, big), hogFileGetOffset(h, dl));
	// Read before the deletion, because the slot that holds the id is wiped by it.
	uint32_t ea = h->filelist[big].header.headerdata.ea_id;
	// The delete runs under a reference that the caller takes and gives back, whereas the updates
	// above are called without one. An index of -1 is refused with -1.
	hogAcquireMutex(h);
	EXPECT_EQ(hogFileModifyDelete(h, -1), -1);
	EXPECT_EQ(hogFileModifyDelete(h, big), 0);
	hogFileUnlock(h);
	EXPECT_EQ(hogFileModifyFlush(h), 0);
	std::string d = disk();
	EXPECT_TRUE(slot(d, big) == std::string(8, '\0') + le32(0xFFFFFFFF) + std::string(20, '\0'));
	EXPECT_TRUE(d.substr((size_t)hogFileEAListPos(h) + 16 * ea, 16) == std::string(12, '\0') + le32(1));
	uint64_t end = hogFileGetOffset(h, dl) + hogFileGetFileSizeInternal(h, dl);
	// Without the 20000 bytes the data ends with "?DataList", at roughly 66000 of 86000 bytes.
	// That is below nine tenths, so the file is cut to the exact end.
	EXPECT_EQ(h->archive_size, end);
	EXPECT_EQ(d.size(), end);
	EXPECT_EQ(hogFileFind(h, "big.bin"), -1);
	EXPECT_EQ(extract(a), "hello");
	EXPECT_EQ(hogFileModifyFlush(h), 0);
	EXPECT_EQ(h->mutex.reference_count, 0);
}

TEST_F(HogOpenTest, AFullDataListJournalRewritesTheDataListEntry)
{
	open({{"a.txt", "hello"}}, 1024);
	int dl = (int)h->header.datalist_fileno;
	uint64_t dlOffset = hogFileGetOffset(h, dl);
	int a = hogFileFind(h, "a.txt");
	bool flushed = false;
	// Each pass brings 60 bytes of new header data, so 40 passes write at least 2400 bytes and a
	// journal of 1024 must fill up. A drop in dl_journal_used shows that it was emptied, and the
	// loop stops there.
	for (int i = 0; i < 40 && !flushed; i++) {
		NewPigEntry e = {};
		std::string header(60, (char)('A' + i));
		e.data = hkDupBytes("x");
		e.size = 1;
		// Points into a local string that ends with this pass, unlike the data above, which is a
		// heap copy given to the library.
		e.header_data = header.data();
		e.header_data_size = (uint32_t)header.size();
		uint32_t before = h->dl_journal_used;
		EXPECT_EQ(hogFileModifyUpdate(h, a, &e), 0);
		// The 12 bytes of journal header count against the 1024 as well, so the diffs have to stay
		// below 1012.
		EXPECT_LT(h->dl_journal_used + 12, 1024u);
		flushed = h->dl_journal_used < before;
	}
	EXPECT_TRUE(flushed);
	EXPECT_EQ(hogFileModifyFlush(h), 0);
	EXPECT_NE(hogFileGetOffset(h, dl), dlOffset) << "\"?DataList\" was rewritten";
	std::string d = disk();
	uint64_t dlj = hogFileDLJournalPos(h);
	EXPECT_EQ(d.substr((size_t)dlj, 4), le32(0));
	// The second and third words both hold the used size, and the first is 0, when no update of
	// the journal header is under way.
	EXPECT_EQ(d.substr((size_t)dlj + 4, 4), d.substr((size_t)dlj + 8, 4));
	EXPECT_EQ(hogGetU32((const uint8_t *)d.data() + dlj + 8), h->dl_journal_used);
	// The rewritten blob holds the entry's current header data.
	std::string blob = extract(dl);
	uint32_t size = 0;
	// Read through the handle, this is the header data of the last update. Finding it in the
	// stored blob shows that the rewrite took the current state and not the one the archive was
	// opened with.
	const char *hd = (const char *)hogFileGetHeaderData(h, a, &size);
	ASSERT_TRUE(hd);
	EXPECT_NE(blob.find(std::string(hd, size)), std::string::npos);
}
