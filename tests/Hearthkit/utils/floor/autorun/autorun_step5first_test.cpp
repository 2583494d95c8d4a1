// A runner called out of order: Hearthkit's step 5 before anything else,
// then DO_AUTO_RUNS. Also the early options without "leanTargetMode".
#include "hk_test.h"

#include "autorun.h"
#include "autorun_trace.h"
#include "binning.h"
#include "autorun_test_unit.h"
#include "cmdparse.h"
#include "earray.h"

#include <string>

TEST(AutoRunOutOfOrder, Step5BeforeStep2RunsThenIsSkipped)
{
	cmdLineSetForTest("prog.exe -makeDataBins 258 -makeMapBins 3");
	Earray_InitSystem(); // as every early initialisation does; step 5 registers into arrays

	hearthkitAutoRunStep5();
	EXPECT_EQ(giCurAutoRunStep, 5);
	EXPECT_EQ(traceText(), "H5 K5");
	EXPECT_EQ(gAutoRunTestLogCount, 0);
	// Step 2 has not registered anything yet.
	EXPECT_EQ(cmdListFindCmd(&gEarlyCmdList, "leanTargetMode"), nullptr);

	DO_AUTO_RUNS();
	EXPECT_EQ(giCurAutoRunStep, 6);
	EXPECT_EQ(traceText(), "H5 K5 P0 H0 K0 P1 H1 K1 P2 H2 K2 P3 H3 K3 P4 H4 K4 P5 P6 H6 K6");
	// The counter went 0, 1, 2, 3, 4 again, then the program's own step 5.
	std::string counters;
	for (int i = 0; i < gAutoRunTestLogCount; i++)
		counters += char('0' + gAutoRunTestLog[i].counter);
	EXPECT_EQ(counters, "012345555" "6");
	EXPECT_NE(cmdListFindCmd(&gEarlyCmdList, "leanTargetMode"), nullptr);

	EXPECT_EQ(gbLeanTargetMode, 0);
	EXPECT_EQ(gbMakeDataBins, 258);
	EXPECT_EQ(gbMakeMapBins, 3);
	EXPECT_EQ(binGetMakeBinsMode(), 2); // the low byte of makeDataBins
	cmdLineSetForTest(nullptr);
}
