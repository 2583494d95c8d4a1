// Slow command returns and the monitoring entries (see cmdslowreturn.h).
#include "cmdslowreturn.h"

#include <stdarg.h>
#include <string.h>

#include "CmdParseJson.h"
#include "GlobalTypes.h"
#include "VeldaneRPC.h"
#include "cmdread.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "logging.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "superassert.h"
#include "textparserwrite.h"
#include "timing.h"

static const char *howCalledName(int howCalled)
{
	static CmdContext probe; // only eHowCalled is read
	CmdContext context = probe;
	context.eHowCalled = howCalled;
	return cmdGetHowCalledName(&context);
}

static char *dupText(const char *text) { return (char *)hkMemDup(strlen(text) + 1, text); }

// "&", "<" and ">" as entities, so that the text cannot change the answer's
// structure.
static void appendXmlEscaped(char **estr, const char *text)
{
	for (const char *p = text; *p; p++) {
		if (*p == '&')
			estrAppend2(estr, "&amp;");
		else if (*p == '<')
			estrAppend2(estr, "&lt;");
		else if (*p == '>')
			estrAppend2(estr, "&gt;");
		else
			estrConcatChar(estr, *p, 1);
	}
}

static void deliverAnswer(const char *answer, CmdSlowReturnInfo *info)
{
	if (info->slowReturnCallback)
		info->slowReturnCallback(info->iMCPID, info->iCommandRequestID, info->iClientID, info->iCallerFlags, answer,
			info->slowReturnUserData);
	else
		printf_timed("NO SLOW RETURN CB: %s", answer);
}

static void jsonRpcAnswer(int success, const char *text, CmdSlowReturnInfo *info)
{
	if (info->iJsonRpcFaultCode) {
		int code = info->iJsonRpcFaultCode;
		char *message = (char *)info->pJsonRpcFaultString;
		info->iJsonRpcFaultCode = 0;
		info->pJsonRpcFaultString = NULL;
		cmdJsonRPCSlowReturnFault(code, message ? message : "", info);
		hkFree(message);
	} else if (success)
		cmdJsonRPCSlowReturn(text, 0, NULL, NULL, 0, 0, 0, 0, info);
	else // a failure without a recorded fault is still an error answer
		cmdJsonRPCSlowReturnFault(JSONRPC_INTERNAL_ERROR, text, info);
}

void DoSlowCmdReturn_String(int success, const char *text, CmdSlowReturnInfo *info)
{
	if (!info)
		return;
	if (!text)
		text = "";
	if (info->bDoingSlowReturn & 2)
		log_printf(LOG_COMMANDS, "Got return for slow command %d:%d:%u. Return value: %d. Return string: \"%s\"",
			info->iClientID, info->iCommandRequestID, info->iMCPID, success, text);
	if (info->eHowCalled == CMD_CONTEXT_HOWCALLED_VELDANERPC) {
		(void)HK_CHECK(info->pRpcResponse, "pRpcResponse", NULL);
		DoSlowCmdReturn((VeldaneRPCRequest *)info->pRpcRequest, (VeldaneRPCResponse *)info->pRpcResponse,
			VELDANERPC_RETURN_STRING, 0, 0, text, NULL, NULL);
		return;
	}
	if (info->eHowCalled == CMD_CONTEXT_HOWCALLED_JSONRPC) {
		jsonRpcAnswer(success, text, info);
		return;
	}
	char *answer = NULL;
	if (info->eHowCalled == CMD_CONTEXT_HOWCALLED_XMLRPC) {
		if (!strncmp(text, "<?xml", 5))
			estrCopy2(&answer, text);
		else if (success && text[0]) {
			estrCopy2(&answer,
				"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<methodResponse><params><param><value><string>");
			appendXmlEscaped(&answer, text);
			estrAppend2(&answer, "</string></value></param></params></methodResponse>");
		} else if (success)
			estrCopy2(&answer,
				"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<methodResponse><params><param><value></value>"
				"</param></params></methodResponse>");
		else {
			estrCopy2(&answer,
				"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<methodResponse><fault><value><struct><member>"
				"<name>faultCode</name><value><int>6</int></value></member><member><name>faultString</name>"
				"<value><string>");
			appendXmlEscaped(&answer, text[0] ? text : "Could not complete slow remote command.");
			estrAppend2(&answer, "</string></value></member></struct></value></fault></methodResponse>");
		}
	} else {
		const char *type = GlobalTypeToName(GetAppGlobalType());
		if (!type)
			type = "";
		if (success && text[0])
			estrPrintf(&answer, "Command on server %s[%u] completed successfully. Return string:<br><pre>%s</pre>",
				type, GetAppContainerID(), text);
		else if (success)
			estrPrintf(&answer, "Command on server %s[%u] completed successfully. (No return string)", type,
				GetAppContainerID());
		else if (text[0])
			estrPrintf(&answer, "Command on server %s[%u] FAILED. Return string:<br><pre>%s</pre>", type,
				GetAppGlobalID(), text);
		else
			estrPrintf(&answer, "Command on server %s[%u] FAILED. (No return string)", type, GetAppGlobalID());
	}
	deliverAnswer(answer ? answer : "", info);
	estrDestroy(&answer);
}

