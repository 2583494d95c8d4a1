// Saving: a pass writes the modified containers (and the deletions of removed
// ones) into the current archive, which loads back into the same store; a
// container changed while its save is pending is saved as queued; an empty
// pass writes the sequence and rotates at once; the tick's schedule and the
// slow-rotation alert. An own program: the save side is process-wide.
#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_parserenv.h"
#include "hk_startup.h"
#include "hk_tempfiles.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>

#include "GlobalTypes.h"
#include "earray.h"
#include "estring.h"
#include "hogg.h"
#include "memtrack.h"
#include "objContainer.h"
#include "objContainerIO.h"
#include "objContainerLoad.h"
#include "objContainerPack.h"
#include "objContainerSave.h"
#include "objContainerSource.h"
#include "objSchema.h"
#include "objectpath.h"
#include "parsetableinfo.h"
#include "textparser.h"
#include "threadsafememorypool.h"
#include "timing.h"
#include "objContainerIO_h_ast.h"

namespace {

int modifiedCount(void)
{
	TrackedContainer **list = objModifiedContainers(GLOBALTYPE_TEAM);
	return eaSize(&list);
}

struct Team {
	int id;
	int size;
};
// clang-format off
ParseTable parse_SaveTeam[] = {
	{ "SaveTeam", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Team), 0, NULL, 0, NULL },
	{ "id",   TOK_INT_X | TOK_KEY, offsetof(Team, id), 0, NULL, 0, NULL },
	{ "size", TOK_INT_X, offsetof(Team, size), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

const GlobalType kType = GLOBALTYPE_TEAM;

struct Env : testing::Environment {
	void SetUp() override
	{
		hkParserTestSetUp();
		ObjectPathInitPools();
		objContainerRegistryInit();
		objContainerInitPool();
		objContainerSourceSetDefaults();
		ParserSetTableInfoEx(parse_SaveTeam, sizeof(Team), "SaveTeam", NULL, __FILE__, 0);
		objRegisterNativeSchema(kType, parse_SaveTeam, NULL, NULL, NULL, NULL, 0);
	}
};
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new Env);
HkLogWriterIn *const kLogs = hkLogWriterIn("objsavelog");

Team *newTeam(int id, int size)
{
	Team *t = (Team *)StructCreate(parse_SaveTeam);
	t->id = id;
	t->size = size;
	return t;
}

Team *team(uint32_t id)
{
	Container *c = objGetContainerEx(kType, id, 1, 0, 0);
	return c ? (Team *)c->containerData : NULL;
}

int sRotations;
void countRotation(void)
{
	sRotations++;
	gContainerSource.nextRotateTime = (int)(timeSecondsSince2000() + 3600);
	gContainerSource.rotateQueued = 0;
}

int sPasses;
void countPass(void)
{
	sPasses++;
}

// A source with archives whose current incremental archive is dir/name.
struct ArchiveSource {
	std::string dir, path;
	ArchiveSource(const char *name)
	{
		dir = hkTestFolder("objsave");
		path = dir + name;
		objSetContainerSourcePath((dir + "db.hogg").c_str());
		gContainerSource.validSource = 1;
		gContainerSource.useHogs = 1;
		if (!gContainerSource.sourceInfo)
			gContainerSource.sourceInfo = (ContainerRepositoryInfo *)StructCreate(parse_ContainerRepositoryInfo);
		gContainerSource.incrementalHog = hogFileRead(path.c_str(), NULL, 1, NULL, 0);
		objStartHogIOThread();
	}
	void close()
	{
		if (gContainerSource.incrementalHog) {
			objWaitForHogIOThread();
			hogFileModifyFlush(gContainerSource.incrementalHog);
			hogFileDestroy(gContainerSource.incrementalHog, 1);
			gContainerSource.incrementalHog = NULL;
		}
	}
	~ArchiveSource()
	{
		close();
		gContainerSource.validSource = 0;
		gContainerSource.useHogs = 0;
		objSetContainerSourcePath(NULL);
		hkClearFolder(dir);
	}
};

// The struct text an archive entry holds (after the binary header, if any).
std::string entryText(HogFile *hog, const char *name)
{
	int index = hogFileFind(hog, name);
	if (index < 0)
		return "<missing>";
	uint32_t size = 0;
	char *data = (char *)hogFileExtract(hog, index, &size, NULL);
	std::string text = data ? std::string(data, size) : "";
	if (data)
		memTrackFree(data, MEMTRACK_BLOCK_ORDINARY);
	return text;
}

// The size an entry holds, or -1.
int sizeIn(HogFile *hog, const char *name)
{
	std::string text = entryText(hog, name);
	size_t at = text.find("size ");
	return at == std::string::npos ? -1 : atoi(text.c_str() + at + 5);
}

void dropStore(void)
{
	objRemoveAllContainers();
	TrackedContainer **removed = objTakeRemovedContainers();
	for (int i = 0; i < eaSize(&removed); i++) {
		objDestroyContainer(removed[i]->container, __FILE__, __LINE__);
		tsmpFree(objTrackedContainerPool(), removed[i]);
	}
	eaDestroy(&removed);
	for (int type : {GLOBALTYPE_ENTITYPLAYER, GLOBALTYPE_ENTITYSAVEDPET, GLOBALTYPE_NONE}) {
		TrackedContainer **list = objTakeModifiedContainers(type);
		for (int i = 0; i < eaSize(&list); i++)
			tsmpFree(objTrackedContainerPool(), list[i]);
		eaDestroy(&list);
	}
}

} // namespace

