/*
 * Exercises the column-level accessors of the parse-table token store by pointing hand-written
 * table rows at plain structs, then checking the struct memory directly as well as through the
 * getters. Nums with parse_Nums covers numbers, bit runs and unowned pointers; Strs with
 * parse_Strs covers strings, references, substructs and used-field bits. Most calls share one
 * shape: table, column index, struct, element index and an error flag that starts at 1 and is
 * lowered to 0 on failure. Failures are observed through an HkAssertRecorder in scope, and
 * ownership through live-block counts that siteTotals reads from the memory tracker before and
 * after a step. Tests that need registered names call registerStrs or ParserSetTableInfo first,
 * because charging and several messages use the registered table name. The closing tests compare
 * the inline forms with the out-of-line ones and, on 32-bit x86 GNU builds, check the register
 * contract of the thunk between them.
 */
#include "hk_test.h"

#include <math.h>
#include <string.h>

#include <string>

#include "autostruct.h"
#include "earray.h"
#include "hk_asserthook.h"
#include "hk_guardpage.h"
#include "memtrack.h"
#include "parsetableinfo.h"
#include "structtokenizer.h"
#include "tokenstore.h"
#include "ReferenceSystem.h"
#include "estring.h"
#include "stringcache.h"
#include "structdefines.h"
#include "structmemory.h"

#include <vector>

namespace {

// The earray system has to be up before any test body grows an array, so its initialisation hangs
// on a global environment, whose SetUp googletest runs ahead of the first test.
struct TsEnv : testing::Environment {
	void SetUp() override { Earray_InitSystem(); }
};
// Registration happens during static initialisation, before main can start the run. Googletest
// takes ownership of the environment object, so nothing here deletes it.
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new TsEnv);

// Closes the row array of a table. It does not count as a column: UsedFieldBytes appends it after
// N rows and still expects N columns.
#define END_ROW { "", 0, 0, 0, NULL, 0, NULL }

// Target memory for parse_Nums. The fields pair numeric types with the three direct storage forms
// (single, fixed array, earray), and ptr and ptrarr add two indirect ones. The rows use offsetof,
// so fields may move, but the lengths of the fixed arrays are repeated by hand in the rows and
// must change together with them.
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
	uint32_t bits;
	int ts;
	int ln;
	void *ptr;
	void **ptrarr;
};

// Column indices into parse_Nums, in row order. Counting starts at 2 because row 0 is the header
// and row 1 the opening brace. A row inserted in the table needs an enumerator at the same place,
// or every later name addresses the wrong column. IntAutoTable also relies on the four C_BIT names
// being contiguous.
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
	// The site index stands for the file and line pair and is the same in each slot's record, so
	// one lookup serves the whole loop.
	int site = memTrackGetSiteIndex(file, line);
	*bytes = 0;
	*count = 0;
	// Slots without a record are null and skipped. Summing over the slots keeps the total right
	// even when a block is booked in one slot and released in another.
	for (int s = 0; s < MEMTRACK_THREAD_SLOTS; s++)
		if (memtrack_thread_records[s]) {
			*bytes += memtrack_thread_records[s]->sites[site].bytes;
			*count += memtrack_thread_records[s]->sites[site].count;
		}
}

Tokenizer *textTokenizer()
{
	// The text hardly matters: the tests pass this tokenizer to setters so that a rejected write
	// has somewhere to report, and the report then shows up in the HkAssertRecorder.
	return TokenizerCreateString("x", "tokenstore_test", 0);
}

} // namespace

// Storage classes are single bits, 1 to 32, so a set of accepted classes is a mask. When a type
// carries both array flags the fixed array decides, and the indirect flag moves the class up three
// bits: 1, 2, 4 become 8, 16, 32.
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
		// 0x3F holds all six class bits. Removing the type's own bit must make the test fail: for
		// class 4 the mask is 0x3B, which still names the other five.
		EXPECT_FALSE(TokenStoreIsCompatible(c.type, 0x3Fu & ~(uint32_t)c.cls));
	}
	// Walks the type codes 0 to 25 and expects just the struct and multi-value codes to use block
	// arrays, whose elements lie inline. The failing code is streamed into the message.
	for (uint32_t code = 0; code < 26; code++)
		EXPECT_EQ(TokenStoreEarrayIsBlockArray(code), code == TOK_STRUCT_X || code == TOK_MULTIVAL_X) << code;
}

// Every typed getter and setter over its classes, at, inside and past the
// bounds; out-of-range getters answer 0 and lower the flag (a -1 stays).
TEST(TokenStore, NumbersPerClassAndBounds)
{
	// Zeroed memory gives null array handles, which count as empty arrays. That lets the loop
	// further down build the three arrays from nothing.
	Nums n = {};
	Tokenizer *tok = textTokenizer();
	ASSERT_NE(tok, nullptr);
	HkAssertRecorder rec;
	// The flag enters as 1 and is handed to each setter in turn; the check after the writes
	// expects it still to be 1.
	int err = 1;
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
	// On each pass k equals the current element count, and an index equal to the count appends.
	// The arrays end up as 10, 11, 12 for iarr, 2^33 to 2^33 + 2 for i64arr and 0, 0.5, 1.0 for
	// farr.
	for (int k = 0; k < 3; k++) {
		TokenStoreSetInt(parse_Nums, C_IARR, &n, k, 10 + k, &err, tok);
		TokenStoreSetInt64(parse_Nums, C_I64ARR, &n, k, (1ll << 33) + k, &err, tok);
		TokenStoreSetF32(parse_Nums, C_FARR, &n, k, 0.5f * k, &err, tok);
	}
	// Index 1 is below the count of 3, so this replaces the 11 in place and the size stays 3.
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
	ASSERT_EQ(ea32Size(&n.iarr), 3);
	EXPECT_EQ(n.iarr[1], 99);
	ASSERT_EQ(ea64Size(&n.i64arr), 3);
	EXPECT_EQ(n.i64arr[2], (1ll << 33) + 2);
	ASSERT_EQ(eafSize(&n.farr), 3);
	EXPECT_EQ(n.farr[2], 1.0f);

	// Reads inside the bounds, through both forms.
	EXPECT_EQ(TokenStoreGetU8(parse_Nums, C_U8FIX, &n, 2, &err), 7);
	// The inline form takes the row pointer beside the table and the column. The row must be the
	// one the column names, as here, since both are passed on.
	EXPECT_EQ(TokenStoreGetInt16_inline(parse_Nums, &parse_Nums[C_I16FIX], C_I16FIX, &n, 1, &err), 300);
	EXPECT_EQ(TokenStoreGetInt(parse_Nums, C_IARR, &n, 2, &err), 12);
	EXPECT_EQ(TokenStoreGetInt64_inline(parse_Nums, &parse_Nums[C_I64ARR], C_I64ARR, &n, 0, &err), 1ll << 33);
	EXPECT_EQ(TokenStoreGetF32(parse_Nums, C_FARR, &n, 1, &err), 0.5f);
	EXPECT_EQ(TokenStoreGetInt(parse_Nums, C_I, &n, 12345, &err), -70000); // single classes ignore the index
	EXPECT_EQ(err, 1);

	// Reads at and past the bounds: 0 and the flag lowered; -1 survives.
	struct Probe {
		// Index pairs just outside each array: the length itself for fixed arrays and earrays of
		// three, plus one negative index.
		int column, index;
	} probes[] = {{C_U8FIX, 3}, {C_U8FIX, -1}, {C_I16FIX, 2}, {C_IFIX, 5}, {C_IARR, 3}, {C_I64FIX, 2},
		{C_I64ARR, 3}, {C_FFIX, 2}, {C_FARR, 3}};
	for (const Probe &p : probes) {
		// Both starting values go through the same failing read. From 1 the flag must drop to 0;
		// from -1 it must stay, so a caller that stored -1 can still tell it afterwards.
		for (int start : {1, -1}) {
			int e = start;
			// Float columns take a path of their own because the automatic integer getter does not
			// accept them, as IntAutoTable shows. The cast to an integer is harmless here since
			// the expected value is 0.
			int64_t v = TOK_GET_TYPE(parse_Nums[p.column].type) == TOK_F32_X
				? (int64_t)TokenStoreGetF32(parse_Nums, p.column, &n, p.index, &e)
				: TokenStoreGetIntAuto(parse_Nums, p.column, &n, p.index, &e);
			EXPECT_EQ(v, 0) << p.column << "/" << p.index;
			EXPECT_EQ(e, start == 1 ? 0 : -1) << p.column << "/" << p.index;
		}
	}
	// A caller that does not care about failure may pass no flag; the result is still 0.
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
	// The earray rows use 4 and 5 for arrays of three, because index 3 equals the count and would
	// append instead of failing. The copy taken above is shallow: it holds the array handles, not
	// their elements.
	for (const auto &w : writes) {
		rec.clear();
		bool isFloat = TOK_GET_TYPE(parse_Nums[w.column].type) == TOK_F32_X;
		for (int start : {1, -1}) {
			int e = start;
			// The tokenizer reports once per line: the second pass goes without it.
			Tokenizer *t = start == 1 ? tok : NULL;
			// The value 9 differs from what the nearby elements hold, so a write that slipped
			// through into the struct would show in the comparison after the loop.
			if (isFloat)
				TokenStoreSetF32(parse_Nums, w.column, &n, w.index, 9.0f, &e, t);
			else
				TokenStoreSetIntAuto(parse_Nums, w.column, &n, w.index, 9, &e, t);
			EXPECT_EQ(e, start == 1 ? 0 : -1) << w.message;
		}
		// Exactly one report is expected from two failing writes, since the second one has no
		// tokenizer to report through.
		ASSERT_EQ(rec.count(), 1) << w.column;
		EXPECT_NE(strstr(rec.last().text, w.message), nullptr) << rec.last().text;
		// A used tokenizer has already reported its line and would keep quiet for the next case,
		// so each case starts with a new one. The last one made here is destroyed at the end of
		// the test.
		TokenizerDestroy(tok);
		tok = textTokenizer();
	}
	// Covers the scalars, the fixed arrays and the three array handles, so a reallocated array
	// would show too. A changed length behind an unchanged handle would not, hence the separate
	// size check on iarr.
	EXPECT_EQ(memcmp(&before, &n, sizeof(n)), 0);
	EXPECT_EQ(ea32Size(&n.iarr), 3);

	ea32Destroy(&n.iarr);
	ea64Destroy(&n.i64arr);
	ea32Destroy(&n.farr);
	TokenizerDestroy(tok);
}

