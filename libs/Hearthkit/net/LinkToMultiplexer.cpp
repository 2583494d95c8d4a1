// The link to a message multiplexer: registration, the receive callback,
// data packets, pings and the connection-lost report.
#include <winsock2.h>
#include <windows.h>

#include "LinkToMultiplexer.h"

#include <string.h>

#include "GlobalTypes.h"
#include "error.h"
#include "estring.h"
#include "memtrack.h"
#include "netcomm.h"
#include "netlink.h"
#include "packet.h"
#include "sock.h"
#include "netsendthread.h"
#include "superassert.h"
#include "timing.h"

// Runs the client end of the relay protocol, one link per record. ConnectToMultiplexer opens the
// link, registers and pumps the comm until the index arrives; after that UpdateLinkToMultiplexer
// or WaitForMultiplexedReply does the pumping. LTM_HandleMessage runs from inside the pump and
// turns packets into record fields and handler calls. Records made with the same comm index share
// a NetComm, which is created on first use and stays when a record is destroyed.
#define MULTIPLEX_CONNECT_SECONDS 10.0f
#define MULTIPLEX_INDEX_SECONDS 5.0f

static NetComm *s_multiplexComms[MULTIPLEX_CONST_ID_MAX];

static NetComm *ltmComm(int index)
{
	if (!s_multiplexComms[index]) {
		sockStart();
		s_multiplexComms[index] = commCreate(10, 0);
	}
	return s_multiplexComms[index];
}

// One pass of the record's comm; what was queued on the link goes out first.
static void ltmPump(LinkToMultiplexer *record)
{
	if (record->link && !record->linkDisconnected)
		linkFlush(record->link);
	commMonitor(record->comm);
}

static void ltmSetError(LinkToMultiplexer *record, const char *text)
{
	// Without an errorText from the caller, a failed connect shows only as the null result.
	if (record->errorText)
		estrCopy2(record->errorText, text);
}

static Packet *ltmControlPacket(NetLink *link, int type)
{
	Packet *pak = pktCreate(link, SHAREDCMD_MULTIPLEX);
	// The reader takes these in the same order: the control bit, then 4 bits of type, so a type
	// above 15 would not fit.
	pktPutBits(pak, 1, 1);
	pktPutBits(pak, 4, (uint32_t)type);
	return pak;
}

static void LTM_HandleMessage(Packet *pak, int cmd, NetLink *link, void *userData)
{
	if (cmd != SHAREDCMD_MULTIPLEX)
		return;
	PERFINFO_AUTO_START("LTM_HandleMessage");
	LinkToMultiplexer *pManager = (LinkToMultiplexer *)userData;
	// The link carries no user data until ConnectToMultiplexer sets it after the connect wait, and
	// ltmFree takes it away again, so a null here means a message outside that span.
	if (!pManager) {
		assert(pManager);
		PERFINFO_AUTO_STOP();
		return;
	}
	if (pktGetBits(pak, 1)) {
		int type = (int)pktGetBits(pak, 4);
		switch (type) {
		case MULTIPLEX_INDEX_ASSIGNED:
			// The two fields change together: myIndex lets data messages through, and
			// waitingForIndex ends the loop in ConnectToMultiplexer.
			pManager->myIndex = (int32_t)pktGetBits(pak, 32);
			pManager->waitingForIndex = 0;
			break;
		case MULTIPLEX_REGISTER_FAILED: {
			char *text = NULL;
			estrPrintf(&text, "Multiplex register failed: %s", pktGetStringTemp(pak));
			ltmSetError(pManager, text);
			estrDestroy(&text);
			// waitingForIndex stays set, so the waiting loop ends through this flag and the
			// connect fails with the text just written.
			pManager->registerFailed = 1;
			break;
		}
		case MULTIPLEX_CLIENT_GONE: {
			int index = (int)pktGetBits(pak, 32);
			if (pManager->myIndex == -1) {
				// Peer input: reported and dropped, never asserted.
				Errorf(1, __FILE__, __LINE__, "Multiplex messages received out of order");
			} else if (pManager->clientGoneHandler) {
				pManager->clientGoneHandler(index, pManager);
			}
			break;
		}
		case MULTIPLEX_PING_ANSWER: {
			// The answer brings back the time PingMultiplexer wrote, so both values come from this
			// program's clock: sent at 5000 and read at 5040 prints 40.
			int64_t sent = (int64_t)pktGetBits64(pak, 64);
			printf_timed("Ping from multiplexer received in %I64d milliseconds\n", timeMsecsSince2000() - sent);
			break;
		}
		default: // 4, 5, 6 and the rest: not for a client
			break;
		}
		PERFINFO_AUTO_STOP();
		return;
	}
	// The whole header is read before any check, which leaves pak at the start of the inner
	// message for whichever handler takes it.
	int sourceIndex = (int)pktGetBits(pak, 32);
	int destIndex = (int)pktGetBits(pak, 32);
	int innerCmd = (int)pktGetBitsPacked(pak);
	if (pManager->myIndex == -1) {
		Errorf(1, __FILE__, __LINE__, "Multiplex messages received out of order");
	} else if (destIndex != pManager->myIndex) {
		Errorf(1, __FILE__, __LINE__, "Multiplex message for index %d received by index %d", destIndex,
			pManager->myIndex);
	} else if (pManager->awaitedCmd && innerCmd == pManager->awaitedCmd) {
		// The awaited reply is matched before messageHandler is considered, so only one of the two
		// handlers sees it. It counts as received even when awaitedHandler is null. This handler
		// is given the caller's userData, while messageHandler is given the record.
		if (pManager->awaitedHandler)
			pManager->awaitedHandler(pak, innerCmd, link, pManager->userData);
		pManager->replyReceived = 1;
	} else if (pManager->messageHandler) {
		pManager->messageHandler(pak, innerCmd, sourceIndex, pManager);
	}
	PERFINFO_AUTO_STOP();
}

