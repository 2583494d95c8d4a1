/*
 * Checks the registry that keeps a record of facts (size, name, columns, key, callbacks) for a
 * ParseTable and mirrors part of them in the table's header row. A record comes into being at the
 * first lookup or registration; the getters and searches read it back, and the tests compare both
 * places. The registry lives as long as the process, so tests that need an untouched table define
 * their own, and tables in heap memory are cleared before that memory is released.
 * HkAssertRecorder catches the asserts that bad input raises, so that a test can count them and
 * read their text. A test that replaces a process-wide callback puts the usual one back before it
 * ends.
 */
#include "hk_test.h"

#include <windows.h>

#include <stdarg.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "earray.h"
#include "hk_asserthook.h"
#include "hk_child.h"
#include "hk_guardpage.h"
#include "hk_threads.h"
#include "parsetableinfo.h"
#include "parsetableclear.h"
#include "parsetabletypecalls.h"
#include "objectpath.h"
#include "quickprintf.h"
#include "stringcache.h"
#include "textparsercallbacks.h"
#include "timing.h"

namespace {

struct ParserEnv : testing::Environment {
	void SetUp() override { Earray_InitSystem(); }
};
// Google Test runs SetUp once before the first test, so the EArray system is ready when the
// registry builds its own lists, such as a record's parents. The framework takes ownership of the
// object, so nothing here deletes it.
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new ParserEnv);

// A table ends at this row, which is not counted as a column. A zero-filled row, with a null name,
// ends a table as well; the tables built at run time rely on that.
#define END_ROW { "", 0, 0, 0, NULL, 0, NULL }

// Has no pointers, so its table counts as plain data. The key is column 2, because the header row
// and "{" take columns 0 and 1.
struct Plain {
	int id;
	char label[16];
	float f[3];
};
struct Outer {
	Plain inner;
	// This one pointer costs parse_Outer the plain-data bit, and parse_EmbedsOuter too, which
	// embeds Outer by value.
	char *text;
	int kind;
};

// The two callbacks return different values and so stay distinct functions. Were their bodies
// equal, a linker that folds identical functions could give both one address, and the comparisons
// of callbacks would prove nothing.
int fixupA(void *, int, void *) { return 1; }
int fixupB(void *, int, void *) { return 2; }

// clang-format off
ParseTable parse_Plain[] = {
	{ "Plain", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Plain), 0, NULL, 0, NULL },
	{ "{",     TOK_START, 0, 0, NULL, 0, NULL },
	{ "id",    TOK_INT_X | TOK_KEY | TOK_STRUCTPARAM, offsetof(Plain, id), 0, NULL, 0, NULL },
	{ "label", TOK_STRING_X, offsetof(Plain, label), 16, NULL, 0, NULL },
	{ "f",     TOK_F32_X | TOK_FIXED_ARRAY, offsetof(Plain, f), 3, NULL, 0, NULL },
	{ "}",     TOK_END, 0, 0, NULL, 0, NULL },
	END_ROW,
};
ParseTable parse_Outer[] = {
	{ "Outer", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Outer), 0, NULL, 0, NULL },
	{ "{",     TOK_START, 0, 0, NULL, 0, NULL },
	{ "inner", TOK_STRUCT_X, offsetof(Outer, inner), sizeof(Plain), parse_Plain, 0, NULL },
	{ "text",  TOK_STRING_X | TOK_INDIRECT, offsetof(Outer, text), 0, NULL, 0, NULL },
	{ "kind",  TOK_INT_X | TOK_OBJECTTYPE, offsetof(Outer, kind), 0, NULL, 0, NULL },
	{ "}",     TOK_END, 0, 0, NULL, 0, NULL },
	END_ROW,
};
// Whether this table is plain depends on the answer for parse_Plain, which it embeds by value. The
// four extra bytes in the header's size leave room for n and b behind p.
ParseTable parse_Embeds[] = {
	{ "Embeds", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Plain) + 4, 0, NULL, 0, NULL },
	{ "p",      TOK_STRUCT_X, 0, sizeof(Plain), parse_Plain, 0, NULL },
	{ "n",      TOK_U8_X, sizeof(Plain), 0, NULL, 0, NULL },
	{ "b",      TOK_BIT, sizeof(Plain) + 1, 0x10000, NULL, 0, NULL },
	END_ROW,
};
ParseTable parse_EmbedsOuter[] = {
	{ "EmbedsOuter", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Outer), 0, NULL, 0, NULL },
	{ "o",      TOK_STRUCT_X, 0, sizeof(Outer), parse_Outer, 0, NULL },
	END_ROW,
};
// The smallest table with a header: the header row itself is the one column, and with no data row
// to object, the table counts as plain.
ParseTable parse_Bare[] = {
	{ "Bare", TOK_IGNORE | TOK_PARSETABLE_INFO, 12, 0, NULL, 0, NULL },
	END_ROW,
};
// Columns start at 0 here, so x is key column 0 and y is type column 1. No row can state a size or
// a struct name, so both have to come from registration.
ParseTable parse_NoHeader[] = {
	{ "x", TOK_INT_X | TOK_KEY, 0, 0, NULL, 0, NULL },
	{ "y", TOK_INT_X | TOK_OBJECTTYPE, 4, 0, NULL, 0, NULL },
	END_ROW,
};
// clang-format on

struct Mirror {
	const char *what;
	ParseTable *table;
	int size;
	const char *name;
	// Counts the header row but not the terminator: parse_Plain has 7 rows, which gives 7 - 1 = 6.
	int columns;
	// An index that counts the header row as 0, or -1 if no column is marked. The type column
	// follows the same rule.
	int key;
	int type;
	// Nonzero where the plain data size must equal the full size; otherwise the getter must answer
	// 0.
	int plain;
};

} // namespace

