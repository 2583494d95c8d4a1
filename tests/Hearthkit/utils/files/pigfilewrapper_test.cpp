// Archive entry file handles: the slot table, seeks and their clamps,
// buffering of compressed entries, byte, block and line reads, refusals, and
// the x_f layer's "#archive#entry" names end to end.
#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_printcapture.h"
#include "hk_startup.h"
#include "hk_threads.h"
#include "hk_tempfiles.h"

#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "filewrapper.h"
#include "hogg.h"
#include "memtrack.h"
#include "pigfilewrapper.h"
#include "timing.h"
#include "piglib.h"
#include "zutils.h"

namespace {

std::string lines(size_t n)
{
	std::string s;
	for (size_t i = 0; s.size() < n; i++)
		s += "line " + std::to_string(i) + " of the entry\r\n";
	s.resize(n);
	return s;
}

// Bytes that hardly deflate, from a generator that depends on the seed alone: the same seed gives
// the same bytes on each run, so a failure can be repeated.
std::string noise(size_t n, uint32_t seed)
{
	std::string s(n, 0);
	for (size_t i = 0; i < n; i++) {
		seed = seed * 1103515245u + 12345u;
		s[i] = (char)(seed >> 16);
	}
	return s;
}

// Builds an archive on disk for each test and opens it again. The strings text and raw stay in
// memory as the reference that reads are compared with; one entry is stored deflated and the other
// as it is, which take different paths in the handle code.
struct PigHandleTest : testing::Test {
	std::string dir, path;
	HogFile *hog = nullptr;
	std::string text = lines(10000);    // stored compressed
	std::string raw = noise(10000, 11); // stored as is
	void SetUp() override
	{
		dir = hkTestFolder("hk_pigfh_");
		path = dir + "e.hogg";
		HogFile *h = (HogFile *)hkCalloc(1, sizeof(HogFile));
		hogFileInit(1024, h, 1, 1, HOG_NO_MUTEX | HOG_NO_INTERNAL_TIMESTAMPS);
		hogEnterDataAccess(h);
		// The CRLF entry is built with an explicit length of 16, since it holds a zero byte; a
		// plain literal would end there and lose the final z.
		const std::pair<const char *, std::string> entries[] = {
			{"text.txt", text}, {"raw.bin", raw}, {"empty.txt", ""}, {"crlf.txt", std::string("ab\r\ncd\r\n\r\nx\ry\n\0z", 16)},
			{"tail.txt", "no newline\r"}};
		for (const auto &e : entries) {
			NewPigEntry n = {};
			n.fname = e.first;
			n.size = (uint32_t)e.second.size();
			// At least one byte is asked for, so that the empty entry has a block as well.
			n.data = hkMalloc(n.size ? n.size : 1);
			memcpy(n.data, e.second.data(), n.size);
			// Packing may put another block in n.data and set pack_size, so both have to be read
			// after this call.
			pigChecksumAndPackEntry(&n, 0);
			// The stored length is pack_size for a packed entry and size otherwise. The unpacked
			// size is passed for packed entries; a 0 there marks an entry stored as it is.
			hogFileAddFileDuringCreate(h, e.first, n.data, n.pack_size ? n.pack_size : n.size, 5, NULL, 0,
				n.pack_size ? n.size : 0, n.checksum);
		}
		hogLeaveDataAccess(h);
		ASSERT_TRUE(hogFileWriteFresh(h, path.c_str()));
		// The archive built in memory is released before the file is opened, so that the tests
		// read what was written to disk.
		hogFileDestroy(h, 1);
		hog = hogFileRead(path.c_str(), NULL, 1, NULL, HOG_NO_MUTEX);
		ASSERT_NE(hog, nullptr);
		// Both stored forms are checked here, because the buffering tests would prove nothing if
		// the packer had chosen differently.
		ASSERT_TRUE(hogFileIsZipped(hog, hogFileFind(hog, "text.txt")));
		ASSERT_FALSE(hogFileIsZipped(hog, hogFileFind(hog, "raw.bin")));
	}
	void TearDown() override
	{
		// Null when the set-up failed early or when a test has dropped this reference itself.
		if (hog)
			hogFileDestroy(hog, 1);
		hkClearFolder(dir);
		RemoveDirectoryA(dir.c_str());
	}
	// The name has to exist in the archive: the index is used without a check. The descriptor
	// keeps the name pointer, not a copy, so the string must outlive it.
	PigFileDescriptor desc(const char *name)
	{
		int index = hogFileFind(hog, name);
		PigFileDescriptor d = {name, hog, index, hogFileGetFileSize(hog, index), 0};
		return d;
	}
	PigFileHandle *openEntry(const char *name)
	{
		// The descriptor is a local that ends with this call, so the handle must not depend on its
		// address.
		PigFileDescriptor d = desc(name);
		return pig_fopen_pfd(&d, "rb");
	}
};

TEST_F(PigHandleTest, TheTableHolds2048HandlesAndFreesSlotsOnClose)
{
	// Handles may already be open elsewhere in the program, so the table is filled from the
	// current count and compared with it at the end.
	int before = pigFileHandlesInUse();
	std::vector<PigFileHandle *> open;
	for (int i = before; i < PIG_FILE_HANDLE_COUNT; i++) {
		PigFileHandle *h = openEntry("raw.bin");
		ASSERT_NE(h, nullptr) << i;
		open.push_back(h);
	}
	{
		HkAssertRecorder rec;
		EXPECT_EQ(openEntry("raw.bin"), nullptr);
		EXPECT_TRUE(rec.raised("!\"Ran out of pig_file_handles!\""));
	}
	EXPECT_EQ(pigFileHandlesHighestIndex(), PIG_FILE_HANDLE_COUNT - 1);
	PigFileHandle *middle = open[open.size() / 2];
	pig_fclose(middle);
	PigFileHandle *again = openEntry("raw.bin");
	EXPECT_EQ(again, middle); // the lowest free slot
	// Put back so that the loop below closes each open slot once; a second close of the same
	// handle raises an assertion.
	open[open.size() / 2] = again;
	for (PigFileHandle *h : open)
		pig_fclose(h);
	EXPECT_EQ(pigFileHandlesInUse(), before);
}

TEST_F(PigHandleTest, SeeksClampToTheEntry)
{
	struct Case {
		int32_t start, dist;
		int origin;
		uint32_t pos;
		bool eof;
	} cases[] = {
		{0, 10010, SEEK_SET, 10000, true}, // size + 10
		{3, -5, SEEK_CUR, 0, false},
		{0, 0, SEEK_END, 10000, true},
		{0, -1, SEEK_END, 9999, false},
		{0, 11, SEEK_END, 10000, true},
		{9000, 999, SEEK_CUR, 9999, false},
		{9000, 1000, SEEK_CUR, 10000, true},
		{500, 0, SEEK_SET, 0, false},
		{500, 7, 9, 500, false}, // unknown origin: stays
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::to_string(c.start) + " " + std::to_string(c.dist) + " " + std::to_string(c.origin));
		PigFileHandle *h = openEntry("raw.bin");
		ASSERT_NE(h, nullptr);
		// The starting position is set before the recorder exists, so that the count below belongs
		// to the second seek alone.
		pig_fseek(h, c.start, SEEK_SET);
		HkAssertRecorder rec;
		// A seek returns 0 even when it was clamped or its origin was refused; the position and
		// the end flag tell what happened.
		EXPECT_EQ(pig_fseek(h, c.dist, c.origin), 0);
		EXPECT_EQ(rec.count(), c.origin == 9 ? 1 : 0);
		EXPECT_EQ(pig_ftell(h), c.pos);
		// The end flag follows from the position, without a read having to fail first: 9000 + 999
		// stops at 9999 and leaves it clear, 9000 + 1000 reaches 10000 and sets it.
		EXPECT_EQ((h->flags & PIGFH_EOF) != 0, c.eof);
		char b = 0;
		EXPECT_EQ(pig_fread(h, &b, 1, __FILE__, __LINE__), c.eof ? 0u : 1u);
		if (!c.eof) {
			EXPECT_EQ(b, raw[c.pos]);
		}
		pig_fclose(h);
	}
}

