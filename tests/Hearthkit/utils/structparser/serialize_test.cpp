// Serialized files: counted strings, sections, the buffer's seek and growth,
// and the header checks of SerializeReadOpen.
#include "hk_test.h"

#include <string.h>

#include <string>

#include <windows.h>

#include "earray.h"
#include "estring.h"
#include "hk_asserthook.h"
#include "hk_printcapture.h"
#include "hk_readall.h"
#include "memtrack.h"
#include "serialize.h"
#include "timing.h"

namespace {

// Exercises the serialize buffer by writing content, then comparing raw bytes, or rewinding and
// reading the same content back. Some tests stay in memory; others go through a temporary file,
// because what a close leaves on disk is part of the behaviour checked. Messages arrive in the
// global gPrinted through a print hook and assertions through a recorder, so a test has to set up
// its capture before the call it checks. The expected sizes are worked out from the layout: 16-bit
// length, text and zero padding for a string, then a 32-bit size and the data for a section.
struct SerializeEnv : testing::Environment {
	void SetUp() override { Earray_InitSystem(); }
};
// Registered during static initialization, so SetUp has run before the first test starts.
// GoogleTest owns the environment object and deletes it, so nothing here may.
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new SerializeEnv);

// Builds the string from the pointer and the count, because the content holds zero bytes that
// would end a plain C string copy. The result is a copy and stays valid after the buffer is
// closed.
std::string bytesOf(SimpleBuf *buf)
{
	int n = 0;
	const char *data = (const char *)SimpleBufGetData(buf, &n);
	return std::string(data, (size_t)n);
}

// Each caller closes the buffer it gets from here.
SimpleBuf *memoryBuf() { return SimpleBufOpenWrite("", 0, NULL, 0, 0); }

// The process id keeps two runs at the same time off each other's files. The slashes are turned
// forward because the tests compare printed messages with this exact spelling of the path.
std::string tempPath(const char *name)
{
	char dir[MAX_PATH];
	GetTempPathA(MAX_PATH, dir);
	std::string p = std::string(dir) + "hk_serialize_" + std::to_string(GetCurrentProcessId()) + "_" + name;
	for (char &c : p)
		if (c == '\\')
			c = '/';
	return p;
}

void writeFileBytes(const std::string &path, const std::string &bytes)
{
	// CREATE_ALWAYS is refused on a read-only file, so a flag left on an earlier file is cleared
	// first. On a missing file this call fails without harm.
	SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
	HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
	DWORD n = 0;
	WriteFile(h, bytes.data(), (DWORD)bytes.size(), &n, NULL);
	// The file was opened with share mode 0, so it has to be closed before the code under test can
	// open it.
	CloseHandle(h);
}

// Captures printed text for one scope. Scopes must not nest: the destructor sets the hook to NULL
// instead of putting an earlier one back, so an inner scope would end the outer one's capture.
struct PrintCapture {
	PrintCapture()
	{
		gPrinted.clear();
		printfSetHook(capturePrint);
	}
	~PrintCapture() { printfSetHook(NULL); }
};

} // namespace

// The stored size is 2 + length rounded up to a multiple of 4. "abc" needs 5 bytes and takes 8,
// while "abcdef" needs exactly 8 and gets no padding. A NULL text is stored like an empty one, in
// 4 bytes.
TEST(Serialize, CountedStringsFillWholeWords)
{
	struct Case {
		const char *text;
		int size;
	} cases[] = {{"", 4}, {"a", 4}, {"ab", 4}, {"abc", 8}, {"abcde", 8}, {"abcdef", 8}, {"abcdefg", 12}, {NULL, 4}};
	for (const Case &c : cases) {
		SimpleBuf *buf = memoryBuf();
		EXPECT_EQ(WritePascalString(buf, c.text), c.size) << (c.text ? c.text : "(null)");
		std::string text = c.text ? c.text : "";
		// The length is stored low byte first. The second byte is 0 here because each text is
		// shorter than 256 characters.
		std::string expected = std::string(1, (char)text.size()) + std::string(1, '\0') + text;
		expected.resize((size_t)c.size, '\0');
		EXPECT_EQ(bytesOf(buf), expected);
		// After writing, the cursor stands at the end, so it goes back to the start before the
		// read.
		SimpleBufSeek(buf, 0, 0);
		char back[32];
		EXPECT_EQ(ReadPascalString(buf, back, sizeof(back)), c.size);
		EXPECT_STREQ(back, text.c_str());
		// Holds only if the read also consumes the padding. For "a" that is one byte after the
		// text, and leaving it would put the next field out of step.
		EXPECT_TRUE(SimpleBufAtEnd(buf));
		SimpleBufClose(buf);
	}
}

