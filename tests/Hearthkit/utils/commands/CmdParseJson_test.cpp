// JSON-RPC front end: answers per version and id form, every error row,
// parameter checks and conversions per slot kind, named parameters,
// unwrapping, packing, defaults, categories, results of every kind,
// logging without secrets, and a bounded random-input run.
#include <windows.h>

#include "hk_test.h"

#include "hk_asserthook.h"
#include "hk_startup.h"
#include "CmdParseJson.h"
#include "VeldaneRPCLogging.h"
#include "cmdparse.h"
#include "cmdparse_h_enums.h"
#include "cmdread.h"
#include "cmdslowreturn.h"
#include "earray.h"
#include "estring.h"
#include "json.h"
#include "logging.h"
#include "tokenstore.h"
#include "parsetableinfo.h"
#include "quickprintf.h"
#include "rand.h"
#include "textparser.h"
#include "textparsercallbacks_string.h"
#include "textparserjson.h"

#include <math.h>
#include <stddef.h>
#include <string.h>

#include <string>
#include <vector>

// Sends literal JSON-RPC requests through cmdParseJsonRPC and compares whole answer texts. The
// fixture, built once by fx(), registers one command per behaviour in the global list. rpc() runs
// a request with a caller's level and flags, and call(), ok() and err() build the usual requests
// and expected answers around it. Handlers leave what they received in shared globals, so a test
// resets or samples those before a call and reads them afterwards. Tests that change a shared
// switch, slot size or result value put it back, because later tests use the same records.
extern int giCurAutoRunStep;

