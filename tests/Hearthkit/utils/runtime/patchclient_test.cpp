// Where the patch client is found: the setting, then the development tree
// beside the core folder, the program's folder, and (not for servers and
// clients) the tools folders.
#include "hk_test.h"

#include <windows.h>

#include <string>

#include "GlobalTypes.h"
#include "file.h"
#include "patchclient.h"

extern char setPatchClient[260];
extern char setPatchClient64[260];

namespace {
std::string tempDir(const char *name)
{
	char tmp[MAX_PATH];
	GetTempPathA(MAX_PATH, tmp);
	std::string dir = std::string(tmp) + name;
	CreateDirectoryA(dir.c_str(), nullptr);
	return dir;
}

void makeTree(const std::string &path)
{
	for (size_t at = path.find_first_of("\\/", 3); at != std::string::npos; at = path.find_first_of("\\/", at + 1))
		CreateDirectoryA(path.substr(0, at).c_str(), nullptr);
	CreateDirectoryA(path.c_str(), nullptr);
}

void touch(const std::string &path)
{
	HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
	CloseHandle(f);
}

std::string found(int x64, const std::string &core, const std::string &app)
{
	const char *p = patchClientFind(x64, core.empty() ? nullptr : core.c_str(), app.empty() ? nullptr : app.c_str());
	return p ? p : "(none)";
}
} // namespace

TEST(PatchClient, SearchOrderFirstHitWins)
{
	ASSERT_FALSE(isProductionMode()); // the development tree is searched
	const std::string root = tempDir("hkpc_order");
	const std::string core = root + "/Core/src", app = root + "/App";
	const std::string devBin = root + "/Core/src/../../Utilities/bin";
	makeTree(root + "/Core/src");
	makeTree(root + "/Utilities/bin");
	makeTree(app);
	const std::string veldane = "c:/veldane/tools/bin";
	DeleteFileA((veldane + "/patchclient.exe").c_str());
	const GlobalType savedType = GetAppGlobalType();
	SetAppGlobalType(GLOBALTYPE_NONE);

	EXPECT_EQ(found(0, core, app), "(none)");
	EXPECT_EQ(patchClientCommand(0, core.c_str(), app.c_str()), nullptr);
	EXPECT_STREQ(patchClientSetOptionEx(0, core.c_str(), app.c_str()), "");

	// The machine-wide tools folder comes last...
	makeTree(veldane);
	touch(veldane + "/patchclient.exe");
	EXPECT_EQ(found(0, core, app), veldane + "/patchclient.exe");
	// ...but is not searched by a server.
	SetAppGlobalType(GLOBALTYPE_LOGINSERVER);
	EXPECT_EQ(found(0, core, app), "(none)");
	SetAppGlobalType(GLOBALTYPE_NONE);

	// The program's folder before the tools; a server finds it too.
	touch(app + "/patchclient.exe");
	EXPECT_EQ(found(0, core, app), app + "/patchclient.exe");
	SetAppGlobalType(GLOBALTYPE_LOGINSERVER);
	EXPECT_EQ(found(0, core, app), app + "/patchclient.exe");
	SetAppGlobalType(GLOBALTYPE_NONE);

	// The development tree before the program's folder; a folder counts.
	makeTree(devBin + "/patchclient.exe");
	EXPECT_EQ(found(0, core, app), devBin + "/patchclient.exe");
	EXPECT_EQ(found(0, "", app), app + "/patchclient.exe");
	EXPECT_STREQ(patchClientCommand(0, core.c_str(), app.c_str()), (devBin + "/patchclient.exe -skipselfpatch").c_str());
	EXPECT_STREQ(patchClientSetOptionEx(0, core.c_str(), app.c_str()), (" -SetPatchClient " + devBin + "/patchclient.exe").c_str());

	// The 64-bit client has a name of its own.
	EXPECT_EQ(found(1, core, app), "(none)");
	touch(app + "/patchclientx64.exe");
	EXPECT_EQ(found(1, core, app), app + "/patchclientx64.exe");

	// The setting wins, without a check; each width reads its own.
	strcpy(setPatchClient, "Z:\\nowhere\\pc.exe");
	EXPECT_EQ(found(0, core, app), "Z:\\nowhere\\pc.exe");
	EXPECT_EQ(found(1, core, app), app + "/patchclientx64.exe");
	strcpy(setPatchClient64, "Z:\\nowhere\\pc64.exe");
	EXPECT_EQ(found(1, core, app), "Z:\\nowhere\\pc64.exe");
	EXPECT_STREQ(patchClientCommandDefault(0), "Z:\\nowhere\\pc.exe -skipselfpatch");
	EXPECT_STREQ(patchClientSetOption(0), " -SetPatchClient Z:\\nowhere\\pc.exe -skipselfpatch");
	setPatchClient[0] = setPatchClient64[0] = 0;

	SetAppGlobalType(savedType);
	DeleteFileA((veldane + "/patchclient.exe").c_str());
	RemoveDirectoryA(veldane.c_str());
	RemoveDirectoryA("c:/veldane/tools");
	RemoveDirectoryA("c:/veldane");
	RemoveDirectoryA((devBin + "/patchclient.exe").c_str());
	DeleteFileA((app + "/patchclient.exe").c_str());
	DeleteFileA((app + "/patchclientx64.exe").c_str());
	for (const std::string &d : {root + "/Utilities/bin", root + "/Utilities", root + "/Core/src", root + "/Core", app, root})
		RemoveDirectoryA(d.c_str());
}
