// RPC requests and responses between programs, and the completion of a
// command that answers later.
//
// Minimal: no links, managers, packets or persistence yet. A response keeps
// what the command system puts into it (the fatal errors and the slow
// answer), so that callers and tests can read it; DoSlowCmdReturn stores the
// answer into the response and marks it delivered instead of sending it.
// The full records and calls come later behind the same names.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ParseTable ParseTable;

// Return types of a slow answer.
#define VELDANERPC_RETURN_INT 1
#define VELDANERPC_RETURN_FLOAT 2
#define VELDANERPC_RETURN_STRING 3
#define VELDANERPC_RETURN_STRUCT 4

// A struct argument of a request (the struct owned by the request).
typedef struct VeldaneRPCStructArg {
	const char *ParseTableName;
	ParseTable *pTPI;
	void *pStruct;
} VeldaneRPCStructArg;

typedef struct VeldaneRPCRequest {
	char *CommandName;
	VeldaneRPCStructArg **StructArgs; // EArray, in argument order
} VeldaneRPCRequest;

typedef struct VeldaneRPCResponse {
	char *CommandName;
	int *FatalErrorCodes; // EArray32, one per error
	char **FatalErrors;   // EArray of the errors' details (owned)
	int ReturnType;       // VELDANERPC_RETURN_*, 0 before an answer
	int64_t IntVal;
	float FloatVal;
	char *StrVal; // owned copy
	ParseTable *pTPI;
	void *pStruct;  // a clone, owned
	int iDelivered; // times the response was handed on
} VeldaneRPCResponse;

void VeldaneRPCResponse_AddFatalError(VeldaneRPCResponse *response, int code, const char *format, ...);
void VeldaneRPCResponse_Destroy(VeldaneRPCResponse *response);

// Completes a command that answered later: stores the value of the return
// type and delivers the response.
void DoSlowCmdReturn(VeldaneRPCRequest *request, VeldaneRPCResponse *response, int returnType, int64_t intValue,
	float floatValue, const char *text, void *structValue, ParseTable *tpi);

#ifdef __cplusplus
}
#endif
