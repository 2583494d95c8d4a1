// The receive side of the wire framing (see netreceive.h).
#include <winsock2.h>
#include <windows.h>

#include "netreceive.h"

#include <string.h>
#include <zlib.h>

#include "crypt.h"
#include "error.h"
#include "linkcodec.h"
#include "logging.h"
#include "memtrack.h"
#include "nethandshake.h"
#include "netlink.h"
#include "nettls.h"
#include "packet.h"
#include "scratchstack.h"
#include "superassert.h"

// Turns the bytes of a link's transport into handler calls. linkCodecReceive takes copied bytes
// and picks the route: TLS session, raw delivery, framing or the handshake;
// linkCodecReceiveInPlace takes bytes already read in behind the receive packet's size. Framed
// bytes go through linkFramedRecv, which decrypts, inflates and lets splitFrames call the handler
// for each frame. The routes share link->recv_pak, whose size marks the end of the usable bytes.
// The RC4 state, the inflate stream and recv_seq_id run on between reads, so input must arrive in
// order and exactly once.
AUTO_MEMBUDGET("Networking");

// Compressed input is inflated and split in slices of this size, so a
// receive buffer never holds more than one partial frame (at most the
// link's frame limit) plus the output of one slice, however well the peer's
// data compress.
#define INFLATE_SLICE 512

static void releaseReceivePacket(NetLink *link)
{
	// Detached before it is freed, so the link holds no pointer to a packet that is going away.
	Packet *pak = link->recv_pak;
	link->recv_pak = NULL;
	pktFree(&pak);
}
// The comma expression installs the release hook during static initialization; the stored 1 only
// gives the initializer a value.
static int sReleaseInstalled = (linkSetReceivePacketRelease(releaseReceivePacket), 1);

Packet *linkReceivePacket(NetLink *link)
{
	(void)sReleaseInstalled;
	if (!link)
		return NULL;
	if (!link->recv_pak) {
		link->recv_pak = pktCreateReceive(link);
		// Sampled at creation only; linkCodecReceive samples it again for frames that arrive
		// together with the handshake.
		link->recv_pak->has_verify_data = (link->flags & LINK_PACKET_VERIFY) ? 1 : 0;
	}
	return link->recv_pak;
}

static inline uint32_t loadWord(const uint8_t *p)
{
	// Frames start at any byte offset, so the word is copied rather than read through a cast
	// pointer.
	uint32_t v;
	memcpy(&v, p, 4);
	return v;
}

static bool ensureRoom(Packet *pak, int bytes)
{
	// Compares the free space with bytes instead of adding to size, which could overflow for a
	// huge count.
	return pak->max_size - pak->size >= bytes || pktGrow(pak, bytes);
}

// Copies of input that inflate overwrites: on the stack below 16,384
// bytes, else scratch memory.
struct InputCopy {
	uint8_t local[16384];
	uint8_t *bytes;
};

// Needed because inflateAppend writes its output to the very place where the compressed input
// lies. Each call must be paired with releaseInput, which tells scratch memory from the stack by
// comparing the pointers.
static const uint8_t *copyInput(InputCopy *copy, const uint8_t *bytes, int count)
{
	copy->bytes = count < (int)sizeof(copy->local) ? copy->local : (uint8_t *)ScratchAllocUninit((uint32_t)count);
	memcpy(copy->bytes, bytes, (size_t)count);
	return copy->bytes;
}

static void releaseInput(InputCopy *copy)
{
	if (copy->bytes != copy->local)
		ScratchFree(copy->bytes);
}

// Inflates n bytes into the space behind size, advancing size; the bytes
// produced, or -1 on a stream error.
static int inflateAppend(z_stream *z, Packet *pak, const uint8_t *in, int n)
{
	z->next_in = (Bytef *)in;
	z->avail_in = (uInt)n;
	int produced = 0;
	// A full output buffer does not show whether inflate holds more, so the loop goes round again
	// with at least 512 bytes of room. If nothing was held back, that round gives Z_BUF_ERROR with
	// no output and ends the loop normally.
	for (;;) {
		if (pak->max_size - pak->size < 512 && !pktGrow(pak, 512))
			return -1;
		uInt room = (uInt)(pak->max_size - pak->size);
		// The data pointer is read afresh in each round, since growing the packet can move its
		// buffer.
		z->next_out = pak->data + pak->size;
		z->avail_out = room;
		int result = inflate(z, Z_SYNC_FLUSH);
		int got = (int)(room - z->avail_out);
		pak->size += got;
		produced += got;
		if (result == Z_BUF_ERROR && !got && !z->avail_in)
			return produced; // nothing more to give
		// Even Z_STREAM_END counts as an error: the peer's stream runs for the life of the link
		// and has no end.
		if (result != Z_OK)
			return -1;
		// Input used up with output room to spare means that inflate has given all it can.
		if (!z->avail_in && z->avail_out)
			return produced;
	}
}

