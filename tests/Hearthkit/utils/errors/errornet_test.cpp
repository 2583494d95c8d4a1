// The report record's text form: the kind by name, the trivia list as a
// sub-struct, the cached report, and the trivia an Errorf report carries.
#include <windows.h>

#include <stdlib.h>
#include <string.h>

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
#include "GlobalTypes.h"
#include "hearthkit.h"
#include "superassert.h"
#include "sysutil.h"
#include "utils.h"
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

namespace {
struct SentRecord {
	int type = -1, line = 0, modTime = 0, clients = -1, production = -1;
	std::string platform, exe, message, user, source, dataFile, author, stack, globalType, shard;
	bool hasAuthor = false, hasStack = false;
};
std::vector<SentRecord> sSent;
std::string str(const char *s) { return s ? s : ""; }
void keepSent(ErrorData *e)
{
	SentRecord r;
	r.type = e->Type;
	r.line = e->SourceFileLine;
	r.modTime = e->DataFileModificationTime;
	r.clients = e->ClientCount;
	r.production = e->ProductionMode;
	r.platform = str(e->PlatformName);
	r.exe = str(e->ExecutableName);
	r.message = str(e->ErrorString);
	r.user = str(e->UserWhoGotIt);
	r.source = str(e->SourceFile);
	r.dataFile = str(e->DataFile);
	r.author = str(e->Author);
	r.hasAuthor = e->Author != nullptr;
	r.stack = str(e->StackData);
	r.hasStack = e->StackData != nullptr;
	r.globalType = str(e->AppGlobalType);
	r.shard = str(e->ShardInfoString);
	sSent.push_back(r);
}
void designerIsTheAuthor(ErrorMessage *em)
{
	free(em->author);
	em->author = strdup("designer");
}
} // namespace

TEST_F(ErrorNetTest, AnErrorfReportIsAnErrorRecordOfTheProgram)
{
	HkAssertRecorder rec;
	char dir[MAX_PATH];
	GetTempPathA(sizeof(dir), dir);
	std::string data = std::string(dir) + "hk_errornet_" + std::to_string(GetCurrentProcessId()) + ".def";
	HANDLE h = CreateFileA(data.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
	ASSERT_NE(h, INVALID_HANDLE_VALUE);
	// A change time well in the past, read back as seconds since 2000.
	SYSTEMTIME st = {2021, 3, 0, 4, 5, 6, 7, 0};
	FILETIME ft;
	SystemTimeToFileTime(&st, &ft);
	SetFileTime(h, NULL, NULL, &ft);
	CloseHandle(h);
	const int kChanged = 21 * 365 * 86400 + 6 * 86400 /* leap days 2000..2020 */ + (31 + 28 + 3) * 86400 + 5 * 3600 + 6 * 60 + 7;

	ErrorUpperServices saved, up;
	errorGetUpperServices(&saved);
	up = saved;
	up.findAuthor = designerIsTheAuthor;
	errorSetUpperServices(&up);
	errorSetClientCount(7);
	sSent.clear();
	errorTrackerSetSentErrorCallback(keepSent);
	ErrorDetailsf("not in the message");
	ErrorFilenameInvalidf("errornet_fill.c", 31, data.c_str(), "bad value %d", 4);
	superassertSetAccountName("tester");
	ErrorDeprecatedf("errornet_fill.c", 32, "old form");
	superassertClearAccountName();
	ErrorfCallstackInternal(1, "errornet_fill.c", 33, 0, "with a stack");
	uint32_t mode = superassertGetMode();
	superassertSetMode(mode | 0x1000);
	ErrorfCallstackInternal(1, "errornet_fill.c", 34, 0, "no stack in this mode");
	superassertSetMode(mode);
	errorTrackerSetSentErrorCallback(nullptr);
	errorSetClientCount(0);
	errorSetUpperServices(&saved);
	DeleteFileA(data.c_str());

	ASSERT_EQ(sSent.size(), 4u);
	for (const SentRecord &r : sSent) {
		EXPECT_EQ(r.type, ERRORDATATYPE_ERROR) << r.message; // every kind of record
		EXPECT_EQ(r.platform, "PC");
		EXPECT_EQ(r.exe, getExecutableName());
		EXPECT_EQ(r.source, "errornet_fill.c");
		EXPECT_EQ(r.clients, 7);
		EXPECT_EQ(r.production, 0);
		EXPECT_EQ(r.globalType, GlobalTypeToName(GetAppGlobalType()));
		EXPECT_EQ(r.shard, GetShardInfoString());
	}
	const SentRecord &file = sSent[0];
	EXPECT_EQ(file.message, "bad value 4"); // no header, no details
	EXPECT_EQ(file.line, 31);
	EXPECT_EQ(file.dataFile, data);
	EXPECT_EQ(file.modTime, kChanged);
	EXPECT_EQ(file.author, "designer");
	EXPECT_EQ(file.user, std::string("W:") + getUserNameUTF8());
	EXPECT_TRUE(file.hasStack); // NoCallStacksOnErrors: walked nothing, sent empty
	EXPECT_EQ(file.stack, "");

	EXPECT_EQ(sSent[1].user, "A: tester");
	EXPECT_EQ(sSent[1].dataFile, "");
	EXPECT_FALSE(sSent[1].hasAuthor);
	EXPECT_EQ(sSent[1].modTime, 0);
	EXPECT_EQ(sSent[2].message, "with a stack");
	EXPECT_TRUE(sSent[2].hasStack);
	EXPECT_FALSE(sSent[3].hasStack) << sSent[3].stack; // assert mode 0x1000: no stack at all
}
