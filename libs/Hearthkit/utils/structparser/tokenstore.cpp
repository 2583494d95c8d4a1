// The token store (see tokenstore.h).
#include <windows.h>

#include "tokenstore.h"

#include <string.h>

#include "ReferenceSystem.h"
#include "autorun.h"
#include "autostruct.h"
#include "error.h"
#include "estring.h"
#include "faststring.h"
#include "memtrack.h"
#include "parsetableinfo.h"
#include "quickprintf.h"
#include "sharedmemory.h"
#include "stringcache.h"
#include "structdefines.h"
#include "structmemory.h"
#include "structtokenizer.h"
#include "textutil.h"

// Read by StaticDefineValueToText alone in this file: nonzero turns off its assertion on enum
// names with whitespace. The names themselves are returned the same way either way.
uint8_t DontAssertOnSpacesInEnums;
AUTO_CMD_INT(DontAssertOnSpacesInEnums, DontAssertOnSpacesInEnums) ACMD_EARLYCOMMANDLINE ACMD_HIDDEN ACMD_ACCESSLEVEL(0);

// ---- slow paths of the inline forms ---------------------------------------------------------

#if defined(__GNUC__) && defined(__i386__)
// eax = the call block, whose first word is the function to run. Keeps
// every general and xmm register; the function gets a 16-byte aligned stack
// and the block as its one argument.
__asm__(".text\n"
	"\t.p2align 4\n"
	"\t.globl " TS_ASM_NAME_(TokenStoreSlowThunk) "\n"
	"\t.hidden " TS_ASM_NAME_(TokenStoreSlowThunk) "\n"
	"\t.type " TS_ASM_NAME_(TokenStoreSlowThunk) ", @function\n"
	TS_ASM_NAME_(TokenStoreSlowThunk) ":\n"
	"\t.cfi_startproc\n"
	"\tpushl %ebp\n"
	"\t.cfi_def_cfa_offset 8\n"
	"\t.cfi_offset %ebp, -8\n"
	"\tmovl %esp, %ebp\n"
	"\t.cfi_def_cfa_register %ebp\n"
	"\tpushl %eax\n"
	"\tpushl %ecx\n"
	"\tpushl %edx\n"
	"\tandl $-16, %esp\n"
	"\tsubl $144, %esp\n"
	"\tmovaps %xmm0, 16(%esp)\n"
	"\tmovaps %xmm1, 32(%esp)\n"
	"\tmovaps %xmm2, 48(%esp)\n"
	"\tmovaps %xmm3, 64(%esp)\n"
	"\tmovaps %xmm4, 80(%esp)\n"
	"\tmovaps %xmm5, 96(%esp)\n"
	"\tmovaps %xmm6, 112(%esp)\n"
	"\tmovaps %xmm7, 128(%esp)\n"
	"\tmovl %eax, (%esp)\n"
	"\tcall *(%eax)\n"
	"\tmovaps 16(%esp), %xmm0\n"
	"\tmovaps 32(%esp), %xmm1\n"
	"\tmovaps 48(%esp), %xmm2\n"
	"\tmovaps 64(%esp), %xmm3\n"
	"\tmovaps 80(%esp), %xmm4\n"
	"\tmovaps 96(%esp), %xmm5\n"
	"\tmovaps 112(%esp), %xmm6\n"
	"\tmovaps 128(%esp), %xmm7\n"
	"\tleal -12(%ebp), %esp\n"
	"\tpopl %edx\n"
	"\tpopl %ecx\n"
	"\tpopl %eax\n"
	"\tpopl %ebp\n"
	"\t.cfi_def_cfa %esp, 4\n"
	"\tret\n"
	"\t.cfi_endproc\n"
	"\t.size " TS_ASM_NAME_(TokenStoreSlowThunk) ", .-" TS_ASM_NAME_(TokenStoreSlowThunk) "\n");
#endif

// Zero until the startup function below has run; after that, the id of the thread that ran it.
uint32_t gTextParserRefSystemThread;
static uint8_t sRefCheckDisabled;
static uint8_t sContractCheck;

static void tokenStoreRefThreadStartup(void) { gTextParserRefSystemThread = GetCurrentThreadId(); }
AUTO_RUN(tokenStoreRefThreadStartup, 140);

// The comparison with 0 matters because the flag is one byte wide: an argument of 256 stored
// directly would become 0 and read as "not disabled". The contract check flag below is normalised
// for the same reason.
void TokenStoreSetRefCheckDisabled(int disabled) { sRefCheckDisabled = disabled != 0; }
int TokenStoreRefCheckDisabled(void) { return sRefCheckDisabled; }
void TokenStoreSetContractCheck(int on) { sContractCheck = on != 0; }
int TokenStoreContractCheck(void) { return sContractCheck; }

// ---- shared helpers ------------------------------------------------------------------------

// A late-bound sub-struct column still carrying the placeholder at allocation
// time: its table was never linked in. Fatal in development; the call goes on.
static void tokenStoreLateBindAssert(const char *column, const char *table, const char *file, int line)
{
	// The file and line passed on are the caller's, so the report points at the allocating code
	// and not at this helper. A null column or table name is printed as an empty string.
	static const char fmt[] = "Trying to allocate a substruct that is LATEBINDed, something is not getting linked in. "
							  "Presumably it's the field named %s in struct %s";
	char msg[512];
	quick_sprintf(msg, (int)sizeof(msg), fmt, column ? column : "", table ? table : "");
	superassertDevCheckFailed("pTPIToCharge != parse_AutoStructLateBindPlaceholder", msg, 1, file, line);
}

// The name allocations for the table are charged to (inline for the
// setters of this file).
static inline const char *chargeName(ParseTable *tpi)
{
	// Null both for a null table and for a table without registered info. TS_CHARGE takes that
	// null as its cue to fall back to this source file and the real line, so an allocation still
	// has something to be charged to.
	if (!tpi)
		return NULL;
	ParseTableInfo *info = ParserGetTableInfoFast(tpi);
	return info ? info->name : NULL;
}

const char *TokenStoreGetChargeName(ParseTable *tpi)
{
	return chargeName(tpi);
}

// The file and line an allocation for the table is charged to.
#define TS_CHARGE(tpi, pseudoLine, fileVar, lineVar) \
	const char *fileVar = chargeName(tpi); \
	int lineVar = fileVar ? (pseudoLine) : __LINE__; \
	if (!fileVar) \
	fileVar = __FILE__

// Setters pass their optional tokenizer straight through. With one, the text is reported at its
// position; without one, only err carries the failure. The message goes through "%s", so a percent
// sign in it is printed and not read as a format.
void TokenStoreSetterError(int *err, Tokenizer *tok, const char *message)
{
	if (tok)
		TokenizerErrorf(tok, __FILE__, __LINE__, "%s", message);
	TokenStoreLowerError(err);
}

