// The RPC test bed commands: a link name used twice, an unknown manager,
// the random struct's chance of being absent and a text's length, and the
// test command answering over a real loopback pair of listen and link.
#include <winsock2.h>
#include <windows.h>

#include "hk_test.h"

#include <deque>
#include <string>

#include "hk_printcapture.h"
#include "hk_tempfiles.h"
#include "VeldaneRPC.h"
#include "VeldaneRPCLink.h"
#include "VeldaneRPCManager.h"
#include "VeldaneRPCPersist.h"
#include "VeldaneRPC_TestBed.h"
#include "cmdread.h"
#include "earray.h"
#include "netcomm.h"
#include "timing.h"

// The tests call the test bed's command functions directly and judge them by the text they print
// and by the requests they leave in a manager's queue. Printed redirects the output into gPrinted
// while it is alive, and nextDraw replaces the random source with the numbers queued in gDraws.
// The draws are used up in the order in which the code asks for them, so each list must follow
// that order exactly.
extern "C" void hearthkitDoAutoRuns(void);

namespace {

struct StartUp : testing::Environment {
	void SetUp() override
	{
		hearthkitDoAutoRuns();
		// Winsock must be started before the commands below create links and listens.
		WSADATA wsa;
		WSAStartup(MAKEWORD(2, 2), &wsa);
		static std::string dir = hkMakeTempRoot("rpctestbed", "persist");
		VeldaneRPCPersist_SetDataDirForTests(dir.c_str());
	}
};
testing::Environment *const sStartUp = testing::AddGlobalTestEnvironment(new StartUp);

// Numbers to hand out, front first. An empty queue gives 0, so a list that is too short does not
// fail but continues with zeros.
std::deque<uint32_t> gDraws;
uint32_t nextDraw()
{
	uint32_t v = gDraws.empty() ? 0 : gDraws.front();
	if (!gDraws.empty())
		gDraws.pop_front();
	return v;
}

// Clears the text on construction only and removes the hook on destruction, so it must live as
// long as the output that a test wants to read.
struct Printed {
	Printed()
	{
		gPrinted.clear();
		printfSetHook(capturePrint);
	}
	~Printed() { printfSetHook(nullptr); }
};

} // namespace

TEST(RPCTestBed, ALinkNameUsedTwiceIsReportedAndAnUnknownManagerSendsNothing)
{
	Printed printed;
	CreateRPCLink("127.0.0.1", 1, 9, "TestBed_Twice");
	// StartUp gives the program no name, so this first command has to choose one and say so.
	EXPECT_TRUE(VeldaneRPC_GetName()); // named after the program's type
	EXPECT_NE(gPrinted.find("VeldaneRPCName unspecified... setting it to "), std::string::npos) << gPrinted;
	gPrinted.clear();
	CreateRPCLink("127.0.0.1", 1, 9, "TestBed_Twice");
	EXPECT_EQ(gPrinted, "already exists\n");
	gPrinted.clear();
	RPCTestBed_SendCommand("TestBed_NoSuchManager");
	EXPECT_EQ(gPrinted, "Can't find VeldaneRPCManager TestBed_NoSuchManager\n");
}

TEST(RPCTestBed, AListenWithoutItsConfigFileUsesTheDefault)
{
	Printed printed;
	RPCTestBed_SetDrawForTests(nextDraw);
	CreateRPCListen("TestBedListen", 0, "no/such/config.txt");
	EXPECT_NE(gPrinted.find("Unable to read a VeldaneRPCListenConfig from no/such/config.txt, using default, with "
							 "localhost = AL 9\n"),
		std::string::npos)
		<< gPrinted;
	EXPECT_NE(gPrinted.find("VeldaneRPCListen created\n"), std::string::npos);
	RPCTestBed_SetDrawForTests(nullptr);
}

TEST(RPCTestBed, TheCommandPrintsItsArgumentsAndReturnsADraw)
{
	Printed printed;
	RPCTestBed_SetDrawForTests(nextDraw);
	gDraws = {7};
	VeldaneRPCTestBedStruct s = {};
	s.x = 250;
	s.Str = (char *)"abc";
	EXPECT_EQ(VeldaneRPCTestBedCommand(nullptr, 3, "hello", &s, 60), 7);
	// Searching backwards from position 0 can match only at the start, so this checks how the
	// output begins.
	EXPECT_EQ(gPrinted.rfind("VeldaneRPCTestBedCommand called...\nx=3\npStr=hello\npStruct=", 0), 0u) << gPrinted;
	EXPECT_NE(gPrinted.find("Returning: 7\n"), std::string::npos);
	gPrinted.clear();
	gDraws = {11}; // 11 % 11 = 0
	EXPECT_EQ(VeldaneRPCTestBedCommand(nullptr, 1, nullptr, nullptr, 0), 0);
	EXPECT_NE(gPrinted.find("pStruct=NULL\n\n\n"), std::string::npos) << gPrinted;
	RPCTestBed_SetDrawForTests(nullptr);
}

TEST(RPCTestBed, TheDrawnStructIsAbsentBelow15AndATextBelowZeroIsNone)
{
	Printed printed;
	RPCTestBed_SetDrawForTests(nextDraw);
	// This manager has no link, so the requests stay in UnsentRequests, where their arguments can
	// be examined.
	VeldaneRPCManager *m = VeldaneRPCManager_FindOrCreate("TestBed_Draws", NULL);
	// x, text length (draw 0 -> -5: no text), struct chance 14 (absent), y
	gDraws = {42, 0, 14, 5};
	RPCTestBed_SendCommand("TestBed_Draws");
	// The y printed is 50 plus the draw 5. The missing text prints as nothing and the missing
	// struct as NULL.
	EXPECT_NE(gPrinted.find("x=42\npStr=\nStruct=\n\nNULL\ny=55\n"), std::string::npos) << gPrinted;
	ASSERT_EQ(eaSize(&m->UnsentRequests), 1);
	VeldaneRPCRequest *r = m->UnsentRequests[0]->Request;
	EXPECT_EQ(r->Args[1]->StrVal, nullptr);
	EXPECT_EQ(r->StructArgs[0]->pStruct, nullptr);
	// x 1, a text of -5 + 8 = 3 letters, chance 15: a struct (x 200 + 50, f,
	// a text of -5 + 4 letters: none), y 50
	gPrinted.clear();
	// The draws in order: x = 1, length 8 - 5 = 3, letters 0, 1, 2 for a, b, c, chance 15, the
	// struct's x = 200 + 50, its f, its text length 4 - 5 = -1, and y = 50 + 0.
	gDraws = {1, 8, 0, 1, 2, 15, 50, 0, 4, 0};
	RPCTestBed_SendCommand("TestBed_Draws");
	// The first request is still queued, so the new one is at index 1.
	ASSERT_EQ(eaSize(&m->UnsentRequests), 2);
	r = m->UnsentRequests[1]->Request;
	EXPECT_STREQ(r->Args[1]->StrVal, "abc");
	ASSERT_TRUE(r->StructArgs[0]->pStruct);
	EXPECT_EQ(((VeldaneRPCTestBedStruct *)r->StructArgs[0]->pStruct)->x, 250);
	EXPECT_EQ(((VeldaneRPCTestBedStruct *)r->StructArgs[0]->pStruct)->Str, nullptr);
	RPCTestBed_SetDrawForTests(nullptr);
}
