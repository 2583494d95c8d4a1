// MULTIVAL columns through the struct lifecycle: a created struct holds NON
// values, every copy route (planned copy, clone, compact copy to the heap and
// into an arena) gives the copy payloads of its own in all four storage
// classes, a destroy frees what the values own, and the array copy follows
// the source's nulls and counts; memory use, offsets and the checksum; the
// string form, comparison and difference lines.
#include "hk_test.h"

#include <stddef.h>
#include <string.h>

#include <string>

#include "MultiVal.h"
#include "bitstream.h"
#include "cryptdigest.h"
#include "earray.h"
#include "hk_asserthook.h"
#include "estring.h"
#include "memtrack.h"
#include "parsetableinfo.h"
#include "serialize.h"
#include "structdiffop.h"
#include "structcompare.h"
#include "structdiff.h"
#include "textparser.h"
#include "textparserarrays.h"
#include "textparserclone.h"
#include "textparsercallbacks.h"
#include "textparserdispatch.h"
#include "textparserread.h"
#include "textparserstate.h"
#include "textparserwrite.h"
#include "tokenstore.h"
#include "tokenstorearray.h"

extern int giCurAutoRunStep;

namespace {

struct MultiValEnv : testing::Environment {
	void SetUp() override
	{
		Earray_InitSystem();
		giCurAutoRunStep = 7;
	}
};
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new MultiValEnv);

struct MvRec {
	int before;
	MultiVal single;
	MultiVal fixed[2];
	MultiVal *blocks; // block array of MultiVals
	MultiVal **ptrs;  // pool MultiVals, nulls allowed
	int after;
};

enum { COL_SINGLE = 1, COL_FIXED, COL_BLOCKS, COL_PTRS };

