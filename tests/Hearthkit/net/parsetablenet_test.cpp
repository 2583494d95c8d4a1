// Table descriptions over a packet: what is sent is rebuilt into tables that
// describe themselves the same way, and a cut description builds nothing.
#include "hk_test.h"

#include <stddef.h>

#include <string>

#include "earray.h"
#include "estring.h"
#include "hk_asserthook.h"
#include "hk_autoruns.h"
#include "packet.h"
#include "parsetableinfo.h"
#include "parsetablenet.h"
#include "parsetabletext.h"

namespace {

struct NetDescInner {
	int x;
	float y;
};
struct NetDescOuter {
	char *name;
	int count;
	NetDescInner **items;
};
// clang-format off
ParseTable parse_NetDescInner[] = {
	{ "NetDescInner", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(NetDescInner), 0, NULL, 0, NULL },
	{ "x", TOK_INT_X | TOK_KEY, offsetof(NetDescInner, x), 0, NULL, 0, NULL },
	{ "y", TOK_F32_X, offsetof(NetDescInner, y), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_NetDescOuter[] = {
	{ "NetDescOuter", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(NetDescOuter), 0, NULL, 0, NULL },
	{ "name", TOK_STRING_X | TOK_INDIRECT, offsetof(NetDescOuter, name), 0, NULL, 0, NULL },
	{ "count", TOK_INT_X, offsetof(NetDescOuter, count), 0, NULL, 0, NULL },
	{ "items", TOK_STRUCT_X | TOK_EARRAY | TOK_INDIRECT, offsetof(NetDescOuter, items), sizeof(NetDescInner), parse_NetDescInner, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

Packet *plainPacket()
{
	Packet *pak = pktCreateRawSize(NULL, 256);
	pktSetVerifyData(pak, false);
	pktSetAssertOnError(pak, false);
	return pak;
}

std::string describe(ParseTable *table)
{
	char *text = NULL;
	estrCreate(&text);
	EXPECT_TRUE(ParseTableWriteText(&text, table, "NetDescOuter", 0));
	std::string s = text ? text : "";
	estrDestroy(&text);
	return s;
}

void registerTables()
{
	ParserSetTableInfoEx(parse_NetDescInner, sizeof(NetDescInner), "NetDescInner", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_NetDescOuter, sizeof(NetDescOuter), "NetDescOuter", NULL, __FILE__, 0);
}

} // namespace

TEST(ParseTableNet, ASentDescriptionIsRebuiltIntoTablesThatDescribeThemselvesAlike)
{
	registerTables();
	Packet *pak = plainPacket();
	ASSERT_TRUE(ParseTableSend(pak, parse_NetDescOuter, "NetDescOuter", 0));
	pktSetIndex(pak, 0);
	ParseTable **tables = NULL;
	int size = 0;
	const char *name = NULL;
	ASSERT_TRUE(ParseTableRecv(pak, &tables, &size, &name, 0));
	EXPECT_TRUE(pktEnd(pak));
	ASSERT_GE(eaSize(&tables), 2);
	EXPECT_EQ(size, (int)sizeof(NetDescOuter));
	EXPECT_STREQ(name, "NetDescOuter");
	EXPECT_EQ(describe(tables[0]), describe(parse_NetDescOuter));
	ParserDestroyTableList(&tables);
	EXPECT_EQ(tables, nullptr);
	pktFree(&pak);
}

TEST(ParseTableNet, ACutDescriptionBuildsNothing)
{
	registerTables();
	Packet *whole = plainPacket();
	ASSERT_TRUE(ParseTableSend(whole, parse_NetDescOuter, "NetDescOuter", 0));
	int bytes = (int)pktGetSize(whole);
	ASSERT_GT(bytes, 8);
	for (int cut = 0; cut < bytes; cut += 1 + bytes / 64) {
		pktSetIndex(whole, 0);
		Packet *pak = plainPacket();
		for (int k = 0; k < cut; k++)
			pktPutBits(pak, 8, pktGetBits(whole, 8));
		pktSetIndex(pak, 0);
		ParseTable **tables = NULL;
		HkAssertRecorder rec; // the reader reports what it finds wrong
		EXPECT_FALSE(ParseTableRecv(pak, &tables, NULL, NULL, 0)) << cut;
		EXPECT_EQ(tables, nullptr) << cut;
		pktFree(&pak);
	}
	pktFree(&whole);
}
