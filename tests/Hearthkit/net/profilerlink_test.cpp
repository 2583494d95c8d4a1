// The outgoing profiler link seen by a viewer of its own on a listen: the
// introduction, the client-type gate, streams started and stopped, records
// in pieces of at most 1000 bytes, and the thread's end with its link.
#include <winsock2.h>
#include <windows.h>

#include "hk_test.h"
#include "hk_deadport.h"

#include <string.h>

#include <string>
#include <vector>

#include "fragmentedbuffer.h"
#include "netcomm.h"
#include "netlink.h"
#include "netsendthread.h"
#include "packet.h"
#include "profilerlink.h"
#include "sock.h"
#include "sysutil.h"
#include "timing.h"
#include "timing_profiler.h"
#include "utils.h"

extern "C" void hearthkitDoAutoRuns(void);

namespace {

struct Env : testing::Environment {
	void SetUp() override
	{
		hearthkitDoAutoRuns();
		autoTimerInit();
	}
};
testing::Environment *const sEnv = testing::AddGlobalTestEnvironment(new Env);

struct Msg {
	std::string what;
	std::vector<std::string> strings;
	std::vector<uint32_t> numbers;
	std::string bytes;                // "Buffer": the record
	std::vector<uint32_t> pieces;     // "Buffer": the piece counts
	std::string kind;                 // "Buffer": the record's kind
};

struct Viewer {
	NetComm *comm = nullptr;
	NetListen *listen = nullptr;
	NetLink *link = nullptr;
	int port = 0;
	int disconnects = 0;
	std::vector<Msg> msgs;

	static void onMsg(Packet *pak, int cmd, NetLink *, void *)
	{
		Viewer *v = sViewer;
		if (cmd != PROFILER_LINK_CMD)
			return;
		Msg m;
		char text[2048];
		pktGetString(pak, text, sizeof(text));
		m.what = text;
		if (m.what == "MyClientType") {
			for (int i = 0; i < 4; i++) {
				pktGetString(pak, text, sizeof(text));
				m.strings.push_back(text);
			}
			m.numbers.push_back(pktGetBitsPacked(pak));
		} else if (m.what == "StartID") {
			m.numbers.push_back(pktGetBitsPacked(pak));
		} else if (m.what == "Buffer") {
			for (;;) {
				uint32_t n = pktGetBitsPacked(pak);
				if (!n || n > 4096)
					break;
				m.pieces.push_back(n);
				std::string piece(n, '\0');
				pktGetBytes(pak, (int)n, &piece[0]);
				m.bytes += piece;
			}
			FragmentedBuffer *fb = nullptr;
			fbCreate(&fb, 1);
			if (!m.bytes.empty())
				fbWriteBytes(fb, m.bytes.data(), (uint32_t)m.bytes.size());
			FragmentedBufferReader fbr = {};
			fbReaderAttach(&fbr, fb, 0);
			char kind[32] = "";
			fbReadString(&fbr, kind, sizeof(kind));
			m.kind = kind;
			fbReaderDetach(&fbr);
			fbDestroy(&fb);
		}
		v->msgs.push_back(m);
	}
	static void onConnect(NetLink *link, void *) { sViewer->link = link; }
	static void onDisconnect(NetLink *, void *)
	{
		sViewer->link = nullptr;
		sViewer->disconnects++;
	}
	static Viewer *sViewer;

