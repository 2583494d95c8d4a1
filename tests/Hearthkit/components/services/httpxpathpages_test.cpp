// Server-monitor requests: the built-in pages (".generic" and a field of it,
// ".custom"), the ".struct" retry, the error page, registered immediate and
// delayed domains, local serving, messages and the 3-second reuse of the
// server record.
#include "hk_test.h"

#include <string>
#include <vector>

#include "estring.h"
#include "hk_autoruns.h"
#include "httpstructpage.h"
#include "httpxpathpages.h"
#include "httpxpathsupport_h_ast.h"
#include "textparser.h"
#include "url.h"

namespace {

// What one completion delivered. The strings are copies, as the record belongs to whoever calls
// collect; local is just the pointer that came with it.
struct Page {
	intptr_t c1, c2;
	std::string error, redirect, tpi, text;
	int column, index, root;
	void *local;
};
std::vector<Page> gPages;

void collect(intptr_t c1, intptr_t c2, StructInfoForHttpXpath *r)
{
	gPages.push_back({c1, c2, r->ErrorString ? r->ErrorString : "", r->RedirectString ? r->RedirectString : "",
		r->TPIString ? r->TPIString : "", r->StructString ? r->StructString : "", r->Column, r->Index,
		r->IsRootStruct, r->pLocalStruct});
}

// Sends one xpath and returns its completion; the cookies 11 and 22 must come back unchanged. It
// suits only requests that complete before GetStructForHttpXpath returns: with a delayed domain
// gPages would still be empty and the size check would fail.
Page request(const char *xpath, int accessLevel = 9, GetHttpFlags flags = (GetHttpFlags)0)
{
	gPages.clear();
	UrlArgumentList *args = urlArgListFromUrl("", true);
	estrCopy2(&args->BaseURL, xpath);
	GetStructForHttpXpath(args, accessLevel, 11, 22, collect, flags);
	urlArgListDestroy(&args);
	EXPECT_EQ(gPages.size(), 1u) << xpath << ": one completion per request";
	return gPages.empty() ? Page{} : gPages[0];
}

// Accepts just "[yes]"; for any other rest it returns false, which ends in the "Couldn't parse
// xpath" error. The false passed with the message makes it page text, whereas true, as used for
// "late" further down, makes it the error.
bool okDomain(const char *rest, UrlArgumentList *, int, StructInfoForHttpXpath *record, GetHttpFlags)
{
	if (strcmp(rest, "[yes]"))
		return false;
	AddMessageToStructInfoForHttp("hello from the domain", record, false);
	return true;
}

struct Pending {
	intptr_t c1, c2;
	StructInfoForHttpCB done;
};
std::vector<Pending> gPending;

// Answers nothing itself: it stores the callback with both cookies, so the test can complete the
// request later.
void laterDomain(const char *, UrlArgumentList *, int, intptr_t c1, intptr_t c2, StructInfoForHttpCB done, GetHttpFlags)
{
	gPending.push_back({c1, c2, done});
}

} // namespace

TEST(XPathPages, BuiltInPagesAndTheirFailures)
{
	xpathForgetGenericServerInfoForTest();
	Page whole = request(".generic");
	EXPECT_EQ(whole.error, "");
	EXPECT_EQ(whole.root, 1);
	EXPECT_NE(whole.text.find("LoggingStatus"), std::string::npos) << whole.text;
	EXPECT_NE(whole.tpi.find("insert_real_tpi_name_here"), std::string::npos) << whole.tpi;
	EXPECT_EQ(whole.c1, 11);
	EXPECT_EQ(whole.c2, 22);

	Page field = request(".generic.LoggingStatus");
	EXPECT_EQ(field.error, "");
	EXPECT_EQ(field.root, 0);
	EXPECT_GT(field.column, 0) << "the column of the field the xpath named";
	EXPECT_NE(field.tpi.find("GenericServerInfo"), std::string::npos);

	// "struct" is no field of the record, so the first try fails. The ending is then cut off and
	// the whole record is served, hence the root flag.
	Page retried = request(".generic.struct");
	EXPECT_EQ(retried.error, "");
	EXPECT_EQ(retried.root, 1) << "tried as .generic after the cut";

	// The error quotes the xpath of the last try, so ".nowhere.struct" is reported without its
	// ending. ".customX" shows that starting with a built-in name is not enough.
	const struct {
		const char *xpath, *error;
	} failures[] = {
		{".generic.NoSuchField", "Couldn't parse xpath .generic.NoSuchField"},
		{".customX", "Couldn't parse xpath .customX"},
		{".nowhere.struct", "Couldn't parse xpath .nowhere"},
		{".globObj.Alerts", "Couldn't parse xpath .globObj.Alerts"},
	};
	for (const auto &f : failures)
		EXPECT_EQ(request(f.xpath).error, f.error);

	Page custom = request(".custom");
	EXPECT_EQ(custom.error, "");
	EXPECT_EQ(custom.redirect, std::string(LinkToThisServer()) + ".generic") << "no application struct";
}

