// Per-element loops, the quick may-differ test and the dirty-byte read (see
// tokenstoreloops.h).
#include "tokenstoreloops.h"

#include <string.h>

#include "earray.h"
#include "parsetableinfo.h"
#include "sharedmemory.h"
#include "superassert.h"
#include "textparsercallbacks.h"
#include "textparserdispatch.h"
#include "tokenstore.h"

// The element block of an earray column, or null.
static const char *earrayBase(const ParseTable *ptcc, const void *structptr)
{
	return structptr ? *(const char *const *)TokenStoreFieldAddress(ptcc, structptr) : NULL;
}

// The loop a column's class takes.
enum { LOOP_SINGLE, LOOP_FIXED, LOOP_EARRAY };
static int loopOf(uint64_t type)
{
	int cls = TokenStoreGetStorageType(type);
	if (cls & (TOK_STORAGE_DIRECT_EARRAY | TOK_STORAGE_INDIRECT_EARRAY))
		return LOOP_EARRAY;
	if (cls & (TOK_STORAGE_DIRECT_FIXEDARRAY | TOK_STORAGE_INDIRECT_FIXEDARRAY))
		return LOOP_FIXED;
	return LOOP_SINGLE;
}

// ---- the other loops -----------------------------------------------------------------------------------

static int elementCount(ParseTable *tpi, int column, const void *structptr)
{
	return TokenStoreGetNumElems_inline(tpi, &tpi[column], column, structptr, NULL);
}

#define TS_VOID_LOOPS(slot, params, args) \
	void fixedarray_##slot(ParseTable *tpi, int column, void *structptr params) \
	{ \
		int n = (int)tpi[column].param; \
		for (int i = 0; i < n; i++) \
			nonarray_##slot(tpi, column, structptr, i args); \
	} \
	void earray_##slot(ParseTable *tpi, int column, void *structptr params) \
	{ \
		for (int i = 0; i < elementCount(tpi, column, structptr); i++) \
			nonarray_##slot(tpi, column, structptr, i args); \
	} \
	void field_##slot(ParseTable *tpi, int column, void *structptr params) \
	{ \
		switch (loopOf(tpi[column].type)) { \
		case LOOP_EARRAY: earray_##slot(tpi, column, structptr args); return; \
		case LOOP_FIXED: fixedarray_##slot(tpi, column, structptr args); return; \
		} \
		nonarray_##slot(tpi, column, structptr, 0 args); \
	}

#define TS_COMMA ,
TS_VOID_LOOPS(preparesharedmemoryforfixup, TS_COMMA void *fixupContext, TS_COMMA fixupContext)
TS_VOID_LOOPS(fixupsharedmemory, TS_COMMA void *fixupContext, TS_COMMA fixupContext)
TS_VOID_LOOPS(reapplypreparse, TS_COMMA const char *file TS_COMMA int timestamp TS_COMMA int line,
	TS_COMMA file TS_COMMA timestamp TS_COMMA line)

int fixedarray_leafFirstFixup(ParseTable *tpi, int column, void *structptr, int kind, void *extra)
{
	int ok = 1;
	int n = (int)tpi[column].param;
	for (int i = 0; i < n; i++)
		if (!nonarray_leafFirstFixup(tpi, column, structptr, i, kind, extra))
			ok = 0;
	return ok;
}

int earray_leafFirstFixup(ParseTable *tpi, int column, void *structptr, int kind, void *extra)
{
	int ok = 1;
	for (int i = 0; i < elementCount(tpi, column, structptr); i++)
		if (!nonarray_leafFirstFixup(tpi, column, structptr, i, kind, extra))
			ok = 0;
	return ok;
}

int field_leafFirstFixup(ParseTable *tpi, int column, void *structptr, int kind, void *extra)
{
	switch (loopOf(tpi[column].type)) {
	case LOOP_EARRAY: return earray_leafFirstFixup(tpi, column, structptr, kind, extra);
	case LOOP_FIXED: return fixedarray_leafFirstFixup(tpi, column, structptr, kind, extra);
	}
	return nonarray_leafFirstFixup(tpi, column, structptr, 0, kind, extra);
}

int fixedarray_checksharedmemory(ParseTable *tpi, int column, const void *structptr)
{
	int ok = 1;
	int n = (int)tpi[column].param;
	for (int i = 0; i < n; i++)
		if (!nonarray_checksharedmemory(tpi, column, structptr, i))
			ok = 0;
	return ok;
}

