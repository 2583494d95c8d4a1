// The struct text tokenizer: token streams, strings, comments, includes,
// define lookups, error reports, byte-order marks, ignored fields, windows
// across refills and a bounded run of random and mutated texts.
#include "hk_test.h"

#include <windows.h>
#include <string.h>

#include <string>
#include <vector>

#include "earray.h"
#include "estring.h"
#include "hk_asserthook.h"
#include "hk_guardpage.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "scratchstack.h"
#include "structtokenizer.h"
#include "textparser.h"

namespace {

// A fixed-seed generator (xorshift), so every run sees the same texts.
uint32_t lcg(uint32_t *s)
{
	uint32_t x = *s;
	x ^= x << 13;
	x ^= x >> 17;
	x ^= x << 5;
	return *s = x;
}

struct TokenizerEnv : testing::Environment {
	void SetUp() override { Earray_InitSystem(); }
};
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new TokenizerEnv);

std::string show(Tokenizer *tok, const char *t)
{
	if (t == g_TokenizerComma)
		return "<,>";
	if (TokenizerIsEol(t))
		return "<EOL>";
	if (t == g_TokenizerIntSentinel)
		return "<INT " + std::to_string(TokenizerGetIntValue(tok)) + ">";
	return t;
}

// Every token to the end, shown as text.
std::vector<std::string> drain(Tokenizer *tok, int flags, int *errFlag = nullptr, int limit = 100000)
{
	std::vector<std::string> out;
	int local = 1;
	int *err = errFlag ? errFlag : &local;
	const char *t;
	while ((int)out.size() < limit && (t = TokenizerGetToken(tok, flags, err)))
		out.push_back(show(tok, t));
	return out;
}

std::vector<std::string> tokensOf(const char *text, int flags, const char *separators = nullptr)
{
	Tokenizer *tok = TokenizerCreateString(text, "mem", 0);
	TokenizerSetSeparators(tok, separators);
	std::vector<std::string> out = drain(tok, flags);
	TokenizerDestroy(tok);
	return out;
}

using Tokens = std::vector<std::string>;

std::string utf8(const wchar_t *w)
{
	char u[MAX_PATH * 3];
	int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, u, sizeof(u), NULL, NULL);
	return std::string(u, n ? n - 1 : 0);
}

// A folder of the test's own, removed with its files afterwards.
class TokFiles : public testing::Test {
  protected:
	std::string dir;
	std::vector<std::string> made;
	void SetUp() override
	{
		wchar_t w[MAX_PATH];
		GetTempPathW(MAX_PATH, w);
		dir = utf8(w) + "hk_tok_" + std::to_string(GetCurrentProcessId()) + "_" +
			testing::UnitTest::GetInstance()->current_test_info()->name();
		for (char &c : dir)
			if (c == '\\')
				c = '/';
		CreateDirectoryA(dir.c_str(), NULL);
	}
	void TearDown() override
	{
		for (const std::string &f : made)
			DeleteFileA(f.c_str());
		RemoveDirectoryA(dir.c_str());
	}
	std::string write(const char *name, const std::string &bytes)
	{
		std::string p = dir + "/" + name;
		HANDLE h = CreateFileA(p.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
		EXPECT_NE(h, INVALID_HANDLE_VALUE);
		DWORD n = 0;
		if (!bytes.empty())
			WriteFile(h, bytes.data(), (DWORD)bytes.size(), &n, NULL);
		CloseHandle(h);
		made.push_back(p);
		return p;
	}
};

} // namespace

TEST(Tokenizer, TokenStreamsWithAndWithoutPeekFlags)
{
	struct Case {
		const char *text;
		int flags;
		const char *separators;
		Tokens expect;
	};
	const int skipBoth = TOKENIZER_SKIP_EOL | TOKENIZER_SKIP_COMMA;
	// clang-format off
	Case cases[] = {
		{"a,b", 0, nullptr, {"a", "<,>", "b"}},
		{"a,b", TOKENIZER_SKIP_COMMA, nullptr, {"a", "b"}},
		{"a , ,b", 0, nullptr, {"a", "<,>", "b"}},
		{"a\nb", 0, nullptr, {"a", "<EOL>", "b"}},
		{"a\r\n\r\nb\n", 0, nullptr, {"a", "<EOL>", "b"}},
		{"a\nb", TOKENIZER_SKIP_EOL, nullptr, {"a", "b"}},
		{"a,\nb", skipBoth, nullptr, {"a", "b"}},
		{"word\"quoted phrase\" next", 0, nullptr, {"word", "quoted phrase", "next"}},
		{"\"\" \"x y\",z", 0, nullptr, {"", "x y", "<,>", "z"}},
		{"<<\nline one\nline two>> after", 0, nullptr, {"line one\nline two", "after"}},
		{"<<\r\nx>>", 0, nullptr, {"x"}},
		{"<<kept\n>>", 0, nullptr, {"kept\n"}},
		{"<&a\\nb\\&\\>c\\\\&> d", 0, nullptr, {"a\nb&>c\\", "d"}},
		{"# comment, with comma\nx // another\ny", 0, nullptr, {"<EOL>", "x", "<EOL>", "y"}},
		{"x#not-a-comment y", 0, nullptr, {"x#not-a-comment", "y"}},
		{"{ a }", 0, nullptr, {"{", "a", "}"}},
		{"{a}", 0, nullptr, {"{a}"}},
		{"key=value;x", 0, "=;", {"key", "value", "x"}},
		{"a=b,c", TOKENIZER_SKIP_COMMA, "=", {"a", "b", "c"}},
		{"\t \r\n", 0, nullptr, {}},
		// Nothing pending is delivered after the last token.
		{"a\n", 0, nullptr, {"a"}},
		{"a,", 0, nullptr, {"a"}},
		{"a ,\n, ", 0, nullptr, {"a"}},
		{"  lead \t trail\r\n", 0, nullptr, {"lead", "trail"}},
		{"x # last line is a comment", 0, nullptr, {"x"}},
		{"\"q\"\n", 0, nullptr, {"q"}},
		{"<<m>>,\n", 0, nullptr, {"m"}},
		{"<x </ / a/b index i #c", 0, nullptr, {"<x", "</", "/", "a/b", "index", "i"}},
		{"Include x\ninclude", TOKENIZER_SKIP_EOL, nullptr, {"Include", "x", "include"}},
	};
	// clang-format on
	for (const Case &c : cases)
		EXPECT_EQ(tokensOf(c.text, c.flags, c.separators), c.expect) << c.text;
	EXPECT_TRUE(TokenizerIsSeparator(nullptr, ','));
	EXPECT_TRUE(TokenizerIsSeparator("=", '='));
	EXPECT_TRUE(TokenizerIsSeparator("=", '\0'));
	EXPECT_FALSE(TokenizerIsSeparator(nullptr, '{'));
}

TEST(Tokenizer, SeparatorSetsSwitchBetweenTokens)
{
	// Array values switch to "|" and back for every line; another set is
	// built afresh, an equal set in other storage is the same set.
	Tokenizer *tok = TokenizerCreateString("a|b c|d e;f|g h;i|j k;l m|n;o p|q;r s|t;u v", "mem", 0);
	int err = 1;
	char bar[] = "|";
	const char *sets[] = {"|", nullptr, bar, ";", nullptr, "|;"};
	Tokens got;
	for (const char *set : sets) {
		TokenizerSetSeparators(tok, set);
		got.push_back(show(tok, TokenizerGetToken(tok, 0, &err)));
		got.push_back(show(tok, TokenizerGetToken(tok, 0, &err)));
	}
	EXPECT_EQ(got, (Tokens{"a", "b", "c|d", "e;f|g", "h;i", "j", "k", "l", "m|n;o", "p|q;r", "s", "t"}));
	TokenizerDestroy(tok);
}

