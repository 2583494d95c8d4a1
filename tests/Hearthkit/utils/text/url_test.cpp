/*
 * Checks URL escaping, query parsing, argument lists and HTTP request building against literal
 * expected texts. Most list tests follow one path: urlArgListFromUrl makes a list, urlArgListAdd
 * and its siblings append to it, a lookup or httpBuildRequest reads it, and urlArgListDestroy
 * releases it. The method stored with each argument decides whether it lands in the query, the
 * headers or the body of a request. A long pseudo-random loop drives the parsers against guard
 * pages, and the last tests pass the same structs through the struct parser once urlRegisterTables
 * has run.
 */
#include "hk_test.h"

#include <stdlib.h>
#include <string.h>
#include <string>

#include "autorun.h"
#include "earray.h"
#include "estring.h"
#include "faststring.h"
#include "hk_asserthook.h"
#include "hk_guardpage.h"
#include "memtrack.h"
#include "rand.h"
#include "structdefines.h"
#include "textparser.h"
#include "textparserread.h"
#include "textparserwrite.h"
#include "url.h"
#include "url_h_enums.h"

namespace {

struct UrlEnv : testing::Environment {
	void SetUp() override
	{
		Earray_InitSystem();
		giCurAutoRunStep = 7; // structs are made after start-up
	}
};
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new UrlEnv);

// Reads by the stored length, so a request body with NUL bytes compares in full; an unset EString
// reads as empty text.
std::string estrText(char *const *h)
{
	return *h ? std::string(*h, estrLength(h)) : std::string();
}

} // namespace

TEST(Url, EscapeTable)
{
	// clang-format off
	struct { const char *text; bool plus, slash; const char *want; } cases[] = {
		{ "a b/c",          true,  true,  "a+b/c" },
		{ "a b/c",          false, false, "a%20b%2Fc" },
		{ "a b/c",          true,  false, "a+b%2Fc" },
		{ "a b/c",          false, true,  "a%20b/c" },
		{ "\xc3\xa9",       false, false, "%C3%A9" },
		{ "-._~AZaz09",     false, false, "-._~AZaz09" },
		{ "\x01\xff%+&=?#", true,  true,  "%01%FF%25%2B%26%3D%3F%23" },
		{ "",               true,  true,  "" },
		{ NULL,             true,  true,  "" },
	};
	// clang-format on
	for (auto &c : cases) {
		char *out = NULL;
		// plus concerns the blank and slash concerns '/'. With plus set, a literal '+' still
		// becomes %2B, which keeps it apart from a blank written as '+'.
		EXPECT_STREQ(urlEscape(c.text, &out, c.plus, c.slash), c.want) << (c.text ? c.text : "null");
		EXPECT_EQ(estrLength(&out), strlen(c.want));
		estrDestroy(&out);
	}
	// Appends; the shared form starts empty each time.
	char *out = estrCreateFromStr("x");
	EXPECT_STREQ(urlEscape("y z", &out, false, false), "xy%20z");
	estrDestroy(&out);
	EXPECT_STREQ(urlEscape("a b", NULL, true, false), "a+b");
	EXPECT_STREQ(urlEscape("c", NULL, true, false), "c");
	// Long mixed texts cross the escape block's flushes intact.
	std::string in, want;
	// Indexes divisible by 3 give 667 plain bytes and the other 1333 grow to three each, so 2000
	// bytes of input become 667 + 3999 = 4666.
	for (int i = 0; i < 2000; i++) {
		in += (i % 3) ? "\xff" : "k";
		want += (i % 3) ? "%FF" : "k";
	}
	EXPECT_EQ(std::string(urlEscape(in.c_str(), NULL, false, false)), want);
}

TEST(Url, UnescapeTable)
{
	// clang-format off
	struct { const char *text; int size; const char *want; int wantLen; } cases[] = {
		{ "a%2",        16, "a",    1 },
		{ "abc",         3, NULL,   0 },
		{ "abc",         4, "abc",  3 },
		{ "a+b",        16, "a b",  3 },
		{ "%41%4a%4A",  16, "AJJ",  3 },
		{ "x%zzy",      16, "x\0y", 3 },   // no digits: byte 0
		{ "% 5",        16, "\x05", 1 },   // leading blank skipped
		{ "%-1",        16, "\xff", 1 },   // sign, low byte
		{ "%+f",        16, "\x0f", 1 },
		{ "%5z",        16, "\x05", 1 },   // stops at the first non-digit
		{ "%00a",       16, "\0a",  2 },
		{ "%",          16, "",     0 },
		{ "ab%4",        2, NULL,   0 },   // cut before the bad escape, still too long
		{ "%41%42",      3, "AB",   2 },
	};
	// clang-format on
	for (auto &c : cases) {
		char buf[16];
		memset(buf, '#', sizeof(buf));
		// size counts the closing NUL: "abc" fails with 3 and fits with 4. A failure returns NULL
		// and leaves an empty string in the buffer if there is room for one.
		char *r = urlUnescape(c.text, buf, c.size);
		if (!c.want) {
			EXPECT_EQ(r, nullptr) << c.text;
			EXPECT_EQ(buf[0], 0) << c.text;
		} else {
			EXPECT_EQ(r, buf) << c.text;
			// One byte beyond wantLen takes in the terminator. Explicit lengths are needed because
			// "x%zzy" decodes to a text with a NUL in the middle.
			EXPECT_EQ(std::string(buf, c.wantLen + 1), std::string(c.want, c.wantLen + 1)) << c.text;
		}
	}
	char buf[4] = "xyz";
	EXPECT_EQ(urlUnescape("a", buf, 0), nullptr);
	EXPECT_STREQ(buf, "xyz"); // size 0: untouched
	EXPECT_EQ(urlUnescape(NULL, buf, 4), nullptr);
	EXPECT_STREQ(buf, "");
}

