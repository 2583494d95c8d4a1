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
#include "crypt.h"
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

// The digest of the whole file (a published vector, and a file of several
// megabytes against the digest of the same bytes in memory); a missing file
// gives 0 and leaves the digest alone.
TEST(FileMD5, DigestsTheWholeFile)
{
	char dir[MAX_PATH];
	GetTempPathA(sizeof(dir), dir);
	std::string path = std::string(dir) + "hk_filemd5_" + std::to_string(GetCurrentProcessId()) + ".bin";
	auto write = [&](const std::string &bytes) {
		HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
		ASSERT_NE(h, INVALID_HANDLE_VALUE);
		DWORD put = 0;
		ASSERT_TRUE(WriteFile(h, bytes.data(), (DWORD)bytes.size(), &put, nullptr));
		CloseHandle(h);
	};
	uint32_t w[4] = {};
	write("The quick brown fox jumps over the lazy dog");
	ASSERT_EQ(fileMD5(path.c_str(), w), 1);
	const uint32_t fox[4] = {0x9e107d9du, 0x372bb682u, 0x6bd81d35u, 0x42a419d6u};
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(w[i], fox[i]) << i;

	std::string big(3 * 1024 * 1024 + 17, '\0');
	for (size_t i = 0; i < big.size(); i++)
		big[i] = (char)(i * 2654435761u >> 13);
	write(big);
	uint32_t expect[4];
	cryptMD5(big.data(), (int)big.size(), expect);
	ASSERT_EQ(fileMD5(path.c_str(), w), 1);
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(w[i], expect[i]) << i;

	write("");
	ASSERT_EQ(fileMD5(path.c_str(), w), 1);
	const uint32_t empty[4] = {0xd41d8cd9u, 0x8f00b204u, 0xe9800998u, 0xecf8427eu};
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(w[i], empty[i]) << i;

	DeleteFileA(path.c_str());
	uint32_t kept[4] = {1, 2, 3, 4};
	EXPECT_EQ(fileMD5(path.c_str(), kept), 0);
	EXPECT_EQ(kept[0], 1u);
	EXPECT_EQ(kept[3], 4u);
	EXPECT_EQ(fileMD5(nullptr, kept), 0);
}