// clang-format off
ParseTable parse_MvRec[] = {
	{ "MvRec",  TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(MvRec), 0, NULL, 0, NULL },
	{ "single", TOK_MULTIVAL_X, offsetof(MvRec, single), 0, NULL, 0, NULL },
	{ "fixed",  TOK_MULTIVAL_X | TOK_FIXED_ARRAY, offsetof(MvRec, fixed), 2, NULL, 0, NULL },
	{ "blocks", TOK_MULTIVAL_X | TOK_EARRAY, offsetof(MvRec, blocks), 0, NULL, 0, NULL },
	{ "ptrs",   TOK_MULTIVAL_X | TOK_INDIRECT | TOK_EARRAY, offsetof(MvRec, ptrs), 0, NULL, 0, NULL },
	{ "before", TOK_INT_X, offsetof(MvRec, before), 0, NULL, 0, NULL },
	{ "after",  TOK_INT_X, offsetof(MvRec, after), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

MultiVal *at(MvRec *r, int column, int index)
{
	return TokenStoreGetMultiVal(parse_MvRec, column, r, index, NULL);
}

void setText(MultiVal *mv, const char *text)
{
	MultiValSetStringCopy(mv, text);
}

// single "alpha"; fixed 7, "beta"; blocks "b0", "b1"; ptrs "p0", null, "p2".
MvRec *makeSource()
{
	MvRec *r = (MvRec *)StructCreate(parse_MvRec);
	r->before = 11;
	r->after = 22;
	setText(&r->single, "alpha");
	MultiValSetInt(&r->fixed[0], 7);
	setText(&r->fixed[1], "beta");
	setText(TokenStoreAllocMultiVal(parse_MvRec, COL_BLOCKS, r, 0, NULL), "b0");
	setText(TokenStoreAllocMultiVal(parse_MvRec, COL_BLOCKS, r, 1, NULL), "b1");
	setText(TokenStoreAllocMultiVal(parse_MvRec, COL_PTRS, r, 0, NULL), "p0");
	eaPush(&r->ptrs, (MultiVal *)NULL);
	setText(TokenStoreAllocMultiVal(parse_MvRec, COL_PTRS, r, 2, NULL), "p2");
	return r;
}

const char *textOf(const MultiVal *mv)
{
	uint8_t ok = 0;
	const char *t = mv ? MultiValGetString(mv, &ok) : NULL;
	return ok ? t : NULL;
}

// The step leaves no block or byte outstanding. Another thread may allocate
// meanwhile: a leak shows in every try, a neighbour's allocation in one.
template <typename Step> bool leavesNothing(Step step)
{
	for (int attempt = 0; attempt < 5; attempt++) {
		uint32_t before[MEMTRACK_OP_COUNTERS], after[MEMTRACK_OP_COUNTERS];
		memTrackGetOpCounters(before);
		step();
		memTrackGetOpCounters(after);
		if (!memcmp(before, after, 4 * sizeof(uint32_t))) // outstanding bytes and blocks
			return true;
	}
	return false;
}

struct Arena {
	alignas(8) char buf[4096];
	size_t used = 0;
	bool holds(const void *p) const { return p >= buf && p < buf + used; }
};
void *arenaAlloc(void *data, size_t size)
{
	Arena *a = (Arena *)data;
	size = (size + 7) & ~(size_t)7;
	if (a->used + size > sizeof(a->buf))
		return NULL;
	void *p = a->buf + a->used;
	memset(p, 0, size);
	a->used += size;
	return p;
}

} // namespace

// A table with a direct or fixed-array MultiVal is no plain data: its
// values may own payloads, which a byte copy would share.
TEST(MultiValColumns, AreNotPlainData)
{
	const uint64_t types[] = {TOK_MULTIVAL_X, TOK_MULTIVAL_X | TOK_FIXED_ARRAY};
	for (uint64_t type : types) {
		SCOPED_TRACE(type);
		ParseTable *t = (ParseTable *)calloc(3, sizeof(ParseTable));
		t[0] = {"MvPlain", TOK_IGNORE | TOK_PARSETABLE_INFO, 64, 0, NULL, 0, NULL};
		t[1] = {"v", type, 0, (type & TOK_FIXED_ARRAY) ? 2 : 0, NULL, 0, NULL};
		ParserSetTableInfoEx(t, 64, NULL, NULL, NULL, 0);
		EXPECT_EQ(ParserGetTablePlainDataSize(t), 0);
		ParserClearTableInfo(t);
		free(t);
	}
}

// A new struct holds NON values and no arrays; init of an array element
// past the end appends a NON value (answer 1), of an element inside the
// struct does nothing (answer 0).
TEST(MultiValColumns, InitGivesNonValues)
{
	MvRec *r = (MvRec *)StructCreate(parse_MvRec);
	ASSERT_NE(r, nullptr);
	EXPECT_EQ((int)r->single.type, (int)MULTI_NONE);
	EXPECT_EQ((int)r->fixed[0].type, (int)MULTI_NONE);
	EXPECT_EQ((int)r->fixed[1].type, (int)MULTI_NONE);
	EXPECT_EQ(r->blocks, nullptr);
	EXPECT_EQ(r->ptrs, nullptr);
	MultiValSetInt(&r->single, 5);
	EXPECT_EQ(nonarray_initstruct(parse_MvRec, COL_SINGLE, r, 0), 0);
	EXPECT_EQ(MultiValGetInt(&r->single, NULL), 5) << "an existing element is left as it is";
	for (int column : {COL_BLOCKS, COL_PTRS}) {
		SCOPED_TRACE(column);
		EXPECT_EQ(nonarray_initstruct(parse_MvRec, column, r, 0), 1);
		ASSERT_EQ(TokenFieldNumElems(parse_MvRec, column, r), 1);
		ASSERT_NE(at(r, column, 0), nullptr);
		EXPECT_EQ((int)at(r, column, 0)->type, (int)MULTI_NONE);
	}
	// A null pointer element gets a pool MultiVal.
	eaPush(&r->ptrs, (MultiVal *)NULL);
	EXPECT_EQ(nonarray_initstruct(parse_MvRec, COL_PTRS, r, 1), 1);
	ASSERT_NE(r->ptrs[1], nullptr);
	EXPECT_EQ((int)r->ptrs[1]->type, (int)MULTI_NONE);
	StructDestroy(parse_MvRec, r);
}

// Every copy route gives each value a payload of its own: the copy reads the
// same after the source is gone, and no payload address is shared.
TEST(MultiValColumns, CopiesAreDeep)
{
	struct Route {
		const char *what;
		bool arena;
		MvRec *(*copy)(MvRec *src, Arena *arena);
	} routes[] = {
		{"planned copy", false,
			[](MvRec *src, Arena *) {
				MvRec *d = (MvRec *)StructCreate(parse_MvRec);
				StructCopyVoid(parse_MvRec, src, d, 0, 0, 0);
				return d;
			}},
		{"clone", false, [](MvRec *src, Arena *) { return (MvRec *)StructClone(parse_MvRec, src); }},
		{"compact copy to the heap", false,
			[](MvRec *src, Arena *) { return (MvRec *)StructCompress(parse_MvRec, src, NULL, NULL, NULL); }},
		{"compact copy into an arena", true,
			[](MvRec *src, Arena *a) { return (MvRec *)StructCompress(parse_MvRec, src, NULL, arenaAlloc, a); }},
	};
	for (const Route &route : routes) {
		SCOPED_TRACE(route.what);
		MvRec *src = makeSource();
		Arena arena;
		MvRec *d = route.copy(src, &arena);
		ASSERT_NE(d, nullptr);
		EXPECT_EQ(d->before, 11);
		EXPECT_EQ(d->after, 22);
		EXPECT_EQ(MultiValGetInt(&d->fixed[0], NULL), 7);
		ASSERT_EQ(TokenFieldNumElems(parse_MvRec, COL_BLOCKS, d), 2);
		ASSERT_EQ(eaSize(&d->ptrs), 3);
		EXPECT_EQ(d->ptrs[1], nullptr);
		EXPECT_NE(d->ptrs[0], src->ptrs[0]);
		struct {
			int column, index;
			const char *text;
		} values[] = {{COL_SINGLE, 0, "alpha"}, {COL_FIXED, 1, "beta"}, {COL_BLOCKS, 0, "b0"}, {COL_BLOCKS, 1, "b1"},
			{COL_PTRS, 0, "p0"}, {COL_PTRS, 2, "p2"}};
		for (const auto &v : values) {
			SCOPED_TRACE(v.text);
			const char *copied = textOf(at(d, v.column, v.index));
			ASSERT_NE(copied, nullptr);
			EXPECT_STREQ(copied, v.text);
			EXPECT_NE(copied, textOf(at(src, v.column, v.index)));
			if (route.arena) {
				EXPECT_TRUE(arena.holds(copied));
			}
		}
		StructDestroy(parse_MvRec, src);
		for (const auto &v : values)
			EXPECT_STREQ(textOf(at(d, v.column, v.index)), v.text);
		if (!route.arena)
			StructDestroy(parse_MvRec, d);
	}
}

// Destroying a struct frees every payload its values own, in all four
// storage classes (the pool keeps its MultiVals: warmed first).
TEST(MultiValColumns, DestroyFreesOwnedPayloads)
{
	StructDestroy(parse_MvRec, makeSource());
	EXPECT_TRUE(leavesNothing([] { StructDestroy(parse_MvRec, makeSource()); }));
}

// A planned copy into a struct that holds values: the destination's arrays
// take the source's counts and nulls, and what it held before is freed.
TEST(MultiValColumns, CopyIntoAFilledStructFollowsTheSource)
{
	struct Case {
		const char *what;
		int blocks;                // destination block elements before
		const char *ptrs[4];       // destination pointer elements before ("" null)
	} cases[] = {
		{"empty destination", 0, {NULL}},
		{"longer destination", 4, {"x0", "x1", "x2", "x3"}},
		{"null where the source has a value", 1, {"", "y1", "", NULL}},
	};
	MvRec *src = makeSource();
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		MvRec *d = (MvRec *)StructCreate(parse_MvRec);
		setText(&d->single, "old single");
		for (int i = 0; i < c.blocks; i++)
			setText(TokenStoreAllocMultiVal(parse_MvRec, COL_BLOCKS, d, i, NULL), "old block");
		for (int i = 0; i < 4 && c.ptrs[i]; i++) {
			if (*c.ptrs[i])
				setText(TokenStoreAllocMultiVal(parse_MvRec, COL_PTRS, d, i, NULL), c.ptrs[i]);
			else
				eaPush(&d->ptrs, (MultiVal *)NULL);
		}
		StructCopyVoid(parse_MvRec, src, d, 0, 0, 0);
		EXPECT_STREQ(textOf(&d->single), "alpha");
		ASSERT_EQ(TokenFieldNumElems(parse_MvRec, COL_BLOCKS, d), 2);
		EXPECT_STREQ(textOf(at(d, COL_BLOCKS, 0)), "b0");
		EXPECT_STREQ(textOf(at(d, COL_BLOCKS, 1)), "b1");
		ASSERT_EQ(eaSize(&d->ptrs), 3);
		EXPECT_STREQ(textOf(d->ptrs[0]), "p0");
		EXPECT_EQ(d->ptrs[1], nullptr);
		EXPECT_STREQ(textOf(d->ptrs[2]), "p2");
		StructDestroy(parse_MvRec, d);
	}
	StructDestroy(parse_MvRec, src);
}

