// EArray, EArray32 and EArray64: storage, growth and the calls of earray.h.
#include "earray.h"

#include <windows.h>

#include <limits.h>
#include <algorithm>
#include <string.h>

#include <zlib.h>

#include "intrinsics.h"
#include "memtrack.h"
#include "earraypool.h"
#include "threadutil.h"
#include "cmdparse.h"
#include "autorun.h"
#include "utils.h"
#include "zutils.h"
#include "rand.h"
#include "error.h"
#include "estring.h"
#include "crypt.h"
#include "superassert.h"
#include "ReferenceSystem.h"
#include "faststring.h"
#include "parsetable.h"
#include "parsetableinfo.h"
#include "qsortG.h"
#include "quickprintf.h"
#include "stashtable.h"
#include "stringutil.h"
#include "structdefines.h"
#include "structcompare.h"
#include "structmemory.h"
#include "textparser.h"
#include "textparserclone.h"
#include "textparserkeycompare.h"
#include "textparserread.h"
#include "textparserwrite.h"
#include "timing.h"
#include "tokenstore.h"

// Implements growable arrays whose handle points straight at the first slot, with the count and
// capacity in a header just before it; a null handle counts as empty. Templates do the work for
// pointer, 32-bit and 64-bit elements, and the exported calls mostly forward to them. Growth runs
// through vaSetCapacity and the allocator hooks, which Earray_InitSystem must install first. A
// pointer array can also carry a parse table, which keeps it sorted by that table's key column so
// that lookups can search by halves. The struct calls add element creation, copying, destruction
// and text conversion on top.
AUTO_MEMBUDGET("GameSystems") MB_KEY("PooledEarrays");

#define EA_INDEXED_EXPR "!((void*)(pArray)->tableandflags)"

// Largest capacity whose block size (12 + 8 bytes per slot for the widest
// kind) stays below 2 GB.
#define EA_MAX_SLOTS ((INT_MAX - 16) / 8)

// The stored size carries two facts: its magnitude is the capacity and a negative sign marks
// storage the array does not own. Code that only asks for room goes through eaAbs, so -8 and 8
// both mean eight slots.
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

// Until Earray_InitSystem replaces them the hooks point at the traps, so an array used too early
// in start-up raises an assertion. If execution goes on after it, the null result takes the
// ordinary allocation failure path of the callers.
static EArrayAllocHook sAllocHook = eaTrapAlloc;
static EArrayReallocHook sReallocHook = eaTrapRealloc;
static EArrayFreeHook sFreeHook = eaTrapFree;
static volatile int32_t sInitGuard;

void Earray_InitSystem(void)
{
	// The guard lets one call choose the hooks. Choosing again once arrays exist could pair a
	// block from one allocator with the free call of another.
	if (!onceGuardBegin(&sInitGuard))
		return;
	char value[64] = "";
	bool pooled = false;
	// The option needs a non-zero number to switch pooling on; a value of 0 leaves pooled false,
	// just as not giving the option does.
	if (cmdLineGetOptionValue("PoolEArrays", value, (int)sizeof(value)))
		pooled = fastAtoi(value) != 0;
	// The pool receives the addresses of the three hooks so that it can put in its own functions,
	// and the pointer array's header size. Without the pool the hooks go directly to the memory
	// tracker.
	if (pooled)
		eaPoolInitSystem(EARRAY_HEADER_SIZE, &sAllocHook, &sReallocHook, &sFreeHook);
	else {
		sAllocHook = memTrackMalloc;
		sReallocHook = memTrackRealloc;
		sFreeHook = memTrackFree;
	}
	onceGuardEnd(&sInitGuard);
}
AUTO_RUN_EARLYINIT(Earray_InitSystem, 10);

// Accepted on the command line only; read by Earray_InitSystem.
AUTO_COMMAND ACMD_COMMANDLINE ACMD_ACCESSLEVEL(0);
void PoolEArrays(int iDummy)
{
	(void)iDummy;
}

// Blocks are allocated, resized and freed with the same block type 1. The three calls have to stay
// in step, since the type is passed again when the block is given back.
static inline void *eaAlloc(size_t size, const char *file, int line) { return sAllocHook(size, 1, file, line); }
static inline void *eaRealloc(void *block, size_t size, const char *file, int line)
{
	return sReallocHook(block, size, 1, file, line);
}
static inline void eaFree(void *block) { sFreeHook(block, 1); }

// ---------------------------------------------------------------------------
// One core for every kind of array: V = void * (the pointer array, 12-byte
// header with the table word), int or int64_t (the value arrays, 8 bytes).

template <class V> struct VArr
{
	// The number of elements in use. Slots from count up to the capacity exist but may hold stale
	// values, so code that raises count has to fill them.
	int count;
	// The capacity in slots, negative when the block is caller or static storage that must be
	// neither resized nor freed.
	int size;
	V values[];
};
// Handles are turned into headers by stepping back a fixed number of bytes. Padding in front of
// 64-bit values would put that step in the wrong place, so the layout is pinned at compile time
// for both value widths.
static_assert(sizeof(VArr<int>) == 8 && offsetof(VArr<int64_t>, values) == 8, "value array header is 8 bytes");

// A kind's header, its slots and what a new block starts with.
static void eaDetachTemplate(void ***handle, const char *file, int line);
static EArray *eaIndexedTemplateLookup(const void *table);

// Gives the shared templates what differs between kinds of array. Value arrays have no table word,
// so the hooks for block set-up and shared templates do nothing here; the specialization for void
// * below fills them in.
template <class V> struct ArrKind
{
	typedef VArr<V> Header;
	static const size_t kHeaderSize = EARRAY32_HEADER_SIZE;
	static V *slots(Header *h) { return h->values; }
	static void initBlock(Header *) {}
	static void detachShared(V **, const char *, int) {}
	static bool isShared(Header *) { return false; }
};
template <> struct ArrKind<void *>
{
	typedef EArray Header;
	static const size_t kHeaderSize = EARRAY_HEADER_SIZE;
	static void **slots(Header *h) { return h->structptrs; }
	// The table word decides whether a push goes in by key, so a new block must start with it
	// cleared; leftover bytes would make a plain array look indexed.
	static void initBlock(Header *h) { h->tableandflags = nullptr; }
	static void detachShared(void ***handle, const char *file, int line) { eaDetachTemplate(handle, file, line); }
	// The cheap tests come first, so the registry lookup with its lock is reached only for an
	// empty array that has a table. Comparing addresses is what tells the shared template from a
	// private empty array of the same table.
	static bool isShared(Header *h) { return h->tableandflags && !h->count && eaIndexedTemplateLookup(h->tableandflags) == h; }
};
template <class V> using ArrHeader = typename ArrKind<V>::Header;

// Steps back from the first slot to the header, so the pointer must not be null; vaOf and vaCount
// do that test. For a pointer array with its slots at 0x100C and a 12-byte header, the header lies
// at 0x1000.
template <class V> static inline ArrHeader<V> *vaHeader(V *values)
{
	return (ArrHeader<V> *)((char *)values - ArrKind<V>::kHeaderSize);
}
template <class V> static inline ArrHeader<V> *vaOf(V *const *handle) { return *handle ? vaHeader(*handle) : nullptr; }
template <class V> static inline int vaCount(V *const *handle) { return *handle ? vaHeader(*handle)->count : 0; }
template <class V> static inline V *vaSlots(ArrHeader<V> *h) { return ArrKind<V>::slots(h); }

// The parentheses around the name keep a function-like macro of the same name from expanding in
// the definition.
int (ea32Size)(ccEArray32Handle handle) { return vaCount((int *const *)handle); }
int (ea64Size)(ccEArray64Handle handle) { return vaCount((int64_t *const *)handle); }
// Only the count in the header is read, and that sits at the same place for every value array, so
// a float array can be looked at through an int handle.
int (eafSize)(const float *const *handle) { return vaCount((int *const *)handle); }

// Moves element from to position to, shifting those between; out-of-range
// indices do nothing.
template <class V> static void slotsMove(V *a, int count, int to, int from)
{
	// The casts to unsigned turn a negative index into a very large one, so one comparison covers
	// both ends of the range.
	if ((unsigned)to >= (unsigned)count || (unsigned)from >= (unsigned)count || to == from)
		return;
	V v = a[from];
	// The value is held in v while its neighbours close the gap. With A B C D, moving 3 to 1
	// shifts B and C up and gives A D B C; moving 1 to 3 shifts C and D down and gives A C D B.
	if (to < from)
		memmove(a + to + 1, a + to, sizeof(V) * (size_t)(from - to));
	else
		memmove(a + from, a + from + 1, sizeof(V) * (size_t)(to - from));
	a[to] = v;
}

// Reverses the elements first..last in place.
template <class V> static void slotsReverse(V *a, int first, int last)
{
	// An empty array arrives with last = -1, so the loop does not run. With an odd number of
	// elements the middle one stays where it is.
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
		// j may equal i, in which case the element keeps its place. Each step settles slot i for
		// good and goes on with the slots below it.
		int j = randIntBelow(i + 1);
		if (j != i) {
			V t = a[i];
			a[i] = a[j];
			a[j] = t;
		}
	}
}

