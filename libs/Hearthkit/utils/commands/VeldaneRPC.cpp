// RPC requests and responses, execution and delivery (see VeldaneRPC.h).
#include <windows.h>

#include "VeldaneRPC.h"

#include <stdarg.h>
#include <string.h>

#include "GlobalTypes.h"
#include "MultiVal.h"
#include "VeldaneRPCLogging.h"
#include "alerts.h"
#include "cmdautogen.h"
#include "cmdparse.h"
#include "cmdread.h"
#include "cryptdigest.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "estringutil.h"
#include "faststring.h"
#include "logging.h"
#include "memtrack.h"
#include "parsetableinfo.h"
#include "quickprintf.h"
#include "stringcache.h"
#include "structdefines.h"
#include "structmemory.h"
#include "superassert.h"
#include "textparser.h"
#include "textparserclone.h"
#include "textparsercallbacks.h"
#include "textparserformat.h"
#include "textparserwrite.h"
#include "textutil.h"
#include "threadutil.h"
#include "timing.h"
#include "utils.h"
#include "winutil.h"

#include "VeldaneRPC_h_ast.h"
#include "VeldaneRPC_h_enums.h"

static char *dupText(const char *text) { return text ? (char *)hkMemDup(strlen(text) + 1, text) : NULL; }
static const char *orEmpty(const char *text) { return text ? text : ""; }

// ---- Clock ------------------------------------------------------------------------

static uint32_t (*sClock)(void);
void VeldaneRPC_SetClockForTests(uint32_t (*clock)(void)) { sClock = clock; }
uint32_t VeldaneRPC_Now(void) { return sClock ? sClock() : timeSecondsSince2000(); }

// ---- Names ------------------------------------------------------------------------

static char *sRPCName;   // owned copy, null until set
static uint32_t sLocalID;
static int sLocalIDDone;
static char *sVerboseName; // EString, built once
static CRITICAL_SECTION sNameCS;
static volatile int32_t sNameCSOnce;

static void nameLock(void)
{
	if (onceGuardBegin(&sNameCSOnce)) {
		InitializeCriticalSection(&sNameCS);
		onceGuardEnd(&sNameCSOnce);
	}
	EnterCriticalSection(&sNameCS);
}

AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_EXTERN_C;
void VeldaneRPC_SetName(const char *name)
{
	char *trimmed = NULL;
	estrCopy2(&trimmed, orEmpty(name));
	estrTrim(&trimmed, NULL);
	if (!trimmed || !trimmed[0]) {
		assertmsg(0, "Can't set VeldaneRPCName to something empty");
		estrDestroy(&trimmed);
		return;
	}
	if (sRPCName) {
		if (!fast_stricmp(sRPCName, trimmed)) {
			estrDestroy(&trimmed);
			return;
		}
		assertmsgf(0, "VeldaneRPCName was already set to %s, can't now set it to %s", sRPCName, trimmed);
		hkFree(sRPCName);
	}
	sRPCName = dupText(trimmed);
	estrDestroy(&trimmed);
}

const char *VeldaneRPC_GetName(void) { return sRPCName; }

int VeldaneRPC_CheckNameIsSet(const char *operation)
{
	if (sRPCName)
		return 1;
	assertmsgf(0,
		"Can't call VeldaneRPC functions (in this case %s) without setting the system's VeldaneRPCName. Call the "
		"function VeldaneRPC_SetName, or add -VeldaneRPC_SetName to the command line",
		orEmpty(operation));
	return 0;
}

void VeldaneRPC_ResetNameForTests(void)
{
	hkFree(sRPCName);
	sRPCName = NULL;
}

static uint32_t (*sLocalIp)(void);
void VeldaneRPC_SetLocalIpSource(uint32_t (*fn)(void)) { sLocalIp = fn; }

uint32_t VeldaneRPC_GetLocalID(void)
{
	nameLock();
	if (!sLocalIDDone) {
		uint32_t values[5] = {sLocalIp ? sLocalIp() : 0, VeldaneRPC_Now(), (uint32_t)GetAppGlobalType(),
			(uint32_t)GetAppGlobalID(), (uint32_t)GetCurrentProcessId()};
		cryptAdler32Init();
		for (int i = 0; i < 5; i++)
			cryptAdler32Update(&values[i], 4);
		sLocalID = cryptAdler32Final();
		sLocalIDDone = 1;
	}
	LeaveCriticalSection(&sNameCS);
	return sLocalID;
}

const char *VeldaneRPC_GetVerboseServerName(void)
{
	nameLock();
	if (!sVerboseName)
		estrPrintf(&sVerboseName, "%s[%u] on %s", orEmpty(GlobalTypeToName(GetAppGlobalType())),
			(unsigned)GetAppGlobalID(), orEmpty(getComputerNameUTF8()));
	LeaveCriticalSection(&sNameCS);
	return sVerboseName;
}

static const char *errorCodeName(int code) { return orEmpty(StaticDefineIntRevLookup(VeldaneRPCErrorCodeEnum, code)); }
static const char *argTypeName(int type) { return orEmpty(StaticDefineIntRevLookup(VeldaneRPCArgumentTypeEnum, type)); }