TEST(Serialize, ReadingCountedStringsKeepsStepOnFailure)
{
	PrintCapture capture;
	SimpleBuf *buf = memoryBuf();
	// 2 + 10 bytes is already a multiple of 4, so there is no padding.
	WritePascalString(buf, "0123456789"); // 12 bytes
	WritePascalString(buf, "next");
	SimpleBufSeek(buf, 0, 0);
	// Filled beforehand so that the empty string expected below proves the failed read cleared the
	// destination. Ten characters and a terminator do not fit in 10 bytes.
	char small[10] = "junk";
	EXPECT_EQ(ReadPascalString(buf, small, sizeof(small)), 12);
	EXPECT_STREQ(small, "");
	EXPECT_EQ(gPrinted, "ReadPascalString: string read too long for size\n");
	char next[10];
	// 2 + 4 bytes are padded to 8. The read works only if the failed one before it skipped its
	// whole 12 bytes.
	EXPECT_EQ(ReadPascalString(buf, next, sizeof(next)), 8) << "the next field is read in step";
	EXPECT_STREQ(next, "next");

	// A length that promises more than is left.
	gPrinted.clear();
	SimpleBuf *cut = memoryBuf();
	SimpleBufWriteU16(9, cut);
	SimpleBufWrite("abc", 3, cut);
	SimpleBufSeek(cut, 0, 0);
	char *estr = NULL;
	// The return value counts what the length promised, 2 + 9 and 1 of padding, although just 5
	// bytes exist. The string keeps the 3 characters that were there.
	EXPECT_EQ(ReadPascalStringIntoEString(cut, &estr), 2 + 9 + 1);
	EXPECT_STREQ(estr, "abc");
	EXPECT_EQ(gPrinted, "ReadPascalString: couldn't read entire string\n");
	gPrinted.clear();
	// The cursor is now at the end, so not even the length can be read. This gives 0, unlike the
	// case above where a length was found.
	EXPECT_EQ(ReadPascalString(cut, next, sizeof(next)), 0);
	EXPECT_EQ(gPrinted, "ReadPascalString: couldn't read len\n");
	estrDestroy(&estr);
	SimpleBufClose(cut);
	SimpleBufClose(buf);
}

// 65536 is the first length that does not fit in 16 bits; cut down, it would be stored as 0. The
// recorder lets the test go on after the fatal assertion and check that nothing was written.
TEST(Serialize, SixtyFourKilobyteStringIsFatal)
{
	HkAssertRecorder rec;
	std::string big(65536, 'x');
	SimpleBuf *buf = memoryBuf();
	EXPECT_EQ(WritePascalString(buf, big.c_str()), 0);
	ASSERT_EQ(rec.countKind(HK_RAISED_FATAL_ASSERT), 1);
	EXPECT_STREQ(rec.last().expr, "len == lenLong");
	EXPECT_STREQ(rec.last().msg, "Can't bin strings longer than 64k! Data loss will occur.");
	EXPECT_EQ(SimpleBufGetSize(buf), 0) << "no cut length is stored";
	SimpleBufClose(buf);
}

