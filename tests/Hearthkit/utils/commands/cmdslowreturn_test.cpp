// Slow command returns: each delivery per how-called value, the XML-RPC
// texts, the fault paths, the monitoring and cluster-controller entries,
// late JSON-RPC answers (long string ids, the missing-method handler).
#include <windows.h>

#include "hk_test.h"

#include "hk_asserthook.h"
#include "hk_startup.h"
#include "CmdParseJson.h"
#include "GlobalTypes.h"
#include "VeldaneRPC.h"
#include "cmdparse.h"
#include "cmdread.h"
#include "cmdslowreturn.h"
#include "earray.h"
#include "estring.h"
#include "json.h"
#include "logging.h"
#include "parsetableinfo.h"
#include "quickprintf.h"
#include "textparser.h"
#include "textparsercallbacks_string.h"
#include "textparserjson.h"
#include "textparserwrite.h"
#include "timing.h"
#include "memtrack.h"
#include "tokenstore.h"

#include <stddef.h>
#include <string.h>

#include <string>
#include <vector>

// Feeds answers through the slow-return functions and compares what comes out, mostly as exact
// text. infoFor() builds the record a slow command would keep, and answerCallback, onDelivered,
// capturePrint and captureLog each collect one kind of output in a global vector. The last two
// tests go through the real entry points instead: slowHandler or missingHandler copies the
// context's slow-return record, and the test answers from that copy after the entry has returned.
// The vectors and kept records are shared by the tests, so a test clears a vector before counting
// its entries. Commands exist only once fx() has run.
extern int giCurAutoRunStep;

