// The completion-port path of a comm: the port, accepts kept posted per
// listen, overlapped receives into a link's read packet, and the finding of
// the packet a completion belongs to. The comm's pass dequeues the
// completions (commMonitor).
#pragma once

#include <stdint.h>

#include "netprivate.h"

#ifdef __cplusplus
extern "C" {
#endif

// Accept sockets kept posted per listen on the completion port (20).
// Command "LarvaColonySize".
extern int gLarvaColonySize;

// A completion port with concurrency 1; null on failure.
void *iocpCreatePort(void);
void iocpClosePort(void *port);
// Associates the socket with the port; returns the port the system gave
// back (the same port on success), null on failure.
void *iocpAssociate(void *port, uintptr_t sock);

// Associates the listening socket with the comm's port and posts
// LarvaColonySize accepts. Nothing without a port.
void listenIocpStart(NetListen *listen);
// One accept socket with its link (the listening bit set) and packet,
// posted with AcceptEx on the listen; 0 on failure.
int addListenAcceptSock(NetListen *listen);
// An accept completion: posts a replacement, clears the listening bit,
// takes the listening socket's context and frees the accept packet. The
// caller activates the link. 0 on failure.
int linkIocpAccept(NetLink *link, int bytes);
// Closes the accept sockets of a listen; their links go once their
// aborted accepts came back (listenIocpPending).
void listenIocpStop(NetListen *listen);
// Accepts of the listen still posted.
int listenIocpPending(const NetListen *listen);

// Posts a receive of length bytes at the end of the packet. 1 (nothing
// done) on the plain-socket path or for a fake link; -1 for a closed socket
// ("sock==INVALID_SOCKET") or a disconnect error ("disconnect error: %d");
// 0 when pending or complete, when a receive is already posted, or after
// another error.
int safeWSARecv(uintptr_t sock, int length, Packet *pak, const char *zone);
// The link's read packet, created on first use, with room for the link's
// receive buffer (at most 64 KB).
Packet *linkIocpReadPacket(NetLink *link);
// Whether an overlapped operation of the link is still posted (the link
// may not be freed then).
int linkIocpPending(const NetLink *link);
// Cancels the link's socket I/O while its receive is posted.
void linkCancelIo(NetLink *link);
// Frees the link's read packet (nothing posted any more).
void linkIocpRelease(NetLink *link);
// The packet whose overlapped record this is.
Packet *iocpPacketOf(void *overlapped);
// The error of the packet's finished operation (0 when the link's socket
// is -1).
int pktGetWSAErrorAfterIOCompletion(Packet *pak);

#ifdef __cplusplus
}
#endif
