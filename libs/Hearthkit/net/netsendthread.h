// The send side of a link's wire framing: a packet becomes a frame (length
// word; with CRC the Adler-32 of the body and the next sequence id), is
// deflated into the link's continuous send stream with a sync flush
// (COMPRESS) and encrypted with its send RC4 state (ENCRYPT). Also raw
// sends (handshake text) and the socket write under them.
//
// minimal: the send threads, their queues, coalescing, flushes and the full
// send buffer policy come with the comm; pktSendThreadFrame is the step the
// send thread's queue command runs on each packet before it queues it.
#pragma once

#include <stdint.h>

#include "netprivate.h"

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
// be written.
int pktSendRaw(Packet **pak);
// Writes count bytes to the link's transport: its memory_out packet when it
// has one, else the socket, waiting while its send buffer is full. Returns
// count, or 0 on failure. When the comm has a send time-out and no byte
// could be written for that long, the line "netSafeSend(): ERROR: send
// timed out - ..." is printed, the socket is closed with "send timed out"
// and 0 returned; this holds for every link type, those that sleep on a
// full buffer included (a stalled peer must not hang the sender).
//
// minimal: the buffer growth, the other full-buffer policies and their
// alerts come later.
int netSafeSend(NetLink *link, uintptr_t sock, const void *bytes, int count);

// The send time-out in seconds of a link's comm (0: none); the comm
// installs the source (no source: none).
void netSetSendTimeoutSource(float (*source)(NetLink *link));

// Sends a packet on its link: framed and written on the calling thread
// (minimal: no send workers, queues or coalescing yet). Returns 1 when it
// went out, 0 when it was dropped (no link, nothing more may be sent, or
// the write failed, which stops further sends); *pak is null afterwards.
int pktSend(Packet **pak);
int pktSendNoFlush(Packet **pak);
int pktSendToLink(Packet **pak, NetLink *link);
// Sends are written at once; nothing waits for a flush.
void linkFlush(NetLink *link);
// PACKETCMD_PING with id 0.
void linkSendKeepAlive(NetLink *link);
void linkSendDisconnect(NetLink *link);

#ifdef __cplusplus
}
#endif
