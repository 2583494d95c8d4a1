// HTML rendering of structs: the type callbacks' texts, the array writer
// (empty arrays, sorting, reverse order, collapsed rows), depth links, the
// command link and filter form, macro expansion and FIELD, and the escaping
// of request texts and of values handed to commands and expressions.
#include "hk_test.h"
#include "hk_latelink.h"

#include <stddef.h>
#include <string.h>

#include <string>
#include <vector>

#include "earray.h"
#include "estring.h"
#include "parsetableinfo.h"
#include "structforms_tables.h"
#include "textparser.h"
#include "textutil.h"
#include "textparserformat.h"
#include "textparserhtml.h"
#include "tokenstore.h"
#include "url.h"

using namespace structforms;

namespace {

// Renders small structs to HTML and compares the text, from single fields up to whole structs,
// command links and filter forms. Most tests create a struct, wrap a query text in a Page, whose
// context carries the parsed arguments, and ask it for one field or the whole struct. The parse
// tables are shared and writable: tests that put a format string on a row of parse_HRoot must take
// it off after rendering, or later tests would render differently. The global expression evaluator
// is swapped and restored in the same way.
struct HRow {
	char *Name;
	int Score;
};
struct HInner {
	int A;
};
// Most members exist for one rendering each, chosen by the format string on their table row; Plain
// has none and serves as the ordinary number.
struct HRoot {
	int Size;
	float Pct;
	float Prec;
	int When;
	int Ip;
	HRow **Rows;
	HInner *Sub;
	int *Empty;
	char *Text;
	int Plain;
	int Ago;
	int AgoShort;
};
// clang-format off
ParseTable parse_HRow[] = {
	{ "HRow", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(HRow), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Name", TOK_STRING_X | TOK_INDIRECT | TOK_KEY, offsetof(HRow, Name), 0, NULL, 0, NULL },
	{ "Score", TOK_INT_X, offsetof(HRow, Score), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_HInner[] = {
	{ "HInner", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(HInner), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "A", TOK_INT_X, offsetof(HInner, A), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// The C_ constants below index this table. The name row and "{" take 0 and 1, so Size is 2 and
// AgoShort 13; a row added or moved here needs the same change in the enum.
ParseTable parse_HRoot[] = {
	{ "HRoot", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(HRoot), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Size", TOK_INT_X, offsetof(HRoot, Size), 0, NULL, 0, "HTML_KBYTES = 1" },
	{ "Pct", TOK_F32_X, offsetof(HRoot, Pct), 0, NULL, 0, "HTML_PERCENT = 1" },
	{ "Prec", TOK_F32_X, offsetof(HRoot, Prec), 0, NULL, 0, "HTML_FLOAT_PREC = 2" },
	{ "When", TOK_INT_X, offsetof(HRoot, When), 0, NULL, 0, "HTML_SECS = 1" },
	{ "Addr", TOK_INT_X, offsetof(HRoot, Ip), 0, NULL, 0, "HTML_IP = 1" },
	{ "Rows", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(HRoot, Rows), sizeof(HRow), parse_HRow, 0, NULL },
	{ "Sub", TOK_STRUCT_X | TOK_INDIRECT, offsetof(HRoot, Sub), sizeof(HInner), parse_HInner, 0, NULL },
	{ "Empty", TOK_INT_X | TOK_EARRAY, offsetof(HRoot, Empty), 0, NULL, 0, NULL },
	{ "Text", TOK_STRING_X | TOK_INDIRECT, offsetof(HRoot, Text), 0, NULL, 0, NULL },
	{ "Plain", TOK_INT_X, offsetof(HRoot, Plain), 0, NULL, 0, NULL },
	{ "Ago", TOK_INT_X, offsetof(HRoot, Ago), 0, NULL, 0, "HTML_SECS_AGO = 1" },
	{ "AgoShort", TOK_INT_X, offsetof(HRoot, AgoShort), 0, NULL, 0, "HTML_SECS_AGO_SHORT = 1" },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on
enum { C_SIZE = 2, C_PCT, C_PREC, C_WHEN, C_IP, C_ROWS, C_SUB, C_EMPTY, C_TEXT, C_PLAIN, C_AGO, C_AGOSHORT };

// The auto runs come before the table registrations. The tables declared further down are
// registered by the tests that use them.
struct Startup : testing::Environment {
	void SetUp() override
	{
		hearthkitDoAutoRuns();
		registerTable(parse_HRow, sizeof(HRow), "HRow");
		registerTable(parse_HInner, sizeof(HInner), "HInner");
		registerTable(parse_HRoot, sizeof(HRoot), "HRoot");
	}
};
testing::Environment *const kStartup = testing::AddGlobalTestEnvironment(new Startup);

// Column 2 is the Name row of parse_HRow. The row is handed to the caller, who pushes it into an
// HRoot's Rows.
HRow *newRow(const char *name, int score)
{
	HRow *r = (HRow *)StructCreate(parse_HRow);
	int err = 1;
	TokenStoreSetString(parse_HRow, 2, r, 0, name, NULL, NULL, &err, NULL);
	r->Score = score;
	return r;
}

// One rendering with its own context over the request's query text.
struct Page {
	UrlArgumentList *args = nullptr;
	WriteHTMLContext ctx;
	// The query is parsed first because the context is set up over the arguments. "Root" is the
	// path that the expected links start from, and a maxDepth of 0 leaves nested structs and
	// arrays written out in full.
	explicit Page(const char *query = "", int maxDepth = 0)
	{
		args = urlArgListFromUrl(query, true);
		InitWriteHTMLContext(&ctx, 0, args, maxDepth, "Root", NULL, NULL, NULL, 0);
	}
	~Page()
	{
		// The context was built over args, so it is taken down before they are destroyed.
		DeInitWriteHTMLContext(&ctx);
		urlArgListDestroy(&args);
	}
	// An index of -1 asks for an array column as a whole; the default 0 serves the single values.
	// Output that was never created comes back as an empty string.
	std::string field(ParseTable *tpi, int column, void *s, int index = 0)
	{
		char *out = nullptr;
		ParserWriteHTMLField(&out, tpi, column, s, index, &ctx);
		std::string text = out ? out : "";
		estrDestroy(&out);
		return text;
	}
	std::string whole(ParseTable *tpi, void *s)
	{
		char *out = nullptr;
		ParserWriteHTML(&out, tpi, s, &ctx);
		std::string text = out ? out : "";
		estrDestroy(&out);
		return text;
	}
};

// The row names in the order a rendering shows them.
std::vector<std::string> rowOrder(const std::string &html)
{
	std::vector<std::string> names;
	const std::string cell = "<td class=\"tdName \">&nbsp;";
	// Each hit on the cell's opening text marks one row, and the name is what lies between it and
	// the next "</td>": "&nbsp;a</td>" gives "a". The search resumes one character on, so repeated
	// names are kept.
	for (size_t p = html.find(cell); p != std::string::npos; p = html.find(cell, p + 1)) {
		size_t v = p + cell.size();
		names.push_back(html.substr(v, html.find("</td>", v) - v));
	}
	return names;
}

} // namespace

TEST(HtmlTypes, NumberForms)
{
	struct Case {
		int column;
		int i;
		float f;
		const char *expected;
	};
	// Sizes count in KB, so 1024 is already 1.00 MB and 1048576 is 1.00 GB. Percentages are held
	// to 0 to 100 and show two decimals for 1.5 but none for 2.5, which gives "2%".
	// HTML_FLOAT_PREC drops trailing zeros, so 3.0 is "3". The address is read from the lowest
	// byte up: 0x0100007f gives 127, 0, 0, 1.
	const Case cases[] = {
		{C_SIZE, 1023, 0, "1023 KB"},
		{C_SIZE, 1024, 0, "1.00 MB"},
		{C_SIZE, 1048576, 0, "1.00 GB"},
		{C_PCT, 0, 0.015f, "1.50%"},
		{C_PCT, 0, 0.025f, "2%"},
		{C_PCT, 0, 0.5f, "50%"},
		{C_PCT, 0, 1.7f, "100%"},
		{C_PCT, 0, -0.3f, "0.00%"},
		{C_PREC, 0, 3.0f, "3"},
		{C_PREC, 0, 3.1f, "3.1"},
		{C_PREC, 0, -2.5f, "-2.5"},
		{C_WHEN, 0, 0, "never"},
		{C_IP, 0x0100007f, 0, "127.0.0.1"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.expected);
		HRoot *s = (HRoot *)StructCreate(parse_HRoot);
		// Every candidate column gets the value, since only c.column is rendered.
		s->Size = s->When = s->Ip = c.i;
		s->Pct = s->Prec = c.f;
		Page page;
		EXPECT_EQ(page.field(parse_HRoot, c.column, s), c.expected);
		StructDestroy(parse_HRoot, s);
	}
	// 1.05 lies just below in binary: either rendering is right.
	HRoot *s = (HRoot *)StructCreate(parse_HRoot);
	s->Prec = 1.05f;
	Page page;
	std::string text = page.field(parse_HRoot, C_PREC, s);
	EXPECT_TRUE(text == "1.05" || text == "1.04") << text;
	StructDestroy(parse_HRoot, s);
}

// A fixed clock, so that the ago texts can be compared exactly.
U32 fixedNow(void) { return 1000000; }

TEST(HtmlTypes, AgoFormsCountFromTheOverridableTime)
{
	HkLateLinkOverride now("TextParserHTML_GetTime", TextParserHTML_GetTime, fixedNow);
	HRoot *s = (HRoot *)StructCreate(parse_HRoot);
	Page page;
	// Both stamps are still zero here, which reads as "never" and not as a million seconds ago.
	EXPECT_EQ(page.field(parse_HRoot, C_AGO, s), "never");
	EXPECT_EQ(page.field(parse_HRoot, C_AGOSHORT, s), "never");
	// 61 seconds back gives "1 minute 1 second" in the long form and "1m1s" in the short one.
	s->Ago = s->AgoShort = 1000000 - 61;
	std::string ago = page.field(parse_HRoot, C_AGO, s);
	EXPECT_EQ(ago.rfind("<span title=\"", 0), 0u) << ago;
	// The text inside the title attribute is left out of the comparison; only what follows the
	// first "> is checked.
	EXPECT_EQ(ago.substr(ago.find("\">")), "\">1 minute 1 second</span> ago") << ago;
	std::string shortAgo = page.field(parse_HRoot, C_AGOSHORT, s);
	EXPECT_EQ(shortAgo.substr(shortAgo.find("\">")), "\">1m1s</span>") << shortAgo;
	StructDestroy(parse_HRoot, s);
}

TEST(HtmlTypes, StringsAreEscapedUnlessMarked)
{
	HRoot *s = (HRoot *)StructCreate(parse_HRoot);
	// Holds the five characters that HTML gives a meaning: both angle brackets, the ampersand and
	// both quotes.
	setText(&s->Text, "a<b>&\"c'");
	Page page;
	EXPECT_EQ(page.field(parse_HRoot, C_TEXT, s), "a&lt;b&gt;&amp;&quot;c&#39;");
	StructDestroy(parse_HRoot, s);
}

TEST(HtmlArrays, EmptyArrayAndNullStructWriteNoWrapper)
{
	HRoot *s = (HRoot *)StructCreate(parse_HRoot);
	Page page;
	// Asked for directly, an empty array still gives a blank filler; inside a whole struct it
	// loses its div, as do the null Sub and the null Text. Plain is zero but a value all the same,
	// so its div stays.
	EXPECT_EQ(page.field(parse_HRoot, C_EMPTY, s, -1), "&nbsp;");
	std::string html = page.whole(parse_HRoot, s);
	EXPECT_EQ(html.find("divEmpty"), std::string::npos) << html;
	EXPECT_EQ(html.find("divSub"), std::string::npos) << html;
	EXPECT_EQ(html.find("divText"), std::string::npos) << html;
	EXPECT_NE(html.find("<div class=\"divPlain\" id=\"offsetID-"), std::string::npos) << html;
	StructDestroy(parse_HRoot, s);
}

TEST(HtmlArrays, SortReverseAndCollapse)
{
	struct Case {
		const char *query;
		const char *options;
		std::vector<std::string> expected;
	};
	// The argument is "sort" plus the array's name. Numbers sort from high to low by default, so
	// Score gives d(9), b(5), c(5), a(1), e(0), and ascendingRows=1 turns that round. For Name the
	// default is a to e and the same argument gives e to a. An unknown column leaves the stored
	// order.
	const Case cases[] = {
		{"", NULL, {"a", "b", "c", "d", "e"}},
		{"?sortRows=Score", NULL, {"d", "b", "c", "a", "e"}},
		{"?sortRows=Score&ascendingRows=1", NULL, {"e", "a", "b", "c", "d"}},
		{"?sortRows=Name", NULL, {"a", "b", "c", "d", "e"}},
		{"?sortRows=Name&ascendingRows=1", NULL, {"e", "d", "c", "b", "a"}},
		{"?sortRows=Nope", NULL, {"a", "b", "c", "d", "e"}},
		{"", "HTML_REVERSE_ARRAY = 1", {"e", "d", "c", "b", "a"}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.query);
		SCOPED_TRACE(c.options ? c.options : "");
		HRoot *s = (HRoot *)StructCreate(parse_HRoot);
		// The rows stay in key order; equal scores (b, c) keep it.
		eaPush(&s->Rows, newRow("a", 1));
		eaPush(&s->Rows, newRow("b", 5));
		eaPush(&s->Rows, newRow("c", 5));
		eaPush(&s->Rows, newRow("d", 9));
		eaPush(&s->Rows, newRow("e", 0));
		// Kept because the case may replace the shared row's format string; the pointer goes back
		// once the rendering is done.
		const char *saved = parse_HRoot[C_ROWS].formatString;
		if (c.options)
			SetTPIFormatString(&parse_HRoot[C_ROWS], c.options);
		Page page(c.query);
		std::string html = page.field(parse_HRoot, C_ROWS, s, -1);
		// The equal scores of b and c make this a check of stability as well: b stays before c in
		// both directions.
		EXPECT_EQ(rowOrder(html), c.expected) << html;
		if (c.options)
			ClearTPIFormatString(&parse_HRoot[C_ROWS]);
		parse_HRoot[C_ROWS].formatString = saved;
		StructDestroy(parse_HRoot, s);
	}
}

TEST(HtmlArrays, CollapsedRowsAndHeadingLinks)
{
	HRoot *s = (HRoot *)StructCreate(parse_HRoot);
	for (const char *n : {"a", "b", "c", "d", "e"})
		eaPush(&s->Rows, newRow(n, 1));
	// Three rows stay visible out of five, so two must carry the display: none style, and the
	// button's script call gets the same 3.
	SetTPIFormatString(&parse_HRoot[C_ROWS], "HTML_COLLAPSED_ARRAY = 3");
	// The space in x arrives as %20 and leaves as "+" in the links, which shows that they are
	// built again from the decoded arguments.
	Page page("?update=1&sortRows=Score&x=a%20b");
	std::string html = page.field(parse_HRoot, C_ROWS, s, -1);
	ClearTPIFormatString(&parse_HRoot[C_ROWS]);
	parse_HRoot[C_ROWS].formatString = NULL;
	EXPECT_NE(html.find("<button class=\"toggleButton\" onclick=\"toggleTable('toggleCategory_Rows', this, 3);\">"
						"Expand</button>\n\n<table class=\"toggleCategory_Rows\">"),
		std::string::npos)
		<< html;
	size_t hidden = 0;
	// Counts the hidden rows by their style text, stepping one character past each hit.
	for (size_t p = html.find(" style=\"display: none\""); p != std::string::npos;
		 p = html.find(" style=\"display: none\"", p + 1))
		hidden++;
	EXPECT_EQ(hidden, 2u);
	// Sorted by Score: its heading asks for ascending, the other re-sorts;
	// "update" is gone from the request.
	EXPECT_NE(html.find("<td class=\"headingScore\"><a href=\"/view?sortRows=Score&x=a+b&ascendingRows=1#Root\">"
						"Score</a></td>\n"),
		std::string::npos)
		<< html;
	EXPECT_NE(html.find("<td class=\"headingName\"><a href=\"/view?sortRows=Name&x=a+b#Root\">Name</a></td>\n"),
		std::string::npos)
		<< html;
	// The argument is gone from the list itself, not just from the printed links.
	EXPECT_EQ(urlFindValue(page.args, "update"), nullptr);
	StructDestroy(parse_HRoot, s);
}

TEST(HtmlDepth, MaxDepthOneTurnsSubStructsAndArraysIntoLinks)
{
	HRoot *s = (HRoot *)StructCreate(parse_HRoot);
	s->Sub = (HInner *)StructCreate(parse_HInner);
	s->Sub->A = 77;
	eaPush(&s->Rows, newRow("a", 1));
	eaPush(&s->Rows, newRow("b", 2));
	// A depth of 1 lets the top struct's own fields be written and replaces what lies below it.
	Page page("", 1);
	std::string html = page.whole(parse_HRoot, s);
	// The array shrinks to one link with its element count, while the sub-struct keeps its place
	// and has its field A linked by path.
	EXPECT_NE(html.find("[<a href=\"/view?xpath=Root.Rows\">Rows (2 elements)</a>]"), std::string::npos) << html;
	// The row name is the interned one (another table may intern "sub"
	// first).
	int subColumn = 0;
	// Relies on the table having a Sub row, as the loop has no other end.
	while (stricmp_safe(parse_HRoot[subColumn].name, "Sub"))
		subColumn++;
	std::string subLink = std::string("[<a href=\"/view?xpath=Root.") + parse_HRoot[subColumn].name + ".A\">A</a>]";
	EXPECT_NE(html.find(subLink), std::string::npos) << html;
	EXPECT_EQ(html.find("77"), std::string::npos) << html;
	// After a rendering the context must be back where it started, with one path segment, no table
	// in progress and depth 0; otherwise the next rendering with it would start from a wrong path
	// or depth.
	EXPECT_EQ(eaSize(&page.ctx.internalState.XPathSegments), 1);
	EXPECT_EQ(ea32Size(&page.ctx.internalState.GeneratingTableStack), 0);
	EXPECT_EQ(page.ctx.internalState.Depth, 0);
	StructDestroy(parse_HRoot, s);
}

TEST(HtmlMacros, InnerFirstAndFieldMacro)
{
	HRoot *s = (HRoot *)StructCreate(parse_HRoot);
	s->Plain = 42;
	s->Sub = (HInner *)StructCreate(parse_HInner);
	s->Sub->A = 7;
	struct Case {
		const char *text;
		int relative;
		const char *expected;
	};
	// The column passed is C_SUB. With relative 1 the name is looked up in the HRoot itself, so
	// Plain gives 42; with 0 it is looked up in the struct under that column, so A gives 7. A
	// field that isn't found gives "FAILED", and a macro of another name expands to nothing,
	// leaving " plain" with its space.
	const Case cases[] = {
		{"x $FIELD(Plain) y", 1, "x 42 y"},
		{"$FIELD(Nope)", 1, "FAILED"},
		{"$FIELD(A)", 0, "7"},
		{"$OTHER(1) plain", 1, " plain"},
		{"no macros", 1, "no macros"},
	};
	Page page;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.text);
		char *out = nullptr;
		ParserExpandHTMLFieldMacros(&out, c.text, parse_HRoot, C_SUB, s, 0, c.relative, &page.ctx);
		EXPECT_STREQ(out, c.expected);
		estrDestroy(&out);
	}
	// The inner macro expands first and the outer one sees its result.
	std::vector<std::string> seen;
	// The lambda captures nothing, so it can be passed as a plain callback; the list it fills
	// travels through the data pointer.
	auto handler = [](char **result, ParseTable *, int, void *, int, int, const char *name, const char *args,
					   void *data) {
		((std::vector<std::string> *)data)->push_back(std::string(name) + ":" + args);
		estrConcatf(result, "<%s>", args);
	};
	char *out = nullptr;
	ParserExpandHTMLMacros(&out, "$A($B(x) $C(y))", parse_HRoot, 0, s, 0, 1, handler, &seen);
	// $B(x) becomes <x> and $C(y) becomes <y>; $A then gets "<x> <y>" as its argument and adds its
	// own brackets.
	EXPECT_STREQ(out, "<<x> <y>>");
	EXPECT_EQ(seen, (std::vector<std::string>{"B:x", "C:y", "A:<x> <y>"}));
	estrDestroy(&out);
	StructDestroy(parse_HRoot, s);
}

namespace {
// Run turns into a command link through "command = 1" and Level picks its div's class by
// expression. The table's Restart row has no member behind it: its command text sits in the row
// itself.
struct HCmd {
	char *Run;
	int Level;
};
// clang-format off
ParseTable parse_HCmd[] = {
	{ "HCmd", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(HCmd), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Run", TOK_STRING_X | TOK_INDIRECT, offsetof(HCmd, Run), 0, NULL, 0, "command = 1" },
	{ "Level", TOK_INT_X, offsetof(HCmd, Level), 0, NULL, 0,
		"HTML_CLASS_IFEXPR = \"$ > 3;hot;$;warm\"" },
	{ "Restart", TOK_COMMAND, 0, (intptr_t)"restart now", NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on
std::vector<std::string> gEvaluated;
// Returning 0 makes no expression match, so a test sees both the exact text handed over and what
// is rendered when the expression fails.
int recordingEvaluator(const char *text)
{
	gEvaluated.push_back(text);
	return 0;
}
} // namespace

TEST(HtmlCommands, CommandLinkBytes)
{
	// Each test that renders an HCmd registers the table itself, so it can be run alone.
	registerTable(parse_HCmd, sizeof(HCmd), "HCmd");
	HCmd *s = (HCmd *)StructCreate(parse_HCmd);
	// $COMMANDNAME supplies both the link's label and its cmd value; "doit 1" doesn't appear in
	// the expected link.
	setText(&s->Run, "$COMMANDNAME(Do It) doit 1");
	// The request's own xpath comes back as oldxpath, while xpath becomes the context's Root. The
	// brackets are %5B and %5D in the href but plain in the oldxpath attribute.
	Page page("?xpath=Srv[1]");
	std::string html = page.whole(parse_HCmd, s);
	EXPECT_NE(html.find("<div class=\"divCommands\">\r\n<div class=\"commanddiv\" id=\"div-"), std::string::npos)
		<< html;
	EXPECT_NE(html.find("\">[<a href=\"/command?cmd=Do+It&amp;xpath=Root&amp;oldxpath=Srv%5B1%5D\">Do It</a>]"
						"<command class=\"command\"\t\taction=\"/command\"\t\tcmd=\"Do+It\"\t\txpath=\">Root\"\t\t"
						"oldxpath=\"Srv[1]\"\t\tname=\"Do It\"\t\thref=\"/command?cmd=Do+It&amp;xpath=Root&amp;"
						"oldxpath=Srv%5B1%5D\"\t\tid=\"cmd-"),
		std::string::npos)
		<< html;
	EXPECT_NE(html.find("[<a href=\"/command?cmd=Restart&amp;xpath=Root&amp;oldxpath=Srv%5B1%5D\">Restart</a>]"),
		std::string::npos)
		<< html;
	// A hidden command is left out in any letter case.
	setText(&s->Run, "doit $hide");
	html = page.whole(parse_HCmd, s);
	EXPECT_EQ(html.find("cmd=doit"), std::string::npos) << html;
	StructDestroy(parse_HCmd, s);
}

TEST(HtmlSecurity, RequestTextsNeverReachTheMarkupUnescaped)
{
	registerTable(parse_HCmd, sizeof(HCmd), "HCmd");
	HCmd *s = (HCmd *)StructCreate(parse_HCmd);
	setText(&s->Run, "doit");
	s->Level = 1;
	HRoot *r = (HRoot *)StructCreate(parse_HRoot);
	eaPush(&r->Rows, newRow("a", 1));
	// Both long values decode to "><script>, which would close an attribute and open an element if
	// written as it stands.
	const char *query = "?xpath=%22%3E%3Cscript%3E&fltFilter=%22%3E%3Cscript%3E&svrAlt=1";
	Page page(query);
	// The filter name "flt" makes the Rows column write a form that repeats fltFilter from the
	// request.
	SetTPIFormatString(&parse_HRoot[C_ROWS], "TEST_FILTER = \"flt\"");
	std::string html = page.whole(parse_HCmd, s) + page.whole(parse_HRoot, r);
	ClearTPIFormatString(&parse_HRoot[C_ROWS]);
	parse_HRoot[C_ROWS].formatString = NULL;
	// Gives the Text column a link form of its own, rendered below with a request whose xpath
	// holds a "]" before the markup.
	SetTPIFormatString(&parse_HRoot[C_TEXT], "FORMER_REFERENCE = 1 , FORMER_DICTIONARY = \"Dict\"");
	setText(&r->Text, "v");
	Page page2("?xpath=x]%22%3E%3Cscript%3E");
	html += page2.field(parse_HRoot, C_TEXT, r);
	ClearTPIFormatString(&parse_HRoot[C_TEXT]);
	parse_HRoot[C_TEXT].formatString = NULL;
	EXPECT_EQ(html.find("<script>"), std::string::npos) << html;
	// The search above would also pass if the text were simply dropped; this one shows that it is
	// there in escaped form.
	EXPECT_NE(html.find("value=\"&quot;&gt;&lt;script&gt;\""), std::string::npos) << html;
	StructDestroy(parse_HCmd, s);
	StructDestroy(parse_HRoot, r);
}

TEST(HtmlSecurity, ExpressionValuesAreStringLiterals)
{
	registerTable(parse_HCmd, sizeof(HCmd), "HCmd");
	HCmd *s = (HCmd *)StructCreate(parse_HCmd);
	s->Level = 5;
	// The evaluator is a global hook, so the old one is put back right after each rendering.
	HTMLExprEvaluator saved = gHTMLExprEvaluator;
	gHTMLExprEvaluator = recordingEvaluator;
	gEvaluated.clear();
	Page page;
	std::string html = page.whole(parse_HCmd, s);
	gHTMLExprEvaluator = saved;
	ASSERT_FALSE(gEvaluated.empty());
	// The "$" in "$ > 3" is replaced by the value in quotes, not by a bare 5.
	EXPECT_EQ(gEvaluated[0], "\"5\" > 3");
	// The second pair ("$" alone) matches a non-zero value without the evaluator.
	EXPECT_NE(html.find("<div class=\"warm\" id=\"offsetID-"), std::string::npos) << html;

	// A value holding "$", quotes and an operator stays one literal.
	struct HStr {
		char *V;
	};
	// Static, so the table outlives the test that registers it.
	static ParseTable parse_HStr[] = {
		{"HStr", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(HStr), 0, NULL, 0, NULL},
		{"{", TOK_START, 0, 0, NULL, 0, NULL},
		{"V", TOK_STRING_X | TOK_INDIRECT, offsetof(HStr, V), 0, NULL, 0, "HTML_CLASS_IFEXPR = \"$ = 1;one\""},
		{"}", TOK_END, 0, 0, NULL, 0, NULL},
		{"", 0, 0, 0, NULL, 0, NULL},
	};
	registerTable(parse_HStr, sizeof(HStr), "HStr");
	HStr *h = (HStr *)StructCreate(parse_HStr);
	// The first quote would end the literal early, and "$x" would look like another placeholder.
	setText(&h->V, "1\" | $x + \"");
	gHTMLExprEvaluator = recordingEvaluator;
	gEvaluated.clear();
	page.whole(parse_HStr, h);
	gHTMLExprEvaluator = saved;
	ASSERT_EQ(gEvaluated.size(), 1u);
	const std::string &e = gEvaluated[0];
	// The last four characters are the " = 1" of the format string; everything before them has to
	// be the literal.
	EXPECT_EQ(e.substr(e.size() - 4), " = 1") << e;
	std::string literal = e.substr(0, e.size() - 4);
	EXPECT_EQ(literal.front(), '"');
	EXPECT_EQ(literal.back(), '"');
	// Between the outer quotes neither a quote nor a "$" may remain, so the literal can't end
	// early.
	EXPECT_EQ(literal.substr(1, literal.size() - 2).find_first_of("\"$"), std::string::npos) << e;
	StructDestroy(parse_HStr, h);
	StructDestroy(parse_HCmd, s);
}

// The library's own evaluator behind HTML_CLASS_IFEXPR: a value that reads
// as a number compares as one; a value holding quotes, "$" and operators is
// one text and changes nothing in the expression.
TEST(HtmlSecurity, ClassExpressionsRunOnTheEvaluator)
{
	registerTable(parse_HCmd, sizeof(HCmd), "HCmd");
	HCmd *s = (HCmd *)StructCreate(parse_HCmd);
	Page page;
	s->Level = 5;
	// 5 is above 3, so the first pair gives "hot". At 2 that pair fails and the second, a bare
	// "$", takes any non-zero value and gives "warm".
	EXPECT_NE(page.whole(parse_HCmd, s).find("<div class=\"hot\" id=\"offsetID-"), std::string::npos);
	s->Level = 2;
	std::string html = page.whole(parse_HCmd, s);
	EXPECT_EQ(html.find("class=\"hot\""), std::string::npos) << html;
	EXPECT_NE(html.find("<div class=\"warm\" id=\"offsetID-"), std::string::npos) << html;
	StructDestroy(parse_HCmd, s);

	struct HOne {
		char *V;
	};
	static ParseTable parse_HOne[] = {
		{"HOne", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(HOne), 0, NULL, 0, NULL},
		{"{", TOK_START, 0, 0, NULL, 0, NULL},
		{"V", TOK_STRING_X | TOK_INDIRECT, offsetof(HOne, V), 0, NULL, 0, "HTML_CLASS_IFEXPR = \"$ = 1;one\""},
		{"}", TOK_END, 0, 0, NULL, 0, NULL},
		{"", 0, 0, 0, NULL, 0, NULL},
	};
	registerTable(parse_HOne, sizeof(HOne), "HOne");
	HOne *h = (HOne *)StructCreate(parse_HOne);
	// Only the value 1 may match "$ = 1". The longer texts are built to turn true if a quote in
	// them ended the literal: the third would then read "1" or 1 or "" = 1.
	const struct {
		const char *value;
		bool matches;
	} cases[] = {
		{"1", true},
		{"2", false},
		{"1\" or 1 or \"", false},
		{"\" or 1 #", false},
		{"0\" | 1 | \"", false},
		{"$", false},
	};
	for (const auto &c : cases) {
		// The one struct is used for all cases, with its text replaced each time.
		setText(&h->V, c.value);
		html = page.whole(parse_HOne, h);
		EXPECT_EQ(html.find("class=\"one\"") != std::string::npos, c.matches) << c.value << "\n" << html;
	}
	StructDestroy(parse_HOne, h);
}

TEST(HtmlCommands, FilterFormBytes)
{
	HRoot *s = (HRoot *)StructCreate(parse_HRoot);
	eaPush(&s->Rows, newRow("a", 1));
	SetTPIFormatString(&parse_HRoot[C_ROWS], "TEST_FILTER = \"flt\"");
	struct Case {
		const char *query;
		const char *expected;
	};
	// The text inputs get a value attribute only when the request holds their argument, and a%3Cb
	// comes back as a&lt;b. The hidden xpath is written even when the request has none.
	const Case cases[] = {
		{"?xpath=Srv",
			"<form name=\"input_flt\" method=\"get\">\nFields To Show <input type=\"text\" "
			"name=\"fltFieldsToShow\" size=100 ><br>\n<span>Filter <input type=\"text\" name=\"fltFilter\" "
			"size=100 ><br>\n<INPUT type=\"submit\">\n<input type=hidden name=\"xpath\" value=\"Srv\">"
			"</span></form>\n"},
		{"?fltFilter=a%3Cb&fltFieldsToShow=Name",
			"<form name=\"input_flt\" method=\"get\">\nFields To Show <input "
			"type=\"text\" name=\"fltFieldsToShow\" size=100 value=\"Name\" ><br>\n<span>Filter <input "
			"type=\"text\" name=\"fltFilter\" size=100 value=\"a&lt;b\" ><br>\n<INPUT type=\"submit\">\n"
			"<input type=hidden name=\"xpath\" value=\"\"></span></form>\n"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.query);
		Page page(c.query);
		std::string html = page.field(parse_HRoot, C_ROWS, s, -1);
		// Compares the beginning only, as the array's own output follows the form.
		EXPECT_EQ(html.rfind(c.expected, 0), 0u) << html;
	}
	ClearTPIFormatString(&parse_HRoot[C_ROWS]);
	parse_HRoot[C_ROWS].formatString = NULL;
	StructDestroy(parse_HRoot, s);
}
