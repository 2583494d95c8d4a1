// Profiler records read back, recording files and the recording thread.
#include "profilerrecord.h"

#include <windows.h>
#include <wine/exception.h>
#include <string.h>

#include "autorun.h"
#include "file.h"
#include "fileutil.h"
#include "filewrapper.h"
#include "fragmentedbuffer.h"
#include "mathutil.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "stackwalk.h"
#include "superassert.h"
#include "timing.h"
#include "timing_profiler.h"


// Deeper nesting than this is malformed (the profiler records at most 100).
#define ATD_MAX_DEPTH 200

// ---------------------------------------------------------------------------
// Element readers
// ---------------------------------------------------------------------------

int autoTimerReadPacked32(FragmentedBufferReader *fbr, uint32_t *out)
{
	// The first 1 among up to four flag bits selects the width; four zeros select 32 bits. The
	// value 5 can take 1 + 3 = 4 bits, while a full 32-bit value costs 4 + 32 = 36.
	static const uint32_t kBits[4] = {3, 8, 10, 16};
	for (int i = 0; i < 4; i++) {
		uint32_t b;
		if (!fbReadBit(fbr, &b))
			return 0;
		if (b)
			return fbReadBits32(fbr, kBits[i], out);
	}
	return fbReadBits32(fbr, 32, out);
}

int autoTimerReadPacked64(FragmentedBufferReader *fbr, uint64_t *out)
{
	// Three bits give the byte count less one: c = 1 means 16 value bits, 19 in total, and c = 7
	// means the full 64.
	uint32_t c;
	if (!fbReadBits32(fbr, 3, &c))
		return 0;
	return fbReadBits64(fbr, (c + 1) * 8, out);
}

// ---------------------------------------------------------------------------
// Decoder
// ---------------------------------------------------------------------------

struct AutoTimerDecodedZone {
	// Links of the zone tree. The order of siblings is part of the format: later frames refer to a
	// known child by its place in this list, so children must not be reordered or removed while
	// frames are still being decoded.
	AutoTimerDecodedZone *parent, *firstChild, *lastChild, *nextSibling;
	char name[PROFILER_NAME_MAX];
	int kind;
	int blocking;
	// Carried through to the messages and the saved state; matching a zone against its siblings
	// uses zoneId instead.
	uint64_t key;
	uint32_t zoneId;
	uint32_t childCount;
	void *userData;
};

// The two root zones are part of this record, so zones allocated on their own begin one level
// below them.
struct AutoTimerDecodedThread {
	AutoTimerDecodedThread *next;
	uint32_t threadId;
	char name[PROFILER_NAME_MAX];
	int dead;
	// 0 until the first frame or a restored state. It decides how the next frame is read: in full,
	// or as changes to the known tree.
	int gotFrame;
	uint32_t maxDepth;
	AutoTimerDecodedZone roots[2];
	// End of the last interval reported for each root, used to keep the reported intervals from
	// overlapping.
	uint64_t prevRootEnd[2];
	void *userData;
};

// Holds one stream's state between buffers. Frames after a thread's first depend on the tree built
// so far, so buffers must be decoded in the order they were recorded.
struct AutoTimerDecoder {
	AutoTimerDecoderCallback callback;
	void *userData;
	FragmentedBufferReader *fbr;
	AutoTimerDecodedThread *threads; // live first, dead ones kept for destroy
	// 0 until a FirstInfo record gives the rate; toCycles passes times through unconverted until
	// then.
	uint64_t cyclesPerSecond;
};

// Indexed like AutoTimerDecodedThread::roots; the names a recording sends for the roots are read
// and dropped in favour of these.
static const char *const kRootNames[2] = {"Non-Frames", "Frames"};

// The messages are locals of the senders, so a callback must copy what it wants to keep from one.
// Without a callback decoding still builds the trees.
static void decSend(AutoTimerDecoder *dec, AutoTimerDecoderMsg *msg)
{
	msg->decoder = dec;
	if (dec->callback)
		dec->callback(msg, dec->userData);
}

// Cuts longer names to PROFILER_NAME_MAX - 1 bytes and always terminates; dst must have room for
// PROFILER_NAME_MAX.
static void copyName(char *dst, const char *src)
{
	size_t n = strlen(src);
	if (n > PROFILER_NAME_MAX - 1)
		n = PROFILER_NAME_MAX - 1;
	memcpy(dst, src, n);
	dst[n] = 0;
}

// Dead threads are skipped, so when the system reuses a thread id the new thread gets a record and
// a tree of its own.
static AutoTimerDecodedThread *decFindThread(AutoTimerDecoder *dec, uint32_t tid)
{
	for (AutoTimerDecodedThread *t = dec->threads; t; t = t->next)
		if (t->threadId == tid && !t->dead)
			return t;
	return nullptr;
}

// Creates the record at the first mention of an id, whichever record kind mentions it. The
// NEW_THREAD message goes out after linking and before anything else is reported for the thread.
// Null when memory runs out, which callers treat as a failed decode.
static AutoTimerDecodedThread *decGetThread(AutoTimerDecoder *dec, uint32_t tid)
{
	AutoTimerDecodedThread *t = decFindThread(dec, tid);
	if (t)
		return t;
	t = (AutoTimerDecodedThread *)hkCalloc(1, sizeof(*t));
	if (!t)
		return nullptr;
	t->threadId = tid;
	for (int r = 0; r < 2; r++)
		copyName(t->roots[r].name, kRootNames[r]);
	t->next = dec->threads;
	dec->threads = t;
	AutoTimerDecoderMsg msg = {};
	msg.msgType = ATD_MSG_NEW_THREAD;
	msg.thread = t;
	msg.newThread.threadId = tid;
	decSend(dec, &msg);
	return t;
}

static void decSetThreadName(AutoTimerDecoder *dec, AutoTimerDecodedThread *t, const char *name)
{
	copyName(t->name, name);
	AutoTimerDecoderMsg msg = {};
	msg.msgType = ATD_MSG_THREAD_NAME;
	msg.thread = t;
	msg.threadName.name = t->name;
	decSend(dec, &msg);
}

// The record stays in the list with its tree until the decoder is destroyed; only the lookup by id
// stops finding it. A second call does nothing.
static void decThreadDead(AutoTimerDecoder *dec, AutoTimerDecodedThread *t)
{
	if (t->dead)
		return;
	t->dead = 1;
	AutoTimerDecoderMsg msg = {};
	msg.msgType = ATD_MSG_THREAD_DEAD;
	msg.thread = t;
	decSend(dec, &msg);
}

