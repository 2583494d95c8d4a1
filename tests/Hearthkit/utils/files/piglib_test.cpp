// Pig sets: mount order and open flags, entry descriptors, the stored form
// chosen for new entries and their header data, partial reads on the
// thread's inflate stream, and the extraction's diagnostics on damaged data.
#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_memsites.h"
#include "hk_threads.h"
#include "hk_startup.h"
#include "hk_printcapture.h"
#include "hk_readall.h"
#include "hk_tempfiles.h"

#include <windows.h>

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "GlobalTypes.h"
#include "crypt.h"
#include "earray.h"
#include "file.h"
#include "filewrapper.h"
#include "hogg.h"
#include "memlog.h"
#include "memtrack.h"
#include "piglib.h"
#include "timing.h"
#include "zutils.h"

namespace {

// The archive's error reports are written to "hog_errors.log".
HkLogWriterIn *const kLogWriter = hkLogWriterIn("hk_piglib_logs_");

// Bytes that deflate well: a short sentence over and over, with the index
// mixed in so that entries differ.
std::string compressible(size_t n, int seed = 0)
{
	// The text repeats one sentence and is cut at n, so it ends wherever n falls.
	std::string s;
	while (s.size() < n)
		s += "the quick brown fox " + std::to_string(seed) + " jumps; ";
	s.resize(n);
	return s;
}

std::string noise(size_t n, uint32_t seed)
{
	std::string s(n, 0);
	for (size_t i = 0; i < n; i++) {
		seed = seed * 1103515245u + 12345u;
		// The upper bits are taken because the low bits of such a generator repeat after a short
		// period.
		s[i] = (char)(seed >> 16);
	}
	return s;
}

// A heap copy that the packer or the archive can take over and release. One byte is asked for when
// the string is empty, so that there is still a block to hand over.
void *dup(const std::string &s)
{
	void *p = hkMalloc(s.size() ? s.size() : 1);
	memcpy(p, s.data(), s.size());
	return p;
}

// The entry borrows the name, which must outlive it, and owns a copy of the data. After packing,
// e.data may be another block, so the tests release e.data and not a pointer kept from before.
NewPigEntry newEntry(const char *name, const std::string &data, uint32_t flags = 0)
{
	NewPigEntry e = {};
	e.fname = name;
	e.data = dup(data);
	e.size = (uint32_t)data.size();
	e.flags = flags;
	return e;
}

// The plain bytes of an entry in either form; a pack_size of 0 means that data already holds them.
std::string contents(const NewPigEntry &e)
{
	if (!e.pack_size)
		return std::string((const char *)e.data, e.size);
	std::string out(e.size, 0);
	// Room in the output on entry to the call; an inflate result of 0 means success.
	unsigned int n = e.size;
	EXPECT_EQ(unzipDataEx(&out[0], &n, e.data, e.pack_size, true), 0);
	return out;
}

// The archive's form of the MD5 of data.
std::vector<uint32_t> digest(const std::string &data)
{
	uint32_t d[4];
	cryptMD5(data.data(), (int)data.size(), d);
	std::vector<uint32_t> out;
	// Swaps the four bytes of each word. Digest bytes 01 02 03 04 are read as 0x04030201 on a
	// little-endian machine and come out as 0x01020304.
	for (uint32_t w : d)
		out.push_back((w >> 24) | ((w >> 8) & 0xFF00u) | ((w << 8) & 0xFF0000u) | (w << 24));
	return out;
}

// A 100-byte entry whose compressed form (level 9, rsync-friendly, as the
// packer makes it) is exactly `want` bytes; empty when none of the
// candidates gives it.
std::string entryCompressingTo(unsigned want)
{
	// Tries k bytes of noise followed by 100 - k times the letter a. More noise gives a longer
	// result, so the wanted size is approached in small steps, and other seeds shift it by a byte
	// or so.
	for (uint32_t seed = 1; seed < 200; seed++) {
		for (size_t k = 0; k <= 100; k++) {
			std::string s = noise(k, seed) + std::string(100 - k, 'a');
			unsigned int n = 0;
			void *z = zipDataEx(s.data(), 100, &n, 9, true, 0);
			// Only the length matters here; the packed block is released at once.
			hkFree(z);
			if (n == want)
				return s;
		}
	}
	// Callers have to check for the empty string, or their ratio cases would run on the wrong
	// data.
	return std::string();
}

int s_callbackCalls;
// Stands in for a caller's release function: it really frees the block and counts the call, so a
// test can tell whether the packer used it. The counter is shared, so tests set it to 0 before
// each packing.
void countingFree(void *data)
{
	s_callbackCalls++;
	hkFree(data);
}

TEST(PigPacking, StoredFormFollowsFlagsExtensionAndRatio)
{
	std::string ninety_five = entryCompressingTo(95);
	// Without a 100-byte entry that packs to 95 the two ratio rows below would test nothing.
	ASSERT_EQ(ninety_five.size(), 100u);
	std::string big = compressible(5000);
	struct Case {
		const char *name;
		std::string data;
		uint32_t flags;
		bool packed;
	} cases[] = {
		{"a.txt", big, 0, true},
		{"a.txt", big, PIG_ENTRY_STORE_UNCOMPRESSED, false},
		{"a.txt", ninety_five, 0, false},                      // 95/100 is above 0.9
		{"a.txt", ninety_five, PIG_ENTRY_KEEP_COMPRESSED, true}, // kept whatever the ratio
		{"movie.bik", big, 0, false},
		{"MOVIE.BIK", big, 0, false},
		{"inner.hogg", big, 0, false},
		{"sound.fsb", big, 0, false},
		{"x.bik.txt", big, 0, true}, // only the last extension counts
		{"a.txt", noise(3000, 7), 0, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.name) + " flags " + std::to_string(c.flags) + " size " + std::to_string(c.data.size()));
		NewPigEntry e = newEntry(c.name, c.data, c.flags);
		pigChecksumAndPackEntry(&e, 0);
		EXPECT_EQ(e.pack_size != 0, c.packed);
		// Names that are not to be compressed are left out of this check. For the others, the flag
		// records the decision to store plainly, even when the caller had not asked for it.
		if (!c.packed && !pigShouldNotCompress(c.name)) {
			EXPECT_TRUE(e.flags & PIG_ENTRY_STORE_UNCOMPRESSED);
		}
		if (c.packed && c.flags & PIG_ENTRY_KEEP_COMPRESSED) {
			// Also shows that the packer uses the same settings as the search that found this
			// entry.
			EXPECT_EQ(e.pack_size, 95u);
		}
		EXPECT_EQ(contents(e), c.data);
		// The checksum is that of the plain bytes, whichever form was stored.
		EXPECT_EQ(std::vector<uint32_t>(e.checksum, e.checksum + 4), digest(c.data));
		hkFree(e.data);
	}
}