// The count bytes must already lie within the buffer behind size. The inflate stream moves on even
// when the call fails, so the same input cannot be tried again.
int pktUncompress(Packet *pak, int count)
{
	NetLink *link = pak ? pak->link : NULL;
	LinkCompression *c = link ? linkCompression(link) : NULL;
	if (!c || count < 0)
		return -1;
	if (link->flags & LINK_CRAZY_DEBUGGING)
		linkDebugRingWrite(link, LINK_RING_RECV_COMPRESS, pak->data + pak->size, count);
	InputCopy copy;
	const uint8_t *in = copyInput(&copy, pak->data + pak->size, count);
	int size = pak->size;
	int produced = inflateAppend(c->recv, pak, in, count);
	// inflateAppend advanced size; it is put back so that the caller finds the output directly
	// behind it.
	pak->size = size;
	releaseInput(&copy);
	return produced;
}

static int closeFraming(NetLink *link, const char *reason)
{
	// The 0 lets callers close the link and pass on the stop result in one statement.
	linkCloseSocket(link, reason);
	return 0;
}

// Splits the frames the buffer holds; the partial tail moves to the start.
static int splitFrames(NetLink *link, LinkFrameHandler handler, void *userData)
{
	Packet *pak = link->recv_pak;
	const int crc = (link->flags & LINK_CRC) != 0;
	// With CRC a frame starts with length, checksum and sequence id, 4 bytes each; without it,
	// only with the length.
	const int header = crc ? 12 : 4;
	const int limit = linkGetMaxFrameSize(link);
	int total = pak->size;
	int pos = 0;
	char ip[32];
	while (total - pos >= 4) {
		const uint8_t *frame = pak->data + pos;
		int unread = total - pos;
		// The sequence id is checked as soon as it is there, before the length is used. A partial
		// frame is checked again on the next call, which works because recv_seq_id only moves once
		// the frame is complete.
		if (crc && unread >= 12) {
			int seq_id = (int)loadWord(frame + 8);
			if (seq_id != link->recv_seq_id + 1) {
				log_printf(LOG_NETCRC, "%s bad seq id %d/%d", linkGetIpStr(link, ip, sizeof(ip)), seq_id, link->recv_seq_id + 1);
				return closeFraming(link, "seq_id != link->recv_seq_id + 1");
			}
		}
		int size = (int)loadWord(frame);
		// The length counts the header too. Words of 2^31 and above turn negative and fail here as
		// well, and every accepted frame moves pos on by at least 4.
		if (size < header) {
			log_printf(LOG_NETCRC, "%s bad size: %d - id: %d", linkGetIpStr(link, ip, sizeof(ip)), size, (int)pak->id);
			return closeFraming(link, "size < NET_LINK_PACKET_HEADER_SIZE(link)");
		}
		if (size > limit) {
			// One length word must not take all memory.
			log_printf(LOG_NETCRC, "%s frame too long: %d - limit: %d - id: %d", linkGetIpStr(link, ip, sizeof(ip)), size, limit,
				(int)pak->id);
			return closeFraming(link, "size > linkGetMaxFrameSize(link)");
		}
		if (size > unread) {
			// A frame of 100 bytes of which 60 are here leaves 40 to wait for.
			link->bytesWaitingToRecv = size - unread;
			break;
		}
		link->bytesWaitingToRecv = 0;
		int end = pos + size;
		link->recv_seq_id++;
		if (crc) {
			uint32_t stored = loadWord(frame + 4);
			// The checksum covers what follows the 12-byte header, so a frame of 50 bytes sums 38.
			uint32_t local_crc = cryptAdler32(frame + 12, size - 12);
			if (stored != local_crc) {
				log_printf(LOG_NETCRC, "%s bad crc - size: %d - id: %d", linkGetIpStr(link, ip, sizeof(ip)), end, (int)pak->id);
				return closeFraming(link, "crc != local_crc");
			}
		}
		link->stats.recv.packets++;
		link->pak_id++;
		pak->id = (uint32_t)link->pak_id;
		// Size is lowered to the frame's end while the handler reads, so the packet seems to hold
		// this one frame. The handler must leave the receive packet alive, as it is used again
		// right after the call.
		pak->size = end;
		pak->idx = pos + header;
		int cmd = (int)pktGetBits(pak, 8);
		int go = handler ? handler(link, pak, cmd, userData) : 1;
		// Whatever the handler read, the next frame starts at this one's end.
		pak->size = total;
		pak->idx = 0;
		pos = end;
		if (!go)
			return 0;
	}
	if (pos) {
		// With 300 bytes held and frames ending at 260, the last 40 move to the front. The ranges
		// can overlap, hence memmove.
		memmove(pak->data, pak->data + pos, (size_t)(total - pos));
		pak->size = total - pos;
	}
	pak->idx = 0;
	return 1;
}

