// The machine-monitor hook's decision and its queued console records.
#include "hk_test.h"

#include <string>
#include <vector>

#include "MachineMonitorSupport.h"
#include "autorun.h"

namespace {

struct Taken {
	int command, size;
	bool allocated;
	std::string text;
};

std::vector<Taken> takeAll()
{
	std::vector<Taken> out;
	MachineMonitor_ServerToMonitor_CommandStruct *all = MachineMonitor_TakeOutgoing();
	for (auto *r = all; r; r = r->next)
		out.push_back({(int)r->Command, r->Size, r->AllocatedString != nullptr, MachineMonitor_RecordText(r)});
	MachineMonitor_FreeRecords(all);
	return out;
}

} // namespace

TEST(MachineMonitor, NothingIsDecidedBeforeStepThree)
{
	ASSERT_LT(giCurAutoRunStep, 3);
	EXPECT_EQ(MachineMonitor_InitIfRunning(), 0);
	EXPECT_EQ(MachineMonitor_IsActive(), 0);
}

TEST(MachineMonitor, RecordsKeepShortTextsInsideAndComeOutOldestFirst)
{
	MachineMonitor_ForceStart();
	ASSERT_TRUE(MachineMonitor_IsActive());
	takeAll();
	std::string t199(199, 'a'), t200(200, 'b');
	MachineMonitor_Print(t199.c_str(), 199);
	MachineMonitor_Print(t200.c_str(), 200);
	MachineMonitor_SetConsoleTitle("title");
	MachineMonitor_SetConsoleTitle(nullptr);
	MachineMonitor_Print("cut here", 3);
	std::vector<Taken> got = takeAll();
	ASSERT_EQ(got.size(), 5u);
	EXPECT_EQ(got[0].command, MACHINEMONITOR_PRINT);
	EXPECT_EQ(got[0].size, 199);
	EXPECT_FALSE(got[0].allocated);
	EXPECT_EQ(got[0].text, t199);
	EXPECT_TRUE(got[1].allocated);
	EXPECT_EQ(got[1].text, t200);
	EXPECT_EQ(got[2].command, MACHINEMONITOR_SETCONSOLETITLE);
	EXPECT_EQ(got[2].text, "title");
	EXPECT_EQ(got[3].text, "") << "a null title counts as empty";
	EXPECT_EQ(got[3].size, 0);
	EXPECT_EQ(got[4].text, "cut");
	EXPECT_TRUE(takeAll().empty());
}
