// Struct text writer frames: start and end rows at level 0 and at the file
// level, tables without a start row, struct params (trailing defaults taken
// back, params alone without braces), one-line structs, embedded structs
// that write nothing (cut from a string, blanked in a file), absent optional
// and REQUIRED structs, the file-only exclusions, the flags that choose
// columns, filters, fixups, and the escaped and appending entries.
#include "hk_test.h"

#include <stddef.h>
#include <string.h>

#include <string>

#include <windows.h>

#include "cmdparse.h"
#include "earray.h"
#include "estring.h"
#include "file.h"
#include "hk_asserthook.h"
#include "hk_readall.h"
#include "parsetableinfo.h"
#include "textparsercallbacks.h"
#include "structmemory.h"
#include "textparser.h"
#include "textparsercallbacks_string.h"
#include "textparserwrite.h"
#include "tokenstore.h"

extern int giCurAutoRunStep;

namespace {

struct WriteEnv : testing::Environment {
	// Process-wide setup that need run only once. The parse tables are registered separately by
	// registerTables, at the start of each test.
	void SetUp() override
	{
		Earray_InitSystem();
		TextParserInitValueClasses();
		giCurAutoRunStep = 7;
	}
};
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new WriteEnv);

// s is owned by the struct and must come from StructAllocString, because StructDestroy releases it
// through the table.
struct Inner {
	int a;
	char *s;
};
// name and v are marked TOK_STRUCTPARAM and go on the line of the struct's name. x is an ordinary
// field, so a non-default x is what brings out the braces.
struct Params {
	char *name;
	int v;
	int x;
};
// Both fields are params and the end row is a line break, so a whole struct fits on one line.
struct OneLine {
	int a;
	int b;
};
struct Flat { // no start row, "}" never written
	int a;
	char *s;
	char *file;
};
// optional and required differ only by TOK_REQUIRED in the table: a null optional is silent, a
// null required raises an error. lines is an earray that owns its elements.
struct Outer {
	int n;
	Inner embedded;
	Inner *optional;
	Inner *required;
	Params *params;
	OneLine **lines;
	// Marked TOK_NO_TEXT_SAVE, so it shows up in a string but is left out of a file.
	int saved;
	// A current-file column, written only when WRITETEXTFLAG_WRITECURRENTFILE is given.
	char *file;
};
struct Worded { // end row of its own, no start row
	int a;
};
// a and b carry one option bit each for the mask tests, while cmd and levelled carry access rules
// in their format strings.
struct Chosen {
	int a;
	int b;
	char *cmd;
	int levelled;
	// Bit array of the fields that have been specified. Its TOK_USEDFIELD row gives the offset of
	// usedSize where other rows give a size.
	uint32_t *used;
	int usedSize;
};

