// Struct text writer frames: start and end rows at level 0 and at the file
// level, tables without a start row, struct params (trailing defaults taken
// back, params alone without braces), one-line structs, embedded structs
// that write nothing (cut from a string, blanked in a file), absent optional
// and REQUIRED structs, the file-only exclusions, the flags that choose
// columns, filters, fixups, and the escaped and appending entries; random
// trees and an error report written, read back and written again.
#include "hk_test.h"

#include <stddef.h>
#include <string.h>

#include <string>
#include <vector>

#include <windows.h>

#include "cmdparse.h"
#include "blockearray.h"
#include "earray.h"
#include "estring.h"
#include "file.h"
#include "fileutil2.h"
#include "hogg.h"
#include "memtrack.h"
#include "serialize.h"
#include "hk_asserthook.h"
#include "hk_readall.h"
#include "hk_startup.h"
#include "hk_structtree.h"
#include "ReferenceSystem.h"
#include "parsetableinfo.h"
#include "stringcache.h"
#include "structcompare.h"
#include "structdefines.h"
#include "structfunctioncall.h"
#include "textparsercallbacks.h"
#include "structmemory.h"
#include "textparser.h"
#include "textparsercallbacks_string.h"
#include "textparserread.h"
#include "textparserwrite.h"
#include "tokenstore.h"

// WriteEnv assigns this before the first test runs.
extern int giCurAutoRunStep;

namespace {

// gtest runs SetUp once, before the first test, so the tests can use earrays and table values
// without starting those systems themselves. Parse tables are left to the tests, which register
// the ones they use.
struct WriteEnv : testing::Environment {
	void SetUp() override
	{
		Earray_InitSystem();
		TextParserInitValueClasses();
		giCurAutoRunStep = 7;
	}
};
// The variable exists to make the call run during static initialization, before the tests start.
// gtest takes ownership of the new object, so it must not be deleted here.
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new WriteEnv);

