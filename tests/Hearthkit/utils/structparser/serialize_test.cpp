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
#include "memtrack.h"
#include "serialize.h"
#include "timing.h"

namespace {

struct SerializeEnv : testing::Environment {
	void SetUp() override { Earray_InitSystem(); }
};
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new SerializeEnv);

std::string bytesOf(SimpleBuf *buf)
{
	int n = 0;
	const char *data = (const char *)SimpleBufGetData(buf, &n);
	return std::string(data, (size_t)n);
}

SimpleBuf *memoryBuf() { return SimpleBufOpenWrite("", 0, NULL, 0, 0); }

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

struct PrintCapture {
	PrintCapture()
	{
		gPrinted.clear();
		printfSetHook(capturePrint);
	}
	~PrintCapture() { printfSetHook(NULL); }
};

} // namespace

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
		std::string expected = std::string(1, (char)text.size()) + std::string(1, '\0') + text;
		expected.resize((size_t)c.size, '\0');
		EXPECT_EQ(bytesOf(buf), expected);
		SimpleBufSeek(buf, 0, 0);
		char back[32];
		EXPECT_EQ(ReadPascalString(buf, back, sizeof(back)), c.size);
		EXPECT_STREQ(back, text.c_str());
		EXPECT_TRUE(SimpleBufAtEnd(buf));
		SimpleBufClose(buf);
	}
}

TEST(Serialize, ReadingCountedStringsKeepsStepOnFailure)
{
	PrintCapture capture;
	SimpleBuf *buf = memoryBuf();
	WritePascalString(buf, "0123456789"); // 12 bytes
	WritePascalString(buf, "next");
	SimpleBufSeek(buf, 0, 0);
	char small[10] = "junk";
	EXPECT_EQ(ReadPascalString(buf, small, sizeof(small)), 12);
	EXPECT_STREQ(small, "");
	EXPECT_EQ(gPrinted, "ReadPascalString: string read too long for size\n");
	char next[10];
	EXPECT_EQ(ReadPascalString(buf, next, sizeof(next)), 8) << "the next field is read in step";
	EXPECT_STREQ(next, "next");

	// A length that promises more than is left.
	gPrinted.clear();
	SimpleBuf *cut = memoryBuf();
	SimpleBufWriteU16(9, cut);
	SimpleBufWrite("abc", 3, cut);
	SimpleBufSeek(cut, 0, 0);
	char *estr = NULL;
	EXPECT_EQ(ReadPascalStringIntoEString(cut, &estr), 2 + 9 + 1);
	EXPECT_STREQ(estr, "abc");
	EXPECT_EQ(gPrinted, "ReadPascalString: couldn't read entire string\n");
	gPrinted.clear();
	EXPECT_EQ(ReadPascalString(cut, next, sizeof(next)), 0);
	EXPECT_EQ(gPrinted, "ReadPascalString: couldn't read len\n");
	estrDestroy(&estr);
	SimpleBufClose(cut);
	SimpleBufClose(buf);
}

TEST(Serialize, SixtyFourKilobyteStringIsFatal)
{
	HkAssertRecorder rec;
	std::string big(65536, 'x');
	SimpleBuf *buf = memoryBuf();
	WritePascalString(buf, big.c_str());
	ASSERT_EQ(rec.countKind(HK_RAISED_FATAL_ASSERT), 1);
	EXPECT_STREQ(rec.last().expr, "len == lenLong");
	EXPECT_STREQ(rec.last().msg, "Can't bin strings longer than 64k! Data loss will occur.");
	SimpleBufClose(buf);
}

TEST(Serialize, SectionsPatchAndSkip)
{
	SimpleBuf *buf = memoryBuf();
	int at = -1;
	EXPECT_EQ(SerializeWriteHeader(buf, "Files1", 0, &at), 12);
	EXPECT_EQ(at, 8);
	SimpleBufWriteU32(7, buf);
	SerializePatchHeader(buf, 4, at);
	EXPECT_EQ(SimpleBufTell(buf), 16) << "the cursor goes back to the end";
	EXPECT_EQ(bytesOf(buf), std::string("\x06\0Files1\x04\0\0\0\x07\0\0\0", 16));
	SerializeWriteStruct(buf, "Next", 2, "hi");
	SimpleBufSeek(buf, 0, 0);
	char name[20];
	int size = 0;
	EXPECT_TRUE(SerializeNextStruct(buf, name, sizeof(name), &size));
	EXPECT_STREQ(name, "Files1");
	EXPECT_EQ(size, 4);
	EXPECT_EQ(SimpleBufTell(buf), 0) << "peeking does not move";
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
	int verboseWas = verbose;
	verboseSetLevel(1);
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
