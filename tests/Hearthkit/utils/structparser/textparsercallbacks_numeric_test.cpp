// The numeric field types through their token-table slots: parse results
// and messages, text at and off the default, one-value texts, comparisons,
// interpolation and dynamic operations, layout, and the null differences
// against writehdiff.
#include "hk_test.h"

#include <math.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include <windows.h>

#include "MultiVal.h"
#include "crypt.h"
#include "earray.h"
#include "estring.h"
#include "file.h"
#include "filewrapper.h"
#include "hk_asserthook.h"
#include "parsetableinfo.h"
#include "structdiff.h"
#include "structtokenizer.h"
#include "textparser.h"
#include "textparsercallbacks.h"
#include "textparsercallbacks_helpers.h"
#include "textparserload.h"
#include "textparseroutput.h"
#include "timing.h"
#include "sock.h"
#include "tokenstore.h"
#include "utils_opt.h"

namespace {

// The test framework calls SetUp once, after main has started and before the first test body. The
// earray calls made by the tests therefore find the array system already initialised.
struct ParserEnv : testing::Environment {
	void SetUp() override { Earray_InitSystem(); }
};
// The variable exists so that the registration runs during static initialisation, before the tests
// start. The framework takes ownership of the environment object, so it must not be deleted here.
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new ParserEnv);

// The values 1, 2 and 4 are separate bits, so the table serves as a flag set and as an enum. 7 is
// the three bits together, and its name holds a blank, which the null-difference tests use to
// reach the assert on enum names.
const StaticDefine kColours[] = {{DEFINE_INT, 0}, {"Red", 1}, {"Green", 2}, {"Blue", 4}, {"Dark Blue", 7},
	{DEFINE_END, 0}};

// One column of each kind the tests use.
struct Num {
	uint8_t u8;
	uint8_t u8Flags;
	uint8_t u8Enum;
	uint8_t pad;
	int16_t i16;
	int16_t i16Flags;
	int32_t i;
	int32_t iDef;
	int32_t ip;
	int32_t date;
	int32_t uns;
	int32_t pct;
	int32_t kb;
	int32_t flags;
	int32_t colour;
	int32_t enumd;
	int32_t req;
	int32_t rfc;
	int32_t friendly;
	int32_t friendly2000;
	// alignas(8) pins the offset to a multiple of 8, whatever alignment the target gives int64_t
	// by itself.
	alignas(8) int64_t i64;
	alignas(8) int64_t i64Flags;
	float f;
	float fHalf;
	float fFive;
	float fPct;
	float fExact;
	float fRound;
	// The column for this word covers bits 4 to 6. A test that sets the field directly has to
	// shift: the value 5 is stored as 5 << 4, or 0x50.
	uint32_t bits;
	uint32_t bitsSpecial;
	int32_t fixed[3];
	float ffixed[2];
	// A heap array, NULL while empty. A test that puts elements in has to free them with
	// ea32Destroy, because the struct itself has no destructor.
	int32_t *earr;
	uint8_t u8fixed[2];
	int16_t i16fixed[2];
};

// Fills one table row in the order of its members, taking the offset from Num. What param means
// depends on the row: a default value for plain fields, the element count for fixed arrays, and
// the first bit and width for bit runs.
#define COL(name, type, field, param, sub, format, fs) \
	{ \
		name, (uint64_t)(type), (uint32_t)offsetof(Num, field), (intptr_t)(param), (void *)(sub), (uint32_t)(format), \
			fs \
	}

// Gives the float itself; registerNum passes it through floatBits to get the bit pattern.
float halfBits() { return 0.5f; }
intptr_t floatBits(float f)
{
	int32_t v;
	memcpy(&v, &f, 4);
	return v;
}

// clang-format off
enum {
	// These are direct indexes into parse_Num, so the order here must match the order of the rows.
	// Counting starts at 2 because rows 0 and 1 are the info row and the opening brace. A new
	// column has to be added at the same place in both lists.
	C_U8 = 2, C_U8FLAGS, C_U8ENUM, C_I16, C_I16FLAGS, C_I, C_IDEF, C_IP, C_DATE, C_UNS, C_PCT, C_KB, C_FLAGS, C_COLOUR,
	C_ENUM, C_REQ, C_RFC, C_FRIENDLY, C_FRIENDLY2000, C_I64, C_I64FLAGS, C_F, C_FHALF, C_FFIVE, C_FPCT, C_FEXACT,
	C_FROUND, C_BITS, C_BITSSPECIAL, C_FIXED, C_FFIXED, C_EARR, C_U8FIXED, C_I16FIXED,
};
// Bit rows pack param as first bit | (width << 16), so 4 | (3 << 16) is three bits starting at bit
// 4. With param taken by the layout, BitsSpecial gives its default of 9 in the format string.
// Float rows accept two forms of default: 5 is read as 5.0, while 0x3F000000 is read as the bits
// of 0.5.
ParseTable parse_Num[] = {
	{ "Num", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Num), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	COL("U8", TOK_U8_X, u8, 7, NULL, 0, NULL),
	COL("U8Flags", TOK_U8_X, u8Flags, 0, kColours, TOK_FORMAT_FLAGS, NULL),
	COL("U8Enum", TOK_U8_X, u8Enum, 0, kColours, 0, NULL),
	COL("I16", TOK_INT16_X, i16, -3, NULL, 0, NULL),
	COL("I16Flags", TOK_INT16_X, i16Flags, 0, NULL, TOK_FORMAT_FLAGS, NULL),
	COL("I", TOK_INT_X, i, 0, NULL, 0, NULL),
	COL("IDef", TOK_INT_X, iDef, 5, NULL, 0, NULL),
	COL("Ip", TOK_INT_X, ip, 0, NULL, TOK_FORMAT_IP, NULL),
	COL("Date", TOK_INT_X, date, 0, NULL, TOK_FORMAT_DATESS2000, NULL),
	COL("Uns", TOK_INT_X, uns, 0, NULL, TOK_FORMAT_UNSIGNED, NULL),
	COL("Pct", TOK_INT_X, pct, 0, NULL, TOK_FORMAT_PERCENT, NULL),
	COL("Kb", TOK_INT_X, kb, 0, NULL, TOK_FORMAT_KBYTES, NULL),
	COL("Flags", TOK_INT_X, flags, 0, kColours, TOK_FORMAT_FLAGS, NULL),
	COL("Colour", TOK_INT_X, colour, 0, NULL, TOK_FORMAT_COLOR, NULL),
	COL("Enum", TOK_INT_X, enumd, 0, kColours, 0, NULL),
	COL("Req", TOK_INT_X | TOK_REQUIRED, req, 0, NULL, 0, NULL),
	COL("Rfc", TOK_INT_X, rfc, 0, NULL, 0, "JSON_SECS_TO_RFC822 = 1"),
	COL("Friendly", TOK_INT_X, friendly, 0, NULL, TOK_FORMAT_FRIENDLYDATE, NULL),
	COL("Friendly2000", TOK_INT_X, friendly2000, 0, NULL, TOK_FORMAT_FRIENDLYSS2000, NULL),
	COL("I64", TOK_INT64_X, i64, -2, NULL, 0, NULL),
	COL("I64Flags", TOK_INT64_X, i64Flags, 0, kColours, TOK_FORMAT_FLAGS, NULL),
	COL("F", TOK_F32_X, f, 0, NULL, 0, NULL),
	COL("FHalf", TOK_F32_X, fHalf, 0x3F000000, NULL, 0, NULL),
	COL("FFive", TOK_F32_X, fFive, 5, NULL, 0, NULL),
	COL("FPct", TOK_F32_X, fPct, 0, NULL, TOK_FORMAT_PERCENT, NULL),
	COL("FExact", TOK_F32_X, fExact, 0, NULL, 0, "HIGH_PREC_FLOAT = 1"),
	COL("FRound", TOK_F32_X | TOK_PRECISION(FLOAT_HUNDREDTHS), fRound, 0, NULL, 0, NULL),
	COL("Bits", TOK_BIT, bits, 4 | (3 << 16), NULL, 0, NULL),
	COL("BitsSpecial", TOK_BIT | TOK_SPECIAL_DEFAULT, bitsSpecial, 0 | (32 << 16), NULL, 0, "SPECIAL_DEFAULT = \"9\""),
	COL("Fixed", TOK_INT_X | TOK_FIXED_ARRAY, fixed, 3, NULL, 0, NULL),
	COL("FFixed", TOK_F32_X | TOK_FIXED_ARRAY, ffixed, 2, NULL, 0, NULL),
	COL("EArr", TOK_INT_X | TOK_EARRAY, earr, 0, NULL, 0, NULL),
	COL("U8Fixed", TOK_U8_X | TOK_FIXED_ARRAY, u8fixed, 2, NULL, 0, NULL),
	COL("I16Fixed", TOK_INT16_X | TOK_FIXED_ARRAY, i16fixed, 2, NULL, 0, NULL),
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

void registerNum()
{
	// Each test that uses parse_Num calls this function first, so a test can run alone or in a
	// different order. The flag keeps the table from being registered a second time.
	static bool done = false;
	if (!done) {
		// Gives 0x3F000000 for 0.5f. The param is set before the table is registered, so
		// registration sees the final row.
		parse_Num[C_FHALF].param = floatBits(halfBits());
		ParserSetTableInfoEx(parse_Num, sizeof(Num), "Num", NULL, "numeric_test.h", 0);
		done = true;
	}
}

// Writes through an EString handle.
struct Out {
	// The file handle writes through the address of this member, so an Out must stay where it was
	// built and must not be copied. A copy would also close the handle and destroy the string
	// twice.
	char *text = NULL;
	FileWrapper *f = NULL;
	Out() { f = fileOpenEString(&text); }
	// The handle is closed first because it still refers to the string that the next step
	// destroys.
	~Out()
	{
		x_fclose(f);
		estrDestroy(&text);
	}
	// Returns what has been written since the last call and empties the string, leaving the handle
	// open. One Out can therefore capture several writes in a row, as the used-field test does.
	std::string take()
	{
		std::string s(text ? text : "", estrLength(&text));
		estrClear(&text);
		return s;
	}
};

struct Parsed {
	// Starts at 1, and the parse step sets it to 0 when it reports an error.
	int status;
	std::string error;
	std::string rest; // the next token after the parse ("" at the end)
};

// Runs column c's parse over text (the field name already read).
Parsed parseInto(Num *n, int c, const char *text)
{
	// Must be in place before the tokenizer runs, so that parse errors are recorded here and their
	// text can be compared.
	HkAssertRecorder rec;
	Tokenizer *tok = TokenizerCreateString(text, "m", 0);
	// With the defines set, a text such as "Blue" reaches an integer field as 4.
	TokenizerSetDefines(tok, kColours);
	Parsed p;
	p.status = 1;
	// The slot is expected to return 0 for good and bad input alike; whether the text was accepted
	// shows in p.status.
	EXPECT_EQ(TYPE_INFO(parse_Num[c].type).parse(tok, parse_Num, &parse_Num[c], c, n, 0, &p.status), 0);
	int err = 1;
	// Reading one more token shows how much the field consumed. Line ends and commas are skipped
	// so that a token on the next line is seen too: "256\nnext" leaves "next".
	const char *next = TokenizerGetToken(tok, TOKENIZER_SKIP_EOL | TOKENIZER_SKIP_COMMA, &err);
	// The token is copied into a std::string here, before the tokenizer is destroyed.
	p.rest = next ? next : "";
	p.error = rec.errors() ? rec.last().msg : "";
	TokenizerDestroy(tok);
	return p;
}

// Goes through the column's writetext slot at level 0. With showname set the result is a whole
// line such as "\tI 9\r\n"; without it, the value after one blank, such as " 9".
std::string writeText(Num *n, int c, int showname, uint32_t flags = 0, int index = 0)
{
	Out out;
	TYPE_INFO(parse_Num[c].type).writetext(out.f, parse_Num, c, n, index, showname, 0, 0, flags, 0, 0, NULL, NULL);
	return out.take();
}

// Gives the bare value text, with no name, leading blank or line end. The tests use flag 0x40 for
// unsigned output and flag 0x1 for pretty print.
std::string writeString(Num *n, int c, uint32_t flags = 0)
{
	char *s = NULL;
	EXPECT_EQ(TYPE_INFO(parse_Num[c].type).writestring(parse_Num, c, n, 0, &s, flags, 0, 0, __FILE__, __LINE__), 1);
	std::string r(s ? s : "");
	estrDestroy(&s);
	return r;
}

// The old struct is passed as NULL, and the tests rely on a line coming back whatever the value
// is. That makes the result a reference for nulldiff.
std::string hdiff(Num *n, int c, uint32_t flags = 0, int index = 0)
{
	char *s = NULL;
	TYPE_INFO(parse_Num[c].type).writehdiff(&s, parse_Num, c, NULL, n, index, ".p", 0, 0, flags, __FILE__, __LINE__);
	std::string r(s ? s : "");
	estrDestroy(&s);
	return r;
}

// Like hdiff, but through the slot that leaves out a value equal to the one an empty struct would
// have. The slot's return value goes to written when the caller asks for it: 1 for a line, 0 for
// nothing.
std::string nulldiff(Num *n, int c, uint32_t flags = 0, int index = 0, int *written = NULL)
{
	char *s = NULL;
	int w = TYPE_INFO(parse_Num[c].type)
				.textdiffwithnull(&s, parse_Num, c, n, index, ".p", 2, 0, 0, flags, __FILE__, __LINE__);
	if (written)
		*written = w;
	std::string r(s ? s : "");
	estrDestroy(&s);
	return r;
}

// Builds the struct with the table's defaults in place, for example u8 = 7 and i16 = -3. Tests
// that want plain zeros use memset instead.
void initNum(Num *n)
{
	// Clearing first gives the padding and the earray pointer known contents before the column
	// defaults are stored.
	memset(n, 0, sizeof(*n));
	// Stops at the closing brace row or at the terminator, whichever comes first, so new columns
	// are picked up without a change here.
	for (int c = C_U8; !ParseTableRowIsTerminator(&parse_Num[c]) && TOK_GET_TYPE(parse_Num[c].type) != TOK_END; c++)
		nonarray_initstruct(parse_Num, c, n, 0);
}

} // namespace