// Appends at the end of the parent's list, because the position there is what later frames use to
// address the zone. The zone is fully linked before NEW_ZONE is sent, so the callback can attach
// user data to it. parent must not be null.
static AutoTimerDecodedZone *decNewZone(AutoTimerDecoder *dec, AutoTimerDecodedThread *t, AutoTimerDecodedZone *parent, const char *name,
	int kind, int blocking, uint64_t key, uint32_t zoneId)
{
	AutoTimerDecodedZone *z = (AutoTimerDecodedZone *)hkCalloc(1, sizeof(*z));
	if (!z)
		return nullptr;
	copyName(z->name, name);
	z->kind = kind;
	z->blocking = blocking;
	z->key = key;
	z->zoneId = zoneId;
	z->parent = parent;
	if (parent->lastChild)
		parent->lastChild->nextSibling = z;
	else
		parent->firstChild = z;
	parent->lastChild = z;
	parent->childCount++;
	AutoTimerDecoderMsg msg = {};
	msg.msgType = ATD_MSG_NEW_ZONE;
	msg.thread = t;
	msg.zone = z;
	msg.newZone.name = z->name;
	msg.newZone.kind = kind;
	msg.newZone.blocking = blocking;
	msg.newZone.key = key;
	msg.newZone.zoneId = zoneId;
	decSend(dec, &msg);
	return z;
}

static int readString(FragmentedBufferReader *fbr, char *buf)
{
	return fbReadString(fbr, buf, PROFILER_NAME_MAX);
}

// What stays the same through the recursion over one frame.
typedef struct ListRead {
	AutoTimerDecoder *dec;
	AutoTimerDecodedThread *t;
	FragmentedBufferReader *fbr;
	// First frame of the thread: entries carry headers, and the bits for known children are
	// absent.
	int full;
	// The frame has new zones somewhere, so every list in it ends with a terminator, including
	// lists without a new zone.
	int hasNew;
} ListRead;

static int readZoneList(ListRead *lr, AutoTimerDecodedZone *parent, int depth, uint64_t *aOut, uint64_t *bOut);

// One zone entry after its leading 1 bit; header tells whether one follows.
static int readZone(ListRead *lr, AutoTimerDecodedZone *parent, AutoTimerDecodedZone *known, int header, int depth, uint64_t *a,
	uint64_t *b)
{
	FragmentedBufferReader *fbr = lr->fbr;
	AutoTimerDecodedZone *z = known;
	// Known zones arrive without a header, since their place in the list identifies them.
	if (header) {
		char name[PROFILER_NAME_MAX];
		uint32_t kind, blocking = 0, zoneId;
		uint64_t key;
		if (!readString(fbr, name) || !fbReadBits32(fbr, 3, &kind))
			return 0;
		// The blocking bit exists for this kind alone; reading it for another kind would shift all
		// bits after it.
		if (kind == AUTO_TIMER_KIND_CYCLES && !fbReadBit(fbr, &blocking))
			return 0;
		if (!fbReadBits64(fbr, 64, &key) || !autoTimerReadPacked32(fbr, &zoneId))
			return 0;
		if (kind > AUTO_TIMER_KIND_VALUE)
			return 0;
		// A header for a zone id already under this parent reuses that zone, so it gets no
		// duplicate and later positions stay right.
		if (!z) {
			for (AutoTimerDecodedZone *c = parent->firstChild; c && !z; c = c->nextSibling)
				if (c->zoneId == zoneId)
					z = c;
		}
		if (!z)
			z = decNewZone(lr->dec, lr->t, parent, name, (int)kind, (int)blocking, key, zoneId);
		if (!z)
			return 0;
	}
	if (!z)
		return 0;
	uint32_t count;
	uint64_t total;
	if (!autoTimerReadPacked32(fbr, &count) || !autoTimerReadPacked64(fbr, &total))
		return 0;
	uint64_t ca = 0, cb = 0;
	// The children come before the zone's own split, as that needs their sums. Their ZONE_DATA
	// messages therefore arrive before their parent's.
	if (!readZoneList(lr, z, depth + 1, &ca, &cb))
		return 0;
	uint64_t active, blocked;
	// A non-blocking zone counts as active except for what its children blocked; a blocking one
	// counts as blocked except for what its children were active. With total 100 and children 30
	// active and 20 blocked, the first gives 80 and 20, the second 30 and 70. Sums above total
	// give 0 instead of wrapping.
	if (z->kind == AUTO_TIMER_KIND_CYCLES && !z->blocking) {
		blocked = cb;
		active = total > cb ? total - cb : 0;
	} else if (z->kind == AUTO_TIMER_KIND_CYCLES) {
		active = ca;
		blocked = total > ca ? total - ca : 0;
	} else {
		active = total;
		blocked = cb;
	}
	// The totals of other kinds are not times, so such a zone hands its children's times up
	// unchanged and leaves its own total out.
	if (z->kind == AUTO_TIMER_KIND_CYCLES) {
		*a += active;
		*b += blocked;
	} else {
		*a += ca;
		*b += cb;
	}
	// A count of 0 sends no message, but the times have already been added to the parent's sums.
	if (count) {
		AutoTimerDecoderMsg msg = {};
		msg.msgType = ATD_MSG_ZONE_DATA;
		msg.thread = lr->t;
		msg.zone = z;
		msg.zoneData.count = count;
		msg.zoneData.active = active;
		msg.zoneData.blocked = blocked;
		msg.zoneData.childrenActive = ca;
		decSend(lr->dec, &msg);
	}
	return 1;
}

// readSiblingList: the known children first (each one bit, and its data when
// the bit is 1), then new ones while a list terminator is sent.
static int readZoneList(ListRead *lr, AutoTimerDecodedZone *parent, int depth, uint64_t *a, uint64_t *b)
{
	// Bounds the recursion, so malformed data ends in a failed decode and not in a stack overflow.
	if (depth > ATD_MAX_DEPTH)
		return 0;
	int terminated = lr->full || lr->hasNew;
	PERFINFO_AUTO_START(terminated ? "readSiblingList(newChild)" : "readSiblingList");
	int ok = 1;
	if (!lr->full) {
		// New zones join this list in the second loop only, so this walk sees exactly the children
		// known before. For A, B, C with data for B alone the bits are 0, 1 followed by B's data,
		// then 0.
		for (AutoTimerDecodedZone *z = parent->firstChild; z && ok; z = z->nextSibling) {
			uint32_t bit;
			if (!fbReadBit(lr->fbr, &bit)) {
				ok = 0;
				break;
			}
			if (bit)
				ok = readZone(lr, parent, z, 0, depth, a, b);
		}
	}
	// New entries have a 1 bit in front, and a 0 bit ends the list. Errors leave the loop with
	// break so that the profiling zone opened above is closed.
	while (ok && terminated) {
		uint32_t bit;
		if (!fbReadBit(lr->fbr, &bit)) {
			ok = 0;
			break;
		}
		if (!bit)
			break;
		ok = readZone(lr, parent, nullptr, 1, depth, a, b);
	}
	PERFINFO_AUTO_STOP();
	return ok;
}

static uint64_t toCycles(const AutoTimerDecoder *dec, uint64_t hundredNs)
{
	// Without a known rate the value stays in units of 100 ns.
	if (!dec->cyclesPerSecond)
		return hundredNs;
	// cycles per 100 ns, in two steps so that large counts do not overflow
	return (hundredNs / 10000000ull) * dec->cyclesPerSecond + (hundredNs % 10000000ull) * dec->cyclesPerSecond / 10000000ull;
}

