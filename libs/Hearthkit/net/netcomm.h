// NetComm: the context of a program's TCP links. It owns the listens
// (a client link has a private one), the queues of links waiting to be
// freed and the settings its links share; its owner pumps it with
// commMonitor, which accepts, reads and dispatches, advances client
// connects, enforces time-outs, sends keep-alives and frees closed links.
//
// minimal: the plain-socket path only (no completion port) yet.
#pragma once

#include <stdint.h>

#include "latelink.h"
#include "netprivate.h"
#include "netsendthread.h"
#include "tlssession.h"

#ifdef __cplusplus
extern "C" {
#endif


// Client links are created but never connected; waits fail at once.
extern int gFailAllCommConnects;
// Default link flags, OR-ed into every listen and client link
// (PACKET_VERIFY | COMPRESS at start; a comm created in production mode
// removes PACKET_VERIFY).
extern int gDefaultLinkFlags;

// ---- Settings -------------------------------------------------------------------------------
// Commands: the wait of the default comm (kept until it is created);
// commDefaultVerify 1 adds, 0 removes PACKET_VERIFY in the default flags;
// netNoVerify the reverse; netNoCompress 1 adds, 0 removes NO_COMPRESS.
void commDefaultTimeout(int msecs);
void commDefaultVerify(int on);
void netNoVerify(int on);
void netNoCompress(int on);
// Plain sockets instead of the completion port for comms created later.
// Under Wine plain sockets are used unless NetSockBsd was given; NetXLSP
// sets the choice without overriding that.
void NetSockBsd(int on);
void NetXLSP(int on);
int commUsesBsdSockets(void);
// The next client link to this port binds local port 6903, once: a
// capture request to the server.
extern int gNetRequestPeerCaptureOnPort;
#define NET_CAPTURE_REQUEST_PORT 6903

// ---- Creation -----------------------------------------------------------------------------
// A comm whose passes wait timeout_msecs; thread count 0 runs the send
// worker inline on the owner's thread.
NetComm *commCreate(int timeout_msecs, int threads);
NetComm *commDefault(void);
// Waits until both link queues are empty and clears *pcomm.
void commDestroy(NetComm **pcomm);

// ---- Listens --------------------------------------------------------------------------------
NetListen *commListen(NetComm *comm, int type, int flags, int port, LinkMsgCallback msg_cb, LinkCallback connect_cb,
	LinkCallback disconnect_cb, int user_data_size, const char *file, int line);
NetListen *commListenIp(NetComm *comm, int type, int flags, int port, LinkMsgCallback msg_cb, LinkCallback connect_cb,
	LinkCallback disconnect_cb, int user_data_size, uint32_t bind_address, const char *file, int line);
// A bound, non-blocking, listening TCP socket in *sock; 0 on failure.
int sockListen(uintptr_t *sock, struct sockaddr_in *addr, uint32_t bind_address, int port, int flags);
NetListen *commListenInternalEx(NetComm *comm, int type, int flags, int port, LinkMsgCallback msg_cb,
	LinkCallback connect_cb, LinkCallback disconnect_cb, int user_data_size, uint32_t bind_address, uintptr_t sock,
	const char *file, int line);
int listenGetLinkCount(const NetListen *listen);
// Every link accepted on the listen (opened with LINK_RAW) is a TLS link
// with the certificate (nettls.h): the listen's flags get LINK_TLS. Asserts a
// raw listen, a certificate and no change of certificate. The certificate
// must outlive the listen's links.
void listenEnableTls(NetListen *listen, TlsCertificate *certificate);
// Run for a listen created with LINK_ALLOW_XMLRPC: the HTTP layer overrides
// it; the default asserts that the program was built without it.
LATELINK void netcomm_verifyXMLRPCIsLinkedIn(void);

// ---- Client links ---------------------------------------------------------------------------
NetLink *commConnectEx(NetComm *comm, int type, int flags, const char *host, int port, LinkMsgCallback msg_cb,
	LinkCallback connect_cb, LinkCallback disconnect_cb, int user_data_size, char *error, int error_size,
	const char *file, int line);
// ip in network order.
NetLink *commConnectIPEx(NetComm *comm, int type, int flags, uint32_t ip, int port, LinkMsgCallback msg_cb,
	LinkCallback connect_cb, LinkCallback disconnect_cb, int user_data_size, char *error, int error_size,
	const char *file, int line);
// commConnectEx, then linkConnectWait; the link or NULL.
NetLink *commConnect(NetComm *comm, int type, int flags, const char *host, int port, LinkMsgCallback msg_cb,
	LinkCallback connect_cb, LinkCallback disconnect_cb, int user_data_size, float seconds, const char *file,
	int line);
// Pumps the link's comm until it is connected or disconnected or the time
// (0 = none) has passed; 1 when connected. Fails at once for NULL or with
// FailAllCommConnects.
int linkConnectWaitNoRemove(NetLink **plink, float seconds);
// The same, removing (and clearing) the link when it did not connect.
int linkConnectWait(NetLink **plink, float seconds);

// Pumps the link's comm until the link has received bytes (1), is
// disconnected (0) or the time has passed (0; 0 seconds: at once, no pass).
// A msg_cb given replaces the listen's message callback for the wait
// (client links only, see linkSetMsgCallback).
int linkWaitForPacket(NetLink *link, LinkMsgCallback msg_cb, float seconds);
// On a link with LINK_COMPRESS: no_compress = !on, flushed when it changed.
void linkSetCompression(NetLink *link, int on);

// ---- Closing after a flush ----------------------------------------------------------------
// linkFlushAndClose is in netsendthread.h.
// The wait of a flushed link before its disconnect (5000 ms; settable).
extern int gFlushedDisconnectMs;
void processFlushedDisconnects(NetComm *comm);

// ---- Pumping --------------------------------------------------------------------------------
// One pass; wait -1 uses the comm's own timeout_msecs.
void commMonitorWithTimeout_dbg(NetComm *comm, int wait, const char *file, int line);
#define commMonitor(comm) commMonitorWithTimeout_dbg((comm), -1, __FILE__, __LINE__)
#define commMonitorWithTimeout(comm, wait) commMonitorWithTimeout_dbg((comm), (wait), __FILE__, __LINE__)
int commIsMonitoring(const NetComm *comm);
int commCountOpenSockets(NetComm *comm);
void commSetTimeout(NetComm *comm, int msecs);
void commSetSendTimeout(NetComm *comm, float seconds);
void commSetReceiveBudget(NetComm *comm, int msecs);
// Later client links go through this SOCKS4 proxy (a host that does not
// resolve, or port 0, turns the proxy off); links to 127.0.0.1 never do.
void commSetProxy(NetComm *comm, const char *host, int port);
int commUsesProxy(const NetComm *comm);
// On: commSendThreadsForceFrame once a second from the pass, the first at
// the next pass. Off: none.
void commSetFrameTicks(NetComm *comm, int on);
// Both switch the test disconnects on: disconnectAll every period, and
// with a chance of 1 in n on each pass.
void commSetTestDisconnectPeriod(NetComm *comm, float seconds);
void commSetTestDisconnectChance(NetComm *comm, int n);
// Closes the socket of every link ("disconnectAll"); the next pass queues
// them for removal.
void disconnectAll(NetComm *comm);
void commTestDisconnect(NetComm *comm);

// Receive-pass steps (also used by commDestroy).
void commProcessPackets(NetComm *comm, int timeout);
void bsdProcessPackets(NetComm *comm, int wait);
void commCheckBsdAccepts(NetComm *comm);
void processDisconnects(NetComm *comm);
void commWaitForDisconnects(NetComm *comm);
void commCheckTimeouts(NetComm *comm);
void commSendKeepAlivePackets(NetComm *comm);

// ---- Simulated lag, flushing and closing all links -----------------------------------------
// Command NetLag (ms) and variable NetLagVary: once NetLag was given, every
// pass sends packet 253 (lag, variation) to each connected link whose values
// differ, and sends the held-back packets whose time has come.
extern int gNetLag;
extern int gNetLagVary;
void NetLag(int msecs);
void commSendLaggedPackets(NetComm *comm);
void commFlushAllLinks(NetComm *comm);
void commFlushAllLinksOfAllComms(void);
// linkFlushAndClose ("Closing all Links") on every link its user holds.
void commCloseAllLinks(NetComm *comm);
// Closes every link of the comms of this thread and pumps them until no
// socket is open or the time has passed.
void commFlushAndCloseAllComms(float seconds);
int commIsClosingAllComms(void);

// Link-layer commands handled by the receive path.
void linkRecvPing(Packet *pak, NetLink *link);
void linkRecvPingAck(Packet *pak, NetLink *link);
void linkRecvLag(Packet *pak, NetLink *link);

#ifdef __cplusplus
}
#endif
