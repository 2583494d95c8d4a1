// The floor's upward calls: installed before the first test, and the floor's
// defaults alone keep the floor working.
#include <string>

#include "hk_asserthook.h"
#include "hk_test.h"

#include "file.h"
#include "floorhooks.h"
#include "memtrack.h"
#include "superassert.h"
#include "threadutil.h"

namespace {

// Runs the floor on its defaults for one scope.
struct DefaultsScope {
	HkFloorHooks saved = hkFloorHooks;
	DefaultsScope() { hkFloorHooks = hkFloorHookDefaults; }
	~DefaultsScope() { hkFloorHooks = saved; }
};

std::string sConsole;
void captureConsole(const char *text) { sConsole += text; }

} // namespace

TEST(FloorHooks, TheLibraryIsInstalledBeforeTheFirstTest)
{
	// The forced run mode lives in the file layer: the floor sees it only
	// through the installed table.
	fileSetForceProductionMode(1);
	EXPECT_FALSE(devassertIsAssert());
	fileSetForceProductionMode(0);
	EXPECT_TRUE(devassertIsAssert());
	fileSetForceProductionMode(-1);
	EXPECT_NE(hkFloorHooks.errorv, hkFloorHookDefaults.errorv);
	EXPECT_NE(hkFloorHooks.profilerEnabled, hkFloorHookDefaults.profilerEnabled);
}

TEST(FloorHooks, TheFloorWorksOnItsDefaults)
{
	fileSetForceProductionMode(1);
	{
		DefaultsScope defaults;
		EXPECT_TRUE(devassertIsAssert()) << "with nothing above, the run mode is development";
		{
			HkAssertRecorder rec;
			int n = 0;
			EXPECT_FALSE(HK_DEVCHECK(n > 0, "n > 0", NULL));
			ASSERT_EQ(rec.count(), 1);
			EXPECT_EQ(rec.last().kind, HK_RAISED_ASSERT);
			EXPECT_STREQ(rec.last().expr, "n > 0");
		}
		// Errors go to the console as their text and a line end.
		hkFloorHooks.printConsole = captureConsole;
		sConsole.clear();
		devassertErrorf("f.c", 3, "devassert: %s; %s", "n > 0", "why");
		EXPECT_EQ(sConsole, "devassert: n > 0; why\n");

		EXPECT_EQ(*hkFloorHooks.profilerEnabled, 0u);
		char value[8] = "x";
		EXPECT_EQ(hkFloorHooks.earlyOption("makeDataBins", value, (int)sizeof(value)), 0);
		EXPECT_STREQ(value, "");
		void *p = malloc(100);
		ASSERT_NE(p, nullptr);
		free(p);
		uint32_t slot = threadLocalAlloc();
		EXPECT_TRUE(threadLocalSet(slot, &slot));
		EXPECT_EQ(threadLocalGet(slot), &slot);
		threadLocalSet(slot, nullptr);
	}
	EXPECT_FALSE(devassertIsAssert()) << "the installed run mode is back";
	fileSetForceProductionMode(-1);
}