TEST_F(PigHandleTest, CompressedEntriesAreInflatedOnceForPartialReads)
{
	PigFileHandle *h = openEntry("text.txt");
	ASSERT_NE(h, nullptr);
	char b[16];
	// Starting at 10 makes this a partial read, which for a compressed entry inflates the whole of
	// it into the handle's buffer.
	pig_fseek(h, 10, SEEK_SET);
	ASSERT_EQ(pig_fread(h, b, 4, __FILE__, __LINE__), 4u);
	EXPECT_EQ(std::string(b, 4), text.substr(10, 4));
	ASSERT_NE(h->buffer, nullptr);
	EXPECT_EQ(h->bufferlen, 10000u);
	uint8_t *buffer = h->buffer;
	pig_fseek(h, 0, SEEK_SET);
	ASSERT_EQ(pig_fread(h, b, 4, __FILE__, __LINE__), 4u);
	EXPECT_EQ(std::string(b, 4), text.substr(0, 4));
	// The same pointer after seeking back shows that the buffer was kept and not built anew.
	EXPECT_EQ(h->buffer, buffer);
	EXPECT_EQ(pig_ftell(h), 4u);
	// A read across the end is cut there.
	pig_fseek(h, -6, SEEK_END);
	// From 9994 there are 6 bytes left of the 16 asked for.
	EXPECT_EQ(pig_fread(h, b, 16, __FILE__, __LINE__), 6u);
	EXPECT_EQ(std::string(b, 6), text.substr(9994));
	EXPECT_TRUE(h->flags & PIGFH_EOF);
	EXPECT_EQ(pig_fread(h, b, 16, __FILE__, __LINE__), 0u);
	// Unbuffered: the buffer goes and reads go straight to the archive.
	pig_setvbuf(h, 4);
	EXPECT_EQ(h->buffer, nullptr);
	pig_fseek(h, 100, SEEK_SET);
	ASSERT_EQ(pig_fread(h, b, 8, __FILE__, __LINE__), 8u);
	EXPECT_EQ(std::string(b, 8), text.substr(100, 8));
	EXPECT_EQ(h->buffer, nullptr);
	pig_setvbuf(h, 0);
	pig_fclose(h);

	// The whole entry from the start needs no buffer.
	h = openEntry("text.txt");
	std::string all(10000, 0);
	// The inflated bytes can go straight into the caller's memory here, hence the null buffer
	// below.
	EXPECT_EQ(pig_fread(h, &all[0], 10000, __FILE__, __LINE__), 10000u);
	EXPECT_EQ(all, text);
	EXPECT_EQ(h->buffer, nullptr);
	EXPECT_EQ(pig_fgetc(h, __FILE__, __LINE__), -1);
	pig_fclose(h);
}