static int linkFramedRecvBytes(NetLink *link, Packet *pak, uint8_t *fresh, int count, LinkFrameHandler handler,
	void *userData);

int linkFramedRecv(NetLink *link, int count, LinkFrameHandler handler, void *userData)
{
	Packet *pak = link ? link->recv_pak : NULL;
	if (!pak || count < 0 || count > pak->max_size - pak->size)
		return 0;
	uint8_t *fresh = pak->data + pak->size;
	// A handler may process an acknowledgement during the call, so the count is compared
	// afterwards.
	int acks = link->ping_ack_recv_count;
	link->compressed_bytes_recv_since_ping_ack += count;
	int ok = linkFramedRecvBytes(link, pak, fresh, count, handler, userData);
	// The byte counts restart once an acknowledgement came.
	if (link->ping_ack_recv_count != acks) {
		link->compressed_bytes_recv_since_ping_ack = 0;
		link->uncompressed_bytes_recv_since_ping_ack = 0;
	}
	return ok;
}

static void countUsable(NetLink *link, int n)
{
	link->stats.recv.bytes += n;
	link->uncompressed_bytes_recv_since_ping_ack += n;
}

static int linkFramedRecvBytes(NetLink *link, Packet *pak, uint8_t *fresh, int count, LinkFrameHandler handler,
	void *userData)
{
	// The sender compresses first and encrypts last, so decryption comes first here. It works in
	// place and must cover each byte once.
	if (link->flags & LINK_ENCRYPT) {
		LinkEncryption *e = linkEncryption(link);
		if (e && e->recv)
			cryptRc4(e->recv, fresh, count);
	}
	LinkCompression *c = linkCompression(link);
	if (!(link->flags & LINK_COMPRESS) || !c) {
		// Only this path advances size by count; on the compressed path inflateAppend advances it
		// by the inflated length.
		pak->size += count;
		countUsable(link, count);
		if (link->flags & LINK_CRAZY_DEBUGGING)
			linkDebugRingWrite(link, LINK_RING_RECV, fresh, count);
		return splitFrames(link, handler, userData);
	}
	if (link->flags & LINK_CRAZY_DEBUGGING)
		linkDebugRingWrite(link, LINK_RING_RECV_COMPRESS, fresh, count);
	InputCopy copy;
	const uint8_t *in = copyInput(&copy, fresh, count);
	int ok = 1;
	// 1,200 bytes are taken as 512, 512 and 176. Splitting after each slice frees the room of
	// finished frames before the next slice is inflated.
	for (int off = 0; off < count && ok; off += INFLATE_SLICE) {
		int n = count - off < INFLATE_SLICE ? count - off : INFLATE_SLICE;
		int got = inflateAppend(c->recv, pak, in + off, n);
		if (got < 0) {
			ok = closeFraming(link, "async_bytes_read < 0");
			break;
		}
		countUsable(link, got);
		if (link->flags & LINK_CRAZY_DEBUGGING)
			linkDebugRingWrite(link, LINK_RING_RECV, pak->data + pak->size - got, got);
		ok = splitFrames(link, handler, userData);
	}
	releaseInput(&copy);
	return ok;
}