const char *VeldaneRPC_PacketCmdLabel(int subCommand)
{
	static const char *const labels[] = {"RESPOSNE", "HANDSHAKE_FIRSTCONNECTION", "HANDSHAKE_RECONNECT",
		"STATUS_UPDATE", "RESPONSE_RECEIPT", "WANT_REQUEST_RESEND", "WANT_RESPONSE_RESEND",
		"YOU_CRASHED_RECOVERY_REQUEST", "I_CRASHED_RECOVERY_RESPONSE"};
	return subCommand >= 2 && subCommand <= 10 ? labels[subCommand - 2] : "";
}

// ---- Building ---------------------------------------------------------------------

VeldaneRPCRequest *VeldaneRPC_CreateRequest(const char *commandName, const VeldaneRPCSettings *settings)
{
	VeldaneRPCRequest *request = (VeldaneRPCRequest *)StructCreate(parse_VeldaneRPCRequest);
	request->CommandName = StructAllocString(orEmpty(commandName));
	request->SenderLocalID = (int)VeldaneRPC_GetLocalID();
	if (settings)
		request->settings = *settings;
	request->RequestedAccessLevel = -1;
	return request;
}

// The structs of the struct args (and of a response's value) go with their
// record, destroyed with their own tables.
static int requestFixup(VeldaneRPCRequest *request, int eventType, void *extra)
{
	(void)extra;
	if (eventType == 6 && request)
		for (int i = 0; i < eaSize(&request->StructArgs); i++) {
			VeldaneRPCStructArg *arg = request->StructArgs[i];
			if (arg && arg->pStruct && arg->pParseTable)
				StructDestroy(arg->pParseTable, arg->pStruct);
			if (arg)
				arg->pStruct = NULL;
		}
	return 1;
}
AUTO_FIXUPFUNC(requestFixup, VeldaneRPCRequest);

static int responseFixup(VeldaneRPCResponse *response, int eventType, void *extra)
{
	(void)extra;
	if (eventType == 6 && response && response->pStruct) {
		if (HK_CHECK(response->pTPI, "pResponse->pTPI", NULL))
			StructDestroy(response->pTPI, response->pStruct);
		response->pStruct = NULL;
	}
	return 1;
}
AUTO_FIXUPFUNC(responseFixup, VeldaneRPCResponse);

void VeldaneRPCRequest_Destroy(VeldaneRPCRequest *request)
{
	if (request)
		StructDestroy(parse_VeldaneRPCRequest, request);
}

static VeldaneRPCArgument *addArg(VeldaneRPCRequest *request, const char *name, int flags, int type)
{
	VeldaneRPCArgument *arg = (VeldaneRPCArgument *)StructCreate(parse_VeldaneRPCArgument);
	arg->ArgName = StructAllocString(orEmpty(name));
	arg->ArgType = (VeldaneRPCArgumentType)type;
	arg->Flags = flags;
	eaPush(&request->Args, arg);
	return arg;
}

void VeldaneRPCRequest_AddIntArg(VeldaneRPCRequest *request, const char *name, int flags, int64_t value)
{
	addArg(request, name, flags, VELDANERPCARG_INT)->IntVal = value;
}

void VeldaneRPCRequest_AddFloatArg(VeldaneRPCRequest *request, const char *name, int flags, float value)
{
	addArg(request, name, flags, VELDANERPCARG_FLOAT)->FloatVal = value;
}

void VeldaneRPCRequest_AddStringArg(VeldaneRPCRequest *request, const char *name, int flags, const char *text)
{
	addArg(request, name, flags, VELDANERPCARG_STRING)->StrVal = text ? StructAllocString(text) : NULL;
}

void VeldaneRPCRequest_AddStructArg(VeldaneRPCRequest *request, const char *name, int flags, ParseTable *table,
	void *structptr, int passOwnership)
{
	const char *tableName = table ? ParserGetTableName(table) : NULL;
	if (!tableName || !tableName[0]) {
		assertmsgf(0, "Can't send non-registered struct types in VeldaneRPC (arg %s for command %s)", orEmpty(name),
			orEmpty(request->CommandName));
		if (passOwnership && structptr && table)
			StructDestroy(table, structptr);
		return;
	}
	addArg(request, name, flags, VELDANERPCARG_STRUCT)->StructIndex = eaSize(&request->StructArgs);
	VeldaneRPCStructArg *arg = (VeldaneRPCStructArg *)StructCreate(parse_VeldaneRPCStructArg);
	arg->ParseTableName = allocAddString(tableName);
	arg->pParseTable = table;
	arg->pStruct = !structptr ? NULL : passOwnership ? structptr : StructClone(table, structptr);
	eaPush(&request->StructArgs, arg);
}

