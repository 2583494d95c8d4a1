/*
 * Exercises the token store, which reads and writes struct members through ParseTable rows, by
 * driving one sample struct through its table and comparing raw members with getter results. Calls
 * name a row, a struct and usually an element index and an error flag: the flag starts at 1, drops
 * to 0 when an access is refused and stays at -1 if it already held that. HkAssertRecorder
 * collects assertions and messages, so a test runs on after a failed check and can compare its
 * exact text. Structs, arrays and tokenizers belong to the test that makes them; the tables are
 * shared, and the last test also registers one by name.
 */
#include "hk_test.h"

#include <math.h>
#include <string.h>

#include <string>

#include "earray.h"
#include "hk_asserthook.h"
#include "memtrack.h"
#include "parsetableinfo.h"
#include "structtokenizer.h"
#include "tokenstore.h"

namespace {

struct TsEnv : testing::Environment {
	void SetUp() override { Earray_InitSystem(); }
};
// The static initializer registers the environment before main runs, so the earray system is up
// before the first test grows an array. GoogleTest takes ownership of the object, so nothing here
// deletes it.
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new TsEnv);

#define END_ROW { "", 0, 0, 0, NULL, 0, NULL }

// Gives the typed accessors a single member, a fixed array and an earray where the type supports
// them. Array pointers must start null, hence the "= {}" in the tests: a null earray counts as
// empty and the first append allocates it.
struct Nums {
	uint8_t u8;
	uint8_t u8fix[3];
	int16_t i16;
	int16_t i16fix[2];
	int i;
	int ifix[5];
	int *iarr;
	int64_t i64;
	int64_t i64fix[2];
	int64_t *i64arr;
	float f;
	float ffix[2];
	float *farr;
	// Four bit rows share this word. Their parameter packs the first bit in the low 16 bits and
	// the run length in the high 16, so 3 | (2 << 16) means bits 3 and 4. The word is 4-byte
	// aligned, so the bitLow row's offset of two bytes more still divides down to the same word
	// index, and its bit 0 is bit 0 of this word.
	uint32_t bits;
	int ts;
	int ln;
	void *ptr;
	void **ptrarr;
};

// Row indexes into parse_Nums. They start at 2 because the info row and the "{" row come first; a
// row inserted or moved in the table must be matched here. The four C_BIT_ values must stay
// adjacent, since IntAutoTable tests for them as a range.
enum {
	C_U8 = 2, C_U8FIX, C_I16, C_I16FIX, C_I, C_IFIX, C_IARR, C_I64, C_I64FIX, C_I64ARR, C_F, C_FFIX, C_FARR,
	C_BIT_LOW, C_BIT_RUN, C_BIT_TOP, C_BIT_ALL, C_TS, C_LN, C_PTR, C_PTRARR,
};

