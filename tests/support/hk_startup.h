// Test helper: a test program whose code reaches overridable functions
// (log-line prefixes, memory reports, command callbacks) runs the start of
// the library's start-up before its first test, as a program does: the early
// initialisation and step 0, which installs the defaults. Include it once in
// the program's test file; later steps run only where a test asks for them.
#pragma once

#include "autorun.h"
#include "hk_test.h"

namespace hk_startup {
struct StepZero : testing::Environment
{
	void SetUp() override
	{
		hearthkitEarlyInit();
		hearthkitAutoRunStep0();
	}
};
inline testing::Environment *const kStepZero = testing::AddGlobalTestEnvironment(new StepZero);
} // namespace hk_startup
