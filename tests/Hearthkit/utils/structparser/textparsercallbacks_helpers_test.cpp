// Shared helpers of the field types: float rounding, parameter tokens and
// converters with their messages, flag texts, and the rows without data.
#include "hk_test.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "earray.h"
#include "estring.h"
#include "file.h"
#include "filewrapper.h"
#include "hk_asserthook.h"
#include "parsetableinfo.h"
#include "structtokenizer.h"
#include "textparsercallbacks.h"
#include "sock.h"
#include "textparsercallbacks_helpers.h"

namespace {

struct ParserEnv : testing::Environment {
	void SetUp() override { Earray_InitSystem(); }
};
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new ParserEnv);

// A tokenizer over one text, destroyed with the object.
struct Tok {
	Tokenizer *tok;
	explicit Tok(const char *text, const StaticDefine *defines = NULL) : tok(TokenizerCreateString(text, "m", 0))
	{
		if (defines)
			TokenizerSetDefines(tok, defines);
	}
	~Tok() { TokenizerDestroy(tok); }
	// The next token with every line break and comma skipped, "" at the end.
	std::string next()
	{
		int err = 1;
		const char *t = TokenizerGetToken(tok, TOKENIZER_SKIP_EOL | TOKENIZER_SKIP_COMMA, &err);
		return t ? t : "";
	}
	std::string peekRaw()
	{
		int err = 1;
		const char *t = TokenizerReadToken(tok, TOKENIZER_SKIP_COMMA, &err);
		return !t ? "" : TokenizerIsEol(t) ? "<EOL>" : t;
	}
};

std::string lastErrorOf(const HkAssertRecorder &rec) { return rec.errors() ? rec.last().msg : ""; }

const StaticDefine kFlagNames[] = {{DEFINE_INT, 0}, {"A", 1}, {"B", 2}, {"C", 4}, {"Top", (intptr_t)0x80000000},
	{"Sp ace", 8}, {DEFINE_END, 0}};

} // namespace

TEST(CallbackHelpers, FloatRoundingSteps)
{
	// clang-format off
	struct { float v; int fa; int steps; } cases[] = {
		{ 0.001f, FLOAT_HUNDREDTHS, 1 },  // small positive values never travel as zero
		{ 0.0f, FLOAT_HUNDREDTHS, 0 },
		{ -0.004f, FLOAT_HUNDREDTHS, 0 },
		{ 0.004f, FLOAT_HUNDREDTHS, 1 },
		{ 1.234f, FLOAT_HUNDREDTHS, 123 },
		{ 1.235f, FLOAT_TENTHS, 12 },
		{ -2.6f, FLOAT_ONES, -2 },         // + 0.5, then toward zero
		{ 12.0f, FLOAT_FIVES, 2 },
		{ 13.0f, FLOAT_FIVES, 3 },
		{ 0.5f, FLOAT_TENS, 1 },
		{ 1e30f, FLOAT_HUNDREDTHS, INT32_MAX }, // beyond int: clamped
		{ -1e30f, FLOAT_HUNDREDTHS, INT32_MIN },
	};
	// clang-format on
	for (const auto &c : cases)
		EXPECT_EQ(FloatToSteps(c.v, c.fa), c.steps) << c.v << " " << c.fa;
	EXPECT_FLOAT_EQ(FloatFromSteps(1, FLOAT_HUNDREDTHS), 0.01f);
	EXPECT_FLOAT_EQ(FloatFromSteps(-3, FLOAT_FIVES), -15.0f);
	const int bits[] = {0, 8, 6, 7, 5, 4};
	for (int fa = 1; fa <= 5; fa++) {
		EXPECT_EQ(FloatRoundingBits(fa), bits[fa]);
		EXPECT_EQ(floattable[fa].code, fa);
	}
	HkAssertRecorder rec;
	FloatToSteps(1.0f, 0);
	FloatRoundingBits(6);
	ASSERT_EQ(rec.count(), 2);
	EXPECT_STREQ(rec.at(0).expr, "fa");
	EXPECT_STREQ(rec.at(1).expr, "fa < _countof(floattable)");
}

