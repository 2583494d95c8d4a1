// TLS on the links of a listen that enabled it (listenEnableTls, netcomm.h):
// each accepted link runs one server session (tlssession.h), made the first
// time bytes are sent or received on it. The records ride directly on the
// link's byte stream: the raw receive path feeds every block of socket
// bytes to the session and delivers the plaintext, pktSendRaw encrypts the
// packets it is given and writes the records as packets marked
// tls_transport. When the session ends (the peer's close notification, or
// a failure) it is destroyed and the link closes; the link never starts a
// second session in the middle of its stream. linkFree destroys a session
// that is still there.
#pragma once

#include "netprivate.h"
#include "tlssession.h"

#ifdef __cplusplus
extern "C" {
#endif

// The link's session, started on first use; null when it could not start or
// has ended. A link that is not on a listen set up for TLS is an assertion.
TlsSession *linkGetTlsSession(NetLink *link);

// Feeds bytes that arrived on the link; the plaintext is appended to the
// link's receive packet. Returns 0 once the session has ended (or could not
// start): the link is then to be closed with linkTlsEndReason.
int linkTlsReceivedCiphertext(NetLink *link, const void *bytes, int count);
// Encrypts and writes (or, before the handshake completes, queues) count
// bytes. Returns 1, or 0 when the link has no session or the session failed
// on this send (the link's socket is then closed with the reason).
int linkTlsSendPlaintext(NetLink *link, const void *bytes, int count);
// The close reason of a link whose session has ended: "TLS session failed",
// "TLS session closed" (the peer's close notification) or "TLS session could
// not start"; null while it runs.
const char *linkTlsEndReason(const NetLink *link);

#ifdef __cplusplus
}
#endif
