// Text and angle field types: the value quoter (its classes, the 300-byte
// limit, bytes of 0x80 and more, round trips of hostile texts through the
// tokenizer and a bounded random run), the angle conversions, QUATPYR and
// MATPYR routines, MATPYR's MultiVal conversions on columns of nine and
// twelve floats, and the dynamic operations of three-float vectors; long
// texts of every text column written and read back around the sizes of the
// writers' buffers and in a random run of lengths up to 20,000.
#include "hk_test.h"

#include <algorithm>
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include <windows.h>

#include "MultiVal.h"
#include "crypt.h"
#include "earray.h"
#include "estring.h"
#include "file.h"
#include "filewrapper.h"
#include "fileutil.h"
#include "hk_asserthook.h"
#include "memcheck.h"
#include "quat.h"
#include "structdiff.h"
#include "stuffbuff.h"
#include "structmemory.h"
#include "stringutil.h"
#include "structtokenizer.h"
#include "textparser.h"
#include "textparsercallbacks.h"
#include "textparsercallbacks_string.h"
#include "textparserread.h"
#include "textparserstate.h"
#include "textparserwrite.h"
#include "tokenstore.h"
#include "vecmath.h"

namespace {

// The test runner calls SetUp before the first test. The tests below push onto earrays and call
// the quoter with no preparation of their own, so both calls must stay here and not move into a
// single test.
struct QuoterEnv : testing::Environment {
	void SetUp() override
	{
		Earray_InitSystem();
		TextParserInitValueClasses();
	}
};
// This initialiser runs while static objects are built, before main, so the environment is
// registered by the time the tests start. The test framework takes ownership of the object and
// deletes it. kEnv exists to make the call happen and must not be deleted.
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new QuoterEnv);

// Starts from a NULL EString that the append fills. The copy uses estrLength and not the
// terminator, so a stray NUL inside the output or a wrong stored length shows up in the
// comparison.
std::string quoted(const char *text, int newline = 0)
{
	char *out = NULL;
	estrAppendQuotedValue(&out, text, newline);
	std::string s(out ? out : "", estrLength(&out));
	estrDestroy(&out);
	return s;
}

// What the tokenizer reads back after "Field <value>".
std::string readBack(const std::string &value, int *errOut = nullptr)
{
	// The value sits between a field name and a line end, with another line after it. A value that
	// ends too early leaves a second token before the line end, and one that runs on swallows the
	// line end; either way the third token is not an end of line and the check below fails.
	std::string text = "Field " + value + "\r\nNext 1\r\n";
	Tokenizer *tok = TokenizerCreateString(text.c_str(), "quoter", 0);
	EXPECT_TRUE(tok);
	int err = 1;
	const char *t = TokenizerGetToken(tok, 0, &err);
	EXPECT_STREQ(t, "Field");
	t = TokenizerGetToken(tok, 0, &err);
	std::string got = t && !TokenizerIsEol(t) ? t : "<none>";
	t = TokenizerGetToken(tok, 0, &err);
	EXPECT_TRUE(t && TokenizerIsEol(t)) << "one token only";
	TokenizerDestroy(tok);
	if (errOut)
		*errOut = err;
	return got;
}

TEST(ValueQuoter, FormsOfEachClass)
{
	// These lengths sit on both sides of the limit. 299 letters stay bare, while 300 and 301 of
	// the same letters are quoted although they hold no byte that asks for quotes: reaching the
	// limit is reason enough.
	std::string p299(299, 'a'), p300(300, 'a'), p301(301, 'a');
	std::string tail299 = std::string(299, 'a') + " "; // the blank is the 300th character
	std::string tail300 = std::string(300, 'a') + "\n";
	std::string high = "\xC3\xA9t\xC3\xA9"; // UTF-8 text
	// The 128 bytes 0x80 to 0xFF. The counter is an int because a char could not reach the bound
	// 0x100. Followed by a blank, the text is 130 bytes, well under the limit, so there the blank
	// alone brings the quotes.
	std::string allHigh;
	for (int c = 0x80; c < 0x100; c++)
		allHigh += (char)c;
	struct Case {
		const char *name;
		const char *text;
		const char *want;
	};
	// clang-format off
	const Case cases[] = {
		{"word",        "word",        "word"},
		{"null",        nullptr,       "\"\""},
		{"empty",       "",            "\"\""},
		{"blank",       "a b",         "\"a b\""},
		{"tab",         "a\tb",        "\"a\tb\""},
		{"comma",       "a,b",         "\"a,b\""},
		{"bar",         "a|b",         "\"a|b\""},
		{"hash first",  "#x",          "\"#x\""},
		{"slash first", "/x",          "\"/x\""},
		{"comment",     "//x",         "\"//x\""},
		{"less first",  "<x",          "\"<x\""},
		{"hash inside", "a#b/c<d",     "a#b/c<d"},
		{"braces",      "{}",          "{}"},
		{"lf",          "a\nb",        "<&a\\nb&>"},
		{"cr",          "a\rb",        "<&a\\rb&>"},
		{"dquote",      "say \"hi\"",  "<&say \"hi\"&>"},
		{"escapes",     "q\"&>\\",     "<&q\"\\&\\>\\\\&>"},
		{"amp bare",    "a&>b\\",      "a&>b\\"},
		{"high bytes",  high.c_str(),  high.c_str()},
	};
	// clang-format on
	for (const Case &c : cases)
		EXPECT_EQ(quoted(c.text), c.want) << c.name;
	EXPECT_EQ(quoted(p299.c_str()), p299);
	EXPECT_EQ(quoted(p300.c_str()), "\"" + p300 + "\"");
	EXPECT_EQ(quoted(p301.c_str()), "\"" + p301 + "\"");
	EXPECT_EQ(quoted(tail299.c_str()), "\"" + tail299 + "\"");
	// The escape test reads the whole text, past the quote limit.
	EXPECT_EQ(quoted(tail300.c_str()), "<&" + std::string(300, 'a') + "\\n&>");
	EXPECT_EQ(quoted(allHigh.c_str()), allHigh) << "no byte of 0x80 or more has a class";
	EXPECT_EQ(quoted(("a" + allHigh + " ").c_str()), "\"a" + allHigh + " \"");
	// A newline argument of 1 puts CR LF after the finished value in each of the three forms,
	// outside the closing quote or &>.
	EXPECT_EQ(quoted("x", 1), "x\r\n");
	EXPECT_EQ(quoted("", 1), "\"\"\r\n");
	EXPECT_EQ(quoted("a\nb", 1), "<&a\\nb&>\r\n");
}

TEST(ValueQuoter, FormAndLengthPastTheLimit)
{
	// Long texts of every alignment end at the right byte, also with the
	// first escape character at each offset of a 16-byte block.
	std::vector<char> buf(2000, 0);
	// Sixteen consecutive start addresses cover each position within a 16-byte block, whatever the
	// alignment of the vector's own memory.
	for (int start = 0; start < 16; start++) {
		for (int len = 300; len < 340; len++) {
			// The length goes back to 300 for each new start, so bytes of an earlier, longer text
			// would still follow this one. Without the clearing there would be no NUL at start +
			// len and the measured length would be wrong.
			memset(buf.data(), 0, buf.size());
			memset(buf.data() + start, 'x', (size_t)len);
			size_t got = 0;
			EXPECT_EQ(TextParserValueForm(buf.data() + start, &got), VALUE_QUOTED);
			EXPECT_EQ(got, (size_t)len);
			// The quote replaces the last byte. For len 300 that is index 299, the last one within
			// the limit; for longer texts it lies past the limit and must still turn the form from
			// quoted to escaped, with the length unchanged.
			buf[start + len - 1] = '"';
			EXPECT_EQ(TextParserValueForm(buf.data() + start, &got), VALUE_ESCAPED) << start << " " << len;
			EXPECT_EQ(got, (size_t)len);
		}
	}
}

// The form and scanned length by the quoter's rules, one byte at a time.
ValueQuoteForm referenceForm(const char *text, size_t *lengthOut)
{
	const unsigned char *p = (const unsigned char *)text;
	// The bytes #, / and < matter in first place only; a#b/c<d stays bare. An empty text needs
	// quotes too, since nothing would be left to read as a value.
	bool quote = !p[0] || strchr("#/<", p[0]);
	size_t n = strlen(text);
	// This test comes first because an escape byte wins over the other rules and counts at any
	// distance, while the loop below stops at the limit.
	if (strpbrk(text, "\n\r\""))
		return *lengthOut = n, VALUE_ESCAPED;
	size_t i = 0;
	// The loop condition keeps a NUL away from strchr, which would find the terminator of its own
	// list and report a match. With 299 plain letters i ends at 299 and the text is bare; with 300
	// it ends at the limit and the text is quoted. A blank further on needs no look, as the limit
	// has already decided.
	for (; i < VALUE_QUOTE_LENGTH && p[i]; i++)
		quote = quote || strchr(" \t,|", p[i]);
	*lengthOut = n;
	return quote || i == VALUE_QUOTE_LENGTH ? VALUE_QUOTED : VALUE_BARE;
}

TEST(ValueQuoter, FormMatchesTheRulesAtEveryAlignment)
{
	// Texts of every length to past the limit, at every start in a block,
	// with at most one class byte placed anywhere (also past the limit and
	// right at it); bytes of 0x80 and more fill the rest.
	static const char classBytes[] = {' ', '\t', ',', '|', '\n', '\r', '"', '#', '/', '<', '\x80', '\xff'};
	// The furthest byte used is the NUL at 15 + 340 = 355, so 432 bytes leave room behind the
	// longest text at the last start.
	std::vector<char> buf(400 + 32);
	uint32_t x = 77;
	int checked = 0;
	for (int start = 0; start < 16; start++) {
		// Lengths go one by one from 0 to 40 and from 285 to 320, where short blocks and the limit
		// matter, and by sevens elsewhere. That makes 113 lengths, and with 16 starts and 6 rounds
		// 10,848 texts, which is what the count after the loops is checked against.
		for (int len = 0; len <= 340; len += (len < 40 || (len > 280 && len < 320)) ? 1 : 7) {
			for (int round = 0; round < 6; round++) {
				memset(buf.data(), 0, buf.size());
				char *t = buf.data() + start;
				for (int i = 0; i < len; i++) {
					x = x * 1664525u + 1013904223u;
					// The filler is a small letter or a byte from 0x80 to 0xFF. Neither belongs to
					// a class, so the form depends on the length and on the byte placed below.
					t[i] = (x >> 24) & 1 ? (char)('a' + (x >> 16) % 26) : (char)(0x80 + (x >> 8) % 128);
				}
				// Round 0 keeps the plain filler. Round 1 changes the last byte, round 2 the last
				// byte within the limit or the last of a shorter text, and the others a random
				// position. An empty text is left alone, since len - 1 would be -1 and the modulo
				// would divide by zero.
				if (round && len) {
					x = x * 1664525u + 1013904223u;
					int at = round == 1 ? len - 1 : round == 2 ? std::min(len - 1, VALUE_QUOTE_LENGTH - 1)
						: (int)((x >> 8) % (uint32_t)len);
					t[at] = classBytes[(x >> 20) % sizeof(classBytes)];
				}
				size_t want = 0, got = 0;
				ValueQuoteForm wantForm = referenceForm(t, &want);
				ASSERT_EQ(TextParserValueForm(t, &got), wantForm) << start << " " << len << " " << round;
				ASSERT_EQ(got, want) << start << " " << len << " " << round;
				checked++;
			}
		}
	}
	EXPECT_GT(checked, 10000);
}

// The quoter's output by its rules, written plainly.
std::string expectedLong(const std::string &t)
{
	// Valid for texts of 300 bytes or more: a text without an escape byte is quoted here without
	// asking whether it needs it, so a short plain word would get the wrong answer.
	if (t.find_first_of("\r\n\"") == std::string::npos)
		return "\"" + t + "\"";
	std::string e = "<&";
	for (char c : t) {
		if (c == '\n')
			e += "\\n";
		else if (c == '\r')
			e += "\\r";
		else if (c == '&' || c == '>' || c == '\\')
			e += std::string("\\") + c;
		else
			e += c;
	}
	return e + "&>";
}

