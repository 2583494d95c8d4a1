// The string cache's adding calls: one copy per text, case-insensitive or
// exact, paths normalised, safe from several threads.
#include <windows.h>

#include <string>

#include "hk_test.h"

#include "stashset.h"
#include "stringcache.h"

TEST(StringCache, OneCopyPerText)
{
	const char *a = allocAddString("Hello");
	EXPECT_STREQ(a, "Hello");
	EXPECT_EQ(allocAddString("hELLO"), a);
	// Same text at another address: the match goes by content, and the cache returns its own copy,
	// not the caller's buffer.
	std::string copy = "Hello";
	EXPECT_EQ(allocAddString(copy.c_str()), a);
	EXPECT_NE((const void *)a, (const void *)copy.c_str());
	EXPECT_NE(allocAddString("Hello2"), a);
	EXPECT_EQ(allocAddString(nullptr), nullptr);
	ASSERT_TRUE(stringCacheGetStashSet());
	const char *stored = nullptr;
	EXPECT_TRUE(stashSetFind((StashSet)stringCacheGetStashSet(), "HELLO", &stored));
	EXPECT_EQ(stored, a);

	const char *exact = allocAddCaseSensitiveString("Hello");
	EXPECT_STREQ(exact, "Hello");
	EXPECT_EQ(allocAddCaseSensitiveString("Hello"), exact);
	const char *lower = allocAddCaseSensitiveString("hello");
	EXPECT_STREQ(lower, "hello");
	EXPECT_NE(lower, exact);

	EXPECT_STREQ(allocAddString_dbg("a\\\\b//c\\d", 0, 1, 0, __FILE__, __LINE__), "a/b/c/d");
	std::string longPath(3000, '\\');
	// Two slashes survive at the start of a path: 3000 backslashes become "//", while the runs
	// inside the path above shrink to one.
	EXPECT_STREQ(allocAddString_dbg(longPath.c_str(), 0, 1, 0, __FILE__, __LINE__), "//");
}

namespace {

// Each thread writes its own row, so the results need no lock.
const char *gResults[4][200];

DWORD WINAPI pooler(void *arg)
{
	int t = (int)(intptr_t)arg;
	for (int i = 0; i < 200; i++)
	{
		std::string s = "thread-text-" + std::to_string(i);
		// Threads 1 and 3 add the upper-case forms, so the four rows agree only if case is ignored
		// even when the adds race.
		if (t & 1)
			for (char &c : s)
				c = (char)toupper((unsigned char)c);
		gResults[t][i] = allocAddString(s.c_str());
	}
	return 0;
}

} // namespace

TEST(StringCache, ThreadsGetTheSamePointers)
{
	HANDLE h[4];
	for (int t = 0; t < 4; t++)
		h[t] = CreateThread(nullptr, 0, pooler, (void *)(intptr_t)t, 0, nullptr);
	WaitForMultipleObjects(4, h, TRUE, 30000);
	for (HANDLE x : h)
		CloseHandle(x);
	for (int i = 0; i < 200; i++)
		for (int t = 1; t < 4; t++)
			ASSERT_EQ(gResults[t][i], gResults[0][i]) << i;
}
