// Packet trackers: one tracker per creation site, the capacity buckets, and
// the counts of a packet's life.
#include "hk_test.h"

#include <string.h>

#include <string>

#include "ResourceInfo.h"
#include "earray.h"
#include "packet.h"
#include "packettracker.h"

// Checks that tracker lookup, bucket choice and the running counts agree with each other. A lookup
// yields one tracker for each combination of file, line and name; packets created with it add to
// its own totals and to those of the shared _All_Packets tracker. Tests that look up trackers or
// create packets call hearthkitDoAutoRuns first. Totals in _All_Packets span the whole process, so
// they are compared with values taken beforehand.
extern "C" void hearthkitDoAutoRuns(void);

TEST(PacketTracker, OneTrackerPerSiteWithItsName)
{
	hearthkitDoAutoRuns();
	static const char kFile[] = "site.cpp";
	PacketTracker *a = PacketTrackerFind(kFile, 10, "ping");
	EXPECT_EQ(PacketTrackerFind(kFile, 10, "ping"), a);
	PacketTracker *b = PacketTrackerFind(kFile, 10, "PACKETCMD_PING");
	EXPECT_NE(b, a);
	EXPECT_STREQ(a->DescriptiveName, "site.cpp(10) - ping");
	EXPECT_STREQ(PacketTrackerFind(kFile, 0, "ping")->DescriptiveName, "site.cpp - ping");
	EXPECT_STREQ(PacketTrackerFind(kFile, 11, NULL)->DescriptiveName, "site.cpp(11)");
	EXPECT_STREQ(PacketTrackerFind("_Receiving", 0, NULL)->DescriptiveName, "_Receiving");

	PacketTrackerList *list = PacketTrackerGetList();
	ASSERT_GT(eaSize(&list->ppTrackers), 4);
	EXPECT_STREQ(list->ppTrackers[0]->DescriptiveName, "_All_Packets");
	EXPECT_EQ(list->ppTrackers[0], PacketTrackerAll());
	EXPECT_NE(resGetDictionary("PacketTrackers"), nullptr);
}

TEST(PacketTracker, CapacityBuckets)
{
	struct Case {
		int capacity, bucket;
	};
	// Each bucket up to 14 includes its upper bound, and the bound doubles from 512 bytes: 8 << 20
	// is 512 doubled 14 times, hence 14, and one byte more falls in the open-ended bucket 15.
	const Case cases[] = {{1, 0}, {512, 0}, {513, 1}, {1024, 1}, {1025, 2}, {2048, 2}, {4096, 3},
		{8 << 20, 14}, {(8 << 20) + 1, 15}, {1 << 30, 15}};
	for (const Case &c : cases)
		EXPECT_EQ(PacketTrackerBucketIndex(c.capacity), c.bucket) << c.capacity;
	PacketTracker t = {};
	EXPECT_EQ(PacketTrackerBucketAt(&t, 0), &t.le512bytes);
	EXPECT_EQ(PacketTrackerBucketAt(&t, 2), &t.le2K);
	EXPECT_EQ(PacketTrackerBucketAt(&t, 15), &t.gt8M);
	EXPECT_EQ(PacketTrackerBucketAt(&t, 16), nullptr);
}

TEST(PacketTracker, CountsCreationGrowthSendAndFree)
{
	hearthkitDoAutoRuns();
	// No other lookup here uses this file, line and name, so the counts start at zero and can be
	// checked as absolute numbers.
	PacketTracker *t = PacketTrackerFind(__FILE__, __LINE__, "life");
	PacketTracker *all = PacketTrackerAll();
	uint64_t allCreated = all->TotalCreated, allSent = all->TotalSent;

	// Grown from 512 to 2048 bytes: moves from le512bytes to le2K.
	Packet *sent = pktCreate_dbg(NULL, 5, t, __FILE__, __LINE__);
	EXPECT_EQ(sent->tracker, t);
	EXPECT_EQ(t->le512bytes.CurCount, 1);
	pktPutBytes(sent, 1500, std::string(1500, 'x').c_str());
	EXPECT_EQ(sent->max_size, 2048);
	EXPECT_EQ(t->le512bytes.CurCount, 0);
	EXPECT_EQ(t->le2K.CurCount, 1);
	EXPECT_EQ(t->le2K.MaxCount, 1);

	Packet *dropped = pktCreate_dbg(NULL, 6, t, __FILE__, __LINE__);
	EXPECT_EQ(t->TotalCreated, 2u);
	EXPECT_EQ(t->CurCount, 2);
	EXPECT_EQ(t->MaxCount, 2);

	// Sent, then freed: counted once.
	int size = sent->size;
	// Counting the send detaches the tracker, so the pktFree that follows adds nothing to
	// TotalFreed. The size has to be read before that free.
	pktCountSent(sent);
	EXPECT_EQ(sent->tracker, nullptr);
	pktFree(&sent);
	EXPECT_EQ(t->TotalSent, 1u);
	EXPECT_EQ(t->TotalBytesSent, (uint64_t)size);
	EXPECT_EQ(t->LargestPacket, (uint64_t)size);
	EXPECT_NE(t->LargestPacketTime, 0u);
	EXPECT_EQ(t->le2K.TotalSent, 1u);
	EXPECT_EQ(t->TotalFreed, 0u);
	EXPECT_EQ(t->CurCount, 2); // created and not freed unsent

	// Freed unsent.
	pktFree(&dropped);
	EXPECT_EQ(t->TotalFreed, 1u);
	// Sending did not lower CurCount: 2 created less 1 freed unsent leaves 1, while MaxCount keeps
	// its peak.
	EXPECT_EQ(t->CurCount, 1);
	EXPECT_EQ(t->le512bytes.CurCount, 0);
	EXPECT_EQ(t->MaxCount, 2);

	EXPECT_EQ(all->TotalCreated, allCreated + 2);
	EXPECT_EQ(all->TotalSent, allSent + 1);

	// Packets without a tracker are not counted anywhere.
	uint64_t before = all->TotalCreated;
	Packet *temp = pktCreateTemp(NULL);
	pktFree(&temp);
	EXPECT_EQ(all->TotalCreated, before);
	LogPacketTrackers();
}
