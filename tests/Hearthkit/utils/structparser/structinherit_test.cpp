// Struct inheritance: applying a parent and the overrides of every kind (and
// their failures), refreshing overrides from an edited child, the add, find
// and stop rules, the comparison and the module's self-test.
#include "hk_test.h"

#include <stddef.h>
#include <string.h>

#include <string>
#include <vector>

#include "earray.h"
#include "estring.h"
#include "hk_asserthook.h"
#include "parsetable.h"
#include "parsetableinfo.h"
#include "structinherit.h"
#include "structinherit_h_ast.h"
#include "structmemory.h"
#include "textparser.h"

extern int giCurAutoRunStep;

namespace {

// Name is the key column, which allows an earray of these to be indexed and its elements to be
// addressed as .items[a].
struct InhItem {
	char *Name;
	int count;
};
// Has no key column, so an element can be addressed by position only. The failure cases use it for
// adds and removes that need a key.
struct InhPlain {
	int v;
};
// Holds one field for each kind of column that overrides treat differently: plain numbers, a fixed
// and a growing array, keyed and unkeyed struct arrays, an optional struct behind a pointer and an
// embedded one.
struct InhObj {
	char *name;
	char *file;
	int level;
	int speed;
	int nums[3];
	int *list;
	int secret;
	InhItem **items;
	InhPlain **plains;
	InhItem *opt;
	InhItem emb;
	// Null until StructInherit_CreateData is called; addOverride dereferences it without a check.
	InheritanceData *inheritance;
};

// clang-format off
ParseTable parse_InhItem[] = {
	{ "InhItem", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(InhItem), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Name", TOK_STRING_X | TOK_INDIRECT | TOK_KEY, offsetof(InhItem, Name), 0, NULL, 0, NULL },
	{ "count", TOK_INT_X, offsetof(InhItem, count), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_InhPlain[] = {
	{ "InhPlain", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(InhPlain), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "v", TOK_INT_X, offsetof(InhPlain, v), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// The row marked TOK_INHERITANCE_STRUCT is what makes this table support inheritance. Its position
// is asserted as 13, so a row inserted above it changes that test. OldField has no storage and
// stands for a retired field whose overrides are skipped.
ParseTable parse_InhObj[] = {
	{ "InhObj", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(InhObj), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "name", TOK_STRING_X | TOK_INDIRECT | TOK_KEY, offsetof(InhObj, name), 0, NULL, 0, NULL },
	{ "file", TOK_CURRENTFILE_X | TOK_INDIRECT, offsetof(InhObj, file), 0, NULL, 0, NULL },
	{ "level", TOK_INT_X, offsetof(InhObj, level), 0, NULL, 0, NULL },
	{ "speed", TOK_INT_X, offsetof(InhObj, speed), 0, NULL, 0, NULL },
	{ "nums", TOK_INT_X | TOK_FIXED_ARRAY, offsetof(InhObj, nums), 3, NULL, 0, NULL },
	{ "list", TOK_INT_X | TOK_EARRAY, offsetof(InhObj, list), 0, NULL, 0, NULL },
	{ "secret", TOK_INT_X | TOK_NO_INHERIT, offsetof(InhObj, secret), 0, NULL, 0, NULL },
	{ "items", TOK_STRUCT_X | TOK_EARRAY | TOK_INDIRECT, offsetof(InhObj, items), sizeof(InhItem), parse_InhItem, 0, NULL },
	{ "plains", TOK_STRUCT_X | TOK_EARRAY | TOK_INDIRECT, offsetof(InhObj, plains), sizeof(InhPlain), parse_InhPlain, 0, NULL },
	{ "opt", TOK_STRUCT_X | TOK_INDIRECT, offsetof(InhObj, opt), sizeof(InhItem), parse_InhItem, 0, NULL },
	{ "emb", TOK_STRUCT_X, offsetof(InhObj, emb), sizeof(InhItem), parse_InhItem, 0, NULL },
	{ "inheritance", TOK_STRUCT_X | TOK_INDIRECT | TOK_INHERITANCE_STRUCT, offsetof(InhObj, inheritance),
		sizeof(InheritanceData), parse_InheritanceData, 0, NULL },
	{ "OldField", TOK_IGNORE, 0, 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

struct InhEnv : testing::Environment {
	void SetUp() override
	{
		Earray_InitSystem();
		giCurAutoRunStep = 7;
		// The contained types are registered before the types that hold them, here and for the
		// three tables written by hand below.
		Struct_SingleFieldInheritanceData_AutoGen();
		Struct_InheritanceData_AutoGen();
		Struct_inhTestSubStruct_AutoGen();
		Struct_inhTestStruct_AutoGen();
		ParserSetTableInfoEx(parse_InhItem, sizeof(InhItem), "InhItem", NULL, __FILE__, 0);
		ParserSetTableInfoEx(parse_InhPlain, sizeof(InhPlain), "InhPlain", NULL, __FILE__, 0);
		ParserSetTableInfoEx(parse_InhObj, sizeof(InhObj), "InhObj", NULL, __FILE__, 0);
	}
};
// Registered during static initialisation, as GoogleTest needs it before the tests start;
// GoogleTest deletes the object.
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new InhEnv);

// The tests hand the result to an object's array or pointer and then destroy just that object,
// except for one free-standing item.
InhItem *item(const char *name, int count)
{
	InhItem *it = (InhItem *)StructCreate(parse_InhItem);
	StructSetString(&it->Name, name);
	it->count = count;
	return it;
}

InhObj *obj(const char *name)
{
	InhObj *o = (InhObj *)StructCreate(parse_InhObj);
	StructSetString(&o->name, name);
	return o;
}

// The parent: level 1, speed 9, nums 7 8 9, list 4 5, secret 11, items
// "a" and "b" (indexed), one plain element, an optional and an embedded item.
InhObj *parentObj()
{
	InhObj *p = obj("Parent");
	p->level = 1;
	p->speed = 9;
	p->nums[0] = 7;
	p->nums[1] = 8;
	p->nums[2] = 9;
	ea32Push(&p->list, 4);
	ea32Push(&p->list, 5);
	p->secret = 11;
	// Indexing is switched on while the array is still empty. Lookups by key, such as .items[a],
	// depend on it.
	eaIndexedEnable(&p->items, parse_InhItem);
	eaPush(&p->items, item("a", 1));
	eaPush(&p->items, item("b", 2));
	// This array is deliberately left without an index, because two failure cases expect the
	// report for an unindexed array.
	InhPlain *pl = (InhPlain *)StructCreate(parse_InhPlain);
	pl->v = 3;
	eaPush(&p->plains, pl);
	p->opt = item("o", 5);
	StructSetString(&p->emb.Name, "e");
	return p;
}

// Appends the override directly, without the conflict checks of the StructInherit_Add functions,
// so tests can build duplicates and bad paths. The kind is an int so that a value outside the
// enum, such as 7, can be passed. The object must already have inheritance data; the returned
// pointer lets the caller fill ArrayValues.
SingleFieldInheritanceData *addOverride(InhObj *o, const char *path, int type, const char *value)
{
	SingleFieldInheritanceData *f = (SingleFieldInheritanceData *)StructCreate(parse_SingleFieldInheritanceData);
	StructSetString(&f->FieldName, path);
	f->Type = (enumOverrideType)type;
	StructSetString(&f->NewValue, value);
	eaPush(&o->inheritance->FieldData, f);
	return f;
}

// The file name given here comes back as the data file of each reported failure, which
// OverrideFailures checks.
InhObj *childOf(const char *parent)
{
	InhObj *c = obj("Child");
	StructInherit_CreateData(parse_InhObj, c, parent, "defs/child.def");
	return c;
}

} // namespace

TEST(StructInherit, ColumnAndData)
{
	// Counts table rows from 0, including the table's own entry and the opening brace: name is 2,
	// level 4, items 9 and inheritance 13.
	EXPECT_EQ(StructInherit_GetColumn(parse_InhObj), 13);
	EXPECT_TRUE(StructInherit_TableSupported(parse_InhObj));
	EXPECT_FALSE(StructInherit_TableSupported(parse_InhItem));
	InhObj *c = obj("C");
	// A supported table alone is not enough: a new object has no data, and asking for its parent
	// gives null rather than a report.
	EXPECT_FALSE(StructInherit_HasData(parse_InhObj, c));
	EXPECT_EQ(StructInherit_GetParentName(parse_InhObj, c), nullptr);
	StructInherit_CreateData(parse_InhObj, c, "P", "a.def");
	ASSERT_TRUE(StructInherit_HasData(parse_InhObj, c));
	EXPECT_STREQ(StructInherit_GetParentName(parse_InhObj, c), "P");
	EXPECT_STREQ(c->inheritance->CurrentFile, "a.def");
	StructInherit_SetFileName(parse_InhObj, c, "b.def");
	EXPECT_STREQ(c->inheritance->CurrentFile, "b.def");
	StructInherit_CreateData(parse_InhObj, c, "Q", NULL); // replaces the old data
	EXPECT_STREQ(StructInherit_GetParentName(parse_InhObj, c), "Q");
	StructInherit_DestroyData(parse_InhObj, c);
	EXPECT_EQ(c->inheritance, nullptr);
	StructDestroy(parse_InhObj, c);

	// The recorder is created here so that it covers just the misuse below: creating data for a
	// table without an inheritance column.
	HkAssertRecorder rec;
	InhItem *it = item("x", 0);
	StructInherit_CreateData(parse_InhItem, it, "P", NULL);
	EXPECT_TRUE(rec.raised("iInheritanceColumn >= 0"));
	EXPECT_EQ(rec.contains("Attempted to apply inheritance to table without inheritance data"), 1);
	StructDestroy(parse_InhItem, it);
}

// The child becomes the parent with its own key and data, NO_INHERIT fields
// are not copied, and a later override of a field wins.
TEST(StructInherit, ApplyWithParent)
{
	InhObj *p = parentObj();
	InhObj *c = childOf("Parent");
	// Neither value may decide the outcome: level is overwritten by the parent's 1 and then by the
	// overrides.
	c->secret = 42;
	c->level = 100;
	// Kept to prove that applying the parent leaves the child's own data object in place instead
	// of copying the parent's.
	InheritanceData *data = c->inheritance;
	addOverride(c, ".level", OVERRIDE_SET, "5");
	// Overrides run in list order, so level goes from the parent's 1 to 5 and then to 6.
	addOverride(c, ".level", OVERRIDE_SET, "6");
	HkAssertRecorder rec;
	EXPECT_EQ(StructInherit_Apply(parse_InhObj, c, p), 1);
	EXPECT_EQ(rec.count(), 0);
	EXPECT_STREQ(c->name, "Child");
	EXPECT_EQ(c->inheritance, data);
	EXPECT_EQ(c->level, 6);
	EXPECT_EQ(c->speed, 9);
	// Checks just that the parent's 11 did not come across; it does not settle which value the
	// child ends up with.
	EXPECT_NE(c->secret, 11);
	EXPECT_EQ(c->nums[2], 9);
	ASSERT_EQ(eaSize(&c->items), 2);
	// The elements are copies. Shared pointers would let an edit of the child reach the parent and
	// would have both destroy the same item.
	EXPECT_NE(c->items[0], p->items[0]);
	EXPECT_STREQ(c->items[1]->Name, "b");
	ASSERT_NE(c->opt, nullptr);
	EXPECT_EQ(c->opt->count, 5);
	EXPECT_STREQ(p->name, "Parent"); // the parent is left alone
	EXPECT_EQ(p->level, 1);
	// The overrides stay: the child can be rebuilt again.
	EXPECT_EQ(eaSize(&c->inheritance->FieldData), 2);
	// A second run starts again from the parent and reaches the same result, so applying can be
	// repeated after either side changes.
	EXPECT_EQ(StructInherit_Apply(parse_InhObj, c, p), 1);
	EXPECT_EQ(c->level, 6);
	StructDestroy(parse_InhObj, c);
	StructDestroy(parse_InhObj, p);

	InhObj *plain = obj("NoData");
	// Without inheritance data there is nothing to do, which counts as success; a table that does
	// not support inheritance gives 0.
	EXPECT_EQ(StructInherit_Apply(parse_InhObj, plain, NULL), 1);
	EXPECT_EQ(StructInherit_Apply(parse_InhItem, plain, NULL), 0);
	StructDestroy(parse_InhObj, plain);
}

// Every kind of override that fails: the report, and whether the apply
// goes on (a value that does not read, a path through an IGNORE field).
TEST(StructInherit, OverrideFailures)
{
	// A result of 1 does not mean that nothing was reported: text that does not read as a number
	// is reported and the apply goes on. A null text stands for a silent skip.
	struct Case {
		const char *path;
		int type;
		const char *value;
		int result;
		const char *text; // null: nothing reported
	};
	// For an add, the key in the brackets must match the key inside the escaped text: [c] with
	// Name other fails. A remove needs a struct that can be taken away, so a number, an embedded
	// struct and an unindexed element are turned down, each with its own message.
	const Case cases[] = {
		{".nope", OVERRIDE_SET, "1", 0, "Couldn't resolve objectpath .nope while applying inheritance data (parent Parent)"},
		{".level", OVERRIDE_SET, "abc", 1, "Couldn't read text abc for objectpath .level while applying inheritance data"},
		{".OldField.x", OVERRIDE_SET, "1", 1, NULL},
		{".OldField", OVERRIDE_REMOVE, NULL, 1, NULL},
		{".items", OVERRIDE_ADD, "<&{\nName c\n}\n&>", 0, "FieldName .items for OVERRIDE_ADD is badly formed"},
		{".nope[c]", OVERRIDE_ADD, "<&{\nName c\n}\n&>", 0,
			"Couldn't resolve objectpath .nope[c] while applying inheritance data (parent Parent)"},
		{".items[c]", OVERRIDE_ADD, "<&{\nName other\n}\n&>", 0, "Expected name of OVERRIDE_ADD struct c, found other"},
		{".items[c]", OVERRIDE_ADD, "<&{\nnosuchfield 3\n}\n&>", 0,
			"During Textparser Inheritance, StructCreate failed to create a InhItem"},
		{".plains[x]", OVERRIDE_ADD, "<&{\nv 3\n}\n&>", 0, "Must be indexed by key to do OVERRIDE_ADD"},
		{".level", OVERRIDE_REMOVE, NULL, 0,
			"objectpath .level points to something other than a struct, illegal for OVERRIDE_REMOVE (parent Parent)"},
		{".emb", OVERRIDE_REMOVE, NULL, 0,
			"Objectpath .emb points to an embedded struct, illegal for OVERRIDE_REMOVE (parent Parent)"},
		{".items", OVERRIDE_REMOVE, NULL, 0,
			"Objectpath .items points to array member that does not exist, illegal for OVERRIDE_REMOVE (parent Parent)"},
		{".plains[0]", OVERRIDE_REMOVE, NULL, 0,
			"Objectpath .plains[0] points to array member in non-indexed earray, illegal for OVERRIDE_REMOVE (parent "
			"Parent)"},
		{".level", OVERRIDE_ARRAY_SET, NULL, 0,
			"objectpath .level doesn't point to an array, which is invalid for ARRAY_SET (parent Parent)"},
		{".nums[1]", OVERRIDE_ARRAY_SET, NULL, 0,
			"objectpath .nums[1] points to specific array member, which is invalid for ARRAY_SET (parent Parent)"},
		{".level", 7, NULL, 0, "Unknown/unsupported inheritance operation"},
	};
	for (const Case &k : cases) {
		SCOPED_TRACE(std::string(k.path) + " type " + std::to_string(k.type));
		InhObj *p = parentObj();
		InhObj *c = childOf("Parent");
		addOverride(c, k.path, k.type, k.value);
		// A marker placed after the tested override: speed reaches 77 if the apply goes on. If it
		// stops, speed is the parent's 9, which shows that the parent was copied before the
		// overrides ran.
		addOverride(c, ".speed", OVERRIDE_SET, "77"); // runs only when the apply goes on
		HkAssertRecorder rec;
		EXPECT_EQ(StructInherit_Apply(parse_InhObj, c, p), k.result);
		if (k.text) {
			ASSERT_GE(rec.count(), 1);
			EXPECT_EQ(rec.contains(k.text), 1) << rec.last().text;
			// Leads whoever reads the report to the child's file, where the faulty override is.
			EXPECT_STREQ(rec.last().datafile, "defs/child.def");
		} else {
			EXPECT_EQ(rec.count(), 0) << (rec.count() ? rec.last().text : "");
		}
		EXPECT_EQ(c->speed, k.result ? 77 : 9);
		StructDestroy(parse_InhObj, c);
		StructDestroy(parse_InhObj, p);
	}
}

TEST(StructInherit, FixedArrayTooShortForValues)
{
	InhObj *c = childOf("Parent");
	// The array has three places and gets four values. A fixed array cannot grow, so the whole
	// apply fails.
	SingleFieldInheritanceData *f = addOverride(c, ".nums", OVERRIDE_ARRAY_SET, NULL);
	for (const char *v : {"1", "2", "3", "4"})
		eaPush(&f->ArrayValues, StructAllocString(v));
	HkAssertRecorder rec;
	// With a null parent the overrides act on the child as it stands. The message still names
	// Parent, which comes from the inheritance data.
	EXPECT_EQ(StructInherit_Apply(parse_InhObj, c, NULL), 0);
	EXPECT_EQ(rec.contains("objectpath .nums points to fixed array with fewer members than specified values, in "
						   "ARRAY_SET operation(parent Parent)"),
		1);
	StructDestroy(parse_InhObj, c);
}

// A SET of a whole earray splits its text at "," and "|"; an empty text
// leaves the array empty.
TEST(StructInherit, SetWholeEArray)
{
	struct Case {
		const char *value;
		std::vector<int> expected;
	};
	// The parent's list holds 4 and 5, and neither may survive: a set replaces the contents and
	// does not append. The space after the comma is accepted.
	const Case cases[] = {{"", {}}, {"1, 2|3", {1, 2, 3}}, {"6", {6}}};
	for (const Case &k : cases) {
		SCOPED_TRACE(k.value);
		InhObj *p = parentObj();
		InhObj *c = childOf("Parent");
		addOverride(c, ".list", OVERRIDE_SET, k.value);
		EXPECT_EQ(StructInherit_Apply(parse_InhObj, c, p), 1);
		std::vector<int> got(c->list, c->list + ea32Size(&c->list));
		EXPECT_EQ(got, k.expected);
		StructDestroy(parse_InhObj, c);
		StructDestroy(parse_InhObj, p);
	}
}

TEST(StructInherit, AddRemoveAndArraySet)
{
	InhObj *p = parentObj();
	InhObj *c = childOf("Parent");
	// The key may be quoted, as here, or bare, as in the remove below. Items go from a, b to a, b,
	// c and then to b, c, which gives the positions checked at the end.
	addOverride(c, ".items[\"c\"]", OVERRIDE_ADD, "<&{\nName c\ncount 30\n}\n&>");
	addOverride(c, ".items[a]", OVERRIDE_REMOVE, NULL);
	addOverride(c, ".opt", OVERRIDE_REMOVE, NULL);
	SingleFieldInheritanceData *f = addOverride(c, ".nums", OVERRIDE_ARRAY_SET, NULL);
	// The blanks around 2 check that array values are read despite surrounding spaces.
	for (const char *v : {"1", " 2 ", "3"})
		eaPush(&f->ArrayValues, StructAllocString(v));
	HkAssertRecorder rec;
	EXPECT_EQ(StructInherit_Apply(parse_InhObj, c, p), 1);
	EXPECT_EQ(rec.count(), 0) << (rec.count() ? rec.last().text : "");
	ASSERT_EQ(eaSize(&c->items), 2);
	EXPECT_STREQ(c->items[0]->Name, "b");
	EXPECT_STREQ(c->items[1]->Name, "c");
	EXPECT_EQ(c->items[1]->count, 30);
	EXPECT_EQ(c->opt, nullptr);
	EXPECT_EQ(c->nums[0], 1);
	EXPECT_EQ(c->nums[1], 2);
	EXPECT_EQ(c->nums[2], 3);
	// Removing from the child works on its copies, so the parent still has both items and its
	// optional struct.
	ASSERT_EQ(eaSize(&p->items), 2); // the parent keeps its own
	EXPECT_NE(p->opt, nullptr);
	StructDestroy(parse_InhObj, c);
	StructDestroy(parse_InhObj, p);
}

// The update writes each override's value from the child: a SET of a field
// its text, a SET of a whole earray becomes an ARRAY_SET, an ADD the
// escaped sub-struct; a REMOVE whose element is gone is fine.
TEST(StructInherit, UpdateFromStruct)
{
	InhObj *p = parentObj();
	InhObj *c = childOf("Parent");
	// The odd spelling is deliberate: the update has to replace the path with the table's own
	// form, .level.
	addOverride(c, ".LEVEL", OVERRIDE_SET, "5");
	addOverride(c, ".list", OVERRIDE_SET, "1,2");
	addOverride(c, ".items[c]", OVERRIDE_ADD, "<&{\nName c\n}\n&>");
	addOverride(c, ".items[a]", OVERRIDE_REMOVE, NULL);
	addOverride(c, ".OldField.x", OVERRIDE_SET, "1"); // skipped in both passes
	ASSERT_EQ(StructInherit_Apply(parse_InhObj, c, p), 1);
	// Edits the finished child directly, as an editor would. The overrides still hold the old
	// values until the update reads them back.
	c->level = 8;
	ea32Push(&c->list, 9);
	// Position 1 is c: the add appended it after a and b, and the remove then took a away.
	c->items[1]->count = 44;
	HkAssertRecorder rec;
	EXPECT_TRUE(StructInherit_UpdateFromStruct(parse_InhObj, c, 0));
	EXPECT_EQ(rec.count(), 0) << (rec.count() ? rec.last().text : "");
	// A copy of the array pointer, usable here because no override is added before the last use of
	// it.
	SingleFieldInheritanceData **fd = c->inheritance->FieldData;
	ASSERT_EQ(eaSize(&fd), 5);
	EXPECT_STREQ(fd[4]->FieldName, ".OldField.x");
	EXPECT_STREQ(fd[4]->NewValue, "1");
	EXPECT_STREQ(fd[0]->FieldName, ".level");
	EXPECT_STREQ(fd[0]->NewValue, "8");
	// The set of "1,2" has become a list of separate values, now including the pushed 9.
	EXPECT_EQ(fd[1]->Type, OVERRIDE_ARRAY_SET);
	ASSERT_EQ(eaSize(&fd[1]->ArrayValues), 3);
	EXPECT_STREQ(fd[1]->ArrayValues[0], "1");
	EXPECT_STREQ(fd[1]->ArrayValues[2], "9");
	ASSERT_NE(fd[2]->NewValue, nullptr);
	// The sub-struct is stored as escaped text, and its content must show the edited count of 44.
	EXPECT_EQ(strncmp(fd[2]->NewValue, "<&", 2), 0);
	EXPECT_NE(strstr(fd[2]->NewValue, "44"), nullptr);
	// The refreshed overrides rebuild the same child.
	InhObj *again = childOf("Parent");
	// If the update had missed an edit, this apply would bring back the parent's or the old
	// override's value.
	StructInherit_Apply(parse_InhObj, c, p);
	EXPECT_EQ(c->level, 8);
	EXPECT_EQ(ea32Size(&c->list), 3);
	ASSERT_EQ(eaSize(&c->items), 2);
	EXPECT_EQ(c->items[1]->count, 44);
	StructDestroy(parse_InhObj, again);

	rec.clear();
	// A path that does not resolve makes the update return false and report it, unlike the
	// OldField path above, which is passed over.
	addOverride(c, ".nope", OVERRIDE_SET, "1");
	EXPECT_FALSE(StructInherit_UpdateFromStruct(parse_InhObj, c, 0));
	EXPECT_EQ(rec.contains("Couldn't normalize objectpath .nope"), 1);
	StructDestroy(parse_InhObj, c);
	StructDestroy(parse_InhObj, p);
}

TEST(StructInherit, AddOverrideRules)
{
	InhObj *c = childOf("Parent");
	StructInherit_AddRemoveOverride(parse_InhObj, c, ".opt");
	// Paths are compared without regard to case, so this finds the existing remove and adds
	// nothing.
	StructInherit_AddRemoveOverride(parse_InhObj, c, ".OPT"); // same path, same kind
	EXPECT_EQ(eaSize(&c->inheritance->FieldData), 1);
	// The adding functions share one signature, so a single loop can try each of them on a path
	// that already has a remove.
	struct Case {
		void (*add)(ParseTable *, void *, const char *);
		const char *text;
	};
	const Case cases[] = {
		{StructInherit_AddSetOverride, "Trying to add a new OVERRIDE_SET where an incompatible overriding field already exists"},
		{StructInherit_AddArraySetOverride,
			"Trying to add a new OVERRIDE_SET where an incompatible overriding field already exists"},
		{StructInherit_AddAddOverride, "Trying to add a new OVERRIDE_ADD where an incompatible overriding field already exists"},
	};
	for (const Case &k : cases) {
		HkAssertRecorder rec;
		k.add(parse_InhObj, c, ".opt");
		EXPECT_EQ(rec.contains(k.text), 1) << k.text;
		// A refused add leaves the list and the existing kind untouched.
		EXPECT_EQ(eaSize(&c->inheritance->FieldData), 1);
		EXPECT_EQ(c->inheritance->FieldData[0]->Type, OVERRIDE_REMOVE);
	}
	StructInherit_AddSetOverride(parse_InhObj, c, ".level");
	StructInherit_AddArraySetOverride(parse_InhObj, c, ".nums");
	ASSERT_EQ(eaSize(&c->inheritance->FieldData), 3);
	EXPECT_EQ(c->inheritance->FieldData[2]->Type, OVERRIDE_ARRAY_SET);
	// An array set keeps its values in ArrayValues, so a new one has no NewValue text.
	EXPECT_EQ(c->inheritance->FieldData[2]->NewValue, nullptr);
	HkAssertRecorder rec;
	StructInherit_AddRemoveOverride(parse_InhObj, c, ".opt");
	EXPECT_EQ(rec.count(), 0);

	// Replacing changes the kind without a conflict. The old entry is dropped and the new one goes
	// to the end: .opt, .level, .nums becomes .level, .nums, .opt, hence index 2 below.
	StructInherit_ReplaceOverride(c->inheritance, ".opt", OVERRIDE_SET, "<&{ Name q }&>");
	ASSERT_EQ(eaSize(&c->inheritance->FieldData), 3);
	EXPECT_EQ(StructInherit_FindOverride(parse_InhObj, c, ".opt", 0, 0), OVERRIDE_SET);
	EXPECT_STREQ(c->inheritance->FieldData[2]->NewValue, "<&{ Name q }&>");
	StructDestroy(parse_InhObj, c);
}

TEST(StructInherit, FindAndStopOverride)
{
	struct Case {
		std::vector<std::pair<const char *, int>> overrides;
		const char *path;
		// prefixOk accepts an override on an enclosing path, such as .Stats for .Stats.Speed;
		// extensionOk accepts one on a path further in.
		int prefixOk, extensionOk;
		int found;    // the kind found, -1 none
		int leftAfterStop; // overrides left after a stop with the same flags
	};
	// A match must end at a path boundary, so .Stat does not cover .Stats. With several candidates
	// the nearest is reported: for .Stats.Speed.Max that is .Stats.Speed and not .Stats, and an
	// exact path comes before a longer one. Case is ignored.
	const Case cases[] = {
		{{{".Stats", OVERRIDE_SET}}, ".Stats.Speed", 1, 0, OVERRIDE_SET, 0},
		{{{".Stats", OVERRIDE_SET}}, ".Stats.Speed", 0, 0, -1, 1},
		{{{".Items[2]", OVERRIDE_REMOVE}}, ".Items[2].Count", 1, 0, OVERRIDE_REMOVE, 0},
		{{{".Stat", OVERRIDE_SET}}, ".Stats", 1, 1, -1, 1},
		{{{".Stats.Speed", OVERRIDE_SET}}, ".Stats", 0, 1, OVERRIDE_SET, 0},
		{{{".Stats.Speed", OVERRIDE_SET}}, ".Stats", 1, 0, -1, 1},
		{{{".Stats.Speed.Max", OVERRIDE_REMOVE}, {".Stats.Speed", OVERRIDE_SET}}, ".Stats", 0, 1, OVERRIDE_SET, 0},
		{{{".Stats", OVERRIDE_ADD}, {".Stats.Speed", OVERRIDE_SET}}, ".Stats.Speed.Max", 1, 0, OVERRIDE_SET, 0},
		{{{".stats", OVERRIDE_ARRAY_SET}, {".Stats.Speed", OVERRIDE_SET}}, ".STATS", 1, 1, OVERRIDE_ARRAY_SET, 0},
		{{{".Statsx", OVERRIDE_SET}}, ".Stats", 0, 1, -1, 1},
	};
	for (const Case &k : cases) {
		SCOPED_TRACE(std::string(k.path) + " " + std::to_string(k.prefixOk) + std::to_string(k.extensionOk));
		InhObj *c = childOf("Parent");
		for (auto &o : k.overrides)
			addOverride(c, o.first, o.second, NULL);
		// The search has to come first, because the stop below deletes what it would find.
		EXPECT_EQ(StructInherit_FindOverride(parse_InhObj, c, k.path, k.prefixOk, k.extensionOk), k.found);
		HkAssertRecorder rec;
		StructInherit_StopOverride(parse_InhObj, c, k.path, k.prefixOk, k.extensionOk);
		// Stopping removes all matching overrides, not just the nearest: both cases with an
		// enclosing or inner pair end with none left.
		EXPECT_EQ(eaSize(&c->inheritance->FieldData), k.leftAfterStop);
		// If the count is unchanged nothing matched, and exactly one report is expected; otherwise
		// there must be none.
		bool none = (int)k.overrides.size() == k.leftAfterStop;
		EXPECT_EQ(rec.contains((std::string("Didn't find overriding field ") + k.path + " to stop overriding").c_str()),
			none ? 1 : 0);
		StructDestroy(parse_InhObj, c);
	}
}

TEST(StructInherit, SplitKeyedPath)
{
	struct Case {
		const char *path;
		bool ok;
		const char *array, *key;
	};
	// The path must end in a bracketed key with an array path before it. The last pair of brackets
	// counts, so .A[x].Items["two words"] keeps [x] in the array part, and the quotes are stripped
	// from the key.
	const Case cases[] = {
		{".Items[sword]", true, ".Items", "sword"},
		{".A[x].Items[\"two words\"]", true, ".A[x].Items", "two words"},
		{".Items", false, NULL, NULL},
		{"[x]", false, NULL, NULL},
		{".Items[x].Count", false, NULL, NULL},
	};
	for (const Case &k : cases) {
		// Estrings start as null and are allocated when written to. Both are destroyed after each
		// case, including the cases where the split fails.
		char *array = NULL, *key = NULL;
		EXPECT_EQ(StructInherit_SplitKeyedPath(k.path, &array, &key), k.ok) << k.path;
		if (k.ok) {
			EXPECT_STREQ(array, k.array);
			EXPECT_STREQ(key, k.key);
		}
		estrDestroy(&array);
		estrDestroy(&key);
	}
}

TEST(StructInherit, Compare)
{
	InhObj *a = childOf("Parent");
	// The parent names differ in case only, which must still count as the same parent.
	InhObj *b = childOf("PARENT");
	a->level = 1;
	b->level = 2; // other fields are not compared once both have data
	EXPECT_EQ(StructInherit_Compare(parse_InhObj, a, b), 0);
	// From here the override lists decide: one extra entry makes the objects differ, and the same
	// entry on the other side makes them equal again.
	addOverride(a, ".level", OVERRIDE_SET, "3");
	EXPECT_NE(StructInherit_Compare(parse_InhObj, a, b), 0);
	addOverride(b, ".level", OVERRIDE_SET, "3");
	EXPECT_EQ(StructInherit_Compare(parse_InhObj, a, b), 0);
	// Gives b fresh data with another parent name and no overrides.
	StructInherit_CreateData(parse_InhObj, b, "Other", NULL);
	EXPECT_NE(StructInherit_Compare(parse_InhObj, a, b), 0);
	StructInherit_DestroyData(parse_InhObj, b);
	// With data on one side only the objects are never equal, and here the result is 1.
	EXPECT_EQ(StructInherit_Compare(parse_InhObj, a, b), 1);
	StructInherit_DestroyData(parse_InhObj, a);
	// With the data gone on both sides the ordinary fields count again: level is 1 in a and 2 in
	// b.
	EXPECT_NE(StructInherit_Compare(parse_InhObj, a, b), 0); // a plain compare: levels differ
	b->level = 1;
	EXPECT_EQ(StructInherit_Compare(parse_InhObj, a, b), 0);
	StructDestroy(parse_InhObj, a);
	StructDestroy(parse_InhObj, b);
}

// The self-test's steps, with the state they leave.
TEST(StructInherit, SelfTest)
{
	HkAssertRecorder rec;
	EXPECT_EQ(StructInherit_SelfTest(), 1);
	EXPECT_EQ(rec.count(), 0) << (rec.count() ? rec.last().text : "");

	inhTestStruct *s = (inhTestStruct *)StructCreate(parse_inhTestStruct);
	// Created so that the remove override below has something to take away.
	s->OptionalStruct = (inhTestSubStruct *)StructCreate(parse_inhTestSubStruct);
	StructInherit_CreateData(parse_inhTestStruct, s, "dummy", NULL);
	// Adds an override that has a path but no usable text yet. The line below supplies the text,
	// and the key in it must be sub1 like the one in the brackets.
	StructInherit_AddAddOverride(parse_inhTestStruct, s, ".SubStructs[sub1]");
	StructSetString(&s->Inheritance->FieldData[0]->NewValue, "<&{\nName \"sub1\"\nfoo 3\nbar 5\n}\n&>");
	StructInherit_AddRemoveOverride(parse_inhTestStruct, s, ".OptionalStruct");
	// There is no parent object here; the overrides are applied to the struct itself, and the name
	// dummy is never looked up by this test.
	ASSERT_EQ(StructInherit_Apply(parse_inhTestStruct, s, NULL), 1);
	ASSERT_EQ(eaSize(&s->SubStructs), 1);
	EXPECT_EQ(s->SubStructs[0]->foo, 3);
	EXPECT_EQ(s->SubStructs[0]->bar, 5);
	EXPECT_EQ(s->OptionalStruct, nullptr);
	// The new value 30 lets the checks below tell refreshed text from stale text: "30" must appear
	// and "bar 5" must be gone.
	s->SubStructs[0]->bar = 30;
	EXPECT_TRUE(StructInherit_UpdateFromStruct(parse_inhTestStruct, s, 0));
	// Points into the override's own text, so it is valid only until the struct is destroyed at
	// the end.
	const char *v = s->Inheritance->FieldData[0]->NewValue;
	ASSERT_NE(v, nullptr);
	EXPECT_EQ(strncmp(v, "<&", 2), 0);
	EXPECT_NE(strstr(v, "30"), nullptr) << v;
	EXPECT_EQ(strstr(v, "bar 5"), nullptr) << v;
	StructDestroy(parse_inhTestStruct, s);
}
