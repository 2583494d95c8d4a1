// Server-side TLS sessions for raw links: a certificate from the "MY"
// store, and per connection a session that negotiates, decrypts what the
// peer sent and encrypts what the program sends, through the system
// security interface (Schannel; on Wine the engine of tlsengine.h). It does
// no socket work: the caller feeds received bytes in and gets plaintext and
// ciphertext back through callbacks, on its own thread, inside the call that
// caused them. The ended callback runs as the last step of a receive or
// send call, so it may destroy the session.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TlsCertificateInternal TlsCertificateInternal;
typedef struct TlsSessionInternal TlsSessionInternal;

typedef struct TlsCertificate {
	TlsCertificateInternal *pInternal;
} TlsCertificate;

typedef struct TlsSession {
	TlsSessionInternal *pInternal;
} TlsSession;

enum {
	TlsSessionFlag_Ended = 0x1,
	TlsSessionFlag_Failed = 0x2,
	TlsSessionFlag_ContextValid = 0x4,
	TlsSessionFlag_SessionStarted = 0x8,
	TlsSessionFlag_NegotiationComplete = 0x10,
	TlsSessionFlag_Renegotiate = 0x20,
};

// Received plaintext and ciphertext to send: valid only during the call.
typedef void (*TlsSessionDataCallback)(TlsSession *session, void *user, const void *data, uint32_t length);
typedef void (*TlsSessionEventCallback)(TlsSession *session, void *user);

// The most plaintext that may wait before negotiation completes, at start.
#define TLS_SESSION_DEFAULT_BUFFER_LIMIT 0x100000u

// The settable TLS debug level (setTlsDebugLevel); the level acted on is
// the larger of it and the verbose level.
extern int gTlsDebugLevel;
int tlsDebugLevel(void);

// The certificate of the "MY" store whose subject's common name is name
// (whole, without regard to ASCII case); null when there is none.
TlsCertificate *tlsLoadCertificate(const char *name);
// Frees the certificate unless sessions still use it.
void tlsFreeCertificate(TlsCertificate *certificate);

TlsSession *tlsSessionStartServer(void *user, TlsCertificate *certificate, TlsSessionDataCallback receivedPlaintext,
	TlsSessionDataCallback sendCiphertext, TlsSessionEventCallback started, TlsSessionEventCallback ended);
void tlsSessionReceivedCiphertext(TlsSession *session, const void *data, uint32_t length);
void tlsSessionSendPlaintext(TlsSession *session, const void *data, uint32_t length);
// Sends the close notification; the session ends when the peer's arrives.
void tlsSessionShutdown(TlsSession *session);
void tlsSessionDestroy(TlsSession *session);
// Values above 0x7FFFFFFF become 0x7FFFFFFF.
void tlsSessionSetBufferLimit(TlsSession *session, uint32_t limit);

// Inspection: the session's flags, and a certificate's session count.
uint32_t tlsSessionGetFlags(const TlsSession *session);
uint64_t tlsCertificateGetReferences(const TlsCertificate *certificate);

// Where the security interface comes from: null (the default) takes the
// platform's libraries ("secur32", then "security") on Windows and the
// built-in engine under Wine; a list of library names tries those instead
// (tests). The next session start loads again.
void tlsSetSecurityLibraries(const char *const *names, int count);
// Forgets the loaded interface and the expiry warnings already raised (tests).
void tlsResetForTest(void);

#ifdef __cplusplus
}
#endif
