// Guaranteed delivery over a pair of links in memory: order restored from
// early packages, duplicates acknowledged again, a new sender session, the
// resend timer, a link that is down, and a peer's unbounded numbers.
#include <winsock2.h>
#include <windows.h>

#include "hk_test.h"

#include <string>
#include <vector>

#include "GuaranteedDelivery.h"
#include "earray.h"
#include "hk_memlink.h"
#include "hk_servicepeer.h"
#include "memtrack.h"
#include "netlink.h"
#include "netsendthread.h"
#include "packet.h"

extern "C" void hearthkitDoAutoRuns(void);

// The field tables need the whole start-up.
struct StartUp : testing::Environment {
	void SetUp() override { hearthkitDoAutoRuns(); }
};
static testing::Environment *const sStartUp = testing::AddGlobalTestEnvironment(new StartUp);

namespace {

struct Log {
	std::vector<uint32_t> processed, freed, notified;
	int reads = 0;
};
Log gLog;
uint32_t gNow = 1000;
uint32_t testClock() { return gNow; }

void notifyCB(void *, void *package) { gLog.notified.push_back((uint32_t)(uintptr_t)package); }
void putCB(void *package, void *, Packet *pak) { pktPutBits(pak, 32, (uint32_t)(uintptr_t)package); }
void *getCB(void *, Packet *pak)
{
	gLog.reads++;
	return (void *)(uintptr_t)pktGetBits(pak, 32);
}
void processCB(void *package, void *) { gLog.processed.push_back((uint32_t)(uintptr_t)package); }
void freeCB(void *package, void *) { gLog.freed.push_back((uint32_t)(uintptr_t)package); }

int dispatch(NetLink *link, Packet *pak, int cmd, void *)
{
	GuaranteedDeliveryManager_HandlePacket(link, pak, cmd);
	return 1;
}

// One message of a manager as it went out: sub-command and the numbers.
struct Msg {
	int sub;
	std::vector<int64_t> numbers; // package: session, index, confirmed, value; ack: index; resend: count, indices
};

uint64_t le(const uint8_t *p, int n)
{
	uint64_t v = 0;
	for (int i = n - 1; i >= 0; i--)
		v = (v << 8) | p[i];
	return v;
}

std::vector<Msg> decode(const std::vector<HkFrame> &frames)
{
	std::vector<Msg> out;
	for (const HkFrame &f : frames) {
		if (f.cmd != SHAREDCMD_GUARANTEED_DELIVERY)
			continue;
		const uint8_t *p = f.body.data();
		p += strlen((const char *)p) + 1;
		Msg m{*p++, {}};
		if (m.sub == 0) {
			m.numbers = {(int64_t)le(p, 4), (int64_t)le(p + 4, 8), (int64_t)le(p + 12, 8), (int64_t)le(p + 20, 4)};
		} else if (m.sub == 1) {
			m.numbers = {(int64_t)le(p, 8)};
		} else {
			int64_t count = (int64_t)le(p, 4);
			m.numbers.push_back(count);
			for (int64_t i = 0; i < count; i++)
				m.numbers.push_back((int64_t)le(p + 4 + 8 * i, 8));
		}
		out.push_back(m);
	}
	return out;
}

struct Delivery : testing::Test {
	HkMemLink a{0}, b{0, true};
	std::string nameA, nameB;
	GuaranteedDeliveryManager *sender = nullptr, *receiver = nullptr;

	void SetUp() override
	{
		gLog = Log();
		gNow = 1000;
		GuaranteedDelivery_SetClockForTests(testClock);
		std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
		nameA = "A_" + test;
		nameB = "B_" + test;
		a.connectDirect();
		b.connectDirect();
		linkSetGlobalName(a.link, nameA.c_str());
		linkSetGlobalName(b.link, nameB.c_str());
		sender = GuaranteedDeliveryManager_Create(nameA.c_str(), "Pkg", notifyCB, putCB, getCB, processCB, freeCB, nullptr);
		receiver = GuaranteedDeliveryManager_Create(nameB.c_str(), "Pkg", notifyCB, putCB, getCB, processCB, freeCB, nullptr);
	}
	void TearDown() override { GuaranteedDelivery_SetClockForTests(nullptr); }

