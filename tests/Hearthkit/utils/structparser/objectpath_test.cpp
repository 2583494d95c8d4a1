// Local object paths: field and index steps into embedded, optional and
// array sub-structs (created on request), keyed elements of indexed arrays,
// the error texts; StructCopyField copies the one field a path names.
// Also: polymorph, unowned, ignored and subscribed columns, the flags, the
// canonical text and create log, root resolvers of the test's own, the
// builders of compiled paths and bounded random path texts.
#include "hk_test.h"

#include <stdint.h>
#include <string.h>

#include <random>
#include <string>

#include "earray.h"
#include "estring.h"
#include "faststring.h"
#include "hk_asserthook.h"
#include "objectpath.h"
#include "structmemory.h"
#include "textparser.h"
#include "textparserfield.h"

extern int giCurAutoRunStep;

namespace {

// googletest runs SetUp before any test starts, so the earray library and the step value are ready
// when the first test registers a table or creates a struct.
struct PathEnv : testing::Environment {
	void SetUp() override
	{
		Earray_InitSystem();
		giCurAutoRunStep = 7;
	}
};
// Initialising this constant is what registers the environment, before main runs. googletest owns
// the object from then on, so nothing here may delete it.
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new PathEnv);

// The name row carries TOK_KEY, which is what lets a path pick an element of Bag's gems by text,
// as in .gems[ruby].
struct Gem {
	char *name; // key
	int value;
};
// Used in three ways by Bag: embedded, behind an optional pointer and as array elements. The same
// .count step can therefore be tried through each kind of parent.
struct Slot {
	int count;
	int weights[3];
};
struct Bag {
	int size;
	Slot main;    // embedded
	Slot *spare;  // optional
	Slot **slots; // EArray of optional slots
	Gem **gems;   // indexed by name
	// Plain values, handled with the ea32 calls. There is no sub-struct to create here, so a path
	// with the create flag does not lengthen this array.
	int *ids;     // EArray of ints
	char *label;
};

