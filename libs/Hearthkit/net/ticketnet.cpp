// The ticket-tracker client: blocking and queued ticket sends, queued and
// blocking requests, and the ordering of the tracker's answers.
#include <winsock2.h>
#include <windows.h>

#include "ticketnet.h"

#include <float.h>
#include <stdlib.h>
#include <string.h>

#include "ContinuousBuilderSupport.h"
#include "autorun.h"
#include "earray.h"
#include "estring.h"
#include "estringutil.h"
#include "faststring.h"
#include "memtrack.h"
#include "netcomm.h"
#include "netlink.h"
#include "netsendthread.h"
#include "packet.h"
#include "parsetableinfo.h"
#include "parsetabletext.h"
#include "structmemory.h"
#include "superassert.h"
#include "textparser.h"
#include "textparserread.h"
#include "textparserwrite.h"
#include "timing.h"
#include "timing_profiler.h"
#include "trivia.h"
#include "utils.h"

#include "ticketnet_h_ast.h"

AUTO_MEMBUDGET("GameSystems");

TicketTrackerWaits gTicketTrackerWaits = {2000, 30000, 10000, 5000, 30000, 2000, 10000};

enum {
	TO_TRACKER_TICKET = 16,
	TO_TRACKER_MY_TICKETS = 17,
	TO_TRACKER_REQUEST = 18,
	TO_TRACKER_EDIT = 19,
	TO_TRACKER_CLOSE = 20,
	FROM_TRACKER_TICKET_ANSWER = 15,
	FROM_TRACKER_REQUEST_ANSWER = 16,
};

static const int kLinkFlags = LINK_FORCE_FLUSH | LINK_NO_COMPRESS;

// ---- The host ------------------------------------------------------------------------------

static char sTicketTracker[128] = TICKET_TRACKER_DEFAULT_HOST;
static int sTicketTrackerSet;

AUTO_COMMAND ACMD_EARLYCOMMANDLINE ACMD_HIDDEN ACMD_ACCESSLEVEL(0) ACMD_EXTERN_C;
void setTicketTracker(const char *pTicketTracker)
{
	strncpy(sTicketTracker, pTicketTracker ? pTicketTracker : "", sizeof(sTicketTracker) - 1);
	sTicketTracker[sizeof(sTicketTracker) - 1] = 0;
	sTicketTrackerSet = 1;
}

AUTO_COMMAND ACMD_HIDDEN ACMD_ACCESSLEVEL(0) ACMD_EXTERN_C;
const char *getTicketTracker(void)
{
	if (IsContinuousBuilder)
		return "localhost";
	return sTicketTracker;
}

int ticketTrackerIsSet(void) { return sTicketTrackerSet; }

// ---- Records -------------------------------------------------------------------------------

TicketData *ticketDataCreate(void) { return (TicketData *)StructCreate(parse_TicketData); }

void ticketDataDestroy(TicketData *ticket)
{
	if (ticket)
		StructDestroy(parse_TicketData, ticket);
}

static char *structText(ParseTable *pti, void *structptr)
{
	char *text = NULL;
	estrClear(&text);
	ParserWriteText(&text, pti, structptr, 0, 0, 0, 0, 0, NULL);
	return text;
}

static const int kMaxTicketText = 81920;

bool ticketAddUserData(TicketData *ticket, const void *structptr, ParseTable *table)
{
	if (!ticket || !structptr || !table)
		return false;
	char *text = NULL, *tableText = NULL;
	const char *name = ParserGetTableName(table);
	ParserWriteText(&text, table, (void *)structptr, 0, 0, 0, 0, 0, NULL);
	if (name)
		ParseTableWriteText(&tableText, table, name, 0);
	if (text && text[0] && tableText && tableText[0]) {
		eaPush(&ticket->UserDataList, text);
		eaPush(&ticket->UserDataPTIList, tableText);
		return true;
	}
	estrDestroy(&text);
	estrDestroy(&tableText);
	return false;
}

