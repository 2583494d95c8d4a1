// "HOGG" resources by language: the current locale's, then locale 0's, then
// any.
#include "hk_test.h"

#include <windows.h>

#include <string.h>

#include "AppLocale.h"
#include "sysutil.h"

TEST(HoggResource, LanguageFallBack)
{
	int saved = getCurrentLocale();
	DWORD size = 0;
	const char *data = (const char *)getHoggResource(1, &size);
	ASSERT_NE(data, nullptr);
	EXPECT_STREQ(data, "english"); // locale 0 is English
	EXPECT_EQ(size, 8u);

	int german = locGetIndexByWindowsLocaleID(0x407);
	ASSERT_GE(german, 0);
	englishOnly = 0;
	englishOnlyGiven = 1; // development mode would keep English only
	setCurrentLocale(german);
	ASSERT_EQ(getCurrentLocale(), german);
	data = (const char *)getHoggResource(1, &size);
	ASSERT_NE(data, nullptr);
	EXPECT_STREQ(data, "deutsch");
	// Only in French: found without a language.
	data = (const char *)getHoggResource(2, nullptr);
	ASSERT_NE(data, nullptr);
	EXPECT_STREQ(data, "francais");
	setCurrentLocale(saved);

	size = 99;
	EXPECT_EQ(getHoggResource(3, &size), nullptr);
	EXPECT_EQ(size, 99u);
}