TEST(ContainerSave, SaveThreadCount)
{
	struct {
		int configured, cpus, expected;
	} rows[] = {{2, 4, 2}, {0, 4, 2}, {0, 1, 1}, {0, 16, 8}, {5, 2, 5}};
	for (const auto &r : rows)
		EXPECT_EQ(objSaveThreadCountFor(r.configured, r.cpus), r.expected) << r.configured << " on " << r.cpus;
}

// Modified containers and the deletion of a removed one reach the archive
// with the pass's sequence number; loading the archive gives the store back.
TEST(ContainerSave, PassWritesTheArchiveThatLoadsBack)
{
	ArchiveSource src("db_3_2010-06-01_12-00-05_inc_current.hogg");
	gContainerSource.sourceInfo->CurrentSequenceNumber = 17;
	gContainerSource.sourceInfo->LastSequenceNumber = 0;
	std::map<int, int> expected;
	for (int id = 1; id <= 6; id++) {
		ASSERT_NE(objAddExistingContainerToRepository(kType, (uint32_t)id, newTeam(id, id * 10)), nullptr);
		expected[id] = id * 10;
	}
	// One removed for good, one unpacked-and-packed (saved from its text).
	ASSERT_TRUE(objRemoveFromContainerStoreByType(kType, 3, 1, 0));
	expected.erase(3);
	objUnloadContainer(objGetContainerEx(kType, 4, 0, 0, 0));
	EXPECT_EQ(modifiedCount(), 5);

	objSaveModifiedContainersThreaded(false);
	objFlushModifiedContainersThreaded();
	objWaitForHogIOThread();
	EXPECT_EQ(objPendingSaveCount(), 0);
	EXPECT_EQ(objSavePassStart(), 0u);
	EXPECT_EQ(modifiedCount(), 0);
	for (const auto &e : expected) {
		Container *c = objGetContainerEx(kType, (uint32_t)e.first, 0, 0, 0);
		ASSERT_NE(c, nullptr);
		EXPECT_FALSE(c->flags & CONTAINER_FLAG_MODIFIED_TRACKED) << e.first;
	}
	EXPECT_EQ(gContainerSource.sourceInfo->LastSequenceNumber, 17u) << "the pass's sequence (command 7)";
	EXPECT_TRUE(gContainerSource.needsRotate);

	HogFile *hog = gContainerSource.incrementalHog;
	hogFileModifyFlush(hog);
	EXPECT_EQ(sizeIn(hog, "Team/1.con"), 10) << entryText(hog, "Team/1.con");
	EXPECT_EQ(sizeIn(hog, "Team/4.con"), 40) << "saved from its packed text";
	EXPECT_EQ(entryText(hog, "Team/3.del"), "1") << "the removed container's marker";
	EXPECT_GE(hogFileFind(hog, "server/objectdb/schemas/Team.schema"), 0) << "the type's schema beside it";

	// Flushing writes the repository information; the archive then loads.
	objFlushContainers();
	src.close();
	dropStore();
	gContainerSource.sourceInfo->LastSequenceNumber = 0;
	gContainerSource.sourceInfo->LastTimeStamp = 0;
	ContainerLoadState state = {};
	EXPECT_TRUE(objLoadHogFile(&state, src.path.c_str(), 0));
	EXPECT_EQ(gContainerSource.sourceInfo->LastSequenceNumber, 17u);
	for (const auto &e : expected) {
		ASSERT_NE(team((uint32_t)e.first), nullptr) << e.first;
		EXPECT_EQ(team((uint32_t)e.first)->size, e.second) << e.first;
	}
	EXPECT_FALSE(objContainerExists(kType, 3)) << "written with key 0: removed on load";
	EXPECT_EQ(objCountTotalContainersWithType(kType), (int)expected.size());
	dropStore();
}