// A text too long to store fails the whole file: no file, or the old one
// left as it was; the longest storable text still round-trips.
TEST(Serialize, OverlongStringFailsTheWholeFile)
{
	// 65535 is the longest length 16 bits can hold, so the rows sit on both sides of that limit,
	// with and without a file already in place.
	struct Case {
		size_t length;
		bool oldFile;
		bool stored;
	} cases[] = {{65535, false, true}, {65535, true, true}, {65536, false, false}, {65536, true, false},
		{200000, true, false}};
	int i = 0;
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << "length " << c.length << (c.oldFile ? " over an old file" : ""));
		std::string path = tempPath(("long" + std::to_string(i++) + ".bin").c_str());
		// Removes what an interrupted run may have left, or the cases without an old file would
		// find one.
		DeleteFileA(path.c_str());
		if (c.oldFile)
			writeFileBytes(path, "old content");
		PrintCapture capture;
		HkAssertRecorder rec;
		std::string text(c.length, 'y');
		SimpleBuf *buf = SimpleBufOpenWrite(path.c_str(), 0, NULL, 0, 0);
		ASSERT_NE(buf, nullptr);
		SimpleBufWriteU32(7, buf);
		// Padding that brings 2 + length to a multiple of 4. For 65535 the sum is 65537, one over
		// a multiple, so the pad is 3.
		int pad = (2 - (int)c.length) & 3;
		EXPECT_EQ(WritePascalString(buf, text.c_str()), c.stored ? 2 + (int)c.length + pad : 0);
		// A good write after the failed one. The close must still report 0, so a later success may
		// not clear the buffer's failure.
		SerializeWriteStruct(buf, "After", 4, "abcd");
		EXPECT_EQ(SimpleBufClose(buf), c.stored ? 1 : 0);
		EXPECT_EQ(rec.countKind(HK_RAISED_FATAL_ASSERT), c.stored ? 0 : 1);
		std::string missing = "(missing)";
		std::string onDisk = hkReadWholeFile(path.c_str(), missing.c_str());
		if (c.stored) {
			// The number takes 4 bytes, the string 2 + length + pad, and the section 16: 8 for its
			// padded name, 4 for its size and 4 for its data.
			ASSERT_EQ(onDisk.size(), 4 + 2 + c.length + (size_t)pad + 16);
			// The string follows the 4-byte number, so its length sits in bytes 4 and 5, low byte
			// first.
			EXPECT_EQ((unsigned char)onDisk[4] | (unsigned char)onDisk[5] << 8, (int)c.length);
			EXPECT_EQ(gPrinted, "");
		} else {
			EXPECT_EQ(onDisk, c.oldFile ? "old content" : missing);
			EXPECT_EQ(gPrinted, "SimpleBufClose: couldn't write to " + path + "\n");
		}
		EXPECT_EQ(hkReadWholeFile((path + ".tmp").c_str(), "(none)"), "(none)");
		DeleteFileA(path.c_str());
	}
}

// The close writes the whole content or keeps the old file: a temporary
// file that cannot be made (a folder in its place) is reported as failure.
TEST(Serialize, CloseReportsAFailedWriteAndKeepsTheOldFile)
{
	std::string path = tempPath("close.bin");
	std::string temp = path + ".tmp";
	DeleteFileA(path.c_str());
	// A folder left by an interrupted run would make CreateDirectoryA fail below.
	RemoveDirectoryA(temp.c_str());

	writeFileBytes(path, "old content");
	// The folder takes the name the close wants for its temporary file, which forces the failure
	// without touching the target file.
	ASSERT_TRUE(CreateDirectoryA(temp.c_str(), NULL));
	{
		PrintCapture capture;
		SimpleBuf *buf = SimpleBufOpenWrite(path.c_str(), 1, NULL, 0, 0);
		SimpleBufWrite("new", 3, buf);
		EXPECT_EQ(SimpleBufClose(buf), 0);
		EXPECT_EQ(gPrinted, "SimpleBufClose: couldn't write to " + path + "\n");
	}
	EXPECT_EQ(hkReadWholeFile(path.c_str()), "old content");
	ASSERT_TRUE(RemoveDirectoryA(temp.c_str()));

	// Once it can be written: replaced whole, read-only flag cleared, no
	// temporary left behind; an empty buffer writes an empty file.
	SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY);
	SimpleBuf *buf = SimpleBufOpenWrite(path.c_str(), 1, NULL, 0, 0);
	SimpleBufWrite("new", 3, buf);
	EXPECT_EQ(SimpleBufClose(buf), 1);
	EXPECT_EQ(hkReadWholeFile(path.c_str()), "new");
	EXPECT_EQ(GetFileAttributesA(temp.c_str()), INVALID_FILE_ATTRIBUTES);
	// A buffer opened and closed without a write still replaces "new" with an empty file. The
	// "(missing)" fallback in the next check tells an empty file from an absent one.
	EXPECT_EQ(SimpleBufClose(SimpleBufOpenWrite(path.c_str(), 0, NULL, 0, 0)), 1);
	EXPECT_EQ(hkReadWholeFile(path.c_str(), "(missing)"), "");
	// Buffers with nothing to write succeed.
	EXPECT_EQ(SimpleBufClose(memoryBuf()), 1);
	EXPECT_EQ(SimpleBufCloseUnlessEmpty(SimpleBufOpenWrite(path.c_str(), 0, NULL, 0, 0)), 1);
	DeleteFileA(path.c_str());
}

