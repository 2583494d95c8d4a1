// The server side of the system security interface where the platform has
// none (Wine's Schannel accepts no connections): the dispatch table of
// InitSecurityInterfaceW with the Schannel package, its credentials taken
// from a certificate context of the store and its private key, and the
// TLS work done by the OpenSSL engine (tlsossl.h). Only the calls of a TLS
// server are served: package enumeration, inbound credentials, the accept
// step, stream sizes, record encryption and decryption, the shutdown token,
// and freeing; the other entries answer SEC_E_UNSUPPORTED_FUNCTION.
//
// Offered protocols: TLS 1.2 and 1.3 (SP_PROT_TLS1_2_SERVER,
// SP_PROT_TLS1_3_SERVER; 0 means both); older protocols are never offered.
// The certificate's key must be an exportable RSA key of the store.
#pragma once

#include <winsock2.h>
#include <windows.h>
#define SECURITY_WIN32
#include <sspi.h>

#ifdef __cplusplus
extern "C" {
#endif

// The engine's package token limit (a handshake message piece held before
// it completes).
#define TLS_ENGINE_MAX_TOKEN 0x6000

PSecurityFunctionTableW SEC_ENTRY tlsEngineInitSecurityInterfaceW(void);

// Contexts and credentials alive (for leak checks in tests).
int tlsEngineLiveContexts(void);
int tlsEngineLiveCredentials(void);

#ifdef __cplusplus
}
#endif
