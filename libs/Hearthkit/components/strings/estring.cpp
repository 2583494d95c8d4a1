// EString core: creation, growth, destruction, appending, formatting.
#include <windows.h>
#include <stdarg.h>
#include <stdint.h>
#include <string.h>

#include "estring.h"
#include "estringscratch.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "timing_profiler.h"
#include "floorhooks.h"
#include "error.h"
#include "superassert.h"
#include "intrinsics.h"
#include "autorun.h"

AUTO_MEMBUDGET("Unsorted");

// Profiler zones, opened only while the profiler runs.
#define ESTR_ZONE_START(name)                                   \
	int zoneOpen_ = 0;                                          \
	if (autoTimersPublicState.enabled) {                        \
		static PerfInfoStaticData zoneSite_;                    \
		autoTimerStart(name, &zoneSite_);                       \
		zoneOpen_ = 1;                                          \
	}
#define ESTR_ZONE_STOP() \
	do { if (zoneOpen_) autoTimerStop(); } while (0)

// The 13-byte header in front of a text.
static inline char *estrHeaderOf(char *text)
{
	return text - ESTR_HEADER_SIZE;
}

// Writes magic, capacity, length and kind byte-wise at block.
static inline void estrWriteHeader(char *block, uint32_t capacity, uint32_t length, uint8_t memType)
{
	memcpy(block, ESTR_HEADER, 4);
	memcpy(block + 4, &capacity, 4);
	memcpy(block + 8, &length, 4);
	block[12] = (char)memType;
}

// The scratch stack's calls for stack strings (kind 2). Until they are put
// in, a stack string is made on the heap (kind 0), so no block of kind 2
// exists that the defaults would have to free or grow.
static void *estrNoScratchAlloc(uint32_t, int, int, const char *, int)
{
	return nullptr;
}
static void estrNoScratchFree(void *)
{
}
static int estrNoScratchResize(void *, uint32_t)
{
	return 0;
}
static EStrScratchCalls sScratch = {estrNoScratchAlloc, estrNoScratchFree, estrNoScratchResize};

void estrSetScratchCalls(const EStrScratchCalls *calls)
{
	if (calls)
		sScratch = *calls;
	else
		sScratch = EStrScratchCalls{estrNoScratchAlloc, estrNoScratchFree, estrNoScratchResize};
}

// A block of bytes for the growth path (old null: a new block, else old
// reallocated). The allocator is asked once more after its out-of-memory
// report; a second failure gives up with an Errorf and null (old stays
// valid), so growth returns even under a handler that always continues.
static void *estrBlockAlloc(void *old, size_t bytes, int blockType, const char *file, int line)
{
	for (int attempt = 0;; attempt++) {
		void *p = old ? memTrackReallocEx(old, bytes, blockType, 1, file, line)
			: memTrackAllocInternal(bytes, blockType, 1, file, line);
		if (p)
			return p;
		if (attempt) {
			Errorf(1, file, line, "EString: no memory for a block of %u bytes", (unsigned)bytes);
			return nullptr;
		}
		memTrackOutOfMemory(bytes, file, line);
	}
}

// True when [p, p + n) overlaps the text block of s (null s: never).
static inline bool estrOverlaps(const char *s, const void *p, size_t n)
{
	if (!s || !n)
		return false;
	uintptr_t a = (uintptr_t)p, lo = (uintptr_t)s;
	return a + n > lo && a < lo + estrHdrBufferLength(s) + 1;
}

uint32_t estrGrowthBlockSize(uint32_t n)
{
	if (n > 0xFFFFFFFFu - ESTR_OVERHEAD)
		return 0;
	uint32_t x = n + ESTR_OVERHEAD;
	int k = 31 - (int)hkClzNonZero32(x);
	// The power would be 2^32: no such block exists, the size is refused.
	if (k >= 31)
		return 0;
	return 1u << (k + 1);
}

// ---- Creation ------------------------------------------------------------

