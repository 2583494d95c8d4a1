// qsortG: ascending order for odd element sizes and counts around 0, 1, 2.
#include <stdint.h>
#include <string.h>
#include <algorithm>
#include <vector>

#include "hk_test.h"
#include "qsortG.h"

namespace {

struct Rec3 { uint8_t b[3]; };
int cmpRec3(const void *a, const void *b) { return memcmp(a, b, 3); }
int cmpU32(const void *a, const void *b)
{
	uint32_t x = *(const uint32_t *)a, y = *(const uint32_t *)b;
	return x < y ? -1 : x > y;
}
int gCalls;
int countingCmp(const void *a, const void *b) { gCalls++; return cmpU32(a, b); }

TEST(QsortG, SortsLikeStdSort)
{
	uint32_t seed = 1;
	for (uint32_t n : {0u, 1u, 2u, 3u, 6u, 7u, 8u, 40u, 41u, 1000u}) {
		std::vector<uint32_t> v(n);
		for (auto &x : v)
			x = (seed = seed * 1664525u + 1013904223u) >> 24; // many equal values
		std::vector<uint32_t> ref = v;
		std::sort(ref.begin(), ref.end());
		gCalls = 0;
		qsortG(v.data(), n, 4, countingCmp);
		EXPECT_EQ(v, ref) << n;
		if (n < 2) {
			EXPECT_EQ(gCalls, 0);
		}
		std::vector<Rec3> r(n);
		for (auto &x : r)
			for (auto &b : x.b)
				b = (uint8_t)((seed = seed * 1664525u + 1013904223u) >> 29);
		qsortG(r.data(), n, 3, cmpRec3);
		for (uint32_t i = 1; i < n; i++)
			EXPECT_LE(memcmp(&r[i - 1], &r[i], 3), 0) << n;
	}
}

} // namespace
