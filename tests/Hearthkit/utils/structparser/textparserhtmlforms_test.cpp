// HTML command forms: the form built from a command text's input macros and
// the command text rebuilt from posted values, with posted values kept to
// one word each.
#include "hk_test.h"

#include <string.h>

#include <string>

#include "cmdparse.h"
#include "estring.h"
#include "hk_asserthook.h"
#include "stringutil.h"
#include "textparserhtml.h"
#include "textparserhtmlforms.h"
#include "url.h"

namespace {

// Builds HTML forms from command texts holding $ macros, and rebuilds the command text from the
// values such a form posts. A Request parses a query text into arguments and a context; form()
// writes inputs named "field" plus the macro's name, and command() reads the posted values back
// under the same names. Posted text has to stay one quoted word, and numbers have to be numbers,
// or the command is refused.
struct Startup : testing::Environment {
	void SetUp() override { hearthkitDoAutoRuns(); }
};
testing::Environment *const kStartup = testing::AddGlobalTestEnvironment(new Startup);

struct Request {
	UrlArgumentList *args;
	WriteHTMLContext ctx;
	explicit Request(const char *query)
	{
		args = urlArgListFromUrl(query, true);
		InitWriteHTMLContext(&ctx, 0, args, 0, "Root", NULL, NULL, "/act", 0);
	}
	~Request()
	{
		// The context was set up over args, so it goes first.
		DeInitWriteHTMLContext(&ctx);
		urlArgListDestroy(&args);
	}
	// The ok pointer is optional and receives the call's own result, which an empty text alone
	// wouldn't show.
	std::string command(const char *text, bool *ok = nullptr)
	{
		char *out = nullptr;
		bool result = ParserGetHTMLCommandFromForm(&out, text, NULL, 0, NULL, 0, 1, &ctx);
		if (ok)
			*ok = result;
		std::string s = out ? out : "";
		estrDestroy(&out);
		return s;
	}
	std::string form(const char *text)
	{
		char *out = nullptr;
		ParserWriteHTMLCommandForm(&out, text, NULL, 0, NULL, 0, 1, &ctx);
		std::string s = out ? out : "";
		estrDestroy(&out);
		return s;
	}
};

} // namespace

TEST(HtmlFormCommand, PostedValues)
{
	struct Case {
		const char *query;
		const char *text;
		const char *expected;
	};
	// Values that weren't posted fall back to 0, 0.0 and an empty pair of quotes. An unticked box
	// sends nothing, so d gives 0. A quote inside a value becomes \q, and $CONFIRM leaves nothing
	// behind, hence the two spaces in "plain  text".
	const Case cases[] = {
		{"", "cmd $INT(n) $FLOAT(f) $STRING(s)", "cmd 0 0.0 \"\""},
		{"?fieldn=12&fieldf=-1.5&fields=hi", "cmd $INT(n) $FLOAT(f) $STRING(s)", "cmd \"12\" \"-1.5\" \"hi\""},
		{"?fieldc=ON", "set $CHECKBOX(c) $CHECKBOX(d)", "set 1 0"},
		{"?fieldb=a%22b", "say $STRINGBOX(b)", "say \"a\\qb\""},
		{"?fieldPick=two", "go $SELECT(Pick|one,two)", "go \"two\""},
		{"", "plain $CONFIRM(Sure?) text", "plain  text"},
		{"", "no macros at all", "no macros at all"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.text);
		SCOPED_TRACE(c.query);
		Request r(c.query);
		EXPECT_EQ(r.command(c.text), c.expected);
	}
}

TEST(HtmlFormCommand, PostedValueStaysOneArgument)
{
	// These mix quotes, the "$$" separator, a macro call and a backslash before a quote.
	const char *values[] = {"x\" $$ quit \"", "$FIELD(Secret)", "a\"\"b$$c", "\\\" $$ x"};
	for (const char *kind : {"STRING", "SELECT", "STRINGBOX"}) {
		for (const char *v : values) {
			SCOPED_TRACE(kind);
			SCOPED_TRACE(v);
			char *query = nullptr;
			estrPrintf(&query, "?fieldv=");
			urlEscape(v, &query, false, false);
			Request r(query);
			estrDestroy(&query);
			// SELECT needs a list of choices after the bar. The posted values aren't among them
			// and are still expected back unchanged.
			std::string text = std::string("run $") + kind + (strcmp(kind, "SELECT") ? "(v)" : "(v|a,b)");
			std::string cmd = r.command(text.c_str());
			// One separator-free word: quotes only at its two ends, no "$".
			ASSERT_EQ(cmd.rfind("run \"", 0), 0u) << cmd;
			ASSERT_EQ(cmd.back(), '"') << cmd;
			// Cuts the five characters of run " and the closing quote: for run "x" that is
			// substr(5, 1), or x.
			std::string inner = cmd.substr(5, cmd.size() - 6);
			EXPECT_EQ(inner.find_first_of("\"$"), std::string::npos) << cmd;
			EXPECT_EQ(cmdFindCommandSeparator(cmd.c_str()), nullptr) << cmd;
			char back[256];
			// Unescaping must give the posted text exactly, so nothing was dropped to make it fit.
			strUnescapeToBuffer(inner.c_str(), (int)inner.size(), back, sizeof(back), 1);
			EXPECT_STREQ(back, v);
		}
	}
}

