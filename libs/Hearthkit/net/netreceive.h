// The receive side of a link's wire framing: received bytes are decrypted
// with the receive RC4 state (ENCRYPT), inflated from the continuous
// receive stream (COMPRESS) and split into frames, each checked (length;
// with CRC the sequence id and the checksum) and handed to a handler. A
// framing error closes the link with its reason and a "NETCRC" log line.
//
// minimal: the comm's read completions, pings, lag and the message callback
// dispatch come with the comm; linkCodecReceive stands in for its read
// completion (handshake text first, then frames) over memory or a socket
// the caller reads.
#pragma once

#include <stdint.h>

#include "latelink.h"
#include "netprivate.h"

#ifdef __cplusplus
extern "C" {
#endif

// Gets each complete frame: the packet's read position lies behind the
// command and its size ends at the frame's end. Returns 0 to stop (the
// handler closed the link).
typedef int (*LinkFrameHandler)(NetLink *link, Packet *pak, int cmd, void *userData);

// Inflates the count bytes that follow the packet's size into the space
// behind size (which they are copied out of first). Returns the number of
// bytes produced there (size itself is left as it was), or -1 on a stream
// error.
int pktUncompress(Packet *pak, int count);
// The count new bytes behind the link's receive packet's size (read from
// the transport): decrypted, inflated, split and handed to handler frame by
// frame; a partial frame stays at the buffer's start. Returns 0 when the
// link was closed (its reason recorded: a framing or inflate error, or the
// handler's own), else 1.
int linkFramedRecv(NetLink *link, int count, LinkFrameHandler handler, void *userData);
// One read of the transport: count bytes for the link. Before the link is
// connected they go to the handshake (the client's answer or the server's
// first packet; a block longer than LINK_HANDSHAKE_MAX_SIZE closes the
// link); the bytes behind the block and everything later are framed.
// After the handshake the listen's connect callback runs (unless the
// user's pointer was cleared). On a TLS link the bytes go to its session and
// the plaintext is delivered; an ended session closes the link. Returns 0
// when the link is closed (queued for removal), else 1.
int linkCodecReceive(NetLink *link, const void *bytes, int count, LinkFrameHandler handler, void *userData);
// Room for bytes more behind the link's receive packet's size (the packet
// grows when needed), for a transport that reads in place; null when the
// packet cannot grow so far.
uint8_t *linkReceiveRoom(NetLink *link, int bytes);
// Whether linkCodecReceive would split the link's next bytes into frames
// (a connected link that is not raw, TLS or repurposed): such a link may
// be read in place.
int linkReceivesFramesInPlace(const NetLink *link);
// linkCodecReceive for such a link whose count new bytes were read in place
// behind its receive packet's size (linkReceiveRoom).
int linkCodecReceiveInPlace(NetLink *link, int count, LinkFrameHandler handler, void *userData);
// The link's receive packet, created on first use (verify mode from the
// link's flags).
Packet *linkReceivePacket(NetLink *link);

// XML-RPC on a listen with LINK_ALLOW_XMLRPC (the HTTP layer overrides
// these; the defaults assert that the program was built without it). An
// accepted link whose first header (more than 5 bytes) begins "POST " is
// handed to netreceive_repurposeLinkForXMLRPC; when that sets
// LINK_REPURPOSED_XMLRPC the link skips the handshake, takes its user data
// from netreceive_createXMLRPCUserData (the link does not own it:
// netlink_cleanupXMLRPCUserData releases it) and every message it receives,
// the request first, goes to netreceive_processXMLRPC instead of the
// listen's callbacks.
LATELINK void netreceive_repurposeLinkForXMLRPC(NetLink *link, Packet *pak);
LATELINK void *netreceive_createXMLRPCUserData(NetLink *link);
LATELINK void netreceive_processXMLRPC(NetLink *link, Packet *pak);

typedef uint8_t U8;
// A SOCKS proxy refused the link's request with code: the default reports
// "SOCKS request rejected from %s: %X" (the peer's address, the code) unless
// the code is 0x5A; a program may replace it.
LATELINK void netreceive_socksRecieveError(NetLink *link, U8 code);

#ifdef __cplusplus
}
#endif
