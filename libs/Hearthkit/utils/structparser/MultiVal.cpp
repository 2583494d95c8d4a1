// MultiVal: the variant value, its pool, name tables and operations.
#include "MultiVal.h"

#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "AtExit.h"
#include "autorun.h"
#include "earray.h"
#include "estring.h"
#include "file.h"
#include "memorybudget.h"
#include "memtrack.h"
#include "stringcache.h"
#include "superassert.h"
#include "threadsafememorypool.h"
#include "threadutil.h"

// Implements a tagged variant: the low byte of the type word selects which member of the payload
// union is live, and MULTI_OWNED decides whether clearing a value frees that payload. Records come
// from a shared pool through a small per-thread cache, and MultiValCreate and MultiValDestroy are
// the two ends of that path. The setters clear the old payload first, then store either a private
// copy with the owned bit or a borrowed pointer without it; MultiValCopyEx makes the same choice
// for copies. The name table, getters and raw-access functions dispatch on the kind. A record has
// to be zeroed or hold a valid value before a setter or copy touches it, because clearing reads
// its type.
AUTO_MEMBUDGET("GameSystems");

ThreadSafeMemoryPool tsmemPoolMultiVal;

static void multiValMakePool(void)
{
	memBudgetAddStructMappingIfNew("MultiVal", __FILE__);
	tsmpInit(&tsmemPoolMultiVal, 128, sizeof(MultiVal), 0, "MultiVal", "MultiVal");
}

void MultiValInitPool(void)
{
	// A non-zero structSize is the sign that the pool exists; MultiValCreate tests the same field
	// before it allocates.
	if (!HK_CHECK(!tsmemPoolMultiVal.structSize, "!tsmemPoolMultiVal.structSize", "TSMP_CREATE called twice"))
		return;
	multiValMakePool();
}
AUTO_RUN_FIRST(MultiValInitPool, 30);

// ---- Life cycle -----------------------------------------------------------------

static inline void multiValZero(MultiVal *val)
{
	// The three stores cover the 16 bytes: payload (0-7), type (8-11) and the tail after the type
	// (12-15). Zeroing the full payload also clears the upper half that a narrower member would
	// leave untouched.
	val->intval = 0;
	val->type = 0;
	((uint32_t *)val)[3] = 0;
}

// Per-thread cache in front of the pool: a create or destroy on the owning
// thread takes no interlocked operation. Cached values stay taken from the
// pool (its counts include them); a thread's cache goes back to the pool when
// the thread ends. A cached value carries MULTIVAL_CACHED as its type, so a
// second destroy of it is caught as the pool would catch it.
#define MULTIVAL_CACHE_SIZE 64
// Bit 31 is set in this pattern, so a cached record would look like an owning value to
// MultiValClear. MultiValDestroy therefore tests for it before it clears, and MultiValCreate
// zeroes the record on the way out.
#define MULTIVAL_CACHED 0xFCFCFCFCu

// A stack: vals[0] to vals[count - 1] are free records, and the last one pushed is the first
// reused. Only the owning thread touches it, so it needs no lock.
typedef struct MultiValThreadCache {
	int count;
	MultiVal *vals[MULTIVAL_CACHE_SIZE];
} MultiValThreadCache;

#define MULTIVAL_NO_CACHE ((MultiValThreadCache *)(intptr_t)-1) // the thread has ended its cache

// Has three states: null before the thread's first use, MULTIVAL_NO_CACHE after its exit callback
// has run, otherwise the live cache.
static thread_local MultiValThreadCache *tCache;
// One slot index serves the whole process. The slot holds the same pointer as tCache, but it is
// the slot's value that the exit callback receives.
static uint32_t sCacheSlot = THREADLOCAL_INVALID;
static volatile int32_t sCacheGuard;

// Returns the thread's cached records to the pool, then frees the cache block. The records must go
// first, since the list of them lives in that block.
static void multiValCacheThreadExit(void *userData, uint32_t threadId, void *tlsValue)
{
	(void)userData;
	(void)threadId;
	MultiValThreadCache *cache = (MultiValThreadCache *)tlsValue;
	if (!cache)
		return;
	for (int i = 0; i < cache->count; i++)
		tsmpFree(&tsmemPoolMultiVal, cache->vals[i]);
	// Both references to the cache are replaced before the block is freed. The marker, unlike
	// null, stops a later create or destroy on this thread from building a new cache that no
	// callback would release.
	threadLocalSet(sCacheSlot, nullptr);
	tCache = MULTIVAL_NO_CACHE;
	memTrackFree(cache, MEMTRACK_BLOCK_ORDINARY);
}