TEST_F(PigHandleTest, MixedByteAndBlockReadsDeliverEveryByte)
{
	for (const char *name : {"raw.bin", "text.txt"}) {
		SCOPED_TRACE(name);
		const std::string &src = !strcmp(name, "raw.bin") ? raw : text;
		PigFileHandle *h = openEntry(name);
		ASSERT_NE(h, nullptr);
		std::string got;
		size_t step = 0;
		while (got.size() < src.size()) {
			// One byte read, then two block reads, in turn, so that bytes left in the buffer by
			// the first have to be used up by the next.
			if (step++ % 3 == 0) {
				int c = pig_fgetc(h, __FILE__, __LINE__);
				ASSERT_GE(c, 0) << got.size();
				got += (char)c;
			} else {
				char b[3000];
				// Between 1 and 2999 bytes, which fits b. The first block reads ask for 1403 and
				// 2104 bytes; the last asks for 2415 with 138 left and is cut to those.
				uint32_t want = (uint32_t)(step * 701 % 2999) + 1;
				uint32_t n = pig_fread(h, b, (int32_t)want, __FILE__, __LINE__);
				ASSERT_EQ(n, std::min<size_t>(want, src.size() - got.size()));
				got.append(b, n);
			}
			// The position counts the bytes delivered, not those buffered ahead.
			EXPECT_EQ(pig_ftell(h), got.size());
		}
		EXPECT_EQ(got, src);
		if (!strcmp(name, "raw.bin")) {
			// Byte reads of an uncompressed entry use 2048-byte blocks.
			pig_fseek(h, 100, SEEK_SET);
			pig_setvbuf(h, 4);
			// The cast matters: a byte read returns 0 to 255, while a plain char may be negative.
			EXPECT_EQ(pig_fgetc(h, __FILE__, __LINE__), (uint8_t)raw[100]);
			EXPECT_EQ(h->bufferlen, 2048u);
			// The block begins at the position of the read and is not aligned to a multiple of
			// 2048.
			EXPECT_EQ(h->buffer_start, 100u);
		}
		EXPECT_EQ(pig_fsize(h), src.size());
		pig_fclose(h);
	}
}

