// RPC statistics (see VeldaneRPCStats.h).
#include "VeldaneRPCStats.h"

#include "earray.h"
#include "structmemory.h"
#include "textparser.h"

#include "VeldaneRPCStats_h_ast.h"

// Created (7): the per-command list is indexed by command name.
static int perManagerFixup(VeldaneRPCStats_PerManager *stats, int eventType, void *extra)
{
	(void)extra;
	// Has to happen while the list is still empty, before commandEntry adds to it or searches it
	// by name.
	if (stats && eventType == 7)
		eaIndexedEnable(&stats->PerCommand, parse_VeldaneRPCStats_PerCommand);
	return 1;
}
AUTO_FIXUPFUNC(perManagerFixup, VeldaneRPCStats_PerManager);

// Created (7): both error lists are indexed by error code.
static int errorCountsFixup(VeldaneRPCStats_ErrorCounts *counts, int eventType, void *extra)
{
	(void)extra;
	if (counts && eventType == 7) {
		eaIndexedEnable(&counts->FatalErrors, parse_VeldaneRPCStats_ErrorCountEntry);
		eaIndexedEnable(&counts->NonFatalErrors, parse_VeldaneRPCStats_ErrorCountEntry);
	}
	return 1;
}
AUTO_FIXUPFUNC(errorCountsFixup, VeldaneRPCStats_ErrorCounts);

VeldaneRPCStats_PerManager *VeldaneRPCStats_Create(void)
{
	return (VeldaneRPCStats_PerManager *)StructCreate(parse_VeldaneRPCStats_PerManager);
}

void VeldaneRPCStats_Destroy(VeldaneRPCStats_PerManager *stats) { StructDestroy(parse_VeldaneRPCStats_PerManager, stats); }

// Returns NULL for a command not seen yet. A null name is looked up as the empty string, the same
// key commandEntry stores for it.
VeldaneRPCStats_PerCommand *VeldaneRPCStats_FindCommand(VeldaneRPCStats_PerManager *stats, const char *commandName)
{
	int i = eaIndexedFindUsingString(&stats->PerCommand, commandName ? commandName : "");
	return i >= 0 ? stats->PerCommand[i] : NULL;
}

static VeldaneRPCStats_PerCommand *commandEntry(VeldaneRPCStats_PerManager *stats, const char *commandName)
{
	VeldaneRPCStats_PerCommand *entry = VeldaneRPCStats_FindCommand(stats, commandName);
	if (!entry) {
		entry = (VeldaneRPCStats_PerCommand *)StructCreate(parse_VeldaneRPCStats_PerCommand);
		// The key is set before the entry is added, because the indexed list places entries by it.
		entry->CommandName = StructAllocString(commandName ? commandName : "");
		eaIndexedAdd(&stats->PerCommand, entry);
	}
	return entry;
}

static void countRequest(VeldaneRPCStats_PerCommand *c, int size)
{
	c->RequestCount++;
	c->TotalRequestPacketSize += (int64_t)size;
	// Raised here and lowered in countResponse, so each response should follow its recorded
	// request. Three requests and one response leave NumOutstanding at 2 and MaxOutstanding at 3.
	c->NumOutstanding++;
	if (c->NumOutstanding > c->MaxOutstanding)
		c->MaxOutstanding = c->NumOutstanding;
}

void VeldaneRPCStats_RecordRequest(VeldaneRPCStats_PerManager *stats, VeldaneRPCRequest *request, int packetSize)
{
	if (!stats || !request)
		return;
	// managerTotals has the same type as a command entry, so one helper updates both and the
	// totals stay in step with the per-command figures.
	countRequest(&stats->managerTotals, packetSize);
	countRequest(commandEntry(stats, request->CommandName), packetSize);
}

// Takes the address of the list because adding an entry may replace the array. A code seen for the
// first time gets an entry that goes straight to a count of 1.
static void countError(VeldaneRPCStats_ErrorCountEntry ***list, int code)
{
	int i = eaIndexedFindUsingInt(list, code);
	VeldaneRPCStats_ErrorCountEntry *e;
	if (i >= 0)
		e = (*list)[i];
	else {
		e = (VeldaneRPCStats_ErrorCountEntry *)StructCreate(parse_VeldaneRPCStats_ErrorCountEntry);
		e->ErrorCode = (VeldaneRPCErrorCode)code;
		eaIndexedAdd(list, e);
	}
	e->Count++;
}

static void countResponse(VeldaneRPCStats_PerCommand *c, VeldaneRPCResponse *response, int size, uint32_t elapsed)
{
	c->NumOutstanding--;
	c->TotalResponsePacketSize += (int64_t)size;
	// Only fatal errors make a response count as failed; one with nothing but non-fatal errors is
	// a success, though its codes are still counted below.
	if (!eaSize(&response->FatalErrors))
		c->NumSuccessfulResponses++;
	else
		c->NumFailedResponses++;
	// Each upper bound is exclusive and the first match wins, so an elapsed value of 5 goes to
	// LessThan15Seconds and 60 goes to MoreThan1Minute.
	VeldaneRPCStats_TimingHistorgram *h = &c->timingHistogram;
	if (elapsed < 2)
		h->LessThan1Second++;
	else if (elapsed < 5)
		h->LessThan5Seconds++;
	else if (elapsed < 15)
		h->LessThan15Seconds++;
	else if (elapsed < 30)
		h->LessThan30Seconds++;
	else if (elapsed < 60)
		h->LessThan1Minute++;
	else
		h->MoreThan1Minute++;
	for (int i = 0; i < eaSize(&response->FatalErrors); i++)
		countError(&c->errorCounts.FatalErrors, response->FatalErrors[i]->Code);
	for (int i = 0; i < eaSize(&response->NonFatalErrors); i++)
		countError(&c->errorCounts.NonFatalErrors, response->NonFatalErrors[i]->Code);
}

void VeldaneRPCStats_RecordResponse(VeldaneRPCStats_PerManager *stats, VeldaneRPCResponse *response, int packetSize,
	uint32_t now)
{
	if (!stats || !response)
		return;
	// Unsigned subtraction stays correct when the clock value wraps: received at 4294967290 and
	// answered at 4 gives 10. now must use the same clock as TimeReceived.
	uint32_t elapsed = now - response->returnAddress.TimeReceived;
	countResponse(&stats->managerTotals, response, packetSize, elapsed);
	countResponse(commandEntry(stats, response->CommandName), response, packetSize, elapsed);
}

// Averages are derived on demand from the running totals and not kept current by the record
// functions. Integer division drops the fraction: 1000 bytes over 3 requests gives 333. With
// nothing counted, the old average stays and no division by zero occurs.
void VeldaneRPCStats_FillAverages(VeldaneRPCStats_PerCommand *c)
{
	if (!c)
		return;
	if (c->RequestCount)
		c->AverageRequestPacketSize = (int)(c->TotalRequestPacketSize / c->RequestCount);
	// Failed responses count too, since countResponse adds their size to the same total. The sum
	// is made in 64 bits so that two large counts can't overflow an int.
	int64_t answered = (int64_t)c->NumSuccessfulResponses + c->NumFailedResponses;
	if (answered)
		c->AverageResponsePacketSize = (int)(c->TotalResponsePacketSize / answered);
}

// The averages are filled before the monitoring pages show an entry (9).
static int perCommandFixup(VeldaneRPCStats_PerCommand *entry, int eventType, void *extra)
{
	(void)extra;
	if (eventType == 9)
		VeldaneRPCStats_FillAverages(entry);
	return 1;
}
AUTO_FIXUPFUNC(perCommandFixup, VeldaneRPCStats_PerCommand);