TEST(Tokenizer, TokenLengthsAreTheTextLengths)
{
	Tokenizer *tok = TokenizerCreateString("bare \"x y\" \"\" <&a\\nb&> <<\nline>> end", "mem", 0);
	int err = 1;
	const char *t;
	int n = 0;
	while ((t = TokenizerReadToken(tok, TOKENIZER_SKIP_EOL, &err)) != nullptr) {
		EXPECT_EQ(TokenizerTokenLength(tok, t), strlen(t)) << t;
		TokenizerGetToken(tok, TOKENIZER_SKIP_EOL, &err);
		EXPECT_EQ(TokenizerTokenLength(tok, t), strlen(t)) << t; // consumed: counted
		n++;
	}
	EXPECT_EQ(n, 6);
	TokenizerDestroy(tok);
}

TEST(Tokenizer, PeeksRepeatAndPendingBreaksComeFirst)
{
	Tokenizer *tok = TokenizerCreateString("one,two\nthree", "mem", 0);
	int err = 1;
	const char *a = TokenizerReadToken(tok, 0, &err);
	EXPECT_EQ(a, TokenizerReadToken(tok, 0, &err));
	EXPECT_STREQ(TokenizerGetToken(tok, 0, &err), "one");
	// The comma is pending before "two"; skipping it shows "two" at once.
	EXPECT_EQ(TokenizerReadToken(tok, 0, &err), g_TokenizerComma);
	EXPECT_STREQ(TokenizerReadToken(tok, TOKENIZER_SKIP_COMMA, &err), "two");
	EXPECT_STREQ(TokenizerGetToken(tok, TOKENIZER_SKIP_COMMA, &err), "two");
	// The skipped comma went with "two": the line break is next.
	EXPECT_TRUE(TokenizerIsEol(TokenizerGetToken(tok, 0, &err)));
	EXPECT_FALSE(TokenizerIsEol("\n")); // by address, not by text
	EXPECT_STREQ(TokenizerGetToken(tok, 0, &err), "three");
	EXPECT_EQ(TokenizerGetCurLine(tok), 2);
	EXPECT_EQ(TokenizerGetToken(tok, 0, &err), nullptr);
	EXPECT_EQ(TokenizerReadToken(tok, 0, &err), nullptr);
	EXPECT_EQ(err, 1);
	TokenizerDestroy(tok);
	TokenizerDestroy(nullptr);
	// A line break or comma after the last token is never delivered.
	for (const char *text : {"a\n", "a,", "a\r\n,\r\n"}) {
		tok = TokenizerCreateString(text, "t", 0);
		EXPECT_STREQ(TokenizerGetToken(tok, 0, &err), "a");
		EXPECT_EQ(TokenizerReadToken(tok, 0, &err), nullptr) << text;
		EXPECT_EQ(TokenizerGetToken(tok, 0, &err), nullptr) << text;
		EXPECT_EQ(TokenizerGetLineToken(tok, 0, &err), nullptr) << text;
		EXPECT_EQ(TokenizerGetToken(tok, 0, &err), nullptr) << text;
		TokenizerDestroy(tok);
	}
	EXPECT_EQ(TokenizerReadToken(nullptr, 0, &err), nullptr);
}

// Reading a line's values with one call gives what a peek and a consume
// give: the same tokens and lines, nothing taken at a line break or at the
// end, and the line break itself still to come.
TEST(Tokenizer, LineTokensStopAtLineBreaksAndTheEnd)
{
	// clang-format off
	static StaticDefine names[] = {{DEFINE_INT, 0}, {"Red", 10}, {DEFINE_END, 0}};
	// clang-format on
	const char *texts[] = {
		"a b,c\nd\n",
		"a,b",                    // the end of input right after a value
		"a \"q r\"\nb \"s\"",     // quoted strings ending a line and the input
		"a <<\nx\ny\n>> b\nc",    // a multi-line string inside a line
		"a # note\n\n  b // more", // comments end lines
		"Red 7 red\nRed",
		"\n\n,\n",
	};
	for (const char *text : texts) {
		SCOPED_TRACE(text);
		for (int flags : {TOKENIZER_SKIP_COMMA, TOKENIZER_SKIP_COMMA | TOKENIZER_DEFINE_INT, 0}) {
			SCOPED_TRACE(flags);
			// Line by line: values, then the line break with SKIP_EOL off.
			auto walk = [&](bool oneCall) {
				std::vector<std::string> out;
				Tokenizer *tok = TokenizerCreateString(text, "mem", 0);
				if (!tok)
					return out;
				TokenizerSetDefines(tok, names);
				int err = 1;
				for (int guard = 0; guard < 100; guard++) {
					const char *t;
					if (oneCall) {
						t = TokenizerGetLineToken(tok, flags, &err);
					} else {
						t = TokenizerReadToken(tok, flags, &err);
						if (t && !TokenizerIsEol(t))
							TokenizerGetToken(tok, flags, &err);
						else
							t = nullptr;
					}
					if (t) {
						out.push_back(show(tok, t) + "@" + std::to_string(TokenizerGetCurLine(tok)));
						continue;
					}
					const char *next = TokenizerGetToken(tok, flags, &err);
					if (!next)
						break;
					out.push_back("|" + show(tok, next) + "@" + std::to_string(TokenizerGetCurLine(tok)));
				}
				EXPECT_EQ(err, 1);
				TokenizerDestroy(tok);
				return out;
			};
			EXPECT_EQ(walk(true), walk(false));
		}
	}
	// What the walk gives for one text, spelled out.
	Tokenizer *tok = TokenizerCreateString("a b\nc", "mem", 0);
	int err = 1;
	EXPECT_STREQ(TokenizerGetLineToken(tok, TOKENIZER_SKIP_COMMA, &err), "a");
	EXPECT_STREQ(TokenizerGetLineToken(tok, TOKENIZER_SKIP_COMMA, &err), "b");
	EXPECT_EQ(TokenizerGetLineToken(tok, TOKENIZER_SKIP_COMMA, &err), nullptr);
	EXPECT_EQ(TokenizerGetCurLine(tok), 1);
	EXPECT_TRUE(TokenizerIsEol(TokenizerReadToken(tok, TOKENIZER_SKIP_COMMA, &err)));
	EXPECT_STREQ(TokenizerGetLineToken(tok, TOKENIZER_SKIP_COMMA | TOKENIZER_SKIP_EOL, &err), "c");
	EXPECT_EQ(TokenizerGetCurLine(tok), 2);
	EXPECT_EQ(TokenizerGetLineToken(tok, TOKENIZER_SKIP_COMMA | TOKENIZER_SKIP_EOL, &err), nullptr);
	EXPECT_EQ(TokenizerGetLineToken(tok, 0, &err), nullptr);
	TokenizerDestroy(tok);
	EXPECT_EQ(TokenizerGetLineToken(nullptr, 0, &err), nullptr);
}

