// A memory space over provided segments (see mspace.h).
//
// Chunk: prevFoot (the previous chunk's size, valid while it is free), head
// (size | PINUSE | CINUSE), then the payload; a free chunk keeps its bin
// links in the payload. Each segment ends in a fence chunk of size 0 that is
// always in use.
#include "mspace.h"

#include <string.h>

#include "superassert.h"

// Carves provided segments into chunks and serves requests from free lists grouped by size.
// mspaceMalloc takes a chunk through findFit, calls grow when none fits, and gives back what is
// left over; mspaceFree merges a chunk with its free neighbours and bins the result. The sizes and
// flags in the headers let both find neighbours without a search, and the merging keeps two free
// chunks from lying side by side. The MSpace record holds the bins, and a set binmap bit must
// match a non-empty bin.
typedef struct MChunk {
	uint32_t prevFoot;
	uint32_t head;
	struct MChunk *fd; // free chunks only
	struct MChunk *bk;
} MChunk;

typedef struct MSegment {
	struct MSegment *next;
	uint32_t size;
	uint32_t pad;
} MSegment;

#define PINUSE 1u
#define CINUSE 2u
#define FLAGS 7u
#define HDR 8u
// A free chunk must hold the 8-byte header plus fd and bk at 4 bytes each.
#define MIN_CHUNK 16u
#define SMALL_LIMIT 1024u
#define NBINS 160
#define MSPACE_MAGIC 0x4D535043u
#define FIRST_SEGMENT 0x10000u

struct MSpace {
	uint32_t magic;
	uint32_t binmap[(NBINS + 31) / 32];
	MChunk *bins[NBINS];
	MSegment *segments;
	uint32_t footprint;
	uint32_t inUse;
	uint32_t pad;
};

static inline uint32_t csize(const MChunk *c) { return c->head & ~FLAGS; }
static inline MChunk *at(const void *p, uint32_t off) { return (MChunk *)((char *)p + off); }
static inline MChunk *chunkOf(const void *mem) { return (MChunk *)((char *)mem - HDR); }
static inline void *memOf(MChunk *c) { return (char *)c + HDR; }

// Below 1024 each multiple of 8 has its own bin, so size 40 gives bin 5. Above that a bin spans a
// power of two: 1024 to 2047 give 128, 2048 gives 129.
static inline int binIndex(uint32_t size)
{
	if (size < SMALL_LIMIT)
		return (int)(size >> 3);
	return 128 + (31 - __builtin_clz(size)) - 10;
}

static void binInsert(MSpace *ms, MChunk *c)
{
	int i = binIndex(csize(c));
	c->bk = NULL;
	c->fd = ms->bins[i];
	if (c->fd)
		c->fd->bk = c;
	ms->bins[i] = c;
	ms->binmap[i >> 5] |= 1u << (i & 31);
}

// The bin is worked out from the size in the head, so a chunk must be unlinked before its size
// changes.
static void binUnlink(MSpace *ms, MChunk *c)
{
	int i = binIndex(csize(c));
	if (c->bk)
		c->bk->fd = c->fd;
	else
		ms->bins[i] = c->fd;
	if (c->fd)
		c->fd->bk = c->bk;
	if (!ms->bins[i])
		ms->binmap[i >> 5] &= ~(1u << (i & 31));
}

static int nextBin(const MSpace *ms, int i)
{
	for (int w = i >> 5; w < (NBINS + 31) / 32; w++) {
		uint32_t bits = ms->binmap[w];
		// In the first word the bins below i are masked off; later words count in full.
		if (w == (i >> 5))
			bits &= ~0u << (i & 31);
		if (bits)
			return w * 32 + __builtin_ctz(bits);
	}
	return NBINS;
}

// Lays out a segment of size bytes from base as one free chunk and a fence.
static void segmentInit(MSpace *ms, void *base, uint32_t size, uint32_t skip)
{
	MSegment *seg = (MSegment *)base;
	seg->next = ms->segments;
	seg->size = size;
	ms->segments = seg;
	ms->footprint += size;
	// Rounding the start to 8 and using an 8-byte header keeps every payload 8-aligned when the
	// base is.
	uint32_t first = (uint32_t)((sizeof(MSegment) + skip + 7) & ~7u);
	uint32_t avail = (size - first - HDR) & ~7u;
	MChunk *c = at(base, first);
	c->prevFoot = 0;
	// Nothing precedes this chunk, but PINUSE stops mspaceFree from following prevFoot out of the
	// segment.
	c->head = avail | PINUSE;
	MChunk *fence = at(c, avail);
	fence->prevFoot = avail;
	// CINUSE stops merging at the segment's end, and size 0 ends the walk in mspaceCheck. PINUSE
	// stays clear because the chunk before it starts out free.
	fence->head = CINUSE;
	binInsert(ms, c);
}

