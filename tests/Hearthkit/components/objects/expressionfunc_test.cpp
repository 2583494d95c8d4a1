// Start-up step 2 registers the library's expression-function array; tags,
// tables and lookups by table; the descriptor checksum.
#include <vector>

#include "hk_asserthook.h"
#include "hk_printcapture.h"
#include "hk_test.h"

#include "ExpressionLibFuncs.h"
#include "MultiVal.h"
#include "earray.h"
#include "estring.h"
#include "autorun.h"
#include "expressioncontext.h"
#include "expressionfunc.h"
#include "timing.h"

// Checks how expression functions are registered, found by name or through tables of tags,
// checksummed and called by signature. The registry belongs to the process and keeps pointers to
// the descriptors, so those made here are static and have names of their own. The registry tests
// begin with hearthkitDoAutoRuns, and the first of them must run before any other start-up because
// it expects a count of zero. The last test goes around the registry: call builds a bare
// descriptor and passes it straight to exprCallFuncByCode.
extern "C" void hearthkitDoAutoRuns(void);
extern "C" ExprFuncDesc *hearthkitExprFuncArray(int *count);

namespace {

TEST(ExpressionFunc, StepTwoRegistersTheLibrarysArray)
{
	EXPECT_EQ(exprFunctionArrayRegistrations(), 0) << "no start-up ran yet in this program";
	hearthkitDoAutoRuns();
	EXPECT_EQ(exprFunctionArrayRegistrations(), 1);
	int count = 0;
	ExprFuncDesc *descs = hearthkitExprFuncArray(&count);
	EXPECT_EQ(exprFunctionDescriptorCount(), count) << "the generated array of the marked functions";
	EXPECT_GT(count, 70);
	for (int i = 0; i < count; i++) {
		// Comparing addresses shows that the registry refers to the array's own elements and not
		// to copies.
		EXPECT_EQ(exprFuncFindByName(descs[i].funcName), &descs[i]) << descs[i].funcName;
		// A positive number means that the signature name was matched to a known code.
		EXPECT_GT(descs[i].ExprCodeEnum, 0) << descs[i].funcName << " " << descs[i].ExprCodeName;
		EXPECT_NE(exprFuncGetCRCByName(descs[i].funcName), 0u) << descs[i].funcName;
	}
	ExprFuncDesc *lerp = exprFuncFindByName("lerpbetween");
	ASSERT_NE(lerp, nullptr);
	// The first part of the name is the return type and the other five are arguments, which gives
	// the argc of 5 below.
	EXPECT_STREQ(lerp->ExprCodeName, "F32_F32_F32_F32_F32_F32");
	EXPECT_EQ(lerp->argc, 5);
	EXPECT_EQ(lerp->returnType.type, 4u);
	EXPECT_STREQ(lerp->tags[0], "util");
	ExprFuncDesc *fromString = exprFuncFindByName("PointFromString");
	ASSERT_NE(fromString, nullptr);
	EXPECT_STREQ(fromString->ExprCodeName, "FRETV_EXPRCX_LMAT4O_STR_ERRSTR") << "the outputs are not arguments";
	// Of the parts after FRETV, the context, the output matrix and the error text are not counted,
	// which leaves the one STR. The output matrix becomes the return type.
	EXPECT_EQ(fromString->argc, 1);
	EXPECT_EQ(fromString->returnType.type, (uint32_t)EXPR_LOC_MATRIX_TYPE);
	hearthkitAutoRunStep2(); // a step runs once
	EXPECT_EQ(exprFunctionArrayRegistrations(), 1);
	exprLibraryFunctionsRegister(); // the same descriptors again change nothing
	EXPECT_EQ(exprFuncFindByName("mod"), exprFuncFindByName("MOD"));
}

// Builds a descriptor for a function with one argument. Everything not set here is zero:
// args[1].type ends the argument list, and argc and ExprCodeEnum are left for registration to fill
// in. Only pointers to the texts are stored, so callers pass literals.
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
	// This table is made before entArray is registered, because its flags must still be zero while
	// no function under the tag has any.
	ExprFuncTable *early = exprFuncTableCreate("FuncTestEarly");
	exprFuncTableAddTag(early, "entity");
	EXPECT_EQ(exprFuncTableGetFlags(early), 0u) << "no function under the tag needed a partition yet";
	exprRegisterFunction(&entArray, 1, 0);
	// makeDesc left argc at zero; registration counted the one typed slot.
	EXPECT_EQ(entArray.argc, 1);
	EXPECT_EQ(entArray.ExprCodeEnum, EXPRCODE_S32_STR);
	EXPECT_TRUE(exprTagUsesPartition("ENTITY"));
	EXPECT_FALSE(exprTagUsesSelfPtr("entity"));

