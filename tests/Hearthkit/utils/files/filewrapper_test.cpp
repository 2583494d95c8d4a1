// x_f calls on a temporary folder: write in each mode, read back with
// Win32, and the refused names.
#include "hk_test.h"
#include "hk_readall.h"
#include "hk_memsites.h"
#include "hk_threads.h"

#include <windows.h>

#include <string>
#include <vector>

#include "FolderCache.h"
#include "file.h"
#include "filewrapper.h"
#include "estring.h"
#include "hk_asserthook.h"
#include "filewritebehind.h"
#include "ThreadManager.h"
#include "memlog.h"
#include "quickprintf.h"
#include "timing.h"
#include "utf8wrappers.h"
#include "widecrt.h"
#include "stuffbuff.h"

namespace {

// Converts the wide temp path to UTF-8 by way of a stack buffer. A UTF-16 unit needs at most three
// UTF-8 bytes, hence MAX_PATH * 3. GetTempPathW ends its result with a backslash, which callers
// rely on when they append a name directly.
std::string tempDirUtf8()
{
	wchar_t w[MAX_PATH];
	DWORD n = GetTempPathW(MAX_PATH, w);
	char u[MAX_PATH * 3];
	WideCharToMultiByte(CP_UTF8, 0, w, (int)n, u, sizeof(u), NULL, NULL);
	// The second conversion has no output buffer and only returns the byte count. Because n
	// excludes the terminating zero, the count does too, so the string gets no stray zero at its
	// end.
	return std::string(u, u + WideCharToMultiByte(CP_UTF8, 0, w, (int)n, NULL, 0, NULL, NULL));
}

// UTF-8 to UTF-16 for the direct Win32 calls, so the tests look at the disk without going through
// the wrappers they check. The -1 length makes n count the terminating zero: "ab" gives n = 3 and
// a string of 2 characters.
std::wstring widen(const std::string &s)
{
	int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, NULL, 0);
	std::wstring w(n ? n - 1 : 0, L'\0');
	MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, &w[0], n);
	return w;
}

// Returns the bytes as they lie on disk, with no line-end conversion, so callers can tell "\n"
// from "\r\n".
std::string readAll(const std::string &path)
{
	return hkReadWholeFile(widen(path).c_str(), "<missing>");
}

// Gives each test a folder of its own under the temp directory. SetUp creates it, path() names
// files in it, and TearDown empties and removes it.
class XfTest : public testing::Test {
protected:
	std::string dir;
	void SetUp() override
	{
		// The process id keeps test programs running at the same time apart, and the test name
		// separates the tests within one process.
		dir = tempDirUtf8() + "hk_xf_" + std::to_string(GetCurrentProcessId()) + "_" +
			testing::UnitTest::GetInstance()->current_test_info()->name();
		CreateDirectoryW(widen(dir).c_str(), NULL);
	}
	// Deletes only the plain files directly in the folder. RemoveDirectoryW works only on an empty
	// directory, so a test that makes a subfolder has to remove it itself, as the ones creating
	// "texts" and "logs" do.
	void TearDown() override
	{
		WIN32_FIND_DATAW fd;
		std::wstring w = widen(dir);
		HANDLE h = FindFirstFileW((w + L"/*").c_str(), &fd);
		if (h != INVALID_HANDLE_VALUE) {
			do {
				if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
					DeleteFileW((w + L"/" + fd.cFileName).c_str());
			} while (FindNextFileW(h, &fd));
			// The search handle has to be closed first, since an open one keeps the directory in
			// use and RemoveDirectoryW could not finish.
			FindClose(h);
		}
		RemoveDirectoryW(w.c_str());
	}
	std::string path(const char *name) { return dir + "/" + name; }
};

} // namespace

TEST_F(XfTest, TextWriteTurnsLineFeedsIntoCrLf)
{
	std::string p = path("text.txt");
	FileWrapper *f = x_fopen(p.c_str(), "wt");
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(fileWrapperGetMode(f), IO_CRT);
	// "answer=42\n" is 6 + 1 + 2 + 1 = 10 characters. The carriage return added on the way to disk
	// is not part of the result.
	EXPECT_EQ(x_fprintf(f, "%s=%d\n", "answer", 42), 10); // bytes handed to x_fwrite
	EXPECT_EQ(x_fputc('x', f), 'x');
	EXPECT_EQ(x_fputc('\n', f), '\n');
	// Five one-byte elements are reported although six bytes reach the disk, because the count
	// refers to the caller's data.
	EXPECT_EQ(x_fwrite("ab\ncd", 1, 5, f), 5u);
	EXPECT_EQ(x_fclose(f), 0);
	EXPECT_EQ(readAll(p), "answer=42\r\nx\r\nab\r\ncd");
}

TEST_F(XfTest, BinaryWriteIsWin32AndKeepsBytes)
{
	std::string p = path("data.bin");
	FileWrapper *f = x_fopen(p.c_str(), "wb");
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(fileWrapperGetMode(f), IO_WINIO);
	// The newline, the zero and 0xFF are bytes that text handling could expand, stop at or mistake
	// for an end marker. In binary mode all eight must survive.
	const char bytes[] = {'a', '\n', 0, (char)0xFF, 'z', 'z', 'z', 'z'};
	EXPECT_EQ(x_fwrite(bytes, 4, 2, f), 2u); // elements, not bytes
	// Only the low byte of 0x1FF is written, and the return value is that byte, 0xFF, not the
	// argument.
	EXPECT_EQ(x_fputc(0x1FF, f), 0xFF);       // one byte
	EXPECT_EQ(x_fprintf(f, "%I64d|%X", (int64_t)-5, 0x12AB), 7); // through the printf engine
	EXPECT_EQ(x_ferror(f), 0);
	EXPECT_EQ(x_fclose(f), 0);
	// The length 8 is given explicitly because the data holds a zero byte, where a plain C string
	// would end.
	EXPECT_EQ(readAll(p), std::string(bytes, 8) + "\xFF" + "-5|12AB");
}

// The rows share one file and their order matters: "wb" comes first and creates what "rb" and
// "r+b" need to exist. The table shows that 'b' selects a Win32 handle, except that a leading '!'
// or an append mode still gives a run-time stream, as does leaving out the 'b'.
TEST_F(XfTest, ModesPickTheHandleKind)
{
	std::string p = path("m.bin");
	struct Case {
		const char *mode;
		FileIOMode io;
	} cases[] = {{"wb", IO_WINIO}, {"rb", IO_WINIO}, {"r+b", IO_WINIO}, {"!rb", IO_CRT}, {"ab", IO_CRT},
		{"rb~", IO_WINIO}, {"w", IO_CRT}, {"r", IO_CRT}};
	for (const Case &c : cases) {
		FileWrapper *f = x_fopen(p.c_str(), c.mode);
		ASSERT_NE(f, nullptr) << c.mode;
		EXPECT_EQ(fileWrapperGetMode(f), c.io) << c.mode;
		EXPECT_EQ(x_fclose(f), 0) << c.mode;
	}
}

TEST_F(XfTest, UnknownLetterOfAWin32ModeIsReportedAndSkipped)
{
	std::string p = path("m.bin");
	// The file is created before the recorder exists, so the later open cannot fail for a missing
	// file and the count of 1 belongs to the "rbm" open alone.
	FileWrapper *f = x_fopen(p.c_str(), "wb");
	x_fclose(f);
	HkAssertRecorder rec;
	f = x_fopen(p.c_str(), "rbm"); // 'm' acts only for run-time streams
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(fileWrapperGetMode(f), IO_WINIO);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().msg, "Bad file open mode passed to fopen");
	x_fclose(f);
}

