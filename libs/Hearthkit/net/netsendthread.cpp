// The send side of the wire framing (see netsendthread.h).
#include <winsock2.h>
#include <windows.h>

#include "netsendthread.h"

#include <string.h>
#include <zlib.h>

#include "crypt.h"
#include "linkcodec.h"
#include "memtrack.h"
#include "netlink.h"
#include "packet.h"
#include "timing.h"
#include "scratchstack.h"
#include "superassert.h"

AUTO_MEMBUDGET("Networking");

int netSaveCompressState;
AUTO_CMD_INT(netSaveCompressState, netSaveCompressState) ACMD_ACCESSLEVEL(0);
int netSaveCompressBufferSize = 1048576;
AUTO_CMD_INT(netSaveCompressBufferSize, netSaveCompressBufferSize) ACMD_ACCESSLEVEL(0);
int netVerifyPacketContents;
AUTO_CMD_INT(netVerifyPacketContents, netVerifyPacketContents) ACMD_ACCESSLEVEL(0) ACMD_EARLYCOMMANDLINE ACMD_HIDDEN
	ACMD_CATEGORY(commandline);

static volatile LONG sQueuedPackets;

uint32_t pktQueuedPacketCount(void)
{
	return (uint32_t)sQueuedPackets;
}

static inline uint32_t loadWord(const uint8_t *p)
{
	uint32_t v;
	memcpy(&v, p, 4);
	return v;
}

static inline void storeWord(uint8_t *p, uint32_t v)
{
	memcpy(p, &v, 4);
}

static bool ensureRoom(Packet *pak, int bytes)
{
	return pak->max_size - pak->size >= bytes || pktGrow(pak, bytes);
}

int VerifyPacketContents(const uint8_t *frame, Packet *pkt)
{
	int ok = 1;
	unsigned size = loadWord(frame);
	// clang-format off
	if (!(size == (unsigned)pkt->size)) {
		assert(size == (unsigned)pkt->size);
		ok = 0;
	}
	// clang-format on
	if (pkt->link && (pkt->link->flags & LINK_CRC) && pkt->size >= 12) {
		uint32_t crc = loadWord(frame + 4);
		uint32_t verify_crc = cryptAdler32(frame + 12, pkt->size - 12);
		int seq_id = (int)loadWord(frame + 8);
		// clang-format off
		if (!(crc == verify_crc)) {
			assert(crc == verify_crc);
			ok = 0;
		}
		if (!(seq_id == pkt->link->sent_seq_id)) {
			assert(seq_id == pkt->link->sent_seq_id);
			ok = 0;
		}
		// clang-format on
	}
	return ok;
}

// ---- Compression ---------------------------------------------------------------------

// The deflate output: on the stack up to 8000 bytes, else scratch memory;
// grows when deflate runs out of room.
struct DeflateOut {
	uint8_t *bytes;
	int capacity;
	bool scratch;
	uint8_t local[8000];
};

static void outInit(DeflateOut *out, int capacity)
{
	out->scratch = capacity > (int)sizeof(out->local);
	out->capacity = out->scratch ? capacity : (int)sizeof(out->local);
	out->bytes = out->scratch ? (uint8_t *)ScratchAllocUninit((uint32_t)capacity) : out->local;
}

static void outGrow(DeflateOut *out, z_stream *z)
{
	int used = out->capacity - (int)z->avail_out;
	int capacity = out->capacity * 2;
	uint8_t *bytes = (uint8_t *)ScratchAllocUninit((uint32_t)capacity);
	memcpy(bytes, out->bytes, (size_t)used);
	if (out->scratch)
		ScratchFree(out->bytes);
	out->bytes = bytes;
	out->capacity = capacity;
	out->scratch = true;
	z->next_out = bytes + used;
	z->avail_out = (uInt)(capacity - used);
}

static void outFree(DeflateOut *out)
{
	if (out->scratch)
		ScratchFree(out->bytes);
	out->bytes = NULL;
}

// Deflates n bytes into out; a flushing call ends at a sync-flush point.
static void deflateBytes(z_stream *z, DeflateOut *out, const uint8_t *in, int n, int flush)
{
	z->next_in = (Bytef *)in;
	z->avail_in = (uInt)n;
	for (;;) {
		int result = deflate(z, flush ? Z_SYNC_FLUSH : Z_NO_FLUSH);
		// An empty non-flushing call has nothing to do.
		if (result == Z_BUF_ERROR && !z->avail_in && z->avail_out)
			result = Z_OK;
		// clang-format off
		assert(result == 0);
		// clang-format on
		if (result != Z_OK)
			return;
		if (z->avail_out)
			return; // all input taken, and a flush complete
		outGrow(out, z);
	}
}

static int debugBufferSize(void)
{
	int size = netSaveCompressBufferSize;
	return size < 1024 ? 1024 : size > 10485760 ? 10485760 : size;
}

