// Array fields as struct text (written and read), the one-string forms of
// fixed arrays and EArrays, and columns and elements as text.
#include "hk_test.h"

#include <windows.h>

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "MultiVal.h"
#include "ReferenceSystem.h"
#include "earray.h"
#include "estring.h"
#include "file.h"
#include "filewrapper.h"
#include "hk_asserthook.h"
#include "parsetableinfo.h"
#include "structfunctioncall.h"
#include "structtokenizer.h"
#include "textparser.h"
#include "textparserarrays.h"
#include "textparsercallbacks_string.h"
#include "textparserdispatch.h"
#include "textparserread.h"
#include "tokenstore.h"
#include "tokenstorearray.h"

namespace {

// googletest calls SetUp once, before the first test runs, so the tests below find the EArray
// system and the value classes in place and don't repeat these calls.
struct ArraysEnv : testing::Environment {
	void SetUp() override
	{
		Earray_InitSystem();
		TextParserInitValueClasses();
	}
};
// The registration happens in a static initialiser because googletest must know an environment
// before it starts running tests. googletest owns the object from here on, so nothing here may
// delete it.
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new ArraysEnv);

// The lengths of the fixed arrays are repeated as the param of their rows in parse_Arr. Change
// both together, or the parser walks past the member or stops short of its end.
struct Arr {
	int32_t fixed[3];
	float ffixed[3];
	float hsv[3];
	uint8_t u8f[2];
	int16_t i16f[2];
	// The alignment is spelled out so that the offset is a multiple of 8 on targets where int64_t
	// itself asks for less.
	alignas(8) int64_t i64f[2];
	int32_t req[2];
	int32_t spec[2];
	uint8_t boolf[2];
	float quat[4];
	int32_t *ints;
	float *floats;
	char **strs;
	// These two belong together: the "used" row names this pointer by its offset and usedSize
	// through its param. The pointer stays null until a column is marked as specified.
	uint32_t *used;
	int usedSize;
};

// clang-format off
enum {
	// The numbers are row indexes into parse_Arr. They start at 2 because row 0 is the table's
	// info row and row 1 the "{", and they must follow the order of the rows: C_INTS is 12 and
	// C_USED 15. A row inserted without its enumerator shifts the later ones.
	C_FIXED = 2, C_FFIXED, C_HSV, C_U8F, C_I16F, C_I64F, C_REQ, C_SPEC, C_BOOLF, C_QUAT, C_INTS, C_FLOATS, C_STRS, C_USED,
};
// param is the element count for a fixed array and 0 for an EArray, whose length is kept with the
// array. The casts give each value the type of its table member, so the braces accept it without a
// narrowing conversion.
#define COL(name, type, field, param, format) \
	{ name, (uint64_t)(type), (uint32_t)offsetof(Arr, field), (intptr_t)(param), NULL, (uint32_t)(format), NULL }
