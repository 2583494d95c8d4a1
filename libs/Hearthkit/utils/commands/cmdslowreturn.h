// Slow command returns: a command called by another program (monitoring
// page, cluster controller, JSON-RPC, XML-RPC, RPC) that cannot answer at
// once sets bit 1 of its context's slowReturnInfo.bDoingSlowReturn, keeps a
// copy of slowReturnInfo and answers later through these calls, which pick
// the answer's form by the how-called value. Also the two entries through
// which monitoring pages and the cluster controller run commands.
#pragma once

#include <stdint.h>

#include "cmdparse.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ParseTable ParseTable;

// The caller's flags of the monitoring entry.
#define CMD_SERVERMONITOR_JSONRPC 0x1u         // the command text is a JSON-RPC request
#define CMD_SERVERMONITOR_JSONRPC_ANY_CMD 0x8u // commands without CMDF_JSONRPC may run

void DoSlowCmdReturn_String(int success, const char *text, CmdSlowReturnInfo *info);
void DoSlowCmdReturn_Int(int64_t value, CmdSlowReturnInfo *info);
void DoSlowCmdReturn_Float(float value, CmdSlowReturnInfo *info);
void DoSlowCmdReturn_Struct(ParseTable *tpi, void *structptr, CmdSlowReturnInfo *info);
void DoSlowCmdReturn_RawJSON(const char *text, CmdSlowReturnInfo *info);
void DoSlowCmdReturn_Fault(CmdSlowReturnInfo *info, int code, const char *format, ...);

// An immediate fault from inside a handler (JSON-RPC and RPC callers).
void cmdParse_ReturnRPCFault(CmdContext *context, int code, const char *format, ...);
// For a call over RPC: takes the struct out of the request's struct
// arguments, so that the command keeps it; true when found.
int cmdTakeRPCStructArg(void *structptr, CmdContext *context);

// Runs a command for a monitoring page at the caller's access level. With
// CMD_SERVERMONITOR_JSONRPC in flags the command is a JSON-RPC request and
// *result (an EString, may be null) gets the response; otherwise the
// success or failure text. When the command answers later, *answerLater is
// set and no result is written. True on success.
int cmdParseForServerMonitor(const char *command, char **result, int accessLevel, int iClientID, int iCommandRequestID,
	uint32_t iMCPID, CmdSlowReturnCallback callback, void *extra, const char *callerInfo, uint32_t flags,
	int *answerLater);
// The same for the cluster controller (no JSON-RPC).
int cmdParseForClusterController(const char *command, char **result, int accessLevel, int iClientID,
	int iCommandRequestID, uint32_t iMCPID, CmdSlowReturnCallback callback, void *extra, uint32_t flags,
	int *answerLater);

#ifdef __cplusplus
}
#endif