// clang-format off
ParseTable parse_Inner[] = {
	{ "Inner", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Inner), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "a", TOK_INT_X, offsetof(Inner, a), 0, NULL, 0, NULL },
	{ "s", TOK_STRING_X | TOK_INDIRECT, offsetof(Inner, s), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// Params come before the ordinary field. The writer can then finish the name's line before it
// knows whether a body follows.
ParseTable parse_Params[] = {
	{ "Params", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Params), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "name", TOK_STRING_X | TOK_INDIRECT | TOK_STRUCTPARAM, offsetof(Params, name), 0, NULL, 0, NULL },
	{ "v", TOK_INT_X | TOK_STRUCTPARAM, offsetof(Params, v), 0, NULL, 0, NULL },
	{ "x", TOK_INT_X, offsetof(Params, x), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_OneLine[] = {
	{ "OneLine", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(OneLine), 0, NULL, 0, NULL },
	{ "a", TOK_INT_X | TOK_STRUCTPARAM, offsetof(OneLine, a), 0, NULL, 0, NULL },
	{ "b", TOK_INT_X | TOK_STRUCTPARAM, offsetof(OneLine, b), 0, NULL, 0, NULL },
	{ "\n", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_Flat[] = {
	{ "Flat", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Flat), 0, NULL, 0, NULL },
	{ "a", TOK_INT_X, offsetof(Flat, a), 0, NULL, 0, NULL },
	{ "s", TOK_STRING_X | TOK_INDIRECT, offsetof(Flat, s), 0, NULL, 0, NULL },
	{ "file", TOK_CURRENTFILE_X | TOK_INDIRECT, offsetof(Flat, file), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// The text shows the row names, not the member names: params is written as "withParams" and lines
// as "line". SubStructFieldAsOneString relies on "optional" being row 4.
ParseTable parse_Outer[] = {
	{ "Outer", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Outer), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "n", TOK_INT_X, offsetof(Outer, n), 0, NULL, 0, NULL },
	{ "embedded", TOK_STRUCT_X, offsetof(Outer, embedded), sizeof(Inner), parse_Inner, 0, NULL },
	{ "optional", TOK_STRUCT_X | TOK_INDIRECT, offsetof(Outer, optional), sizeof(Inner), parse_Inner, 0, NULL },
	{ "required", TOK_STRUCT_X | TOK_INDIRECT | TOK_REQUIRED, offsetof(Outer, required), sizeof(Inner), parse_Inner, 0, NULL },
	{ "withParams", TOK_STRUCT_X | TOK_INDIRECT, offsetof(Outer, params), sizeof(Params), parse_Params, 0, NULL },
	{ "line", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(Outer, lines), sizeof(OneLine), parse_OneLine, 0, NULL },
	{ "saved", TOK_INT_X | TOK_NO_TEXT_SAVE, offsetof(Outer, saved), 0, NULL, 0, NULL },
	{ "file", TOK_CURRENTFILE_X | TOK_INDIRECT, offsetof(Outer, file), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_Worded[] = {
	{ "Worded", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Worded), 0, NULL, 0, NULL },
	{ "a", TOK_INT_X, offsetof(Worded, a), 0, NULL, 0, NULL },
	{ "EndWorded", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_Chosen[] = {
	{ "Chosen", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Chosen), 0, NULL, 0, NULL },
	{ "a", TOK_INT_X | TOK_USEROPTIONBIT_1, offsetof(Chosen, a), 0, NULL, 0, NULL },
	{ "b", TOK_INT_X | TOK_USEROPTIONBIT_2, offsetof(Chosen, b), 0, NULL, 0, NULL },
	{ "cmd", TOK_STRING_X | TOK_INDIRECT, offsetof(Chosen, cmd), 0, NULL, 0, "Command = 1" },
	{ "levelled", TOK_INT_X, offsetof(Chosen, levelled), 0, NULL, 0, "AccessLevel = 5" },
	{ "used", TOK_IGNORE | TOK_INDIRECT | TOK_USEDFIELD, offsetof(Chosen, used), offsetof(Chosen, usedSize), NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// The TOK_KEY column supplies the text that replaces "$KEY$" in the parent's format string.
struct Keyed {
	char *key;
	int n;
};
// marked is an Inner described by parse_Marked, which has no row for s. A string placed in s would
// be neither written nor freed through that table.
struct KeyHolder {
	Keyed *ref;
	Inner *marked;
};
ParseTable parse_Keyed[] = {
	{ "Keyed", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Keyed), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "key", TOK_STRING_X | TOK_INDIRECT | TOK_KEY, offsetof(Keyed, key), 0, NULL, 0, NULL },
	{ "n", TOK_INT_X, offsetof(Keyed, n), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// An Inner table of its own, marked unfit for text writing.
ParseTable parse_Marked[] = {
	{ "Marked", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Inner), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "a", TOK_INT_X, offsetof(Inner, a), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_KeyHolder[] = {
	{ "KeyHolder", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(KeyHolder), 0, NULL, 0, NULL },
	{ "ref", TOK_STRUCT_X | TOK_INDIRECT, offsetof(KeyHolder, ref), sizeof(Keyed), parse_Keyed, 0,
		"HTML_CONVERT_OPT_STRUCT_TO_KEY_STRING = \"Item $KEY$ ($KEY$)\"" },
	{ "unfit", TOK_STRUCT_X | TOK_INDIRECT, offsetof(KeyHolder, marked), sizeof(Inner), parse_Marked, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on
enum { CHOSEN_A = 1, CHOSEN_B, CHOSEN_CMD, CHOSEN_LEVELLED };

// Shared by the tests and not reset by registerTables, so a test that changes it has to put 1 back
// for later writes of Worded.
int gFixupAnswer = 1;
int gFixupEvents3 = 0;
// Other event types get 1, so that only event 3, raised by a text write, is counted and can be
// made to fail.
int wordedFixup(void *structptr, int eventType, void *extra)
{
	(void)structptr, (void)extra;
	if (eventType != 3)
		return 1;
	gFixupEvents3++;
	return gFixupAnswer;
}

// Tests call this first, so that any one of them can be run alone. Repeating it in one process
// must do no harm. Worded is the one table given a fixup.
void registerTables()
{
	ParserSetTableInfoEx(parse_Inner, sizeof(Inner), "Inner", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_Params, sizeof(Params), "Params", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_OneLine, sizeof(OneLine), "OneLine", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_Flat, sizeof(Flat), "Flat", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_Outer, sizeof(Outer), "Outer", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_Worded, sizeof(Worded), "Worded", wordedFixup, __FILE__, 0);
	ParserSetTableInfoEx(parse_Chosen, sizeof(Chosen), "Chosen", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_Keyed, sizeof(Keyed), "Keyed", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_Marked, sizeof(Inner), "Marked", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_KeyHolder, sizeof(KeyHolder), "KeyHolder", NULL, __FILE__, 0);
}

// Writes to a string and returns a copy. A writer that leaves the estring null and one that writes
// nothing both give "", so callers who need to tell success from failure pass result.
std::string written(ParseTable *pti, void *structptr, uint32_t flags = 0, uint64_t include = 0,
	uint64_t exclude = 0, const ParserWriteTextFilter *filter = NULL, int *result = NULL)
{
	char *text = NULL;
	// The 64-bit option masks travel as low and high halves: bit 33 alone becomes a low half of 0
	// and a high half of 2.
	int r = ParserWriteText(&text, pti, structptr, flags, (uint32_t)include, (uint32_t)(include >> 32),
		(uint32_t)exclude, (uint32_t)(exclude >> 32), filter);
	if (result)
		*result = r;
	std::string out = text ? text : "";
	// The estring is released only after its text has been copied into out.
	estrDestroy(&text);
	return out;
}

// The process id keeps test runs that go on at the same time from sharing a file. GetTempPathA
// returns a path ending in a backslash, so no separator is added.
std::string tempPath(const char *leaf)
{
	char tmp[MAX_PATH];
	GetTempPathA(sizeof(tmp), tmp);
	return std::string(tmp) + "hk_textwrite_" + std::to_string(GetCurrentProcessId()) + "_" + leaf;
}

// Writes to a real file and reads it back, because files start one level further out than strings
// and leave out some columns. An unreadable file gives "<missing>", which cannot be mistaken for
// an empty one.
std::string writtenFile(ParseTable *pti, void *structptr, uint32_t flags = 0)
{
	std::string path = tempPath("frame.txt");
	EXPECT_EQ(ParserWriteTextFileEx(path.c_str(), pti, structptr, flags, 0, 0, 0, 0, NULL, NULL, NULL), 1);
	std::string out = hkReadWholeFile(path.c_str(), "<missing>");
	DeleteFileA(path.c_str());
	return out;
}

// The caller owns the result. A null s stays null, so the column is at its default and is not
// written.
Inner *newInner(int a, const char *s)
{
	Inner *in = (Inner *)StructCreate(parse_Inner);
	in->a = a;
	in->s = s ? StructAllocString(s) : NULL;
	return in;
}

TEST(TextWrite, StartAndEndRowsByLevel)
{
	registerTables();
	Inner *in = newInner(5, "hi");
	// A string starts at level 0, with a line break before "{" and one tab before the fields. A
	// file starts one level further out, so both the break and the tab are gone.
	EXPECT_EQ(written(parse_Inner, in), "\r\n{\r\n\ta 5\r\n\ts hi\r\n}\r\n");
	EXPECT_EQ(writtenFile(parse_Inner, in), "{\r\na 5\r\ns hi\r\n}\r\n");
	// Zero and null are the defaults, so both columns drop out while the braces stay.
	in->a = 0;
	StructFreeString(in->s);
	// The pointer must be cleared after the free, or StructDestroy would free the string a second
	// time.
	in->s = NULL;
	EXPECT_EQ(written(parse_Inner, in), "\r\n{\r\n}\r\n");
	EXPECT_EQ(writtenFile(parse_Inner, in), "{\r\n}\r\n");
	StructDestroy(parse_Inner, in);

	// Without a start row: the fields at column 0 in a file, after a line
	// break in a string; no end row, nothing after them.
	Flat flat = {};
	// The struct is on the stack, so it is paired with StructDeInitVoid, which releases the
	// contents but not the struct itself.
	StructInit(parse_Flat, &flat);
	flat.a = -3;
	flat.s = StructAllocString("two words");
	// The space in the text is what brings the quotes; "hi" above was written bare.
	EXPECT_EQ(writtenFile(parse_Flat, &flat), "a -3\r\ns \"two words\"\r\n");
	EXPECT_EQ(written(parse_Flat, &flat), "\r\n\ta -3\r\n\ts \"two words\"\r\n");
	StructDeInitVoid(parse_Flat, &flat);
}

TEST(TextWrite, SubStructFrames)
{
	registerTables();
	Outer o = {};
	StructInit(parse_Outer, &o);
	// Declared before the first write, as writing with a null required struct raises an error that
	// is expected here.
	HkAssertRecorder rec;

	// Embedded struct empty, optional and REQUIRED absent: only n.
	o.n = 1;
	EXPECT_EQ(written(parse_Outer, &o), "\r\n{\r\n\tn 1\r\n}\r\n");
	ASSERT_EQ(rec.countKind(HK_RAISED_ERROR), 1);
	EXPECT_STREQ(rec.last().msg, "REQUIRED struct field is NULL");

	// A non-default value is needed, because an embedded struct with nothing to write is left out
	// together with its name.
	o.embedded.a = 2;
	o.optional = newInner(0, NULL);
	o.required = newInner(3, "r");
	EXPECT_EQ(written(parse_Outer, &o),
		"\r\n{\r\n\tn 1\r\n"
		"\r\n\tembedded\r\n\t{\r\n\t\ta 2\r\n\t}\r\n"
		"\r\n\toptional\r\n\t{\r\n\t}\r\n"     // a present optional struct keeps its braces
		"\r\n\trequired\r\n\t{\r\n\t\ta 3\r\n\t\ts r\r\n\t}\r\n"
		"}\r\n");
	// Still 1, the count from the write before: a required struct that is present raises nothing
	// more.
	EXPECT_EQ(rec.countKind(HK_RAISED_ERROR), 1);

	// Params alone, trailing params at their defaults taken back, params
	// with a body.
	StructDestroy(parse_Inner, o.optional);
	o.optional = NULL;
	StructDestroy(parse_Inner, o.required);
	// With required null again, the writes that follow raise the error once more; the count is not
	// checked after this point.
	o.required = NULL;
	o.embedded.a = 0;
	// n and embedded go back to their defaults, so the expected texts hold nothing but withParams.
	o.n = 0;
	o.params = (Params *)StructCreate(parse_Params);
	o.params->name = StructAllocString("foo");
	o.params->v = 3;
	// With v 0 the trailing param is at its default and "foo" stands alone. With x 7 the params
	// stay on the name's line and the body follows in braces.
	struct Case { int v, x; const char *text; } cases[] = {
		{3, 0, "\r\n{\r\n\r\n\twithParams foo 3\r\n}\r\n"},
		{0, 0, "\r\n{\r\n\r\n\twithParams foo\r\n}\r\n"},
		{3, 7, "\r\n{\r\n\r\n\twithParams foo 3\r\n\t{\r\n\t\tx 7\r\n\t}\r\n}\r\n"},
	};
	for (const Case &c : cases) {
		o.params->v = c.v;
		o.params->x = c.x;
		EXPECT_EQ(written(parse_Outer, &o), c.text) << c.v << " " << c.x;
	}
	StructDestroy(parse_Params, o.params);
	// The pointer is cleared so that StructDeInitVoid does not destroy the params again and the
	// next texts show only the lines.
	o.params = NULL;

	// One-line structs: on the name's line, one line each.
	for (int i = 0; i < 2; i++) {
		OneLine *l = (OneLine *)StructCreate(parse_OneLine);
		// Gives the pairs 1 2 and 3 4, all different, so a swapped field or element would show.
		// Pushing hands the struct to the array, which is freed with o.
		l->a = 2 * i + 1;
		l->b = 2 * i + 2;
		eaPush(&o.lines, l);
	}
	EXPECT_EQ(written(parse_Outer, &o), "\r\n{\r\n\tline 1 2\r\n\tline 3 4\r\n}\r\n");
	EXPECT_EQ(writtenFile(parse_Outer, &o), "{\r\nline 1 2\r\nline 3 4\r\n}\r\n");
	StructDeInitVoid(parse_Outer, &o);
}

// An embedded struct that writes nothing: cut from a string, blanks in a
// file where later text does not reach.
TEST(TextWrite, EmptyEmbeddedStructLeavesNothing)
{
	registerTables();
	Outer o = {};
	StructInit(parse_Outer, &o);
	// An empty required struct is present, so it keeps its name and braces, unlike the equally
	// empty embedded one, which has to vanish completely.
	o.required = newInner(0, NULL);
	HkAssertRecorder rec;
	EXPECT_EQ(written(parse_Outer, &o), "\r\n{\r\n\r\n\trequired\r\n\t{\r\n\t}\r\n}\r\n");
	StructDestroy(parse_Inner, o.required);
	o.required = NULL;
	rec.clear();

	EXPECT_EQ(written(parse_Outer, &o), "\r\n{\r\n}\r\n");
	// "\r\nembedded" and "\r\n{\r\n" are blanked; "}\r\n" overwrites three.
	EXPECT_EQ(writtenFile(parse_Outer, &o), "{\r\n}\r\n" + std::string(12, ' '));
	// n is written before the embedded struct and so shifts the blanks without covering them. The
	// count is the same: 10 bytes for the name and 5 for the brace make 15, less the 3 of the
	// closing row.
	o.n = 4;
	EXPECT_EQ(writtenFile(parse_Outer, &o), "{\r\nn 4\r\n}\r\n" + std::string(12, ' '));
	StructDeInitVoid(parse_Outer, &o);
}

TEST(TextWrite, FileOnlyAndFlagChosenColumns)
{
	registerTables();
	Outer o = {};
	StructInit(parse_Outer, &o);
	HkAssertRecorder rec;
	o.saved = 8;
	o.file = StructAllocString("data/x.txt");
	EXPECT_EQ(written(parse_Outer, &o), "\r\n{\r\n\tsaved 8\r\n}\r\n");
	EXPECT_EQ(written(parse_Outer, &o, WRITETEXTFLAG_WRITECURRENTFILE),
		"\r\n{\r\n\tsaved 8\r\n\tfile data/x.txt\r\n}\r\n");
	EXPECT_EQ(writtenFile(parse_Outer, &o), "{\r\n}\r\n" + std::string(12, ' '));
	// No blanks are left this time: the file line takes 17 bytes and covers the 15 blanked ones
	// before the end row is written.
	EXPECT_EQ(writtenFile(parse_Outer, &o, WRITETEXTFLAG_WRITECURRENTFILE), "{\r\nfile data/x.txt\r\n}\r\n");
	StructDeInitVoid(parse_Outer, &o);

	// NOENDIFEMPTY: a struct without a start row that wrote nothing loses
	// its end line too. Below the file level the line break before the
	// first field counts as written.
	Worded w = {};
	// a is 0 and not written, so the end row stands alone unless the flag removes it as well.
	EXPECT_EQ(writtenFile(parse_Worded, &w), "EndWorded\r\n");
	EXPECT_EQ(writtenFile(parse_Worded, &w, WRITETEXTFLAG_NOENDIFEMPTY), "");
	EXPECT_EQ(written(parse_Worded, &w, WRITETEXTFLAG_NOENDIFEMPTY), "\r\nEndWorded\r\n");
	w.a = 1;
	EXPECT_EQ(writtenFile(parse_Worded, &w, WRITETEXTFLAG_NOENDIFEMPTY), "a 1\r\nEndWorded\r\n");
}

TEST(TextWrite, MasksFiltersUsedFieldsAndAccessLevels)
{
	registerTables();
	// static, because the command is added to the global list and not taken out again, so it has
	// to outlive the test.
	static Cmd cmd = {};
	cmd.name = "textWriteTestCommand";
	cmd.access_level = 7;
	cmdListAddCmd(&gGlobalCmdList, &cmd);

	Chosen c = {};
	StructInit(parse_Chosen, &c);
	c.a = 1;
	c.b = 2;
	c.cmd = StructAllocString("textWriteTestCommand 3");
	c.levelled = 4;
	const char *all = "\r\n\ta 1\r\n\tb 2\r\n\tcmd \"textWriteTestCommand 3\"\r\n\tlevelled 4\r\n";
	EXPECT_EQ(written(parse_Chosen, &c), all);
	EXPECT_EQ(written(parse_Chosen, &c, 0, TOK_USEROPTIONBIT_1), "\r\n\ta 1\r\n");
	EXPECT_EQ(written(parse_Chosen, &c, 0, 0, TOK_USEROPTIONBIT_1 | TOK_USEROPTIONBIT_2),
		"\r\n\tcmd \"textWriteTestCommand 3\"\r\n\tlevelled 4\r\n");

	// A column is written when the level reaches its own: levelled asks for 5 in its format
	// string, cmd takes 7 from the command it names, and a and b ask for nothing.
	struct Level { int level; const char *text; } levels[] = {
		{4, "\r\n\ta 1\r\n\tb 2\r\n"},
		{5, "\r\n\ta 1\r\n\tb 2\r\n\tlevelled 4\r\n"},
		{7, all},
	};
	for (const Level &l : levels) {
		// The level is global state that the writer consults only with
		// WRITETEXTFLAG_CHECKACCESSLEVEL.
		ParserWriteTextSetAccessLevel(l.level);
		EXPECT_EQ(written(parse_Chosen, &c, WRITETEXTFLAG_CHECKACCESSLEVEL), l.text) << l.level;
	}
	// A command the list does not know needs level 9000.
	StructFreeString(c.cmd);
	c.cmd = StructAllocString("noSuchCommand");
	// The level is still 7 from the last row above: enough for levelled, too low for the unknown
	// command.
	EXPECT_EQ(written(parse_Chosen, &c, WRITETEXTFLAG_CHECKACCESSLEVEL), "\r\n\ta 1\r\n\tb 2\r\n\tlevelled 4\r\n");
	// Puts the global level back so that later tests are not affected.
	ParserWriteTextSetAccessLevel(0);

	// Used fields only: the columns whose bit is set.
	EXPECT_EQ(written(parse_Chosen, &c, WRITETEXTFLAG_USEDFIELDSONLY), "");
	StructSetFieldSpecified(parse_Chosen, CHOSEN_B, &c, 1);
	StructSetFieldSpecified(parse_Chosen, CHOSEN_LEVELLED, &c, 1);
	EXPECT_EQ(written(parse_Chosen, &c, WRITETEXTFLAG_USEDFIELDSONLY), "\r\n\tb 2\r\n\tlevelled 4\r\n");

	// A filter leaves out the columns it answers non-zero for.
	struct Seen { int calls; } seen = {};
	// The lambda has to convert to a plain function pointer and so cannot capture; its counter
	// comes in through userData.
	ParserWriteTextFilter filter = {[](ParseTable *tpi, void *structptr, int column, void *userData) -> int {
		(void)structptr;
		((Seen *)userData)->calls++;
		return !strcmp(tpi[column].name, "b") || !strcmp(tpi[column].name, "cmd");
	}, &seen};
	EXPECT_EQ(written(parse_Chosen, &c, 0, 0, 0, &filter), "\r\n\ta 1\r\n\tlevelled 4\r\n");
	// Shows that the callback ran and got its userData. The number of calls per column is left
	// open.
	EXPECT_GT(seen.calls, 0);
	StructDeInitVoid(parse_Chosen, &c);
}

// With the HTML options a sub-struct marked for it is written as one text,
// its key standing for every "$KEY$"; otherwise as a struct.
TEST(TextWrite, KeyStringFormOfASubStruct)
{
	registerTables();
	KeyHolder h = {};
	// A null sub-struct adds no text, but the line break of the table without a start row is still
	// written.
	EXPECT_EQ(written(parse_KeyHolder, &h, WRITETEXTFLAG_HTMLOPTIONS), "\r\n");
	h.ref = (Keyed *)StructCreate(parse_Keyed);
	h.ref->key = StructAllocString("sword");
	h.ref->n = 2;
	// The key form replaces the whole struct, so n is lost. The quotes come from the spaces in the
	// result.
	EXPECT_EQ(written(parse_KeyHolder, &h, WRITETEXTFLAG_HTMLOPTIONS), "\r\n\tref \"Item sword (sword)\"\r\n");
	EXPECT_EQ(written(parse_KeyHolder, &h), "\r\n\r\n\tref\r\n\t{\r\n\t\tkey sword\r\n\t\tn 2\r\n\t}\r\n");
	// h was only zeroed and gets no StructDeInitVoid, so the sub-struct is destroyed here.
	StructDestroy(parse_Keyed, h.ref);
}

// A table marked unfit for text writing is reported (development mode)
// when written and when met as a sub-table; the text is written anyway.
TEST(TextWrite, TablesMarkedUnfitAreReported)
{
	registerTables();
	if (!isDevelopmentMode())
		GTEST_SKIP() << "reported in development mode only";
	ParserSetTableIllegalTextMessage(parse_Marked, "holds a raw pointer");
	KeyHolder h = {};
	// s has to be null: the struct is destroyed through parse_Marked, which does not know that
	// member.
	h.marked = newInner(6, NULL);
	HkAssertRecorder rec;
	EXPECT_EQ(written(parse_KeyHolder, &h), "\r\n\r\n\tunfit\r\n\t{\r\n\t\ta 6\r\n\t}\r\n");
	// One write gives two reports, first for the field in the parent that refers to the table,
	// then for the table itself with its message.
	ASSERT_EQ(rec.countKind(HK_RAISED_ERROR), 2);
	EXPECT_NE(strstr(rec.at(0).msg, "field \"unfit\" in parent tpi \"KeyHolder\""), nullptr) << rec.at(0).msg;
	EXPECT_NE(strstr(rec.at(1).msg, "holds a raw pointer"), nullptr) << rec.at(1).msg;
	// The message is kept with the table, which the whole process shares, so it is removed before
	// other tests write it.
	ParserSetTableIllegalTextMessage(parse_Marked, NULL);
	StructDestroy(parse_Marked, h.marked);
}

// One sub-struct field as text: the element at level 0, nothing for an
// absent one, pretty-printing refused.
TEST(TextWrite, SubStructFieldAsOneString)
{
	registerTables();
	Outer o = {};
	StructInit(parse_Outer, &o);
	// Counts the info row, the start row, n and embedded before it. The assertion below stops the
	// test if a new row moves the column.
	const int optional = 4;
	ASSERT_STREQ(parse_Outer[optional].name, "optional");
	char *out = NULL;
	// An absent struct is a success with no output, not a failure.
	EXPECT_EQ(nonarray_writestring(parse_Outer, optional, &o, 0, &out, 0, 0, 0, __FILE__, __LINE__), 1);
	EXPECT_EQ(estrLength(&out), 0u);
	o.optional = newInner(1, "x y");
	EXPECT_EQ(nonarray_writestring(parse_Outer, optional, &o, 0, &out, 0, 0, 0, __FILE__, __LINE__), 1);
	// The field's name is not part of the text; the element is written as if it were the outermost
	// struct.
	EXPECT_STREQ(out, "\r\n{\r\n\ta 1\r\n\ts \"x y\"\r\n}\r\n");
	{
		// The inner scope keeps the expected assert apart from the rest of the test.
		HkAssertRecorder rec;
		// Emptied first, so that a length of 0 afterwards shows that the refused call wrote
		// nothing.
		estrClear(&out);
		EXPECT_EQ(nonarray_writestring(parse_Outer, optional, &o, 0, &out, WRITETEXTFLAG_PRETTYPRINT, 0, 0, __FILE__,
			__LINE__), 0);
		ASSERT_EQ(rec.countKind(HK_RAISED_ASSERT), 1);
		EXPECT_STREQ(rec.last().expr, "!(iWriteTextFlags & WRITETEXTFLAG_PRETTYPRINT)");
		EXPECT_EQ(estrLength(&out), 0u);
	}
	estrDestroy(&out);
	StructDeInitVoid(parse_Outer, &o);
}

TEST(TextWrite, FixupEventThreeAndItsAnswer)
{
	registerTables();
	Worded w = {};
	w.a = 9;
	// An answer above zero counts as success and is reported as 1; zero and negative answers both
	// become 0.
	struct Case { int answer, result; } cases[] = {{1, 1}, {2, 1}, {0, 0}, {-1, 0}};
	for (const Case &c : cases) {
		gFixupAnswer = c.answer;
		gFixupEvents3 = 0;
		// A value that neither outcome produces, so a result that was never stored would be
		// noticed.
		int result = -5;
		// The text is complete even when the fixup refuses; only the return value tells the
		// difference.
		EXPECT_EQ(written(parse_Worded, &w, 0, 0, 0, NULL, &result), "\r\n\ta 9\r\nEndWorded\r\n");
		EXPECT_EQ(result, c.result) << c.answer;
		EXPECT_EQ(gFixupEvents3, 1);
	}
	// The escaped entry fails with the fixup and leaves its output alone.
	char *out = NULL;
	// Text already in the string shows two things: a failed call leaves it alone and a successful
	// one appends to it.
	estrCopy2(&out, "x");
	gFixupAnswer = 0;
	EXPECT_EQ(ParserWriteTextEscaped(&out, parse_Worded, &w, 0, 0, 0, 0, 0), 0);
	EXPECT_STREQ(out, "x");
	gFixupAnswer = 1;
	EXPECT_EQ(ParserWriteTextEscaped(&out, parse_Worded, &w, 0, 0, 0, 0, 0), 1);
	// The escaped text is wrapped in <& and &>, with line breaks turned into backslash sequences;
	// the tab stays as it is.
	EXPECT_STREQ(out, "x<&\\r\\n\ta 9\\r\\nEndWorded\\r\\n&>");
	EXPECT_EQ(ParserWriteTextEscaped(NULL, parse_Worded, &w, 0, 0, 0, 0, 0), 0);
	estrDestroy(&out);
	EXPECT_EQ(ParserWriteText(NULL, parse_Worded, &w, 0, 0, 0, 0, 0, NULL), 0);
}

TEST(TextWrite, FileEntriesCreateAppendAndReport)
{
	registerTables();
	// Holds the closing mark of the escaped form and a backslash, which a plain file write must
	// pass through unchanged and without quotes.
	Inner *in = newInner(1, "a&>b\\c");
	std::string dir = tempPath("dir");
	// Neither folder exists yet, so the first append has to create them as well as the file.
	std::string path = dir + "\\sub\\append.txt";
	EXPECT_EQ(ParserWriteTextFileAppend(path.c_str(), parse_Inner, in, 0, 0, 0, 0), 1);
	in->a = 2;
	EXPECT_EQ(ParserWriteTextFileAppend(path.c_str(), parse_Inner, in, 0, 0, 0, 0), 1);
	EXPECT_EQ(hkReadWholeFile(path.c_str(), "<missing>"),
		"{\r\na 1\r\ns a&>b\\c\r\n}\r\n{\r\na 2\r\ns a&>b\\c\r\n}\r\n");
	// Unlike the appending entry this one replaces the file: the two earlier structs are gone and
	// the header and footer enclose the new one.
	EXPECT_EQ(ParserWriteTextFileEx(path.c_str(), parse_Inner, in, 0, 0, 0, 0, 0, "// head\r\n", "// foot\r\n", NULL),
		1);
	EXPECT_EQ(hkReadWholeFile(path.c_str(), "<missing>"), "// head\r\n{\r\na 2\r\ns a&>b\\c\r\n}\r\n// foot\r\n");
	DeleteFileA(path.c_str());
	// The inner folder goes first, since RemoveDirectoryA removes only empty folders.
	RemoveDirectoryA((dir + "\\sub").c_str());
	RemoveDirectoryA(dir.c_str());

	HkAssertRecorder rec;
	std::string bad = tempPath("no\\such\\dir\\") ;
	// Windows does not allow '?' in a file name, so opening fails even if the folders before it
	// can be created.
	bad += "?.txt";
	EXPECT_EQ(ParserWriteTextFileEx(bad.c_str(), parse_Inner, in, 0, 0, 0, 0, 0, NULL, NULL, NULL), 0);
	ASSERT_GE(rec.countKind(HK_RAISED_ERROR), 1);
	EXPECT_EQ(std::string(rec.last().msg), "Couldn't open file " + bad + " for writing data of type Inner");
	StructDestroy(parse_Inner, in);
}

} // namespace