static int isClientSide(const NetLink *link)
{
	// A link without a listen, or whose listen has no listening socket, made the connection
	// itself.
	return !link->listen || link->listen->listen_sock == (uintptr_t)-1;
}

static int findBlockEnd(const Packet *pak, int from)
{
	// The start can be negative when little had been received before, so it is raised to 0.
	for (int i = from < 0 ? 0 : from; i + 4 <= pak->size; i++)
		if (!memcmp(pak->data + i, "\r\n\r\n", 4))
			return i + 4;
	return -1;
}

#define XMLRPC_MISSING "Link flagged as LINK_REPURPOSED_XMLRPC in an executable not linked against HttpLib!"

void DEFAULT_LATELINK_netreceive_repurposeLinkForXMLRPC(NetLink *link, Packet *pak)
{
	(void)link;
	(void)pak;
	assertmsg(0, XMLRPC_MISSING);
}

void *DEFAULT_LATELINK_netreceive_createXMLRPCUserData(NetLink *link)
{
	(void)link;
	assertmsg(0, XMLRPC_MISSING);
	return NULL;
}

void DEFAULT_LATELINK_netreceive_processXMLRPC(NetLink *link, Packet *pak)
{
	(void)link;
	(void)pak;
	assertmsg(0, XMLRPC_MISSING);
}

void DEFAULT_LATELINK_netreceive_socksRecieveError(NetLink *link, U8 code)
{
	if (code == 0x5A)
		return;
	char ip[32];
	Errorf(1, __FILE__, __LINE__, "SOCKS request rejected from %s: %X", linkGetIpStr(link, ip, sizeof(ip)), code);
}

// A message of a raw link: the whole of the receive packet.
static void deliverRaw(NetLink *link, Packet *pak, LinkFrameHandler handler, void *userData)
{
	pak->idx = 0;
	if (!pak->size)
		return;
	if (link->flags & LINK_REPURPOSED_XMLRPC)
		netreceive_processXMLRPC(link, pak);
	else if (handler)
		handler(link, pak, 0, userData);
}

// The bytes of a TLS link go to its session; what it decrypts is delivered
// once the session has taken them all.
static int tlsReceive(NetLink *link, const void *bytes, int count, LinkFrameHandler handler, void *userData)
{
	int running = linkTlsReceivedCiphertext(link, bytes, count);
	Packet *pak = link->recv_pak;
	if (pak) {
		deliverRaw(link, pak, handler, userData);
		// Read from the link again, because the handler may have released the packet.
		if (link->recv_pak)
			link->recv_pak->size = 0;
	}
	// Handled after delivery, so plaintext that came with the session's end still reaches the
	// handler.
	if (!running) {
		linkQueueRemove(link, linkTlsEndReason(link));
		return 0;
	}
	return 1;
}

// A repurposed link's user data is the HTTP layer's; the listen's zeroed
// block, made before any callback saw it, goes first.
static void takeXmlRpcUserData(NetLink *link)
{
	if (link->user_data && !link->lost_user_data_ownership && link->listen && link->listen->user_data_size > 0) {
		hkFree(link->user_data);
		link->user_data = NULL;
	}
	devassert(link->user_data == NULL);
	link->user_data = netreceive_createXMLRPCUserData(link);
	// Marks the data as not the link's to free.
	link->lost_user_data_ownership = 1;
}

// The link must not be null. Size is left alone, and the pointer holds only until the packet
// grows.
uint8_t *linkReceiveRoom(NetLink *link, int bytes)
{
	Packet *pak = linkReceivePacket(link);
	if (bytes < 0 || !ensureRoom(pak, bytes))
		return NULL;
	return pak->data + pak->size;
}

int linkReceivesFramesInPlace(const NetLink *link)
{
	return link && link->connected && !(link->flags & (LINK_RAW | LINK_TLS | LINK_REPURPOSED_XMLRPC)) &&
		   !link->disconnect_reason;
}

int linkCodecReceiveInPlace(NetLink *link, int count, LinkFrameHandler handler, void *userData)
{
	if (!linkReceivesFramesInPlace(link))
		return 0;
	if (!linkFramedRecv(link, count, handler, userData)) {
		linkQueueRemove(link, NULL);
		return 0;
	}
	return 1;
}

