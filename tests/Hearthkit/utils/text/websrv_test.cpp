// HTML form builders (texts, escapes, select numbering and marks) and the
// sorted key/value lists.
#include "hk_test.h"

#include <string>

#include "earray.h"
#include "estring.h"
#include "hk_autoruns.h"
#include "hk_memsites.h"
#include "hk_threads.h"
#include "textparser.h"
#include "websrv.h"
#include "websrv_h_ast.h"

namespace {
// Compares the exact HTML that the form builders write with literal text, and checks that the
// key/value list stays sorted with one pair per key. html() runs a builder, wrapped in a lambda,
// on a string of its own and hands back a copy, so the cases share no output. The control and
// select tests fill a table of got and want first and compare afterwards. The thread test makes
// one form on this thread and on short-lived ones, and counts live blocks around them.
template <class F> std::string html(F f)
{
	// A builder gets the address of a null string and sets it as it writes. If it writes nothing
	// the pointer stays null, and std::string must not be built from that, hence the test two
	// lines down.
	char *out = NULL;
	f(&out);
	std::string s = out ? out : "";
	estrDestroy(&out);
	return s;
}
} // namespace

TEST(HtmlForms, Controls)
{
	// The match is exact down to the blanks: a NULL attribute text in htmlFormStart still leaves
	// its separator, so two spaces stand before action. A NULL value gives an empty value
	// attribute, not a missing one.
	struct Case {
		std::string got, want;
	} cases[] = {
		{html([](char **o) { htmlFormStart(o, "/act?a=1&b=2", "POST", "f", "id=\"x\""); }),
			"<form name=\"f\" id=\"x\" action=\"/act?a=1&b=2\" method=POST>\n"},
		{html([](char **o) { htmlFormStart(o, "/a", "GET", "f", NULL); }), "<form name=\"f\"  action=\"/a\" method=GET>\n"},
		{html([](char **o) { htmlFormStartInline(o, "/a", "GET", "f"); }),
			"<form style=\"display:inline\" name=\"f\" action=\"/a\" method=GET>\n"},
		{html([](char **o) { htmlFormEnd(o); }), "</form>\n"},
		{html([](char **o) { htmlFormText(o, 20, "q", "<a href=\"x\">&'"); }),
			"<input class=\"formdata\" type=\"text\" size=\"20\" name=\"q\" value=\"&lt;a href=&quot;x&quot;&gt;&amp;&#39;\">\n"},
		{html([](char **o) { htmlFormText(o, 5, "q", NULL); }),
			"<input class=\"formdata\" type=\"text\" size=\"5\" name=\"q\" value=\"\">\n"},
		{html([](char **o) { htmlFormPassword(o, 8, "pw", "a\"b"); }),
			"<input class=\"formdata\" type=\"password\" size=\"8\" name=\"pw\" value=\"a&quot;b\">\n"},
		{html([](char **o) { htmlFormTextArea(o, 3, 40, "t", "</textarea><script>"); }),
			"<textarea class=\"formdata\" rows=\"3\" cols=\"40\" name=\"t\">&lt;/textarea&gt;&lt;script&gt;</textarea>\n"},
		{html([](char **o) { htmlFormCheckbox(o, "c", 1); }),
			"<input class=\"formdata\" type=\"checkbox\" name=\"c\" CHECKED value=\"1\">\n"},
		{html([](char **o) { htmlFormCheckbox(o, "c", 0); }),
			"<input class=\"formdata\" type=\"checkbox\" name=\"c\" value=\"1\">\n"},
		{html([](char **o) { htmlFormCheckboxEx(o, "c", "onclick=\"go()\"", 1); }),
			"<input class=\"formdata\" type=\"checkbox\" name=\"c\" onclick=\"go()\" CHECKED value=\"1\">\n"},
		{html([](char **o) { htmlFormInt(o, 4, "n", -12); }),
			"<input class=\"formdata\" type=\"text\" size=\"4\" name=\"n\" value=\"-12\">\n"},
		{html([](char **o) { htmlFormHidden(o, "h", "x&y"); }),
			"<input class=\"formdata\" type=\"hidden\" name=\"h\" value=\"x&amp;y\">\n"},
		{html([](char **o) { htmlFormHiddenInt(o, "h", 7); }),
			"<input class=\"formdata\" type=\"hidden\" name=\"h\" value=\"7\">\n"},
		{html([](char **o) { htmlFormSubmit(o, "Go"); }), "<input class=\"formdata\" type=\"submit\" value=\"Go\">\n"},
		{html([](char **o) { htmlFormNamedSubmit(o, "s", "Go"); }),
			"<input class=\"formdata\" type=\"submit\" name=\"s\" value=\"Go\">\n"},
		{html([](char **o) { htmlFormReset(o, "Undo"); }), "<input class=\"formdata\" type=\"reset\" value=\"Undo\">\n"},
		// Names and labels from data are escaped.
		{html([](char **o) { htmlFormHidden(o, "a\"><script>", "v"); }),
			"<input class=\"formdata\" type=\"hidden\" name=\"a&quot;&gt;&lt;script&gt;\" value=\"v\">\n"},
		{html([](char **o) { htmlFormSubmit(o, "\"><b>"); }),
			"<input class=\"formdata\" type=\"submit\" value=\"&quot;&gt;&lt;b&gt;\">\n"},
	};
	for (const Case &c : cases)
		EXPECT_EQ(c.got, c.want);
}