TEST(Tokenizer, DefineLookupsGiveTextsOrIntegers)
{
	static const char kDark[] = "dark";
	// clang-format off
	static StaticDefine tail[] = {{DEFINE_STRING, 0}, {"Shade", (intptr_t)kDark}, {DEFINE_END, 0}};
	static StaticDefine colours[] = {{DEFINE_INT, 0}, {"Red", 10}, {"Green", -11}, {DEFINE_TAIL, (intptr_t)tail},
		{DEFINE_END, 0}};
	// clang-format on
	const char *text = "red Blue \"green\" GREEN shade";
	Tokenizer *tok = TokenizerCreateString(text, "mem", 0);
	TokenizerSetDefines(tok, colours);
	EXPECT_EQ(drain(tok, 0), (Tokens{"10", "Blue", "green", "-11", "dark"}));
	TokenizerDestroy(tok);

	tok = TokenizerCreateString(text, "mem", 0);
	TokenizerSetDefines(tok, colours);
	// A text value read as an integer is its number (none: 0).
	EXPECT_EQ(drain(tok, TOKENIZER_DEFINE_INT), (Tokens{"<INT 10>", "Blue", "green", "<INT -11>", "<INT 0>"}));
	TokenizerDestroy(tok);

	// The same held token read with and without the flag, and without a list.
	tok = TokenizerCreateString("red", "mem", 0);
	int err = 1;
	TokenizerSetDefines(tok, colours);
	EXPECT_EQ(TokenizerReadToken(tok, TOKENIZER_DEFINE_INT, &err), g_TokenizerIntSentinel);
	EXPECT_STREQ(TokenizerReadToken(tok, 0, &err), "10");
	TokenizerSetDefines(tok, nullptr);
	EXPECT_STREQ(TokenizerGetToken(tok, TOKENIZER_DEFINE_INT, &err), "red");
	TokenizerDestroy(tok);
}

TEST(Tokenizer, PartsComePieceByPiece)
{
	Tokenizer *tok = TokenizerCreateString("a.bc..d \"x.y\" e", "mem", 0);
	int err = 1, n = 0;
	std::vector<std::string> parts;
	const char *p;
	while ((p = TokenizerGetPart(tok, 0, ".", &n, &err)))
		parts.push_back(std::string(p, n));
	EXPECT_EQ(parts, (Tokens{"a", ".", "bc", ".", ".", "d", "x.y", "e"}));
	EXPECT_EQ(err, 1);
	TokenizerDestroy(tok);

	// A piece offset past what the token now reads as is an internal error.
	static StaticDefine shorter[] = {{DEFINE_STRING, 0}, {"abcdef", (intptr_t) "1"}, {DEFINE_END, 0}};
	tok = TokenizerCreateString("abcdef", "mem", 0);
	p = TokenizerPeekPart(tok, 0, "d", &n, &err);
	EXPECT_EQ(std::string(p, n), "abc");
	p = TokenizerGetPart(tok, 0, "d", &n, &err);
	EXPECT_EQ(std::string(p, n), "abc");
	p = TokenizerGetPart(tok, 0, "d", &n, &err);
	EXPECT_EQ(std::string(p, n), "d");
	TokenizerSetDefines(tok, shorter);
	HkAssertRecorder rec;
	EXPECT_EQ(TokenizerPeekPart(tok, 0, "d", &n, &err), nullptr);
	EXPECT_EQ(err, -1);
	ASSERT_EQ(rec.errors(), 1);
	EXPECT_STREQ(rec.last().msg, "Internal tokenizer error");
	TokenizerDestroy(tok);
}

TEST(Tokenizer, ScannerErrorsAreReportedOncePerLine)
{
	HkAssertRecorder rec;
	int err = 1;
	Tokenizer *tok = TokenizerCreateString("a \"broken\nb \"ok\"", "defs/x.def", 0);
	EXPECT_EQ(drain(tok, 0, &err), (Tokens{"a", "<EOL>", "b", "ok"}));
	EXPECT_EQ(err, 0);
	ASSERT_EQ(rec.errors(), 1);
	EXPECT_STREQ(rec.last().msg, "Parser error in defs/x.def, line 1: No end of string found");
	EXPECT_STREQ(rec.last().datafile, "defs/x.def");
	TokenizerDestroy(tok);

	// Two errors on line 1 give one report, the one on line 2 a second.
	rec.clear();
	tok = TokenizerCreateString("<< \"abc\n\"def\nlast", "m", 0);
	EXPECT_EQ(drain(tok, TOKENIZER_SKIP_EOL), (Tokens{"last"}));
	ASSERT_EQ(rec.errors(), 2);
	EXPECT_STREQ(rec.at(0).msg, "Parser error in m, line 1: No end of multi-line string string found");
	EXPECT_STREQ(rec.at(1).msg, "Parser error in m, line 2: No end of string found");
	TokenizerDestroy(tok);

	// A caller's errors: the line of the last consumed token, once per line;
	// the reported line replaces it in the location.
	rec.clear();
	tok = TokenizerCreateString("x y\nz", "m", 0);
	TokenizerGetToken(tok, 0, &err);
	TokenizerErrorf(tok, __FILE__, __LINE__, "bad %s", "x");
	TokenizerGetToken(tok, 0, &err);
	TokenizerErrorf(tok, __FILE__, __LINE__, "bad y");
	TokenizerGetToken(tok, TOKENIZER_SKIP_EOL, &err);
	TokenizerSetReportedLine(tok, 40);
	TokenizerErrorf(tok, __FILE__, __LINE__, "bad z");
	char *loc = NULL;
	TokenizerAppendLocation(tok, &loc);
	EXPECT_STREQ(loc, "m, line 40");
	estrDestroy(&loc);
	ASSERT_EQ(rec.errors(), 2);
	EXPECT_STREQ(rec.at(0).msg, "Parser error in m, line 1: bad x");
	EXPECT_STREQ(rec.at(1).msg, "Parser error in m, line 40: bad z");
	TokenizerDestroy(tok);

	// Silenced tokenizers report nothing; a null one reports as it is.
	rec.clear();
	tok = TokenizerCreateString("\"open", "m", PARSER_NOERRORFSONPARSE);
	EXPECT_EQ(drain(tok, 0), Tokens{});
	TokenizerDestroy(tok);
	EXPECT_EQ(rec.errors(), 0);
	TokenizerErrorf(nullptr, __FILE__, __LINE__, "plain %d", 5);
	ASSERT_EQ(rec.errors(), 1);
	EXPECT_STREQ(rec.last().msg, "plain 5");

	rec.clear();
	EXPECT_EQ(TokenizerCreateString("", "m", 0), nullptr);
	EXPECT_EQ(TokenizerCreateString(nullptr, "m", 0), nullptr);
	EXPECT_EQ(TokenizerCreateString("", "m", PARSER_NOERRORFSONPARSE), nullptr);
	ASSERT_EQ(rec.errors(), 2);
	EXPECT_STREQ(rec.last().msg, "Empty string passed into TokenizerCreateString()");
}

TEST(Tokenizer, TokensLongerThanTheWindowAreReportedAndReadingGoesOn)
{
	HkAssertRecorder rec;
	std::string text = "first " + std::string(100000, 'w') + " next\nlast";
	Tokenizer *tok = TokenizerCreateString(text.c_str(), "m", 0);
	TokenizerInitBuffers(tok, 0); // a window of 60001 bytes
	int err = 1;
	Tokens got = drain(tok, TOKENIZER_SKIP_EOL, &err);
	ASSERT_EQ(got.size(), 4u);
	EXPECT_EQ(got[0], "first");
	// The window is moved to the token's start, which still does not fit:
	// reading goes on behind the window's worth that was reported.
	EXPECT_EQ(got[1], std::string(100000 - 60001, 'w'));
	EXPECT_EQ(got[2], "next");
	EXPECT_EQ(got[3], "last");
	EXPECT_EQ(err, 0);
	ASSERT_EQ(rec.errors(), 1);
	EXPECT_STREQ(rec.last().msg, "Parser error in m, line 1: Token too long");
	TokenizerDestroy(tok);
}

