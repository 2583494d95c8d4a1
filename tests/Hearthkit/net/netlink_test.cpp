// The link record: the close reason (the first one given stays), the RPC
// and multiplexer fields, the table records as the struct packing code
// reaches them, link types, the tables by ID and global name, accessors.
#include <winsock2.h>
#include <windows.h>

#include "hk_test.h"

#include <string.h>

#include <string>

#include "earray.h"
#include "estring.h"
#include "hk_asserthook.h"
#include "memtrack.h"
#include "netlink.h"
#include "parsetable.h"
#include "parserlinktables.h"
#include "sock.h"
#include "timedcallback.h"

// The containers and timed callbacks the layer uses.
struct LayerEnv : testing::Environment {
	void SetUp() override
	{
		Earray_InitSystem();
		TimedCallback_Startup();
	}
};
static testing::Environment *const sLayerEnv = testing::AddGlobalTestEnvironment(new LayerEnv);

TEST(NetLink, FirstCloseReasonStays)
{
	NetLink link;
	memset(&link, 0, sizeof(link));
	link.connected = 1;
	link.ID = 3;
	EXPECT_EQ(linkGetDisconnectReason(&link), nullptr);
	linkQueueRemove(&link, "packet field type mismatch");
	linkQueueRemove(&link, "later reason");
	EXPECT_STREQ(linkGetDisconnectReason(&link), "packet field type mismatch");
	EXPECT_FALSE(linkConnected(&link));
	EXPECT_EQ(linkGetID(&link), 3);

	NetLink other;
	memset(&other, 0, sizeof(other));
	linkQueueRemove(&other, NULL);
	EXPECT_STREQ(linkGetDisconnectReason(&other), "linkQueueRemove");
	linkQueueRemove(NULL, "ignored");
	EXPECT_EQ(linkGetDisconnectReason(NULL), nullptr);
	EXPECT_EQ(linkConnected(NULL), 0);
}

namespace {

ParseTable gTableA[1], gTableB[1];

struct Links : testing::Test {
	NetLink *link = nullptr;
	void SetUp() override
	{
		Earray_InitSystem();
		link = linkCreateFake();
	}
	void TearDown() override { linkFree(link); }
};

} // namespace

TEST_F(Links, FakeLinkAndThePlainFields)
{
	EXPECT_TRUE(linkIsFake(link));
	EXPECT_EQ(link->ID, (int)0xBEACBEAC);
	EXPECT_TRUE(link->Disconnected);
	EXPECT_FALSE(linkIsFake(nullptr));

	EXPECT_EQ(linkGetVeldaneRPCAccessLevel(link), -1) << "-1 at creation";
	linkSetVeldaneRPCAccessLevel(link, 4);
	EXPECT_EQ(linkGetVeldaneRPCAccessLevel(link), 4);
	EXPECT_EQ(linkGetMultiplexerLink(link), nullptr);
	int record;
	linkSetMultiplexerLink(link, &record);
	EXPECT_EQ(linkGetMultiplexerLink(link), &record);
	EXPECT_FALSE(link->trans_server_link_to_multiplerxer);
}

