// The generated command wrappers and registration, run through the command
// parser in a program whose global type is neither CLIENT nor GAMESERVER.
#include "hk_test.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "MultiVal.h"
#include "autorun.h"
#include "cmdautogen.h"
#include "cmdautogen_test_unit.h"
#include "cmdparse.h"
#include "cmdread.h"
#include "earray.h"
#include "estring.h"
#include "hk_asserthook.h"
#include "structdefines.h"
#include "textparser.h"
#include "textparserwrite.h"

#include "autogen/cmdautogen_test_unit_h_ast.h"

// Runs command texts and hand-made calls through the generated wrappers, then compares what the
// wrapped functions left in gCag, the output text and the context's return value with the expected
// ones. Most tests build a CmdRun, which registers the commands on first use, clears gCag and
// parses one text against gGlobalCmdList; the wrapped function fills gCag and the test reads it
// back. gCag and the gCagReturn globals are shared, so a run's results must be checked before the
// next run starts. Tests that look up a record before any CmdRun call startUp themselves.
static void startUp()
{
	static bool done;
	if (!done) {
		// Set before the auto runs, so a startUp reached from inside them would return instead of
		// starting them again.
		done = true;
		DO_AUTO_RUNS();
	}
}

// One command text through the parser with its own context.
struct CmdRun {
	// The function under test records the address of this very object, which the tests compare
	// with gCag.context; parsing with a copy would break those checks.
	CmdContext ctx;
	char *out = nullptr;
	int ok = 0;
	// The address 1 marks "use the run's own out" and is compared, not dereferenced. That leaves
	// nullptr free to mean a run with no output string at all.
	CmdRun(const char *text, int howCalled = 0, uint32_t flags = 0, char **output = (char **)1)
	{
		startUp();
		// Makes calls count this run alone, so a value of 1 afterwards proves exactly one call.
		cagReset();
		// Must come before the fields below are set. It also zeroes return_val, so a null pointer
		// found there later means no struct pointer was handed back.
		memset(&ctx, 0, sizeof(ctx));
		ctx.output_msg = output == (char **)1 ? &out : output;
		// One above the level 9 that the records carry in this program.
		ctx.access_level = 10;
		ctx.eHowCalled = howCalled;
		ctx.flags = flags;
		ok = cmdRead(&gGlobalCmdList, text, &ctx);
	}
	// Frees the run's own string; a test that passed its own output still owns that and destroys
	// it itself.
	~CmdRun() { estrDestroy(&out); }
	// Building a std::string from a null pointer is undefined, so a run that wrote nothing gives
	// an empty text.
	std::string text() const { return out ? out : ""; }
};

TEST(CmdAutoGen, ArgumentsArriveInTheirParameterTypes)
{
	{
		CmdRun r("cagInt 7");
		EXPECT_TRUE(r.ok);
		EXPECT_EQ(gCag.calls, 1);
		EXPECT_EQ(gCag.ints[0], 7);
	}
	// One-byte parameters get the low byte; a bool is a valid bool.
	struct {
		// 256 is 0x100, so its low byte is 0; 257 is 0x101 and gives 1. The bool follows the same
		// byte: 256 arrives as 0 although the whole number is not zero, and 3 arrives as 1.
		const char *text;
		int64_t got;
	} cases[] = {
		{"cagByte 1", 1}, {"cagByte 256", 0}, {"cagByte 257", 1}, {"cagBool 1", 1}, {"cagBool 256", 0},
		{"cagBool 3", 1}, {"cagBool 0", 0}, {"cagInt64Arg -9000000000", -9000000000LL},
		{"cagInt64Arg 9223372036854775807", INT64_MAX},
	};
	for (auto &c : cases) {
		CmdRun r(c.text);
		EXPECT_TRUE(r.ok) << c.text;
		EXPECT_EQ(gCag.calls, 1) << c.text;
		EXPECT_EQ(gCag.ints[0], c.got) << c.text;
	}
	{
		CmdRun r("cagFloats 0.1 0.1");
		// 0.1f widened to double differs from 0.1, so the two checks tell a value narrowed to
		// float from one kept in full.
		EXPECT_EQ(gCag.floats[0], (double)0.1f);
		EXPECT_EQ(gCag.floats[1], 0.1);
	}
	{
		CmdRun r("cagTexts first the rest of it");
		// The function stores the pointers it was given, not copies, so they are read while r is
		// still alive.
		EXPECT_STREQ(gCag.texts[0], "first");
		EXPECT_STREQ(gCag.texts[1], "the rest of it");
	}
	{
		CmdRun r("cagFive 1 2 3 4 5");
		// One number checks five positions: 1 to 5 in order give 12345, while swapping the first
		// two would give 21345.
		EXPECT_EQ(gCag.ints[0] * 10000 + gCag.ints[1] * 1000 + gCag.ints[2] * 100 + gCag.ints[3] * 10 + gCag.ints[4],
			12345);
	}
}

