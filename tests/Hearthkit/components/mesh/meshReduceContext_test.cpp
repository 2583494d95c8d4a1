// The reduction run: its error scale.

#include "hk_test.h"
#include "meshReduceContext.h"

namespace {

TEST(MeshReduceContext, CostsMapOntoTheErrorScale)
{
	struct Row {
		float cost, error;
	} rows[] = {
		{-5.0f, 0.0f},
		{0.0f, 0.0f},
		{0.005f, 0.05f},
		{0.01f, 0.1f},
		{0.02f, 0.15f},
		{0.1f, 0.4f},
		{1.0f, 0.5f},
		{13.0f, 0.55f},
		{1000.0f, 0.9f},
		{5000000.0f, 0.95f},
		{10000000.0f, 1.0f},
		{20000000.0f, 1.0f},
	};
	for (const Row &r : rows)
		EXPECT_NEAR(normalizeReduceError(r.cost), r.error, 1e-4f) << r.cost;
	// Monotone between the breakpoints.
	float prev = 0.0f;
	for (float c = 0.0f; c < 2e7f; c = c * 1.5f + 0.001f) {
		float e = normalizeReduceError(c);
		EXPECT_GE(e, prev) << c;
		EXPECT_LE(e, 1.0f);
		prev = e;
	}
}

} // namespace