TEST(TokenStore, AppendFromNullArray)
{
	// A null handle has count 0, so index 0 is the append position and index 1 is already past it.
	// The failing call must not leave an empty array behind; the succeeding one creates the array.
	Nums n = {};
	int err = 1;
	TokenStoreSetInt(parse_Nums, C_IARR, &n, 1, 5, &err, NULL); // one past an empty array
	EXPECT_EQ(n.iarr, nullptr);
	EXPECT_EQ(err, 0);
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
	// Row 0 of parse_Bad describes a U8 earray, class 4, while the U8 setter accepts classes 1 and
	// 2. The row's offset is that of iarr, which is given a live array first, so a write to either
	// the handle or its element would be noticed.
	Nums n = {};
	int *arr = NULL;
	ea32Push(&arr, 1);
	n.iarr = arr;
	HkAssertRecorder rec;
	int err = 1;
	TokenStoreSetU8(parse_Bad, 0, &n, 0, 77, &err, NULL);
	ASSERT_EQ(rec.count(), 1);
	// The expected text is the asserted expression as written in the accessor, so the mask must
	// match literally, including its shifts.
	EXPECT_STREQ(rec.last().expr,
		"TokenStoreIsCompatible(ptcc->type, (1 << 0) | (1 << 1)) && \"internal textparser error\"");
	EXPECT_EQ(n.iarr, arr);
	EXPECT_EQ(arr[0], 1);
	// The getter meets the same mismatch: it asserts a second time, answers 0 and leaves the flag
	// at 0.
	EXPECT_EQ(TokenStoreGetU8(parse_Bad, 0, &n, 0, &err), 0);
	EXPECT_EQ(err, 0);
	EXPECT_EQ(rec.count(), 2);
	rec.clear();
	EXPECT_EQ(TokenStoreGetBit(parse_Nums, C_U8FIX, &n), 0u);
	// At least one report, not exactly one: the row's parameter 3, read as a bit layout, gives
	// first bit 3 and count 0, which the layout checks refuse as well. The class check has to come
	// first.
	ASSERT_GE(rec.count(), 1);
	EXPECT_STREQ(rec.at(0).expr, "TokenStoreIsCompatible(ptcc->type, (1 << 0)) && \"internal textparser error\"");
	ea32Destroy(&arr);
}

TEST(TokenStore, ElementCountsAndPointers)
{
	// With all pointers null, singles still count 1, including the indirect C_PTR, since the count
	// describes the column and not whether the pointer is set. Fixed arrays give their declared
	// length and null earrays 0.
	Nums n = {};
	int err = 1;
	// clang-format off
	static const struct { int column, count; } empties[] = {
		{ C_U8, 1 }, { C_U8FIX, 3 }, { C_IFIX, 5 }, { C_IARR, 0 }, { C_I64ARR, 0 }, { C_PTR, 1 }, { C_PTRARR, 0 },
	};
	// clang-format on
	for (const auto &c : empties) {
		EXPECT_EQ(TokenStoreGetNumElems(parse_Nums, c.column, &n, &err), c.count) << c.column;
		EXPECT_EQ(TokenStoreGetNumElems_inline(parse_Nums, &parse_Nums[c.column], c.column, &n, &err), c.count);
	}
	EXPECT_EQ(TokenStoreGetFixedArraySize(parse_Nums, C_IFIX), 5);
	// A direct fixed array is addressed as a whole.
	for (int k : {0, 3, 99})
		EXPECT_EQ(TokenStoreGetPointer(parse_Nums, C_IFIX, &n, k, &err), (void *)n.ifix);

	// Local buffers do as values because the pointer columns are marked unowned and SetPointer
	// stores the address itself, as the identity checks below confirm.
	char a[] = "a", b[] = "b", c[] = "c";
	TokenStoreSetPointer(parse_Nums, C_PTR, &n, 0, a, &err);
	EXPECT_EQ(n.ptr, a);
	// A single pointer has no elements, so index 7 reads the same slot as index 0.
	EXPECT_EQ(TokenStoreGetPointer(parse_Nums, C_PTR, &n, 7, &err), a);
	TokenStoreSetPointer(parse_Nums, C_PTRARR, &n, 0, a, &err);
	TokenStoreSetPointer(parse_Nums, C_PTRARR, &n, 1, b, &err);
	TokenStoreSetPointer(parse_Nums, C_PTRARR, &n, 0, c, &err); // replace
	EXPECT_EQ(err, 1);
	// The array holds two pointers by now, so index 2 would append and 3 is the first index that
	// fails.
	TokenStoreSetPointer(parse_Nums, C_PTRARR, &n, 3, a, &err); // count + 1: nothing
	EXPECT_EQ(err, 0);
	ASSERT_EQ(eaSize(&n.ptrarr), 2);
	EXPECT_EQ(n.ptrarr[0], c);
	EXPECT_EQ(TokenStoreGetNumElems(parse_Nums, C_PTRARR, &n, NULL), 2);
	// Index 2 is the append position for a write, yet for a read it is already out of bounds:
	// null, with the same treatment of the flag as in the numeric getters.
	for (int start : {1, -1}) {
		err = start;
		EXPECT_EQ(TokenStoreGetPointer_inline(parse_Nums, &parse_Nums[C_PTRARR], C_PTRARR, &n, 2, &err), nullptr);
		EXPECT_EQ(err, start == 1 ? 0 : -1);
	}
	// These three return the address of the field inside the struct, not the value stored there,
	// so a caller can grow or replace the array or pointer in place.
	EXPECT_EQ(TokenStoreGetEArrayAddress(parse_Nums, C_PTRARR, &n), (void ***)&n.ptrarr);
	EXPECT_EQ(TokenStoreGetValueEArrayAddress(parse_Nums, C_IARR, &n), (void **)&n.iarr);
	EXPECT_EQ(TokenStoreGetIndirectSingleAddress(parse_Nums, C_PTR, &n), &n.ptr);
	eaDestroy(&n.ptrarr);
}

TEST(TokenStore, BitRuns)
{
	// A bit row packs its layout into the parameter: first bit in the low 16 bits, run length in
	// the high 16. So 3 | (2 << 16) is bits 3 and 4, with mask 0x18.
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
		// Worked case: storing 5 in C_BIT_RUN over 0xFFFFFFFF keeps the low two bits, 1, clears
		// the mask 0x18 to get 0xFFFFFFE7, then adds 1 << 3 for 0xFFFFFFEF. The 32-bit run
		// deserves its own row because shifting a 32-bit word by 32 is undefined in C++ and the
		// mask cannot be built that way.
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
	// The word itself plays the struct, as the bad rows have offset 0. Its mixed pattern would
	// change under a write of all ones wherever the run landed.
	uint32_t word = 0x55AA55AAu;
	// The third layout, first bit 20 with count 20, passes both single checks and fails on the sum
	// of 40. In the fourth, 0xFFFF in the high half is read as a signed 16-bit count of -1.
	for (int k = 0; k < 4; k++) {
		HkAssertRecorder rec;
		TokenStoreSetBit(bad, k, &word, 0xFFFFFFFFu);
		EXPECT_EQ(word, 0x55AA55AAu);
		EXPECT_EQ(TokenStoreGetBit(bad, k, &word), 0u);
		ASSERT_GE(rec.count(), 1);
		// Index 0 is the first report of the setter, which ran before the getter; the getter's own
		// reports follow it.
		EXPECT_STREQ(rec.at(0).expr, firsts[k]);
	}
}

// A struct whose size ends inside a run's word (here 6 bytes, runs in the
// word at 4) is read and written only inside: the struct sits right before a
// no-access page, and the bytes around the run keep their values.
TEST(TokenStore, BitRunsInAStructEndingInsideTheWord)
{
	// clang-format off
	ParseTable tail[] = {
		{ "TsTail", TOK_IGNORE | TOK_PARSETABLE_INFO, 6, 0, NULL, 0, NULL },
		{ "{",      TOK_START, 0, 0, NULL, 0, NULL },
		{ "lo",     TOK_BIT, 4, 2 | (3 << 16), NULL, 0, NULL },   // byte 4, bits 2-4
		{ "hi",     TOK_BIT, 5, 12 | (4 << 16), NULL, 0, NULL },  // byte 5, bits 4-7
		{ "cross",  TOK_BIT, 4, 6 | (4 << 16), NULL, 0, NULL },   // bits 6-9, across both bytes
		{ "}",      TOK_END, 0, 0, NULL, 0, NULL },
		END_ROW,
	};
	// clang-format on
	HkGuardedBuffer<uint8_t> g;
	// Without the guarded mapping the test could not detect a stray read, so a failed setup stops
	// it here.
	ASSERT_NE(g.base, nullptr);
	// The returned pointer has six usable bytes before the no-access page. The word at offset 4
	// would cover bytes 4 to 7, so a four-byte access to it touches the page and faults.
	uint8_t *s = g.tail(6);
	// Bits count from the aligned word, not from the row's own offset: "hi" has offset 5 and first
	// bit 12, which is bit 4 of byte 5. For "cross", value 5 over bits 6 to 9 sets bits 6 and 8
	// and clears 7 and 9, so byte 4 goes from 0x81 to 0x41 while byte 5 stays 0x81.
	static const struct { int column; uint32_t value, read; uint8_t b4, b5; } cases[] = {
		{ 2, 7, 7, 0x9D, 0x81 }, { 2, 0, 0, 0x81, 0x81 }, { 3, 0xF, 0xF, 0x81, 0xF1 }, { 3, 0x12, 2, 0x81, 0x21 },
		{ 4, 0xF, 0xF, 0xC1, 0x83 }, { 4, 0x5, 5, 0x41, 0x81 },
	};
	for (const auto &c : cases) {
		memset(s, 0, 4);
		// 0x81 sets the lowest and highest bit of each byte. Bits next to a run are thus a mix of
		// ones and zeros, and a write that disturbs them alters b4 or b5.
		s[4] = 0x81;
		s[5] = 0x81;
		TokenStoreSetBit(tail, c.column, s, c.value);
		EXPECT_EQ(TokenStoreGetBit(tail, c.column, s), c.read) << c.column << " " << c.value;
		EXPECT_EQ(TokenStoreGetBit_inline(tail, &tail[c.column], c.column, s), c.read);
		EXPECT_EQ(s[4], c.b4) << c.column << " " << c.value;
		EXPECT_EQ(s[5], c.b5) << c.column << " " << c.value;
		// The four bytes in front of the word were cleared at the start of the round and must
		// still be zero.
		EXPECT_EQ(s[0] | s[1] | s[2] | s[3], 0);
	}
}