TEST(Url, RequestTargetOfARequestLine)
{
	// clang-format off
	struct { const char *request, *method, *want; } cases[] = {
		{ "GET /a/b?x=1 HTTP/1.1\r\nHost: x\r\n\r\n", "GET",  "/a/b?x=1" },
		{ "get /x HTTP/1.0",                          "GET",  "/x" },
		{ "POST /form HTTP/1.1\r\n",                  "post", "/form" },
		{ "POST /x HTTP/1.1",                         "GET",  NULL },
		{ "GE",                                       "GET",  NULL },
		{ "GET",                                      "GET",  "" },
		{ "GET /nospace",                             "GET",  "/nospace" },
		{ "GET /a b c HTTP/1.1",                      "GET",  "/a b c" },
	};
	// clang-format on
	for (auto &c : cases) {
		char *copy = estrCreateFromStr(c.request);
		// The function cuts the request text in place and returns a pointer into it, so it needs a
		// writable copy that lives until the comparison is done. Blanks inside the target stay:
		// "GET /a b c HTTP/1.1" is cut only before the HTTP version.
		char *r = urlFromHttpRequest(copy, c.method);
		if (c.want)
			EXPECT_STREQ(r, c.want) << c.request;
		else
			EXPECT_EQ(r, nullptr) << c.request;
		estrDestroy(&copy);
	}
	EXPECT_EQ(urlFromHttpRequest(NULL, "GET"), nullptr);
}

namespace {

std::string walk(const char *query)
{
	char *text = estrCreateFromStr(query);
	char *cursor = text, *name, *value;
	std::string out;
	// name and value point into text, so they are copied before the next step and before the
	// EString goes. The cursor moves, which is why text is kept apart for the destroy. The guard
	// ends a walk whose cursor stops advancing.
	for (int guard = 0; guard < 100 && urlNextArg(&cursor, &name, &value); guard++)
		out += std::string(name) + "=" + value + ";";
	estrDestroy(&text);
	return out;
}

} // namespace

TEST(Url, NextArgWalks)
{
	EXPECT_EQ(walk("/p?a=1&b=2"), "a=1;b=2;");
	EXPECT_EQ(walk("a=1"), "a=1;");
	// An argument without '=' ends the walk, so b is missing. urlSplitArgs, tested further down,
	// keeps such a name with a NULL value instead.
	EXPECT_EQ(walk("a=1&b"), "a=1;");
	EXPECT_EQ(walk("a=&=b"), "a=;=b;");
	// The step after a=1 starts at "b=x?c=3" and jumps past the '?', so b is lost and c comes
	// next.
	EXPECT_EQ(walk("/p?a=1&b=x?c=3"), "a=1;c=3;"); // a '?' in a value skips ahead
	EXPECT_EQ(walk("/p?nothing"), "");
	EXPECT_EQ(walk(""), "");
	char *cursor = NULL, *name, *value;
	EXPECT_FALSE(urlNextArg(&cursor, &name, &value));
}