TicketData *getTicketDataFromPacket(Packet *pak)
{
	int length = 0;
	const char *text = pktGetStringTempAndLength(pak, &length);
	if (pak->error_occurred || length > kMaxTicketText)
		return NULL;
	TicketData *ticket = ticketDataCreate();
	if (!ParserReadText(text, parse_TicketData, ticket, 0, "getTicketDataFromPacket", __func__, __LINE__)) {
		ticketDataDestroy(ticket);
		return NULL;
	}
	if (ticket->Summary)
		estrTrim(&ticket->Summary, NULL);
	if (ticket->UserDescription)
		estrTrim(&ticket->UserDescription, NULL);
	return ticket;
}

void ticketResponseComputePriority(TicketRequestResponse *response, uint32_t now)
{
	if (response->MainCategory && !fast_stricmp(response->MainCategory, "CBug.CategoryMain.Stickies")) {
		response->Priority = FLT_MAX;
		return;
	}
	int64_t s = (int64_t)now - (int64_t)(uint32_t)response->uLastTime;
	response->uDaysAgo = (int)(s / 86400);
	response->Priority = (float)response->uCount / (float)(s + 1);
}

static int byPriorityDescending(const void *a, const void *b, void *context)
{
	(void)context;
	float pa = (*(TicketRequestResponse *const *)a)->Priority;
	float pb = (*(TicketRequestResponse *const *)b)->Priority;
	return pa > pb ? -1 : pa < pb ? 1 : 0;
}

void ticketResponsesSortByPriority(TicketRequestResponseList *responses)
{
	if (!responses)
		return;
	uint32_t now = timeSecondsSince2000();
	int n = eaSize(&responses->Tickets);
	for (int i = 0; i < n; i++)
		ticketResponseComputePriority(responses->Tickets[i], now);
	if (n > 1)
		stableSortWithContext(responses->Tickets, n, sizeof(TicketRequestResponse *), NULL, byPriorityDescending);
}

// ---- The last blocking answer --------------------------------------------------------------

static struct {
	int done;
	int status;
	char response[256];
} sLast;
static char *sLabelAnswer;  // EString

static void clearLastAnswer(void)
{
	sLast.done = 0;
	sLast.status = 0;
	sLast.response[0] = 0;
}

int ticketTrackerGetLastStatus(void) { return sLast.status; }
const char *ticketTrackerGetLastResponse(void) { return sLast.response; }
int ticketTrackerGetLastTicketID(void) { return sLast.status == 0 ? atoi(sLast.response) : 0; }

static void blockingTicketAnswer(Packet *pak, int cmd, NetLink *link, void *userData)
{
	(void)link;
	(void)userData;
	if (cmd != FROM_TRACKER_TICKET_ANSWER)
		return;
	int status = (int)pktGetBits(pak, 32);
	char response[256];
	pktGetString(pak, response, sizeof(response));
	if (pak->error_occurred)
		return;
	sLast.status = status;
	strcpy(sLast.response, response);
	sLast.done = 1;
}

// ---- Comms ---------------------------------------------------------------------------------

static NetComm *sSendComm;
static TicketSendInternalStruct **sSendQueue;
static NetComm *sRequestComm;
static CRITICAL_SECTION gTicketRequestAccess;
static TicketRequestInternalStruct **sRequestQueue;
static int sNextRequestId = 1;
static int sNextSendId = 1;

static NetComm *sendComm(void)
{
	if (!sSendComm) {
		sSendComm = commCreate(0, 0);
		commSetSendTimeout(sSendComm, 10.0f);
	}
	return sSendComm;
}

void ticketTrackerInitRequests(void)
{
	if (sRequestComm)
		return;
	InitializeCriticalSection(&gTicketRequestAccess);
	sRequestComm = commCreate(0, 0);
	commSetSendTimeout(sRequestComm, 10.0f);
}

