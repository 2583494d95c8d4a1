// EArray, EArray32 and EArray64: storage, growth and the calls of earray.h.
#include "earray.h"

#include <windows.h>

#include <limits.h>
#include <algorithm>
#include <string.h>

#include "intrinsics.h"
#include "memtrack.h"
#include "threadutil.h"
#include "autorun.h"
#include "rand.h"
#include "utils.h"
#include "superassert.h"

// Implements growable arrays whose handle points straight at the first element, with a small
// header holding count and capacity just in front of it. The va* templates do the work for
// pointer, 32-bit and 64-bit elements, ArrKind supplies what differs between pointer and value
// arrays, and the *Internal functions are mostly thin typed entries. Memory comes through three
// hooks that trap until Earray_InitSystem replaces them, so that must run before the first
// allocation. A null handle counts as an empty array and usually gets its block on first growth.
// Growth may move the block, so headers are re-read from the handle afterwards. Pointer arrays
// also carry a table word, which is non-null for an indexed array.
AUTO_MEMBUDGET("GameSystems") MB_KEY("PooledEarrays");

#define EA_INDEXED_EXPR "!((void*)(pArray)->tableandflags)"

#define EA_MAX_SLOTS EARRAY_MAX_SLOTS

// Capacity is |size|. The sign tells who owns the storage: negative means the caller's buffer,
// which is neither resized nor freed here.
static inline int eaAbs(int v) { return v < 0 ? -v : v; }

// ---------------------------------------------------------------------------
// Allocator hooks

static void *eaTrapAlloc(size_t size, int blockType, const char *file, int line)
{
	(void)size; (void)blockType; (void)file; (void)line;
	HK_CHECK(false, "0", "Someone is trying to do an earray allocation before Earray_InitSystem is called, this is illegal");
	return nullptr;
}

static void *eaTrapRealloc(void *block, size_t size, int blockType, const char *file, int line)
{
	(void)block; (void)size; (void)blockType; (void)file; (void)line;
	HK_CHECK(false, "0", "Someone is trying to do an earray reallocation before Earray_InitSystem is called, this is illegal");
	return nullptr;
}

static void eaTrapFree(void *block, int blockType)
{
	(void)block; (void)blockType;
	HK_CHECK(false, "0", "Someone is trying to do an earray free before Earray_InitSystem is called, this is illegal");
}

// The hooks start as traps, so an allocation made too early is reported and yields null instead of
// mixing blocks of two allocators.
static EArrayAllocHook sAllocHook = eaTrapAlloc;
static EArrayReallocHook sReallocHook = eaTrapRealloc;
static EArrayFreeHook sFreeHook = eaTrapFree;
static volatile int32_t sInitGuard;
static EArrayPoolInit sPoolInit;

// Takes effect only when called before Earray_InitSystem, which reads the pointer once under its
// guard. Null selects the tracked allocator.
void Earray_SetPooled(EArrayPoolInit poolInit)
{
	sPoolInit = poolInit;
}

void Earray_InitSystem(void)
{
	// The guard lets one call do the setup, so hooks are not swapped while blocks obtained from
	// them are alive.
	if (!onceGuardBegin(&sInitGuard))
		return;
	// The pool installer receives the addresses of the hooks and writes its own functions there; a
	// hook it leaves alone keeps its trap.
	if (sPoolInit)
		sPoolInit(EARRAY_HEADER_SIZE, &sAllocHook, &sReallocHook, &sFreeHook);
	else {
		sAllocHook = memTrackMalloc;
		sReallocHook = memTrackRealloc;
		sFreeHook = memTrackFree;
	}
	onceGuardEnd(&sInitGuard);
}
AUTO_RUN_EARLYINIT(Earray_InitSystem, 10);

// Accepted on the command line only; the command line hands its value to
// Earray_SetPooled before Earray_InitSystem runs.
AUTO_COMMAND ACMD_COMMANDLINE ACMD_ACCESSLEVEL(0);
void PoolEArrays(int iDummy)
{
	(void)iDummy;
}

// Array blocks are allocated, resized and freed with the same block type, 1; the three wrappers
// must stay in step.
static inline void *eaAlloc(size_t size, const char *file, int line) { return sAllocHook(size, 1, file, line); }
static inline void *eaRealloc(void *block, size_t size, const char *file, int line)
{
	return sReallocHook(block, size, 1, file, line);
}
static inline void eaFree(void *block) { sFreeHook(block, 1); }

// ---------------------------------------------------------------------------
// Indexed arrays: what the core needs of them (earraystruct registers it)

static const EArrayIndexedCalls *sIndexedCalls;

// Keeps the pointer rather than a copy, so the table must outlive its use here. While it is null,
// no array is recognised as a template and pushes take the plain path.
void eaSetIndexedCalls(const EArrayIndexedCalls *calls)
{
	sIndexedCalls = calls;
}

static bool eaIsTemplateHeader(const EArray *ea)
{
	return sIndexedCalls && sIndexedCalls->isTemplate(ea);
}

// ---------------------------------------------------------------------------
// One core for every kind of array: V = void * (the pointer array, 12-byte
// header with the table word), int or int64_t (the value arrays, 8 bytes).

template <class V> struct VArr
{
	// Elements in use; slots from count up to the capacity hold leftovers or uninitialised memory.
	int count;
	// Capacity in slots, or minus the capacity for caller storage. It can be 0 after vaCompress
	// copies an empty array.
	int size;
	V values[];
};
// Both value kinds must put their elements at offset 8, because helpers such as the size calls and
// ea32InitInBufferInternal treat arrays of other element types as int arrays.
static_assert(sizeof(VArr<int>) == 8 && offsetof(VArr<int64_t>, values) == 8, "value array header is 8 bytes");

// A kind's header, its slots and what a new block starts with.
static void eaDetachTemplate(void ***handle, const char *file, int line);
static bool eaIsTemplateHeader(const EArray *ea);

// Compile-time policy for the core. Value arrays have no table word and no shared templates, so
// their hooks do nothing and the core can call them unconditionally.
template <class V> struct ArrKind
{
	typedef VArr<V> Header;
	static const size_t kHeaderSize = EARRAY32_HEADER_SIZE;
	static V *slots(Header *h) { return h->values; }
	static void initBlock(Header *) {}
	static void detachShared(V **, const char *, int) {}
	static bool isShared(Header *) { return false; }
};
// Pointer arrays have a longer header with the table word, and may refer to an empty indexed
// template that several variables share.
template <> struct ArrKind<void *>
{
	typedef EArray Header;
	static const size_t kHeaderSize = EARRAY_HEADER_SIZE;
	static void **slots(Header *h) { return h->structptrs; }
	// Fresh blocks are not cleared by the core, so the table word must be nulled here; a leftover
	// value would make a plain array look indexed.
	static void initBlock(Header *h) { h->tableandflags = nullptr; }
	static void detachShared(void ***handle, const char *file, int line) { eaDetachTemplate(handle, file, line); }
	// The cheap tests come first, so the registered callback is asked only about empty arrays with
	// a table word.
	static bool isShared(Header *h) { return h->tableandflags && !h->count && eaIsTemplateHeader(h); }
};
template <class V> using ArrHeader = typename ArrKind<V>::Header;

// Steps back from the first element to the header. The pointer must be non-null and must come from
// an array of the same kind, since the header sizes differ; vaOf and vaCount do the null test.
template <class V> static inline ArrHeader<V> *vaHeader(V *values)
{
	return (ArrHeader<V> *)((char *)values - ArrKind<V>::kHeaderSize);
}
template <class V> static inline ArrHeader<V> *vaOf(V *const *handle) { return *handle ? vaHeader(*handle) : nullptr; }
template <class V> static inline int vaCount(V *const *handle) { return *handle ? vaHeader(*handle)->count : 0; }
template <class V> static inline V *vaSlots(ArrHeader<V> *h) { return ArrKind<V>::slots(h); }