namespace {

// Responses of slow RPC answers, as delivered to their callback.
std::vector<VeldaneRPCResponse *> gDelivered;
// Only the pointer is stored, so a delivered response stays alive until dropDelivered() destroys
// it.
void onDelivered(VeldaneRPCResponse *response, void *) { gDelivered.push_back(response); }
// The request serves just to create the response and is destroyed at once. The caller owns the
// result until it is delivered; one that never is must be destroyed by hand, as FaultPaths does.
VeldaneRPCResponse *rpcResponse()
{
	VeldaneRPCRequest *request = VeldaneRPC_CreateRequest("slowCmd", NULL);
	VeldaneRPCResponse *response = VeldaneRPC_CreateResponseForRequest(request);
	VeldaneRPCRequest_Destroy(request);
	response->returnAddress.DeliveryCallback = onDelivered;
	return response;
}
// Clearing after the destroy loop keeps a later call from destroying the same responses twice, and
// lets the next user count deliveries from index 0 again.
void dropDelivered()
{
	for (VeldaneRPCResponse *r : gDelivered)
		VeldaneRPCResponse_Destroy(r);
	gDelivered.clear();
}

// Must stay in step with parse_SrSmall, which reaches the fields through offsetof and records the
// struct's size.
struct Small {
	int n;
	char *text;
};

// clang-format off
ParseTable parse_SrSmall[] = {
	{ "SrSmall", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Small), 0, NULL, 0, NULL },
	{ "{",       TOK_START, 0, 0, NULL, 0, NULL },
	{ "N",       TOK_INT_X, offsetof(Small, n), 0, NULL, 0, NULL },
	{ "Text",    TOK_STRING_X | TOK_INDIRECT, offsetof(Small, text), 0, NULL, 0, NULL },
	{ "}",       TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

std::vector<std::string> gAnswers, gPrinted, gLogLines;

// Writes the routing values in front of the answer as "mcp:request:client:flags:extra|". With the
// values from infoFor() that gives "1:2:3:4:extra|". The extra pointer is printed with %s, so
// callers here have to pass a real string as user data.
void answerCallback(uint32_t mcp, int request, int client, uint32_t flags, const char *answer, void *extra)
{
	char head[128];
	// Only the short head goes through the fixed buffer. The answer is appended as a std::string,
	// so long ones, such as that with the 200-byte id, are not cut.
	quick_sprintf(head, sizeof(head), "%u:%d:%d:%u:%s|", mcp, request, client, flags, (const char *)extra);
	gAnswers.push_back(std::string(head) + answer);
}

// Stands in for console output while set with printfSetHook, and returns the length of the text as
// printf does.
int capturePrint(const char *format, va_list args)
{
	char buf[4096];
	quick_vsprintf(buf, sizeof(buf), format, args);
	gPrinted.push_back(buf);
	return (int)strlen(buf);
}

// Puts the category number first, so a test can check it by looking at how the line starts.
int captureLog(int category, const char *line)
{
	gLogLines.push_back(std::to_string(category) + " " + line);
	return 1;
}

CmdSlowReturnInfo gKept; // what a slow command keeps

void slowHandler(Cmd *, CmdContext *context)
{
	// Or-ing sets bit 1 and leaves other bits as they were. It has to come before the copy, so
	// that the kept record carries the flag too.
	context->slowReturnInfo.bDoingSlowReturn |= 1;
	gKept = context->slowReturnInfo;
}

// Answers at once through output_msg. quietHandler below writes nothing, which leads to the "(No
// return string)" texts.
void echoHandler(Cmd *, CmdContext *context) { estrCopy2(context->output_msg, "echoed"); }

void quietHandler(Cmd *, CmdContext *) {}

// The default flag opens a command to JSON-RPC. echoCmd is made with 0 instead, so that a test can
// see it refused. The name is stored as a pointer and has to outlive the command; the callers pass
// literals.
Cmd makeCmd(const char *name, CmdHandler handler, uint32_t flags = CMDF_JSONRPC)
{
	Cmd c;
	memset(&c, 0, sizeof(c));
	c.name = name;
	c.flags = flags;
	c.handler = handler;
	return c;
}

// Holds the commands as members, so the addresses given to cmdListRegisterCmd stay valid for as
// long as the static object in fx() lives.
struct Fixture {
	Cmd slow = makeCmd("slowCmd", slowHandler), echo = makeCmd("echoCmd", echoHandler, 0),
		quiet = makeCmd("quietCmd", quietHandler);
	Fixture()
	{
		Earray_InitSystem();
		giCurAutoRunStep = 7;
		TextParserInitValueClasses();
		ParserSetTableInfo(parse_SrSmall, sizeof(Small), "SrSmall", NULL, __FILE__);
		ParserJSONInitHooks();
		logSetOutputFunc(captureLog);
		for (Cmd *c : {&slow, &echo, &quiet})
			cmdListRegisterCmd(&gGlobalCmdList, c);
	}
};

// The local static is built on the first call only, so setup and registration happen once however
// many tests ask for it.
Fixture &fx()
{
	static Fixture f;
	return f;
}

// Everything not set here is zero: no flag bits, no RPC response, no JSON-RPC id, version or
// fault. The ids 1 to 4 all differ, so two swapped values would show up in the answer's head.
CmdSlowReturnInfo infoFor(int howCalled, bool callback = true)
{
	fx();
	CmdSlowReturnInfo info;
	memset(&info, 0, sizeof(info));
	info.iClientID = 3;
	info.iCommandRequestID = 2;
	info.iMCPID = 1;
	info.iCallerFlags = 4;
	info.eHowCalled = howCalled;
	info.slowReturnCallback = callback ? answerCallback : nullptr;
	info.slowReturnUserData = (void *)"extra";
	return info;
}

// The placeholder avoids back() on an empty vector, which is undefined, and makes a missing answer
// readable in a failed comparison.
std::string lastAnswer() { return gAnswers.empty() ? "(none)" : gAnswers.back(); }

// A null type name becomes an empty string, since building a std::string from null is undefined.
std::string server()
{
	const char *type = GlobalTypeToName(GetAppGlobalType());
	return type ? type : "";
}

std::string serverId(unsigned id) { return server() + "[" + std::to_string(id) + "]"; }

const char *kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

} // namespace

TEST(SlowReturn, TextAnswersPerCaller)
{
	// Success texts carry the container id, while the failure texts below carry the global id.
	std::string ok = "1:2:3:4:extra|Command on server " + serverId(GetAppContainerID()) + " completed successfully.";
	std::string failed = "1:2:3:4:extra|Command on server " + serverId(GetAppGlobalID()) + " FAILED.";
	// Each row gives the caller, the success value, the returned text and the full expected
	// answer. Monitoring text keeps "a<b" as it is, while XML-RPC escapes it. Text starting with
	// "<?xml" passes through unwrapped, even on failure. Empty XML-RPC text gives an empty value
	// element on success and a default fault message on failure.
	struct {
		int howCalled, success;
		const char *text;
		std::string answer;
	} cases[] = {
		{CMD_CONTEXT_HOWCALLED_SERVER_MONITORING, 1, "a<b", ok + " Return string:<br><pre>a<b</pre>"},
		{CMD_CONTEXT_HOWCALLED_SERVER_MONITORING, 1, "", ok + " (No return string)"},
		{CMD_CONTEXT_HOWCALLED_CLUSTERCONTROLLER, 0, "bad", failed + " Return string:<br><pre>bad</pre>"},
		{CMD_CONTEXT_HOWCALLED_UNSPECIFIED, 0, "", failed + " (No return string)"},
		{CMD_CONTEXT_HOWCALLED_XMLRPC, 1, "plain",
			std::string("1:2:3:4:extra|") + kXmlHead +
				"<methodResponse><params><param><value><string>plain</string></value></param></params></"
				"methodResponse>"},
		{CMD_CONTEXT_HOWCALLED_XMLRPC, 1, "a<b&c>d</string>",
			std::string("1:2:3:4:extra|") + kXmlHead +
				"<methodResponse><params><param><value><string>a&lt;b&amp;c&gt;d&lt;/string&gt;</string></value></"
				"param>"
				"</params></methodResponse>"},
		{CMD_CONTEXT_HOWCALLED_XMLRPC, 1, "",
			std::string("1:2:3:4:extra|") + kXmlHead +
				"<methodResponse><params><param><value></value></param></params></methodResponse>"},
		{CMD_CONTEXT_HOWCALLED_XMLRPC, 1, "<?xml own", "1:2:3:4:extra|<?xml own"},
		{CMD_CONTEXT_HOWCALLED_XMLRPC, 0, "<?xml own", "1:2:3:4:extra|<?xml own"},
		{CMD_CONTEXT_HOWCALLED_XMLRPC, 0, "no & good",
			std::string("1:2:3:4:extra|") + kXmlHead +
				"<methodResponse><fault><value><struct><member><name>faultCode</name><value><int>6</int></value></"
				"member>"
				"<member><name>faultString</name><value><string>no &amp; "
				"good</string></value></member></struct></value>"
				"</fault></methodResponse>"},
		{CMD_CONTEXT_HOWCALLED_XMLRPC, 0, "",
			std::string("1:2:3:4:extra|") + kXmlHead +
				"<methodResponse><fault><value><struct><member><name>faultCode</name><value><int>6</int></value></"
				"member>"
				"<member><name>faultString</name><value><string>Could not complete slow remote "
				"command.</string></value>"
				"</member></struct></value></fault></methodResponse>"},
	};
	for (auto &c : cases) {
		CmdSlowReturnInfo info = infoFor(c.howCalled);
		// Emptied for each row, so the size check proves that the row was answered exactly once.
		gAnswers.clear();
		DoSlowCmdReturn_String(c.success, c.text, &info);
		ASSERT_EQ(gAnswers.size(), 1u) << c.text;
		EXPECT_EQ(lastAnswer(), c.answer) << c.text;
	}

	// no callback: the console; bit 2: the command log line
	CmdSlowReturnInfo info = infoFor(CMD_CONTEXT_HOWCALLED_SERVER_MONITORING, false);
	// Only bit 2 is set, which is enough for the log line; bit 1, which slowHandler sets, is not
	// needed.
	info.bDoingSlowReturn = 2;
	gPrinted.clear();
	gLogLines.clear();
	// Hooked for this one call, so gPrinted holds only what the call printed.
	printfSetHook(capturePrint);
	DoSlowCmdReturn_String(1, "x", &info);
	printfSetHook(nullptr);
	ASSERT_EQ(gPrinted.size(), 1u);
	EXPECT_EQ(gPrinted[0],
		"NO SLOW RETURN CB: Command on server " + serverId(GetAppContainerID()) +
			" completed successfully. Return string:<br><pre>x</pre>");
	ASSERT_EQ(gLogLines.size(), 1u);
	// Here the ids read client:request:MCP, so 3:2:1, the reverse of the order in answerCallback's
	// head.
	EXPECT_NE(gLogLines[0].find("Got return for slow command 3:2:1. Return value: 1. Return string: \"x\""),
		std::string::npos)
		<< gLogLines[0];
	// rfind from position 0 can match only at the very start, so this tests that the line begins
	// with the category.
	EXPECT_EQ(gLogLines[0].rfind(std::to_string(LOG_COMMANDS) + " ", 0), 0u);
}

TEST(SlowReturn, NumbersStructsAndRawPerCaller)
{
	std::string ok = "1:2:3:4:extra|Command on server " + serverId(GetAppContainerID()) +
		" completed successfully. Return string:<br><pre>";
	CmdSlowReturnInfo info = infoFor(CMD_CONTEXT_HOWCALLED_SERVER_MONITORING);
	// Too large for 32 bits, so a value cut down on the way would change the text.
	DoSlowCmdReturn_Int(-9000000000LL, &info);
	EXPECT_EQ(lastAnswer(), ok + "-9000000000</pre>");
	DoSlowCmdReturn_Float(2.5f, &info);
	EXPECT_EQ(lastAnswer(), ok + "2.500000</pre>");
	Small small = {7, (char *)"t"};
	DoSlowCmdReturn_Struct(parse_SrSmall, &small, &info);
	char *escaped = nullptr;
	// The expected text comes from the same parse table writer, so the check doesn't depend on how
	// that writer lays out a struct.
	ParserWriteTextEscaped(&escaped, parse_SrSmall, &small, 0, 0, 0, 0, 0);
	EXPECT_EQ(lastAnswer(), ok + escaped + "</pre>");
	estrDestroy(&escaped);

	// over RPC: the answer goes into the response, which is delivered
	info = infoFor(CMD_CONTEXT_HOWCALLED_VELDANERPC);
	// The records below still have answerCallback set. Starting empty lets the check after the
	// four answers prove that RPC delivery bypasses it.
	gAnswers.clear();
	// Each answer gets its own response, because the delivered one now sits in gDelivered and is
	// inspected there.
	info.pRpcResponse = rpcResponse();
	DoSlowCmdReturn_Int(1LL << 40, &info);
	ASSERT_EQ(gDelivered.size(), 1u);
	EXPECT_EQ(gDelivered[0]->ReturnType, VELDANERPC_RETURN_INT);
	EXPECT_EQ(gDelivered[0]->IntVal, 1LL << 40);
	EXPECT_TRUE(gDelivered[0]->Flags & VELDANERPCFLAG_SLOWRESPONSE);
	info.pRpcResponse = rpcResponse();
	DoSlowCmdReturn_Float(0.25f, &info);
	// Values such as 0.25 are exact in binary, so comparing floats for equality is sound here.
	EXPECT_EQ(gDelivered[1]->ReturnType, VELDANERPC_RETURN_FLOAT);
	EXPECT_EQ(gDelivered[1]->FloatVal, 0.25f);
	info.pRpcResponse = rpcResponse();
	DoSlowCmdReturn_String(1, "str", &info);
	EXPECT_EQ(gDelivered[2]->ReturnType, VELDANERPC_RETURN_STRING);
	EXPECT_STREQ(gDelivered[2]->StrVal, "str");
	info.pRpcResponse = rpcResponse();
	DoSlowCmdReturn_Struct(parse_SrSmall, &small, &info);
	ASSERT_EQ(gDelivered.size(), 4u);
	EXPECT_EQ(gDelivered[3]->ReturnType, VELDANERPC_RETURN_STRUCT);
	ASSERT_TRUE(gDelivered[3]->pStruct);
	EXPECT_NE(gDelivered[3]->pStruct, (void *)&small); // a copy
	EXPECT_EQ(((Small *)gDelivered[3]->pStruct)->n, 7);
	EXPECT_STREQ(gDelivered[3]->TPIName, "SrSmall");
	EXPECT_TRUE(gAnswers.empty());
	dropDelivered();

	// over JSON-RPC: a response for the kept id and version
	info = infoFor(CMD_CONTEXT_HOWCALLED_JSONRPC);
	// Version 2 puts the "jsonrpc":"2.0" member into the answer. Records that leave it at 0 get
	// answers without that member.
	info.iJsonRpcVersion = 2;
	info.iJsonRpcID = 77;
	// 2^60 + 1 is 1152921504606846977. A double has 53 bits of precision and would round it to
	// ...976, so the last digit shows that the integer never passes through one.
	DoSlowCmdReturn_Int((1LL << 60) + 1, &info);
	EXPECT_EQ(lastAnswer(),
		"1:2:3:4:extra|{\"jsonrpc\":\"2.0\",\"id\":77,\"error\":null,\"result\":1152921504606846977}");
	DoSlowCmdReturn_Float(0.5f, &info);
	EXPECT_EQ(lastAnswer(), "1:2:3:4:extra|{\"jsonrpc\":\"2.0\",\"id\":77,\"error\":null,\"result\":0.500000}");
	// The member names come out in lower case, "n" and "text", although the table spells them "N"
	// and "Text".
	DoSlowCmdReturn_Struct(parse_SrSmall, &small, &info);
	EXPECT_EQ(lastAnswer(),
		"1:2:3:4:extra|{\"jsonrpc\":\"2.0\",\"id\":77,\"error\":null,\"result\":{\"n\":7,\"text\":\"t\"}}");
	DoSlowCmdReturn_String(1, "late \"text\"", &info);
	EXPECT_EQ(lastAnswer(),
		"1:2:3:4:extra|{\"jsonrpc\":\"2.0\",\"id\":77,\"error\":null,\"result\":\"late \\\"text\\\"\"}");
	// a failure without a recorded fault still answers as an error
	DoSlowCmdReturn_String(0, "gave up", &info);
	EXPECT_EQ(lastAnswer(),
		"1:2:3:4:extra|{\"jsonrpc\":\"2.0\",\"id\":77,\"error\":{\"code\":-32603,\"message\":\"gave up\"}}");

	// raw JSON: as it is, logged under "RawReturn" with bit 2
	info.bDoingSlowReturn = 2;
	info.pJsonRpcMethod = "rawCmd";
	gLogLines.clear();
	DoSlowCmdReturn_RawJSON("{\"anything\":1}", &info);
	EXPECT_EQ(lastAnswer(), "1:2:3:4:extra|{\"anything\":1}");
	ASSERT_FALSE(gLogLines.empty());
	EXPECT_NE(gLogLines.back().find("RawReturn"), std::string::npos) << gLogLines.back();
	EXPECT_NE(gLogLines.back().find("Got RAW return string for cmd rawCmd: {\"anything\":1}"), std::string::npos)
		<< gLogLines.back();

	HkAssertRecorder rec;
	// Cleared before the two refused calls, so that the final check covers both: each one asserts
	// and neither reaches the callback.
	gAnswers.clear();
	info = infoFor(CMD_CONTEXT_HOWCALLED_SERVER_MONITORING);
	DoSlowCmdReturn_RawJSON("{}", &info);
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().msg,
		"Someone trying to return a raw string to jsonrpc ({}), but the command wasn't called via jsonrpc");
	// XML-RPC has no struct answer: the call asserts and stops there, without falling back to
	// text.
	info = infoFor(CMD_CONTEXT_HOWCALLED_XMLRPC);
	DoSlowCmdReturn_Struct(parse_SrSmall, &small, &info);
	ASSERT_EQ(rec.asserts(), 2);
	EXPECT_STREQ(rec.last().expr, "pSlowInfo->eHowCalled != CMD_CONTEXT_HOWCALLED_XMLRPC");
	EXPECT_TRUE(gAnswers.empty()); // nothing else delivered
}

