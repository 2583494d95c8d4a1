// The lifecycle, copy, size and checksum slots of MULTIVAL columns: init,
// destroy, struct copy, field copies, the copy-plan query, the array copy,
// memory use, offsets and the CRC feed. A direct or
// fixed-array element is a MultiVal inside the struct; an earray is a block
// array of 16-byte MultiVals; a MULTIEARRAY holds pointers to pool MultiVals
// (elements may be null). Owned payloads make a copy deep: the copy slots
// never leave two structs sharing one payload.
#include "textparsercallbacks.h"

#include <stdlib.h>
#include <string.h>

#include <vector>

#include "MultiVal.h"
#include "cryptdigest.h"
#include "earray.h"
#include "estring.h"
#include "faststring.h"
#include "memtrack.h"
#include "serialize.h"
#include "sharedmemory.h"
#include "stringcache.h"
#include "superassert.h"
#include "structtokenizer.h"
#include "textparser.h"
#include "textparsercallbacks_helpers.h"
#include "textparsercallbacks_string.h"
#include "textparserdispatch.h"
#include "tokenstore.h"
#include "textparseroutput.h"
#include "timing_profiler.h"
#include "tokenstorearray.h"
#include "utils.h"

namespace {

inline int storageClass(const ParseTable *tpi, int column)
{
	return TokenStoreGetStorageType(tpi[column].type);
}

// Elements of a block earray are MultiVals stored by value too, but they give false here: their
// block may still have to be allocated, so init must go through the token store for them.
inline bool inStruct(const ParseTable *tpi, int column)
{
	int cls = storageClass(tpi, column);
	return cls == TOK_STORAGE_DIRECT_SINGLE || cls == TOK_STORAGE_DIRECT_FIXEDARRAY;
}

// Valid just for TOK_STORAGE_INDIRECT_EARRAY columns, where the bytes at storeoffset are the array
// handle. With another class the same bytes are a MultiVal and would be read as a pointer. The
// cast drops const, so callers that pass a source struct must only read.
inline MultiVal ***pointerArray(ParseTable *tpi, int column, const void *structptr)
{
	return (MultiVal ***)((char *)structptr + tpi[column].storeoffset);
}

inline bool isShared(const void *p)
{
	return p && sharedMemoryInUse() && sharedMemoryIsPointerShared(p);
}

} // namespace

// Answers 0 when there was nothing to set up and 1 for array elements, including the case where no
// element could be obtained.
uint8_t multival_initstruct(ParseTable *tpi, int column, void *structptr, int index)
{
	if (inStruct(tpi, column))
		return 0; // the element is the struct's own zeroed bytes: NON already
	MultiVal *mv = TokenStoreAllocMultiVal(tpi, column, structptr, index, NULL);
	// A slot of a pointer array may exist and still be null. If the store gives nothing back, an
	// index inside the array gets a pool MultiVal here; an index outside it leaves mv null and the
	// init below is skipped.
	if (!mv && storageClass(tpi, column) == TOK_STORAGE_INDIRECT_EARRAY) {
		MultiVal ***arr = pointerArray(tpi, column, structptr);
		if (index >= 0 && index < eaSize(arr))
			mv = (*arr)[index] = MultiValCreate();
	}
	if (mv)
		MultiValInitForType(mv, MULTI_NONE, 0);
	return 1;
}

int multival_destroystruct(ParseTable *tpi, ParseTable *ptcc, int column, void *structptr, int index)
{
	(void)ptcc;
	if (!structptr)
		return 1;
	MultiVal *mv = TokenStoreGetMultiVal(tpi, column, structptr, index, NULL);
	// Tested before anything is freed: a value in shared memory is not this struct's to release,
	// and clearing it would write to memory that other processes read.
	if (!mv || isShared(mv))
		return 1;
	if (storageClass(tpi, column) == TOK_STORAGE_INDIRECT_EARRAY) {
		// Pointer elements are pool objects, so the MultiVal goes together with its payload. The
		// slot is nulled at once, because the array itself stays and a later pass would otherwise
		// follow a dead pointer.
		MultiValDestroy(mv);
		(*pointerArray(tpi, column, structptr))[index] = NULL;
	} else {
		// The MultiVal's own bytes belong to the struct or the block array, so just the payload is
		// released.
		MultiValClear(mv);
	}
	return 1;
}

// Expects dest to be a byte copy of src already. Calling it on a struct that owns its values would
// lose their payloads, since the old contents are dropped without being freed.
void multival_copystruct(ParseTable *tpi, ParseTable *ptcc, int column, void *dest, const void *src, int index,
	CustomMemoryAllocator alloc, void *allocData)
{
	(void)ptcc;
	const MultiVal *from = TokenStoreGetMultiVal(tpi, column, (void *)src, index, NULL);
	// The byte copy left the source's pointer or payload here: forget it
	// unfreed, then store a copy of its own.
	if (storageClass(tpi, column) == TOK_STORAGE_INDIRECT_EARRAY) {
		MultiVal ***arr = pointerArray(tpi, column, dest);
		if (index < 0 || index >= eaSize(arr))
			return;
		(*arr)[index] = NULL;
		// A null source element leaves the slot null, so both arrays keep the same indices filled.
		if (from)
			TokenStoreSetMultiVal(tpi, column, dest, index, from, alloc, allocData, NULL, NULL);
		return;
	}
	MultiVal *to = TokenStoreGetMultiVal(tpi, column, dest, index, NULL);
	if (!to)
		return;
	// MultiValClear would be wrong here: the payload pointer in these bytes is still the one src
	// uses, and freeing it would leave src dangling.
	memset(to, 0, sizeof(*to));
	if (from)
		MultiValCopyEx(to, from, alloc, allocData, 0);
}