TEST_F(PigHandleTest, LinesEndAtNewlinesWithCarriageReturnsDropped)
{
	PigFileHandle *h = openEntry("crlf.txt");
	ASSERT_NE(h, nullptr);
	char buf[64];
	std::vector<std::string> got;
	// Turning buf into a string stops at the first zero byte, which is why the line ended by the
	// stored zero comes out empty.
	while (pig_fgets(h, buf, sizeof(buf), __FILE__, __LINE__))
		got.push_back(buf);
	// A zero byte ends a line too; the text then reads as empty.
	std::vector<std::string> expect = {"ab\n", "cd\n", "\n", "x\ry\n", "", "z"};
	// A carriage return goes only when a newline follows it directly; the one between x and y
	// stays.
	EXPECT_EQ(got, expect);
	pig_fclose(h);

	h = openEntry("crlf.txt");
	EXPECT_STREQ(pig_fgets(h, buf, 2, __FILE__, __LINE__), "a"); // length - 1 bytes
	EXPECT_STREQ(pig_fgets(h, buf, 4, __FILE__, __LINE__), "b\n");
	// Three bytes were taken for the two characters returned, as the dropped carriage return still
	// counts in the position: 1 + 3 = 4.
	EXPECT_EQ(pig_ftell(h), 4u);
	pig_fclose(h);

	h = openEntry("tail.txt");
	EXPECT_STREQ(pig_fgets(h, buf, sizeof(buf), __FILE__, __LINE__), "no newline\r");
	EXPECT_EQ(pig_fgets(h, buf, sizeof(buf), __FILE__, __LINE__), nullptr);
	pig_fclose(h);

	// A long compressed text reads back line by line.
	h = openEntry("text.txt");
	std::string joined;
	// The longest line is 23 bytes, far below the 64 of buf, so no line is split between two
	// calls.
	while (pig_fgets(h, buf, sizeof(buf), __FILE__, __LINE__))
		joined += buf;
	std::string expect_text = text;
	for (size_t at; (at = expect_text.find("\r\n")) != std::string::npos;)
		expect_text.erase(at, 1);
	EXPECT_EQ(joined, expect_text);
	pig_fclose(h);
}

TEST_F(PigHandleTest, AnEmptyEntryIsAtItsEndAtOnce)
{
	PigFileHandle *h = openEntry("empty.txt");
	ASSERT_NE(h, nullptr);
	// The flag is set by the open itself, before any read.
	EXPECT_TRUE(h->flags & PIGFH_EOF);
	char buf[8] = "keep";
	EXPECT_EQ(pig_fgetc(h, __FILE__, __LINE__), -1);
	EXPECT_EQ(pig_fgets(h, buf, sizeof(buf), __FILE__, __LINE__), nullptr);
	EXPECT_EQ(pig_fread(h, buf, 8, __FILE__, __LINE__), 0u);
	EXPECT_STREQ(buf, "keep");
	pig_fclose(h);
}