// Checks four things for each text: the stored value, the status, the message and the token left
// over. A failed parse still stores something: "256" leaves 0 in a U8, and "12x" leaves the 12
// read before the bad letter. Flag fields gather the tokens of the line, so "1 2 Blue" gives 1 | 2
// | 4 = 7.
TEST(NumericTypes, ParseResultsValuesAndMessages)
{
	registerNum();
	// clang-format off
	struct { int c; const char *text; int64_t value; const char *error; const char *rest; } cases[] = {
		{ C_U8, "256\nnext", 0, "U8 parameter exceeds 0..255", "next" },
		{ C_U8, "0xFF", 255, "", "" },
		{ C_U8, "-1", 0, "U8 parameter exceeds 0..255", "" },
		{ C_U8, "Blue", 4, "", "" },                       // a define name comes as its integer
		{ C_U8, "12x", 12, "Got 12x, expected integer value", "" },
		{ C_U8FLAGS, "1 2 Blue", 7, "", "" },
		{ C_U8FLAGS, "1 256", 0, "U8 FLAGS parameter exceeds 255", "" },
		{ C_I16, "70000", 4464, "", "" },                  // the low 16 bits, no message
		{ C_I16, "-32768", -32768, "", "" },
		{ C_I16FLAGS, "65535", -1, "", "" },
		{ C_I16FLAGS, "65536", 0, "U16 FLAGS parameter exceeds 65536", "" },
		{ C_I, "-2147483648", INT32_MIN, "", "" },
		{ C_I, "4294967295", -1, "", "" },
		{ C_I, "0x7fffffff", INT32_MAX, "", "" },
		{ C_IP, "127.0.0.1", 0x0100007F, "", "" },
		{ C_IP, "0.0.0.0", 0, "", "" },
		{ C_IP, "nope!", 0, "Got nope!, expected IP String in the form of x.x.x.x", "" },
		{ C_DATE, "2010-01-01 12:00:00 after", 315662400, "", "after" },
		{ C_DATE, "2000-01-01 00:00:00", 0, "", "" },      // the first second of 2000 reads back
		{ C_DATE, "yesterday noon", 0, "Got yesterday, expected date value\n", "noon" },
		{ C_DATE, "1999-12-31 23:59:59", 0, "Got 1999-12-31, expected date value\n", "23:59:59" },
		{ C_FLAGS, "Red 4 8", 13, "", "" },
		{ C_I64, "9223372036854775807", INT64_MAX, "", "" },
		{ C_I64, "Green", 2, "", "" },
		{ C_I64, "1e3", 1, "Got 1e3, expected integer value", "" },
		{ C_I64FLAGS, "Red Blue", 5, "", "" },
		{ C_BITS, "13", 5, "", "" },                       // the run keeps its 3 bits
		{ C_BITSSPECIAL, "0xFFFFFFFF", 0xFFFFFFFF, "", "" },
	};
	// clang-format on
	int keep = sockSetKeepLocalhost(1); // loopback texts stay loopback
	for (const auto &c : cases) {
		Num n;
		// With a fill of 0x5A, a parse that stored nothing would leave a non-zero value. An
		// expected 0 therefore shows that the 0 was really written.
		memset(&n, 0x5A, sizeof(n));
		n.bits = 0;
		Parsed p = parseInto(&n, c.c, c.text);
		int st = 1;
		// Bit runs come back unsigned, so 0xFFFFFFFF stays 4294967295. The 16-bit fields come back
		// signed, which is why "65535" in I16Flags is expected as -1.
		int64_t got = c.c == C_BITS || c.c == C_BITSSPECIAL      ? (int64_t)TokenStoreGetBit(parse_Num, c.c, &n)
			: TYPE_INFO(parse_Num[c.c].type).type == TOK_INT64_X ? TokenStoreGetInt64(parse_Num, c.c, &n, 0, &st)
																 : TokenStoreGetIntAuto(parse_Num, c.c, &n, 0, &st);
		EXPECT_EQ(got, c.value) << c.text;
		// The expected message decides the status as well: an empty message means the status stays
		// 1, anything else means it fell to 0.
		EXPECT_EQ(p.status, c.error[0] ? 0 : 1) << c.text;
		EXPECT_EQ(p.error, c.error[0] ? std::string("Parser error in m, line 1: ") + c.error : "") << c.text;
		EXPECT_EQ(p.rest, c.rest) << c.text;
	}
	// Puts back the setting that the first call returned, so later tests are not affected by this
	// one.
	sockSetKeepLocalhost(keep);
	{
		// The bit run leaves the other bits of its word alone.
		Num n;
		memset(&n, 0, sizeof(n));
		n.bits = 0x80000001u;
		parseInto(&n, C_BITS, "7");
		// 7 shifted to bit 4 is 0x70. Added to the untouched bits 31 and 0, that makes 0x80000071.
		EXPECT_EQ(n.bits, 0x80000071u);
	}
	{
		// Floats: one token, no define integers.
		Num n;
		memset(&n, 0, sizeof(n));
		Parsed p = parseInto(&n, C_F, "1.25");
		EXPECT_EQ(n.f, 1.25f);
		EXPECT_EQ(p.status, 1);
		p = parseInto(&n, C_F, "Red");
		EXPECT_EQ(n.f, 1.0f); // a plain token: the define's value text
		EXPECT_EQ(p.error, "");
		// FRound has a precision of hundredths, and 0.004 would be 0 if it were applied at this
		// point. It takes part in comparisons and checksums instead.
		p = parseInto(&n, C_FROUND, "0.004");
		EXPECT_EQ(n.fRound, 0.004f); // no rounding when reading text
		// The line ends before a value appears, so the field reports it missing and does not take
		// "next" from the following line.
		p = parseInto(&n, C_U8, "\nnext");
		EXPECT_EQ(p.error, "Parser error in m, line 1: Missing parameter value");
	}
}