TEST(CallbackHelpers, IntegerConverters)
{
	// clang-format off
	struct { const char *text; int value; bool ok; } ints[] = {
		{ "0x10", 16, true }, { "#10", 16, true }, { "0XfF", 255, true }, { "4294967295", -1, true },
		{ "-5", -5, true }, { "2147483648", (int)0x80000000, true }, { "-2147483648", (int)0x80000000, true },
		{ "12abc", 12, false }, { "-2147483649", 0, false }, { "4294967296", 0, false }, { "0xFFFFFFFF", -1, true },
		{ "0x100000000", 0, false }, { "", 0, false }, { "x", 0, false }, { "#", 0, false }, { "0x1g", 1, false },
	};
	// clang-format on
	for (const auto &c : ints) {
		HkAssertRecorder rec;
		int status = 1;
		int v = ParseIntParam(NULL, c.text, &status);
		EXPECT_EQ(status, c.ok ? 1 : 0) << c.text;
		if (c.ok || c.value) {
			EXPECT_EQ(v, c.value) << c.text;
		}
		if (!c.ok) {
			// The message names the text after the base prefix.
			const char *shown = c.text[0] == '#'         ? c.text + 1
				: (c.text[0] == '0' && c.text[1] == 'x') ? c.text + 2
														 : c.text;
			EXPECT_EQ(lastErrorOf(rec), std::string("Got ") + shown + ", expected integer value") << c.text;
		}
	}
	// clang-format off
	struct { const char *text; int64_t value; bool ok; } int64s[] = {
		{ "9223372036854775807", INT64_MAX, true }, { "-9223372036854775808", INT64_MIN, true },
		{ "9223372036854775808", 0, false }, { "1x", 1, false }, { "-0", 0, true }, { "0x10", 0, false },
	};
	// clang-format on
	for (const auto &c : int64s) {
		HkAssertRecorder rec;
		int status = 1;
		int64_t v = ParseInt64Param(NULL, c.text, &status);
		EXPECT_EQ(status, c.ok ? 1 : 0) << c.text;
		if (c.ok || c.value) {
			EXPECT_EQ(v, c.value) << c.text;
		}
		if (!c.ok) {
			EXPECT_EQ(lastErrorOf(rec), std::string("Got ") + c.text + ", expected integer value");
		}
	}
	// A status that is already 0 or negative stays; a null status is fine.
	int status = -1;
	HkAssertRecorder rec;
	ParseIntParam(NULL, "bad", &status);
	EXPECT_EQ(status, -1);
	ParseIntParam(NULL, "bad", NULL);
}

TEST(CallbackHelpers, FloatAndAddressConverters)
{
	// clang-format off
	struct { const char *text; float value; bool ok; } floats[] = {
		{ "1.5", 1.5f, true }, { "-2e3", -2000.0f, true }, { ".5", 0.5f, true }, { "5.", 5.0f, true },
		{ "+0.25", 0.25f, true }, { "1e-50", 0.0f, true }, { "3.4e38", 3.4e38f, true },
		{ "1e39", 0.0f, false }, { "abc", 0.0f, false }, { "1.5x", 1.5f, false }, { "inf", 0.0f, false },
		{ "nan", 0.0f, false }, { "0x10", 0.0f, false }, { "", 0.0f, false }, { "1e", 1.0f, false },
	};
	// clang-format on
	for (const auto &c : floats) {
		HkAssertRecorder rec;
		int status = 1;
		float v = ParseFloatParam(NULL, c.text, &status);
		EXPECT_EQ(status, c.ok ? 1 : 0) << c.text;
		if (c.ok || c.value != 0.0f) {
			EXPECT_FLOAT_EQ(v, c.value) << c.text;
		}
		if (!c.ok) {
			EXPECT_EQ(lastErrorOf(rec), std::string("Got ") + c.text + ", expected float value");
		}
	}
	// clang-format off
	struct { const char *text; uint32_t ip; bool ok; } ips[] = {
		{ "127.0.0.1", 0x0100007Fu, true }, { "10.20.30.40", 0x281E140Au, true }, { "0.0.0.0", 0, true },
		{ "localhost", 0x0100007Fu, true }, { "1.2.3", 0, false }, { "1.2.3.256", 0, false },
		{ "1.2.3.4.5", 0, false }, { "no host!", 0, false }, { "", 0, false },
	};
	// clang-format on
	int keep = sockSetKeepLocalhost(1); // loopback texts stay loopback
	for (const auto &c : ips) {
		HkAssertRecorder rec;
		int status = 1;
		EXPECT_EQ(ParseIpParam(NULL, c.text, &status), c.ip) << c.text;
		EXPECT_EQ(status, c.ok ? 1 : 0) << c.text;
		if (!c.ok) {
			EXPECT_EQ(lastErrorOf(rec), std::string("Got ") + c.text + ", expected IP String in the form of x.x.x.x");
		}
	}
	sockSetKeepLocalhost(keep);
}