// clang-format off
ParseTable parse_Gem[] = {
	{ "Gem", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Gem), 0, NULL, 0, NULL },
	{ "name",  TOK_STRING_X | TOK_INDIRECT | TOK_KEY, offsetof(Gem, name), 0, NULL, 0, NULL },
	{ "value", TOK_INT_X, offsetof(Gem, value), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// Row 0 describes the struct as a whole, so the first real field is column 1. In the weights row
// the fourth value, 3, is the length of the fixed array.
ParseTable parse_Slot[] = {
	{ "Slot", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Slot), 0, NULL, 0, NULL },
	{ "count",   TOK_INT_X, offsetof(Slot, count), 0, NULL, 0, NULL },
	{ "weights", TOK_INT_X | TOK_FIXED_ARRAY, offsetof(Slot, weights), 3, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// The order of the rows must match the BAG_ enum below, because the tests compare column numbers.
// The label and tag rows share one offset: tag is marked as a redundant name, and a path that says
// .tag reports the column of label.
ParseTable parse_Bag[] = {
	{ "Bag", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Bag), 0, NULL, 0, NULL },
	{ "size",  TOK_INT_X, offsetof(Bag, size), 0, NULL, 0, NULL },
	{ "main",  TOK_STRUCT_X, offsetof(Bag, main), sizeof(Slot), parse_Slot, 0, NULL },
	{ "spare", TOK_STRUCT_X | TOK_INDIRECT, offsetof(Bag, spare), sizeof(Slot), parse_Slot, 0, NULL },
	{ "slots", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(Bag, slots), sizeof(Slot), parse_Slot, 0, NULL },
	{ "gems",  TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(Bag, gems), sizeof(Gem), parse_Gem, 0, NULL },
	{ "ids",   TOK_INT_X | TOK_EARRAY, offsetof(Bag, ids), 0, NULL, 0, NULL },
	{ "label", TOK_STRING_X | TOK_INDIRECT, offsetof(Bag, label), 0, NULL, 0, NULL },
	{ "tag",   TOK_STRING_X | TOK_INDIRECT | TOK_REDUNDANTNAME, offsetof(Bag, label), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on
enum { BAG_SIZE = 1, BAG_MAIN, BAG_SPARE, BAG_SLOTS, BAG_GEMS, BAG_IDS, BAG_LABEL };
// Starts at 1 to step over the info row. A row added to or moved in parse_Slot needs the same
// change here.
enum { SLOT_COUNT = 1, SLOT_WEIGHTS };

// Tests that walk these tables call this first, so each of them can run alone under a filter. In a
// full run it is therefore called many times on the same tables.
void registerTables()
{
	ParserSetTableInfoEx(parse_Gem, sizeof(Gem), "Gem", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_Slot, sizeof(Slot), "Slot", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_Bag, sizeof(Bag), "Bag", NULL, __FILE__, 0);
}

// Hands the new gem to the caller. In makeBag the bag's array takes it over and StructDestroy on
// the bag frees it; a gem kept in a bare array must be destroyed by hand.
Gem *gem(const char *name, int value)
{
	Gem *g = (Gem *)StructCreate(parse_Gem);
	StructSetString(&g->name, name);
	g->value = value;
	return g;
}

// The counts matter to the tests: two slots, two gems and one id are the numbers shown in brackets
// in the range errors. spare stays null so that the null sub-struct case can be tried. The caller
// destroys the bag with StructDestroy.
Bag *makeBag()
{
	Bag *b = (Bag *)StructCreate(parse_Bag);
	b->main.count = 4;
	b->main.weights[2] = 9;
	eaPush(&b->slots, StructCreate(parse_Slot));
	eaPush(&b->slots, StructCreate(parse_Slot));
	b->slots[1]->count = 6;
	// The array is indexed by name, so the tests look positions up by key and do not assume that
	// ruby stays at 0.
	eaPush(&b->gems, gem("ruby", 50));
	eaPush(&b->gems, gem("opal", 20));
	ea32Push(&b->ids, 1);
	StructSetString(&b->label, "pack");
	return b;
}

TEST(ObjectPath, ResolvesFieldIndexAndKeySteps)
{
	registerTables();
	Bag *b = makeBag();
	// structptr is the struct that holds the final column, not the value found there. So .slots[1]
	// gives the bag with index 1, while .slots[1].count steps into the element and gives that slot
	// with index -1, as its last step has no index.
	struct {
		const char *path;
		ParseTable *table;
		int column;
		void *structptr;
		int index;
	} cases[] = {
		{".size", parse_Bag, BAG_SIZE, b, -1},
		{" . main . weights[2]", parse_Slot, SLOT_WEIGHTS, &b->main, 2},
		{".slots[1].count", parse_Slot, SLOT_COUNT, b->slots[1], -1},
		{".slots[1]", parse_Bag, BAG_SLOTS, b, 1},
		{".gems[\"opal\"].value", parse_Gem, 2, b->gems[eaIndexedFindUsingString(&b->gems, "opal")], -1},
		{".gems[ruby]", parse_Bag, BAG_GEMS, b, eaIndexedFindUsingString(&b->gems, "ruby")},
		{".tag", parse_Bag, BAG_LABEL, b, -1},
		{".ids[0]", parse_Bag, BAG_IDS, b, 0},
	};
	for (const auto &c : cases) {
		ParseTable *t = NULL;
		// No case expects -9, so an output that the call leaves unwritten makes the comparison
		// fail.
		int column = -9, index = -9;
		void *s = NULL;
		char *err = NULL;
		// After the table and struct come the outputs for table, column, struct and index. The
		// error text is the ninth argument, the canonical text the tenth and the create log the
		// eleventh. The other tests pass NULL for those they don't need.
		ASSERT_EQ(ParserResolvePath(c.path, parse_Bag, b, &t, &column, &s, &index, NULL, &err, NULL, NULL, 0), 1)
			<< c.path << ": " << (err ? err : "");
		EXPECT_EQ(t, c.table) << c.path;
		EXPECT_EQ(column, c.column) << c.path;
		EXPECT_EQ(s, c.structptr) << c.path;
		EXPECT_EQ(index, c.index) << c.path;
		// Freed and reset in each round, so a message from one path can't show up under the next.
		estrDestroy(&err);
	}
	// Without a struct the walk gives the table and column only.
	ParseTable *t = NULL;
	int column = -1, index = 0;
	// Starts as a real pointer, so the null check below shows that the call wrote the null itself.
	void *s = b;
	// The bag has just two slots, yet index 4 is accepted: with no struct passed there is no
	// element count to hold it against.
	EXPECT_EQ(ParserResolvePath(".slots[4].count", parse_Bag, NULL, &t, &column, &s, &index, NULL, NULL, NULL, NULL, 0),
		1);
	EXPECT_EQ(t, parse_Slot);
	EXPECT_EQ(s, nullptr);
	StructDestroy(parse_Bag, b);
}

// The texts are compared in full, so a change of wording in the resolver breaks this test. Some
// quote the whole path and others just the failing step. In range errors the second number is the
// element count: 5 (1) is index 5 into the single id.
TEST(ObjectPath, ErrorTexts)
{
	registerTables();
	Bag *b = makeBag();
	struct {
		const char *path;
		uint32_t flags;
		const char *error;
	} cases[] = {
		{".nothing", 0, "couldn't find field nothing"},
		{".size[0]", 0, "attempted index of single field: .size[0]"},
		{"[0]", 0, "attempted indexing of non-field: [0]"},
		{".ids[0][0]", 0, "attempted to index field twice: .ids[0][0]"},
		{".ids[x]", 0, "expected numeric index but received x"},
		{".ids[5]", 0, "Integer index was outside the range of elements: 5 (1)"},
		{".slots[7].count", 0, "Integer index was outside the range of elements: 7 (2)"},
		{".gems[jade]", 0, "Could not find earray index for key: jade"},
		{".slots[]", 0, "Found an empty earray key"},
		{".slots[1", 0, "failed parsing path .slots[1"},
		{".spare.count", 0, "Attempted to traverse null substruct: .spare.count"},
		{".size.count", 0, "attempted to obtain field of non-struct: .size.count"},
		{".size+", 0, "couldn't parse path .size+"},
		{"Root.size", 0, "failed global textparser table lookup of Root"},
	};
	for (const auto &c : cases) {
		char *err = NULL;
		EXPECT_EQ(ParserResolvePath(c.path, parse_Bag, b, NULL, NULL, NULL, NULL, NULL, &err, NULL, NULL, c.flags), 0)
			<< c.path;
		// A message that was never set compares as empty text, which no row expects, so a silent
		// failure is caught too.
		EXPECT_STREQ(err ? err : "", c.error) << c.path;
		estrDestroy(&err);
	}
	char *err = NULL;
	// The leading dot makes the path local, and a local path needs a starting table even when a
	// struct is given.
	EXPECT_EQ(ParserResolvePath(".size", NULL, b, NULL, NULL, NULL, NULL, NULL, &err, NULL, NULL, 0), 0);
	EXPECT_STREQ(err, "usage error: local path specified, but table_in parameter was not provided");
	estrDestroy(&err);
	int index = 0;
	// The same path fails in the table above. With this flag it succeeds and the index tells the
	// story: it becomes -1, so a caller using the flag must check it before indexing.
	EXPECT_EQ(ParserResolvePath(".ids[5]", parse_Bag, b, NULL, NULL, NULL, &index, NULL, NULL, NULL, NULL,
				  PATHFLAG_ALLOW_OUT_OF_RANGE),
		1);
	EXPECT_EQ(index, -1);
	StructDestroy(parse_Bag, b);
}

// Begins with a bag that has nothing in it and takes one path through each kind of missing parent:
// a null pointer, an index past the end and an absent key. Later steps rely on what earlier ones
// created.
TEST(ObjectPath, CreateMakesMissingSubStructs)
{
	registerTables();
	Bag *b = (Bag *)StructCreate(parse_Bag);
	void *s = NULL;
	EXPECT_EQ(
		ParserResolvePath(".spare.count", parse_Bag, b, NULL, NULL, &s, NULL, NULL, NULL, NULL, NULL, PATHFLAG_CREATE),
		1);
	ASSERT_NE(b->spare, nullptr);
	EXPECT_EQ(s, (void *)b->spare);
	// The array is empty at this point, so reaching index 2 makes the count 3, not 1.
	EXPECT_EQ(ParserResolvePath(".slots[2].count", parse_Bag, b, NULL, NULL, &s, NULL, NULL, NULL, NULL, NULL,
				  PATHFLAG_CREATE),
		1);
	ASSERT_EQ(eaSize(&b->slots), 3);
	EXPECT_EQ(s, (void *)b->slots[2]);
	int index = -1;
	EXPECT_EQ(ParserResolvePath(".gems[jade].value", parse_Bag, b, NULL, NULL, &s, NULL, NULL, NULL, NULL, NULL,
				  PATHFLAG_CREATE),
		1);
	ASSERT_EQ(eaSize(&b->gems), 1);
	EXPECT_STREQ(b->gems[0]->name, "jade") << "the key set from the text";
	EXPECT_EQ(s, (void *)b->gems[0]);
	// The path now ends on the element itself, so the answer is its index in the bag's array, not
	// a pointer to the gem.
	EXPECT_EQ(ParserResolvePath(".gems[jade]", parse_Bag, b, NULL, NULL, NULL, &index, NULL, NULL, NULL, NULL,
				  PATHFLAG_CREATE),
		1);
	EXPECT_EQ(index, 0);
	EXPECT_EQ(eaSize(&b->gems), 1) << "found, not created again";
	StructDestroy(parse_Bag, b);
}

// The copy resolves the path in both structs. A miss in the source is silent, while a miss in the
// destination raises a report; the recorder further down tells the two apart.
TEST(ObjectPath, StructCopyFieldCopiesOneField)
{
	registerTables();
	Bag *src = makeBag();
	src->spare = (Slot *)StructCreate(parse_Slot);
	src->spare->weights[1] = 3;
	src->size = 11;
	Bag *dst = (Bag *)StructCreate(parse_Bag);
	// dst starts without a spare slot. The copy has to make one before it can write weights, and
	// success is returned as 0, unlike the resolver's 1.
	EXPECT_EQ(StructCopyField(parse_Bag, src, dst, ".spare.weights"), 0);
	ASSERT_NE(dst->spare, nullptr) << "created on the way";
	EXPECT_EQ(dst->spare->weights[1], 3);
	EXPECT_EQ(dst->size, 0) << "nothing else is copied";
	StructCopyField(parse_Bag, src, dst, ".label");
	EXPECT_STREQ(dst->label, "pack");
	// Each bag frees its own label when destroyed, so the two must not share one string.
	EXPECT_NE(dst->label, src->label);
	StructCopyField(parse_Bag, src, dst, ".ids");
	ASSERT_EQ(ea32Size(&dst->ids), 1);

	// A path the source does not resolve copies nothing and reports nothing.
	HkAssertRecorder rec;
	// src has two slots, so index 5 is missing there. dst must stay untouched, which the empty
	// slots array confirms.
	StructCopyField(parse_Bag, src, dst, ".slots[5].count");
	EXPECT_EQ(rec.count(), 0);
	EXPECT_EQ(eaSize(&dst->slots), 0);
	// One the destination does not resolve is reported (value arrays do not
	// grow on the way).
	for (int i = 0; i < 3; i++)
		ea32Push(&src->ids, 10 + i);
	// src now holds the ids 1, 10, 11 and 12, so index 3 resolves there. dst has the one id copied
	// earlier, so this time the destination is the side that fails.
	StructCopyField(parse_Bag, src, dst, ".ids[3]");
	ASSERT_EQ(rec.count(), 1);
	EXPECT_NE(strstr(rec.last().text, "could not resolve field path for copying"), nullptr) << rec.last().text;
	EXPECT_EQ(ea32Size(&dst->ids), 1) << "nothing copied";
	StructDestroy(parse_Bag, src);
	StructDestroy(parse_Bag, dst);
}

// ---- polymorph, unowned, ignored and subscribed columns ------------------------------------

struct Round {
	// The helpers don't assign kind. The object type comes from the table row: 1 for Round and 2
	// for Box. The two numbers must differ, or an element's table could not be told from its kind.
	int kind;
	int radius;
};
struct Box {
	int kind;
	int width;
};
// Destroy it through destroyCrate, not directly, because borrowed points at a slot that the crate
// does not own.
struct Crate {
	int size;
	Slot *borrowed; // not owned
	void *shape;    // polymorph
	void **shapes;  // polymorph array
	int hidden;
};
// clang-format off
ParseTable parse_Round[] = {
	{ "Round", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Round), 0, NULL, 0, NULL },
	{ "kind",   TOK_INT_X | TOK_OBJECTTYPE, offsetof(Round, kind), 1, NULL, 0, NULL },
	{ "radius", TOK_INT_X, offsetof(Round, radius), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// width sits in column 2, the same as radius in parse_Round, so the cases below need the table as
// well as the column to show which type was found.
ParseTable parse_Box[] = {
	{ "Box", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Box), 0, NULL, 0, NULL },
	{ "kind",  TOK_INT_X | TOK_OBJECTTYPE, offsetof(Box, kind), 2, NULL, 0, NULL },
	{ "width", TOK_INT_X, offsetof(Box, width), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// Lists the types a shape may have. The rows have no offsets of their own; each one leads to a
// struct table whose object type column identifies it.
ParseTable polyTable_Shape[] = {
	{ "Round", TOK_STRUCT_X, 0, sizeof(Round), parse_Round, 0, NULL },
	{ "Box",   TOK_STRUCT_X, 0, sizeof(Box), parse_Box, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// The old row has no member in Crate but still takes a column number, so hidden is column 6 and
// not 5. size and shape are marked as subscribed and hidden is not, which the subscribe check
// relies on.
ParseTable parse_Crate[] = {
	{ "Crate", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Crate), 0, NULL, 0, NULL },
	{ "size",     TOK_INT_X | TOK_SUBSCRIBE, offsetof(Crate, size), 0, NULL, 0, NULL },
	{ "borrowed", TOK_STRUCT_X | TOK_INDIRECT | TOK_UNOWNED, offsetof(Crate, borrowed), sizeof(Slot), parse_Slot, 0, NULL },
	{ "shape",    TOK_POLYMORPH_X | TOK_INDIRECT | TOK_SUBSCRIBE, offsetof(Crate, shape), 0, polyTable_Shape, 0, NULL },
	{ "shapes",   TOK_POLYMORPH_X | TOK_INDIRECT | TOK_EARRAY, offsetof(Crate, shapes), 0, polyTable_Shape, 0, NULL },
	{ "old",      TOK_IGNORE, 0, 0, NULL, 0, NULL },
	{ "hidden",   TOK_INT_X, offsetof(Crate, hidden), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on
enum { CRATE_SIZE = 1, CRATE_BORROWED, CRATE_SHAPE, CRATE_SHAPES, CRATE_OLD, CRATE_HIDDEN };

// Includes the bag tables, since borrowed is a Slot.
void registerCrate()
{
	registerTables();
	ParserSetTableInfoEx(parse_Round, sizeof(Round), "Round", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_Box, sizeof(Box), "Box", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_Crate, sizeof(Crate), "Crate", NULL, __FILE__, 0);
}

// A crate with a box as its shape and a round and a box in its array; the
// borrowed slot belongs to the caller.
Crate *makeCrate(Slot *borrowed)
{
	Crate *c = (Crate *)StructCreate(parse_Crate);
	c->borrowed = borrowed;
	Box *box = (Box *)StructCreate(parse_Box);
	box->width = 7;
	// The crate owns the box from here on, as the shape row is not marked unowned.
	c->shape = box;
	eaPush(&c->shapes, StructCreate(parse_Round));
	eaPush(&c->shapes, StructCreate(parse_Box));
	return c;
}

void destroyCrate(Crate *c)
{
	// In the test the slot is a local variable. Clearing the pointer first keeps it out of
	// StructDestroy's reach whatever that does with unowned fields.
	c->borrowed = NULL;
	StructDestroy(parse_Crate, c);
}

TEST(ObjectPath, PolymorphUnownedIgnoredAndSubscribedColumns)
{
	registerCrate();
	Slot borrowed = {};
	borrowed.count = 5;
	Crate *c = makeCrate(&borrowed);
	// In rows with ok 0 the table, column and struct are fillers and are not compared. The .old
	// row with the skip flag succeeds with column -1, so a caller that passes this flag must test
	// the column before using it as a row number.
	struct {
		const char *path;
		uint32_t flags;
		int ok;
		ParseTable *table;
		int column;
		void *structptr;
		const char *error;
	} cases[] = {
		// The element's own table is found through its object-type column.
		{".shape.width", 0, 1, parse_Box, 2, c->shape, ""},
		{".shapes[0].radius", 0, 1, parse_Round, 2, c->shapes[0], ""},
		{".shapes[1].width", 0, 1, parse_Box, 2, c->shapes[1], ""},
		{".shapes[0].width", 0, 0, NULL, 0, NULL, "couldn't find field width"},
		{".borrowed.count", 0, 0, NULL, 0, NULL,
			"Attempted to traverse unowned struct/poly, when not allowed to: .borrowed.count"},
		{".borrowed.count", PATHFLAG_ALLOW_REFERENCES, 1, parse_Slot, SLOT_COUNT, &borrowed, ""},
		{".old", 0, 0, NULL, 0, NULL, "Attempted to traverse IGNORE field: old"},
		{".old", PATHFLAG_SKIP_IGNORED, 1, parse_Crate, -1, c, ""},
		{".hiden", PATHFLAG_FUZZY_FIELDS, 1, parse_Crate, CRATE_HIDDEN, c, ""},
		{".hiden", 0, 0, NULL, 0, NULL, "couldn't find field hiden"},
		{".shapes[one]", 0, 0, NULL, 0, NULL, "Did not parse a key or index to resolve."},
	};
	// The array case shows that the table is chosen per element: .shapes[0].radius works because
	// element 0 is a round, and .shapes[0].width fails for the same reason.
	for (const auto &k : cases) {
		ParseTable *t = NULL;
		int column = -9;
		void *s = NULL;
		char *err = NULL;
		EXPECT_EQ(ParserResolvePath(k.path, parse_Crate, c, &t, &column, &s, NULL, NULL, &err, NULL, NULL, k.flags), k.ok)
			<< k.path;
		EXPECT_STREQ(err ? err : "", k.error) << k.path;
		if (k.ok) {
			EXPECT_EQ(t, k.table) << k.path;
			EXPECT_EQ(column, k.column) << k.path;
			EXPECT_EQ(s, k.structptr) << k.path;
		}
		estrDestroy(&err);
	}

	// A null polymorph element: the plain message, or exactly the special
	// text; never created.
	StructDestroyVoid(parse_Box, c->shape);
	// Cleared by hand so that the walk meets a null and destroyCrate does not free the box a
	// second time.
	c->shape = NULL;
	char *err = NULL;
	// The create flag can't help here: a null shape could become a round or a box, and the path
	// does not say which.
	EXPECT_EQ(ParserResolvePath(".shape.width", parse_Crate, c, NULL, NULL, NULL, NULL, NULL, &err, NULL, NULL,
				  PATHFLAG_CREATE),
		0);
	EXPECT_STREQ(err, "Attempted to traverse null substruct: .shape.width");
	EXPECT_EQ(c->shape, nullptr);
	EXPECT_EQ(ParserResolvePath(".shape.width", parse_Crate, c, NULL, NULL, NULL, NULL, NULL, &err, NULL, NULL,
				  PATHFLAG_NULL_POLY_ERROR),
		0);
	// err still held the previous message when the call began, so an exact match also shows that
	// the text is replaced and not added to.
	EXPECT_STREQ(err, "SPECIAL_NULL_POLY_ERROR");
	// Without a struct a polymorph has no table to walk into.
	EXPECT_EQ(ParserResolvePath(".shape.width", parse_Crate, NULL, NULL, NULL, NULL, NULL, NULL, &err, NULL, NULL,
				  PATHFLAG_NULL_POLY_ERROR),
		0);
	EXPECT_STREQ(err, "SPECIAL_NULL_POLY_ERROR");

	// Subscribe check: no messages, the text "0" when a passed column is not
	// subscribed.
	estrClear(&err);
	// err was emptied just before, so the empty result means the call wrote nothing for a
	// subscribed column.
	EXPECT_EQ(ParserResolvePath(".size", parse_Crate, c, NULL, NULL, NULL, NULL, NULL, &err, NULL, NULL,
				  PATHFLAG_SUBSCRIBE_CHECK),
		1);
	EXPECT_STREQ(err, "");
	// The return value still says that the path resolved. The subscription answer comes through
	// the text alone, so a caller has to look at both.
	EXPECT_EQ(ParserResolvePath(".hidden", parse_Crate, c, NULL, NULL, NULL, NULL, NULL, &err, NULL, NULL,
				  PATHFLAG_SUBSCRIBE_CHECK),
		1);
	EXPECT_STREQ(err, "0");
	// Filled beforehand to show that a failed lookup leaves the caller's text as it was.
	estrCopy2(&err, "kept");
	EXPECT_EQ(ParserResolvePath(".nothing", parse_Crate, c, NULL, NULL, NULL, NULL, NULL, &err, NULL, NULL,
				  PATHFLAG_SUBSCRIBE_CHECK),
		0);
	EXPECT_STREQ(err, "kept") << "no message under the subscribe check";
	estrDestroy(&err);
	destroyCrate(c);
}

// ---- flags on index and key steps ----------------------------------------------------------

TEST(ObjectPath, IndexKeyCreateOutOfRangeAndSearchFlags)
{
	registerTables();
	// Unkeyed slots: index 3 of three elements.
	Bag *b = makeBag();
	// Makes three slots, so index 3 is exactly one past the last.
	eaPush(&b->slots, StructCreate(parse_Slot));
	char *err = NULL;
	int index = 0;
	EXPECT_EQ(ParserResolvePath(".slots[3]", parse_Bag, b, NULL, NULL, NULL, &index, NULL, &err, NULL, NULL, 0), 0);
	EXPECT_STREQ(err, "Integer index was outside the range of elements: 3 (3)");
	// Accepting the index is not the same as growing the array: the result is -1 and the count
	// stays 3.
	EXPECT_EQ(ParserResolvePath(".slots[3]", parse_Bag, b, NULL, NULL, NULL, &index, NULL, &err, NULL, NULL,
				  PATHFLAG_ALLOW_OUT_OF_RANGE),
		1);
	EXPECT_EQ(index, -1);
	EXPECT_EQ(eaSize(&b->slots), 3);
	EXPECT_EQ(ParserResolvePath(".slots[3]", parse_Bag, b, NULL, NULL, NULL, &index, NULL, &err, NULL, NULL,
				  PATHFLAG_CREATE),
		1);
	EXPECT_EQ(index, 3);
	EXPECT_EQ(eaSize(&b->slots), 4) << "a fourth element";
	// The library's own callers may grow an array to any index.
	EXPECT_EQ(ParserResolvePath(".slots[6]", parse_Bag, b, NULL, NULL, NULL, &index, NULL, &err, NULL, NULL,
				  PATHFLAG_CREATE),
		1);
	EXPECT_EQ(eaSize(&b->slots), 7);
	// A path from outside adds one element past the count at most.
	EXPECT_EQ(ParserResolvePath(".slots[9]", parse_Bag, b, NULL, NULL, NULL, &index, NULL, &err, NULL, NULL,
				  PATHFLAG_CREATE | PATHFLAG_OUTSIDE_INPUT),
		0);
	EXPECT_STREQ(err, "Integer index was outside the range of elements: 9 (7)");
	// The index must be refused before any growth, or this one text would ask for two billion
	// elements.
	EXPECT_EQ(ParserResolvePath(".slots[2000000000]", parse_Bag, b, NULL, NULL, NULL, &index, NULL, &err, NULL, NULL,
				  PATHFLAG_CREATE | PATHFLAG_OUTSIDE_INPUT),
		0);
	EXPECT_EQ(eaSize(&b->slots), 7) << "nothing allocated";
	// Index 7 equals the count, the one new position allowed, and the count becomes 8.
	EXPECT_EQ(ParserResolvePath(".slots[7]", parse_Bag, b, NULL, NULL, NULL, &index, NULL, &err, NULL, NULL,
				  PATHFLAG_CREATE | PATHFLAG_OUTSIDE_INPUT),
		1);
	EXPECT_EQ(eaSize(&b->slots), 8);
	// An integer array is never grown.
	EXPECT_EQ(ParserResolvePath(".ids[1]", parse_Bag, b, NULL, NULL, NULL, &index, NULL, &err, NULL, NULL,
				  PATHFLAG_CREATE),
		0);
	EXPECT_STREQ(err, "Integer index was outside the range of elements: 1 (1)");
	EXPECT_EQ(ea32Size(&b->ids), 1);

	// Quoted and plain keys find the same element.
	int a = -1, q = -2, sp = -3;
	// The three results start at different negative values, so they can't agree unless the calls
	// wrote them.
	EXPECT_EQ(ParserResolvePath(".gems[opal]", parse_Bag, b, NULL, NULL, NULL, &a, NULL, NULL, NULL, NULL, 0), 1);
	EXPECT_EQ(ParserResolvePath(".gems[\"opal\"]", parse_Bag, b, NULL, NULL, NULL, &q, NULL, NULL, NULL, NULL, 0), 1);
	EXPECT_EQ(ParserResolvePath(".gems[ \"opal\" ]", parse_Bag, b, NULL, NULL, NULL, &sp, NULL, NULL, NULL, NULL, 0), 1);
	EXPECT_EQ(a, q);
	EXPECT_EQ(a, sp);
	// A missing key is treated like an index past the end: with this flag the call succeeds and
	// gives -1.
	EXPECT_EQ(ParserResolvePath(".gems[jade]", parse_Bag, b, NULL, NULL, NULL, &index, NULL, &err, NULL, NULL,
				  PATHFLAG_ALLOW_OUT_OF_RANGE),
		1);
	EXPECT_EQ(index, -1);
	StructDestroy(parse_Bag, b);

	// A bracketed key on an array without an indexed key column: searched
	// among the elements' key fields only with the search flag.
	ParseTable parse_Pouch[] = {
		{"Pouch", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(void *), 0, NULL, 0, NULL},
		{"gems", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY | TOK_NO_INDEX, 0, sizeof(Gem), parse_Gem, 0, NULL},
		{"", 0, 0, 0, NULL, 0, NULL},
	};
	ParserSetTableInfoEx(parse_Pouch, sizeof(void *), "Pouch", NULL, __FILE__, 0);
	// The address of this pointer serves as the struct itself: the table describes something the
	// size of one pointer, with gems at offset 0.
	Gem **pouch = NULL;
	eaPush(&pouch, gem("Ruby", 1));
	eaPush(&pouch, gem("Opal", 2));
	EXPECT_EQ(ParserResolvePath(".gems[opal]", parse_Pouch, &pouch, NULL, NULL, NULL, &index, NULL, &err, NULL, NULL, 0),
		0);
	EXPECT_STREQ(err, "Did not parse a key or index to resolve.");
	EXPECT_EQ(ParserResolvePath(".gems[opal]", parse_Pouch, &pouch, NULL, NULL, NULL, &index, NULL, &err, NULL, NULL,
				  PATHFLAG_SEARCH_KEYS),
		1);
	EXPECT_EQ(index, 1) << "compared without case";
	EXPECT_EQ(ParserResolvePath(".gems[jade]", parse_Pouch, &pouch, NULL, NULL, NULL, &index, NULL, &err, NULL, NULL,
				  PATHFLAG_SEARCH_KEYS),
		0);
	EXPECT_STREQ(err, "Could not find earray index for key: jade");
	// The gems have no owning struct here, so each is destroyed by hand before the array that
	// holds the pointers is released.
	for (Gem *g : std::vector<Gem *>(pouch, pouch + eaSize(&pouch)))
		StructDestroy(parse_Gem, g);
	eaDestroy(&pouch);
	estrDestroy(&err);
}

// ---- canonical text and create log ----------------------------------------------------------

TEST(ObjectPath, CanonicalTextAndCreateLog)
{
	registerTables();
	Bag *b = makeBag();
	// The canonical text puts each index or key in quotes, drops spaces and uses the table's
	// names. So " .TAG" loses its space, matches tag without regard to case and comes out as
	// .label, the column behind the redundant name.
	struct {
		const char *path;
		const char *canonical;
	} cases[] = {
		{".gems[ruby].value", ".gems[\"ruby\"].value"},
		{" .TAG", ".label"},
		{".slots[1].count", ".slots[\"1\"].count"},
		{".main.weights[2]", ".main.weights[\"2\"]"},
	};
	for (const auto &c : cases) {
		char *canon = NULL;
		EXPECT_EQ(ParserResolvePath(c.path, parse_Bag, b, NULL, NULL, NULL, NULL, NULL, NULL, &canon, NULL, 0), 1)
			<< c.path;
		EXPECT_STREQ(canon ? canon : "", c.canonical) << c.path;
		estrDestroy(&canon);
	}
	// One line per indirect struct passed, its prefix up to that step.
	Bag *e = (Bag *)StructCreate(parse_Bag);
	// One string is passed to all three calls and each adds to it, so the final comparison also
	// checks the order of the lines.
	char *log = NULL;
	EXPECT_EQ(ParserResolvePath(".spare.count", parse_Bag, e, NULL, NULL, NULL, NULL, NULL, NULL, NULL, &log,
				  PATHFLAG_CREATE),
		1);
	EXPECT_EQ(ParserResolvePath(".gems[jade].value", parse_Bag, e, NULL, NULL, NULL, NULL, NULL, NULL, NULL, &log,
				  PATHFLAG_CREATE),
		1);
	// main is embedded, so passing through it adds no line. Unlike the canonical text, the log
	// shows the key as it was typed, without quotes.
	EXPECT_EQ(ParserResolvePath(".main.count", parse_Bag, e, NULL, NULL, NULL, NULL, NULL, NULL, NULL, &log, 0), 1);
	EXPECT_STREQ(log, "create .spare\ncreate .gems[jade]\n");
	estrDestroy(&log);
	StructDestroy(parse_Bag, e);
	StructDestroy(parse_Bag, b);

	// The column text of one value.
	Bag *k = makeBag();
	char *text = NULL;
	// The calls append to the same string. The last argument is an element index and has no effect
	// on a single field such as size.
	EXPECT_TRUE(ObjectPathAppendColumnText(&text, parse_Bag, BAG_SIZE, k, 0));
	EXPECT_TRUE(ObjectPathAppendColumnText(&text, parse_Bag, BAG_GEMS, k, eaIndexedFindUsingString(&k->gems, "opal")));
	EXPECT_TRUE(ObjectPathAppendColumnText(&text, parse_Bag, BAG_SLOTS, k, 1));
	EXPECT_TRUE(ObjectPathAppendColumnText(&text, parse_Bag, BAG_IDS, k, 0));
	// The row's name is the library's "IDs" (its own tables declare it so).
	EXPECT_STREQ(text, ".size.gems[\"opal\"].slots[1].IDs[0]");
	// Column 0 is the info row and names no field, so there is no text for it.
	EXPECT_FALSE(ObjectPathAppendColumnText(&text, parse_Bag, 0, k, 0));
	EXPECT_FALSE(ObjectPathAppendColumnText(NULL, parse_Bag, BAG_SIZE, k, 0));
	estrDestroy(&text);
	StructDestroy(parse_Bag, k);
}

// ---- root resolvers -------------------------------------------------------------------------

int gBoxRootCalls;
// The resolver is a plain function without a context argument, so the bag has to reach it through
// this variable. It is valid just while the root test runs.
Bag *gRootBag;
// Returns 0 when the name is not its own, 1 when the name fits but the key does not, and 2 when it
// has filled all three outputs. key is null when the path has no brackets, and that counts as a
// match, as does "1".
int bagRoot(const char *name, const char *key, ParseTable **table, void **structptr, int *index)
{
	gBoxRootCalls++;
	if (utils_stricmp(name, "TheBag"))
		return 0;
	if (key && strcmp(key, "1"))
		return 1;
	*table = parse_Bag;
	*structptr = gRootBag;
	*index = -1;
	return 2;
}

TEST(ObjectPath, GlobalRootsAskTheResolvers)
{
	registerTables();
	gRootBag = makeBag();
	// Resolvers stay registered for the life of the process and their table is small. The flag
	// keeps a repeated run of this test from using up another place.
	static bool registered;
	if (!registered) {
		ParserRegisterRootPathFunc(bagRoot);
		registered = true;
	}
	ParseTable *t = NULL;
	int column = -9;
	void *s = NULL;
	char *err = NULL;
	// No table or struct is passed in; both come from the resolver, and the rest of the path is
	// walked from there.
	EXPECT_EQ(ParserResolvePath("TheBag.main.count", NULL, NULL, &t, &column, &s, NULL, NULL, &err, NULL, NULL, 0), 1)
		<< (err ? err : "");
	EXPECT_EQ(t, parse_Slot);
	EXPECT_EQ(s, (void *)&gRootBag->main);
	EXPECT_EQ(ParserResolvePath(" TheBag[1] .size", NULL, NULL, &t, &column, &s, NULL, NULL, &err, NULL, NULL, 0), 1);
	EXPECT_EQ(column, BAG_SIZE);
	EXPECT_EQ(s, (void *)gRootBag);
	EXPECT_EQ(ParserResolvePath("\"TheBag\"[\"1\"].size", NULL, NULL, &t, &column, &s, NULL, NULL, &err, NULL, NULL, 0),
		1);
	// TheBag[2] makes the resolver return 1 and Nobody makes it return 0, yet both end in the same
	// lookup message. The last three rows fail on their form.
	struct {
		const char *path;
		const char *error;
	} cases[] = {
		{"TheBag[2].size", "failed global textparser table lookup of TheBag"},
		{"Nobody.size", "failed global textparser table lookup of Nobody"},
		{"TheBag[].size", "Found an empty earray key"},
		{"TheBag[1.size", "failed parsing path TheBag[1.size"},
		{"+x", "failed parsing path +x"},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(ParserResolvePath(c.path, NULL, NULL, NULL, NULL, NULL, NULL, NULL, &err, NULL, NULL, 0), 0) << c.path;
		EXPECT_STREQ(err, c.error) << c.path;
	}
	// Where reading stopped.
	const char *rest = NULL;
	// The rest pointer skips the blanks after the root and lands on the dot, ready for the local
	// part of the walk.
	EXPECT_TRUE(ParserResolveGlobalRoot("TheBag[1]  .size", &rest, &t, NULL, &s, &err, 0));
	EXPECT_STREQ(rest, ".size");
	// Blanks followed by a dot mean that no root is named. That counts as success, as does a null
	// path below, so true alone does not prove that a root was found.
	EXPECT_TRUE(ParserResolveGlobalRoot("  .size", &rest, NULL, NULL, NULL, &err, 0));
	EXPECT_STREQ(rest, ".size") << "a local path";
	EXPECT_TRUE(ParserResolveGlobalRoot(NULL, &rest, NULL, NULL, NULL, &err, 0));
	// A local flag keeps the table and struct given.
	EXPECT_EQ(ParserResolvePath("size", parse_Bag, gRootBag, NULL, NULL, NULL, NULL, NULL, &err, NULL, NULL,
				  PATHFLAG_LOCAL),
		0);
	EXPECT_STREQ(err, "couldn't parse path size");
	estrDestroy(&err);
	StructDestroy(parse_Bag, gRootBag);
	// bagRoot remains registered after this test, so the pointer must not go on naming a destroyed
	// bag.
	gRootBag = NULL;
}

// ---- building compiled paths -------------------------------------------------------------------

TEST(ObjectPath, BuildingAndComparingCompiledPaths)
{
	registerTables();
	Bag *b = makeBag();
	// The fourth argument is an index and the fifth a key; -1 and NULL mean none. The field is
	// found without regard to case, but the path text keeps the spelling given.
	ObjectPath *main = ObjectPathCreateForField(parse_Bag, "MAIN", -1, -1, NULL);
	ASSERT_NE(main, nullptr);
	EXPECT_STREQ(main->key->pathString, ".MAIN");
	EXPECT_EQ(main->Path[0]->column, BAG_MAIN);
	ObjectPath *count = ObjectPathCopyAppendField(main, "count", -2, -1, NULL);
	ASSERT_NE(count, nullptr);
	EXPECT_STREQ(count->key->pathString, ".MAIN.count");
	EXPECT_EQ(count->Path[1]->column, SLOT_COUNT);
	// Adding a second segment turns the first from an end point into a step that is walked
	// through, and descend records that. Removing the last segment has to set it back to 0.
	EXPECT_EQ(count->Path[0]->descend, 1);
	EXPECT_EQ(eaSize(&main->Path), 1) << "the copy is appended to, not the original";

	ParseTable *t = NULL;
	int column = -9, index = -9;
	void *s = NULL;
	// The count is compared with its value just before the call, so earlier uses of the path don't
	// matter.
	int walks = count->hitcount;
	EXPECT_EQ(ObjectPathResolveCompiled(count, b, &t, &column, &s, &index, NULL, 0), 1);
	EXPECT_EQ(t, parse_Slot);
	EXPECT_EQ(column, SLOT_COUNT);
	EXPECT_EQ(s, (void *)&b->main);
	EXPECT_EQ(count->hitcount, walks + 1);

	// b a one-segment prefix of a: same one way only.
	EXPECT_TRUE(ObjectPathIsSame(count, main));
	EXPECT_FALSE(ObjectPathIsSame(main, count));
	EXPECT_TRUE(ObjectPathIsSame(main, main));
	EXPECT_FALSE(ObjectPathIsSame(main, NULL));

	// An unknown field name gives column -1.
	ObjectPath *odd = ObjectPathCopyAppendField(main, "nothing", -2, -1, NULL);
	ASSERT_NE(odd, nullptr);
	EXPECT_EQ(odd->Path[1]->column, -1);
	// The removal edits the path in place and returns the same pointer, so there is no second
	// object to release.
	EXPECT_EQ(ObjectPathRemoveLastSegment(odd), odd);
	EXPECT_STREQ(odd->key->pathString, ".MAIN");
	EXPECT_EQ(odd->Path[0]->descend, 0);
	// A null here means that the path was too short, not that it was freed; odd is still released
	// at the end.
	EXPECT_EQ(ObjectPathRemoveLastSegment(odd), nullptr) << "needs two segments";

	// Index steps.
	ObjectPath *slots = ObjectPathCreateForField(parse_Bag, "slots", -1, -1, NULL);
	ObjectPath *one = ObjectPathCopyAppendIndex(slots, 1, NULL);
	ASSERT_NE(one, nullptr);
	EXPECT_STREQ(one->key->pathString, ".slots[1]");
	// A segment holds one index at most. The refused call leaves one usable, as the next line
	// resolves it.
	EXPECT_EQ(ObjectPathAppendIndex(one, 2, NULL), nullptr) << "already indexed";
	EXPECT_EQ(ObjectPathResolveCompiled(one, b, &t, &column, &s, &index, NULL, 0), 1);
	EXPECT_EQ(index, 1);
	ObjectPath *oneCount = ObjectPathCopyAppendField(one, "count", -2, -1, NULL);
	EXPECT_EQ(ObjectPathResolveCompiled(oneCount, b, &t, &column, &s, &index, NULL, 0), 1);
	EXPECT_EQ(s, (void *)b->slots[1]);
	EXPECT_STREQ(ObjectPathGetLastSegmentText(oneCount), ".count");
	ObjectPath *gems = ObjectPathCreateForField(parse_Bag, "gems", -1, -1, "opal");
	EXPECT_STREQ(gems->key->pathString, ".gems[opal]");
	EXPECT_EQ(ObjectPathResolveCompiled(gems, b, &t, &column, &s, &index, NULL, 0), 1);
	// The path stores the key text, and the position is worked out against the struct it is
	// resolved with.
	EXPECT_EQ(index, eaIndexedFindUsingString(&b->gems, "opal"));
	EXPECT_EQ(ObjectPathRemoveLastIndex(gems), gems);
	EXPECT_STREQ(gems->key->pathString, ".gems");
	EXPECT_EQ(gems->Path[0]->key, nullptr);

	// Copies keep every segment and the text.
	ObjectPath *copy = ObjectPathCopy(oneCount);
	ASSERT_NE(copy, nullptr);
	EXPECT_STREQ(copy->key->lookupString, oneCount->key->lookupString);
	EXPECT_TRUE(ObjectPathIsSame(copy, oneCount));
	EXPECT_TRUE(ObjectPathIsSame(oneCount, copy));
	EXPECT_EQ(ObjectPathCopy(NULL), nullptr);

	// A field the table does not have when created by name.
	HkAssertRecorder rec;
	// Creating a path from an unknown name gives null and a report, whereas appending one above
	// gave a segment with column -1 and no null.
	EXPECT_EQ(ObjectPathCreateForField(parse_Bag, "nothing", -1, -1, NULL), nullptr);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_NE(strstr(rec.last().text, "Could not resolve field in compiled objectpath creation."), nullptr);

	// Each path that was created or copied is released exactly once. The pointers returned by the
	// in-place removals are not extra ones.
	for (ObjectPath *p : {main, count, odd, slots, one, oneCount, gems, copy})
		ObjectPathRelease(p);
	StructDestroy(parse_Bag, b);
}

// ---- bounded random input ----------------------------------------------------------------------

TEST(ObjectPath, RandomTextsFailWithAMessage)
{
	registerCrate();
	Bag *b = makeBag();
	// Holds the path punctuation and letters from the field names, so that many edits give texts
	// that are nearly right and get past the first character.
	const char alphabet[] = ".[]\" sizemaingslotwe0123-_:+";
	const char *seeds[] = {".size", ".main.weights[1]", ".gems[\"ruby\"].value", ".slots[0].count", ".ids[0]"};
	// The fixed seed makes a failing text come up again on the next run of the same build.
	std::mt19937 rng(1234);
	int failures = 0;
	for (int i = 0; i < 3000; i++) {
		std::string text = seeds[rng() % 5];
		int edits = 1 + (int)(rng() % 4);
		for (int e = 0; e < edits; e++) {
			// The position may equal the length. That is a valid place to insert, but erasing and
			// replacing need a character there, hence the checks in those two branches.
			size_t at = text.empty() ? 0 : rng() % (text.size() + 1);
			switch (rng() % 3) {
			case 0:
				// The size less one leaves out the terminating zero, which would otherwise cut the
				// text short when it is passed as a C string.
				text.insert(at, 1, alphabet[rng() % (sizeof(alphabet) - 1)]);
				break;
			case 1:
				if (!text.empty() && at < text.size())
					text.erase(at, 1);
				break;
			default:
				if (!text.empty() && at < text.size())
					text[at] = alphabet[rng() % (sizeof(alphabet) - 1)];
			}
		}
		// The create flag is left out, so all 3000 paths meet the same unchanged bag.
		uint32_t flags = (rng() % 2 ? PATHFLAG_ALLOW_OUT_OF_RANGE : 0) | (rng() % 2 ? PATHFLAG_LOCAL : 0);
		char *err = NULL;
		int ok = ParserResolvePath(text.c_str(), parse_Bag, b, NULL, NULL, NULL, NULL, NULL, &err, NULL, NULL, flags);
		if (!ok) {
			failures++;
			EXPECT_GT(err ? strlen(err) : 0u, 0u) << "no message for \"" << text << "\"";
		}
		estrDestroy(&err);
	}
	// Guards the loop itself: if the edits hardly ever broke a path, the message check above would
	// prove little.
	EXPECT_GT(failures, 100);
	StructDestroy(parse_Bag, b);
}


// ---- segments, table chains and the resolver table's limit --------------------------------------

TEST(ObjectPath, SegmentsAndTableChains)
{
	registerTables();
	Bag *b = makeBag();
	ObjectPath *path = ObjectPathCreateForField(parse_Bag, "slots", -1, 1, NULL);
	// Extends path itself, so the return value is not needed. The fourth argument, 2, becomes the
	// index of weights.
	ObjectPathAppendField(path, "weights", -2, 2, NULL);
	ASSERT_NE(path, nullptr);
	EXPECT_STREQ(path->key->pathString, ".slots[1].weights[2]");
	ParseTable **tables = NULL;
	char *err = NULL;
	// The chain has one table per segment, the one in which that segment's field is found: slots
	// in Bag, then weights in Slot.
	EXPECT_EQ(ObjectPathGetTableChain(path, b, &tables, &err, 0), 1);
	ASSERT_EQ(eaSize(&tables), 2);
	EXPECT_EQ(tables[0], parse_Bag);
	EXPECT_EQ(tables[1], parse_Slot);
	// Emptied so that the next call starts with a clear list.
	eaClear(&tables);
	Bag *empty = (Bag *)StructCreate(parse_Bag);
	// The new bag has no slot 1, so the walk stops at the first segment, and the text does not say
	// which.
	EXPECT_EQ(ObjectPathGetTableChain(path, empty, &tables, &err, 0), 0);
	EXPECT_STREQ(err, "Failed to traverse struct.");

	// One step at a time: the first segment descends into slot 1.
	ParseTable *t = NULL;
	int column = -9, index = -9;
	void *s = NULL;
	// Because this segment is walked through, the result is the slot itself, with column -1 for no
	// field chosen yet.
	EXPECT_EQ(ObjectPathResolveSegment(path->Path[0], parse_Bag, b, &t, &column, &s, &index, &err, 0), 1);
	EXPECT_EQ(t, parse_Slot);
	EXPECT_EQ(s, (void *)b->slots[1]);
	EXPECT_EQ(column, -1);
	// The table and struct from the first step go in as the start of the second, and the same
	// variables receive the new results. Following a whole path by hand means repeating this for
	// each segment.
	EXPECT_EQ(ObjectPathResolveSegment(path->Path[1], t, s, &t, &column, &s, &index, &err, 0), 1);
	EXPECT_EQ(column, SLOT_WEIGHTS);
	EXPECT_EQ(index, 2);
	EXPECT_EQ(ObjectPathResolveSegment(path->Path[0], parse_Bag, empty, &t, &column, &s, &index, &err, 0), 0);
	EXPECT_STREQ(err, "Integer index was outside the range of elements: 1 (0)");
	eaDestroy(&tables);
	estrDestroy(&err);
	ObjectPathRelease(path);
	StructDestroy(parse_Bag, empty);
	StructDestroy(parse_Bag, b);
}

// Returns 0, the answer for a name that is not its own, so filling the table with it adds no new
// roots.
int noRoot(const char *, const char *, ParseTable **, void **, int *) { return 0; }

// This uses up the resolver table for the rest of the process, so a test that registers a resolver
// of its own has to run before it.
TEST(ObjectPath, TheSixthResolverIsFatal)
{
	HkAssertRecorder rec;
	// The loop stops at the first report. With an empty table the last round raises it; if bagRoot
	// is already registered it comes one round sooner, so the test holds alone and in a full run.
	for (int i = 0; i <= MAX_ROOT_PATH_FUNC && !rec.count(); i++)
		ParserRegisterRootPathFunc(noRoot);
	ASSERT_EQ(rec.countKind(HK_RAISED_FATAL_ASSERT), 1);
	EXPECT_STREQ(rec.last().msg, "Increase MAX_ROOT_PATH_FUNC as necessary");
}

} // namespace
