// Recurring schedule types: the day names and the field table registered
// once under their names, a schedule read from struct text by the names
// alone, and the controller link's defaults.
#include "hk_test.h"

#include <string.h>

#include <string>

#include "CommandScheduling.h"
#include "CommandScheduling_h_ast.h"
#include "CommandScheduling_h_enums.h"
#include "ControllerLink.h"
#include "earray.h"
#include "estring.h"
#include "hk_asserthook.h"
#include "parsetableinfo.h"
#include "structdefines.h"
#include "textparser.h"
#include "textparserread.h"
#include "textparserwrite.h"

// Checks the tables that turn schedule text into a record, first row by row and then through a
// full read and write. The environment prepares the array system before the tests run. Tests that
// look a table up by name call the registration functions first, so each can run alone; the row
// checks use the tables directly.
extern int giCurAutoRunStep;

// Declared by hand, so these must match the definitions exactly, unusual spelling included.
char *DEFAULT_LATELINK_GetControllerHost(void);
U32 DEFAULT_LATELINK_GetAntiZombificationCookie(void);
void DEFAULT_LATELINK_IncAntiZombificationCoookie(void);

namespace {

struct ScheduleEnv : testing::Environment {
	void SetUp() override
	{
		Earray_InitSystem();
		giCurAutoRunStep = 7;
	}
};
// Runs during static initialization, so the environment is known before the tests start. The test
// framework owns the object and deletes it.
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new ScheduleEnv);

TEST(CommandScheduling, RegisteredOnceByName)
{
	HkAssertRecorder rec;
	for (int i = 0; i < 2; i++) {
		Enum_DayOfWeek_AutoGen();
		Struct_RecurringSchedule_AutoGen();
	}
	EXPECT_EQ(rec.count(), 0); // no "Duplicate enums named DayOfWeek"
	// Compares pointers: the name must lead to this very table, not to an equal copy.
	EXPECT_EQ(FindNamedStaticDefine("DayOfWeek"), DayOfWeekEnum);
	EXPECT_EQ(ParserFindTableByName("RecurringSchedule"), parse_RecurringSchedule);
	EXPECT_EQ(ParserGetTableSize(parse_RecurringSchedule), (int)sizeof(RecurringSchedule));
	EXPECT_STREQ(ParserGetTableHeaderFile(parse_RecurringSchedule), "CommandScheduling.h");
}

TEST(CommandScheduling, DayNames)
{
	// The table itself: the integer marker, two names per value, the end.
	const struct {
		const char *key;
		int value;
	} expect[] = {{"Everyday", -1}, {"All", -1}, {"Sunday", 0}, {"Sun", 0}, {"Monday", 1}, {"Mon", 1},
		{"Tuesday", 2}, {"Tue", 2}, {"Wednesday", 3}, {"Wed", 3}, {"Thursday", 4}, {"Thu", 4}, {"Friday", 5},
		{"Fri", 5}, {"Saturday", 6}, {"Sat", 6}};
	// Row 0 is the marker, so expected entry i sits in row 1 + i. Monday is entry 4 and is found
	// in row 5; the end marker follows the 16 names in row 17.
	EXPECT_EQ(DayOfWeekEnum[0].key, DEFINE_INT);
	int n = (int)(sizeof(expect) / sizeof(expect[0]));
	for (int i = 0; i < n; i++) {
		EXPECT_STREQ(DayOfWeekEnum[1 + i].key, expect[i].key);
		EXPECT_EQ((int)(intptr_t)DayOfWeekEnum[1 + i].value, expect[i].value);
	}
	EXPECT_EQ(DayOfWeekEnum[1 + n].key, DEFINE_END);
	// 99 is the fallback for an unknown name, so getting -1 proves that the name was found.
	EXPECT_EQ(StaticDefineIntLookupInt(DayOfWeekEnum, "All", 99), -1);
	// Everyday and All share -1, and the reverse lookup gives the one listed first.
	EXPECT_STREQ(StaticDefineIntRevLookup(DayOfWeekEnum, -1), "Everyday");
	EXPECT_EQ(StaticDefineIntRevLookup(DayOfWeekEnum, 7), nullptr);
}