void DoSlowCmdReturn_Int(int64_t value, CmdSlowReturnInfo *info)
{
	if (!info)
		return;
	if (info->eHowCalled == CMD_CONTEXT_HOWCALLED_VELDANERPC) {
		(void)HK_CHECK(info->pRpcResponse, "pRpcResponse", NULL);
		DoSlowCmdReturn((VeldaneRPCRequest *)info->pRpcRequest, (VeldaneRPCResponse *)info->pRpcResponse,
			VELDANERPC_RETURN_INT, value, 0, NULL, NULL, NULL);
	} else if (info->eHowCalled == CMD_CONTEXT_HOWCALLED_JSONRPC)
		cmdJsonRPCSlowReturn(NULL, 0, NULL, NULL, 1, value, 0, 0, info);
	else {
		char text[32];
		quick_sprintf(text, sizeof(text), "%I64d", value);
		DoSlowCmdReturn_String(1, text, info);
	}
}

void DoSlowCmdReturn_Float(float value, CmdSlowReturnInfo *info)
{
	if (!info)
		return;
	if (info->eHowCalled == CMD_CONTEXT_HOWCALLED_VELDANERPC) {
		(void)HK_CHECK(info->pRpcResponse, "pRpcResponse", NULL);
		DoSlowCmdReturn((VeldaneRPCRequest *)info->pRpcRequest, (VeldaneRPCResponse *)info->pRpcResponse,
			VELDANERPC_RETURN_FLOAT, 0, value, NULL, NULL, NULL);
	} else if (info->eHowCalled == CMD_CONTEXT_HOWCALLED_JSONRPC)
		cmdJsonRPCSlowReturn(NULL, 0, NULL, NULL, 0, 0, 1, value, info);
	else {
		char text[400];
		quick_sprintf(text, sizeof(text), "%f", (double)value);
		DoSlowCmdReturn_String(1, text, info);
	}
}

void DoSlowCmdReturn_Struct(ParseTable *tpi, void *structptr, CmdSlowReturnInfo *info)
{
	if (!info)
		return;
	// clang-format off
	if (!HK_CHECK(info->eHowCalled != CMD_CONTEXT_HOWCALLED_XMLRPC, "pSlowInfo->eHowCalled != CMD_CONTEXT_HOWCALLED_XMLRPC", NULL))
		return;
	// clang-format on
	if (info->eHowCalled == CMD_CONTEXT_HOWCALLED_VELDANERPC) {
		(void)HK_CHECK(info->pRpcResponse, "pRpcResponse", NULL);
		DoSlowCmdReturn((VeldaneRPCRequest *)info->pRpcRequest, (VeldaneRPCResponse *)info->pRpcResponse,
			VELDANERPC_RETURN_STRUCT, 0, 0, NULL, structptr, tpi);
	} else if (info->eHowCalled == CMD_CONTEXT_HOWCALLED_JSONRPC)
		cmdJsonRPCSlowReturn(NULL, 0, tpi, structptr, 0, 0, 0, 0, info);
	else {
		char *text = NULL;
		if (tpi && structptr)
			ParserWriteTextEscaped(&text, tpi, structptr, 0, 0, 0, 0, 0);
		DoSlowCmdReturn_String(1, text ? text : "", info);
		estrDestroy(&text);
	}
}