// One bit tells whether a value follows; a missing one counts as 0 and is not an error.
static int readOsDelta(FragmentedBufferReader *fbr, uint64_t *v)
{
	uint32_t present;
	*v = 0;
	if (!fbReadBit(fbr, &present))
		return 0;
	return !present || autoTimerReadPacked64(fbr, v);
}

// Reads thread id, new-zone bit (not in a first frame), up to two roots, the optional trailer and
// the end tag. Messages go out while reading, so a frame that fails halfway has already reported
// its first part. withOs tells whether the root times are followed by the three system values.
static int readFrame(AutoTimerDecoder *dec, FragmentedBufferReader *fbr, int withOs)
{
	uint32_t tid;
	if (!fbReadBits32(fbr, 32, &tid))
		return 0;
	AutoTimerDecodedThread *t = decGetThread(dec, tid);
	if (!t)
		return 0;
	// A first frame has no new-zone bit: everything in it is new, hence the 1.
	ListRead lr = {dec, t, fbr, !t->gotFrame, 1};
	if (!lr.full) {
		uint32_t hasNew;
		if (!fbReadBit(fbr, &hasNew))
			return 0;
		lr.hasNew = (int)hasNew;
	}
	// From here on the thread's frames are read as changes to its tree.
	t->gotFrame = 1;
	for (int r = 0;; r++) {
		uint32_t more;
		if (!fbReadBit(fbr, &more))
			return 0;
		if (!more)
			break;
		// Roots have no index in the stream; the first is 0 and the second 1, and a third would
		// run past the arrays.
		if (r > 1)
			return 0;
		uint32_t hasTimes;
		uint64_t begin = 0, duration = 0, osc = 0, osu = 0, osk = 0;
		if (!fbReadBit(fbr, &hasTimes))
			return 0;
		if (hasTimes) {
			if (!fbReadBits64(fbr, 64, &begin) || !autoTimerReadPacked64(fbr, &duration))
				return 0;
			if (withOs && (!readOsDelta(fbr, &osc) || !readOsDelta(fbr, &osu) || !readOsDelta(fbr, &osk)))
				return 0;
			// The top bit set means a negative difference, an end before its begin; a fixed
			// duration replaces it, as it would otherwise count as an enormous one.
			if ((int32_t)(duration >> 32) < 0)
				duration = 2000000000ull;
			// With a previous end of 1000, a root beginning at 900 for 50 is reported as beginning
			// at 1000, and the next may not begin before 1050.
			if (begin < t->prevRootEnd[r])
				begin = t->prevRootEnd[r];
			t->prevRootEnd[r] = begin + duration;
			AutoTimerDecoderMsg msg = {};
			msg.msgType = ATD_MSG_ROOT;
			msg.thread = t;
			msg.zone = &t->roots[r];
			msg.root.rootIndex = r;
			msg.root.begin = begin;
			msg.root.duration = duration;
			msg.root.osCycles = osc;
			// The user and kernel values come in 100 ns units and are converted; osc is passed on
			// as read.
			msg.root.osUserCycles = toCycles(dec, osu);
			msg.root.osKernelCycles = toCycles(dec, osk);
			decSend(dec, &msg);
		}
		// Read only to move past it; the root already has its name from kRootNames.
		if (lr.full) {
			char rootName[PROFILER_NAME_MAX];
			if (!readString(fbr, rootName))
				return 0;
		}
		uint64_t a = 0, b = 0;
		if (!readZoneList(&lr, &t->roots[r], 0, &a, &b))
			return 0;
		// Sent after the root's zones, since it needs their sum. The clamp keeps the subtraction
		// below from wrapping: duration 1000 with a = 1200 gives active 0.
		if (hasTimes) {
			if (a > duration)
				a = duration;
			AutoTimerDecoderMsg msg = {};
			msg.msgType = ATD_MSG_ZONE_DATA;
			msg.thread = t;
			msg.zone = &t->roots[r];
			msg.zoneData.count = 1;
			msg.zoneData.active = duration - a;
			msg.zoneData.blocked = a;
			msg.zoneData.childrenActive = 0;
			decSend(dec, &msg);
		}
	}
	uint32_t trailer, dead = 0;
	if (!fbReadBit(fbr, &trailer))
		return 0;
	// Rare changes, in fixed order: name, zone flags and maximum depth, each behind a presence
	// bit, then the dead bit itself.
	if (trailer) {
		uint32_t bit;
		if (!fbReadBit(fbr, &bit))
			return 0;
		if (bit) {
			char name[PROFILER_NAME_MAX];
			if (!readString(fbr, name))
				return 0;
			decSetThreadName(dec, t, name);
		}
		if (!fbReadBit(fbr, &bit))
			return 0;
		if (bit) {
			for (;;) {
				uint32_t more, zoneId, bp, fo, fc;
				if (!fbReadBit(fbr, &more))
					return 0;
				if (!more)
					break;
				if (!fbReadBits32(fbr, 32, &zoneId) || !fbReadBit(fbr, &bp) || !fbReadBit(fbr, &fo) || !fbReadBit(fbr, &fc))
					return 0;
				// msg.zone stays null here; the receiver has to find the zone by its id.
				AutoTimerDecoderMsg msg = {};
				msg.msgType = ATD_MSG_ZONE_FLAGS;
				msg.thread = t;
				msg.flags.zoneId = zoneId;
				msg.flags.breakpoint = (int)bp;
				msg.flags.forcedOpen = (int)fo;
				msg.flags.forcedClosed = (int)fc;
				decSend(dec, &msg);
			}
		}
		if (!fbReadBit(fbr, &bit))
			return 0;
		if (bit) {
			uint32_t depth;
			if (!fbReadBits32(fbr, 32, &depth))
				return 0;
			t->maxDepth = depth;
			AutoTimerDecoderMsg msg = {};
			msg.msgType = ATD_MSG_MAX_DEPTH;
			msg.thread = t;
			msg.maxDepth.maxDepth = depth;
			decSend(dec, &msg);
		}
		// Kept until the end tag has been checked, so a damaged frame does not end the thread.
		if (!fbReadBit(fbr, &dead))
			return 0;
	}
	char endTag[PROFILER_NAME_MAX];
	if (!readString(fbr, endTag))
		return 0;
	// The reader has no other sign that it lost its place in the bits. The text lies on the stack
	// and is valid during the callback only.
	if (strcmp(endTag, "FrameEnd") != 0) {
		char text[200];
		quick_sprintf(text, sizeof(text), "Expecting end tag \"FrameEnd\" but found \"%s\".", endTag);
		AutoTimerDecoderMsg msg = {};
		msg.msgType = ATD_MSG_ERROR;
		msg.thread = t;
		msg.error.text = text;
		decSend(dec, &msg);
		return 0;
	}
	if (dead)
		decThreadDead(dec, t);
	return 1;
}

