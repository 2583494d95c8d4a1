// Loading containers: requests read from archive entries and plain files,
// removed and failed ones, a plain-directory database with and without its
// info file, temporary and imported containers, and the snapshot scan.
#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_parserenv.h"
#include "hk_readall.h"
#include "hk_startup.h"
#include "hk_tempfiles.h"

#include <stddef.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "fileutil2.h"

#include "GlobalTypes.h"
#include "estring.h"
#include "hogg.h"
#include "memtrack.h"
#include "objContainer.h"
#include "objContainerIO.h"
#include "objContainerLoad.h"
#include "objContainerPack.h"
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

// A small container type for these tests. parse_LoadGuild describes its layout by offset, so a
// field added here is neither written nor read until it has a row in that table. The id is the
// key, and a text with id 0 stands for a deleted container.
struct Guild {
	int id;
	int members;
};
// clang-format off
ParseTable parse_LoadGuild[] = {
	{ "LoadGuild", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Guild), 0, NULL, 0, NULL },
	{ "id",      TOK_INT_X | TOK_KEY, offsetof(Guild, id), 0, NULL, 0, NULL },
	{ "members", TOK_INT_X, offsetof(Guild, members), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

const GlobalType kType = GLOBALTYPE_GUILD;

// Prepares the state that the tests of this program share, once, before the first of them runs.
// The table gets its size and name before objRegisterNativeSchema ties it to the guild type, and
// the loader can then turn entry text into a Guild.
struct Env : testing::Environment {
	void SetUp() override
	{
		hkParserTestSetUp();
		objContainerInitPool();
		objContainerSourceSetDefaults();
		ParserSetTableInfoEx(parse_LoadGuild, sizeof(Guild), "LoadGuild", NULL, __FILE__, 0);
		objRegisterNativeSchema(kType, parse_LoadGuild, NULL, NULL, NULL, NULL, 0);
	}
};
// Registered during static initialization, so it is in place before the tests run. Googletest
// takes ownership of the Env and deletes it, so nothing here may free it.
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new Env);
HkLogWriterIn *const kLogs = hkLogWriterIn("objloadlog");

// The struct text of a guild, as the container writer makes it.
std::string guildText(int id, int members)
{
	// The writer fills an estring that starts as NULL. Its text is copied into the std::string
	// before the estring is destroyed, and a writer that leaves NULL gives an empty string instead
	// of a crash.
	Guild g = {id, members};
	char *text = NULL;
	ParserWriteText(&text, parse_LoadGuild, &g, 0x10000, 0, 0, 0, 0, NULL);
	std::string out = text ? text : "";
	estrDestroy(&text);
	return out;
}

void putEntry(HogFile *hog, const std::string &name, const std::string &bytes)
{
	// The entry is stored with a closing zero byte, so its size is one more than the text: a
	// deletion marker with empty text still becomes an entry of one byte. The assertion returns
	// from this helper alone, and the calling test runs on after a failure.
	ASSERT_EQ(hogFileModifyUpdateNamedSync(hog, name.c_str(), hkDupBytes(bytes + std::string(1, '\0')),
				  (uint32_t)bytes.size() + 1, 1600000000, NULL),
		0);
}

// Gives the unpacked struct inside the stored container, or NULL when the store has no such id.
// The pointer belongs to the container, so look it up again after a load that may replace or
// remove it.
Guild *guild(uint32_t id)
{
	Container *c = objGetContainerEx(kType, id, 1, 0, 0);
	return c ? (Guild *)c->containerData : NULL;
}

// The id and the entry name are separate arguments, so a request can name one container and point
// at the entry of another, which the duplicate check below uses. The caller releases the request
// with objFreeLoadRequest.
MergerLoadRequest *entryRequest(HogFile *hog, uint32_t id, const char *name)
{
	MergerLoadRequest *r = objCreateLoadRequest();
	r->containerType = kType;
	r->containerID = id;
	r->the_hog = hog;
	r->hog_index = hogFileFind(hog, name);
	return r;
}

} // namespace