TEST_F(XfTest, WriteTruncatesAndAppendAppends)
{
	std::string p = path("a.txt");
	FileWrapper *f = x_fopen(p.c_str(), "w");
	// Longer than the second text on purpose: an open that overwrote without truncating would
	// leave the tail of this line behind "one".
	x_fprintf(f, "first line that is long\n");
	x_fclose(f);
	f = x_fopen(p.c_str(), "w");
	x_fprintf(f, "one\n");
	x_fclose(f);
	f = x_fopen(p.c_str(), "a");
	ASSERT_NE(f, nullptr);
	x_fprintf(f, "two\n");
	x_fclose(f);
	EXPECT_EQ(readAll(p), "one\r\ntwo\r\n");
}

TEST_F(XfTest, LongFormattedTextIsWrittenWhole)
{
	std::string p = path("long.txt");
	std::string big(5000, 'q');
	FileWrapper *f = x_fopen(p.c_str(), "wb");
	ASSERT_NE(f, nullptr);
	// 5000 letters plus the two brackets make 5002. Both the result and the file are checked, so a
	// cut at some internal buffer size would show up in either.
	EXPECT_EQ(x_fprintf(f, "<%s>", big.c_str()), 5002);
	x_fclose(f);
	EXPECT_EQ(readAll(p), "<" + big + ">");
}

// Ordinary failures, such as a missing file, a missing folder or an unusable or empty name, give a
// null handle and raise no assertion. Compare the overlong and device names below, which do raise
// one.
TEST_F(XfTest, OpenFailuresReturnNull)
{
	HkAssertRecorder rec;
	EXPECT_EQ(x_fopen(path("missing.txt").c_str(), "r"), nullptr);
	EXPECT_EQ(x_fopen(path("missing.bin").c_str(), "rb"), nullptr);
	EXPECT_EQ(x_fopen(path("nope/deeper.txt").c_str(), "w"), nullptr);
	EXPECT_EQ(x_fopen("?anything", "w"), nullptr);
	EXPECT_EQ(x_fopen("", "w"), nullptr);
	EXPECT_EQ(rec.count(), 0);
	// Closing a null handle answers 1, so a caller that tests for 0 does not take it for a
	// successful close.
	EXPECT_EQ(x_fclose(nullptr), 1);
}

TEST_F(XfTest, OverlongNameOrModeIsAssertedAndRefused)
{
	HkAssertRecorder rec;
	// 300 letters alone exceed the limit of 259 characters, whatever the length of the temp
	// folder.
	std::string longName = path(std::string(300, 'n').c_str());
	EXPECT_EQ(x_fopen(longName.c_str(), "w"), nullptr);
	ASSERT_EQ(rec.count(), 1);
	// The recorded text is the asserted condition itself, so rewording that condition in the
	// implementation also changes what must be expected here.
	EXPECT_STREQ(rec.last().expr, "strlen(_name) < 260");
	// The name is short this time, so it passes the name check and the 201-character mode is what
	// gets refused.
	std::string longMode = "w" + std::string(200, 'b');
	EXPECT_EQ(x_fopen(path("m.txt").c_str(), longMode.c_str()), nullptr);
	ASSERT_EQ(rec.count(), 2);
	EXPECT_STREQ(rec.last().expr, "strlen(how) < (sizeof(fopenMode) / sizeof((fopenMode)[0]))");
}

// The match ignores case and extension but needs the whole base name: "Nul.log" is refused, while
// "console.txt", which merely starts with "con", opens.
TEST_F(XfTest, DeviceNamesAreRefusedButLookalikesOpen)
{
	HkAssertRecorder rec;
	const char *refused[] = {"con", "NUL", "con.txt", "Nul.log"};
	for (const char *name : refused) {
		// Cleared for each name, so the count of 1 below is for this name and not a running total.
		rec.clear();
		EXPECT_EQ(x_fopen(path(name).c_str(), "w"), nullptr) << name;
		ASSERT_EQ(rec.countKind(HK_RAISED_ERROR), 1) << name;
		EXPECT_STREQ(rec.last().msg, "Attempted to open a file named \"con\" or \"nul\", this is not allowed by the OS.");
	}
	FileWrapper *f = x_fopen(path("console.txt").c_str(), "w");
	EXPECT_NE(f, nullptr);
	x_fclose(f);
}

TEST_F(XfTest, Utf8NamesReachTheWideCall)
{
	std::string p = path("\xC3\xA9t\xC3\xA9.txt"); // "été.txt"
	FileWrapper *f = x_fopen(p.c_str(), "wb");
	ASSERT_NE(f, nullptr);
	x_fprintf(f, "ok");
	x_fclose(f);
	// Looks the file up by its UTF-16 name without using the wrappers. Had the bytes been taken
	// for an ANSI code page, a file with a different name would exist and this lookup would fail.
	EXPECT_EQ(GetFileAttributesW((widen(dir) + L"/\u00e9t\u00e9.txt").c_str()) != INVALID_FILE_ATTRIBUTES, true);
	EXPECT_TRUE(fileExistsEx(p.c_str(), 0));
}

TEST_F(XfTest, FileExistsIsForFilesAndDirExistsForFolders)
{
	std::string p = path("here.txt");
	FileWrapper *f = x_fopen(p.c_str(), "w");
	x_fclose(f);
	EXPECT_TRUE(fileExistsEx(p.c_str(), 0));
	EXPECT_FALSE(fileExistsEx(dir.c_str(), 0)); // a folder is not a file
	EXPECT_FALSE(fileExistsEx(path("gone.txt").c_str(), 1));
	// A null name is a valid question and answers false.
	EXPECT_FALSE(fileExistsEx(NULL, 0));
	EXPECT_TRUE(dirExists(dir.c_str()));
	// A trailing slash must not change the answer.
	EXPECT_TRUE(dirExists((dir + "/").c_str()));
	EXPECT_FALSE(dirExists(p.c_str()));
	EXPECT_FALSE(dirExists(path("nodir").c_str()));
}

TEST_F(XfTest, SeekAndTellUseSixtyFourBitPositions)
{
	std::string p = path("seek.bin");
	FileWrapper *f = x_fopen(p.c_str(), "wb");
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(x_fwrite("0123456789", 1, 10, f), 10u);
	EXPECT_EQ(x_ftell(f), 10);
	// The origins are the usual 0 for the start, 1 for the current position and 2 for the end. On
	// Win32 handles and run-time streams success is 0, not the new position.
	EXPECT_EQ(x_fseek(f, 4, 0), 0);
	EXPECT_EQ(x_fwrite("ab", 1, 2, f), 2u);
	// Writing two bytes at 4 moves the position to 6 and leaves "0123ab6789" in the file.
	EXPECT_EQ(x_ftell(f), 6);
	EXPECT_EQ(x_fclose(f), 0);

	f = x_fopen(p.c_str(), "rb");
	ASSERT_NE(f, nullptr);
	char buf[8] = {0};
	// Three before the end of ten bytes is position 7. The read below asks for 8 bytes and gets
	// the 3 that are left.
	EXPECT_EQ(x_fseek(f, -3, 2), 0);
	EXPECT_EQ(x_ftell(f), 7);
	EXPECT_EQ(x_fread(buf, 1, 8, f), 3u);
	EXPECT_STREQ(buf, "789");
	// The read stopped at 10, so going back 6 lands on 4, where "ab" was written over "45".
	EXPECT_EQ(x_fseek(f, -6, 1), 0);
	EXPECT_EQ(x_fread(buf, 1, 2, f), 2u);
	EXPECT_EQ(std::string(buf, 2), "ab");
	// A position past 4 GB is kept whole (nothing is read there).
	EXPECT_EQ(x_fseek(f, 0x100000005ll, 0), 0);
	// This is 4 GiB + 5. If the upper half were dropped anywhere, the position would be 5 and the
	// read below would find data instead of returning 0.
	EXPECT_EQ(x_ftell(f), 0x100000005ll);
	EXPECT_EQ(x_fread(buf, 1, 2, f), 0u);
	EXPECT_EQ(x_fclose(f), 0);

	// Text-mode writes count their buffered bytes; null handles answer -1.
	f = x_fopen(p.c_str(), "wt");
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(x_fprintf(f, "a\n"), 2);
	EXPECT_EQ(x_ftell(f), 3); // "a\r\n"
	EXPECT_EQ(x_fclose(f), 0);
	EXPECT_EQ(x_ftell(nullptr), -1);
	EXPECT_EQ(x_fseek(nullptr, 0, 0), -1);
}