TEST(TokenStore, IntAutoTable)
{
	// One struct serves all rows, since each row writes its column before reading it back. A value
	// that does not fit is still stored, truncated, and the assertion comes on top: 256 into a U8
	// reads back as 0.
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
		// A fresh recorder per row makes the expected count either 0 or 1. The 16 and 32-bit
		// columns accept anything from the signed minimum to the unsigned maximum without a
		// report, so 40000 quietly reads back as -25536, while 65536 is reported. The U8 column
		// refuses -1, and a bit run compares the value as stored with the one given.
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
		// The column range picks the expected message: bit columns have their own wording, the
		// other integer widths share one.
		EXPECT_STREQ(rec.last().msg, c.column >= C_BIT_LOW && c.column <= C_BIT_ALL ? "Bitfield truncation"
																					: "Integer truncation");
	}
	HkAssertRecorder rec;
	// A float column is not handled by the automatic integer calls. The setter and the getter each
	// raise one assertion, which makes two, and the getter answers 0.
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
	// Registering the table gives it the name that allocations are charged to, so this must come
	// before the arrays grow.
	ASSERT_TRUE(ParserSetTableInfo(parse_Nums, sizeof(Nums), "TsNums", NULL, __FILE__));
	const char *name = TokenStoreGetChargeName(parse_Nums);
	ASSERT_STREQ(name, "TsNums");
	int64_t bytes0, bytes1;
	int count0, count1;
	// Other tests use the same table and may have touched this site, so the checks work with
	// differences from this baseline and not with absolute counts.
	siteTotals(name, 100003, &bytes0, &count0);
	Nums n = {};
	// Each first element creates one array, so the site gains two live blocks.
	TokenStoreSetInt(parse_Nums, C_IARR, &n, 0, 1, NULL, NULL);
	TokenStoreSetInt64(parse_Nums, C_I64ARR, &n, 0, 1, NULL, NULL);
	siteTotals(name, 100003, &bytes1, &count1);
	EXPECT_EQ(count1 - count0, 2);
	EXPECT_GT(bytes1, bytes0);
	ea32Destroy(&n.iarr);
	ea64Destroy(&n.i64arr);
	// Destroying the arrays must release them at the site that was charged; otherwise the count
	// would stay two too high.
	siteTotals(name, 100003, &bytes1, &count1);
	EXPECT_EQ(count1, count0);

	// No registered name: the array still grows.
	EXPECT_EQ(TokenStoreGetChargeName(parse_Anon), nullptr);
	// parse_Anon has no header row, so iarr is column 0 there. It has the same offset as in
	// parse_Nums, and the same Nums can be used.
	TokenStoreSetInt(parse_Anon, 0, &n, 0, 3, NULL, NULL);
	ASSERT_EQ(ea32Size(&n.iarr), 1);
	EXPECT_EQ(n.iarr[0], 3);
	ea32Destroy(&n.iarr);
}

// ---- strings, references, substructs, used fields ----------------------------------------------

namespace {

// Element type for the substruct columns. parse_Sub and parse_KeyedSub both describe it; they
// differ in whether id is a key.
struct Sub {
	int id;
	int value;
};
// Target memory for parse_Strs, with one field for each way a string, reference or substruct can
// be held. used and usedSize belong together: the first points at the bit array, the second
// records its size in bytes.
struct Strs {
	char buf[8];
	char *plain;
	char *estr;
	const char *pooled;
	const char *pooled2;
	const char *file;
	char **arr;
	const char *both;
	void *ref;
	Sub *sub;
	Sub **subs;
	Sub **keyed;
	Sub *blocks;
	Sub embedded;
	uint32_t *used;
	int usedSize;
	void *blob;
};

// Column indices into parse_Strs, again from 2 and in row order. They double as bit numbers in the
// used-field array; since all are below 32, they fall into its first word.
enum {
	S_BUF = 2, S_PLAIN, S_ESTR, S_POOLED, S_POOLED2, S_FILE, S_ARR, S_BOTH, S_REF, S_SUB, S_SUBS, S_KEYED, S_BLOCKS,
	S_EMBEDDED, S_USED, S_BLOB,
};

// clang-format off
ParseTable parse_Sub[] = {
	{ "TsSub", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Sub), 0, NULL, 0, NULL },
	{ "id",    TOK_INT_X, offsetof(Sub, id), 0, NULL, 0, NULL },
	{ "value", TOK_INT_X, offsetof(Sub, value), 0, NULL, 0, NULL },
	END_ROW,
};
// Same layout as parse_Sub, but id is marked as the key. That flag is what makes an earray of
// these elements indexed when its first element is allocated.
ParseTable parse_KeyedSub[] = {
	{ "TsKeyedSub", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Sub), 0, NULL, 0, NULL },
	{ "id",    TOK_INT_X | TOK_KEY | TOK_STRUCTPARAM, offsetof(Sub, id), 0, NULL, 0, NULL },
	{ "value", TOK_INT_X, offsetof(Sub, value), 0, NULL, 0, NULL },
	END_ROW,
};
// The parameter and subtable fields change meaning with the type: for buf the parameter is the
// buffer size, for substructs the element size, and for used the offset of usedSize. The ref row
// carries the dictionary name where the struct rows carry a table.
ParseTable parse_Strs[] = {
	{ "TsStrs",   TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Strs), 0, NULL, 0, NULL },
	{ "{",        TOK_START, 0, 0, NULL, 0, NULL },
	{ "buf",      TOK_STRING_X, offsetof(Strs, buf), 8, NULL, 0, NULL },
	{ "plain",    TOK_STRING_X | TOK_INDIRECT, offsetof(Strs, plain), 0, NULL, 0, NULL },
	{ "estr",     TOK_STRING_X | TOK_INDIRECT | TOK_ESTRING, offsetof(Strs, estr), 0, NULL, 0, NULL },
	{ "pooled",   TOK_STRING_X | TOK_INDIRECT | TOK_POOL_STRING, offsetof(Strs, pooled), 0, NULL, 0, NULL },
	{ "pooled2",  TOK_STRING_X | TOK_INDIRECT | TOK_POOL_STRING, offsetof(Strs, pooled2), 0, NULL, 0, NULL },
	{ "file",     TOK_FILENAME_X | TOK_INDIRECT | TOK_POOL_STRING, offsetof(Strs, file), 0, NULL, 0, NULL },
	{ "arr",      TOK_STRING_X | TOK_INDIRECT | TOK_EARRAY, offsetof(Strs, arr), 0, NULL, 0, NULL },
	{ "both",     TOK_STRING_X | TOK_INDIRECT | TOK_POOL_STRING | TOK_ESTRING, offsetof(Strs, both), 0, NULL, 0, NULL },
	{ "ref",      TOK_REFERENCE_X | TOK_INDIRECT, offsetof(Strs, ref), 0, (void *)"TsDict", 0, NULL },
	{ "sub",      TOK_STRUCT_X | TOK_INDIRECT, offsetof(Strs, sub), sizeof(Sub), parse_Sub, 0, NULL },
	{ "subs",     TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(Strs, subs), sizeof(Sub), parse_Sub, 0, NULL },
	{ "keyed",    TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(Strs, keyed), sizeof(Sub), parse_KeyedSub, 0, NULL },
	{ "blocks",   TOK_STRUCT_X | TOK_EARRAY, offsetof(Strs, blocks), sizeof(Sub), parse_Sub, 0, NULL },
	{ "embedded", TOK_STRUCT_X, offsetof(Strs, embedded), sizeof(Sub), parse_Sub, 0, NULL },
	{ "used",     TOK_IGNORE | TOK_INDIRECT | TOK_USEDFIELD, offsetof(Strs, used), offsetof(Strs, usedSize), NULL, 0, NULL },
	{ "blob",     TOK_STRING_X | TOK_INDIRECT | TOK_UNOWNED, offsetof(Strs, blob), 0, NULL, 0, NULL },
	{ "}",        TOK_END, 0, 0, NULL, 0, NULL },
	END_ROW,
};
// clang-format on

void registerStrs()
{
	// Tests may run alone, shuffled or repeated, so each one that needs the tables calls this. The
	// static flag keeps the registration to one time per process.
	static bool done;
	if (done)
		return;
	done = true;
	ParserSetTableInfo(parse_Sub, sizeof(Sub), "TsSub", NULL, __FILE__);
	ParserSetTableInfo(parse_KeyedSub, sizeof(Sub), "TsKeyedSub", NULL, __FILE__);
	ParserSetTableInfo(parse_Strs, sizeof(Strs), "TsStrs", NULL, __FILE__);
}

int liveAt(const char *file, int line)
{
	int64_t bytes;
	int count;
	siteTotals(file, line, &bytes, &count);
	return count;
}