// A push into a value array with room allocates nothing, so the charge
// name is looked up only when the array must grow.
void TokenStoreAppend32(ParseTable *tpi, void *slot, int value)
{
	// The slot is the address of the array pointer, not the array, because a push that grows the
	// array can move it and must write the new address back into the struct.
	int **h = (int **)slot;
	// The null test has to come first, since a missing array has no size or capacity to compare.
	// With size 3 and capacity 4 the push stays here; with size 4 and capacity 4, or no array yet,
	// it goes on to the charged path.
	if (*h && ea32Size(h) < ea32Capacity(h)) {
		ea32Push_dbg(h, value, __FILE__, __LINE__);
		return;
	}
	TS_CHARGE(tpi, TOKENSTORE_LINE_ARRAY, file, line);
	ea32Push_dbg(h, value, file, line);
}

// Same two paths as the 32-bit form: the charge lookup is paid for only by the push that creates
// or grows the array.
void TokenStoreAppend64(ParseTable *tpi, void *slot, int64_t value)
{
	int64_t **h = (int64_t **)slot;
	if (*h && ea64Size(h) < ea64Capacity(h)) {
		ea64Push_dbg(h, value, __FILE__, __LINE__);
		return;
	}
	TS_CHARGE(tpi, TOKENSTORE_LINE_ARRAY, file, line);
	ea64Push_dbg(h, value, file, line);
}

// ---- addressing -----------------------------------------------------------------------------

int TokenStoreGetNumElems(ParseTable *tpi, int column, const void *structptr, int *err)
{
	return TokenStoreGetNumElems_inline(tpi, &tpi[column], column, structptr, err);
}

// For a fixed array the row's param is the declared element count, so no struct is needed to
// answer.
int TokenStoreGetFixedArraySize(ParseTable *tpi, int column)
{
	ParseTable *ptcc = &tpi[column];
	TS_CHECK_CLASS(ptcc, TS_MASK_FIXED, TS_MASK_FIXED_TEXT);
	return (int)ptcc->param;
}

void *TokenStoreGetPointer(ParseTable *tpi, int column, const void *structptr, int index, int *err)
{
	return TokenStoreGetPointer_inline(tpi, &tpi[column], column, structptr, index, err);
}

// Accepts exactly one index, the current count. With 3 elements, index 3 appends, while 2 or 4
// lowers err and leaves the array alone.
void TokenStoreSetPointerAppend(ParseTable *tpi, ParseTable *ptcc, void *slot, int index, void *ptr, int *err)
{
	int count = TokenStorePointerArrayCount(slot);
	if (index != count) {
		TokenStoreLowerError(err);
		return;
	}
	// The old address must be taken before the push, which may move the array. It is then used to
	// find the handles' old registrations. The old count is passed on as well, because the element
	// just pushed was never registered in the old array.
	void **before = *(void ***)slot;
	TS_CHARGE(tpi, TOKENSTORE_LINE_ARRAY, file, line);
	eaPush_dbg((void ***)slot, ptr, file, line);
	// The handles of a reference array are registered at their slots.
	if (TOK_GET_TYPE(ptcc->type) == TOK_REFERENCE_X)
		TokenStoreRefArrayMoved(*(void ***)slot, before, count);
}

void TokenStoreSetPointer(ParseTable *tpi, int column, void *structptr, int index, void *ptr, int *err)
{
	TokenStoreSetPointer_body(tpi, &tpi[column], column, structptr, index, ptr, err);
}

// Gives the address of the array pointer inside the struct, so a caller can push or insert through
// it and have the struct see a moved array. An array that was never created reads as null at that
// address.
void ***TokenStoreGetEArrayAddress(ParseTable *tpi, int column, const void *structptr)
{
	ParseTable *ptcc = &tpi[column];
	TS_CHECK_CLASS(ptcc, TS_MASK_PTRARRAY, TS_MASK_PTRARRAY_TEXT);
	return (void ***)TokenStoreFieldAddress(ptcc, structptr);
}

// Block arrays hold their elements by value, one after another; the next function is for EArrays
// of plain values. The asserts keep the two apart, since the class check admits both and the array
// calls for them are not interchangeable.
void **TokenStoreGetBlockEArrayAddress(ParseTable *tpi, int column, const void *structptr)
{
	ParseTable *ptcc = &tpi[column];
	TS_CHECK_CLASS(ptcc, TS_MASK_EARRAY, TS_MASK_EARRAY_TEXT);
	assert(TokenStoreEarrayIsBlockArray(tpi[column].type));
	return (void **)TokenStoreFieldAddress(ptcc, structptr);
}

void **TokenStoreGetValueEArrayAddress(ParseTable *tpi, int column, const void *structptr)
{
	ParseTable *ptcc = &tpi[column];
	TS_CHECK_CLASS(ptcc, TS_MASK_EARRAY, TS_MASK_EARRAY_TEXT);
	assert(!TokenStoreEarrayIsBlockArray(ptcc->type));
	return (void **)TokenStoreFieldAddress(ptcc, structptr);
}

// The result is the address of the struct's pointer word, not what it points to. It stays valid
// while the struct does, even when the pointer in it is null or gets replaced.
void **TokenStoreGetIndirectSingleAddress(ParseTable *tpi, int column, const void *structptr)
{
	ParseTable *ptcc = &tpi[column];
	TS_CHECK_CLASS(ptcc, TS_MASK_INDIRECT, TS_MASK_INDIRECT_TEXT);
	return (void **)TokenStoreFieldAddress(ptcc, structptr);
}

// Tells a caller how to step through a block array without knowing the column's type. A null table
// means that the elements are not structs.
void TokenStoreGetBlockEArrayInfo(ParseTable *tpi, int column, int *elemSize, ParseTable **elemTable)
{
	ParseTable *ptcc = &tpi[column];
	switch (TOK_GET_TYPE(ptcc->type)) {
	case TOK_MULTIVAL_X:
		*elemSize = 16;
		*elemTable = NULL;
		break;
	// For a struct column, param is the byte size of one element and subtable describes its
	// fields.
	case TOK_STRUCT_X:
		*elemSize = (int)ptcc->param;
		*elemTable = (ParseTable *)ptcc->subtable;
		break;
	// Both outputs are still set after the assertion, so a caller that carries on does not read
	// uninitialised variables.
	default:
		assertmsg(0, "Unsupporte block earray type");
		*elemSize = 0;
		*elemTable = NULL;
		break;
	}
}

// ---- typed numbers ------------------------------------------------------------------------------

