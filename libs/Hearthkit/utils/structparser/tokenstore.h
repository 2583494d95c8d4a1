// The token store: the one place that knows where the elements of a column
// live inside a struct and how many there are. Every per-field operation
// (the type callbacks, the text reader and writer, copy, init, destroy)
// reads and writes one element through these calls.
//
// Conventions of every call:
// - Arguments: tpi (the field table), column (row index), structptr,
//   index (element; ignored by single classes), then the value or
//   out-arguments, then the caller's error flag (may be null), then, for
//   setters used by the text reader, a tokenizer for reports (may be null).
// - The error flag: 1 success, 0 error, -1 invalid. A failure lowers it to
//   0 only while it is above 0, so an earlier -1 survives.
// - The _inline twins take ptcc (&tpi[column]) after tpi and behave the
//   same as the out-of-line forms.
// - The storage class is recomputed from the type word on every call; a
//   class the call does not accept is a development assertion, after which
//   the call goes on and, finding no branch for the class, answers 0 or
//   null and writes nothing.
// - Memory grown for a field is charged to the table's registered name
//   with the pseudo line 100003 (arrays and substruct arrays), 100002
//   (strings) or 100001 (struct memory); to this module's file and line
//   when the table has no registered name.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "blockearray.h"
#include "earray.h"
#include "intrinsics.h"
#include "parsetable.h"
#include "superassert.h"
#include "tokenstorage.h"

struct Tokenizer;
struct FileWrapper;


// Error-flag values.
#define PARSERRESULT_SUCCESS 1
#define PARSERRESULT_ERROR 0
#define PARSERRESULT_INVALID -1

// Pseudo lines of the memory charged to a struct's type.
#define TOKENSTORE_LINE_STRUCT 100001
#define TOKENSTORE_LINE_STRING 100002
#define TOKENSTORE_LINE_ARRAY 100003

// A caller's allocator: (allocator data, byte count) -> memory.
typedef void *(*CustomMemoryAllocator)(void *userData, size_t size);

// True for the block-array codes (STRUCT, MULTIVAL): their earray holds the
// elements themselves.
static inline int TokenStoreEarrayIsBlockArray(uint64_t type)
{
	uint32_t code = TOK_GET_TYPE(type);
	return code == TOK_STRUCT_X || code == TOK_MULTIVAL_X;
}

// ---- helpers of the inline forms ----------------------------------------------------

// The class masks of the operations and their texts in the assertion.
// clang-format off
#define TS_MASK_GETPTR 0x2Fu
#define TS_MASK_GETPTR_TEXT "(1 << 0) | (1 << 1) | (1 << 2) | (1 << 3) | (1 << 5)"
#define TS_MASK_SETPTR 0x28u
#define TS_MASK_SETPTR_TEXT "(1 << 3) | (1 << 5)"
#define TS_MASK_FIXED 0x12u
#define TS_MASK_FIXED_TEXT "(1 << 1) | (1 << 4)"
#define TS_MASK_SMALL 0x03u
#define TS_MASK_SMALL_TEXT "(1 << 0) | (1 << 1)"
#define TS_MASK_NUMBER 0x07u
#define TS_MASK_NUMBER_TEXT "(1 << 0) | (1 << 1) | (1 << 2)"
#define TS_MASK_BIT 0x01u
#define TS_MASK_BIT_TEXT "(1 << 0)"
#define TS_MASK_STRING 0x29u
#define TS_MASK_STRING_TEXT "(1 << 0) | (1 << 3) | (1 << 5)"
#define TS_MASK_ALLOC 0x2Du
#define TS_MASK_ALLOC_TEXT "(1 << 0) | (1 << 2) | (1 << 3) | (1 << 5)"
#define TS_MASK_FREEPTR 0x29u
#define TS_MASK_FREEPTR_TEXT "(1 << 0) | (1 << 3) | (1 << 5)"
#define TS_MASK_PTRARRAY 0x20u
#define TS_MASK_PTRARRAY_TEXT "(1 << 5)"
#define TS_MASK_EARRAY 0x04u
#define TS_MASK_EARRAY_TEXT "(1 << 2)"
#define TS_MASK_INDIRECT 0x08u
#define TS_MASK_INDIRECT_TEXT "(1 << 3)"
// clang-format on

// The development assertion of a class mismatch.
#define TS_CHECK_CLASS(ptcc, mask, maskText)                                                                   \
	((void)HK_DEVCHECK(TokenStoreIsCompatible((ptcc)->type, (mask)),                                            \
		"TokenStoreIsCompatible(ptcc->type, " maskText ") && \"internal textparser error\"", NULL))

// Lowers the caller's error flag (1 falls to 0, 0 and -1 stay).
static inline void TokenStoreLowerError(int *err)
{
	if (err && *err > 0)
		*err = PARSERRESULT_ERROR;
}

static inline char *TokenStoreFieldAddress(const ParseTable *ptcc, const void *structptr)
{
	return (char *)structptr + ptcc->storeoffset;
}

