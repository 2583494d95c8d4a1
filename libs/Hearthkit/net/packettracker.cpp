// Packet trackers. The table and list are guarded by sPacketTrackerCS; the
// counters are atomic and updated without it (a maximum may trail its count).
#include "packettracker.h"

#include <windows.h>
#include <string.h>

#include "ResourceInfo.h"
#include "earray.h"
#include "estring.h"
#include "logging.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "stashtable.h"
#include "textparserwrite.h"
#include "threadutil.h"
#include "timing.h"
#include "netprivate_h_ast.h"

// Keeps one statistics record per packet creation site, plus a global total, and logs them as
// text. PacketTrackerFind turns a site into its tracker, building the table, list and total
// tracker on first use. The PacketTrackerCount functions then follow a packet from creation
// through resizing to its send or free, applying each event to the site's tracker and again to the
// total. Capacities are sorted into power-of-two buckets, so each event needs the buffer's
// capacity as it stands at that moment.
static CRITICAL_SECTION sPacketTrackerCS;
static volatile int32_t sPacketTrackerCSOnce;
static StashTable sPacketTrackerTable;
static PacketTrackerList sPacketTrackerList;
static PacketTracker *sAllPackets;

// Runs at startup and again from PacketTrackerFind, so a lookup made before the startup pass still
// finds the lock initialized; the once guard lets the body run a single time.
static void packetTrackerInitLock(void)
{
	if (onceGuardBegin(&sPacketTrackerCSOnce)) {
		InitializeCriticalSection(&sPacketTrackerCS);
		onceGuardEnd(&sPacketTrackerCSOnce);
	}
}
AUTO_RUN_FIRST(packetTrackerInitLock, 80);

static PacketTracker *packetTrackerNew(const char *file, int line, const char *name)
{
	char text[1024];
	if (name && line)
		quick_sprintf(text, sizeof(text), "%s(%d) - %s", file, line, name);
	else if (name)
		quick_sprintf(text, sizeof(text), "%s - %s", file, name);
	else if (line)
		quick_sprintf(text, sizeof(text), "%s(%d)", file, line);
	else
		quick_sprintf(text, sizeof(text), "%s", file);
	PacketTracker *tracker = (PacketTracker *)hkAlignedCalloc(sizeof(PacketTracker), 64);
	size_t len = strlen(text) + 1;
	char *copy = (char *)hkMalloc(len);
	memcpy(copy, text, len);
	tracker->DescriptiveName = copy;
	return tracker;
}

// Only for a tracker that was never put in the table or list; published ones stay, so pointers
// handed out by PacketTrackerFind remain valid.
static void packetTrackerDelete(PacketTracker *tracker)
{
	hkFree((void *)tracker->DescriptiveName);
	hkFree(tracker);
}

// Under the lock: the table, the list, the dictionary and "_All_Packets".
static void packetTrackerFirstUse(void)
{
	sPacketTrackerTable = stashTableCreateInt(16);
	sAllPackets = packetTrackerNew("_All_Packets", 0, NULL);
	eaPush(&sPacketTrackerList.ppTrackers, sAllPackets);
	resRegisterDictionaryForStashTable("PacketTrackers", "System", 0, sPacketTrackerTable, parse_PacketTracker,
		__FILE__, __LINE__);
}

extern "C" PacketTracker *PacketTrackerFind(const char *file, int line, const char *name)
{
	// Built from the addresses of the strings, not their text, so callers must pass strings that
	// stay in place, such as literals. The + 1 keeps the file in the key when line is 0.
	uintptr_t key = (uintptr_t)name + (uintptr_t)file * (uintptr_t)(line + 1);
	if (!key)
		key = 1;
	packetTrackerInitLock();
	PacketTracker *found = NULL;
	EnterCriticalSection(&sPacketTrackerCS);
	if (!sPacketTrackerTable)
		packetTrackerFirstUse();
	stashIntFindPointer(sPacketTrackerTable, (int)key, (void **)&found);
	LeaveCriticalSection(&sPacketTrackerCS);
	if (found)
		return found;

	// Built outside the lock, so formatting and allocation don't hold up other threads. Another
	// thread may add the same key meanwhile, hence the second lookup below; the loser deletes its
	// own tracker and returns the one already stored.
	PacketTracker *made = packetTrackerNew(file, line, name);
	EnterCriticalSection(&sPacketTrackerCS);
	if (stashIntFindPointer(sPacketTrackerTable, (int)key, (void **)&found)) {
		LeaveCriticalSection(&sPacketTrackerCS);
		packetTrackerDelete(made);
		return found;
	}
	stashIntAddPointer(sPacketTrackerTable, (int)key, made, false);
	eaPush(&sPacketTrackerList.ppTrackers, made);
	LeaveCriticalSection(&sPacketTrackerCS);
	return made;
}

extern "C" PacketTracker *PacketTrackerAll(void)
{
	if (!sAllPackets)
		PacketTrackerFind("_All_Packets", 0, NULL); // creates the table first
	return sAllPackets;
}

extern "C" PacketTrackerList *PacketTrackerGetList(void)
{
	PacketTrackerAll();
	return &sPacketTrackerList;
}

extern "C" int PacketTrackerBucketIndex(int capacity)
{
	if (capacity <= 512)
		return 0;
	// Subtracting 1 makes each power of two the inclusive top of its bucket: 513 and 1024 both
	// give log2 9 and bucket 1, while 1025 gives log2 10 and bucket 2. v is at least 512 here, so
	// __builtin_clz never gets 0, for which it is undefined.
	uint32_t v = (uint32_t)capacity - 1;
	int log2 = 31 - __builtin_clz(v);
	int k = log2 - 8;
	return k > PACKET_TRACKER_BUCKETS - 1 ? PACKET_TRACKER_BUCKETS - 1 : k;
}