// Unlike multival_copystruct, this makes no assumption that dest holds the source's bytes, so the
// old value is replaced through the token store. A missing source element leaves the destination
// as it was.
void multival_copyfield(ParseTable *tpi, ParseTable *ptcc, int column, void *dest, const void *src, int index,
	CustomMemoryAllocator alloc, void *allocData, uint64_t include, uint64_t exclude)
{
	(void)ptcc, (void)include, (void)exclude;
	const MultiVal *from = TokenStoreGetMultiVal(tpi, column, (void *)src, index, NULL);
	if (from)
		TokenStoreSetMultiVal(tpi, column, dest, index, from, alloc, allocData, NULL, NULL);
}

// Each side is located with its own table, column and index, so the two structs may have different
// layouts or storage classes. A missing source element changes nothing and still answers 0.
int multival_copyfield2tpis(ParseTable *srcTpi, int srcColumn, int srcIndex, const void *src, ParseTable *destTpi,
	int destColumn, int destIndex, void *dest, CustomMemoryAllocator alloc, void *allocData, uint64_t include,
	uint64_t exclude, char **report)
{
	(void)include, (void)exclude, (void)report;
	const MultiVal *from = TokenStoreGetMultiVal(srcTpi, srcColumn, (void *)src, srcIndex, NULL);
	if (from)
		TokenStoreSetMultiVal(destTpi, destColumn, dest, destIndex, from, alloc, allocData, NULL, NULL);
	return 0; // results above 0 are conversion problems
}

void multival_buildcopyplan(ParseTable *tpi, int column, int index, uint32_t offset, uint32_t queryFlags,
	uint32_t planFlags, uint64_t include, uint64_t exclude, StructCopyPlanBuilder *plan)
{
	(void)tpi, (void)column, (void)planFlags, (void)include, (void)exclude;
	// With offset 32 and index 2 the span starts at 32 + 2 * 16 = 64 and covers 16 bytes. The span
	// alone would leave both structs on one payload, so the column is added as well unless the
	// query excludes it.
	StructCopyPlanAddSpan(0, offset + (uint32_t)index * (uint32_t)sizeof(MultiVal), (uint32_t)sizeof(MultiVal), plan);
	if (!(queryFlags & COPYQUERYFLAG_EXCLUDED))
		StructCopyPlanAddColumn(plan);
}

void multival_earraycopy(ParseTable *tpi, int column, void *dest, const void *src, uint32_t planFlags, uint64_t include,
	uint64_t exclude)
{
	(void)planFlags, (void)include, (void)exclude;
	if (storageClass(tpi, column) == TOK_STORAGE_INDIRECT_EARRAY) {
		MultiVal ***d = pointerArray(tpi, column, dest);
		MultiVal ***s = pointerArray(tpi, column, src);
		int ns = eaSize(s);
		int i = 0;
		// eaSize(d) is read again on each pass because the insertion below lengthens d. With
		// source {A, null, B} and destination {x, y}, x takes A, a null is inserted at 1 to give
		// {x, null, y}, and y then takes B without a new allocation.
		for (; i < ns && i < eaSize(d); i++) {
			MultiVal *from = (*s)[i];
			if (from) {
				if (!(*d)[i])
					(*d)[i] = MultiValCreate();
				MultiValCopyEx((*d)[i], from, NULL, NULL, 0);
			} else if ((*d)[i]) {
				// The destination's MultiVals move one place on, for the
				// later indices to reuse.
				eaInsert_dbg(d, NULL, i, false, TokenStoreGetChargeName(tpi), 100003);
			}
		}
		// Reached with elements left when the source is the longer array. Null elements are pushed
		// too, so that an index means the same element in both arrays.
		for (; i < ns; i++) {
			MultiVal *copy = NULL;
			if ((*s)[i]) {
				copy = MultiValCreate();
				MultiValCopyEx(copy, (*s)[i], NULL, NULL, 0);
			}
			eaPush_dbg(d, copy, TokenStoreGetChargeName(tpi), 100003);
		}
		// Runs from the back so that a removal does not shift the elements still to be visited.
		// Afterwards d has exactly ns elements.
		for (int k = eaSize(d) - 1; k >= ns; k--) {
			MultiValDestroy((*d)[k]);
			eaRemove(d, k);
		}
		return;
	}
	// Block and fixed arrays. Payloads past the new end are cleared first, while their elements
	// can still be reached by index; the size is set next, so that each index exists before a
	// value is stored in it.
	int ns = TokenFieldNumElems(tpi, column, src);
	for (int k = TokenFieldNumElems(tpi, column, dest) - 1; k >= ns; k--)
		MultiValClear(TokenStoreGetMultiVal(tpi, column, dest, k, NULL));
	TokenStoreSetEArraySize(tpi, column, dest, ns);
	for (int k = 0; k < ns; k++)
		TokenStoreSetMultiVal(tpi, column, dest, k, TokenStoreGetMultiVal(tpi, column, (void *)src, k, NULL), NULL,
			NULL, NULL, NULL);
}

