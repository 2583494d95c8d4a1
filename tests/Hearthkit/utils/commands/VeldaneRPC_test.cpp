// RPC records and execution: the process name, building responses, the
// argument matching and conversion of a received request against a
// registered command, defaults and extra arguments, access levels, the
// secret arguments of dumps, and the once-only report of new non-fatal
// errors.
#include <windows.h>

#include "hk_test.h"

#include <functional>
#include <string>
#include <vector>

#include "hk_asserthook.h"
#include "MultiVal.h"
#include "VeldaneRPC.h"
#include "VeldaneRPCLogging.h"
#include "alerts.h"
#include "cmdparse.h"
#include "earray.h"
#include "estring.h"
#include "structmemory.h"
#include "textparser.h"

#include "VeldaneRPC_h_ast.h"
#include "nameValuePair.h"
#include "nameValuePair_h_ast.h"

extern "C" void hearthkitDoAutoRuns(void);

namespace {

struct StartUp : testing::Environment {
	void SetUp() override
	{
		hearthkitDoAutoRuns();
		VeldaneRPC_SetName("RpcUnitTest");
	}
};
testing::Environment *const sStartUp = testing::AddGlobalTestEnvironment(new StartUp);

// What the test command saw: the kinds and values of its arguments.
struct Seen {
	int calls = 0;
	int64_t i = 0;
	double f = 0;
	std::string s;
	int level = -1;
};
Seen gSeen;

void recordArgs(Cmd *cmd, CmdContext *context)
{
	(void)cmd;
	gSeen.calls++;
	gSeen.i = context->args[0].intval;
	gSeen.f = context->args[1].floatval;
	gSeen.s = context->args[2].str ? context->args[2].str : "(null)";
	gSeen.level = context->access_level;
	MultiValSetInt(&context->return_val, 99);
}

// "rpcArgs"(count int, ratio float, label string) -> int, level 4, callable
// over RPC; "rpcLocalOnly" the same without the RPC flag.
Cmd gArgsCmd, gLocalCmd;

void registerCommands()
{
	static bool done;
	if (done)
		return;
	done = true;
	for (Cmd *cmd : {&gArgsCmd, &gLocalCmd}) {
		memset(cmd, 0, sizeof(*cmd));
		cmd->access_level = 4;
		cmd->data[0] = {"count", MULTI_INT, NULL, 0, 0, 0, 0, (void *)(intptr_t)17};
		cmd->data[0].flags = 0x10; // default 17
		cmd->data[1] = {"ratio", MULTI_FLOAT, NULL, 0, 0, 0, 0, NULL};
		cmd->data[2] = {"label", MULTI_STRING, NULL, -1, 0, 0, 0, NULL};
		cmd->return_data.type = MULTI_INT;
		cmd->handler = recordArgs;
	}
	gArgsCmd.name = "rpcArgs";
	gArgsCmd.flags = CMDF_REMOTE_CALL;
	gLocalCmd.name = "rpcLocalOnly";
	cmdListRegisterCmd(&gGlobalCmdList, &gArgsCmd);
	cmdListRegisterCmd(&gGlobalCmdList, &gLocalCmd);
}

std::vector<std::pair<int, std::string>> errors(VeldaneRPCError **list)
{
	std::vector<std::pair<int, std::string>> out;
	for (int i = 0; i < eaSize(&list); i++)
		out.push_back({list[i]->Code, list[i]->Details ? list[i]->Details : ""});
	return out;
}

struct Call {
	VeldaneRPCRequest *request;
	VeldaneRPCResponse *response = nullptr;
	explicit Call(const char *command, int linkLevel = 9)
	{
		registerCommands();
		gSeen = Seen();
		request = VeldaneRPC_CreateRequest(command, nullptr);
		request->LinkAccessLevel = linkLevel;
	}
	void run() { response = VeldaneRPC_ExecuteRequest(request); }
	~Call()
	{
		VeldaneRPCRequest_Destroy(request);
		VeldaneRPCResponse_Destroy(response);
	}
};

} // namespace

