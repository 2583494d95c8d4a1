// Field-level dispatch of the per-type slots: for an operation X,
// fixedarray_X runs the one-element dispatcher nonarray_X (in
// textparsercallbacks.h, with the defaults of an empty slot) over a fixed
// array, earray_X over an EArray, and field_X picks one of the three by the
// column's flags (neither EARRAY nor FIXED_ARRAY: a single field, element 0;
// EARRAY: the EArray form; otherwise a fixed array of param elements).
// Header-inline so that the loops over fields and elements cost no call.
//
// QUATPYR and MATPYR columns (rotations stored as fixed arrays of floats)
// are handled by their slot once, as element 0, where noted.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "parsetable.h"
#include "parsetableinfo.h"
#include "textparsercallbacks.h"
#include "tokenstore.h"
#include "tokenstorearray.h"

// Combines parse, binary and string results (1 success, 0 error, -1
// invalid): the lower of the two when it is 0 or below, else 1.
static inline int ParserResultCombine(int r, int e)
{
	int m = r < e ? r : e;
	return m <= 0 ? m : 1;
}

// Field form of a column.
static inline int TokenIsEArrayField(uint64_t type)
{
	return (type & TOK_EARRAY) != 0;
}
static inline int TokenIsFixedArrayField(uint64_t type)
{
	return !(type & TOK_EARRAY) && (type & TOK_FIXED_ARRAY);
}
static inline int TokenIsSingleField(uint64_t type)
{
	return !(type & (TOK_EARRAY | TOK_FIXED_ARRAY));
}

static inline int TokenFieldNumElems(ParseTable *tpi, int column, const void *structptr)
{
	return structptr ? TokenStoreGetNumElems_inline(tpi, &tpi[column], column, structptr, NULL) : 0;
}

// The element blocks of two INT, F32 or pooled-string EArray columns, to be
// compared as raw 4-byte words; false for any other column.
static inline bool earray_getrawwords(ParseTable *tpi, int column, const void *a, const void *b, const void **wordsA,
	const void **wordsB, int *elemSize)
{
	uint64_t type = tpi[column].type;
	uint32_t code = TOK_GET_TYPE(type);
	if (!(code == TOK_INT_X || code == TOK_F32_X || (code == TOK_STRING_X && (type & TOK_POOL_STRING))))
		return false;
	uint32_t off = tpi[column].storeoffset;
	*wordsA = a ? *(void *const *)((const char *)a + off) : NULL;
	*wordsB = b ? *(void *const *)((const char *)b + off) : NULL;
	*elemSize = 4;
	return true;
}

// ---- initstruct ------------------------------------------------------------------------

// Nothing for an ALWAYS_ALLOC column; an indexed struct array is made
// indexed by its sub-table (answer 1); otherwise 0.
static inline uint8_t earray_initstruct(ParseTable *tpi, int column, void *structptr, int index)
{
	(void)index;
	if (tpi[column].type & TOK_ALWAYS_ALLOC)
		return 0;
	return TokenStoreEArrayMakeIndexed(tpi, column, structptr) ? 1 : 0;
}
static inline uint8_t fixedarray_initstruct(ParseTable *tpi, int column, void *structptr, int index)
{
	(void)tpi;
	(void)column;
	(void)structptr;
	(void)index;
	return 0;
}
static inline uint8_t field_initstruct(ParseTable *tpi, int column, void *structptr, int index)
{
	uint64_t type = tpi[column].type;
	if (TokenIsSingleField(type))
		return nonarray_initstruct(tpi, column, structptr, 0);
	if (TokenIsEArrayField(type))
		return earray_initstruct(tpi, column, structptr, index);
	return 0;
}

// ---- destroystruct ----------------------------------------------------------------------

