// Generated enum tables: after start-up each marked enum of the unit is
// registered once, under its source name, with the entries a hand-written
// table would have.
#include "hk_test.h"
#include "hk_asserthook.h"

#include "autoenum_test_unit.h"
#include "autoenum_test_unit2.h"
#include "autoenum_test_unit2_h_enums.h"
#include "autoenum_test_unit_h_enums.h"
#include "AppLocale_h_enums.h"
#include "autorun.h"
#include "textparserstate.h"
#include "textparserstate_h_enums.h"
#include "measurement.h"
#include "measurement_h_enums.h"
#include "parsetable.h"
#include "parsetable_h_enums.h"
#include "structPack.h"
#include "structPack_h_enums.h"
#include "structdefines.h"

#include <string.h>

// Entries alike, the lookup record of a registered table aside.
static void expectSameEntries(const StaticDefine *generated, const StaticDefine *expected, int count)
{
	// Row 0 holds the table's type marker instead of an entry. Its value is left out of the
	// comparison because a registered table may hold its lookup record there.
	EXPECT_EQ(generated[0].key, DEFINE_INT);
	for (int i = 1; i < count; i++) {
		SCOPED_TRACE(i);
		// A key is either a real string or a small marker such as DEFINE_END cast to a pointer.
		// Markers are compared as numbers, because EXPECT_STREQ would read a small number as an
		// address.
		if ((uintptr_t)expected[i].key < 0x10000) {
			EXPECT_EQ(generated[i].key, expected[i].key);
		} else {
			// ASSERT leaves this helper when a marker stands where a string is expected, before
			// the string comparison can dereference it. The caller still goes on to its next
			// table.
			ASSERT_GE((uintptr_t)generated[i].key, 0x10000u);
			EXPECT_STREQ(generated[i].key, expected[i].key);
		}
		// For a DEFINE_TAIL row the value is the address of the following table, so this also
		// checks that the tail leads to the right one.
		EXPECT_EQ(generated[i].value, expected[i].value);
	}
}

class AutoEnum : public testing::Test {
  protected:
	// Runs once before the first test of the suite, so each test finds the tables already
	// registered, also when it is run alone.
	static void SetUpTestSuite() { DO_AUTO_RUNS(); }
};

// The tables spell out what the generator has to derive. TestReport_MANUALDUMP carries two names
// and so gives two rows with value 5; TestReport_FATAL has no initializer and follows with 6,
// TestReport_COUNT with 7.
TEST_F(AutoEnum, TablesEqualHandWrittenOnes)
{
	// clang-format off
	static const StaticDefine reportType[] = {
		{DEFINE_INT, 0}, {"UNKNOWN", 0}, {"ERROR", 1}, {"MANUALDUMP", 5}, {"GAMEBUG", 5}, {"FATALERROR", 6},
		{"COUNT", 7}, {DEFINE_END, 0},
	};
	// Initializers are evaluated: 1 << 1 is 2, (1 << 2) | 0 is 4 and (1 << 2) + 1 is 5. AEN_PAD
	// shows as the second end row.
	static const StaticDefine loadFlags[] = {
		{DEFINE_INT, 0}, {"FIRST", 2}, {"SECOND", 4}, {"LASTPLUSONE", 5}, {DEFINE_END, 0}, {DEFINE_END, 0},
	};
	// ANSWER_CRASHED continues from 57 to 58. A tail row takes the place of the end row, so
	// lookups carry on in the other table.
	static const StaticDefine answer[] = {
		{DEFINE_INT, 0}, {"ANSWER_CLOSED", 57}, {"ANSWER_CRASHED", 58}, {DEFINE_TAIL, (intptr_t)TestToControllerEnum},
	};
	// Covers a negative value and the largest 32-bit int, which must come through without a change
	// of sign or width.
	static const StaticDefine scoped[] = {
		{DEFINE_INT, 0}, {"Alpha", -2}, {"Beta", 0}, {"Gamma", 0x7fffffff}, {DEFINE_END, 0},
	};
	static const StaticDefine toController[] = {
		{DEFINE_INT, 0}, {"TOCTRL_CONNECT", 10}, {"TOCTRL_DISCONNECT", 11}, {"TOCTRL_MAX", 57}, {DEFINE_END, 0},
	};
	static const StaticDefine measurementType[] = {
		{DEFINE_INT, 0}, {"Base", 0}, {"Metric", 1}, {"Yards", 2}, {DEFINE_END, 0},
	};
	// clang-format on
	expectSameEntries(TestReportTypeEnum, reportType, 8);
	// The count takes in the marker row and both end rows: 1 + 3 + 2 = 6.
	expectSameEntries(TestLoadFlagsEnum, loadFlags, 6);
	expectSameEntries(testAnswerEnum, answer, 4);
	expectSameEntries(TestScopedEnum, scoped, 5);
	expectSameEntries(TestToControllerEnum, toController, 5);
	expectSameEntries(MeasurementTypeEnum, measurementType, 5);
}

