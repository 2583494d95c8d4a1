// Packets without a link (minimal: see packet.h).
#include "packet.h"

#include <string.h>

#include "memtrack.h"
#include "superassert.h"

static Packet *pktAllocRecord(void)
{
	return (Packet *)hkCalloc(1, sizeof(Packet));
}

extern "C" Packet *pktCreateTemp_dbg(NetLink *link, const char *file, int line)
{
	(void)link;
	Packet *pak = pktAllocRecord();
	pak->max_size = 1024;
	pak->data = (uint8_t *)memTrackMalloc((size_t)pak->max_size, MEMTRACK_BLOCK_ORDINARY, file, line);
	pak->creation_file = file;
	pak->creation_line = line;
	return pak;
}

extern "C" Packet *pktCreateWithData(void *data, int length)
{
	Packet *pak = pktAllocRecord();
	pak->data = (uint8_t *)data;
	pak->size = pak->max_size = length;
	pak->data_not_owned = 1;
	return pak;
}

extern "C" void pktFree(Packet **pak)
{
	if (!pak || !*pak)
		return;
	if (!(*pak)->data_not_owned)
		hkFree((*pak)->data);
	hkFree(*pak);
	*pak = NULL;
}

// Room for n more bytes at size; false (nothing written) past the limit.
static bool pktReserve(Packet *pak, int bytes)
{
	if (!HK_CHECK(bytes >= 0 && bytes + pak->size >= 0, "bytes >= 0 && bytes + pkt->size >= 0", "Requesting too large a packet"))
		return false;
	if (bytes + pak->size <= pak->max_size)
		return true;
	if (!HK_CHECK(bytes + pak->size <= (1 << 30), "bytes + pkt->size <= (1<<30)", "Requesting too large a packet"))
		return false;
	if (!HK_CHECK(!pak->data_not_owned, "!pak->data_not_owned", "Writing into a packet over a caller's buffer"))
		return false;
	int capacity = pak->max_size ? pak->max_size : 512;
	while (capacity < pak->size + bytes)
		capacity *= 2;
	pak->data = (uint8_t *)memTrackRealloc(pak->data, (size_t)capacity, MEMTRACK_BLOCK_ORDINARY,
		pak->creation_file ? pak->creation_file : __FILE__, pak->creation_file ? pak->creation_line : __LINE__);
	pak->max_size = capacity;
	return true;
}

extern "C" void pktPutBits(Packet *pak, int n, uint32_t value)
{
	if (n <= 0)
		return;
	if (n > 32)
		n = 32;
	if (n < 32)
		value &= ((uint32_t)1 << n) - 1;
	int bytes = (n + 7) / 8;
	if (!pktReserve(pak, bytes))
		return;
	for (int i = 0; i < bytes; i++)
		pak->data[pak->size++] = (uint8_t)(value >> (8 * i));
}

extern "C" void pktPutBytes(Packet *pak, int count, const void *data)
{
	if (count <= 0 || !pktReserve(pak, count))
		return;
	memcpy(pak->data + pak->size, data, (size_t)count);
	pak->size += count;
}

extern "C" void pktPutString(Packet *pak, const char *text)
{
	if (!text)
		text = "";
	pktPutBytes(pak, (int)strlen(text) + 1, text);
}

static void pktReadError(Packet *pak)
{
	pak->error_occurred = 1;
	pak->idx = pak->size;
	if (pak->assert_on_error)
		superassertf("0", "Packet 0x%p has a read error. There may be an errorf with more information.", 0, __FILE__, __LINE__, pak);
}

// True when count bytes lie at idx within size; otherwise the read error.
static bool pktSpaceLeft(Packet *pak, int count)
{
	if (count >= 0 && pak->idx >= 0 && pak->idx <= pak->size && count <= pak->size - pak->idx)
		return true;
	pktReadError(pak);
	return false;
}

extern "C" uint32_t pktGetBits(Packet *pak, int n)
{
	if (n <= 0)
		return 0;
	if (n > 32)
		n = 32;
	int bytes = (n + 7) / 8;
	if (!pktSpaceLeft(pak, bytes))
		return 0;
	uint32_t value = 0;
	for (int i = 0; i < bytes; i++)
		value |= (uint32_t)pak->data[pak->idx++] << (8 * i);
	return value;
}

extern "C" void pktGetBytes(Packet *pak, int count, void *dest)
{
	if (!pktSpaceLeft(pak, count))
		return;
	if (dest)
		memcpy(dest, pak->data + pak->idx, (size_t)count);
	pak->idx += count;
}

extern "C" const void *pktGetBytesTemp(Packet *pak, int count)
{
	if (!pktSpaceLeft(pak, count))
		return NULL;
	const void *at = pak->data + pak->idx;
	pak->idx += count;
	return at;
}

extern "C" const char *pktGetStringTemp(Packet *pak)
{
	if (!pak || !pktSpaceLeft(pak, 1))
		return "";
	const uint8_t *start = pak->data + pak->idx;
	const uint8_t *nul = (const uint8_t *)memchr(start, 0, (size_t)(pak->size - pak->idx));
	if (!nul) {
		pktReadError(pak);
		return "";
	}
	pak->idx += (int)(nul - start) + 1;
	return (const char *)start;
}

extern "C" bool pktEnd(const Packet *pak)
{
	return pak->idx >= pak->size;
}

extern "C" int pktGetSize(const Packet *pak)
{
	return pak ? pak->size : 0;
}

extern "C" int pktGetRemaining(const Packet *pak)
{
	return pak->size - pak->idx;
}

extern "C" bool pktCheckRemaining(const Packet *pak, int n)
{
	return n >= 0 && pak->size - pak->idx >= n;
}

extern "C" void pktSetErrorOccurred(Packet *pak, const char *message)
{
	pak->error_occurred = 1;
	if (!pak->assert_on_error)
		return;
	if (message)
		superassertf("0", "Packet 0x%p has a read error: %s", 0, __FILE__, __LINE__, pak, message);
	else
		superassertf("0", "Packet 0x%p has a read error", 0, __FILE__, __LINE__, pak);
}
