// The sockets layer: Winsock start-up, sockets, address texts and choices.
//
// Minimal: only the address affinity and the address texts are here; the
// rest of the layer comes with the networking work.
#pragma once

#include <stdint.h>

// The address (IPv4, network order; 0 = none) that address choices prefer by
// matching leading octets.
void sockSetIpAffinity(uint32_t ip);
uint32_t sockGetIpAffinity(void);

// The IPv4 address (network order) of a dotted text ("a.b.c.d", each part
// 0 to 255) or of a host name (resolved through the system); 0 when the text
// is neither.
uint32_t ipFromString(const char *text);
// "%d.%d.%d.%d" of an address in network order, in one of 32 rotating
// buffers (valid until 32 further calls).
const char *makeIpStr(uint32_t ip);