TEST(ValueQuoter, LongTextsAtEveryAlignment)
{
	// Long texts are copied while they are scanned: every alignment, stop
	// bytes at and around block edges, blanks (no stop byte but below the
	// quick test's bound), and texts that make the output grow many times.
	std::vector<char> buf(1 << 19, 0);
	// A byte of this list forces the escaped form. As (start + len) % 3 picks one, all three take
	// turns over the starts and lengths.
	const char stops[] = {'\n', '\r', '"'};
	for (int start = 0; start < 16; start++) {
		for (int len : {300, 301, 315, 316, 363, 364, 365, 427, 1000}) {
			// Variant 0 is plain letters and variant 1 has a blank at every 17th byte from index
			// 5. Variants 2 to 4 put a stop byte at the end, 40 and 80 bytes before it: for len
			// 300 at index 299, 259 and 219. The shortest length is 300, so the index stays
			// positive.
			for (int variant = 0; variant < 5; variant++) {
				std::string t(len, 'k');
				for (int j = 0; j < len; j++)
					t[j] = (char)('a' + (j * 7 + start) % 26);
				if (variant == 1)
					for (int j = 5; j < len; j += 17)
						t[j] = ' ';
				if (variant >= 2)
					t[len - 1 - (variant - 2) * 40] = stops[(start + len) % 3];
				memcpy(buf.data() + start, t.c_str(), t.size() + 1);
				char *out = NULL;
				// The output already holds text, so the test also sees whether the quoter appends
				// after it. Growing the string or changing to the escaped form must leave "pre" in
				// place and not repeat it.
				estrCopy2(&out, "pre");
				estrAppendQuotedValue(&out, buf.data() + start, 1);
				ASSERT_EQ(std::string(out), "pre" + expectedLong(t) + "\r\n") << start << " " << len << " " << variant;
				estrDestroy(&out);
			}
		}
	}
	for (size_t len : {(size_t)70000, (size_t)300000}) {
		std::string t(len, 'q');
		// A capital letter at each 1000th byte breaks the run of q, for example M at 1000 because
		// 1000 % 26 is 12. A block copied twice, dropped or shifted while the output grows then
		// changes the result, which a run of equal bytes could hide.
		for (size_t j = 0; j < len; j += 1000)
			t[j] = (char)('A' + j % 26);
		std::string late = t;
		// The quote stands three bytes before the end, so nearly the whole text has gone by before
		// the escaped form is known to be needed. The result must be the same as if that had been
		// known from the start.
		late[len - 3] = '"';
		for (const std::string &s : {t, late}) {
			char *out = NULL;
			estrAppendQuotedValue(&out, s.c_str(), 0);
			EXPECT_TRUE(std::string(out) == expectedLong(s)) << len;
			estrDestroy(&out);
		}
	}
}

TEST(ValueQuoter, HostileTextsReadBackUnchanged)
{
	// The bytes 1 to 255 in order. NUL is left out because it ends a C string.
	std::string everyByte;
	for (int c = 1; c < 256; c++)
		everyByte += (char)c;
	std::string big64k;
	for (int i = 0; i < 65536; i++)
		big64k += (char)('a' + i % 26);
	// The same 64 KB text with one line feed at 40,000: the first copy goes through the quoted
	// form and this one through the escaped form, both read back at full size.
	std::string big64kEsc = big64k;
	big64kEsc[40000] = '\n';
	const std::string texts[] = {
		"plain",
		"",
		"a b, c|d",
		"\r",
		"\n",
		"\r\n",
		"\"",
		"\"\"",
		"x\"y\"z",
		"&>",
		"<&",
		"<&x&>",
		"a&>b\nc",
		"\\",
		"\\\\n",
		"back\\slash\n",
		"trailing<",
		"ends with <\n",
		"# not a comment",
		"// nor this",
		"<< nor >>",
		"tab\tin",
		everyByte,
		big64k,
		big64kEsc,
		std::string(299, 'z'),
		std::string(300, 'z'),
	};
	for (const std::string &t : texts) {
		int err = 1;
		std::string got = readBack(quoted(t.c_str()), &err);
		EXPECT_EQ(got == t, true) << "text of " << t.size() << " bytes: " << t.substr(0, 40);
		EXPECT_EQ(err, 1);
	}
}

TEST(ValueQuoter, RandomTextsReadBackUnchanged)
{
	// A shift and xor generator stays at zero once it is zero, so the seed must not be 0. The
	// fixed seed makes a failing round repeat with the same text.
	uint32_t seed = 0x2545F491u;
	auto next = [&seed]() {
		seed ^= seed << 13;
		seed ^= seed >> 17;
		seed ^= seed << 5;
		return seed;
	};
	// Texts drawn from the bytes the quoter and tokenizer care about, and
	// from all bytes but NUL.
	static const char special[] = "\r\n\"&><\\#/ ,|\t(){}";
	for (int round = 0; round < 600; round++) {
		std::string t;
		// Every 50th round, 12 of the 600, may reach 899 bytes and so cross the 300-byte limit;
		// the others stay below 40. A length of 0 is possible and reads back as an empty text.
		int len = (int)(next() % (round % 50 == 0 ? 900 : 40));
		for (int i = 0; i < len; i++) {
			uint32_t r = next();
			// The low bit chooses between the two sources, and the index then uses the bits above
			// it. sizeof counts the literal's NUL, hence the - 1; the other source gives 1 to 255,
			// so no text is cut short by a NUL.
			t += (r & 1) ? special[(r >> 1) % (sizeof(special) - 1)] : (char)(1 + (r >> 8) % 255);
		}
		std::string got = readBack(quoted(t.c_str()));
		ASSERT_TRUE(got == t) << "round " << round;
	}
}

// ---- angles ----------------------------------------------------------------------

TEST(AngleTypes, DegreeAndRadianConstants)
{
	// Exact equality holds only if the same steps are rounded in the same order: degrees times pi,
	// kept as a float, then times 1/180. Multiplying by one combined factor can differ in the last
	// bit.
	float d = 90.0f;
	float viaPi = d * 3.1415927f;
	EXPECT_EQ(AngleDegToRad(d), viaPi * 0.0055555557f);
	EXPECT_EQ(AngleRadToDeg(1.0f), 180.0f * 0.31830987f);
	EXPECT_NEAR(AngleRadToDeg(AngleDegToRad(37.5f)), 37.5f, 1e-4f);
}

TEST(AngleTypes, MatrixWithAZeroRowReadsAsZeroAngles)
{
	float pyr[3] = {0.3f, -0.7f, 1.1f};
	float m[9];
	MatPyrSetAngles(m, pyr);
	float back[3];
	MatPyrGetAngles(m, back);
	for (int i = 0; i < 3; i++)
		EXPECT_NEAR(back[i], pyr[i], 1e-5f);
	// Each row in turn is set to zero while the other two stay valid, so one zero row is enough to
	// give three zero angles. The -0.0f checks that a negative zero counts as zero here.
	for (int row = 0; row < 3; row++) {
		float z[9];
		memcpy(z, m, sizeof(z));
		z[row * 3] = z[row * 3 + 1] = 0.0f;
		z[row * 3 + 2] = -0.0f;
		MatPyrGetAngles(z, back);
		EXPECT_EQ(back[0], 0.0f) << row;
		EXPECT_EQ(back[1], 0.0f) << row;
		EXPECT_EQ(back[2], 0.0f) << row;
	}
}

// A record with one angle column between two guard words.
struct AngleRec {
	// v has room for the largest form, a matrix with a translation row of twelve floats. A
	// quaternion uses its first four and a plain 3x3 matrix its first nine, so the floats behind
	// them show whether a routine writes too far.
	float before;
	float v[12];
	float after[4];
};

// The table is static and rewritten by each call, so a pointer from an earlier call then describes
// the new column. Use one table at a time. The second row stays zero as the end of the table;
// param is the number of floats in the column.
ParseTable *angleTable(int type, intptr_t param)
{
	static ParseTable t[2];
	memset(t, 0, sizeof(t));
	t[0].name = "Angle";
	t[0].type = (uint64_t)type | TOK_FIXED_ARRAY;
	t[0].storeoffset = offsetof(AngleRec, v);
	t[0].param = param;
	return t;
}

void setQuat(AngleRec *r, float p, float y, float rl)
{
	Vec3 pyr = {AngleDegToRad(p), AngleDegToRad(y), AngleDegToRad(rl)};
	PYRToQuat(pyr, r->v);
}

// A quaternion and its negative are the same rotation, so the sign of the dot product is dropped.
// It is also capped at 1, because rounding can push it slightly above and acosf would then return
// NaN. No turn against 45 degrees gives a dot of about 0.924, half the angle is 22.5 degrees, and
// the result is 45 degrees in radians.
float quatAngleBetween(const float *a, const float *b)
{
	float dot = fabsf(a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]);
	return 2.0f * acosf(dot > 1.0f ? 1.0f : dot);
}

TEST(AngleTypes, QuatInterpRateAndIntegrate)
{
	ParseTable *tpi = angleTable(TOK_QUATPYR_X, 4);
	AngleRec a = {}, b = {}, r = {}, rate = {}, end = {};
	setQuat(&a, 0, 0, 0);
	setQuat(&b, 0, 90, 0);
	quatpyr_interp(tpi, 0, &a, &b, &r, 0, 0.5f);
	AngleRec half = {};
	setQuat(&half, 0, 45, 0);
	EXPECT_LT(quatAngleBetween(r.v, half.v), 1e-3f);
	EXPECT_NEAR(r.v[0] * r.v[0] + r.v[1] * r.v[1] + r.v[2] * r.v[2] + r.v[3] * r.v[3], 1.0f, 1e-5f);

	// The other sign of b is the same rotation: the blend takes the short way.
	AngleRec nb = b;
	// The whole array is negated; of it only the four quaternion floats matter here.
	for (float &f : nb.v)
		f = -f;
	quatpyr_interp(tpi, 0, &a, &nb, &r, 0, 0.5f);
	EXPECT_LT(quatAngleBetween(r.v, half.v), 1e-3f);

	// Opposite weights that cancel: stored as x = 1.
	AngleRec zero = {};
	quatpyr_interp(tpi, 0, &zero, &zero, &r, 0, 0.5f);
	EXPECT_EQ(r.v[0], 1.0f);
	EXPECT_EQ(r.v[1], 0.0f);

	// A rate over 2 seconds integrated for 2 seconds arrives at b.
	quatpyr_calcrate(tpi, 0, &a, &b, &rate, 0, 2.0f);
	// The fourth float of a rate is the angle per second: 90 degrees over 2 seconds is 1.5708 / 2
	// = 0.7854 radians. Integrating that for 2 seconds gives the full turn again.
	EXPECT_NEAR(rate.v[3], AngleDegToRad(90.0f) / 2.0f, 1e-4f);
	quatpyr_integrate(tpi, 0, &a, &rate, &end, 0, 2.0f);
	EXPECT_LT(quatAngleBetween(end.v, b.v), 1e-3f);

	// A rate whose angle is not positive leaves the value.
	AngleRec still = {};
	// An axis is set but the angle in v[3] stays 0. Five seconds of it must leave b bit for bit,
	// which is why the result is compared with memcmp and not within a tolerance.
	still.v[1] = 1.0f;
	quatpyr_integrate(tpi, 0, &b, &still, &end, 0, 5.0f);
	EXPECT_EQ(memcmp(end.v, b.v, 16), 0);
}