TEST(VeldaneRPC, NameIsTrimmedSetOnceAndCaseBlind)
{
	HkAssertRecorder rec;
	EXPECT_STREQ(VeldaneRPC_GetName(), "RpcUnitTest");
	VeldaneRPC_SetName("  rpcunittest \t");
	EXPECT_EQ(rec.count(), 0);
	EXPECT_STREQ(VeldaneRPC_GetName(), "RpcUnitTest");
	VeldaneRPC_SetName("   ");
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().msg, "Can't set VeldaneRPCName to something empty");
	VeldaneRPC_SetName("Other");
	ASSERT_EQ(rec.count(), 2);
	EXPECT_STREQ(rec.last().msg, "VeldaneRPCName was already set to RpcUnitTest, can't now set it to Other");
	EXPECT_STREQ(VeldaneRPC_GetName(), "Other");
	VeldaneRPC_ResetNameForTests();
	EXPECT_FALSE(VeldaneRPC_CheckNameIsSet("VeldaneRPCLink_Create"));
	EXPECT_NE(std::string(rec.last().msg).find("(in this case VeldaneRPCLink_Create)"), std::string::npos);
	VeldaneRPC_SetName("RpcUnitTest");
}

TEST(VeldaneRPC, CreatingTheResponseMovesTheRequestsErrors)
{
	VeldaneRPCRequest *request = VeldaneRPC_CreateRequest("cmd", nullptr);
	EXPECT_EQ(request->RequestedAccessLevel, -1);
	request->RequestID = 42;
	VeldaneRPCRequest_AddNonFatalError(request, RPCERROR_UNKONWN_STRUCT_ARG, "odd %d", 1);
	VeldaneRPCResponse *response = VeldaneRPC_CreateResponseForRequest(request);
	EXPECT_EQ(eaSize(&request->NonFatalErrors), 0);
	EXPECT_EQ(errors(response->NonFatalErrors), (std::vector<std::pair<int, std::string>>{{1, "odd 1"}}));
	EXPECT_EQ(response->RequestID, 42);
	EXPECT_STREQ(response->CommandName, "cmd");
	EXPECT_NE(std::string(response->VerboseServerName).find(" on "), std::string::npos);
	VeldaneRPCRequest_Destroy(request);
	VeldaneRPCResponse_Destroy(response);
}