// The parentheses around the name keep a function-like macro of the same name from expanding here,
// so the real function can be defined.
int (ea32Size)(ccEArray32Handle handle) { return vaCount((int *const *)handle); }
int (ea64Size)(ccEArray64Handle handle) { return vaCount((int64_t *const *)handle); }
// Only the count in the header is read, so viewing the float array as an int array does not touch
// its elements.
int (eafSize)(const float *const *handle) { return vaCount((int *const *)handle); }

// Moves element from to position to, shifting those between; out-of-range
// indices do nothing.
template <class V> static void slotsMove(V *a, int count, int to, int from)
{
	// The unsigned casts fold two tests into one: -1 becomes 4294967295, which is at or above any
	// count, so negative and too large indices both fail.
	if ((unsigned)to >= (unsigned)count || (unsigned)from >= (unsigned)count || to == from)
		return;
	// The element is saved first because the shift overwrites its slot. Moving 3 to 1 in A B C D
	// saves D, shifts B C up and writes D at 1, giving A D B C.
	V v = a[from];
	if (to < from)
		memmove(a + to + 1, a + to, sizeof(V) * (size_t)(from - to));
	else
		memmove(a + from, a + from + 1, sizeof(V) * (size_t)(to - from));
	a[to] = v;
}

// Reverses the elements first..last in place.
template <class V> static void slotsReverse(V *a, int first, int last)
{
	// An empty array arrives with last = -1, so the loop does not run; with an odd number of
	// elements the middle one stays put.
	while (first < last) {
		V t = a[first];
		a[first++] = a[last];
		a[last--] = t;
	}
}

// Fisher-Yates shuffle of count elements through randIntBelow.
template <class V> static void slotsRandomize(V *a, int count)
{
	for (int i = count - 1; i >= 1; i--) {
		// The partner is drawn from 0..i including i itself, which is needed for an even shuffle;
		// an element may therefore stay where it is.
		int j = randIntBelow(i + 1);
		if (j != i) {
			V t = a[i];
			a[i] = a[j];
			a[j] = t;
		}
	}
}

// Smallest power of two not below v: 5 gives 8, 8 gives 8, and 1 or less gives 1. It works in 64
// bits so that an index near INT_MAX cannot overflow the shift.
static long long eaPow2AtLeast(long long v)
{
	long long p = 1;
	while (p < v)
		p <<= 1;
	return p;
}

// Caller storage of n slots of valueBytes each (size -n: never grown or freed).
template <class V> static void vaInitInBuffer(int n, size_t valueBytes, void *buffer, V **handle)
{
	int size = n;
	if (!HK_CHECK(size > 0, "size > 0", nullptr))
		return;
	ArrHeader<V> *va = (ArrHeader<V> *)buffer;
	// The buffer must hold the header plus n slots of valueBytes. Only the slots are cleared here;
	// the header fields are set one by one below.
	memset((char *)buffer + ArrKind<V>::kHeaderSize, 0, valueBytes * (size_t)n);
	va->count = 0;
	va->size = -n;
	ArrKind<V>::initBlock(va);
	*handle = vaSlots<V>(va);
}

// A new empty array of capacity 1 in *handle (asserts when *handle is set).
template <class V> static void vaCreate(V **handle, const char *file, int line)
{
	// An existing array is not released here, so callers must pass a null handle; otherwise the
	// old block would lose its owner.
	HK_CHECK(!*handle, "!(*handle)", "Tried to create an earray that is either already created or has a corrupt pointer.");
	ArrHeader<V> *va = (ArrHeader<V> *)eaAlloc(ArrKind<V>::kHeaderSize + sizeof(V), file, line);
	// On a failed allocation the handle is left as it was, which is why callers test *handle after
	// creating.
	if (!va)
		return;
	va->count = 0;
	va->size = 1;
	ArrKind<V>::initBlock(va);
	*handle = vaSlots<V>(va);
}

// Frees the array unless it is caller storage; *handle becomes null.
template <class V> static void vaDestroy(V **handle)
{
	if (!*handle)
		return;
	// Caller storage (negative size) and shared templates are merely let go: the handle is
	// cleared, but the block stays for its owner or for the other variables using it.
	ArrHeader<V> *va = vaHeader(*handle);
	if (va->size >= 0 && !ArrKind<V>::isShared(va))
		eaFree(va);
	*handle = nullptr;
}

// Capacity n (at least 1; count cut to n): all growth goes through here;
// caller storage and n > EA_MAX_SLOTS are refused after the assertion.
template <class V> static void vaSetCapacity(V **handle, int n, const char *file, int line)
{
	// Must come before the reallocation: resizing a shared template would move or change the block
	// under every other variable that points to it.
	ArrKind<V>::detachShared(handle, file, line);
	if (n < 0)
		return;
	if (!HK_CHECK(n <= EA_MAX_SLOTS, "n <= EA_MAX_SLOTS", "eaSetCapacity: capacity too large"))
		return;
	// A request for 0 still keeps one slot, while the count is cut to 0 further down because that
	// test uses n and not cap.
	int cap = n > 0 ? n : 1;
	size_t bytes = ArrKind<V>::kHeaderSize + sizeof(V) * (size_t)cap;
	ArrHeader<V> *pArray = vaOf(handle);
	ArrHeader<V> *block;
	if (!pArray) {
		block = (ArrHeader<V> *)eaAlloc(bytes, file, line);
		if (!block)
			return;
		block->count = 0;
		ArrKind<V>::initBlock(block);
	} else {
		// Caller storage cannot be passed to the reallocation hook, so even a request to shrink it
		// is refused and the array stays unchanged.
		if (!HK_CHECK(pArray->size >= 0, "pArray->size >= 0", nullptr))
			return;
		block = (ArrHeader<V> *)eaRealloc(pArray, bytes, file, line);
		// A failed reallocation leaves *handle and the header fields alone; callers find out by
		// comparing the capacity afterwards.
		if (!block)
			return;
	}
	// Shrinking drops the elements beyond n without destroying them; for pointer arrays the caller
	// must have dealt with what they point to.
	if (block->count > n)
		block->count = n;
	block->size = cap;
	*handle = vaSlots<V>(block);
}

// Capacity of at least n slots, exactly n when short; false when it failed.
template <class V> static bool vaReserve(V **handle, long long n, const char *file, int line)
{
	// Detaching precedes the capacity test because a template has capacity 1: a request for one
	// slot would otherwise succeed and let the caller write into the shared block.
	ArrKind<V>::detachShared(handle, file, line);
	ArrHeader<V> *va = vaOf(handle);
	if (va && eaAbs(va->size) >= n)
		return true;
	// n is checked while still 64-bit, so a sum of two counts that exceeds int is refused before
	// the cast below could wrap it.
	if (!HK_CHECK(n <= EA_MAX_SLOTS, "n <= EA_MAX_SLOTS", "eaSetCapacity: capacity too large"))
		return false;
	vaSetCapacity(handle, (int)n, file, line);
	// The block may have moved, so the header is read again. The capacity test turns each silent
	// refusal of vaSetCapacity into false.
	va = vaOf(handle);
	return va && eaAbs(va->size) >= n;
}