TEST(AngleTypes, QuatDynamicOperations)
{
	ParseTable *tpi = angleTable(TOK_QUATPYR_X, 4);
	const float yaw30[3] = {0, 30, 0};

	// 6 multiplies by the operation's angles.
	AngleRec v = {}, want = {};
	setQuat(&v, 0, 0, 0);
	setQuat(&want, 0, 30, 0);
	quatpyr_applydynop(tpi, 0, &v, NULL, 0, 6, yaw30, 3, NULL);
	EXPECT_LT(quatAngleBetween(v.v, want.v), 3e-3f);

	// 4 multiplies by the other struct's rotation; without one nothing.
	AngleRec other = {};
	setQuat(&other, 0, 60, 0);
	// v already carries the 30 degrees of yaw from the operation before, so multiplying by 60 has
	// to give 90. These steps depend on their order.
	quatpyr_applydynop(tpi, 0, &v, &other, 0, 4, NULL, 0, NULL);
	setQuat(&want, 0, 90, 0);
	EXPECT_LT(quatAngleBetween(v.v, want.v), 3e-3f);
	AngleRec keep = v;
	quatpyr_applydynop(tpi, 0, &v, NULL, 0, 4, NULL, 0, NULL);
	EXPECT_EQ(memcmp(&keep, &v, sizeof(v)), 0);

	// 1 turns by random fractions of the angles, from the caller's state:
	// the same state gives the same turn, at most the angles themselves.
	AngleRec r1 = {}, r2 = {};
	setQuat(&r1, 0, 0, 0);
	setQuat(&r2, 0, 0, 0);
	// Two separate states with the same value: equal results show that the draws come from the
	// state passed in and from no shared generator. The check on s1 afterwards shows that the
	// state is moved on for the next call.
	uint32_t s1 = 77, s2 = 77;
	quatpyr_applydynop(tpi, 0, &r1, NULL, 0, 1, yaw30, 3, &s1);
	quatpyr_applydynop(tpi, 0, &r2, NULL, 0, 1, yaw30, 3, &s2);
	EXPECT_EQ(memcmp(r1.v, r2.v, 16), 0);
	EXPECT_NE(s1, 77u);
	AngleRec ident = {};
	setQuat(&ident, 0, 0, 0);
	EXPECT_LE(quatAngleBetween(r1.v, ident.v), AngleDegToRad(30.0f) + 1e-4f);

	// Adding, min and max of rotations are errors that leave the value.
	struct {
		int op;
		const char *msg;
	} errs[] = {
		{5, "You can't add rotations, maybe you mean multiply?"},
		{7, "You can't get the min of a rotation, maybe you mean multiply?"},
		{8, "You can't get the max of a rotation, maybe you mean multiply?"},
	};
	for (auto &e : errs) {
		// The recorder lives for one pass, so its count starts at 0 for each operation and exactly
		// one message per operation is demanded.
		HkAssertRecorder rec;
		AngleRec before = r1;
		quatpyr_applydynop(tpi, 0, &r1, &other, 0, e.op, yaw30, 3, &s1);
		ASSERT_EQ(rec.count(), 1) << e.op;
		EXPECT_STREQ(rec.last().msg, e.msg);
		EXPECT_EQ(memcmp(&before, &r1, sizeof(r1)), 0);
	}
	AngleRec before = r1;
	quatpyr_applydynop(tpi, 0, &r1, &other, 0, 2, yaw30, 3, &s1);
	EXPECT_EQ(memcmp(&before, &r1, sizeof(r1)), 0);
}

TEST(AngleTypes, MatInterpRateIntegrate)
{
	ParseTable *tpi = angleTable(TOK_MATPYR_X, 9);
	AngleRec a = {}, b = {}, r = {};
	float pa[3] = {0.1f, 0.2f, 0.3f}, pb[3] = {0.5f, -0.2f, 0.1f};
	MatPyrSetAngles(a.v, pa);
	MatPyrSetAngles(b.v, pb);
	float got[3];
	// The blend is per angle, three quarters of a and one quarter of b: pitch 0.75 * 0.1 + 0.25 *
	// 0.5 = 0.2, yaw 0.15 - 0.05 = 0.1, roll 0.225 + 0.025 = 0.25.
	matpyr_interp(tpi, 0, &a, &b, &r, 0, 0.25f);
	MatPyrGetAngles(r.v, got);
	for (int i = 0; i < 3; i++)
		EXPECT_NEAR(got[i], 0.75f * pa[i] + 0.25f * pb[i], 1e-5f);
	AngleRec rate = {}, end = {};
	// The rate is judged by its effect and not by its stored form: taken over 4 seconds and
	// applied for 4 seconds it must carry a to b.
	matpyr_calcrate(tpi, 0, &a, &b, &rate, 0, 4.0f);
	matpyr_integrate(tpi, 0, &a, &rate, &end, 0, 4.0f);
	MatPyrGetAngles(end.v, got);
	for (int i = 0; i < 3; i++)
		EXPECT_NEAR(got[i], pb[i], 1e-4f);
	EXPECT_EQ(r.before, 0.0f);
	EXPECT_EQ(r.v[9], 0.0f) << "the angle forms use the first nine floats";
}

TEST(AngleTypes, MatMultiValOfNineAndTwelveFloats)
{
	const float kGuard = 1234.5f;
	for (int param : {9, 12}) {
		ParseTable *tpi = angleTable(TOK_MATPYR_X, param);
		AngleRec rec;
		rec.before = kGuard;
		// A column of nine floats is followed by three guard values that stand for neighbouring
		// fields. Reading them as the translation row would give 1234.5 where the test wants 0,
		// and writing twelve floats back would overwrite them.
		for (int i = 0; i < 12; i++)
			rec.v[i] = i < param ? (float)(i + 1) : kGuard;
		for (float &g : rec.after)
			g = kGuard;

		for (int duplicate : {0, 1}) {
			MultiVal mv = {};
			ASSERT_EQ(matpyr_tomultival(tpi, 0, &rec, 0, &mv, duplicate, 0), 1);
			uint8_t ok = 0;
			float *m = MultiValGetMat4(&mv, &ok);
			ASSERT_TRUE(ok);
			for (int i = 0; i < param; i++)
				EXPECT_EQ(m[i], (float)(i + 1));
			if (param == 9) {
				// The translation row of the identity, not the neighbours.
				EXPECT_EQ(m[9], 0.0f);
				EXPECT_EQ(m[10], 0.0f);
				EXPECT_EQ(m[11], 0.0f);
			}
			// Twelve floats already have the layout the MultiVal wants, so without duplication it
			// may point into the record. Nine floats must be widened somewhere else, so even then
			// the pointer differs from rec.v.
			EXPECT_EQ(m == rec.v, !duplicate && param == 12) << "borrowed only when the column holds twelve";
			MultiValClear(&mv);
		}

		MultiVal in = {};
		float src[12];
		for (int i = 0; i < 12; i++)
			src[i] = -(float)(i + 1);
		MultiValSetMat4(&in, src);
		ASSERT_EQ(matpyr_frommultival(tpi, 0, &rec, 0, &in), 1);
		for (int i = 0; i < param; i++)
			EXPECT_EQ(rec.v[i], -(float)(i + 1));
		for (int i = param; i < 12; i++)
			EXPECT_EQ(rec.v[i], kGuard) << "float " << i << " lies beyond the column";
		EXPECT_EQ(rec.before, kGuard);
		for (float g : rec.after)
			EXPECT_EQ(g, kGuard);
		MultiValClear(&in);
		// A MultiVal of another kind is refused with a return of 0 instead of being converted.
		MultiValSetInt(&in, 5);
		EXPECT_EQ(matpyr_frommultival(tpi, 0, &rec, 0, &in), 0);
	}
}

TEST(AngleTypes, MatMultiValPlaceholder)
{
	ParseTable *tpi = angleTable(TOK_MATPYR_X, 9);
	MultiVal mv = {};
	EXPECT_EQ(matpyr_tomultival(tpi, 0, NULL, 0, &mv, 0, 1), 1);
	EXPECT_EQ(MULTI_KIND(mv.type), (uint32_t)MULTI_MAT4);
	uint8_t ok = 0;
	float *m = MultiValGetMat4(&mv, &ok);
	ASSERT_TRUE(m);
	EXPECT_EQ(m[0], 1.0f);
	EXPECT_EQ(m[4], 1.0f);
	EXPECT_EQ(m[1], 0.0f);
	EXPECT_EQ(matpyr_tomultival(tpi, 0, NULL, 0, &mv, 0, 0), 0);

	HkAssertRecorder rec;
	matpyr_tomultival(tpi, 0, NULL, 0, &mv, 1, 1);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().expr, "!bDuplicateData");
	EXPECT_STREQ(rec.last().msg, "dummyOnNULL and bDuplicateData are currently not compatible");
}

// ---- three-float vectors -------------------------------------------------------------

TEST(VectorOperations, SectorAndSphereOffsets)
{
	ParseTable *tpi = angleTable(TOK_F32_X, 3);
	uint32_t seed = 12345;
	// Sector: azimuth range 180, polar range 180, radius 10: inside the ball.
	const float sector[3] = {180.0f, 180.0f, 10.0f};
	const float sphere[3] = {180.0f, 180.0f, 4.0f};
	const float cone[3] = {180.0f, 30.0f, 4.0f};
	// With the radius drawn as 10 times the cube root of a uniform number, the mean distance is
	// 7.5; without the root it would be 5. The spread of one draw is about 1.9, so the mean of 200
	// draws strays by about 0.14 and the tolerance of 0.6 is wide. The seed is fixed, so each run
	// gives the same sum.
	double sum = 0;
	for (int i = 0; i < 200; i++) {
		AngleRec v = {};
		v.v[0] = 1.0f, v.v[1] = 2.0f, v.v[2] = 3.0f;
		vec3_applydynop(tpi, 0, &v, NULL, 0, 2, sector, 3, &seed);
		// The start (1, 2, 3) is taken off again before measuring, so the length is that of the
		// offset alone. Starting away from zero shows that the operation adds to the value and
		// does not replace it.
		float d[3] = {v.v[0] - 1.0f, v.v[1] - 2.0f, v.v[2] - 3.0f};
		float len = sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
		EXPECT_LE(len, 10.0f + 1e-4f);
		sum += len;
		EXPECT_EQ(v.v[3], 0.0f);

		AngleRec s = {};
		vec3_applydynop(tpi, 0, &s, NULL, 0, 3, sphere, 3, &seed);
		EXPECT_NEAR(sqrtf(s.v[0] * s.v[0] + s.v[1] * s.v[1] + s.v[2] * s.v[2]), 4.0f, 1e-4f);

		// Polar range 30: cos(polar) = u·30/180, so |y| is at most radius/6.
		AngleRec c = {};
		vec3_applydynop(tpi, 0, &c, NULL, 0, 3, cone, 3, &seed);
		EXPECT_LE(fabsf(c.v[1]), 4.0f / 6.0f + 1e-4f);
	}
	// The cube root spreads the draws through the ball (mean 3/4 of the radius).
	EXPECT_NEAR(sum / 200.0, 7.5, 0.6);

	// Same state, same offset.
	uint32_t a = 9, b = 9;
	// The states are compared after the calls as well: equal values mean both calls made the same
	// number of draws, so later users of the state stay in step.
	AngleRec va = {}, vb = {};
	vec3_applydynop(tpi, 0, &va, NULL, 0, 2, sector, 3, &a);
	vec3_applydynop(tpi, 0, &vb, NULL, 0, 2, sector, 3, &b);
	EXPECT_EQ(memcmp(&va, &vb, sizeof(va)), 0);
	EXPECT_EQ(a, b);
}

} // namespace

// ---- the small types' routines through the type table --------------------------------