TEST(PigPacking, PackedArrivalsAndTheDataCallback)
{
	// An entry that arrives packed but compresses poorly is stored as is:
	// its packed data goes through the callback, which is then cleared.
	std::string raw = noise(2000, 3);
	unsigned int packed = 0;
	// Noise gains nothing from deflate, so the packed size stays above nine tenths of the original
	// and the packer has to undo it.
	void *z = zipDataEx(raw.data(), (unsigned)raw.size(), &packed, 9, false, 0);
	NewPigEntry e = {};
	e.fname = "n.txt";
	e.data = z;
	e.size = (uint32_t)raw.size();
	e.pack_size = packed;
	// No checksum is supplied with this entry. The packed arrival further down brings its own and
	// goes without the flag.
	e.flags = PIG_ENTRY_NO_CHECKSUM_OK;
	e.free_callback = countingFree;
	s_callbackCalls = 0;
	pigChecksumAndPackEntry(&e, 0);
	EXPECT_EQ(s_callbackCalls, 1);
	// Left in place, the callback would later be applied to the new block, which it was not meant
	// for.
	EXPECT_EQ(e.free_callback, nullptr);
	EXPECT_EQ(e.pack_size, 0u);
	EXPECT_EQ(contents(e), raw);
	EXPECT_EQ(std::vector<uint32_t>(e.checksum, e.checksum + 4), digest(raw)); // computed from the inflated bytes
	hkFree(e.data);

	// A packed arrival that compresses well stays packed, callback kept.
	std::string good = compressible(4000);
	z = zipDataEx(good.data(), (unsigned)good.size(), &packed, 9, false, 0);
	NewPigEntry k = {};
	k.fname = "g.txt";
	k.data = z;
	k.size = (uint32_t)good.size();
	k.pack_size = packed;
	// Four words of four bytes. The temporary vector lives until the end of this statement, long
	// enough for the copy.
	memcpy(k.checksum, digest(good).data(), 16);
	k.free_callback = countingFree;
	s_callbackCalls = 0;
	pigChecksumAndPackEntry(&k, 0);
	EXPECT_EQ(s_callbackCalls, 0);
	EXPECT_EQ(k.pack_size, packed);
	// The same block as was handed in: nothing was unpacked or copied.
	EXPECT_EQ(k.data, z);
	// The entry still has its callback, so the block is released the way its owner would do it.
	countingFree(k.data);

	// A compressed copy replaces data handed in with a callback: the
	// callback releases the caller's bytes.
	NewPigEntry c = newEntry("c.txt", good);
	c.free_callback = countingFree;
	s_callbackCalls = 0;
	pigChecksumAndPackEntry(&c, 0);
	EXPECT_EQ(s_callbackCalls, 1);
	EXPECT_NE(c.pack_size, 0u);
	EXPECT_EQ(contents(c), good);
	// The data is now the packer's own compressed block, and the callback has already released the
	// original.
	hkFree(c.data);

	// An empty entry: zero checksum, stored as is.
	NewPigEntry zero = newEntry("empty.txt", "");
	// A wrong value put in on purpose, so that the zeros below must have been written by the
	// packer.
	zero.checksum[0] = 5;
	pigChecksumAndPackEntry(&zero, 0);
	EXPECT_EQ(zero.pack_size, 0u);
	EXPECT_EQ(zero.checksum[0] | zero.checksum[1] | zero.checksum[2] | zero.checksum[3], 0u);
	hkFree(zero.data);
}

// Texture and model entries begin with a word giving the size of their header data. That size
// counts from the start of the entry and includes the word itself: a word of 12 means bytes 0 to
// 11.
std::string withHeaderWord(uint32_t word, const std::string &rest)
{
	std::string s(4, 0);
	memcpy(&s[0], &word, 4);
	return s + rest;
}

TEST(PigPacking, HeaderDataOfTextureAndModelEntries)
{
	std::string body = compressible(3000);
	struct Case {
		const char *name;
		std::string data;
		bool pack;
		// The value -1 stands for no header data. That alone is not an error: a zero word, an
		// entry shorter than the word and another extension are passed over quietly, while a size
		// that is too large is reported.
		int expect_size; // -1 none
		bool oversize_error;
	} cases[] = {
		{"t.wtex", withHeaderWord(12, body), false, 12, false},
		{"t.wtex", withHeaderWord(12, body), true, 12, false},
		{"m.CO2", withHeaderWord(8, body), false, 8, false},
		{"t.wtex", withHeaderWord(0x00300000, body), false, -1, true},
		{"t.wtex", withHeaderWord(0x00300000, body), true, -1, true},
		{"t.wtex", withHeaderWord(5000, body), false, -1, true}, // larger than the entry
		{"t.wtex", withHeaderWord(0x80000004u, body), false, -1, true},
		{"t.wtex", withHeaderWord(0, body), false, -1, false},
		{"t.wtex", "abc", false, -1, false},
		{"t.txt", withHeaderWord(12, body), false, -1, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.expect_size) + (c.pack ? " packed" : ""));
		NewPigEntry e = newEntry(c.name, c.data);
		// In packed form the header bytes cannot be read in place and have to be inflated first;
		// the result must be the same.
		if (c.pack) {
			pigChecksumAndPackEntry(&e, 0);
			ASSERT_NE(e.pack_size, 0u);
		}
		HkAssertRecorder rec;
		// Any value but 0 would do: the call has to overwrite it even when there is no header
		// data.
		uint32_t size = 77;
		const void *hd = pigGetHeaderData(&e, &size);
		if (c.expect_size < 0) {
			EXPECT_EQ(hd, nullptr);
			EXPECT_EQ(size, 0u);
		} else {
			ASSERT_NE(hd, nullptr);
			ASSERT_EQ(size, (uint32_t)c.expect_size);
			// The header data is a copy of the entry's leading bytes, size word included.
			EXPECT_EQ(std::string((const char *)hd, size), c.data.substr(0, size));
		}
		std::string text = std::string("Header size too big on file ") + c.name + "!  Most likely corrupt data.";
		EXPECT_EQ(rec.contains(text.c_str()), c.oversize_error ? 1 : 0);
		hkFree(e.data);
	}
}