// clang-format off
ParseTable parse_Nums[] = {
	{ "TsNums", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Nums), 0, NULL, 0, NULL },
	{ "{",      TOK_START, 0, 0, NULL, 0, NULL },
	{ "u8",     TOK_U8_X, offsetof(Nums, u8), 0, NULL, 0, NULL },
	{ "u8fix",  TOK_U8_X | TOK_FIXED_ARRAY, offsetof(Nums, u8fix), 3, NULL, 0, NULL },
	{ "i16",    TOK_INT16_X, offsetof(Nums, i16), 0, NULL, 0, NULL },
	{ "i16fix", TOK_INT16_X | TOK_FIXED_ARRAY, offsetof(Nums, i16fix), 2, NULL, 0, NULL },
	{ "i",      TOK_INT_X, offsetof(Nums, i), 0, NULL, 0, NULL },
	{ "ifix",   TOK_INT_X | TOK_FIXED_ARRAY, offsetof(Nums, ifix), 5, NULL, 0, NULL },
	{ "iarr",   TOK_INT_X | TOK_EARRAY, offsetof(Nums, iarr), 0, NULL, 0, NULL },
	{ "i64",    TOK_INT64_X, offsetof(Nums, i64), 0, NULL, 0, NULL },
	{ "i64fix", TOK_INT64_X | TOK_FIXED_ARRAY, offsetof(Nums, i64fix), 2, NULL, 0, NULL },
	{ "i64arr", TOK_INT64_X | TOK_EARRAY, offsetof(Nums, i64arr), 0, NULL, 0, NULL },
	{ "f",      TOK_F32_X, offsetof(Nums, f), 0, NULL, 0, NULL },
	{ "ffix",   TOK_F32_X | TOK_FIXED_ARRAY, offsetof(Nums, ffix), 2, NULL, 0, NULL },
	{ "farr",   TOK_F32_X | TOK_EARRAY, offsetof(Nums, farr), 0, NULL, 0, NULL },
	{ "bitLow", TOK_BIT, offsetof(Nums, bits) + 2, 0 | (1 << 16), NULL, 0, NULL },   // word index from 18 / 4
	{ "bitRun", TOK_BIT, offsetof(Nums, bits), 3 | (2 << 16), NULL, 0, NULL },
	{ "bitTop", TOK_BIT, offsetof(Nums, bits), 30 | (2 << 16), NULL, 0, NULL },
	{ "bitAll", TOK_BIT, offsetof(Nums, bits), 0 | (32 << 16), NULL, 0, NULL },
	{ "ts",     TOK_TIMESTAMP_X, offsetof(Nums, ts), 0, NULL, 0, NULL },
	{ "ln",     TOK_LINENUM_X, offsetof(Nums, ln), 0, NULL, 0, NULL },
	{ "ptr",    TOK_STRING_X | TOK_INDIRECT | TOK_UNOWNED, offsetof(Nums, ptr), 0, NULL, 0, NULL },
	{ "ptrarr", TOK_STRING_X | TOK_INDIRECT | TOK_EARRAY | TOK_UNOWNED, offsetof(Nums, ptrarr), 0, NULL, 0, NULL },
	{ "}",      TOK_END, 0, 0, NULL, 0, NULL },
	END_ROW,
};
// A class U8 does not take (never registered: the row check would refuse it).
ParseTable parse_Bad[] = {
	{ "u8arr",  TOK_U8_X | TOK_EARRAY, offsetof(Nums, iarr), 0, NULL, 0, NULL },
	END_ROW,
};
// The same layout without a header row and never registered.
ParseTable parse_Anon[] = {
	{ "iarr",   TOK_INT_X | TOK_EARRAY, offsetof(Nums, iarr), 0, NULL, 0, NULL },
	END_ROW,
};
// clang-format on

struct ErrFlags {
	int start, after;
};

// Bytes and live blocks booked to one tracker site over every thread slot.
void siteTotals(const char *file, int line, int64_t *bytes, int *count)
{
	// The site is looked up by the same file and line pair that the allocation was booked under,
	// so a registered table name can stand in the file position.
	int site = memTrackGetSiteIndex(file, line);
	*bytes = 0;
	*count = 0;
	// Records are kept per thread slot, and a slot without records is null. Summing over the slots
	// makes the totals independent of which thread did the booking.
	for (int s = 0; s < MEMTRACK_THREAD_SLOTS; s++)
		if (memtrack_thread_records[s]) {
			*bytes += memtrack_thread_records[s]->sites[site].bytes;
			*count += memtrack_thread_records[s]->sites[site].count;
		}
}

// The caller owns the result and must pass it to TokenizerDestroy.
Tokenizer *textTokenizer()
{
	return TokenizerCreateString("x", "tokenstore_test", 0);
}

} // namespace

