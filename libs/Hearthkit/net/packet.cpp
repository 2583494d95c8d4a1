// Packet reading.
#include "packet.h"

extern "C" const char *pktGetStringTemp(Packet *pak)
{
	(void)pak;
	return "";
}
