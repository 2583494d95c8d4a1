// Start-up step 2 registers the library's expression-function array; tags,
// tables and lookups by table; the descriptor checksum.
#include "hk_asserthook.h"
#include "hk_printcapture.h"
#include "hk_test.h"

#include "ExpressionLibFuncs.h"
#include "autorun.h"
#include "expressioncontext.h"
#include "expressionfunc.h"
#include "timing.h"

extern "C" void hearthkitDoAutoRuns(void);

namespace {

TEST(ExpressionFunc, StepTwoRegistersTheLibrarysArray)
{
	EXPECT_EQ(exprFunctionArrayRegistrations(), 0) << "no start-up ran yet in this program";
	hearthkitDoAutoRuns();
	EXPECT_EQ(exprFunctionArrayRegistrations(), 1);
	EXPECT_EQ(exprFunctionDescriptorCount(), 0) << "no function is marked in the library yet";
	hearthkitAutoRunStep2(); // a step runs once
	EXPECT_EQ(exprFunctionArrayRegistrations(), 1);
}

ExprFuncDesc makeDesc(const char *name, const char *tag1, const char *tag2, uint32_t flags)
{
	ExprFuncDesc d = {};
	d.funcName = name;
	d.ExprCodeName = "S32_STR";
	d.args[0].type = 11;
	d.args[0].name = "s";
	d.returnType.type = 2;
	d.tags[0] = tag1;
	d.tags[1] = tag2;
	d.funcFlags = flags;
	return d;
}

TEST(ExpressionFunc, TablesFindTheFunctionsOfTheirTags)
{
	hearthkitDoAutoRuns();
	exprLibraryFunctionsRegister();
	static ExprFuncDesc entArray = makeDesc("TestGetEntArrayVar", "entity", "gameutil", EXPRFUNC_PARTITION);
	ExprFuncTable *early = exprFuncTableCreate("FuncTestEarly");
	exprFuncTableAddTag(early, "entity");
	EXPECT_EQ(exprFuncTableGetFlags(early), 0u) << "no function under the tag needed a partition yet";
	exprRegisterFunction(&entArray, 1, 0);
	EXPECT_EQ(entArray.argc, 1);
	EXPECT_EQ(entArray.ExprCodeEnum, EXPRCODE_S32_STR);
	EXPECT_TRUE(exprTagUsesPartition("ENTITY"));
	EXPECT_FALSE(exprTagUsesSelfPtr("entity"));

	ExprFuncTable *table = exprFuncTableCreate("FuncTestUtil");
	exprFuncTableAddTag(table, "util");
	EXPECT_NE(exprFuncTableFind(table, "mod"), nullptr);
	EXPECT_EQ(exprFuncTableFind(table, "MOD"), exprFuncTableFind(table, "mod")) << "names match without case";
	EXPECT_EQ(exprFuncTableFind(table, "TestGetEntArrayVar"), nullptr);
	exprFuncTableAddTag(table, "gameutil");
	exprFuncTableAddTag(table, "entity");
	EXPECT_EQ(exprFuncTableFind(table, "TestGetEntArrayVar"), &entArray);
	EXPECT_EQ(exprFuncTableGetFlags(table), (uint32_t)EXPRFUNC_PARTITION);
	EXPECT_STREQ(exprFuncTableGetPartitionTag(table), "gameutil") << "the first tag that brought the flag";
	EXPECT_EQ(exprFuncTableFind(nullptr, "TestGetEntArrayVar"), &entArray) << "no table: every function";

	static ExprFuncDesc cased = makeDesc("TestBuildCase", "buildScripting", nullptr, 0);
	exprRegisterFunction(&cased, 1, 0);
	ExprFuncTable *build = exprFuncTableCreate("FuncTestBuild");
	exprFuncTableAddTag(build, "buildscripting");
	EXPECT_EQ(exprFuncTableFind(build, "testbuildcase"), &cased);

	static ExprFuncDesc counted = makeDesc("TestArgc", "util", nullptr, 0);
	counted.args[1].type = 2;
	counted.args[2].type = 4;
	counted.args[4].type = 2; // after the ending slot
	counted.ExprCodeName = "S32_S32_S32_S32";
	exprRegisterFunction(&counted, 1, 0);
	EXPECT_EQ(counted.argc, 3);
	{
		HkAssertRecorder rec;
		static ExprFuncDesc twin = makeDesc("testargc", "util", nullptr, 0);
		exprRegisterFunction(&twin, 1, 0);
		EXPECT_EQ(rec.contains("Duplicate function entry found for function testargc"), 1);
	}
}

TEST(ExpressionFunc, TagStatsListTagsAndTheirFunctions)
{
	hearthkitDoAutoRuns();
	exprLibraryFunctionsRegister();
	static ExprFuncDesc needsPartition = makeDesc("TestStatsPartition", "gameutil", nullptr, EXPRFUNC_PARTITION);
	exprRegisterFunction(&needsPartition, 1, 0);
	printfSetHook(capturePrint);
	gPrinted.clear();
	printExprTagStats();
	printfSetHook(nullptr);
	EXPECT_EQ(gPrinted.rfind("Tag: util\nSelfPtr: not allowed, not using\nPartition: not allowed, not using\n", 0), 0u)
		<< gPrinted.substr(0, 200);
	EXPECT_NE(gPrinted.find("      mod\n"), std::string::npos);
	EXPECT_NE(gPrinted.find("Tag: gameutil\nSelfPtr: not allowed, not using\nPartition: allowed, using\n"),
		std::string::npos);
	EXPECT_NE(gPrinted.find("  P   TestStatsPartition\n"), std::string::npos);
	EXPECT_NE(gPrinted.find("Tag: AuditRule\n"), std::string::npos) << "the last tag";
}

TEST(ExpressionFunc, ContextWithTheEmptyTable)
{
	hearthkitDoAutoRuns();
	exprLibraryFunctionsRegister();
	ExprContext *cx = exprContextCreateWithEmptyTable(0);
	ExprFuncTable *empty = exprFuncTableGetByName("Empty");
	ASSERT_NE(empty, nullptr);
	EXPECT_EQ(exprContextGetFuncTable(cx), empty);
	EXPECT_EQ(exprFuncTableFind(empty, "mod"), nullptr) << "no functions";
	ExprContext *other = exprContextCreateWithEmptyTable(0);
	EXPECT_EQ(exprContextGetFuncTable(other), empty) << "one table for all";
	exprContextDestroy(other);
	exprContextDestroy(cx);
	EXPECT_EQ(exprContextGetDefault(), exprContextGetDefault());
	EXPECT_STREQ(exprContextGetInput(exprContextGetDefault()), "No Input Given");
}

TEST(ExpressionFunc, ChecksumFollowsTheDescription)
{
	hearthkitDoAutoRuns();
	EXPECT_EQ(exprFuncGetCRCByName("NoSuchFunctionAnywhere"), 0u);
	static ExprFuncDesc d = makeDesc("TestCrc", "util", nullptr, 0);
	exprRegisterFunction(&d, 1, 0);
	uint32_t first = exprFuncGetCRCByName("TestCrc");
	EXPECT_NE(first, 0u);
	d.comment = "a new comment";
	EXPECT_EQ(exprFuncGetCRCByName("testcrc"), first) << "comments do not count";
	d.tags[1] = "UIGen";
	EXPECT_NE(exprFuncGetCRCByName("TestCrc"), first) << "tags do";
}

} // namespace