TEST(TableRegistry, HeaderMirroring)
{
	HkAssertRecorder rec;
	// Only Plain and Outer are registered here. The other three tables get their records from the
	// lookup in the loop, which takes size and name from the header row.
	ParserSetTableInfoEx(parse_Plain, sizeof(Plain), "Plain", fixupA, "parsetableinfo_test.h", 0);
	ParserSetTableInfoEx(parse_Outer, sizeof(Outer), "Outer", NULL, "parsetableinfo_test.h", 0);
	const Mirror cases[] = {
		{"plain data, key", parse_Plain, (int)sizeof(Plain), "Plain", 7 - 1, 2, -1, 1},
		{"pointer, type column", parse_Outer, (int)sizeof(Outer), "Outer", 6, -1, 4, 0},
		{"embedded plain struct", parse_Embeds, (int)sizeof(Plain) + 4, "Embeds", 4, -1, -1, 1},
		{"embedded struct with a pointer", parse_EmbedsOuter, (int)sizeof(Outer), "EmbedsOuter", 2, -1, -1, 0},
		{"header and terminator only", parse_Bare, 12, "Bare", 1, -1, -1, 1},
	};
	for (const Mirror &c : cases) {
		SCOPED_TRACE(c.what);
		ParseTable *t = c.table;
		ParseTableInfo *info = ParserGetTableInfoInternal(t);
		ASSERT_NE(info, nullptr);
		// The header row describes no sub-struct, so its subtable slot can hold the address of the
		// record, where later lookups find it.
		EXPECT_EQ(t[0].subtable, info);
		EXPECT_EQ(ParserGetTableInfoInternal(t), info);
		EXPECT_EQ(ParserGetTableSize(t), c.size);
		EXPECT_STREQ(ParserGetTableName(t), c.name);
		EXPECT_EQ(ParserGetTableNumColumns(t), c.columns);
		EXPECT_EQ(info->numcolumns, c.columns);
		// Bits 8 to 17 of the header's type hold the column count: the 6 columns of parse_Plain
		// are stored as 0x600.
		EXPECT_EQ((int)((t[0].type >> 8) & 0x3FF), c.columns);
		EXPECT_EQ(ParserGetTableKeyColumn(t), c.key);
		EXPECT_EQ(info->keycolumn, c.key);
		// The format word packs the key column in bits 0-15, the type column in bits 16-30 and the
		// plain-data flag in bit 31, with all ones in a column field for "none". Plain (key 2, no
		// type column, plain) gives 0xFFFF0002; Outer (no key, type column 4, not plain) gives
		// 0x0004FFFF.
		EXPECT_EQ(t[0].format & 0xFFFF, c.key < 0 ? 0xFFFFu : (uint32_t)c.key);
		EXPECT_EQ(ParserGetTableTypeColumn(t), c.type);
		EXPECT_EQ((t[0].format >> 16) & 0x7FFF, c.type < 0 ? 0x7FFFu : (uint32_t)c.type);
		EXPECT_EQ(ParserGetTablePlainDataSize(t), c.plain ? c.size : 0);
		EXPECT_EQ((t[0].format >> 31) != 0, c.plain != 0);
	}
	EXPECT_EQ(ParserGetTableFixupFunc(parse_Plain), &fixupA);
	// The callback sits in the header row's param slot, so it has to be cast back to the function
	// type before it can be compared.
	EXPECT_EQ((ParseTableFixupFunc)parse_Plain[0].param, &fixupA);
	EXPECT_TRUE(ParserTableHasFixupFunc(parse_Plain));
	EXPECT_FALSE(ParserTableHasFixupFunc(parse_Outer));
	EXPECT_STREQ(ParserGetTableHeaderFile(parse_Plain), "parsetableinfo_test.h");
	EXPECT_EQ(rec.count(), 0);

	// A table without a header row: size 0 and no name until registered.
	EXPECT_EQ(ParserGetTableSize(parse_NoHeader), 0);
	// The column getters below work before registration because the rows alone give their answers;
	// a size and a name can't be derived from these rows.
	EXPECT_EQ(ParserGetTableName(parse_NoHeader), nullptr);
	EXPECT_EQ(ParserGetTableKeyColumn(parse_NoHeader), 0);
	EXPECT_EQ(ParserGetTableTypeColumn(parse_NoHeader), 1);
	EXPECT_EQ(ParserGetTableNumColumns(parse_NoHeader), 2);
	ParserSetTableInfoEx(parse_NoHeader, 8, "NoHeader", fixupB, NULL, 0);
	EXPECT_EQ(ParserGetTableSize(parse_NoHeader), 8);
	EXPECT_STREQ(ParserGetTableName(parse_NoHeader), "NoHeader");
	EXPECT_EQ(ParserGetTableFixupFunc(parse_NoHeader), &fixupB);
	// Stays 0 although both columns are ints, and parse_Plain shows that a key column is no
	// obstacle: a table without a header row doesn't report plain data.
	EXPECT_EQ(ParserGetTablePlainDataSize(parse_NoHeader), 0);
	EXPECT_EQ(ParserGetTableName(NULL), nullptr);
}

// The inline lookup answers every table as the registry does: from the
// header once the record is published there, through the registry before
// (which creates and publishes it) and for tables without a header row.
TEST(TableRegistry, InlineLookupAgreesWithTheRegistry)
{
	// clang-format off
	static ParseTable fresh[] = {
		{ "FreshHeader", TOK_IGNORE | TOK_PARSETABLE_INFO, 8, 0, NULL, 0, NULL },
		{ "a", TOK_INT_X | TOK_KEY, 0, 0, NULL, 0, NULL },
		END_ROW,
	};
	static ParseTable bare[] = {
		{ "a", TOK_INT_X | TOK_KEY, 0, 0, NULL, 0, NULL },
		END_ROW,
	};
	// clang-format on
	EXPECT_EQ(ParserGetTableInfoFast(nullptr), nullptr);

	// The test needs a table that no lookup has seen yet. With the slot already filled, the call
	// below would not take the path that creates and publishes the record.
	ASSERT_EQ(fresh[0].subtable, nullptr);
	ParseTableInfo *first = ParserGetTableInfoFast(fresh);
	ASSERT_NE(first, nullptr);
	EXPECT_EQ(fresh[0].subtable, first);

	struct Case {
		const char *what;
		ParseTable *table;
	};
	const Case cases[] = {
		{"header published by the first lookup", fresh},
		{"another table with a header row", parse_Plain},
		{"no header row", bare},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		ParseTableInfo *info = ParserGetTableInfoFast(c.table);
		ASSERT_NE(info, nullptr);
		EXPECT_EQ(info, ParserGetTableInfoInternal(c.table));
		EXPECT_EQ(ParserGetTableInfoFast(c.table), info);
	}
	// The key row is alike in both tables; only the header row in front moves it from column 0 to
	// column 1.
	EXPECT_EQ(ParserGetTableInfoFast(fresh)->keycolumn, 1);
	EXPECT_EQ(ParserGetTableInfoFast(bare)->keycolumn, 0);
}

TEST(TableRegistry, RegisteringAgainWithEqualFactsChangesNothing)
{
	// clang-format off
	static ParseTable t[] = {
		{ "Again", TOK_IGNORE | TOK_PARSETABLE_INFO, 4, 0, NULL, 0, NULL },
		{ "v", TOK_INT_X, 0, 0, NULL, 0, NULL },
		END_ROW,
	};
	// clang-format on
	HkAssertRecorder rec;
	EXPECT_EQ(ParserSetTableInfoEx(t, 4, "Again", fixupA, "again.h", 0), 1);
	// Copies of the rows (header, v, terminator) and of the record are taken after the first
	// registration, so the byte comparisons below catch a write that the getters would not show.
	ParseTable before[3];
	memcpy(before, t, sizeof(t));
	ParseTableInfo snapshot = *ParserGetTableInfoInternal(t);
	EXPECT_EQ(ParserSetTableInfoEx(t, 4, "Again", fixupA, "again.h", 0), 1);
	// Size 0 and null pointers count as "not given" rather than as other facts, so they neither
	// clash with the stored ones nor erase them.
	EXPECT_EQ(ParserSetTableInfoEx(t, 0, "Other", NULL, NULL, 0), 1); // a second name is ignored
	EXPECT_EQ(memcmp(before, t, sizeof(t)), 0);
	EXPECT_EQ(memcmp(&snapshot, ParserGetTableInfoInternal(t), sizeof(snapshot)), 0);
	EXPECT_EQ(ParserFindTableByName("Again"), t);
	EXPECT_EQ(ParserFindTableByName("Other"), nullptr);
	EXPECT_EQ(rec.count(), 0);

	// Another fixup callback is refused.
	ParserSetTableFixupFunc(t, fixupB);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().expr, "pFixupCB == info->pFixupCB");
	EXPECT_STREQ(rec.last().msg, "Attempting to set fixup CB again with different CB");
	// The refusal leaves the first callback in force.
	EXPECT_EQ(ParserGetTableFixupFunc(t), &fixupA);
}

// clang-format off
static ParseTable parse_Sized[] = {
	{ "Sized", TOK_IGNORE | TOK_PARSETABLE_INFO, 4, 0, NULL, 0, NULL },
	{ "v", TOK_INT_X, 0, 0, NULL, 0, NULL },
	END_ROW,
};
// clang-format on