TEST(CmdAutoGen, VectorsAndMatricesArriveAsTheirFloatBlocks)
{
	struct {
		const char *text;
		int count;
	} cases[] = {
		{"cagVec3 1 2 3", 3},
		{"cagVec4 1 2 3 4", 4},
		{"cagQuat 1 2 3 4", 4},
		{"cagMat4 1 2 3 4 5 6 7 8 9 10 11 12", 12},
	};
	for (auto &c : cases) {
		CmdRun r(c.text);
		ASSERT_TRUE(r.ok) << c.text;
		ASSERT_TRUE(gCag.vec) << c.text;
		float sum = 0;
		for (int i = 0; i < c.count; i++)
			sum += gCag.vec[i];
		// The words are 1 to n, so the sum is n(n+1)/2: for cagMat4 12 * 13 / 2 = 78. These small
		// whole numbers are exact in a float.
		EXPECT_EQ(sum, c.count * (c.count + 1) / 2) << c.text;
	}
}

TEST(CmdAutoGen, StructArgumentFromItsTextAndAsAPreparedValue)
{
	startUp();
	CagStruct *s = (CagStruct *)StructCreate(parse_CagStruct);
	s->Count = 42;
	strcpy(s->Title, "zed");
	char *text = NULL;
	estrPrintf(&text, "cagStructArg ");
	// Appends the escaped struct after the command name; the 9 that follows shows that the parser
	// finds the end of the struct and goes on to the next argument.
	ASSERT_TRUE(ParserWriteTextEscaped(&text, parse_CagStruct, s, 0, 0, 0, 0, 0));
	estrConcatf(&text, " 9");
	{
		CmdRun r(text);
		ASSERT_TRUE(r.ok) << text;
		// Checked for null and not followed: the struct the parser read is gone by now, so its
		// contents are checked through the copies the function took.
		ASSERT_TRUE(gCag.st);
		EXPECT_EQ(gCag.ints[1], 42);
		EXPECT_STREQ(gCag.texts[0], "zed");
		EXPECT_EQ(gCag.ints[0], 9);
		// cagStructArg stores a strdup of the title, so this test has to free it, and before the
		// next cagReset drops the pointer.
		free((void *)gCag.texts[0]);
	}
	estrDestroy(&text);

	Cmd *cmd = cmdListFindCmd(&gGlobalCmdList, "cagStructArg");
	ASSERT_TRUE(cmd);
	EXPECT_EQ(cmd->data[0].type, MULTI_NP_POINTER);
	EXPECT_EQ(cmd->data[0].flags, CMDAF_FUNCTION_ARG | CMDAF_TEXTPARSER);
	// For a struct argument ptr holds the parse table, where a bound variable's record holds the
	// variable's address.
	EXPECT_EQ(cmd->data[0].ptr, (void *)parse_CagStruct);
	MultiVal *vals[2] = {MultiValCreate(), MultiValCreate()};
	MultiValSetPointer(vals[0], s);
	MultiValSetInt(vals[1], 3);
	MultiVal **list = NULL;
	eaPush(&list, vals[0]);
	eaPush(&list, vals[1]);
	CmdContext ctx;
	memset(&ctx, 0, sizeof(ctx));
	ctx.access_level = 10;
	cagReset();
	EXPECT_TRUE(cmdCallWithMultiVals(cmd, &ctx, list));
	// A prepared pointer goes through as it is, without a copy. The struct stays the test's own
	// and is destroyed at the end.
	EXPECT_EQ(gCag.st, s);
	EXPECT_EQ(gCag.ints[1], 42);
	EXPECT_EQ(gCag.ints[0], 3);
	free((void *)gCag.texts[0]);
	// Frees the array; the two values it pointed to are destroyed one by one after it.
	eaDestroy(&list);
	MultiValDestroy(vals[0]);
	MultiValDestroy(vals[1]);
	StructDestroy(parse_CagStruct, s);
}

