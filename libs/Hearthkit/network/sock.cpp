// The sockets layer (minimal: the address affinity).
#include "sock.h"

static volatile uint32_t sIpAffinity;

void sockSetIpAffinity(uint32_t ip)
{
	sIpAffinity = ip;
}

uint32_t sockGetIpAffinity(void)
{
	return sIpAffinity;
}