TEST(CallbackHelpers, ParameterTokensOfALine)
{
	HkAssertRecorder rec;
	{
		Tok t("5 six\nnext");
		int status = 1;
		EXPECT_STREQ(ReadParamToken(t.tok, &status), "5");
		RejectExtraParam(t.tok, &status);
		EXPECT_EQ(status, 0);
		EXPECT_EQ(lastErrorOf(rec), "Parser error in m, line 1: Extra parameter value \"six\"");
		EXPECT_EQ(t.peekRaw(), "<EOL>"); // the rest of the line is gone, the line end stays
		EXPECT_EQ(t.next(), "next");
	}
	{
		rec.clear();
		Tok t("\nnext");
		int status = 1;
		EXPECT_EQ(ReadParamToken(t.tok, &status), nullptr);
		EXPECT_EQ(status, 0);
		EXPECT_EQ(lastErrorOf(rec), "Parser error in m, line 1: Missing parameter value");
		RejectExtraParam(t.tok, &status); // nothing more on the line: no report
		EXPECT_EQ(rec.errors(), 1);
	}
	{
		static const StaticDefine names[] = {{DEFINE_INT, 0}, {"Seven", 7}, {DEFINE_END, 0}};
		Tok t("Seven, Seven 3\nx", names);
		int status = 1;
		EXPECT_EQ(ReadParamTokenOrInt(t.tok, &status), g_TokenizerIntSentinel);
		EXPECT_EQ(TokenizerGetIntValue(t.tok), 7);
		EXPECT_STREQ(ReadParamToken(t.tok, &status), "7"); // a plain read gives the value's text
		SkipRestOfLine(t.tok);
		EXPECT_EQ(t.peekRaw(), "<EOL>");
		EXPECT_EQ(status, 1);
	}
}

TEST(CallbackHelpers, FlagParametersAndTexts)
{
	HkAssertRecorder rec;
	{
		Tok t("1 4 16 A C\nnext", kFlagNames);
		int status = 1;
		EXPECT_EQ(ParseFlagsParam(t.tok, &status), 21u | 1u | 4u);
		EXPECT_EQ(status, 1);
		EXPECT_EQ(t.peekRaw(), "<EOL>");
	}
	{
		Tok t("2 x 8\n", kFlagNames);
		int status = 1;
		EXPECT_EQ(ParseFlagsParam(t.tok, &status), 10u);
		EXPECT_EQ(status, 0);
		EXPECT_EQ(lastErrorOf(rec), "Parser error in m, line 1: Got x, expected integer value");
	}
	// clang-format off
	struct { const char *text; uint32_t value; bool ok; } texts[] = {
		{ "A|B", 3, true }, { "A| C", 5, true }, { "  4", 4, true }, { " 8|A", 9, true }, { "5abc", 5, true },
		{ "-1", 0xFFFFFFFFu, true }, { "Top", 0x80000000u, true }, { "", 0, true }, { NULL, 0, true },
		{ "A|nope", 0, false }, { "A||B", 0, false }, { "A |B", 0, false }, { "|", 0, false },
	};
	// clang-format on
	for (const auto &c : texts) {
		int status = 1;
		EXPECT_EQ(FlagsFromText(c.text, kFlagNames, &status), c.value) << (c.text ? c.text : "(null)");
		EXPECT_EQ(status, c.ok ? 1 : 0) << (c.text ? c.text : "(null)");
	}
	int status = 1;
	EXPECT_EQ(FlagsFromText("6|1", NULL, &status), 7u);
	// A long text is split the same way.
	std::string longText;
	for (int i = 0; i < 200; i++)
		longText += "A|";
	longText += "C";
	EXPECT_EQ(FlagsFromText(longText.c_str(), kFlagNames, &status), 5u);
	EXPECT_EQ(status, 1);
}