// A storage class is a single bit from 1 to 32, so the value returned for a type doubles as the
// mask that accepts it.
TEST(TokenStore, StorageClasses)
{
	// clang-format off
	static const struct { uint64_t type; int cls; } cases[] = {
		{ TOK_INT_X, 1 }, { TOK_INT_X | TOK_FIXED_ARRAY, 2 }, { TOK_INT_X | TOK_EARRAY, 4 },
		{ TOK_INT_X | TOK_INDIRECT, 8 }, { TOK_INT_X | TOK_INDIRECT | TOK_FIXED_ARRAY, 16 },
		{ TOK_INT_X | TOK_INDIRECT | TOK_EARRAY, 32 },
		{ TOK_INT_X | TOK_FIXED_ARRAY | TOK_EARRAY, 2 },                 // the fixed array wins
		{ TOK_INT_X | TOK_INDIRECT | TOK_FIXED_ARRAY | TOK_EARRAY, 16 },
	};
	// clang-format on
	for (const auto &c : cases) {
		EXPECT_EQ(TokenStoreGetStorageType(c.type), c.cls);
		EXPECT_TRUE(TokenStoreIsCompatible(c.type, (uint32_t)c.cls));
		// The mask holds the other five classes. For an int earray, class 4, it is 0x3F & ~4 =
		// 0x3B, which must be refused.
		EXPECT_FALSE(TokenStoreIsCompatible(c.type, 0x3Fu & ~(uint32_t)c.cls));
	}
	// Of codes 0 to 25, just the struct and multival types may answer true.
	for (uint32_t code = 0; code < 26; code++)
		EXPECT_EQ(TokenStoreEarrayIsBlockArray(code), code == TOK_STRUCT_X || code == TOK_MULTIVAL_X) << code;
}