#define TS_OUT_OF_LINE(Name, T) \
	T TokenStoreGet##Name(ParseTable *tpi, int column, const void *structptr, int index, int *err) \
	{ \
		return TokenStoreGet##Name##_body(tpi, &tpi[column], column, structptr, index, err); \
	} \
	void TokenStoreSet##Name(ParseTable *tpi, int column, void *structptr, int index, T value, int *err, \
		Tokenizer *tok) \
	{ \
		TokenStoreSet##Name##_body(tpi, &tpi[column], column, structptr, index, value, err, tok); \
	}
// The slow paths behind the inline forms (see TokenStoreCallSlow).
#define TS_SLOW_PATHS(Name, T, Member) \
	void TokenStoreGet##Name##_slow(TokenStoreSlowCall *call) \
	{ \
		call->result.Member = TokenStoreGet##Name(call->tpi, call->column, call->structptr, call->index, call->err); \
	} \
	void TokenStoreSet##Name##_slow(TokenStoreSlowCall *call) \
	{ \
		TokenStoreSet##Name(call->tpi, call->column, call->structptr, call->index, call->value.Member, call->err, \
			call->tok); \
	}
// Each pair unpacks a call block and runs the ordinary function. The getter's result goes back
// through the block because the assembly thunk restores the general and xmm registers on return,
// and a value left in one of them would be lost.
TS_SLOW_PATHS(U8, uint8_t, u8)
TS_SLOW_PATHS(Int16, int16_t, i16)
TS_SLOW_PATHS(Int, int, i)
TS_SLOW_PATHS(Int64, int64_t, i64)
TS_SLOW_PATHS(F32, float, f)

void TokenStoreSetPointer_slow(TokenStoreSlowCall *call)
{
	// Pointer setting takes no tokenizer, so the block's tok is not used here.
	TokenStoreSetPointer(call->tpi, call->column, call->structptr, call->index, call->value.p, call->err);
}

void TokenStoreGetString_slow(TokenStoreSlowCall *call)
{
	call->result.s = TokenStoreGetString(call->tpi, call->column, call->structptr, call->index, call->err);
}

// Defines the out-of-line getter and setter for each number type, which the slow paths above call.
// Both only look up the row and hand over to the shared body, so a change of behaviour belongs in
// the body.
TS_OUT_OF_LINE(U8, uint8_t)
TS_OUT_OF_LINE(Int16, int16_t)
TS_OUT_OF_LINE(Int, int)
TS_OUT_OF_LINE(Int64, int64_t)
TS_OUT_OF_LINE(F32, float)

uint32_t TokenStoreGetBit(ParseTable *tpi, int column, const void *structptr)
{
	// Bit columns take neither an index nor an err: there is one bit field per column, and no
	// element that could be out of range.
	return TokenStoreGetBit_inline(tpi, &tpi[column], column, structptr);
}

void TokenStoreSetBit(ParseTable *tpi, int column, void *structptr, uint32_t value)
{
	TokenStoreSetBit_inline(tpi, &tpi[column], column, structptr, value);
}

// Picks the setter from the column's type code and narrows the 64-bit value to fit. Each check
// runs before its cast, except for bit fields, whose width is not visible here. For those, index,
// err and tok are not used.
void TokenStoreSetIntAuto(ParseTable *tpi, int column, void *structptr, int index, int64_t value, int *err,
	Tokenizer *tok)
{
	switch (TOK_GET_TYPE(tpi[column].type)) {
	case TOK_U8_X:
		// 255 passes and 256 does not, because the cast would turn it into 0. Negative values are
		// refused too.
		HK_DEVCHECK(value >= 0 && value <= 255, "((U8)value) == value", "Integer truncation");
		TokenStoreSetU8(tpi, column, structptr, index, (uint8_t)value, err, tok);
		break;
	case TOK_INT16_X:
		// Accepts a value in either its signed or its unsigned 16-bit reading. 65535 passes and is
		// stored as -1, the same bits; 65536 and -32769 fail, because they would lose bits.
		HK_DEVCHECK((value >= 32768 && value <= 65535) || (value >= -32768 && value <= 32767), "((S16)value) == value",
			"Integer truncation");
		TokenStoreSetInt16(tpi, column, structptr, index, (int16_t)(uint16_t)(uint64_t)value, err, tok);
		break;
	case TOK_INT_X:
	case TOK_TIMESTAMP_X:
	case TOK_LINENUM_X:
		// The same double range for 32 bits: 4294967295 passes and is stored as -1, while
		// 4294967296 fails. Timestamps and line numbers share this storage.
		HK_DEVCHECK((value >= 2147483648ll && value <= 4294967295ll) || (value >= -2147483647ll - 1 && value <= 2147483647ll),
			"((int)value) == value", "Integer truncation");
		TokenStoreSetInt(tpi, column, structptr, index, (int)(uint32_t)(uint64_t)value, err, tok);
		break;
	case TOK_INT64_X: TokenStoreSetInt64(tpi, column, structptr, index, value, err, tok); break;
	case TOK_BIT: {
		// The value is written first and then read back, and a difference shows that the field was
		// too narrow. The value read back is unsigned, so a negative value fails this check
		// whatever the width.
		TokenStoreSetBit(tpi, column, structptr, (uint32_t)(uint64_t)value);
		int64_t assignedValue = (int64_t)TokenStoreGetBit(tpi, column, structptr);
		HK_DEVCHECK(assignedValue == value, "assignedValue == value", "Bitfield truncation");
		break;
	}
	default: assertmsg(0, "Invalid type passed to TokenStoreSetIntAuto"); break;
	}
}

// Widens by the column's own type: 8-bit and bit values come back non-negative, while 16-bit and
// 32-bit ones keep their sign. A 16-bit field set from 65535 therefore reads as -1. Other types
// assert and give 0.
int64_t TokenStoreGetIntAuto(ParseTable *tpi, int column, const void *structptr, int index, int *err)
{
	switch (TOK_GET_TYPE(tpi[column].type)) {
	case TOK_U8_X: return TokenStoreGetU8(tpi, column, structptr, index, err);
	case TOK_INT16_X: return TokenStoreGetInt16(tpi, column, structptr, index, err);
	case TOK_INT_X:
	case TOK_TIMESTAMP_X:
	case TOK_LINENUM_X: return TokenStoreGetInt(tpi, column, structptr, index, err);
	case TOK_INT64_X: return TokenStoreGetInt64(tpi, column, structptr, index, err);
	case TOK_BIT: return TokenStoreGetBit(tpi, column, structptr);
	default: assertmsg(0, "Invalid type passed to TokenStoreSetIntAuto"); return 0;
	}
}

// ---- strings --------------------------------------------------------------------------------------

const char *TokenStoreGetString(ParseTable *tpi, int column, const void *structptr, int index, int *err)
{
	return TokenStoreGetString_body(tpi, &tpi[column], column, structptr, index, err);
}