TEST(Tokenizer, SmallWindowsGiveTheSameTokensAndLines)
{
	// A text several windows long, read once in one window and once in
	// windows of 60001 bytes: the same tokens on the same lines.
	std::string text;
	for (int i = 0; i < 20000; i++) {
		text += "key" + std::to_string(i) + " \"quoted " + std::to_string(i) + "\", <<\nmulti\n" + std::to_string(i) +
			">> <&e\\n" + std::to_string(i) + "&> # note\n";
		if (i % 7 == 0)
			text += "\n// blank and comment\n";
	}
	auto run = [&](bool small) {
		std::vector<std::pair<std::string, int>> out;
		Tokenizer *tok = TokenizerCreateString(text.c_str(), "m", 0);
		if (small)
			TokenizerInitBuffers(tok, 0);
		int err = 1;
		const char *t;
		while ((t = TokenizerGetToken(tok, TOKENIZER_SKIP_EOL | TOKENIZER_SKIP_COMMA, &err)))
			out.emplace_back(t, TokenizerGetCurLine(tok));
		EXPECT_EQ(err, 1);
		TokenizerDestroy(tok);
		return out;
	};
	auto whole = run(false), windows = run(true);
	ASSERT_EQ(whole.size(), 80000u);
	// Lines 1-3 hold the first record, 4-5 a blank line and a comment.
	EXPECT_EQ(whole[4], std::make_pair(std::string("key1"), 6));
	EXPECT_EQ(whole[6], std::make_pair(std::string("multi\n1"), 6));
	EXPECT_EQ(whole[7], std::make_pair(std::string("e\n1"), 8));
	EXPECT_TRUE(whole == windows);
}

// The escaped-string buffer comes with the first "<&" string, after the
// scratch blocks the caller took since the tokenizer was made; freeing in
// either order gives every block back.
TEST(Tokenizer, EscapedStringsAfterTheCallersScratchBlocks)
{
	for (int callerFreesFirst = 0; callerFreesFirst < 2; callerFreesFirst++) {
		uint32_t before = ScratchGetOutstanding();
		Tokenizer *tok = TokenizerCreateString("a <&x\\ny&> b\n<&z&>", "mem", 0);
		int err = 1;
		EXPECT_STREQ(TokenizerGetToken(tok, 0, &err), "a");
		void *caller = ScratchAlloc(100);
		EXPECT_STREQ(TokenizerGetToken(tok, 0, &err), "x\ny");
		EXPECT_STREQ(TokenizerGetToken(tok, 0, &err), "b");
		EXPECT_TRUE(TokenizerIsEol(TokenizerGetToken(tok, 0, &err)));
		EXPECT_STREQ(TokenizerGetToken(tok, 0, &err), "z");
		EXPECT_EQ(TokenizerGetCurLine(tok), 2);
		EXPECT_EQ(TokenizerGetToken(tok, 0, &err), nullptr);
		EXPECT_EQ(err, 1);
		if (callerFreesFirst)
			ScratchFree(caller);
		TokenizerDestroy(tok);
		if (!callerFreesFirst)
			ScratchFree(caller);
		EXPECT_EQ(ScratchGetOutstanding(), before);
	}
}

namespace {

// Words "w<i>" on lines of eight, each 1 MB of text ending in "end<tag>";
// every "<&" string holds one escaped line feed.
std::string wordText(size_t megabytes, int tag, bool escaped = false)
{
	std::string s;
	for (int i = 0; s.size() < megabytes * 1024 * 1024; i++) {
		s += "w" + std::to_string(i);
		s += i % 8 == 7 ? "\n" : " ";
		if (escaped && i % 1000 == 999)
			s += "<&e\\n" + std::to_string(i) + "&> ";
	}
	return s + "end" + std::to_string(tag);
}

// Reads every token, checks each against the text's word sequence and
// returns the count; the last token must be the text's end word. from:
// the words already read.
int readWords(Tokenizer *tok, int tag, int from = 0)
{
	int err = 1, n = 0, bad = 0, i = from;
	const char *t, *last = nullptr;
	std::string want;
	while ((t = TokenizerGetToken(tok, TOKENIZER_SKIP_EOL, &err))) {
		last = t;
		if (t[0] == 'w') {
			want = "w" + std::to_string(i++);
			bad += want != t;
		} else if (t[0] == 'e' && t[1] == '\n') {
			want = "e\n" + std::to_string(i - 1);
			bad += want != t;
		}
		n++;
	}
	EXPECT_EQ(bad, 0);
	EXPECT_EQ(err, 1);
	EXPECT_STREQ(last, ("end" + std::to_string(tag)).c_str());
	return n;
}

// Free watches: the kind-0 callback of one block each.
bool g_freed[4];
template <int N> void freedWatch(void *, size_t, const char *, int)
{
	g_freed[N] = true;
}
template <int N> void watchFree(void *block)
{
	g_freed[N] = false;
	memTrackAddFreeCallback(block, 0, freedWatch<N>);
}

DWORD WINAPI largeWindowThread(void *arg)
{
	std::string text = wordText(2, 9);
	Tokenizer *tok = TokenizerCreateString(text.c_str(), "thread", 0);
	*(void **)arg = tok->buffer;
	readWords(tok, 9);
	TokenizerDestroy(tok);
	watchFree<3>(*(void **)arg); // kept: the thread's end frees it
	return 0;
}

} // namespace

// Windows too large for the scratch stack: the thread keeps the last one
// given back (at most 16 MB + 60002 bytes) for its next large window.
TEST(Tokenizer, LargeWindowsAreKeptPerThreadAndGivenBack)
{
	int savedCallbacks = allow_free_callback;
	allow_free_callback = 1;
	TokenizerReleaseThreadWindow();
	std::string a = wordText(3, 1), b = wordText(2, 2), c = wordText(2, 3), d = wordText(5, 4);
	Tokenizer *ta = TokenizerCreateString(a.c_str(), "a", 0);
	char *bufA = ta->buffer;
	int na = readWords(ta, 1);
	TokenizerDestroy(ta);
	watchFree<0>(bufA);

	// A shorter text in the kept window reads only its own bytes; a second
	// tokenizer alive at the same time gets a window of its own.
	Tokenizer *tb = TokenizerCreateString(b.c_str(), "b", 0);
	EXPECT_EQ(tb->buffer, bufA);
	Tokenizer *tc = TokenizerCreateString(c.c_str(), "c", 0);
	EXPECT_NE(tc->buffer, bufA);
	char *bufC = tc->buffer;
	int err = 1;
	EXPECT_STREQ(TokenizerGetToken(tb, 0, &err), "w0");
	EXPECT_STREQ(TokenizerGetToken(tc, 0, &err), "w0");
	EXPECT_STREQ(TokenizerGetToken(tb, 0, &err), "w1");
	int nb = readWords(tb, 2, 2), nc = readWords(tc, 3, 1);
	EXPECT_LT(nb, na);
	EXPECT_EQ(nc, nb + 1);
	// Both come back: the larger stays (b's 3 MB window), c's is freed.
	TokenizerDestroy(tc);
	EXPECT_FALSE(g_freed[0]);
	watchFree<1>(bufC);
	TokenizerDestroy(tb);
	EXPECT_TRUE(g_freed[1]);
	EXPECT_FALSE(g_freed[0]);

	// A larger window than the kept one: the kept one goes, the new one stays.
	Tokenizer *td = TokenizerCreateString(d.c_str(), "d", 0);
	EXPECT_TRUE(g_freed[0]);
	char *bufD = td->buffer;
	readWords(td, 4);
	TokenizerDestroy(td);
	watchFree<1>(bufD);

	// Beyond the bound a window is freed with its tokenizer; the kept one
	// stays for the next, escaped strings included.
	std::string big = wordText(17, 5), esc = wordText(1, 6, true);
	Tokenizer *tbig = TokenizerCreateString(big.c_str(), "big", 0);
	char *bufBig = tbig->buffer;
	EXPECT_NE(bufBig, bufD);
	EXPECT_STREQ(TokenizerGetToken(tbig, 0, &err), "w0");
	TokenizerDestroy(tbig);
	EXPECT_FALSE(g_freed[1]);
	Tokenizer *te = TokenizerCreateString(esc.c_str(), "esc", 0);
	EXPECT_EQ(te->buffer, bufD);
	readWords(te, 6);
	ASSERT_NE(te->escBuffer, nullptr);
	watchFree<2>(te->escBuffer);
	TokenizerDestroy(te);
	EXPECT_TRUE(g_freed[2]); // the same size as the kept one: only one stays
	EXPECT_FALSE(g_freed[1]);
	TokenizerReleaseThreadWindow();
	EXPECT_TRUE(g_freed[1]);

	// The thread's end gives its kept window back.
	void *threadBuf = nullptr;
	HANDLE t = CreateThread(nullptr, 0, largeWindowThread, &threadBuf, 0, nullptr);
	ASSERT_NE(t, nullptr);
	WaitForSingleObject(t, INFINITE);
	CloseHandle(t);
	EXPECT_NE(threadBuf, nullptr);
	EXPECT_TRUE(g_freed[3]);
	allow_free_callback = savedCallbacks;
}

