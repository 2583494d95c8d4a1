// RPC between programs: the records of one call (a request naming a
// command with typed arguments, the response carrying its value or errors),
// the process's RPC name and local id, building requests and responses,
// their text dumps, running a received request as a registered command
// (argument matching and conversion, defaults, the access level of its
// link), the completion of commands that answer later, the delivery of
// responses and the report of new non-fatal errors.
//
// The link side (packets, listens, links, the per-peer manager) sits in
// net/ (VeldaneRPCLink, VeldaneRPCManager) and installs its response queue
// here (VeldaneRPC_SetManagerQueue): a response with a manager in its
// return address goes to it.
#pragma once

#include <stdint.h>

#include "autorun.h"
#include "latelink.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ParseTable ParseTable;
typedef struct VeldaneRPCManager VeldaneRPCManager;
typedef struct VeldaneRPCResponse VeldaneRPCResponse;

typedef enum VeldaneRPCArgumentType {
	VELDANERPCARG_NONE = 0,
	VELDANERPCARG_INT = 1,
	VELDANERPCARG_FLOAT = 2,
	VELDANERPCARG_STRING = 3,
	VELDANERPCARG_STRUCT = 4,
} VeldaneRPCArgumentType;
AUTO_ENUM AEN_PREFIX(VELDANERPCARG_);

// The return types of a slow answer (the argument types' values).
#define VELDANERPC_RETURN_INT 1
#define VELDANERPC_RETURN_FLOAT 2
#define VELDANERPC_RETURN_STRING 3
#define VELDANERPC_RETURN_STRUCT 4

typedef enum VeldaneRPCArgumentFlag {
	VELDANERPCARGFLAG_NONE = 0,
	VELDANERPCARGFLAG_DONT_LOG = 1, // a secret: never logged, never dumped
} VeldaneRPCArgumentFlag;
AUTO_ENUM AEN_PREFIX(VELDANERPCARGFLAG_);

typedef enum VeldaneRPCRequestFlags {
	VELDANERPCFLAG_NONE = 0,
	VELDANERPCFLAG_LOGEVERYTHING = 1,
	VELDANERPCFLAG_SLOWRESPONSE = 2,
	VELDANERPCFLAG_RECOVERED_FROM_DISK_AFTER_CRASH = 4,
} VeldaneRPCRequestFlags;
AUTO_ENUM AEN_PREFIX(VELDANERPCFLAG_);

typedef enum VeldaneRPCErrorCode {
	RPCERROR_NONE = 0,
	RPCERROR_UNKONWN_STRUCT_ARG = 1,
	RPCERROR_RECVSAFE = 2,
	RPCERROR_RESPONSE_RECVSAFE = 3,
	RPCERROR_RPCRESPONSE_RECVSAFE_STRUCT = 4,
	RPCERROR_RESPONSE_UNEXPECTED_STRUCT = 5,
	RPCERROR_RESPONSE_UNKOWN_STRUCT = 6,
	RPCERROR_UNKNOWN_COMMAND = 7,
	RPCERROR_ARG_STRUCT_INCOMPATIBILITY = 8,
	RPCERROR_ARG_NAME_MISMATCH = 9,
	RPCERROR_MINOR_ARG_MISMATCH = 10,
	RPCERROR_ARG_MISMATCH = 11,
	RPCERROR_UNKOWN_RETVAL_STRUCT = 12,
	RPCERROR_EXECUTION_FAILED = 13,
	RPCERROR_EXTRA_ARGS_SENT = 14,
	RPCERROR_CANT_MAKE_DEFAULT_ARG = 15,
	RPCERROR_ADDED_DEFAULT_ARGS = 16,
	RPCERROR_TIMEOUT__REQUEST_NOT_SENT = 17,
	RPCERROR_TIMEOUT__REQUEST_WAS_SENT = 18,
	RPCERROR_RECEIVER_CRASHED_PERSISTING_FAILED = 19,
	RPCERROR_RECEIVER_CRASHED_DURING_EXECUTION = 20,
	RPCERROR_UNKONWN_SERVER_IN_SHARD = 21,
	RPCERROR_IN_SHARD_REMOTE_COMMAND_FAILED = 22,
	RPCERROR_TOO_MANY_UNSENT_REQUESTS = 23,
	RPCERROR_FIRST_USERSPECIFIC = 1024,
	RPCERROR_RESPONSE_UNEXPECTED_TYPE = 1025,
	RPCERROR_ACCOUNT_NOT_FOUND_IN_GLOBAL_CHAT_SERVER = 1026,
	RPCERROR_INVALID_SCAN_REQUEST = 1027,
} VeldaneRPCErrorCode;
AUTO_ENUM AEN_PREFIX(RPCERROR_);