// Room for one more element: max(2 x |size|, 4); false when growth failed.
template <class V> static bool vaGrowForOne(V **handle, const char *file, int line)
{
	// A template has count 0 and one slot, so it would seem to have room; it has to be replaced by
	// a private array before the test below.
	ArrKind<V>::detachShared(handle, file, line);
	ArrHeader<V> *va = vaOf(handle);
	if (va && va->count < eaAbs(va->size))
		return true;
	int cap = va ? eaAbs(va->size) : 0;
	// Comparing with half the limit avoids overflow in the doubling and lets the last step land
	// exactly on the limit. From a new array of capacity 1 the sizes run 1, 4, 8, 16.
	int want = cap > EA_MAX_SLOTS / 2 ? EA_MAX_SLOTS : cap * 2;
	if (want < 4)
		want = 4;
	// For full caller storage, such as size -3, this asks for 6, is refused, and the final test
	// returns false, so a push yields -1.
	vaSetCapacity(handle, want, file, line);
	va = vaOf(handle);
	return va && va->count < eaAbs(va->size);
}

// Count n, growing to exactly n when short; new slots zeroed when zero is
// set.
template <class V> static void vaSetSize(V **handle, int n, bool zero, const char *file, int line)
{
	if (n < 0)
		return;
	// Emptying keeps the block and its capacity, and a null array stays null instead of being
	// allocated.
	if (n == 0) {
		if (*handle)
			vaHeader(*handle)->count = 0;
		return;
	}
	if (!vaReserve(handle, n, file, line))
		return;
	ArrHeader<V> *va = vaHeader(*handle);
	// Clears just the slots being added. An array cut from 5 to 2 and set to 5 again gets zeros in
	// slots 2 to 4, not its old values.
	if (zero && va->count < n)
		memset(vaSlots<V>(va) + va->count, 0, sizeof(V) * (size_t)(n - va->count));
	va->count = n;
}

// Appends value; its index, -1 when growth failed.
template <class V> static int vaPush(V **handle, V value, const char *file, int line)
{
	if (!vaGrowForOne(handle, file, line))
		return -1;
	ArrHeader<V> *va = vaHeader(*handle);
	vaSlots<V>(va)[va->count] = value;
	return va->count++;
}

// Index of the first element equal to value, -1 when none.
template <class V> static int vaFind(V *const *handle, V value)
{
	ArrHeader<V> *va = vaOf(handle);
	if (!va)
		return -1;
	for (int i = 0; i < va->count; i++)
		if (vaSlots<V>(va)[i] == value)
			return i;
	return -1;
}

// Returns the index either way, so the caller cannot tell from the result whether the value was
// already there. The search is linear.
template <class V> static int vaPushUnique(V **handle, V value, const char *file, int line)
{
	int i = vaFind((V *const *)handle, value);
	return i >= 0 ? i : vaPush(handle, value, file, line);
}

// Appends (or, with front, prepends) the values of source; returns the old
// count, -1 when growth failed.
template <class V> static int vaAddArray(V **handle, V *const *source, bool front, const char *file, int line)
{
	int old = vaCount((V *const *)handle);
	int n = vaCount(source);
	if (n <= 0)
		return old;
	// Must be found out before the reservation: growth may move the block, after which the source
	// pointer would refer to the old one.
	bool self = *source == *handle;
	if (!vaReserve(handle, (long long)old + n, file, line))
		return -1;
	ArrHeader<V> *va = vaHeader(*handle);
	const V *from = self ? vaSlots<V>(va) : *source;
	if (front) {
		// The old values move up by n to free the front. When the source is the array itself, its
		// values now also start at slot n: prepending 1 2 to itself moves them to slots 2 and 3
		// and copies them back to 0 and 1.
		memmove(vaSlots<V>(va) + n, vaSlots<V>(va), sizeof(V) * (size_t)old);
		if (self)
			from = vaSlots<V>(va) + n;
		memcpy(vaSlots<V>(va), from, sizeof(V) * (size_t)n);
	} else
		memcpy(vaSlots<V>(va) + old, from, sizeof(V) * (size_t)n);
	va->count = old + n;
	return old;
}

template <class V> static V vaPop(V **handle)
{
	ArrHeader<V> *va = vaOf(handle);
	// A null or empty array gives 0, which looks the same as a stored 0; callers that care must
	// check the size first.
	if (!va || va->count <= 0)
		return 0;
	return vaSlots<V>(va)[--va->count];
}

template <class V> static V vaLast(V *const *handle)
{
	ArrHeader<V> *va = vaOf(handle);
	if (!va || va->count <= 0)
		return 0;
	return vaSlots<V>(va)[va->count - 1];
}

template <class V> static V vaGet(V *const *handle, int index)
{
	ArrHeader<V> *va = vaOf(handle);
	if (!va || (unsigned)index >= (unsigned)va->count)
		return 0;
	return vaSlots<V>(va)[index];
}

// Stores value at index, growing to a power of two and zero-filling the gap.
template <class V> static void vaSet(V **handle, V value, int index, const char *file, int line)
{
	if (index < 0)
		return;
	ArrHeader<V> *va = vaOf(handle);
	if (!va || eaAbs(va->size) <= index) {
		// The slot count is index + 1 rounded up: index 5 on a null array asks for 8 slots and
		// leaves a count of 6. As this runs only when the capacity is at most index, the request
		// never shrinks the array.
		long long want = eaPow2AtLeast((long long)index + 1);
		if (!HK_CHECK(want <= EA_MAX_SLOTS, "n <= EA_MAX_SLOTS", "eaSetCapacity: capacity too large"))
			return;
		vaSetCapacity(handle, (int)want, file, line);
		va = vaOf(handle);
		if (!va || eaAbs(va->size) <= index)
			return;
	}
	if (index >= va->count) {
		// The gap is cleared because spare slots may hold removed values; with a count of 2 and
		// index 5, slots 2 to 5 become zero before the value is stored.
		memset(vaSlots<V>(va) + va->count, 0, sizeof(V) * (size_t)(index + 1 - va->count));
		va->count = index + 1;
	}
	vaSlots<V>(va)[index] = value;
}

// The caller guarantees 0 <= index <= count and one free slot; nothing is checked here. With index
// equal to count no element moves and the call is an append.
template <class V> static void vaInsertAt(ArrHeader<V> *va, V value, int index)
{
	memmove(vaSlots<V>(va) + index + 1, vaSlots<V>(va) + index, sizeof(V) * (size_t)(va->count - index));
	vaSlots<V>(va)[index] = value;
	va->count++;
}

// Removes the element at index keeping the order; the element, 0 when out of
// range.
template <class V> static V vaRemove(V **handle, int index)
{
	ArrHeader<V> *va = vaOf(handle);
	if (!va || (unsigned)index >= (unsigned)va->count)
		return 0;
	V v = vaSlots<V>(va)[index];
	// Closes the hole by moving the tail down; for the last element the length is 0. The capacity
	// does not shrink.
	memmove(vaSlots<V>(va) + index, vaSlots<V>(va) + index + 1, sizeof(V) * (size_t)(va->count - index - 1));
	va->count--;
	return v;
}

// Removes the element at index by moving the last into its place; the
// element, 0 when out of range.
template <class V> static V vaRemoveFast(V **handle, int index)
{
	ArrHeader<V> *va = vaOf(handle);
	if (!va || (unsigned)index >= (unsigned)va->count)
		return 0;
	V v = vaSlots<V>(va)[index];
	// Constant time, but the order changes: removing index 1 from A B C D leaves A D C. Removing
	// the last element copies it onto itself.
	vaSlots<V>(va)[index] = vaSlots<V>(va)[va->count - 1];
	va->count--;
	return v;
}

