/*
 * Checks how parse table rows are classified and how option bits map to names. The first test asks
 * the row predicates and bit macros about a small hand-built table. The second walks the global
 * name list to its null-name entry, comparing it with two parallel arrays, then looks names up in
 * reverse.
 */
#include "hk_test.h"

#include <string.h>

#include "parsetable.h"

TEST(ParseTableRow, TerminatorAndHeaderRows)
{
	// clang-format off
	ParseTable rows[] = {
		{ "S", TOK_IGNORE | TOK_PARSETABLE_INFO | TOK_INDIRECT | TOK_OBJECTTYPE, 4, 0, NULL, 0, NULL },
		{ "ignored", 0, 0, 0, NULL, 0, NULL },
		{ NULL, TOK_INT_X, 0, 0, NULL, 0, NULL },
		{ "", 0, 0, 0, NULL, 0, NULL },
		{ NULL, 0, 0, 0, NULL, 0, NULL },
		{ "", 1ull << 32, 0, 0, NULL, 0, NULL },
	};
	// clang-format on
	EXPECT_FALSE(ParseTableRowIsTerminator(&rows[1])); // type 0 with a name: an ordinary row
	EXPECT_FALSE(ParseTableRowIsTerminator(&rows[2]));
	// A row ends the table only if its type is zero and its name is null or empty; `rows[2]` has a
	// null name but a type, so it does not.
	EXPECT_TRUE(ParseTableRowIsTerminator(&rows[3]));
	EXPECT_TRUE(ParseTableRowIsTerminator(&rows[4]));
	EXPECT_FALSE(ParseTableRowIsTerminator(&rows[5])); // the high half counts too
	// The header's bits 8-25 are not flags.
	EXPECT_TRUE(ParseTableRowIsHeader(rows, 0));
	EXPECT_EQ(ParseTableRowFlags(rows, 0), 0u);
	EXPECT_FALSE(ParseTableRowIsHeader(rows + 1, 0));
	EXPECT_EQ(TOK_GET_TYPE(rows[0].type), (uint32_t)TOK_IGNORE);
	// Only the low byte is the type: 0x1234 gives 0x34, and the key bit far above it is dropped.
	EXPECT_EQ(TOK_GET_TYPE(0x1234ull | TOK_KEY), 0x34u);
	EXPECT_EQ(TOK_GET_PRECISION(TOK_F32_X | TOK_PRECISION(FLOAT_TENS)), 5);
}

TEST(ParseTableRow, FlagNamesInWriterOrder)
{
	// clang-format off
	const char *order[] = {
		"EARRAY", "FIXED_ARRAY", "INDIRECT", "POOL_STRING", "ESTRING", "OBJECTTYPE", "STRUCTPARAM", "ALWAYS_ALLOC",
		"NON_NULL_REF", "REQUIRED", "NO_WRITE", "NO_NETSEND", "FLATEMBED", "NO_TEXT_SAVE", "GLOBAL_NAME", "USEDFIELD",
		"USEROPTIONBIT_1", "USEROPTIONBIT_2", "USEROPTIONBIT_3", "POOL_STRING_DB", "WORLD_POSITION", "PUPPET_NO_COPY",
		"SUBSCRIBE", "SERVER_ONLY", "CLIENT_ONLY", "SELF_ONLY", "SELF_AND_TEAM_ONLY", "LOGIN_SUBSCRIBE", "KEY", "PERSIST",
		"NO_TRANSACT", "READONLY_TRANSACT", "VITAL_REF", "NON_NULL_REF__ERROR_ONLY", "DIRTY_BIT", "NO_INHERIT",
		"IGNORE_STRUCT", "SPECIAL_DEFAULT", "PARSETABLE_INFO", "INHERITANCE_STRUCT", "STRUCT_NORECURSE",
		"CASE_SENSITIVE", "EDIT_ONLY", "NO_INDEX", "NO_LOG",
	};
	// Parallel to `order`, and not ascending: POOL_STRING is bit 16 but follows INDIRECT at bit
	// 20, and NO_LOG, bit 53, comes last.
	const int bits[] = {
		18, 19, 20, 16, 17, 21, 23, 24, 25, 26, 27, 28, 29, 30, 31, 33, 34, 35, 36, 37, 39, 40, 41, 42, 43, 44, 45,
		46, 47, 48, 49, 50, 51, 52, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 53,
	};
	// clang-format on
	int n = 0;
	for (; g_ParseTableFlagNames[n].name; n++) {
		// Stops the loop before a longer name list could index past the two arrays.
		ASSERT_LT(n, 45);
		EXPECT_STREQ(g_ParseTableFlagNames[n].name, order[n]);
		EXPECT_EQ(g_ParseTableFlagNames[n].value, 1ull << bits[n]) << order[n];
	}
	EXPECT_EQ(n, 45);
	EXPECT_EQ(ParseTableFlagFromName("earray"), TOK_EARRAY);
	// Lookup ignores case but needs the whole name, so "EARRAYS" below finds nothing.
	EXPECT_EQ(ParseTableFlagFromName("No_Index"), TOK_NO_INDEX);
	EXPECT_EQ(ParseTableFlagFromName("UNOWNED"), 0u); // no name in the table
	EXPECT_EQ(ParseTableFlagFromName("REDUNDANTNAME"), 0u);
	EXPECT_EQ(ParseTableFlagFromName("EARRAYS"), 0u);
	EXPECT_EQ(ParseTableFlagFromName(""), 0u);
	EXPECT_EQ(ParseTableFlagFromName(nullptr), 0u);
}
