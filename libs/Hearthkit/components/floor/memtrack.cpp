// Tracked allocator, allocation-site statistics and memory utilities.
#include <windows.h>
#include <winternl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "memtrack.h"
#include "autorun.h"

#include "faststring.h"
#include "floorhooks.h"
#include "intrinsics.h"
#include "quickprintf.h"
#include "superassert.h"
#include "threadutil.h"

AUTO_MEMBUDGET("EngineMisc")
	MB_KEY("XMemAlloc:D3D:Physical", "Unknown")
	MB_KEY("XMemAlloc:D3D:Virtual", "Unknown")
	MB_KEY("XMemAlloc:D3DX", "Unknown")
	MB_KEY("XMemAlloc:XAudio", "Unknown")
	MB_KEY("XMemAlloc:XHV", "Unknown")
	MB_KEY("XMemAlloc:UnknownPhysical", "Unknown")
	MB_KEY("XMemAlloc:UnknownVirtual", "Unknown")
	MB_KEY("Unknown C++", "Unknown")
	MB_KEY("Unknown C++[]", "Unknown")
	MB_KEY("XMemAlloc:ShaderCompiler:XGraphics", "Renderer")
	MB_KEY("XMemAlloc:ShaderCompiler:Physical", "Renderer")
	MB_KEY("XMemAlloc:ShaderCompiler:Virtual", "Renderer");

// The allocator's errors (through the floor's table, floorhooks.h).
static void mtErrorf(const char *file, int line, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	hkFloorHooks.errorv(1, file, line, fmt, ap);
	va_end(ap);
}

static void mtFatalErrorf(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	hkFloorHooks.fatalErrorv(fmt, ap);
	va_end(ap);
}

// ---------------------------------------------------------------------------
// State
// ---------------------------------------------------------------------------

int fill_on_alloc = 0;
int fill_on_free = 2;
int clear_guardbands = 1;
int allow_free_callback = 0;
int workaround_cor15550 = -1;
uint8_t enableLFH = 0;

AUTO_CMD_INT(fill_on_alloc, fill_on_alloc) ACMD_ACCESSLEVEL(0);
AUTO_CMD_INT(fill_on_free, fill_on_free) ACMD_ACCESSLEVEL(0);
AUTO_CMD_INT(clear_guardbands, clear_guardbands) ACMD_ACCESSLEVEL(0);
AUTO_CMD_INT(allow_free_callback, allow_free_callback);
AUTO_CMD_INT(workaround_cor15550, workaround_cor15550) ACMD_COMMENT("If 1, apply workaround for [COR-15550].  If 0, don't.  Otherwise, determine automatically.\nSee below for an explanation of what this option does.\n") ACMD_ACCESSLEVEL(0);
AUTO_CMD_INT(enableLFH, enableLFH);

volatile long memtrack_heap_walk = 0;
static CRITICAL_SECTION heap_walk_cs;
void *memtrack_heap_walk_lock = &heap_walk_cs;
uint8_t memtrack_lfh_enabled = 0;
void *memtrack_main_heap = nullptr;
void *memtrack_tracker_heap = nullptr;
void *memtrack_special_heaps[VELDANE_END_HEAP];

static volatile LONG init_state = 0; // 0 none, 1 running, 2 done
static volatile LONG crash_count = 0;
static CRITICAL_SECTION crash_cs;
static volatile int32_t crash_cs_state = 0;
static volatile LONG oom_depth = 0;
static MemTrackOutOfMemoryCallback oom_callback = nullptr;

static MemTrackMallocHook hook_malloc = nullptr;
static MemTrackCallocHook hook_calloc = nullptr;
static MemTrackReallocHook hook_realloc = nullptr;
static MemTrackFreeHook hook_free = nullptr;

static void *reserved_region = nullptr;
static volatile LONG reserved_region_commit_size = 0;

static CRITICAL_SECTION special_heap_cs;
static volatile int32_t special_heap_cs_state = 0;

typedef struct MtFreeCallbackEntry {
	MemTrackFreeCallback callback;
	uint8_t kind;
	uint8_t site_hi;
	uint8_t site_lo;
	uint32_t site_line;
	void *address;
} MtFreeCallbackEntry;
static MtFreeCallbackEntry free_callbacks[MEMTRACK_FREE_CALLBACKS_MAX];
static int free_callback_count = 0;

// Largest size whose header and trailer still fit in 32 bits.
#define MT_MAX_SIZE (0xFFFFFFFFu - 12u)

// ---------------------------------------------------------------------------
// Heap calls (replaceable for tests)
// ---------------------------------------------------------------------------

static void *mtWinHeapAlloc(void *heap, uint32_t flags, size_t bytes) { return HeapAlloc((HANDLE)heap, flags, bytes); }
static void *mtWinHeapReAlloc(void *heap, uint32_t flags, void *p, size_t bytes) { return HeapReAlloc((HANDLE)heap, flags, p, bytes); }
static int mtWinHeapFree(void *heap, uint32_t flags, void *p) { return HeapFree((HANDLE)heap, flags, p); }
static size_t mtWinHeapSize(void *heap, uint32_t flags, const void *p) { return HeapSize((HANDLE)heap, flags, p); }

static const MemTrackHeapOps win_heap_ops = {mtWinHeapAlloc, mtWinHeapReAlloc, mtWinHeapFree, mtWinHeapSize};
static MemTrackHeapOps heap_ops = win_heap_ops;
// The thread caches serve only the Win32 heap calls: a test heap sees every
// request.
static volatile int heap_ops_win = 1;

void memTrackSetHeapOps(const MemTrackHeapOps *ops)
{
	heap_ops_win = !ops;
	heap_ops = ops ? *ops : win_heap_ops;
	if (!heap_ops.heapAlloc) heap_ops.heapAlloc = mtWinHeapAlloc;
	if (!heap_ops.heapReAlloc) heap_ops.heapReAlloc = mtWinHeapReAlloc;
	if (!heap_ops.heapFree) heap_ops.heapFree = mtWinHeapFree;
	if (!heap_ops.heapSize) heap_ops.heapSize = mtWinHeapSize;
}

// ---------------------------------------------------------------------------
// Profiler zones
// ---------------------------------------------------------------------------

enum { MT_OP_MALLOC, MT_OP_CALLOC, MT_OP_REALLOC, MT_OP_FREE, MT_OP_COUNT };
#define MT_SIZE_CLASSES 27

static const uint32_t size_class_ends[MT_SIZE_CLASSES - 1] = {4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048,
	4096, 8192, 16384, 20440, 32768, 65536, 131072, 262144, 524288, 1044480, 2097152, 4194304, 8388608,
	16777216, 33554432, 67108864};

#define MT_CLASS_NAMES(op) \
	{op " [1,4)", op " [4,8)", op " [8,16)", op " [16,32)", op " [32,64)", op " [64,128)", op " [128,256)", \
		op " [256,512)", op " [512,1K)", op " [1K,2K)", op " [2K,4K)", op " [4K,8K)", op " [8K,16K)", \
		op " [16K,20440)", op " [20440,32K)", op " [32K,64K)", op " [64K,128K)", op " [128K,256K)", \
		op " [256K,512K)", op " [512K,1020K)", op " [1020K,2M)", op " [2M,4M)", op " [4M,8M)", op " [8M,16M)", \
		op " [16M,32M)", op " [32M,64M)", op ">64M"}

static const char *const size_class_names[MT_OP_COUNT][MT_SIZE_CLASSES] = {
	MT_CLASS_NAMES("malloc"), MT_CLASS_NAMES("calloc"), MT_CLASS_NAMES("realloc"), MT_CLASS_NAMES("free")};

static int mtSizeClass(size_t size)
{
	for (int i = 0; i < MT_SIZE_CLASSES - 1; i++)
		if (size < size_class_ends[i])
			return i;
	return MT_SIZE_CLASSES - 1;
}

const char *memTrackSizeClassZoneName(int op, size_t size)
{
	if (op < 0 || op >= MT_OP_COUNT)
		return nullptr;
	return size_class_names[op][mtSizeClass(size)];
}

static uint32_t pi_heap;
static uint32_t pi_classes[MT_OP_COUNT][MT_SIZE_CLASSES];

// Zones "heap" and the size class around one core call, with nested zones
// switched off on the thread.
struct MtHeapZone {
	int active;
	int didDisable;
	MtHeapZone(int op, size_t size) : active(0), didDisable(0)
	{
		if (*hkFloorHooks.profilerEnabled) {
			int c = mtSizeClass(size);
			active = 1;
			hkFloorHooks.zoneStart("heap", &pi_heap);
			hkFloorHooks.zoneStart(size_class_names[op][c], &pi_classes[op][c]);
			hkFloorHooks.zoneDisableRecursion(&didDisable);
		}
	}
	~MtHeapZone()
	{
		if (active) {
			hkFloorHooks.zoneEnableRecursion(didDisable);
			hkFloorHooks.zoneStop();
			hkFloorHooks.zoneStop();
		}
	}
};