void DoSlowCmdReturn_RawJSON(const char *text, CmdSlowReturnInfo *info)
{
	if (!info)
		return;
	if (info->eHowCalled == CMD_CONTEXT_HOWCALLED_JSONRPC)
		cmdJsonRPCSlowReturn(text, 1, NULL, NULL, 0, 0, 0, 0, info);
	else
		AssertOrAlert("BAD_JSONRPCRAW", __FILE__, __LINE__,
			"Someone trying to return a raw string to jsonrpc (%s), but the command wasn't called via jsonrpc",
			text ? text : "");
}

void DoSlowCmdReturn_Fault(CmdSlowReturnInfo *info, int code, const char *format, ...)
{
	if (!info)
		return;
	char *text = NULL;
	va_list args;
	va_start(args, format);
	estrPrintfv(&text, format, args);
	va_end(args);
	const char *message = text ? text : "";
	if (info->eHowCalled == CMD_CONTEXT_HOWCALLED_SERVER_MONITORING) {
		DoSlowCmdReturn_String(0, message, info);
		estrDestroy(&text);
		return;
	}
	if (info->eHowCalled == CMD_CONTEXT_HOWCALLED_JSONRPC) {
		hkFree((void *)info->pJsonRpcFaultString);
		info->iJsonRpcFaultCode = code;
		info->pJsonRpcFaultString = dupText(message);
	} else if (info->eHowCalled == CMD_CONTEXT_HOWCALLED_VELDANERPC) {
		(void)HK_CHECK(info->pRpcResponse, "pRpcResponse", NULL);
		VeldaneRPCResponse_AddFatalError((VeldaneRPCResponse *)info->pRpcResponse, code, "%s", message);
	} else
		AssertOrAlert("UNSUPPORTED_RPCFAULT_TYPE", __FILE__, __LINE__,
			"Someone calling DoSlowCmdReturn_Fault with howCalled %s", howCalledName(info->eHowCalled));
	estrDestroy(&text);
	DoSlowCmdReturn_String(0, "Fault occurred", info);
}

void cmdParse_ReturnRPCFault(CmdContext *context, int code, const char *format, ...)
{
	if (!context)
		return;
	char *text = NULL;
	va_list args;
	va_start(args, format);
	estrPrintfv(&text, format, args);
	va_end(args);
	CmdSlowReturnInfo *info = &context->slowReturnInfo;
	if (context->eHowCalled == CMD_CONTEXT_HOWCALLED_JSONRPC) {
		hkFree((void *)info->pJsonRpcFaultString);
		info->iJsonRpcFaultCode = code;
		info->pJsonRpcFaultString = dupText(text ? text : "");
	} else if (context->eHowCalled == CMD_CONTEXT_HOWCALLED_VELDANERPC) {
		(void)HK_CHECK(info->pRpcResponse, "pRpcResponse", NULL);
		VeldaneRPCResponse_AddFatalError((VeldaneRPCResponse *)info->pRpcResponse, code, "%s", text ? text : "");
	} else
		AssertOrAlert("UNSUPPORTED_RPCFAULT_TYPE", __FILE__, __LINE__,
			"Someone calling cmdParse_ReturnRPCFault with howCalled %s", cmdGetHowCalledName(context));
	estrDestroy(&text);
}

int cmdTakeRPCStructArg(void *structptr, CmdContext *context)
{
	if (!structptr || !context || context->eHowCalled != CMD_CONTEXT_HOWCALLED_VELDANERPC)
		return 0;
	VeldaneRPCRequest *request = (VeldaneRPCRequest *)context->slowReturnInfo.pRpcRequest;
	if (!request)
		return 0;
	for (int i = 0; i < eaSize(&request->StructArgs); i++)
		if (request->StructArgs[i] && request->StructArgs[i]->pStruct == structptr) {
			request->StructArgs[i]->pStruct = NULL;
			return 1;
		}
	return 0;
}

// ---- Entries -----------------------------------------------------------------------------