TEST(VeldaneRPC, ArgumentsAreMatchedAndConvertedToTheParameters)
{
	using Errors = std::vector<std::pair<int, std::string>>;
	struct Case {
		const char *what;
		std::function<void(VeldaneRPCRequest *)> add;
		bool runs;
		int64_t i;
		double f;
		const char *s;
		Errors nonFatal, fatal;
	};
	const Case cases[] = {
		{"exact types", [](VeldaneRPCRequest *r) {
			 VeldaneRPCRequest_AddIntArg(r, "count", 0, 5);
			 VeldaneRPCRequest_AddFloatArg(r, "ratio", 0, 0.5f);
			 VeldaneRPCRequest_AddStringArg(r, "label", 0, "x");
		 }, true, 5, 0.5, "x", {}, {}},
		{"int into float and string", [](VeldaneRPCRequest *r) {
			 VeldaneRPCRequest_AddIntArg(r, "count", 0, 1);
			 VeldaneRPCRequest_AddIntArg(r, "ratio", 0, 3);
			 VeldaneRPCRequest_AddIntArg(r, "label", 0, 7);
		 }, true, 1, 3.0, "7",
			{{10, "Sending arg ratio as an INT, casting it to a FLOAT as arg ratio"},
				{10, "Sending arg label as an INT, sprintfing it into a STRING as arg label"}}, {}},
		{"float truncated, strings parsed, names differ", [](VeldaneRPCRequest *r) {
			 VeldaneRPCRequest_AddFloatArg(r, "n", 0, -2.75f);
			 VeldaneRPCRequest_AddStringArg(r, "ratio", 0, "1.5");
			 VeldaneRPCRequest_AddFloatArg(r, "label", 0, 0.25f);
		 }, true, -2, 1.5, "0.250000",
			{{9, "Receiving arg named n, but the local command has arg name count"},
				{10, "Sending arg n as an FLOAT, casting it to a INT as arg count"},
				{10, "Sending arg ratio as an STRING, converted it to an FLOAT as arg ratio"},
				{10, "Sending arg label as an FLOAT, sprintfing it into a STRING as arg label"}}, {}},
		{"an unparsable string stops the call", [](VeldaneRPCRequest *r) {
			 VeldaneRPCRequest_AddStringArg(r, "count", 0, "abc");
			 VeldaneRPCRequest_AddFloatArg(r, "ratio", 0, 1);
		 }, false, 0, 0, "", {},
			{{11, "For string arg count, with value <<abc>>, couldn't convert it to an INT as arg count"},
				{11, "Arg count being sent with struct type STRING, receiver expected arg count, type int"}}},
		{"a string with a tail is no int", [](VeldaneRPCRequest *r) { VeldaneRPCRequest_AddStringArg(r, "count", 0, "12x"); },
			false, 0, 0, "", {},
			{{11, "For string arg count, with value <<12x>>, couldn't convert it to an INT as arg count"},
				{11, "Arg count being sent with struct type STRING, receiver expected arg count, type int"}}},
		{"a struct for a plain parameter", [](VeldaneRPCRequest *r) {
			 RPCTestStruct2 s = {1, 2};
			 VeldaneRPCRequest_AddStructArg(r, "count", 0, parse_RPCTestStruct2, &s, 0);
		 }, false, 0, 0, "", {},
			{{11, "Arg count being sent with struct type STRUCT, receiver expected arg count, type int"}}},
		{"missing parameters get defaults", [](VeldaneRPCRequest *r) { VeldaneRPCRequest_AddStringArg(r, "count", 0, "8"); },
			true, 8, 0, "",
			{{10, "Sending arg count as an STRING, converted it to an INT as arg count"},
				{16, "RPC request was missing one or more arguments, added default values: ratio(flt), label(str)"}}, {}},
		{"extra arguments are listed", [](VeldaneRPCRequest *r) {
			 VeldaneRPCRequest_AddIntArg(r, "count", 0, 1);
			 VeldaneRPCRequest_AddFloatArg(r, "ratio", 0, 1);
			 VeldaneRPCRequest_AddStringArg(r, "label", 0, "l");
			 VeldaneRPCRequest_AddIntArg(r, "more", 0, 1);
			 VeldaneRPCRequest_AddStringArg(r, "evenMore", 0, "m");
		 }, true, 1, 1.0, "l",
			{{14, "RPC request had more arguments than the local command. Extra args: more(INT), evenMore(STRING)"}}, {}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		Call call("rpcArgs");
		c.add(call.request);
		call.run();
		ASSERT_TRUE(call.response);
		EXPECT_EQ(errors(call.response->NonFatalErrors), c.nonFatal);
		EXPECT_EQ(errors(call.response->FatalErrors), c.fatal);
		EXPECT_EQ(gSeen.calls, c.runs ? 1 : 0);
		if (!c.runs)
			continue;
		EXPECT_EQ(gSeen.i, c.i);
		EXPECT_EQ(gSeen.f, c.f);
		EXPECT_EQ(gSeen.s, c.s);
		EXPECT_EQ(call.response->ReturnType, VELDANERPCARG_INT);
		EXPECT_EQ(call.response->IntVal, 99);
	}
}

TEST(VeldaneRPC, CommandsTheLinkMayNotRunAreUnknown)
{
	struct Case {
		const char *command;
		int linkLevel, requested;
		int code; // 0: runs
	} const cases[] = {
		{"rpcArgs", 4, -1, 0},
		{"rpcArgs", 3, -1, RPCERROR_UNKNOWN_COMMAND},
		{"rpcArgs", 9, 3, RPCERROR_UNKNOWN_COMMAND},
		{"rpcArgs", 9, 5, 0},
		{"rpcLocalOnly", 9, -1, RPCERROR_UNKNOWN_COMMAND},
		{"noSuchCommandAnywhere", 9, -1, RPCERROR_UNKNOWN_COMMAND},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.command) + " " + std::to_string(c.linkLevel) + " " + std::to_string(c.requested));
		Call call(c.command, c.linkLevel);
		call.request->RequestedAccessLevel = c.requested;
		VeldaneRPCRequest_AddIntArg(call.request, "count", 0, 1);
		call.run();
		ASSERT_TRUE(call.response);
		if (!c.code) {
			EXPECT_EQ(eaSize(&call.response->FatalErrors), 0);
			EXPECT_EQ(gSeen.level, c.requested == -1 ? c.linkLevel : c.requested);
		} else
			EXPECT_EQ(errors(call.response->FatalErrors),
				(std::vector<std::pair<int, std::string>>{{c.code, std::string("Unknown command ") + c.command}}));
		EXPECT_EQ(gSeen.calls, c.code ? 0 : 1);
	}
}

