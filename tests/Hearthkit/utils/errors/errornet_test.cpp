// The report record's text form: the kind by name, the trivia list as a
// sub-struct, the cached report, and the trivia an Errorf report carries.
#include <windows.h>

#include <string>
#include <vector>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "earray.h"
#include "error.h"
#include "errornet.h"
#include "errornet_h_ast.h"
#include "errortracker.h"
#include "estring.h"
#include "hearthkit.h"
#include "parsetableinfo.h"
#include "structmemory.h"
#include "textparser.h"
#include "textparserread.h"
#include "textparserwrite.h"
#include "trivia.h"

namespace {

struct ErrorNetTest : testing::Test {
	void SetUp() override
	{
		static bool started = false;
		if (!started) {
			started = true;
			hearthkitDoAutoRuns();
		}
	}
};

std::string writeText(ParseTable *pti, void *s)
{
	char *text = nullptr;
	ParserWriteText(&text, pti, s, 0, 0, 0, 0, 0, nullptr);
	std::string out = text ? text : "";
	estrDestroy(&text);
	return out;
}

std::vector<std::pair<std::string, std::string>> facts(TriviaData **list)
{
	std::vector<std::pair<std::string, std::string>> out;
	for (int i = 0; i < eaSize(&list); i++)
		out.emplace_back(list[i]->Key ? list[i]->Key : "<null>", list[i]->Val ? list[i]->Val : "<null>");
	return out;
}

} // namespace

TEST_F(ErrorNetTest, TablesAreRegisteredUnderTheirNames)
{
	EXPECT_EQ(ParserFindTableByName("ErrorData"), parse_ErrorData);
	EXPECT_EQ(ParserFindTableByName("ErrorDataCache"), parse_ErrorDataCache);
}

TEST_F(ErrorNetTest, TheKindIsWrittenByNameAndReadByNameOrNumber)
{
	const char *names[] = {"UNKNOWN", "ERROR", "ASSERT", "CRASH", "COMPILE", "MANUALDUMP", "FATALERROR", "XPERF"};
	for (int type = 0; type < 8; type++) {
		ErrorData *e = (ErrorData *)StructCreate(parse_ErrorData);
		e->Type = type;
		e->ErrorString = StructAllocString("x");
		std::string text = writeText(parse_ErrorData, e);
		if (type) { // the default value is not written
			EXPECT_NE(text.find(std::string("Type ") + names[type]), std::string::npos) << text;
		}
		ErrorData *back = (ErrorData *)StructCreate(parse_ErrorData);
		EXPECT_TRUE(ParserReadText(text.c_str(), parse_ErrorData, back, 0, "errornet_test", __FUNCTION__, __LINE__));
		EXPECT_EQ(back->Type, type) << text;
		StructDestroy(parse_ErrorData, back);
		StructDestroy(parse_ErrorData, e);
	}
	struct Case {
		const char *text;
		int type;
	} cases[] = {
		{"Type GAMEBUG\n", ERRORDATATYPE_MANUALDUMP},
		{"Type manualdump\n", ERRORDATATYPE_MANUALDUMP},
		{"Type 3\n", ERRORDATATYPE_CRASH},
		{"Type FATALERROR\n", ERRORDATATYPE_FATALERROR},
	};
	for (const Case &c : cases) {
		ErrorData *back = (ErrorData *)StructCreate(parse_ErrorData);
		ParserReadText(c.text, parse_ErrorData, back, 0, "errornet_test", __FUNCTION__, __LINE__);
		EXPECT_EQ(back->Type, c.type) << c.text;
		StructDestroy(parse_ErrorData, back);
	}
}