TEST(TableRegistry, AnotherSizeStops)
{
	// The child runs this same test without a recorder, so the second registration has to end the
	// process before the line is printed. The parent reads the exit code and the output to tell a
	// stop from a call that merely complained.
	if (hkInChild()) {
		ParserSetTableInfoEx(parse_Sized, 4, "Sized", NULL, NULL, 0);
		ParserSetTableInfoEx(parse_Sized, 8, "Sized", NULL, NULL, 0);
		printf_timed("still running\n");
		return;
	}
	HkChildOutput c = hkRunChildCapturing("TableRegistry.AnotherSizeStops", "HK_TEST_CHILD", "1", nullptr, 60000);
	ASSERT_TRUE(c.started);
	EXPECT_NE(c.code, 0u);
	EXPECT_NE(c.out.find("ParserSetTableInfoEx: attempting to set table info again with different size!"), std::string::npos)
		<< c.out;
	EXPECT_EQ(c.out.find("still running"), std::string::npos) << c.out;

	// With the assert hook the size stays as it was.
	HkAssertRecorder rec;
	// The child had a registry of its own, so here the table is still unregistered and the first
	// call is accepted. The recorder keeps the fatal assert from ending this process, which lets
	// the test see that size 4 survives.
	ParserSetTableInfoEx(parse_Sized, 4, "Sized", NULL, NULL, 0);
	ParserSetTableInfoEx(parse_Sized, 8, "Sized", NULL, NULL, 0);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_EQ(rec.last().kind, HK_RAISED_FATAL_ASSERT);
	EXPECT_EQ(ParserGetTableSize(parse_Sized), 4);
}

namespace {

// clang-format off
ParseTable parse_Shared[] = {
	{ "Shared", TOK_IGNORE | TOK_PARSETABLE_INFO, 4, 0, NULL, 0, NULL },
	{ "v", TOK_INT_X | TOK_KEY, 0, 0, NULL, 0, NULL },
	END_ROW,
};
ParseTable parse_SharedNoHeader[] = {
	{ "v", TOK_INT_X | TOK_KEY, 0, 0, NULL, 0, NULL },
	END_ROW,
};
// clang-format on

struct LookupArg {
	HANDLE go;
	ParseTable *table;
	ParseTableInfo *got;
};

DWORD WINAPI lookupThread(void *p)
{
	LookupArg *a = (LookupArg *)p;
	// Holding the threads here until the event is set brings their first lookups close together,
	// so that they compete to create the record.
	WaitForSingleObject(a->go, INFINITE);
	a->got = ParserGetTableInfoInternal(a->table);
	return 0;
}

} // namespace

TEST(TableRegistry, ConcurrentFirstLookupsMakeOneRecord)
{
	// Both ways of finding a record are raced: through the slot in the header row, and for a table
	// that has no such slot.
	for (ParseTable *table : {parse_Shared, parse_SharedNoHeader}) {
		// A manual-reset event that starts unset: one signal releases all eight waiting threads,
		// where an auto-reset event would release just one.
		HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
		LookupArg args[8];
		for (LookupArg &a : args)
			a = {go, table, nullptr};
		std::vector<DWORD> codes = hkRunThreadsOver(8, lookupThread, args, go);
		CloseHandle(go);
		for (int i = 0; i < 8; i++) {
			EXPECT_EQ(codes[(size_t)i], 0u);
			ASSERT_NE(args[i].got, nullptr);
			// Eight equal pointers mean that no thread got a record of its own. Comparing with a
			// fresh lookup afterwards shows that this is also the record the registry kept.
			EXPECT_EQ(args[i].got, args[0].got);
		}
		EXPECT_EQ(ParserGetTableInfoInternal(table), args[0].got);
		EXPECT_EQ(args[0].got->table, table);
		EXPECT_EQ(ParserGetTableKeyColumn(table), table == parse_Shared ? 1 : 0);
	}
}

TEST(TableRegistry, KeyAndTypeColumnChecks)
{
	// clang-format off
	static ParseTable floatKey[] = {
		{ "FloatKey", TOK_IGNORE | TOK_PARSETABLE_INFO, 8, 0, NULL, 0, NULL },
		{ "f", TOK_F32_X | TOK_KEY, 0, 0, NULL, 0, NULL },
		END_ROW,
	};
	static ParseTable twoKeys[] = {
		{ "a", TOK_INT_X | TOK_KEY, 0, 0, NULL, 0, NULL },
		{ "b", TOK_STRING_X | TOK_INDIRECT | TOK_KEY, 4, 0, NULL, 0, NULL },
		END_ROW,
	};
	static ParseTable keySub[] = {
		{ "{", TOK_START, 0, 0, NULL, 0, NULL },
		{ "a", TOK_INT_X | TOK_STRUCTPARAM, 0, 0, NULL, 0, NULL },
		{ "b", TOK_INT_X, 4, 0, NULL, 0, NULL },
		{ "}", TOK_END, 0, 0, NULL, 0, NULL },
		END_ROW,
	};
	static ParseTable structKey[] = {
		{ "s", TOK_STRUCT_X | TOK_KEY, 0, 8, keySub, 0, NULL },
		END_ROW,
	};
	static ParseTable badTypes[] = {
		{ "t", TOK_F32_X | TOK_OBJECTTYPE, 0, 0, NULL, 0, NULL },
		{ "u", TOK_INT64_X | TOK_OBJECTTYPE, 8, 0, NULL, 0, NULL },
		END_ROW,
	};
	// clang-format on
	HkAssertRecorder rec;
	// The lookup alone runs the key checks; no registration is needed. An unsupported key type is
	// reported, yet the column is still recorded as the key.
	ParserGetTableInfoInternal(floatKey);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().expr, "0");
	EXPECT_STREQ(rec.last().msg, "Unsupported type for a key field f in FloatKey!"); // the header row's name
	EXPECT_EQ(ParserGetTableKeyColumn(floatKey), 1); // still recorded
	rec.clear();

	// The second key is reported and then replaces the first, so the answer is column 1 (b), not 0
	// (a).
	ParserGetTableInfoInternal(twoKeys);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().expr, "info->keycolumn == -1");
	EXPECT_STREQ(rec.last().msg, "Multiple keys defined in single parse table!");
	EXPECT_EQ(ParserGetTableKeyColumn(twoKeys), 1);
	rec.clear();

	// A struct can serve as a key only if its fields are struct parameters; b in keySub is not
	// one. The table has neither a header row nor a registration, so the message calls it
	// (UNNAMED). The sub-table is recorded all the same.
	ParserGetTableInfoInternal(structKey);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().expr, "subtable[j].type & ((U64)1 << 23)");
	EXPECT_STREQ(rec.last().msg, "Can't use non-structparam only structure for key field s in (UNNAMED)!");
	EXPECT_EQ(ParserGetTableInfoInternal(structKey)->keySubtable, keySub);
	rec.clear();

	// Two reports for two rows: the float is an unsupported type, while the int64 is accepted as a
	// type and reported only for being the second one. As with keys, the later column wins.
	ParserGetTableInfoInternal(badTypes);
	ASSERT_EQ(rec.count(), 2);
	EXPECT_STREQ(rec.at(0).msg, "Unsupported type for an object id field!");
	EXPECT_STREQ(rec.at(1).expr, "info->typecolumn == -1");
	EXPECT_STREQ(rec.at(1).msg, "Multiple object type tags defined in a single parse table!");
	EXPECT_EQ(ParserGetTableTypeColumn(badTypes), 1);
}