// Elements from last to first, the answers OR-ed.
static inline int fixedarray_destroystruct(ParseTable *tpi, ParseTable *ptcc, int column, void *structptr, int index)
{
	(void)index;
	int r = 0;
	for (int i = (int)tpi[column].param - 1; i >= 0; i--)
		r |= nonarray_destroystruct(tpi, ptcc, column, structptr, i);
	return r;
}
// Elements from last to first, then the array storage; answers 2.
static inline int earray_destroystruct(ParseTable *tpi, ParseTable *ptcc, int column, void *structptr, int index)
{
	(void)index;
	if (!structptr)
		return 2;
	for (int i = TokenFieldNumElems(tpi, column, structptr) - 1; i >= 0; i--)
		nonarray_destroystruct(tpi, ptcc, column, structptr, i);
	TokenStoreDestroyEArray(tpi, column, structptr);
	return 2;
}
static inline int field_destroystruct(ParseTable *tpi, ParseTable *ptcc, int column, void *structptr, int index)
{
	uint64_t type = tpi[column].type;
	if (TokenIsSingleField(type))
		return nonarray_destroystruct(tpi, ptcc, column, structptr, 0);
	if (TokenIsEArrayField(type))
		return earray_destroystruct(tpi, ptcc, column, structptr, index);
	return fixedarray_destroystruct(tpi, ptcc, column, structptr, index);
}

// ---- writebin / readbin ---------------------------------------------------------------------

static inline int fixedarray_writebin(struct SimpleBuf *file, struct FileWrapper *layout, void *passThrough, ParseTable *tpi,
	int column, void *structptr, int index, int *bytes, uint64_t include, uint64_t exclude)
{
	(void)index;
	if (TOK_GET_TYPE(tpi[column].type) == TOK_MATPYR_X)
		return nonarray_writebin(file, layout, passThrough, tpi, column, structptr, 0, bytes, include, exclude);
	int r = 1;
	for (int i = 0; i < (int)tpi[column].param; i++)
		r = ParserResultCombine(
			r, nonarray_writebin(file, layout, passThrough, tpi, column, structptr, i, bytes, include, exclude));
	return r;
}
static inline int field_writebin(struct SimpleBuf *file, struct FileWrapper *layout, void *passThrough, ParseTable *tpi,
	int column, void *structptr, int index, int *bytes, uint64_t include, uint64_t exclude)
{
	if (TokenIsFixedArrayField(tpi[column].type))
		return fixedarray_writebin(file, layout, passThrough, tpi, column, structptr, index, bytes, include, exclude);
	return nonarray_writebin(file, layout, passThrough, tpi, column, structptr, index, bytes, include, exclude);
}
static inline int fixedarray_readbin(struct SimpleBuf *file, void *passThrough, ParseTable *tpi, int column, void *structptr,
	int index, int *bytes, uint64_t include, uint64_t exclude)
{
	(void)index;
	if (TOK_GET_TYPE(tpi[column].type) == TOK_MATPYR_X)
		return nonarray_readbin(file, passThrough, tpi, column, structptr, 0, bytes, include, exclude);
	int r = 1;
	for (int i = 0; i < (int)tpi[column].param; i++)
		r = ParserResultCombine(r, nonarray_readbin(file, passThrough, tpi, column, structptr, i, bytes, include, exclude));
	return r;
}
static inline int field_readbin(struct SimpleBuf *file, void *passThrough, ParseTable *tpi, int column, void *structptr,
	int index, int *bytes, uint64_t include, uint64_t exclude)
{
	if (TokenIsFixedArrayField(tpi[column].type))
		return fixedarray_readbin(file, passThrough, tpi, column, structptr, index, bytes, include, exclude);
	return nonarray_readbin(file, passThrough, tpi, column, structptr, index, bytes, include, exclude);
}

// ---- tomultival / frommultival: single fields only ----------------------------------------

static inline int field_tomultival(ParseTable *tpi, int column, void *structptr, int index, struct MultiVal *out,
	int duplicate, int dummy)
{
	if (!TokenIsSingleField(tpi[column].type))
		return 0;
	return nonarray_tomultival(tpi, column, structptr, index, out, duplicate, dummy);
}
static inline int field_frommultival(ParseTable *tpi, int column, void *structptr, int index, const struct MultiVal *in)
{
	if (!TokenIsSingleField(tpi[column].type))
		return 0;
	return nonarray_frommultival(tpi, column, structptr, index, in);
}