TEST(XPathPages, RegisteredDomainsImmediateAndDelayed)
{
	RegisterCustomXPathDomain(".pagesTestNow", okDomain, NULL);
	RegisterCustomXPathDomain(".pagesTestLater", NULL, laterDomain);
	Page now = request(".pagesTestNow[yes]");
	EXPECT_EQ(now.error, "");
	EXPECT_NE(now.text.find("hello from the domain"), std::string::npos);
	EXPECT_NE(now.tpi.find("HttpMessageStruct"), std::string::npos);
	EXPECT_EQ(now.root, 1);
	EXPECT_EQ(request(".pagesTestNow[no]").error, "Couldn't parse xpath .pagesTestNow[no]") << "false: not handled";

	gPages.clear();
	gPending.clear();
	UrlArgumentList *args = urlArgListFromUrl("", true);
	estrCopy2(&args->BaseURL, ".pagesTestLater.x");
	GetStructForHttpXpath(args, 9, 5, 6, collect, (GetHttpFlags)0);
	urlArgListDestroy(&args);
	EXPECT_TRUE(gPages.empty()) << "a delayed domain owns the completion";
	ASSERT_EQ(gPending.size(), 1u);
	// The test now plays the domain's late answer. args is already gone, so only the stored
	// cookies and callback are used. collect copies the strings, so the record can be freed right
	// after the call.
	StructInfoForHttpXpath record = {};
	AddMessageToStructInfoForHttp("late", &record, true);
	gPending[0].done(gPending[0].c1, gPending[0].c2, &record);
	StructDeInitVoid(parse_StructInfoForHttpXpath, &record);
	ASSERT_EQ(gPages.size(), 1u);
	EXPECT_EQ(gPages[0].error, "late");
	EXPECT_EQ(gPages[0].c1, 5);
}

TEST(XPathPages, LocalServingAndTheServerRecordsReuse)
{
	// Without this, a record made by an earlier test for level 9 could be reused, and
	// "(accesslevel 4)" would not appear.
	xpathForgetGenericServerInfoForTest();
	GenericServerInfoForHttpXpath *first = GetGenericServerInfoForHttp(4);
	EXPECT_NE(std::string(first->Summary).find("(accesslevel 4)"), std::string::npos) << first->Summary;
	// Level 9 is asked for, yet the summary still says 4: a reused record keeps the level it was
	// built with.
	GenericServerInfoForHttpXpath *again = GetGenericServerInfoForHttp(9);
	EXPECT_EQ(again, first) << "reused within 3 seconds";
	EXPECT_NE(std::string(again->Summary).find("(accesslevel 4)"), std::string::npos);

	// With both flags the completion carries the address of the server record itself, and no TPI
	// or text is produced.
	Page local = request(".generic", 9, (GetHttpFlags)(FULLY_LOCAL_SERVERING | STATIC_STRUCT_OK_FOR_LOCAL_RETURN));
	EXPECT_EQ(local.local, (void *)first);
	EXPECT_EQ(local.tpi, "");
	EXPECT_EQ(local.text, "");
	Page one = request(".generic", 9, FULLY_LOCAL_SERVERING);
	EXPECT_EQ(one.local, nullptr) << "both flags are needed";
	EXPECT_NE(one.text, "");
}
