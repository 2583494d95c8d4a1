// The multiplexer link against tools/peers/multiplexerpeer.py (started by
// CTest around this program, its port in multiplexerpeer.ports or the file
// HK_MUXPEER_PORTS names): registration, forwarding, awaited replies,
// clients leaving, refusals and time-outs, stray peer input dropped, the
// connection-lost report once.
#include <winsock2.h>
#include <windows.h>

#include <stdlib.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_autoruns.h"
#include "hk_deadport.h"
#include "hk_printcapture.h"
#include "timing.h"
#include "LinkToMultiplexer.h"
#include "estring.h"
#include "netcomm.h"
#include "netsendthread.h"
#include "packet.h"
#include "sock.h"

namespace {

// The port is looked up once and kept: -1 means not looked up yet and 0 that there is no peer.
int peerPort()
{
	static int port = -1;
	if (port >= 0)
		return port;
	// Set before the file is opened, so a missing file is remembered and not tried again for each
	// test.
	port = 0;
	char path[MAX_PATH] = "multiplexerpeer.ports";
	// Without the variable the call leaves the default name in path.
	GetEnvironmentVariableA("HK_MUXPEER_PORTS", path, sizeof(path));
	HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
	if (h == INVALID_HANDLE_VALUE)
		return port;
	// Zeroed and read one byte short, so the text is terminated for atoi. A file that does not
	// start with a number gives 0, the same as no peer.
	char text[64] = {};
	DWORD got = 0;
	ReadFile(h, text, sizeof(text) - 1, &got, nullptr);
	CloseHandle(h);
	port = atoi(text);
	return port;
}

struct Seen {
	struct Msg {
		int cmd, source;
		std::string text;
	};
	std::vector<Msg> messages, replies;
	std::vector<int> gone;
	int lost = 0;
};
// The callbacks write here and not through the record's user data, so what all the links of a test
// receive is gathered in one place.
Seen gSeen;

void onMessage(Packet *pak, int cmd, int source, LinkToMultiplexer *)
{
	gSeen.messages.push_back({cmd, source, pktGetStringTemp(pak)});
}
void onGone(int index, LinkToMultiplexer *) { gSeen.gone.push_back(index); }
void onLost(LinkToMultiplexer *) { gSeen.lost++; }
// Puts the user data in the source field, not a sender's index. The tests expect the 77 that
// connect passes.
void onReply(Packet *pak, int cmd, NetLink *, void *user)
{
	gSeen.replies.push_back({cmd, (int)(intptr_t)user, pktGetStringTemp(pak)});
}

// The connects of one test that are open together take different comm indexes, such as 0 and 1 for
// the two clients below.
LinkToMultiplexer *connect(const char *name, int commIndex = 0, char **error = nullptr, const int *wanted = nullptr)
{
	return ConnectToMultiplexer("127.0.0.1", peerPort(), 0, onMessage, "muxtest", onGone, onLost, wanted, commIndex,
		(void *)(intptr_t)77, name, error);
}

// Pumps the records until the predicate holds or about 15 seconds passed.
template <class F> bool pumpUntil(std::initializer_list<LinkToMultiplexer *> records, F done)
{
	// The condition is checked between full rounds, so each record gets its update before the next
	// look. It is asked once more at the end, which counts an event from the last round.
	for (int i = 0; i < 1500 && !done(); i++)
		for (LinkToMultiplexer *m : records)
			UpdateLinkToMultiplexer(m);
	return done();
}

struct MuxTest : testing::Test {
	void SetUp() override
	{
		// Late messages from an earlier test must not count in this one, so the record starts
		// empty each time.
		gSeen = Seen();
		sockStart();
		if (!peerPort())
			GTEST_SKIP() << "no multiplexer peer (multiplexerpeer.ports)";
	}
};

TEST_F(MuxTest, RegisterForwardAndLeave)
{
	const int wanted[] = {3, 7, -1};
	LinkToMultiplexer *a = connect("client-a", 0, nullptr, wanted);
	LinkToMultiplexer *b = connect("client-b", 1);
	ASSERT_NE(a, nullptr);
	ASSERT_NE(b, nullptr);
	EXPECT_GT(a->myIndex, 0);
	EXPECT_GT(b->myIndex, 0);
	EXPECT_NE(a->myIndex, b->myIndex);
	EXPECT_EQ(a->waitingForIndex, 0);

	// This 77 is the inner command that onMessage sees at the other end; it has nothing to do with
	// the equal user data set in connect.
	Packet *pak = CreateMultiplexedPacket(a, b->myIndex, 77, nullptr);
	ASSERT_NE(pak, nullptr);
	pktPutString(pak, "hello b");
	pktSend(&pak);
	ASSERT_TRUE(pumpUntil({a, b}, [] { return !gSeen.messages.empty(); }));
	EXPECT_EQ(gSeen.messages[0].cmd, 77);
	EXPECT_EQ(gSeen.messages[0].source, a->myIndex);
	EXPECT_EQ(gSeen.messages[0].text, "hello b");

	// The awaited inner command goes to the reply handler, with the record's
	// user data; nothing reaches the message handler.
	pak = CreateMultiplexedPacket(a, 0, 50, nullptr); // index 0 echoes, command + 1
	pktPutString(pak, "question");
	pktSend(&pak);
	// The echo of command 50 comes back as 51, so that is the command to wait for, for at most 5
	// seconds.
	EXPECT_EQ(WaitForMultiplexedReply(a, 51, onReply, 5.f), 1);
	ASSERT_EQ(gSeen.replies.size(), 1u);
	EXPECT_EQ(gSeen.replies[0].cmd, 51);
	EXPECT_EQ(gSeen.replies[0].source, 77);
	EXPECT_EQ(gSeen.replies[0].text, "question");
	// Still the one message from before: the awaited reply went past onMessage.
	EXPECT_EQ(gSeen.messages.size(), 1u);
	EXPECT_EQ(a->awaitedCmd, 0);
	// No such reply is coming, so the wait runs out and returns 0.
	EXPECT_EQ(WaitForMultiplexedReply(a, 99, onReply, 0.3f), 0);

	// The ping's answer prints its round trip.
	gPrinted.clear();
	printfSetHook(capturePrint);
	PingMultiplexer(a);
	pumpUntil({a}, [] { return gPrinted.find("Ping from multiplexer received in ") != std::string::npos; });
	// Taken out before the check, so the output of a failure is not captured as well.
	printfSetHook(nullptr);
	EXPECT_NE(gPrinted.find("Ping from multiplexer received in "), std::string::npos) << gPrinted;

	// Read before the destroy, after which the record is no longer there to ask.
	int bIndex = b->myIndex;
	DestroyLinkToMultiplexer(b);
	ASSERT_TRUE(pumpUntil({a}, [] { return !gSeen.gone.empty(); }));
	EXPECT_EQ(gSeen.gone, std::vector<int>{bIndex});
	EXPECT_EQ(gSeen.lost, 0);
	DestroyLinkToMultiplexer(a);
}

TEST_F(MuxTest, FailedConnectsGiveNullAndAReason)
{
	// A port where nothing listens, for the case that must fail in the connect itself and not in
	// the registration.
	const int closedPort = hkDeadPort();
	ASSERT_NE(closedPort, 0);

	const struct {
		// The peer acts on the client's name: behind "refuse:" stands the reason it sends back,
		// and "silent" gets no answer.
		const char *name;
		int port;
		const char *error;
	} cases[] = {
		{"refuse:server full", 0, "Multiplex register failed: server full"},
		{"silent", 0, "Timeout failed while waiting for after sending handshaking to multiplexer"},
		{"any", closedPort, "linkConnectWait failed while attempting to connect to multiplexer"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		char *error = nullptr;
		// The old text must be replaced by the reason, not added to, and the comparison below
		// would show it.
		estrCopy2(&error, "old text");
		LinkToMultiplexer *m = ConnectToMultiplexer("127.0.0.1", c.port ? c.port : peerPort(), 0, onMessage, nullptr,
			onGone, onLost, nullptr, 2, nullptr, c.name, &error);
		EXPECT_EQ(m, nullptr);
		EXPECT_STREQ(error, c.error);
		estrDestroy(&error);
	}
	HkAssertRecorder rec;
	// The highest valid index is one less than this constant, so this is the first one refused.
	EXPECT_EQ(connect("client", MULTIPLEX_CONST_ID_MAX), nullptr);
	EXPECT_TRUE(rec.raised("iCommIndex >= 0 && iCommIndex < MULTIPLEX_CONST_ID_MAX"));
}

TEST_F(MuxTest, StrayPeerInputIsReportedAndDropped)
{
	{
		// A data message and a client-gone before the index.
		HkAssertRecorder rec;
		LinkToMultiplexer *m = connect("early");
		ASSERT_NE(m, nullptr);
		EXPECT_GT(m->myIndex, 0);
		// One report for each of the two stray messages. They arrive during the connect, so both
		// are recorded when it returns.
		EXPECT_EQ(rec.contains("Multiplex messages received out of order"), 2);
		// The strays are reported as something milder than an assertion, because input from a peer
		// must not stop the program.
		EXPECT_EQ(rec.countKind(HK_RAISED_ASSERT), 0);
		EXPECT_TRUE(gSeen.messages.empty());
		// Index 5 was announced before the index: dropped. (Clients of the
		// cases before may still be announced as they leave.)
		EXPECT_EQ(std::count(gSeen.gone.begin(), gSeen.gone.end(), 5), 0);
		DestroyLinkToMultiplexer(m);
	}
	{
		// Data for another index, then one for us.
		HkAssertRecorder rec;
		LinkToMultiplexer *m = connect("foreign");
		ASSERT_NE(m, nullptr);
		ASSERT_TRUE(pumpUntil({m}, [] { return !gSeen.messages.empty(); }));
		// The foreign message came first, so a single entry here means it was dropped and did not
		// hold up the next one.
		ASSERT_EQ(gSeen.messages.size(), 1u);
		EXPECT_EQ(gSeen.messages[0].cmd, 42);
		EXPECT_EQ(gSeen.messages[0].text, "after");
		EXPECT_EQ(rec.contains("Multiplex message for index"), 1);
		EXPECT_EQ(rec.countKind(HK_RAISED_ASSERT), 0);
		DestroyLinkToMultiplexer(m);
	}
}

TEST_F(MuxTest, ConnectionLostIsReportedOnce)
{
	LinkToMultiplexer *m = connect("drop");
	ASSERT_NE(m, nullptr);
	ASSERT_TRUE(pumpUntil({m}, [] { return gSeen.lost > 0; }));
	// The link stays down during these updates, and none of them may report the loss again.
	for (int i = 0; i < 20; i++)
		UpdateLinkToMultiplexer(m);
	EXPECT_EQ(gSeen.lost, 1);
	EXPECT_EQ(CreateMultiplexedPacket(m, 1, 5, nullptr), nullptr);
	// Losing the connection does not free the record; that is still up to the owner.
	DestroyLinkToMultiplexer(m);
}

} // namespace