// The EString writer: writes of every kind append, the position is the
// length, seeking sets the length, reading is refused.
TEST(XfEString, WritesAppendAndSeekSetsTheLength)
{
	char *text = NULL;
	estrCopy2(&text, "ab");
	// The handle gets the address of the variable, not the text, so what is appended can be seen
	// through `text` while the handle is open. The position starts at 2, the length already there.
	FileWrapper *f = fileOpenEString(&text);
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(fileWrapperGetMode(f), IO_ESTRING);
	EXPECT_EQ(fileWrapperGetName(f), nullptr);
	EXPECT_EQ(x_ftell(f), 2);
	// This mode reports bytes: two elements of two bytes give 4. A Win32 handle would answer 2 for
	// the same call.
	EXPECT_EQ(x_fwrite("cdef", 2, 2, f), 4u);
	// Also a byte count, so the result is 1 and not the character written.
	EXPECT_EQ(x_fputc('g', f), 1);
	// "[-7|1099511627776]" is 1 + 2 + 1 + 13 + 1 = 18 characters. 1 << 40 does not fit in 32 bits,
	// so a narrowed argument would print something else.
	EXPECT_EQ(x_fprintf(f, "[%d|%I64d]", -7, (int64_t)1 << 40), 18);
	EXPECT_EQ(fileWrapperWriteFast(f, "\r\n", 2), 2u);
	EXPECT_STREQ(text, "abcdefg[-7|1099511627776]\r\n");
	EXPECT_EQ(x_ftell(f), (int64_t)strlen(text));

	// clang-format off
	struct { int64_t offset; int origin; int64_t length; const char *text; } seeks[] = {
		{ 3, 0, 3, "abc" },     // from the start: truncates
		{ 5, 1, 3, "abc" },     // from the current position: unchanged
		{ -1, 2, 2, "ab" },     // from the end
		{ 2, 2, 4, "ab\0\0" },  // past the end: zero-filled
	};
	// clang-format on
	for (const auto &s : seeks) {
		// A successful seek returns the new length here, not 0. The rows run in order, each
		// starting from the length the last one left: 27 is cut to 3, stays 3, loses one to become
		// 2, and grows by two zero bytes to 4.
		EXPECT_EQ(x_fseek(f, s.offset, s.origin), s.length) << s.offset << " " << s.origin;
		EXPECT_EQ(estrLength(&text), (uint32_t)s.length);
		EXPECT_EQ(memcmp(text, s.text, (size_t)s.length), 0);
	}
	x_fwrite("Z", 1, 1, f);
	// Six bytes are compared, the five of the text and the terminating zero after 'Z'. strcmp
	// would stop at the first of the zeros filled in by the seek.
	EXPECT_EQ(memcmp(text, "ab\0\0Z", 6), 0);

	{
		HkAssertRecorder rec;
		char buf[8];
		EXPECT_EQ(x_fread(buf, 1, 4, f), 0u);
		EXPECT_EQ(x_fgets(buf, sizeof(buf), f), nullptr);
		ASSERT_EQ(rec.count(), 2);
		EXPECT_STREQ(rec.at(0).text, "String Wrapper Files are write-only");
	}
	EXPECT_EQ(x_fclose(f), 0);
	// 4 bytes after the last seek plus 'Z'. The caller still has to destroy the string after the
	// close.
	EXPECT_EQ(estrLength(&text), 5u); // closing leaves the text to its owner
	estrDestroy(&text);
}

TEST(XfEString, ANullVariableStartsEmptyAndIsNoPath)
{
	// The variable's address is the handle's object: no name checks, no file.
	char *text = NULL;
	// In "estring" mode the first argument is not a name but the address of the char pointer, cast
	// to fit the signature. The variable may be null; the first write gives it a string.
	FileWrapper *f = x_fopen((const char *)&text, "estring");
	ASSERT_NE(f, nullptr);
	x_fprintf(f, "%s", "con");
	EXPECT_EQ(x_ftell(f), 3);
	EXPECT_EQ(x_fclose(f), 0);
	EXPECT_STREQ(text, "con");
	estrDestroy(&text);
}

// ---- Mode selection -------------------------------------------------------------------

TEST_F(XfTest, GzipModesAndTheirInvariant)
{
	std::string p = path("z.gz");
	HkAssertRecorder rec;
	FileWrapper *f = x_fopen(p.c_str(), "wbz");
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(fileWrapperGetMode(f), IO_GZ);
	EXPECT_NE(fileRealPointer(f), nullptr);
	// Both this result and x_ftell count the uncompressed text, 9 + 9 = 18 bytes, and not what
	// ends up in the file.
	EXPECT_EQ(x_fprintf(f, "line one\nline two\n"), 18);
	EXPECT_EQ(x_ftell(f), 18);
	EXPECT_EQ(x_fclose(f), 0);
	EXPECT_EQ(rec.count(), 0);
	std::string packed = readAll(p);
	// Stops the test before the two bytes are indexed if the file came out too short.
	ASSERT_GE(packed.size(), 2u);
	EXPECT_EQ((unsigned char)packed[0], 0x1f); // gzip framing
	EXPECT_EQ((unsigned char)packed[1], 0x8b);

	f = x_fopen(p.c_str(), "wz"); // not binary: said, then opened anyway
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(fileWrapperGetMode(f), IO_GZ);
	// The earlier "wbz" open raised nothing, so this one report comes from the missing 'b' alone.
	ASSERT_EQ(rec.count(), 1);
	EXPECT_EQ(std::string(rec.last().text),
		"File " + p + " being opened with zip option in non-binary mode. This will not work");
	x_fwrite("abc", 1, 3, f);
	EXPECT_EQ(x_fclose(f), 0);
}

TEST_F(XfTest, GzipReadsLinesBytesAndSeeks)
{
	std::string p = path("r.gz");
	FileWrapper *f = x_fopen(p.c_str(), "wbz");
	ASSERT_NE(f, nullptr);
	std::string text;
	// The rows add up to 60 + 630 + 7200 + 18000 = 25890 bytes, so the seek to the last row has to
	// pass through a good deal of data.
	for (int i = 0; i < 3000; i++)
		text += "row " + std::to_string(i) + "\n";
	EXPECT_EQ(x_fwrite(text.data(), 1, text.size(), f), text.size());
	EXPECT_EQ(x_fclose(f), 0);

	f = x_fopen(p.c_str(), "rbz");
	ASSERT_NE(f, nullptr);
	char line[32];
	ASSERT_EQ(x_fgets(line, sizeof(line), f), line);
	EXPECT_STREQ(line, "row 0\n");
	EXPECT_EQ(x_fgetc(f), 'r');
	// The line "row 0\n" is 6 bytes and the single 'r' makes 7.
	EXPECT_EQ(x_ftell(f), 7);
	int64_t rowAt = (int64_t)text.find("row 2999");
	// A gzip handle returns the new position from a seek, unlike Win32 and stream handles, which
	// return 0. "row 2999" starts at 25890 - 9 = 25881.
	EXPECT_EQ(x_fseek(f, rowAt, 0), rowAt); // forward: inflates the way there
	ASSERT_EQ(x_fgets(line, sizeof(line), f), line);
	EXPECT_STREQ(line, "row 2999\n");
	EXPECT_EQ(x_fgets(line, sizeof(line), f), nullptr);
	EXPECT_EQ(x_fseek(f, 4, 0), 4); // backward: starts over
	// Offset 4 is the digit in "row 0", which proves that the data was inflated again from the
	// beginning.
	EXPECT_EQ(x_fgetc(f), '0');
	// Seeking relative to the end is refused in this mode.
	EXPECT_EQ(x_fseek(f, 0, 2), -1);
	EXPECT_EQ(x_fclose(f), 0);

	// A file that is not gzip reads as it is.
	std::string plain = path("plain.txt");
	f = x_fopen(plain.c_str(), "wb");
	x_fwrite("not packed", 1, 10, f);
	x_fclose(f);
	f = x_fopen(plain.c_str(), "rbz");
	ASSERT_NE(f, nullptr);
	char buf[16] = {0};
	EXPECT_EQ(x_fread(buf, 1, sizeof(buf), f), 10u);
	EXPECT_STREQ(buf, "not packed");
	x_fclose(f);
}