TEST(CmdAutoGen, ContextAndRecordGoWhereTheDeclarationPutsThem)
{
	{
		CmdRun r("cagContextFirst 5 five");
		// The function writes this text itself; that the wrapper filled the places correctly is
		// shown by the context address and the values below.
		EXPECT_STREQ(gCag.order, "context,a,b");
		EXPECT_EQ(gCag.context, &r.ctx);
		EXPECT_EQ(gCag.ints[0], 5);
		EXPECT_STREQ(gCag.texts[0], "five");
	}
	{
		CmdRun r("cagContextLast 6");
		EXPECT_STREQ(gCag.order, "a,context");
		EXPECT_EQ(gCag.context, &r.ctx);
		EXPECT_EQ(gCag.ints[0], 6);
	}
	{
		CmdRun r("cagExec some.txt");
		EXPECT_STREQ(gCag.order, "cmd,context,file");
		// The record is found under cagExec, the name given by ACMD_NAME, though the function is
		// called cagExecLike.
		EXPECT_EQ(gCag.cmd, cmdListFindCmd(&gGlobalCmdList, "cagExec"));
		EXPECT_EQ(gCag.context, &r.ctx);
		EXPECT_STREQ(gCag.texts[0], "some.txt");
	}
}

TEST(CmdAutoGen, ResultsReplaceTheOutputAndFillTheReturnValue)
{
	struct {
		const char *text;
		const char *out;
		uint32_t kind;
		int64_t i;
		double f;
	} cases[] = {
		{"cagResultInt -1", "-1", MULTI_INT, -1, 0},
		{"cagResultUInt 4294967295", "4294967295", MULTI_INT, 4294967295LL, 0},
		{"cagResultFlag 7", "1", MULTI_INT, 1, 0},
		{"cagResultFlag 0", "0", MULTI_INT, 0, 0},
		{"cagResultFloat 0.5", "0.500000", MULTI_FLOAT, 0, 0.5},
	};
	for (auto &c : cases) {
		char *out = NULL;
		// Old text in the output shows that a plain result replaces it; had it been appended, the
		// first case would read "old text-1".
		estrCopy2(&out, "old text");
		CmdRun r(c.text, 0, 0, &out);
		EXPECT_TRUE(r.ok) << c.text;
		EXPECT_STREQ(out, c.out) << c.text;
		EXPECT_EQ(MULTI_KIND(r.ctx.return_val.type), c.kind) << c.text;
		// The kind says which member of the return value to read. 4294967295 stays positive
		// because intval has 64 bits, and 0.5 is exact in a float, so plain equality will do.
		if (c.kind == MULTI_INT)
			EXPECT_EQ(r.ctx.return_val.intval, c.i) << c.text;
		else
			EXPECT_EQ(r.ctx.return_val.floatval, c.f) << c.text;
		estrDestroy(&out);
	}
}

