// Test helper: a three-component vector compared within a tolerance.
#pragma once

#include "hk_test.h"

// The three components of v against x, y, z within tol; what names the vector.
inline void hkExpectVec3Near(const float *v, float x, float y, float z, float tol, const char *what)
{
	EXPECT_NEAR(v[0], x, tol) << what;
	EXPECT_NEAR(v[1], y, tol) << what;
	EXPECT_NEAR(v[2], z, tol) << what;
}
