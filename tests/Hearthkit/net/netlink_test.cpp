// The link record: the close reason (the first one given stays), the RPC
// and multiplexer fields, and the table records as the struct packing code
// reaches them.
#include "hk_test.h"

#include <string.h>

#include "earray.h"
#include "netlink.h"
#include "parsetable.h"
#include "parserlinktables.h"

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