// Archive entries become containers; a key of 0 is removed; bad text fails;
// a second load of an id is refused.
TEST(ContainerLoad, RequestsFromArchiveEntries)
{
	std::string dir = hkTestFolder("objload");
	HogFile *hog = hogFileRead((dir + "load.hogg").c_str(), NULL, 1, NULL, 0);
	ASSERT_NE(hog, nullptr);
	putEntry(hog, "Guild/41.con", guildText(41, 12));
	// The entry's name says 42 but the key inside its text is 0, and it is the key that turns this
	// load into a removal.
	putEntry(hog, "Guild/42.con", guildText(0, 5)); // a deleted container: key 0
	putEntry(hog, "Guild/43.con", "members lots\n");
	putEntry(hog, "Guild/44.con", guildText(44, 1));
	ASSERT_EQ(hogFileModifyFlush(hog), 0);

	// The counters keep running across the tests in this program, so the checks compare the
	// difference from this point and not the totals.
	ContainerLoadStats before = objGetLoadStats(kType);
	// Requests hold a pointer to this counter, so it has to outlive them. It ends at 3 because
	// removed and failed requests count as completed too.
	volatile uint32_t completed = 0;
	const char *names[] = {"Guild/41.con", "Guild/42.con", "Guild/43.con"};
	for (uint32_t i = 0; i < 3; i++) {
		MergerLoadRequest *r = entryRequest(hog, 41 + i, names[i]);
		r->completed = &completed;
		HkAssertRecorder rec;
		// The order matters: the load reads the entry, the processing step puts its result into
		// effect and counts it, and the request may be freed after that.
		objLoadContainer(r);
		objProcessFinishedLoadRequest(r);
		objFreeLoadRequest(r);
	}
	EXPECT_EQ(completed, 3u);
	ContainerLoadStats after = objGetLoadStats(kType);
	EXPECT_EQ(after.successes - before.successes, 1);
	EXPECT_EQ(after.removed - before.removed, 1);
	EXPECT_EQ(after.invalid - before.invalid, 1);
	ASSERT_NE(guild(41), nullptr);
	EXPECT_EQ(guild(41)->members, 12);
	EXPECT_FALSE(objContainerExists(kType, 42)) << "key 0: removed, not added";
	EXPECT_FALSE(objContainerExists(kType, 43)) << "bad text: invalid";

	{
		HkAssertRecorder rec;
		// The request asks for id 41, which the loop above has loaded, but points at entry 44,
		// whose members is 1. If the refusal failed and the container were replaced, the check
		// after this block would see 1 instead of 12.
		MergerLoadRequest *again = entryRequest(hog, 41, "Guild/44.con");
		objLoadContainer(again);
		objProcessFinishedLoadRequest(again);
		objFreeLoadRequest(again);
		EXPECT_EQ(rec.contains("Trying to load an already existing container Guild[41] without overwrite flag."), 1);
	}
	EXPECT_EQ(guild(41)->members, 12) << "the first one stays";

	// A temporary container is detached and read from the entry.
	Container *temp = objLoadTemporaryContainer(kType, 44, hog, hogFileFind(hog, "Guild/44.con"), false);
	ASSERT_NE(temp, nullptr);
	EXPECT_NE(temp->flags & CONTAINER_FLAG_DETACHED, 0u);
	EXPECT_EQ(((Guild *)temp->containerData)->members, 1);
	EXPECT_FALSE(objContainerExists(kType, 44));
	// A detached container is not in the store, so removing it by type and id would not find it.
	// The test owns it and destroys it directly.
	objDestroyContainer(temp, __FILE__, __LINE__);
	// Id 0 is no valid container id, so nothing is created, even though an open archive is passed
	// along.
	EXPECT_EQ(objLoadTemporaryContainer(kType, 0, hog, 0, false), nullptr);
	hogFileDestroy(hog, 1);
	hkClearFolder(dir);
}

