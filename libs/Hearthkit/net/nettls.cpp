// TLS on links (see nettls.h).
#include "nettls.h"

#include <string.h>

#include "netlink.h"
#include "netsendthread.h"
#include "packet.h"
#include "superassert.h"

// Values of tls_end.
enum { TLS_END_NONE, TLS_END_CLOSED, TLS_END_FAILED, TLS_END_NOT_STARTED };

// Appends one block of decrypted bytes to the link's receive packet, creating that packet for the
// first block. When the free space is too small the buffer grows first, and the copy must come
// after that because growing can move the data.
static void tlsLinkPlaintext(TlsSession *session, void *user, const void *data, uint32_t length)
{
	(void)session;
	NetLink *link = (NetLink *)user;
	Packet *pak = link->recv_pak;
	if (!pak) {
		pak = pktCreateReceive(link);
		link->recv_pak = pak;
	}
	if (pak->max_size - pak->size < (int)length && !pktGrow(pak, (int)length))
		return;
	memcpy(pak->data + pak->size, data, length);
	pak->size += (int)length;
}

static void tlsLinkCiphertext(TlsSession *session, void *user, const void *data, uint32_t length)
{
	(void)session;
	NetLink *link = (NetLink *)user;
	Packet *pak = pktCreateRawSize(link, (int)length);
	pktPutBytesRaw(pak, data, (int)length);
	// The mark has to be set before the send: pktSendRaw encrypts what it is given, and these
	// bytes are already TLS records.
	pak->tls_transport = 1;
	pktSendRaw(&pak);
}

static void tlsLinkStarted(TlsSession *session, void *user)
{
	(void)session;
	(void)user;
}

static void tlsLinkEnded(TlsSession *session, void *user)
{
	NetLink *link = (NetLink *)user;
	// The flags are read before the session is destroyed. tls_end outlives the session and is what
	// stops linkGetTlsSession from starting a second one; clearing tls_session keeps later calls
	// off the freed object.
	link->tls_end = (tlsSessionGetFlags(session) & TlsSessionFlag_Failed) ? TLS_END_FAILED : TLS_END_CLOSED;
	tlsSessionDestroy(session);
	link->tls_session = NULL;
}

static void tlsLinkRelease(NetLink *link)
{
	if (link->tls_session) {
		tlsSessionDestroy((TlsSession *)link->tls_session);
		link->tls_session = NULL;
	}
}

static int installed(void)
{
	netSetTlsPlaintextSender(linkTlsSendPlaintext);
	linkAddServiceHooks(NULL, tlsLinkRelease);
	return 1;
}
// The initializer runs during static initialization, so the sender and the release hook are
// registered without an explicit call.
static const int sInstalled = installed();

TlsSession *linkGetTlsSession(NetLink *link)
{
	(void)sInstalled;
	if (!link)
		return NULL;
	if (link->tls_session)
		return (TlsSession *)link->tls_session;
	// clang-format off
	assertmsg(link->listen && (link->listen->required_flags & LINK_TLS) && (link->listen->pTlsCertificate), "Can't get TLS session for link unless it's on a listen and that listen is set up for TLS");
	// clang-format on
	if (!link->listen || !(link->listen->required_flags & LINK_TLS) || !link->listen->pTlsCertificate)
		return NULL;
	// An ended or failed session leaves tls_session null, so this test separates "not started yet"
	// from "finished".
	if (link->tls_end)
		return NULL;
	TlsSession *session = tlsSessionStartServer(link, (TlsCertificate *)link->listen->pTlsCertificate,
		tlsLinkPlaintext, tlsLinkCiphertext, tlsLinkStarted, tlsLinkEnded);
	if (!session)
		link->tls_end = TLS_END_NOT_STARTED;
	link->tls_session = session;
	return session;
}

int linkTlsReceivedCiphertext(NetLink *link, const void *bytes, int count)
{
	TlsSession *session = linkGetTlsSession(link);
	if (!session)
		return 0;
	if (count > 0)
		tlsSessionReceivedCiphertext(session, bytes, (uint32_t)count);
	// tls_end is read after the feed, since tlsLinkEnded may run inside it and destroy the
	// session; the local pointer must not be used from here on.
	return link->tls_end ? 0 : 1;
}

int linkTlsSendPlaintext(NetLink *link, const void *bytes, int count)
{
	TlsSession *session = linkGetTlsSession(link);
	if (!session)
		return 0;
	if (count > 0)
		tlsSessionSendPlaintext(session, bytes, (uint32_t)count);
	if (!link->tls_end)
		return 1;
	// The session failed on this send (the queue's limit before the
	// handshake, or the engine): nothing more can cross the link.
	linkCloseSocket(link, linkTlsEndReason(link));
	return 0;
}

const char *linkTlsEndReason(const NetLink *link)
{
	// A null link is treated like one with no end recorded and gives null.
	switch (link ? link->tls_end : TLS_END_NONE) {
	case TLS_END_CLOSED: return "TLS session closed";
	case TLS_END_FAILED: return "TLS session failed";
	case TLS_END_NOT_STARTED: return "TLS session could not start";
	default: return NULL;
	}
}