// The list parse keeps the walk's rule that every step skips past a '?', while
// reading the text once.
TEST(Url, ArgumentListParseAgreesWithTheWalk)
{
	std::string many;
	// A '?' follows arguments 5, 1002, 1999 and so on up to 19945, 21 in all, so the skipping rule
	// is also tried far into a long text.
	for (int i = 0; i < 20000; i++)
		many += "k" + std::to_string(i) + "=v" + std::to_string(i) + (i % 997 == 5 ? "?" : "") + "&";
	const char *texts[] = {
		"/p?a=1&b=2", "a=1", "a=1&b", "a=&=b", "/p?a=1&b=x?c=3", "/p?nothing", "",
		"?a=1&b=2?c=3&d=4??e=5&f=6", "a=1&b=2&c=3?", "??", "a=?&b=?=&c=3", many.c_str(),
	};
	for (const char *text : texts) {
		std::string want;
		// The walk writes into its text and so gets a copy, while urlArgListParse is given the
		// literal itself. None of the texts holds '%' or '+', so the decoding done by the parse
		// cannot make the two results differ.
		char *copy = estrCreateFromStr(text);
		char *cursor = copy, *name, *value;
		while (urlNextArg(&cursor, &name, &value))
			want += std::string(name) + "=" + value + ";";
		estrDestroy(&copy);

		UrlArgumentList *list = urlArgListFromUrl(NULL, true);
		urlArgListParse(list, text, HTTPMETHOD_GET);
		std::string got;
		for (int i = 0; i < eaSize(&list->UrlArgList); i++)
			got += std::string(list->UrlArgList[i]->arg) + "=" + list->UrlArgList[i]->value + ";";
		urlArgListDestroy(&list);
		EXPECT_EQ(got, want) << std::string(text).substr(0, 40);
	}
	EXPECT_EQ(walk("?a=1&b=2?c=3&d=4??e=5&f=6"), "a=1;c=3;?e=5;f=6;"); // one ? skipped per step
}

TEST(Url, SplitArgs)
{
	char *names[4] = {}, *values[4] = {};
	// Slot 0 takes the part before the '?', with no value, so the arrays need one slot more than
	// there are arguments.
	EXPECT_EQ(urlSplitArgs("/path?a=1&b=x%20y&c", names, values, 4), 4);
	EXPECT_STREQ(names[0], "/path");
	EXPECT_EQ(values[0], nullptr);
	EXPECT_STREQ(names[1], "a");
	EXPECT_STREQ(values[1], "1");
	EXPECT_STREQ(names[2], "b");
	EXPECT_STREQ(values[2], "x y");
	EXPECT_STREQ(names[3], "c");
	EXPECT_EQ(values[3], nullptr);

	// The limit of 2 drops b and c. The text is split at the raw '=' before decoding, so the %3D
	// ends up inside the name as "a=".
	EXPECT_EQ(urlSplitArgs("/q?a%3D=%41&b=2&c=3", names, values, 2), 2);
	EXPECT_STREQ(names[0], "/q");
	EXPECT_STREQ(names[1], "a=");
	EXPECT_STREQ(values[1], "A");

	EXPECT_EQ(urlSplitArgs("/plain", names, values, 4), 1);
	EXPECT_STREQ(names[0], "/plain");
	EXPECT_EQ(urlSplitArgs("/p?", names, values, 4), 1);
	EXPECT_EQ(urlSplitArgs("", names, values, 4), 0);
	EXPECT_EQ(urlSplitArgs(NULL, names, values, 4), 0);
	EXPECT_EQ(urlSplitArgs("/p?a=1", names, values, 0), 0);
	for (int i = 0; i < 4; i++) {
		estrDestroy(&names[i]);
		estrDestroy(&values[i]);
	}
}