// The hand-over: a container changed or destroyed while its save is pending
// is saved as it was queued; the change goes out with the next pass.
TEST(ContainerSave, ChangedWhilePendingIsSavedAsQueued)
{
	ArchiveSource src("db_3_2010-06-01_13-00-05_inc_current.hogg");
	ASSERT_NE(objAddExistingContainerToRepository(kType, 21, newTeam(21, 1)), nullptr);
	ASSERT_NE(objAddExistingContainerToRepository(kType, 22, newTeam(22, 2)), nullptr);

	// Without threads: the update is detached onto a private copy.
	Container *c = objGetContainerEx(kType, 21, 1, 0, 0);
	ContainerUpdate *update = objCreateContainerUpdate(c);
	EXPECT_EQ(c->savedUpdate, update);
	int copiesBefore = objSaveCopyCount();
	objHandleUpdateDuringSave(c);
	EXPECT_EQ(objSaveCopyCount(), copiesBefore + 1);
	EXPECT_EQ(c->savedUpdate, nullptr);
	EXPECT_EQ(update->liveContainer, nullptr);
	ASSERT_NE(update->container, nullptr);
	EXPECT_NE(update->container, c);
	EXPECT_TRUE(update->container->flags & CONTAINER_FLAG_DETACHED);
	((Team *)c->containerData)->size = 99;
	objHandleUpdateDuringSave(c); // nothing pending any more
	EXPECT_EQ(objSaveCopyCount(), copiesBefore + 1);
	objSaveContainer(update); // serializes the copy
	EXPECT_EQ(update->container, nullptr) << "the copy is destroyed once written";
	objFreeContainerUpdate(update);
	hogFileModifyFlush(gContainerSource.incrementalHog);
	EXPECT_EQ(sizeIn(gContainerSource.incrementalHog, "Team/21.con"), 1);

	// Through the save threads, slowed down: the change made while the saves
	// are out (through the store's modify and destroy) does not reach them.
	objClearModifiedContainers();
	objMarkContainerModified(objGetContainerEx(kType, 21, 0, 0, 0));
	objMarkContainerModified(objGetContainerEx(kType, 22, 0, 0, 0));
	LagOnContainerSave = 100;
	objSaveModifiedContainersThreaded(false);
	EXPECT_EQ(objPendingSaveCount(), 2);
	EXPECT_TRUE(objModifyContainer(objGetContainerEx(kType, 21, 1, 0, 0), "set .size = 5"));
	ASSERT_TRUE(objRemoveFromContainerStoreByType(kType, 22, 0, 0)); // destroyed at once
	objFlushModifiedContainersThreaded();
	LagOnContainerSave = 0;
	objWaitForHogIOThread();
	hogFileModifyFlush(gContainerSource.incrementalHog);
	EXPECT_EQ(sizeIn(gContainerSource.incrementalHog, "Team/21.con"), 99)
		<< entryText(gContainerSource.incrementalHog, "Team/21.con");
	EXPECT_EQ(sizeIn(gContainerSource.incrementalHog, "Team/22.con"), 2);
	EXPECT_EQ(team(21)->size, 5);
	EXPECT_TRUE(objGetContainerEx(kType, 21, 0, 0, 0)->flags & CONTAINER_FLAG_MODIFIED_TRACKED);

	objSaveModifiedContainersThreaded(false);
	objFlushModifiedContainersThreaded();
	objWaitForHogIOThread();
	hogFileModifyFlush(gContainerSource.incrementalHog);
	EXPECT_EQ(sizeIn(gContainerSource.incrementalHog, "Team/21.con"), 5);
	dropStore();
}

