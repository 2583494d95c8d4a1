// Printf over a link, both ends in one program on one comm: the sender's
// announcement, lines with their colours, the 4095-character cut, lines of
// a second thread and of an unannounced sender, and the link replaced by a
// second connect.
#include <winsock2.h>
#include <windows.h>

#include "hk_test.h"

#include <string.h>

#include <string>
#include <vector>

#include "NetLinkPrintf.h"
#include "hk_asserthook.h"
#include "netcomm.h"
#include "netlink.h"
#include "netprivate.h"
#include "packet.h"
#include "timing.h"
#include "hk_freeport.h"

// Runs sender and listener in a single process, so nothing moves until a test pumps it. Lines
// reach onLine through NetLinkPrintf_Tick and pile up in gLines, which the tests then check by
// index. The listener is registered once and shared by both tests through gPort, while each test
// clears gLines at its start. Auto-runs come first, from the global test environment, before any
// test touches a link.
extern "C" void hearthkitDoAutoRuns(void);

namespace {

struct Env : testing::Environment {
	void SetUp() override { hearthkitDoAutoRuns(); }
};
testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new Env);

struct Line {
	std::string sender;
	int id;
	std::string text;
	int fg, bg;
};
std::vector<Line> gLines;

void onLine(NetLinkPrintfSender *sender, int id, const char *text, int fg, int bg)
{
	// A null sender is stored as an empty name, which keeps it distinct from the "Unknown" that
	// the second test expects.
	gLines.push_back({sender ? sender->name : "", id, text, fg, bg});
}

int gPort;

void ensureListener()
{
	// A nonzero port means the listener is already registered; registering again would assert, as
	// the last test shows. Either test can therefore run first or alone.
	if (gPort)
		return;
	WSADATA wsa;
	WSAStartup(MAKEWORD(2, 2), &wsa);
	gPort = hkFreePort();
	RegisterToReceiveNetLinkPrintfs(gPort, onLine);
}

// Pumps until the listener holds n lines (bounded).
bool pumpFor(size_t n, int passes = 4000)
{
	// The first 51 passes spin without sleeping, then each waits at least 1 ms, so the default
	// 4000 passes give up after roughly four seconds or more.
	for (int i = 0; i < passes && gLines.size() < n; i++) {
		NetLinkPrintf_Tick();
		if (i > 50)
			Sleep(1);
	}
	return gLines.size() >= n;
}

DWORD WINAPI printFromOtherThread(void *)
{
	printf_timed("from the other thread\n");
	return 0;
}

TEST(NetLinkPrintf, AnnouncedSenderLinesColoursCutAndOneThreadOnly)
{
	ensureListener();
	gLines.clear();
	AttemptToConnectNetLinkForPrintf("localhost", gPort, 42, "builder");
	ASSERT_NE(NetLinkPrintf_GetLink(), nullptr);
	printf_timed("hello %d\n", 7);
	ASSERT_TRUE(pumpFor(1));
	EXPECT_EQ(gLines[0].text, "hello 7\n");
	EXPECT_EQ(gLines[0].sender, "builder");
	EXPECT_EQ(gLines[0].id, 42);
	EXPECT_GE(gLines[0].fg, 0);
	EXPECT_LE(gLines[0].bg, 15);

	std::string longText(5000, 'x');
	printf_timed("%s", longText.c_str());
	ASSERT_TRUE(pumpFor(2));
	EXPECT_EQ(gLines[1].text, std::string(4095, 'x'));

	HANDLE t = CreateThread(NULL, 0, printFromOtherThread, NULL, 0, NULL);
	// Waiting here puts the other thread's print before the next one, so a line from it could not
	// simply be late.
	WaitForSingleObject(t, 10000);
	CloseHandle(t);
	printf_timed("back on the first thread\n");
	ASSERT_TRUE(pumpFor(3));
	EXPECT_EQ(gLines[2].text, "back on the first thread\n") << "the other thread's line never arrives";
	// Waits for a fourth line that must not come; running out of passes is the expected result, so
	// the return value is ignored.
	pumpFor(4, 300);
	EXPECT_EQ(gLines.size(), 3u);

	// A second connect replaces the link.
	NetLink *first = NetLinkPrintf_GetLink();
	AttemptToConnectNetLinkForPrintf("localhost", gPort, 43, "second");
	EXPECT_NE(NetLinkPrintf_GetLink(), nullptr);
	EXPECT_NE(NetLinkPrintf_GetLink(), first);
	printf_timed("after the reconnect\n");
	ASSERT_TRUE(pumpFor(4));
	EXPECT_EQ(gLines[3].text, "after the reconnect\n");
	EXPECT_EQ(gLines[3].sender, "second");
	EXPECT_EQ(gLines[3].id, 43);
}

TEST(NetLinkPrintf, UnannouncedSenderIsUnknownAndASecondRegistrationAsserts)
{
	ensureListener();
	gLines.clear();
	NetComm *comm = commCreate(0, 0);
	char error[256] = "";
	NetLink *raw = commConnectEx(comm, LINKTYPE_DEFAULT, LINK_FORCE_FLUSH, "localhost", gPort, NULL, NULL, NULL, 0,
		error, sizeof(error), __FILE__, __LINE__);
	ASSERT_NE(raw, nullptr) << error;
	// Both ends need pumping in the same loop: commMonitorWithTimeout drives this comm and the
	// tick drives the listener.
	for (int i = 0; i < 4000 && !linkConnected(raw) && !linkDisconnected(raw); i++) {
		commMonitorWithTimeout(comm, 0);
		NetLinkPrintf_Tick();
		if (i > 50)
			Sleep(1);
	}
	ASSERT_TRUE(linkConnected(raw));
	Packet *pak = pktCreate(raw, 1);
	pktPutString(pak, "anonymous");
	// The colours follow the string as two 4-bit values, foreground 3 and then background 5;
	// swapping them would swap fg and bg below.
	pktPutBits(pak, 4, 3);
	pktPutBits(pak, 4, 5);
	pktSend(&pak);
	for (int i = 0; i < 4000 && gLines.empty(); i++) {
		commMonitorWithTimeout(comm, 0);
		NetLinkPrintf_Tick();
		if (i > 50)
			Sleep(1);
	}
	ASSERT_EQ(gLines.size(), 1u);
	EXPECT_EQ(gLines[0].text, "anonymous");
	EXPECT_EQ(gLines[0].sender, "Unknown");
	EXPECT_EQ(gLines[0].id, -1);
	EXPECT_EQ(gLines[0].fg, 3);
	EXPECT_EQ(gLines[0].bg, 5);
	linkRemove_wReason(&raw, "test done");
	commDestroy(&comm);

	// The recorder must exist before the second registration to catch its assert.
	HkAssertRecorder rec;
	RegisterToReceiveNetLinkPrintfs(gPort + 1, onLine);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().expr, "gpReceivePrintfCB == ((void *)0)");
	EXPECT_STREQ(rec.last().msg, "Can't call RegisterToReceiveNetLinkPrintfs twice.");
}

} // namespace