	ExprFuncTable *table = exprFuncTableCreate("FuncTestUtil");
	exprFuncTableAddTag(table, "util");
	EXPECT_NE(exprFuncTableFind(table, "mod"), nullptr);
	EXPECT_EQ(exprFuncTableFind(table, "MOD"), exprFuncTableFind(table, "mod")) << "names match without case";
	// The function is registered, but util is not among its tags, so this table cannot see it
	// until gameutil is added.
	EXPECT_EQ(exprFuncTableFind(table, "TestGetEntArrayVar"), nullptr);
	exprFuncTableAddTag(table, "gameutil");
	exprFuncTableAddTag(table, "entity");
	EXPECT_EQ(exprFuncTableFind(table, "TestGetEntArrayVar"), &entArray);
	EXPECT_EQ(exprFuncTableGetFlags(table), (uint32_t)EXPRFUNC_PARTITION);
	// entArray carries both tags and the flag, so either could be named; gameutil was added before
	// entity.
	EXPECT_STREQ(exprFuncTableGetPartitionTag(table), "gameutil") << "the first tag that brought the flag";
	EXPECT_EQ(exprFuncTableFind(nullptr, "TestGetEntArrayVar"), &entArray) << "no table: every function";

	static ExprFuncDesc cased = makeDesc("TestBuildCase", "buildScripting", nullptr, 0);
	exprRegisterFunction(&cased, 1, 0);
	ExprFuncTable *build = exprFuncTableCreate("FuncTestBuild");
	exprFuncTableAddTag(build, "buildscripting");
	EXPECT_EQ(exprFuncTableFind(build, "testbuildcase"), &cased);

	static ExprFuncDesc counted = makeDesc("TestArgc", "util", nullptr, 0);
	// Types are set in slots 0, 1, 2 and 4. Slot 3 stays zero and ends the count, so argc is 3.
	// The slots must be filled before registration, which is when they are counted.
	counted.args[1].type = 2;
	counted.args[2].type = 4;
	counted.args[4].type = 2; // after the ending slot
	counted.ExprCodeName = "S32_S32_S32_S32";
	exprRegisterFunction(&counted, 1, 0);
	EXPECT_EQ(counted.argc, 3);
	{
		HkAssertRecorder rec;
		// Differs from TestArgc only in case, which is enough to count as a duplicate.
		static ExprFuncDesc twin = makeDesc("testargc", "util", nullptr, 0);
		exprRegisterFunction(&twin, 1, 0);
		EXPECT_EQ(rec.contains("Duplicate function entry found for function testargc"), 1);
	}
}

TEST(ExpressionFunc, TagStatsListTagsAndTheirFunctions)
{
	hearthkitDoAutoRuns();
	exprLibraryFunctionsRegister();
	// Gives the gameutil tag a function with the partition flag, so that its entry in the listing
	// has to read "allowed, using".
	static ExprFuncDesc needsPartition = makeDesc("TestStatsPartition", "gameutil", nullptr, EXPRFUNC_PARTITION);
	exprRegisterFunction(&needsPartition, 1, 0);
	// Printed text goes to gPrinted while the hook is set. The buffer is cleared first to drop
	// earlier output, and the hook is removed straight after the listing so that later output is
	// not captured.
	printfSetHook(capturePrint);
	gPrinted.clear();
	printExprTagStats();
	printfSetHook(nullptr);
	// Searching backwards from position 0 can match only at the very start, so this also checks
	// that util is the first tag listed.
	EXPECT_EQ(gPrinted.rfind("Tag: util\nSelfPtr: not allowed, not using\nPartition: not allowed, not using\n", 0), 0u)
		<< gPrinted.substr(0, 200);
	EXPECT_NE(gPrinted.find("      mod\n"), std::string::npos);
	EXPECT_NE(gPrinted.find("Tag: gameutil\nSelfPtr: not allowed, not using\nPartition: allowed, using\n"),
		std::string::npos);
	// The P fills a column that is blank in the line for mod above.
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
	// Both calls return the same shared context, so the test does not destroy it.
	EXPECT_EQ(exprContextGetDefault(), exprContextGetDefault());
	EXPECT_STREQ(exprContextGetInput(exprContextGetDefault()), "No Input Given");
}