// The key checks name the struct by its header row before it is registered.
TEST(TableRegistry, KeyChecksNameTheStructOfTheHeaderRow)
{
	// clang-format off
	static ParseTable keyfTab[] = {
		{ "Keyf_Tab", TOK_IGNORE | TOK_PARSETABLE_INFO, 8, 0, NULL, 0, NULL },
		{ "{", TOK_START, 0, 0, NULL, 0, NULL },
		{ "Fk", TOK_F32_X | TOK_KEY, 0, 0, NULL, 0, NULL },
		{ "}", TOK_END, 0, 0, NULL, 0, NULL },
		END_ROW,
	};
	static ParseTable keySub[] = {
		{ "{", TOK_START, 0, 0, NULL, 0, NULL },
		{ "a", TOK_INT_X | TOK_STRUCTPARAM, 0, 0, NULL, 0, NULL },
		{ "b", TOK_INT_X, 4, 0, NULL, 0, NULL },
		{ "}", TOK_END, 0, 0, NULL, 0, NULL },
		END_ROW,
	};
	static ParseTable keysTab[] = {
		{ "Keys_Tab", TOK_IGNORE | TOK_PARSETABLE_INFO, 8, 0, NULL, 0, NULL },
		{ "Sk", TOK_STRUCT_X | TOK_KEY, 0, 8, keySub, 0, NULL },
		END_ROW,
	};
	// clang-format on
	struct Case {
		ParseTable *table;
		const char *expr;
		const char *msg;
	};
	const Case cases[] = {
		{keyfTab, "0", "Unsupported type for a key field Fk in Keyf_Tab!"},
		{keysTab, "subtable[j].type & ((U64)1 << 23)",
			"Can't use non-structparam only structure for key field Sk in Keys_Tab!"},
	};
	for (const Case &c : cases) {
		// A new recorder for each case makes the count of 1 apply to that table alone.
		HkAssertRecorder rec;
		ParserGetTableInfoInternal(c.table);
		ASSERT_EQ(rec.count(), 1) << c.msg;
		EXPECT_STREQ(rec.last().expr, c.expr);
		EXPECT_STREQ(rec.last().msg, c.msg);
	}
}

TEST(TableRegistry, ColumnCountLimit)
{
	// The count has 10 bits in the header row, so 1023 is the largest that fits. With 1024 the low
	// ten bits are all zero, and the header could not be told from one without a count.
	for (int rows : {1023, 1024}) {
		// One row more than counted; the memset leaves it zero, and that ends the table.
		std::vector<ParseTable> t((size_t)rows + 1);
		memset(t.data(), 0, t.size() * sizeof(ParseTable));
		t[0].name = "Wide";
		t[0].type = TOK_IGNORE | TOK_PARSETABLE_INFO;
		t[0].storeoffset = 4;
		for (int i = 1; i < rows; i++) {
			t[(size_t)i].name = "c";
			// The rows share one name, so they are marked redundant; two non-redundant rows with
			// the same name are reported at registration.
			t[(size_t)i].type = TOK_REDUNDANTNAME | TOK_INT_X;
		}
		HkAssertRecorder rec;
		ParseTableInfo *info = ParserGetTableInfoInternal(t.data());
		EXPECT_EQ(info->numcolumns, rows);
		if (rows < 1024) {
			EXPECT_EQ(rec.count(), 0);
			EXPECT_EQ(ParserGetTableNumColumns(t.data()), rows);
		} else {
			ASSERT_EQ(rec.count(), 1);
			EXPECT_STREQ(rec.last().expr, "iNumColumns < (1 << 10)");
			EXPECT_STREQ(rec.last().msg, "Too many columns in a parse table... max is 1024");
			EXPECT_EQ(t[0].type, TOK_IGNORE | TOK_PARSETABLE_INFO); // no flag bit was touched
			// The count doesn't fit the header, yet the getter still answers 1024, the number held
			// in the record.
			EXPECT_EQ(ParserGetTableNumColumns(t.data()), rows);
		}
		// The vector is freed at the end of the pass, and the next one may get the same address. A
		// record left behind would then describe a table that is gone.
		EXPECT_TRUE(ParserClearTableInfo(t.data()));
	}
}

TEST(TableRegistry, FindColumnThroughTheStringCache)
{
	// clang-format off
	static ParseTable t[] = {
		{ "Finder", TOK_IGNORE | TOK_PARSETABLE_INFO, 12, 0, NULL, 0, NULL },
		{ "Alpha", TOK_INT_X, 0, 0, NULL, 0, NULL },
		{ "skipMe", TOK_IGNORE, 0, 0, NULL, 0, NULL },
		{ "Beta_i41_only", TOK_INT_X, 4, 0, NULL, 0, NULL },
		{ "BetaAlias", TOK_INT_X | TOK_REDUNDANTNAME, 4, 0, NULL, 0, NULL },
		END_ROW,
	};
	// clang-format on
	const char *given = t[3].name;
	// Registration replaces the row names by interned ones, so the address of the literal is saved
	// beforehand and the flag asks for the original spellings to be kept.
	ParserSetTableInfoEx(t, 12, "Finder", NULL, NULL, PARSETABLEINFO_KEEP_ROW_NAMES);
	EXPECT_EQ(t[3].name, allocFindString("beta_I41_ONLY")); // rows now hold interned names
	// A value that no search returns, which shows that a search that fails leaves the output
	// alone.
	int col = -7;
	EXPECT_TRUE(ParserFindColumn(t, "alpha", &col));
	EXPECT_EQ(col, 1);
	EXPECT_TRUE(ParserFindColumn(t, "BETA_I41_ONLY", &col));
	EXPECT_EQ(col, 3);
	col = -7;
	EXPECT_FALSE(ParserFindColumn(t, "skipMe", &col)); // type code 0 never matches
	EXPECT_FALSE(ParserFindColumn(t, "Finder", &col));
	EXPECT_FALSE(ParserFindColumn(t, "never interned by anyone i41 7f3a", &col));
	// A failed search must not add the text to the string cache. This holds only while nothing
	// else in the program interns the same text.
	EXPECT_EQ(allocFindString("never interned by anyone i41 7f3a"), nullptr);
	EXPECT_EQ(col, -7);
	EXPECT_TRUE(ParserIsIgnoredName(t, "SKIPME"));
	EXPECT_FALSE(ParserIsIgnoredName(t, "Alpha"));
	// The header row has TOK_IGNORE like skipMe, but its name is the struct's and doesn't count as
	// an ignored field.
	EXPECT_FALSE(ParserIsIgnoredName(t, "Finder"));
	char **kept = ParserGetTableKeptRowNames(t);
	ASSERT_NE(kept, nullptr);
	EXPECT_STREQ(kept[3], "Beta_i41_only");
	// The kept name has the spelling of the row but its own address, so it is a copy and not the
	// literal.
	EXPECT_NE(kept[3], given);
	// Rows 3 and 4 both lie at offset 4, and the first of them is the answer.
	EXPECT_EQ(ParserFindColumnByOffset(t, 4), 3);
	// The header row holds the struct size, 12, in the same field where other rows hold an offset.
	// The answer of -1 shows that the header is passed over.
	EXPECT_EQ(ParserFindColumnByOffset(t, 12), -1);
	EXPECT_TRUE(ParserFindColumnWithFlags(t, TOK_REDUNDANTNAME, &col));
	EXPECT_EQ(col, 4);
	EXPECT_TRUE(ParserFindColumnOfType(t, TOK_INT_X, &col));
	EXPECT_EQ(col, 1);
	// The output pointer may be null for a caller who only wants to know whether such a column
	// exists.
	EXPECT_FALSE(ParserFindColumnOfType(t, TOK_F32_X, nullptr));
	EXPECT_EQ(ParserFindTableByName("FINDER"), t);
	EXPECT_EQ(ParserFindTableByName("no such table i41"), nullptr);
}