static int readThreadList(AutoTimerDecoder *dec, FragmentedBufferReader *fbr)
{
	for (;;) {
		uint32_t more, tid;
		char name[PROFILER_NAME_MAX];
		if (!fbReadBit(fbr, &more))
			return 0;
		if (!more)
			return 1;
		if (!fbReadBits32(fbr, 32, &tid) || !readString(fbr, name))
			return 0;
		AutoTimerDecodedThread *t = decGetThread(dec, tid);
		if (!t)
			return 0;
		// An empty name means none is known, and an unchanged one is not reported again, so
		// repeated lists cause no needless messages.
		if (name[0] && strcmp(name, t->name) != 0)
			decSetThreadName(dec, t, name);
	}
}

static int readFirstInfo(AutoTimerDecoder *dec, FragmentedBufferReader *fbr)
{
	if (!readThreadList(dec, fbr))
		return 0;
	AutoTimerDecoderMsg msg = {};
	msg.msgType = ATD_MSG_FIRST_INFO;
	// Starts from the rate already known, so a record without that key does not reset it to 0.
	msg.firstInfo.cyclesPerSecond = dec->cyclesPerSecond;
	for (;;) {
		uint32_t more;
		char key[PROFILER_NAME_MAX];
		if (!fbReadBit(fbr, &more))
			return 0;
		if (!more)
			break;
		if (!readString(fbr, key))
			return 0;
		if (!strcmp(key, "CPUCyclesPerSecond")) {
			if (!fbReadBits64(fbr, 64, &msg.firstInfo.cyclesPerSecond))
				return 0;
		} else if (!strcmp(key, "CPUCountReal")) {
			if (!fbReadBits32(fbr, 32, &msg.firstInfo.cpuCountReal))
				return 0;
		} else if (!strcmp(key, "CPUCountVirtual")) {
			if (!fbReadBits32(fbr, 32, &msg.firstInfo.cpuCountVirtual))
				return 0;
		}
	}
	// Stored before the message goes out, so that the decoder already uses the new rate when the
	// callback runs.
	dec->cyclesPerSecond = msg.firstInfo.cyclesPerSecond;
	decSend(dec, &msg);
	return 1;
}

static int readScanFrame(AutoTimerDecoder *dec, FragmentedBufferReader *fbr)
{
	for (;;) {
		uint32_t tid;
		if (!fbReadBits32(fbr, 32, &tid))
			return 0;
		// Thread id 0 ends the list; there is no leading bit per entry as in the other lists.
		if (!tid)
			return 1;
		AutoTimerDecoderMsg msg = {};
		msg.msgType = ATD_MSG_SCAN;
		if (!fbReadBits64(fbr, 64, &msg.scan.prevScanCycles) || !fbReadBits64(fbr, 64, &msg.scan.elapsedCycles) ||
			!fbReadBits64(fbr, 64, &msg.scan.osCycles) || !fbReadBits64(fbr, 64, &msg.scan.osUser) ||
			!fbReadBits64(fbr, 64, &msg.scan.osKernel))
			return 0;
		// Looked up after the numbers, so an entry cut short does not create a thread.
		msg.thread = decGetThread(dec, tid);
		if (!msg.thread)
			return 0;
		decSend(dec, &msg);
	}
}

int autoTimerDecoderCreate(AutoTimerDecoder **decoderOut, AutoTimerDecoderCallback callback, void *userData)
{
	if (!decoderOut)
		return 0;
	AutoTimerDecoder *dec = (AutoTimerDecoder *)hkCalloc(1, sizeof(*dec));
	if (!dec)
		return 0;
	// On failure nothing stays allocated and *decoderOut is left untouched.
	if (!fbReaderCreate(&dec->fbr)) {
		hkFree(dec);
		return 0;
	}
	dec->callback = callback;
	dec->userData = userData;
	*decoderOut = dec;
	return 1;
}

// Works from the leaves up: a zone's children are reported and freed before it, so its parent
// still exists during the callback. The next sibling must be fetched before hkFree. ZONE_DESTROYED
// is the last chance to release the zone's user data, which the decoder does not free.
static void decFreeZones(AutoTimerDecoder *dec, AutoTimerDecodedThread *t, AutoTimerDecodedZone *z)
{
	while (z) {
		AutoTimerDecodedZone *next = z->nextSibling;
		decFreeZones(dec, t, z->firstChild);
		AutoTimerDecoderMsg msg = {};
		msg.msgType = ATD_MSG_ZONE_DESTROYED;
		msg.thread = t;
		msg.zone = z;
		decSend(dec, &msg);
		hkFree(z);
		z = next;
	}
}

void autoTimerDecoderDestroy(AutoTimerDecoder **decoderInOut)
{
	if (!decoderInOut || !*decoderInOut)
		return;
	AutoTimerDecoder *dec = *decoderInOut;
	*decoderInOut = nullptr;
	while (dec->threads) {
		AutoTimerDecodedThread *t = dec->threads;
		dec->threads = t->next;
		// The roots belong to the thread record, so they go with it and get no ZONE_DESTROYED of
		// their own.
		for (int r = 0; r < 2; r++)
			decFreeZones(dec, t, t->roots[r].firstChild);
		// Sent for every thread still in the list, including one whose death was reported during
		// decoding; a callback that frees user data here must expect both.
		AutoTimerDecoderMsg msg = {};
		msg.msgType = ATD_MSG_THREAD_DEAD;
		msg.thread = t;
		decSend(dec, &msg);
		hkFree(t);
	}
	fbReaderDestroy(&dec->fbr);
	hkFree(dec);
}

int autoTimerDecoderDecode(AutoTimerDecoder *dec, FragmentedBuffer *fb)
{
	// The bit reader is reused from buffer to buffer and has to be detached again on every path
	// below, which is why the record readers return a result instead of leaving directly.
	if (!dec || !fb || !fbReaderAttach(dec->fbr, fb, 0))
		return 0;
	char kind[PROFILER_NAME_MAX];
	int ok = 0;
	// Each buffer holds one record, and its leading string selects the reader. An unknown kind
	// gives 0, like a damaged record.
	if (readString(dec->fbr, kind)) {
		if (!strcmp(kind, "Frame1"))
			ok = readFrame(dec, dec->fbr, 1);
		else if (!strcmp(kind, "Frame"))
			ok = readFrame(dec, dec->fbr, 0);
		else if (!strcmp(kind, "ScanFrame"))
			ok = readScanFrame(dec, dec->fbr);
		else if (!strcmp(kind, "FirstInfo"))
			ok = readFirstInfo(dec, dec->fbr);
		else if (!strcmp(kind, "Threads"))
			ok = readThreadList(dec, dec->fbr);
	}
	fbReaderDetach(dec->fbr);
	return ok;
}

// Takes effect with the next message, as decSend passes the current value each time.
void autoTimerDecoderSetUserData(AutoTimerDecoder *decoder, void *userData)
{
	if (decoder)
		decoder->userData = userData;
}