// A fixed block for arenaAlloc. gArenaUsed is the offset of the next free byte and is reset by the
// test before use.
char gArena[64];
size_t gArenaUsed;
// Bump allocator in the shape that the string setter expects, with an unused context argument. It
// checks no limit and does no alignment, so a test must keep its requests within 64 bytes and to
// character data. Memory from here must not go to StructFreeString.
void *arenaAlloc(void *data, size_t size)
{
	(void)data;
	void *p = gArena + gArenaUsed;
	gArenaUsed += size;
	return p;
}

} // namespace

TEST(TokenStore, EmbeddedBuffer)
{
	registerStrs();
	// The buffer lies inside the struct: a successful set returns its address and there is nothing
	// to free.
	Strs s = {};
	Tokenizer *tok = textTokenizer();
	HkAssertRecorder rec;
	int err = 1;
	EXPECT_EQ(TokenStoreSetString(parse_Strs, S_BUF, &s, 0, "abcdefg", NULL, NULL, &err, tok), s.buf);
	EXPECT_STREQ(s.buf, "abcdefg");
	// Eight characters need a ninth byte for the terminator, so 7 is the longest text that fits in
	// 8. The rejected text is not truncated into the buffer; the old one stays, as checked below.
	EXPECT_EQ(TokenStoreSetString(parse_Strs, S_BUF, &s, 0, "abcdefgh", NULL, NULL, &err, tok), nullptr);
	EXPECT_EQ(err, 0);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_NE(strstr(rec.last().text, "String parameter is too long abcdefgh (expected < 8, found 8)"), nullptr)
		<< rec.last().text;
	EXPECT_STREQ(s.buf, "abcdefg");
	// Null is a valid value for an embedded buffer and empties it. The returned pointer is still
	// the buffer, unlike the pointer forms, which answer null.
	EXPECT_EQ(TokenStoreSetString(parse_Strs, S_BUF, &s, 0, NULL, NULL, NULL, &err, tok), s.buf);
	EXPECT_STREQ(s.buf, "");
	EXPECT_EQ(TokenStoreGetString(parse_Strs, S_BUF, &s, 0, &err), s.buf);
	TokenizerDestroy(tok);
}

// Plain strings: same-length reuse, replacement, release; all charged to
// the type's name with line 100002.
TEST(TokenStore, PlainAndEStringForms)
{
	registerStrs();
	Strs s = {};
	// Baseline of live strings charged to TsStrs. The plain column holds at most one block, so the
	// count moves between live0 and live0 + 1 through the test.
	int live0 = liveAt(TokenStoreGetChargeName(parse_Strs), 100002);
	const char *p1 = TokenStoreSetString(parse_Strs, S_PLAIN, &s, 0, "hello", NULL, NULL, NULL, NULL);
	EXPECT_STREQ(p1, "hello");
	EXPECT_EQ(liveAt(TokenStoreGetChargeName(parse_Strs), 100002), live0 + 1);
	// "world" is as long as "hello", so the bytes are overwritten and the address stays. A caller
	// that keeps the returned pointer sees its text change.
	EXPECT_EQ(TokenStoreSetString(parse_Strs, S_PLAIN, &s, 0, "world", NULL, NULL, NULL, NULL), p1); // reused
	EXPECT_STREQ(s.plain, "world");
	const char *p2 = TokenStoreSetString(parse_Strs, S_PLAIN, &s, 0, "longer text", NULL, NULL, NULL, NULL);
	EXPECT_STREQ(p2, "longer text");
	// A text that lies inside the old value.
	EXPECT_STREQ(TokenStoreSetString(parse_Strs, S_PLAIN, &s, 0, s.plain + 7, NULL, NULL, NULL, NULL), "text");
	// The last source was s.plain + 7, the "text" inside "longer text". The setter has to copy it
	// before letting go of the old block, and afterwards there is still just one block live.
	EXPECT_EQ(liveAt(TokenStoreGetChargeName(parse_Strs), 100002), live0 + 1);
	// An empty text and a null one are treated alike: the old block is freed and the field becomes
	// null, so an empty plain string does not exist as an allocation.
	for (const char *empty : {"", (const char *)NULL}) {
		TokenStoreSetString(parse_Strs, S_PLAIN, &s, 0, "x", NULL, NULL, NULL, NULL);
		EXPECT_EQ(TokenStoreSetString(parse_Strs, S_PLAIN, &s, 0, empty, NULL, NULL, NULL, NULL), nullptr);
		EXPECT_EQ(s.plain, nullptr);
		EXPECT_EQ(liveAt(TokenStoreGetChargeName(parse_Strs), 100002), live0);
	}

	TokenStoreSetString(parse_Strs, S_ESTR, &s, 0, "one", NULL, NULL, NULL, NULL);
	TokenStoreSetString(parse_Strs, S_ESTR, &s, 0, "three", NULL, NULL, NULL, NULL);
	EXPECT_STREQ(s.estr, "three");
	EXPECT_EQ(estrLength((const char *const *)&s.estr), 5u);
	// With the allocated flag at 1 the figure follows the EString's capacity. With 0 it is the
	// text and its terminator, 5 + 1 = 6 for "three".
	EXPECT_EQ(TokenStoreGetStringMemUsage(parse_Strs, S_ESTR, &s, 0, 1, NULL),
		(size_t)estrGetCapacity((const char *const *)&s.estr) + 14);
	EXPECT_EQ(TokenStoreGetStringMemUsage(parse_Strs, S_ESTR, &s, 0, 0, NULL), 6u);
	TokenStoreFreeString(parse_Strs, S_ESTR, &s, 0, NULL);
	EXPECT_EQ(s.estr, nullptr);
	// An embedded buffer adds nothing, as its bytes are already part of the struct.
	EXPECT_EQ(TokenStoreGetStringMemUsage(parse_Strs, S_BUF, &s, 0, 0, NULL), 0u);
	EXPECT_EQ(liveAt(TokenStoreGetChargeName(parse_Strs), 100002), live0);
}

TEST(TokenStore, PooledStringsAndPaths)
{
	registerStrs();
	Strs s = {};
	// The pool ignores case, so both columns end up with the same pointer, whichever spelling
	// comes second. Pooled values can therefore be compared by address.
	const char *a = TokenStoreSetString(parse_Strs, S_POOLED, &s, 0, "tsMixedCase", NULL, NULL, NULL, NULL);
	const char *b = TokenStoreSetString(parse_Strs, S_POOLED2, &s, 0, "TSMIXEDCASE", NULL, NULL, NULL, NULL);
	EXPECT_EQ(a, b);
	EXPECT_EQ(allocFindString("tsmixedcase"), a);
	// A column with both the pooled and the EString flag is pooled.
	EXPECT_EQ(TokenStoreSetString(parse_Strs, S_BOTH, &s, 0, "tsMixedCase", NULL, NULL, NULL, NULL), a);
	// Pooled elements count 0 when the allocated flag is set.
	EXPECT_EQ(TokenStoreGetStringMemUsage(parse_Strs, S_POOLED, &s, 0, 1, NULL), 0u);
	// Without the allocated flag the length and the terminator are counted as for any other
	// string.
	EXPECT_EQ(TokenStoreGetStringMemUsage(parse_Strs, S_POOLED, &s, 0, 0, NULL), strlen(a) + 1);
	// For a pooled column freeing means dropping the pointer. The text belongs to the string cache
	// and may be shared with other fields, so it must survive.
	TokenStoreFreeString(parse_Strs, S_POOLED, &s, 0, NULL);
	EXPECT_EQ(s.pooled, nullptr);
	EXPECT_EQ(allocFindString("tsMixedCase"), a); // the cache keeps it

	// A filename column normalises the path before pooling it: the backslash becomes a slash and
	// the double slash becomes one.
	const char *f = TokenStoreSetString(parse_Strs, S_FILE, &s, 0, "TsData\\Maps//One.txt", NULL, NULL, NULL, NULL);
	EXPECT_STREQ(f, "TsData/Maps/One.txt");
	EXPECT_EQ(s.file, f);
}

TEST(TokenStore, StringArraysAndAllocator)
{
	registerStrs();
	Strs s = {};
	Tokenizer *tok = textTokenizer();
	HkAssertRecorder rec;
	int err = 1;
	// Indices 0 and 1 each equal the count at the time of the call, so the array is built by
	// appending.
	TokenStoreSetString(parse_Strs, S_ARR, &s, 0, "zero", NULL, NULL, &err, tok);
	TokenStoreSetString(parse_Strs, S_ARR, &s, 1, "one", NULL, NULL, &err, tok);
	EXPECT_EQ(err, 1);
	// With two elements, index 3 would leave a gap at 2. The call stores nothing, returns null and
	// reports through the tokenizer.
	EXPECT_EQ(TokenStoreSetString(parse_Strs, S_ARR, &s, 3, "three", NULL, NULL, &err, tok), nullptr);
	EXPECT_EQ(err, 0);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_NE(strstr(rec.last().text, "Invalid array index"), nullptr);
	ASSERT_EQ(eaSize(&s.arr), 2);
	TokenStoreSetString(parse_Strs, S_ARR, &s, 2, "two", NULL, NULL, NULL, NULL); // index = count appends
	ASSERT_EQ(eaSize(&s.arr), 3);
	EXPECT_STREQ(TokenStoreGetString(parse_Strs, S_ARR, &s, 2, NULL), "two");
	err = -1;
	EXPECT_EQ(TokenStoreGetString(parse_Strs, S_ARR, &s, 3, &err), nullptr);
	EXPECT_EQ(err, -1);
	EXPECT_EQ(TokenStoreGetStringMemUsage(parse_Strs, S_ARR, &s, 1, 0, NULL), 4u);
	// Clearing frees nothing: the caller took the pointer.
	char *kept = s.arr[1];
	// Clear is for handing ownership over: the slot becomes null while the string lives on. Saving
	// the pointer beforehand is necessary, or the string could no longer be freed.
	TokenStoreClearString(parse_Strs, S_ARR, &s, 1, NULL);
	EXPECT_EQ(s.arr[1], nullptr);
	StructFreeString(kept);
	// The strings go first, since eaDestroy releases the pointer array and not what it points to.
	// Slot 1 is already null here, so freeing an empty slot is exercised too.
	for (int k = 0; k < 3; k++)
		TokenStoreFreeString(parse_Strs, S_ARR, &s, k, NULL);
	eaDestroy(&s.arr);

	// A caller's allocator gives the bytes; the old value is left alone.
	TokenStoreSetString(parse_Strs, S_PLAIN, &s, 0, "heap", NULL, NULL, NULL, NULL);
	// Setting through a caller's allocator does not free the previous value, so its address is
	// saved here and released by hand below.
	char *heap = s.plain;
	gArenaUsed = 0;
	EXPECT_EQ(TokenStoreSetString(parse_Strs, S_PLAIN, &s, 0, "arena", arenaAlloc, NULL, NULL, NULL), gArena);
	EXPECT_STREQ(gArena, "arena");
	EXPECT_STREQ(heap, "heap");
	StructFreeString(heap);
	// The field now points into gArena, which is not heap memory. Nulling it keeps a later free
	// from reaching it.
	s.plain = NULL;
	TokenizerDestroy(tok);
}