// Swaps elements i and j; out-of-range indices do nothing.
template <class V> static void vaSwap(V **handle, int i, int j)
{
	ArrHeader<V> *va = vaOf(handle);
	if (!va || (unsigned)i >= (unsigned)va->count || (unsigned)j >= (unsigned)va->count)
		return;
	V t = vaSlots<V>(va)[i];
	vaSlots<V>(va)[i] = vaSlots<V>(va)[j];
	vaSlots<V>(va)[j] = t;
}

template <class V> static int vaCapacity(V *const *handle)
{
	ArrHeader<V> *va = vaOf(handle);
	return va ? eaAbs(va->size) : 0;
}

template <class V> static size_t vaMemUsage(V *const *handle, bool includeCapacity)
{
	ArrHeader<V> *va = vaOf(handle);
	if (!va)
		return 0;
	// Bytes of header plus slots: an int array with 3 elements and capacity 4 gives 8 + 12 = 20,
	// or 8 + 16 = 24 with the capacity included.
	return ArrKind<V>::kHeaderSize + sizeof(V) * (size_t)(includeCapacity ? eaAbs(va->size) : va->count);
}

template <class V> static void vaMove(V **handle, int to, int from)
{
	if (*handle)
		slotsMove(*handle, vaHeader(*handle)->count, to, from);
}

template <class V> static void vaReverse(V **handle)
{
	if (*handle)
		slotsReverse(*handle, 0, vaHeader(*handle)->count - 1);
}

// A one-element array in a static block (size -1: never grown or freed).
template <class V> static V *vaSingle(V value)
{
	alignas(8) static char block[ArrKind<V>::kHeaderSize + sizeof(V)];
	ArrHeader<V> *va = (ArrHeader<V> *)block;
	va->count = 1;
	va->size = -1;
	ArrKind<V>::initBlock(va);
	vaSlots<V>(va)[0] = value;
	return vaSlots<V>(va);
}

// dest becomes a copy of source; an empty source empties dest, a null dest
// is created first.
template <class V> static void vaCopy(V **dest, V *const *source, const char *file, int line)
{
	// An empty source returns before any allocation, so a null dest stays null; ea64CopyInternal
	// differs in this.
	int n = vaCount(source);
	if (n <= 0) {
		if (*dest)
			vaHeader(*dest)->count = 0;
		return;
	}
	// Both handles already share one block, so there is nothing to do, and memcpy must not be
	// given overlapping ranges.
	if (*dest == *source)
		return;
	if (!*dest) {
		vaCreate(dest, file, line);
		if (!*dest)
			return;
	}
	vaSetSize(dest, n, true, file, line);
	// A failed growth leaves dest with its former count, so copying n elements would run past its
	// storage.
	if (vaHeader(*dest)->count != n)
		return;
	memcpy(*dest, *source, sizeof(V) * (size_t)n);
}

// dest becomes an exact-size copy of source (header included) from allocator,
// or the array allocator when null.
template <class V> static void vaCompress(V **dest, V *const *source, EArrayCompressAllocator allocator,
	void *userData, const char *file, int line)
{
	if (!*source) {
		*dest = nullptr;
		return;
	}
	ArrHeader<V> *src = vaHeader(*source);
	// Counts elements, not capacity: an int array with 3 elements and capacity 8 needs 8 + 12 = 20
	// bytes.
	size_t bytes = ArrKind<V>::kHeaderSize + sizeof(V) * (size_t)src->count;
	ArrHeader<V> *block = (ArrHeader<V> *)(allocator ? allocator(userData, bytes) : eaAlloc(bytes, file, line));
	if (!block) {
		*dest = nullptr;
		return;
	}
	// Copies header and elements in one go, so a pointer array's table word comes along as well.
	memcpy(block, src, bytes);
	// The copied size is that of the source, possibly larger or negative, while the new block has
	// room for exactly count elements. For an empty source it becomes 0.
	block->size = src->count;
	*dest = vaSlots<V>(block);
}

// Pushes every run of decimal digits of text as one value (unsigned U
// arithmetic, wrapping).
template <class V, class U> static void vaPushFromString(V **handle, const char *text, const char *file, int line)
{
	if (!text)
		return;
	const char *s = text;
	while (*s) {
		if (*s < '0' || *s > '9') {
			s++;
			continue;
		}
		// Unsigned so that overflow wraps in a defined way: with 32 bits, "4294967297" pushes 1.
		U acc = 0;
		while (*s >= '0' && *s <= '9')
			acc = (U)(acc * 10u + (U)(*s++ - '0'));
		vaPush(handle, (V)acc, file, line);
	}
}

// ---------------------------------------------------------------------------
// Pointer arrays

// The shared core above with V = void *; these add what only pointer arrays
// have (indexed arrays, element destructors, raw-array sources).
#define CHP(h) ((void **const *)(h))
static inline EArray *eaHeader(void *const *slots) { return vaHeader((void **)slots); }
static inline EArray *eaOf(ccEArrayHandle handle) { return vaOf(CHP(handle)); }
static inline int eaCountOf(ccEArrayHandle handle) { return vaCount(CHP(handle)); }

int (eaSize)(ccEArrayHandle handle) { return eaCountOf(handle); }
int eaSizeInternal(ccEArrayHandle handle) { return eaCountOf(handle); }
int eaCapacityInternal(ccEArrayHandle handle) { return vaCapacity(CHP(handle)); }

void eaInitInBufferInternal(int n, void *buffer, cEArrayHandle handle)
{
	vaInitInBuffer(n, sizeof(void *), buffer, handle);
}

void eaCreateInternal(cEArrayHandle handle, const char *file, int line) { vaCreate(handle, file, line); }

void eaDestroyInternal(cEArrayHandle handle)
{
	// The index code is told before vaDestroy, while the header and its table word can still be
	// read.
	if (*handle && sIndexedCalls && sIndexedCalls->released && eaHeader(*handle)->tableandflags)
		sIndexedCalls->released(eaHeader(*handle));
	vaDestroy(handle);
}

// Without a destructor the element is freed as a tracked block of type 1, so it must have been
// allocated that way.
static void eaDestroyElement(void *p, EArrayItemCallback destructor)
{
	if (destructor)
		destructor(p);
	else
		memTrackFree(p, 1);
}

// Destroys the elements from the last down to index n (destroy(p) for each
// non-null one), then leaves n of them.
template <class Destroy> static void eaDestroyDownTo(cEArrayHandle handle, int n, Destroy destroy)
{
	// The count keeps its old value while the callbacks run, so a callback that looks at the array
	// sees null in the slots already handled and its own element still in place.
	EArray *ea = eaHeader(*handle);
	for (int i = ea->count - 1; i >= n; i--) {
		void *p = ea->structptrs[i];
		if (p)
			destroy(p);
		// The destructor may have touched the array: re-read it.
		if (!*handle)
			return;
		// A callback that grew the array may have moved the block; the capacity test below covers
		// one that made it smaller.
		ea = eaHeader(*handle);
		if (i < eaAbs(ea->size))
			ea->structptrs[i] = nullptr;
	}
	ea->count = n;
}

void eaClearExInternal(cEArrayHandle handle, EArrayItemCallback destructor)
{
	if (*handle)
		eaDestroyDownTo(handle, 0, [&](void *p) { eaDestroyElement(p, destructor); });
}

void eaDestroyExInternal(cEArrayHandle handle, EArrayItemCallback destructor)
{
	eaClearExInternal(handle, destructor);
	eaDestroyInternal(handle);
}