static void LTM_LinkDisconnected(NetLink *link, void *userData)
{
	LinkToMultiplexer *record = (LinkToMultiplexer *)userData;
	// Only the flag is set here; the record stays allocated until ltmFree, since the pump that led
	// to this callback still reads it.
	if (record && record->link == link)
		record->linkDisconnected = 1;
}

static void ltmFree(LinkToMultiplexer *record)
{
	if (record->link) {
		// Detached first, so a disconnect callback raised by the removal finds null and does not
		// write to a record about to be freed.
		linkSetUserDataUnowned(record->link, NULL);
		linkRemove_wReason(&record->link, "DestroyLinkToMultiplexer");
	}
	hkFree(record);
}

LinkToMultiplexer *ConnectToMultiplexer(const char *host, int port, int linkFlags,
	MultiplexMessageHandler messageHandler, const char *receiveStatsName, MultiplexClientGoneHandler clientGoneHandler,
	MultiplexConnectionLostHandler connectionLostHandler, const int *wantedIds, int iCommIndex, void *userData,
	const char *name, char **errorText)
{
	(void)receiveStatsName;
	// clang-format off
	if (!HK_CHECK(iCommIndex >= 0 && iCommIndex < MULTIPLEX_CONST_ID_MAX, "iCommIndex >= 0 && iCommIndex < MULTIPLEX_CONST_ID_MAX", NULL))
		return NULL;
	// clang-format on
	LinkToMultiplexer *record = (LinkToMultiplexer *)hkCalloc(1, sizeof(*record));
	record->comm = ltmComm(iCommIndex);
	// The zero left by hkCalloc would pass for an assigned index in the receive callback, so -1
	// has to be in place before the link exists.
	record->myIndex = -1;
	record->messageHandler = messageHandler;
	record->clientGoneHandler = clientGoneHandler;
	record->connectionLostHandler = connectionLostHandler;
	record->userData = userData;
	record->errorText = errorText;

	char error[256] = "";
	record->link = commConnectEx(record->comm, LINKTYPE_DEFAULT, linkFlags, host, port, LTM_HandleMessage, NULL,
		LTM_LinkDisconnected, 0, error, sizeof(error), __FILE__, __LINE__);
	if (!record->link) {
		// On each failure path the text is written before ltmFree, because ltmSetError reads
		// errorText from the record.
		ltmSetError(record, "commConnect failed while attempting to connect to multiplexer");
		ltmFree(record);
		return NULL;
	}
	if (!linkConnectWait(&record->link, MULTIPLEX_CONNECT_SECONDS)) {
		ltmSetError(record, "linkConnectWait failed while attempting to connect to multiplexer");
		ltmFree(record);
		return NULL;
	}
	if (name)
		linkSetDebugName(record->link, name);
	linkSetUserDataUnowned(record->link, record);

	Packet *pak = ltmControlPacket(record->link, MULTIPLEX_REGISTER);
	pktPutBitsPacked(pak, (uint32_t)GetAppGlobalType());
	pktPutBitsPacked(pak, (uint32_t)GetAppGlobalID());
	pktPutString(pak, name ? name : "");
	// Each id goes out one higher, which keeps 0 free to end the list: ids 0 and 4 are sent as 1,
	// 5, 0. A null list sends just the 0.
	for (const int *id = wantedIds; id && *id != -1; id++)
		pktPutBitsPacked(pak, (uint32_t)(*id + 1));
	pktPutBitsPacked(pak, 0);
	pktSend(&pak);
	record->waitingForIndex = 1;

	// Until the index, a refusal or the link's end arrives; stray messages
	// before the index are dropped by the receive callback.
	TimerHandle timer = timerAlloc();
	while (record->waitingForIndex && !record->registerFailed && !record->linkDisconnected &&
		timerElapsed(timer) < MULTIPLEX_INDEX_SECONDS)
		ltmPump(record);
	timerFree(timer);
	// Only an assigned index clears waitingForIndex, so this one test covers a refusal, a lost
	// link and the time-out. A refusal has already left its own reason; the other two share the
	// text below.
	if (record->waitingForIndex) {
		if (!record->registerFailed)
			ltmSetError(record, "Timeout failed while waiting for after sending handshaking to multiplexer");
		ltmFree(record);
		return NULL;
	}
	return record;
}

