// The version text: override, development text (its exact shape and the
// branch number -1 without a version-control client), the installed
// product's version and the missing-version text.
#include "hk_test.h"

#include <windows.h>
#include <regex>
#include <string>

#include "RegistryReader.h"
#include "appregcache.h"
#include "appversion.h"
#include "file.h"
#include "sysutil.h"

namespace {

struct VersionText : testing::Test {
	std::string app;
	void SetUp() override
	{
		char buf[128];
		wsprintfA(buf, "HkTestVersion_%lu", GetCurrentProcessId());
		app = buf;
		registryDeleteKeyTree(key().c_str());
		appRegSetAppName(app.c_str());
		appRegCloseAppReaderForTest();
		appRegCacheResetAllForTest();
		appSetVersionOverride("");
	}
	void TearDown() override
	{
		appSetVersionOverride("");
		EXPECT_TRUE(registryDeleteKeyTree(key().c_str()));
		appRegSetAppName("Core");
		appRegCloseAppReaderForTest();
		appRegCacheResetAllForTest();
	}
	std::string key() const { return "HKEY_CURRENT_USER\\SOFTWARE\\Veldane\\" + app; }
};

const std::regex kDevText(
	"dev: (Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123][0-9] "
	"[0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4} -1");

} // namespace

TEST_F(VersionText, OverrideWins)
{
	appSetVersionOverride("9.9.9 custom");
	EXPECT_STREQ(appGetVersionString(app.c_str()), "9.9.9 custom");
	EXPECT_STREQ(appGetVersionStringForApp(), "9.9.9 custom");
	appSetVersionOverride(std::string(400, 'o').c_str());
	EXPECT_EQ(std::string(appGetVersionStringFor(nullptr)), std::string(255, 'o'));
}

TEST_F(VersionText, DevelopmentTextOutsideTheInstallation)
{
	ASSERT_TRUE(fileDataHoggMissing()) << "the tests run without a packed data archive";
	// The real executable: its own last-change time, a recent year.
	const char *exe = getExecutableName();
	std::string exeName = std::string(exe).substr(std::string(exe).find_last_of('/') + 1);
	appRegSetExecutableName(exeName.c_str());
	std::string text = appGetVersionString(app.c_str());
	EXPECT_TRUE(std::regex_match(text, kDevText)) << text;
	EXPECT_GE(std::stoi(text.substr(text.size() - 7, 4)), 2020) << text;
	EXPECT_EQ(text, appGetDevVersionText());
	EXPECT_LT(text.size(), 100u);
	// A missing executable: the start of 1970 (local time), same shape.
	appRegSetExecutableName("NoSuchProgram.exe");
	std::string missing = appGetDevVersionText();
	EXPECT_TRUE(std::regex_match(missing, kDevText)) << missing;
	EXPECT_TRUE(missing.find(" 1970 -1") != std::string::npos || missing.find(" 1969 -1") != std::string::npos)
		<< missing;
}

TEST_F(VersionText, InstalledCopyReportsTheProductVersion)
{
	char exeDir[260];
	getExecutableDir(exeDir);
	appRegSetInstallDir(exeDir);
	ASSERT_EQ(appIsRunningFromInstallDir(), 1);
	EXPECT_STREQ(appGetVersionString(app.c_str()), "Could not find registry key");
	EXPECT_TRUE(regSetStringForApp(app.c_str(), "CurrentVersion", "4.5.6"));
	appRegCacheReset();
	EXPECT_STREQ(appGetVersionString(app.c_str()), "4.5.6");
	EXPECT_STREQ(appGetVersionStringForApp(), "4.5.6");
	EXPECT_STREQ(appGetVersionStringFor(nullptr), "4.5.6");
	EXPECT_STREQ(appGetVersionString(nullptr), "4.5.6");
}