void eaClearExWithDataInternal(cEArrayHandle handle, EArrayItemCallbackWithData destructor, void *a, void *b)
{
	if (*handle)
		eaDestroyDownTo(handle, 0, [&](void *p) {
			// Without a destructor the elements are dropped and not freed, unlike
			// eaClearExInternal, which falls back to the tracked free.
			if (destructor)
				destructor(p, a, b);
		});
}

void eaDestroyExWithDataInternal(cEArrayHandle handle, EArrayItemCallbackWithData destructor, void *a, void *b)
{
	eaClearExWithDataInternal(handle, destructor, a, b);
	eaDestroyInternal(handle);
}

size_t eaMemUsageInternal(ccEArrayHandle handle, bool includeCapacity)
{
	return vaMemUsage(CHP(handle), includeCapacity);
}

// All growth goes through here. A negative n changes nothing; caller storage
// and capacities beyond EA_MAX_SLOTS are refused after the assertion.
void eaSetCapacityInternal(cEArrayHandle handle, int n, const char *file, int line)
{
	vaSetCapacity(handle, n, file, line);
}

void eaSetSizeInternal(cEArrayHandle handle, int n, const char *file, int line)
{
	vaSetSize(handle, n, true, file, line);
}

void eaClearInternal(cEArrayHandle handle)
{
	if (*handle)
		eaHeader(*handle)->count = 0;
}

// Can only shorten: n at or above the count does nothing. The dropped pointers are not freed;
// eaTruncateExInternal does that.
void eaTruncateInternal(cEArrayHandle handle, int n)
{
	EArray *ea = eaOf(handle);
	if (ea && n >= 0 && n < ea->count)
		ea->count = n;
}

void eaTruncateExInternal(cEArrayHandle handle, int n, EArrayItemCallback destructor)
{
	EArray *ea = eaOf(handle);
	if (!ea || n < 0 || n >= ea->count)
		return;
	eaDestroyDownTo(handle, n, [&](void *p) { eaDestroyElement(p, destructor); });
}

int eaPushInternal(cEArrayHandle handle, const void *p, const char *file, int line)
{
	// An indexed array has to go through the registered add, and the result is whatever that call
	// returns; other arrays append at the end.
	if (*handle && eaHeader(*handle)->tableandflags && sIndexedCalls)
		return sIndexedCalls->add(handle, p, file, line);
	return vaPush(handle, (void *)p, file, line);
}

int eaPushUniqueInternal(cEArrayHandle handle, const void *p, const char *file, int line)
{
	return vaPushUnique(handle, (void *)p, file, line);
}

// Appends n pointers from src (which may lie in the array itself); the old
// count, -1 when growth failed.
static int eaAppendSlots(cEArrayHandle handle, const void *const *src, int n, const char *file, int line)
{
	int old = eaCountOf((ccEArrayHandle)handle);
	if (n <= 0 || !src)
		return old;
	// The source may be this very array: copy it aside when growth could move it.
	const void *const *from = src;
	void **copy = nullptr;
	// Tests against the whole capacity, not just the count, so a source anywhere in the block is
	// caught, including one that starts past the first element.
	if (*handle && src >= (const void *const *)*handle && src < (const void *const *)*handle + eaAbs(eaHeader(*handle)->size)) {
		copy = (void **)eaAlloc(sizeof(void *) * (size_t)n, file, line);
		if (!copy)
			return -1;
		memcpy(copy, src, sizeof(void *) * (size_t)n);
		from = copy;
	}
	// Failure is recorded instead of returned at once, so that the temporary copy is freed on both
	// paths.
	int result = old;
	if (!vaReserve(handle, (long long)old + n, file, line))
		result = -1;
	else {
		EArray *ea = eaHeader(*handle);
		memcpy(ea->structptrs + ea->count, from, sizeof(void *) * (size_t)n);
		ea->count += n;
	}
	if (copy)
		eaFree(copy);
	return result;
}

int eaPushEarrayInternal(cEArrayHandle handle, ccEArrayHandle source, const char *file, int line)
{
	if (!*source)
		return eaCountOf((ccEArrayHandle)handle);
	return eaAppendSlots(handle, (const void *const *)*source, eaHeader(*source)->count, file, line);
}

int eaPushArrayInternal(cEArrayHandle handle, const void *const *array, int n, const char *file, int line)
{
	return eaAppendSlots(handle, array, n, file, line);
}

// Returns 1 when inserted and 0 for an index outside 0..count or failed growth. An index equal to
// the count appends, and index 0 on a null array creates it.
int eaInsertInternal(cEArrayHandle handle, const void *p, int index, bool isIndexed, const char *file, int line)
{
	int count = eaCountOf((ccEArrayHandle)handle);
	if (index < 0 || index > count)
		return 0;
	EArray *pArray = eaOf((ccEArrayHandle)handle);
	bool bIndexed = isIndexed;
	// isIndexed is the caller's word that the position suits an indexed array; without it, a set
	// table word triggers the assertion.
	if (pArray)
		HK_CHECK(!((void *)(pArray)->tableandflags) || bIndexed, "!((void*)(pArray)->tableandflags) || bIndexed",
			"eaInsert not supported for indexed arrays, unless you call eaIndexedInsert");
	if (!vaGrowForOne(handle, file, line))
		return 0;
	vaInsertAt(eaHeader(*handle), (void *)p, index);
	return 1;
}

int eaInsertEArrayInternal(cEArrayHandle handle, ccEArrayHandle source, int index, const char *file, int line)
{
	int count = eaCountOf((ccEArrayHandle)handle);
	if (index < 0 || !*source || eaHeader(*source)->count <= 0 || index > count)
		return 0;
	EArray *src = eaHeader(*source);
	int n = src->count;
	void **copy = nullptr;
	const void *const *from = (const void *const *)src->structptrs;
	// The copy is needed even without growth: making the gap shifts part of the source, so an
	// array inserted into itself would be read half moved.
	if (*source == *handle) {
		copy = (void **)eaAlloc(sizeof(void *) * (size_t)n, file, line);
		if (!copy)
			return 0;
		memcpy(copy, src->structptrs, sizeof(void *) * (size_t)n);
		from = copy;
	}
	int result = 0;
	EArray *ea = eaOf((ccEArrayHandle)handle);
	bool ok = true;
	if (!ea || (long long)count + n > eaAbs(ea->size)) {
		// Grows to the sum of both capacities, which covers the sum of both counts: a full array
		// of 4 taking in a source of capacity 8 gets 12 slots.
		long long want = (long long)(ea ? eaAbs(ea->size) : 0) + eaAbs(src->size);
		ok = vaReserve(handle, want, file, line) && eaAbs(eaHeader(*handle)->size) >= (long long)count + n;
	}
	if (ok) {
		ea = eaHeader(*handle);
		// Moves the tail up by n before the copy; the length uses the old count, which is raised
		// only afterwards.
		memmove(ea->structptrs + index + n, ea->structptrs + index, sizeof(void *) * (size_t)(ea->count - index));
		memcpy(ea->structptrs + index, from, sizeof(void *) * (size_t)n);
		ea->count += n;
		result = 1;
	}
	if (copy)
		eaFree(copy);
	return result;
}

void eaSetInternal(cEArrayHandle handle, const void *p, int index, const char *file, int line)
{
	if (index < 0)
		return;
	EArray *pArray = eaOf((ccEArrayHandle)handle);
	if (pArray)
		HK_CHECK(!pArray->tableandflags, EA_INDEXED_EXPR, "eaSet not supported for indexed arrays");
	vaSet(handle, (void *)p, index, file, line);
}

void *eaGetDirectInternal(ccEArrayHandle handle, int index) { return vaGet(CHP(handle), index); }