// Every typed getter and setter over its classes, at, inside and past the
// bounds; out-of-range getters answer 0 and lower the flag (a -1 stays).
TEST(TokenStore, NumbersPerClassAndBounds)
{
	Nums n = {};
	Tokenizer *tok = textTokenizer();
	ASSERT_NE(tok, nullptr);
	HkAssertRecorder rec;
	int err = 1;
	// Fixed arrays are written at their last valid index, so an off-by-one bound would refuse the
	// write and lower err.
	TokenStoreSetU8(parse_Nums, C_U8, &n, 0, 200, &err, tok);
	TokenStoreSetU8(parse_Nums, C_U8FIX, &n, 2, 7, &err, tok);
	TokenStoreSetInt16(parse_Nums, C_I16, &n, 0, -5, &err, tok);
	TokenStoreSetInt16(parse_Nums, C_I16FIX, &n, 1, 300, &err, tok);
	TokenStoreSetInt(parse_Nums, C_I, &n, 0, -70000, &err, tok);
	TokenStoreSetInt(parse_Nums, C_IFIX, &n, 4, 44, &err, tok);
	TokenStoreSetInt64(parse_Nums, C_I64, &n, 0, -(1ll << 40), &err, tok);
	TokenStoreSetInt64(parse_Nums, C_I64FIX, &n, 1, 1ll << 50, &err, tok);
	TokenStoreSetF32(parse_Nums, C_F, &n, 0, 2.5f, &err, tok);
	TokenStoreSetF32(parse_Nums, C_FFIX, &n, 1, -1.25f, &err, tok);
	// The index has to climb from 0: an earray write may replace an element or append at index ==
	// count, but not skip ahead. The values of 1ll << 33 and up would lose their high part if the
	// elements were stored in 32 bits.
	for (int k = 0; k < 3; k++) {
		TokenStoreSetInt(parse_Nums, C_IARR, &n, k, 10 + k, &err, tok);
		TokenStoreSetInt64(parse_Nums, C_I64ARR, &n, k, (1ll << 33) + k, &err, tok);
		TokenStoreSetF32(parse_Nums, C_FARR, &n, k, 0.5f * k, &err, tok);
	}
	TokenStoreSetInt(parse_Nums, C_IARR, &n, 1, 99, &err, tok); // overwrite
	EXPECT_EQ(err, 1);
	EXPECT_EQ(rec.count(), 0) << (rec.count() ? rec.last().text : "");
	EXPECT_EQ(n.u8, 200);
	EXPECT_EQ(n.u8fix[2], 7);
	EXPECT_EQ(n.i16, -5);
	EXPECT_EQ(n.i16fix[1], 300);
	EXPECT_EQ(n.i, -70000);
	EXPECT_EQ(n.ifix[4], 44);
	EXPECT_EQ(n.i64, -(1ll << 40));
	EXPECT_EQ(n.i64fix[1], 1ll << 50);
	EXPECT_EQ(n.f, 2.5f);
	EXPECT_EQ(n.ffix[1], -1.25f);
	// ASSERT rather than EXPECT, because the next line indexes the array and must not run if the
	// elements are missing.
	ASSERT_EQ(ea32Size(&n.iarr), 3);
	EXPECT_EQ(n.iarr[1], 99);
	ASSERT_EQ(ea64Size(&n.i64arr), 3);
	EXPECT_EQ(n.i64arr[2], (1ll << 33) + 2);
	ASSERT_EQ(eafSize(&n.farr), 3);
	EXPECT_EQ(n.farr[2], 1.0f);

	// Reads inside the bounds, through both forms.
	EXPECT_EQ(TokenStoreGetU8(parse_Nums, C_U8FIX, &n, 2, &err), 7);
	// The _inline form takes the row pointer as well as its index, and the two must name the same
	// row.
	EXPECT_EQ(TokenStoreGetInt16_inline(parse_Nums, &parse_Nums[C_I16FIX], C_I16FIX, &n, 1, &err), 300);
	EXPECT_EQ(TokenStoreGetInt(parse_Nums, C_IARR, &n, 2, &err), 12);
	EXPECT_EQ(TokenStoreGetInt64_inline(parse_Nums, &parse_Nums[C_I64ARR], C_I64ARR, &n, 0, &err), 1ll << 33);
	EXPECT_EQ(TokenStoreGetF32(parse_Nums, C_FARR, &n, 1, &err), 0.5f);
	EXPECT_EQ(TokenStoreGetInt(parse_Nums, C_I, &n, 12345, &err), -70000); // single classes ignore the index
	EXPECT_EQ(err, 1);

	// Reads at and past the bounds: 0 and the flag lowered; -1 survives.
	struct Probe {
		// Index 3 of a three-element earray is refused here although a write there would append:
		// reads stop at count - 1, writes at count.
		int column, index;
	} probes[] = {{C_U8FIX, 3}, {C_U8FIX, -1}, {C_I16FIX, 2}, {C_IFIX, 5}, {C_IARR, 3}, {C_I64FIX, 2},
		{C_I64ARR, 3}, {C_FFIX, 2}, {C_FARR, 3}};
	for (const Probe &p : probes) {
		for (int start : {1, -1}) {
			int e = start;
			// Float rows need their own getter, as the IntAuto functions reject the float type.
			int64_t v = TOK_GET_TYPE(parse_Nums[p.column].type) == TOK_F32_X
				? (int64_t)TokenStoreGetF32(parse_Nums, p.column, &n, p.index, &e)
				: TokenStoreGetIntAuto(parse_Nums, p.column, &n, p.index, &e);
			EXPECT_EQ(v, 0) << p.column << "/" << p.index;
			EXPECT_EQ(e, start == 1 ? 0 : -1) << p.column << "/" << p.index;
		}
	}
	EXPECT_EQ(TokenStoreGetInt(parse_Nums, C_IARR, &n, 3, NULL), 0); // null flag is fine
	EXPECT_EQ(rec.count(), 0);

	// Writes past the bounds: the message, the flag, nothing changed.
	// clang-format off
	static const struct { int column, index; const char *message; } writes[] = {
		{ C_U8FIX, 3, "Extra integer parameter" }, { C_I16FIX, 2, "Extra integer parameter" },
		{ C_IFIX, 5, "Extra integer parameter" }, { C_I64FIX, -1, "Extra integer parameter" },
		{ C_FFIX, 2, "Extra float parameter" }, { C_IARR, 4, "Invalid array index" },
		{ C_I64ARR, 5, "Invalid array index" }, { C_FARR, -1, "Invalid array index" },
	};
	// clang-format on
	Nums before = n;
	// The earrays hold three elements, so index 3 would still append; 4 and 5 are past that point
	// and must be refused. Fixed arrays and earrays report different messages.
	for (const auto &w : writes) {
		rec.clear();
		bool isFloat = TOK_GET_TYPE(parse_Nums[w.column].type) == TOK_F32_X;
		for (int start : {1, -1}) {
			int e = start;
			// The tokenizer reports once per line: the second pass goes without it.
			Tokenizer *t = start == 1 ? tok : NULL;
			if (isFloat)
				TokenStoreSetF32(parse_Nums, w.column, &n, w.index, 9.0f, &e, t);
			else
				TokenStoreSetIntAuto(parse_Nums, w.column, &n, w.index, 9, &e, t);
			EXPECT_EQ(e, start == 1 ? 0 : -1) << w.message;
		}
		// Counts both passes together, so the pass without a tokenizer must add no record.
		ASSERT_EQ(rec.count(), 1) << w.column;
		EXPECT_NE(strstr(rec.last().text, w.message), nullptr) << rec.last().text;
		// A fresh tokenizer for the next row, since this one has already reported its line and
		// would swallow the next message.
		TokenizerDestroy(tok);
		tok = textTokenizer();
	}
	// The copy is shallow, so this compares the inline values and the array pointers. The length
	// of iarr lies outside the struct and is checked separately.
	EXPECT_EQ(memcmp(&before, &n, sizeof(n)), 0);
	EXPECT_EQ(ea32Size(&n.iarr), 3);

	ea32Destroy(&n.iarr);
	ea64Destroy(&n.i64arr);
	ea32Destroy(&n.farr);
	TokenizerDestroy(tok);
}

