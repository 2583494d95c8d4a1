// The token string formatter: plain text and escapes, tokens of every
// argument kind, paths into struct arguments, conditionals with and without
// comparisons, the malformed templates, the struct form and the self-test.
#include "hk_test.h"

#include <stdint.h>
#include <string.h>

#include <random>
#include <string>

#include "StringFormat.h"
#include "StringFormat_h_ast.h"
#include "earray.h"
#include "estring.h"
#include "hk_asserthook.h"
#include "messagehooks.h"
#include "structmemory.h"
#include "textparser.h"

// Tests a formatter that replaces tokens in braces with named arguments. Most tests go through fmt
// or fmtTranslated, which pass an argument list closed by STRFMT_END and return the result as a
// std::string, while HkAssertRecorder checks which errors were reported on the way. Struct
// arguments are described by the two parse tables, which registerTables must register before
// StructPaths creates its objects. The last test feeds overlong tokens and random templates.
extern int giCurAutoRunStep;

namespace {

struct FmtEnv : testing::Environment {
	void SetUp() override
	{
		Earray_InitSystem();
		giCurAutoRunStep = 7;
	}
};
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new FmtEnv);

// A plain struct that the formatter can read only through parse_FmtItem, so a new field needs a
// row there as well.
struct Item {
	char *name; // key
	int weight;
};
struct Hero {
	char *title;
	int level;
	Item *held;    // optional
	Item **items;  // indexed by name
};