// Releases what a string element owns (pooled strings own nothing).
static void tokenStoreReleaseString(uint64_t type, char **slot, bool sharedExempt)
{
	// After this call the slot is null in every case, including the ones where nothing was freed.
	if (!*slot)
		return;
	// The empty branch is deliberate: pooled text belongs to the string cache and other holders
	// may point at it, so only the slot is cleared.
	if (type & TOK_POOL_STRING) {
	} else if (type & TOK_ESTRING) {
		// With sharedExempt, an EString that lies in shared memory is left allocated and merely
		// dropped from the slot.
		if (!(sharedExempt && sharedMemoryInUse() && sharedMemoryIsPointerShared(*slot)))
			estrDestroy(slot);
	} else
		StructFreeString(*slot);
	*slot = NULL;
}

const char *TokenStoreSetString(ParseTable *tpi, int column, void *structptr, int index, const char *text,
	CustomMemoryAllocator allocator, void *allocData, int *err, Tokenizer *tok)
{
	return TokenStoreSetStringLen(tpi, column, structptr, index, text, TOKENSTORE_LENGTH_UNKNOWN, allocator, allocData,
		err, tok);
}

// Returns the stored text, or null both when the element was cleared and when the call failed; err
// tells the two apart. A caller that passes textLength must pass the exact length, since len + 1
// bytes are copied on several paths and the last one has to be the terminator.
const char *TokenStoreSetStringLen(ParseTable *tpi, int column, void *structptr, int index, const char *text,
	size_t textLength, CustomMemoryAllocator allocator, void *allocData, int *err, Tokenizer *tok)
{
	ParseTable *ptcc = &tpi[column];
	TS_CHECK_CLASS(ptcc, TS_MASK_STRING, TS_MASK_STRING_TEXT);
	char *p = TokenStoreFieldAddress(ptcc, structptr);
	uint64_t type = ptcc->type;
	char **pstr = NULL;
	switch (TokenStoreGetStorageType(type)) {
	case TOK_STORAGE_DIRECT_SINGLE: {
		// An embedded buffer has no pointer that could be null, so null text is kept as an empty
		// string.
		if (!text)
			text = "";
		size_t len = textLength != TOKENSTORE_LENGTH_UNKNOWN ? textLength : strlen(text);
		// The comparison is strict to leave room for the terminator: with param 8, seven
		// characters fit and eight do not. Text that is too long is refused whole, not cut, and
		// the buffer keeps what it had.
		if (len < (size_t)ptcc->param) {
			fast_strcpy_s(p, (unsigned)ptcc->param, text);
			return p;
		}
		if (tok)
			TokenizerErrorf(tok, __FILE__, __LINE__, "String parameter is too long %s (expected < %d, found %d)\n",
				text, (int)ptcc->param, (int)len);
		TokenStoreLowerError(err);
		return NULL;
	}
	case TOK_STORAGE_INDIRECT_EARRAY: {
		int count = TokenStorePointerArrayCount(p);
		// The unsigned comparison handles negative indices as well: -1 becomes a huge number,
		// fails here, cannot equal the count either, and ends as an invalid index.
		if ((unsigned)index < (unsigned)count)
			pstr = &(*(char ***)p)[index];
		else if (index == count) {
			TS_CHARGE(tpi, TOKENSTORE_LINE_ARRAY, file, line);
			// A null slot is appended first and then filled by the common code below. Its address
			// is taken only after the push, which may have moved the array. Null or empty text
			// still leaves the new null element in place.
			eaPush_dbg((char ***)p, NULL, file, line);
			pstr = &(*(char ***)p)[index];
		} else {
			TokenStoreSetterError(err, tok, "Invalid array index");
			return NULL;
		}
		break;
	}
	case TOK_STORAGE_INDIRECT_SINGLE: pstr = (char **)p; break;
	}
	// Reached by the two pointer classes; any other class that got past the check above leaves
	// pstr null.
	assert(pstr);
	if (!pstr)
		return NULL;
	bool pooled = (type & TOK_POOL_STRING) != 0;
	// Empty text counts as no text for pointer columns: the element is released and set to null,
	// and no empty string is allocated.
	if (!text || !*text) {
		tokenStoreReleaseString(type, pstr, false);
		return NULL;
	}
	size_t len = textLength != TOKENSTORE_LENGTH_UNKNOWN ? textLength : strlen(text);
	// The caller's allocator is used for every string that is not pooled, and for pooled ones as
	// long as the string cache is not shared. With a shared cache, pooled text goes to the cache
	// even when an allocator was given. A null from the allocator is stored and returned as it is.
	if (allocator && (!pooled || !stringCacheIsShared())) {
		char *mem = (char *)allocator(allocData, len + 1);
		if (mem)
			memcpy(mem, text, len + 1);
		*pstr = mem;
		return mem;
	}
	TS_CHARGE(tpi, TOKENSTORE_LINE_STRING, file, line);
	if (!pooled) {
		// An EString manages its own buffer, so the slot's address is passed and the result is
		// read back from it.
		if (type & TOK_ESTRING) {
			estrCopy2_dbg(pstr, text, file, line);
			return *pstr;
		}
		// Text of equal length is overwritten in place without an allocation, so "abc" replaced by
		// "xyz" keeps its address. memmove is needed because text may overlap the old string.
		if (*pstr && strlen(*pstr) == len) {
			memmove(*pstr, text, len + 1);
			return *pstr;
		}
		// The new copy is made before the old one goes: text may lie in it.
		char *old = *pstr;
		*pstr = StructAllocStringLen_dbg(text, len, file, line);
		StructFreeString(old);
		return *pstr;
	}
	// File name and current-file columns are added to the string cache with different arguments
	// from other text. The old pointer needs no release, since a pooled slot owns nothing.
	uint32_t code = TOK_GET_TYPE(type);
	bool path = code == TOK_FILENAME_X || code == TOK_CURRENTFILE_X;
	*pstr = (char *)allocAddString_dbg(text, path ? 0 : 1, path ? 1 : 0, 0, file, line);
	return *pstr;
}

// Releases the text but keeps the place: an embedded buffer becomes empty, and an array element
// becomes null while the array keeps its length.
void TokenStoreFreeString(ParseTable *tpi, int column, void *structptr, int index, int *err)
{
	ParseTable *ptcc = &tpi[column];
	TS_CHECK_CLASS(ptcc, TS_MASK_STRING, TS_MASK_STRING_TEXT);
	char *p = TokenStoreFieldAddress(ptcc, structptr);
	switch (TokenStoreGetStorageType(ptcc->type)) {
	case TOK_STORAGE_DIRECT_SINGLE: p[0] = 0; break;
	case TOK_STORAGE_INDIRECT_SINGLE:
		// This is the one caller that asks for the shared memory exemption; elements of string
		// arrays are released without it.
		tokenStoreReleaseString(ptcc->type, (char **)p, true);
		*(char **)p = NULL;
		break;
	case TOK_STORAGE_INDIRECT_EARRAY:
		if ((unsigned)index < (unsigned)TokenStorePointerArrayCount(p))
			tokenStoreReleaseString(ptcc->type, &(*(char ***)p)[index], false);
		else
			TokenStoreLowerError(err);
		break;
	}
}