// ---- updatecrc ------------------------------------------------------------------------------

static inline void fixedarray_updatecrc(ParseTable *tpi, int column, const void *structptr, int index)
{
	(void)index;
	if (TOK_GET_TYPE(tpi[column].type) == TOK_MATPYR_X) {
		nonarray_updatecrc(tpi, column, structptr, 0);
		return;
	}
	for (int i = 0; i < (int)tpi[column].param; i++)
		nonarray_updatecrc(tpi, column, structptr, i);
}
static inline void earray_updatecrc(ParseTable *tpi, int column, const void *structptr, int index)
{
	(void)index;
	int n = TokenFieldNumElems(tpi, column, structptr);
	for (int i = 0; i < n; i++)
		nonarray_updatecrc(tpi, column, structptr, i);
}
static inline void field_updatecrc(ParseTable *tpi, int column, const void *structptr, int index)
{
	uint64_t type = tpi[column].type;
	if (TokenIsSingleField(type))
		nonarray_updatecrc(tpi, column, structptr, 0);
	else if (TokenIsEArrayField(type))
		earray_updatecrc(tpi, column, structptr, index);
	else
		fixedarray_updatecrc(tpi, column, structptr, index);
}

// ---- compare --------------------------------------------------------------------------------

static inline int fixedarray_compare(ParseTable *tpi, int column, const void *lhs, const void *rhs, int index, uint32_t flags,
	uint64_t include, uint64_t exclude)
{
	(void)index;
	if (TOK_GET_TYPE(tpi[column].type) == TOK_MATPYR_X)
		return nonarray_compare(tpi, column, lhs, rhs, 0, flags, include, exclude);
	for (int i = 0; i < (int)tpi[column].param; i++) {
		int r = nonarray_compare(tpi, column, lhs, rhs, i, flags, include, exclude);
		if (r)
			return r;
	}
	return 0;
}
// Different counts answer count a - count b; INT, F32 and pooled-string
// arrays compare their element blocks as raw words first and skip
// byte-equal elements; otherwise the first non-zero element answer.
static inline int earray_compare(ParseTable *tpi, int column, const void *lhs, const void *rhs, int index, uint32_t flags,
	uint64_t include, uint64_t exclude)
{
	(void)index;
	int na = (!lhs && (flags & 1)) ? 0 : TokenFieldNumElems(tpi, column, lhs);
	int nb = TokenFieldNumElems(tpi, column, rhs);
	if (na != nb)
		return na - nb;
	if (na == 0)
		return 0;
	const void *wa = NULL, *wb = NULL;
	int elemSize = 0;
	bool raw = earray_getrawwords(tpi, column, lhs, rhs, &wa, &wb, &elemSize);
	if (raw && memcmp(wa, wb, (size_t)na * (size_t)elemSize) == 0)
		return 0;
	for (int i = 0; i < na; i++) {
		if (raw && memcmp((const char *)wa + i * elemSize, (const char *)wb + i * elemSize, (size_t)elemSize) == 0)
			continue;
		int r = nonarray_compare(tpi, column, lhs, rhs, i, flags, include, exclude);
		if (r)
			return r;
	}
	return 0;
}
static inline int field_compare(ParseTable *tpi, int column, const void *lhs, const void *rhs, int index, uint32_t flags,
	uint64_t include, uint64_t exclude)
{
	uint64_t type = tpi[column].type;
	if (TokenIsSingleField(type))
		return nonarray_compare(tpi, column, lhs, rhs, 0, flags, include, exclude);
	if (TokenIsEArrayField(type))
		return earray_compare(tpi, column, lhs, rhs, index, flags, include, exclude);
	return fixedarray_compare(tpi, column, lhs, rhs, index, flags, include, exclude);
}

// ---- memusage -------------------------------------------------------------------------------