DWORD WINAPI deriveOtherHeader(void *arg)
{
	// The result is copied into the caller's string before the entry's data is released, since the
	// returned pointer is not the caller's to keep. Used both as a thread's function and as a
	// plain call.
	std::string *out = (std::string *)arg;
	NewPigEntry e = newEntry("other.wtex", withHeaderWord(64, std::string(200, 'B')));
	uint32_t size = 0;
	const char *hd = (const char *)pigGetHeaderData(&e, &size);
	*out = hd ? std::string(hd, size) : std::string("<none>");
	hkFree(e.data);
	return 0;
}

TEST(PigPacking, HeaderDataOfAnotherThreadLeavesThisThreadsAlone)
{
	// The archives' async thread derives header data while the caller does:
	// neither may overwrite the other's.
	std::string mine = withHeaderWord(8, std::string(200, 'A'));
	NewPigEntry e = newEntry("mine.wtex", mine);
	uint32_t size = 0;
	// The pointer is kept across the other thread's whole run, which is what the test is about.
	const char *hd = (const char *)pigGetHeaderData(&e, &size);
	ASSERT_NE(hd, nullptr);
	ASSERT_EQ(size, 8u);
	std::string other;
	HANDLE t = CreateThread(NULL, 0, deriveOtherHeader, &other, 0, NULL);
	ASSERT_NE(t, nullptr);
	// The other thread has finished before anything is compared, so its string can be read without
	// a lock.
	WaitForSingleObject(t, INFINITE);
	CloseHandle(t);
	EXPECT_EQ(other, withHeaderWord(64, std::string(200, 'B')).substr(0, 64));
	// The other header is 64 bytes long and starts with another size word, so a buffer shared
	// between threads would show a difference in the very first byte.
	EXPECT_EQ(std::string(hd, size), mine.substr(0, 8));
	hkFree(e.data);
}

// A thread's header buffer is given back when the thread ends, whether the
// library started it or a plain CreateThread did.
TEST(PigPacking, HeaderDataOfAnEndedThreadIsGivenBack)
{
	std::string mine;
	// Makes this thread's buffer exist before the blocks are counted; otherwise it could appear
	// later and look like a leak.
	deriveOtherHeader(&mine); // this thread's buffer, kept
	const std::string want = withHeaderWord(64, std::string(200, 'B')).substr(0, 64);
	ASSERT_EQ(mine, want);
	const int before = hkLiveBlocksOf("piglib.cpp");
	for (bool managed : {true, false}) {
		SCOPED_TRACE(managed ? "managed thread" : "plain thread");
		std::string other;
		ASSERT_EQ(hkRunOneThread(deriveOtherHeader, &other, managed), 0u);
		EXPECT_EQ(other, want);
		// The number of live blocks is back where it was once the thread has ended.
		EXPECT_EQ(hkLiveBlocksOf("piglib.cpp"), before);
	}
}

TEST(PigSetFlags, StartUpChoiceOfTheOpenFlags)
{
	struct Case {
		bool production;
		int type;
		int force;
		// Forcing the mutex gives 0 whatever the type, and so does running outside production mode
		// or having no type. The client's 738 is the servers' 226 with one more bit, 512.
		uint32_t flags;
	} cases[] = {
		{true, GLOBALTYPE_GAMESERVER, 0, 226},
		{true, GLOBALTYPE_TESTCLIENT, 0, 226},
		{true, GLOBALTYPE_CLIENT, 0, 738},
		{true, GLOBALTYPE_CLIENT, 1, 0},
		{true, GLOBALTYPE_GAMESERVER, 1, 0},
		{false, GLOBALTYPE_CLIENT, 0, 0},
		{false, GLOBALTYPE_GAMESERVER, 0, 0},
		{true, GLOBALTYPE_NONE, 0, 0},
	};
	for (const Case &c : cases)
		EXPECT_EQ(PigSetChooseOpenFlags(c.production, c.type, c.force), c.flags)
			<< c.production << " " << c.type << " " << c.force;
	// Ties the plain number in the table to the flag names, so that a changed flag value is
	// noticed here.
	EXPECT_EQ(226u, HOG_READONLY | HOG_NO_MUTEX | HOG_SHARED_MEMORY | HOG_NO_ACCESS_BY_NAME);
}

TEST(PigSetFlags, TheStartUpFunctionSetsTheFlagsOfTheSet)
{
	// The flags are 0 until start-up chooses them, from the program's mode,
	// type and setting as they are at that moment.
	GlobalType keep = GetAppGlobalType();
	int keepForce = force_use_mutex;
	PigSetSetOpenFlags(0);
	struct Case {
		int production;
		GlobalType type;
		int force;
		uint32_t flags;
	} cases[] = {
		{1, GLOBALTYPE_CLIENT, 0, 738},
		{1, GLOBALTYPE_GAMESERVER, 0, 226},
		{1, GLOBALTYPE_CLIENT, 1, 0},
		{0, GLOBALTYPE_CLIENT, 0, 0},
		{1, GLOBALTYPE_TESTCLIENT, 0, 226},
	};
	for (const Case &c : cases) {
		fileSetForceProductionMode(c.production);
		SetAppGlobalType(c.type);
		force_use_mutex = c.force;
		// Takes the three values as they stand, so they have to be set before this call.
		PigSetInitOpenFlags();
		EXPECT_EQ(PigSetGetOpenFlags(), c.flags) << c.production << " " << (int)c.type << " " << c.force;
		// A later change of the mode is not seen: the choice is made once.
		fileSetForceProductionMode(!c.production);
		// The mode has just been turned round, yet the stored flags must stay as they were until
		// the function is called again.
		EXPECT_EQ(PigSetGetOpenFlags(), c.flags);
	}
	fileSetForceProductionMode(-1);
	SetAppGlobalType(keep);
	force_use_mutex = keepForce;
	PigSetSetOpenFlags(0);
}