TEST_F(Links, SentAndReceivedTablesThroughTheStructPackingCalls)
{
	// The packing code's calls reach this link's records (the link module
	// installs itself).
	EXPECT_FALSE(parserLinkHasSentTable(link, gTableA));
	parserLinkAddSentTable(link, gTableA);
	parserLinkAddSentTable(link, gTableA); // once
	EXPECT_TRUE(parserLinkHasSentTable(link, gTableA));
	EXPECT_TRUE(linkHasSentTable(link, gTableA));
	EXPECT_FALSE(parserLinkHasSentTable(link, gTableB));
	EXPECT_EQ(eaSize(&link->ppSentTables), 1);

	ParseTable **out = nullptr;
	EXPECT_EQ(parserLinkFindReceivedTable(link, gTableA, &out), 0);
	EXPECT_EQ(parserLinkAddReceivedTable(link, gTableA, 1, nullptr), 0);
	EXPECT_EQ(parserLinkFindReceivedTable(link, gTableA, &out), 1) << "identical: no list";
	EXPECT_EQ(out, nullptr);

	ParseTable **list = nullptr;
	eaPush(&list, gTableB);
	EXPECT_EQ(linkAddReceivedTable(link, gTableB, 0, list), 1);
	EXPECT_EQ(linkFindReceivedTable(link, gTableB, &out), 2);
	EXPECT_EQ(out, list);
	// A second description for the same table: the first stays, the offered
	// list is freed.
	ParseTable **again = nullptr;
	eaPush(&again, gTableA);
	EXPECT_EQ(parserLinkAddReceivedTable(link, gTableB, 0, again), 1);
	EXPECT_EQ(linkFindReceivedTable(link, gTableB, &out), 2);
	EXPECT_EQ(out, list);
	EXPECT_EQ(eaSize(&link->ppReceivedTables), 2);

	// A null link has described nothing; what it is offered is freed.
	EXPECT_FALSE(linkHasSentTable(nullptr, gTableA));
	linkAddSentTable(nullptr, gTableA);
	EXPECT_EQ(linkFindReceivedTable(nullptr, gTableA, &out), 0);
	ParseTable **orphan = nullptr;
	eaPush(&orphan, gTableA);
	EXPECT_EQ(linkAddReceivedTable(nullptr, gTableA, 0, orphan), -1);
}

// ---- Link records created through the link layer ----------------------------------

TEST(NetLinkType, ValidityAndSendCeilings)
{
	// clang-format off
	struct { int type; int ceiling; } cases[] = {
		{ LINKTYPE_DEFAULT, 8388608 },                       // 1 MB nominal, resize and warn
		{ LINKTYPE_TOUNTRUSTED_500K, 512000 }, { LINKTYPE_TOUNTRUSTED_100MEG, 104857600 },
		{ LINKTYPE_SHARD_CRITICAL_5MEG, 5242880 * 8 }, { LINKTYPE_SHARD_NONCRITICAL_20MEG, 20971520 * 8 },
		{ LINKTYPE_SHARD_NONCRITICA_ALERTSL_5MEG, 5242880 * 8 }, { LINKTYPE_USES_FULL_SENDBUFFER, 1048576 },
		{ LINKTYPE_SIZE_10MEG | LINKTYPE_FLAG_SLEEP_ON_FULL, 10485760 },
	};
	// clang-format on
	NetLink *link = linkCreate((uintptr_t)-1, NULL, LINKTYPE_DEFAULT, __FILE__, __LINE__);
	for (const auto &c : cases) {
		link->sentResizeAlert = 2;
		linkSetType(link, c.type);
		EXPECT_EQ(link->max_sendbuf, c.ceiling) << c.type;
		EXPECT_EQ(link->Type, c.type);
		EXPECT_EQ(link->sentResizeAlert, 0);
	}
	EXPECT_EQ(LINKTYPE_HTTP_SERVER, LINKTYPE_USES_FULL_SENDBUFFER);
	linkSetType(link, LINKTYPE_DEFAULT);
	linkPushType(link);
	linkSetType(link, LINKTYPE_TOUNTRUSTED_1MEG);
	linkPopType(link);
	EXPECT_EQ(link->Type, LINKTYPE_DEFAULT);
	EXPECT_EQ(link->max_sendbuf, 8388608);

	HkAssertRecorder rec;
	for (int bad : {(int)LINKTYPE_SIZE_1MEG, LINKTYPE_SIZE_1MEG | 3}) {
		rec.clear();
		linkSetType(link, bad);
		EXPECT_EQ(rec.contains("A valid link type must have one and only one of DISCONNECT_ON_FULL or SLEEP_ON_FULL",
			HK_RAISED_ASSERT), 1) << bad;
	}
	rec.clear();
	linkSetType(link, LINKTYPE_FLAG_SLEEP_ON_FULL); // no size code
	EXPECT_EQ(rec.contains("Unknown link type size"), 1);
	linkRemove_wReason(&link, "test over");
}