TEST(Url, ArgumentListsAndLookups)
{
	// false keeps the text before the '?' as BaseURL; with true, further down, BaseURL stays NULL.
	UrlArgumentList *list = urlArgListFromUrl("http://127.0.0.1/x?a=1&b=%20&c=&n=10&big=11&u=4294967295&v=1,2.5,-3", false);
	ASSERT_NE(list, nullptr);
	EXPECT_STREQ(list->BaseURL, "http://127.0.0.1/x");
	ASSERT_EQ(eaSize(&list->UrlArgList), 7);
	EXPECT_EQ(list->UrlArgList[0]->method, HTTPMETHOD_GET);
	EXPECT_STREQ(urlFindValue(list, "A"), "1");
	EXPECT_STREQ(urlFindValue(list, "b"), " ");
	EXPECT_STREQ(urlFindValue(list, "c"), "");
	EXPECT_EQ(urlFindValue(list, "zz"), nullptr);
	EXPECT_STREQ(urlFindSafeValue(list, "zz"), "");
	urlArgListAdd(list, "nullvalue", NULL, HTTPMETHOD_POST);
	// urlFindValue gives NULL both for a missing name and for one stored without a value. The
	// integer lookup tells them apart: 0 for missing, -1 for present but unusable.
	EXPECT_EQ(urlFindValue(list, "nullvalue"), nullptr);
	EXPECT_STREQ(urlFindSafeValue(list, "nullvalue"), "");

	int n = 77;
	unsigned u = 77;
	// clang-format off
	struct { const char *name; int want; } ints[] = {
		{ "big", -1 }, { "n", 1 }, { "missing", 0 }, { "c", -1 }, { "b", -1 }, { "nullvalue", -1 },
	};
	// clang-format on
	for (auto &c : ints)
		EXPECT_EQ(urlFindIntValue(list, c.name, &n, 1, 10), c.want) << c.name;
	// 10 is the upper bound and is accepted. The four rows after n miss or fail, and n still holds
	// 10, so those results leave the target alone.
	EXPECT_EQ(n, 10);
	EXPECT_EQ(urlFindUintValue(list, "u", &u, 0, 4294967295u), 1);
	EXPECT_EQ(u, 4294967295u);
	EXPECT_EQ(urlFindUintValue(list, "u", &u, 0, 100), -1);

	Vec3 v = {9, 9, 9};
	EXPECT_EQ(urlFindVec3Value(list, "v", v), 1);
	EXPECT_EQ(v[0], 1.0f);
	EXPECT_EQ(v[1], 2.5f);
	EXPECT_EQ(v[2], -3.0f);
	EXPECT_EQ(urlFindVec3Value(list, "none", v), 0);
	std::string longPart(64, '1');
	for (const char *bad : {"1,2", "1,x,3", "1,2,3,", "", ",,"}) {
		// Names may repeat in a list, so the previous w has to go first or the lookup could stop
		// at it. On the first pass there is none to remove, which is allowed.
		urlRemoveArg(list, "w");
		urlArgListAdd(list, "w", bad, HTTPMETHOD_GET);
		Vec3 w = {7, 7, 7};
		EXPECT_EQ(urlFindVec3Value(list, "w", w), -1) << bad;
		EXPECT_EQ(w[0], 7.0f);
	}
	urlRemoveArg(list, "w");
	urlArgListAdd(list, "w", (longPart + ",2,3").c_str(), HTTPMETHOD_GET);
	EXPECT_EQ(urlFindVec3Value(list, "w", v), -1); // first part of 64 bytes
	urlRemoveArg(list, "w");
	urlArgListAdd(list, "w", ("1," + std::string(63, '2') + ",3").c_str(), HTTPMETHOD_GET);
	EXPECT_EQ(urlFindVec3Value(list, "w", v), -1); // second part of 63 bytes
	urlArgListDestroy(&list);
	EXPECT_EQ(list, nullptr);
	urlArgListDestroy(&list);
	urlArgListDestroy(NULL);

	list = urlArgListFromUrl("/x?a=1", true);
	EXPECT_EQ(list->BaseURL, nullptr);
	EXPECT_EQ(eaSize(&list->UrlArgList), 1);
	// Parsing appends, so a=1 stays at index 0 and the new arguments carry the method given here.
	// Decoding turns %2B into a real '+'.
	urlArgListParse(list, "p%20q=r%2Bs&t=u", HTTPMETHOD_POST);
	ASSERT_EQ(eaSize(&list->UrlArgList), 3);
	EXPECT_STREQ(list->UrlArgList[1]->arg, "p q");
	EXPECT_STREQ(list->UrlArgList[1]->value, "r+s");
	EXPECT_EQ(list->UrlArgList[1]->method, HTTPMETHOD_POST);
	UrlArgument *f = urlArgListAddf(list, "f", HTTPMETHOD_GET, "%d-%s", 5, "x");
	EXPECT_STREQ(f->value, "5-x");
	char *buffer = (char *)hkMalloc(3);
	memcpy(buffer, "abc", 3);
	// The list takes over the block, so the test does not free it. Length starts at 0 because the
	// call is not told the size; the caller sets it, as the multipart test does.
	UrlArgument *b = urlArgListAddBuffer(list, "buf", buffer, HTTPMETHOD_MULTIPART);
	EXPECT_EQ(b->value_ext, buffer);
	EXPECT_EQ(b->value, nullptr);
	EXPECT_EQ(b->Length, 0);
	urlArgListDestroy(&list); // frees the adopted buffer too
}

TEST(Url, RemoveKeepsOrderAndCompareSorts)
{
	UrlArgumentList *list = urlArgListFromUrl(NULL, true);
	for (const char *name : {"a", "B", "A", "c", "a"})
		urlArgListAdd(list, name, name, HTTPMETHOD_GET);
	// Names match without regard to case and all three matches go: a, A and a leave, and B and c
	// close up in their old order.
	urlRemoveArg(list, "a");
	ASSERT_EQ(eaSize(&list->UrlArgList), 2);
	EXPECT_STREQ(list->UrlArgList[0]->arg, "B");
	EXPECT_STREQ(list->UrlArgList[1]->arg, "c");

	urlArgListAdd(list, "b", "2", HTTPMETHOD_GET);
	urlArgListAdd(list, "b", "1", HTTPMETHOD_GET);
	urlArgListAdd(list, NULL, "z", HTTPMETHOD_GET);
	// The earray is passed as a plain array of pointers, so qsort hands the comparer addresses of
	// UrlArgument pointers, not of the structs.
	qsort(list->UrlArgList, (size_t)eaSize(&list->UrlArgList), sizeof(UrlArgument *),
		(int (*)(const void *, const void *))urlArgCompare);
	// The NULL name sorts first. b and B tie because case is ignored, and then the value decides:
	// "1", "2", "B".
	const char *want[][2] = {{NULL, "z"}, {"b", "1"}, {"b", "2"}, {"B", "B"}, {"c", "c"}};
	ASSERT_EQ(eaSize(&list->UrlArgList), 5);
	for (int i = 0; i < 5; i++) {
		if (want[i][0])
			EXPECT_STREQ(list->UrlArgList[i]->arg, want[i][0]) << i;
		else
			EXPECT_EQ(list->UrlArgList[i]->arg, nullptr);
		EXPECT_STREQ(list->UrlArgList[i]->value, want[i][1]) << i;
	}
	urlArgListDestroy(&list);
	UrlArgument *arg = NULL;
	urlArgDestroy(&arg);
	urlArgDestroy(NULL);
}