namespace {

struct SmallRec {
	int stamp;
	int line;
	uint8_t b;
	uint8_t flag;
	uint8_t pad[2];
	float quat[4];
	float mat[9];
	void *sub;
};

// These numbers index gSmallTable, so their order must be that of its rows. A new column needs an
// entry in both at the same place, before S_COUNT, which also sizes the table.
enum { S_STAMP, S_LINE, S_BOOL, S_FLAG, S_QUAT, S_MAT, S_SUB, S_COUNT };

#define ROW(name, type, field, param) \
	{ \
		name, (uint64_t)(type), (uint32_t)offsetof(SmallRec, field), (intptr_t)(param), NULL, 0, NULL \
	}
// clang-format off
ParseTable gSmallTable[S_COUNT + 1] = {
	ROW("Stamp", TOK_TIMESTAMP_X, stamp, 0),
	ROW("Line",  TOK_LINENUM_X, line, 0),
	ROW("B",     TOK_BOOL_X, b, 0),
	ROW("Flag",  TOK_BOOLFLAG_X, flag, 0),
	ROW("Quat",  TOK_QUATPYR_X | TOK_FIXED_ARRAY, quat, 4),
	ROW("Mat",   TOK_MATPYR_X | TOK_FIXED_ARRAY, mat, 9),
	ROW("Sub",   TOK_STRUCT_X | TOK_INDIRECT, sub, 0),
	{NULL, 0, 0, 0, NULL, 0, NULL},
};
// clang-format on
#undef ROW

// The wrapper writes into out through its address, so it is closed before out is read and
// destroyed. An untouched out stays NULL and is returned as an empty string, which is how a column
// that wrote nothing looks to the callers.
std::string writeSmall(int col, SmallRec *r, int showname = 1)
{
	char *out = NULL;
	FileWrapper *fw = fileOpenEString(&out);
	nonarray_writetext(fw, gSmallTable, col, r, 0, showname, 0, 0, 0, 0, 0, NULL, NULL);
	x_fclose(fw);
	std::string s(out ? out : "");
	estrDestroy(&out);
	return s;
}

// Reads "Name value..." back through the column's parse routine.
int parseSmall(int col, SmallRec *r, const std::string &text, int status = 1)
{
	// The parse routine expects the tokenizer to stand behind the field name, so the name is taken
	// off first and checked against the column. status goes in as 1 and comes back as 0 after an
	// error.
	Tokenizer *tok = TokenizerCreateString(text.c_str(), "small.txt", 0);
	int err = 1;
	EXPECT_STREQ(TokenizerGetToken(tok, 0, &err), gSmallTable[col].name);
	nonarray_parse(tok, gSmallTable, NULL, col, r, 0, &status);
	TokenizerDestroy(tok);
	return status;
}

TEST(SmallTypes, BoolAndBoolFlag)
{
	SmallRec r = {};
	struct Case {
		const char *text;
		int value, status;
		const char *error;
	};
	// clang-format off
	const Case cases[] = {
		{"B 1\r\n",  1, 1, nullptr},
		{"B 0\r\n",  0, 1, nullptr},
		{"B 2\r\n",  0, 0, "Bool parameter should be 0 or 1"},
		{"B -1\r\n", 0, 0, "Bool parameter should be 0 or 1"},
		{"B 0x1\r\n", 1, 1, nullptr},
		{"B x\r\n",  0, 0, "Got x, expected integer value"},
		{"B\r\n",    7, 0, "Missing parameter value"},
	};
	// clang-format on
	for (const Case &c : cases) {
		// 7 is neither of the valid values, so it tells apart what was stored: B 2 and B x store 0
		// besides failing, while a missing value leaves the 7.
		r.b = 7;
		HkAssertRecorder rec;
		EXPECT_EQ(parseSmall(S_BOOL, &r, c.text), c.status) << c.text;
		EXPECT_EQ(r.b, c.value) << c.text;
		if (c.error) {
			ASSERT_GE(rec.count(), 1) << c.text;
			EXPECT_NE(strstr(rec.last().text, c.error), nullptr) << rec.last().text;
		} else {
			EXPECT_EQ(rec.count(), 0) << c.text;
		}
	}
	// The name alone sets a flag; the line's end stays for the reader.
	r.flag = 0;
	EXPECT_EQ(parseSmall(S_FLAG, &r, "Flag\r\nB 1\r\n"), 1);
	EXPECT_EQ(r.flag, 1);
}

TEST(SmallTypes, TimeStampAndLineFromTheSource)
{
	SmallRec r = {};
	int err = 1;
	Tokenizer *tok = TokenizerCreateString("\r\n\r\nLine 1\r\n", "mem", 0);
	TokenizerGetToken(tok, TOKENIZER_SKIP_EOL, &err);
	nonarray_preparse(gSmallTable, S_LINE, &r, tok);
	EXPECT_EQ(r.line, 3);
	TokenizerDestroy(tok);
	nonarray_reapplypreparse(gSmallTable, S_STAMP, &r, 0, "x", 12345, 9);
	nonarray_reapplypreparse(gSmallTable, S_LINE, &r, 0, "x", 12345, 9);
	EXPECT_EQ(r.stamp, 12345);
	EXPECT_EQ(r.line, 9);
	// A text read from memory has no file: its time is 0.
	tok = TokenizerCreateString("Stamp 5\r\n", "not a file", 0);
	// Set to 1 so that the 0 expected below has to be written by preparse and is not left over
	// from before.
	r.stamp = 1;
	nonarray_preparse(gSmallTable, S_STAMP, &r, tok);
	EXPECT_EQ(r.stamp, 0);
	TokenizerDestroy(tok);
}

TEST(SmallTypes, AngleTextForms)
{
	SmallRec r = {};
	EXPECT_EQ(parseSmall(S_QUAT, &r, "Quat QUAT4 0, 0, 0, 1\r\n"), 1);
	EXPECT_EQ(r.quat[3], 1.0f);
	EXPECT_EQ(writeSmall(S_QUAT, &r), "\tQuat quat4 0, 0, 0, 1.000000\r\n");
	EXPECT_EQ(writeSmall(S_QUAT, &r, 0), " quat4 0, 0, 0, 1.000000");
	// Three plain numbers are pitch, yaw and roll in degrees, whereas the keyword quat4, in either
	// case, announces the four raw components. The result is compared bit for bit with PYRToQuat
	// on the converted angles.
	EXPECT_EQ(parseSmall(S_QUAT, &r, "Quat 90 0 0\r\n"), 1);
	Quat want;
	Vec3 pyr = {AngleDegToRad(90.0f), 0, 0};
	PYRToQuat(pyr, want);
	EXPECT_EQ(memcmp(r.quat, want, 16), 0);
	// Written as the quaternion; read back to the same floats.
	std::string w = writeSmall(S_QUAT, &r);
	EXPECT_EQ(w.rfind("\tQuat quat4 ", 0), 0u) << w;
	SmallRec back = {};
	EXPECT_EQ(parseSmall(S_QUAT, &back, w), 1);
	for (int i = 0; i < 4; i++)
		EXPECT_NEAR(back.quat[i], r.quat[i], 1e-6f);
	// A missing angle stores nothing; a short quat4 keeps what it read.
	float before[4];
	memcpy(before, back.quat, 16);
	{
		HkAssertRecorder rec;
		// The two forms fail differently. Angles are needed together to build a quaternion, so
		// with one missing the old value stays. The quat4 form stores component by component, so
		// 0.5 and 0.25 are kept and the third float still has its earlier value.
		EXPECT_EQ(parseSmall(S_QUAT, &back, "Quat 10 20\r\n"), 0);
		EXPECT_NE(strstr(rec.last().text, "Missing parameter value"), nullptr);
	}
	EXPECT_EQ(memcmp(before, back.quat, 16), 0);
	{
		HkAssertRecorder rec;
		EXPECT_EQ(parseSmall(S_QUAT, &back, "Quat quat4 0.5 0.25\r\n"), 0);
	}
	EXPECT_EQ(back.quat[0], 0.5f);
	EXPECT_EQ(back.quat[1], 0.25f);
	EXPECT_EQ(back.quat[2], before[2]);

	EXPECT_EQ(parseSmall(S_MAT, &r, "Mat 10, -20, 30\r\n"), 1);
	std::string m = writeSmall(S_MAT, &r);
	// Degrees, six decimals, from the matrix (so within a float's error).
	EXPECT_EQ(m.rfind("\tMat ", 0), 0u) << m;
	// Two of the six decimals are left out of the search, because the angle comes back out of a
	// float matrix and its last digits need not be exact.
	EXPECT_NE(m.find(", -20.0000"), std::string::npos) << m;
	EXPECT_EQ(m.size() - m.rfind("\r\n"), 2u) << m;
	SmallRec mback = {};
	EXPECT_EQ(parseSmall(S_MAT, &mback, m), 1) << m;
	EXPECT_EQ(nonarray_compare(gSmallTable, S_MAT, &r, &mback, 0, 0, 0, 0), 0);
	// A matrix with a zero row writes zero angles; a bad float still counts.
	memset(r.mat, 0, sizeof(r.mat));
	EXPECT_EQ(writeSmall(S_MAT, &r), "\tMat 0, 0, 0\r\n");
	{
		HkAssertRecorder rec;
		// The text 1x is reported and status becomes 0, yet its leading 1 is used: the matrix ends
		// up with a pitch of 1 degree, 0.01745 radians. This differs from a missing angle, after
		// which nothing is stored.
		EXPECT_EQ(parseSmall(S_MAT, &r, "Mat 1x 0 0\r\n"), 0);
		ASSERT_GE(rec.count(), 1);
		EXPECT_NE(strstr(rec.last().text, "Got 1x, expected float value"), nullptr) << rec.last().text;
	}
	float p3[3];
	MatPyrGetAngles(r.mat, p3);
	EXPECT_NEAR(p3[0], AngleDegToRad(1.0f), 1e-5f);
	{
		HkAssertRecorder rec;
		memset(mback.mat, 0, sizeof(mback.mat));
		EXPECT_EQ(parseSmall(S_MAT, &mback, "Mat 1 2\r\n"), 0);
		EXPECT_EQ(mback.mat[0], 0.0f) << "nothing stored";
	}
}

TEST(SmallTypes, MatrixCompare)
{
	SmallRec a = {}, b = {};
	struct Case {
		float l, r;
		int sign;
	};
	// clang-format off
	const Case cases[] = {
		{0.0f, 0.0f, 0}, {0.0f, 0.009f, 0}, {0.0f, 0.02f, -1}, {0.5f, 0.5049f, 0}, {0.5f, 0.51f, -1},
		{-0.5f, -0.5049f, 0}, {0.3f, -0.3f, 1}, {0.51f, 0.5f, 1},
	};
	// clang-format on
	for (const Case &c : cases) {
		// Only the middle angle differs between the two sides, so the sign must come from it.
		// Differences of 0.009 and 0.0049 radians count as equal while 0.02 does not, and the
		// smaller left side gives a negative result.
		float pl[3] = {0.1f, c.l, 0.2f}, pr[3] = {0.1f, c.r, 0.2f};
		MatPyrSetAngles(a.mat, pl);
		MatPyrSetAngles(b.mat, pr);
		int got = nonarray_compare(gSmallTable, S_MAT, &a, &b, 0, 0, 0, 0);
		EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.l << " " << c.r;
	}
	// No left struct: the identity's angles.
	float z[3] = {0, 0, 0}, small[3] = {0.005f, 0, 0}, big[3] = {0.2f, 0, 0};
	MatPyrSetAngles(b.mat, z);
	EXPECT_EQ(nonarray_compare(gSmallTable, S_MAT, NULL, &b, 0, 1, 0, 0), 0);
	MatPyrSetAngles(b.mat, small);
	EXPECT_EQ(nonarray_compare(gSmallTable, S_MAT, NULL, &b, 0, 1, 0, 0), 0);
	MatPyrSetAngles(b.mat, big);
	EXPECT_LT(nonarray_compare(gSmallTable, S_MAT, NULL, &b, 0, 1, 0, 0), 0);
	// With a float rounding the step counts decide: 0.2 and 0.204 are 20 and
	// 20 hundredths; 0.2 and 0.21 differ by one.
	ParseTable rounded[2] = {gSmallTable[S_MAT], {}};
	rounded[0].type |= TOK_PRECISION(FLOAT_HUNDREDTHS);
	rounded[0].storeoffset = gSmallTable[S_MAT].storeoffset;
	float p1[3] = {0.2f, 0, 0}, p2[3] = {0.204f, 0, 0}, p3[3] = {0.21f, 0, 0};
	MatPyrSetAngles(a.mat, p1);
	MatPyrSetAngles(b.mat, p2);
	EXPECT_EQ(nonarray_compare(rounded, 0, &a, &b, 0, 0, 0, 0), 0);
	MatPyrSetAngles(b.mat, p3);
	EXPECT_EQ(nonarray_compare(rounded, 0, &a, &b, 0, 0, 0, 0), -1);
}

TEST(SmallTypes, AngleComponentsThroughTheFloatRoutines)
{
	// QUATPYR shares the float routines component by component; the null
	// difference of both angle types is written per float.
	SmallRec a = {}, b = {};
	// Component 2 is the one that differs, so index 1 must compare equal and index 2 unequal; a
	// routine that looked at the whole quaternion would fail the first check.
	b.quat[2] = 0.5f;
	b.mat[4] = 1.5f;
	EXPECT_EQ(nonarray_compare(gSmallTable, S_QUAT, &a, &b, 1, 0, 0, 0), 0);
	EXPECT_NE(nonarray_compare(gSmallTable, S_QUAT, &a, &b, 2, 0, 0, 0), 0);
	char *d = NULL;
	EXPECT_EQ(nonarray_textdiffwithnull(&d, gSmallTable, S_QUAT, &b, 1, "Q", 1, 0, 0, 0, __FILE__, __LINE__), 0);
	EXPECT_EQ(nonarray_textdiffwithnull(&d, gSmallTable, S_QUAT, &b, 2, "Q", 1, 0, 0, 0, __FILE__, __LINE__), 1);
	EXPECT_STREQ(d, "set Q = \"0.500000\"\n");
	// The diff routine appends to d. Without the clearing the next comparison would see the line
	// for Q in front of the line for M.
	estrClear(&d);
	EXPECT_EQ(nonarray_textdiffwithnull(&d, gSmallTable, S_MAT, &b, 4, "M", 1, 0, 0, 0, __FILE__, __LINE__), 1);
	EXPECT_STREQ(d, "set M = \"1.500000\"\n");
	estrDestroy(&d);
}

TEST(SmallTypes, StructAndMatrixMultiVals)
{
	SmallRec r = {};
	// The MultiVal carries the pointer itself and not what it points to, so the address of a local
	// int serves as the struct. Asking for a duplicate is refused with a message and a return of
	// 0.
	int inner = 5;
	r.sub = &inner;
	MultiVal mv = {};
	EXPECT_EQ(nonarray_tomultival(gSmallTable, S_SUB, &r, 0, &mv, 0, 0), 1);
	EXPECT_EQ(MULTI_KIND(mv.type), (uint32_t)MULTI_NP_POINTER);
	EXPECT_EQ(mv.ptr, &inner);
	EXPECT_EQ(nonarray_tomultival(gSmallTable, S_SUB, NULL, 0, &mv, 0, 1), 1);
	EXPECT_EQ(MULTI_KIND(mv.type), (uint32_t)MULTI_NP_POINTER);
	{
		HkAssertRecorder rec;
		EXPECT_EQ(nonarray_tomultival(gSmallTable, S_SUB, &r, 0, &mv, 1, 0), 0);
		ASSERT_EQ(rec.count(), 1);
		EXPECT_NE(strstr(rec.last().text, "pointer types cannot be copied into MultiVals at this level"), nullptr)
			<< rec.last().text;
	}
	// MATPYR through the table: the nine floats and the identity's row.
	float pyr[3] = {0.1f, 0.2f, 0.3f};
	MatPyrSetAngles(r.mat, pyr);
	EXPECT_EQ(nonarray_tomultival(gSmallTable, S_MAT, &r, 0, &mv, 0, 0), 1);
	uint8_t ok = 0;
	float *m = MultiValGetMat4(&mv, &ok);
	ASSERT_TRUE(ok);
	EXPECT_EQ(memcmp(m, r.mat, sizeof(r.mat)), 0);
	// The nine floats had to be widened to twelve, so the matrix cannot lie inside the record;
	// MultiValClear then releases what the MultiVal holds.
	EXPECT_NE(m, r.mat);
	MultiValClear(&mv);
}

} // namespace
// ---- the text types' routines through the type table ---------------------------------