void *autoTimerDecoderGetUserData(const AutoTimerDecoder *decoder)
{
	return decoder ? decoder->userData : nullptr;
}

void autoTimerDecodedThreadSetUserData(AutoTimerDecodedThread *thread, void *userData)
{
	if (thread)
		thread->userData = userData;
}

void *autoTimerDecodedThreadGetUserData(const AutoTimerDecodedThread *thread)
{
	return thread ? thread->userData : nullptr;
}

void autoTimerDecodedZoneSetUserData(AutoTimerDecodedZone *zone, void *userData)
{
	if (zone)
		zone->userData = userData;
}

void *autoTimerDecodedZoneGetUserData(const AutoTimerDecodedZone *zone)
{
	return zone ? zone->userData : nullptr;
}

// A null thread gives 0, which readScanFrame treats as the end of a list and not as a thread.
uint32_t autoTimerDecodedThreadGetId(const AutoTimerDecodedThread *thread)
{
	return thread ? thread->threadId : 0;
}

const char *autoTimerDecodedThreadGetName(const AutoTimerDecodedThread *thread)
{
	return thread ? thread->name : "";
}

const char *autoTimerDecodedZoneGetName(const AutoTimerDecodedZone *zone)
{
	return zone ? zone->name : "";
}

uint32_t autoTimerDecodedZoneGetId(const AutoTimerDecodedZone *zone)
{
	return zone ? zone->zoneId : 0;
}

// ---- Decoder state ----

static void writeZoneTree(FragmentedBuffer *fb, const AutoTimerDecodedZone *z)
{
	// Parent first, then the children in list order, each behind a 1 bit and closed by a 0.
	// Keeping that order lets frames recorded after the state find the zones by position.
	// readZoneTree reads the same fields in the same order, so both must change together.
	fbWriteString(fb, z->name);
	fbWriteBits64(fb, 64, z->key);
	fbWriteBits32(fb, 32, z->zoneId);
	fbWriteBits32(fb, 3, (uint32_t)z->kind);
	if (z->kind == AUTO_TIMER_KIND_CYCLES)
		fbWriteBit(fb, (uint32_t)z->blocking);
	for (const AutoTimerDecodedZone *c = z->firstChild; c; c = c->nextSibling) {
		fbWriteBit(fb, 1);
		writeZoneTree(fb, c);
	}
	fbWriteBit(fb, 0);
}

// Saves names and trees but not times, so a recording started late can still be decoded. Dead
// threads are included with their flag. prevRootEnd and the cycle rate are not saved.
int autoTimerDecoderWriteState(const AutoTimerDecoder *dec, FragmentedBuffer *fb)
{
	if (!dec || !fb)
		return 0;
	for (const AutoTimerDecodedThread *t = dec->threads; t; t = t->next) {
		fbWriteBit(fb, 1);
		fbWriteBits32(fb, 32, t->threadId);
		fbWriteString(fb, t->name);
		fbWriteBit(fb, (uint32_t)t->dead);
		fbWriteBits32(fb, 32, t->maxDepth);
		for (int r = 0; r < 2; r++) {
			fbWriteBit(fb, 1);
			writeZoneTree(fb, &t->roots[r]);
		}
		fbWriteBit(fb, 0);
	}
	fbWriteBit(fb, 0);
	return 1;
}

static int readZoneTree(AutoTimerDecoder *dec, FragmentedBufferReader *fbr, AutoTimerDecodedThread *t, AutoTimerDecodedZone *parent,
	AutoTimerDecodedZone *self, int depth)
{
	if (depth > ATD_MAX_DEPTH)
		return 0;
	char name[PROFILER_NAME_MAX];
	uint64_t key;
	uint32_t zoneId, kind, blocking = 0;
	if (!readString(fbr, name) || !fbReadBits64(fbr, 64, &key) || !fbReadBits32(fbr, 32, &zoneId) || !fbReadBits32(fbr, 3, &kind))
		return 0;
	if (kind == AUTO_TIMER_KIND_CYCLES && !fbReadBit(fbr, &blocking))
		return 0;
	// self is given for a root, which exists already: its stored fields are read and dropped, and
	// just its children are built. parent may be null in that case.
	AutoTimerDecodedZone *z = self;
	if (!z)
		z = decNewZone(dec, t, parent, name, (int)kind, (int)blocking, key, zoneId);
	if (!z)
		return 0;
	for (;;) {
		uint32_t more;
		if (!fbReadBit(fbr, &more))
			return 0;
		if (!more)
			return 1;
		if (!readZoneTree(dec, fbr, t, z, nullptr, depth + 1))
			return 0;
	}
}

int autoTimerDecoderReadState(AutoTimerDecoder *dec, FragmentedBuffer *fb, uint32_t fileVersion)
{
	if (!dec || !fb || !fbReaderAttach(dec->fbr, fb, 0))
		return 0;
	FragmentedBufferReader *fbr = dec->fbr;
	int ok = 1;
	for (;;) {
		uint32_t more, tid, dead, depth = 0;
		char name[PROFILER_NAME_MAX];
		if (!fbReadBit(fbr, &more)) {
			ok = 0;
			break;
		}
		if (!more)
			break;
		// Version 0 files have no depth field; depth then keeps the 0 it was declared with.
		if (!fbReadBits32(fbr, 32, &tid) || !readString(fbr, name) || !fbReadBit(fbr, &dead) ||
			(fileVersion >= 1 && !fbReadBits32(fbr, 32, &depth))) {
			ok = 0;
			break;
		}
		AutoTimerDecodedThread *t = decGetThread(dec, tid);
		if (!t) {
			ok = 0;
			break;
		}
		// The tree is about to be restored, so the thread's next frame holds changes and must not
		// be read as a full one.
		t->gotFrame = 1;
		t->maxDepth = depth;
		if (name[0])
			decSetThreadName(dec, t, name);
		for (int r = 0; ok; r++) {
			if (!fbReadBit(fbr, &more)) {
				ok = 0;
				break;
			}
			if (!more)
				break;
			if (r > 1 || !readZoneTree(dec, fbr, t, nullptr, &t->roots[r], 0))
				ok = 0;
		}
		if (!ok)
			break;
		// Reported last, after the callback has received the thread's name and zones.
		if (dead)
			decThreadDead(dec, t);
	}
	fbReaderDetach(fbr);
	return ok;
}

// ---------------------------------------------------------------------------
// Recording files
// ---------------------------------------------------------------------------

#define PFW_BUFFER_BYTES 1024

// Collects small writes in a buffer. Between calls fill is below PFW_BUFFER_BYTES, because pfwPut
// flushes as soon as the buffer is full. file is null while nothing is open.
struct ProfilerFileWriter {
	ProfilerFileWriterNotify notify;
	void *userData;
	FileWrapper *file;
	uint8_t buffer[PFW_BUFFER_BYTES];
	uint32_t fill;
};

struct ProfilerFileReader {
	// Becomes null after a block that could not be read; further reads then fail at once.
	FileWrapper *file;
	uint32_t version;
	uint32_t hasDecoderState;
};

