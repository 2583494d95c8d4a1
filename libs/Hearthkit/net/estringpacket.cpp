// The EString packet bridges of estringutil.h: they read through the packet
// layer, so they live above it.
#include "estringutil.h"

#include <string.h>

#include "estring.h"
#include "packet.h"

// No packet: no string.
static const char *packetString(Packet *pak)
{
	return pak ? pktGetStringTemp(pak) : nullptr;
}

// Appends s after reserving the final length (the packet bridges' growth).
static void appendReserved(char **h, const char *s, const char *file, int line)
{
	uint32_t n = (uint32_t)strlen(s);
	estrReserveCapacity_dbg(h, estrLength(h) + n, file, line);
	if (n)
		estrConcat_dbg(h, s, n, file, line);
}

extern "C" void estrAppendFromPacket_dbg(char **h, Packet *pak, const char *file, int line)
{
	if (!h)
		return;
	const char *s = packetString(pak);
	if (s)
		appendReserved(h, s, file, line);
}

extern "C" void estrCopyFromPacket_dbg(char **h, Packet *pak, const char *file, int line)
{
	if (!h)
		return;
	estrClear(h);
	const char *s = packetString(pak);
	if (s)
		appendReserved(h, s, file, line);
}

extern "C" void estrAppendFromPacketIfNotEmpty_dbg(char **h, Packet *pak, const char *file, int line)
{
	if (!h)
		return;
	const char *s = packetString(pak);
	if (s && *s)
		appendReserved(h, s, file, line);
}

extern "C" char *estrCopyFromPacketOrDestroy_dbg(char **h, Packet *pak, const char *file, int line)
{
	if (!h)
		return nullptr;
	estrClear(h);
	const char *s = packetString(pak);
	if (s && *s)
		appendReserved(h, s, file, line);
	if (!estrLength(h))
		estrDestroy_dbg(h, file, line);
	return *h;
}