TEST(HtmlForms, Selects)
{
	const char *labelData[] = {"Red", "Green", "<Blue>"};
	char **labels = NULL;
	// The array holds pointers to string literals, so at the end only the array may be released,
	// not its elements. The cast is there because the elements are plain char pointers.
	for (const char *l : labelData)
		eaPush(&labels, (char *)l);
	// Values pair with labelData by position, so asking for 20 marks Green. Plain arrays carry no
	// length, which is why those builders are given the count 3.
	const int values[] = {10, 20, 30};
	const char *texts[] = {"r", "g", "B"};
	// Stays NULL while the table is filled, which is the case of no indexes. The lambdas capture
	// it by reference but run at once, so the later pushes do not change those results.
	int *chosen = NULL;
	// In htmlFormSelect a last argument of 1 puts a "--" entry at value 0 and moves the labels up
	// by one: index 0 then marks Red with value 1, and index -1 marks "--". With 0 there is no
	// such entry, and index 2 marks the third label with value 2.
	struct Case {
		std::string got, want;
	} cases[] = {
		// An empty piece is skipped; the values stay consecutive.
		{html([](char **o) { htmlFormSelectFromText(o, "s", "a||b|c|", 1); }),
			"<select class=\"formdata\" name=\"s\">\n<option value=\"0\">a</option>\n"
			"<option SELECTED value=\"1\">b</option>\n<option value=\"2\">c</option>\n</select>\n"},
		{html([&](char **o) { htmlFormSelect(o, "s", labels, -1, 1); }),
			"<select class=\"formdata\" name=\"s\">\n<option SELECTED value=\"0\">--</option>\n"
			"<option value=\"1\">Red</option>\n<option value=\"2\">Green</option>\n"
			"<option value=\"3\">&lt;Blue&gt;</option>\n</select>\n"},
		{html([&](char **o) { htmlFormSelect(o, "s", labels, 0, 1); }),
			"<select class=\"formdata\" name=\"s\">\n<option value=\"0\">--</option>\n"
			"<option SELECTED value=\"1\">Red</option>\n<option value=\"2\">Green</option>\n"
			"<option value=\"3\">&lt;Blue&gt;</option>\n</select>\n"},
		{html([&](char **o) { htmlFormSelect(o, "s", labels, 2, 0); }),
			"<select class=\"formdata\" name=\"s\">\n<option value=\"0\">Red</option>\n"
			"<option value=\"1\">Green</option>\n<option SELECTED value=\"2\">&lt;Blue&gt;</option>\n</select>\n"},
		{html([&](char **o) { htmlFormSelectIntValues(o, "s", labelData, values, 20, 3); }),
			"<select class=\"formdata\" name=\"s\">\n<option value=\"10\">Red</option>\n"
			"<option SELECTED value=\"20\">Green</option>\n<option value=\"30\">&lt;Blue&gt;</option>\n</select>\n"},
		// Text values match with case.
		{html([&](char **o) { htmlFormSelectStringValues(o, "s", labelData, texts, "b", 3); }),
			"<select class=\"formdata\" name=\"s\">\n<option value=\"r\">Red</option>\n"
			"<option value=\"g\">Green</option>\n<option value=\"B\">&lt;Blue&gt;</option>\n</select>\n"},
		{html([&](char **o) { htmlFormSelectStringValues(o, "s", labelData, texts, "B", 3); }),
			"<select class=\"formdata\" name=\"s\">\n<option value=\"r\">Red</option>\n"
			"<option value=\"g\">Green</option>\n<option SELECTED value=\"B\">&lt;Blue&gt;</option>\n</select>\n"},
		// No indexes: every option selected; no closing tag.
		{html([&](char **o) { htmlFormSelectMultiple(o, "m", labels, chosen); }),
			"<select class=\"formdata\" name=\"m\" multiple>\n<option SELECTED value=\"0\">Red</option>\n"
			"<option SELECTED value=\"1\">Green</option>\n<option SELECTED value=\"2\">&lt;Blue&gt;</option>\n"},
	};
	for (const Case &c : cases)
		EXPECT_EQ(c.got, c.want);
	// The indexes are pushed as 2, 0 on purpose: the options still come out in label order, so the
	// chosen list need not be sorted.
	ea32Push(&chosen, 2);
	ea32Push(&chosen, 0);
	EXPECT_EQ(html([&](char **o) { htmlFormSelectMultiple(o, "m", labels, chosen); }),
		"<select class=\"formdata\" name=\"m\" multiple>\n<option SELECTED value=\"0\">Red</option>\n"
		"<option value=\"1\">Green</option>\n<option SELECTED value=\"2\">&lt;Blue&gt;</option>\n");
	ea32Destroy(&chosen);
	eaDestroy(&labels);
}

