// The bitpack and unbitpack slots of the plain field types (numbers, bits,
// booleans, texts, matrices, sub-structs) for packed struct streams. A
// bitpack routine writes nothing and answers 0 when the element holds its
// default; unbitpack is only called for elements that were written.
#include "textparsercallbacks.h"

#include <string.h>

#include "bitstream.h"
#include "estring.h"
#include "MultiVal.h"
#include "memtrack.h"
#include "stringcache.h"
#include "tokenstorearray.h"
#include "structPack.h"
#include "structfunctioncall.h"
#include "superassert.h"
#include "earray.h"
#include "textparser.h"
#include "textutil.h"
#include "textparsercallbacks_helpers.h"
#include "textparsercallbacks_string.h"
#include "textparserclone.h"
#include "textparserfield.h"
#include "tokenstore.h"

namespace {

// The routines below read param as a default only for this storage class. For other classes they
// take 0 as the default, whatever param holds.
inline bool isDirectSingle(const ParseTable *tpi, int column)
{
	return TokenStoreGetStorageType(tpi[column].type) == TOK_STORAGE_DIRECT_SINGLE;
}

// The default of an integer element: param for a direct field (a U8 its
// low byte, an INT16 its low 16 bits signed), else 0.
inline int64_t intDefault(const ParseTable *tpi, int column)
{
	if (!isDirectSingle(tpi, column))
		return 0;
	// The narrowing here must match the width of the stored value, or a field at its default would
	// never compare equal. A param of 0x1FF gives a U8 default of 255, and a param of 0xFFFF gives
	// an INT16 default of -1.
	switch (TOK_GET_TYPE(tpi[column].type)) {
	case TOK_U8_X: return (uint8_t)tpi[column].param;
	case TOK_INT16_X: return (int16_t)tpi[column].param;
	default: return (int32_t)tpi[column].param;
	}
}

// Writer and reader must pass the same width to the bit packer, so both ask here. A column without
// a precision in its type word gets 1.
inline int minBits(const ParseTable *tpi, int column)
{
	int bits = TOK_GET_PRECISION(tpi[column].type);
	return bits ? bits : 1;
}

// param is an integer slot that holds a float default in one of two forms: a small whole number,
// or the raw bits of the float.
inline float f32Default(const ParseTable *tpi, int column)
{
	if (!isDirectSingle(tpi, column))
		return 0.0f;
	int32_t p = (int32_t)tpi[column].param;
	// A param of 5 means 5.0, while 0x3F000000 lies outside the range and is read as the bits of
	// 0.5. The small values taken as whole numbers would as bit patterns be only zero, denormals
	// near zero or NaNs, so no useful default is lost.
	if (p >= -1024 && p <= 1024)
		return (float)p;
	float f;
	memcpy(&f, &p, sizeof(f));
	return f;
}

// The width of a bit field sits in the upper 16 bits of param: 0x00030005 gives 3. A width outside
// 1 to 32, such as the 0 of an empty param, falls back to 32.
inline int bitCount(const ParseTable *tpi, int column)
{
	int count = (int)(int16_t)(((uint32_t)tpi[column].param >> 16) & 0xFFFF);
	return count >= 1 && count <= 32 ? count : 32;
}

} // namespace

// ---- integers --------------------------------------------------------------------------

namespace {

// The value is widened to 64 bits so that it compares directly with intDefault. A type added to
// this switch needs its counterpart in both switches of int_unbitpack.
inline int64_t intValue(ParseTable *tpi, int column, const void *structptr, int index)
{
	ParseTable *ptcc = &tpi[column];
	switch (TOK_GET_TYPE(ptcc->type)) {
	case TOK_U8_X: return TokenStoreGetU8_inline(tpi, ptcc, column, structptr, index, NULL);
	case TOK_INT16_X: return TokenStoreGetInt16_inline(tpi, ptcc, column, structptr, index, NULL);
	case TOK_INT_X:
	case TOK_LINENUM_X: return TokenStoreGetInt_inline(tpi, ptcc, column, structptr, index, NULL);
	default: return TokenStoreGetIntAuto(tpi, column, structptr, index, NULL);
	}
}

} // namespace