namespace {

struct TextRec {
	char fixed[16];
	char *str;
	char *def;
	char *req;
	char *cs;
	char **arr;
	char *file;
	char *cur;
	char *pooled;
	int stamp;
	int line;
	uint8_t b;
	uint8_t flag;
	uint8_t pad[2];
	float quat[4];
	float mat[9];
	char fixedDef[16];
	char *est;
};

// Indexes into gTextTable, in the order of its rows. freeRec walks the same range, so a text
// column left out here would not be freed.
enum {
	C_FIXED,
	C_STR,
	C_DEF,
	C_REQ,
	C_CS,
	C_ARR,
	C_FILE,
	C_CUR,
	C_POOLED,
	C_STAMP,
	C_LINE,
	C_BOOL,
	C_FLAG,
	C_QUAT,
	C_MAT,
	C_FIXEDDEF,
	C_EST,
	C_COUNT
};

// param has two uses: for a fixed buffer it is the size in bytes, for a pointer text it is the
// address of the default text, hence the cast to intptr_t. FixedDef needs both, so its row is
// written out by hand and keeps its default in the format string.
#define ROW(name, type, field, param) \
	{ \
		name, (uint64_t)(type), (uint32_t)offsetof(TextRec, field), (intptr_t)(param), NULL, 0, NULL \
	}
// clang-format off
ParseTable gTextTable[C_COUNT + 1] = {
	ROW("Fixed",   TOK_STRING_X, fixed, 16),
	ROW("Str",     TOK_STRING_X | TOK_INDIRECT, str, 0),
	ROW("Def",     TOK_STRING_X | TOK_INDIRECT, def, "DEFAULT"),
	ROW("Req",     TOK_STRING_X | TOK_INDIRECT | TOK_REQUIRED, req, 0),
	ROW("Cs",      TOK_STRING_X | TOK_INDIRECT | TOK_CASE_SENSITIVE, cs, "Word"),
	ROW("Arr",     TOK_STRING_X | TOK_INDIRECT | TOK_EARRAY, arr, 0),
	ROW("File",    TOK_FILENAME_X | TOK_INDIRECT, file, 0),
	ROW("Cur",     TOK_CURRENTFILE_X | TOK_INDIRECT, cur, 0),
	ROW("Pooled",  TOK_STRING_X | TOK_INDIRECT | TOK_POOL_STRING, pooled, 0),
	ROW("Stamp",   TOK_TIMESTAMP_X, stamp, 0),
	ROW("Line",    TOK_LINENUM_X, line, 0),
	ROW("B",       TOK_BOOL_X, b, 0),
	ROW("Flag",    TOK_BOOLFLAG_X, flag, 0),
	ROW("Quat",    TOK_QUATPYR_X | TOK_FIXED_ARRAY, quat, 4),
	ROW("Mat",     TOK_MATPYR_X | TOK_FIXED_ARRAY, mat, 9),
	{"FixedDef", TOK_STRING_X | TOK_SPECIAL_DEFAULT, (uint32_t)offsetof(TextRec, fixedDef), 16, NULL, 0,
		"SPECIAL_DEFAULT = \"Preset\""},
	ROW("Est",     TOK_STRING_X | TOK_INDIRECT | TOK_ESTRING, est, 0),
	{NULL, 0, 0, 0, NULL, 0, NULL},
};
// clang-format on
#undef ROW

// The caller's flags go straight to the column's write routine. result tells a field that was left
// out, 0, from one that was written, 1, apart from the text itself.
std::string writeField(int col, TextRec *r, int showname = 1, uint32_t flags = 0, int index = 0, int *result = nullptr)
{
	char *out = NULL;
	FileWrapper *fw = fileOpenEString(&out);
	int got = nonarray_writetext(fw, gTextTable, col, r, index, showname, 0, 0, flags, 0, 0, NULL, NULL);
	x_fclose(fw);
	if (result)
		*result = got;
	std::string s(out ? out : "");
	estrDestroy(&out);
	return s;
}

// Reads "Name value..." back through the column's parse routine.
int parseField(int col, TextRec *r, const std::string &text, int loadFlags = 0, const char *file = "rt.txt",
	int index = 0)
{
	// The file name given to the tokenizer matters for the columns that take their value from it,
	// and loadFlags decides whether a current-file column reads its text or skips it.
	Tokenizer *tok = TokenizerCreateString(text.c_str(), file, loadFlags);
	int err = 1, status = 1;
	const char *name = TokenizerGetToken(tok, 0, &err);
	EXPECT_STREQ(name, gTextTable[col].name);
	nonarray_parse(tok, gTextTable, NULL, col, r, index, &status);
	TokenizerDestroy(tok);
	return status;
}

void freeRec(TextRec *r)
{
	for (int c = 0; c < C_COUNT; c++) {
		if (TOK_GET_TYPE(gTextTable[c].type) == TOK_STRING_X || TOK_GET_TYPE(gTextTable[c].type) == TOK_FILENAME_X ||
			TOK_GET_TYPE(gTextTable[c].type) == TOK_CURRENTFILE_X) {
			// The texts go first and the array after them, as their pointers are stored in the
			// array. Numbers and angles own nothing and are passed over. The final memset leaves
			// the record empty, so it can be filled or freed again.
			int n = (gTextTable[c].type & TOK_EARRAY) ? eaSize(&r->arr) : 1;
			for (int i = 0; i < n; i++)
				nonarray_destroystruct(gTextTable, NULL, c, r, i);
		}
	}
	eaDestroy(&r->arr);
	memset(r, 0, sizeof(*r));
}

void setText(int col, TextRec *r, const char *text, int index = 0)
{
	TokenStoreSetString(gTextTable, col, r, index, text, NULL, NULL, NULL, NULL);
}

TEST(TextTypes, DefaultsCaseNullAndEmpty)
{
	TextRec r = {};
	// A null text in Def is written as "" because leaving it out would bring DEFAULT back on
	// reading. Cs is left out for WORD although its default is Word: even for a case-sensitive
	// column this check ignores case. Flag 0x200 writes values that would be left out, 0x40 drops
	// the blank and the line end, and 0x1000 writes the text without quoting.
	struct Case {
		int col;
		const char *value;
		uint32_t flags;
		const char *want;
		int result;
	};
	// clang-format off
	const Case cases[] = {
		{C_STR, nullptr,   0,      "",                    0},
		{C_STR, "",        0,      "",                    0},
		{C_STR, "word",    0,      "\tStr word\r\n",      1},
		{C_STR, "two w",   0,      "\tStr \"two w\"\r\n", 1},
		{C_STR, "a\"b",    0,      "\tStr <&a\"b&>\r\n",  1},
		{C_STR, nullptr,   0x200,  "\tStr \"\"\r\n",      1},
		{C_REQ, nullptr,   0,      "\tReq \"\"\r\n",      1},
		{C_DEF, "DEFAULT", 0,      "",                    0},
		{C_DEF, "default", 0,      "",                    0},
		{C_DEF, "default", 0x200,  "\tDef default\r\n",   1},
		{C_DEF, nullptr,   0,      "\tDef \"\"\r\n",      1},
		{C_DEF, "other",   0,      "\tDef other\r\n",     1},
		{C_CS,  "WORD",    0,      "",                    0},
		{C_STR, "a b",     0x40,   "\tStr\"a b\"",        1},
		{C_REQ, nullptr,   0x40,   "\tReq",               1},
		{C_STR, "a\"b c",  0x1000, "\tStr a\"b c\r\n",    1},
		{C_FIXEDDEF, "PRESET", 0,  "",                    0},
		{C_FIXEDDEF, "",   0,      "\tFixedDef \"\"\r\n", 1},
	};
	// clang-format on
	for (const Case &c : cases) {
		setText(c.col, &r, c.value);
		// -1 is a value the writer is not expected to return, so a result that was never set fails
		// both the 0 and the 1 cases.
		int result = -1;
		EXPECT_EQ(writeField(c.col, &r, 1, c.flags, 0, &result), c.want) << gTextTable[c.col].name << " " << c.flags;
		EXPECT_EQ(result, c.result) << gTextTable[c.col].name;
	}
	// Without the name the value is always written.
	setText(C_DEF, &r, "DEFAULT");
	EXPECT_EQ(writeField(C_DEF, &r, 0), " DEFAULT");
	setText(C_STR, &r, NULL);
	EXPECT_EQ(writeField(C_STR, &r, 0), " \"\"");
	freeRec(&r);
}

TEST(TextTypes, NullAndEmptyReadBackAsNull)
{
	TextRec r = {};
	// The field holds a text before the read, so the null found afterwards was stored by the
	// parser and is not just the record's initial state.
	setText(C_REQ, &r, "x");
	EXPECT_EQ(parseField(C_REQ, &r, "Req \"\"\r\n"), 1);
	EXPECT_EQ(r.req, nullptr);
	setText(C_FIXED, &r, "abc");
	EXPECT_EQ(parseField(C_FIXED, &r, "Fixed \"\"\r\n"), 1);
	EXPECT_EQ(r.fixed[0], 0);
	// A value missing from the line.
	HkAssertRecorder rec;
	EXPECT_EQ(parseField(C_STR, &r, "Str\r\nNext 1\r\n"), 0);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_NE(strstr(rec.last().text, "Missing parameter value"), nullptr);
	freeRec(&r);
}

TEST(TextTypes, CompareFlags)
{
	TextRec a = {}, b = {};
	struct Case {
		int col;
		const char *l, *r;
		uint32_t flags;
		int sign;
	};
	// clang-format off
	const Case cases[] = {
		{C_STR, nullptr, nullptr, 0,    0},
		{C_STR, nullptr, "x",     0,   -1},
		{C_STR, "x",     nullptr, 0,    1},
		{C_STR, "abc",   "ABC",   0,    0},
		{C_STR, "abc",   "abd",   0,   -1},
		{C_CS,  "abc",   "ABC",   0,    1},
		{C_STR, nullptr, "",      0x10, 0},
		{C_CS,  "abc",   "ABC",   0x10, 1},
		{C_CS,  nullptr, "",      0x10, 0},
		{C_STR, "",      "q",     0x10, 1}, // stricmp_safe: empty against text is 1 either way
	};
	// clang-format on
	for (const Case &c : cases) {
		// setText also releases the text of the case before. With an empty value the slot then
		// holds null, so putting a literal into it by hand loses no allocation.
		setText(c.col, &a, c.l);
		setText(c.col, &b, c.r);
		// Empty texts are stored as null: place them by hand.
		if (c.l && !*c.l)
			*(const char **)((char *)&a + gTextTable[c.col].storeoffset) = "";
		if (c.r && !*c.r)
			*(const char **)((char *)&b + gTextTable[c.col].storeoffset) = "";
		int got = nonarray_compare(gTextTable, c.col, &a, &b, 0, c.flags, 0, 0);
		EXPECT_EQ((got > 0) - (got < 0), c.sign)
			<< gTextTable[c.col].name << " " << (c.l ? c.l : "null") << " " << (c.r ? c.r : "null") << " " << c.flags;
		// The slot still points to a string literal. It must be null again before the next setText
		// or freeRec, which would otherwise try to free memory that did not come from the
		// allocator.
		if (c.l && !*c.l)
			*(const char **)((char *)&a + gTextTable[c.col].storeoffset) = NULL;
		if (c.r && !*c.r)
			*(const char **)((char *)&b + gTextTable[c.col].storeoffset) = NULL;
	}
	// A missing left struct stands for the default.
	setText(C_DEF, &b, "default");
	EXPECT_EQ(nonarray_compare(gTextTable, C_DEF, NULL, &b, 0, 1, 0, 0), 0);
	setText(C_DEF, &b, "zzz");
	EXPECT_LT(nonarray_compare(gTextTable, C_DEF, NULL, &b, 0, 1, 0, 0), 0);
	freeRec(&a);
	freeRec(&b);
}

TEST(TextTypes, FileNamesAndCurrentFile)
{
	TextRec r = {};
	EXPECT_EQ(parseField(C_FILE, &r, "File c:\\data\\\\maps//town.txt\r\n"), 1);
	EXPECT_STREQ(r.file, "c:/data/maps/town.txt");
	EXPECT_EQ(nonarray_readstring(gTextTable, C_FILE, &r, 0, "a\\b\\\\c", 0), 1);
	EXPECT_STREQ(r.file, "a/b/c");

	// Without the load flag the file's own name is taken and the text skipped.
	const char *text = "Cur from/the/text.txt\r\nNext 1\r\n";
	// The tokenizer's own name holds mixed and doubled separators; preparse has to store it in the
	// cleaned form, while the path written in the text must not replace it.
	Tokenizer *tok = TokenizerCreateString(text, "dir\\sub\\\\origin.txt", 0);
	nonarray_preparse(gTextTable, C_CUR, &r, tok);
	EXPECT_STREQ(r.cur, "dir/sub/origin.txt");
	int err = 1, status = 1;
	TokenizerGetToken(tok, 0, &err);
	{
		HkAssertRecorder rec;
		nonarray_parse(tok, gTextTable, NULL, C_CUR, &r, 0, &status);
		EXPECT_EQ(rec.count(), 0);
	}
	EXPECT_EQ(status, 1);
	EXPECT_STREQ(r.cur, "dir/sub/origin.txt");
	const char *next = TokenizerGetToken(tok, 0, &err);
	// The parser may leave the line end for its caller, so one is stepped over. The next word must
	// then be Next, which shows that the unused path was taken off the line.
	if (next && TokenizerIsEol(next))
		next = TokenizerGetToken(tok, 0, &err);
	EXPECT_STREQ(next, "Next");
	TokenizerDestroy(tok);

	// With it the field comes from the text and preparse leaves it alone.
	tok = TokenizerCreateString(text, "origin.txt", PARSER_PARSECURRENTFILE);
	// The field is emptied first, so the null checked after preparse means that it stored nothing
	// under this flag.
	TokenStoreFreeString(gTextTable, C_CUR, &r, 0, NULL);
	nonarray_preparse(gTextTable, C_CUR, &r, tok);
	EXPECT_EQ(r.cur, nullptr);
	TokenizerGetToken(tok, 0, &err);
	nonarray_parse(tok, gTextTable, NULL, C_CUR, &r, 0, &status);
	EXPECT_STREQ(r.cur, "from/the/text.txt");
	TokenizerDestroy(tok);
	nonarray_reapplypreparse(gTextTable, C_CUR, &r, 0, "given/name.txt", 5, 6);
	EXPECT_STREQ(r.cur, "given/name.txt");

	freeRec(&r);
}

TEST(TextTypes, BoolFlagWrittenByName)
{
	TextRec r = {};
	int result = 0;
	r.flag = 1;
	EXPECT_EQ(writeField(C_FLAG, &r, 1, 0, 0, &result), "\tFlag\r\n");
	EXPECT_EQ(result, 1);
	r.flag = 0;
	EXPECT_EQ(writeField(C_FLAG, &r, 1, 0, 0, &result), "");
	EXPECT_EQ(result, 0);
}

TEST(TextTypes, StringsThroughMultiVals)
{
	TextRec r = {};
	setText(C_STR, &r, "hello");
	MultiVal mv = {};
	EXPECT_EQ(nonarray_tomultival(gTextTable, C_STR, &r, 0, &mv, 0, 0), 1);
	EXPECT_EQ(mv.str, r.str) << "borrowed";
	// With duplication the MultiVal holds its own text at another address. Without it, as just
	// above, it points at the field's text and is good only as long as the field is unchanged.
	EXPECT_EQ(nonarray_tomultival(gTextTable, C_STR, &r, 0, &mv, 1, 0), 1);
	EXPECT_NE(mv.str, r.str);
	EXPECT_STREQ(mv.str, "hello");
	MultiValSetStringCopy(&mv, "back");
	EXPECT_EQ(nonarray_frommultival(gTextTable, C_STR, &r, 0, &mv), 1);
	EXPECT_STREQ(r.str, "back");
	MultiValSetInt(&mv, 3);
	EXPECT_EQ(nonarray_frommultival(gTextTable, C_STR, &r, 0, &mv), 0);
	EXPECT_EQ(nonarray_tomultival(gTextTable, C_STR, NULL, 0, &mv, 0, 1), 1);
	EXPECT_EQ(MULTI_KIND(mv.type), (uint32_t)MULTI_STRING);
	MultiValClear(&mv);
	freeRec(&r);
}

TEST(TextTypes, DiffLines)
{
	TextRec r = {};
	struct Case {
		int col;
		const char *value;
		const char *hdiff, *nulldiff;
	};
	// clang-format off
	const Case cases[] = {
		{C_STR, nullptr,  "set P = \"\"\n",          ""},
		{C_STR, "a\"b\\", "set P = \"a\\qb\\\\\"\n", "set P = \"a\\qb\\\\\"\n"},
		{C_DEF, "default","set P = \"default\"\n",   ""},
		{C_DEF, nullptr,  "set P = \"\"\n",          "set P = \"\"\n"},
		{C_CS,  "WORD",   "set P = \"WORD\"\n",      "set P = \"WORD\"\n"},
	};
	// clang-format on
	for (const Case &c : cases) {
		setText(c.col, &r, c.value);
		char *h = NULL, *n = NULL;
		nonarray_writehdiff(&h, gTextTable, c.col, NULL, &r, 0, "P", 0, 0, 0, __FILE__, __LINE__);
		int wrote = nonarray_textdiffwithnull(&n, gTextTable, c.col, &r, 0, "P", 1, 0, 0, 0, __FILE__, __LINE__);
		EXPECT_STREQ(h ? h : "", c.hdiff);
		EXPECT_STREQ(n ? n : "", c.nulldiff);
		EXPECT_EQ(wrote, c.nulldiff[0] != 0);
		estrDestroy(&h);
		estrDestroy(&n);
	}
	freeRec(&r);
}

TEST(TextTypes, ArrayCopyInThreeOwnerships)
{
	// Allocated texts.
	TextRec a = {}, b = {};
	// The null in the middle checks that an empty slot stays in its place and does not move the
	// texts behind it.
	const char *src[] = {"one", NULL, "three", "four"};
	for (int i = 0; i < 4; i++)
		eaPush(&a.arr, src[i] ? StructAllocString(src[i]) : NULL);
	eaPush(&b.arr, StructAllocString("one"));
	eaPush(&b.arr, StructAllocString("gone"));
	// The address is remembered because a text equal on both sides must not be allocated again,
	// while "gone" in the next slot gives way to null and two slots are added.
	char *keep = b.arr[0];
	string_earraycopy(gTextTable, C_ARR, &b, &a, 0, 0, 0);
	ASSERT_EQ(eaSize(&b.arr), 4);
	EXPECT_EQ(b.arr[0], keep) << "an equal text is kept";
	EXPECT_EQ(b.arr[1], nullptr);
	EXPECT_STREQ(b.arr[2], "three");
	EXPECT_NE(b.arr[2], a.arr[2]);
	// Pops and frees until one text is left. The copy that follows must shrink the target from 4
	// slots to 1 and not just overwrite the first.
	while (eaSize(&a.arr) > 1)
		StructFreeString(eaPop(&a.arr));
	string_earraycopy(gTextTable, C_ARR, &b, &a, 0, 0, 0);
	EXPECT_EQ(eaSize(&b.arr), 1);
	freeRec(&a);
	freeRec(&b);
}

} // namespace

