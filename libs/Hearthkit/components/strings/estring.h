// EString: growable NUL-terminated text with a 13-byte header in front.
//
// The owner keeps a plain `char *` variable that holds the address of the
// first character (or null); every call takes the address of that variable
// (the handle), so growth can move the text and destroy can null it.
//
// Header, immediately before the text, little-endian, unpadded:
//   0-3   "ESTR"
//   4-7   bufferLength  capacity in characters (the block is bufferLength+14)
//   8-11  stringLength  current length, terminator not counted
//   12    memType       ESTR_MEM_HEAP / FRAME / SCRATCH / BUFFER
//   13..  text, NUL
// The header sits at any address (text - 13): it is only ever read and
// written byte-wise (memcpy), never through an aligned word access.
//
// Growth to n characters: the block becomes the smallest power of two
// strictly above n + 14 bytes, capacity = that - 14. Heap blocks are
// reallocated, a top scratch block grows in place, frame and buffer strings
// (and scratch strings that cannot grow in place) move to a new heap block.
//
// Call forms: every allocating call is a macro over the `_dbg` function that
// adds __FILE__, __LINE__ (last, or right after the handle for the
// formatting calls: estrConcatf(h, fmt, ...) -> estrConcatf_dbg(h, file,
// line, fmt, ...)).
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "intrinsics.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ESTR_HEADER "ESTR"
#define ESTR_HEADER_SIZE 13
// Header plus terminator: a block holds bufferLength + ESTR_OVERHEAD bytes.
#define ESTR_OVERHEAD 14
#define ESTR_DEFAULT_CAPACITY 50
// Scratch temporaries of the formatting calls: 1024-byte blocks.
#define ESTR_SCRATCH_TEMP_CAPACITY 1010

typedef enum EStringMemType {
	ESTR_MEM_HEAP = 0,     // tracked block, block type 1
	ESTR_MEM_FRAME = 1,    // the calling function's stack frame
	ESTR_MEM_SCRATCH = 2,  // the calling thread's scratch stack
	ESTR_MEM_BUFFER = 3,   // a caller's buffer
} EStringMemType;

// Layout description only (offsets); never access it through this type.
#pragma pack(push, 1)
typedef struct EStringHeader {
	char header[4];
	uint32_t bufferLength;
	uint32_t stringLength;
	uint8_t memType;
	char str[1];
} EStringHeader;
#pragma pack(pop)
#ifdef __cplusplus
static_assert(offsetof(EStringHeader, str) == ESTR_HEADER_SIZE, "text follows 13 header bytes");
static_assert(sizeof(EStringHeader) == ESTR_HEADER_SIZE + 1, "header unpadded");
#endif

// Byte-exact header access (text = the handle's variable).
static inline uint32_t estrHdrBufferLength(const char *text)
{
	uint32_t v;
	memcpy(&v, text - ESTR_HEADER_SIZE + 4, 4);
	return v;
}
static inline uint32_t estrHdrStringLength(const char *text)
{
	uint32_t v;
	memcpy(&v, text - ESTR_HEADER_SIZE + 8, 4);
	return v;
}
static inline uint8_t estrHdrMemType(const char *text)
{
	return (uint8_t)text[-1];
}
static inline void estrHdrSetBufferLength(char *text, uint32_t v)
{
	memcpy(text - ESTR_HEADER_SIZE + 4, &v, 4);
}
static inline void estrHdrSetStringLength(char *text, uint32_t v)
{
	memcpy(text - ESTR_HEADER_SIZE + 8, &v, 4);
}

// Block size of the growth rule for n characters: the smallest power of two
// strictly above n + 14; 0 when that power does not fit 32 bits (n + 14 of
// 2^31 or more): such sizes are refused.
uint32_t estrGrowthBlockSize(uint32_t n);

// ---- Creation and destruction ------------------------------------------

