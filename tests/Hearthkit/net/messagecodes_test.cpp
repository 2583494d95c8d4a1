// The library's message-code tables after start-up: each registered once
// under its source name with the names and values of the data file, the two
// launcher tables continued by the controller tables, and the registry's
// refusals of a second table of a name and of a second tail.
#include "hk_test.h"
#include "hk_asserthook.h"

#include <map>
#include <string>
#include <vector>

#include "autorun.h"
#include "earray.h"
#include "structdefines.h"
#include "ControllerLink_h_enums.h"
#include "LauncherComm_h_enums.h"
#include "packet_h_enums.h"

namespace {

struct Code {
	const char *table;
	const char *key;
	int value;
};

// clang-format off
const Code kCodes[] = {
#define HK_MSGCODE(table, key, value) {table, key, value},
#include "messagecodes_tables.inc"
#undef HK_MSGCODE
};
// clang-format on

std::vector<std::string> tableNames()
{
	std::vector<std::string> names;
	for (const Code &c : kCodes)
		if (names.empty() || names.back() != c.table)
			names.push_back(c.table);
	return names;
}

std::vector<const Code *> rowsOf(const std::string &table)
{
	std::vector<const Code *> rows;
	for (const Code &c : kCodes)
		if (table == c.table)
			rows.push_back(&c);
	return rows;
}

class MessageCodes : public testing::Test {
  protected:
	static void SetUpTestSuite() { hearthkitDoAutoRuns(); }
};

} // namespace

TEST_F(MessageCodes, FourteenTablesHoldTheirRowsInOrder)
{
	// The tail each table ends in (none: a plain end entry).
	const std::map<std::string, std::string> tails = {
		{"LauncherAnswer", "ToControllerMsg"},
		{"LauncherQueryCommands", "FromControllerMsg"},
	};
	std::vector<std::string> names = tableNames();
	ASSERT_EQ(names.size(), 14u);
	EXPECT_EQ(sizeof(kCodes) / sizeof(kCodes[0]), 328u);
	for (const std::string &name : names) {
		SCOPED_TRACE(name);
		StaticDefine *list = FindNamedStaticDefine(name.c_str());
		ASSERT_NE(list, nullptr);
		EXPECT_STREQ(StaticDefineGetName(list), name.c_str());
		ASSERT_EQ(list[0].key, DEFINE_INT);
		EXPECT_NE(list[0].value, 0) << "registration builds the lookup record";
		std::vector<const Code *> rows = rowsOf(name);
		size_t i = 1;
		for (const Code *row : rows) {
			SCOPED_TRACE(row->key);
			ASSERT_GE((uintptr_t)list[i].key, 0x10000u);
			EXPECT_STREQ(list[i].key, row->key);
			EXPECT_EQ(list[i].value, row->value);
			i++;
		}
		auto t = tails.find(name);
		if (t == tails.end()) {
			EXPECT_EQ(list[i].key, DEFINE_END);
			EXPECT_EQ(list[i].value, 0);
		} else {
			EXPECT_EQ(list[i].key, DEFINE_TAIL);
			EXPECT_EQ((StaticDefine *)list[i].value, FindNamedStaticDefine(t->second.c_str()));
		}
	}
}

TEST_F(MessageCodes, EveryNameAndValueLooksUpBothWays)
{
	for (const Code &c : kCodes) {
		SCOPED_TRACE(std::string(c.table) + " " + c.key);
		StaticDefine *list = FindNamedStaticDefine(c.table);
		ASSERT_NE(list, nullptr);
		EXPECT_EQ(StaticDefineIntLookupInt(list, c.key, -999), c.value);
		EXPECT_STREQ(StaticDefineIntRevLookup(list, c.value), c.key);
	}
}

TEST_F(MessageCodes, LauncherTablesContinueInTheControllerTables)
{
	StaticDefine *answer = FindNamedStaticDefine("LauncherAnswer");
	StaticDefine *query = FindNamedStaticDefine("LauncherQueryCommands");
	ASSERT_NE(answer, nullptr);
	ASSERT_NE(query, nullptr);
	EXPECT_STREQ(StaticDefineIntRevLookup(answer, 60), "_ANSWER_VELDANE_ERROR_IS_FINISHED_WITH_SERVER");
	// Where the ranges meet the table's own name comes first.
	EXPECT_STREQ(StaticDefineIntRevLookup(answer, 57), "ANSWER_PROCESS_CLOSED");
	EXPECT_STREQ(StaticDefineIntRevLookup(query, 36), "REGISTEREXISTINGPROCESS");
	// Every name of the tail is found through the joined table, and every value
	// but the shared one gives the tail's name.
	const struct {
		StaticDefine *joined;
		const char *tail;
		int shared;
	} joins[] = {{answer, "ToControllerMsg", 57}, {query, "FromControllerMsg", 36}};
	for (const auto &j : joins) {
		SCOPED_TRACE(j.tail);
		for (const Code *row : rowsOf(j.tail)) {
			SCOPED_TRACE(row->key);
			EXPECT_EQ(StaticDefineIntLookupInt(j.joined, row->key, -999), row->value);
			if (row->value != j.shared) {
				EXPECT_STREQ(StaticDefineIntRevLookup(j.joined, row->value), row->key);
			}
		}
	}
	const char **keys = nullptr;
	int *values = nullptr;
	StaticDefineGetAllValues(answer, &keys, &values);
	ASSERT_EQ(eaSize(&keys), 5 + 48);
	EXPECT_STREQ(keys[4], "_ANSWER_CLIENT_REQUESTS_OPEN_MONITORING_URL");
	EXPECT_STREQ(keys[5], "CONNECT");
	EXPECT_EQ(values[5], 10);
	eaDestroy(&keys);
	ea32Destroy(&values);
}

TEST_F(MessageCodes, SecondRegistrationCallDoesNothing)
{
	StaticDefine *before = FindNamedStaticDefine("SharedCmdIDs");
	intptr_t record = SharedCmdIDsEnum[0].value;
	HkAssertRecorder rec;
	Enum_SharedCmdIDs_AutoGen();
	Enum_LauncherAnswer_AutoGen();
	EXPECT_EQ(rec.count(), 0);
	EXPECT_EQ(FindNamedStaticDefine("SharedCmdIDs"), before);
	EXPECT_EQ(before, SharedCmdIDsEnum);
	EXPECT_EQ(SharedCmdIDsEnum[0].value, record);
}

TEST_F(MessageCodes, RegistryRefusesASecondTableOfANameAndASecondTail)
{
	static StaticDefine other[] = {{DEFINE_INT, 0}, {"OTHER", 1}, {DEFINE_END, 0}};
	HkAssertRecorder rec;
	StaticDefineRegisterNamed(other, "SharedCmdIDs");
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().msg, "Duplicate enums named SharedCmdIDs");
	EXPECT_EQ(FindNamedStaticDefine("SharedCmdIDs"), SharedCmdIDsEnum);
	rec.clear();

	// The same tail again is passed over; another one is refused and the
	// first stays.
	StaticDefineAddTailList(LauncherAnswerEnum, ToControllerMsgEnum);
	EXPECT_EQ(rec.count(), 0);
	StaticDefineAddTailList(LauncherAnswerEnum, FromControllerMsgEnum);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().msg, "Attempted to add a Tail list to a StaticDefine list that already has one!");
	EXPECT_EQ(StaticDefineIntLookupInt(LauncherAnswerEnum, "CONNECT", -1), 10);
	EXPECT_EQ(StaticDefineIntLookupInt(LauncherAnswerEnum, "CONTROLLER_KILLYOURSELF", -1), -1);
}
