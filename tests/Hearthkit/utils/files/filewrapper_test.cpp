// x_f calls on a temporary folder: write in each mode, read back with
// Win32, and the refused names.
#include "hk_test.h"
#include "hk_readall.h"

#include <windows.h>

#include <string>

#include "file.h"
#include "filewrapper.h"
#include "estring.h"
#include "hk_asserthook.h"

namespace {

std::string tempDirUtf8()
{
	wchar_t w[MAX_PATH];
	DWORD n = GetTempPathW(MAX_PATH, w);
	char u[MAX_PATH * 3];
	WideCharToMultiByte(CP_UTF8, 0, w, (int)n, u, sizeof(u), NULL, NULL);
	return std::string(u, u + WideCharToMultiByte(CP_UTF8, 0, w, (int)n, NULL, 0, NULL, NULL));
}

std::wstring widen(const std::string &s)
{
	int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, NULL, 0);
	std::wstring w(n ? n - 1 : 0, L'\0');
	MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, &w[0], n);
	return w;
}

std::string readAll(const std::string &path)
{
	return hkReadWholeFile(widen(path).c_str(), "<missing>");
}

class XfTest : public testing::Test {
protected:
	std::string dir;
	void SetUp() override
	{
		dir = tempDirUtf8() + "hk_xf_" + std::to_string(GetCurrentProcessId()) + "_" +
			testing::UnitTest::GetInstance()->current_test_info()->name();
		CreateDirectoryW(widen(dir).c_str(), NULL);
	}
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
	EXPECT_EQ(x_fprintf(f, "%s=%d\n", "answer", 42), 10); // bytes handed to x_fwrite
	EXPECT_EQ(x_fputc('x', f), 'x');
	EXPECT_EQ(x_fputc('\n', f), '\n');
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
	const char bytes[] = {'a', '\n', 0, (char)0xFF, 'z', 'z', 'z', 'z'};
	EXPECT_EQ(x_fwrite(bytes, 4, 2, f), 2u); // elements, not bytes
	EXPECT_EQ(x_fputc(0x1FF, f), 0xFF);       // one byte
	EXPECT_EQ(x_fprintf(f, "%I64d|%X", (int64_t)-5, 0x12AB), 7); // through the printf engine
	EXPECT_EQ(x_ferror(f), 0);
	EXPECT_EQ(x_fclose(f), 0);
	EXPECT_EQ(readAll(p), std::string(bytes, 8) + "\xFF" + "-5|12AB");
}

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
	EXPECT_EQ(x_fprintf(f, "<%s>", big.c_str()), 5002);
	x_fclose(f);
	EXPECT_EQ(readAll(p), "<" + big + ">");
}

TEST_F(XfTest, OpenFailuresReturnNull)
{
	HkAssertRecorder rec;
	EXPECT_EQ(x_fopen(path("missing.txt").c_str(), "r"), nullptr);
	EXPECT_EQ(x_fopen(path("missing.bin").c_str(), "rb"), nullptr);
	EXPECT_EQ(x_fopen(path("nope/deeper.txt").c_str(), "w"), nullptr);
	EXPECT_EQ(x_fopen("?anything", "w"), nullptr);
	EXPECT_EQ(x_fopen("", "w"), nullptr);
	EXPECT_EQ(rec.count(), 0);
	EXPECT_EQ(x_fclose(nullptr), 1);
}

TEST_F(XfTest, OverlongNameOrModeIsAssertedAndRefused)
{
	HkAssertRecorder rec;
	std::string longName = path(std::string(300, 'n').c_str());
	EXPECT_EQ(x_fopen(longName.c_str(), "w"), nullptr);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().expr, "strlen(_name) < 260");
	std::string longMode = "w" + std::string(200, 'b');
	EXPECT_EQ(x_fopen(path("m.txt").c_str(), longMode.c_str()), nullptr);
	ASSERT_EQ(rec.count(), 2);
	EXPECT_STREQ(rec.last().expr, "strlen(how) < (sizeof(fopenMode) / sizeof((fopenMode)[0]))");
}

TEST_F(XfTest, DeviceNamesAreRefusedButLookalikesOpen)
{
	HkAssertRecorder rec;
	const char *refused[] = {"con", "NUL", "con.txt", "Nul.log"};
	for (const char *name : refused) {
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
	EXPECT_FALSE(fileExistsEx(NULL, 0));
	EXPECT_TRUE(dirExists(dir.c_str()));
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
	EXPECT_EQ(x_fseek(f, 4, 0), 0);
	EXPECT_EQ(x_fwrite("ab", 1, 2, f), 2u);
	EXPECT_EQ(x_ftell(f), 6);
	EXPECT_EQ(x_fclose(f), 0);

	f = x_fopen(p.c_str(), "rb");
	ASSERT_NE(f, nullptr);
	char buf[8] = {0};
	EXPECT_EQ(x_fseek(f, -3, 2), 0);
	EXPECT_EQ(x_ftell(f), 7);
	EXPECT_EQ(x_fread(buf, 1, 8, f), 3u);
	EXPECT_STREQ(buf, "789");
	EXPECT_EQ(x_fseek(f, -6, 1), 0);
	EXPECT_EQ(x_fread(buf, 1, 2, f), 2u);
	EXPECT_EQ(std::string(buf, 2), "ab");
	// A position past 4 GB is kept whole (nothing is read there).
	EXPECT_EQ(x_fseek(f, 0x100000005ll, 0), 0);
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
	FileWrapper *f = fileOpenEString(&text);
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(fileWrapperGetMode(f), IO_ESTRING);
	EXPECT_EQ(fileWrapperGetName(f), nullptr);
	EXPECT_EQ(x_ftell(f), 2);
	EXPECT_EQ(x_fwrite("cdef", 2, 2, f), 4u);
	EXPECT_EQ(x_fputc('g', f), 1);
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
		EXPECT_EQ(x_fseek(f, s.offset, s.origin), s.length) << s.offset << " " << s.origin;
		EXPECT_EQ(estrLength(&text), (uint32_t)s.length);
		EXPECT_EQ(memcmp(text, s.text, (size_t)s.length), 0);
	}
	x_fwrite("Z", 1, 1, f);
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
	EXPECT_EQ(estrLength(&text), 5u); // closing leaves the text to its owner
	estrDestroy(&text);
}

TEST(XfEString, ANullVariableStartsEmptyAndIsNoPath)
{
	// The variable's address is the handle's object: no name checks, no file.
	char *text = NULL;
	FileWrapper *f = x_fopen((const char *)&text, "estring");
	ASSERT_NE(f, nullptr);
	x_fprintf(f, "%s", "con");
	EXPECT_EQ(x_ftell(f), 3);
	EXPECT_EQ(x_fclose(f), 0);
	EXPECT_STREQ(text, "con");
	estrDestroy(&text);
}