TEST_F(XfTest, UpdateModeOnAWin32HandleReadsAndWrites)
{
	std::string p = path("rw.bin");
	FileWrapper *f = x_fopen(p.c_str(), "wb");
	x_fwrite("0123456789", 1, 10, f);
	x_fclose(f);
	f = x_fopen(p.c_str(), "r+b");
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(fileWrapperGetMode(f), IO_WINIO);
	char b[4] = {0};
	EXPECT_EQ(x_fread(b, 1, 3, f), 3u);
	EXPECT_STREQ(b, "012");
	// Reading and writing share one position: after three bytes read, "AB" lands on "34". No seek
	// is needed in between, as C update streams would ask for.
	EXPECT_EQ(x_fwrite("AB", 1, 2, f), 2u);
	EXPECT_EQ(x_fclose(f), 0);
	EXPECT_EQ(readAll(p), "012AB56789");
}

TEST_F(XfTest, ArchivePathsForWritingAreAnInvariant)
{
	HkAssertRecorder rec;
	std::string p = path("pack.hogg:/inside/file.txt");
	FileWrapper *f = x_fopen(p.c_str(), "wb");
	// The recorder lets execution go on after the assertion, so the open may still hand back a
	// handle. That is why the close below is conditional and leftovers are searched for by
	// pattern.
	EXPECT_TRUE(rec.raised("!is_pigged_path(name)"));
	if (f)
		x_fclose(f);
	WIN32_FIND_DATAW fd;
	HANDLE h = FindFirstFileW((widen(dir) + L"/*pack*").c_str(), &fd);
	if (h != INVALID_HANDLE_VALUE) {
		DeleteFileW((widen(dir) + L"/" + fd.cFileName).c_str());
		FindClose(h);
	}
}

TEST_F(XfTest, AnArchiveRealPathOpensWhatTheFolderCacheNames)
{
	// The folder cache answering from the disk alone (its mode 4): the real
	// path of a file the data directory holds opens that file.
	CreateDirectoryW(widen(path("texts")).c_str(), NULL);
	FileWrapper *w = x_fopen(path("texts/disk.txt").c_str(), "wb");
	ASSERT_NE(w, nullptr);
	x_fwrite("on disk", 1, 7, w);
	x_fclose(w);
	// The data directories, the production mode and the folder cache mode are global to the
	// process. They are set up before the directories are loaded and put back at the end, so that
	// later tests do not look files up in this folder.
	fileDataDirsResetForTest();
	fileSetForceProductionMode(0);
	FolderCacheMode oldMode = FolderCacheGetMode();
	FolderCacheSetMode(FOLDER_CACHE_MODE_FS_ONLY);
	fileAddGameDataDirOverride(dir.c_str());
	fileLoadDataDirs(0);
	// No such archive is created here. The part after ":/" is what gets looked up, and it resolves
	// to the plain file written above.
	std::string hogg = dir + "/piggs/data.hogg:/";
	FileWrapper *f = x_fopen((hogg + "texts/disk.txt").c_str(), "rb");
	ASSERT_NE(f, nullptr);
	// The mode letters choose the handle kind for a resolved archive path just as for a plain one:
	// "rb" gives Win32, "r" a stream.
	EXPECT_EQ(fileWrapperGetMode(f), IO_WINIO);
	char buf[16] = {};
	EXPECT_EQ(x_fread(buf, 1, sizeof(buf), f), 7u);
	EXPECT_STREQ(buf, "on disk");
	x_fclose(f);
	f = x_fopen((hogg + "texts/disk.txt").c_str(), "r");
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(fileWrapperGetMode(f), IO_CRT);
	x_fclose(f);
	{
		// A name the folder cache does not know is a broken invariant.
		HkAssertRecorder rec;
		EXPECT_EQ(x_fopen((hogg + "texts/none.txt").c_str(), "rb"), nullptr);
		EXPECT_TRUE(rec.raised("node"));
	}
	fileDataDirsResetForTest();
	fileSetForceProductionMode(-1);
	FolderCacheSetMode(oldMode);
	// TearDown skips folders, so the file and its subfolder are removed here, the file first
	// because only an empty directory can go.
	DeleteFileW(widen(path("texts/disk.txt")).c_str());
	RemoveDirectoryW(widen(path("texts")).c_str());
}

TEST_F(XfTest, TheRuntimeWrappersAndTheStreamShareFilesAndLineEnds)
{
	// The UTF-8 run-time wrappers stand on the wide run-time layer; files
	// pass between it and x_fopen's stream with the same sharing and text
	// rules.
	std::string p = path("shared.txt");
	FileWrapper *w = x_fopen(p.c_str(), "w");
	ASSERT_NE(w, nullptr);
	x_fprintf(w, "a\nb\n");
	// Without the flush the text could still sit in the stream's buffer, and the second reader and
	// the size checks would see an empty file.
	x_fflush(w);
	// Readable while the stream still holds it for writing.
	FILE *r = _fsopen_UTF8(p.c_str(), "r", _SH_DENYNO);
	ASSERT_NE(r, nullptr);
	char line[16];
	ASSERT_NE(fgets(line, sizeof(line), r), nullptr);
	EXPECT_STREQ(line, "a\n");
	ASSERT_NE(fgets(line, sizeof(line), r), nullptr);
	EXPECT_STREQ(line, "b\n");
	fclose(r);
	struct _stat64 st;
	ASSERT_EQ(_stat64_UTF8(p.c_str(), &st), 0);
	// "a\r\nb\r\n" is 6 bytes: sizes on disk include the added carriage returns, although the
	// program wrote 4.
	EXPECT_EQ(st.st_size, 6);
	struct _finddata32_t fd;
	intptr_t h = _findfirst32_UTF8(path("shared.*").c_str(), &fd);
	ASSERT_NE(h, (intptr_t)-1);
	EXPECT_STREQ(fd.name, "shared.txt");
	EXPECT_EQ(fd.size, 6u);
	_findclose(h);
	x_fclose(w);

	// And back: the wrapper's text write reads as LF through the stream.
	r = _fsopen_UTF8(p.c_str(), "a", _SH_DENYNO);
	ASSERT_NE(r, nullptr);
	fputs("c\n", r);
	fclose(r);
	EXPECT_EQ(readAll(p), "a\r\nb\r\nc\r\n");
	FileWrapper *f = x_fopen(p.c_str(), "r");
	ASSERT_NE(f, nullptr);
	// The offset counts bytes on disk. Two lines of 3 bytes each put the third at 6, where
	// counting characters as read would give 4.
	x_fseek(f, 6, SEEK_SET);
	ASSERT_NE(x_fgets(line, sizeof(line), f), nullptr);
	EXPECT_STREQ(line, "c\n");
	x_fclose(f);
	int fdNum = -1;
	// Opened as binary, the descriptor delivers all 9 bytes unconverted, which confirms the "c\n"
	// read above was translated from "\r\n".
	ASSERT_EQ(_sopen_s_UTF8(&fdNum, p.c_str(), _O_RDONLY | _O_BINARY, _SH_DENYNO, _S_IREAD), 0);
	char raw[16] = {};
	EXPECT_EQ(_read(fdNum, raw, sizeof(raw)), 9);
	EXPECT_STREQ(raw, "a\r\nb\r\nc\r\n");
	_close(fdNum);
}