void *eaPopInternal(cEArrayHandle handle) { return vaPop(handle); }

// Keeps the order of the remaining elements, so it has no table word check, unlike
// eaRemoveFastInternal, which moves the last element.
void *eaRemoveInternal(cEArrayHandle handle, int index) { return vaRemove(handle, index); }

void *eaRemoveFastInternal(cEArrayHandle handle, int index)
{
	EArray *pArray = eaOf((ccEArrayHandle)handle);
	// The range test comes first, so a bad index returns null without raising the indexed array
	// assertion.
	if (!pArray || (unsigned)index >= (unsigned)pArray->count)
		return nullptr;
	HK_CHECK(!pArray->tableandflags, EA_INDEXED_EXPR, "eaRemoveFast not supported for indexed arrays");
	return vaRemoveFast(handle, index);
}

void eaRemoveRangeInternal(cEArrayHandle handle, int start, int n)
{
	EArray *ea = eaOf((ccEArrayHandle)handle);
	if (!ea || start < 0 || start >= ea->count || n <= 0)
		return;
	// The sum is 64-bit so that a huge n cannot wrap; a range reaching past the end just cuts the
	// array at start. With 10 elements, start 2 and n 3, elements 5 to 9 move to 2 and the count
	// becomes 7.
	if ((long long)start + n < ea->count) {
		memmove(ea->structptrs + start, ea->structptrs + start + n, sizeof(void *) * (size_t)(ea->count - start - n));
		ea->count -= n;
	} else
		ea->count = start;
}

int eaFindInternal(ccEArrayHandle handle, const void *p) { return vaFind(CHP(handle), (void *)p); }

int eaFindCmpInternal(ccEArrayHandle handle, const void *value, EArrayFindCallback pred)
{
	EArray *ea = eaOf(handle);
	if (!ea || !pred)
		return -1;
	// The predicate gets the element first and the value second, null elements included. The
	// header pointer is held over the calls, so the predicate must not make the array grow.
	for (int i = 0; i < ea->count; i++)
		if (pred(ea->structptrs[i], value))
			return i;
	return -1;
}

// Returns the index the pointer had before removal, or -1. Only the first match is removed, and
// the pointed-to object is left alone.
int eaFindAndRemoveInternal(cEArrayHandle handle, const void *p)
{
	int i = eaFindInternal((ccEArrayHandle)handle, p);
	if (i >= 0)
		eaRemoveInternal(handle, i);
	return i;
}

int eaFindAndRemoveFastInternal(cEArrayHandle handle, const void *p)
{
	int i = eaFindInternal((ccEArrayHandle)handle, p);
	if (i >= 0)
		eaRemoveFastInternal(handle, i);
	return i;
}

void eaSwapInternal(cEArrayHandle handle, int i, int j)
{
	EArray *pArray = eaOf((ccEArrayHandle)handle);
	if (!pArray || (unsigned)i >= (unsigned)pArray->count || (unsigned)j >= (unsigned)pArray->count)
		return;
	HK_CHECK(!pArray->tableandflags, EA_INDEXED_EXPR, "eaSwap not supported for indexed arrays");
	vaSwap(handle, i, j);
}

void eaMoveInternal(cEArrayHandle handle, int to, int from)
{
	EArray *pArray = eaOf((ccEArrayHandle)handle);
	if (!pArray)
		return;
	HK_CHECK(!pArray->tableandflags, EA_INDEXED_EXPR, "eaMove not supported for indexed arrays");
	vaMove(handle, to, from);
}

void eaReverseInternal(cEArrayHandle handle)
{
	EArray *pArray = eaOf((ccEArrayHandle)handle);
	if (!pArray)
		return;
	HK_CHECK(!pArray->tableandflags, EA_INDEXED_EXPR, "eaReverse not supported for indexed arrays");
	vaReverse(handle);
}

void eaReverseRangeInternal(cEArrayHandle handle, int first, int last)
{
	EArray *pArray = eaOf((ccEArrayHandle)handle);
	if (!pArray)
		return;
	HK_CHECK(!pArray->tableandflags, EA_INDEXED_EXPR, "eaReverse not supported for indexed arrays");
	// The range is clipped to the array instead of being refused; if nothing remains, first is
	// above last and the reversal does nothing.
	if (first < 0)
		first = 0;
	if (last > pArray->count - 1)
		last = pArray->count - 1;
	slotsReverse(pArray->structptrs, first, last);
}

void eaRandomizeInternal(cEArrayHandle handle)
{
	if (*handle)
		slotsRandomize(*handle, vaHeader(*handle)->count);
}

void *eaRandomElementInternal(ccEArrayHandle handle)
{
	int i = eaRandomIndexInternal(handle);
	return i < 0 ? nullptr : eaHeader(*handle)->structptrs[i];
}

int eaRandomIndexInternal(ccEArrayHandle handle)
{
	// An empty or null array gives -1 before any random number is drawn, and
	// eaRandomElementInternal turns that into null.
	int n = eaCountOf(handle);
	return n <= 0 ? -1 : randIntBelow(n);
}

void eaCopyInternal(cEArrayHandle dest, ccEArrayHandle source, const char *file, int line)
{
	vaCopy(dest, CHP(source), file, line);
}

void eaCopyExInternal(ccEArrayHandle source, cEArrayHandle dest, EArrayCopyCallback copyFn,
	EArrayItemCallback destructor, const char *file, int line)
{
	// Copying an array onto itself would destroy the elements it copies.
	if (*source && *source == *dest)
		return;
	// The old elements of dest are destroyed before the new pointers overwrite them, so the two
	// arrays must not share elements that the destructor frees.
	eaClearExInternal(dest, destructor);
	int n = eaCountOf(source);
	eaCopyInternal(dest, source, file, line);
	// The count differs from n when the copy could not grow. With no copyFn the result is a
	// shallow copy, and both arrays hold the same pointers.
	if (!*dest || eaHeader(*dest)->count != n || !copyFn)
		return;
	EArray *ea = eaHeader(*dest);
	// Each copied pointer is replaced by its duplicate. Null elements are passed to copyFn too, so
	// it must accept them if the source can hold any.
	for (int i = 0; i < n; i++)
		ea->structptrs[i] = copyFn(ea->structptrs[i]);
}

void eaCompressInternal(cEArrayHandle dest, ccEArrayHandle source, EArrayCompressAllocator allocator,
	void *userData, const char *file, int line)
{
	vaCompress(dest, CHP(source), allocator, userData, file, line);
}

void eaForEachInternal(ccEArrayHandle handle, EArrayItemCallback fn)
{
	EArray *ea = eaOf(handle);
	if (!ea || !fn)
		return;
	// Null elements are skipped. The count is read afresh each round but the block address is not,
	// so fn must not make the array grow or destroy it.
	for (int i = 0; i < ea->count; i++)
		if (ea->structptrs[i])
			fn(ea->structptrs[i]);
}

// Static storage of capacity 1, marked as caller storage so that a call that
// would grow or free it is refused.
void **eaSingleInternal(const void *p) { return vaSingle((void *)p); }

// -- EArray32

#define H32(h) ((int **)(h))
#define CH32(h) ((int *const *)(h))

// valueBytes lets one function set up buffers of 32-bit or 64-bit values: the header layout is the
// same, and only the number of bytes to clear differs.
void ea32InitInBufferInternal(int n, int valueBytes, void *buffer, void **handle)
{
	vaInitInBuffer(n, (size_t)valueBytes, buffer, (int **)handle);
}

