// The machine-monitor hook's decision and its queued console records.
#include "hk_test.h"

#include <string.h>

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

TEST(MachineMonitor, ANeverSentQueueDropsItsOldestPastTwoMebibytes)
{
	MachineMonitor_ForceStart();
	takeAll();
	// 3000 prints of 1000 bytes: 3,000,000 counted bytes, more than 2 MiB.
	for (int i = 0; i < 3000; i++) {
		char text[1001];
		memset(text, 'a' + i % 26, 1000);
		text[1000] = 0;
		for (int d = 0, v = i; d < 4; d++, v /= 10)
			text[3 - d] = (char)('0' + v % 10); // the print's number in its first four bytes
		MachineMonitor_Print(text, 1000);
	}
	// Small records count 224 bytes each.
	MachineMonitor_Print("x", 1);
	std::vector<Taken> got = takeAll();
	ASSERT_FALSE(got.empty());
	int64_t counted = 0;
	int previous = -1;
	for (size_t k = 0; k + 1 < got.size(); k++) {
		counted += got[k].size;
		ASSERT_EQ(got[k].text.size(), 1000u);
		int n = std::stoi(got[k].text.substr(0, 4));
		EXPECT_GT(n, previous) << "oldest first";
		previous = n;
	}
	counted += 224;
	EXPECT_LE(counted, 2097152);
	EXPECT_GE(counted, 2097152 - 1048576 - 1000);
	EXPECT_EQ(previous, 2999) << "the newest prints are kept";
	EXPECT_EQ(got.back().text, "x");
}