struct MtZone {
	int active;
	MtZone(const char *name, uint32_t *site) : active(0)
	{
		if (*hkFloorHooks.profilerEnabled) {
			active = 1;
			hkFloorHooks.zoneStart(name, site);
		}
	}
	~MtZone()
	{
		if (active)
			hkFloorHooks.zoneStop();
	}
};
#define MT_ZONE(var, name) \
	static uint32_t var##_pi; \
	MtZone var(name, &var##_pi)

// ---------------------------------------------------------------------------
// Block helpers
// ---------------------------------------------------------------------------

#define MT_HDR(p) ((MemTrackBlockHeader *)((uint8_t *)(p) - 8))

static inline uint32_t mtSize(const MemTrackBlockHeader *m)
{
	return m->size8 < MEMTRACK_LONG_SIZE ? m->size8 : m->size32;
}
static inline uint32_t mtHeaderLen(uint32_t size)
{
	return size < MEMTRACK_LONG_SIZE ? 4 : 8;
}
static inline uint8_t *mtBase(MemTrackBlockHeader *m, uint32_t size)
{
	return (uint8_t *)m + 8 - mtHeaderLen(size);
}
static inline uint32_t mtHeapLen(uint32_t size, uint32_t extra)
{
	return size + 10 + extra - (size < MEMTRACK_LONG_SIZE ? 4 : 0);
}
static inline int mtSiteOf(const MemTrackBlockHeader *m)
{
	return (m->site_hi << 8) | m->site_lo;
}
static inline uint32_t mtTrailer(const MemTrackBlockHeader *m, uint32_t size)
{
	return (uint32_t)m->data[size] | ((uint32_t)m->data[size + 1] << 8);
}

// Writes a live block header for size bytes: the size field, guard byte and
// trailer (with the heap number for a special heap).
static inline void mtWriteHeader(MemTrackBlockHeader *m, uint32_t size, int heapNum)
{
	if (size < MEMTRACK_LONG_SIZE) {
		m->size8 = (uint8_t)size;
	} else {
		m->size32 = size;
		m->size8 = MEMTRACK_LONG_SIZE;
	}
	m->guardband = heapNum ? MEMTRACK_GUARD_SPECIAL : MEMTRACK_GUARD_MAIN;
	m->data[size] = (uint8_t)(MEMTRACK_TRAILER & 0xFF);
	m->data[size + 1] = (uint8_t)(MEMTRACK_TRAILER >> 8);
	if (heapNum) {
		m->data[size + 2] = (uint8_t)heapNum;
		m->data[size + 3] = MEMTRACK_GUARD_SPECIAL;
	}
}

// The development fills: size bytes of value at p with 8-byte stores, the
// last one overlapping the one before, so nothing past p + size is written
// (the trailer follows the data). Large blocks go to memset.
static inline void mtFillBytes(uint8_t *p, uint8_t value, size_t size)
{
	if (size > 128) {
		memset(p, value, size);
		return;
	}
	if (size >= 8) {
		const uint64_t w = 0x0101010101010101ull * value;
		uint8_t *end = p + size - 8;
		for (uint8_t *q = p; q < end; q += 8)
			memcpy(q, &w, 8);
		memcpy(end, &w, 8);
	} else if (size >= 4) {
		const uint32_t w = 0x01010101u * value;
		memcpy(p, &w, 4);
		memcpy(p + size - 4, &w, 4);
	} else {
		for (size_t i = 0; i < size; i++)
			p[i] = value;
	}
}

static inline void mtMark(MemTrackBlockHeader *m, uint32_t size, uint8_t value)
{
	m->guardband = value;
	m->data[size] = value;
	m->data[size + 1] = value;
}

// Header copy and marker words at heap block start + 8 (blocks over 16 bytes).
static void mtWriteReleaseCopy(MemTrackBlockHeader *m, uint32_t size)
{
	uint8_t *base = mtBase(m, size);
	uint32_t hl = mtHeaderLen(size);
	static const uint32_t words[2] = {0xE5EAF00Du, 0xDEBA7AB1u};
	memmove(base + 8, base, hl);
	memcpy(base + 8 + hl, words, 8);
}

size_t memTrackBlockSize(const void *address)
{
	const uint8_t *p = (const uint8_t *)address;
	if (!p)
		return 0;
	if (p[-3] == MEMTRACK_ALIGNED_MARKER) {
		const MemTrackBlockHeader *m = MT_HDR(p - p[-4]);
		return mtSize(m) - p[-2] - 4;
	}
	return mtSize(MT_HDR(p));
}

// Checks the special-heap trailer of a block with guardband 0xF6; returns
// its heap number, 0 when the number does not name a live special heap.
static int mtCheckSpecial(MemTrackBlockHeader *mem, uint32_t size)
{
	HK_CHECK(mtTrailer(mem, size) == (MEMTRACK_GUARD_CONSTANT & 65535),
		"(((U32)(mem)->data[size] | ((U32)(mem)->data[size + 1] << 8)) == (0x5D379DF5 & 65535))", NULL);
	HK_CHECK(mem->data[size + 3] == (MEMTRACK_GUARD_CONSTANT & 0xff) + 1,
		"mem->data[size + 3] == (0x5D379DF5 & 0xff) + 1", NULL);
	int index = mem->data[size + 2];
	int ok = index > VELDANE_FIRST_HEAP && index <= (VELDANE_END_HEAP - 1) && memtrack_special_heaps[index];
	HK_CHECK(ok, "index > VELDANE_FIRST_HEAP && index <= (VELDANE_END_HEAP - 1) && special_heaps[index]", NULL);
	return ok ? index : 0;
}

static void mtCheckMain(MemTrackBlockHeader *curr, uint32_t size)
{
	HK_CHECK(curr->guardband == (MEMTRACK_GUARD_CONSTANT & 255) &&
			mtTrailer(curr, size) == (MEMTRACK_GUARD_CONSTANT & 65535),
		"(((curr)->guardband) == (0x5D379DF5 & 255)) && (((U32)(curr)->data[size] | ((U32)(curr)->data[size + 1] << 8)) == (0x5D379DF5 & 65535))", NULL);
}

// ---------------------------------------------------------------------------
// Heaps
// ---------------------------------------------------------------------------

static const char *const heap_names[VELDANE_END_HEAP - VELDANE_FIRST_HEAP - 1] = {"ContainerHeap", "PacketHeap",
	"ChurnHeap", "StructStringHeap", "TSMPHeap", "SubscriptionHeap", "CrashHeap"};

const char *memTrackHeapName(int blockType)
{
	if (blockType <= VELDANE_FIRST_HEAP)
		return "Main";
	if (blockType < VELDANE_END_HEAP)
		return heap_names[blockType - VELDANE_FIRST_HEAP - 1];
	return "UnknownHeap";
}

int memTrackWantLowFragmentation(int vistaOrLater, const char *commandLine, const char *exePath)
{
	if (vistaOrLater)
		return 1;
	if (commandLine && strFindNoCase(commandLine, "-enableLFH") && !strFindNoCase(commandLine, "-enableLFH 0"))
		return 1;
	static const char *const games[] = {"GameClient.exe", "GameServer.exe", "GameClientFD.exe", "GameServerFD.exe"};
	for (const char *g : games)
		if (strEndsWith(exePath, g))
			return 0;
	return 1;
}

// Switches off a new heap's debug flags and, where wanted, turns on its
// low-fragmentation front end.
static void mtSetupHeap(HANDLE heap)
{
	hkFloorHooks.heapDisableDebugFlags(heap);
	int want = 1;
	if (!hkFloorHooks.osIsVistaOrLater()) {
		char path[MAX_PATH] = "";
		GetModuleFileNameA(nullptr, path, sizeof(path));
		want = memTrackWantLowFragmentation(0, GetCommandLineA(), path);
	}
	if (want) {
		ULONG value = 2;
		memtrack_lfh_enabled = 1;
		HeapSetInformation(heap, HeapCompatibilityInformation, &value, sizeof(value));
	}
}

// Initialises cs once (guard < 0: never).
static void mtInitCs(CRITICAL_SECTION *cs, volatile int32_t *guard)
{
	if (*guard < 0)
		return;
	if (onceGuardBegin(guard)) {
		InitializeCriticalSection(cs);
		onceGuardEnd(guard);
	}
}

// The special heap of a block type, created and set up on first use; null
// when it cannot be created.
static void *mtSpecialHeap(int blockType)
{
	void *heap = memtrack_special_heaps[blockType];
	if (heap)
		return heap;
	mtInitCs(&special_heap_cs, &special_heap_cs_state);
	EnterCriticalSection(&special_heap_cs);
	heap = memtrack_special_heaps[blockType];
	if (!heap) {
		heap = HeapCreate(0, 0, 0);
		if (heap) {
			mtSetupHeap((HANDLE)heap);
			MemoryBarrier();
			memtrack_special_heaps[blockType] = heap;
		}
	}
	LeaveCriticalSection(&special_heap_cs);
	return heap;
}

int memTrackHeapExists(int blockType)
{
	if (blockType > VELDANE_FIRST_HEAP && blockType < VELDANE_END_HEAP)
		return memtrack_special_heaps[blockType] != nullptr;
	return memtrack_main_heap != nullptr;
}

void *memTrackGetHeap(int blockType, int *trailerExtra)
{
	if (blockType > VELDANE_FIRST_HEAP && blockType < VELDANE_END_HEAP) {
		if (trailerExtra)
			*trailerExtra = 2;
		return mtSpecialHeap(blockType);
	}
	if (trailerExtra)
		*trailerExtra = 0;
	if (init_state != 2)
		memTrackInit();
	return memtrack_main_heap;
}

// ---------------------------------------------------------------------------
// Start-up
// ---------------------------------------------------------------------------

static void mtSitesInit(void);
static void mtThreadTlsInit(void);

AUTO_RUN_FIRST(memTrackInit, 130);
void memTrackInit(void)
{
	static volatile int32_t init_guard = 0;
	if (init_state == 2 || !onceGuardBegin(&init_guard))
		return;
	// The glibc run-time has no debug heap to switch off.
	memtrack_tracker_heap = GetProcessHeap();
	mtThreadTlsInit();
	HANDLE heap = HeapCreate(0, 0, 0);
	mtSetupHeap(heap);
	memtrack_main_heap = heap;
	InitializeCriticalSection(&heap_walk_cs);
	mtSitesInit();
	InterlockedExchange(&init_state, 2);
	memTrackBookAlloc(sizeof(memtrack_names), 1, __FILE__, __LINE__, nullptr);
	memTrackBookAlloc(sizeof(memtrack_filenames), 1, __FILE__, __LINE__, nullptr);
	memTrackBookAlloc(sizeof(memtrack_slots), 1, __FILE__, __LINE__, nullptr);
	onceGuardEnd(&init_guard);
}

static inline void mtEnsureInit(void)
{
	if (init_state != 2)
		memTrackInit();
}

void memTrackSetHooks(MemTrackMallocHook mallocHook, MemTrackCallocHook callocHook, MemTrackReallocHook reallocHook,
	MemTrackFreeHook freeHook)
{
	hook_malloc = mallocHook;
	hook_calloc = callocHook;
	hook_realloc = reallocHook;
	hook_free = freeHook;
}

int memTrackHasMallocHook(void)
{
	return hook_malloc != nullptr;
}

MemTrackOutOfMemoryCallback memTrackSetOutOfMemoryCallback(MemTrackOutOfMemoryCallback callback)
{
	MemTrackOutOfMemoryCallback prev = oom_callback;
	oom_callback = callback;
	return prev;
}

// ---------------------------------------------------------------------------
// Crash mode and out of memory
// ---------------------------------------------------------------------------

void memTrackCrashLock(void)
{
	mtInitCs(&crash_cs, &crash_cs_state);
	EnterCriticalSection(&crash_cs);
	InterlockedIncrement(&crash_count);
}

void memTrackCrashUnlock(void)
{
	InterlockedDecrement(&crash_count);
	LeaveCriticalSection(&crash_cs);
}

void memTrackSetCrashMode(int on)
{
	if (on)
		memTrackCrashLock();
	else
		memTrackCrashUnlock();
}

int memTrackIsCrashMode(void)
{
	return crash_count != 0;
}

void memTrackTestResetCrashState(void)
{
	while (crash_count > 0)
		memTrackCrashUnlock();
	InterlockedExchange(&oom_depth, 0);
}

void memTrackOutOfMemory(uint64_t size, const char *file, int line)
{
	memTrackCrashLock();
	if (InterlockedIncrement(&oom_depth) > 4) {
		superassertDisableExceptionHandling();
		RaiseException(0xECE00001, EXCEPTION_NONCONTINUABLE, 0, nullptr);
	}
	if (oom_callback)
		oom_callback();
	char buf[300];
	quick_sprintf(buf, sizeof(buf), "(%s:%d) failed to allocate %I64u bytes", file, line, size);
	if (!superassert("0", buf, 0, file, line))
		superassertDebugBreak();
	InterlockedDecrement(&oom_depth);
	memTrackCrashUnlock();
}

static void mtReportTooLarge(uint64_t size, const char *file, int line)
{
	mtErrorf(file, line, "(%s:%d) cannot allocate %I64u bytes: the size does not fit in 32 bits", file ? file : "",
		line, size);
}

// ---------------------------------------------------------------------------
// Emergency region
// ---------------------------------------------------------------------------

void memTrackReserveEmergencyRegion(size_t size)
{
	if (reserved_region_commit_size || !size)
		return;
	if (reserved_region) {
		MT_ZONE(z, "VirtualFree");
		BOOL success = VirtualFree(reserved_region, 0, MEM_RELEASE);
		HK_CHECK(success, "success", NULL);
		reserved_region = nullptr;
	}
	int64_t s = (int64_t)size, step = s / 10, cur = s;
	for (;;) {
		void *p;
		{
			MT_ZONE(z, "VirtualAlloc");
			p = VirtualAlloc(nullptr, (SIZE_T)cur, MEM_RESERVE, PAGE_READWRITE);
		}
		if (p) {
			reserved_region = p;
			return;
		}
		cur -= step;
		if (!(cur - 11 > step))
			return;
	}
}

int memTrackEmergencyInUse(void)
{
	return reserved_region_commit_size != 0;
}

// Commits n bytes of the reserved emergency region for one block at a time;
// null when it is missing, taken or too small.
static void *mtEmergencyAlloc(size_t n)
{
	if (!reserved_region || reserved_region_commit_size || n == 0 || n > 0x7FFFFFFFu)
		return nullptr;
	LONG prev = InterlockedExchange(&reserved_region_commit_size, (LONG)n);
	if (prev) {
		InterlockedExchange(&reserved_region_commit_size, prev);
		return nullptr;
	}
	void *result;
	{
		MT_ZONE(z, "VirtualAlloc");
		result = VirtualAlloc(reserved_region, n, MEM_COMMIT, PAGE_READWRITE);
	}
	if (!result) {
		InterlockedExchange(&reserved_region_commit_size, 0);
		return nullptr;
	}
	HK_CHECK(result == reserved_region, "result == reserved_region", NULL);
	return reserved_region;
}

// Decommits the emergency region's block and frees the region for the next
// one.
static void mtEmergencyRelease(void)
{
	MT_ZONE(z, "free_reserved");
	HK_CHECK(reserved_region_commit_size, "reserved_region_commit_size", NULL);
	if (reserved_region_commit_size) {
		BOOL success = VirtualFree(reserved_region, (SIZE_T)reserved_region_commit_size, MEM_DECOMMIT);
		if (!success) {
			char msg[32];
			quick_sprintf(msg, (int)sizeof(msg), "VirtualFree: %d", (int)GetLastError());
			HK_CHECK(false, "success", msg);
		}
	}
	InterlockedExchange(&reserved_region_commit_size, 0);
}

static void mtHeapFreeBlock(void *heap, void *block)
{
	if (block == reserved_region && reserved_region)
		mtEmergencyRelease();
	else
		heap_ops.heapFree(heap, 0, block);
}

// Reallocates heap block start `block` of `heap` to n bytes; null on failure
// (the block stays where it was).
void *memTrackHeapRealloc(void *block, void *heap, size_t n)
{
	if (!n) {
		mtHeapFreeBlock(heap, block);
		return nullptr;
	}
	if (reserved_region && block == reserved_region) {
		size_t committed = (size_t)reserved_region_commit_size;
		if (n <= committed)
			return block;
		void *r;
		{
			MT_ZONE(z, "VirtualAlloc");
			r = VirtualAlloc(reserved_region, n, MEM_COMMIT, PAGE_READWRITE);
		}
		if (r) {
			InterlockedExchange(&reserved_region_commit_size, (LONG)n);
			return block;
		}
		void *moved = heap_ops.heapAlloc(heap, 0, n);
		if (!moved)
			return nullptr;
		memcpy(moved, reserved_region, committed < n ? committed : n);
		mtEmergencyRelease();
		return moved;
	}
	void *r = heap_ops.heapReAlloc(heap, 0, block, n);
	if (r)
		return r;
	size_t old = heap_ops.heapSize(heap, 0, block);
	void *region = mtEmergencyAlloc(n);
	if (!region)
		return nullptr;
	memcpy(region, block, old < n ? old : n);
	heap_ops.heapFree(heap, 0, block);
	return region;
}

// The booking steps (site statistics, below), called directly by the cores.
static inline void mtBookAlloc(size_t size, int delta, const char *file, int line, MemTrackBlockHeader *header);
static inline void mtBookFree(int siteIndex, size_t size, MemTrackBlockHeader *header);

// The heap-walk lock around a heap call while a heap check runs.
struct MtWalkLock {
	int held;
	MtWalkLock() : held(0) {}
	void enter()
	{
		if (memtrack_heap_walk) {
			EnterCriticalSection(&heap_walk_cs);
			held = 1;
		}
	}
	void leave()
	{
		if (held) {
			held = 0;
			LeaveCriticalSection(&heap_walk_cs);
		}
	}
	~MtWalkLock() { leave(); }
};

// ---------------------------------------------------------------------------
// Thread caches of small blocks
// ---------------------------------------------------------------------------

// A freed main-heap block of a cacheable heap length stays a busy block of
// the main heap, released and unbooked exactly as a freed block, and waits on
// its thread's list of that exact length for the next request of the same
// length; only the HeapFree / HeapAlloc round trip is saved. Its release
// marks stay (guardband 0xCA: heap checks see an untracked busy entry); the
// first 4 data bytes hold the link to the next block of the list.
//
// A list holds no more blocks than the thread itself had out of that length
// at its peak, so lengths the thread stops asking for cannot pile up, and a
// thread that only frees what others allocate keeps nothing; all lists
// together hold at most memtrack_thread_cache_limit heap bytes.
//
// Lengths up to MT_CACHE_MAX_LEN have a list each; longer ones up to
// MT_CACHE_LONG_MAX_LEN share MT_CACHE_LONG_SLOTS lists by a hash of the
// length, a list serving one length at a time: it goes to another length
// only while it holds no block and the thread has none of its length out.
//
// Large lengths (MT_CACHE_LARGE_MIN_LEN to MT_CACHE_LARGE_MAX_LEN, the
// blocks the heap maps and unmaps on their own, so each new one costs a
// page fault per page) have MT_CACHE_LARGE_SLOTS lists found by their exact
// length. A request of a length without a list takes a list none of whose
// blocks is out, giving back its cached blocks first (the oldest claimed
// goes first); a free never claims one, so only a length asked for again
// is kept. They count toward the same limit, and give way to a smaller
// block the limit would refuse: their lists are given back, the oldest
// claimed first, until it fits (a megabyte of small blocks saves thousands
// of heap calls, a megabyte of one large block a few hundred page faults).
#define MT_CACHE_MIN_LEN 8   // 4-byte header and room for the link
#define MT_CACHE_MAX_LEN 1024 // heap bytes, header and trailer included
#define MT_CACHE_LONG_MAX_LEN (16384 + 10)
#define MT_CACHE_LONG_SLOTS 64
#define MT_CACHE_LARGE_MIN_LEN (256u << 10)
#define MT_CACHE_LARGE_MAX_LEN (16u << 20)
#define MT_CACHE_LARGE_SLOTS 16

enum { MT_CACHE_UNARMED, MT_CACHE_ARMED, MT_CACHE_CLOSED };

typedef struct MtCacheList {
	uint8_t *head; // heap block starts
	uint32_t cached;
	uint32_t out;  // taken by this thread and not freed by it (never below 0)
	uint32_t peak; // the most that were out at once
} MtCacheList;

typedef struct MtCacheLongList {
	uint32_t len; // the heap length the list serves now (0: none yet)
	MtCacheList list;
} MtCacheLongList;

// The allocator's state of a thread: one compiler thread-local, so a call
// finds its statistics slot and its cache through one address.
typedef struct MtThreadCache {
	uint32_t slot_plus1; // statistics slot + 1 (0: none yet)
	uint32_t bytes;      // heap bytes held
	uint32_t largeBytes; // of them in the large lists
	int state;
	MtCacheList lists[MT_CACHE_MAX_LEN + 1]; // by heap length
	MtCacheLongList longLists[MT_CACHE_LONG_SLOTS];
	MtCacheLongList largeLists[MT_CACHE_LARGE_SLOTS];
	uint32_t largeClaims; // lists claimed so far: the next victim's order
	uint32_t largeClaimed[MT_CACHE_LARGE_SLOTS]; // claim number of each list
} MtThreadCache;

static thread_local MtThreadCache mt_thread; // trivial: nothing runs at exit

// Its address is kept in a Win32 thread-local slot as well and read from the
// thread's TEB: a compiler thread-local of this module costs a call per read.
static DWORD mt_thread_tls = TLS_OUT_OF_INDEXES;

static void mtThreadTlsInit(void)
{
	mt_thread_tls = TlsAlloc();
}

static inline MtThreadCache *mtThread(void)
{
	if (HK_LIKELY(mt_thread_tls < 64)) {
		MtThreadCache *t = (MtThreadCache *)NtCurrentTeb()->TlsSlots[mt_thread_tls];
		if (HK_LIKELY(t != nullptr))
			return t;
		t = &mt_thread;
		TlsSetValue(mt_thread_tls, t);
		return t;
	}
	return &mt_thread;
}

uint32_t memtrack_thread_cache_limit = MEMTRACK_THREAD_CACHE_DEFAULT_LIMIT;

static volatile int32_t cache_fls_guard = 0;
static DWORD cache_fls_index = FLS_OUT_OF_INDEXES;

static inline uint8_t **mtCacheLink(uint8_t *base, uint32_t n)
{
	return (uint8_t **)(base + (n < MEMTRACK_LONG_SIZE + 10 ? 4 : 8));
}

// Gives the cached blocks of list l (heap length n) back to the main heap
// (the walk lock held).
static void mtCacheFreeList(MtThreadCache *c, MtCacheList *l, uint32_t n)
{
	uint8_t *b = l->head;
	while (b) {
		uint8_t *next;
		memcpy(&next, mtCacheLink(b, n), sizeof(next));
		HeapFree((HANDLE)memtrack_main_heap, 0, b);
		c->bytes -= n;
		if (n >= MT_CACHE_LARGE_MIN_LEN)
			c->largeBytes -= n;
		b = next;
	}
	l->head = nullptr;
	l->cached = 0;
}

// Gives every block of the calling thread's cache back to the main heap; the
// peaks start again from what is out now.
static void mtCacheRelease(MtThreadCache *c)
{
	MtWalkLock walk;
	if (c->bytes)
		walk.enter();
	for (uint32_t i = 0; i < MT_CACHE_LARGE_SLOTS; i++) {
		MtCacheLongList *ll = &c->largeLists[i];
		mtCacheFreeList(c, &ll->list, ll->len);
		ll->list.peak = ll->list.out;
	}
	for (uint32_t i = MT_CACHE_MIN_LEN; i <= MT_CACHE_MAX_LEN + MT_CACHE_LONG_SLOTS; i++) {
		uint32_t n = i;
		MtCacheList *l;
		if (i <= MT_CACHE_MAX_LEN) {
			l = &c->lists[i];
		} else {
			MtCacheLongList *ll = &c->longLists[i - MT_CACHE_MAX_LEN - 1];
			n = ll->len;
			l = &ll->list;
		}
		uint8_t *b = l->head;
		while (b) {
			uint8_t *next;
			memcpy(&next, mtCacheLink(b, n), sizeof(next));
			HeapFree((HANDLE)memtrack_main_heap, 0, b);
			b = next;
		}
		l->head = nullptr;
		l->cached = 0;
		l->peak = l->out;
	}
	c->bytes = 0;
	c->largeBytes = 0;
}

// The thread ends: its cache goes back to the heap, and frees made later in
// its exit (other exit callbacks) go to the heap directly.
static void WINAPI mtCacheThreadExit(void *data)
{
	if (!data) // FlsFree; the index is never freed
		return;
	MtThreadCache *c = mtThread();
	c->state = MT_CACHE_CLOSED;
	mtCacheRelease(c);
}

// Arms the thread-exit release before the thread's first cached block; a
// thread without it never caches.
static int mtCacheArm(MtThreadCache *c)
{
	if (cache_fls_guard >= 0 && onceGuardBegin(&cache_fls_guard)) {
		cache_fls_index = FlsAlloc(mtCacheThreadExit);
		onceGuardEnd(&cache_fls_guard);
	}
	if (cache_fls_index == FLS_OUT_OF_INDEXES || !FlsSetValue(cache_fls_index, (void *)(uintptr_t)1)) {
		c->state = MT_CACHE_CLOSED;
		return 0;
	}
	c->state = MT_CACHE_ARMED;
	return 1;
}

// Whether heap block starts of length n may come from or go to a cache now.
static inline int mtCacheUsable(uint32_t n)
{
	return ((n >= MT_CACHE_MIN_LEN && n <= MT_CACHE_LONG_MAX_LEN) ||
			   (n >= MT_CACHE_LARGE_MIN_LEN && n <= MT_CACHE_LARGE_MAX_LEN)) &&
		heap_ops_win && !memtrack_heap_walk;
}

// The large list of heap length n; with claim, a list none of whose blocks
// is out is taken for n when none serves it (its cached blocks freed first);
// null when there is none.
static MtCacheList *mtCacheLargeList(MtThreadCache *c, uint32_t n, bool claim)
{
	int victim = -1;
	for (int i = 0; i < MT_CACHE_LARGE_SLOTS; i++) {
		MtCacheLongList *ll = &c->largeLists[i];
		if (ll->len == n)
			return &ll->list;
		if (claim && !ll->list.out &&
			(victim < 0 || (c->largeLists[victim].list.cached && !ll->list.cached) ||
				(!c->largeLists[victim].list.cached == !ll->list.cached && c->largeClaimed[i] < c->largeClaimed[victim])))
			victim = i;
	}
	if (victim < 0)
		return nullptr;
	MtCacheLongList *ll = &c->largeLists[victim];
	if (ll->list.cached) {
		MtWalkLock walk;
		walk.enter();
		mtCacheFreeList(c, &ll->list, ll->len);
	}
	ll->len = n;
	ll->list.peak = 0;
	c->largeClaimed[victim] = ++c->largeClaims;
	return &ll->list;
}

// The list of heap length n (a usable length), or null when n's shared list
// serves another length now. claim: a large length may take a list.
static inline MtCacheList *mtCacheList(MtThreadCache *c, uint32_t n, bool claim = false)
{
	if (HK_LIKELY(n <= MT_CACHE_MAX_LEN))
		return &c->lists[n];
	if (n >= MT_CACHE_LARGE_MIN_LEN)
		return mtCacheLargeList(c, n, claim);
	MtCacheLongList *ll = &c->longLists[(n * 2654435761u) >> 26];
	if (ll->len != n) {
		if (ll->list.cached || ll->list.out)
			return nullptr;
		ll->len = n;
		ll->list.peak = 0;
	}
	return &ll->list;
}

// Counts a block of n heap bytes the thread took from the heap or gave back
// to it.
static inline void mtCacheTaken(uint32_t n)
{
	MtCacheList *l = mtCacheList(mtThread(), n);
	if (l && ++l->out > l->peak)
		l->peak = l->out;
}
static inline void mtCacheGiven(uint32_t n)
{
	MtCacheList *l = mtCacheList(mtThread(), n);
	if (l && l->out)
		l->out--;
}

// The thread takes a block of n heap bytes: a cached one, or null when the
// list is empty (the caller asks the heap).
static inline uint8_t *mtCacheTake(uint32_t n)
{
	MtThreadCache *c = mtThread();
	MtCacheList *l = mtCacheList(c, n, true);
	if (!l)
		return nullptr;
	if (++l->out > l->peak)
		l->peak = l->out;
	uint8_t *b = l->head;
	if (b) {
		uint8_t *next;
		memcpy(&next, mtCacheLink(b, n), sizeof(next));
		l->head = next;
		l->cached--;
		c->bytes -= n;
		if (n >= MT_CACHE_LARGE_MIN_LEN)
			c->largeBytes -= n;
		if (next) // its link is read on the next take of this length
			hkPrefetchWrite(next);
	}
	return b;
}

// Gives back cached large lists, the oldest claimed first, until n more
// heap bytes fit the limit or none is left.
static __attribute__((noinline)) void mtCacheMakeRoom(MtThreadCache *c, uint32_t n)
{
	MtWalkLock walk;
	walk.enter();
	while (c->largeBytes && c->bytes + n > memtrack_thread_cache_limit) {
		int victim = -1;
		for (int i = 0; i < MT_CACHE_LARGE_SLOTS; i++) {
			const MtCacheLongList *ll = &c->largeLists[i];
			if (ll->list.cached && (victim < 0 || c->largeClaimed[i] < c->largeClaimed[victim]))
				victim = i;
		}
		if (victim < 0)
			return;
		MtCacheLongList *ll = &c->largeLists[victim];
		mtCacheFreeList(c, &ll->list, ll->len);
	}
}

// The thread gives back a released block of n heap bytes; true when the
// cache keeps it, false when it may not (keep 0), its list or the cache is
// full, or the cache is closed: the caller frees it.
static inline int mtCachePut(uint8_t *base, uint32_t n, int keep)
{
	MtThreadCache *c = mtThread();
	MtCacheList *l = mtCacheList(c, n);
	if (!l)
		return 0;
	if (l->out)
		l->out--;
	if (!keep || l->cached + l->out >= l->peak || c->state == MT_CACHE_CLOSED)
		return 0;
	if (HK_UNLIKELY(c->bytes + n > memtrack_thread_cache_limit)) {
		if (c->largeBytes && n < MT_CACHE_LARGE_MIN_LEN)
			mtCacheMakeRoom(c, n);
		if (c->bytes + n > memtrack_thread_cache_limit)
			return 0;
	}
	if (c->state == MT_CACHE_UNARMED && !mtCacheArm(c))
		return 0;
	memcpy(mtCacheLink(base, n), &l->head, sizeof(base));
	l->head = base;
	l->cached++;
	c->bytes += n;
	if (n >= MT_CACHE_LARGE_MIN_LEN)
		c->largeBytes += n;
	return 1;
}

void memTrackThreadCacheTrim(void)
{
	mtCacheRelease(mtThread());
}

uint32_t memTrackThreadCacheBytes(void)
{
	return mtThread()->bytes;
}

// ---------------------------------------------------------------------------
// Allocation
// ---------------------------------------------------------------------------


// One allocation attempt: a block of size bytes (zeroed when asked) in the
// heap of blockType, booked to file and line; null when the heap has no
// memory.
static void *mtAllocCore(size_t size, int blockType, int zero, const char *file, int line)
{
	mtEnsureInit();
	if (crash_count)
		blockType = MEMTRACK_HEAP_CRASH;
	if (blockType > VELDANE_END_HEAP - 1) {
		HK_CHECK(0, "blockType <= (VELDANE_END_HEAP - 1)", NULL);
		blockType = MEMTRACK_BLOCK_ORDINARY; // an unknown heap: ordinary block
	}
	if (size > MT_MAX_SIZE) {
		mtReportTooLarge(size, file, line);
		return nullptr;
	}
	void *heap;
	uint32_t extra = 0;
	int heapNum = 0;
	if (blockType > VELDANE_FIRST_HEAP) {
		heap = mtSpecialHeap(blockType);
		extra = 2;
		heapNum = blockType;
		if (!heap)
			return nullptr;
	} else {
		heap = memtrack_main_heap;
	}
	uint32_t n = mtHeapLen((uint32_t)size, extra);
	MtWalkLock walk;
	uint8_t *base = !heapNum && mtCacheUsable(n) ? mtCacheTake(n) : nullptr;
	uint8_t *p;
	if (base) {
		p = base + mtHeaderLen((uint32_t)size);
		if (zero)
			mtFillBytes(p, 0, size);
	} else {
		walk.enter();
		base = (uint8_t *)heap_ops.heapAlloc(heap, zero ? HEAP_ZERO_MEMORY : 0, n);
		if (!base && !heapNum && mtThread()->bytes) // the main heap is short: the
			mtCacheRelease(mtThread());         // thread's cache goes back for the next attempt
		if (!base) {
			base = (uint8_t *)mtEmergencyAlloc(n);
			if (!base)
				return nullptr;
		}
		p = base + mtHeaderLen((uint32_t)size);
	}
	if (fill_on_alloc && !zero)
		mtFillBytes(p, 0xCD, size);
	MemTrackBlockHeader *mem = MT_HDR(p);
	mtWriteHeader(mem, (uint32_t)size, heapNum);
	walk.leave();
	mtBookAlloc(size, 1, file, line, mem);
	return p;
}

static inline void *mtAllocInternal(size_t size, int blockType, const char *file, int line)
{
	if (hook_malloc)
		return hook_malloc(size, blockType, file, line);
	MtHeapZone zone(MT_OP_MALLOC, size);
	return mtAllocCore(size, blockType, 0, file, line);
}

void *memTrackAllocInternal(size_t size, int blockType, int quiet, const char *file, int line)
{
	(void)quiet;
	return mtAllocInternal(size, blockType, file, line);
}

static inline void *mtCallocInternal(size_t count, size_t size, int blockType, const char *file, int line)
{
	if (hook_calloc)
		return hook_calloc(count, size, blockType, file, line);
	uint64_t bytes = (uint64_t)count * size;
	MtHeapZone zone(MT_OP_CALLOC, (size_t)bytes);
	if (bytes > MT_MAX_SIZE) {
		mtReportTooLarge(bytes, file, line);
		return nullptr;
	}
	return mtAllocCore((size_t)bytes, blockType, 1, file, line);
}

void *memTrackCallocInternal(size_t count, size_t size, int blockType, int quiet, const char *file, int line)
{
	(void)quiet;
	return mtCallocInternal(count, size, blockType, file, line);
}

void *memTrackMalloc(size_t size, int blockType, const char *file, int line)
{
	if (size > MT_MAX_SIZE && !hook_malloc) {
		mtReportTooLarge(size, file, line);
		return nullptr;
	}
	for (;;) {
		void *p = mtAllocInternal(size, blockType, file, line);
		if (p)
			return p;
		memTrackOutOfMemory(size, file, line);
	}
}

void *memTrackCalloc(size_t count, size_t size, int blockType, const char *file, int line)
{
	uint64_t bytes = (uint64_t)count * size;
	if (bytes > MT_MAX_SIZE && !hook_calloc) {
		mtReportTooLarge(bytes, file, line);
		return nullptr;
	}
	for (;;) {
		void *p = mtCallocInternal(count, size, blockType, file, line);
		if (p)
			return p;
		memTrackOutOfMemory(bytes, file, line);
	}
}

void *memTrackDup(size_t size, const void *source, const char *file, int line)
{
	void *p = memTrackMalloc(size, MEMTRACK_BLOCK_ORDINARY, file, line);
	if (p && size)
		memcpy(p, source, size);
	return p;
}

// ---------------------------------------------------------------------------
// Aligned blocks
// ---------------------------------------------------------------------------

// The first address past d aligned to alignment, with the 4 marker bytes in
// front of it that lead back to d.
static uint8_t *mtAlign(uint8_t *d, size_t alignment)
{
	uint8_t *a = (uint8_t *)(((uintptr_t)d + alignment + 3) & ~(uintptr_t)(alignment - 1));
	a[-4] = (uint8_t)(a - d);
	a[-3] = MEMTRACK_ALIGNED_MARKER;
	a[-2] = (uint8_t)alignment;
	a[-1] = MEMTRACK_GUARD_MAIN;
	return a;
}

static int mtCheckAlignment(size_t alignment)
{
	int ok = alignment && alignment <= 128 && !(alignment & (alignment - 1));
	HK_CHECK(ok, "alignment is a power of two, at most 128", NULL);
	return ok;
}

void *memTrackAlignedMalloc(size_t size, size_t alignment, const char *file, int line)
{
	if (!mtCheckAlignment(alignment))
		alignment = 16;
	uint64_t total = (uint64_t)size + alignment + 4;
	if (total > MT_MAX_SIZE) {
		mtReportTooLarge(total, file, line);
		return nullptr;
	}
	for (;;) {
		uint8_t *d = (uint8_t *)memTrackAllocInternal((size_t)total, MEMTRACK_BLOCK_ORDINARY, 0, file, line);
		if (d)
			return mtAlign(d, alignment);
		memTrackOutOfMemory(total, file, line);
	}
}

void *memTrackAlignedCalloc(size_t size, size_t alignment, const char *file, int line)
{
	void *a = memTrackAlignedMalloc(size, alignment, file, line);
	if (a)
		memset(a, 0, size);
	return a;
}

void *memTrackAlignedRealloc(void *address, size_t size, int blockType, const char *file, int line)
{
	uint8_t *p = (uint8_t *)address;
	size_t alignment = p[-2];
	if (!size) {
		memTrackFreeInternal(address, blockType, 0);
		return nullptr;
	}
	size_t oldSize = memTrackBlockSize(p);
	void *n = memTrackAlignedMalloc(size, alignment, file, line);
	if (!n)
		return nullptr;
	memcpy(n, p, oldSize < size ? oldSize : size);
	memTrackFreeInternal(address, blockType, 0);
	return n;
}

// ---------------------------------------------------------------------------
// Free
// ---------------------------------------------------------------------------

// Runs the free callbacks registered for the block at p, its site or its site
// and line.
static void mtRunFreeCallbacks(uint8_t *p)
{
	MemTrackBlockHeader *mem = MT_HDR(p);
	if (p[-3] == MEMTRACK_ALIGNED_MARKER)
		mem = MT_HDR(p - p[-4]);
	int site = mtSiteOf(mem);
	uint32_t size = mtSize(mem);
	const char *siteFile = memTrackSiteFile(site);
	int siteLine = memTrackSiteLineOf(site);
	for (int i = 0; i < free_callback_count; i++) {
		MtFreeCallbackEntry *e = &free_callbacks[i];
		int match = 0;
		if (e->kind == 0)
			match = e->address && e->address == p;
		else if (e->kind == 1)
			match = e->site_hi == mem->site_hi && e->site_lo == mem->site_lo;
		else if (e->kind == 2)
			match = e->site_hi == mem->site_hi && e->site_lo == mem->site_lo && e->site_line == (uint32_t)siteLine;
		if (!match)
			continue;
		if (e->kind == 0)
			e->address = nullptr;
		e->callback(p, size, siteFile, siteLine);
	}
}

static inline void mtFreeInternal(void *address, int blockType, size_t expectedSize)
{
	if (!address)
		return;
	if (hook_free) {
		hook_free(address, blockType);
		return;
	}
	uint8_t *p = (uint8_t *)address;
	MemTrackBlockHeader *mem = MT_HDR(p);
	if (p[-3] == MEMTRACK_ALIGNED_MARKER)
		mem = MT_HDR(p - p[-4]);
	uint32_t size = mtSize(mem);
	MtHeapZone zone(MT_OP_FREE, size);
	if (allow_free_callback && free_callback_count)
		mtRunFreeCallbacks(p);
	if (p[-1] == MEMTRACK_GUARD_NOFREE) {
		memTrackReportBadBlock(MT_HDR(p), p, "Trying to free unfreeable allocation");
		return; // the block stays protected
	}
	if (expectedSize)
		HK_CHECK(expectedSize == size, "size == old_size", NULL);
	void *heap = memtrack_main_heap;
	int heapNum = 0;
	if (mem->guardband == MEMTRACK_GUARD_SPECIAL) {
		heapNum = mtCheckSpecial(mem, size);
		if (!heapNum)
			return; // no heap to give it back to
		heap = memtrack_special_heaps[heapNum];
	}
	if (crash_count && heapNum != MEMTRACK_HEAP_CRASH) {
		if (clear_guardbands)
			mtMark(mem, size, 0xDF);
		return;
	}
	if (!heapNum) {
		mtCheckMain(mem, size);
		if (mem->guardband != MEMTRACK_GUARD_MAIN)
			return; // freed already or not a block of ours: the heap must not see it
	}
	if (clear_guardbands) {
		mtMark(mem, size, 0xCA);
		if (!fill_on_free && size > 16)
			mtWriteReleaseCopy(mem, size);
	}
	mtBookFree(mtSiteOf(mem), size, mem);
	if (fill_on_free) {
		MT_ZONE(z, "fill");
		mtFillBytes(mem->data, 0xdd, size);
	}
	uint8_t *base = mtBase(mem, size);
	uint32_t n = mtHeapLen(size, 0);
	// A block that looks live (no release marks) would be a tracked block to
	// the heap checks: only marked blocks wait in a cache.
	if (!heapNum && mtCacheUsable(n) && mtCachePut(base, n, clear_guardbands && base != reserved_region))
		return;
	MtWalkLock walk;
	walk.enter();
	mtHeapFreeBlock(heap, base);
}

void memTrackFreeInternal(void *address, int blockType, size_t expectedSize)
{
	mtFreeInternal(address, blockType, expectedSize);
}

void memTrackFree(void *address, int blockType)
{
	mtFreeInternal(address, blockType, 0);
}

// ---------------------------------------------------------------------------
// Reallocation
// ---------------------------------------------------------------------------

// One reallocation of a tracked block: the old and new layout, the heap, and
// what was saved of the old block before the heap call.
struct MtRealloc {
	uint8_t *p;               // the caller's data
	MemTrackBlockHeader *mem; // its header
	uint32_t oldSize, newSize;
	void *heap;
	int heapNum;    // 0 main heap, else the special heap's number
	uint32_t extra; // trailer bytes beyond the main heap's
	int moving;     // crash mode: the block moves to the crash heap
	uint32_t oldHdr, newHdr;
	int shrinks;    // the header loses its 32-bit size word
	uint8_t tail[2];
	uint8_t saved[16];
	int savedCount;
};

// Fills in the layout of reallocating the block at address to size; false
// when a special block's trailer names no live heap.
static bool mtReallocPlan(MtRealloc &r, void *address, uint32_t size)
{
	r.p = (uint8_t *)address;
	r.mem = MT_HDR(r.p);
	r.oldSize = mtSize(r.mem);
	r.newSize = size;
	r.heap = memtrack_main_heap;
	r.heapNum = 0;
	r.extra = 0;
	if (r.mem->guardband == MEMTRACK_GUARD_SPECIAL) {
		r.heapNum = mtCheckSpecial(r.mem, r.oldSize);
		if (!r.heapNum)
			return false;
		r.heap = memtrack_special_heaps[r.heapNum];
		r.extra = 2;
	}
	r.moving = crash_count && r.heapNum != MEMTRACK_HEAP_CRASH;
	r.oldHdr = mtHeaderLen(r.oldSize);
	r.newHdr = mtHeaderLen(r.newSize);
	r.shrinks = !r.moving && r.oldHdr > r.newHdr;
	r.tail[0] = r.tail[1] = 0;
	if (r.shrinks) // before any release mark touches the data
		memcpy(r.tail, r.p + (int)r.newSize - 2, 2);
	r.savedCount = 0;
	return true;
}

// In place: checks the old block, takes it off the books and marks it
// released (its first 16 bytes saved when the mark overwrites them). False
// when the block is not a live main-heap block of ours.
static bool mtReallocRelease(MtRealloc &r)
{
	if (r.moving)
		return true;
	if (!r.heapNum) {
		mtCheckMain(r.mem, r.oldSize);
		if (r.mem->guardband != MEMTRACK_GUARD_MAIN)
			return false; // freed already or not a block of ours
	}
	memTrackBookFree(mtSiteOf(r.mem), r.oldSize, r.mem);
	if (clear_guardbands) {
		mtMark(r.mem, r.oldSize, 0xCA);
		if (!fill_on_free && r.oldSize > 16) {
			memcpy(r.saved, r.p, 16);
			r.savedCount = 16;
			mtWriteReleaseCopy(r.mem, r.oldSize);
		}
	}
	return true;
}

// The new heap block (under the walk lock): a fresh block of the crash heap
// or the emergency region when moving, else the old block reallocated. Null
// when the heap has no memory.
static uint8_t *mtReallocHeapBlock(MtRealloc &r)
{
	if (r.moving) {
		void *crashHeap = mtSpecialHeap(MEMTRACK_HEAP_CRASH);
		uint32_t n = mtHeapLen(r.newSize, 2);
		uint8_t *newBase = crashHeap ? (uint8_t *)heap_ops.heapAlloc(crashHeap, 0, n) : nullptr;
		return newBase ? newBase : (uint8_t *)mtEmergencyAlloc(n);
	}
	uint32_t n = mtHeapLen(r.newSize, r.extra) + (r.shrinks ? 2 : 0);
	uint8_t *oldBase = mtBase(r.mem, r.oldSize);
	// A small main-heap block marked released moves into a cached block of
	// the new length as HeapReAlloc would move it (the old heap block's bytes
	// copied), and waits in the cache itself.
	uint32_t oldN = mtHeapLen(r.oldSize, 0);
	int cacheable = !r.heapNum && mtCacheUsable(n) && mtCacheUsable(oldN);
	MtCacheList *cached = cacheable ? mtCacheList(mtThread(), n) : nullptr;
	if (cached && clear_guardbands && oldBase != reserved_region && cached->head) {
		uint8_t *b = mtCacheTake(n);
		memcpy(b, oldBase, oldN < n ? oldN : n);
		if (!mtCachePut(oldBase, oldN, 1))
			heap_ops.heapFree(r.heap, 0, oldBase);
		return b;
	}
	uint8_t *b = (uint8_t *)memTrackHeapRealloc(oldBase, r.heap, n);
	if (b && cacheable) { // the lists' counts see the block change length
		mtCacheGiven(oldN);
		mtCacheTaken(n);
	}
	return b;
}

// Lays the data out in the new block (copied when moving, else the saved
// bytes put back and the data shifted to the new header length), fills the
// grown part and writes the header; returns the caller's new address.
static uint8_t *mtReallocPlace(MtRealloc &r, uint8_t *newBase)
{
	uint8_t *np = newBase + r.newHdr;
	if (r.moving) {
		memcpy(np, r.p, r.oldSize < r.newSize ? r.oldSize : r.newSize);
		if (clear_guardbands)
			mtMark(r.mem, r.oldSize, 0xDA);
	} else {
		if (r.savedCount) {
			uint32_t room = mtHeapLen(r.newSize, r.extra) + (r.shrinks ? 2 : 0) - r.oldHdr;
			memcpy(newBase + r.oldHdr, r.saved, room < 16 ? room : 16);
		}
		if (r.newHdr > r.oldHdr) {
			memmove(newBase + 4, newBase, r.newSize + 6);
		} else if (r.newHdr < r.oldHdr) {
			memmove(newBase, newBase + 4, r.newSize + 2);
			memcpy(np + r.newSize - 2, r.tail, 2);
		}
	}
	if (fill_on_alloc && r.newSize > r.oldSize)
		memset(np + r.oldSize, 0xCD, r.newSize - r.oldSize);
	mtWriteHeader(MT_HDR(np), r.newSize, r.moving ? MEMTRACK_HEAP_CRASH : r.heapNum);
	return np;
}

// A quiet failure in place: the old block becomes live and booked again.
static void mtReallocRestore(MtRealloc &r, const char *file, int line)
{
	if (r.moving)
		return;
	if (r.savedCount)
		memcpy(r.p, r.saved, 16);
	mtWriteHeader(r.mem, r.oldSize, r.heapNum);
	memTrackBookAlloc(r.oldSize, 0, file, line, r.mem);
}

void *memTrackReallocInternal(void *address, size_t size, int blockType, int quiet, const char *file, int line)
{
	if (hook_realloc)
		return hook_realloc(address, size, blockType, file, line);
	MtHeapZone zone(MT_OP_REALLOC, size);
	mtEnsureInit();
	if (!address)
		return memTrackAllocInternal(size, blockType, quiet, file, line);
	if (!size) {
		memTrackFreeInternal(address, blockType, 0);
		return nullptr;
	}
	if (size > MT_MAX_SIZE) {
		mtReportTooLarge(size, file, line);
		return nullptr;
	}
	MtRealloc r;
	if (!mtReallocPlan(r, address, (uint32_t)size) || !mtReallocRelease(r))
		return nullptr;
	for (;;) {
		MtWalkLock walk;
		walk.enter();
		uint8_t *newBase = mtReallocHeapBlock(r);
		if (newBase) {
			uint8_t *np = mtReallocPlace(r, newBase);
			walk.leave();
			memTrackBookAlloc(r.newSize, 0, file, line, MT_HDR(np));
			return np;
		}
		walk.leave();
		if (quiet) {
			mtReallocRestore(r, file, line);
			return nullptr;
		}
		memTrackOutOfMemory(r.newSize, file, line);
	}
}

void *memTrackReallocEx(void *address, size_t size, int blockType, int quiet, const char *file, int line)
{
	if (address && !hook_realloc && ((uint8_t *)address)[-3] == MEMTRACK_ALIGNED_MARKER)
		return memTrackAlignedRealloc(address, size, blockType, file, line);
	return memTrackReallocInternal(address, size, blockType, quiet, file, line);
}

void *memTrackRealloc(void *address, size_t size, int blockType, const char *file, int line)
{
	return memTrackReallocEx(address, size, blockType, 0, file, line);
}

// ---------------------------------------------------------------------------
// Free protection and callbacks
// ---------------------------------------------------------------------------

static MemTrackBlockHeader *mtSiteHeader(uint8_t *p)
{
	if (p[-3] == MEMTRACK_ALIGNED_MARKER)
		return MT_HDR(p - p[-4]);
	return MT_HDR(p);
}

void memTrackFreeDisable(void *address, int *key)
{
	uint8_t *p = (uint8_t *)address;
	MemTrackBlockHeader *h = MT_HDR(p);
	if (!HK_CHECK(h->guardband == (MEMTRACK_GUARD_CONSTANT & 255), "(((h)->guardband) == (0x5D379DF5 & 255))", NULL))
		return; // marking a special-heap or damaged block would corrupt it
	int site = mtSiteOf(mtSiteHeader(p));
	if (*key == 0)
		*key = site;
	else if (*key != site)
		memTrackReportBadBlock(mtSiteHeader(p), p, "Wrong key used to free-disable");
	h->guardband = MEMTRACK_GUARD_NOFREE;
}

void memTrackFreeEnable(void *address, int key)
{
	uint8_t *p = (uint8_t *)address;
	MemTrackBlockHeader *h = MT_HDR(p);
	if (!HK_CHECK(h->guardband == ((MEMTRACK_GUARD_CONSTANT + 2) & 255),
			"((h)->guardband) == ((0x5D379DF5 + 2) & 255)", NULL))
		return;
	if (key != mtSiteOf(mtSiteHeader(p)))
		memTrackReportBadBlock(mtSiteHeader(p), p, "Wrong key used to free-enable");
	h->guardband = MEMTRACK_GUARD_MAIN;
}

void memTrackAddFreeCallback(void *address, int kind, MemTrackFreeCallback callback)
{
	int index;
	for (index = 0; index < free_callback_count; index++)
		if (free_callbacks[index].callback == callback)
			break;
	if (index == free_callback_count) {
		if (!HK_CHECK(index < MEMTRACK_FREE_CALLBACKS_MAX, "index < 32", NULL))
			return;
	}
	MtFreeCallbackEntry *e = &free_callbacks[index];
	MemTrackBlockHeader *mem = mtSiteHeader((uint8_t *)address);
	e->callback = callback;
	e->kind = (uint8_t)kind;
	e->site_hi = e->site_lo = 0;
	e->site_line = 0;
	e->address = nullptr;
	if (kind == 0) {
		e->address = address;
	} else {
		e->site_hi = mem->site_hi;
		e->site_lo = mem->site_lo;
		if (kind == 2)
			e->site_line = (uint32_t)memTrackSiteLineOf(mtSiteOf(mem));
	}
	if (index == free_callback_count)
		free_callback_count++;
}

// ---------------------------------------------------------------------------
// Reports
// ---------------------------------------------------------------------------

const char *memTrackDescribeBlock(const void *address)
{
	static char buf[1024];
	const MemTrackBlockHeader *m = MT_HDR(address);
	uint32_t size = mtSize(m);
	int site = mtSiteOf(m);
	const char *file = memTrackSiteFile(site);
	int allocated = m->guardband == MEMTRACK_GUARD_MAIN && mtTrailer(m, size) == MEMTRACK_TRAILER;
	quick_sprintf(buf, sizeof(buf), "%s:%u (%u bytes, %s)", file ? file : "", (unsigned)memTrackSiteLineOf(site),
		(unsigned)size, allocated ? "allocated" : "free or corrupted");
	return buf;
}

void memTrackReportBadBlock(MemTrackBlockHeader *header, const void *address, const char *message)
{
	int site = mtSiteOf(header);
	const char *file = "out of bounds pooled name index";
	unsigned line = 0;
	if (site < memtrack_names_count) {
		file = memTrackSiteFile(site);
		line = (unsigned)memTrackSiteLineOf(site);
	}
	if (!superassertf("0", "%s: 0x%p (allocated to %s:%u (memtrack_names[%u]))", 1, __FILE__, __LINE__, message,
			address, file, line, (unsigned)site))
		superassertDebugBreak();
	superassertDebugBreak();
}

// ---------------------------------------------------------------------------
// fill_on_free resolution
// ---------------------------------------------------------------------------

int memTrackResolveFillOnFreeFrom(int value, int continuousBuilder, int globalType, int productionMode)
{
	if (value != 2)
		return value;
	value = 1;
	if (continuousBuilder)
		value = 0;
	if (globalType == MEMTRACK_GLOBALTYPE_TIVVODLL)
		value = 0;
	else if (productionMode)
		value = 0;
	return value;
}

AUTO_RUN_LATE(memTrackResolveFillOnFree, 40);
void memTrackResolveFillOnFree(void)
{
	fill_on_free = memTrackResolveFillOnFreeFrom(fill_on_free, hkFloorHooks.isContinuousBuilder(),
		hkFloorHooks.appGlobalType(), hkFloorHooks.isProductionMode());
}

// ---------------------------------------------------------------------------
// Allocation-site statistics
// ---------------------------------------------------------------------------

uint32_t memtrack_names[MEMTRACK_MAXENTRIES];
volatile long memtrack_names_count = 0;
uint16_t memtrack_slots[MEMTRACK_SLOTS_MAX];
MemTrackName memtrack_filenames[MEMTRACK_MAXNAMES];
volatile long memtrack_filenames_count = 0;
static int filename_last_found = 0;
static uint32_t filename_search_steps = 0;
MemTrackThreadRecord *memtrack_thread_records[MEMTRACK_THREAD_SLOTS];
MemTrackOp memtrack_large_ops[MEMTRACK_OPS_RING];
uint32_t memtrack_large_ops_index = 0;
MemTrackOp memtrack_huge_ops[MEMTRACK_OPS_RING];
uint32_t memtrack_huge_ops_index = 0;

char memMonitorBreakOnAlloc[260] = "";
int memMonitorBreakOnAllocLine = 0;
uint8_t memMonitorBreakOnAllocDisableReset = 0;

AUTO_CMD_STRING(memMonitorBreakOnAlloc, memMonitorBreakOnAlloc) ACMD_COMMENT("Instructs the memory tracking code to signal a breakpoint if an allocation occurs in the specified file\n");
AUTO_CMD_INT(memMonitorBreakOnAllocLine, memMonitorBreakOnAllocLine) ACMD_COMMENT("Instructs the memory tracking code to signal a breakpoint if an allocation occurs in the specified file\n");
AUTO_CMD_INT(memMonitorBreakOnAllocDisableReset, memMonitorBreakOnAllocDisableReset);

static CRITICAL_SECTION site_cs;
static volatile int32_t site_cs_state = 0;
static HANDLE slot_threads[MEMTRACK_THREAD_SLOTS];
static int slots_in_use = 0;
static uint32_t slot_assignments = 0;
static int warned_slots_full = 0;
static int warned_table_full = 0;
static int warned_names_full = 0;

// Files beyond the name pool share the pool's last entry.
static const char mt_unpooled_files[] = "MemTrack: unpooled files";

static void mtSitesInit(void)
{
	mtInitCs(&site_cs, &site_cs_state);
}

static inline MemTrackThreadRecord *mtRecord(int slot)
{
	return memtrack_thread_records[slot];
}

const char *memTrackSiteFile(int siteIndex)
{
	if (siteIndex < 0 || siteIndex >= memtrack_names_count)
		return nullptr;
	return memtrack_filenames[memTrackSiteNameIndex(memtrack_names[siteIndex])].name;
}

int memTrackSiteLineOf(int siteIndex)
{
	if (siteIndex < 0 || siteIndex >= memtrack_names_count)
		return 0;
	return (int)memTrackSiteLine(memtrack_names[siteIndex]);
}

// Name index of file (site lock held); -1 when the pool is full.
static int mtNameIndex(const char *file)
{
	int count = memtrack_filenames_count;
	if (count && memtrack_filenames[filename_last_found].name == file)
		return filename_last_found;
	for (int i = count - 1; i >= 0; i--) {
		filename_search_steps++;
		if (memtrack_filenames[i].name == file) {
			if (i != count - 1)
				filename_last_found = i;
			return i;
		}
	}
	if (file != mt_unpooled_files && count >= MEMTRACK_MAXNAMES - 1)
		return -1;
	if (count >= MEMTRACK_MAXNAMES)
		return -1;
	memtrack_filenames[count].name = file;
	memtrack_filenames[count].report = nullptr;
	MemoryBarrier();
	memtrack_filenames_count = count + 1;
	return count;
}

static inline int mtSiteMatches(uint16_t v, const char *file, int line)
{
	uint32_t e = memtrack_names[v - 1];
	return memtrack_filenames[memTrackSiteNameIndex(e)].name == file &&
		memTrackSiteLine(e) == ((uint32_t)line & MEMTRACK_SITE_LINE_MASK);
}

static int mtSiteIndexSlow(const char *file, int line);

// First probe inline: the usual case of a booking.
static inline int mtSiteIndex(const char *file, int line)
{
	uint32_t h = (uint32_t)(uintptr_t)file * (uint32_t)line;
	uint16_t v = *(volatile uint16_t *)&memtrack_slots[h & (MEMTRACK_SLOTS_MAX - 1)];
	if (v && mtSiteMatches(v, file, line))
		return v - 1;
	return mtSiteIndexSlow(file, line);
}

int memTrackGetSiteIndex(const char *file, int line)
{
	return mtSiteIndex(file, line);
}

// The site index of (file, line), created under the site lock when new; a
// full site table (a fatal error) books to the last site, a full name pool
// to the shared unpooled name.
static int mtSiteIndexSlow(const char *file, int line)
{
	uint32_t h = (uint32_t)(uintptr_t)file * (uint32_t)line;
	for (uint32_t i = 0; i < MEMTRACK_SLOTS_MAX; i++) {
		uint32_t s = (h + i) & (MEMTRACK_SLOTS_MAX - 1);
		uint16_t v = *(volatile uint16_t *)&memtrack_slots[s];
		if (!v) {
			hkFloorHooks.bookSiteFile(file);
			mtInitCs(&site_cs, &site_cs_state);
			EnterCriticalSection(&site_cs);
			v = memtrack_slots[s];
			if (!v) {
				int count = memtrack_names_count;
				if (count >= MEMTRACK_MAXENTRIES) {
					LeaveCriticalSection(&site_cs);
					// The report allocates too (new sites of its own): no report inside the report.
					static volatile LONG reporting_full = 0;
					if (!InterlockedExchange(&reporting_full, 1)) {
						mtFatalErrorf("MemTrack: memtracker table is full. increase MEMTRACK_MAXENTRIES in MemTrack\n");
						InterlockedExchange(&reporting_full, 0);
					}
					return MEMTRACK_MAXENTRIES - 1; // counters stay balanced on the last site
				}
				int nameIndex = mtNameIndex(file);
				if (nameIndex < 0) {
					LeaveCriticalSection(&site_cs);
					if (!warned_names_full) {
						warned_names_full = 1;
						mtErrorf(__FILE__, __LINE__, "MemTrack: file name pool is full, %s is booked as \"%s\"\n", file,
							mt_unpooled_files);
					}
					return mtSiteIndex(mt_unpooled_files, line);
				}
				uint32_t entry = (uint32_t)nameIndex | (((uint32_t)line & MEMTRACK_SITE_LINE_MASK) << MEMTRACK_SITE_LINE_SHIFT);
				if (file && !fast_strnicmp(file, "VideoMemory:", 12))
					entry |= MEMTRACK_SITE_VIDEO_MEMORY;
				// The entry is complete before the slot that leads to it is published.
				memtrack_names[count] = entry;
				MemoryBarrier();
				memtrack_names_count = count + 1;
				MemoryBarrier();
				*(volatile uint16_t *)&memtrack_slots[s] = (uint16_t)(count + 1);
				LeaveCriticalSection(&site_cs);
				HK_CHECK(memTrackSiteLine(entry) == (uint32_t)line, "slot->line == (U32)line", NULL);
				int sites = count + 1;
				if (sites * 2 > MEMTRACK_SLOTS_MAX && !warned_slots_full) {
					warned_slots_full = 1;
					mtErrorf(__FILE__, __LINE__, "MemTrack: memtracker hashtable getting full, increase MEMTRACK_SLOTS_MAX in MemTrack\n");
				}
				if (sites > 11000 && !warned_table_full) {
					warned_table_full = 1;
					mtErrorf(__FILE__, __LINE__, "MemTrack: memtracker table getting full, increase MEMTRACK_MAXENTRIES in MemTrack\n");
				}
				return count;
			}
			LeaveCriticalSection(&site_cs);
		}
		if (mtSiteMatches(v, file, line))
			return v - 1;
	}
	HK_CHECK(0, "0", NULL);
	return MEMTRACK_MAXENTRIES - 1;
}

static int mtAssignThreadSlot(void);

static inline int mtThreadSlot(void)
{
	uint32_t v = mtThread()->slot_plus1;
	return v ? (int)v - 1 : mtAssignThreadSlot();
}

int memTrackGetThreadSlot(void)
{
	return mtThreadSlot();
}

// A statistics slot for the calling thread: the slot of a thread that has
// ended, else the next free one, else the last.
static int mtAssignThreadSlot(void)
{
	mtEnsureInit();
	EnterCriticalSection(&site_cs);
	slot_assignments++;
	int slot = -1;
	for (int s = slots_in_use - 1; s >= 0; s--) {
		DWORD code;
		if (slot_threads[s] && GetExitCodeThread(slot_threads[s], &code) && code == 0) {
			CloseHandle(slot_threads[s]);
			slot_threads[s] = nullptr;
			slot = s;
			break;
		}
	}
	if (slot < 0) {
		if (slots_in_use < MEMTRACK_THREAD_SLOTS)
			slot = slots_in_use++;
		else
			slot = MEMTRACK_THREAD_SLOTS - 1;
	}
	if (slot_threads[slot])
		CloseHandle(slot_threads[slot]);
	slot_threads[slot] = nullptr;
	DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &slot_threads[slot], 0, FALSE,
		DUPLICATE_SAME_ACCESS);
	mtThread()->slot_plus1 = (uint32_t)(slot + 1);
	if (!memtrack_thread_records[slot]) {
		MemTrackThreadRecord *rec =
			(MemTrackThreadRecord *)HeapAlloc((HANDLE)memtrack_tracker_heap, HEAP_ZERO_MEMORY, sizeof(MemTrackThreadRecord));
		memtrack_thread_records[slot] = rec;
		if (rec)
			memTrackBookAlloc(sizeof(MemTrackThreadRecord), 1, __FILE__, __LINE__, nullptr);
	}
	LeaveCriticalSection(&site_cs);
	return slot;
}

