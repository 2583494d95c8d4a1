// Field services over generated tables: polymorph membership, a column or
// one element as text into a caller buffer, MultiVal conversion per type, the source-file
// field, alias rows, offsets and sizes of run-time tables (with the
// recursion report), and struct arithmetic and dynamic operations over
// numbers, angles and sub-structs.
#include "hk_test.h"

#include <string.h>

#include <string>

#include "MultiVal.h"
#include "autorun.h"
#include "earray.h"
#include "estring.h"
#include "hk_asserthook.h"
#include "parsetableinfo.h"
#include "stringcache.h"
#include "parsetablecrc.h"
#include "structcompare.h"
#include "structmemory.h"
#include "textparser.h"
#include "textparserfield.h"
#include "textparserfield_unit.h"
#include "textparserfield_unit_h_ast.h"
#include "tokenstore.h"

namespace {

class FieldTest : public testing::Test {
  protected:
	static void SetUpTestSuite() { DO_AUTO_RUNS(); }
};

int col(ParseTable *tpi, const char *name)
{
	int c = -1;
	EXPECT_TRUE(ParserFindColumn(tpi, name, &c)) << name;
	return c;
}

// ---- polymorph tables ----------------------------------------------------------------------

TEST_F(FieldTest, PolyTableNamesItsChildrenAndReportsOtherRows)
{
	EXPECT_TRUE(PolyTableContains(polyTable_FldShape, parse_FldCircle));
	EXPECT_TRUE(PolyTableContains(polyTable_FldShape, parse_FldSquare));
	EXPECT_FALSE(PolyTableContains(polyTable_FldShape, parse_FldLeaf));
	EXPECT_FALSE(PolyTableContains(polyTable_FldShape, parse_FldShape));

	// A flagged row is reported and skipped: its table is not found, the
	// plain row after it still is.
	// clang-format off
	ParseTable bad[] = {
		{ "Circle", TOK_STRUCT_X | TOK_INDIRECT, 0, 0, parse_FldCircle, 0, NULL },
		{ "Square", TOK_STRUCT_X, 0, 0, parse_FldSquare, 0, NULL },
		{ "", 0, 0, 0, NULL, 0, NULL },
	};
	// clang-format on
	HkAssertRecorder rec;
	EXPECT_FALSE(PolyTableContains(bad, parse_FldCircle));
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().expr, "polytable[i].type == TOK_STRUCT_X");
	EXPECT_STREQ(rec.last().msg, "Non-polytable parse table given to PolyTableContains");
	EXPECT_TRUE(PolyTableContains(bad, parse_FldSquare));
}

// ---- one element as text -------------------------------------------------------------------

TEST_F(FieldTest, TextToBufferCopiesOnSuccessAndLeavesTheBufferOnFailure)
{
	FldValues *v = (FldValues *)StructCreate(parse_FldValues);
	v->count = -1234;
	v->ratio = 2.5f;
	v->text = StructAllocString("hello world");
	ea32Push(&v->ints, 7);
	ea32Push(&v->ints, 9);
	v->fixed[1] = 7;

	struct Case {
		const char *column;
		int index;
		int size;
		bool ok;
		const char *text; // the buffer afterwards; null: untouched
	} cases[] = {
		// clang-format off
		{ "count", 0, 16, true, "-1234" },
		{ "ratio", 0, 16, true, "2.5" },
		{ "text", 0, 16, true, "hello world" },
		{ "ints", 0, 16, true, "7" },
		{ "ints", 3, 16, false, NULL },   // no such element
		{ "cache", 0, 16, false, NULL },  // a type without a text form
		{ "text", 0, 6, false, "" },      // does not fit: the bounded copy empties it
		// Whole columns (index -1).
		{ "count", -1, 16, true, "-1234" },
		{ "fixed", -1, 16, true, "0, 7" },
		{ "ints", -1, 16, true, "7, 9" },
		{ "cache", -1, 16, false, NULL },
		{ "ints", -1, 4, false, "" },
		// clang-format on
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << c.column << "[" << c.index << "] size " << c.size);
		char buffer[32];
		memset(buffer, 'X', sizeof(buffer));
		HkAssertRecorder rec;
		int column = col(parse_FldValues, c.column);
		if (c.index < 0) {
			EXPECT_EQ(TokenWriteTextToBuffer(parse_FldValues, column, v, buffer, c.size, 0), c.ok);
		} else {
			EXPECT_EQ(FieldWriteTextToBuffer(parse_FldValues, column, v, c.index, buffer, c.size, 0), c.ok);
		}
		if (c.text) {
			EXPECT_STREQ(buffer, c.text);
		} else {
			for (size_t i = 0; i < sizeof(buffer); i++)
				ASSERT_EQ(buffer[i], 'X') << "byte " << i;
		}
		if (c.text && !c.ok) {
			EXPECT_EQ(rec.errors(), 1) << "the overflow is reported";
		}
	}
	StructDestroy(parse_FldValues, v);
}

