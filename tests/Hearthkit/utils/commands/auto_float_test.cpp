// Named floats: registration, the overlap assertion and the command "setf".
#include "hk_test.h"

#include "auto_float.h"
#include "autorun.h"
#include "cmdparse.h"
#include "cmdread.h"
#include "hk_asserthook.h"

namespace {

float gSpeed, gScale;
int gSpeedRegistered, gScaleRegistered;

class AutoFloat : public testing::Test {
  protected:
	static void SetUpTestSuite()
	{
		hearthkitDoAutoRuns();
		static bool once;
		if (once)
			return;
		once = true;
		AutoFloatRegister(&gSpeed, "testSpeed", 1.5f, &gSpeedRegistered);
		AutoFloatRegister(&gScale, "testScale", -2.0f, &gScaleRegistered);
	}
};

} // namespace

TEST_F(AutoFloat, RegistrationSetsTheDefaultAndTheFlag)
{
	EXPECT_EQ(gSpeedRegistered, 1);
	EXPECT_EQ(gScaleRegistered, 1);
	EXPECT_EQ(AutoFloatFind("TESTSPEED"), &gSpeed);
	EXPECT_EQ(AutoFloatFind("nothing"), nullptr);

	gSpeed = 1.5f;
	setf("testSpeed", 4.25f);
	EXPECT_EQ(gSpeed, 4.25f);
	EXPECT_EQ(gScale, -2.0f);
	HkAssertRecorder rec;
	setf("neverRegistered", 9.0f);
	setf(nullptr, 9.0f);
	EXPECT_EQ(rec.count(), 0);
	EXPECT_EQ(gSpeed, 4.25f);
	EXPECT_EQ(gScale, -2.0f);
}

TEST_F(AutoFloat, ANameTwiceIsFatalAndKeepsTheFirst)
{
	float other = 7.0f;
	int registered = 0;
	HkAssertRecorder rec;
	AutoFloatRegister(&other, "TestScale", 3.0f, &registered);
	ASSERT_EQ(rec.countKind(HK_RAISED_FATAL_ASSERT), 1);
	EXPECT_STREQ(rec.last().msg, "AUTO_FLOAT name overlap: TestScale");
	EXPECT_EQ(AutoFloatFind("testScale"), &gScale);
	EXPECT_EQ(other, 7.0f);
	EXPECT_EQ(registered, 0);
}

TEST_F(AutoFloat, TheCommandSetsByName)
{
	Cmd *cmd = cmdListFindCmd(&gGlobalCmdList, "setf");
	ASSERT_NE(cmd, nullptr);
	EXPECT_EQ(cmd->access_level, 9);
	EXPECT_STREQ(cmd->comment, "Sets an AUTO_FLOAT\n");
	EXPECT_EQ(cmd->num_args, 2);

	gSpeed = 1.0f;
	EXPECT_TRUE(CmdParseFunc("setf testSpeed 0.125", nullptr, 0, 9, 0, nullptr));
	EXPECT_EQ(gSpeed, 0.125f);
	EXPECT_TRUE(CmdParseFunc("setf unknownFloat 3", nullptr, 0, 9, 0, nullptr));
	EXPECT_EQ(gSpeed, 0.125f);
	// Below its level the command is not there.
	EXPECT_FALSE(CmdParseFunc("setf testSpeed 5", nullptr, 0, 0, 0, nullptr));
	EXPECT_EQ(gSpeed, 0.125f);
}
