// The expression functions' monitor pages in a process of their own: built
// once, every function and table linked, functions of other servers merged.
#include <string>
#include <vector>

#include "hk_datadirs.h"
#include "hk_latelink.h"
#include "hk_test.h"

#include "ExprHttp.h"
#include "ExprHttp_h_ast.h"
#include "GlobalTypes.h"
#include "ResourceInfo.h"
#include "ResourceManager.h"
#include "earray.h"
#include "estring.h"
#include "expressionfunc.h"
#include "httpglobobj.h"
#include "httpstructpage.h"
#include "url.h"
#include "httpxpathsupport_h_ast.h"
#include "stringcache.h"
#include "textparser.h"

namespace {

// Starts expression monitoring over a temporary data folder with two replaced hooks, checks the
// records, tables and HTML it builds, then merges a list posing as another server's. It is one
// long test because monitoring builds its global state only once per process. The files, hooks,
// tables and the described function therefore have to be in place before the first
// BeginExpressionServerMonitoring(), and the merge has to come after it. The helpers work out
// expected values separately from the monitor: link text, string lists and function counts.
const char *pool(const char *text) { return allocAddString_dbg(text, 0, 0, 0, __FILE__, __LINE__); }

// Counts how often monitoring asks for other servers' functions; one request stands for one build.
int sRequests;
void countRequests(void) { sRequests++; }
// Stands in for the location hook, so functions of this process are expected to show "ServerA".
void locationA(char **location) { estrCopy2(location, "ServerA"); }

void writeFile(const std::string &path, const char *text)
{
	HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
	// A failed assert leaves only this helper, not the test that called it.
	ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
	DWORD written = 0;
	WriteFile(h, text, (DWORD)strlen(text), &written, NULL);
	CloseHandle(h);
}

// Copies the strings so that EXPECT_EQ compares their text and not their pointers. The source
// array stays with its owner.
std::vector<std::string> texts(char **list)
{
	std::vector<std::string> out;
	for (int i = 0; i < eaSize(&list); i++)
		out.push_back(list[i]);
	return out;
}

std::vector<std::string> texts(const char **list) { return texts((char **)list); }

// Returns the opening tag only; callers add the label and the closing tag. Unescaped, the filter
// for HttpPagesA reads ExprFuncTableIncludesExpr("HttpPagesA", me.name).
std::string funcsLink(const std::string &table)
{
	return "<a href = \"" + std::string(LinkToThisServer()) + ".globObj.ExprFuncs&svrFilter=ExprFuncTableIncludesExpr%28%22" +
		table + "%22%2C+me.name%29\">";
}

// Functions a table reaches through its tags.
int reachable(ExprFuncTable *table)
{
	ExprFuncDesc **funcs = *exprFuncRegistry();
	int n = 0;
	for (int i = 0; i < eaSize(&funcs); i++)
		n += exprFuncTableFind(table, funcs[i]->funcName) == funcs[i];
	return n;
}

// Kept at file scope because its address is handed to the function registry, and because static
// storage starts zeroed, which leaves unused arguments and tags empty.
ExprFuncDesc sDescribe;

TEST(ExprHttpPages, BuildsOnceThenMergesFunctionsOfOtherServers)
{
	HkTempDataDir dirs = hkStartWithTempDataDir("exprhttp", "pages");
	std::string server = dirs.data + "/server";
	CreateDirectoryA(server.c_str(), NULL);
	writeFile(server + "/ImportantFuncTables.txt", "HttpPagesA : Alpha Team\n");
	// This file's name carries the product name, and its entries are used together with those of
	// the general file. Spaces around the colon do not matter: " : Alpha Team" and ":Beta" both
	// give a trimmed name.
	writeFile(server + "/ImportantFuncTables_" + GetProductName() + ".txt", "HttpPagesB:Beta\nHttpPagesRemote : Remote\n");
	// Both overrides must exist before monitoring begins, since the build is what calls these
	// hooks.
	HkLateLinkOverride request("RequestAdditionalExprFuncs", RequestAdditionalExprFuncs, countRequests);
	HkLateLinkOverride location("GetLocationNameForExpressionFuncServerMonitoring",
		GetLocationNameForExpressionFuncServerMonitoring, locationA);

	ExpressionFuncForServerMonitorList *early =
		(ExpressionFuncForServerMonitorList *)StructCreate(parse_ExpressionFuncForServerMonitorList);
	eaPush(&early->FuncTableNames, pool("HttpPagesEarly"));
	exprMonitorReceiveAdditionalFuncs(early);
	EXPECT_EQ(exprFuncTableGetByName("HttpPagesEarly"), nullptr) << "nothing merges before the pages exist";
	StructDestroy(parse_ExpressionFuncForServerMonitorList, early);

	// A and B share the tag "util" and C has "player". LerpBetween is tagged "util" and so belongs
	// to A and B, while the function described below has both tags and belongs to all three.
	ExprFuncTable *a = exprFuncTableCreate("HttpPagesA");
	ExprFuncTable *b = exprFuncTableCreate("HttpPagesB");
	ExprFuncTable *c = exprFuncTableCreate("HttpPagesC");
	exprFuncTableAddTag(a, "util");
	exprFuncTableAddTag(b, "util");
	exprFuncTableAddTag(c, "player");
	sDescribe.funcName = "HttpPagesDescribe";
	sDescribe.comment = "Shows every kind";
	sDescribe.SourceFile = "pages.cpp";
	sDescribe.LineNum = 42;
	sDescribe.ExprCodeName = "S32_STR";
	sDescribe.ExprCodeEnum = EXPRCODE_S32_STR;
	// One argument for each label the page can be expected to show. The first prints as
	// "STRING(HttpPagesCheck) dict", so "Ignored" gives way to the check's name, while the second
	// has no such name and shows "Entity". The third has no argument name and must print as
	// "LOCATION" without a trailing space. The last, 77, falls through to "OTHER".
	const ExprFuncArg args[] = {
		{11, "dict", "HttpPagesCheck", NULL, 0, ExprStaticCheckCat_None, "Ignored"},
		{129, "ent", NULL, NULL, 0, ExprStaticCheckCat_None, "Entity"},
		{0x280B, NULL, NULL, NULL, 0, ExprStaticCheckCat_None, NULL},
		{0x2809, "loc", NULL, NULL, 0, ExprStaticCheckCat_None, ""},
		{0x1581, "e", NULL, NULL, 0, ExprStaticCheckCat_None, NULL},
		{5, "ints", NULL, NULL, 0, ExprStaticCheckCat_None, NULL},
		{6, "floats", NULL, NULL, 0, ExprStaticCheckCat_None, NULL},
		{128, "ents", NULL, NULL, 0, ExprStaticCheckCat_None, NULL},
		{2, "n", NULL, NULL, 0, ExprStaticCheckCat_None, NULL},
		{77, "odd", NULL, NULL, 0, ExprStaticCheckCat_None, NULL},
	};
	for (size_t i = 0; i < sizeof(args) / sizeof(args[0]); i++)
		sDescribe.args[i] = args[i];
	// The name "unshown" must not appear: the return type is expected as "FLOAT(Vec3)".
	sDescribe.returnType = {4, "unshown", NULL, NULL, 0, ExprStaticCheckCat_None, "Vec3"};
	sDescribe.tags[0] = "player";
	sDescribe.tags[1] = "util";
	// Registered before monitoring begins, because a later Begin call builds nothing more.
	exprRegisterFunction(&sDescribe, 1, 1);

	BeginExpressionServerMonitoring();
	EXPECT_EQ(sRequests, 1);
	ExpressionFuncForServerMonitor *lerp = (ExpressionFuncForServerMonitor *)resGetObject("ExprFuncs", "LerpBetween");
	ASSERT_NE(lerp, nullptr);
	// The dictionary and the direct lookup must give the same record, and the lookup ignores case.
	EXPECT_EQ(lerp, exprMonitorFindFunc("lerpbetween"));
	ExprFuncDesc *lerpDesc = exprFuncFindByName("LerpBetween");
	// The expected list comes from the function's own descriptor, so renaming or adding a float
	// argument does not break the test.
	std::vector<std::string> lerpArgs;
	for (int i = 0; i < lerpDesc->argc; i++)
		lerpArgs.push_back(std::string("FLOAT ") + lerpDesc->args[i].name);
	EXPECT_EQ(texts(lerp->Args), lerpArgs);
	EXPECT_STREQ(lerp->ReturnType, "FLOAT");
	EXPECT_STREQ(lerp->Tags, "util");
	EXPECT_STREQ(lerp->Notes, "ExprFunc.LerpBetween, Expression Function LerpBetween, 0, 1");
	EXPECT_STREQ(lerp->Comment, "No comment provided");
	EXPECT_STREQ(lerp->Location, "ServerA");
	EXPECT_EQ(texts(lerp->FuncTables), (std::vector<std::string>{"HttpPagesA", "HttpPagesB"}))
		<< "a function in two tables lists both";

	ExpressionFuncForServerMonitor *shown = exprMonitorFindFunc("HttpPagesDescribe");
	ASSERT_NE(shown, nullptr);
	EXPECT_EQ(texts(shown->Args),
		(std::vector<std::string>{"STRING(HttpPagesCheck) dict", "STRUCT(Entity) ent", "LOCATION", "LOCATION loc",
			"EXPRESSION e", "INTARRAY ints", "FLOATARRAY floats", "ENTITYARRAY ents", "INT n", "OTHER odd"}));
	EXPECT_STREQ(shown->ReturnType, "FLOAT(Vec3)");
	EXPECT_STREQ(shown->Tags, "player, util");
	EXPECT_STREQ(shown->SourceFile, "pages.cpp");
	EXPECT_EQ(shown->LineNum, 42);
	EXPECT_EQ(texts(shown->FuncTables), (std::vector<std::string>{"HttpPagesA", "HttpPagesB", "HttpPagesC"}));

	EXPECT_EQ(a->NumExprFuncs, reachable(a)) << "every table counts each function it includes";
	EXPECT_EQ(b->NumExprFuncs, a->NumExprFuncs);
	EXPECT_EQ(c->NumExprFuncs, reachable(c));
	// The described function counts in both tables, so the difference comes from functions tagged
	// "util" without "player".
	EXPECT_GT(a->NumExprFuncs, c->NumExprFuncs);
	EXPECT_EQ(std::string(a->Funcs), funcsLink("HttpPagesA") + "ExprFuncs</a>");
	EXPECT_EQ(texts(a->DesignerNames), (std::vector<std::string>{"Alpha Team"}));
	EXPECT_EQ(texts(b->DesignerNames), (std::vector<std::string>{"Beta"}));
	EXPECT_EQ(resGetObject("FunctionTables", "HttpPagesC"), c);

	// The important tables follow the order of their files, the general one first. HttpPagesRemote
	// already has its link here although no such table exists yet.
	const std::string header = "<span style=\"font-weight: bold;\">" + funcsLink("HttpPagesA") + "Alpha Team</a> | " +
		funcsLink("HttpPagesB") + "Beta</a> | " + funcsLink("HttpPagesRemote") + "Remote</a> | </span>\n<a href=\"" +
		LinkToThisServer() + ".globObj.FunctionTables\">All function tables</a>";
	ASSERT_NE(resDictGetHtmlHeader("ExprFuncs"), nullptr);
	EXPECT_EQ(std::string(resDictGetHtmlHeader("ExprFuncs")), header);

	// Kept for two checks: the second Begin call must leave the count alone, and the merge must
	// raise it by exactly one.
	int countA = a->NumExprFuncs;
	BeginExpressionServerMonitoring();
	EXPECT_EQ(sRequests, 1) << "the second call builds nothing";
	EXPECT_EQ(a->NumExprFuncs, countA);
	EXPECT_EQ(exprMonitorFindFunc("LerpBetween"), lerp);

	// Functions of another server.
	ExpressionFuncForServerMonitorList *list =
		(ExpressionFuncForServerMonitorList *)StructCreate(parse_ExpressionFuncForServerMonitorList);
	// One table that is still unknown here and one that exists already, so the merge has to create
	// the first and reuse the second.
	eaPush(&list->FuncTableNames, pool("HttpPagesRemote"));
	eaPush(&list->FuncTableNames, pool("HttpPagesA"));
	// The record is pushed onto the list, so it goes away with the list and needs no destroy of
	// its own.
	auto add = [&](const char *name, const char *where, std::vector<const char *> tables) {
		ExpressionFuncForServerMonitor *f =
			(ExpressionFuncForServerMonitor *)StructCreate(parse_ExpressionFuncForServerMonitor);
		f->Name = pool(name);
		estrCopy2(&f->Location, where);
		for (const char *t : tables)
			eaPush(&f->FuncTables, pool(t));
		eaPush(&list->Funcs, f);
	};
	// Three kinds of merge: a known function at a known location, both location and table spelt in
	// another case; a known function at a new location without tables; and a function unknown
	// here.
	add("LerpBetween", "SERVERA", {"httppagesa", "HttpPagesRemote"});
	add("HttpPagesDescribe", "ServerB", {});
	add("HttpPagesRemoteOnly", "ServerB", {"HttpPagesRemote", "HttpPagesA"});
	exprMonitorReceiveAdditionalFuncs(list);
	// Destroyed before the checks, so what they read must be the monitor's own data and not the
	// list's.
	StructDestroy(parse_ExpressionFuncForServerMonitorList, list);

	ExprFuncTable *remote = exprFuncTableGetByName("HttpPagesRemote");
	ASSERT_NE(remote, nullptr) << "a table named only by the other server is created";
	EXPECT_EQ(std::string(remote->Funcs), funcsLink("HttpPagesRemote") + "ExprFuncs</a>");
	EXPECT_EQ(texts(remote->DesignerNames), (std::vector<std::string>{"Remote"})) << "important names reach new tables";
	// LerpBetween and HttpPagesRemoteOnly make 2; HttpPagesDescribe arrived without tables and
	// adds nothing.
	EXPECT_EQ(remote->NumExprFuncs, 2);
	// LerpBetween was counted for A when the pages were built, so of the two functions that name A
	// only HttpPagesRemoteOnly adds to it.
	EXPECT_EQ(a->NumExprFuncs, countA + 1) << "only the new function is counted again";
	EXPECT_STREQ(lerp->Location, "ServerA") << "the location is there already (any case)";
	EXPECT_EQ(texts(lerp->FuncTables), (std::vector<std::string>{"HttpPagesA", "HttpPagesB", "HttpPagesRemote"}));
	// A location not yet listed is joined to the old one with a plus sign.
	EXPECT_STREQ(shown->Location, "ServerA+ServerB");
	ExpressionFuncForServerMonitor *copy = exprMonitorFindFunc("HttpPagesRemoteOnly");
	ASSERT_NE(copy, nullptr) << "a function of the other server alone is stored as a copy";
	EXPECT_STREQ(copy->Location, "ServerB");
	EXPECT_EQ(texts(copy->FuncTables), (std::vector<std::string>{"HttpPagesRemote", "HttpPagesA"}));

	// The filter of the tables' links, alone and as the page evaluates it.
	const struct {
		const char *table, *func;
		int included;
	} cases[] = {
		{"HttpPagesA", "LerpBetween", 1},
		{"httppagesb", "LerpBetween", 1},
		{"HttpPagesC", "LerpBetween", 0},
		{"HttpPagesRemote", "HttpPagesRemoteOnly", 1}, // known only from the other server
		{"HttpPagesC", "HttpPagesRemoteOnly", 0},
		{"HttpPagesA", "NoSuchFunction", 0},
		{"NoSuchTable", "LerpBetween", 0},
	};
	for (const auto &k : cases)
		EXPECT_EQ(exprFuncTableIncludesExpr(k.table, k.func), k.included) << k.table << " " << k.func;
	// The same filter as in the links of the tables, this time for HttpPagesC. With the tag
	// "player" HttpPagesDescribe passes it, while LerpBetween has only "util" and must be left out
	// of the page.
	UrlArgumentList *url = urlArgListFromUrl("?svrFilter=ExprFuncTableIncludesExpr%28%22HttpPagesC%22%2C+me.name%29", true);
	StructInfoForHttpXpath record = {};
	ASSERT_TRUE(ProcessGlobObjXpath("ExprFuncs", url, 9, &record, (GetHttpFlags)0));
	// StructString can be NULL, which a std::string must not be built from.
	std::string page = record.StructString ? record.StructString : "";
	EXPECT_EQ(record.ErrorString, nullptr);
	EXPECT_NE(page.find("HttpPagesDescribe"), std::string::npos) << page;
	EXPECT_EQ(page.find("LerpBetween"), std::string::npos) << "not in that table";
	// The record lives on the stack, so only its contents are freed.
	StructDeInitVoid(parse_StructInfoForHttpXpath, &record);
	urlArgListDestroy(&url);
}

} // namespace