static void releaseDebugBuffers(LinkCompression *c)
{
	for (int i = 0; i < 2; i++) {
		LinkCompressDebugBuffer *d = &c->debug[i];
		if (d->snapshot) {
			deflateEnd(d->snapshot);
			hkFree(d->snapshot);
			d->snapshot = NULL;
		}
		hkFree(d->buffer);
		d->buffer = NULL;
		d->buffer_size = d->buffer_pos = 0;
	}
	c->debug_index = 0;
	c->debug_in_use = 0;
}

// Makes the debug buffer current afresh: resized to the setting, emptied,
// holding a snapshot of the live send stream.
static void resetDebugBuffer(LinkCompression *c, int index)
{
	LinkCompressDebugBuffer *d = &c->debug[index];
	int size = debugBufferSize();
	if (!d->buffer || d->buffer_size != size) {
		hkFree(d->buffer);
		d->buffer = (uint8_t *)hkMalloc((size_t)size);
		d->buffer_size = size;
	}
	d->buffer_pos = 0;
	if (!d->snapshot) {
		d->snapshot = (z_stream *)hkCalloc(1, sizeof(z_stream));
	} else {
		deflateEnd(d->snapshot);
		memset(d->snapshot, 0, sizeof(z_stream));
	}
	if (deflateCopy(d->snapshot, c->send) != Z_OK) {
		hkFree(d->snapshot);
		d->snapshot = NULL;
	}
	c->debug_index = index;
}

// Feeds the frame to deflate in chunks recorded in the debug buffers; the
// snapshot of the current buffer and the chunks after it reproduce the
// stream. A chunk's third word is 1 when its deflate call flushes (the last
// chunk of a flushing call), so the record replays on its own.
static void deflateRecorded(LinkCompression *c, DeflateOut *out, const uint8_t *in, int n, int frameSize, int flush)
{
	if (!c->debug_in_use) {
		c->debug_in_use = 1;
		LinkCompressDebugBuffer *d = &c->debug[0];
		d->buffer_size = debugBufferSize();
		d->buffer = (uint8_t *)hkMalloc((size_t)d->buffer_size);
		d->buffer_pos = 0;
		c->debug_index = 0;
	}
	do {
		LinkCompressDebugBuffer *d = &c->debug[c->debug_index];
		if (d->buffer_size - d->buffer_pos < 112) {
			resetDebugBuffer(c, 1 - c->debug_index);
			d = &c->debug[c->debug_index];
		}
		int chunk = d->buffer_size - d->buffer_pos - 12;
		if (chunk > n)
			chunk = n;
		int flushes = flush && chunk == n;
		uint8_t *rec = d->buffer + d->buffer_pos;
		storeWord(rec, (uint32_t)chunk);
		storeWord(rec + 4, (uint32_t)frameSize);
		storeWord(rec + 8, flushes ? 1u : 0u);
		memcpy(rec + 12, in, (size_t)chunk);
		d->buffer_pos += 12 + chunk;
		deflateBytes(c->send, out, in, chunk, flushes);
		in += chunk;
		n -= chunk;
	} while (n > 0);
}

// Inflates our own output again and compares it with the frame, which
// pkt still holds.
static void verifySendStream(LinkCompression *compress, Packet *pkt, const uint8_t *zbytes, int zsize, int flush)
{
	z_stream *z = compress->send;
	z_stream *v = compress->send_verify;
	int buffer_size = pkt->size * 2 < 256 ? 256 : pkt->size * 2;
	uint8_t local[16384];
	uint8_t *window = buffer_size <= (int)sizeof(local) ? local : (uint8_t *)ScratchAllocUninit((uint32_t)buffer_size);
	v->next_in = (Bytef *)zbytes;
	v->avail_in = (uInt)zsize;
	v->next_out = window;
	v->avail_out = (uInt)buffer_size;
	int result = Z_OK;
	while (v->avail_in && result == Z_OK) {
		result = inflate(v, Z_SYNC_FLUSH);
		if (v->avail_in && v->avail_out < (uInt)buffer_size / 2) {
			// keep the newest half of the window
			int used = buffer_size - (int)v->avail_out;
			int keep = buffer_size / 2;
			memmove(window, window + used - keep, (size_t)keep);
			v->next_out = window + keep;
			v->avail_out = (uInt)(buffer_size - keep);
		}
	}
	if (flush) {
		int produced = buffer_size - (int)v->avail_out;
		// clang-format off
		assert((buffer_size - compress->send_verify->avail_out) >= (unsigned)pkt->size);
		// clang-format on
		if (produced >= pkt->size) {
			const uint8_t *original_data = window + produced - pkt->size;
			// clang-format off
			assert(memcmp(pkt->data, original_data, pkt->size) == 0);
			assert(compress->send_verify->adler == z->adler);
			// clang-format on
			if (netVerifyPacketContents)
				VerifyPacketContents(original_data, pkt);
		}
	}
	if (window != local)
		ScratchFree(window);
}