// The sub-command word of an RPC packet (link command 223).
typedef enum VeldaneRPCPacketCmd {
	VELDANERPCPACKET_REGISTER = 0,
	VELDANERPCPACKET_REQUEST = 1,
	VELDANERPCPACKET_RESPONSE = 2,
	VELDANERPCPACKET_HANDSHAKE_FIRSTCONNECTION = 3,
	VELDANERPCPACKET_HANDSHAKE_RECONNECT = 4,
	VELDANERPCPACKET_STATUS_UPDATE = 5,
	VELDANERPCPACKET_RESPONSE_RECEIPT = 6,
	VELDANERPCPACKET_WANT_REQUEST_RESEND = 7,
	VELDANERPCPACKET_WANT_RESPONSE_RESEND = 8,
	VELDANERPCPACKET_YOU_CRASHED_RECOVERY_REQUEST = 9,
	VELDANERPCPACKET_I_CRASHED_RECOVERY_RESPONSE = 10,
} VeldaneRPCPacketCmd;
// The label of a sub-command in messages (2 to 10; "" otherwise).
const char *VeldaneRPC_PacketCmdLabel(int subCommand);

typedef void (*VeldaneRPCResponseCB)(VeldaneRPCResponse *response, void *userData);

typedef struct VeldaneRPCSettings {
	int ContainerTypeInShard; AST(STATICDEFINELIST(GlobalTypeEnum))
	int ContainerIDInShard;
	int Timeout; // seconds; relative when given, absolute (seconds since 2000) once submitted
} VeldaneRPCSettings;
AUTO_STRUCT;

typedef struct VeldaneRPCReturnAddress {
	VeldaneRPCResponseCB DeliveryCallback; AST(NO_AST)
	void *DeliveryUserData; AST(NO_AST)
	VeldaneRPCManager *Manager; AST(NO_AST)
	int MyManagerRemoteSessionID;
	char *SenderName;
	char *SenderName_Safe; AST(ESTRING NO_WRITE)
	uint32_t TimeReceived; AST(NO_AST)
} VeldaneRPCReturnAddress;
AUTO_STRUCT;

typedef struct VeldaneRPCArgument {
	char *ArgName;
	VeldaneRPCArgumentType ArgType;
	int64_t IntVal; AST(FORMATSTRING("VELDANERPC_SKIP_IF_SKIPPING_ARG = 1"))
	float FloatVal; AST(FORMATSTRING("VELDANERPC_SKIP_IF_SKIPPING_ARG = 1"))
	char *StrVal; AST(FORMATSTRING("VELDANERPC_SKIP_IF_SKIPPING_ARG = 1"))
	int StructIndex; AST(FORMATSTRING("VELDANERPC_SKIP_IF_SKIPPING_ARG = 1"))
	int Flags; // VeldaneRPCArgumentFlag
} VeldaneRPCArgument;
AUTO_STRUCT;

typedef struct VeldaneRPCStructArg {
	const char *ParseTableName; AST(POOL_STRING)
	ParseTable *pParseTable; AST(NO_AST)
	void *pStruct; AST(NO_AST) // owned, destroyed with pParseTable
} VeldaneRPCStructArg;
AUTO_STRUCT;