// A header row whose column count and creation offset set bits 16-25 is
// never taken for an array, key, type or dirty-bit column.
TEST(TableRegistry, HeaderBitsAreNotFlags)
{
	// The padding puts comment at offset 12, given pointers of 4 bytes; with 8-byte pointers
	// alignment would move it to 16 and the expected value below would change.
	struct Big {
		char pad[12];
		const char *comment;
		int v[300];
	};
	std::vector<ParseTable> t(301);
	memset(t.data(), 0, t.size() * sizeof(ParseTable));
	t[0] = {"Big", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Big), 0, NULL, 0, NULL};
	for (int i = 1; i < 300; i++)
		t[(size_t)i] = {"v", TOK_INT_X | TOK_REDUNDANTNAME, offsetof(Big, v), 0, NULL, 0, NULL};
	HkAssertRecorder rec;
	ParserSetTableInfoEx(t.data(), sizeof(Big), "Big", NULL, NULL, 0);
	ParserSetTableCreationCommentOffset(t.data(), offsetof(Big, comment)); // 12: bits 20 and 21
	EXPECT_EQ(ParserGetTableCreationCommentOffset(t.data()), 12);
	// The count 300 is 0x12C; shifted left by 8 it sets bits 10, 11, 13 and 16. The offset 12 is
	// stored from bit 18 on and sets bits 20 and 21. Read as flags, these bits would mark the
	// header as a special column, so each check below must skip row 0 or mask it.
	EXPECT_NE(t[0].type & (TOK_INDIRECT | TOK_OBJECTTYPE | TOK_POOL_STRING), 0u);
	EXPECT_EQ(ParserGetTableNumColumns(t.data()), 300);
	int col = -1;
	EXPECT_FALSE(ParserFindColumnWithFlags(t.data(), TOK_INDIRECT | TOK_OBJECTTYPE | TOK_POOL_STRING, &col));
	EXPECT_FALSE(ParserColumnGetIndexedKeyColumn(t.data(), 0, &col));
	EXPECT_EQ(ParserGetTableTypeColumn(t.data()), -1);
	EXPECT_FALSE(ParserTableHasDirtyBit(t.data()));
	EXPECT_EQ(rec.count(), 0);
	// A fresh record over the same header still finds no type column.
	EXPECT_TRUE(ParserClearTableInfo(t.data()));
	// Clearing leaves the address of the removed record in the header. Without this reset the next
	// lookup would take that address from the header instead of building a fresh record.
	t[0].subtable = NULL;
	EXPECT_EQ(ParserGetTableTypeColumn(t.data()), -1);
	EXPECT_EQ(rec.count(), 0);

	// The offset has 8 bits, so 255 is the largest that fits and 256 is reported.
	ParserSetTableCreationCommentOffset(t.data(), 256);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().expr, "iOffset < (1 << 8)");
	EXPECT_STREQ(rec.last().msg, "Creation column Offset out of range, max is 256");
	// clang-format off
	static ParseTable noHeader[] = { { "x", TOK_INT_X, 0, 0, NULL, 0, NULL }, END_ROW };
	// clang-format on
	ParserSetTableInfoEx(noHeader, 4, "NoHeaderOffset", NULL, NULL, 0);
	// The offset is stored in the header row only. A table without one gets a report, and its
	// offset still reads as 0.
	ParserSetTableCreationCommentOffset(noHeader, 8);
	ASSERT_EQ(rec.count(), 2);
	EXPECT_STREQ(rec.last().expr, "((table)[0].type & ((U64)1 << 58))");
	EXPECT_STREQ(rec.last().msg, "can't set creation column Offset for NoHeaderOffset... no tpi info column");
	EXPECT_EQ(ParserGetTableCreationCommentOffset(noHeader), 0);
	// The rows belong to a local vector, so the record has to go before they do.
	EXPECT_TRUE(ParserClearTableInfo(t.data()));
}

TEST(TableRegistry, NamesAndClearing)
{
	// clang-format off
	static ParseTable first[] = { { "First", TOK_IGNORE | TOK_PARSETABLE_INFO, 4, 0, NULL, 0, NULL }, END_ROW };
	// A null name in the header gets filled in by registration, while the name already present in
	// first is left as it is.
	static ParseTable second[] = { { NULL, TOK_IGNORE | TOK_PARSETABLE_INFO, 4, 0, NULL, 0, NULL }, END_ROW };
	static ParseTable temp[] = { { "x", TOK_INT_X, 0, 0, NULL, 0, NULL }, END_ROW };
	// The first two names clash because case doesn't matter. The third is marked redundant and
	// adds no report, hence the count of 1.
	static ParseTable twoNames[] = {
		{ "dup", TOK_INT_X, 0, 0, NULL, 0, NULL },
		{ "DUP", TOK_INT_X, 4, 0, NULL, 0, NULL },
		{ "dup", TOK_INT_X | TOK_REDUNDANTNAME, 0, 0, NULL, 0, NULL },
		END_ROW,
	};
	// clang-format on
	HkAssertRecorder rec;
	ParserSetTableInfoEx(first, 4, "SameName_i41", NULL, NULL, 0);
	ParserSetTableInfoEx(second, 4, "SameName_i41", NULL, NULL, 0);
	EXPECT_EQ(ParserFindTableByName("samename_i41"), first); // the first keeps the name
	EXPECT_STREQ(first[0].name, "First");                   // a header name stays
	EXPECT_STREQ(second[0].name, "SameName_i41");
	ParserSetTableInfoEx(temp, 4, "Ignored", NULL, NULL, PARSETABLEINFO_TEMPORARY);
	EXPECT_TRUE(ParserTableIsTemporary(temp));
	EXPECT_FALSE(ParserTableIsTemporary(first));
	EXPECT_FALSE(ParserTableIsTemporary(NULL));
	// The temporary flag overrides the name passed in, and neither name can be searched for, so
	// temporary tables can't collide in the name index.
	EXPECT_STREQ(ParserGetTableName(temp), "TemporaryTPI");
	EXPECT_EQ(ParserFindTableByName("TemporaryTPI"), nullptr);
	EXPECT_EQ(ParserFindTableByName("Ignored"), nullptr);
	EXPECT_EQ(rec.count(), 0);

	ParserSetTableInfoEx(twoNames, 8, "TwoNames", NULL, NULL, 0);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_EQ(rec.last().kind, HK_RAISED_FATAL_ASSERT);
	EXPECT_STREQ(rec.last().msg, "ParseTable TwoNames has two non-redundant fields both named dup");
	rec.clear();

	// Clearing removes the record and the name; the header keeps its facts.
	ParseTableInfo *info = ParserGetTableInfoInternal(first);
	EXPECT_TRUE(ParserClearTableInfo(first));
	EXPECT_FALSE(ParserClearTableInfo(first));
	// Only the address is compared; the record behind it has been removed and must not be read.
	EXPECT_EQ(first[0].subtable, info);
	EXPECT_EQ(ParserGetTableSize(first), 4);
	// The name is now free, but second, which was registered under the same name later, doesn't
	// move up to it.
	EXPECT_EQ(ParserFindTableByName("SameName_i41"), nullptr);
	EXPECT_TRUE(ParserClearTableInfo(temp));
	EXPECT_FALSE(ParserClearTableInfo(NULL));
	EXPECT_EQ(rec.count(), 0);
}