TEST(XfNames, ArchivePathsAreRecognised)
{
	// clang-format off
	struct { const char *path; int pigged; } cases[] = {
		{ "#dyn#path/x.txt", 1 },
		{ "./piggs/data.hogg:/x.txt", 1 },
		{ "./plain/file.txt", 0 },
		{ "c:/game/piggs/data.hogg:/x.txt", 1 },
		{ "c:/game/file.txt", 0 },
		{ "plain.txt", 0 },
	};
	// clang-format on
	for (const auto &c : cases)
		EXPECT_EQ(is_pigged_path(c.path), c.pigged) << c.path;
	EXPECT_EQ(is_pigged_path(NULL), 0);
}

// Only the last path component counts, after either kind of slash and up to its first dot, so
// "dir\\CON.cfg" and "nul.anything.txt" are both caught. Each refusal raises an error and also
// leaves a line in the default memory log.
TEST_F(XfTest, DeviceNamesGiveBothMessages)
{
	const char *refused[] = {"dir/nul", "dir\\CON.cfg", "nul.anything.txt"};
	for (const char *name : refused) {
		HkAssertRecorder rec;
		int32_t before = memlog_default.count;
		EXPECT_EQ(x_fopen(path(name).c_str(), "wb"), nullptr) << name;
		ASSERT_EQ(rec.countKind(HK_RAISED_ERROR), 1) << name;
		EXPECT_STREQ(rec.last().msg, "Attempted to open a file named \"con\" or \"nul\", this is not allowed by the OS.");
		int found = 0;
		// The log is a ring of 256 slots whose count keeps growing, so & 255 finds the slot: entry
		// 256 is in slot 0. Starting at the earlier count limits the search to lines added by this
		// open.
		for (int32_t i = before; i < memlog_default.count; i++)
			found += !strcmp(memlog_default.entries[i & 255].text,
				"Attempted to open a file named \"con\", this is not allowed by the OS, denying request.");
		EXPECT_EQ(found, 1) << name;
	}
}

// ---- The operations of each mode --------------------------------------------------------

namespace {

// What the calls that neither read nor write state give on a handle, and the
// assertion text each raises ("" for none).
struct Cell {
	const char *call;
	int64_t result;
	const char *raised;
};

// Runs the named calls in order on one handle. The rows are not independent: each starts at the
// position and with the contents the earlier ones left, so moving a row changes the expected
// results after it. "write" sends 8 bytes as two elements of 4, which makes a mode that counts
// bytes (8) differ from one that counts elements (2).
void expectCells(FileWrapper *f, const Cell *cells, size_t n)
{
	for (size_t i = 0; i < n; i++) {
		const Cell &c = cells[i];
		// A new recorder for each row ties an assertion to the call that raised it.
		HkAssertRecorder rec;
		char buf[8];
		// The read and write counts pass through intptr_t so that an all-ones size_t becomes -1 in
		// 64 bits on a 32-bit build too.
		int64_t r = 0;
		if (!strcmp(c.call, "getc"))
			r = x_fgetc(f);
		else if (!strcmp(c.call, "putc"))
			r = x_fputc('q', f);
		else if (!strcmp(c.call, "seek"))
			r = x_fseek(f, 0, 0);
		else if (!strcmp(c.call, "tell"))
			r = x_ftell(f);
		else if (!strcmp(c.call, "read"))
			r = (int64_t)(intptr_t)x_fread(buf, 1, 4, f);
		else if (!strcmp(c.call, "write"))
			r = (int64_t)(intptr_t)x_fwrite("abcdabcd", 4, 2, f);
		else if (!strcmp(c.call, "gets"))
			r = x_fgets(buf, sizeof(buf), f) ? 1 : 0;
		else if (!strcmp(c.call, "flush"))
			r = x_fflush(f);
		EXPECT_EQ(r, c.result) << c.call;
		if (c.raised[0]) {
			ASSERT_EQ(rec.count(), 1) << c.call;
			EXPECT_STREQ(rec.last().text, c.raised) << c.call;
		} else {
			EXPECT_EQ(rec.count(), 0) << c.call;
		}
	}
}

} // namespace

TEST(XfModes, StuffBuffCollectsBytesAndEndsWithAZero)
{
	StuffBuff sb;
	initStuffBuff(&sb, 4);
	FileWrapper *f = fileOpenStuffBuff(&sb);
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(fileWrapperGetMode(f), IO_STUFFBUFF);
	EXPECT_EQ(fileWrapperGetName(f), nullptr);
	const char *w = "String Wrapper Files are write-only";
	// clang-format off
	const Cell cells[] = {
		{ "write", 8, "" },   // bytes, not elements
		{ "putc", 1, "" },
		{ "tell", 9, "" },
		{ "getc", 0, w },
		{ "read", 0, w },
		{ "gets", 0, w },
		{ "seek", 0, w },
		{ "flush", 0, "" },
	};
	// clang-format on
	expectCells(f, cells, sizeof(cells) / sizeof(cells[0]));
	EXPECT_EQ(x_fprintf(f, "%d", 42), 2);
	// 8 bytes from "write", 1 from "putc" and 2 from "42" make 11. The refused calls in between
	// added nothing.
	EXPECT_EQ(sb.idx, 11);
	EXPECT_EQ(x_fclose(f), 0);
	// Closing appends the zero, raising the count from 11 to 12. The buffer itself still belongs
	// to the caller, who frees it below.
	ASSERT_EQ(sb.idx, 12);
	EXPECT_EQ(memcmp(sb.buff, "abcdabcdq42\0", 12), 0);
	freeStuffBuff(&sb);
}

TEST(XfModes, EStringCells)
{
	char *text = NULL;
	estrCopy2(&text, "hello");
	FileWrapper *f = fileOpenEString(&text);
	// Truncates to "hel", so "tell" at the end of the table is 3 + 8 + 1 = 12. The table has no
	// "seek" row because expectCells seeks to 0, which in this mode would empty the text.
	EXPECT_EQ(x_fseek(f, 3, 0), 3);
	EXPECT_STREQ(text, "hel");
	const char *w = "String Wrapper Files are write-only";
	// clang-format off
	const Cell cells[] = {
		{ "write", 8, "" },
		{ "putc", 1, "" },
		{ "getc", 0, w },
		{ "read", 0, w },
		{ "gets", 0, w },
		{ "flush", 0, "" },
		{ "tell", 12, "" },
	};
	// clang-format on
	expectCells(f, cells, sizeof(cells) / sizeof(cells[0]));
	EXPECT_STREQ(text, "helabcdabcdq");
	EXPECT_EQ(x_fclose(f), 0);
	estrDestroy(&text);
}

TEST(XfModes, AModeOutsideTheTableTakesTheDefaultBranch)
{
	// The handle is opened normally and its mode is then overwritten with 99, which no branch
	// handles. Most calls answer -1, but "gets" gives null and "flush" 0, and only the two
	// single-character calls raise a message.
	char *text = NULL;
	FileWrapper *f = fileOpenEString(&text);
	((FileWrapperHead *)f)->iomode = 99;
	// clang-format off
	const Cell cells[] = {
		{ "getc", -1, "x_fgetc:default" },
		{ "putc", -1, "x_fputc:default" },
		{ "seek", -1, "" },
		{ "tell", -1, "" },
		{ "read", -1, "" },
		{ "write", -1, "" },
		{ "gets", 0, "" },
		{ "flush", 0, "" },
	};
	// clang-format on
	expectCells(f, cells, sizeof(cells) / sizeof(cells[0]));
	EXPECT_EQ(x_fclose(f), -1);
	estrDestroy(&text);
}