MSpace *mspaceCreate(const MSpaceProvider *provider, size_t capacity)
{
	// Rounds up to whole 64 KB steps: 0 gives 65536 and 70000 gives 131072. The headers and the
	// MSpace record come out of this size.
	size_t size = capacity > FIRST_SEGMENT ? (capacity + FIRST_SEGMENT - 1) / FIRST_SEGMENT * FIRST_SEGMENT : FIRST_SEGMENT;
	void *base = provider && provider->moreCore ? provider->moreCore(size, provider->userData) : NULL;
	if (!base)
		return NULL;
	// The space itself sits right after the first segment's header.
	MSpace *ms = (MSpace *)((char *)base + sizeof(MSegment));
	// The bins and the segment list must be null before segmentInit links into them.
	memset(ms, 0, sizeof(*ms));
	ms->magic = MSPACE_MAGIC;
	segmentInit(ms, base, (uint32_t)size, sizeof(MSpace));
	return ms;
}

static MChunk *findFit(MSpace *ms, uint32_t need)
{
	int i = binIndex(need);
	// A small bin holds one exact size, so its first chunk fits. A large bin mixes sizes, some
	// below need, and is searched for the tightest fit.
	if (i >= 128) {
		MChunk *best = NULL;
		for (MChunk *c = ms->bins[i]; c; c = c->fd) {
			uint32_t s = csize(c);
			if (s >= need && (!best || s < csize(best))) {
				best = c;
				if (s == need)
					break;
			}
		}
		if (best)
			return best;
	} else if (ms->bins[i]) {
		return ms->bins[i];
	}
	// Any chunk from a higher bin is larger than need, so the first one will do.
	i = nextBin(ms, i + 1);
	return i < NBINS ? ms->bins[i] : NULL;
}

static int grow(MSpace *ms, const MSpaceProvider *provider, uint32_t need)
{
	if (!provider || !provider->moreCore)
		return 0;
	// Leaves space for the segment header, its rounding and the fence, so the retry in
	// mspaceMalloc finds a large enough chunk.
	uint64_t want = (uint64_t)need + sizeof(MSegment) + 2 * HDR + 8;
	want = (want + FIRST_SEGMENT - 1) / FIRST_SEGMENT * FIRST_SEGMENT;
	if (want < MSPACE_GROWTH)
		want = MSPACE_GROWTH;
	if (want > 0xFFFF0000ull)
		return 0;
	void *base = provider->moreCore((size_t)want, provider->userData);
	if (!base)
		return 0;
	segmentInit(ms, base, (uint32_t)want, 0);
	return 1;
}

void *mspaceMalloc(MSpace *ms, const MSpaceProvider *provider, size_t bytes)
{
	if (!ms || bytes > 0x7FFFFF00u)
		return NULL;
	// Adds the header and rounds up to 8: a request of 20 gives 35 & ~7 = 32. The limit above
	// keeps this sum from wrapping.
	uint32_t need = (uint32_t)((bytes + HDR + 7) & ~(size_t)7);
	if (need < MIN_CHUNK)
		need = MIN_CHUNK;
	MChunk *c = findFit(ms, need);
	if (!c) {
		if (!grow(ms, provider, need))
			return NULL;
		c = findFit(ms, need);
		if (!c)
			return NULL;
	}
	binUnlink(ms, c);
	uint32_t size = csize(c);
	// Sizes are multiples of 8, so a smaller remainder is 0 or 8 bytes; it cannot hold the links
	// and stays with the allocation.
	if (size - need >= MIN_CHUNK) {
		MChunk *rest = at(c, need);
		rest->head = (size - need) | PINUSE;
		// The following chunk still records the whole old size as its foot; it must now name the
		// remainder, or a later merge would step back too far.
		at(rest, size - need)->prevFoot = size - need;
		binInsert(ms, rest);
		c->head = need | (c->head & PINUSE) | CINUSE;
		size = need;
	} else {
		c->head |= CINUSE;
		at(c, size)->head |= PINUSE;
	}
	ms->inUse += size;
	return memOf(c);
}