static void prepareContext(CmdContext *context, char **output, int howCalled, int accessLevel, int iClientID,
	int iCommandRequestID, uint32_t iMCPID, CmdSlowReturnCallback callback, void *extra, const char *callerInfo,
	uint32_t flags)
{
	memset(context, 0, sizeof(*context));
	context->flags = CMD_CONTEXT_FLAG_LOG_IF_ACCESSLEVEL;
	context->eHowCalled = howCalled;
	context->access_level = accessLevel;
	context->caller_info = callerInfo;
	context->output_msg = output;
	CmdSlowReturnInfo *info = &context->slowReturnInfo;
	info->eHowCalled = howCalled;
	info->iClientID = iClientID;
	info->iCommandRequestID = iCommandRequestID;
	info->iMCPID = iMCPID;
	info->slowReturnCallback = callback;
	info->slowReturnUserData = extra;
	info->iCallerFlags = flags;
}

// Whether the command chose to answer later; the caller must then have asked
// to be told (answerLater), and no result text is written now.
static int slowReturnTaken(const CmdContext *context, int *answerLater, const char *checkText)
{
	if (answerLater)
		*answerLater = 0;
	if (!(context->slowReturnInfo.bDoingSlowReturn & 1))
		return 0;
	if (HK_CHECK(answerLater, checkText,
			"Someone is trying to do a slow return for a command which should have no return at all"))
		*answerLater = 1;
	return 1;
}

int cmdParseForServerMonitor(const char *command, char **result, int accessLevel, int iClientID, int iCommandRequestID,
	uint32_t iMCPID, CmdSlowReturnCallback callback, void *extra, const char *callerInfo, uint32_t flags,
	int *answerLater)
{
	char *output = NULL;
	estrStackCreate(&output, 256);
	CmdContext context;
	prepareContext(&context, &output, CMD_CONTEXT_HOWCALLED_SERVER_MONITORING, accessLevel, iClientID,
		iCommandRequestID, iMCPID, callback, extra, callerInfo, flags);
	int jsonRpc = (flags & CMD_SERVERMONITOR_JSONRPC) != 0;
	int ok = command && (jsonRpc ? cmdParseJsonRPC(command, &context) : cmdRead(&gGlobalCmdList, command, &context));
	if (!slowReturnTaken(&context, answerLater, "pbOutReturnIsSlow") && result) {
		const char *type = GlobalTypeToName(GetAppGlobalType());
		if (!type)
			type = "";
		if (jsonRpc)
			estrCopy2(result, output ? output : "");
		else if (ok && estrLength(&output))
			estrPrintf(result, "Command \"%s\" on server %s[%u] completed successfully. Return string:<br>%s", command,
				type, GetAppContainerID(), output);
		else if (ok)
			estrPrintf(result, "Command \"%s\" on server %s[%u] completed successfully. (No return string)", command,
				type, GetAppContainerID());
		else
			estrPrintf(result, "Command \"%s\" on server %s[%u] FAILED", command ? command : "", type,
				GetAppContainerID());
	}
	estrDestroy(&output);
	return ok;
}

int cmdParseForClusterController(const char *command, char **result, int accessLevel, int iClientID,
	int iCommandRequestID, uint32_t iMCPID, CmdSlowReturnCallback callback, void *extra, uint32_t flags,
	int *answerLater)
{
	char *output = NULL;
	estrStackCreate(&output, 256);
	CmdContext context;
	prepareContext(&context, &output, CMD_CONTEXT_HOWCALLED_CLUSTERCONTROLLER, accessLevel, iClientID,
		iCommandRequestID, iMCPID, callback, extra, NULL, flags);
	int ok = command && cmdRead(&gGlobalCmdList, command, &context);
	if (!slowReturnTaken(&context, answerLater, "pbReturnIsSlow") && result) {
		const char *type = GlobalTypeToName(GetAppGlobalType());
		if (!type)
			type = "";
		if (ok && estrLength(&output))
			estrPrintf(result, "Command \"%s\" on %s completed successfully. Return string:<br>%s", command, type,
				output);
		else if (ok)
			estrPrintf(result, "Command \"%s\" on %s completed successfully. (No return string)", command, type);
		else
			estrPrintf(result, "Command \"%s\" on %s FAILED", command ? command : "", type);
	}
	estrDestroy(&output);
	return ok;
}