// At its default a field with a name writes nothing, while the same field without a name still
// writes its value, since an array element or a positional value cannot be left out. The cases
// cover both forms from one starting struct.
TEST(NumericTypes, TextAtAndOffTheDefault)
{
	registerNum();
	Num n;
	initNum(&n);
	// These checks fix the starting values that the table below depends on. A row whose setter
	// does nothing expects exactly these numbers.
	EXPECT_EQ(n.u8, 7);
	EXPECT_EQ(n.i16, -3);
	EXPECT_EQ(n.iDef, 5);
	EXPECT_EQ(n.i64, -2);
	EXPECT_EQ(n.fHalf, 0.5f);
	EXPECT_EQ(n.fFive, 5.0f);
	EXPECT_EQ(n.bitsSpecial, 9u);
	// clang-format off
	struct { int c; void (*set)(Num *); const char *named; const char *bare; } cases[] = {
		{ C_IDEF, [](Num *) {}, "", " 5" },
		{ C_IDEF, [](Num *m) { m->iDef = 6; }, "\tIDef 6\r\n", " 6" },
		{ C_I, [](Num *m) { m->i = INT32_MIN; }, "\tI -2147483648\r\n", " -2147483648" },
		{ C_REQ, [](Num *) {}, "\tReq 0\r\n", " 0" },                  // REQUIRED is never at its default
		{ C_U8, [](Num *m) { m->u8 = 200; }, "\tU8 200\r\n", " 200" },
		{ C_U8ENUM, [](Num *m) { m->u8Enum = 2; }, "\tU8Enum Green\r\n", " Green" },
		{ C_U8FLAGS, [](Num *m) { m->u8Flags = 5; }, "\tU8Flags  Red, Blue\r\n", "  Red, Blue" },
		{ C_I16, [](Num *) {}, "", " -3" },
		{ C_I16, [](Num *m) { m->i16 = -300; }, "\tI16 -300\r\n", " -300" },
		// The library's own tables name a field "IP": its case is the row's.
		{ C_IP, [](Num *m) { m->ip = 0x0100007F; }, "\tIP 127.0.0.1\r\n", " 127.0.0.1" },
		{ C_DATE, [](Num *m) { m->date = 315662400; }, "\tDate 2010-01-01 12:00:00\r\n", " 2010-01-01 12:00:00" },
		{ C_UNS, [](Num *m) { m->uns = -1; }, "\tUns 4294967295\r\n", " 4294967295" },
		{ C_PCT, [](Num *m) { m->pct = 7; }, "\tPct 07%\r\n", " 07%" },
		{ C_FLAGS, [](Num *m) { m->flags = 6; }, "\tFlags  Green, Blue\r\n", "  Green, Blue" },
		{ C_ENUM, [](Num *m) { m->enumd = 4; }, "\tEnum Blue\r\n", " Blue" },
		{ C_ENUM, [](Num *m) { m->enumd = 3; }, "\tEnum 3\r\n", " 3" },
		{ C_I64, [](Num *) {}, "", " -2" },
		{ C_I64, [](Num *m) { m->i64 = INT64_MAX; }, "\tI64 9223372036854775807\r\n", " 9223372036854775807" },
		{ C_I64FLAGS, [](Num *m) { m->i64Flags = 3; }, "\tI64Flags  Red, Green\r\n", "  Red, Green" },
		{ C_FHALF, [](Num *) {}, "", " 0.5" },
		{ C_FHALF, [](Num *m) { m->fHalf = 0.25f; }, "\tFHalf 0.25\r\n", " 0.25" },
		{ C_FHALF, [](Num *m) { m->fHalf = 3.5f; }, "\tFHalf 3.500000\r\n", " 3.500000" },
		{ C_F, [](Num *m) { m->f = -0.0f; }, "", " -0" },              // -0.0 equals the default 0.0
		{ C_F, [](Num *m) { m->f = 1234567.0f; }, "\tF 1.23457e+06\r\n", " 1.23457e+06" },
		{ C_FPCT, [](Num *m) { m->fPct = 0.5f; }, "\tFPct 50%\r\n", " 50%" },
		{ C_FEXACT, [](Num *m) { m->fExact = 0.1f; }, "\tFExact 0.100000001490116119384765625\r\n",
			" 0.100000001490116119384765625" },
		{ C_BITS, [](Num *m) { m->bits = 3 << 4; }, "\tBits 3\r\n", " 3" },
		{ C_BITSSPECIAL, [](Num *) {}, "", " 9" },
		{ C_BITSSPECIAL, [](Num *m) { m->bitsSpecial = 0; }, "\tBitsSpecial 0\r\n", " 0" },
		{ C_BITSSPECIAL, [](Num *m) { m->bitsSpecial = 0xFFFFFFFFu; }, "\tBitsSpecial 4294967295\r\n", " 4294967295" },
	};
	// clang-format on
	for (const auto &c : cases) {
		// Each case starts from a fresh copy of the defaults, so one setter cannot influence the
		// next. Copying the struct is fine here because its earray is still NULL.
		Num m = n;
		c.set(&m);
		std::string named = writeText(&m, c.c, 1);
		EXPECT_EQ(named, c.named) << parse_Num[c.c].name;
		EXPECT_EQ(writeText(&m, c.c, 0), c.bare) << parse_Num[c.c].name;
		Out out;
		// The write is repeated to look at the slot's return value: 1 when a line was written, 0
		// when the default was left out.
		int r = TYPE_INFO(parse_Num[c.c].type).writetext(out.f, parse_Num, c.c, &m, 0, 1, 0, 0, 0, 0, 0, NULL, NULL);
		EXPECT_EQ(r, c.named[0] ? 1 : 0) << parse_Num[c.c].name;
	}
	// Deeper levels indent by level + 1 tabs.
	Num m = n;
	m.i = 9;
	Out out;
	int_writetext(out.f, parse_Num, C_I, &m, 0, 1, 0, 2, 0, 0, 0, NULL, NULL);
	EXPECT_EQ(out.take(), "\t\t\tI 9\r\n");
	// Write flag 0x40: integers unsigned; other formats and enum names go
	// through writestring.
	m.i = -1;
	EXPECT_EQ(writeText(&m, C_I, 1, 0x40), "\tI 4294967295\r\n");
	// Array elements compare with param too, and are written without names.
	m.fixed[1] = 3;
	EXPECT_EQ(writeText(&m, C_FIXED, 0, 0, 1), " 3");
	m.ffixed[0] = 2.5f;
	EXPECT_EQ(writeText(&m, C_FFIXED, 0, 0, 0), " 2.500000");
}

// Covers writestring and readstring, which handle one value as a string without a tokenizer. The
// two directions are not exact mirrors: a date is written as date and time, but the read case
// hands it a plain count of seconds.
TEST(NumericTypes, OneValueTextsBothWays)
{
	registerNum();
	Num n;
	memset(&n, 0, sizeof(n));
	// clang-format off
	struct { int c; int32_t v; uint32_t flags; const char *text; } ints[] = {
		{ C_I, -7, 0, "-7" }, { C_I, -7, 0x40, "4294967289" }, { C_IP, 0x0100007F, 0, "127.0.0.1" },
		{ C_IP, 0x0100007F, 0x40, "16777343" }, { C_UNS, -2, 0, "4294967294" }, { C_DATE, 0, 0, "2000-01-01 00:00:00" },
		{ C_DATE, 315662400, 0, "2010-01-01 12:00:00" }, { C_PCT, 45, 0, "45%" }, { C_PCT, 5, 0, "05%" },
		{ C_KB, 999, 0, "   999 KB" }, { C_KB, 1000, 0, "  0.98 MB" }, { C_KB, 1536, 0, "  1.50 MB" },
		{ C_KB, 1024000, 0, "  0.98 GB" }, { C_KB, 2147483647, 0, "  2.00 TB" }, { C_KB, 0, 0, "     0 KB" },
		{ C_KB, 1536, 0x1, "1536" },          // pretty print drops formats above 8
		{ C_FLAGS, 5, 0, "Red| Blue" }, { C_FLAGS, 0, 0, "" }, { C_ENUM, 2, 0, "Green" }, { C_ENUM, 9, 0, "9" },
		{ C_FRIENDLY, 0, 0, "N/A" }, { C_FRIENDLY2000, 0, 0, "N/A" },
	};
	// clang-format on
	for (const auto &c : ints) {
		TokenStoreSetInt(parse_Num, c.c, &n, 0, c.v, NULL, NULL);
		EXPECT_EQ(writeString(&n, c.c, c.flags), c.text) << parse_Num[c.c].name << " " << c.v;
	}
	// The relative dates: the local text of the instant.
	n.friendly = 1000000000;
	char *expect = NULL;
	// The expected text comes from the library at run time, because a relative date depends on the
	// current time and cannot be written down as a constant.
	timeToRelativeString(1000000000, &expect);
	EXPECT_EQ(writeString(&n, C_FRIENDLY), expect);
	estrClear(&expect);
	n.friendly2000 = 1000;
	// This column counts seconds from the start of 2000, so the value is converted to a time_t
	// before the relative text is made.
	timeToRelativeString((int32_t)timeGetTimeTFromSecondsSince2000(1000), &expect);
	EXPECT_EQ(writeString(&n, C_FRIENDLY2000), expect);
	estrDestroy(&expect);

	// clang-format off
	struct { float v; const char *text; } floats[] = {
		{ 1.5f, "1.5" }, { 100.0f, "100" }, { 1.5e10f, "1.5e+10" }, { 0.0001f, "0.0001" }, { -2.25f, "-2.25" },
		{ 1e-5f, "1e-05" },
	};
	// clang-format on
	for (const auto &c : floats) {
		// This form has at most six significant digits and switches to an exponent for large and
		// small values: 1.5e10 gives "1.5e+10" and 1e-5 gives "1e-05".
		n.f = c.v;
		EXPECT_EQ(writeString(&n, C_F), c.text);
	}
	n.u8Flags = 6;
	// 6 is 2 | 4, hence Green and Blue. Here the names are joined with "| ", while the text file
	// form joins them with a comma.
	EXPECT_EQ(writeString(&n, C_U8FLAGS), "Green| Blue");
	n.u8Enum = 4;
	EXPECT_EQ(writeString(&n, C_U8ENUM), "Blue");
	// The smallest 64-bit value has no positive counterpart, so code that negates before printing
	// digits would break on it.
	n.i64 = INT64_MIN;
	EXPECT_EQ(writeString(&n, C_I64), "-9223372036854775808");
	n.bits = 7 << 4;
	EXPECT_EQ(writeString(&n, C_BITS), "7");

	// readstring: ranges fail without storing.
	// clang-format off
	struct { int c; const char *text; int ok; int64_t value; } reads[] = {
		{ C_U8, "255", 1, 255 }, { C_U8, "256", 0, 9 }, { C_U8, "-1", 0, 9 }, { C_U8, " 12abc", 1, 12 },
		{ C_U8ENUM, "Blue", 1, 4 }, { C_U8FLAGS, "Red|Green", 1, 3 }, { C_U8FLAGS, "Red|Pink", 0, 9 },
		{ C_I16, "70000", 0, 9 }, { C_I16, "-32768", 1, -32768 }, { C_I16, "32768", 0, 9 },
		{ C_I, "-2147483648", 1, INT32_MIN }, { C_I, "x", 0, 9 }, { C_ENUM, "Green", 1, 2 },
		{ C_IP, "10.0.0.1", 1, 0x0100000A }, { C_IP, "0.0.0.0", 1, 0 }, { C_IP, "1.2.3", 0, 9 },
		{ C_UNS, "4294967295", 1, -1 }, { C_DATE, "12", 1, 12 },  // seconds as a number here
		{ C_I64, "-9223372036854775808", 1, INT64_MIN }, { C_I64, "9223372036854775808", 0, 9 },
		{ C_I64FLAGS, "Blue", 1, 4 }, { C_BITS, "5", 1, 5 }, { C_BITS, "Blue", 0, 1 }, // 9 in a 3-bit run is 1
	};
	// clang-format on
	for (const auto &c : reads) {
		// The field is preset to 9 before the read. When a read fails, finding 9 again shows that
		// nothing was stored.
		Num m;
		memset(&m, 0, sizeof(m));
		int st = 1;
		if (c.c == C_BITS)
			TokenStoreSetBit(parse_Num, c.c, &m, 9);
		else
			TokenStoreSetIntAuto(parse_Num, c.c, &m, 0, 9, &st, NULL);
		// This path differs from the token parse. "70000" is refused for an INT16, where the parse
		// keeps the low 16 bits, and " 12abc" is accepted as 12, where the parse reports the
		// letters after a number.
		EXPECT_EQ(TYPE_INFO(parse_Num[c.c].type).readstring(parse_Num, c.c, &m, 0, c.text, 0), c.ok) << c.text;
		int64_t got = c.c == C_BITS ? (int64_t)TokenStoreGetBit(parse_Num, c.c, &m)
									: TokenStoreGetIntAuto(parse_Num, c.c, &m, 0, &st);
		EXPECT_EQ(got, c.value) << c.text;
	}
	Num m;
	memset(&m, 0, sizeof(m));
	// Leading blanks and trailing letters are skipped over, so the text gives -150. The failed
	// read of "abc" below must leave that number in place.
	EXPECT_EQ(f32_readstring(parse_Num, C_F, &m, 0, " -1.5e2xyz", 0), 1);
	EXPECT_EQ(m.f, -150.0f);
	EXPECT_EQ(f32_readstring(parse_Num, C_F, &m, 0, "abc", 0), 0);
	EXPECT_EQ(m.f, -150.0f);
}

