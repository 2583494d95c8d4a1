// ScratchStack: per-thread LIFO scratch memory with heap fallback.
//
// Minimal: log category 5 reaches only the print hook until the log writer
// exists.
#include <windows.h>
#include <stdarg.h>
#include <stdint.h>
#include <string.h>

#include "scratchstack.h"
#include "estring.h"
#include "earray.h"
#include "memtrack.h"
#include "memorypool.h"
#include "threadsafememorypool.h"
#include "quickprintf.h"
#include "faststring.h"
#include "threadutil.h"
#include "AtExit.h"
#include "timing.h"
#include "timing_profiler.h"
#include "floorhooks.h"
#include "utils.h"
#include "autorun.h"
#include "error.h"
#include "superassert.h"
#include "intrinsics.h"

// Hands out scratch blocks by moving a pointer through one buffer per stack, and falls back to
// single heap blocks when the buffer is full. Each block carries a header with its size, origin
// and sentinels, which the free, resize and listing code relies on. A thread reaches its own stack
// through a cell kept in a thread-local slot and cached in tCell; the short paths in
// ScratchAlloc_dbg and ScratchFree defer to the full ScratchStack calls. When a stack becomes
// empty, its pooled memory is returned or its size is reconsidered. The critical section covers
// the shared record pool, not the allocations themselves.
AUTO_MEMBUDGET("EngineMisc");

int ScratchStackVerboseDebug = 0;
int ScratchStackPrintResizes = 0;
// While set, ssResizeCheck returns before clearing heapBytesSinceCheck, so the heap bytes counted
// so far still cause growth once it is cleared.
int ScratchStackDisableResize = 0;
AUTO_CMD_INT(ScratchStackVerboseDebug, ScratchStackVerboseDebug) ACMD_ACCESSLEVEL(9);
AUTO_CMD_INT(ScratchStackPrintResizes, ScratchStackPrintResizes) ACMD_ACCESSLEVEL(9);
AUTO_CMD_INT(ScratchStackDisableResize, ScratchStackDisableResize) ACMD_ACCESSLEVEL(9);

static CRITICAL_SECTION ScratchStackCriticalSection;
static volatile int32_t sCritSectGuard = 0;

static uint32_t sThreadStackSize = SCRATCH_STACK_DEFAULT_THREAD_SIZE;
static volatile int32_t sTlsGuard = 0;
static uint32_t sTlsSlot = THREADLOCAL_INVALID;
// Set by the first thread stack. It lets one thread register the exit hook and lets the
// outstanding checks return early before any stack exists.
static volatile LONG sThreadStackCreated = 0;
// Shared by all stacks, so a report for one delays the next report for the others.
static DWORD sLastPeakReportTick = 0;
static ScratchStackPrintHook sPrintHook = nullptr;
// Fast copy of this thread's slot value (the slot itself serves the exit hook).
static thread_local ScratchStack **tCell = nullptr;

// ---- Record pool and node pools ------------------------------------------

MP_DEFINE(ScratchStack);
static ThreadSafeMemoryPool sPoolSmall;  // "ScratchStackSmall": 64 KB nodes
static ThreadSafeMemoryPool sPoolLarge;  // "ScratchStackLarge": 256 KB nodes

// Under ScratchStackCriticalSection.
static ScratchStack *ssRecordAlloc(void)
{
	MP_CREATE(ScratchStack, 6);
	if (!memPoolScratchStack) {
		assertmsg(memPoolScratchStack, "Memory pool is not initialized.");
		return nullptr;
	}
	return MP_ALLOC(ScratchStack);
}

static void ssRecordFree(ScratchStack *s)
{
	MP_FREE(ScratchStack, s);
}

static ThreadSafeMemoryPool *ssNodePool(uint32_t size)
{
	// Every size but the small one maps to the large pool, so callers check for the two pooled
	// sizes first.
	return size == SCRATCH_STACK_SMALL_POOLED ? &sPoolSmall : &sPoolLarge;
}