void *mspaceCalloc(MSpace *ms, const MSpaceProvider *provider, size_t count, size_t size)
{
	// The division catches a product that would wrap, and testing size first avoids dividing by
	// zero.
	if (size && count > (size_t)-1 / size)
		return NULL;
	void *p = mspaceMalloc(ms, provider, count * size);
	if (p)
		memset(p, 0, count * size);
	return p;
}

void mspaceFree(MSpace *ms, void *mem)
{
	if (!mem || !ms)
		return;
	MChunk *c = chunkOf(mem);
	if (!HK_CHECK(((uintptr_t)mem & 7) == 0 && (c->head & CINUSE) && csize(c) >= MIN_CHUNK, "chunk in use", "mspaceFree: not an allocation in use (freed twice?)"))
		return;
	uint32_t size = csize(c);
	ms->inUse -= size;
	// Found before c may move back to the previous chunk.
	MChunk *next = at(c, size);
	// prevFoot may be read only while PINUSE is clear. Freeing 32 bytes between free chunks of 64
	// and 24 ends as one chunk of 120.
	if (!(c->head & PINUSE)) {
		MChunk *prev = (MChunk *)((char *)c - c->prevFoot);
		binUnlink(ms, prev);
		size += csize(prev);
		c = prev;
	}
	if (!(next->head & CINUSE)) {
		binUnlink(ms, next);
		size += csize(next);
	}
	c->head = size | PINUSE;
	MChunk *after = at(c, size);
	after->prevFoot = size;
	after->head &= ~PINUSE;
	binInsert(ms, c);
}

size_t mspaceUsableSize(const void *mem)
{
	// Can exceed the request: 20 bytes take a 32-byte chunk, so 24 are usable.
	return mem ? csize(chunkOf(mem)) - HDR : 0;
}

void mspaceGetStats(const MSpace *ms, MSpaceStats *stats)
{
	memset(stats, 0, sizeof(*stats));
	if (!ms)
		return;
	stats->footprint = ms->footprint;
	stats->inUse = ms->inUse;
	for (const MSegment *s = ms->segments; s; s = s->next)
		stats->segments++;
	for (int i = 0; i < NBINS; i++)
		for (const MChunk *c = ms->bins[i]; c; c = c->fd)
			stats->freeBytes += csize(c);
}

int mspaceCheck(const MSpace *ms)
{
	if (!ms || ms->magic != MSPACE_MAGIC)
		return 0;
	size_t freeWalked = 0, freeBinned = 0, used = 0;
	for (const MSegment *s = ms->segments; s; s = s->next) {
		// The segment that also holds the MSpace record starts its chunks after it, as segmentInit
		// laid them out.
		uint32_t skip = (const void *)s == (const char *)ms - sizeof(MSegment) ? sizeof(MSpace) : 0;
		const MChunk *c = at(s, (uint32_t)((sizeof(MSegment) + skip + 7) & ~7u));
		int prevInUse = 1;
		while (csize(c)) {
			if (((c->head & PINUSE) != 0) != (prevInUse != 0))
				return 0;
			const MChunk *n = at(c, csize(c));
			if ((const char *)n > (const char *)s + s->size)
				return 0;
			if (c->head & CINUSE) {
				used += csize(c);
			} else {
				if (!prevInUse || n->prevFoot != csize(c))
					return 0; // two free neighbours, or a wrong foot
				freeWalked += csize(c);
			}
			prevInUse = (c->head & CINUSE) != 0;
			c = n;
		}
		if (((c->head & PINUSE) != 0) != (prevInUse != 0))
			return 0;
	}
	for (int i = 0; i < NBINS; i++) {
		if (((ms->binmap[i >> 5] >> (i & 31)) & 1) != (ms->bins[i] != NULL))
			return 0;
		for (const MChunk *c = ms->bins[i]; c; c = c->fd) {
			if (binIndex(csize(c)) != i || (c->head & CINUSE))
				return 0;
			freeBinned += csize(c);
		}
	}
	// The chunks met by walking and those met through the bins must add up to the same free bytes,
	// so a chunk lost from its bin shows here.
	return freeWalked == freeBinned && used == ms->inUse;
}