char *estrHeapCreate_dbg(char **h, uint32_t capacity, int blockType, const char *file, int line)
{
	if (!h)
		return nullptr;
	if (!capacity)
		capacity = ESTR_DEFAULT_CAPACITY;
	if (capacity > 0xFFFFFFFFu - ESTR_OVERHEAD) {
		Errorf(1, file, line, "estrHeapCreate: capacity %u is too large for an EString", capacity);
		return nullptr;
	}
	ESTR_ZONE_START("estrHeapCreate_dbg");
	char *block = (char *)estrBlockAlloc(nullptr, (size_t)capacity + ESTR_OVERHEAD, blockType, file, line);
	ESTR_ZONE_STOP();
	if (!block)
		return nullptr;
	estrWriteHeader(block, capacity, 0, ESTR_MEM_HEAP);
	block[ESTR_HEADER_SIZE] = 0;
	*h = block + ESTR_HEADER_SIZE;
	return *h;
}

char *estrCreate_dbg(char **h, const char *file, int line)
{
	return estrHeapCreate_dbg(h, ESTR_DEFAULT_CAPACITY, 0, file, line);
}

char *estrStackCreate_dbg(char **h, uint32_t capacity, const char *file, int line)
{
	if (!h)
		return nullptr;
	if (capacity > 0xFFFFFFFFu - ESTR_OVERHEAD) {
		Errorf(1, file, line, "estrStackCreate: capacity %u is too large for an EString", capacity);
		return nullptr;
	}
	char *block = (char *)sScratch.alloc(capacity + ESTR_OVERHEAD, 0, 1, file, line);
	if (!block)
		return estrHeapCreate_dbg(h, capacity, 0, file, line);
	estrWriteHeader(block, capacity, 0, ESTR_MEM_SCRATCH);
	block[ESTR_HEADER_SIZE] = 0;
	*h = block + ESTR_HEADER_SIZE;
	return *h;
}

// An empty EString of the given kind inside caller storage, its header at
// the first 4-aligned address; null (after "iBufLen > 0") when none fits.
static char *estrInPlaceCreate(char **h, void *buffer, int bufferSize, uint8_t memType)
{
	uintptr_t start = (uintptr_t)buffer;
	uintptr_t aligned = (start + 3) & ~(uintptr_t)3;
	int iBufLen = bufferSize - (int)(aligned - start) - ESTR_OVERHEAD;
	if (!HK_CHECK(iBufLen > 0, "iBufLen > 0", nullptr))
		return nullptr;
	char *block = (char *)aligned;
	char *text = block + ESTR_HEADER_SIZE;
	if (!h)
		return text;
	estrWriteHeader(block, (uint32_t)iBufLen, 0, memType);
	text[0] = 0;
	*h = text;
	return text;
}

char *estrBufferCreate(char **h, void *buffer, int bufferSize)
{
	return estrInPlaceCreate(h, buffer, bufferSize, ESTR_MEM_BUFFER);
}

char *estrFrameInit(char **h, void *storage, int storageSize)
{
	return estrInPlaceCreate(h, storage, storageSize, ESTR_MEM_FRAME);
}

// ---- Destruction ---------------------------------------------------------

void estrDestroy_dbg(char **h, const char *file, int line)
{
	if (!h || !*h)
		return;
	char *text = *h;
	char *block = estrHeaderOf(text);
	uint8_t kind = estrHdrMemType(text);
	// Anything without the magic, or with an unknown kind, is no EString:
	// reported, never freed.
	if (memcmp(block, ESTR_HEADER, 4) != 0 || kind > ESTR_MEM_BUFFER) {
		if (hkFloorHooks.isProductionMode())
			ErrorfCallstackInternal(1, file, line, 0, "Trying to estrDestroy a non-estring pointer.");
		else
			superassertCheckFailed("memcmp(estr->header,ESTR_HEADER, 4) == 0", "Trying to estrDestroy a non-estring pointer.", file, line);
		*h = nullptr;
		return;
	}
	if (kind == ESTR_MEM_HEAP) {
		ESTR_ZONE_START("estrDestroy_dbg");
		memTrackFree(block, MEMTRACK_BLOCK_ORDINARY);
		ESTR_ZONE_STOP();
	} else if (kind == ESTR_MEM_SCRATCH) {
		sScratch.release(block);
	}
	*h = nullptr;
}

