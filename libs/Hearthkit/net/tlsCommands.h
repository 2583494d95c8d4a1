// Commands for trying out server-side TLS by hand: the TLS debug level and
// an echo server that runs a session on each raw link it accepts and sends
// every received plaintext back, encrypted.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Starts the "TlsEchoServer" thread on the port with the named certificate
// of the "MY" store.
void TlsStartEchoServer(const char *pCertificate, int iPort);

// Clients the echo servers have accepted so far.
uint32_t tlsEchoServerClientCount(void);

#ifdef __cplusplus
}
#endif