int earray_checksharedmemory(ParseTable *tpi, int column, const void *structptr)
{
	const char *base = earrayBase(&tpi[column], structptr);
	if (base) {
		// The header lies in front of the elements.
		const char *block = base -
			(TokenStoreEarrayIsBlockArray(tpi[column].type)                                     ? BEA_HEADER_SIZE
					: TokenStoreGetStorageType(tpi[column].type) == TOK_STORAGE_INDIRECT_EARRAY ? EARRAY_HEADER_SIZE
																								: EARRAY32_HEADER_SIZE);
		if (!sharedMemoryIsPointerShared(block)) {
			const char *tableName = ParserGetTableName(tpi);
			assertmsgf(0,
				"EArray named %s in struct %s is not pointing to valid shared memory! This will crash when loaded "
				"from shared memory.",
				tpi[column].name ? tpi[column].name : "", tableName ? tableName : "");
		}
	}
	int ok = 1;
	for (int i = 0; i < elementCount(tpi, column, structptr); i++)
		if (!nonarray_checksharedmemory(tpi, column, structptr, i))
			ok = 0;
	return ok;
}

int field_checksharedmemory(ParseTable *tpi, int column, const void *structptr)
{
	switch (loopOf(tpi[column].type)) {
	case LOOP_EARRAY: return earray_checksharedmemory(tpi, column, structptr);
	case LOOP_FIXED: return fixedarray_checksharedmemory(tpi, column, structptr);
	}
	return nonarray_checksharedmemory(tpi, column, structptr, 0);
}

// ---- quick may-differ test ----------------------------------------------------------------------------

int TokenStoreColumnMayDiffer(ParseTable *tpi, int column, const void *lhs, const void *rhs)
{
	if (!rhs || !lhs)
		return 1;
	ParseTable *ptcc = &tpi[column];
	uint64_t type = ptcc->type;
	uint32_t code = TOK_GET_TYPE(type);
	if (code <= TOK_END || code == TOK_COMMAND)
		return 0;
	const char *pl = TokenStoreFieldAddress(ptcc, lhs), *pr = TokenStoreFieldAddress(ptcc, rhs);
	int cls = TokenStoreGetStorageType(type);
	switch (cls) {
	case TOK_STORAGE_DIRECT_SINGLE:
		switch (code) {
		case TOK_U8_X:
		case TOK_BOOL_X:
		case TOK_BOOLFLAG_X:
		case TOK_INT16_X:
		case TOK_INT_X:
		case TOK_INT64_X:
		case TOK_F32_X:
		case TOK_TIMESTAMP_X:
		case TOK_LINENUM_X: return memcmp(pl, pr, (size_t)TokenStoreElementWidth(type)) != 0;
		case TOK_STRING_X: return strcmp(pl, pr) != 0;
		case TOK_BIT: {
			uint32_t a = TokenStoreGetBit_inline(tpi, ptcc, column, lhs);
			return a != TokenStoreGetBit_inline(tpi, ptcc, column, rhs);
		}
		}
		return 1;
	case TOK_STORAGE_DIRECT_FIXEDARRAY:
		switch (code) {
		case TOK_U8_X:
		case TOK_INT16_X:
		case TOK_INT_X:
		case TOK_INT64_X:
		case TOK_F32_X:
		case TOK_QUATPYR_X:
		case TOK_MATPYR_X: return memcmp(pl, pr, (size_t)TokenStoreElementWidth(type) * (size_t)ptcc->param) != 0;
		}
		return 1;
	case TOK_STORAGE_INDIRECT_SINGLE:
		if (code == TOK_STRING_X || code == TOK_FILENAME_X) {
			const char *a = *(const char *const *)pl, *b = *(const char *const *)pr;
			if (a == b)
				return 0;
			if (!a || !b)
				return 1;
			return strcmp(a, b) != 0;
		}
		if (code == TOK_REFERENCE_X) {
			const void *a = *(const void *const *)pl, *b = *(const void *const *)pr;
			return a != b || a == (const void *)(intptr_t)1;
		}
		return 1;
	case TOK_STORAGE_DIRECT_EARRAY:
	case TOK_STORAGE_INDIRECT_EARRAY: {
		int nl = TokenStoreGetNumElems_inline(tpi, ptcc, column, lhs, NULL);
		if (nl != TokenStoreGetNumElems_inline(tpi, ptcc, column, rhs, NULL))
			return 1;
		// INT, F32 and pooled-string elements are plain words (the raw-word rule of the compare).
		const void *wl, *wr;
		int size;
		if (!earray_getrawwords(tpi, column, lhs, rhs, &wl, &wr, &size))
			return 1;
		if (!nl)
			return 0;
		return memcmp(wl, wr, (size_t)nl * (size_t)size) != 0;
	}
	}
	return 1;
}

int ParserGetDirtyByte(ParseTable *tpi, const void *structptr, uint8_t *value)
{
	ParseTableInfo *info = tpi ? ParserGetTableInfoInternal(tpi) : NULL;
	if (!info || !(info->flags & PTI_FLAG_HAS_DIRTY_BIT) || !structptr)
		return 0;
	if (value)
		*value = *((const uint8_t *)structptr + info->dirtyBitOffset);
	return 1;
}