// A TOK_UNOWNED column counts no element memory in any form.
static inline size_t fixedarray_memusage(ParseTable *tpi, int column, const void *structptr, int index, int flag)
{
	(void)index;
	size_t sum = 0;
	if (tpi[column].type & TOK_UNOWNED)
		return 0;
	for (int i = 0; i < (int)tpi[column].param; i++)
		sum += nonarray_memusage(tpi, column, structptr, i, flag);
	return sum;
}
// The array storage plus the elements (the storage also for TOK_UNOWNED).
static inline size_t earray_memusage(ParseTable *tpi, int column, const void *structptr, int index, int flag)
{
	(void)index;
	size_t sum = TokenStoreGetEArrayMemUsage(tpi, column, structptr, flag);
	if (tpi[column].type & TOK_UNOWNED)
		return sum;
	int n = TokenFieldNumElems(tpi, column, structptr);
	for (int i = 0; i < n; i++)
		sum += nonarray_memusage(tpi, column, structptr, i, flag);
	return sum;
}
static inline size_t field_memusage(ParseTable *tpi, int column, const void *structptr, int index, int flag)
{
	uint64_t type = tpi[column].type;
	if (TokenIsSingleField(type))
		return nonarray_memusage(tpi, column, structptr, 0, flag);
	if (TokenIsEArrayField(type))
		return earray_memusage(tpi, column, structptr, index, flag);
	return fixedarray_memusage(tpi, column, structptr, index, flag);
}

// ---- calcoffset -----------------------------------------------------------------------------

// The slot once per element, so the running size passes every element; the
// column keeps the offset the first call gave.
static inline void fixedarray_calcoffset(ParseTable *tpi, int column, size_t *size)
{
	uint32_t first = tpi[column].storeoffset;
	for (int i = 0; i < (int)tpi[column].param; i++) {
		nonarray_calcoffset(tpi, column, size);
		if (i == 0)
			first = tpi[column].storeoffset;
	}
	tpi[column].storeoffset = first;
}
// The handle: aligned to the pointer size (4).
static inline void earray_calcoffset(ParseTable *tpi, int column, size_t *size)
{
	*size = (*size + 3) & ~(size_t)3;
	tpi[column].storeoffset = (uint32_t)*size;
	*size += 4;
}
static inline void field_calcoffset(ParseTable *tpi, int column, size_t *size)
{
	uint64_t type = tpi[column].type;
	if (TokenIsSingleField(type))
		nonarray_calcoffset(tpi, column, size);
	else if (TokenIsEArrayField(type))
		earray_calcoffset(tpi, column, size);
	else
		fixedarray_calcoffset(tpi, column, size);
}

// ---- copystruct -----------------------------------------------------------------------------

static inline void fixedarray_copystruct(ParseTable *tpi, ParseTable *ptcc, int column, void *dest, const void *src,
	int index, CustomMemoryAllocator alloc, void *allocData)
{
	(void)index;
	for (int i = 0; i < (int)tpi[column].param; i++)
		nonarray_copystruct(tpi, ptcc, column, dest, src, i, alloc, allocData);
}
// An exactly sized copy of the source's array, then every element's
// copystruct so that owned contents are duplicated.
static inline void earray_copystruct(ParseTable *tpi, ParseTable *ptcc, int column, void *dest, const void *src, int index,
	CustomMemoryAllocator alloc, void *allocData)
{
	(void)index;
	TokenStoreCompressEArray(tpi, column, dest, src, alloc, allocData);
	int n = TokenFieldNumElems(tpi, column, src);
	for (int i = 0; i < n; i++)
		nonarray_copystruct(tpi, ptcc, column, dest, src, i, alloc, allocData);
}
static inline void field_copystruct(ParseTable *tpi, ParseTable *ptcc, int column, void *dest, const void *src, int index,
	CustomMemoryAllocator alloc, void *allocData)
{
	uint64_t type = tpi[column].type;
	if (TokenIsSingleField(type))
		nonarray_copystruct(tpi, ptcc, column, dest, src, 0, alloc, allocData);
	else if (TokenIsEArrayField(type))
		earray_copystruct(tpi, ptcc, column, dest, src, index, alloc, allocData);
	else
		fixedarray_copystruct(tpi, ptcc, column, dest, src, index, alloc, allocData);
}

// ---- copyfield ------------------------------------------------------------------------------