// Under ScratchStackCriticalSection; once per pool.
static void ssNodePoolInit(uint32_t size)
{
	ThreadSafeMemoryPool *pool = ssNodePool(size);
	// A non-zero structSize marks a pool as set up; ScratchStackCompactPools relies on the same
	// test.
	if (pool->structSize)
		return;
	if (size == SCRATCH_STACK_SMALL_POOLED)
		tsmpInit(pool, 4, SCRATCH_STACK_SMALL_POOLED, 0, "ScratchStackSmall", __FILE__);
	else
		tsmpInit(pool, 2, SCRATCH_STACK_LARGE_POOLED, 0, "ScratchStackLarge", __FILE__);
}

static void *ssPoolAlloc(uint32_t size)
{
	return tsmpAlloc(ssNodePool(size));
}

static void ssPoolFree(uint32_t size, void *mem)
{
	tsmpFree(ssNodePool(size), mem);
}

// ---- Messages -----------------------------------------------------------

static void ssCritSectInit(void)
{
	// Reached from the early-init hook and from the calls that need the lock, so whichever comes
	// first creates it, once.
	if (onceGuardBegin(&sCritSectGuard)) {
		InitializeCriticalSection(&ScratchStackCriticalSection);
		onceGuardEnd(&sCritSectGuard);
	}
}

void scratchStackEarlyInit(void)
{
	ssCritSectInit();
}
AUTO_RUN_EARLYINIT(scratchStackEarlyInit);

void ScratchStackSetPrintHook(ScratchStackPrintHook hook)
{
	sPrintHook = hook;
}

static void ssConsole(const char *text)
{
	printf_timed("%s", text);
	if (sPrintHook)
		sPrintHook(0, text);
}

static void ssLog(const char *text)
{
	if (sPrintHook)
		sPrintHook(5, text);
}

// The one message routine: formatted into an EString, printed with "%s\n"
// when unconditional or verbose.
static void ssMessage(int unconditional, const char *fmt, ...)
{
	if (!unconditional && !ScratchStackVerboseDebug)
		return;
	char *s = nullptr;
	va_list va;
	va_start(va, fmt);
	estrConcatfv(&s, fmt, va);
	va_end(va);
	estrConcatChar(&s, '\n', 1);
	ssConsole(s);
	estrDestroy(&s);
}

// ---- Header checks ------------------------------------------------------

static inline ScratchStackHeader *ssHeaderOf(const void *data)
{
	return (ScratchStackHeader *)((char *)data - SCRATCH_HEADER_SIZE);
}

// A null header passes. The sentinels are overwritten when a heap block is freed, so a stale
// pointer to one can be caught here while its memory is not reused.
static int ssCheckHeader(const ScratchStackHeader *header)
{
	if (!header || (header->sentinel == 0xcafebabe && header->startSentinel == 0xcabe))
		return 1;
	superassert("!header || ( header->sentinel == 0xcafebabe && header->startSentinel == 0xcabe )",
		"scratch stack allocation corrupt", 0, __FILE__, __LINE__);
	return 0;
}

// Call after allocPtr has moved. peakInUse is kept for the stack's life, while peakSinceReport
// restarts with each report.
static inline void ssRaisePeaks(ScratchStack *s)
{
	uint32_t used = (uint32_t)(s->allocPtr - s->mem);
	if (used > s->peakInUse)
		s->peakInUse = used;
	if (used > s->peakSinceReport)
		s->peakSinceReport = used;
}

// ---- Explicit stacks ----------------------------------------------------

void ScratchStackCreate(ScratchStack **ppstack, uint32_t size, uint32_t flags, const char *name)
{
	if (!ppstack)
		return;
	if (*ppstack) {
		// An existing stack is kept rather than orphaned.
		assert(!*ppstack);
		return;
	}
	ssCritSectInit();
	EnterCriticalSection(&ScratchStackCriticalSection);
	// The code below does not set heapAllocs, the peaks or the counters, so the record must arrive
	// zeroed.
	ScratchStack *s = ssRecordAlloc();
	// Pool nodes have a fixed size, so a stack uses them only if it may not grow and asks for
	// exactly one of the two node sizes.
	int pooled = (flags & SSF_NO_RESIZE) && (size == SCRATCH_STACK_SMALL_POOLED || size == SCRATCH_STACK_LARGE_POOLED);
	if (pooled)
		ssNodePoolInit(size);
	LeaveCriticalSection(&ScratchStackCriticalSection);
	if (!s)
		return;
	// No memory is taken until the first block that fits; creating a stack costs only its record
	// and name.
	s->mem = s->allocPtr = nullptr;
	s->size = s->startingSize = size;
	s->name = name ? strdup(name) : nullptr;
	s->flags = flags;
	s->maxSize = SCRATCH_STACK_MAX_SIZE;
	if (pooled) {
		s->flags |= SSF_USING_MEMPOOL;
		s->maxSize = size;
	}
	*ppstack = s;
}

