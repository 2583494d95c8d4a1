// Test helper: the library's whole start-up (every auto-run step: the field
// tables, the EArray system, the box-corner masks, ...) runs once before the
// program's first test. Include it once in the program's test file.
#pragma once

#include "hk_test.h"

extern "C" void hearthkitDoAutoRuns(void);

namespace hk_autoruns {
struct AllAutoRuns : testing::Environment {
	void SetUp() override { hearthkitDoAutoRuns(); }
};
inline testing::Environment *const kAllAutoRuns = testing::AddGlobalTestEnvironment(new AllAutoRuns);
} // namespace hk_autoruns