// Moves values out to a MultiVal and back. Going out, signed fields keep their sign. Coming back,
// U8 and INT16 refuse a number outside their range, while INT and bit runs keep the low bits.
TEST(NumericTypes, MultiValConversions)
{
	registerNum();
	Num n;
	memset(&n, 0, sizeof(n));
	n.u8 = 200;
	n.i16 = -5;
	n.i = -7;
	n.i64 = INT64_MIN;
	n.f = 1.5f;
	n.bits = 7 << 4;
	MultiVal mv;
	memset(&mv, 0, sizeof(mv));
	uint8_t ok = 0;
	// clang-format off
	struct { int c; int64_t i; } ints[] = { { C_U8, 200 }, { C_I16, -5 }, { C_I, -7 }, { C_I64, INT64_MIN }, { C_BITS, 7 } };
	// clang-format on
	for (const auto &c : ints) {
		// One MultiVal is reused throughout, so a slot that failed to store would show the number
		// of the case before it.
		EXPECT_EQ(TYPE_INFO(parse_Num[c.c].type).tomultival(parse_Num, c.c, &n, 0, &mv, 0, 0), 1);
		EXPECT_EQ(MultiValGetInt(&mv, &ok), c.i);
	}
	EXPECT_EQ(f32_tomultival(parse_Num, C_F, &n, 0, &mv, 0, 0), 1);
	EXPECT_EQ(MultiValGetFloat(&mv, &ok), 1.5);
	EXPECT_EQ(f32_tomultival(parse_Num, C_F, NULL, 0, &mv, 0, 1), 1); // placeholder of the kind
	EXPECT_EQ(int_tomultival(parse_Num, C_I, NULL, 0, &mv, 0, 1), 1);

	// 300 is above the U8 limit of 255, so that call returns 0 and u8 keeps its 200. The same
	// number fits an INT16 and is stored.
	MultiValSetInt(&mv, 300);
	EXPECT_EQ(u8_frommultival(parse_Num, C_U8, &n, 0, &mv), 0);
	EXPECT_EQ(n.u8, 200);
	EXPECT_EQ(int16_frommultival(parse_Num, C_I16, &n, 0, &mv), 1);
	EXPECT_EQ(n.i16, 300);
	// 40000 lies above 32767, the largest INT16, and is refused.
	MultiValSetInt(&mv, 40000);
	EXPECT_EQ(int16_frommultival(parse_Num, C_I16, &n, 0, &mv), 0);
	// The low 32 bits of 0x100000005 are 5. INT accepts the number and keeps those bits, while
	// INT64 stores it whole.
	MultiValSetInt(&mv, 0x100000005ll);
	EXPECT_EQ(int_frommultival(parse_Num, C_I, &n, 0, &mv), 1);
	EXPECT_EQ(n.i, 5);
	EXPECT_EQ(int64_frommultival(parse_Num, C_I64, &n, 0, &mv), 1);
	EXPECT_EQ(n.i64, 0x100000005ll);
	// 0xFF is cut to the three bits of the run, which leaves 7.
	MultiValSetInt(&mv, 0xFF);
	EXPECT_EQ(bit_frommultival(parse_Num, C_BITS, &n, 0, &mv), 1);
	EXPECT_EQ(n.bits, 7u << 4);
	MultiValSetFloat(&mv, 2.25);
	EXPECT_EQ(f32_frommultival(parse_Num, C_F, &n, 0, &mv), 1);
	EXPECT_EQ(n.f, 2.25f);
}

// Small integer types and bit runs return the difference itself, INT64 and plain floats return
// only -1, 0 or 1, and rounded floats return a difference in steps. Callers can count on the sign,
// except where an INT difference wraps.
TEST(NumericTypes, Comparisons)
{
	registerNum();
	Num a, b;
	memset(&a, 0, sizeof(a));
	memset(&b, 0, sizeof(b));
	// With nullLeft the left struct is NULL and the column's empty value takes its place. The
	// right side is b in both forms.
	auto cmp = [&](int c, uint32_t flags = 0, bool nullLeft = false) {
		return TYPE_INFO(parse_Num[c].type).compare(parse_Num, c, nullLeft ? NULL : &a, &b, 0, flags, 0, 0);
	};
	a.u8 = 3, b.u8 = 250;
	EXPECT_EQ(cmp(C_U8), -247);
	EXPECT_EQ(cmp(C_U8, 0, true), 7 - 250); // the default 7 on the left
	a.i16 = -3, b.i16 = 2;
	EXPECT_EQ(cmp(C_I16), -5);
	a.i = INT32_MAX, b.i = -1;
	// INT32_MAX - (-1) does not fit in 32 bits and comes out as INT32_MIN. The result is negative
	// although the left value is larger.
	EXPECT_EQ(cmp(C_I), INT32_MIN); // wrapping difference
	a.i = 10, b.i = 3;
	EXPECT_EQ(cmp(C_I), 7);
	// As plain integers the left value is the larger one, because the first octet sits in the
	// lowest byte. A result below 0 shows that the octets are compared in reading order, 10 before
	// 11.
	a.ip = 0x0200000A, b.ip = 0x0100000B; // 10.0.0.2 against 11.0.0.1: first octet first
	EXPECT_LT(cmp(C_IP), 0);
	a.ip = 0x0100000A, b.ip = 0x0100000A;
	EXPECT_EQ(cmp(C_IP), 0);
	a.i64 = INT64_MIN, b.i64 = 1;
	EXPECT_EQ(cmp(C_I64), -1);
	EXPECT_EQ(cmp(C_I64, 0, true), -1); // -2 against 1
	a.bits = 5 << 4, b.bits = 2 << 4;
	EXPECT_EQ(cmp(C_BITS), 3);
	// A bit run without a special default counts as 0 on the null side, so the result is 0 - 2.
	EXPECT_EQ(cmp(C_BITS, 0, true), -2);
	// b.bitsSpecial is 0 here, so the -1 is not the difference from the default of 9.
	EXPECT_EQ(cmp(C_BITSSPECIAL, 0, true), -1);
	// clang-format off
	struct { float l, r; uint32_t flags; int result; } floats[] = {
		{ 100.0f, 100.5f, 0x4, 0 }, { 0.0f, 0.005f, 0x4, 0 }, { 1.0f, -1.0f, 0x4, 1 }, { 100.0f, 102.0f, 0x4, -1 },
		{ 100.0f, 100.5f, 0, -1 }, { -0.0f, 0.0f, 0, 0 }, { NAN, 1.0f, 0, 0 }, { -5.0f, -5.02f, 0x4, 0 },
	};
	// clang-format on
	for (const auto &c : floats) {
		// Flag 0x4 turns on a tolerance: 100 and 100.5 are then equal, while 100 and 102 still
		// differ. Without it 100 against 100.5 gives -1. A NaN on the left gives 0, the same
		// result as equality.
		a.f = c.l, b.f = c.r;
		EXPECT_EQ(cmp(C_F, c.flags), c.result) << c.l << " " << c.r;
	}
	a.fRound = 0.011f, b.fRound = 0.014f; // both one step
	// In hundredths, 0.011 and 0.014 both round to 1, so they are equal. 0.03 is 3 steps, and 1 -
	// 3 gives the -2 below.
	EXPECT_EQ(cmp(C_FROUND), 0);
	b.fRound = 0.03f;
	EXPECT_EQ(cmp(C_FROUND), -2);
}