// Rounds up to a power of two: 5 gives 8, 8 stays 8, and 0 or less gives 1. The 64-bit type lets
// the doubling pass 2^31 without overflow; the caller checks the limit afterwards.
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
	// The buffer must hold the header plus n slots. Only the slots are cleared here, because the
	// header fields are written one by one below. When n is not positive, neither the buffer nor
	// the handle is touched.
	memset((char *)buffer + ArrKind<V>::kHeaderSize, 0, valueBytes * (size_t)n);
	va->count = 0;
	va->size = -n;
	ArrKind<V>::initBlock(va);
	*handle = vaSlots<V>(va);
}

// A new empty array of capacity 1 in *handle (asserts when *handle is set).
template <class V> static void vaCreate(V **handle, const char *file, int line)
{
	HK_CHECK(!*handle, "!(*handle)", "Tried to create an earray that is either already created or has a corrupt pointer.");
	ArrHeader<V> *va = (ArrHeader<V> *)eaAlloc(ArrKind<V>::kHeaderSize + sizeof(V), file, line);
	// On failure the handle is left as it was, so callers such as vaCopy test the handle again
	// instead of a result.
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
	ArrHeader<V> *va = vaHeader(*handle);
	// Two kinds of block are only let go of and not freed: those with a negative size, which
	// belong to someone else, and a table's shared template, which other handles may still hold.
	if (va->size >= 0 && !ArrKind<V>::isShared(va))
		eaFree(va);
	*handle = nullptr;
}

// Capacity n (at least 1; count cut to n): all growth goes through here;
// caller storage and n > EA_MAX_SLOTS are refused after the assertion.
template <class V> static void vaSetCapacity(V **handle, int n, const char *file, int line)
{
	// This must come before the header is fetched, because detaching can put a different block
	// into *handle. Resizing the shared template itself would pull it away from its other holders.
	ArrKind<V>::detachShared(handle, file, line);
	if (n < 0)
		return;
	// At the limit of 268,435,453 slots a pointer array takes 12 + 8 x 268,435,453 = 2,147,483,636
	// bytes, which still fits a signed 32-bit size.
	if (!HK_CHECK(n <= EA_MAX_SLOTS, "n <= EA_MAX_SLOTS", "eaSetCapacity: capacity too large"))
		return;
	// A capacity of 0 is rounded up to 1, but the count below is cut to n and not to cap. Asking
	// for 0 therefore leaves an empty array with one slot.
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
		// A negative size means the block did not come from the array allocator, so it cannot be
		// handed to the resize hook. The array stays as it is, and callers notice by testing the
		// capacity again.
		if (!HK_CHECK(pArray->size >= 0, "pArray->size >= 0", nullptr))
			return;
		// Resizing carries the header along, so the count and a pointer array's table survive.
		// Until the new block is known to be valid, *handle keeps the old one.
		block = (ArrHeader<V> *)eaRealloc(pArray, bytes, file, line);
		if (!block)
			return;
	}
	if (block->count > n)
		block->count = n;
	// Slots above the old count are not cleared here. Callers that expose them, such as vaSetSize
	// and vaSet, do their own zero-filling.
	block->size = cap;
	*handle = vaSlots<V>(block);
}

// Capacity of at least n slots, exactly n when short; false when it failed.
template <class V> static bool vaReserve(V **handle, long long n, const char *file, int line)
{
	ArrKind<V>::detachShared(handle, file, line);
	ArrHeader<V> *va = vaOf(handle);
	// Caller storage with enough slots passes here as well; only a need beyond its fixed room
	// leads to the refusal in vaSetCapacity. n is 64 bits wide so that callers can add two counts
	// without overflow.
	if (va && eaAbs(va->size) >= n)
		return true;
	// The limit is tested before n is narrowed to int, since a sum of two counts could otherwise
	// wrap round to a small or negative capacity.
	if (!HK_CHECK(n <= EA_MAX_SLOTS, "n <= EA_MAX_SLOTS", "eaSetCapacity: capacity too large"))
		return false;
	vaSetCapacity(handle, (int)n, file, line);
	va = vaOf(handle);
	return va && eaAbs(va->size) >= n;
}

// Room for one more element: max(2 x |size|, 4); false when growth failed.
template <class V> static bool vaGrowForOne(V **handle, const char *file, int line)
{
	// A shared template has count 0 and size 1, so it would pass the room test below and the new
	// element would be written into the block every holder sees. Detaching first gives this handle
	// its own block.
	ArrKind<V>::detachShared(handle, file, line);
	ArrHeader<V> *va = vaOf(handle);
	if (va && va->count < eaAbs(va->size))
		return true;
	int cap = va ? eaAbs(va->size) : 0;
	// Doubling keeps repeated pushes cheap: a null array or one of capacity 1 goes to 4, then 8,
	// 16 and so on. Above half the limit the capacity jumps straight to the limit, because
	// doubling would exceed it.
	int want = cap > EA_MAX_SLOTS / 2 ? EA_MAX_SLOTS : cap * 2;
	if (want < 4)
		want = 4;
	vaSetCapacity(handle, want, file, line);
	va = vaOf(handle);
	// vaSetCapacity returns nothing, so success is read from the array itself. A full array
	// already at the limit, or a full one in caller storage, ends up here with no free slot and
	// yields false.
	return va && va->count < eaAbs(va->size);
}

// Count n, growing to exactly n when short; new slots zeroed when zero is
// set.
template <class V> static void vaSetSize(V **handle, int n, bool zero, const char *file, int line)
{
	if (n < 0)
		return;
	// Size 0 allocates nothing: a null handle stays null and an existing array keeps its capacity.
	if (n == 0) {
		if (*handle)
			vaHeader(*handle)->count = 0;
		return;
	}
	if (!vaReserve(handle, n, file, line))
		return;
	ArrHeader<V> *va = vaHeader(*handle);
	// Slots above the count can hold values from before an earlier shrink. Going from 5 elements
	// to 2 and then to 4 clears slots 2 and 3 again. When n is below the count there is nothing to
	// clear and the count just drops.
	if (zero && va->count < n)
		memset(vaSlots<V>(va) + va->count, 0, sizeof(V) * (size_t)(n - va->count));
	va->count = n;
}

// Appends value; its index, -1 when growth failed.
template <class V> static int vaPush(V **handle, V value, const char *file, int line)
{
	if (!vaGrowForOne(handle, file, line))
		return -1;
	// The header is fetched after growing, because growth may have moved the block or created it
	// for a null handle.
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
	// Pointer elements are compared by address and not by what they point to. The walk is linear
	// and does not depend on any order.
	for (int i = 0; i < va->count; i++)
		if (vaSlots<V>(va)[i] == value)
			return i;
	return -1;
}

// Returns the index of the element already there or of the one just added, so the result alone
// does not tell which happened; -1 means that growth failed.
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
	// This has to be noted before growing. Growth may move the block, and if source is a second
	// variable holding the same array, its pointer is then out of date; the values are read from
	// the new block instead.
	bool self = *source == *handle;
	if (!vaReserve(handle, (long long)old + n, file, line))
		return -1;
	ArrHeader<V> *va = vaHeader(*handle);
	const V *from = self ? vaSlots<V>(va) : *source;
	if (front) {
		// For the front case the old elements first move up by n. If the array is added to itself,
		// its values now start at slot n: 1 2 becomes - - 1 2 and then 1 2 1 2. The two ranges do
		// not overlap, so memcpy is enough.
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
	if (!va || va->count <= 0)
		return 0;
	// Only the count goes down; the capacity stays. A result of 0 can mean an empty array or a
	// stored 0, so callers that care must look at the size first.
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
		// Setting index 5 in a short array asks for at least 6 slots and gets 8. The target is
		// larger than the present capacity, so vaSetCapacity cannot cut the count here.
		long long want = eaPow2AtLeast((long long)index + 1);
		if (!HK_CHECK(want <= EA_MAX_SLOTS, "n <= EA_MAX_SLOTS", "eaSetCapacity: capacity too large"))
			return;
		vaSetCapacity(handle, (int)want, file, line);
		va = vaOf(handle);
		if (!va || eaAbs(va->size) <= index)
			return;
	}
	if (index >= va->count) {
		// With count 2 and index 5, slots 2 to 5 are zeroed and the count becomes 6, so the
		// skipped elements read as 0 and not as old contents.
		memset(vaSlots<V>(va) + va->count, 0, sizeof(V) * (size_t)(index + 1 - va->count));
		va->count = index + 1;
	}
	vaSlots<V>(va)[index] = value;
}

// The caller must have made room for one more element and checked that index lies in 0..count. An
// index equal to the count moves nothing and appends.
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
	// The elements behind the gap move down by one; for the last element that is zero bytes. What
	// a removed pointer refers to is not freed, so the caller receives it through the return
	// value.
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
	// If index is the last element this copies it onto itself and the count then drops it, so that
	// case needs no branch. The order of the rest is not kept.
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