TEST(TokenStore, References)
{
	registerStrs();
	// The name must equal the one in the ref row of parse_Strs, and the dictionary must exist
	// before the first reference is set.
	RefSystem_RegisterDictionary("TsDict", 0, NULL, 0, 0, NULL, __FILE__, __LINE__);
	Strs a = {}, b = {};
	EXPECT_TRUE(TokenStoreSetRef(parse_Strs, S_REF, &a, 0, "Target", NULL, NULL));
	// "Target" is not in the dictionary yet. The reference is still accepted, and the field holds
	// the marker value 1 instead of a usable pointer, so it must not be dereferenced in this
	// state.
	EXPECT_EQ(a.ref, (void *)1);
	EXPECT_STREQ(TokenStoreGetRefString(parse_Strs, S_REF, &a), "Target");
	// Copying works on an unresolved reference as well: b gets a pending reference of its own
	// under the same name.
	EXPECT_TRUE(TokenStoreCopyRef(parse_Strs, S_REF, &b, &a, 0, NULL));
	EXPECT_STREQ(TokenStoreGetRefString(parse_Strs, S_REF, &b), "Target");
	Sub target = {};
	// Adding the referent resolves the pending handles by writing into the fields a.ref and b.ref.
	// A struct with an active reference therefore has to stay where it is until the reference is
	// cleared.
	RefSystem_AddReferentWithReason("TsDict", "Target", &target, "test");
	EXPECT_EQ(a.ref, &target);
	EXPECT_EQ(b.ref, &target);
	// Both an empty name and a null one clear the reference, and that counts as success.
	for (const char *empty : {"", (const char *)NULL}) {
		EXPECT_TRUE(TokenStoreSetRef(parse_Strs, S_REF, &b, 0, empty, NULL, NULL));
		EXPECT_EQ(b.ref, nullptr);
		EXPECT_EQ(TokenStoreGetRefString(parse_Strs, S_REF, &b), nullptr);
	}
	Strs c = {};
	// This form names table and column for source and destination separately, so the two structs
	// may have different layouts. Here both are the same and the reference arrives already
	// resolved.
	EXPECT_TRUE(TokenStoreCopyRef2tpis(parse_Strs, S_REF, 0, &a, parse_Strs, S_REF, 0, &c, NULL));
	EXPECT_EQ(c.ref, &target);
	{
		HkAssertRecorder rec;
		// The source column is the embedded buffer, which is not a single indirect pointer. The
		// copy asserts and answers false.
		EXPECT_FALSE(TokenStoreCopyRef2tpis(parse_Strs, S_BUF, 0, &a, parse_Strs, S_REF, 0, &c, NULL));
		ASSERT_EQ(rec.count(), 1);
		EXPECT_STREQ(rec.last().expr,
			"TokenStoreIsCompatible(src_tpi[src_column].type, TOK_STORAGE_INDIRECT_SINGLE)");
	}
	// The references in a and c are dropped before the structs leave scope; b was cleared in the
	// loop above. A handle count of 0 then confirms that no field is still tracked.
	TokenStoreClearRef(parse_Strs, S_REF, &a, 0, NULL);
	TokenStoreClearRef(parse_Strs, S_REF, &c, 0, NULL);
	EXPECT_EQ(a.ref, nullptr);
	EXPECT_EQ(RefSystem_GetHandleCountForReferent(&target), 0);
	// target is a local variable, so the dictionary must let go of it before the function returns.
	RefSystem_RemoveReferentWithReason(&target, 1, "test");
}

// A late-bound column that start-up never bound still carries the placeholder:
// allocating through it is reported with the column and struct names, and the
// allocation goes on.
struct LateHolder {
	Sub *late;
};
// The row has size 0 and the shared placeholder as its subtable, which is the state of a
// late-bound column before binding.
ParseTable parse_LateHolder[] = {
	{ "TsLateHolder", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(LateHolder), 0, NULL, 0, NULL },
	{ "late", TOK_STRUCT_X | TOK_INDIRECT, offsetof(LateHolder, late), 0, parse_AutoStructLateBindPlaceholder, 0, NULL },
	END_ROW,
};

TEST(TokenStore, AllocChargedThroughUnboundLateBind)
{
	// The message quotes the struct's registered name, so the table needs one first.
	ParserSetTableInfo(parse_LateHolder, sizeof(LateHolder), "TsLateHolder", NULL, __FILE__);
	const char *msg = "Trying to allocate a substruct that is LATEBINDed, something is not getting linked in. "
					  "Presumably it's the field named late in struct TsLateHolder";
	LateHolder h = {};
	{
		HkAssertRecorder rec;
		// The last argument picks the table to charge. Null means the column's own subtable, which
		// is the placeholder here and triggers the report. The table has no opening-brace row, so
		// late is column 1.
		void *p = TokenStoreAllocCharged(parse_LateHolder, 1, &h, 0, sizeof(Sub), NULL, NULL, NULL, NULL);
		EXPECT_NE(p, nullptr);
		EXPECT_EQ((void *)h.late, p);
		ASSERT_GE(rec.count(), 1);
		const HkRaised &r = rec.at(0);
		// The report can come as a fatal assertion, whose msg is exactly the text, or as another
		// kind that embeds it in a longer text, so the comparison depends on the kind raised.
		if (r.kind == HK_RAISED_FATAL_ASSERT)
			EXPECT_STREQ(r.msg, msg);
		else
			EXPECT_NE(strstr(r.text, msg), nullptr) << r.text;
	}
	// Charged to a real table, the same column raises nothing.
	{
		HkAssertRecorder rec;
		// With parse_Sub given as the table to charge, the placeholder is not needed and the
		// recorder stays empty.
		void *q = TokenStoreAllocCharged(parse_LateHolder, 1, &h, 0, sizeof(Sub), NULL, NULL, NULL, parse_Sub);
		EXPECT_NE(q, nullptr);
		EXPECT_EQ(rec.count(), 0);
		StructFreeMemory(parse_Sub, q);
	}
}