TEST(ExpressionFunc, ChecksumFollowsTheDescription)
{
	hearthkitDoAutoRuns();
	// Zero stands for an unknown function, which is why registered ones are checked to be
	// non-zero.
	EXPECT_EQ(exprFuncGetCRCByName("NoSuchFunctionAnywhere"), 0u);
	static ExprFuncDesc d = makeDesc("TestCrc", "util", nullptr, 0);
	exprRegisterFunction(&d, 1, 0);
	// The checksum follows the descriptor as it is at the time of the call. Changing a tag after
	// registration therefore changes the next result.
	uint32_t first = exprFuncGetCRCByName("TestCrc");
	EXPECT_NE(first, 0u);
	d.comment = "a new comment";
	EXPECT_EQ(exprFuncGetCRCByName("testcrc"), first) << "comments do not count";
	d.tags[1] = "UIGen";
	EXPECT_NE(exprFuncGetCRCByName("TestCrc"), first) << "tags do";
}

// ---- The call by signature ----------------------------------------------------------------

const char *nullText(const char *) { return nullptr; }
float half(float v) { return v / 2; }
// The text storeOrFail puts in its output; null makes it leave the output untouched.
const char *gStored;
// The first character of text picks the outcome: x fails with a message, c asks for a
// continuation, and the rest finish. The text must not be null.
int storeOrFail(ExprContext *, const char **out, const char *text, char **error)
{
	if (text[0] == 'x') {
		estrPrintf(error, "no %s", text);
		return ExprFuncReturnError;
	}
	if (gStored)
		*out = gStored;
	return text[0] == 'c' ? ExprFuncReturnContinuation : ExprFuncReturnFinished;
}
// Passes on only when n arrives as 7. A number lost on the way would end as Finished, and the test
// expects an error.
int storeOrFailWithNumber(ExprContext *cx, const char **out, const char *text, int32_t n, char **error)
{
	return n == 7 ? storeOrFail(cx, out, text, error) : ExprFuncReturnFinished;
}
void leaveMatrix(float *, float, float, float) {}
void noAnswer(const char *) {}
int32_t countEntities(void ***array) { return eaSize(array); }

struct Called {
	MultiVal answer = {};
	int status = -1;
};

// Runs one function through the dispatcher with only the code name and number filled in. The
// values are copied into a static vector so that the argument pointers stay good after the return.
// The next call replaces them and clears errorText, so an answer should be checked before that. At
// most EXPR_MAX_ARGS values fit.
Called call(const char *code, void *function, std::vector<MultiVal> values, ExprContext *cx, char **errorText)
{
	ExprFuncDesc desc = {};
	desc.ExprCodeName = code;
	desc.ExprCodeEnum = exprCodeFromName(code);
	MultiVal *args[EXPR_MAX_ARGS] = {};
	static std::vector<MultiVal> kept;
	kept = values;
	for (size_t i = 0; i < kept.size(); i++)
		args[i] = &kept[i];
	Called c;
	estrClear(errorText);
	c.status = exprCallFuncByCode(args, &c.answer, cx, errorText, &desc, function);
	return c;
}

// The value borrows s and does not copy it, so s must outlive it.
MultiVal text(const char *s)
{
	MultiVal v = {};
	v.type = MULTI_STRING;
	v.str = s;
	return v;
}

