// Text output helpers: indented text, numbers and enum keys, the quoting
// test, the one-line write check and the parser's locks.
#include "hk_test.h"

#include <windows.h>

#include <string>

#include "earray.h"
#include "estring.h"
#include "file.h"
#include "filewrapper.h"
#include "hk_asserthook.h"
#include "memtrack.h"
#include "parsetablecrc.h"
#include "parsetableinfo.h"
#include "structdefines.h"
#include "textparseroutput.h"

namespace {

// Checks the helpers that turn values into parser text, and the parser's locks. The writer tests
// send output through an Out object into a string and call take() after each write, so every
// expectation covers that one call; another test writes to a real file and compares the bytes. The
// check of tables for one-line writing runs on small hand-made tables with a recorder for asserts.
// The last test holds the locks over a second set-up and asks another thread whether it can get
// in.
struct ParserEnv : testing::Environment {
	void SetUp() override { Earray_InitSystem(); }
};
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new ParserEnv);

// Collects what a writer sends to an EString handle.
struct Out {
	char *text = NULL;
	FileWrapper *f = NULL;
	// The wrapper keeps writing to this object's text member, so an Out has to stay where it was
	// made.
	Out() { f = fileOpenEString(&text); }
	~Out()
	{
		// The wrapper is closed while the string it writes to still exists.
		x_fclose(f);
		estrDestroy(&text);
	}
	std::string take()
	{
		// Returns what was written since the last call. The length comes from the EString, so a
		// null byte in the output would show up and not cut the text short.
		std::string s(text ? text : "", estrLength(&text));
		estrClear(&text);
		return s;
	}
};

std::string tabs(int n) { return std::string((size_t)n, '\t'); }

} // namespace

TEST(TextOutput, IndentedTextAndItsTwoNamesWriteTheSameBytes)
{
	// clang-format off
	struct { int indent; const char *text; int length; int newline; std::string expect; } cases[] = {
		{ 0, "x", 1, 0, "x" },
		{ 1, "abc", 2, 1, "\tab\r\n" },
		{ 31, "v", 1, 0, tabs(31) + "v" },
		{ 32, "v", 1, 0, tabs(32) + "v" },
		{ 40, "v", 1, 1, tabs(40) + "v\r\n" },
		{ 5, "", 0, 1, "\r\n" },   // an empty text: no tabs, the line end only
		{ 5, "", 0, 0, "" },
		{ -3, "v", 1, 0, "v" },
	};
	// clang-format on
	Out out;
	// The length decides how much is written: one tab, "abc" and length 2 give "\tab". A negative
	// indent counts as none.
	for (const auto &c : cases) {
		ParserWriteIndentedText(c.indent, out.f, c.text, c.length, c.newline);
		EXPECT_EQ(out.take(), c.expect) << c.indent;
		WriteTextIndented(c.indent, out.f, c.text, c.length, c.newline);
		EXPECT_EQ(out.take(), c.expect) << c.indent;
	}
	EXPECT_EQ(&WriteTextIndented, &ParserWriteIndentedText);
	ParserWriteIndentedString(out.f, "name", 33, 1);
	EXPECT_EQ(out.take(), tabs(33) + "name\r\n");
	// Unlike the text function above, this one writes the tabs even for an empty string.
	ParserWriteIndentedString(out.f, "", 2, 0);
	EXPECT_EQ(out.take(), tabs(2));
}

TEST(TextOutput, AFileHandleGetsTheSameBytes)
{
	wchar_t w[MAX_PATH];
	GetTempPathW(MAX_PATH, w);
	// One UTF-16 unit takes at most three bytes in UTF-8, so the converted path fits.
	char dir[MAX_PATH * 3];
	WideCharToMultiByte(CP_UTF8, 0, w, -1, dir, sizeof(dir), NULL, NULL);
	std::string path = std::string(dir) + "hk_textoutput_" + std::to_string(GetCurrentProcessId()) + ".txt";
	// Binary mode, so that each line end reaches the disk as the two bytes the writer sent.
	FileWrapper *f = x_fopen(path.c_str(), "wb");
	ASSERT_NE(f, nullptr);
	ParserWriteIndentedText(34, f, "abc", 3, 1);
	ParserWriteIntValue(f, -12, 1, 1, NULL);
	x_fclose(f);
	int len = 0;
	char *data = (char *)fileAlloc(path.c_str(), &len);
	ASSERT_NE(data, nullptr);
	EXPECT_EQ(std::string(data, (size_t)len), tabs(34) + "abc\r\n\t-12\r\n");
	memTrackFree(data, MEMTRACK_BLOCK_ORDINARY);
	DeleteFileA(path.c_str());
}