namespace {

// Struct behind parse_JrPack, whose offsets and sizes come from here. The table has a fourth data
// row, Cnt, which is a redundant name for count, so packing arguments sees three real columns.
struct Pack {
	char *name;
	int count;
	float ratio;
};

// clang-format off
ParseTable parse_JrPack[] = {
	{ "JrPack", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Pack), 0, NULL, 0, NULL },
	{ "{",      TOK_START, 0, 0, NULL, 0, NULL },
	{ "Name",   TOK_STRING_X | TOK_INDIRECT, offsetof(Pack, name), 0, NULL, 0, NULL },
	{ "Count",  TOK_INT_X, offsetof(Pack, count), 0, NULL, 0, NULL },
	{ "Ratio",  TOK_F32_X, offsetof(Pack, ratio), 0, NULL, 0, NULL },
	{ "Cnt",    TOK_INT_X | TOK_REDUNDANTNAME, offsetof(Pack, count), 0, NULL, 0, NULL },
	{ "}",      TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// One integer column of each width the struct reader takes.
struct Widths {
	uint8_t u8;
	int16_t i16;
	int i32;
	int64_t i64;
};
// Row names matter to the tests: requests use them as member names and the reader quotes them in
// its errors. Each row's integer type must match the width of its field in Widths, since the range
// checks follow the row.
ParseTable parse_JrWidths[] = {
	{ "JrWidths", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Widths), 0, NULL, 0, NULL },
	{ "{",        TOK_START, 0, 0, NULL, 0, NULL },
	{ "u8",       TOK_U8_X, offsetof(Widths, u8), 0, NULL, 0, NULL },
	{ "i16",      TOK_INT16_X, offsetof(Widths, i16), 0, NULL, 0, NULL },
	{ "i32",      TOK_INT_X, offsetof(Widths, i32), 0, NULL, 0, NULL },
	{ "i64",      TOK_INT64_X, offsetof(Widths, i64), 0, NULL, 0, NULL },
	{ "}",        TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

Cmd makeCmd(const char *name, int access = 0, uint32_t flags = CMDF_JSONRPC)
{
	Cmd c;
	// Zeroing gives the fixture its defaults: empty slots end the argument list, and a return type
	// left at 0 makes the answer's result null.
	memset(&c, 0, sizeof(c));
	c.name = name;
	c.access_level = access;
	c.flags = flags;
	return c;
}

void setArg(Cmd &c, int slot, const char *name, int type, uint32_t flags = CMDAF_FUNCTION_ARG, void *ptr = nullptr)
{
	c.data[slot].name = name;
	c.data[slot].type = type;
	// Pointer slots get CMDAF_TEXTPARSER whatever the caller passes, so a struct argument set up
	// here cannot lack the flag that registration checks for.
	c.data[slot].flags = type == MULTI_NP_POINTER ? flags | CMDAF_TEXTPARSER : flags;
	c.data[slot].ptr = ptr;
}

// What the last handler saw.
std::string gSeen;
// gCalls counts handler runs. gAboveLevel counts runs where the command's level was higher than
// the caller's, which must not happen. gSeenLevel is the level the last handler was given.
int gCalls, gAboveLevel, gSeenLevel;

// Turns the converted arguments into one comparable line, with a letter for each slot kind. An
// integer, a float, a string and a struct give, for example, I12 F2.5 S[x] P{...}. It walks
// cmd->num_args, so omitted parameters show up with the defaults they were given.
std::string describeArgs(Cmd *cmd, CmdContext *context)
{
	std::string s;
	char buf[512];
	for (int i = 0; i < cmd->num_args; i++) {
		const MultiVal &v = context->args[i];
		if (i)
			s += ' ';
		switch (cmd->data[i].type) {
		case MULTI_INT: quick_sprintf(buf, sizeof(buf), "I%I64d", v.intval); break;
		case MULTI_FLOAT: quick_sprintf(buf, sizeof(buf), "F%g", v.floatval); break;
		// Null and empty strings print differently. Expectations that contain S[] therefore also
		// prove that an omitted string reaches the handler as empty text, not as a null pointer.
		case MULTI_STRING: quick_sprintf(buf, sizeof(buf), "S[%s]", v.str ? v.str : "(null)"); break;
		case MULTI_NP_POINTER: {
			// ParserWriteJSON allocates this string on demand, so it starts null and is destroyed
			// here. A null struct pointer skips the write and prints Pnull.
			char *json = nullptr;
			if (v.ptr)
				ParserWriteJSON(&json, (ParseTable *)cmd->data[i].ptr, v.ptr, PARSERJSON_COMPACT, 0, 0, 0, 0);
			quick_sprintf(buf, sizeof(buf), "P%s", json ? json : "null");
			estrDestroy(&json);
			break;
		}
		default: quick_sprintf(buf, sizeof(buf), "?"); break;
		}
		s += buf;
	}
	return s;
}

void recordHandler(Cmd *cmd, CmdContext *context)
{
	gCalls++;
	gSeenLevel = context->access_level;
	// The parser should have refused such a call already. Counting it here lets the random run
	// notice a handler that was reached without enough access.
	if (cmd->access_level > context->access_level)
		gAboveLevel++;
	gSeen = describeArgs(cmd, context);
}

void retIntHandler(Cmd *cmd, CmdContext *context)
{
	recordHandler(cmd, context);
	// 2^60 + 1 cannot be held exactly by a double, which is exact for all integers only up to
	// 2^53. A detour through floating point would lose the final 1.
	context->return_val.intval = ((int64_t)1 << 60) + 1;
}

// A variable, so that the non-finite test can feed infinities and NaN through the same command.
double gFloatResult = 3.25;
void retFloatHandler(Cmd *cmd, CmdContext *context)
{
	recordHandler(cmd, context);
	context->return_val.floatval = gFloatResult;
}

Widths gWidths; // what the last widths call got
void widthsHandler(Cmd *cmd, CmdContext *context)
{
	recordHandler(cmd, context);
	// Copies the struct while the handler is running, so the test can read the stored integers
	// later without depending on how long the argument lives.
	gWidths = *(const Widths *)context->args[0].ptr;
}

void retStringHandler(Cmd *cmd, CmdContext *context)
{
	recordHandler(cmd, context);
	// A string result travels in output_msg, not in return_val. The quotes and the newline are
	// there because the answer has to escape them.
	estrCopy2(context->output_msg, "he said \"hi\"\n");
}

int gLiveStructs;
float gStructRatio = 0.5f;
std::vector<std::string> gLogLines;
int captureLog(int category, const char *line)
{
	gLogLines.push_back(std::to_string(category) + " " + line);
	return 1;
}
void retStructHandler(Cmd *cmd, CmdContext *context)
{
	recordHandler(cmd, context);
	Pack *p = (Pack *)StructCreate(parse_JrPack);
	p->count = 7;
	p->ratio = gStructRatio;
	int err = 1;
	// Index 2 is the Name row: row 0 holds the table information and row 1 the opening brace. The
	// quote inside the text tests escaping in struct results.
	TokenStoreSetString(parse_JrPack, 2, p, 0, "r\"q", NULL, NULL, &err, NULL);
	// The struct is handed over through return_val, and the handler does not destroy it.
	context->return_val.ptr = p;
	gLiveStructs++;
}

void faultHandler(Cmd *cmd, CmdContext *context)
{
	recordHandler(cmd, context);
	// A fault replaces the normal result: the answer carries code 17 and the formatted message
	// "bad 5".
	cmdParse_ReturnRPCFault(context, 17, "bad %d", 5);
}

// Holds one command record per behaviour under test. The global list refers to these records by
// address, so they must neither move nor be destroyed while the list is in use.
struct Fixture {
	// Commands with a struct argument have access level 1, because registering a level 0 command
	// with one in the global list raises an error. notAllowed has no flags at all, so it lacks
	// CMDF_JSONRPC.
	Cmd noArgs = makeCmd("noArgs"), notAllowed = makeCmd("notAllowed", 0, 0), high = makeCmd("highCmd", 9),
		intArg = makeCmd("intArg"), allKinds = makeCmd("allKinds", 1), defaults = makeCmd("withDefaults", 1),
		retInt = makeCmd("retInt"), retFloat = makeCmd("retFloat"), retString = makeCmd("retString"),
		retStruct = makeCmd("retStruct"), retVec = makeCmd("retVec"), faulty = makeCmd("faulty"),
		unwrap = makeCmd("unwrap", 0, CMDF_JSONRPC | CMDF_JSONRPC_UNWRAP_SINGLE_OBJECT),
		packed = makeCmd("packed", 1, CMDF_JSONRPC | CMDF_JSONRPC_PACK_ARGS_INTO_STRUCT),
		badPack = makeCmd("badPack", 0, CMDF_JSONRPC | CMDF_JSONRPC_PACK_ARGS_INTO_STRUCT),
		categorized = makeCmd("categorized"), vecArg = makeCmd("vecArg"), banned = makeCmd("bannedJson"),
		secret = makeCmd("secretCmd", 0, CMDF_JSONRPC | CMDF_LOG_REMOTE_CALLS), structArg = makeCmd("structArg", 1),
		widths = makeCmd("widths", 1);
	// The array and text parser set-up comes first, then the argument slots, then registration,
	// because the argument counts are taken from the slots as they stand when a record is
	// registered.
	Fixture()
	{
		Earray_InitSystem();
		giCurAutoRunStep = 7;
		TextParserInitValueClasses();
		ParserSetTableInfo(parse_JrPack, sizeof(Pack), "JrPack", NULL, __FILE__);
		ParserSetTableInfo(parse_JrWidths, sizeof(Widths), "JrWidths", NULL, __FILE__);
		ParserJSONInitHooks();
		logSetOutputFunc(captureLog); // no log files
		setArg(intArg, 0, "count", MULTI_INT, CMDAF_FUNCTION_ARG | CMDAF_ENUM_NAMES);
		// For a slot that accepts enum names, max_or_define carries the address of the enum table,
		// stored as an integer.
		intArg.data[0].max_or_define = (intptr_t)AccessLevelEnum;
		setArg(allKinds, 0, "i", MULTI_INT);
		setArg(allKinds, 1, "f", MULTI_FLOAT);
		setArg(allKinds, 2, "s", MULTI_STRING);
		setArg(allKinds, 3, "st", MULTI_NP_POINTER, CMDAF_FUNCTION_ARG, parse_JrPack);
		setArg(defaults, 0, "i", MULTI_INT, CMDAF_FUNCTION_ARG | CMDAF_HAS_DEFAULT);
		// An integer default is kept in the pointer field itself, so 42 is the value and not an
		// address. The string default below stores a real pointer to its text.
		defaults.data[0].autocomplete_data = (void *)(intptr_t)42;
		setArg(defaults, 1, "f", MULTI_FLOAT);
		setArg(defaults, 2, "s", MULTI_STRING, CMDAF_FUNCTION_ARG | CMDAF_HAS_DEFAULT);
		defaults.data[2].autocomplete_data = (void *)"dflt";
		setArg(defaults, 3, "s2", MULTI_STRING);
		setArg(defaults, 4, "st", MULTI_NP_POINTER, CMDAF_FUNCTION_ARG, parse_JrPack);
		setArg(unwrap, 0, "a", MULTI_INT);
		setArg(unwrap, 1, "b", MULTI_STRING);
		setArg(packed, 0, "p", MULTI_NP_POINTER, CMDAF_FUNCTION_ARG, parse_JrPack);
		// Two integer slots on a command that asks for packing into a struct: the flag cannot be
		// honoured, which is the case the alert test needs.
		setArg(badPack, 0, "a", MULTI_INT);
		setArg(badPack, 1, "b", MULTI_INT);
		setArg(vecArg, 0, "v", MULTI_VEC3);
		setArg(secret, 0, "user", MULTI_STRING);
		setArg(secret, 1, "password", MULTI_STRING, CMDAF_FUNCTION_ARG | CMDAF_SECRET);
		setArg(structArg, 0, "st", MULTI_NP_POINTER, CMDAF_FUNCTION_ARG, parse_JrPack);
		setArg(widths, 0, "w", MULTI_NP_POINTER, CMDAF_FUNCTION_ARG, parse_JrWidths);
		// The leading and trailing spaces are deliberate: matching has to work on the words
		// "debug" and "admin", not on the raw text.
		categorized.categories = " debug admin ";
		retInt.return_data.type = MULTI_INT;
		retFloat.return_data.type = MULTI_FLOAT;
		retString.return_data.type = MULTI_STRING;
		retStruct.return_data.type = MULTI_NP_POINTER;
		retStruct.return_data.ptr = parse_JrPack;
		retVec.return_data.type = MULTI_VEC3;
		for (Cmd *c : {&noArgs, &notAllowed, &high, &intArg, &allKinds, &defaults, &retVec, &unwrap, &packed, &badPack,
				 &categorized, &vecArg, &banned, &secret, &structArg})
			c->handler = recordHandler;
		retInt.handler = retIntHandler;
		retFloat.handler = retFloatHandler;
		retString.handler = retStringHandler;
		retStruct.handler = retStructHandler;
		faulty.handler = faultHandler;
		widths.handler = widthsHandler;
		// Registration comes last, after handlers, slots, categories and return types are filled
		// in.
		for (Cmd *c : {&noArgs, &notAllowed, &high, &intArg, &allKinds, &defaults, &retInt, &retFloat, &retString,
				 &retStruct, &retVec, &faulty, &unwrap, &packed, &badPack, &categorized, &vecArg, &banned, &secret,
				 &structArg, &widths})
			cmdListRegisterCmd(&gGlobalCmdList, c);
		// The ban works by name on a registered command. Such a call is answered with an internal
		// error, not with "Method not found".
		BanCommand("bannedJson");
	}
};

Fixture &fx()
{
	// A function-local static is built on first use and only once, so the commands are not
	// registered twice, which would be reported as duplicates.
	static Fixture f;
	return f;
}

struct Answer {
	int result;
	std::string text;
};

// A request as the monitoring entry hands it over: remote caller, level, flags.
Answer rpc(const std::string &request, int level = 4, uint32_t callerFlags = 0)
{
	// Makes sure the commands exist before the request runs, whichever test comes first.
	fx();
	char *output = nullptr;
	// The old text shows two things: an answer must replace it entirely, and a request that gets
	// no answer must leave it untouched.
	estrCopy2(&output, "stale");
	CmdContext context;
	memset(&context, 0, sizeof(context));
	context.output_msg = &output;
	context.access_level = level;
	context.flags = CMD_CONTEXT_FLAG_LOG_IF_ACCESSLEVEL;
	context.eHowCalled = CMD_CONTEXT_HOWCALLED_SERVER_MONITORING;
	// These flags belong to the caller and are not read from the request. The tests pass 0x8 here
	// to let a command without CMDF_JSONRPC run, and show that a "flags" member in the request
	// does not have that effect.
	context.slowReturnInfo.iCallerFlags = callerFlags;
	Answer a;
	a.result = cmdParseJsonRPC(request.c_str(), &context);
	a.text = output ? output : "";
	estrDestroy(&output);
	return a;
}

// Builds a request with id 1 and sends it at level 4. Empty params leave the member out
// altogether, which differs from sending [], and extra is inserted just before the closing brace,
// so it must start with a comma.
std::string call(const std::string &method, const std::string &params, const std::string &extra = "")
{
	std::string request = "{\"id\":1,\"method\":\"" + method + "\"";
	if (!params.empty())
		request += ",\"params\":" + params;
	return rpc(request + extra + "}").text;
}

std::string ok(const std::string &result) { return "{\"id\":1,\"error\":null,\"result\":" + result + "}"; }

// The message is inserted as it stands, so expected messages must not contain characters that JSON
// would escape.
std::string err(int code, const std::string &message)
{
	return "{\"id\":1,\"error\":{\"code\":" + std::to_string(code) + ",\"message\":\"" + message + "\"}}";
}

} // namespace

// The answer repeats the version member it recognised: "jsonrpc" for 2.0, "version" for 1.1, and
// none for 1.0 or for a value that is not a string. An unknown version string such as 1.5 is
// refused with -32600. Number ids are cut to an integer, so 1.9 comes back as 1.
TEST(CmdParseJson, AnswerMembersPerVersionAndId)
{
	struct {
		const char *request, *answer;
	} cases[] = {
		{"{\"id\":1,\"method\":\"noArgs\",\"params\":[]}", "{\"id\":1,\"error\":null,\"result\":null}"},
		{"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"noArgs\",\"params\":[]}",
			"{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":null,\"result\":null}"},
		{"{\"method\":\"noArgs\",\"version\":\"1.1\",\"id\":1}",
			"{\"version\":\"1.1\",\"id\":1,\"error\":null,\"result\":null}"},
		{"{\"version\":\"1.0\",\"id\":1,\"method\":\"noArgs\"}", "{\"id\":1,\"error\":null,\"result\":null}"},
		{"{\"jsonrpc\":\"2.0\",\"version\":\"1.1\",\"id\":1,\"method\":\"noArgs\"}",
			"{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":null,\"result\":null}"}, // "jsonrpc" first
		{"{\"jsonrpc\":2,\"id\":1,\"method\":\"noArgs\"}", "{\"id\":1,\"error\":null,\"result\":null}"},
		{"{\"id\":1.9,\"method\":\"noArgs\"}", "{\"id\":1,\"error\":null,\"result\":null}"},
		{"{\"id\":-4294967295,\"method\":\"noArgs\"}", "{\"id\":1,\"error\":null,\"result\":null}"}, // low 32 bits
		{"{\"id\":\"a\\\"b\",\"method\":\"noArgs\"}", "{\"id\":\"a\\\"b\",\"error\":null,\"result\":null}"},
		{"{\"id\":\"\",\"method\":\"noArgs\"}", "{\"id\":\"\",\"error\":null,\"result\":null}"},
		{"{\"ID\":2,\"METHOD\":\"NOARGS\",\"Params\":[],\"JsonRpc\":\"2.0\"}",
			"{\"jsonrpc\":\"2.0\",\"id\":2,\"error\":null,\"result\":null}"},
		{"{\"jsonrpc\":\"1.5\",\"id\":1,\"method\":\"noArgs\"}",
			"{\"id\":1,\"error\":{\"code\":-32600,\"message\":\"Invalid Request (unknown version 1.5)\"}}"},
		{"{\"id\":1}", "{\"id\":1,\"error\":{\"code\":-32600,\"message\":\"Invalid Request (no method)\"}}"},
		{"{\"id\":1,\"method\":7}",
			"{\"id\":1,\"error\":{\"code\":-32600,\"message\":\"Invalid Request (no method)\"}}"},
		{"{\"jsonrpc\":\"2.0\",\"id\":\"x\",\"method\":\"nothing\"}",
			"{\"jsonrpc\":\"2.0\",\"id\":\"x\",\"error\":{\"code\":-32601,\"message\":\"Method not found\"}}"},
	};
	for (auto &c : cases) {
		Answer a = rpc(c.request);
		// The result is 1 whenever an answer was written, including error answers. It does not
		// mean that the command ran.
		EXPECT_EQ(a.result, 1) << c.request;
		EXPECT_EQ(a.text, c.answer) << c.request;
	}

	// Nothing identifies the caller: nothing runs, nothing is written.
	const char *unanswered[] = {"{\"method\":\"noArgs\"}", "{\"id\":null,\"method\":\"noArgs\"}",
		"{\"id\":true,\"method\":\"noArgs\"}", "{\"id\":[1],\"method\":\"noArgs\"}", "[{\"id\":1}]", "not json", ""};
	for (const char *request : unanswered) {
		// The counter is sampled before each request, since the tests share it, and must be the
		// same afterwards.
		int calls = gCalls;
		Answer a = rpc(request);
		EXPECT_EQ(a.result, 0) << request;
		EXPECT_EQ(a.text, "stale") << request;
		EXPECT_EQ(gCalls, calls) << request;
	}
}

TEST(CmdParseJson, AccessAndRefusals)
{
	// above the caller's level: not found, whatever the caller's flags
	EXPECT_EQ(rpc("{\"id\":1,\"method\":\"highCmd\"}", 4, 0x8).text, err(-32601, "Method not found"));
	EXPECT_EQ(rpc("{\"id\":1,\"method\":\"highCmd\"}", 9).text, ok("null"));
	// The handler runs with the caller's level, here equal to the command's own: an equal level is
	// enough.
	EXPECT_EQ(gSeenLevel, 9);
	gbDontCheckAccessLevelForCommands = 1; // remote callers keep their own level
	EXPECT_EQ(rpc("{\"id\":1,\"method\":\"highCmd\"}", 4).text, err(-32601, "Method not found"));
	// The switch is global, so it is cleared before the remaining checks rely on normal access
	// control.
	gbDontCheckAccessLevelForCommands = 0;

	EXPECT_EQ(call("notAllowed", "[]"), err(-32603, "JSON-RPC not allowed"));
	EXPECT_EQ(rpc("{\"id\":1,\"method\":\"notAllowed\"}", 4, 0x8).text, ok("null"));
	// the request itself cannot lift the refusal
	EXPECT_EQ(call("notAllowed", "[]", ",\"flags\":8"), err(-32603, "JSON-RPC not allowed"));
	// The ban and the unsupported return type share code -32603, so the message is what tells
	// these refusals apart.
	EXPECT_EQ(call("bannedJson", "[]"), err(-32603, "Internal error (cmd execution failed)"));
	EXPECT_EQ(call("retVec", "[]"), err(-32603, "Internal error (unsupported return type 7)"));
	EXPECT_EQ(call("faulty", "[]"), err(17, "bad 5"));
	EXPECT_EQ(call("faulty", "[]"), err(17, "bad 5")); // the fault does not outlive its call
	EXPECT_EQ(call("noArgs", "[]"), ok("null"));

	// categories only narrow
	struct {
		const char *restrictions, *method;
		bool runs;
	} cats[] = {
		{"", "categorized", false}, {" , ", "categorized", false}, {"admin", "categorized", true},
		{"ADMIN", "categorized", true}, {"foo, debug", "categorized", true}, {"foo,bar", "categorized", false},
		{"adm", "categorized", false}, // whole words
		{"debug", "noArgs", false},    // a command without categories
	};
	// A restriction string that is present but blank matches no category, so the command is hidden
	// instead of unrestricted. With a list, one matching word is enough: "foo, debug" finds the
	// command through "debug".
	for (auto &c : cats) {
		std::string extra = std::string(",\"CategoryRestrictions\":\"") + c.restrictions + "\"";
		EXPECT_EQ(call(c.method, "[]", extra), c.runs ? ok("null") : err(-32601, "Method not found")) << c.restrictions;
	}
	EXPECT_EQ(call("categorized", "[]", ",\"categoryrestrictions\":5"), ok("null")); // not a string: no restriction
}

// An integer slot of 4 bytes takes what a signed or unsigned 32-bit integer
// holds; a number or decimal text past that is refused, not cut.
TEST(CmdParseJson, IntegersMustFitTheirSlot)
{
	fx();
	// Narrows the slot for this test only. With data_size 0 the same slot takes the full 64-bit
	// range, which the conversion test relies on.
	fx().allKinds.data[0].data_size = 4;
	struct {
		const char *params;
		bool ok;
	} cases[] = {
		{"[4294967295]", true}, {"[-2147483648]", true}, {"[\"4294967295\"]", true}, {"[4294967296]", false},
		{"[-2147483649]", false}, {"[\"4294967297\"]", false}, {"[18446744073709551617]", false},
	};
	for (auto &c : cases) {
		gSeen = "(not run)";
		std::string answer = call("allKinds", c.params);
		if (c.ok)
			EXPECT_EQ(answer, ok("null")) << c.params;
		else {
			// Only the code is compared, because number and text parameters are refused with
			// different messages.
			EXPECT_NE(answer.find("-32602"), std::string::npos) << c.params << " " << answer;
			EXPECT_EQ(gSeen, "(not run)") << c.params;
		}
	}
	// Without this reset the shared command would go on refusing values above 32 bits in later
	// tests.
	fx().allKinds.data[0].data_size = 0;
}

TEST(CmdParseJson, ParameterChecksAndConversions)
{
	fx();
	// In each row exactly one of seen and error is set, and the loop uses seen to decide which
	// outcome to check. Omitted parameters must arrive as 0, empty text or an empty struct, so
	// short parameter lists still show all four slots.
	struct {
		const char *params, *seen, *error; // seen: the handler's view; error: the answer's message
	} cases[] = {
		{"[12, 2.5, \"x\", {}]", "I12 F2.5 S[x] P{\"name\":\"\",\"count\":0,\"ratio\":0}", nullptr},
		{"[\"12\"]", "I12 F0 S[] P{\"name\":\"\",\"count\":0,\"ratio\":0}", nullptr},
		{"[\"12x\"]", "I12 F0 S[] P{\"name\":\"\",\"count\":0,\"ratio\":0}", nullptr},
		{"[\" -12\"]", "I-12 F0 S[] P{\"name\":\"\",\"count\":0,\"ratio\":0}", nullptr},
		{"[\"9223372036854775807\"]", "I9223372036854775807 F0 S[] P{\"name\":\"\",\"count\":0,\"ratio\":0}", nullptr},
		{"[true, \"2.5\"]", "I1 F2.5 S[] P{\"name\":\"\",\"count\":0,\"ratio\":0}", nullptr},
		{"[false, 1, 3.5]", "I0 F1 S[3.500000] P{\"name\":\"\",\"count\":0,\"ratio\":0}", nullptr},
		{"[-3.7, 0, 7]", "I-3 F0 S[7] P{\"name\":\"\",\"count\":0,\"ratio\":0}", nullptr},
		{"[1, 0, null, null]", "I1 F0 S[] P{\"name\":\"\",\"count\":0,\"ratio\":0}", nullptr},
		{"[1, 0, \"\", {\"name\":\"n\",\"COUNT\":3,\"ratio\":0.25}]",
			"I1 F0 S[] P{\"name\":\"n\",\"count\":3,\"ratio\":0.25}", nullptr},
		{"[\"x12\"]", nullptr,
			"Invalid params (Type mismatch for Paramter i... expected INT, got string x12, couldn't conver it to an "
			"int)"},
		{"[\"99999999999999999999\"]", nullptr,
			"Invalid params (Type mismatch for Paramter i... expected INT, got string 99999999999999999999, couldn't "
			"conver it to an int)"},
		// numbers past 64 bits are refused, not wrapped
		{"[9223372036854775807]", "I9223372036854775807 F0 S[] P{\"name\":\"\",\"count\":0,\"ratio\":0}", nullptr},
		{"[-9223372036854775808]", "I-9223372036854775808 F0 S[] P{\"name\":\"\",\"count\":0,\"ratio\":0}", nullptr},
		{"[18446744073709551617]", nullptr, "Invalid params (Parameter i... the number is out of range for an INT)"},
		{"[9223372036854775808]", nullptr, "Invalid params (Parameter i... the number is out of range for an INT)"},
		{"[-9223372036854775809]", nullptr, "Invalid params (Parameter i... the number is out of range for an INT)"},
		{"[1e30]", nullptr, "Invalid params (Parameter i... the number is out of range for an INT)"},
		{"[null]", nullptr, "Invalid params (Type mismatch for paramater i... expected INT, got NULL)"},
		{"[[1]]", nullptr, "Invalid params (Type mismatch for paramater i... expected INT, got Array)"},
		{"[1, \"2.5x\"]", nullptr,
			"Invalid params (Type mismatch for Paramter f... expected FLOAT, got string 2.5x, couldn't conver it to a "
			"float)"},
		{"[1, true]", nullptr, "Invalid params (Type mismatch for paramater f... expected FLOAT, got True)"},
		{"[1, 2, false]", nullptr, "Invalid params (Type mismatch for paramater s... expected STRING, got False)"},
		{"[1, 2, {}]", nullptr, "Invalid params (Type mismatch for paramater s... expected STRING, got Object)"},
		{"[1, 2, \"\", 5]", nullptr, "Invalid params (Type mismatch for paramater st... expected OBJECT, got Number)"},
		{"[1, 2, \"\", {\"count\":\"many\"}]", nullptr, "Invalid params (couldn't create multival arg for st)"},
		{"[1, 2, \"\", {}, 5]", nullptr, "Invalid params (got 5 arguments, only expected 4)"},
		{"\"x\"", nullptr, "Invalid params (params is String, must be either array or object)"},
		{"7", nullptr, "Invalid params (params is Number, must be either array or object)"},
		{"null", nullptr, "Invalid params (params is NULL, must be either array or object)"},
		// named parameters
		{"{\"S\":\"named\",\"i\":5}", "I5 F0 S[named] P{\"name\":\"\",\"count\":0,\"ratio\":0}", nullptr},
		{"{\"0\":3,\"1\":\"4\"}", "I3 F4 S[] P{\"name\":\"\",\"count\":0,\"ratio\":0}", nullptr},
		{"{\"-1\":3}", nullptr, "Invalid params (parameter named -1 is out of range)"},
		{"{\"4\":3}", nullptr, "Invalid params (parameter named 4 is out of range)"},
		{"{\"99999999999\":3}", nullptr, "Invalid params (parameter named 2147483647 is out of range)"},
		{"{\"zz\":3}", nullptr, "Invalid params (parameter zz not found)"},
		{"{\"1x\":3}", nullptr, "Invalid params (parameter 1x not found)"},
		{"{\"i\":3,\"0\":4}", nullptr, "Invalid params (duplicate params named 0)"},
		{"{\"f\":\"abc\"}", nullptr,
			"Invalid params (Type mismatch for Paramter f... expected FLOAT, got string abc, couldn't conver it to a "
			"float)"},
	};
	for (auto &c : cases) {
		// Marks the handler as not run. A refused request must leave this text in place, which
		// proves that parameters are checked before the command is called.
		gSeen = "(not run)";
		std::string answer = call("allKinds", c.params);
		if (c.seen) {
			EXPECT_EQ(answer, ok("null")) << c.params;
			EXPECT_EQ(gSeen, c.seen) << c.params;
		} else {
			// Texts are read from the front: "12x" gives 12, but "x12" has no leading number and
			// is refused. For named parameters, a fully numeric name is a slot index, so "0" after
			// "i" is a duplicate, while "1x" is looked up as a name. An index too big for an int
			// is reported as 2147483647.
			EXPECT_EQ(answer, err(-32602, c.error)) << c.params;
			EXPECT_EQ(gSeen, "(not run)") << c.params;
		}
	}

	// enum keys where the decimal reading fails
	EXPECT_EQ(call("intArg", "[\"ACCESS_GM\"]"), ok("null"));
	EXPECT_EQ(gSeen, "I4");
	EXPECT_EQ(call("intArg", "[\"access_debug\"]"), ok("null"));
	EXPECT_EQ(gSeen, "I9");
	// The decimal reading comes first, so "7" stays 7 without a search for an enum key.
	EXPECT_EQ(call("intArg", "[\"7\"]"), ok("null"));
	EXPECT_EQ(gSeen, "I7");
	EXPECT_EQ(call("intArg", "[\"x12\"]"),
		err(-32602,
			"Invalid params (Type mismatch for Paramter count... expected INT, got string x12, couldn't conver it to "
			"an "
			"int)"));
	// A vector slot fails both when a value is given and when it is omitted, but at different
	// steps, so the messages differ.
	EXPECT_EQ(call("vecArg", "[[1,2,3]]"), err(-32602, "Invalid params (arg v has type 7, unsupported for JSONRPC)"));
	EXPECT_EQ(call("vecArg", ""), err(-32602, "Invalid params (unable to make default multival arg for v)"));
}

// Integer fields of a struct parameter: a number the column cannot hold
// refuses the parameter (invalid params) and never reaches the store's
// truncation check; a fraction is cut toward zero, as for integer slots.
TEST(CmdParseJson, StructIntegerFieldsOutOfRange)
{
	fx();
	// Indexed by field number, like members and got below. These three arrays and the enum must
	// keep the same order.
	const char *generic[] = {"Could not convert value for field: u8", "Could not convert value for field: i16",
		"Could not convert value for field: i32", "Could not convert value for field: i64"};
	enum { U8, I16, I32, I64 };
	const char *members[] = {"u8", "i16", "i32", "i64"};
	struct {
		int field;
		const char *value;
		bool ok;
		int64_t stored;
		const char *readerError; // null: the generic text of the field
	} cases[] = {
		// clang-format off
		{U8, "0", true, 0, nullptr},
		{U8, "255", true, 255, nullptr},
		{U8, "256", false, 0, "Could not convert value (256) to U8 for field: u8"},
		{U8, "-1", false, 0, "Could not convert value (-1) to U8 for field: u8"},
		{U8, "18446744073709551617", false, 0, nullptr}, // 2^64 + 1: the integer side wraps to 1
		{U8, "1e300", false, 0, nullptr},
		{U8, "2.9", true, 2, nullptr},
		{I16, "32767", true, 32767, nullptr},
		{I16, "-32768", true, -32768, nullptr},
		{I16, "32768", false, 0, "Could not convert value (32768) to Int16 for field: i16"},
		{I16, "-32769", false, 0, "Could not convert value (-32769) to Int16 for field: i16"},
		{I16, "-1e300", false, 0, nullptr},
		{I32, "2147483647", true, 2147483647, nullptr},
		{I32, "-2147483648", true, INT32_MIN, nullptr},
		{I32, "4294967295", true, -1, nullptr}, // the unsigned 32-bit values, as the store takes them
		{I32, "3.5e9", true, (int32_t)3500000000u, nullptr},
		{I32, "-7.9", true, -7, nullptr},
		{I32, "4294967296", false, 0, nullptr},
		{I32, "-2147483649", false, 0, nullptr},
		{I32, "2.5e10", false, 0, nullptr},
		{I32, "99999999999999999999", false, 0, nullptr},
		{I32, "\"0x10\"", true, 16, nullptr}, // texts keep their own rule
		{I64, "9223372036854775807", true, INT64_MAX, nullptr},
		{I64, "-9223372036854775808", true, INT64_MIN, nullptr},
		{I64, "1.5e18", true, 1500000000000000000ll, nullptr},
		{I64, "9223372036854775808", false, 0, nullptr},
		{I64, "-9223372036854775809", false, 0, nullptr},
		{I64, "18446744073709551616", false, 0, nullptr}, // 2^64: wraps to 0
		{I64, "9.3e18", false, 0, nullptr},
		{I64, "-9.3e18", false, 0, nullptr},
		{I64, "1e19", false, 0, nullptr},
		{I64, "-1e300", false, 0, nullptr},
		{I64, "0e999", false, 0, nullptr}, // NaN
		// clang-format on
	};
	for (auto &c : cases) {
		std::string object = std::string("{\"") + members[c.field] + "\":" + c.value + "}";
		SCOPED_TRACE(object);
		// A new recorder for each value ties an unexpected assertion to the object that caused it.
		HkAssertRecorder rec;
		gSeen = "(not run)";
		// Clears the last stored values, so a number left by an earlier row cannot satisfy the
		// comparison.
		gWidths = Widths{};
		std::string answer = call("widths", "[" + object + "]");
		char *error = nullptr;
		// Reads the same object directly, because the RPC answer only says that the argument could
		// not be created. The precise reason is available from the reader alone.
		Widths *read = (Widths *)ParserReadJSON(object.c_str(), parse_JrWidths, &error);
		if (c.ok) {
			EXPECT_EQ(answer, ok("null"));
			int64_t got[] = {gWidths.u8, gWidths.i16, gWidths.i32, gWidths.i64};
			// A 4-byte column also takes the unsigned 32-bit values and keeps their bits.
			// 4294967295 is therefore read back as -1, and 3.5e9 as 3500000000 - 4294967296 =
			// -794967296.
			EXPECT_EQ(got[c.field], c.stored);
			EXPECT_NE(read, nullptr);
		} else {
			EXPECT_EQ(answer, err(-32602, "Invalid params (couldn't create multival arg for w)"));
			EXPECT_EQ(gSeen, "(not run)");
			EXPECT_EQ(read, nullptr);
			EXPECT_STREQ(error, c.readerError ? c.readerError : generic[c.field]);
		}
		// The struct and the error text belong to this test, and both are freed in every round.
		// The struct is null when the read failed.
		if (read)
			StructDestroy(parse_JrWidths, read);
		estrDestroy(&error);
		EXPECT_EQ(rec.count(), 0) << (rec.count() ? rec.last().text : "");
	}
}

// JSON has no infinity or NaN: such a result, or such a struct field, is null.
TEST(CmdParseJson, NonFiniteResultsAreNull)
{
	fx();
	for (double v : {(double)INFINITY, -(double)INFINITY, (double)NAN}) {
		SCOPED_TRACE(v);
		gFloatResult = v;
		EXPECT_EQ(call("retFloat", "[]"), ok("null"));
		// Converting to float keeps infinity and NaN as they are, so the struct field gets the
		// same kind of value as the plain result.
		gStructRatio = (float)v;
		std::string answer = call("retStruct", "[]");
		EXPECT_EQ(answer, ok("{\"name\":\"r\\\"q\",\"count\":7,\"ratio\":null}"));
		// Parsing the answer again shows that it is valid JSON and that ratio is a real null, not
		// text that merely looks like one.
		JsonItem *parsed = jsonParse(answer.c_str());
		ASSERT_TRUE(parsed);
		const JsonItem *ratio = jsonGetObjectItem(jsonGetObjectItem(parsed, "result"), "ratio");
		ASSERT_TRUE(ratio);
		EXPECT_EQ(JSON_KIND(ratio), JSON_NULL);
		jsonDelete(parsed);

		// a later answer goes through the same writer
		std::string delivered;
		CmdSlowReturnInfo info;
		memset(&info, 0, sizeof(info));
		// The lambda captures nothing, so it converts to a plain function pointer. The string to
		// fill therefore has to travel through the user pointer.
		info.slowReturnCallback = [](uint32_t, int, int, uint32_t, const char *text, void *user) {
			*(std::string *)user = text;
		};
		info.slowReturnUserData = &delivered;
		// There is no request text to read at this point, so the id of the answer comes from this
		// record.
		info.iJsonRpcID = 1;
		cmdJsonRPCSlowReturn(nullptr, 0, nullptr, nullptr, 0, 0, 1, (float)v, &info);
		EXPECT_EQ(delivered, ok("null"));
	}
	// Both values go back to the finite ones that the later result test expects.
	gFloatResult = 3.25;
	gStructRatio = 0.5f;
}

TEST(CmdParseJson, DefaultsUnwrapAndPacking)
{
	HkAssertRecorder rec;
	// With no params member at all, the slots flagged CMDAF_HAS_DEFAULT receive 42 and "dflt". The
	// others fall back to 0, empty text and an empty struct.
	EXPECT_EQ(call("withDefaults", ""), ok("null"));
	EXPECT_EQ(gSeen, "I42 F0 S[dflt] S[] P{\"name\":\"\",\"count\":0,\"ratio\":0}");
	EXPECT_EQ(call("withDefaults", "{\"s2\":\"given\"}"), ok("null"));
	EXPECT_EQ(gSeen, "I42 F0 S[dflt] S[given] P{\"name\":\"\",\"count\":0,\"ratio\":0}");

	// A single object inside the array is treated as named parameters, so member order does not
	// matter and "3" is still converted to 3. With a second element, as in the next call, there is
	// no unwrapping and the object is taken as parameter a.
	EXPECT_EQ(call("unwrap", "[{\"b\":\"x\",\"a\":\"3\"}]"), ok("null"));
	EXPECT_EQ(gSeen, "I3 S[x]");
	EXPECT_EQ(call("unwrap", "[{\"b\":\"x\"}, 1]"),
		err(-32602, "Invalid params (Type mismatch for paramater a... expected INT, got Object)"));
	// without the flag the object is the first positional parameter
	EXPECT_EQ(call("allKinds", "[{\"i\":1}]"),
		err(-32602, "Invalid params (Type mismatch for paramater i... expected INT, got Object)"));

	// Array values fill the struct's columns in table order: name, count, ratio. A fourth value
	// has no column, because the redundant Cnt row does not count. Objects fill the columns by
	// name, and missing columns keep their zero values.
	struct {
		const char *params, *seen, *error;
	} packs[] = {
		{"[\"nm\", 3, 2.5]", "P{\"name\":\"nm\",\"count\":3,\"ratio\":2.500000}", nullptr}, // struct-text digits
		{"[\"nm\"]", "P{\"name\":\"nm\",\"count\":0,\"ratio\":0}", nullptr},
		{"[]", "P{\"name\":\"\",\"count\":0,\"ratio\":0}", nullptr},
		{"{\"count\":4}", "P{\"name\":\"\",\"count\":4,\"ratio\":0}", nullptr},
		{"[{\"ratio\":1.5}]", "P{\"name\":\"\",\"count\":0,\"ratio\":1.500000}", nullptr},
		{"", "P{\"name\":\"\",\"count\":0,\"ratio\":0}", nullptr},
		{"[\"a\", 1, 2, 3]", nullptr,
			"4 args in the array of args that we want to pack into a struct, but struct type JrPack only has 3 real "
			"args"},
		{"[\"a\", \"many\"]", nullptr, "Invalid params (couldn't create multival arg for p)"},
	};
	for (auto &c : packs) {
		gSeen = "(not run)";
		std::string answer = call("packed", c.params);
		EXPECT_EQ(answer, c.seen ? ok("null") : err(-32602, c.error)) << c.params;
		EXPECT_EQ(gSeen, c.seen ? c.seen : "(not run)") << c.params;
	}
	// Must come before the badPack call, which raises an assertion on purpose. Even a refused pack
	// must not assert.
	EXPECT_EQ(rec.asserts(), 0);

	// a packing command without a single struct slot: an alert, then unpacked
	EXPECT_EQ(call("badPack", "[1, 2]"), ok("null"));
	// The command still runs after the alert, with the two numbers converted as ordinary
	// positional parameters.
	EXPECT_EQ(gSeen, "I1 I2");
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().msg,
		"Cmd badPack has CMDF_JSONRPC_PACK_ARGS_INTO_STRUCT, but it does not have just a single "
		"struct arg");
}

TEST(CmdParseJson, ResultsOfEveryKind)
{
	EXPECT_EQ(call("retInt", "[]"), ok("1152921504606846977")); // exact beyond 2^53
	EXPECT_EQ(call("retFloat", "[]"), ok("3.250000"));
	EXPECT_EQ(call("retString", "[]"), ok("\"he said \\\"hi\\\"\\n\""));

	int live = gLiveStructs;
	std::string answer = rpc("{\"id\":\"__FOO__\",\"method\":\"retStruct\"}").text;
	EXPECT_EQ(answer, "{\"id\":\"__FOO__\",\"error\":null,\"result\":{\"name\":\"r\\\"q\",\"count\":7,\"ratio\":0.5}}");
	// The answer is parsed again to confirm that the id comes back as ordinary text and the struct
	// is a nested object, not a quoted string.
	JsonItem *parsed = jsonParse(answer.c_str());
	ASSERT_TRUE(parsed);
	EXPECT_STREQ(jsonGetObjectItem(parsed, "id")->valueString, "__FOO__");
	EXPECT_EQ(JSON_KIND(jsonGetObjectItem(parsed, "result")), JSON_OBJECT);
	jsonDelete(parsed);
	(void)live;
}

TEST(CmdParseJson, LoggingLeavesSecretsOut)
{
	// Records are kept for the whole process, so those left by earlier calls are dropped before
	// counting.
	RPCLoggingClearRecords();
	EXPECT_EQ(call("noArgs", "[]"), ok("null"));
	// With LogAllJsonRPC off, a command without CMDF_LOG_REMOTE_CALLS leaves no record.
	EXPECT_EQ(RPCLoggingRecordCount(), 0);
	EXPECT_EQ(rpc("{\"id\":\"s1\",\"method\":\"secretCmd\",\"params\":[\"bob\",\"hunter2\"]}").text,
		"{\"id\":\"s1\",\"error\":null,\"result\":null}");
	// One record for the request and one for the response. The password's name and type are
	// logged, but its value is replaced by "(secure)".
	ASSERT_EQ(RPCLoggingRecordCount(), 2);
	EXPECT_STREQ(RPCLoggingRecord(0),
		"RequestReceived: secretCmd from  id s1 type 2 user=STRING:bob password=STRING:(secure)");
	EXPECT_STREQ(RPCLoggingRecord(1), "ResponseDispatched: secretCmd id s1 flags 0 STRING:");
	RPCLoggingClearRecords();
	LogAllJsonRPC = 1;
	EXPECT_EQ(call("nothing", "[]"), err(-32601, "Method not found"));
	EXPECT_EQ(call("withDefaults", "[]"), ok("null"));
	LogAllJsonRPC = 0;
	// The unknown method gives only a response record, since no command was found whose arguments
	// could be listed. The second call gives a request and a response, which makes three. These
	// calls use a number as id, and the id column stays blank.
	ASSERT_EQ(RPCLoggingRecordCount(), 3);
	EXPECT_STREQ(RPCLoggingRecord(0), "ResponseDispatched: nothing id  flags 0 FAULT:-32601:Method not found");
	EXPECT_STREQ(RPCLoggingRecord(1),
		"RequestReceived: withDefaults from  id  type 2 i=INT:42 f=FLOAT:0.000000 "
		"s=STRING:dflt s2=STRING: st=STRUCT:JrPack");
	RPCLoggingClearRecords();
	// Here the secret is passed by name instead of by position. The search runs over whole
	// records, so the text may not appear anywhere in them.
	for (int i = 0; i < 10; i++)
		EXPECT_EQ(call("secretCmd", "{\"password\":\"hunter2\"}"), ok("null"));
	for (int i = 0; i < RPCLoggingRecordCount(); i++)
		EXPECT_EQ(std::string(RPCLoggingRecord(i)).find("hunter2"), std::string::npos);
	RPCLoggingClearRecords();
}

TEST(CmdParseJson, HelpersForCallers)
{
	fx(); // earrays and the JSON parser's set-up
	char *text = nullptr;
	// Starting at -1 shows that the call wrote both numbers, as neither expected value is
	// negative.
	int id = -1, version = -1;
	EXPECT_TRUE(cmdJsonRPCGetIdAndVersion("{\"id\":\"abc\",\"jsonrpc\":\"2.0\"}", &text, &id, &version));
	EXPECT_STREQ(text, "abc");
	EXPECT_EQ(version, 2);
	EXPECT_TRUE(cmdJsonRPCGetIdAndVersion("{\"Id\":12,\"VERSION\":\"1.1\"}", &text, &id, &version));
	// A number id clears the text left by the call before, so a caller can tell which kind of id
	// it got by checking whether the text is empty.
	EXPECT_STREQ(text, "");
	EXPECT_EQ(id, 12);
	EXPECT_EQ(version, 1);
	EXPECT_FALSE(cmdJsonRPCGetIdAndVersion("{\"id\":12,\"jsonrpc\":\"3.0\"}", &text, &id, &version));
	EXPECT_FALSE(cmdJsonRPCGetIdAndVersion("{\"id\":null}", &text, &id, &version));
	EXPECT_FALSE(cmdJsonRPCGetIdAndVersion("[1]", &text, &id, &version));

	EXPECT_STREQ(cmdJsonRPCFormatError("{\"id\":5,\"jsonrpc\":\"2.0\",\"method\":\"m\"}", "broke %d", 3),
		"{\"jsonrpc\":\"2.0\",\"id\":5,\"error\":{\"code\":-32603,\"message\":\"broke 3\"}}");
	// Without an id no valid error answer can be formed, so the text is plain and not JSON.
	EXPECT_STREQ(cmdJsonRPCFormatError("{\"method\":\"m\"}", "no id %s", "here"),
		"Can't parse JsonRPC to produce properly formatted error: no id here");

	EXPECT_TRUE(jsonSetStringMember(&text, "{\"a\":1,\"k\":2,\"K\":3}", "k", "v\"w"));
	// The existing "k" is removed and the new member goes to the end. The match is exact here, so
	// "K" stays, unlike request members, whose names ignore case.
	EXPECT_STREQ(text, "{\"a\":1,\"K\":3,\"k\":\"v\\\"w\"}");
	EXPECT_FALSE(jsonSetStringMember(&text, "[1]", "k", "v"));
	EXPECT_FALSE(jsonSetStringMember(&text, "{", "k", "v"));
	// The same string was reused by the calls above, so it is freed once, after the last of them.
	estrDestroy(&text);

	HkAssertRecorder rec;
	char *none = nullptr;
	CmdContext context;
	memset(&context, 0, sizeof(context));
	// The zeroed context has no place for an answer. The call must report that through one
	// assertion and return 0.
	EXPECT_EQ(cmdParseJsonRPC("{\"id\":1,\"method\":\"noArgs\"}", &context), 0);
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().expr, "pContext->output_msg");
	(void)none;
}