// Forgets the text without freeing it, unlike TokenStoreFreeString. It suits slots whose text
// belongs to something else; a caller that still wants to free the text must hold its own pointer
// to it.
void TokenStoreClearString(ParseTable *tpi, int column, void *structptr, int index, int *err)
{
	ParseTable *ptcc = &tpi[column];
	TS_CHECK_CLASS(ptcc, TS_MASK_STRING, TS_MASK_STRING_TEXT);
	char *p = TokenStoreFieldAddress(ptcc, structptr);
	switch (TokenStoreGetStorageType(ptcc->type)) {
	case TOK_STORAGE_DIRECT_SINGLE: p[0] = 0; break;
	case TOK_STORAGE_INDIRECT_SINGLE: *(char **)p = NULL; break;
	case TOK_STORAGE_INDIRECT_EARRAY:
		if ((unsigned)index < (unsigned)TokenStorePointerArrayCount(p))
			(*(char ***)p)[index] = NULL;
		else
			TokenStoreLowerError(err);
		break;
	}
}

// With allocated set, the answer is what the column itself has allocated, so pooled text counts as
// 0. Otherwise it is the size of the text with its terminator: "abc" gives 4 and a null string 0.
size_t TokenStoreGetStringMemUsage(ParseTable *tpi, int column, const void *structptr, int index, int allocated,
	int *err)
{
	ParseTable *ptcc = &tpi[column];
	TS_CHECK_CLASS(ptcc, TS_MASK_STRING, TS_MASK_STRING_TEXT);
	const char *p = TokenStoreFieldAddress(ptcc, structptr);
	uint64_t type = ptcc->type;
	bool pooled = (type & TOK_POOL_STRING) != 0;
	const char *s;
	switch (TokenStoreGetStorageType(type)) {
	case TOK_STORAGE_INDIRECT_SINGLE:
		s = *(const char *const *)p;
		if (pooled && (stringCacheIsShared() || allocated))
			return 0;
		// An EString's buffer can be larger than its text, so its real cost is the buffer length
		// plus the fixed overhead.
		if (!pooled && (type & TOK_ESTRING) && allocated)
			return s ? estrHdrBufferLength(s) + ESTR_OVERHEAD : 0;
		return s ? strlen(s) + 1 : 0;
	case TOK_STORAGE_INDIRECT_EARRAY:
		if ((unsigned)index >= (unsigned)TokenStorePointerArrayCount(p)) {
			TokenStoreLowerError(err);
			return 0;
		}
		s = (*(const char *const *const *)p)[index];
		if (pooled && (stringCacheIsShared() || allocated))
			return 0;
		return s ? strlen(s) + 1 : 0;
	}
	// Embedded text is already part of the struct's own size, so it adds nothing here.
	return 0;
}

// ---- references ----------------------------------------------------------------------------------

// The handle word of an element: the struct's word (indirect), or the slot
// of element index in the EArray (indirect earray), whose handles are
// registered at their slots' addresses. With grow, index == count appends a
// null slot. Other indices report "Invalid array index" and give null.
static RefHandle *tokenStoreRefSlot(ParseTable *tpi, ParseTable *ptcc, const void *structptr, int index, bool grow,
	int *err, Tokenizer *tok)
{
	char *p = TokenStoreFieldAddress(ptcc, structptr);
	switch (TokenStoreGetStorageType(ptcc->type)) {
	case TOK_STORAGE_INDIRECT_SINGLE: return (RefHandle *)p;
	case TOK_STORAGE_INDIRECT_EARRAY: {
		RefHandle **arr = (RefHandle **)p;
		int count = eaSize(arr);
		if (index >= 0 && index < count)
			return &(*arr)[index];
		if (grow && index == count) {
			// The old array address is kept because the push may move the slots, and the handles
			// in them are registered by slot address. They have to be re-keyed before anyone uses
			// them again.
			RefHandle *old = *arr;
			TS_CHARGE(tpi, TOKENSTORE_LINE_ARRAY, file, line);
			eaPush_dbg((void ***)arr, NULL, file, line);
			TokenStoreRefArrayMoved(*arr, old, count);
			return &(*arr)[count];
		}
		TokenStoreSetterError(err, tok, "Invalid array index");
		return NULL;
	}
	}
	// Storage classes without a handle slot give null and do not touch err.
	return NULL;
}

void TokenStoreRefArrayMoved(RefHandle *newSlots, RefHandle *oldSlots, int count)
{
	if (!newSlots || !oldSlots || newSlots == oldSlots)
		return;
	// A block grown in place can overlap the old one (the allocator's header
	// grew, shifting the data up): re-key in memmove order, so every target
	// is free when its key arrives.
	if ((uintptr_t)newSlots > (uintptr_t)oldSlots) {
		// Suppose three slots move up by one. New slot 2 is beyond the old block and free; new
		// slot 1 is old slot 2, which has just been vacated, and so on down. Going upwards, new
		// slot 0 would land on old slot 1 while that key was still in use.
		for (int i = count - 1; i >= 0; i--)
			if (newSlots[i])
				RefSystem_MoveHandle(&newSlots[i], &oldSlots[i]);
	} else {
		// When the block moved down, the same reasoning runs the other way, from the first slot to
		// the last. Null slots are skipped because they have no registration to move.
		for (int i = 0; i < count; i++)
			if (newSlots[i])
				RefSystem_MoveHandle(&newSlots[i], &oldSlots[i]);
	}
}

// Call this after the elements have been shifted down, with count as the new count. If element 1
// of 4 was removed, from is 1 and count is 3: slot 1 takes the key of slot 2, then slot 2 that of
// slot 3. The removed handle must already be unregistered, or the first target is not free.
void TokenStoreRefArrayShifted(RefHandle *slots, int from, int count)
{
	// Element i + 1 moved to i: re-key upwards, so every target is free.
	for (int i = from; i < count; i++)
		if (slots[i])
			RefSystem_MoveHandle(&slots[i], &slots[i + 1]);
}

// An index equal to the count appends a slot before the name is looked at, so the array has grown
// even if the reference system then returns 0.
int TokenStoreSetRef(ParseTable *tpi, int column, void *structptr, int index, const char *name, int *err,
	Tokenizer *tok)
{
	ParseTable *ptcc = &tpi[column];
	TS_CHECK_CLASS(ptcc, TS_MASK_SETPTR, TS_MASK_SETPTR_TEXT);
	RefHandle *slot = tokenStoreRefSlot(tpi, ptcc, structptr, index, true, err, tok);
	if (!slot)
		return 0;
	// For a reference column, subtable holds the dictionary and not a parse table.
	return RefSystem_SetHandleFromStringWithReason((DictionaryHandleOrName)ptcc->subtable, name, slot,
		"TokenStoreSetRef");
}