static inline void fixedarray_copyfield(ParseTable *tpi, ParseTable *ptcc, int column, void *dest, const void *src, int index,
	CustomMemoryAllocator alloc, void *allocData, uint64_t include, uint64_t exclude)
{
	(void)index;
	for (int i = 0; i < (int)tpi[column].param; i++)
		nonarray_copyfield(tpi, ptcc, column, dest, src, i, alloc, allocData, include, exclude);
}
// The destination array is emptied and re-initialised, then source element
// i is copied to destination element i.
static inline void earray_copyfield(ParseTable *tpi, ParseTable *ptcc, int column, void *dest, const void *src, int index,
	CustomMemoryAllocator alloc, void *allocData, uint64_t include, uint64_t exclude)
{
	earray_destroystruct(tpi, ptcc, column, dest, index);
	earray_initstruct(tpi, column, dest, index);
	int n = TokenFieldNumElems(tpi, column, src);
	for (int i = 0; i < n; i++)
		nonarray_copyfield(tpi, ptcc, column, dest, src, i, alloc, allocData, include, exclude);
}
static inline void field_copyfield(ParseTable *tpi, ParseTable *ptcc, int column, void *dest, const void *src, int index,
	CustomMemoryAllocator alloc, void *allocData, uint64_t include, uint64_t exclude)
{
	uint64_t type = tpi[column].type;
	if (TokenIsSingleField(type))
		nonarray_copyfield(tpi, ptcc, column, dest, src, 0, alloc, allocData, include, exclude);
	else if (TokenIsEArrayField(type))
		earray_copyfield(tpi, ptcc, column, dest, src, index, alloc, allocData, include, exclude);
	else
		fixedarray_copyfield(tpi, ptcc, column, dest, src, index, alloc, allocData, include, exclude);
}

// ---- copyfield2tpis -------------------------------------------------------------------------

// Elements below the smaller count of the two sides; the highest answer.
static inline int fixedarray_copyfield2tpis(ParseTable *srcTpi, int srcColumn, int srcIndex, const void *src,
	ParseTable *destTpi, int destColumn, int destIndex, void *dest, CustomMemoryAllocator alloc, void *allocData,
	uint64_t include, uint64_t exclude, char **report)
{
	(void)srcIndex;
	(void)destIndex;
	int n = TokenFieldNumElems(srcTpi, srcColumn, src);
	int nd = TokenFieldNumElems(destTpi, destColumn, dest);
	if (nd < n)
		n = nd;
	int best = 0;
	for (int i = 0; i < n; i++) {
		int r = nonarray_copyfield2tpis(srcTpi, srcColumn, i, src, destTpi, destColumn, i, dest, alloc, allocData,
			include, exclude, report);
		if (i == 0 || r > best)
			best = r;
	}
	return best;
}
// The destination array is emptied and re-initialised; then source element i
// goes to destination element i; the highest answer (0 for an empty source).
static inline int earray_copyfield2tpis(ParseTable *srcTpi, int srcColumn, int srcIndex, const void *src,
	ParseTable *destTpi, int destColumn, int destIndex, void *dest, CustomMemoryAllocator alloc, void *allocData,
	uint64_t include, uint64_t exclude, char **report)
{
	(void)srcIndex;
	earray_destroystruct(destTpi, &destTpi[destColumn], destColumn, dest, destIndex);
	earray_initstruct(destTpi, destColumn, dest, destIndex);
	int n = TokenFieldNumElems(srcTpi, srcColumn, src);
	int best = 0;
	for (int i = 0; i < n; i++) {
		int r = nonarray_copyfield2tpis(srcTpi, srcColumn, i, src, destTpi, destColumn, i, dest, alloc, allocData,
			include, exclude, report);
		if (i == 0 || r > best)
			best = r;
	}
	return best;
}
static inline int field_copyfield2tpis(ParseTable *srcTpi, int srcColumn, int srcIndex, const void *src, ParseTable *destTpi,
	int destColumn, int destIndex, void *dest, CustomMemoryAllocator alloc, void *allocData, uint64_t include,
	uint64_t exclude, char **report)
{
	uint64_t type = srcTpi[srcColumn].type;
	if (TokenIsSingleField(type))
		return nonarray_copyfield2tpis(srcTpi, srcColumn, 0, src, destTpi, destColumn, 0, dest, alloc, allocData,
			include, exclude, report);
	if (TokenIsEArrayField(type))
		return earray_copyfield2tpis(srcTpi, srcColumn, srcIndex, src, destTpi, destColumn, destIndex, dest, alloc,
			allocData, include, exclude, report);
	return fixedarray_copyfield2tpis(srcTpi, srcColumn, srcIndex, src, destTpi, destColumn, destIndex, dest, alloc,
		allocData, include, exclude, report);
}