int pfwCreate(ProfilerFileWriter **pfwOut, ProfilerFileWriterNotify notify, void *userData)
{
	if (!pfwOut)
		return 0;
	ProfilerFileWriter *pfw = (ProfilerFileWriter *)hkCalloc(1, sizeof(*pfw));
	if (!pfw)
		return 0;
	pfw->notify = notify;
	pfw->userData = userData;
	*pfwOut = pfw;
	return 1;
}

static void pfwFlush(ProfilerFileWriter *pfw)
{
	// Without a file the bytes are dropped, so fill returns to 0 either way.
	if (pfw->file && pfw->fill)
		x_fwrite(pfw->buffer, 1, pfw->fill, pfw->file);
	pfw->fill = 0;
}

static void pfwPut(ProfilerFileWriter *pfw, const void *data, uint32_t count)
{
	const uint8_t *p = (const uint8_t *)data;
	while (count) {
		// With fill at 1000 and 100 bytes to add, 24 fit, the buffer is flushed, and the other 76
		// start the next one.
		uint32_t n = PFW_BUFFER_BYTES - pfw->fill;
		if (n > count)
			n = count;
		memcpy(pfw->buffer + pfw->fill, p, n);
		pfw->fill += n;
		p += n;
		count -= n;
		if (pfw->fill == PFW_BUFFER_BYTES)
			pfwFlush(pfw);
	}
}

static void pfwPutU32(ProfilerFileWriter *pfw, uint32_t v)
{
	// Written low byte first whatever the machine's byte order; readU32 puts the bytes together
	// the same way.
	uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
	pfwPut(pfw, b, 4);
}

int pfwOpen(ProfilerFileWriter *pfw, const char *path)
{
	if (!pfw || !path)
		return 0;
	// The writer can be used again: an open file is flushed and closed before the next is created.
	pfwClose(pfw);
	pfw->file = x_fopen(path, "wb");
	if (!pfw->file)
		return 0;
	pfwPutU32(pfw, PROFILER_FILE_VERSION);
	// No decoder state follows, so the first block is already recorded data.
	pfwPutU32(pfw, 0);
	return 1;
}

int pfwOpenWithDecoder(ProfilerFileWriter *pfw, const char *path, const AutoTimerDecoder *decoder)
{
	if (!pfw || !path || !decoder)
		return 0;
	pfwClose(pfw);
	pfw->file = x_fopen(path, "wb");
	if (!pfw->file)
		return 0;
	pfwPutU32(pfw, PROFILER_FILE_VERSION);
	pfwPutU32(pfw, 1);
	// The state goes out as an ordinary block right after the header, which lets pfrOpen read it
	// with the same function as the others.
	FragmentedBuffer *fb = nullptr;
	fbCreate(&fb, 0);
	autoTimerDecoderWriteState(decoder, fb);
	pfwWriteFragmentedBuffer(pfw, fb);
	fbDestroy(&fb);
	return 1;
}

int pfwWriteFragmentedBuffer(ProfilerFileWriter *pfw, FragmentedBuffer *fb)
{
	if (!pfw || !pfw->file || !fb)
		return 0;
	PERFINFO_AUTO_START_FUNC();
	uint32_t n = 0;
	fbGetSizeBytes(fb, &n);
	// A block is check word, byte count, data and inverted check word, so the reader can notice a
	// wrong length. An empty buffer still takes 12 bytes.
	pfwPutU32(pfw, PROFILER_BLOCK_CHECK);
	pfwPutU32(pfw, n);
	// The chunks in order; the last one up to its last used byte.
	uint32_t left = n;
	for (FBChunk *c = fb->chunks.head; c && left; c = c->next) {
		uint32_t take = left < FB_CHUNK_BYTES ? left : FB_CHUNK_BYTES;
		pfwPut(pfw, c->data, take);
		left -= take;
	}
	pfwPutU32(pfw, ~PROFILER_BLOCK_CHECK);
	PERFINFO_AUTO_STOP_FUNC();
	return 1;
}

void pfwClose(ProfilerFileWriter *pfw)
{
	if (!pfw || !pfw->file)
		return;
	// Bytes still in the buffer would be lost without this, as pfwPut writes out full buffers
	// only.
	pfwFlush(pfw);
	x_fclose(pfw->file);
	pfw->file = nullptr;
}

void pfwDestroy(ProfilerFileWriter **pfwInOut)
{
	if (!pfwInOut || !*pfwInOut)
		return;
	pfwClose(*pfwInOut);
	hkFree(*pfwInOut);
	*pfwInOut = nullptr;
}

static int readU32(FileWrapper *f, uint32_t *v)
{
	uint8_t b[4];
	if (x_fread(b, 1, 4, f) != 4)
		return 0;
	*v = (uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) | ((uint32_t)b[3] << 24);
	return 1;
}

// Names are appended directly, so the closing slash is needed.
static const char kProfilerFolder[] = "C:/VeldaneSettings/Profiler/";

// Asserts on a bad file and fails the read even when the assert continues.
static int checkFailsClosed(int cond, const char *text)
{
	if (!cond)
		(void)HK_CHECK(0, text, NULL);
	return cond;
}

// One block into a byte-mode buffer; 0 (file closed) on a short read or a
// bad check word.
static int pfrReadBlock(ProfilerFileReader *pfr, FragmentedBuffer **fbOut)
{
	*fbOut = nullptr;
	// Covers a reader whose earlier block failed.
	if (!pfr->file)
		return 0;
	uint32_t checkValue, n;
	int ok = readU32(pfr->file, &checkValue);
	if (ok)
		ok = checkFailsClosed(checkValue == 0xfbfbfbfb, "checkValue == 0xfbfbfbfb");
	ok = ok && readU32(pfr->file, &n);
	FragmentedBuffer *fb = nullptr;
	if (ok)
		ok = fbCreate(&fb, 1);
	while (ok && n) {
		// Read in small pieces because n comes from the file: a damaged count then ends in a short
		// read, without one huge allocation up front. n = 250 gives pieces of 100, 100 and 50.
		uint8_t piece[100];
		uint32_t take = n < sizeof(piece) ? n : (uint32_t)sizeof(piece);
		if (x_fread(piece, 1, take, pfr->file) != take) {
			ok = 0;
			break;
		}
		fbWriteBytes(fb, piece, take);
		n -= take;
	}
	if (ok)
		ok = readU32(pfr->file, &checkValue);
	if (ok)
		ok = checkFailsClosed(checkValue == ~0xfbfbfbfbu, "checkValue == ~0xfbfbfbfb");
	// The normal end of a recording arrives here too, since the check word of a further block
	// cannot be read. Callers see the same 0 as for damage.
	if (!ok) {
		fbDestroy(&fb);
		x_fclose(pfr->file);
		pfr->file = nullptr;
		return 0;
	}
	*fbOut = fb;
	return 1;
}

