// The TLS engine behind the server-side security layer: OpenSSL with memory
// buffers on both sides. It never touches a socket: records come in through
// tlsOsslFeed and what it wants to send is taken with tlsOsslTakeOutput.
// Plain C types only: its source is compiled without the Windows branch of
// the OpenSSL headers.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TlsOsslServer TlsOsslServer;
typedef struct TlsOsslConn TlsOsslConn;

// An RSA private key, every number big-endian.
typedef struct TlsOsslRsaKey {
	const uint8_t *n, *e, *d, *p, *q, *dp, *dq, *qinv;
	int nLen, eLen, dLen, pLen, qLen, dpLen, dqLen, qinvLen;
} TlsOsslRsaKey;

// Protocol bits of tlsOsslServerCreate.
enum { TLS_OSSL_TLS12 = 1, TLS_OSSL_TLS13 = 2 };

// Results of the handshake, write and read calls.
enum {
	TLS_OSSL_OK = 0,
	TLS_OSSL_WANT_INPUT = 1,   // a whole record more is needed
	TLS_OSSL_CLOSED = 2,       // the peer's close notification
	TLS_OSSL_ERR_PROTOCOL = -1, // malformed or unexpected messages
	TLS_OSSL_ERR_VERSION = -2,  // no protocol version in common
	TLS_OSSL_ERR_CIPHER = -3,   // no cipher suite in common
	TLS_OSSL_ERR_DECRYPT = -4,  // a record failed its integrity check
	TLS_OSSL_ERR_INTERNAL = -5,
};

// A server context for one certificate (DER) and its key; protocols is a
// set of TLS_OSSL_TLS12/13. Null with a text in err on failure.
TlsOsslServer *tlsOsslServerCreate(const uint8_t *certDer, int certLen, const TlsOsslRsaKey *key, int protocols,
	char *err, int errSize);
void tlsOsslServerFree(TlsOsslServer *server);
// A client context that checks no certificate, for loopback checks of the
// server side (tests, benchmarks); cipherList null keeps the default.
TlsOsslServer *tlsOsslClientCreate(int protocols, const char *cipherList);

// A connection of the context: the accepting side of a server context, the
// connecting side of a client context.
TlsOsslConn *tlsOsslConnCreate(TlsOsslServer *server);
void tlsOsslConnFree(TlsOsslConn *conn);

// Queues received bytes (whole records are what the callers hand in).
void tlsOsslFeed(TlsOsslConn *conn, const void *bytes, int count);
// Advances the handshake over what was fed: TLS_OSSL_OK once complete.
int tlsOsslHandshake(TlsOsslConn *conn);
int tlsOsslHandshakeDone(const TlsOsslConn *conn);
// Bytes waiting to go to the peer, and taking them (returns the count taken).
int tlsOsslPendingOutput(const TlsOsslConn *conn);
int tlsOsslTakeOutput(TlsOsslConn *conn, void *dest, int max);
// Encrypts count bytes (at most the maximum message) as one record.
int tlsOsslWrite(TlsOsslConn *conn, const void *bytes, int count);
// Decrypts what was fed into dest; *got is the plaintext count.
int tlsOsslRead(TlsOsslConn *conn, void *dest, int max, int *got);
// Asks the peer for new traffic keys (TLS 1.3 key update; the message goes
// out with the next write). TLS_OSSL_ERR_PROTOCOL before TLS 1.3 is up.
int tlsOsslRequestKeyUpdate(TlsOsslConn *conn);
// Queues the close notification.
int tlsOsslShutdown(TlsOsslConn *conn);
// Record header and trailer sizes and the largest plaintext of a record
// for the negotiated cipher; 0 before the handshake has completed.
void tlsOsslStreamSizes(const TlsOsslConn *conn, int *header, int *trailer, int *maxMessage);
// "TLSv1.3" and the cipher suite's name (empty before the handshake).
const char *tlsOsslProtocolName(const TlsOsslConn *conn);
const char *tlsOsslCipherName(const TlsOsslConn *conn);

#ifdef __cplusplus
}
#endif