// clang-format off
ParseTable parse_FmtItem[] = {
	{ "FmtItem", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Item), 0, NULL, 0, NULL },
	{ "name",   TOK_STRING_X | TOK_INDIRECT | TOK_KEY, offsetof(Item, name), 0, NULL, 0, NULL },
	{ "weight", TOK_INT_X, offsetof(Item, weight), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_FmtHero[] = {
	{ "FmtHero", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Hero), 0, NULL, 0, NULL },
	{ "title", TOK_STRING_X | TOK_INDIRECT | TOK_KEY, offsetof(Hero, title), 0, NULL, 0, NULL },
	{ "level", TOK_INT_X, offsetof(Hero, level), 0, NULL, 0, NULL },
	{ "held",  TOK_STRUCT_X | TOK_INDIRECT, offsetof(Hero, held), sizeof(Item), parse_FmtItem, 0, NULL },
	{ "items", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(Hero, items), sizeof(Item), parse_FmtItem, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

void registerTables()
{
	// Registers the tables once per process, however many tests ask for it.
	static bool done;
	if (done)
		return;
	done = true;
	ParserSetTableInfoEx(parse_FmtItem, sizeof(Item), "FmtItem", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_FmtHero, sizeof(Hero), "FmtHero", NULL, __FILE__, 0);
}

// Returns a new item with its own copy of the name. Once pushed into a hero's list it belongs to
// that hero.
Item *item(const char *name, int weight)
{
	Item *i = (Item *)StructCreate(parse_FmtItem);
	StructSetString(&i->name, name);
	i->weight = weight;
	return i;
}

// Formats without translation. The compiler cannot check the variable arguments: each one is a
// name, a type code and a value, and the list has to end with STRFMT_END, which tells the
// formatter where to stop.
std::string fmt(const char *format, ...)
{
	char *out = NULL;
	va_list args;
	va_start(args, format);
	strfmt_FromList(&out, format, args);
	va_end(args);
	// out starts as NULL and is copied before it is freed; a result that was never allocated
	// becomes "".
	std::string s = out ? out : "";
	estrDestroy(&out);
	return s;
}

std::string fmtTranslated(const char *format, ...)
{
	char *out = NULL;
	va_list args;
	va_start(args, format);
	// Same as fmt but with translation on and a language given, which message keys need.
	strfmt_FromListExV(&out, format, true, LANGUAGE_ENGLISH, args);
	va_end(args);
	std::string s = out ? out : "";
	estrDestroy(&out);
	return s;
}

TEST(StringFormat, PlainTextEscapesAndMalformedTemplates)
{
	struct Case {
		const char *format;
		// Most malformed templates put a note in braces into the output, and the text before the
		// fault is kept. In "a{b{n}c" the inner token is still replaced, giving the 5.
		const char *expected;
		// Only the unknown token is also reported as an error; the other faults show in the output
		// alone.
		const char *error; // part of the one error report, or NULL for none
	};
	// clang-format off
	const Case cases[] = {
		{ "Simple Test",           "Simple Test", NULL },
		{ "",                      "", NULL },
		{ "Escaped\\\\ \\{Test\\}", "Escaped\\ {Test}", NULL },
		{ "a\\}b",                 "a}b", NULL },
		{ "a}b",                   "a}b", NULL },
		{ "tail\\",                "tail{EoS Escaped}", NULL },
		{ "abc{def",               "abc{Unterminated Token: def}", NULL },
		{ "x{n ? a | b",           "x{Unterminated Condition:  a | b}", NULL },
		{ "{Score}",               "{Unknown Token Score}", "Unable to find a replacement for token Score (string is  so far)" },
		{ "a{b{n}c",               "a{Unescaped '{' Within Token: b}5c", NULL },
		{ "{ n }+{\tn\r\n}",       "5+5", NULL },
	};
	// clang-format on
	for (const Case &c : cases) {
		// A new recorder for each row, so an error from one template cannot be counted for the
		// next.
		HkAssertRecorder rec;
		EXPECT_EQ(fmt(c.format, STRFMT_INT("n", 5), STRFMT_END), c.expected) << c.format;
		if (c.error) {
			EXPECT_EQ(rec.errors(), 1) << c.format;
			EXPECT_EQ(rec.contains(c.error), 1) << c.format;
		} else {
			EXPECT_EQ(rec.count(), 0) << c.format;
		}
	}
}

TEST(StringFormat, ArgumentKindsAndTheSelfTest)
{
	EXPECT_EQ(fmt("{Greeting}, user #{Count}, your score is {Score}.", STRFMT_INT("Count", 3), STRFMT_FLOAT("Score", 3.5),
				  STRFMT_STRING("Greeting", "Hello"), STRFMT_END),
		"Hello, user #3, your score is 3.5.");
	// Covers the edges of each kind: a NULL string prints as nothing, the smallest int is written
	// as a subtraction because its digits alone do not fit an int, and a large float switches to
	// exponent form.
	EXPECT_EQ(fmt("[{s}][{d}][{g}]", STRFMT_STRING("s", NULL), STRFMT_INT("d", -2147483647 - 1), STRFMT_FLOAT("g", 1e20),
				  STRFMT_END),
		"[][-2147483648][1e+20]");
	// Names are found without regard to case; each call starts empty.
	EXPECT_EQ(fmt("{NAME}", STRFMT_STRING("name", "v"), STRFMT_END), "v");
	{
		HkAssertRecorder rec;
		// The call above used the same name, so finding it here would mean that arguments leak
		// from one call into the next.
		EXPECT_EQ(fmt("{name}", STRFMT_END), "{Unknown Token name}");
	}
	HkAssertRecorder rec;
	strfmt_Test();
	// The self-test speaks through errors and assertions, so an empty recorder is the sign that it
	// passed.
	EXPECT_EQ(rec.count(), 0);
}

TEST(StringFormat, ConditionsAndComparisons)
{
	struct Case {
		// A comparison follows a dot or a blank after the name. Without one the value is not
		// looked at, so {a ? yes | no} gives yes although a is 0.
		const char *format;
		const char *expected;
	};
	// clang-format off
	const Case cases[] = {
		{ "{a ? yes | no}",        "yes" },  // no comparison: the name is not empty
		{ "{a.>0 ? yes | no}",     "no" },
		{ "{a.>=0 ? yes | no}",    "yes" },
		{ "{a.<=0 ? yes | no}",    "yes" },
		{ "{a.<0 ? yes | no}",     "no" },
		{ "{a.=0 ? yes | no}",     "yes" },
		{ "{a.!=0 ? yes | no}",    "no" },
		{ "{a >-1 ? yes | no}",    "yes" },
		{ "{f.!=2 ? x}",           "" },     // within tolerance of 2
		{ "{f.=2 ? x}",            "x" },
		{ "{f.>2 ? x}",            "x" },
		{ "{e.!=2 ? x}",           "x" },    // 2.00002 is outside it
		{ "{f.<-3 ? x | y}",       "y" },
		{ "{p ? set | unset}",     "set" },
		{ "{z ? set | unset}",     "set" },  // no comparison: the name alone
		{ "{p.x ? set | unset}",   "set" },
		{ "{z.x ? set | unset}",   "unset" },
		{ "{unknown.>5 ? t | f}",  "t" },    // unknown names are true when named
		{ "{s.>5 ? t | f}",        "t" },    // so are texts
		{ "{a ? {b} | c}",         "B" },
		{ "{a.>0 ? {b} | {c}!}",   "C!" },
		{ "{a ? {a.>0 ? x | y}}",  "y" },
		{ "{a ? \\| bar | no}",    "| bar" },
		{ "{a ? one}",             "one" },
		{ "{a.>0 ? one}",          "" },
		{ "<{a ?  }>",             "<>" },
		{ "{a ? x | y}tail",       "xtail" },
	};
	// clang-format on
	int probe = 1;
	// probe is no Item, and FmtItem has no field x. That {p.x ? ...} still gives "set" without an
	// error shows that the condition asks only whether the pointer is there; for the NULL z it
	// gives "unset".
	for (const Case &c : cases) {
		HkAssertRecorder rec;
		// f is 2.000001, which counts as equal to 2 and yet as greater than 2: the tolerance
		// applies to = and !=, not to >.
		EXPECT_EQ(fmt(c.format, STRFMT_INT("a", 0), STRFMT_FLOAT("f", 2.000001), STRFMT_FLOAT("e", 2.00002),
					  STRFMT_STRUCT("p", &probe, parse_FmtItem), STRFMT_STRUCT("z", NULL, parse_FmtItem),
					  STRFMT_STRING("s", "text"), STRFMT_STRING("b", "B"), STRFMT_STRING("c", "C"), STRFMT_END),
			c.expected)
			<< c.format;
		EXPECT_EQ(rec.count(), 0) << c.format;
	}
}

TEST(StringFormat, NumberConditionEdges)
{
	HkAssertRecorder rec;
	// A condition without an operator is reported and counts as true, so a template with such a
	// slip shows its first branch.
	EXPECT_TRUE(strfmt_EvalNumberCondition(5, "bogus"));
	EXPECT_EQ(rec.contains("Invalid condition for an integer/float: bogus"), 1);
	rec.clear();
	struct Case {
		double value;
		const char *comparison;
		bool expected;
	};
	// The tolerance lies near 0.00001: a difference of 0.00000999 is equal and 0.0000101 is not.
	// Text before the operator, as in "x.y<=3", is skipped, and so is a blank after it.
	const Case cases[] = {
		{1.0, "==1.00000999", true}, {1.0, "==1.0000101", false}, {1.0, "!=1.0000101", true},
		{-2, ">-3", true}, {-2, "<-1.5", true}, {3, "x.y<=3", true}, {3.5, ">= 4", false},
	};
	for (const Case &c : cases)
		EXPECT_EQ(strfmt_EvalNumberCondition(c.value, c.comparison), c.expected) << c.value << c.comparison;
	EXPECT_EQ(rec.count(), 0);
}

TEST(StringFormat, StructPaths)
{
	// StructCreate and the path lookup work from the registered tables, so this has to come first.
	registerTables();
	Hero *h = (Hero *)StructCreate(parse_FmtHero);
	StructSetString(&h->title, "Ser Kay");
	h->level = 12;
	// The list is indexed by the key field, name, so the template can ask for [shield] or
	// ["sword"] instead of a position.
	eaPush(&h->items, item("sword", 7));
	eaPush(&h->items, item("shield", 9));
	{
		HkAssertRecorder rec;
		EXPECT_EQ(fmt("{h.title} L{h.level}: {h.items[shield].weight}/{h.items[\"sword\"].weight}",
					  STRFMT_STRUCT("h", h, parse_FmtHero), STRFMT_END),
			"Ser Kay L12: 9/7");
		// A path through the absent held item shows nothing.
		EXPECT_EQ(fmt("[{h.held.weight}]", STRFMT_STRUCT("h", h, parse_FmtHero), STRFMT_END), "[]");
		// Translating formatters write the field the same way.
		EXPECT_EQ(fmtTranslated("{h.title}", STRFMT_STRUCT("h", h, parse_FmtHero), STRFMT_END), "Ser Kay");
		EXPECT_EQ(rec.count(), 0);
	}
	{
		HkAssertRecorder rec;
		// An unknown field leaves a note in the output and an error that names the object by its
		// key, here the title.
		EXPECT_EQ(fmt("[{h.nosuch}]", STRFMT_STRUCT("h", h, parse_FmtHero), STRFMT_END),
			"[{Invalid Structure Field: .nosuch}]");
		EXPECT_EQ(rec.contains("Unknown path .nosuch"), 1);
		EXPECT_EQ(rec.contains("Key: Ser Kay; Result: "), 1);
	}
	{
		HkAssertRecorder rec;
		// An int has no fields, so the path is reported and then ignored, and the value 4 is still
		// written.
		EXPECT_EQ(fmt("[{n.x}]", STRFMT_INT("n", 4), STRFMT_END), "[4]");
		EXPECT_EQ(rec.contains("Invalid path .x passed to string formatter for token (probably not a pointer type?)  "
							   "String so far is [ "),
			1);
	}
	// The hero owns the two items, so they are not destroyed one by one.
	StructDestroy(parse_FmtHero, h);
}

TEST(StringFormat, MessagesAndKeys)
{
	msgAddMessageKeyDefault("StrFmtTest.Hello", "Hello there");
	HkAssertRecorder rec;
	// A key after the colon replaces the argument's own: {k:StrFmtTest.None} shows nothing,
	// although k itself has a message. That case and the empty key of e pass without an error.
	EXPECT_EQ(fmtTranslated("{k} / {k:StrFmtTest.Hello} / [{k:StrFmtTest.None}] / [{e}]",
				  STRFMT_MESSAGEKEY("k", "StrFmtTest.Hello"), STRFMT_MESSAGEKEY("e", ""), STRFMT_END),
		"Hello there / Hello there / [] / []");
	EXPECT_EQ(rec.count(), 0);
	// An argument whose key has no message is treated differently: the key itself is shown and an
	// error is reported.
	EXPECT_EQ(fmtTranslated("{k}", STRFMT_MESSAGEKEY("k", "StrFmtTest.Missing"), STRFMT_END), "StrFmtTest.Missing");
	EXPECT_EQ(rec.contains("Invalid message key StrFmtTest.Missing, string so far is "), 1);
	rec.clear();
	// A NULL message writes nothing, and the report quotes the text built so far, the single "<".
	EXPECT_EQ(fmtTranslated("<{m}>", STRFMT_MESSAGE("m", NULL), STRFMT_END), "<>");
	EXPECT_EQ(rec.contains("Invalid message passed to string formatter, string so far is <"), 1);
	rec.clear();
	// Keys need a translating formatter.
	fmt("{k}", STRFMT_MESSAGEKEY("k", "StrFmtTest.Hello"), STRFMT_END);
	// fmt passes false for translation, and a message key then raises an assertion.
	EXPECT_TRUE(rec.raised("context->bTranslate", "Message keys cannot be passed to non-translated formatters"));
}

TEST(StringFormat, BadArgumentListsAndTheNullTemplate)
{
	{
		HkAssertRecorder rec;
		char *out = NULL;
		// Filled beforehand to show that the note replaces old text instead of being appended to
		// it.
		estrCopy2(&out, "old");
		// With no template there is no token to look up, so the contexts can be NULL.
		strfmt_FormatWithCallbacks(&out, NULL, strfmt_ListTokenCallback, NULL, NULL, NULL);
		EXPECT_STREQ(out, "{Null Format String!}");
		EXPECT_EQ(rec.contains("Got a null format string, is there a bad message ref somewhere?"), 1);
		estrDestroy(&out);
	}
	{
		HkAssertRecorder rec;
		// Names are compared without regard to case, so "A" repeats "a". The assertion is raised
		// and the first value, 1, stays.
		EXPECT_EQ(fmt("{a}", STRFMT_INT("a", 1), STRFMT_INT("A", 2), STRFMT_END), "1");
		EXPECT_TRUE(rec.raised("bAdded", "Tried to add a key twice to a format arg list"));
	}
	{
		HkAssertRecorder rec;
		// 'q' is no known type code, so the list cannot be read any further. The arguments before
		// it are kept, so {a} still works and {b} is unknown.
		EXPECT_EQ(fmt("{a}{b}", STRFMT_INT("a", 1), "b", 'q', 5, STRFMT_END), "1{Unknown Token b}");
		EXPECT_EQ(rec.contains("Invalid type code passed to strfmt_FromListEx, did you forget STRFMT_END?"), 1);
	}
}

TEST(StringFormat, StructForm)
{
	StrFmtParam **params = NULL;
	// Builds one parameter and hands it to params. The code decides which of the three value
	// fields is read; the others are just filled in.
	auto add = [&](const char *key, char code, const char *s, int i, float f) {
		StrFmtParam *p = (StrFmtParam *)StructCreate(parse_StrFmtParam);
		StructSetString(&p->key, key);
		if (s)
			StructSetString(&p->StrValue, s);
		p->IntValue = i;
		p->FloatValue = f;
		p->code = code;
		eaPush(&params, p);
	};
	add("who", 's', "Ann", 0, 0);
	add("n", 'd', NULL, 4, 0);
	// 0.25 is exact in binary, so passing it through a float cannot change the printed digits.
	add("x", 'g', NULL, 0, 0.25f);
	char *out = NULL;
	{
		HkAssertRecorder rec;
		strfmt_FromStructEx(&out, "{who}:{n}:{x}{n.>3 ? !}", false, LANGUAGE_ENGLISH, params);
		EXPECT_STREQ(out, "Ann:4:0.25!");
		EXPECT_EQ(rec.count(), 0);
	}
	// A struct pointer cannot be given in this form. The parameter is reported and left out, while
	// who is still replaced.
	add("bad", 'p', NULL, 0, 0);
	estrClear(&out);
	{
		HkAssertRecorder rec;
		strfmt_FromStructEx(&out, "{who}{bad}", false, LANGUAGE_ENGLISH, params);
		EXPECT_STREQ(out, "Ann{Unknown Token bad}");
		EXPECT_EQ(rec.contains("Invalid or unsupported type code passed to strfmt_FromStructEx."), 1);
	}
	estrDestroy(&out);
	// Frees the parameters together with the array that holds them.
	eaDestroyStruct(&params, parse_StrFmtParam);
}

TEST(StringFormat, OverlongTokensAndRandomTemplatesEndCleanly)
{
	// Tokens and conditions that do not fit the 1024-byte buffer are reported.
	for (size_t n : {1023u, 1024u, 5000u}) {
		std::string name(n, 'q');
		std::string format = "<{" + name + "}>";
		HkAssertRecorder rec;
		std::string out = fmt(format.c_str(), STRFMT_END);
		if (n < 1024) {
			EXPECT_EQ(out, "<{Unknown Token " + name + "}>");
		} else {
			EXPECT_EQ(out, "<{Token Too Long}>");
			EXPECT_EQ(rec.contains("too long for the string formatter"), 1);
		}
		format = "<{" + name + " ? a | b}>";
		rec.clear();
		out = fmt(format.c_str(), STRFMT_END);
		// The long name is not an argument, but a condition without a comparison is true for any
		// name, so the length that fits gives "a".
		EXPECT_EQ(out, n < 1024 ? "<a>" : "<{Condition Too Long}>") << n;
	}
	// Random templates over the formatter's own characters end without a
	// fault and without losing the plain text around them.
	std::mt19937 rng(135);
	// Holds the characters with a meaning in templates and the names a and b, so that random
	// strings often form real tokens and conditions.
	const char alphabet[] = "{}?|\\ ab.><=!-1";
	HkAssertRecorder rec;
	for (int round = 0; round < 2000; round++) {
		std::string format;
		int len = (int)(rng() % 24);
		// The array includes a terminating zero, and the - 1 keeps it from being drawn.
		for (int i = 0; i < len; i++)
			format += alphabet[rng() % (sizeof(alphabet) - 1)];
		// '@' is not in the alphabet, so finding it in front proves that the leading text survived
		// whatever followed it. The generator has a fixed seed, so a failing template comes up
		// again on the next run.
		std::string out = fmt(("@" + format).c_str(), STRFMT_INT("a", 1), STRFMT_STRING("b", "B"), STRFMT_END);
		ASSERT_FALSE(out.empty()) << format;
		ASSERT_EQ(out[0], '@') << format;
	}
}

} // namespace