TEST(TextOutput, NumbersAsDigitsOrEnumKeys)
{
	static StaticDefine colours[] = {{DEFINE_INT, 0}, {"Red", 1}, {"Big", 1000000}, {"Minus", -4}, {DEFINE_END, 0}};
	// The values of this table are texts, so a number finds its key through its written form: 2.5
	// has to match "2.500000".
	static StaticDefine speeds[] = {{DEFINE_STRING, 0}, {"Fast", (intptr_t) "2.500000"},
		{"Huge", (intptr_t) "40000000000"}, {DEFINE_END, 0}};
	Out out;
	ParserWriteIntValue(out.f, 1, 0, 0, colours);
	EXPECT_EQ(out.take(), "Red");
	ParserWriteIntValue(out.f, -4, 2, 1, colours);
	EXPECT_EQ(out.take(), "\t\tMinus\r\n");
	// No key has the value 2, so the digits are written in its place.
	ParserWriteIntValue(out.f, 2, 1, 1, colours);
	EXPECT_EQ(out.take(), "\t2\r\n");
	ParserWriteIntValue(out.f, (int)0x80000000, 0, 0, NULL);
	EXPECT_EQ(out.take(), "-2147483648");
	ParserWriteUIntValue(out.f, 0xFFFFFFFFu, 0, 0, colours);
	EXPECT_EQ(out.take(), "4294967295");
	ParserWriteUIntValue(out.f, 1000000, 0, 0, colours);
	EXPECT_EQ(out.take(), "Big");
	ParserWriteInt64Value(out.f, 40000000000ll, 0, 0, speeds);
	EXPECT_EQ(out.take(), "Huge");
	ParserWriteInt64Value(out.f, INT64_MIN, 0, 1, speeds);
	EXPECT_EQ(out.take(), "-9223372036854775808\r\n");
	ParserWriteFloatValue(out.f, 2.5f, 0, 0, speeds);
	EXPECT_EQ(out.take(), "Fast");

	// clang-format off
	struct { float v; const char *text; const char *exact; } floats[] = {
		{ 0.5f, "0.5", "0.5" },
		{ 2.5f, "2.500000", "2.5" },
		{ 1.0f, "1.000000", "1" },
		{ -999999.5f, "-999999.500000", "-999999.5" },
		{ 1000000.0f, "1e+06", "1000000" },
		{ 0.1f, "0.1", "0.100000001490116119384765625" },
		{ -0.0f, "-0", "-0" },
		{ 1.5e-7f, "1.5e-07", "1.50000005305628292262554168701171875e-07" },
		{ 0.0f, "0", "0" },
	};
	// clang-format on
	for (const auto &c : floats) {
		ParserWriteFloatValue(out.f, c.v, 0, 0, NULL);
		EXPECT_EQ(out.take(), c.text) << c.text;
		// The exact writer gives every digit the float holds: 0.1f is stored as
		// 0.100000001490116119384765625. It writes 2.5 where the plain writer gives 2.500000.
		ParserWriteFloatExact(out.f, c.v, 0, 0);
		EXPECT_EQ(out.take(), c.exact) << c.text;
	}
}

