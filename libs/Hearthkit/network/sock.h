// The sockets layer: Winsock start-up, sockets, address texts and choices.
//
// Minimal: only the address affinity is here; the rest of the layer comes
// with the networking work.
#pragma once

#include <stdint.h>

// The address (IPv4, network order; 0 = none) that address choices prefer by
// matching leading octets.
void sockSetIpAffinity(uint32_t ip);
uint32_t sockGetIpAffinity(void);