typedef struct VeldaneRPCError {
	VeldaneRPCErrorCode Code;
	char *Details; AST(ESTRING)
} VeldaneRPCError;
AUTO_STRUCT;

typedef struct VeldaneRPCRequest {
	char *CommandName;
	int64_t RequestID; AST(KEY)
	int SenderLocalID;
	int RequestedAccessLevel; AST(DEFAULT(-1))
	VeldaneRPCSettings settings;
	VeldaneRPCReturnAddress returnAddress;
	int Flags; // VeldaneRPCRequestFlags
	int LinkAccessLevel; AST(NO_AST)
	VeldaneRPCArgument **Args;
	VeldaneRPCError **NonFatalErrors;
	VeldaneRPCError **FatalErrors;
	VeldaneRPCStructArg **StructArgs; AST(NO_NETSEND)
	VeldaneRPCManager *Manager; AST(NO_AST)
} VeldaneRPCRequest;
AUTO_STRUCT;

typedef struct VeldaneRPCResponse {
	char *CommandName;
	int64_t RequestID; AST(KEY)
	int SenderLocalID;
	int Flags;
	VeldaneRPCReturnAddress returnAddress;
	char *VerboseServerName;
	VeldaneRPCError **NonFatalErrors;
	VeldaneRPCError **FatalErrors;
	uint8_t SentOnce; AST(NO_AST)
	VeldaneRPCArgumentType ReturnType;
	int64_t IntVal;
	float FloatVal;
	char *StrVal;
	char *TPIName;
	ParseTable *pTPI; AST(NO_AST)
	void *pStruct; AST(NO_AST) // owned, destroyed with pTPI
} VeldaneRPCResponse;
AUTO_STRUCT;

typedef struct VeldaneRPCManagerStatus {
	int MySessionID;
	int64_t siHighestSentRequestID;
	int64_t *SentButUnacknowledgedResponseIDs;
} VeldaneRPCManagerStatus;
AUTO_STRUCT;

typedef struct VeldaneRPC_CrashRecoveryRequest {
	int64_t *OutstandingRequestIDs;
	int64_t NextRequestIDIWillSend;
} VeldaneRPC_CrashRecoveryRequest;
AUTO_STRUCT;

typedef struct VeldaneRPC_CrashRecoveryResponse {
	uint8_t PersistLoadingFailed;
	int64_t *RequestIDsCompleted;
	int64_t *RequestIDsNotBegun;
	int64_t *RequestIDsInProgressWhenCrashed;
} VeldaneRPC_CrashRecoveryResponse;
AUTO_STRUCT;

// Records of the test commands.
typedef struct RPCTestStruct1 {
	int x;
	int z; AST(FORMATSTRING("RPC_SECURE_DONT_LOG = 1"))
	char *Foo;
} RPCTestStruct1;
AUTO_STRUCT;

typedef struct RPCTestStruct2 {
	float f;
	float g;
} RPCTestStruct2;
AUTO_STRUCT;

typedef struct VeldaneRPCTestBedStruct {
	int x;
	float f;
	char *Str;
} VeldaneRPCTestBedStruct;
AUTO_STRUCT;

typedef struct RPCOutStruct {
	char *OutputString; AST(ESTRING)
	int z; AST(FORMATSTRING("RPC_SECURE_DONT_LOG = 1"))
} RPCOutStruct;
AUTO_STRUCT;

// ---- Name, local id, server description ---------------------------------------

// Also the command "VeldaneRPC_SetName" (level 9). Trimmed; empty is an
// assertion; a second different name (case ignored) is an assertion and
// replaces the first.
void VeldaneRPC_SetName(const char *name);
const char *VeldaneRPC_GetName(void); // null until set
// Asserts that the name is set, naming the operation.
int VeldaneRPC_CheckNameIsSet(const char *operation);
uint32_t VeldaneRPC_GetLocalID(void);
// The first local IPv4 address for the local id (installed by the link side).
void VeldaneRPC_SetLocalIpSource(uint32_t (*fn)(void));
const char *VeldaneRPC_GetVerboseServerName(void);