void ea32CreateInternal(cEArray32Handle handle, const char *file, int line) { vaCreate(handle, file, line); }
void ea32DestroyInternal(cEArray32Handle handle) { vaDestroy(handle); }
void ea32SetCapacityInternal(cEArray32Handle handle, int n, const char *file, int line) { vaSetCapacity(handle, n, file, line); }
int ea32CapacityInternal(ccEArray32Handle handle) { return vaCapacity(CH32(handle)); }
size_t ea32MemUsageInternal(ccEArray32Handle handle, bool includeCapacity)
{
	return vaMemUsage(CH32(handle), includeCapacity);
}
void ea32SetSizeInternal(cEArray32Handle handle, int n, const char *file, int line) { vaSetSize(handle, n, true, file, line); }
// Leaves added slots uninitialised; the caller must write them before reading. ea32SetSizeInternal
// zeroes them.
void ea32SetSizeFastInternal(cEArray32Handle handle, int n, const char *file, int line) { vaSetSize(handle, n, false, file, line); }
// The untyped handle accepts other value arrays with the same header, such as floats, since only
// the count changes.
void ea32ClearInternal(void *handle)
{
	int **h = (int **)handle;
	if (*h)
		vaHeader(*h)->count = 0;
}
int ea32PushInternal(cEArray32Handle handle, int value, const char *file, int line) { return vaPush(handle, value, file, line); }
int ea32PushUniqueInternal(cEArray32Handle handle, int value, const char *file, int line)
{
	return vaPushUnique(handle, value, file, line);
}
int ea32PushArrayInternal(cEArray32Handle handle, ccEArray32Handle source, const char *file, int line)
{
	return vaAddArray(handle, CH32(source), false, file, line);
}
void ea32PrependInternal(cEArray32Handle handle, ccEArray32Handle source, const char *file, int line)
{
	vaAddArray(handle, CH32(source), true, file, line);
}
int ea32PopInternal(cEArray32Handle handle) { return vaPop(handle); }
int ea32LastInternal(ccEArray32Handle handle) { return vaLast(CH32(handle)); }
int ea32GetInternal(ccEArray32Handle handle, int index) { return vaGet(CH32(handle), index); }
void ea32SetInternal(cEArray32Handle handle, int value, int index, const char *file, int line)
{
	vaSet(handle, value, index, file, line);
}
void ea32InsertInternal(cEArray32Handle handle, int value, int index, const char *file, int line)
{
	// An index outside 0..count is ignored. Index 0 on a null array is valid and creates it
	// through vaGrowForOne, whereas ea64InsertInternal leaves a null array alone.
	if (index < 0 || index > vaCount(CH32(handle)))
		return;
	if (!vaGrowForOne(handle, file, line))
		return;
	vaInsertAt(vaHeader(*handle), value, index);
}
int ea32RemoveInternal(cEArray32Handle handle, int index) { return vaRemove(handle, index); }
int ea32FindInternal(ccEArray32Handle handle, int value) { return vaFind(CH32(handle), value); }
void ea32SwapInternal(cEArray32Handle handle, int i, int j) { vaSwap(handle, i, j); }
void ea32MoveInternal(cEArray32Handle handle, int to, int from) { vaMove(handle, to, from); }
void ea32ReverseInternal(cEArray32Handle handle) { vaReverse(handle); }
void ea32CopyInternal(cEArray32Handle dest, ccEArray32Handle source, const char *file, int line)
{
	vaCopy(dest, CH32(source), file, line);
}
void ea32CompressInternal(cEArray32Handle dest, ccEArray32Handle source, EArrayCompressAllocator allocator,
	void *userData, const char *file, int line)
{
	vaCompress(dest, CH32(source), allocator, userData, file, line);
}
int *ea32SingleInternal(int value) { return vaSingle(value); }
void ea32PushFromStringInternal(cEArray32Handle handle, const char *text, const char *file, int line)
{
	vaPushFromString<int, uint32_t>(handle, text, file, line);
}
void ea32RandomizeInternal(cEArray32Handle handle)
{
	if (*handle)
		slotsRandomize(*handle, vaHeader(*handle)->count);
}

int ea32CompareInternal(ccEArray32Handle a, ccEArray32Handle b)
{
	int na = vaCount(CH32(a)), nb = vaCount(CH32(b));
	// Length decides before content, so this is not dictionary order: the array 9 sorts before the
	// array 1 1. Equal lengths are decided by the first differing signed value.
	if (na != nb)
		return na < nb ? -1 : 1;
	for (int i = 0; i < na; i++) {
		int x = (*a)[i], y = (*b)[i];
		if (x != y)
			return x < y ? -1 : 1;
	}
	return 0;
}

int eafCompare(const float *const *a, const float *const *b)
{
	int na = vaCount((int *const *)a), nb = vaCount((int *const *)b);
	if (na != nb)
		return na < nb ? -1 : 1;
	for (int i = 0; i < na; i++) {
		int c = eafCompareF32(&(*a)[i], &(*b)[i]);
		if (c)
			return c;
	}
	return 0;
}

int eafCompareF32(const void *a, const void *b)
{
	float x = *(const float *)a, y = *(const float *)b;
	// Comparing instead of subtracting keeps small differences from being lost in a conversion to
	// int. With a NaN on either side both tests fail and the result is 0.
	if (x < y)
		return -1;
	if (x > y)
		return 1;
	return 0;
}

int ea64CompareU64(const void *a, const void *b)
{
	uint64_t x = *(const uint64_t *)a, y = *(const uint64_t *)b;
	// Unsigned order, so values with the top bit set come last. A subtraction cut to int could
	// give the wrong sign for distant values.
	return x < y ? -1 : x > y ? 1 : 0;
}

static int ea32CompareKey(const void *key, const void *element)
{
	int x = *(const int *)key, y = *(const int *)element;
	return x < y ? -1 : x > y ? 1 : 0;
}

// Position that keeps the array in ascending signed order, 0 for an empty one. The array must
// already be sorted that way, which nothing here verifies.
static int ea32InsertIndex(int *const *handle, int value)
{
	int n = vaCount(handle);
	if (n <= 0)
		return 0;
	return bsearchInsertIndex(&value, *handle, n, (int)sizeof(int), ea32CompareKey);
}

int ea32SortedInsertInternal(cEArray32Handle handle, int value, const char *file, int line)
{
	// The index is worked out before growth and stays valid after it, because a moved block keeps
	// its contents in the same order.
	int i = ea32InsertIndex(handle, value);
	if (!vaGrowForOne(handle, file, line))
		return -1;
	vaInsertAt(vaHeader(*handle), value, i);
	return i;
}

// Returns the new index, or -1 both when the value is already present and when growth failed. It
// relies on the search landing on an equal element if there is one.
int ea32SortedPushUniqueInternal(cEArray32Handle handle, int value, const char *file, int line)
{
	int i = ea32InsertIndex(handle, value);
	// The bound is tested first because a value larger than all others gets index count, one past
	// the last element; on a null array it also avoids reading through the handle.
	if (i < vaCount(CH32(handle)) && (*handle)[i] == value)
		return -1;
	if (!vaGrowForOne(handle, file, line))
		return -1;
	vaInsertAt(vaHeader(*handle), value, i);
	return i;
}

// Returns the removed value, not its index, and -1 when it was not found. At most one of several
// equal values is removed.
int ea32SortedFindAndRemoveInternal(cEArray32Handle handle, int value)
{
	int i = ea32InsertIndex(handle, value);
	if (i < vaCount(CH32(handle)) && (*handle)[i] == value) {
		vaRemove(handle, i);
		return value;
	}
	return -1;
}