TEST(CmdAutoGen, StringResultIsCopiedAndItsPointerReturned)
{
	static const char abc[] = "abc";
	gCagReturnText = abc;
	char *out = NULL;
	estrCopy2(&out, "before");
	{
		CmdRun r("cagResultText", 0, 0, &out);
		EXPECT_STREQ(out, "abc");
		EXPECT_NE((const char *)out, abc);
		// The return value carries the function's own pointer, while the output holds separate
		// bytes with the same text.
		EXPECT_EQ(r.ctx.return_val.str, abc);
		EXPECT_EQ(MULTI_KIND(r.ctx.return_val.type), MULTI_STRING);
	}
	{
		CmdRun r("cagResultText", 0, 0, &out);
		EXPECT_STREQ(out, "abc"); // replaced, not appended
	}
	// A null text is a valid result: the output becomes empty and the returned pointer is null.
	gCagReturnText = NULL;
	{
		CmdRun r("cagResultText", 0, 0, &out);
		EXPECT_STREQ(out, "");
		EXPECT_EQ(r.ctx.return_val.str, nullptr);
	}
	{
		CmdRun r("cagResultText", 0, 0, nullptr); // no output at all
		EXPECT_EQ(gCag.calls, 1);
	}
	estrDestroy(&out);
}

TEST(CmdAutoGen, StructResultByPointerAsXmlRpcOrAsTextDestroyedUnlessKept)
{
	startUp();
	// Three ways out for a struct. By pointer, the output keeps "pre:" and the struct goes to
	// return_val; as XML-RPC or escaped text it is appended to "pre:" and return_val stays null.
	// The written struct is then destroyed, unless the record carries the keep flag.
	struct {
		const char *cmd;
		int how;
		uint32_t flags;
		const char *prefix; // of the text appended to "pre:"
		bool byPointer;
		int destroyed;
	} cases[] = {
		{"cagResultStruct", 0, CMD_CONTEXT_FLAG_STRUCT_BY_POINTER, "pre:", true, 0},
		{"cagResultStruct", CMD_CONTEXT_HOWCALLED_XMLRPC, 0,
			"pre:\r\n<struct>\r\n<member>\r\n<name>Count</name>\r\n<value><i4>5</i4></value>\r\n</member>\r\n"
			"<member>\r\n<name>Title</name>\r\n<value><string><![CDATA[x]]></string></value>\r\n</member>\r\n"
			"</struct>\r\n",
			false, 1},
		{"cagResultStruct", CMD_CONTEXT_HOWCALLED_TILDE_WINDOW, 0, "pre:<&", false, 1},
		{"cagResultKeptStruct", CMD_CONTEXT_HOWCALLED_XMLRPC, 0, "pre:\r\n<struct>", false, 0},
		{"cagResultKeptStruct", 0, 0, "pre:<&", false, 0},
	};
	for (auto &c : cases) {
		// Made anew for each case, since the wrapper may have destroyed the one before.
		CagStruct *s = (CagStruct *)StructCreate(parse_CagStruct);
		s->Count = 5;
		strcpy(s->Title, "x");
		gCagReturnStruct = s;
		// The StructDestroy at the end of a case runs the same counting fixup, so the count has to
		// start from 0 each time.
		gCagDestroyed = 0;
		char *out = NULL;
		estrCopy2(&out, "pre:");
		{
			CmdRun r(c.cmd, c.how, c.flags, &out);
			EXPECT_TRUE(r.ok) << c.cmd;
			EXPECT_EQ(std::string(out).compare(0, strlen(c.prefix), c.prefix), 0) << c.cmd << " " << out;
			// This row's prefix is the whole reply, so it must match to the end; the kept struct's
			// row gives just the start.
			if (c.how == CMD_CONTEXT_HOWCALLED_XMLRPC && !strcmp(c.cmd, "cagResultStruct")) {
				EXPECT_STREQ(out, c.prefix);
			}
			if (!strcmp(c.prefix, "pre:<&")) {
				EXPECT_NE(strstr(out, "&>"), nullptr) << out;
			}
			EXPECT_EQ(r.ctx.return_val.ptr, c.byPointer ? (void *)s : nullptr) << c.cmd;
			EXPECT_EQ(gCagDestroyed, c.destroyed) << c.cmd << " how " << c.how;
		}
		// A struct the wrapper destroyed must not be destroyed again; one returned by pointer or
		// kept still belongs to the test.
		if (!c.destroyed)
			StructDestroy(parse_CagStruct, s);
		estrDestroy(&out);
	}
	// A null struct empties the output and leaves the return value alone.
	gCagReturnStruct = NULL;
	char *out = NULL;
	estrCopy2(&out, "pre:");
	{
		CmdRun r("cagResultStruct", 0, 0, &out);
		EXPECT_STREQ(out, "");
		EXPECT_EQ(r.ctx.return_val.ptr, nullptr);
	}
	estrDestroy(&out);
}