void pktCompress(Packet *pkt, int flush)
{
	NetLink *link = pkt->link;
	LinkCompression *c = link ? linkCompression(link) : NULL;
	if (!c) {
		assertmsg(c, "Compressing a packet on a link without compression");
		return;
	}
	z_stream *z = c->send;
	DeflateOut out;
	outInit(&out, (int)deflateBound(z, (uLong)pkt->size) + 100);
	z->next_out = out.bytes;
	z->avail_out = (uInt)out.capacity;
	// The level changes inside the continuous stream: the peer needs no notice.
	if (pkt->no_compress && !c->send_level0) {
		deflateParams(z, 0, Z_DEFAULT_STRATEGY);
		c->send_level0 = 1;
	} else if (!pkt->no_compress && c->send_level0) {
		deflateParams(z, netCompressLevelClamped(), Z_DEFAULT_STRATEGY);
		c->send_level0 = 0;
	}
	if (netVerifyPacketContents)
		VerifyPacketContents(pkt->data, pkt);
	if (netSaveCompressState) {
		deflateRecorded(c, &out, pkt->data, pkt->size, pkt->size, flush);
	} else {
		if (c->debug_in_use)
			releaseDebugBuffers(c);
		deflateBytes(z, &out, pkt->data, pkt->size, flush);
	}
	unsigned zsize = (unsigned)(out.capacity - (int)z->avail_out);
	// clang-format off
	devassert(zsize < 900*1024*1024);
	// clang-format on
	if (c->send_verify)
		verifySendStream(c, pkt, out.bytes, (int)zsize, flush);
	if ((int)zsize > pkt->max_size && !pktGrow(pkt, (int)zsize - pkt->size)) {
		outFree(&out);
		return;
	}
	memcpy(pkt->data, out.bytes, zsize);
	pkt->size = (int)zsize;
	outFree(&out);
	if (link->flags & LINK_CRAZY_DEBUGGING)
		linkDebugRingWrite(link, LINK_RING_SEND_COMPRESS, pkt->data, pkt->size);
}

// ---- Framing --------------------------------------------------------------------------

// Moves the n bytes at p up by 8 (to p + 8) and returns their Adler-32, in
// one pass over them.
static uint32_t adlerMoveUp8(uint8_t *p, int n)
{
	if (n < 16) {
		uint32_t adler = cryptAdler32(p, n);
		memmove(p + 8, p, (size_t)(n > 0 ? n : 0));
		return adler;
	}
	const int whole = n & ~7;
	const int tail = n - whole;
	uint8_t tailBytes[8];
	memcpy(tailBytes, p + whole, (size_t)tail); // the last block's write covers them
	uint8_t carry[8], next[8] = {0};
	memcpy(carry, p, 8);
	uint32_t s1 = 1, s2 = 0;
	int run = 0;
	for (int i = 0; i < whole; i += 8) {
		if (i + 8 < whole)
			memcpy(next, p + i + 8, 8);
		memcpy(p + i + 8, carry, 8);
		s1 += carry[0]; s2 += s1;
		s1 += carry[1]; s2 += s1;
		s1 += carry[2]; s2 += s1;
		s1 += carry[3]; s2 += s1;
		s1 += carry[4]; s2 += s1;
		s1 += carry[5]; s2 += s1;
		s1 += carry[6]; s2 += s1;
		s1 += carry[7]; s2 += s1;
		if ((run += 8) >= 5544) { // below 5552 bytes the sums cannot overflow
			s1 %= 65521;
			s2 %= 65521;
			run = 0;
		}
		memcpy(carry, next, 8);
	}
	for (int k = 0; k < tail; k++) {
		s1 += tailBytes[k];
		s2 += s1;
	}
	memcpy(p + whole + 8, tailBytes, (size_t)tail);
	s1 %= 65521;
	s2 %= 65521;
	return (s2 << 16) | s1;
}

void pktSendThreadFrame(Packet *pak)
{
	pak->id = (uint32_t)InterlockedIncrement(&sQueuedPackets);
	NetLink *link = pak->link;
	int flags = link ? link->flags : 0;
	if (flags & LINK_CRC) {
		if (!ensureRoom(pak, 8))
			return;
		uint32_t crc = adlerMoveUp8(pak->data + 4, pak->size - 4);
		storeWord(pak->data + 4, crc);
		storeWord(pak->data + 8, (uint32_t)++link->sent_seq_id);
		pak->size += 8;
	}
	storeWord(pak->data, (uint32_t)pak->size);
	if (flags & LINK_CRAZY_DEBUGGING)
		linkDebugRingWrite(link, LINK_RING_SEND_EARLY, pak->data, pak->size);
	if (flags & LINK_COMPRESS)
		pktCompress(pak, 1);
	if (flags & LINK_ENCRYPT) {
		LinkEncryption *e = linkEncryption(link);
		if (e && e->send)
			cryptRc4(e->send, pak->data, pak->size);
	}
}