// ---- sizes and the checksum ----------------------------------------------------

namespace {

// Stands in for missing elements, so the checksum, comparison and writers need no null branch of
// their own. It is shared by all callers and must stay constant.
const MultiVal kNoValue = {};

// The element, or a NON value for a missing one (no struct, an index past
// the array, a null pointer element).
const MultiVal *elementOrNone(ParseTable *tpi, int column, const void *structptr, int index)
{
	const MultiVal *mv = structptr ? TokenStoreGetMultiVal(tpi, column, (void *)structptr, index, NULL) : NULL;
	return mv ? mv : &kNoValue;
}

} // namespace

// A missing element counts 0. An element of a pointer array adds the MultiVal itself, since only
// its pointer lies in the array; for the other classes those bytes are part of the struct or
// block. A 16-byte payload in a pointer array gives 16 + 12 + 16 = 44.
size_t multival_memusage(ParseTable *tpi, int column, const void *structptr, int index, int flag)
{
	(void)flag;
	const MultiVal *mv = structptr ? TokenStoreGetMultiVal(tpi, column, (void *)structptr, index, NULL) : NULL;
	if (!mv)
		return 0;
	MultiValDataInfo info;
	MultiValGetDataInfo(mv, &info);
	size_t bytes = info.storage >= MULTI_STORAGE_INPLACE && info.storage <= MULTI_STORAGE_ARRAY ? info.byteSize + 12 : 0;
	if (storageClass(tpi, column) == TOK_STORAGE_INDIRECT_EARRAY)
		bytes += sizeof(MultiVal);
	return bytes;
}

// Rounds the running size up to a multiple of 16 before placing the field. From 20 the field goes
// to offset 32 and the size becomes 48; from 32 it stays at 32.
void multival_calcoffset(ParseTable *tpi, int column, size_t *size)
{
	*size = (*size + 15) & ~(size_t)15;
	tpi[column].storeoffset = (uint32_t)*size;
	*size += sizeof(MultiVal);
}

void multival_updatecrc(ParseTable *tpi, int column, const void *structptr, int index)
{
	const MultiVal *mv = elementOrNone(tpi, column, structptr, index);
	uint32_t type = (uint32_t)mv->type;
	// The type goes in first and even for an empty value, so a NON element still contributes four
	// bytes. The whole word is fed, flag bits included.
	cryptAdler32UpdateInt(&type, 4);
	MultiValDataInfo info;
	MultiValGetDataInfo(mv, &info);
	if (info.count <= 0)
		return;
	switch (info.elementKind) {
	case MULTI_STRING: {
		// The terminator is fed with the text, so a null text and an empty one both give a single
		// zero byte and the same checksum. Letter case does not count, in line with
		// multival_compare.
		if (mv->str)
			cryptAdler32UpdateCaseless(mv->str, (int)strlen(mv->str) + 1);
		else
			cryptAdler32Update("", 1);
		return;
	}
	case MULTI_INT32:
	case MULTI_INT:
	case MULTI_FLOAT32:
	case MULTI_FLOAT:
		// Blocks and arrays are fed element by element from their memory, with info.width as the
		// step.
		for (int i = 0; i < info.count; i++)
			cryptAdler32Update((const uint8_t *)info.data + (size_t)i * (size_t)info.width, info.width);
		return;
	default: superassertf("0", "This type of MultiVal is unsupported.", 1, __FILE__, __LINE__); return;
	}
}

// ---- comparison ------------------------------------------------------------------

