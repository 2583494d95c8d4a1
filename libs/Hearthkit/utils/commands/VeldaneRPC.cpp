// RPC requests and responses (see VeldaneRPC.h).
#include "VeldaneRPC.h"

#include <stdarg.h>
#include <string.h>

#include "earray.h"
#include "estring.h"
#include "memtrack.h"
#include "textparser.h"
#include "textparserclone.h"

static char *dupText(const char *text) { return text ? (char *)hkMemDup(strlen(text) + 1, text) : NULL; }

void VeldaneRPCResponse_AddFatalError(VeldaneRPCResponse *response, int code, const char *format, ...)
{
	if (!response)
		return;
	char *details = NULL;
	if (format) {
		va_list args;
		va_start(args, format);
		estrPrintfv(&details, format, args);
		va_end(args);
	}
	ea32Push(&response->FatalErrorCodes, code);
	eaPush(&response->FatalErrors, dupText(details ? details : ""));
	estrDestroy(&details);
}

void VeldaneRPCResponse_Destroy(VeldaneRPCResponse *response)
{
	if (!response)
		return;
	for (int i = 0; i < eaSize(&response->FatalErrors); i++)
		hkFree(response->FatalErrors[i]);
	eaDestroy(&response->FatalErrors);
	ea32Destroy(&response->FatalErrorCodes);
	hkFree(response->StrVal);
	hkFree(response->CommandName);
	if (response->pStruct && response->pTPI)
		StructDestroy(response->pTPI, response->pStruct);
	memset(response, 0, sizeof(*response));
}

void DoSlowCmdReturn(VeldaneRPCRequest *request, VeldaneRPCResponse *response, int returnType, int64_t intValue,
	float floatValue, const char *text, void *structValue, ParseTable *tpi)
{
	(void)request;
	if (!response)
		return;
	response->ReturnType = returnType;
	switch (returnType) {
	case VELDANERPC_RETURN_INT: response->IntVal = intValue; break;
	case VELDANERPC_RETURN_FLOAT: response->FloatVal = floatValue; break;
	case VELDANERPC_RETURN_STRING:
		hkFree(response->StrVal);
		response->StrVal = dupText(text);
		break;
	case VELDANERPC_RETURN_STRUCT:
		if (response->pStruct && response->pTPI)
			StructDestroy(response->pTPI, response->pStruct);
		response->pTPI = tpi;
		response->pStruct = structValue && tpi ? StructClone(tpi, structValue) : NULL;
		break;
	}
	response->iDelivered++;
}