TEST(NetLinkRecord, CreateFindAndRemove)
{
	int before = linkCount();
	int line = __LINE__ + 1;
	NetLink *link = linkCreate((uintptr_t)-1, NULL, LINKTYPE_DEFAULT, "C:\\src\\net\\caller.cpp", line);
	EXPECT_EQ(linkCount(), before + 1);
	EXPECT_EQ(std::string(linkDebugName(link)), "caller.cpp(" + std::to_string(line) + ")");
	EXPECT_EQ(link->max_recvbuf, 16384);
	EXPECT_EQ(linkGetVeldaneRPCAccessLevel(link), -1);
	EXPECT_EQ(std::string(link->IDString), std::to_string(link->ID));
	EXPECT_EQ(linkFindById(link->ID), link);
	NetLink *next = linkCreate((uintptr_t)-1, NULL, LINKTYPE_DEFAULT, "x.cpp", 1);
	EXPECT_EQ(next->ID, link->ID + 1);

	int id = link->ID;
	NetLink *held = link;
	linkRemove_wReason(&held, "done");
	EXPECT_EQ(held, nullptr);
	EXPECT_EQ(linkFindById(id), nullptr);
	linkRemove_wReason(&next, NULL);
	EXPECT_EQ(linkCount(), before);

	// NULL pointers and pointers to NULL are nothing to remove.
	NetLink *none = nullptr;
	linkRemove_wReason(&none, "x");
	linkRemove_wReason(NULL, "x");
	EXPECT_EQ(linkCount(), before);

	NetLink *fake = linkCreateFake();
	EXPECT_EQ((uint32_t)linkGetID(fake), 0xBEACBEACu);
	EXPECT_TRUE(linkDisconnected(fake));
	EXPECT_TRUE(linkIsFake(fake));
	EXPECT_EQ(linkGetSocket(fake), (uintptr_t)-1);
	EXPECT_EQ(linkCount(), before);
	linkRemove_wReason(&fake, NULL);
	EXPECT_EQ(linkCount(), before);
}

TEST(NetLinkRecord, DisconnectReasonText)
{
	NetLink *link = linkCreate((uintptr_t)-1, NULL, LINKTYPE_DEFAULT, __FILE__, __LINE__);
	char *text = NULL;
	EXPECT_STREQ(linkGetDisconnectReasonString(link, &text), "unknown(0:No error)");
	link->wsaRecvError = 10054;
	linkQueueRemove(link, "socket was shutdown");
	linkQueueRemove(link, "read failed");
	EXPECT_STREQ(linkGetDisconnectReasonString(link, &text), "socket was shutdown(10054:Connection reset by remote host)");
	link->wsaRecvError = 10055;
	EXPECT_STREQ(linkGetDisconnectReasonString(link, &text), "socket was shutdown(10055:Unknown socket error)");
	EXPECT_STREQ(linkGetDisconnectReasonString(NULL, &text), "unknown(0:No error)");
	estrDestroy(&text);
	linkRemove_wReason(&link, NULL);
}

