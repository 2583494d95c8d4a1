// The Brennock client over a real link to tools/peers/brennockserver.py
// (started by CTest around this program; its control port in
// brennockserver.ports), a server written from the wire forms: raw packets in
// order, wrapped packets with their ids, receipts and resend requests from
// the server, a dropped link, and an answer to a checksum query.
#include <winsock2.h>
#include <windows.h>

#include "hk_test.h"
#include "hk_scriptpeer.h"

#include <stdlib.h>

#include <string>
#include <vector>

#include "BrennockServerComm.h"
#include "earray.h"
#include "faststring.h"
#include "hearthkit.h"
#include "netcomm.h"
#include "packet.h"

extern "C" void hearthkitDoAutoRuns(void);

struct StartUp : testing::Environment {
	void SetUp() override { hearthkitDoAutoRuns(); }
};
static testing::Environment *const sStartUp = testing::AddGlobalTestEnvironment(new StartUp);

namespace {

HkScriptPeer &server()
{
	static HkScriptPeer peer("brennockserver.ports");
	return peer;
}

std::string ask(const std::string &line)
{
	std::string s = server().ask(line);
	while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
		s.pop_back();
	return s;
}

std::vector<std::vector<std::string>> packets()
{
	std::vector<std::vector<std::string>> out;
	std::string all = ask("PACKETS");
	size_t pos = 0;
	while (pos < all.size()) {
		size_t end = all.find('\n', pos);
		if (end == std::string::npos)
			end = all.size();
		std::vector<std::string> words;
		size_t w = pos;
		while (w < end) {
			size_t sp = all.find(' ', w);
			if (sp == std::string::npos || sp > end)
				sp = end;
			words.push_back(all.substr(w, sp - w));
			w = sp + 1;
		}
		if (!words.empty())
			out.push_back(words);
		pos = end + 1;
	}
	return out;
}

std::string hex(const char *text)
{
	static const char digits[] = "0123456789abcdef";
	std::string out;
	for (const char *p = text; *p; p++) {
		out += digits[(unsigned char)*p >> 4];
		out += digits[(unsigned char)*p & 15];
	}
	return out;
}

// Ticks and pumps until done() holds (at most about 20 seconds of waiting).
template <class F> bool pumpUntil(F done)
{
	for (int i = 0; i < 2000; i++) {
		BrennockServerComm_Tick();
		commMonitorWithTimeout(commDefault(), 10);
		if (done())
			return true;
	}
	return false;
}

void queue(int cmd, const char *text)
{
	Packet *pak = BrennockServerComm_CreatePacket(cmd, "peer test %s", text);
	pktPutString(pak, text);
	BrennockServerComm_SendPacket(&pak);
}

struct Peer : testing::Test {
	void SetUp() override
	{
		ASSERT_NE(server().controlPort, 0) << "brennockserver.ports";
		ASSERT_EQ(ask("AUTORECEIPT off"), "OK");
		ASSERT_EQ(ask("CLEAR"), "OK");
		fast_strcpy_s(gBrennockServer, sizeof(gBrennockServer), "127.0.0.1");
		BrennockServerComm_SetPortsForTest(atoi(ask("PORT").c_str()), atoi(ask("AGENTPORT").c_str()));
		gUseOldBrennockServerComm = 1;
	}
	void TearDown() override { gUseOldBrennockServerComm = 1; }
};

int gCrcCalls;
uint32_t gCrcValue;
bool gCrcTimedOut;
void onCrc(const char *, const char *, void *, uint32_t crc, bool timedOut)
{
	gCrcCalls++;
	gCrcValue = crc;
	gCrcTimedOut = timedOut;
}

} // namespace