// The callback receives nothing but the table, so the list has to live outside the test. The test
// empties it before installing the callback.
static std::vector<ParseTable *> gCleared;
static void recordCleared(ParseTable *pti)
{
	gCleared.push_back(pti);
}

// Clearing a table's record tells the layer above (the object paths drop
// their compiled paths): for a table with a record that is not temporary
// and for a table without a record, never for a temporary one.
TEST(TableRegistry, ClearingTellsTheClearedCallbackButNotForTemporaryTables)
{
	// clang-format off
	static ParseTable named[] = { { "Named", TOK_IGNORE | TOK_PARSETABLE_INFO, 4, 0, NULL, 0, NULL }, END_ROW };
	static ParseTable temp[] = { { "x", TOK_INT_X, 0, 0, NULL, 0, NULL }, END_ROW };
	static ParseTable unknown[] = { { "y", TOK_INT_X, 0, 0, NULL, 0, NULL }, END_ROW };
	// clang-format on
	ParserSetTableInfoEx(named, 4, "ClearedCallbackTable", NULL, NULL, 0);
	ParserSetTableInfoEx(temp, 4, "Ignored", NULL, NULL, PARSETABLEINFO_TEMPORARY);
	gCleared.clear();
	// From here to the restoring call the test uses EXPECT only: a failing ASSERT would return
	// early and leave this callback in place for later tests.
	ParserSetTableClearedCallback(recordCleared);
	EXPECT_TRUE(ParserClearTableInfo(named));
	EXPECT_TRUE(ParserClearTableInfo(temp));
	// The call returns false because there was nothing to remove, but the callback still runs.
	EXPECT_FALSE(ParserClearTableInfo(unknown));
	ParserSetTableClearedCallback(nullptr);
	// The table has no record any more, which by the line above would still trigger a callback.
	// Its absence from a second place in the list shows that a null callback is skipped.
	EXPECT_FALSE(ParserClearTableInfo(named)); // nothing put in: nothing called
	// Puts back the handler of the object paths; without it they would keep compiled paths for
	// tables cleared later on.
	ParserSetTableClearedCallback(ObjectPathCleanTPI);
	EXPECT_EQ(gCleared, (std::vector<ParseTable *>{named, unknown}));
}