TEST(SlowReturn, FaultPaths)
{
	HkAssertRecorder rec;
	std::string failed =
		"1:2:3:4:extra|Command on server " + serverId(GetAppGlobalID()) + " FAILED. Return string:<br><pre>";

	CmdSlowReturnInfo info = infoFor(CMD_CONTEXT_HOWCALLED_SERVER_MONITORING);
	gAnswers.clear();
	// The format is expanded before delivery. The code 5 has no place in the monitoring text, so
	// only the message appears.
	DoSlowCmdReturn_Fault(&info, 5, "disk %s", "full");
	ASSERT_EQ(gAnswers.size(), 1u);
	EXPECT_EQ(lastAnswer(), failed + "disk full</pre>");

	info = infoFor(CMD_CONTEXT_HOWCALLED_JSONRPC);
	// The id must be an allocated block, not a literal, because answering releases it. The 4
	// covers "abc" and its terminator.
	info.pJsonRpcStringID = (char *)hkMemDup(4, "abc");
	DoSlowCmdReturn_Fault(&info, -32000, "no %d", 7);
	EXPECT_EQ(lastAnswer(), "1:2:3:4:extra|{\"id\":\"abc\",\"error\":{\"code\":-32000,\"message\":\"no 7\"}}");
	EXPECT_EQ(info.iJsonRpcFaultCode, 0); // used up
	EXPECT_EQ(info.pJsonRpcFaultString, nullptr);
	EXPECT_EQ(info.pJsonRpcStringID, nullptr); // released after delivery

	info = infoFor(CMD_CONTEXT_HOWCALLED_VELDANERPC);
	info.pRpcResponse = rpcResponse();
	// Code and formatted text go into the response's FatalErrors, while StrVal gets only the
	// general "Fault occurred". The response is still delivered.
	DoSlowCmdReturn_Fault(&info, 9, "rpc %s", "fault");
	ASSERT_EQ(gDelivered.size(), 1u);
	ASSERT_EQ(eaSize(&gDelivered[0]->FatalErrors), 1);
	EXPECT_STREQ(gDelivered[0]->FatalErrors[0]->Details, "rpc fault");
	EXPECT_EQ(gDelivered[0]->FatalErrors[0]->Code, 9);
	EXPECT_STREQ(gDelivered[0]->StrVal, "Fault occurred");
	EXPECT_EQ(rec.asserts(), 0);
	dropDelivered();
	// Made for the immediate faults below. The test keeps ownership and destroys it itself.
	VeldaneRPCResponse *response = rpcResponse();

	info = infoFor(CMD_CONTEXT_HOWCALLED_CLUSTERCONTROLLER);
	// An unsupported caller raises an assertion but is still answered, with the general text in
	// place of "x".
	DoSlowCmdReturn_Fault(&info, 1, "x");
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().msg, "Someone calling DoSlowCmdReturn_Fault with howCalled CLUSTERCONTROLLER");
	EXPECT_EQ(lastAnswer(), failed + "Fault occurred</pre>");

	// immediate faults
	CmdContext context;
	memset(&context, 0, sizeof(context));
	context.eHowCalled = CMD_CONTEXT_HOWCALLED_DDCONSOLE;
	cmdParse_ReturnRPCFault(&context, 3, "f%d", 1);
	ASSERT_EQ(rec.asserts(), 2);
	EXPECT_STREQ(rec.last().msg, "Someone calling cmdParse_ReturnRPCFault with howCalled DDCONSOLE");
	context.eHowCalled = CMD_CONTEXT_HOWCALLED_VELDANERPC;
	context.slowReturnInfo.pRpcResponse = response;
	// Unlike the slow fault, this one is written into the context's response during the command,
	// and the test reads it there directly.
	cmdParse_ReturnRPCFault(&context, 3, "f%d", 2);
	ASSERT_EQ(eaSize(&response->FatalErrors), 1);
	EXPECT_STREQ(response->FatalErrors[0]->Details, "f2");
	context.slowReturnInfo.pRpcResponse = nullptr;
	cmdParse_ReturnRPCFault(&context, 3, "f%d", 3); // no response: an assertion, nothing else
	EXPECT_EQ(rec.asserts(), 3);
	VeldaneRPCResponse_Destroy(response);

	// a struct argument taken out of the request stays with the command
	Small *s = (Small *)StructCreate(parse_SrSmall);
	// arg and request live on the stack, and the request's array holds only a pointer to arg. That
	// is why just the array and the struct are destroyed at the end.
	VeldaneRPCStructArg arg = {"SrSmall", parse_SrSmall, s};
	VeldaneRPCRequest request = {};
	eaPush(&request.StructArgs, &arg);
	context.slowReturnInfo.pRpcRequest = &request;
	// Taking the struct clears arg.pStruct, so the request no longer refers to it and the caller
	// must destroy it. A second try finds no argument pointing at s and returns false.
	EXPECT_TRUE(cmdTakeRPCStructArg(s, &context));
	EXPECT_EQ(arg.pStruct, nullptr);
	EXPECT_FALSE(cmdTakeRPCStructArg(s, &context));
	context.eHowCalled = CMD_CONTEXT_HOWCALLED_JSONRPC;
	EXPECT_FALSE(cmdTakeRPCStructArg(s, &context));
	eaDestroy(&request.StructArgs);
	StructDestroy(parse_SrSmall, s);
}