int int_bitpack(ParseTable *tpi, int column, const void *structptr, int index, BitStream *bs)
{
	int64_t v = intValue(tpi, column, structptr, index);
	if (v == intDefault(tpi, column))
		return 0;
	// A negative value goes out as its 32-bit pattern: an INT16 of -1 is sent as 0xFFFFFFFF, and
	// int_unbitpack cuts it back to the low 16 bits, which are -1 again.
	bsWriteBitsPack(bs, minBits(tpi, column), (uint32_t)v);
	return 1;
}

void int_unbitpack(ParseTable *tpi, int column, void *structptr, int index, BitStream *bs)
{
	uint32_t raw = bsReadBitsPack(bs, minBits(tpi, column));
	int64_t v;
	switch (TOK_GET_TYPE(tpi[column].type)) {
	case TOK_U8_X: v = (uint8_t)raw; break;
	case TOK_INT16_X: v = (int16_t)raw; break;
	default: v = (int32_t)raw; break;
	}
	// The null test comes after the read on purpose. Without a struct the value is still consumed,
	// so the cursor stands at the next field; the other number routines keep the same order.
	if (!structptr)
		return;
	ParseTable *ptcc = &tpi[column];
	switch (TOK_GET_TYPE(ptcc->type)) {
	case TOK_U8_X: TokenStoreSetU8_inline(tpi, ptcc, column, structptr, index, (uint8_t)v, NULL, NULL); break;
	case TOK_INT16_X: TokenStoreSetInt16_inline(tpi, ptcc, column, structptr, index, (int16_t)v, NULL, NULL); break;
	case TOK_INT_X:
	case TOK_LINENUM_X: TokenStoreSetInt_inline(tpi, ptcc, column, structptr, index, (int)v, NULL, NULL); break;
	default: TokenStoreSetIntAuto(tpi, column, structptr, index, v, NULL, NULL); break;
	}
}

// Only the upper 16 bits travel, so the value comes back rounded down to a multiple of 65536:
// 0x5F5E1234 is read as 0x5F5E0000. The comparison with the default uses the full value, before
// this rounding.
int timestamp_bitpack(ParseTable *tpi, int column, const void *structptr, int index, BitStream *bs)
{
	int v = TokenStoreGetInt(tpi, column, structptr, index, NULL);
	if ((int64_t)v == intDefault(tpi, column))
		return 0;
	bsWriteBits(bs, 16, (uint32_t)v >> 16);
	return 1;
}

void timestamp_unbitpack(ParseTable *tpi, int column, void *structptr, int index, BitStream *bs)
{
	uint32_t v = bsReadBits(bs, 16) << 16;
	if (structptr)
		TokenStoreSetInt(tpi, column, structptr, index, (int)v, NULL, NULL);
}

int int64_bitpack(ParseTable *tpi, int column, const void *structptr, int index, BitStream *bs)
{
	int64_t v = TokenStoreGetInt64(tpi, column, structptr, index, NULL);
	if (v == intDefault(tpi, column))
		return 0;
	// The low half uses the column's width and the high half starts from 1 bit, as the high half
	// of a small positive number is 0. For 0x100000005 the halves are 5 and 1.
	bsWriteBitsPack(bs, minBits(tpi, column), (uint32_t)(uint64_t)v);
	bsWriteBitsPack(bs, 1, (uint32_t)((uint64_t)v >> 32));
	return 1;
}

void int64_unbitpack(ParseTable *tpi, int column, void *structptr, int index, BitStream *bs)
{
	// Both halves are held in unsigned 64-bit variables, so the shift by 32 is well defined and a
	// low half with its top bit set does not spread into the high half. The reads must follow the
	// order of the writes.
	uint64_t lo = bsReadBitsPack(bs, minBits(tpi, column));
	uint64_t hi = bsReadBitsPack(bs, 1);
	if (structptr)
		TokenStoreSetInt64(tpi, column, structptr, index, (int64_t)(lo | (hi << 32)), NULL, NULL);
}