TEST(TokenStore, AppendFromNullArray)
{
	Nums n = {};
	int err = 1;
	// With a count of 0, index 0 is the one writable position. Index 1 is refused and must not
	// allocate.
	TokenStoreSetInt(parse_Nums, C_IARR, &n, 1, 5, &err, NULL); // one past an empty array
	EXPECT_EQ(n.iarr, nullptr);
	EXPECT_EQ(err, 0);
	// Raised again so that the later check can tell whether a successful append leaves the flag
	// alone.
	err = 1;
	TokenStoreSetInt(parse_Nums, C_IARR, &n, 0, 5, &err, NULL);
	ASSERT_NE(n.iarr, nullptr);
	EXPECT_EQ(ea32Size(&n.iarr), 1);
	EXPECT_EQ(err, 1);
	ea32Destroy(&n.iarr);
}

// A wrong class is the development assertion; the call then writes nothing.
TEST(TokenStore, WrongClassAssertsAndWritesNothing)
{
	// The parse_Bad row lays a U8 earray over iarr. Filling iarr with one known element first lets
	// a stray write show up, either as a changed pointer or as a changed value.
	Nums n = {};
	int *arr = NULL;
	ea32Push(&arr, 1);
	n.iarr = arr;
	HkAssertRecorder rec;
	int err = 1;
	TokenStoreSetU8(parse_Bad, 0, &n, 0, 77, &err, NULL);
	ASSERT_EQ(rec.count(), 1);
	// The text is compared exactly, so rewording the condition in the token store breaks this
	// test. The mask allows classes 1 and 2, and the row is class 4: 4 & 3 is 0, so the check
	// fails.
	EXPECT_STREQ(rec.last().expr,
		"TokenStoreIsCompatible(ptcc->type, (1 << 0) | (1 << 1)) && \"internal textparser error\"");
	EXPECT_EQ(n.iarr, arr);
	EXPECT_EQ(arr[0], 1);
	// The getter fails the same way: it answers 0, lowers the flag and adds the second record.
	EXPECT_EQ(TokenStoreGetU8(parse_Bad, 0, &n, 0, &err), 0);
	EXPECT_EQ(err, 0);
	EXPECT_EQ(rec.count(), 2);
	rec.clear();
	// Bit access accepts the single class alone, and u8fix is a fixed array. Further records may
	// follow, so the first one is the one compared.
	EXPECT_EQ(TokenStoreGetBit(parse_Nums, C_U8FIX, &n), 0u);
	ASSERT_GE(rec.count(), 1);
	EXPECT_STREQ(rec.at(0).expr, "TokenStoreIsCompatible(ptcc->type, (1 << 0)) && \"internal textparser error\"");
	ea32Destroy(&arr);
}