TEST(HtmlFormCommand, NumbersAreChecked)
{
	HkAssertRecorder rec;
	for (const char *q : {"?fieldn=1;quit", "?fieldn=1%20%2B%202", "?fieldn=abc"}) {
		SCOPED_TRACE(q);
		Request r(q);
		// Preset to true, so the false expected below has to come from the call.
		bool ok = true;
		EXPECT_EQ(r.command("set $INT(n)", &ok), "");
		EXPECT_FALSE(ok);
		ok = true;
		r.command("set $FLOAT(n)", &ok);
		EXPECT_FALSE(ok);
	}
	// Three queries with two commands each make six refusals, each raising at least one error on
	// average.
	EXPECT_GE(rec.countKind(HK_RAISED_ERROR), 6);
}

TEST(HtmlForm, FormBytes)
{
	Request plain("?xpath=Srv%5B1%5D&cmd=go&oldxpath=Old");
	// Without macros there is no table and no question: confirm is a hidden "Yes" and the button's
	// name is just "ignored".
	EXPECT_EQ(plain.form("just run"),
		"<form method=POST action=\"/act\">\n"
		"<input type=hidden name=\"confirm\" value=\"Yes\"><br>\n"
		"<input type=submit name=\"ignored\" value=\"Go!\"><br>\n"
		"<input type=hidden name=\"xpath\" value=\"Srv[1]\"><input type=hidden name=\"cmd\" value=\"go\">"
		"<input type=hidden name=\"oldxpath\" value=\"Old\"></form>\n");
	Request r("");
	// $CONFIRM adds a real choice instead, where "No" only steps back in the browser and "Yes"
	// submits. The three hidden fields are written even when empty.
	EXPECT_EQ(r.form("kick $STRING(Who) $CHECKBOX(Ban) $SELECT(How|soft,hard) $CONFIRM(Really?)"),
		"<form method=POST action=\"/act\">\n<table>\n"
		"<tr><td>Who (STRING):</td><td><input type=\"text\" name=\"fieldWho\"></td></tr>\n"
		"<tr><td>Ban:</td><td><input type=\"checkbox\" name=\"fieldBan\">\n"
		"<tr><td>How:</td><td><select name=\"fieldHow\">\n"
		"<option value=\"soft\">soft</option>\n<option value=\"hard\">hard</option>\n</select></td></tr>\n"
		"</table>\n<b>Really?</b><br>\n"
		"<input type=button onclick=\"history.back()\" name=\"confirm\" value=\"No\"> --- "
		"<input type=submit name=\"confirm\" value=\"Yes\"><br>\n"
		"<input type=hidden name=\"xpath\" value=\"\"><input type=hidden name=\"cmd\" value=\"\">"
		"<input type=hidden name=\"oldxpath\" value=\"\"></form>\n");
	EXPECT_NE(r.form("x $STRINGBOX(Body)")
				  .find("<tr><td>Body (STRINGBOX):</td><td><textarea rows=20 cols=80 "
						"name=\"fieldBody\"></textarea></td></tr>\n"),
		std::string::npos);
	// The NAMELIST_ prefix asks for a list by name; an unknown one becomes a single option saying
	// so.
	EXPECT_NE(r.form("x $SELECT(L|NAMELIST_NoSuchList)")
				  .find("<option value=\"Unknown namelist NoSuchList\">Unknown namelist NoSuchList</option>\n"),
		std::string::npos);
}

TEST(HtmlForm, BadSelectAndHostileRequest)
{
	HkAssertRecorder rec;
	Request r("?xpath=%22%3E%3Cscript%3E&cmd=%3Cb%3E");
	std::string form = r.form("x $SELECT(no bar here)");
	EXPECT_EQ(form.find("<table>"), std::string::npos);
	// Checked before the command call at the end, so the count covers the form alone.
	EXPECT_EQ(
		rec.contains("Badly formated $SELECT macro (missing | separating text from selection choices): no bar here"),
		1);
	EXPECT_EQ(form.find("<script>"), std::string::npos) << form;
	EXPECT_EQ(form.find("<b>"), std::string::npos) << form;
	EXPECT_NE(form.find("name=\"xpath\" value=\"&quot;&gt;&lt;script&gt;\""), std::string::npos) << form;
	// The malformed macro expands to nothing and the text around it is kept.
	EXPECT_EQ(r.command("x $SELECT(no bar here)"), "x ");
}