TEST(TextOutput, DecimalDigitsOfEveryRange)
{
	// clang-format off
	struct { int32_t v; const char *text; } cases[] = {
		{ 0, "0" }, { 7, "7" }, { -1, "-1" }, { 10, "10" }, { 2147483647, "2147483647" },
		{ (int32_t)0x80000000, "-2147483648" }, { -1000000000, "-1000000000" },
	};
	// clang-format on
	for (const auto &c : cases) {
		char buf[16];
		int n = 0;
		const char *p = ParserIntToDecimal(buf, c.v, &n);
		EXPECT_EQ(std::string(p, (size_t)n), c.text);
		EXPECT_GE(p, buf);
		// The digits end at the end of the 16-byte buffer and the returned pointer is their start:
		// "-1" begins at buf + 14. No null follows, so the length has to be used.
		EXPECT_EQ(p + n, buf + 16);
	}
	char buf[16];
	int n = 0;
	const char *p = ParserUIntToDecimal(buf, 4294967295u, &n);
	EXPECT_EQ(std::string(p, (size_t)n), "4294967295");
}

// Blanks, commas, bars, tabs and line ends call for quotes anywhere in the text. "#", "/" and "<&"
// do so at the start, while "in#side" and "a/b<c" stay plain.
TEST(TextOutput, StringsThatNeedQuotes)
{
	// clang-format off
	struct { const char *text; bool quotes; } cases[] = {
		{ "", true }, { NULL, true }, { "plain", false }, { "two words", true }, { "a,b", true },
		{ "line\nfeed", true }, { "cr\r", true }, { "tab\t", true }, { "a|b", true }, { "#hash", true },
		{ "//comment", true }, { "/x", true }, { "<&x", true }, { "in#side", false }, { "a/b<c", false },
		{ "\xc3\xa9t\xc3\xa9", false }, { "{", false },
	};
	// clang-format on
	for (const auto &c : cases)
		EXPECT_EQ(ParserStringNeedsQuotes(c.text), c.quotes) << (c.text ? c.text : "(null)");
}

namespace {
struct Inner {
	int a, b;
};
// A one-line child: "\n" ends it and it has a field that is no struct param.
ParseTable parse_BadChild[] = {
	{"BadChild", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Inner), 0, NULL, 0, NULL},
	{"{", TOK_START, 0, 0, NULL, 0, NULL},
	{"a", TOK_INT_X | TOK_STRUCTPARAM, 0, 0, NULL, 0, NULL},
	{"b", TOK_INT_X, 4, 0, NULL, 0, NULL},
	{"\n", TOK_END, 0, 0, NULL, 0, NULL},
	{"", 0, 0, 0, NULL, 0, NULL},
};
// Differs from the bad child only in b, which is a struct param here too, so both fields fit on
// the line that "\n" ends.
ParseTable parse_GoodChild[] = {
	{"GoodChild", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Inner), 0, NULL, 0, NULL},
	{"{", TOK_START, 0, 0, NULL, 0, NULL},
	{"a", TOK_INT_X | TOK_STRUCTPARAM, 0, 0, NULL, 0, NULL},
	{"b", TOK_INT_X | TOK_STRUCTPARAM, 4, 0, NULL, 0, NULL},
	{"\n", TOK_END, 0, 0, NULL, 0, NULL},
	{"", 0, 0, 0, NULL, 0, NULL},
};
ParseTable parse_BlockChild[] = {
	// ends with "}": fine on one line
	{"BlockChild", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Inner), 0, NULL, 0, NULL},
	{"{", TOK_START, 0, 0, NULL, 0, NULL},
	{"b", TOK_INT_X, 4, 0, NULL, 0, NULL},
	{"}", TOK_END, 0, 0, NULL, 0, NULL},
	{"", 0, 0, 0, NULL, 0, NULL},
};
// Four children of 8 bytes each, which gives the offsets 0, 8, 16 and 24 used in the parent's
// table.
struct Outer {
	Inner x, y, z, w;
};
// Redundant points to the bad child as well, but as a second name it must be passed over, so only
// Bad may be reported.
ParseTable parse_OneLineParent[] = {
	{"OneLineParent", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Outer), 0, NULL, 0, NULL},
	{"{", TOK_START, 0, 0, NULL, 0, NULL},
	{"Good", TOK_STRUCT_X, 0, sizeof(Inner), parse_GoodChild, 0, NULL},
	{"Block", TOK_STRUCT_X, 8, sizeof(Inner), parse_BlockChild, 0, NULL},
	{"Redundant", TOK_STRUCT_X | TOK_REDUNDANTNAME, 16, sizeof(Inner), parse_BadChild, 0, NULL},
	{"Bad", TOK_STRUCT_X, 24, sizeof(Inner), parse_BadChild, 0, NULL},
	{"}", TOK_END, 0, 0, NULL, 0, NULL},
	{"", 0, 0, 0, NULL, 0, NULL},
};
} // namespace