TEST(CallbackHelpers, FlagSetsWrittenAsText)
{
	char *text = NULL;
	FileWrapper *f = fileOpenEString(&text);
	// clang-format off
	struct { uint32_t v; const StaticDefine *names; int lineEnd; const char *written; const char *joined; } cases[] = {
		{ 0, NULL, 0, "", "" },
		{ 0, NULL, 1, "\r\n", "" },
		{ 5, NULL, 0, " 1, 4", "1| 4" },
		{ 5, kFlagNames, 1, " A, C\r\n", "A| C" },
		{ 0x80000010u, kFlagNames, 0, " 16, Top", "16| Top" },
		{ 0x80000000u, NULL, 0, " 2147483648", "2147483648" },
	};
	// clang-format on
	for (const auto &c : cases) {
		estrClear(&text);
		WriteFlagsText(f, c.v, c.names, c.lineEnd);
		EXPECT_EQ(std::string(text ? text : ""), c.written);
		char *joined = NULL;
		FlagsToText(&joined, c.v, c.names);
		EXPECT_EQ(std::string(joined ? joined : ""), c.joined);
		estrDestroy(&joined);
		// What FlagsToText writes reads back.
		int status = 1;
		EXPECT_EQ(FlagsFromText(c.joined, c.names ? c.names : kFlagNames, &status), c.v);
		EXPECT_EQ(status, 1);
	}
	x_fclose(f);
	estrDestroy(&text);
}

namespace {
struct Holder {
	int x;
};
std::vector<std::string> g_fixupTexts;
int holderFixup(void *structptr, int eventType, void *extra)
{
	(void)structptr;
	if (eventType == 11) {
		SpecialIgnoredField *pair = (SpecialIgnoredField *)extra;
		g_fixupTexts.push_back(std::string(pair->name) + "=" + pair->text);
	}
	return 1;
}
ParseTable parse_Holder[] = {
	{"Holder", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Holder), 0, NULL, 0, NULL},
	{"{", TOK_START, 0, 0, NULL, 0, NULL},
	{"Skipped", TOK_IGNORE, 0, 0, NULL, 0, NULL},
	{"Block", TOK_IGNORE | TOK_IGNORE_STRUCT, 0, 0, NULL, 0, NULL},
	{"Kept", TOK_IGNORE | TOK_NO_INDEX, 0, 0, NULL, 0, NULL},
	{"Stamp", TOK_TIMESTAMP_X, 0, 0, NULL, 0, NULL},
	{"}", TOK_END, 0, 0, NULL, 0, NULL},
	{"", 0, 0, 0, NULL, 0, NULL},
};
} // namespace

TEST(CallbackHelpers, IgnoredFieldsSkipTheirLineAndBlocks)
{
	ParserSetTableInfoEx(parse_Holder, sizeof(Holder), "Holder", holderFixup, "helpers_test.h", 0);
	Holder h = {0};
	int status = 1;
	// clang-format off
	struct { int column; const char *text; const char *after; int status; const char *error; } cases[] = {
		// A plain IGNORE column skips its line only; a block below stays.
		{ 2, "a b c\n{\nx\n}\nafter", "{", 1, "" },
		// IGNORE_STRUCT: the block below, nested braces included, goes too.
		{ 3, "a b\n{\n{ x }\n{\n{\ny\n}\n}\n}\nafter", "after", 1, "" },
		{ 3, "a b\nnot a block", "not", 1, "" },
		// A block cut off by the end of the input is damaged text.
		{ 3, "a b\n{\n{\nunclosed", "", 0, "Parser error in m, line 4: Input ends inside a Block" },
		{ 3, "a b\n{\n{\n}", "", 0, "Parser error in m, line 4: Input ends inside a Block" },
	};
	// clang-format on
	for (const auto &c : cases) {
		HkAssertRecorder rec;
		Tok t(c.text);
		int st = 1;
		EXPECT_EQ(ignore_parse(t.tok, parse_Holder, &parse_Holder[c.column], c.column, &h, 0, &st), 0);
		EXPECT_EQ(t.next(), c.after) << c.text;
		EXPECT_EQ(st, c.status) << c.text;
		EXPECT_EQ(lastErrorOf(rec), c.error) << c.text;
	}
	{
		// No table: treated as a block-skipping ignore.
		Tok t("q\n{\n}\nafter");
		ignore_parse(t.tok, NULL, NULL, 0, NULL, 0, &status);
		EXPECT_EQ(t.next(), "after");
	}
	EXPECT_EQ(status, 1);
	{
		// A special ignored field keeps its tokens for the table's fixup.
		g_fixupTexts.clear();
		Tok t("one  \"two words\", 3\nafter");
		ignore_parse(t.tok, parse_Holder, &parse_Holder[4], 4, &h, 0, &status);
		EXPECT_EQ(t.peekRaw(), "<EOL>");
		TokenizerApplySpecialIgnoredFields(t.tok, &h);
		EXPECT_EQ(g_fixupTexts, std::vector<std::string>{"Kept=one two words 3"});
	}
	{
		HkAssertRecorder rec;
		Tok t("12345 6\nafter");
		EXPECT_EQ(TYPE_INFO(TOK_TIMESTAMP_X).parse(t.tok, parse_Holder, &parse_Holder[5], 5, &h, 0, &status), 0);
		EXPECT_EQ(status, 0);
		EXPECT_EQ(lastErrorOf(rec), "Parser error in m, line 1: Found unparsable field Stamp");
		EXPECT_EQ(t.next(), "after");
	}
	// Codes without a row of their own parse as IGNORE.
	EXPECT_EQ(TYPE_INFO(200).parse, &ignore_parse);
	EXPECT_EQ(TYPE_INFO(TOK_STASHTABLE_X).parse, &unparsable_parse);
	EXPECT_EQ(TYPE_INFO(TOK_LINENUM_X).parse, &unparsable_parse);
}