// ---- Archives on disk ---------------------------------------------------------------------

struct PigArchiveTest : testing::Test {
	std::string dir;
	// Some tests move into their own folder, and the way back has to be known.
	char oldCwd[MAX_PATH];
	void SetUp() override
	{
		GetCurrentDirectoryA(MAX_PATH, oldCwd);
		dir = hkTestFolder("hk_piglib_");
		// Reports go to gPrinted instead of the console, cleared here so that a test sees its own
		// output alone.
		printfSetHook(capturePrint);
		gPrinted.clear();
	}
	void TearDown() override
	{
		// The order matters. The hook goes first so that closing the set runs without damage; the
		// archives are closed and the current folder is left before the files are deleted, because
		// Windows does not remove an open file or a folder that is some process's current one.
		hogSetReadHookForTest(NULL);
		PigSetDestroy();
		PigSetSetOpenFlags(0);
		fileDataDirsResetForTest();
		SetCurrentDirectoryA(oldCwd);
		printfSetHook(NULL);
		hkClearFolder(dir);
		RemoveDirectoryA(dir.c_str());
	}
	// An archive of the entries, each packed as the packer decides.
	void make(const std::string &path, const std::vector<std::pair<std::string, std::string>> &entries)
	{
		HogFile *h = (HogFile *)hkCalloc(1, sizeof(HogFile));
		hogFileInit(1024, h, 1, 1, HOG_NO_MUTEX | HOG_NO_INTERNAL_TIMESTAMPS);
		hogEnterDataAccess(h);
		for (const auto &e : entries) {
			NewPigEntry n = newEntry(e.first.c_str(), e.second);
			pigChecksumAndPackEntry(&n, 0);
			// Packed entries pass both lengths, the others pass 0 as the unpacked one.
			hogFileAddFileDuringCreate(h, e.first.c_str(), n.data, n.pack_size ? n.pack_size : n.size, 5, NULL, 0,
				n.pack_size ? n.size : 0, n.checksum);
		}
		hogLeaveDataAccess(h);
		// A failed assertion leaves this helper only and the calling test goes on, so the tests
		// check the archive again when they open it.
		ASSERT_TRUE(hogFileWriteFresh(h, path.c_str()));
		hogFileDestroy(h, 1);
	}
	// Null when the archive cannot be read. Whoever calls this releases the result, unless it is
	// given to the pig set.
	HogFile *open(const std::string &path, int level = 1)
	{
		return hogFileRead(path.c_str(), NULL, level, NULL, HOG_NO_MUTEX);
	}
};

// The newest n lines, latest first. The log is a ring: the running count minus one, masked with
// the ring size less one, gives the slot of the last line, which works because the size is a power
// of two. With a count of 5 the slots read are 4, 3, 2 and so on.
std::vector<std::string> memlogTail(int n)
{
	MemLog *log = hogGetMemLog();
	std::vector<std::string> out;
	for (int i = 0; i < n && i < log->count; i++)
		out.push_back(log->entries[(log->count - 1 - i) & (MEMLOG_NUM_LINES - 1)].text);
	return out;
}

// Looks at the newest lines, 12 unless told otherwise, and accepts the text anywhere in a line.
bool memlogHas(const std::string &text, int lines = 12)
{
	for (const std::string &l : memlogTail(lines))
		if (l.find(text) != std::string::npos)
			return true;
	return false;
}

// (No "core" in the test name: it is part of the folder path, and a path
// containing it anywhere counts as a core archive.)
TEST_F(PigArchiveTest, MountOrderOfTheArchiveFolders)
{
	std::string a = dir + "one/", b = dir + "two/";
	for (const std::string &d : {a, b}) {
		CreateDirectoryA(d.c_str(), NULL);
		CreateDirectoryA((d + "piggs").c_str(), NULL);
	}
	// Archives with core in their name must come after the others of their folder, so core.hogg
	// follows z.hogg although it sorts before it.
	for (const char *n : {"a.hogg", "core.hogg", "z.hogg", "dynamic.hogg"})
		make(a + "piggs/" + n, {{std::string(n) + ".txt", "x"}});
	make(b + "piggs/CoreB.hogg", {{"b.txt", "y"}});
	make(b + "piggs/b.hogg", {{"b.txt", "y"}});
	ASSERT_TRUE(SetCurrentDirectoryA(dir.c_str()));
	fileDataDirsResetForTest();
	fileAddGameDataDirOverride((dir + "two").c_str());
	fileAddGameDataDirOverride((dir + "one").c_str());
	fileLoadDataDirs(0);
	// The order between the two folders is taken from the file layer and not assumed; the test
	// fixes the order inside each folder.
	char ***dirs = fileGetDataDirs();
	std::vector<std::string> expect;
	for (int i = 0; i < eaSize(dirs); i++) {
		std::string d = (*dirs)[i];
		if (d.find("/one") != std::string::npos)
			expect.insert(expect.end(), {"a.hogg", "dynamic.hogg", "z.hogg", "core.hogg"});
		else if (d.find("/two") != std::string::npos)
			expect.insert(expect.end(), {"b.hogg", "CoreB.hogg"});
	}
	// Guards the comparison: both folders have to be found, with four archives and two.
	ASSERT_EQ(expect.size(), 6u);
	// The flags must be set before the next line, because asking for the number of pigs is what
	// loads the set.
	PigSetSetOpenFlags(HOG_READONLY | HOG_NO_MUTEX);
	ASSERT_EQ(PigSetGetNumPigs(), 6);
	std::vector<std::string> order;
	for (int i = 0; i < 6; i++) {
		std::string p = hogFileGetArchiveFileName(PigSetGetHogFile(i));
		// Reduces the path to the file name, which is what the expected list holds.
		order.push_back(p.substr(p.rfind('/') + 1));
		uint32_t flags = hogFileGetCreateFlags(PigSetGetHogFile(i));
		// The dynamic archive stays writable although the set's flags say read-only, and it must
		// already exist; the others follow the set's flags.
		if (order.back() == "dynamic.hogg")
			EXPECT_EQ(flags & (HOG_MUST_EXIST | HOG_READONLY), (uint32_t)HOG_MUST_EXIST);
		else
			EXPECT_TRUE(flags & HOG_READONLY) << order.back();
	}
	EXPECT_EQ(order, expect);
	EXPECT_TRUE(PigSetInited());
	PigSetDestroy();
	EXPECT_FALSE(PigSetInited());
}

