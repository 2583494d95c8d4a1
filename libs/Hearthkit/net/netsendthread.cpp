// The send side of the wire framing (see netsendthread.h).
#include <winsock2.h>
#include <windows.h>

#include "netsendthread.h"

#include <stdarg.h>
#include <string.h>
#include <zlib.h>

#include "crypt.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "GlobalStateMachine.h"
#include "file.h"
#include "linkcodec.h"
#include "mathutil.h"
#include "memtrack.h"
#include "netlink.h"
#include "packet.h"
#include "packettracker.h"
#include "quickprintf.h"
#include "timing.h"
#include "scratchstack.h"
#include "SimpleCpuUsage.h"
#include "superassert.h"
#include "workerthread.h"

// Frames outgoing packets and carries them to the socket. pktSend and its variants check the link,
// count the bytes, hold the packet back while lag is simulated, and pass its pointer to the link's
// send worker. The worker frames, deflates and encrypts each packet and chains it on the link; a
// flush joins the chain into larger writes for netSafeSend, which meets a full socket buffer by
// growing it, waiting or disconnecting. Sequence ids, deflate and RC4 run on from packet to
// packet, so one worker must frame a link's packets in order. link->outbox counts work queued for
// a link and not yet finished.
AUTO_MEMBUDGET("Networking");

// Read for each compressed packet, so it can be switched while links run; once it is off, a link's
// next compressed packet frees its record buffers.
int netSaveCompressState;
AUTO_CMD_INT(netSaveCompressState, netSaveCompressState) ACMD_ACCESSLEVEL(0);
// Used through debugBufferSize, which clamps it; a new value takes effect when a record buffer is
// next started.
int netSaveCompressBufferSize = 1048576;
AUTO_CMD_INT(netSaveCompressBufferSize, netSaveCompressBufferSize) ACMD_ACCESSLEVEL(0);
int netVerifyPacketContents;
AUTO_CMD_INT(netVerifyPacketContents, netVerifyPacketContents) ACMD_ACCESSLEVEL(0) ACMD_EARLYCOMMANDLINE ACMD_HIDDEN
	ACMD_CATEGORY(commandline);

// Raised for each framed packet and lowered nowhere, so it is a running total that also supplies
// the packet ids.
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

// Checks a finished frame against its packet's size and, with CRC, its checksum and sequence id.
// The id is compared with the link's latest, so this only holds before the link's next packet is
// framed. Each failed assert also clears ok, so the result is right even where an assert returns.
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
	// Can point into local, so the struct must not be copied.
	uint8_t *bytes;
	int capacity;
	bool scratch;
	uint8_t local[8000];
};

static void outInit(DeflateOut *out, int capacity)
{
	// Exactly 8,000 bytes still fit on the stack, and a smaller request gets the full 8,000 as its
	// capacity.
	out->scratch = capacity > (int)sizeof(out->local);
	out->capacity = out->scratch ? capacity : (int)sizeof(out->local);
	out->bytes = out->scratch ? (uint8_t *)ScratchAllocUninit((uint32_t)capacity) : out->local;
}

static void outGrow(DeflateOut *out, z_stream *z)
{
	// The bytes written so far follow from what deflate has left: a full 8,000-byte buffer grows
	// to 16,000 and deflate goes on at offset 8,000.
	int used = out->capacity - (int)z->avail_out;
	int capacity = out->capacity * 2;
	uint8_t *bytes = (uint8_t *)ScratchAllocUninit((uint32_t)capacity);
	memcpy(bytes, out->bytes, (size_t)used);
	if (out->scratch)
		ScratchFree(out->bytes);
	out->bytes = bytes;
	out->capacity = capacity;
	// From here on outFree must release the buffer, even if it began on the stack.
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
		// A full output buffer can mean that deflate holds more, so the same call is repeated with
		// more room.
		outGrow(out, z);
	}
}

static int debugBufferSize(void)
{
	// 500 becomes 1,024. The lower bound keeps an emptied buffer well above the 112 bytes
	// deflateRecorded asks for.
	int size = netSaveCompressBufferSize;
	return size < 1024 ? 1024 : size > 10485760 ? 10485760 : size;
}

