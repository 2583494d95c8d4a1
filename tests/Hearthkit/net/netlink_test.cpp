// The link record's close reason: the first one given stays.
#include "hk_test.h"

#include <string.h>

#include "netlink.h"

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