TEST(CmdAutoGen, BadArgumentsNeverReachTheFunction)
{
	startUp();
	// A wrapper called on arguments the parser refused reports and returns.
	Cmd *cmd = cmdListFindCmd(&gGlobalCmdList, "cagInt");
	ASSERT_TRUE(cmd);
	CmdContext ctx;
	memset(&ctx, 0, sizeof(ctx));
	// The value is present but good_args is 0 after the memset, so a wrapper that skipped the
	// check would put 12345 into gCag.
	MultiValSetInt(&ctx.args[0], 12345);
	cagReset();
	{
		HkAssertRecorder rec;
		// Calls the wrapper directly, going round cmdRead, to give it a context the parser has not
		// approved.
		cmd->handler(cmd, &ctx);
		ASSERT_EQ(rec.countKind(HK_RAISED_ASSERT), 1);
		EXPECT_STREQ(rec.last().expr, "cmd_context->good_args");
		EXPECT_STREQ(rec.last().msg,
			"ReadArgs called on invalid args! Check for good_args, or don't use ALLOWBADARGS flag!");
		// The assertion names the generated source that holds the wrapper, not the unit that
		// declares the command.
		EXPECT_NE(strstr(rec.last().file, "cagtest_autorun.cpp"), nullptr) << rec.last().file;
		EXPECT_GT(rec.last().line, 0);
	}
	EXPECT_EQ(gCag.calls, 0);
	// Without arguments the wrapper does not look at good_args.
	Cmd *plain = cmdListFindCmd(&gGlobalCmdList, "cagPlain");
	ASSERT_TRUE(plain);
	{
		HkAssertRecorder rec;
		plain->handler(plain, &ctx);
		EXPECT_EQ(rec.count(), 0);
	}
	EXPECT_STREQ(gCag.order, "plain");
	// A wrong word count runs the alternate handler, the right one the function.
	{
		CmdRun r("cagNarrow");
		// The run counts as failed even though the alternate handler was called.
		EXPECT_FALSE(r.ok);
		EXPECT_STREQ(gCag.order, "alternate");
	}
	{
		CmdRun r("cagNarrow needle");
		EXPECT_TRUE(r.ok);
		EXPECT_STREQ(gCag.order, "narrowed");
		EXPECT_STREQ(gCag.texts[0], "needle");
	}
	// A kind no record holds is the "Invalid argument type!" assertion.
	Cmd odd = *cmd;
	// Changes a copy, so the registered record keeps its type for the other tests.
	odd.data[0].type = MULTI_INTARRAY;
	int dest = 77;
	{
		HkAssertRecorder rec;
		cmdAutoGenReadArg(&odd, &ctx, 0, &dest, 4); // the slow path reports
		ASSERT_EQ(rec.countKind(HK_RAISED_ASSERT), 1);
		// lastKind is needed here because a break is recorded as well as the assertion.
		EXPECT_STREQ(rec.lastKind(HK_RAISED_ASSERT).expr, "0");
		EXPECT_STREQ(rec.lastKind(HK_RAISED_ASSERT).msg, "Invalid argument type!");
		EXPECT_EQ(rec.countKind(HK_RAISED_BREAK), 1);
	}
	// The refused type must leave the destination untouched, so 77 is still there.
	EXPECT_EQ(dest, 77);
}