TEST_F(AutoEnum, RegisteredOnceUnderTheSourceNames)
{
	// These compare addresses, so the registry has to hand back the generated table itself and not
	// an equal one.
	EXPECT_EQ(FindNamedStaticDefine("TestReportType"), TestReportTypeEnum);
	EXPECT_EQ(FindNamedStaticDefine("TestLoadFlags"), TestLoadFlagsEnum);
	EXPECT_EQ(FindNamedStaticDefine("testAnswer"), testAnswerEnum);
	EXPECT_EQ(FindNamedStaticDefine("TestScoped"), TestScopedEnum);
	EXPECT_EQ(FindNamedStaticDefine("TestToController"), TestToControllerEnum);
	EXPECT_EQ(FindNamedStaticDefine("MeasurementType"), MeasurementTypeEnum);
	EXPECT_EQ(FindNamedStaticDefine("MeasurementSize"), MeasurementSizeEnum);
	EXPECT_EQ(FindNamedStaticDefine("Language"), LanguageEnum);
	// The last argument is what a failed lookup returns; it differs from the expected 16, so a
	// missing key cannot pass.
	EXPECT_EQ(StaticDefineIntLookupInt(LanguageEnum, "turkish", -1), 16);
	EXPECT_EQ(FindNamedStaticDefine("enumParserLoadFlags"), enumParserLoadFlagsEnum);
	EXPECT_EQ(StaticDefineIntLookupInt(enumParserLoadFlagsEnum, "NOINCLUDES", 0), (int)PARSER_NOINCLUDES);
	EXPECT_EQ(StaticDefineIntLookupInt(enumParserLoadFlagsEnum, "LASTPLUSONE", 0), 0x800001);
	HkAssertRecorder flagCheck;
	StaticDefineVerifyFlags(enumParserLoadFlagsEnum, nullptr);
	EXPECT_EQ(flagCheck.count(), 0);
	EXPECT_STREQ(StaticDefineGetName(testAnswerEnum), "testAnswer");

	HkAssertRecorder rec;
	Enum_TestReportType_AutoGen(); // a second call does nothing
	Enum_testAnswer_AutoGen();
	Enum_MeasurementType_AutoGen();
	EXPECT_EQ(rec.count(), 0);
	// Row 3 is the tail row, which the repeated call must leave as it was.
	EXPECT_EQ(testAnswerEnum[3].key, DEFINE_TAIL);
}

TEST_F(AutoEnum, LookupsThroughTheRegisteredTables)
{
	EXPECT_EQ(StaticDefineIntLookupInt(TestReportTypeEnum, "gamebug", -1), 5);
	// Two rows have the value 5, and the reverse lookup returns the first. The order of the names
	// in AEN_NAME therefore decides which one is given back.
	EXPECT_STREQ(StaticDefineIntRevLookup(TestReportTypeEnum, 5), "MANUALDUMP");
	EXPECT_STREQ(StaticDefineIntRevLookup(testAnswerEnum, 10), "TOCTRL_CONNECT") << "through the tail";
	// 57 is both ANSWER_CLOSED here and TOCTRL_MAX in the tail table.
	EXPECT_STREQ(StaticDefineIntRevLookup(testAnswerEnum, 57), "ANSWER_CLOSED") << "own entries first";
	// The fallback is 0 here because the expected value is itself negative.
	EXPECT_EQ(StaticDefineIntLookupInt(TestScopedEnum, "alpha", 0), -2);
	EXPECT_EQ(StaticDefineIntLookupInt(MeasurementSizeEnum, "large", -1), (int)MeasurementSize_Large);

	HkAssertRecorder rec;
	// LASTPLUSONE is 5, which is two bits, and the check is still expected to raise nothing.
	StaticDefineVerifyFlags(TestLoadFlagsEnum, nullptr);
	EXPECT_EQ(rec.count(), 0);
	// Static, because the table is global and stays extended after this test returns.
	static Define *extra = DefineCreate();
	StaticDefineExtendWithDefine(TestLoadFlagsEnum, &extra);
	// Added after the table was extended and still found below, so the table looks into the Define
	// at lookup time.
	DefineAddInt(&extra, "THIRD", 8, 0);
	EXPECT_EQ(rec.count(), 0) << "the padded table takes a context";
	EXPECT_EQ(StaticDefineIntLookupInt(TestLoadFlagsEnum, "third", 0), 8);
}