static void pumpUntil(NetComm *comm, NetLink *link, const int *done, int ms)
{
	commMonitor(comm);
	DWORD start = GetTickCount();
	// A dropped link brings no answer: the wait ends with the same result.
	while (!*done && (int)(GetTickCount() - start) < ms && linkConnected(link)) {
		Sleep(1);
		commMonitor(comm);
	}
}

// ---- Blocking sends ------------------------------------------------------------------------

static bool sendTicketBlocking(TicketData *ticket, const void *image, const char *reason)
{
	NetComm *comm = sendComm();
	NetLink *link = commConnect(comm, LINKTYPE_DEFAULT, kLinkFlags, getTicketTracker(), TICKET_TRACKER_PORT,
		blockingTicketAnswer, NULL, NULL, 0, gTicketTrackerWaits.blockingConnect / 1000.0f, __FILE__, __LINE__);
	if (!link)
		return false;
	clearLastAnswer();
	char *text = structText(parse_TicketData, ticket);
	Packet *pak = pktCreate(link, TO_TRACKER_TICKET);
	pktPutString(pak, text);
	if (image && ticket->uImageSize > 0)
		pktPutBytesRaw(pak, image, ticket->uImageSize);
	pktSend(&pak);
	estrDestroy(&text);
	pumpUntil(comm, link, &sLast.done, gTicketTrackerWaits.blockingAnswer);
	linkRemove_wReason(&link, reason);
	return sLast.done != 0;
}

bool ticketTrackerSendTicket(TicketData *ticket)
{
	if (!ticket)
		return false;
	return sendTicketBlocking(ticket, NULL, "ticketTrackerSendTicket");
}

bool ticketTrackerSendTicketPlusScreenshot(TicketData *ticket, const void *image)
{
	if (!ticket)
		return false;
	// clang-format off
	if (!HK_DEVCHECK(ticket->uImageSize > 0, "pTicketData->uImageSize > 0", NULL))
		return false;
	// clang-format on
	return sendTicketBlocking(ticket, image, "ticketTrackerSendTicketPlusScreenshot");
}

// ---- Queued sends --------------------------------------------------------------------------

static void queuedTicketAnswer(Packet *pak, int cmd, NetLink *link, void *userData)
{
	(void)link;
	TicketSendInternalStruct *entry = (TicketSendInternalStruct *)userData;
	if (!entry || cmd != FROM_TRACKER_TICKET_ANSWER)
		return;
	int status = (int)pktGetBits(pak, 32);
	const char *response = pktGetStringTemp(pak);
	if (pak->error_occurred)
		return;
	entry->Status = TICKETSEND_DONE;
	entry->uErrorFlags = status;
	StructFreeString(entry->trackerResponse);
	entry->trackerResponse = StructAllocString(response);
}

static void destroySendEntry(TicketSendInternalStruct *entry)
{
	if (entry->link) {
		linkSetUserDataUnowned(entry->link, NULL);
		linkRemove_wReason(&entry->link, "RemoveTicketFromQueue");
	}
	StructDestroy(parse_TicketSendInternalStruct, entry);
}

static void RemoveTicketFromQueue(TicketSendInternalStruct *entry, const char *text, int flags)
{
	eaFindAndRemove(&sSendQueue, entry);
	TicketData *ticket = entry->ticket;
	entry->ticket = NULL;
	int id = 0;
	const char *message = text;
	if (flags == 0) {
		id = text ? atoi(text) : 0;
		if (id)
			message = NULL;
		else
			id = ticket->MergeID;
	} else if (flags == 1 && text && !fast_stricmp(text, "CTicket.TicketResubscribed")) {
		id = ticket->MergeID;
		flags = 0;
		entry->uErrorFlags = 0;
	}
	if (entry->callback)
		entry->callback(ticket, message, id, flags);
	else
		ticketDataDestroy(ticket);
	destroySendEntry(entry);
}