int VeldaneRPCStructArg_MakeAgree(VeldaneRPCStructArg *arg)
{
	if (!arg)
		return 0;
	if (arg->pParseTable && !arg->ParseTableName)
		arg->ParseTableName = allocAddString(orEmpty(ParserGetTableName(arg->pParseTable)));
	else if (!arg->pParseTable && arg->ParseTableName)
		arg->pParseTable = ParserFindTableByName(arg->ParseTableName);
	if (arg->pParseTable && arg->ParseTableName &&
		fast_stricmp(orEmpty(ParserGetTableName(arg->pParseTable)), arg->ParseTableName)) {
		assertmsg(0, "pArg->ParseTableName and pArg->pParseTable disagree");
		return 0;
	}
	return 1;
}

static void addError(VeldaneRPCError ***list, int code, const char *format, va_list args)
{
	VeldaneRPCError *error = (VeldaneRPCError *)StructCreate(parse_VeldaneRPCError);
	error->Code = (VeldaneRPCErrorCode)code;
	if (format)
		estrPrintfv(&error->Details, format, args);
	eaPush(list, error);
}

void VeldaneRPCRequest_AddNonFatalError(VeldaneRPCRequest *request, int code, const char *format, ...)
{
	if (!request)
		return;
	va_list args;
	va_start(args, format);
	addError(&request->NonFatalErrors, code, format, args);
	va_end(args);
}

void VeldaneRPCResponse_AddNonFatalError(VeldaneRPCResponse *response, int code, const char *format, ...)
{
	if (!response)
		return;
	va_list args;
	va_start(args, format);
	addError(&response->NonFatalErrors, code, format, args);
	va_end(args);
}

void VeldaneRPCResponse_AddFatalError(VeldaneRPCResponse *response, int code, const char *format, ...)
{
	if (!response)
		return;
	va_list args;
	va_start(args, format);
	addError(&response->FatalErrors, code, format, args);
	va_end(args);
}

static void copyReturnAddress(VeldaneRPCReturnAddress *to, const VeldaneRPCReturnAddress *from)
{
	to->MyManagerRemoteSessionID = from->MyManagerRemoteSessionID;
	StructFreeString(to->SenderName);
	to->SenderName = from->SenderName ? StructAllocString(from->SenderName) : NULL;
	if (from->SenderName_Safe)
		estrCopy2(&to->SenderName_Safe, from->SenderName_Safe);
	else
		estrDestroy(&to->SenderName_Safe);
	to->DeliveryCallback = from->DeliveryCallback;
	to->DeliveryUserData = from->DeliveryUserData;
	to->Manager = from->Manager;
	to->TimeReceived = from->TimeReceived;
}

VeldaneRPCResponse *VeldaneRPC_CreateResponseForRequest(VeldaneRPCRequest *request)
{
	VeldaneRPCResponse *response = (VeldaneRPCResponse *)StructCreate(parse_VeldaneRPCResponse);
	response->CommandName = StructAllocString(orEmpty(request->CommandName));
	response->RequestID = request->RequestID;
	response->SenderLocalID = request->SenderLocalID;
	response->VerboseServerName = StructAllocString(VeldaneRPC_GetVerboseServerName());
	response->Flags = request->Flags;
	response->NonFatalErrors = request->NonFatalErrors;
	response->FatalErrors = request->FatalErrors;
	request->NonFatalErrors = NULL;
	request->FatalErrors = NULL;
	copyReturnAddress(&response->returnAddress, &request->returnAddress);
	return response;
}

void VeldaneRPCResponse_Destroy(VeldaneRPCResponse *response)
{
	if (response)
		StructDestroy(parse_VeldaneRPCResponse, response);
}

// ---- Text dumps ---------------------------------------------------------------------

static int columnHasOption(ParseTable *tpi, int column, const char *option)
{
	int value = 0;
	return GetIntFromTPIFormatString(&tpi[column], option, &value) && value;
}

static int skipSecretArgColumn(ParseTable *tpi, void *structptr, int column, void *userData)
{
	(void)userData;
	if (tpi != parse_VeldaneRPCArgument || !structptr)
		return 0;
	return (((VeldaneRPCArgument *)structptr)->Flags & VELDANERPCARGFLAG_DONT_LOG) &&
		columnHasOption(tpi, column, "VELDANERPC_SKIP_IF_SKIPPING_ARG");
}

static void writeSecureStruct(char **text, ParseTable *tpi, void *structptr)
{
	RPCLogging_WriteStructText(text, tpi, structptr);
}

void VeldaneRPCRequest_WriteText(VeldaneRPCRequest *request, char **text)
{
	if (!request || !text)
		return;
	ParserWriteTextFilter filter = {skipSecretArgColumn, NULL};
	ParserWriteText(text, parse_VeldaneRPCRequest, request, 0, 0, 0, 0, 0, &filter);
	for (int i = 0; i < eaSize(&request->StructArgs); i++) {
		VeldaneRPCStructArg *arg = request->StructArgs[i];
		estrConcatf(text, "-------------------------------\nStruct arg %d\n", i);
		VeldaneRPCStructArg_MakeAgree(arg);
		estrConcatf(text, "Struct type: %s\n", orEmpty(arg->ParseTableName));
		int secret = 0;
		for (int j = 0; j < eaSize(&request->Args); j++)
			if (request->Args[j]->ArgType == VELDANERPCARG_STRUCT && request->Args[j]->StructIndex == i &&
				(request->Args[j]->Flags & VELDANERPCARGFLAG_DONT_LOG))
				secret = 1;
		if (secret)
			estrAppend2(text, "Skipping because of ACMD_SECURE_ARG_DONT_LOG\n");
		else if (!arg->pStruct)
			estrAppend2(text, "NULL\n");
		else if (!arg->pParseTable)
			estrAppend2(text, "NO PARSETABLE\n");
		else
			writeSecureStruct(text, arg->pParseTable, arg->pStruct);
	}
}

