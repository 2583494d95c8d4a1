// Hybrid objects: column names, built tables and the values copied into them.
#include <stddef.h>
#include <ctype.h>
#include <string.h>

#include <string>
#include <vector>

#include "hk_asserthook.h"
#include "hk_autoruns.h"
#include "hk_test.h"

#include "HybridObj.h"
#include "earray.h"
#include "estring.h"
#include "parsetable.h"
#include "parsetableinfo.h"
#include "textparser.h"
#include "textparserarrays.h"

namespace {

// Embedded by value in HyUnit, so a path can name the whole struct (".pos") or one member
// (".pos.x").
struct HyPos {
	float x, y;
};
// Reached through a pointer in HyUnit, so that ".Owner.Name" has to follow it into another struct
// and another table.
struct HyOwner {
	char *Name;
};
struct HyUnit {
	char *Name;
	int Level;
	int Items[4];
	HyPos pos;
	HyOwner *Owner;
	float Speed;
};
// The second source. It shares the field name Name with HyUnit, which forces the column names
// apart.
struct HyOther {
	char *Name;
	int Rank;
};

// clang-format off
ParseTable parse_HyPos[] = {
	{ "HyPos", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(HyPos), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "x", TOK_F32_X, offsetof(HyPos, x), 0, NULL, 0, NULL },
	{ "y", TOK_F32_X, offsetof(HyPos, y), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// The format text on Name makes ".Owner.Name" yield a column called "owner" and not "name".
ParseTable parse_HyOwner[] = {
	{ "HyOwner", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(HyOwner), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Name", TOK_STRING_X | TOK_INDIRECT, offsetof(HyOwner, Name), 0, NULL, 0, "HTML_DONTUSENAME = 1" },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// Row 0 is the header and row 1 the "{", so fields start at row 2 and Level is row 3. The column
// callback test relies on that number, so rows added above Level would change it.
ParseTable parse_HyUnit[] = {
	{ "HyUnit", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(HyUnit), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Name",  TOK_STRING_X | TOK_INDIRECT | TOK_KEY, offsetof(HyUnit, Name), 0, NULL, 0, NULL },
	{ "Level", TOK_INT_X, offsetof(HyUnit, Level), 0, NULL, 0, "HTML_SVR_PARAM = 1" },
	{ "Items", TOK_INT_X | TOK_FIXED_ARRAY, offsetof(HyUnit, Items), 4, NULL, 0, NULL },
	{ "pos",   TOK_STRUCT_X, offsetof(HyUnit, pos), sizeof(HyPos), parse_HyPos, 0, NULL },
	{ "Owner", TOK_STRUCT_X | TOK_INDIRECT, offsetof(HyUnit, Owner), sizeof(HyOwner), parse_HyOwner, 0, NULL },
	{ "Speed", TOK_F32_X, offsetof(HyUnit, Speed), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_HyOther[] = {
	{ "HyOther", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(HyOther), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Name", TOK_STRING_X | TOK_INDIRECT, offsetof(HyOther, Name), 0, NULL, 0, NULL },
	{ "Rank", TOK_INT_X, offsetof(HyOther, Rank), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

void registerTables()
{
	// Each test calls registerTables first, so it can run alone or in any order. The calls
	// therefore repeat within one process.
	Earray_InitSystem();
	ParserSetTableInfoEx(parse_HyPos, sizeof(HyPos), "HyPos", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_HyOwner, sizeof(HyOwner), "HyOwner", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_HyUnit, sizeof(HyUnit), "HyUnit", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_HyOther, sizeof(HyOther), "HyOther", NULL, __FILE__, 0);
}

std::vector<std::string> columnNames(ParseTable *table)
{
	std::vector<std::string> names;
	// Skips the header and "{" and stops at "}", so only real columns are collected.
	for (int i = 2; TOK_GET_TYPE(table[i].type) != TOK_END; i++)
		names.push_back(table[i].name);
	// Row names are pooled without case: an earlier spelling may win.
	for (std::string &n : names)
		for (char &c : n)
			c = (char)tolower((unsigned char)c);
	return names;
}

// Writes one column of a struct as text, which lets the tests compare values without knowing the
// built layout. A field that writes nothing gives an empty string, and the estring is freed here.
std::string fieldText(ParseTable *table, int column, void *structptr)
{
	char *text = NULL;
	FieldWriteText(table, column, structptr, 0, &text, 0);
	std::string s = text ? text : "";
	estrDestroy(&text);
	return s;
}

} // namespace

// Names are the last path part, lengthened until unique; one-letter parts
// are dropped; "HTML_DONTUSENAME" takes the part before the last.
TEST(HybridObj, ColumnNamesAreShortAndUnique)
{
	registerTables();
	// Each field is a source name with a path into that source; the expected names are in lower
	// case because columnNames folds them.
	struct Case {
		std::vector<std::pair<const char *, const char *>> fields;
		std::vector<std::string> names;
	} cases[] = {
		{{{"main", ".Name"}, {"other", ".Name"}}, {"main_name", "other_name"}},
		{{{"main", ".pos.x"}, {"main", ".pos.y"}}, {"main_pos_0", "main_pos_1"}},
		{{{"main", ".Owner.Name"}, {"main", ".Level"}}, {"owner", "level"}},
		{{{"main", ".Level"}, {"other", ".Rank"}, {"main", ".Speed"}}, {"level", "rank", "speed"}},
	};
	for (const Case &c : cases) {
		HybridObjDef *def = HybridObjCreateDefault();
		// Sources come first, because a field refers to its source by name and an unknown name is
		// refused.
		ASSERT_TRUE(HybridObjAddSource(def, parse_HyUnit, "main"));
		ASSERT_TRUE(HybridObjAddSource(def, parse_HyOther, "other"));
		for (auto &f : c.fields)
			ASSERT_TRUE(HybridObjAddField(def, f.first, f.second)) << f.second;
		// The index counts fields from 0, so two added fields give 1.
		EXPECT_EQ(HybridObjLastFieldIndex(def), (int)c.fields.size() - 1);
		ParseTable *table = HybridObjGetTable(def);
		ASSERT_NE(table, nullptr);
		// The two ".Name" fields clash and take their source's name. For ".pos.x" and ".pos.y" the
		// one-letter parts are dropped, both become "main_pos", and a number tells them apart.
		EXPECT_EQ(columnNames(table), c.names) << c.fields[0].second;
		// Header, "{", the columns, "}" and the terminator.
		int n = (int)c.fields.size();
		EXPECT_STREQ(table[0].name, "HybridObject");
		// The count in the header covers the header, "{", the columns and "}", but not the
		// terminator. Two columns give 5, with "}" at row 4 and the terminator at row 5.
		EXPECT_EQ((int)((table[0].type & TOK_HEADER_NUMCOLUMNS_MASK) >> TOK_HEADER_NUMCOLUMNS_SHIFT), n + 3);
		EXPECT_EQ(TOK_GET_TYPE(table[1].type), (uint32_t)TOK_START);
		EXPECT_EQ(TOK_GET_TYPE(table[n + 2].type), (uint32_t)TOK_END);
		EXPECT_STREQ(table[n + 3].name, "");
		// The header row keeps the size of the struct in storeoffset; it must be a multiple of 4.
		EXPECT_EQ(table[0].storeoffset % 4, 0u);
		HybridObjDestroy(def);
	}
}

TEST(HybridObj, SourcesAndFieldsAreChecked)
{
	registerTables();
	// Collects the asserts raised by refused calls, so that their texts can be checked.
	HkAssertRecorder rec;
	HybridObjDef *def = HybridObjCreate("Rows");
	// -1 means no field yet. It is still -1 after the refused fields below, so a refusal leaves
	// nothing behind.
	EXPECT_EQ(HybridObjLastFieldIndex(def), -1);
	ASSERT_TRUE(HybridObjAddSource(def, parse_HyUnit, "main"));
	EXPECT_FALSE(HybridObjAddSource(def, parse_HyOther, "main"));
	EXPECT_EQ(rec.contains("Duplicate source objects named main in HybridObj"), 1);
	EXPECT_TRUE(HybridObjAddSource(def, parse_HyOther, "Main")) << "names are case-sensitive";
	EXPECT_FALSE(HybridObjAddField(def, "nosuch", ".Name"));
	EXPECT_EQ(rec.contains("Unknown source object named nosuch in HybridObj"), 1);
	// The earlier messages contain "HybridObj" too, so they must go before the check that the next
	// refusal is silent.
	rec.clear();
	EXPECT_FALSE(HybridObjAddField(def, "main", ".NoSuchField"));
	EXPECT_EQ(rec.contains("HybridObj"), 0) << "an unresolved path is refused silently";
	EXPECT_EQ(HybridObjLastFieldIndex(def), -1);
	EXPECT_TRUE(HybridObjAddField(def, "main", ".Level"));
	EXPECT_EQ(HybridObjLastFieldIndex(def), 0);
	// The name given to HybridObjCreate becomes the header name of the built table.
	EXPECT_STREQ(HybridObjGetTable(def)[0].name, "Rows");
	HybridObjDestroy(def);
}

// Values travel into the built struct; a source not passed keeps its
// columns at their defaults; a pair naming no source builds nothing.
TEST(HybridObj, BuildCopiesTheValuesOfThePassedSources)
{
	registerTables();
	HyOwner owner = {(char *)"Ada"};
	// The quotes in the name must arrive unchanged, and 1.5, -2.25 and 3.5 are exact in binary, so
	// rounding cannot blur the comparison.
	HyUnit unit = {(char *)"Scout \"one\"", 7, {10, 20, 30, 40}, {1.5f, -2.25f}, &owner, 3.5f};
	HyOther other = {(char *)"Second", 9};
	HybridObjDef *def = HybridObjCreateDefault();
	ASSERT_TRUE(HybridObjAddSource(def, parse_HyUnit, "main"));
	ASSERT_TRUE(HybridObjAddSource(def, parse_HyOther, "other"));
	// Columns follow the order of this list from row 2 on: name is 2, level 3, items 4, pos 5,
	// owner 6, speed 7 and rank 8. The numbers passed to fieldText below are these rows.
	const char *paths[][2] = {{"main", ".Name"}, {"main", ".Level"}, {"main", ".Items[2]"}, {"main", ".pos"},
		{"main", ".Owner.Name"}, {"main", ".Speed"}, {"other", ".Rank"}};
	for (auto &p : paths)
		ASSERT_TRUE(HybridObjAddField(def, p[0], p[1])) << p[1];
	ParseTable *table = HybridObjGetTable(def);
	// The index in ".Items[2]" picks the element (30) but does not appear in the column name.
	EXPECT_EQ(columnNames(table), (std::vector<std::string>{"name", "level", "items", "pos", "owner", "speed", "rank"}));
	EXPECT_FALSE(table[4].type & (TOK_FIXED_ARRAY | TOK_EARRAY)) << "one element: a single-value column";
	EXPECT_FALSE(table[2].type & TOK_KEY) << "the key flag is dropped";

	// Sources are passed as pairs of name and struct, under the names given to HybridObjAddSource.
	void *row = HybridObjBuild2(def, "main", &unit, "other", &other);
	ASSERT_NE(row, nullptr);
	EXPECT_EQ(fieldText(table, 2, row), "Scout \"one\"");
	EXPECT_EQ(fieldText(table, 3, row), "7");
	EXPECT_EQ(fieldText(table, 4, row), "30");
	EXPECT_EQ(fieldText(table, 6, row), "Ada");
	EXPECT_EQ(fieldText(table, 7, row), "3.5");
	EXPECT_EQ(fieldText(table, 8, row), "9");
	// The built struct has no C type, so the member is found through the offset in its table row.
	// The column is embedded, so that address is the HyPos itself and not a pointer to it.
	const HyPos *pos = (const HyPos *)((const char *)row + table[5].storeoffset);
	EXPECT_FLOAT_EQ(pos->x, 1.5f) << "an embedded struct column";
	EXPECT_FLOAT_EQ(pos->y, -2.25f);
	// A row is destroyed through its definition, so this has to happen before HybridObjDestroy.
	HybridObjDestroyStruct(def, row);

	row = HybridObjBuild1(def, "main", &unit);
	ASSERT_NE(row, nullptr);
	EXPECT_EQ(fieldText(table, 3, row), "7");
	EXPECT_EQ(fieldText(table, 8, row), "0") << "the missing source's column keeps its default";
	HybridObjDestroyStruct(def, row);

	EXPECT_EQ(HybridObjBuild1(def, "nosuch", &unit), nullptr);
	HybridObjDestroy(def);
}

// One call of the column callback. isSourceTable is true when source is a table that was added as
// a source, and false when the field was reached through one, as with parse_HyOwner.
struct SeenColumn {
	ParseTable *source;
	int sourceColumn, builtRow;
	bool isSourceTable;
};
void onColumn(ParseTable *source, int sourceColumn, ParseTable *built, int builtRow, bool isSourceTable, void *ud)
{
	((std::vector<SeenColumn> *)ud)->push_back({source, sourceColumn, builtRow, isSourceTable});
	built[builtRow].type |= TOK_NO_TEXT_SAVE; // a callback may change the built row
}

// The column callback sees every column once per build, with the table
// that holds the source field; adding a field drops the built table.
TEST(HybridObj, ColumnCallbackSeesEveryColumn)
{
	registerTables();
	std::vector<SeenColumn> seen;
	HybridObjDef *def = HybridObjCreateDefault();
	// Set before the first HybridObjGetTable, because the callback runs while the table is built.
	// The vector is passed as user data and has to outlive those builds.
	HybridObjSetColumnCallback(def, onColumn, &seen);
	ASSERT_TRUE(HybridObjAddSource(def, parse_HyUnit, "main"));
	ASSERT_TRUE(HybridObjAddField(def, "main", ".Level"));
	ASSERT_TRUE(HybridObjAddField(def, "main", ".Owner.Name"));
	ParseTable *table = HybridObjGetTable(def);
	ASSERT_EQ(seen.size(), 2u);
	EXPECT_EQ(seen[0].source, parse_HyUnit);
	// Level is row 3 of parse_HyUnit but the first column of the built table, which is row 2.
	EXPECT_EQ(seen[0].sourceColumn, 3);
	EXPECT_EQ(seen[0].builtRow, 2);
	EXPECT_TRUE(seen[0].isSourceTable);
	EXPECT_EQ(seen[1].source, parse_HyOwner);
	EXPECT_FALSE(seen[1].isSourceTable);
	// The flag set inside the callback is still on the finished table, so the callback works on
	// the real rows.
	EXPECT_TRUE(table[3].type & TOK_NO_TEXT_SAVE);
	HybridObjGetTable(def);
	EXPECT_EQ(seen.size(), 2u) << "built once";
	// After this the pointer in table is no longer used. The rebuild reports all three columns, so
	// the total goes from 2 to 5.
	ASSERT_TRUE(HybridObjAddField(def, "main", ".Speed"));
	HybridObjGetTable(def);
	EXPECT_EQ(seen.size(), 5u) << "built again with three columns";
	HybridObjDestroy(def);
}

// The copy is the caller's: it outlives the definition.
TEST(HybridObj, TableCopyOutlivesTheDefinition)
{
	registerTables();
	HybridObjDef *def = HybridObjCreateDefault();
	HybridObjSetForFilteredList(def);
	ASSERT_TRUE(HybridObjAddSource(def, parse_HyUnit, "main"));
	ASSERT_TRUE(HybridObjAddField(def, "main", ".Level"));
	ASSERT_TRUE(HybridObjAddField(def, "main", ".Name"));
	// The members not listed are zero, so Owner is NULL; only Level and Name become columns here.
	HyUnit unit = {(char *)"Knight", 12};
	void *row = HybridObjBuild1(def, "main", &unit);
	// Both the row and the table copy are taken while the definition still exists; from then on
	// they have to do without it.
	ParseTable *copy = HybridObjCopyTable(def);
	HybridObjDestroy(def);
	ASSERT_NE(copy, nullptr);
	EXPECT_EQ(columnNames(copy), (std::vector<std::string>{"level", "name"}));
	EXPECT_EQ(fieldText(copy, 2, row), "12");
	EXPECT_EQ(fieldText(copy, 3, row), "Knight");
	// With the definition gone, the copy is what tells how to free the row. The row must therefore
	// be destroyed before the copy is.
	StructDestroyVoid(copy, row);
	HybridObjFreeTableCopy(copy);
}