MemTrackCounts *memTrackGetThreadTotals(int slot)
{
	if (slot < 0 || slot >= MEMTRACK_THREAD_SLOTS || !memtrack_thread_records[slot])
		return nullptr;
	return &memtrack_thread_records[slot]->totals;
}

static inline void mtAddCounter(int shared, int32_t *counter, int32_t value)
{
	if (shared)
		InterlockedExchangeAdd((volatile LONG *)counter, value);
	else
		*counter += value;
}

// Adds bytes, live and total to the site's and the thread's counters of a
// slot.
static inline void mtCount(int slot, int site, int32_t bytes, int32_t live, int32_t total)
{
	MemTrackThreadRecord *rec = mtRecord(slot);
	if (!rec || site < 0 || site >= MEMTRACK_MAXENTRIES)
		return;
	MemTrackCounts *c = &rec->sites[site];
	mtAddCounter(slot, &c->bytes, bytes);
	mtAddCounter(slot, &c->count, live);
	mtAddCounter(slot, &c->total, total);
	mtAddCounter(slot, &rec->totals.bytes, bytes);
	mtAddCounter(slot, &rec->totals.count, live);
	mtAddCounter(slot, &rec->totals.total, total);
}

// Block operations of a thread slot since the process began (wrapping); a
// reallocation counts as a free and an allocation. Kept beside the slot
// records, whose layout is fixed.
typedef struct MemTrackOpCounts {
	uint32_t allocCount;
	uint32_t allocBytes;
	uint32_t freeCount;
	uint32_t freeBytes;
} MemTrackOpCounts;
static MemTrackOpCounts op_counts[MEMTRACK_THREAD_SLOTS];
static MemTrackOpCounts op_counts_previous;