void VeldaneRPCResponse_WriteText(VeldaneRPCResponse *response, char **text)
{
	if (!response || !text)
		return;
	ParserWriteText(text, parse_VeldaneRPCResponse, response, 0, 0, 0, 0, 0, NULL);
	if (response->ReturnType == VELDANERPCARG_STRUCT || response->TPIName || response->pTPI || response->pStruct) {
		if (response->ReturnType == VELDANERPCARG_STRUCT && response->TPIName && response->pTPI) {
			estrConcatf(text, "Struct return value of type %s:\n", response->TPIName);
			if (response->pStruct)
				writeSecureStruct(text, response->pTPI, response->pStruct);
			else
				estrAppend2(text, "NULL\n");
		} else if (!eaSize(&response->FatalErrors))
			estrAppend2(text,
				"CORRUPTION! We should have a TPI and name and argtype should be struct, but one of those is missing\n");
	}
}

// ---- Execution ----------------------------------------------------------------------

bool DEFAULT_LATELINK_VeldaneRPC_SpecialRequestProcessing(VeldaneRPCRequest *request, VeldaneRPCResponse **response)
{
	(void)request;
	(void)response;
	return false;
}

static const char *paramTypeName(const CmdArg *param)
{
	return orEmpty(MultiValTypeToReadableString((MultiValType)param->type));
}

static void recordStruct(CmdParseStructListEntry ***structs, ParseTable *tpi, void *structptr)
{
	CmdParseStructListEntry *e = (CmdParseStructListEntry *)hkCalloc(1, sizeof(*e));
	e->tpi = tpi;
	e->pStruct = structptr;
	eaPush(structs, e);
}

