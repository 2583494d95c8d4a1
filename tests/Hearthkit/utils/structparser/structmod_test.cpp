// Struct modifications: resolving a path with and without its leading dot,
// applying the value text, and a value the field's reader refuses.
#include "hk_test.h"

#include <stddef.h>
#include <string.h>

#include "earray.h"
#include "estring.h"
#include "structmemory.h"
#include "structmod.h"
#include "textparser.h"

extern int giCurAutoRunStep;

namespace {

struct ModEnv : testing::Environment {
	void SetUp() override
	{
		Earray_InitSystem();
		// Sets the start-up step by hand, because nothing in this file runs the auto-runs.
		giCurAutoRunStep = 7;
	}
};
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new ModEnv);

struct Part {
	int weight;
	float scale;
};
// One field for each kind of path tested: a plain number, an embedded struct, an int earray and an
// owned string.
struct Machine {
	int speed;
	Part engine;
	int *gears;
	char *label;
};
// clang-format off
ParseTable parse_Part[] = {
	{ "Part", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Part), 0, NULL, 0, NULL },
	{ "weight", TOK_INT_X, offsetof(Part, weight), 0, NULL, 0, NULL },
	{ "scale",  TOK_F32_X, offsetof(Part, scale), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// Row order matters: the header is row 0, so speed is column 1, engine 2, gears 3 and label 4, and
// the expected columns in the tests count on this.
ParseTable parse_Machine[] = {
	{ "Machine", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Machine), 0, NULL, 0, NULL },
	{ "speed",  TOK_INT_X, offsetof(Machine, speed), 0, NULL, 0, NULL },
	{ "engine", TOK_STRUCT_X, offsetof(Machine, engine), sizeof(Part), parse_Part, 0, NULL },
	{ "gears",  TOK_INT_X | TOK_EARRAY, offsetof(Machine, gears), 0, NULL, 0, NULL },
	{ "label",  TOK_STRING_X | TOK_INDIRECT, offsetof(Machine, label), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

Machine *makeMachine()
{
	// Both tables need their size and name registered before StructCreate is used. The caller owns
	// the result and releases it with StructDestroy.
	ParserSetTableInfoEx(parse_Part, sizeof(Part), "Part", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_Machine, sizeof(Machine), "Machine", NULL, __FILE__, 0);
	Machine *m = (Machine *)StructCreate(parse_Machine);
	// Two elements, so gears[0] and gears[1] resolve while gears[5] is out of range.
	ea32Push(&m->gears, 1);
	ea32Push(&m->gears, 2);
	return m;
}

TEST(StructMod, ResolvesWithAndWithoutTheLeadingDot)
{
	StructModRegister();
	Machine *m = makeMachine();
	struct {
		const char *dotted;
		ParseTable *table;
		int column;
		void *target;
		int idx;
	} cases[] = {
		{".speed", parse_Machine, 1, m, -1},
		{".engine.scale", parse_Part, 2, &m->engine, -1},
		{".gears[1]", parse_Machine, 3, m, 1},
	};
	// Resolving walks to the innermost struct. ".engine.scale" ends with table parse_Part, column
	// 2 and target &m->engine, not m; idx is -1 because no index was given. ".gears[1]" stays on
	// the machine, with idx 1.
	for (const auto &c : cases) {
		StructMod *a = StructModCreate();
		StructMod *b = StructModCreate();
		ASSERT_NE(a, nullptr);
		EXPECT_TRUE(StructModResolve(m, parse_Machine, c.dotted, a)) << c.dotted;
		// Adding 1 to the pointer drops the leading dot, so a and b must end up with equal
		// records.
		EXPECT_TRUE(StructModResolve(m, parse_Machine, c.dotted + 1, b)) << c.dotted + 1;
		for (StructMod *mod : {a, b}) {
			EXPECT_EQ(mod->targetTable, c.table) << c.dotted;
			EXPECT_EQ(mod->column, c.column) << c.dotted;
			EXPECT_EQ(mod->targetStruct, c.target) << c.dotted;
			EXPECT_EQ(mod->idx, c.idx) << c.dotted;
		}
		StructModDestroy(a);
		StructModDestroy(b);
	}
	// A pure test writes no record.
	EXPECT_TRUE(StructModResolve(m, parse_Machine, "engine.weight", NULL));
	// An unknown field name and an index past the end both fail, even though the first part of
	// each path exists.
	EXPECT_FALSE(StructModResolve(m, parse_Machine, "engine.nothing", NULL));
	EXPECT_FALSE(StructModResolve(m, parse_Machine, "gears[5]", NULL));
	StructModDestroy(NULL);
	// Resolved mods hold pointers into this struct, so it is destroyed after them.
	StructDestroy(parse_Machine, m);
}

TEST(StructMod, ApplyGivesTheReadersResult)
{
	Machine *m = makeMachine();
	m->engine.weight = 4;
	struct {
		const char *path;
		const char *val;
		int result;
	} cases[] = {
		{"speed", "12", 1},
		{"engine.scale", "0.5", 1},
		{"gears[0]", "9", 1},
		{"label", "crane", 1},
		{"engine.weight", "heavy", 0},
	};
	for (const auto &c : cases) {
		StructMod *mod = StructModCreate();
		// The mod gets its own copies of both texts, which leaves the literals in the case table
		// untouched when it is destroyed.
		StructSetString(&mod->val, c.val);
		StructSetString(&mod->name, c.path);
		// Every path resolves, including the one with "heavy": that value is refused only when it
		// is applied.
		ASSERT_TRUE(StructModResolve(m, parse_Machine, mod->name, mod)) << c.path;
		// Only zero against nonzero is compared, so the exact success value is left open.
		EXPECT_EQ(StructModApply(mod) != 0, c.result != 0) << c.path;
		StructModDestroy(mod);
	}
	// The mods are gone by now; the applied values live in the machine itself.
	EXPECT_EQ(m->speed, 12);
	EXPECT_FLOAT_EQ(m->engine.scale, 0.5f);
	EXPECT_EQ(m->gears[0], 9);
	EXPECT_STREQ(m->label, "crane");
	// An unresolved mod applies nothing.
	StructMod *none = StructModCreate();
	// A fresh mod has no target, so applying it returns 0, the same result as a refused value.
	EXPECT_EQ(StructModApply(none), 0);
	StructModDestroy(none);
	StructDestroy(parse_Machine, m);
}

} // namespace