TEST(Url, QueriesWithOverrides)
{
	UrlArgumentList *list = urlArgListFromUrl("/x?a=1&b=2", true);
	char *q = NULL;
	// The count is of name and value pairs. A NULL value drops b from the query, and c, which the
	// list lacks, is appended. The cast matters because a bare NULL in variable arguments may be
	// passed as an int, narrower than a pointer.
	urlArgListToQuery(list, &q, 2, "b", (const char *)NULL, "c", "3");
	EXPECT_STREQ(q, "a=1&c=3&");
	estrClear(&q);
	// The override takes the place of a, in its old position but under its own spelling. The blank
	// is written as '+' and the slash is escaped.
	urlArgListToQuery(list, &q, 1, "A", "x y/z");
	EXPECT_STREQ(q, "A=x+y%2Fz&b=2&");
	estrClear(&q);
	urlArgListToQuery(list, &q, 0);
	EXPECT_STREQ(q, "a=1&b=2&");
	estrClear(&q);
	urlAppendArg(&q, "n", NULL);
	EXPECT_STREQ(q, "");
	urlAppendArg(&q, "n", "&");
	EXPECT_STREQ(q, "n=%26&");
	estrDestroy(&q);
	urlArgListDestroy(&list);
}

TEST(Url, GetRequestText)
{
	UrlArgumentList *list = urlArgListFromUrl(NULL, true);
	urlArgListAdd(list, "a", "x y", HTTPMETHOD_GET);
	urlArgListAdd(list, "b", "/&", HTTPMETHOD_GET);
	urlArgListAdd(list, "X-Test", "yes", HTTPMETHOD_HEADER);
	// An argument with this method shows up nowhere in the request.
	urlArgListAdd(list, "ignored", "1", HTTPMETHOD_UNKNOWN);
	char *req = NULL;
	EXPECT_TRUE(httpBuildRequest(&req, "Hk/1", "127.0.0.1:8080", "/p", list));
	EXPECT_EQ(estrText(&req),
		"GET /p?a=x+y&b=%2F%26 HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nUser-Agent: Hk/1\r\nX-Test: yes\r\n\r\n");
	// Replaces what the EString held; no arguments, no query.
	urlArgListDestroy(&list);
	list = urlArgListFromUrl(NULL, true);
	EXPECT_TRUE(httpBuildRequest(&req, "ua", "h", "/", list));
	EXPECT_EQ(estrText(&req), "GET / HTTP/1.1\r\nHost: h\r\nUser-Agent: ua\r\n\r\n");
	estrDestroy(&req);
	urlArgListDestroy(&list);
}

TEST(Url, PostAndJsonRequestTexts)
{
	UrlArgumentList *list = urlArgListFromUrl(NULL, true);
	urlArgListAdd(list, "n v", "1", HTTPMETHOD_POST);
	urlArgListAdd(list, "q", "2", HTTPMETHOD_GET);
	urlArgListAdd(list, "m", "&=", HTTPMETHOD_POST);
	char *req = NULL;
	// The POST arguments make this a POST request, while the GET argument still goes into the
	// query. The body is "n+v=1", '&' and "m=%26%3D", so 5 + 1 + 8 = 14 bytes, without the closing
	// '&' that urlArgListToQuery leaves.
	EXPECT_TRUE(httpBuildRequest(&req, "ua", "h", "/p", list));
	EXPECT_EQ(estrText(&req), "POST /p?q=2 HTTP/1.1\r\nHost: h\r\nUser-Agent: ua\r\n"
							  "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 14\r\n\r\n"
							  "n+v=1&m=%26%3D");
	urlArgListDestroy(&list);

	list = urlArgListFromUrl(NULL, true);
	estrCopy2(&list->MimeType, "application/json");
	// For JSON the body is the argument's name, sent unescaped, 7 bytes here, and the value stays
	// NULL. The content type comes from the list's MimeType.
	urlArgListAdd(list, "{\"a\":1}", NULL, HTTPMETHOD_JSON);
	urlArgListAdd(list, "Authorization", "Bearer t", HTTPMETHOD_HEADER);
	EXPECT_TRUE(httpBuildRequest(&req, "ua", "h", "/api", list));
	EXPECT_EQ(estrText(&req), "POST /api HTTP/1.1\r\nHost: h\r\nUser-Agent: ua\r\n"
							  "Content-Type: application/json\r\nContent-Length: 7\r\n"
							  "Authorization: Bearer t\r\n\r\n{\"a\":1}");
	estrDestroy(&req);
	urlArgListDestroy(&list);
}