Packet *CreateMultiplexedPacket(LinkToMultiplexer *record, int destIndex, int innerCmd, PacketTracker *tracker)
{
	if (!record || !record->link || record->linkDisconnected)
		return NULL;
	Packet *pak = pktCreate_dbg(record->link, SHAREDCMD_MULTIPLEX, tracker, __FILE__, __LINE__);
	pktPutBits(pak, 1, 0);
	// The sender's own index travels with the message and reaches the receiver's message handler
	// as sourceIndex, which gives it the address for an answer.
	pktPutBits(pak, 32, (uint32_t)record->myIndex);
	pktPutBits(pak, 32, (uint32_t)destIndex);
	pktPutBitsPacked(pak, (uint32_t)innerCmd);
	return pak;
}

void PingMultiplexer(LinkToMultiplexer *record)
{
	if (!record || !record->link || record->linkDisconnected)
		return;
	Packet *pak = ltmControlPacket(record->link, MULTIPLEX_PING);
	pktPutBits64(pak, 64, (uint64_t)timeMsecsSince2000());
	pktSend(&pak);
}

void UpdateLinkToMultiplexer(LinkToMultiplexer *record)
{
	if (!record)
		return;
	PERFINFO_AUTO_START("UpdateLinkToMultiplexer");
	if (record->link && !record->linkDisconnected && !linkDisconnected(record->link)) {
		ltmPump(record);
	} else if (!record->connectionLostReported) {
		// Set before the call, so a handler that updates the same record again gets no second
		// report. The record is not read after the handler returns.
		record->connectionLostReported = 1;
		if (record->connectionLostHandler)
			record->connectionLostHandler(record);
	}
	PERFINFO_AUTO_STOP();
}

int WaitForMultiplexedReply(LinkToMultiplexer *record, int innerCmd, MultiplexReplyHandler handler,
	float timeoutSeconds)
{
	if (!record)
		return 0;
	// A record holds one awaited command at a time, so a second wait started from a handler would
	// replace this one. Command 0 stands for none and cannot be awaited. Other messages that
	// arrive meanwhile still go to messageHandler.
	record->awaitedCmd = innerCmd;
	record->awaitedHandler = handler;
	record->replyReceived = 0;
	TimerHandle timer = timerAlloc();
	while (!record->replyReceived && timerElapsed(timer) < timeoutSeconds && record->link &&
		!record->linkDisconnected && !linkDisconnected(record->link))
		ltmPump(record);
	timerFree(timer);
	record->awaitedCmd = 0;
	record->awaitedHandler = NULL;
	// The record is read in the loop and again here, so no handler run by the pump may destroy it.
	return record->replyReceived;
}

void DestroyLinkToMultiplexer(LinkToMultiplexer *record)
{
	if (record)
		ltmFree(record);
}