TEST(TokenStore, AllocChargedIndexRules)
{
	registerStrs();
	Strs s = {};
	// Substructs are charged to the name of the element table, TsSub, and not to the struct that
	// holds them. That is why the counts here look at parse_Sub.
	int live0 = liveAt(TokenStoreGetChargeName(parse_Sub), 100001);
	int err = 1;
	Sub *one = (Sub *)TokenStoreAllocCharged(parse_Strs, S_SUB, &s, 0, sizeof(Sub), NULL, NULL, &err, NULL);
	ASSERT_NE(one, nullptr);
	EXPECT_EQ(s.sub, one);
	// New structs come zero-filled; combining the fields checks both at once.
	EXPECT_EQ(one->id | one->value, 0);
	EXPECT_EQ(liveAt(TokenStoreGetChargeName(parse_Sub), 100001), live0 + 1);
	TokenStoreFreeStruct(parse_Strs, S_SUB, &s, 0, &err, parse_Sub);
	EXPECT_EQ(s.sub, nullptr);
	EXPECT_EQ(liveAt(TokenStoreGetChargeName(parse_Sub), 100001), live0);

	// Pointer array: index = count appends, two past the end allocates nothing.
	EXPECT_NE(TokenStoreAllocCharged(parse_Strs, S_SUBS, &s, 0, sizeof(Sub), NULL, NULL, &err, NULL), nullptr);
	// One element is present, so index 1 would append and index 2 is refused. Refusal must come
	// before the allocation, which the unchanged live count below proves.
	EXPECT_EQ(TokenStoreAllocCharged(parse_Strs, S_SUBS, &s, 2, sizeof(Sub), NULL, NULL, &err, NULL), nullptr);
	EXPECT_EQ(err, 0);
	EXPECT_EQ(liveAt(TokenStoreGetChargeName(parse_Sub), 100001), live0 + 1);
	EXPECT_EQ(eaSize(&s.subs), 1);
	err = -1;
	EXPECT_EQ(TokenStoreAllocCharged(parse_Strs, S_SUBS, &s, -1, sizeof(Sub), NULL, NULL, &err, NULL), nullptr);
	EXPECT_EQ(err, -1);
	// Freeing an element empties its slot but does not shorten the array: slot 0 is still readable
	// and null. The array is destroyed separately.
	TokenStoreFreeStruct(parse_Strs, S_SUBS, &s, 0, NULL, parse_Sub);
	EXPECT_EQ(s.subs[0], nullptr);
	eaDestroy(&s.subs);

	// An indexed struct array is made indexed by its element table first.
	Sub *k = (Sub *)TokenStoreAllocCharged(parse_Strs, S_KEYED, &s, 0, sizeof(Sub), NULL, NULL, NULL, NULL);
	ASSERT_NE(s.keyed, nullptr);
	// The array header now refers to the element table, which it did not get from this test: the
	// allocation set it while the array was still empty, because parse_KeyedSub has a key.
	EXPECT_EQ(EArrayFromHandle(&s.keyed)->tableandflags, (const void *)parse_KeyedSub);
	EXPECT_EQ(s.keyed[0], k);
	TokenStoreFreeStruct(parse_Strs, S_KEYED, &s, 0, NULL, parse_KeyedSub);
	eaDestroy(&s.keyed);

	// Block array: the next element is zero-filled; past the size fails.
	Sub *b0 = (Sub *)TokenStoreAllocCharged(parse_Strs, S_BLOCKS, &s, 0, sizeof(Sub), NULL, NULL, NULL, NULL);
	ASSERT_NE(b0, nullptr);
	// A value that must survive the growth below and the repeated request for index 0.
	b0->value = 5;
	err = 1;
	EXPECT_EQ(TokenStoreAllocCharged(parse_Strs, S_BLOCKS, &s, 2, sizeof(Sub), NULL, NULL, &err, NULL), nullptr);
	EXPECT_EQ(err, 0);
	// Growing a block array may move its elements, so b0 is not used after this call; the first
	// element is read through s.blocks instead.
	Sub *b1 = (Sub *)TokenStoreAllocCharged(parse_Strs, S_BLOCKS, &s, 1, sizeof(Sub), NULL, NULL, NULL, NULL);
	ASSERT_NE(b1, nullptr);
	EXPECT_EQ(b1->value, 0);
	// An index that already exists returns that element untouched, without clearing it, so the 5
	// is still there.
	EXPECT_EQ(TokenStoreAllocCharged(parse_Strs, S_BLOCKS, &s, 0, sizeof(Sub), NULL, NULL, NULL, NULL), s.blocks);
	EXPECT_EQ(s.blocks[0].value, 5);
	EXPECT_EQ(TokenStoreGetNumElems(parse_Strs, S_BLOCKS, &s, NULL), 2);
	// A block array does not know its element type, so the size has to be passed and must match
	// the one used to allocate.
	beaDestroy(&s.blocks, sizeof(Sub));

	// Embedded: the field itself, nothing allocated.
	EXPECT_EQ(TokenStoreAllocCharged(parse_Strs, S_EMBEDDED, &s, 0, sizeof(Sub), NULL, NULL, NULL, NULL),
		&s.embedded);

	// A pointer column that is not a struct; removing keeps the order.
	void *blob = TokenStoreAllocCharged(parse_Strs, S_BLOB, &s, 0, 12, NULL, NULL, NULL, NULL);
	ASSERT_NE(blob, nullptr);
	TokenStoreFreePointer(parse_Strs, S_BLOB, &s, 0, NULL);
	EXPECT_EQ(s.blob, nullptr);
	// These variables lend only their addresses, as three distinct pointers. They must not be
	// freed as strings, so the test removes them and destroys the bare array.
	char x, y, z;
	s.arr = NULL;
	eaPush(&s.arr, &x);
	eaPush(&s.arr, &y);
	eaPush(&s.arr, &z);
	// The element is found by address and returned. The ones after it move down, leaving y then z;
	// a second attempt finds nothing and returns null.
	EXPECT_EQ(TokenStoreRemovePointer(parse_Strs, S_ARR, &s, &x), &x);
	ASSERT_EQ(eaSize(&s.arr), 2);
	EXPECT_EQ(s.arr[0], &y);
	EXPECT_EQ(TokenStoreRemovePointer(parse_Strs, S_ARR, &s, &x), nullptr);
	eaDestroy(&s.arr);

	// A table without a registered name.
	HkAssertRecorder rec;
	// A one-row table on the stack, with no header and no registration. Its single pointer has
	// offset 0, so the variable slot serves as the whole struct.
	ParseTable anon[] = {{"p", TOK_STRUCT_X | TOK_INDIRECT, 0, 8, NULL, 0, NULL}, END_ROW};
	void *slot = NULL;
	void *mem = TokenStoreAllocCharged(anon, 0, &slot, 0, 8, NULL, NULL, NULL, NULL);
	ASSERT_GE(rec.count(), 1);
	EXPECT_STREQ(rec.at(0).expr, "ParserGetTableInfo(pTPIToCharge) && ParserGetTableInfo(pTPIToCharge)->name");
	EXPECT_STREQ(rec.at(0).msg, "TokenStoreAllocCharged called on a struct that wasn't initialized with ParserSetTableInfo!");
	// The missing name is reported, but the allocation still takes place and is stored.
	EXPECT_EQ(slot, mem);
	StructFreeMemory(NULL, mem);
}

// Used-field arrays: 4 bytes for up to 31 columns, 8 from 32.
TEST(TokenStore, UsedFieldBytes)
{
	// One bit per column, in 32-bit words: (columns / 32) * 4 + 4 gives 4 bytes for 31, 8 for 32
	// and 63, and 12 for 64. At exact multiples of 32 this leaves a whole spare word.
	for (int columns : {31, 32, 63, 64}) {
		std::vector<ParseTable> rows;
		std::vector<std::string> names;
		for (int i = 0; i < columns; i++)
			names.push_back("c" + std::to_string(i));
		// Rows are built in a second loop because they keep c_str pointers. If names were still
		// growing, the vector could move its strings and leave earlier rows dangling.
		for (int i = 0; i < columns; i++)
			rows.push_back({names[i].c_str(), TOK_INT_X, 0, 0, NULL, 0, NULL});
		rows.push_back(END_ROW);
		ASSERT_EQ(ParserGetTableNumColumns(rows.data()), columns);
		EXPECT_EQ(TokenStoreGetUsedFieldBytes(rows.data()), (columns / 32) * 4 + 4) << columns;
		// The rows live in a vector that dies with this round, and the next round's table may land
		// at the same address. Clearing the information kept for it prevents a stale answer.
		ParserClearTableInfo(rows.data());
	}
}

TEST(TokenStore, SpecifiedBits)
{
	registerStrs();
	Strs s = {};
	// The used-field column is found by its flag; a table without one gives -1.
	EXPECT_EQ(ParserFindUsedFieldColumn(parse_Strs), S_USED);
	EXPECT_EQ(ParserFindUsedFieldColumn(parse_Nums), -1);
	// The fallback answers only for tables without a used-field row.
	Nums n = {};
	EXPECT_TRUE(TokenIsSpecified(parse_Nums, C_I, &n, -1, 1));
	EXPECT_FALSE(TokenIsSpecified(parse_Nums, C_I, &n, -1, 0));
	// parse_Strs has a used-field row, so its bits decide and the fallback of 1 is ignored. A null
	// bit array, or even a null struct, means that nothing is specified.
	EXPECT_FALSE(TokenIsSpecified(parse_Strs, S_PLAIN, &s, -1, 1));
	EXPECT_FALSE(TokenIsSpecified(parse_Strs, S_PLAIN, NULL, -1, 1));
	// Clearing allocates nothing.
	TokenSetSpecified(parse_Strs, S_PLAIN, &s, -1, 0);
	StructSetFieldSpecified(parse_Strs, S_PLAIN, &s, 0);
	EXPECT_EQ(s.used, nullptr);
	// The bit array is charged to the table that holds it, TsStrs, so this baseline uses that
	// name.
	int live0 = liveAt(TokenStoreGetChargeName(parse_Strs), 100001);
	// The first bit to be set allocates the array and records its size in usedSize. With fewer
	// than 32 columns that is 4 bytes.
	StructSetFieldSpecified(parse_Strs, S_PLAIN, &s, 1);
	ASSERT_NE(s.used, nullptr);
	EXPECT_EQ(s.usedSize, TokenStoreGetUsedFieldBytes(parse_Strs));
	EXPECT_EQ(liveAt(TokenStoreGetChargeName(parse_Strs), 100001), live0 + 1);
	// The fourth argument may name the used-field column directly and spare the search that -1
	// asks for. Both ways reach the same array.
	TokenSetSpecified(parse_Strs, S_BLOB, &s, S_USED, 1);
	EXPECT_TRUE(TokenIsSpecified(parse_Strs, S_PLAIN, &s, -1, 0));
	EXPECT_TRUE(TokenIsSpecified(parse_Strs, S_BLOB, &s, S_USED, 0));
	EXPECT_FALSE(TokenIsSpecified(parse_Strs, S_ESTR, &s, -1, 1));
	// Columns 3 and 17 give bits 3 and 17, so the word is 0x20008.
	EXPECT_EQ(s.used[0], (1u << S_PLAIN) | (1u << S_BLOB));
	// Field names are matched without regard to case. An unknown name and a table without
	// used-field bits both answer false.
	EXPECT_TRUE(TokenIsSpecifiedByName(parse_Strs, &s, "PLAIN"));
	EXPECT_FALSE(TokenIsSpecifiedByName(parse_Strs, &s, "estr"));
	EXPECT_FALSE(TokenIsSpecifiedByName(parse_Strs, &s, "nosuchfield"));
	EXPECT_FALSE(TokenIsSpecifiedByName(parse_Nums, &n, "i"));
	TokenSetSpecified(parse_Strs, S_PLAIN, &s, -1, 0);
	EXPECT_FALSE(TokenIsSpecified(parse_Strs, S_PLAIN, &s, -1, 0));

	HkAssertRecorder rec;
	// S_PLAIN is not the used-field column, so the call asserts and answers false, although the
	// bit for S_BLOB is set and the fallback is 1.
	EXPECT_FALSE(TokenIsSpecified(parse_Strs, S_BLOB, &s, S_PLAIN, 1));
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().msg, "BitFieldIndex specified in TokenIsSpecified is incorrect.");
	// The two setters differ on a table without a used-field row: this one asserts, while
	// StructSetFieldSpecified below does nothing and stays silent.
	TokenSetSpecified(parse_Nums, C_I, &n, -1, 1);
	ASSERT_EQ(rec.count(), 2);
	EXPECT_STREQ(rec.last().expr, "found");
	EXPECT_STREQ(rec.last().msg, "TokenSetSpecified used on a parsetable with no USEDFIELD");
	StructSetFieldSpecified(parse_Nums, C_I, &n, 1); // no used-field row: nothing
	EXPECT_EQ(rec.count(), 2);
	// The bit array is a separate allocation, released like any other pointer column; the live
	// count returns to its baseline.
	TokenStoreFreePointer(parse_Strs, S_USED, &s, 0, NULL);
	EXPECT_EQ(liveAt(TokenStoreGetChargeName(parse_Strs), 100001), live0);
}