TEST_F(XfTest, Win32AndStreamCells)
{
	std::string p = path("cells.bin");
	FileWrapper *f = x_fopen(p.c_str(), "w+b");
	ASSERT_NE(f, nullptr);
	// clang-format off
	const Cell winio[] = {
		{ "write", 2, "" },  // elements
		{ "putc", 'q', "" }, // the byte
		{ "tell", 9, "" },
		{ "seek", 0, "" },
		{ "getc", 'a', "" },
		{ "gets", 0, "fgets not supported on binary files" },
		{ "flush", 0, "" },
	};
	// clang-format on
	expectCells(f, winio, sizeof(winio) / sizeof(winio[0]));
	{
		HkAssertRecorder rec;
		// A Win32 handle has no stream behind it, so asking for one gives null and raises an
		// assertion.
		EXPECT_EQ(fileRealPointer(f), nullptr);
		EXPECT_EQ(rec.count(), 1);
	}
	// This is a second handle with its own position: it reads from byte 0 although f stands at 1.
	// The caller has to close it.
	HANDLE other = (HANDLE)fileGetOSReadHandle(f);
	ASSERT_NE(other, INVALID_HANDLE_VALUE);
	char b[8] = {0}; // the first 8 bytes
	DWORD got = 0;
	ReadFile(other, b, sizeof(b), &got, NULL);
	EXPECT_EQ(std::string(b, got), "abcdabcd");
	CloseHandle(other);
	EXPECT_EQ(x_fclose(f), 0);

	// The '!' forces a run-time stream on a mode that would otherwise give a Win32 handle, so the
	// same file can be run through the other branch.
	f = x_fopen(p.c_str(), "!r+b");
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(fileWrapperGetMode(f), IO_CRT);
	// clang-format off
	const Cell crt[] = {
		{ "getc", 'a', "" },
		{ "tell", 1, "" },
		{ "seek", 0, "" },
		{ "gets", 1, "" },   // 7 bytes, no line end
		{ "write", 2, "" },  // at 7
		{ "putc", 'q', "" },
		{ "flush", 0, "" },
		{ "tell", 16, "" },
	};
	// clang-format on
	expectCells(f, crt, sizeof(crt) / sizeof(crt[0]));
	EXPECT_EQ(fileGetSize(f), 16);
	EXPECT_EQ(x_fclose(f), 0);
	EXPECT_EQ(readAll(p), "abcdabcabcdabcdq");
}

// ---- RAM-cached files -----------------------------------------------------------------

TEST_F(XfTest, RAMCachedFilesServeReadsAndGuardWrites)
{
	std::string p = path("cached.bin");
	FileWrapper *w = x_fopen(p.c_str(), "wb");
	x_fwrite("0123456789", 1, 10, w);
	x_fclose(w);

	FileWrapper *f = fileOpenRAMCached(p.c_str(), "rb");
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(fileWrapperGetMode(f), IO_RAMCACHED);
	EXPECT_EQ(fileGetSize(f), 10);
	char b[16] = {0};
	// Ten bytes hold two whole elements of 4, so 2 is returned and the position is 8, which the
	// next byte read confirms.
	EXPECT_EQ(x_fread(b, 4, 3, f), 2u); // whole elements that are left
	EXPECT_EQ(x_fgetc(f), '8');
	EXPECT_EQ(x_fread(b, 1, 1, f), 1u);
	EXPECT_EQ(x_fgetc(f), -1);
	{
		HkAssertRecorder rec;
		// At the end a block read is treated as a broken invariant, while x_fgetc just answers -1.
		// Callers have to check the remaining size before they use x_fread.
		EXPECT_EQ(x_fread(b, 1, 1, f), 0u);
		EXPECT_TRUE(rec.raised("rcf->pos < rcf->bufferlen"));
	}
	// clang-format off
	struct { int64_t offset; int origin; int64_t result; int64_t pos; } seeks[] = {
		{ 4, 0, 0, 4 },
		{ 2, 1, 0, 6 },
		{ -1, 2, 0, 9 },
		{ 10, 0, 0, 10 },
		{ 11, 0, -1, 10 }, // beyond: the position stays at the length
		{ 5, 1, -1, 10 },
	};
	// clang-format on
	for (const auto &s : seeks) {
		// A seek returns 0 or -1, and the position exactly at the length, 10, is still valid. From
		// there 5 more would be 15, which is refused.
		EXPECT_EQ(x_fseek(f, s.offset, s.origin), s.result) << s.offset;
		EXPECT_EQ(x_ftell(f), s.pos) << s.offset;
	}
	{
		HkAssertRecorder rec;
		x_fseek(f, 0, 0);
		// Two assertions fire, one for writing at all and one for writing while the cache exists.
		// The write then returns 0 because the file was opened with "rb".
		EXPECT_EQ(x_fwrite("x", 1, 1, f), 0u); // the real file is read-only
		EXPECT_TRUE(rec.raised("!rcf->assert_on_write"));
		EXPECT_TRUE(rec.raised("!rcf->buffer"));
		rec.clear();
		x_fseek(f, -1, 0);
		EXPECT_TRUE(rec.raised("dist>=0"));
		rec.clear();
		EXPECT_EQ(x_fgets(b, sizeof(b), f), nullptr);
		EXPECT_STREQ(rec.last().text, "fgets not supported on binary files");
	}
	// Without the cache every call goes to the file, from where the cache was.
	x_fseek(f, 7, 0);
	// The file has to be moved to the cache's position when the cache goes. After the seek to 7
	// the next byte must be '7'.
	fileRAMCachedFreeCache(f);
	EXPECT_EQ(x_fgetc(f), '7');
	EXPECT_EQ(x_ftell(f), 8);
	EXPECT_EQ(x_fclose(f), -1);
}

TEST(XfRAMCached, AWrappedBlockIsNotOwned)
{
	// Static storage that must never be freed, so neither the refused release nor the close may
	// treat the block as the handle's own.
	static const char block[] = "abc";
	FileWrapper *f = fileWrapMemoryAsRAMCached(block, 3);
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(x_fgetc(f), 'a');
	{
		HkAssertRecorder rec;
		fileRAMCachedFreeCache(f);
		EXPECT_EQ(rec.count(), 1);
		EXPECT_STREQ(rec.last().text,
			"RAMCached: We can only switch to read/write mode if we own the buffer, since without one, there's no file to fall back to.");
		EXPECT_EQ(x_fgetc(f), 'b'); // the cache stays
		rec.clear();
		// A null block is asserted and gives no handle, even with a length of 3.
		EXPECT_EQ(fileWrapMemoryAsRAMCached(NULL, 3), nullptr);
		EXPECT_TRUE(rec.raised("buffer"));
	}
	EXPECT_EQ(x_fclose(f), -1);
}

// ---- Sizes ------------------------------------------------------------------------------

TEST_F(XfTest, SetSizeLimitsAndTheLargeSizeMessage)
{
	std::string p = path("size.bin");
	FileWrapper *f = x_fopen(p.c_str(), "!wb");
	ASSERT_NE(f, nullptr);
	{
		HkAssertRecorder rec;
		// 134217728 is 128 MiB. The call is refused with 1 in either case, but the message appears
		// only in development mode, so the expected count depends on it.
		EXPECT_EQ(fileSetSize(f, 134217728), 1);
		EXPECT_EQ(rec.count(), isDevelopmentMode() ? 1 : 0);
		if (rec.count()) {
			EXPECT_STREQ(rec.last().text, "Too large of a file!");
		}
	}
	EXPECT_EQ(fileSetSize(f, 1000), 0);
	EXPECT_EQ(fileGetSize(f), 1000);
	x_fclose(f);

	// A sparse file above 2 GiB: the low 32 bits, reported once.
	f = x_fopen(p.c_str(), "r+b");
	ASSERT_NE(f, nullptr);
	// 3221225488 bytes, more than an int can hold. fileGetSize returns the low 32 bits, which read
	// as a signed value are -1073741808, so callers with large files need fileGetSize64.
	int64_t big = 0xC0000010ll;
	EXPECT_EQ(fileSetSize(f, big), 0);
	EXPECT_EQ(fileGetSize64(f), big);
	HkAssertRecorder rec;
	EXPECT_EQ(fileGetSize(f), (int)0xC0000010u);
	// Asked twice so that the count below shows the second call does not report again.
	EXPECT_EQ(fileGetSize(f), (int)0xC0000010u);
	ASSERT_EQ(rec.countKind(HK_RAISED_ERROR), 1);
	EXPECT_STREQ(rec.last().msg, "File size too large to be returned by fileGetSize: 3221225488");
	fileSetSize(f, 0);
	x_fclose(f);
}

