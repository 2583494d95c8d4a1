// Start-up step 2 registers the library's expression-function array.
#include "hk_test.h"

#include "expressionfunc.h"
#include "autorun.h"

extern "C" void hearthkitDoAutoRuns(void);

TEST(ExpressionFunc, StepTwoRegistersTheLibrarysArray)
{
	EXPECT_EQ(exprFunctionArrayRegistrations(), 0) << "no start-up ran yet in this program";
	hearthkitDoAutoRuns();
	EXPECT_EQ(exprFunctionArrayRegistrations(), 1);
	EXPECT_EQ(exprFunctionDescriptorCount(), 0) << "no function is marked in the library yet";
	hearthkitAutoRunStep2(); // a step runs once
	EXPECT_EQ(exprFunctionArrayRegistrations(), 1);
}