TEST(NetLinkRecord, GlobalNameClashAlertsOnceWhenTheOldLinkStays)
{
	TimedCallback_Startup();
	float saved = gLinkGlobalNameClashSeconds;
	gLinkGlobalNameClashSeconds = 0; // at the next tick instead of after 10 seconds
	NetLink *a = linkCreate((uintptr_t)-1, NULL, LINKTYPE_DEFAULT, __FILE__, __LINE__);
	NetLink *b = linkCreate((uintptr_t)-1, NULL, LINKTYPE_DEFAULT, __FILE__, __LINE__);
	a->addr.ip = 0x0100000A;
	b->addr.ip = 0x0200000A;
	a->connected = b->connected = 1;
	linkSetGlobalName(a, "ObjectDB");
	EXPECT_EQ(linkFindByGlobalName("ObjectDB"), a);
	linkSetGlobalName(b, "ObjectDB");
	EXPECT_EQ(linkFindByGlobalName("ObjectDB"), b);
	EXPECT_EQ(linkGetGlobalName(a), nullptr);
	EXPECT_STREQ(linkGetGlobalName(b), "ObjectDB");
	EXPECT_EQ(linkFindConnectedByGlobalName("ObjectDB"), b);
	{
		HkAssertRecorder rec;
		TimedCallback_Tick(0.1f, 1.0f);
		TimedCallback_Tick(0.1f, 1.0f);
		EXPECT_EQ(rec.contains("Had a link to 10.0.0.1 with global name ObjectDB. Then a new link (to 10.0.0.2) "
			"appeared with that global name. We assumed that the previous link would cease to exist shortly, "
			"but it is still hanging around. This will likely cause havoc with VeldaneRPC"), 1);
		// A second name for one link is refused.
		linkSetGlobalName(b, "Other");
		EXPECT_TRUE(rec.raised("!pLink->pGlobalName",
			"Trying to give link with global name ObjectDB global name Other, this is not allowed"));
		EXPECT_STREQ(linkGetGlobalName(b), "ObjectDB");
	}
	// The old link goes away before the check: no alert.
	NetLink *c = linkCreate((uintptr_t)-1, NULL, LINKTYPE_DEFAULT, __FILE__, __LINE__);
	linkSetGlobalName(c, "ObjectDB");
	EXPECT_EQ(linkFindByGlobalName("ObjectDB"), c);
	linkRemove_wReason(&b, NULL);
	{
		HkAssertRecorder rec;
		TimedCallback_Tick(0.1f, 1.0f);
		EXPECT_EQ(rec.contains("still hanging around"), 0);
	}
	c->connected = 0;
	EXPECT_EQ(linkFindConnectedByGlobalName("ObjectDB"), nullptr);
	linkRemove_wReason(&c, NULL);
	EXPECT_EQ(linkFindByGlobalName("ObjectDB"), nullptr);
	linkRemove_wReason(&a, NULL);
	gLinkGlobalNameClashSeconds = saved;
}

// With the shipped delay the old link is checked 10 seconds (of ticked
// time) after it lost its name, and reported once.
TEST(NetLinkRecord, GlobalNameClashIsCheckedTenSecondsLater)
{
	TimedCallback_Startup();
	ASSERT_EQ(gLinkGlobalNameClashSeconds, 10.0f);
	NetLink *a = linkCreate((uintptr_t)-1, NULL, LINKTYPE_DEFAULT, __FILE__, __LINE__);
	NetLink *b = linkCreate((uintptr_t)-1, NULL, LINKTYPE_DEFAULT, __FILE__, __LINE__);
	a->addr.ip = 0x0300000A;
	b->addr.ip = 0x0400000A;
	linkSetGlobalName(a, "ClashTen");
	linkSetGlobalName(b, "ClashTen");
	HkAssertRecorder rec;
	for (int second = 1; second <= 9; second++) {
		TimedCallback_Tick(1.0f, 1.0f);
		EXPECT_EQ(rec.contains("Had a link to 10.0.0.3 with global name ClashTen"), 0) << "after " << second << " s";
	}
	TimedCallback_Tick(1.0f, 1.0f);
	EXPECT_EQ(rec.contains("Had a link to 10.0.0.3 with global name ClashTen. Then a new link (to 10.0.0.4)"), 1);
	for (int second = 0; second < 15; second++)
		TimedCallback_Tick(1.0f, 1.0f);
	EXPECT_EQ(rec.contains("with global name ClashTen"), 1); // once
	linkRemove_wReason(&b, NULL);
	linkRemove_wReason(&a, NULL);
	EXPECT_EQ(linkFindByGlobalName("ClashTen"), nullptr);
}