// ---- Size and capacity ---------------------------------------------------

uint32_t estrGetCapacity(const char *const *h)
{
	return (h && *h) ? estrHdrBufferLength(*h) : 0;
}

uint32_t estrGetAllocSize(const char *const *h)
{
	return (h && *h) ? estrHdrBufferLength(*h) + ESTR_OVERHEAD : 0;
}

uint32_t estrReserveCapacity_dbg(char **h, uint32_t n, const char *file, int line)
{
	if (!h)
		return 0;
	if (*h && estrHdrBufferLength(*h) >= (uint64_t)n + 1)
		return estrHdrBufferLength(*h);
	uint32_t B = estrGrowthBlockSize(n);
	if (!B) {
		Errorf(1, file, line, "estrReserveCapacity: %u characters are beyond the largest EString", n);
		return *h ? estrHdrBufferLength(*h) : 0;
	}
	uint32_t capacity = B - ESTR_OVERHEAD;
	if (!*h)
		return estrHeapCreate_dbg(h, capacity, 0, file, line) ? capacity : 0;

	char *block = estrHeaderOf(*h);
	uint8_t kind = estrHdrMemType(*h);
	if (kind == ESTR_MEM_HEAP) {
		ESTR_ZONE_START("estrReserveCapacity_dbg");
		char *grown = (char *)estrBlockAlloc(block, B, MEMTRACK_BLOCK_ORDINARY, file, line);
		ESTR_ZONE_STOP();
		if (!grown)
			return estrHdrBufferLength(*h);
		block = grown;
	} else if (kind == ESTR_MEM_SCRATCH && sScratch.resizeInPlace(block, B)) {
		// The top scratch block simply grew.
	} else {
		uint32_t oldBytes = estrHdrBufferLength(*h) + ESTR_OVERHEAD;
		ESTR_ZONE_START("estrReserveCapacity_dbg");
		char *fresh = (char *)estrBlockAlloc(nullptr, B, MEMTRACK_BLOCK_ORDINARY, file, line);
		ESTR_ZONE_STOP();
		if (!fresh)
			return estrHdrBufferLength(*h);
		memcpy(fresh, block, oldBytes);
		if (kind == ESTR_MEM_SCRATCH)
			sScratch.release(block);
		fresh[12] = (char)ESTR_MEM_HEAP;
		block = fresh;
	}
	memcpy(block + 4, &capacity, 4);
	*h = block + ESTR_HEADER_SIZE;
	return capacity;
}

// Room for `need` characters; the text, or null when refused.
static inline char *estrMakeRoom(char **h, uint64_t need, const char *file, int line)
{
	if (*h && estrHdrBufferLength(*h) >= need + 1)
		return *h;
	if (need > 0xFFFFFFFFu) {
		Errorf(1, file, line, "EString of %I64u characters is beyond the largest EString", (unsigned long long)need);
		return nullptr;
	}
	estrReserveCapacity_dbg(h, (uint32_t)need, file, line);
	if (!*h || estrHdrBufferLength(*h) < need)
		return nullptr;
	return *h;
}

void estrSetSize_dbg(char **h, uint32_t n, const char *file, int line)
{
	if (!h)
		return;
	char *text = estrMakeRoom(h, n, file, line);
	if (!text)
		return;
	uint32_t len = estrHdrStringLength(text);
	if (n > len)
		memset(text + len, 0, n - len + 1);
	else
		text[n] = 0;
	estrHdrSetStringLength(text, n);
}