// Argument A into the value of parameter P; false (with a fatal error) when
// it cannot be given.
static int matchArg(VeldaneRPCRequest *request, VeldaneRPCResponse *response, const VeldaneRPCArgument *a,
	const CmdArg *p, MultiVal *value)
{
	const char *an = orEmpty(a->ArgName), *pn = orEmpty(p->name);
	int paramIsStruct = p->type == MULTI_NP_POINTER;
	if (a->ArgType == VELDANERPCARG_STRUCT && paramIsStruct) {
		VeldaneRPCStructArg *sa = a->StructIndex >= 0 && a->StructIndex < eaSize(&request->StructArgs)
			? request->StructArgs[a->StructIndex]
			: NULL;
		const char *want = p->ptr ? orEmpty(ParserGetTableName((ParseTable *)p->ptr)) : "";
		const char *have = sa ? orEmpty(sa->ParseTableName) : "";
		if (fast_stricmp(want, have)) {
			VeldaneRPCResponse_AddFatalError(response, RPCERROR_ARG_STRUCT_INCOMPATIBILITY,
				"Arg %s being sent with struct type %s, receiver expected arg %s, type %s", an, have, pn, want);
			return 0;
		}
		MultiValSetPointer(value, sa ? sa->pStruct : NULL);
		return 1;
	}
	int argIsPlain = a->ArgType == VELDANERPCARG_INT || a->ArgType == VELDANERPCARG_FLOAT ||
		a->ArgType == VELDANERPCARG_STRING;
	if (a->ArgType == VELDANERPCARG_STRUCT || (argIsPlain && paramIsStruct)) {
		VeldaneRPCResponse_AddFatalError(response, RPCERROR_ARG_MISMATCH,
			"Arg %s being sent with struct type %s, receiver expected arg %s, type %s", an, argTypeName(a->ArgType), pn,
			paramTypeName(p));
		return 0;
	}
	if (!argIsPlain || (p->type != MULTI_INT && p->type != MULTI_FLOAT && p->type != MULTI_STRING))
		return 1; // no value
	if (fast_stricmp(an, pn))
		VeldaneRPCResponse_AddNonFatalError(response, RPCERROR_ARG_NAME_MISMATCH,
			"Receiving arg named %s, but the local command has arg name %s", an, pn);
	int got = 1;
	char buf[64];
	switch (a->ArgType) {
	case VELDANERPCARG_INT:
		if (p->type == MULTI_INT)
			MultiValSetInt(value, a->IntVal);
		else if (p->type == MULTI_FLOAT) {
			MultiValSetFloat(value, (double)a->IntVal);
			VeldaneRPCResponse_AddNonFatalError(response, RPCERROR_MINOR_ARG_MISMATCH,
				"Sending arg %s as an INT, casting it to a FLOAT as arg %s", an, pn);
		} else {
			quick_sprintf(buf, sizeof(buf), "%I64d", a->IntVal);
			MultiValSetStringCopy(value, buf);
			VeldaneRPCResponse_AddNonFatalError(response, RPCERROR_MINOR_ARG_MISMATCH,
				"Sending arg %s as an INT, sprintfing it into a STRING as arg %s", an, pn);
		}
		break;
	case VELDANERPCARG_FLOAT:
		if (p->type == MULTI_INT) {
			MultiValSetInt(value, (int64_t)a->FloatVal);
			VeldaneRPCResponse_AddNonFatalError(response, RPCERROR_MINOR_ARG_MISMATCH,
				"Sending arg %s as an FLOAT, casting it to a INT as arg %s", an, pn);
		} else if (p->type == MULTI_FLOAT)
			MultiValSetFloat(value, (double)a->FloatVal);
		else {
			char *text = NULL;
			estrPrintf(&text, "%f", (double)a->FloatVal);
			MultiValSetStringCopy(value, text);
			estrDestroy(&text);
			VeldaneRPCResponse_AddNonFatalError(response, RPCERROR_MINOR_ARG_MISMATCH,
				"Sending arg %s as an FLOAT, sprintfing it into a STRING as arg %s", an, pn);
		}
		break;
	default: { // STRING
		const char *s = orEmpty(a->StrVal);
		if (p->type == MULTI_INT) {
			int64_t v = 0;
			const char *end = NULL;
			if (s[0] && (fastStrToInt64Core(s, &v, &end) == FASTPARSE_OK) && end && !*end) {
				MultiValSetInt(value, v);
				VeldaneRPCResponse_AddNonFatalError(response, RPCERROR_MINOR_ARG_MISMATCH,
					"Sending arg %s as an STRING, converted it to an INT as arg %s", an, pn);
			} else {
				VeldaneRPCResponse_AddFatalError(response, RPCERROR_ARG_MISMATCH,
					"For string arg %s, with value <<%s>>, couldn't convert it to an INT as arg %s", an, s, pn);
				got = 0;
			}
		} else if (p->type == MULTI_FLOAT) {
			float f = 0;
			if (StringToFloatStrict(s, &f)) {
				MultiValSetFloat(value, (double)f);
				VeldaneRPCResponse_AddNonFatalError(response, RPCERROR_MINOR_ARG_MISMATCH,
					"Sending arg %s as an STRING, converted it to an FLOAT as arg %s", an, pn);
			} else {
				VeldaneRPCResponse_AddFatalError(response, RPCERROR_ARG_MISMATCH,
					"For string arg %s, with value <<%s>>, couldn't convert it to an FLOAT as arg %s", an, s, pn);
				got = 0;
			}
		} else
			MultiValSetStringCopy(value, s);
		break;
	}
	}
	if (!got) {
		VeldaneRPCResponse_AddFatalError(response, RPCERROR_ARG_MISMATCH,
			"Arg %s being sent with struct type %s, receiver expected arg %s, type %s", an, argTypeName(a->ArgType), pn,
			paramTypeName(p));
		return 0;
	}
	return 1;
}

// A parameter's default value; false when there is none.
static int makeDefaultArg(const CmdArg *p, MultiVal *value, CmdParseStructListEntry ***structs)
{
	switch (p->type) {
	case MULTI_INT: MultiValSetInt(value, (intptr_t)cmdArgGetDefault(p)); return 1;
	case MULTI_FLOAT: MultiValSetFloat(value, 0); return 1;
	case MULTI_STRING: MultiValSetStringCopy(value, cmdArgGetDefaultString(p)); return 1;
	case MULTI_NP_POINTER: {
		ParseTable *tpi = (ParseTable *)p->ptr;
		void *structptr = tpi ? StructCreate(tpi) : NULL;
		if (!structptr)
			return 0;
		recordStruct(structs, tpi, structptr);
		MultiValSetPointer(value, structptr);
		return 1;
	}
	}
	return 0;
}