int multival_compare(ParseTable *tpi, int column, const void *lhs, const void *rhs, int index, uint32_t flags,
	uint64_t include, uint64_t exclude)
{
	(void)flags, (void)include, (void)exclude;
	// A missing left struct (or element) is a NON value.
	const MultiVal *l = elementOrNone(tpi, column, lhs, index);
	const MultiVal *r = elementOrNone(tpi, column, rhs, index);
	// Flags are left out of the first test, so an owned and a borrowed value of the same kind go
	// on to be compared by content. Different kinds are ordered by kind number alone.
	int lk = (int)MULTI_KIND(l->type), rk = (int)MULTI_KIND(r->type);
	if (lk != rk)
		return lk - rk;
	switch (lk) {
	case MULTI_INT: return l->intval < r->intval ? -1 : l->intval > r->intval ? 1 : 0;
	case MULTI_NP_POINTER: return l->ptr == r->ptr ? 0 : (uintptr_t)l->ptr < (uintptr_t)r->ptr ? -1 : 1;
	// If either side is NaN, neither test holds and the result is 0.
	case MULTI_FLOAT: return l->floatval < r->floatval ? -1 : l->floatval > r->floatval ? 1 : 0;
	// A null text equals an empty one, and case is ignored.
	case MULTI_STRING: return utils_stricmp(l->str ? l->str : "", r->str ? r->str : "");
	default: break;
	}
	MultiValDataInfo li, ri;
	MultiValGetDataInfo(l, &li);
	MultiValGetDataInfo(r, &ri);
	// Other kinds are compared by payload size first, which also guarantees that memcmp below
	// reads the same length on both sides. Two empty payloads fall back on the type words.
	if (li.byteSize != ri.byteSize)
		return (int)li.byteSize - (int)ri.byteSize;
	if (li.byteSize == 0)
		return (int)(l->type - r->type);
	// This is an order of bytes, not of numbers. On a little-endian machine an integer 256 (00 01
	// ...) sorts before 1 (01 00 ...); a result of 0 still means identical bytes.
	int c = memcmp(li.data, ri.data, li.byteSize);
	return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// ---- string form -----------------------------------------------------------------

namespace {

// Bytes of one raw element slot (a text is its pointer).
int elementWidth(int elementKind)
{
	// Kinds without values get 4 as well, so the readers turn those kinds away through
	// kindHasValues before they fill any slot.
	return elementKind == MULTI_INT || elementKind == MULTI_FLOAT ? 8
		: elementKind == MULTI_STRING                        ? (int)sizeof(char *)
															 : 4;
}

// The element kinds with values the forms carry.
bool kindHasValues(int elementKind)
{
	return elementKind == MULTI_INT32 || elementKind == MULTI_INT || elementKind == MULTI_FLOAT32 ||
		elementKind == MULTI_FLOAT || elementKind == MULTI_STRING;
}

// The type word in eight hexadecimal digits, the count of a counted array,
// then every element, each followed by a space. 0 for an element kind
// without a string form.
int appendStringForm(char **out, const MultiVal *mv, const char *file, int line)
{
	MultiValDataInfo info;
	MultiValGetDataInfo(mv, &info);
	estrConcatf_dbg(out, file, line, "%08X ", (unsigned)mv->type);
	// Other storage needs no count in the text, because the reader gets it from the type word.
	if (info.storage == MULTI_STORAGE_ARRAY)
		estrConcatf_dbg(out, file, line, "%d ", info.count);
	for (int i = 0; i < info.count; i++) {
		const char *at = (const char *)info.data + (size_t)i * (size_t)info.width;
		switch (info.elementKind) {
		case MULTI_INT32: {
			int32_t v;
			memcpy(&v, at, 4);
			// Widened to 64 bits, so one integer format and one reader serve both widths.
			estrConcatf_dbg(out, file, line, "%I64d ", (int64_t)v);
			break;
		}
		case MULTI_INT: {
			int64_t v;
			memcpy(&v, at, 8);
			estrConcatf_dbg(out, file, line, "%I64d ", v);
			break;
		}
		case MULTI_FLOAT32: {
			float v;
			memcpy(&v, at, 4);
			// %g keeps six significant digits: 1234567 is written as 1.23457e+06.
			estrConcatf_dbg(out, file, line, "%g ", (double)v);
			break;
		}
		case MULTI_FLOAT: {
			double v;
			memcpy(&v, at, 8);
			estrConcatf_dbg(out, file, line, "%g ", v);
			break;
		}
		case MULTI_STRING:
			// A text value has one element, and it is taken from mv->str rather than from the
			// element address.
			assertmsg(i == 0, "i == 0");
			estrConcatf_dbg(out, file, line, "%s ", mv->str ? mv->str : "");
			break;
		// The type word, and the count of an array, are in *out by now, so a result of 0 comes
		// with partial text.
		default: return 0;
		}
	}
	return 1;
}

const char *skipBlanks(const char *s)
{
	while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == '\v' || *s == '\f')
		s++;
	return s;
}

bool isWordChar(char c)
{
	return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The hexadecimal type word the writer puts first (blanks before it skipped).
bool readTypeWord(const char **s, uint32_t *type)
{
	const char *p = skipBlanks(*s);
	uint32_t v = 0;
	int digits = 0;
	// Stops after eight digits, which just fill the 32 bits; a ninth would be left for the next
	// read. *s and *type are set only on success.
	for (int d; (d = hexDigitValue(*p)) >= 0 && digits < 8; p++, digits++)
		v = (v << 4) | (uint32_t)d;
	if (!digits)
		return false;
	*type = v;
	*s = p;
	return true;
}

bool readInt(const char **s, int64_t *v)
{
	const char *p = skipBlanks(*s), *end = p;
	// Only text without digits fails. A number out of range is accepted with whatever value the
	// conversion stored.
	if (fastStrToInt64Core(p, v, &end) == FASTPARSE_NO_DIGITS || end == p)
		return false;
	*s = end;
	return true;
}

bool readFloat(const char **s, double *v)
{
	const char *p = skipBlanks(*s);
	// Plain strtod, so forms such as \"inf\" or \"nan\" are taken here, while ParseFloatParam
	// admits decimal text only.
	char *end = NULL;
	*v = strtod(p, &end);
	if (!end || end == p)
		return false;
	*s = end;
	return true;
}

// Reads the string form into mv (cleared first). Texts are pooled, charged
// to the table.
bool readStringForm(ParseTable *tpi, MultiVal *mv, const char *text)
{
	const char *s = text;
	uint32_t type;
	if (!readTypeWord(&s, &type))
		return false;
	// The flags are the writer's: a block or array made here is owned, a
	// pooled text only borrowed.
	type = MULTI_FLAGLESS_TYPE(type);
	// Text without a type word returns before this and leaves the old value alone. Any failure
	// from here on has already lost it.
	MultiValClear(mv);
	MultiValDataInfo info;
	MultiValGetTypeDataInfo(type, &info);
	if (info.storage == MULTI_STORAGE_BLOCK || info.storage == MULTI_STORAGE_ARRAY)
		type |= MULTI_OWNED;
	int count = info.storage == MULTI_STORAGE_ARRAY ? 0 : info.count;
	if (info.storage == MULTI_STORAGE_ARRAY) {
		// The count is checked before it sizes any memory. If \" 7 8 9\" follows it, six
		// characters are left, so a count of 3 passes and a count of 1000000 is refused.
		int64_t n;
		if (!readInt(&s, &n))
			return false;
		// every element takes a character at least
		if (n < 0 || n > (int64_t)strlen(s))
			return false;
		count = (int)n;
	}
	int width = elementWidth(info.elementKind);
	if (count > 0 && !kindHasValues(info.elementKind))
		return false;
	MultiValInitForType(mv, type, count);
	char small[64];
	size_t bytes = (size_t)count * (size_t)width;
	// Sixteen 4-byte or eight 8-byte elements fit the local buffer. It starts uninitialised and a
	// failed read leaves part of it so, which is why the fill below happens only when every
	// element was read.
	char *raw = bytes <= sizeof(small) ? small : (char *)hkMalloc(bytes);
	bool ok = true;
	for (int i = 0; i < count && ok; i++) {
		char *at = raw + (size_t)i * (size_t)width;
		switch (info.elementKind) {
		case MULTI_INT32:
		case MULTI_INT: {
			int64_t v = 0;
			ok = readInt(&s, &v);
			if (width == 4) {
				int32_t w = (int32_t)v;
				memcpy(at, &w, 4);
			} else {
				memcpy(at, &v, 8);
			}
			break;
		}
		case MULTI_FLOAT32:
		case MULTI_FLOAT: {
			double v = 0;
			ok = readFloat(&s, &v);
			if (width == 4) {
				float f = (float)v;
				memcpy(at, &f, 4);
			} else {
				memcpy(at, &v, 8);
			}
			break;
		}
		case MULTI_STRING: {
			char temp[2048];
			s = skipBlanks(s);
			size_t len = 0;
			// A text ends at the first character that is not an ASCII letter or digit: from \"abc
			// 12\" this takes \"abc\".
			while (isWordChar(s[len]))
				len++;
			assertmsg(len < (sizeof(temp) / sizeof((temp)[0])), "len < (sizeof(temp) / sizeof((temp)[0]))");
			if (len >= sizeof(temp))
				len = sizeof(temp) - 1;
			memcpy(temp, s, len);
			temp[len] = 0;
			s += len;
			// temp ends with this block, so the slot gets the pooled string's pointer. Nothing
			// frees it through mv, since MULTI_OWNED is set for blocks and arrays only.
			const char *pooled = allocAddString_dbg(temp, 0, 0, 0, TokenStoreGetChargeName(tpi), 0);
			memcpy(at, &pooled, sizeof(pooled));
			break;
		}
		}
	}
	if (ok)
		MultiValFillFromRaw(mv, raw);
	if (raw != small)
		hkFree(raw);
	return ok;
}

} // namespace

int multival_writestring(ParseTable *tpi, int column, const void *structptr, int index, char **out, uint32_t flags,
	uint64_t include, uint64_t exclude, const char *file, int line)
{
	(void)include, (void)exclude;
	int status = 1;
	const MultiVal *mv = TokenStoreGetMultiVal(tpi, column, (void *)structptr, index, &status);
	// A lowered status is a failed lookup and is passed on. A null element with a good status is
	// just an empty slot and is written as NON.
	if (status <= 0)
		return status;
	if (!mv)
		mv = &kNoValue;
	// Bit 0 selects MultiValToEString's text. The other branch writes the form with a leading type
	// word that multival_readstring expects.
	if (flags & 0x1) {
		MultiValToEString(mv, out);
		return 1;
	}
	return appendStringForm(out, mv, file, line);
}

int multival_readstring(ParseTable *tpi, int column, void *structptr, int index, const char *text, uint32_t flags)
{
	(void)flags;
	// Tested before the allocation, so a null text does not create an array element.
	if (!text)
		return 0;
	int status = 1;
	MultiVal *mv = TokenStoreAllocMultiVal(tpi, column, structptr, index, &status);
	if (status <= 0)
		return status;
	if (!mv)
		return 0;
	return readStringForm(tpi, mv, text) ? 1 : 0;
}

// ---- text differences ------------------------------------------------------------

namespace {

void hdiffLine(char **out, const MultiVal *mv, const char *path, const char *file, int line)
{
	estrConcat_dbg(out, "set ", 4, file, line);
	if (path)
		estrAppend2_dbg(out, path, file, line);
	estrConcat_dbg(out, " = \"", 4, file, line);
	// Each element ends with a space, so the closing quote always follows one: an integer 5 ends
	// the line with 5, a space and the quote.
	appendStringForm(out, mv, file, line);
	estrConcat_dbg(out, "\"\n", 2, file, line);
}

} // namespace

// Writes the complete new value without consulting the old one; deciding whether the two differ is
// left to the caller. An element missing from the new struct is written as NON.
void multival_writehdiff(char **out, ParseTable *tpi, int column, void *oldstruct, void *newstruct, int index,
	const char *path, uint64_t include, uint64_t exclude, uint32_t flags, const char *file, int line)
{
	(void)oldstruct, (void)include, (void)exclude, (void)flags;
	hdiffLine(out, elementOrNone(tpi, column, newstruct, index), path, file, line);
}

int multival_textdiffwithnull(char **out, ParseTable *tpi, int column, const void *structptr, int index,
	const char *path, int pathLength, uint64_t include, uint64_t exclude, uint32_t flags, const char *file, int line)
{
	(void)pathLength, (void)include, (void)exclude, (void)flags;
	const MultiVal *mv = elementOrNone(tpi, column, structptr, index);
	// An array element is written whatever it holds, as the two-struct
	// writer writes every element of an array it creates.
	int cls = storageClass(tpi, column);
	bool arrayElement = cls == TOK_STORAGE_DIRECT_EARRAY || cls == TOK_STORAGE_INDIRECT_EARRAY;
	if (MULTI_KIND(mv->type) == MULTI_NONE && !arrayElement)
		return 0;
	hdiffLine(out, mv, path, file, line);
	return 1;
}

// ---- text form -------------------------------------------------------------------

int multival_parse(Tokenizer *tok, ParseTable *tpi, ParseTable *ptcc, int column, void *structptr, int index,
	int *status)
{
	(void)ptcc;
	MultiVal *mv = TokenStoreAllocMultiVal(tpi, column, structptr, index, status);
	if (!mv)
		return 0;
	const char *code = ReadParamToken(tok, status);
	if (!code)
		return 0;
	MultiValType type = MultiValTypeFromString(code);
	if (type == MULTI_INVALID) {
		TokenizerErrorf(tok, __FILE__, __LINE__, "Got %s, expected MultiVal type", code);
		if (status)
			*status = 0;
		return 0;
	}
	int err = 1;
	// This token is only peeked at. For a counted array it is the count and is consumed below; for
	// any other type it is already the first value and must stay for the loop.
	const char *next = TokenizerReadToken(tok, PARAM_TOKEN_FLAGS, &err);
	int count = next && !TokenizerIsEol(next) ? atoi(next) : 0;
	MultiValDataInfo info;
	MultiValGetTypeDataInfo(type, &info);
	if (info.storage == MULTI_STORAGE_ARRAY) {
		// On a line that ends after the type code, this read reports the missing value and lowers
		// the status; the array then has count 0.
		ReadParamToken(tok, status);
		if (count < 0)
			count = 0;
	} else {
		count = info.count;
	}
	// Tested before the clear, so a type without values leaves the element's old contents in
	// place.
	if (count > 0 && !kindHasValues(info.elementKind)) {
		superassertf("0", "This type of MultiVal is unsupported.", 1, __FILE__, __LINE__);
		return 0;
	}
	MultiValClear(mv);
	// Blocks and arrays made here are owned; texts are pooled and borrowed.
	if (info.storage == MULTI_STORAGE_BLOCK || info.storage == MULTI_STORAGE_ARRAY)
		type |= MULTI_OWNED;
	int width = elementWidth(info.elementKind);
	// The buffer grows with the values read: a counted array stopped by the
	// end of its line holds what was read, whatever count was announced.
	std::vector<char> raw((size_t)(count < 16 ? count : 16) * (size_t)width);
	int got = 0;
	for (; got < count; got++) {
		const char *t = ReadParamToken(tok, status);
		if (!t)
			break;
		// One doubling is always enough, because got rises by one at a time. With 100 announced
		// 8-byte values the buffer starts at 128 bytes; the 17th value needs 136 and makes it 256.
		if (raw.size() < (size_t)(got + 1) * (size_t)width)
			raw.resize(raw.size() * 2);
		char *at = raw.data() + (size_t)got * (size_t)width;
		switch (info.elementKind) {
		case MULTI_INT32: {
			// A malformed number lowers the status but is still stored as far as it converted, so
			// the later values keep their positions.
			int32_t v = ParseIntParam(tok, t, status);
			memcpy(at, &v, 4);
			break;
		}
		case MULTI_INT: {
			// written in 64 bits, read in 64 bits
			int64_t v = ParseInt64Param(tok, t, status);
			memcpy(at, &v, 8);
			break;
		}
		case MULTI_FLOAT32: {
			float v = ParseFloatParam(tok, t, status);
			memcpy(at, &v, 4);
			break;
		}
		case MULTI_FLOAT: {
			// Read at float precision and widened, matching multival_writetext, which narrows a
			// double before writing it. The text form therefore carries less of a double than the
			// binary form.
			double v = (double)ParseFloatParam(tok, t, status);
			memcpy(at, &v, 8);
			break;
		}
		case MULTI_STRING: {
			const char *pooled = allocAddString_dbg(t, 0, 0, 0, TokenStoreGetChargeName(tpi), 0);
			memcpy(at, &pooled, sizeof(pooled));
			break;
		}
		}
	}
	// An array announced as 5 with 3 values on the line becomes an array of 3. A fixed block of 4
	// with 2 values keeps its size and ends in two zeros, and a text that is missing stays a null
	// pointer.
	if (info.storage == MULTI_STORAGE_ARRAY)
		count = got;
	else
		raw.resize((size_t)count * (size_t)width); // values not read stay 0
	MultiValInitForType(mv, type, count);
	MultiValFillFromRaw(mv, raw.data());
	return 0;
}

int multival_writetext(FileWrapper *out, ParseTable *tpi, int column, void *structptr, int index, int showname,
	int inheritance, int level, uint32_t flags, uint64_t include, uint64_t exclude, ParserColumnFilter filter,
	void *filterData)
{
	(void)inheritance, (void)flags, (void)include, (void)exclude, (void)filter, (void)filterData;
	const MultiVal *mv = elementOrNone(tpi, column, structptr, index);
	// A named NON value is the created struct's own: its line is left out,
	// as every type leaves out a value at its default (an element of an
	// array keeps its place and is written).
	if (showname && MULTI_KIND(mv->type) == MULTI_NONE && !(mv->type & MULTI_OP_MASK))
		return 0;
	if (showname) {
		const char *name = tpi[column].name ? tpi[column].name : "";
		ParserWriteIndentedText(level + 1, out, name, (int)strlen(name), 0);
	}
	const char *code = MultiValTypeToString(mv->type);
	ParserOutputWrite(out, " ", 1);
	ParserOutputWrite(out, code, strlen(code));
	ParserOutputWrite(out, " ", 1);
	MultiValDataInfo info;
	MultiValGetDataInfo(mv, &info);
	// multival_parse looks for the count directly after the type code, so it must come before the
	// first value. Fixed sizes are implied by the code and get no count.
	if (info.storage == MULTI_STORAGE_ARRAY) {
		ParserWriteIntValue(out, info.count, 0, 0, NULL);
		ParserOutputWrite(out, " ", 1);
	}
	for (int i = 0; i < info.count; i++) {
		const char *at = (const char *)info.data + (size_t)i * (size_t)info.width;
		switch (info.elementKind) {
		case MULTI_INT32: {
			int32_t v;
			memcpy(&v, at, 4);
			ParserWriteIntValue(out, v, 0, 0, NULL);
			break;
		}
		case MULTI_INT: {
			int64_t v;
			memcpy(&v, at, 8);
			ParserWriteInt64Value(out, v, 0, 0, NULL);
			break;
		}
		case MULTI_FLOAT32: {
			float v;
			memcpy(&v, at, 4);
			ParserWriteFloatValue(out, v, 0, 0, NULL);
			break;
		}
		case MULTI_FLOAT: {
			double v;
			memcpy(&v, at, 8);
			ParserWriteFloatValue(out, (float)v, 0, 0, NULL);
			break;
		}
		case MULTI_STRING:
			assertmsg(i == 0, "i==0");
			WriteQuotedValue(out, mv->str ? mv->str : "", 0);
			break;
		default: superassertf("0", "This type of MultiVal is unsupported.", 1, __FILE__, __LINE__); return 1;
		}
		ParserOutputWrite(out, " ", 1);
	}
	// An unnamed element leaves the line open, so the caller can put further elements on it and
	// end it.
	if (showname)
		ParserOutputWrite(out, "\r\n", 2);
	return 1;
}

// ---- binary form -----------------------------------------------------------------

int multival_writebin(SimpleBuf *file, FileWrapper *layout, void *passThrough, ParseTable *tpi, int column,
	void *structptr, int index, int *bytes, uint64_t include, uint64_t exclude)
{
	(void)layout, (void)passThrough, (void)include, (void)exclude;
	const MultiVal *mv = elementOrNone(tpi, column, structptr, index);
	char code[4] = {0, 0, 0, 0};
	const char *name = MultiValTypeToString(mv->type);
	// At most three characters are copied, so the fourth byte is always zero. multival_readbin
	// relies on this and rejects a code whose last byte is set.
	memcpy(code, name, strnlen(name, 3));
	bool ok = SimpleBufWrite(code, 4, file) == 4;
	*bytes += 4;
	MultiValDataInfo info;
	MultiValGetDataInfo(mv, &info);
	if (info.storage == MULTI_STORAGE_ARRAY) {
		// The write stands before \"&& ok\" so that it still happens after an earlier failure,
		// which keeps the stream in step with *bytes.
		ok = SimpleBufWriteU32((uint32_t)info.count, file) == 4 && ok;
		*bytes += 4;
	}
	if (info.count > 0 && !kindHasValues(info.elementKind)) {
		superassertf("0", "This type of MultiVal is unsupported.", 1, __FILE__, __LINE__);
		return 0;
	}
	if (info.elementKind == MULTI_STRING) {
		// The string writer adds its own length, so its result is what *bytes grows by; 0 or less
		// counts as failure.
		int n = WritePascalString(file, mv->str ? mv->str : "");
		*bytes += n;
		return ok && n > 0 ? 1 : 0;
	}
	uint32_t elementBytes = 0;
	for (int i = 0; i < info.count; i++) {
		const char *at = (const char *)info.data + (size_t)i * (size_t)info.width;
		int n = SimpleBufWrite(at, info.width, file);
		ok = ok && n == info.width;
		*bytes += info.width;
		elementBytes += (uint32_t)info.width;
	}
	// The bytes written must also add up to the payload size that MultiValGetDataInfo reported.
	return ok && elementBytes == info.byteSize ? 1 : 0;
}

// Answers 1 when a value was stored, 0 when the data was readable but not acceptable or no element
// was available, and -1 when the input ended early. *bytes grows by what was really read in each
// case.
int multival_readbin(SimpleBuf *file, void *passThrough, ParseTable *tpi, int column, void *structptr, int index,
	int *bytes, uint64_t include, uint64_t exclude)
{
	(void)passThrough, (void)include, (void)exclude;
	PERFINFO_AUTO_START("MultiVal_readbin");
	int result = 0;
	char code[4];
	int n = SimpleBufReadInline(code, 4, file);
	*bytes += n;
	bool cut = n != 4; // a short read answers -1
	MultiValType type = n == 4 && code[3] == 0 ? MultiValTypeFromString(code) : (MultiValType)MULTI_INVALID;
	MultiValDataInfo info;
	int count = 0;
	std::vector<char> raw;
	char *text = NULL;
	bool ok = type != MULTI_INVALID;
	if (ok) {
		MultiValGetTypeDataInfo(type, &info);
		count = info.count;
		if (info.storage == MULTI_STORAGE_ARRAY) {
			uint32_t c = 0;
			int got = SimpleBufReadU32Inline(&c, file);
			*bytes += got;
			// every element takes 4 bytes at least
			cut = got != 4;
			// With 40 bytes left a count of 11 is refused before the buffer is sized. Ten 8-byte
			// elements would pass although they need 80; the short read further down then catches
			// them as cut input.
			ok = got == 4 && c <= (uint32_t)(SimpleBufGetSize(file) - SimpleBufTell(file)) / 4;
			count = ok ? (int)c : 0;
		}
		if (ok && count > 0 && !kindHasValues(info.elementKind))
			ok = false;
	}
	if (ok) {
		int width = elementWidth(info.elementKind);
		raw.resize((size_t)count * (size_t)width);
		if (info.elementKind == MULTI_STRING) {
			estrStackCreate(&text, 0);
			int got = ReadPascalStringIntoEString(file, &text);
			*bytes += got;
			// Even an empty string takes some bytes in the file, so 0 means the input was cut.
			ok = got > 0;
			cut = !ok;
			const char *pooled = ok ? allocAddString_dbg(text ? text : "", 0, 0, 0, TokenStoreGetChargeName(tpi), 0)
									: NULL;
			memcpy(raw.data(), &pooled, sizeof(pooled));
		} else {
			int want = count * width;
			int got = want ? SimpleBufReadInline(raw.data(), want, file) : 0;
			*bytes += got;
			ok = got == want;
			cut = !ok;
		}
	}
	// The element is looked up and cleared only after all input has been read, so a failed read
	// leaves the struct's old value untouched.
	if (ok) {
		if (info.storage == MULTI_STORAGE_BLOCK || info.storage == MULTI_STORAGE_ARRAY)
			type |= MULTI_OWNED;
		MultiVal *mv = TokenStoreAllocMultiVal(tpi, column, structptr, index, NULL);
		if (mv) {
			MultiValClear(mv);
			MultiValInitForType(mv, type, count);
			MultiValFillFromRaw(mv, raw.data());
			result = 1;
		}
	}
	// The text has been copied into the string pool by now, so the temporary string can go.
	if (text)
		estrDestroy(&text);
	// Every outcome passes through here; an early return above would leave the timer started in
	// this function open.
	PERFINFO_AUTO_STOP();
	return cut ? -1 : result;
}

// ---- MultiVal exchange, diff operands, byte order --------------------------------

void multival_appendmultival(StructDiffOp ***ops, ParseTable *tpi, int column, void *oldstruct, void *newstruct,
	int index, const char *path, uint64_t include, uint64_t exclude, uint32_t flags, const char *file, int line)
{
	(void)oldstruct, (void)path, (void)include, (void)exclude, (void)flags, (void)file, (void)line;
	// An element missing from the new struct is recorded as NON, so that applying the difference
	// can empty it. No operation in the list means nothing is recorded.
	if (MultiVal *mv = ParserDiffNewOperand(ops))
		MultiValCopy(mv, elementOrNone(tpi, column, newstruct, index));
}

int multival_tomultival(ParseTable *tpi, int column, void *structptr, int index, MultiVal *out, int duplicate,
	int dummy)
{
	(void)duplicate;
	if (!structptr) {
		if (!dummy)
			return 0;
		// out is overwritten without being cleared, so it must not own a payload when it comes in.
		// Without dummy, a null struct answers 0 and leaves out alone.
		memset(out, 0, sizeof(*out));
		return 1;
	}
	int status = 1;
	const MultiVal *mv = TokenStoreGetMultiVal(tpi, column, structptr, index, &status);
	if (status <= 0)
		return status;
	// A null array element comes out as NON with a result of 1; only a lowered status counts as
	// failure.
	MultiValCopy(out, mv ? mv : &kNoValue);
	return 1;
}

// Stores a copy with the default allocators, so in remains the caller's. The answer is always 1,
// since the store's status is not asked for.
int multival_frommultival(ParseTable *tpi, int column, void *structptr, int index, const MultiVal *in)
{
	TokenStoreSetMultiVal(tpi, column, structptr, index, in, NULL, NULL, NULL, NULL);
	return 1;
}

// Changes no bytes. How wide the value is depends on each element's type word, so the column alone
// cannot say what to swap.
void multival_endianswap(ParseTable *tpi, int column, void *structptr, int index)
{
	(void)tpi, (void)column, (void)structptr, (void)index;
	superassertf("0", "EndianSwap is non-reversable for MultiVals", 1, __FILE__, __LINE__);
}
