#include "hk_test.h"

#include <string.h>

#include <windows.h>

#include "sysutil.h"

TEST(SysUtil, ComputerNameIsTheSystemsInUtf8AndCached)
{
	WCHAR wide[1024];
	DWORD len = 1024;
	ASSERT_TRUE(GetComputerNameW(wide, &len));
	char expected[1024];
	ASSERT_GT(WideCharToMultiByte(CP_UTF8, 0, wide, -1, expected, sizeof(expected), nullptr, nullptr), 0);

	const char *name = getComputerNameUTF8();
	EXPECT_STREQ(name, expected);
	EXPECT_GT(strlen(name), 0u);
	EXPECT_EQ(getComputerNameUTF8(), name);
}