// A pass with nothing to save still writes its sequence number and, when
// rotating, rotates at once.
TEST(ContainerSave, EmptyPassWritesTheSequenceAndRotates)
{
	ArchiveSource src("db_3_2010-06-01_14-00-05_inc_current.hogg");
	objSetRotateIncrementalHogFunc(countRotation);
	objClearModifiedContainers();
	gContainerSource.sourceInfo->CurrentSequenceNumber = 41;
	sRotations = 0;
	objSaveModifiedContainersThreaded(true);
	objWaitForHogIOThread();
	EXPECT_EQ(gContainerSource.sourceInfo->LastSequenceNumber, 41u);
	EXPECT_EQ(sRotations, 1);
	EXPECT_FALSE(gContainerSource.rotateQueued);

	gContainerSource.sourceInfo->CurrentSequenceNumber = 42;
	objSaveModifiedContainersThreaded(false);
	objWaitForHogIOThread();
	EXPECT_EQ(gContainerSource.sourceInfo->LastSequenceNumber, 42u);
	EXPECT_EQ(sRotations, 1);

	// A rotating pass with saves rotates when the last one came back.
	ASSERT_NE(objAddExistingContainerToRepository(kType, 31, newTeam(31, 3)), nullptr);
	objSaveModifiedContainersThreaded(true);
	EXPECT_TRUE(gContainerSource.rotateQueued);
	objFlushModifiedContainersThreaded();
	EXPECT_EQ(sRotations, 2);
	objSetRotateIncrementalHogFunc(NULL);
	dropStore();
}

// The tick: plain passes every flush period, a rotating pass once the
// rotation time passed, none but rotations with periodic saves skipped.
TEST(ContainerSave, TickSchedule)
{
	ArchiveSource src("db_3_2010-06-01_15-00-05_inc_current.hogg");
	objSetRotateIncrementalHogFunc(countRotation);
	objSetPreSaveCallback(countPass);
	sRotations = sPasses = 0;
	gContainerSource.savecontainerflushperiod = 60;
	gContainerSource.savecontainernextflush = 0;
	gContainerSource.nextRotateTime = 1000;
	gContainerSource.rotateQueued = 0;
	objContainerSaveTickAt(900);
	EXPECT_EQ(gContainerSource.savecontainernextflush, 960);
	EXPECT_EQ(sPasses, 0);
	objContainerSaveTickAt(960);
	EXPECT_EQ(sPasses, 0) << "later than, not at";
	objContainerSaveTickAt(961);
	EXPECT_EQ(sPasses, 1);
	EXPECT_EQ(sRotations, 0);
	EXPECT_EQ(gContainerSource.savecontainernextflush, 1021);
	objContainerSaveTickAt(1001);
	EXPECT_EQ(sPasses, 2);
	EXPECT_EQ(sRotations, 1) << "a rotating pass";
	EXPECT_EQ(gContainerSource.savecontainernextflush, 1061);
	gContainerSource.skipperiodiccontainersaves = 1;
	objContainerSaveTickAt(1100);
	EXPECT_EQ(sPasses, 2);
	gContainerSource.skipperiodiccontainersaves = 0;
	objContainerSaveTickAt(1101);
	EXPECT_EQ(sPasses, 3);
	objSetPreSaveCallback(NULL);
	objSetRotateIncrementalHogFunc(NULL);
	gContainerSource.nextRotateTime = 0;
}