// Req and Spec are the same kind of column except for TOK_REQUIRED, so the difference between
// their written forms comes from that bit alone.
ParseTable parse_Arr[] = {
	{ "Arr", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Arr), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	COL("Fixed", TOK_INT_X | TOK_FIXED_ARRAY, fixed, 3, 0),
	COL("FFixed", TOK_F32_X | TOK_FIXED_ARRAY, ffixed, 3, 0),
	COL("Hsv", TOK_F32_X | TOK_FIXED_ARRAY, hsv, 3, TOK_FORMAT_HSV),
	COL("U8F", TOK_U8_X | TOK_FIXED_ARRAY, u8f, 2, 0),
	COL("I16F", TOK_INT16_X | TOK_FIXED_ARRAY, i16f, 2, 0),
	COL("I64F", TOK_INT64_X | TOK_FIXED_ARRAY, i64f, 2, 0),
	COL("Req", TOK_INT_X | TOK_FIXED_ARRAY | TOK_REQUIRED, req, 2, 0),
	COL("Spec", TOK_INT_X | TOK_FIXED_ARRAY, spec, 2, 0),
	COL("BoolF", TOK_BOOL_X | TOK_FIXED_ARRAY, boolf, 2, 0),
	COL("Quat", TOK_QUATPYR_X | TOK_FIXED_ARRAY, quat, 4, 0),
	COL("Ints", TOK_INT_X | TOK_EARRAY, ints, 0, 0),
	COL("Floats", TOK_F32_X | TOK_EARRAY, floats, 0, 0),
	COL("Strs", TOK_STRING_X | TOK_INDIRECT | TOK_EARRAY, strs, 0, 0),
	{ "used", TOK_IGNORE | TOK_INDIRECT | TOK_USEDFIELD, offsetof(Arr, used), offsetof(Arr, usedSize), NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
#undef COL
// clang-format on

// A zeroed struct whose arrays are released at the end.
struct Rec {
	// Tests read and write this member directly as well as through the table, which is how they
	// can tell a parser result from a table mistake.
	Arr a;
	Rec()
	{
		// A Rec is built for nearly each case, but the table needs registering once per process,
		// so the flag outlives the object.
		static bool registered = false;
		if (!registered) {
			ParserSetTableInfoEx(parse_Arr, sizeof(Arr), "Arr", NULL, "textparserarrays_test.cpp", 0);
			registered = true;
		}
		// Null pointers are the empty state of the three EArrays and of the used bits. The first
		// read allocates them, and the destructor relies on untouched ones being null.
		memset(&a, 0, sizeof(a));
	}
	~Rec()
	{
		// Only these three columns own heap memory; the fixed arrays live inside the struct and go
		// with it.
		for (int c : {C_INTS, C_FLOATS, C_STRS})
			field_destroystruct(parse_Arr, &parse_Arr[c], c, &a, 0);
		int err = 1;
		// The bit array exists only when a case marked a column as specified. The loop above does
		// not cover its column, so it is released separately.
		TokenStoreFreePointer(parse_Arr, C_USED, &a, 0, &err);
	}
	// Appends texts through the single-element reader. The ASSERT inside leaves only this method,
	// not the test that called it, so a caller that depends on the contents still has to check
	// them.
	void push(int c, std::initializer_list<const char *> texts)
	{
		// The count is taken again for each text. An index equal to the count means append, so
		// pushing "0", "-3", "12" into an empty array uses the indexes 0, 1 and 2.
		for (const char *t : texts)
			ASSERT_EQ(FieldReadText(parse_Arr, c, &a, TokenFieldNumElems(parse_Arr, c, &a), t), 1) << t;
	}
	int count(int c) { return TokenFieldNumElems(parse_Arr, c, &a); }
	// Gives the one-string form of a column and expects the write to answer 1, for an empty EArray
	// too.
	std::string text(int c)
	{
		char *s = NULL;
		estrCreate(&s);
		EXPECT_EQ(TokenWriteText(parse_Arr, c, &a, &s, 0), 1);
		// The characters are copied out before the EString is destroyed; returning s itself would
		// leave the caller with freed memory.
		std::string r(s, estrLength(&s));
		estrDestroy(&s);
		return r;
	}
};

// field_writetext into an EString handle; *answer gets the result.
std::string writeField(Rec &r, int c, int showname, uint32_t flags = 0, int *answer = NULL, int level = 0)
{
	// The wrapper keeps the address of this handle and fills the EString through it, so the
	// variable has to live until the file is closed.
	char *text = NULL;
	FileWrapper *f = fileOpenEString(&text);
	int got = field_writetext(f, parse_Arr, c, &r.a, 0, showname, 0, level, flags, 0, 0, NULL, NULL);
	if (answer)
		*answer = got;
	// The wrapper is closed before the text is looked at, so the result is read only once the
	// writing is over. Closing does not release the EString, which stays with this function.
	x_fclose(f);
	// A column that writes nothing may leave the handle null, and then the result is an empty
	// string.
	std::string s(text ? text : "", estrLength(&text));
	estrDestroy(&text);
	return s;
}

// What one field_parse call did, gathered so that a test can check the result, the reported errors
// and the place where reading stopped. status begins at 1 and is 0 after a parse error, while
// answer is 0 in both cases, so errors have to be looked for in status.
struct ParseRun {
	int answer;
	int status;
	std::vector<std::string> errors;
	std::string rest; // the next token after the field ("" at the end)
};

// field_parse of column c over text (the field name already read).
ParseRun parseField(Rec &r, int c, const char *text)
{
	// The recorder is created before the tokenizer so that messages raised anywhere in this
	// function are caught instead of reaching the normal error path. They are copied into run
	// because the recorder ends with the function.
	HkAssertRecorder rec;
	Tokenizer *tok = TokenizerCreateString(text, "arr", 0);
	ParseRun run;
	run.status = 1;
	run.answer = field_parse(&r.a, &parse_Arr[c], tok, parse_Arr, c, &run.status);
	// An EArray read changes the separators so that "|" divides tokens. If it did not put them
	// back, the fields after it would be split at "|" as well.
	EXPECT_EQ(tok->separators, nullptr) << "default separators after the field";
	int err = 1;
	// Commas and line ends are skipped so that rest names the next real token: after three values
	// of "4,5,6,7" it is "7" and not the comma before it.
	const char *next = TokenizerGetToken(tok, TOKENIZER_SKIP_EOL | TOKENIZER_SKIP_COMMA, &err);
	run.rest = next ? next : "";
	for (int i = 0; i < rec.count(); i++)
		run.errors.push_back(rec.at(i).msg);
	TokenizerDestroy(tok);
	return run;
}

} // namespace

// An array of zeros is left out because a reader starting from a zeroed struct gets the same
// values back. One nonzero element brings out the whole array, since elements are found by
// position: only the middle 7 set gives "0, 7, 0". Negative zero equals zero and is left out,
// while NaN does not and is written.
TEST(ArrayText, FixedArraysAreWrittenOnlyWhenWorthIt)
{
	float nan = NAN;
	struct Case {
		const char *what;
		int column;
		// A plain function pointer keeps the table simple, but it means that the lambdas below
		// cannot capture anything.
		void (*fill)(Arr &);
		uint32_t flags;
		// Marks the column as specified before the write. The cases show that neither this nor
		// flag 0x4 alone brings out an array of zeros; it takes both.
		bool specify;
		const char *want;
	};
	// A static can be used inside a lambda without capturing it, which is how the NaN reaches the
	// fill function.
	static float sNan;
	sNan = nan;
	// clang-format off
	const Case cases[] = {
		{ "three zeros", C_FIXED, [](Arr &) {}, 0, false, "" },
		{ "a middle 7", C_FIXED, [](Arr &a) { a.fixed[1] = 7; }, 0, false, "\tFixed 0, 7, 0\r\n" },
		{ "negative last", C_FIXED, [](Arr &a) { a.fixed[2] = -1; }, 0, false, "\tFixed 0, 0, -1\r\n" },
		{ "float zeros", C_FFIXED, [](Arr &a) { a.ffixed[0] = -0.0f; }, 0, false, "" },
		{ "float NaN", C_FFIXED, [](Arr &a) { a.ffixed[2] = sNan; }, 0, false, "\tFFixed 0, 0, nan\r\n" },
		{ "float 0.5", C_FFIXED, [](Arr &a) { a.ffixed[0] = 0.5f; }, 0, false, "\tFFixed 0.5, 0, 0\r\n" },
		{ "U8", C_U8F, [](Arr &a) { a.u8f[1] = 255; }, 0, false, "\tU8F 0, 255\r\n" },
		{ "INT16", C_I16F, [](Arr &a) { a.i16f[0] = -2; }, 0, false, "\tI16F -2, 0\r\n" },
		{ "INT64", C_I64F, [](Arr &a) { a.i64f[1] = INT64_C(1) << 40; }, 0, false, "\tI64F 0, 1099511627776\r\n" },
		{ "INT64 zeros", C_I64F, [](Arr &) {}, 0, false, "" },
		{ "REQUIRED zeros", C_REQ, [](Arr &) {}, 0, false, "\tReq 0, 0\r\n" },
		{ "specified, flag 0x4", C_SPEC, [](Arr &) {}, 0x4, true, "\tSpec 0, 0\r\n" },
		{ "specified, no flag", C_SPEC, [](Arr &) {}, 0, true, "" },
		{ "flag 0x4, not specified", C_SPEC, [](Arr &) {}, 0x4, false, "" },
		{ "BOOL zeros", C_BOOLF, [](Arr &) {}, 0, false, "" },
		{ "a BOOL set", C_BOOLF, [](Arr &a) { a.boolf[1] = 1; }, 0, false, "\tBoolF 0, 1\r\n" },
	};
	// clang-format on
	for (const Case &c : cases) {
		// A fresh struct for each case keeps values and specified bits of one case from changing
		// what the next one writes.
		Rec r;
		c.fill(r.a);
		if (c.specify)
			StructSetFieldSpecified(parse_Arr, c.column, &r.a, 1);
		// The starting value is one that no case expects, so an answer that was never stored shows
		// up as a failure.
		int answer = -5;
		std::string got = writeField(r, c.column, 1, c.flags, &answer);
		EXPECT_EQ(got, c.want) << c.what;
		// The answer tells whether anything was written, so it has to agree with the text: 1 for a
		// line, 0 for an empty result.
		EXPECT_EQ(answer, *c.want ? 1 : 0) << c.what;
	}
}

// Without a name the values stand alone for a caller that builds its own line. They can't be left
// out there, because a gap would shift what follows.
TEST(ArrayText, FixedArrayWithoutNameAndIndented)
{
	Rec r;
	int answer = 0;
	EXPECT_EQ(writeField(r, C_FIXED, 0, 0, &answer), " 0, 0, 0") << "no name: always written, no line end";
	EXPECT_EQ(answer, 1);
	r.a.fixed[0] = 4;
	// The indentation is one tab more than the level, so level 2 gives three tabs.
	EXPECT_EQ(writeField(r, C_FIXED, 1, 0, NULL, 2), "\t\t\tFixed 4, 0, 0\r\n");
	// BOOL elements without a name.
	r.a.boolf[1] = 1;
	EXPECT_EQ(writeField(r, C_BOOLF, 0), " 0, 1");
}

// A rotation is stored as four floats but is one value in text. field_writetext must therefore
// hand the column to nonarray_writetext once; going through it element by element like other fixed
// arrays would write something that no longer reads as a rotation.
TEST(ArrayText, RotationsAreOneCall)
{
	Rec r;
	r.a.quat[0] = 1.0f;
	char *text = NULL;
	FileWrapper *f = fileOpenEString(&text);
	// The direct call supplies the expected text, so the test compares the two paths and does not
	// fix the number format itself.
	int direct = nonarray_writetext(f, parse_Arr, C_QUAT, &r.a, 0, 1, 0, 0, 0, 0, 0, NULL, NULL);
	x_fclose(f);
	std::string slot(text, estrLength(&text));
	estrDestroy(&text);
	int answer = -5;
	EXPECT_EQ(writeField(r, C_QUAT, 1, 0, &answer), slot);
	EXPECT_EQ(answer, direct);
	EXPECT_NE(slot.find("quat4"), std::string::npos) << slot;

	Rec back;
	// parseField wants the text after the field name, so the leading tab and "Quat" are cut off
	// and the parse starts at the "quat4" keyword.
	ParseRun run = parseField(back, C_QUAT, slot.substr(slot.find("quat4")).c_str());
	EXPECT_EQ(run.status, 1);
	// The bytes are compared, not approximate values: 1, 0, 0, 0 have exact decimal forms and must
	// survive the round trip unchanged.
	EXPECT_EQ(memcmp(back.a.quat, r.a.quat, sizeof(r.a.quat)), 0);
}

// Numbers share one line with commas between them, while strings get one named line per element.
// Both shapes read back, because reading an EArray field again appends to what is there.
TEST(ArrayText, EArraysWriteTheirElements)
{
	Rec r;
	int answer = -5;
	EXPECT_EQ(writeField(r, C_INTS, 1, 0, &answer), "") << "empty";
	EXPECT_EQ(answer, 0);
	EXPECT_EQ(writeField(r, C_STRS, 1, 0, &answer), "");
	EXPECT_EQ(answer, 0);

	// The leading zero matters: for a fixed array a zero may be implied by a missing line, but in
	// an EArray leaving it out would change the length.
	r.push(C_INTS, {"0", "-3", "12"});
	EXPECT_EQ(writeField(r, C_INTS, 1, 0, &answer), "\tInts 0, -3, 12\r\n") << "zeros are written in EArrays";
	EXPECT_EQ(answer, 1);
	EXPECT_EQ(writeField(r, C_INTS, 0), " 0, -3, 12");
	r.push(C_FLOATS, {"1.5"});
	// Floats in an EArray come out with six decimals, whereas the fixed array case above writes
	// 0.5 as plain "0.5". The two forms are separate and both are pinned by these tests.
	EXPECT_EQ(writeField(r, C_FLOATS, 1), "\tFloats 1.500000\r\n");

	// One line per text, each with the name; an empty text is written too
	// (flag 0x200 puts no element at its default).
	r.push(C_STRS, {"alpha", "two words"});
	int err = 1;
	// The count is 2 at this point, so storing at index 2 appends the empty string.
	TokenStoreSetString(parse_Arr, C_STRS, &r.a, 2, "", NULL, NULL, &err, NULL);
	ASSERT_EQ(r.count(C_STRS), 3);
	// The empty string is written as a pair of quotes; without them the line would hold a name and
	// no token to read back.
	EXPECT_EQ(writeField(r, C_STRS, 1, 0, &answer, 1), "\t\tStrs alpha\r\n\t\tStrs \"two words\"\r\n\t\tStrs \"\"\r\n");
	EXPECT_EQ(answer, 1);
	EXPECT_EQ(writeField(r, C_STRS, 0), " alpha, \"two words\", \"\"") << "no name: one line";
}

// A fixed array takes exactly as many values as it has elements and leaves the rest of the line to
// the caller, so the fourth number of "4,5,6,7" is still there afterwards. It does not read on
// into the next line: "8, 9" keeps the two values, leaves the third at 0 and reports an error.
TEST(ArrayText, FixedArraysRead)
{
	struct Case {
		const char *text;
		int32_t want[3];
		const char *rest;
		bool error;
	};
	// clang-format off
	const Case cases[] = {
		{ "1, 2, 3", {1, 2, 3}, "", false },
		{ "1 2 3 Next", {1, 2, 3}, "Next", false },
		{ "4,5,6,7", {4, 5, 6}, "7", false },
		{ "8, 9\nNext", {8, 9, 0}, "Next", true }, // a missing value is the type's error
	};
	// clang-format on
	for (const Case &c : cases) {
		Rec r;
		ParseRun run = parseField(r, C_FIXED, c.text);
		EXPECT_EQ(run.answer, 0) << c.text;
		EXPECT_EQ(memcmp(r.a.fixed, c.want, sizeof(c.want)), 0) << c.text;
		EXPECT_EQ(run.rest, c.rest) << c.text;
		EXPECT_EQ(run.status, c.error ? 0 : 1) << c.text;
		// status and the recorded messages have to agree. An error that clears status without a
		// message, or the reverse, fails here.
		EXPECT_EQ(run.errors.empty(), !c.error) << c.text;
	}
}

// A hue outside 0 to 360 is moved by whole turns and a saturation outside 0 to 1 is clamped, each
// with its own report. So -30 becomes 330, 725 becomes 725 - 720 = 5, and 1.5 becomes 1. The third
// component has no range: 9 and -4 pass unchanged.
TEST(ArrayText, HsvIsRepairedAndReported)
{
	struct Case {
		const char *text;
		float want[3];
		// The whole list is compared, so the number of reports and their order count too, hue
		// before saturation.
		std::vector<std::string> reports;
	};
	const std::string hue = "Parser error in arr, line 1: HSV hue of ";
	const std::string sat = "Parser error in arr, line 1: HSV saturation of ";
	// clang-format off
	const Case cases[] = {
		{ "-30, 1.5, 0.5", {330, 1, 0.5f}, {hue + "-30.000000 out of range (legal range 0 to 360)",
			sat + "1.500000 out of range (legal range 0 to 1)"} },
		{ "725, -0.25, 9", {5, 0, 9}, {hue + "725.000000 out of range (legal range 0 to 360)",
			sat + "-0.250000 out of range (legal range 0 to 1)"} },
		{ "360, 1, -4", {360, 1, -4}, {} }, // the edges are legal; the value is left alone
		{ "-720, 0, 0", {0, 0, 0}, {hue + "-720.000000 out of range (legal range 0 to 360)"} },
		{ "0, 2, 0", {0, 1, 0}, {sat + "2.000000 out of range (legal range 0 to 1)"} },
	};
	// clang-format on
	for (const Case &c : cases) {
		Rec r;
		ParseRun run = parseField(r, C_HSV, c.text);
		// memcmp tells -0 from +0, so the hue repaired from -720 has to end as a positive zero.
		EXPECT_EQ(memcmp(r.a.hsv, c.want, sizeof(c.want)), 0)
			<< c.text << ": " << r.a.hsv[0] << " " << r.a.hsv[1] << " " << r.a.hsv[2];
		EXPECT_EQ(run.errors, c.reports) << c.text;
		EXPECT_EQ(run.status, c.reports.empty() ? 1 : 0) << c.text;
	}

	// Far out of range: whole turns at once, and the loop ends.
	for (const char *text : {"1e20, 0, 0", "-3.5e9, 0, 0", "inf, 0, 0"}) {
		// Near 1e20 neighbouring floats are about 8.8e12 apart, so subtracting 360 leaves the
		// value as it was and a loop of single turns would never finish. Infinity stays infinite
		// under any finite subtraction and needs an answer of its own.
		Rec r;
		ParseRun run = parseField(r, C_HSV, text);
		// A NaN fails both comparisons, so this also shows that the repair of "inf" does not end
		// in NaN.
		EXPECT_TRUE(r.a.hsv[0] >= 0.0f && r.a.hsv[0] < 360.0f) << text << ": " << r.a.hsv[0];
		EXPECT_EQ(run.status, 0) << text;
	}
}

// Reading a field adds to the array and never replaces it, which lets a list be spread over
// several lines with the same name. The one-string form tested further down behaves differently
// and overwrites from the first element.
TEST(ArrayText, EArraysAppendWhatTheyRead)
{
	Rec r;
	ParseRun run = parseField(r, C_INTS, "3, 4\n");
	EXPECT_EQ(run.answer, 0);
	run = parseField(r, C_INTS, "3, 4\n");
	ASSERT_EQ(r.count(C_INTS), 4) << "the same line twice";
	EXPECT_EQ(r.text(C_INTS), "3, 4, 3, 4");

	struct Case {
		const char *text;
		const char *want;
		const char *rest;
	};
	// clang-format off
	const Case cases[] = {
		{ "1|2 | 3\nNext", "1, 2, 3", "Next" },   // "|" separates while the field is read
		{ "5,,6 7", "5, 6, 7", "" },
		{ "\nNext", "", "Next" },                  // nothing on the line
		{ "9 # note\n8", "9", "8" },
	};
	// clang-format on
	for (const Case &c : cases) {
		// Because reads append, each case needs an empty array of its own; otherwise the values of
		// earlier cases would stand in front.
		Rec e;
		run = parseField(e, C_INTS, c.text);
		EXPECT_EQ(e.text(C_INTS), c.want) << c.text;
		EXPECT_EQ(run.rest, c.rest) << c.text;
		// A line without values is no error for an EArray, unlike for a fixed array: the result is
		// just empty.
		EXPECT_EQ(run.status, 1) << c.text;
	}

	// Texts, one per token; a quoted one may hold "|".
	Rec s;
	run = parseField(s, C_STRS, "a \"b|c\" d|e\n");
	// The one-string form puts no quotes around elements, so the count is checked as well to show
	// that "b|c" stayed a single element.
	ASSERT_EQ(s.count(C_STRS), 4);
	EXPECT_EQ(s.text(C_STRS), "a, b|c, d, e");
}

// The text is cut at commas and the pieces fill the elements from the front. The answer is 1 only
// when the array got all its values, but values read before a failure stay: "1, 2" answers 0 and
// leaves 1, 2, 0. A piece of blanks stops the read, so in "7, ,8" the 8 is never reached.
TEST(ArrayText, OneStringFormOfFixedArrays)
{
	struct Case {
		const char *text;
		int answer;
		int32_t want[3];
	};
	// clang-format off
	const Case cases[] = {
		{ "1, 2, 3", 1, {1, 2, 3} },
		{ "1, 2", 0, {1, 2, 0} },          // too few pieces
		{ "1, 2, 3, 4", 1, {1, 2, 3} },    // the fourth ignored
		{ "7,,8,9", 1, {7, 8, 9} },        // consecutive commas count as one
		{ ",7,8,9,", 1, {7, 8, 9} },
		{ "7, ,8", 0, {7, 0, 0} },         // a piece of blanks
		{ "", 0, {0, 0, 0} },
		{ "x, 2, 3", 0, {0, 0, 0} },       // the slot's refusal stops the read
		{ "\t5,\t6,  7", 1, {5, 6, 7} },
	};
	// clang-format on
	for (const Case &c : cases) {
		// The struct starts zeroed, so a 0 in the expected values shows an element that was not
		// touched.
		Rec r;
		EXPECT_EQ(TokenReadText(parse_Arr, C_FIXED, &r.a, c.text), c.answer) << c.text;
		EXPECT_EQ(memcmp(r.a.fixed, c.want, sizeof(c.want)), 0) << c.text;
	}
	Rec r;
	// A null text is refused like an empty one instead of being read.
	EXPECT_EQ(TokenReadText(parse_Arr, C_FIXED, &r.a, NULL), 0);
	r.a.fixed[1] = 7;
	EXPECT_EQ(r.text(C_FIXED), "0, 7, 0");
	r.a.ffixed[0] = 0.25f;
	EXPECT_EQ(r.text(C_FFIXED), "0.25, 0, 0");
}

// The pieces overwrite the array from index 0, and surplus elements are removed only after a
// complete read. "7,8" over five elements leaves two. With "9, x, 8" the 9 is already stored when
// x is refused, so the other four stay and the answer is 0. A piece of blanks ends the read but
// still counts as complete, unlike for a fixed array.
TEST(ArrayText, OneStringFormOfEArrays)
{
	struct Case {
		const char *start; // the array before the read
		const char *text;
		// Bit 0 makes "|" a separator next to the comma. Without it "1|2" reaches the integer
		// reader whole, and that takes the leading 1.
		uint32_t flags;
		int answer;
		const char *want;
	};
	// clang-format off
	const Case cases[] = {
		{ "1, 2, 3, 4, 5", "7,8", 0, 1, "7, 8" },      // the other three released
		{ "1, 2, 3", "5", 0, 1, "5" },
		{ "", "7,,8", 0, 1, "7, 8" },
		{ "1, 2, 3", "7, ,8", 0, 1, "7" },             // a piece of blanks ends the read
		{ "", "1|2,3", 1, 1, "1, 2, 3" },
		{ "", "1|2,3", 0, 1, "1, 3" },                 // without bit 0 "1|2" is one piece, read as 1
		{ "1, 2, 3, 4, 5", "9, x, 8", 0, 0, "9, 2, 3, 4, 5" }, // an incomplete read trims nothing
		{ "1, 2", "", 0, 1, "" },
		{ "", "4, 5, 6, 7", 0, 1, "4, 5, 6, 7" },
	};
	// clang-format on
	for (const Case &c : cases) {
		Rec r;
		// With an empty start the array pointer stays null, so those cases also cover a read that
		// has to allocate the array.
		if (*c.start) {
			ASSERT_EQ(earray_readstring(c.start, &r.a, parse_Arr, C_INTS, 0), 1);
		}
		EXPECT_EQ(earray_readstring(c.text, &r.a, parse_Arr, C_INTS, c.flags), c.answer) << c.text;
		EXPECT_EQ(r.text(C_INTS), c.want) << c.text;
	}

	// Texts: surplus elements are freed (the leak check of the tracked heap
	// would name them), and the one-string form writes them back.
	Rec s;
	// Three strings are replaced by one: the first element is overwritten, and the second and
	// third must be freed when the array is cut.
	EXPECT_EQ(TokenReadText(parse_Arr, C_STRS, &s.a, "one, two, three"), 1);
	EXPECT_EQ(s.text(C_STRS), "one, two, three");
	EXPECT_EQ(TokenReadText(parse_Arr, C_STRS, &s.a, "four"), 1);
	EXPECT_EQ(s.text(C_STRS), "four");
	EXPECT_EQ(s.count(C_STRS), 1);

	Rec e;
	EXPECT_EQ(e.text(C_INTS), "") << "an empty EArray is an empty text";

	// A long list into a short array, and back to a shorter one.
	std::string list, written;
	// Builds 300 numbers from -1000 to 1093 in steps of 7. The input has two spaces after each
	// comma and the expected text one, so the comparison also shows that blanks around a piece are
	// not kept.
	for (int i = 0; i < 300; i++) {
		list += (i ? ",  " : "") + std::to_string(i * 7 - 1000);
		written += (i ? ", " : "") + std::to_string(i * 7 - 1000);
	}
	// The array grows from 2 elements to 300 and then drops back to 2, which covers reallocation
	// in the middle of a read and a large cut after it.
	EXPECT_EQ(TokenReadText(parse_Arr, C_INTS, &e.a, "1, 2"), 1);
	EXPECT_EQ(TokenReadText(parse_Arr, C_INTS, &e.a, list.c_str()), 1);
	EXPECT_EQ(e.text(C_INTS), written);
	EXPECT_EQ(TokenReadText(parse_Arr, C_INTS, &e.a, ",,, 5 ,, 6,,,"), 1);
	EXPECT_EQ(e.text(C_INTS), "5, 6");
}

// With single elements an index below the count overwrites, the count itself appends, and anything
// higher is refused, so an array can't get a gap. A fixed array has no place to append, which
// makes index 3 of three elements a failure.
TEST(ArrayText, ElementsAsText)
{
	Rec r;
	EXPECT_EQ(TokenReadText(parse_Arr, C_INTS, &r.a, "10, 20, 30"), 1);
	EXPECT_EQ(FieldReadText(parse_Arr, C_INTS, &r.a, 1, "21"), 1);
	EXPECT_EQ(FieldReadText(parse_Arr, C_INTS, &r.a, 3, "40"), 1) << "the count appends";
	EXPECT_EQ(FieldReadText(parse_Arr, C_INTS, &r.a, 9, "90"), 0) << "beyond the count";
	EXPECT_EQ(FieldReadText(parse_Arr, C_FIXED, &r.a, 3, "1"), 0) << "beyond a fixed array";
	EXPECT_EQ(FieldReadText(parse_Arr, C_FIXED, &r.a, 2, "nope"), 0);
	// The two refused reads must leave no trace; only the overwritten 21 and the appended 40 show.
	EXPECT_EQ(r.text(C_INTS), "10, 21, 30, 40");

	char *s = NULL;
	estrCreate(&s);
	EXPECT_EQ(FieldWriteText(parse_Arr, C_INTS, &r.a, 2, &s, 0), 1);
	EXPECT_STREQ(s, "30");
	// Cleared first, so that the empty string checked below can only mean that the failed write
	// added nothing.
	estrClear(&s);
	EXPECT_EQ(FieldWriteText(parse_Arr, C_STRS, &r.a, 0, &s, 0), 0) << "an absent element";
	EXPECT_STREQ(s, "");
	estrDestroy(&s);
}

namespace {

// Members of different types side by side, so that a value can be copied from one column to
// another by way of its text.
struct Conv {
	int32_t i;
	char *s;
	int32_t fixed[3];
	float ffixed[2];
	int32_t *ints;
	char **strs;
	float quat[4];
	float mat[9];
};
// clang-format off
enum { V_I = 2, V_S, V_FIXED, V_FFIXED, V_INTS, V_STRS, V_QUAT, V_MAT, V_CMD };
// The Cmd row has no member behind it: its param is a string and its offset 0 means nothing. It
// serves as the source that cannot be turned into text.
ParseTable parse_Conv[] = {
	{ "Conv", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Conv), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "I", TOK_INT_X, offsetof(Conv, i), 0, NULL, 0, NULL },
	{ "S", TOK_STRING_X | TOK_INDIRECT, offsetof(Conv, s), 0, NULL, 0, NULL },
	{ "Fixed", TOK_INT_X | TOK_FIXED_ARRAY, offsetof(Conv, fixed), 3, NULL, 0, NULL },
	{ "FFixed", TOK_F32_X | TOK_FIXED_ARRAY, offsetof(Conv, ffixed), 2, NULL, 0, NULL },
	{ "Ints", TOK_INT_X | TOK_EARRAY, offsetof(Conv, ints), 0, NULL, 0, NULL },
	{ "Strs", TOK_STRING_X | TOK_INDIRECT | TOK_EARRAY, offsetof(Conv, strs), 0, NULL, 0, NULL },
	{ "Quat", TOK_QUATPYR_X | TOK_FIXED_ARRAY, offsetof(Conv, quat), 4, NULL, 0, NULL },
	{ "Mat", TOK_MATPYR_X | TOK_FIXED_ARRAY, offsetof(Conv, mat), 9, NULL, 0, NULL },
	{ "Cmd", TOK_COMMAND, 0, (intptr_t)"do it", NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

struct ConvRec {
	Conv c;
	ConvRec()
	{
		static bool registered = false;
		if (!registered) {
			ParserSetTableInfoEx(parse_Conv, sizeof(Conv), "Conv", NULL, "textparserarrays_test.cpp", 0);
			registered = true;
		}
		memset(&c, 0, sizeof(c));
	}
	~ConvRec()
	{
		// The string and the two EArrays are the members that own heap memory; a column added to
		// Conv that allocates has to be listed here too.
		for (int col : {V_S, V_INTS, V_STRS})
			field_destroystruct(parse_Conv, &parse_Conv[col], col, &c, 0);
	}
	// The answer of the write is not checked here, unlike in Rec, so a failed write shows only as
	// unexpected text in the caller.
	std::string text(int col)
	{
		char *s = NULL;
		estrCreate(&s);
		TokenWriteText(parse_Conv, col, &c, &s, 0);
		std::string r(s, estrLength(&s));
		estrDestroy(&s);
		return r;
	}
};

} // namespace

// A copy writes the source as text and reads that text into the destination, so it works between
// types that share a text form. The answer is 0 on success and 2 on failure, and the message tells
// which half failed: writing names the source column, reading names the destination column and the
// text.
TEST(ArrayText, CopiesThroughText)
{
	ConvRec from, to;
	char *err = NULL;
	// The error text starts with a known word so that the checks can tell an untouched text from a
	// replaced one.
	estrCopy2(&err, "earlier");

	// A number becomes a text, a text a number.
	from.c.i = -42;
	EXPECT_EQ(field_stringifycopy(parse_Conv, V_I, &from.c, parse_Conv, V_S, &to.c, &err), 0);
	EXPECT_STREQ(to.c.s, "-42");
	EXPECT_STREQ(err, "earlier") << "success leaves the text";
	EXPECT_EQ(nonarray_stringifycopy(parse_Conv, V_S, &to.c, 0, parse_Conv, V_I, 0, &from.c, &err), 0);
	EXPECT_EQ(from.c.i, -42);

	// A text that does not read as a number.
	EXPECT_EQ(TokenReadText(parse_Conv, V_S, &from.c, "seven"), 1);
	// The string "seven" is written without trouble and then refused by the integer column, so the
	// message carries the text that was refused.
	EXPECT_EQ(nonarray_stringifycopy(parse_Conv, V_S, &from.c, 0, parse_Conv, V_I, 0, &to.c, &err), 2);
	EXPECT_STREQ(err, "got PARSERRESULT_ERROR while reading stringified field I from string (seven)\n")
		<< "the message replaces what the text held";
	// Without an error text the failure is still answered.
	EXPECT_EQ(nonarray_stringifycopy(parse_Conv, V_S, &from.c, 0, parse_Conv, V_I, 0, &to.c, NULL), 2);

	// A row without a text form fails on the write and reads nothing.
	to.c.ffixed[0] = 3.0f;
	EXPECT_EQ(nonarray_stringifycopy(parse_Conv, V_CMD, &from.c, 0, parse_Conv, V_FFIXED, 0, &to.c, &err), 2);
	EXPECT_STREQ(err, "got PARSERRESULT_ERROR while stringifying field Cmd\n");
	// The write failed, so nothing was read and the 3.0 set above is still there.
	EXPECT_EQ(to.c.ffixed[0], 3.0f);

	// Fixed arrays: the shorter count.
	from.c.fixed[0] = 1;
	from.c.fixed[1] = 2;
	from.c.fixed[2] = 3;
	// The source has three elements and the destination two, so only 1 and 2 are copied, and the
	// surplus 3 is not an error.
	EXPECT_EQ(field_stringifycopy(parse_Conv, V_FIXED, &from.c, parse_Conv, V_FFIXED, &to.c, &err), 0);
	EXPECT_EQ(to.text(V_FFIXED), "1, 2");

	// EArrays: the destination is emptied first.
	EXPECT_EQ(TokenReadText(parse_Conv, V_STRS, &to.c, "old, older, oldest, ancient"), 1);
	EXPECT_EQ(TokenReadText(parse_Conv, V_INTS, &from.c, "5, -6, 7"), 1);
	// The destination held four strings and the source has three numbers. "ancient" must not
	// remain behind as a fourth element.
	EXPECT_EQ(field_stringifycopy(parse_Conv, V_INTS, &from.c, parse_Conv, V_STRS, &to.c, &err), 0);
	EXPECT_EQ(to.text(V_STRS), "5, -6, 7");
	EXPECT_EQ(TokenReadText(parse_Conv, V_STRS, &from.c, "8, nine"), 1);
	EXPECT_EQ(field_stringifycopy(parse_Conv, V_STRS, &from.c, parse_Conv, V_INTS, &to.c, &err), 2);
	EXPECT_STREQ(err, "got PARSERRESULT_ERROR while reading stringified field Ints from string (nine)\n");
	// A failed array copy is not undone: the 8 was copied before "nine" was refused, and it stays.
	EXPECT_EQ(to.text(V_INTS), "8");
	estrDestroy(&err);
}

namespace {

// One column of every type with a text form, in each class it allows.
struct All {
	uint8_t u8;
	uint8_t u8f[2];
	uint8_t boolv;
	uint8_t boolf[2];
	uint8_t boolflag;
	// The members above take 1 + 2 + 1 + 2 + 1 = 7 bytes; this one makes it 8, so the int16_t
	// members start without hidden padding.
	uint8_t pad[1];
	int16_t i16;
	int16_t i16f[2];
	int32_t i;
	int32_t ifixed[3];
	int32_t *ints;
	int32_t flags;
	int32_t date;
	int32_t uns;
	int32_t stamp;
	int32_t line;
	alignas(8) int64_t i64;
	alignas(8) int64_t i64f[2];
	int64_t *i64s;
	float f;
	float ffixed[3];
	float *floats;
	float hsv[3];
	float quat[4];
	float mat[9];
	// This string is stored inside the struct, so the param of its row has to be the size of the
	// buffer, 8, terminator included.
	char buf[8];
	char *s;
	char *estr;
	const char *pooled;
	char *file;
	char **strs;
	uint32_t bits;
};

const StaticDefine kNames[] = {{DEFINE_INT, 0}, {"One", 1}, {"Two", 2}, {DEFINE_END, 0}};

// clang-format off
#define ACOL(name, type, field, param, sub, format) \
	{ name, (uint64_t)(type), (uint32_t)offsetof(All, field), (intptr_t)(param), (void *)(sub), (uint32_t)(format), NULL }
// Row numbers matter here only through kAllFirst and kAllEnd, which bound the data rows by leaving
// out two rows at either end. New columns can go anywhere between "{" and "}" without changing the
// random test.
ParseTable parse_All[] = {
	{ "All", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(All), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	ACOL("U8", TOK_U8_X, u8, 0, kNames, 0),
	ACOL("U8F", TOK_U8_X | TOK_FIXED_ARRAY, u8f, 2, NULL, 0),
	ACOL("Bool", TOK_BOOL_X, boolv, 0, NULL, 0),
	ACOL("BoolF", TOK_BOOL_X | TOK_FIXED_ARRAY, boolf, 2, NULL, 0),
	ACOL("BoolFlag", TOK_BOOLFLAG_X, boolflag, 0, NULL, 0),
	ACOL("I16", TOK_INT16_X, i16, 0, NULL, 0),
	ACOL("I16F", TOK_INT16_X | TOK_FIXED_ARRAY, i16f, 2, NULL, 0),
	ACOL("I", TOK_INT_X, i, 0, kNames, 0),
	ACOL("IFixed", TOK_INT_X | TOK_FIXED_ARRAY, ifixed, 3, NULL, 0),
	ACOL("Ints", TOK_INT_X | TOK_EARRAY, ints, 0, NULL, 0),
	ACOL("Flags", TOK_INT_X, flags, 0, kNames, TOK_FORMAT_FLAGS),
	ACOL("Date", TOK_INT_X, date, 0, NULL, TOK_FORMAT_DATESS2000),
	ACOL("Uns", TOK_INT_X, uns, 0, NULL, TOK_FORMAT_UNSIGNED),
	ACOL("Stamp", TOK_TIMESTAMP_X, stamp, 0, NULL, 0),
	ACOL("Line", TOK_LINENUM_X, line, 0, NULL, 0),
	ACOL("I64", TOK_INT64_X, i64, 0, NULL, 0),
	ACOL("I64F", TOK_INT64_X | TOK_FIXED_ARRAY, i64f, 2, NULL, 0),
	ACOL("I64s", TOK_INT64_X | TOK_EARRAY, i64s, 0, NULL, 0),
	ACOL("F", TOK_F32_X, f, 0, NULL, 0),
	ACOL("FFixed", TOK_F32_X | TOK_FIXED_ARRAY, ffixed, 3, NULL, 0),
	ACOL("Floats", TOK_F32_X | TOK_EARRAY, floats, 0, NULL, 0),
	ACOL("Hsv", TOK_F32_X | TOK_FIXED_ARRAY, hsv, 3, NULL, TOK_FORMAT_HSV),
	ACOL("Quat", TOK_QUATPYR_X | TOK_FIXED_ARRAY, quat, 4, NULL, 0),
	ACOL("Mat", TOK_MATPYR_X | TOK_FIXED_ARRAY, mat, 9, NULL, 0),
	ACOL("Buf", TOK_STRING_X, buf, 8, NULL, 0),
	ACOL("S", TOK_STRING_X | TOK_INDIRECT, s, 0, NULL, 0),
	ACOL("EStr", TOK_STRING_X | TOK_INDIRECT | TOK_ESTRING, estr, 0, NULL, 0),
	ACOL("Pooled", TOK_STRING_X | TOK_INDIRECT | TOK_POOL_STRING, pooled, 0, NULL, 0),
	ACOL("File", TOK_FILENAME_X | TOK_INDIRECT, file, 0, NULL, 0),
	ACOL("Strs", TOK_STRING_X | TOK_INDIRECT | TOK_EARRAY, strs, 0, NULL, 0),
	ACOL("Bits", TOK_BIT, bits, 0 | (5 << 16), NULL, 0),
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
#undef ACOL
// clang-format on
const int kAllFirst = 2, kAllEnd = (int)(sizeof(parse_All) / sizeof(parse_All[0])) - 2;

// Pieces an EArray read takes from text: cut at delims, empty pieces
// skipped, stopping at a piece of blanks only.
int piecesOf(const std::string &text, const char *delims)
{
	// A second, independent count of the pieces, used to predict the array length. "7,,8" gives 2,
	// as the empty piece is skipped; "7, ,8" gives 1, as the blank piece ends the count before the
	// 8.
	int n = 0;
	size_t i = 0;
	while (i < text.size()) {
		size_t e = text.find_first_of(delims, i);
		if (e == std::string::npos)
			e = text.size();
		if (e > i) {
			// Looks for the first character that is not a blank. If it lies at or after the end of
			// the piece, the piece holds only blanks.
			size_t b = text.find_first_not_of(" \t", i);
			if (b == std::string::npos || b >= e)
				break;
			n++;
		}
		i = e + 1;
	}
	return n;
}

} // namespace

// Random texts through TokenReadText and FieldReadText for every column:
// answers 1, 0 or -1 only, EArrays cut to what was read only after a
// complete read, never shorter after an incomplete one.
TEST(ArrayText, RandomTextsReadSafely)
{
	ParserSetTableInfoEx(parse_All, sizeof(All), "All", NULL, "textparserarrays_test.cpp", 0);
	static const char kAlphabet[] = "0123456789012345-+.,,,|  \tex\"#<&>/\\OneTwo";
	// The fixed seed gives the same texts on each run, so a failure can be repeated. This shift
	// generator must not start at zero, since it would then return zero for ever.
	uint32_t seed = 0x51B51Bu;
	auto next = [&seed]() {
		seed ^= seed << 13;
		seed ^= seed >> 17;
		seed ^= seed << 5;
		return seed;
	};
	HkAssertRecorder rec;
	// The struct lives through all the rounds, so reads meet arrays and strings left by earlier
	// ones and not just empty fields.
	All a;
	memset(&a, 0, sizeof(a));
	int answers[3] = {0, 0, 0};
	for (int round = 0; round < 3000; round++) {
		int c = kAllFirst + (int)(next() % (uint32_t)(kAllEnd - kAllFirst));
		std::string text;
		// About one round in fifty uses 1500 characters to go well beyond the usual lengths of up
		// to 23.
		int len = (next() % 50 == 0) ? 1500 : (int)(next() % 24);
		for (int k = 0; k < len; k++) {
			uint32_t r = next();
			// About one character in seventeen is a byte from 0x80 to 0xFF. The alphabet is used
			// without its terminator, so no zero byte gets in and c_str() shows the reader the
			// whole text.
			text += (r % 17 == 0) ? (char)(0x80 + r % 0x80) : kAlphabet[r % (sizeof(kAlphabet) - 1)];
		}
		uint64_t type = parse_All[c].type;
		bool earray = TokenIsEArrayField(type);
		int before = TokenFieldNumElems(parse_All, c, &a);
		int r;
		uint32_t flags = 0;
		int mode = (int)(next() % 3);
		if (mode == 0) {
			r = TokenReadText(parse_All, c, &a, text.c_str());
		} else if (mode == 1) {
			flags = next() & 1;
			r = field_readstring(text.c_str(), &a, parse_All, c, flags);
		} else {
			// Gives -1 to 4, which covers a negative index and, for short arrays, one beyond the
			// count.
			int index = (int)(next() % 6) - 1;
			r = FieldReadText(parse_All, c, &a, index, text.c_str());
		}
		ASSERT_TRUE(r == 1 || r == 0 || r == -1) << parse_All[c].name << " [" << text << "] gave " << r;
		// Moves the answers -1, 0 and 1 to the places 0, 1 and 2.
		answers[r + 1]++;
		// Single-element reads are left out because they don't cut the text into pieces, so
		// piecesOf says nothing about them.
		if (earray && mode != 2) {
			int after = TokenFieldNumElems(parse_All, c, &a);
			if (r == 1) {
				EXPECT_EQ(after, piecesOf(text, flags & 1 ? ",|" : ",")) << parse_All[c].name << " [" << text << "]";
			} else {
				// Growing is allowed, since pieces before the refused one may have been appended.
				// Shrinking would mean that elements were cut although the read was incomplete.
				EXPECT_GE(after, before) << parse_All[c].name << " [" << text << "]";
			}
		}
	}
	// Both lower bounds keep the run meaningful: if nearly all texts were refused, or nearly all
	// accepted, the checks above would hardly exercise the other branch.
	EXPECT_GT(answers[2], 300) << "texts that read";
	EXPECT_GT(answers[1], 300) << "texts that do not";
	for (int c = kAllFirst; c < kAllEnd; c++)
		field_destroystruct(parse_All, &parse_All[c], c, &a, 0);
	// Ordinary parse errors are expected with random text and are not counted; only raised asserts
	// fail the test.
	EXPECT_EQ(rec.countKind(HK_RAISED_ASSERT) + rec.countKind(HK_RAISED_FATAL_ASSERT), 0);
}

namespace {

// Owns a string, so releasing an element means more than dropping its memory.
struct Elem {
	int32_t id;
	char *name;
};
// The same element type held in two ways: blocks has the elements themselves in one allocation,
// ptrs holds pointers to elements allocated one by one. Cutting them takes different paths, which
// the test below compares.
struct Holder {
	Elem *blocks;
	Elem **ptrs;
};

// Every fixup event per element address during a trim.
std::vector<std::pair<void *, int>> gEvents;
// Notes the address and the event only and never looks into the element, which may be in the
// middle of being released.
int recordEvent(void *structptr, int eventType, void *extra)
{
	(void)extra;
	gEvents.push_back({structptr, eventType});
	return 1;
}

// clang-format off
ParseTable parse_Elem[] = {
	{ "Elem", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Elem), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Id", TOK_INT_X, offsetof(Elem, id), 0, NULL, 0, NULL },
	{ "Name", TOK_STRING_X | TOK_INDIRECT, offsetof(Elem, name), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_Holder[] = {
	{ "Holder", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Holder), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Blocks", TOK_STRUCT_X | TOK_EARRAY, offsetof(Holder, blocks), sizeof(Elem), parse_Elem, 0, NULL },
	{ "Ptrs", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(Holder, ptrs), sizeof(Elem), parse_Elem, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

} // namespace

// A complete read of fewer pieces releases sub-structs once each: a block
// array's through its resize, a pointer array's through their destroy.
TEST(ArrayText, SurplusSubStructsAreReleasedOnce)
{
	extern int giCurAutoRunStep;
	giCurAutoRunStep = 7;
	ParserSetTableInfoEx(parse_Elem, sizeof(Elem), "Elem", recordEvent, "textparserarrays_test.cpp", 0);
	ParserSetTableInfoEx(parse_Holder, sizeof(Holder), "Holder", NULL, "textparserarrays_test.cpp", 0);
	HkAssertRecorder rec;
	for (int c : {2, 3}) {
		Holder h = {};
		std::vector<void *> elems;
		// Column 2 is the block array, whose elements come into being with its size. Their
		// addresses are taken after the resize because growing may move the block.
		if (c == 2) {
			TokenStoreSetEArraySize(parse_Holder, c, &h, 3);
			for (int i = 0; i < 3; i++)
				elems.push_back(&h.blocks[i]);
		} else {
			for (int i = 0; i < 3; i++) {
				void *e = StructCreate(parse_Elem);
				int err = 1;
				// The holder takes over the created element here, so the test must not destroy it
				// separately.
				TokenStoreSetPointer(parse_Holder, c, &h, i, e, &err);
				elems.push_back(e);
			}
		}
		// Gives each element a string of its own, so that the release has something to free
		// besides the element.
		for (void *e : elems) {
			int err = 1;
			TokenStoreSetString(parse_Elem, 3, e, 0, "owned text", NULL, NULL, &err, NULL);
		}
		ASSERT_EQ(TokenFieldNumElems(parse_Holder, c, &h), 3);
		// Forgets the events sent while the elements were created; what is recorded from here on
		// belongs to the cut.
		gEvents.clear();
		EXPECT_EQ(earray_readstring("", &h, parse_Holder, c, 0), 1) << "no pieces: a complete read of none";
		EXPECT_EQ(TokenFieldNumElems(parse_Holder, c, &h), 0);
		// Counts pairs of equal events for one address; different events for the same element are
		// fine. The addresses are only compared, as the elements themselves are gone by now.
		for (void *e : elems) {
			int seen = 0;
			for (size_t i = 0; i < gEvents.size(); i++)
				for (size_t j = i + 1; j < gEvents.size(); j++)
					if (gEvents[i] == gEvents[j] && gEvents[i].first == e)
						seen++;
			EXPECT_EQ(seen, 0) << parse_Holder[c].name << ": an event sent twice to one element";
		}
		// Without this check the duplicate count would also pass if no event had been sent at all.
		EXPECT_FALSE(gEvents.empty()) << parse_Holder[c].name;
		field_destroystruct(parse_Holder, &parse_Holder[c], c, &h, 0);
	}
	EXPECT_EQ(rec.countKind(HK_RAISED_ASSERT), 0);
}

namespace {

// The columns of the kinds that read their own text (sub-structs, calls,
// MultiVals, references) for the random run.
struct Others {
	Elem embedded;
	Elem *optional;
	Elem *blocks;
	Elem **ptrs;
	StructFunctionCall **calls;
	MultiVal mv;
	MultiVal *mvs;
	void *ref;
};
const char kArrDict[] = "ArrWeapons";
// The dictionary needs only distinct addresses to refer to, so plain integers do.
int gAxe, gBow;

// clang-format off
#define OCOL(name, type, field, param, sub) \
	{ name, (uint64_t)(type), (uint32_t)offsetof(Others, field), (intptr_t)(param), (void *)(sub), 0, NULL }
// The Ref row carries the dictionary name where the struct rows carry their sub-table, so it must
// be the same name that the test registers.
ParseTable parse_Others[] = {
	{ "Others", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Others), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	OCOL("Embedded", TOK_STRUCT_X, embedded, sizeof(Elem), parse_Elem),
	OCOL("Optional", TOK_STRUCT_X | TOK_INDIRECT, optional, sizeof(Elem), parse_Elem),
	OCOL("Blocks", TOK_STRUCT_X | TOK_EARRAY, blocks, sizeof(Elem), parse_Elem),
	OCOL("Ptrs", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, ptrs, sizeof(Elem), parse_Elem),
	OCOL("Calls", TOK_FUNCTIONCALL_X | TOK_INDIRECT | TOK_EARRAY, calls, 0, NULL),
	OCOL("Mv", TOK_MULTIVAL_X, mv, 0, NULL),
	OCOL("Mvs", TOK_MULTIVAL_X | TOK_EARRAY, mvs, 0, NULL),
	OCOL("Ref", TOK_REFERENCE_X | TOK_INDIRECT, ref, 0, kArrDict),
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
#undef OCOL
// clang-format on
const int kOthersEnd = (int)(sizeof(parse_Others) / sizeof(parse_Others[0])) - 2;

} // namespace

// The same run over the kinds that read their own text: whatever their
// slots answer (today most have none), the array forms keep to 1, 0, -1
// and cut only after a complete read.
TEST(ArrayText, RandomTextsIntoStructsCallsAndReferences)
{
	// The reference system is set up as before start-up step 0 (no process
	// type yet), the structs as after the steps.
	extern int giCurAutoRunStep;
	giCurAutoRunStep = 0;
	gTextParserRefSystemThread = GetCurrentThreadId();
	RefSystem_RegisterDictionary(kArrDict, 0, NULL, 0, 0, NULL, __FILE__, __LINE__);
	RefSystem_AddReferentWithReason(kArrDict, "Axe", &gAxe, "test");
	RefSystem_AddReferentWithReason(kArrDict, "Bow", &gBow, "test");
	giCurAutoRunStep = 7;
	ParserSetTableInfoEx(parse_Elem, sizeof(Elem), "Elem", recordEvent, "textparserarrays_test.cpp", 0);
	ParserSetTableInfoEx(parse_Others, sizeof(Others), "Others", NULL, "textparserarrays_test.cpp", 0);
	// Whole fragments instead of single characters, so that valid forms come up often, mixed with
	// separators and with unbalanced braces, parentheses and quotes.
	static const char *const kPieces[] = {"Axe", "Bow", "Id 3", "{ Id 4 }", "f(1, 2)", ",", "|", " ", "\"", "<&x&>",
		"7", "-", "{", "}", "(", ")", "Name \"n\"", "\t", "#"};
	uint32_t seed = 0x0BADC0DEu;
	auto next = [&seed]() {
		seed ^= seed << 13;
		seed ^= seed >> 17;
		seed ^= seed << 5;
		return seed;
	};
	HkAssertRecorder rec;
	Others o;
	memset(&o, 0, sizeof(o));
	StructInit(parse_Others, &o);
	for (int round = 0; round < 1500; round++) {
		int c = 2 + (int)(next() % (uint32_t)(kOthersEnd - 2));
		std::string text;
		for (int k = (int)(next() % 8); k > 0; k--)
			text += kPieces[next() % (sizeof(kPieces) / sizeof(kPieces[0]))];
		// Now and then give the arrays elements to cut.
		if (next() % 4 == 0 && TokenIsEArrayField(parse_Others[c].type) &&
			TokenStoreEarrayIsBlockArray(parse_Others[c].type))
			TokenStoreSetEArraySize(parse_Others, c, &o, (int)(next() % 4));
		bool earray = TokenIsEArrayField(parse_Others[c].type);
		// Taken after the random resize above; otherwise a smaller size set on purpose would look
		// like a cut made by the read.
		int before = TokenFieldNumElems(parse_Others, c, &o);
		uint32_t flags = next() & 1;
		int r = (next() & 1) ? field_readstring(text.c_str(), &o, parse_Others, c, flags)
							 : FieldReadText(parse_Others, c, &o, (int)(next() % 3), text.c_str());
		ASSERT_TRUE(r == 1 || r == 0 || r == -1) << parse_Others[c].name << " [" << text << "] gave " << r;
		int after = TokenFieldNumElems(parse_Others, c, &o);
		// Both kinds of read are covered: neither may shorten the array when it does not answer 1.
		if (earray && r != 1) {
			EXPECT_GE(after, before) << parse_Others[c].name << " [" << text << "]";
		}
	}
	StructDeInitVoid(parse_Others, &o);
	// Only fatal asserts fail this test; unlike in the run over the plain values, ordinary ones
	// are not checked.
	EXPECT_EQ(rec.countKind(HK_RAISED_FATAL_ASSERT), 0);
}

namespace {
struct NoParse {
	int32_t *values;
};
// clang-format off
ParseTable parse_NoParse[] = {
	{ "NoParse", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(NoParse), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Values", TOK_COMMAND | TOK_EARRAY, offsetof(NoParse, values), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on
} // namespace

// An EArray of a type whose parse takes no token ends at once instead of
// seeing the same token for ever.
TEST(ArrayText, EArrayReadEndsWhenTheSlotTakesNothing)
{
	ParserSetTableInfoEx(parse_NoParse, sizeof(NoParse), "NoParse", NULL, "textparserarrays_test.cpp", 0);
	NoParse n = {NULL};
	Tokenizer *tok = TokenizerCreateString("1 2 3\nNext", "noparse", 0);
	int status = 1;
	EXPECT_EQ(field_parse(&n, &parse_NoParse[2], tok, parse_NoParse, 2, &status), 0);
	// The separators have to be restored on this early way out too, not only after a normal end of
	// the line.
	EXPECT_EQ(tok->separators, nullptr);
	int err = 1;
	const char *next = TokenizerGetToken(tok, TOKENIZER_SKIP_EOL, &err);
	// The loop gave up without consuming anything, so the first token is still the next one.
	EXPECT_STREQ(next, "1") << "the token stays for the caller";
	TokenizerDestroy(tok);
}

// The field forms of a single column are the slot's, element 0.
TEST(ArrayText, SingleFieldsGoToTheSlot)
{
	// One struct serves all the cases on purpose: the refused "x" must leave the -7 from the case
	// before it.
	ConvRec r;
	struct Case {
		int column;
		const char *text;
		int answer;
		const char *written; // TokenWriteText afterwards
	};
	// clang-format off
	const Case cases[] = {
		{ V_I, "42", 1, "42" },
		{ V_I, " -7, 8", 1, "-7" },   // a single field reads the text whole, as its slot does
		{ V_I, "x", 0, "-7" },
		{ V_S, "a, b", 1, "a, b" },
		{ V_S, "", 1, "" },
	};
	// clang-format on
	for (const Case &c : cases) {
		EXPECT_EQ(field_readstring(c.text, &r.c, parse_Conv, c.column, 0), c.answer) << c.text;
		EXPECT_EQ(r.text(c.column), c.written) << c.text;
	}

	char *text = NULL;
	FileWrapper *f = fileOpenEString(&text);
	r.c.i = 5;
	// The 3 stands where other calls pass 0. A single column has just one value, so the output is
	// the same.
	EXPECT_EQ(field_writetext(f, parse_Conv, V_I, &r.c, 3, 1, 0, 0, 0, 0, 0, NULL, NULL), 1);
	x_fclose(f);
	EXPECT_STREQ(text, "\tI 5\r\n");
	estrDestroy(&text);

	Tokenizer *tok = TokenizerCreateString("9 Next", "single", 0);
	int status = 1;
	EXPECT_EQ(field_parse(&r.c, &parse_Conv[V_I], tok, parse_Conv, V_I, &status), 0);
	EXPECT_EQ(r.c.i, 9);
	EXPECT_EQ(status, 1);
	TokenizerDestroy(tok);
}

namespace {

// Arrays of values: each element in its own text form, commas between.
struct MvArr {
	// The table has no "{" row, so the two members are columns 1 and 2 and the text read back at
	// the end needs no braces.
	MultiVal fixed[2];
	MultiVal *list;
};
// clang-format off
ParseTable parse_MvArr[] = {
	{ "MvArr", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(MvArr), 0, NULL, 0, NULL },
	{ "Fixed", TOK_MULTIVAL_X | TOK_FIXED_ARRAY | TOK_REQUIRED, offsetof(MvArr, fixed), 2, NULL, 0, NULL },
	{ "List", TOK_MULTIVAL_X | TOK_EARRAY, offsetof(MvArr, list), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

} // namespace

// A value array writes every element (NON ones too, keeping the places), the
// name and line end only when names are shown; the line reads back.
TEST(ArrayText, ValueArraysWriteEveryElement)
{
	ParserSetTableInfoEx(parse_MvArr, sizeof(MvArr), "MvArr", NULL, "textparserarrays_test.cpp", 0);
	MvArr m;
	// A zeroed value has no type and is written as NON, which is why only the first fixed element
	// needs setting.
	memset(&m, 0, sizeof(m));
	MultiValSetInt(&m.fixed[0], 4);
	TokenStoreSetEArraySize(parse_MvArr, 2, &m, 2);
	ASSERT_EQ(TokenFieldNumElems(parse_MvArr, 2, &m), 2);
	struct Case {
		int column;
		int showname;
		const char *text;
	};
	const Case cases[] = {
		{1, 1, "\tFixed INT 4 , NON \r\n"},
		{1, 0, " INT 4 , NON "},
		{2, 1, "\tList NON , NON \r\n"},
		{2, 0, " NON , NON "},
	};
	for (const Case &c : cases) {
		char *text = NULL;
		FileWrapper *f = fileOpenEString(&text);
		int got = field_writetext(f, parse_MvArr, c.column, &m, 0, c.showname, 0, 0, 0, 0, 0, NULL, NULL);
		x_fclose(f);
		EXPECT_EQ(got, 1) << parse_MvArr[c.column].name << " showname " << c.showname;
		EXPECT_EQ(std::string(text ? text : "", estrLength(&text)), c.text) << parse_MvArr[c.column].name;
		estrDestroy(&text);
	}
	MvArr *back = (MvArr *)StructCreate(parse_MvArr);
	EXPECT_EQ(ParserReadText("Fixed INT 4 , NON\nList NON , STR x , INT 2\n", parse_MvArr, back, 0, "mv",
				  __FUNCTION__, __LINE__),
		1);
	EXPECT_EQ(back->fixed[0].intval, 4);
	EXPECT_EQ(MULTI_KIND(back->fixed[1].type), (uint32_t)MULTI_NONE);
	// The list was written with two elements but the text read here has three, so the count comes
	// from the text.
	ASSERT_EQ(TokenFieldNumElems(parse_MvArr, 2, back), 3);
	EXPECT_EQ(MULTI_KIND(back->list[1].type), (uint32_t)MULTI_STRING);
	EXPECT_EQ(back->list[2].intval, 2);
	StructDestroy(parse_MvArr, back);
	// Emptying the list releases its elements; the call after it releases the array itself. m
	// lives on the stack, so nothing else would do this.
	TokenStoreSetEArraySize(parse_MvArr, 2, &m, 0);
	field_destroystruct(parse_MvArr, &parse_MvArr[2], 2, &m, 0);
	MultiValClear(&m.fixed[0]);
}