// Memory use is the payload + 12 (+ 16 for a pool element of a pointer
// array); the offset of a column built at run time is 16-aligned and 16
// wide; the checksum follows the values, texts without case.
TEST(MultiValColumns, SizesOffsetsAndChecksum)
{
	MvRec *src = makeSource();
	EXPECT_EQ(nonarray_memusage(parse_MvRec, COL_SINGLE, src, 0, 0), strlen("alpha") + 1 + 12);
	EXPECT_EQ(nonarray_memusage(parse_MvRec, COL_FIXED, src, 0, 0), 8u + 12u) << "an INT";
	EXPECT_EQ(nonarray_memusage(parse_MvRec, COL_PTRS, src, 2, 0), strlen("p2") + 1 + 12 + 16);

	ParseTable row[2] = {{"v", TOK_MULTIVAL_X, 0, 0, NULL, 0, NULL}, {"", 0, 0, 0, NULL, 0, NULL}};
	const size_t starts[][2] = {{0, 0}, {1, 16}, {16, 16}, {20, 32}};
	for (const auto &s : starts) {
		size_t size = s[0];
		nonarray_calcoffset(row, 0, &size);
		EXPECT_EQ(row[0].storeoffset, s[1]);
		EXPECT_EQ(size, s[1] + 16);
	}

	auto crc = [](MvRec *r) {
		cryptAdler32Init();
		for (int column : {COL_SINGLE, COL_BLOCKS, COL_PTRS})
			for (int i = 0; i < TokenFieldNumElems(parse_MvRec, column, r); i++)
				nonarray_updatecrc(parse_MvRec, column, r, i);
		return cryptAdler32Final();
	};
	MvRec *copy = (MvRec *)StructClone(parse_MvRec, src);
	uint32_t base = crc(src);
	EXPECT_EQ(crc(copy), base);
	setText(&copy->single, "ALPHA");
	EXPECT_EQ(crc(copy), base) << "texts feed without case";
	MultiValSetInt(&copy->single, 5);
	EXPECT_NE(crc(copy), base);
	StructDestroy(parse_MvRec, copy);
	StructDestroy(parse_MvRec, src);
}

// ---- string form, comparison and text differences ---------------------------------