int linkCodecReceive(NetLink *link, const void *bytes, int count, LinkFrameHandler handler, void *userData)
{
	if (!link || count < 0 || (count && !bytes) || link->disconnect_reason)
		return 0;
	Packet *pak = linkReceivePacket(link);
	if ((link->flags & LINK_TLS) && link->connected)
		return tlsReceive(link, bytes, count, handler, userData);
	if (!ensureRoom(pak, count)) {
		linkQueueRemove(link, "receive buffer limit");
		return 0;
	}
	if (link->connected || (link->flags & LINK_REPURPOSED_XMLRPC)) {
		memcpy(pak->data + pak->size, bytes, (size_t)count);
		if (link->flags & (LINK_RAW | LINK_REPURPOSED_XMLRPC)) {
			pak->size += count;
			deliverRaw(link, pak, handler, userData);
			if (link->recv_pak)
				link->recv_pak->size = 0;
			return 1;
		}
		if (!linkFramedRecv(link, count, handler, userData)) {
			linkQueueRemove(link, NULL);
			return 0;
		}
		return 1;
	}
	int before = pak->size;
	memcpy(pak->data + pak->size, bytes, (size_t)count);
	pak->size += count;
	// The blank line can straddle two reads: with 100 bytes held that end in three of its four
	// characters, the search starts at 97 and finds the end at 101.
	int end = findBlockEnd(pak, before - 3);
	if (end < 0 ? pak->size > LINK_HANDSHAKE_MAX_SIZE : end > LINK_HANDSHAKE_MAX_SIZE) {
		linkQueueRemove(link, "handshake header too long");
		return 0;
	}
	if (end < 0)
		return 1;
	int tail = pak->size - end;
	uint8_t *rest = NULL;
	if (tail) {
		// Set aside because the handshake code works on the same packet, which is then emptied.
		rest = (uint8_t *)hkMalloc((size_t)tail);
		memcpy(rest, pak->data + end, (size_t)tail);
	}
	pak->size = end;
	int xmlrpc = 0;
	if (isClientSide(link)) {
		linkHandshakeClientReply(link, pak);
	} else {
		if ((link->flags & LINK_ALLOW_XMLRPC) && end > 5 && !memcmp(pak->data, "POST ", 5))
			netreceive_repurposeLinkForXMLRPC(link, pak);
		xmlrpc = (link->flags & LINK_REPURPOSED_XMLRPC) != 0;
		if (!xmlrpc)
			netFirstServerPacket(link, pak);
	}
	link->stats.recv.bytes += end;
	link->stats.recv.packets++;
	if (xmlrpc) {
		takeXmlRpcUserData(link);
		deliverRaw(link, pak, handler, userData);
	}
	// Fetched again, since the calls above may have released the packet; a new one is made if so.
	pak = linkReceivePacket(link);
	pak->size = 0;
	pak->idx = 0;
	if (!xmlrpc && !link->cleared_user_link_ptr && link->listen && link->listen->connect_cb)
		link->listen->connect_cb(link, link->user_data);
	int ok = 1;
	// Catches a close by the handshake as well as one by the connect callback.
	if (link->disconnect_reason) {
		linkQueueRemove(link, NULL);
		ok = 0;
	} else if (xmlrpc && tail) {
		// The bytes behind the request's header are its body.
		if (!ensureRoom(pak, tail)) {
			linkQueueRemove(link, "receive buffer limit");
			ok = 0;
		} else {
			memcpy(pak->data, rest, (size_t)tail);
			pak->size = tail;
			deliverRaw(link, pak, handler, userData);
			if (link->recv_pak)
				link->recv_pak->size = 0;
		}
	} else if (link->connected && tail) {
		pak->has_verify_data = (link->flags & LINK_PACKET_VERIFY) ? 1 : 0;
		if (!ensureRoom(pak, tail)) {
			linkQueueRemove(link, "receive buffer limit");
			ok = 0;
		} else {
			memcpy(pak->data, rest, (size_t)tail);
			ok = linkFramedRecv(link, tail, handler, userData);
			if (!ok)
				linkQueueRemove(link, NULL);
		}
	}
	hkFree(rest);
	return ok;
}