TEST(TokenStore, ElementCountsAndPointers)
{
	Nums n = {};
	int err = 1;
	// clang-format off
	static const struct { int column, count; } empties[] = {
		{ C_U8, 1 }, { C_U8FIX, 3 }, { C_IFIX, 5 }, { C_IARR, 0 }, { C_I64ARR, 0 }, { C_PTR, 1 }, { C_PTRARR, 0 },
	};
	// clang-format on
	for (const auto &c : empties) {
		// Single members count as 1 even when the pointer is null, fixed arrays give their
		// declared size whatever they hold, and a null earray gives 0.
		EXPECT_EQ(TokenStoreGetNumElems(parse_Nums, c.column, &n, &err), c.count) << c.column;
		EXPECT_EQ(TokenStoreGetNumElems_inline(parse_Nums, &parse_Nums[c.column], c.column, &n, &err), c.count);
	}
	EXPECT_EQ(TokenStoreGetFixedArraySize(parse_Nums, C_IFIX), 5);
	// A direct fixed array is addressed as a whole.
	for (int k : {0, 3, 99})
		EXPECT_EQ(TokenStoreGetPointer(parse_Nums, C_IFIX, &n, k, &err), (void *)n.ifix);

	// Only the addresses matter: the store must keep the pointer itself, not a copy of the text.
	// The buffers live on the stack and the rows are marked TOK_UNOWNED.
	char a[] = "a", b[] = "b", c[] = "c";
	TokenStoreSetPointer(parse_Nums, C_PTR, &n, 0, a, &err);
	EXPECT_EQ(n.ptr, a);
	EXPECT_EQ(TokenStoreGetPointer(parse_Nums, C_PTR, &n, 7, &err), a);
	TokenStoreSetPointer(parse_Nums, C_PTRARR, &n, 0, a, &err);
	TokenStoreSetPointer(parse_Nums, C_PTRARR, &n, 1, b, &err);
	TokenStoreSetPointer(parse_Nums, C_PTRARR, &n, 0, c, &err); // replace
	EXPECT_EQ(err, 1);
	// The array holds two pointers, so index 2 would append while 3 would leave a gap.
	TokenStoreSetPointer(parse_Nums, C_PTRARR, &n, 3, a, &err); // count + 1: nothing
	EXPECT_EQ(err, 0);
	ASSERT_EQ(eaSize(&n.ptrarr), 2);
	EXPECT_EQ(n.ptrarr[0], c);
	EXPECT_EQ(TokenStoreGetNumElems(parse_Nums, C_PTRARR, &n, NULL), 2);
	for (int start : {1, -1}) {
		err = start;
		EXPECT_EQ(TokenStoreGetPointer_inline(parse_Nums, &parse_Nums[C_PTRARR], C_PTRARR, &n, 2, &err), nullptr);
		EXPECT_EQ(err, start == 1 ? 0 : -1);
	}
	// The address getters return the location of the member, not its content, so the array pointer
	// itself can be changed through the result.
	EXPECT_EQ(TokenStoreGetEArrayAddress(parse_Nums, C_PTRARR, &n), (void ***)&n.ptrarr);
	EXPECT_EQ(TokenStoreGetValueEArrayAddress(parse_Nums, C_IARR, &n), (void **)&n.iarr);
	EXPECT_EQ(TokenStoreGetIndirectSingleAddress(parse_Nums, C_PTR, &n), &n.ptr);
	eaDestroy(&n.ptrarr);
}

