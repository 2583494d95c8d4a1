// The struct text reader and its entry points: field matching, params and
// one-line structs, unknown and extra values with their error severities,
// required fields through aliases, used bits, default fields, special
// ignored fields, sub-struct removal, the nesting limit, escaped texts, the
// create calls and one-file reads.
#include "hk_test.h"

#include <windows.h>
#include <psapi.h>
#include <string.h>

#include <string>
#include <vector>

#include "earray.h"
#include "estring.h"
#include "hk_asserthook.h"
#include "hk_guardpage.h"
#include "parsetableinfo.h"
#include "structtokenizer.h"
#include "textparser.h"
#include "textparsercallbacks.h"
#include "textparserload.h"
#include "textparserread.h"
#include "textparserstate.h"
#include "tokenstore.h"

extern int giCurAutoRunStep;

namespace {

// googletest runs this once before the first test, so the earray system is set up and
// giCurAutoRunStep has its value before any table is registered or struct created.
struct ReadEnv : testing::Environment {
	void SetUp() override
	{
		Earray_InitSystem();
		giCurAutoRunStep = 7;
	}
};
// The initialiser runs during static initialisation, ahead of main, which is how the environment
// gets registered without a main of this test's own. googletest takes ownership of the object, so
// nothing here deletes it.
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new ReadEnv);

// DEFINE_INT opens the list and DEFINE_END closes it. Leaf's Colour row points here, so "Colour
// Blue" stores 4.
const StaticDefine kColours[] = {{DEFINE_INT, 0}, {"Red", 1}, {"Green", 2}, {"Blue", 4}, {DEFINE_END, 0}};

struct Leaf {
	char *name;
	int value;
	float ratio;
	int colour;
	int *list;
};
struct Point { // "Point 3 4" or "Point 3 4 {" ... "}"
	int x;
	int y;
	int z;
};
struct Pair { // one line: "Pair 1 2"
	int a;
	int b;
};
struct Holder {
	int count;
	Leaf *leaf;     // optional
	Leaf **leaves;  // earray of optional structs
	Point **points; // earray with params
	Pair pair;      // embedded one-line struct
	Leaf inner;     // embedded
	Point *corner;  // optional with params
};
// Each Node owns at most one child, so the depth of a read tree can be counted by walking the
// child pointers.
struct Node {
	int value;
	Node *child;
};
struct Req {
	int id;
	int other;
};
// The bits row of parse_Used points at bits and carries the offset of bitsSize as its parameter,
// so the two members must stay together with that row.
struct Used {
	int a;
	int b;
	uint32_t *bits;
	int bitsSize;
};
struct Dflt {
	int head;
	char *text;
};
struct Special {
	int v;
};
struct Lookup { // tables without a header row: row 0 may be a TOK_IGNORE name
	int tab;
	int tub;
	int first;
	int tabs;
};

