// Text diffs: two structs to exact diff text (fields, sub-structs, fixed
// arrays, EArrays, indexed arrays, masks and subtrees), diffs applied back
// onto the old struct, diffs against nothing in both forms, the size report
// and the differences kept as operations.
#include "hk_test.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "earray.h"
#include "estring.h"
#include "hk_asserthook.h"
#include "estringutil.h"
#include "MultiVal.h"
#include "objectpath.h"
#include "structcompare.h"
#include "structdiff.h"
#include "stashtable.h"
#include "structmemory.h"
#include "textparser.h"
#include "textparserarrays.h"
#include "textparsercallbacks.h"
#include "tokenstorearray.h"

extern int giCurAutoRunStep;

namespace {

struct DiffEnv : testing::Environment {
	// Runs once before the first test, so the EArray system is ready when the tests build their
	// structs.
	void SetUp() override
	{
		Earray_InitSystem();
		giCurAutoRunStep = 7;
	}
};
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new DiffEnv);

struct Gem {
	char *name; // key
	int value;
};
// Four 4-byte integers, 16 bytes in all, which is the number the size report test expects.
struct Slot {
	int count;
	int weights[3];
};
// Holds one field for each way of storing data that the diff has to walk. Some tests name columns
// by number, so the row order of parse_Bag matters: size 1, main 2, spare 3, slots 4, gems 5, ids
// 6, label 7, tag 8, weight 9.
struct Bag {
	int size;
	Slot main;    // embedded
	Slot *spare;  // optional
	Slot **slots; // EArray of optional slots (no key)
	Gem **gems;   // indexed by name
	int *ids;     // EArray of ints
	char *label;
	float weight;
};