static void *ssTakeMemory(ScratchStack *s)
{
	// Must test the same flag and sizes as ScratchStackFreeMemory, so that a buffer goes back to
	// the allocator it came from.
	if (s->flags & SSF_USING_MEMPOOL) {
		if (s->size == SCRATCH_STACK_SMALL_POOLED || s->size == SCRATCH_STACK_LARGE_POOLED)
			return ssPoolAlloc(s->size);
		assert(0);
	}
	return memTrackMalloc(s->size, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
}

void *ScratchStackAlloc_dbg(ScratchStack **pp, uint32_t size, int zero, int allowHeap, const char *file, int line)
{
	if (!pp)
		return nullptr;
	// A null stack pointer is filled on first use with a pooled, fixed-size stack named after the
	// pointer's address.
	if (!*pp) {
		char name[64];
		quick_sprintf(name, sizeof(name), "Auto: %p", (void *)pp);
		ScratchStackCreate(pp, SCRATCH_STACK_SMALL_POOLED, SSF_NO_RESIZE, name);
	}
	ScratchStack *s = *pp;
	if (size > 0xFFFFFFFFu - 35) {
		// The block rounding would wrap to a tiny block.
		Errorf(1, file, line, "ScratchStackAlloc: request of %u bytes is too large", size);
		return nullptr;
	}
	// 35 covers the header and the rounding to 8: a request of 100 gives 135 & ~7 = 128. Block
	// sizes stay multiples of 8, so the next header keeps its alignment.
	uint32_t allocSize = (size + 35) & ~7u;
	if (allocSize > s->largestAlloc)
		s->largestAlloc = allocSize;

	ScratchStackHeader *h;
	// Before memory is taken the whole size counts as room, so a request that is too large goes to
	// the heap without claiming a buffer.
	uint32_t room = s->mem ? (uint32_t)(s->mem + s->size - s->allocPtr) : s->size;
	if (allocSize <= room) {
		if (!s->mem)
			s->mem = s->allocPtr = (char *)ssTakeMemory(s);
		h = (ScratchStackHeader *)s->allocPtr;
		// Clears header and payload together, so it has to run before the header is filled in.
		if (zero)
			memset(h, 0, allocSize);
		// Every header field is written (here and below).
		h->startSentinel = SCRATCH_START_SENTINEL;
		h->flags = 0;
		// The buffer is reused without clearing; a stale link here would make ScratchStackFree
		// release a live block below.
		h->prevHeader = nullptr;
		h->heapArrayIndex = 0;
		h->sentinel = SCRATCH_SENTINEL;
		s->allocPtr += allocSize;
		ssRaisePeaks(s);
	} else {
		// Blocks at or above the large limit are left out of heapBytesSinceCheck, so one huge
		// request does not make the stack double. Smaller ones count even if the heap is not
		// allowed and the call returns null.
		if (allocSize >= SCRATCH_STACK_LARGE_HEAP_BLOCK)
			ssMessage(0, "ScratchStack(%s): got large heap allocation for %d bytes", s->name, allocSize);
		else
			s->heapBytesSinceCheck += allocSize;
		if (!allowHeap)
			return nullptr;
		// Heap blocks come zeroed whatever zero says, which also leaves prevHeader null.
		h = (ScratchStackHeader *)memTrackCalloc(1, allocSize, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
		h->flags = SCRATCH_BLOCK_HEAP;
		h->startSentinel = SCRATCH_START_SENTINEL;
		h->sentinel = SCRATCH_SENTINEL;
		// The size before the push is the slot this block is about to get; ScratchStackFree finds
		// it by this index.
		h->heapArrayIndex = (uint32_t)eaSize(&s->heapAllocs);
		eaPush(&s->heapAllocs, h);
		s->totalHeapAllocCount++;
		if ((uint32_t)eaSize(&s->heapAllocs) > s->peakHeapAllocCount)
			s->peakHeapAllocCount = (uint32_t)eaSize(&s->heapAllocs);
	}
	h->file = file;
	h->allocSize = allocSize;
	h->line = line;
	return (char *)h + SCRATCH_HEADER_SIZE;
}

void ScratchStackFreeMemory(ScratchStack *s)
{
	if (!s)
		return;
	if (s->mem) {
		if (s->flags & SSF_USING_MEMPOOL) {
			if (s->size == SCRATCH_STACK_SMALL_POOLED || s->size == SCRATCH_STACK_LARGE_POOLED)
				ssPoolFree(s->size, s->mem);
			else {
				assert(0);
				memTrackFree(s->mem, MEMTRACK_BLOCK_ORDINARY);
			}
		} else
			memTrackFree(s->mem, MEMTRACK_BLOCK_ORDINARY);
	}
	// size is kept, so the next allocation takes a buffer again. Heap blocks are not touched.
	s->mem = s->allocPtr = nullptr;
}

// Runs when the last block is gone, because the buffer is replaced without copying. If smaller
// blocks spilled to the heap since the last check, the size doubles once, however many bytes
// spilled: 64 KB becomes 128 KB if maxSize allows.
static void ssResizeCheck(ScratchStack *s)
{
	devassertmsg(s->allocPtr == s->mem && !eaSize(&s->heapAllocs), "Scratch stack is not empty when checking resize.");
	if (ScratchStackDisableResize || (s->flags & SSF_NO_RESIZE))
		return;
	devassertmsg(!(s->flags & SSF_USING_MEMPOOL), "Scratch stack is using mempools but resize is enabled");
	if (ScratchStackVerboseDebug) {
		DWORD now = GetTickCount();
		// Unsigned subtraction stays right when the tick count wraps; the interval is ten seconds.
		if (now - sLastPeakReportTick > 10000) {
			sLastPeakReportTick = now;
			ssMessage(1, "ScratchStack(%s): peak since last report: %d\n", s->name, s->peakSinceReport);
			s->peakSinceReport = 0;
		}
	}
	if (!s->heapBytesSinceCheck)
		return;
	uint32_t newSize = s->size;
	// Widened to 64 bits so that doubling a large size cannot wrap and pass the test.
	if ((uint64_t)s->size * 2 <= s->maxSize) {
		newSize = s->size * 2;
		s->resizeCount++;
	}
	if (newSize != s->size) {
		if (ScratchStackPrintResizes)
			ssMessage(1, "ScratchStack(%s): increasing size from %d to %d\n", s->name, s->size, newSize);
		s->size = newSize;
		if (s->mem) {
			memTrackFree(s->mem, MEMTRACK_BLOCK_ORDINARY);
			s->mem = s->allocPtr = (char *)memTrackMalloc(newSize, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
		}
	}
	s->heapBytesSinceCheck = 0;
}

// Heap blocks are freed at once; the top block lowers allocPtr; a lower block is only marked. With
// blocks A, B and C in that order, freeing B marks it and links C back to it, and freeing C then
// releases both, leaving the top at the end of A.
void ScratchStackFree(ScratchStack **pp, void *data)
{
	if (!pp || !*pp || !data)
		return;
	ScratchStack *s = *pp;
	ScratchStackHeader *header = ssHeaderOf(data);
	if (!ssCheckHeader(header))
		return;
	if (header->flags & SCRATCH_BLOCK_HEAP) {
		uint32_t index = header->heapArrayIndex;
		if (index >= (uint32_t)eaSize(&s->heapAllocs)) {
			superassert("index < eaSize(&stack->heapAllocs)",
				"When freeing from ScratchStack, found header with invalid heapArrayIndex.", 0, __FILE__, __LINE__);
			return;
		}
		// Also refuses a heap block that belongs to another stack. Nothing has been changed at
		// this point.
		if (s->heapAllocs[index] != header) {
			superassert("stack->heapAllocs[index] == header",
				"When freeing from ScratchStack, heapArrayIndex does not refer to item being freed.", 0, __FILE__, __LINE__);
			return;
		}
		// The last entry fills the freed slot, so removal needs no shifting, but the moved block's
		// heapArrayIndex must follow it. If the freed block was last, the pop has already removed
		// it.
		ScratchStackHeader *last = eaPop(&s->heapAllocs);
		if (index < (uint32_t)eaSize(&s->heapAllocs)) {
			s->heapAllocs[index] = last;
			last->heapArrayIndex = index;
		}
		header->sentinel = SCRATCH_SENTINEL_FREED;
		header->startSentinel = SCRATCH_START_SENTINEL_FREED;
		memTrackFree(header, MEMTRACK_BLOCK_ORDINARY);
	} else if (s->allocPtr - header->allocSize != (char *)header) {
		ScratchStack *stack = s;
		// Checked one by one; any failure leaves the stack untouched.
		if (!(header->allocSize <= (size_t)(stack->allocPtr - stack->mem))) {
			superassert("header->allocSize <= (size_t)(stack->allocPtr - stack->mem)", nullptr, 0, __FILE__, __LINE__);
			return;
		}
		if (!((stack->allocPtr - header->allocSize) >= (char *)header)) {
			superassert("(stack->allocPtr - header->allocSize) >= (char*)header", nullptr, 0, __FILE__, __LINE__);
			return;
		}
		if (!(stack->mem <= (char *)header)) {
			superassert("stack->mem <= (char *)header", nullptr, 0, __FILE__, __LINE__);
			return;
		}
		// Bit 1 already set means the block was freed before, and it is refused.
		if (header->flags & (1 << 1)) {
			superassert("!(header->flags & (1 << 1))", nullptr, 0, __FILE__, __LINE__);
			return;
		}
		header->flags |= SCRATCH_BLOCK_FREED_OUT_OF_ORDER;
		// The block is not on top, so another one follows it directly. That block's prevHeader is
		// the one way back down when it is released.
		ScratchStackHeader *next = (ScratchStackHeader *)((char *)header + header->allocSize);
		next->prevHeader = header;
	} else {
		ScratchStackHeader *h = header;
		for (;;) {
			s->allocPtr -= h->allocSize;
			ScratchStackHeader *prevHeader = h->prevHeader;
			// No link means the block below is still in use or this is the bottom one, so the top
			// stays here.
			if (!prevHeader)
				break;
			if (!(prevHeader->flags & (1 << 1))) {
				superassert("prevHeader->flags & (1 << 1)", nullptr, 0, __FILE__, __LINE__);
				break;
			}
			if (!ssCheckHeader(prevHeader))
				break;
			h = prevHeader;
		}
	}
	// Needs both the buffer and the heap list empty. Pooled stacks return their node right away,
	// while others keep the buffer and may grow it.
	if (s->allocPtr == s->mem && !eaSize(&s->heapAllocs)) {
		if (s->flags & SSF_USING_MEMPOOL)
			ScratchStackFreeMemory(s);
		else
			ssResizeCheck(s);
	}
}

int ScratchStackResizeInPlace(ScratchStack **pp, void *data, uint32_t newSize)
{
	ScratchStack *stack = pp ? *pp : nullptr;
	if (!stack) {
		assert(stack);
		return 0;
	}
	if (!data)
		return 0;
	ScratchStackHeader *h = ssHeaderOf(data);
	if (!ssCheckHeader(h))
		return 0;
	if (h->flags & SCRATCH_BLOCK_HEAP)
		return 0;
	// Only the top block can change size, since anything else has a header right behind it.
	if (stack->allocPtr - h->allocSize != (char *)h)
		return 0;
	if (newSize > 0xFFFFFFFFu - 35)
		return 0;
	uint32_t allocSize = (newSize + 35) & ~7u;
	// Measured from the block's own header, so its present bytes count as room. A block of 128
	// resized to 200 needs 235 & ~7 = 232. On failure the block is unchanged and the caller gets
	// 0.
	if (allocSize > (uint32_t)(stack->mem + stack->size - (char *)h))
		return 0;
	stack->allocPtr = (char *)h + allocSize;
	h->allocSize = allocSize;
	if (allocSize > stack->largestAlloc)
		stack->largestAlloc = allocSize;
	ssRaisePeaks(stack);
	return 1;
}

uint32_t ScratchStackGetAllocSize(const void *data)
{
	if (!data)
		return 0;
	const ScratchStackHeader *h = ssHeaderOf(data);
	if (!ssCheckHeader(h))
		return 0;
	// The rounded size, which can be a few bytes more than was requested.
	return h->allocSize - SCRATCH_HEADER_SIZE;
}

void ScratchStackDestroy(ScratchStack **pp)
{
	if (!pp || !*pp)
		return;
	ScratchStack *s = *pp;
	ScratchStackFreeMemory(s);
	// Heap blocks still outstanding are released too, so pointers to them and into the buffer end
	// with the stack.
	for (int i = 0; i < eaSize(&s->heapAllocs); i++)
		memTrackFree(s->heapAllocs[i], MEMTRACK_BLOCK_ORDINARY);
	eaDestroy(&s->heapAllocs);
	if (s->name)
		memTrackFree(s->name, MEMTRACK_BLOCK_ORDINARY);
	ssCritSectInit();
	// The record pool is shared by all threads, so returning the record needs the lock.
	EnterCriticalSection(&ScratchStackCriticalSection);
	ssRecordFree(s);
	LeaveCriticalSection(&ScratchStackCriticalSection);
	*pp = nullptr;
}

// ---- Statistics and listing ---------------------------------------------

void ScratchStackPrintStats(ScratchStack *s)
{
	if (!s)
		return;
	ssMessage(1,
		"ScratchStack(%s) at 0x%08p : size %d%s (starting %d), increased %d times, allocated %d (peak %d), heap %d (peak %d, total %d), peak bytes on heap since clear %d, largest alloc %d\n",
		s->name ? s->name : "", (void *)s, s->size, s->mem ? "" : ", no mem", s->startingSize, s->resizeCount,
		(int)(s->allocPtr - s->mem), s->peakInUse, eaSize(&s->heapAllocs), s->peakHeapAllocCount,
		s->totalHeapAllocCount, s->heapBytesSinceCheck, s->largestAlloc);
}

// Steps from the bottom by each header's allocSize. Heap blocks are not in the buffer and so are
// not listed.
void ScratchStackListAllocations(ScratchStack *s, int leakReport)
{
	if (!s || !s->mem)
		return;
	int skipped = 0;
	int production = hkFloorHooks.isProductionMode();
	char *h = s->mem;
	while (h < s->allocPtr) {
		ScratchStackHeader *header = (ScratchStackHeader *)h;
		// A bad header gives no size to step by, and a size of 0 would loop forever, so the walk
		// ends.
		if (!ssCheckHeader(header) || !header->allocSize)
			break;
		h += header->allocSize;
		if (header->flags & SCRATCH_BLOCK_FREED_OUT_OF_ORDER) {
			skipped = 1;
			continue;
		}
		char sizeText[64];
		char lineText[512];
		formatUnitScaled(unitTableBytes, header->allocSize, sizeText, sizeof(sizeText));
		quick_sprintf(lineText, sizeof(lineText), "  0x%08p : %s(%d) : %s\n",
			(void *)((char *)header + SCRATCH_HEADER_SIZE), header->file ? header->file : "", header->line, sizeText);
		if (!production)
			ssConsole(lineText);
		// The flag makes each leak reported once, however often the stack is verified. Log and
		// assert also run in production mode, where the console line is left out.
		if (leakReport && !(header->flags & SCRATCH_BLOCK_LEAK_REPORTED)) {
			ssLog(lineText);
			devassertmsgf(0, "Scratch stack leak: %s(%d)\n", header->file ? header->file : "", header->line);
			header->flags |= SCRATCH_BLOCK_LEAK_REPORTED;
		}
		// A larger block that starts with the EString mark is also shown as text, outside leak
		// reports.
		if (!leakReport && header->allocSize >= 1024 &&
			memcmp((char *)header + SCRATCH_HEADER_SIZE, ESTR_HEADER, 4) == 0) {
			char *text = nullptr;
			estrPrintf(&text, "    \"%s\"\n", (char *)header + SCRATCH_HEADER_SIZE + ESTR_HEADER_SIZE);
			ssLog(text);
			ssConsole(text);
			estrDestroy(&text);
		}
	}
	if (skipped) {
		const char *note = "  Also some allocations deleted out of order (not in this list)!\n";
		if (!production)
			ssConsole(note);
		ssLog(note);
	}
}

static void ssDumpOne(MemoryPool *pool, void *node, void *userData)
{
	(void)pool;
	ScratchStackPrintStats((ScratchStack *)node);
	ScratchStackListAllocations((ScratchStack *)node, 0);
	(*(int *)userData)++;
}

AUTO_COMMAND ACMD_EXTERN_C;
void ScratchStackDumpStats(void)
{
	ssCritSectInit();
	// Held for the whole walk so that no record is created or returned to the pool meanwhile.
	EnterCriticalSection(&ScratchStackCriticalSection);
	int n = 0;
	if (memPoolScratchStack)
		mpForEachAllocation(memPoolScratchStack, ssDumpOne, &n);
	char text[64];
	quick_sprintf(text, sizeof(text), "%d total ScratchStacks\n", n);
	ssConsole(text);
	LeaveCriticalSection(&ScratchStackCriticalSection);
}

// ---- Thread stacks --------------------------------------------------------

static uint32_t ssOutstanding(ScratchStack *s)
{
	if (!s)
		return 0;
	// Each heap block adds a flat 16 whatever its size, so 128 bytes in the buffer plus two heap
	// blocks give 160. Use it to see whether anything is outstanding, not as a byte count.
	return (uint32_t)(s->allocPtr - s->mem) + 16u * (uint32_t)eaSize(&s->heapAllocs);
}

static void ssVerifyStack(ScratchStack *s)
{
	if (!s || !ssOutstanding(s))
		return;
	if (ScratchStackVerboseDebug)
		ScratchStackPrintStats(s);
	ScratchStackListAllocations(s, 1);
}

// Thread-exit hook: runs on the ending thread with its slot value (the cell).
static void ssThreadExit(void *userData, uint32_t threadId, void *tlsValue)
{
	(void)userData;
	(void)threadId;
	ScratchStack **cell = (ScratchStack **)tlsValue;
	if (!cell)
		return;
	// Must run before the destroy, which releases the headers the leak report reads.
	ssVerifyStack(*cell);
	ScratchStackDestroy(cell);
	// The slot and the cached copy are cleared before the cell is freed, so a later call on this
	// thread cannot follow a stale pointer.
	threadLocalSet(sTlsSlot, nullptr);
	tCell = nullptr;
	memTrackFree(cell, MEMTRACK_BLOCK_ORDINARY);
}

static ScratchStack **ssThreadCellSlow(int create);

static inline ScratchStack **ssThreadCell(int create)
{
	ScratchStack **cell = tCell;
	if (cell)
		return cell;
	return ssThreadCellSlow(create);
}

// With create 0 this neither claims a slot nor makes a cell, so frees and checks have no such side
// effect.
static ScratchStack **ssThreadCellSlow(int create)
{
	if (sTlsSlot == THREADLOCAL_INVALID) {
		if (!create)
			return nullptr;
		// Threads can arrive here together; the guard lets one of them claim the slot that all
		// share.
		if (onceGuardBegin(&sTlsGuard)) {
			sTlsSlot = threadLocalAlloc();
			onceGuardEnd(&sTlsGuard);
		}
		if (sTlsSlot == THREADLOCAL_INVALID)
			return nullptr;
	}
	ScratchStack **cell = (ScratchStack **)threadLocalGet(sTlsSlot);
	if (!cell && create) {
		cell = (ScratchStack **)memTrackCalloc(1, sizeof(ScratchStack *), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
		threadLocalSet(sTlsSlot, cell);
	}
	tCell = cell;
	return cell;
}

ScratchStack **ScratchStackGetThreadStack(uint32_t size)
{
	ScratchStack **cell = ssThreadCell(1);
	if (!cell)
		return nullptr;
	// size matters only when the stack is made; 0 takes the current default. The stack has no
	// flags, so it is unpooled and may grow.
	if (HK_UNLIKELY(!*cell)) {
		char name[64];
		quick_sprintf(name, sizeof(name), "Thread %d", (int)GetCurrentThreadId());
		ScratchStackCreate(cell, size ? size : sThreadStackSize, 0, name);
		// The exchange returns 0 to one thread only, so the hook is registered once for all
		// threads.
		if (InterlockedCompareExchange(&sThreadStackCreated, 1, 0) == 0)
			atExitRegister(ssThreadExit, nullptr, (int)sTlsSlot);
	}
	return cell;
}

ScratchStack **ScratchGetThreadStack(uint32_t size)
{
	return ScratchStackGetThreadStack(size);
}

// The thread's calls take the common cases here (a block that fits on a
// stack that holds memory; a free of the top block with nothing below it
// freed out of order) and leave the rest to the full calls.
void *ScratchAlloc_dbg(uint32_t size, int zero, int allowHeap, const char *file, int line)
{
	ScratchStack **cell = tCell;
	ScratchStack *s;
	// A thread without a cell, stack or buffer, and a request for zeroed memory, go to the full
	// call, which sets up what is needed.
	if (HK_LIKELY(cell && (s = *cell) && s->mem && !zero && size <= 0xFFFFFFFFu - 35)) {
		uint32_t allocSize = (size + 35) & ~7u;
		if (allocSize <= (uint32_t)(s->mem + s->size - s->allocPtr)) {
			if (allocSize > s->largestAlloc)
				s->largestAlloc = allocSize;
			ScratchStackHeader *h = (ScratchStackHeader *)s->allocPtr;
			// The buffer holds old data, so every field must be written here just as
			// ScratchStackAlloc_dbg does.
			h->startSentinel = SCRATCH_START_SENTINEL;
			h->flags = 0;
			h->line = line;
			h->file = file;
			h->prevHeader = nullptr;
			h->allocSize = allocSize;
			h->heapArrayIndex = 0;
			h->sentinel = SCRATCH_SENTINEL;
			s->allocPtr += allocSize;
			ssRaisePeaks(s);
			return (char *)h + SCRATCH_HEADER_SIZE;
		}
	}
	return ScratchStackAlloc_dbg(ScratchStackGetThreadStack(0), size, zero, allowHeap, file, line);
}

void ScratchFree(void *data)
{
	if (!data)
		return;
	ScratchStack **cell = ssThreadCell(0);
	if (!cell || !*cell) {
		assertmsg(cell && *cell, "ScratchFree on a thread without a scratch stack");
		return;
	}
	ScratchStack *s = *cell;
	ScratchStackHeader *h = ssHeaderOf(data);
	// A damaged header fails this test and is reported by the full call. The bottom block is left
	// to it as well, because emptying the stack must return its node or check its size.
	if (h->sentinel == SCRATCH_SENTINEL && h->startSentinel == SCRATCH_START_SENTINEL && !h->flags &&
		!h->prevHeader && s->allocPtr - h->allocSize == (char *)h && (char *)h != s->mem) {
		s->allocPtr = (char *)h;
		return;
	}
	ScratchStackFree(cell, data);
}

int ScratchResizeInPlace(void *data, uint32_t newSize)
{
	return ScratchStackResizeInPlace(ScratchStackGetThreadStack(0), data, newSize);
}

void ScratchStackSetThreadSize(uint32_t size)
{
	// Affects thread stacks created later; existing ones keep their size.
	sThreadStackSize = size;
}

uint32_t ScratchGetOutstanding(void)
{
	if (!sThreadStackCreated)
		return 0;
	ScratchStack **cell = ssThreadCell(0);
	return cell ? ssOutstanding(*cell) : 0;
}

void ScratchVerifyNoOutstanding(void)
{
	if (!sThreadStackCreated)
		return;
	int zoneOpen = 0;
	if (autoTimersPublicState.enabled) {
		static PerfInfoStaticData site;
		autoTimerStart("ScratchVerifyNoOutstanding", &site);
		// Remembered so that the stop matches the start even if timers are switched meanwhile.
		zoneOpen = 1;
	}
	ScratchStack **cell = ssThreadCell(0);
	if (cell)
		ssVerifyStack(*cell);
	if (zoneOpen)
		autoTimerStop();
}

void ScratchStackDestroyThreadStack(void)
{
	ScratchVerifyNoOutstanding();
	ScratchStack **cell = ssThreadCell(0);
	// The cell itself stays with the thread and now holds null, so the next scratch request
	// creates a new stack in it.
	if (cell)
		ScratchStackDestroy(cell);
}

void ScratchStackCompactPools(void)
{
	// A pool that no stack has used yet was never initialised and is skipped.
	if (sPoolSmall.structSize)
		tsmpCompact(&sPoolSmall);
	if (sPoolLarge.structSize)
		tsmpCompact(&sPoolLarge);
}

