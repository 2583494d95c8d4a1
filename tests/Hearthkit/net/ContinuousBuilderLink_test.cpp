// The continuous builder's link over the networking layer: its calls are in
// before the program starts, a connect makes the link once, packets carry their command, the
// value and the strings in order, and the builder's client sends through it.
#include <winsock2.h>
#include <windows.h>

#include <string>
#include <vector>

#include "hk_test.h"
#include "hk_autoruns.h"
#include "hk_freeport.h"

#include "ContinuousBuilderLink.h"
#include "ContinuousBuilderSupport.h"
#include "netcomm.h"
#include "netlink.h"
#include "packet.h"

namespace {

struct Got {
	int cmd;
	uint32_t value;
	std::vector<std::string> strings;
};
std::vector<Got> gGot;

void onBuilderPacket(Packet *pak, int cmd, NetLink *link, void *user)
{
	(void)link, (void)user;
	Got g = {cmd, 0, {}};
	if (cmd == CB_PACKET_VALUE)
		g.value = pktGetBits(pak, 32);
	while (!pktEnd(pak))
		g.strings.push_back(pktGetStringTemp(pak));
	gGot.push_back(g);
}

// The listen's comm, pumped on a thread of its own while the test thread
// waits in a connect (the builder's link has a comm of its own).
volatile LONG gPumping;
DWORD WINAPI pumpListen(void *)
{
	while (InterlockedCompareExchange(&gPumping, 0, 0))
		commMonitorWithTimeout(commDefault(), 1);
	return 0;
}

int connectWhilePumped(const CBLinkOps *ops, int port)
{
	InterlockedExchange(&gPumping, 1);
	HANDLE pump = CreateThread(NULL, 0, pumpListen, NULL, 0, NULL);
	int up = ops->connect("127.0.0.1", port, CB_LINK_FLAGS, CB_LINK_FLAGS2, 30.0f);
	InterlockedExchange(&gPumping, 0);
	WaitForSingleObject(pump, INFINITE);
	CloseHandle(pump);
	return up;
}

// Generous on a loaded machine: the packets are on loopback already.
bool pumpUntil(size_t count)
{
	ULONGLONG deadline = GetTickCount64() + 30000;
	while (gGot.size() < count && GetTickCount64() < deadline)
		commMonitorWithTimeout(commDefault(), 1);
	return gGot.size() >= count;
}

} // namespace

TEST(ContinuousBuilderLink, PacketsReachTheBuilderInOrder)
{
	int port = hkFreeLoopbackPort();
	ASSERT_NE(commListen(commDefault(), LINKTYPE_DEFAULT, LINK_FORCE_FLUSH, port, onBuilderPacket, NULL, NULL, 0,
				  __FILE__, __LINE__),
		nullptr);
	const CBLinkOps *ops = CB_NetLinkOps();
	EXPECT_EQ(ops->linkExists(), 0);
	ASSERT_EQ(connectWhilePumped(ops, port), 1);
	EXPECT_EQ(ops->linkExists(), 1);
	EXPECT_EQ(ops->connect("127.0.0.1", port + 1, CB_LINK_FLAGS, CB_LINK_FLAGS2, 10.0f), 1) << "the link is kept";

	struct Case {
		CBPacketOut out;
		std::vector<std::string> strings;
	} cases[] = {
		{{CB_PACKET_COMMENT_KIND0, 0, 0, 2, {"built", "ctx"}}, {"built", "ctx"}},
		{{CB_PACKET_COMMAND13, 0, 0, 0, {}}, {}},
		{{CB_PACKET_VALUE, 1, 0xC0FFEE01u, 1, {"ctx"}}, {"ctx"}},
	};
	gGot.clear();
	for (const Case &c : cases)
		ops->send(&c.out);
	ops->flush();
	ASSERT_TRUE(pumpUntil(3));
	for (size_t i = 0; i < 3; i++) {
		SCOPED_TRACE(i);
		EXPECT_EQ(gGot[i].cmd, cases[i].out.cmd);
		EXPECT_EQ(gGot[i].value, cases[i].out.hasValue ? cases[i].out.value : 0u);
		EXPECT_EQ(gGot[i].strings, cases[i].strings);
	}

	// The builder's client goes through the calls put in: with the link up it
	// sends at once.
	IsContinuousBuilder = 1;
	CB_SendValue(42);
	IsContinuousBuilder = 0;
	ASSERT_TRUE(pumpUntil(4));
	EXPECT_EQ(gGot[3].cmd, CB_PACKET_VALUE);
	EXPECT_EQ(gGot[3].value, 42u);
}