// ---- interp, calcrate, integrate, calccyclic ------------------------------------------------

static inline int TokenIsRotation(uint64_t type)
{
	uint32_t code = TOK_GET_TYPE(type);
	return code == TOK_QUATPYR_X || code == TOK_MATPYR_X;
}
static inline int TokenMinCount(ParseTable *tpi, int column, const void *a, const void *b)
{
	int na = TokenFieldNumElems(tpi, column, a), nb = TokenFieldNumElems(tpi, column, b);
	return na < nb ? na : nb;
}

// clang-format off
#define TOKEN_DEFINE_INTERP_FAMILY_(X, Arg2, Arg3)                                                                      \
	static inline void fixedarray_##X(ParseTable *tpi, int column, const void *a, const void *b, void *result, int index, \
		float Arg3)                                                                                                      \
	{                                                                                                                    \
		(void)index;                                                                                                     \
		if (TokenIsRotation(tpi[column].type)) {                                                                         \
			nonarray_##X(tpi, column, a, b, result, 0, Arg3);                                                            \
			return;                                                                                                      \
		}                                                                                                                \
		for (int i = 0; i < (int)tpi[column].param; i++)                                                                 \
			nonarray_##X(tpi, column, a, b, result, i, Arg3);                                                            \
	}                                                                                                                    \
	static inline void earray_##X(ParseTable *tpi, int column, const void *a, const void *b, void *result, int index,     \
		float Arg3)                                                                                                      \
	{                                                                                                                    \
		(void)index;                                                                                                     \
		int n = TokenMinCount(tpi, column, a, b);                                                                        \
		for (int i = 0; i < n; i++)                                                                                      \
			nonarray_##X(tpi, column, a, b, result, i, Arg3);                                                            \
	}                                                                                                                    \
	static inline void field_##X(ParseTable *tpi, int column, const void *a, const void *b, void *result, int index,      \
		float Arg3)                                                                                                      \
	{                                                                                                                    \
		uint64_t type = tpi[column].type;                                                                                \
		if (TokenIsSingleField(type))                                                                                    \
			nonarray_##X(tpi, column, a, b, result, 0, Arg3);                                                            \
		else if (TokenIsEArrayField(type))                                                                               \
			earray_##X(tpi, column, a, b, result, index, Arg3);                                                          \
		else                                                                                                             \
			fixedarray_##X(tpi, column, a, b, result, index, Arg3);                                                      \
	}
TOKEN_DEFINE_INTERP_FAMILY_(interp, b, t)
TOKEN_DEFINE_INTERP_FAMILY_(calcrate, b, step)
TOKEN_DEFINE_INTERP_FAMILY_(integrate, rate, step)
#undef TOKEN_DEFINE_INTERP_FAMILY_
// clang-format on

