// The library's whole start-up as the reporter runs it: the dictionaries it
// registers, the start-up tasks, the marker state, the command parser's
// answers through the message layer, and nothing asserted or loaded.
#include "GlobalStateMachine.h"
#include "Message.h"
#include "ReferenceSystem.h"
#include "ResourceInfo.h"
#include "SimpleStateMachine.h"
#include "StateMachine.h"
#include "cmdparse.h"
#include "cmdread.h"
#include "earray.h"
#include "estring.h"
#include "FolderCache.h"
#include "hearthkit.h"
#include "httpxpathsupport.h"
#include "metatask.h"
#include "objContainer.h"
#include "objContainerIO.h"
#include "objPath.h"
#include "threadsafememorypool.h"
#include "hk_asserthook.h"
#include "hk_test.h"

#include <string>

extern "C" void hearthkitDoAutoRuns(void);

namespace {

// Starts at -1 so that a start-up that did not run cannot pass for one without asserts.
int gStartupAsserts = -1;

// The recorder must exist before the start-up runs, and it is gone when SetUp returns, so its
// count is kept in a global for the first test.
struct ReporterStartup : testing::Environment {
	void SetUp() override
	{
		HkAssertRecorder rec;
		hearthkitDoAutoRuns();
		gStartupAsserts = rec.count();
	}
};
const testing::Environment *const kStartup = testing::AddGlobalTestEnvironment(new ReporterStartup);

// Runs one command line and returns its answer. The parser writes through the pointer to output,
// which stays null if nothing is answered; the text is copied before the string is freed.
std::string answer(const char *text)
{
	char *output = nullptr;
	CmdContext context = {};
	context.output_msg = &output;
	context.access_level = 9;
	context.eHowCalled = CMD_CONTEXT_HOWCALLED_TILDE_WINDOW; // the command line answers untranslated
	cmdRead(&gGlobalCmdList, text, &context);
	std::string s = output ? output : "";
	estrDestroy(&output);
	return s;
}

} // namespace

TEST(ReporterStartup, RegistersTheDictionariesAndAssertsNothing)
{
	EXPECT_EQ(gStartupAsserts, 0);
	EXPECT_EQ((intptr_t)RefSystem_GetDictionaryHandleFromNameOrHandle("nullDictionary"), 1);
	for (const char *name :
		{"Message", "SimpleStateMachines", "FSM", "FSMStateDict", "InstancedStateMachines", "NamedPathQuery"}) {
		SCOPED_TRACE(name);
		EXPECT_NE(resGetDictionary(name), nullptr);
	}
	// A process that is no server asks the server for messages and machines.
	EXPECT_TRUE(resDictGetSettings("Message")->bRequestMissingData);
	EXPECT_TRUE(resDictGetSettings("FSM")->bRequestMissingData);
	EXPECT_TRUE(resDictGetSettings("FSM")->bRequireEditingModeToProvideMissing);
	// No message or translation was read.
	EXPECT_EQ(resGetNumObjects("Message"), 0);
	// The array itself must exist, with an empty slot for each locale, before the loop may index
	// it.
	ASSERT_NE(gTranslationDicts, nullptr);
	for (int i = 0; i < LOCALE_ID_COUNT; i++)
		EXPECT_EQ(gTranslationDicts[i], nullptr) << i;
	EXPECT_STREQ(fsmCurStateTrackerName(), "CurStateTracker");
}

TEST(ReporterStartup, TasksStatesPoolsAndSourceDefaults)
{
	MetaTask *startup = metaTaskFind("startup");
	ASSERT_NE(startup, nullptr);
	// An exact count: a start-up task added to or taken from the group changes this number.
	EXPECT_EQ(eaSize(&startup->ppTasks), 10);
	// The empty state is reachable by name and through its own accessor, and both must give the
	// same handle.
	int empty = GSM_GetStateHandle("__EMPTY__");
	EXPECT_GT(empty, 0);
	EXPECT_EQ(GSM_GetEmptyStateHandle(), empty);
	// A structure size other than zero shows that the pool has been set up.
	EXPECT_NE(objContainerPool()->structSize, 0u);
	EXPECT_NE(objTrackedContainerPool()->structSize, 0u);
	EXPECT_NE(ssmInstancePool(), nullptr);
	EXPECT_NE(ssmInstanceHandlePool(), nullptr);
	EXPECT_EQ(gContainerSource.savecontainerflushperiod, 60);
	EXPECT_EQ(gContainerSource.hogUseDiskOrder, 1);
	// Compared by position with the list below, so both must keep the same order and length. The
	// last pair, 720 hours of journal, equals 30 days.
	const int keep[] = {gContainerSource.snapshotMinutesToKeep, gContainerSource.snapshotHoursToKeep,
		gContainerSource.snapshotDaysToKeep, gContainerSource.offlineDaysToKeep, gContainerSource.pendingHoursToKeep,
		gContainerSource.journalHoursToKeep};
	const int want[] = {120, 24, 30, 30, 24, 720};
	for (int i = 0; i < 6; i++)
		EXPECT_EQ(keep[i], want[i]) << i;
	EXPECT_EQ(gContainerCompressionLevelApplied, -1) << "not a database server";
	EXPECT_EQ(gContainerSource.validSource, 0) << "the reporter sets no source";
}

TEST(ReporterStartup, CommandAnswersComeThroughTheMessageLayer)
{
	// The mode flag is global; it is saved here and put back at the end for the tests that follow.
	int chosen = gbFolderCacheModeChosen;
	gbFolderCacheModeChosen = 1;
	HkAssertRecorder rec;
	EXPECT_EQ(answer("xyz"), "Unknown Command: xyz");
	std::string usage = answer("VerboseResourceLoggingPerDict");
	// Compares the first line alone, so help text after it does not matter. Without a newline the
	// whole answer is compared.
	EXPECT_EQ(usage.substr(0, usage.find('\n')), "\"VerboseResourceLoggingPerDict\" takes 1 argument(s).");
	EXPECT_EQ(rec.count(), 0) << "defaults stand in for the messages without a report";
	// Runs if the count above was not zero, and puts the text of each report into the test's
	// output.
	for (int i = 0; i < rec.count(); i++)
		ADD_FAILURE() << rec.at(i).msg;
	gbFolderCacheModeChosen = chosen;
}

TEST(ReporterStartup, OneFrameRegistersTheReferencePage)
{
	// The page domains are looked up after one frame has run, since it is the per-frame call that
	// this test covers.
	hearthkitOncePerFrame(0.0f, 1.0f);
	EXPECT_NE(xpathFindCustomDomain(".refSystem"), nullptr);
	EXPECT_NE(xpathFindCustomDomain(".message"), nullptr);
}