void estrForceSize_dbg(char **h, uint32_t n, const char *file, int line)
{
	if (!h)
		return;
	char *text = estrMakeRoom(h, n, file, line);
	if (!text)
		return;
	text[n] = 0;
	estrHdrSetStringLength(text, n);
}

char *estrClear(char **h)
{
	if (!h)
		return nullptr;
	if (*h) {
		estrHdrSetStringLength(*h, 0);
		(*h)[0] = 0;
	}
	return *h;
}

// ---- Appending -------------------------------------------------------------

// Appends into an existing or null string; creation through the growth rule.
// A source inside the destination's block is found again after growth.
uint32_t estrConcat_dbg(char **h, const void *bytes, uint32_t count, const char *file, int line)
{
	if (!h)
		return 0;
	char *text = *h;
	if (text) {
		uint32_t len = estrHdrStringLength(text);
		uint32_t cap = estrHdrBufferLength(text);
		if ((uint64_t)len + count + 1 <= cap) {
			memmove(text + len, bytes, count);
			len += count;
			text[len] = 0;
			estrHdrSetStringLength(text, len);
			return len;
		}
		uintptr_t src = (uintptr_t)bytes;
		uintptr_t lo = (uintptr_t)text;
		if (count && src >= lo && src < lo + cap + 1) {
			uintptr_t offset = src - lo;
			text = estrMakeRoom(h, (uint64_t)len + count, file, line);
			if (!text)
				return len;
			bytes = text + offset;
		} else {
			text = estrMakeRoom(h, (uint64_t)len + count, file, line);
			if (!text)
				return len;
		}
		memmove(text + len, bytes, count);
		len += count;
		text[len] = 0;
		estrHdrSetStringLength(text, len);
		return len;
	}
	text = estrMakeRoom(h, count, file, line);
	if (!text)
		return 0;
	memcpy(text, bytes, count);
	text[count] = 0;
	estrHdrSetStringLength(text, count);
	return count;
}

uint32_t estrAppend2_dbg(char **h, const char *str, const char *file, int line)
{
	if (!h)
		return 0;
	if (!str)
		return estrLength(h);
	return estrConcat_dbg(h, str, (uint32_t)strlen(str), file, line);
}

uint32_t estrAppend_dbg(char **h, const char *const *src, const char *file, int line)
{
	if (!h)
		return 0;
	if (!src || !*src)
		return estrLength(h);
	if (!*h)
		estrCreate_dbg(h, file, line);
	return estrConcat_dbg(h, *src, estrHdrStringLength(*src), file, line);
}

static void estrConcatStringPadded(char **h, const char *str, int count, const char *file, int line);

void estrConcatString_dbg(char **h, const char *str, int count, const char *file, int line)
{
	if (!h)
		return;
	if (!*h) {
		ESTR_ZONE_START("estrConcatString_dbg");
		estrCreate_dbg(h, file, line);
		ESTR_ZONE_STOP();
	}
	if (!*h)
		return;
	if (count < 0)
		count = 0;
	if (!str)
		str = "";
	// A text inside the destination is copied aside first: growth may move
	// it, and the copy below writes over what it reads.
	char local[256];
	char *aside = nullptr;
	if (estrOverlaps(*h, str, 1)) {
		size_t n = strlen(str) + 1;
		aside = n <= sizeof(local) ? local : (char *)estrBlockAlloc(nullptr, n, MEMTRACK_BLOCK_ORDINARY, file, line);
		if (!aside)
			return;
		memcpy(aside, str, n);
		str = aside;
	}
	estrConcatStringPadded(h, str, count, file, line);
	if (aside && aside != local)
		memTrackFree(aside, MEMTRACK_BLOCK_ORDINARY);
}