// A write the buffer cannot hold returns 0 (not the count asked for) and
// fails the buffer, so nothing half written reaches the disk.
TEST(Serialize, WriteDataReportsTheRealCount)
{
	std::string path = tempPath("data.bin");
	DeleteFileA(path.c_str());
	PrintCapture capture;
	SimpleBuf *buf = SimpleBufOpenWrite(path.c_str(), 0, NULL, 0, 0);
	EXPECT_EQ(SerializeWriteData(buf, 6, "abcdef"), 6);
	// A count of 0 also returns 0 but prints nothing, so the return value alone does not tell an
	// empty write from a failed one.
	EXPECT_EQ(SerializeWriteData(buf, 0, "abcdef"), 0);
	EXPECT_EQ(gPrinted, "");
	// 6 + 2147483645 is more than a 32-bit int can hold. The source has just 2 bytes, so the
	// request has to be refused before any copying.
	EXPECT_EQ(SerializeWriteData(buf, 0x7FFFFFFF - 2, "x"), 0) << "cannot grow past 2 GiB";
	EXPECT_EQ(gPrinted, "SerializeWriteData: failed writing data\n");
	EXPECT_EQ(SimpleBufGetSize(buf), 6);
	gPrinted.clear();
	// The six bytes that were accepted are dropped too, because the failed write marks the whole
	// buffer.
	EXPECT_EQ(SimpleBufClose(buf), 0);
	EXPECT_EQ(gPrinted, "SimpleBufClose: couldn't write to " + path + "\n");
	EXPECT_EQ(hkReadWholeFile(path.c_str(), "(missing)"), "(missing)");
}

