// Opening .hogg archives: the reader's codes on damaged archives, its
// repairs and their refusal under HOG_NO_REPAIR, opens that must leave the
// folder as it was, shared-handle refusals, and bounded random damage.
#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_printcapture.h"
#include "hk_readall.h"
#include "hk_startup.h"
#include "hk_tempfiles.h"

#include <windows.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "earray.h"
#include "file.h"
#include "filewrapper.h"
#include "hogg.h"
#include "logging.h"
#include "logwriter.h"
#include "memtrack.h"
#include "ThreadManager.h"
#include "timing.h"

namespace {

uint32_t getU32(const std::string &b, size_t at)
{
	uint32_t v = 0;
	memcpy(&v, b.data() + at, 4);
	return v;
}

void putU32(std::string &b, size_t at, uint32_t v) { memcpy(&b[at], &v, 4); }

HkLogWriterIn *const kLogWriter = hkLogWriterIn("hk_hogread_logs_");

// Positions in an archive made by make() (one 1024-byte op journal).
struct Layout {
	uint32_t dl_journal, file_list, ea_list, data_start, file_slots, ea_slots, datalist_fileno;
	explicit Layout(const std::string &b)
	{
		dl_journal = 24 + 1024;
		file_list = dl_journal + getU32(b, 20);
		ea_list = file_list + getU32(b, 8);
		data_start = ea_list + getU32(b, 12);
		file_slots = getU32(b, 8) / 32;
		ea_slots = getU32(b, 12) / 16;
		datalist_fileno = getU32(b, 16);
	}
	size_t slot(int i) const { return file_list + 32u * i; }
	size_t ea(int i) const { return ea_list + 16u * i; }
};

struct HogReadTest : testing::Test {
	std::string dir;
	void SetUp() override
	{
		dir = hkTestFolder("hk_hogread_");
		printfSetHook(capturePrint);
		gPrinted.clear();
	}
	void TearDown() override
	{
		printfSetHook(NULL);
		hkClearFolder(dir);
		RemoveDirectoryA(dir.c_str());
	}
	// A fresh archive of the entries (each with header data "hd"), in
	// order; returns its bytes.
	std::string make(const std::string &name, const std::vector<std::pair<std::string, std::string>> &entries,
		uint32_t dl_journal = 1024)
	{
		HogFile *h = (HogFile *)hkCalloc(1, sizeof(HogFile));
		hogFileInit(dl_journal, h, 1, 1, HOG_NO_MUTEX | HOG_NO_INTERNAL_TIMESTAMPS);
		hogEnterDataAccess(h);
		for (const auto &e : entries)
			hogFileAddFileDuringCreate(h, e.first.c_str(), hkDupBytes(e.second), (uint32_t)e.second.size(), 5, "hd", 2, 0,
				NULL);
		hogLeaveDataAccess(h);
		EXPECT_TRUE(hogFileWriteFresh(h, (dir + name).c_str()));
		hogFileDestroy(h, 1);
		return hkReadWholeFile((dir + name).c_str());
	}
	// The archive bytes b opened with flags without the string cache [0]
	// and with it [1]: the reader's code, the user file count and each
	// probe's index.
	struct NameTables {
		int code[2], count[2];
		std::vector<int> found[2];
	};
	NameTables openBothWays(const std::string &b, uint32_t flags, const std::vector<std::string> &probes)
	{
		NameTables t;
		for (int pooled = 0; pooled < 2; pooled++) {
			EXPECT_TRUE(hkWriteBytes(dir + "m.hogg", b));
			int code = -1;
			HogFile *h = hogFileReadEx((dir + "m.hogg").c_str(), NULL, 1, &code,
				flags | (pooled ? 0u : (uint32_t)HOG_NO_STRING_CACHE), 1024);
			t.code[pooled] = code;
			t.count[pooled] = h ? hogFileGetNumUserFiles(h) : -1;
			for (const std::string &p : probes)
				t.found[pooled].push_back(h ? hogFileFind(h, p.c_str()) : -2);
			hogFileDestroy(h, 1);
		}
		return t;
	}
	// Opens, reads the result, closes: the reader's code (0 opened).
	int open(const std::string &name, uint32_t flags)
	{
		int code = -7;
		HogFile *h = hogFileReadEx((dir + name).c_str(), NULL, 1, &code, flags, 1024);
		if (h)
			hogFileDestroy(h, 1);
		return code;
	}
	std::map<std::string, std::string> folder()
	{
		std::map<std::string, std::string> m;
		WIN32_FIND_DATAA fd;
		HANDLE f = FindFirstFileA((dir + "*").c_str(), &fd);
		if (f != INVALID_HANDLE_VALUE) {
			do {
				if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
					m[fd.cFileName] = hkReadWholeFile((dir + fd.cFileName).c_str());
			} while (FindNextFileA(f, &fd));
			FindClose(f);
		}
		return m;
	}
};

const std::vector<std::pair<std::string, std::string>> kThree = {
	{"a.txt", "alpha"}, {"dir/b.txt", "bravo bravo"}, {"c.bin", std::string("c\0c", 3)}};

std::string extract(HogFile *h, const char *name)
{
	int i = hogFileFind(h, name);
	if (i < 0)
		return "<absent>";
	uint32_t n = 0;
	bool crc = false;
	char *p = (char *)hogFileExtract(h, i, &n, &crc);
	std::string s = p ? std::string(p, n) : std::string("<none>");
	hkFree(p);
	return crc ? s : s + "<bad crc>";
}

} // namespace