// Looks the slot up without growing, so an index equal to the count is an error here. A cleared
// element stays in its array.
void TokenStoreClearRef(ParseTable *tpi, int column, void *structptr, int index, int *err)
{
	ParseTable *ptcc = &tpi[column];
	TS_CHECK_CLASS(ptcc, TS_MASK_SETPTR, TS_MASK_SETPTR_TEXT);
	if (RefHandle *slot = tokenStoreRefSlot(tpi, ptcc, structptr, index, false, err, NULL))
		RefSystem_RemoveHandleWithReason(slot, "TokenStoreClearRef");
}

int TokenStoreCopyRef(ParseTable *tpi, int column, void *dest, const void *src, int index, int *err)
{
	ParseTable *ptcc = &tpi[column];
	TS_CHECK_CLASS(ptcc, TS_MASK_SETPTR, TS_MASK_SETPTR_TEXT);
	// The source is looked up first and without growing. A bad source index therefore returns 0
	// before the destination could gain an empty slot.
	const RefHandle *from = tokenStoreRefSlot(tpi, ptcc, src, index, false, err, NULL);
	RefHandle *to = from ? tokenStoreRefSlot(tpi, ptcc, dest, index, true, err, NULL) : NULL;
	if (!to)
		return 0;
	return RefSystem_CopyHandleWithReason(to, from, "TokenStoreCopyRef");
}

static bool isRefColumn(uint64_t type)
{
	return TokenStoreIsCompatible(type, TOK_STORAGE_INDIRECT_SINGLE | TOK_STORAGE_INDIRECT_EARRAY);
}

// Copies between columns of different tables, each with its own index. A column of the wrong class
// is reported and makes the call return 0, with err left alone.
int TokenStoreCopyRef2tpis(ParseTable *srcTpi, int srcColumn, int srcIndex, const void *src, ParseTable *destTpi,
	int destColumn, int destIndex, void *dest, int *err)
{
	bool srcOk = isRefColumn(srcTpi[srcColumn].type);
	HK_DEVCHECK(srcOk, "TokenStoreIsCompatible(src_tpi[src_column].type, TOK_STORAGE_INDIRECT_SINGLE)", NULL);
	bool destOk = isRefColumn(destTpi[destColumn].type);
	HK_DEVCHECK(destOk, "TokenStoreIsCompatible(dest_tpi[dest_column].type, TOK_STORAGE_INDIRECT_SINGLE)", NULL);
	if (!srcOk || !destOk)
		return 0;
	const RefHandle *from = tokenStoreRefSlot(srcTpi, &srcTpi[srcColumn], src, srcIndex, false, err, NULL);
	RefHandle *to = from ? tokenStoreRefSlot(destTpi, &destTpi[destColumn], dest, destIndex, true, err, NULL) : NULL;
	if (!to)
		return 0;
	return RefSystem_CopyHandleWithReason(to, from, "TokenStoreCopyRef2tpis");
}

// There is no index to choose an element, so an array column gives null even though the class
// check lets it through.
const char *TokenStoreGetRefString(ParseTable *tpi, int column, const void *structptr)
{
	ParseTable *ptcc = &tpi[column];
	TS_CHECK_CLASS(ptcc, TS_MASK_INDIRECT, TS_MASK_INDIRECT_TEXT);
	if (TokenStoreGetStorageType(ptcc->type) != TOK_STORAGE_INDIRECT_SINGLE)
		return NULL;
	return RefSystem_StringFromHandle((const RefHandle *)TokenStoreFieldAddress(ptcc, structptr));
}

// The result is the text of the handle, not a pointer to the object it refers to. A null struct
// gives null without lowering err, while a bad index lowers it.
const char *TokenStoreGetRefReferent(ParseTable *tpi, int column, const void *structptr, int index, int *err)
{
	ParseTable *ptcc = &tpi[column];
	TS_CHECK_CLASS(ptcc, TS_MASK_SETPTR, TS_MASK_SETPTR_TEXT);
	const RefHandle *slot = structptr ? tokenStoreRefSlot(tpi, ptcc, structptr, index, false, err, NULL) : NULL;
	return slot ? RefSystem_StringFromHandle(slot) : NULL;
}

// ---- substructs and pointers --------------------------------------------------------------------------

// Memory of one indirect element: the caller's allocator, struct memory of
// a struct column, plain tracked memory charged to the type otherwise (the
// pointer free calls give it back with memTrackFree).
static void *tokenStoreElementMemory(ParseTable *ptcc, size_t size, CustomMemoryAllocator allocator, void *allocData,
	ParseTable *chargeTable)
{
	if (allocator)
		return allocator(allocData, size);
	// Struct and polymorph elements come from struct memory, which is what TokenStoreFreeStruct
	// gives back. Changing the source for one kind means changing its free path as well.
	uint32_t code = TOK_GET_TYPE(ptcc->type);
	if (code == TOK_STRUCT_X || code == TOK_POLYMORPH_X)
		return StructAllocSized_dbg(size, chargeTable, __FILE__, __LINE__);
	TS_CHARGE(chargeTable, TOKENSTORE_LINE_STRUCT, file, line);
	return memTrackCalloc(1, size, MEMTRACK_BLOCK_ORDINARY, file, line);
}