int pfrOpen(ProfilerFileReader **pfrOut, const char *name, AutoTimerDecoder *decoder)
{
	if (!pfrOut || !name || !name[0])
		return 0;
	*pfrOut = nullptr;
	// Tried in turn: the name as given, the name in the profiler folder, and there with ".pf"
	// added, so a recording can be opened by its short name.
	FileWrapper *f = x_fopen(name, "rb");
	if (!f) {
		char path[300];
		quick_sprintf(path, sizeof(path), "%s%s", kProfilerFolder, name);
		f = x_fopen(path, "rb");
		if (!f) {
			quick_sprintf(path, sizeof(path), "%s%s.pf", kProfilerFolder, name);
			f = x_fopen(path, "rb");
		}
	}
	if (!f)
		return 0;
	ProfilerFileReader *pfr = (ProfilerFileReader *)hkCalloc(1, sizeof(*pfr));
	if (!pfr) {
		x_fclose(f);
		return 0;
	}
	pfr->file = f;
	int ok = readU32(f, &pfr->version) && readU32(f, &pfr->hasDecoderState);
	if (ok)
		ok = checkFailsClosed(pfr->version <= 1, "pfr->version <= 1");
	if (ok)
		ok = checkFailsClosed((int32_t)pfr->hasDecoderState >= 0 && pfr->hasDecoderState <= 1, "hasDecoderState >= 0 && hasDecoderState <= 1");
	// The block is read even without a decoder, because the file position must move past it to the
	// first recorded buffer.
	if (ok && pfr->hasDecoderState) {
		FragmentedBuffer *fb = nullptr;
		ok = pfrReadBlock(pfr, &fb);
		if (ok && decoder)
			ok = autoTimerDecoderReadState(decoder, fb, pfr->version);
		fbDestroy(&fb);
	}
	if (!ok) {
		// Also right after a failed block, where the file is closed and its pointer null.
		pfrClose(&pfr);
		return 0;
	}
	*pfrOut = pfr;
	return 1;
}

int pfrReadBuffer(ProfilerFileReader *pfr, FragmentedBuffer **fbOut)
{
	if (!pfr || !fbOut)
		return 0;
	// On success the buffer belongs to the caller.
	return pfrReadBlock(pfr, fbOut);
}

void pfrClose(ProfilerFileReader **pfrInOut)
{
	if (!pfrInOut || !*pfrInOut)
		return;
	if ((*pfrInOut)->file)
		x_fclose((*pfrInOut)->file);
	hkFree(*pfrInOut);
	*pfrInOut = nullptr;
}

// ---------------------------------------------------------------------------
// Recording thread
// ---------------------------------------------------------------------------

typedef struct RecordThread {
	// Shared by the recording thread and whoever stops it. Once the thread runs, it alone frees
	// the record, after both stop flags are set.
	char path[MAX_PATH];
	// Asks the thread to leave its loop.
	volatile LONG stop;
	// Set as the stopper's last access to the record; the thread waits for it before freeing.
	volatile LONG stopped;
	// 1 while the recording file is open for writing.
	volatile LONG opened;
	// Auto-reset: one SetEvent releases one wait.
	HANDLE wakeUp;
	ProfilerFileWriter *pfw;
	// Cleared before each read and set by the reader's callback when there is nothing to do but
	// wait.
	int wait;
} RecordThread;

// The current recording, null for none. Whoever exchanges it for null takes over the duty to stop
// it.
static RecordThread *volatile sRecording;

int timerRecordMakePath(const char *name, char *out, uint32_t size)
{
	if (!name || !out || !size)
		return 0;
	char path[MAX_PATH + 8];
	int n;
	if (fileIsAbsolutePath(name))
		n = quick_sprintf(path, sizeof(path), "%s", name);
	else
		n = quick_sprintf(path, sizeof(path), "%s%s", kProfilerFolder, name);
	size_t len = strlen(path);
	if (n < 0 || len >= MAX_PATH)
		return 0;
	// Setting bit 0x20 folds ASCII letters to lower case, so ".PF" is accepted too. "run1" becomes
	// "run1.pf" in the profiler folder.
	if (len < 3 || path[len - 3] != '.' || (path[len - 2] | 0x20) != 'p' || (path[len - 1] | 0x20) != 'f') {
		if (len + 3 >= MAX_PATH)
			return 0;
		// Four bytes, as the terminator is copied along.
		memcpy(path + len, ".pf", 4);
		len += 3;
	}
	if (len + 1 > size)
		return 0;
	memcpy(out, path, len + 1);
	return 1;
}

static void recordReaderCallback(const AutoTimerReaderMsg *msg)
{
	RecordThread *rt = (RecordThread *)msg->userData;
	switch (msg->msgType) {
	case AUTO_TIMER_READER_MSG_NEW_BUFFER:
		pfwWriteFragmentedBuffer(rt->pfw, msg->buffer);
		break;
	case AUTO_TIMER_READER_MSG_WAIT:
		rt->wait = 1;
		break;
	case AUTO_TIMER_READER_MSG_BUFFER_AVAILABLE:
		SetEvent(rt->wakeUp);
		break;
	}
}

static DWORD timerRecordThreadMainBody(LPVOID param);

// The thread body convention: the stack base for the walker, the
// library's control word, and the crash guard around the loop.
static DWORD WINAPI timerRecordThreadMain(LPVOID param)
{
	stackWalkSetMainPointer(&param);
	fpuControlSet(gDefaultFPControlWord, FPU_CONTROL_MASK_ALL);
	// Volatile because it is set inside the guarded block and read after it, where an exception
	// may have jumped out.
	volatile DWORD result = 0;
	__TRY
	{
		result = timerRecordThreadMainBody(param);
	}
	__EXCEPT(superassertThreadExceptionFilter)
	{
		superassertThreadExceptionHandler(__FILE__, __LINE__);
	}
	__ENDTRY
	return result;
}

static DWORD timerRecordThreadMainBody(LPVOID param)
{
	RecordThread *rt = (RecordThread *)param;
	AutoTimerReader *reader = nullptr;
	AutoTimerReaderStream *stream = nullptr;
	pfwCreate(&rt->pfw, nullptr, rt);
	makeDirectoriesForFile(rt->path);
	// When the file cannot be opened the thread does not end; it idles with a null reader until it
	// is stopped, because the stopper still relies on the record.
	if (rt->pfw && pfwOpen(rt->pfw, rt->path)) {
		if (autoTimerReaderCreate(&reader, recordReaderCallback, rt))
			autoTimerReaderStreamCreate(reader, &stream, rt);
		InterlockedExchange(&rt->opened, 1);
	}
	while (!rt->stop) {
		autoTimerThreadFrameBegin("timerRecordThreadMain");
		DWORD began = timeGetTimeNonZero();
		// The unsigned difference stays right when the millisecond counter wraps: from 0xFFFFFF00
		// to 0x100 is 512. Each outer round thus makes one profiler frame of about a second.
		while (!rt->stop && timeGetTimeNonZero() - began < 1000) {
			if (!reader) {
				WaitForSingleObject(rt->wakeUp, 100);
				continue;
			}
			rt->wait = 0;
			autoTimerReaderRead(reader);
			if (rt->wait) {
				PERFINFO_AUTO_START_BLOCKING("WaitForSingleObject:wakeUp");
				// The time-out bounds the delay should no event come; the conditions are tested
				// again after it.
				WaitForSingleObject(rt->wakeUp, 100);
				PERFINFO_AUTO_STOP();
			}
		}
		autoTimerThreadFrameEnd();
	}
	// Picks up what was recorded between the last round and the stop, while the file is still
	// open.
	if (reader)
		autoTimerReaderRead(reader);
	pfwClose(rt->pfw);
	InterlockedExchange(&rt->opened, 0);
	// The stream was created from the reader, so it goes first.
	autoTimerReaderStreamDestroy(&stream);
	autoTimerReaderDestroy(&reader);
	pfwDestroy(&rt->pfw);
	while (!rt->stop)
		Sleep(100);
	// The stopper still signals wakeUp after setting stop; closing the event and freeing the
	// record before it has finished would pull both from under it.
	while (!rt->stopped)
		Sleep(1);
	CloseHandle(rt->wakeUp);
	hkFree(rt);
	return 0;
}