TEST(Url, MultipartRequestText)
{
	UrlArgumentList *list = urlArgListFromUrl(NULL, true);
	urlArgListAdd(list, "g", "1", HTTPMETHOD_GET); // before the first MULTIPART: query and form part
	char *bin = (char *)hkMalloc(5);
	memcpy(bin, "\0\1\2zz", 5);
	UrlArgument *file = urlArgListAddBuffer(list, "file", bin, HTTPMETHOD_MULTIPART);
	// The list releases both texts, so they must be heap copies. A raw quote would end the quoted
	// file name in the part's header, so it is sent as %22.
	file->filename = strdup("a\"b.bin");
	file->content_type = strdup("application/octet-stream");
	// The data starts with a NUL, so its size cannot be found with strlen; Length has to carry it.
	file->Length = 5;
	urlArgListAdd(list, "p", "v", HTTPMETHOD_POST);  // after it: a form part only
	urlArgListAdd(list, "t", "x", HTTPMETHOD_GET);

	// The boundary ends in three random numbers. Setting the state, drawing three and putting the
	// state back makes httpBuildRequest draw the same three. A draw added between the reset and
	// that call would change the boundary and fail the comparison.
	uint32_t saved = gRandLcgState = 12345;
	uint32_t r1 = urlRandomU32(), r2 = urlRandomU32(), r3 = urlRandomU32();
	gRandLcgState = saved;
	std::string boundary =
		"--------------------------------" + std::to_string(r1) + std::to_string(r2) + std::to_string(r3);

	// Each part opens with "--" and the boundary, and the last boundary is closed by a further
	// "--". The CR LF ahead of a boundary belongs to the delimiter, not to the part's data.
	std::string body = "--" + boundary;
	body += "\r\nContent-Disposition: form-data; name=\"g\"\r\n\r\n1\r\n--" + boundary;
	body += "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a%22b.bin\"\r\n"
			"Content-Type: application/octet-stream\r\n\r\n" +
		std::string("\0\1\2zz", 5) + "\r\n--" + boundary;
	body += "\r\nContent-Disposition: form-data; name=\"p\"\r\n\r\nv\r\n--" + boundary;
	body += "\r\nContent-Disposition: form-data; name=\"t\"\r\n\r\nx\r\n--" + boundary + "--";
	std::string want = "POST /up?g=1 HTTP/1.1\r\nHost: h\r\nUser-Agent: ua\r\n"
					   "Content-Type: multipart/form-data; boundary=" +
		boundary + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;

	char *req = NULL;
	EXPECT_TRUE(httpBuildRequest(&req, "ua", "h", "/up", list));
	EXPECT_EQ(estrText(&req), want);
	estrDestroy(&req);
	urlArgListDestroy(&list);
}