// ---- Codes of the reader -----------------------------------------------------------------

TEST_F(HogReadTest, CodesOnDamagedArchives)
{
	std::string fresh = make("fresh.hogg", kThree);
	Layout lay(fresh);
	ASSERT_EQ(lay.datalist_fileno, 3u); // added after the entries
	// The op journal: a complete Del record naming slot 0.
	std::string journalled = fresh;
	putU32(journalled, 24, 12);
	putU32(journalled, 28, 1);
	putU32(journalled, 32, 0);
	putU32(journalled, 36, 0xFFFFFFFFu);
	putU32(journalled, 40, 0xDEABAC05u);
	std::string out_of_range = journalled;
	putU32(out_of_range, 32, 500);
	// The DataList's blob and its name inside it.
	uint64_t dl_off = 0;
	memcpy(&dl_off, fresh.data() + lay.slot(3), 8);
	size_t dl_name = fresh.find("?DataList");
	ASSERT_NE(dl_name, std::string::npos);

	struct Case {
		const char *what;
		void (*mutate)(std::string &b, const Layout &L, uint64_t dl_off, size_t dl_name);
		uint32_t flags;
		int code;
	} cases[] = {
		{"version 9", [](std::string &b, const Layout &, uint64_t, size_t) { b[4] = 9; }, 0, 7},
		{"version 12", [](std::string &b, const Layout &, uint64_t, size_t) { b[4] = 12; }, 0, 7},
		{"op journal of 1025 bytes", [](std::string &b, const Layout &, uint64_t, size_t) { b[6] = 1, b[7] = 4; }, 0,
			8},
		{"flag of an open mode-3 archive",
			[](std::string &b, const Layout &, uint64_t, size_t) { putU32(b, 0, 0x0BADBEEFu); }, 0, 9},
		{"lists past the end of the file",
			[](std::string &b, const Layout &, uint64_t, size_t) { putU32(b, 8, 32u * 100000); }, HOG_READONLY, 1},
		{"DataList entry past the end",
			[](std::string &b, const Layout &L, uint64_t, size_t) { putU32(b, L.slot(3) + 8, 1u << 30); }, 0, 12},
		{"DataList entry past the end, read-only",
			[](std::string &b, const Layout &L, uint64_t, size_t) { putU32(b, L.slot(3) + 8, 1u << 30); },
			HOG_READONLY, 12},
		{"entry before the data start",
			[](std::string &b, const Layout &L, uint64_t, size_t) { putU32(b, L.slot(0), 24); }, HOG_READONLY, 16},
		{"no DataList index",
			[](std::string &b, const Layout &, uint64_t, size_t) { putU32(b, 16, 0xFFFFFFFFu); }, HOG_READONLY, 17},
		{"DataList index past the slots",
			[](std::string &b, const Layout &L, uint64_t, size_t) { putU32(b, 16, L.file_slots); }, HOG_READONLY, 17},
		{"DataList slot free",
			[](std::string &b, const Layout &L, uint64_t, size_t) {
				b.replace(L.slot(3), 32, std::string(32, '\0'));
				putU32(b, L.slot(3) + 8, 0xFFFFFFFFu);
			},
			0, 18},
		{"DataList blob of version 1",
			[](std::string &b, const Layout &, uint64_t off, size_t) { putU32(b, (size_t)off, 1); }, HOG_READONLY, 19},
		{"DataList journal longer than its region",
			[](std::string &b, const Layout &L, uint64_t, size_t) { putU32(b, L.dl_journal + 4, 2000); },
			HOG_READONLY, 19},
		{"DataList journal adding a far id",
			[](std::string &b, const Layout &L, uint64_t, size_t) {
				putU32(b, L.dl_journal + 4, 10);
				std::string rec = std::string("\x01", 1) + std::string("\x40\x42\x0f\x00", 4) +
					std::string("\x01\x00\x00\x00", 4) + "x";
				b.replace(L.dl_journal + 12, rec.size(), rec);
			},
			HOG_READONLY, 19},
		{"DataList entry named otherwise",
			[](std::string &b, const Layout &, uint64_t, size_t at) { b[at + 8] = 'X'; }, 0, 23},
		{"DataList entry named otherwise, read-only without repair",
			[](std::string &b, const Layout &, uint64_t, size_t at) { b[at + 8] = 'X'; }, HOG_READONLY | HOG_NO_REPAIR,
			23},
		{"pending journal, read-only (replay refused: 7)",
			[](std::string &b, const Layout &, uint64_t, size_t) {
				putU32(b, 24, 12);
				putU32(b, 28, 1);
				putU32(b, 32, 0);
				putU32(b, 36, 0xFFFFFFFFu);
				putU32(b, 40, 0xDEABAC05u);
			},
			HOG_READONLY, 16 * 7 + 13},
		{"pending journal naming slot 500 (replay refused: 1)",
			[](std::string &b, const Layout &, uint64_t, size_t) {
				putU32(b, 24, 12);
				putU32(b, 28, 1);
				putU32(b, 32, 500);
				putU32(b, 36, 0xFFFFFFFFu);
				putU32(b, 40, 0xDEABAC05u);
			},
			0, 16 * 1 + 13},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		std::string b = fresh;
		c.mutate(b, lay, dl_off, dl_name);
		ASSERT_TRUE(hkWriteBytes(dir + "m.hogg", b));
		EXPECT_EQ(open("m.hogg", c.flags), c.code);
		if (c.flags & HOG_READONLY) {
			EXPECT_EQ(hkReadWholeFile((dir + "m.hogg").c_str()), b); // untouched
		}
	}

	// Version 10 with a DataList journal of 64 KiB is read, and reported.
	{
		std::string b = fresh;
		HkAssertRecorder rec;
		putU32(b, 20, 0x10000);
		ASSERT_TRUE(hkWriteBytes(dir + "m.hogg", b));
		// The header then places the lists elsewhere: the read stops at the
		// lists, after the report.
		open("m.hogg", HOG_READONLY);
		EXPECT_TRUE(rec.raised("handle->header.dl_journal_size < (1<<16)"));
	}
	// The pending Del of slot 0 is replayed by a writable open.
	ASSERT_TRUE(hkWriteBytes(dir + "j.hogg", journalled));
	HogFile *h = hogFileReadEx((dir + "j.hogg").c_str(), NULL, 1, NULL, 0, 1024);
	ASSERT_NE(h, nullptr);
	EXPECT_EQ(hogFileFind(h, "a.txt"), -1);
	EXPECT_EQ(extract(h, "dir/b.txt"), "bravo bravo");
	hogFileDestroy(h, 1);
	std::string after = hkReadWholeFile((dir + "j.hogg").c_str());
	EXPECT_EQ(getU32(after, 24), 0u); // journal cleared
	EXPECT_EQ(getU32(after, lay.slot(0) + 8), 0xFFFFFFFFu);
}

