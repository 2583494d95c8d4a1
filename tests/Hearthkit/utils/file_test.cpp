// Production mode rules and the log folder.
#include "hk_test.h"

#include "file.h"

TEST(ProductionMode, ForcedSettingWinsAndUnsetFallsBackToTheArchiveRule)
{
	// The test runs in its build folder, where piggs/data.hogg does not exist.
	fileSetForceProductionMode(-1);
	EXPECT_FALSE(isProductionMode());
	EXPECT_TRUE(isDevelopmentMode());
	fileSetForceProductionMode(1);
	EXPECT_TRUE(isProductionMode());
	EXPECT_FALSE(isDevelopmentMode());
	EXPECT_EQ(fileCalcProductionMode(), 1);
	fileSetForceProductionMode(0);
	EXPECT_FALSE(isProductionMode());
	fileSetForceProductionMode(-1);
	setProductionModeDefault(1);
	EXPECT_TRUE(isProductionMode());
	setProductionModeDefault(0);
	EXPECT_FALSE(isProductionMode());
}

TEST(FileLogDir, IsTheLogsSiblingOfTheGameFolder)
{
	EXPECT_STREQ(fileLogDir(), "./logs");
}