TEST_F(PigArchiveTest, AnEmptySetIsMinusOneAndNeverLoadedAgain)
{
	std::string d = dir + "data/";
	CreateDirectoryA(d.c_str(), NULL);
	CreateDirectoryA((d + "piggs").c_str(), NULL);
	// The current folder is searched for archives as well, so the test moves to one that has none.
	ASSERT_TRUE(SetCurrentDirectoryA(dir.c_str())); // no ./piggs either
	fileDataDirsResetForTest();
	fileAddGameDataDirOverride((dir + "data").c_str());
	fileLoadDataDirs(0);
	// An empty set reports -1 and not 0, so a loop that counts up to it simply does nothing.
	EXPECT_EQ(PigSetGetNumPigs(), -1);
	// An archive that turns up after the first look is not picked up, and the set still counts as
	// loaded.
	make(d + "piggs/late.hogg", {{"late.txt", "late"}});
	EXPECT_EQ(PigSetGetNumPigs(), -1);
	EXPECT_TRUE(PigSetInited());
}

TEST_F(PigArchiveTest, DescriptorsOfMountedAndDynamicArchives)
{
	std::string path = dir + "d.hogg";
	std::string big = compressible(4000);
	make(path, {{"plain.bin", noise(50, 1)}, {"packed.txt", big}});
	HogFile *h = open(path);
	ASSERT_NE(h, nullptr);
	// Starts from an empty set, so that the archive added next has index 0. PigSetAdd returns the
	// new number of pigs.
	PigSetDestroy();
	ASSERT_EQ(PigSetAdd(h), 1);
	int packed = hogFileFind(h, "packed.txt");
	PigFileDescriptor d;
	PigSetGetFileDescriptor(&d, 0, packed);
	EXPECT_EQ(d.parent_hog, h);
	EXPECT_STREQ(d.debug_name, "packed.txt");
	EXPECT_EQ(d.file_index, packed);
	// The unpacked size, although the entry is stored packed.
	EXPECT_EQ(d.size, 4000u);
	// Descriptors of mounted archives borrow the set's reference: whoever uses them must not
	// release it.
	EXPECT_FALSE(pigDescOwnsReference(&d));

	// "?DataList" has an empty descriptor.
	int dl = -1;
	// An index may have no name, so that is checked before comparing.
	for (int i = 0; i < hogFileGetNumFiles(h); i++)
		if (hogFileGetFileName(h, i) && !strcmp(hogFileGetFileName(h, i), "?DataList"))
			dl = i;
	ASSERT_GE(dl, 0);
	PigSetGetFileDescriptor(&d, 0, dl);
	EXPECT_EQ(d.parent_hog, nullptr);
	EXPECT_EQ(d.size, 0u);
	{
		HkAssertRecorder rec;
		PigSetGetFileDescriptor(&d, 1, 0);
		EXPECT_TRUE(rec.raised("pig_index >= 0 && pig_index < pig_set.num_pigs"));
		PigSetGetFileDescriptor(&d, 0, -1);
		EXPECT_TRUE(rec.raised("file_index != -1"));
		// After a refused call the descriptor is empty and does not keep what it held before.
		EXPECT_EQ(d.parent_hog, nullptr);
	}
	// Also releases h, which the set took over, so the test does not destroy it itself.
	PigSetDestroy();

	// A dynamic descriptor owns its reference; a missing entry keeps none.
	std::string other = dir + "dyn.hogg";
	make(other, {{"e.txt", "eee"}});
	PigSetGetDynamicFileDescriptor(&d, other.c_str(), "missing.txt");
	EXPECT_EQ(d.parent_hog, nullptr);
	// The archive was opened to look for the entry and must be closed again, since an empty
	// descriptor gives the caller nothing to release.
	EXPECT_FALSE(hogFileIsOpenInMyProcess(other.c_str()));
	PigSetGetDynamicFileDescriptor(&d, (dir + "absent.hogg").c_str(), "e.txt");
	EXPECT_EQ(d.parent_hog, nullptr);
	PigSetGetDynamicFileDescriptor(&d, other.c_str(), "e.txt");
	ASSERT_NE(d.parent_hog, nullptr);
	EXPECT_TRUE(pigDescOwnsReference(&d));
	EXPECT_EQ(d.size, 3u);
	EXPECT_TRUE(hogFileIsOpenInMyProcess(other.c_str()));
	// The descriptor owned this reference, so releasing it is the caller's task; the archive then
	// closes.
	hogFileDestroy(d.parent_hog, 1);
	EXPECT_FALSE(hogFileIsOpenInMyProcess(other.c_str()));
}

TEST_F(PigArchiveTest, PartialReadsContinueTheThreadsInflateStream)
{
	std::string path = dir + "p.hogg";
	std::string one = compressible(100000, 1), two = compressible(100000, 2);
	make(path, {{"one.txt", one}, {"two.txt", two}});
	HogFile *h = open(path);
	ASSERT_NE(h, nullptr);
	PigFileDescriptor d1 = {"one.txt", h, hogFileFind(h, "one.txt"), 100000, 0};
	PigFileDescriptor d2 = {"two.txt", h, hogFileFind(h, "two.txt"), 100000, 0};
	// An entry stored as it is would not use the inflate stream at all, and the totals below would
	// mean nothing.
	ASSERT_TRUE(hogFileIsZipped(h, d1.file_index));
	char buf[64];
	struct Step {
		const PigFileDescriptor *d;
		uint32_t pos, count;
		// Comes to pos + count, whether the stream went on or started again, because the bytes
		// before pos have to be inflated too: reading 10 at 10 gives 20.
		uint32_t total_out; // the stream's output after the read
	} steps[] = {
		{&d1, 10, 10, 20},
		{&d1, 20, 10, 30},      // goes on: 30 bytes inflated in all
		{&d1, 0, 10, 10},       // behind the stream: restarted
		{&d1, 50000, 20, 50020}, // far ahead
		{&d2, 30, 10, 40},      // another entry restarts
		{&d1, 50020, 10, 50030}, // back on the first: restarted, right bytes
		{&d1, 99990, 10, 100000},
	};
	// The steps share the thread's one stream, so their order is part of the test; each depends on
	// where the one before left it.
	for (const Step &s : steps) {
		SCOPED_TRACE(std::string(s.d->debug_name) + " at " + std::to_string(s.pos));
		ASSERT_EQ(pigReadEntryBytes(s.d, buf, s.pos, s.count), s.count);
		const std::string &src = s.d == &d1 ? one : two;
		// The total cannot tell a stream continued for the wrong entry from a right one. The two
		// texts differ in their number, so the bytes can.
		EXPECT_EQ(std::string(buf, s.count), src.substr(s.pos, s.count));
		EXPECT_EQ(unzipGetTotalOut(), s.total_out);
	}
	// Reads are cut at the entry's end.
	EXPECT_EQ(pigReadEntryBytes(&d1, buf, 99995, 64), 5u);
	hogFileDestroy(h, 1);
}