// Count of a block array held in a struct slot.
static inline int TokenStoreBlockCount(const void *slot)
{
	void *const p = *(void *const *)slot;
	return p ? ((const BlockEarrayHeader *)((const char *)p - BEA_HEADER_SIZE))->iCount : 0;
}

// Counts of the three earray headers.
static inline int TokenStoreValueArrayCount(const void *slot)
{
	void *const p = *(void *const *)slot;
	return p ? ((const EArray32 *)((const char *)p - EARRAY32_HEADER_SIZE))->count : 0;
}
static inline int TokenStorePointerArrayCount(const void *slot)
{
	void *const p = *(void *const *)slot;
	return p ? ((const EArray *)((const char *)p - EARRAY_HEADER_SIZE))->count : 0;
}

// Width of one element of a direct fixed array.
static inline int TokenStoreElementWidth(uint64_t type)
{
	switch (TOK_GET_TYPE(type)) {
	case TOK_U8_X:
	case TOK_BOOL_X:
	case TOK_BOOLFLAG_X:
		return 1;
	case TOK_INT16_X:
		return 2;
	case TOK_INT64_X:
		return 8;
	case TOK_MULTIVAL_X:
		return 16;
	default:
		return 4;
	}
}

// ---- slow paths of the inline forms --------------------------------------------------------
//
// The inline forms handle the common class themselves and hand every other
// one to the out-of-line form. A plain call there would clobber eax, ecx,
// edx and every xmm register, so a caller's loop keeps its sums and
// pointers on the stack even though the call almost never runs. On i386 the
// call goes through a thunk that keeps every register instead: the
// arguments and the result travel in a block on the caller's stack.
typedef struct TokenStoreSlowCall TokenStoreSlowCall;
typedef void (*TokenStoreSlowFn)(TokenStoreSlowCall *call);
struct TokenStoreSlowCall {
	TokenStoreSlowFn fn;
	ParseTable *tpi;
	int column;
	void *structptr;
	int index;
	int *err;
	struct Tokenizer *tok;
	union {
		uint8_t u8;
		int16_t i16;
		int i;
		int64_t i64;
		float f;
		const char *s;
		void *p;
	} value, result;
};

#if defined(__GNUC__) && defined(__i386__)
#define TS_ASM_NAME2_(prefix, name) #prefix #name
#define TS_ASM_NAME1_(prefix, name) TS_ASM_NAME2_(prefix, name)
#define TS_ASM_NAME_(name) TS_ASM_NAME1_(__USER_LABEL_PREFIX__, name)
// Runs fn(call) with eax = call; every register comes back as it was.
static inline void TokenStoreCallSlow(TokenStoreSlowCall *call, TokenStoreSlowFn fn)
{
	call->fn = fn;
	__asm__ volatile("call " TS_ASM_NAME_(TokenStoreSlowThunk) : : "a"(call) : "memory", "cc");
}
#else
static inline void TokenStoreCallSlow(TokenStoreSlowCall *call, TokenStoreSlowFn fn)
{
	fn(call);
}
#endif

// ---- addressing ------------------------------------------------------------------------

static inline int TokenStoreGetNumElems_inline(ParseTable *tpi, ParseTable *ptcc, int column, const void *structptr,
	int *err)
{
	(void)tpi;
	(void)column;
	(void)err;
	const char *p = TokenStoreFieldAddress(ptcc, structptr);
	switch (TokenStoreGetStorageType(ptcc->type)) {
	case TOK_STORAGE_DIRECT_SINGLE:
	case TOK_STORAGE_INDIRECT_SINGLE:
		return 1;
	case TOK_STORAGE_DIRECT_FIXEDARRAY:
	case TOK_STORAGE_INDIRECT_FIXEDARRAY:
		return (int)ptcc->param;
	case TOK_STORAGE_DIRECT_EARRAY:
		return TokenStoreEarrayIsBlockArray(ptcc->type) ? TokenStoreBlockCount(p) : TokenStoreValueArrayCount(p);
	case TOK_STORAGE_INDIRECT_EARRAY:
		return TokenStorePointerArrayCount(p);
	}
	return 0;
}
int TokenStoreGetNumElems(ParseTable *tpi, int column, const void *structptr, int *err);

// param of a fixed-array column.
int TokenStoreGetFixedArraySize(ParseTable *tpi, int column);

// Address of an element (direct classes: the field itself, whatever the
// index), or the stored pointer; null and the flag lowered for an index out
// of range.
static inline void *TokenStoreGetPointer_inline(ParseTable *tpi, ParseTable *ptcc, int column, const void *structptr,
	int index, int *err)
{
	(void)tpi;
	(void)column;
	TS_CHECK_CLASS(ptcc, TS_MASK_GETPTR, TS_MASK_GETPTR_TEXT);
	char *p = TokenStoreFieldAddress(ptcc, structptr);
	switch (TokenStoreGetStorageType(ptcc->type)) {
	case TOK_STORAGE_DIRECT_SINGLE:
	case TOK_STORAGE_DIRECT_FIXEDARRAY:
		return p;
	case TOK_STORAGE_DIRECT_EARRAY:
		if (TokenStoreEarrayIsBlockArray(ptcc->type) && (unsigned)index < (unsigned)TokenStoreBlockCount(p)) {
			char *base = *(char **)p;
			return base + (size_t)index * ((const BlockEarrayHeader *)(base - BEA_HEADER_SIZE))->iBlockSize;
		}
		break;
	case TOK_STORAGE_INDIRECT_SINGLE:
		return *(void **)p;
	case TOK_STORAGE_INDIRECT_EARRAY:
		if ((unsigned)index < (unsigned)TokenStorePointerArrayCount(p))
			return (*(void ***)p)[index];
		break;
	}
	TokenStoreLowerError(err);
	return NULL;
}
void *TokenStoreGetPointer(ParseTable *tpi, int column, const void *structptr, int index, int *err);