// Counts one block operation of a slot (freed: 0 allocation, 1 free).
static inline void mtCountOp(int slot, int freed, uint32_t size)
{
	uint32_t *c = freed ? &op_counts[slot].freeCount : &op_counts[slot].allocCount;
	mtAddCounter(slot, (int32_t *)&c[0], 1);
	mtAddCounter(slot, (int32_t *)&c[1], (int32_t)size);
}

void memTrackGetOpCounters(uint32_t counters[MEMTRACK_OP_COUNTERS])
{
	int64_t bytes = 0, count = 0;
	MemTrackOpCounts now = {};
	for (int slot = 0; slot < MEMTRACK_THREAD_SLOTS; slot++) {
		MemTrackThreadRecord *rec = mtRecord(slot);
		if (!rec)
			continue;
		bytes += *(volatile int32_t *)&rec->totals.bytes;
		count += *(volatile int32_t *)&rec->totals.count;
	}
	for (int slot = 0; slot < MEMTRACK_THREAD_SLOTS; slot++) {
		const volatile MemTrackOpCounts *c = &op_counts[slot];
		now.allocCount += c->allocCount;
		now.allocBytes += c->allocBytes;
		now.freeCount += c->freeCount;
		now.freeBytes += c->freeBytes;
	}
	counters[0] = (uint32_t)((uint64_t)bytes >> 32);
	counters[1] = (uint32_t)bytes;
	counters[2] = (uint32_t)((uint64_t)count >> 32);
	counters[3] = (uint32_t)count;
	// Differences of wrapping counters stay right across a wrap.
	counters[4] = now.allocBytes - op_counts_previous.allocBytes;
	counters[5] = now.allocCount - op_counts_previous.allocCount;
	counters[6] = now.freeBytes - op_counts_previous.freeBytes;
	counters[7] = now.freeCount - op_counts_previous.freeCount;
	op_counts_previous = now;
}