// A plain directory loads its container files, with or without its info
// file (the alert then); ".bak" files are passed over.
TEST(ContainerLoad, PlainDirectoryDatabase)
{
	std::string dir = hkTestFolder("objload");
	// A plain database has one folder for each container type, named after the type, with files
	// named by id inside it.
	CreateDirectoryA((dir + "Guild").c_str(), NULL);
	ASSERT_TRUE(hkWriteBytes(dir + "Guild/61.con", guildText(61, 3)));
	ASSERT_TRUE(hkWriteBytes(dir + "Guild/62.con", guildText(62, 4)));
	ASSERT_TRUE(hkWriteBytes(dir + "Guild/63.con.bak", guildText(63, 9)));
	// The test folder's path ends with a separator, as the joins above rely on, and the last
	// character is cut off to give the source path without it.
	objSetContainerSourcePath(dir.substr(0, dir.size() - 1).c_str());
	gContainerSource.validSource = 1;
	// With useHogs at 0 the later call to objLoadContainerSource takes the plain-directory path
	// and not the archive path.
	gContainerSource.useHogs = 0;
	{
		HkAssertRecorder rec;
		objLoadNonHoggedDatabase(false);
		// The missing info file is reported once but does not stop the load: the checks after this
		// block find 61 and 62 in the store.
		EXPECT_EQ(rec.contains("Could not load non-hogged database. ContainerInfo file was not found."), 1);
	}
	ASSERT_NE(guild(61), nullptr);
	EXPECT_EQ(guild(61)->members, 3);
	ASSERT_NE(guild(62), nullptr);
	EXPECT_FALSE(objContainerExists(kType, 63));

	ASSERT_TRUE(hkWriteBytes(dir + "ContainerInfo.info", "LastSequenceNumber 77\nLastTimeStamp 5\n"));
	// Guilds 61 and 62 are still in the store from the first load, so this new file is what shows
	// that the second load really read the folder.
	ASSERT_TRUE(hkWriteBytes(dir + "Guild/64.con", guildText(64, 8)));
	{
		HkAssertRecorder rec;
		objLoadContainerSource();
		EXPECT_EQ(rec.contains("ContainerInfo file"), 0);
	}
	ASSERT_NE(gContainerSource.sourceInfo, nullptr);
	EXPECT_EQ(gContainerSource.sourceInfo->LastSequenceNumber, 77u);
	EXPECT_TRUE(objContainerExists(kType, 64));
	// gContainerSource is shared by the tests in this program, so the flag and the path are put
	// back before the next one starts.
	gContainerSource.validSource = 0;
	objSetContainerSourcePath(NULL);
	hkClearFolder(dir);
}

TEST(ContainerLoad, ImportedFiles)
{
	std::string dir = hkTestFolder("objload");
	// The type is taken from the part of the name before ".con": "saved.Guild.con" gives Guild.
	// The id comes back through the out parameter, and the checks look the container up by that
	// value instead of assuming the 5 in the text.
	ASSERT_TRUE(hkWriteBytes(dir + "saved.Guild.con", guildText(5, 21)));
	ASSERT_TRUE(hkWriteBytes(dir + "saved.Nothing.con", guildText(5, 21)));
	ASSERT_TRUE(hkWriteBytes(dir + "saved.txt", "x"));
	uint32_t id = 0;
	GlobalType type = GLOBALTYPE_NONE;
	char *error = NULL;
	EXPECT_TRUE(objImportContainer((dir + "saved.Guild.con").c_str(), &id, &type, &error)) << (error ? error : "");
	EXPECT_EQ(type, kType);
	ASSERT_NE(guild(id), nullptr);
	EXPECT_EQ(guild(id)->members, 21);
	// One case for each way to fail: no such file, a name without a type part, and a type name
	// that is not known. The "Nothing" file holds the same text as the good one, so its name alone
	// makes it fail.
	struct Bad {
		std::string path;
		std::string error;
	} bad[] = {
		{dir + "none.Guild.con", "Could not find file: " + dir + "none.Guild.con"},
		{dir + "saved.txt", "File must be of type .ENTITYTYPE.con"},
		{dir + "saved.Nothing.con", "Did not recognize container type \"Nothing\" for file: " + dir + "saved.Nothing.con"},
	};
	for (const Bad &b : bad) {
		// The same estring is reused for each case. Clearing it first keeps the message of one
		// case from being taken for that of the next, and it is destroyed once after the loop.
		estrClear(&error);
		EXPECT_FALSE(objImportContainer(b.path.c_str(), &id, &type, &error)) << b.path;
		EXPECT_STREQ(error, b.error.c_str());
	}
	estrDestroy(&error);
	hkClearFolder(dir);
}

