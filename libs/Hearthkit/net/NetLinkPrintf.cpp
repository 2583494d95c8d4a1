// Printf over a link (see NetLinkPrintf.h).
#include "NetLinkPrintf.h"

#include <string.h>

#include "autorun.h"
#include "netcomm.h"
#include "netlink.h"
#include "netprivate.h"
#include "netsendthread.h"
#include "packet.h"
#include "printsink.h"
#include "quickprintf.h"
#include "superassert.h"
#include "threadutil.h"
#include "winutil.h"

// Mirrors printed lines to another program over a link, and receives such lines from others. The
// sending side connects with AttemptToConnectNetLinkForPrintf, which installs forwardPrint as the
// print hook; the receiving side listens through RegisterToReceiveNetLinkPrintfs and is driven by
// NetLinkPrintf_Tick. Both use the one s_comm, and s_reentry keeps prints made during link work
// from being sent.
enum { PRINTF_MSG_TEXT = 1, PRINTF_MSG_HELLO = 2 };

static NetComm *s_comm;
static NetLink *s_link;
static int s_reentry;
static uint32_t s_thread;
static NetLinkPrintfReceiveCB gpReceivePrintfCB;

static NetComm *printfComm(int timeout)
{
	// The comm is made once, so the timeout of the first caller holds: 1 when connecting came
	// first, 0 when listening did.
	if (!s_comm)
		s_comm = commCreate(timeout, 0);
	return s_comm;
}

NetLink *NetLinkPrintf_GetLink(void) { return s_link; }

int NetLinkPrintf_Forward(NetLink *link, const char *format, va_list args)
{
	uint32_t self = (uint32_t)GetCurrentThreadId();
	// The first thread to get here is kept for good. The statics have no lock, so prints from
	// other threads are turned away.
	if (!s_thread)
		s_thread = self;
	if (s_thread != self || s_reentry > 0)
		return 0;
	s_reentry++;
	int length = 0;
	if (link && !linkDisconnected(link)) {
		char text[4096];
		length = quick_vsnprintf(text, sizeof(text), (unsigned)-1, format ? format : "", args);
		if (length < 0)
			length = 0;
		// The formatter may report more than fits: with 5000 reported, the length returned is
		// 4095, the most that text can hold beside its terminator.
		if (length > (int)sizeof(text) - 1)
			length = (int)sizeof(text) - 1;
		Packet *pak = pktCreate(link, PRINTF_MSG_TEXT);
		pktPutString(pak, text);
		pktPutBits(pak, 4, (uint32_t)consoleGetForegroundColor() & 0xF);
		pktPutBits(pak, 4, (uint32_t)consoleGetBackgroundColor() & 0xF);
		pktSend(&pak);
		commMonitor(s_comm);
	}
	s_reentry--;
	return length;
}

static int forwardPrint(const char *format, va_list args)
{
	NetLink *link = s_link;
	return link ? NetLinkPrintf_Forward(link, format, args) : 0;
}

// Console command.
AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_FLAGS(0x14);
void AttemptToConnectNetLinkForPrintf(const char *pServerName, int iPortNum, int iId, const char *pName)
{
	// Held over the whole connect, so lines printed by the link code meanwhile are not forwarded.
	s_reentry++;
	NetComm *comm = printfComm(1);
	if (s_link)
		linkRemove_wReason(&s_link, "AttemptToConnectNetLinkForPrintf");
	NetLink *link = commConnect(comm, LINKTYPE_DEFAULT, LINK_FORCE_FLUSH, pServerName, iPortNum, NULL, NULL, NULL, 0,
		4.0f, __FILE__, __LINE__);
	if (link) {
		Packet *pak = pktCreate(link, PRINTF_MSG_HELLO);
		pktPutBitsPacked(pak, (uint32_t)iId);
		pktPutString(pak, pName ? pName : "");
		pktSend(&pak);
		commMonitor(comm);
		// Set only after the greeting was sent, so the id and name go ahead of the first text
		// line.
		s_link = link;
		printfSetLinkForwarder(forwardPrint);
	}
	s_reentry--;
}

static void receiveMessage(Packet *pak, int cmd, NetLink *link, void *userData)
{
	(void)link;
	NetLinkPrintfSender *sender = (NetLinkPrintfSender *)userData;
	if (cmd == PRINTF_MSG_TEXT) {
		// Must be read in the order NetLinkPrintf_Forward writes: text, foreground, background.
		const char *text = pktGetStringTemp(pak);
		int fg = (int)pktGetBits(pak, 4);
		int bg = (int)pktGetBits(pak, 4);
		if (gpReceivePrintfCB)
			gpReceivePrintfCB(sender, sender ? sender->id : -1, text ? text : "", fg, bg);
	} else if (cmd == PRINTF_MSG_HELLO && sender) {
		sender->id = (int)pktGetBitsPacked(pak);
		const char *name = pktGetStringTemp(pak);
		strncpy(sender->name, name ? name : "", sizeof(sender->name) - 1);
		// strncpy leaves no terminator when the name fills the space, so names are cut to 31
		// characters here.
		sender->name[sizeof(sender->name) - 1] = 0;
	}
}

static void senderConnected(NetLink *link, void *userData)
{
	(void)link;
	NetLinkPrintfSender *sender = (NetLinkPrintfSender *)userData;
	if (!sender)
		return;
	strcpy(sender->name, "Unknown");
	sender->id = -1;
}

void RegisterToReceiveNetLinkPrintfs(int port, NetLinkPrintfReceiveCB callback)
{
	// clang-format off
	HK_CHECK(!gpReceivePrintfCB, "gpReceivePrintfCB == ((void *)0)", "Can't call RegisterToReceiveNetLinkPrintfs twice.");
	// clang-format on
	if (gpReceivePrintfCB)
		return;
	gpReceivePrintfCB = callback;
	// The size passed here gives each accepted link its own NetLinkPrintfSender, which
	// senderConnected fills before the greeting arrives.
	commListen(printfComm(0), LINKTYPE_DEFAULT, 0, port, receiveMessage, senderConnected, NULL,
		(int)sizeof(NetLinkPrintfSender), __FILE__, __LINE__);
}

void NetLinkPrintf_Tick(void)
{
	if (s_comm)
		commMonitor(s_comm);
}
