// The machine monitor's link against a monitor played by this test: the
// hello, the records, reconnection and the monitor's commands.
#include <winsock2.h>
#include <windows.h>

#include "hk_test.h"

#include <string.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ConsoleDebug.h"
#include "GlobalTypes.h"
#include "MachineMonitorCommands.h"
#include "MachineMonitorSupport_h_ast.h"
#include "earray.h"
#include "estring.h"
#include "hearthkit.h"
#include "machinemonitorlink.h"
#include "netcomm.h"
#include "netlink.h"
#include "packet.h"
#include "sock.h"
#include "structNetSafe.h"
#include "sysutil.h"
#include "textparser.h"

extern "C" void hearthkitDoAutoRuns(void);

namespace {

struct Hello {
	std::string exe, version, commandLine, shard, product, shortProduct;
	uint32_t pid = 0, type = 0, id = 0;
	uint64_t startMs = 0;
	bool whole = false;
};

struct Got {
	int command, size, fg, bg, flags;
	std::string text;
	bool allocated;
};

// The monitor: records what the process sends.
struct Monitor {
	NetComm *comm = nullptr;
	NetListen *listen = nullptr;
	int port = 0;
	std::vector<Hello> hellos;
	std::vector<Got> records;
	std::vector<int> packetsPerLink; // records per packet 1, in order
	NetLink *link = nullptr;
	int connects = 0;
} gMon;

void onMonitorConnect(NetLink *link, void *)
{
	gMon.link = link;
	gMon.connects++;
}

void onMonitorPacket(Packet *pak, int cmd, NetLink *link, void *)
{
	gMon.link = link;
	if (cmd == MACHINEMONITOR_TO_MONITOR_HELLO) {
		Hello h;
		h.exe = pktGetStringTemp(pak);
		h.pid = pktGetBits(pak, 32);
		h.startMs = pktGetBits64(pak, 64);
		h.version = pktGetStringTemp(pak);
		h.commandLine = pktGetStringTemp(pak);
		h.type = pktGetBitsPacked(pak);
		h.id = pktGetBitsPacked(pak);
		h.shard = pktGetStringTemp(pak);
		h.product = pktGetStringTemp(pak);
		h.shortProduct = pktGetStringTemp(pak);
		h.whole = pktEnd(pak);
		gMon.hellos.push_back(h);
	} else if (cmd == MACHINEMONITOR_TO_MONITOR_COMMANDS) {
		MachineMonitor_ServerToMonitor_CommandStructList list = {};
		ASSERT_EQ(ParserRecvStructSafe(parse_MachineMonitor_ServerToMonitor_CommandStructList, pak, &list), 1);
		for (int i = 0; i < eaSize(&list.Commands); i++) {
			auto *r = list.Commands[i];
			gMon.records.push_back({(int)r->Command, r->Size, r->FGColor, r->BGColor, r->Flags,
				r->AllocatedString && r->AllocatedString[0] ? r->AllocatedString : r->nonAllocatedString,
				r->AllocatedString && r->AllocatedString[0]});
		}
		gMon.packetsPerLink.push_back(eaSize(&list.Commands));
		StructDeInitVoid(parse_MachineMonitor_ServerToMonitor_CommandStructList, &list);
	}
}

void pumpUntil(const std::function<bool()> &done, int ms = 15000)
{
	for (int i = 0; i < ms && !done(); i++) {
		commMonitorWithTimeout(gMon.comm, 0);
		Sleep(1);
	}
}

bool hasRecord(int command, const std::string &text)
{
	for (auto &r : gMon.records)
		if (r.command == command && r.text == text)
			return true;
	return false;
}

void sendCommand(MachineMonitor_ToServer_CommandEnum command, const char *text, std::vector<int> keys = {})
{
	MachineMonitor_MonitorToServer_CommandStruct c = {};
	c.Command = command;
	c.CommandString = (char *)text;
	for (int k : keys)
		ea32Push(&c.Keystrokes, k);
	Packet *pak = pktCreate(gMon.link, MACHINEMONITOR_FROM_MONITOR_COMMAND);
	ParserSendStructSafe(parse_MachineMonitor_MonitorToServer_CommandStruct, pak, &c);
	pktSend(&pak);
	ea32Destroy(&c.Keystrokes);
}

struct LinkTest : testing::Test {
	static void SetUpTestSuite()
	{
		hearthkitDoAutoRuns();
		sockSetKeepLocalhost(1);
		gMon.comm = commCreate(0, 0);
		gMon.listen = commListen(gMon.comm, LINKTYPE_DEFAULT, 0, 0, onMonitorPacket, onMonitorConnect, nullptr, 0,
			__FILE__, __LINE__);
		ASSERT_NE(gMon.listen, nullptr);
		sockaddr_in addr;
		int len = sizeof(addr);
		getsockname((SOCKET)gMon.listen->listen_sock, (sockaddr *)&addr, &len);
		gMon.port = ntohs(addr.sin_port);
		MachineMonitorLink_SetTarget("127.0.0.1", gMon.port);
	}
};

} // namespace

