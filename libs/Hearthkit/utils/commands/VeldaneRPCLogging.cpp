// RPC request logging (see VeldaneRPCLogging.h).
#include "VeldaneRPCLogging.h"

#include <string.h>

#include <mutex>

#include "estring.h"
#include "logging.h"
#include "memtrack.h"
#include "parsetableinfo.h"
#include "cmdread.h"
#include "error.h"
#include "structdefines.h"
#include "earray.h"
#include "textparserformat.h"
#include "textparserwrite.h"

#include "VeldaneRPCLogging_h_enums.h"

static volatile int sLevels[RPCLOGGINGCATEGORY_COUNT] = {RPCLOGGINGLEVEL_NORMAL, RPCLOGGINGLEVEL_NORMAL,
	RPCLOGGINGLEVEL_NORMAL};

RPCLoggingLevel VeldaneRPC_GetLoggingLevel(RPCLoggingCategory category)
{
	if ((int)category < 0 || category >= RPCLOGGINGCATEGORY_COUNT)
		return RPCLOGGINGLEVEL_NONE;
	return (RPCLoggingLevel)sLevels[category];
}

AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_EXTERN_C;
void VeldaneRPC_SetLoggingLevel(CmdContext *context, const char *pCategory,
	const char *pLevel)
{
	int category = StaticDefineIntLookupInt(RPCLoggingCategoryEnum, pCategory ? pCategory : "", -1);
	int level = StaticDefineIntLookupInt(RPCLoggingLevelEnum, pLevel ? pLevel : "", -1);
	// COUNT and AEN_IGNORE name no category: refused like an unknown name
	if (category < 0 || category >= RPCLOGGINGCATEGORY_COUNT || level < 0) {
		ErrorOrAlertDeferred(0, "BAD_RPC_LOGGING_LEVEL",
			"Attempted to set VeldaneRPC logging level for category %s to level %s via %s. One or more or those "
			"strings was unrecognized",
			pCategory ? pCategory : "", pLevel ? pLevel : "", context ? cmdGetHowCalledName(context) : "");
		return;
	}
	sLevels[category] = level;
}

enum { RECORDS_KEPT = 256 };

struct RPCRequestLoggingSession {
	char *text;      // EString
	void **structs;  // EArray of (table, struct) pairs for the full-struct lines
};

static int skipSecure(ParseTable *tpi, void *structptr, int column, void *userData)
{
	(void)structptr;
	(void)userData;
	return RPCLogging_IsColumnSecure(tpi, column);
}

int RPCLogging_IsColumnSecure(ParseTable *tpi, int column)
{
	int value = 0;
	return tpi && GetIntFromTPIFormatString(&tpi[column], "RPC_SECURE_DONT_LOG", &value) && value;
}

void RPCLogging_WriteStructText(char **text, ParseTable *tpi, void *structptr)
{
	if (!text || !tpi || !structptr)
		return;
	ParserWriteTextFilter filter = {skipSecure, NULL};
	ParserWriteText(text, tpi, structptr, 0, 0, 0, 0, 0, &filter);
}

static void logFullStruct(const char *key, ParseTable *tpi, void *structptr)
{
	char *text = NULL;
	RPCLogging_WriteStructText(&text, tpi, structptr);
	servLog(LOG_RPC, key, "%s", text ? text : "");
	estrDestroy(&text);
}

static std::mutex sRecordsLock;
static char *sRecords[RECORDS_KEPT];
static int sFirst, sCount;

static void keepRecord(char *text)
{
	servLog(LOG_RPC, "RPC", "%s", text);
	std::lock_guard<std::mutex> hold(sRecordsLock);
	if (sCount == RECORDS_KEPT) {
		estrDestroy(&sRecords[sFirst]);
		sRecords[sFirst] = text;
		sFirst = (sFirst + 1) % RECORDS_KEPT;
	} else
		sRecords[(sFirst + sCount++) % RECORDS_KEPT] = text;
}

int RPCLoggingRecordCount(void)
{
	std::lock_guard<std::mutex> hold(sRecordsLock);
	return sCount;
}

const char *RPCLoggingRecord(int index)
{
	std::lock_guard<std::mutex> hold(sRecordsLock);
	return index >= 0 && index < sCount ? sRecords[(sFirst + index) % RECORDS_KEPT] : NULL;
}

void RPCLoggingClearRecords(void)
{
	std::lock_guard<std::mutex> hold(sRecordsLock);
	for (int i = 0; i < sCount; i++)
		estrDestroy(&sRecords[(sFirst + i) % RECORDS_KEPT]);
	sFirst = sCount = 0;
}

static const char *orEmpty(const char *text) { return text ? text : ""; }

