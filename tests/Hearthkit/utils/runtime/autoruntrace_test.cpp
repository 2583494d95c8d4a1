// The library's start-up order: every registration that the runners trace
// falls, step by step, in the order of the step lists.
#include "hk_test.h"

#include <string>
#include <vector>

#include "autorun.h"
#include "autoruntrace.h"
#include "stringutil.h"

extern "C" void hearthkitAutoRunStep7(void);

namespace {

struct StepRow {
	char unit;
	int step;
	const char *module;
	const char *text;
};

// clang-format off
const StepRow kRows[] = {
#define HK_STEP(unit, step, module, text) {unit, step, module, text},
#include "autorunsteps.inc"
#undef HK_STEP
};

// Registrations of the library that the lists do not name, with the reason
// they stand where they do.
const struct {
	const char *module;
	const char *name;
} kUnlisted[] = {
	{"quickprintf", "stackSprintfInit"},        // stack-printf thread slots, before any formatting
	{"parsetableinfo", "dirtyBitLogInit"},      // the dirty-bit log of the table registry
	{"fpexception", "fpRunEarlyCommandLine"},   // "enableFPException" given on the command line
	{"FilteredList", "filteredListPoolCountCase"}, // "Count" pooled before the struct tables register
	{"lanemath", "initBoxCornerMasks"},         // the box-corner masks, filled in step 5
	{"*commands", "prismkitAutoRegisterCommands"}, // Prismkit's command list (empty)
	{"ImageUtil", "imgInstallHeatMapWriter"},       // heat maps write their images through Prismkit
};

// Where a registration's source file is not the module the lists name.
const struct {
	const char *module;
	const char *name;
	const char *listed;
} kAliases[] = {
	{"faststring", "stringutilDisableRuntimeDebugFill", "stringutil"},
	{"expressionlocation", "exprRegisterCoordPrefix", "expression"},
	{"fpexception", "applyDefaultFPExceptions", "mathutil"},
	{"timing", "secondsSince2000StartupUpdate", "timeSecondsSince2000Update"},
	{"FileVersionList", "prodVersionSetDefaultAtStartup", "projfilehackery"},
	{"textparsercallbacks_string", "TextParserInitValueClasses", "textparsercallbacks_opt"},
	{"tokenstore", "tokenStoreRefThreadStartup", "textparsercallbacks"},
	{"structmemory", "structStringStartup", "textparser"},
	{"alertlists", "alertsInternKeys", "alerts"},
	{"httpcommandpages", "httpCommandPagesRegister", "commandqueue"},
	{"tga", "tgaStartupInitLock", "*lock"},
	{"UIColor", "uiColorSetTablePool", "*structs"},
	{"structinherit", "structInheritAttachPools", "*structs"},
	{"AutoTransSupport", "atrRegisterLibraryHelpers", "*transactions"},
	{"structinherit", "structInheritCreatePools", "textparserinheritance"},
	{"AutoStartupSupport", "autoStartupRegisterTasks", "*tasks"},
	{"packettracker", "packetTrackerInitLock", "netpacket"},
	{"packet", "pktCheckPackedMasks", "netpacket"},
	{"consolecapture", "consoleRegisterServerMonPage", "utils"},
	{"objectpath", "ParserInitRootPathFuncs", "textparserutils"},
	{"objectpath", "ObjectPathInitPools", "textparserutils"},
	{"utilservices", "assertCompletesInit", "utils"},
	{"superassertreport", "superassertReadErrorTrackerOption", "superassert"},
	{"TestHarness", "testHarnessRegisterSelfTests", "*testharness"},
	{"GenericMeshSimplygon", "simplygonBridgeInit", "genericmeshreduce"},
};
// clang-format on

bool same(const char *a, const char *b)
{
	return !utils_stricmp(a, b);
}

bool unlisted(const AutoRunRegistration &r)
{
	for (const auto &u : kUnlisted)
		if (same(u.module, r.module) && !strcmp(u.name, r.name))
			return true;
	return false;
}

bool rowMatches(const StepRow &row, const AutoRunRegistration &r)
{
	if (row.unit != r.unit || row.step != r.step)
		return false;
	if (same(row.module, r.module) || !strcmp(row.module, r.name))
		return true;
	for (const auto &a : kAliases)
		if (same(a.module, r.module) && !strcmp(a.name, r.name) && !strcmp(a.listed, row.module))
			return true;
	return false;
}

// The registrations that are not in the lists, or not in their order: each
// one must match a row at or after the row of the one before it (a row may
// stand for several registrations in a row).
std::vector<std::string> outOfList(const std::vector<AutoRunRegistration> &trace)
{
	std::vector<std::string> bad;
	const int rows = (int)(sizeof(kRows) / sizeof(kRows[0]));
	char unit = 0;
	int step = -1, at = 0;
	for (const AutoRunRegistration &r : trace) {
		if (unlisted(r))
			continue;
		if (r.unit != unit || r.step != step) {
			unit = r.unit;
			step = r.step;
			at = 0;
		}
		int j = at;
		while (j < rows && !rowMatches(kRows[j], r))
			j++;
		if (j == rows) {
			bad.push_back(std::string(1, r.unit) + " step " + std::to_string(r.step) + ": " + r.module + " " + r.name);
			continue;
		}
		at = j;
	}
	return bad;
}

std::vector<AutoRunRegistration> traced()
{
	const AutoRunRegistration *all = autoRunRegistrations();
	return std::vector<AutoRunRegistration>(all, all + autoRunRegistrationCount());
}

class StartupOrder : public testing::Test {
  protected:
	static void SetUpTestSuite()
	{
		hearthkitDoAutoRuns();
		hearthkitAutoRunStep7();
	}
};

} // namespace