static void failSend(TicketSendInternalStruct *entry, const char *text)
{
	entry->uErrorFlags = 1;
	RemoveTicketFromQueue(entry, text, 2);
}

static void ticketTrackerStartSend(TicketData *ticket, const void *image, TicketSendType type,
	TicketSendCallback callback)
{
	if (!ticket)
		return;
	TicketSendInternalStruct *entry = (TicketSendInternalStruct *)StructCreate(parse_TicketSendInternalStruct);
	entry->uID = sNextSendId++;
	entry->Type = type;
	entry->ticket = ticket;
	entry->callback = callback;
	ticket->imageData = image;
	entry->link = commConnectEx(sendComm(), LINKTYPE_DEFAULT, kLinkFlags, getTicketTracker(), TICKET_TRACKER_PORT,
		queuedTicketAnswer, NULL, NULL, 36, NULL, 0, __FILE__, __LINE__);
	if (!entry->link) {
		entry->ticket = NULL;
		if (callback)
			callback(ticket, "CTicket.Failure.Connect", 0, 2);
		else
			ticketDataDestroy(ticket);
		StructDestroy(parse_TicketSendInternalStruct, entry);
		return;
	}
	linkSetUserDataUnowned(entry->link, entry);
	entry->uStartTime = (int)GetTickCount();
	entry->Status = TICKETSEND_CONNECTWAIT;
	eaPush(&sSendQueue, entry);
}

void ticketTrackerQueueTicket(TicketData *ticket, TicketSendCallback callback)
{
	if (ticket)
		ticket->uImageSize = 0;
	ticketTrackerStartSend(ticket, NULL, TICKETSENDTYPE_DEFAULT, callback);
}

void ticketTrackerQueueTicketWithImage(TicketData *ticket, const void *image, TicketSendCallback callback)
{
	ticketTrackerStartSend(ticket, image, TICKETSENDTYPE_DEFAULT, callback);
}

void ticketTrackerQueueTicketEdit(TicketData *ticket, TicketSendCallback callback)
{
	ticketTrackerStartSend(ticket, NULL, TICKETSENDTYPE_EDIT, callback);
}

void ticketTrackerQueueTicketClose(TicketData *ticket, TicketSendCallback callback)
{
	ticketTrackerStartSend(ticket, NULL, TICKETSENDTYPE_CLOSE, callback);
}

int ticketTrackerSendQueueSize(void) { return eaSize(&sSendQueue); }

static void sendQueuedTicket(TicketSendInternalStruct *entry)
{
	static const int kCommands[] = {TO_TRACKER_TICKET, TO_TRACKER_EDIT, TO_TRACKER_CLOSE};
	TicketData *ticket = entry->ticket;
	char *text = structText(parse_TicketData, ticket);
	Packet *pak = pktCreate(entry->link, kCommands[entry->Type]);
	pktPutString(pak, text);
	if (entry->Type == TICKETSENDTYPE_DEFAULT && ticket->uImageSize > 0 && ticket->imageData)
		pktPutBytesRaw(pak, ticket->imageData, ticket->uImageSize);
	pktSend(&pak);
	estrDestroy(&text);
}

void ProcessTicketSendQueue(void)
{
	if (!sSendComm || !eaSize(&sSendQueue))
		return;
	PERFINFO_AUTO_START("ProcessTicketSendQueue");
	commMonitor(sSendComm);
	int now = (int)GetTickCount();
	for (int i = 0; i < eaSize(&sSendQueue);) {
		TicketSendInternalStruct *entry = sSendQueue[i];
		int elapsed = now - entry->uStartTime;
		switch (entry->Status) {
		case TICKETSEND_CONNECTWAIT:
			if (linkConnected(entry->link)) {
				sendQueuedTicket(entry);
				entry->Status = TICKETSEND_RESPONSEWAIT;
				entry->uStartTime = now;
				i++;
			} else if (!entry->link || linkDisconnected(entry->link)) {
				failSend(entry, "CTicket.Failure.Disconnected");
			} else if (elapsed > gTicketTrackerWaits.queuedConnect) {
				failSend(entry, "CTicket.Failure.ConnectTimeout");
			} else {
				i++;
			}
			break;
		case TICKETSEND_RESPONSEWAIT:
			if (elapsed > gTicketTrackerWaits.queuedAnswer)
				failSend(entry, "CTicket.Failure.Timeout");
			else
				i++;
			break;
		case TICKETSEND_DONE: RemoveTicketFromQueue(entry, entry->trackerResponse, entry->uErrorFlags); break;
		default: failSend(entry, "CTicket.FailureUnknown"); break;
		}
	}
	PERFINFO_AUTO_STOP();
}