// Fills one operation record.
static inline void mtFillOp(MemTrackOp *op, const char *file, int line, uint32_t size, int delta, void *header)
{
	op->file = file;
	op->line = (uint32_t)line;
	op->size = size;
	op->delta = delta;
	op->header = header;
}

// Records the operation in the thread's ring and, for large and huge sizes,
// in the process-wide rings.
static inline void mtRecordOp(int slot, const char *file, int line, uint32_t size, int delta, void *header)
{
	MemTrackThreadRecord *rec = mtRecord(slot);
	if (rec) {
		uint32_t index = slot ? (uint32_t)InterlockedIncrement((volatile LONG *)&rec->op_index) - 1 : rec->op_index++;
		mtFillOp(&rec->ops[index % MEMTRACK_OPS_RING], file, line, size, delta, header);
	}
	if (size > 1024) {
		mtFillOp(&memtrack_large_ops[memtrack_large_ops_index++ % MEMTRACK_OPS_RING], file, line, size, delta, header);
		if (size > 524288)
			mtFillOp(&memtrack_huge_ops[memtrack_huge_ops_index++ % MEMTRACK_OPS_RING], file, line, size, delta, header);
	}
}

// Breaks into the debugger when file ends in memMonitorBreakOnAlloc (and line
// matches when one is set).
static void mtMonitorCheck(const char *file, int line)
{
	if (!file)
		return;
	size_t a = strlen(file), b = strlen(memMonitorBreakOnAlloc);
	if (a < b || fast_stricmp(file + a - b, memMonitorBreakOnAlloc))
		return;
	if (memMonitorBreakOnAllocLine && memMonitorBreakOnAllocLine != line)
		return;
	superassertDebugBreak();
	if (!memMonitorBreakOnAllocDisableReset)
		memMonitorBreakOnAlloc[0] = 0;
}