TEST(NetLinkRecord, KeepAliveTimeoutAndNames)
{
	NetLink *link = linkCreate((uintptr_t)-1, NULL, LINKTYPE_DEFAULT, __FILE__, __LINE__);
	linkSetDefaultKeepAlive(link);
	EXPECT_EQ(link->keep_alive_interval_seconds, 60);
	EXPECT_LE((int)GetTickCount() - link->keep_alive_prev_milliseconds, 1000);
	linkSetKeepAlive(link, 0);
	EXPECT_EQ(link->keep_alive_interval_seconds, 0);
	linkSetTimeout(link, 0);
	EXPECT_TRUE(link->no_timeout);
	EXPECT_EQ(linkGetTimeout(link), 0.0f);
	linkSetTimeout(link, 2.5f);
	EXPECT_EQ(linkGetTimeout(link), 2.5f);
	std::string longName(300, 'n');
	linkSetDebugName(link, longName.c_str());
	EXPECT_EQ(strlen(linkDebugName(link)), 127u);
	link->flags |= LINK_CRAZY_DEBUGGING;
	linkSetNotTrustworthy(link, 1);
	EXPECT_TRUE(linkIsNotTrustworthy(link));
	EXPECT_FALSE(link->flags & LINK_CRAZY_DEBUGGING);
	link->addr.ip = 0x0403020A;
	link->addr.port = htons(7224);
	char buf[32];
	EXPECT_STREQ(linkGetIpPortStr(link, buf, sizeof(buf)), "10.2.3.4:7224");
	link->proxy_true_host = 0x08080808;
	link->proxy_true_port = 80;
	EXPECT_STREQ(linkGetIpPortStr(link, buf, sizeof(buf)), "8.8.8.8:80");
	EXPECT_FALSE(linkIsLocalHost(link));
	link->addr.ip = htonl(INADDR_LOOPBACK);
	EXPECT_TRUE(linkIsLocalHost(link));
	link->addr.ip = sockGetFirstLocalIp();
	EXPECT_TRUE(linkIsLocalHost(link));
	linkRemove_wReason(&link, NULL);
}

TEST(NetLinkRecord, ReceiveBufferGrowsUpToTheCeiling)
{
	sockStart();
	uintptr_t s = socketCreate(AF_INET, SOCK_STREAM, IPPROTO_TCP);
	ASSERT_NE(s, (uintptr_t)-1);
	int small = 4096;
	setsockopt((SOCKET)s, SOL_SOCKET, SO_RCVBUF, (const char *)&small, sizeof(small));
	NetLink *link = linkCreate(s, NULL, LINKTYPE_DEFAULT, __FILE__, __LINE__);
	link->max_recvbuf = 1 << 20;
	linkGrowRecvBuf(link, 10); // reads the size; a small receive does not grow it
	int start = link->curr_recvbuf;
	ASSERT_GT(start, 0);
	linkGrowRecvBuf(link, 10);
	EXPECT_EQ(link->curr_recvbuf, start);
	linkGrowRecvBuf(link, start / 2 + 1);
	EXPECT_GT(link->curr_recvbuf, start);
	// At the ceiling nothing changes.
	link->max_recvbuf = link->curr_recvbuf;
	int top = link->curr_recvbuf;
	linkGrowRecvBuf(link, top);
	EXPECT_EQ(link->curr_recvbuf, top);
	linkQueueRemove(link, NULL);
	EXPECT_EQ(link->sock, (uintptr_t)-1);
	linkRemove_wReason(&link, NULL);
}

// A listen's per-link block comes from the tracked heap and goes back to it
// when the link is released or its user data replaced.
TEST(NetLinkRecord, OwnedUserDataGoesBackToTheTrackedHeap)
{
	for (bool replace : {false, true}) {
		NetLink *link = linkCreate((uintptr_t)-1, NULL, LINKTYPE_DEFAULT, __FILE__, __LINE__);
		link->user_data = hkCalloc(1, 64);
		link->lost_user_data_ownership = 0;
		static int mine;
		if (replace) {
			linkSetUserDataUnowned(link, &mine);
			EXPECT_EQ(linkGetUserData(link), &mine);
		}
		linkRemove_wReason(&link, NULL);
	}
}
