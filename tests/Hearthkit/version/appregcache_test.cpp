// Product-installation facts: the installation directory and its rules
// (missing key, missing value, wrong type, too long, set after get), the
// installed-copy decision, product versions and their cache, the patch value
// and transfer rate, the executable name. Each case has its own application
// name and removes its keys.
#include "hk_test.h"

#include <windows.h>
#include <string.h>
#include <string>

#include "RegistryReader.h"
#include "appregcache.h"
#include "hk_asserthook.h"
#include "sysutil.h"

namespace {

std::wstring wide(const std::string &s)
{
	int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
	std::wstring w((size_t)n, L'\0');
	MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, &w[0], n);
	w.resize((size_t)n - 1);
	return w;
}

struct AppKey : testing::Test {
	std::string app;
	std::string sub;
	void use(const char *what)
	{
		if (!app.empty()) {
			EXPECT_TRUE(registryDeleteKeyTree(("HKEY_CURRENT_USER\\" + sub).c_str()));
		}
		char buf[128];
		wsprintfA(buf, "HkTestAppReg_%s_%lu", what, GetCurrentProcessId());
		app = buf;
		sub = "SOFTWARE\\Veldane\\" + app;
		registryDeleteKeyTree(("HKEY_CURRENT_USER\\" + sub).c_str());
		appRegSetAppName(app.c_str());
		appRegCloseAppReaderForTest();
		appRegCacheResetAllForTest();
	}
	void TearDown() override
	{
		if (!app.empty()) {
			EXPECT_TRUE(registryDeleteKeyTree(("HKEY_CURRENT_USER\\" + sub).c_str()));
		}
		appRegSetAppName("Core");
		appRegCloseAppReaderForTest();
		appRegCacheResetAllForTest();
	}
	bool keyExists()
	{
		HKEY key;
		if (RegOpenKeyExW(HKEY_CURRENT_USER, wide(sub).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
			return false;
		RegCloseKey(key);
		return true;
	}
	void setRaw(const char *name, DWORD type, const void *data, DWORD bytes)
	{
		HKEY key;
		ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, wide(sub).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
					  nullptr),
			ERROR_SUCCESS);
		RegSetValueExW(key, wide(name).c_str(), 0, type, (const BYTE *)data, bytes);
		RegCloseKey(key);
	}
	void setRawText(const char *name, DWORD type, const std::string &text)
	{
		std::wstring w = wide(text);
		setRaw(name, type, w.c_str(), (DWORD)((w.size() + 1) * sizeof(wchar_t)));
	}
	bool valueExists(const char *name)
	{
		HKEY key;
		if (RegOpenKeyExW(HKEY_CURRENT_USER, wide(sub).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
			return false;
		bool found = RegQueryValueExW(key, wide(name).c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
		RegCloseKey(key);
		return found;
	}
};

} // namespace

TEST_F(AppKey, InstallDirMissingKeyThenMissingValue)
{
	use("NoKey");
	EXPECT_FALSE(keyExists());
	EXPECT_EQ(appRegGetInstallDir(), nullptr); // the key is created: nothing to read yet
	EXPECT_TRUE(keyExists());
	EXPECT_EQ(appRegGetInstallDir(), nullptr); // the key exists, the value does not
	EXPECT_EQ(appIsRunningFromInstallDir(), 0);
}

TEST_F(AppKey, InstallDirValueRules)
{
	std::string twoByteLetters;
	for (int i = 0; i < 130; i++)
		twoByteLetters += "\xc3\xa9"; // 130 units, 260 bytes of UTF-8: no room for the terminator
	const struct {
		const char *what;
		DWORD type;     // REG_DWORD stores the number 12
		std::string text;
		bool answered;
		std::string expect;
		bool kept;      // the value is still there afterwards
	} cases[] = {
		{"Text", REG_SZ, "C:\\Games\\Install", true, "C:\\Games\\Install", true},
		{"Empty", REG_SZ, "", true, "", true},
		{"Unicode", REG_SZ, "C:\\Spiele\\\xc3\x9c" "ber", true, "C:\\Spiele\\\xc3\x9c" "ber", true},
		{"Fits", REG_SZ, std::string(259, 'F'), true, std::string(259, 'F'), true},
		{"Long", REG_SZ, std::string(300, 'L'), false, "", true},
		{"Utf8TooLong", REG_SZ, twoByteLetters, false, "", true},
		{"Expand", REG_EXPAND_SZ, "%ProgramFiles%\\X", false, "", false},
		{"Dword", REG_DWORD, "", false, "", false},
	};
	for (const auto &c : cases) {
		use(c.what);
		if (c.type == REG_DWORD) {
			uint32_t v = 12;
			setRaw("Installation Directory", REG_DWORD, &v, 4);
		} else {
			setRawText("Installation Directory", c.type, c.text);
		}
		HkAssertRecorder rec;
		const char *dir = appRegGetInstallDir();
		EXPECT_EQ(rec.count(), 0) << c.what;
		if (c.answered) {
			ASSERT_NE(dir, nullptr) << c.what;
			EXPECT_EQ(std::string(dir), c.expect) << c.what;
		} else {
			EXPECT_EQ(dir, nullptr) << c.what;
		}
		EXPECT_EQ(valueExists("Installation Directory"), c.kept) << c.what;
	}
}

TEST_F(AppKey, InstallDirIsCachedUntilSet)
{
	use("Cached");
	appRegSetInstallDir("D:\\First");
	ASSERT_NE(appRegGetInstallDir(), nullptr);
	EXPECT_STREQ(appRegGetInstallDir(), "D:\\First");
	setRawText("Installation Directory", REG_SZ, "D:\\Changed outside");
	EXPECT_STREQ(appRegGetInstallDir(), "D:\\First"); // read once
	appRegSetInstallDir("E:\\Second");
	EXPECT_STREQ(appRegGetInstallDir(), "E:\\Second");
}

TEST_F(AppKey, RunningFromTheInstallDir)
{
	char exeDir[260];
	getExecutableDir(exeDir);
	ASSERT_TRUE(exeDir[0]);
	// The same folder in upper case with backslashes and a trailing one.
	std::string spelled = exeDir;
	for (char &ch : spelled)
		ch = ch == '/' ? '\\' : (char)toupper((unsigned char)ch);
	spelled += "\\";

	use("Same");
	EXPECT_EQ(appIsRunningFromInstallDir(), 0); // no directory: undecided
	appRegSetInstallDir(spelled.c_str());
	EXPECT_EQ(appIsRunningFromInstallDir(), 1);
	appRegSetInstallDir("C:\\Elsewhere");
	EXPECT_EQ(appIsRunningFromInstallDir(), 1); // decided once

	use("Other");
	appRegSetInstallDir((spelled + "sub").c_str());
	EXPECT_EQ(appIsRunningFromInstallDir(), 0);
}

TEST_F(AppKey, ProductVersionsAreCachedPerProduct)
{
	use("Product");
	std::string other = app + "_Other";
	setRawText("CurrentVersion", REG_SZ, "1.2.3");
	setRawText("LastVersion", REG_SZ, "1.2.2");
	ASSERT_NE(regGetCurrentVersion(app.c_str()), nullptr);
	EXPECT_STREQ(regGetCurrentVersion(app.c_str()), "1.2.3");
	EXPECT_STREQ(regGetLastVersion(app.c_str()), "1.2.2");
	setRawText("CurrentVersion", REG_SZ, "2.0");
	EXPECT_STREQ(regGetCurrentVersion(app.c_str()), "1.2.3"); // cached
	EXPECT_EQ(regGetCurrentVersion(other.c_str()), nullptr);  // another product reads again
	EXPECT_STREQ(regGetCurrentVersion(app.c_str()), "2.0");
	uint32_t number = 3;
	setRaw("LastVersion", REG_DWORD, &number, 4);
	EXPECT_STREQ(regGetLastVersion(app.c_str()), "1.2.2");
	appRegCacheReset();
	EXPECT_EQ(regGetLastVersion(app.c_str()), nullptr); // not text
	EXPECT_STREQ(regGetCurrentVersion(app.c_str()), "2.0");
	EXPECT_EQ(regGetCurrentVersion(nullptr), nullptr);
}

TEST_F(AppKey, PatchValueAndTransferRateAreReadOnce)
{
	use("Patch");
	EXPECT_STREQ(regGetPatchValue(), ""); // missing
	setRawText("PatchValue", REG_SZ, "patch-7");
	setRawText("TransferRate", REG_SZ, "125 KB/s");
	appRegCloseAppReaderForTest(); // the application reader keeps the key it found: none
	EXPECT_STREQ(regGetPatchValue(), ""); // read at the first call
	EXPECT_STREQ(regGetTransferRate(), "125 KB/s");
	setRawText("TransferRate", REG_SZ, "1 MB/s");
	EXPECT_STREQ(regGetTransferRate(), "125 KB/s");
	appRegCacheResetAllForTest();
	EXPECT_STREQ(regGetPatchValue(), "patch-7");
	EXPECT_STREQ(regGetTransferRate(), "1 MB/s");
}

TEST(AppRegExecutable, NameDefaultSetAndCut)
{
	appRegCacheResetAllForTest();
	EXPECT_STREQ(appRegGetExecutableName(), "GameClient.exe");
	appRegSetExecutableName("Tool.exe");
	EXPECT_STREQ(appRegGetExecutableName(), "Tool.exe");
	appRegSetExecutableName(std::string(300, 'e').c_str());
	EXPECT_EQ(std::string(appRegGetExecutableName()), std::string(127, 'e'));
	appRegCacheResetAllForTest();
}