namespace {

enum MvKind { K_NON, K_INT, K_FLT, K_INS, K_FLS, K_VEC, K_VC4, K_QAT, K_MAT, K_STR };

void fillKind(MultiVal *mv, MvKind kind, int64_t n)
{
	static const float kFloats[12] = {0.5f, -1.25f, 3, 4, 5.5f, 6, -7, 8, 9.75f, 10, 11, 12};
	switch (kind) {
	case K_NON: MultiValClear(mv); break;
	case K_INT: MultiValSetInt(mv, n); break;
	case K_FLT: MultiValSetFloat(mv, (double)n / 4.0); break;
	case K_INS: {
		int *a = NULL;
		for (int i = 0; i < (int)(n % 4); i++)
			ea32Push(&a, (int)n * (i - 1));
		MultiValSetIntArray(mv, &a);
		ea32Destroy(&a);
		break;
	}
	case K_FLS: {
		float *a = NULL;
		for (int i = 0; i < 3; i++)
			ea32Push((int **)&a, 0);
		for (int i = 0; i < 3; i++)
			a[i] = kFloats[i] * (float)n;
		MultiValSetFloatArray(mv, &a);
		ea32Destroy((int **)&a);
		break;
	}
	case K_VEC: MultiValSetVec3(mv, kFloats); break;
	case K_VC4: MultiValSetVec4(mv, kFloats + 1); break;
	case K_QAT: MultiValSetQuat(mv, kFloats + 2); break;
	case K_MAT: MultiValSetMat4(mv, kFloats); break;
	case K_STR: MultiValSetStringCopy(mv, n ? "Word42" : "a"); break;
	}
}

std::string stringForm(ParseTable *tpi, int column, const void *s, int index, uint32_t flags = 0, int *rc = NULL)
{
	char *out = NULL;
	int r = TYPE_INFO(tpi[column].type).writestring(tpi, column, s, index, &out, flags, 0, 0, __FILE__, __LINE__);
	if (rc)
		*rc = r;
	std::string t = out ? out : "";
	estrDestroy(&out);
	return t;
}

int compareMv(ParseTable *tpi, int column, const void *l, const void *r, int index)
{
	return TYPE_INFO(tpi[column].type).compare(tpi, column, l, r, index, 0, 0, 0);
}

} // namespace

// Every kind a column holds goes through the string form and back into all
// four storage classes equal to its source; the fixed texts of the form.
TEST(MultiValColumns, StringFormRoundTrips)
{
	struct Case {
		MvKind kind;
		int64_t n;
		const char *text;
	};
	const Case cases[] = {
		{K_NON, 0, "00000000 "},
		{K_INT, 7, "00000002 7 "},
		{K_INT, -5, "00000002 -5 "},
		{K_INT, 0x123456789LL, "00000002 4886718345 "}, // above bit 31
		{K_FLT, 10, "00000004 2.5 "},
		{K_INS, 0, "80000005 0 "},
		{K_INS, 3, "80000005 3 -3 0 3 "},
		{K_FLS, 2, "80000006 3 1 -2.5 6 "},
		{K_VEC, 0, "80000007 0.5 -1.25 3 "},
		{K_VC4, 0, "80000008 -1.25 3 4 5.5 "},
		{K_QAT, 0, "8000000A 3 4 5.5 6 "},
		{K_MAT, 0, "80000009 0.5 -1.25 3 4 5.5 6 -7 8 9.75 10 11 12 "},
		{K_STR, 1, "8000000B Word42 "},
		{K_STR, 0, "8000000B a "},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.text);
		MvRec *src = (MvRec *)StructCreate(parse_MvRec);
		MvRec *dst = (MvRec *)StructCreate(parse_MvRec);
		fillKind(&src->single, c.kind, c.n);
		int rc = 0;
		std::string t = stringForm(parse_MvRec, COL_SINGLE, src, 0, 0, &rc);
		EXPECT_EQ(rc, 1);
		EXPECT_EQ(t, c.text);
		for (int column : {COL_SINGLE, COL_FIXED, COL_BLOCKS, COL_PTRS}) {
			SCOPED_TRACE(column);
			int index = column == COL_FIXED ? 1 : 0;
			EXPECT_EQ(FieldReadText(parse_MvRec, column, dst, index, t.c_str()), 1);
			const MultiVal *back = at(dst, column, index);
			ASSERT_NE(back, nullptr);
			EXPECT_EQ(MULTI_KIND(back->type), MULTI_KIND(src->single.type));
			MvRec probe = {}; // a byte view of the element, not owning it
			probe.single = *back;
			EXPECT_EQ(compareMv(parse_MvRec, COL_SINGLE, src, &probe, 0), 0);
			// the element's own form writes the same text
			EXPECT_EQ(stringForm(parse_MvRec, column, dst, index).substr(8), t.substr(8));
		}
		StructDestroy(parse_MvRec, src);
		StructDestroy(parse_MvRec, dst);
	}
}

// The type word is hexadecimal both ways: kinds from 10 (A) up and a
// flagged word come back with their own kind, not a decimal misreading.
TEST(MultiValColumns, StringFormTypeWordIsHexadecimal)
{
	struct Case {
		const char *text;
		uint32_t kind;
		const char *again;
	};
	const Case cases[] = {
		{"0000000A 1 2 3 4 ", MULTI_QUAT, "8000000A 1 2 3 4 "},
		{"0000000B word ", MULTI_STRING, "0000000B word "},
		{"8000000B word ", MULTI_STRING, "0000000B word "},
		{"  00000002 12", MULTI_INT, "00000002 12 "},
		{"00000005 2 -1 9", MULTI_INTARRAY, "80000005 2 -1 9 "},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.text);
		MvRec *r = (MvRec *)StructCreate(parse_MvRec);
		EXPECT_EQ(FieldReadText(parse_MvRec, COL_SINGLE, r, 0, c.text), 1);
		EXPECT_EQ(MULTI_KIND(r->single.type), c.kind);
		EXPECT_EQ(stringForm(parse_MvRec, COL_SINGLE, r, 0), c.again);
		StructDestroy(parse_MvRec, r);
	}
}