TEST_F(HogReadTest, SmallEmptyAndMissingFiles)
{
	// Under 24 bytes: removed by a writable open (code 6); the next open
	// makes a new archive.
	ASSERT_TRUE(hkWriteBytes(dir + "small.hogg", std::string(10, 'x')));
	EXPECT_EQ(open("small.hogg", 0), 6);
	EXPECT_FALSE(hkPathExists(dir + "small.hogg"));
	bool created = false;
	int code = -1;
	HogFile *h = hogFileReadEx((dir + "small.hogg").c_str(), &created, 1, &code, 0, 0);
	ASSERT_NE(h, nullptr);
	EXPECT_TRUE(created);
	EXPECT_EQ(code, 0);
	EXPECT_EQ(hogFileGetNumUsedFiles(h), 1);
	EXPECT_STREQ(hogFileGetFileName(h, 0), "?DataList");
	EXPECT_EQ(h->header.version, 10);
	hogFileDestroy(h, 1);

	// With HOG_READONLY or HOG_MUST_EXIST nothing is removed or made.
	struct Case {
		const char *what;
		const char *bytes; // null: no file
		uint32_t flags;
		int code;
		bool reported;
	} cases[] = {
		{"10 bytes, read-only", "0123456789", HOG_READONLY, 6, true},
		{"10 bytes, must exist", "0123456789", HOG_MUST_EXIST, 6, true},
		{"empty, read-only", "", HOG_READONLY, 2, true},
		{"empty, must exist", "", HOG_MUST_EXIST, 2, false},
		{"missing, read-only", NULL, HOG_READONLY, 2, true},
		{"missing, must exist", NULL, HOG_MUST_EXIST, 2, false},
		{"missing, the data validation's flags", NULL, HOG_READONLY | HOG_MUST_EXIST | HOG_NO_MUTEX, 2, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		DeleteFileA((dir + "f.hogg").c_str());
		if (c.bytes) {
			ASSERT_TRUE(hkWriteBytes(dir + "f.hogg", c.bytes));
		}
		auto before = folder();
		gPrinted.clear();
		created = true;
		code = -1;
		h = hogFileReadEx((dir + "f.hogg").c_str(), &created, 1, &code, c.flags, 0);
		EXPECT_EQ(h, nullptr);
		EXPECT_EQ(code, c.code);
		EXPECT_EQ(folder(), before);
		EXPECT_EQ(gPrinted.find("Unable to read from hogg file! ") != std::string::npos, c.reported) << gPrinted;
	}

	// An empty file reaches the reader itself as code 5.
	ASSERT_TRUE(hkWriteBytes(dir + "e.hogg", ""));
	HogFile *r = hogFileAlloc(1, HOG_NO_MUTEX);
	EXPECT_EQ(hogFileReadInternal((dir + "e.hogg").c_str(), r), 5);
	hogFileDestroy(r, 1);
}

// ---- Repairs --------------------------------------------------------------------------------

TEST_F(HogReadTest, RepairsDeleteTheDamagedEntriesAndRefuseUnderNoRepair)
{
	const std::vector<std::pair<std::string, std::string>> four = {
		{"a.txt", "alpha"}, {"b.txt", "bravo"}, {"c.txt", "charlie"}, {"d.txt", "delta"}};
	std::string fresh = make("fresh.hogg", four);
	Layout lay(fresh);
	ASSERT_EQ(lay.datalist_fileno, 4u);
	struct Case {
		const char *what;
		void (*mutate)(std::string &b, const Layout &L);
		int no_repair_code;
		std::vector<std::string> gone; // by name
	} cases[] = {
		{"two slots with the same EA: both go",
			[](std::string &b, const Layout &L) { putU32(b, L.slot(2) + 28, getU32(b, L.slot(1) + 28)); }, 20,
			{"b.txt", "c.txt"}},
		{"the same name in another case: the later entry goes",
			[](std::string &b, const Layout &) {
				size_t at = b.find("c.txt");
				b.replace(at, 5, "A.TXT");
			},
			21, {"c.txt"}},
		{"an EA id past the list",
			[](std::string &b, const Layout &L) { putU32(b, L.slot(1) + 28, 999); }, 11, {"b.txt"}},
		{"an EA not in use",
			[](std::string &b, const Layout &L) { putU32(b, L.ea(getU32(b, L.slot(1) + 28)) + 12, 1); }, 10,
			{"b.txt"}},
		{"data past the end of the file",
			[](std::string &b, const Layout &L) { putU32(b, L.slot(2) + 8, 1u << 30); }, 12, {"c.txt"}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		std::string b = fresh;
		c.mutate(b, lay);
		ASSERT_TRUE(hkWriteBytes(dir + "m.hogg", b));
		EXPECT_EQ(open("m.hogg", HOG_NO_REPAIR), c.no_repair_code);
		EXPECT_EQ(hkReadWholeFile((dir + "m.hogg").c_str()), b);

		int code = -1;
		HogFile *h = hogFileReadEx((dir + "m.hogg").c_str(), NULL, 1, &code, 0, 1024);
		ASSERT_NE(h, nullptr);
		EXPECT_EQ(code, 0);
		for (const auto &e : four) {
			bool gone = std::find(c.gone.begin(), c.gone.end(), e.first) != c.gone.end();
			if (gone)
				EXPECT_EQ(hogFileFind(h, e.first.c_str()), -1) << e.first;
			else
				EXPECT_EQ(extract(h, e.first.c_str()), e.second) << e.first;
		}
		EXPECT_EQ(hogFileGetNumUserFiles(h), (int)(four.size() - c.gone.size()));
		EXPECT_EQ(hogFileFind(h, "A.TXT"), 0); // the kept entry's name, any case
		hogFileDestroy(h, 1);
		// Repaired on disk: a second open, without repair, finds nothing to do.
		EXPECT_EQ(open("m.hogg", HOG_NO_REPAIR), 0);
	}

	// Read-only: the damaged entry of data past the end stays listed, the
	// file is not touched, and without repair the open is refused.
	std::string b = fresh;
	putU32(b, lay.slot(2) + 8, 1u << 30);
	ASSERT_TRUE(hkWriteBytes(dir + "m.hogg", b));
	EXPECT_EQ(open("m.hogg", HOG_READONLY), 0);
	EXPECT_EQ(open("m.hogg", HOG_READONLY | HOG_NO_REPAIR), 12);
	EXPECT_EQ(hkReadWholeFile((dir + "m.hogg").c_str()), b);
}

TEST_F(HogReadTest, AnUnusedDataListBlobIsFreedThroughTheJournal)
{
	std::string fresh = make("fresh.hogg", kThree);
	Layout L(fresh);
	// Entry 1's EA forgets its header data: the blob "hd" is left over.
	size_t ea1 = L.ea(getU32(fresh, L.slot(1) + 28));
	uint32_t hd_id = getU32(fresh, ea1 + 4);
	std::string b = fresh;
	putU32(b, ea1 + 4, 0xFFFFFFFFu);
	ASSERT_TRUE(hkWriteBytes(dir + "m.hogg", b));

	// Without repair, and read-only, nothing is freed.
	EXPECT_EQ(open("m.hogg", HOG_NO_REPAIR), 0);
	EXPECT_EQ(open("m.hogg", HOG_READONLY), 0);
	EXPECT_EQ(hkReadWholeFile((dir + "m.hogg").c_str()), b);

	EXPECT_EQ(open("m.hogg", 0), 0);
	std::string after = hkReadWholeFile((dir + "m.hogg").c_str());
	// The DataList journal holds one free record of that id.
	EXPECT_EQ(getU32(after, L.dl_journal), 0u);
	EXPECT_EQ(getU32(after, L.dl_journal + 4), 5u);
	EXPECT_EQ(getU32(after, L.dl_journal + 8), 5u);
	EXPECT_EQ((uint8_t)after[L.dl_journal + 12], 2);
	EXPECT_EQ(getU32(after, L.dl_journal + 13), hd_id);
	HogFile *h = hogFileReadEx((dir + "m.hogg").c_str(), NULL, 1, NULL, 0, 1024);
	ASSERT_NE(h, nullptr);
	EXPECT_EQ(extract(h, "dir/b.txt"), "bravo bravo");
	uint32_t size = 99;
	EXPECT_EQ(hogFileGetHeaderData(h, hogFileFind(h, "dir/b.txt"), &size), nullptr);
	EXPECT_EQ(size, 0u);
	hogFileDestroy(h, 1);
	EXPECT_EQ(hkReadWholeFile((dir + "m.hogg").c_str()), after); // nothing more to free
}

// ---- Shared handles --------------------------------------------------------------------------

TEST_F(HogReadTest, SharedHandleRefusalsByMode)
{
	make("s.hogg", kThree);
	std::string p = dir + "s.hogg";
	HogFile *w = hogFileReadEx(p.c_str(), NULL, 1, NULL, 0, 1024);
	ASSERT_NE(w, nullptr);
	int code = 0;
	gPrinted.clear();
	EXPECT_EQ(hogFileReadEx(p.c_str(), NULL, 1, &code, HOG_MUST_BE_READONLY | HOG_READONLY, 1024), nullptr);
	EXPECT_EQ(code, 3);
	EXPECT_NE(gPrinted.find("Requesting a read-only handle to a hogg file which was previously opened writable.  "
							"Caller must first close the writable handle."),
		std::string::npos)
		<< gPrinted;
	EXPECT_EQ(hogFileGetSharedRefCount(w), 1);
	HogFile *again = hogFileReadEx(p.c_str(), NULL, 1, &code, 0, 1024);
	EXPECT_EQ(again, w);
	EXPECT_EQ(hogFileGetSharedRefCount(w), 2);
	hogFileDestroy(again, 1);
	hogFileDestroy(w, 1);

	// A read-only handle asked for writable is reloaded writable when the
	// file can be written, and refused while another holder forbids it.
	HogFile *r = hogFileReadEx(p.c_str(), NULL, 1, NULL, HOG_READONLY, 1024);
	ASSERT_NE(r, nullptr);
	EXPECT_TRUE(r->read_only);
	HANDLE keep = CreateFileA(p.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
	ASSERT_NE(keep, INVALID_HANDLE_VALUE);
	gPrinted.clear();
	code = 0;
	EXPECT_EQ(hogFileReadEx(p.c_str(), NULL, 1, &code, HOG_MUST_BE_WRITABLE, 1024), nullptr);
	EXPECT_EQ(code, 3);
	EXPECT_NE(gPrinted.find("Requesting a writable handle to a hogg file which was previously opened read-only.  "
							"Caller must first close the read-only handle."),
		std::string::npos)
		<< gPrinted;
	EXPECT_TRUE(r->read_only);
	EXPECT_EQ(extract(r, "a.txt"), "alpha");
	CloseHandle(keep);
	HogFile *wr = hogFileReadEx(p.c_str(), NULL, 1, &code, HOG_MUST_BE_WRITABLE, 1024);
	EXPECT_EQ(wr, r);
	EXPECT_EQ(code, 0);
	EXPECT_FALSE(r->read_only);
	EXPECT_EQ(extract(r, "dir/b.txt"), "bravo bravo");
	hogFileDestroy(wr, 1);
	hogFileDestroy(r, 1);
}

// ---- Bounded random damage -------------------------------------------------------------------

namespace {

size_t sLargestAllocation;
const char *sLargestFile;
std::mutex sHookLock;
// Process-wide stores (the string cache, a thread's scratch stack) and the
// test's own C++ containers grow whatever the archive is.
void note(size_t size, const char *file)
{
	if (size > sLargestAllocation && !strstr(file, "stringcache") && !strstr(file, "scratchstack") &&
		strcmp(file, "Unknown C++")) {
		sLargestAllocation = size;
		sLargestFile = file;
	}
}
void *countingMalloc(size_t size, int blockType, const char *file, int line);
void *countingCalloc(size_t count, size_t size, int blockType, const char *file, int line);
void *countingRealloc(void *p, size_t size, int blockType, const char *file, int line);
void hooks(bool on)
{
	if (on)
		memTrackSetHooks(countingMalloc, countingCalloc, countingRealloc, nullptr);
	else
		memTrackSetHooks(nullptr, nullptr, nullptr, nullptr);
}
// Each hook notes the size, then allocates with the hooks off.
void *countingMalloc(size_t size, int blockType, const char *file, int line)
{
	std::lock_guard<std::mutex> g(sHookLock);
	note(size, file);
	hooks(false);
	void *p = memTrackMalloc(size, blockType, file, line);
	hooks(true);
	return p;
}
void *countingCalloc(size_t count, size_t size, int blockType, const char *file, int line)
{
	std::lock_guard<std::mutex> g(sHookLock);
	note(count * size, file);
	hooks(false);
	void *p = memTrackCalloc(count, size, blockType, file, line);
	hooks(true);
	return p;
}
void *countingRealloc(void *p, size_t size, int blockType, const char *file, int line)
{
	std::lock_guard<std::mutex> g(sHookLock);
	note(size, file);
	hooks(false);
	void *q = memTrackRealloc(p, size, blockType, file, line);
	hooks(true);
	return q;
}

uint32_t sSeed = 12345;
uint32_t rnd()
{
	sSeed = sSeed * 1103515245u + 12345u;
	return sSeed >> 8;
}

} // namespace

TEST_F(HogReadTest, RandomDamageNeverCrashesAllocatesBeyondTheFileOrWrites)
{
	std::vector<std::pair<std::string, std::string>> entries;
	for (int i = 0; i < 6; i++)
		entries.push_back({"f" + std::to_string(i) + ".txt", std::string(10 + 7 * i, (char)('a' + i))});
	std::string fresh = make("fresh.hogg", entries);
	Layout L(fresh);
	// Regions to damage: header, op journal start, DataList journal, lists,
	// the DataList blob.
	uint64_t dl_off = 0;
	memcpy(&dl_off, fresh.data() + L.slot(L.datalist_fileno), 8);
	uint32_t dl_size = getU32(fresh, L.slot(L.datalist_fileno) + 8);
	struct Region {
		size_t at, len;
	} regions[] = {{0, 24}, {24, 48}, {L.dl_journal, 64}, {L.file_list, L.ea_list - L.file_list},
		{L.ea_list, L.data_start - L.ea_list}, {(size_t)dl_off, dl_size}};
	HkAssertRecorder rec; // damaged input may assert; the handler continues
	// HK_HOG_MUTANTS asks for a longer run (tens of thousands where time
	// allows).
	char more[16] = "";
	GetEnvironmentVariableA("HK_HOG_MUTANTS", more, sizeof(more));
	const int kMutants = atoi(more) > 0 ? atoi(more) : 3000;
	int opened = 0;
	for (int m = 0; m < kMutants; m++) {
		std::string b = fresh;
		int n = 1 + (int)(rnd() % 16);
		for (int k = 0; k < n; k++) {
			const Region &r = regions[rnd() % 6];
			b[r.at + rnd() % r.len] = (char)rnd();
		}
		ASSERT_TRUE(hkWriteBytes(dir + "m.hogg", b));
		rec.clear();
		sLargestAllocation = 0;
		hooks(true);
		int code = -1;
		HogFile *h = hogFileReadEx((dir + "m.hogg").c_str(), NULL, 0, &code, HOG_READONLY | HOG_NO_MUTEX, 1024);
		if (h) {
			opened++;
			for (int i = 0; i < hogFileGetNumFiles(h); i++) {
				uint32_t count = 0;
				bool crc = false;
				hkFree(hogFileExtract(h, i, &count, &crc));
			}
			hogFileDestroy(h, 1);
		}
		{
			std::lock_guard<std::mutex> g(sHookLock);
			hooks(false);
		}
		// The file list's records in memory are larger than on disk; an
		// inflate buffer may reach 1032 times its stored bytes.
		EXPECT_LE(sLargestAllocation, 2 * b.size() + 65536 + 1032 * (size_t)dl_size) << "mutant " << m << " " << sLargestFile;
		ASSERT_EQ(hkReadWholeFile((dir + "m.hogg").c_str()), b) << "mutant " << m;
	}
	EXPECT_GT(opened, 0);
}

TEST_F(HogReadTest, ReadOnlySafeOpensMakeOrMendTheArchiveOnceThenReadReadOnly)
{
	// Missing: made by one writable open, then read read-only.
	bool created = false;
	int code = -1;
	HogFile *h = hogFileReadReadOnlySafe((dir + "new.hogg").c_str(), &created, 1, &code, HOG_READONLY);
	ASSERT_NE(h, nullptr);
	EXPECT_EQ(code, 0);
	EXPECT_TRUE(h->read_only);
	EXPECT_EQ(hogFileGetNumUsedFiles(h), 1);
	hogFileDestroy(h, 1);

	// A pending journal a read-only open may not replay: replayed once.
	std::string fresh = make("j.hogg", kThree);
	putU32(fresh, 24, 12);
	putU32(fresh, 28, 1);
	putU32(fresh, 32, 0);
	putU32(fresh, 36, 0xFFFFFFFFu);
	putU32(fresh, 40, 0xDEABAC05u);
	ASSERT_TRUE(hkWriteBytes(dir + "j.hogg", fresh));
	EXPECT_EQ(open("j.hogg", HOG_READONLY), 16 * 7 + 13);
	h = hogFileReadReadOnlySafe((dir + "j.hogg").c_str(), NULL, 1, &code, HOG_READONLY);
	ASSERT_NE(h, nullptr);
	EXPECT_EQ(code, 0);
	EXPECT_TRUE(h->read_only);
	EXPECT_EQ(hogFileFind(h, "a.txt"), -1);
	EXPECT_EQ(extract(h, "c.bin"), std::string("c\0c", 3));
	hogFileDestroy(h, 1);
}

// The open tells names from the string cache apart by address and others
// by text: both give the same name table, the same duplicates and the same
// repairs (an archive opened with and without the string cache).
TEST_F(HogReadTest, NamesFromTheStringCacheAndWithoutItGiveTheSameTable)
{
	const std::vector<std::pair<std::string, std::string>> names = {{"a.txt", "alpha"}, {"Dir/B.txt", "bravo"},
		{"dir/c.txt", "charlie"}, {"d.txt", "delta"}, {"e.TXT", "echo"}};
	const std::string fresh = make("fresh.hogg", names);
	struct Case {
		const char *what, *from, *to; // a stored name rewritten in place
	} cases[] = {
		{"distinct names", nullptr, nullptr},
		{"a later name repeats an earlier one in another case", "d.txt", "A.TXT"},
		{"an earlier name repeats a later one in another case", "a.txt", "D.Txt"},
		{"two names differ in case only from a third", "dir/c.txt", "DIR/b.TXT"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		std::vector<std::string> probes = {"a.txt", "A.TXT", "dir/b.txt", "DIR/B.TXT", "dir/c.txt", "d.txt", "D.TXT", "e.txt", "x.txt"};
		if (c.to)
			probes.push_back(c.to); // last
		std::string b = fresh;
		if (c.from) {
			size_t at = b.find(c.from);
			ASSERT_NE(at, std::string::npos);
			b.replace(at, strlen(c.from), c.to);
		}
		for (uint32_t flags : {(uint32_t)HOG_READONLY, 0u, (uint32_t)HOG_NO_REPAIR}) {
			SCOPED_TRACE(flags);
			NameTables t = openBothWays(b, flags, probes);
			EXPECT_EQ(t.code[1], t.code[0]);
			EXPECT_EQ(t.count[1], t.count[0]);
			EXPECT_EQ(t.found[1], t.found[0]);
			if (c.to && flags != HOG_NO_REPAIR) { // one of the two slots keeps the name
				EXPECT_GE(t.found[1].back(), 0);
			}
		}
	}
}

// The same agreement over an archive long enough for the name pass to work
// ahead of itself: repeated names first, in the middle, side by side, and
// among the last entries, where the pass has nothing left ahead; names a
// NUL inside cuts short (their stored size is not their length).
TEST_F(HogReadTest, ManyNamesFromTheStringCacheAndWithoutItGiveTheSameTable)
{
	const int count = 120;
	auto named = [](const char *prefix, int i) {
		return prefix + std::string(1, (char)('0' + i / 100)) + (char)('0' + i / 10 % 10) + (char)('0' + i % 10) + ".txt";
	};
	std::vector<std::pair<std::string, std::string>> names;
	for (int i = 0; i < count; i++)
		names.push_back({named("f/n", i), std::string(1, (char)('a' + i % 26))});
	const std::string fresh = make("many.hogg", names);
	std::vector<std::string> probes;
	for (int i = 0; i < count; i++)
		probes.push_back(named("F/N", i));
	struct Case {
		const char *what;
		std::vector<std::pair<std::string, std::string>> rewrites; // stored names rewritten in place
	} cases[] = {
		{"distinct names", {}},
		{"the second name repeats the first", {{"f/n001.txt", "F/N000.TXT"}}},
		{"names in the middle repeat earlier and later ones",
			{{"f/n050.txt", "F/N049.TXT"}, {"f/n060.txt", "f/n070.TXT"}, {"f/n061.txt", "F/n002.txt"}}},
		{"side by side, three of a kind", {{"f/n081.txt", "F/N080.txt"}, {"f/n082.txt", "f/N080.TXT"}}},
		{"among the last entries", {{"f/n119.txt", "F/N110.TXT"}, {"f/n115.txt", "f/n010.txt"}}},
		{"a repeat whose neighbours differ after the terminator", {{"f/n090.txt", "F/N089.TXT"}, {"f/n091.txt", "g/n091.txt"}}},
		{"names cut short by a NUL, one of them twice",
			{{"f/n030.txt", std::string("F/N07\0.txt", 10)}, {"f/n031.txt", std::string("f/n07\0.abc", 10)},
				{"f/n032.txt", std::string("f/n\00002.txt", 10)}}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		std::string b = fresh;
		for (const auto &r : c.rewrites) {
			size_t at = b.find(r.first);
			ASSERT_NE(at, std::string::npos);
			b.replace(at, r.first.size(), r.second);
		}
		for (uint32_t flags : {(uint32_t)HOG_READONLY, 0u, (uint32_t)HOG_NO_REPAIR}) {
			SCOPED_TRACE(flags);
			NameTables t = openBothWays(b, flags, probes);
			EXPECT_EQ(t.code[1], t.code[0]);
			EXPECT_EQ(t.count[1], t.count[0]);
			EXPECT_EQ(t.found[1], t.found[0]);
			if (flags == HOG_READONLY && c.rewrites.empty()) {
				for (int i = 0; i < count; i++)
					ASSERT_GE(t.found[1][i], 0) << i;
			}
		}
	}
}

// A file list longer than one piece of the reader: a damaged slot in the
// first piece, the last slot of it, the first of the next and the last of
// the list gives the codes, repairs and name table a short list gives,
// with every other name found (pooled and not).
TEST_F(HogReadTest, DamageAnywhereInALongFileListIsFoundAsInAShortOne)
{
	const int count = 2100; // the reader's pieces hold 2048 slots
	auto named = [](int i) { return "d/e" + std::to_string(i) + ".bin"; };
	std::vector<std::pair<std::string, std::string>> names;
	for (int i = 0; i < count; i++)
		names.push_back({named(i), "x"});
	const std::string fresh = make("long.hogg", names);
	Layout lay(fresh);
	ASSERT_GE(lay.file_slots, (uint32_t)count + 1);
	// Every name near a damaged slot or a piece's edge, and a spread of others
	// (each find takes the archive's mutex: not all 2,100).
	std::vector<int> probed = {0, 1, 2, 3, 4, 5, 6, 2046, 2047, 2048, 2049, 2050, count - 2, count - 1};
	for (int i = 50; i < count; i += 97)
		probed.push_back(i);
	std::vector<std::string> probes;
	for (int i : probed)
		probes.push_back(named(i));
	struct Kind {
		const char *what;
		void (*mutate)(std::string &b, const Layout &L, int slot);
		int no_repair_code, read_only_code; // read-only keeps or refuses the entry
		bool gone_read_only;
	} kinds[] = {
		{"an EA id past the list", [](std::string &b, const Layout &L, int s) { putU32(b, L.slot(s) + 28, 0x7FFFFFF); },
			11, 0, true},
		{"an EA not in use",
			[](std::string &b, const Layout &L, int s) { putU32(b, L.ea(getU32(b, L.slot(s) + 28)) + 12, 1); }, 10, 0,
			true},
		{"data past the end of the file", [](std::string &b, const Layout &L, int s) { putU32(b, L.slot(s) + 8, 1u << 30); },
			12, 0, false},
		{"data before the data start", [](std::string &b, const Layout &L, int s) { putU32(b, L.slot(s), 24); }, 16, 16,
			false},
	};
	for (int slot : {5, 2047, 2048, count - 1}) {
		for (const Kind &k : kinds) {
			SCOPED_TRACE(std::string(k.what) + " at slot " + std::to_string(slot));
			std::string b = fresh;
			k.mutate(b, lay, slot);
			NameTables t = openBothWays(b, HOG_READONLY | HOG_NO_REPAIR, probes);
			EXPECT_EQ(t.code[0], k.no_repair_code);
			EXPECT_EQ(t.code[1], k.no_repair_code);
			t = openBothWays(b, HOG_READONLY, probes);
			EXPECT_EQ(t.code[0], k.read_only_code);
			EXPECT_EQ(t.code[1], k.read_only_code);
			if (k.read_only_code)
				continue;
			EXPECT_EQ(t.found[1], t.found[0]);
			EXPECT_EQ(t.count[1], t.count[0]);
			for (size_t p = 0; p < probed.size(); p++) {
				int i = probed[p];
				if (i == slot)
					EXPECT_EQ(t.found[1][p] < 0, k.gone_read_only) << i;
				else
					EXPECT_EQ(t.found[1][p], i) << i;
			}
		}
	}
	// Sound, with free file and EA slots among the used ones (and the spare
	// ones a fresh archive ends with): every other name is found, and both
	// free lists hold every free slot (index + 1), highest first.
	std::string b = fresh;
	for (int s : {3, 2050}) {
		putU32(b, lay.ea(getU32(b, lay.slot(s) + 28)) + 12, 1);
		b.replace(lay.slot(s), 32, std::string(32, '\0'));
		putU32(b, lay.slot(s) + 8, 0xFFFFFFFFu);
	}
	std::vector<int> files_free, eas_free;
	for (uint32_t s = lay.file_slots; s-- > 0;)
		if (getU32(b, lay.slot((int)s) + 8) == 0xFFFFFFFFu)
			files_free.push_back((int)s + 1);
	for (uint32_t s = lay.ea_slots; s-- > 0;)
		if (getU32(b, lay.ea((int)s) + 12) & 1)
			eas_free.push_back((int)s + 1);
	ASSERT_GT(files_free.size(), 2u);
	ASSERT_GT(eas_free.size(), 2u);
	NameTables t = openBothWays(b, HOG_READONLY, probes);
	EXPECT_EQ(t.code[0], 0);
	EXPECT_EQ(t.code[1], 0);
	EXPECT_EQ(t.count[1], count - 2);
	ASSERT_TRUE(hkWriteBytes(dir + "m.hogg", b));
	for (uint32_t flags : {(uint32_t)HOG_READONLY, 0u}) {
		SCOPED_TRACE(flags);
		int code = -1;
		HogFile *h = hogFileReadEx((dir + "m.hogg").c_str(), NULL, 1, &code, flags, 1024);
		ASSERT_NE(h, nullptr);
		EXPECT_EQ(std::vector<int>(h->file_free_list, h->file_free_list + ea32Size(&h->file_free_list)), files_free);
		EXPECT_EQ(std::vector<int>(h->ea_free_list, h->ea_free_list + ea32Size(&h->ea_free_list)), eas_free);
		hogFileDestroy(h, 1);
	}
}