// Reached while tCache is null. It allocates the shared slot on first use, then builds this
// thread's own cache and publishes it in both the slot and tCache.
static MultiValThreadCache *multiValThreadCacheSlow(void)
{
	// The guard lets one thread allocate the slot and register the callback; the outer test skips
	// the guard once the slot is known.
	if (sCacheSlot == THREADLOCAL_INVALID && onceGuardBegin(&sCacheGuard)) {
		sCacheSlot = threadLocalAlloc();
		if (sCacheSlot != THREADLOCAL_INVALID)
			atExitRegister(multiValCacheThreadExit, nullptr, (int)sCacheSlot);
		onceGuardEnd(&sCacheGuard);
	}
	// Without a slot there would be no exit callback to return the records, so no cache is made
	// and callers go straight to the pool. tCache stays null, so the next call comes back here.
	if (sCacheSlot == THREADLOCAL_INVALID)
		return NULL;
	MultiValThreadCache *cache = (MultiValThreadCache *)memTrackCalloc(1, sizeof(MultiValThreadCache),
		MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	threadLocalSet(sCacheSlot, cache); // also arms the thread's exit callbacks
	tCache = cache;
	return cache;
}

// A null result means "use the pool directly"; both callers handle it.
static inline MultiValThreadCache *multiValThreadCache(void)
{
	MultiValThreadCache *cache = tCache;
	if (HK_LIKELY(cache))
		return cache == MULTIVAL_NO_CACHE ? NULL : cache;
	return multiValThreadCacheSlow();
}

MultiVal *MultiValCreate(void)
{
	if (HK_UNLIKELY(!tsmemPoolMultiVal.structSize))
		multiValMakePool(); // used before start-up step 0
	// Takes the newest cached record if there is one, otherwise asks the pool. A record may have
	// been created on another thread, since a destroy caches it on the thread that calls it.
	MultiValThreadCache *cache = multiValThreadCache();
	MultiVal *val;
	if (cache && cache->count)
		val = cache->vals[--cache->count];
	else
		val = (MultiVal *)tsmpAlloc(&tsmemPoolMultiVal);
	// Needed on both paths: a cached record still carries MULTIVAL_CACHED, and the rest of the
	// code expects a new value to be of kind NON.
	multiValZero(val);
	return val;
}

static inline void *multiValAllocBlock(size_t bytes)
{
	return memTrackCalloc(1, bytes, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
}

// Has the MultiValAllocator signature but ignores the context. Its blocks are ordinary tracked
// ones, which is what lets MultiValClear release them with memTrackFree.
void *MultiValDefaultAlloc(void *allocContext, size_t bytes)
{
	(void)allocContext;
	return multiValAllocBlock(bytes);
}

void MultiValClear(MultiVal *val)
{
	if (!val)
		return;
	// Without the owned bit the payload belongs to someone else and is only forgotten. With it,
	// the kind picks the matching release, because arrays and plain blocks are freed by different
	// calls.
	if (val->type & MULTI_OWNED) {
		switch (MULTI_KIND(val->type)) {
		case MULTI_INTARRAY:
		case MULTI_FLOATARRAY: ea32Destroy(&val->intarray); break;
		case MULTI_NP_ENTITYARRAY:
		case MULTI_MULTIVALARRAY: // an EArray as ENT: freeing it as a block corrupts the heap
			eaDestroy(&val->ptrarray);
			break;
		case MULTI_VEC3:
		case MULTI_VEC4:
		case MULTI_MAT4:
		case MULTI_QUAT:
		case MULTI_STRING:
		case MULTI_NP_POINTER:
			if (val->ptr)
				memTrackFree(val->ptr, MEMTRACK_BLOCK_ORDINARY);
			break;
		case MULTI_NONE: devassertmsg(0, "Attempting to free type of NONE."); break;
		case MULTI_INT32:
		case MULTI_INT:
		case MULTI_FLOAT32:
		case MULTI_FLOAT: break; // numbers live in place: nothing to free
		default:
			devassertmsg(0, "Attempting to free unknown type.");
			if (val->ptr)
				memTrackFree(val->ptr, MEMTRACK_BLOCK_ORDINARY);
			break;
		}
	}
	// Runs for borrowed values too. It drops the pointer and the owned bit, so a second clear does
	// nothing.
	multiValZero(val);
}

void MultiValDestroy(MultiVal *val)
{
	if (!val)
		return;
	// This test has to come before the clear, which would treat the marker as an owned value of
	// unknown kind.
	if (!HK_CHECK(val->type != MULTIVAL_CACHED, "val->type != 0xFCFCFCFC",
			"Freeing memory which has already been freed"))
		return;
	if (val->type)
		MultiValClear(val);
	MultiValThreadCache *cache = multiValThreadCache();
	if (!cache) {
		tsmpFree(&tsmemPoolMultiVal, val);
		return;
	}
	// Worked through: at count 64, entries 32 to 63 go to the pool and count becomes 32; the new
	// record is then stored at index 32, leaving 33. Keeping half means that neither a run of
	// creates nor a run of destroys reaches the pool at once.
	if (cache->count == MULTIVAL_CACHE_SIZE) {
		// Full: half goes back to the pool.
		for (int i = MULTIVAL_CACHE_SIZE / 2; i < MULTIVAL_CACHE_SIZE; i++)
			tsmpFree(&tsmemPoolMultiVal, cache->vals[i]);
		cache->count = MULTIVAL_CACHE_SIZE / 2;
	}
	val->type = MULTIVAL_CACHED;
	cache->vals[cache->count++] = val;
}

// Identity rotation, zero translation.
static float sIdentityMat4[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
static const char sDummyString[] = "DummyMultiValString";

void MultiValSetDummy(MultiVal *val, MultiValType type)
{
	// The old contents are overwritten, not cleared, so val must not own a payload here. The word
	// is stored as given; for MAT and STR the payload is static data, so type must not carry
	// MULTI_OWNED.
	val->type = type;
	((uint32_t *)val)[3] = 0;
	switch (MULTI_KIND(type)) {
	case MULTI_INT: val->intval = 1; break;
	case MULTI_FLOAT: val->floatval = 1.0; break;
	case MULTI_MAT4:
		// Zeroing the 64-bit payload first keeps its upper half zero where a pointer is only 4
		// bytes wide.
		val->intval = 0;
		val->vec = sIdentityMat4;
		break;
	case MULTI_STRING:
		val->intval = 0;
		val->str = sDummyString;
		break;
	default: val->intval = 0; break;
	}
}

MultiVal *MultiValCreateDummy(MultiValType type)
{
	MultiVal *val = MultiValCreate();
	MultiValSetDummy(val, type);
	return val;
}

// ---- Copies -----------------------------------------------------------------------

static int blockBytes(uint32_t kind)
{
	// Sizes are in bytes, 4 per float: a Mat4 has 12 floats, so 48. A result of 0 also serves
	// other functions as the test for "not a fixed-size float block".
	switch (kind) {
	case MULTI_VEC3: return 12;
	case MULTI_VEC4: return 16;
	case MULTI_QUAT: return 16;
	case MULTI_MAT4: return 48;
	default: return 0;
	}
}

// The payloads of two values of one kind are equal (early out of a copy).
static int payloadsEqual(const MultiVal *a, const MultiVal *b, uint32_t kind)
{
	switch (kind) {
	case MULTI_VEC3:
	case MULTI_VEC4:
	case MULTI_MAT4:
	case MULTI_QUAT: {
		// The same non-null block is equal without comparing. Two null blocks report unequal,
		// which merely sends the copy down its normal path.
		if (a->vec == b->vec)
			return a->vec != NULL;
		if (!a->vec || !b->vec)
			return 0;
		// The block size divided by 4 gives the float count, for example 48 / 4 = 12 for a Mat4.
		// The negated == in the loop makes a NaN count as different, so such a block is copied
		// again.
		int n = blockBytes(kind) / 4;
		for (int i = 0; i < n; i++)
			if (!(a->vec[i] == b->vec[i]))
				return 0;
		return 1;
	}
	case MULTI_STRING:
		if (a->str == b->str)
			return 1;
		return a->str && b->str && !strcmp(a->str, b->str);
	default: return 0;
	}
}

void MultiValCopyEx(MultiVal *dst, const MultiVal *src, MultiValAllocator alloc, void *allocContext, int forceOwned)
{
	// The result depends on source and allocator. A borrowed source with the default allocator is
	// shared unless forceOwned is set; otherwise strings, float blocks and INS, FLS and ENT arrays
	// are duplicated. Only duplicates made with the default allocator are marked owned.
	if (dst == src)
		return; // clearing dst would free src's payload first
	// A borrowed string that the string cache holds lives as long as the
	// process: the caller's arena need not copy it.
	if (alloc && src && MULTI_KIND(src->type) == MULTI_STRING && !(src->type & MULTI_OWNED) && src->str &&
		allocFindString(src->str) == src->str)
		alloc = NULL;
	int defaultAlloc = !alloc;
	if (defaultAlloc)
		alloc = MultiValDefaultAlloc;
	// Reads dst, so dst must already be a valid value; a zeroed one will do. For equal strings or
	// float blocks this saves a free and a new allocation.
	if (src && defaultAlloc && MULTI_KIND(dst->type) == MULTI_KIND(src->type) &&
		payloadsEqual(dst, src, MULTI_KIND(src->type)))
		return;
	MultiValClear(dst);
	if (!src)
		return;
	// The whole record is copied, operator bits included. dst then points at the source's payload,
	// which has to outlive both values.
	if (!(src->type & MULTI_OWNED) && defaultAlloc && !forceOwned) {
		*dst = *src;
		return;
	}
	uint32_t kind = MULTI_KIND(src->type);
	// Only a payload copied here is owned: numbers live in place, and the
	// size of a PTR block or the elements of a FIL array are not known, so
	// those copies borrow (the block is freed once, by its owner).
	int owns = defaultAlloc;
	// Brings over the operator bits and flags along with the kind. The owned bit copied here is
	// provisional and is settled at the end of the function.
	dst->type = src->type;
	switch (kind) {
	case MULTI_INTARRAY:
	case MULTI_FLOATARRAY:
		dst->intarray = NULL;
		// A null allocator asks for an ordinary array that ea32Destroy can release later;
		// otherwise the caller's allocator and context supply the memory.
		ea32Compress(&dst->intarray, &src->intarray, defaultAlloc ? NULL : (EArrayCompressAllocator)alloc,
			allocContext);
		break;
	case MULTI_NP_ENTITYARRAY:
		dst->ptrarray = NULL;
		eaCompress(&dst->ptrarray, &src->ptrarray, defaultAlloc ? NULL : (EArrayCompressAllocator)alloc, allocContext);
		break;
	case MULTI_VEC3:
	case MULTI_VEC4:
	case MULTI_MAT4:
	case MULTI_QUAT:
	case MULTI_STRING: {
		// A null payload stays null and unowned, which also keeps strlen and memcpy away from a
		// null pointer.
		if (!src->ptr) {
			dst->intval = 0;
			owns = 0;
			break;
		}
		// Strings include the terminator: "abc" takes 4 bytes. Float blocks use their fixed size.
		size_t bytes = kind == MULTI_STRING ? strlen(src->str) + 1 : (size_t)blockBytes(kind);
		void *block = alloc(allocContext, bytes);
		dst->intval = 0;
		if (block)
			memcpy(block, src->ptr, bytes);
		else
			owns = 0;
		dst->ptr = block;
		break;
	}
	default:
		// Every kind below INS, PTR, FIL and the rest: bit for bit.
		dst->intval = src->intval;
		owns = 0;
		break;
	}
	// Ownership follows what was done here, not the source's bit. Copying an owned PTR value
	// therefore clears the bit in dst, or both values would free one block.
	if (owns)
		dst->type |= MULTI_OWNED;
	else
		dst->type &= ~MULTI_OWNED;
}

void MultiValCopy(MultiVal *dst, const MultiVal *src) { MultiValCopyEx(dst, src, NULL, NULL, 0); }

void MultiValDeepCopy(MultiVal *dst, const MultiVal *src) { MultiValCopyEx(dst, src, NULL, NULL, 1); }

// Returns a pooled record to be released with MultiValDestroy. A borrowed payload is still shared
// with src.
MultiVal *MultiValDup(const MultiVal *src)
{
	MultiVal *val = MultiValCreate();
	MultiValCopy(val, src);
	return val;
}

// With an allocator, both the record and its copied payload come from it, so the result must not
// be given to MultiValDestroy, which would put foreign memory into the pool. With a null allocator
// the result is a pooled value that does need destroying.
MultiVal *MultiValDupWithAllocator(const MultiVal *src, MultiValAllocator alloc, void *allocContext)
{
	if (!alloc)
		return MultiValDup(src);
	MultiVal *val = (MultiVal *)alloc(allocContext, sizeof(MultiVal));
	if (!val)
		return NULL;
	// MultiValCopyEx reads and clears its destination, so the fresh memory has to be a valid empty
	// value first.
	multiValZero(val);
	MultiValCopyEx(val, src, alloc, allocContext, 0);
	// The caller's arena owns the memory: the value never frees it.
	val->type &= ~MULTI_OWNED;
	return val;
}

// ---- Setters ------------------------------------------------------------------------

void MultiValSetInt(MultiVal *val, int64_t value)
{
	MultiValClear(val);
	val->type = MULTI_INT;
	val->intval = value;
}

void MultiValSetFloat(MultiVal *val, double value)
{
	MultiValClear(val);
	val->type = MULTI_FLOAT;
	val->floatval = value;
}

// Borrows text, which must stay alive and unchanged for as long as val refers to it.
void MultiValSetString(MultiVal *val, const char *text)
{
	MultiValClear(val);
	val->type = MULTI_STRING;
	val->str = text;
}

static char *multiValStrdup(const char *text)
{
	size_t n = strlen(text) + 1;
	char *copy = (char *)memTrackMalloc(n, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	memcpy(copy, text, n);
	return copy;
}

void MultiValSetStringCopy(MultiVal *val, const char *text)
{
	// The clear comes before the copy, so text must not be the string val itself owns. A null text
	// gives an owned value with a null pointer, which MultiValClear accepts.
	MultiValClear(val);
	val->type = MULTI_STRING | MULTI_OWNED;
	val->str = text ? multiValStrdup(text) : NULL;
}

void MultiValSetStringLen(MultiVal *val, const char *text, int length)
{
	MultiValClear(val);
	// A negative length becomes 0 and yields an empty string. Otherwise exactly length bytes are
	// copied, so text needs no terminator but must have that many readable bytes. A null text
	// gives filler: length 3 makes "***".
	if (length < 0)
		length = 0;
	char *block = (char *)memTrackMalloc((size_t)length + 1, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	if (text)
		memcpy(block, text, (size_t)length);
	else
		memset(block, '*', (size_t)length);
	block[length] = 0;
	val->type = MULTI_STRING | MULTI_OWNED;
	val->str = block;
}

// The expression context's scratch copy (declared here: the context's
// header includes this one for its stack of values).
extern "C" const char *exprContextAllocString(ExprContext *context, const char *text);

void MultiValSetStringInContext(ExprContext *context, MultiVal *val, const char *text)
{
	// Without a context there is no scratch memory to borrow from, so the value gets its own copy.
	if (!context) {
		MultiValSetStringCopy(val, text);
		return;
	}
	MultiValClear(val);
	// The copy lives in the context's scratch memory, which the context
	// releases: the value borrows it.
	val->type = MULTI_STRING;
	val->str = exprContextAllocString(context, text);
}

static void setBlock(MultiVal *val, uint32_t kind, const float *floats)
{
	// Shared by the four copying float setters. The old payload is freed first, so floats must not
	// point into it. Null floats leave the block zero-filled.
	MultiValClear(val);
	int bytes = blockBytes(kind);
	float *block = (float *)multiValAllocBlock((size_t)bytes);
	if (floats)
		memcpy(block, floats, (size_t)bytes);
	val->type = kind | MULTI_OWNED;
	val->vec = block;
}

void MultiValSetVec3(MultiVal *val, const float *floats) { setBlock(val, MULTI_VEC3, floats); }
void MultiValSetVec4(MultiVal *val, const float *floats) { setBlock(val, MULTI_VEC4, floats); }
void MultiValSetQuat(MultiVal *val, const float *floats) { setBlock(val, MULTI_QUAT, floats); }
void MultiValSetMat4(MultiVal *val, const float *matrix) { setBlock(val, MULTI_MAT4, matrix); }

// Takes the address of the array handle and copies the elements, so later changes to the caller's
// array do not show in val. A null argument gives an owned, empty array.
void MultiValSetIntArray(MultiVal *val, int *const *array)
{
	MultiValClear(val);
	val->type = MULTI_INTARRAY | MULTI_OWNED;
	val->intarray = NULL;
	if (array)
		ea32Compress(&val->intarray, array, NULL, NULL);
}

void MultiValSetFloatArray(MultiVal *val, float *const *array)
{
	MultiValClear(val);
	val->type = MULTI_FLOATARRAY | MULTI_OWNED;
	val->floatarray = NULL;
	if (array)
		ea32Compress(&val->floatarray, array, NULL, NULL);
}

void MultiValSetPointerCopy(MultiVal *val, const void *data, size_t bytes)
{
	MultiValClear(val);
	// At least one byte is allocated, so a copy of zero bytes still has a non-null block. The size
	// is not recorded in the value, which is why MultiValCopyEx cannot duplicate it.
	void *block = multiValAllocBlock(bytes ? bytes : 1);
	if (data)
		memcpy(block, data, bytes);
	val->type = MULTI_NP_POINTER | MULTI_OWNED;
	val->ptr = block;
}

// Base of the pointer and Ref setters: no owned bit, so the caller keeps the memory and must keep
// it valid while val uses it.
static inline void setBorrowed(MultiVal *val, uint32_t kind, void *pointer)
{
	MultiValClear(val);
	val->type = kind;
	val->ptr = pointer;
}

void MultiValSetPointer(MultiVal *val, void *pointer) { setBorrowed(val, MULTI_NP_POINTER, pointer); }
void MultiValSetVec3Ref(MultiVal *val, float *pointer) { setBorrowed(val, MULTI_VEC3, pointer); }
void MultiValSetVec4Ref(MultiVal *val, float *pointer) { setBorrowed(val, MULTI_VEC4, pointer); }
void MultiValSetMat4Ref(MultiVal *val, float *pointer) { setBorrowed(val, MULTI_MAT4, pointer); }
void MultiValSetQuatRef(MultiVal *val, float *pointer) { setBorrowed(val, MULTI_QUAT, pointer); }
// Stores the array pointer as it is at the time of the call, not the address of the handle; if the
// caller's handle is later given another array, val does not follow.
void MultiValSetIntArrayRef(MultiVal *val, int **array) { setBorrowed(val, MULTI_INTARRAY, array ? *array : NULL); }
void MultiValSetFloatArrayRef(MultiVal *val, float **array)
{
	setBorrowed(val, MULTI_FLOATARRAY, array ? *array : NULL);
}

// ---- Getters --------------------------------------------------------------------------

static inline void setOk(uint8_t *ok, int value)
{
	if (ok)
		*ok = (uint8_t)value;
}

// Rounds under the current rounding mode (ties to even by default).
static inline int64_t roundFloat(float f) { return (int64_t)lrintf(f); }

// Success is reported up front and each converting case returns directly; whatever reaches the
// bottom resets ok to 0 and returns 0. A result of 0 is therefore only distinguishable from
// failure through ok.
int64_t MultiValGetInt(const MultiVal *val, uint8_t *ok)
{
	setOk(ok, 1);
	switch (MULTI_KIND(val->type)) {
	case MULTI_INT32: return val->int32;
	case MULTI_INT: return val->intval;
	case MULTI_FLOAT32: return roundFloat(val->float32);
	// The double is narrowed to float before rounding. With the default mode 2.5 gives 2 and 3.5
	// gives 4, while 16777217.0 gives 16777216, since a float cannot hold the odd value.
	case MULTI_FLOAT: return roundFloat((float)val->floatval);
	case MULTI_STRING: {
		const char *s = val->str;
		if (s && *s) {
			char *end = NULL;
			errno = 0;
			// The text must be consumed to its end: "12" gives 12, "12x" fails because end stops
			// at the x, and "2147483648" fails as one above INT32_MAX. errno is cleared beforehand
			// because strtoll leaves it alone on success.
			long long n = strtoll(s, &end, 10);
			// A text outside the 32-bit range fails rather than reading as
			// the clamped limit.
			if (end != s && !*end && errno != ERANGE && n >= INT32_MIN && n <= INT32_MAX)
				return (int64_t)n;
		}
		break;
	}
	default: break;
	}
	setOk(ok, 0);
	return 0;
}

double MultiValGetFloat(const MultiVal *val, uint8_t *ok)
{
	setOk(ok, 1);
	switch (MULTI_KIND(val->type)) {
	case MULTI_INT32: return (double)val->int32;
	case MULTI_INT: return (double)val->intval;
	case MULTI_FLOAT32: return (double)val->float32;
	case MULTI_FLOAT: return val->floatval;
	case MULTI_STRING: {
		const char *s = val->str;
		if (s && *s) {
			char *end = NULL;
			// Same rule as for integers: "1.5" gives 1.5, and "1.5x" fails with 0.
			double d = strtod(s, &end);
			if (end != s && !*end)
				return d;
		}
		break;
	}
	default: break;
	}
	setOk(ok, 0);
	return 0;
}

// Compares only the kind byte, so an operator word that carries that kind matches too:
// MULTIOP_IDENTIFIER reads as a string. ok tells that the kind matched; the pointer may still be
// null.
static inline void *getKind(const MultiVal *val, uint32_t kind, uint8_t *ok)
{
	if (MULTI_KIND(val->type) == kind) {
		setOk(ok, 1);
		return val->ptr;
	}
	setOk(ok, 0);
	return NULL;
}

const char *MultiValGetString(const MultiVal *val, uint8_t *ok) { return (const char *)getKind(val, MULTI_STRING, ok); }
float *MultiValGetVec3(const MultiVal *val, uint8_t *ok) { return (float *)getKind(val, MULTI_VEC3, ok); }
float *MultiValGetVec4(const MultiVal *val, uint8_t *ok) { return (float *)getKind(val, MULTI_VEC4, ok); }
float *MultiValGetMat4(const MultiVal *val, uint8_t *ok) { return (float *)getKind(val, MULTI_MAT4, ok); }
float *MultiValGetQuat(const MultiVal *val, uint8_t *ok) { return (float *)getKind(val, MULTI_QUAT, ok); }
void *MultiValGetPointer(const MultiVal *val, uint8_t *ok) { return getKind(val, MULTI_NP_POINTER, ok); }
void **MultiValGetEntityArray(const MultiVal *val, uint8_t *ok)
{
	return (void **)getKind(val, MULTI_NP_ENTITYARRAY, ok);
}

// Returns the address of the payload inside val, so it is valid only as long as val itself.
// Writing through it leaves the type word, and with it the owned bit, unchanged.
void **MultiValGetPointerRef(MultiVal *val, uint8_t *ok)
{
	if (MULTI_KIND(val->type) == MULTI_NP_POINTER) {
		setOk(ok, 1);
		return &val->ptr;
	}
	setOk(ok, 0);
	return NULL;
}

// ---- Predicates --------------------------------------------------------------------

int MultiValIsTrue(const MultiVal *val)
{
	switch (MULTI_KIND(val->type)) {
	case MULTI_INT32:
	case MULTI_NP_POINTER: return val->int32 != 0;
	case MULTI_FLOAT32: return val->float32 != 0.0f;
	case MULTI_FLOAT: return val->floatval != 0.0;
	// Any non-empty text counts as true, "0" included.
	case MULTI_STRING: return val->str && val->str[0];
	case MULTI_NONE:
	// 0xFF is the kind byte of MULTI_INVALID.
	case 0xFF: return 0;
	default: return val->intval != 0;
	}
}

// Tests the whole word, not the kind: MULTIOP_ADD has kind 0 but is not none.
int MultiValIsNone(const MultiVal *val) { return val->type == 0; }
int MultiValIsString(const MultiVal *val) { return MULTI_KIND(val->type) == MULTI_STRING; }
int MultiValIsOperator(const MultiVal *val) { return (val->type & MULTI_OP_MASK) != 0; }

// Relies on the four number kinds being consecutive, 1 to 4; a kind inserted between them would
// count as a number.
int MultiValIsNumber(const MultiVal *val)
{
	uint32_t kind = MULTI_KIND(val->type);
	return kind >= MULTI_INT32 && kind <= MULTI_FLOAT;
}

int MultiValIsEmpty(const MultiVal *val)
{
	if (MULTI_KIND(val->type) == MULTI_STRING)
		return !val->str || !val->str[0];
	return val->int32 == 0;
}

// ---- Names --------------------------------------------------------------------------

typedef struct MultiValName {
	MultiValType type;
	const char *code;     // three letters; null: no code
	const char *readable; // null: none
	// With 0 here the row works in one direction only: MULTIOP_STATICINFO prints as "S_I", but
	// reading "S_I" gives MULTI_INVALID.
	uint8_t readBack;     // MultiValTypeFromString gives this word for the code
} MultiValName;

// clang-format off
static const MultiValName sNames[] = {
	{MULTI_NONE, "NON", "none", 1},
	{MULTI_INT, "INT", "int", 1},
	{MULTI_FLOAT, "FLT", "flt", 1},
	{MULTI_INTARRAY, "INS", "intarray", 1},
	{MULTI_FLOATARRAY, "FLS", "floatarray", 1},
	{MULTI_VEC3, "VEC", "Vec3", 1},
	{MULTI_VEC4, "VC4", "Vec4", 1},
	{MULTI_MAT4, "MAT", "Mat4", 1},
	{MULTI_QUAT, "QAT", "Quat", 1},
	{MULTI_STRING, "STR", "str", 1},
	{MULTI_MULTIVALARRAY, "FIL", "multivalarray", 1},
	{MULTI_NP_ENTITYARRAY, "ENT", "entityarray", 1},
	{MULTI_NP_POINTER, "PTR", "ptr", 1},
	{MULTIOP_ADD, "ADD", "+", 1},
	{MULTIOP_SUBTRACT, "SUB", "minus", 1},
	{MULTIOP_NEGATE, "NEG", "neg", 1},
	{MULTIOP_MULTIPLY, "MUL", "*", 1},
	{MULTIOP_DIVIDE, "DIV", "/", 1},
	{MULTIOP_EXPONENT, "EXP", "^", 1},
	{MULTIOP_BIT_AND, "BAN", "&", 1},
	{MULTIOP_BIT_OR, "BOR", "|", 1},
	{MULTIOP_BIT_NOT, "BNT", "~", 1},
	{MULTIOP_BIT_XOR, "BXR", "BXR", 1},
	{MULTIOP_PAREN_OPEN, "O_P", "(", 1},
	{MULTIOP_PAREN_CLOSE, "C_P", ")", 1},
	{MULTIOP_BRACE_OPEN, "O_B", "{", 1},
	{MULTIOP_BRACE_CLOSE, "C_B", "}", 1},
	{MULTIOP_EQUALITY, "EQU", "=", 1},
	{MULTIOP_LESSTHAN, "LES", "<", 1},
	{MULTIOP_NOTGREATERTHAN, "NGR", "<=", 1},
	{MULTIOP_GREATERTHAN, "GRE", ">", 1},
	{MULTIOP_NOTLESSTHAN, "NLE", ">=", 1},
	{MULTIOP_FUNCTIONCALL, "FUN", "func", 1},
	{MULTIOP_STATICINFO, "S_I", "S_I", 0},
	{MULTIOP_IDENTIFIER, "IDS", "ident", 1},
	{MULTIOP_STATICVAR, "S_V", "staticvar", 1},
	{MULTIOP_COMMA, "COM", ",", 1},
	{MULTIOP_AND, "AND", "and", 1},
	{MULTIOP_OR, "ORR", "or", 1},
	{MULTIOP_NOT, "NOT", "not", 1},
	{MULTIOP_IF, "IF_", "if", 1},
	{MULTIOP_ELSE, "ELS", "else", 1},
	{MULTIOP_ELIF, "ELF", "elif", 1},
	{MULTIOP_ENDIF, "EIF", "endif", 1},
	{MULTIOP_RETURN, "RET", "return", 1},
	{MULTIOP_RETURNIFZERO, "RZ_", "retifzero", 1},
	{MULTIOP_JUMP, "J__", "j", 1},
	{MULTIOP_JUMPIFZERO, "JZ_", "jz", 1},
	{MULTIOP_CONTINUATION, "CON", "continuation", 1},
	{MULTIOP_STATEMENT_BREAK, "STM", ";", 1},
	{MULTIOP_ROOT_PATH, "RP_", "rootpath", 1},
	{MULTIOP_OBJECT_PATH, "OBJ", "objpath", 1},
	{MULTIOP_LOC_MAT4, "L_M", "loc", 1},
	{MULTIOP_LOC_STRING, "L_S", "loc", 1},
};
// clang-format on
#define NAME_COUNT ((int)(sizeof(sNames) / sizeof(sNames[0])))

// Matches the whole word, so flags must be stripped beforehand. The kind matters for operators:
// the two "loc" rows share operator number 40 and differ only in kind.
static const MultiValName *findName(MultiValType type)
{
	for (int i = 0; i < NAME_COUNT; i++)
		if (sNames[i].type == type)
			return &sNames[i];
	return NULL;
}

const char *MultiValTypeToString(MultiValType type)
{
	// Has to precede the game-type test: 0xCCCCCCCC has bits set under that mask and would raise
	// its assertion.
	if (type == MULTI_UNINITIALISED_TYPE)
		return "INV";
	if (type & MULTI_GAME_TYPE_MASK) {
		devassertmsg(0, "Game MultiVal types not currently supported");
		return "INV";
	}
	type = MULTI_FLAGLESS_TYPE(type);
	if (type == MULTI_INVALID)
		return "INV";
	const MultiValName *name = findName(type);
	if (name)
		return name->code;
	devassertmsg(0, "Type not found");
	return "INV";
}

// Letters compare in either case; "_" and digits exactly.
static inline int codeCharMatches(char c, char code)
{
	// The lower-case letter is 32 above the upper-case one, so both "INT" and "int" match the code
	// "INT".
	if (code >= 'A' && code <= 'Z')
		return c == code || c == code + ('a' - 'A');
	return c == code;
}

MultiValType MultiValTypeFromString(const char *text)
{
	if (!text)
		return MULTI_INVALID;
	// Only three characters are compared, so "INTEGER" also gives MULTI_INT. For shorter text the
	// && chain stops at the terminator, which matches no code character, and nothing beyond it is
	// read.
	for (int i = 0; i < NAME_COUNT; i++) {
		const char *code = sNames[i].code;
		if (sNames[i].readBack && codeCharMatches(text[0], code[0]) && codeCharMatches(text[1], code[1]) &&
			codeCharMatches(text[2], code[2]))
			return sNames[i].type;
	}
	return MULTI_INVALID;
}

const char *MultiValTypeToReadableString(MultiValType type)
{
	if (type == MULTI_INVALID)
		return "inv";
	// Words with game bits skip the table and fall through to MultiValTypeToString, which reports
	// them and returns "INV".
	if (!(type & MULTI_GAME_TYPE_MASK)) {
		const MultiValName *name = findName(MULTI_FLAGLESS_TYPE(type));
		if (name && name->readable)
			return name->readable;
	}
	return MultiValTypeToString(type);
}

// Appends to estr, leaving its earlier text in place. Kinds other than INT, FLT and STR add a
// placeholder in development mode and nothing otherwise.
void MultiValToEString(const MultiVal *val, char **estr)
{
	switch (MULTI_KIND(val->type)) {
	case MULTI_INT: estrConcatf(estr, "%I64d", val->intval); break;
	case MULTI_FLOAT: estrConcatf(estr, "%g", val->floatval); break;
	case MULTI_STRING: estrConcatf(estr, "%s", val->str); break;
	default:
		if (isDevelopmentMode())
			estrConcatStatic(estr, "[Unsupported MultiVal Type]");
		break;
	}
}

static char *sPrintText;

const char *MultiValPrint(const MultiVal *val)
{
	// Starts the shared buffer afresh, and the later calls append. An INT of 5 prints as (int:5),
	// a FLT of 0.5 as (flt:0.500), and a kind without a text form as its name alone, such as
	// (Vec3).
	estrPrintf(&sPrintText, "(%s", MultiValTypeToReadableString(val->type));
	switch (MULTI_KIND(val->type)) {
	case MULTI_INT: estrConcatf(&sPrintText, ":%I64d", val->intval); break;
	case MULTI_FLOAT: estrConcatf(&sPrintText, ":%.3f", val->floatval); break;
	case MULTI_STRING: estrConcatf(&sPrintText, ":\"%s\"", val->str); break;
	default: break;
	}
	estrConcatStatic(&sPrintText, ")");
	return sPrintText;
}

// ---- Raw payload access -------------------------------------------------------------

static void setInfo(MultiValDataInfo *info, void *data, int storage, int elementKind, uint32_t bytes, int count,
	int width)
{
	info->data = data;
	info->storage = storage;
	info->elementKind = elementKind;
	info->byteSize = bytes;
	info->count = count;
	info->width = width;
}

void MultiValGetDataInfo(const MultiVal *val, MultiValDataInfo *info)
{
	// In-place kinds report the value's own address as data. The const is cast away because
	// MultiValFillFromRaw writes through that pointer.
	void *self = (void *)val;
	switch (MULTI_KIND(val->type)) {
	case MULTI_INT32: setInfo(info, self, MULTI_STORAGE_INPLACE, MULTI_INT32, 4, 1, 4); break;
	case MULTI_INT: setInfo(info, self, MULTI_STORAGE_INPLACE, MULTI_INT, 8, 1, 8); break;
	case MULTI_FLOAT32: setInfo(info, self, MULTI_STORAGE_INPLACE, MULTI_FLOAT32, 4, 1, 4); break;
	case MULTI_FLOAT: setInfo(info, self, MULTI_STORAGE_INPLACE, MULTI_FLOAT, 8, 1, 8); break;
	case MULTI_INTARRAY:
	case MULTI_FLOATARRAY: {
		// Size and count come from the live array: 3 elements give 12 bytes, and a null array
		// gives 0 for both.
		int n = ea32Size(&val->intarray);
		setInfo(info, val->intarray, MULTI_STORAGE_ARRAY,
			MULTI_KIND(val->type) == MULTI_INTARRAY ? MULTI_INT32 : MULTI_FLOAT32, 4u * (uint32_t)n, n, 4);
		break;
	}
	case MULTI_VEC3:
	case MULTI_VEC4:
	case MULTI_QUAT:
	case MULTI_MAT4: {
		int bytes = blockBytes(MULTI_KIND(val->type));
		setInfo(info, val->ptr, MULTI_STORAGE_BLOCK, MULTI_FLOAT32, (uint32_t)bytes, bytes / 4, 4);
		break;
	}
	case MULTI_STRING:
		// data is the pointer slot inside the value, while byteSize measures the text it points
		// to: "abc" gives 4 with its terminator, a null string 0. The count stays 1 either way.
		setInfo(info, self, MULTI_STORAGE_INPLACE, MULTI_STRING, val->str ? (uint32_t)strlen(val->str) + 1 : 0, 1, 4);
		break;
	case MULTI_MULTIVALARRAY:
	case MULTI_NP_ENTITYARRAY: {
		int n = eaSize(&val->ptrarray);
		setInfo(info, val->ptrarray, MULTI_STORAGE_ARRAY, MULTI_NP_POINTER, 4u * (uint32_t)n, n, 4);
		break;
	}
	case MULTI_NP_POINTER: setInfo(info, self, MULTI_STORAGE_INPLACE, MULTI_NP_POINTER, 4, 1, 4); break;
	// A count of 0 is what makes MultiValFillFromRaw return early for these kinds.
	default: memset(info, 0, sizeof(*info)); break;
	}
}

void MultiValGetTypeDataInfo(MultiValType type, MultiValDataInfo *info)
{
	// Builds a temporary value of the type so that MultiValGetDataInfo stays the one place that
	// knows the layouts. Arrays are null in it, so they report a count of 0.
	MultiVal tmp;
	multiValZero(&tmp);
	uint32_t kind = MULTI_KIND(type);
	if (blockBytes(kind))
		setBlock(&tmp, kind, NULL);
	else
		tmp.type = MULTI_FLAGLESS_TYPE(type);
	MultiValGetDataInfo(&tmp, info);
	info->data = NULL; // the temporary is gone
	MultiValClear(&tmp);
}

void MultiValInitForType(MultiVal *val, MultiValType type, int count)
{
	// Overwrites val without clearing it, so val must not own anything. The type word is kept as
	// given: memory allocated below is released by MultiValClear only if the caller included
	// MULTI_OWNED.
	val->type = type;
	val->intval = 0;
	((uint32_t *)val)[3] = 0;
	uint32_t kind = MULTI_KIND(type);
	int bytes = blockBytes(kind);
	if (bytes) {
		val->ptr = multiValAllocBlock((size_t)bytes);
		return;
	}
	// count matters only for the array kinds; float blocks have a fixed size and were handled
	// above.
	if (count <= 0)
		return;
	switch (kind) {
	case MULTI_INTARRAY:
	case MULTI_FLOATARRAY:
		ea32SetSize(&val->intarray, count); // zeroed
		break;
	case MULTI_MULTIVALARRAY:
	case MULTI_NP_ENTITYARRAY:
		// Pointer elements: an EArray whatever the pointer width.
		eaSetSize(&val->ptrarray, count);
		break;
	default: break;
	}
}

void MultiValFillFromRaw(MultiVal *val, const void *source)
{
	// The element count comes from val, not from source, so val has to be prepared first, as
	// MultiValInitForType does. An INS array prepared with 3 elements reads 12 bytes from source.
	MultiValDataInfo info;
	MultiValGetDataInfo(val, &info);
	if (!source || !info.count)
		return;
	switch (info.elementKind) {
	case MULTI_INT32:
	case MULTI_FLOAT32:
	case MULTI_INT:
	case MULTI_FLOAT:
		if (info.data)
			memcpy(info.data, source, (size_t)info.count * (size_t)info.width);
		break;
	case MULTI_STRING: {
		// The raw element is a pointer slot holding the text.
		const char *text;
		// Copying the slot with memcpy works even when source is not aligned for a pointer.
		memcpy(&text, source, sizeof(text));
		// An owning value needs its own copy because MultiValClear will free it; a borrowing one
		// takes the pointer as is. Null text stays null in both cases.
		val->str = (val->type & MULTI_OWNED) && text ? multiValStrdup(text) : text;
		break;
	}
	default: break; // pointer elements are not copied
	}
}

// ---- Binding to variables ----------------------------------------------------------

void MultiValWriteInt(const MultiVal *val, void *destination, int bytes)
{
	// Compares the full type word, so a value with operator bits or flags is rejected as well.
	if (!HK_CHECK(val->type == MULTI_INT, "val->type == MULTI_INT", "MultiValWriteInt called on wrong type"))
		return;
	// Narrower sizes keep just the low bits: 300 written to 1 byte becomes 44. Callers must make
	// sure the value fits.
	switch (bytes) {
	case 1: *(int8_t *)destination = (int8_t)val->intval; break;
	case 2: *(int16_t *)destination = (int16_t)val->intval; break;
	case 4: *(int32_t *)destination = (int32_t)val->intval; break;
	case 8: *(int64_t *)destination = val->intval; break;
	default: assertmsg(0, "MultiValWriteInt called with unsupported size!"); break;
	}
}

void MultiValReadInt(MultiVal *val, const void *source, int bytes)
{
	// val must already be an INT, for example through MultiValSetInt; this replaces the number but
	// never sets the type.
	if (!HK_CHECK(val->type == MULTI_INT, "val->type == MULTI_INT", "MultiValReadInt called on wrong type"))
		return;
	// The signed source types extend the sign: a byte of 0xFF reads as -1, not 255.
	switch (bytes) {
	case 1: val->intval = *(const int8_t *)source; break;
	case 2: val->intval = *(const int16_t *)source; break;
	case 4: val->intval = *(const int32_t *)source; break;
	case 8: val->intval = *(const int64_t *)source; break;
	default: assertmsg(0, "MultiValReadInt called with unsupported size!"); break;
	}
}

void MultiValWriteFloat(const MultiVal *val, void *destination, int bytes)
{
	if (!HK_CHECK(val->type == MULTI_FLOAT, "val->type == MULTI_FLOAT", "MultiValWriteFloat called on wrong type"))
		return;
	// The 4-byte form rounds to float precision, so writing 0.1 and reading it back gives the
	// nearest float, about 0.100000001, not the original double.
	switch (bytes) {
	case 4: *(float *)destination = (float)val->floatval; break;
	case 8: *(double *)destination = val->floatval; break;
	default: assertmsg(0, "MultiValWriteFloat called with unsupported size!"); break;
	}
}

void MultiValReadFloat(MultiVal *val, const void *source, int bytes)
{
	// Like MultiValReadInt, this needs the type set beforehand. Widening a 4-byte float to double
	// is exact.
	if (!HK_CHECK(val->type == MULTI_FLOAT, "val->type == MULTI_FLOAT", "MultiValReadFloat called on wrong type"))
		return;
	switch (bytes) {
	case 4: val->floatval = *(const float *)source; break;
	case 8: val->floatval = *(const double *)source; break;
	default: assertmsg(0, "MultiValReadFloat called with unsupported size!"); break;
	}
}