// Read hook: damages the first stored byte of one entry (its zlib header)
// on the reads chosen by mask (bit n: the n-th read of it).
uint64_t s_damageAt;
// The count covers reads that include the damaged byte, not all reads of the archive, so bit n of
// the mask fits the n-th read of the entry's start.
uint32_t s_damageMask, s_damageReads;
void damageHook(HogFile *, void *buffer, uint32_t length, uint64_t position)
{
	// The read covers position up to but not including position + length.
	if (s_damageAt < position || s_damageAt >= position + length)
		return;
	uint32_t n = s_damageReads++;
	// Shifting a 32-bit value by 32 or more is undefined, so reads after the 32nd are left
	// undamaged. The low half of a zlib stream's first byte is the method, which must be 8; the
	// change turns it into 2, and inflating fails at once with a data error.
	if (n < 32 && (s_damageMask >> n) & 1)
		((uint8_t *)buffer)[s_damageAt - position] ^= 0x5A;
}

TEST_F(PigArchiveTest, DamagedDataIsReportedAndReadsAsNothing)
{
	std::string path = dir + "bad.hogg";
	std::string text = compressible(20000);
	make(path, {{"bad.txt", text}, {"plain.bin", noise(64, 9)}});
	HogFile *h = open(path);
	ASSERT_NE(h, nullptr);
	int index = hogFileFind(h, "bad.txt");
	uint32_t unpacked = 0, packed = 0;
	hogFileGetSizes(h, index, &unpacked, &packed);
	// Damage to the zlib header has an effect only on an entry that is stored packed.
	ASSERT_NE(packed, 0u);
	s_damageAt = hogFileGetOffset(h, index);
	hogSetReadHookForTest(damageHook);
	PigFileDescriptor d = {"bad.txt", h, index, unpacked, 0};
	std::string buf(unpacked, 0);
	std::string archive = hogFileGetArchiveFileName(h);

	// Damaged on disk: every read gives the same wrong bytes.
	s_damageMask = 0xFFFFFFFFu;
	// Set back before each part that depends on which read is damaged.
	s_damageReads = 0;
	gPrinted.clear();
	EXPECT_EQ(pigReadEntryBytes(&d, &buf[0], 0, unpacked), 0u);
	EXPECT_NE(gPrinted.find("Error decompressing data.  Verifying Files in the launcher may fix this issue."),
		std::string::npos)
		<< gPrinted;
	EXPECT_NE(gPrinted.find("Corrupt pig file detected\nRead failed for file: bad.txt\n"), std::string::npos) << gPrinted;
	EXPECT_TRUE(memlogHas("PigExtractBytesInternal failed and returning 0 on \"" + archive + "\""));

	// Partial reads fail in the phase they are in.
	EXPECT_EQ(pigReadEntryBytes(&d, &buf[0], 0, 10), 0u);
	EXPECT_TRUE(memlogHas("PigExtractBytesInternal (zipped partial) decompress error -3 at "));
	EXPECT_EQ(pigReadEntryBytes(&d, &buf[0], 100, 10), 0u);
	EXPECT_TRUE(memlogHas("PigExtractBytesInternal (zipped partial seek) decompress error -3 at "));

	// Only the first read was wrong: a disk read error (a development
	// assertion), and the read still fails.
	{
		HkAssertRecorder rec;
		// Bit 0 alone: the first read is wrong and the repeats are right. Data that differs
		// between reads points to the disk and not to a damaged file.
		s_damageMask = 1;
		s_damageReads = 0;
		EXPECT_EQ(pigReadEntryBytes(&d, &buf[0], 0, unpacked), 0u);
		EXPECT_EQ(rec.contains("Probably disk read error"), 1);
		// The read that failed and two more made to find out why.
		EXPECT_EQ(s_damageReads, 3u);
	}

	// Undamaged reads are whole again.
	s_damageMask = 0;
	// The failures before must leave nothing behind in the handle or the stream that spoils a good
	// read.
	EXPECT_EQ(pigReadEntryBytes(&d, &buf[0], 0, unpacked), unpacked);
	EXPECT_EQ(buf, text);

	// Extraction failure texts of an unpacked entry past the file's end.
	char small[8];
	// The position 1 << 30 lies far beyond this small file. Whether the seek or the read fails
	// depends on the platform, so either message is accepted.
	EXPECT_EQ(PigExtractBytesInternal(h, h->file, 0, small, 0, 8, 1u << 30, 8, 0), 0u);
	EXPECT_TRUE(memlogHas("PigExtractBytesInternal fread failed 8 bytes at 1073741824 on \"" + archive + "\"") ||
		memlogHas("PigExtractBytesInternal failed to seek to 1073741824 on \"" + archive + "\""));
	EXPECT_EQ(PigExtractBytesInternal(h, h->file, 0, small, 0, 8, 0, 0, 0), 0u);
	EXPECT_TRUE(memlogHas("PigExtractBytesInternal failed with zero filesize on \"" + archive + "\""));
	hogFileDestroy(h, 1);
}