VeldaneRPCResponse *VeldaneRPC_ExecuteRequest(VeldaneRPCRequest *request)
{
	VeldaneRPCResponse *response = VeldaneRPC_CreateResponseForRequest(request);
	if (eaSize(&response->FatalErrors))
		return response;
	int level = request->LinkAccessLevel;
	if (request->RequestedAccessLevel != -1 && request->RequestedAccessLevel < level)
		level = request->RequestedAccessLevel;
	if (VeldaneRPC_SpecialRequestProcessing(request, &response))
		return response;

	Cmd *cmd = cmdListFindCmd(&gGlobalCmdList, orEmpty(request->CommandName));
	if (!cmd || cmd->access_level > level || !(cmd->flags & CMDF_REMOTE_CALL)) {
		VeldaneRPCResponse_AddFatalError(response, RPCERROR_UNKNOWN_COMMAND, "Unknown command %s",
			orEmpty(request->CommandName));
		return response;
	}
	if ((cmd->flags & CMDF_LOG_REMOTE_CALLS) && !(request->Flags & VELDANERPCFLAG_LOGEVERYTHING)) {
		request->Flags |= VELDANERPCFLAG_LOGEVERYTHING;
		response->Flags |= VELDANERPCFLAG_LOGEVERYTHING;
		if (VeldaneRPC_GetLoggingLevel(RPCLOGGINGCATEGORY_REMOTECOMMANDS) == RPCLOGGINGLEVEL_NORMAL)
			VeldaneRPC_LogRequest(0, "RequestReceived", request);
	}

	MultiVal **values = NULL;
	CmdParseStructListEntry **defaults = NULL;
	char *output = NULL;
	VeldaneRPCResponse *result = response;
	int params = cmd->num_args, sent = eaSize(&request->Args);
	for (int i = 0; i < params; i++)
		eaPush(&values, MultiValCreate());
	for (int i = 0; i < sent && i < params; i++)
		if (!matchArg(request, response, request->Args[i], &cmd->data[i], values[i]) ||
			eaSize(&response->FatalErrors))
			goto done;
	if (sent > params) {
		char *list = NULL;
		for (int i = params; i < sent; i++)
			estrConcatf(&list, "%s%s(%s)", i == params ? "" : ", ", orEmpty(request->Args[i]->ArgName),
				argTypeName(request->Args[i]->ArgType));
		VeldaneRPCResponse_AddNonFatalError(response, RPCERROR_EXTRA_ARGS_SENT,
			"RPC request had more arguments than the local command. Extra args: %s", orEmpty(list));
		estrDestroy(&list);
	} else if (sent < params) {
		char *list = NULL;
		for (int i = sent; i < params; i++) {
			if (!makeDefaultArg(&cmd->data[i], values[i], &defaults)) {
				VeldaneRPCResponse_AddFatalError(response, RPCERROR_CANT_MAKE_DEFAULT_ARG,
					"Unable to make a default argument for command argument %s", orEmpty(cmd->data[i].name));
				estrDestroy(&list);
				goto done;
			}
			estrConcatf(&list, "%s%s(%s)", i == sent ? "" : ", ", orEmpty(cmd->data[i].name),
				paramTypeName(&cmd->data[i]));
		}
		VeldaneRPCResponse_AddNonFatalError(response, RPCERROR_ADDED_DEFAULT_ARGS,
			"RPC request was missing one or more arguments, added default values: %s", orEmpty(list));
		estrDestroy(&list);
	}
	if (cmd->return_data.type == MULTI_NP_POINTER) {
		response->pTPI = (ParseTable *)cmd->return_data.ptr;
		const char *name = response->pTPI ? ParserGetTableName(response->pTPI) : NULL;
		if (!name || !name[0]) {
			response->pTPI = NULL;
			VeldaneRPCResponse_AddFatalError(response, RPCERROR_UNKOWN_RETVAL_STRUCT,
				"No parse table name for return value TPI");
			goto done;
		}
		response->TPIName = StructAllocString(name);
	}
	{
		CmdContext context = {};
		estrReserveCapacity(&output, 1010);
		context.output_msg = &output;
		context.access_level = level;
		context.eHowCalled = CMD_CONTEXT_HOWCALLED_VELDANERPC;
		context.slowReturnInfo.eHowCalled = CMD_CONTEXT_HOWCALLED_VELDANERPC;
		context.slowReturnInfo.pRpcRequest = request;
		context.slowReturnInfo.pRpcResponse = response;
		context.flags |= CMD_CONTEXT_FLAG_STRUCT_BY_POINTER;
		(void)request->Manager; // the manager travels with the request in the context's request
		if (!cmdReadWithMultiVals(&gGlobalCmdList, cmd->name, &context, values)) {
			VeldaneRPCResponse_AddFatalError(response, RPCERROR_EXECUTION_FAILED, "CmdExecute failed");
			goto done;
		}
		if (context.slowReturnInfo.bDoingSlowReturn & 1) {
			result = NULL;
			goto done;
		}
		switch (cmd->return_data.type) {
		case MULTI_INT:
			response->ReturnType = VELDANERPCARG_INT;
			response->IntVal = context.return_val.intval;
			break;
		case MULTI_FLOAT:
			response->ReturnType = VELDANERPCARG_FLOAT;
			response->FloatVal = (float)context.return_val.floatval;
			break;
		case MULTI_STRING:
			response->ReturnType = VELDANERPCARG_STRING;
			response->StrVal = StructAllocString(orEmpty(output));
			break;
		case MULTI_NP_POINTER:
			response->ReturnType = VELDANERPCARG_STRUCT;
			if (context.return_val.ptr)
				response->pStruct = (cmd->flags & CMDF_KEEP_RETURNED_STRUCT)
					? StructClone(response->pTPI, context.return_val.ptr)
					: context.return_val.ptr;
			context.return_val.ptr = NULL;
			break;
		default: response->ReturnType = VELDANERPCARG_NONE; break;
		}
	}
done:
	for (int i = 0; i < eaSize(&values); i++)
		MultiValDestroy(values[i]);
	eaDestroy(&values);
	cmdDestroyStructArgs(&defaults);
	estrDestroy(&output);
	return result;
}

