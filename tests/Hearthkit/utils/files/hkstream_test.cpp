// The buffered stream: text-mode line ends byte for byte (also where a CR
// and its LF fall into different blocks), Ctrl-Z, positions of text
// streams, direction switches, append, sharing with other handles, buffer
// settings and the file's length.
#include "hk_test.h"
#include "hk_readall.h"

#include <windows.h>

#include <string>

#include "hkstream.h"

namespace {

std::wstring widen(const std::string &s)
{
	int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, NULL, 0);
	std::wstring w(n ? n - 1 : 0, L'\0');
	MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, &w[0], n);
	return w;
}

class StreamTest : public testing::Test {
protected:
	std::string file;
	void SetUp() override
	{
		char tmp[MAX_PATH];
		GetTempPathA(MAX_PATH, tmp);
		file = std::string(tmp) + "hk_stream_" + std::to_string(GetCurrentProcessId()) + "_" +
			testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt";
	}
	void TearDown() override { DeleteFileW(widen(file).c_str()); }
	void put(const std::string &bytes)
	{
		HANDLE h = CreateFileW(widen(file).c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
		DWORD n = 0;
		WriteFile(h, bytes.data(), (DWORD)bytes.size(), &n, NULL);
		CloseHandle(h);
	}
	std::string disk() { return hkReadWholeFile(widen(file).c_str(), "<missing>"); }
	// Everything a stream in mode gives through one reader.
	std::string readWith(const char *mode, int how)
	{
		HkStream *s = hkStreamOpen(file.c_str(), mode);
		EXPECT_NE(s, nullptr);
		std::string out;
		if (!s)
			return out;
		char buf[7];
		int c;
		switch (how) {
		case 0: // block reads of an odd size
			for (size_t n; (n = hkStreamRead(buf, 1, sizeof(buf), s)) > 0;)
				out.append(buf, n);
			break;
		case 1: // bytes
			while ((c = hkStreamGetc(s)) != HKSTREAM_EOF)
				out += (char)c;
			break;
		default: // lines in a small buffer
			while (hkStreamGets(buf, sizeof(buf), s))
				out += buf;
			break;
		}
		EXPECT_EQ(hkStreamClose(s), 0);
		return out;
	}
};

} // namespace

TEST_F(StreamTest, TextModeReadsCrLfAsLfWhateverTheReader)
{
	// A CR LF pair straddles the 16384-byte block boundary, a lone CR stays,
	// a CR at the very end stays.
	std::string body = std::string(16383, 'a') + "\r\n" + "b\rc\r\n\r\n" + "end\r";
	put(body);
	std::string text = std::string(16383, 'a') + "\n" + "b\rc\n\n" + "end\r";
	for (int how = 0; how < 3; how++) {
		EXPECT_EQ(readWith("r", how), text) << how;
		EXPECT_EQ(readWith("rb", how), body) << how;
	}
}

TEST_F(StreamTest, TextModeStopsAtCtrlZ)
{
	put("one\r\ntwo\x1A" "after");
	EXPECT_EQ(readWith("rt", 0), "one\ntwo");
	EXPECT_EQ(readWith("rb", 0), "one\r\ntwo\x1A" "after");
}

TEST_F(StreamTest, TextModeWritesLfAsCrLf)
{
	HkStream *s = hkStreamOpen(file.c_str(), "w");
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(hkStreamWrite("a\nb", 1, 3, s), 3u);
	EXPECT_EQ(hkStreamPutc('\n', s), '\n');
	EXPECT_EQ(hkStreamWrite("\r\n", 1, 2, s), 2u); // an existing CR is kept: "\r\r\n"
	std::string big(20000, 'x');
	big[19999] = '\n';
	EXPECT_EQ(hkStreamWrite(big.data(), 1, big.size(), s), big.size());
	EXPECT_EQ(hkStreamTell(s), 4 + 2 + 3 + 20001); // bytes on disk
	EXPECT_EQ(hkStreamClose(s), 0);
	EXPECT_EQ(disk(), "a\r\nb\r\n\r\r\n" + big.substr(0, 19999) + "\r\n");
}

TEST_F(StreamTest, TextPositionsAreFileOffsets)
{
	put("ab\r\ncd\r\nef");
	HkStream *s = hkStreamOpen(file.c_str(), "r");
	ASSERT_NE(s, nullptr);
	char line[16];
	ASSERT_NE(hkStreamGets(line, sizeof(line), s), nullptr);
	EXPECT_STREQ(line, "ab\n");
	int64_t at = hkStreamTell(s);
	EXPECT_EQ(at, 4);
	ASSERT_NE(hkStreamGets(line, sizeof(line), s), nullptr);
	EXPECT_STREQ(line, "cd\n");
	EXPECT_EQ(hkStreamSeek(s, at, 0), 0); // inside the block that was read
	EXPECT_EQ(hkStreamGetc(s), 'c');
	EXPECT_EQ(hkStreamSeek(s, -2, 2), 0);
	EXPECT_EQ(hkStreamGets(line, sizeof(line), s), line);
	EXPECT_STREQ(line, "ef");
	EXPECT_EQ(hkStreamGets(line, sizeof(line), s), nullptr);
	EXPECT_TRUE(hkStreamEof(s));
	EXPECT_EQ(hkStreamSeek(s, -1, 0), -1);
	EXPECT_EQ(hkStreamSeek(s, 0, 3), -1);
	EXPECT_EQ(hkStreamClose(s), 0);
}