TEST(CmdAutoGen, AliasesShareTheRecordAndItsHandler)
{
	startUp();
	Cmd *a = cmdListFindCmd(&gGlobalCmdList, "cagAliased");
	Cmd *b = cmdListFindCmd(&gGlobalCmdList, "cagLongAlias");
	Cmd *c = cmdListFindCmd(&gGlobalCmdList, "cagA");
	ASSERT_TRUE(a && b && c);
	// Neighbouring addresses also show that the lookup returns the registered records themselves
	// and not copies.
	EXPECT_EQ(a + 1, b); // registered as one array
	EXPECT_EQ(a + 2, c);
	EXPECT_EQ(a->handler, b->handler);
	EXPECT_EQ(a->handler, c->handler);
	EXPECT_EQ(a->line, c->line);
	EXPECT_STREQ(a->filename, c->filename);
	EXPECT_EQ(c->num_args, 1);
	CmdRun r("cagA 11");
	EXPECT_TRUE(r.ok);
	EXPECT_EQ(gCag.ints[0], 11);
}

TEST(CmdAutoGen, ArgumentModifiersFillTheirSlots)
{
	startUp();
	Cmd *cmd = cmdListFindCmd(&gGlobalCmdList, "cagModifiers");
	ASSERT_TRUE(cmd);
	EXPECT_EQ(cmd->data[0].flags, CMDAF_FUNCTION_ARG | CMDAF_SECRET);
	EXPECT_EQ(cmd->data[1].flags, CMDAF_FUNCTION_ARG | CMDAF_HAS_DEFAULT);
	EXPECT_EQ(cmd->data[1].autocomplete_type, 0);
	// The default 3 is stored as a number in the pointer-sized autocomplete_data;
	// autocomplete_type 0 keeps it apart from a real completion source.
	EXPECT_EQ(cmd->data[1].autocomplete_data, (void *)3);
	EXPECT_EQ(cmd->data[2].flags, CMDAF_FUNCTION_ARG | CMDAF_ENUM_NAMES);
	EXPECT_EQ(cmd->data[3].autocomplete_type, CMDAUTOCOMPLETE_ENUM);
	EXPECT_EQ(cmd->data[3].autocomplete_data, (void *)FindNamedStaticDefine("CagFlags"));
	// After step 4 the enum's names are accepted for eFlags.
	EXPECT_EQ(cmd->data[2].max_or_define, (intptr_t)FindNamedStaticDefine("CagFlags"));
	// CAG_GREEN is turned into 2 for the int parameter. CAG_BLUE goes to a text parameter, where
	// the enum just supplies completions.
	CmdRun r("cagModifiers pw 1 CAG_GREEN CAG_BLUE");
	EXPECT_TRUE(r.ok) << r.text();
	EXPECT_EQ(gCag.ints[1], CAG_GREEN);
}

TEST(CmdAutoGen, RecordsCountTheirArgumentsAndKeepTheirStaticFields)
{
	startUp();
	struct {
		const char *name;
		// args counts parameters and tokens counts words: a Mat4 is one argument of 12 words.
		// Context and Cmd parameters take no word, so cagExec counts 1 although its function has
		// three parameters.
		int args, tokens, ret;
	} cases[] = {
		{"cagPlain", 0, 0, 0}, {"cagFive", 5, 5, 0}, {"cagMat4", 1, 12, 0}, {"cagVec3", 1, 3, 0},
		{"cagContextFirst", 2, 2, 0}, {"cagExec", 1, 1, 0}, {"cagResultInt", 1, 1, MULTI_INT},
		{"cagResultFloat", 1, 1, MULTI_FLOAT}, {"cagResultText", 0, 0, MULTI_STRING},
		{"cagResultStruct", 0, 0, MULTI_NP_POINTER},
	};
	for (auto &c : cases) {
		Cmd *cmd = cmdListFindCmd(&gGlobalCmdList, c.name);
		ASSERT_TRUE(cmd) << c.name;
		EXPECT_EQ(cmd->num_args, c.args) << c.name;
		EXPECT_EQ(cmd->num_tokens, c.tokens) << c.name;
		EXPECT_EQ(cmd->return_data.type, c.ret) << c.name;
		EXPECT_STREQ(cmd->library, "cagTest") << c.name;
		EXPECT_STREQ(cmd->filename, "cmdautogen_test_unit.cpp") << c.name;
		EXPECT_EQ(cmd->access_level, 9) << c.name;
	}
	EXPECT_EQ(cmdListFindCmd(&gGlobalCmdList, "cagResultStruct")->return_data.ptr, (void *)parse_CagStruct);
	EXPECT_EQ(cmdListFindCmd(&gGlobalCmdList, "cagResultKeptStruct")->flags, CMDF_KEEP_RETURNED_STRUCT);
}