int timerRecordThreadStopInternal(void)
{
	// The atomic exchange gives the record to one caller, so two stops at the same time cannot
	// both signal it.
	RecordThread *rt = (RecordThread *)InterlockedExchangePointer((PVOID volatile *)&sRecording, nullptr);
	if (!rt)
		return 0;
	// The order matters: stop, then the event, then stopped, after which rt may be freed at any
	// moment. The call does not wait for the thread, so the file may still be written when it
	// returns.
	InterlockedExchange(&rt->stop, 1);
	int result = SetEvent(rt->wakeUp) ? 1 : 0;
	InterlockedExchange(&rt->stopped, 1);
	return result;
}

AUTO_COMMAND ACMD_EXTERN_C;
void timerRecordThreadStop(void)
{
	timerRecordThreadStopInternal();
}

AUTO_COMMAND ACMD_EXTERN_C ACMD_CATEGORY(profile, standard) ACMD_CLIENT_ACCESSLEVEL(0)
	ACMD_COMMENT("Stops any current profiler recording or playback ");
void timerRecordEnd(void)
{
	timerRecordThreadStopInternal();
}

int timerRecordThreadStartInternal(const char *name)
{
	if (!name || !name[0])
		return 0;
	// One recording at a time: a running one is told to stop before the new record is made.
	timerRecordThreadStopInternal();
	RecordThread *rt = (RecordThread *)hkCalloc(1, sizeof(*rt));
	if (!rt)
		return 0;
	if (!timerRecordMakePath(name, rt->path, sizeof(rt->path))) {
		hkFree(rt);
		return 0;
	}
	rt->wakeUp = CreateEventA(NULL, FALSE, FALSE, NULL);
	HANDLE h = CreateThread(NULL, 0, timerRecordThreadMain, rt, 0, NULL);
	// No thread took the record over, so it is released here.
	if (!h) {
		CloseHandle(rt->wakeUp);
		hkFree(rt);
		return 0;
	}
	// Closes just the handle; the thread runs on and is controlled through the record.
	CloseHandle(h);
	// The record cannot vanish before this, since the thread frees it only after a stop, and a
	// stop finds it through this pointer. The result 1 means the thread was started, not that the
	// file could be opened.
	sRecording = rt;
	return 1;
}

AUTO_COMMAND ACMD_EXTERN_C;
void timerRecordThreadStart(const char *name)
{
	timerRecordThreadStartInternal(name);
}

int timerRecordMakeStartPath(const char *name, char *out, uint32_t size)
{
	if (!name || !name[0] || !out || !size)
		return 0;
	int drive = ((name[0] | 0x20) >= 'a' && (name[0] | 0x20) <= 'z' && name[1] == ':');
	// Two leading slashes of either kind, as in a network path.
	int network = (name[0] == '\\' || name[0] == '/') && (name[1] == '\\' || name[1] == '/');
	char path[MAX_PATH + 16];
	if (drive || network) {
		// A full path is taken as it is, without the ".profiler" ending.
		quick_sprintf(path, sizeof(path), "%s", name);
	} else {
		char cwd[MAX_PATH] = "";
		DWORD n = GetCurrentDirectoryA(sizeof(cwd), cwd);
		// With a buffer that is too small the call returns the size it needs, so a result of that
		// size or more is a failure too.
		if (!n || n >= sizeof(cwd))
			return 0;
		size_t len = strlen(name);
		// Nine is the length of ".profiler"; the comparison respects case, so "a.PROFILER" gets a
		// second ending.
		int hasExt = len >= 9 && !strcmp(name + len - 9, ".profiler");
		quick_sprintf(path, sizeof(path), "%s/profiler/%s%s", cwd, name, hasExt ? "" : ".profiler");
	}
	if (strlen(path) + 1 > size || strlen(path) >= MAX_PATH)
		return 0;
	memcpy(out, path, strlen(path) + 1);
	return 1;
}

AUTO_COMMAND ACMD_EXTERN_C ACMD_CATEGORY(profile, standard) ACMD_CLIENT_ACCESSLEVEL(0)
	ACMD_COMMENT("Starts recording profiling information to the given filename ");
void timerRecordStart(const char *name)
{
	char path[MAX_PATH];
	if (!timerRecordMakeStartPath(name, path, sizeof(path)))
		return;
	makeDirectoriesForFile(path);
	// The thread's path still passes through timerRecordMakePath, which adds ".pf": "run1" is
	// recorded as "run1.profiler.pf" in the profiler folder under the current directory.
	timerRecordThreadStartInternal(path);
}

AUTO_COMMAND ACMD_EXTERN_C ACMD_CATEGORY(profile, standard)
	ACMD_COMMENT("Plays back previously recorded profiler information, at the given filename ");
void timerRecordPlay(const char *name)
{
	// The name goes into the viewer's command line inside quotes: one with a
	// quote of its own could add arguments, so it is refused.
	if (!name || !name[0] || strchr(name, '"'))
		return;
	char cmd[MAX_PATH + 80];
	quick_sprintf(cmd, sizeof(cmd), "C:/Veldane/tools/bin/Profiler.exe -autoLoadProfile \"%s\"", name);
	STARTUPINFOA si;
	PROCESS_INFORMATION pi;
	memset(&si, 0, sizeof(si));
	si.cb = sizeof(si);
	if (CreateProcessA("C:/Veldane/tools/bin/Profiler.exe", cmd, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) {
		// Closing the handles does not end the viewer; it runs on its own and nothing waits for
		// it.
		CloseHandle(pi.hThread);
		CloseHandle(pi.hProcess);
	}
}

int timerRecordIsOpen(void)
{
	RecordThread *rt = sRecording;
	// 0 as well just after a start, until the thread has opened its file, and for a recording
	// whose file could not be opened.
	return rt && rt->opened;
}
