// The container source's set-up and close, rotation of the incremental
// archive, snapshots and the repository counters, on temporary folders.
#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_parserenv.h"
#include "hk_printcapture.h"
#include "hk_startup.h"
#include "hk_tempfiles.h"

#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "GlobalTypes.h"
#include "estring.h"
#include "file.h"
#include "fileutil.h"
#include "fileutil2.h"
#include "hogg.h"
#include "memtrack.h"
#include "objContainer.h"
#include "objContainerIO.h"
#include "objContainerLoad.h"
#include "objContainerSave.h"
#include "objContainerSource.h"
#include "objRotation.h"
#include "objSchema.h"
#include "parsetableinfo.h"
#include "structmemory.h"
#include "textparser.h"
#include "textparserwrite.h"
#include "timing.h"
#include "objContainerIO_h_ast.h"

namespace {

// Exercises the one global container source, gContainerSource, against real archives in temporary
// folders. The tests set up a source, change its counters and flags directly, trigger a rotation,
// snapshot or load, and then check the files, the printed text and the recorded callbacks. Archive
// work may run on a writer thread, so objWaitForHogIOThread comes before checks that depend on its
// result. Because the state is global, a test that opens a source also closes it before the next
// one starts.
struct Guild {
	int id;
	int members;
};
// clang-format off
ParseTable parse_RotGuild[] = {
	{ "RotGuild", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Guild), 0, NULL, 0, NULL },
	{ "id",      TOK_INT_X | TOK_KEY, offsetof(Guild, id), 0, NULL, 0, NULL },
	{ "members", TOK_INT_X, offsetof(Guild, members), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

const GlobalType kType = GLOBALTYPE_GUILD;

// Runs once around the whole test program, not once per test. The table info is registered before
// the schema that refers to the same table, and the writer thread is stopped after the last test.
struct Env : testing::Environment {
	void SetUp() override
	{
		hkParserTestSetUp();
		objContainerInitPool();
		objContainerSourceSetDefaults();
		ParserSetTableInfoEx(parse_RotGuild, sizeof(Guild), "RotGuild", NULL, __FILE__, 0);
		objRegisterNativeSchema(kType, parse_RotGuild, NULL, NULL, NULL, NULL, 0);
	}
	void TearDown() override { objStopHogIOThread(); }
};
// The initialiser does the work: it registers Env before main runs the tests. GoogleTest takes
// ownership of the object, so nothing here deletes it.
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new Env);
HkLogWriterIn *const kLogs = hkLogWriterIn("objrotlog");

// Captures printed text for the length of a scope, starting from an empty gPrinted. The destructor
// sets the hook to NULL rather than to an earlier one, so two of these must not be nested: the
// inner one would end the capture of the outer.
struct Printed {
	Printed()
	{
		gPrinted.clear();
		printfSetHook(capturePrint);
	}
	~Printed() { printfSetHook(NULL); }
};

// Returns bare names, sorted so that comparisons do not depend on the order of the folder scan.
// The names are copied into strings before the scanned list is freed.
std::vector<std::string> filesIn(const std::string &dir)
{
	std::vector<std::string> out;
	char **names = fileScanDirNames(dir.c_str(), FSD_FILES | FSD_NAME_ONLY);
	for (int i = 0; i < eaSize(&names); i++)
		out.push_back(names[i]);
	fileScanDirFreeNames(names);
	std::sort(out.begin(), out.end());
	return out;
}

// Accepts either separator, since a path may mix them; a path with neither comes back whole.
std::string fileOf(const std::string &path)
{
	size_t slash = path.find_last_of("/\\");
	return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string incrementalName(uint32_t t)
{
	char *name = NULL;
	objMakeIncrementalHogName(NULL, &name, t);
	std::string out = fileOf(name);
	estrDestroy(&name);
	return out;
}

// Takes its argument by value because the rename edits the characters in place. The string keeps
// its length, so this relies on the pending name being as long as the current one.
std::string pendingOf(std::string name)
{
	objRenameCurrentToPending(&name[0]);
	return name;
}

// Entry data need not end in a NUL, so strnlen stops at the entry's size; data after an inner NUL
// is dropped. "<missing>" keeps an absent entry apart from an empty one, which gives "".
std::string entryText(HogFile *hog, const char *name)
{
	int index = hogFileFind(hog, name);
	if (index < 0)
		return "<missing>";
	uint32_t count = 0;
	bool crcOk = true;
	char *data = (char *)hogFileExtract(hog, index, &count, &crcOk);
	std::string out = data ? std::string(data, strnlen(data, count)) : "";
	if (data)
		hkFree(data);
	return out;
}

// Holds copies, so a record stays valid after the callback's pointers are gone. As orEmpty turns
// NULL into "", nulls is what tells a call with three NULL arguments from one with empty strings.
struct CallbackCall {
	std::string source, previous, name;
	bool nulls;
};
std::vector<CallbackCall> gRollovers, gCloses;

std::string orEmpty(const char *text) { return text ? text : ""; }

// Only name is cut to its file name; source and previous are kept as passed, so a test that wants
// the bare previous name has to apply fileOf itself.
void rollover(const char *source, const char *previous, const char *name)
{
	gRollovers.push_back({orEmpty(source), orEmpty(previous), fileOf(orEmpty(name)), !source && !previous && !name});
}

void closed(const char *source, const char *previous, const char *name)
{
	gCloses.push_back({orEmpty(source), orEmpty(previous), orEmpty(name), !source && !previous && !name});
}

uint32_t at(const char *utc) { return timeGetSecondsSince2000FromDateString(utc); }

} // namespace

// Without incrementals a rotation only moves the schedule to the next
// five-minute boundary; closing a source that was never set changes nothing.
TEST(ContainerRotation, ScheduleWithoutIncrementalsAndCloseWithoutSource)
{
	gContainerSource.validSource = 0;
	gContainerSource.incrementalMinutes = 0;
	// An arbitrary marker: a close without a source must leave it as it is.
	gContainerSource.nextRotateTime = 123;
	EXPECT_FALSE(objCloseContainerSource());
	EXPECT_EQ(gContainerSource.nextRotateTime, 123);
	EXPECT_EQ(objGetSourceTimeStamp(), 0u);
	EXPECT_EQ(objGetSourceWallTime(), 0u);

	// The last rotation is the time rounded down to five minutes and the next is five minutes
	// after that: 12:07:31 gives 12:05 and 12:10. A time exactly on a boundary counts as that
	// boundary, so 12:10:00 gives 12:10 and 12:15. The third row carries the step over midnight
	// into the next day.
	struct {
		const char *now, *last, *next;
	} rows[] = {
		{"2026-12-29 12:07:31", "2026-12-29 12:05:00", "2026-12-29 12:10:00"},
		{"2026-12-29 12:10:00", "2026-12-29 12:10:00", "2026-12-29 12:15:00"},
		{"2026-12-29 23:59:59", "2026-12-29 23:55:00", "2026-12-30 00:00:00"},
	};
	for (const auto &row : rows) {
		objInternalRotateIncrementalHogAt(at(row.now));
		EXPECT_EQ((uint32_t)objGetLastRotateTime(), at(row.last)) << row.now;
		EXPECT_EQ((uint32_t)gContainerSource.nextRotateTime, at(row.next)) << row.now;
	}
}

// The first rotation opens a current archive; each later one with writes
// closes it to its pending name with the source info inside, and one
// without writes only moves the schedule. Closing the source makes the
// last current archive pending and calls the close callback.
TEST(ContainerRotation, RotationsTurnCurrentArchivesPending)
{
	std::string dir = hkTestFolder("objrot");
	// The folder name already ends in a separator, so file names are appended to it directly
	// throughout these tests.
	std::string source = dir + "db.hogg";
	gRollovers.clear();
	gCloses.clear();
	ASSERT_TRUE(objSetContainerSourceToHogFile(source.c_str(), 60, rollover, closed));
	EXPECT_TRUE(filesIn(dir).empty()) << "with incrementals the source path is not opened";
	EXPECT_NE(objGetSourceWallTime(), 0u);

	// Zero is the state in which objForceFirstRotation acts; the rotation then sets a real time,
	// which is why the second call below adds no file.
	gContainerSource.nextRotateTime = 0;
	objForceFirstRotation();
	objWaitForHogIOThread();
	std::vector<std::string> files = filesIn(dir);
	ASSERT_EQ(files.size(), 1u);
	EXPECT_TRUE(objIsCurrentHog(files[0].c_str())) << files[0];
	ASSERT_EQ(gRollovers.size(), 1u);
	EXPECT_EQ(gRollovers[0].source, source);
	EXPECT_EQ(gRollovers[0].previous, "");
	// The callback is given the name the new archive will have once it is closed, although the
	// file on disk still has its current name.
	EXPECT_EQ(gRollovers[0].name, pendingOf(files[0]));
	std::string first = files[0];
	objForceFirstRotation(); // only while nextRotateTime is 0
	EXPECT_EQ(filesIn(dir).size(), 1u);

	// A save into the current archive, then the rotation an hour later.
	uint32_t t = at("2026-12-29 13:00:00");
	// These values are set in memory before the rotation, so that finding 55 in the closed archive
	// later shows that the rotation wrote the source info into it.
	ContainerRepositoryInfo *info = gContainerSource.sourceInfo;
	ASSERT_NE(info, nullptr);
	info->LastSequenceNumber = 55;
	info->LastTimeStamp = (int)t;
	ASSERT_NE(gContainerSource.incrementalHog, nullptr);
	// The literal has five characters and the explicit length of 6 takes in its NUL, so the size
	// passed on must be 6 too. entryText stops at that NUL and gives back "id 3\n".
	ASSERT_EQ(hogFileModifyUpdateNamedSync(gContainerSource.incrementalHog, "Guild/3.con",
				  hkDupBytes(std::string("id 3\n", 6)), 6, 1600000000, NULL),
		0);
	// needsRotate stands for writes since the last rotation; with it at 0 the call would only move
	// the schedule, as the later step shows. The rotation has to clear both flags.
	gContainerSource.needsRotate = 1;
	gContainerSource.rotateQueued = 1;
	{
		Printed p;
		objInternalRotateIncrementalHogAt(t);
		// With a writer thread the swap is still counted as pending when the call returns; without
		// one the expected count is already 0.
		EXPECT_EQ(objPendingRotateCount(), objHogIOThread() ? 1 : 0) << "handed to the archive writer";
		objWaitForHogIOThread();
		EXPECT_NE(gPrinted.find("Rotating to incremental hog: " + dir), std::string::npos) << gPrinted;
		EXPECT_NE(gPrinted.find("Rotation complete.\n"), std::string::npos);
	}
	EXPECT_EQ(gContainerSource.needsRotate, 0);
	EXPECT_EQ(gContainerSource.rotateQueued, 0);
	// The source was set up with 60 minutes, so a rotation at 13:00:00 puts the next at 14:00:00,
	// which is t + 3600.
	EXPECT_EQ((uint32_t)gContainerSource.nextRotateTime, t + 3600);
	EXPECT_EQ((uint32_t)objGetLastRotateTime(), t);
	EXPECT_EQ(objPendingRotateCount(), 0) << "the swap has completed";
	files = filesIn(dir);
	// The first archive is named from the real clock and the second from the fixed t, so their
	// order is not known beforehand; sorting matches what filesIn returns.
	std::vector<std::string> expected = {pendingOf(first), incrementalName(t)};
	std::sort(expected.begin(), expected.end());
	EXPECT_EQ(files, expected);
	EXPECT_EQ(std::string(gContainerSource.incrementalPath), dir + incrementalName(t));
	ASSERT_EQ(gRollovers.size(), 2u);
	// previous carries the name the old archive had while it was current, not the pending name it
	// has on disk by now.
	EXPECT_EQ(fileOf(gRollovers[1].previous), first);
	EXPECT_EQ(gRollovers[1].name, pendingOf(incrementalName(t)));

	HogFile *pending = objOpenHogReadOnly((dir + pendingOf(first)).c_str(), false);
	ASSERT_NE(pending, nullptr);
	EXPECT_EQ(entryText(pending, "Guild/3.con"), "id 3\n");
	ContainerRepositoryInfo *written = ContainerHogInfo(pending);
	ASSERT_NE(written, nullptr);
	EXPECT_EQ(written->LastSequenceNumber, 55u);
	// ContainerHogInfo returns a struct that the caller must destroy, separately from closing the
	// archive.
	StructDestroy(parse_ContainerRepositoryInfo, written);
	hogFileDestroy(pending, 1);

	// Nothing written since: only the schedule moves.
	{
		Printed p;
		// The rotation above left needsRotate at 0, so this is the skipped case: the next time
		// goes from 14:00 to 15:00, while the last rotation stays at 13:00 and the folder is
		// unchanged.
		objInternalRotateIncrementalHogAt(t + 3600);
		EXPECT_NE(gPrinted.find("]:No ObjectDB updates, skipping rotation.\n"), std::string::npos) << gPrinted;
	}
	EXPECT_EQ((uint32_t)gContainerSource.nextRotateTime, t + 7200);
	EXPECT_EQ((uint32_t)objGetLastRotateTime(), t);
	EXPECT_EQ(filesIn(dir), expected);

	// Not due yet / while the snapshot maker runs: no rotation.
	gContainerSource.needsRotate = 1;
	gContainerSource.nextRotateTime = (int)(timeSecondsSince2000() + 600);
	objRotateIncrementalHog();
	EXPECT_EQ(filesIn(dir), expected);
	gContainerSource.createSnapshot = 1;
	// A time long past makes the rotation due, which leaves createSnapshot as the one thing
	// holding it back. The flag is cleared afterwards so that it does not carry over into later
	// tests.
	gContainerSource.nextRotateTime = 1;
	objRotateIncrementalHog();
	EXPECT_EQ(filesIn(dir), expected);
	gContainerSource.createSnapshot = 0;

	EXPECT_TRUE(objCloseContainerSource());
	// All bits set is -1 in this int field, so a closed source is distinct from the 0 that asks
	// for a first rotation. needsRotate was still 1 before the close, so its 0 is the work of the
	// close as well.
	EXPECT_EQ(gContainerSource.nextRotateTime, (int)0xFFFFFFFFu);
	EXPECT_EQ(gContainerSource.needsRotate, 0);
	EXPECT_EQ(gContainerSource.validSource, 0);
	EXPECT_EQ(gContainerSource.incrementalHog, nullptr);
	EXPECT_STREQ(gContainerSource.incrementalPath, "");
	ASSERT_EQ(gCloses.size(), 1u);
	EXPECT_TRUE(gCloses[0].nulls);
	files = filesIn(dir);
	// Still two files: closing renames the archive opened at t and does not create another one.
	ASSERT_EQ(files.size(), 2u);
	for (const std::string &f : files)
		EXPECT_TRUE(objIsPendingHog(f.c_str())) << f;
	// A second close finds no valid source, returns false and must not call the callback again.
	EXPECT_FALSE(objCloseContainerSource());
	EXPECT_EQ(gCloses.size(), 1u);
	hkClearFolder(dir);
}

// A forced rotation with nothing queued rotates at once; one with a
// rotation queued does nothing.
TEST(ContainerRotation, ForcedRotation)
{
	std::string dir = hkTestFolder("objrot");
	ASSERT_TRUE(objSetContainerSourceToHogFile((dir + "db.hogg").c_str(), 30, NULL, NULL));
	gContainerSource.rotateQueued = 1;
	objForceRotateIncrementalHog();
	EXPECT_TRUE(filesIn(dir).empty());
	// Clearing this flag is the only change between the two forced calls, so the file that now
	// appears is due to it alone.
	gContainerSource.rotateQueued = 0;
	objForceRotateIncrementalHog();
	objWaitForHogIOThread();
	std::vector<std::string> files = filesIn(dir);
	ASSERT_EQ(files.size(), 1u);
	EXPECT_TRUE(objIsCurrentHog(files[0].c_str()));
	EXPECT_EQ(gContainerSource.needsRotate, 0);
	EXPECT_TRUE(objCloseContainerSource());
	hkClearFolder(dir);
}

// A snapshot holds every persisted container, the schema and the source
// info, under the name of LastTimeStamp; it loads back as the same store.
TEST(ContainerRotation, SnapshotHoldsEveryContainer)
{
	std::string dir = hkTestFolder("objrot");
	ASSERT_TRUE(objSetContainerSourceToHogFile((dir + "db.hogg").c_str(), 60, NULL, NULL));
	Guild *a = (Guild *)StructCreate(parse_RotGuild);
	a->id = 71;
	a->members = 4;
	Guild *b = (Guild *)StructCreate(parse_RotGuild);
	b->id = 72;
	b->members = 9;
	ASSERT_NE(objAddExistingContainerToRepository(kType, 71, a), nullptr);
	ASSERT_NE(objAddExistingContainerToRepository(kType, 72, b), nullptr);
	uint32_t t = at("2026-12-29 14:00:00");
	// LastTimeStamp must be set before the save, because the snapshot is named from it; the test
	// builds the same name from t below to find the file.
	gContainerSource.sourceInfo->LastSequenceNumber = 80;
	gContainerSource.sourceInfo->LastTimeStamp = (int)t;
	int written = 0;
	{
		Printed p;
		written = objSaveSnapshotHog(true);
		EXPECT_NE(gPrinted.find("Creating incremental snapshot: "), std::string::npos) << gPrinted;
		EXPECT_NE(gPrinted.find("\n2 containers saved. done.\n"), std::string::npos) << gPrinted;
	}
	EXPECT_EQ(written, 2);
	// Saving a snapshot also marks the source as needing a rotation.
	EXPECT_EQ(gContainerSource.needsRotate, 1);
	char *name = NULL;
	objMakeSnapshotHogName(NULL, &name, t);
	std::string snapshot = name;
	estrDestroy(&name);
	// The snapshot is the only file: no rotation has run on this source, so there is no
	// incremental archive beside it.
	ASSERT_EQ(filesIn(dir), std::vector<std::string>{fileOf(snapshot)});
	HogFile *hog = objOpenHogReadOnly(snapshot.c_str(), false);
	ASSERT_NE(hog, nullptr);
	EXPECT_GE(hogFileFind(hog, "Guild/71.con"), 0);
	EXPECT_GE(hogFileFind(hog, "Guild/72.con"), 0);
	EXPECT_GE(hogFileFind(hog, OBJ_SCHEMA_DIR "Guild.schema"), 0);
	ContainerRepositoryInfo *info = ContainerHogInfo(hog);
	ASSERT_NE(info, nullptr);
	EXPECT_EQ(info->LastSequenceNumber, 80u);
	StructDestroy(parse_ContainerRepositoryInfo, info);
	hogFileDestroy(hog, 1);

	// The store is emptied and the sequence number reset before loading, so the guilds found
	// afterwards can only have come from the snapshot.
	objRemoveAllContainersOfType(kType);
	ASSERT_FALSE(objContainerExists(kType, 71));
	gContainerSource.sourceInfo->LastSequenceNumber = 0;
	ContainerLoadState state = {};
	ASSERT_TRUE(objLoadHogFile(&state, snapshot.c_str(), 0));
	Container *c = objGetContainerEx(kType, 71, 1, 0, 0);
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(((Guild *)c->containerData)->members, 4);
	c = objGetContainerEx(kType, 72, 1, 0, 0);
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(((Guild *)c->containerData)->members, 9);
	objRemoveAllContainersOfType(kType);
	EXPECT_TRUE(objCloseContainerSource());
	hkClearFolder(dir);
}

// A plain directory source is created; its snapshot writes container files
// and the info file.
TEST(ContainerRotation, DirectorySource)
{
	// The source lies two levels below the test folder, which is why the clean-up at the end
	// clears the test folder and not dir.
	std::string dir = hkTestFolder("objrot") + "plain/db";
	ASSERT_TRUE(objSetContainerSourceToDirectory(dir.c_str()));
	EXPECT_EQ(gContainerSource.useHogs, 0);
	Guild *a = (Guild *)StructCreate(parse_RotGuild);
	a->id = 81;
	a->members = 6;
	ASSERT_NE(objAddExistingContainerToRepository(kType, 81, a), nullptr);
	// The result counts containers only: one guild gives 1, although the info file is written as
	// well.
	EXPECT_EQ(objSaveSnapshotHog(true), 1);
	EXPECT_TRUE(fileExistsEx((dir + "/Guild/81.con").c_str(), 0));
	EXPECT_TRUE(fileExistsEx((dir + "/ContainerInfo.info").c_str(), 0));
	objRemoveAllContainersOfType(kType);
	EXPECT_TRUE(objCloseContainerSource());
	hkClearFolder(hkTestFolder("objrot"));
}

// The counters: the sequence only rises, the time stamp only moves on (and
// reaches LastTimeStamp), type ids are raised, the source time falls back
// to now.
TEST(ContainerRotation, RepositoryCounters)
{
	std::string dir = hkTestFolder("objrot");
	ASSERT_TRUE(objSetContainerSourceToHogFile((dir + "db.hogg").c_str(), 60, NULL, NULL));
	// The lower value comes second on purpose: 30 after 40 must leave 40. The time stamps below
	// follow the same pattern with 500 and 400.
	objRaiseCurrentSequenceNumber(40);
	objRaiseCurrentSequenceNumber(30);
	EXPECT_EQ(objGetCurrentSequenceNumber(), 40u);
	objSetCurrentTimeStamp(500);
	objSetCurrentTimeStamp(400);
	// The update may pass through the writer thread, so the fields are read only after it has
	// caught up.
	objWaitForHogIOThread();
	EXPECT_EQ(gContainerSource.sourceInfo->CurrentTimeStamp, 500);
	EXPECT_EQ(gContainerSource.sourceInfo->LastTimeStamp, 500);
	EXPECT_EQ(objGetSourceTimeStamp(), 500u);
	objAddRepositoryTypeMaxID(kType, 7);
	objAddRepositoryTypeMaxID(kType, 12);
	objAddRepositoryTypeMaxID(kType, 3);
	objWaitForHogIOThread();
	ContainerRepositoryInfo *info = gContainerSource.sourceInfo;
	// Three calls for one type share a single entry that keeps the highest id, so 7, 12 and 3
	// leave 12.
	ASSERT_EQ(eaSize(&info->RepositoryTypeInfo), 1);
	EXPECT_EQ(info->RepositoryTypeInfo[0]->MaxContainerID, 12);
	info->LastTimeStamp = 0;
	// Read before the call, so the comparison holds even if the clock moves on to the next second
	// in between.
	uint32_t now = timeSecondsSince2000();
	EXPECT_GE(objGetSourceTimeStamp(), now);
	EXPECT_TRUE(objCloseContainerSource());
	hkClearFolder(dir);
}

// Without incrementals the path itself is the source archive: opened at
// set-up (a path that cannot be opened leaves no valid source) and closed
// with the source.
TEST(ContainerRotation, SourceArchiveWithoutIncrementals)
{
	std::string dir = hkTestFolder("objrot");
	// Zero minutes turns incrementals off, so unlike the sources above the file exists as soon as
	// set-up returns.
	ASSERT_TRUE(objSetContainerSourceToHogFile((dir + "whole.hogg").c_str(), 0, NULL, NULL));
	EXPECT_NE(gContainerSource.sourceHog, nullptr);
	EXPECT_EQ(filesIn(dir), std::vector<std::string>{"whole.hogg"});
	EXPECT_TRUE(objCloseContainerSource());
	EXPECT_EQ(gContainerSource.sourceHog, nullptr);

	// A folder cannot be opened as an archive file, which makes the open fail without any change
	// to access rights.
	CreateDirectoryA((dir + "taken.hogg").c_str(), NULL); // a folder of that name
	EXPECT_FALSE(objSetContainerSourceToHogFile((dir + "taken.hogg").c_str(), 0, NULL, NULL));
	EXPECT_EQ(gContainerSource.validSource, 0);
	EXPECT_EQ(gContainerSource.sourceHog, nullptr);
	EXPECT_FALSE(objCloseContainerSource());
	hkClearFolder(dir);
}

namespace {

// Writes one archive with an entry per (id, members) pair, named by id, in the form the loader
// reads. It returns void because the ASSERT macros require that; a failed one leaves only this
// helper, and the calling test goes on.
void writeGuilds(const std::string &path, const std::vector<std::pair<int, int>> &guilds)
{
	HogFile *hog = hogFileRead(path.c_str(), NULL, 1, NULL, 0);
	ASSERT_NE(hog, nullptr);
	for (const auto &g : guilds) {
		Guild guild = {g.first, g.second};
		char *text = NULL;
		ParserWriteText(&text, parse_RotGuild, &guild, 0x10000, 0, 0, 0, 0, NULL);
		// The NUL is appended explicitly so that bytes.size() includes it and it is stored with
		// the entry.
		std::string bytes = std::string(text ? text : "") + std::string(1, '\0');
		estrDestroy(&text);
		std::string name = "Guild/" + std::to_string(g.first) + ".con";
		ASSERT_EQ(hogFileModifyUpdateNamedSync(hog, name.c_str(), hkDupBytes(bytes), (uint32_t)bytes.size(), 1600000000,
					  NULL),
			0);
	}
	// Flushed before closing, so that the entries are in the file when the test opens it again.
	ASSERT_EQ(hogFileModifyFlush(hog), 0);
	hogFileDestroy(hog, 1);
}

} // namespace

// An archive opened for loading is the source while its containers, then
// the next archive's, are handed out one at a time; closing ends the load
// and the source. An archive that cannot be opened starts nothing.
TEST(ContainerRotation, ArchiveOpenedForSteppedLoading)
{
	std::string dir = hkTestFolder("objrot");
	// The guilds are split over two archives, so seeing {3, 30} shows that the stepper went on
	// from the first to the second.
	writeGuilds(dir + "first.hogg", {{1, 10}, {2, 20}});
	writeGuilds(dir + "second.hogg", {{3, 30}});
	// Opening for loading overwrites loadThreads with its last argument, so the old value is kept
	// here and put back by the test after the close.
	int threadsBefore = gContainerSource.loadThreads;
	ContainerHogStepper stepper;
	ASSERT_TRUE(objOpenContainerHogForLoading(&stepper, (dir + "first.hogg").c_str(), (dir + "second.hogg").c_str(),
		kType, 2));
	EXPECT_NE(gContainerSource.validSource, 0);
	EXPECT_NE(gContainerSource.sourceHog, nullptr);
	EXPECT_EQ(gContainerSource.loadThreads, 2);
	std::vector<std::pair<int, int>> got;
	uint32_t when = 0;
	while (Container *c = objNextOfflineContainer(&stepper, &when)) {
		// Three guilds are expected; the limit ends the test if the stepper never returns NULL.
		ASSERT_LT(got.size(), 10u);
		ASSERT_NE(c->containerData, nullptr);
		got.push_back({((Guild *)c->containerData)->id, ((Guild *)c->containerData)->members});
	}
	// The order in which containers are handed out is not part of the check.
	std::sort(got.begin(), got.end());
	EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{1, 10}, {2, 20}, {3, 30}}));
	for (uint32_t id = 1; id <= 3; id++)
		EXPECT_FALSE(objContainerExists(kType, id)) << "handed out, not stored: " << id;
	objCloseContainerHogForLoading(&stepper);
	EXPECT_EQ(gContainerSource.validSource, 0);
	EXPECT_EQ(gContainerSource.sourceHog, nullptr);
	EXPECT_EQ(stepper.load, nullptr);
	gContainerSource.loadThreads = threadsBefore;

	CreateDirectoryA((dir + "taken.hogg").c_str(), NULL);
	// The stepper is used again after its close. A failed open leaves its load NULL and no valid
	// source, so no matching close follows.
	EXPECT_FALSE(objOpenContainerHogForLoading(&stepper, (dir + "taken.hogg").c_str(), NULL, kType, 0));
	EXPECT_EQ(gContainerSource.validSource, 0);
	EXPECT_EQ(stepper.load, nullptr);
	hkClearFolder(dir);
}