// The last valid snapshot of a scan is the candidate; an earlier one moves
// to old/; an orphaned current archive becomes a bad-stop one.
TEST(ContainerLoad, SnapshotAndOrphanScan)
{
	std::string dir = hkTestFolder("objload");
	objSetContainerSourcePath((dir + "db.hogg").c_str());
	// The test swaps in its own source information and puts this pointer back at the end, so the
	// struct it creates can be destroyed without touching the earlier one.
	ContainerRepositoryInfo *saved = gContainerSource.sourceInfo;
	gContainerSource.sourceInfo = (ContainerRepositoryInfo *)StructCreate(parse_ContainerRepositoryInfo);
	gContainerSource.sourceInfo->LastSequenceNumber = 9;
	gContainerSource.sourceInfo->LastTimeStamp = 9;
	const char *snaps[] = {"db_0_2010-06-01_12-00-05_inc_snapshot.hogg", "db_0_2010-06-02_12-00-05_inc_snapshot.hogg"};
	for (const char *s : snaps) {
		HogFile *hog = hogFileRead((dir + s).c_str(), NULL, 1, NULL, 0);
		ASSERT_NE(hog, nullptr);
		// Writes the current gContainerSource.sourceInfo into the archive. A snapshot needs this
		// information to count as valid in the scan, so sourceInfo must be filled in before this
		// loop.
		EXPECT_TRUE(objSaveContainerSourceInfo(hog));
		hogFileDestroy(hog, 1);
	}
	// The content is no archive at all, which shows that the scan judges an orphan by its name.
	// The name changes from db_3 with "current" to db_2 with "badstop", and the date in it stays.
	ASSERT_TRUE(hkWriteBytes(dir + "db_3_2010-06-03_12-00-05_inc_current.hogg", "x"));
	char *candidate = NULL;
	// The files are passed in date order, and candidate carries the result from one call to the
	// next. The first call makes the June 1 snapshot the candidate; the second replaces it with
	// June 2 and moves the earlier one to old/. The test owns the string and destroys it.
	objFindSnapshotAndOrphans((dir + snaps[0]).c_str(), &candidate);
	objFindSnapshotAndOrphans((dir + snaps[1]).c_str(), &candidate);
	objFindSnapshotAndOrphans((dir + "db_3_2010-06-03_12-00-05_inc_current.hogg").c_str(), &candidate);
	EXPECT_STREQ(candidate, (dir + snaps[1]).c_str());
	EXPECT_TRUE(hkPathExists(dir + "old/" + snaps[0]));
	EXPECT_TRUE(hkPathExists(dir + "db_2_2010-06-03_12-00-05_inc_badstop.hogg"));
	estrDestroy(&candidate);
	StructDestroy(parse_ContainerRepositoryInfo, gContainerSource.sourceInfo);
	gContainerSource.sourceInfo = saved;
	objSetContainerSourcePath(NULL);
	hkClearFolder(dir);
}