int bit_bitpack(ParseTable *tpi, int column, const void *structptr, int index, BitStream *bs)
{
	// The default is left to FieldIsDefault, since param carries the width of a bit field in its
	// upper half and intDefault would take it for a value.
	if (FieldIsDefault(tpi, column, structptr, index))
		return 0;
	bsWriteBitsPack(bs, bitCount(tpi, column), TokenStoreGetBit(tpi, column, structptr));
	return 1;
}

void bit_unbitpack(ParseTable *tpi, int column, void *structptr, int index, BitStream *bs)
{
	(void)index;
	// The width comes from the column, not from the stream, so both ends need the same param for
	// this field.
	uint32_t v = bsReadBitsPack(bs, bitCount(tpi, column));
	if (structptr)
		TokenStoreSetBit(tpi, column, structptr, v);
}

// A boolean is carried by the stream's presence bit alone.
int bool_bitpack(ParseTable *tpi, int column, const void *structptr, int index, BitStream *bs)
{
	(void)bs;
	uint8_t v = TokenStoreGetU8(tpi, column, structptr, index, NULL);
	// An embedded boolean is compared with the low byte of param, so a field whose default is 1 is
	// sent when it is 0.
	if (isDirectSingle(tpi, column))
		return v != (uint8_t)tpi[column].param;
	return v != 0;
}

void bool_unbitpack(ParseTable *tpi, int column, void *structptr, int index, BitStream *bs)
{
	(void)bs;
	if (!structptr)
		return;
	// Being called at all means the value was not the default, so the result is the opposite of
	// param: a default of 0 gives 1, a default of 1 gives 0. Storage without a default counts as 0
	// and gives 1.
	uint8_t v = isDirectSingle(tpi, column) ? (uint8_t)!(uint8_t)tpi[column].param : 1;
	TokenStoreSetU8(tpi, column, structptr, index, v, NULL, NULL);
}

// ---- floats ------------------------------------------------------------------------------

int f32_bitpack(ParseTable *tpi, int column, const void *structptr, int index, BitStream *bs)
{
	float v = TokenStoreGetF32(tpi, column, structptr, index, NULL);
	if (v == 0.0f)
		v = 0.0f; // -0.0 packs as 0.0
	if (v == f32Default(tpi, column))
		return 0;
	// A precision in the type word turns the float into a whole number of steps, which is lossy;
	// without one the float goes out as it is. The default was compared before this rounding.
	int fa = TOK_GET_PRECISION(tpi[column].type);
	if (!fa)
		bsWriteF32(bs, v);
	else
		bsWriteBitsPack(bs, FloatRoundingBits(fa), (uint32_t)FloatToSteps(v, fa));
	return 1;
}

void f32_unbitpack(ParseTable *tpi, int column, void *structptr, int index, BitStream *bs)
{
	int fa = TOK_GET_PRECISION(tpi[column].type);
	// The cast to int brings back the sign of a negative step count, which f32_bitpack sent as an
	// unsigned pattern.
	float v = fa ? FloatFromSteps((int)bsReadBitsPack(bs, FloatRoundingBits(fa)), fa) : bsReadF32(bs);
	if (structptr)
		TokenStoreSetF32(tpi, column, structptr, index, v, NULL, NULL);
}

// The matrix is reduced to three angles, each led by a flag bit, so three zero angles cost 3 bits
// in all. The answer is 1 even then, as no default is tested here.
int matpyr_bitpack(ParseTable *tpi, int column, const void *structptr, int index, BitStream *bs)
{
	(void)index;
	float pyr[3];
	MatPyrGetAngles((const float *)((const char *)structptr + tpi[column].storeoffset), pyr);
	for (float a : pyr) {
		bsWriteBits(bs, 1, a != 0.0f);
		if (a != 0.0f)
			bsWriteF32(bs, a);
	}
	return 1;
}

