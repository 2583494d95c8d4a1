// A program that is no generated unit itself and calls only the library's
// dispatcher: steps 0 to 6 of both libraries, no step 7. Also "leanTargetMode"
// forcing the other two early options to 0.
#include "hk_test.h"

#include "autorun.h"
#include "autorun_trace.h"
#include "binning.h"
#include "cmdparse.h"

#include <string>

TEST(AutoRunLibraryOnly, HearthkitDoAutoRunsRunsBothLibrariesSteps0To6)
{
	cmdLineSetForTest("prog.exe -leanTargetMode 1 -makeDataBins 1 -?makeMapBins 1");
	EXPECT_EQ(giCurAutoRunStep, 0);

	hearthkitDoAutoRuns();
	EXPECT_EQ(giCurAutoRunStep, 6);
	EXPECT_EQ(traceText(), "H0 K0 H1 K1 H2 K2 H3 K3 H4 K4 H5 K5 H6 K6");
	EXPECT_EQ(gBuildRevision, 164283);
	EXPECT_NE(cmdListFindCmd(&gEarlyCmdList, "makeMapBins"), nullptr);

	prismkitDoAutoRuns();
	hearthkitDoAutoRuns();
	EXPECT_EQ(giCurAutoRunStep, 6);
	EXPECT_EQ(autoRunTraceCount(), 14);

	// Without a program unit the library's own branch registration serves.
	gBuildRevision = 0;
	autoRunRegisterSVNBranches();
	EXPECT_EQ(gBuildRevision, 164283);

	EXPECT_EQ(gbLeanTargetMode, 1);
	EXPECT_EQ(gbMakeDataBins, 0);
	EXPECT_EQ(gbMakeMapBins, 0);
	EXPECT_EQ(binGetMakeBinsMode(), 0);
	cmdLineSetForTest(nullptr);
}

TEST(AutoRunLibraryOnly, EarlyOptionValuesAreStrictDecimal)
{
	const std::string long100 = std::string(99, '0') + "7", long101 = std::string(100, '0') + "7";
	struct Case {
		std::string commandLine;
		int value;
	} cases[] = {
		{"prog.exe -makeDataBins 12", 12},
		{"prog.exe -makeDataBins -3", -3},
		{"prog.exe -makeDataBins +4", 4},
		{"prog.exe -makeDataBins 12abc", 0},
		{"prog.exe -makeDataBins abc", 0},
		{"prog.exe -makeDataBins 0x10", 0},
		{"prog.exe -makeDataBins -", 1}, // an option without a value reads "1"
		{"prog.exe -makeDataBins", 1},
		{"prog.exe", 0},
		{"prog.exe -makeDataBins 2147483647", 2147483647},
		{"prog.exe -makeDataBins -2147483648", -2147483647 - 1},
		{"prog.exe -makeDataBins 2147483648", 0},
		{"prog.exe -makeDataBins 99999999999999999999", 0},
		{"prog.exe -makeDataBins " + long100, 7},
		{"prog.exe -makeDataBins " + long101, 0},
	};
	for (const Case &c : cases) {
		cmdLineSetForTest(c.commandLine.c_str());
		EXPECT_EQ(autoRunReadEarlyIntOption("makeDataBins"), c.value) << c.commandLine;
	}
	cmdLineSetForTest(nullptr);
}