TEST_F(PigArchiveTest, ClientReportsOmitTheNameAndSetTrivia)
{
	std::string path = dir + "c.hogg";
	make(path, {{"c.txt", compressible(5000)}});
	HogFile *h = open(path);
	ASSERT_NE(h, nullptr);
	int index = hogFileFind(h, "c.txt");
	uint32_t unpacked = 0, packed = 0;
	hogFileGetSizes(h, index, &unpacked, &packed);
	s_damageAt = hogFileGetOffset(h, index);
	s_damageMask = 0xFFFFFFFFu;
	hogSetReadHookForTest(damageHook);
	GlobalType old = GetAppGlobalType();
	SetAppGlobalType(GLOBALTYPE_CLIENT);
	PigFileDescriptor d = {"c.txt", h, index, unpacked, 0};
	std::string buf(unpacked, 0);
	gPrinted.clear();
	EXPECT_EQ(pigReadEntryBytes(&d, &buf[0], 0, unpacked), 0u);
	// Put back before the checks, as the type is global to the program.
	SetAppGlobalType(old);
	EXPECT_NE(gPrinted.find("Corrupt pig file detected"), std::string::npos) << gPrinted;
	// The first part of the report still appears on a client; the line with the entry's name does
	// not.
	EXPECT_EQ(gPrinted.find("Read failed for file"), std::string::npos) << gPrinted;
	hogFileDestroy(h, 1);
}

TEST_F(PigArchiveTest, PackedEntriesGoThroughTheModificationCalls)
{
	std::string path = dir + "m.hogg";
	// No archive exists at this path yet, so the call creates an empty one.
	HogFile *h = hogFileRead(path.c_str(), NULL, 1, NULL, HOG_NO_MUTEX);
	ASSERT_NE(h, nullptr);
	std::string big = compressible(30000), movie = compressible(30000, 5);
	for (const auto &e : {std::make_pair("big.txt", big), std::make_pair("movie.bik", movie)}) {
		NewPigEntry n = newEntry(e.first, e.second);
		n.timestamp = 1;
		// Packed here, before the modification call, which has to accept both the packed text and
		// the entry left plain because of its extension.
		pigChecksumAndPackEntry(&n, 0);
		// The archive takes over the entry's data, so nothing is released here.
		ASSERT_EQ(hogFileModifyUpdateNamedSync2(h, &n), 0);
	}
	hogFileModifyFlush(h);
	EXPECT_TRUE(hogFileIsZipped(h, hogFileFind(h, "big.txt")));
	EXPECT_FALSE(hogFileIsZipped(h, hogFileFind(h, "movie.bik")));
	hogFileDestroy(h, 1);
	// Opened again so that the contents come from the disk and not from what the first opening
	// still held.
	h = open(path);
	ASSERT_NE(h, nullptr);
	for (const auto &e : {std::make_pair("big.txt", big), std::make_pair("movie.bik", movie)}) {
		uint32_t n = 0;
		bool crc = false;
		char *p = (char *)hogFileExtract(h, hogFileFind(h, e.first), &n, &crc);
		ASSERT_NE(p, nullptr);
		EXPECT_EQ(std::string(p, n), e.second);
		// Set when the extracted bytes match the checksum stored with the entry.
		EXPECT_TRUE(crc);
		hkFree(p);
	}
	hogFileDestroy(h, 1);
}

TEST_F(PigArchiveTest, TheModificationCallsPackEntriesAndDeriveTheirHeaderData)
{
	// Plain data handed to the modification calls: they choose the stored
	// form themselves, on the caller's thread or on the archive's own.
	std::string wtex = withHeaderWord(12, compressible(3000, 7));
	std::string ratio95 = entryCompressingTo(95);
	// An empty string would turn the two ratio cases into further empty entries.
	ASSERT_FALSE(ratio95.empty());
	struct Case {
		const char *name;
		std::string data;
		uint32_t flags;
		bool async, zipped;
		uint32_t header_size;
	} cases[] = {
		{"big.txt", compressible(30000), 0, false, true, 0},
		{"big_async.txt", compressible(30000, 2), 0, true, true, 0},
		{"movie.bik", compressible(30000, 5), 0, false, false, 0},
		{"nested.hogg", compressible(30000, 6), 0, true, false, 0},
		{"r95.bin", ratio95, 0, false, false, 0},
		{"r95_kept.bin", ratio95, PIG_ENTRY_KEEP_COMPRESSED, false, true, 0},
		{"plain.txt", compressible(30000, 3), PIG_ENTRY_STORE_UNCOMPRESSED, true, false, 0},
		{"noise.bin", noise(5000, 9), 0, false, false, 0},
		{"t.wtex", wtex, 0, false, true, 12},
		{"t_async.wtex", wtex, 0, true, true, 12},
		{"empty.txt", "", 0, false, false, 0},
	};
	std::string path = dir + "m.hogg";
	HogFile *h = hogFileRead(path.c_str(), NULL, 1, NULL, HOG_NO_MUTEX);
	ASSERT_NE(h, nullptr);
	for (const Case &c : cases) {
		NewPigEntry n = newEntry(c.name, c.data, c.flags);
		n.timestamp = 1;
		// The entry n ends with this pass of the loop, while an asynchronous update may still be
		// under way, so the call cannot depend on its address. The name and the cases live until
		// the end of the test.
		ASSERT_EQ(c.async ? hogFileModifyUpdateNamedAsync2(h, &n) : hogFileModifyUpdateNamedSync2(h, &n), 0) << c.name;
	}
	// Waits for the updates still under way; without it the archive could be closed before the
	// asynchronous entries are in.
	hogFileModifyFlush(h);
	hogFileDestroy(h, 1);
	h = open(path);
	ASSERT_NE(h, nullptr);
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		int index = hogFileFind(h, c.name);
		ASSERT_GE(index, 0);
		EXPECT_EQ(hogFileIsZipped(h, index), c.zipped);
		uint32_t header_size = 0;
		const char *header = (const char *)hogFileGetHeaderData(h, index, &header_size);
		// Entries without header data have to report a size of 0, so this is checked for all the
		// cases.
		EXPECT_EQ(header_size, c.header_size);
		if (c.header_size) {
			ASSERT_NE(header, nullptr);
			EXPECT_EQ(std::string(header, header_size), c.data.substr(0, c.header_size));
		}
		uint32_t got = 0;
		bool crc = false;
		char *p = (char *)hogFileExtract(h, index, &got, &crc);
		// For the empty entry the length is all that is checked, as there need be no block and no
		// checksum to compare.
		if (c.data.empty()) {
			EXPECT_EQ(got, 0u);
		} else {
			ASSERT_NE(p, nullptr);
			// Compared as a truth value, so that a failure does not print 30000 bytes.
			EXPECT_TRUE(std::string(p, got) == c.data);
			EXPECT_TRUE(crc);
		}
		hkFree(p);
	}
	hogFileDestroy(h, 1);
}