// Random requests: ids, methods of every slot kind, any parameters, levels.
// Every answer parses back as a response, nothing above the level runs.
TEST(CmdParseJson, BoundedRandomInput)
{
	fx();
	HkAssertRecorder rec; // no request reaches an assertion
	const char *methods[] = {"noArgs", "notAllowed", "highCmd", "intArg", "allKinds", "withDefaults", "retInt",
		"retFloat", "retString", "retStruct", "retVec", "faulty", "unwrap", "packed", "categorized", "vecArg",
		"bannedJson", "secretCmd", "structArg", "missing", "NOARGS"};
	const char *values[] = {"1", "-1", "0", "3.5", "1e300", "-1e-300", "9223372036854775808", "\"12\"", "\"x12\"",
		"\"\"", "\"\\u0000\"", "\"\\uD800\"", "true", "false", "null", "[]", "{}", "[1,\"a\"]",
		"{\"name\":\"n\",\"count\":2}", "{\"count\":\"bad\"}", "\"ACCESS_GM\"", "\"__FOO__\"", "{\"a\":{\"b\":[{}]}}"};
	const char *names[] = {"i", "f", "s", "st", "0", "1", "-1", "9", "count", "a", "b", "p", "user", "password", "",
		"I"};
	// A fixed seed makes each run produce the same requests, so a failure can be repeated.
	uint32_t seed = 12345;
	// Returns a number from 0 to n - 1, so n must not be 0. The shift drops the low eight bits,
	// which repeat with short periods in a generator of this kind.
	auto next = [&seed](uint32_t n) {
		seed = seed * 1103515245u + 12345u;
		return (seed >> 8) % n;
	};
	int answered = 0;
	for (int round = 0; round < 30000; round++) {
		std::string r = "{";
		// The id can be a number from -50000 to 49999, text of up to 299 characters, text with
		// quotes in it, an arbitrary value, or missing. The last two groups produce requests that
		// may get no answer.
		switch (next(5)) {
		case 0: r += "\"id\":" + std::to_string((int)next(100000) - 50000) + ","; break;
		case 1: r += "\"id\":\"" + std::string(next(300), 'x') + "\","; break;
		case 2: r += "\"id\":\"\\\"__FOO__\\\"\","; break;
		case 3: r += "\"id\":" + std::string(values[next(sizeof(values) / sizeof(values[0]))]) + ","; break;
		default: break;
		}
		if (next(8))
			r += std::string("\"method\":\"") + methods[next(sizeof(methods) / sizeof(methods[0]))] + "\",";
		const char *versions[] = {"", "\"jsonrpc\":\"2.0\",", "\"version\":\"1.1\",", "\"jsonrpc\":\"9\","};
		r += versions[next(4)];
		if (!next(6))
			r += "\"CategoryRestrictions\":\"admin debug\",";
		int count = (int)next(6);
		// Named and positional parameters are chosen with equal chance. Names are picked
		// independently, so duplicates, unknown names and out-of-range indexes all come up.
		bool named = next(2);
		r += named ? "\"params\":{" : "\"params\":[";
		for (int i = 0; i < count; i++) {
			if (i)
				r += ",";
			if (named)
				r += std::string("\"") + names[next(sizeof(names) / sizeof(names[0]))] + "\":";
			r += values[next(sizeof(values) / sizeof(values[0]))];
		}
		r += named ? "}" : "]";
		r += "}";
		// One request in ten is cut to a length from 0 to its full size, which covers empty text
		// and breaks inside strings or escapes.
		if (!next(10))
			r.resize(next((uint32_t)r.size() + 1)); // cut anywhere
		// Levels run from 0 to 11, so highCmd, which needs 9, is sometimes allowed and sometimes
		// refused.
		int level = (int)next(12);
		int above = gAboveLevel;
		Answer a = rpc(r, level, next(3) ? 0 : 0x8);
		// About a third of the requests carry 0x8. Even then, no handler may run for a command
		// above the caller's level.
		EXPECT_EQ(gAboveLevel, above) << r;
		if (!a.result) {
			EXPECT_EQ(a.text, "stale") << r;
			continue;
		}
		answered++;
		JsonItem *answer = jsonParse(a.text.c_str());
		// Stops the whole test at the first answer that is not valid JSON and prints the request
		// along with it, as the checks below need a parsed object.
		ASSERT_TRUE(answer) << r << " -> " << a.text;
		EXPECT_TRUE(jsonGetObjectItem(answer, "id")) << a.text;
		JsonItem *error = jsonGetObjectItem(answer, "error");
		ASSERT_TRUE(error) << a.text;
		// A null error requires a result member, even if that is null itself. Any other error must
		// be an object with a numeric code.
		if (JSON_KIND(error) == JSON_NULL)
			EXPECT_TRUE(jsonGetObjectItem(answer, "result")) << a.text;
		else
			EXPECT_EQ(JSON_KIND(jsonGetObjectItem(error, "code")), JSON_NUMBER) << a.text;
		jsonDelete(answer);
	}
	// Makes sure the loop did real work: if nearly all requests went unanswered, the checks on
	// answers would have been skipped and the test would prove little.
	EXPECT_GT(answered, 10000);
	EXPECT_EQ(rec.count(), 0) << (rec.count() ? rec.last().text : "");
}
