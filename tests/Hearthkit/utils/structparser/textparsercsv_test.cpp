// CSV export: constant columns dropped unless included, excluded paths,
// column order by occurrence, the naming rules (last word, index words,
// the word before, the position in a group), quoting and single-space
// empties, rows after the header, the flattening filter; a dump of hostile texts left for the host's csv module to read
// (exports_readback).
#include "hk_test.h"

#include <stddef.h>
#include <string.h>

#include <string>
#include <vector>

#include <windows.h>

#include "earray.h"
#include "estring.h"
#include "hk_readall.h"
#include "hk_tempfiles.h"
#include "memtrack.h"
#include "nameValuePair.h"
#include "structmemory.h"
#include "textparser.h"
#include "textparsercallbacks_string.h"
#include "textparsercsv.h"

// Turns compact item specs into CsvItem structs, sends them through a CSV write session into a
// temporary file and compares the text of that file with the expected text. Most cases go through
// exportOf, which opens the session, adds the items, closes it and reads the file back. The gzip
// case and the dump drive a session themselves, and the filter case calls the flattening function
// with no session at all. The parse tables must be registered before a session opens, which the
// global environment does ahead of the tests.
extern int giCurAutoRunStep;
extern "C" void Struct_NameValuePair_AutoGen(void);
extern "C" void Struct_ParserWriteCSVSession_SingleStruct_AutoGen(void);
extern "C" void Struct_ParserWriteCSVSession_Column_AutoGen(void);
extern "C" void Struct_TempColumn_AutoGen(void);
extern ParseTable parse_NameValuePair[];

