// Rsync-friendly deflate, layered above zlib.
#include "zrsync.h"

#include <string.h>

#include <windows.h>

#include "memtrack.h"
#include "superassert.h"

#define ZRSYNC_MAX_WIN 65536u

// Rolling state that a scan advances; copied so a scan can be undone when
// deflate takes fewer bytes than it was offered.
typedef struct ZRsyncRoll
{
	uint32_t sum;
	uint32_t a;
	uint32_t b;
	uint32_t calls;   // bytes since the stream start or the last cut, capped
	uint32_t warm;    // bytes rolled, capped at the window length
	uint32_t ringIdx; // ring slot of the next byte (stream position % win)
	bool prevZero;    // the sum's test held at the byte before
} ZRsyncRoll;

typedef struct ZRsyncState
{
	z_streamp strm;
	void *zstate; // strm->state when the mode was set: a stale entry never matches
	int kind;
	uint32_t win;
	uint32_t reset;
	uint32_t mask; // reset - 1 when reset is a power of two, else 0
	int cutFlush;
	bool lastWasCut; // the last thing handed to zlib was a completed cut
	// A cut's flush is written here and handed out from here, so that it
	// always completes in one go whatever output room the caller gives
	// (a flush that runs out of room would repeat its marker).
	uint8_t *spill;
	uint32_t spillCap;
	uint32_t spillLen;
	uint32_t spillPos;
	uint32_t cuts;
	ZRsyncRoll roll;
	uint8_t *ring; // the last win bytes rolled, slot = stream position % win
} ZRsyncState;

static SRWLOCK sRsyncLock = SRWLOCK_INIT;
static ZRsyncState **sStates; // open addressing on the stream address
static uint32_t sStateSlots;  // a power of two, or 0
static uint32_t sStateCount;

static uint32_t slotOf(z_streamp strm, uint32_t slots)
{
	uint32_t h = (uint32_t)(uintptr_t)strm;
	h ^= h >> 16;
	h *= 0x45d9f3bu;
	h ^= h >> 16;
	return h & (slots - 1);
}

// Caller holds the lock (either mode). Index of the stream's slot, or -1.
static int findSlot(z_streamp strm)
{
	if (!sStateSlots)
		return -1;
	for (uint32_t i = slotOf(strm, sStateSlots), n = 0; n < sStateSlots; i = (i + 1) & (sStateSlots - 1), n++)
	{
		if (!sStates[i])
			return -1;
		if (sStates[i]->strm == strm)
			return (int)i;
	}
	return -1;
}