// ---- MultiVal conversion ---------------------------------------------------------------------

TEST_F(FieldTest, MultiValConversionPerTypeBothWays)
{
	FldValues *v = (FldValues *)StructCreate(parse_FldValues);
	v->small = 200;
	v->medium = -300;
	v->count = 123456;
	v->big = -5000000000ll;
	v->ratio = 0.75f;
	v->text = StructAllocString("alpha");
	v->path = StructAllocString("dir/file.txt");
	strcpy(v->buf, "inline");
	v->bit = 5;
	v->on = true;
	v->opt = (FldLeaf *)StructCreate(parse_FldLeaf);

	struct Case {
		const char *column;
		uint32_t kind;
		int64_t i;
		double f;
		const char *s;
	} cases[] = {
		{"small", MULTI_INT, 200, 0, NULL},
		{"medium", MULTI_INT, -300, 0, NULL},
		{"count", MULTI_INT, 123456, 0, NULL},
		{"big", MULTI_INT, -5000000000ll, 0, NULL},
		{"bit", MULTI_INT, 5, 0, NULL},
		{"on", MULTI_INT, 1, 0, NULL},
		{"ratio", MULTI_FLOAT, 0, 0.75, NULL},
		{"text", MULTI_STRING, 0, 0, "alpha"},
		{"path", MULTI_STRING, 0, 0, "dir/file.txt"},
		{"buf", MULTI_STRING, 0, 0, "inline"},
		{"opt", MULTI_NP_POINTER, 0, 0, NULL},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.column);
		int column = col(parse_FldValues, c.column);
		MultiVal mv = {};
		// A struct pointer is never copied: the element form without copies.
		if (c.kind == MULTI_NP_POINTER) {
			ASSERT_EQ(FieldToMultiVal(parse_FldValues, column, v, 0, &mv, 0, 0), 1);
		} else {
			ASSERT_EQ(TokenToMultiVal(parse_FldValues, column, v, &mv), 1);
		}
		EXPECT_EQ(MULTI_KIND(mv.type), c.kind);
		uint8_t ok = 0;
		if (c.kind == MULTI_INT) {
			EXPECT_EQ(MultiValGetInt(&mv, &ok), c.i);
		} else if (c.kind == MULTI_FLOAT) {
			EXPECT_EQ(MultiValGetFloat(&mv, &ok), c.f);
		} else if (c.kind == MULTI_STRING) {
			EXPECT_STREQ(MultiValGetString(&mv, &ok), c.s);
		} else {
			EXPECT_EQ(MultiValGetPointer(&mv, &ok), v->opt);
		}
		EXPECT_TRUE(ok);

		// Type only, no struct: an empty MultiVal of the same kind.
		MultiVal kind = {};
		EXPECT_EQ(FieldToMultiVal(parse_FldValues, column, NULL, 0, &kind, 0, 1), 1);
		EXPECT_EQ(MULTI_KIND(kind.type), c.kind);
		MultiVal none = {};
		EXPECT_EQ(FieldToMultiVal(parse_FldValues, column, NULL, 0, &none, 0, 0), 0);
		EXPECT_EQ(none.type, 0u);

		// Back into a fresh struct.
		FldValues *w = (FldValues *)StructCreate(parse_FldValues);
		if (c.kind != MULTI_NP_POINTER) {
			EXPECT_EQ(TokenFromMultiVal(parse_FldValues, column, w, &mv), 1);
			MultiVal again = {};
			ASSERT_EQ(TokenToMultiVal(parse_FldValues, column, w, &again), 1);
			std::string back = MultiValPrint(&again);
			EXPECT_EQ(back, std::string(MultiValPrint(&mv)));
			MultiValClear(&again);
		} else {
			EXPECT_EQ(TokenFromMultiVal(parse_FldValues, column, w, &mv), 0) << "structs do not come from MultiVals";
		}
		StructDestroy(parse_FldValues, w);
		MultiValClear(&mv);
	}

	// Strings: copied on request, else the struct's own text.
	int text = col(parse_FldValues, "text");
	MultiVal own = {}, borrowed = {};
	ASSERT_EQ(FieldToMultiVal(parse_FldValues, text, v, 0, &own, 1, 0), 1);
	ASSERT_EQ(FieldToMultiVal(parse_FldValues, text, v, 0, &borrowed, 0, 0), 1);
	EXPECT_NE(own.str, v->text);
	EXPECT_TRUE(own.type & MULTI_OWNED);
	EXPECT_EQ(borrowed.str, v->text);
	MultiValClear(&own);
	MultiValClear(&borrowed);

	// Array columns: not through the single-field forms; an element is.
	ea32Push(&v->ints, 9);
	MultiVal mv = {};
	EXPECT_EQ(TokenToMultiVal(parse_FldValues, col(parse_FldValues, "ints"), v, &mv), 0);
	EXPECT_EQ(TokenToMultiVal(parse_FldValues, col(parse_FldValues, "fixed"), v, &mv), 0);
	EXPECT_EQ(TokenFromMultiVal(parse_FldValues, col(parse_FldValues, "ints"), v, &mv), 0);
	EXPECT_EQ(FieldToMultiVal(parse_FldValues, col(parse_FldValues, "ints"), v, 0, &mv, 0, 0), 1);
	EXPECT_EQ(MultiValGetInt(&mv, NULL), 9);
	// No slot: 0.
	EXPECT_EQ(TokenToMultiVal(parse_FldValues, col(parse_FldValues, "cache"), v, &mv), 0);
	StructDestroy(parse_FldValues, v);
}