void matpyr_unbitpack(ParseTable *tpi, int column, void *structptr, int index, BitStream *bs)
{
	(void)index;
	float pyr[3];
	// All three angles are read before the struct is looked at, and an angle whose flag is 0 is
	// set to 0.0, so the whole array is filled before MatPyrSetAngles uses it.
	for (float &a : pyr)
		a = bsReadBits(bs, 1) == 1 ? bsReadF32(bs) : 0.0f;
	if (structptr)
		MatPyrSetAngles((float *)((char *)structptr + tpi[column].storeoffset), pyr);
}

// ---- texts ---------------------------------------------------------------------------------

int string_bitpack(ParseTable *tpi, int column, const void *structptr, int index, BitStream *bs)
{
	const char *v = TokenStoreGetString(tpi, column, structptr, index, NULL);
	const char *def = StringColumnDefault(tpi, column, 0);
	// Null and empty count as the same text. When the column has a default that is not empty, an
	// empty value must be sent as "", or the reader would be left with the default instead.
	if (!v || !v[0]) {
		if (!def || !def[0])
			return 0;
		v = "";
	} else if (def && stricmp_safe(v, def) == 0) {
		// The comparison ignores case, so with a default of "None" the value "NONE" is not sent
		// and its own spelling does not travel.
		return 0;
	}
	PackedStructStream *pack = StructPackFromBitStream(bs);
	// Pooling needs both the column flag and a pack attached to this bit stream. string_unbitpack
	// makes the same test, and the two must agree because the two forms are read by different
	// calls.
	if ((tpi[column].type & TOK_POOL_STRING) && pack)
		StructPackWriteString(v, pack);
	else
		bsWriteString(bs, v);
	return 1;
}

void string_unbitpack(ParseTable *tpi, int column, void *structptr, int index, BitStream *bs)
{
	PackedStructStream *pack = StructPackFromBitStream(bs);
	if ((tpi[column].type & TOK_POOL_STRING) && pack) {
		uint64_t type = tpi[column].type;
		// This shortcut is for a plain string held by a single pointer, where the pooled pointer
		// can be put straight into the slot. Estrings and other storage classes go through
		// TokenStoreSetString below.
		if (TOK_GET_TYPE(type) == TOK_STRING_X && !(type & TOK_ESTRING) &&
			TokenStoreGetStorageType(type) == TOK_STORAGE_INDIRECT_SINGLE) {
			// the pooled copy once per global string, stored as the setter would
			const char *v = StructPackReadPooledString(pack);
			if (structptr)
				*(const char **)((char *)structptr + tpi[column].storeoffset) = v;
			return;
		}
		const char *v = StructPackReadString(pack);
		// An empty text is stored as NULL, matching string_bitpack, which treats the two alike.
		if (structptr)
			TokenStoreSetString(tpi, column, structptr, index, v && v[0] ? v : NULL, NULL, NULL, NULL, NULL);
		return;
	}
	char *text = NULL;
	estrStackCreate(&text, 0);
	bsReadString(bs, &text);
	if (structptr) {
		if (isDirectSingle(tpi, column)) {
			// an embedded buffer never takes more than it holds
			size_t n = strlen(text);
			// param is the size of the embedded buffer. With a param of 8 a text of 10 characters
			// is cut to 7, and the terminator goes to buf[7]. A param of 0 leaves no room even for
			// the terminator, so nothing is written.
			if (n >= (size_t)tpi[column].param)
				n = tpi[column].param ? (size_t)tpi[column].param - 1 : 0;
			if (tpi[column].param) {
				char *buf = (char *)structptr + tpi[column].storeoffset;
				memcpy(buf, text, n);
				buf[n] = 0;
			}
		} else {
			TokenStoreSetString(tpi, column, structptr, index, text[0] ? text : NULL, NULL, NULL, NULL, NULL);
		}
	}
	estrDestroy(&text);
}