namespace {

// Random byte texts written through each text column and read back.
TEST(TextTypes, RandomTextsRoundTrip)
{
	uint32_t seed = 0xC0FFEEu;
	auto next = [&seed]() {
		seed ^= seed << 13;
		seed ^= seed >> 17;
		seed ^= seed << 5;
		return seed;
	};
	static const char special[] = "\r\n\"&><\\/#, |\t";
	const int cols[] = {C_STR, C_FIXED, C_FILE, C_CUR, C_ARR, C_POOLED, C_EST};
	for (int round = 0; round < 400; round++) {
		for (int col : cols) {
			// The fixed buffer has 16 bytes, so 15 plus the NUL is the most it takes. The length
			// is at least 1, because an empty text reads back as null and would fail the check on
			// got.
			int maxLen = col == C_FIXED ? 15 : (round % 40 == 0 ? 700 : 30);
			int len = 1 + (int)(next() % (uint32_t)maxLen);
			std::string t;
			for (int i = 0; i < len; i++) {
				uint32_t r = next();
				t += (r & 1) ? special[(r >> 1) % (sizeof(special) - 1)] : (char)(1 + (r >> 8) % 255);
			}
			std::string want = t;
			if (col == C_FILE) {
				std::vector<char> buf(t.begin(), t.end());
				buf.push_back(0);
				// The expected path is made by the same function in place. It can get shorter
				// where separators run together, so it is read up to its NUL and not by the old
				// size.
				pathForwardSlashes(buf.data());
				want = buf.data();
			}
			TextRec r = {};
			setText(col, &r, t.c_str());
			std::string line = writeField(col, &r, 1, 0x200);
			TextRec back = {};
			// Without this flag the Cur column skips its text, and back would hold nothing to
			// compare.
			int status = parseField(col, &back, line, PARSER_PARSECURRENTFILE);
			const char *got = TokenStoreGetString(gTextTable, col, &back, 0, NULL);
			ASSERT_EQ(status, 1) << "round " << round << " column " << gTextTable[col].name;
			// Pooled texts are one text whatever their case.
			bool same = got && (col == C_POOLED ? !utils_stricmp(want.c_str(), got) : want == got);
			ASSERT_TRUE(same) << "round " << round << " column " << gTextTable[col].name;
			freeRec(&r);
			freeRec(&back);
		}
	}
}

} // namespace

// ---- checksums, struct differences and copy plans ----------------------------------------

extern int giCurAutoRunStep;

namespace {

uint32_t crcOfSlot(ParseTable *tpi, int column, const void *s, int index)
{
	// The checksum runs between Init and Final in a state that is not passed around, so one must
	// be finished before the next begins. The column routine only adds its bytes in between.
	cryptAdler32Init();
	updatecrc_f f = TYPE_INFO(tpi[column].type).updatecrc;
	EXPECT_NE(f, nullptr) << tpi[column].name;
	if (f)
		f(tpi, column, s, index);
	return cryptAdler32Final();
}
uint32_t crcOfBytes(const void *bytes, size_t n)
{
	cryptAdler32Init();
	cryptAdler32Update(bytes, (int)n);
	return cryptAdler32Final();
}
uint32_t crcOfText(const char *text) { return crcOfBytes(text, strlen(text)); }
const uint8_t kZeroWord[4] = {0, 0, 0, 0};

// The last operation's Operand after the column's appendmultival slot.
struct OneOp {
	// ops holds the address of the member op, and the column routine stores its operand in the
	// last operation of that list, which is this one. The destructor frees the operand and the
	// list but not op, which is part of the object. Do not copy a OneOp: the list would still
	// point at the first one's op.
	StructDiffOp op = {NULL, STRUCTDIFF_SET, NULL};
	StructDiffOp **ops = NULL;
	OneOp() { eaPush(&ops, &op); }
	~OneOp()
	{
		MultiValDestroy(op.Operand);
		eaDestroy(&ops);
	}
	MultiVal *append(ParseTable *tpi, int column, void *s, int index = 0)
	{
		appendmultival_f f = TYPE_INFO(tpi[column].type).appendmultival;
		EXPECT_NE(f, nullptr) << tpi[column].name;
		if (f)
			f(&ops, tpi, column, NULL, s, index, "", 0, 0, 0, __FILE__, __LINE__);
		return op.Operand;
	}
};

} // namespace