TEST_F(ErrorNetTest, TheTriviaListTravelsWithTheRecordAndIsOptional)
{
	ErrorData *e = (ErrorData *)StructCreate(parse_ErrorData);
	e->Type = ERRORDATATYPE_ERROR;
	e->Trivia = StructAllocString("map zone_3\n");
	std::string without = writeText(parse_ErrorData, e);
	EXPECT_EQ(without.find("TriviaList"), std::string::npos) << without;

	e->TriviaList = triviaListCreate();
	triviaListPrintf(e->TriviaList, "map", "%s", "zone_3");
	triviaListPrintf(e->TriviaList, "details", "%s", "two words \"quoted\"\nand a line");
	triviaListPrintf(e->TriviaList, "empty", "%s", "");
	std::string with = writeText(parse_ErrorData, e);
	// After Trivia and before ProductionMode, as the table orders it.
	size_t at = with.find("TriviaList");
	ASSERT_NE(at, std::string::npos) << with;
	EXPECT_LT(with.find("Trivia "), at);

	ErrorData *back = (ErrorData *)StructCreate(parse_ErrorData);
	EXPECT_TRUE(ParserReadText(with.c_str(), parse_ErrorData, back, 0, "errornet_test", __FUNCTION__, __LINE__));
	ASSERT_TRUE(back->TriviaList) << with;
	// The keyed list reads back in key order; an empty value reads as none.
	std::vector<std::pair<std::string, std::string>> expect = {
		{"details", "two words \"quoted\"\nand a line"}, {"empty", "<null>"}, {"map", "zone_3"}};
	EXPECT_EQ(facts(back->TriviaList->triviaDatas), expect) << with;
	EXPECT_STREQ(back->Trivia, "map zone_3\n");
	StructDestroy(parse_ErrorData, back);
	StructDestroy(parse_ErrorData, e);
}

TEST_F(ErrorNetTest, ACachedReportKeepsItsRecordAndAnswers)
{
	ErrorDataCache *c = (ErrorDataCache *)StructCreate(parse_ErrorDataCache);
	c->ErrorData = (ErrorData *)StructCreate(parse_ErrorData);
	c->ErrorData->Type = ERRORDATATYPE_CRASH;
	c->ErrorData->ErrorString = StructAllocString("crashed at \"main\"");
	c->ErrorData->SourceFileLine = 321;
	c->UniqueID = 4711;
	c->DumpFlags = 0x85;
	c->assertbuf = StructAllocString("assert text");
	c->description = StructAllocString("what I did");
	std::string text = writeText(parse_ErrorDataCache, c);
	ErrorDataCache *back = (ErrorDataCache *)StructCreate(parse_ErrorDataCache);
	EXPECT_TRUE(ParserReadText(text.c_str(), parse_ErrorDataCache, back, 0, "errornet_test", __FUNCTION__, __LINE__));
	ASSERT_TRUE(back->ErrorData) << text;
	EXPECT_EQ(back->ErrorData->Type, ERRORDATATYPE_CRASH);
	EXPECT_STREQ(back->ErrorData->ErrorString, "crashed at \"main\"");
	EXPECT_EQ(back->ErrorData->SourceFileLine, 321);
	EXPECT_EQ(back->UniqueID, 4711);
	EXPECT_EQ(back->DumpFlags, 0x85);
	EXPECT_STREQ(back->assertbuf, "assert text");
	EXPECT_STREQ(back->description, "what I did");
	StructDestroy(parse_ErrorDataCache, back);
	StructDestroy(parse_ErrorDataCache, c);
}

namespace {
std::vector<std::pair<std::string, std::string>> sSentFacts;
int sSentTrivia = -1;
void recordSent(ErrorData *error)
{
	sSentTrivia = error->TriviaList != nullptr;
	if (error->TriviaList)
		sSentFacts = facts(error->TriviaList->triviaDatas);
}
} // namespace

TEST_F(ErrorNetTest, AnErrorfReportCarriesTheProgramsTrivia)
{
	HkAssertRecorder rec;
	triviaPrintf("map", "%s", "zone_9");
	errorTrackerSetSentErrorCallback(recordSent);
	ErrorDetailsf("loading %s", "a.def");
	Errorf(1, "errornet_test.c", 1, "a reported error for the trivia");
	errorTrackerSetSentErrorCallback(nullptr);
	ASSERT_EQ(sSentTrivia, 1);
	auto value = [](const char *key) {
		for (const auto &f : sSentFacts)
			if (f.first == key)
				return f.second;
		return std::string("<absent>");
	};
	EXPECT_EQ(value("map"), "zone_9");
	EXPECT_EQ(value("details"), "loading a.def");
	triviaRemove("map");
	triviaRemove("details");
}
