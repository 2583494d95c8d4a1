// Capture and replay of a link's outgoing bytes, for debugging. A listen on
// the port netAllowCaptureRequestOnPort captures the first link that comes
// from port 6903 (the peer asked with NetRequestPeerCaptureOnPort): every
// byte the link writes (handshake text, then frames as negotiated) is kept,
// up to NetCaptureBufferSize - 1 bytes. Setting netStopCapture ends the
// capture at the link's next flush; netDumpCapture writes it to a file on a
// short-lived thread. A replay cuts a captured stream into packets again
// through the receive path of a fake link.
#pragma once

#include <stdint.h>

#include "netprivate.h"

#ifdef __cplusplus
extern "C" {
#endif

extern int gNetAllowCaptureRequestOnPort;
extern int gNetCaptureBufferSize;

// The comm calls this for every accepted link (peer address known): starts
// the capture when the link came from port 6903 to the requested port, once.
void netCaptureMaybeStart(NetLink *link);

// Console command: dumps the finished capture into the file, on a thread of
// its own that leaves the thread manager as it ends.
void netDumpCapture(const char *filename);
// Tests: dumps finished so far (each dump thread counts one when done, after
// leaving the thread manager).
long netCaptureDumpsDone(void);

typedef struct NetReplay {
	NetLink *link;
	int done;
	NetListen *listen;
	NetComm *comm;
} NetReplay;

// Prepares a replay of a capture that starts with its handshake text;
// returns the position where the framed stream begins (null, with an
// assertion, when the bytes hold no handshake end or the text does not
// parse).
const uint8_t *getConnectionInfo(NetReplay **out, const uint8_t *bytes, int length);
// Feeds bytes until one packet was received; the position behind the byte
// that completed it, or null when the bytes ran out first.
const uint8_t *replayFeed(NetReplay *replay, const uint8_t *bytes, int length);
void replayFree(NetReplay *replay);

#ifdef __cplusplus
}
#endif