TEST(Url, LineBreaksThatWouldSplitTheRequestAreRefused)
{
	struct Case {
		const char *what, *ua, *host, *path;
		const char *name, *value, *filename;
		HttpMethod method;
	} cases[] = {
		{"a header value", "ua", "h", "/", "X-A", "1\r\nEvil: yes", NULL, HTTPMETHOD_HEADER},
		{"a header name", "ua", "h", "/", "X\nA", "1", NULL, HTTPMETHOD_HEADER},
		{"a bare LF before a blank", "ua", "h", "/", "X-A", "1\n Evil: yes", NULL, HTTPMETHOD_HEADER},
		{"a bare CR", "ua", "h", "/", "X-A", "1\r Evil: yes", NULL, HTTPMETHOD_HEADER},
		{"an empty line after a fold", "ua", "h", "/", "X-A", "1\r\n \r\n\r\nGET / HTTP/1.1", NULL, HTTPMETHOD_HEADER},
		{"a value ending in CR LF", "ua", "h", "/", "X-A", "1\r\n", NULL, HTTPMETHOD_HEADER},
		{"the host", "ua", "h\r\nX: y", "/", "a", "1", NULL, HTTPMETHOD_GET},
		{"the user agent", "ua\n", "h", "/", "a", "1", NULL, HTTPMETHOD_GET},
		{"the path", "ua", "h", "/ HTTP/1.1\r\nX: y", "a", "1", NULL, HTTPMETHOD_GET},
		{"a form part name", "ua", "h", "/", "f\r\nX: y", "1", NULL, HTTPMETHOD_MULTIPART},
		{"a form file name", "ua", "h", "/", "f", "1", "a\r\n.txt", HTTPMETHOD_MULTIPART},
	};
	for (auto &c : cases) {
		HkAssertRecorder rec;
		UrlArgumentList *list = urlArgListFromUrl(NULL, true);
		UrlArgument *arg = urlArgListAdd(list, c.name, c.value, c.method);
		if (c.filename)
			arg->filename = strdup(c.filename);
		// Starting from "old" shows that a refusal empties the target as well as returning false,
		// leaving no stale request behind.
		char *req = estrCreateFromStr("old");
		EXPECT_FALSE(httpBuildRequest(&req, c.ua, c.host, c.path, list)) << c.what;
		EXPECT_EQ(estrLength(&req), 0u) << c.what;
		ASSERT_EQ(rec.count(), 1) << c.what;
		EXPECT_EQ(rec.last().kind, HK_RAISED_ERROR);
		EXPECT_NE(strstr(rec.last().msg, "request refused"), nullptr) << rec.last().msg;
		estrDestroy(&req);
		urlArgListDestroy(&list);
	}
	// Line breaks in values that are escaped or sent as a body are fine, and
	// so is a header folded onto a line that starts with a blank or a tab.
	UrlArgumentList *list = urlArgListFromUrl(NULL, true);
	urlArgListAdd(list, "Authorization", "OAuth realm=\"r\",\r\n a=\"1\",\r\n\tb=\"2\"", HTTPMETHOD_HEADER);
	urlArgListAdd(list, "q", "a\r\nb", HTTPMETHOD_GET);
	urlArgListAdd(list, "p", "c\r\nd", HTTPMETHOD_POST);
	char *req = NULL;
	EXPECT_TRUE(httpBuildRequest(&req, "ua", "h", "/", list));
	EXPECT_NE(strstr(req, "?q=a%0D%0Ab "), nullptr);
	EXPECT_NE(strstr(req, "\r\nAuthorization: OAuth realm=\"r\",\r\n a=\"1\",\r\n\tb=\"2\"\r\n"), nullptr);
	EXPECT_NE(strstr(req, "\r\n\r\np=c%0D%0Ad"), nullptr);
	estrDestroy(&req);
	urlArgListDestroy(&list);
}

TEST(Url, RandomInputReadsAndWritesStayInside)
{
	// Inputs end at a guard page, targets end at another: a read past the
	// input's NUL or a write past a target faults at once.
	HkGuardedBuffer<char> input, target;
	HkGuardedBuffer<char *> nameArrays, valueArrays;
	ASSERT_NE(input.base, nullptr);
	ASSERT_NE(target.base, nullptr);
	ASSERT_NE(nameArrays.base, nullptr);
	ASSERT_NE(valueArrays.base, nullptr);
	// Repeated characters come up more often. The explicit NUL at the end is part of the choice,
	// because sizeof - 1 leaves out only the implicit one, so a text can end before len.
	static const char alphabet[] = "%%%++==&&??az09AF \r\n/GETPOST\x00";
	uint32_t seed = 0x5eed1234u;
	auto next = [&seed](uint32_t n) {
		// The fixed seed gives the same inputs in each run. The low bits of such a generator
		// repeat after short cycles, so they are shifted out.
		seed = seed * 1664525u + 1013904223u;
		return (seed >> 8) % n;
	};
	for (int iter = 0; iter < 5000000; iter++) {
		uint32_t len = next(40);
		char *text = input.tail(len + 1);
		for (uint32_t i = 0; i < len; i++)
			text[i] = alphabet[next(sizeof(alphabet) - 1)];
		text[len] = 0;
		// Measured before the call, because the helpers may write NULs into the text.
		size_t realLen = strlen(text);

		switch (iter & 3) {
		case 0: {
			int size = (int)next(12);
			char *out = target.tail(size ? size : 1);
			char *r = urlUnescape(text, out, size);
			if (r) {
				ASSERT_LT(strnlen(r, size), (size_t)size);
			}
			break;
		}
		case 1: {
			// iter & 3 is 1 here, so the next bit is free to alternate the method: iteration 1
			// looks for POST and iteration 5 for GET.
			char *r = urlFromHttpRequest(text, (iter & 4) ? "GET" : "POST");
			if (r) {
				ASSERT_TRUE(r >= text && r <= text + realLen);
			}
			break;
		}
		case 2: {
			char *cursor = text, *name, *value;
			int walked = 0;
			while (urlNextArg(&cursor, &name, &value)) {
				ASSERT_TRUE(name >= text && name <= text + len);
				ASSERT_TRUE(value >= text && value <= text + len);
				// A text has at most 39 characters and a pair uses up at least its '=', so 64
				// steps would mean that the cursor no longer moves.
				ASSERT_LT(++walked, 64);
			}
			break;
		}
		case 3: {
			int n = (int)next(4);
			char **names = nameArrays.tail((n ? n : 1) * sizeof(char *));
			char **values = valueArrays.tail((n ? n : 1) * sizeof(char *));
			// The guarded memory is reused from round to round, so the slots must be set to NULL
			// before they are used as EStrings and destroyed.
			for (int i = 0; i < n; i++)
				names[i] = values[i] = NULL;
			int used = urlSplitArgs(text, names, values, n);
			ASSERT_LE(used, n);
			for (int i = 0; i < n; i++) {
				estrDestroy(&names[i]);
				estrDestroy(&values[i]);
			}
			break;
		}
		}
	}
}