TEST_F(PigHandleTest, RefusedOpensAndCalls)
{
	HkAssertRecorder rec;
	PigFileDescriptor d = desc("raw.bin");
	// A plus sign is enough to be refused, and capital letters count like small ones.
	for (const char *mode : {"wb", "ab", "r+b", "W", "A"}) {
		rec.clear();
		EXPECT_EQ(pig_fopen_pfd(&d, mode), nullptr) << mode;
		EXPECT_TRUE(rec.raised("!\"Write accessed asked for on a pigged file!\"")) << mode;
	}
	rec.clear();
	PigFileDescriptor none = {};
	EXPECT_EQ(pig_fopen_pfd(&none, "rb"), nullptr);
	EXPECT_EQ(pig_fopen_pfd(nullptr, "rb"), nullptr);
	// One assertion for the empty descriptor and one for the null pointer.
	EXPECT_EQ(rec.count(), 2);
	EXPECT_TRUE(rec.raised("!\"Bad handle passed to pig_fopen_pfd\""));

	PigFileHandle *h = pig_fopen_pfd(&d, "rb");
	ASSERT_NE(h, nullptr);
	rec.clear();
	EXPECT_EQ(pig_getFILE(h), nullptr);
	EXPECT_EQ(pig_getHandle(h), nullptr);
	EXPECT_EQ(rec.count(), 2);
	EXPECT_EQ(pig_fclose(h), 0);
	rec.clear();
	// Closing twice still returns 0 but raises an assertion, and the handle's memory must stay
	// readable after the first close for that.
	EXPECT_EQ(pig_fclose(h), 0);
	EXPECT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().msg, "Tried to close an already closed file");
	EXPECT_EQ(pigFileWrapperTick(), 1);
}

// One per thread: the failures are counted in the thread's own record, so no lock is needed, and
// the test's thread reads them after the run.
struct ThreadReads {
	PigHandleTest *t;
	HANDLE start;
	int bad;
};

DWORD WINAPI readEntriesThread(void *arg)
{
	ThreadReads *r = (ThreadReads *)arg;
	// Holds the thread until the start event is set, so that the threads compete for slots from
	// their first open.
	WaitForSingleObject(r->start, INFINITE);
	char buf[64];
	for (int i = 0; i < 300; i++) {
		// Partial reads of both entries in turn: each thread's inflate
		// stream and each handle's slot must stay its own.
		const char *name = i % 2 ? "text.txt" : "raw.bin";
		const std::string &src = i % 2 ? r->t->text : r->t->raw;
		PigFileHandle *h = r->t->openEntry(name);
		if (!h) {
			r->bad++;
			continue;
		}
		// At most 8999, so 64 bytes are there in the 10000-byte entries and a short read is a real
		// failure.
		uint32_t at = (uint32_t)(i * 37 % 9000);
		// Each third pass reads unbuffered. As the entry alternates every second pass, six passes
		// cover both entries in both modes.
		pig_setvbuf(h, i % 3 ? 0 : 4);
		pig_fseek(h, (int32_t)at, SEEK_SET);
		if (pig_fread(h, buf, 64, __FILE__, __LINE__) != 64 || memcmp(buf, src.data() + at, 64))
			r->bad++;
		pig_fclose(h);
	}
	return 0;
}

TEST_F(PigHandleTest, ThreadsOpenReadAndCloseHandlesAtOnce)
{
	// Manual reset and not yet set: setting it once lets all the waiting threads go.
	HANDLE start = CreateEventA(NULL, TRUE, FALSE, NULL);
	ThreadReads args[6];
	for (ThreadReads &a : args)
		a = {this, start, 0};
	int before = pigFileHandlesInUse();
	hkRunThreadsOver(6, readEntriesThread, args, start);
	CloseHandle(start);
	for (const ThreadReads &a : args)
		EXPECT_EQ(a.bad, 0);
	// Equal counts show that the threads gave back every slot they took.
	EXPECT_EQ(pigFileHandlesInUse(), before);
}