// Stores a pointer into an indirect single column (the old one is not
// freed) or an element of a pointer array (index = count appends, charged
// to the table; any other index lowers the flag and stores nothing). An
// append that moves a reference array re-keys its registered handles.
HK_HIDDEN void TokenStoreSetPointerAppend(ParseTable *tpi, ParseTable *ptcc, void *slot, int index, void *ptr, int *err);
static inline void TokenStoreSetPointer_body(ParseTable *tpi, ParseTable *ptcc, int column, void *structptr,
	int index, void *ptr, int *err)
{
	if (((uint32_t)ptcc->type & (uint32_t)TOK_STORAGE_BITS) == (uint32_t)TOK_INDIRECT) {
		*(void **)((char *)structptr + ptcc->storeoffset) = ptr;
		return;
	}
	TS_CHECK_CLASS(ptcc, TS_MASK_SETPTR, TS_MASK_SETPTR_TEXT);
	char *p = TokenStoreFieldAddress(ptcc, structptr);
	if (TokenStoreGetStorageType(ptcc->type) == TOK_STORAGE_INDIRECT_EARRAY) {
		if ((unsigned)index < (unsigned)TokenStorePointerArrayCount(p))
			(*(void ***)p)[index] = ptr;
		else
			TokenStoreSetPointerAppend(tpi, ptcc, p, index, ptr, err);
	}
	(void)column;
}
HK_HIDDEN void TokenStoreSetPointer_slow(TokenStoreSlowCall *call);
static inline void TokenStoreSetPointer_inline(ParseTable *tpi, ParseTable *ptcc, int column, void *structptr,
	int index, void *ptr, int *err)
{
	if (HK_NEARLY_ALWAYS(((uint32_t)ptcc->type & (uint32_t)TOK_STORAGE_BITS) == (uint32_t)TOK_INDIRECT)) {
		*(void **)((char *)structptr + ptcc->storeoffset) = ptr;
		return;
	}
	TokenStoreSlowCall call;
	call.tpi = tpi;
	call.column = column;
	call.structptr = structptr;
	call.index = index;
	call.err = err;
	call.value.p = ptr;
	TokenStoreCallSlow(&call, TokenStoreSetPointer_slow);
}
void TokenStoreSetPointer(ParseTable *tpi, int column, void *structptr, int index, void *ptr, int *err);

// Address of the handle of a pointer array (class 32), a block array or a
// value array (class 4), and of the pointer of a class-8 column.
void ***TokenStoreGetEArrayAddress(ParseTable *tpi, int column, const void *structptr);
void **TokenStoreGetBlockEArrayAddress(ParseTable *tpi, int column, const void *structptr);
void **TokenStoreGetValueEArrayAddress(ParseTable *tpi, int column, const void *structptr);
void **TokenStoreGetIndirectSingleAddress(ParseTable *tpi, int column, const void *structptr);
// Element size and element table of a block-array column.
void TokenStoreGetBlockEArrayInfo(ParseTable *tpi, int column, int *elemSize, ParseTable **elemTable);

// The registered name the column's memory is charged to, or null.
const char *TokenStoreGetChargeName(ParseTable *tpi);

// ---- typed numbers -----------------------------------------------------------------------

// Reports of the setters (a null tokenizer skips the report).
void TokenStoreSetterError(int *err, struct Tokenizer *tok, const char *message);
// Appends one value to a value earray, charged to the table.
void TokenStoreAppend32(ParseTable *tpi, void *slot, int value);
void TokenStoreAppend64(ParseTable *tpi, void *slot, int64_t value);