// More queued rotations than MaxNumberOfPendingRotates alert once until the
// next rotation is queued; MaxDelayOfPendingRotates alerts on age.
TEST(ContainerSave, SlowRotationAlertsOnce)
{
	gContainerSource.nextRotateTime = 0x7FFFFFFF;
	gContainerSource.skipperiodiccontainersaves = 1;
	while (objPendingRotateCount())
		objPopPendingRotate();
	HkAssertRecorder rec;
	objPushPendingRotate(500);
	objContainerSaveTickAt(600);
	EXPECT_EQ(rec.contains("OBJECTDB_SLOW_ROTATION") + rec.contains("has not yet completed"), 0);
	objPushPendingRotate(550);
	objContainerSaveTickAt(601);
	objContainerSaveTickAt(602);
	EXPECT_EQ(rec.contains("has not yet completed and there is another rotation queued."), 1);
	objPopPendingRotate();
	EXPECT_EQ(objPendingRotateStart(0), 550u);
	objPushPendingRotate(560); // clears the alert
	objContainerSaveTickAt(603);
	EXPECT_EQ(rec.contains("has not yet completed and there is another rotation queued."), 2);
	objPopPendingRotate();
	objPopPendingRotate();

	MaxDelayOfPendingRotates = 30;
	objPushPendingRotate(700);
	objContainerSaveTickAt(720);
	EXPECT_EQ(rec.contains("has not yet completed and there is another rotation queued."), 2);
	objContainerSaveTickAt(731);
	EXPECT_EQ(rec.contains("has not yet completed and there is another rotation queued."), 3);
	MaxDelayOfPendingRotates = 0;
	objPopPendingRotate();
	gContainerSource.skipperiodiccontainersaves = 0;
	gContainerSource.nextRotateTime = 0;
}

// A pass still out past SlowSaveTickAlertThreshold alerts once; its end
// reports the slow pass as finished. The save thread is held at the
// container's busy guard, which the test takes.
TEST(ContainerSave, SlowSavePassAlertsOnceAndReportsItsEnd)
{
	ArchiveSource src("db_3_2010-06-01_16-00-05_inc_current.hogg");
	objClearModifiedContainers();
	Container *c = objAddExistingContainerToRepository(kType, 51, newTeam(51, 5));
	ASSERT_NE(c, nullptr);
	gContainerSource.nextRotateTime = 0x7FFFFFFF;
	gContainerSource.savecontainerflushperiod = 60;
	gContainerSource.savecontainernextflush = 0;
	int savedThreshold = SlowSaveTickAlertThreshold;
	SlowSaveTickAlertThreshold = 10;
	InterlockedIncrement((volatile LONG *)&c->busy);
	HkAssertRecorder rec;
	objContainerSaveTickAt(1000);
	objContainerSaveTickAt(1061); // the pass starts; its save waits at the guard
	EXPECT_EQ(objSavePassStart(), 1061u);
	EXPECT_EQ(objPendingSaveCount(), 1);
	objContainerSaveTickAt(1071);
	EXPECT_EQ(rec.contains("Save tick started at 1061 has not finished."), 0) << "not past the threshold yet";
	objContainerSaveTickAt(1072);
	objContainerSaveTickAt(1073);
	EXPECT_EQ(rec.contains("Save tick started at 1061 has not finished."), 1);
	InterlockedDecrement((volatile LONG *)&c->busy);
	objFlushModifiedContainersThreaded();
	EXPECT_EQ(rec.contains("Slow Save tick started at 1061 has now finished, with at total time of"), 1);
	EXPECT_EQ(objSavePassStart(), 0u);
	objWaitForHogIOThread();
	hogFileModifyFlush(gContainerSource.incrementalHog);
	EXPECT_EQ(sizeIn(gContainerSource.incrementalHog, "Team/51.con"), 5);
	SlowSaveTickAlertThreshold = savedThreshold;
	gContainerSource.nextRotateTime = 0;
	dropStore();
}

