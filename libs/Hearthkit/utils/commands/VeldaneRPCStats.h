// Counters of the RPC traffic a manager executes for its peer: per command
// and over all commands, requests, outstanding calls, answers that succeeded
// or failed, bytes each way, error codes and how long answers took. Plain
// field-table records, shown by the monitoring pages like any other.
//
// The manager module hands its stats record in (VeldaneRPCStats_GetForManager
// and the two recording calls taking a manager live with the manager).
#pragma once

#include <stdint.h>

#include "VeldaneRPC.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VeldaneRPCStats_ErrorCountEntry {
	VeldaneRPCErrorCode ErrorCode; AST(KEY)
	int Count;
} VeldaneRPCStats_ErrorCountEntry;
AUTO_STRUCT;

typedef struct VeldaneRPCStats_ErrorCounts {
	VeldaneRPCStats_ErrorCountEntry **FatalErrors;
	VeldaneRPCStats_ErrorCountEntry **NonFatalErrors;
} VeldaneRPCStats_ErrorCounts;
AUTO_STRUCT;

// Whole seconds from a request's arrival to its response's first send.
typedef struct VeldaneRPCStats_TimingHistorgram {
	int LessThan1Second;  // 0 or 1
	int LessThan5Seconds; // 2 to 4
	int LessThan15Seconds;
	int LessThan30Seconds;
	int LessThan1Minute;
	int MoreThan1Minute;
} VeldaneRPCStats_TimingHistorgram;
AUTO_STRUCT;

typedef struct VeldaneRPCStats_PerCommand {
	char *CommandName; AST(KEY)
	int RequestCount;
	int NumOutstanding;
	int MaxOutstanding;
	int NumSuccessfulResponses;
	int NumFailedResponses;
	int64_t TotalRequestPacketSize; AST(FORMATSTRING("HTML_BYTES = 1"))
	int AverageRequestPacketSize; AST(FORMATSTRING("HTML_BYTES = 1"))
	int64_t TotalResponsePacketSize; AST(FORMATSTRING("HTML_BYTES = 1"))
	int AverageResponsePacketSize; AST(FORMATSTRING("HTML_BYTES = 1"))
	VeldaneRPCStats_ErrorCounts errorCounts;
	VeldaneRPCStats_TimingHistorgram timingHistogram;
} VeldaneRPCStats_PerCommand;
AUTO_STRUCT;

typedef struct VeldaneRPCStats_PerManager {
	VeldaneRPCStats_PerCommand **PerCommand;
	VeldaneRPCStats_PerCommand managerTotals;
} VeldaneRPCStats_PerManager;
AUTO_STRUCT;

VeldaneRPCStats_PerManager *VeldaneRPCStats_Create(void);
void VeldaneRPCStats_Destroy(VeldaneRPCStats_PerManager *stats);
// The command's entry (null when none).
VeldaneRPCStats_PerCommand *VeldaneRPCStats_FindCommand(VeldaneRPCStats_PerManager *stats, const char *commandName);
void VeldaneRPCStats_RecordRequest(VeldaneRPCStats_PerManager *stats, VeldaneRPCRequest *request, int packetSize);
// now: seconds since 2000 of the send.
void VeldaneRPCStats_RecordResponse(VeldaneRPCStats_PerManager *stats, VeldaneRPCResponse *response, int packetSize,
	uint32_t now);
// Fills the two averages (what the display fixup does first).
void VeldaneRPCStats_FillAverages(VeldaneRPCStats_PerCommand *entry);

#ifdef __cplusplus
}
#endif