// Results that fall between two integers show the rounding rule of each type: INT goes to the even
// neighbour and INT64 goes away from zero. The later parts cover offsets given out by the layout
// step and the numbered dynamic operations.
TEST(NumericTypes, InterpolationLayoutAndDynamicOperations)
{
	registerNum();
	Num a, b, r;
	memset(&a, 0, sizeof(a));
	memset(&b, 0, sizeof(b));
	memset(&r, 0, sizeof(r));
	a.i = 10, b.i = 20, a.i64 = 10, b.i64 = 20;
	// 10 + (20 - 10) * 0.25 is 12.5 for both types, which lets the two rounding rules be seen side
	// by side.
	nonarray_interp(parse_Num, C_I, &a, &b, &r, 0, 0.25f);
	EXPECT_EQ(r.i, 12); // 12.5 rounds to even
	nonarray_interp(parse_Num, C_I64, &a, &b, &r, 0, 0.25f);
	EXPECT_EQ(r.i64, 13); // half away from zero
	a.i64 = -10, b.i64 = -20;
	nonarray_interp(parse_Num, C_I64, &a, &b, &r, 0, 0.25f);
	EXPECT_EQ(r.i64, -13);
	// The colour is blended byte by byte. Halfway between 0x00 and 0xFF is 127.5, cut to 0x7F, and
	// halfway between 0x10 and 0x20 is 0x18. Blending the whole number would carry from one byte
	// into the next.
	a.colour = (int32_t)0x00FF0010, b.colour = (int32_t)0xFF000020;
	nonarray_interp(parse_Num, C_COLOUR, &a, &b, &r, 0, 0.5f);
	EXPECT_EQ((uint32_t)r.colour, 0x7F7F0018u); // each byte, truncated
	a.u8 = 250, b.u8 = 10;
	// The rate is (10 - 250) / 2 = -120. A U8 cannot hold that, so its low byte, 136, is kept.
	nonarray_calcrate(parse_Num, C_U8, &a, &b, &r, 0, 2.0f);
	EXPECT_EQ(r.u8, (uint8_t)-120); // low byte of -120
	a.f = 1.0f, b.f = 2.0f;
	// Integration adds rate times time: 1 + 2 * 0.5 = 2. The INT case below gives 7 + 3 * 0.5 =
	// 8.5, which goes to the even 8.
	nonarray_integrate(parse_Num, C_F, &a, &b, &r, 0, 0.5f);
	EXPECT_EQ(r.f, 2.0f);
	a.i = 7, b.i = 3;
	nonarray_integrate(parse_Num, C_I, &a, &b, &r, 0, 0.5f);
	EXPECT_EQ(r.i, 8); // 8.5 to even

	// calcoffset: U8, INT, U8 on an empty table give 0, 4, 8 and size 9; BIT
	// is unaligned and takes the whole word when its param is 0.
	ParseTable rows[4] = {};
	rows[0].type = TOK_U8_X, rows[1].type = TOK_INT_X, rows[2].type = TOK_U8_X, rows[3].type = TOK_BIT;
	size_t size = 0;
	for (int c = 0; c < 3; c++)
		nonarray_calcoffset(rows, c, &size);
	EXPECT_EQ(rows[0].storeoffset, 0u);
	EXPECT_EQ(rows[1].storeoffset, 4u);
	EXPECT_EQ(rows[2].storeoffset, 8u);
	EXPECT_EQ(size, 9u);
	nonarray_calcoffset(rows, 3, &size);
	EXPECT_EQ(rows[3].storeoffset, 9u);
	// 0x200000 is 32 << 16: a run that starts at bit 0 and is 32 bits wide.
	EXPECT_EQ(rows[3].param, 0x200000);
	// 9 + 4 = 13. An aligned word would have started at 12 and ended at 16.
	EXPECT_EQ(size, 13u);
	ParseTable more[2] = {};
	more[0].type = TOK_INT16_X, more[1].type = TOK_INT64_X;
	// Starting from an odd size shows the padding: the INT16 moves from 1 to 2 and ends at 4, then
	// the INT64 moves to 8 and ends at 16.
	size = 1;
	nonarray_calcoffset(more, 0, &size);
	nonarray_calcoffset(more, 1, &size);
	EXPECT_EQ(more[0].storeoffset, 2u);
	EXPECT_EQ(more[1].storeoffset, 8u);
	EXPECT_EQ(size, 16u);

	// clang-format off
	struct { int c; int op; float operand; int64_t before; int64_t after; } ops[] = {
		{ C_U8, 7, 300.0f, 200, 200 }, { C_U8, 8, 300.0f, 200, 255 }, { C_U8, 5, 100.0f, 200, 255 },
		{ C_U8, 5, -300.0f, 200, 0 }, { C_U8, 6, 2.5f, 3, 8 }, { C_U8, 2, 9.0f, 3, 3 },
		{ C_I16, 6, 1000.0f, 1000, 32767 }, { C_I16, 8, -40000.0f, -5, -5 }, { C_I16, 7, -40000.0f, -5, -32768 },
		{ C_I, 5, 1.0f, INT32_MAX, INT32_MIN },                        // INT wraps
		{ C_I, 6, 1e20f, 2, INT32_MAX },                               // a product beyond int is clamped
		{ C_I, 7, 2.5f, 9, 2 }, { C_I, 8, 2.5f, -9, 2 },
		{ C_I64, 5, 2.5f, 10, 13 }, { C_I64, 6, 2.5f, -3, -8 }, { C_I64, 8, 1e10f, 0, 10000000000ll },
	};
	// clang-format on
	for (const auto &c : ops) {
		// By these cases operation 5 adds, 6 multiplies, 7 takes the smaller value, 8 takes the
		// larger one, and 2 leaves the field unchanged. U8 and INT16 are clamped to their range:
		// 200 + 100 gives 255, and 1000 * 1000 gives 32767.
		Num d;
		memset(&d, 0, sizeof(d));
		int st = 1;
		TokenStoreSetIntAuto(parse_Num, c.c, &d, 0, c.before, &st, NULL);
		uint32_t seed = 1;
		nonarray_applydynop(parse_Num, c.c, &d, NULL, 0, c.op, &c.operand, 1, &seed);
		EXPECT_EQ(TokenStoreGetIntAuto(parse_Num, c.c, &d, 0, &st), c.after) << parse_Num[c.c].name << " op " << c.op;
	}
	// Random add stays within the operand's reach, is repeatable from the
	// seed, and copy takes the source.
	Num d, src;
	memset(&d, 0, sizeof(d));
	memset(&src, 0, sizeof(src));
	d.u8 = 128;
	// Two equal seeds drive two equal structs. If the operation used randomness from elsewhere, d
	// and d2 would drift apart.
	uint32_t seed1 = 99, seed2 = 99;
	float ten = 10.0f;
	Num d2 = d;
	for (int i = 0; i < 50; i++) {
		uint8_t before = d.u8;
		nonarray_applydynop(parse_Num, C_U8, &d, NULL, 0, 1, &ten, 1, &seed1);
		nonarray_applydynop(parse_Num, C_U8, &d2, NULL, 0, 1, &ten, 1, &seed2);
		// The operand of 10 bounds a single step in both directions. Clamping at 0 or 255 can only
		// make a step shorter, so the bound holds at the edges too.
		EXPECT_LE(abs((int)d.u8 - (int)before), 10);
	}
	EXPECT_EQ(d.u8, d2.u8);
	src.f = 4.5f;
	// Operation 4 takes the value from src and ignores the operand, so the result is 4.5 and not
	// 10.
	nonarray_applydynop(parse_Num, C_F, &d, &src, 0, 4, &ten, 1, &seed1);
	EXPECT_EQ(d.f, 4.5f);
	nonarray_applydynop(parse_Num, C_F, &d, NULL, 0, 4, &ten, 1, &seed1); // no source: unchanged
	EXPECT_EQ(d.f, 4.5f);
}

// Covers copying single fields, reversing their bytes, copying between two columns, and replacing
// one earray with another.
TEST(NumericTypes, CopiesAndByteOrder)
{
	registerNum();
	Num a, b;
	memset(&a, 0, sizeof(a));
	memset(&b, 0, sizeof(b));
	// The integer values have different bytes at each position, so a reversed or partly copied
	// field cannot look right by chance.
	a.i16 = 0x1234, a.i = 0x11223344, a.i64 = 0x0102030405060708ll, a.f = 1.0f, a.bits = 5 << 4, a.u8 = 9;
	for (int c : {C_U8, C_I16, C_I, C_I64, C_F, C_BITS})
		nonarray_copyfield(parse_Num, &parse_Num[c], c, &b, &a, 0, NULL, NULL, 0, 0);
	// Comparing the raw memory works because both structs were cleared first, so fields and
	// padding that were not copied are zero on both sides.
	EXPECT_EQ(memcmp(&a, &b, sizeof(a)), 0);
	for (int c : {C_I16, C_I, C_I64, C_F})
		nonarray_endianswap(parse_Num, c, &b, 0);
	EXPECT_EQ((uint16_t)b.i16, 0x3412);
	EXPECT_EQ((uint32_t)b.i, 0x44332211u);
	EXPECT_EQ((uint64_t)b.i64, 0x0807060504030201ull);
	uint32_t fbits;
	memcpy(&fbits, &b.f, 4);
	EXPECT_EQ(fbits, 0x0000803Fu); // the bit pattern of 1.0f reversed
	memset(&b, 0, sizeof(b));
	EXPECT_EQ(nonarray_copyfield2tpis(parse_Num, C_I, 0, &a, parse_Num, C_IDEF, 0, &b, NULL, NULL, 0, 0, NULL), 0);
	EXPECT_EQ(b.iDef, 0x11223344);

	// An earray copy replaces the destination's array.
	int st = 1;
	// Using the current size as the index appends, so the values land at 0, 1 and 2.
	for (int v : {4, 5, 6})
		TokenStoreSetInt(parse_Num, C_EARR, &a, ea32Size(&a.earr), v, &st, NULL);
	// Gives the destination an old element, so that the copy has something to replace. A copy that
	// appended would end with four elements.
	TokenStoreSetInt(parse_Num, C_EARR, &b, 0, 9, &st, NULL);
	TYPE_INFO(parse_Num[C_EARR].type).earraycopy(parse_Num, C_EARR, &b, &a, 0, 0, 0);
	ASSERT_EQ(ea32Size(&b.earr), 3);
	// The destination must own separate memory, or destroying a.earr below would leave b.earr
	// pointing at freed memory.
	EXPECT_NE(a.earr, b.earr);
	EXPECT_EQ(b.earr[0], 4);
	EXPECT_EQ(b.earr[2], 6);
	ea32Destroy(&a.earr);
	// The source is now empty, and copying it must empty the destination too instead of leaving
	// the old three elements.
	TYPE_INFO(parse_Num[C_EARR].type).earraycopy(parse_Num, C_EARR, &b, &a, 0, 0, 0);
	EXPECT_EQ(ea32Size(&b.earr), 0);
	ea32Destroy(&b.earr);
}