	// Everything a wrote reaches b and back until both are quiet.
	void pump()
	{
		for (int i = 0; i < 50; i++) {
			linkFlush(a.link);
			linkFlush(b.link);
			HkBytes ab = a.takeOut(), ba = b.takeOut();
			if (ab.empty() && ba.empty())
				return;
			linkCodecReceive(b.link, ab.data(), (int)ab.size(), dispatch, nullptr);
			linkCodecReceive(a.link, ba.data(), (int)ba.size(), dispatch, nullptr);
		}
	}
	// What b answered, decoded (b's output is consumed).
	std::vector<Msg> answers()
	{
		linkFlush(b.link);
		HkMemLink probe{0};
		probe.connectDirect();
		probe.feed(b.takeOut());
		return decode(probe.frames);
	}
	// A package written by hand from a's side, straight to b.
	void package(int session, int64_t index, int64_t confirmed, uint32_t value)
	{
		Packet *pak = pktCreate(a.link, SHAREDCMD_GUARANTEED_DELIVERY);
		pktPutString(pak, "Pkg");
		pktPutBits(pak, 8, 0);
		pktPutBits(pak, 32, (uint32_t)session);
		pktPutBits64(pak, 64, (uint64_t)index);
		pktPutBits64(pak, 64, (uint64_t)confirmed);
		pktPutBits(pak, 32, value);
		pktSend(&pak);
		linkFlush(a.link);
		HkBytes bytes = a.takeOut();
		linkCodecReceive(b.link, bytes.data(), (int)bytes.size(), dispatch, nullptr);
	}
};

TEST_F(Delivery, PackagesOutOfOrderAreProcessedInOrderOnce)
{
	package(7, 1, 0, 101);
	package(7, 3, 0, 103);
	std::vector<Msg> got = answers();
	ASSERT_EQ(got.size(), 2u);
	EXPECT_EQ(got[0].sub, 1);
	EXPECT_EQ(got[0].numbers, std::vector<int64_t>({1}));
	EXPECT_EQ(got[1].sub, 2); // the arrival of 3 asks for 2
	EXPECT_EQ(got[1].numbers, std::vector<int64_t>({1, 2}));
	package(7, 3, 0, 103); // kept already: not read again
	EXPECT_EQ(gLog.reads, 2);
	answers();
	package(7, 2, 0, 102);
	EXPECT_EQ(gLog.processed, std::vector<uint32_t>({101, 102, 103}));
	got = answers();
	ASSERT_EQ(got.size(), 2u);
	EXPECT_EQ(got[0].numbers, std::vector<int64_t>({2}));
	EXPECT_EQ(got[1].numbers, std::vector<int64_t>({3}));
	// A duplicate is acknowledged again and not processed (nor read).
	package(7, 2, 1, 102);
	got = answers();
	ASSERT_EQ(got.size(), 1u);
	EXPECT_EQ(got[0].sub, 1);
	EXPECT_EQ(got[0].numbers, std::vector<int64_t>({2}));
	EXPECT_EQ(gLog.processed.size(), 3u);
	EXPECT_EQ(gLog.reads, 3);
}

TEST_F(Delivery, ANewSenderSessionStartsFromItsConfirmedIndex)
{
	package(7, 1, 0, 1);
	package(7, 4, 0, 4); // early, in the old session
	answers();
	package(8, 11, 10, 11);
	EXPECT_EQ(gLog.processed, std::vector<uint32_t>({1, 11}));
	EXPECT_EQ(gLog.freed, std::vector<uint32_t>({1, 4, 11})); // the old early package freed unprocessed
	std::vector<Msg> got = answers();
	ASSERT_EQ(got.size(), 1u);
	EXPECT_EQ(got[0].numbers, std::vector<int64_t>({11}));
}

TEST_F(Delivery, EarlyPackagesAreKeptAndAskedAboutOnlyWithinTheWindow)
{
	int saved = gGuaranteedDeliveryWindow;
	gGuaranteedDeliveryWindow = 16;
	package(7, 1000000, 0, 5); // far ahead: neither kept nor asked about
	EXPECT_TRUE(answers().empty());
	EXPECT_EQ(gLog.reads, 0);
	for (int i = 3; i < 40; i++)
		package(7, i, 0, (uint32_t)i);
	std::vector<Msg> got = answers();
	// Indices 3..16 are inside the window: each is kept and asks for the
	// gap without what is kept already (1 and 2).
	EXPECT_EQ(gLog.reads, 14);
	ASSERT_EQ(got.size(), 14u);
	for (const Msg &m : got) {
		EXPECT_EQ(m.sub, 2);
		EXPECT_EQ(m.numbers, std::vector<int64_t>({2, 1, 2}));
	}
	package(7, 1, 0, 1);
	package(7, 2, 0, 2);
	EXPECT_EQ(gLog.processed.size(), 16u);
	EXPECT_EQ(receiver->OurPresumedCopyOfSendersHighestConfirmedIndex, 16);
	gGuaranteedDeliveryWindow = saved;
}

TEST_F(Delivery, SentPackagesArriveAreConfirmedAndResentUntilAcknowledged)
{
	for (uint32_t v : {11u, 12u, 13u})
		GuaranteedDeliveryManager_SendPackage(sender, (void *)(uintptr_t)v);
	GuaranteedDeliveryManager_TickAll();
	pump();
	EXPECT_EQ(gLog.processed, std::vector<uint32_t>({11, 12, 13}));
	EXPECT_EQ(gLog.notified, std::vector<uint32_t>({11, 12, 13}));
	EXPECT_EQ(sender->HighestConfirmedIndex, 3);
	// A lost package is sent again once 5 seconds have passed.
	GuaranteedDeliveryManager_SendPackage(sender, (void *)(uintptr_t)14);
	GuaranteedDeliveryManager_TickAll();
	linkFlush(a.link);
	a.takeOut(); // lost
	gNow += 5;
	GuaranteedDeliveryManager_TickAll();
	pump();
	EXPECT_EQ(gLog.processed.size(), 3u); // not yet: 5 seconds is not more than 5
	gNow += 1;
	GuaranteedDeliveryManager_TickAll();
	pump();
	EXPECT_EQ(gLog.processed, std::vector<uint32_t>({11, 12, 13, 14}));
	EXPECT_EQ(gLog.notified.size(), 4u);
	gNow += 60;
	GuaranteedDeliveryManager_TickAll();
	pump();
	EXPECT_EQ(gLog.processed.size(), 4u); // nothing left to resend
}

TEST_F(Delivery, PackagesWaitWhileTheLinkIsDown)
{
	a.link->connected = 0;
	GuaranteedDeliveryManager_SendPackage(sender, (void *)(uintptr_t)21);
	GuaranteedDeliveryManager_TickAll();
	linkFlush(a.link);
	EXPECT_TRUE(a.takeOut().empty());
	EXPECT_EQ(sender->NextSendIndex, 1);
	a.link->connected = 1;
	GuaranteedDeliveryManager_TickAll();
	pump();
	EXPECT_EQ(gLog.processed, std::vector<uint32_t>({21}));
	EXPECT_EQ(sender->NextSendIndex, 2);
}

TEST_F(Delivery, APeersHugeCountsAreBounded)
{
	for (uint32_t v : {31u, 32u})
		GuaranteedDeliveryManager_SendPackage(sender, (void *)(uintptr_t)v);
	GuaranteedDeliveryManager_TickAll();
	linkFlush(a.link);
	a.takeOut();
	// A resend request claiming 4 billion indices but holding two.
	Packet *pak = pktCreate(b.link, SHAREDCMD_GUARANTEED_DELIVERY);
	pktPutString(pak, "Pkg");
	pktPutBits(pak, 8, 2);
	pktPutBits(pak, 32, 0xFFFFFFFFu);
	pktPutBits64(pak, 64, 2);
	pktPutBits64(pak, 64, 77);
	pktSend(&pak);
	// An acknowledgement far past what was sent.
	pak = pktCreate(b.link, SHAREDCMD_GUARANTEED_DELIVERY);
	pktPutString(pak, "Pkg");
	pktPutBits(pak, 8, 1);
	pktPutBits64(pak, 64, 1ull << 62);
	pktSend(&pak);
	linkFlush(b.link);
	HkBytes bytes = b.takeOut();
	linkCodecReceive(a.link, bytes.data(), (int)bytes.size(), dispatch, nullptr);
	linkFlush(a.link);
	HkMemLink probe{0};
	probe.connectDirect();
	probe.feed(a.takeOut());
	std::vector<Msg> got = decode(probe.frames);
	ASSERT_EQ(got.size(), 1u); // index 2 resent; 77 was never sent
	EXPECT_EQ(got[0].numbers[1], 2);
	EXPECT_EQ(sender->HighestConfirmedIndex, 2);
	EXPECT_EQ(gLog.notified, std::vector<uint32_t>({31, 32}));
}

void peerDispatch(Packet *pak, int cmd, NetLink *link)
{
	GuaranteedDeliveryManager_HandlePacket(link, pak, cmd);
}

TEST(DeliveryPeer, HugeCountsFarRangesAndEndlessEarlyPackagesAreBounded)
{
	HkServicePeer peer(peerDispatch, "LinkServicePeer");
	if (!peer.link)
		GTEST_SKIP() << "no link service peer (linkservicepeer.ports)";
	gLog = Log();
	GuaranteedDeliveryManager *m =
		GuaranteedDeliveryManager_Create("LinkServicePeer", "Bad", notifyCB, putCB, getCB, processCB, freeCB, nullptr);
	// A resend request of 4294967295 indices and an acknowledgement of 2^63 - 1
	// for a manager that sent nothing.
	ASSERT_TRUE(peer.run("resend")) << (peer.link ? linkGetDisconnectReason(peer.link) ? linkGetDisconnectReason(peer.link) : "connected" : "no link");
	EXPECT_EQ(m->HighestConfirmedIndex, 0);
	EXPECT_TRUE(gLog.notified.empty());
	// A package 2^62 ahead: no request goes out and nothing is kept.
	ASSERT_TRUE(peer.run("range"));
	ASSERT_TRUE(peer.run("report"));
	EXPECT_EQ(peer.report, std::vector<uint32_t>({0, 0}));
	EXPECT_EQ(eaSize(&m->earlyPackages), 0);
	// Packages 2..6000 of a new session without 1: the store stays within the
	// window and each kept package asks for index 1 alone.
	ASSERT_TRUE(peer.run("early"));
	EXPECT_EQ(eaSize(&m->earlyPackages), gGuaranteedDeliveryWindow - 1); // 2 .. window: 1 is missing
	EXPECT_TRUE(gLog.processed.empty());
	ASSERT_TRUE(peer.run("report"));
	EXPECT_EQ(peer.report, std::vector<uint32_t>({(uint32_t)gGuaranteedDeliveryWindow - 1, 1}));
	EXPECT_TRUE(peer.link && peer.link->connected);
}

} // namespace