// One archive: the newest version of each container, deletion markers, and
// archives not newer than the source skipped.
TEST(ContainerLoad, ArchiveVersionsAndDeletionMarkers)
{
	std::string dir = hkTestFolder("objload");
	std::string path = dir + "db_1_2010-06-01_12-00-05_inc_pending.hogg";
	objSetContainerSourcePath((dir + "db.hogg").c_str());
	HogFile *hog = hogFileRead(path.c_str(), NULL, 1, NULL, 0);
	ASSERT_NE(hog, nullptr);
	// Three versions of one container around the archive's last sequence of 10: 9 wins over 5, and
	// 12 is passed over because it lies beyond 10.
	putEntry(hog, "Guild/71.v5.con", guildText(71, 5));
	putEntry(hog, "Guild/71.v9.con", guildText(71, 9));
	putEntry(hog, "Guild/71.v12.con", guildText(71, 12)); // above the archive's last sequence
	putEntry(hog, "Guild/72.v7.con", guildText(72, 7));
	putEntry(hog, "Guild/72.del", "");
	putEntry(hog, "Guild/73.con", guildText(73, 3));
	// Neither this entry, with id 0, nor the text file below becomes a request, which is why three
	// are expected later and not more.
	putEntry(hog, "Guild/0.con", guildText(0, 1));
	putEntry(hog, "notes.txt", "x");
	ContainerRepositoryInfo *saved = gContainerSource.sourceInfo;
	gContainerSource.sourceInfo = (ContainerRepositoryInfo *)StructCreate(parse_ContainerRepositoryInfo);
	gContainerSource.sourceInfo->LastSequenceNumber = 10;
	gContainerSource.sourceInfo->LastTimeStamp = 1;
	// The archive must get its information while the source still says 10. Lowering the source
	// first would store 4 and make the archive look no newer than the source.
	ASSERT_TRUE(objSaveContainerSourceInfo(hog));
	ASSERT_EQ(hogFileModifyFlush(hog), 0);
	hogFileDestroy(hog, 1);

	// With the source back at 4, the archive's 10 is newer and the load goes ahead.
	gContainerSource.sourceInfo->LastSequenceNumber = 4;
	ContainerLoadState state = {};
	ContainerLoadStats before = objGetLoadStats(kType);
	EXPECT_TRUE(objLoadIncrementalHogFileEx(&state, path.c_str(), false));
	ASSERT_NE(guild(71), nullptr);
	EXPECT_EQ(guild(71)->members, 9) << "the newest version up to the archive's sequence";
	EXPECT_FALSE(objContainerExists(kType, 72)) << "its deletion marker has the same sequence";
	ASSERT_NE(guild(73), nullptr) << "an unversioned entry";
	ContainerLoadStats after = objGetLoadStats(kType);
	// Guilds 71 and 73 are added and 72 is removed, which makes the three requests counted in
	// expected and loaded below. The older and the too new version of 71 add none of their own.
	EXPECT_EQ(after.successes - before.successes, 2);
	EXPECT_EQ(after.removed - before.removed, 1);
	EXPECT_EQ(state.expected, 3u);
	EXPECT_EQ(state.loaded, 3u);
	EXPECT_EQ(gContainerSource.sourceInfo->LastSequenceNumber, 10u) << "the archive's information is the source's now";

	// The same archive again is not newer than the source.
	ContainerLoadState again = {};
	// The first load raised the source to 10, and an archive at 10 is not above that, so the call
	// returns false and queues nothing.
	EXPECT_FALSE(objLoadIncrementalHogFileEx(&again, path.c_str(), false));
	EXPECT_EQ(again.expected, 0u);
	StructDestroy(parse_ContainerRepositoryInfo, gContainerSource.sourceInfo);
	gContainerSource.sourceInfo = saved;
	objSetContainerSourcePath(NULL);
	hkClearFolder(dir);
}

namespace {
// An archive holding the given entries and repository information of that
// sequence.
void makeArchive(const std::string &path, uint64_t sequence, const std::vector<std::pair<std::string, std::string>> &entries)
{
	// Closing the archive at the end is part of the job: the loaders under test open it again by
	// its path.
	HogFile *hog = hogFileRead(path.c_str(), NULL, 1, NULL, 0);
	ASSERT_NE(hog, nullptr);
	for (const auto &e : entries)
		putEntry(hog, e.first, e.second);
	ContainerRepositoryInfo *saved = gContainerSource.sourceInfo;
	// The information lives on the stack and is the source's just for the save call. The earlier
	// pointer goes back right after it, before the assertion below can return, so that no pointer
	// to a dead local is left behind.
	ContainerRepositoryInfo info = {};
	info.LastSequenceNumber = sequence;
	// The time stamps follow the sequence, so an archive made with a higher sequence is also the
	// later one in time.
	info.LastTimeStamp = (int)sequence;
	info.CurrentTimeStamp = (int)sequence;
	gContainerSource.sourceInfo = &info;
	EXPECT_TRUE(objSaveContainerSourceInfo(hog));
	gContainerSource.sourceInfo = saved;
	ASSERT_EQ(hogFileModifyFlush(hog), 0);
	hogFileDestroy(hog, 1);
}
} // namespace