// The padded append of estrConcatString_dbg (str lies outside *h).
static void estrConcatStringPadded(char **h, const char *str, int count, const char *file, int line)
{
	char *text = estrMakeRoom(h, (uint64_t)estrHdrStringLength(*h) + (uint32_t)count + 1, file, line);
	if (!text)
		return;
	uint32_t len = estrHdrStringLength(text);
	int copied = 0;
	for (; copied < count && str[copied]; copied++)
		text[len + copied] = str[copied];
	for (int i = copied; i < count; i++)
		text[len + i] = ' ';
	len += (uint32_t)count;
	text[len] = 0;
	estrHdrSetStringLength(text, len);
	if (copied == count && str[copied]) {
		// The rest of a longer text arrives whole.
		estrAppend2_dbg(h, str + copied, file, line);
		text = *h;
		len = estrHdrStringLength(text);
	}
	text[len] = 0;
	HK_CHECK(estrHdrStringLength(text) <= estrHdrBufferLength(text), "estr->stringLength <= estr->bufferLength", nullptr);
}

void estrConcatChar_dbg(char **h, char c, int count, const char *file, int line)
{
	if (!h || count <= 0)
		return;
	if (!*h && !estrCreate_dbg(h, file, line))
		return;
	uint32_t len = estrHdrStringLength(*h);
	char *text = estrMakeRoom(h, (uint64_t)len + (uint32_t)count, file, line);
	if (!text)
		return;
	memset(text + len, c, (uint32_t)count);
	len += (uint32_t)count;
	text[len] = 0;
	estrHdrSetStringLength(text, len);
}

uint32_t estrInsert_dbg(char **h, uint32_t index, const void *bytes, uint32_t count, const char *file, int line)
{
	if (!h)
		return 0;
	uint32_t len = estrLength(h);
	if (index > len)
		index = len;
	// A source inside the destination is copied aside first: growth may move
	// it and the shift below overwrites it.
	char local[256];
	void *aside = nullptr;
	if (*h && count) {
		uintptr_t src = (uintptr_t)bytes;
		uintptr_t lo = (uintptr_t)*h;
		if (src + count > lo && src < lo + estrHdrBufferLength(*h) + 1) {
			aside = count <= sizeof(local) ? local : estrBlockAlloc(nullptr, count, MEMTRACK_BLOCK_ORDINARY, file, line);
			if (!aside)
				return len;
			memcpy(aside, bytes, count);
			bytes = aside;
		}
	}
	char *text = estrMakeRoom(h, (uint64_t)len + count, file, line);
	if (text) {
		memmove(text + index + count, text + index, len - index + 1);
		memcpy(text + index, bytes, count);
		len += count;
		estrHdrSetStringLength(text, len);
	}
	if (aside && aside != local)
		memTrackFree(aside, MEMTRACK_BLOCK_ORDINARY);
	return len;
}

uint32_t estrRemove(char **h, uint32_t index, uint32_t count)
{
	if (!h || !*h)
		return 0;
	ESTR_ZONE_START("estrRemove");
	char *text = *h;
	uint32_t len = estrHdrStringLength(text);
	uint32_t verifiedRemoveByteIndex = index < len ? index : len;
	uint32_t byteCount = count;
	if (!HK_DEVCHECK((uint64_t)verifiedRemoveByteIndex + byteCount <= len,
			"(verifiedRemoveByteIndex + byteCount) <= estr->stringLength", NULL))
		byteCount = len - verifiedRemoveByteIndex;
	memmove(text + verifiedRemoveByteIndex, text + verifiedRemoveByteIndex + byteCount,
		len - verifiedRemoveByteIndex - byteCount + 1);
	len -= byteCount;
	estrHdrSetStringLength(text, len);
	ESTR_ZONE_STOP();
	return len;
}