static void releaseDebugBuffers(LinkCompression *c)
{
	for (int i = 0; i < 2; i++) {
		LinkCompressDebugBuffer *d = &c->debug[i];
		if (d->snapshot) {
			// deflateEnd frees what the stream holds inside; hkFree alone would leak it.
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
	// The buffer is reused unless the setting changed since it was made.
	if (!d->buffer || d->buffer_size != size) {
		hkFree(d->buffer);
		d->buffer = (uint8_t *)hkMalloc((size_t)size);
		d->buffer_size = size;
	}
	d->buffer_pos = 0;
	if (!d->snapshot) {
		d->snapshot = (z_stream *)hkCalloc(1, sizeof(z_stream));
	} else {
		// deflateCopy overwrites the whole stream struct, so the old snapshot's inner state has to
		// be freed first.
		deflateEnd(d->snapshot);
		memset(d->snapshot, 0, sizeof(z_stream));
	}
	if (deflateCopy(d->snapshot, c->send) != Z_OK) {
		// Without a snapshot the buffer still records; the null pointer shows that there is none.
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
	// A do loop, so that an empty frame still gets its record and its flush.
	do {
		LinkCompressDebugBuffer *d = &c->debug[c->debug_index];
		// 112 is the 12-byte record header plus 100 bytes of data, so a long frame is not cut into
		// tiny chunks at the buffer's end. Switching to the other buffer keeps the full one as the
		// record of what came before.
		if (d->buffer_size - d->buffer_pos < 112) {
			resetDebugBuffer(c, 1 - c->debug_index);
			d = &c->debug[c->debug_index];
		}
		// With 1,024 bytes of buffer and 900 used, a 300-byte frame gives a chunk of 112 here; the
		// remaining 188 open the other buffer.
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
	// The window is at least twice the frame, so its newer half alone can hold the whole frame:
	// 1,000 bytes get a window of 2,000.
	int buffer_size = pkt->size * 2 < 256 ? 256 : pkt->size * 2;
	uint8_t local[16384];
	uint8_t *window = buffer_size <= (int)sizeof(local) ? local : (uint8_t *)ScratchAllocUninit((uint32_t)buffer_size);
	v->next_in = (Bytef *)zbytes;
	v->avail_in = (uInt)zsize;
	v->next_out = window;
	v->avail_out = (uInt)buffer_size;
	int result = Z_OK;
	// The verify stream must take in every compressed byte, flushed or not, or it would fall out
	// of step with the send stream.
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
	// Without a flush deflate may keep part of the frame to itself, so there is nothing complete
	// to compare.
	if (flush) {
		int produced = buffer_size - (int)v->avail_out;
		// clang-format off
		assert((buffer_size - compress->send_verify->avail_out) >= (unsigned)pkt->size);
		// clang-format on
		if (produced >= pkt->size) {
			// Output of earlier unflushed packets can come first, so the frame is looked for at
			// the end of what was produced.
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

// Replaces the packet's bytes with their compressed form, taken from the link's continuous send
// stream. Packets must pass through here in the order they are sent, because the peer inflates
// them as one stream.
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
	// A first estimate only; input held from earlier calls can add to the output, and then outGrow
	// steps in.
	outInit(&out, (int)deflateBound(z, (uLong)pkt->size) + 100);
	// Set before the level change, because deflateParams may itself write out pending data.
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
	// Counts anything that deflateParams wrote as well, since that belongs to the stream too.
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

// Moves the n bytes at p up by 8 (to p + 8) and returns their Adler-32: a
// block move and the wide sums beat one byte loop doing both.
static uint32_t adlerMoveUp8(uint8_t *p, int n)
{
	// The Adler-32 of no bytes is 1.
	if (n <= 0)
		return 1;
	// Source and target overlap whenever n is above 8, so memcpy would not do.
	memmove(p + 8, p, (size_t)n);
	return cryptAdler32(p + 8, n);
}

// The packet's first 4 bytes are the place kept for the length. The order of steps matters:
// checksum and sequence id, then the length, then compression, then encryption; the receiver
// undoes them from the back.
void pktSendThreadFrame(Packet *pak)
{
	pak->id = (uint32_t)InterlockedIncrement(&sQueuedPackets);
	NetLink *link = pak->link;
	int flags = link ? link->flags : 0;
	if (flags & LINK_CRC) {
		if (!ensureRoom(pak, 8))
			return;
		// A 20-byte packet has its 16 payload bytes moved from offset 4 to 12, which opens room
		// for checksum and sequence id and makes the size 28.
		uint32_t crc = adlerMoveUp8(pak->data + 4, pak->size - 4);
		storeWord(pak->data + 4, crc);
		// Raised before it is stored, as the receiver expects one more than the last id it took.
		storeWord(pak->data + 8, (uint32_t)++link->sent_seq_id);
		pak->size += 8;
	}
	// Written after the size grew, so the length includes the whole header. It is compressed along
	// with the rest, so it tells the uncompressed size.
	storeWord(pak->data, (uint32_t)pak->size);
	if (flags & LINK_CRAZY_DEBUGGING)
		linkDebugRingWrite(link, LINK_RING_SEND_EARLY, pak->data, pak->size);
	// Flushed for each packet, so the peer can inflate all of it without waiting for the next one.
	if (flags & LINK_COMPRESS)
		pktCompress(pak, 1);
	if (flags & LINK_ENCRYPT) {
		LinkEncryption *e = linkEncryption(link);
		if (e && e->send)
			cryptRc4(e->send, pak->data, pak->size);
	}
}

// ---- Socket writes and full send buffers ----------------------------------------------

static float (*sSendTimeoutSource)(NetLink *link);
static void (*sAlertObserver)(int critical, const char *key, const char *text);

void netSetSendTimeoutSource(float (*source)(NetLink *link))
{
	// With no source set, linkSendTimeout gives 0, which means waiting without a limit.
	sSendTimeoutSource = source;
}

void netSetSendAlertObserver(void (*observer)(int critical, const char *key, const char *text))
{
	sAlertObserver = observer;
}

void linkSetSendBufFullCallback(NetLink *link, void (*callback)(NetLink *link))
{
	if (link)
		link->sendbuf_full_cb = callback;
}

void linkSetResizeCallback(NetLink *link, void (*callback)(NetLink *link, int new_size))
{
	if (link)
		link->resize_cb = callback;
}

static void sendAlert(int critical, const char *key, const char *fmt, ...)
{
	char text[512];
	va_list ap;
	va_start(ap, fmt);
	quick_vsprintf(text, (int)sizeof(text), fmt, ap);
	va_end(ap);
	if (sAlertObserver)
		sAlertObserver(critical, key, text);
	// Passed through %s, so a percent sign in the finished text is not read as a format.
	ErrorOrAlertDeferred(critical, key, "%s", text);
}

static int readSendBuf(uintptr_t sock)
{
	int size = 0;
	int len = (int)sizeof(size);
	// 0 stands for a size that could not be read.
	if (getsockopt((SOCKET)sock, SOL_SOCKET, SO_SNDBUF, (char *)&size, &len) != 0)
		return 0;
	return size;
}

void resizeSendBuffer(uintptr_t sock, int size, NetLink *link)
{
	setsockopt((SOCKET)sock, SOL_SOCKET, SO_SNDBUF, (const char *)&size, (int)sizeof(size));
	// The platform may grant another size than was asked, so the real one is read back. If that
	// fails, curr_sendbuf keeps its value and netSafeSend takes the buffer as unable to grow.
	int now = readSendBuf(sock);
	if (link && now > 0)
		link->curr_sendbuf = now;
}

void DisconnectOnFull(NetLink *link, int count)
{
	// The first recorded reason wins; linkCloseSocket writes the debug rings.
	InterlockedCompareExchangePointer((void *volatile *)&link->disconnect_reason, (void *)"DisconnectOnFull", NULL);
	// Links marked so are closed without an alert.
	if (!link->not_trustworthy) {
		// The unsigned difference stays right when the tick count wraps.
		float idle = (float)((uint32_t)GetTickCount() - (uint32_t)link->stats.recv.last_time_ms) / 1000.0f;
		sendAlert(1, "LINK_CLOSE",
			"Net link %s has overflowed its maximum size of %uB while sending %uB. Closing it. Last recv %1.2fs, recv "
			"%I64d, sent %I64d.",
			link->debugName, (unsigned)link->max_sendbuf, (unsigned)count, idle, link->stats.recv.real_bytes,
			link->stats.send.real_bytes);
	}
	linkCloseSocket(link, "overflowed send buffer");
}

// The bytes that went out, for the debug ring and the capture text (which
// never grows: what does not fit is dropped).
static void recordWritten(NetLink *link, const char *bytes, int n)
{
	if (link->flags & LINK_CRAZY_DEBUGGING)
		linkDebugRingWrite(link, LINK_RING_SEND_LATE, bytes, n);
	if (link->capture) {
		// One byte is kept for the terminator: capacity 100 with 90 used leaves room for 9.
		int room = (int)estrGetCapacity(&link->capture) - (int)estrLength(&link->capture) - 1;
		if (room > 0)
			estrConcat(&link->capture, bytes, (uint32_t)(n < room ? n : room));
	}
}

static float linkSendTimeout(NetLink *link)
{
	return sSendTimeoutSource ? sSendTimeoutSource(link) : 0.0f;
}

// Closes the link once no byte has gone out for longer than the time-out; netSafeSend restarts
// start on each partial write. A time-out of 0 or less switches the check off.
static int sendTimedOut(NetLink *link, uint32_t start, int left)
{
	float timeout = linkSendTimeout(link);
	if (timeout <= 0.0f || (float)((uint32_t)GetTickCount() - start) <= timeout * 1000.0f)
		return 0;
	char ip[32] = "";
	printf_timed("netSafeSend(): ERROR: send timed out - link name %s / %s:%d (%d bytes sent, %d remaining, buffer size "
				 "%d)!\n",
		link->debugName, linkGetIpStr(link, ip, sizeof(ip)), linkGetPort(link), link->sendBytesSent, left,
		link->curr_sendbuf);
	linkCloseSocket(link, "send timed out");
	return 1;
}

// The wait of a write that found the socket's buffer full: until the
// buffer has room again, 1 ms at most.
static void waitForSendRoom(uintptr_t sock)
{
	fd_set writable;
	FD_ZERO(&writable);
	FD_SET((SOCKET)sock, &writable);
	// 1,000 microseconds. The wait is short so that the caller gets back to its time-out check
	// often.
	timeval tv = {0, 1000};
	// If select fails there was no wait at all, and without the sleep the caller's loop would
	// spin.
	if (select(0, NULL, &writable, NULL, &tv) < 0)
		Sleep(1);
}

// There is no link here to carry a time-out or buffer limits, so it keeps trying until all is sent
// or a real error comes.
static int safeSendNoLink(uintptr_t sock, const char *p, int left)
{
	while (left > 0) {
		int sent = send((SOCKET)sock, p, left, 0);
		if (sent > 0) {
			p += sent;
			left -= sent;
		} else if (WSAGetLastError() == WSAEWOULDBLOCK) {
			waitForSendRoom(sock);
		} else {
			return 0;
		}
	}
	return 1;
}

// Returns count when all bytes went out, otherwise 0, even if some of them were sent before the
// failure. Each round tries to send the rest; when the socket takes less, the buffer is doubled up
// to the link's limit, and at the limit the link either disconnects or waits. It blocks its thread
// for that time.
int netSafeSend(NetLink *link, uintptr_t sock, const void *bytes, int count)
{
	if (count <= 0)
		return 0;
	// Such a link writes into a packet instead of a socket, with the same counters and records.
	if (link && link->memory_out) {
		pktPutBytesRaw(link->memory_out, bytes, count);
		link->socket_writes++;
		link->stats.send.real_bytes += count;
		recordWritten(link, (const char *)bytes, count);
		return count;
	}
	if (sock == (uintptr_t)-1)
		return 0;
	if (!link)
		return safeSendNoLink(sock, (const char *)bytes, count) ? count : 0;
	uint32_t start = GetTickCount();
	int attempts = 0;
	// Read on first use; 0 means not known yet.
	if (!link->curr_sendbuf)
		link->curr_sendbuf = readSendBuf(sock);
	if (link->max_sendbuf && link->curr_sendbuf > link->max_sendbuf)
		resizeSendBuffer(sock, link->max_sendbuf, link);
	const char *p = (const char *)bytes;
	int left = count;
	for (;;) {
		attempts++;
		link->socket_writes++;
		int sent = send((SOCKET)sock, p, left, 0);
		link->sendBytesSent = sent;
		// Fetched right after send, before another socket call can change it. After a partial
		// write the value tells nothing, so only a negative result is judged by it.
		link->sendError = sent == left ? 0 : WSAGetLastError();
		if (sent > 0)
			recordWritten(link, p, sent);
		if (sent == left) {
			link->stats.send.real_bytes += count;
			// The full mark is cleared only when the first try took everything, that is, when the
			// buffer was not found full in this call.
			if (attempts == 1 && link->curr_sendbuf <= link->max_sendbuf)
				link->sendbuf_full = 0;
			return count;
		}
		if (sent < 0 && link->sendError != WSAEWOULDBLOCK)
			return 0;
		if (sent > 0) {
			p += sent;
			left -= sent;
			start = GetTickCount();
		}
		// Either the platform refuses more or the link's own limit is reached. A max_sendbuf of 0
		// sets no limit.
		int atMax = link->sendbuf_capped || (link->max_sendbuf && link->curr_sendbuf >= link->max_sendbuf);
		if (atMax) {
			if (link->Type & LINKTYPE_FLAG_DISCONNECT_ON_FULL) {
				if (link->Type & LINKTYPE_FLAG_CRITICAL_ALERTS_ON_RESIZE_AND_DISCONNECT)
					sendAlert(1, "LINK_FULL_DISCON_CRIT",
						"Net link %s has overflowed its %u byte send buffer and is disconnecting", link->debugName,
						(unsigned)link->curr_sendbuf);
				else if (link->Type & LINKTYPE_FLAG_RESIZE_AND_WARN)
					sendAlert(0, "LINK_FULL_DISCON",
						"Net link %s has overflowed its %u byte send buffer and is disconnecting", link->debugName,
						(unsigned)link->curr_sendbuf);
				DisconnectOnFull(link, count);
				return 0;
			}
			link->sendbuf_full = 1;
			if (link->sendbuf_full_cb)
				link->sendbuf_full_cb(link);
			waitForSendRoom(sock);
			if (!(link->Type & LINKTYPE_FLAG_NO_ALERTS_ON_FULL_SEND_BUFFER) && !link->sent_sleep_alert) {
				// One alert for each link, however often it has to wait.
				link->sent_sleep_alert = 1;
				sendAlert(0, "LINK_SLEEP",
					"Net link %s is full (send buff size: %u) and is sleeping. This probably means that it is sending "
					"data faster than the receiving process can handle it, and may need investigation",
					link->debugName, (unsigned)link->max_sendbuf);
			}
			link->full_count++;
			link->sendbuf_was_full = 1;
			// A non-zero send time-out ends the wait whatever the link type.
			if (sendTimedOut(link, start, left))
				return 0;
			continue;
		}
		int before = link->curr_sendbuf;
		// Stopping at 2^29 keeps the doubling below within an int. The next round then finds the
		// buffer at its limit.
		if (before >= (1 << 29)) {
			link->sendbuf_capped = 1;
			continue;
		}
		// 65,536 becomes 131,072, and an unknown size starts at 8,192.
		int size = before > 0 ? before * 2 : 8192;
		if (link->max_sendbuf && size > link->max_sendbuf)
			size = link->max_sendbuf;
		resizeSendBuffer(sock, size, link);
		// The platform may keep the size it had: then the buffer is as large
		// as it gets.
		if (link->curr_sendbuf <= before)
			link->sendbuf_capped = 1;
		if (link->Type & LINKTYPE_FLAG_RESIZE_AND_WARN) {
			// The thresholds are an eighth, a quarter and half of max_sendbuf: with 8 MB, the
			// alerts come above 1, 2 and 4 MB. One resize can pass several, so this loops; each is
			// reported once.
			while (link->sentResizeAlert < 3 &&
				   link->curr_sendbuf > (link->max_sendbuf >> (3 - link->sentResizeAlert))) {
				link->sentResizeAlert++;
				if (link->resize_cb)
					link->resize_cb(link, link->curr_sendbuf);
				int critical = (link->Type & LINKTYPE_FLAG_CRITICAL_ALERTS_ON_RESIZE_AND_DISCONNECT) != 0;
				sendAlert(critical, critical ? "LINK_FINAL_RESIZE" : "LINK_RESIZED",
					"Net link %s has been resized to %u bytes. This is resize #%d over its nominal max of %u bytes",
					link->debugName, (unsigned)link->curr_sendbuf, link->sentResizeAlert,
					(unsigned)(link->max_sendbuf / 8));
			}
		}
	}
}

static int (*sTlsPlaintextSender)(NetLink *link, const void *bytes, int count);

void netSetTlsPlaintextSender(int (*send)(NetLink *link, const void *bytes, int count))
{
	sTlsPlaintextSender = send;
}

// Takes the packet whatever the result and clears the caller's pointer. It writes on the calling
// thread, without framing and without the send worker.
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
	if ((link->flags & LINK_TLS) && !pak->tls_transport) {
		// Plaintext of a TLS link goes to its session; only packets marked tls_transport reach the
		// socket below. With no sender installed the packet is dropped and 0 returned.
		int sent = sTlsPlaintextSender ? sTlsPlaintextSender(link, pak->data, pak->size) : 0;
		pktFree(&pak);
		return sent;
	}
	// Raised around the write, so the link shows work under way until the packet is done with.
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

// ---- Send threads ---------------------------------------------------------------------

int netNoSendBuffer;
AUTO_CMD_INT(netNoSendBuffer, netNoSendBuffer) ACMD_FLAGS(0);
int commCmdQueueSize = 1;
AUTO_CMD_INT(commCmdQueueSize, commCmdQueueSize) ACMD_FLAGS(0) ACMD_COMMENT(
	"Set commCmdQueueSize to 0 to force the production mode value, otherwise use >1 to set it.\n");

int DEFAULT_LATELINK_comm_commandqueue_size(void)
{
	return 4096;
}

static int roundUpPow2(int n)
{
	int p = 1;
	// 5,000 gives 8,192. The second test ends the loop at 2^30, before the shift could overflow.
	while (p < n && p < (1 << 30))
		p <<= 1;
	return p;
}

// Production mode ignores the setting. Otherwise 0 asks for the production size, 1 is the default
// of 4,096, and other values are raised to at least 128: 50 gives 128.
int commSendThreadQueueSize(void)
{
	int size;
	if (isProductionMode() || commCmdQueueSize == 0)
		size = comm_commandqueue_size();
	else if (commCmdQueueSize == 1)
		size = 4096;
	else
		size = commCmdQueueSize < 128 ? 128 : commCmdQueueSize;
	return roundUpPow2(size);
}

static bool linkCanWrite(NetLink *link)
{
	return link->memory_out || link->sock != (uintptr_t)-1;
}

static void outboxDone(NetLink *link)
{
	// clang-format off
	assert(link->outbox);
	// clang-format on
	InterlockedDecrement(&link->outbox);
}

// Takes over the packet and the outbox count raised for it. A dropped packet gives the count back
// at once; a chained one keeps it until pktSendThreadFlush is done with it.
static void pktSendThreadQueue(PktSendThread *st, Packet *pkt)
{
	(void)st;
	NetLink *link = pkt->link;
	if (link->noMoreSending || !linkCanWrite(link)) {
		pktFree(&pkt);
		outboxDone(link);
		return;
	}
	// Framed before it is chained, so sequence ids and cipher bytes follow the order of the chain.
	pktSendThreadFrame(pkt);
	// clang-format off
	assert(!pkt->nextInSendThread);
	// clang-format on
	if (!link->send_tail) {
		// clang-format off
		assert(!link->send_head);
		// clang-format on
		link->send_head = link->send_tail = pkt;
	} else {
		link->send_tail->nextInSendThread = pkt;
		link->send_tail = pkt;
	}
}

// Makes room for n more bytes in the coalescing buffer; total is what the
// queue still holds from the current packet on.
static void sendBufferReserve(PktSendThread *st, int n, int total)
{
	// At full size there is nothing to grow; the caller cuts its pieces to the room that is left.
	if (st->send_buffer_used + n <= st->send_buffer_size || st->send_buffer_size >= PKTSEND_BUFFER_MAX)
		return;
	int size = st->send_buffer_size;
	// The first size is what the queue still holds, at least 1,024, so one allocation often serves
	// the whole flush: 3,000 queued bytes start at 3,000.
	if (!size)
		size = total < 1024 ? 1024 : total;
	while (size < st->send_buffer_used + n)
		size *= 2;
	if (size > PKTSEND_BUFFER_MAX)
		size = PKTSEND_BUFFER_MAX;
	st->send_buffer = (uint8_t *)hkRealloc(st->send_buffer, (size_t)size);
	st->send_buffer_size = size;
}

static int writeSendBuffer(PktSendThread *st, NetLink *link)
{
	int ok = netSafeSend(link, link->sock, st->send_buffer, st->send_buffer_used) > 0;
	// Emptied even after a failed write; the callers then set noMoreSending, so those bytes are
	// not tried again.
	st->send_buffer_used = 0;
	return ok;
}

// The finished capture is swapped whole, so a dump putting its capture
// back and a send thread stopping another never both keep one.
static char *volatile sFinishedCapture;
// A request that the next flush of a capturing link takes up and resets.
volatile long gNetStopCapture;

char *netCaptureTakeFinished(void)
{
	return (char *)InterlockedExchangePointer((void *volatile *)&sFinishedCapture, NULL);
}

void netCapturePutFinished(char *capture)
{
	char *old = (char *)InterlockedExchangePointer((void *volatile *)&sFinishedCapture, capture);
	// A finished capture that nobody took is freed here, so at most one is kept.
	estrDestroy(&old);
}

static void captureStopIfAsked(NetLink *link)
{
	// The exchange comes last, so a link without a capture does not use up the request, and only
	// one worker can win it.
	if (!link->capture || !gNetStopCapture || !InterlockedExchange(&gNetStopCapture, 0))
		return;
	char *capture = link->capture;
	link->capture = NULL;
	netCapturePutFinished(capture);
	printf_timed("background thread has stopped capturing.\n");
}

static void pktSendThreadFlush(PktSendThread *st, NetLink *link)
{
	Packet *pkt = link->send_head;
	if (!pkt)
		return;
	captureStopIfAsked(link);
	// The chain is detached before writing; each packet is freed below, and the link must not
	// still point at it.
	link->send_head = link->send_tail = NULL;
	st->send_buffer_used = 0;
	while (pkt) {
		Packet *next = pkt->nextInSendThread;
		pkt->nextInSendThread = NULL;
		// Tested for each packet: after a failure the rest are only freed and counted off.
		int ok = !link->noMoreSending && linkCanWrite(link);
		// A lone packet is written straight from its own memory. Once the buffer holds bytes,
		// later packets must go through it too, or they would overtake them.
		if (ok && (st->send_buffer_used || (!netNoSendBuffer && next))) {
			int total = 0;
			for (Packet *q = pkt; q; q = q->nextInSendThread)
				total += q->size;
			const uint8_t *src = pkt->data;
			int left = pkt->size;
			while (ok && left > 0) {
				// A packet may be split between two writes: with 12 bytes of room, one of 40 goes
				// as 12 and 28. The peer finds frames by their length, not by write.
				int piece = PKTSEND_BUFFER_MAX - st->send_buffer_used;
				if (piece > left)
					piece = left;
				sendBufferReserve(st, piece, total);
				// clang-format off
				assert(st->send_buffer_used + piece <= st->send_buffer_size);
				// clang-format on
				memcpy(st->send_buffer + st->send_buffer_used, src, (size_t)piece);
				st->send_buffer_used += piece;
				// clang-format off
				assert(st->send_buffer_used <= (512*1024));
				// clang-format on
				src += piece;
				left -= piece;
				total -= piece;
				if (st->send_buffer_used == PKTSEND_BUFFER_MAX)
					ok = writeSendBuffer(st, link);
			}
		} else if (ok) {
			ok = netSafeSend(link, link->sock, pkt->data, pkt->size) > 0;
		}
		pktFree(&pkt);
		if (!ok)
			link->noMoreSending = 1;
		outboxDone(link);
		pkt = next;
	}
	if (st->send_buffer_used) {
		if (link->noMoreSending || !writeSendBuffer(st, link))
			link->noMoreSending = 1;
		st->send_buffer_used = 0;
	}
}

// Writes what is queued first and then shuts down only the sending half, so the peer gets all the
// data before the end. It settles the outbox count that linkFlushAndClose raised.
static void netCloseDispatch(PktSendThread *st, NetLink *link)
{
	pktSendThreadFlush(st, link);
	if (!link->noMoreSending && link->sock != (uintptr_t)-1)
		shutdown((SOCKET)link->sock, SD_SEND);
	link->disconnect_timer = (int)GetTickCount();
	link->shuttingDown = 0;
	outboxDone(link);
}

static void *cmdPointer(void *data)
{
	void *p;
	// Copied out, so the command's data need not be aligned for a pointer.
	memcpy(&p, data, sizeof(p));
	return p;
}

// Each command's run is one CPU-usage sample while capture is on.
static uint64_t cpuSampleStart(void)
{
	return simpleCpu_IsCapturing() ? (uint64_t)timerCpuTicks64() : 0;
}

static void cpuSampleEnd(uint64_t start)
{
	// A start of 0 means that capture was off, so a capture switched on in mid-command gives no
	// half sample.
	if (start)
		simpleCpuUsageRecord(SIMPLECPU_PKTSEND, start, (uint64_t)timerCpuTicks64());
}

static void handleQueue(void *userData, void *data, WTCmdPacket *)
{
	uint64_t start = cpuSampleStart();
	pktSendThreadQueue((PktSendThread *)userData, (Packet *)cmdPointer(data));
	cpuSampleEnd(start);
}

static void handleQueueFlush(void *userData, void *data, WTCmdPacket *)
{
	uint64_t start = cpuSampleStart();
	Packet *pkt = (Packet *)cmdPointer(data);
	// Taken before the packet is queued, because pktSendThreadQueue may free it.
	NetLink *link = pkt->link;
	pktSendThreadQueue((PktSendThread *)userData, pkt);
	pktSendThreadFlush((PktSendThread *)userData, link);
	cpuSampleEnd(start);
}

static void handleFlush(void *userData, void *data, WTCmdPacket *)
{
	uint64_t start = cpuSampleStart();
	NetLink *link = (NetLink *)cmdPointer(data);
	pktSendThreadFlush((PktSendThread *)userData, link);
	// Counted off last, so the outbox stays above zero while the flush still uses the link.
	outboxDone(link);
	cpuSampleEnd(start);
}

static void handleClose(void *userData, void *data, WTCmdPacket *)
{
	uint64_t start = cpuSampleStart();
	netCloseDispatch((PktSendThread *)userData, (NetLink *)cmdPointer(data));
	cpuSampleEnd(start);
}

// A frame marker: nothing but its sample.
static void handleFrame(void *, void *, WTCmdPacket *)
{
	cpuSampleEnd(cpuSampleStart());
}

static PktSendThread *sendThreadCreate(int threaded)
{
	PktSendThread *st = (PktSendThread *)hkCalloc(1, sizeof(PktSendThread));
	st->wt = wtCreate(commSendThreadQueueSize(), 2, st, "pktSendThread", 1);
	// The handlers are registered before the worker starts, so no command can find its slot empty.
	wtRegisterCmdDispatch(st->wt, PKTSEND_CMD_QUEUE, handleQueue);
	wtRegisterCmdDispatch(st->wt, PKTSEND_CMD_QUEUE_FLUSH, handleQueueFlush);
	wtRegisterCmdDispatch(st->wt, PKTSEND_CMD_FLUSH, handleFlush);
	wtRegisterCmdDispatch(st->wt, PKTSEND_CMD_CLOSE, handleClose);
	wtRegisterCmdDispatch(st->wt, PKTSEND_CMD_FRAME, handleFrame);
	wtSetThreaded(st->wt, threaded, 0, 1);
	wtStart(st->wt, 0);
	return st;
}

static void sendThreadDestroy(PktSendThread *st)
{
	if (!st)
		return;
	// The worker goes first, because its handlers use the buffer and the struct freed after it.
	wtDestroy(st->wt);
	hkFree(st->send_buffer);
	hkFree(st);
}

void commCreateSendThreads(NetComm *comm, int count)
{
	if (!comm)
		return;
	// A count of 0 still makes one worker, but one without a thread of its own.
	int threaded = count > 0 && !comm->inline_send_thread;
	if (count <= 0)
		count = 1;
	for (int i = 0; i < count; i++)
		eaPush(&comm->send_threads, sendThreadCreate(threaded));
}

void commDestroySendThreads(NetComm *comm)
{
	if (!comm)
		return;
	for (int i = 0; i < eaSize(&comm->send_threads); i++)
		sendThreadDestroy((PktSendThread *)comm->send_threads[i]);
	eaDestroy(&comm->send_threads);
}

void commFlushSendThreads(NetComm *comm)
{
	for (int i = 0; comm && i < eaSize(&comm->send_threads); i++)
		wtFlush(((PktSendThread *)comm->send_threads[i])->wt, 0);
}

// Queues one pointer command under the worker's command lock (the ring has
// one writer at a time).
static void sendThreadQueue(PktSendThread *st, int cmd, void *ptr)
{
	wtLockCmdQueue(st->wt);
	// The address of ptr is given, so the command carries the pointer itself; cmdPointer unpacks
	// it.
	wtQueueCmd(st->wt, cmd, &ptr, (uint32_t)sizeof(ptr));
	wtUnlockCmdQueue(st->wt);
}

void commSendThreadsForceFrame(NetComm *comm)
{
	for (int i = 0; comm && i < eaSize(&comm->send_threads); i++)
		sendThreadQueue((PktSendThread *)comm->send_threads[i], PKTSEND_CMD_FRAME, NULL);
}

void linkAttachSendThread(NetLink *link, NetComm *comm)
{
	if (!link || !comm || !eaSize(&comm->send_threads))
		return;
	int n = eaSize(&comm->send_threads);
	// Workers are dealt out in turn: with three, links get 0, 1, 2, 0. The unsigned remainder
	// stays in range when the counter wraps. A link keeps its worker, which keeps its packets in
	// order.
	link->send_thread = comm->send_threads[(unsigned)comm->send_thread_counter++ % (unsigned)n];
}

// Links without a comm share one worker that runs on the caller's thread.
static PktSendThread *sDirectSendThread;
static CRITICAL_SECTION sDirectSendLock;
// Readied during static initialization, before linkSendThread first enters it.
static const int sDirectSendLockReady = (InitializeCriticalSection(&sDirectSendLock), 1);

static PktSendThread *linkSendThread(NetLink *link)
{
	if (link->send_thread)
		return (PktSendThread *)link->send_thread;
	// Covers the test and the creation, so two first callers cannot each make a worker.
	EnterCriticalSection(&sDirectSendLock);
	if (!sDirectSendThread)
		sDirectSendThread = sendThreadCreate(0);
	LeaveCriticalSection(&sDirectSendLock);
	return sDirectSendThread;
}

// ---- Packet sends ------------------------------------------------------------------------

int pktSendInternal(Packet **ppak, int flush)
{
	if (!ppak || !*ppak)
		return 0;
	Packet *pak = *ppak;
	*ppak = NULL;
	NetLink *link = pak->link;
	if (!link || !link->connected || link->Disconnected) {
		pktFree(&pak);
		return 0;
	}
	// Raised before queueing, since the worker may finish and lower it before this call goes on.
	InterlockedIncrement(&link->outbox);
	if (flush)
		link->bytes_since_flush = 0;
	sendThreadQueue(linkSendThread(link), flush ? PKTSEND_CMD_QUEUE_FLUSH : PKTSEND_CMD_QUEUE, pak);
	// A countdown: set to 3, the link is removed after the third packet is queued. The packet
	// itself belongs to the worker by now and must not be touched.
	if (link->deliberate_packet_disconnect > 0 && --link->deliberate_packet_disconnect == 0)
		linkQueueRemove(link, "deliberate_packet_disconnect");
	return 1;
}

// A held-back packet of simulated lag.
typedef struct LaggedPacket {
	uint32_t queued_ms;
	Packet *pak;
	int flush;
} LaggedPacket;

static LaggedPacket ***laggedQueue(NetLink *link)
{
	return (LaggedPacket ***)&link->lagged_packets;
}

int linkLaggedPacketCount(const NetLink *link)
{
	return link ? eaSize((LaggedPacket ***)&link->lagged_packets) : 0;
}

static int linkHoldBack(NetLink *link, Packet *pak, int flush)
{
	LaggedPacket *entry = (LaggedPacket *)hkCalloc(1, sizeof(LaggedPacket));
	entry->queued_ms = GetTickCount();
	entry->pak = pak;
	entry->flush = flush;
	// Only the first held packet enters the link in the listen's list; the link leaves it when the
	// queue is destroyed.
	if (!link->lagged_packets && link->listen)
		eaPushUnique(&link->listen->linksWithLaggedPackets, link);
	eaPush(laggedQueue(link), entry);
	return 1;
}

void linkSendLaggedPackets(NetLink *link, int force)
{
	if (!link || !link->lagged_packets)
		return;
	LaggedPacket ***queue = laggedQueue(link);
	int delay = link->lag + (link->lag_vary > 0 ? randIntBelow(link->lag_vary) : 0);
	uint32_t now = GetTickCount();
	while (eaSize(queue)) {
		LaggedPacket *entry = (*queue)[0];
		// Half of the lag is spent on the sending side: lag 200 with lag_vary 0 holds a packet for
		// 100 ms. The loop stops at the first packet not yet due, so none overtakes another.
		if (!force && now - entry->queued_ms < (uint32_t)(delay / 2))
			break;
		eaRemove(queue, 0);
		Packet *pak = entry->pak;
		int flush = entry->flush;
		hkFree(entry);
		pktSendInternal(&pak, flush);
	}
	if (force || !eaSize(queue)) {
		eaDestroy(queue);
		// The null pointer sends later packets straight through pktGoOut again.
		link->lagged_packets = NULL;
		if (link->listen)
			eaFindAndRemove(&link->listen->linksWithLaggedPackets, link);
	}
}

void linkFreeLaggedPackets(NetLink *link)
{
	if (!link || !link->lagged_packets)
		return;
	LaggedPacket ***queue = laggedQueue(link);
	for (int i = 0; i < eaSize(queue); i++) {
		// These packets were never queued, so no outbox count has to be given back.
		pktFree(&(*queue)[i]->pak);
		hkFree((*queue)[i]);
	}
	eaDestroy(queue);
	link->lagged_packets = NULL;
	if (link->listen)
		eaFindAndRemove(&link->listen->linksWithLaggedPackets, link);
}

// Goes out now, or is held back while lag is on or held-back packets wait
// (so packets keep their order when lag is switched off).
static int pktGoOut(Packet *pak, int flush)
{
	NetLink *link = pak->link;
	if (!link->lag && !link->lagged_packets)
		return pktSendInternal(&pak, flush);
	return linkHoldBack(link, pak, flush);
}

// The smallest power of two above size.
static int pktSizeAbove(int size)
{
	// Strictly above: 1,000 gives 1,024, but 1,024 gives 2,048. The caller passes sizes below
	// 262,144, so the shift cannot overflow.
	int p = 1;
	while (p <= size)
		p <<= 1;
	return p;
}

// Takes the packet in every case. The noFlush variant leaves out the send time and the link's own
// flush rules, but still flushes once PKTSEND_BUFFER_MAX bytes wait.
static int pktSendCommon(Packet **ppak, int noFlush)
{
	if (!ppak || !*ppak)
		return 0;
	Packet *pak = *ppak;
	*ppak = NULL;
	if (!noFlush)
		pak->send_time = GetTickCount();
	NetLink *link = pak->link;
	if (!link) {
		pktFree(&pak);
		return 0;
	}
	if (link->flags & LINK_TLS) {
		assertmsgf(!(link->flags & LINK_TLS),
			"Trying to send a packet on %s with pktSend rather than pktSendRaw. TLS links only support pktSendRaw",
			link->debugName);
		pktFree(&pak);
		return 0;
	}
	// Sending before the link is connected is a caller's mistake and is reported. On a link that
	// has been connected and lost it is normal; pktSendInternal drops such packets quietly.
	if (!link->connected && !link->Disconnected && !link->user_disconnect) {
		printf_timed("link id %u ptr %p size %d addr %u port %u\n", (unsigned)link->ID, (void *)link, pak->size,
			(unsigned)link->addr.ip, (unsigned)linkGetPort(link));
		devassertmsg(link->connected, "NetLink must be connected before data can be sent");
		pktFree(&pak);
		return 0;
	}
	pktCountSent(pak);
	// clang-format off
	assert(pak->sendable);
	// clang-format on
	if (pak->size > 512 && pak->size < 262144)
		link->default_pktsize = pktSizeAbove(pak->size);
	// The 8 bytes are the checksum and sequence id that pktSendThreadFrame adds later; the length
	// word is already part of size.
	int bytes = pak->size + ((link->flags & LINK_CRC) ? 8 : 0);
	link->stats.send.packets++;
	link->stats.send.real_packets++;
	link->stats.send.bytes += bytes;
	link->bytes_since_flush += bytes;
	int flush = link->bytes_since_flush >= PKTSEND_BUFFER_MAX;
	if (!noFlush && ((link->flags & LINK_FORCE_FLUSH) || (link->flush_limit && link->bytes_since_flush >= link->flush_limit)))
		flush = 1;
	// Copied into the packet, because the worker compresses later, when the link's setting may
	// have changed.
	pak->no_compress = link->no_compress;
	if (link->auto_ping) {
		// Sent without a flush, as the ping follows at once and carries it for both.
		if (!pktGoOut(pak, 0))
			return 0;
		// The ping restarts the unflushed count; it is unflushed itself, so a
		// later linkFlush still writes the queue.
		Packet *ping = pktCreatePing(link);
		if (!flush)
			link->bytes_since_flush += ping->size + ((link->flags & LINK_CRC) ? 8 : 0);
		return pktGoOut(ping, flush);
	}
	return pktGoOut(pak, flush);
}

int pktSend(Packet **ppak)
{
	return pktSendCommon(ppak, 0);
}

// The global state machine sends the packets queued for its next state
// change through these.
[[maybe_unused]] static int sGsmPacketCallsInstalled = (GSM_SetPacketCalls(pktSend, pktFree), 1);

int pktSendNoFlush(Packet **ppak)
{
	return pktSendCommon(ppak, 1);
}

int pktSendToLink(Packet **ppak, NetLink *link)
{
	if (ppak && *ppak)
		(*ppak)->link = link;
	return pktSendCommon(ppak, 0);
}

void linkFlush(NetLink *link)
{
	// With nothing sent since the last flush there is nothing to write, so no command is queued.
	if (!link || !link->bytes_since_flush || (link->flags & LINK_FAKE_LINK))
		return;
	link->bytes_since_flush = 0;
	// A flush asked while packets are held back travels with the last of
	// them, or they would wait in the send queue for a flush that came early.
	if (linkLaggedPacketCount(link)) {
		LaggedPacket ***queue = laggedQueue(link);
		(*queue)[eaSize(queue) - 1]->flush = 1;
	}
	InterlockedIncrement(&link->outbox);
	sendThreadQueue(linkSendThread(link), PKTSEND_CMD_FLUSH, link);
}

// Unlike linkFlush it queues the command even when no unflushed bytes are counted, and it leaves
// packets held back by lag where they are.
void linkDrainSendQueue(NetLink *link)
{
	if (!link || (link->flags & LINK_FAKE_LINK))
		return;
	link->bytes_since_flush = 0;
	InterlockedIncrement(&link->outbox);
	sendThreadQueue(linkSendThread(link), PKTSEND_CMD_FLUSH, link);
}

void linkFlushAndClose(NetLink **plink, const char *reason)
{
	if (!plink || !*plink)
		return;
	NetLink *link = *plink;
	*plink = NULL;
	assert(!(link->cleared_user_link_ptr));
	link->cleared_user_link_ptr = 1;
	NetComm *comm = link->listen ? link->listen->comm : NULL;
	// With no comm to finish a delayed close, or the connection already gone, the link is removed
	// at once.
	if (link->Disconnected || !comm) {
		linkRemove_wReason(&link, "linkFlushAndClose");
		return;
	}
	// A reason recorded earlier is kept.
	InterlockedCompareExchangePointer(
		(void *volatile *)&link->disconnect_reason, (void *)(reason ? reason : "linkFlushAndClose"), NULL);
	// Set before the close command is queued; netCloseDispatch clears it once the data are out.
	link->shuttingDown = 1;
	// clang-format off
	assert(eaFind(&comm->flushedDisconnects, link) < 0);
	// clang-format on
	eaPush(&comm->flushedDisconnects, link);
	// Held packets are queued ahead of the close command on the same worker, so they go out before
	// the shutdown.
	linkSendLaggedPackets(link, 1);
	link->bytes_since_flush = 0;
	InterlockedIncrement(&link->outbox);
	sendThreadQueue(linkSendThread(link), PKTSEND_CMD_CLOSE, link);
}

// Records the link's counters under the ping's id, so an answer carrying that id can be matched
// with them. The history is a ring whose oldest entry is overwritten.
Packet *pktCreatePing(NetLink *link)
{
	static PacketTracker *tracker;
	if (!tracker)
		tracker = PacketTrackerFind(__FILE__, __LINE__, "PACKETCMD_PING");
	Packet *pak = pktCreate_dbg(link, PACKETCMD_PING, tracker, __FILE__, __LINE__);
	LinkStats *stats = &link->stats;
	stats->history_idx = (stats->history_idx + 1) % LINK_PING_HISTORY;
	LinkPingHistory *h = &stats->ping_history[stats->history_idx];
	memset(h, 0, sizeof(*h));
	h->ping_id = (uint32_t)stats->send.real_packets;
	h->sent_ticks = timerCpuTicks();
	// Takes the unflushed count and then clears it; pktSendCommon adds the ping's own size again
	// when no flush follows.
	h->bytes_queued = (uint32_t)link->bytes_since_flush;
	link->bytes_since_flush = 0;
	h->recv_bytes = (uint32_t)stats->recv.bytes;
	h->recv_real_bytes = (uint32_t)stats->recv.real_bytes;
	h->sent_bytes = (uint32_t)stats->send.bytes;
	h->sent_real_bytes = (uint32_t)stats->send.real_bytes;
	pktPutBits(pak, 32, h->ping_id);
	return pak;
}

void linkSendKeepAlive(NetLink *link)
{
	if (!link)
		return;
	Packet *pak = pktCreate(link, PACKETCMD_PING);
	// An id of 0 and no history entry: this one only keeps traffic going and measures nothing.
	pktPutBits(pak, 32, 0);
	pktSend(&pak);
}

void linkSendDisconnect(NetLink *link)
{
	if (!link)
		return;
	Packet *pak = pktCreate(link, PACKETCMD_DISCONNECT);
	pktSend(&pak);
	// pktSend alone may leave the packet waiting in the send queue, so it is pushed out here.
	linkFlush(link);
}
