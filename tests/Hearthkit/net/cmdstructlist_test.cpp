// Prepared struct lists through a packet: round trip with a missing struct,
// the empty form, both failure texts with the list destroyed, and the
// signed-difference bit form the field routines share.
#include "hk_test.h"

#include <stddef.h>
#include <string.h>

#include <vector>

#include "cmdstructlist.h"
#include "earray.h"
#include "estring.h"
#include "hk_asserthook.h"
#include "hk_startup.h"
#include "memtrack.h"
#include "packet.h"
#include "parsetableinfo.h"
#include "structNet.h"
#include "structcompare.h"
#include "structmemory.h"
#include "textparser.h"
#include "textparsercallbacks_string.h"

extern int giCurAutoRunStep;

namespace {

struct SlEnv : testing::Environment {
	void SetUp() override
	{
		Earray_InitSystem();
		TextParserInitValueClasses();
		giCurAutoRunStep = 7;
	}
};
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new SlEnv);

struct SlPoint {
	int x;
	const char *label;
};
struct SlPair {
	int a;
	int *ints;
};

// clang-format off
ParseTable parse_SlPoint[] = {
	{ "SlPoint", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(SlPoint), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "x", TOK_INT_X, offsetof(SlPoint, x), 0, NULL, 0, NULL },
	{ "label", TOK_STRING_X | TOK_INDIRECT, offsetof(SlPoint, label), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_SlPair[] = {
	{ "SlPair", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(SlPair), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "a", TOK_INT_X, offsetof(SlPair, a), 0, NULL, 0, NULL },
	{ "ints", TOK_INT_X | TOK_EARRAY, offsetof(SlPair, ints), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// An unregistered table: its name is unknown to the receiver.
ParseTable parse_SlStray[] = {
	{ "SlStray", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(int), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "v", TOK_INT_X, 0, 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

void registerSl()
{
	ParserSetTableInfoEx(parse_SlPoint, sizeof(SlPoint), "SlPoint", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_SlPair, sizeof(SlPair), "SlPair", NULL, __FILE__, 0);
}

Packet *plainPacket()
{
	Packet *pak = pktCreateRawSize(NULL, 256);
	pktSetVerifyData(pak, false);
	pktSetAssertOnError(pak, false);
	return pak;
}

void push(CmdParseStructListEntry ***list, ParseTable *tpi, void *s)
{
	CmdParseStructListEntry *e = (CmdParseStructListEntry *)hkCalloc(1, sizeof(*e));
	e->tpi = tpi;
	e->pStruct = s;
	eaPush(list, e);
}

TEST(CmdStructList, PairsTravelInOrderWithAMissingStructKept)
{
	registerSl();
	CmdParseStructListEntry **sent = NULL;
	SlPoint *p = (SlPoint *)StructCreate(parse_SlPoint);
	p->x = -7;
	p->label = StructAllocString("north gate");
	SlPair *q = (SlPair *)StructCreate(parse_SlPair);
	q->a = 1 << 30;
	ea32Push(&q->ints, 3);
	ea32Push(&q->ints, -4);
	push(&sent, parse_SlPoint, p);
	push(&sent, parse_SlPair, NULL);
	push(&sent, parse_SlPair, q);

	Packet *pak = plainPacket();
	cmdParsePutStructListIntoPacket(pak, &sent, "test list");
	pktSetIndex(pak, 0);
	EXPECT_EQ(pktGetBits(pak, 32), 3u);
	EXPECT_STREQ(pktGetStringTemp(pak), "test list");
	EXPECT_STREQ(pktGetStringTemp(pak), "SlPoint");
	pktSetIndex(pak, 0);

	CmdParseStructListEntry **got = NULL;
	char *error = NULL;
	ASSERT_TRUE(cmdParseGetStructListFromPacket(pak, &got, &error, true)) << (error ? error : "");
	ASSERT_EQ(eaSize(&got), 3);
	EXPECT_EQ(got[0]->tpi, parse_SlPoint);
	EXPECT_EQ(StructCompare(parse_SlPoint, p, got[0]->pStruct, 0, 0, 0), 0);
	EXPECT_EQ(got[1]->tpi, parse_SlPair);
	EXPECT_EQ(got[1]->pStruct, nullptr);
	EXPECT_EQ(StructCompare(parse_SlPair, q, got[2]->pStruct, 0, 0, 0), 0);
	EXPECT_EQ(pktGetIndex(pak), pktGetSize(pak));

	cmdDestroyStructList(&got);
	cmdDestroyStructList(&sent);
	estrDestroy(&error);
	pktFree(&pak);
}

TEST(CmdStructList, EmptyListIsOnlyTheCountAndANullCommentGetsTheDefault)
{
	registerSl();
	Packet *pak = plainPacket();
	cmdParsePutStructListIntoPacket(pak, NULL, "never written");
	EXPECT_EQ(pktGetSize(pak), 4);
	pktSetIndex(pak, 0);
	CmdParseStructListEntry **got = NULL;
	EXPECT_TRUE(cmdParseGetStructListFromPacket(pak, &got, NULL, false));
	EXPECT_EQ(eaSize(&got), 0);
	pktFree(&pak);

	CmdParseStructListEntry **one = NULL;
	push(&one, parse_SlPoint, NULL);
	pak = plainPacket();
	cmdParsePutStructListIntoPacket(pak, &one, NULL);
	pktSetIndex(pak, 0);
	pktGetBits(pak, 32);
	EXPECT_STREQ(pktGetStringTemp(pak), "(No comment specified for cmdParsePutStructListIntoPacket)");
	cmdDestroyStructList(&one);
	pktFree(&pak);
}

TEST(CmdStructList, FailuresNameTheTableAndDestroyTheWholeList)
{
	registerSl();
	struct Case {
		const char *what;
		bool cutShort;
		const char *error;
	} cases[] = {
		{"unknown table", false, "Unknown TPI SlStray"},
		{"struct cut off", true, "Failed ParserRecv for SlPair"},
	};
	for (const Case &c : cases) {
		CmdParseStructListEntry **sent = NULL;
		push(&sent, parse_SlPoint, StructCreate(parse_SlPoint));
		SlPair *q = (SlPair *)StructCreate(parse_SlPair);
		for (int i = 0; i < 40; i++)
			ea32Push(&q->ints, 1000 + i);
		int stray = 5;
		if (c.cutShort)
			push(&sent, parse_SlPair, q);
		else
			push(&sent, parse_SlStray, &stray);
		Packet *pak = plainPacket();
		cmdParsePutStructListIntoPacket(pak, &sent, "x");
		Packet *in = plainPacket();
		int n = 0;
		const uint8_t *bytes = pktGetData(pak, &n);
		pktPutBytesRaw(in, bytes, c.cutShort ? n - 20 : n);
		pktSetIndex(in, 0);

		CmdParseStructListEntry **got = NULL;
		char *error = NULL;
		HkAssertRecorder rec;
		EXPECT_FALSE(cmdParseGetStructListFromPacket(in, &got, &error, true)) << c.what;
		EXPECT_STREQ(error, c.error) << c.what;
		EXPECT_EQ(got, nullptr) << c.what << ": the list is destroyed";
		EXPECT_EQ(rec.countKind(HK_RAISED_ASSERT) + rec.countKind(HK_RAISED_FATAL_ASSERT), 0)
			<< c.what << ": an untrusted receive reports, never asserts: " << rec.lastKind(HK_RAISED_ASSERT).text;

		if (!c.cutShort) {
			sent[1]->pStruct = NULL; // the stray int lives on the stack
			StructDestroy(parse_SlPair, q);
		}
		cmdDestroyStructList(&sent);
		estrDestroy(&error);
		pktFree(&pak);
		pktFree(&in);
	}
}

TEST(SignedDelta, BitFormAndRoundTripOverTheWholeRange)
{
	Packet *pak = plainPacket();
	SendSignedDelta(pak, 0);
	SendSignedDelta(pak, 5);
	SendSignedDelta(pak, -5);
	pktSetIndex(pak, 0);
	EXPECT_EQ(pktGetBits(pak, 1), 0u) << "zero is one 0 bit";
	EXPECT_EQ(pktGetBits(pak, 1), 1u);
	EXPECT_EQ(pktGetBits(pak, 1), 1u) << "positive";
	EXPECT_EQ(pktGetBitsPacked(pak), 5u);
	EXPECT_EQ(pktGetBits(pak, 1), 1u);
	EXPECT_EQ(pktGetBits(pak, 1), 0u) << "negative";
	EXPECT_EQ(pktGetBitsPacked(pak), 5u) << "the magnitude";
	pktFree(&pak);

	const int values[] = {0, 1, -1, 127, -128, 65535, -65536, 0x7FFFFFFF, (int)0x80000000, -0x7FFFFFFF};
	pak = plainPacket();
	for (int v : values)
		SendSignedDelta(pak, v);
	pktSetIndex(pak, 0);
	for (int v : values)
		EXPECT_EQ(RecvSignedDelta(pak), v);
	pktFree(&pak);
}

} // namespace