void estrReplaceRange_dbg(char **h, uint32_t index, uint32_t count, const char *str, const char *file, int line)
{
	if (!h)
		return;
	if (!str) {
		estrRemove(h, index, count);
		return;
	}
	// The removal shifts a text inside the destination: copy it aside first.
	uint32_t n = (uint32_t)strlen(str);
	char local[256];
	char *aside = nullptr;
	if (estrOverlaps(*h, str, (size_t)n + 1)) {
		aside = n <= sizeof(local) ? local : (char *)estrBlockAlloc(nullptr, n, MEMTRACK_BLOCK_ORDINARY, file, line);
		if (!aside)
			return;
		memcpy(aside, str, n);
		str = aside;
	}
	estrRemove(h, index, count);
	estrInsert_dbg(h, index, str, n, file, line);
	if (aside && aside != local)
		memTrackFree(aside, MEMTRACK_BLOCK_ORDINARY);
}

void estrCopy_dbg(char **h, const char *const *src, const char *file, int line)
{
	if (!h || (const char *const *)h == src)
		return;
	estrClear(h);
	if (!src || !*src)
		return;
	estrAppend_dbg(h, src, file, line);
}

void estrCopy2_dbg(char **h, const char *str, const char *file, int line)
{
	if (!h)
		return;
	if (*h && str == *h)
		return;
	if (!str) {
		estrClear(h);
		return;
	}
	// Measured before the clear: the text may lie inside *h.
	uint32_t n = (uint32_t)strlen(str);
	estrClear(h);
	estrConcat_dbg(h, str, n, file, line);
}

// ---- Formatting --------------------------------------------------------------

// The second pass of estrConcatfv: the text needs `needed` characters more
// than the free room. Formats into a block of its own first, so arguments
// that point into *h stay valid while it grows; returns the count or -1.
// The measure is the runtime formatter's count, and the engine's text may be
// longer ("%f" of 1e23: 31 characters, 30 counted): a cut pass doubles the
// block and formats again.
static int estrConcatfvGrown(char **h, uint32_t len, uint32_t needed, const char *file, int line, const char *format,
	va_list args)
{
	char *tmp = nullptr;
	int printCount = -1;
	for (;;) {
		tmp = (char *)estrBlockAlloc(nullptr, (size_t)needed + 1, MEMTRACK_BLOCK_ORDINARY, file, line);
		if (!tmp)
			return -1;
		va_list second;
		va_copy(second, args);
		int refused = 0;
		printCount = quick_vsnprintf_ex(tmp, needed + 1, format, second, &refused);
		va_end(second);
		if (printCount >= 0 || refused || needed >= QUICK_PRINTF_MAX_RESULT)
			break;
		memTrackFree(tmp, MEMTRACK_BLOCK_ORDINARY);
		needed = needed < QUICK_PRINTF_MAX_RESULT / 2 ? needed * 2 + 16 : QUICK_PRINTF_MAX_RESULT;
	}
	char *text = printCount >= 0 ? estrMakeRoom(h, (uint64_t)len + (uint32_t)printCount + 1, file, line) : nullptr;
	if (text)
		memcpy(text + len, tmp, (size_t)printCount);
	else if (printCount >= 0)
		printCount = -2; // no room: reported by the growth
	memTrackFree(tmp, MEMTRACK_BLOCK_ORDINARY);
	return printCount;
}

int estrConcatfv_dbg(char **h, const char *file, int line, const char *format, va_list args)
{
	if (!h || !format)
		return 0;
	if (!*h && !estrCreate_dbg(h, file, line))
		return 0;
	char *text = *h;
	uint32_t len = estrHdrStringLength(text);
	va_list first;
	va_copy(first, args);
	int refused = 0;
	int printCount = quick_vsnprintf_ex(text + len, estrHdrBufferLength(text) - len, format, first, &refused);
	va_end(first);
	if (printCount < 0) {
		// Nothing of a cut or refused pass stays behind the text.
		text[len] = 0;
		// A refused format is raised once (by the pass that met it), then
		// reported as a failed format without measuring or formatting again.
		int64_t needed = -1;
		if (!refused) {
			// Measure, grow once, format again from a fresh copy of the list.
			va_list measure;
			va_copy(measure, args);
			needed = quick_vscprintf64(format, measure);
			va_end(measure);
		}
		if (!HK_CHECK(needed >= 0, "printCount >= 0", nullptr))
			return 0;
		if (needed > (int64_t)QUICK_PRINTF_MAX_RESULT) {
			Errorf(1, file, line, "estrConcatfv: the formatted text needs %I64d characters, more than the %u allowed",
				(long long)needed, QUICK_PRINTF_MAX_RESULT);
			return 0;
		}
		printCount = estrConcatfvGrown(h, len, (uint32_t)needed, file, line, format, args);
		if (printCount == -2)
			return 0;
		text = *h;
		if (!HK_CHECK(printCount >= 0, "printCount >= 0", nullptr)) {
			text[len] = 0;
			return 0;
		}
	}
	len += (uint32_t)printCount;
	text[len] = 0;
	estrHdrSetStringLength(text, len);
	return printCount;
}

