// RPC request logging: one record per request and per response of a
// remote call (the system's RPC and JSON-RPC); secure values are never
// written.
//
// Minimal: a record is one text line, kept in memory (the last 256) and
// written to the RPC log category; the struct records, their simple-field
// lists, the secure-column option and the logging levels come later behind
// the same names. Line forms:
//   "<event>: <command> from <sender> id <id> type <n>" then per argument
//   " <name>=INT:<v>", "FLOAT:<v>", "STRING:<text>", "STRUCT:<table>"
//   (" <name>=<kind>:(secure)" with RPCLOGGING_SECURE);
//   "<event>: <command> id <id> flags <n>" then " INT:<v>", " FLOAT:<v>",
//   " STRING:<text>", " STRUCT:<table>" or " FAULT:<code>:<text>".
#pragma once

#include <stdint.h>

#include "autorun.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ParseTable ParseTable;

typedef enum RPCTypeForLogging {
	RPCTYPE_NONE = 0,
	RPCTYPE_VELDANERPC = 1,
	RPCTYPE_JSONRPC = 2,
} RPCTypeForLogging;
AUTO_ENUM AEN_PREFIX(RPCTYPE_);

typedef enum RPCArgTypeForLogging {
	RPCARGLOG_NONE = 0,
	RPCARGLOG_INT = 1,
	RPCARGLOG_FLOAT = 2,
	RPCARGLOG_STRING = 3,
	RPCARGLOG_STRUCT = 4,
	RPCARGLOG_FAULT = 5,
} RPCArgTypeForLogging;
AUTO_ENUM AEN_PREFIX(RPCARGLOG_);

// The flag bits of the calls below (the RPCLOGGING_ words).
typedef enum RPCLoggingFlags {
	RPCLOGGINGFLAG_FROM_DEFAULT = 1,
	RPCLOGGINGFLAG_SECURE = 2,
	RPCLOGGINGFLAG_COMPLEX_STRUCT = 4,
	RPCLOGGINGFLAG_NULL_STRUCT = 8,
	RPCLOGGINGFLAG_SLOW_RESPONSE = 16,
} RPCLoggingFlags;
AUTO_ENUM AEN_PREFIX(RPCLOGGINGFLAG_);

typedef struct NameValuePair NameValuePair;

// The records written to the server log (category RPC, the event name as
// action); their texts are borrowed from the caller for the call.
typedef struct RPCRequestLoggingSessionArg {
	const char *ArgName; AST(POOL_STRING)
	RPCArgTypeForLogging Type;
	bool Flag_FromDefault;
	bool Flag_Secure;
	bool Flag_ComplexStruct;
	bool Flag_NullStruct;
	int64_t IntVal;
	float FloatVal;
	const char *StrVal; AST(POOL_STRING)
	const char *StructTypeName; AST(POOL_STRING)
	NameValuePair **SimpleStructFields;
	ParseTable *pTPI; AST(NO_AST)
	void *pStruct; AST(NO_AST)
} RPCRequestLoggingSessionArg;
AUTO_STRUCT;

typedef struct RPCRequestLoggingSession {
	const char *CommandName; AST(POOL_STRING)
	const char *SenderName; AST(POOL_STRING)
	const char *RequestID; AST(POOL_STRING)
	RPCTypeForLogging Type;
	RPCRequestLoggingSessionArg **Args;
	char *text; AST(NO_AST) // the kept line (EString)
} RPCRequestLoggingSession;
AUTO_STRUCT;

typedef struct RPCResponseLog {
	const char *CommandName; AST(POOL_STRING)
	const char *RequestID; AST(POOL_STRING)
	RPCArgTypeForLogging Type;
	int64_t IntVal;
	float FloatVal;
	const char *StrVal; AST(POOL_STRING)
	int ErrorCode;
	const char *ErrorString; AST(POOL_STRING)
	const char *StructTypeName; AST(POOL_STRING)
	NameValuePair **SimpleStructFields;
	bool Flag_ComplexStruct;
	bool Flag_NullStruct;
	bool Flag_Slow;
	ParseTable *pTPI; AST(NO_AST)
	void *pStruct; AST(NO_AST)
} RPCResponseLog;
AUTO_STRUCT;