// ---- source file ------------------------------------------------------------------------------

TEST_F(FieldTest, SourceFileInEveryClassTheFieldTakes)
{
	const char *pooled = allocAddString("Data/Defs/Thing.def");

	FldFile *f = (FldFile *)StructCreate(parse_FldFile);
	EXPECT_EQ(ParserGetFilename(parse_FldFile, f), nullptr);
	ParserSetFilename(parse_FldFile, f, "Data/Defs/Thing.def");
	EXPECT_STREQ(ParserGetFilename(parse_FldFile, f), pooled) << "the interned form";
	EXPECT_EQ(f->other, nullptr) << "only the first such row";
	EXPECT_EQ(ParserGetFilename(parse_FldFile, NULL), nullptr);
	ParserSetFilename(parse_FldFile, NULL, "x");
	StructDestroy(parse_FldFile, f);

	// An embedded buffer and a pointer array (tables built at run time).
	struct FileBuf {
		char file[64];
	} buf = {};
	struct FileList {
		char **files;
	} list = {};
	// clang-format off
	ParseTable bufTable[] = {
		{ "file", TOK_CURRENTFILE_X, 0, 64, NULL, 0, NULL },
		{ "", 0, 0, 0, NULL, 0, NULL },
	};
	ParseTable listTable[] = {
		{ "files", TOK_CURRENTFILE_X | TOK_INDIRECT | TOK_EARRAY, 0, 0, NULL, 0, NULL },
		{ "", 0, 0, 0, NULL, 0, NULL },
	};
	// clang-format on
	ParserSetFilename(bufTable, &buf, "Data/Defs/Thing.def");
	EXPECT_STREQ(buf.file, pooled);
	EXPECT_EQ(ParserGetFilename(bufTable, &buf), buf.file);
	EXPECT_EQ(ParserGetFilename(listTable, &list), nullptr) << "empty array";
	char first[] = "Data/Defs/First.def", second[] = "Data/Defs/Second.def";
	eaPush(&list.files, first);
	eaPush(&list.files, second);
	EXPECT_EQ(ParserGetFilename(listTable, &list), first);
	eaDestroy(&list.files);

	// No such row: nothing.
	FldLeaf leaf = {};
	EXPECT_EQ(ParserGetFilename(parse_FldLeaf, &leaf), nullptr);
	ParserSetFilename(parse_FldLeaf, &leaf, "x");
	EXPECT_EQ(leaf.n, 0);

	// A class a file name never takes.
	char names[2][8] = {};
	// clang-format off
	ParseTable fixed[] = {
		{ "files", TOK_CURRENTFILE_X | TOK_FIXED_ARRAY, 0, 2, NULL, 0, NULL },
		{ "", 0, 0, 0, NULL, 0, NULL },
	};
	// clang-format on
	HkAssertRecorder rec;
	EXPECT_EQ(ParserGetFilename(fixed, names), nullptr);
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().expr,
		"TokenStoreIsCompatible(tpi[column].type, (1 << 0) | (1 << 3) | (1 << 5)) && \"internal textparser error\"");
}