// ---- Building ---------------------------------------------------------------------
VeldaneRPCRequest *VeldaneRPC_CreateRequest(const char *commandName, const VeldaneRPCSettings *settings);
void VeldaneRPCRequest_Destroy(VeldaneRPCRequest *request);
void VeldaneRPCRequest_AddIntArg(VeldaneRPCRequest *request, const char *name, int flags, int64_t value);
void VeldaneRPCRequest_AddFloatArg(VeldaneRPCRequest *request, const char *name, int flags, float value);
void VeldaneRPCRequest_AddStringArg(VeldaneRPCRequest *request, const char *name, int flags, const char *text);
void VeldaneRPCRequest_AddStructArg(VeldaneRPCRequest *request, const char *name, int flags, ParseTable *table,
	void *structptr, int passOwnership);
void VeldaneRPCRequest_AddNonFatalError(VeldaneRPCRequest *request, int code, const char *format, ...);
// Fills the missing one of table and name from the other; false (asserted)
// when both are set and their names differ.
int VeldaneRPCStructArg_MakeAgree(VeldaneRPCStructArg *arg);

VeldaneRPCResponse *VeldaneRPC_CreateResponseForRequest(VeldaneRPCRequest *request);
void VeldaneRPCResponse_Destroy(VeldaneRPCResponse *response);
void VeldaneRPCResponse_AddNonFatalError(VeldaneRPCResponse *response, int code, const char *format, ...);
void VeldaneRPCResponse_AddFatalError(VeldaneRPCResponse *response, int code, const char *format, ...);

void VeldaneRPCRequest_WriteText(VeldaneRPCRequest *request, char **text);
void VeldaneRPCResponse_WriteText(VeldaneRPCResponse *response, char **text);

// ---- Execution and delivery ---------------------------------------------------------

// The response to send now, or null when the command answers later (or an
// override took the request).
VeldaneRPCResponse *VeldaneRPC_ExecuteRequest(VeldaneRPCRequest *request);
// Overridable: true when the program handled the request itself (the
// response as it left it; null: it answers later). Default false.
LATELINK bool VeldaneRPC_SpecialRequestProcessing(VeldaneRPCRequest *request, VeldaneRPCResponse **response);

// Called by the command system when a command that answered later has its
// result: stores the value, delivers the response, destroys the request.
void DoSlowCmdReturn(VeldaneRPCRequest *request, VeldaneRPCResponse *response, int returnType, int64_t intValue,
	float floatValue, const char *text, void *structValue, ParseTable *tpi);
void VeldaneRPC_DeliverResponse(VeldaneRPCResponse *response, const char *via);
// The manager's queue (installed by the manager module; takes the response).
typedef void (*VeldaneRPCManagerQueueFn)(VeldaneRPCManager *manager, VeldaneRPCResponse *response, const char *via);
void VeldaneRPC_SetManagerQueue(VeldaneRPCManagerQueueFn fn);
void VeldaneRPC_AlertNewNonFatalErrors(VeldaneRPCResponse *response);

// Call logging of one request or response: local for calls this process
// made, else calls it executes; force logs a response at level NORMAL.
void VeldaneRPC_LogRequest(int local, const char *event, VeldaneRPCRequest *request);
void VeldaneRPC_LogResponse(int local, int force, const char *event, VeldaneRPCResponse *response);

// The clock of the RPC system in seconds since 2000 (tests; null: the real one).
void VeldaneRPC_SetClockForTests(uint32_t (*clock)(void));
uint32_t VeldaneRPC_Now(void);

// The test command (level 9, callable over RPC, logged on every call).
RPCOutStruct *RPCTestCommand(int x, RPCTestStruct1 *pStruct1, float f, RPCTestStruct2 *pStruct2, int y);

// Tests: forgets the process name (and the cached descriptions).
void VeldaneRPC_ResetNameForTests(void);

#ifdef __cplusplus
}
#endif