// The plain-data bit, one column at a time: values and fixed arrays of
// types without a copy routine, embedded text buffers and plain embedded
// structs keep it; a file-name buffer (copied through its routine), an
// embedded polymorph, any pointer and any array handle clear it.
TEST(TableRegistry, PlainDataBitPerColumnKind)
{
	// The embedded-struct case depends on this table being known as plain. Registering it with the
	// same facts as elsewhere is harmless, so the test works alone or after the others.
	ParserSetTableInfoEx(parse_Plain, sizeof(Plain), "Plain", fixupA, "parsetableinfo_test.h", 0);
	static ParseTable polyTypes[] = {END_ROW};
	struct Case {
		const char *what;
		uint64_t type;
		// Its meaning depends on the row: the element count of a fixed array, the length of a text
		// buffer or the size of a struct.
		int param;
		void *subtable;
		bool plain;
	} cases[] = {
		{"int", TOK_INT_X, 0, NULL, true},
		{"int fixed array", TOK_INT_X | TOK_FIXED_ARRAY, 4, NULL, true},
		{"float fixed array", TOK_F32_X | TOK_FIXED_ARRAY, 4, NULL, true},
		{"bit", TOK_BIT, 0x10000, NULL, true},
		{"timestamp", TOK_TIMESTAMP_X, 0, NULL, true},
		{"text buffer", TOK_STRING_X, 16, NULL, true},
		{"plain embedded struct", TOK_STRUCT_X, (int)sizeof(Plain), parse_Plain, true},
		{"file name buffer", TOK_FILENAME_X, 16, NULL, false},
		{"embedded polymorph", TOK_POLYMORPH_X, 16, polyTypes, false},
		{"text pointer", TOK_STRING_X | TOK_INDIRECT, 0, NULL, false},
		{"int earray", TOK_INT_X | TOK_EARRAY, 0, NULL, false},
		{"struct pointer", TOK_STRUCT_X | TOK_INDIRECT, (int)sizeof(Plain), parse_Plain, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		// Three zeroed rows: a header, the column under test and a last one that stays zero as the
		// terminator. The header and column are then built afresh for each case, so no bits carry
		// over from the previous one.
		ParseTable *t = (ParseTable *)calloc(3, sizeof(ParseTable));
		t[0] = {"PlainKind", TOK_IGNORE | TOK_PARSETABLE_INFO, 64, 0, NULL, 0, NULL};
		t[1] = {"v", c.type, 0, c.param, c.subtable, 0, NULL};
		HkAssertRecorder rec;
		ParserSetTableInfoEx(t, 64, NULL, NULL, NULL, 0);
		EXPECT_EQ(ParserGetTablePlainDataSize(t), c.plain ? 64 : 0);
		// The next calloc may return the same address, so the record must be removed before the
		// memory is freed.
		ParserClearTableInfo(t);
		free(t);
	}
}

// The registry's questions to the per-type table go through the calls put
// in: with them a table of plain ints is plain data, an enum column names
// its static define list and a row both fixed array and EArray is reported;
// with the defaults none of that (no table plain, nothing checked).
TEST(TableRegistry, TypeQuestionsGoThroughTheCallsPutIn)
{
	// Only the address matters: the registry is asked to hand back this pointer, and the contents
	// are not looked at here.
	static int defines[4];
	// clang-format off
	static ParseTable plainWith[] = {
		{ "TypeCallsWith", TOK_IGNORE | TOK_PARSETABLE_INFO, 8, 0, NULL, 0, NULL },
		{ "a", TOK_INT_X, 0, 0, NULL, 0, NULL }, { "e", TOK_INT_X, 4, 0, defines, 0, NULL }, END_ROW };
	// A second set of tables is needed because the plain-data bit is decided when the record is
	// made and stays in the header after clearing; reusing the first set could show the old
	// answer.
	static ParseTable plainWithout[] = {
		{ "TypeCallsWithout", TOK_IGNORE | TOK_PARSETABLE_INFO, 8, 0, NULL, 0, NULL },
		{ "a", TOK_INT_X, 0, 0, NULL, 0, NULL }, { "e", TOK_INT_X, 4, 0, defines, 0, NULL }, END_ROW };
	static ParseTable badWith[] = { { "x", TOK_INT_X | TOK_EARRAY | TOK_FIXED_ARRAY, 0, 0, NULL, 0, NULL }, END_ROW };
	static ParseTable badWithout[] = { { "x", TOK_INT_X | TOK_EARRAY | TOK_FIXED_ARRAY, 0, 0, NULL, 0, NULL }, END_ROW };
	// clang-format on
	ParseTableTypeCalls program;
	// The calls now in use serve twice: as the first case and as the state to return to after each
	// pass.
	ParserGetTableTypeCalls(&program);
	struct Case {
		const char *what;
		const ParseTableTypeCalls *calls;
		ParseTable *plain, *bad;
		int plainSize;
		void *staticDefines;
		bool reported;
	} cases[] = {
		{"put in", &program, plainWith, badWith, 8, defines, true},
		{"defaults", nullptr, plainWithout, badWithout, 0, nullptr, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		// A null pointer selects the defaults. No ASSERT may stand between here and the restoring
		// call, or an early return would leave the defaults active for later tests.
		ParserSetTableTypeCalls(c.calls);
		HkAssertRecorder rec;
		ParserSetTableInfoEx(c.plain, 8, NULL, NULL, NULL, 0);
		EXPECT_EQ(ParserGetTablePlainDataSize(c.plain), c.plainSize);
		// Column 2 is e, as the header row is 0 and a is 1.
		EXPECT_EQ(ParserGetColumnStaticDefines(c.plain, 2), c.staticDefines);
		EXPECT_EQ(rec.count(), 0);
		ParserSetTableInfoEx(c.bad, 4, NULL, NULL, NULL, 0);
		EXPECT_EQ(rec.count() > 0, c.reported);
		// Restored before the clearing, so the records are removed with the usual calls in place,
		// and before the next pass chooses its own.
		ParserSetTableTypeCalls(&program);
		ParserClearTableInfo(c.plain);
		ParserClearTableInfo(c.bad);
	}
}

namespace {

// Has no dirty bit, neither itself nor below it, so it serves as the table that must answer no and
// refuse to be marked.
struct Leaf {
	int v;
};
struct Mid {
	Leaf *leaf;
	uint8_t dirty;
};
struct Top {
	Mid **mids;
	Leaf *leaf;
};

// clang-format off
ParseTable parse_DLeaf[] = {
	{ "v", TOK_INT_X, 0, 0, NULL, 0, NULL },
	END_ROW,
};
ParseTable parse_DMid[] = {
	{ "leaf", TOK_STRUCT_X | TOK_INDIRECT, offsetof(Mid, leaf), sizeof(Leaf), parse_DLeaf, 0, NULL },
	{ "dirty", TOK_U8_X | TOK_DIRTY_BIT, offsetof(Mid, dirty), 0, NULL, 0, NULL },
	END_ROW,
};
// The self row points back to this same table, so both the recursive registration and the search
// for dirty bits below have to notice a table they have already met, or they would never finish.
ParseTable parse_DTop[] = {
	{ "mids", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(Top, mids), sizeof(Mid), parse_DMid, 0, NULL },
	{ "leaf", TOK_STRUCT_X | TOK_INDIRECT, offsetof(Top, leaf), sizeof(Leaf), parse_DLeaf, 0, NULL },
	{ "self", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, 0, sizeof(Top), parse_DTop, 0, NULL },
	END_ROW,
};
ParseTable parse_DOther[] = {
	{ "leaf", TOK_STRUCT_X | TOK_INDIRECT, 0, sizeof(Leaf), parse_DLeaf, 0, NULL },
	END_ROW,
};
// clang-format on

std::string g_printed;
// Takes the place of the normal print output while it is installed and appends the formatted text,
// so the whole report can be compared as one string.
int capturePrint(const char *format, va_list args)
{
	char buf[512];
	int n = quick_vsprintf(buf, sizeof(buf), format, args);
	g_printed += buf;
	return n;
}

} // namespace

TEST(TableRegistry, RecurseParentsAndDirtyBits)
{
	HkAssertRecorder rec;
	// The recursion names each sub-table after the column that leads to it and takes its size from
	// that row's param: parse_DMid becomes "mids" with sizeof(Mid), while parse_DLeaf becomes
	// "leaf". The header file is passed down as well.
	EXPECT_TRUE(ParserSetTableInfoRecurse(parse_DTop, sizeof(Top), "DTop", NULL, "dirty_test.h", NULL, 0));
	EXPECT_STREQ(ParserGetTableName(parse_DMid), "mids");
	EXPECT_STREQ(ParserGetTableName(parse_DLeaf), "leaf");
	EXPECT_EQ(ParserGetTableSize(parse_DMid), (int)sizeof(Mid));
	EXPECT_STREQ(ParserGetTableHeaderFile(parse_DLeaf), "dirty_test.h");
	// Within one call a table is registered once: Leaf's parent is Mid (Top's
	// own leaf row meets it again and skips it); a second tree adds Other.
	EXPECT_EQ(eaSize(&ParserGetTableInfoInternal(parse_DLeaf)->parents), 1);
	// parse_DLeaf is already registered here. It keeps its record and gains a parent, going from 1
	// to 2.
	EXPECT_TRUE(ParserSetTableInfoRecurse(parse_DOther, 4, "DOther", NULL, NULL, NULL, 0));
	EXPECT_EQ(eaSize(&ParserGetTableInfoInternal(parse_DLeaf)->parents), 2);
	EXPECT_EQ(ParserGetTableParentShape(parse_DTop, 0), 1);
	EXPECT_EQ(ParserGetTableParentShape(parse_DMid, 0), 2);
	EXPECT_EQ(ParserGetTableParentShape(parse_DLeaf, 0), 3);
	EXPECT_EQ(ParserGetTableParentShape(parse_DLeaf, 0), 3);

	EXPECT_FALSE(ParserTableHasDirtyBit(parse_DTop));
	EXPECT_TRUE(ParserTableHasDirtyBit(parse_DMid));
	// Top has no dirty bit of its own, but the bit in Mid is reached through the mids column, so
	// "below" is true where the direct question is false.
	EXPECT_TRUE(ParserTableHasDirtyBitBelow(parse_DTop));
	EXPECT_TRUE(ParserTableHasDirtyBitBelow(parse_DTop)); // cached
	EXPECT_FALSE(ParserTableHasDirtyBitBelow(parse_DLeaf));
	EXPECT_EQ(rec.count(), 0);

	Mid mid = {NULL, 0};
	// Calls are counted per struct, file and line only between switching logging on and off, so
	// the report should show 1 for the first caller, 3 for the second and nothing for the third.
	ParserSetDirtyBitLogging(1);
	EXPECT_EQ(ParserSetDirtyBit_dbg(parse_DMid, &mid, "caller_a.cpp", 10), 1);
	EXPECT_EQ(mid.dirty, 1);
	ParserClearDirtyBit(parse_DMid, &mid);
	EXPECT_EQ(mid.dirty, 0);
	for (int i = 0; i < 3; i++)
		ParserSetDirtyBit_dbg(parse_DMid, &mid, "caller_b.cpp", 20);
	ParserSetDirtyBitLogging(0);
	ParserSetDirtyBit_dbg(parse_DMid, &mid, "caller_c.cpp", 30); // not logged

	Leaf leaf = {5};
	// A table without a dirty bit gives 0 and a report, and the object must stay unwritten, which
	// the later look at leaf.v confirms.
	EXPECT_EQ(ParserSetDirtyBit(parse_DLeaf, &leaf), 0);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_NE(strstr(rec.last().text, "Failed to set the dirty bit on parse table leaf because it doesn't have one. Call "
	                                  "entity_setDirtyBit() on a parent struct that has a dirty bit instead."),
		nullptr)
		<< rec.last().text;
	EXPECT_EQ(leaf.v, 5);

	g_printed.clear();
	// The hook is in place for this one call and removed before the comparison, so that other
	// output doesn't end up in the captured text.
	printfSetHook(capturePrint);
	tpsDirtyBits();
	printfSetHook(nullptr);
	// The caller with the higher count comes first although it was logged second, and the struct
	// appears under its registered name, "mids".
	EXPECT_EQ(g_printed, "     3 Struct mids (file: caller_b.cpp, line: 20)\n"
	                     "     1 Struct mids (file: caller_a.cpp, line: 10)\n");
}

TEST(TableRegistry, IndexedKeyColumnsAndStaticDefines)
{
	static int fakeEnum[4];
	// clang-format off
	static ParseTable keyed[] = {
		{ "k", TOK_INT_X | TOK_KEY, 0, 0, NULL, 0, NULL },
		END_ROW,
	};
	// The subtable slot means something different from row to row: a ParseTable for structs, a
	// static define list for e and a dictionary name for g. The getters have to go by the type
	// before they use the pointer.
	static ParseTable holder[] = {
		{ "list", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, 0, 4, keyed, 0, NULL },
		{ "noindex", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY | TOK_NO_INDEX, 4, 4, keyed, 0, NULL },
		{ "one", TOK_STRUCT_X | TOK_INDIRECT, 8, 4, keyed, 0, NULL },
		{ "nosub", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, 12, 4, NULL, 0, NULL },
		{ "e", TOK_INT_X, 16, 0, fakeEnum, 0, NULL },
		{ "g", TOK_STRING_X | TOK_INDIRECT | TOK_GLOBAL_NAME, 20, 0, (void *)"Dict", 0, NULL },
		END_ROW,
	};
	// clang-format on
	int key = 99;
	// An indexed column needs an EArray of structs whose table has a key and that isn't marked
	// TOK_NO_INDEX. The key is then column 0 of the sub-table, which has no header row.
	EXPECT_TRUE(ParserColumnGetIndexedKeyColumn(holder, 0, &key));
	EXPECT_EQ(key, 0);
	EXPECT_FALSE(ParserColumnGetIndexedKeyColumn(holder, 1, &key));
	EXPECT_EQ(key, -1);
	// Set again before each call so that a write can be told from a value left over. A column with
	// a sub-table but no index sets -1, whereas one without a sub-table writes nothing.
	key = 99;
	EXPECT_FALSE(ParserColumnGetIndexedKeyColumn(holder, 2, &key));
	EXPECT_EQ(key, -1);
	key = 99;
	EXPECT_FALSE(ParserColumnGetIndexedKeyColumn(holder, 3, &key));
	EXPECT_EQ(key, 99); // no sub-table: left alone
	EXPECT_EQ(ParserGetColumnStaticDefines(holder, 4), fakeEnum);
	// Handing this pointer out would make a caller read the text "Dict" as a define list.
	EXPECT_EQ(ParserGetColumnStaticDefines(holder, 5), nullptr);
	EXPECT_EQ(ParserGetColumnStaticDefines(holder, 0), nullptr);
}

// Random names (fixed seed) through ParserFindColumn: it answers only for
// the table's own names and reads nothing past the given text.
TEST(TableRegistry, RandomNamesStayInTheText)
{
	// clang-format off
	static ParseTable t[] = {
		{ "RandomNames", TOK_IGNORE | TOK_PARSETABLE_INFO, 8, 0, NULL, 0, NULL },
		{ "alpha", TOK_INT_X, 0, 0, NULL, 0, NULL },
		{ "beta", TOK_INT_X, 4, 0, NULL, 0, NULL },
		END_ROW,
	};
	// clang-format on
	ParserSetTableInfoEx(t, 8, "RandomNames", NULL, NULL, 0);
	// The text is placed so that its terminator is the last byte before the guard page; reading a
	// single byte further faults at once instead of passing unnoticed.
	HkGuardedBuffer<char> guard;
	ASSERT_NE(guard.base, nullptr);
	// A fixed seed gives the same sequence on each run, so a failure can be repeated.
	std::mt19937 rng(4141);
	// The pieces combine into real names, such as "al" + "pha" for column 1 or "be" + "ta" for
	// column 2, as well as near misses, empty text and bytes above 127.
	const char *pieces[] = {"al", "pha", "BETA", "be", "ta", "", "x", "\xE2\x82\xAC"};
	for (int round = 0; round < 20000; round++) {
		std::string text;
		for (int p = (int)(rng() % 4); p > 0; p--)
			text += pieces[rng() % (sizeof(pieces) / sizeof(pieces[0]))];
		if (rng() % 4 == 0)
			text += (char)(1 + rng() % 255);
		// One byte more than the text, for the terminator. The random byte added above lies
		// between 1 and 255 and never is 0, so the text can't end early.
		char *at = guard.tail((uint32_t)text.size() + 1);
		memcpy(at, text.c_str(), text.size() + 1);
		int col = -1;
		bool found = ParserFindColumn(t, at, &col);
		// The expected answer comes from a plain comparison without case, independent of the
		// string cache that the search uses. The columns are 1 and 2 because the header row is 0.
		int expected = strcasecmp(text.c_str(), "alpha") == 0 ? 1 : strcasecmp(text.c_str(), "beta") == 0 ? 2 : -1;
		ASSERT_EQ(found, expected != -1) << text;
		ASSERT_EQ(col, expected) << text;
	}
}

TEST(TableRegistry, FormatOptionsAtRegistration)
{
	// The stamp lies between two ints, so that a write too far in either direction would change a
	// or b.
	struct Stamped {
		int a;
		uint32_t stamp[2];
		int b;
	};
	// clang-format off
	static ParseTable t[] = {
		{ "Stamped", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Stamped), 0, NULL, 0, NULL },
		{ "a", TOK_INT_X, offsetof(Stamped, a), 0, NULL, 0, "DEFAULT_FIELD = 0" },
		{ "stamp", TOK_INT_X | TOK_FIXED_ARRAY, offsetof(Stamped, stamp), 2, NULL, 0, "AUTO_RECEIVE_TIMESTAMP = 1" },
		{ "b", TOK_INT_X, offsetof(Stamped, b), 0, NULL, 0, "DEFAULT_FIELD = 1 , HTML_CLASS = \"x\"" },
		END_ROW,
	};
	static ParseTable twoStamps[] = {
		{ "s1", TOK_INT_X, 0, 0, NULL, 0, "AUTO_RECEIVE_TIMESTAMP = 1" },
		{ "s2", TOK_INT_X, 8, 0, NULL, 0, "AUTO_RECEIVE_TIMESTAMP = 1" },
		END_ROW,
	};
	// clang-format on
	HkAssertRecorder rec;
	ParserSetTableInfoEx(t, sizeof(Stamped), "Stamped", NULL, NULL, 0);
	EXPECT_EQ(rec.count(), 0);
	for (int i = 1; i <= 3; i++)
		EXPECT_EQ(t[i].formatString[0], '!') << i; // parsed into the shared records
	// Being named isn't enough: column 1 sets DEFAULT_FIELD to 0 and is passed over, while column
	// 3 sets it to 1.
	EXPECT_EQ(ParserGetDefaultFieldColumn(t), 3);
	Stamped s = {1, {0, 0}, 2};
	int64_t before = timeMsecsSince2000();
	ParserSetReceiveTimestamp(t, &s);
	// The 64-bit milliseconds are stored as two halves, the low one first, and are joined again
	// here. The time read before and after the call bounds the value without the test having to
	// know it.
	int64_t stamp = (int64_t)(((uint64_t)s.stamp[1] << 32) | s.stamp[0]);
	EXPECT_GE(stamp, before);
	EXPECT_LE(stamp, timeMsecsSince2000());
	EXPECT_EQ(s.a, 1);
	EXPECT_EQ(s.b, 2);

	// Each stamp takes 8 bytes, so the two rows at 0 and 8 fill the 16 given. Registration already
	// looks for the timestamp column and reports the second one it finds.
	ParserSetTableInfoEx(twoStamps, 16, "TwoStamps", NULL, NULL, 0);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().expr, "iRetVal == -1");
	EXPECT_STREQ(rec.last().msg,
		"Table TwoStamps seems to have multiple AUTO_RECEIVE_TIMESTAMP fields, perhaps due to flat embedding. This is bad.");
	EXPECT_EQ(ParserGetDefaultFieldColumn(twoStamps), -1);
}
