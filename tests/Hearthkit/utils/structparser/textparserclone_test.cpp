// Clones (deep, null for null, creation comments, copy flags) and the
// row-walking field initialiser.
#include "hk_test.h"

#include <stdint.h>
#include <string.h>

#include "earray.h"
#include "hk_asserthook.h"
#include "parsetableinfo.h"
#include "structcompare.h"
#include "structmemory.h"
#include "textparser.h"
#include "textparserclone.h"

extern int giCurAutoRunStep;

namespace {

struct CloneEnv : testing::Environment {
	// Runs once before the first test, so the earray system is ready before a test pushes to an
	// array.
	void SetUp() override
	{
		Earray_InitSystem();
		giCurAutoRunStep = 7;
	}
};
// Registered during static initialisation, ahead of the test run. GoogleTest takes ownership of
// the object, so it must not be deleted here.
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new CloneEnv);

int gInits; // event 7 seen by the fixups below
// Starts out non-null so that a fixup called with a null extra can be told from one that was not
// called.
void *gLastFixupExtra = (void *)1;
// Registered for Whole but not for Part, so creating parts does not change gInits.
int countInits(void *structptr, int eventType, void *extra)
{
	(void)structptr;
	if (eventType == 7) {
		gInits++;
		gLastFixupExtra = extra;
	}
	return 1;
}