// ---- Requests ------------------------------------------------------------------------------

static void requestAnswer(Packet *pak, int cmd, NetLink *link, void *userData)
{
	(void)link;
	(void)userData;
	if (cmd != FROM_TRACKER_REQUEST_ANSWER)
		return;
	int id = (int)pktGetBits(pak, 32);
	const char *answer = pktGetStringTemp(pak);
	if (pak->error_occurred)
		return;
	CS_ENTER_TIMED_TEXT(&gTicketRequestAccess, "EnterCriticalSection(&gTicketRequestAccess)");
	for (int i = 0; i < eaSize(&sRequestQueue); i++) {
		TicketRequestInternalStruct *entry = sRequestQueue[i];
		if (entry->uID == id) {
			estrCopy2(&entry->TicketStatusString, answer);
			entry->Status = TICKETSEND_DONE;
			break;
		}
	}
	LeaveCriticalSection(&gTicketRequestAccess);
}

static void queueRequest(TicketRequestData *request, TicketRequestCallback callback, void *user, bool mine)
{
	if (!request)
		return;
	ticketTrackerInitRequests();
	TicketRequestInternalStruct *entry =
		(TicketRequestInternalStruct *)StructCreate(parse_TicketRequestInternalStruct);
	entry->link = commConnectEx(sRequestComm, LINKTYPE_DEFAULT, kLinkFlags, getTicketTracker(), TICKET_TRACKER_PORT,
		requestAnswer, NULL, NULL, 0, NULL, 0, __FILE__, __LINE__);
	entry->Status = TICKETSEND_CONNECTWAIT;
	entry->start_tick = (int)GetTickCount();
	entry->callback = callback;
	entry->user = user;
	entry->MyTicketRequest = mine;
	entry->categoryKey = StructAllocString(request->Category);
	entry->label = StructAllocString(request->Label);
	CS_ENTER_TIMED_TEXT(&gTicketRequestAccess, "EnterCriticalSection(&gTicketRequestAccess)");
	entry->uID = sNextRequestId++;
	request->uID = entry->uID;
	entry->RequestString = structText(parse_TicketRequestData, request);
	eaPush(&sRequestQueue, entry);
	LeaveCriticalSection(&gTicketRequestAccess);
}

void ticketTrackerQueueMyTicketsRequest(TicketRequestData *request, TicketRequestCallback callback, void *user)
{
	queueRequest(request, callback, user, true);
}

void ticketTrackerQueueRequest(TicketRequestData *request, TicketRequestCallback callback, void *user)
{
	queueRequest(request, callback, user, false);
}

int ticketTrackerRequestQueueSize(void)
{
	if (!sRequestComm)
		return 0;
	CS_ENTER_TIMED_TEXT(&gTicketRequestAccess, "EnterCriticalSection(&gTicketRequestAccess)");
	int n = eaSize(&sRequestQueue);
	LeaveCriticalSection(&gTicketRequestAccess);
	return n;
}

static void RemoveTicketRequestFromQueue(TicketRequestInternalStruct *entry, const char *text)
{
	eaFindAndRemove(&sRequestQueue, entry);
	if (entry->callback)
		entry->callback(entry->user, text);
	if (entry->link)
		linkRemove_wReason(&entry->link, "RemoveTicketRequestFromQueue");
	StructDestroy(parse_TicketRequestInternalStruct, entry);
}