// ---- sub-structs -----------------------------------------------------------------------------

int struct_bitpack(ParseTable *tpi, int column, const void *structptr, int index, BitStream *bs)
{
	const void *elem = TokenStoreGetPointer(tpi, column, structptr, index, NULL);
	// The flag comes first because struct_unbitpack reads it before it decides whether a body
	// follows. It goes out for a null element too, ahead of the 0 answer.
	bsWriteBits(bs, 1, elem != NULL);
	if (!elem)
		return 0;
	StructBitpack((ParseTable *)tpi[column].subtable, elem, bs);
	return 1;
}

// Unlike the number routines this one needs a struct: with null the check fails and nothing is
// read from the stream.
void struct_unbitpack(ParseTable *tpi, int column, void *structptr, int index, BitStream *bs)
{
	// clang-format off
	if (!HK_CHECK(structptr, "structptr", NULL))
		return;
	// clang-format on
	ParseTable *sub = (ParseTable *)tpi[column].subtable;
	if (bsReadBits(bs, 1) == 1) {
		// An element that is already there is read into in place; a missing one is allocated below
		// with the column's param as its size in bytes.
		void *elem = TokenStoreGetPointer(tpi, column, structptr, index, NULL);
		// clang-format off
		if (!HK_CHECK(!(tpi[column].type & ((uint64_t)1 << 20)) || !elem,
				"!(tpi[column].type & ((U64)1 << 20)) || !TokenStoreGetPointer_inline(tpi, &tpi[column], column, structptr, index, ((void *)0))",
				NULL))
			return;
		// clang-format on
		if (!elem) {
			int err = 1;
			elem = TokenStoreAllocCharged(tpi, column, structptr, index, (size_t)tpi[column].param, NULL, NULL, &err,
				sub);
			if (!elem)
				return;
		}
		StructUnbitpack(sub, elem, bs);
		return;
	}
	// clang-format off
	(void)HK_CHECK(!TokenStoreGetPointer(tpi, column, structptr, index, NULL),
		"!TokenStoreGetPointer_inline(tpi, &tpi[column], column, structptr, index, ((void *)0))", NULL);
	// clang-format on
}

// ---- references and function calls ---------------------------------------------------------

int reference_bitpack(ParseTable *tpi, int column, const void *structptr, int index, BitStream *bs)
{
	// The referent's name is sent, not a pointer, so the reader can look it up on its own side. A
	// reference without a name packs as absent.
	const char *name = TokenStoreGetRefReferent(tpi, column, structptr, index, NULL);
	if (!name)
		return 0;
	bsWriteString(bs, name);
	return 1;
}

void reference_unbitpack(ParseTable *tpi, int column, void *structptr, int index, BitStream *bs)
{
	char *text = NULL;
	estrStackCreate(&text, 0);
	bsReadString(bs, &text);
	// A stream error leaves the old reference as it was. After a good read an empty name clears
	// the reference, any other name sets it.
	if (structptr && !bsGetError(bs)) {
		int err = 1;
		if (text[0])
			TokenStoreSetRef(tpi, column, structptr, index, text, &err, NULL);
		else
			TokenStoreClearRef(tpi, column, structptr, index, &err);
	}
	estrDestroy(&text);
}