// ---- Raw sends --------------------------------------------------------------------------

static float (*sSendTimeoutSource)(NetLink *link);

void netSetSendTimeoutSource(float (*source)(NetLink *link))
{
	sSendTimeoutSource = source;
}

int netSafeSend(NetLink *link, uintptr_t sock, const void *bytes, int count)
{
	if (count <= 0)
		return 0;
	if (link && link->memory_out) {
		pktPutBytesRaw(link->memory_out, bytes, count);
	} else {
		if (sock == (uintptr_t)-1)
			return 0;
		const char *p = (const char *)bytes;
		int left = count;
		float timeout = link && sSendTimeoutSource ? sSendTimeoutSource(link) : 0.0f;
		DWORD start = GetTickCount();
		while (left > 0) {
			int sent = send((SOCKET)sock, p, left, 0);
			if (sent > 0) {
				p += sent;
				left -= sent;
				start = GetTickCount();
				continue;
			}
			int err = WSAGetLastError();
			if (sent < 0 && err == WSAEWOULDBLOCK) {
				if (link)
					link->sendbuf_full = link->sendbuf_was_full = 1;
				if (timeout > 0.0f && GetTickCount() - start > (DWORD)(timeout * 1000.0f)) {
					char ip[32] = "";
					printf_timed("netSafeSend(): ERROR: send timed out - link name %s / %s:%d (%d bytes sent, %d "
								 "remaining, buffer size %d)!\n",
						link->debugName, linkGetIpStr(link, ip, sizeof(ip)), linkGetPort(link), count - left, left,
						link->curr_sendbuf);
					linkCloseSocket(link, "send timed out");
					return 0;
				}
				fd_set writable;
				FD_ZERO(&writable);
				FD_SET((SOCKET)sock, &writable);
				struct timeval wait = {0, 1000};
				select(0, NULL, &writable, NULL, timeout > 0.0f ? &wait : NULL);
				continue;
			}
			if (link)
				link->sendError = err;
			return 0;
		}
	}
	if (link) {
		link->stats.send.real_bytes += count;
		if (link->flags & LINK_CRAZY_DEBUGGING)
			linkDebugRingWrite(link, LINK_RING_SEND_LATE, bytes, count);
	}
	return count;
}

int pktSendRaw(Packet **ppak)
{
	if (!ppak || !*ppak)
		return 0;
	Packet *pak = *ppak;
	*ppak = NULL;
	NetLink *link = pak->link;
	if (!link) {
		pktFree(&pak);
		return 0;
	}
	InterlockedIncrement(&link->outbox);
	int written = netSafeSend(link, link->sock, pak->data, pak->size);
	pktFree(&pak);
	InterlockedDecrement(&link->outbox);
	if (written <= 0)
		return 0;
	link->stats.send.packets++;
	link->stats.send.real_packets++;
	return 1;
}

// ---- Packet sends ------------------------------------------------------------------------

int pktSend(Packet **ppak)
{
	if (!ppak || !*ppak)
		return 0;
	Packet *pak = *ppak;
	*ppak = NULL;
	NetLink *link = pak->link;
	if (!link || link->noMoreSending || link->sock == (uintptr_t)-1 || link->disconnect_reason) {
		pktFree(&pak);
		return 0;
	}
	InterlockedIncrement(&link->outbox);
	int bytes = pak->size;
	pktSendThreadFrame(pak);
	int written = netSafeSend(link, link->sock, pak->data, pak->size);
	pktFree(&pak);
	InterlockedDecrement(&link->outbox);
	if (written <= 0) {
		link->noMoreSending = 1;
		return 0;
	}
	link->stats.send.packets++;
	link->stats.send.real_packets++;
	link->stats.send.bytes += bytes;
	return 1;
}

int pktSendNoFlush(Packet **ppak)
{
	return pktSend(ppak);
}

int pktSendToLink(Packet **ppak, NetLink *link)
{
	if (ppak && *ppak)
		(*ppak)->link = link;
	return pktSend(ppak);
}

void linkFlush(NetLink *link)
{
	(void)link;
}

void linkSendKeepAlive(NetLink *link)
{
	if (!link)
		return;
	Packet *pak = pktCreate(link, PACKETCMD_PING);
	pktPutBits(pak, 32, 0);
	pktSend(&pak);
}

void linkSendDisconnect(NetLink *link)
{
	if (!link)
		return;
	Packet *pak = pktCreate(link, PACKETCMD_DISCONNECT);
	pktSend(&pak);
}