TEST(VeldaneRPC, TheTestCommandAnswersWithItsStruct)
{
	Call call("RPCTestCommand");
	RPCTestStruct1 s1 = {};
	s1.x = 3;
	VeldaneRPCRequest_AddIntArg(call.request, "x", 0, 5);
	VeldaneRPCRequest_AddStructArg(call.request, "pStruct1", 0, parse_RPCTestStruct1, &s1, 0);
	VeldaneRPCRequest_AddFloatArg(call.request, "f", 0, 3.5f);
	VeldaneRPCRequest_AddStructArg(call.request, "pStruct2", 0, parse_RPCTestStruct2, nullptr, 0);
	VeldaneRPCRequest_AddIntArg(call.request, "y", 0, 8);
	call.run();
	ASSERT_TRUE(call.response);
	EXPECT_EQ(eaSize(&call.response->FatalErrors), 0);
	EXPECT_EQ(call.response->ReturnType, VELDANERPCARG_STRUCT);
	EXPECT_STREQ(call.response->TPIName, "RPCOutStruct");
	ASSERT_TRUE(call.response->pStruct);
	RPCOutStruct *out = (RPCOutStruct *)call.response->pStruct;
	EXPECT_EQ(out->z, 14);
	std::string text = out->OutputString;
	EXPECT_EQ(text.rfind("x = 5\n\npStruct1 = ", 0), 0u) << text;
	EXPECT_NE(text.find("\n\nf = 3.500000\n\npStruct2 = NULL\n\ny = 8\n\n"), std::string::npos) << text;
	// logged on every call
	EXPECT_TRUE(call.response->Flags & VELDANERPCFLAG_LOGEVERYTHING);

	// a struct of another type for a struct parameter
	Call wrong("RPCTestCommand");
	RPCTestStruct2 s2 = {};
	VeldaneRPCRequest_AddIntArg(wrong.request, "x", 0, 5);
	VeldaneRPCRequest_AddStructArg(wrong.request, "pStruct1", 0, parse_RPCTestStruct2, &s2, 0);
	wrong.run();
	EXPECT_EQ(errors(wrong.response->FatalErrors),
		(std::vector<std::pair<int, std::string>>{{8,
			"Arg pStruct1 being sent with struct type RPCTestStruct2, receiver expected arg pStruct1, type "
			"RPCTestStruct1"}}));
}