// Makes room for one element and returns it for the caller to fill in. Arrays accept indices from
// 0 up to the count, where the count itself appends. At an existing index, a block array returns
// the element already there, while a pointer array gets new memory in that slot.
void *TokenStoreAllocCharged(ParseTable *tpi, int column, void *structptr, int index, size_t size,
	CustomMemoryAllocator allocator, void *allocData, int *err, ParseTable *chargeTable)
{
	ParseTable *ptcc = &tpi[column];
	TS_CHECK_CLASS(ptcc, TS_MASK_ALLOC, TS_MASK_ALLOC_TEXT);
	ParseTable *sub = TOK_GET_TYPE(ptcc->type) == TOK_STRUCT_X ? (ParseTable *)ptcc->subtable : NULL;
	// The charge goes to the table the caller named, else to the struct column's own table, else
	// to the table that contains the column.
	ParseTable *pTPIToCharge = chargeTable ? chargeTable : (sub ? sub : tpi);
	if (pTPIToCharge == parse_AutoStructLateBindPlaceholder && ptcc->subtable == parse_AutoStructLateBindPlaceholder)
		tokenStoreLateBindAssert(ptcc->name, ParserGetTableName(tpi), __FILE__, __LINE__);
	HK_DEVCHECK(ParserGetTableName(pTPIToCharge), "ParserGetTableInfo(pTPIToCharge) && ParserGetTableInfo(pTPIToCharge)->name",
		"TokenStoreAllocCharged called on a struct that wasn't initialized with ParserSetTableInfo!");
	char *p = TokenStoreFieldAddress(ptcc, structptr);
	switch (TokenStoreGetStorageType(ptcc->type)) {
	// The element lies inside the struct, so nothing is allocated; size must match the row's
	// param.
	case TOK_STORAGE_DIRECT_SINGLE: devassert(size == (size_t)ptcc->param); return p;
	case TOK_STORAGE_DIRECT_EARRAY: {
		// Arrays of plain values have no element that can be allocated singly. They leave the
		// switch and end in the error at the bottom, as bad indices do.
		if (!TokenStoreEarrayIsBlockArray(ptcc->type))
			break;
		int count = TokenStoreBlockCount(p);
		if (index < 0 || index > count)
			break;
		if (index < count)
			return TokenStoreGetPointer_inline(tpi, ptcc, column, structptr, index, err);
		TS_CHARGE(tpi, TOKENSTORE_LINE_ARRAY, file, line);
		return beaPushEmptyEx((void **)p, (uint32_t)size, sub, BEA_FLAG_ZERO_NOT_INIT, allocator, allocData, file,
			line);
	}
	case TOK_STORAGE_INDIRECT_SINGLE: {
		void *mem = tokenStoreElementMemory(ptcc, size, allocator, allocData, pTPIToCharge);
		*(void **)p = mem;
		return mem;
	}
	case TOK_STORAGE_INDIRECT_EARRAY: {
		int count = TokenStorePointerArrayCount(p);
		if (index < 0 || index > count)
			break;
		void *mem = tokenStoreElementMemory(ptcc, size, allocator, allocData, pTPIToCharge);
		if (index < count) {
			(*(void ***)p)[index] = mem;
			return mem;
		}
		TS_CHARGE(tpi, TOKENSTORE_LINE_ARRAY, file, line);
		// Indexing has to be switched on while the array does not exist yet, so it is done only
		// for the first element of a struct array whose column has an index key.
		int keyColumn = -1;
		if (!*(void ***)p && sub && ParserColumnGetIndexedKeyColumn(tpi, column, &keyColumn))
			eaIndexedEnable_dbg((void ***)p, sub, file, line);
		// The new element is not filled in yet, so it is placed at the end by position and not by
		// its key.
		eaInsert_dbg((void ***)p, mem, count, true, file, line);
		return mem;
	}
	default: return NULL;
	}
	TokenStoreLowerError(err);
	return NULL;
}

// Frees the memory of the element alone; whatever its fields own must have been released before. A
// freed array element leaves a null slot, so the indices of the others do not change. Columns
// without a pointer are left untouched.
static void tokenStoreFreeElement(ParseTable *tpi, int column, void *structptr, int index, int *err,
	ParseTable *elemTable)
{
	ParseTable *ptcc = &tpi[column];
	char *p = TokenStoreFieldAddress(ptcc, structptr);
	switch (TokenStoreGetStorageType(ptcc->type)) {
	case TOK_STORAGE_INDIRECT_SINGLE:
		StructFreeMemory(elemTable, *(void **)p);
		*(void **)p = NULL;
		break;
	case TOK_STORAGE_INDIRECT_EARRAY:
		if ((unsigned)index < (unsigned)TokenStorePointerArrayCount(p)) {
			void **slot = &(*(void ***)p)[index];
			StructFreeMemory(elemTable, *slot);
			*slot = NULL;
		} else
			TokenStoreLowerError(err);
		break;
	}
}

// The element's table comes from the caller and is not taken from the row.
void TokenStoreFreeStruct(ParseTable *tpi, int column, void *structptr, int index, int *err, ParseTable *elemTable)
{
	ParseTable *ptcc = &tpi[column];
	TS_CHECK_CLASS(ptcc, TS_MASK_ALLOC, TS_MASK_ALLOC_TEXT);
	tokenStoreFreeElement(tpi, column, structptr, index, err, elemTable);
}

void TokenStoreFreePointer(ParseTable *tpi, int column, void *structptr, int index, int *err)
{
	ParseTable *ptcc = &tpi[column];
	// Struct elements are refused because this path passes no element table to the free call;
	// TokenStoreFreeStruct is the one for them.
	assert(TOK_GET_TYPE(ptcc->type) != TOK_STRUCT_X && TOK_GET_TYPE(ptcc->type) != TOK_POLYMORPH_X);
	TS_CHECK_CLASS(ptcc, TS_MASK_FREEPTR, TS_MASK_FREEPTR_TEXT);
	tokenStoreFreeElement(tpi, column, structptr, index, err, NULL);
}

// Takes the pointer out of the array without freeing it, so the caller owns what is returned. Null
// means it was not found or the column is not a pointer array.
void *TokenStoreRemovePointer(ParseTable *tpi, int column, void *structptr, void *ptr)
{
	ParseTable *ptcc = &tpi[column];
	TS_CHECK_CLASS(ptcc, TS_MASK_PTRARRAY, TS_MASK_PTRARRAY_TEXT);
	if (TokenStoreGetStorageType(ptcc->type) != TOK_STORAGE_INDIRECT_EARRAY)
		return NULL;
	return eaFindAndRemove((void ***)TokenStoreFieldAddress(ptcc, structptr), ptr) >= 0 ? ptr : NULL;
}

// ---- used-field bits ------------------------------------------------------------------------------------

int TokenStoreGetUsedFieldBytes(ParseTable *tpi) { return (ParserGetTableNumColumns(tpi) / 32) * 4 + 4; }

// In a used-field column, param is the offset within the struct of an int holding the bit array's
// size in bytes.
int *TokenStoreGetUsedFieldSizePtr(ParseTable *tpi, int column, void *structptr)
{
	ParseTable *ptcc = &tpi[column];
	TS_CHECK_CLASS(ptcc, TS_MASK_INDIRECT, TS_MASK_INDIRECT_TEXT);
	return (int *)((char *)structptr + ptcc->param);
}

uint32_t *TokenStoreAllocUsedField(ParseTable *tpi, int column, void *structptr)
{
	// The size is one bit per column in whole 32-bit words, with at least one word: 31 columns
	// give 4 bytes, 32 or 40 give 8.
	int size = TokenStoreGetUsedFieldBytes(tpi);
	int *sizePtr = structptr ? (int *)((char *)structptr + tpi[column].param) : NULL;
	if (!sizePtr) {
		Errorf(1, __FILE__, __LINE__, "Invalid parameter in TOK_USEDFIELD column");
		return NULL;
	}
	uint32_t *bits =
		(uint32_t *)TokenStoreAllocCharged(tpi, column, structptr, 0, (size_t)size, NULL, NULL, NULL, NULL);
	*sizePtr = size;
	return bits;
}

