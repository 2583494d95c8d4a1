#include "meshReduceContext.h"

#include "superassert.h"

namespace {

const float kErrorBreakpoints[11] = {0.0f, 0.01f, 0.03f, 0.05f, 0.1f, 1.0f, 25.0f, 75.0f, 150.0f, 1000.0f, 10000000.0f};

} // namespace

float normalizeReduceError(float cost)
{
	for (int i = 0; i <= 10; i++) {
		if (kErrorBreakpoints[i] >= cost) {
			if (i == 0)
				return 0.0f;
			float t = (kErrorBreakpoints[i] - cost) / (kErrorBreakpoints[i] - kErrorBreakpoints[i - 1]);
			float error = ((float)i - t) / 10.0f;
			// clang-format off
			assert(error >= 0 && error <= 1);
			// clang-format on
			return error;
		}
	}
	return 1.0f;
}