// Setting a run must replace its own bits and leave the rest of the word alone. For bits 30-31
// with value 7, the low two bits give 3, 3 << 30 is 0xC0000000, and joined to 0x12345678 that
// makes 0xD2345678. The 32-bit run is a case of its own, because shifting a 32-bit 1 left by 32 is
// undefined in C++.
TEST(TokenStore, BitRuns)
{
	Nums n = {};
	// clang-format off
	static const struct { int column; uint32_t word, value, stored, read; } cases[] = {
		{ C_BIT_RUN, 0xFFFFFFFFu, 1, 0xFFFFFFEFu, 1 },         // bits 3-4: only bit 4 cleared
		{ C_BIT_RUN, 0xFFFFFFFFu, 5, 0xFFFFFFEFu, 1 },         // 5 stores its low 2 bits
		{ C_BIT_RUN, 0, 2, 0x10u, 2 },
		{ C_BIT_TOP, 0x12345678u, 7, 0xD2345678u, 3 },        // bits 30-31
		{ C_BIT_TOP, 0xFFFFFFFFu, 0, 0x3FFFFFFFu, 0 },
		{ C_BIT_ALL, 0x0u, 0xDEADBEEFu, 0xDEADBEEFu, 0xDEADBEEFu }, // the whole word
		{ C_BIT_LOW, 0x2u, 1, 0x3u, 1 },                      // storeoffset 18 addresses the word at 16
	};
	// clang-format on
	for (const auto &c : cases) {
		n.bits = c.word;
		TokenStoreSetBit(parse_Nums, c.column, &n, c.value);
		EXPECT_EQ(n.bits, c.stored) << c.column << " " << c.value;
		EXPECT_EQ(TokenStoreGetBit(parse_Nums, c.column, &n), c.read);
		EXPECT_EQ(TokenStoreGetBit_inline(parse_Nums, &parse_Nums[c.column], c.column, &n), c.read);
	}
	// Broken layouts: the three checks in order; nothing is read or written.
	// clang-format off
	ParseTable bad[] = {
		{ "b1", TOK_BIT, 0, 32 | (1 << 16), NULL, 0, NULL },
		{ "b2", TOK_BIT, 0, 0 | (0 << 16), NULL, 0, NULL },
		{ "b3", TOK_BIT, 0, 20 | (20 << 16), NULL, 0, NULL },
		{ "b4", TOK_BIT, 0, 0 | (0xFFFF << 16), NULL, 0, NULL }, // count -1
		END_ROW,
	};
	// clang-format on
	static const char *const firsts[] = {"iBit >= 0 && iBit < 32", "iCount >= 1 && iCount <= 32",
		"iBit + iCount <= 32", "iCount >= 1 && iCount <= 32"};
	// A mixed pattern, so that bits wrongly set or wrongly cleared would both show.
	uint32_t word = 0x55AA55AAu;
	for (int k = 0; k < 4; k++) {
		HkAssertRecorder rec;
		TokenStoreSetBit(bad, k, &word, 0xFFFFFFFFu);
		EXPECT_EQ(word, 0x55AA55AAu);
		EXPECT_EQ(TokenStoreGetBit(bad, k, &word), 0u);
		ASSERT_GE(rec.count(), 1);
		// The setter runs first, so record 0 is its first failing check. Row b3 passes the first
		// two checks and fails the third, as 20 + 20 is 40.
		EXPECT_STREQ(rec.at(0).expr, firsts[k]);
	}
}

