// The send side of a link's wire framing: a packet becomes a frame (length
// word; with CRC the Adler-32 of the body and the next sequence id), is
// deflated into the link's continuous send stream with a sync flush
// (COMPRESS) and encrypted with its send RC4 state (ENCRYPT). Also raw
// sends (handshake text) and the socket write under them.
//
// Sends go through the send threads "pktSendThread" of the link's comm: a
// packet is queued to the link's thread with a command, framed there and
// held in the link's send queue until a flush writes the queue out,
// coalescing small packets into one write of up to 512 KB. Every write ends
// in netSafeSend, which grows the socket's send buffer and applies the link
// type's policy for a full one. A link without a comm (a memory transport)
// uses one process-wide send worker that runs on the caller's thread.
#pragma once

#include <stdint.h>

#include "latelink.h"
#include "netprivate.h"

struct WorkerThread;

#ifdef __cplusplus
extern "C" {
#endif

// Keep the compression debug buffers (off), their size (1 MB, clamped to
// 1024 to 10 MB), and re-check each frame before and after compression
// (off).
extern int netSaveCompressState;
extern int netSaveCompressBufferSize;
extern int netVerifyPacketContents;

// Frames, compresses and encrypts a sendable packet in place (its first 4
// bytes were reserved for the length word), in the order the peer undoes
// them: the packet's bytes are then exactly what goes to the socket. Sets
// its id from the process-wide queued-packet counter.
void pktSendThreadFrame(Packet *pak);
// Replaces the packet's bytes by their deflated form in the link's send
// stream (level 0 while the packet has no_compress); flush ends the output
// at a sync-flush point (the send path always flushes).
void pktCompress(Packet *pak, int flush);
// The optional re-check of an uncompressed frame: length word, and with CRC
// the checksum and the sequence id. Returns whether all hold.
int VerifyPacketContents(const uint8_t *frame, Packet *pak);
// Process-wide count of packets framed so far.
uint32_t pktQueuedPacketCount(void);

// Writes the packet's bytes on the calling thread (handshake text, raw
// protocols); frees it and clears *pak. Returns 1, or 0 when nothing could
// be written. On a TLS link the bytes go to the link's session instead,
// unless the packet is marked tls_transport (the session's own records).
int pktSendRaw(Packet **pak);
// The link layer's TLS module (nettls.h) puts its plaintext sender here;
// without one the packets of a TLS link are refused.
void netSetTlsPlaintextSender(int (*send)(NetLink *link, const void *bytes, int count));

// ---- Socket writes and full send buffers ----------------------------------------------
// Writes count bytes to the link's transport (its memory_out packet when it
// has one, else the socket) until all are gone; returns count, or 0 on
// failure. A would-block grows the socket's send buffer (doubling, up to
// max_sendbuf, with the resize alerts of RESIZE_AND_WARN types at 1/8, 1/4
// and 1/2 of it); once it is full at the maximum a DISCONNECT_ON_FULL type
// is closed ("DisconnectOnFull") and a SLEEP_ON_FULL type sleeps 1 ms per
// try ("LINK_SLEEP" once). A resize that does not report growth counts as
// full at the maximum, so the loop never spins. When the comm has a send
// time-out and no byte could be written for that long, the line
// "netSafeSend(): ERROR: send timed out - ..." is printed, the socket is
// closed with "send timed out" and 0 returned; this holds for sleeping
// link types too (a stalled peer must not hang the sender); a comm without
// a send time-out sleeps until the peer reads.
int netSafeSend(NetLink *link, uintptr_t sock, const void *bytes, int count);
// Sets SO_SNDBUF and reads back what the socket reports into curr_sendbuf.
void resizeSendBuffer(uintptr_t sock, int size, NetLink *link);
// The disconnect of a link whose send buffer is full at its maximum.
void DisconnectOnFull(NetLink *link, int count);
void linkSetSendBufFullCallback(NetLink *link, void (*callback)(NetLink *link));
void linkSetResizeCallback(NetLink *link, void (*callback)(NetLink *link, int new_size));
// Sees every alert of the send path (critical, key, text) besides the error
// layer; tests install one (null removes it).
void netSetSendAlertObserver(void (*observer)(int critical, const char *key, const char *text));

// The send time-out in seconds of a link's comm (0: none); the comm
// installs the source (no source: none).
void netSetSendTimeoutSource(float (*source)(NetLink *link));

// ---- Send threads ---------------------------------------------------------------------

// One send worker of a comm; links share it and its coalescing buffer.
typedef struct PktSendThread {
	struct WorkerThread *wt;
	uint8_t *send_buffer;
	int send_buffer_used;
	int send_buffer_size;
} PktSendThread;

// Send-thread commands.
#define PKTSEND_CMD_QUEUE 3        // packet
#define PKTSEND_CMD_QUEUE_FLUSH 4  // packet, then a flush of its link
#define PKTSEND_CMD_FLUSH 5        // link
#define PKTSEND_CMD_CLOSE 6        // link
#define PKTSEND_CMD_FRAME 7        // none
// The largest coalesced write.
#define PKTSEND_BUFFER_MAX (512 * 1024)

// When set, queued packets are coalesced only into a buffer that already
// holds data (0).
extern int netNoSendBuffer;
// "Set commCmdQueueSize to 0 to force the production mode value, otherwise
// use >1 to set it.\n" (1: 4096 entries).
extern int commCmdQueueSize;
// The command-queue size in production mode (4096).
LATELINK int comm_commandqueue_size(void);
// The command-queue size commCreateSendThreads uses (a power of two).
int commSendThreadQueueSize(void);

// count workers named "pktSendThread" for the comm (one that runs inline on
// the caller when the comm asked for no send threads).
void commCreateSendThreads(NetComm *comm, int count);
void commDestroySendThreads(NetComm *comm);
// Queues command 7 to every send thread of the comm.
void commSendThreadsForceFrame(NetComm *comm);
// Gives the link one of its comm's send threads, in turn.
void linkAttachSendThread(NetLink *link, NetComm *comm);
// Waits until every command queued to the send threads of the comm ran.
void commFlushSendThreads(NetComm *comm);

// Sends a packet on its link with the flush rules (FORCE_FLUSH, the flush
// limit, 512 KB queued); pktSendNoFlush flushes only at 512 KB. Returns 1
// when the packet was queued (or held back for simulated lag), 0 when it
// was dropped (no link, not connected, disconnected); *pak is null
// afterwards either way.
int pktSend(Packet **pak);
int pktSendNoFlush(Packet **pak);
int pktSendToLink(Packet **pak, NetLink *link);
// Hands the packet to the link's send thread (command 4 when flushing, else
// 3). Returns 0 (packet freed) for a link that is not connected.
int pktSendInternal(Packet **pak, int flush);
// Asks the send thread to write the link's queue out (command 5), when
// anything was queued since the last flush.
void linkFlush(NetLink *link);
// A flush command whatever was queued (a link being removed: the thread
// drops what its queue holds, so the outbox drains).
void linkDrainSendQueue(NetLink *link);
// Closing after a flush (command 6): clears *plink, records the reason
// (null: "linkFlushAndClose") unless one is recorded, sends the held-back
// packets, writes the queue, shuts the socket's sending side; the comm
// disconnects the link gFlushedDisconnectMs later (or when the peer closes
// first). A Disconnected link is removed at once.
void linkFlushAndClose(NetLink **plink, const char *reason);
// PACKETCMD_PING with id 0.
void linkSendKeepAlive(NetLink *link);
void linkSendDisconnect(NetLink *link);
// A PACKETCMD_PING packet with a new ping-history entry.
Packet *pktCreatePing(NetLink *link);

// ---- Simulated lag ---------------------------------------------------------------------
// Sends the held-back packets that waited half of (lag + a random number
// below lag_vary) ms, in order; all of them when forced (which also takes
// the link off its listen's lag list).
void linkSendLaggedPackets(NetLink *link, int force);
// Held-back packets of the link.
int linkLaggedPacketCount(const NetLink *link);
// Frees the held-back packets (the link is being freed).
void linkFreeLaggedPackets(NetLink *link);

// ---- Capture of a link's written bytes -------------------------------------------------
// Set netStopCapture: the next flush of a capturing link ends its capture,
// which becomes the process's finished capture (one at most; a newer one
// frees the older).
extern volatile long gNetStopCapture;
// Takes the finished capture (an EString; null when none), leaving none.
char *netCaptureTakeFinished(void);
// Makes capture the finished capture, freeing the one it replaces.
void netCapturePutFinished(char *capture);

#ifdef __cplusplus
}
#endif