// Walks the rows on each call and returns the first match. Callers that test many columns can find
// it once and pass it to TokenIsSpecified.
int ParserFindUsedFieldColumn(ParseTable *tpi)
{
	if (!tpi)
		return -1;
	for (int i = 0; !ParseTableRowIsTerminator(&tpi[i]); i++)
		if (ParseTableRowFlags(tpi, i) & TOK_USEDFIELD)
			return i;
	return -1;
}

// The bit array of the struct, or null.
static uint32_t *tokenStoreUsedBits(ParseTable *tpi, int usedFieldColumn, const void *structptr)
{
	return *(uint32_t *const *)((const char *)structptr + tpi[usedFieldColumn].storeoffset);
}

// The fallback is returned only when usedFieldColumn is -1 and the table turns out to have no such
// column. A null struct, a missing bit array or a wrong column number all give 0.
int TokenIsSpecified(ParseTable *tpi, int column, const void *structptr, int usedFieldColumn, int fallback)
{
	if (!structptr)
		return 0;
	if (usedFieldColumn == -1) {
		usedFieldColumn = ParserFindUsedFieldColumn(tpi);
		if (usedFieldColumn < 0)
			return fallback;
	} else if (usedFieldColumn < 0 || !(ParseTableRowFlags(tpi, usedFieldColumn) & TOK_USEDFIELD)) {
		Errorf(1, __FILE__, __LINE__, "BitFieldIndex specified in TokenIsSpecified is incorrect.");
		return 0;
	}
	const uint32_t *bits = tokenStoreUsedBits(tpi, usedFieldColumn, structptr);
	if (!bits || column < 0)
		return 0;
	// The limit is the size stored in the struct, not the table's column count. With 8 bytes,
	// columns 0 to 63 can be read and 64 gives 0.
	int bytes = *(const int *)((const char *)structptr + tpi[usedFieldColumn].param);
	if (column / 32 >= bytes / 4)
		return 0;
	// Column 37, for example, is bit 5 of word 1.
	return (bits[column / 32] >> (column % 32)) & 1;
}

void TokenSetSpecified(ParseTable *tpi, int column, void *structptr, int usedFieldColumn, int set)
{
	if (usedFieldColumn == -1)
		usedFieldColumn = ParserFindUsedFieldColumn(tpi);
	bool found = usedFieldColumn >= 0 && (ParseTableRowFlags(tpi, usedFieldColumn) & TOK_USEDFIELD);
	if (!found) {
		assertmsg(found, "TokenSetSpecified used on a parsetable with no USEDFIELD");
		return;
	}
	// The bit array is created by the first bit that is set. Clearing a bit in an array that does
	// not exist needs no work, because a missing array already reads as nothing specified.
	uint32_t *usedBitField = tokenStoreUsedBits(tpi, usedFieldColumn, structptr);
	if (!usedBitField) {
		if (!set)
			return;
		usedBitField = TokenStoreAllocUsedField(tpi, usedFieldColumn, structptr);
		assertmsg(usedBitField, "Didn't allocate a used bitfield even after we tried");
		if (!usedBitField)
			return;
	}
	// Read only now, because the allocation above is what stores the size for a new array.
	int bytes = *(const int *)((const char *)structptr + tpi[usedFieldColumn].param);
	if (column < 0 || column / 32 >= bytes / 4)
		return;
	if (set)
		usedBitField[column / 32] |= 1u << (column % 32);
	else
		usedBitField[column / 32] &= ~(1u << (column % 32));
}

// For callers that do not know whether the table tracks used fields: without such a column it does
// nothing, where TokenSetSpecified would assert.
void StructSetFieldSpecified(ParseTable *tpi, int column, void *structptr, int set)
{
	int usedFieldColumn = ParserFindUsedFieldColumn(tpi);
	if (usedFieldColumn >= 0)
		TokenSetSpecified(tpi, column, structptr, usedFieldColumn, set);
}

int TokenIsSpecifiedByName(ParseTable *tpi, const void *structptr, const char *name)
{
	int usedFieldColumn = ParserFindUsedFieldColumn(tpi);
	if (usedFieldColumn < 0 || !structptr || !name)
		return 0;
	// Starts after the header row if there is one, so the table's own name is not taken for a
	// field. Names match without regard to case, and the first match decides.
	for (int i = ParseTableRowIsHeader(tpi, 0) ? 1 : 0; !ParseTableRowIsTerminator(&tpi[i]); i++)
		if (tpi[i].name && !fast_stricmp(tpi[i].name, name))
			return TokenIsSpecified(tpi, i, structptr, usedFieldColumn, 0);
	return 0;
}

// ---- text helpers --------------------------------------------------------------------------------------

void WriteDiffLine(char **out, const char *path, const char *value)
{
	// Path "a.b" and value "3" give the line: set a.b = "3". A null or empty value leaves the
	// quotes empty.
	estrConcatStatic(out, "set ");
	estrAppend2(out, path ? path : "");
	estrConcatStatic(out, " = \"");
	if (value && *value)
		estrAppend2(out, value);
	estrConcatStatic(out, "\"\n");
}

void WriteDiffLinePrefix(char **out, const char *path)
{
	// Stops after the opening quote so that the caller can append the value piece by piece; the
	// caller must then add the closing quote and the line end itself.
	estrConcatStatic(out, "set ");
	estrAppend2(out, path ? path : "");
	estrConcatStatic(out, " = \"");
}

const char *StaticDefineValueToText(ParseTable *tpi, int column, int value, uint32_t writeFlags)
{
	// Null when the value has no name in the column's define list, so callers need another way to
	// write such a number.
	const char *pRetVal = StaticDefineIntRevLookup((const StaticDefine *)tpi[column].subtable, value);
	// The whitespace check needs bit 0x400 set and bit 0x800 clear in writeFlags, and the
	// command-line switch off. It only reports; the name is returned unchanged.
	if (pRetVal && (writeFlags & 0x400) && !(writeFlags & 0x800) && !DontAssertOnSpacesInEnums) {
		const char *tableName = ParserGetTableName(tpi);
		assertmsgf(!StringContainsWhitespace(pRetVal),
			"while writing parsetable %s column %d, trying to write out enum value \"%s\", which contains "
			"whitespace. This is generally illegal because it won't be able to be read back in. You can avoid this "
			"by adding WRITETEXTFLAG_SPACES_OK_IN_ENUMS to the writing call, or turn off this assert entirely "
			"(temporarily) by adding -DontAssertOnSpacesInEnums to the shared command line",
			tableName ? tableName : "", column, pRetVal);
	}
	return pRetVal;
}