// ---- Delivery -----------------------------------------------------------------------

static VeldaneRPCManagerQueueFn sManagerQueue;
void VeldaneRPC_SetManagerQueue(VeldaneRPCManagerQueueFn fn) { sManagerQueue = fn; }

void VeldaneRPC_DeliverResponse(VeldaneRPCResponse *response, const char *via)
{
	if (!response)
		return;
	if (response->returnAddress.DeliveryCallback)
		response->returnAddress.DeliveryCallback(response, response->returnAddress.DeliveryUserData);
	else if (response->returnAddress.Manager && sManagerQueue)
		sManagerQueue(response->returnAddress.Manager, response, via);
	else {
		AssertOrAlert("CORRUPT_VELDANERPC_RESPONSE", __FILE__, __LINE__,
			"Have a veldane RPC response for command %s with no Manager. Something is corrupt",
			orEmpty(response->CommandName));
		VeldaneRPCResponse_Destroy(response);
	}
}

void DoSlowCmdReturn(VeldaneRPCRequest *request, VeldaneRPCResponse *response, int returnType, int64_t intValue,
	float floatValue, const char *text, void *structValue, ParseTable *tpi)
{
	if (!response) {
		VeldaneRPCRequest_Destroy(request);
		return;
	}
	response->Flags |= VELDANERPCFLAG_SLOWRESPONSE;
	switch (returnType) {
	case VELDANERPC_RETURN_INT:
		response->ReturnType = VELDANERPCARG_INT;
		response->IntVal = intValue;
		break;
	case VELDANERPC_RETURN_FLOAT:
		response->ReturnType = VELDANERPCARG_FLOAT;
		response->FloatVal = floatValue;
		break;
	case VELDANERPC_RETURN_STRING:
		response->ReturnType = VELDANERPCARG_STRING;
		StructFreeString(response->StrVal);
		response->StrVal = StructAllocString(orEmpty(text));
		break;
	case VELDANERPC_RETURN_STRUCT:
		response->ReturnType = VELDANERPCARG_STRUCT;
		if (response->pStruct && response->pTPI)
			StructDestroy(response->pTPI, response->pStruct);
		response->pStruct = NULL;
		response->pTPI = tpi;
		StructFreeString(response->TPIName);
		response->TPIName = tpi ? StructAllocString(orEmpty(ParserGetTableName(tpi))) : NULL;
		if (structValue && tpi)
			response->pStruct = StructClone(tpi, structValue);
		break;
	}
	VeldaneRPC_DeliverResponse(response, "DoSlowCmdReturn");
	VeldaneRPCRequest_Destroy(request);
}

// ---- Non-fatal errors ---------------------------------------------------------------

static CRITICAL_SECTION sRPCErrorsCritSec;
static uint32_t *sKnownErrors; // EArray32 of hashes
static volatile int32_t sErrorsOnce;

void VeldaneRPC_AlertNewNonFatalErrors(VeldaneRPCResponse *response)
{
	if (!response || eaSize(&response->FatalErrors) || !eaSize(&response->NonFatalErrors))
		return;
	if (onceGuardBegin(&sErrorsOnce)) {
		InitializeCriticalSection(&sRPCErrorsCritSec);
		onceGuardEnd(&sErrorsOnce);
	}
	char *text = NULL;
	for (int i = 0; i < eaSize(&response->NonFatalErrors); i++) {
		VeldaneRPCError *error = response->NonFatalErrors[i];
		const char *command = orEmpty(response->CommandName), *details = orEmpty(error->Details);
		cryptAdler32Init();
		cryptAdler32Update(command, (int)strlen(command));
		cryptAdler32Update(details, (int)strlen(details));
		uint32_t hash = cryptAdler32Final();
		EnterCriticalSection(&sRPCErrorsCritSec);
		int isNew = ea32Find(&sKnownErrors, hash) < 0;
		if (isNew)
			ea32Push(&sKnownErrors, hash);
		LeaveCriticalSection(&sRPCErrorsCritSec);
		if (isNew)
			estrConcatf(&text, "[%s] - %s\n", errorCodeName(error->Code), details);
	}
	if (text) {
		char *full = NULL;
		estrPrintf(&full,
			"ARRGGHHHHHHH OMG OMG OMG VeldaneRPC executed command %s on server %s, got one or more new non-fatal "
			"errors:\n%s",
			orEmpty(response->CommandName), orEmpty(response->VerboseServerName), text);
		TriggerAlert("VELDANERPC_NONFATAL_ERRORS", full, ALERTLEVEL_WARNING, ALERTCATEGORY_NETOPS, 0, 0, 0, 0, 0,
			NULL, 0, __FILE__, __LINE__);
		estrDestroy(&full);
	}
	estrDestroy(&text);
}

// ---- Call logging -------------------------------------------------------------------