extern "C" PacketTrackerBucket *PacketTrackerBucketAt(PacketTracker *tracker, int index)
{
	// The buckets are separate named fields indexed like an array from le512bytes; a field added
	// or moved between them stops the build here.
	static_assert(offsetof(PacketTracker, gt8M) - offsetof(PacketTracker, le512bytes) ==
			(PACKET_TRACKER_BUCKETS - 1) * sizeof(PacketTrackerBucket),
		"the buckets lie in a row");
	if (index < 0 || index >= PACKET_TRACKER_BUCKETS)
		return NULL;
	return &tracker->le512bytes + index;
}

// ---- Atomic counters ------------------------------------------------------

static inline void raiseMax(int *max, int value)
{
	int seen = __atomic_load_n(max, __ATOMIC_RELAXED);
	// A failed exchange reloads seen, so the loop ends once this value is stored or another thread
	// has stored one at least as large.
	while (seen < value && !__atomic_compare_exchange_n(max, &seen, value, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
	}
}

static inline int incCount(int *count)
{
	return __atomic_add_fetch(count, 1, __ATOMIC_RELAXED);
}

// One less, not below 0.
static inline void decCount(int *count)
{
	int seen = __atomic_load_n(count, __ATOMIC_RELAXED);
	while (seen > 0 && !__atomic_compare_exchange_n(count, &seen, seen - 1, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
	}
}

static inline void add64(uint64_t *v, uint64_t n)
{
	__atomic_add_fetch(v, n, __ATOMIC_RELAXED);
}

static void countCreate(PacketTracker *t, int bucket)
{
	add64(&t->TotalCreated, 1);
	raiseMax(&t->MaxCount, incCount(&t->CurCount));
	PacketTrackerBucket *b = PacketTrackerBucketAt(t, bucket);
	raiseMax(&b->MaxCount, incCount(&b->CurCount));
}

static void countResize(PacketTracker *t, int oldBucket, int newBucket)
{
	// Moves the packet between buckets; the tracker's own CurCount stays, as no packet was created
	// or freed.
	decCount(&PacketTrackerBucketAt(t, oldBucket)->CurCount);
	PacketTrackerBucket *b = PacketTrackerBucketAt(t, newBucket);
	raiseMax(&b->MaxCount, incCount(&b->CurCount));
}

static void countSend(PacketTracker *t, int bucket, int size)
{
	add64(&t->TotalSent, 1);
	add64(&t->TotalBytesSent, (uint64_t)(size > 0 ? size : 0));
	add64(&PacketTrackerBucketAt(t, bucket)->TotalSent, 1);
	uint64_t seen = __atomic_load_n(&t->LargestPacket, __ATOMIC_RELAXED);
	while ((uint64_t)size > seen) {
		if (__atomic_compare_exchange_n(&t->LargestPacket, &seen, (uint64_t)size, true, __ATOMIC_RELAXED,
				__ATOMIC_RELAXED)) {
			// Only the thread whose exchange raised the maximum stamps the time.
			__atomic_store_n(&t->LargestPacketTime, timeSecondsSince2000(), __ATOMIC_RELAXED);
			break;
		}
	}
}

static void countFree(PacketTracker *t, int bucket)
{
	add64(&t->TotalFreed, 1);
	decCount(&t->CurCount);
	decCount(&PacketTrackerBucketAt(t, bucket)->CurCount);
}

extern "C" void PacketTrackerCountCreate(PacketTracker *tracker, int capacity)
{
	if (!tracker)
		return;
	int bucket = PacketTrackerBucketIndex(capacity);
	countCreate(tracker, bucket);
	countCreate(PacketTrackerAll(), bucket);
}

extern "C" void PacketTrackerCountResize(PacketTracker *tracker, int oldCapacity, int newCapacity)
{
	if (!tracker)
		return;
	int oldBucket = PacketTrackerBucketIndex(oldCapacity);
	int newBucket = PacketTrackerBucketIndex(newCapacity);
	// Growth within one bucket, such as 600 to 1000 bytes, changes no counter.
	if (oldBucket == newBucket)
		return;
	countResize(tracker, oldBucket, newBucket);
	countResize(PacketTrackerAll(), oldBucket, newBucket);
}

extern "C" void PacketTrackerCountSend(PacketTracker *tracker, int capacity, int size)
{
	if (!tracker)
		return;
	int bucket = PacketTrackerBucketIndex(capacity);
	countSend(tracker, bucket, size);
	countSend(PacketTrackerAll(), bucket, size);
}

extern "C" void PacketTrackerCountFree(PacketTracker *tracker, int capacity)
{
	// A sent packet has had its tracker cleared, so its free ends here.
	if (!tracker)
		return;
	// Must be the capacity last reported by create or resize, or a different bucket is lowered
	// than the one that was raised.
	int bucket = PacketTrackerBucketIndex(capacity);
	countFree(tracker, bucket);
	countFree(PacketTrackerAll(), bucket);
}

AUTO_COMMAND ACMD_EXTERN_C;
void LogPacketTrackers(void)
{
	// Makes sure the lock and list exist before they are used below.
	PacketTrackerAll();
	char *text = NULL;
	// Held while the list is walked, so no tracker is pushed meanwhile; the counters may still
	// change. The log call comes after the release, so the lock isn't held during it.
	EnterCriticalSection(&sPacketTrackerCS);
	ParserWriteText(&text, parse_PacketTrackerList, &sPacketTrackerList, 0, 0, 0, 0, 0, NULL);
	LeaveCriticalSection(&sPacketTrackerCS);
	servLog(LOG_PACKET, "PacketTrackers", "%s", text ? text : "");
	estrDestroy(&text);
}