TEST(Tokenizer, EscapeThenUnescapeIsTheIdentity)
{
	const char *fixed = "a&>b\nc\\d\r>&<&";
	char esc[64], back[64];
	int n = TokenizerEscapeString(esc, fixed, 0);
	EXPECT_STREQ(esc, "<&a\\&\\>b\\nc\\\\d\\r\\>\\&<\\&&>");
	EXPECT_EQ(n, (int)strlen(esc));
	EXPECT_EQ(TokenizerUnescapeString(back, esc), (int)strlen(fixed));
	EXPECT_STREQ(back, fixed);

	// Random byte strings (every byte but NUL), through the functions and
	// through the tokenizer.
	uint32_t seed = 12345;
	for (int round = 0; round < 2000; round++) {
		int len = 1 + (int)(lcg(&seed) % 200u);
		std::string s(len, ' ');
		for (char &c : s)
			c = (char)(1 + lcg(&seed) % 255u);
		std::vector<char> e(2 * len + 5), u(2 * len + 5);
		int en = TokenizerEscapeString(e.data(), s.data(), len);
		ASSERT_EQ(std::string(e.data(), en).find("&>"), (size_t)en - 2);
		ASSERT_EQ(TokenizerUnescapeString(u.data(), e.data()), len);
		ASSERT_EQ(std::string(u.data(), len), s);
		std::string text = "x " + std::string(e.data(), en) + " y";
		Tokenizer *tok = TokenizerCreateString(text.c_str(), "m", 0);
		int err = 1;
		ASSERT_STREQ(TokenizerGetToken(tok, 0, &err), "x");
		const char *t = TokenizerGetToken(tok, 0, &err);
		ASSERT_NE(t, nullptr);
		ASSERT_EQ(std::string(t), s) << round;
		ASSERT_STREQ(TokenizerGetToken(tok, 0, &err), "y");
		TokenizerDestroy(tok);
	}
}

TEST(Tokenizer, IgnoredFieldsAreReportedOnDestroy)
{
	HkAssertRecorder rec;
	Tokenizer *tok = TokenizerCreateString("x", "defs/a.def", 0);
	for (int i = 0; i < 10; i++)
		TokenizerCountIgnoredField(tok, "Colour");
	TokenizerCountIgnoredField(tok, "Size");
	TokenizerDestroy(tok);
	ASSERT_EQ(rec.errors(), 1);
	std::string msg = rec.last().msg;
	const std::string head =
		"Parser error in defs/a.def, line 1: While ignoring all unknown fields, ignored the following: ";
	ASSERT_EQ(msg.compare(0, head.size(), head), 0) << msg;
	std::string list = msg.substr(head.size());
	EXPECT_TRUE(list == "10 occurrences of Colour. 1 occurrence of Size. " ||
		list == "1 occurrence of Size. 10 occurrences of Colour. ")
		<< list;

	rec.clear();
	tok = TokenizerCreateString("x", "m", 0);
	TokenizerSetFlags(tok, PARSER_NOERROR_ONIGNORE);
	TokenizerCountIgnoredField(tok, "Colour");
	TokenizerDestroy(tok);
	EXPECT_EQ(rec.errors(), 0);
}

namespace {

struct FixupCall {
	void *structptr;
	int event;
	std::string name, text;
};
std::vector<FixupCall> g_fixupCalls;

int recordFixup(void *structptr, int eventType, void *extra)
{
	SpecialIgnoredField *pair = (SpecialIgnoredField *)extra;
	g_fixupCalls.push_back({structptr, eventType, pair->name, pair->text});
	return 1;
}

struct Holder {
	int x;
};
ParseTable g_holderTable[] = {{"Holder", TOK_PARSETABLE_INFO, sizeof(Holder), 0, nullptr, 0, nullptr},
	{nullptr, 0, 0, 0, nullptr, 0, nullptr}};

} // namespace

TEST(Tokenizer, SpecialIgnoredFieldsReachTheTableFixupInOrder)
{
	ParserSetTableInfoEx(g_holderTable, sizeof(Holder), "Holder", recordFixup, __FILE__, 0);
	Holder a, b;
	Tokenizer *tok = TokenizerCreateString("x", "m", 0);
	char name[16] = "OldName", text[16] = "5";
	TokenizerAddSpecialIgnoredField(tok, &a, g_holderTable, name, text);
	strcpy(name, "Gone"); // copies are kept
	strcpy(text, "six");
	TokenizerAddSpecialIgnoredField(tok, &a, g_holderTable, name, text);
	TokenizerAddSpecialIgnoredField(tok, &b, g_holderTable, "Other", "7");
	g_fixupCalls.clear();
	TokenizerApplySpecialIgnoredFields(tok, &a);
	ASSERT_EQ(g_fixupCalls.size(), 2u);
	EXPECT_EQ(g_fixupCalls[0].structptr, &a);
	EXPECT_EQ(g_fixupCalls[0].event, 11);
	EXPECT_EQ(g_fixupCalls[0].name, "OldName");
	EXPECT_EQ(g_fixupCalls[0].text, "5");
	EXPECT_EQ(g_fixupCalls[1].name, "Gone");
	EXPECT_EQ(g_fixupCalls[1].text, "six");
	TokenizerApplySpecialIgnoredFields(tok, &a); // already handed over
	EXPECT_EQ(g_fixupCalls.size(), 2u);
	TokenizerDestroy(tok); // b's pairs go with the tokenizer
	EXPECT_EQ(g_fixupCalls.size(), 2u);
}