static void insertLocked(ZRsyncState *st)
{
	if ((sStateCount + 1) * 2 > sStateSlots)
	{
		uint32_t slots = sStateSlots ? sStateSlots * 2 : 16;
		ZRsyncState **table = (ZRsyncState **)memTrackCalloc(slots, sizeof(*table), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
		for (uint32_t i = 0; i < sStateSlots; i++)
		{
			if (!sStates[i])
				continue;
			uint32_t j = slotOf(sStates[i]->strm, slots);
			while (table[j])
				j = (j + 1) & (slots - 1);
			table[j] = sStates[i];
		}
		if (sStates)
			memTrackFree(sStates, MEMTRACK_BLOCK_ORDINARY);
		sStates = table;
		sStateSlots = slots;
	}
	uint32_t j = slotOf(st->strm, sStateSlots);
	while (sStates[j])
		j = (j + 1) & (sStateSlots - 1);
	sStates[j] = st;
	sStateCount++;
}

// Removes slot i and re-seats the run after it (linear probing).
static void removeSlotLocked(uint32_t i)
{
	sStates[i] = nullptr;
	sStateCount--;
	for (uint32_t j = (i + 1) & (sStateSlots - 1); sStates[j]; j = (j + 1) & (sStateSlots - 1))
	{
		ZRsyncState *st = sStates[j];
		sStates[j] = nullptr;
		uint32_t k = slotOf(st->strm, sStateSlots);
		while (sStates[k])
			k = (k + 1) & (sStateSlots - 1);
		sStates[k] = st;
	}
}

// While a stream is in the mode its allocator runs through hookAlloc and
// hookFree with one of these as the opaque value, so that an end through
// plain deflateEnd is seen when zlib frees the stream's state. One record per
// distinct (zalloc, zfree, opaque) of the callers, kept for the process: a
// plain deflateCopy shares the record with its source and may outlive it.
typedef struct ZRsyncAlloc
{
	alloc_func zalloc;
	free_func zfree;
	voidpf opaque;
} ZRsyncAlloc;

static ZRsyncAlloc **sAllocs;
static uint32_t sAllocCount;
static uint32_t sAllocCap;

static voidpf hookAlloc(voidpf opaque, uInt items, uInt size);
static void hookFree(voidpf opaque, voidpf address);

// Caller holds the lock exclusively.
static ZRsyncAlloc *allocRecordLocked(alloc_func zalloc, free_func zfree, voidpf opaque)
{
	for (uint32_t i = 0; i < sAllocCount; i++)
	{
		ZRsyncAlloc *a = sAllocs[i];
		if (a->zalloc == zalloc && a->zfree == zfree && a->opaque == opaque)
			return a;
	}
	if (sAllocCount == sAllocCap)
	{
		sAllocCap = sAllocCap ? sAllocCap * 2 : 4;
		sAllocs = (ZRsyncAlloc **)memTrackRealloc(sAllocs, sAllocCap * sizeof(*sAllocs), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	}
	ZRsyncAlloc *a = (ZRsyncAlloc *)memTrackCalloc(1, sizeof(*a), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	a->zalloc = zalloc;
	a->zfree = zfree;
	a->opaque = opaque;
	sAllocs[sAllocCount++] = a;
	return a;
}

// Routes an initialised stream's allocator through the hooks (once).
static void hookAllocator(z_streamp strm)
{
	if (!strm->zalloc || !strm->zfree || strm->zalloc == hookAlloc)
		return;
	AcquireSRWLockExclusive(&sRsyncLock);
	ZRsyncAlloc *a = allocRecordLocked(strm->zalloc, strm->zfree, strm->opaque);
	ReleaseSRWLockExclusive(&sRsyncLock);
	strm->zalloc = hookAlloc;
	strm->zfree = hookFree;
	strm->opaque = a;
}

// Gives the stream its caller's allocator back.
static void unhookAllocator(z_streamp strm)
{
	if (strm->zalloc != hookAlloc)
		return;
	const ZRsyncAlloc *a = (const ZRsyncAlloc *)strm->opaque;
	strm->zalloc = a->zalloc;
	strm->zfree = a->zfree;
	strm->opaque = a->opaque;
}

static void freeState(ZRsyncState *st)
{
	memTrackFree(st->ring, MEMTRACK_BLOCK_ORDINARY);
	memTrackFree(st->spill, MEMTRACK_BLOCK_ORDINARY);
	memTrackFree(st, MEMTRACK_BLOCK_ORDINARY);
}

// Detaches and frees the stream's state, if any.
static void dropState(z_streamp strm)
{
	ZRsyncState *st = nullptr;
	AcquireSRWLockExclusive(&sRsyncLock);
	int i = findSlot(strm);
	if (i >= 0)
	{
		st = sStates[i];
		removeSlotLocked((uint32_t)i);
	}
	ReleaseSRWLockExclusive(&sRsyncLock);
	if (st)
		freeState(st);
}

static voidpf hookAlloc(voidpf opaque, uInt items, uInt size)
{
	const ZRsyncAlloc *a = (const ZRsyncAlloc *)opaque;
	return a->zalloc(a->opaque, items, size);
}

// zlib frees a stream's state last in deflateEnd, and the state begins with
// its stream's address (zlib's own state check reads it). The first word of
// any other block is only a candidate key: an entry matches when it holds
// this very block as its state.
static void hookFree(voidpf opaque, voidpf address)
{
	const ZRsyncAlloc *a = (const ZRsyncAlloc *)opaque;
	ZRsyncState *st = nullptr;
	if (address && sStateCount)
	{
		z_streamp owner = *(z_streamp *)address;
		AcquireSRWLockExclusive(&sRsyncLock);
		int i = findSlot(owner);
		if (i >= 0 && sStates[i]->zstate == address)
		{
			st = sStates[i];
			removeSlotLocked((uint32_t)i);
		}
		ReleaseSRWLockExclusive(&sRsyncLock);
	}
	free_func zfree = a->zfree;
	voidpf callerOpaque = a->opaque;
	if (st)
	{
		// The end's last use of the stream's fields is this call: the
		// caller's allocator goes back for a reuse of the stream.
		unhookAllocator(st->strm);
		freeState(st);
	}
	zfree(callerOpaque, address);
}

// The stream's state, or null when its mode is off. An entry left by a
// stream that was ended through plain deflateEnd (its zlib state is gone)
// is dropped here.
static ZRsyncState *findState(z_streamp strm)
{
	if (!strm || !sStateCount)
		return nullptr;
	AcquireSRWLockShared(&sRsyncLock);
	int i = findSlot(strm);
	ZRsyncState *st = i >= 0 ? sStates[i] : nullptr;
	ReleaseSRWLockShared(&sRsyncLock);
	if (st && st->zstate != (void *)strm->state)
	{
		dropState(strm);
		st = nullptr;
	}
	return st;
}

static void restartRoll(ZRsyncState *st)
{
	memset(&st->roll, 0, sizeof(st->roll));
	st->spillLen = st->spillPos = 0;
	st->lastWasCut = false;
	st->cuts = 0;
}

int deflateSetRsyncParameters_(z_streamp strm, int kind, int win, int reset)
{
	if (kind != ZRSYNC_KIND_SUM && kind != ZRSYNC_KIND_ADLER)
	{
		dropState(strm);
		if (strm)
			unhookAllocator(strm);
		return Z_OK;
	}
	uint32_t w = win > 0 ? (uint32_t)win : ZRSYNC_DEFAULT_WIN;
	if (!HK_CHECK(w <= ZRSYNC_MAX_WIN, "win <= 65536", "rsync window too long"))
		w = ZRSYNC_MAX_WIN;
	uint32_t r = reset > 0 ? (uint32_t)reset : w;
	ZRsyncState *st = findState(strm);
	if (!st)
	{
		st = (ZRsyncState *)memTrackCalloc(1, sizeof(*st), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
		st->strm = strm;
		st->cutFlush = Z_SYNC_FLUSH;
		AcquireSRWLockExclusive(&sRsyncLock);
		insertLocked(st);
		ReleaseSRWLockExclusive(&sRsyncLock);
	}
	if (st->win != w)
	{
		if (st->ring)
			memTrackFree(st->ring, MEMTRACK_BLOCK_ORDINARY);
		st->ring = (uint8_t *)memTrackCalloc(1, w, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	}
	st->zstate = (void *)strm->state;
	if (strm->state)
		hookAllocator(strm);
	st->kind = kind;
	st->win = w;
	st->reset = r;
	st->mask = (r & (r - 1)) == 0 ? r - 1 : 0;
	restartRoll(st);
	return Z_OK;
}

int deflateIsRsync_(z_streamp strm)
{
	return findState(strm) != nullptr;
}

uint32_t deflateRsyncCutCount_(z_streamp strm)
{
	ZRsyncState *st = findState(strm);
	return st ? st->cuts : 0;
}

int deflateRsyncSetCutFlush_(z_streamp strm, int flush)
{
	ZRsyncState *st = findState(strm);
	if (!st || (flush != Z_SYNC_FLUSH && flush != Z_FULL_FLUSH))
		return 0;
	st->cutFlush = flush;
	return 1;
}

// Rolls up to n bytes of buf from *r; returns the count rolled, which ends
// right after the first cut point (then *cut is set).
static uint32_t scanForCut(const ZRsyncState *st, ZRsyncRoll *r, const uint8_t *buf, uint32_t n, bool *cut)
{
	const uint32_t win = st->win;
	const uint32_t mask = st->mask;
	const uint32_t reset = st->reset;
	uint32_t sum = r->sum, a = r->a, b = r->b, calls = r->calls;
	bool prevZero = r->prevZero;
	uint32_t i = 0;
	*cut = false;
	// Warm-up: the first win bytes of the stream only fill the window.
	for (; i < n && r->warm < win; i++, r->warm++)
	{
		if (st->kind == ZRSYNC_KIND_SUM)
			sum += buf[i];
		else
		{
			a = (a + buf[i]) & 0xFFFF;
			b = (b + a) & 0xFFFF;
			if (calls < ZRSYNC_ADLER_MIN_SPACING)
				calls++;
		}
	}
	for (; i < n; i++)
	{
		// The byte leaving the window: earlier in this buffer, or from the
		// ring of bytes rolled in earlier calls.
		uint32_t out = i >= win ? buf[i - win] : st->ring[(r->ringIdx + i) % win];
		uint32_t in = buf[i];
		bool zero;
		if (st->kind == ZRSYNC_KIND_SUM)
		{
			sum += in - out;
			zero = mask ? (sum & mask) == 0 : sum % reset == 0;
		}
		else
		{
			a = (a - out) & 0xFFFF;
			b = (b - out * win) & 0xFFFF;
			a = (a + in) & 0xFFFF;
			b = (b + a) & 0xFFFF;
			sum = a + b;
			if (calls < ZRSYNC_ADLER_MIN_SPACING)
				calls++;
			zero = mask ? (sum & mask) == 0 : sum % reset == 0;
		}
		if (zero && !prevZero && (st->kind == ZRSYNC_KIND_SUM || calls >= ZRSYNC_ADLER_MIN_SPACING))
		{
			calls = 0;
			prevZero = true;
			*cut = true;
			i++;
			break;
		}
		prevZero = zero;
	}
	r->sum = sum;
	r->a = a;
	r->b = b;
	r->calls = calls;
	r->prevZero = prevZero;
	r->ringIdx = (uint32_t)(((uint64_t)r->ringIdx + i) % win);
	return i;
}

// Makes the first `consumed` of `offered` scanned bytes part of the stream's
// state: the scan's result when deflate took them all, else a re-scan of
// what it took (which holds no cut: a cut only ends an offer).
static void commitRoll(ZRsyncState *st, const ZRsyncRoll *scanned, const uint8_t *buf, uint32_t consumed, uint32_t offered)
{
	uint32_t start = st->roll.ringIdx;
	if (consumed == offered)
		st->roll = *scanned;
	else
	{
		bool cut;
		scanForCut(st, &st->roll, buf, consumed, &cut);
	}
	uint32_t from = consumed > st->win ? consumed - st->win : 0;
	for (uint32_t j = from; j < consumed; j++)
		st->ring[(uint32_t)(((uint64_t)start + j) % st->win)] = buf[j];
}

// zlib's order of flush strengths.
static int flushRank(int f)
{
	return f * 2 - (f > 4 ? 9 : 0);
}

// Hands out what the spill holds; true when it is empty.
static bool drainSpill(ZRsyncState *st, z_streamp strm)
{
	uint32_t n = st->spillLen - st->spillPos;
	if (n > strm->avail_out)
		n = strm->avail_out;
	if (n)
	{
		memcpy(strm->next_out, st->spill + st->spillPos, n);
		strm->next_out += n;
		strm->avail_out -= n;
		strm->total_out += n;
		st->spillPos += n;
	}
	if (st->spillPos < st->spillLen)
		return false;
	st->spillPos = st->spillLen = 0;
	return true;
}

// The cut's flush, with no input left to take, into the spill.
static int flushCutIntoSpill(ZRsyncState *st, z_streamp strm)
{
	Bytef *userOut = strm->next_out;
	uInt userAvail = strm->avail_out;
	uLong totalOut = strm->total_out;
	uInt availIn = strm->avail_in;
	strm->avail_in = 0;
	int ret;
	for (;;)
	{
		if (st->spillCap - st->spillLen < 4096)
		{
			st->spillCap = st->spillCap ? st->spillCap * 2 : 65536;
			st->spill = (uint8_t *)memTrackRealloc(st->spill, st->spillCap, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
		}
		strm->next_out = st->spill + st->spillLen;
		strm->avail_out = st->spillCap - st->spillLen;
		ret = deflate(strm, st->cutFlush);
		st->spillLen = st->spillCap - strm->avail_out;
		if ((ret != Z_OK && ret != Z_BUF_ERROR) || strm->avail_out)
			break;
	}
	strm->avail_in = availIn;
	strm->next_out = userOut;
	strm->avail_out = userAvail;
	strm->total_out = totalOut; // counted as it is handed out
	return ret == Z_BUF_ERROR ? Z_OK : ret;
}

int deflateRsync_(z_streamp strm, int flush)
{
	ZRsyncState *st = findState(strm);
	if (!st)
		return deflate(strm, flush);
	if (!strm->next_out)
		return Z_STREAM_ERROR;
	if (!drainSpill(st, strm))
		return Z_OK;

	int ret = Z_OK;
	bool cutLast = false;
	while (strm->avail_in)
	{
		if (!strm->avail_out)
			return Z_OK;
		const uint8_t *buf = (const uint8_t *)strm->next_in;
		uInt total = strm->avail_in;
		ZRsyncRoll scanned = st->roll;
		bool cut;
		uint32_t offer = scanForCut(st, &scanned, buf, total, &cut);
		bool last = !cut && offer == total;
		strm->avail_in = offer;
		ret = deflate(strm, last ? flush : Z_NO_FLUSH);
		uint32_t consumed = offer - strm->avail_in;
		strm->avail_in = total - consumed;
		commitRoll(st, &scanned, buf, consumed, offer);
		st->lastWasCut = false;
		if (ret != Z_OK && ret != Z_BUF_ERROR && ret != Z_STREAM_END)
			return ret;
		if (last)
			return ret;
		if (consumed < offer)
			return Z_OK; // output full; the same cut is found again next call
		// The cut: every byte up to it is in; end the block here.
		ret = flushCutIntoSpill(st, strm);
		if (ret != Z_OK)
			return ret;
		st->cuts++;
		st->lastWasCut = true;
		cutLast = true;
		if (!drainSpill(st, strm))
			return Z_OK;
	}
	// Every byte is in (or none came) and no offer carried the caller's flush.
	if (st->lastWasCut && flush != Z_FINISH && flushRank(flush) <= flushRank(st->cutFlush))
		return Z_OK; // the cut flushed everything already
	if (cutLast && flush == Z_NO_FLUSH)
		return Z_OK;
	st->lastWasCut = false;
	return deflate(strm, flush);
}

int deflateResetRsync_(z_streamp strm)
{
	int ret = deflateReset(strm);
	ZRsyncState *st = findState(strm);
	if (st)
		restartRoll(st);
	return ret;
}

int deflateCopyRsync_(z_streamp dest, z_streamp source)
{
	int ret = deflateCopy(dest, source);
	if (ret != Z_OK)
		return ret;
	ZRsyncState *src = findState(source);
	dropState(dest);
	if (!src)
		return ret;
	deflateSetRsyncParameters_(dest, src->kind, (int)src->win, (int)src->reset);
	ZRsyncState *st = findState(dest);
	if (st)
	{
		st->cutFlush = src->cutFlush;
		st->lastWasCut = src->lastWasCut;
		st->cuts = src->cuts;
		st->roll = src->roll;
		memcpy(st->ring, src->ring, src->win);
		uint32_t held = src->spillLen - src->spillPos;
		if (held)
		{
			st->spillCap = src->spillCap;
			st->spill = (uint8_t *)memTrackMalloc(st->spillCap, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
			memcpy(st->spill, src->spill + src->spillPos, held);
			st->spillLen = held;
		}
	}
	return ret;
}

int deflateEndRsync_(z_streamp strm)
{
	dropState(strm);
	int ret = deflateEnd(strm);
	if (strm)
		unhookAllocator(strm);
	return ret;
}

uint32_t deflateRsyncStreamCount_(void)
{
	AcquireSRWLockShared(&sRsyncLock);
	uint32_t n = sStateCount;
	ReleaseSRWLockShared(&sRsyncLock);
	return n;
}

uLong deflateBoundRsync_(z_streamp strm, uLong sourceLen)
{
	if (!strm || !strm->state)
	{
		uLong complen = sourceLen + ((sourceLen + 7) >> 3) + ((sourceLen + 63) >> 6) + 5;
		return 2 * (complen + 6);
	}
	uLong bound = deflateBound(strm, sourceLen);
	if (findState(strm))
		bound += (sourceLen >> 5) * 4;
	return bound;
}
