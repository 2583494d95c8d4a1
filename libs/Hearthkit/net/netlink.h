// NetLink: one connection of a comm, its type and flags, the process-wide
// tables by ID and by global name, its close reason and its accessors.
//
// The comm side (send threads, the comm's lists of links to free, waits that
// pump a comm and the connect state machine over commConnectEx) arrives with
// the comm; until then a queued link is released by linkRemove_wReason.
#pragma once

#include "latelink.h"
#include "netprivate.h"
#include "parserlinktables.h"

#ifdef __cplusplus
extern "C" {
#endif

// Seconds after which a link that lost its global name to a newer link is
// reported if it still exists (10; settable for tests).
extern float gLinkGlobalNameClashSeconds;

// ---- Creation and release ---------------------------------------------------------
// A zeroed, counted link on sock and listen with ID and debug name
// ("%s(%d)" of the file-name part of file and line), entered in the ID table.
NetLink *linkCreate(uintptr_t sock, NetListen *listen, int type, const char *file, int line);
// The ID of every fake link.
#define LINK_FAKE_ID 0xBEACBEAC

// Not counted, no socket (-1), no listen, no send thread; Disconnected set,
// flags LINK_FAKE_LINK, ID LINK_FAKE_ID. Used to replay recorded packets.
NetLink *linkCreateFake(void);
// Stores the type and the send ceiling of its size code (times 8 with
// RESIZE_AND_WARN); asserts a valid type.
void linkSetType(NetLink *link, int type);
void linkPushType(NetLink *link);
void linkPopType(NetLink *link);
// Nominal send buffer of a type's size code; 0 for a code outside the table.
int linkTypeNominalSendBuf(int type);
// Queues the link for removal: records reason when none is recorded yet
// (null: "linkQueueRemove"), closes the socket, clears connected.
void linkQueueRemove(NetLink *link, const char *reason);
// Clears *plink; frees a Disconnected shell now, else marks the user's
// pointer cleared and queues the link for removal.
void linkRemove_wReason(NetLink **plink, const char *reason);
// Releases the link (once): out of both tables, owned records freed. A
// client link its user still holds stays as a Disconnected shell.
void linkFree(NetLink *link);
// The packet layer sits above the link record: the receive path installs
// the release of a link's receive packet here (linkFree calls it).
void linkSetReceivePacketRelease(void (*release)(NetLink *link));
// The comm installs this: linkQueueRemove hands it each link of a listen
// with a comm (wasConnected: the link was connected until this call); the
// comm then frees the link once its queues drain.
void linkSetQueueRemoveHook(void (*hook)(NetLink *link, int wasConnected));
// Services kept on a link (file sending, guaranteed delivery, receive
// statistics) sit above the link record and install their calls here:
// disconnected runs once when a connected link is queued for removal (its
// close reason recorded), release when the record is freed. At most 8; a
// repeated pair is kept once.
void linkAddServiceHooks(void (*disconnected)(NetLink *link), void (*release)(NetLink *link));
// Releases the user data of a link with LINK_REPURPOSED_XMLRPC (once; the
// HTTP layer overrides it, the default asserts that the program was built
// without it). The comm runs it when such a link is queued for removal,
// in place of the listen's disconnect callback; linkFree runs it for a link
// that was never queued.
LATELINK void netlink_cleanupXMLRPCUserData(void *userData);
void linkCleanupXmlRpcUserData(NetLink *link);
// Records the reason and closes the socket without queuing the link.
void linkCloseSocket(NetLink *link, const char *reason);
// After a receive of bytes: doubles the socket's receive buffer (up to
// max_recvbuf) when the receive filled more than half of it.
void linkGrowRecvBuf(NetLink *link, int bytes);

// ---- Tables -------------------------------------------------------------------------
NetLink *linkFindById(int id);
void linkSetGlobalName(NetLink *link, const char *name);
NetLink *linkFindByGlobalName(const char *name);
NetLink *linkFindConnectedByGlobalName(const char *name);
int linkCount(void);

// ---- Close reasons ------------------------------------------------------------------
// The first recorded close reason, or null while none is recorded.
const char *linkGetDisconnectReason(const NetLink *link);
// "%s(%u:%s)": the reason (or "unknown"), wsaRecvError and its text, into
// the estring *estr (replacing it); returns *estr.
char *linkGetDisconnectReasonString(const NetLink *link, char **estr);

// ---- Accessors (0/NULL for a NULL link) ---------------------------------------------
int linkConnected(const NetLink *link);
int linkDisconnected(const NetLink *link);
int linkGetID(const NetLink *link);
int linkIsNotTrustworthy(const NetLink *link);
void linkSetNotTrustworthy(NetLink *link, int on); // setting it clears CRAZY_DEBUGGING
const char *linkGetGlobalName(const NetLink *link);
const char *linkDebugName(const NetLink *link);
void linkSetDebugName(NetLink *link, const char *name); // at most 127 characters
uint32_t linkGetIp(const NetLink *link);
uint32_t linkGetTrueIp(const NetLink *link);
int linkGetPort(const NetLink *link); // host order
char *linkGetIpStr(const NetLink *link, char *buf, int size);
char *linkGetIpPortStr(const NetLink *link, char *buf, int size);
int linkIsLocalHost(const NetLink *link);
int linkSameIp(const NetLink *a, const NetLink *b);
uintptr_t linkGetSocket(const NetLink *link);
int linkSocketValid(const NetLink *link);
void linkSetTimeout(NetLink *link, float seconds);
float linkGetTimeout(const NetLink *link);
void linkSetKeepAlive(NetLink *link, int seconds); // 0 = off; last keep-alive now
void linkSetDefaultKeepAlive(NetLink *link);       // 60 seconds
void linkNoResizeAlerts(NetLink *link);
void linkAutoPing(NetLink *link, int on);
void linkSetMaxRecvBuf(NetLink *link, int bytes);
void linkSetFlushLimit(NetLink *link, int bytes);
void linkSetPktsizeMax(NetLink *link, int bytes);
LinkStats *linkGetStats(NetLink *link);
int linkGetRecvError(const NetLink *link);
int linkIsFake(NetLink *link);
int linkIsRepurposedXmlRpc(const NetLink *link);
const char *linkGetError(const NetLink *link);
// Keeps a copy of the text (null clears it).
void linkSetError(NetLink *link, const char *text);
int linkErrorRequiresEncrypt(const NetLink *link);
void *linkGetUserData(const NetLink *link);
void linkSetUserDataUnowned(NetLink *link, void *data);
// The multiplexer layer's record of the link (not owned).
void *linkGetMultiplexerLink(NetLink *link);
void linkSetMultiplexerLink(NetLink *link, void *multiplexerLink);
// The access level granted to RPC calls on the link; -1 at creation.
void linkSetVeldaneRPCAccessLevel(NetLink *link, int level);
int linkGetVeldaneRPCAccessLevel(NetLink *link);

int linkIsServer(const NetLink *link); // its listen has a socket (not a client's own)
// "%d.%d.%d.%d:%d" of the true address and the listen's port.
char *linkGetListenIpPortStr(const NetLink *link, char *buf, int size);
int linkGetListenPort(const NetLink *link);
uint32_t linkGetListenBindIp(const NetLink *link);
void *linkGetListenUserData(const NetLink *link);
int linkGetLocalPort(const NetLink *link); // from getsockname; 0 on error
// Seconds since data last came: the comm's last receive pass minus the
// link's last receive; 0 when nothing came.
float linkGetIdleSeconds(const NetLink *link);
void linkSetDeliberateDataCorruptionFreq(NetLink *link, int freq);
void linkSetDeliberatePacketDisconnect(NetLink *link, int count);
int linkGetRawDataLeft(const NetLink *link);
int linkGetPingAckCount(const NetLink *link);
int linkGetOutbox(const NetLink *link);
int linkGetBytesWaitingToRecv(const NetLink *link);
int linkIsSendBufFull(const NetLink *link);
int linkWasSendBufFull(const NetLink *link);
void linkClearSendBufWasFull(NetLink *link);
// Replaces the listen's message callback: client links only, whose listen
// holds at most one connected link (asserted).
void linkSetMsgCallback(NetLink *link, LinkMsgCallback msg_cb);
// Calls fn (link, user data) for each connected link of the listen whose
// user pointer was not cleared, from the last to the first.
void linkIterate(NetListen *listen, LinkCallback fn);
// The same with (link, index, user data, data); stops when fn returns 0.
typedef int (*LinkIterateExCallback)(NetLink *link, int index, void *userData, void *data);
void linkIterateEx(NetListen *listen, LinkIterateExCallback fn, void *data);

// The field tables already described on this link (the safe struct send,
// which reaches them through parserlinktables.h); they live and die with the
// link. A null link has described nothing.
int linkHasSentTable(NetLink *link, struct ParseTable *table);
void linkAddSentTable(NetLink *link, struct ParseTable *table);
// 0 when the link has no record for the local table, 1 when the sender's
// table was identical, 2 with the sender's table list in *tableListOut.
int linkFindReceivedTable(NetLink *link, struct ParseTable *table, struct ParseTable ***tableListOut);
// Adds a record for the local table, keeping the list unless identical; a
// record that exists stays and the offered list is destroyed unless
// identical. Returns the record's index (-1 for a null link, the list then
// destroyed).
int linkAddReceivedTable(NetLink *link, struct ParseTable *table, int identical, struct ParseTable **tableList);
// The records a peer's descriptions may make a link keep: at most
// gLinkMaxReceivedTableRecords local tables (default 1024) and
// gLinkMaxReceivedTables received tables in all (default 8192). True when
// one more record for the local table with tableCount received tables fits,
// or the link has one for it already (a new record past the limits is
// refused: its list destroyed, -1).
extern int gLinkMaxReceivedTableRecords;
extern int gLinkMaxReceivedTables;
int linkCanKeepReceivedTable(NetLink *link, struct ParseTable *table, int tableCount);

#ifdef __cplusplus
}
#endif