// Out-of-range values are still stored cut down, with an assertion. The 16- and 32-bit columns
// accept anything that fits as signed or as unsigned: 40000 reads back as 40000 - 65536 = -25536
// without complaint, while 65536 becomes 0 and asserts. U8 accepts 0 to 255 only, so -1 asserts.
// Bit runs compare the value read back with the one given, so -1 in the full word asserts because
// it returns as 4294967295.
TEST(TokenStore, IntAutoTable)
{
	Nums n = {};
	// clang-format off
	static const struct { int column; int64_t value; int64_t readBack; const char *check; } cases[] = {
		{ C_U8, 255, 255, NULL }, { C_U8, -1, 255, "((U8)value) == value" }, { C_U8, 256, 0, "((U8)value) == value" },
		{ C_I16, 40000, -25536, NULL }, { C_I16, 65535, -1, NULL }, { C_I16, -32768, -32768, NULL },
		{ C_I16, 65536, 0, "((S16)value) == value" }, { C_I16, -32769, 32767, "((S16)value) == value" },
		{ C_I, 4294967295ll, -1, NULL }, { C_I, 2147483648ll, -2147483647ll - 1, NULL },
		{ C_I, -2147483648ll, -2147483647ll - 1, NULL }, { C_I, 4294967296ll, 0, "((int)value) == value" },
		{ C_I, -2147483649ll, 2147483647, "((int)value) == value" },
		{ C_TS, 7, 7, NULL }, { C_LN, -3, -3, NULL }, { C_TS, 4294967295ll, -1, NULL },
		{ C_I64, -(1ll << 62), -(1ll << 62), NULL },
		{ C_BIT_RUN, 3, 3, NULL }, { C_BIT_RUN, 5, 1, "assignedValue == value" },
		{ C_BIT_ALL, 4294967295ll, 4294967295ll, NULL }, { C_BIT_ALL, -1, 4294967295ll, "assignedValue == value" },
	};
	// clang-format on
	for (const auto &c : cases) {
		// A new recorder for each case keeps the counts apart. It also covers the read below, so
		// the getter must not assert either.
		HkAssertRecorder rec;
		int err = 1;
		TokenStoreSetIntAuto(parse_Nums, c.column, &n, 0, c.value, &err, NULL);
		EXPECT_EQ(TokenStoreGetIntAuto(parse_Nums, c.column, &n, 0, &err), c.readBack) << c.column << " " << c.value;
		EXPECT_EQ(err, 1); // a truncation leaves the flag alone
		if (!c.check) {
			EXPECT_EQ(rec.count(), 0) << c.value;
			continue;
		}
		ASSERT_EQ(rec.count(), 1) << c.value;
		EXPECT_STREQ(rec.last().expr, c.check);
		EXPECT_STREQ(rec.last().msg, c.column >= C_BIT_LOW && c.column <= C_BIT_ALL ? "Bitfield truncation"
																					: "Integer truncation");
	}
	HkAssertRecorder rec;
	// A float row is not converted: the set and the get leave one assertion each, and the getter
	// answers 0. Both calls must also cope with a null flag.
	TokenStoreSetIntAuto(parse_Nums, C_F, &n, 0, 1, NULL, NULL);
	EXPECT_EQ(TokenStoreGetIntAuto(parse_Nums, C_F, &n, 0, NULL), 0);
	ASSERT_EQ(rec.count(), 2);
	EXPECT_STREQ(rec.last().expr, "0");
	EXPECT_STREQ(rec.last().msg, "Invalid type passed to TokenStoreSetIntAuto");
}

// Grown arrays are charged to the table's registered name with line
// 100003, or to the token store itself when the table has no name.
TEST(TokenStore, ArrayGrowthCharging)
{
	// Registration has to come before the name lookup, which answers null for a table that was
	// never registered, as parse_Anon shows below.
	ASSERT_TRUE(ParserSetTableInfo(parse_Nums, sizeof(Nums), "TsNums", NULL, __FILE__));
	const char *name = TokenStoreGetChargeName(parse_Nums);
	ASSERT_STREQ(name, "TsNums");
	int64_t bytes0, bytes1;
	int count0, count1;
	// Other live arrays may already be booked to this site, so the test compares differences
	// against this baseline instead of absolute totals.
	siteTotals(name, 100003, &bytes0, &count0);
	Nums n = {};
	TokenStoreSetInt(parse_Nums, C_IARR, &n, 0, 1, NULL, NULL);
	TokenStoreSetInt64(parse_Nums, C_I64ARR, &n, 0, 1, NULL, NULL);
	siteTotals(name, 100003, &bytes1, &count1);
	// Two arrays, one block each. Destroying them must take both off the same site, which brings
	// the count back to the baseline.
	EXPECT_EQ(count1 - count0, 2);
	EXPECT_GT(bytes1, bytes0);
	ea32Destroy(&n.iarr);
	ea64Destroy(&n.i64arr);
	siteTotals(name, 100003, &bytes1, &count1);
	EXPECT_EQ(count1, count0);

	// No registered name: the array still grows.
	EXPECT_EQ(TokenStoreGetChargeName(parse_Anon), nullptr);
	// parse_Anon has no leading rows, so its array is column 0. The struct is reused, which relies
	// on the destroy above having left iarr empty: index 0 then appends and the size becomes 1.
	TokenStoreSetInt(parse_Anon, 0, &n, 0, 3, NULL, NULL);
	ASSERT_EQ(ea32Size(&n.iarr), 1);
	EXPECT_EQ(n.iarr[0], 3);
	ea32Destroy(&n.iarr);
}