// The start-up load: the last valid snapshot, then the pending archives on
// top; logs recorded (".lcg" renamed), bad-stop archives moved to old/.
TEST(ContainerLoad, StartupLoadSequence)
{
	std::string dir = hkTestFolder("objload");
	objSetContainerSourcePath((dir + "db.hogg").c_str());
	// Guild 81 has members 1 here, 2 in the later snapshot and 3 in the pending archive, so the
	// value found after the load tells which archive had the last word.
	makeArchive(dir + "db_0_2010-06-01_00-00-00_inc_snapshot.hogg", 5, {{"Guild/81.con", guildText(81, 1)}});
	makeArchive(dir + "db_0_2010-06-02_00-00-00_inc_snapshot.hogg", 8,
		{{"Guild/81.con", guildText(81, 2)}, {"Guild/82.con", guildText(82, 2)}});
	makeArchive(dir + "db_1_2010-06-02_01-00-00_inc_pending.hogg", 12,
		{{"Guild/81.v12.con", guildText(81, 3)}, {"Guild/82.v12.con", guildText(0, 2)}, // a deletion: key 0
			{"Guild/83.v11.con", guildText(83, 3)}});
	// A log's first 20 characters are its sequence, padded with zeros, so this one gives 13. The
	// ".lcg" ending becomes ".log", and the recorded path uses the new name.
	ASSERT_TRUE(hkWriteBytes(dir + "db_1_2010-06-02_02-00-00_inc_pending.lcg", "00000000000000000013 rest"));
	ASSERT_TRUE(hkWriteBytes(dir + "db_1_2010-06-02_03-00-00_inc_pending.log", "short"));
	ASSERT_TRUE(hkWriteBytes(dir + "db_2_2010-06-01_05-00-00_inc_badstop.hogg", "x"));
	ContainerRepositoryInfo *saved = gContainerSource.sourceInfo;
	gContainerSource.sourceInfo = (ContainerRepositoryInfo *)StructCreate(parse_ContainerRepositoryInfo);

	ContainerLoadState state = {};
	objLoadIncrementalHogsEx(&state);
	// The snapshot is the base and is not counted here; the one pending archive is.
	EXPECT_EQ(state.incrementalsLoaded, 1);
	ASSERT_NE(guild(81), nullptr);
	EXPECT_EQ(guild(81)->members, 3) << "the snapshot's, replaced by the pending archive's version";
	EXPECT_FALSE(objContainerExists(kType, 82)) << "deleted by the pending archive";
	EXPECT_TRUE(objContainerExists(kType, 83));
	// Two different marks: scanSnapshotSeq keeps the sequence of the snapshot that was chosen, 8,
	// while the source's information moves on to 12 with the pending archive.
	EXPECT_EQ(gContainerSource.scanSnapshotSeq, 8u);
	EXPECT_EQ(gContainerSource.sourceInfo->LastSequenceNumber, 12u);
	EXPECT_TRUE(hkPathExists(dir + "old/db_0_2010-06-01_00-00-00_inc_snapshot.hogg")) << "the earlier snapshot";
	EXPECT_TRUE(hkPathExists(dir + "old/db_2_2010-06-01_05-00-00_inc_badstop.hogg"));
	ASSERT_EQ(eaSize(&state.logs), 1) << "a log shorter than 20 bytes is passed over";
	EXPECT_EQ(state.logs[0]->sequence, 13u);
	EXPECT_STREQ(state.logs[0]->path, (dir + "db_1_2010-06-02_02-00-00_inc_pending.log").c_str());
	EXPECT_TRUE(hkPathExists(dir + "db_1_2010-06-02_02-00-00_inc_pending.log"));
	objFreeLoadStateLogs(&state);
	StructDestroy(parse_ContainerRepositoryInfo, gContainerSource.sourceInfo);
	gContainerSource.sourceInfo = saved;
	// These marks outlive the load, so they are cleared to keep this snapshot from influencing the
	// scan of a later test.
	gContainerSource.scanSnapshotSeq = 0;
	gContainerSource.scanSnapshotTime = 0;
	objSetContainerSourcePath(NULL);
	hkClearFolder(dir);
}

namespace {
// Collects the pauses asked for, in milliseconds, through noSleep, which returns at once. Clear it
// before a run whose pauses are to be compared.
std::vector<uint32_t> gSleeps;
void noSleep(uint32_t ms) { gSleeps.push_back(ms); }

// Closes the archive the source writes to, if one is open, and clears both the pointer and the
// path so that neither refers to the closed file. Calling it with none open does no harm.
void closeIncremental()
{
	if (gContainerSource.incrementalHog)
		hogFileDestroy(gContainerSource.incrementalHog, 1);
	gContainerSource.incrementalHog = NULL;
	gContainerSource.incrementalPath[0] = '\0';
}

// Lists plain files without their folder, so archives moved to old/ do not show up in the counts.
// The names are copied before the scan's own list is freed.
std::vector<std::string> filesIn(const std::string &dir)
{
	std::vector<std::string> out;
	char **names = fileScanDirNames(dir.c_str(), FSD_FILES | FSD_NAME_ONLY);
	for (int i = 0; i < eaSize(&names); i++)
		out.push_back(names[i]);
	fileScanDirFreeNames(names);
	return out;
}

// A name counts once, however often the part occurs in it.
int countNamed(const std::vector<std::string> &names, const char *part)
{
	int n = 0;
	for (const std::string &name : names)
		n += name.find(part) != std::string::npos;
	return n;
}
} // namespace