// ---- Write-behind through the handle -----------------------------------------------------

namespace {

// Asks the file system by name instead of asking the handle, so bytes still held in a buffer are
// not counted. Returns -1 if the file cannot be found.
int64_t diskSize(const std::string &p)
{
	WIN32_FILE_ATTRIBUTE_DATA a;
	std::wstring w;
	int n = MultiByteToWideChar(CP_UTF8, 0, p.c_str(), -1, NULL, 0);
	w.resize(n);
	MultiByteToWideChar(CP_UTF8, 0, p.c_str(), -1, &w[0], n);
	if (!GetFileAttributesExW(w.c_str(), GetFileExInfoStandard, &a))
		return -1;
	// The high half is widened before the shift, which a 32-bit value could not take. High 1 and
	// low 5 give 4294967301.
	return ((int64_t)a.nFileSizeHigh << 32) | a.nFileSizeLow;
}

// Stands in for the block write and reports that no element was written, as on a full disk.
size_t failingWrite(const void *, size_t, size_t, HkStream *)
{
	return 0;
}

} // namespace

TEST_F(XfTest, WriteBehindHandles)
{
	std::string p = path("wb.bin");
	FileWrapper *f = x_fopen(p.c_str(), "!wbm");
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(fileWrapperGetMode(f), IO_CRT);
	for (int i = 0; i < 16384; i++)
		EXPECT_EQ(x_fputc('a' + i % 26, f), 'a' + i % 26);
	// The position counts bytes accepted, whether or not they have been written to the file yet.
	EXPECT_EQ(x_ftell(f), 16384);
	EXPECT_EQ(x_fflush(f), 0);
	EXPECT_EQ(diskSize(p), 16384);
	EXPECT_EQ(x_fseek(f, 16384, 0), 0);
	// 16384 bytes have been written. Seeking to that very position works, but one past it is
	// refused, so this mode leaves no gaps.
	EXPECT_EQ(x_fseek(f, 16385, 0), -1);
	std::string big(16385, 'Z');
	// Two small bytes go in just ahead of a large block. "xyZ" at offset 16384 later proves that
	// the large write did not overtake them.
	EXPECT_EQ(x_fwrite("xy", 1, 2, f), 2u);
	EXPECT_EQ(x_fwrite(big.data(), 1, big.size(), f), big.size());
	EXPECT_EQ(x_ferror(f), 0);
	EXPECT_EQ(x_fclose(f), 0);
	std::string all = readAll(p);
	ASSERT_EQ(all.size(), 16384u + 2 + 16385);
	EXPECT_EQ(all.substr(16384, 3), "xyZ");

	{
		HkAssertRecorder rec;
		// As with "wz", the bad combination is reported but still yields a handle that must be
		// closed.
		FileWrapper *bad = x_fopen(p.c_str(), "!rbm");
		EXPECT_EQ(rec.count(), 1);
		EXPECT_EQ(std::string(rec.last().text), "Trying to open " + p + " with 'm' but not 'w', this is illegal");
		x_fclose(bad);
	}

	// A block write that comes up short shows in the error state, the flush
	// and the close; data written before is kept.
	f = x_fopen(p.c_str(), "!wbm");
	ASSERT_NE(f, nullptr);
	x_fwrite("ok", 1, 2, f);
	// Puts "ok" in the file while writing still works. Only then is the failing function
	// installed, so the loss is limited to "lost".
	EXPECT_EQ(x_fflush(f), 0);
	FileWriteBehindStreamWrite prev = fileWriteBehindSetStreamWriteForTest(failingWrite);
	x_fwrite("lost", 1, 4, f);
	EXPECT_EQ(x_fflush(f), -1);
	EXPECT_EQ(x_ferror(f), 1);
	fileWriteBehindSetStreamWriteForTest(prev);
	// The normal write function is back by now, yet the close still reports failure: the error
	// stays with the handle.
	EXPECT_NE(x_fclose(f), 0);
	EXPECT_EQ(readAll(p), "ok");
}

// ---- Text mode and sharing ---------------------------------------------------------------

TEST_F(XfTest, TextModeRoundTripAndSharing)
{
	std::string p = path("lines.txt");
	FileWrapper *w = x_fopen(p.c_str(), "w");
	ASSERT_NE(w, nullptr);
	EXPECT_EQ(x_fwrite("one\ntwo\n\nthree", 1, 14, w), 14u);
	x_fflush(w);
	// Another handle reads while the writer is open.
	FileWrapper *r = x_fopen(p.c_str(), "rb");
	ASSERT_NE(r, nullptr);
	char raw[32] = {0};
	// 14 characters with three line feeds become 17 bytes on disk.
	EXPECT_EQ(x_fread(raw, 1, sizeof(raw), r), 17u);
	EXPECT_STREQ(raw, "one\r\ntwo\r\n\r\nthree");
	x_fclose(r);
	x_fclose(w);

	r = x_fopen(p.c_str(), "r");
	ASSERT_NE(r, nullptr);
	std::string lines;
	char line[8];
	// The buffer of 8 holds the longest line, "three", with its zero. The blank line arrives as
	// "\n" and the last line without one, and the end shows only as a null result.
	while (x_fgets(line, sizeof(line), r))
		lines += std::string("[") + line + "]";
	EXPECT_EQ(lines, "[one\n][two\n][\n][three]");
	EXPECT_TRUE(x_feof(r));
	x_fclose(r);

	// A binary writer lets readers in too.
	w = x_fopen(p.c_str(), "wb");
	// No flush follows, unlike with the text writer above: what a Win32 handle has written is
	// visible to the reader at once.
	x_fwrite("bin", 1, 3, w);
	r = x_fopen(p.c_str(), "r");
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(x_fgets(line, sizeof(line), r), line);
	EXPECT_STREQ(line, "bin");
	x_fclose(r);
	x_fclose(w);
}

TEST(XfStd, StandardWrappers)
{
	FileWrapper *out = fileGetStdout();
	ASSERT_NE(out, nullptr);
	EXPECT_EQ(fileWrapperGetMode(out), IO_CRT);
	EXPECT_STREQ(fileWrapperGetName(out), "stdout");
	// Repeated calls return the same wrapper, so callers may keep or compare the pointer.
	EXPECT_EQ(fileGetStdout(), out);
	ASSERT_NE(fileGetStderr(), nullptr);
	EXPECT_STREQ(fileWrapperGetName(fileGetStderr()), "stderr");
	HkStream *s = (HkStream *)fileRealPointer(out);
	FileWrapper *wrapped = fileWrapFILE(s);
	EXPECT_EQ(fileRealPointer(wrapped), s);
}

// ---- Asynchronous open ---------------------------------------------------------------------

namespace {

// The prints of the waiting thread with their times; the open thread's hook
// holds the open until the waiter has printed `g_holdFor` times.
std::vector<std::pair<std::string, DWORD>> g_prints;
// Number of prints to wait for before the open may go on; 0 means no delay.
int g_holdFor;
HANDLE g_enoughPrinted;
DWORD g_asyncStart;

// Takes the place of the printf output and runs on the thread that waits for the open. Storing the
// text together with the elapsed time lets the test check both wording and pace.
int recordPrint(const char *format, va_list args)
{
	char text[512];
	quick_vsprintf(text, sizeof(text), format, args);
	g_prints.push_back({text, GetTickCount() - g_asyncStart});
	if ((int)g_prints.size() >= g_holdFor)
		SetEvent(g_enoughPrinted);
	return (int)strlen(text);
}

// Runs on the open thread. The 10 second limit lets the test fail on its checks instead of hanging
// if the expected prints never come.
void holdTheOpen(const char *)
{
	if (g_holdFor)
		WaitForSingleObject(g_enoughPrinted, 10000);
}

} // namespace

