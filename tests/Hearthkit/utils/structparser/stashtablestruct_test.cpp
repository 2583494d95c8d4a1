// Stash tables of structs: clearing and destroying them destroys each value
// through its field table; a missing table or a key destructor the table
// cannot take is asserted.
#include "hk_test.h"
#include "hk_asserthook.h"

#include <stddef.h>
#include <string.h>

#include "earray.h"
#include "parsetableinfo.h"
#include "stashtablestruct.h"
#include "textparser.h"

extern int giCurAutoRunStep;

namespace {

struct Val {
	int id;
};

int gDeInits;
int valFixup(void *structptr, int eventType, void *extra)
{
	(void)structptr, (void)extra;
	if (eventType == 6)
		gDeInits++;
	return 1;
}

// clang-format off
ParseTable parse_StashVal[] = {
	{ "StashVal", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Val), (intptr_t)valFixup, NULL, 0, NULL },
	{ "id",       TOK_INT_X, offsetof(Val, id), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

int gKeysFreed;
void countKey(void *key)
{
	(void)key;
	gKeysFreed++;
}

struct StashStructTest : testing::Test {
	void SetUp() override
	{
		Earray_InitSystem();
		giCurAutoRunStep = 7;
		static bool registered;
		if (!registered) {
			registered = true;
			ParserSetTableInfo(parse_StashVal, sizeof(Val), "StashVal", valFixup, __FILE__);
		}
		gDeInits = 0;
		gKeysFreed = 0;
	}
	// Three struct values and one null value under integer keys 1..4.
	static StashTable filled()
	{
		StashTable t = stashTableCreateInt_dbg(8, __FILE__, __LINE__);
		for (int i = 1; i <= 3; i++)
			stashIntAddPointer(t, i, StructCreate(parse_StashVal), false);
		stashIntAddPointer(t, 4, NULL, false);
		return t;
	}
};

} // namespace

TEST_F(StashStructTest, ClearAndDestroyDestroyEveryStructValue)
{
	HkAssertRecorder rec;
	StashTable t = filled();
	stashTableClearStruct(t, NULL, parse_StashVal);
	EXPECT_EQ(gDeInits, 3);
	EXPECT_EQ(stashGetCount(t), 0u);
	// The cleared table takes new entries.
	stashIntAddPointer(t, 9, StructCreate(parse_StashVal), false);
	EXPECT_EQ(stashGetCount(t), 1u);
	gDeInits = 0;
	stashTableDestroyStruct(t, NULL, parse_StashVal);
	EXPECT_EQ(gDeInits, 1);
	EXPECT_EQ(rec.count(), 0);

	// String keys: the key destructor sees each key once.
	StashTable s = stashTableCreateWithStringKeys_dbg(8, StashDefault, __FILE__, __LINE__);
	static const char *keys[] = {"a", "b"};
	for (const char *k : keys)
		stashAddPointer(s, k, StructCreate(parse_StashVal), false);
	stashTableDestroyStruct(s, countKey, parse_StashVal);
	EXPECT_EQ(gDeInits, 3);
	EXPECT_EQ(gKeysFreed, 2);

	// A null table does nothing.
	stashTableClearStruct(NULL, NULL, parse_StashVal);
	stashTableDestroyStruct(NULL, NULL, parse_StashVal);
	EXPECT_EQ(rec.count(), 0);
}

TEST_F(StashStructTest, MissingTablesAndRefusedKeyDestructorsAssert)
{
	struct Case {
		const char *name;
		void (*run)();
		const char *exprs[3]; // in order, null-terminated
	};
	const Case cases[] = {
		{"clear, no field table",
			[] {
				StashTable t = stashTableCreateInt_dbg(8, __FILE__, __LINE__);
				stashTableClearStruct(t, NULL, NULL);
				stashTableDestroyStruct(t, NULL, parse_StashVal);
			},
			{"valueTable", NULL, NULL}},
		{"destroy, no field table",
			[] { stashTableDestroyStruct(stashTableCreateInt_dbg(8, __FILE__, __LINE__), NULL, NULL); },
			{"valTable", "valueTable", NULL}},
		{"destroy a null table, no field table",
			[] { stashTableDestroyStruct(NULL, NULL, NULL); },
			{"valTable", NULL, NULL}},
		{"clear a release-on-remove table with a key destructor",
			[] {
				StashTable t = stashTableCreateWithStringKeys_dbg(8, StashDeepCopyKeys_ReleaseOnRemove, __FILE__, __LINE__);
				stashAddPointer(t, "k", StructCreate(parse_StashVal), false);
				stashTableClearStruct(t, countKey, parse_StashVal);
				stashTableDestroyStruct(t, NULL, parse_StashVal);
			},
			{"!keyDstr", "!keyDstr", NULL}},
	};
	for (const Case &c : cases) {
		HkAssertRecorder rec;
		c.run();
		int n = 0;
		while (n < 3 && c.exprs[n])
			n++;
		ASSERT_EQ(rec.asserts(), n) << c.name;
		for (int i = 0; i < n; i++)
			EXPECT_STREQ(rec.at(i).expr, c.exprs[i]) << c.name << " " << i;
	}
	// The refused key destructor is not called; the value is still destroyed.
	EXPECT_EQ(gKeysFreed, 0);
	EXPECT_EQ(gDeInits, 1);
}