// The plain braced struct, used alone and as embedded, optional and REQUIRED member of Outer. The
// string must come from StructAllocString, as it is released together with the struct.
struct Inner {
	int a;
	char *s;
};
// name and v are struct params and go on the line of the field's name, while x is a body field.
// Whether x differs from its default therefore decides if the struct needs braces.
struct Params {
	char *name;
	int v;
	int x;
};
struct OneLine {
	int a;
	int b;
};
struct Flat { // no start row, "}" never written
	int a;
	char *s;
	char *file;
};
// One member for each shape a sub-struct can take: in place, optional pointer, REQUIRED pointer,
// pointer with params, and an earray of one-line structs. saved and file are the two columns that
// differ between string and file output.
struct Outer {
	int n;
	Inner embedded;
	Inner *optional;
	Inner *required;
	Params *params;
	OneLine **lines;
	int saved;
	char *file;
};
struct Worded { // end row of its own, no start row
	int a;
};
// used points to the bits that say which columns were set, and usedSize holds their size. The
// other members each carry a different reason to be left out: an option bit, a command's access
// level or a level of their own.
struct Chosen {
	int a;
	int b;
	char *cmd;
	int levelled;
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
// TOK_STRUCTPARAM on name and v moves them out of the braces. x lacks it, so a non-default x
// brings the "{" and "}" rows into the text.
ParseTable parse_Params[] = {
	{ "Params", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Params), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "name", TOK_STRING_X | TOK_INDIRECT | TOK_STRUCTPARAM, offsetof(Params, name), 0, NULL, 0, NULL },
	{ "v", TOK_INT_X | TOK_STRUCTPARAM, offsetof(Params, v), 0, NULL, 0, NULL },
	{ "x", TOK_INT_X, offsetof(Params, x), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// There is no start row, and the end row's name is the line break itself, which is what closes the
// line after the params.
ParseTable parse_OneLine[] = {
	{ "OneLine", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(OneLine), 0, NULL, 0, NULL },
	{ "a", TOK_INT_X | TOK_STRUCTPARAM, offsetof(OneLine, a), 0, NULL, 0, NULL },
	{ "b", TOK_INT_X | TOK_STRUCTPARAM, offsetof(OneLine, b), 0, NULL, 0, NULL },
	{ "\n", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// With neither a start nor an end row the text is just the fields. The file column holds the
// current file and stays out of the text unless a flag asks for it.
ParseTable parse_Flat[] = {
	{ "Flat", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Flat), 0, NULL, 0, NULL },
	{ "a", TOK_INT_X, offsetof(Flat, a), 0, NULL, 0, NULL },
	{ "s", TOK_STRING_X | TOK_INDIRECT, offsetof(Flat, s), 0, NULL, 0, NULL },
	{ "file", TOK_CURRENTFILE_X | TOK_INDIRECT, offsetof(Flat, file), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// Fields are written in row order, so the expected texts below follow this table. The embedded row
// has no TOK_INDIRECT because the struct lies inside Outer; the other sub-struct rows describe
// pointers, which may be NULL. SubStructFieldAsOneString relies on "optional" being row 4.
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
// The end word is written although no start row matches it, so an empty struct still gives
// "EndWorded" unless WRITETEXTFLAG_NOENDIFEMPTY is set.
ParseTable parse_Worded[] = {
	{ "Worded", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Worded), 0, NULL, 0, NULL },
	{ "a", TOK_INT_X, offsetof(Worded, a), 0, NULL, 0, NULL },
	{ "EndWorded", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// The two option bits on a and b serve the include and exclude masks. The format strings on cmd
// and levelled take part in the access level check: cmd needs the level of the command it names,
// levelled needs 5. The used row gives the offset of the bits and, in the next field, the offset
// of their size.
ParseTable parse_Chosen[] = {
	{ "Chosen", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Chosen), 0, NULL, 0, NULL },
	{ "a", TOK_INT_X | TOK_USEROPTIONBIT_1, offsetof(Chosen, a), 0, NULL, 0, NULL },
	{ "b", TOK_INT_X | TOK_USEROPTIONBIT_2, offsetof(Chosen, b), 0, NULL, 0, NULL },
	{ "cmd", TOK_STRING_X | TOK_INDIRECT, offsetof(Chosen, cmd), 0, NULL, 0, "Command = 1" },
	{ "levelled", TOK_INT_X, offsetof(Chosen, levelled), 0, NULL, 0, "AccessLevel = 5" },
	{ "used", TOK_IGNORE | TOK_INDIRECT | TOK_USEDFIELD, offsetof(Chosen, used), offsetof(Chosen, usedSize), NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// key is the member that stands for the whole struct in the key string form; n is lost there and
// appears only when the struct is written in braces.
struct Keyed {
	char *key;
	int n;
};
// Both members are pointers that may be NULL, and the tests free them by hand because they do not
// run StructInit or StructDeInitVoid on the holder.
struct KeyHolder {
	Keyed *ref;
	Inner *marked;
};
// TOK_KEY on the Key row picks the text that replaces "$KEY$" in the parent's format string.
ParseTable parse_Keyed[] = {
	{ "Keyed", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Keyed), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Key", TOK_STRING_X | TOK_INDIRECT | TOK_KEY, offsetof(Keyed, key), 0, NULL, 0, NULL },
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
// The format string on ref takes effect only with WRITETEXTFLAG_HTMLOPTIONS. Without start and end
// rows the holder adds no braces, so its texts begin with a bare line break.
ParseTable parse_KeyHolder[] = {
	{ "KeyHolder", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(KeyHolder), 0, NULL, 0, NULL },
	{ "ref", TOK_STRUCT_X | TOK_INDIRECT, offsetof(KeyHolder, ref), sizeof(Keyed), parse_Keyed, 0,
		"HTML_CONVERT_OPT_STRUCT_TO_KEY_STRING = \"Item $KEY$ ($KEY$)\"" },
	{ "unfit", TOK_STRUCT_X | TOK_INDIRECT, offsetof(KeyHolder, marked), sizeof(Inner), parse_Marked, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on
enum { CHOSEN_A = 1, CHOSEN_B, CHOSEN_CMD, CHOSEN_LEVELLED };

// What wordedFixup returns for event 3. It is shared by all tests that write a Worded, so a test
// that changes it must put 1 back.
int gFixupAnswer = 1;
// Counts event 3 calls; a test sets it to 0 before the write it wants to count.
int gFixupEvents3 = 0;
// Answers success to every event but 3, so creating or reading a Worded is not disturbed while
// gFixupAnswer is set to a failure.
int wordedFixup(void *structptr, int eventType, void *extra)
{
	(void)structptr, (void)extra;
	if (eventType != 3)
		return 1;
	gFixupEvents3++;
	return gFixupAnswer;
}

// Called at the head of each test that uses these tables, so that a test also works when run alone
// under a gtest filter. Registering the same table again must therefore be harmless. Worded is the
// one table here with a fixup callback.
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

// Writes to a string at level 0 and hands back a copy, freeing the estring. The 64-bit masks are
// split into the low and high 32-bit halves the writer takes, so an option bit above bit 31 lands
// in the high half. The writer's answer is not checked here; a caller who cares passes result.
std::string written(ParseTable *pti, void *structptr, uint32_t flags = 0, uint64_t include = 0,
	uint64_t exclude = 0, const ParserWriteTextFilter *filter = NULL, int *result = NULL)
{
	char *text = NULL;
	int r = ParserWriteText(&text, pti, structptr, flags, (uint32_t)include, (uint32_t)(include >> 32),
		(uint32_t)exclude, (uint32_t)(exclude >> 32), filter);
	if (result)
		*result = r;
	// A text pointer still NULL after the write counts as the empty string.
	std::string out = text ? text : "";
	estrDestroy(&text);
	return out;
}

// Builds a path and creates nothing. The process id keeps test runs that go on at the same time
// from using each other's files.
std::string tempPath(const char *leaf)
{
	char tmp[MAX_PATH];
	GetTempPathA(sizeof(tmp), tmp);
	return std::string(tmp) + "hk_textwrite_" + std::to_string(GetCurrentProcessId()) + "_" + leaf;
}

// Writes at the file level, reads the bytes back and deletes the file. Every call uses the same
// leaf name, so each one starts from a fresh file.
std::string writtenFile(ParseTable *pti, void *structptr, uint32_t flags = 0)
{
	std::string path = tempPath("frame.txt");
	EXPECT_EQ(ParserWriteTextFileEx(path.c_str(), pti, structptr, flags, 0, 0, 0, 0, NULL, NULL, NULL), 1);
	// The marker is not an empty string because one case expects an empty file, and a file that
	// could not be read must not pass for it.
	std::string out = hkReadWholeFile(path.c_str(), "<missing>");
	DeleteFileA(path.c_str());
	return out;
}

// The caller owns the result and releases it with StructDestroy. A NULL s leaves the string column
// without text, and an a of 0 does the same for the number.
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
	// In a string the struct opens with a line break and its fields are indented by one tab. At
	// the file level, on the next line, both the leading break and the tab are gone.
	EXPECT_EQ(written(parse_Inner, in), "\r\n{\r\n\ta 5\r\n\ts hi\r\n}\r\n");
	EXPECT_EQ(writtenFile(parse_Inner, in), "{\r\na 5\r\ns hi\r\n}\r\n");
	// 0 and NULL are the defaults, so both rows drop out, yet the braces stay because the table
	// has a start row.
	in->a = 0;
	// The string is freed before the pointer is cleared; otherwise it would leak, since
	// StructDestroy would see NULL.
	StructFreeString(in->s);
	in->s = NULL;
	EXPECT_EQ(written(parse_Inner, in), "\r\n{\r\n}\r\n");
	EXPECT_EQ(writtenFile(parse_Inner, in), "{\r\n}\r\n");
	StructDestroy(parse_Inner, in);

	// Without a start row: the fields at column 0 in a file, after a line
	// break in a string; no end row, nothing after them.
	Flat flat = {};
	// flat lives on the stack, so it is set up with StructInit and emptied with StructDeInitVoid,
	// which frees what it holds but not the struct itself.
	StructInit(parse_Flat, &flat);
	flat.a = -3;
	// The space makes the writer put quotes around the value; "hi" above went without them.
	flat.s = StructAllocString("two words");
	EXPECT_EQ(writtenFile(parse_Flat, &flat), "a -3\r\ns \"two words\"\r\n");
	EXPECT_EQ(written(parse_Flat, &flat), "\r\n\ta -3\r\n\ts \"two words\"\r\n");
	StructDeInitVoid(parse_Flat, &flat);
}

TEST(TextWrite, SubStructFrames)
{
	registerTables();
	Outer o = {};
	StructInit(parse_Outer, &o);
	// Collects the errors raised during its lifetime. The count keeps growing, so a later check
	// for the same number proves that nothing new was raised.
	HkAssertRecorder rec;

	// Embedded struct empty, optional and REQUIRED absent: only n.
	o.n = 1;
	// n is the sole column with text: embedded holds defaults, and the absent optional struct
	// leaves no trace and no error.
	EXPECT_EQ(written(parse_Outer, &o), "\r\n{\r\n\tn 1\r\n}\r\n");
	ASSERT_EQ(rec.countKind(HK_RAISED_ERROR), 1);
	EXPECT_STREQ(rec.last().msg, "REQUIRED struct field is NULL");

	// One non-default member is enough to make the embedded struct appear with its name and
	// braces.
	o.embedded.a = 2;
	o.optional = newInner(0, NULL);
	o.required = newInner(3, "r");
	// A braced sub-struct starts with its own line break, which after the end of the previous row
	// gives a blank line. Its name stands at one tab and its fields at two.
	EXPECT_EQ(written(parse_Outer, &o),
		"\r\n{\r\n\tn 1\r\n"
		"\r\n\tembedded\r\n\t{\r\n\t\ta 2\r\n\t}\r\n"
		"\r\n\toptional\r\n\t{\r\n\t}\r\n"     // a present optional struct keeps its braces
		"\r\n\trequired\r\n\t{\r\n\t\ta 3\r\n\t\ts r\r\n\t}\r\n"
		"}\r\n");
	// Still the one error from the first write: with required present, this write raised none.
	EXPECT_EQ(rec.countKind(HK_RAISED_ERROR), 1);

	// Params alone, trailing params at their defaults taken back, params
	// with a body.
	StructDestroy(parse_Inner, o.optional);
	// The pointers are cleared after each destroy because later writes and the final
	// StructDeInitVoid go through them again.
	o.optional = NULL;
	StructDestroy(parse_Inner, o.required);
	o.required = NULL;
	o.embedded.a = 0;
	o.n = 0;
	// required is NULL again, so the writes below raise the same error once more. The recorder
	// takes them and they are not counted.
	o.params = (Params *)StructCreate(parse_Params);
	o.params->name = StructAllocString("foo");
	o.params->v = 3;
	// With v 0 the trailing param is dropped and "foo" ends the line. With v 3 and x 0 the params
	// stand alone, without braces. With x 7 the braces appear below the name, holding x but not
	// the params again.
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
	o.params = NULL;

	// One-line structs: on the name's line, one line each.
	for (int i = 0; i < 2; i++) {
		// The turns give 1 2 and 3 4. No value is 0, so no trailing param is taken back as a
		// default.
		OneLine *l = (OneLine *)StructCreate(parse_OneLine);
		l->a = 2 * i + 1;
		l->b = 2 * i + 2;
		// The array holds the pointer from here on; StructDeInitVoid on the Outer is what releases
		// the elements.
		eaPush(&o.lines, l);
	}
	EXPECT_EQ(written(parse_Outer, &o), "\r\n{\r\n\tline 1 2\r\n\tline 3 4\r\n}\r\n");
	// The 15 characters blanked for the empty embedded struct do not show here: the two lines of
	// 10 characters and the end row of 3 that follow cover them all.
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
	// The struct holds nothing but its pointer is set, so it keeps its name and braces, while the
	// equally empty embedded struct disappears. That contrast is what the next line checks.
	o.required = newInner(0, NULL);
	HkAssertRecorder rec;
	EXPECT_EQ(written(parse_Outer, &o), "\r\n{\r\n\r\n\trequired\r\n\t{\r\n\t}\r\n}\r\n");
	StructDestroy(parse_Inner, o.required);
	o.required = NULL;
	rec.clear();

	// In a string the name and opening brace of the embedded struct are cut off again, so not even
	// a blank line is left.
	EXPECT_EQ(written(parse_Outer, &o), "\r\n{\r\n}\r\n");
	// "\r\nembedded" and "\r\n{\r\n" are blanked; "}\r\n" overwrites three.
	EXPECT_EQ(writtenFile(parse_Outer, &o), "{\r\n}\r\n" + std::string(12, ' '));
	// n comes before the embedded struct and so does not write over the blanks. The count stays
	// the same: 10 characters for the name and 5 for the brace are blanked, the end row covers 3,
	// and 12 remain.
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
	// The saved column carries TOK_NO_TEXT_SAVE: it is present in both string texts below and
	// absent from both files.
	o.saved = 8;
	o.file = StructAllocString("data/x.txt");
	EXPECT_EQ(written(parse_Outer, &o), "\r\n{\r\n\tsaved 8\r\n}\r\n");
	// The flag brings in the current file column for strings and files alike.
	EXPECT_EQ(written(parse_Outer, &o, WRITETEXTFLAG_WRITECURRENTFILE),
		"\r\n{\r\n\tsaved 8\r\n\tfile data/x.txt\r\n}\r\n");
	// Neither saved nor file is written, so nothing but the end row covers the 15 blanked
	// characters and 12 are left.
	EXPECT_EQ(writtenFile(parse_Outer, &o), "{\r\n}\r\n" + std::string(12, ' '));
	// The file row has 17 characters and the end row 3. These 20 cover all 15 blanks, so none are
	// left at the end.
	EXPECT_EQ(writtenFile(parse_Outer, &o, WRITETEXTFLAG_WRITECURRENTFILE), "{\r\nfile data/x.txt\r\n}\r\n");
	StructDeInitVoid(parse_Outer, &o);

	// NOENDIFEMPTY: a struct without a start row that wrote nothing loses
	// its end line too. Below the file level the line break before the
	// first field counts as written.
	Worded w = {};
	EXPECT_EQ(writtenFile(parse_Worded, &w), "EndWorded\r\n");
	// a is 0 and there is no start row, so nothing was written before the end row and the whole
	// file is empty.
	EXPECT_EQ(writtenFile(parse_Worded, &w, WRITETEXTFLAG_NOENDIFEMPTY), "");
	EXPECT_EQ(written(parse_Worded, &w, WRITETEXTFLAG_NOENDIFEMPTY), "\r\nEndWorded\r\n");
	w.a = 1;
	// One written field is enough to keep the end word even with the flag.
	EXPECT_EQ(writtenFile(parse_Worded, &w, WRITETEXTFLAG_NOENDIFEMPTY), "a 1\r\nEndWorded\r\n");

	// An end word longer than a line buffer.
	static std::string longEnd = "End" + std::string(200, 'x');
	// A second table over the Worded struct, so the same w can be written with another end row.
	static ParseTable parse_LongEnd[] = {
		{"LongEnd", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Worded), 0, NULL, 0, NULL},
		{"a", TOK_INT_X, offsetof(Worded, a), 0, NULL, 0, NULL},
		{longEnd.c_str(), TOK_END, 0, 0, NULL, 0, NULL},
		{"", 0, 0, 0, NULL, 0, NULL},
	};
	ParserSetTableInfoEx(parse_LongEnd, sizeof(Worded), "LongEnd", NULL, __FILE__, 0);
	EXPECT_EQ(written(parse_LongEnd, &w), "\r\n\ta 1\r\n" + longEnd + "\r\n");
}

TEST(TextWrite, MasksFiltersUsedFieldsAndAccessLevels)
{
	registerTables();
	// Static, because its address goes into the global command list and must stay valid after the
	// test returns.
	static Cmd cmd = {};
	cmd.name = "textWriteTestCommand";
	// The cmd column takes its needed level from here, which is why the last case of the levels
	// table is 7.
	cmd.access_level = 7;
	cmdListAddCmd(&gGlobalCmdList, &cmd);

	Chosen c = {};
	StructInit(parse_Chosen, &c);
	c.a = 1;
	c.b = 2;
	// The command's name is followed by an argument; the access check must still find the command.
	c.cmd = StructAllocString("textWriteTestCommand 3");
	c.levelled = 4;
	const char *all = "\r\n\ta 1\r\n\tb 2\r\n\tcmd \"textWriteTestCommand 3\"\r\n\tlevelled 4\r\n";
	EXPECT_EQ(written(parse_Chosen, &c), all);
	// An include mask keeps only columns that carry one of its bits, so cmd and levelled, which
	// have neither option bit, drop out along with b. A mask of 0 sets no limit.
	EXPECT_EQ(written(parse_Chosen, &c, 0, TOK_USEROPTIONBIT_1), "\r\n\ta 1\r\n");
	// An exclude mask drops the columns that carry any of its bits and keeps those without option
	// bits.
	EXPECT_EQ(written(parse_Chosen, &c, 0, 0, TOK_USEROPTIONBIT_1 | TOK_USEROPTIONBIT_2),
		"\r\n\tcmd \"textWriteTestCommand 3\"\r\n\tlevelled 4\r\n");

	// A column is written when the level set is at least the one it needs. At 4 both guarded
	// columns are missing, at 5 levelled is reached, and at 7 the command is too. a and b need no
	// level.
	struct Level { int level; const char *text; } levels[] = {
		{4, "\r\n\ta 1\r\n\tb 2\r\n"},
		{5, "\r\n\ta 1\r\n\tb 2\r\n\tlevelled 4\r\n"},
		{7, all},
	};
	for (const Level &l : levels) {
		// The level is a global setting that outlives the call. It matters only for writes with
		// WRITETEXTFLAG_CHECKACCESSLEVEL; the writes above ran without the flag and gave every
		// column.
		ParserWriteTextSetAccessLevel(l.level);
		EXPECT_EQ(written(parse_Chosen, &c, WRITETEXTFLAG_CHECKACCESSLEVEL), l.text) << l.level;
	}
	// A command the list does not know needs level 9000.
	StructFreeString(c.cmd);
	c.cmd = StructAllocString("noSuchCommand");
	// The level is still 7 from the last turn of the loop, enough for levelled but far below 9000,
	// so only cmd is missing.
	EXPECT_EQ(written(parse_Chosen, &c, WRITETEXTFLAG_CHECKACCESSLEVEL), "\r\n\ta 1\r\n\tb 2\r\n\tlevelled 4\r\n");
	// Put back so that later tests do not inherit level 7.
	ParserWriteTextSetAccessLevel(0);

	// Used fields only: the columns whose bit is set.
	EXPECT_EQ(written(parse_Chosen, &c, WRITETEXTFLAG_USEDFIELDSONLY), "");
	// Bits go by column number, counted with the table info row as 0, so these are columns 2 and
	// 4. The values of a and cmd are still set, but without their bits they are not written.
	StructSetFieldSpecified(parse_Chosen, CHOSEN_B, &c, 1);
	StructSetFieldSpecified(parse_Chosen, CHOSEN_LEVELLED, &c, 1);
	EXPECT_EQ(written(parse_Chosen, &c, WRITETEXTFLAG_USEDFIELDSONLY), "\r\n\tb 2\r\n\tlevelled 4\r\n");

	// A filter leaves out the columns it answers non-zero for.
	struct Seen { int calls; } seen = {};
	// The lambda captures nothing, since it has to convert to a plain function pointer. The
	// counter therefore travels through the userData pointer next to it.
	ParserWriteTextFilter filter = {[](ParseTable *tpi, void *structptr, int column, void *userData) -> int {
		(void)structptr;
		((Seen *)userData)->calls++;
		// Non-zero for b and cmd, which leaves a and levelled in the text.
		return !strcmp(tpi[column].name, "b") || !strcmp(tpi[column].name, "cmd");
	}, &seen};
	EXPECT_EQ(written(parse_Chosen, &c, 0, 0, 0, &filter), "\r\n\ta 1\r\n\tlevelled 4\r\n");
	// Shows that the callback was used at all; the number of calls is not fixed here.
	EXPECT_GT(seen.calls, 0);
	StructDeInitVoid(parse_Chosen, &c);
}

// With the HTML options a sub-struct marked for it is written as one text,
// its key standing for every "$KEY$"; otherwise as a struct.
TEST(TextWrite, KeyStringFormOfASubStruct)
{
	registerTables();
	KeyHolder h = {};
	// Both pointers are NULL, so just the line break that opens a struct without a start row is
	// left.
	EXPECT_EQ(written(parse_KeyHolder, &h, WRITETEXTFLAG_HTMLOPTIONS), "\r\n");
	h.ref = (Keyed *)StructCreate(parse_Keyed);
	h.ref->key = StructAllocString("sword");
	h.ref->n = 2;
	// Both "$KEY$" marks in the format become sword, the spaces bring the quotes, and n does not
	// appear.
	EXPECT_EQ(written(parse_KeyHolder, &h, WRITETEXTFLAG_HTMLOPTIONS), "\r\n\tref \"Item sword (sword)\"\r\n");
	// Without the flag the same member takes the normal braced form and the format string is
	// ignored.
	EXPECT_EQ(written(parse_KeyHolder, &h), "\r\n\r\n\tref\r\n\t{\r\n\t\tKey sword\r\n\t\tn 2\r\n\t}\r\n");
	StructDestroy(parse_Keyed, h.ref);
}

// A table marked unfit for text writing is reported (development mode)
// when written and when met as a sub-table; the text is written anyway.
TEST(TextWrite, TablesMarkedUnfitAreReported)
{
	registerTables();
	if (!isDevelopmentMode())
		GTEST_SKIP() << "reported in development mode only";
	// The message is attached to the global table, so it is taken off again at the end; otherwise
	// later writes of this table would be reported too.
	ParserSetTableIllegalTextMessage(parse_Marked, "holds a raw pointer");
	KeyHolder h = {};
	// Created through parse_Inner but destroyed through parse_Marked, which has no row for s. The
	// string must stay NULL, as the destroy would not know to free it.
	h.marked = newInner(6, NULL);
	HkAssertRecorder rec;
	EXPECT_EQ(written(parse_KeyHolder, &h), "\r\n\r\n\tunfit\r\n\t{\r\n\t\ta 6\r\n\t}\r\n");
	// The order matters below: first the report about the field in the parent table, then the one
	// about the marked table itself, which carries the message.
	ASSERT_EQ(rec.countKind(HK_RAISED_ERROR), 2);
	EXPECT_NE(strstr(rec.at(0).msg, "field \"unfit\" in parent tpi \"KeyHolder\""), nullptr) << rec.at(0).msg;
	EXPECT_NE(strstr(rec.at(1).msg, "holds a raw pointer"), nullptr) << rec.at(1).msg;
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
	// Row 0 is the table info, 1 the start row, 2 n and 3 embedded. The check on the name catches
	// a table whose rows have moved.
	const int optional = 4;
	ASSERT_STREQ(parse_Outer[optional].name, "optional");
	char *out = NULL;
	// An absent struct counts as success with an empty text, not as a failure.
	EXPECT_EQ(nonarray_writestring(parse_Outer, optional, &o, 0, &out, 0, 0, 0, __FILE__, __LINE__), 1);
	EXPECT_EQ(estrLength(&out), 0u);
	o.optional = newInner(1, "x y");
	EXPECT_EQ(nonarray_writestring(parse_Outer, optional, &o, 0, &out, 0, 0, 0, __FILE__, __LINE__), 1);
	// The text is that of the struct alone, without the field's name and with no indent from the
	// parent.
	EXPECT_STREQ(out, "\r\n{\r\n\ta 1\r\n\ts \"x y\"\r\n}\r\n");
	{
		// In a block of its own, so that the recorder lives just for the call that is meant to
		// assert.
		HkAssertRecorder rec;
		// Emptied first, so that the length of 0 below proves the refused call added nothing.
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
	// Any positive answer makes the writer return 1; zero and negative ones make it return 0. The
	// text is complete in all four cases, so a failing fixup shows only in the result.
	struct Case { int answer, result; } cases[] = {{1, 1}, {2, 1}, {0, 0}, {-1, 0}};
	for (const Case &c : cases) {
		gFixupAnswer = c.answer;
		// Reset each turn, so that the 1 below means exactly one event 3 per write.
		gFixupEvents3 = 0;
		// None of the expected results, so a value that was not filled in cannot pass.
		int result = -5;
		EXPECT_EQ(written(parse_Worded, &w, 0, 0, 0, NULL, &result), "\r\n\ta 9\r\nEndWorded\r\n");
		EXPECT_EQ(result, c.result) << c.answer;
		EXPECT_EQ(gFixupEvents3, 1);
	}
	// The escaped entry fails with the fixup and leaves its output alone.
	char *out = NULL;
	// Existing content shows both behaviours of the escaped entry: untouched after a failure,
	// appended to after a success.
	estrCopy2(&out, "x");
	gFixupAnswer = 0;
	EXPECT_EQ(ParserWriteTextEscaped(&out, parse_Worded, &w, 0, 0, 0, 0, 0), 0);
	EXPECT_STREQ(out, "x");
	// Needed for the success case below, and also because later tests share this global.
	gFixupAnswer = 1;
	EXPECT_EQ(ParserWriteTextEscaped(&out, parse_Worded, &w, 0, 0, 0, 0, 0), 1);
	// The text sits between "<&" and "&>" after the old x. Line breaks become \r\n as visible
	// characters, while the tab stays a real tab.
	EXPECT_STREQ(out, "x<&\\r\\n\ta 9\\r\\nEndWorded\\r\\n&>");
	// With no place to put the text the call returns 0, and so does the plain entry below. The
	// fixup answers 1 here, so it is not the cause.
	EXPECT_EQ(ParserWriteTextEscaped(NULL, parse_Worded, &w, 0, 0, 0, 0, 0), 0);
	estrDestroy(&out);
	EXPECT_EQ(ParserWriteText(NULL, parse_Worded, &w, 0, 0, 0, 0, 0, NULL), 0);
}

TEST(TextWrite, FileEntriesCreateAppendAndReport)
{
	registerTables();
	// The value contains the closing mark "&>" and a backslash, yet is written bare, with neither
	// quotes nor escapes, as the expected files show.
	Inner *in = newInner(1, "a&>b\\c");
	std::string dir = tempPath("dir");
	std::string path = dir + "\\sub\\append.txt";
	// Neither folder of the path exists yet, so this also checks that the append entry creates
	// them.
	EXPECT_EQ(ParserWriteTextFileAppend(path.c_str(), parse_Inner, in, 0, 0, 0, 0), 1);
	in->a = 2;
	EXPECT_EQ(ParserWriteTextFileAppend(path.c_str(), parse_Inner, in, 0, 0, 0, 0), 1);
	// The second struct follows the first directly; appending adds no separator.
	EXPECT_EQ(hkReadWholeFile(path.c_str(), "<missing>"),
		"{\r\na 1\r\ns a&>b\\c\r\n}\r\n{\r\na 2\r\ns a&>b\\c\r\n}\r\n");
	// This entry replaces the file, so the two appended structs are gone. Header and footer are
	// put around the struct exactly as given, line breaks included.
	EXPECT_EQ(ParserWriteTextFileEx(path.c_str(), parse_Inner, in, 0, 0, 0, 0, 0, "// head\r\n", "// foot\r\n", NULL),
		1);
	EXPECT_EQ(hkReadWholeFile(path.c_str(), "<missing>"), "// head\r\n{\r\na 2\r\ns a&>b\\c\r\n}\r\n// foot\r\n");
	DeleteFileA(path.c_str());
	// RemoveDirectoryA removes empty folders only, so the file goes first, then the inner folder,
	// then the outer one.
	RemoveDirectoryA((dir + "\\sub").c_str());
	RemoveDirectoryA(dir.c_str());

	HkAssertRecorder rec;
	// The leaf "?.txt" is not a valid Windows file name, so the open fails whichever folders
	// exist.
	std::string bad = tempPath("no\\such\\dir\\") ;
	bad += "?.txt";
	EXPECT_EQ(ParserWriteTextFileEx(bad.c_str(), parse_Inner, in, 0, 0, 0, 0, 0, NULL, NULL, NULL), 0);
	// Lower layers may raise errors of their own, so the count is a minimum and the text is
	// checked on the last error. It ends with the name the table was registered under.
	ASSERT_GE(rec.countKind(HK_RAISED_ERROR), 1);
	EXPECT_EQ(std::string(rec.last().msg), "Couldn't open file " + bad + " for writing data of type Inner");
	StructDestroy(parse_Inner, in);
}

// ---- written and read back ----------------------------------------------------------
//
// Random trees of every field type and class (hk_structtree.h, fixed seed)
// are written, read into a fresh struct, compared, and written again byte
// for byte.

std::string writtenText(ParseTable *pti, void *structptr)
{
	char *text = NULL;
	ParserWriteText(&text, pti, structptr, 0, 0, 0, 0, 0, NULL);
	std::string out = text ? text : "";
	estrDestroy(&text);
	return out;
}

// A gzip file holds the text with its NUL; an archive entry holds the same
// and a second write replaces it; missing files and entries read as 0.
TEST(TextWrite, ZippedFilesAndArchiveEntriesReadBack)
{
	registerTables();
	Inner *in = newInner(5, "gz & hogg");
	std::string dir = tempPath("zipdir");
	std::string gz = dir + "\\deep\\inner.txt.gz";
	// An assert rather than an expect, because everything up to the archive part reads this file.
	ASSERT_EQ(ParserWriteTextFileZipped(gz.c_str(), parse_Inner, in, 0, 0, 0, 0), 1);
	std::string raw = hkReadWholeFile(gz.c_str(), "<missing>");
	ASSERT_GE(raw.size(), 2u);
	// These two bytes open every gzip file, so they prove the data on disk is compressed. The
	// casts matter because char may be signed, which would make the second byte negative.
	EXPECT_EQ((uint8_t)raw[0], 0x1F);
	EXPECT_EQ((uint8_t)raw[1], 0x8B);
	int size = 0;
	char *plain = (char *)fileAllocZipped(gz.c_str(), &size);
	ASSERT_NE(plain, nullptr);
	std::string expect = writtenText(parse_Inner, in);
	// Passing the size keeps the final NUL in the string; built from the pointer alone it would
	// stop before it and the comparison would fail.
	EXPECT_EQ(std::string(plain, (size_t)size), expect + std::string(1, '\0')) << "the text and its NUL";
	// The block belongs to the caller and goes back through the memory tracker, with the ordinary
	// block type.
	memTrackFree(plain, MEMTRACK_BLOCK_ORDINARY);
	Inner *back = (Inner *)StructCreate(parse_Inner);
	EXPECT_EQ(ParserReadTextFileZipped(gz.c_str(), parse_Inner, back, 0), 1);
	EXPECT_EQ(StructCompare(parse_Inner, in, back, 0, 0, 0), 0);
	StructDestroy(parse_Inner, back);
	EXPECT_EQ(ParserReadTextFileZipped((dir + "\\none.gz").c_str(), parse_Inner, in, 0), 0);

	std::string hoggPath = dir + "\\entries.hogg";
	// One handle serves the writes and the reads below until it is destroyed.
	HogFile *h = hogFileReadEx(hoggPath.c_str(), NULL, 1, NULL, 0, 1024);
	ASSERT_NE(h, nullptr);
	EXPECT_EQ(ParserWriteTextFileToHogg("defs/inner.txt", parse_Inner, in, h), 1);
	in->a = 6;
	EXPECT_EQ(ParserWriteTextFileToHogg("defs/inner.txt", parse_Inner, in, h), 1) << "replaces the entry";
	// 0 means success here, unlike the parser calls, which answer 1.
	ASSERT_EQ(hogFileModifyFlush(h), 0);
	back = (Inner *)StructCreate(parse_Inner);
	EXPECT_EQ(ParserReadTextFileFromHogg("defs/inner.txt", parse_Inner, back, h), 1);
	// 6 shows that the second write won. The size check further down could not tell, since "a 5"
	// and "a 6" are equally long.
	EXPECT_EQ(back->a, 6);
	EXPECT_STREQ(back->s, "gz & hogg");
	StructDestroy(parse_Inner, back);
	EXPECT_EQ(ParserReadTextFileFromHogg("defs/other.txt", parse_Inner, in, h), 0);
	SimpleBuf *buf = SimpleBufOpenRead("defs/inner.txt", h);
	ASSERT_NE(buf, nullptr);
	// One more than the text, for the NUL stored with the entry.
	EXPECT_EQ(SimpleBufGetSize(buf), (int)writtenText(parse_Inner, in).size() + 1);
	EXPECT_EQ(SimpleBufGetHogg(buf), h);
	SimpleBufClose(buf);
	// The handle is given up before the archive is opened again, so the next read depends on what
	// reached the disk and not on this handle's state.
	hogFileDestroy(h, 1);

	// The entry is in the archive's file.
	h = hogFileReadEx(hoggPath.c_str(), NULL, 1, NULL, 0, 1024);
	ASSERT_NE(h, nullptr);
	back = (Inner *)StructCreate(parse_Inner);
	EXPECT_EQ(ParserReadTextFileFromHogg("defs/inner.txt", parse_Inner, back, h), 1);
	EXPECT_EQ(back->a, 6);
	StructDestroy(parse_Inner, back);
	hogFileDestroy(h, 1);

	// Files go before the folders that hold them, and the inner folder before the outer one.
	DeleteFileA(gz.c_str());
	DeleteFileA(hoggPath.c_str());
	RemoveDirectoryA((dir + "\\deep").c_str());
	RemoveDirectoryA(dir.c_str());
	StructDestroy(parse_Inner, in);
}

TEST(TextWrite, RandomTreesReadBackEqualAndWriteTheSameBytes)
{
	registerTables();
	registerRtTables();
	// A fixed seed gives the same trees on every run, so the round number in a failure message is
	// enough to find the tree again.
	Rng r = {0x5EED1234u};
	// Counts the rounds whose text has at least one escaped string, recognised by its opening
	// "<&".
	int hostile = 0;
	// Every written column must appear in some text.
	std::vector<int> seen(64, 0);
	for (int round = 0; round < 1000; round++) {
		RtRoot *root = randomRoot(r);
		std::string first = writtenText(parse_RtRoot, root);
		RtRoot *back = (RtRoot *)StructCreate(parse_RtRoot);
		// New in each round, so the count below covers this round alone.
		HkAssertRecorder rec;
		// The tree's own cf is passed as the file name. The current file is not part of the text
		// and is filled in from this name, so the comparison below would fail with any other.
		int read = ParserReadText(first.c_str(), parse_RtRoot, back, 0, root->cf, __FUNCTION__, __LINE__);
		EXPECT_EQ(read, 1) << "round " << round << "\n" << first;
		EXPECT_EQ(rec.count(), 0) << "round " << round << ": " << (rec.count() ? rec.last().text : "");
		EXPECT_EQ(StructCompare(parse_RtRoot, root, back, 0, 0, 0), 0) << "round " << round << "\n" << first;
		// Reading back equal is not enough: the second text also catches differences in form, such
		// as order or quoting, that leave the values equal.
		std::string second = writtenText(parse_RtRoot, back);
		EXPECT_EQ(second, first) << "round " << round;
		if (first.find("<&") != std::string::npos)
			hostile++;
		// A column counts as seen when its name follows a tab and is followed by a space, as
		// before a value, or by a line break, as before a braced struct.
		for (int c = 0; !ParseTableRowIsTerminator(&parse_RtRoot[c]); c++)
			if (first.find(std::string("\t") + parse_RtRoot[c].name + " ") != std::string::npos ||
				first.find(std::string("\t") + parse_RtRoot[c].name + "\r\n") != std::string::npos)
				seen[c]++;
		StructDestroy(parse_RtRoot, root);
		StructDestroy(parse_RtRoot, back);
		// Stops at the first failing round to keep the output readable. Both trees are already
		// destroyed at this point.
		if (HasFailure())
			break;
	}
	// Guards the test itself: if the random strings seldom needed escaping, the rounds would prove
	// little about it.
	EXPECT_GT(hostile, 100) << "escaped texts were written";
	for (int c = 2; !ParseTableRowIsTerminator(&parse_RtRoot[c]); c++) {
		uint32_t code = TOK_GET_TYPE(parse_RtRoot[c].type);
		// End rows are no fields, and a redundant name is a second name for a member that is
		// written under its first.
		if (code == TOK_END || (parse_RtRoot[c].type & TOK_REDUNDANTNAME))
			continue;
		// The rule is turned round for this column: finding it even once is a failure.
		if (code == TOK_CURRENTFILE_X)
			EXPECT_EQ(seen[c], 0) << "the current file comes from the file read, never from the text";
		else
			EXPECT_GT(seen[c], 20) << parse_RtRoot[c].name;
	}
}

// ---- an error report ---------------------------------------------------------------
// The reporter's error record with its trivia list of keyed facts.

enum ErrDataType { EDT_UNKNOWN, EDT_ERROR, EDT_ASSERT, EDT_CRASH, EDT_COMPILE, EDT_MANUALDUMP, EDT_FATALERROR };
// Gives the names used in the text for the Type column, so 2 is written as ASSERT. Two names share
// the value 5, and the list has two values more than the enum above.
StaticDefine kErrDataTypeEnum[] = {{DEFINE_INT, 0}, {"UNKNOWN", 0}, {"ERROR", 1}, {"ASSERT", 2}, {"CRASH", 3},
	{"COMPILE", 4}, {"MANUALDUMP", 5}, {"GAMEBUG", 5}, {"FATALERROR", 6}, {"XPERF", 7}, {"COUNT", 8},
	{DEFINE_END, 0}};

// Both members are estrings, as their rows say, so they are filled with estrCopy2 and not with
// StructAllocString like the strings of ErrData.
struct ErrTrivia {
	char *key;
	char *val;
};
// The element table has a key column, which is why the array is kept in key order.
struct ErrTriviaList {
	ErrTrivia **triviaDatas;
};
// imageBytes has no row in parse_ErrData, so it is neither written nor read nor compared;
// uImageSize is an ordinary number in the text.
struct ErrData {
	int type;
	char *platformName, *executableName, *productName, *versionString, *errorString, *userWhoGotIt, *sourceFile;
	int sourceFileLine;
	char *dataFile, *author;
	int dataFileModificationTime;
	int clientCount;
	char *trivia;
	ErrTriviaList *triviaList;
	int productionMode;
	char *stackData, *expression, *entityPTIStr, *entityStr, *errorSummary, *svnBranch, *productionBuildName;
	int uImageSize;
	void *imageBytes;
	char *userDataStr, *userDataPTIStr, *shardInfoString, *appGlobalType, *lastMemItem;
	int uWQPId;
};

// These two macros build the rows for plain strings and numbers of ErrData, and are undefined
// after the table. Rows with an enum, a date format or a sub-table are spelled out.
#define ERR_STR(name, member) { name, TOK_STRING_X | TOK_INDIRECT, offsetof(ErrData, member), 0, NULL, 0, NULL }
#define ERR_INT(name, member) { name, TOK_INT_X, offsetof(ErrData, member), 0, NULL, 0, NULL }
// clang-format off
ParseTable parse_ErrTrivia[] = {
	{ "TriviaData", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(ErrTrivia), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Key", TOK_STRING_X | TOK_INDIRECT | TOK_ESTRING | TOK_KEY | TOK_PERSIST, offsetof(ErrTrivia, key), 0, NULL, 0, NULL },
	{ "Val", TOK_STRING_X | TOK_INDIRECT | TOK_ESTRING | TOK_STRUCTPARAM, offsetof(ErrTrivia, val), 0, NULL, 0, "XML_ENCODE_BASE64 = 1" },
	{ "pKey", TOK_STRING_X | TOK_INDIRECT | TOK_ESTRING | TOK_REDUNDANTNAME, offsetof(ErrTrivia, key), 0, NULL, 0, NULL },
	{ "pVal", TOK_STRING_X | TOK_INDIRECT | TOK_ESTRING | TOK_REDUNDANTNAME, offsetof(ErrTrivia, val), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_ErrTriviaList[] = {
	{ "TriviaList", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(ErrTriviaList), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "triviaDatas", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(ErrTriviaList, triviaDatas), sizeof(ErrTrivia), parse_ErrTrivia, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// Row order is the order of the written text. The date format on DataFileModificationTime turns a
// count of seconds since 2000 into a readable date and time, and the reader turns it back.
ParseTable parse_ErrData[] = {
	{ "ErrorData", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(ErrData), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Type", TOK_INT_X, offsetof(ErrData, type), 0, kErrDataTypeEnum, 0, NULL },
	ERR_STR("PlatformName", platformName),
	ERR_STR("ExecutableName", executableName),
	ERR_STR("ProductName", productName),
	ERR_STR("VersionString", versionString),
	ERR_STR("ErrorString", errorString),
	ERR_STR("UserWhoGotIt", userWhoGotIt),
	ERR_STR("SourceFile", sourceFile),
	ERR_INT("SourceFileLine", sourceFileLine),
	ERR_STR("DataFile", dataFile),
	ERR_STR("Author", author),
	{ "DataFileModificationTime", TOK_INT_X, offsetof(ErrData, dataFileModificationTime), 0, NULL, TOK_FORMAT_DATESS2000, NULL },
	ERR_INT("ClientCount", clientCount),
	ERR_STR("Trivia", trivia),
	{ "TriviaList", TOK_STRUCT_X | TOK_INDIRECT, offsetof(ErrData, triviaList), sizeof(ErrTriviaList), parse_ErrTriviaList, 0, NULL },
	ERR_INT("ProductionMode", productionMode),
	ERR_STR("StackData", stackData),
	ERR_STR("Expression", expression),
	ERR_STR("EntityPTIStr", entityPTIStr),
	ERR_STR("EntityStr", entityStr),
	ERR_STR("ErrorSummary", errorSummary),
	ERR_STR("SVNBranch", svnBranch),
	ERR_STR("ProductionBuildName", productionBuildName),
	ERR_INT("uImageSize", uImageSize),
	ERR_STR("UserDataStr", userDataStr),
	ERR_STR("UserDataPTIStr", userDataPTIStr),
	ERR_STR("ShardInfoString", shardInfoString),
	ERR_STR("AppGlobalType", appGlobalType),
	ERR_STR("lastMemItem", lastMemItem),
	ERR_INT("uWQPId", uWQPId),
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on
#undef ERR_STR
#undef ERR_INT

TEST(TextWrite, ErrorReportWrittenAndReadBackByteForByte)
{
	// This test uses none of the tables above, so it registers its own three.
	ParserSetTableInfoEx(parse_ErrTrivia, sizeof(ErrTrivia), "TriviaData", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_ErrTriviaList, sizeof(ErrTriviaList), "TriviaList", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_ErrData, sizeof(ErrData), "ErrorData", NULL, __FILE__, 0);
	ErrData *e = (ErrData *)StructCreate(parse_ErrData);
	e->type = EDT_ASSERT;
	e->platformName = StructAllocString("PC");
	e->executableName = StructAllocString("C:/Game/bin/GameClient.exe");
	e->productName = StructAllocString("Veldane");
	e->versionString = StructAllocString("VD.2026.12.27 (r1234)");
	// Quotes, both kinds of line break and the escape marks themselves in one value, so it can
	// survive only in escaped form.
	e->errorString = StructAllocString("Assertion failed: \"count > 0\"\nin ItemList\r\nsee <&notes&>");
	e->userWhoGotIt = StructAllocString("tester");
	e->sourceFile = StructAllocString("src/items/itemlist.cpp");
	e->sourceFileLine = 417;
	e->dataFile = StructAllocString("defs/items/sword.def");
	// 851644800 is 9857 days of 86400 seconds, a whole number, so the time part is midnight.
	e->dataFileModificationTime = 851644800; // 2026-12-27 00:00:00
	e->clientCount = 3;
	e->trivia = StructAllocString("Map: zone_1\nAccount: tester\n");
	e->triviaList = (ErrTriviaList *)StructCreate(parse_ErrTriviaList);
	// The keys are not in order: sorted they are Account, LastCommand, Map, Path, which puts
	// LastCommand at index 1 in the check below. Two values contain quotes or backslashes.
	const char *facts[][2] = {{"Map", "zone_1"}, {"Account", "tester"}, {"LastCommand", "give \"sword\" 1"},
		{"Path", "C:\\Game\\data"}};
	for (auto &fact : facts) {
		ErrTrivia *t = (ErrTrivia *)StructCreate(parse_ErrTrivia);
		estrCopy2(&t->key, fact[0]);
		estrCopy2(&t->val, fact[1]);
		eaPush(&e->triviaList->triviaDatas, t);
	}
	e->productionMode = 1;
	e->stackData = StructAllocString("ItemList::Add() + 0x1c\r\nmain() + 0x40\r\n");
	e->expression = StructAllocString("count > 0");
	e->errorSummary = StructAllocString("count > 0 (itemlist.cpp:417)");
	e->svnBranch = StructAllocString("Veldane/main");
	e->appGlobalType = StructAllocString("GameClient");
	// UTF-8 bytes beyond ASCII. The literal is split because a hex escape takes every hex digit
	// that follows, and the final e would become part of it.
	e->lastMemItem = StructAllocString("\xC3\x89p\xC3\xA9" "e");
	e->uWQPId = 4242;

	std::string text = writtenText(parse_ErrData, e);
	ErrData *back = (ErrData *)StructCreate(parse_ErrData);
	// Lives to the end of the test, so the last check of its count covers the escaped form and the
	// file as well.
	HkAssertRecorder rec;
	EXPECT_EQ(ParserReadText(text.c_str(), parse_ErrData, back, 0, "ErrorData", __FUNCTION__, __LINE__), 1) << text;
	EXPECT_EQ(rec.count(), 0);
	EXPECT_EQ(StructCompare(parse_ErrData, e, back, 0, 0, 0), 0) << text;
	EXPECT_EQ(writtenText(parse_ErrData, back), text);
	// Keyed facts are kept in key order.
	ASSERT_EQ(eaSize(&back->triviaList->triviaDatas), 4);
	EXPECT_STREQ(back->triviaList->triviaDatas[1]->key, "LastCommand");
	EXPECT_STREQ(back->triviaList->triviaDatas[1]->val, "give \"sword\" 1");
	// Spot checks of the form: the enum name, the date, the trivia line with
	// its value as a parameter, the escaped error text.
	EXPECT_NE(text.find("\r\n\tType ASSERT\r\n"), std::string::npos) << text;
	EXPECT_NE(text.find("\r\n\tDataFileModificationTime 2026-12-27 00:00:00\r\n"), std::string::npos) << text;
	// Val is a struct param and so stands on the line of the field's name, ahead of the braces
	// that hold Key, although Key comes first in the table.
	EXPECT_NE(text.find("\r\n\t\ttriviaDatas zone_1\r\n\t\t{\r\n\t\t\tKey Map\r\n\t\t}\r\n"), std::string::npos) << text;
	// Inside the marks "&" and ">" each get a backslash, so the "&>" in the value cannot end the
	// string early. Line breaks become \r and \n, while quotes and "<" stay as they are.
	EXPECT_NE(text.find("\tErrorString <&Assertion failed: \"count \\> 0\"\\nin ItemList\\r\\nsee <\\&notes\\&\\>&>\r\n"),
		std::string::npos) << text;

	// The escaped form, as a packet field carries it, and a file.
	char *escaped = NULL;
	ASSERT_EQ(ParserWriteTextEscaped(&escaped, parse_ErrData, e, 0, 0, 0, 0, 0), 1);
	// No real line break is left, so the text fits in a field that must be a single line.
	EXPECT_EQ(strchr(escaped, '\n'), nullptr);
	ErrData *fromEscaped = (ErrData *)StructCreateFromStringEscaped(parse_ErrData, escaped);
	ASSERT_NE(fromEscaped, nullptr);
	EXPECT_EQ(StructCompare(parse_ErrData, e, fromEscaped, 0, 0, 0), 0);
	estrDestroy(&escaped);
	std::string path = tempPath("errordata.txt");
	// The file form has no leading line break and no indent for the fields, and the same reader
	// must accept it and give an equal struct.
	ASSERT_EQ(ParserWriteTextFileEx(path.c_str(), parse_ErrData, e, 0, 0, 0, 0, 0, NULL, NULL, NULL), 1);
	std::string file = hkReadWholeFile(path.c_str());
	DeleteFileA(path.c_str());
	ErrData *fromFile = (ErrData *)StructCreate(parse_ErrData);
	EXPECT_EQ(ParserReadText(file.c_str(), parse_ErrData, fromFile, 0, "errordata.txt", __FUNCTION__, __LINE__), 1);
	EXPECT_EQ(StructCompare(parse_ErrData, e, fromFile, 0, 0, 0), 0) << file;
	EXPECT_EQ(rec.count(), 0);
	// Four separate structs were created, and each owns its strings and trivia list, so each is
	// destroyed on its own.
	StructDestroy(parse_ErrData, fromEscaped);
	StructDestroy(parse_ErrData, fromFile);
	StructDestroy(parse_ErrData, e);
	StructDestroy(parse_ErrData, back);
}

} // namespace