// After the start-up load the web data file is written when asked for, and
// the snapshot maker writes the update report of the pending logs.
TEST(ContainerLoad, StartupWritesWebDataAndUpdateReport)
{
	std::string dir = hkTestFolder("objload");
	objSetContainerSourcePath((dir + "db.hogg").c_str());
	makeArchive(dir + "db_1_2010-06-02_01-00-00_inc_pending.hogg", 12, {{"Guild/91.v12.con", guildText(91, 3)}});
	// The snapshot maker reports the updates of the hours it keeps.
	char now[32];
	// One minute ago lies within the 24 hours kept below, while the first log line is dated 2000
	// and falls outside. The report therefore speaks of 1 update although the log holds two.
	timeMakeDateStringFromSecondsSince2000(now, sizeof(now), timeSecondsSince2000() - 60);
	ASSERT_TRUE(hkWriteBytes(dir + "db_1_2010-06-02_02-00-00_inc_pending.log",
		"00000000000000000013 2000-01-01 00:00:10: dbUpdateContainer 24 91 set .members = 4\n"
		"00000000000000000014 " +
			std::string(now) + ": dbUpdateContainer 24 91 set .members = 5\n"));
	int keepHours = gContainerSource.incrementalHoursToKeep;
	gContainerSource.incrementalHoursToKeep = 24;
	ContainerRepositoryInfo *saved = gContainerSource.sourceInfo;
	gContainerSource.sourceInfo = (ContainerRepositoryInfo *)StructCreate(parse_ContainerRepositoryInfo);
	gContainerSource.validSource = 1;
	gContainerSource.createSnapshot = 1;
	gContainerSource.generateLogReport = 1;
	// Allocated with StructAllocString, so it has to be released with StructFreeString at the end.
	// The loader adds the ending itself: "web" becomes "web.txt".
	gContainerSource.dumpWebData = StructAllocString((dir + "web").c_str());
	ContainerLoadState state = {};
	// The snapshot maker pauses before it exits; the hook takes the place of that wait so the test
	// does not have to sit through it.
	objSetSnapshotExitSleep(noSleep);
	{
		HkAssertRecorder rec;
		objLoadIncrementalHogsEx(&state);
		// No schema for EntityPlayer is registered in this program, so the web data step reports
		// it. The file is written all the same, as the check for "web.txt" shows.
		EXPECT_EQ(rec.contains("EntityPlayer container store did not have a valid schema!"), 1);
	}
	objSetSnapshotExitSleep(NULL);
	// An archive still open here would get in the way of clearing the folder at the end.
	closeIncremental();
	EXPECT_TRUE(objContainerExists(kType, 91));
	EXPECT_TRUE(hkPathExists(dir + "web.txt"));
	std::string report = hkReadWholeFile((dir + "dbUpdateReport.txt").c_str(), "missing");
	EXPECT_NE(report.find("ObjectDB update stats for 1 updates:\n"), std::string::npos) << report;
	objFreeLoadStateLogs(&state);
	StructFreeString(gContainerSource.dumpWebData);
	gContainerSource.dumpWebData = NULL;
	gContainerSource.createSnapshot = 0;
	gContainerSource.generateLogReport = 0;
	gContainerSource.incrementalHoursToKeep = keepHours;
	gContainerSource.validSource = 0;
	StructDestroy(parse_ContainerRepositoryInfo, gContainerSource.sourceInfo);
	gContainerSource.sourceInfo = saved;
	objSetContainerSourcePath(NULL);
	hkClearFolder(dir);
}