// One process: the cases run in order and build on each other.
TEST_F(LinkTest, HelloRecordsReconnectCommandsAndStandardError)
{
	// Queued before the link exists: they wait and arrive once it is up.
	MachineMonitor_ForceStart();
	ASSERT_TRUE(MachineMonitor_IsActive());
	std::string t199(199, 'a'), t200(200, 'b');
	MachineMonitor_Print(t199.c_str(), 199);
	MachineMonitor_Print(t200.c_str(), 200);
	MachineMonitor_SetAuthProductName("VeldaneAuth");
	pumpUntil([&] {
		return gMon.hellos.size() >= 1 && hasRecord(MACHINEMONITOR_SET_AUTH_PROUDCTNAME, "VeldaneAuth") &&
			hasRecord(MACHINEMONITOR_PRINT, t200);
	});
	ASSERT_EQ(gMon.hellos.size(), 1u);
	const Hello &h = gMon.hellos[0];
	EXPECT_TRUE(h.whole) << "no field more or less";
	EXPECT_EQ(h.exe, getExecutableName());
	EXPECT_EQ(h.pid, GetCurrentProcessId());
	EXPECT_GT(h.startMs, 0u);
	EXPECT_EQ(h.version, ProdVersion());
	EXPECT_NE(h.commandLine.find("machinemonitorlink_test"), std::string::npos) << h.commandLine;
	EXPECT_EQ(h.type, (uint32_t)GetAppGlobalType());
	EXPECT_EQ(h.id, (uint32_t)GetAppGlobalID());
	EXPECT_EQ(h.shard, GetShardInfoString());
	EXPECT_EQ(h.product, GetProductName());
	EXPECT_EQ(h.shortProduct, GetShortProductName());
	ASSERT_TRUE(hasRecord(MACHINEMONITOR_PRINT, t199));
	for (auto &r : gMon.records) {
		if (r.text == t199) {
			EXPECT_FALSE(r.allocated);
			EXPECT_EQ(r.size, 199);
		}
		if (r.text == t200) {
			EXPECT_TRUE(r.allocated);
		}
	}

	// The reporter's four messages, in order.
	gMon.records.clear();
	VeldaneError_SummaryForMachineMonitor summary = {};
	summary.CrashedPID = 321;
	MachineMonitor_SendErrorSummary(&summary);
	summary.uETID = 77;
	MachineMonitor_SendErrorSummaryUpdate(&summary);
	MachineMonitor_SendDumpUpdate("%d%%", 50);
	MachineMonitor_SendDumpComplete(1, "complete");
	pumpUntil([] { return hasRecord(MACHINEMONITOR_VELDANEERROR_DUMPCOMPLETE, "complete"); });
	std::vector<int> order;
	for (auto &r : gMon.records)
		if (r.command >= 4 && r.command <= 7)
			order.push_back(r.command);
	EXPECT_EQ(order, (std::vector<int>{4, 5, 6, 7}));

	// Standard error comes back as prints on background 15.
	gMon.records.clear();
	DWORD written;
	WriteFile(GetStdHandle(STD_ERROR_HANDLE), "to stderr\n", 10, &written, nullptr);
	pumpUntil([] { return hasRecord(MACHINEMONITOR_PRINT, "to stderr\n"); });
	bool sawStderr = false;
	for (auto &r : gMon.records)
		if (r.text == "to stderr\n") {
			sawStderr = true;
			EXPECT_EQ(r.bg, 15);
		}
	EXPECT_TRUE(sawStderr);

	// A frame-rate report comes after a second, unknown before frame 100.
	gMon.records.clear();
	pumpUntil([] {
		for (auto &r : gMon.records)
			if (r.command == MACHINEMONITOR_HERE_IS_FPS)
				return true;
		return false;
	}, 5000);
	bool sawFps = false;
	for (auto &r : gMon.records)
		if (r.command == MACHINEMONITOR_HERE_IS_FPS) {
			sawFps = true;
			if (hearthkitFrameCount < 100) {
				EXPECT_EQ(r.size, -1);
			}
		}
	EXPECT_TRUE(sawFps);

	// The monitor's keys reach the console queue without a tick.
	while (conioKbhit())
		conioGetch();
	sendCommand(MACHINEMONITOR_KEYSTROKES, nullptr, {'k', 'z'});
	pumpUntil([] { return conioKbhit() != 0; });
	ASSERT_TRUE(conioKbhit());
	EXPECT_EQ(conioGetch(), 'k');
	EXPECT_EQ(conioGetch(), 'z');

	// Bad input: garbage in packet 0, unknown packets; the link stays.
	{
		Packet *pak = pktCreate(gMon.link, MACHINEMONITOR_FROM_MONITOR_COMMAND);
		pktPutBits(pak, 32, 0xdeadbeef);
		pktPutString(pak, "garbage");
		pktSend(&pak);
		pak = pktCreate(gMon.link, 9);
		pktPutBits(pak, 32, 1);
		pktSend(&pak);
		pak = pktCreate(gMon.link, MACHINEMONITOR_FROM_MONITOR_COMMAND);
		pktSend(&pak); // empty
	}
	// A dropped link: hello again, the resend list first.
	int connects = gMon.connects;
	gMon.records.clear();
	gMon.packetsPerLink.clear();
	NetLink *old = gMon.link;
	linkRemove_wReason(&old, "test drops the monitor link");
	MachineMonitor_Print("after the drop", 14);
	pumpUntil([] { return gMon.hellos.size() >= 2 && hasRecord(MACHINEMONITOR_PRINT, "after the drop"); });
	EXPECT_GT(gMon.connects, connects);
	ASSERT_GE(gMon.hellos.size(), 2u);
	ASSERT_FALSE(gMon.records.empty());
	EXPECT_EQ(gMon.records[0].command, MACHINEMONITOR_SET_AUTH_PROUDCTNAME) << "the resend list comes first";
	EXPECT_EQ(gMon.records[0].text, "VeldaneAuth");

	// Asked for, the hello goes out again.
	size_t hellos = gMon.hellos.size();
	MachineMonitor_ResendHello();
	pumpUntil([&] { return gMon.hellos.size() > hellos; });
	EXPECT_EQ(gMon.hellos.size(), hellos + 1);
}