void ProcessTicketRequestQueue(void)
{
	if (!sRequestComm)
		return;
	PERFINFO_AUTO_START("ProcessTicketRequestQueue");
	commMonitor(sRequestComm);
	CS_ENTER_TIMED_TEXT(&gTicketRequestAccess, "EnterCriticalSection(&gTicketRequestAccess)");
	int now = (int)GetTickCount();
	for (int i = 0; i < eaSize(&sRequestQueue);) {
		TicketRequestInternalStruct *entry = sRequestQueue[i];
		int elapsed = now - entry->start_tick;
		bool dropped = !entry->link || linkDisconnected(entry->link);
		switch (entry->Status) {
		case TICKETSEND_CONNECTWAIT:
			if (linkConnected(entry->link)) {
				Packet *pak = pktCreate(entry->link, entry->MyTicketRequest ? TO_TRACKER_MY_TICKETS : TO_TRACKER_REQUEST);
				pktPutString(pak, entry->RequestString);
				pktSend(&pak);
				entry->Status = TICKETSEND_RESPONSEWAIT;
				entry->start_tick = now;
				i++;
			} else if (dropped || elapsed > gTicketTrackerWaits.requestConnect) {
				RemoveTicketRequestFromQueue(entry, "CTicket.Failure");
			} else {
				i++;
			}
			break;
		case TICKETSEND_RESPONSEWAIT:
			if (dropped)
				RemoveTicketRequestFromQueue(entry, "CTicket.FailureLostConnection");
			else if (elapsed > gTicketTrackerWaits.requestAnswer)
				RemoveTicketRequestFromQueue(entry, "CTicket.FailureTimeout");
			else
				i++;
			break;
		case TICKETSEND_DONE:
			RemoveTicketRequestFromQueue(entry, entry->TicketStatusString ? entry->TicketStatusString : "");
			break;
		default: RemoveTicketRequestFromQueue(entry, "CTicket.TicketFailure"); break;
		}
	}
	LeaveCriticalSection(&gTicketRequestAccess);
	PERFINFO_AUTO_STOP();
}

static int sLabelDone;

static void labelAnswer(Packet *pak, int cmd, NetLink *link, void *userData)
{
	(void)link;
	(void)userData;
	if (cmd != FROM_TRACKER_REQUEST_ANSWER)
		return;
	pktGetBits(pak, 32);
	const char *answer = pktGetStringTemp(pak);
	if (pak->error_occurred)
		return;
	estrCopy2(&sLabelAnswer, answer);
	sLabelDone = 1;
}

void ticketTrackerSendLabelRequest(TicketRequestData *request, TicketRequestCallback callback, void *user)
{
	if (!request)
		return;
	ticketTrackerInitRequests();
	NetLink *link = commConnect(sRequestComm, LINKTYPE_DEFAULT, kLinkFlags, getTicketTracker(), TICKET_TRACKER_PORT,
		labelAnswer, NULL, NULL, 0, gTicketTrackerWaits.blockingConnect / 1000.0f, __FILE__, __LINE__);
	if (!link) {
		if (callback)
			callback(user, "");
		return;
	}
	clearLastAnswer();
	sLabelDone = 0;
	estrClear(&sLabelAnswer);
	char *text = structText(parse_TicketRequestData, request);
	Packet *pak = pktCreate(link, TO_TRACKER_REQUEST);
	pktPutString(pak, text);
	pktSend(&pak);
	estrDestroy(&text);
	pumpUntil(sRequestComm, link, &sLabelDone, gTicketTrackerWaits.labelAnswer);
	linkRemove_wReason(&link, "ticketTrackerSendLabelRequest");
	if (callback)
		callback(user, sLabelAnswer ? sLabelAnswer : "");
	estrDestroy(&sLabelAnswer);
}
