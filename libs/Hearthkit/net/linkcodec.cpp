// The per-link codec records (see linkcodec.h).
#include "linkcodec.h"

#include <string.h>
#include <zlib.h>

#include "memtrack.h"
#include "ringstream.h"

int netCompressLevelClamped(void)
{
	int level = netCompressLevel;
	return level < 0 ? 0 : level > 9 ? 9 : level;
}

// opaque is the source file the stream is charged to.
void *linkZlibAlloc(void *opaque, unsigned items, unsigned size)
{
	return memTrackMalloc((size_t)items * size, MEMTRACK_BLOCK_ORDINARY, opaque ? (const char *)opaque : __FILE__, __LINE__);
}

void linkZlibFree(void *opaque, void *address)
{
	(void)opaque;
	memTrackFree(address, MEMTRACK_BLOCK_ORDINARY);
}

static void endStream(z_stream *s, int deflating)
{
	if (!s)
		return;
	if (deflating)
		deflateEnd(s);
	else
		inflateEnd(s);
	hkFree(s);
}

void linkCompressionDestroy(LinkCompression *c)
{
	if (!c)
		return;
	endStream(c->send, 1);
	endStream(c->send_verify, 0);
	endStream(c->recv, 0);
	for (int i = 0; i < 2; i++) {
		endStream(c->debug[i].snapshot, 1);
		hkFree(c->debug[i].buffer);
	}
	ringStreamDestroy(c->SendCompress);
	ringStreamDestroy(c->RecvCompress);
	hkFree(c);
}

void linkEncryptionDestroy(LinkEncryption *e)
{
	if (!e)
		return;
	if (e->send) {
		SecureZeroMemory(e->send, sizeof(*e->send));
		hkFree(e->send);
	}
	if (e->recv) {
		SecureZeroMemory(e->recv, sizeof(*e->recv));
		hkFree(e->recv);
	}
	SecureZeroMemory(e, sizeof(*e));
	hkFree(e);
}

void linkCodecRelease(NetLink *link)
{
	if (!link)
		return;
	linkCompressionDestroy(linkCompression(link));
	link->compression = NULL;
	linkEncryptionDestroy(linkEncryption(link));
	link->encryption = NULL;
	for (int i = 0; i < 3; i++) {
		ringStreamDestroy((RingStream *)link->debug_rings[i]);
		link->debug_rings[i] = NULL;
	}
}

static const char *const sRingNames[LINK_RING_COUNT] = {
	"CrazyDebuggingSendEarly",
	"CrazyDebuggingSendCompress",
	"CrazyDebuggingSendLate",
	"CrazyDebuggingRecvCompress",
	"CrazyDebuggingRecv",
};

const char *linkDebugRingName(int ring)
{
	return ring >= 0 && ring < LINK_RING_COUNT ? sRingNames[ring] : "";
}

// Where the ring's pointer lives: the link keeps three, the compression
// record the two of the compressed bytes.
static RingStream **ringSlot(NetLink *link, int ring)
{
	LinkCompression *c = linkCompression(link);
	switch (ring) {
	case LINK_RING_SEND_EARLY: return (RingStream **)&link->debug_rings[0];
	case LINK_RING_SEND_LATE: return (RingStream **)&link->debug_rings[1];
	case LINK_RING_RECV: return (RingStream **)&link->debug_rings[2];
	case LINK_RING_SEND_COMPRESS: return c ? &c->SendCompress : NULL;
	case LINK_RING_RECV_COMPRESS: return c ? &c->RecvCompress : NULL;
	default: return NULL;
	}
}

RingStream *linkDebugRing(NetLink *link, int ring)
{
	RingStream **slot = link ? ringSlot(link, ring) : NULL;
	return slot ? *slot : NULL;
}

void linkDebugRingWrite(NetLink *link, int ring, const void *bytes, int count)
{
	RingStream **slot = link ? ringSlot(link, ring) : NULL;
	if (!slot || count <= 0)
		return;
	if (!*slot)
		*slot = ringStreamCreate(LINK_DEBUG_RING_SIZE);
	ringStreamWrite(*slot, bytes, (uint32_t)count);
}

void linkWriteDebugRings(NetLink *link)
{
	if (!link || !(link->flags & LINK_CRAZY_DEBUGGING))
		return;
	for (int ring = 0; ring < LINK_RING_COUNT; ring++) {
		RingStream *stream = linkDebugRing(link, ring);
		if (stream)
			ringStreamWriteDebugFile(stream, sRingNames[ring]);
	}
}

int linkGetMaxFrameSize(const NetLink *link)
{
	return link && link->max_frame_size > 0 ? link->max_frame_size : LINK_DEFAULT_MAX_FRAME_SIZE;
}

void linkSetMaxFrameSize(NetLink *link, int bytes)
{
	if (link)
		link->max_frame_size = bytes > 0 ? bytes : 0;
}