// Every numeric type, format and write flag: the null difference writes
// exactly the writehdiff line, or nothing at the empty-struct value.
TEST(NumericTypes, NullDifferenceEqualsTheDiffLine)
{
	registerNum();
	// The list includes the non-zero defaults of the integer columns, such as 7 for U8, -3 for
	// I16, 5 for IDef, -2 for I64 and 9 for BitsSpecial, so the branch that writes nothing is
	// reached. The limits and the loopback address exercise the formats.
	const int64_t values[] = {0, 1, -1, 5, 7, -3, -2, 2, 4, 9, 200, 255, 65535, 315662400, INT32_MIN, INT32_MAX,
		0x0100007F, INT64_MAX, INT64_MIN};
	const float fvalues[] = {0.0f, -0.0f, 0.5f, 5.0f, 0.1f, 1.5f, 12.25f, -3.75f, 123456.5f, 1e30f, 0.004f, 0.014f};
	HkAssertRecorder rec; // enum names with blanks assert; counted below
	for (int c = C_U8; TOK_GET_TYPE(parse_Num[c].type) != TOK_END; c++) {
		uint32_t code = TOK_GET_TYPE(parse_Num[c].type);
		// For a fixed array param is the number of elements, so the loop below visits each index.
		int count = (parse_Num[c].type & TOK_FIXED_ARRAY) ? (int)parse_Num[c].param : 1;
		// An earray starts without elements, so there is nothing to set by index here.
		// NullDifferenceCases has its own check for it.
		if (parse_Num[c].type & TOK_EARRAY)
			continue;
		for (int index = 0; index < count; index++) {
			for (uint32_t flags : {0u, 0x20u, 0x40u}) {
				size_t nv =
					code == TOK_F32_X ? sizeof(fvalues) / sizeof(fvalues[0]) : sizeof(values) / sizeof(values[0]);
				for (size_t k = 0; k < nv; k++) {
					Num n;
					initNum(&n);
					int st = 1;
					if (code == TOK_F32_X)
						TokenStoreSetF32(parse_Num, c, &n, index, fvalues[k], &st, NULL);
					else if (code == TOK_BIT)
						TokenStoreSetBit(parse_Num, c, &n, (uint32_t)values[k]);
					else
						TokenStoreSetIntAuto(parse_Num, c, &n, index, values[k], &st, NULL);
					int written = -1;
					std::string nd = nulldiff(&n, c, flags, index, &written);
					std::string hd = hdiff(&n, c, flags, index);
					// writehdiff must give a line even at the default. Without this check two
					// empty strings would count as a match.
					ASSERT_FALSE(hd.empty());
					EXPECT_TRUE(nd.empty() || nd == hd) << parse_Num[c].name << " " << k << " flags " << flags;
					EXPECT_EQ(written, nd.empty() ? 0 : 1);
				}
			}
		}
	}
	// The RFC 822 branch is in both.
	Num n;
	initNum(&n);
	n.rfc = 0;
	// Flag 0x20 brings in the RFC 822 date that this column's format string asks for. The number
	// counts seconds from the start of 2000, so 0 is midnight on 1 January. Without the flag the
	// plain number is written, as in the last check.
	EXPECT_EQ(hdiff(&n, C_RFC, 0x20), "set .p = \"Sat, 01 Jan 2000 00:00:00 GMT\"\n");
	EXPECT_EQ(nulldiff(&n, C_RFC, 0x20), ""); // at its empty value
	n.rfc = 1;
	EXPECT_EQ(hdiff(&n, C_RFC, 0x20), "set .p = \"Sat, 01 Jan 2000 00:00:01 GMT\"\n");
	EXPECT_EQ(nulldiff(&n, C_RFC, 0x20), "set .p = \"Sat, 01 Jan 2000 00:00:01 GMT\"\n");
	EXPECT_EQ(nulldiff(&n, C_RFC, 0), "set .p = \"1\"\n");
}

// Spells out the lines themselves, so a mistake shared by both diff writers would still be found.
// Values equal to an empty struct's give no line, apart from BitsSpecial, which is written even at
// its default of 9.
TEST(NumericTypes, NullDifferenceCases)
{
	registerNum();
	Num n;
	initNum(&n);
	int st = 1;
	// clang-format off
	struct { int c; int index; void (*set)(Num *); const char *line; } cases[] = {
		{ C_IDEF, 0, [](Num *) {}, "" },
		{ C_IDEF, 0, [](Num *m) { m->iDef = 0; }, "set .p = \"0\"\n" },
		{ C_I, 0, [](Num *m) { m->i = INT32_MIN; }, "set .p = \"-2147483648\"\n" },
		{ C_FIXED, 2, [](Num *) {}, "" },                                  // a fixed-array element at 0
		{ C_FIXED, 2, [](Num *m) { m->fixed[2] = 4; }, "set .p = \"4\"\n" },
		{ C_U8ENUM, 0, [](Num *m) { m->u8Enum = 2; }, "set .p = \"2\"\n" }, // U8 writes the number
		{ C_ENUM, 0, [](Num *m) { m->enumd = 2; }, "set .p = \"Green\"\n" },
		{ C_IP, 0, [](Num *m) { m->ip = 0x0100007F; }, "set .p = \"127.0.0.1\"\n" },
		{ C_UNS, 0, [](Num *m) { m->uns = -1; }, "set .p = \"4294967295\"\n" },
		{ C_DATE, 0, [](Num *m) { m->date = 1; }, "set .p = \"2000-01-01 00:00:01\"\n" },
		{ C_PCT, 0, [](Num *m) { m->pct = 3; }, "set .p = \"03%\"\n" },
		{ C_FLAGS, 0, [](Num *m) { m->flags = 12; }, "set .p = \"Blue| 8\"\n" },
		{ C_I64, 0, [](Num *m) { m->i64 = 1ll << 40; }, "set .p = \"1099511627776\"\n" },
		{ C_BITS, 0, [](Num *) {}, "" },
		{ C_BITSSPECIAL, 0, [](Num *m) { m->bitsSpecial = 0; }, "set .p = \"0\"\n" }, // written with SPECIAL_DEFAULT
		{ C_BITSSPECIAL, 0, [](Num *) {}, "set .p = \"9\"\n" },
		{ C_FFIVE, 0, [](Num *) {}, "" },                                  // param 5 is the value 5.0
		{ C_FHALF, 0, [](Num *) {}, "" },                                  // param holds the bits of 0.5
		{ C_F, 0, [](Num *m) { m->f = -0.0f; }, "" },
		{ C_F, 0, [](Num *m) { m->f = 0.1f; }, "set .p = \"0.100000\"\n" },
		{ C_F, 0, [](Num *m) { m->f = 12.25f; }, "set .p = \"12.250000\"\n" },
		{ C_F, 0, [](Num *m) { m->f = -1.5f; }, "set .p = \"-1.500000\"\n" },
		{ C_F, 0, [](Num *m) { m->f = INFINITY; }, "set .p = \"inf\"\n" },
		{ C_F, 0, [](Num *m) { m->f = -INFINITY; }, "set .p = \"-inf\"\n" },
		{ C_F, 0, [](Num *m) { m->f = NAN; }, "set .p = \"nan\"\n" },
		{ C_FROUND, 0, [](Num *m) { m->fRound = 0.004f; }, "set .p = \"0.004000\"\n" }, // one step, not 0 steps
		{ C_FFIXED, 1, [](Num *) {}, "" },
	};
	// clang-format on
	for (const auto &c : cases) {
		Num m = n;
		c.set(&m);
		EXPECT_EQ(nulldiff(&m, c.c, 0, c.index), c.line) << parse_Num[c.c].name;
	}
	// The largest float's digits stop at 32 characters.
	Num big = n;
	big.f = 3.4e38f;
	std::string line = nulldiff(&big, C_F);
	// The value has 39 digits before its decimal point, more than the 32 characters kept. The
	// fixed part of the line is 12 characters, so the whole line is 44.
	EXPECT_EQ(line.size(), strlen("set .p = \"\"\n") + 32) << line;
	// An earray element has no empty value: 0 is written.
	TokenStoreSetInt(parse_Num, C_EARR, &n, 0, 0, &st, NULL);
	EXPECT_EQ(nulldiff(&n, C_EARR, 0, 0), "set .p = \"0\"\n");
	ea32Destroy(&n.earr);
	// An enum name with blanks is refused in both forms.
	HkAssertRecorder rec;
	// 7 is "Dark Blue", the one name in the table with a blank.
	n.enumd = 7;
	EXPECT_EQ(nulldiff(&n, C_ENUM), hdiff(&n, C_ENUM));
	// The line above calls both writers once, and each raises its own assert.
	EXPECT_EQ(rec.countKind(HK_RAISED_ASSERT), 2);
	// Column 16 is the index of C_ENUM. Inserting a row before it in parse_Num changes this number
	// in the expected text.
	EXPECT_NE(
		strstr(rec.last().text, "while writing parsetable Num column 16, trying to write out enum value \"Dark Blue\""),
		nullptr)
		<< rec.last().text;
}

// Second 0 is a valid date and also the value of a cleared field, so the parse has to accept it
// without taking it for a failure.
TEST(NumericTypes, DateOfTheFirstSecondReadsBack)
{
	registerNum();
	Num n;
	memset(&n, 0, sizeof(n));
	std::string text = writeText(&n, C_DATE, 0); // the bare value, as an array element or struct param
	EXPECT_EQ(text, " 2000-01-01 00:00:00");
	// A value other than 0 is put in first, so the 0 expected afterwards can only come from the
	// parse.
	n.date = 77;
	// Adding 1 steps over the blank that writetext puts in front of a bare value.
	Parsed p = parseInto(&n, C_DATE, text.c_str() + 1);
	EXPECT_EQ(p.status, 1);
	EXPECT_EQ(p.error, "");
	EXPECT_EQ(n.date, 0);
	EXPECT_EQ(writeString(&n, C_DATE), "2000-01-01 00:00:00");
}

// A scan error met while a field peeks at the rest of its line (an include
// of a missing file on the next line) fails the read.
TEST(NumericTypes, FailedIncludeAfterAPeekingFieldFailsTheRead)
{
	registerNum();
	char path[MAX_PATH];
	GetTempPathA(MAX_PATH, path);
	strcat(path, "numeric_peek_include.txt");
	// Turns the backslashes of the Windows temp path into forward slashes before the path goes to
	// the parser.
	for (char *p = path; *p; p++)
		if (*p == '\\')
			*p = '/';
	// Flag fields look for more tokens and date fields look for a time of day, so both read ahead.
	// The missing include sits on the line right after them, and each text has a valid field
	// behind it that must not hide the error.
	const char *texts[] = {
		"Flags 1 2\r\ninclude no/such/numeric_inc.txt\r\nI 3\r\n",
		"Date 2010-01-01\r\ninclude no/such/numeric_inc.txt\r\nI 3\r\n",
		"Date 2010-01-01 10:00:00\r\ninclude no/such/numeric_inc.txt\r\nI 3\r\n",
	};
	for (const char *text : texts) {
		// CREATE_ALWAYS empties the file left by the pass before, so one path serves all three
		// texts.
		HANDLE f = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
		ASSERT_NE(f, INVALID_HANDLE_VALUE);
		DWORD w;
		WriteFile(f, text, (DWORD)strlen(text), &w, NULL);
		CloseHandle(f);
		Num n;
		memset(&n, 0, sizeof(n));
		char *errors = NULL;
		{
			HkAssertRecorder rec;
			// 0 means that the read failed. The error text is handed back through errors, and the
			// loop frees it with estrDestroy after checking it.
			EXPECT_EQ(ParserReadTextFileWithErrorString(path, parse_Num, &n, 0, &errors), 0) << text;
		}
		EXPECT_NE(strstr(errors ? errors : "", "Error opening include file no/such/numeric_inc.txt"), nullptr)
			<< text << (errors ? errors : "");
		estrDestroy(&errors);
	}
	DeleteFileA(path);
}