TEST(CmdAutoGen, BindersStoreAddressAndSize)
{
	startUp();
	struct {
		const char *name;
		void *addr;
		// Arrays give their full size in bytes. The estring has no fixed size and is marked -1.
		int size, kind;
	} cases[] = {
		{"cagInt64Var", &cagInt64, 8, MULTI_INT}, {"cagFloatVar", &cagFloat, 4, MULTI_FLOAT},
		{"cagDoubleVar", &cagDouble, 8, MULTI_FLOAT}, {"cagText64Var", cagText64, 64, MULTI_STRING},
		{"cagText100Var", cagText100, 100, MULTI_STRING}, {"cagText128Var", cagText128, 128, MULTI_STRING},
		{"cagText260Var", cagText260, 260, MULTI_STRING}, {"cagText1024Var", cagText1024, 1024, MULTI_STRING},
		{"cagEStringVar", &cagEString, -1, MULTI_STRING},
	};
	for (auto &c : cases) {
		Cmd *cmd = cmdListFindCmd(&gGlobalCmdList, c.name);
		ASSERT_TRUE(cmd) << c.name;
		EXPECT_EQ(cmd->data[0].ptr, c.addr) << c.name;
		EXPECT_EQ(cmd->data[0].data_size, c.size) << c.name;
		EXPECT_EQ(cmd->data[0].type, c.kind) << c.name;
	}
	{
		// Above 4294967295, so a store of just four bytes would lose the upper part.
		CmdRun r("cagInt64Var 9000000001");
		EXPECT_TRUE(r.ok);
		EXPECT_EQ(cagInt64, 9000000001LL);
	}
	{
		CmdRun r("cagDoubleVar 0.25");
		EXPECT_EQ(cagDouble, 0.25);
	}
	{
		// This variable is bound as a sentence, so the blanks need no quotes.
		CmdRun r("cagText260Var a whole sentence");
		EXPECT_STREQ(cagText260, "a whole sentence");
	}
	{
		CmdRun r("cagEStringVar grown");
		EXPECT_STREQ(cagEString, "grown");
	}
}

TEST(CmdAutoGen, RegistrationConditionsOutsideClientAndGameServer)
{
	startUp();
	EXPECT_FALSE(cmdListFindCmd(&gGlobalCmdList, "cagClientOnly"));
	EXPECT_FALSE(cmdListFindCmd(&gEarlyCmdList, "cagGameServerOnly"));
	EXPECT_FALSE(cmdListFindCmd(&gEarlyCmdList, "cagGameServerSetting"));
	EXPECT_FALSE(cmdListFindCmd(&gGlobalCmdList, "cagGameServerBased"));
	Cmd *lvl = cmdListFindCmd(&gGlobalCmdList, "cagClientLevel");
	ASSERT_TRUE(lvl);
	// The client level of 0 applies in a CLIENT; here the record keeps the usual 9.
	EXPECT_EQ(lvl->access_level, 9);
	EXPECT_EQ(lvl->default_access_level, 9);
	// Server types in the order given.
	Cmd *set = cmdListFindCmd(&gGlobalCmdList, "cagServerSetting");
	ASSERT_TRUE(set);
	// Has to stop the test on a wrong size, since the next lines index both entries.
	ASSERT_EQ(ea32Size(&set->server_types), 2);
	EXPECT_EQ(set->server_types[0], 65);
	EXPECT_EQ(set->server_types[1], 50);
}