static inline void fixedarray_calccyclic(ParseTable *tpi, int column, const void *base, const void *amplitude,
	const void *frequency, const void *phase, void *result, int index, float time, float step)
{
	(void)index;
	for (int i = 0; i < (int)tpi[column].param; i++)
		nonarray_calccyclic(tpi, column, base, amplitude, frequency, phase, result, i, time, step);
}
static inline void earray_calccyclic(ParseTable *tpi, int column, const void *base, const void *amplitude,
	const void *frequency, const void *phase, void *result, int index, float time, float step)
{
	(void)index;
	int n = TokenMinCount(tpi, column, base, amplitude);
	int m = TokenMinCount(tpi, column, frequency, phase);
	if (m < n)
		n = m;
	for (int i = 0; i < n; i++)
		nonarray_calccyclic(tpi, column, base, amplitude, frequency, phase, result, i, time, step);
}
static inline void field_calccyclic(ParseTable *tpi, int column, const void *base, const void *amplitude,
	const void *frequency, const void *phase, void *result, int index, float time, float step)
{
	uint64_t type = tpi[column].type;
	if (TokenIsSingleField(type))
		nonarray_calccyclic(tpi, column, base, amplitude, frequency, phase, result, 0, time, step);
	else if (TokenIsEArrayField(type))
		earray_calccyclic(tpi, column, base, amplitude, frequency, phase, result, index, time, step);
	else
		fixedarray_calccyclic(tpi, column, base, amplitude, frequency, phase, result, index, time, step);
}

// ---- applydynop ---------------------------------------------------------------------------------

// The F32 type's three-float routine (textparsercallbacks_string.h).
void vec3_applydynop(ParseTable *tpi, int column, void *dest, const void *src, int index, int op, const float *values,
	int count, uint32_t *seed);

// Element i of n gets operand value i when there are at least n values, else
// every element gets the first.
static inline void TokenDynOpElements(ParseTable *tpi, int column, void *dest, const void *src, int n, int op,
	const float *values, int count, uint32_t *seed)
{
	for (int i = 0; i < n; i++) {
		if (count >= n)
			nonarray_applydynop(tpi, column, dest, src, i, op, values + i, 1, seed);
		else
			nonarray_applydynop(tpi, column, dest, src, i, op, values, count, seed);
	}
}
// QUATPYR whole; an F32 array of three as one vector; otherwise per element.
static inline void fixedarray_applydynop(ParseTable *tpi, int column, void *dest, const void *src, int index, int op,
	const float *values, int count, uint32_t *seed)
{
	(void)index;
	uint32_t code = TOK_GET_TYPE(tpi[column].type);
	if (code == TOK_QUATPYR_X) {
		nonarray_applydynop(tpi, column, dest, src, 0, op, values, count, seed);
		return;
	}
	if (code == TOK_F32_X && tpi[column].param == 3) {
		vec3_applydynop(tpi, column, dest, src, 0, op, values, count, seed);
		return;
	}
	TokenDynOpElements(tpi, column, dest, src, (int)tpi[column].param, op, values, count, seed);
}
// The source's count for a copy (operation 4), the destination's otherwise.
static inline void earray_applydynop(ParseTable *tpi, int column, void *dest, const void *src, int index, int op,
	const float *values, int count, uint32_t *seed)
{
	(void)index;
	int n = TokenFieldNumElems(tpi, column, op == 4 ? src : dest);
	TokenDynOpElements(tpi, column, dest, src, n, op, values, count, seed);
}
static inline void field_applydynop(ParseTable *tpi, int column, void *dest, const void *src, int index, int op,
	const float *values, int count, uint32_t *seed)
{
	uint64_t type = tpi[column].type;
	if (TokenIsSingleField(type))
		nonarray_applydynop(tpi, column, dest, src, 0, op, values, count, seed);
	else if (TokenIsEArrayField(type))
		earray_applydynop(tpi, column, dest, src, index, op, values, count, seed);
	else
		fixedarray_applydynop(tpi, column, dest, src, index, op, values, count, seed);
}

// ---- whole structs ----------------------------------------------------------------------------

// The memory the struct owns (its own size not included): every column but
// alias rows through the field helpers; countArrays goes to the helpers.
static inline size_t StructGetMemoryUsage_inline(ParseTable *pti, const void *structptr, int countArrays)
{
	size_t sum = 0;
	if (!pti || !structptr)
		return 0;
	for (int i = 0; !ParseTableRowIsTerminator(&pti[i]); i++) {
		if (ParseTableRowIsHeader(pti, i) || (pti[i].type & TOK_REDUNDANTNAME))
			continue;
		sum += field_memusage(pti, i, structptr, 0, countArrays);
	}
	return sum;
}