// Random tokens through every numeric parse step and converter: each
// returns, values stay in their type's range, and the status falls exactly
// when a message was reported.
TEST(NumericTypes, RandomTokensThroughEveryParseStep)
{
	registerNum();
	// The fixed seed gives the same sequence on each run, so a failure can be repeated.
	std::mt19937 rng(4646);
	// Digits, signs, hex and exponent letters, separators and line ends make texts that look
	// almost like numbers, which get further into the parsers than random bytes would.
	const char alphabet[] = "0123456789-+.xX#eE:aBfF ,\n";
	const int columns[] = {C_U8, C_U8FLAGS, C_I16, C_I16FLAGS, C_I, C_DATE, C_FLAGS, C_I64, C_I64FLAGS, C_F, C_BITS,
		C_UNS, C_PCT, C_ENUM};
	for (int i = 0; i < 3000; i++) {
		std::string s;
		int len = (int)(rng() % 28);
		// sizeof counts the closing zero byte, so 1 is taken off to keep it out of the texts.
		for (int k = 0; k < len; k++)
			s += alphabet[rng() % (sizeof(alphabet) - 1)];
		int c = columns[rng() % (sizeof(columns) / sizeof(columns[0]))];
		Num n;
		memset(&n, 0, sizeof(n));
		HkAssertRecorder rec;
		// An empty text is replaced by a single line end, so the tokenizer gets at least one
		// character.
		Tokenizer *tok = TokenizerCreateString(s.empty() ? "\n" : s.c_str(), "r", 0);
		int status = 1;
		if (tok) {
			TokenizerSetDefines(tok, kColours);
			EXPECT_EQ(nonarray_parse(tok, parse_Num, &parse_Num[c], c, &n, 0, &status), 0);
			TokenizerDestroy(tok);
		}
		EXPECT_TRUE(status == 0 || status == 1) << s;
		// Checked before readstring runs, so messages from that call cannot upset the match
		// between status and error count.
		EXPECT_EQ(status == 0, rec.errors() > 0) << s << " column " << parse_Num[c].name;
		if (c == C_BITS) {
			// The word started at 0 and the run ends at bit 6. A value of 8 or more after the
			// shift would mean that bits above the run had been written.
			EXPECT_LT(n.bits >> 4, 8u);
		}
		int ok = nonarray_readstring(parse_Num, c, &n, 0, s.c_str(), 0);
		EXPECT_TRUE(ok == 0 || ok == 1);
	}
}