// ---- alias rows ---------------------------------------------------------------------------------

TEST_F(FieldTest, AliasRowsFindTheirRealRow)
{
	int count = col(parse_FldArith, "count");
	int alias = col(parse_FldArith, "countAlias");
	ASSERT_NE(count, alias);
	EXPECT_EQ(ParserFindAliasedColumn(parse_FldArith, alias), count);
	EXPECT_EQ(ParserFindAliasedColumn(parse_FldArith, count), -1) << "no other real row shares it";
	EXPECT_EQ(ParserFindAliasedColumn(parse_FldArith, col(parse_FldArith, "ratio")), -1);

	// Bits of one word are told apart by param; a different type at the same
	// offset is not the real row.
	// clang-format off
	ParseTable bits[] = {
		{ "low",   TOK_BIT, 0, 0x010000, NULL, 0, NULL },
		{ "high",  TOK_BIT, 0, 0x010001, NULL, 0, NULL },
		{ "word",  TOK_INT_X, 0, 0, NULL, 0, NULL },
		{ "high2", TOK_BIT | TOK_REDUNDANTNAME, 0, 0x010001, NULL, 0, NULL },
		{ "word2", TOK_INT_X | TOK_REDUNDANTNAME, 0, 0, NULL, 0, NULL },
		{ "", 0, 0, 0, NULL, 0, NULL },
	};
	// clang-format on
	EXPECT_EQ(ParserFindAliasedColumn(bits, 3), 1);
	EXPECT_EQ(ParserFindAliasedColumn(bits, 4), 2);
	EXPECT_EQ(ParserFindAliasedColumn(bits, 0), -1);
}

// ---- offsets and sizes ---------------------------------------------------------------------------