// A read buffer's cursor stops at the end of its data whatever the seek
// asks; a write buffer still grows.
TEST(Serialize, ReadBufferSeekStopsAtTheEnd)
{
	// Origin 0 counts from the start, 1 from the cursor and 2 from the end. The result is held
	// between 0 and 8: 1 past the end gives 8, and -100 from the cursor gives 0.
	struct Case {
		int offset, origin, cursor;
	} cases[] = {{3, 0, 3}, {8, 0, 8}, {9, 0, 8}, {0x7FFFFFFF, 0, 8}, {-1, 2, 7}, {1, 2, 8}, {0x40000000, 2, 8},
		{5, 1, 8}, {-100, 1, 0}, {-0x7FFFFFFF, 2, 0}};
	for (const Case &c : cases) {
		char *block = (char *)memTrackMalloc(8, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
		memcpy(block, "01234567", 8);
		SimpleBuf *buf = SimpleBufCreateFromMemory(block, 8);
		// Starting at 3 makes origin 1 visible: 5 from the cursor reaches 8, where 5 from the
		// start would be 5.
		SimpleBufSeek(buf, 3, 0);
		SimpleBufSeek(buf, c.offset, c.origin);
		EXPECT_EQ(SimpleBufTell(buf), c.cursor) << c.offset << " from " << c.origin;
		EXPECT_EQ(SimpleBufGetSize(buf), 8);
		EXPECT_EQ(buf->capacity, 8);
		SimpleBufClose(buf);
	}
	SimpleBuf *w = memoryBuf();
	SimpleBufSeek(w, 1000, 0);
	EXPECT_EQ(SimpleBufGetSize(w), 1000);
	SimpleBufClose(w);
}

// A sectioned file cut at every offset, and with random counts in its
// count fields, is walked without the buffer growing past the data.
TEST(Serialize, DamagedSectionsStayInsideTheData)
{
	SimpleBuf *w = memoryBuf();
	SerializeWriteStruct(w, "First", 5, "hello");
	SerializeWriteStruct(w, "Second", 8, "12345678");
	SerializeWriteStruct(w, "T", 0, "");
	std::string good = bytesOf(w);
	SimpleBufClose(w);
	// Offsets of the three size fields. "First" takes 8 bytes, so its size is at 8 and its 5
	// unpadded data bytes end at 17. "Second" takes 8 more, giving 25. Its size and data end at
	// 37, and "T" takes 4, giving 41.
	const size_t countAt[] = {8, 25, 41};
	PrintCapture quiet;
	uint32_t seed = 0x5EC7u;
	for (int round = 0; round < 400 + (int)good.size(); round++) {
		std::string bytes = good;
		// The 45-byte file is first cut to each length from 0 to 45; the later rounds keep the
		// full length and spoil one size field instead.
		if (round <= (int)good.size()) {
			bytes.resize((size_t)round);
		} else {
			seed = seed * 1664525u + 1013904223u;
			// Every third round uses a value that is -16 as a signed int, so negative sizes are
			// covered as well as random ones.
			uint32_t v = round % 3 == 0 ? 0xFFFFFFF0u : seed;
			memcpy(&bytes[countAt[seed % 3]], &v, 4);
		}
		// One byte extra keeps the request above zero for the empty cut. The buffer is still told
		// the true size.
		char *block = (char *)memTrackMalloc(bytes.size() + 1, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
		memcpy(block, bytes.data(), bytes.size());
		SimpleBuf *buf = SimpleBufCreateFromMemory(block, (int)bytes.size());
		char name[16], data[16];
		int size = 0;
		// The limit of 6 ends the walk even when a damaged size moves the cursor backwards.
		for (int k = 0; k < 6 && !SimpleBufAtEnd(buf); k++) {
			SerializeNextStruct(buf, name, sizeof(name), &size);
			if (k % 2)
				SerializeReadStruct(buf, "Second", 8, data);
			else
				SerializeSkipStruct(buf);
			// Moves on by whatever size the peek left, which may be damaged. The seek has to hold
			// the cursor inside the data.
			SimpleBufSeek(buf, size, 1);
		}
		EXPECT_LE(SimpleBufTell(buf), (int)bytes.size()) << "round " << round;
		EXPECT_EQ(SimpleBufGetSize(buf), (int)bytes.size()) << "round " << round;
		EXPECT_EQ(buf->capacity, (int)bytes.size()) << "round " << round;
		SimpleBufClose(buf);
	}
}

TEST(Serialize, SectionsPatchAndSkip)
{
	SimpleBuf *buf = memoryBuf();
	int at = -1;
	// The name takes 2 + 6 bytes and the size field 4. The field's offset, 8, comes back through
	// the last argument so that the size can be patched once the body is written.
	EXPECT_EQ(SerializeWriteHeader(buf, "Files1", 0, &at), 12);
	EXPECT_EQ(at, 8);
	SimpleBufWriteU32(7, buf);
	SerializePatchHeader(buf, 4, at);
	EXPECT_EQ(SimpleBufTell(buf), 16) << "the cursor goes back to the end";
	// The explicit length of 16 is needed because the literal contains zero bytes.
	EXPECT_EQ(bytesOf(buf), std::string("\x06\0Files1\x04\0\0\0\x07\0\0\0", 16));
	SerializeWriteStruct(buf, "Next", 2, "hi");
	SimpleBufSeek(buf, 0, 0);
	char name[20];
	int size = 0;
	EXPECT_TRUE(SerializeNextStruct(buf, name, sizeof(name), &size));
	EXPECT_STREQ(name, "Files1");
	EXPECT_EQ(size, 4);
	EXPECT_EQ(SimpleBufTell(buf), 0) << "peeking does not move";
	// Skipping covers header and data, 12 + 4, using the patched size. With the 0 written at first
	// it would stop at 12, inside the body.
	EXPECT_EQ(SerializeSkipStruct(buf), 16);
	char two[2];
	EXPECT_EQ(SerializeReadStruct(buf, "Next", 2, two), 8 + 4 + 2);
	EXPECT_EQ(memcmp(two, "hi", 2), 0);
	SimpleBufClose(buf);
}

TEST(Serialize, SeekPastTheEndAndOverwriteTheTail)
{
	SimpleBuf *buf = memoryBuf();
	SimpleBufWrite("abcdefgh", 8, buf);
	// Four back from the end is position 4. Writing four bytes there replaces the tail and leaves
	// the length at 8.
	SimpleBufSeek(buf, -4, 2);
	SimpleBufWrite("WXYZ", 4, buf);
	EXPECT_EQ(bytesOf(buf), "abcdWXYZ");
	SimpleBufSeek(buf, 4, 2); // past the end: zero filled, length raised
	EXPECT_EQ(SimpleBufGetSize(buf), 12);
	EXPECT_EQ(bytesOf(buf), std::string("abcdWXYZ\0\0\0\0", 12));
	SimpleBufSeek(buf, -100, 1);
	EXPECT_EQ(SimpleBufTell(buf), 0);
	// Growth by doubling keeps the content.
	std::string big(5000, 'q');
	// The previous seek left the cursor at 0, so without this the new text would overwrite the
	// start instead of extending the 12 bytes to 5012.
	SimpleBufSeek(buf, 0, 2);
	SimpleBufWrite(big.data(), (int)big.size(), buf);
	EXPECT_EQ(SimpleBufGetSize(buf), 5012);
	EXPECT_EQ(bytesOf(buf).substr(0, 8), "abcdWXYZ");
	SimpleBufClose(buf);
}

TEST(Serialize, ReadOpenChecksSignatureTypeAndChecksum)
{
	PrintCapture capture;
	std::string path = tempPath("hdr.bin");
	SimpleBuf *w = SerializeWriteOpen(path.c_str(), "ParseN", 0x1234, NULL, 0, 0, 0);
	ASSERT_NE(w, nullptr);
	SimpleBufClose(w);
	// The level is global, so it is kept here and put back at the end for the tests that follow.
	int verboseWas = verbose;
	verboseSetLevel(1);
	// crc and crc2 are two accepted checksums, and matching either opens the file. In note, %s
	// stands for the path, and an empty note means nothing may be printed.
	struct Case {
		const char *type;
		uint32_t crc, crc2;
		int flags;
		bool opens;
		const char *note;
	} cases[] = {
		{"ParseN", 0x1234, 0x9999, 0, true, ""},
		{"ParseN", 0x9999, 0x1234, 0, true, ""}, // the second accepted value: no note
		{"ParseN", 0x9999, 0x9999, BINARYREADFLAG_IGNORE_CRC, true,
			"SerializeReadOpen: wrong ParseTable CRC on %s (got:0x1234 expected:0x9999), but ignoring - loading anyway\n"},
		{"ParseN", 0x9999, 0x9999, 0, false, "SerializeReadOpen: wrong ParseTable CRC on %s (got:0x1234 expected:0x9999)\n"},
		{"Other", 0x1234, 0x1234, 0, false, "SerializeReadOpen: wrong file type on %s (got:ParseN expected:Other)\n"},
		{"parsen", 0x1234, 0x1234, 0, false, "SerializeReadOpen: wrong file type on %s (got:ParseN expected:parsen)\n"},
		{"ParseN", 0x1234, 0x1234, BINARYREADFLAG_REQUIRE_NO_ERRORS_FLAG, false,
			"SerializeReadOpen: got BINARYREADFLAG_REQUIRE_NO_ERRORS_FLAG but not BINARYHEADERFLAG_NO_DATA_ERRORS"},
	};
	for (const Case &c : cases) {
		gPrinted.clear();
		SimpleBuf *r = SerializeReadOpen(path.c_str(), c.type, c.crc, c.crc2, c.flags, NULL);
		EXPECT_EQ(r != nullptr, c.opens) << c.type << " " << c.crc;
		std::string note = c.note;
		// The last row has no %s, so its text is compared as it stands.
		size_t at = note.find("%s");
		if (at != std::string::npos)
			note.replace(at, 2, path);
		EXPECT_EQ(gPrinted, note);
		if (r) {
			EXPECT_EQ(SimpleBufTell(r), 24) << "positioned after the header";
			SimpleBufClose(r);
		}
	}
	// A file with the no-errors header flag passes the requirement.
	w = SerializeWriteOpen(path.c_str(), "ParseN", 7, NULL, 0, 0, BINARYHEADERFLAG_NO_DATA_ERRORS);
	SimpleBufClose(w);
	SimpleBuf *r = SerializeReadOpen(path.c_str(), "ParseN", 7, 7, BINARYREADFLAG_REQUIRE_NO_ERRORS_FLAG, NULL);
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(r->headerFlags, BINARYHEADERFLAG_NO_DATA_ERRORS);
	SimpleBufClose(r);
	// Not a bin at all.
	HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
	DWORD wrote;
	// Exactly 16 bytes without a terminator. The message quotes the first eight, "NotABinF", as
	// the signature found.
	WriteFile(h, "NotABinFile.....", 16, &wrote, NULL);
	CloseHandle(h);
	gPrinted.clear();
	EXPECT_EQ(SerializeReadOpen(path.c_str(), "ParseN", 7, 7, 0, NULL), nullptr);
	EXPECT_NE(gPrinted.find("SerializeReadOpen: invalid signature on file " + path + " (got:NotABinF expected:VeldaneS)\n"),
		std::string::npos)
		<< gPrinted;
	verboseSetLevel(verboseWas);
	DeleteFileA(path.c_str());
}