// capacity + 14 bytes from the tracked allocator (capacity 0 = 50); kind 0.
// Stores the text in *h (an existing text is not freed); returns it.
char *estrHeapCreate_dbg(char **h, uint32_t capacity, int blockType, const char *file, int line);
#define estrHeapCreate(h, capacity, blockType) estrHeapCreate_dbg((h), (capacity), (blockType), __FILE__, __LINE__)
// 64-byte heap block, capacity 50.
char *estrCreate_dbg(char **h, const char *file, int line);
#define estrCreate(h) estrCreate_dbg((h), __FILE__, __LINE__)
// capacity + 14 bytes on the calling thread's scratch stack (heap fallback
// allowed); kind 2.
char *estrStackCreate_dbg(char **h, uint32_t capacity, const char *file, int line);
#define estrStackCreate(h, capacity) estrStackCreate_dbg((h), (capacity), __FILE__, __LINE__)
// Header at the first 4-aligned address of the buffer; kind 3; capacity =
// size - alignment bytes - 14 (asserts "iBufLen > 0"). A null h only
// returns the address it would use.
char *estrBufferCreate(char **h, void *buffer, int bufferSize);
// Kind 1: as estrBufferCreate over storage on the caller's own frame.
char *estrFrameInit(char **h, void *storage, int storageSize);
// Reserves a frame string of `capacity` characters on the calling
// function's stack (valid until it returns; destroy it before, since it may
// have grown onto the heap).
#define estrFrameCreate(h, capacity) \
	estrFrameInit((h), HK_ALLOCA((capacity) + ESTR_OVERHEAD + 3), (int)((capacity) + ESTR_OVERHEAD + 3))

char *estrCreateFromStr_dbg(const char *str, const char *file, int line);
#define estrCreateFromStr(str) estrCreateFromStr_dbg((str), __FILE__, __LINE__)
// 1024-byte scratch string (capacity 1010) holding a copy.
char *estrStackCreateFromStr_dbg(const char *str, const char *file, int line);
#define estrStackCreateFromStr(str) estrStackCreateFromStr_dbg((str), __FILE__, __LINE__)
// Heap copy in a growth-rule block; null for null.
char *estrDupFromStr_dbg(const char *str, const char *file, int line);
#define estrDupFromStr(str) estrDupFromStr_dbg((str), __FILE__, __LINE__)
// Null for null or "".
char *estrDupIfNotEmpty(const char *str);
// Heap copy of *h (64-byte first block); null when *h is null.
char *estrDup(const char *const *h);
// Plain tracked copy (length + 1 bytes, block type 1); null when *h is null.
char *strDupFromEString(const char *const *h);

// Frees by kind (0 tracked free, 2 scratch free, 1/3 nothing) and nulls *h.
// Anything that is not an EString is reported and nothing is freed.
void estrDestroy_dbg(char **h, const char *file, int line);
#define estrDestroy(h) estrDestroy_dbg((h), __FILE__, __LINE__)

// ---- Size and capacity -------------------------------------------------

static inline uint32_t estrLength(const char *const *h)
{
	return (h && *h) ? estrHdrStringLength(*h) : 0;
}
uint32_t estrGetCapacity(const char *const *h);
uint32_t estrGetAllocSize(const char *const *h);
// Room for n characters and the terminator; returns the capacity (0 for a
// null h, and the old capacity when n is beyond what the rule can size).
uint32_t estrReserveCapacity_dbg(char **h, uint32_t n, const char *file, int line);
#define estrReserveCapacity(h, n) estrReserveCapacity_dbg((h), (n), __FILE__, __LINE__)
// Truncates or zero-fills to n.
void estrSetSize_dbg(char **h, uint32_t n, const char *file, int line);
#define estrSetSize(h, n) estrSetSize_dbg((h), (n), __FILE__, __LINE__)
// Sets the length to n without filling new characters.
void estrForceSize_dbg(char **h, uint32_t n, const char *file, int line);
#define estrForceSize(h, n) estrForceSize_dbg((h), (n), __FILE__, __LINE__)
// Length 0; returns *h.
char *estrClear(char **h);

// ---- Appending, inserting, removing, copying ---------------------------
// A source may lie inside the destination's own text.