// Counts the header and the slots, either up to the capacity or just those in use. What pointer
// elements refer to is not included.
template <class V> static size_t vaMemUsage(V *const *handle, bool includeCapacity)
{
	ArrHeader<V> *va = vaOf(handle);
	if (!va)
		return 0;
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
	// There is one static block for each element type, so a later call with the same type
	// overwrites the earlier result; use it before the next call. The alignment puts a 64-bit
	// value, which starts at offset 8, on an 8-byte boundary.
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
	int n = vaCount(source);
	// An empty source empties dest but does not create it: a null dest stays null here, unlike in
	// ea64CopyInternal.
	if (n <= 0) {
		if (*dest)
			vaHeader(*dest)->count = 0;
		return;
	}
	if (*dest == *source)
		return;
	if (!*dest) {
		vaCreate(dest, file, line);
		if (!*dest)
			return;
	}
	vaSetSize(dest, n, true, file, line);
	// vaSetSize reports nothing, so a count other than n means that growth was refused and the
	// copy must not go ahead. For pointer arrays only the pointers are copied, so both arrays then
	// share the elements.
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
	// The copy is sized by the count, so spare capacity is left behind. The previous value of
	// *dest is overwritten without being freed, so the caller has to have dealt with it.
	size_t bytes = ArrKind<V>::kHeaderSize + sizeof(V) * (size_t)src->count;
	ArrHeader<V> *block = (ArrHeader<V> *)(allocator ? allocator(userData, bytes) : eaAlloc(bytes, file, line));
	if (!block) {
		*dest = nullptr;
		return;
	}
	// Copying the header brings the table of an indexed array along. The size must be replaced
	// right after, since the source's may be larger than the new block or negative for caller
	// storage.
	memcpy(block, src, bytes);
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
		// Anything that is not a digit separates values, the minus sign included: "12,34-5"
		// appends 12, 34 and 5. Elements already in the array stay.
		if (*s < '0' || *s > '9') {
			s++;
			continue;
		}
		// The sum is kept in the unsigned type because overflow of a signed one is undefined. In
		// 32 bits "4294967297" wraps to 1, and "4294967295" is stored as -1.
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

void eaDestroyInternal(cEArrayHandle handle) { vaDestroy(handle); }

// Without a destructor the element is given to the memory tracker, even when the array blocks
// themselves come from the pool. Elements cleared that way must therefore have been allocated
// through the tracker.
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
	// The count stays unchanged while the elements go and is set once at the end. A destroyed slot
	// is nulled so that a destructor looking at the array does not meet the dead pointer again.
	EArray *ea = eaHeader(*handle);
	for (int i = ea->count - 1; i >= n; i--) {
		void *p = ea->structptrs[i];
		if (p)
			destroy(p);
		// The destructor may have touched the array: re-read it.
		if (!*handle)
			return;
		ea = eaHeader(*handle);
		// The destructor may have shrunk the block, so the slot is written only if it still lies
		// within the capacity.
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
			// A null destructor here leaves the elements alone, whereas eaClearExInternal then
			// frees them through the memory tracker.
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

// Drops the elements without destroying them. The capacity and the table of an indexed array stay,
// so it can be refilled under the same key.
void eaClearInternal(cEArrayHandle handle)
{
	if (*handle)
		eaHeader(*handle)->count = 0;
}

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
	// An indexed array takes the element at its key position. The result is then 1 for added or 0
	// for refused, and not the index that a plain push returns.
	if (*handle && eaHeader(*handle)->tableandflags)
		return eaIndexedAddInternal(handle, p, file, line);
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
	// The test spans the whole capacity and not just the used slots. The copy has to be made
	// before vaReserve, because a resize may release the block that src points into.
	if (*handle && src >= (const void *const *)*handle && src < (const void *const *)*handle + eaAbs(eaHeader(*handle)->size)) {
		copy = (void **)eaAlloc(sizeof(void *) * (size_t)n, file, line);
		if (!copy)
			return -1;
		memcpy(copy, src, sizeof(void *) * (size_t)n);
		from = copy;
	}
	// A failed reservation only sets the result and falls through, so that the temporary copy is
	// freed on both paths. On success the old count is also the index of the first appended
	// element.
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

int eaInsertInternal(cEArrayHandle handle, const void *p, int index, bool isIndexed, const char *file, int line)
{
	int count = eaCountOf((ccEArrayHandle)handle);
	// An index equal to the count is allowed and appends, so a null array accepts only 0. The
	// result is 1 or 0 and not a position.
	if (index < 0 || index > count)
		return 0;
	EArray *pArray = eaOf((ccEArrayHandle)handle);
	// Callers that have worked out the key position, such as eaIndexedAddInternal and the merge,
	// set this flag. An insert at an arbitrary index would break the order that the key searches
	// depend on.
	bool bIndexed = isIndexed;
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
	// Inserting an array into itself needs a copy, since both growing and opening the gap would
	// disturb the values still to be read.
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
		// The new capacity is the sum of both capacities, so 8 and 4 give 12. The source's size is
		// read before reserving; when source and target are the same array, its header may be gone
		// afterwards.
		long long want = (long long)(ea ? eaAbs(ea->size) : 0) + eaAbs(src->size);
		ok = vaReserve(handle, want, file, line) && eaAbs(eaHeader(*handle)->size) >= (long long)count + n;
	}
	if (ok) {
		ea = eaHeader(*handle);
		// Opens a gap of n slots at index: 8 9 inserted into 1 2 3 at index 1 gives 1 8 9 2 3.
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
	// Writing a slot by number could put a key out of order, and the binary searches would then
	// miss elements. Filling the gap with null would also leave slots that a key cannot be read
	// from.
	if (pArray)
		HK_CHECK(!pArray->tableandflags, EA_INDEXED_EXPR, "eaSet not supported for indexed arrays");
	vaSet(handle, (void *)p, index, file, line);
}

void *eaGetDirectInternal(ccEArrayHandle handle, int index) { return vaGet(CHP(handle), index); }

void *eaPopInternal(cEArrayHandle handle) { return vaPop(handle); }

void *eaRemoveInternal(cEArrayHandle handle, int index) { return vaRemove(handle, index); }

void *eaRemoveFastInternal(cEArrayHandle handle, int index)
{
	EArray *pArray = eaOf((ccEArrayHandle)handle);
	// The range is tested first, so a bad index returns null quietly; the assertion concerns only
	// removals that would really move the last element out of key order.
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
	// The sum is taken in 64 bits so that a very large n cannot overflow. If the range reaches the
	// end or beyond it, the array is simply cut at start.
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
	// A non-zero result from pred means a match, the reverse of a comparison function. It is
	// called for null elements too, with the element first and the searched value second.
	for (int i = 0; i < ea->count; i++)
		if (pred(ea->structptrs[i], value))
			return i;
	return -1;
}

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
	// Both ends are clamped to the array, so -3 to 100 on four elements reverses 0 to 3. If first
	// is not below last afterwards, nothing moves.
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
	// The arguments run from source to dest here, the other way round than in eaCopyInternal. The
	// old elements of dest go first, and a null destructor means they are freed through the memory
	// tracker.
	eaClearExInternal(dest, destructor);
	int n = eaCountOf(source);
	eaCopyInternal(dest, source, file, line);
	// If the pointer copy did not succeed, or there is no copyFn, the work ends here. Without
	// copyFn both arrays share the same elements.
	if (!*dest || eaHeader(*dest)->count != n || !copyFn)
		return;
	EArray *ea = eaHeader(*dest);
	// Each slot still holds the source's pointer until copyFn's result replaces it. Null elements
	// are passed to copyFn as well.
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
	// The header pointer is kept for the whole walk while the count is read again at each step. fn
	// must therefore not grow or destroy this array, since either may release the block.
	EArray *ea = eaOf(handle);
	if (!ea || !fn)
		return;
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
// Slots gained this way keep whatever the memory held, so the caller has to write them before
// reading.
void ea32SetSizeFastInternal(cEArray32Handle handle, int n, const char *file, int line) { vaSetSize(handle, n, false, file, line); }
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
	// An index equal to the count appends, and index 0 on a null array creates it. Other indices
	// are ignored without a report.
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
	// Length decides before content, so a single 9 sorts before the pair 1 2. Elements are then
	// compared as signed numbers, and by comparison because a difference could overflow.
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
	// A NaN is neither less nor greater than anything, so it compares equal to every value here.
	float x = *(const float *)a, y = *(const float *)b;
	if (x < y)
		return -1;
	if (x > y)
		return 1;
	return 0;
}

int ea64CompareU64(const void *a, const void *b)
{
	uint64_t x = *(const uint64_t *)a, y = *(const uint64_t *)b;
	return x < y ? -1 : x > y ? 1 : 0;
}

static int ea32CompareKey(const void *key, const void *element)
{
	int x = *(const int *)key, y = *(const int *)element;
	return x < y ? -1 : x > y ? 1 : 0;
}

static int ea32InsertIndex(int *const *handle, int value)
{
	int n = vaCount(handle);
	// A null or empty array has no data to hand to the search, and position 0 is the only one
	// possible.
	if (n <= 0)
		return 0;
	return bsearchInsertIndex(&value, *handle, n, (int)sizeof(int), ea32CompareKey);
}

int ea32SortedInsertInternal(cEArray32Handle handle, int value, const char *file, int line)
{
	// The array must already be in ascending signed order. Equal values are allowed, and the
	// result is the index where the new one went.
	int i = ea32InsertIndex(handle, value);
	if (!vaGrowForOne(handle, file, line))
		return -1;
	vaInsertAt(vaHeader(*handle), value, i);
	return i;
}

int ea32SortedPushUniqueInternal(cEArray32Handle handle, int value, const char *file, int line)
{
	int i = ea32InsertIndex(handle, value);
	// The index may equal the count when the value belongs at the end, so it is checked before the
	// slot is read. The result is -1 both for a value already present and for failed growth.
	if (i < vaCount(CH32(handle)) && (*handle)[i] == value)
		return -1;
	if (!vaGrowForOne(handle, file, line))
		return -1;
	vaInsertAt(vaHeader(*handle), value, i);
	return i;
}

int ea32SortedFindAndRemoveInternal(cEArray32Handle handle, int value)
{
	int i = ea32InsertIndex(handle, value);
	if (i < vaCount(CH32(handle)) && (*handle)[i] == value) {
		vaRemove(handle, i);
		// The result is the removed value itself and not its index.
		return value;
	}
	return -1;
}

// Values are compared as unsigned here, while ea32SortedInsertInternal keeps signed order. The two
// orders agree as long as no value is negative. Without a match, *outIndex is the place where the
// value would be inserted.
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
	// Handling both ends first leaves a value strictly between them, so the loop can rely on a[lo]
	// < value < a[hi]. It also settles arrays of one element completely.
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
	// The loop stops when lo and hi are neighbours, and hi is then the insert position. In 10 20
	// 30 40 the value 25 moves lo to 1 and then hi to 2, giving index 2 and false.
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

// -- Zip strings

#define EA32_ZIP_TRUSTED_MAX 8192

void ea32ToZipStringInternal(ccEArray32Handle handle, char **estrOut, bool allowLarge, const char *file, int line)
{
	int n = vaCount(CH32(handle));
	if (n <= 0) {
		estrCopy2_dbg(estrOut, "0", file, line);
		return;
	}
	// This only reports; the text is still written. Reading it back needs allowLarge, because
	// ea32FromZipStringInternal refuses larger counts otherwise.
	if (!allowLarge && n > EA32_ZIP_TRUSTED_MAX)
		Errorf(1, file, line, "ea32ToZipString trying to be applied to an array so big that it will be viewed as untrustworthy when decompressed");
	estrPrintf_dbg(estrOut, file, line, "%d ", n);

	unsigned int zipLen = 0;
	void *zipped = zipDataEx_dbg(*handle, (unsigned int)n * 4u, &zipLen, 9, false, 1, file, line);
	if (!zipped)
		return;
	// Base64 turns every three bytes, or part of three, into four characters, plus one for the
	// terminator. Ten bytes make four groups, so 16 + 1 = 17.
	int textSize = (int)((zipLen + 2) / 3 * 4 + 1);
	char *text = (char *)memTrackMalloc((size_t)textSize, 1, file, line);
	int textLen = text ? cryptBase64Encode(0, zipped, (int)zipLen, text, textSize) : -1;
	if (textLen > 0)
		estrConcat_dbg(estrOut, text, (uint32_t)textLen, file, line);
	if (text)
		memTrackFree(text, 1);
	memTrackFree(zipped, 1);
}

bool ea32FromZipStringInternal(cEArray32Handle handle, const char *text, bool allowLarge, const char *file, int line)
{
	if (!text || !*text)
		return false;
	int count = fastAtoi(text);
	// The count comes from the text itself, so it is limited before any memory is sized by it.
	if (count < 0 || (!allowLarge && count > EA32_ZIP_TRUSTED_MAX))
		return false;
	const char *blank = strchr(text, ' ');
	if (count == 0 || !blank) {
		// A text with no blank, or with a count of 0, has no data part. Only the exact text "0" is
		// accepted then, so "12" or "0 x" fails and leaves the array as it was.
		if (strcmp(text, "0") != 0)
			return false;
		ea32SetSizeInternal(handle, 0, file, line);
		return true;
	}
	// Keeps the byte count of four per value well inside 32 bits for the zlib call below.
	if (count > EA_MAX_SLOTS / 2)
		return false;
	const char *b64 = blank + 1;
	size_t b64Len = strlen(b64);
	// With this bound the buffer size 2 x length + 1 still fits an int: at most 2 x 1,073,741,822
	// + 1 = 2,147,483,645.
	if (b64Len > (size_t)(INT_MAX / 2 - 1))
		return false;
	int tempSize = (int)(2 * b64Len + 1);
	void *temp = memTrackMalloc((size_t)tempSize, 1, file, line);
	if (!temp)
		return false;
	int zipLen = cryptBase64Decode(0, b64, (int)b64Len, temp, tempSize);
	// The array is sized before the data is known to be good, since zlib writes straight into its
	// slots. From here on a failure empties the array, while the earlier returns leave it alone.
	ea32SetSizeInternal(handle, count, file, line);
	bool ok = false;
	if (vaCount(CH32(handle)) == count && zipLen > 0) {
		// Only a whole stream counts: zlib reports success at its end, after
		// the Adler-32 check; a cut, corrupted or longer stream is refused.
		uLongf outLen = (uLongf)count * 4u;
		// uncompress2 writes back how many input bytes it used and how many bytes it produced.
		// Comparing both finds text left over after the stream and streams that hold fewer values
		// than the count says.
		uLong inLen = (uLong)zipLen;
		int err = uncompress2((Bytef *)*handle, &outLen, (const Bytef *)temp, &inLen);
		ok = err == Z_OK && outLen == (uLongf)count * 4u && inLen == (uLong)zipLen;
	}
	if (!ok)
		ea32SetSizeInternal(handle, 0, file, line);
	memTrackFree(temp, 1);
	return ok;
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
		// Unlike vaGrowForOne there is no minimum of 4, so a full array of capacity 1 goes to 2.
		// An empty array from ea64CompressInternal has capacity 0, where doubling gives 0 and the
		// next step raises it to 1.
		long long want = 2LL * eaAbs(va->size);
		if (want < (long long)va->count + 1)
			want = (long long)va->count + 1;
		if (!HK_CHECK(want <= EA_MAX_SLOTS, "n <= EA_MAX_SLOTS", "eaSetCapacity: capacity too large"))
			return;
		vaSetCapacity(handle, (int)want, file, line);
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
	// Nothing needs copying when both handles hold the same block. The null test matters because
	// two null handles are equal too, and then dest still has to be created.
	if (*dest && *dest == *source)
		return;
	if (!*dest) {
		vaCreate(dest, file, line);
		if (!*dest)
			return;
	}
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
// Indexed arrays

// One shared empty array per table, keyed by table address.
static StashTable gIndexedStashTable;
// Guards gIndexedStashTable. Lookup, creation and removal of templates all take it, after
// eaIndexedRegistryInit has made it ready.
static CRITICAL_SECTION gIndexedTemplateCritSection;
static volatile int32_t gIndexedTemplateOnce;

static void eaIndexedRegistryInit()
{
	// The registry is set up on first use, so each function that enters the critical section has
	// to call this before doing so.
	if (onceGuardBegin(&gIndexedTemplateOnce)) {
		InitializeCriticalSection(&gIndexedTemplateCritSection);
		gIndexedStashTable = stashTableCreateAddress_dbg(1000, "eaIndexedStashTable", 0);
		onceGuardEnd(&gIndexedTemplateOnce);
	}
}

static EArray *eaIndexedTemplateLookup(const void *table)
{
	eaIndexedRegistryInit();
	void *found = nullptr;
	CS_ENTER_TIMED(&gIndexedTemplateCritSection);
	stashAddressFindPointer(gIndexedStashTable, table, &found);
	LeaveCriticalSection_timed(&gIndexedTemplateCritSection);
	return (EArray *)found;
}

bool eaIsIndexedTemplateInternal(ccEArrayHandle handle)
{
	const EArray *ea = eaOf(handle);
	// The address comparison is decisive: a private empty array with the same table passes the
	// first three tests but is a different block.
	return ea && !ea->count && ea->tableandflags && eaIndexedTemplateLookup(ea->tableandflags) == ea;
}

void eaIndexedTemplateRemove(struct ParseTable *table)
{
	eaIndexedRegistryInit();
	void *found = nullptr;
	CS_ENTER_TIMED(&gIndexedTemplateCritSection);
	stashAddressRemovePointer(gIndexedStashTable, table, &found);
	LeaveCriticalSection_timed(&gIndexedTemplateCritSection);
	// The entry leaves the registry under the lock, so only the call that removed it has the
	// pointer to free. No handle may still hold this template when the call is made.
	if (found)
		eaFree(found);
}

// The table's template, created on first use.
static void **eaIndexedTemplateFor(struct ParseTable *table, const char *file, int line)
{
	eaIndexedRegistryInit();
	void *found = nullptr;
	CS_ENTER_TIMED(&gIndexedTemplateCritSection);
	// Lookup and creation happen under one lock, so two threads cannot each make a template for
	// the same table. On allocation failure found is null and so is the returned handle.
	if (!stashAddressFindPointer(gIndexedStashTable, table, &found)) {
		EArray *ea = (EArray *)eaAlloc(EARRAY_HEADER_SIZE + sizeof(void *), file, line);
		if (ea) {
			ea->count = 0;
			ea->size = 1;
			ea->tableandflags = table;
			stashAddressAddPointer(gIndexedStashTable, table, ea, false);
		}
		found = ea;
	}
	LeaveCriticalSection_timed(&gIndexedTemplateCritSection);
	return found ? ((EArray *)found)->structptrs : nullptr;
}

// A variable holding a template gets a fresh empty array of the same table.
static void eaDetachTemplate(void ***handle, const char *file, int line)
{
	EArray *ea = eaOf((ccEArrayHandle)handle);
	// The conditions run from cheap to costly, with the locked lookup last. They describe a
	// template exactly as eaIndexedTemplateFor builds it: no elements, size 1, a table and the
	// registered address.
	if (!ea || ea->count || !ea->tableandflags || ea->size != 1 || eaIndexedTemplateLookup(ea->tableandflags) != ea)
		return;
	*handle = nullptr;
	// The handle had to be null before this, as vaCreate asserts on one already set. The template
	// is not freed, since other handles share it. A new block starts without a table, so the table
	// is copied over afterwards.
	vaCreate(handle, file, line);
	if (*handle)
		eaHeader(*handle)->tableandflags = ea->tableandflags;
}

// The key of an indexed table: how to read it fast (kind 1..9 from the
// registry, 0 none) or, failing that, the key column's comparators.
struct EaIndexKey {
	ParseTable *tpi;
	int column;
	// Kinds 1 to 4 are integers of 1, 2, 4 and 8 bytes, the first unsigned. Kind 5 is text inside
	// the element, 6 a pointer to text, 7 a reference handle, 8 an embedded key struct and 9 a
	// pointer to one. For 0 the column's comparator does the work.
	int kind;
	// Distance in bytes from the start of the element to its key.
	uint32_t offset;
	ParseTable *keyTable; // struct keys
};

// All fields are filled even when the result is false. A table without information gets column -1
// and kind 0, so eaReportBadKeyType can still be called with the key and prints an empty column
// name.
static bool eaIndexKeyOf(ParseTable *tpi, EaIndexKey *key)
{
	ParseTableInfo *info = ParserGetTableInfoInternal(tpi);
	key->tpi = tpi;
	key->column = info ? info->keycolumn : -1;
	key->kind = info ? info->indexCompareType : 0;
	key->offset = info ? info->keyOffset : 0;
	key->keyTable = info ? info->keySubtable : nullptr;
	return key->column >= 0;
}

static const char *eaKeyColumnName(const EaIndexKey *key) { return key->column >= 0 ? key->tpi[key->column].name : ""; }

static void eaReportBadKeyType(const EaIndexKey *key)
{
	superassertf("0", "Invalid Type for Key %s in structure %s", 0, __FILE__, __LINE__, eaKeyColumnName(key),
		ParserGetTableName(key->tpi));
}

static bool eaKeyKindValid(const EaIndexKey *key)
{
	if (key->kind >= 0 && key->kind <= 9)
		return true;
	HK_CHECK(false, "0", "Unknown IndexCompareType... ParseTableInfo must have gotten corrupted");
	return false;
}

// Widens the key to 64 bits, keeping the sign for kinds 2 to 4, so that one comparison serves all
// four widths. The element must not be null.
static inline int64_t eaFastIntKey(const EaIndexKey *key, const void *elem)
{
	const char *p = (const char *)elem + key->offset;
	switch (key->kind) {
	case 1: return *(const uint8_t *)p;
	case 2: return *(const int16_t *)p;
	case 3: return *(const int32_t *)p;
	default: return *(const int64_t *)p;
	}
}

static inline const char *eaFastTextKey(const EaIndexKey *key, const void *elem)
{
	const char *p = (const char *)elem + key->offset;
	switch (key->kind) {
	case 5: return p;
	case 6: return *(const char *const *)p;
	default: return RefSystem_StringFromHandle((const RefHandle *)p);
	}
}

// The key sub-struct: embedded (kind 8) or through its pointer (kind 9).
static inline const void *eaFastStructKey(const EaIndexKey *key, const void *elem)
{
	const char *p = (const char *)elem + key->offset;
	return key->kind == 8 ? (const void *)p : *(const void *const *)p;
}

static inline int eaCompareStructKeys(const EaIndexKey *key, const void *a, const void *b)
{
	return StructCompare(key->keyTable, a, b, 0, 0, 0);
}

// Binary search: the index of an element comparing equal (*found set) or
// where the key would be inserted. cmp(element) orders the key against it.
template <class Cmp> static int eaKeySearch(void *const *slots, int count, Cmp cmp, bool *found)
{
	int lo = 0, hi = count;
	while (lo < hi) {
		// The sum is formed in unsigned arithmetic because two large int indices could overflow a
		// signed one.
		int mid = (int)(((unsigned)lo + (unsigned)hi) >> 1);
		int c = cmp(slots[mid]);
		if (!c) {
			*found = true;
			return mid;
		}
		if (c < 0)
			hi = mid;
		else
			lo = mid + 1;
	}
	*found = false;
	// lo and hi have met at the insert position. Searching 25 in 10 20 30 looks at 20, then at 30,
	// and returns 2. The slots must be sorted in the same order that cmp uses.
	return lo;
}

static inline int eaCmp64(int64_t a, int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Lower bound over keys of type K at offset: branch-free halving, with the
// elements of both possible next probes prefetched so that their loads
// overlap the current one.
template <class K>
static int eaLowerBoundInt(void *const *slots, int count, uint32_t offset, int64_t value, bool *found)
{
	*found = false;
	if (count <= 0)
		return 0;
	void *const *base = slots;
	int n = count;
	while (n > 1) {
		int half = n >> 1;
		// After this step n - half elements remain, so the next probe lies at half of that from
		// the base, which is either the present one or the one moved up by half. Both addresses
		// are valid, since next is smaller than n - half.
		int next = (n - half) >> 1;
		hkPrefetch((const char *)base[next] + offset);
		hkPrefetch((const char *)base[half + next] + offset);
		int64_t k = *(const K *)((const char *)base[half] + offset);
		// Everything before base is known to be smaller than value. With keys 10 20 30 40 50 and
		// value 35, base moves to 30 and then stays there, because 40 is not smaller.
		base = k < value ? base + half : base;
		n -= half;
	}
	int at = (int)(base - slots);
	int64_t k = *(const K *)((const char *)*base + offset);
	// The one element left may still be smaller, and then the answer is the next slot. In the
	// example 30 < 35 moves on to 40, so the result is 3 with found false. Past the end, found
	// keeps the false set at the top.
	if (k < value) {
		if (++at == count)
			return at;
		k = *(const K *)((const char *)slots[at] + offset);
	}
	*found = k == value;
	return at;
}

static int eaSearchInt(const EaIndexKey *key, void *const *slots, int count, int64_t value, bool *found)
{
	switch (key->kind) {
	case 1: return eaLowerBoundInt<uint8_t>(slots, count, key->offset, value, found);
	case 2: return eaLowerBoundInt<int16_t>(slots, count, key->offset, value, found);
	case 3: return eaLowerBoundInt<int32_t>(slots, count, key->offset, value, found);
	default: return eaLowerBoundInt<int64_t>(slots, count, key->offset, value, found);
	}
}

static int eaSearchText(const EaIndexKey *key, void *const *slots, int count, const char *text, bool *found)
{
	return eaKeySearch(slots, count, [&](void *e) { return ParserCompareKeyTexts(text, eaFastTextKey(key, e)); }, found);
}

// Position of probe's key: fast kinds read both keys, else the column's
// element comparator. -1 when the key cannot be compared.
static int eaSearchStruct(const EaIndexKey *key, void *const *slots, int count, const void *probe, bool *found)
{
	if (key->kind >= 1 && key->kind <= 4)
		return eaSearchInt(key, slots, count, eaFastIntKey(key, probe), found);
	if (key->kind >= 5 && key->kind <= 7)
		return eaSearchText(key, slots, count, eaFastTextKey(key, probe), found);
	// A struct key whose own table is not known falls through to the column's comparator below.
	if ((key->kind == 8 || key->kind == 9) && key->keyTable) {
		const void *probeKey = eaFastStructKey(key, probe);
		return eaKeySearch(slots, count,
			[&](void *e) { return eaCompareStructKeys(key, probeKey, eaFastStructKey(key, e)); }, found);
	}
	ParserCompareFieldFunction cmp = ParserGetCompareFunction(key->tpi, key->column);
	if (!cmp) {
		eaReportBadKeyType(key);
		return -1;
	}
	ParserCompareContext ctx = {key->tpi, key->column};
	// Column comparators expect the addresses of element pointers, as a sort over the slots would
	// pass them. That is why &probe and &e are given and not the pointers themselves.
	return eaKeySearch(slots, count, [&](void *e) { return cmp(&ctx, &probe, &e); }, found);
}

static int eaFindByComparator(const EaIndexKey *key, void *const *slots, int count, const void *value,
	ParserCompareFieldFunction cmp)
{
	if (!cmp) {
		eaReportBadKeyType(key);
		return -1;
	}
	ParserCompareContext ctx = {key->tpi, key->column};
	bool found;
	int at = eaKeySearch(slots, count, [&](void *e) { return cmp(&ctx, value, &e); }, &found);
	return found ? at : -1;
}

// The indexed table of the array, or null after the find assertion.
static ParseTable *eaIndexedTableForFind(const EArray *ea)
{
	ParseTable *tpi = (ParseTable *)ea->tableandflags;
	HK_CHECK(tpi, "tpi", "eaIndexedFind must be called on an Indexed earray");
	return tpi;
}

static int eaFindInt(const EaIndexKey *key, const EArray *ea, int64_t value)
{
	bool found = false;
	int at;
	if (!eaKeyKindValid(key))
		return -1;
	switch (key->kind) {
	case 1:
	case 2:
	case 3:
		// Brings a key given in the other signedness into the form the column reads as. For a byte
		// -1 becomes 255, for 16 bits 40000 becomes -25536, and for 32 bits 0xFFFFFFFF becomes -1.
		if (key->kind == 1 && value < 0)
			value &= 0xFF;
		else if (key->kind == 2 && value >= 0x8000)
			value = (int16_t)(uint16_t)(value & 0xFFFF);
		else if (key->kind == 3 && value >= 0x80000000LL)
			value = (int32_t)(uint32_t)(value & 0xFFFFFFFF);
		// fall through
	case 4:
		at = eaSearchInt(key, ea->structptrs, ea->count, value, &found);
		break;
	case 5:
	case 6:
	case 7: {
		// For text keys the number is searched as decimal text. The longest 64-bit value takes 20
		// characters with its sign, so 32 are enough.
		char text[32];
		quick_sprintf(text, sizeof(text), "%I64d", value);
		at = eaSearchText(key, ea->structptrs, ea->count, text, &found);
		break;
	}
	case 8:
	case 9:
		eaReportBadKeyType(key);
		return -1;
	default:
		return eaFindByComparator(key, ea->structptrs, ea->count, &value,
			ParserGetCompareIntKeyFunction(key->tpi, key->column));
	}
	return found ? at : -1;
}

int eaIndexedFindUsingIntInternal(ccEArrayHandle handle, int64_t key)
{
	const EArray *ea = eaOf(handle);
	if (!ea)
		return -1;
	ParseTable *tpi = eaIndexedTableForFind(ea);
	EaIndexKey k;
	// The order matters: k is filled only by the last test, and an empty array returns before its
	// table information is needed.
	if (!tpi || !ea->count || !eaIndexKeyOf(tpi, &k))
		return -1;
	return eaFindInt(&k, ea, key);
}

int eaIndexedFindUsingStringInternal(ccEArrayHandle handle, const char *key)
{
	const EArray *ea = eaOf(handle);
	if (!ea)
		return -1;
	ParseTable *tpi = eaIndexedTableForFind(ea);
	EaIndexKey k;
	if (!tpi || !ea->count || !eaIndexKeyOf(tpi, &k) || !eaKeyKindValid(&k))
		return -1;
	const ParseTable *col = &tpi[k.column];
	if (TOK_GET_TYPE(col->type) == TOK_INT_X && col->subtable) {
		// An integer column with a define table can be searched by name. 0x80000000 is passed as
		// the default and so means that the name is not known; the text is then read as a plain
		// number further down.
		int v = StaticDefineIntLookupInt((const StaticDefine *)col->subtable, key ? key : "", (int)0x80000000);
		if (v != (int)0x80000000)
			return eaFindInt(&k, ea, v);
	}
	bool found = false;
	int at;
	if (k.kind >= 1 && k.kind <= 4)
		at = eaSearchInt(&k, ea->structptrs, ea->count, fast_atoi64(key ? key : ""), &found);
	else if (k.kind >= 5 && k.kind <= 7)
		at = eaSearchText(&k, ea->structptrs, ea->count, key, &found);
	else {
		if (k.kind == 8 || k.kind == 9) {
			// The report is made once per run and not once per search, as this path may be taken
			// often.
			static bool reported;
			if (!reported) {
				reported = true;
				Errorf(1, __FILE__, __LINE__, "Searching %s by a struct key as text is slow: its key column %s is a struct",
					ParserGetTableName(tpi), eaKeyColumnName(&k));
			}
			// Key texts need not sort as the keys do: every element is asked.
			ParserCompareContext ctx = {tpi, k.column};
			for (int i = 0; i < ea->count; i++)
				if (!ParserCompareTextToStructKey(&ctx, &key, &ea->structptrs[i]))
					return i;
			return -1;
		}
		return eaFindByComparator(&k, ea->structptrs, ea->count, &key, ParserGetKeyCompareFunction(tpi, k.column));
	}
	return found ? at : -1;
}

int eaIndexedFindByStructInternal(ccEArrayHandle handle, const void *probe)
{
	const EArray *ea = eaOf(handle);
	if (!ea) {
		// A null array raises the assertion here, whereas the int and string searches just return
		// -1.
		HK_CHECK(false, "0", "eaIndexedFind must be called on an Indexed earray");
		return -1;
	}
	ParseTable *tpi = eaIndexedTableForFind(ea);
	EaIndexKey k;
	if (!tpi || !ea->count || !eaIndexKeyOf(tpi, &k) || !eaKeyKindValid(&k))
		return -1;
	bool found = false;
	int at = eaSearchStruct(&k, ea->structptrs, ea->count, probe, &found);
	return found ? at : -1;
}

int eaIndexedAddInternal(cEArrayHandle handle, const void *element, const char *file, int line)
{
	EArray *ea = eaOf((ccEArrayHandle)handle);
	if (!ea) {
		HK_CHECK(false, "0", "eaIndexedAdd must be called on an Indexed earray");
		return 0;
	}
	ParseTable *tpi = (ParseTable *)ea->tableandflags;
	if (!HK_CHECK(tpi, "tpi", "eaIndexedAdd must be called on an Indexed earray"))
		return 0;
	EaIndexKey k;
	if (!eaIndexKeyOf(tpi, &k)) {
		eaReportBadKeyType(&k);
		return 0;
	}
	if (!eaKeyKindValid(&k))
		return 0;
	bool found = false;
	int at = eaSearchStruct(&k, ea->structptrs, ea->count, element, &found);
	// Keys are unique in an indexed array: an equal key, or one that cannot be compared, makes the
	// call return 0. The element then still belongs to the caller.
	if (at < 0 || found)
		return 0;
	// The position found keeps the order, so the insert is marked as indexed. Inserting may
	// replace a shared template or move the block, which leaves ea out of date; it is not used
	// after this.
	return eaInsertInternal(handle, element, at, true, file, line);
}

// A search that found nothing gives -1 and so null. Otherwise the element is handed to the caller,
// and the order-keeping removal leaves the array searchable.
static void *eaRemoveAtFound(cEArrayHandle handle, int at) { return at < 0 ? nullptr : vaRemove(handle, at); }

void *eaIndexedRemoveUsingIntInternal(cEArrayHandle handle, int64_t key)
{
	return eaRemoveAtFound(handle, eaIndexedFindUsingIntInternal((ccEArrayHandle)handle, key));
}

void *eaIndexedRemoveUsingStringInternal(cEArrayHandle handle, const char *key)
{
	return eaRemoveAtFound(handle, eaIndexedFindUsingStringInternal((ccEArrayHandle)handle, key));
}

bool eaIndexedPushUsingStringIfPossibleInternal(cEArrayHandle handle, const char *key, const void *element,
	const char *file, int line)
{
	ParseTable *tpi = *handle ? (ParseTable *)eaHeader(*handle)->tableandflags : nullptr;
	if (!HK_CHECK(tpi, "tpi", "eaIndexedPushUsingStringIfPossible must be called on an Indexed earray"))
		return false;
	// An empty key or one already in the array is turned down quietly; the assertions are kept for
	// misuse.
	if (!key || !key[0] || eaIndexedFindUsingStringInternal((ccEArrayHandle)handle, key) >= 0)
		return false;
	int column = ParserGetTableKeyColumn(tpi);
	if (column < 0)
		return false;
	char number[32];
	const char *pObjKey;
	// The element's own key is read back as text according to the column's type. Integer columns
	// are written in decimal, and types not listed count as an empty key.
	switch (TOK_GET_TYPE(tpi[column].type)) {
	case TOK_STRING_X:
	case TOK_CURRENTFILE_X:
	case TOK_FILENAME_X: pObjKey = TokenStoreGetString(tpi, column, element, 0, NULL); break;
	case TOK_REFERENCE_X: pObjKey = TokenStoreGetRefString(tpi, column, element); break;
	case TOK_U8_X:
	case TOK_INT16_X:
	case TOK_INT_X:
	case TOK_INT64_X:
		quick_sprintf(number, sizeof(number), "%I64d", TokenStoreGetIntAuto(tpi, column, element, 0, NULL));
		pObjKey = number;
		break;
	default: pObjKey = NULL; break;
	}
	if (!pObjKey)
		pObjKey = "";
	// The element would be filed under its own key and not under the one given, so a later search
	// with key would not find it. The comparison ignores case, and a mismatch leaves the array
	// unchanged.
	if (utils_stricmp(pObjKey, key) != 0) {
		if (devassertIsAssert())
			superassertf("utils_stricmp(pObjKey, key) == 0",
				"eaIndexedPushUsingStringIfPossible called with non-matching keys %s and %s for TPI %s", 0, file, line,
				pObjKey, key, ParserGetTableName(tpi));
		else
			devassertErrorf(file, line,
				"devassert: %s;eaIndexedPushUsingStringIfPossible called with non-matching keys %s and %s for TPI %s",
				"stricmp(pObjKey, key) == 0", pObjKey, key, ParserGetTableName(tpi));
		return false;
	}
	return eaIndexedAddInternal(handle, element, file, line) != 0;
}

bool eaIndexedPushUsingIntIfPossibleInternal(cEArrayHandle handle, int64_t key, const void *element, const char *file,
	int line)
{
	ParseTable *tpi = *handle ? (ParseTable *)eaHeader(*handle)->tableandflags : nullptr;
	if (!HK_CHECK(tpi, "tpi", nullptr))
		return false;
	// A key of 0 is turned down like the empty string in the text version.
	if (!key || eaIndexedFindUsingIntInternal((ccEArrayHandle)handle, key) >= 0)
		return false;
	int column = ParserGetTableKeyColumn(tpi);
	if (column < 0)
		return false;
	int64_t iObjKey = TokenStoreGetIntAuto(tpi, column, element, 0, NULL);
	if (iObjKey != key) {
		if (devassertIsAssert())
			superassertf("iObjKey == key",
				"eaIndexedPushUsingIntIfPossible called with non-matching keys %I64d and %I64d for TPI %s", 0, file, line,
				iObjKey, key, ParserGetTableName(tpi));
		else
			devassertErrorf(file, line,
				"devassert: %s;eaIndexedPushUsingIntIfPossible called with non-matching keys %I64d and %I64d for TPI %s",
				"iObjKey == key", iObjKey, key, ParserGetTableName(tpi));
		return false;
	}
	return eaIndexedAddInternal(handle, element, file, line) != 0;
}

int eaSortByKeyInternal(cEArrayHandle handle, struct ParseTable *table)
{
	if (!table)
		return 0;
	int column = ParserGetTableKeyColumn(table);
	ParserCompareFieldFunction cmp = column < 0 ? NULL : ParserGetCompareFunction(table, column);
	// The result is 0 only when the array cannot be sorted by key: no table, no key column or no
	// comparator. A null array or one with fewer than two elements counts as sorted.
	if (!cmp)
		return 0;
	EArray *ea = eaOf((ccEArrayHandle)handle);
	if (ea && ea->count > 1) {
		ParserCompareContext ctx = {table, column};
		// The comparator's order has to agree with that of the fast key readers in eaSearchStruct,
		// because arrays sorted here are later searched through those.
		qsortG_s(ea->structptrs, (uint32_t)ea->count, sizeof(void *), cmp, &ctx);
	}
	return 1;
}

int eaIndexedSetTableInternal(cEArrayHandle handle, struct ParseTable *table, const char *file, int line)
{
	if (!*handle)
		eaCreateInternal(handle, file, line);
	EArray *pArray = eaOf((ccEArrayHandle)handle);
	if (!pArray)
		return 1;
	const void *pOldTable = pArray->tableandflags;
	if (!pOldTable) {
		// Sorting comes before the table is set, so an array marked as indexed is already in key
		// order. If it cannot be sorted it stays a plain array. The sort works in place, so pArray
		// remains valid.
		if (!eaSortByKeyInternal(handle, table)) {
			HK_CHECK(false, "0", "Invalidly attempted to enable indexing on array");
			return 1;
		}
		pArray->tableandflags = table;
	} else if (pOldTable != (const void *)table)
		HK_CHECK(false, "pOldTable == tpi", "Changing indexed EArray to another type is invalid (disable indexed first)");
	return 1;
}

int eaIndexedEnableInternal(cEArrayHandle handle, struct ParseTable *table, const char *file, int line)
{
	EArray *ea = eaOf((ccEArrayHandle)handle);
	// A null array, or an empty one without a table, takes the shared template of the table, so
	// empty indexed arrays cost no block of their own. An array with elements is sorted and marked
	// where it is.
	if (!ea || (!ea->count && !ea->tableandflags)) {
		if (ea)
			vaDestroy(handle);
		*handle = eaIndexedTemplateFor(table, file, line);
		return 0;
	}
	return eaIndexedSetTableInternal(handle, table, file, line);
}

int eaIndexedDisableInternal(cEArrayHandle handle, const char *file, int line)
{
	if (!*handle)
		return 0;
	// Clearing the table word in the shared template would end indexing for every handle that
	// holds it. Detaching first gives this array its own block to change.
	eaDetachTemplate(handle, file, line);
	if (*handle)
		eaHeader(*handle)->tableandflags = nullptr;
	return 1;
}

// ---------------------------------------------------------------------------
// Struct arrays: elements created, copied and destroyed through the struct
// parser

// Orders two elements by key as the index does.
static int eaCompareElementKeys(const EaIndexKey *key, const void *a, const void *b)
{
	if (key->kind >= 1 && key->kind <= 4)
		return eaCmp64(eaFastIntKey(key, a), eaFastIntKey(key, b));
	if (key->kind >= 5 && key->kind <= 7)
		return ParserCompareKeyTexts(eaFastTextKey(key, a), eaFastTextKey(key, b));
	if ((key->kind == 8 || key->kind == 9) && key->keyTable)
		return eaCompareStructKeys(key, eaFastStructKey(key, a), eaFastStructKey(key, b));
	ParserCompareFieldFunction cmp = ParserGetCompareFunction(key->tpi, key->column);
	ParserCompareContext ctx = {key->tpi, key->column};
	// Without a comparator elements count as equal, so callers have to check for one beforehand,
	// as the merge does.
	return cmp ? cmp(&ctx, &a, &b) : 0;
}

int eaIndexedMergeInternal(cEArrayHandle dest, cEArrayHandle source, EArrayMergeCallback callback, void *userData,
	const char *file, int line)
{
	ParseTable *tpi = (ParseTable *)eaIndexedGetTable_inline(dest);
	if (!tpi || tpi != eaIndexedGetTable_inline(source))
		return 0;
	EaIndexKey key;
	if (!HK_CHECK(eaIndexKeyOf(tpi, &key), "iKeyColumn != -1", nullptr) || !eaKeyKindValid(&key))
		return 0;
	// Asked before anything moves, so that a table without a usable comparator cannot leave the
	// two arrays half merged.
	if (key.kind < 1 || key.kind > 7) {
		if (!ParserGetCompareFunction(tpi, key.column)) {
			eaReportBadKeyType(&key);
			return 0;
		}
	}
	int n = eaSizeInline(source);
	// i only moves forward, since both arrays are sorted by the same key. Merging 20 25 40 into 10
	// 20 30 replaces the 20, inserts 25 before 30 and appends 40, which leaves five elements.
	int i = 0;
	for (int j = 0; j < n; j++) {
		void *s = (*source)[j];
		for (;;) {
			int count = eaSizeInline(dest);
			// At the end of dest the result is forced to -1, so the remaining source elements are
			// inserted there.
			int c = i < count ? eaCompareElementKeys(&key, s, (*dest)[i]) : -1;
			if (c > 0) {
				i++;
				continue;
			}
			if (c == 0) {
				// On equal keys the source wins: dest's struct is destroyed and the source's takes
				// over its slot, which keeps the order as it was.
				StructDestroyVoid(tpi, (*dest)[i]);
				(*dest)[i] = s;
			} else
				eaInsertInternal(dest, s, i, true, file, line);
			break;
		}
		// The callback runs after the element is in place, with i as its index at that moment;
		// later inserts lie behind it.
		if (callback)
			callback(dest, i, userData);
		i++;
	}
	// The elements now belong to dest, so source is emptied without destroying them. With no
	// elements nothing is written, as source may then be a shared template.
	if (n)
		eaHeader(*source)->count = 0;
	return eaSizeInline(dest);
}

int eaSortByColumnInternal(cEArrayHandle handle, struct ParseTable *table, int column)
{
	if (!table || column < 0 || column >= ParserGetTableNumColumns(table))
		return 0;
	ParserCompareFieldFunction cmp = ParserGetCompareFunction(table, column);
	if (!cmp)
		return 0;
	EArray *ea = eaOf((ccEArrayHandle)handle);
	if (ea && ea->count > 1) {
		ParserCompareContext ctx = {table, column};
		// Stable sorting keeps elements with equal column values in their former order. The
		// comparator wants addresses of element pointers, which is why it gets those of the
		// lambda's parameters.
		std::stable_sort(ea->structptrs, ea->structptrs + ea->count,
			[&](void *a, void *b) { return cmp(&ctx, &a, &b) < 0; });
	}
	return 1;
}

void eaClearStructInternal(cEArrayHandle handle, struct ParseTable *table)
{
	EArray *ea = eaOf((ccEArrayHandle)handle);
	if (!ea)
		return;
	for (int i = ea->count - 1; i >= 0; i--) {
		if (ea->structptrs[i]) {
			StructDestroyVoid(table, ea->structptrs[i]);
			ea->structptrs[i] = nullptr;
		}
	}
	ea->count = 0;
}

void eaDestroyStructInternal(cEArrayHandle handle, struct ParseTable *table)
{
	eaClearStructInternal(handle, table);
	eaDestroyInternal(handle);
}

void eaCopyStructsInternal(ccEArrayHandle source, cEArrayHandle dest, struct ParseTable *table, const char *file,
	int line)
{
	int n = eaSizeInline(source);
	if (!n && !*dest)
		return;
	// Surplus structs are destroyed before the resize, because lowering the count would only lose
	// the pointers to them.
	while (eaSizeInline(dest) > n)
		StructDestroyVoid(table, vaPop(dest));
	// New slots are zeroed, and the loop below takes a null slot as the sign to allocate a struct.
	// Structs already in dest are reused and copied over.
	vaSetSize(dest, n, true, file, line);
	for (int i = 0; i < n; i++) {
		const void *from = (*source)[i];
		void *to = (*dest)[i];
		if (!from) {
			if (to)
				StructDestroyVoid(table, to);
			(*dest)[i] = nullptr;
			continue;
		}
		if (!to)
			to = (*dest)[i] = StructAlloc_dbg(table, nullptr, file, line);
		if (to)
			StructCopyVoid(table, from, to, 0, 0, 0);
	}
}

void eaAppendStructCopiesInternal(cEArrayHandle dest, ccEArrayHandle source, struct ParseTable *table, const char *file,
	int line)
{
	int n = eaSizeInline(source);
	bool indexed = eaIndexedGetTable_inline(dest) != nullptr;
	for (int i = 0; i < n; i++) {
		const void *from = (*source)[i];
		void *copy = from ? StructClone_dbg(table, from, nullptr, file, line) : nullptr;
		// The condition is true when the copy found no place: refused by the index, for instance
		// for a key already present, or the push failed. Null elements are appended to a plain
		// array and skipped for an indexed one.
		if (indexed ? (copy && !eaIndexedAddInternal(dest, copy, file, line)) : vaPush(dest, copy, file, line) < 0)
			StructDestroyVoid(table, copy);
	}
}

void eaSetSizeStructInternal(cEArrayHandle handle, struct ParseTable *table, int n, const char *file, int line)
{
	if (!HK_CHECK(!eaIndexedGetTable_inline(handle), "!eaIndexedGetTable_inline(handle)",
			"eaSetSizeStruct not supported for indexed arrays"))
		return;
	// A negative n is treated as 0. Shrinking destroys from the end, and vaPop lowers the count
	// first, so the array holds no destroyed struct.
	int keep = n > 0 ? n : 0;
	while (eaSizeInline(handle) > keep)
		StructDestroyVoid(table, vaPop(handle));
	while (eaSizeInline(handle) < n) {
		void *s = StructCreate_dbg(table, nullptr, file, line);
		if (!s)
			break;
		// A struct that could not be stored has no owner, so it is destroyed at once. The array
		// then keeps the size it has reached.
		if (vaPush(handle, s, file, line) < 0) {
			StructDestroyVoid(table, s);
			break;
		}
	}
}

void *eaGetStructInternal(cEArrayHandle handle, struct ParseTable *table, int index, const char *file, int line)
{
	if (!HK_CHECK(index >= 0, "index >= 0", nullptr))
		index = 0;
	bool indexed = eaIndexedGetTable_inline(handle) != nullptr;
	// Asking for index 3 in an empty plain array creates four structs and returns the last of
	// them.
	while (eaSizeInline(handle) <= index) {
		void *s = StructCreate_dbg(table, nullptr, file, line);
		if (!s)
			return nullptr;
		if (!indexed) {
			if (vaPush(handle, s, file, line) < 0) {
				StructDestroyVoid(table, s);
				return nullptr;
			}
			continue;
		}
		if (eaIndexedAddInternal(handle, s, file, line))
			continue;
		// A fresh struct's key is already present: adding more can never grow
		// the array. Give back the element that holds that key.
		int at = eaIndexedFindByStructInternal((ccEArrayHandle)handle, s);
		StructDestroyVoid(table, s);
		return at >= 0 ? (*handle)[at] : nullptr;
	}
	return (*handle)[index];
}

// ---------------------------------------------------------------------------
// Struct arrays as text: the array is the one field of a registered wrapper
// struct whose element size and table each call sets. The wrapper table is
// shared, so the calls run one at a time.

typedef struct EarrayToStringWrapperStruct_Dummy {
	int x;
} EarrayToStringWrapperStruct_Dummy;
AUTO_STRUCT;

typedef struct EarrayToStringWrapperStruct {
	EarrayToStringWrapperStruct_Dummy **WrapperElements;
} EarrayToStringWrapperStruct;
AUTO_STRUCT;

static CRITICAL_SECTION gStructTextCritSection;
static volatile int32_t gStructTextOnce;

extern "C" ParseTable parse_EarrayToStringWrapperStruct[];

// Points the wrapper's field at table; the previous target goes to *saved
// (a nested call on the same thread restores it).
static bool eaStructTextBegin(ParseTable *table, ParseTable *saved)
{
	if (onceGuardBegin(&gStructTextOnce)) {
		InitializeCriticalSection(&gStructTextCritSection);
		onceGuardEnd(&gStructTextOnce);
	}
	EnterCriticalSection(&gStructTextCritSection);
	// The position of the field is fixed in the code, so its name is checked below before the
	// entry is changed. The whole entry has been saved by then.
	ParseTable *field = &parse_EarrayToStringWrapperStruct[2];
	*saved = *field;
	if (!HK_CHECK(utils_stricmp(parse_EarrayToStringWrapperStruct[2].name, "WrapperElements") == 0,
			"utils_stricmp(parse_EarrayToStringWrapperStruct[2].name, \"WrapperElements\") == 0", nullptr)) {
		// A false result means that the lock is already released, so callers must not call
		// eaStructTextEnd after it.
		LeaveCriticalSection(&gStructTextCritSection);
		return false;
	}
	// The element size and the table have to change together, as they describe the same struct
	// type to the parser.
	field->param = ParserGetTableSize(table);
	field->subtable = table;
	return true;
}

static void eaStructTextEnd(const ParseTable *saved)
{
	ParseTable *field = &parse_EarrayToStringWrapperStruct[2];
	// The entry is put back while the lock is still held. A critical section can be entered again
	// by its own thread, so for a nested call this brings back the outer call's table.
	field->param = saved->param;
	field->subtable = saved->subtable;
	LeaveCriticalSection(&gStructTextCritSection);
}

int eaStructArrayToStringInternal(ccEArrayHandle handle, struct ParseTable *table, char **estr, const char *file,
	int line)
{
	if (!estr)
		return 0;
	// Cleared before the other checks, so a call that fails them leaves an empty text and no old
	// contents.
	estrClear(estr);
	ParseTable saved;
	if (!table || !eaStructTextBegin(table, &saved))
		return 0;
	// The wrapper only borrows the array's pointer, so nothing is destroyed after writing and the
	// array stays with the caller.
	EarrayToStringWrapperStruct wrapper = {(EarrayToStringWrapperStruct_Dummy **)(handle ? *handle : nullptr)};
	int ok = ParserWriteText_dbg(estr, parse_EarrayToStringWrapperStruct, &wrapper, 0, 0, 0, 0, 0, nullptr, file,
		line);
	eaStructTextEnd(&saved);
	return ok;
}

int eaStructArrayFromStringInternal(cEArrayHandle handle, struct ParseTable *table, const char *text, const char *file,
	int line)
{
	ParseTable saved;
	if (!handle || !table || !eaStructTextBegin(table, &saved))
		return 0;
	EarrayToStringWrapperStruct wrapper = {nullptr};
	int ok = ParserReadText(text, parse_EarrayToStringWrapperStruct, &wrapper, 0, nullptr,
		"eaStructArrayFromString_dbg", line);
	// Success moves the parsed struct pointers into the caller's array, writing over those it held
	// without destroying their structs. On failure the parsed structs are destroyed and the
	// caller's array stays unchanged.
	if (ok)
		eaCopyInternal(handle, (ccEArrayHandle)&wrapper.WrapperElements, file, line);
	else
		eaDestroyStructInternal((cEArrayHandle)&wrapper.WrapperElements, table);
	// The structs now belong to the array (or are gone): free only the block.
	eaDestroyInternal((cEArrayHandle)&wrapper.WrapperElements);
	eaStructTextEnd(&saved);
	return ok;
}

#include "earray_cpp_ast.cpp"