// Carried by the "main" column alone, so that a mask can pick out or leave out that one
// sub-struct.
#define BIT_MAIN TOK_USEROPTIONBIT_1
// clang-format off
ParseTable parse_Gem[] = {
	{ "Gem", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Gem), 0, NULL, 0, NULL },
	{ "name",  TOK_STRING_X | TOK_INDIRECT | TOK_KEY, offsetof(Gem, name), 0, NULL, 0, NULL },
	{ "value", TOK_INT_X, offsetof(Gem, value), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// Row 0 describes the table itself, so the first field is column 1. For the fixed array the number
// after the offset is its element count, 3.
ParseTable parse_Slot[] = {
	{ "Slot", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Slot), 0, NULL, 0, NULL },
	{ "count",   TOK_INT_X, offsetof(Slot, count), 0, NULL, 0, NULL },
	{ "weights", TOK_INT_X | TOK_FIXED_ARRAY, offsetof(Slot, weights), 3, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// "tag" is a second name for the label's storage. It is marked redundant, and a changed label
// therefore gives one line, under ".label". A row inserted above another shifts the column numbers
// used by the column and field tests.
ParseTable parse_Bag[] = {
	{ "Bag", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Bag), 0, NULL, 0, NULL },
	{ "size",   TOK_INT_X, offsetof(Bag, size), 0, NULL, 0, NULL },
	{ "main",   TOK_STRUCT_X | BIT_MAIN, offsetof(Bag, main), sizeof(Slot), parse_Slot, 0, NULL },
	{ "spare",  TOK_STRUCT_X | TOK_INDIRECT, offsetof(Bag, spare), sizeof(Slot), parse_Slot, 0, NULL },
	{ "slots",  TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(Bag, slots), sizeof(Slot), parse_Slot, 0, NULL },
	{ "gems",   TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(Bag, gems), sizeof(Gem), parse_Gem, 0, NULL },
	// Written "IDs": the library's own tables declare that field name, and its case wins.
	{ "ids",    TOK_INT_X | TOK_EARRAY, offsetof(Bag, ids), 0, NULL, 0, NULL },
	{ "label",  TOK_STRING_X | TOK_INDIRECT, offsetof(Bag, label), 0, NULL, 0, NULL },
	{ "tag",    TOK_STRING_X | TOK_INDIRECT | TOK_REDUNDANTNAME, offsetof(Bag, label), 0, NULL, 0, NULL },
	{ "weight", TOK_F32_X, offsetof(Bag, weight), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

void registerTables()
{
	// The tests that use these tables call this first, so that one of them can also be run alone.
	ParserSetTableInfoEx(parse_Gem, sizeof(Gem), "Gem", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_Slot, sizeof(Slot), "Slot", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_Bag, sizeof(Bag), "Bag", NULL, __FILE__, 0);
}

// The caller owns the result until it is put into a bag's array; from then on it goes with the
// bag.
Gem *gem(const char *name, int value)
{
	Gem *g = (Gem *)StructCreate(parse_Gem);
	StructSetString(&g->name, name);
	g->value = value;
	return g;
}

Slot *slot(int count)
{
	Slot *s = (Slot *)StructCreate(parse_Slot);
	s->count = count;
	return s;
}

// Gems in key order, as an indexed array keeps them.
Bag *makeBag()
{
	// The expected texts in this file rest on these values. The first slot is left at its defaults
	// on purpose: against nothing it gives a create line and no set line. The spare stays null and
	// the weight 0.
	Bag *b = (Bag *)StructCreate(parse_Bag);
	b->size = 3;
	b->main.count = 4;
	b->main.weights[2] = 9;
	eaPush(&b->slots, slot(0));
	eaPush(&b->slots, slot(6));
	eaPush(&b->gems, gem("opal", 20));
	eaPush(&b->gems, gem("ruby", 50));
	ea32Push(&b->ids, 1);
	StructSetString(&b->label, "pack");
	return b;
}

// A deep copy, so the copy can be patched and destroyed without touching the bag it came from.
Bag *copyBag(Bag *b)
{
	Bag *c = (Bag *)StructCreate(parse_Bag);
	StructCopyVoid(parse_Bag, b, c, 0, 0, 0);
	return c;
}

// The tests give the masks as 64-bit values and the library takes them as two 32-bit halves, low
// half first. When no line is written the string may still be null, which is returned as an empty
// text.
std::string textDiff(Bag *from, Bag *to, const char *path = "", uint32_t flags = 0, uint64_t include = 0,
	uint64_t exclude = 0)
{
	char *out = NULL;
	StructWriteTextDiff(&out, parse_Bag, from, to, path, (uint32_t)include, (uint32_t)(include >> 32),
		(uint32_t)exclude, (uint32_t)(exclude >> 32), flags);
	std::string s = out ? out : "";
	estrDestroy(&out);
	return s;
}

// Takes the other route to the same text: the differences are first kept as operations, then
// written out. It also checks that destroying the diff clears the caller's pointer.
std::string opsDiff(Bag *from, Bag *to)
{
	StructDiff *diff = StructMakeDiff(parse_Bag, from, to, 0, 0, 0, 0, 0, 0, __FILE__, __LINE__);
	char *out = NULL;
	StructDiffWriteText(&out, diff);
	std::string s = out ? out : "";
	estrDestroy(&out);
	StructDiffDestroy(&diff);
	EXPECT_EQ(diff, nullptr);
	return s;
}

// Diffs a bag against nothing through the checked entry, which obeys NewTextDiffMode. The path
// goes in with its length, and a null path has length 0.
std::string nullDiff(Bag *b, const char *path, uint32_t flags = 0)
{
	char *out = NULL;
	StructTextDiffChecked_dbg(&out, parse_Bag, b, path, path ? (int)strlen(path) : 0, 0, 0, 0, 0, flags, __FILE__,
		__LINE__);
	std::string s = out ? out : "";
	estrDestroy(&out);
	return s;
}

// Applies a diff's lines to s (of table root): "create" and "set" through the object paths
// (elements made on the way), "destroy" of EArray elements and optional
// sub-structs; "set" values are unescaped and read through the field's text.
void applyDiff(ParseTable *root, void *s, const std::string &diff)
{
	size_t at = 0;
	while (at < diff.size()) {
		// A line can be cut at the next line feed because line feeds inside a value are escaped in
		// the diff.
		size_t end = diff.find('\n', at);
		ASSERT_NE(end, std::string::npos) << "every line ends with a line feed";
		std::string line = diff.substr(at, end - at);
		at = end + 1;
		std::string path, value;
		bool set = false, destroy = false;
		if (line.rfind("create ", 0) == 0) {
			path = line.substr(7);
		} else if (line.rfind("destroy ", 0) == 0) {
			path = line.substr(8);
			destroy = true;
		} else if (line.rfind("set ", 0) == 0) {
			// The path ends at the first space, equals sign and quote. For set .size = "7" that is
			// position 9, so the path is the 5 characters from 4, ".size". The line has 15
			// characters, so the value is 15 - 9 - 5 = 1 character from 13, "7".
			size_t eq = line.find(" = \"");
			ASSERT_NE(eq, std::string::npos) << line;
			ASSERT_EQ(line.back(), '"') << line;
			path = line.substr(4, eq - 4);
			value = line.substr(eq + 4, line.size() - eq - 5);
			set = true;
		} else {
			FAIL() << "unknown diff line: " << line;
		}
		ParseTable *table = NULL;
		int column = -1, index = -1;
		void *owner = NULL;
		char *err = NULL;
		// Set and create may make missing elements on the way. Destroy may not: naming something
		// that isn't there must fail, not make it and then remove it.
		int ok = ParserResolvePath(path.c_str(), root, s, &table, &column, &owner, &index, NULL, &err, NULL, NULL,
			destroy ? 0 : PATHFLAG_CREATE);
		// The last bracket is the one that matters, since earlier ones belong to outer arrays, as
		// in ".slots[1].weights[0]".
		size_t bracket = path.rfind('[');
		if (!ok && !destroy && !set && bracket != std::string::npos) {
			// A new element of a value array: the array grows to hold it.
			int want = atoi(path.c_str() + bracket + 1) + 1;
			// Resolves the array itself, without the index, to get its table, column and owner.
			// For ".IDs[1]" the array is ".IDs" and the wanted size is 1 + 1 = 2; the set line
			// that follows then finds element 1.
			ok = ParserResolvePath(path.substr(0, bracket).c_str(), root, s, &table, &column, &owner, &index, NULL,
				&err, NULL, NULL, 0);
			ASSERT_TRUE(ok) << path;
			TokenStoreSetEArraySize(table, column, owner, want);
		}
		ASSERT_TRUE(ok) << path << ": " << (err ? err : "");
		estrDestroy(&err);
		if (!set && !destroy) {
			// An optional sub-struct is made here; array elements were made
			// on the way.
			uint64_t type = table[column].type;
			// Embedded structs already exist and array elements came from the path lookup, so what
			// is left to make is a single struct behind a pointer.
			if (TOK_GET_TYPE(type) == TOK_STRUCT_X && (type & TOK_INDIRECT) && !(type & TOK_EARRAY)) {
				void **slotp = (void **)((char *)owner + table[column].storeoffset);
				// An existing sub-struct is kept; overwriting the pointer would lose it.
				if (!*slotp)
					*slotp = StructCreate((ParseTable *)table[column].subtable);
			}
			continue;
		}
		if (set) {
			char *raw = NULL;
			// The value is still in its escaped form, for example \q for a quote, and has to be
			// turned back before the field reads it. An empty value may leave raw null, hence the
			// fallback below.
			estrAppendUnescaped(&raw, value.c_str());
			// A field that isn't an array resolves with index -1 and is read as element 0.
			EXPECT_EQ(FieldReadText(table, column, owner, index < 0 ? 0 : index, raw ? raw : ""), 1) << line;
			estrDestroy(&raw);
		} else if (destroy) {
			ASSERT_GE(column, 0) << path;
			// The element is destroyed before its place in the array is removed. After the removal
			// the same index would name the next element or none at all.
			if (table[column].type & TOK_EARRAY) {
				nonarray_destroystruct(table, &table[column], column, owner, index);
				TokenStoreEArrayRemove(table, column, owner, index, NULL);
			} else {
				nonarray_destroystruct(table, &table[column], column, owner, 0);
			}
		}
	}
}

// One edit to a fresh bag and the lines it must give. Three tests share the list: the exact text,
// the round trip, and the operations where opsAgree is set.
struct Change {
	const char *what;
	std::function<void(Bag *)> edit;
	const char *diff; // from the base bag to the edited one
	// False for the float and for the text with quotes, where the operations test skips the
	// comparison.
	bool opsAgree;    // the operations write the same text
};

// Built at the first call and then shared. An edit allocates its new elements when it runs, so it
// can be applied to any number of bags without two of them owning the same struct.
const std::vector<Change> &changes()
{
	static const std::vector<Change> kChanges = {
		{"nothing", [](Bag *) {}, "", true},
		{"an integer", [](Bag *b) { b->size = 7; }, "set .size = \"7\"\n", true},
		{"a float", [](Bag *b) { b->weight = 1.5f; }, "set .weight = \"1.500000\"\n", false},
		{"a text", [](Bag *b) { StructSetString(&b->label, "box"); }, "set .label = \"box\"\n", true},
		{"a text with quotes", [](Bag *b) { StructSetString(&b->label, "say \"hi\"\\"); },
			"set .label = \"say \\qhi\\q\\\\\"\n", false},
		{"an embedded field", [](Bag *b) { b->main.count = 5; }, "set .main.count = \"5\"\n", true},
		{"a fixed-array element", [](Bag *b) { b->main.weights[1] = 3; }, "set .main.weights[1] = \"3\"\n", true},
		{"two fields in row order",
			[](Bag *b) {
				// The label is edited before the size, yet the size line comes first: the diff
				// follows the table's rows, not the order of the edits.
				StructSetString(&b->label, "x");
				// The smallest int is written as a subtraction because 2147483648 does not fit an
				// int, and the minus sign is not part of the literal.
				b->size = -2147483647 - 1;
			},
			"set .size = \"-2147483648\"\nset .label = \"x\"\n", true},
		{"an optional struct added", [](Bag *b) { b->spare = slot(2); }, "create .spare\nset .spare.count = \"2\"\n",
			true},
		{"an int appended", [](Bag *b) { ea32Push(&b->ids, 5); }, "create .IDs[1]\nset .IDs[1] = \"5\"\n", true},
		{"an int changed", [](Bag *b) { b->ids[0] = 2; }, "set .IDs[0] = \"2\"\n", true},
		{"an element struct changed", [](Bag *b) { b->slots[1]->weights[0] = 8; }, "set .slots[1].weights[0] = \"8\"\n",
			true},
		{"an element struct appended", [](Bag *b) { eaPush(&b->slots, slot(1)); },
			"create .slots[2]\nset .slots[2].count = \"1\"\n", true},
		{"a keyed element added", [](Bag *b) { eaIndexedAdd(&b->gems, gem("jade", 5)); },
			"create .gems[\"jade\"]\nset .gems[\"jade\"].name = \"jade\"\nset .gems[\"jade\"].value = \"5\"\n", true},
		{"a keyed element changed", [](Bag *b) { b->gems[1]->value = 51; }, "set .gems[\"ruby\"].value = \"51\"\n",
			true},
		{"a keyed element added at the end", [](Bag *b) { eaIndexedAdd(&b->gems, gem("topaz", 0)); },
			"create .gems[\"topaz\"]\nset .gems[\"topaz\"].name = \"topaz\"\n", true},
		{"an int removed", [](Bag *b) { ea32Destroy(&b->ids); }, "destroy .IDs[0]\n", true},
		{"two ints appended",
			[](Bag *b) {
				// Each new element gets its own create and set pair, in index order, so an array
				// can grow one place at a time when the lines are applied.
				ea32Push(&b->ids, 2);
				ea32Push(&b->ids, 3);
			},
			"create .IDs[1]\nset .IDs[1] = \"2\"\ncreate .IDs[2]\nset .IDs[2] = \"3\"\n", true},
		{"an element struct removed", [](Bag *b) { StructDestroy(parse_Slot, eaPop(&b->slots)); },
			"destroy .slots[1]\n", true},
		{"a keyed element removed", [](Bag *b) { StructDestroy(parse_Gem, eaRemove(&b->gems, 0)); },
			"destroy .gems[\"opal\"]\n", true},
		{"a keyed element replaced",
			[](Bag *b) {
				// Gem 1 is "ruby". Keyed elements are matched by name, so this is one element gone
				// and one added, not a change of element 1, and the destroy line comes before the
				// create line.
				StructDestroy(parse_Gem, eaRemove(&b->gems, 1));
				eaIndexedAdd(&b->gems, gem("sapphire", 1));
			},
			"destroy .gems[\"ruby\"]\ncreate .gems[\"sapphire\"]\nset .gems[\"sapphire\"].name = \"sapphire\"\n"
			"set .gems[\"sapphire\"].value = \"1\"\n",
			true},
	};
	return kChanges;
}

TEST(StructTextDiff, ChangesGiveTheirExactLines)
{
	registerTables();
	for (const Change &c : changes()) {
		// The two bags share no memory, so an equal pair has to be found equal by its contents.
		// The "nothing" case checks this.
		Bag *base = makeBag(), *edited = makeBag();
		c.edit(edited);
		EXPECT_EQ(textDiff(base, edited), c.diff) << c.what;
		StructDestroy(parse_Bag, base);
		StructDestroy(parse_Bag, edited);
	}
}

TEST(StructTextDiff, AppliedDiffTurnsTheOldStructIntoTheNew)
{
	registerTables();
	for (const Change &c : changes()) {
		Bag *base = makeBag(), *edited = makeBag();
		c.edit(edited);
		// The diff goes onto a copy, because the untouched base is needed again for the way back.
		Bag *patched = copyBag(base);
		applyDiff(parse_Bag, patched, textDiff(base, edited));
		// Checked twice: StructCompare must see no difference, and a new diff must be empty, so
		// the two comparisons have to agree with each other.
		EXPECT_EQ(StructCompare(parse_Bag, patched, edited, 0, 0, 0), 0) << c.what;
		EXPECT_EQ(textDiff(patched, edited), "") << c.what;
		// And back again.
		Bag *back = copyBag(edited);
		// The reverse turns each addition into a removal and the other way round, so both kinds of
		// line are applied for the same change.
		applyDiff(parse_Bag, back, textDiff(edited, base));
		EXPECT_EQ(textDiff(back, base), "") << c.what << " (reverse)";
		StructDestroy(parse_Bag, back);
		StructDestroy(parse_Bag, patched);
		StructDestroy(parse_Bag, base);
		StructDestroy(parse_Bag, edited);
	}
}

TEST(StructTextDiff, OptionalStructRemovedAndPathsPrefixed)
{
	registerTables();
	Bag *a = makeBag(), *b = makeBag();
	// Only this bag has the spare, so one direction must destroy it and the other create it.
	a->spare = slot(1);
	EXPECT_EQ(textDiff(a, b), "destroy .spare\n");
	// The prefix goes in front of the dot that each field brings along, giving "Root.spare".
	EXPECT_EQ(textDiff(b, a, "Root"), "create Root.spare\nset Root.spare.count = \"1\"\n");
	// Surplus elements go from the last down, so that each line applied in
	// order still names the element it meant.
	Bag *three = makeBag();
	// This bag's ids are now 1, 2, 3 against the single 1 of the other. Removing index 1 first
	// would move the 3 down to index 1, and "IDs[2]" would name nothing.
	ea32Push(&three->ids, 2);
	ea32Push(&three->ids, 3);
	EXPECT_EQ(textDiff(three, b), "destroy .IDs[2]\ndestroy .IDs[1]\n");
	EXPECT_EQ(opsDiff(three, b), "destroy .IDs[2]\ndestroy .IDs[1]\n");
	StructDestroy(parse_Bag, three);
	// Array size lines on request.
	ea32Push(&b->ids, 4);
	// The size line follows the element lines of its array and gives the new size, 2.
	EXPECT_EQ(textDiff(a, b, "", DIFF_FLAG_ARRAY_SIZE),
		"destroy .spare\ncreate .IDs[1]\nset .IDs[1] = \"4\"\nset_array_size .IDs 2\n");
	StructDestroy(parse_Bag, a);
	StructDestroy(parse_Bag, b);
}

TEST(StructTextDiff, MasksSelectFieldsAndSubtrees)
{
	registerTables();
	Bag *a = makeBag(), *b = makeBag();
	// One change outside the marked column and two inside it, so each mask below has something to
	// keep and something to drop.
	b->size = 9;
	b->main.count = 1;
	b->main.weights[0] = 2;
	// An exclude bit leaves the column out.
	EXPECT_EQ(textDiff(a, b, "", 0, 0, BIT_MAIN), "set .size = \"9\"\n");
	// An include bit keeps only columns that carry it (the sub-struct's own
	// rows lack it, so nothing below is written).
	EXPECT_EQ(textDiff(a, b, "", 0, BIT_MAIN, 0), "");
	// As a subtree, the column that carries it is written whole.
	EXPECT_EQ(textDiff(a, b, "", DIFF_FLAG_SUBTREE, BIT_MAIN, 0),
		"set .main.count = \"1\"\nset .main.weights[0] = \"2\"\n");
	StructDestroy(parse_Bag, a);
	StructDestroy(parse_Bag, b);
}

TEST(StructTextDiff, ColumnAndElementEntries)
{
	registerTables();
	Bag *a = makeBag(), *b = makeBag();
	// After these two edits the bags differ in slot 0 and in the ids, but have the same size,
	// which the last field call relies on.
	b->slots[0]->count = 3;
	ea32Push(&b->ids, 8);
	char *out = NULL;
	// Two elements of one array diffed against each other.
	ParserWriteTextDiff_dbg(&out, parse_Bag, 4, a, a, 0, 1, "S", 0, 0, 0, 0, 0, __FILE__, __LINE__);
	// Column 4 is the slots array, and both sides come from the same bag: slot 0 has count 0 and
	// slot 1 has count 6. The given path stands for the element, so no index is added to it.
	EXPECT_STREQ(out, "set S.count = \"6\"\n");
	estrClear(&out);
	// The whole column, and one element.
	ParserWriteTextDiff_dbg(&out, parse_Bag, 6, a, b, -1, -1, ".ids", 0, 0, 0, 0, 0, __FILE__, __LINE__);
	// Index -1 on both sides means the whole column. The given path is used as it stands, so it
	// keeps its lower case here, unlike the "IDs" that the table walk writes.
	EXPECT_STREQ(out, "create .ids[1]\nset .ids[1] = \"8\"\n");
	estrClear(&out);
	b->ids[0] = 4;
	// With an index, one element is compared and the path names that element directly. Element 1,
	// which is missing in the first bag, gives no line here.
	FieldWriteTextDiff_dbg(&out, parse_Bag, 6, a, b, 0, "I", 0, 0, 0, 0, 0, __FILE__, __LINE__);
	FieldWriteTextDiff_dbg(&out, parse_Bag, 1, a, b, 0, NULL, 0, 0, 0, 0, 0, __FILE__, __LINE__); // equal: nothing
	EXPECT_STREQ(out, "set I = \"4\"\n");
	estrDestroy(&out);
	StructDestroy(parse_Bag, a);
	StructDestroy(parse_Bag, b);
}

TEST(StructTextDiff, NullDiffFormsAgree)
{
	registerTables();
	Bag *b = makeBag();
	// A spare with all fields at their defaults: its create line must still be written, or the
	// reader couldn't tell it from no spare at all.
	b->spare = slot(0);
	b->weight = 12.25f;
	StructSetString(&b->label, "a\"b");
	const char *kFull = "create B\n"
						"set B.size = \"3\"\n"
						"set B.main.count = \"4\"\n"
						"set B.main.weights[2] = \"9\"\n"
						"create B.spare\n"
						"create B.slots[0]\n"
						"create B.slots[1]\n"
						"set B.slots[1].count = \"6\"\n"
						"create B.gems[\"opal\"]\n"
						"set B.gems[\"opal\"].name = \"opal\"\n"
						"set B.gems[\"opal\"].value = \"20\"\n"
						"create B.gems[\"ruby\"]\n"
						"set B.gems[\"ruby\"].name = \"ruby\"\n"
						"set B.gems[\"ruby\"].value = \"50\"\n"
						"create B.IDs[0]\n"
						"set B.IDs[0] = \"1\"\n"
						"set B.label = \"a\\qb\"\n"
						"set B.weight = \"12.250000\"\n";
	// The mode is a global that other tests read too, so it is saved here and put back after the
	// loop.
	int saved = NewTextDiffMode;
	struct {
		int mode;
		const char *path;
		uint32_t flags;
		std::string want;
	} cases[] = {
		{1, "B", 0, kFull},
		{2, "B", 0, kFull},
		{0, "B", 0, kFull}, // both computed and compared
		{1, "B", DIFF_FLAG_NO_TOP_CREATE, std::string(kFull).substr(strlen("create B\n"))},
		{0, NULL, 0, std::string(kFull).substr(strlen("create B\n"))},
	};
	for (const auto &c : cases) {
		// Modes 1 and 2 must give the same text for the same bag; mode 0 runs both forms.
		NewTextDiffMode = c.mode;
		std::string got = nullDiff(b, c.path, c.flags);
		if (!c.path) {
			// Without a path the fields start at ".".
			std::string want = c.want;
			// Turns "set B.size" into "set .size". Each replacement removes one " B." and adds
			// none, so the loop ends. The create line for B itself has already been cut off from
			// this expected text.
			for (size_t p; (p = want.find(" B.")) != std::string::npos;)
				want.replace(p, 3, " .");
			EXPECT_EQ(got, want) << "mode " << c.mode;
		} else {
			EXPECT_EQ(got, c.want) << "mode " << c.mode << " flags " << c.flags;
		}
	}
	NewTextDiffMode = saved;
	// An empty struct against nothing writes its create line only.
	Bag *empty = (Bag *)StructCreate(parse_Bag);
	// A struct with nothing but default values has no set lines, yet the create line must remain,
	// since it alone tells that the struct exists.
	EXPECT_EQ(nullDiff(empty, "E"), "create E\n");
	StructDestroy(parse_Bag, empty);
	StructDestroy(parse_Bag, b);
}

TEST(StructTextDiff, FieldNullDiffs)
{
	registerTables();
	Bag *b = makeBag();
	// (A single EArray element has no empty value: the null form writes a 0
	// element, the two-struct form from nothing does not, so 7 here.)
	ea32Push(&b->ids, 7);
	// Column numbers follow parse_Bag, and index -1 asks for the whole column. The path given is
	// the column's own, so array elements add their index or key to it, while a single element,
	// index 1, is written without one.
	struct {
		int column, index;
		const char *path;
		const char *want;
		// Nonzero when something was written. The missing spare in column 3 writes nothing and
		// expects 0.
		int wrote;
	} cases[] = {
		{6, -1, "I", "create I[0]\nset I[0] = \"1\"\ncreate I[1]\nset I[1] = \"7\"\n", 1},
		{6, 1, "I", "set I = \"7\"\n", 1},
		{5, -1, "G",
			"create G[\"opal\"]\nset G[\"opal\"].name = \"opal\"\nset G[\"opal\"].value = \"20\"\n"
			"create G[\"ruby\"]\nset G[\"ruby\"].name = \"ruby\"\nset G[\"ruby\"].value = \"50\"\n",
			1},
		{2, -1, "M", "set M.count = \"4\"\nset M.weights[2] = \"9\"\n", 1},
		{3, -1, "S", "", 0}, // no optional struct
		{1, -1, "Z", "set Z = \"3\"\n", 1},
	};
	int saved = NewTextDiffMode;
	// The same cases run in both modes, and the text has to match in both. The returned value is
	// checked in mode 1 alone.
	for (int mode : {1, 0}) {
		NewTextDiffMode = mode;
		for (const auto &c : cases) {
			char *out = NULL;
			int wrote = FieldTextDiffChecked(&out, parse_Bag, c.column, c.index, b, c.path, (int)strlen(c.path), 0, 0,
				0, 0, 0, __FILE__, __LINE__);
			EXPECT_STREQ(out ? out : "", c.want) << c.path << " mode " << mode;
			if (mode == 1) {
				EXPECT_EQ(wrote, c.wrote) << c.path;
			}
			estrDestroy(&out);
		}
	}
	NewTextDiffMode = saved;
	StructDestroy(parse_Bag, b);
}

TEST(StructTextDiff, SizeReportListsEveryStructAndArray)
{
	registerTables();
	Slot *s = slot(1);
	// The root has an empty path, which leaves two spaces before SIZE. The size is the count plus
	// three weights, 4 * 4 = 16.
	EXPECT_STREQ(StructGetSizeReport(parse_Slot, s), "STRUCT  SIZE 16\n");
	StructDestroy(parse_Slot, s);
	Bag *b = makeBag();
	std::string report = StructGetSizeReport(parse_Bag, b);
	std::vector<std::string> heads;
	// Cuts each line before " SIZE " and keeps the front, so the test depends on which structs and
	// arrays are listed and not on their sizes. The root's line becomes "STRUCT " with its
	// trailing space.
	for (size_t at = 0; at < report.size();) {
		size_t end = report.find('\n', at);
		std::string line = report.substr(at, end - at);
		heads.push_back(line.substr(0, line.find(" SIZE ")));
		at = end + 1;
	}
	// The list follows the table's rows, with an array ahead of its elements. The null spare has
	// no line, and neither do plain fields such as the label.
	std::vector<std::string> want = {"STRUCT ", "STRUCT .main", "EARRAY .slots", "STRUCT .slots[0]", "STRUCT .slots[1]",
		"EARRAY .gems", "STRUCT .gems[\"opal\"]", "STRUCT .gems[\"ruby\"]", "EARRAY .IDs"};
	EXPECT_EQ(heads, want) << report;
	// The report is not left on: an ordinary diff writes none.
	Bag *c = makeBag();
	c->size = 1;
	// The text itself is not needed here; the call is made for what it might leave behind in the
	// report.
	textDiff(b, c);
	// A null struct has an empty report, so lines left over from the diff above would show up
	// here.
	EXPECT_STREQ(StructGetSizeReport(parse_Slot, NULL), "");
	StructDestroy(parse_Bag, c);
	StructDestroy(parse_Bag, b);
}

TEST(StructDiffOps, OperationsWriteTheTextDiffLines)
{
	registerTables();
	for (const Change &c : changes()) {
		if (!c.opsAgree)
			continue;
		// The same edits and expected texts as for the direct diff, now by way of operations. A
		// mismatch here while the direct test passes points at the operations.
		Bag *base = makeBag(), *edited = makeBag();
		c.edit(edited);
		EXPECT_EQ(opsDiff(base, edited), c.diff) << c.what;
		StructDestroy(parse_Bag, base);
		StructDestroy(parse_Bag, edited);
	}
}

TEST(StructDiffOps, FullDiffAndEmptyNewStruct)
{
	registerTables();
	// Starts from an empty struct, not from makeBag, so the full diff below has two fields to
	// write and its text stays short.
	Bag *b = (Bag *)StructCreate(parse_Bag);
	b->size = 2;
	b->spare = slot(3);
	Bag *old = makeBag();
	// With no new struct the list of operations stays empty: a root without a path gives no
	// destroy line.
	StructDiff *diff = StructMakeDiff(parse_Bag, old, NULL, 0, 0, 0, 0, 0, 0, __FILE__, __LINE__);
	EXPECT_EQ(eaSize(&diff->ppOps), 0);
	StructDiffDestroy(&diff);
	// The last flag asks for a full diff, so the old bag is not compared: its label and gems bring
	// no destroy or reset lines. What is written are the new bag's fields that are not at their
	// defaults, without a create line for the root.
	diff = StructMakeDiff(parse_Bag, old, b, 0, 0, 0, 0, 0, 1, __FILE__, __LINE__);
	char *out = NULL;
	StructDiffWriteText(&out, diff);
	EXPECT_STREQ(out, "set .size = \"2\"\ncreate .spare\nset .spare.count = \"3\"\n");
	EXPECT_TRUE(StructDiffLastOpIsValid(&diff->ppOps));
	estrDestroy(&out);
	StructDiffDestroy(&diff);

	// Under a path: the column it names decides the create line.
	StructDiff under = {};
	// The paths name an optional column and an embedded one. The same slot is then diffed under
	// both, to show that the difference in the lines comes from the column.
	ObjectPath *path = ObjectPathCreateForField(parse_Bag, "spare", -1, -1, NULL);
	ObjectPath *mainPath = ObjectPathCreateForField(parse_Bag, "main", -1, -1, NULL);
	Slot *s = slot(7);
	// Nothing to a slot under the optional column: a create line, then the count.
	StructAppendDiffOps(&under.ppOps, parse_Bag, NULL, s, path, 0, 0, 0, 0, 0, 0, __FILE__, __LINE__);
	// The old main has count 4 and weights 0, 0, 9, and the slot has count 7 and zero weights.
	// That gives two set lines, one of them back to 0, and no create line, since an embedded
	// struct is always there.
	StructAppendDiffOps(&under.ppOps, parse_Bag, &old->main, s, mainPath, 0, 0, 0, 0, 0, 0, __FILE__, __LINE__);
	// A slot to nothing under the optional column gives a single destroy line. All three calls
	// append to one list, so the text below shows them in call order.
	StructAppendDiffOps(&under.ppOps, parse_Bag, s, NULL, path, 0, 0, 0, 0, 0, 0, __FILE__, __LINE__);
	StructDiffWriteText(&out, &under);
	EXPECT_STREQ(out,
		"create .spare\nset .spare.count = \"7\"\n"
		"set .main.count = \"7\"\nset .main.weights[2] = \"0\"\n"
		"destroy .spare\n");
	estrDestroy(&out);
	// StructDiffDestroy frees the diff itself as well as its operations, so it can't be given the
	// local variable. A heap block takes over the list, which must not be freed through "under"
	// afterwards.
	StructDiff *owned = (StructDiff *)calloc(1, sizeof(StructDiff));
	owned->ppOps = under.ppOps;
	StructDiffDestroy(&owned);
	ObjectPathRelease(path);
	ObjectPathRelease(mainPath);
	StructDestroy(parse_Slot, s);
	StructDestroy(parse_Bag, old);
	StructDestroy(parse_Bag, b);
}

} // namespace

// ---- random pairs ------------------------------------------------------------------

namespace {

// Time stamps, line numbers, rotation matrices, values and tables beside the
// common kinds; the values and the table have no text form and take no part.
struct PropLeaf {
	// The key names the element in the "keyed" array. It may be null in the "opt" and "plain"
	// leaves, which are not found by name.
	char *name; // key
	int n;
};
// Must match parse_PropRec row for row. The random test counts by column how often a field turns
// up, so a new field here has to be given changing values in randomRec as well.
struct PropRec {
	int i;
	int stamp;
	int lineNo;
	float mat[9];
	float f;
	char *s;
	int *ints;
	PropLeaf *opt;
	PropLeaf **keyed;
	PropLeaf **plain;
	MultiVal mv;
	StashTable table;
};
// Marks the matrix column, so that the comparison of the two null forms can leave it out with an
// exclude mask.
#define BIT_MAT TOK_USEROPTIONBIT_2
// clang-format off
ParseTable parse_PropLeaf[] = {
	{ "PropLeaf", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(PropLeaf), 0, NULL, 0, NULL },
	{ "name", TOK_STRING_X | TOK_INDIRECT | TOK_KEY, offsetof(PropLeaf, name), 0, NULL, 0, NULL },
	{ "n",    TOK_INT_X, offsetof(PropLeaf, n), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// "plain" holds the same keyed leaves as "keyed" but is marked TOK_NO_INDEX, so its elements are
// addressed by position. That allows missing and repeated names there.
ParseTable parse_PropRec[] = {
	{ "PropRec", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(PropRec), 0, NULL, 0, NULL },
	{ "i",      TOK_INT_X, offsetof(PropRec, i), 0, NULL, 0, NULL },
	{ "stamp",  TOK_TIMESTAMP_X, offsetof(PropRec, stamp), 0, NULL, 0, NULL },
	{ "lineNo", TOK_LINENUM_X, offsetof(PropRec, lineNo), 0, NULL, 0, NULL },
	{ "mat",    TOK_MATPYR_X | TOK_FIXED_ARRAY | BIT_MAT, offsetof(PropRec, mat), 9, NULL, 0, NULL },
	{ "f",      TOK_F32_X, offsetof(PropRec, f), 0, NULL, 0, NULL },
	{ "s",      TOK_STRING_X | TOK_INDIRECT, offsetof(PropRec, s), 0, NULL, 0, NULL },
	{ "ints",   TOK_INT_X | TOK_EARRAY, offsetof(PropRec, ints), 0, NULL, 0, NULL },
	{ "opt",    TOK_STRUCT_X | TOK_INDIRECT, offsetof(PropRec, opt), sizeof(PropLeaf), parse_PropLeaf, 0, NULL },
	{ "keyed",  TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(PropRec, keyed), sizeof(PropLeaf), parse_PropLeaf, 0, NULL },
	{ "plain",  TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY | TOK_NO_INDEX, offsetof(PropRec, plain), sizeof(PropLeaf), parse_PropLeaf, 0, NULL },
	{ "mv",     TOK_MULTIVAL_X, offsetof(PropRec, mv), 0, NULL, 0, NULL },
	{ "table",  TOK_STASHTABLE_X | TOK_INDIRECT, offsetof(PropRec, table), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

struct Rng {
	// A 32-bit xorshift generator. The state must not be 0, since 0 gives 0 for ever. From state 1
	// the three steps give 8193, 8193 and 270369. The same seed gives the same records on every
	// run, so a failing round can be repeated.
	uint32_t s;
	uint32_t next()
	{
		s ^= s << 13;
		s ^= s >> 17;
		s ^= s << 5;
		return s;
	}
	// Gives 0 to n - 1, and n must be above 0. The remainder is taken unsigned, so a high top bit
	// can't make the result negative.
	int below(int n) { return (int)(next() % (uint32_t)n); }
	// chance(40) is true for the draws 0 to 39 out of 0 to 99.
	bool chance(int percent) { return below(100) < percent; }
};

// Quarter turns about each axis: exact elements, non-zero angles.
const float kTurns[][9] = {
	{1, 0, 0, 0, 0, -1, 0, 1, 0},
	{0, 0, 1, 0, 1, 0, -1, 0, 0},
	{0, -1, 0, 1, 0, 0, 0, 0, 1},
};

// One to eight single characters, never an empty text. The set leans towards quotes, backslashes,
// line ends and the letter q, which are the characters that escaping has to keep apart.
std::string randomText(Rng &r)
{
	static const char *const pieces[] = {"\"", "\\", "\n", "\r", " ", ",", "q", "a", "Z", "0", "#", "{", "}", "\t"};
	std::string t;
	for (int n = 1 + r.below(8); n > 0; n--)
		t += pieces[r.below((int)(sizeof(pieces) / sizeof(pieces[0])))];
	return t;
}

// A MultiVal of a kind the difference lines carry whole: texts of letters
// and digits, numbers whose short form is exact.
void randomMultiVal(Rng &r, MultiVal *mv)
{
	static const char *const kWords[] = {"amber", "Beryl42", "c"};
	// Twelve quarters from -4 to 4, as many as the largest kind, the 4x3 matrix, needs. Quarters
	// are exact in binary and have short decimal forms. They are drawn before the kind is chosen,
	// so each call uses up these twelve numbers whichever kind follows.
	float block[12];
	for (float &f : block)
		f = (float)(r.below(33) - 16) / 4.0f;
	switch (r.below(8)) {
	case 0: MultiValSetInt(mv, r.below(10)); break;
	// Values around multiples of 2 to the 32nd, such as 4294967296 - 1 = 4294967295, so a reader
	// that kept only 32 bits would be caught. With a zero high part the value can be 0, -1 or -2.
	case 1: MultiValSetInt(mv, ((int64_t)r.below(8) << 32) - r.below(3)); break;
	case 2: MultiValSetFloat(mv, (double)(r.below(17) - 8) / 8.0); break;
	case 3: MultiValSetStringCopy(mv, kWords[r.below(3)]); break;
	case 4: MultiValSetQuat(mv, block); break;
	case 5: MultiValSetMat4(mv, block); break;
	case 6: {
		// The local array is destroyed right after the call, so the value must hold its own copy.
		// With no elements the array stays null, which covers the empty case.
		int *a = NULL;
		for (int n = r.below(4); n > 0; n--)
			ea32Push(&a, (int)r.next());
		MultiValSetIntArray(mv, &a);
		ea32Destroy(&a);
		break;
	}
	default: break; // NON
	}
}

// A null name leaves the key unset, which is a different case from a name with text.
PropLeaf *propLeaf(const char *name, int n)
{
	PropLeaf *l = (PropLeaf *)StructCreate(parse_PropLeaf);
	if (name)
		StructSetString(&l->name, name);
	l->n = n;
	return l;
}

// Many fields stay at their default with a fixed chance, so that a pair of records also covers
// default to value, value to default and default on both sides. Fields that are skipped keep what
// StructCreate gave them.
PropRec *randomRec(Rng &r)
{
	PropRec *p = (PropRec *)StructCreate(parse_PropRec);
	p->i = r.chance(40) ? 0 : (int)r.next();
	// The top bit is cleared, so a time stamp is never negative.
	p->stamp = r.chance(40) ? 0 : (int)(r.next() & 0x7FFFFFFF);
	p->lineNo = r.chance(40) ? 0 : r.below(100000);
	if (r.chance(60))
		memcpy(p->mat, kTurns[r.below(3)], sizeof(p->mat));
	// Below 10 the diff's float digits are exact (larger values lose digits
	// in its single-precision digit loop).
	p->f = r.chance(40) ? 0.0f : (float)(r.below(159) - 79) / 8.0f;
	if (r.chance(70))
		StructSetString(&p->s, randomText(r).c_str());
	// Up to three numbers, some of them 0 on purpose: a new element holding 0 still changes the
	// array's length, and that has to survive the round trip.
	for (int n = r.below(4); n > 0; n--)
		ea32Push(&p->ints, r.chance(30) ? 0 : (int)r.next());
	if (r.chance(50))
		p->opt = propLeaf(r.chance(50) ? randomText(r).c_str() : NULL, r.below(3));
	// The names are in sorted order and each is used at most once, so plain pushes leave the array
	// in key order, as an indexed array needs. Leaving names out at random gives elements to add,
	// remove and match between two records.
	static const char *const kNames[] = {"amber", "beryl", "coral", "dune", "ember"};
	for (const char *name : kNames)
		if (r.chance(50))
			eaPush(&p->keyed, propLeaf(name, r.chance(30) ? 0 : r.below(1000)));
	for (int n = r.below(4); n > 0; n--)
		eaPush(&p->plain, propLeaf(r.chance(50) ? randomText(r).c_str() : NULL, r.below(5)));
	randomMultiVal(r, &p->mv);
	return p;
}

// The record's version of textDiff, with an empty path and an optional exclude mask.
std::string recDiff(PropRec *from, PropRec *to, uint64_t exclude = 0)
{
	char *out = NULL;
	StructWriteTextDiff(&out, parse_PropRec, from, to, "", 0, 0, (uint32_t)exclude, (uint32_t)(exclude >> 32), 0);
	std::string s = out ? out : "";
	estrDestroy(&out);
	return s;
}

} // namespace

TEST(StructTextDiff, RandomPairsApplyAndNullFormsAgree)
{
	registerTables();
	ParserSetTableInfoEx(parse_PropLeaf, sizeof(PropLeaf), "PropLeaf", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_PropRec, sizeof(PropRec), "PropRec", NULL, __FILE__, 0);
	// A fixed seed: all 400 pairs are the same on each run.
	Rng r = {0xD1FF5EEDu};
	int nonEmpty = 0;
	// Counts the rounds by column number. The columns run from 1 to 12, so 16 places are enough.
	std::vector<int> seen(16, 0);
	// Stops at the first failing round. HasFailure is needed for that, because an ASSERT inside
	// applyDiff returns from the helper alone and not from this test.
	for (int round = 0; round < 400 && !HasFailure(); round++) {
		PropRec *a = randomRec(r), *b = randomRec(r);
		if (round % 4 == 0)
			b->table = stashTableCreateInt(4); // no text form: never in a diff
		std::string d = recDiff(a, b);
		nonEmpty += !d.empty();
		for (int c = 1; !ParseTableRowIsTerminator(&parse_PropRec[c]); c++)
			if (d.find(std::string(".") + parse_PropRec[c].name) != std::string::npos)
				seen[c]++;
		PropRec *patched = (PropRec *)StructCreate(parse_PropRec);
		// A fresh record filled from the first one, so the first stays as it was for its own
		// cleanup.
		StructCopyVoid(parse_PropRec, a, patched, 0, 0, 0);
		applyDiff(parse_PropRec, patched, d);
		EXPECT_EQ(recDiff(patched, b), "") << "round " << round << "\n" << d;
		EXPECT_EQ(StructCompare(parse_PropRec, patched, b, 0, 0, 0), 0) << "round " << round << "\n" << d;

		// Against nothing both forms write the same lines (rotation matrices
		// aside: their compare covers the whole matrix, so the two-struct
		// form writes every element).
		char *withNull = NULL, *fromNothing = NULL;
		// The first call has a form of its own for nothing, and the second runs the ordinary
		// two-struct diff with a null old struct. Both get the path "P" and the same exclude mask,
		// so their texts can be compared directly.
		StructTextDiffWithNull_dbg(&withNull, parse_PropRec, b, "P", 1, 0, 0, (uint32_t)BIT_MAT,
			(uint32_t)(BIT_MAT >> 32), 0, __FILE__, __LINE__);
		StructWriteTextDiffInternal(&fromNothing, parse_PropRec, NULL, b, "P", 0, 0, (uint32_t)BIT_MAT,
			(uint32_t)(BIT_MAT >> 32), 0, 1, 0, __FILE__, __LINE__);
		EXPECT_STREQ(withNull, fromNothing) << "round " << round;
		estrDestroy(&withNull);
		estrDestroy(&fromNothing);
		StructDestroy(parse_PropRec, patched);
		StructDestroy(parse_PropRec, a);
		StructDestroy(parse_PropRec, b);
	}
	// Two random records are seldom equal, so nearly all rounds must have given lines. Without
	// this check a diff that wrote nothing could go unnoticed for lack of input.
	EXPECT_GT(nonEmpty, 350);
	// Guards the generator: a column that hardly ever turns up in a diff would leave its kind
	// untested while the round trips still pass. The table has no text form and must not turn up
	// at all.
	for (int c = 1; !ParseTableRowIsTerminator(&parse_PropRec[c]); c++) {
		const char *name = parse_PropRec[c].name;
		if (!strcmp(name, "table"))
			EXPECT_EQ(seen[c], 0) << name;
		else
			EXPECT_GT(seen[c], 20) << name;
	}
}

// ---- polymorph columns ---------------------------------------------------------------

namespace {

// The two shapes share their first field, the type number, which tells them apart behind a void
// pointer.
struct ShapeDot {
	int kind; // 0
	int size;
};
struct ShapeBar {
	int kind; // 1
	int length;
	int width;
};
// The pointers are void because the element's real type is known from its type field and the table
// that goes with it.
struct Drawing {
	void *shape;   // optional polymorph
	void **shapes; // EArray of polymorphs
};
// clang-format off
ParseTable parse_ShapeDot[] = {
	{ "ShapeDot", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(ShapeDot), 0, NULL, 0, NULL },
	{ "kind", TOK_INT_X | TOK_OBJECTTYPE, offsetof(ShapeDot, kind), 0, NULL, 0, NULL },
	{ "size", TOK_INT_X, offsetof(ShapeDot, size), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// The 1 in the type row is that field's default, so StructCreate already gives a bar its type
// number; for a dot the default is 0.
ParseTable parse_ShapeBar[] = {
	{ "ShapeBar", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(ShapeBar), 0, NULL, 0, NULL },
	{ "kind", TOK_INT_X | TOK_OBJECTTYPE, offsetof(ShapeBar, kind), 1, NULL, 0, NULL },
	{ "length", TOK_INT_X, offsetof(ShapeBar, length), 0, NULL, 0, NULL },
	{ "width", TOK_INT_X, offsetof(ShapeBar, width), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// The list of types an element can have. Each row gives a struct's size and its own table, and
// both polymorph columns below refer to this list.
ParseTable polyTable_Shape[] = {
	{ "ShapeDot", TOK_STRUCT_X, 0, sizeof(ShapeDot), parse_ShapeDot, 0, NULL },
	{ "ShapeBar", TOK_STRUCT_X, 0, sizeof(ShapeBar), parse_ShapeBar, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_Drawing[] = {
	{ "Drawing", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Drawing), 0, NULL, 0, NULL },
	{ "shape",  TOK_POLYMORPH_X | TOK_INDIRECT, offsetof(Drawing, shape), 0, polyTable_Shape, 0, NULL },
	{ "shapes", TOK_POLYMORPH_X | TOK_INDIRECT | TOK_EARRAY, offsetof(Drawing, shapes), 0, polyTable_Shape, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

void *dot(int size)
{
	ShapeDot *d = (ShapeDot *)StructCreate(parse_ShapeDot);
	d->size = size;
	return d;
}

// The width stays 0, which is why the expected lines for a bar show the length alone.
void *bar(int length)
{
	ShapeBar *b = (ShapeBar *)StructCreate(parse_ShapeBar);
	b->length = length;
	return b;
}

// Destroys the shapes along with the drawing: they are reached through its two polymorph columns.
void destroyDrawing(Drawing *d) { StructDestroy(parse_Drawing, d); }

} // namespace

TEST(StructTextDiff, PolymorphElementsDiffWithTheirOwnTables)
{
	ParserSetTableInfoEx(parse_ShapeDot, sizeof(ShapeDot), "ShapeDot", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_ShapeBar, sizeof(ShapeBar), "ShapeBar", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_Drawing, sizeof(Drawing), "Drawing", NULL, __FILE__, 0);
	// The "from" and "to" functions each fill an empty drawing, so a case can start or end without
	// a shape.
	struct {
		const char *what;
		std::function<void(Drawing *)> from, to;
		const char *diff;
	} cases[] = {
		{"same type, a field", [](Drawing *d) { d->shape = dot(1); }, [](Drawing *d) { d->shape = dot(2); },
			"set .shape.size = \"2\"\n"},
		{"added", [](Drawing *) {}, [](Drawing *d) { d->shape = bar(3); },
			"create .shape\nset .shape.length = \"3\"\n"},
		{"removed", [](Drawing *d) { d->shape = bar(3); }, [](Drawing *) {}, "destroy .shape\n"},
		// Another type: the old element goes and the new one is written whole
		// (its type field at the type's own default is not a difference).
		{"type changed", [](Drawing *d) { d->shape = dot(1); }, [](Drawing *d) { d->shape = bar(4); },
			"destroy .shape\nset .shape.length = \"4\"\n"},
		{"array element appended", [](Drawing *d) { eaPush(&d->shapes, dot(1)); },
			[](Drawing *d) {
				// The first element equals the one on the other side and gives no line; the second
				// is new and is written with the bar's fields.
				eaPush(&d->shapes, dot(1));
				eaPush(&d->shapes, bar(2));
			},
			"create .shapes[1]\nset .shapes[1].length = \"2\"\n"},
	};
	for (const auto &c : cases) {
		Drawing *a = (Drawing *)StructCreate(parse_Drawing), *b = (Drawing *)StructCreate(parse_Drawing);
		c.from(a);
		c.to(b);
		char *out = NULL;
		// Records the assertions raised during the diff. The count of 0 below shows that, between
		// two structs, polymorph columns are written without complaint.
		HkAssertRecorder rec;
		StructWriteTextDiff(&out, parse_Drawing, a, b, "", 0, 0, 0, 0, 0);
		EXPECT_STREQ(out ? out : "", c.diff) << c.what;
		EXPECT_EQ(rec.count(), 0) << c.what;
		estrDestroy(&out);
		destroyDrawing(a);
		destroyDrawing(b);
	}
	// Against nothing a polymorph cannot be written: reported, left out.
	Drawing *d = (Drawing *)StructCreate(parse_Drawing);
	d->shape = dot(5);
	// Each null form is run by itself, so both have to make the report.
	for (int mode : {1, 2}) {
		int saved = NewTextDiffMode;
		NewTextDiffMode = mode;
		HkAssertRecorder rec;
		char *out = NULL;
		StructTextDiffChecked_dbg(&out, parse_Drawing, d, "D", 1, 0, 0, 0, 0, 0, __FILE__, __LINE__);
		EXPECT_STREQ(out, "create D\n") << "mode " << mode;
		EXPECT_EQ(rec.contains("Trying to write out a text diff for field shape in Drawing, which is a poly type. "
							   "This is totally illegal"),
			1)
			<< "mode " << mode;
		// Leaving polymorphs out is allowed.
		rec.clear();
		// The string is emptied first, because the calls append to what is there. The recorder was
		// cleared for the same reason, so that its count covers the second call alone.
		estrClear(&out);
		StructTextDiffChecked_dbg(&out, parse_Drawing, d, "D", 1, 0, 0, 0, 0, DIFF_FLAG_NO_POLY, __FILE__, __LINE__);
		EXPECT_STREQ(out, "create D\n");
		EXPECT_EQ(rec.count(), 0);
		estrDestroy(&out);
		NewTextDiffMode = saved;
	}
	destroyDrawing(d);
}

// Two records that differ only in their MultiVal: the difference is that
// one line, and applied to the first it gives the second, for every kind and
// for a change of kind.
TEST(StructTextDiff, MultiValChangesApply)
{
	registerTables();
	ParserSetTableInfoEx(parse_PropLeaf, sizeof(PropLeaf), "PropLeaf", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_PropRec, sizeof(PropRec), "PropRec", NULL, __FILE__, 0);
	// Twelve floats fill the matrix kind; the smaller kinds take theirs from the start of the
	// block or from one or two places in.
	const float block[12] = {1, -2, 0.5f, 4, 5, 6, 7, 8, 9, 10, 11, 12.25f};
	int *ints = NULL;
	ea32Push(&ints, 5);
	ea32Push(&ints, -70000);
	float *floats = NULL;
	// Pushed as a 32-bit 0 to make the room, then written as a float. Passing 1.5 to the integer
	// push would have turned it into 1.
	ea32Push((int **)&floats, 0);
	floats[0] = 1.5f;
	// The setters are plain function pointers, so their lambdas can't capture. The block and the
	// two arrays are handed in as arguments, and each setter uses the one it needs.
	struct Kind {
		const char *what;
		void (*set)(MultiVal *, const float *, int *const *, float *const *);
	};
	const Kind kinds[] = {
		{"NON", [](MultiVal *mv, const float *, int *const *, float *const *) { MultiValClear(mv); }},
		{"INT", [](MultiVal *mv, const float *, int *const *, float *const *) { MultiValSetInt(mv, 3); }},
		{"INT high", [](MultiVal *mv, const float *, int *const *, float *const *) { MultiValSetInt(mv, 3LL << 33); }},
		{"FLT", [](MultiVal *mv, const float *, int *const *, float *const *) { MultiValSetFloat(mv, -0.75); }},
		{"STR", [](MultiVal *mv, const float *, int *const *, float *const *) { MultiValSetStringCopy(mv, "Quartz9"); }},
		{"VEC", [](MultiVal *mv, const float *b, int *const *, float *const *) { MultiValSetVec3(mv, b); }},
		{"VC4", [](MultiVal *mv, const float *b, int *const *, float *const *) { MultiValSetVec4(mv, b + 1); }},
		{"QAT", [](MultiVal *mv, const float *b, int *const *, float *const *) { MultiValSetQuat(mv, b + 2); }},
		{"MAT", [](MultiVal *mv, const float *b, int *const *, float *const *) { MultiValSetMat4(mv, b); }},
		{"INS", [](MultiVal *mv, const float *, int *const *i, float *const *) { MultiValSetIntArray(mv, i); }},
		{"FLS", [](MultiVal *mv, const float *, int *const *, float *const *f) { MultiValSetFloatArray(mv, f); }},
	};
	// Eleven kinds give 121 pairs, counting each kind with itself.
	const int n = (int)(sizeof(kinds) / sizeof(kinds[0]));
	for (int from = 0; from < n; from++)
		for (int to = 0; to < n; to++) {
			SCOPED_TRACE(testing::Message() << kinds[from].what << " -> " << kinds[to].what);
			// Each pair has a seed of its own, never 0, so the fields around the value vary from
			// pair to pair.
			Rng r = {0x5EED0000u + (uint32_t)(from * n + to)};
			PropRec *a = randomRec(r);
			PropRec *b = (PropRec *)StructCreate(parse_PropRec);
			StructCopyVoid(parse_PropRec, a, b, 0, 0, 0);
			// The values are set after the copy, so they replace whatever randomRec chose and are
			// the one place where the records can differ.
			kinds[from].set(&a->mv, block, &ints, &floats);
			kinds[to].set(&b->mv, block, &ints, &floats);
			std::string d = recDiff(a, b);
			// The same kind holds the same value on both sides, set by two separate calls, so
			// values with arrays have to be compared by content.
			if (from == to) {
				EXPECT_EQ(d, "");
			} else {
				// A search limited to position 0 tests the start of the text. With the count of
				// one line feed below, it shows that the value's line is the whole diff.
				EXPECT_EQ(d.rfind("set .mv = \"", 0), 0u) << d;
				EXPECT_EQ(std::count(d.begin(), d.end(), '\n'), 1) << d;
			}
			// Applied to the first record itself, over a value of another kind, which has to be
			// replaced completely for the compare to give 0.
			applyDiff(parse_PropRec, a, d);
			EXPECT_EQ(StructCompare(parse_PropRec, a, b, 0, 0, 0), 0) << d;
			EXPECT_EQ(recDiff(a, b), "") << d;
			StructDestroy(parse_PropRec, a);
			StructDestroy(parse_PropRec, b);
		}
	// The arrays live until all pairs are done, since the setters read them again in each round.
	ea32Destroy(&ints);
	ea32Destroy((int **)&floats);
}
