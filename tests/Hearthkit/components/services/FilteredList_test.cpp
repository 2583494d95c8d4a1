// Filtered object lists over a Resource Dictionary: the filter, the
// records' columns, sorting, paging and the keys of every match.
#include <stddef.h>
#include <string.h>

#include <string>
#include <vector>

#include "hk_asserthook.h"
#include "hk_autoruns.h"
#include "hk_test.h"

#include "FilteredList.h"
#include "ResourceInfo.h"
#include "earray.h"
#include "estring.h"
#include "parsetable.h"
#include "parsetableinfo.h"
#include "textparserarrays.h"
#include "textparserformat.h"

#define HK_MEMTRACK_CRT_NAMES
#include "memtrack.h"

namespace {

struct FlUnit {
	char *Name;
	int Level;
	int Team;
};

// clang-format off
ParseTable parse_FlUnit[] = {
	{ "FlUnit", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(FlUnit), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Name",  TOK_STRING_X | TOK_INDIRECT | TOK_KEY, offsetof(FlUnit, Name), 0, NULL, 0, NULL },
	{ "Level", TOK_INT_X, offsetof(FlUnit, Level), 0, NULL, 0, NULL },
	{ "Team",  TOK_INT_X, offsetof(FlUnit, Team), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

// 30 units registered in a scrambled order: "U00".."U29", Level = 100 - i,
// Team = i % 6 (team 5 holds five of them).
struct Units {
	std::vector<FlUnit> units;
	std::vector<std::string> names;
	FlUnit **array = nullptr;
	std::vector<std::string> iterationOrder;
	Units()
	{
		ParserSetTableInfoEx(parse_FlUnit, sizeof(FlUnit), "FlUnit", NULL, __FILE__, 0);
		units.resize(30);
		names.resize(30);
		for (int i = 0; i < 30; i++) {
			char buf[8] = {'U', (char)('0' + i / 10), (char)('0' + i % 10), 0};
			names[i] = buf;
			units[i] = FlUnit{(char *)names[i].c_str(), 100 - i, i % 6};
		}
		for (int k = 0; k < 30; k++) {
			int i = (k * 7) % 30; // 7 is prime to 30: every unit once
			eaPush(&array, &units[i]);
			iterationOrder.push_back(names[i]);
		}
		resRegisterDictionaryForEArray("FlUnits", "Test", 0, (void ***)&array, parse_FlUnit, __FILE__, __LINE__);
	}
};

Units &units()
{
	static Units *u = new Units();
	return *u;
}

struct Made {
	FilteredListResult *result = nullptr;
	std::vector<std::string> keys;
	~Made() { filteredListDestroy(result); }
};

void make(Made *m, const char *filter, std::vector<const char *> columns, int limit, int offset,
	const char *linkFormat = NULL, const char *dict = "FlUnits")
{
	units();
	char **cols = NULL;
	for (const char *c : columns)
		eaPush(&cols, (char *)c);
	char **keys = NULL;
	m->result = filteredListCreate("Units", filter, cols, parse_FlUnit, filteredListResDictBegin,
		filteredListResDictNext, filteredListResDictEnd, (void *)dict, linkFormat, &keys, limit, offset, false);
	for (int i = 0; i < eaSize(&keys); i++) {
		m->keys.push_back(keys[i]);
		free(keys[i]);
	}
	eaDestroy(&keys);
	eaDestroy(&cols);
}

ParseTable *recordTable(const FilteredListResult *r)
{
	for (int i = 0; TOK_GET_TYPE(r->table[i].type) != TOK_END || ParseTableRowIsHeader(r->table, i); i++)
		if (!ParseTableRowIsHeader(r->table, i) && r->table[i].name && strcmp(r->table[i].name, "Objects") == 0)
			return (ParseTable *)r->table[i].subtable;
	return nullptr;
}

std::vector<std::string> rowNames(ParseTable *t)
{
	std::vector<std::string> names;
	for (int i = 2; TOK_GET_TYPE(t[i].type) != TOK_END; i++)
		names.push_back(t[i].name);
	return names;
}

// One column of every record, as text.
std::vector<std::string> column(const FilteredListResult *r, int row)
{
	std::vector<std::string> out;
	ParseTable *t = recordTable(r);
	for (int i = 0; i < eaSize(&r->list->Objects); i++) {
		char *text = NULL;
		FieldWriteText(t, row, r->list->Objects[i], 0, &text, 0);
		out.push_back(text ? text : "");
		estrDestroy(&text);
	}
	return out;
}

std::vector<std::string> unitNames(int from, int to)
{
	std::vector<std::string> out;
	for (int i = from; i <= to; i++)
		out.push_back(units().names[i]);
	return out;
}

} // namespace

// 25 matches (Team < 5) sorted by the first column (Name); offset and
// limit page them; outKeys holds every match in iteration order.
TEST(FilteredList, PagingOfTheSortedMatches)
{
	std::vector<std::string> matches; // sorted by name
	for (int i = 0; i < 30; i++)
		if (i % 6 != 5)
			matches.push_back(units().names[i]);
	ASSERT_EQ(matches.size(), 25u);
	std::vector<std::string> iterMatches;
	for (const std::string &n : units().iterationOrder)
		if (units().units[(size_t)(n[1] - '0') * 10 + (size_t)(n[2] - '0')].Team != 5)
			iterMatches.push_back(n);

	struct Case {
		int offset, limit;
		int first, count, more; // first: index into matches
	} cases[] = {
		{10, 10, 10, 10, 5}, // records 11 to 20
		{0, 0, 0, 25, 0},
		{0, 10, 0, 10, 15},
		{20, 10, 20, 5, 0},
		{25, 10, 25, 0, 0},
		{40, 10, 25, 0, 0}, // beyond the matches: an empty page
		{3, 25, 3, 22, 0},
	};
	for (const Case &c : cases) {
		Made m;
		make(&m, "me.Team < 5", {".Name", ".Level"}, c.limit, c.offset);
		ASSERT_NE(m.result, nullptr);
		FilteredListReturn *list = m.result->list;
		SCOPED_TRACE(testing::Message() << "offset " << c.offset << " limit " << c.limit);
		EXPECT_EQ(list->offset, c.offset) << "the value asked for";
		EXPECT_EQ(list->limit, c.limit);
		EXPECT_EQ(list->count, c.count);
		EXPECT_EQ(list->more, c.more);
		EXPECT_STREQ(list->Title, "Units");
		EXPECT_EQ(column(m.result, 2),
			std::vector<std::string>(matches.begin() + c.first, matches.begin() + c.first + c.count));
		EXPECT_EQ(m.keys, iterMatches) << "every match, before sorting and paging";
		EXPECT_EQ(m.result->bHybrid, 1);
	}
}

// The key column stands in for no columns; a link format adds the link
// column first; a column in parentheses is added without them and orders
// the records.
TEST(FilteredList, ColumnsLinksAndTheSortColumn)
{
	{
		Made m;
		make(&m, "1", {}, 0, 0);
		ASSERT_NE(m.result, nullptr);
		EXPECT_EQ(m.result->list->count, 30) << "\"1\" matches every object";
		EXPECT_EQ(rowNames(recordTable(m.result)), std::vector<std::string>{"Name"});
		EXPECT_EQ(column(m.result, 2), unitNames(0, 29));
	}
	{
		Made m;
		make(&m, "me.Level >= 98", {}, 0, 0, "/units/%s?name=%s");
		ASSERT_NE(m.result, nullptr);
		EXPECT_EQ(rowNames(recordTable(m.result)), (std::vector<std::string>{"Link", "Name"}));
		EXPECT_EQ(column(m.result, 2),
			(std::vector<std::string>{"/units/U00?name=U00", "/units/U01?name=U01", "/units/U02?name=U02"}));
		int suffix = 0;
		EXPECT_TRUE(GetIntFromTPIFormatString(&recordTable(m.result)[2], "HTML_LINKOVERRIDE", &suffix));
	}
	{
		Made m;
		make(&m, "me.Team = 1", {".Name", "(.Level)"}, 2, 1);
		ASSERT_NE(m.result, nullptr);
		EXPECT_EQ(rowNames(recordTable(m.result)), (std::vector<std::string>{"Name", "Level"}));
		// Team 1: U01 (99), U07 (93), U13 (87), U19 (81), U25 (75); by level: U25, U19, U13, ...
		EXPECT_EQ(column(m.result, 2), (std::vector<std::string>{"U19", "U13"}));
		EXPECT_EQ(column(m.result, 3), (std::vector<std::string>{"81", "87"}));
		EXPECT_EQ(m.result->list->more, 2);
	}
	{
		Made m;
		make(&m, "1", {".NoSuchField", ".Level"}, 0, 0);
		ASSERT_NE(m.result, nullptr);
		EXPECT_EQ(rowNames(recordTable(m.result)), std::vector<std::string>{"Level"})
			<< "a column that cannot be added is left out";
		EXPECT_EQ(m.result->list->count, 30);
	}
}

// An empty dictionary never compiles the filter; a filter that does not
// compile is reported by the expression layer and matches nothing; an
// object table that cannot be a source gives no list.
TEST(FilteredList, EmptyDictionariesBadFiltersAndBadTables)
{
	FlUnit **none = NULL;
	units();
	resRegisterDictionaryForEArray("FlEmpty", "Test", 0, (void ***)&none, parse_FlUnit, __FILE__, __LINE__);
	{
		HkAssertRecorder rec;
		Made m;
		make(&m, "(((", {".Name"}, 10, 0, NULL, "FlEmpty");
		ASSERT_NE(m.result, nullptr);
		EXPECT_EQ(m.result->list->count, 0);
		EXPECT_EQ(m.result->list->more, 0);
		EXPECT_EQ(rec.errors(), 0) << "the filter is never compiled";
	}
	{
		HkAssertRecorder rec;
		Made m;
		make(&m, "me.Level >", {".Name"}, 0, 0);
		ASSERT_NE(m.result, nullptr);
		EXPECT_EQ(m.result->list->count, 0);
		EXPECT_GE(rec.count(), 1) << "the bad filter is reported";
		EXPECT_EQ(units().units[3].Level, 97) << "the objects are untouched";
	}
	{
		HkAssertRecorder rec;
		char **keys = NULL;
		FilteredListResult *r = filteredListCreate("x", "1", NULL, NULL, filteredListResDictBegin,
			filteredListResDictNext, filteredListResDictEnd, (void *)"FlUnits", NULL, &keys, 0, 0, false);
		EXPECT_EQ(r, nullptr);
		EXPECT_EQ(rec.contains("Couldn't add hybrid object while making filtered list"), 1);
		EXPECT_EQ(eaSize(&keys), 0);
	}
}
