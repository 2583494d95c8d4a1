// The source-control wrapper in a production install (its main data archive
// present under the working directory): the DLL is never loaded unless the
// wrapper is switched on explicitly. Its own program, as the install kind is
// read once per process.
#include <windows.h>

#include <string>

#include "hk_test.h"
#include "hk_tempfiles.h"
#include "file.h"
#include "tivvoDLL.h"

namespace {
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new HkEarrayEnv);
}

TEST(TivvoDLLProduction, NoDllIsLoadedInAProductionInstall)
{
	std::string root = hkTestFolder("hk_tivvoprod_");
	CreateDirectoryA((root + "piggs").c_str(), nullptr);
	ASSERT_TRUE(hkWriteBytes(root + "piggs/data.hogg", "hogg"));
	char cwd[MAX_PATH];
	GetCurrentDirectoryA(MAX_PATH, cwd);
	ASSERT_TRUE(SetCurrentDirectoryA(root.c_str()));
	ASSERT_EQ(fileDataHoggMissing(), 0);

	tivvoDLLResetForTest();
	tivvoDLLSetPathForTest(HK_TIVVO_STUB_DLL);
	EXPECT_STREQ(tivvoDLLQueryLastAuthor("defs/a.def"), "Source Control not available");
	EXPECT_EQ(tivvoDLLIsEnabled(), 0);
	EXPECT_EQ(tivvoDLLDoOperation("c:/no/such.def", TIVVO_CHECKIN, 0), TIVVO_ERROR_NO_DLL);
	EXPECT_EQ(GetModuleHandleA(HK_TIVVO_STUB_DLL), nullptr) << "the DLL was loaded";

	// Switched on explicitly, it loads even here.
	tivvoDLLResetForTest();
	tivvoDLLDisable(0);
	EXPECT_EQ(tivvoDLLIsEnabled(), 1);
	EXPECT_NE(GetModuleHandleA(HK_TIVVO_STUB_DLL), nullptr);

	tivvoDLLSetPathForTest(nullptr);
	tivvoDLLResetForTest();
	SetCurrentDirectoryA(cwd);
	hkClearFolder(root);
	RemoveDirectoryA(root.c_str());
}