TEST_F(XfTest, AsynchronousOpenKeepsTheUserInformed)
{
	std::string p = path("slow.txt");
	FileWrapper *w = x_fopen(p.c_str(), "w");
	x_fprintf(w, "here\n");
	x_fclose(w);

	tmRegisterMainThread(); // the thread registry the open thread joins
	// Manual reset and initially unset: once enough has been printed, the event stays set for any
	// later wait.
	g_enoughPrinted = CreateEventW(NULL, TRUE, FALSE, NULL);
	// 300 ms before the first message and 100 ms between spinner steps, short enough for a test
	// and long enough to measure.
	fileAsyncFopenSetTimesForTest(300, 100);
	FileAsyncOpenHook prevHook = fileAsyncFopenSetOpenHookForTest(holdTheOpen);
	printfSetHook(recordPrint);
	fileSetAsyncFopen(1);

	// A quick open prints nothing.
	g_prints.clear();
	g_holdFor = 0;
	FileWrapper *f = x_fopen(p.c_str(), "r");
	ASSERT_NE(f, nullptr);
	EXPECT_TRUE(g_prints.empty());
	x_fclose(f);

	// A slow one: the waiting line after the first wait, two spinner steps,
	// then "done." over the spinner.
	g_prints.clear();
	// The waiting line and two spinner steps release the open. The closing "done." is the fourth
	// print.
	g_holdFor = 3;
	g_asyncStart = GetTickCount();
	f = x_fopen(p.c_str(), "r");
	// The switch, hooks and times are global, so they are put back before the checks below, any of
	// which may end the test early.
	fileSetAsyncFopen(0);
	printfSetHook(NULL);
	fileAsyncFopenSetOpenHookForTest(prevHook);
	fileAsyncFopenSetTimesForTest(0, 0);
	CloseHandle(g_enoughPrinted);

	ASSERT_NE(f, nullptr);
	char line[16];
	EXPECT_STREQ(x_fgets(line, sizeof(line), f), "here\n");
	x_fclose(f);
	ASSERT_EQ(g_prints.size(), 4u);
	EXPECT_EQ(g_prints[0].first, "Waiting to access " + p + " (network drive is not responding)...");
	// Slightly under the 300 ms set, because GetTickCount advances in steps of several
	// milliseconds. The 90 below leaves the same margin on 100.
	EXPECT_GE(g_prints[0].second, 290u); // nothing before the first wait ends
	const std::string spin = "\\|/-";
	ASSERT_EQ(g_prints[1].first.size(), 2u);
	ASSERT_EQ(g_prints[2].first.size(), 2u);
	EXPECT_EQ(g_prints[1].first[0], '\b');
	EXPECT_EQ(g_prints[2].first[0], '\b');
	size_t a = spin.find(g_prints[1].first[1]), b = spin.find(g_prints[2].first[1]);
	ASSERT_NE(a, std::string::npos);
	// The modulo covers the wrap: after '-' at index 3 comes '\\' at 0. The starting character is
	// left open.
	EXPECT_EQ(b, (a + 1) % 4); // the next character of the cycle
	EXPECT_GE(g_prints[1].second - g_prints[0].second, 90u);
	EXPECT_GE(g_prints[2].second - g_prints[1].second, 90u);
	EXPECT_EQ(g_prints[3].first, "\bdone.\n");
}

// A thread's asynchronous opens keep a wait event of its own: it is given
// back when the thread ends.
namespace {

// Carries the path into the thread and the outcome back. The thread only borrows both, so the
// creator keeps them alive until it has ended.
struct AsyncOpener {
	const char *path;
	bool read;
};

DWORD WINAPI openAsyncOnce(void *arg)
{
	AsyncOpener *o = (AsyncOpener *)arg;
	// Called directly, so the asynchronous path is taken even though the global switch is off by
	// then.
	FileWrapper *f = x_fopen_async(o->path, "r", __FILE__, __LINE__);
	if (!f)
		return 1;
	char line[16];
	o->read = x_fgets(line, sizeof(line), f) && !strcmp(line, "here\n");
	x_fclose(f);
	return 0;
}

} // namespace

TEST_F(XfTest, AsynchronousOpensOfAnEndedThreadLeaveNothingBehind)
{
	std::string p = path("each.txt");
	FileWrapper *w = x_fopen(p.c_str(), "w");
	x_fprintf(w, "here\n");
	x_fclose(w);
	tmRegisterMainThread();
	fileSetAsyncFopen(1); // starts the open thread
	fileSetAsyncFopen(0);

	// Counted after the open thread has been started, so that what it allocates for good is part
	// of the baseline and not seen as a leak.
	const int before = hkLiveBlocksOf("filewrapper.cpp");
	for (int i = 0; i < 3; i++) {
		SCOPED_TRACE(i);
		AsyncOpener o = {p.c_str(), false};
		// Each round uses a new thread. If a thread left its wait event behind, the count would
		// rise by the first round, and the trace names the round.
		EXPECT_EQ(hkRunOneThread(openAsyncOnce, &o), 0u);
		EXPECT_TRUE(o.read);
		EXPECT_EQ(hkLiveBlocksOf("filewrapper.cpp"), before);
	}
}

// ---- Switches ----------------------------------------------------------------------------

TEST_F(XfTest, TheAccessLogListsDataRelativeNames)
{
	char before[MAX_PATH];
	GetCurrentDirectoryA(MAX_PATH, before);
	// The log goes to "logs" under the current directory, and names are listed relative to the
	// data directory, so the test moves into its own folder first.
	ASSERT_TRUE(SetCurrentDirectoryW(widen(dir).c_str()));
	CreateDirectoryW(L"logs", NULL);
	// Returns the previous setting: 0 here, and 1 when it is switched off below.
	EXPECT_EQ(fileSetLogAccess(1), 0);
	const char *opens[][2] = {
		{"seen.txt", "w"},
		{"hidden.txt", "wh"},      // 'h' keeps it out
		{"archive.pigg", "wb"},    // archives are not listed
		{"sub.dir/noext", "w"},    // missing folder: listed, not opened
		{"again.TXT", "r"},        // listed even when the open fails
	};
	for (const auto &o : opens) {
		FileWrapper *f = x_fopen(o[0], o[1]);
		if (f)
			x_fclose(f);
	}
	// Outside the data directory the name stays absolute: skipped.
	EXPECT_EQ(x_fopen((tempDirUtf8() + "hk_xf_not_there_elsewhere.txt").c_str(), "r"), nullptr);
	EXPECT_EQ(fileSetLogAccess(0), 1);
	std::string log = readAll(path("logs/file_access.log"));
	// Names appear in the order of the opens and keep their case. Listing happens whether or not
	// the open succeeds.
	EXPECT_EQ(log, "seen.txt\r\nsub.dir/noext\r\nagain.TXT\r\n");
	DeleteFileW(L"logs/file_access.log");
	RemoveDirectoryW(L"logs");
	// Windows will not remove a directory that is some process's current one, so the test has to
	// leave it before TearDown runs.
	SetCurrentDirectoryA(before);
}

TEST_F(XfTest, Win32FilesCanBeSwitchedOff)
{
	std::string p = path("plain.bin");
	// This holds for every open in the process until it is set back, so it is cleared right after
	// the file is closed.
	fileSetDisableWinIO(1);
	FileWrapper *f = x_fopen(p.c_str(), "wb");
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(fileWrapperGetMode(f), IO_CRT);
	// The stream has to keep the binary rule of "wb": three bytes, with no carriage return added
	// before the line feed.
	EXPECT_EQ(x_fwrite("a\nb", 1, 3, f), 3u);
	x_fclose(f);
	fileSetDisableWinIO(0);
	EXPECT_EQ(readAll(p), "a\nb"); // binary all the same
	f = x_fopen(p.c_str(), "rb");
	EXPECT_EQ(fileWrapperGetMode(f), IO_WINIO);
	x_fclose(f);
}
