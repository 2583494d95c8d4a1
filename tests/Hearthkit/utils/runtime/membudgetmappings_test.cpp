// The library's memory budget mappings after start-up: every key of the
// data file that is mapped goes to its listed module, the present modules'
// files are mapped, and a second mapping of a mapped file keeps the first.
#include "hk_test.h"
#include "hk_asserthook.h"

#include <stdarg.h>
#include <string>
#include <vector>

#include "autorun.h"
#include "memorybudget.h"
#include "quickprintf.h"
#include "timing.h"

namespace {

struct Mapping {
	int isStruct;
	const char *unit;
	const char *key;
	const char *value;
};

// clang-format off
const Mapping kMappings[] = {
#define HK_BUDGET_FILE(unit, key, module) {0, unit, key, module},
#define HK_BUDGET_STRUCT(unit, structName, fileKey) {1, unit, structName, fileKey},
#include "membudgetmappings.inc"
#undef HK_BUDGET_FILE
#undef HK_BUDGET_STRUCT
};
// clang-format on

std::vector<std::string> gPrinted;

int capturePrint(const char *format, va_list args)
{
	char buf[1024];
	quick_vsprintf(buf, sizeof(buf), format, args);
	gPrinted.push_back(buf);
	return (int)strlen(buf);
}

class BudgetMappings : public testing::Test {
  protected:
	static void SetUpTestSuite()
	{
		hearthkitDoAutoRuns();
		memBudgetStartup();
	}
};

} // namespace

TEST_F(BudgetMappings, MappedKeysGoToTheirListedModules)
{
	int fileRows = 0, structRows = 0, prismkitRows = 0, mapped = 0;
	MemoryBudget *unknown = memBudgetFindBudget("Unknown");
	ASSERT_NE(unknown, nullptr);
	for (const Mapping &m : kMappings) {
		if (!strcmp(m.unit, "Prismkit")) {
			prismkitRows++;
			continue;
		}
		if (m.isStruct) {
			structRows++;
			continue;
		}
		fileRows++;
		SCOPED_TRACE(m.key);
		MemoryBudget *want = memBudgetFindBudget(m.value);
		MemoryBudget *got = memBudgetGetBudgetForFile(m.key);
		if (!want || want == unknown)
			continue; // no budget of that name to tell the mapping from the fallback
		if (got == want)
			mapped++;
		else
			EXPECT_EQ(got, unknown) << "mapped to " << (got ? got->Name : "(null)") << ", listed " << m.value;
	}
	EXPECT_EQ(fileRows, 238);
	EXPECT_EQ(structRows, 6);
	EXPECT_EQ(prismkitRows, 7);
	// The files present (components/, utils/, network/) are mapped.
	EXPECT_GE(mapped, 60);
	const struct {
		const char *key;
		const char *module;
	} present[] = {
		{"Alerts", "EngineMisc"}, {"C:\\src\\utils\\SuperAssert.cpp", "EngineMisc"}, {"earray", "GameSystems"},
		{"PooledEarrays", "GameSystems"}, {"sock", "Networking"}, {"RedBlackTree", "FileSystem"},
		{"ThreadStack:conioThread", "EngineMisc"}, {"Unknown C++[]", "Unknown"}, {"MatrixStack", "Renderer"},
		{"EString", "Unsorted"}, {"PoolQueue", "FXSystem"},
	};
	for (const auto &p : present) {
		SCOPED_TRACE(p.key);
		EXPECT_EQ(memBudgetGetBudgetForFile(p.key), memBudgetFindBudget(p.module));
	}
}

TEST_F(BudgetMappings, SecondMappingOfAMappedFileKeepsTheFirst)
{
	HkAssertRecorder rec;
	gPrinted.clear();
	printfSetHook(capturePrint);
	int ok = memBudgetAddMapping("D:/elsewhere/components/Alerts.cpp", "GameSystems");
	printfSetHook(nullptr);
	EXPECT_EQ(ok, 0);
	ASSERT_EQ(gPrinted.size(), 1u);
	EXPECT_EQ(gPrinted[0], "Duplicate memory budget for Alerts->GameSystems\n");
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().expr, "bRet");
	EXPECT_EQ(memBudgetGetBudgetForFile("Alerts"), memBudgetFindBudget("EngineMisc"));

	// A non-file name is its own key; the string cache's name is never mapped.
	rec.clear();
	EXPECT_EQ(memBudgetAddMapping("ThreadStack:pktSendThread", "Networking"), 1);
	EXPECT_EQ(memBudgetGetBudgetForFile("ThreadStack:pktSendThread"), memBudgetFindBudget("Networking"));
	EXPECT_EQ(memBudgetAddMapping("cannotLockStringCache", "Networking"), 0);
	EXPECT_EQ(memBudgetGetBudgetForFile("cannotLockStringCache"), memBudgetFindBudget("Unknown"));
	EXPECT_EQ(rec.count(), 0);
}