int estrConcatf_dbg(char **h, const char *file, int line, const char *format, ...)
{
	va_list va;
	va_start(va, format);
	int n = estrConcatfv_dbg(h, file, line, format, va);
	va_end(va);
	return n;
}

int estrPrintfv_dbg(char **h, const char *file, int line, const char *format, va_list args)
{
	if (!h)
		return 0;
	estrClear(h);
	return estrConcatfv_dbg(h, file, line, format, args);
}

int estrPrintf_dbg(char **h, const char *file, int line, const char *format, ...)
{
	va_list va;
	va_start(va, format);
	int n = estrPrintfv_dbg(h, file, line, format, va);
	va_end(va);
	return n;
}

int estrInsertf_dbg(char **h, uint32_t index, const char *file, int line, const char *format, ...)
{
	if (!h)
		return 0;
	char *tmp = nullptr;
	estrStackCreate_dbg(&tmp, ESTR_SCRATCH_TEMP_CAPACITY, file, line);
	va_list va;
	va_start(va, format);
	estrConcatfv_dbg(&tmp, file, line, format, va);
	va_end(va);
	uint32_t n = estrLength(&tmp);
	estrInsert_dbg(h, index, tmp, n, file, line);
	estrDestroy_dbg(&tmp, file, line);
	return (int)n;
}

// ---- Copies ------------------------------------------------------------------

char *estrCreateFromStr_dbg(const char *str, const char *file, int line)
{
	char *s = nullptr;
	estrCreate_dbg(&s, file, line);
	if (str)
		estrConcat_dbg(&s, str, (uint32_t)strlen(str), file, line);
	return s;
}

char *estrStackCreateFromStr_dbg(const char *str, const char *file, int line)
{
	char *s = nullptr;
	estrStackCreate_dbg(&s, ESTR_SCRATCH_TEMP_CAPACITY, file, line);
	if (str)
		estrConcat_dbg(&s, str, (uint32_t)strlen(str), file, line);
	return s;
}

char *estrDupFromStr_dbg(const char *str, const char *file, int line)
{
	if (!str)
		return nullptr;
	char *s = nullptr;
	estrConcat_dbg(&s, str, (uint32_t)strlen(str), file, line);
	return s;
}

char *estrDupIfNotEmpty(const char *str)
{
	if (!str || !*str)
		return nullptr;
	return estrDupFromStr_dbg(str, __FILE__, __LINE__);
}

char *estrDup(const char *const *h)
{
	if (!h || !*h)
		return nullptr;
	char *s = nullptr;
	estrCreate_dbg(&s, __FILE__, __LINE__);
	estrConcat_dbg(&s, *h, estrHdrStringLength(*h), __FILE__, __LINE__);
	return s;
}

char *strDupFromEString(const char *const *h)
{
	if (!h || !*h)
		return nullptr;
	uint32_t len = estrHdrStringLength(*h);
	ESTR_ZONE_START("strDupFromEString");
	char *copy = (char *)memTrackMalloc((size_t)len + 1, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	ESTR_ZONE_STOP();
	memcpy(copy, *h, len);
	copy[len] = 0;
	return copy;
}
