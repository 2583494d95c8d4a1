// JSON-RPC 1.0, 1.1 and 2.0 front end of the command system: a request
// runs a registered command on the public list and the response is written
// into the context's output, or delivered later for commands that answer
// through the slow-return calls.
//
// Response: for 1.1 "version":"1.1", for 2.0 "jsonrpc":"2.0" first; then
// "id" (a String when the request gave one, else a Number); then either
// "error":{"code":..,"message":..} or "error":null and "result". Compact.
#pragma once

#include <stdint.h>

#include "cmdparse.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ParseTable ParseTable;

#define JSONRPC_INVALID_REQUEST -32600
#define JSONRPC_METHOD_NOT_FOUND -32601
#define JSONRPC_INVALID_PARAMS -32602
#define JSONRPC_INTERNAL_ERROR -32603

// Log every request and its response ("LogAllJsonRPC"); commands with
// CMDF_LOG_REMOTE_CALLS are logged anyway.
extern int LogAllJsonRPC;

// True when a response was written into *context->output_msg (which must be
// set) or handed to a later answer; false when the request was not a JSON
// object with a Number or String "id" (then nothing is written).
int cmdParseJsonRPC(const char *request, CmdContext *context);

// The one handler for methods that are not registered commands: it gets
// the context (its slow return already pending) and the request, and
// answers later. A second installation is an assertion failure.
typedef void (*CmdJsonRPCMissingCallback)(CmdContext *context, const char *request);
void cmdJsonRPCSetMissingCallback(CmdJsonRPCMissingCallback callback);

// The response of a command that answers later, to info's callback (or
// "NO SLOW RETURN CB: %s" on the console). raw: text is the whole response;
// else a struct result when tpi is given, an integer, a float or the text.
// The record's string id is released after delivery.
void cmdJsonRPCSlowReturn(const char *text, int raw, ParseTable *tpi, void *structptr, int isInt, int64_t intValue,
	int isFloat, float floatValue, CmdSlowReturnInfo *info);
// The same with an error response of that code and message.
void cmdJsonRPCSlowReturnFault(int code, const char *message, CmdSlowReturnInfo *info);

// An error response (-32603, the formatted message) for the id and version
// of request, or "Can't parse JsonRPC to produce properly formatted error:
// %s" when they cannot be read. Valid until the next call.
const char *cmdJsonRPCFormatError(const char *request, const char *format, ...);

// True when request is an object with a Number or String "id" and a known
// or absent version. A string id goes to *stringId (an EString, emptied for
// a numeric id); version 0 for 1.0, 1 for 1.1, 2 for 2.0.
int cmdJsonRPCGetIdAndVersion(const char *request, char **stringId, int *numericId, int *version);

// Parses the object json, removes its first member called name, appends
// name with value as a String and writes the object compact into *out.
// False (nothing written) when json is not an object.
int jsonSetStringMember(char **out, const char *json, const char *name, const char *value);

#ifdef __cplusplus
}
#endif
