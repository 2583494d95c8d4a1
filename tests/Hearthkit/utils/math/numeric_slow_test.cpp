// The id scrambler over every 32-bit value (labelled slow: runs with
// HK_SLOW_TESTS=1, for example `HK_SLOW_TESTS=1 ctest -L slow`).
#include <windows.h>

#include "hk_test.h"
#include "numeric.h"

TEST(NumericSlow, ScramblerIsABijectionOnEveryValue)
{
	char flag[8];
	if (!GetEnvironmentVariableA("HK_SLOW_TESTS", flag, sizeof(flag)) || flag[0] != '1')
		GTEST_SKIP() << "set HK_SLOW_TESTS=1 to run";
	uint32_t bad = 0, first = 0;
	uint32_t x = 0;
	do {
		if (scrambleId32(scrambleId32(x, 1), 0) != x && !bad++)
			first = x;
	} while (++x);
	EXPECT_EQ(bad, 0u) << "first failure at " << first;
}