TEST_F(StartupOrder, EveryTracedRegistrationFollowsTheStepLists)
{
	std::vector<AutoRunRegistration> trace = traced();
	EXPECT_EQ(autoRunRegistrationsDropped(), 0);
	for (const std::string &b : outOfList(trace))
		ADD_FAILURE() << "not in the step list at its place: " << b;
	// The generated groups are all there, each in its unit and step.
	const struct {
		char unit;
		int step;
		const char *module;
	} groups[] = {
		{'K', 0, "*revision"}, {'H', 0, "*latelink"}, {'H', 0, "*revision"}, {'H', 1, "*latelink"},
		{'H', 2, "*commands"}, {'H', 2, "*binders"}, {'H', 2, "*enums"}, {'H', 5, "*budgets"},
		{'H', 0, "memtrack"}, {'H', 6, "memorybudget"}, {'H', 7, "stringcache"},
	};
	for (const auto &g : groups) {
		SCOPED_TRACE(std::string(1, g.unit) + " " + std::to_string(g.step) + " " + g.module);
		int n = 0;
		for (const AutoRunRegistration &r : trace)
			n += r.unit == g.unit && r.step == g.step && same(r.module, g.module);
		EXPECT_GE(n, 1);
	}
	// Each step of each unit ran once.
	hearthkitDoAutoRuns();
	EXPECT_EQ(autoRunRegistrationCount(), (int)trace.size());
}

TEST_F(StartupOrder, RegistrationsOutOfOrderOrOffTheListsAreFound)
{
	const struct {
		std::vector<AutoRunRegistration> trace;
		size_t bad;
	} cases[] = {
		{{{'H', 6, "logging", "a"}, {'H', 6, "memtrack", "b"}, {'H', 6, "memorybudget", "c"}}, 0},
		{{{'H', 6, "memtrack", "b"}, {'H', 6, "logging", "a"}}, 1},
		{{{'H', 5, "memorybudget", "x"}, {'H', 5, "*budgets", "mappings"}}, 1},
		{{{'H', 4, "nowhere", "f"}, {'H', 4, "sock", "g"}}, 1},
		{{{'K', 5, "*budgets", "m"}, {'H', 5, "alerts", "a"}, {'H', 5, "alerts", "b"}}, 0},
		{{{'H', 6, "memtrack", "b"}, {'H', 5, "alerts", "a"}}, 0},
		{{{'H', 5, "faststring", "stringutilDisableRuntimeDebugFill"}, {'H', 5, "memreport", "w"}}, 0},
		{{{'H', 2, "lanemath", "initBoxCornerMasks"}, {'H', 2, "*enums", "X"}}, 0},
	};
	for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		SCOPED_TRACE(i);
		EXPECT_EQ(outOfList(cases[i].trace).size(), cases[i].bad);
	}
}