TEST(Url, StructsOfTheTablesAreCreatedAndDestroyedThroughTheStructParser)
{
	urlRegisterTables();
	EXPECT_EQ(ParserGetTableSize(parse_UrlArgument), (int)sizeof(UrlArgument));
	EXPECT_STREQ(ParserGetTableName(parse_UrlArgumentList), "UrlArgumentList");
	UrlArgumentList *list = (UrlArgumentList *)StructCreate(parse_UrlArgumentList);
	ASSERT_NE(list, nullptr);
	EXPECT_EQ(list->UrlArgList, nullptr);
	estrCopy2(&list->BaseURL, "/base");
	// A heap copy, because StructDestroy releases the file name with the rest; a literal would be
	// freed.
	urlArgListAdd(list, "a", "b", HTTPMETHOD_GET)->filename = strdup("f");
	StructDestroy(parse_UrlArgumentList, list); // frees every owned text and EString
}

TEST(Url, ArgumentKindsWriteAndReadByTheirNames)
{
	urlRegisterTables();
	ASSERT_EQ(FindNamedStaticDefine("HttpMethod"), HttpMethodEnum);
	const char *names[] = {"UNKNOWN", "GET", "POST", "MULTIPART", "HEADER", "JSON"};
	// Values 0 to 5 must map to these names and back, since the written text holds the name and
	// not the number, as in "method GET" below.
	for (int v = 0; v < 6; v++) {
		EXPECT_STREQ(StaticDefineIntRevLookup(HttpMethodEnum, v), names[v]) << v;
		EXPECT_EQ(StaticDefineIntGetInt(HttpMethodEnum, names[v]), v) << names[v];
	}

	UrlArgumentList *list = (UrlArgumentList *)StructCreate(parse_UrlArgumentList);
	estrCopy2(&list->BaseURL, "/q");
	urlArgListAdd(list, "a", "1", HTTPMETHOD_GET);
	urlArgListAdd(list, "X-Key", "k", HTTPMETHOD_HEADER);
	urlArgListAdd(list, "{}", NULL, HTTPMETHOD_JSON);
	char *text = nullptr;
	ParserWriteText(&text, parse_UrlArgumentList, list, 0, 0, 0, 0, 0, NULL);
	std::string s = text ? text : "";
	// Unset fields are left out: the JSON argument has no value line because its value is NULL,
	// and no argument writes a file name or a length.
	EXPECT_EQ(s, "\r\n{\r\n\tBaseURL \"/q\"\r\n"
		     "\r\n\tUrlArgList\r\n\t{\r\n\t\targ a\r\n\t\tvalue 1\r\n\t\tmethod GET\r\n\t}\r\n"
		     "\r\n\tUrlArgList\r\n\t{\r\n\t\targ X-Key\r\n\t\tvalue k\r\n\t\tmethod HEADER\r\n\t}\r\n"
		     "\r\n\tUrlArgList\r\n\t{\r\n\t\targ {}\r\n\t\tmethod JSON\r\n\t}\r\n"
		     "}\r\n");

	// Reads into a struct of its own, so a match cannot come from the original. Both own their
	// strings and are destroyed separately.
	UrlArgumentList *back = (UrlArgumentList *)StructCreate(parse_UrlArgumentList);
	EXPECT_TRUE(ParserReadText(text, parse_UrlArgumentList, back, 0, "args", __FUNCTION__, __LINE__));
	ASSERT_EQ(eaSize(&back->UrlArgList), 3);
	EXPECT_EQ(back->UrlArgList[0]->method, HTTPMETHOD_GET);
	EXPECT_EQ(back->UrlArgList[1]->method, HTTPMETHOD_HEADER);
	EXPECT_EQ(back->UrlArgList[2]->method, HTTPMETHOD_JSON);
	EXPECT_STREQ(back->UrlArgList[1]->value, "k");
	EXPECT_STREQ(back->BaseURL, "/q");
	estrDestroy(&text);
	StructDestroy(parse_UrlArgumentList, back);
	StructDestroy(parse_UrlArgumentList, list);
}