// With a source set, a server's start-up load ends with the first rotation
// (a current archive opens); the snapshot maker instead writes into an
// archive named skipped, writes a new snapshot, renames the merged pending
// archive at the end, closes its archive and pauses before exiting.
TEST(ContainerLoad, StartupEndsWithTheFirstRotationOrTheSnapshotMakersExit)
{
	std::string dir = hkTestFolder("objload");
	makeArchive(dir + "db_0_2010-06-02_00-00-00_inc_snapshot.hogg", 8, {{"Guild/71.con", guildText(71, 2)}});
	makeArchive(dir + "db_1_2010-06-02_01-00-00_inc_pending.hogg", 12, {{"Guild/72.v12.con", guildText(72, 3)}});
	ContainerRepositoryInfo *saved = gContainerSource.sourceInfo;
	// Cleared so that objSetContainerSourceToHogFile does not work on the information of an
	// earlier test; the saved pointer goes back at the end.
	gContainerSource.sourceInfo = NULL;
	ASSERT_TRUE(objSetContainerSourceToHogFile((dir + "db.hogg").c_str(), 60, NULL, NULL));

	// A server: the archives load, then the first rotation opens a current archive.
	gContainerSource.nextRotateTime = 0;
	{
		ContainerLoadState state = {};
		objLoadIncrementalHogsEx(&state);
		objFreeLoadStateLogs(&state);
	}
	// Archive work runs on a thread of its own, so the test waits for it before looking at the
	// files in the folder.
	objWaitForHogIOThread();
	EXPECT_TRUE(objContainerExists(kType, 71));
	EXPECT_TRUE(objContainerExists(kType, 72));
	EXPECT_NE(gContainerSource.incrementalHog, nullptr);
	EXPECT_EQ(countNamed(filesIn(dir), "_inc_current"), 1);
	EXPECT_TRUE(hkPathExists(dir + "db_1_2010-06-02_01-00-00_inc_pending.hogg")) << "only the merger renames it";
	// Stopping the source's output also ends the current archive, which then no longer carries
	// "current" in its name.
	objStopContainerSourceIO();
	EXPECT_EQ(countNamed(filesIn(dir), "_inc_current"), 0);
	// Empties the store of what the server half loaded, so that the snapshot maker starts from the
	// archives again.
	for (uint32_t id : {71u, 72u})
		objRemoveFromContainerStoreByType(kType, id, 0, 1);

	// The snapshot maker.
	std::vector<std::string> before = filesIn(dir);
	gContainerSource.createSnapshot = 1;
	gContainerSource.nextRotateTime = 0;
	gSleeps.clear();
	objSetSnapshotExitSleep(noSleep);
	objLoadContainerSource(); // the counters restart: every archive loads again
	objSetSnapshotExitSleep(NULL);
	// One pause of 30000 milliseconds was asked for and no other.
	EXPECT_EQ(gSleeps, std::vector<uint32_t>{30000});
	std::vector<std::string> after = filesIn(dir);
	// The merged archive keeps its date but moves from db_1 to db_2, and "pending" becomes
	// "#merged".
	EXPECT_TRUE(hkPathExists(dir + "db_2_2010-06-02_01-00-00_inc_#merged.hogg"));
	EXPECT_FALSE(hkPathExists(dir + "db_1_2010-06-02_01-00-00_inc_pending.hogg"));
	EXPECT_EQ(countNamed(after, "_inc_skipped"), 1) << "its own archive";
	EXPECT_EQ(countNamed(after, "_inc_current"), 0) << "no rotation in the snapshot maker";
	EXPECT_EQ(countNamed(after, "_inc_snapshot"), countNamed(before, "_inc_snapshot") + 1) << "a new snapshot";
	EXPECT_EQ(gContainerSource.incrementalHog, nullptr) << "closed before the exit";
	// All bits set puts the next rotation out of reach. The cast is needed because the field is
	// compared as an int, where the same bits read as -1.
	EXPECT_EQ(gContainerSource.nextRotateTime, (int)0xFFFFFFFF);

	gContainerSource.createSnapshot = 0;
	// The source is closed and its thread stopped first, so nothing is still writing when the
	// containers are removed and the folder is cleared.
	objCloseContainerSource();
	objStopHogIOThread();
	for (uint32_t id : {71u, 72u})
		objRemoveFromContainerStoreByType(kType, id, 0, 1);
	if (gContainerSource.sourceInfo)
		StructDestroy(parse_ContainerRepositoryInfo, gContainerSource.sourceInfo);
	gContainerSource.sourceInfo = saved;
	gContainerSource.scanSnapshotSeq = 0;
	gContainerSource.scanSnapshotTime = 0;
	objSetContainerSourcePath(NULL);
	hkClearFolder(dir);
}