namespace {

// Writes the number of calls, then for each its name followed by its children in the same form. A
// call A with one child B gives 1, "A", 1, "B", 0. The closing 0 matters, as the reader knows a
// leaf only by its count.
void packCalls(BitStream *bs, StructFunctionCall *const *nodes)
{
	int n = eaSize(&nodes);
	bsWriteBitsPack(bs, 1, (uint32_t)n);
	for (int i = 0; i < n; i++) {
		bsWriteString(bs, nodes[i]->name ? nodes[i]->name : "");
		packCalls(bs, nodes[i]->children);
	}
}

// Trees nest at most this deep; every node costs at least 9 bits, so a
// count beyond the bits left is a damaged stream.
constexpr int kMaxCallDepth = 64;

// Mirrors packCalls. A null out means the tree is read past but not built, so the cursor still
// ends after it.
void unpackCalls(BitStream *bs, ParseTable *tpi, StructFunctionCall ***out, int depth)
{
	uint32_t n = bsReadBitsPack(bs, 1);
	uint32_t left = bsGetBitLength(bs) - bsGetCursorBitPosition(bs);
	// The test for zero comes before the limits, so a leaf's empty child list is accepted at any
	// depth.
	if (!n || bsGetError(bs))
		return;
	// With 90 bits left at most 10 calls can follow, so a count of 11 is refused before anything
	// is allocated for it.
	if (depth > kMaxCallDepth || n > left / 9) {
		StructPackReadFailed(bs);
		return;
	}
	char *name = NULL;
	estrStackCreate(&name, 0);
	for (uint32_t i = 0; i < n && !bsGetError(bs); i++) {
		bsReadString(bs, &name);
		if (bsGetError(bs))
			break;
		// packCalls sends a missing name as "", and this turns it back into NULL.
		StructFunctionCall *node = out ? StructAllocFunctionCall(tpi, name[0] ? name : NULL) : NULL;
		if (node)
			eaPush(out, node);
		// The children are read even when no node was made, since their bits lie before the next
		// sibling.
		unpackCalls(bs, tpi, node ? &node->children : NULL, depth + 1);
	}
	estrDestroy(&name);
}

} // namespace

int functioncall_bitpack(ParseTable *tpi, int column, const void *structptr, int index, BitStream *bs)
{
	(void)index;
	// An empty list is written as a count of 0 and still answers 1.
	packCalls(bs, *(StructFunctionCall *const *const *)((const char *)structptr + tpi[column].storeoffset));
	return 1;
}

void functioncall_unbitpack(ParseTable *tpi, int column, void *structptr, int index, BitStream *bs)
{
	(void)index;
	StructFunctionCall ***slot = NULL;
	if (structptr) {
		slot = (StructFunctionCall ***)((char *)structptr + tpi[column].storeoffset);
		// unpackCalls only appends, so the old calls must be freed first or the new ones would be
		// added after them.
		StructFreeFunctionCallArray(slot);
	}
	unpackCalls(bs, tpi, slot, 0);
}

// ---- MultiVal ---------------------------------------------------------------------------------

namespace {

// These are the element kinds for which both multival routines have a wire form. Packing and
// unpacking test the same list, and a kind added here needs a branch in each.
bool multivalKindPackable(int kind)
{
	return kind == MULTI_INT32 || kind == MULTI_INT || kind == MULTI_FLOAT32 || kind == MULTI_FLOAT ||
		kind == MULTI_STRING;
}

} // namespace

int multival_bitpack(ParseTable *tpi, int column, const void *structptr, int index, BitStream *bs)
{
	const MultiVal *mv = TokenStoreGetMultiVal(tpi, column, (void *)structptr, index, NULL);
	// The flags are stripped because ownership of the memory concerns this process only; the
	// reader sets its own. A missing value is sent as the type MULTI_NONE.
	uint32_t type = mv ? MULTI_FLAGLESS_TYPE(mv->type) : (uint32_t)MULTI_NONE;
	bsWriteBits(bs, 32, type);
	if (!mv)
		return 1;
	MultiValDataInfo info;
	MultiValGetDataInfo(mv, &info);
	// Only arrays carry a count in the stream. For the other storages the reader gets it from the
	// type through MultiValGetTypeDataInfo.
	if (info.storage == MULTI_STORAGE_ARRAY)
		bsWriteBitsPack(bs, 1, (uint32_t)info.count);
	if (info.count > 0 && !multivalKindPackable(info.elementKind)) {
		assertmsg(0, "This type of MultiVal is unsupported.");
		return 1;
	}
	for (int i = 0; i < info.count; i++) {
		const char *at = (const char *)info.data + (size_t)i * (size_t)info.width;
		switch (info.elementKind) {
		case MULTI_INT32:
		// The four bytes are copied as they are, so a float goes through the integer packer
		// without conversion and comes back bit for bit.
		case MULTI_FLOAT32: {
			uint32_t w;
			memcpy(&w, at, 4);
			bsWriteBitsPack(bs, minBits(tpi, column), w);
			break;
		}
		case MULTI_INT:
		case MULTI_FLOAT: {
			uint64_t w;
			memcpy(&w, at, 8);
			bsWriteBits64(bs, 64, w);
			break;
		}
		default: bsWriteString(bs, mv->str ? mv->str : ""); break;
		}
	}
	return 1;
}