	Viewer()
	{
		sViewer = this;
		sockSetKeepLocalhost(1);
		comm = commCreate(0, 0);
		listen = commListen(comm, LINKTYPE_DEFAULT, 0, 0, onMsg, onConnect, onDisconnect, 0, __FILE__, __LINE__);
		sockaddr_in addr;
		int len = sizeof(addr);
		getsockname((SOCKET)listen->listen_sock, (sockaddr *)&addr, &len);
		port = ntohs(addr.sin_port);
	}
	~Viewer()
	{
		if (link)
			linkRemove_wReason(&link, "test over");
		pumpUntil([] { return profilerLinkThreadCount() == 0; });
		commDestroy(&comm);
		sockSetKeepLocalhost(0);
		sViewer = nullptr;
	}
	void send(const char *what, const char *text = nullptr, int number = -1)
	{
		Packet *pak = pktCreate(link, PROFILER_LINK_CMD);
		pktPutString(pak, what);
		if (text)
			pktPutString(pak, text);
		if (number >= 0)
			pktPutBitsPacked(pak, (uint32_t)number);
		pktSend(&pak);
		linkFlush(link);
	}
	int count(const std::string &what) const
	{
		int n = 0;
		for (const Msg &m : msgs)
			n += m.what == what;
		return n;
	}
	// Pumps the viewer (and makes profiled frames on this thread) until
	// done() holds or about ten seconds passed.
	template <class F> bool pumpUntil(F done, int passes = 1000)
	{
		for (int i = 0; i < passes; i++) {
			if (done())
				return true;
			autoTimerThreadFrameBegin("profilerLinkTest");
			PERFINFO_AUTO_START("viewerPump");
			commMonitorWithTimeout(comm, 10);
			PERFINFO_AUTO_STOP();
			autoTimerThreadFrameEnd();
		}
		return done();
	}
};
Viewer *Viewer::sViewer;

TEST(ProfilerLink, IntroductionGateStreamsAndRecords)
{
	Viewer v;
	profilerConnectPort("127.0.0.1", v.port);
	ASSERT_TRUE(v.pumpUntil([&] { return v.count("MyClientType") == 1; }));
	const Msg &intro = v.msgs[0];
	ASSERT_EQ(intro.what, "MyClientType");
	EXPECT_EQ(intro.strings[0], "Process");
	EXPECT_EQ(intro.strings[1], getComputerNameUTF8());
	EXPECT_EQ(intro.strings[2], getUserNameUTF8());
	EXPECT_NE(intro.strings[3].find(".exe"), std::string::npos) << intro.strings[3];
	EXPECT_EQ(intro.numbers[0], (uint32_t)GetCurrentProcessId());

	// Until the viewer says the link is a process link, nothing but the
	// client type is taken.
	v.send("StartTimer", nullptr, 5);
	v.send("YourClientType", "Viewer");
	v.send("StartTimer", nullptr, 6);
	v.pumpUntil([] { return false; }, 30);
	EXPECT_EQ(v.count("StartID"), 0);
	EXPECT_EQ(autoTimerReaderGetStreamCount(), 0u);

	v.send("YourClientType", "Process");
	v.send("StartTimer", nullptr, 7);
	v.send("StartTimer", nullptr, 8); // a stream exists: ignored
	ASSERT_TRUE(v.pumpUntil([&] { return v.count("StartID") >= 1 && v.count("Buffer") >= 3; }));
	EXPECT_EQ(v.count("StartID"), 1);
	EXPECT_EQ(autoTimerReaderGetStreamCount(), 1u);
	std::vector<std::string> kinds;
	for (const Msg &m : v.msgs) {
		if (m.what == "StartID") {
			EXPECT_EQ(m.numbers[0], 7u);
		}
		if (m.what != "Buffer")
			continue;
		kinds.push_back(m.kind);
		EXPECT_FALSE(m.pieces.empty());
		for (size_t i = 0; i < m.pieces.size(); i++) {
			EXPECT_LE(m.pieces[i], (uint32_t)PROFILER_LINK_PIECE_BYTES);
			if (i + 1 < m.pieces.size()) {
				EXPECT_EQ(m.pieces[i], (uint32_t)PROFILER_LINK_PIECE_BYTES) << "only the last piece is short";
			}
		}
	}
	ASSERT_FALSE(kinds.empty());
	EXPECT_EQ(kinds[0], "FirstInfo");

	v.send("StopTimer");
	ASSERT_TRUE(v.pumpUntil([] { return autoTimerReaderGetStreamCount() == 0; }));
	v.pumpUntil([] { return false; }, 50); // what was sent before the stop arrives
	int buffers = v.count("Buffer");
	v.pumpUntil([] { return false; }, 50); // frames go on here, records do not
	EXPECT_EQ(v.count("Buffer"), buffers) << "records stop with the stream";

	// A new stream after a stop starts with its own first record.
	v.send("StartTimer", nullptr, 9);
	ASSERT_TRUE(v.pumpUntil([&] { return v.count("StartID") == 2; }));
	uint32_t lastId = 0;
	for (const Msg &m : v.msgs)
		if (m.what == "StartID")
			lastId = m.numbers[0];
	EXPECT_EQ(lastId, 9u);

	// The viewer goes: the thread lets its stream go and ends.
	linkRemove_wReason(&v.link, "viewer closed");
	ASSERT_TRUE(v.pumpUntil([] { return profilerLinkThreadCount() == 0; }));
	EXPECT_EQ(autoTimerReaderGetStreamCount(), 0u);
}

TEST(ProfilerLink, AViewerThatIsNotThereEndsTheThreadAtOnce)
{
	const int port = hkDeadPort();
	ASSERT_NE(port, 0);
	profilerConnectPort("127.0.0.1", port);
	bool ended = false;
	for (int i = 0; i < 1500 && !ended; i++) {
		ended = profilerLinkThreadCount() == 0;
		Sleep(10);
	}
	EXPECT_TRUE(ended);
	EXPECT_EQ(autoTimerReaderGetStreamCount(), 0u);
}

TEST(ProfilerLink, EmptyHostStartsNothing)
{
	profilerConnect("");
	profilerConnectPort(nullptr, 1);
	EXPECT_EQ(profilerLinkThreadCount(), 0u);
}

} // namespace