// Books an allocation to its site (the header gets the site index) and
// records the operation.
static inline void mtBookAlloc(size_t size, int delta, const char *file, int line, MemTrackBlockHeader *header)
{
	if (memMonitorBreakOnAlloc[0])
		mtMonitorCheck(file, line);
	int slot = mtThreadSlot();
	int index = mtSiteIndex(file, line);
	if (header) {
		header->site_hi = (uint8_t)(index >> 8);
		header->site_lo = (uint8_t)index;
	}
	mtCount(slot, index, (int32_t)size, 1, 1);
	mtCountOp(slot, 0, (uint32_t)size);
	if (header)
		mtRecordOp(slot, file, line, (uint32_t)size, delta, header);
}

void memTrackBookAlloc(size_t size, int delta, const char *file, int line, MemTrackBlockHeader *header)
{
	mtBookAlloc(size, delta, file, line, header);
}

// Takes a freed block off its site's counters and records the operation.
static inline void mtBookFree(int siteIndex, size_t size, MemTrackBlockHeader *header)
{
	int slot = mtThreadSlot();
	mtCount(slot, siteIndex, -(int32_t)size, -1, 0);
	mtCountOp(slot, 1, (uint32_t)size);
	if (header && siteIndex >= 0 && siteIndex < MEMTRACK_MAXENTRIES) {
		uint32_t e = memtrack_names[siteIndex];
		mtRecordOp(slot, memtrack_filenames[memTrackSiteNameIndex(e)].name, (int)memTrackSiteLine(e), (uint32_t)size,
			-1, header);
	}
}