// Only the run of letters and digits of a text reads back; texts are
// pooled; malformed forms fail; the human form on write-flag 0x1.
TEST(MultiValColumns, StringFormEdges)
{
	MvRec *r = (MvRec *)StructCreate(parse_MvRec);
	MultiValSetStringCopy(&r->single, "two words");
	EXPECT_EQ(stringForm(parse_MvRec, COL_SINGLE, r, 0), "8000000B two words ");
	MvRec *back = (MvRec *)StructCreate(parse_MvRec);
	EXPECT_EQ(FieldReadText(parse_MvRec, COL_SINGLE, back, 0, stringForm(parse_MvRec, COL_SINGLE, r, 0).c_str()), 1);
	EXPECT_STREQ(textOf(&back->single), "two");
	EXPECT_FALSE(back->single.type & MULTI_OWNED) << "a pooled text is borrowed";

	char *human = NULL;
	MultiValToEString(&r->single, &human);
	EXPECT_EQ(stringForm(parse_MvRec, COL_SINGLE, r, 0, 0x1), human ? human : "");
	estrDestroy(&human);

	const char *const bad[] = {"", "  ", "zz", "00000005", "00000005 -1 ", "00000005 9 1 2", "00000002 x",
		"00000081 1"};
	for (const char *text : bad)
		EXPECT_EQ(FieldReadText(parse_MvRec, COL_SINGLE, back, 0, text), 0) << text;
	StructDestroy(parse_MvRec, back);
	StructDestroy(parse_MvRec, r);
}

// Reading over a value frees what it owned: repeated reads leak nothing.
TEST(MultiValColumns, StringFormReadsFreeTheOldValue)
{
	MvRec *r = (MvRec *)StructCreate(parse_MvRec);
	const char *const texts[] = {"80000009 1 2 3 4 5 6 7 8 9 10 11 12 ", "80000005 3 1 2 3 ", "00000007 1 2 3 "};
	auto readAll = [&] {
		for (const char *t : texts)
			for (int column : {COL_SINGLE, COL_FIXED, COL_BLOCKS, COL_PTRS})
				FieldReadText(parse_MvRec, column, r, 0, t);
	};
	readAll();
	EXPECT_TRUE(leavesNothing(readAll));
	StructDestroy(parse_MvRec, r);
}

// Comparison: kinds by their codes, numbers by value (all 64 bits), texts
// without case, other kinds by size then bytes; a missing left struct is NON.
TEST(MultiValColumns, CompareOrdersValues)
{
	struct Case {
		MvKind lk;
		int64_t ln;
		MvKind rk;
		int64_t rn;
		int sign;
	};
	const Case cases[] = {
		{K_INT, 1, K_INT, 1, 0},
		{K_INT, 1, K_INT, 2, -1},
		{K_INT, 0x100000001LL, K_INT, 1, 1}, // differ above bit 31 only
		{K_FLT, 3, K_FLT, 2, 1},
		{K_STR, 1, K_STR, 1, 0},
		{K_STR, 0, K_STR, 1, -1}, // "a" < "Word42" without case
		{K_INS, 3, K_INS, 3, 0},
		{K_INS, 2, K_INS, 3, -1}, // 2 elements against 3
		{K_FLS, 1, K_FLS, 2, -1},
		{K_VEC, 0, K_VEC, 0, 0},
		{K_NON, 0, K_NON, 0, 0},
		{K_INT, 0, K_FLT, 0, -1},
		{K_STR, 0, K_INT, 0, 1},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << c.lk << "/" << c.ln << " vs " << c.rk << "/" << c.rn);
		MvRec *l = (MvRec *)StructCreate(parse_MvRec);
		MvRec *r = (MvRec *)StructCreate(parse_MvRec);
		fillKind(&l->single, c.lk, c.ln);
		fillKind(&r->single, c.rk, c.rn);
		int got = compareMv(parse_MvRec, COL_SINGLE, l, r, 0);
		EXPECT_EQ((got > 0) - (got < 0), c.sign);
		got = compareMv(parse_MvRec, COL_SINGLE, r, l, 0);
		EXPECT_EQ((got > 0) - (got < 0), -c.sign);
		StructDestroy(parse_MvRec, l);
		StructDestroy(parse_MvRec, r);
	}
	MvRec *r = (MvRec *)StructCreate(parse_MvRec);
	EXPECT_EQ(TYPE_INFO(TOK_MULTIVAL_X).compare(parse_MvRec, COL_SINGLE, NULL, r, 0, 0x1, 0, 0), 0);
	MultiValSetStringCopy(&r->single, "x");
	EXPECT_LT(TYPE_INFO(TOK_MULTIVAL_X).compare(parse_MvRec, COL_SINGLE, NULL, r, 0, 0x1, 0, 0), 0);
	StructDestroy(parse_MvRec, r);
}

// A difference line carries the string form; against an empty struct a NON
// value writes nothing and any other value the same line.
TEST(MultiValColumns, DifferenceLines)
{
	MvRec *r = (MvRec *)StructCreate(parse_MvRec);
	const TokenTypeInfo &row = TYPE_INFO(TOK_MULTIVAL_X);
	char *out = NULL;
	EXPECT_EQ(row.textdiffwithnull(&out, parse_MvRec, COL_SINGLE, r, 0, "P.single", 8, 0, 0, 0, __FILE__, __LINE__), 0);
	EXPECT_EQ(estrLength(&out), 0u);
	struct Case {
		MvKind kind;
		int64_t n;
		const char *line;
	};
	const Case cases[] = {
		{K_INT, 7, "set P.single = \"00000002 7 \"\n"},
		{K_INS, 2, "set P.single = \"80000005 2 -2 0 \"\n"},
		{K_STR, 1, "set P.single = \"8000000B Word42 \"\n"},
	};
	for (const Case &c : cases) {
		fillKind(&r->single, c.kind, c.n);
		estrClear(&out);
		EXPECT_EQ(row.textdiffwithnull(&out, parse_MvRec, COL_SINGLE, r, 0, "P.single", 8, 0, 0, 0, __FILE__, __LINE__),
			1);
		EXPECT_STREQ(out, c.line);
		estrClear(&out);
		row.writehdiff(&out, parse_MvRec, COL_SINGLE, NULL, r, 0, "P.single", 0, 0, 0, __FILE__, __LINE__);
		EXPECT_STREQ(out, c.line);
	}
	estrDestroy(&out);
	StructDestroy(parse_MvRec, r);
}