TEST_F(PigArchiveTest, ReadsInsideTheHeaderDataComeFromIt)
{
	// The archive keeps an entry's leading bytes apart as header data; a
	// read that lies inside them is served from there (marked differently
	// here so that the source shows).
	std::string path = dir + "h.hogg";
	HogFile *b = (HogFile *)hkCalloc(1, sizeof(HogFile));
	hogFileInit(1024, b, 1, 1, HOG_NO_MUTEX | HOG_NO_INTERNAL_TIMESTAMPS);
	hogEnterDataAccess(b);
	std::string body = "abcdREST of the entry";
	// The header is given in capitals while the entry begins in small letters, so the letters read
	// tell which copy was used. The 0 says that the entry is not packed.
	hogFileAddFileDuringCreate(b, "t.wtex", dup(body), (uint32_t)body.size(), 5, "ABCD", 4, 0, NULL);
	hogLeaveDataAccess(b);
	ASSERT_TRUE(hogFileWriteFresh(b, path.c_str()));
	hogFileDestroy(b, 1);
	HogFile *h = open(path);
	ASSERT_NE(h, nullptr);
	PigSetDestroy();
	// The set takes over h, and TearDown releases it with the set.
	PigSetAdd(h);
	PigFileDescriptor d;
	PigSetGetFileDescriptor(&d, 0, hogFileFind(h, "t.wtex"));
	ASSERT_EQ(pigDescHeaderDataSize(&d), 4u);
	char buf[32];
	struct Case {
		uint32_t pos, count;
		std::string expect;
	} cases[] = {{0, 4, "ABCD"}, {1, 2, "BC"}, {0, 5, "abcdR"}, {3, 4, "dRES"}, {4, 4, "REST"}};
	for (const Case &c : cases) {
		ASSERT_EQ(pigReadEntryBytes(&d, buf, c.pos, c.count), c.count) << c.pos;
		EXPECT_EQ(std::string(buf, c.count), c.expect) << c.pos;
	}
	HkAssertRecorder rec;
	// Position 21 is the entry's length: the first one with nothing to read, which raises an
	// assertion and returns 0.
	EXPECT_EQ(pigReadEntryBytes(&d, buf, (uint32_t)body.size(), 1), 0u);
	EXPECT_TRUE(rec.raised("!(pos >= data_size)"));
}

TEST_F(PigArchiveTest, WholeFileHelperAddsATerminator)
{
	std::string path = dir + "w.txt";
	FileWrapper *f = x_fopen(path.c_str(), "wb");
	ASSERT_NE(f, nullptr);
	x_fwrite("hello", 1, 5, f);
	x_fclose(f);
	int len = -1;
	char *p = pigReadWholeFile(path.c_str(), &len);
	ASSERT_NE(p, nullptr);
	// The length leaves out the terminating zero that the helper adds.
	EXPECT_EQ(len, 5);
	EXPECT_STREQ(p, "hello");
	hkFree(p);
	EXPECT_EQ(pigReadWholeFile((dir + "none.txt").c_str(), &len), nullptr);
}

// What the program tells the debugger: the platform raises each text as an
// exception that a first handler sees before the search for a debugger.
std::vector<std::string> gDebugTexts;
LONG CALLBACK catchDebugText(EXCEPTION_POINTERS *info)
{
	const EXCEPTION_RECORD *r = info->ExceptionRecord;
	// For this exception the first parameter is the length of the text and the second its address.
	if (r->ExceptionCode == DBG_PRINTEXCEPTION_C && r->NumberParameters >= 2)
		gDebugTexts.push_back(std::string((const char *)r->ExceptionInformation[1]));
	// The handler only listens: the exception goes on to the platform's own handling.
	return EXCEPTION_CONTINUE_SEARCH;
}

TEST(PigDump, BlocksGoToNumberedFilesAndTheDebuggerHearsOfIt)
{
	// This program's only dumps: the names count from 0.
	const std::string blocked = "C:/memory_2.txt";
	// A folder with the third dump's name makes opening that file for writing fail. One left over
	// from an earlier run will do as well.
	ASSERT_TRUE(CreateDirectoryA(blocked.c_str(), NULL) || GetLastError() == ERROR_ALREADY_EXISTS);
	void *handler = AddVectoredExceptionHandler(1, catchDebugText);
	ASSERT_NE(handler, nullptr);
	// The explicit length keeps the zero byte and what follows, which shows that the dump writes a
	// block and not a string.
	std::string block("dump\0me", 7);
	pigDumpMemoryToFile(block.data(), block.size());
	// A length of 0 still creates a file and uses up a number.
	pigDumpMemoryToFile("x", 0);
	pigDumpMemoryToFile(block.data(), block.size()); // the name is taken by a folder
	pigDumpMemoryToFile(NULL, 4);
	// Taken out before the checks, so that later debug output does not add to the list.
	RemoveVectoredExceptionHandler(handler);
	RemoveDirectoryA(blocked.c_str());
	std::vector<std::string> expect = {"Wrote to C:/memory_0.txt.", "Wrote to C:/memory_1.txt.",
		"Could not open C:/memory_2.txt for writing\n", "Error Invalid parameter: buffer was NULL!"};
	EXPECT_EQ(gDebugTexts, expect);
	EXPECT_TRUE(hkReadWholeFile("C:/memory_0.txt") == block);
	EXPECT_EQ(hkReadWholeFile("C:/memory_1.txt"), "");
	// Covers all four numbers, though only two files were written; deleting a missing one merely
	// fails.
	for (int k = 0; k < 4; k++)
		DeleteFileA(("C:/memory_" + std::to_string(k) + ".txt").c_str());
}

} // namespace