// Texts feed their bytes, pooled ones with letters folded to upper case (they
// compare without case); null and empty feed a 32-bit zero.
TEST(TextTypes, ChecksumsOfTexts)
{
	TextRec r = {};
	setText(C_STR, &r, "Mixed Case");
	setText(C_POOLED, &r, "Mixed Case");
	setText(C_FIXED, &r, "Fixed");
	setText(C_FILE, &r, "dir/File.txt");
	setText(C_EST, &r, "est");
	EXPECT_EQ(crcOfSlot(gTextTable, C_STR, &r, 0), crcOfText("Mixed Case"));
	EXPECT_EQ(crcOfSlot(gTextTable, C_POOLED, &r, 0), crcOfText("MIXED CASE"));
	EXPECT_EQ(crcOfSlot(gTextTable, C_FIXED, &r, 0), crcOfText("Fixed"));
	EXPECT_EQ(crcOfSlot(gTextTable, C_FILE, &r, 0), crcOfText("dir/File.txt"));
	EXPECT_EQ(crcOfSlot(gTextTable, C_EST, &r, 0), crcOfText("est"));
	EXPECT_EQ(crcOfSlot(gTextTable, C_CUR, &r, 0), crcOfBytes(kZeroWord, 4)); // null
	// Only the first byte is cleared and the letters behind it stay in the buffer. The checksum
	// must stop at the NUL and treat the text as empty, not hash the 16 bytes.
	r.fixed[0] = 0;
	EXPECT_EQ(crcOfSlot(gTextTable, C_FIXED, &r, 0), crcOfBytes(kZeroWord, 4)); // empty
	eaPush(&r.arr, (char *)NULL);
	EXPECT_EQ(crcOfSlot(gTextTable, C_ARR, &r, 0), crcOfBytes(kZeroWord, 4));
	freeRec(&r);
}

// Text operands are owned copies (empty for null); angle operands are pitch,
// yaw and roll in degrees.
TEST(TextTypes, DiffOperandsOfTextsAndAngles)
{
	TextRec r = {};
	setText(C_STR, &r, "value");
	{
		OneOp o;
		MultiVal *mv = o.append(gTextTable, C_STR, &r);
		ASSERT_NE(mv, nullptr);
		uint8_t ok = 0;
		EXPECT_STREQ(MultiValGetString(mv, &ok), "value");
		EXPECT_NE(MultiValGetString(mv, &ok), r.str);
		mv = o.append(gTextTable, C_CUR, &r); // null: the empty text
		EXPECT_STREQ(MultiValGetString(mv, &ok), "");
		EXPECT_TRUE(ok);
	}
	// Both columns get the same rotation in radians, one as a quaternion and one as a matrix, and
	// must report the same three angles in degrees.
	Vec3 pyr = {AngleDegToRad(30.0f), AngleDegToRad(-45.0f), AngleDegToRad(10.0f)};
	PYRToQuat(pyr, r.quat);
	MatPyrSetAngles(r.mat, pyr);
	for (int col : {C_QUAT, C_MAT}) {
		OneOp o;
		MultiVal *mv = o.append(gTextTable, col, &r);
		ASSERT_NE(mv, nullptr);
		uint8_t ok = 0;
		float *v = MultiValGetVec3(mv, &ok);
		ASSERT_TRUE(ok) << col;
		EXPECT_NEAR(v[0], 30.0f, 1e-3) << col;
		EXPECT_NEAR(v[1], -45.0f, 1e-3) << col;
		EXPECT_NEAR(v[2], 10.0f, 1e-3) << col;
		EXPECT_NE(v, r.quat);
	}
	freeRec(&r);
}

// QUATPYR hashes and converts component by component through the float
// routines; MATPYR hashes its three angles in radians.
TEST(SmallTypes, AngleChecksumsAndComponentMultiVals)
{
	SmallRec r = {};
	// -0.0 equals 0.0 but has its sign bit set, so hashing the raw bytes would give two equal
	// records different checksums. The other values are exact in binary, which allows comparison
	// without a tolerance.
	r.quat[0] = 0.5f, r.quat[1] = -0.0f, r.quat[2] = 0.25f, r.quat[3] = 1.0f;
	float comp = 0.25f;
	EXPECT_EQ(crcOfSlot(gSmallTable, S_QUAT, &r, 2), crcOfBytes(&comp, 4));
	EXPECT_EQ(crcOfSlot(gSmallTable, S_QUAT, &r, 1), crcOfBytes(kZeroWord, 4)); // -0.0 as 0.0
	MultiVal mv = {};
	EXPECT_EQ(nonarray_tomultival(gSmallTable, S_QUAT, &r, 2, &mv, 0, 0), 1);
	uint8_t ok = 0;
	EXPECT_EQ(MultiValGetFloat(&mv, &ok), 0.25);
	MultiValSetFloat(&mv, 0.75);
	EXPECT_EQ(nonarray_frommultival(gSmallTable, S_QUAT, &r, 3, &mv), 1);
	EXPECT_EQ(r.quat[3], 0.75f);
	MultiValClear(&mv);

	float pyr[3] = {0.1f, 0.2f, 0.3f};
	MatPyrSetAngles(r.mat, pyr);
	float back[3];
	// The expected hash uses the angles read back from the matrix and not pyr: the way through
	// sine and cosine may change the last bits, and a checksum sees each of them.
	MatPyrGetAngles(r.mat, back);
	EXPECT_EQ(crcOfSlot(gSmallTable, S_MAT, &r, 0), crcOfBytes(back, sizeof(back)));
	memset(r.mat, 0, sizeof(r.mat)); // a zero row: angles (0, 0, 0)
	uint8_t zeros[12] = {};
	EXPECT_EQ(crcOfSlot(gSmallTable, S_MAT, &r, 0), crcOfBytes(zeros, sizeof(zeros)));
}

