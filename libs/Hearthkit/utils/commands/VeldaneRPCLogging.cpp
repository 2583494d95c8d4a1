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

#include "nameValuePair.h"
#include "parsetable.h"
#include "structmemory.h"
#include "textparser.h"
#include "textparserarrays.h"
#include "textparserdispatch.h"

#include "VeldaneRPCLogging_h_ast.h"
#include "VeldaneRPCLogging_h_enums.h"
#include "nameValuePair_h_ast.h"

// Writes each remote call to the server log as a struct record and keeps a one-line text of it in
// an in-memory ring. A request is built in steps: a session is created, arguments are added one at
// a time, and the final call logs the record and moves its text into the ring. A response needs no
// session, since each answer function builds, logs and destroys its own record and then keeps its
// line. Struct values pass through one secure-column test, whether written whole or as name and
// value pairs. The logging levels are only stored and looked up; the functions that write records
// do not consult them.
static volatile int sLevels[RPCLOGGINGCATEGORY_COUNT] = {RPCLOGGINGLEVEL_NORMAL, RPCLOGGINGLEVEL_NORMAL,
	RPCLOGGINGLEVEL_NORMAL};

RPCLoggingLevel VeldaneRPC_GetLoggingLevel(RPCLoggingCategory category)
{
	// Both ends are checked because the value indexes sLevels. RPCLOGGINGCATEGORY_COUNT (3) and
	// the AEN_IGNORE value (4) are enum members without a slot, so they yield NONE.
	if ((int)category < 0 || category >= RPCLOGGINGCATEGORY_COUNT)
		return RPCLOGGINGLEVEL_NONE;
	return (RPCLoggingLevel)sLevels[category];
}

AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_EXTERN_C;
void VeldaneRPC_SetLoggingLevel(CmdContext *context, const char *pCategory,
	const char *pLevel)
{
	// The fallback is -1 because 0 is a valid result for both lookups: LOCALCOMMANDS as a category
	// and NONE as a level.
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

// Column filter for ParserWriteText: a non-zero return leaves the column out of the text.
static int skipSecure(ParseTable *tpi, void *structptr, int column, void *userData)
{
	(void)structptr;
	(void)userData;
	return RPCLogging_IsColumnSecure(tpi, column);
}

// Needs both the option to be present and its value to be non-zero, so a column that sets it to 0
// is still logged. A null table counts as not secure.
int RPCLogging_IsColumnSecure(ParseTable *tpi, int column)
{
	int value = 0;
	return tpi && GetIntFromTPIFormatString(&tpi[column], "RPC_SECURE_DONT_LOG", &value) && value;
}

void RPCLogging_WriteStructText(char **text, ParseTable *tpi, void *structptr)
{
	// With a null table or struct *text is left as it was, so a caller that started from NULL must
	// be ready to find NULL again.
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

// Guards the ring: sRecords, sFirst (slot of the oldest line) and sCount (lines held). A line's
// index counts from sFirst, not from slot 0.
static std::mutex sRecordsLock;
static char *sRecords[RECORDS_KEPT];
static int sFirst, sCount;

// Takes ownership of the EString; the caller must not destroy or use it afterwards.
static void keepRecord(char *text)
{
	std::lock_guard<std::mutex> hold(sRecordsLock);
	// When full, the oldest line's slot is reused and the start moves on one. After the 257th line
	// slot 0 holds the newest and sFirst is 1, so index 0 reads slot 1 and index 255 reads slot (1
	// + 255) % 256 = 0.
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

// An index outside 0 to count-1 gives NULL. The line still belongs to the ring, which destroys it
// when it is replaced or cleared, so callers must not free it.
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

// Sorts columns into three groups: skipped, complex and simple. For RPCTestStruct1 it appends
// pairs for x and Foo, leaves out the secure z and returns false.
bool RPCLogging_SimpleStructFields(ParseTable *tpi, void *structptr, NameValuePair ***fields)
{
	bool complex = false;
	if (!tpi || !structptr)
		return false;
	for (int c = 0; !ParseTableRowIsTerminator(&tpi[c]); c++) {
		uint32_t type = TOK_GET_TYPE(tpi[c].type);
		// This test comes before the complex one, so a secure struct or array column is dropped
		// silently and does not make the result true.
		if (type == TOK_IGNORE || type == TOK_START || type == TOK_END || (tpi[c].type & TOK_REDUNDANTNAME) ||
			!tpi[c].name || !tpi[c].name[0] || RPCLogging_IsColumnSecure(tpi, c))
			continue;
		if (type == TOK_STRUCT_X || type == TOK_POLYMORPH_X || TokenIsEArrayField(tpi[c].type) ||
			(tpi[c].type & TOK_FIXED_ARRAY)) {
			complex = true;
			continue;
		}
		char *value = NULL;
		// Starts from an empty EString rather than NULL, so a column that writes no text still
		// gives its pair a value.
		estrCopy2(&value, "");
		TokenWriteText(tpi, c, structptr, &value, 0);
		NameValuePair *pair = (NameValuePair *)StructCreate(parse_NameValuePair);
		// The pair gets its own copies of name and value, which lets the temporary EString be
		// destroyed below.
		pair->pName = StructAllocString(tpi[c].name);
		pair->pValue = StructAllocString(value);
		eaPush(fields, pair);
		estrDestroy(&value);
	}
	return complex;
}

// The session keeps the caller's pointers, not copies, so the three strings must stay valid until
// RPCRequestLoggingSession_LogAndDestroy. The text line is started here without the event name,
// which is not known yet.
RPCRequestLoggingSession *RPCRequestLoggingSession_Create(const char *commandName, const char *senderName,
	const char *requestID, RPCTypeForLogging type)
{
	RPCRequestLoggingSession *session = (RPCRequestLoggingSession *)StructCreate(parse_RPCRequestLoggingSession);
	session->CommandName = orEmpty(commandName);
	session->SenderName = orEmpty(senderName);
	session->RequestID = orEmpty(requestID);
	session->Type = type;
	estrPrintf(&session->text, "%s from %s id %s type %d", orEmpty(commandName), orEmpty(senderName),
		orEmpty(requestID), (int)type);
	return session;
}

// Adds the argument to the record and opens its part of the line; the caller then fills in the
// value in both. NULL means there is nothing to fill in, either because the session is null or
// because the argument is secure.
static RPCRequestLoggingSessionArg *addArg(RPCRequestLoggingSession *session, const char *name, const char *kind,
	RPCArgTypeForLogging type, uint32_t flags)
{
	if (!session)
		return NULL;
	RPCRequestLoggingSessionArg *arg = (RPCRequestLoggingSessionArg *)StructCreate(parse_RPCRequestLoggingSessionArg);
	arg->ArgName = orEmpty(name);
	arg->Type = type;
	arg->Flag_FromDefault = (flags & RPCLOGGING_FROM_DEFAULT) ? 1 : 0;
	arg->Flag_Secure = (flags & RPCLOGGING_SECURE) ? 1 : 0;
	eaPush(&session->Args, arg);
	estrConcatf(&session->text, " %s=%s:", orEmpty(name), kind);
	// The argument is already in the list with its name, type and flags, so a secure one is
	// visible as " name=STRING:(secure)" while its value never reaches the record or the line.
	if (flags & RPCLOGGING_SECURE) {
		estrAppend2(&session->text, "(secure)");
		return NULL; // no value stored
	}
	return arg;
}

void RPCRequestLoggingSession_AddIntArg(RPCRequestLoggingSession *session, const char *name, uint32_t flags,
	int64_t value)
{
	RPCRequestLoggingSessionArg *arg = addArg(session, name, "INT", RPCARGLOG_INT, flags);
	if (!arg)
		return;
	arg->IntVal = value;
	estrConcatf(&session->text, "%I64d", value);
}

void RPCRequestLoggingSession_AddFloatArg(RPCRequestLoggingSession *session, const char *name, uint32_t flags,
	float value)
{
	RPCRequestLoggingSessionArg *arg = addArg(session, name, "FLOAT", RPCARGLOG_FLOAT, flags);
	if (!arg)
		return;
	arg->FloatVal = value;
	estrConcatf(&session->text, "%f", (double)value);
}

void RPCRequestLoggingSession_AddStringArg(RPCRequestLoggingSession *session, const char *name, uint32_t flags,
	const char *value)
{
	RPCRequestLoggingSessionArg *arg = addArg(session, name, "STRING", RPCARGLOG_STRING, flags);
	if (!arg)
		return;
	// The pointer is stored as given, even when null; only the text line replaces null by an empty
	// string. The string must outlive the session.
	arg->StrVal = value;
	estrAppend2(&session->text, orEmpty(value));
}

void RPCRequestLoggingSession_AddStructArg(RPCRequestLoggingSession *session, const char *name, uint32_t flags,
	ParseTable *tpi, void *structptr)
{
	RPCRequestLoggingSessionArg *arg = addArg(session, name, "STRUCT", RPCARGLOG_STRUCT, flags);
	if (!arg)
		return;
	// Table and struct are borrowed too: the struct is read again when the session is logged, so
	// it must stay alive and unchanged until then.
	arg->StructTypeName = tpi ? ParserGetTableName(tpi) : NULL;
	arg->pTPI = tpi;
	arg->pStruct = structptr;
	// A struct without its table cannot be read, so either one missing marks the argument as null
	// and writes "(null)".
	if (structptr && tpi)
		arg->Flag_ComplexStruct = RPCLogging_SimpleStructFields(tpi, structptr, &arg->SimpleStructFields) ? 1 : 0;
	else
		arg->Flag_NullStruct = 1;
	estrAppend2(&session->text, structptr && tpi ? orEmpty(ParserGetTableName(tpi)) : "(null)");
}

// Ends the session; the pointer is invalid afterwards. A null session is ignored.
void RPCRequestLoggingSession_LogAndDestroy(RPCRequestLoggingSession *session, const char *eventName)
{
	if (!session)
		return;
	servLogWithStruct(LOG_RPC, orEmpty(eventName), session, parse_RPCRequestLoggingSession);
	for (int i = 0; i < eaSize(&session->Args); i++) {
		RPCRequestLoggingSessionArg *arg = session->Args[i];
		// Secure struct arguments are passed over here because addArg returned NULL for them and
		// pStruct was never set.
		if (arg->Type == RPCARGLOG_STRUCT && arg->pStruct && arg->pTPI)
			logFullStruct("FullStructArg", arg->pTPI, arg->pStruct);
	}
	// The event name goes in at position 0, turning "Add from A id 7 type 1" into "Done: Add from
	// A id 7 type 1".
	estrInsertf(&session->text, 0, "%s: ", orEmpty(eventName));
	keepRecord(session->text);
	// The ring owns the text now, so the session lets go of it before it is destroyed.
	session->text = NULL;
	StructDestroy(parse_RPCRequestLoggingSession, session);
}

// One response record logged for the call.
static void logResponse(const char *eventName, RPCResponseLog *record, uint32_t flags)
{
	// Either source can set these two flags: the record, from inspecting the struct, or the
	// caller's bits. The slow flag comes from the caller alone.
	record->Flag_ComplexStruct = record->Flag_ComplexStruct || (flags & RPCLOGGING_COMPLEX_STRUCT);
	record->Flag_NullStruct = record->Flag_NullStruct || (flags & RPCLOGGING_NULL_STRUCT);
	record->Flag_Slow = (flags & RPCLOGGING_SLOW_RESPONSE) ? 1 : 0;
	servLogWithStruct(LOG_RPC, orEmpty(eventName), record, parse_RPCResponseLog);
}

// Borrows the strings without copying; the caller fills in the value, logs the record and destroys
// it.
static RPCResponseLog *responseRecord(const char *commandName, const char *requestID, RPCArgTypeForLogging type)
{
	RPCResponseLog *record = (RPCResponseLog *)StructCreate(parse_RPCResponseLog);
	record->CommandName = orEmpty(commandName);
	record->RequestID = orEmpty(requestID);
	record->Type = type;
	return record;
}

// Returns a new EString that the caller extends and hands to keepRecord. The flags appear as a
// plain sum, so a slow null struct (16 + 8) reads "flags 24".
static char *responseHead(const char *eventName, const char *commandName, const char *requestID, uint32_t flags)
{
	char *text = NULL;
	estrPrintf(&text, "%s: %s id %s flags %u", orEmpty(eventName), orEmpty(commandName), orEmpty(requestID), flags);
	return text;
}

// The other answer functions follow this same order: log the record, destroy it, then build and
// keep the line. A slow answer of 5 is kept as "Done: Add id 7 flags 16 INT:5".
void RPCResponseLog_Int(const char *eventName, const char *commandName, const char *requestID, uint32_t flags,
	int64_t value)
{
	RPCResponseLog *record = responseRecord(commandName, requestID, RPCARGLOG_INT);
	record->IntVal = value;
	logResponse(eventName, record, flags);
	StructDestroy(parse_RPCResponseLog, record);
	char *text = responseHead(eventName, commandName, requestID, flags);
	estrConcatf(&text, " INT:%I64d", value);
	keepRecord(text);
}

void RPCResponseLog_Float(const char *eventName, const char *commandName, const char *requestID, uint32_t flags,
	float value)
{
	RPCResponseLog *record = responseRecord(commandName, requestID, RPCARGLOG_FLOAT);
	record->FloatVal = value;
	logResponse(eventName, record, flags);
	StructDestroy(parse_RPCResponseLog, record);
	char *text = responseHead(eventName, commandName, requestID, flags);
	estrConcatf(&text, " FLOAT:%f", (double)value);
	keepRecord(text);
}

void RPCResponseLog_String(const char *eventName, const char *commandName, const char *requestID, uint32_t flags,
	const char *value)
{
	RPCResponseLog *record = responseRecord(commandName, requestID, RPCARGLOG_STRING);
	record->StrVal = value;
	logResponse(eventName, record, flags);
	StructDestroy(parse_RPCResponseLog, record);
	char *text = responseHead(eventName, commandName, requestID, flags);
	estrConcatf(&text, " STRING:%s", orEmpty(value));
	keepRecord(text);
}

// The fault's code and message go into their own record fields, and the line ends in the form "
// FAULT:13:message".
void RPCResponseLog_Fault(const char *eventName, const char *commandName, const char *requestID, uint32_t flags,
	int code, const char *message)
{
	RPCResponseLog *record = responseRecord(commandName, requestID, RPCARGLOG_FAULT);
	record->ErrorCode = code;
	record->ErrorString = message;
	logResponse(eventName, record, flags);
	StructDestroy(parse_RPCResponseLog, record);
	char *text = responseHead(eventName, commandName, requestID, flags);
	estrConcatf(&text, " FAULT:%d:%s", code, orEmpty(message));
	keepRecord(text);
}

// The type name is taken from tableName as passed, not looked up from tpi, so a name can be logged
// even when there is no table or struct.
void RPCResponseLog_Struct(const char *eventName, const char *commandName, const char *requestID, uint32_t flags,
	const char *tableName, ParseTable *tpi, void *structptr)
{
	RPCResponseLog *record = responseRecord(commandName, requestID, RPCARGLOG_STRUCT);
	record->StructTypeName = tableName;
	record->pTPI = tpi;
	record->pStruct = structptr;
	if (structptr && tpi)
		record->Flag_ComplexStruct = RPCLogging_SimpleStructFields(tpi, structptr, &record->SimpleStructFields) ? 1 : 0;
	else
		record->Flag_NullStruct = 1;
	logResponse(eventName, record, flags);
	StructDestroy(parse_RPCResponseLog, record);
	char *text = responseHead(eventName, commandName, requestID, flags);
	estrConcatf(&text, " STRUCT:%s%s", orEmpty(tableName), structptr ? "" : "(null)");
	keepRecord(text);
	// The whole struct is a separate log entry, written only when both pointers are set; it does
	// not go into the ring.
	if (structptr && tpi)
		logFullStruct("FullStructReturnVal", tpi, structptr);
}
