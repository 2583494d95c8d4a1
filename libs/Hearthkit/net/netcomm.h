// NetComm: the context of a program's TCP links. It owns the listens
// (a client link has a private one), the queues of links waiting to be
// freed and the settings its links share; its owner pumps it with
// commMonitor, which accepts, reads and dispatches, advances client
// connects, enforces time-outs, sends keep-alives and frees closed links.
//
// minimal: the plain-socket path only (no completion port), no send
// workers (sends are written on the calling thread), no simulated lag, no
// frame ticks and no test disconnects yet.
#pragma once

#include <stdint.h>

#include "netprivate.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct NetComm {
	uint32_t owner_thread;
	void *completionPort;              // none on the plain-socket path
	NetListen **listens;               // EArray, with the private listen of each client link
	NetLink **removeLinks;             // EArray: queued by linkQueueRemove
	NetLink **flushedDisconnects;      // EArray: closing after a flush
	int timeout_msecs;                 // wait of one receive pass
	void **send_threads;               // EArray
	int send_thread_counter;
	uint32_t last_check_ms;            // last time-out and keep-alive pass
	const char *monitoring_file;       // who is inside a pass now
	int monitoring_line;
	uint32_t monitoring_thread;
	int inline_send_thread;            // created with no send threads
	int test_disconnect_flags;
	uint32_t test_disconnect_timer;
	float test_disconnect_period;
	int test_disconnect_chance;
	float send_timeout;                // seconds; 0 at creation
	int receive_budget;                // ms; 100 when 0
	uint32_t proxy_ip;
	uint16_t proxy_port;
	uint32_t last_recv_pass_ms;
	uint32_t frame_tick_ms;            // 0 = off
} NetComm;

// Client links are created but never connected; waits fail at once.
extern int gFailAllCommConnects;
// Default link flags, OR-ed into every listen and client link
// (PACKET_VERIFY | COMPRESS at start).
extern int gDefaultLinkFlags;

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

// ---- Closing after a flush ----------------------------------------------------------------
// Clears *plink; records the reason (null: "linkFlushAndClose") unless one
// is recorded, shuts the socket's sending side once what was sent is gone
// and disconnects the link gFlushedDisconnectMs later (or when the peer
// closes first). A Disconnected link is removed at once.
//
// minimal: sends are written at once, so there is nothing left to flush;
// the send thread's close command comes with the send workers.
void linkFlushAndClose(NetLink **plink, const char *reason);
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

// Receive-pass steps (also used by commDestroy).
void commProcessPackets(NetComm *comm, int timeout);
void bsdProcessPackets(NetComm *comm, int wait);
void commCheckBsdAccepts(NetComm *comm);
void processDisconnects(NetComm *comm);
void commWaitForDisconnects(NetComm *comm);
void commCheckTimeouts(NetComm *comm);
void commSendKeepAlivePackets(NetComm *comm);

// Link-layer commands handled by the receive path.
void linkRecvPing(Packet *pak, NetLink *link);
void linkRecvPingAck(Packet *pak, NetLink *link);
void linkRecvLag(Packet *pak, NetLink *link);

#ifdef __cplusplus
}
#endif