TEST(SlowReturn, MonitoringAndControllerEntries)
{
	// Needed first, as this test reaches the commands by name and never calls infoFor().
	fx();
	HkAssertRecorder rec;
	char *result = nullptr;
	// Neither 0 nor 1, so the first check proves that the entry really wrote the flag.
	int later = -1;
	std::string on = "Command \"echoCmd\" on server " + serverId(GetAppContainerID());
	// The numbers 3, 2, 1 are client, request and MCP id, as the late answer's head "1:2:3" shows
	// further down. Immediate texts name the command and have no pre tags, unlike the late ones.
	EXPECT_TRUE(cmdParseForServerMonitor("echoCmd", &result, 9, 3, 2, 1, answerCallback, (void *)"x", "me", 0, &later));
	EXPECT_STREQ(result, (on + " completed successfully. Return string:<br>echoed").c_str());
	EXPECT_EQ(later, 0);
	EXPECT_TRUE(cmdParseForServerMonitor("quietCmd", &result, 9, 3, 2, 1, nullptr, nullptr, nullptr, 0, &later));
	EXPECT_STREQ(result,
		("Command \"quietCmd\" on server " + serverId(GetAppContainerID()) +
			" completed successfully. (No return string)")
			.c_str());
	// An unknown command returns false but still fills the result, quoting the whole command line
	// with its arguments.
	EXPECT_FALSE(cmdParseForServerMonitor("noSuchCmd 1", &result, 9, 3, 2, 1, nullptr, nullptr, nullptr, 0, &later));
	EXPECT_STREQ(result, ("Command \"noSuchCmd 1\" on server " + serverId(GetAppContainerID()) + " FAILED").c_str());

	// JSON-RPC through the entry: the response as it is; bit 3 lets any command run
	EXPECT_TRUE(cmdParseForServerMonitor("{\"id\":4,\"method\":\"echoCmd\"}", &result, 9, 0, 0, 0, nullptr, nullptr,
		nullptr, CMD_SERVERMONITOR_JSONRPC, &later));
	EXPECT_STREQ(result, "{\"id\":4,\"error\":{\"code\":-32603,\"message\":\"JSON-RPC not allowed\"}}");
	EXPECT_TRUE(cmdParseForServerMonitor("{\"id\":4,\"method\":\"echoCmd\"}", &result, 9, 0, 0, 0, nullptr, nullptr,
		nullptr, CMD_SERVERMONITOR_JSONRPC | CMD_SERVERMONITOR_JSONRPC_ANY_CMD, &later));
	EXPECT_STREQ(result, "{\"id\":4,\"error\":null,\"result\":null}");
	estrCopy2(&result, "kept");
	// Without an id there is nothing to answer: the entry returns false and empties the result.
	// The "kept" text set before makes that visible.
	EXPECT_FALSE(cmdParseForServerMonitor("{\"method\":\"echoCmd\"}", &result, 9, 0, 0, 0, nullptr, nullptr, nullptr,
		CMD_SERVERMONITOR_JSONRPC, &later));
	EXPECT_STREQ(result, "");

	// answering later: no result text, the flag set; without the flag an assertion
	estrCopy2(&result, "kept");
	EXPECT_TRUE(
		cmdParseForServerMonitor("slowCmd", &result, 9, 3, 2, 1, answerCallback, (void *)"x", nullptr, 0, &later));
	EXPECT_EQ(later, 1);
	EXPECT_STREQ(result, "kept");
	EXPECT_EQ(gKept.eHowCalled, CMD_CONTEXT_HOWCALLED_SERVER_MONITORING);
	gAnswers.clear();
	// The entry has long returned, so this relies only on the copy slowHandler made. The 0 in the
	// head is the flags value passed to the entry.
	DoSlowCmdReturn_Int(12, &gKept);
	EXPECT_EQ(lastAnswer(),
		"1:2:3:0:x|Command on server " + serverId(GetAppContainerID()) +
			" completed successfully. Return string:<br><pre>12</pre>");
	// With nowhere to report a late answer the entry asserts, yet it still returns true.
	EXPECT_TRUE(cmdParseForServerMonitor("slowCmd", &result, 9, 3, 2, 1, nullptr, nullptr, nullptr, 0, nullptr));
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().expr, "pbOutReturnIsSlow");
	EXPECT_STREQ(rec.last().msg,
		"Someone is trying to do a slow return for a command which should have no return at all");

	// Controller texts name only the server type, without the bracketed id that the monitoring
	// texts carry.
	EXPECT_TRUE(cmdParseForClusterController("echoCmd", &result, 9, 0, 0, 0, nullptr, nullptr, 0, &later));
	EXPECT_STREQ(result,
		("Command \"echoCmd\" on " + server() + " completed successfully. Return string:<br>echoed").c_str());
	EXPECT_TRUE(cmdParseForClusterController("quietCmd", &result, 9, 0, 0, 0, nullptr, nullptr, 0, &later));
	EXPECT_STREQ(result,
		("Command \"quietCmd\" on " + server() + " completed successfully. (No return string)").c_str());
	EXPECT_FALSE(cmdParseForClusterController("{\"id\":1}", &result, 9, 0, 0, 0, nullptr, nullptr, 1, &later));
	EXPECT_STREQ(result, ("Command \"{\"id\":1}\" on " + server() + " FAILED").c_str()); // no JSON-RPC path
	EXPECT_TRUE(cmdParseForClusterController("slowCmd", &result, 9, 0, 0, 0, nullptr, nullptr, 0, nullptr));
	ASSERT_EQ(rec.asserts(), 2);
	EXPECT_STREQ(rec.last().expr, "pbReturnIsSlow");
	EXPECT_EQ(gKept.eHowCalled, CMD_CONTEXT_HOWCALLED_CLUSTERCONTROLLER);
	estrDestroy(&result);
}