TEST(TokenStore, DiffLinesAndEnumNames)
{
	// The lines are appended to one EString, which the first call creates from null. The prefix
	// form stops after the opening quote, so its caller has to add the value, the closing quote
	// and the newline.
	char *out = NULL;
	WriteDiffLine(&out, "Root.Name", "value");
	WriteDiffLine(&out, "Root.Empty", "");
	WriteDiffLinePrefix(&out, "Root.Later");
	EXPECT_STREQ(out, "set Root.Name = \"value\"\nset Root.Empty = \"\"\nset Root.Later = \"");
	estrDestroy(&out);

	// The list opens with the DEFINE_INT marker and ends with DEFINE_END; the pairs between them
	// map text to value. The row refers to it through its subtable field.
	static StaticDefine colours[] = {{DEFINE_INT, 0}, {"Red", 1}, {"Dark Red", 2}, {DEFINE_END, 0}};
	ParseTable rows[] = {{"colour", TOK_INT_X, 0, 0, colours, 0, NULL}, END_ROW};
	HkAssertRecorder rec;
	EXPECT_STREQ(StaticDefineValueToText(rows, 0, 1, 0x400), "Red");
	// A value without an entry gives null and raises nothing.
	EXPECT_EQ(StaticDefineValueToText(rows, 0, 9, 0x400), nullptr);
	EXPECT_STREQ(StaticDefineValueToText(rows, 0, 2, 0), "Dark Red");
	EXPECT_STREQ(StaticDefineValueToText(rows, 0, 2, 0x400 | 0x800), "Dark Red");
	EXPECT_EQ(rec.count(), 0);
	// Of the flag combinations tried, 0x400 alone complains about whitespace in the name; 0, or
	// 0x800 beside it, does not. The name is returned even when the assertion fires.
	EXPECT_STREQ(StaticDefineValueToText(rows, 0, 2, 0x400), "Dark Red");
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().expr, "!StringContainsWhitespace(pRetVal)");
	EXPECT_NE(strstr(rec.last().msg, "trying to write out enum value \"Dark Red\", which contains whitespace"), nullptr);
	// A global switch that silences the whitespace assertion. It is put back to 0 straight away,
	// as it would otherwise affect whatever runs later in the process.
	DontAssertOnSpacesInEnums = 1;
	StaticDefineValueToText(rows, 0, 2, 0x400);
	EXPECT_EQ(rec.count(), 1);
	DontAssertOnSpacesInEnums = 0;
}

namespace {

// Every value a Nums holds, its arrays' elements included.
std::vector<int64_t> numsSnapshot(const Nums &n)
{
	// Flattens the struct into numbers so that two runs can be compared with one equality. The
	// array handles are left out, because their addresses differ from run to run. A field that a
	// new case may change has to be added here, or a difference in it goes unnoticed.
	std::vector<int64_t> v = {n.u8, n.u8fix[0], n.u8fix[1], n.u8fix[2], n.i16, n.i16fix[0], n.i16fix[1], n.i, n.i64,
		n.i64fix[0], n.i64fix[1], (int64_t)(intptr_t)n.ptr};
	for (int k = 0; k < 5; k++)
		v.push_back(n.ifix[k]);
	float fs[3] = {n.f, n.ffix[0], n.ffix[1]};
	for (float f : fs) {
		int32_t bits;
		// Single floats are compared by bit pattern, which also tells 0 from -0.
		memcpy(&bits, &f, 4);
		v.push_back(bits);
	}
	// A negative marker with the length precedes each array: three integers give -1003. It
	// separates neighbouring arrays and makes a different length visible.
	v.push_back(-1000 - ea32Size(&n.iarr));
	for (int k = 0; k < ea32Size(&n.iarr); k++)
		v.push_back(n.iarr[k]);
	v.push_back(-2000 - ea64Size(&n.i64arr));
	for (int k = 0; k < ea64Size(&n.i64arr); k++)
		v.push_back(n.i64arr[k]);
	v.push_back(-3000 - eafSize(&n.farr));
	// Elements are taken in thousandths, so 0.25 becomes 250. That is exact enough for the values
	// the cases use.
	for (int k = 0; k < eafSize(&n.farr); k++)
		v.push_back((int64_t)(n.farr[k] * 1000));
	v.push_back(-4000 - eaSize(&n.ptrarr));
	// The pointers themselves are compared. They refer to static data, so both runs see equal
	// addresses.
	for (int k = 0; k < eaSize(&n.ptrarr); k++)
		v.push_back((int64_t)(intptr_t)n.ptrarr[k]);
	return v;
}

void numsFill(Nums *n)
{
	// Clearing first gives null array handles, without which the appends below would start from
	// garbage. A Nums that still owns arrays must not be passed in, as they would leak.
	memset(n, 0, sizeof(*n));
	for (int k = 0; k < 3; k++) {
		TokenStoreSetInt(parse_Nums, C_IARR, n, k, 10 + k, NULL, NULL);
		TokenStoreSetInt64(parse_Nums, C_I64ARR, n, k, (1ll << 40) + k, NULL, NULL);
		TokenStoreSetF32(parse_Nums, C_FARR, n, k, 0.25f + k, NULL, NULL);
	}
	for (int k = 0; k < 3; k++)
		n->u8fix[k] = (uint8_t)(k + 1), n->ifix[k] = 100 + k;
	n->i16fix[1] = -7;
	n->i64fix[1] = -(1ll << 35);
	n->ffix[1] = 1.5f;
	static const char *texts[] = {"a", "b"};
	// String literals are pushed uncopied, which suits an unowned column: numsFree destroys the
	// array and leaves the texts alone.
	eaPush(&n->ptrarr, (void *)texts[0]);
	eaPush(&n->ptrarr, (void *)texts[1]);
}

void numsFree(Nums *n)
{
	ea32Destroy(&n->iarr);
	ea64Destroy(&n->i64arr);
	ea32Destroy(&n->farr);
	eaDestroy(&n->ptrarr);
}

} // namespace