// One program, one link: the cases build on each other in order.
TEST_F(Peer, RawWrappedReceiptsResendsDropsAndAnswers)
{
	queue(2, "one");
	queue(6, "two");
	queue(3, "three");
	ASSERT_TRUE(pumpUntil([] { return packets().size() >= 3; }));
	EXPECT_TRUE(BrennockServerComm_AllPacketsDelivered());
	std::vector<std::vector<std::string>> p = packets();
	ASSERT_EQ(p.size(), 3u);
	const char *names[] = {"one", "two", "three"};
	const char *cmds[] = {"2", "6", "3"};
	for (int i = 0; i < 3; i++) {
		SCOPED_TRACE(i);
		ASSERT_EQ(p[i].size(), 4u);
		EXPECT_EQ(p[i][1], "R");
		EXPECT_EQ(p[i][2], cmds[i]);
		EXPECT_NE(p[i][3].find(hex(names[i])), std::string::npos) << p[i][3];
	}

	// Wrapped: ids continue from the raw packets, the server's receipts clear them.
	gUseOldBrennockServerComm = 0;
	ASSERT_EQ(ask("CLEAR"), "OK");
	queue(9, "four");
	queue(11, "five");
	ASSERT_TRUE(pumpUntil([] { return packets().size() >= 2; }));
	p = packets();
	ASSERT_EQ(p.size(), 2u);
	ASSERT_EQ(p[0].size(), 7u);
	EXPECT_EQ(p[0][1], "W");
	std::string stamp = p[0][2];
	EXPECT_NE(stamp, "0");
	EXPECT_EQ(p[0][3], "4");
	EXPECT_EQ(p[0][5], "9");
	EXPECT_NE(p[0][6].find(hex("four")), std::string::npos);
	EXPECT_EQ(p[1][3], "5");
	EXPECT_EQ(p[1][5], "11");
	EXPECT_FALSE(BrennockServerComm_AllPacketsDelivered());

	ASSERT_EQ(ask("RESEND 5 4"), "OK");
	ASSERT_TRUE(pumpUntil([] { return packets().size() >= 4; }));
	p = packets();
	EXPECT_EQ(p[2][3], "5");
	EXPECT_EQ(p[3][3], "4");
	ASSERT_EQ(ask("RECEIPT 5"), "OK");
	ASSERT_TRUE(pumpUntil([] { return BrennockServerComm_AllPacketsDelivered(); }));

	// The link drops; the next packet goes over the new link with the old stamp.
	ASSERT_EQ(ask("CLEAR"), "OK");
	ASSERT_EQ(ask("DROP"), "OK");
	ASSERT_EQ(ask("AUTORECEIPT on"), "OK");
	queue(2, "six");
	ASSERT_TRUE(pumpUntil([] { return BrennockServerComm_AllPacketsDelivered() && !packets().empty(); }));
	p = packets();
	ASSERT_GE(p.size(), 1u);
	EXPECT_EQ(p.back()[2], stamp);
	EXPECT_EQ(p.back()[3], "6");
	EXPECT_EQ(p.back()[4], "5") << "the server is told the highest id it confirmed";

	// A checksum query answered by the server (the first of its kind: id 1).
	BrennockServerComm_GetFileCRC("box", "c:\\a.dll", onCrc, nullptr);
	ASSERT_TRUE(pumpUntil([] { return BrennockServerComm_AllPacketsDelivered(); }));
	ASSERT_EQ(ask("CRC 1 3735928559"), "OK");
	ASSERT_TRUE(pumpUntil([] { return gCrcCalls > 0; }));
	EXPECT_EQ(gCrcCalls, 1);
	EXPECT_EQ(gCrcValue, 3735928559u);
	EXPECT_FALSE(gCrcTimedOut);
}

TEST_F(Peer, LocalAgentFiguresArriveAndReplaceTheLastOnes)
{
	EXPECT_EQ(BrennockServerComm_GetLocalPerfStats(), nullptr);
	BrennockServerComm_BeginLocalPerfMonitoring();
	BrennockServerComm_BeginLocalPerfMonitoring(); // once per process
	auto frame = [] {
		hearthkitOncePerFrame(-1, -1);
		commMonitorWithTimeout(commDefault(), 10);
	};
	bool linked = false;
	for (int i = 0; i < 2000 && !linked; i++) {
		frame();
		linked = ask("PERF 41 7:game.exe 9:tool.exe") == "OK";
	}
	ASSERT_TRUE(linked);
	BrennockLocalPerfStats *stats = nullptr;
	for (int i = 0; i < 2000 && !stats; i++) {
		frame();
		stats = BrennockServerComm_GetLocalPerfStats();
	}
	ASSERT_NE(stats, nullptr);
	EXPECT_EQ(stats->TimeSent, 41);
	ASSERT_EQ(eaSize(&stats->PerProcStats), 2);
	EXPECT_EQ(stats->PerProcStats[0]->PID, 7);
	EXPECT_STREQ(stats->PerProcStats[0]->Name, "game.exe");
	ASSERT_EQ(ask("PERF 42 3:other.exe"), "OK");
	for (int i = 0; i < 2000 && stats->TimeSent != 42; i++)
		frame();
	EXPECT_EQ(BrennockServerComm_GetLocalPerfStats(), stats) << "overwritten in place";
	EXPECT_EQ(stats->TimeSent, 42);
	ASSERT_EQ(eaSize(&stats->PerProcStats), 1) << "reset before the next one, not appended to";
	EXPECT_STREQ(stats->PerProcStats[0]->Name, "other.exe");
}