namespace {
std::string gMissingRequest;
CmdSlowReturnInfo gMissingKept;
// Copies the request text and the record, since the answer is sent after this returns. It never
// touches bDoingSlowReturn; the entry reports a late answer all the same.
void missingHandler(CmdContext *context, const char *request)
{
	gMissingRequest = request;
	gMissingKept = context->slowReturnInfo;
}
} // namespace

TEST(SlowReturn, LateJsonRpcAnswers)
{
	fx();
	char *result = nullptr;
	int later = -1;
	// a 200-byte string id is answered late with that id, whole
	std::string id(200, 'i');
	std::string request = "{\"jsonrpc\":\"2.0\",\"id\":\"" + id + "\",\"method\":\"slowCmd\"}";
	EXPECT_TRUE(cmdParseForServerMonitor(request.c_str(), &result, 9, 3, 2, 1, answerCallback, (void *)"x", nullptr,
		CMD_SERVERMONITOR_JSONRPC, &later));
	EXPECT_EQ(later, 1);
	EXPECT_EQ(gKept.eHowCalled, CMD_CONTEXT_HOWCALLED_JSONRPC);
	// The method name is still readable through the copied record after the entry has returned.
	EXPECT_STREQ(gKept.pJsonRpcMethod, "slowCmd");
	gAnswers.clear();
	DoSlowCmdReturn_String(1, "done", &gKept);
	EXPECT_EQ(lastAnswer(), "1:2:3:1:x|{\"jsonrpc\":\"2.0\",\"id\":\"" + id + "\",\"error\":null,\"result\":\"done\"}");
	// Answering releases the string id and clears it in this record, so a string id serves for a
	// single answer.
	EXPECT_EQ(gKept.pJsonRpcStringID, nullptr);

	// logged: the late answer carries the slow-response mark
	LogAllJsonRPC = 1;
	EXPECT_TRUE(cmdParseForServerMonitor("{\"id\":8,\"method\":\"slowCmd\"}", &result, 9, 3, 2, 1, answerCallback,
		(void *)"x", "peer(1)", CMD_SERVERMONITOR_JSONRPC, &later));
	LogAllJsonRPC = 0;
	cmdJsonRPCSlowReturnFault(-5, "late fault", &gKept);
	EXPECT_EQ(lastAnswer(), "1:2:3:1:x|{\"id\":8,\"error\":{\"code\":-5,\"message\":\"late fault\"}}");

	// no callback: the console
	CmdSlowReturnInfo info = gKept;
	info.slowReturnCallback = nullptr;
	gPrinted.clear();
	printfSetHook(capturePrint);
	cmdJsonRPCSlowReturn("x", 0, nullptr, nullptr, 0, 0, 0, 0, &info);
	printfSetHook(nullptr);
	ASSERT_EQ(gPrinted.size(), 1u);
	EXPECT_EQ(gPrinted[0], "NO SLOW RETURN CB: {\"id\":8,\"error\":null,\"result\":\"x\"}");

	// the missing-method handler: no answer now, one later through the slow path
	HkAssertRecorder rec;
	cmdJsonRPCSetMissingCallback(missingHandler);
	estrCopy2(&result, "kept");
	const char *unknown = "{\"id\":\"m\",\"method\":\"notRegistered\",\"params\":[1]}";
	EXPECT_TRUE(cmdParseForServerMonitor(unknown, &result, 9, 3, 2, 1, answerCallback, (void *)"x", nullptr,
		CMD_SERVERMONITOR_JSONRPC, &later));
	EXPECT_EQ(later, 1);
	EXPECT_STREQ(result, "kept");
	// The handler receives the request unchanged, params included. Comparing a std::string with a
	// char pointer compares the contents.
	EXPECT_EQ(gMissingRequest, unknown);
	// A null text with 1 and 5 after the struct arguments sends the integer 5 as the result. The
	// string id "m" comes from the record the handler kept.
	cmdJsonRPCSlowReturn(nullptr, 0, nullptr, nullptr, 1, 5, 0, 0, &gMissingKept);
	EXPECT_EQ(lastAnswer(), "1:2:3:1:x|{\"id\":\"m\",\"error\":null,\"result\":5}");
	EXPECT_EQ(rec.asserts(), 0);
	// A second registration asserts even for the same function. The check just before makes sure
	// nothing had asserted until then.
	cmdJsonRPCSetMissingCallback(missingHandler);
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().expr, "!gMissingCallback");
	EXPECT_STREQ(rec.last().msg, "Only one JSON missing callback supported");
	estrDestroy(&result);
}