void multival_unbitpack(ParseTable *tpi, int column, void *structptr, int index, BitStream *bs)
{
	uint32_t type = MULTI_FLAGLESS_TYPE(bsReadBits(bs, 32));
	MultiValDataInfo info;
	MultiValGetTypeDataInfo(type, &info);
	int count = info.count;
	if (info.storage == MULTI_STORAGE_ARRAY)
		count = (int)bsReadBitsPack(bs, 1);
	// every element takes a bit at least
	uint32_t left = bsGetBitLength(bs) - bsGetCursorBitPosition(bs);
	// The count is checked before it is used for a size. With 100 bits left a count of 101 is
	// refused, so a damaged count cannot ask for more elements than the stream has bits.
	if (bsGetError(bs) || count < 0 || (uint32_t)count > left ||
		(count > 0 && !multivalKindPackable(info.elementKind))) {
		StructPackReadFailed(bs);
		return;
	}
	int width = info.elementKind == MULTI_INT || info.elementKind == MULTI_FLOAT ? 8
		: info.elementKind == MULTI_STRING                                     ? (int)sizeof(char *)
																			   : 4;
	char small[64];
	size_t bytes = (size_t)count * (size_t)width;
	// Up to 64 bytes, such as 16 elements of 4 bytes or 8 of 8 bytes, stay on the stack. The
	// release at the end compares the pointers to tell the two cases apart.
	char *raw = bytes <= sizeof(small) ? small : (char *)hkMalloc(bytes);
	char *text = NULL;
	for (int i = 0; i < count; i++) {
		char *at = raw + (size_t)i * (size_t)width;
		if (info.elementKind == MULTI_STRING) {
			if (!text)
				estrStackCreate(&text, 0);
			bsReadString(bs, &text);
			// The text buffer is reused for the next element and destroyed after the loop, so the
			// pointer kept in raw must be to the pooled copy.
			const char *pooled = allocAddString_dbg(text, 0, 0, 0, __FILE__, __LINE__);
			memcpy(at, &pooled, sizeof(pooled));
		} else if (width == 8) {
			uint64_t w = bsReadBits64(bs, 64);
			memcpy(at, &w, 8);
		} else {
			uint32_t w = bsReadBitsPack(bs, minBits(tpi, column));
			memcpy(at, &w, 4);
		}
	}
	if (text)
		estrDestroy(&text);
	// The struct is touched only after every element was read without error, so a damaged stream
	// leaves the old value in place.
	if (bsGetError(bs)) {
		StructPackReadFailed(bs);
	} else if (structptr) {
		MultiVal *dst = TokenStoreAllocMultiVal(tpi, column, structptr, index, NULL);
		if (dst) {
			// The old value is cleared while its type is still known; MultiValInitForType then
			// gives the slot its new type.
			MultiValClear(dst);
			// the block or array made here is the value's own; a pooled text is borrowed
			bool made = info.storage == MULTI_STORAGE_BLOCK || info.storage == MULTI_STORAGE_ARRAY;
			MultiValInitForType(dst, made ? type | MULTI_OWNED : type, count);
			MultiValFillFromRaw(dst, raw);
		}
	}
	if (raw != small)
		hkFree(raw);
}