// The escaped texts a thread's controls were made with are given back when
// the thread ends.
namespace {

// Carries the finished text out of the thread, whose only parameter is an untyped pointer. It must
// outlive the thread that fills it.
struct FormMaker {
	std::string got;
};

// Has the signature of a Win32 thread procedure, so the test can call it directly as well as start
// it on a thread. Both the form name and the field value hold characters that need escaping. The 0
// it returns is what the test expects back from the thread.
DWORD WINAPI makeAForm(void *arg)
{
	FormMaker *m = (FormMaker *)arg;
	m->got = html([](char **o) {
		htmlFormStart(o, "/a", "GET", "f<1>", NULL);
		htmlFormText(o, 5, "q", "a&b");
	});
	return 0;
}

// Adds the live blocks of both source files, so a text left behind counts whichever of the two
// allocated it.
int escapedBlocks()
{
	return hkLiveBlocksOf("websrv.cpp") + hkLiveBlocksOf("estringutil.cpp");
}

} // namespace

TEST(HtmlForms, AThreadsEscapedTextsGoWithTheThread)
{
	FormMaker mine;
	makeAForm(&mine); // this thread's, kept
	const std::string want = "<form name=\"f&lt;1&gt;\"  action=\"/a\" method=GET>\n"
							 "<input class=\"formdata\" type=\"text\" size=\"5\" name=\"q\" value=\"a&amp;b\">\n";
	EXPECT_EQ(mine.got, want);
	// Counted after this thread made its own form, because its escaped texts stay allocated. A
	// count taken earlier would lack them, and the comparison in the loop would fail without any
	// leak.
	const int before = escapedBlocks();
	// With several rounds, a block left by each thread would push the count further from the
	// baseline every time.
	for (int i = 0; i < 3; i++) {
		FormMaker m;
		ASSERT_EQ(hkRunOneThread(makeAForm, &m), 0u);
		EXPECT_EQ(m.got, want) << i;
		EXPECT_EQ(escapedBlocks(), before) << i;
	}
}

TEST(WebSrvKeyValues, SetKeepsOnePairPerKeyInOrder)
{
	// kvList starts out null, which is an empty list. The setters take its address so that they
	// can create and grow the array.
	WebSrvKeyValueList list = {};
	EXPECT_TRUE(webSrvKeyValueSet(&list.kvList, "zeta", "1"));
	EXPECT_TRUE(webSrvKeyValueSet(&list.kvList, "alpha", "2"));
	EXPECT_TRUE(webSrvKeyValueSetf(&list.kvList, "mid", "%d-%s", 3, "x"));
	EXPECT_TRUE(webSrvKeyValueSet(&list.kvList, "zeta", "4"));
	// An empty or NULL key still reports success but stores nothing, as the joined text below
	// shows. A missing list is what gives false.
	EXPECT_TRUE(webSrvKeyValueSet(&list.kvList, "", "ignored"));
	EXPECT_TRUE(webSrvKeyValueSet(&list.kvList, NULL, "ignored"));
	EXPECT_FALSE(webSrvKeyValueSet(NULL, "a", "b"));
	std::string got;
	for (int i = 0; i < eaSize(&list.kvList); i++)
		got += std::string(list.kvList[i]->name) + "=" + list.kvList[i]->value + ";";
	// The keys went in as zeta, alpha, mid and come out in alphabetical order; the second zeta
	// replaced the value 1 with 4.
	EXPECT_EQ(got, "alpha=2;mid=3-x;zeta=4;");
	// The list itself lives on the stack, so its contents are released through the parse table and
	// the struct is not freed.
	StructDeInitVoid(parse_WebSrvKeyValueList, &list);
}