// clang-format off
ParseTable parse_Leaf[] = {
	{ "Leaf", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Leaf), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Name", TOK_STRING_X | TOK_INDIRECT, offsetof(Leaf, name), 0, NULL, 0, NULL },
	{ "Value", TOK_INT_X, offsetof(Leaf, value), 7, NULL, 0, NULL },
	{ "Ratio", TOK_F32_X, offsetof(Leaf, ratio), 0, NULL, 0, NULL },
	{ "Colour", TOK_INT_X, offsetof(Leaf, colour), 0, (void *)kColours, 0, NULL },
	{ "List", TOK_INT_X | TOK_EARRAY, offsetof(Leaf, list), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// X and Y stand before the "{" row and are flagged TOK_STRUCTPARAM, so they are read from the line
// that names the struct. Z can only be given inside the braces, and the whole brace block may be
// left out.
ParseTable parse_Point[] = {
	{ "Point", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Point), 0, NULL, 0, NULL },
	{ "X", TOK_INT_X | TOK_STRUCTPARAM, offsetof(Point, x), 0, NULL, 0, NULL },
	{ "Y", TOK_INT_X | TOK_STRUCTPARAM, offsetof(Point, y), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Z", TOK_INT_X, offsetof(Point, z), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// There is no start row, and the end row is named by a newline, so the end of the line closes the
// struct.
ParseTable parse_Pair[] = {
	{ "Pair", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Pair), 0, NULL, 0, NULL },
	{ "A", TOK_INT_X | TOK_STRUCTPARAM, offsetof(Pair, a), 0, NULL, 0, NULL },
	{ "B", TOK_INT_X | TOK_STRUCTPARAM, offsetof(Pair, b), 0, NULL, 0, NULL },
	{ "\n", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// ReadStringSlot addresses rows by number: Leaf is row 3 and Leaves is row 4, counting the header
// as row 0. Inserting a row above them shifts those numbers.
ParseTable parse_Holder[] = {
	{ "Holder", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Holder), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Count", TOK_INT_X, offsetof(Holder, count), 0, NULL, 0, NULL },
	{ "Leaf", TOK_STRUCT_X | TOK_INDIRECT, offsetof(Holder, leaf), sizeof(Leaf), parse_Leaf, 0, NULL },
	{ "Leaves", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(Holder, leaves), sizeof(Leaf), parse_Leaf, 0, NULL },
	{ "Points", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(Holder, points), sizeof(Point), parse_Point, 0, NULL },
	{ "Pair", TOK_STRUCT_X, offsetof(Holder, pair), sizeof(Pair), parse_Pair, 0, NULL },
	{ "Inner", TOK_STRUCT_X, offsetof(Holder, inner), sizeof(Leaf), parse_Leaf, 0, NULL },
	{ "Corner", TOK_STRUCT_X | TOK_INDIRECT, offsetof(Holder, corner), sizeof(Point), parse_Point, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// The Child row refers to the table being defined. That is legal because the array's name is
// already in scope in its own initialiser and only its address is used.
ParseTable parse_Node[] = {
	{ "Node", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Node), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Value", TOK_INT_X, offsetof(Node, value), 0, NULL, 0, NULL },
	{ "Child", TOK_STRUCT_X | TOK_INDIRECT, offsetof(Node, child), sizeof(Node), parse_Node, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// Ident shares Id's offset and is marked TOK_REDUNDANTNAME, which makes it a second name for the
// same member. The tests use the row numbers: Id 2, Ident 3, Other 4.
ParseTable parse_Req[] = {
	{ "Req", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Req), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Id", TOK_INT_X | TOK_REQUIRED, offsetof(Req, id), 0, NULL, 0, NULL },
	{ "Ident", TOK_INT_X | TOK_REDUNDANTNAME, offsetof(Req, id), 0, NULL, 0, NULL },
	{ "Other", TOK_INT_X, offsetof(Req, other), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// Row numbers matter to the used-bit checks: A is 2, its alias AliasA is 3, B is 4.
ParseTable parse_Used[] = {
	{ "Used", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Used), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "A", TOK_INT_X, offsetof(Used, a), 0, NULL, 0, NULL },
	{ "AliasA", TOK_INT_X | TOK_REDUNDANTNAME, offsetof(Used, a), 0, NULL, 0, NULL },
	{ "B", TOK_INT_X, offsetof(Used, b), 0, NULL, 0, NULL },
	{ "bits", TOK_IGNORE | TOK_INDIRECT | TOK_USEDFIELD, offsetof(Used, bits), offsetof(Used, bitsSize), NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// The format string on Text marks it as the field that receives a token matching no field name.
ParseTable parse_Dflt[] = {
	{ "Dflt", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Dflt), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Head", TOK_INT_X, offsetof(Dflt, head), 0, NULL, 0, NULL },
	{ "Text", TOK_STRING_X | TOK_INDIRECT, offsetof(Dflt, text), 0, NULL, 0, "DEFAULT_FIELD = 1" },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// Note and Old are both ignored, but only Note has TOK_NO_INDEX, and only Note's text is expected
// to reach the fixup.
ParseTable parse_Special[] = {
	{ "Special", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Special), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "V", TOK_INT_X, offsetof(Special, v), 0, NULL, 0, NULL },
	{ "Note", TOK_IGNORE | TOK_NO_INDEX, 0, 0, NULL, 0, NULL },
	{ "Old", TOK_IGNORE, 0, 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// "Tab", "TAB", "Tub" and "tab" share their length and their first and
// last letters without case.
ParseTable parse_Lookup[] = {
	{ "Tab", TOK_IGNORE, 0, 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "TAB", TOK_INT_X, offsetof(Lookup, tab), 0, NULL, 0, NULL },
	{ "Tub", TOK_INT_X, offsetof(Lookup, tub), 0, NULL, 0, NULL },
	{ "tab", TOK_INT_X, offsetof(Lookup, first), 0, NULL, 0, NULL },
	{ "Tabs", TOK_INT_X, offsetof(Lookup, tabs), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// Here only row 0 bears the name "Skip", so a match on it shows that row 0 is still searched once
// the later rows have failed.
ParseTable parse_Lookup0[] = {
	{ "Skip", TOK_IGNORE, 0, 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Tab", TOK_INT_X, offsetof(Lookup, tab), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
struct PlainSub {
	int v;
};
ParseTable parse_PlainSub[] = {
	{ "PlainSub", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(PlainSub), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "V", TOK_INT_X, offsetof(PlainSub, v), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// One member for each kind of row whose two reading ways are compared. The array fixed holds five
// characters and a terminator, so "Fixed abcde" just fits and "Fixed abcdef" is one too long.
struct Plain {
	int i;
	int *list;
	float f;
	char *s;
	char fixed[6];
	int flags;
	PlainSub **subs;
	PlainSub *one;
};
ParseTable parse_Plain[] = {
	{ "Plain", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Plain), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "I", TOK_INT_X, offsetof(Plain, i), 5, NULL, 0, NULL },
	{ "List", TOK_INT_X | TOK_EARRAY, offsetof(Plain, list), 0, NULL, 0, NULL },
	{ "F", TOK_F32_X, offsetof(Plain, f), 0, NULL, 0, NULL },
	{ "S", TOK_STRING_X | TOK_INDIRECT, offsetof(Plain, s), 0, NULL, 0, NULL },
	{ "Fixed", TOK_STRING_X, offsetof(Plain, fixed), sizeof(((Plain *)0)->fixed), NULL, 0, NULL },
	{ "Flags", TOK_INT_X, offsetof(Plain, flags), 0, NULL, TOK_FORMAT_FLAGS, NULL },
	{ "Sub", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(Plain, subs), sizeof(PlainSub), parse_PlainSub, 0, NULL },
	{ "One", TOK_STRUCT_X | TOK_INDIRECT, offsetof(Plain, one), sizeof(PlainSub), parse_PlainSub, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

// Fixup of Special: records every event and its text.
std::vector<std::string> gEvents;
// Returned by specialFixup for the post-read event only. It is shared by all tests, so the fixture
// puts it back to 1 before each one.
int gFixupAnswer = 1;
int specialFixup(void *structptr, int eventType, void *extra)
{
	(void)structptr;
	// The event number comes first in the recorded text, so a test can compare both which events
	// came and in what order.
	std::string e = std::to_string(eventType);
	// Only this event is taken to carry a SpecialIgnoredField; for every other event extra is left
	// untouched, since its type is not known here.
	if (eventType == 11) {
		SpecialIgnoredField *f = (SpecialIgnoredField *)extra;
		e += std::string(":") + f->name + "=" + f->text;
	}
	gEvents.push_back(e);
	return eventType == FIXUPTYPE_POST_TEXT_READ ? gFixupAnswer : 1;
}

// Called from the fixture before every test, but the static flag lets the registrations run once
// per process.
void registerTables()
{
	static bool done;
	if (done)
		return;
	done = true;
	ParserSetTableInfoEx(parse_Leaf, sizeof(Leaf), "Leaf", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_Point, sizeof(Point), "Point", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_Pair, sizeof(Pair), "Pair", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_Holder, sizeof(Holder), "Holder", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_Node, sizeof(Node), "Node", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_Req, sizeof(Req), "Req", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_Used, sizeof(Used), "Used", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_Dflt, sizeof(Dflt), "Dflt", NULL, __FILE__, 0);
	// The only table registered here with a fixup. Its events land in gEvents, so a test reading
	// Special has to start from an empty list.
	ParserSetTableInfoEx(parse_Special, sizeof(Special), "Special", specialFixup, __FILE__, 0);
	ParserSetTableInfoEx(parse_PlainSub, sizeof(PlainSub), "PlainSub", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_Plain, sizeof(Plain), "Plain", NULL, __FILE__, 0);
}

// Reads text through a tokenizer of its own; returns the error flag.
int readWith(ParseTable *pti, void *s, const char *text, int flags = 0)
{
	Tokenizer *tok = TokenizerCreateString(text, "t", flags);
	TokenizerSetFlags(tok, (uint32_t)flags);
	// The flag must start at 1 because the reader only lowers it: in these tests it stays 1 for a
	// good read, becomes 0 for an extra value and -1 for an unknown name.
	int err = 1;
	ParserReadTokenizer(tok, pti, s, 0, &err);
	// Destroying the tokenizer can itself raise a message, so the caller's recorder has to be
	// alive around the whole call.
	TokenizerDestroy(tok);
	return err;
}

// Copies the recorded texts in the order they were raised, so one comparison with a literal list
// checks wording, number and order together.
std::vector<std::string> messages(const HkAssertRecorder &rec)
{
	std::vector<std::string> out;
	for (int i = 0; i < rec.count(); i++)
		out.push_back(rec.at(i).msg);
	return out;
}

// The event list and the fixup's answer are globals, so they are reset here to keep one test's
// leftovers out of the next.
struct TextParserReadTest : testing::Test {
	void SetUp() override
	{
		registerTables();
		gEvents.clear();
		gFixupAnswer = 1;
	}
};

TEST_F(TextParserReadTest, FieldsInAnyCaseWithDefinesAndValueArrays)
{
	Leaf *l = (Leaf *)StructCreate(parse_Leaf);
	// While it is in scope the recorder collects what the reader reports, so a count of 0 means a
	// silent read.
	HkAssertRecorder rec;
	// Field names are given in mixed case on purpose. The list mixes blanks and a bar as
	// separators and must still give three elements.
	EXPECT_EQ(readWith(parse_Leaf, l, "{\r\n\tname \"a b\"\r\n\tVALUE 12\r\n\tratio 0.5\r\n\tColour Blue\r\n"
		"\tList 1 2 | 3\r\n\tvalue 13\r\n}\r\n"), 1);
	EXPECT_EQ(rec.count(), 0);
	EXPECT_STREQ(l->name, "a b");
	EXPECT_EQ(l->value, 13); // given twice: the second read wins, no report
	EXPECT_FLOAT_EQ(l->ratio, 0.5f);
	EXPECT_EQ(l->colour, 4);
	ASSERT_EQ(ea32Size(&l->list), 3);
	EXPECT_EQ(l->list[2], 3);
	StructDestroy(parse_Leaf, l);
}

// The reader takes plain INT, INT array, F32 and STRING values, start and
// end rows and struct elements itself; the type's own parse step must give
// the same struct, messages and result for every line, good or bad.
TEST_F(TextParserReadTest, PlainRowsReadAsTheirTypesParseStepReadsThem)
{
	// Values sit on the edges where two number readers could part: 2147483647 and 2147483648
	// around the signed limit, 4294967295 and 4294967296 around the unsigned one, 16777217 (2 to
	// the 24th plus 1) which no float holds exactly, 3.4e39 which is above the float range, and 15
	// against 16 digits. The later lines do the same for strings, braces that close or reopen the
	// outer struct, and damaged sub-structs.
	const char *const lines[] = {
		"I 0", "I -12", "I 007", "I 2147483647", "I 2147483648", "I 4294967295", "I 4294967296",
		"I -2147483648", "I -2147483649", "I 123456789", "I 1234567890", "I 99999999999", "I 12abc", "I 0x1F",
		"I #ff", "I -0x10", "I +5", "I -", "I 1.5", "I \"42\"", "I", "I 3 4", "I 3, 4", "I <<7>>",
		"List 1 2 3", "List 1, 2, 3", "List 1|2 | 3", "List 4 x 5", "List", "List 7 99999999999", "List \"8\" 9",
		"F 1.5", "F -0.25", "F 5.", "F .5", "F -0", "F 1e3", "F 3.4e39", "F 1.17549435e-38", "F 0.1",
		"F 123456789012345", "F 1234567890123456", "F 0.30000000000000004", "F abc", "F 1.5x", "F +7.25",
		"F 16777217", "F -.5", "F", "F \"2.5\"", "F 1 2",
		"S abc", "S \"two words\"", "S \"\"", "S <<multi\nline>>", "S <&tab\\tend&>", "S", "S a b",
		"Fixed abcde", "Fixed abcdef", "Fixed \"\"", "Fixed", "Flags 3", "Flags 0x10",
		"{", "{ 5", "{\n V 1", "}", "} 7", "}}",
		"Sub\n {\n V 3\n }", "Sub\n {\n V 3\n }\n Sub\n {\n }", "Sub { V 4 }", "Sub", "Sub 5", "Sub {",
		"Sub\n {\n X 1\n }", "Sub\n {\n V 2\n } 9", "Sub\n {\n V 1\n I 2\n }", "Sub\n {\n {\n V 6\n }",
		"One\n {\n V 1\n }\n One\n {\n V 2\n }", "One", "One\n {\n V x\n }", "One\n {\n Y\n }",
	};
	// Everything a read leaves behind, copied out so that two reads can be compared after their
	// structs are gone.
	struct Outcome {
		int flag;
		std::vector<std::string> msgs;
		// A shallow copy: its pointers dangle once the struct is destroyed, so only i, f, fixed
		// and flags may be looked at. What the pointers led to is copied into the members below.
		Plain p;
		std::vector<int> list;
		std::string s;
		std::vector<int> subs; // their values
		int one;               // -1: none
	};
	// Reads the text into a fresh struct with the plain way on (1) or off (0) and returns the
	// copied outcome.
	auto read = [](const std::string &text, int plainRows) {
		// The call returns the former setting, which is put back right after the read so that no
		// other test runs with a changed reader.
		int keep = ParserReadUsePlainRows(plainRows);
		Plain *p = (Plain *)StructCreate(parse_Plain);
		Outcome o;
		{
			HkAssertRecorder rec;
			o.flag = readWith(parse_Plain, p, text.c_str());
			o.msgs = messages(rec);
		}
		ParserReadUsePlainRows(keep);
		// All copies are taken before StructDestroy, which frees the list, string and sub-structs
		// they come from.
		o.p = *p;
		o.list.assign(p->list, p->list + ea32Size(&p->list));
		// An absent string becomes "(null)", which keeps it apart from an empty one; otherwise a
		// reader that stored "" where the other stored nothing would pass.
		o.s = p->s ? p->s : "(null)";
		for (int k = 0; k < eaSize(&p->subs); k++)
			o.subs.push_back(p->subs[k] ? p->subs[k]->v : -1);
		o.one = p->one ? p->one->v : -1;
		StructDestroy(parse_Plain, p);
		return o;
	};
	for (const char *line : lines) {
		// Each line alone, then twice with another field between them.
		for (const std::string &text : {"{\n " + std::string(line) + "\n}\n",
				 "{\n " + std::string(line) + "\n I 1\n " + line + "\n}\n"}) {
			// Puts the text into every failure message below, since the same checks run for each
			// line twice.
			SCOPED_TRACE(text);
			Outcome plain = read(text, 1), general = read(text, 0);
			EXPECT_EQ(plain.flag, general.flag);
			EXPECT_EQ(plain.msgs, general.msgs);
			EXPECT_EQ(plain.p.i, general.p.i);
			EXPECT_EQ(plain.list, general.list);
			// Compares the bits, not the numbers: with == a result of -0 would equal 0, and a NaN
			// would not equal itself.
			EXPECT_EQ(memcmp(&plain.p.f, &general.p.f, sizeof(float)), 0) << plain.p.f << " against " << general.p.f;
			EXPECT_EQ(plain.s, general.s);
			EXPECT_STREQ(plain.p.fixed, general.p.fixed);
			EXPECT_EQ(plain.p.flags, general.p.flags);
			EXPECT_EQ(plain.subs, general.subs);
			EXPECT_EQ(plain.one, general.one);
		}
	}
	// The plain way is the default, and a few values as they must read.
	Outcome o = read("{\n I -12\n F 0.1\n S \"x y\"\n List 1 2\n Sub\n {\n V 5\n }\n One\n {\n V 6\n }\n}\n", 1);
	// The call answers with the setting in force before it. As each read restored what it found,
	// an answer of 1 shows that the plain way was on from the start.
	EXPECT_EQ(ParserReadUsePlainRows(1), 1);
	EXPECT_EQ(o.flag, 1);
	EXPECT_EQ(o.p.i, -12);
	// Exact equality is meant: the text 0.1 has to give the very float the compiler makes of 0.1f.
	EXPECT_EQ(o.p.f, 0.1f);
	EXPECT_EQ(o.s, "x y");
	EXPECT_EQ(o.list, (std::vector<int>{1, 2}));
	EXPECT_EQ(o.subs, (std::vector<int>{5}));
	EXPECT_EQ(o.one, 6);
}

TEST_F(TextParserReadTest, NamesSelectTheFirstRowOfTheirNameWithRowZeroLast)
{
	Lookup l = {};
	HkAssertRecorder rec;
	// The name "tab" fits rows 0, 2 and 4. Row 2 gets the value both times, first 1 and then 6
	// from the quoted spelling, so quotes do not stop a token from being a field name. "t" and
	// "tabb" fit no row and bring the flag to -1.
	EXPECT_EQ(readWith(parse_Lookup, &l, "{\n tab 1\n TUB 2\n tabS 3\n t 4\n tabb 5\n \"tab\" 6\n}\n"), -1);
	EXPECT_EQ(messages(rec), (std::vector<std::string>{"Parser error in t, line 5: Unrecognized token t",
								 "Parser error in t, line 6: Unrecognized token tabb"}));
	EXPECT_EQ(l.tab, 6); // "TAB", not the ignored row 0 nor the later "tab"
	EXPECT_EQ(l.tub, 2);
	// Stays 0 because an earlier row has the same name without case, so this later row is never
	// selected.
	EXPECT_EQ(l.first, 0);
	EXPECT_EQ(l.tabs, 3);

	// Row 0 is taken when no later row has the name.
	Lookup m = {};
	EXPECT_EQ(readWith(parse_Lookup0, &m, "{\n skip 1 2\n Tab 3\n}\n"), 1);
	// Still the two messages of the read above: the ignored row took "skip" together with its
	// values without a report.
	EXPECT_EQ(rec.count(), 2);
	EXPECT_EQ(m.tab, 3);
}

namespace {

// Each name but the last holds a character that is not a letter, to show what the matching does
// with such bytes.
struct Odd {
	int at;
	int caret;
	// Its name is q, the byte 0xC1 and z. The z is not a hex digit, so the escape in the literals
	// ends after C1.
	int high;
	int plain;
};

// clang-format off
ParseTable parse_Odd[] = {
	{ "Odd", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Odd), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "a@1", TOK_INT_X, offsetof(Odd, at), 0, NULL, 0, NULL },
	{ "x^Y", TOK_INT_X, offsetof(Odd, caret), 0, NULL, 0, NULL },
	{ "q\xC1z", TOK_INT_X, offsetof(Odd, high), 0, NULL, 0, NULL },
	{ "Plain", TOK_INT_X, offsetof(Odd, plain), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

} // namespace

// A field name matches in any case of its ASCII letters and in no other
// spelling: bytes that differ from a letter's pair by the case bit alone
// ('@' and '`', '^' and '~', 0xC1 and 0xE1) are different names.
TEST_F(TextParserReadTest, NamesMatchWithOnlyTheirLettersFolded)
{
	// This table is defined after registerTables, so the test registers it itself, once per
	// process.
	static bool registered;
	if (!registered) {
		registered = true;
		ParserSetTableInfoEx(parse_Odd, sizeof(Odd), "Odd", NULL, __FILE__, 0);
	}
	struct Case {
		const char *name;
		// A pointer to member lets each case name the field that must receive the value.
		int Odd::*field; // null: no field has the name
	};
	// '@' is 0x40 and '`' is 0x60, so they differ by 0x20 just as 'A' and 'a' do; folding by that
	// bit alone would wrongly accept "a`1". The Plain group varies length, last letter and a
	// middle letter, so a match that looks only at length and ends would be caught by "Pla1n".
	const Case cases[] = {
		{"a@1", &Odd::at}, {"A@1", &Odd::at}, {"a`1", nullptr}, {"A`1", nullptr}, {"a@!", nullptr},
		{"x^Y", &Odd::caret}, {"X^y", &Odd::caret}, {"x~Y", nullptr}, {"x^Yy", nullptr},
		{"q\xC1z", &Odd::high}, {"Q\xC1Z", &Odd::high}, {"q\xE1z", nullptr},
		{"Plain", &Odd::plain}, {"pLAIN", &Odd::plain}, {"PLAIN", &Odd::plain}, {"Plaim", nullptr}, {"Pla1n", nullptr},
		{"Plai", nullptr}, {"Plains", nullptr}, {"P", nullptr},
	};
	for (const Case &c : cases) {
		Odd o = {};
		HkAssertRecorder rec;
		std::string text = std::string("{\n ") + c.name + " 5\n}\n";
		int got = readWith(parse_Odd, &o, text.c_str());
		EXPECT_EQ(got, c.field ? 1 : -1) << c.name;
		// The sum covers all four fields. Together with the check of the chosen field it proves
		// that the others stayed 0, and for an unknown name that nothing was stored at all.
		EXPECT_EQ(o.at + o.caret + o.high + o.plain, c.field ? 5 : 0) << c.name;
		if (c.field) {
			EXPECT_EQ(o.*c.field, 5) << c.name;
		}
	}
}

TEST_F(TextParserReadTest, UnknownNamesAndExtraValuesSetTheirSeverities)
{
	struct Case {
		const char *text;
		int flag;
		std::vector<std::string> msgs;
		int value;
	};
	// The flag keeps the worst result met: an extra or absent value gives 0, an unknown name gives
	// -1, and the case with both ends at -1. Reading goes on after each error, so Value is still
	// stored, and where no value follows the name it keeps its initial 7.
	const Case cases[] = {
		{"{\n Value 3\n}\n", 1, {}, 3},
		{"{\n Bogus 1 2\n Value 3\n}\n", -1, {"Parser error in t, line 2: Unrecognized token Bogus"}, 3},
		{"{\n Value 3 4\n}\n", 0, {"Parser error in t, line 2: Extra parameter value \"4\""}, 3},
		{"{\n Value 3 4\n Bogus\n}\n", -1,
			{"Parser error in t, line 2: Extra parameter value \"4\"", "Parser error in t, line 3: Unrecognized token Bogus"},
			3},
		{"{\n Value\n}\n", 0, {"Parser error in t, line 2: Missing parameter value"}, 7},
		{"{\n Value 5\n", 1, {}, 5}, // no end token: read to the end of input
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.text);
		Leaf *l = (Leaf *)StructCreate(parse_Leaf);
		// A new recorder for each case, so its list holds that case's messages only.
		HkAssertRecorder rec;
		EXPECT_EQ(readWith(parse_Leaf, l, c.text), c.flag);
		EXPECT_EQ(messages(rec), c.msgs);
		EXPECT_EQ(l->value, c.value);
		StructDestroy(parse_Leaf, l);
	}
}

TEST_F(TextParserReadTest, IgnoreAllUnknownCountsTableSlashField)
{
	Holder *h = (Holder *)StructCreate(parse_Holder);
	HkAssertRecorder rec;
	// readWith is not used here because it destroys the tokenizer before returning, and this test
	// must look at the recorder both before and after that step.
	Tokenizer *tok = TokenizerCreateString("{\n Mystery 1 2\n Count 4\n Mystery 5\n {\n Count 9\n }\n}\n", "t", 0);
	TokenizerSetFlags(tok, PARSER_IGNORE_ALL_UNKNOWN);
	int err = 1;
	ParserReadTokenizer(tok, parse_Holder, h, 0, &err);
	// With this flag an unknown name does not lower the result, unlike the -1 it gives otherwise.
	EXPECT_EQ(err, 1);
	EXPECT_EQ(rec.count(), 0); // nothing while reading
	EXPECT_EQ(h->count, 4);    // the brace block below an unknown field is skipped
	// The summary of ignored fields is raised here. Its line number, 8, is that of the final
	// brace, where the tokenizer stood, and not that of either Mystery.
	TokenizerDestroy(tok);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().msg,
		"Parser error in t, line 8: While ignoring all unknown fields, ignored the following: 2 occurrences of "
		"Holder/Mystery. ");
	StructDestroy(parse_Holder, h);
}

TEST_F(TextParserReadTest, ParamsOneLineStructsAndSubStructs)
{
	Holder *h = (Holder *)StructCreate(parse_Holder);
	HkAssertRecorder rec;
	// Each way of writing a sub-struct appears once, followed directly by another field of the
	// holder, so a struct that read too far would swallow that field and change the counts below.
	const char *text = "{\n"
					   " Points 1 2\n"      // params alone: the next name is the holder's
					   " Count 5\n"
					   " Points 3 4\n"
					   " {\n"
					   "  Z 9\n"
					   " }\n"
					   " Points 6\n"        // a missing trailing param is left
					   " Pair 7 8\n"        // one-line struct
					   " Inner\n {\n  Value 1\n }\n"
					   " Leaves\n {\n  Value 2\n }\n"
					   " Leaves\n {\n  Value 3\n }\n"
					   " Corner 10 11\n"
					   "}\n";
	EXPECT_EQ(readWith(parse_Holder, h, text), 1);
	EXPECT_EQ(rec.count(), 0);
	EXPECT_EQ(h->count, 5);
	ASSERT_EQ(eaSize(&h->points), 3);
	EXPECT_EQ(h->points[0]->x, 1);
	EXPECT_EQ(h->points[0]->y, 2);
	// Z was not given and the next line was Count, which must go to the holder and not be sought
	// in the Point.
	EXPECT_EQ(h->points[0]->z, 0);
	EXPECT_EQ(h->points[1]->x, 3);
	EXPECT_EQ(h->points[1]->z, 9);
	EXPECT_EQ(h->points[2]->x, 6);
	// Only one param was on the line; Y keeps its 0 and no message is raised for it.
	EXPECT_EQ(h->points[2]->y, 0);
	EXPECT_EQ(h->pair.a, 7);
	EXPECT_EQ(h->pair.b, 8);
	EXPECT_EQ(h->inner.value, 1);
	// No field named Leaf was in the text, so the optional struct is not created.
	EXPECT_EQ(h->leaf, nullptr);
	ASSERT_EQ(eaSize(&h->leaves), 2);
	EXPECT_EQ(h->leaves[1]->value, 3);
	EXPECT_EQ(h->leaves[1]->colour, 0);
	ASSERT_NE(h->corner, nullptr);
	EXPECT_EQ(h->corner->y, 11);
	StructDestroy(parse_Holder, h);
}

// Only the outermost struct may end with the input; a nested struct cut off
// there is damaged text: reported, status 0, and what it read is kept.
TEST_F(TextParserReadTest, NestedStructCutByTheEndOfTheInput)
{
	struct Case {
		const char *text;
		int flag;
		std::vector<std::string> msgs;
		int leaves;
	};
	// The expected line is that of the last token read, even when a newline follows it. The
	// message names the struct type, so a cut inside Inner also says Leaf. In the third case the
	// second element had only its opening brace and is still kept, which makes two.
	const Case cases[] = {
		{"{\n Count 5\n Leaves\n {\n  Value 2\n }\n", 1, {}, 1},
		{"{\n Count 5\n Leaves\n {\n  Value 2\n", 0, {"Parser error in t, line 5: Input ends inside a Leaf"}, 1},
		{"{\n Count 5\n Leaves\n {\n  Value 2\n }\n Leaves\n {", 0, {"Parser error in t, line 8: Input ends inside a Leaf"}, 2},
		{"{\n Count 5\n Inner\n {\n  Value 2", 0, {"Parser error in t, line 5: Input ends inside a Leaf"}, 0},
		{"{\n Count 5\n Pair 7 8", 1, {}, 0}, // a one-line struct ends with its line
		{"{\n Count 5\n Points 1 2", 1, {}, 0}, // params alone
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.text);
		Holder *h = (Holder *)StructCreate(parse_Holder);
		HkAssertRecorder rec;
		EXPECT_EQ(readWith(parse_Holder, h, c.text), c.flag);
		EXPECT_EQ(messages(rec), c.msgs);
		EXPECT_EQ(h->count, 5);
		EXPECT_EQ(eaSize(&h->leaves), c.leaves);
		StructDestroy(parse_Holder, h);
	}
}

TEST_F(TextParserReadTest, SubStructThatFailsIsRemovedAndTheStatusBecomesZero)
{
	Holder *h = (Holder *)StructCreate(parse_Holder);
	HkAssertRecorder rec;
	// Three sub-structs fail, one for each way a struct is held: an array element, an optional
	// pointer and an embedded member. Each has one unknown name, hence three messages.
	const char *text = "{\n Leaves\n {\n  Value 1\n }\n Leaves\n {\n  Junk 1\n }\n Leaf\n {\n  Junk 2\n }\n"
					   " Inner\n {\n  Value 4\n  Junk 3\n }\n Count 2\n}\n";
	// Inside the sub-structs an unknown name means -1, but to the parent a failed sub-struct
	// counts only as 0, and the parent's own later fields are still read.
	EXPECT_EQ(readWith(parse_Holder, h, text), 0);
	ASSERT_EQ(eaSize(&h->leaves), 1);
	EXPECT_EQ(h->leaves[0]->value, 1);
	EXPECT_EQ(h->leaf, nullptr);
	EXPECT_EQ(h->inner.value, 7); // embedded: back to its initial values
	EXPECT_EQ(h->count, 2);
	EXPECT_EQ(rec.count(), 3);
	StructDestroy(parse_Holder, h);

	// An earlier failure of the parent is not raised to 0 by a failed sub-struct.
	h = (Holder *)StructCreate(parse_Holder);
	// The parent's own unknown name sets -1 first; the failed element afterwards would set 0,
	// which must not replace the lower value.
	EXPECT_EQ(readWith(parse_Holder, h, "{\n Bad\n Leaves\n {\n  Junk 1\n }\n}\n"), -1);
	EXPECT_EQ(eaSize(&h->leaves), 0);
	StructDestroy(parse_Holder, h);
}

TEST_F(TextParserReadTest, RequiredFieldsCountAliasesAndUsedBitsGoThroughThem)
{
	Req r = {};
	HkAssertRecorder rec;
	// Id is required but only its alias is given, and that is enough.
	EXPECT_EQ(readWith(parse_Req, &r, "{\n Ident 5\n}\n"), 1);
	EXPECT_EQ(r.id, 5);
	EXPECT_EQ(rec.count(), 0);
	// The struct still holds id 5 from the read before, yet the field is reported: what counts is
	// whether this text names it, not what the member contains. The line is that of the closing
	// brace, where the check is made.
	EXPECT_EQ(readWith(parse_Req, &r, "{\n Other 5\n}\n"), -1);
	EXPECT_EQ(messages(rec), std::vector<std::string>{"Parser error in t, line 3: Couldn't find required field Id"});

	// Column 3 is Ident, whose non-redundant row is column 2, Id. Column 4 is another member and
	// so not an alias.
	EXPECT_EQ(ParserFindNonRedundantColumn(parse_Req, 3), 2);
	EXPECT_TRUE(ParserColumnsAreAliases(parse_Req, 2, 3));
	EXPECT_FALSE(ParserColumnsAreAliases(parse_Req, 2, 4));

	Used *u = (Used *)StructCreate(parse_Used);
	EXPECT_EQ(readWith(parse_Used, u, "{\n AliasA 1\n}\n"), 1);
	EXPECT_EQ(u->a, 1);
	// The text named AliasA, but the used bit is set for column 2, the real row. The alias's own
	// column stays unset.
	EXPECT_TRUE(TokenIsSpecified(parse_Used, 2, u, -1, 0));
	EXPECT_FALSE(TokenIsSpecified(parse_Used, 3, u, -1, 0));
	EXPECT_FALSE(TokenIsSpecified(parse_Used, 4, u, -1, 0));
	StructDestroy(parse_Used, u);
}

TEST_F(TextParserReadTest, DefaultFieldTakesUnknownTokens)
{
	Dflt *d = (Dflt *)StructCreate(parse_Dflt);
	HkAssertRecorder rec;
	// "Hello" is no field name, so the token itself becomes the value of Text and no error is
	// raised.
	EXPECT_EQ(readWith(parse_Dflt, d, "{\n Head 1\n Hello\n}\n"), 1);
	EXPECT_EQ(rec.count(), 0);
	EXPECT_EQ(d->head, 1);
	EXPECT_STREQ(d->text, "Hello");
	StructDestroy(parse_Dflt, d);
}

TEST_F(TextParserReadTest, SpecialIgnoredFieldsReachTheFixupAfterTheRead)
{
	Special s = {};
	HkAssertRecorder rec;
	EXPECT_EQ(readWith(parse_Special, &s, "{\n Note a  b \"c d\"\n Old x y\n V 2\n}\n"), 1);
	EXPECT_EQ(rec.count(), 0);
	EXPECT_EQ(s.v, 2);
	// The values arrive joined by single blanks and without their quotes: a, b and "c d" become "a
	// b c d". Event 2 comes before the ignored field, and Old leaves no event.
	EXPECT_EQ(gEvents, (std::vector<std::string>{"2", "11:Note=a b c d"}));

	// A fixup answering other than 1 lowers the flag to its answer.
	gEvents.clear();
	// The text read here is good and would give 1, so the result can only come from the fixup's
	// answer.
	gFixupAnswer = -3;
	EXPECT_EQ(readWith(parse_Special, &s, "{\n V 2\n}\n"), -3);
	gFixupAnswer = 0;
	EXPECT_EQ(readWith(parse_Special, &s, "{\n V 2\n}\n"), 0);
}

TEST_F(TextParserReadTest, NestingStopsAtTheDepthLimit)
{
	std::string deep;
	// 300 levels go well past the limit, and the closing braces match, so the text after them can
	// show whether the reader found its way back to the top struct.
	for (int i = 0; i < 300; i++)
		deep += "Child\n{\n";
	for (int i = 0; i < 300; i++)
		deep += "}\n";
	std::string text = "{\nValue 1\n" + deep + "Value 2\n}\n";
	Node *n = (Node *)StructCreate(parse_Node);
	HkAssertRecorder rec;
	EXPECT_EQ(readWith(parse_Node, n, text.c_str()), 0);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().msg, "Parser error in t, line 513: Structs nested more than 256 deep");
	EXPECT_EQ(n->value, 2); // the rest of the text is read
	int depth = 0;
	for (Node *c = n->child; c; c = c->child)
		depth++;
	EXPECT_EQ(depth, 255); // the struct too deep is dropped with its block
	StructDestroy(parse_Node, n);

	// 255 levels below the top are fine.
	std::string ok = "{\n";
	for (int i = 0; i < 255; i++)
		ok += "Child\n{\nValue 3\n";
	// One closing brace more than there are children, for the top struct itself.
	for (int i = 0; i < 256; i++)
		ok += "}\n";
	n = (Node *)StructCreate(parse_Node);
	EXPECT_EQ(readWith(parse_Node, n, ok.c_str()), 1);
	depth = 0;
	for (Node *c = n->child; c; c = c->child)
		depth++;
	EXPECT_EQ(depth, 255);
	StructDestroy(parse_Node, n);
}

TEST_F(TextParserReadTest, ReadTextNamesAndResults)
{
	Leaf *l = (Leaf *)StructCreate(parse_Leaf);
	HkAssertRecorder rec;
	// Empty and null text both fail, and without a message, so a caller cannot tell them from
	// other failures by the reports.
	EXPECT_EQ(ParserReadText("", parse_Leaf, l, 0, NULL, "f", 1), 0);
	EXPECT_EQ(ParserReadText(NULL, parse_Leaf, l, 0, NULL, "f", 1), 0);
	EXPECT_EQ(rec.count(), 0);
	// The text has no braces: the outermost struct may be given by its fields alone.
	EXPECT_EQ(ParserReadText("Value 4\n", parse_Leaf, l, 0, NULL, "caller", 42), 1);
	EXPECT_EQ(l->value, 4);
	// The unknown name that gives -1 through a tokenizer comes back here as a plain 0.
	EXPECT_EQ(ParserReadText("Nope 4\n", parse_Leaf, l, 0, NULL, "caller", 42), 0);
	// With no source name given, one is made up from the struct type, function and line, so the
	// message still leads to the caller.
	EXPECT_STREQ(rec.last().msg, "Parser error in (Struct type Leaf, func caller, line 42), line 1: Unrecognized token Nope");
	EXPECT_EQ(ParserReadTextWithFileName("Nope 4\n", "given.txt", parse_Leaf, l, 0), 0);
	EXPECT_STREQ(rec.last().msg, "Parser error in given.txt, line 1: Unrecognized token Nope");
	EXPECT_EQ(ParserReadTextWithFileName(NULL, "given.txt", parse_Leaf, l, 0), 0);
	// An extra value alone also fails the call.
	EXPECT_EQ(ParserReadText("Value 4 5\n", parse_Leaf, l, 0, "x", NULL, 0), 0);
	StructDestroy(parse_Leaf, l);
}

TEST_F(TextParserReadTest, IncludesAreNeverFollowedFromMemory)
{
	char path[MAX_PATH];
	GetTempPathA(MAX_PATH, path);
	strcat(path, "i52r_include.txt");
	HANDLE f = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
	ASSERT_NE(f, INVALID_HANDLE_VALUE);
	DWORD w;
	WriteFile(f, "Value 99\r\n", 10, &w, NULL);
	CloseHandle(f);
	// The included file sets Value 99, so a Value of 99 after the read would mean that the include
	// was followed.
	std::string text = std::string("include \"") + path + "\"\nRatio 1\n";
	for (char &c : text)
		if (c == '\\')
			c = '/';
	Leaf *l = (Leaf *)StructCreate(parse_Leaf);
	HkAssertRecorder rec;
	// The return value is left unchecked; the test cares only that the included file's value never
	// arrives.
	ParserReadText(text.c_str(), parse_Leaf, l, 0, "m", NULL, 0);
	// 7 is the initial value from parse_Leaf.
	EXPECT_EQ(l->value, 7);
	void *made = StructCreateFromString(parse_Leaf, text.c_str());
	// Either result is accepted from the create call, but a struct that was made must not hold the
	// included value.
	if (made) {
		EXPECT_EQ(((Leaf *)made)->value, 7);
	}
	StructDestroy(parse_Leaf, made);
	StructDestroy(parse_Leaf, l);
	DeleteFileA(path);
}

TEST_F(TextParserReadTest, TwoEscapedStructsFromALiteral)
{
	// A literal lives in read-only memory: the read must not write it.
	static const char *const kText = "cmd <&Value 1\\nName \"x\\&\\>y\"\\n&> and <&Value 2\\n&> end";
	// The doubled backslashes leave two-character escapes in the text. Between the markers, \n
	// stands for a line end and \& and \> for the characters themselves, so the name reads x&>y
	// although "&>" would otherwise close the block.
	const char *cursor = kText;
	Leaf a = {}, b = {}, c = {};
	// These structs live on the stack: StructInit gives them their initial values and
	// StructDeInitVoid at the end releases what they own, not the structs themselves.
	StructInit(parse_Leaf, &a);
	StructInit(parse_Leaf, &b);
	StructInit(parse_Leaf, &c);
	HkAssertRecorder rec;
	EXPECT_EQ(ParserReadTextEscaped(&cursor, parse_Leaf, &a, 0), 1);
	EXPECT_EQ(a.value, 1);
	EXPECT_STREQ(a.name, "x&>y");
	// The cursor now stands just after the closing marker, so the next call goes on from there and
	// finds the second block.
	EXPECT_STREQ(cursor, " and <&Value 2\\n&> end");
	EXPECT_EQ(ParserReadTextEscaped(&cursor, parse_Leaf, &b, 0), 1);
	EXPECT_EQ(b.value, 2);
	const char *after = cursor;
	EXPECT_STREQ(after, " end");
	EXPECT_EQ(ParserReadTextEscaped(&cursor, parse_Leaf, &c, 0), 0);
	// When no further block is found the cursor does not move, which lets a caller loop until the
	// result is 0.
	EXPECT_EQ(cursor, after);
	EXPECT_EQ(rec.count(), 0);

	// Errors inside name the data file and its line.
	const char *bad = "<&Value 1\\nJunk 2\\n&>";
	EXPECT_EQ(ParserReadTextEscapedWithCommentOrFileAndLineEx(&bad, parse_Leaf, &c, 0, NULL, "data/x.txt", 30, "f", 1),
		0);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().msg, "Parser error in data/x.txt, line 30: Unrecognized token Junk");
	StructDeInitVoid(parse_Leaf, &a);
	StructDeInitVoid(parse_Leaf, &b);
	StructDeInitVoid(parse_Leaf, &c);
}

TEST_F(TextParserReadTest, CreateCallsFreeWhatFailed)
{
	HkAssertRecorder rec;
	Leaf *l = (Leaf *)StructCreateFromString(parse_Leaf, "Value 3\nName n\n");
	ASSERT_NE(l, nullptr);
	EXPECT_EQ(l->value, 3);
	StructDestroy(parse_Leaf, l);
	// On failure the caller gets null and has nothing to destroy, although Value had already been
	// read into the new struct.
	EXPECT_EQ(StructCreateFromString(parse_Leaf, "Value 3\nUnknown 1\n"), nullptr);
	ASSERT_EQ(rec.count(), 1);
	// Only the start of the message is compared, because the source file's path follows and
	// depends on where the tests are built.
	EXPECT_NE(strstr(rec.last().msg, "Parser error in StructCreateFromString, type Leaf, file "), nullptr);
	EXPECT_EQ(StructCreateFromString(parse_Leaf, ""), nullptr);

	// Text ahead of the opening marker is skipped.
	l = (Leaf *)StructCreateFromStringEscaped(parse_Leaf, "x <&Value 8\\n&>");
	ASSERT_NE(l, nullptr);
	EXPECT_EQ(l->value, 8);
	StructDestroy(parse_Leaf, l);
	EXPECT_EQ(StructCreateFromStringEscaped(parse_Leaf, "no markers"), nullptr);
	EXPECT_EQ(StructCreateFromStringEscaped(parse_Leaf, "<&Oops 1\\n&>"), nullptr);
	EXPECT_NE(strstr(rec.last().msg, "Parser error in StructCreateFromStringEscaped, type Leaf, file "), nullptr);
}

TEST_F(TextParserReadTest, ReadStringSlot)
{
	Holder *h = (Holder *)StructCreate(parse_Holder);
	// The row number of Leaf in parse_Holder; row 4, used further down, is Leaves.
	const int leafCol = 3;
	EXPECT_EQ(struct_readstring(parse_Holder, leafCol, h, 0, "", 0), 1);
	EXPECT_EQ(h->leaf, nullptr); // empty text: still absent
	EXPECT_EQ(struct_readstring(parse_Holder, leafCol, h, 0, "Value 5\n", 0), 1);
	ASSERT_NE(h->leaf, nullptr);
	EXPECT_EQ(h->leaf->value, 5);
	// Unlike the first call with empty text, there is now a struct in the slot. It is kept, and
	// its 5 gives way to the initial value.
	EXPECT_EQ(struct_readstring(parse_Holder, leafCol, h, 0, "", 0), 1);
	ASSERT_NE(h->leaf, nullptr);
	EXPECT_EQ(h->leaf->value, 7); // reset to its initial values
	StructDestroy(parse_Holder, h);

	h = (Holder *)StructCreate(parse_Holder);
	{
		HkAssertRecorder rec;
		EXPECT_EQ(struct_readstring(parse_Holder, leafCol, h, 0, "Junk 1\n", 0), 0);
		EXPECT_EQ(h->leaf, nullptr); // no new element left behind
		// The same for an array slot: index 0 does not exist yet, and the failed read must not
		// leave an element there.
		EXPECT_EQ(struct_readstring(parse_Holder, 4, h, 0, "Junk 1\n", 0), 0);
		EXPECT_EQ(eaSize(&h->leaves), 0);
	}
	StructDestroy(parse_Holder, h);
}

TEST_F(TextParserReadTest, ReadTextFileAndItsErrorText)
{
	char path[MAX_PATH];
	GetTempPathA(MAX_PATH, path);
	strcat(path, "i52r_read.txt");
	// The path is turned to forward slashes before it is used, both to create the file and to read
	// it.
	for (char *p = path; *p; p++)
		if (*p == '\\')
			*p = '/';
	// The bad line stands between two good ones, so the checks below show that reading goes on
	// after it although the call as a whole fails.
	const char *body = "Value 6\r\nJunk 1\r\nName file\r\n";
	HANDLE f = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
	ASSERT_NE(f, INVALID_HANDLE_VALUE);
	DWORD w;
	WriteFile(f, body, (DWORD)strlen(body), &w, NULL);
	CloseHandle(f);

	Leaf *l = (Leaf *)StructCreate(parse_Leaf);
	char *errors = NULL;
	{
		// The recorder lives only around the read. The error text is handed back separately, as an
		// estring that the caller must destroy.
		HkAssertRecorder rec;
		EXPECT_EQ(ParserReadTextFileWithErrorString(path, parse_Leaf, l, 0, &errors), 0);
	}
	EXPECT_EQ(l->value, 6);
	EXPECT_STREQ(l->name, "file");
	ASSERT_NE(errors, nullptr);
	EXPECT_NE(strstr(errors, "line 2: Unrecognized token Junk"), nullptr) << errors;
	EXPECT_EQ(errors[estrLength(&errors) - 1], '\n');
	estrDestroy(&errors);
	StructDestroy(parse_Leaf, l);

	// A file that does not exist fails; an optional one succeeds.
	l = (Leaf *)StructCreate(parse_Leaf);
	{
		HkAssertRecorder rec;
		EXPECT_EQ(ParserReadTextFile("no/such/i52r.txt", parse_Leaf, l, 0), 0);
		// The same absent file, but PARSER_OPTIONALFLAG turns its absence into success.
		EXPECT_EQ(ParserReadTextFile("no/such/i52r.txt", parse_Leaf, l, PARSER_OPTIONALFLAG), 1);
	}
	StructDestroy(parse_Leaf, l);
	DeleteFileA(path);
}

// Returns the memory committed by this process. The struct is zeroed first, so a failed query
// gives 0 and not stack garbage.
SIZE_T privateBytes()
{
	PROCESS_MEMORY_COUNTERS pmc;
	memset(&pmc, 0, sizeof(pmc));
	GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof(pmc));
	return pmc.PagefileUsage;
}

// Mutated valid texts: no crash, no byte read past the text's end or
// written in it (the text ends at a guard page and is read-only), no file
// opened through an include, memory back where it was, and deep nesting
// stopped by the limit.
TEST_F(TextParserReadTest, BoundedRandomBadInput)
{
	char path[MAX_PATH];
	GetTempPathA(MAX_PATH, path);
	strcat(path, "i52r_fuzz_include.txt");
	for (char *p = path; *p; p++)
		if (*p == '\\')
			*p = '/';
	HANDLE f = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
	ASSERT_NE(f, INVALID_HANDLE_VALUE);
	DWORD w;
	// 424242 marks the included file: seeing it in a struct's Count would mean the include was
	// opened.
	WriteFile(f, "Count 424242\r\n", 14, &w, NULL);
	CloseHandle(f);

	// One seed for each entry point used below: the Holder read, the Node read and the escaped
	// read. Every mutated text is still given to all three.
	const std::string seeds[] = {
		"{\n Count 5\n Leaf\n {\n  Name \"a b\"\n  Value 3\n  Colour Red\n  List 1 2 3\n }\n"
		" Leaves\n {\n  Ratio 0.25\n }\n Points 1 2\n {\n  Z 3\n }\n Pair 7 8\n"
		" Inner\n {\n  Name <<multi\nline>>\n }\n Corner 4 5\n}\n",
		"{\nValue 1\nChild\n{\nValue 2\nChild\n{\nValue 3\n}\n}\n}\n",
		"cmd <&Count 1\\nLeaf\\n{\\nValue 2\\n}\\n&> tail",
	};
	const char *pieces[] = {"{", "}", "\n", "\"", "<<", ">>", "<&", "&>", "\\", "#", "//", ",", "|", "Child\n{\n",
		"Leaf\n{\n", "Points 1 2\n{\n", " 99999999999999999999", " -", " 0x", "\r", "Colour Bogus", "Pair"};
	const std::string include = std::string("include \"") + path + "\"\n";
	// A constant start makes each run produce the same texts, so a failing round can be repeated.
	uint32_t seed = 52;
	// A linear congruential generator modulo 2 to the 32nd. Its lowest bits repeat after very few
	// steps, so they are shifted out before callers take small remainders.
	auto next = [&seed]() {
		seed = seed * 1103515245u + 12345u;
		return seed >> 8;
	};
	HkGuardedBuffer<char> g;
	ASSERT_NE(g.base, nullptr);
	HkAssertRecorder rec;
	SIZE_T before = 0;
	const int kRounds = 12000;
	for (int round = 0; round < kRounds; round++) {
		// The first 200 rounds let caches and pools fill; only growth after them is measured.
		// kRounds must stay above 200 or the baseline would remain 0.
		if (round == 200)
			before = privateBytes();
		std::string t = seeds[next() % 3];
		int edits = 1 + (int)(next() % 6);
		// Stops when the text has become empty, since the copying edit takes a remainder by the
		// text's size.
		for (int e = 0; e < edits && !t.empty(); e++) {
			// The position may equal the size, which is valid for insert and erase but not for
			// indexing; the byte edit therefore checks it again.
			size_t at = next() % (t.size() + 1);
			switch (next() % 6) {
			case 0: t.insert(at, pieces[next() % (sizeof(pieces) / sizeof(pieces[0]))]); break;
			case 1: t.erase(at, 1 + next() % 8); break;
			// The new byte is between 1 and 255, so no edit ends the text early with a zero.
			case 2: if (at < t.size()) t[at] = (char)(1 + next() % 255); break;
			case 3: t.insert(at, t.substr(next() % t.size(), next() % 40)); break;
			case 4: t.insert(at, include); break;
			case 5:
				// The deep text is 3200 bytes, so only about one in eight of these edits adds it.
				// Its 400 levels exceed the limit of 256.
				if (next() % 8 == 0) {
					std::string deep;
					for (int i = 0; i < 400; i++)
						deep += "Child\n{\n";
					t.insert(at, deep);
				}
				break;
			}
		}
		// With its terminator the text takes at most 4001 bytes, which fits in a 4096-byte page.
		if (t.size() > 4000)
			t.resize(4000);
		DWORD old;
		// The page is read-only from the round before and has to be opened for the copy. It is
		// closed again before the reads, so a write into the text faults.
		VirtualProtect(g.base, g.page, PAGE_READWRITE, &old);
		// The extra byte is the terminator, which ends up last before the guard page; reading one
		// byte past it faults.
		char *text = g.tail(t.size() + 1);
		memcpy(text, t.c_str(), t.size() + 1);
		VirtualProtect(g.base, g.page, PAGE_READONLY, &old);

		Holder *h = (Holder *)StructCreate(parse_Holder);
		ParserReadText(text, parse_Holder, h, 0, "fuzz", NULL, 0);
		EXPECT_NE(h->count, 424242);
		StructDestroy(parse_Holder, h);
		Node *n = (Node *)StructCreate(parse_Node);
		ParserReadText(text, parse_Node, n, 0, "fuzz", NULL, 0);
		StructDestroy(parse_Node, n);
		h = (Holder *)StructCreate(parse_Holder);
		const char *cursor = text;
		// The loop ends because each success moves the cursor past the block it read, and the
		// first failure stops it. All blocks go into the same Holder.
		while (ParserReadTextEscaped(&cursor, parse_Holder, h, 0))
			EXPECT_NE(h->count, 424242);
		StructDestroy(parse_Holder, h);
		// The messages of 12000 rounds would otherwise pile up and count as growth in the memory
		// check.
		rec.clear();
	}
	SIZE_T after = privateBytes();
	// 16 MiB over the 11800 measured rounds is about 1400 bytes a round, so the check catches a
	// steady leak of whole structs but leaves room for ordinary heap noise.
	EXPECT_LT(after, before + 16u * 1024 * 1024);
	DeleteFileA(path);
}

TEST_F(TextParserReadTest, TokenTypeTableCheck)
{
	// The real table is checked first and should raise nothing.
	ParserCheckTokenTypeTable(g_tokentable, NUM_TOK_TYPE_TOKENS);
	// A row's type has to equal its index. Row 0 and row 2 keep that rule and row 1 has type 2, so
	// exactly one assertion is expected.
	TokenTypeInfo rows[3];
	memset(rows, 0, sizeof(rows));
	rows[0].type = 0;
	rows[1].type = 2;
	rows[2].type = 2;
	HkAssertRecorder rec;
	ParserCheckTokenTypeTable(rows, 3);
	ASSERT_EQ(rec.countKind(HK_RAISED_ASSERT), 1);
	EXPECT_STREQ(rec.at(0).expr,
		"(g_tokentable[(((U32)(i)) & ((1 << 8)-1)) < NUM_TOK_TYPE_TOKENS ? (((U32)(i)) & ((1 << 8)-1)) : 0]).type == (U32)i");
}

// The id is both the key and a param, so an entry can be written as just "Entry 3".
struct Keyed {
	int id;
	int v;
};
struct Bag {
	Keyed **entries;
};
// clang-format off
ParseTable parse_Keyed[] = {
	{ "Keyed", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Keyed), 0, NULL, 0, NULL },
	{ "Id", TOK_INT_X | TOK_KEY | TOK_STRUCTPARAM, offsetof(Keyed, id), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "V", TOK_INT_X, offsetof(Keyed, v), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// There are no start and end rows, so the entries simply run to the end of the input.
ParseTable parse_Bag[] = {
	{ "Bag", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Bag), 0, NULL, 0, NULL },
	{ "Entry", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(Bag, entries), sizeof(Keyed), parse_Keyed, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

std::vector<int> ids(Bag *b)
{
	std::vector<int> out;
	for (int i = 0; i < eaSize(&b->entries); i++)
		out.push_back(b->entries[i]->id);
	return out;
}

TEST_F(TextParserReadTest, IndexedArraysAreSortedByKeyUnlessFixupsAreSkipped)
{
	static bool registered;
	if (!registered) {
		registered = true;
		ParserSetTableInfoEx(parse_Keyed, sizeof(Keyed), "Keyed", NULL, __FILE__, 0);
		ParserSetTableInfoEx(parse_Bag, sizeof(Bag), "Bag", NULL, __FILE__, 0);
	}
	const char *text = "Entry 3\nEntry 1\n{\n V 5\n}\nEntry 2\n";
	Bag *b = (Bag *)StructCreate(parse_Bag);
	// The keys come as 3, 1, 2, and the ordinary read leaves the array sorted.
	EXPECT_EQ(ParserReadText(text, parse_Bag, b, 0, "t", NULL, 0), 1);
	EXPECT_EQ(ids(b), (std::vector<int>{1, 2, 3}));
	// The entry that had the brace block is now first, so its V moved along with its key.
	EXPECT_EQ(b->entries[0]->v, 5);
	StructDestroy(parse_Bag, b);

	b = (Bag *)StructCreate(parse_Bag);
	Tokenizer *tok = TokenizerCreateString(text, "t", 0);
	int err = 1;
	// The fourth argument is 1 here, where readWith passes 0. The array then stays in the order of
	// the text until ParserSortIndexedArrays is called.
	ParserReadTokenizer(tok, parse_Bag, b, 1, &err);
	TokenizerDestroy(tok);
	EXPECT_EQ(err, 1);
	EXPECT_EQ(ids(b), (std::vector<int>{3, 1, 2}));
	ParserSortIndexedArrays(parse_Bag, b);
	EXPECT_EQ(ids(b), (std::vector<int>{1, 2, 3}));
	StructDestroy(parse_Bag, b);
}

// An include that fails on the line after a value or after a struct's
// params is scanned while the reader only peeks (for an extra value, for the
// body's brace); its error still fails the file's read.
TEST_F(TextParserReadTest, FailedIncludeScannedByAPeekFailsTheRead)
{
	char path[MAX_PATH];
	GetTempPathA(MAX_PATH, path);
	strcat(path, "i60g_peek_include.txt");
	for (char *p = path; *p; p++)
		if (*p == '\\')
			*p = '/';
	// Each case pairs a text with the table for its root struct, since the include is met at
	// different points of Leaf and Holder.
	struct Case {
		ParseTable *table;
		const char *text;
	} cases[] = {
		{parse_Leaf, "Value 6\r\ninclude no/such/i60g_inc.txt\r\nName file\r\n"},
		{parse_Holder, "Count 1\r\nInner\r\n{\r\ninclude no/such/i60g_inc.txt\r\nValue 2\r\n}\r\n"},
		{parse_Holder, "Corner 3 4\r\ninclude no/such/i60g_inc.txt\r\nCount 3\r\n"},
		// the same met by the field helpers: a value list, an extra value, a missing value
		{parse_Leaf, "List 1 2\r\ninclude no/such/i60g_inc.txt\r\nName file\r\n"},
		{parse_Leaf, "Value 6 7\r\ninclude no/such/i60g_inc.txt\r\nName file\r\n"},
		{parse_Leaf, "Value\r\ninclude no/such/i60g_inc.txt\r\nName file\r\n"},
		{parse_Leaf, "Colour Red\r\ninclude no/such/i60g_inc.txt\r\nName file\r\n"},
	};
	for (const Case &c : cases) {
		// CREATE_ALWAYS empties the file left by the case before, so a shorter text has no old
		// tail behind it.
		HANDLE f = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
		ASSERT_NE(f, INVALID_HANDLE_VALUE);
		DWORD w;
		WriteFile(f, c.text, (DWORD)strlen(c.text), &w, NULL);
		CloseHandle(f);
		void *s = StructCreate(c.table);
		char *errors = NULL;
		{
			HkAssertRecorder rec;
			// Every text is good apart from the include, so a 0 can only come from the include's
			// error being passed on.
			EXPECT_EQ(ParserReadTextFileWithErrorString(path, c.table, s, 0, &errors), 0) << c.text;
		}
		// The string stays null if nothing was reported; the empty text in its place makes that a
		// failed check and not a crash in strstr.
		EXPECT_NE(strstr(errors ? errors : "", "Error opening include file no/such/i60g_inc.txt"), nullptr)
			<< c.text << (errors ? errors : "");
		estrDestroy(&errors);
		StructDestroy(c.table, s);
	}
	DeleteFileA(path);
}

} // namespace