namespace {

struct Part {
	int size;
	char *name;
};
struct Item {
	int id;
	char *name;
	int fixed;
	float weight;
	Part part;
	int *list;
	NameValuePair **extras;
};
// clang-format off
ParseTable parse_CsvPart[] = {
	{ "CsvPart", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Part), 0, NULL, 0, NULL },
	{ "size", TOK_INT_X, offsetof(Part, size), 0, NULL, 0, NULL },
	{ "title", TOK_STRING_X | TOK_INDIRECT, offsetof(Part, name), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// Column paths are built from these table names, not from the C++ members. The member "name" is
// called "title" here and in parse_CsvPart, which gives the paths ".title" and ".part.title" that
// the naming test relies on.
ParseTable parse_CsvItem[] = {
	{ "CsvItem", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Item), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "id",     TOK_INT_X, offsetof(Item, id), 0, NULL, 0, NULL },
	{ "title",  TOK_STRING_X | TOK_INDIRECT, offsetof(Item, name), 0, NULL, 0, NULL },
	{ "fixed",  TOK_INT_X, offsetof(Item, fixed), 0, NULL, 0, NULL },
	{ "weight", TOK_F32_X, offsetof(Item, weight), 0, NULL, 0, NULL },
	{ "part",   TOK_STRUCT_X, offsetof(Item, part), sizeof(Part), parse_CsvPart, 0, NULL },
	{ "list",   TOK_INT_X | TOK_EARRAY, offsetof(Item, list), 0, NULL, 0, NULL },
	{ "extras", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(Item, extras), sizeof(NameValuePair), parse_NameValuePair, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

struct CsvEnv : testing::Environment {
	void SetUp() override
	{
		Earray_InitSystem();
		TextParserInitValueClasses();
		giCurAutoRunStep = 7;
		Struct_NameValuePair_AutoGen();
		Struct_ParserWriteCSVSession_SingleStruct_AutoGen();
		Struct_ParserWriteCSVSession_Column_AutoGen();
		Struct_TempColumn_AutoGen();
		ParserSetTableInfoEx(parse_CsvPart, sizeof(Part), "CsvPart", NULL, __FILE__, 0);
		ParserSetTableInfoEx(parse_CsvItem, sizeof(Item), "CsvItem", NULL, __FILE__, 0);
	}
};
// googletest takes ownership of the environment object and runs its SetUp before the first test.
// The constant exists so that the registration runs during static initialisation.
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new CsvEnv);

struct ItemSpec {
	int id;
	const char *name;
	int fixed;
	float weight;
	int partSize;
	const char *partName;
	std::vector<int> list;
	std::vector<std::pair<const char *, const char *>> extras;
};

// The caller owns the result and must free it with StructDestroy, so the strings are allocated
// copies and never the literals of the spec. A null name stays null, while "" becomes an allocated
// empty string.
Item *makeItem(const ItemSpec &s)
{
	Item *it = (Item *)StructCreate(parse_CsvItem);
	it->id = s.id;
	it->name = s.name ? StructAllocString(s.name) : nullptr;
	it->fixed = s.fixed;
	it->weight = s.weight;
	it->part.size = s.partSize;
	it->part.name = s.partName ? StructAllocString(s.partName) : nullptr;
	for (int v : s.list)
		ea32Push(&it->list, v);
	for (auto &e : s.extras)
		SetValueInNameValuePairs(&it->extras, e.first, e.second);
	return it;
}

// With deciding at 0 the columns are settled from all added items; with 2 they are settled from
// the first two, and later rows must fit them.
std::string exportOf(const std::vector<ItemSpec> &items, const std::vector<const char *> &include,
	const std::vector<const char *> &exclude, int deciding)
{
	std::string path = hkTestFolder("hk_csv_") + "out.csv";
	char **inc = nullptr, **exc = nullptr;
	for (const char *p : include)
		eaPush(&inc, (char *)p);
	for (const char *p : exclude)
		eaPush(&exc, (char *)p);
	ParserWriteCSVSession *s = ParserWriteCSVSessionOpen(path.c_str(), parse_CsvItem, inc, exc, deciding);
	eaDestroy(&inc); // the session keeps copies
	eaDestroy(&exc);
	EXPECT_TRUE(s);
	// A function that returns a value cannot use ASSERT_TRUE, hence the plain check and the early
	// return after the EXPECT.
	if (!s)
		return "";
	for (const ItemSpec &spec : items) {
		Item *it = makeItem(spec);
		ParserWriteCSVSessionAdd(s, it);
		// The item is freed before the session closes, so a session that kept pointers into it
		// would fail the text comparison.
		StructDestroy(parse_CsvItem, it);
	}
	ParserWriteCSVSessionClose(s);
	return hkReadWholeFile(path.c_str(), "<missing>");
}

TEST(CsvExport, ConstantColumnsAreDroppedUnlessIncluded)
{
	// The title has two different values, a and b, and stays. The value 5 of "fixed" is the same
	// in all three rows, so that column goes unless its path is included.
	std::vector<ItemSpec> items = {
		{1, "a", 5, 0, 0, nullptr, {}, {}},
		{2, "b", 5, 0, 0, nullptr, {}, {}},
		{3, "b", 5, 0, 0, nullptr, {}, {}},
	};
	EXPECT_EQ(exportOf(items, {}, {}, 0), "id, title\n1, a\n2, b\n3, b\n");
	EXPECT_EQ(exportOf(items, {".fixed"}, {}, 0), "id, title, fixed\n1, a, 5\n2, b, 5\n3, b, 5\n");
	EXPECT_EQ(exportOf(items, {".fixed"}, {".id"}, 0), "title, fixed\na, 5\nb, 5\nb, 5\n");
	// Values that differ only in case are the same value.
	std::vector<ItemSpec> caseOnly = {{1, "Same", 0, 0, 0, nullptr, {}, {}}, {2, "sAME", 0, 0, 0, nullptr, {}, {}}};
	EXPECT_EQ(exportOf(caseOnly, {}, {}, 0), "id\n1\n2\n");
}

// Columns by how often their path occurred; zero and empty values are no
// values; names from the last word, index words joined to the word before.
TEST(CsvExport, ColumnsByOccurrenceWithTheirNames)
{
	// Occurrences are id 3, weight 2, list_0 2 (the 0 in the third item does not count), list_1 2,
	// size 1 and title 1. In the expected text equal counts follow first appearance: size is met
	// in item 2, title not until item 3. Size has one value but lacks it in two rows, so it is not
	// constant.
	std::vector<ItemSpec> items = {
		{1, nullptr, 0, 0.5f, 0, nullptr, {7}, {}},
		{2, "", 0, 0, 4, nullptr, {8, 9}, {}},
		{3, "x", 0, 1.5f, 0, nullptr, {0, 3}, {}},
	};
	EXPECT_EQ(exportOf(items, {}, {}, 0),
		"id, weight, list_0, list_1, size, title\n"
		"1, 0.5, 7,  ,  ,  \n"
		"2,  , 8, 9, 4,  \n"
		"3, 1.5,  , 3,  , x\n");
}

TEST(CsvExport, EqualNamesTakeTheWordBeforeOrTheirPosition)
{
	std::vector<ItemSpec> items = {
		{1, "n1", 0, 0, 0, "p1", {}, {}},
		{2, "n2", 0, 0, 0, "p2", {}, {}},
	};
	// ".title" has no word left: its position in the group; ".part.title" takes "part".
	EXPECT_EQ(exportOf(items, {}, {}, 0), "id, 0_title, part_title\n1, n1, p1\n2, n2, p2\n");
}

TEST(CsvExport, QuotingAndSingleSpaceEmpties)
{
	// Comma, quote, CR and LF put the field in quotes, and a quote inside is doubled, so a lone
	// quote is written as four. Semicolon and tab need no quoting.
	struct Case {
		const char *value, *written;
	} cases[] = {
		{"plain", "plain"},
		{"a,b", "\"a,b\""},
		{"say \"hi\"", "\"say \"\"hi\"\"\""},
		{"two\nlines", "\"two\nlines\""},
		{"cr\rhere", "\"cr\rhere\""},
		{"\"", "\"\"\"\""},
		{"semi;colon tab\t", "semi;colon tab\t"},
	};
	for (const Case &c : cases) {
		// The second item has no title. Without it the title would be constant and its column
		// dropped; with it the row also shows an empty cell as one space.
		std::vector<ItemSpec> items = {{1, c.value, 0, 0, 0, nullptr, {}, {}}, {2, nullptr, 0, 0, 0, nullptr, {}, {}}};
		EXPECT_EQ(exportOf(items, {}, {}, 0), std::string("id, title\n1, ") + c.written + "\n2,  \n") << c.value;
	}
}

TEST(CsvExport, RowsAfterTheHeaderAreWrittenAtOnceAndLoseNewPaths)
{
	// The first two items settle on id and title. The last item has no values at all and still
	// gets a row of two blank cells.
	std::vector<ItemSpec> items = {
		{1, "a", 0, 0, 0, nullptr, {}, {}},
		{2, "b", 0, 0, 0, nullptr, {}, {}},
		{3, "c", 0, 2.0f, 9, nullptr, {}, {}}, // weight and size are no columns
		{0, nullptr, 0, 0, 0, nullptr, {}, {}},
	};
	EXPECT_EQ(exportOf(items, {}, {}, 2), "id, title\n1, a\n2, b\n3, c\n ,  \n");
}

// Returning true drops the pair; returning false keeps it under the path as edited here, so ".id"
// becomes "root.id".
bool renameAndDrop(ParseTable *table, const void *, int column, int, char **pathText, const char *valueText, void *ud)
{
	++*(int *)ud;
	if (!strcmp(valueText, "drop me"))
		return true;
	estrInsert(pathText, 0, "root", 4);
	return false;
}

TEST(CsvExport, FlatteningFilterRewritesAndDrops)
{
	Item *it = makeItem({4, "drop me", 6, 0, 0, "kept", {}, {}});
	NameValuePair **pairs = nullptr;
	int asked = 0;
	EXPECT_TRUE(ParserStructToNameValuePairs(parse_CsvItem, it, &pairs, renameAndDrop, &asked));
	// The filter is asked about id, title, fixed and part.title. The zero weight, the zero size
	// and the empty arrays never reach it.
	EXPECT_EQ(asked, 4);
	std::string got;
	for (int i = 0; i < eaSize(&pairs); i++)
		got += std::string(pairs[i]->pName) + "=" + pairs[i]->pValue + ";";
	EXPECT_EQ(got, "root.id=4;root.fixed=6;root.part.title=kept;");
	eaDestroyStruct(&pairs, parse_NameValuePair);
	StructDestroy(parse_CsvItem, it);
}

TEST(CsvExport, GzNamesAreWrittenCompressed)
{
	std::string path = hkTestFolder("hk_csv_") + "out.csv.gz";
	ParserWriteCSVSession *s = ParserWriteCSVSessionOpen(path.c_str(), parse_CsvItem, NULL, NULL, 0);
	ASSERT_TRUE(s);
	for (int id : {1, 2}) {
		Item *it = makeItem({id, "z", 0, 0, 0, nullptr, {}, {}});
		ParserWriteCSVSessionAdd(s, it);
		StructDestroy(parse_CsvItem, it);
	}
	ParserWriteCSVSessionClose(s);
	std::string raw = hkReadWholeFile(path.c_str(), "<missing>");
	// The size is checked before indexing. If the file were absent, the text "<missing>" would
	// pass this check but fail the next two, which look for the gzip signature.
	ASSERT_GE(raw.size(), 2u);
	EXPECT_EQ((unsigned char)raw[0], 0x1f);
	EXPECT_EQ((unsigned char)raw[1], 0x8b);
	EXPECT_EQ(ParserWriteCSVSessionOpen((hkTestFolder("hk_csv_") + "no/such/dir/x.csv").c_str(), parse_CsvItem, NULL,
				  NULL, 0),
		nullptr);
	ParserWriteCSVSessionClose(NULL);
}

// ---- the dump the host reads back with its csv module ------------------------------------------

std::string hex(const std::string &s)
{
	static const char digits[] = "0123456789abcdef";
	std::string out;
	// The bytes are read as unsigned, since a negative char such as 0xc3 would index before the
	// digits. That byte gives "c3".
	for (unsigned char c : s) {
		out += digits[c >> 4];
		out += digits[c & 15];
	}
	// An empty text becomes "-", so that each line of the expected file still has two words.
	return out.empty() ? "-" : out;
}

TEST(CsvExport, HostileTextsDumpForTheHost)
{
	const char *texts[] = {
		"plain", "a,b", "say \"hi\", then go", "two\nlines", "cr\rhere\r\n", "\"", ",", "\"\"\"",
		"trailing space ", "\xc3\xbc" "n" "\xc3\xaf" "c" "\xc3\xb8" "d" "\xc3\xa9", "back\\slash", "tab\there", "'single'",
		"-- not a comment", "=1+2", nullptr,
	};
	CreateDirectoryA("exports", NULL);
	// The first four texts all differ, so the title column is settled before the harder ones
	// arrive.
	ParserWriteCSVSession *s = ParserWriteCSVSessionOpen("exports/csv_hostile.csv", parse_CsvItem, NULL, NULL, 4);
	ASSERT_TRUE(s);
	std::string expected = hex("id") + " " + hex("title") + "\n";
	int id = 0;
	for (const char *t : texts) {
		Item *it = makeItem({++id, t, 0, 0, 0, nullptr, {}, {}});
		ParserWriteCSVSessionAdd(s, it);
		StructDestroy(parse_CsvItem, it);
		expected += hex(std::to_string(id)) + " " + hex(t ? t : "") + "\n";
	}
	ParserWriteCSVSessionClose(s);
	ASSERT_TRUE(hkWriteBytes("exports/csv_hostile.expected", expected));
	std::string written = hkReadWholeFile("exports/csv_hostile.csv", "<missing>");
	// 22 characters are the header (10), the first row (9) and "2, " (3), which stops just before
	// the quoted text.
	EXPECT_EQ(written.substr(0, 22), "id, title\n1, plain\n2, ");
}

} // namespace