void memTrackBookFree(int siteIndex, size_t size, MemTrackBlockHeader *header)
{
	mtBookFree(siteIndex, size, header);
}

static void mtSetSiteFlag(int site, uint32_t flag)
{
	if (site >= 0 && site < memtrack_names_count && !(memtrack_names[site] & flag))
		InterlockedOr((volatile LONG *)&memtrack_names[site], (LONG)flag);
}

// Adds bytes and count to the site of (name, line) or of siteIndex; the site.
static int mtUpdateStats(const char *name, int line, int useIndex, int siteIndex, intptr_t bytes, int count,
	uint32_t flags)
{
	if (name && bytes > 0 && memMonitorBreakOnAlloc[0])
		mtMonitorCheck(name, line);
	mtEnsureInit();
	int slot = memTrackGetThreadSlot();
	int site = useIndex ? siteIndex : memTrackGetSiteIndex(name, line);
	mtSetSiteFlag(site, flags);
	mtCount(slot, site, (int32_t)bytes, count, count < 0 ? -count : count);
	return site;
}

int memTrackUpdateStatsByName(const char *name, int line, intptr_t bytes, int count)
{
	return mtUpdateStats(name, line, 0, 0, bytes, count, MEMTRACK_SITE_STATS_ONLY);
}

void memTrackUpdateStatsByPooledName(const char *name, int line, intptr_t bytes, int count)
{
	mtUpdateStats(name, line, 0, 0, bytes, count, MEMTRACK_SITE_STATS_ONLY);
}