// How much each category logs; one level per category, NORMAL at start.
typedef enum RPCLoggingLevel {
	RPCLOGGINGLEVEL_NONE = 0,
	RPCLOGGINGLEVEL_NORMAL = 1,
	RPCLOGGINGLEVEL_VERBOSE = 2,
} RPCLoggingLevel;
AUTO_ENUM AEN_PREFIX(RPCLOGGINGLEVEL_);

typedef enum RPCLoggingCategory {
	RPCLOGGINGCATEGORY_LOCALCOMMANDS = 0,  // calls this process makes
	RPCLOGGINGCATEGORY_REMOTECOMMANDS = 1, // calls it executes for others
	RPCLOGGINGCATEGORY_MANAGERSTATE = 2,   // manager state changes
	RPCLOGGINGCATEGORY_COUNT = 3,
	RPCLOGGINGCATEGORY_AEN_IGNORE = 4 AEN_NAME(AEN_IGNORE),
} RPCLoggingCategory;
AUTO_ENUM;

// The level of a category (NONE for a number outside the three).
RPCLoggingLevel VeldaneRPC_GetLoggingLevel(RPCLoggingCategory category);
// The command (level 9): category and level by name. Unknown names (and
// the two names that are no category) change nothing and report
// "BAD_RPC_LOGGING_LEVEL".
struct CmdContext;
void VeldaneRPC_SetLoggingLevel(struct CmdContext *context, const char *pCategory, const char *pLevel);

#define RPCLOGGING_FROM_DEFAULT 1
#define RPCLOGGING_SECURE 2
#define RPCLOGGING_COMPLEX_STRUCT 4
#define RPCLOGGING_NULL_STRUCT 8
#define RPCLOGGING_SLOW_RESPONSE 16

// Appends a pair per simple column of the struct (secure columns left out);
// true when it has columns that are not simple (structs, arrays).
bool RPCLogging_SimpleStructFields(ParseTable *tpi, void *structptr, NameValuePair ***fields);

RPCRequestLoggingSession *RPCRequestLoggingSession_Create(const char *commandName, const char *senderName,
	const char *requestID, RPCTypeForLogging type);
void RPCRequestLoggingSession_AddIntArg(RPCRequestLoggingSession *session, const char *name, uint32_t flags,
	int64_t value);
void RPCRequestLoggingSession_AddFloatArg(RPCRequestLoggingSession *session, const char *name, uint32_t flags,
	float value);
void RPCRequestLoggingSession_AddStringArg(RPCRequestLoggingSession *session, const char *name, uint32_t flags,
	const char *value);
void RPCRequestLoggingSession_AddStructArg(RPCRequestLoggingSession *session, const char *name, uint32_t flags,
	ParseTable *tpi, void *structptr);
void RPCRequestLoggingSession_LogAndDestroy(RPCRequestLoggingSession *session, const char *eventName);

void RPCResponseLog_Int(const char *eventName, const char *commandName, const char *requestID, uint32_t flags,
	int64_t value);
void RPCResponseLog_Float(const char *eventName, const char *commandName, const char *requestID, uint32_t flags,
	float value);
void RPCResponseLog_String(const char *eventName, const char *commandName, const char *requestID, uint32_t flags,
	const char *value);
void RPCResponseLog_Fault(const char *eventName, const char *commandName, const char *requestID, uint32_t flags,
	int code, const char *text);
void RPCResponseLog_Struct(const char *eventName, const char *commandName, const char *requestID, uint32_t flags,
	const char *tableName, ParseTable *tpi, void *structptr);

// A column is secure when its format sets "RPC_SECURE_DONT_LOG" to a
// non-zero value; secure columns are left out of every struct text written
// here. The struct as text without its secure columns is appended to *text.
int RPCLogging_IsColumnSecure(ParseTable *tpi, int column);
void RPCLogging_WriteStructText(char **text, ParseTable *tpi, void *structptr);

// Besides the kept line, every struct argument that holds a struct and is
// not secure, and every struct answer with a struct, is logged whole
// (secure columns left out) under "FullStructArg" and "FullStructReturnVal".

// The kept lines, oldest first (index 0 .. count-1); clearing empties them.
int RPCLoggingRecordCount(void);
const char *RPCLoggingRecord(int index);
void RPCLoggingClearRecords(void);

#ifdef __cplusplus
}
#endif