// Has no creation comment field, which makes it the counterpart to Whole in the alert checks.
struct Part {
	char *label;
	int n;
};
struct Whole {
	int v;
	int gap; // no row describes it
	char *name;
	Part *opt;
	Part **parts;
	int *ints;
	int fixed[3];
	int def;     // default 42
	int unowned; // TOK_UNOWNED, default 9
	// Has no row either; the parser learns of it through the offset set in registerTables.
	const char *comment;
};
// clang-format off
ParseTable parse_Part[] = {
	{ "Part", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Part), 0, NULL, 0, NULL },
	{ "label", TOK_STRING_X | TOK_INDIRECT, offsetof(Part, label), 0, NULL, 0, NULL },
	{ "n", TOK_INT_X, offsetof(Part, n), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// The fourth column depends on the row's type: the size of the struct for struct rows, the element
// count 3 for the fixed array, and the default value for plain ints such as 42 for def.
ParseTable parse_Whole[] = {
	{ "Whole", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Whole), 0, NULL, 0, NULL },
	{ "v", TOK_INT_X, offsetof(Whole, v), 0, NULL, 0, NULL },
	{ "name", TOK_STRING_X | TOK_INDIRECT, offsetof(Whole, name), 0, NULL, 0, NULL },
	{ "opt", TOK_STRUCT_X | TOK_INDIRECT, offsetof(Whole, opt), sizeof(Part), parse_Part, 0, NULL },
	{ "parts", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(Whole, parts), sizeof(Part), parse_Part, 0, NULL },
	{ "ints", TOK_INT_X | TOK_EARRAY, offsetof(Whole, ints), 0, NULL, 0, NULL },
	{ "fixed", TOK_INT_X | TOK_FIXED_ARRAY, offsetof(Whole, fixed), 3, NULL, 0, NULL },
	{ "def", TOK_INT_X, offsetof(Whole, def), 42, NULL, 0, NULL },
	{ "unowned", TOK_INT_X | TOK_UNOWNED, offsetof(Whole, unowned), 9, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

void registerTables()
{
	// Called at the start of each test, so registering the same table repeatedly has to be
	// harmless.
	ParserSetTableInfoEx(parse_Part, sizeof(Part), "Part", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_Whole, sizeof(Whole), "Whole", countInits, __FILE__, 0);
	ParserSetTableCreationCommentOffset(parse_Whole, offsetof(Whole, comment));
}

Part *part(const char *label, int n)
{
	Part *p = (Part *)StructCreate(parse_Part);
	p->label = StructAllocString(label);
	p->n = n;
	return p;
}

Whole *makeWhole()
{
	Whole *w = (Whole *)StructCreate_dbg(parse_Whole, "test whole", __FILE__, __LINE__);
	w->v = 1;
	// Set to a non-zero value so a clone reveals whether bytes without a row were copied.
	w->gap = 77;
	w->name = StructAllocString("whole");
	w->opt = part("opt", 2);
	eaPush(&w->parts, part("p0", 3));
	// A null element in the middle of the data, which a deep copy must keep as null and still
	// count.
	eaPush(&w->parts, NULL);
	ea32Push(&w->ints, 5);
	w->fixed[2] = 6;
	return w;
}

TEST(StructClone, NullGivesNullAndCreatesNothing)
{
	registerTables();
	// The counter is shared by the tests in this file, so it is reset before use.
	gInits = 0;
	HkAssertRecorder rec;
	EXPECT_EQ(StructClone(parse_Whole, NULL), nullptr);
	EXPECT_EQ(StructCloneFields(parse_Whole, NULL), nullptr);
	EXPECT_EQ(gInits, 0);
	EXPECT_EQ(rec.count(), 0);
}

TEST(StructClone, DeepCopyWithItsOwnComment)
{
	registerTables();
	Whole *w = makeWhole();
	// Created after makeWhole, so just the alerts raised by cloning are counted.
	HkAssertRecorder rec;
	Whole *c = (Whole *)StructClone_dbg(parse_Whole, w, NULL, "cloner.cpp", 31);
	ASSERT_NE(c, nullptr);
	// Equal although the two comments differ, because comparison follows the rows and comment has
	// none.
	EXPECT_EQ(StructCompare(parse_Whole, w, c, 0, 0, 0), 0);
	EXPECT_NE(c->name, w->name);
	EXPECT_NE(c->opt, w->opt);
	EXPECT_NE(c->opt->label, w->opt->label);
	ASSERT_EQ(eaSize(&c->parts), 2);
	EXPECT_NE(c->parts[0], w->parts[0]);
	EXPECT_EQ(c->parts[1], nullptr);
	EXPECT_EQ(c->gap, 77) << "copy flags 0 copy every byte";
	// With every byte copied, the source's "test whole" could have come along; the clone must end
	// up with its own comment instead.
	ASSERT_NE(c->comment, nullptr);
	EXPECT_STREQ(c->comment, "__StructClone_dbg called from cloner.cpp(31)");
	EXPECT_EQ(rec.count(), 1) << "the made comment is reported as StructCreate reports it";

	// A given comment is stored as given.
	rec.clear();
	Whole *d = (Whole *)StructClone_dbg(parse_Whole, w, "second copy", __FILE__, __LINE__);
	EXPECT_STREQ(d->comment, "second copy");
	EXPECT_EQ(rec.count(), 0);

	// Copy flags 1: bytes that no row describes are left as initialised.
	Whole *f = (Whole *)StructCloneFields_dbg(parse_Whole, w, NULL, "cloner.cpp", 40);
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(f->gap, 0);
	EXPECT_STREQ(f->name, "whole");
	EXPECT_STREQ(f->comment, "__StructCloneFields_dbg called from cloner.cpp(40)");
	// The source goes first and the clones after it, so a pointer shared between them would be
	// freed twice.
	StructDestroy(parse_Whole, w);
	StructDestroy(parse_Whole, c);
	StructDestroy(parse_Whole, d);
	StructDestroy(parse_Whole, f);
}

TEST(StructInitFields, RowsCommentAlertAndInitEvent)
{
	registerTables();
	Whole w;
	// Needed because StructInitFields does not clear the struct: fields it skips keep what was in
	// memory.
	memset(&w, 0, sizeof(w));
	w.fixed[1] = 4; // fixed arrays are left alone
	gInits = 0;
	gLastFixupExtra = (void *)1;
	HkAssertRecorder rec;
	StructInitFields(parse_Whole, &w);
	EXPECT_EQ(w.def, 42);
	// The row's default is 9, so the 0 left by memset shows that the row was skipped.
	EXPECT_EQ(w.unowned, 0) << "TOK_UNOWNED rows are not initialised";
	EXPECT_EQ(w.fixed[1], 4);
	EXPECT_STREQ(w.comment, "initted with StructInitFields, which is nonstandard");
	EXPECT_EQ(gInits, 1);
	EXPECT_EQ(gLastFixupExtra, nullptr);
	// Fatal, since last() needs a recorded entry.
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().msg,
		"An struct of type Whole with a creation comment field was initialized with StructInitFields, which is mostly "
		"obsolete and doesn't respect the creation comment system");
	// The struct is on the stack, so its contents are released without freeing the struct itself.
	StructDeInitVoid(parse_Whole, &w);

	// Without a creation-comment field: no alert.
	Part p;
	memset(&p, 0, sizeof(p));
	rec.clear();
	StructInitFields(parse_Part, &p);
	EXPECT_EQ(rec.count(), 0);
}

} // namespace