int memTrackUpdateStatsBySite(const char *name, int line, int useIndex, int siteIndex, intptr_t bytes, int count)
{
	return mtUpdateStats(name, line, useIndex, siteIndex, bytes, count, MEMTRACK_SITE_STATS_ONLY);
}

void memTrackUpdateStatsByIndex(int siteIndex, intptr_t bytes, int count)
{
	mtUpdateStats(nullptr, 0, 1, siteIndex, bytes, count, MEMTRACK_SITE_STATS_ONLY);
}

void memTrackUpdateStatsSize(const char *name, intptr_t bytes)
{
	mtUpdateStats(name, 1, 0, 0, bytes, 1, MEMTRACK_SITE_STATS_ONLY | MEMTRACK_SITE_SIZE_ONLY);
}

AUTO_COMMAND ACMD_EXTERN_C;
void memTrackAddFakeMemoryUsage(int64_t amount)
{
	memTrackUpdateStatsByName("FakeMemoryUsage", 1, (intptr_t)amount, 1);
}

// Sort order of site entries: file name without case, then line.
static int mtCompareSites(const void *a, const void *b)
{
	uint32_t x = *(const uint32_t *)a, y = *(const uint32_t *)b;
	const char *fx = memtrack_filenames[memTrackSiteNameIndex(x)].name;
	const char *fy = memtrack_filenames[memTrackSiteNameIndex(y)].name;
	int r = fast_stricmp(fx ? fx : "", fy ? fy : "");
	if (r)
		return r;
	uint32_t lx = memTrackSiteLine(x), ly = memTrackSiteLine(y);
	return lx < ly ? -1 : lx > ly ? 1 : 0;
}

AUTO_COMMAND ACMD_EXTERN_C;
void memTrackEntriesAnalyze(void)
{
	int count = memtrack_names_count;
	if (!count)
		return;
	uint32_t *copy = (uint32_t *)HeapAlloc(GetProcessHeap(), 0, count * sizeof(uint32_t));
	if (!copy)
		return;
	memcpy(copy, memtrack_names, count * sizeof(uint32_t));
	qsort(copy, count, sizeof(uint32_t), mtCompareSites);
	for (int i = 1; i < count; i++) {
		int r = mtCompareSites(&copy[i - 1], &copy[i]) != 0;
		HK_CHECK(r, "r", NULL);
	}
	HeapFree(GetProcessHeap(), 0, copy);
}

// ---------------------------------------------------------------------------
// Memory utilities
// ---------------------------------------------------------------------------

void *memTrackGuardedAlloc(MemTrackGuardedHeader *gam_header, size_t size, int frontPages, int backPages)
{
	if (!HK_CHECK(!gam_header->malloc_result, "!gam_header->malloc_result", NULL))
		return nullptr;
	uint64_t s = ((uint64_t)size + MEMTRACK_PAGE_SIZE - 1) & ~(uint64_t)(MEMTRACK_PAGE_SIZE - 1);
	uint64_t total = s + (uint64_t)(frontPages + backPages + 1) * MEMTRACK_PAGE_SIZE;
	if (frontPages < 0 || backPages < 0 || total > 0x7FFFFFFFu) {
		mtReportTooLarge(total, __FILE__, __LINE__);
		return nullptr;
	}
	// Committed pages of our own: VirtualProtect refuses memory of the C
	// run-time's allocator under Wine. Fresh pages are zero.
	void *raw = VirtualAlloc(nullptr, (SIZE_T)total, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
	if (!raw) {
		mtErrorf(__FILE__, __LINE__, "memTrackGuardedAlloc: no memory for %I64u bytes", total);
		return nullptr;
	}
	uint8_t *base = (uint8_t *)(((uintptr_t)raw + MEMTRACK_PAGE_SIZE - 1) & ~(uintptr_t)(MEMTRACK_PAGE_SIZE - 1));
	gam_header->malloc_result = raw;
	gam_header->front_guard = base;
	gam_header->front_guard_size = (uint32_t)frontPages * MEMTRACK_PAGE_SIZE;
	gam_header->data = base + gam_header->front_guard_size;
	gam_header->back_guard = (uint8_t *)gam_header->data + s;
	gam_header->back_guard_size = (uint32_t)backPages * MEMTRACK_PAGE_SIZE;
	DWORD old;
	if (gam_header->front_guard_size)
		VirtualProtect(gam_header->front_guard, gam_header->front_guard_size, PAGE_NOACCESS, &old);
	if (gam_header->back_guard_size)
		VirtualProtect(gam_header->back_guard, gam_header->back_guard_size, PAGE_NOACCESS, &old);
	return gam_header->data;
}

void memTrackGuardedFree(MemTrackGuardedHeader *gam_header)
{
	DWORD old;
	if (!gam_header->malloc_result)
		return;
	if (gam_header->front_guard_size)
		VirtualProtect(gam_header->front_guard, gam_header->front_guard_size, PAGE_READWRITE, &old);
	if (gam_header->back_guard_size)
		VirtualProtect(gam_header->back_guard, gam_header->back_guard_size, PAGE_READWRITE, &old);
	void *raw = gam_header->malloc_result;
	memset(gam_header, 0, sizeof(*gam_header));
	VirtualFree(raw, 0, MEM_RELEASE);
}

void *HeapAlloc_timed(void *heap, uint32_t flags, size_t bytes)
{
	MT_ZONE(z, "HeapAlloc");
	return HeapAlloc((HANDLE)heap, flags, bytes);
}

void *HeapCreate_timed(uint32_t options, size_t initialSize, size_t maximumSize)
{
	MT_ZONE(z, "HeapCreate");
	return HeapCreate(options, initialSize, maximumSize);
}

int HeapDestroy_timed(void *heap)
{
	MT_ZONE(z, "HeapDestroy");
	return HeapDestroy((HANDLE)heap);
}

void *HeapReAlloc_timed(void *heap, uint32_t flags, void *address, size_t bytes)
{
	MT_ZONE(z, "HeapReAlloc");
	return HeapReAlloc((HANDLE)heap, flags, address, bytes);
}

int HeapFree_timed(void *heap, uint32_t flags, void *address)
{
	MT_ZONE(z, "HeapFree");
	return HeapFree((HANDLE)heap, flags, address);
}

void *crtMalloc(size_t size) { return malloc(size); }
void *crtCalloc(size_t count, size_t size) { return calloc(count, size); }
void *crtRealloc(void *address, size_t size) { return realloc(address, size); }
void crtFree(void *address) { free(address); }