namespace {

#define MARK TOK_USEROPTIONBIT_1
struct Copied {
	char fixed[8];
	char *owned;
	char *kept; // MARK
	const char *pooled;
	char *est;
	char *file;
	char *cur;
	char keptFixed[8]; // MARK
};
// clang-format off
ParseTable parse_Copied[] = {
	{ "Copied", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Copied), 0, NULL, 0, NULL },
	{ "fixed", TOK_STRING_X, offsetof(Copied, fixed), 8, NULL, 0, NULL },
	{ "owned", TOK_STRING_X | TOK_INDIRECT, offsetof(Copied, owned), 0, NULL, 0, NULL },
	{ "kept", TOK_STRING_X | TOK_INDIRECT | MARK, offsetof(Copied, kept), 0, NULL, 0, NULL },
	{ "pooled", TOK_STRING_X | TOK_INDIRECT | TOK_POOL_STRING, offsetof(Copied, pooled), 0, NULL, 0, NULL },
	{ "est", TOK_STRING_X | TOK_INDIRECT | TOK_ESTRING, offsetof(Copied, est), 0, NULL, 0, NULL },
	{ "file", TOK_FILENAME_X | TOK_INDIRECT, offsetof(Copied, file), 0, NULL, 0, NULL },
	{ "cur", TOK_CURRENTFILE_X | TOK_INDIRECT, offsetof(Copied, cur), 0, NULL, 0, NULL },
	{ "keptFixed", TOK_STRING_X | MARK, offsetof(Copied, keptFixed), 8, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

Copied *newCopied(const char *tag)
{
	Copied *c = (Copied *)StructCreate(parse_Copied);
	std::string t(tag);
	// Row 0 describes the table itself, so the texts start at row 1. The two buffers of 8 bytes
	// get the tag and the column number, such as a1, because a name like akeptFixed would not fit.
	for (int col = 1; col <= 8; col++) {
		std::string v = t + (col == 1 || col == 8 ? std::to_string(col) : parse_Copied[col].name); // short in buffers
		TokenStoreSetString(parse_Copied, col, c, 0, v.c_str(), NULL, NULL, NULL, NULL);
	}
	return c;
}

} // namespace

// Fixed buffers and pooled pointers are copied as bytes; owned texts,
// EStrings and paths get their own copies; excluded texts keep the
// destination's. Both structs then free only their own texts.
TEST(TextTypes, CopyPlansOfTexts)
{
	giCurAutoRunStep = 7;
	ParserSetTableInfoEx(parse_Copied, sizeof(Copied), "Copied", NULL, __FILE__, 0);
	for (uint64_t excluded : {(uint64_t)0, (uint64_t)MARK}) {
		Copied *a = newCopied("a");
		Copied *b = newCopied("b");
		// The address is kept as well as the text: with the column excluded the pointer must be
		// untouched, not replaced by an equal copy.
		char *oldKept = b->kept;
		StructCopyVoid(parse_Copied, a, b, 0, 0, excluded);
		EXPECT_STREQ(b->fixed, "a1");
		for (char *Copied::*m : {&Copied::owned, &Copied::est, &Copied::file, &Copied::cur}) {
			EXPECT_STREQ(b->*m, a->*m);
			EXPECT_NE(b->*m, a->*m) << "an own copy";
		}
		EXPECT_EQ(b->pooled, a->pooled);
		if (excluded) {
			EXPECT_EQ(b->kept, oldKept);
			EXPECT_STREQ(b->kept, "bkept");
			EXPECT_STREQ(b->keptFixed, "b8");
		} else {
			EXPECT_STREQ(b->kept, "akept");
			EXPECT_NE(b->kept, a->kept);
			EXPECT_STREQ(b->keptFixed, "a8");
		}
		// The source goes first. If the copy still shared a text with it, b->owned would be read
		// after being freed, and destroying b would free it a second time.
		StructDestroyVoid(parse_Copied, a);
		EXPECT_STREQ(b->owned, "aowned"); // still its own after the source is gone
		StructDestroyVoid(parse_Copied, b);
	}
}
#undef MARK

// ---- long texts through the struct writer and reader ---------------------------------

namespace {

// Every text column kind, at the top level and one level down (one more tab
// before the name moves the line's end within the writers' line buffers).
#define LONG_FIXED 20016
struct LongInner {
	char *str;
};
struct LongRec {
	char fixed[LONG_FIXED];
	char *str;
	const char *pooled;
	char *est;
	char *file;
	char *cur;
	char **arr;
	char *longerNameOfAText;
	LongInner inner;
};
// clang-format off
ParseTable parse_LongInner[] = {
	{ "LongInner", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(LongInner), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "S", TOK_STRING_X | TOK_INDIRECT, offsetof(LongInner, str), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_LongRec[] = {
	{ "LongRec", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(LongRec), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Fixed", TOK_STRING_X, offsetof(LongRec, fixed), LONG_FIXED, NULL, 0, NULL },
	{ "S", TOK_STRING_X | TOK_INDIRECT, offsetof(LongRec, str), 0, NULL, 0, NULL },
	{ "Pooled", TOK_STRING_X | TOK_INDIRECT | TOK_POOL_STRING, offsetof(LongRec, pooled), 0, NULL, 0, NULL },
	{ "Est", TOK_STRING_X | TOK_INDIRECT | TOK_ESTRING, offsetof(LongRec, est), 0, NULL, 0, NULL },
	{ "File", TOK_FILENAME_X | TOK_INDIRECT, offsetof(LongRec, file), 0, NULL, 0, NULL },
	{ "Cur", TOK_CURRENTFILE_X | TOK_INDIRECT, offsetof(LongRec, cur), 0, NULL, 0, NULL },
	{ "Arr", TOK_STRING_X | TOK_INDIRECT | TOK_EARRAY, offsetof(LongRec, arr), 0, NULL, 0, NULL },
	{ "LongerNameOfAText", TOK_STRING_X | TOK_INDIRECT, offsetof(LongRec, longerNameOfAText), 0, NULL, 0, NULL },
	{ "Inner", TOK_STRUCT_X, offsetof(LongRec, inner), sizeof(LongInner), parse_LongInner, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

// Text columns of parse_LongRec (Inner's S counts as the last).
const int kLongCols[] = {2, 3, 4, 5, 6, 7, 8, 9};
// This is the row of Inner in parse_LongRec and also the slot for its text in the arrays of eleven
// strings. Slots 0 and 1 belong to the info row and the opening brace and stay unused, so a new
// row before Inner shifts these numbers.
const int kLongInner = 10;

// n bytes (and their NUL) that end right before a no-access page.
struct GuardedText {
	// A read even one byte past the NUL touches the protected page and faults at once, where an
	// ordinary heap block could hide it.
	char *base = nullptr;
	SIZE_T bytes = 0;
	char *text = nullptr;
	explicit GuardedText(const std::string &s)
	{
		SYSTEM_INFO si;
		GetSystemInfo(&si);
		// Rounds the text and its NUL up to whole pages and adds one page as the barrier. With
		// 4096-byte pages, 5 letters need 6 bytes, so data is 4096 and the text starts at base +
		// 4090.
		SIZE_T page = si.dwPageSize, data = (s.size() + 1 + page - 1) / page * page;
		bytes = data + page;
		base = (char *)VirtualAlloc(NULL, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
		DWORD old;
		// On failure text stays null and the callers check for that. base is already set if the
		// allocation succeeded, so the destructor still releases it.
		if (!base || !VirtualProtect(base + data, page, PAGE_NOACCESS, &old))
			return;
		text = base + data - (s.size() + 1);
		memcpy(text, s.c_str(), s.size() + 1);
	}
	~GuardedText()
	{
		if (base)
			VirtualFree(base, 0, MEM_RELEASE);
	}
	// Two objects with the same base would both release it, so copying is ruled out.
	GuardedText(const GuardedText &) = delete;
	GuardedText &operator=(const GuardedText &) = delete;
};

void setLongText(LongRec *r, int col, const std::string &t)
{
	// The source memory is released when this function returns, so the field must have its own
	// copy by then. The function returns void because ASSERT_NE leaves it with a plain return.
	GuardedText g(t);
	ASSERT_NE(g.text, nullptr);
	if (col == kLongInner)
		TokenStoreSetString(parse_LongInner, 2, &r->inner, 0, g.text, NULL, NULL, NULL, NULL);
	else
		TokenStoreSetString(parse_LongRec, col, r, 0, g.text, NULL, NULL, NULL, NULL);
}

std::string getLongText(LongRec *r, int col)
{
	const char *s = col == kLongInner ? TokenStoreGetString(parse_LongInner, 2, &r->inner, 0, NULL)
									  : TokenStoreGetString(parse_LongRec, col, r, 0, NULL);
	// Null becomes an empty string, because an empty text is read back as null and the two must
	// compare equal here.
	return s ? s : "";
}

// What a column reads back: paths in forward-slash form, empty as null.
std::string longWanted(int col, const std::string &t)
{
	// Of these columns only File is rewritten to forward slashes; Cur comes back as it was written
	// and is compared unchanged.
	if (parse_LongRec[col].type != (TOK_FILENAME_X | TOK_INDIRECT) || col == kLongInner)
		return t;
	std::vector<char> buf(t.begin(), t.end());
	buf.push_back(0);
	pathForwardSlashes(buf.data());
	return buf.data();
}

LongRec *newLongRec()
{
	giCurAutoRunStep = 7;
	ParserSetTableInfoEx(parse_LongInner, sizeof(LongInner), "LongInner", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_LongRec, sizeof(LongRec), "LongRec", NULL, __FILE__, 0);
	return (LongRec *)StructCreate(parse_LongRec);
}

// Writes r, reads it into a fresh struct from a text before a guard page and
// compares every column; a mismatch names the column and the length.
void roundTripLong(LongRec *r, const std::string (&texts)[kLongInner + 1], const char *what)
{
	char *out = NULL;
	// The write flag here and PARSER_PARSECURRENTFILE below belong together: the Cur column has to
	// be put into the text and then also taken from it, or its comparison would fail.
	ASSERT_EQ(ParserWriteText(&out, parse_LongRec, r, WRITETEXTFLAG_WRITECURRENTFILE, 0, 0, 0, 0, NULL), 1) << what;
	std::string written(out ? out : "", estrLength(&out));
	estrDestroy(&out);
	LongRec *back = (LongRec *)StructCreate(parse_LongRec);
	{
		GuardedText g(written);
		ASSERT_NE(g.text, nullptr);
		EXPECT_EQ(ParserReadText(g.text, parse_LongRec, back, PARSER_PARSECURRENTFILE, "long.txt", __FUNCTION__,
					  __LINE__),
			1)
			<< what;
	}
	for (int col : kLongCols) {
		std::string got = getLongText(back, col), want = longWanted(col, texts[col]);
		// Pooled texts are compared without case, because the pool may return an earlier text that
		// differs from this one in case alone.
		bool same = parse_LongRec[col].type & TOK_POOL_STRING ? !utils_stricmp(got.c_str(), want.c_str()) : got == want;
		EXPECT_TRUE(same) << what << ": column " << parse_LongRec[col].name << ", " << texts[col].size() << " bytes";
	}
	EXPECT_EQ(getLongText(back, kLongInner), texts[kLongInner]) << what << ": Inner S, " << texts[kLongInner].size();
	StructDestroy(parse_LongRec, back);
}

} // namespace

// A text field written to an EString output (which the writer appends to
// directly) and to a StuffBuff output (written through the wrapper) gives
// the same bytes and result for every form, flag, depth and column.
TEST(TextTypes, EStringAndStuffBuffOutputsAgree)
{
	std::string longBare(300, 'a'), longEscaped = std::string(320, 'b') + "\n";
	const char *values[] = {nullptr, "", "word", "DEFAULT", "default", "a b", "#x", "a\nb", "q\"&>\\",
		longBare.c_str(), longEscaped.c_str()};
	const int cols[] = {C_STR, C_DEF, C_REQ, C_CS, C_FIXED, C_EST};
	const uint32_t flagSets[] = {0, 0x4, 0x40, 0x200, 0x1000};
	int lines = 0;
	for (int col : cols) {
		for (const char *v : values) {
			TextRec r = {};
			// The 16-byte buffer cannot hold the two long values, so they are skipped for that
			// column. The loops then make 64 pairs of column and value times 40 settings, 2,560
			// comparisons.
			if (col == C_FIXED && v && strlen(v) >= sizeof(r.fixed))
				continue;
			setText(col, &r, v);
			for (uint32_t flags : flagSets) {
				for (int showname : {0, 1}) {
					for (int level : {-1, 0, 2, 40}) {
						char *out = NULL;
						FileWrapper *fw = fileOpenEString(&out);
						int a = string_writetext(fw, gTextTable, col, &r, 0, showname, 0, level, flags, 0, 0, NULL,
							NULL);
						x_fclose(fw);
						StuffBuff sb;
						// A starting size of 16 bytes makes the longer lines outgrow the buffer,
						// so its growth is exercised as well.
						initStuffBuff(&sb, 16);
						fw = fileOpenStuffBuff(&sb);
						int b = string_writetext(fw, gTextTable, col, &r, 0, showname, 0, level, flags, 0, 0, NULL,
							NULL);
						x_fclose(fw);
						std::string viaEString(out ? out : ""), viaStuffBuff(sb.buff ? sb.buff : "");
						EXPECT_EQ(viaEString, viaStuffBuff)
							<< gTextTable[col].name << " " << (v ? v : "(null)") << " " << flags << " " << showname
							<< " " << level;
						EXPECT_EQ(a, b);
						// Counts outputs that hold something. Two writers that both wrote nothing
						// would agree in each comparison, and the minimum checked at the end rules
						// that out.
						lines += !viaEString.empty();
						estrDestroy(&out);
						freeStuffBuff(&sb);
					}
				}
			}
			freeRec(&r);
		}
	}
	EXPECT_GT(lines, 500);
}

// A STRING of 300 characters or more is written in quotes while it is
// copied; the line buffer of the field may have fewer bytes left than the
// closing quote and the line end take.
TEST(TextTypes, QuotedLongTextFillsTheLineBuffer)
{
	LongRec *r = newLongRec();
	for (int len : {299, 300, 301, 302, 303, 304, 305, 306, 310, 320, 400, 1000, 11330}) {
		std::string t(len, 'q');
		setLongText(r, 3, t);
		char *out = NULL;
		ParserWriteText(&out, parse_LongRec, r, 0, 0, 0, 0, 0, NULL);
		// At 299 the text is bare and from 300 on it has quotes. The other columns are empty and
		// equal to their defaults, so they leave no lines and the whole output can be compared.
		std::string want = "\r\n{\r\n\tS " + (len >= 300 ? "\"" + t + "\"" : t) + "\r\n}\r\n";
		std::string got(out ? out : "");
		EXPECT_TRUE(got == want) << len << ": " << got.size() << " " << got.substr(0, 40);
		estrDestroy(&out);
	}
	StructDestroy(parse_LongRec, r);
}

// Every text column kind at lengths around the sizes of the buffers the
// writers and readers build lines and names in, then a bounded random run of
// lengths 0 to 20,000; texts come from before a guard page and the heaps are
// checked as it goes.
TEST(TextTypes, LongTextsOfEveryKindRoundTrip)
{
	const int sizes[] = {256, 300, 320, 324, 576, 1024, 4096, 8192, 16384};
	LongRec *r = newLongRec();
	std::string texts[kLongInner + 1];
	for (int size : sizes) {
		// 49 lengths around each size, wide enough for the name, tabs, quotes and line end to move
		// across a buffer's edge. The largest, 16,408, still fits the fixed column.
		for (int len = size - 24; len <= size + 24; len++) {
			for (int col : kLongCols)
				texts[col] = std::string((size_t)len, (char)('a' + col));
			texts[kLongInner] = std::string((size_t)len, 'z');
			for (int col = 2; col <= kLongInner; col++)
				setLongText(r, col, texts[col]);
			std::string what = "length " + std::to_string(len);
			roundTripLong(r, texts, what.c_str());
			// A failed check inside roundTripLong does not stop this loop by itself, so the
			// remaining lengths are left out here rather than repeating the same failure.
			if (HasFailure())
				break;
		}
		ASSERT_TRUE(heapValidateAllReturn()) << size;
	}
	uint32_t seed = 0x9E3779B9u;
	auto next = [&seed]() {
		seed ^= seed << 13;
		seed ^= seed >> 17;
		seed ^= seed << 5;
		return seed;
	};
	static const char special[] = "\r\n\"&><\\/#, |\t";
	for (int round = 0; round < 120 && !HasFailure(); round++) {
		for (int col = 2; col <= kLongInner; col++) {
			// Different bits of pick serve different choices. The low two send three rounds in
			// four to a length from 0 to 20,000 and the fourth to within 24 bytes of one of the
			// sizes; bit 8 later picks the kind of text.
			uint32_t pick = next();
			int len = (pick & 3) ? (int)(next() % 20001u)
								 : sizes[(pick >> 2) % (sizeof(sizes) / sizeof(sizes[0]))] - 24 + (int)(next() % 49u);
			// With lengths up to 20,000 and a buffer of 20,016 bytes this does not cut anything
			// now. It keeps the text and its NUL inside the column if either number changes.
			if (col == 2 && len >= LONG_FIXED)
				len = LONG_FIXED - 1;
			int mostlyPlain = (pick >> 8) & 1; // quoted while copied, or the escaped form
			std::string t;
			t.reserve((size_t)len);
			for (int i = 0; i < len; i++) {
				uint32_t x = next();
				// In this kind 253 of 256 draws give a character from # to |, a range that starts
				// just after the double quote and so holds no escape byte. The remaining draws can
				// still bring one in, which makes some texts change form far into the copy.
				if (mostlyPlain && (x & 0xFF) > 2)
					t += (char)('!' + 2 + (x >> 8) % 90);
				else
					t += (x & 0x100) ? special[(x >> 9) % (sizeof(special) - 1)] : (char)(1 + (x >> 9) % 255);
			}
			texts[col] = t;
			setLongText(r, col, t);
		}
		std::string what = "round " + std::to_string(round);
		roundTripLong(r, texts, what.c_str());
		if (round % 16 == 15) {
			ASSERT_TRUE(heapValidateAllReturn()) << round;
		}
	}
	// The heap is checked once more after the record is destroyed, so damage that shows up only
	// around its freed blocks is found too.
	StructDestroy(parse_LongRec, r);
	EXPECT_TRUE(heapValidateAllReturn());
}
