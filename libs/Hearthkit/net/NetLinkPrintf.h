// Printf over a link: while a printf link is connected, every line the
// library prints (vprintf_timed) is also sent, with the console's colours, to
// a listening program, which may show the lines of several senders.
//
// Messages on the link: 1 = string text, 4 bits foreground colour, 4 bits
// background colour; 2 = packed sender id, string sender name.
//
// Only one thread's output is forwarded: the first thread that printed once
// the link existed. Lines printed by the link code itself are not sent.
#pragma once

#include <stdarg.h>

typedef struct NetLink NetLink;

// The user data of a receiving link: the sender's announced name and id
// ("Unknown" and -1 until message 2 arrives).
typedef struct NetLinkPrintfSender {
	char name[32];
	int id;
} NetLinkPrintfSender;

// One received line with the sender's colours.
typedef void (*NetLinkPrintfReceiveCB)(NetLinkPrintfSender *sender, int id, const char *text, int foreground,
	int background);

#ifdef __cplusplus
extern "C" {
#endif

// The printf link, null while none exists.
NetLink *NetLinkPrintf_GetLink(void);
// Sends one printed line on the link (cut to 4095 characters) and pumps
// the printf comm once; the formatted length, or 0 when nothing was sent
// (no live link, another thread, or a print made while sending).
int NetLinkPrintf_Forward(NetLink *link, const char *format, va_list args);
// The receiving side: listens on port (once; a second call asserts
// "Can't call RegisterToReceiveNetLinkPrintfs twice.").
void RegisterToReceiveNetLinkPrintfs(int port, NetLinkPrintfReceiveCB callback);
// Pumps the printf comm once; a receiving program calls it every frame.
void NetLinkPrintf_Tick(void);

#ifdef __cplusplus
}
#endif

// Connects this program's prints to a listener at host:port (waiting up to
// 4 seconds) and announces id and name; an earlier printf link is closed
// first. A console command (C++ linkage).
void AttemptToConnectNetLinkForPrintf(const char *pServerName, int iPortNum, int iId, const char *pName);