// The inline forms hand every class but their hot one to a thunk that keeps
// the caller's registers: each such call agrees with the out-of-line form in
// its result, the error flag, the reports and what the struct holds after.
TEST(TokenStore, InlineSlowPathsAgreeWithTheOutOfLineForms)
{
	// Static storage lets the lambdas below use it without a capture, and lambdas must have no
	// capture to convert to plain function pointers.
	static char other[] = "other";
	// Common signature for all cases. Getters return their value as an integer, floats times 1000
	// and strings as an address; setters return 0 and are judged by the state they leave.
	typedef int64_t (*Op)(bool viaInline, Nums *n, int *err, Tokenizer *tok);
// Writes one call in both forms, so the arguments cannot drift apart. It relies on a bool named
// viaInline in the enclosing lambda and pastes the suffix onto the accessor's name.
#define TS_FORM(Name, column, ...) \
	(viaInline ? TokenStore##Name##_inline(parse_Nums, &parse_Nums[column], column, __VA_ARGS__) \
			   : TokenStore##Name(parse_Nums, column, __VA_ARGS__))
	// clang-format off
	static const struct { const char *what; Op op; } cases[] = {
		{ "u8 fixed get", [](bool viaInline, Nums *n, int *err, Tokenizer *) -> int64_t { return TS_FORM(GetU8, C_U8FIX, n, 2, err); } },
		{ "u8 fixed get past", [](bool viaInline, Nums *n, int *err, Tokenizer *) -> int64_t { return TS_FORM(GetU8, C_U8FIX, n, 3, err); } },
		{ "u8 fixed set", [](bool viaInline, Nums *n, int *err, Tokenizer *tok) -> int64_t { TS_FORM(SetU8, C_U8FIX, n, 1, 250, err, tok); return 0; } },
		{ "u8 fixed set past", [](bool viaInline, Nums *n, int *err, Tokenizer *tok) -> int64_t { TS_FORM(SetU8, C_U8FIX, n, 3, 250, err, tok); return 0; } },
		{ "int16 fixed get", [](bool viaInline, Nums *n, int *err, Tokenizer *) -> int64_t { return TS_FORM(GetInt16, C_I16FIX, n, 1, err); } },
		{ "int16 fixed set past", [](bool viaInline, Nums *n, int *err, Tokenizer *tok) -> int64_t { TS_FORM(SetInt16, C_I16FIX, n, -1, 5, err, tok); return 0; } },
		{ "int fixed get", [](bool viaInline, Nums *n, int *err, Tokenizer *) -> int64_t { return TS_FORM(GetInt, C_IFIX, n, 2, err); } },
		{ "int array get", [](bool viaInline, Nums *n, int *err, Tokenizer *) -> int64_t { return TS_FORM(GetInt, C_IARR, n, 1, err); } },
		{ "int array get past", [](bool viaInline, Nums *n, int *err, Tokenizer *) -> int64_t { return TS_FORM(GetInt, C_IARR, n, 3, err); } },
		{ "int array set", [](bool viaInline, Nums *n, int *err, Tokenizer *tok) -> int64_t { TS_FORM(SetInt, C_IARR, n, 0, -9, err, tok); return 0; } },
		{ "int array append", [](bool viaInline, Nums *n, int *err, Tokenizer *tok) -> int64_t { TS_FORM(SetInt, C_IARR, n, 3, 77, err, tok); return 0; } },
		{ "int array set past", [](bool viaInline, Nums *n, int *err, Tokenizer *tok) -> int64_t { TS_FORM(SetInt, C_IARR, n, 4, 77, err, tok); return 0; } },
		{ "int64 fixed get", [](bool viaInline, Nums *n, int *err, Tokenizer *) -> int64_t { return TS_FORM(GetInt64, C_I64FIX, n, 1, err); } },
		{ "int64 array get", [](bool viaInline, Nums *n, int *err, Tokenizer *) -> int64_t { return TS_FORM(GetInt64, C_I64ARR, n, 2, err); } },
		{ "int64 array append", [](bool viaInline, Nums *n, int *err, Tokenizer *tok) -> int64_t { TS_FORM(SetInt64, C_I64ARR, n, 3, -(1ll << 50), err, tok); return 0; } },
		{ "int64 fixed set past", [](bool viaInline, Nums *n, int *err, Tokenizer *tok) -> int64_t { TS_FORM(SetInt64, C_I64FIX, n, 2, 1, err, tok); return 0; } },
		{ "f32 fixed get", [](bool viaInline, Nums *n, int *err, Tokenizer *) -> int64_t { return (int64_t)(TS_FORM(GetF32, C_FFIX, n, 1, err) * 1000); } },
		{ "f32 array get", [](bool viaInline, Nums *n, int *err, Tokenizer *) -> int64_t { return (int64_t)(TS_FORM(GetF32, C_FARR, n, 2, err) * 1000); } },
		{ "f32 array get past", [](bool viaInline, Nums *n, int *err, Tokenizer *) -> int64_t { return (int64_t)(TS_FORM(GetF32, C_FARR, n, -1, err) * 1000); } },
		{ "f32 array set", [](bool viaInline, Nums *n, int *err, Tokenizer *tok) -> int64_t { TS_FORM(SetF32, C_FARR, n, 1, -2.75f, err, tok); return 0; } },
		{ "f32 array append", [](bool viaInline, Nums *n, int *err, Tokenizer *tok) -> int64_t { TS_FORM(SetF32, C_FARR, n, 3, 8.5f, err, tok); return 0; } },
		{ "f32 fixed set past", [](bool viaInline, Nums *n, int *err, Tokenizer *tok) -> int64_t { TS_FORM(SetF32, C_FFIX, n, 2, 1.0f, err, tok); return 0; } },
		{ "string array get", [](bool viaInline, Nums *n, int *err, Tokenizer *) -> int64_t { return (int64_t)(intptr_t)TS_FORM(GetString, C_PTRARR, n, 1, err); } },
		{ "string array get past", [](bool viaInline, Nums *n, int *err, Tokenizer *) -> int64_t { return (int64_t)(intptr_t)TS_FORM(GetString, C_PTRARR, n, 2, err); } },
		{ "pointer array set", [](bool viaInline, Nums *n, int *err, Tokenizer *) -> int64_t { TS_FORM(SetPointer, C_PTRARR, n, 0, other, err); return 0; } },
		{ "pointer array append", [](bool viaInline, Nums *n, int *err, Tokenizer *) -> int64_t { TS_FORM(SetPointer, C_PTRARR, n, 2, other, err); return 0; } },
		{ "pointer array set past", [](bool viaInline, Nums *n, int *err, Tokenizer *) -> int64_t { TS_FORM(SetPointer, C_PTRARR, n, 3, other, err); return 0; } },
		{ "int on a pointer column", [](bool viaInline, Nums *n, int *err, Tokenizer *) -> int64_t { return TS_FORM(GetInt, C_PTR, n, 0, err); } },
		{ "int set on a pointer column", [](bool viaInline, Nums *n, int *err, Tokenizer *tok) -> int64_t { TS_FORM(SetInt, C_PTRARR, n, 0, 5, err, tok); return 0; } },
	};
	// clang-format on
#undef TS_FORM
	for (const auto &c : cases) {
		// Each case runs with both flag values, since the slow path has to keep the rule that 0
		// replaces 1 but not -1.
		for (int start : {1, -1}) {
			int64_t result[2];
			int err[2];
			int reports[2];
			std::string lastReport[2];
			std::vector<int64_t> after[2];
			// Form 0 is the out-of-line call, form 1 the inline one. Each gets a freshly filled
			// struct, because the cases append and overwrite, and a fresh tokenizer, because it
			// reports a line once.
			for (int form = 0; form < 2; form++) {
				Nums n;
				numsFill(&n);
				Tokenizer *tok = textTokenizer();
				HkAssertRecorder rec;
				err[form] = start;
				result[form] = c.op(form == 1, &n, &err[form], tok);
				reports[form] = rec.count();
				// Copied into a string now, as the recorder is gone at the end of the round.
				lastReport[form] = rec.count() ? rec.last().text : "";
				// The snapshot has to be taken before numsFree releases the arrays it reads.
				after[form] = numsSnapshot(n);
				numsFree(&n);
				TokenizerDestroy(tok);
			}
			// Adds the case's name and the starting flag to each failure message below.
			SCOPED_TRACE(testing::Message() << c.what << ", flag " << start);
			EXPECT_EQ(result[1], result[0]);
			EXPECT_EQ(err[1], err[0]);
			EXPECT_EQ(reports[1], reports[0]);
			EXPECT_EQ(lastReport[1], lastReport[0]);
			EXPECT_EQ(after[1], after[0]);
		}
	}
}

#if defined(__GNUC__) && defined(__i386__)
namespace {

// A slow path that wrecks every register a function may clobber.
void slowClobberingAll(TokenStoreSlowCall *call)
{
	// Fills the three caller-saved general registers and xmm0 to xmm7 with ones; comparing a
	// register with itself yields all bits set. A register the thunk forgot to save would come
	// back as 0xFFFFFFFF. The clobber list tells the compiler not to keep values there across the
	// block.
	__asm__ volatile("movl $-1, %%eax\n\tmovl $-1, %%ecx\n\tmovl $-1, %%edx\n\t"
					 "pcmpeqd %%xmm0, %%xmm0\n\tpcmpeqd %%xmm1, %%xmm1\n\tpcmpeqd %%xmm2, %%xmm2\n\t"
					 "pcmpeqd %%xmm3, %%xmm3\n\tpcmpeqd %%xmm4, %%xmm4\n\tpcmpeqd %%xmm5, %%xmm5\n\t"
					 "pcmpeqd %%xmm6, %%xmm6\n\tpcmpeqd %%xmm7, %%xmm7"
		:
		:
		: "eax", "ecx", "edx", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "cc");
	// The 32-bit System V ABI, as GCC applies it, wants the first argument slot on a 16-byte
	// boundary at a call. 1 means aligned and 2 not; 0 would mean that the slow path did not run,
	// since the test clears the block.
	call->result.i = ((uintptr_t)&call & 15) == 0 ? 1 : 2; // the argument slot's alignment
}

} // namespace

// The thunk's contract: every general and xmm register comes back as it
// went in, and the slow path runs on a stack aligned as the ABI wants.
TEST(TokenStore, SlowPathThunkKeepsEveryRegister)
{
	// Shifts the stack by 0, 4, 8 and 12 bytes, the four positions a four-byte aligned stack can
	// have relative to 16.
	for (int misalign = 0; misalign < 16; misalign += 4) {
		TokenStoreSlowCall call = {};
		call.fn = slowClobberingAll;
		TokenStoreSlowCall *arg = &call;
		uint32_t out[3 + 8] = {};
		// Loads a known value into each register, calls the thunk, and stores what comes back. The
		// inputs are pinned to ebx, esi and edi, which a callee must preserve, so they can still
		// be used after the call. The xmm registers are filled while eax still holds its pattern,
		// before it takes the argument. The stack shift is undone at the end, because the compiler
		// does not know of it.
		__asm__ volatile("subl %[mis], %%esp\n\t"
						 "movl $0x11111111, %%eax\n\tmovl $0x22222222, %%ecx\n\tmovl $0x33333333, %%edx\n\t"
						 "movd %%eax, %%xmm0\n\tmovd %%ecx, %%xmm1\n\tmovd %%edx, %%xmm2\n\t"
						 "movd %%eax, %%xmm3\n\tpaddd %%xmm3, %%xmm3\n\tmovd %%ecx, %%xmm4\n\tpaddd %%xmm4, %%xmm4\n\t"
						 "movd %%edx, %%xmm5\n\tpaddd %%xmm5, %%xmm5\n\tmovd %%eax, %%xmm6\n\tpslld $2, %%xmm6\n\t"
						 "movd %%ecx, %%xmm7\n\tpslld $2, %%xmm7\n\t"
						 "movl %[arg], %%eax\n\tcall " TS_ASM_NAME_(TokenStoreSlowThunk) "\n\t"
						 "movl %%eax, 0(%[out])\n\tmovl %%ecx, 4(%[out])\n\tmovl %%edx, 8(%[out])\n\t"
						 "movd %%xmm0, 12(%[out])\n\tmovd %%xmm1, 16(%[out])\n\tmovd %%xmm2, 20(%[out])\n\t"
						 "movd %%xmm3, 24(%[out])\n\tmovd %%xmm4, 28(%[out])\n\tmovd %%xmm5, 32(%[out])\n\t"
						 "movd %%xmm6, 36(%[out])\n\tmovd %%xmm7, 40(%[out])\n\t"
						 "addl %[mis], %%esp"
			:
			: [arg] "b"(arg), [out] "S"(out), [mis] "D"(misalign)
			: "eax", "ecx", "edx", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "memory", "cc");
		// eax carries the block in and comes back holding it.
		const uint32_t want[] = {(uint32_t)(uintptr_t)arg, 0x22222222, 0x33333333, 0x11111111, 0x22222222,
			0x33333333, 0x22222222, 0x44444444, 0x66666666, 0x44444444, 0x88888888};
		// The first three entries are the general registers, the other eight the low 32 bits of
		// each xmm register. Those derive from the same patterns: xmm3 is 0x11111111 doubled,
		// 0x22222222, and xmm7 is 0x22222222 shifted left by two, 0x88888888.
		for (int k = 0; k < 11; k++)
			EXPECT_EQ(out[k], want[k]) << "register " << k << ", stack moved by " << misalign;
		// The callee's first argument slot is 16-byte aligned, whatever the caller's stack.
		EXPECT_EQ(call.result.i, 1) << misalign;
	}
}
#endif