static int shouldLog(int local, int marked)
{
	int level = VeldaneRPC_GetLoggingLevel(local ? RPCLOGGINGCATEGORY_LOCALCOMMANDS : RPCLOGGINGCATEGORY_REMOTECOMMANDS);
	return level == RPCLOGGINGLEVEL_VERBOSE || (level == RPCLOGGINGLEVEL_NORMAL && marked);
}

void VeldaneRPC_LogRequest(int local, const char *event, VeldaneRPCRequest *request)
{
	if (!request || !shouldLog(local, request->Flags & VELDANERPCFLAG_LOGEVERYTHING))
		return;
	char id[32];
	quick_sprintf(id, sizeof(id), "%I64d", request->RequestID);
	RPCRequestLoggingSession *session = RPCRequestLoggingSession_Create(orEmpty(request->CommandName),
		orEmpty(request->returnAddress.SenderName), id, RPCTYPE_VELDANERPC);
	for (int i = 0; i < eaSize(&request->Args); i++) {
		VeldaneRPCArgument *arg = request->Args[i];
		uint32_t flags = (arg->Flags & VELDANERPCARGFLAG_DONT_LOG) ? RPCLOGGING_SECURE : 0;
		switch (arg->ArgType) {
		case VELDANERPCARG_INT: RPCRequestLoggingSession_AddIntArg(session, arg->ArgName, flags, arg->IntVal); break;
		case VELDANERPCARG_FLOAT:
			RPCRequestLoggingSession_AddFloatArg(session, arg->ArgName, flags, arg->FloatVal);
			break;
		case VELDANERPCARG_STRING:
			RPCRequestLoggingSession_AddStringArg(session, arg->ArgName, flags, arg->StrVal);
			break;
		case VELDANERPCARG_STRUCT: {
			VeldaneRPCStructArg *sa = arg->StructIndex >= 0 && arg->StructIndex < eaSize(&request->StructArgs)
				? request->StructArgs[arg->StructIndex]
				: NULL;
			RPCRequestLoggingSession_AddStructArg(session, arg->ArgName, flags, sa ? sa->pParseTable : NULL,
				sa ? sa->pStruct : NULL);
			break;
		}
		default: break;
		}
	}
	RPCRequestLoggingSession_LogAndDestroy(session, event);
}

void VeldaneRPC_LogResponse(int local, int force, const char *event, VeldaneRPCResponse *response)
{
	if (!response || !shouldLog(local, force || (response->Flags & VELDANERPCFLAG_LOGEVERYTHING)))
		return;
	char id[32];
	quick_sprintf(id, sizeof(id), "%I64d", response->RequestID);
	uint32_t flags = (response->Flags & VELDANERPCFLAG_SLOWRESPONSE) ? RPCLOGGING_SLOW_RESPONSE : 0;
	const char *command = orEmpty(response->CommandName);
	if (eaSize(&response->FatalErrors)) {
		RPCResponseLog_Fault(event, command, id, flags, response->FatalErrors[0]->Code,
			orEmpty(response->FatalErrors[0]->Details));
		return;
	}
	switch (response->ReturnType) {
	case VELDANERPCARG_INT: RPCResponseLog_Int(event, command, id, flags, response->IntVal); break;
	case VELDANERPCARG_FLOAT: RPCResponseLog_Float(event, command, id, flags, response->FloatVal); break;
	case VELDANERPCARG_STRING: RPCResponseLog_String(event, command, id, flags, response->StrVal); break;
	case VELDANERPCARG_STRUCT:
		RPCResponseLog_Struct(event, command, id, flags, response->TPIName, response->pTPI, response->pStruct);
		break;
	default: RPCResponseLog_String(event, command, id, flags, NULL); break;
	}
}

// ---- Test commands ------------------------------------------------------------------

AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_FLAGS(0xA000) ACMD_EXTERN_C;
RPCOutStruct *RPCTestCommand(ACMD_SECRET int x, RPCTestStruct1 *pStruct1, float f, RPCTestStruct2 *pStruct2,
	ACMD_DEFAULT(0) int y)
{
	RPCOutStruct *out = (RPCOutStruct *)StructCreate(parse_RPCOutStruct);
	estrConcatf(&out->OutputString, "x = %d\n\n", x);
	estrAppend2(&out->OutputString, "pStruct1 = ");
	if (pStruct1)
		ParserWriteText(&out->OutputString, parse_RPCTestStruct1, pStruct1, 0, 0, 0, 0, 0, NULL);
	else
		estrAppend2(&out->OutputString, "NULL");
	estrAppend2(&out->OutputString, "\n\n");
	estrConcatf(&out->OutputString, "f = %f\n\n", (double)f);
	estrAppend2(&out->OutputString, "pStruct2 = ");
	if (pStruct2)
		ParserWriteText(&out->OutputString, parse_RPCTestStruct2, pStruct2, 0, 0, 0, 0, 0, NULL);
	else
		estrAppend2(&out->OutputString, "NULL");
	estrAppend2(&out->OutputString, "\n\n");
	estrConcatf(&out->OutputString, "y = %d\n\n", y);
	out->z = 14;
	return out;
}