// ---- text form -------------------------------------------------------------------

// A struct's text names each value's kind and count and reads back equal,
// in every storage class; texts with spaces come back whole.
TEST(MultiValColumns, TextFormRoundTrips)
{
	struct Case {
		MvKind kind;
		int64_t n;
		const char *line; // the single column's line
	};
	const Case cases[] = {
		{K_NON, 0, NULL}, // no line: a created struct holds NON
		{K_INT, -5, "\tsingle INT -5 \r\n"},
		{K_INT, 0x123456789LL, "\tsingle INT 4886718345 \r\n"},
		{K_FLT, 10, "\tsingle FLT 2.500000 \r\n"},
		{K_INS, 3, "\tsingle INS 3 -3 0 3 \r\n"},
		{K_INS, 0, "\tsingle INS 0 \r\n"},
		{K_FLS, 2, NULL},
		{K_VEC, 0, NULL},
		{K_QAT, 0, NULL},
		{K_MAT, 0, NULL},
		{K_STR, 1, "\tsingle STR Word42 \r\n"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << c.kind << "/" << c.n);
		MvRec *src = makeSource();
		fillKind(&src->single, c.kind, c.n);
		fillKind(&src->fixed[0], c.kind, c.n);
		fillKind(TokenStoreAllocMultiVal(parse_MvRec, COL_BLOCKS, src, 1, NULL), c.kind, c.n);
		fillKind(TokenStoreAllocMultiVal(parse_MvRec, COL_PTRS, src, 2, NULL), c.kind, c.n);
		char *text = NULL;
		ParserWriteText(&text, parse_MvRec, src, 0, 0, 0, 0, 0, NULL);
		std::string t = text ? text : "";
		estrDestroy(&text);
		if (c.line) {
			EXPECT_NE(t.find(c.line), std::string::npos) << t;
		}
		if (c.kind == K_NON) {
			EXPECT_EQ(t.find("single"), std::string::npos) << t;
			EXPECT_NE(t.find("\tfixed NON , STR beta \r\n"), std::string::npos) << t;
			EXPECT_NE(t.find("\tptrs STR p0 , NON , NON \r\n"), std::string::npos) << t;
		}
		MvRec *back = (MvRec *)StructCreate(parse_MvRec);
		EXPECT_EQ(ParserReadText(t.c_str(), parse_MvRec, back, 0, "mv", __FUNCTION__, __LINE__), 1) << t;
		EXPECT_EQ(StructCompare(parse_MvRec, src, back, 0, 0, 0), 0) << t;
		StructDestroy(parse_MvRec, back);
		StructDestroy(parse_MvRec, src);
	}
}

// A text with a space is quoted and reads back whole; an unknown kind and a
// short line fail the read.
TEST(MultiValColumns, TextFormEdges)
{
	MvRec *src = (MvRec *)StructCreate(parse_MvRec);
	MultiValSetStringCopy(&src->single, "two words");
	char *text = NULL;
	ParserWriteText(&text, parse_MvRec, src, 0, 0, 0, 0, 0, NULL);
	std::string t = text ? text : "";
	estrDestroy(&text);
	EXPECT_NE(t.find("\tsingle STR \"two words\" \r\n"), std::string::npos) << t;
	MvRec *back = (MvRec *)StructCreate(parse_MvRec);
	EXPECT_EQ(ParserReadText(t.c_str(), parse_MvRec, back, 0, "mv", __FUNCTION__, __LINE__), 1) << t;
	EXPECT_STREQ(textOf(&back->single), "two words");
	StructDestroy(parse_MvRec, back);
	StructDestroy(parse_MvRec, src);

	struct Case {
		const char *text;
		uint32_t kind;
		int count;
	};
	const Case bad[] = {
		{"single XYZ 1\n", MULTI_NONE, 0},
		{"single INS 3 1 2\n", MULTI_INTARRAY, 2},
		{"single VEC 1\n", MULTI_VEC3, 3},
	};
	for (const Case &c : bad) {
		SCOPED_TRACE(c.text);
		MvRec *r = (MvRec *)StructCreate(parse_MvRec);
		EXPECT_EQ(ParserReadText(c.text, parse_MvRec, r, PARSER_NOERRORFSONPARSE, "mv", __FUNCTION__, __LINE__), 0);
		EXPECT_EQ(MULTI_KIND(r->single.type), c.kind);
		MultiValDataInfo info;
		MultiValGetDataInfo(&r->single, &info);
		EXPECT_EQ(info.count, c.count);
		StructDestroy(parse_MvRec, r);
	}
}

// ---- binary form and MultiVal exchange ------------------------------------------

namespace {

SimpleBuf *memoryBuf() { return SimpleBufOpenWrite("", 0, NULL, 0, 0); }

std::string bufBytes(SimpleBuf *buf)
{
	int n = 0;
	const char *data = (const char *)SimpleBufGetData(buf, &n);
	return std::string(data ? data : "", data ? (size_t)n : 0);
}

} // namespace