TEST(TextOutput, OneLineWriteCheckReportsABadChildOnce)
{
	// Row 0 of each table holds the struct's size in storeoffset, which is why the size can be
	// taken from there.
	for (ParseTable *t : {parse_BadChild, parse_GoodChild, parse_BlockChild, parse_OneLineParent})
		ParserSetTableInfoEx(t, (int)t[0].storeoffset, t[0].name, NULL, "textparseroutput_test.cpp", 0);
	HkAssertRecorder rec;
	ParserCheckTableValidForWriting(parse_OneLineParent);
	// An ASSERT, because the next check reads the last record and needs one to be there.
	ASSERT_EQ(rec.countKind(HK_RAISED_ASSERT), 1);
	EXPECT_NE(strstr(rec.at(rec.count() - 1).text,
				  "Someone is trying to write a string using OneLineParent. This is illegal because it has a child, "
				  "BadChild, which has one or more non-struct-param fields and \"\\n\" as its end string"),
		nullptr)
		<< rec.at(rec.count() - 1).text;
	rec.clear();
	ParserCheckTableValidForWriting(parse_OneLineParent); // checked once
	ParserCheckTableValidForWriting(parse_GoodChild);
	ParserCheckTableValidForWriting(NULL);
	EXPECT_EQ(rec.count(), 0);
}

// Has to run on another thread: a critical section always lets its owner in again, so a try by the
// holder would prove nothing.
static DWORD WINAPI tryLockElsewhere(void *lock)
{
	CRITICAL_SECTION *cs = (CRITICAL_SECTION *)lock;
	if (!TryEnterCriticalSection(cs))
		return 0;
	LeaveCriticalSection(cs);
	return 1;
}

// Returns 1 when a new thread could take the lock and 0 when it was held. The answer comes back as
// the exit code, so the thread is waited for first.
static int lockFreeForOtherThread(CRITICAL_SECTION *cs)
{
	HANDLE t = CreateThread(NULL, 0, tryLockElsewhere, cs, 0, NULL);
	WaitForSingleObject(t, INFINITE);
	DWORD got = 0;
	GetExitCodeThread(t, &got);
	CloseHandle(t);
	return (int)got;
}

// A second set-up must leave the locks alone: set up again while held, a
// lock would forget its owner and count and let a second thread in.
TEST(TextOutput, ParserLocksAreSetUpOnceAndUsable)
{
	TextParserInitLocks();
	CRITICAL_SECTION *locks[] = {&gTextWriteValidityCheckLock, &gTextParserGlobalLock, &gTextParserCRCLock};
	for (CRITICAL_SECTION *cs : locks) {
		EnterCriticalSection(cs);
		// Entered twice so that the count of 2 can be checked after the second set-up; a lock set
		// up afresh would show neither owner nor count.
		EnterCriticalSection(cs);
	}
	TextParserInitLocks();
	for (CRITICAL_SECTION *cs : locks) {
		EXPECT_EQ((DWORD)(uintptr_t)cs->OwningThread, GetCurrentThreadId());
		EXPECT_EQ(cs->RecursionCount, 2);
		EXPECT_EQ(lockFreeForOtherThread(cs), 0);
		LeaveCriticalSection(cs);
		// One leave brings the count from 2 to 1, so the lock is still closed to others. Only the
		// second leave frees it.
		EXPECT_EQ(lockFreeForOtherThread(cs), 0);
		LeaveCriticalSection(cs);
		EXPECT_EQ(lockFreeForOtherThread(cs), 1);
	}
}