TEST_F(TokFiles, IncludesAtLineStartsOpenFilesAndEnterTheFileList)
{
	std::string inc = write("inc.txt", "x y\n");
	std::string main = write("main.txt", "a\ninclude " + inc + "\nb include " + inc + "\nc\n");
	TextParserState state;
	TextParserState_Init(&state);
	state.filesRead = FileListCreate();
	Tokenizer *tok = TokenizerCreateFile(main.c_str(), &state, 0);
	ASSERT_NE(tok, nullptr);
	int err = 1;
	std::vector<std::pair<std::string, int>> seen;
	const char *t;
	while ((t = TokenizerGetToken(tok, TOKENIZER_SKIP_EOL, &err))) {
		std::string name = TokenizerGetFileName(tok);
		seen.emplace_back(std::string(t) + "@" + name.substr(name.rfind('/') + 1), TokenizerGetCurLine(tok));
	}
	std::vector<std::pair<std::string, int>> expect = {{"a@main.txt", 1}, {"x@inc.txt", 1}, {"y@inc.txt", 1},
		{"b@main.txt", 3}, {"include@main.txt", 3}, {inc + "@main.txt", 3}, {"c@main.txt", 4}};
	EXPECT_EQ(seen, expect);
	EXPECT_EQ(err, 1);
	TokenizerDestroy(tok);
	ASSERT_EQ(FileListGetCount(state.filesRead), 2);
	EXPECT_NE(FileListFind(state.filesRead, inc.c_str()), nullptr);
	EXPECT_NE(FileListFind(state.filesRead, main.c_str()), nullptr);
	TextParserState_Destroy(&state);

	// Without includes the directive is two tokens.
	tok = TokenizerCreateFile(main.c_str(), nullptr, 0);
	TokenizerSetFlags(tok, PARSER_NOINCLUDES);
	EXPECT_EQ(drain(tok, TOKENIZER_SKIP_EOL), (Tokens{"a", "include", inc, "b", "include", inc, "c"}));
	TokenizerDestroy(tok);
}

TEST_F(TokFiles, MemoryTextsFollowIncludesOnlyWhenAsked)
{
	std::string inc = write("inc.txt", "secret");
	std::string text = "include " + inc + "\nafter";
	Tokenizer *tok = TokenizerCreateString(text.c_str(), "mem", 0);
	EXPECT_EQ(drain(tok, TOKENIZER_SKIP_EOL), (Tokens{"include", inc, "after"}));
	TokenizerDestroy(tok);
	tok = TokenizerCreateStringAllowIncludes(text.c_str(), "mem", 0);
	EXPECT_EQ(drain(tok, TOKENIZER_SKIP_EOL), (Tokens{"secret", "after"}));
	TokenizerDestroy(tok);
	tok = TokenizerCreateStringAllowIncludes(text.c_str(), "mem", PARSER_NOINCLUDES);
	EXPECT_EQ(drain(tok, TOKENIZER_SKIP_EOL), (Tokens{"include", inc, "after"}));
	TokenizerDestroy(tok);
}

TEST_F(TokFiles, MissingSelfAndCyclicIncludesAreRefused)
{
	HkAssertRecorder rec;
	std::string missing = dir + "/nothere.txt";
	std::string main = write("main.txt", "a\ninclude \t" + missing + " tail\nb");
	Tokenizer *tok = TokenizerCreateFile(main.c_str(), nullptr, 0);
	int err = 1;
	EXPECT_EQ(drain(tok, TOKENIZER_SKIP_EOL, &err), (Tokens{"a", "tail", "b"}));
	EXPECT_EQ(err, 0);
	ASSERT_EQ(rec.errors(), 1);
	std::string rel = TokenizerGetFileName(tok);
	EXPECT_EQ(std::string(rec.last().msg),
		"Parser error in " + rel + ", line 2: Error opening include file " + missing + " referenced in " + rel +
			", line 2\n");
	TokenizerDestroy(tok);

	rec.clear();
	std::string self = dir + "/self.txt";
	write("self.txt", "s1\ninclude " + self + "\ns2");
	tok = TokenizerCreateFile(self.c_str(), nullptr, 0);
	EXPECT_EQ(drain(tok, TOKENIZER_SKIP_EOL), (Tokens{"s1", "s2"}));
	TokenizerDestroy(tok);
	EXPECT_EQ(rec.errors(), 1);

	rec.clear();
	std::string pa = dir + "/pa.txt", pb = dir + "/pb.txt";
	write("pa.txt", "a1\ninclude " + pb + "\na2");
	write("pb.txt", "b1\ninclude " + pa + "\nb2");
	tok = TokenizerCreateFile(pa.c_str(), nullptr, 0);
	EXPECT_EQ(drain(tok, TOKENIZER_SKIP_EOL), (Tokens{"a1", "b1", "b2", "a2"}));
	TokenizerDestroy(tok);
	ASSERT_EQ(rec.errors(), 1);
	EXPECT_NE(std::string(rec.last().msg).find("Error opening include file " + pa + " referenced in "),
		std::string::npos);

	// A chain deeper than 32 includes stops there.
	rec.clear();
	for (int i = 0; i < 40; i++)
		write(("d" + std::to_string(i) + ".txt").c_str(),
			"t" + std::to_string(i) + "\ninclude " + dir + "/d" + std::to_string(i + 1) + ".txt\n");
	tok = TokenizerCreateFile((dir + "/d0.txt").c_str(), nullptr, 0);
	Tokens got = drain(tok, TOKENIZER_SKIP_EOL);
	TokenizerDestroy(tok);
	ASSERT_EQ(got.size(), 33u);
	EXPECT_EQ(got.back(), "t32");
	EXPECT_EQ(rec.errors(), 1);

	// A name that does not end inside the text.
	rec.clear();
	tok = TokenizerCreateFile(write("long.txt", "include " + std::string(300, 'n')).c_str(), nullptr, 0);
	EXPECT_EQ(drain(tok, 0), Tokens{});
	TokenizerDestroy(tok);
	ASSERT_EQ(rec.errors(), 1);
	EXPECT_NE(std::string(rec.last().msg).find("Error reading include filename in "), std::string::npos);
}