TEST(CommandScheduling, FieldTableRows)
{
	ParseTable *t = parse_RecurringSchedule;
	// Row 0 describes the table and row 1 opens the block, so the fields start at row 2.
	EXPECT_STREQ(t[1].name, "{");
	const struct {
		const char *name;
		size_t offset;
	} rows[] = {{"minute", offsetof(RecurringSchedule, minute)}, {"hour", offsetof(RecurringSchedule, hour)},
		{"dom", offsetof(RecurringSchedule, dom)}, {"month", offsetof(RecurringSchedule, month)},
		{"dow", offsetof(RecurringSchedule, dow)}, {"command", offsetof(RecurringSchedule, command)}};
	for (int i = 0; i < 6; i++) {
		EXPECT_STREQ(t[2 + i].name, rows[i].name);
		EXPECT_EQ(t[2 + i].storeoffset, rows[i].offset);
		// Index 4 is dow, the one field that takes its names from the day table.
		EXPECT_EQ(t[2 + i].subtable, i == 4 ? (void *)DayOfWeekEnum : nullptr);
	}
	// The low byte of type holds the basic type and the flags lie above it, hence the mask.
	EXPECT_EQ(t[2].type & 0xff, (uint64_t)TOK_INT_X);
	EXPECT_EQ(t[7].type & 0xff, (uint64_t)TOK_STRING_X);
	EXPECT_TRUE(t[7].type & TOK_INDIRECT);
	EXPECT_STREQ(t[8].name, "}");
	EXPECT_STREQ(t[9].name, "");
	EXPECT_EQ(t[9].type, 0u);
}

TEST(CommandScheduling, ReadBackFromTextByName)
{
	Enum_DayOfWeek_AutoGen();
	Struct_RecurringSchedule_AutoGen();
	ParseTable *t = ParserFindTableByName("RecurringSchedule");
	ASSERT_NE(t, nullptr);
	const struct {
		const char *day;
		int dow;
	} days[] = {{"Everyday", -1}, {"All", -1}, {"Sun", 0}, {"Saturday", 6}, {"3", 3}};
	for (const auto &d : days) {
		SCOPED_TRACE(d.day);
		std::string text = std::string("minute 30\nhour 4\ndom 1\nmonth 12\ndow ") + d.day +
		                   "\ncommand \"restart now\"\n";
		RecurringSchedule *s = (RecurringSchedule *)StructCreate(t);
		ASSERT_EQ(ParserReadText(text.c_str(), t, s, 0, "schedule", "test", 0), 1);
		EXPECT_EQ(s->minute, 30);
		EXPECT_EQ(s->hour, 4);
		EXPECT_EQ(s->dom, 1);
		EXPECT_EQ(s->month, 12);
		EXPECT_EQ(s->dow, d.dow);
		EXPECT_STREQ(s->command, "restart now");
		char *out = nullptr;
		// Writes into a null estring, which the writer allocates and the test must destroy.
		ParserWriteText(&out, t, s, 0, 0, 0, 0, 0, nullptr);
		EXPECT_NE(strstr(out, "restart now"), nullptr);
		estrDestroy(&out);
		StructDestroy(t, s); // frees the command text too
	}
}

TEST(CommandScheduling, ControllerLinkDefaults)
{
	EXPECT_EQ(NeverConnectToController, 0);
	EXPECT_STREQ(DEFAULT_LATELINK_GetControllerHost(), "localhost");
	// The default increment has no effect, so the cookie is still 0 after three calls.
	for (int i = 0; i < 3; i++)
		DEFAULT_LATELINK_IncAntiZombificationCoookie();
	EXPECT_EQ(DEFAULT_LATELINK_GetAntiZombificationCookie(), 0u);
}

} // namespace