TEST(VeldaneRPC, SecretArgumentsStayOutOfTheRequestDump)
{
	VeldaneRPCRequest *request = VeldaneRPC_CreateRequest("cmd", nullptr);
	RPCTestStruct1 s1 = {};
	s1.x = 31337;
	s1.z = 4242;
	VeldaneRPCRequest_AddIntArg(request, "pin", VELDANERPCARGFLAG_DONT_LOG, 987654);
	VeldaneRPCRequest_AddStringArg(request, "visible", 0, "shown-text");
	VeldaneRPCRequest_AddStructArg(request, "hidden", VELDANERPCARGFLAG_DONT_LOG, parse_RPCTestStruct1, &s1, 0);
	VeldaneRPCRequest_AddStructArg(request, "open", 0, parse_RPCTestStruct1, &s1, 0);
	VeldaneRPCRequest_AddStructArg(request, "none", 0, parse_RPCTestStruct2, nullptr, 0);
	char *text = nullptr;
	VeldaneRPCRequest_WriteText(request, &text);
	std::string dump = text;
	estrDestroy(&text);
	EXPECT_EQ(dump.find("987654"), std::string::npos) << dump;
	EXPECT_NE(dump.find("pin"), std::string::npos);
	EXPECT_NE(dump.find("shown-text"), std::string::npos);
	EXPECT_NE(dump.find("Struct arg 0\nStruct type: RPCTestStruct1\nSkipping because of ACMD_SECURE_ARG_DONT_LOG\n"),
		std::string::npos)
		<< dump;
	// the open struct shows its plain column, never its secure one
	EXPECT_NE(dump.find("31337"), std::string::npos);
	EXPECT_EQ(dump.find("4242"), std::string::npos);
	EXPECT_NE(dump.find("Struct arg 2\nStruct type: RPCTestStruct2\nNULL\n"), std::string::npos);
	VeldaneRPCRequest_Destroy(request);
}

TEST(VeldaneRPC, EachNewNonFatalErrorIsReportedOnce)
{
	struct Alerts {
		std::vector<std::string> texts;
		static void hook(const char *key, int, int, const char *text, void *data)
		{
			if (!strcmp(key, "VELDANERPC_NONFATAL_ERRORS"))
				((Alerts *)data)->texts.push_back(text);
		}
	} alerts;
	alertsSetTestHook(Alerts::hook, &alerts);
	auto report = [](const char *details, bool fatal) {
		VeldaneRPCRequest *request = VeldaneRPC_CreateRequest("onceCmd", nullptr);
		VeldaneRPCResponse *response = VeldaneRPC_CreateResponseForRequest(request);
		StructFreeString(response->VerboseServerName);
		response->VerboseServerName = StructAllocString("srv");
		VeldaneRPCResponse_AddNonFatalError(response, RPCERROR_MINOR_ARG_MISMATCH, "%s", details);
		if (fatal)
			VeldaneRPCResponse_AddFatalError(response, RPCERROR_ARG_MISMATCH, "bad");
		VeldaneRPC_AlertNewNonFatalErrors(response);
		VeldaneRPCRequest_Destroy(request);
		VeldaneRPCResponse_Destroy(response);
	};
	report("first", false);
	report("first", false);
	report("second", true); // failed calls are not reported
	report("second", false);
	alertsSetTestHook(nullptr, nullptr);
	ASSERT_EQ(alerts.texts.size(), 2u);
	EXPECT_EQ(alerts.texts[0],
		"ARRGGHHHHHHH OMG OMG OMG VeldaneRPC executed command onceCmd on server srv, got one or more new non-fatal "
		"errors:\n[MINOR_ARG_MISMATCH] - first\n");
	EXPECT_NE(alerts.texts[1].find("[MINOR_ARG_MISMATCH] - second\n"), std::string::npos);
}

TEST(VeldaneRPC, LoggingLevelsAreSetByName)
{
	HkAssertRecorder rec;
	EXPECT_EQ(VeldaneRPC_GetLoggingLevel(RPCLOGGINGCATEGORY_REMOTECOMMANDS), RPCLOGGINGLEVEL_NORMAL);
	VeldaneRPC_SetLoggingLevel(nullptr, "RPCLOGGINGCATEGORY_REMOTECOMMANDS", "VERBOSE");
	EXPECT_EQ(VeldaneRPC_GetLoggingLevel(RPCLOGGINGCATEGORY_REMOTECOMMANDS), RPCLOGGINGLEVEL_VERBOSE);
	for (const char *bad : {"LOUD", "RPCLOGGINGCATEGORY_COUNT", "AEN_IGNORE"}) {
		bool category = bad[0] != 'L';
		VeldaneRPC_SetLoggingLevel(nullptr, category ? bad : "RPCLOGGINGCATEGORY_REMOTECOMMANDS",
			category ? "NONE" : bad);
		EXPECT_EQ(VeldaneRPC_GetLoggingLevel(RPCLOGGINGCATEGORY_REMOTECOMMANDS), RPCLOGGINGLEVEL_VERBOSE) << bad;
	}
	VeldaneRPC_SetLoggingLevel(nullptr, "RPCLOGGINGCATEGORY_REMOTECOMMANDS", "NORMAL");
	EXPECT_EQ(VeldaneRPC_GetLoggingLevel(RPCLOGGINGCATEGORY_REMOTECOMMANDS), RPCLOGGINGLEVEL_NORMAL);
}