TEST_F(StreamTest, UpdateModeMixesReadsAndWrites)
{
	put("0123456789");
	HkStream *s = hkStreamOpen(file.c_str(), "r+b");
	ASSERT_NE(s, nullptr);
	char b[4] = {0};
	EXPECT_EQ(hkStreamRead(b, 1, 3, s), 3u);
	EXPECT_EQ(hkStreamWrite("AB", 1, 2, s), 2u); // lands at 3, after the read
	EXPECT_EQ(hkStreamTell(s), 5);
	EXPECT_EQ(hkStreamGetc(s), '5');
	EXPECT_EQ(hkStreamSeek(s, 0, 2), 0);
	EXPECT_EQ(hkStreamWrite("Z", 1, 1, s), 1u);
	EXPECT_EQ(hkStreamLength(s), 11); // the buffered byte counts
	EXPECT_EQ(hkStreamClose(s), 0);
	EXPECT_EQ(disk(), "012AB56789Z");

	// Append mode writes at the end whatever the position.
	s = hkStreamOpen(file.c_str(), "a+b");
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(hkStreamSeek(s, 0, 0), 0);
	EXPECT_EQ(hkStreamGetc(s), '0');
	EXPECT_EQ(hkStreamWrite("!", 1, 1, s), 1u);
	EXPECT_EQ(hkStreamClose(s), 0);
	EXPECT_EQ(disk(), "012AB56789Z!");
}

TEST_F(StreamTest, AnotherHandleReadsWhatIsFlushed)
{
	HkStream *w = hkStreamOpen(file.c_str(), "wb");
	ASSERT_NE(w, nullptr);
	EXPECT_EQ(hkStreamWrite("shared", 1, 6, w), 6u);
	HkStream *r = hkStreamOpen(file.c_str(), "rb"); // the writer allows it
	ASSERT_NE(r, nullptr);
	char b[8] = {0};
	EXPECT_EQ(hkStreamRead(b, 1, 8, r), 0u); // still in the writer's buffer
	EXPECT_EQ(hkStreamFlush(w), 0);
	hkStreamClearError(r);
	EXPECT_EQ(hkStreamSeek(r, 0, 0), 0);
	EXPECT_EQ(hkStreamRead(b, 1, 8, r), 6u);
	EXPECT_STREQ(b, "shared");
	// Unbuffered: every write reaches the file at once.
	EXPECT_EQ(hkStreamSetvbuf(w, 4, 0), 0);
	EXPECT_EQ(hkStreamWrite("!", 1, 1, w), 1u);
	EXPECT_EQ(hkStreamRead(b, 1, 8, r), 1u);
	EXPECT_EQ(b[0], '!');
	EXPECT_EQ(hkStreamSetvbuf(w, 99, 0), -1);
	EXPECT_EQ(hkStreamClose(r), 0);
	EXPECT_EQ(hkStreamClose(w), 0);
}

TEST_F(StreamTest, SetLengthKeepsThePosition)
{
	HkStream *s = hkStreamOpen(file.c_str(), "w+b");
	ASSERT_NE(s, nullptr);
	hkStreamWrite("abcdef", 1, 6, s);
	EXPECT_EQ(hkStreamSetLength(s, 3), 0);
	EXPECT_EQ(hkStreamLength(s), 3);
	EXPECT_EQ(hkStreamTell(s), 6);
	EXPECT_EQ(hkStreamSetLength(s, 10), 0);
	EXPECT_EQ(hkStreamLength(s), 10);
	EXPECT_EQ(hkStreamClose(s), 0);
	EXPECT_EQ(disk(), std::string("abc") + std::string(7, '\0'));
}

TEST_F(StreamTest, BadModesAndMissingFilesGiveNull)
{
	const char *modes[] = {"", "x", "rq", "b"};
	for (const char *m : modes)
		EXPECT_EQ(hkStreamOpen(file.c_str(), m), nullptr) << m;
	EXPECT_EQ(hkStreamOpen(file.c_str(), "r"), nullptr); // not there
	EXPECT_EQ(hkStreamOpen("", "w"), nullptr);
	HkStream *s = hkStreamOpen(file.c_str(), "w");
	ASSERT_NE(s, nullptr);
	char b[2];
	EXPECT_EQ(hkStreamRead(b, 1, 1, s), 0u); // write-only
	EXPECT_TRUE(hkStreamError(s));
	EXPECT_EQ(hkStreamClose(s), 0);
}