TEST_F(PigHandleTest, TheDebugSwitchPrintsOpensAndClampedSeeks)
{
	printfSetHook(capturePrint);
	gPrinted.clear();
	pigSetDebug(1);
	PigFileHandle *h = openEntry("raw.bin");
	pig_fseek(h, 5, SEEK_SET);
	pig_fseek(h, 20000, SEEK_SET);
	// From 10000, where the seek before was clamped, this leads to -20000 and is clamped to 0.
	pig_fseek(h, -30000, SEEK_CUR);
	pigSetDebug(0);
	pig_fseek(h, 20000, SEEK_SET); // quiet again
	pig_fclose(h);
	// The fixture does not take the hook away, so it has to be done here.
	printfSetHook(NULL);
	// Neither the seek to 5, which is in range, nor the one made after switching off leaves a
	// line.
	EXPECT_EQ(gPrinted, "PIG: fopen(raw.bin)\r\n"
						"warning: seek past end of file (raw.bin)\n"
						"warning: seek past begining of file (raw.bin)\n");
}

TEST_F(PigHandleTest, ArchiveEntryNamesOpenThroughTheFileLayer)
{
	std::string name = "#" + path + "#text.txt";
	FileWrapper *f = x_fopen(name.c_str(), "rb");
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(fileWrapperGetMode(f), IO_PIG);
	EXPECT_EQ(fileGetSize(f), 10000);
	char buf[64];
	ASSERT_NE(x_fgets(buf, sizeof(buf), f), nullptr);
	EXPECT_STREQ(buf, "line 0 of the entry\n");
	// The line has 19 characters and its CRLF, 21 bytes in the archive, though the text returned
	// has 20.
	EXPECT_EQ(x_ftell(f), 21);
	EXPECT_EQ(x_fseek(f, 5000, SEEK_SET), 0);
	// Five elements of two bytes: the result counts elements, and the position moves by 10.
	EXPECT_EQ(x_fread(buf, 2, 5, f), 5u);
	EXPECT_EQ(std::string(buf, 10), text.substr(5000, 10));
	EXPECT_EQ(x_fgetc(f), (uint8_t)text[5010]);
	EXPECT_EQ(x_fseek(f, -4, SEEK_END), 0);
	EXPECT_FALSE(x_feof(f));
	EXPECT_EQ(x_fread(buf, 1, 64, f), 4u);
	EXPECT_TRUE(x_feof(f));
	EXPECT_EQ(x_fclose(f), 0);

	// The archive opened for the name is released again; the test's own
	// reference keeps it open, so drop that first.
	hogFileDestroy(hog, 1);
	// Cleared so that TearDown does not release the archive a second time.
	hog = nullptr;
	f = x_fopen(("#" + path + "#raw.bin").c_str(), "rb");
	ASSERT_NE(f, nullptr);
	EXPECT_TRUE(hogFileIsOpenInMyProcess(path.c_str()));
	EXPECT_EQ(x_fread(buf, 1, 64, f), 64u);
	EXPECT_EQ(std::string(buf, 64), raw.substr(0, 64));
	x_fclose(f);
	// The file held the last reference, so closing it closes the archive too.
	EXPECT_FALSE(hogFileIsOpenInMyProcess(path.c_str()));

	HkAssertRecorder rec;
	EXPECT_EQ(x_fopen(("#" + path + "#absent.txt").c_str(), "rb"), nullptr);
	EXPECT_TRUE(rec.raised("fopen() called on a file in a dynamic hogg which does not exist"));
	// The failed open must also give back the archive it had opened to look for the entry.
	EXPECT_FALSE(hogFileIsOpenInMyProcess(path.c_str()));
}

} // namespace