TEST(VeldaneRPC, SecureColumnsStayOutOfLoggedStructs)
{
	int zColumn = -1, xColumn = -1;
	for (int c = 0; parse_RPCTestStruct1[c].name && parse_RPCTestStruct1[c].name[0]; c++) {
		if (!strcmp(parse_RPCTestStruct1[c].name, "z"))
			zColumn = c;
		if (!strcmp(parse_RPCTestStruct1[c].name, "x"))
			xColumn = c;
	}
	ASSERT_GE(zColumn, 0);
	EXPECT_TRUE(RPCLogging_IsColumnSecure(parse_RPCTestStruct1, zColumn));
	EXPECT_FALSE(RPCLogging_IsColumnSecure(parse_RPCTestStruct1, xColumn));
	RPCTestStruct1 s = {};
	s.x = 31337;
	s.z = 4242;
	char *text = nullptr;
	RPCLogging_WriteStructText(&text, parse_RPCTestStruct1, &s);
	ASSERT_TRUE(text);
	EXPECT_NE(std::string(text).find("31337"), std::string::npos);
	EXPECT_EQ(std::string(text).find("4242"), std::string::npos);
	estrDestroy(&text);

	// a logged request keeps secret values out and names a null struct
	RPCLoggingClearRecords();
	VeldaneRPCRequest *request = VeldaneRPC_CreateRequest("loggedCmd", nullptr);
	request->Flags |= VELDANERPCFLAG_LOGEVERYTHING;
	VeldaneRPCRequest_AddIntArg(request, "pin", VELDANERPCARGFLAG_DONT_LOG, 987654);
	VeldaneRPCRequest_AddStructArg(request, "none", 0, parse_RPCTestStruct2, nullptr, 0);
	VeldaneRPC_LogRequest(1, "RequestSubmitted", request);
	ASSERT_EQ(RPCLoggingRecordCount(), 1);
	EXPECT_STREQ(RPCLoggingRecord(0),
		"RequestSubmitted: loggedCmd from  id 0 type 1 pin=INT:(secure) none=STRUCT:(null)");
	// not marked, at level NORMAL: nothing
	request->Flags = 0;
	VeldaneRPC_LogRequest(1, "RequestSubmitted", request);
	EXPECT_EQ(RPCLoggingRecordCount(), 1);
	VeldaneRPCRequest_Destroy(request);
	RPCLoggingClearRecords();
}

TEST(VeldaneRPC, LoggedStructsListTheirSimpleColumnsButNotTheSecureOnes)
{
	RPCTestStruct1 s = {};
	s.x = 31;
	s.z = 4242;
	s.Foo = (char *)"foo";
	NameValuePair **fields = nullptr;
	EXPECT_FALSE(RPCLogging_SimpleStructFields(parse_RPCTestStruct1, &s, &fields));
	std::vector<std::pair<std::string, std::string>> got;
	for (int i = 0; i < eaSize(&fields); i++)
		got.push_back({fields[i]->pName, fields[i]->pValue});
	ASSERT_EQ(got.size(), 2u);
	EXPECT_EQ(got[0].second, "31");
	EXPECT_EQ(got[1].second.find("foo") != std::string::npos, true);
	for (auto &p : got)
		EXPECT_NE(p.first, "z");
	eaDestroyStruct(&fields, parse_NameValuePair);
	// a struct with a list is complex
	VeldaneRPCManagerStatus status = {};
	EXPECT_TRUE(RPCLogging_SimpleStructFields(parse_VeldaneRPCManagerStatus, &status, &fields));
	eaDestroyStruct(&fields, parse_NameValuePair);
}