// Appends count bytes (NULs allowed); returns the new length.
uint32_t estrConcat_dbg(char **h, const void *bytes, uint32_t count, const char *file, int line);
// The in-place path inline; growth and creation in estrConcat_dbg.
static inline uint32_t estrConcatInline(char **h, const void *bytes, uint32_t count, const char *file, int line)
{
	char *text;
	if (h && (text = *h) != 0) {
		uint32_t len = estrHdrStringLength(text);
		if (count < estrHdrBufferLength(text) - len) {
			char *dst = text + len;
			const char *src = (const char *)bytes;
			if (src >= dst + count || src + count <= dst) {
				// Short pieces as two overlapping words (first and last bytes):
				// no loop and no library call, and nothing outside the piece
				// is read or written.
				if (count >= 8 && count <= 16) {
					uint64_t a, b;
					memcpy(&a, src, 8);
					memcpy(&b, src + count - 8, 8);
					memcpy(dst, &a, 8);
					memcpy(dst + count - 8, &b, 8);
				} else if (count >= 4 && count < 8) {
					uint32_t a, b;
					memcpy(&a, src, 4);
					memcpy(&b, src + count - 4, 4);
					memcpy(dst, &a, 4);
					memcpy(dst + count - 4, &b, 4);
				} else if (count < 4) {
					for (uint32_t i = 0; i < count; i++)
						dst[i] = src[i];
				} else {
					memcpy(dst, src, count);
				}
			} else
				memmove(dst, src, count);
			len += count;
			text[len] = 0;
			estrHdrSetStringLength(text, len);
			return len;
		}
	}
	return estrConcat_dbg(h, bytes, count, file, line);
}
#define estrConcat(h, bytes, count) estrConcatInline((h), (bytes), (count), __FILE__, __LINE__)
#define estrConcatStatic(h, literal) estrConcatInline((h), (literal), (uint32_t)(sizeof(literal) - 1), __FILE__, __LINE__)
// Appends a NUL-terminated text (nothing for null); returns the new length.
uint32_t estrAppend2_dbg(char **h, const char *str, const char *file, int line);
#define estrAppend2(h, str) estrAppend2_dbg((h), (str), __FILE__, __LINE__)
// Appends the EString *src; an empty source still creates the destination.
uint32_t estrAppend_dbg(char **h, const char *const *src, const char *file, int line);
#define estrAppend(h, src) estrAppend_dbg((h), (src), __FILE__, __LINE__)
// Appends str padded with spaces to at least count characters.
void estrConcatString_dbg(char **h, const char *str, int count, const char *file, int line);
#define estrConcatString(h, str, count) estrConcatString_dbg((h), (str), (count), __FILE__, __LINE__)
// Appends the character count times (nothing when count <= 0).
void estrConcatChar_dbg(char **h, char c, int count, const char *file, int line);
#define estrConcatChar(h, c, count) estrConcatChar_dbg((h), (c), (count), __FILE__, __LINE__)
// Inserts count bytes at index (cut to the length); returns the new length.
uint32_t estrInsert_dbg(char **h, uint32_t index, const void *bytes, uint32_t count, const char *file, int line);
#define estrInsert(h, index, bytes, count) estrInsert_dbg((h), (index), (bytes), (count), __FILE__, __LINE__)
// Removes count characters at index; returns the new length.
uint32_t estrRemove(char **h, uint32_t index, uint32_t count);
void estrReplaceRange_dbg(char **h, uint32_t index, uint32_t count, const char *str, const char *file, int line);
#define estrReplaceRange(h, index, count, str) estrReplaceRange_dbg((h), (index), (count), (str), __FILE__, __LINE__)
// Clears h, then appends the source EString / text.
void estrCopy_dbg(char **h, const char *const *src, const char *file, int line);
#define estrCopy(h, src) estrCopy_dbg((h), (src), __FILE__, __LINE__)
void estrCopy2_dbg(char **h, const char *str, const char *file, int line);
#define estrCopy2(h, str) estrCopy2_dbg((h), (str), __FILE__, __LINE__)

// ---- Formatting (the library's printf engine) --------------------------

// Appends formatted text; returns the characters added.
int estrConcatfv_dbg(char **h, const char *file, int line, const char *format, va_list args);
#define estrConcatfv(h, format, args) estrConcatfv_dbg((h), __FILE__, __LINE__, (format), (args))
int estrConcatf_dbg(char **h, const char *file, int line, const char *format, ...);
#define estrConcatf(h, format, ...) estrConcatf_dbg((h), __FILE__, __LINE__, (format), ##__VA_ARGS__)
// Clears, then appends formatted text.
int estrPrintf_dbg(char **h, const char *file, int line, const char *format, ...);
#define estrPrintf(h, format, ...) estrPrintf_dbg((h), __FILE__, __LINE__, (format), ##__VA_ARGS__)
int estrPrintfv_dbg(char **h, const char *file, int line, const char *format, va_list args);
#define estrPrintfv(h, format, args) estrPrintfv_dbg((h), __FILE__, __LINE__, (format), (args))
// Formats into a 1024-byte scratch string and inserts it at index; returns
// the inserted length.
int estrInsertf_dbg(char **h, uint32_t index, const char *file, int line, const char *format, ...);
#define estrInsertf(h, index, format, ...) estrInsertf_dbg((h), (index), __FILE__, __LINE__, (format), ##__VA_ARGS__)

#ifdef __cplusplus
}
#endif