#define TS_DEFINE_SMALL_ACCESSORS(Name, T)                                                                             \
	static inline T TokenStoreGet##Name##_body(ParseTable *tpi, ParseTable *ptcc, int column,                        \
		const void *structptr, int index, int *err)                                                                     \
	{                                                                                                                   \
		(void)tpi;                                                                                                      \
		(void)column;                                                                                                   \
		TS_CHECK_CLASS(ptcc, TS_MASK_SMALL, TS_MASK_SMALL_TEXT);                                                        \
		const char *p = TokenStoreFieldAddress(ptcc, structptr);                                                        \
		T v;                                                                                                            \
		switch (TokenStoreGetStorageType(ptcc->type)) {                                                                 \
		case TOK_STORAGE_DIRECT_SINGLE:                                                                                 \
			memcpy(&v, p, sizeof(T));                                                                                   \
			return v;                                                                                                   \
		case TOK_STORAGE_DIRECT_FIXEDARRAY:                                                                             \
			if ((unsigned)index < (unsigned)ptcc->param) {                                                              \
				memcpy(&v, p + (size_t)index * sizeof(T), sizeof(T));                                                   \
				return v;                                                                                               \
			}                                                                                                           \
			break;                                                                                                      \
		}                                                                                                               \
		TokenStoreLowerError(err);                                                                                      \
		return 0;                                                                                                       \
	}                                                                                                                   \
	static inline void TokenStoreSet##Name##_body(ParseTable *tpi, ParseTable *ptcc, int column, void *structptr,    \
		int index, T value, int *err, struct Tokenizer *tok)                                                            \
	{                                                                                                                   \
		(void)tpi;                                                                                                      \
		(void)column;                                                                                                   \
		TS_CHECK_CLASS(ptcc, TS_MASK_SMALL, TS_MASK_SMALL_TEXT);                                                        \
		char *p = TokenStoreFieldAddress(ptcc, structptr);                                                              \
		switch (TokenStoreGetStorageType(ptcc->type)) {                                                                 \
		case TOK_STORAGE_DIRECT_SINGLE:                                                                                 \
			memcpy(p, &value, sizeof(T));                                                                               \
			break;                                                                                                      \
		case TOK_STORAGE_DIRECT_FIXEDARRAY:                                                                             \
			if ((unsigned)index < (unsigned)ptcc->param)                                                                \
				memcpy(p + (size_t)index * sizeof(T), &value, sizeof(T));                                               \
			else                                                                                                        \
				TokenStoreSetterError(err, tok, "Extra integer parameter");                                             \
			break;                                                                                                      \
		}                                                                                                               \
	}                                                                                                                   \
	HK_HIDDEN T TokenStoreGet##Name(ParseTable *tpi, int column, const void *structptr, int index, int *err);           \
	HK_HIDDEN void TokenStoreSet##Name(ParseTable *tpi, int column, void *structptr, int index, T value, int *err,     \
		struct Tokenizer *tok);                                                                                         \
	/* The hot path (a direct single field) inline, every other class out of line. */                                   \
	HK_HIDDEN void TokenStoreGet##Name##_slow(TokenStoreSlowCall *call);                                              \
	HK_HIDDEN void TokenStoreSet##Name##_slow(TokenStoreSlowCall *call);                                              \
	static inline T TokenStoreGet##Name##_inline(ParseTable *tpi, ParseTable *ptcc, int column,                        \
		const void *structptr, int index, int *err)                                                                     \
	{                                                                                                                   \
		if (HK_NEARLY_ALWAYS(!((uint32_t)ptcc->type & (uint32_t)TOK_STORAGE_BITS)))                                     \
			return *(const T *)((const char *)structptr + ptcc->storeoffset);                                          \
		TokenStoreSlowCall call;                                                                                        \
		call.tpi = tpi;                                                                                                 \
		call.column = column;                                                                                           \
		call.structptr = (void *)structptr;                                                                             \
		call.index = index;                                                                                             \
		call.err = err;                                                                                                 \
		TokenStoreCallSlow(&call, TokenStoreGet##Name##_slow);                                                          \
		T v;                                                                                                            \
		memcpy(&v, &call.result, sizeof(T));                                                                            \
		return v;                                                                                                       \
	}                                                                                                                   \
	static inline void TokenStoreSet##Name##_inline(ParseTable *tpi, ParseTable *ptcc, int column, void *structptr,    \
		int index, T value, int *err, struct Tokenizer *tok)                                                            \
	{                                                                                                                   \
		if (HK_NEARLY_ALWAYS(!((uint32_t)ptcc->type & (uint32_t)TOK_STORAGE_BITS))) {                                   \
			*(T *)((char *)structptr + ptcc->storeoffset) = value;                                                      \
			return;                                                                                                     \
		}                                                                                                               \
		TokenStoreSlowCall call;                                                                                        \
		call.tpi = tpi;                                                                                                 \
		call.column = column;                                                                                           \
		call.structptr = structptr;                                                                                     \
		call.index = index;                                                                                             \
		call.err = err;                                                                                                 \
		call.tok = tok;                                                                                                 \
		memcpy(&call.value, &value, sizeof(T));                                                                         \
		TokenStoreCallSlow(&call, TokenStoreSet##Name##_slow);                                                          \
	}

// 32- and 64-bit values: direct, fixed array and earray (index = count
// appends; the array is created by the first append).
#define TS_DEFINE_WIDE_ACCESSORS(Name, T, Word, AppendFn, ExtraText)                                                   \
	static inline T TokenStoreGet##Name##_body(ParseTable *tpi, ParseTable *ptcc, int column,                        \
		const void *structptr, int index, int *err)                                                                     \
	{                                                                                                                   \
		(void)tpi;                                                                                                      \
		(void)column;                                                                                                   \
		TS_CHECK_CLASS(ptcc, TS_MASK_NUMBER, TS_MASK_NUMBER_TEXT);                                                      \
		const char *p = TokenStoreFieldAddress(ptcc, structptr);                                                        \
		T v;                                                                                                            \
		switch (TokenStoreGetStorageType(ptcc->type)) {                                                                 \
		case TOK_STORAGE_DIRECT_SINGLE:                                                                                 \
			memcpy(&v, p, sizeof(T));                                                                                   \
			return v;                                                                                                   \
		case TOK_STORAGE_DIRECT_FIXEDARRAY:                                                                             \
			if ((unsigned)index < (unsigned)ptcc->param) {                                                              \
				memcpy(&v, p + (size_t)index * sizeof(T), sizeof(T));                                                   \
				return v;                                                                                               \
			}                                                                                                           \
			break;                                                                                                      \
		case TOK_STORAGE_DIRECT_EARRAY:                                                                                 \
			if ((unsigned)index < (unsigned)TokenStoreValueArrayCount(p)) {                                             \
				memcpy(&v, *(char *const *)p + (size_t)index * sizeof(T), sizeof(T));                                   \
				return v;                                                                                               \
			}                                                                                                           \
			break;                                                                                                      \
		}                                                                                                               \
		TokenStoreLowerError(err);                                                                                      \
		return 0;                                                                                                       \
	}                                                                                                                   \
	static inline void TokenStoreSet##Name##_body(ParseTable *tpi, ParseTable *ptcc, int column, void *structptr,    \
		int index, T value, int *err, struct Tokenizer *tok)                                                            \
	{                                                                                                                   \
		(void)column;                                                                                                   \
		TS_CHECK_CLASS(ptcc, TS_MASK_NUMBER, TS_MASK_NUMBER_TEXT);                                                      \
		char *p = TokenStoreFieldAddress(ptcc, structptr);                                                              \
		switch (TokenStoreGetStorageType(ptcc->type)) {                                                                 \
		case TOK_STORAGE_DIRECT_SINGLE:                                                                                 \
			memcpy(p, &value, sizeof(T));                                                                               \
			break;                                                                                                      \
		case TOK_STORAGE_DIRECT_FIXEDARRAY:                                                                             \
			if ((unsigned)index < (unsigned)ptcc->param)                                                                \
				memcpy(p + (size_t)index * sizeof(T), &value, sizeof(T));                                               \
			else                                                                                                        \
				TokenStoreSetterError(err, tok, ExtraText);                                                             \
			break;                                                                                                      \
		case TOK_STORAGE_DIRECT_EARRAY: {                                                                               \
			int count = TokenStoreValueArrayCount(p);                                                                   \
			if ((unsigned)index < (unsigned)count)                                                                      \
				memcpy(*(char **)p + (size_t)index * sizeof(T), &value, sizeof(T));                                     \
			else if (index == count) {                                                                                  \
				Word w;                                                                                                 \
				memcpy(&w, &value, sizeof(T));                                                                          \
				AppendFn(tpi, p, w);                                                                                    \
			} else                                                                                                      \
				TokenStoreSetterError(err, tok, "Invalid array index");                                                 \
			break;                                                                                                      \
		}                                                                                                               \
		}                                                                                                               \
	}                                                                                                                   \
	HK_HIDDEN T TokenStoreGet##Name(ParseTable *tpi, int column, const void *structptr, int index, int *err);           \
	HK_HIDDEN void TokenStoreSet##Name(ParseTable *tpi, int column, void *structptr, int index, T value, int *err,     \
		struct Tokenizer *tok);                                                                                         \
	/* The hot path (a direct single field) inline, every other class out of line. */                                   \
	HK_HIDDEN void TokenStoreGet##Name##_slow(TokenStoreSlowCall *call);                                              \
	HK_HIDDEN void TokenStoreSet##Name##_slow(TokenStoreSlowCall *call);                                              \
	static inline T TokenStoreGet##Name##_inline(ParseTable *tpi, ParseTable *ptcc, int column,                        \
		const void *structptr, int index, int *err)                                                                     \
	{                                                                                                                   \
		if (HK_NEARLY_ALWAYS(!((uint32_t)ptcc->type & (uint32_t)TOK_STORAGE_BITS)))                                     \
			return *(const T *)((const char *)structptr + ptcc->storeoffset);                                          \
		TokenStoreSlowCall call;                                                                                        \
		call.tpi = tpi;                                                                                                 \
		call.column = column;                                                                                           \
		call.structptr = (void *)structptr;                                                                             \
		call.index = index;                                                                                             \
		call.err = err;                                                                                                 \
		TokenStoreCallSlow(&call, TokenStoreGet##Name##_slow);                                                          \
		T v;                                                                                                            \
		memcpy(&v, &call.result, sizeof(T));                                                                            \
		return v;                                                                                                       \
	}                                                                                                                   \
	static inline void TokenStoreSet##Name##_inline(ParseTable *tpi, ParseTable *ptcc, int column, void *structptr,    \
		int index, T value, int *err, struct Tokenizer *tok)                                                            \
	{                                                                                                                   \
		if (HK_NEARLY_ALWAYS(!((uint32_t)ptcc->type & (uint32_t)TOK_STORAGE_BITS))) {                                   \
			*(T *)((char *)structptr + ptcc->storeoffset) = value;                                                      \
			return;                                                                                                     \
		}                                                                                                               \
		TokenStoreSlowCall call;                                                                                        \
		call.tpi = tpi;                                                                                                 \
		call.column = column;                                                                                           \
		call.structptr = structptr;                                                                                     \
		call.index = index;                                                                                             \
		call.err = err;                                                                                                 \
		call.tok = tok;                                                                                                 \
		memcpy(&call.value, &value, sizeof(T));                                                                         \
		TokenStoreCallSlow(&call, TokenStoreSet##Name##_slow);                                                          \
	}

TS_DEFINE_SMALL_ACCESSORS(U8, uint8_t)
TS_DEFINE_SMALL_ACCESSORS(Int16, int16_t)
TS_DEFINE_WIDE_ACCESSORS(Int, int, int, TokenStoreAppend32, "Extra integer parameter")
TS_DEFINE_WIDE_ACCESSORS(Int64, int64_t, int64_t, TokenStoreAppend64, "Extra integer parameter")
TS_DEFINE_WIDE_ACCESSORS(F32, float, int, TokenStoreAppend32, "Extra float parameter")

// Bit runs (TOK_BIT, direct single): the 32-bit word at structptr +
// (storeoffset / 4) * 4; param holds the first bit (bits 0-15) and the
// count (bits 16-31, signed). A count of 32 is the whole word.
static inline int TokenStoreBitLayoutOk(const ParseTable *ptcc, int *iBitOut, int *iCountOut)
{
	int iBit = (int)(ptcc->param & 0xFFFF);
	int iCount = (int)(int16_t)(((uint32_t)ptcc->param >> 16) & 0xFFFF);
	assert(iBit >= 0 && iBit < 32);
	assert(iCount >= 1 && iCount <= 32);
	assert(iBit + iCount <= 32);
	*iBitOut = iBit;
	*iCountOut = iCount;
	return iBit >= 0 && iBit < 32 && iCount >= 1 && iCount <= 32 && iBit + iCount <= 32;
}
// The run's word, or the part of it inside the struct: a struct whose size
// (from the table's header row) ends inside the word has only those bytes.
static inline uint32_t TokenStoreBitWordBytes(const ParseTable *tpi, const ParseTable *ptcc)
{
	uint32_t at = (ptcc->storeoffset / 4) * 4;
	if (tpi && (tpi[0].type & TOK_PARSETABLE_INFO)) {
		uint32_t size = (uint32_t)tpi[0].storeoffset;
		if (size > at && size - at < 4)
			return size - at;
	}
	return 4;
}
static inline uint32_t TokenStoreReadBitWord(const ParseTable *tpi, const ParseTable *ptcc, const void *structptr)
{
	const uint8_t *p = (const uint8_t *)structptr + (ptcc->storeoffset / 4) * 4;
	uint32_t n = TokenStoreBitWordBytes(tpi, ptcc);
	if (n == 4)
		return *(const uint32_t *)p;
	uint32_t word = 0;
	for (uint32_t i = 0; i < n; i++)
		word |= (uint32_t)p[i] << (8 * i);
	return word;
}
static inline void TokenStoreWriteBitWord(const ParseTable *tpi, const ParseTable *ptcc, void *structptr, uint32_t word)
{
	uint8_t *p = (uint8_t *)structptr + (ptcc->storeoffset / 4) * 4;
	uint32_t n = TokenStoreBitWordBytes(tpi, ptcc);
	if (n == 4) {
		*(uint32_t *)p = word;
		return;
	}
	for (uint32_t i = 0; i < n; i++)
		p[i] = (uint8_t)(word >> (8 * i));
}
static inline uint32_t TokenStoreGetBit_inline(ParseTable *tpi, ParseTable *ptcc, int column, const void *structptr)
{
	(void)column;
	TS_CHECK_CLASS(ptcc, TS_MASK_BIT, TS_MASK_BIT_TEXT);
	int iBit, iCount;
	if (!TokenStoreBitLayoutOk(ptcc, &iBit, &iCount) || TokenStoreGetStorageType(ptcc->type) != TOK_STORAGE_DIRECT_SINGLE)
		return 0;
	uint32_t word = TokenStoreReadBitWord(tpi, ptcc, structptr);
	if (iCount == 32)
		return word;
	return (word >> iBit) & ((1u << iCount) - 1u);
}
static inline void TokenStoreSetBit_inline(ParseTable *tpi, ParseTable *ptcc, int column, void *structptr,
	uint32_t value)
{
	(void)column;
	TS_CHECK_CLASS(ptcc, TS_MASK_BIT, TS_MASK_BIT_TEXT);
	int iBit, iCount;
	if (!TokenStoreBitLayoutOk(ptcc, &iBit, &iCount) || TokenStoreGetStorageType(ptcc->type) != TOK_STORAGE_DIRECT_SINGLE)
		return;
	if (iCount == 32) {
		TokenStoreWriteBitWord(tpi, ptcc, structptr, value);
		return;
	}
	uint32_t mask = (1u << iCount) - 1u;
	uint32_t word = TokenStoreReadBitWord(tpi, ptcc, structptr);
	TokenStoreWriteBitWord(tpi, ptcc, structptr, (word & ~(mask << iBit)) | ((value & mask) << iBit));
}
uint32_t TokenStoreGetBit(ParseTable *tpi, int column, const void *structptr);
void TokenStoreSetBit(ParseTable *tpi, int column, void *structptr, uint32_t value);

// Any integer column from or into a 64-bit value. The setter reports a
// truncation (development assertion "Integer truncation" or "Bitfield
// truncation") and stores the truncated value; INT16 values 32768..65535
// and INT values 2^31..2^32-1 are taken as unsigned.
void TokenStoreSetIntAuto(ParseTable *tpi, int column, void *structptr, int index, int64_t value, int *err,
	struct Tokenizer *tok);
int64_t TokenStoreGetIntAuto(ParseTable *tpi, int column, const void *structptr, int index, int *err);

// ---- strings ---------------------------------------------------------------------------
//
// String columns (STRING, CURRENTFILE, FILENAME): an embedded buffer of
// param bytes (direct single), or a pointer (indirect single, or an element
// of a pointer array) to a pooled string (TOK_POOL_STRING; shared, never
// freed), an EString (TOK_ESTRING without TOK_POOL_STRING), a plain
// struct string, or a caller-allocated block. A null pointer is the empty
// string; the setters never store a pointer to an empty string.

// The text: the buffer address (direct), the stored pointer (indirect), the
// element (pointer array; out of range: null and the flag lowered).
static inline const char *TokenStoreGetString_body(ParseTable *tpi, ParseTable *ptcc, int column,
	const void *structptr, int index, int *err)
{
	(void)tpi;
	(void)column;
	TS_CHECK_CLASS(ptcc, TS_MASK_STRING, TS_MASK_STRING_TEXT);
	char *p = TokenStoreFieldAddress(ptcc, structptr);
	switch (TokenStoreGetStorageType(ptcc->type)) {
	case TOK_STORAGE_DIRECT_SINGLE:
		return p;
	case TOK_STORAGE_INDIRECT_SINGLE:
		return *(const char **)p;
	case TOK_STORAGE_INDIRECT_EARRAY:
		if ((unsigned)index < (unsigned)TokenStorePointerArrayCount(p))
			return (*(const char ***)p)[index];
		break;
	}
	TokenStoreLowerError(err);
	return NULL;
}
HK_HIDDEN const char *TokenStoreGetString(ParseTable *tpi, int column, const void *structptr, int index, int *err);
HK_HIDDEN void TokenStoreGetString_slow(TokenStoreSlowCall *call);
// The hot path (an indirect single string) inline.
static inline const char *TokenStoreGetString_inline(ParseTable *tpi, ParseTable *ptcc, int column,
	const void *structptr, int index, int *err)
{
	if (HK_NEARLY_ALWAYS(((uint32_t)ptcc->type & (uint32_t)TOK_STORAGE_BITS) == (uint32_t)TOK_INDIRECT))
		return *(const char *const *)((const char *)structptr + ptcc->storeoffset);
	TokenStoreSlowCall call;
	call.tpi = tpi;
	call.column = column;
	call.structptr = (void *)structptr;
	call.index = index;
	call.err = err;
	TokenStoreCallSlow(&call, TokenStoreGetString_slow);
	return call.result.s;
}

// Stores text (see the file comment for the forms); returns the stored text,
// or null for an empty text and on failure. allocator (may be null) gives
// the bytes instead of the column's own heap, and the old value is then
// left alone.
const char *TokenStoreSetString(ParseTable *tpi, int column, void *structptr, int index, const char *text,
	CustomMemoryAllocator allocator, void *allocData, int *err, struct Tokenizer *tok);
// The same with text's length known (strlen(text), or TOKENSTORE_LENGTH_UNKNOWN
// to have it counted).
#define TOKENSTORE_LENGTH_UNKNOWN ((size_t)-1)
const char *TokenStoreSetStringLen(ParseTable *tpi, int column, void *structptr, int index, const char *text,
	size_t textLength, CustomMemoryAllocator allocator, void *allocData, int *err, struct Tokenizer *tok);
// Releases an element and leaves it empty.
void TokenStoreFreeString(ParseTable *tpi, int column, void *structptr, int index, int *err);
// Empties an element without releasing anything.
void TokenStoreClearString(ParseTable *tpi, int column, void *structptr, int index, int *err);
// Bytes the element holds outside the struct.
size_t TokenStoreGetStringMemUsage(ParseTable *tpi, int column, const void *structptr, int index, int allocated,
	int *err);

// ---- references (indirect: one reference handle; indirect earray: an
// EArray of handles, each registered at its slot; subtable names the
// dictionary). The index selects the element of an EArray and is ignored
// otherwise; setting or copying into element count appends it. -----------------

int TokenStoreSetRef(ParseTable *tpi, int column, void *structptr, int index, const char *name, int *err,
	struct Tokenizer *tok);
void TokenStoreClearRef(ParseTable *tpi, int column, void *structptr, int index, int *err);
int TokenStoreCopyRef(ParseTable *tpi, int column, void *dest, const void *src, int index, int *err);
int TokenStoreCopyRef2tpis(ParseTable *srcTpi, int srcColumn, int srcIndex, const void *src, ParseTable *destTpi,
	int destColumn, int destIndex, void *dest, int *err);
// The referent's name, null when the handle is not registered (indirect
// columns only).
const char *TokenStoreGetRefString(ParseTable *tpi, int column, const void *structptr);
// The referent's name of element index; null when the handle is not
// registered or the index is out of range (flag lowered).
const char *TokenStoreGetRefReferent(ParseTable *tpi, int column, const void *structptr, int index, int *err);
// A reference EArray's slots moved (count handles from oldSlots to
// newSlots; the ranges may overlap) or shifted down by one from index from
// (count slots remain): their registrations follow.
void TokenStoreRefArrayMoved(void **newSlots, void **oldSlots, int count);
void TokenStoreRefArrayShifted(void **slots, int from, int count);

// ---- substructs and pointers -------------------------------------------------------------

// The memory of one element: direct single: the field (size must be
// param); block array: element index (index = count appends a zero-filled
// one); indirect single: a new zeroed block (allocator, or struct memory
// charged to chargeTable, else the column's subtable, else tpi); pointer
// array: the same, stored at index (index = count appends; an indexed
// struct array is made indexed first). A bad index lowers the flag and
// allocates nothing.
void *TokenStoreAllocCharged(ParseTable *tpi, int column, void *structptr, int index, size_t size,
	CustomMemoryAllocator allocator, void *allocData, int *err, ParseTable *chargeTable);
// Frees one indirect substruct's memory (its contents already released)
// and clears the pointer.
void TokenStoreFreeStruct(ParseTable *tpi, int column, void *structptr, int index, int *err, ParseTable *elemTable);
// The same for a pointer column that is not a struct.
void TokenStoreFreePointer(ParseTable *tpi, int column, void *structptr, int index, int *err);
// Takes ptr out of a pointer array keeping the order; frees nothing.
void *TokenStoreRemovePointer(ParseTable *tpi, int column, void *structptr, void *ptr);

// ---- used-field bits ---------------------------------------------------------------------

// (column count / 32) * 4 + 4.
int TokenStoreGetUsedFieldBytes(ParseTable *tpi);
// Address of the int, param bytes into the struct, that records the bit
// array's size.
int *TokenStoreGetUsedFieldSizePtr(ParseTable *tpi, int column, void *structptr);
// A new zeroed bit array for the struct (its size recorded).
uint32_t *TokenStoreAllocUsedField(ParseTable *tpi, int column, void *structptr);

// The first TOK_USEDFIELD row, -1 when none.
int ParserFindUsedFieldColumn(ParseTable *tpi);
// Whether column's bit is set. usedFieldColumn -1 looks the row up; a table
// without one answers fallback; a struct without a bit array answers false.
int TokenIsSpecified(ParseTable *tpi, int column, const void *structptr, int usedFieldColumn, int fallback);
// Sets or clears column's bit (setting allocates the array first).
void TokenSetSpecified(ParseTable *tpi, int column, void *structptr, int usedFieldColumn, int set);
// TokenSetSpecified with the row looked up; nothing without one.
void StructSetFieldSpecified(ParseTable *tpi, int column, void *structptr, int set);
// TokenIsSpecified for the first row (header excluded) named name, any case.
int TokenIsSpecifiedByName(ParseTable *tpi, const void *structptr, const char *name);

// ---- switches -----------------------------------------------------------------------------

// The settable variable DontAssertOnSpacesInEnums.
extern uint8_t DontAssertOnSpacesInEnums;
// Parsing a REFERENCE column does not report references that are not found.
void TokenStoreSetRefCheckDisabled(int disabled);
int TokenStoreRefCheckDisabled(void);
// The contract verifier's switch: struct earray columns stay unindexed.
void TokenStoreSetContractCheck(int on);
int TokenStoreContractCheck(void);
// The thread allowed to touch the reference system (the main thread, set
// at start-up step 5).
extern uint32_t gTextParserRefSystemThread;

// ---- text helpers ----------------------------------------------------------------------------

// Appends "set <path> = \"<value>\"\n".
void WriteDiffLine(char **out, const char *path, const char *value);
// Appends "set <path> = \"" (the caller appends the value and the quote).
void WriteDiffLinePrefix(char **out, const char *path);
// The name of an enum value through the column's enum list (null when the
// value has none); with write flag 0x400 and without 0x800 a name holding
// whitespace is asserted.
const char *StaticDefineValueToText(ParseTable *tpi, int column, int value, uint32_t writeFlags);
