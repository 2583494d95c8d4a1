// Polymorph columns: a widget table of three concrete types told apart by
// their "kind" column, held embedded, optional and in an EArray. Type
// determination, init and destroy (nothing left behind), text read and
// written back byte for byte, copies, comparisons and checksums across
// types, and the reports for elements of no known type.
#include "hk_test.h"

#include <windows.h>

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "earray.h"
#include "estring.h"
#include "hk_asserthook.h"
#include "memtrack.h"
#include "parsetableinfo.h"
#include "structmemory.h"
#include "textparser.h"
#include "textparsercallbacks.h"
#include "textparsercallbacks_poly.h"
#include "textparserdispatch.h"
#include "textparserfield.h"
#include "textparserread.h"
#include "textparserwrite.h"
#include "textparserarrays.h"
#include "textparserclone.h"
#include "file.h"
#include "structcompare.h"
#include "parsetablecrc.h"
#include "structconvert.h"
#include "structPack.h"
#include "sharedmemory.h"
#include "textparserdictionary.h"

extern int giCurAutoRunStep;

namespace {

// googletest runs SetUp once before the first test, so the earray system is ready by the time a
// test builds a board or pushes an element.
struct PolyEnv : testing::Environment {
	void SetUp() override
	{
		Earray_InitSystem();
		giCurAutoRunStep = 7;
	}
};
// The initialiser runs before main and registers the environment with googletest, which takes
// ownership and deletes it. Nothing here may free it, and kEnv exists just to make the
// registration happen.
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new PolyEnv);

// The values double as row numbers of polyTable_Widget: 0, 1 and 2 are its plain, colour and label
// rows. PolyCompare indexes that table by kind, so renumbering a kind means moving its row too.
// KIND_PLAIN is 0 so that zero-filled memory counts as a plain widget.
enum { KIND_PLAIN = 0, KIND_COLOR = 1, KIND_LABEL = 2 };

// All three widget types start with kind and then size. The tests cast any widget to PlainWidget
// to reach those two, and the type lookup reads kind before it knows the type, so both must keep
// their offsets.
struct PlainWidget {
	int kind;
	int size;
};
struct ColorWidget {
	int kind;
	int size;
	int rgb;
	float alpha;
};
// Owns its text, its tag array and the strings in it. Of the three types it alone holds further
// allocations, so it is the one that shows a leak or a double free when a board changes type.
struct LabelWidget {
	int kind;
	int size;
	char *text;
	char **tags;
};
// Room for any of them.
struct WidgetSlot {
	int kind;
	int size;
	// Two ints after kind and size give 16 bytes in all, enough for rgb and alpha or for two
	// 4-byte pointers.
	int more[2];
};
// Holds widgets in the three ways a polymorph column can: inside the struct, behind one pointer
// that may be null, and in an EArray of pointers. The plain int at the end shows whether reading
// carries on properly after them.
struct Board {
	WidgetSlot embedded;
	void *one;
	void **many;
	int after;
};
// An embedded widget is written over the slot in place, so a type larger than the slot would
// overwrite the members of Board behind it. With 4-byte pointers LabelWidget takes exactly the 16
// bytes; with 8-byte pointers it would take 24 and the build would stop here.
static_assert(sizeof(WidgetSlot) >= sizeof(LabelWidget) && sizeof(WidgetSlot) >= sizeof(ColorWidget), "slot size");