namespace {
struct Used {
	int32_t i;
	float f;
	// Holds one bit per column for fields that were given explicitly. The USEDFIELD row points
	// here, and its param is the offset of usedSize.
	uint32_t *used;
	int usedSize;
};
// clang-format off
ParseTable parse_Used[] = {
	{ "Used", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Used), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "I", TOK_INT_X, offsetof(Used, i), 5, NULL, 0, NULL },
	{ "F", TOK_F32_X, offsetof(Used, f), 2, NULL, 0, NULL },
	{ "used", TOK_IGNORE | TOK_INDIRECT | TOK_USEDFIELD, offsetof(Used, used), offsetof(Used, usedSize), NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on
} // namespace

// Write flag 0x4: a field at its default whose used-field bit is set is
// written all the same.
TEST(NumericTypes, SpecifiedFieldsAtTheirDefaultAreWritten)
{
	ParserSetTableInfoEx(parse_Used, sizeof(Used), "Used", NULL, "numeric_test.h", 0);
	// Both values equal the defaults in the table, and a NULL array means that no field is marked
	// yet.
	Used u = {5, 2.0f, NULL, 0};
	for (int c : {2, 3}) {
		Out out;
		// The flag alone is not enough: the used bit is not set yet, so the default is still left
		// out.
		EXPECT_EQ(nonarray_writetext(out.f, parse_Used, c, &u, 0, 1, 0, 0, 0x4, 0, 0, NULL, NULL), 0);
		StructSetFieldSpecified(parse_Used, c, &u, 1);
		EXPECT_EQ(nonarray_writetext(out.f, parse_Used, c, &u, 0, 1, 0, 0, 0, 0, 0, NULL, NULL), 0); // flag not given
		EXPECT_EQ(out.take(), "");
		EXPECT_EQ(nonarray_writetext(out.f, parse_Used, c, &u, 0, 1, 0, 0, 0x4, 0, 0, NULL, NULL), 1);
		EXPECT_EQ(out.take(), c == 2 ? "\tI 5\r\n" : "\tF 2.000000\r\n");
	}
}

// ---- checksums ------------------------------------------------------------------------------

namespace {

// The running checksum after the column's updatecrc slot, and after the
// bytes it is meant to feed.
uint32_t crcOfSlot(ParseTable *tpi, int column, const void *s, int index)
{
	// The Adler-32 state is shared between calls, so init, update and final have to run as one
	// sequence. Each helper completes its own sequence, which is why two of them can stand in one
	// comparison.
	cryptAdler32Init();
	updatecrc_f f = TYPE_INFO(tpi[column].type).updatecrc;
	EXPECT_NE(f, nullptr) << tpi[column].name;
	// A failed EXPECT does not leave the function, so the pointer is tested again before the call.
	if (f)
		f(tpi, column, s, index);
	return cryptAdler32Final();
}
// Runs the expected bytes through the same checksum. The cases can then state bytes instead of
// precomputed sums.
uint32_t crcOfBytes(std::vector<uint8_t> bytes)
{
	cryptAdler32Init();
	cryptAdler32Update(bytes.data(), (int)bytes.size());
	return cryptAdler32Final();
}

struct Small {
	int32_t stamp;
	int32_t line;
	uint8_t b;
	uint8_t flag;
	uint8_t bfixed[2];
};
// clang-format off
ParseTable parse_Small[] = {
	{ "Small", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Small), 0, NULL, 0, NULL },
	{ "Stamp", TOK_TIMESTAMP_X, offsetof(Small, stamp), 0, NULL, 0, NULL },
	{ "Line", TOK_LINENUM_X, offsetof(Small, line), 0, NULL, 0, NULL },
	{ "B", TOK_BOOL_X, offsetof(Small, b), 0, NULL, 0, NULL },
	{ "Flag", TOK_BOOLFLAG_X, offsetof(Small, flag), 0, NULL, 0, NULL },
	{ "BFixed", TOK_BOOL_X | TOK_FIXED_ARRAY, offsetof(Small, bfixed), 2, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

} // namespace

// Each type feeds its value as little-endian bytes: 1, 2, 4 or 8 of them;
// floats as their bit pattern or, rounded, as their step count.
TEST(NumericTypes, ChecksumBytesPerType)
{
	registerNum();
	ParserSetTableInfoEx(parse_Small, sizeof(Small), "Small", NULL, "numeric_test.h", 0);
	Num n = {};
	n.u8 = 0xAB;
	n.i16 = -2;
	n.i = 0x01020304;
	n.i64 = 0x0102030405060708ll;
	// The bits around the run are all set, so a slot that fed the whole word or forgot the mask
	// would not give 5. The run is fed as a full 4-byte word: 05 00 00 00.
	n.bits = 0xFFFFFF5Fu; // run at bit 4, 3 bits: 5
	n.bitsSpecial = 0xDEADBEEFu;
	n.f = 1.5f;
	n.fHalf = -0.0f;
	n.fRound = 0.25f;
	n.fFive = 0.004f; // no rounding: the bits
	n.fixed[1] = -1;
	n.u8fixed[1] = 7;
	Small sm = {0x12345678, 0x0A0B0C0D, 1, 1, {0, 1}};
	struct Case {
		ParseTable *tpi;
		int column;
		const void *s;
		int index;
		std::vector<uint8_t> bytes;
	};
	// clang-format off
	const Case cases[] = {
		{parse_Num, C_U8, &n, 0, {0xAB}},
		{parse_Num, C_I16, &n, 0, {0xFE, 0xFF}},
		{parse_Num, C_I, &n, 0, {0x04, 0x03, 0x02, 0x01}},
		{parse_Num, C_I64, &n, 0, {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
		{parse_Num, C_BITS, &n, 0, {0x05, 0x00, 0x00, 0x00}},
		{parse_Num, C_BITSSPECIAL, &n, 0, {0xEF, 0xBE, 0xAD, 0xDE}},
		{parse_Num, C_F, &n, 0, {0x00, 0x00, 0xC0, 0x3F}},
		{parse_Num, C_FHALF, &n, 0, {0x00, 0x00, 0x00, 0x00}},        // -0.0 as 0.0
		{parse_Num, C_FROUND, &n, 0, {25, 0x00, 0x00, 0x00}},          // hundredths: 25 steps
		{parse_Num, C_FIXED, &n, 1, {0xFF, 0xFF, 0xFF, 0xFF}},
		{parse_Num, C_U8FIXED, &n, 1, {0x07}},
		{parse_Small, 1, &sm, 0, {0x34, 0x12}},                       // TIMESTAMP: the top 16 bits
		{parse_Small, 2, &sm, 0, {0x0D, 0x0C, 0x0B, 0x0A}},           // LINENUM
		{parse_Small, 3, &sm, 0, {0x01}},
		{parse_Small, 4, &sm, 0, {0x01}},
		{parse_Small, 5, &sm, 1, {0x01}},
	};
	// clang-format on
	for (const Case &c : cases)
		EXPECT_EQ(crcOfSlot(c.tpi, c.column, c.s, c.index), crcOfBytes(c.bytes)) << c.tpi[c.column].name;

	// A small positive float still counts as one step; its bits differ.
	n.fRound = 0.004f;
	// 0.004 is less than half a hundredth and would round to 0 steps, yet the expected count is 1.
	// That keeps it apart from a true 0.
	EXPECT_EQ(crcOfSlot(parse_Num, C_FROUND, &n, 0), crcOfBytes({1, 0, 0, 0}));
	float f = 0.004f;
	uint8_t fb[4];
	memcpy(fb, &f, 4);
	EXPECT_EQ(crcOfSlot(parse_Num, C_FFIVE, &n, 0), crcOfBytes({fb[0], fb[1], fb[2], fb[3]}));

	// Time stamps within one 65536-second block hash alike.
	Small other = sm;
	other.stamp = 0x1234ABCD;
	EXPECT_EQ(crcOfSlot(parse_Small, 1, &other, 0), crcOfSlot(parse_Small, 1, &sm, 0));
	other.stamp = 0x1235ABCD;
	EXPECT_NE(crcOfSlot(parse_Small, 1, &other, 0), crcOfSlot(parse_Small, 1, &sm, 0));
}

// ---- struct differences ---------------------------------------------------------------------

// The value lands in the last operation as a new MultiVal, widened to 64 bits
// (unsigned types zero-extended); an empty list or a null last operation
// gets nothing.
TEST(NumericTypes, DiffOperandsHoldTheNewValue)
{
	registerNum();
	ParserSetTableInfoEx(parse_Small, sizeof(Small), "Small", NULL, "numeric_test.h", 0);
	Num n = {};
	// As a signed byte this would be -1. The expected 255 shows that the value is widened without
	// a sign.
	n.u8 = 0xFF;
	n.i16 = -2;
	n.i = -7;
	n.i64 = -0x123456789ll;
	n.bits = 7u << 4;
	n.bitsSpecial = 0xFFFFFFFFu;
	n.f = 1.5f;
	n.fixed[2] = 42;
	Small sm = {1000, 12, 1, 1, {0, 1}};
	struct Case {
		ParseTable *tpi;
		int column;
		const void *s;
		int index;
		int64_t value;
	};
	const Case ints[] = {
		{parse_Num, C_U8, &n, 0, 255},
		{parse_Num, C_I16, &n, 0, -2},
		{parse_Num, C_I, &n, 0, -7},
		{parse_Num, C_I64, &n, 0, -0x123456789ll},
		{parse_Num, C_BITS, &n, 0, 7},
		{parse_Num, C_BITSSPECIAL, &n, 0, 0xFFFFFFFFll},
		{parse_Num, C_FIXED, &n, 2, 42},
		{parse_Small, 1, &sm, 0, 1000},
		{parse_Small, 2, &sm, 0, 12},
		{parse_Small, 3, &sm, 0, 1},
		{parse_Small, 5, &sm, 1, 1},
	};
	// The operation lives on the stack and the list holds just its address, so destroying the list
	// at the end is enough.
	StructDiffOp op = {NULL, STRUCTDIFF_SET, NULL};
	StructDiffOp **ops = NULL;
	eaPush(&ops, &op);
	// The lambda returns nothing because ASSERT_NE leaves its function with a bare return. The old
	// struct is passed as NULL, and the new value comes from s.
	auto append = [&](ParseTable *tpi, int column, const void *s, int index) {
		appendmultival_f f = TYPE_INFO(tpi[column].type).appendmultival;
		ASSERT_NE(f, nullptr) << tpi[column].name;
		f(&ops, tpi, column, NULL, (void *)s, index, "", 0, 0, 0, __FILE__, __LINE__);
	};
	for (const Case &c : ints) {
		append(c.tpi, c.column, c.s, c.index);
		ASSERT_NE(op.Operand, nullptr);
		uint8_t ok = 0;
		EXPECT_EQ(MULTI_KIND(op.Operand->type), (uint32_t)MULTI_INT) << c.tpi[c.column].name;
		EXPECT_EQ(MultiValGetInt(op.Operand, &ok), c.value) << c.tpi[c.column].name;
	}
	append(parse_Num, C_F, &n, 0);
	EXPECT_EQ(MULTI_KIND(op.Operand->type), (uint32_t)MULTI_FLOAT);
	EXPECT_EQ(op.Operand->floatval, 1.5);
	// The test frees the last operand itself and clears the pointer. The NULL check at the end can
	// then show that the two calls in between stored nothing.
	MultiValDestroy(op.Operand);
	op.Operand = NULL;

	ops[0] = NULL; // a null last operation
	append(parse_Num, C_I, &n, 0);
	// Removes the NULL entry, which leaves an empty list for the next call.
	eaPop(&ops);
	append(parse_Num, C_I, &n, 0); // an empty list
	EXPECT_EQ(op.Operand, nullptr);
	eaDestroy(&ops);
}

// ---- copy plans ------------------------------------------------------------------------------

namespace {

// A user option bit, put on some columns so that the masks given to StructCopyVoid can choose
// them.
#define MARK TOK_USEROPTIONBIT_1
struct Planned {
	uint8_t a;
	uint8_t b; // MARK
	int16_t h; // MARK
	int32_t i;
	alignas(8) int64_t l; // MARK
	float f;
	// Three owners share this word, which makes it the hard case for a copy by bytes: a marked
	// run, an unmarked run, and bits that no column describes.
	uint32_t word;  // lo: bits 0-2, hi: bits 3-9 (MARK); bits 10-31 belong to no column
	uint32_t whole; // a 32-bit run (MARK)
	int32_t arr[3]; // MARK
	int32_t stamp;
};
// clang-format off
ParseTable parse_Planned[] = {
	{ "Planned", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Planned), 0, NULL, 0, NULL },
	{ "a", TOK_U8_X, offsetof(Planned, a), 0, NULL, 0, NULL },
	{ "b", TOK_U8_X | MARK, offsetof(Planned, b), 0, NULL, 0, NULL },
	{ "h", TOK_INT16_X | MARK, offsetof(Planned, h), 0, NULL, 0, NULL },
	{ "i", TOK_INT_X, offsetof(Planned, i), 0, NULL, 0, NULL },
	{ "l", TOK_INT64_X | MARK, offsetof(Planned, l), 0, NULL, 0, NULL },
	{ "f", TOK_F32_X, offsetof(Planned, f), 0, NULL, 0, NULL },
	{ "lo", TOK_BIT, offsetof(Planned, word), 0 | (3 << 16), NULL, 0, NULL },
	{ "hi", TOK_BIT | MARK, offsetof(Planned, word), 3 | (7 << 16), NULL, 0, NULL },
	{ "whole", TOK_BIT | MARK, offsetof(Planned, whole), 0 | (32 << 16), NULL, 0, NULL },
	{ "arr", TOK_INT_X | TOK_FIXED_ARRAY | MARK, offsetof(Planned, arr), 3, NULL, 0, NULL },
	{ "stamp", TOK_TIMESTAMP_X, offsetof(Planned, stamp), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

Planned plannedSource()
{
	Planned p;
	// The fill puts known non-zero bytes in the padding before the fields get their own values.
	memset(&p, 0x11, sizeof(p));
	p.a = 1, p.b = 2, p.h = 3, p.i = 4, p.l = 5, p.f = 6.0f;
	p.word = 0xFFFFFFFFu; // lo 7, hi 127, the unclaimed bits all set
	p.whole = 0xCAFEF00Du;
	p.arr[0] = 7, p.arr[1] = 8, p.arr[2] = 9;
	p.stamp = 10;
	return p;
}

} // namespace

// Numbers are planned as spans of their bytes and short bit runs bit by
// bit: a column the masks exclude keeps the destination's value, even when
// it shares its word with a copied run, and bits of no column follow the
// copy's default.
TEST(NumericTypes, CopyPlansCopyOnlyTheChosenFields)
{
	ParserSetTableInfoEx(parse_Planned, sizeof(Planned), "Planned", NULL, "numeric_test.h", 0);
	const Planned src = plannedSource();
	Planned zero;
	memset(&zero, 0, sizeof(zero));
	struct Case {
		int flags;
		// A column is copied if it carries the required bit, when one is given, and does not carry
		// the excluded one. With 0 for both, the masks leave nothing out.
		uint64_t required, excluded;
		bool marked, unmarked, unclaimed; // which fields take the source's value
	};
	// STRUCTCOPYFLAG_DEFAULT_OFF does not stop the columns themselves from being copied. It
	// changes what happens to bits that belong to no column: they keep the destination's value.
	const Case cases[] = {
		{0, 0, 0, true, true, true},
		{0, 0, MARK, false, true, true},
		{0, MARK, 0, true, false, true},
		{STRUCTCOPYFLAG_DEFAULT_OFF, 0, 0, true, true, false},
		{STRUCTCOPYFLAG_DEFAULT_OFF, 0, MARK, false, true, false},
	};
	for (const Case &c : cases) {
		// The destination starts at zero and the source fields are all non-zero, so a field that
		// was left alone can be told from one that was copied.
		Planned dst = zero;
		StructCopyVoid(parse_Planned, (void *)&src, &dst, c.flags, c.required, c.excluded);
		auto pick = [&](bool copied, auto s, auto z) { return copied ? s : z; };
		SCOPED_TRACE(
			testing::Message() << "flags " << c.flags << " required " << c.required << " excluded " << c.excluded);
		EXPECT_EQ(dst.a, pick(c.unmarked, src.a, zero.a));
		EXPECT_EQ(dst.i, pick(c.unmarked, src.i, zero.i));
		EXPECT_EQ(dst.f, pick(c.unmarked, src.f, zero.f));
		EXPECT_EQ(dst.stamp, pick(c.unmarked, src.stamp, zero.stamp));
		EXPECT_EQ(dst.b, pick(c.marked, src.b, zero.b));
		EXPECT_EQ(dst.h, pick(c.marked, src.h, zero.h));
		EXPECT_EQ(dst.l, pick(c.marked, src.l, zero.l));
		EXPECT_EQ(dst.whole, pick(c.marked, src.whole, zero.whole));
		for (int k = 0; k < 3; k++)
			EXPECT_EQ(dst.arr[k], pick(c.marked, src.arr[k], zero.arr[k]));
		// Bits 0 to 2 are 0x7, bits 3 to 9 are 0x3F8, and the rest is 0xFFFFFC00. With MARK
		// excluded and no flags, the word must be 0xFFFFFC07.
		uint32_t expectWord = (c.unmarked ? 0x7u : 0) | (c.marked ? 0x3F8u : 0) | (c.unclaimed ? 0xFFFFFC00u : 0);
		EXPECT_EQ(dst.word, expectWord);
	}
}
#undef MARK