// The field tables' name lists: type codes by their enumerator names, format
// numbers, display flags and float rounding by the words table descriptions
// use; the packed streams' methods and flags.
TEST_F(AutoEnum, FieldTableNameLists)
{
	struct List {
		const char *name;
		StaticDefine *table;
	};
	const List lists[] = {
		{"StructTokenType", StructTokenTypeEnum},
		{"StructFormatNumber", StructFormatNumberEnum},
		{"StructFormatUIFlag", StructFormatUIFlagEnum},
		{"StructFloatRounding", StructFloatRoundingEnum},
		{"StructPackMethod", StructPackMethodEnum},
		{"StructPackFlags", StructPackFlagsEnum},
	};
	for (const List &l : lists) {
		SCOPED_TRACE(l.name);
		EXPECT_EQ(FindNamedStaticDefine(l.name), l.table);
	}

	struct Case {
		StaticDefine *table;
		const char *key;
		int value;
	};
	// clang-format off
	const Case cases[] = {
		{StructTokenTypeEnum, "TOK_IGNORE", TOK_IGNORE},
		{StructTokenTypeEnum, "TOK_UNUSED1_X", TOK_UNUSED1_X},
		{StructTokenTypeEnum, "TOK_MULTIVAL_X", TOK_MULTIVAL_X},
		{StructTokenTypeEnum, "TOK_COMMAND", TOK_COMMAND},
		{StructFormatNumberEnum, "IP", 1},
		{StructFormatNumberEnum, "HSV", 5},
		{StructFormatNumberEnum, "TEXTURE", 7},
		{StructFormatNumberEnum, "FRIENDLYSS2000", 10},
		{StructFormatNumberEnum, "FLAGS", 12},
		{StructFormatUIFlagEnum, "FORMAT_UI_LEFT", 0x10000},
		{StructFormatUIFlagEnum, "FORMAT_UI_NOTRANSLATE_HEADER", 0x80000},
		{StructFormatUIFlagEnum, "FORMAT_UI_NODISPLAY", 0x200000},
		{StructFloatRoundingEnum, "HUNDREDTHS", 1},
		{StructFloatRoundingEnum, "ONES", 3},
		{StructFloatRoundingEnum, "TENS", 5},
		{StructPackMethodEnum, "BITPACK", 0},
		{StructPackMethodEnum, "BITPACK_LARGE_STRINGTABLE", 2},
		{StructPackMethodEnum, "MAX_METHODS", 3},
		{StructPackFlagsEnum, "DEFAULT", 0},
		{StructPackFlagsEnum, "CHECK_CRCS", 2},
	};
	// clang-format on
	for (const Case &c : cases) {
		SCOPED_TRACE(c.key);
		// Each case is looked up both ways, so a new case must use the first key listed for its
		// value; a second name would fail the reverse lookup.
		EXPECT_EQ(StaticDefineIntLookupInt(c.table, c.key, -1), c.value);
		EXPECT_STREQ(StaticDefineIntRevLookup(c.table, c.value), c.key);
	}

	// Every type code has a name; the count and an unnamed format are none.
	for (int code = 0; code < NUM_TOK_TYPE_TOKENS; code++) {
		const char *name = StaticDefineIntRevLookup(StructTokenTypeEnum, code);
		// Stops at a gap in the codes before strncmp would read a null name.
		ASSERT_NE(name, nullptr) << code;
		EXPECT_EQ(strncmp(name, "TOK_", 4), 0) << name;
	}
	EXPECT_EQ(StaticDefineIntRevLookup(StructTokenTypeEnum, NUM_TOK_TYPE_TOKENS), nullptr);
	// 6 lies between HSV (5) and TEXTURE (7), so the list has a hole that must not be filled with
	// a neighbour's name.
	EXPECT_EQ(StaticDefineIntRevLookup(StructFormatNumberEnum, 6), nullptr);
	EXPECT_EQ(StaticDefineIntLookupInt(StructFloatRoundingEnum, "FLOAT_TENS", -1), -1) << "keys drop the prefix";

	HkAssertRecorder rec;
	StaticDefineVerifyFlags(StructFormatUIFlagEnum, nullptr);
	EXPECT_EQ(rec.count(), 0) << "the display flags are single bits";
}