// An invalid copy is deleted for good (key 0 and its marker in the archive)
// unless a live container holds the id.
TEST(ContainerSave, InvalidCopiesAreDeletedForGood)
{
	ArchiveSource src("db_3_2010-06-01_17-00-05_inc_current.hogg");
	Container *live = objAddExistingContainerToRepository(kType, 61, newTeam(61, 6));
	ASSERT_NE(live, nullptr);
	objRegisterInvalidContainer(live);
	Container *bad = objCopyContainer(live, 1, "test");
	bad->containerID = 62;
	((Team *)bad->containerData)->id = 62;
	objRegisterInvalidContainer(bad);
	objDestroyContainer(bad, __FILE__, __LINE__);
	int before = objInvalidContainerCount();
	EXPECT_FALSE(objPermanentlyDeleteInvalidContainer(kType, 61)) << "a live container has the id";
	EXPECT_FALSE(objPermanentlyDeleteInvalidContainer(kType, 63)) << "no such copy";
	EXPECT_TRUE(objPermanentlyDeleteInvalidContainer(kType, 62));
	EXPECT_FALSE(objPermanentlyDeleteInvalidContainer(kType, 62)) << "taken out of the list";
	EXPECT_EQ(objInvalidContainerCount(), before - 1);
	objWaitForHogIOThread();
	hogFileModifyFlush(gContainerSource.incrementalHog);
	EXPECT_EQ(entryText(gContainerSource.incrementalHog, "Team/62.del"), "1");
	// Written with key 0 (a zero key is not written out).
	EXPECT_EQ(entryText(gContainerSource.incrementalHog, "Team/62.con").find("id "), std::string::npos)
		<< entryText(gContainerSource.incrementalHog, "Team/62.con");
	EXPECT_EQ(sizeIn(gContainerSource.incrementalHog, "Team/62.con"), 6);
	dropStore();
}

// With the save semaphore on and a single unit, every save gives its unit
// back once written, so a pass of more containers than units finishes, and
// so do the writes a save-all dispatches (the writer takes no unit).
TEST(ContainerSave, SaveSemaphoreUnitsComeBack)
{
	objStopHogIOThread();
	DisableContainerSaveSemaphore = 0;
	MaxContainerSavesOutstanding = 1;
	ArchiveSource src("db_3_2010-06-01_18-00-05_inc_current.hogg");
	objClearModifiedContainers();
	for (uint32_t id = 71; id <= 74; id++)
		ASSERT_NE(objAddExistingContainerToRepository(kType, id, newTeam((int)id, (int)id)), nullptr);
	objSaveModifiedContainersThreaded(false);
	objFlushModifiedContainersThreaded();
	for (uint32_t id = 71; id <= 74; id++)
		team(id)->size = (int)id + 100;
	objSaveAllContainers(); // dispatched copies, serialized by the writer
	objSaveModifiedContainersThreaded(false);
	objFlushModifiedContainersThreaded();
	objWaitForHogIOThread();
	hogFileModifyFlush(gContainerSource.incrementalHog);
	for (uint32_t id = 71; id <= 74; id++) {
		std::string name = "Team/" + std::to_string(id) + ".con";
		EXPECT_EQ(sizeIn(gContainerSource.incrementalHog, name.c_str()), (int)id + 100) << name;
	}
	src.close();
	objStopHogIOThread();
	DisableContainerSaveSemaphore = 1;
	MaxContainerSavesOutstanding = 100;
	dropStore();
}