RPCRequestLoggingSession *RPCRequestLoggingSession_Create(const char *commandName, const char *senderName,
	const char *requestID, RPCTypeForLogging type)
{
	RPCRequestLoggingSession *session = (RPCRequestLoggingSession *)hkCalloc(1, sizeof(*session));
	estrPrintf(&session->text, "%s from %s id %s type %d", orEmpty(commandName), orEmpty(senderName),
		orEmpty(requestID), (int)type);
	return session;
}

static int addArgName(RPCRequestLoggingSession *session, const char *name, const char *kind, uint32_t flags)
{
	if (!session)
		return 0;
	estrConcatf(&session->text, " %s=%s:", orEmpty(name), kind);
	if (flags & RPCLOGGING_SECURE) {
		estrAppend2(&session->text, "(secure)");
		return 0;
	}
	return 1;
}

void RPCRequestLoggingSession_AddIntArg(RPCRequestLoggingSession *session, const char *name, uint32_t flags,
	int64_t value)
{
	if (addArgName(session, name, "INT", flags))
		estrConcatf(&session->text, "%I64d", value);
}

void RPCRequestLoggingSession_AddFloatArg(RPCRequestLoggingSession *session, const char *name, uint32_t flags,
	float value)
{
	if (addArgName(session, name, "FLOAT", flags))
		estrConcatf(&session->text, "%f", (double)value);
}

void RPCRequestLoggingSession_AddStringArg(RPCRequestLoggingSession *session, const char *name, uint32_t flags,
	const char *value)
{
	if (addArgName(session, name, "STRING", flags))
		estrAppend2(&session->text, orEmpty(value));
}

void RPCRequestLoggingSession_AddStructArg(RPCRequestLoggingSession *session, const char *name, uint32_t flags,
	ParseTable *tpi, void *structptr)
{
	if (addArgName(session, name, "STRUCT", flags)) {
		estrAppend2(&session->text, structptr && tpi ? orEmpty(ParserGetTableName(tpi)) : "(null)");
		if (structptr && tpi) {
			eaPush(&session->structs, tpi);
			eaPush(&session->structs, structptr);
		}
	}
}

void RPCRequestLoggingSession_LogAndDestroy(RPCRequestLoggingSession *session, const char *eventName)
{
	if (!session)
		return;
	estrInsertf(&session->text, 0, "%s: ", orEmpty(eventName));
	keepRecord(session->text);
	for (int i = 0; i + 1 < eaSize(&session->structs); i += 2)
		logFullStruct("FullStructArg", (ParseTable *)session->structs[i], session->structs[i + 1]);
	eaDestroy(&session->structs);
	hkFree(session);
}

static char *responseHead(const char *eventName, const char *commandName, const char *requestID, uint32_t flags)
{
	char *text = NULL;
	estrPrintf(&text, "%s: %s id %s flags %u", orEmpty(eventName), orEmpty(commandName), orEmpty(requestID), flags);
	return text;
}

void RPCResponseLog_Int(const char *eventName, const char *commandName, const char *requestID, uint32_t flags,
	int64_t value)
{
	char *text = responseHead(eventName, commandName, requestID, flags);
	estrConcatf(&text, " INT:%I64d", value);
	keepRecord(text);
}

void RPCResponseLog_Float(const char *eventName, const char *commandName, const char *requestID, uint32_t flags,
	float value)
{
	char *text = responseHead(eventName, commandName, requestID, flags);
	estrConcatf(&text, " FLOAT:%f", (double)value);
	keepRecord(text);
}

void RPCResponseLog_String(const char *eventName, const char *commandName, const char *requestID, uint32_t flags,
	const char *value)
{
	char *text = responseHead(eventName, commandName, requestID, flags);
	estrConcatf(&text, " STRING:%s", orEmpty(value));
	keepRecord(text);
}

void RPCResponseLog_Fault(const char *eventName, const char *commandName, const char *requestID, uint32_t flags,
	int code, const char *message)
{
	char *text = responseHead(eventName, commandName, requestID, flags);
	estrConcatf(&text, " FAULT:%d:%s", code, orEmpty(message));
	keepRecord(text);
}

void RPCResponseLog_Struct(const char *eventName, const char *commandName, const char *requestID, uint32_t flags,
	const char *tableName, ParseTable *tpi, void *structptr)
{
	char *text = responseHead(eventName, commandName, requestID, flags);
	estrConcatf(&text, " STRUCT:%s%s", orEmpty(tableName), structptr ? "" : "(null)");
	keepRecord(text);
	if (structptr && tpi)
		logFullStruct("FullStructReturnVal", tpi, structptr);
}