TEST(ExpressionFunc, CallsBySignaturePackTheirAnswers)
{
	ExprContext *cx = exprContextCreate(0);
	char *errorText = nullptr;
	Called c = call("STR_STR", (void *)nullText, {text("a")}, cx, &errorText);
	EXPECT_EQ(c.answer.type, (MultiValType)MULTI_STRING);
	EXPECT_STREQ(c.answer.str, "") << "a null text is the empty text";
	MultiVal three = {};
	MultiValSetInt(&three, 3);
	c = call("F32_F32", (void *)half, {three}, cx, &errorText);
	EXPECT_EQ(c.answer.type, (MultiValType)MULTI_FLOAT);
	// The argument is converted to 3.0 before the call; integer division would have given 1.
	EXPECT_DOUBLE_EQ(c.answer.floatval, 1.5) << "an INT argument of a float parameter";

	// On an error the answer is of the invalid type and its text is the error message. An output
	// left untouched comes back as the empty text, and a continuation still delivers its output.
	const struct {
		const char *arg, *stored;
		int status;
		uint32_t type;
		const char *answer;
	} outs[] = {
		{"xq", nullptr, ExprFuncReturnError, MULTI_INVALID, "no xq"},
		{"a", "kept", ExprFuncReturnFinished, MULTI_STRING, "kept"},
		{"a", nullptr, ExprFuncReturnFinished, MULTI_STRING, ""},
		{"c", "later", ExprFuncReturnContinuation, MULTI_STRING, "later"},
	};
	for (const auto &o : outs) {
		gStored = o.stored;
		c = call("FRETV_EXPRCX_STROUT_STR_ERRSTR", (void *)storeOrFail, {text(o.arg)}, cx, &errorText);
		EXPECT_EQ(c.status, o.status) << o.arg;
		EXPECT_EQ(c.answer.type, o.type) << o.arg;
		EXPECT_STREQ(c.answer.str, o.answer) << o.arg;
	}
	gStored = nullptr;
	// The same packing for a string output after other arguments.
	MultiVal seven = {};
	MultiValSetInt(&seven, 7);
	c = call("FRETV_EXPRCX_STROUT_STR_S32_ERRSTR", (void *)storeOrFailWithNumber, {text("xz"), seven}, cx, &errorText);
	EXPECT_EQ(c.status, ExprFuncReturnError);
	EXPECT_STREQ(c.answer.str, "no xz");

	MultiVal one = {};
	MultiValSetFloat(&one, 1.0);
	// leaveMatrix writes nothing, so the identity checked below has to be set up by the dispatcher
	// before the call.
	c = call("VOID_LMAT4O_F32_F32_F32", (void *)leaveMatrix, {one, one, one}, cx, &errorText);
	ASSERT_EQ(c.answer.type, (MultiValType)EXPR_LOC_MATRIX_TYPE);
	const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
	for (int i = 0; i < 12; i++)
		EXPECT_EQ(c.answer.vec[i], identity[i]) << "an untouched output matrix is the identity";
	c = call("VOID_STR", (void *)noAnswer, {text("a")}, cx, &errorText);
	EXPECT_EQ(c.answer.type, 0u) << "no answer to push";

	// The first array lent by this context takes slot 0, which is the slot checked below. The
	// element pushed is just some non-null pointer; countEntities counts it and does not release
	// the array, so the dispatcher must.
	void ***array = exprContextGetFreeEntArray(cx);
	eaPush(array, (void *)cx);
	MultiVal ent = {};
	ent.type = MULTI_NP_ENTITYARRAY;
	ent.ptr = array;
	c = call("S32_ENTAI", (void *)countEntities, {ent}, cx, &errorText);
	EXPECT_EQ(c.answer.intval, 1);
	EXPECT_FALSE(cx->entArrayInUse[0]) << "an input array goes back to the context";

	{
		HkAssertRecorder rec;
		ExprFuncDesc desc = {};
		desc.ExprCodeName = "NOT_A_SIGNATURE";
		// No case handles 99, so the null argument list is never read, and the descriptor's name
		// is used for the message.
		desc.ExprCodeEnum = 99;
		MultiVal answer = {};
		EXPECT_EQ(exprCallFuncByCode(nullptr, &answer, cx, &errorText, &desc, (void *)noAnswer), 0);
		EXPECT_EQ(rec.contains("Unhandled exprCode case NOT_A_SIGNATURE"), 1);
	}
	estrDestroy(&errorText);
	exprContextDestroy(cx);
}

} // namespace