// clang-format off
ParseTable rtInner[] = {
	{ "Inner", TOK_IGNORE | TOK_PARSETABLE_INFO, 0, 0, NULL, 0, NULL },
	{ "a", TOK_U8_X, 0, 0, NULL, 0, NULL },
	{ "b", TOK_INT_X, 0, 0, NULL, 0, NULL },
	{ "back", TOK_STRUCT_X | TOK_INDIRECT, 0, 0, NULL, 0, NULL }, // points at the outer table
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// The header row's creation-offset bits overlap the storage flags: the walk
// must not place it.
ParseTable rtOuter[] = {
	{ "Outer", TOK_IGNORE | TOK_PARSETABLE_INFO | (5ull << TOK_HEADER_CREATIONOFFSET_SHIFT), 0, 0, NULL, 0, NULL },
	{ "tag", TOK_U8_X, 0, 0, NULL, 0, NULL },
	{ "h", TOK_INT16_X, 0, 0, NULL, 0, NULL },
	{ "in", TOK_STRUCT_X, 0, 0, rtInner, 0, NULL },
	{ "c", TOK_U8_X, 0, 0, NULL, 0, NULL },
	{ "list", TOK_INT_X | TOK_EARRAY, 0, 0, NULL, 0, NULL },
	{ "fix", TOK_INT_X | TOK_FIXED_ARRAY, 0, 2, NULL, 0, NULL },
	{ "opt", TOK_STRUCT_X | TOK_INDIRECT, 0, 0, rtInner, 0, NULL },
	{ "cAlias", TOK_U8_X | TOK_REDUNDANTNAME, 0, 0, NULL, 0, NULL },
	{ "big", TOK_INT64_X, 0, 0, NULL, 0, NULL },
	{ "tail", TOK_U8_X, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

TEST_F(FieldTest, RunTimeTableOffsetsAndSizes)
{
	rtInner[3].subtable = rtOuter;
	int size = ParserCalcTableOffsets(rtOuter, 0);
	// Inner: a 0, b 4, back 8: 12 bytes.
	EXPECT_EQ(rtInner[1].storeoffset, 0u);
	EXPECT_EQ(rtInner[2].storeoffset, 4u);
	EXPECT_EQ(rtInner[3].storeoffset, 8u);
	struct Want {
		int row;
		uint32_t offset;
	} want[] = {
		{1, 0},  // tag
		{2, 2},  // h
		{3, 4},  // in: embedded at the running size, 12 bytes
		{4, 16}, // c
		{5, 20}, // list: handle aligned to the pointer size
		{6, 24}, // fix: two ints
		{7, 32}, // opt
		{8, 0},  // cAlias: not placed
		{9, 40}, // big: aligned to 8
		{10, 48},
	};
	for (const Want &w : want)
		EXPECT_EQ(rtOuter[w.row].storeoffset, w.offset) << rtOuter[w.row].name;
	EXPECT_EQ(size, 52);
	EXPECT_EQ(rtOuter[0].storeoffset, 0u) << "the header row is not placed";
	// Every struct row's param is its sub-table's size, pointers included.
	EXPECT_EQ(rtOuter[3].param, 12);
	EXPECT_EQ(rtOuter[7].param, 12);
	EXPECT_EQ(rtInner[3].param, 52) << "the back pointer learns the outer size in the second pass";

	// Again, and for this table only: the same layout, the params kept.
	HkAssertRecorder rec;
	EXPECT_EQ(ParserCalcTableOffsets(rtOuter, 0), 52);
	EXPECT_EQ(ParserCalcTableOffsets(rtOuter, 1), 52);
	EXPECT_EQ(rec.count(), 0);
}

TEST_F(FieldTest, OffsetThatChangesIsAnAssertion)
{
	// clang-format off
	ParseTable t[] = {
		{ "a", TOK_U8_X, 0, 0, NULL, 0, NULL },
		{ "b", TOK_INT_X, 7, 0, NULL, 0, NULL }, // wrongly placed before
		{ "c", TOK_INT_X, 0, 0, NULL, 0, NULL },
		{ "", 0, 0, 0, NULL, 0, NULL },
	};
	// clang-format on
	HkAssertRecorder rec;
	EXPECT_EQ(ParserCalcTableOffsets(t, 1), 12);
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().expr, "iOldOffset == 0 || iOldOffset == pti[iColumn].storeoffset");
	EXPECT_EQ(t[1].storeoffset, 4u);
}

TEST_F(FieldTest, LayoutAfterFirstUseDropsTheCompareAndChecksumPlans)
{
	// clang-format off
	static ParseTable late[] = {
		{ "Late", TOK_IGNORE | TOK_PARSETABLE_INFO, 0, 0, NULL, 0, NULL },
		{ "a", TOK_INT_X, 0, 0, NULL, 0, NULL },
		{ "b", TOK_INT_X, 0, 0, NULL, 0, NULL },
		{ "c", TOK_INT_X, 0, 0, NULL, 0, NULL },
		{ "", 0, 0, 0, NULL, 0, NULL },
	};
	// clang-format on
	int x[3] = {1, 2, 3}, y[3] = {1, 2, 4};
	// Before the layout every row reads the first word: the plans are built
	// on that.
	EXPECT_EQ(StructCompare(late, x, y, 0, 0, 0), 0);
	EXPECT_EQ(StructCalcCRC(late, x), StructCalcCRC(late, y));
	EXPECT_EQ(ParserCalcTableOffsets(late, 1), 12);
	EXPECT_LT(StructCompare(late, x, y, 0, 0, 0), 0) << "the third word differs";
	EXPECT_NE(StructCalcCRC(late, x), StructCalcCRC(late, y));
	y[2] = 3;
	EXPECT_EQ(StructCompare(late, x, y, 0, 0, 0), 0);
	EXPECT_EQ(StructCalcCRC(late, x), StructCalcCRC(late, y));
	ParserClearTableInfo(late);
}

// clang-format off
ParseTable recB[] = {
	{ "v", TOK_INT_X, 0, 0, NULL, 0, NULL },
	{ "a", TOK_STRUCT_X, 0, 0, NULL, 0, NULL }, // embeds the table that embeds it
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable recA[] = {
	{ "w", TOK_INT_X, 0, 0, NULL, 0, NULL },
	{ "b", TOK_STRUCT_X, 0, 0, recB, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

TEST_F(FieldTest, EmbeddedRecursionIsReportedAndGetsNoSize)
{
	recB[1].subtable = recA;
	HkAssertRecorder rec;
	int size = ParserCalcTableOffsets(recA, 0);
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().expr, "0");
	EXPECT_STREQ(rec.last().msg,
		"Unknown subtable size in an embedded struct because of recursion.  This is possibly fixable with more "
		"passes, but you may just want to fix the parse definition.");
	EXPECT_EQ(recB[1].param, 0) << "laid out with no room, and kept so";
	EXPECT_EQ(recA[1].param, 4);
	EXPECT_EQ(size, 8);
}

// ---- struct arithmetic -----------------------------------------------------------------------------

FldLeaf *leaf(int n, float f)
{
	FldLeaf *l = (FldLeaf *)StructCreate(parse_FldLeaf);
	l->n = n;
	l->f = f;
	return l;
}

FldArith *arith(int v)
{
	FldArith *s = (FldArith *)StructCreate(parse_FldArith);
	s->small = (uint8_t)v;
	s->medium = (int16_t)v;
	s->count = v;
	s->big = v;
	s->ratio = (float)v;
	s->turn[3] = 1.0f;
	return s;
}

TEST_F(FieldTest, InterpolationKeepsEachTypesRoundingAndAllocatesMissingSubStructs)
{
	FldArith *a = arith(0), *b = arith(0), *out = arith(0);
	a->small = 10, b->small = 15;    // 12.5: ties to even
	a->medium = -10, b->medium = -7; // -8.5
	a->count = 2, b->count = 3;      // 2.5
	a->big = 100, b->big = 201;      // 150.5: 64-bit halves away from zero
	a->ratio = 1.0f, b->ratio = 2.0f;
	b->vec[0] = 2, b->vec[1] = 4, b->vec[2] = 6;
	for (int i = 0; i < 4; i++)
		a->fixed[i] = i, b->fixed[i] = i + 1;
	for (float f : {1.0f, 2.0f, 3.0f})
		ea32Push(&a->floats, f);
	for (float f : {3.0f, 4.0f})
		ea32Push(&b->floats, f);
	b->turn[2] = 1.0f, b->turn[3] = 0.0f; // half a turn about z
	out->label = StructAllocString("kept");
	a->leaf.n = 10, b->leaf.n = 20, b->leaf.f = 1.0f;
	a->opt = leaf(4, 0), b->opt = leaf(8, 2);
	eaPush(&a->leaves, leaf(0, 0));
	eaPush(&a->leaves, leaf(1, 1));
	eaPush(&b->leaves, leaf(10, 3));

	StructInterp(parse_FldArith, a, b, out, 0.5f);
	EXPECT_EQ(out->small, 12);
	EXPECT_EQ(out->medium, -8);
	EXPECT_EQ(out->count, 2);
	EXPECT_EQ(out->big, 151);
	EXPECT_EQ(out->ratio, 1.5f);
	EXPECT_EQ(out->vec[0], 1.0f);
	EXPECT_EQ(out->vec[1], 2.0f);
	EXPECT_EQ(out->vec[2], 3.0f);
	int fixedWant[4] = {0, 2, 2, 4};
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(out->fixed[i], fixedWant[i]) << "fixed[" << i << "]";
	ASSERT_EQ(eafSize(&out->floats), 2) << "the smaller count";
	EXPECT_EQ(out->floats[0], 2.0f);
	EXPECT_EQ(out->floats[1], 3.0f);
	// A quarter turn: halfway between identity and half a turn.
	EXPECT_NEAR(out->turn[0], 0.0f, 1e-6);
	EXPECT_NEAR(out->turn[2], 0.70710678f, 1e-6);
	EXPECT_NEAR(out->turn[3], 0.70710678f, 1e-6);
	EXPECT_STREQ(out->label, "kept");
	EXPECT_EQ(out->leaf.n, 15);
	EXPECT_EQ(out->leaf.f, 0.5f);
	ASSERT_NE(out->opt, nullptr) << "allocated for the result";
	EXPECT_EQ(out->opt->n, 6);
	EXPECT_EQ(out->opt->f, 1.0f);
	ASSERT_EQ(eaSize(&out->leaves), 1);
	EXPECT_EQ(out->leaves[0]->n, 5);
	EXPECT_EQ(out->leaves[0]->f, 1.5f);

	// An absent input leaves the result's sub-struct alone.
	FldArith *out2 = arith(0);
	StructDestroy(parse_FldLeaf, b->opt);
	b->opt = NULL;
	StructInterp(parse_FldArith, a, b, out2, 0.5f);
	EXPECT_EQ(out2->opt, nullptr);
	out2->opt = leaf(77, 0);
	StructInterp(parse_FldArith, a, b, out2, 0.5f);
	EXPECT_EQ(out2->opt->n, 77);

	StructDestroy(parse_FldArith, a);
	StructDestroy(parse_FldArith, b);
	StructDestroy(parse_FldArith, out);
	StructDestroy(parse_FldArith, out2);
}

TEST_F(FieldTest, RateAndIntegrationSkipAliasRows)
{
	FldArith *a = arith(2), *b = arith(8), *rate = arith(0);
	a->leaf.f = 1.0f, b->leaf.f = 3.0f;
	a->opt = leaf(0, 0), b->opt = leaf(4, 1);
	StructCalcRate(parse_FldArith, a, b, rate, 4.0f);
	EXPECT_EQ(rate->count, 2) << "1.5 ties to even";
	EXPECT_EQ(rate->small, 2);
	EXPECT_EQ(rate->ratio, 1.5f);
	EXPECT_EQ(rate->leaf.f, 0.5f);
	ASSERT_NE(rate->opt, nullptr);
	EXPECT_EQ(rate->opt->n, 1);
	EXPECT_EQ(rate->opt->f, 0.25f);

	// In place: the alias row of count must not add the rate a second time.
	StructIntegrate(parse_FldArith, a, rate, a, 2.0f);
	EXPECT_EQ(a->count, 6);
	EXPECT_EQ(a->small, 6);
	EXPECT_EQ(a->big, 2 + 2 * 2);
	EXPECT_EQ(a->ratio, 5.0f);
	EXPECT_EQ(a->leaf.f, 2.0f);
	EXPECT_EQ(a->opt->n, 2);
	EXPECT_EQ(a->opt->f, 0.5f);

	StructDestroy(parse_FldArith, a);
	StructDestroy(parse_FldArith, b);
	StructDestroy(parse_FldArith, rate);
}

TEST_F(FieldTest, CyclicMotionNeedsEveryInput)
{
	// A quarter period from phase 0: the wave rises by the whole amplitude.
	FldArith *value = arith(10), *amplitude = arith(5), *frequency = arith(1), *phase = arith(0), *out = arith(0);
	value->leaf.f = 1.0f, amplitude->leaf.f = 2.0f, frequency->leaf.f = 1.0f;
	value->opt = leaf(1, 0), amplitude->opt = leaf(3, 0), frequency->opt = leaf(1, 0);
	StructCalcCyclic(parse_FldArith, value, amplitude, frequency, phase, out, 0.0f, 0.25f);
	EXPECT_EQ(out->count, 15);
	EXPECT_EQ(out->ratio, 15.0f);
	EXPECT_EQ(out->leaf.f, 3.0f);
	EXPECT_EQ(out->opt, nullptr) << "the phase has no optional struct";
	phase->opt = leaf(0, 0);
	StructCalcCyclic(parse_FldArith, value, amplitude, frequency, phase, out, 0.0f, 0.25f);
	ASSERT_NE(out->opt, nullptr);
	EXPECT_EQ(out->opt->n, 4);
	for (FldArith *s : {value, amplitude, frequency, phase, out})
		StructDestroy(parse_FldArith, s);
}

TEST_F(FieldTest, DynamicOperationsOverEveryRowButAliases)
{
	uint32_t seed = 1;
	FldArith *d = arith(10);
	d->vec[0] = d->vec[1] = d->vec[2] = 1.0f;
	ea32Push(&d->floats, 1.0f);
	ea32Push(&d->floats, 2.0f);
	d->leaf.n = 3;
	d->opt = leaf(5, 0.5f);
	eaPush(&d->leaves, leaf(1, 0));

	// Enough values: element i of an array takes value i, single fields the first.
	const float add[4] = { 1, 2, 3, 4 };
	HkAssertRecorder rec;
	StructApplyDynOp(parse_FldArith, 5, add, 4, d, NULL, &seed);
	EXPECT_EQ(rec.errors(), 1) << "the rotation refuses an addition, once for the whole column";
	EXPECT_STREQ(rec.last().msg, "You can't add rotations, maybe you mean multiply?");
	EXPECT_EQ(d->count, 11) << "the alias row adds nothing";
	EXPECT_EQ(d->small, 11);
	EXPECT_EQ(d->big, 11);
	EXPECT_EQ(d->ratio, 11.0f);
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(d->fixed[i], i + 1) << "fixed[" << i << "]";
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(d->vec[i], 2.0f + i) << "vec[" << i << "]";
	EXPECT_EQ(d->floats[0], 2.0f);
	EXPECT_EQ(d->floats[1], 4.0f);
	EXPECT_EQ(d->leaf.n, 4);
	EXPECT_EQ(d->opt->n, 6);
	EXPECT_EQ(d->opt->f, 1.5f);
	EXPECT_EQ(d->leaves[0]->n, 2);

	// Fewer values than elements: every element takes the first.
	const float twice = 2;
	StructApplyDynOp(parse_FldArith, 6, &twice, 1, d, NULL, &seed);
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(d->fixed[i], 2 * (i + 1)) << "fixed[" << i << "]";
	EXPECT_EQ(d->count, 22);
	EXPECT_EQ(d->opt->n, 12);

	// A copy from a source struct: where the source has no optional struct
	// the destination's stays; an absent destination stays absent.
	FldArith *s = arith(3);
	s->label = StructAllocString("from source");
	s->leaf.n = 9;
	StructApplyDynOp(parse_FldArith, 4, NULL, 0, d, s, &seed);
	EXPECT_EQ(d->count, 3);
	EXPECT_EQ(d->ratio, 3.0f);
	EXPECT_STREQ(d->label, "from source");
	EXPECT_EQ(d->leaf.n, 9);
	ASSERT_NE(d->opt, nullptr);
	EXPECT_EQ(d->opt->n, 12);
	s->opt = leaf(40, 0);
	FldArith *bare = arith(0);
	StructApplyDynOp(parse_FldArith, 4, NULL, 0, bare, s, &seed);
	EXPECT_EQ(bare->opt, nullptr);
	EXPECT_EQ(bare->count, 3);
	// No source: a copy changes nothing.
	StructApplyDynOp(parse_FldArith, 4, NULL, 0, d, NULL, &seed);
	EXPECT_EQ(d->count, 3);

	StructDestroy(parse_FldArith, d);
	StructDestroy(parse_FldArith, s);
	StructDestroy(parse_FldArith, bare);
}

} // namespace