// Every kind written to a binary record reads back equal in every storage
// class, counting the same bytes; the record starts with the code and NUL.
TEST(MultiValColumns, BinaryFormRoundTrips)
{
	struct Case {
		MvKind kind;
		int64_t n;
		const char *code;
		int size;
	};
	const Case cases[] = {
		{K_NON, 0, "NON", 4},
		{K_INT, 0x123456789LL, "INT", 12},
		{K_FLT, -3, "FLT", 12},
		{K_INS, 3, "INS", 4 + 4 + 12},
		{K_INS, 0, "INS", 8},
		{K_FLS, 2, "FLS", 4 + 4 + 12},
		{K_VEC, 0, "VEC", 16},
		{K_VC4, 0, "VC4", 20},
		{K_QAT, 0, "QAT", 20},
		{K_MAT, 0, "MAT", 52},
		{K_STR, 1, "STR", 4 + 8},
	};
	const TokenTypeInfo &row = TYPE_INFO(TOK_MULTIVAL_X);
	for (const Case &c : cases) {
		SCOPED_TRACE(c.code);
		MvRec *src = (MvRec *)StructCreate(parse_MvRec);
		fillKind(&src->single, c.kind, c.n);
		SimpleBuf *buf = memoryBuf();
		int written = 0;
		EXPECT_EQ(row.writebin(buf, NULL, NULL, parse_MvRec, COL_SINGLE, src, 0, &written, 0, 0), 1);
		EXPECT_EQ(written, c.size);
		std::string bytes = bufBytes(buf);
		ASSERT_EQ((int)bytes.size(), c.size);
		EXPECT_EQ(bytes.substr(0, 4), std::string(c.code, 4));
		if (c.kind == K_STR) {
			EXPECT_EQ(bytes.substr(4, 8), std::string("\x06\0Word42", 8));
		}
		MvRec *dst = (MvRec *)StructCreate(parse_MvRec);
		for (int column : {COL_SINGLE, COL_FIXED, COL_BLOCKS, COL_PTRS}) {
			SCOPED_TRACE(column);
			SimpleBufSeek(buf, 0, 0);
			int read = 0;
			EXPECT_EQ(row.readbin(buf, NULL, parse_MvRec, column, dst, 0, &read, 0, 0), 1);
			EXPECT_EQ(read, c.size);
			MvRec probe = {};
			probe.single = *at(dst, column, 0);
			EXPECT_EQ(compareMv(parse_MvRec, COL_SINGLE, src, &probe, 0), 0);
		}
		SimpleBufClose(buf);
		StructDestroy(parse_MvRec, dst);
		StructDestroy(parse_MvRec, src);
	}
}

// An unknown code fails the read (0), a record cut short answers -1, and
// neither changes the element.
TEST(MultiValColumns, BinaryFormRefusals)
{
	struct Case {
		std::string bytes;
		int result;
	};
	const Case cases[] = {
		{std::string("XYZ\0", 4), 0},
		{std::string("INT\0\1\0", 6), -1},
		{std::string("INS\0\5\0\0\0\1\0\0\0", 12), 0}, // five values announced, one there
		{std::string("IN", 2), -1},
	};
	const TokenTypeInfo &row = TYPE_INFO(TOK_MULTIVAL_X);
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::PrintToString(c.bytes));
		SimpleBuf *buf = memoryBuf();
		SimpleBufWrite(c.bytes.data(), (int)c.bytes.size(), buf);
		SimpleBufSeek(buf, 0, 0);
		MvRec *r = (MvRec *)StructCreate(parse_MvRec);
		MultiValSetInt(&r->single, 9);
		int read = 0;
		EXPECT_EQ(row.readbin(buf, NULL, parse_MvRec, COL_SINGLE, r, 0, &read, 0, 0), c.result);
		EXPECT_EQ(r->single.intval, 9);
		SimpleBufClose(buf);
		StructDestroy(parse_MvRec, r);
	}
}

// The element to and from a MultiVal: copies both ways, a dummy without a
// struct; a diff operand is a copy of the new struct's value.
TEST(MultiValColumns, ExchangeWithMultiVals)
{
	const TokenTypeInfo &row = TYPE_INFO(TOK_MULTIVAL_X);
	MvRec *r = makeSource();
	MultiVal out = {};
	EXPECT_EQ(row.tomultival(parse_MvRec, COL_PTRS, r, 2, &out, 0, 0), 1);
	EXPECT_STREQ(textOf(&out), "p2");
	EXPECT_NE(out.str, r->ptrs[2]->str) << "a copy of its own";
	MultiValClear(&out);
	EXPECT_EQ(row.tomultival(parse_MvRec, COL_SINGLE, NULL, 0, &out, 0, 0), 0);
	out.type = MULTI_INT;
	EXPECT_EQ(row.tomultival(parse_MvRec, COL_SINGLE, NULL, 0, &out, 0, 1), 1);
	EXPECT_EQ(out.type, (MultiValType)MULTI_NONE);

	MultiVal in = {};
	MultiValSetStringCopy(&in, "gamma");
	for (int column : {COL_SINGLE, COL_FIXED, COL_BLOCKS, COL_PTRS}) {
		// a new block element; an existing element elsewhere
		int index = column == COL_BLOCKS ? 2 : column == COL_SINGLE ? 0 : 1;
		EXPECT_EQ(row.frommultival(parse_MvRec, column, r, index, &in), 1);
		EXPECT_STREQ(textOf(at(r, column, index)), "gamma") << column;
		EXPECT_NE(at(r, column, index)->str, in.str) << column;
	}
	MultiValClear(&in);

	StructDiffOp **ops = NULL;
	row.appendmultival(&ops, parse_MvRec, COL_SINGLE, NULL, r, 0, "", 0, 0, 0, __FILE__, __LINE__);
	EXPECT_EQ(eaSize(&ops), 0) << "no entry to give the value to";
	StructDiffOp *op = (StructDiffOp *)calloc(1, sizeof(StructDiffOp));
	eaPush(&ops, op);
	row.appendmultival(&ops, parse_MvRec, COL_SINGLE, NULL, r, 0, "", 0, 0, 0, __FILE__, __LINE__);
	ASSERT_NE(op->Operand, nullptr);
	EXPECT_STREQ(textOf(op->Operand), "gamma");
	MultiValDestroy(op->Operand);
	free(op);
	eaDestroy(&ops);
	StructDestroy(parse_MvRec, r);
}