// Decimal texts of every length up to past the short form, with the point
// anywhere and either sign: each float is strtod's value rounded to float,
// bit for bit, and each integer the exact value or the overflow report.
TEST(CallbackHelpers, DecimalTextsReadAsTheirExactValues)
{
	std::mt19937 rng(73);
	HkAssertRecorder rec;
	for (int i = 0; i < 20000; i++) {
		int digits = 1 + (int)(rng() % 18);
		std::string s = rng() % 3 == 0 ? "-" : rng() % 5 == 0 ? "+" : "";
		std::string ds;
		for (int k = 0; k < digits; k++)
			ds += (char)('0' + (k == 0 && rng() % 2 ? 0 : rng() % 10));
		std::string ints = s + ds;
		int point = (int)(rng() % (digits + 2)) - 1; // -1: none
		if (point >= 0)
			ds.insert((size_t)point, ".");
		std::string text = s + ds;
		int status = 1;
		float f = ParseFloatParam(NULL, text.c_str(), &status);
		float want = (float)strtod(text.c_str(), NULL);
		EXPECT_EQ(status, 1) << text;
		EXPECT_EQ(memcmp(&f, &want, sizeof f), 0) << text << ": " << f << " against " << want;

		if (s == "+")
			continue; // not an integer text
		status = 1;
		int v = ParseIntParam(NULL, ints.c_str(), &status);
		long long exact = strtoll(ints.c_str(), NULL, 10);
		// At most ten digits (leading zeros count), within the signed range
		// or, without a sign, the unsigned one.
		bool fits = digits <= 10 && exact >= INT32_MIN && exact <= (long long)UINT32_MAX;
		EXPECT_EQ(status, fits ? 1 : 0) << ints;
		if (fits) {
			EXPECT_EQ(v, (int)(uint32_t)exact) << ints;
		}
	}
}

// Random tokens through every converter: each returns, and the status
// falls exactly when the converter reported.
TEST(CallbackHelpers, RandomTokensThroughTheConverters)
{
	std::mt19937 rng(46);
	const char alphabet[] = "0123456789-+.xX#eEabcfAF |,";
	HkAssertRecorder rec;
	for (int i = 0; i < 4000; i++) {
		std::string s;
		int n = (int)(rng() % 24);
		for (int k = 0; k < n; k++)
			s += alphabet[rng() % (sizeof(alphabet) - 1)];
		int before = rec.errors();
		int st[5] = {1, 1, 1, 1, 1};
		ParseIntParam(NULL, s.c_str(), &st[0]);
		ParseInt64Param(NULL, s.c_str(), &st[1]);
		float f = ParseFloatParam(NULL, s.c_str(), &st[2]);
		FlagsFromText(s.c_str(), kFlagNames, &st[3]);
		// Texts that cannot be host names: no name lookups of random texts.
		if (s.empty() || s.find_first_of(" |,+#") != std::string::npos ||
			s.find_first_not_of("0123456789.") == std::string::npos)
			ParseIpParam(NULL, s.c_str(), &st[4]);
		int failed = 0;
		for (int k = 0; k < 5; k++) {
			EXPECT_TRUE(st[k] == 0 || st[k] == 1);
			failed += st[k] == 0;
		}
		// Every converter but FlagsFromText reports when it fails.
		EXPECT_EQ(rec.errors() - before, failed - (st[3] == 0)) << s;
		if (st[2]) {
			EXPECT_TRUE(f == f && f - f == 0.0f) << s; // a good float is finite
		}
	}
}