// clang-format off
ParseTable parse_PlainWidget[] = {
	{ "PlainWidget", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(PlainWidget), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "kind", TOK_INT_X | TOK_OBJECTTYPE, offsetof(PlainWidget, kind), KIND_PLAIN, NULL, 0, NULL },
	{ "size", TOK_INT_X, offsetof(PlainWidget, size), 3, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// The default in the object-type column is what marks the type: a new widget gets kind 1 from it,
// and an element whose kind is 1 is recognised by it. That is why color() never sets kind.
ParseTable parse_ColorWidget[] = {
	{ "ColorWidget", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(ColorWidget), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "kind", TOK_INT_X | TOK_OBJECTTYPE, offsetof(ColorWidget, kind), KIND_COLOR, NULL, 0, NULL },
	{ "size", TOK_INT_X, offsetof(ColorWidget, size), 0, NULL, 0, NULL },
	{ "rgb", TOK_INT_X, offsetof(ColorWidget, rgb), 0, NULL, 0, NULL },
	{ "alpha", TOK_F32_X, offsetof(ColorWidget, alpha), 1, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// The default "label" is copied into a new widget as an allocated string. Code that sets text on a
// fresh label has to release that copy first, as label() does.
ParseTable parse_LabelWidget[] = {
	{ "LabelWidget", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(LabelWidget), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "kind", TOK_INT_X | TOK_OBJECTTYPE, offsetof(LabelWidget, kind), KIND_LABEL, NULL, 0, NULL },
	{ "size", TOK_INT_X, offsetof(LabelWidget, size), 0, NULL, 0, NULL },
	{ "text", TOK_STRING_X | TOK_INDIRECT, offsetof(LabelWidget, text), (intptr_t)"label", NULL, 0, NULL },
	{ "tags", TOK_STRING_X | TOK_INDIRECT | TOK_EARRAY, offsetof(LabelWidget, tags), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// The row name is the type name used in text, and the subtable describes the type. Row order
// carries meaning: lookup takes the first match and comparison sorts by row. The row with the
// empty name ends the table.
ParseTable polyTable_Widget[] = {
	{ "PlainWidget", TOK_STRUCT_X, 0, sizeof(PlainWidget), parse_PlainWidget, 0, NULL },
	{ "ColorWidget", TOK_STRUCT_X, 0, sizeof(ColorWidget), parse_ColorWidget, 0, NULL },
	{ "LabelWidget", TOK_STRUCT_X, 0, sizeof(LabelWidget), parse_LabelWidget, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// Column numbers count the info row and the "{" row, so Embedded is column 2 and the COL_
// constants follow from there. The embedded column gives the slot size as its parameter; the two
// pointer columns give 0, since their elements are allocated at the size of their own type.
ParseTable parse_Board[] = {
	{ "Board", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Board), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Embedded", TOK_POLYMORPH_X, offsetof(Board, embedded), sizeof(WidgetSlot), polyTable_Widget, 0, NULL },
	{ "One", TOK_POLYMORPH_X | TOK_INDIRECT, offsetof(Board, one), 0, polyTable_Widget, 0, NULL },
	{ "Widget", TOK_POLYMORPH_X | TOK_INDIRECT | TOK_EARRAY, offsetof(Board, many), 0, polyTable_Widget, 0, NULL },
	{ "After", TOK_INT_X, offsetof(Board, after), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on
enum { COL_EMBEDDED = 2, COL_ONE, COL_MANY, COL_AFTER };

// Tests that use the widget or board tables call this first, so each can run alone and in any
// order. Calling it again for the same tables is expected.
void registerTables()
{
	ParserSetTableInfoEx(parse_PlainWidget, sizeof(PlainWidget), "PlainWidget", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_ColorWidget, sizeof(ColorWidget), "ColorWidget", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_LabelWidget, sizeof(LabelWidget), "LabelWidget", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_Board, sizeof(Board), "Board", NULL, __FILE__, 0);
}

// Adds up the live allocation counts of all thread slots. Tests take the sum before building
// anything and again after destroying it; equal sums mean nothing was left behind. Only
// differences matter, as the total also includes blocks that belong to the rest of the process.
int64_t liveBlocks()
{
	int64_t n = 0;
	// A slot may have no totals, in which case the pointer is null and the slot adds nothing.
	for (int slot = 0; slot < MEMTRACK_THREAD_SLOTS; slot++)
		if (MemTrackCounts *t = memTrackGetThreadTotals(slot))
			n += t->count;
	return n;
}

// Type and alpha come from the table defaults (kind 1, alpha 1), so the caller chooses just the
// colour. The result is a separate allocation that passes to whatever board or array it is put
// into.
ColorWidget *color(int rgb)
{
	ColorWidget *w = (ColorWidget *)StructCreate(parse_ColorWidget);
	w->rgb = rgb;
	return w;
}

LabelWidget *label(const char *text, std::vector<const char *> tags = {})
{
	LabelWidget *w = (LabelWidget *)StructCreate(parse_LabelWidget);
	// The new widget already owns a copy of its default text. Overwriting the pointer without this
	// release would leak one string per label and upset the block counts.
	StructFreeString(w->text);
	w->text = StructAllocString(text);
	// Each tag is copied, because the array frees its strings when the widget is destroyed and
	// must not be handed string literals.
	for (const char *t : tags)
		eaPush(&w->tags, StructAllocString(t));
	return w;
}

PlainWidget *plain(int size)
{
	PlainWidget *w = (PlainWidget *)StructCreate(parse_PlainWidget);
	w->size = size;
	return w;
}

// A board of every class and type: a label embedded, a colour optional, an
// array of label, plain and colour.
Board *fullBoard()
{
	// StructCreate leaves a plain widget in the embedded slot, and the steps below swap a label
	// into it. The label is built as a separate struct and its bytes are moved over, so ownership
	// of its strings moves as well.
	Board *b = (Board *)StructCreate(parse_Board);
	LabelWidget *l = label("inside", {"a", "b"});
	StructDeInitVoid(parse_Board, b); // the embedded plain widget goes
	memset(b, 0, sizeof(*b));
	// A plain byte copy: for a moment the slot and l point at the same strings. That is why l is
	// then released as a bare block; destroying it as a label would free the strings the board now
	// uses.
	memcpy(&b->embedded, l, sizeof(LabelWidget));
	StructFreeMemory(parse_LabelWidget, l); // its texts now belong to the board
	b->one = color(0x102030);
	eaPush(&b->many, label("first", {"x"}));
	eaPush(&b->many, plain(7));
	eaPush(&b->many, color(5));
	b->after = 9;
	return b;
}

} // namespace

// ---- type determination ---------------------------------------------------------------

TEST(PolyType, TheFirstRowWhoseObjectTypeDefaultTheElementHoldsIsItsType)
{
	registerTables();
	struct Case {
		int kind;
		int row; // -1: no type
	} cases[] = {{KIND_PLAIN, 0}, {KIND_COLOR, 1}, {KIND_LABEL, 2}, {7, -1}, {-1, -1}};
	for (const Case &c : cases) {
		// row starts at -5, a value no lookup gives, so that a failed lookup which still wrote to
		// it would show. Kinds 7 and -1 match no row and must leave the -5 in place.
		WidgetSlot slot = {c.kind, 0, {0, 0}};
		int row = -5;
		EXPECT_EQ(StructDeterminePolyType(polyTable_Widget, &slot, &row), c.row >= 0) << c.kind;
		EXPECT_EQ(row, c.row >= 0 ? c.row : -5) << "set only on a match";
		EXPECT_EQ(StructDeterminePolyTable(polyTable_Widget, &slot),
			c.row >= 0 ? (ParseTable *)polyTable_Widget[c.row].subtable : nullptr);
	}
	// A null element has no type, and the row pointer may be null too when the caller just wants
	// the yes or no.
	EXPECT_FALSE(StructDeterminePolyType(polyTable_Widget, nullptr, nullptr));

	// The same default twice: the earlier row wins; a table without an
	// object-type column is reported and skipped.
	// clang-format off
	ParseTable parse_NoType[] = {
		{ "NoType", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(PlainWidget), 0, NULL, 0, NULL },
		{ "size", TOK_INT_X, offsetof(PlainWidget, size), 0, NULL, 0, NULL },
		{ "", 0, 0, 0, NULL, 0, NULL },
	};
	// Trace for a colour element: row 0 has a table without an object-type column and gives the
	// one report, row 1 has no subtable and is passed over silently, row 2 matches. Row 3 would
	// match as well but comes too late, so the answer is 2.
	ParseTable twice[] = {
		{ "NoType", TOK_STRUCT_X, 0, sizeof(PlainWidget), parse_NoType, 0, NULL },
		{ "Skipped", 0, 0, 0, NULL, 0, NULL },
		{ "ColorWidget", TOK_STRUCT_X, 0, sizeof(ColorWidget), parse_ColorWidget, 0, NULL },
		{ "AlsoColor", TOK_STRUCT_X, 0, sizeof(ColorWidget), parse_ColorWidget, 0, NULL },
		{ "", 0, 0, 0, NULL, 0, NULL },
	};
	// clang-format on
	ParserSetTableInfoEx(parse_NoType, sizeof(PlainWidget), "NoType", NULL, __FILE__, 0);
	HkAssertRecorder rec;
	WidgetSlot slot = {KIND_COLOR, 0, {0, 0}};
	int row = -1;
	EXPECT_TRUE(StructDeterminePolyType(twice, &slot, &row));
	EXPECT_EQ(row, 2);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().expr, "(typecol = ParserGetTableObjectTypeColumn(subtable)) >= 0");
	// The table is a local array, so its registration has to go before the function returns and
	// the address stops being valid.
	ParserClearTableInfo(parse_NoType);
}

TEST(PolyType, FieldIsDefaultComparesWithEachTypesDefault)
{
	// One member per kind of stored default, in the same order as the columns of parse_Rec, so
	// column c in the loop below is the c-th member.
	struct Rec {
		uint8_t u8;
		int16_t i16;
		int i;
		int64_t i64;
		float small, big;
		char *text;
		char *none;
		char fixed[8];
	};
	// clang-format off
	ParseTable parse_Rec[] = {
		{ "Rec", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Rec), 0, NULL, 0, NULL },
		{ "u8", TOK_U8_X, offsetof(Rec, u8), 200, NULL, 0, NULL },
		{ "i16", TOK_INT16_X, offsetof(Rec, i16), -3, NULL, 0, NULL },
		{ "i", TOK_INT_X, offsetof(Rec, i), 70000, NULL, 0, NULL },
		{ "i64", TOK_INT64_X, offsetof(Rec, i64), -1, NULL, 0, NULL },
		{ "small", TOK_F32_X, offsetof(Rec, small), -1024, NULL, 0, NULL },
		{ "big", TOK_F32_X, offsetof(Rec, big), 0x3FC00000, NULL, 0, NULL }, // 1.5 as bits
		{ "text", TOK_STRING_X | TOK_INDIRECT, offsetof(Rec, text), (intptr_t)"abc", NULL, 0, NULL },
		{ "none", TOK_STRING_X | TOK_INDIRECT, offsetof(Rec, none), 0, NULL, 0, NULL },
		{ "fixed", TOK_STRING_X | TOK_SPECIAL_DEFAULT, offsetof(Rec, fixed), 8, NULL, 0, "SPECIAL_DEFAULT = \"hi\"" },
		{ "", 0, 0, 0, NULL, 0, NULL },
	};
	// clang-format on
	char abc[] = "abc", abd[] = "abd", empty[] = "";
	Rec at = {200, -3, 70000, -1, -1024.0f, 1.5f, abc, NULL, "hi"};
	// Values picked to catch a comparison at the wrong width or sign: 3 against -3, and 0xFFFFFFFF
	// against -1 in 64 bits, where the low 32 bits agree and just the high ones differ. A
	// comparison cut to 32 bits would wrongly call that one the default.
	Rec off = {199, 3, 70001, 0xFFFFFFFFll, -1023.0f, 1.25f, abd, empty, "ho"};
	// Column 0 is the info row and holds no field, so the nine fields are columns 1 to 9.
	for (int c = 1; c <= 9; c++) {
		EXPECT_TRUE(FieldIsDefault(parse_Rec, c, &at, 0)) << parse_Rec[c].name;
		EXPECT_EQ(FieldIsDefault(parse_Rec, c, &off, 0), c == 8) << parse_Rec[c].name; // "" is no text
	}
}

TEST(PolyType, EachElementGivesItsConcreteTableSizeAndRow)
{
	registerTables();
	Board *b = fullBoard();
	ColorWidget *stray = color(1);
	// Kind 42 belongs to no row of polyTable_Widget, which makes this allocation an element of
	// unknown type until its kind is put back at the end of the test.
	stray->kind = 42;
	eaPush(&b->many, stray);
	struct Holder {
		ColorWidget *opt;
		int n;
	} h = {NULL, 0};
	// clang-format off
	ParseTable parse_Holder[] = {
		{ "Holder", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Holder), 0, NULL, 0, NULL },
		{ "Opt", TOK_STRUCT_X | TOK_INDIRECT, offsetof(Holder, opt), sizeof(ColorWidget), parse_ColorWidget, 0, NULL },
		{ "N", TOK_INT_X, offsetof(Holder, n), 0, NULL, 0, NULL },
		{ "", 0, 0, 0, NULL, 0, NULL },
	};
	// clang-format on
	struct Case {
		// One call and what it must yield: elem is the returned element, table and size the two
		// outputs, row the polymorph row. assertExpr is the expression of the single expected
		// report, or NULL when the call must stay silent.
		ParseTable *tpi;
		int column, index;
		const void *structptr;
		void *elem;
		ParseTable *table;
		size_t size;
		int row; // -1: no row
		const char *assertExpr;
	} cases[] = {
		{parse_Board, COL_EMBEDDED, 0, b, &b->embedded, parse_LabelWidget, sizeof(LabelWidget), 2, NULL},
		{parse_Board, COL_ONE, 0, b, b->one, parse_ColorWidget, sizeof(ColorWidget), 1, NULL},
		{parse_Board, COL_MANY, 0, b, b->many[0], parse_LabelWidget, sizeof(LabelWidget), 2, NULL},
		{parse_Board, COL_MANY, 1, b, b->many[1], parse_PlainWidget, sizeof(PlainWidget), 0, NULL},
		{parse_Board, COL_MANY, 2, b, b->many[2], parse_ColorWidget, sizeof(ColorWidget), 1, NULL},
		// No type: reported, the first row stands in.
		{parse_Board, COL_MANY, 3, b, stray, parse_PlainWidget, sizeof(PlainWidget), -1,
			"StructDeterminePolyType(polytable, substruct, &polycol)"},
		{parse_Board, COL_MANY, 4, b, NULL, NULL, 0, -1, NULL}, // past the end
		{parse_Board, COL_ONE, 0, NULL, NULL, NULL, 0, -1, NULL},
		// A struct column has its table with or without an element.
		{parse_Holder, 1, 0, &h, NULL, parse_ColorWidget, sizeof(ColorWidget), -1, NULL},
		{parse_Holder, 1, 0, NULL, NULL, parse_ColorWidget, sizeof(ColorWidget), -1, NULL},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << c.tpi[c.column].name << "[" << c.index << "]");
		HkAssertRecorder rec;
		// Both outputs start with wrong values, so a call that finds no element has to clear them
		// to NULL and 0 itself; leaving them untouched would fail the test.
		ParseTable *table = parse_Board;
		size_t size = 99;
		EXPECT_EQ(StructGetSubtable(c.tpi, c.column, c.structptr, c.index, &table, &size), c.elem);
		EXPECT_EQ(table, c.table);
		EXPECT_EQ(size, c.size);
		ASSERT_EQ(rec.count(), c.assertExpr ? 1 : 0);
		if (c.assertExpr) {
			EXPECT_STREQ(rec.last().expr, c.assertExpr);
		}
		EXPECT_EQ(StructGetSubtable(c.tpi, c.column, c.structptr, c.index, NULL, NULL), c.elem);
		// The row lookup accepts polymorph columns alone, so the Holder cases skip it; calling it
		// on such a column is tested as misuse further down.
		if (c.tpi == parse_Board) {
			int row = -5;
			EXPECT_EQ(StructGetPolyColumnType(c.tpi, c.column, c.structptr, c.index, &row), c.row >= 0);
			EXPECT_EQ(row, c.row >= 0 ? c.row : -5);
		}
	}
	h.opt = color(3);
	EXPECT_EQ(StructGetSubtable(parse_Holder, 1, &h, 0, NULL, NULL), h.opt);

	// Other columns are misuse.
	{
		// The two functions answer misuse differently: StructGetSubtable raises a fatal assert and
		// returns null, while StructGetPolyColumnType raises an ordinary assert, returns false and
		// leaves row alone.
		HkAssertRecorder rec;
		ParseTable *table = NULL;
		EXPECT_EQ(StructGetSubtable(parse_Board, COL_AFTER, b, 0, &table, NULL), nullptr);
		ASSERT_EQ(rec.count(), 1);
		EXPECT_EQ(rec.last().kind, HK_RAISED_FATAL_ASSERT);
		EXPECT_STREQ(rec.last().msg, "StructGetSubtable may only be called with a struct or polymorph token");
		int row = -5;
		EXPECT_FALSE(StructGetPolyColumnType(parse_Holder, 1, &h, 0, &row));
		ASSERT_EQ(rec.count(), 2);
		EXPECT_EQ(rec.last().kind, HK_RAISED_ASSERT);
		EXPECT_STREQ(rec.last().expr, "(((U32)(tpi[column].type)) & ((1 << 8)-1)) == TOK_POLYMORPH_X");
		EXPECT_EQ(row, -5);
	}
	StructDestroyVoid(parse_ColorWidget, h.opt);
	// Destroying the board frees array elements through their type. With kind still 42 the widget
	// would be reported and left allocated, so its real kind comes back first.
	stray->kind = KIND_COLOR;
	StructDestroyVoid(parse_Board, b);
}

// ---- init and destroy -------------------------------------------------------------------

TEST(PolyInit, EmbeddedElementsTakeTheirTypesDefaultsAndAbsentOnesStayAbsent)
{
	registerTables();
	Board *b = (Board *)StructCreate(parse_Board);
	EXPECT_EQ(b->embedded.kind, KIND_PLAIN); // zero bytes: the plain widget's default
	EXPECT_EQ(b->embedded.size, 3);          // ... initialised with its table
	EXPECT_EQ(b->one, nullptr);
	EXPECT_EQ(b->many, nullptr);

	// An embedded label keeps its type through a reset: its text default comes back.
	StructDeInitVoid(parse_Board, b);
	// poly_initstruct picks the table from the kind already in memory, so kind must be written
	// before the call. Here that turns the emptied slot into a label with its default text.
	b->embedded.kind = KIND_LABEL;
	EXPECT_EQ(poly_initstruct(parse_Board, COL_EMBEDDED, b, 0), 1);
	EXPECT_STREQ(((LabelWidget *)&b->embedded)->text, "label");
	b->embedded.kind = 7;
	EXPECT_EQ(poly_initstruct(parse_Board, COL_EMBEDDED, b, 0), 0); // no type: left alone
	EXPECT_STREQ(((LabelWidget *)&b->embedded)->text, "label");
	EXPECT_EQ(poly_initstruct(parse_Board, COL_MANY, b, 0), 0); // no element
	// The label's text is still allocated after the kind 7 step. Putting the label kind back lets
	// the following StructDeInitVoid find and free it.
	b->embedded.kind = KIND_LABEL;
	StructDeInitVoid(parse_Board, b);
	// As a plain widget the slot has no pointer columns, so the second teardown inside
	// StructDestroyVoid has no strings to release there.
	b->embedded.kind = KIND_PLAIN;
	StructDestroyVoid(parse_Board, b);
}

TEST(PolyInit, DestroyReleasesEveryClassAndType)
{
	registerTables();
	StructDestroyVoid(parse_Board, fullBoard()); // first-use tables and plans are not the boards' blocks
	int64_t before = liveBlocks();
	Board *b = fullBoard();
	eaPush(&b->many, NULL); // a null slot is skipped
	// A loose lower bound that proves the counter sees the board at all. There are five structs
	// (the board, one, and three in many), five strings and three arrays, so 13 blocks if each is
	// allocated by itself.
	EXPECT_GT(liveBlocks(), before + 8);
	StructDestroyVoid(parse_Board, b);
	EXPECT_EQ(liveBlocks(), before);

	Board *c = fullBoard();
	poly_destroystruct(parse_Board, &parse_Board[COL_ONE], COL_ONE, c, 0);
	EXPECT_EQ(c->one, nullptr);
	// Destroying one array element clears its slot but does not shrink the array, so the size
	// stays 3. The full destroy that follows then has to cope with the empty slot.
	poly_destroystruct(parse_Board, &parse_Board[COL_MANY], COL_MANY, c, 0);
	EXPECT_EQ(c->many[0], nullptr);
	EXPECT_EQ(eaSize(&c->many), 3);
	StructDestroyVoid(parse_Board, c);
	EXPECT_EQ(liveBlocks(), before);
}

TEST(PolyInit, AnElementOfNoTypeIsReportedAndLeftAlone)
{
	registerTables();
	Board *b = (Board *)StructCreate(parse_Board);
	ColorWidget *stray = color(1);
	stray->kind = 42;
	b->one = stray;
	{
		HkAssertRecorder rec;
		// The result 2 signals that the type was not found. The pointer stays in the board:
		// without a table the function cannot know what the element owns.
		EXPECT_EQ(poly_destroystruct(parse_Board, &parse_Board[COL_ONE], COL_ONE, b, 0), 2);
		ASSERT_EQ(rec.count(), 1);
		EXPECT_EQ(rec.last().kind, HK_RAISED_FATAL_ASSERT);
		EXPECT_STREQ(rec.last().expr, "0");
		EXPECT_STREQ(rec.last().msg, "poly_destroystruct couldn't determine poly type!");
		// Kept now because the report from PolyGetTPI below becomes the new last one.
		int destroyLine = rec.last().line;
		EXPECT_EQ(b->one, stray);
		EXPECT_EQ(PolyGetTPI(polyTable_Widget, stray), nullptr);
		EXPECT_STREQ(rec.last().msg, "PolyGetTPI couldn't determine poly type!");
		// Each routine's report names its own line, so the two do not merge.
		EXPECT_NE(strstr(rec.last().file, "textparsercallbacks_poly.cpp"), nullptr) << rec.last().file;
		EXPECT_GT(destroyLine, 0);
		EXPECT_NE(rec.last().line, destroyLine);
	}
	stray->kind = KIND_COLOR;
	EXPECT_EQ(PolyGetTPI(polyTable_Widget, stray), parse_ColorWidget);
	StructDestroyVoid(parse_Board, b);
}

TEST(PolyInit, LayoutAndMemoryUsage)
{
	registerTables();
	size_t size = 2;
	ParseTable rows[3];
	// poly_calcoffset writes the offset into the row it is given, so the test works on copies. Run
	// on parse_Board itself, it would move the columns of the shared table for later tests.
	memcpy(rows, &parse_Board[COL_EMBEDDED], sizeof(rows));
	poly_calcoffset(rows, 0, &size); // embedded: where it stands, param bytes
	EXPECT_EQ(rows[0].storeoffset, 2u);
	EXPECT_EQ(size, 2 + sizeof(WidgetSlot));
	size = 17;
	// 17 is rounded up to 20 for the pointer, and its 4 bytes bring the running size to 24. The
	// embedded case above starts at 2 and stays there without rounding, ending at 2 + 16 = 18.
	poly_calcoffset(rows, 1, &size); // a pointer: aligned to 4
	EXPECT_EQ(rows[1].storeoffset, 20u);
	EXPECT_EQ(size, 24u);

	Board *b = fullBoard();
	// This counts what the label holds beyond its own struct. An array element therefore costs
	// that plus sizeof(LabelWidget), a colour widget costs just its 16 bytes, and the embedded
	// label adds no struct size since it lies inside the board.
	size_t label0 = StructGetMemoryUsage_inline(parse_LabelWidget, b->many[0], 1);
	EXPECT_EQ(poly_memusage(parse_Board, COL_MANY, b, 0, 1), label0 + sizeof(LabelWidget));
	EXPECT_EQ(poly_memusage(parse_Board, COL_ONE, b, 0, 1), sizeof(ColorWidget));
	EXPECT_EQ(poly_memusage(parse_Board, COL_EMBEDDED, b, 0, 1),
		StructGetMemoryUsage_inline(parse_LabelWidget, &b->embedded, 1));
	StructDestroyVoid(parse_Board, b);
}

// ---- text -------------------------------------------------------------------------------

namespace {

// Writes the whole board as text and hands it back as a std::string. The estring made by the
// writer is destroyed here, so callers have nothing to free; if nothing was written the result is
// empty.
std::string boardText(Board *b)
{
	char *text = NULL;
	ParserWriteText(&text, parse_Board, b, 0, 0, 0, 0, 0, NULL);
	std::string s = text ? text : "";
	estrDestroy(&text);
	return s;
}

} // namespace

TEST(PolyText, EveryClassAndTypeReadsBackAndWritesTheSameBytes)
{
	registerTables();
	Board *b = fullBoard();
	std::string text = boardText(b);
	Board *back = (Board *)StructCreate(parse_Board);
	ASSERT_EQ(ParserReadText(text.c_str(), parse_Board, back, 0, "board.txt", __FUNCTION__, __LINE__), 1);
	// The two checks complement each other: the comparison looks at the fields, and the second
	// text shows that what was read also writes back unchanged.
	EXPECT_EQ(StructCompare(parse_Board, b, back, 0, 0, 0), 0);
	EXPECT_EQ(boardText(back), text);
	StructDestroyVoid(parse_Board, back);
	StructDestroyVoid(parse_Board, b);
}

TEST(PolyText, TypeNamesAreMatchedWithoutCaseAndAnUnknownOneReadsNothing)
{
	registerTables();
	for (int round = 0; round < 2; round++) {
		int64_t before = liveBlocks();
		Board *b = (Board *)StructCreate(parse_Board);
		// The body of the unknown type contains "After 5" on purpose, because After is also a
		// column of the board. If the reader failed to skip that body, the value would land in
		// b->after. The plain widget behind it shows that reading goes on, although the call as a
		// whole returns 0.
		const char *text = "{\n"
						   "\tWidget colorwidget\n\t{\n\t\trgb 4\n\t}\n"
						   "\tWidget SquareWidget\n\t{\n\t\tAfter 5\n\t\trgb 6\n\t}\n"
						   "\tWidget PlainWidget\n\t{\n\t}\n"
						   "}\n";
		{
			HkAssertRecorder rec;
			EXPECT_EQ(ParserReadText(text, parse_Board, b, 0, "board.txt", __FUNCTION__, __LINE__), 0);
			ASSERT_EQ(rec.count(), 1);
			EXPECT_NE(strstr(rec.last().text, "Invalid poly type SquareWidget"), nullptr) << rec.last().text;
			EXPECT_NE(strstr(rec.last().text, "board.txt"), nullptr) << rec.last().text;
		}
		ASSERT_EQ(eaSize(&b->many), 2); // nothing made for the unknown name
		EXPECT_EQ(((ColorWidget *)b->many[0])->rgb, 4);
		EXPECT_EQ(((PlainWidget *)b->many[1])->size, 3);
		EXPECT_EQ(b->after, 0); // its body never reached the board
		StructDestroyVoid(parse_Board, b);
		if (round) { // the first read's error records and tables stay
			EXPECT_EQ(liveBlocks(), before);
		}
	}
}

TEST(PolyText, AnOptionalElementOfAnotherTypeIsReplacedAndAnAbsentOneIsNotWritten)
{
	registerTables();
	// The first round makes what a first read keeps (pooled names, error records).
	for (int round = 0; round < 2; round++) {
		int64_t before = liveBlocks();
		Board *b = (Board *)StructCreate(parse_Board);
		// The label and its two tags must be released when a colour is read over them; the block
		// count in the second round shows whether that happened.
		b->one = label("old", {"t1", "t2"});
		ASSERT_EQ(ParserReadText("{\n\tOne ColorWidget\n\t{\n\t\trgb 8\n\t}\n}\n", parse_Board, b, 0, "board.txt",
					  __FUNCTION__, __LINE__),
			1);
		EXPECT_EQ(((ColorWidget *)b->one)->kind, KIND_COLOR);
		EXPECT_EQ(((ColorWidget *)b->one)->rgb, 8);
		ASSERT_EQ(ParserReadText("{\n\tOne ColorWidget\n\t{\n\t\talpha 0.5\n\t}\n}\n", parse_Board, b, 0, "board.txt",
					  __FUNCTION__, __LINE__),
			1);
		EXPECT_EQ(((ColorWidget *)b->one)->rgb, 8) << "the same type is read into";
		EXPECT_EQ(((ColorWidget *)b->one)->alpha, 0.5f);
		StructDestroyVoid(parse_Board, b);
		if (round) {
			EXPECT_EQ(liveBlocks(), before);
		}
	}

	// Absent: nothing written; REQUIRED adds the report.
	Board *empty = (Board *)StructCreate(parse_Board);
	EXPECT_EQ(boardText(empty).find("One"), std::string::npos);
	// This changes the global table that other tests share, so the flag is taken out again after
	// the block.
	parse_Board[COL_ONE].type |= TOK_REQUIRED;
	{
		HkAssertRecorder rec;
		char *text = NULL;
		// An absent required element is reported by both writers but ends differently: writetext
		// returns 0, writestring returns 1 and leaves the text null. Hence two reports in total.
		EXPECT_EQ(poly_writetext(NULL, parse_Board, COL_ONE, empty, 0, 1, 0, 0, 0, 0, 0, NULL, NULL), 0);
		EXPECT_EQ(poly_writestring(parse_Board, COL_ONE, empty, 0, &text, 0, 0, 0, __FILE__, __LINE__), 1);
		EXPECT_EQ(text, nullptr);
		ASSERT_EQ(rec.count(), 2);
		EXPECT_STREQ(rec.last().msg, "REQUIRED poly field is NULL");
	}
	parse_Board[COL_ONE].type &= ~TOK_REQUIRED;
	StructDestroyVoid(parse_Board, empty);
}

TEST(PolyText, OneElementAsAStringNamesItsTypeAndReplacesAnotherTypeWhenRead)
{
	registerTables();
	// The first round makes what a first read keeps (pooled names, error records).
	for (int round = 0; round < 2; round++) {
		int64_t before = liveBlocks();
		Board *b = fullBoard();
		Board *c = (Board *)StructCreate(parse_Board);
		// c starts with plain and label where b has label and plain, and has no third element.
		// Reading index 0 and 1 must therefore replace an element of another type, and reading
		// index 2 must add a new one.
		eaPush(&c->many, plain(1));
		eaPush(&c->many, label("other", {"q"}));
		for (int i = 0; i < 3; i++) {
			char *text = NULL;
			ASSERT_EQ(FieldWriteText(parse_Board, COL_MANY, b, i, &text, 0), 1);
			// The text must start with the type name. Elements 0, 1 and 2 of the board are label,
			// plain and colour, which are rows 2, 0 and 1 of the table.
			EXPECT_EQ(std::string(text).rfind(polyTable_Widget[i == 0 ? 2 : i == 1 ? 0 : 1].name, 0), 0u) << text;
			ASSERT_EQ(FieldReadText(parse_Board, COL_MANY, c, i, text), 1) << text;
			estrDestroy(&text);
		}
		EXPECT_EQ(FieldCompare(parse_Board, COL_MANY, b, c, 0, 0, 0, 0, 0), 0);
		char *one = NULL;
		ASSERT_EQ(FieldWriteText(parse_Board, COL_EMBEDDED, b, 0, &one, 0), 1);
		ASSERT_EQ(FieldReadText(parse_Board, COL_EMBEDDED, c, 0, one), 1); // plain becomes label in place
		EXPECT_STREQ(((LabelWidget *)&c->embedded)->text, "inside");
		estrDestroy(&one);

		// No blank, or a name no row has: 0, nothing changed.
		for (const char *bad : {"ColorWidget", "GhostWidget {\n}\n"}) {
			EXPECT_EQ(FieldReadText(parse_Board, COL_ONE, c, 0, bad), 0) << bad;
			EXPECT_EQ(c->one, nullptr);
		}
		StructDestroyVoid(parse_Board, b);
		StructDestroyVoid(parse_Board, c);
		if (round) {
			EXPECT_EQ(liveBlocks(), before);
		}
	}
}

// ---- compare, checksum, copies ------------------------------------------------------------

TEST(PolyCompare, TypesOrderByTheirRowsBeforeAnyField)
{
	registerTables();
	// A shorthand for one widget or none, from which make() below builds the real element.
	struct Side {
		int kind; // -1 absent
		int size;
	};
	struct Case {
		Side left, right;
		int sign;
	} cases[] = {
		{{KIND_PLAIN, 9}, {KIND_COLOR, 0}, -1}, // row 0 before row 1, whatever the sizes
		{{KIND_LABEL, 0}, {KIND_COLOR, 9}, 1},
		{{KIND_COLOR, 2}, {KIND_COLOR, 2}, 0},
		{{KIND_COLOR, 1}, {KIND_COLOR, 2}, -1}, // the same type: its fields
		{{-1, 0}, {KIND_PLAIN, 0}, -1},         // absent first
		{{KIND_PLAIN, 0}, {-1, 0}, 1},
		{{-1, 0}, {-1, 0}, 0},
	};
	// Uses the kind directly as a row number, which holds for polyTable_Widget since its rows
	// stand in kind order. A negative kind gives null, the absent element.
	auto make = [](Side s) -> void * {
		if (s.kind < 0)
			return NULL;
		void *w = StructCreate((ParseTable *)polyTable_Widget[s.kind].subtable);
		((PlainWidget *)w)->size = s.size;
		return w;
	};
	for (const Case &c : cases) {
		// The boards live on the stack and start as zeros, so they are emptied with
		// StructDeInitVoid and not destroyed: there is no heap block for the board itself.
		Board l = {}, r = {};
		l.one = make(c.left);
		r.one = make(c.right);
		int got = poly_compare(parse_Board, COL_ONE, &l, &r, 0, 0, 0, 0);
		// Just the sign of the result counts, so any negative or positive value is reduced to -1
		// or 1 before the check.
		EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.left.kind << " " << c.right.kind;
		StructDeInitVoid(parse_Board, &l);
		StructDeInitVoid(parse_Board, &r);
	}
	Board r = {};
	r.one = make({KIND_COLOR, 0});
	// Here the whole left struct is missing, not just its element. With this flag a null left side
	// counts as absent and sorts before the colour widget.
	EXPECT_EQ(poly_compare(parse_Board, COL_ONE, NULL, &r, 0, STRUCTCOMPARE_NULL_LEFT_ABSENT, 0, 0), -1);
	StructDeInitVoid(parse_Board, &r);
}

TEST(PolyCopy, CopiesAcrossTypesInEveryClassLeaveEqualBoardsAndNoBlocks)
{
	registerTables();
	for (int round = 0; round < 2; round++) { // the first builds the copy plans
		int64_t before = liveBlocks();
		Board *b = fullBoard();
		Board *clone = (Board *)StructClone(parse_Board, b);
		ASSERT_NE(clone, nullptr);
		EXPECT_EQ(StructCompare(parse_Board, b, clone, 0, 0, 0), 0);
		// Equal content at different addresses: the clone must own its widgets and strings,
		// otherwise destroying both boards would free the same blocks twice.
		EXPECT_NE(clone->one, b->one);
		EXPECT_NE(((LabelWidget *)&clone->embedded)->text, ((LabelWidget *)&b->embedded)->text);
		EXPECT_EQ(boardText(clone), boardText(b));

		// Onto a board whose every slot holds another type (and one more element).
		Board *other = (Board *)StructCreate(parse_Board);
		// Sets up a mismatch in every array position: colour, label, null and plain stand where b
		// has label, plain, colour and nothing. The copy must replace two types, fill the empty
		// slot and drop the fourth element.
		other->one = label("gone", {"g"});
		eaPush(&other->many, color(1));
		eaPush(&other->many, label("x"));
		eaPush(&other->many, NULL);
		eaPush(&other->many, plain(2));
		StructCopyVoid(parse_Board, b, other, 0, 0, 0);
		EXPECT_EQ(StructCompare(parse_Board, b, other, 0, 0, 0), 0);
		EXPECT_EQ(boardText(other), boardText(b));

		// Back to nothing: the source's absent elements empty the copy.
		Board *bare = (Board *)StructCreate(parse_Board);
		// Copying is not a merge here: null and empty in the source clear the destination, and the
		// embedded label goes back to a plain widget with its strings released.
		StructCopyVoid(parse_Board, bare, other, 0, 0, 0);
		EXPECT_EQ(other->one, nullptr);
		EXPECT_EQ(eaSize(&other->many), 0);
		EXPECT_EQ(other->embedded.kind, KIND_PLAIN);

		// Field by field and compressed.
		poly_copyfield(parse_Board, &parse_Board[COL_ONE], COL_ONE, other, b, 0, NULL, NULL, 0, 0);
		poly_copyfield(parse_Board, &parse_Board[COL_EMBEDDED], COL_EMBEDDED, other, b, 0, NULL, NULL, 0, 0);
		EXPECT_EQ(FieldCompare(parse_Board, COL_ONE, b, other, 0, 0, 0, 0, 0), 0);
		EXPECT_EQ(FieldCompare(parse_Board, COL_EMBEDDED, b, other, 0, 0, 0, 0, 0), 0);
		Board *packed = (Board *)StructCompress(parse_Board, b, NULL, NULL, NULL);
		ASSERT_NE(packed, nullptr);
		EXPECT_EQ(StructCompare(parse_Board, b, packed, 0, 0, 0), 0);

		StructDestroyVoid(parse_Board, packed);
		StructDestroyVoid(parse_Board, bare);
		StructDestroyVoid(parse_Board, other);
		StructDestroyVoid(parse_Board, clone);
		StructDestroyVoid(parse_Board, b);
		if (round) {
			EXPECT_EQ(liveBlocks(), before);
		}
	}
}

namespace {

// Colour and label widgets whose de-initialisations are recorded, in an
// array indexed by size (which both keep in the same place).
void *gDeInitOf[32];
int gDeInits;
// Notes the address of each element at its de-initialisation event. The addresses are later
// compared but never followed, since the memory behind them may be freed by then. Beyond 32
// entries nothing more is stored.
int recordDeInit(void *structptr, int eventType, void *extra)
{
	(void)extra;
	if (eventType == 6 && gDeInits < 32)
		gDeInitOf[gDeInits++] = structptr;
	return 1;
}
struct SizeBoard {
	void **many;
};
// clang-format off
ParseTable parse_SzColor[] = {
	{ "SzColor", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(ColorWidget), (intptr_t)recordDeInit, NULL, 0, NULL },
	{ "kind", TOK_INT_X | TOK_OBJECTTYPE, offsetof(ColorWidget, kind), KIND_COLOR, NULL, 0, NULL },
	{ "size", TOK_INT_X, offsetof(ColorWidget, size), 0, NULL, 0, NULL },
	{ "rgb", TOK_INT_X, offsetof(ColorWidget, rgb), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// Unlike parse_LabelWidget this text has no default, so a new label starts without a string and
// fillBySize can assign one without releasing anything.
ParseTable parse_SzLabel[] = {
	{ "SzLabel", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(LabelWidget), (intptr_t)recordDeInit, NULL, 0, NULL },
	{ "kind", TOK_INT_X | TOK_OBJECTTYPE, offsetof(LabelWidget, kind), KIND_LABEL, NULL, 0, NULL },
	{ "size", TOK_INT_X, offsetof(LabelWidget, size), 0, NULL, 0, NULL },
	{ "text", TOK_STRING_X | TOK_INDIRECT, offsetof(LabelWidget, text), 0, NULL, 0, NULL },
	{ "tags", TOK_STRING_X | TOK_INDIRECT | TOK_EARRAY, offsetof(LabelWidget, tags), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// Rows do not equal kinds here: colour is kind 1 but row 0, and label is kind 2 but row 1.
ParseTable polyTable_Sz[] = {
	{ "ColorWidget", TOK_STRUCT_X, 0, sizeof(ColorWidget), parse_SzColor, 0, NULL },
	{ "LabelWidget", TOK_STRUCT_X, 0, sizeof(LabelWidget), parse_SzLabel, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_SizeBoard[] = {
	{ "SizeBoard", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(SizeBoard), 0, NULL, 0, NULL },
	{ "Widget", TOK_POLYMORPH_X | TOK_INDIRECT | TOK_EARRAY, offsetof(SizeBoard, many), 0, polyTable_Sz, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// Serves as the index table for arrays of mixed types. It describes just the size member, and can
// read it from any widget because size has the same offset in all of them.
ParseTable parse_WidgetBySize[] = {
	{ "WidgetBySize", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(PlainWidget), 0, NULL, 0, NULL },
	{ "size", TOK_INT_X | TOK_KEY, offsetof(PlainWidget, size), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

void registerSizeTables()
{
	ParserSetTableInfoEx(parse_SzColor, sizeof(ColorWidget), "SzColor", recordDeInit, __FILE__, 0);
	ParserSetTableInfoEx(parse_SzLabel, sizeof(LabelWidget), "SzLabel", recordDeInit, __FILE__, 0);
	ParserSetTableInfoEx(parse_SizeBoard, sizeof(SizeBoard), "SizeBoard", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_WidgetBySize, sizeof(PlainWidget), "WidgetBySize", NULL, __FILE__, 0);
}

// Elements as type letter and key digit: "c1l3" is a colour widget of size
// 1 (rgb 10), then a label of size 3 (text and tag "<tag>3").
void fillBySize(void ***many, const char *spec, const char *tag)
{
	// The array gets its key table before the first element goes in, so that each insertion is
	// placed by size. With an empty spec the result is an indexed array without elements.
	eaIndexedEnable(many, parse_WidgetBySize);
	for (const char *p = spec; p[0] && p[1]; p += 2) {
		int size = p[1] - '0';
		std::string text = std::string(tag) + p[1];
		void *w = StructCreate(p[0] == 'l' ? parse_SzLabel : parse_SzColor);
		if (p[0] == 'l') {
			((LabelWidget *)w)->text = StructAllocString(text.c_str());
			eaPush(&((LabelWidget *)w)->tags, StructAllocString(text.c_str()));
		} else
			((ColorWidget *)w)->rgb = size * 10;
		((PlainWidget *)w)->size = size;
		// Added last, after size is set: the key decides the position, and changing it afterwards
		// would break the order of the array.
		eaIndexedAdd(many, w);
	}
}

// The reverse of fillBySize: array order as letter and digit pairs, with '?' for a kind that is
// neither label nor colour. Since fillBySize arrays are ordered by size, the result can be
// compared with the source spec when that is written in key order.
std::string specOf(void **many)
{
	std::string s;
	for (int i = 0; i < eaSize(&many); i++) {
		PlainWidget *w = (PlainWidget *)many[i];
		s += w->kind == KIND_LABEL ? 'l' : w->kind == KIND_COLOR ? 'c' : '?';
		s += (char)('0' + w->size);
	}
	return s;
}

} // namespace

TEST(PolyCopy, ArraysIndexedByTheSameTableMergeByKeyAndKeepElementsOfTheSameType)
{
	registerSizeTables();
	struct Case {
		const char *src, *dst;
		const char *kept; // per result element: 'k' the destination's own element, '-' a fresh copy
		int deInits;      // destination elements destroyed
	} cases[] = {
		{"c1l3l5c7", "l1c2l3c9", "-k--", 3}, // 1 changes type, 2 and 9 go, 3 stays, 5 and 7 come
		{"l1c2", "l1c2", "kk", 0},
		{"", "c1l2", "", 2},
		{"l1c2", "", "--", 0},
		{"l2", "c2", "-", 1},
		{"l2c4", "c1l2l3c4c8", "kk", 3},
	};
	for (int round = 0; round < 2; round++) { // the first builds the copy plan
		for (const Case &c : cases) {
			SCOPED_TRACE(testing::Message() << c.src << " onto " << c.dst);
			int64_t before = liveBlocks();
			SizeBoard src = {}, dst = {};
			fillBySize(&src.many, c.src, "new");
			fillBySize(&dst.many, c.dst, "old");
			// The destination's addresses before the copy, needed afterwards to tell elements that
			// stayed from new ones.
			std::vector<void *> old(dst.many, dst.many + eaSize(&dst.many));
			gDeInits = 0;
			StructCopyVoid(parse_SizeBoard, &src, &dst, 0, 0, 0);
			// Saved at once, because the teardown at the end of the loop body raises gDeInits
			// again.
			int deInits = gDeInits;
			EXPECT_EQ(specOf(dst.many), c.src);
			EXPECT_EQ(StructCompare(parse_SizeBoard, &src, &dst, 0, 0, 0), 0);
			EXPECT_EQ(eaIndexedGetTable(&dst.many), parse_WidgetBySize);
			std::string kept;
			for (int i = 0; i < eaSize(&dst.many); i++) {
				bool own = false;
				for (void *o : old)
					own |= o == dst.many[i];
				// An old address alone does not prove that an element was kept: a destroyed
				// widget's memory can be handed out again for a fresh copy. So the address must
				// also be missing from the recorded de-initialisations.
				for (int d = 0; d < deInits; d++)
					own &= gDeInitOf[d] != dst.many[i];
				kept += own ? 'k' : '-';
			}
			// For "l2c4" onto "c1l2l3c4c8", keys 2 and 4 match in type and stay, giving "kk",
			// while 1, 3 and 8 are destroyed, giving 3. For "l2" onto "c2" the key matches but the
			// type does not, so the element is rebuilt and one is destroyed.
			EXPECT_EQ(kept, c.kept);
			EXPECT_EQ(deInits, c.deInits);
			// clear() would keep the vector's buffer; swapping with an empty vector releases it,
			// so it cannot show up in the block count below.
			std::vector<void *>().swap(old);
			StructDeInitVoid(parse_SizeBoard, &src);
			StructDeInitVoid(parse_SizeBoard, &dst);
			if (round) {
				EXPECT_EQ(liveBlocks(), before);
			}
		}
	}

	// A source element of no type: reported, the rest still merged.
	SizeBoard src = {}, dst = {};
	fillBySize(&src.many, "l1c2l3", "new");
	fillBySize(&dst.many, "l1l3", "old");
	((PlainWidget *)src.many[1])->kind = 42;
	{
		HkAssertRecorder rec;
		StructCopyVoid(parse_SizeBoard, &src, &dst, 0, 0, 0);
		ASSERT_EQ(rec.count(), 1);
		EXPECT_STREQ(rec.last().msg, "PolyGetTPI couldn't determine poly type!");
	}
	// The source was l1, an unknown, and l3. The unknown one is missing from the result, yet the
	// label behind it was still merged, as its new text shows.
	EXPECT_EQ(specOf(dst.many), "l1l3");
	EXPECT_STREQ(((LabelWidget *)dst.many[1])->text, "new3");
	((PlainWidget *)src.many[1])->kind = KIND_COLOR;
	StructDeInitVoid(parse_SizeBoard, &src);
	StructDeInitVoid(parse_SizeBoard, &dst);
}

namespace {

// A bag of widgets that records which of its fields were set.
struct WidgetBag {
	void **many;
	uint32_t *used;
	int usedSize;
};
// Frees the used-field bits at the same de-initialisation event that recordDeInit counts. The
// pointer is cleared afterwards, so a second teardown of the same bag frees nothing twice.
int bagFixup(void *structptr, int eventType, void *extra)
{
	(void)extra;
	WidgetBag *bag = (WidgetBag *)structptr;
	if (eventType == 6 && bag && bag->used) {
		memTrackFree(bag->used, MEMTRACK_BLOCK_ORDINARY); // no field type owns the bits
		bag->used = nullptr;
	}
	return 1;
}
// clang-format off
ParseTable parse_WidgetBag[] = {
	{ "WidgetBag", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(WidgetBag), 0, NULL, 0, NULL },
	{ "Widget", TOK_POLYMORPH_X | TOK_INDIRECT | TOK_EARRAY, offsetof(WidgetBag, many), 0, polyTable_Widget, 0, NULL },
	{ "used", TOK_IGNORE | TOK_INDIRECT | TOK_USEDFIELD, offsetof(WidgetBag, used), offsetof(WidgetBag, usedSize), NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

} // namespace

TEST(PolyCopy, OverrideAppendsEachElementWithItsOwnTypeOrReplacesTheArray)
{
	registerTables();
	ParserSetTableInfoEx(parse_WidgetBag, sizeof(WidgetBag), "WidgetBag", bagFixup, __FILE__, 0);
	struct Case {
		int appendArrays, copyFlags;
		int count; // elements afterwards, the source's two last
	} cases[] = {{1, 0, 3}, {1, 1, 3}, {0, 0, 2}, {0, 1, 2}};
	for (int round = 0; round < 2; round++) { // the first builds the copy plans
		for (const Case &c : cases) {
			SCOPED_TRACE(testing::Message() << "append " << c.appendArrays << " flags " << c.copyFlags);
			int64_t before = liveBlocks();
			WidgetBag *dst = (WidgetBag *)StructCreate(parse_WidgetBag);
			WidgetBag *src = (WidgetBag *)StructCreate(parse_WidgetBag);
			eaPush(&dst->many, plain(1));
			eaPush(&src->many, label("copied", {"t1", "t2"}));
			eaPush(&src->many, color(5));
			// Pushing onto the array directly does not touch the used-field bits, so column 1, the
			// widget array, is marked as set by hand before the override reads the source.
			StructSetFieldSpecified(parse_WidgetBag, 1, src, 1);
			EXPECT_EQ(StructOverride(parse_WidgetBag, dst, src, c.appendArrays, 0, c.copyFlags), 1);
			// The destination starts with one plain widget and the source has two elements.
			// Appending gives 1 + 2 = 3 with the plain one still first; replacing gives 2. The
			// copy flags must not change either count.
			ASSERT_EQ(eaSize(&dst->many), c.count);
			if (c.count == 3) {
				EXPECT_EQ(((PlainWidget *)dst->many[0])->size, 1);
			}
			for (int i = 0; i < 2; i++) {
				// The last two elements are the source's in both modes: indices 1 and 2 when
				// appended, 0 and 1 when replaced.
				void *d = dst->many[c.count - 2 + i];
				EXPECT_NE(d, src->many[i]);
				EXPECT_EQ(PolyGetTPI(polyTable_Widget, d), PolyGetTPI(polyTable_Widget, src->many[i]));
			}
			LabelWidget *l = (LabelWidget *)dst->many[c.count - 2];
			EXPECT_STREQ(l->text, "copied");
			EXPECT_NE(l->text, ((LabelWidget *)src->many[0])->text);
			EXPECT_EQ(eaSize(&l->tags), 2);
			EXPECT_EQ(((ColorWidget *)dst->many[c.count - 1])->rgb, 5);
			StructDestroyVoid(parse_WidgetBag, src);
			StructDestroyVoid(parse_WidgetBag, dst);
			if (round) {
				EXPECT_EQ(liveBlocks(), before);
			}
		}
	}

	// A source element of no type is reported and left out.
	WidgetBag *dst = (WidgetBag *)StructCreate(parse_WidgetBag);
	WidgetBag *src = (WidgetBag *)StructCreate(parse_WidgetBag);
	eaPush(&src->many, color(1));
	eaPush(&src->many, color(2));
	((ColorWidget *)src->many[0])->kind = 42;
	StructSetFieldSpecified(parse_WidgetBag, 1, src, 1);
	{
		HkAssertRecorder rec;
		StructOverride(parse_WidgetBag, dst, src, 1, 0, 0);
		ASSERT_EQ(rec.count(), 1);
		EXPECT_STREQ(rec.last().expr, "StructDeterminePolyType(polytable, srcstruct, &polycol)");
	}
	ASSERT_EQ(eaSize(&dst->many), 1);
	EXPECT_EQ(((ColorWidget *)dst->many[0])->rgb, 2);
	((ColorWidget *)src->many[0])->kind = KIND_COLOR;
	// The first source element has its real kind again by now, so this destroy can free it.
	StructDestroyVoid(parse_WidgetBag, src);
	StructDestroyVoid(parse_WidgetBag, dst);
}

TEST(PolyCopy, BetweenTablesTheTypeIsFoundByNameOrNothingIsCopied)
{
	registerTables();
	// clang-format off
	ParseTable renamed[] = {
		{ "Plain", TOK_STRUCT_X, 0, sizeof(PlainWidget), parse_PlainWidget, 0, NULL },
		{ "ColorWidget", TOK_STRUCT_X, 0, sizeof(ColorWidget), parse_ColorWidget, 0, NULL },
		{ "", 0, 0, 0, NULL, 0, NULL },
	};
	// A second table over the same Board struct whose polymorph rows differ in name. Its first row
	// uses parse_PlainWidget but is called "Plain", so a source of type "PlainWidget" finds no
	// match although the subtable is the same.
	ParseTable parse_Shelf[] = {
		{ "Shelf", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Board), 0, NULL, 0, NULL },
		{ "One", TOK_POLYMORPH_X | TOK_INDIRECT, offsetof(Board, one), 0, renamed, 0, NULL },
		{ "", 0, 0, 0, NULL, 0, NULL },
	};
	// clang-format on
	ParserSetTableInfoEx(parse_Shelf, sizeof(Board), "Shelf", NULL, __FILE__, 0);
	Board src = {}, dst = {};
	src.one = color(3);
	char *report = NULL;
	EXPECT_EQ(poly_copyfield2tpis(parse_Board, COL_ONE, 0, &src, parse_Shelf, 1, 0, &dst, NULL, NULL, 0, 0, &report),
		0);
	ASSERT_NE(dst.one, nullptr);
	EXPECT_EQ(((ColorWidget *)dst.one)->rgb, 3);
	StructDeInitVoid(parse_Board, &src);
	src.one = plain(4);
	// The failed copy returns 2 and explains itself in the report string, which this test owns and
	// destroys. The destination keeps the colour widget from the first copy, still with rgb 3.
	EXPECT_EQ(poly_copyfield2tpis(parse_Board, COL_ONE, 0, &src, parse_Shelf, 1, 0, &dst, NULL, NULL, 0, 0, &report),
		2);
	EXPECT_STREQ(report,
		"Couldn't find matching poly type for source poly type PlainWidget while copying from field One to One\n");
	EXPECT_EQ(((ColorWidget *)dst.one)->rgb, 3) << "nothing copied";
	estrDestroy(&report);
	StructDeInitVoid(parse_Board, &src);
	StructDeInitVoid(parse_Shelf, &dst);
	ParserClearTableInfo(parse_Shelf);
}

TEST(PolyCopy, ChecksumsFollowTheContentAndArithmeticNeedsOneType)
{
	registerTables();
	Board *a = fullBoard();
	Board *b = fullBoard();
	// The two boards are built separately, so their pointers differ throughout. Equal checksums
	// show that the content behind the pointers is counted, not the addresses.
	EXPECT_EQ(StructCalcCRC(parse_Board, a), StructCalcCRC(parse_Board, b));
	((ColorWidget *)b->one)->rgb++;
	EXPECT_NE(StructCalcCRC(parse_Board, a), StructCalcCRC(parse_Board, b));

	Board out = {};
	// out holds no widget yet, so the interpolation has to create one. Both inputs are colour
	// widgets, which settles its type.
	poly_interp(parse_Board, COL_ONE, a, b, &out, 0, 0.5f);
	ASSERT_NE(out.one, nullptr);
	EXPECT_EQ(((ColorWidget *)out.one)->kind, KIND_COLOR);
	{
		HkAssertRecorder rec;
		poly_interp(parse_Board, COL_MANY, a, b, &out, 1, 0.5f); // plain against plain: made
		// Starts as another full board, so index 0 is a label here just as in a, and no report is
		// due. It is then emptied and given a plain widget, which meets the colour widget of a and
		// gives the one report.
		Board *mixed = fullBoard();
		poly_interp(parse_Board, COL_MANY, a, mixed, &out, 0, 0.5f); // label against colour
		EXPECT_EQ(rec.count(), 0);
		StructDeInitVoid(parse_Board, mixed);
		memset(mixed, 0, sizeof(*mixed));
		mixed->one = plain(1);
		poly_interp(parse_Board, COL_ONE, a, mixed, &out, 0, 0.5f);
		ASSERT_EQ(rec.count(), 1);
		EXPECT_STREQ(rec.last().msg, "poly_interp found different poly types for two sides?");
		StructDestroyVoid(parse_Board, mixed);
	}
	StructDeInitVoid(parse_Board, &out);
	StructDestroyVoid(parse_Board, a);
	StructDestroyVoid(parse_Board, b);
}

// ---- failures ---------------------------------------------------------------------------

TEST(PolyFailure, InProductionNoTypeIsAnErrorAndTheElementIsSkipped)
{
	registerTables();
	Board *b = fullBoard();
	((ColorWidget *)b->many[2])->kind = 42;
	// In production mode the failed type lookup is raised as an error and no longer as an assert.
	// The switch applies to the whole process, so it must be undone after the block or later tests
	// would run under it.
	fileSetForceProductionMode(1);
	{
		HkAssertRecorder rec;
		std::string text = boardText(b);
		EXPECT_EQ(text.find("rgb 5"), std::string::npos) << "the element of no type is left out";
		EXPECT_NE(text.find("Widget PlainWidget"), std::string::npos);
		ASSERT_EQ(rec.count(), 1);
		EXPECT_EQ(rec.last().kind, HK_RAISED_ERROR);
		EXPECT_STREQ(rec.last().text, "devassert: 0;poly_writetext couldn't determine poly type!");
		// The single report above came from writing; this second one comes from destroying, which
		// returns 2 and leaves the element in its slot.
		EXPECT_EQ(poly_destroystruct(parse_Board, &parse_Board[COL_MANY], COL_MANY, b, 2), 2);
		EXPECT_STREQ(rec.last().text, "devassert: 0;poly_destroystruct couldn't determine poly type!");
		EXPECT_NE(b->many[2], nullptr) << "nothing freed";
	}
	fileSetForceProductionMode(-1);
	((ColorWidget *)b->many[2])->kind = KIND_COLOR;
	StructDestroyVoid(parse_Board, b);
}

TEST(PolyFailure, AnEmbeddedFieldTakesOnlyTypesThatFitAndAlwaysNamesItsType)
{
	registerTables();
	Board *fresh = (Board *)StructCreate(parse_Board);
	// Kind 0 and size 3 equal the defaults, so the body is empty. The type name must still be
	// written, as a reader could not tell the type otherwise.
	EXPECT_NE(boardText(fresh).find("\tEmbedded PlainWidget\r\n\t{\r\n\t}\r\n"), std::string::npos)
		<< "at its defaults";
	StructDestroyVoid(parse_Board, fresh);

	// The embedded space is 8 bytes, just enough for a plain widget. A 16-byte colour widget
	// written there would run over after and beyond the struct.
	struct Small {
		PlainWidget w;
		int after;
	};
	// clang-format off
	ParseTable parse_Small[] = {
		{ "Small", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Small), 0, NULL, 0, NULL },
		{ "{", TOK_START, 0, 0, NULL, 0, NULL },
		{ "W", TOK_POLYMORPH_X, offsetof(Small, w), sizeof(PlainWidget), polyTable_Widget, 0, NULL },
		{ "After", TOK_INT_X, offsetof(Small, after), 0, NULL, 0, NULL },
		{ "}", TOK_END, 0, 0, NULL, 0, NULL },
		{ "", 0, 0, 0, NULL, 0, NULL },
	};
	// clang-format on
	ParserSetTableInfoEx(parse_Small, sizeof(Small), "Small", NULL, __FILE__, 0);
	Small *s = (Small *)StructCreate(parse_Small);
	{
		HkAssertRecorder rec;
		EXPECT_EQ(ParserReadText("{\n\tW ColorWidget\n\t{\n\t\trgb 1\n\t}\n\tAfter 2\n}\n", parse_Small, s, 0,
					  "small.txt", __FUNCTION__, __LINE__),
			0);
		// Further reports may follow the first, so the test asks for at least one and checks the
		// text of the earliest.
		ASSERT_GE(rec.count(), 1);
		EXPECT_STREQ(rec.at(0).msg, "ColorWidget (16 bytes) does not fit the embedded field W (8 bytes)");
	}
	EXPECT_EQ(s->w.kind, KIND_PLAIN);
	EXPECT_EQ(s->after, 2) << "the fields after it still read";
	StructDestroyVoid(parse_Small, s);
	ParserClearTableInfo(parse_Small);
}

// ---- packed streams -------------------------------------------------------------------------

TEST(PolyPack, EveryClassRoundTripsWithItsTypes)
{
	registerTables();
	// Each method twice: the count is taken on the second pass, after the
	// text reader's first-use caches.
	for (StructPackMethod method : {STRUCTPACK_BITPACK, STRUCTPACK_BITPACK, STRUCTPACK_ZIP, STRUCTPACK_ZIP}) {
		SCOPED_TRACE(method);
		int64_t before = liveBlocks();
		// Remembers the method of the previous pass. The start value equals none of the tested
		// methods, so the order bitpack, bitpack, zip, zip counts blocks on the second and fourth
		// pass.
		static StructPackMethod last = STRUCTPACK_MAX_METHODS;
		bool counted = last == method;
		last = method;
		{
			PackedStructStream pack = {};
			StructPackInit(&pack, method);
			Board *b = fullBoard();
			Board *bare = (Board *)StructCreate(parse_Board);
			// Both boards go into one stream. Each call returns the position of its struct, and
			// unpacking needs that same position.
			uint32_t at = StructPack(parse_Board, b, &pack);
			uint32_t atBare = StructPack(parse_Board, bare, &pack);
			HkAssertRecorder rec;
			Board *back = (Board *)StructUnpack(parse_Board, &pack, at);
			Board *backBare = (Board *)StructUnpack(parse_Board, &pack, atBare);
			EXPECT_EQ(rec.count(), 0);
			ASSERT_NE(back, nullptr);
			ASSERT_NE(backBare, nullptr);
			EXPECT_EQ(StructCompare(parse_Board, b, back, 0, 0, 0), 0);
			EXPECT_EQ(StructCompare(parse_Board, bare, backBare, 0, 0, 0), 0);
			ASSERT_EQ(eaSize(&back->many), 3);
			EXPECT_EQ(((LabelWidget *)back->many[0])->kind, KIND_LABEL);
			EXPECT_EQ(((ColorWidget *)back->one)->rgb, 0x102030);
			EXPECT_EQ(backBare->one, nullptr);
			for (Board *x : {b, bare, back, backBare})
				StructDestroy(parse_Board, x);
			StructPackDestroy(&pack);
		}
		if (counted) {
			EXPECT_EQ(liveBlocks(), before) << "nothing leaked";
		}
	}
}

TEST(PolyPack, TypeIndexOutsideTheTableFailsTheRead)
{
	registerTables();
	// One optional element by hand: offset, the column (gap 3 from the start),
	// present, the type index, an empty body; then the body's and the
	// string table's ends.
	for (uint32_t row : {3u, 0xFFFFFFFFu, 1u}) {
		// The table has rows 0 to 2. Index 3 is the first one past the end, 0xFFFFFFFF would slip
		// past an upper limit if it were taken as the signed value -1, and 1 is the valid case
		// that proves the hand-made stream is otherwise right.
		SCOPED_TRACE(row);
		PackedStructStream pack = {};
		StructPackInit(&pack, STRUCTPACK_BITPACK);
		// StructPack is not called here, so the flags are filled in by hand before anything is
		// unpacked.
		pack.flags = STRUCTPACK_DEFAULT;
		BitStream *bs = pack.bs;
		bsWriteBits(bs, 16, 0);
		bsWriteBits(bs, 1, 1);
		bsWriteBitsPack(bs, 2, COL_ONE);
		bsWriteBits(bs, 1, 1);
		bsWriteBitsPack(bs, 1, row);
		bsWriteBits(bs, 1, 0);
		bsWriteBits(bs, 1, 0);
		// This is where the body ends and the string table begins. The first 16 bits were reserved
		// for this position, so the cursor later goes back to 0 and the real value replaces the
		// placeholder.
		uint32_t offset = bsGetBitLength(bs);
		bsWriteBitsPack(bs, 1, 0);
		bsSetCursorBitPosition(bs, 0);
		bsWriteBits(bs, 16, offset);
		HkAssertRecorder rec;
		Board *back = (Board *)StructUnpack(parse_Board, &pack, 0);
		if (row == 1) {
			EXPECT_EQ(rec.count(), 0);
			ASSERT_NE(back, nullptr);
			ASSERT_NE(back->one, nullptr);
			EXPECT_EQ(((ColorWidget *)back->one)->kind, KIND_COLOR);
			StructDestroy(parse_Board, back);
		} else {
			// A bad type index fails the whole struct, not just the one field: nothing is
			// returned, so there is nothing to destroy.
			EXPECT_EQ(back, nullptr);
			ASSERT_EQ(rec.count(), 1);
			EXPECT_EQ(rec.last().kind, HK_RAISED_ERROR);
			EXPECT_NE(strstr(rec.last().text, "Invalid poly type"), nullptr) << rec.last().text;
		}
		StructPackDestroy(&pack);
	}
}

// ---- shared memory ---------------------------------------------------------------------

TEST(PolyShared, ABoardMovedIntoABlockPassesAndEachHeldWidgetOutsideIsNamed)
{
	registerTables();
	// Static storage lies outside the shared block and is never freed, so a board can point at
	// these two without owning them.
	static char privateText[] = "private";
	static ColorWidget privateColor = { KIND_COLOR, 0, 1, 1.0f };
	const char tail[] = " is not pointing to valid shared memory! This will crash when loaded from shared memory. ";
	struct Case {
		const char *what;
		// Applied after the move, so a single pointer leads out of the block while the rest of the
		// board still lies in it.
		void (*spoil)(Board *b);
		std::string message; // "" when the board passes
		// Separate from the message: a stray widget pointer is reported and the check still
		// returns 1, while a stray string inside a label is reported and returns 0.
		int result;
	};
	const Case cases[] = {
		{ "untouched (the embedded label lies in the private top copy)", [](Board *) {}, "", 1 },
		{ "optional widget", [](Board *b) { b->one = &privateColor; },
			std::string("Element One (index 0) in struct Board") + tail, 1 },
		{ "array widget", [](Board *b) { b->many[2] = &privateColor; },
			std::string("Element Widget (index 2) in struct Board") + tail, 1 },
		{ "text of an array label", [](Board *b) { ((LabelWidget *)b->many[0])->text = privateText; },
			std::string("Element text (index 0) in struct LabelWidget") + tail, 0 },
		{ "tag of the embedded label", [](Board *b) { ((LabelWidget *)&b->embedded)->tags[1] = privateText; },
			std::string("Element tags (index 1) in struct LabelWidget") + tail, 0 },
	};
	int count = 0;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		Board *b = fullBoard();
		// The process id keeps runs at the same time apart, and the counter gives each case its
		// own block. Both are needed, because the test expects to be the first caller for every
		// name.
		std::string name = "SM_board_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(count++);
		SharedMemoryHandle *h = NULL;
		ASSERT_EQ(sharedMemoryAcquire(&h, name.c_str()), SMAR_FirstCaller);
		ASSERT_TRUE(ParserMoveToShared(h, 0, parse_Board, b, NULL));
		// Confirms that the move redirected the board's pointers into the block; without that, the
		// reports checked below would prove little.
		ASSERT_TRUE(sharedMemoryIsPointerShared(b->many[2]));
		c.spoil(b);
		HkAssertRecorder rec;
		EXPECT_EQ(StructCheckSharedMemory(parse_Board, b), c.result);
		if (c.message.empty()) {
			EXPECT_EQ(rec.count(), 0) << (rec.count() ? rec.last().msg : "");
		} else {
			ASSERT_EQ(rec.count(), 1);
			EXPECT_EQ(std::string(rec.last().msg), c.message);
		}
		sharedMemoryLock(h);
		StructFreeMemory(parse_Board, b); // the top copy only: its contents lie in the block
	}
}