// A block or array value unpacked over another frees the one before it:
// repeated unpacks leak nothing.
TEST(MultiValColumns, UnpackedBlocksAndArraysAreOwned)
{
	const TokenTypeInfo &row = TYPE_INFO(TOK_MULTIVAL_X);
	for (MvKind kind : {K_VEC, K_MAT, K_INS, K_FLS}) {
		SCOPED_TRACE(kind);
		MvRec *src = (MvRec *)StructCreate(parse_MvRec);
		fillKind(&src->single, kind, 3);
		alignas(8) char buffer[512];
		BitStream bs;
		initBitStream(&bs, buffer, sizeof(buffer), BS_WRITE, 0, NULL);
		EXPECT_EQ(row.bitpack(parse_MvRec, COL_SINGLE, src, 0, &bs), 1);
		MvRec *dst = (MvRec *)StructCreate(parse_MvRec);
		auto unpack = [&] {
			bsChangeMode(&bs, BS_READ);
			row.unbitpack(parse_MvRec, COL_SINGLE, dst, 0, &bs);
		};
		unpack();
		EXPECT_EQ(compareMv(parse_MvRec, COL_SINGLE, src, dst, 0), 0);
		EXPECT_TRUE(leavesNothing(unpack));
		StructDestroy(parse_MvRec, dst);
		StructDestroy(parse_MvRec, src);
	}
}

// A byte swap of a MultiVal cannot be undone: refused with the fatal
// assertion, the value left as it was; kinds without values are refused by
// the forms.
TEST(MultiValColumns, RefusedOperations)
{
	const TokenTypeInfo &row = TYPE_INFO(TOK_MULTIVAL_X);
	MvRec *r = (MvRec *)StructCreate(parse_MvRec);
	MultiValSetInt(&r->single, 0x0102);
	{
		HkAssertRecorder rec;
		row.endianswap(parse_MvRec, COL_SINGLE, r, 0);
		ASSERT_EQ(rec.count(), 1);
		EXPECT_EQ(rec.last().kind, HK_RAISED_FATAL_ASSERT);
		EXPECT_STREQ(rec.last().msg, "EndianSwap is non-reversable for MultiVals");
	}
	EXPECT_EQ(r->single.intval, 0x0102);
	int dummy = 0;
	MultiValSetPointer(&r->single, &dummy);
	{
		HkAssertRecorder rec;
		int rc = -1;
		stringForm(parse_MvRec, COL_SINGLE, r, 0, 0, &rc);
		EXPECT_EQ(rc, 0) << "a pointer has no string form";
		SimpleBuf *buf = memoryBuf();
		int written = 0;
		EXPECT_EQ(row.writebin(buf, NULL, NULL, parse_MvRec, COL_SINGLE, r, 0, &written, 0, 0), 0);
		EXPECT_TRUE(rec.raised("0"));
		EXPECT_EQ(rec.contains("This type of MultiVal is unsupported."), 1);
		SimpleBufClose(buf);
	}
	MultiValClear(&r->single);
	StructDestroy(parse_MvRec, r);
}

// Against an empty struct the element-wise and the two-struct difference
// writers give the same lines (a program stops when they differ), NON and
// null elements of arrays included.
TEST(MultiValColumns, NullDifferenceFormsAgree)
{
	MvRec *r = makeSource();
	MultiValClear(TokenStoreAllocMultiVal(parse_MvRec, COL_BLOCKS, r, 0, NULL));
	MultiValClear(&r->fixed[0]);
	MultiValSetInt(&r->fixed[1], 5);
	char *withNull = NULL, *fromNothing = NULL;
	StructTextDiffWithNull_dbg(&withNull, parse_MvRec, r, "P", 1, 0, 0, 0, 0, 0, __FILE__, __LINE__);
	StructWriteTextDiffInternal(&fromNothing, parse_MvRec, NULL, r, "P", 0, 0, 0, 0, 0, 1, 0, __FILE__, __LINE__);
	EXPECT_STREQ(withNull, fromNothing);
	// NON array elements keep their lines, a NON fixed element has none
	EXPECT_NE(strstr(withNull, "set P.blocks[0] = \"00000000 \"\n"), nullptr);
	EXPECT_NE(strstr(withNull, "set P.ptrs[1] = \"00000000 \"\n"), nullptr);
	EXPECT_EQ(strstr(withNull, "P.fixed[0]"), nullptr);
	estrDestroy(&withNull);
	estrDestroy(&fromNothing);
	StructDestroy(parse_MvRec, r);
}