TEST_F(TokFiles, ByteOrderMarksAndEmptyFiles)
{
	HkAssertRecorder rec;
	std::string bomOnly = write("bom.txt", "\xEF\xBB\xBF");
	EXPECT_EQ(TokenizerCreateFile(bomOnly.c_str(), nullptr, 0), nullptr);
	ASSERT_EQ(rec.errors(), 1);
	EXPECT_EQ(std::string(rec.last().msg), "Tokenizer: " + bomOnly + " is empty\n");
	EXPECT_EQ(TokenizerCreateFile(bomOnly.c_str(), nullptr, 1), nullptr); // quiet
	EXPECT_EQ(rec.errors(), 1);

	rec.clear();
	std::string wide = write("wide.txt",
		std::string("\xFF\xFE"
					"a\0b\0",
			6));
	EXPECT_EQ(TokenizerCreateFile(wide.c_str(), nullptr, 1), nullptr);
	ASSERT_EQ(rec.errors(), 1);
	EXPECT_EQ(std::string(rec.last().msg), "Tokenizer: " + wide + " is a unicode file and cannot be opened\n");

	rec.clear();
	Tokenizer *tok = TokenizerCreateFile(write("utf8.txt", "\xEF\xBB\xBFword \xC3\xA9t\xC3\xA9").c_str(), nullptr, 0);
	EXPECT_EQ(drain(tok, 0), (Tokens{"word", "\xC3\xA9t\xC3\xA9"}));
	TokenizerDestroy(tok);
	EXPECT_EQ(TokenizerCreateFile((dir + "/none.txt").c_str(), nullptr, 0), nullptr);
	EXPECT_EQ(rec.errors(), 0);

	// Texts already in memory: taken over, UTF-16 refused, UTF-8 mark skipped.
	auto loaded = [](const std::string &s) {
		char *p = (char *)memTrackMalloc(s.size() + 1, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
		memcpy(p, s.c_str(), s.size() + 1);
		return p;
	};
	EXPECT_EQ(TokenizerCreateLoadedFile(loaded("\xFE\xFFx"), "defs/w.def", nullptr, 0), nullptr);
	ASSERT_EQ(rec.errors(), 1);
	EXPECT_STREQ(rec.last().msg, "Tokenizer: defs/w.def is a unicode file and cannot be opened in RAM\n");
	tok = TokenizerCreateLoadedFile(loaded("\xEF\xBB\xBFx,y"), "defs/u.def", nullptr, 0);
	EXPECT_STREQ(TokenizerGetFileName(tok), "defs/u.def");
	EXPECT_EQ(drain(tok, 0), (Tokens{"x", "<,>", "y"}));
	TokenizerDestroy(tok);
	EXPECT_EQ(TokenizerCreateLoadedFile(nullptr, "defs/e.def", nullptr, 1), nullptr);
	EXPECT_EQ(rec.errors(), 1);
}

TEST_F(TokFiles, SixtyMegabyteFileReadsAcrossRefillsWithItsLines)
{
	// 60 MB: more than one window (52,428,800 bytes).
	std::string p = dir + "/big.txt";
	HANDLE h = CreateFileA(p.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
	ASSERT_NE(h, INVALID_HANDLE_VALUE);
	made.push_back(p);
	std::string chunk;
	int lines = 0;
	uint64_t total = 0;
	while (total < 60ull * 1024 * 1024) {
		chunk.clear();
		for (int i = 0; i < 10000; i++, lines++)
			chunk += "Field" + std::to_string(lines) + " \"v " + std::to_string(lines) + "\"\r\n";
		DWORD n = 0;
		WriteFile(h, chunk.data(), (DWORD)chunk.size(), &n, NULL);
		total += n;
	}
	CloseHandle(h);

	Tokenizer *tok = TokenizerCreateFile(p.c_str(), nullptr, 0);
	ASSERT_NE(tok, nullptr);
	int err = 1, count = 0, bad = 0;
	const char *t;
	char expect[64];
	while ((t = TokenizerGetToken(tok, TOKENIZER_SKIP_EOL, &err))) {
		int line = count / 2;
		if (count % 2 == 0)
			snprintf(expect, sizeof(expect), "Field%d", line);
		else
			snprintf(expect, sizeof(expect), "v %d", line);
		if (strcmp(t, expect) || TokenizerGetCurLine(tok) != line + 1)
			bad++;
		count++;
	}
	EXPECT_EQ(bad, 0);
	EXPECT_EQ(count, 2 * lines);
	EXPECT_EQ(err, 1);
	TokenizerDestroy(tok);
}

namespace {

// A window of bufferSize bytes whose last byte is followed by a guard page,
// swapped in for the tokenizer's own buffers.
struct GuardedWindow {
	char *base = nullptr;
	size_t pages = 0;
	DWORD page = 4096;
	explicit GuardedWindow(size_t bytes)
	{
		SYSTEM_INFO si;
		GetSystemInfo(&si);
		page = si.dwPageSize;
		pages = (bytes + page - 1) / page + 1;
		base = (char *)VirtualAlloc(NULL, pages * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
		DWORD old;
		VirtualProtect(base + (pages - 1) * page, page, PAGE_NOACCESS, &old);
	}
	~GuardedWindow() { VirtualFree(base, 0, MEM_RELEASE); }
	char *tail(size_t bytes) { return base + (pages - 1) * page - bytes; }
};

const char *const kFragments[] = {"word", " ", "\t", "\n", "\r\n", ",", "\"", "\"quoted text\"", "<<", ">>", "<&", "&>",
	"\\", "\\n", "#", "//", "include ", "include nothere.txt\n", "{", "}", "=", "\xC3\xA9", "\xFF\x80",
	"include C:/hk_never_read_this_file.txt\n"};

std::string randomText(uint32_t *seed, size_t maxLen)
{
	std::string s;
	size_t want = lcg(seed) % maxLen;
	while (s.size() < want) {
		uint32_t r = lcg(seed);
		if (r % 5 == 0) {
			s += (char)(1 + (r >> 8) % 255); // any byte but NUL
		} else if (r % 11 == 1) {
			s += std::string(1 + (r >> 8) % 400, 'x'); // long words
		} else {
			s += kFragments[(r >> 8) % (sizeof(kFragments) / sizeof(kFragments[0]))];
		}
	}
	if (s.size() > maxLen)
		s.resize(maxLen);
	return s;
}

} // namespace

TEST_F(TokFiles, RandomAndMutatedTextsEndInsideTheirWindowsAndOpenNoFile)
{
	HkAssertRecorder rec;
	uint32_t seed = 20261227;
	const size_t kWindow = 512, kMaxText = 3000;
	GuardedWindow win(kWindow), esc(kWindow);
	std::string bigFile = dir + "/fuzz.bin";
	const char *base = "Struct\n{\n\tName \"a b\"\n\tText <<\nx\n>>\n\tEsc <&a\\n&>\n\tList 1, 2, 3 # c\n}\n";
	int runs = 0;
	for (int round = 0; round < 3000; round++) {
		std::string text;
		if (round % 3 == 0) {
			// A valid text with a few bytes changed, dropped or repeated.
			text = base;
			int edits = 1 + (int)(lcg(&seed) % 6u);
			for (int e = 0; e < edits && !text.empty(); e++) {
				size_t at = lcg(&seed) % text.size();
				switch (lcg(&seed) % 3u) {
				case 0: text[at] = (char)(1 + lcg(&seed) % 255u); break;
				case 1: text.erase(at, 1 + lcg(&seed) % 8u); break;
				default: text.insert(at, text.substr(at, 1 + lcg(&seed) % 16u)); break;
				}
			}
		} else {
			text = randomText(&seed, kMaxText);
		}
		bool viaFile = round % 8 == 7;
		Tokenizer *tok;
		if (viaFile) {
			// Files may hold NULs.
			for (int k = 0; k < 3 && !text.empty(); k++)
				text[lcg(&seed) % text.size()] = 0;
			if (text.empty())
				text = "x";
			write("fuzz.bin", text);
			TextParserState state;
			TextParserState_Init(&state);
			state.filesRead = FileListCreate();
			tok = TokenizerCreateFile(bigFile.c_str(), &state, 1);
			ASSERT_NE(tok, nullptr);
			TokenizerSetFlags(tok, PARSER_NOINCLUDES);
			// The text in guarded windows too small for it.
			char *ownBuf = tok->buffer, *ownEsc = tok->escBuffer;
			tok->buffer = win.tail(kWindow);
			tok->escBuffer = esc.tail(kWindow);
			tok->bufferSize = kWindow;
			tok->maxStringLength = 100;
			int err = 1, n = 0;
			while (TokenizerGetToken(tok, round & 3, &err) && n < 100000)
				n++;
			ASSERT_LT(n, 100000);
			tok->buffer = ownBuf;
			tok->escBuffer = ownEsc;
			TokenizerDestroy(tok);
			EXPECT_EQ(FileListGetCount(state.filesRead), 1);
			TextParserState_Destroy(&state);
		} else {
			if (text.empty())
				continue;
			// The source ends at a guard page, and the windows too.
			HkGuardedBuffer<char> src;
			ASSERT_LT(text.size() + 1, (size_t)src.page);
			char *s = src.tail((uint32_t)text.size() + 1);
			memcpy(s, text.c_str(), text.size() + 1);
			if (!s[0])
				continue;
			tok = TokenizerCreateString(s, "fuzz", 0);
			ASSERT_NE(tok, nullptr);
			char *ownBuf = tok->buffer, *ownEsc = tok->escBuffer;
			bool small = round & 1;
			if (small) {
				tok->buffer = win.tail(kWindow);
				tok->escBuffer = esc.tail(kWindow);
				tok->bufferSize = kWindow;
				tok->maxStringLength = 100;
			}
			int err = 1, n = 0;
			while (TokenizerGetToken(tok, round & 7, &err) && n < 100000)
				n++;
			ASSERT_LT(n, 100000);
			if (small) {
				tok->buffer = ownBuf;
				tok->escBuffer = ownEsc;
			}
			TokenizerDestroy(tok);
		}
		runs++;
	}
	EXPECT_GT(runs, 2500);
	EXPECT_EQ(rec.contains("Error opening include file"), 0);
	EXPECT_EQ(rec.asserts(), 0);
}

namespace {

// How a transcript reads its text: every token through the full scan and
// the calls, through the bare scan and the calls, or through the bare scan
// and the reader's inline forms.
enum ReadWay { WAY_FULL_SCAN, WAY_BARE_SCAN, WAY_INLINE_FORMS };

struct Transcript {
	std::string text; // one line per step: what it gave and the state after it
	std::vector<std::string> reports;
};

// A fixed-seed sequence of reads, peeks, line reads, line checks, pieces,
// define lists and separator sets over text; small: windows of 60001 bytes.
Transcript transcriptOf(const std::string &text, ReadWay way, uint32_t seed, bool small, int steps)
{
	static const char kDark[] = "dark";
	// clang-format off
	static StaticDefine tail[] = {{DEFINE_STRING, 0}, {"Shade", (intptr_t)kDark}, {DEFINE_END, 0}};
	static StaticDefine colours[] = {{DEFINE_INT, 0}, {"Red", 10}, {"item", 7}, {DEFINE_TAIL, (intptr_t)tail},
		{DEFINE_END, 0}};
	// clang-format on
	Transcript out;
	HkAssertRecorder rec;
	int keep = TokenizerUseBareScan(way != WAY_FULL_SCAN);
	Tokenizer *tok = TokenizerCreateString(text.c_str(), "agree", 0);
	TokenizerUseBareScan(keep);
	if (small)
		TokenizerInitBuffers(tok, 0);
	char line[160];
	for (int step = 0; step < steps; step++) {
		uint32_t r = lcg(&seed);
		int flags = (int)(r >> 8) & 7, err = 1, more = -1, length = -1;
		const char *t = nullptr;
		switch (r % 16) {
		case 0: TokenizerSetDefines(tok, (r >> 12) & 1 ? colours : nullptr); break;
		case 1: TokenizerSetSeparators(tok, (r >> 12) & 1 ? "|" : nullptr); break;
		case 2:
		case 3: t = way == WAY_INLINE_FORMS ? TokenizerReadTokenFast(tok, flags, &err) : TokenizerReadToken(tok, flags, &err); break;
		case 4:
		case 5:
		case 6:
		case 7: t = way == WAY_INLINE_FORMS ? TokenizerGetTokenFast(tok, flags, &err) : TokenizerGetToken(tok, flags, &err); break;
		case 8:
		case 9:
		case 10: t = TokenizerGetLineToken(tok, flags, &err); break;
		case 11:
		case 12:
			if (way == WAY_INLINE_FORMS) {
				more = TokenizerLineGoesOn(tok, &err);
			} else {
				const char *peek = TokenizerReadToken(tok, TOKENIZER_SKIP_COMMA, &err);
				more = peek && !TokenizerIsEol(peek);
			}
			break;
		case 13: t = TokenizerGetPart(tok, flags, "|.", &length, &err); break;
		default: t = TokenizerGetToken(tok, TOKENIZER_SKIP_EOL | TOKENIZER_SKIP_COMMA, &err); break;
		}
		quick_sprintf(line, sizeof(line), " more %d length %d err %d line %d pos %u state %x\n", more,
			length, err, TokenizerGetCurLine(tok), (unsigned)tok->pos, tok->state);
		out.text += t ? (length >= 0 ? std::string(t, (size_t)length) : show(tok, t)) : "<null>";
		out.text += line;
		if (!t && more <= 0 && (r % 16) >= 2 && !TokenizerReadToken(tok, TOKENIZER_SKIP_EOL | TOKENIZER_SKIP_COMMA, &err))
			break; // the end of the input
	}
	TokenizerDestroy(tok);
	for (int i = 0; i < rec.count(); i++)
		out.reports.push_back(rec.at(i).text);
	return out;
}

} // namespace

// The bare scan and the reader's inline forms give every token, line,
// flag, position and report the full scan and the calls give.
TEST(Tokenizer, BareScanAndInlineFormsAgreeWithTheFullScan)
{
	std::vector<std::string> texts = {
		"a,b\nc d",
		"Item\r\n{\r\n\tName abc\r\n\tId 12, 13\r\n\tTags 1 2|3\r\n\tChild\r\n\t{\r\n\t\tKey k\r\n\t}\r\n}\r\n",
		"word\"quoted phrase\" tail \"\" x",
		"\"unterminated\nnext line \"open",
		"<<\nmulti\nline>> after <<\r\ncr>> <<none",
		"<&esc\\n\\\\&> x <&open",
		"# comment\n// another\nx/y z/ / #tail",
		"Item in Include inc\ninclude x\nI i",
		"<a <b <<c>> < #x <",
		",,,a,,b,\n\n,c,",
		"a|b|c d|e|\n|f",
		"red Shade item \"red\" <<red>>",
		"x y z",
		"\t \r\n \n",
		"a.b.c|d ..e. f",
	};
	// Texts longer than the small windows: tokens across every refill point.
	std::string longText;
	for (int i = 0; longText.size() < 200000; i++) {
		longText += i % 13 == 0 ? "\"q " + std::to_string(i) + "\" " : "tok" + std::to_string(i) + (i % 5 ? " " : "\n");
		if (i % 97 == 0)
			longText += std::string(i % 700, 'w') + ",";
		if (i % 211 == 0)
			longText += "<<\nm" + std::to_string(i) + "\n>> # c\n";
	}
	texts.push_back(longText);
	// Names of the define list, as words, strings and pieces.
	std::string names;
	for (int i = 0; i < 400; i++)
		names += i % 3 ? "red item, Shade\n" : "Red \"item\" x|item.red <<Shade>>\n";
	texts.push_back(names);
	uint32_t seed = 7331;
	for (int i = 0; i < 200; i++) {
		std::string t = randomText(&seed, 2000);
		if (!t.empty() && t[0])
			texts.push_back(t);
	}
	int compared = 0;
	for (size_t i = 0; i < texts.size(); i++) {
		for (int small = 0; small < 2; small++) {
			uint32_t runSeed = 1000u + (uint32_t)i * 2u + (uint32_t)small;
			int steps = texts[i].size() > 100000 ? 200000 : 4000;
			Transcript full = transcriptOf(texts[i], WAY_FULL_SCAN, runSeed, small, steps);
			Transcript bare = transcriptOf(texts[i], WAY_BARE_SCAN, runSeed, small, steps);
			Transcript inl = transcriptOf(texts[i], WAY_INLINE_FORMS, runSeed, small, steps);
			EXPECT_EQ(bare.text, full.text) << "text " << i << " small " << small;
			EXPECT_EQ(inl.text, full.text) << "text " << i << " small " << small;
			EXPECT_EQ(bare.reports, full.reports) << "text " << i;
			EXPECT_EQ(inl.reports, full.reports) << "text " << i;
			compared += !full.text.empty();
		}
	}
	EXPECT_EQ(compared, (int)texts.size() * 2);
}