// Searches an array that must be ascending as unsigned values. The result tells whether value is
// present; *outIndex gets its position or the place to insert it. Among duplicates it may be the
// index of any equal element.
bool ea32BinarySearchInternal(ccEArray32Handle handle, unsigned int value, int *outIndex)
{
	int dummy;
	if (!outIndex)
		outIndex = &dummy;
	int n = vaCount(CH32(handle));
	if (n <= 0) {
		*outIndex = 0;
		return false;
	}
	const unsigned int *a = (const unsigned int *)*handle;
	// The two ends are settled before the loop, which also handles one-element arrays, where lo
	// and hi would start out equal.
	if (value < a[0]) {
		*outIndex = 0;
		return false;
	}
	if (value == a[0]) {
		*outIndex = 0;
		return true;
	}
	if (value > a[n - 1]) {
		*outIndex = n;
		return false;
	}
	if (value == a[n - 1]) {
		*outIndex = n - 1;
		return true;
	}
	// a[0] < value < a[n - 1]
	int lo = 0, hi = n - 1;
	// The loop keeps a[lo] < value < a[hi]. Looking for 25 in 10 20 30 40: mid 1 holds 20, so lo =
	// 1; mid 2 holds 30, so hi = 2; the gap is 1, so the result is false with index 2.
	while (hi - lo > 1) {
		int mid = lo + (hi - lo) / 2;
		if (a[mid] == value) {
			*outIndex = mid;
			return true;
		}
		if (a[mid] < value)
			lo = mid;
		else
			hi = mid;
	}
	*outIndex = hi;
	return false;
}

// -- EArray64

#define CH64(h) ((int64_t *const *)(h))

void ea64CreateInternal(cEArray64Handle handle, const char *file, int line) { vaCreate(handle, file, line); }
void ea64DestroyInternal(cEArray64Handle handle) { vaDestroy(handle); }
void ea64SetCapacityInternal(cEArray64Handle handle, int n, const char *file, int line) { vaSetCapacity(handle, n, file, line); }
int ea64CapacityInternal(ccEArray64Handle handle) { return vaCapacity(CH64(handle)); }
size_t ea64MemUsageInternal(ccEArray64Handle handle, bool includeCapacity)
{
	return vaMemUsage(CH64(handle), includeCapacity);
}
void ea64SetSizeInternal(cEArray64Handle handle, int n, const char *file, int line) { vaSetSize(handle, n, true, file, line); }
int ea64PushInternal(cEArray64Handle handle, int64_t value, const char *file, int line) { return vaPush(handle, value, file, line); }
int ea64PushUniqueInternal(cEArray64Handle handle, int64_t value, const char *file, int line)
{
	return vaPushUnique(handle, value, file, line);
}
int ea64PushArrayInternal(cEArray64Handle handle, ccEArray64Handle source, const char *file, int line)
{
	return vaAddArray(handle, CH64(source), false, file, line);
}
int64_t ea64PopInternal(cEArray64Handle handle) { return vaPop(handle); }
int64_t ea64LastInternal(ccEArray64Handle handle) { return vaLast(CH64(handle)); }
int64_t ea64GetInternal(ccEArray64Handle handle, int index) { return vaGet(CH64(handle), index); }
void ea64SetInternal(cEArray64Handle handle, int64_t value, int index, const char *file, int line)
{
	vaSet(handle, value, index, file, line);
}
// Does nothing on a null array; a full one doubles (at least one more slot).
void ea64InsertInternal(cEArray64Handle handle, int64_t value, int index, const char *file, int line)
{
	VArr<int64_t> *va = vaOf(CH64(handle));
	if (!va || index < 0 || index > va->count)
		return;
	if (va->count >= eaAbs(va->size)) {
		long long want = 2LL * eaAbs(va->size);
		// Doubling gives nothing for an array of capacity 0, such as a compressed empty one; the
		// request is then count + 1, here 1.
		if (want < (long long)va->count + 1)
			want = (long long)va->count + 1;
		if (!HK_CHECK(want <= EA_MAX_SLOTS, "n <= EA_MAX_SLOTS", "eaSetCapacity: capacity too large"))
			return;
		vaSetCapacity(handle, (int)want, file, line);
		// The block may have moved, so the header is read again before the insert; if the capacity
		// did not grow, the array stays unchanged.
		va = vaOf(CH64(handle));
		if (!va || va->count >= eaAbs(va->size))
			return;
	}
	vaInsertAt(va, value, index);
}
int64_t ea64RemoveInternal(cEArray64Handle handle, int index) { return vaRemove(handle, index); }
int64_t ea64RemoveFastInternal(cEArray64Handle handle, int index) { return vaRemoveFast(handle, index); }
int ea64FindInternal(ccEArray64Handle handle, int64_t value) { return vaFind(CH64(handle), value); }
int ea64FindAndRemoveInternal(cEArray64Handle handle, int64_t value)
{
	int i = vaFind(CH64(handle), value);
	if (i >= 0)
		vaRemove(handle, i);
	return i;
}
void ea64SwapInternal(cEArray64Handle handle, int i, int j) { vaSwap(handle, i, j); }
void ea64MoveInternal(cEArray64Handle handle, int to, int from) { vaMove(handle, to, from); }
void ea64ReverseInternal(cEArray64Handle handle) { vaReverse(handle); }
// A null destination is always created and sized to the source count.
void ea64CopyInternal(cEArray64Handle dest, ccEArray64Handle source, const char *file, int line)
{
	int n = vaCount(CH64(source));
	// The same block on both sides needs no work. Two null handles do not match this test, so dest
	// is still created.
	if (*dest && *dest == *source)
		return;
	if (!*dest) {
		vaCreate(dest, file, line);
		if (!*dest)
			return;
	}
	// With an empty source this just sets the count to 0, and the test below skips the copy from a
	// source pointer that may be null.
	vaSetSize(dest, n, true, file, line);
	if (n > 0 && vaHeader(*dest)->count == n)
		memcpy(*dest, *source, sizeof(int64_t) * (size_t)n);
}
void ea64CompressInternal(cEArray64Handle dest, ccEArray64Handle source, EArrayCompressAllocator allocator,
	void *userData, const char *file, int line)
{
	vaCompress(dest, CH64(source), allocator, userData, file, line);
}
int64_t *ea64SingleInternal(int64_t value) { return vaSingle(value); }
void ea64PushFromStringInternal(cEArray64Handle handle, const char *text, const char *file, int line)
{
	vaPushFromString<int64_t, uint64_t>(handle, text, file, line);
}

// ---------------------------------------------------------------------------
// Indexed templates

bool eaIsIndexedTemplateInternal(ccEArrayHandle handle)
{
	const EArray *ea = eaOf(handle);
	return ea && !ea->count && ea->tableandflags && eaIsTemplateHeader(ea);
}

// A variable holding a template gets a fresh empty array of the same table.
static void eaDetachTemplate(void ***handle, const char *file, int line)
{
	EArray *ea = eaOf((ccEArrayHandle)handle);
	if (!ea || ea->count || !ea->tableandflags || ea->size != 1 || !eaIsTemplateHeader(ea))
		return;
	*handle = nullptr;
	// The handle was nulled rather than freed, as the template still serves other variables, and
	// vaCreate requires a null handle. The template block stays alive, so its table word can be
	// read afterwards; if creation fails, the variable is left null.
	vaCreate(handle, file, line);
	if (*handle)
		eaHeader(*handle)->tableandflags = ea->tableandflags;
}

void eaDetachIndexedTemplateInternal(cEArrayHandle handle, const char *file, int line)
{
	eaDetachTemplate(handle, file, line);
}
