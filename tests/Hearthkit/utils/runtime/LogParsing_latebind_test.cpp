// The message structs of late-bound columns: the GameEvent column bound to
// a table this program registers (the family's own GameEvent struct is not
// part of the library), so that Event lines parse, fail and share structs.
#include <windows.h>

#include <string>

#include "hk_autoruns.h"
#include "hk_test.h"

#include "LogParsing.h"
#include "LogParsing_h_ast.h"
#include "autostruct.h"
#include "earray.h"

namespace {

std::string line(const std::string &message, const char *server = "G[1] ESC ")
{
	return std::string("101231 23:59:59      7 ") + server + ": " + message + "\r\n";
}

struct Parsed {
	bool ok = false;
	ParsedLog *log = nullptr;
	explicit Parsed(const std::string &text)
	{
		std::string buf = text;
		log = ParsedLogAlloc();
		ok = ReadLineIntoParsedLog(log, buf.data(), (int)buf.size(), nullptr, nullptr, (enumLogParsingFlags)0, nullptr);
	}
	~Parsed() { ParsedLogRelease(log); }
};

struct BindGameEvent : testing::Environment {
	void SetUp() override { autoStructLateBindFixup(parse_ParsedLogObjInfo, PARSEDLOG_COLUMN_GAMEEVENT, "ItemGainedEvent"); }
};
testing::Environment *const kBind = testing::AddGlobalTestEnvironment(new BindGameEvent);

} // namespace

TEST(LogParsingLateBind, EventStructsParseOrLeaveAPlainMessage)
{
	Parsed good(line("P[5]: Event(ItemName sword\\nCount 3\\n)"));
	ASSERT_TRUE(good.ok && good.log->pObjInfo);
	ItemGainedEvent *e = (ItemGainedEvent *)good.log->pObjInfo->pGameEvent;
	ASSERT_TRUE(e);
	EXPECT_STREQ(e->pItemName, "sword");
	EXPECT_EQ(e->iCount, 3);
	EXPECT_TRUE(good.log->iParsedLogFlags & PARSEDLOG_FLAG_STRUCT_PARSED);

	// A struct text that does not parse: a plain message without ObjInfo, and
	// no later check (no pairs from the fallback).
	Parsed bad(line("P[5]: Event(Nope 4\\nAlso 5)"));
	EXPECT_TRUE(bad.ok);
	EXPECT_FALSE(bad.log->pObjInfo);
	EXPECT_EQ(eaSize(&bad.log->ppPairs), 0);
	EXPECT_FALSE(bad.log->iParsedLogFlags & PARSEDLOG_FLAG_STRUCT_PARSED);
}

TEST(LogParsingLateBind, EventTargetDupReusesTheEventSourceStruct)
{
	auto *src = new Parsed(line("P[5]: EventSource(ItemName shield\\nCount 1\\n)", "G[40] ESC "));
	ASSERT_TRUE(src->ok && src->log->pObjInfo && src->log->pObjInfo->pGameEvent);
	void *shared = src->log->pObjInfo->pGameEvent;
	EXPECT_EQ(PreparsedCacheRefCount("GameServer[40]"), 2);
	auto *dup = new Parsed(line("P[6]: EventTargetDup(ItemName shield\\nCount 1\\n)", "G[40] ESC "));
	ASSERT_TRUE(dup->ok && dup->log->pObjInfo);
	EXPECT_EQ(dup->log->pObjInfo->pGameEvent, shared);
	EXPECT_EQ(PreparsedCacheRefCount("GameServer[40]"), 3);
	delete src;
	delete dup;
	EXPECT_EQ(PreparsedCacheRefCount("GameServer[40]"), 1);
	while (ParsedLogRecyclePending())
		Sleep(1);
	EXPECT_STREQ(((ItemGainedEvent *)shared)->pItemName, "shield");

	// A new EventSource of the server replaces the unshared entry's struct.
	Parsed next(line("P[5]: EventSource(ItemName axe\\nCount 2\\n)", "G[40] ESC "));
	ASSERT_TRUE(next.ok && next.log->pObjInfo && next.log->pObjInfo->pGameEvent);
	EXPECT_STREQ(((ItemGainedEvent *)next.log->pObjInfo->pGameEvent)->pItemName, "axe");
	EXPECT_EQ(PreparsedCacheRefCount("GameServer[40]"), 2);
}
