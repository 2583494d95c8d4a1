// The merger over a source directory: a snapshot with versions, markers and
// a deleted container, two pending incrementals (an update in both, a new
// container, a deletion), one already merged and a bad stop. The merged
// snapshot loads as the live store would be.
#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_parserenv.h"
#include "hk_printcapture.h"
#include "hk_startup.h"
#include "hk_tempfiles.h"

#include <ctype.h>
#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <map>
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
#include "objMerger.h"
#include "objRotation.h"
#include "objSchema.h"
#include "parsetableinfo.h"
#include "structmemory.h"
#include "textparser.h"
#include "textparserwrite.h"
#include "timing.h"
#include "objContainerIO_h_ast.h"

namespace {

// The smallest container that will do: a key and one number. The number differs between the
// versions of a guild, so it tells which version survived a merge.
struct Guild {
	int id;
	int members;
};
// clang-format off
ParseTable parse_MergeGuild[] = {
	{ "MergeGuild", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Guild), 0, NULL, 0, NULL },
	{ "id",      TOK_INT_X | TOK_KEY, offsetof(Guild, id), 0, NULL, 0, NULL },
	{ "members", TOK_INT_X, offsetof(Guild, members), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

const GlobalType kType = GLOBALTYPE_GUILD;

// The table gets its size and name before it is registered as the schema of kType, and the
// registration is what lets guilds be loaded as containers. TearDown stops the archive thread once
// all tests are done.
struct Env : testing::Environment {
	void SetUp() override
	{
		hkParserTestSetUp();
		objContainerInitPool();
		objContainerSourceSetDefaults();
		ParserSetTableInfoEx(parse_MergeGuild, sizeof(Guild), "MergeGuild", NULL, __FILE__, 0);
		objRegisterNativeSchema(kType, parse_MergeGuild, NULL, NULL, NULL, NULL, 0);
	}
	void TearDown() override { objStopHogIOThread(); }
};
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new Env);
HkLogWriterIn *const kLogs = hkLogWriterIn("objmergelog");

std::vector<uint32_t> gSleeps;
// Takes the place of the real sleep: the merger waits 30 seconds before it exits, and here the
// wait is only noted.
void noSleep(uint32_t ms) { gSleeps.push_back(ms); }

// Captures printed text while it is in scope. The buffer is cleared at the start, so a test sees
// only what its own block printed; the destructor removes the hook even if the block is left
// early.
struct Printed {
	Printed()
	{
		gPrinted.clear();
		printfSetHook(capturePrint);
	}
	~Printed() { printfSetHook(NULL); }
};

// Writes a guild as parser text. The same function makes the archive entries and the expected
// values, so a comparison does not depend on the text format.
std::string guildText(int id, int members)
{
	Guild g = {id, members};
	char *text = NULL;
	ParserWriteText(&text, parse_MergeGuild, &g, 0x10000, 0, 0, 0, 0, NULL);
	std::string out = text ? text : "";
	estrDestroy(&text);
	return out;
}

std::string infoText(uint64_t sequence, uint32_t time)
{
	ContainerRepositoryInfo *info = (ContainerRepositoryInfo *)StructCreate(parse_ContainerRepositoryInfo);
	// The last and the current values are set alike, so either pair gives the merger the same
	// sequence number and time.
	info->LastSequenceNumber = info->CurrentSequenceNumber = sequence;
	info->LastTimeStamp = info->CurrentTimeStamp = (int)time;
	char *text = NULL;
	ParserWriteText(&text, parse_ContainerRepositoryInfo, info, 0, 0, 0, 0, 0, NULL);
	std::string out = text ? text : "";
	estrDestroy(&text);
	StructDestroy(parse_ContainerRepositoryInfo, info);
	return out;
}

// A new archive holding the entries (name, content) and its info.
void writeHog(const std::string &path, uint64_t sequence, uint32_t time,
	const std::vector<std::pair<std::string, std::string>> &entries)
{
	HogFile *hog = hogFileRead(path.c_str(), NULL, 1, NULL, 0);
	ASSERT_NE(hog, nullptr) << path;
	std::vector<std::pair<std::string, std::string>> all = entries;
	// The info entry goes in with the rest. It carries the sequence number and time that the
	// merger and the loader read for the archive.
	all.push_back({CONTAINER_INFO_ENTRY, infoText(sequence, time)});
	for (const auto &e : all) {
		// The stored texts end in a NUL that counts towards their size; entriesOf cuts it off
		// again.
		std::string bytes = e.second + std::string(1, '\0');
		// bytes is gone after each pass, so the archive is handed a duplicate instead of a pointer
		// into it.
		ASSERT_EQ(hogFileModifyUpdateNamedSync(hog, e.first.c_str(), hkDupBytes(bytes), (uint32_t)bytes.size(),
					  1600000000, NULL),
			0)
			<< e.first;
	}
	hogFileDestroy(hog, 1);
}

// Builds the archive name for a role and a time through the merger's own naming function, so the
// tests contain no fixed file names. The estring is freed after the copy.
std::string roleName(const char *tag, const char *word, uint32_t t)
{
	char *name = NULL;
	objMakeRoleHogName(tag, word, NULL, &name, t);
	std::string out = name;
	estrDestroy(&name);
	return out;
}

// Accepts either kind of slash, since paths here may mix them. A name without any comes back
// unchanged.
std::string fileOf(const std::string &path)
{
	size_t slash = path.find_last_of("/\\");
	return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Lists plain file names, without folders, so old does not show up in its parent. The sorting
// makes the result independent of the scan's order.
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

bool collectName(HogFile *, int, const char *name, void *userData)
{
	((std::vector<std::string> *)userData)->push_back(name);
	// True keeps the scan going to the next entry.
	return true;
}

// The archive's entries (names in lower case: the archive's names ignore
// case) with their texts (up to the first NUL).
std::map<std::string, std::string> entriesOf(const std::string &path)
{
	std::map<std::string, std::string> out;
	HogFile *hog = objOpenHogReadOnly(path.c_str(), false);
	// An archive that can't be opened gives an empty map, so the comparisons in the tests fail
	// instead of crashing.
	if (!hog)
		return out;
	std::vector<std::string> names;
	hogScanAllFiles(hog, collectName, &names);
	// The names are gathered first and the contents extracted after the scan has ended.
	for (const std::string &name : names) {
		uint32_t count = 0;
		bool crcOk = true;
		char *data = (char *)hogFileExtract(hog, hogFileFind(hog, name.c_str()), &count, &crcOk);
		std::string key = name;
		for (char &ch : key)
			ch = (char)tolower((unsigned char)ch);
		// strnlen stops at the stored NUL but never reads past the extracted size.
		out[key] = data ? std::string(data, strnlen(data, count)) : "";
		if (data)
			hkFree(data);
	}
	hogFileDestroy(hog, 1);
	return out;
}

// Returns -1 for a container that is missing or has no data, a value no guild in these tests has.
int members(uint32_t id)
{
	Container *c = objGetContainerEx(kType, id, 1, 0, 0);
	return c && c->containerData ? ((Guild *)c->containerData)->members : -1;
}

uint32_t at(const char *utc) { return timeGetSecondsSince2000FromDateString(utc); }

} // namespace

TEST(ContainerMerger, PendingIncrementalsFoldIntoTheSnapshot)
{
	std::string dir = hkTestFolder("objmerge");
	ASSERT_TRUE(objSetContainerSourceToHogFile((dir + "db.hogg").c_str(), 60, NULL, NULL));
	objMergerSetSleepHookForTest(noSleep);
	gSleeps.clear();
	// In time order the four are tOld, t0, t1 and t2: one before the snapshot, the snapshot itself
	// and the two pending incrementals.
	uint32_t t0 = at("2026-12-28 10:00:00"), t1 = at("2026-12-28 11:00:00"), t2 = at("2026-12-28 12:00:00"),
			 tOld = at("2026-12-28 09:00:00");
	std::string snapshot = roleName("_0_", "_inc_snapshot", t0);
	// An .lcon entry names the current version: guild 2 has v3 and v5 and its marker says 5, so v3
	// is left over. The sequence numbers 10, 20 and 30 rise with the times.
	writeHog(snapshot, 10, t0,
		{
			{"Guild/1.con", guildText(1, 1)},    // untouched
			{"Guild/2.v3.con", guildText(2, 3)}, // an older version
			{"Guild/2.v5.con", guildText(2, 5)},
			{"Guild/2.lcon", "5"},
			{"Guild/3.con", guildText(3, 3)},    // deleted by the second incremental
			{"Guild/4.v8.con", guildText(4, 8)}, // deleted earlier: pruned
			{"Guild/4.lcon", "8"},
			{"Guild/4.del", "1"},
		});
	std::string inc1 = roleName("_1_", "_inc_pending", t1);
	writeHog(inc1, 20, t1, {{"Guild/2.con", guildText(2, 20)}, {"Guild/5.con", guildText(5, 50)}});
	std::string inc2 = roleName("_1_", "_inc_pending", t2);
	writeHog(inc2, 30, t2, {{"Guild/2.con", guildText(2, 30)}, {"Guild/3.con", guildText(0, 3)}, {"Guild/3.del", "1"}});
	// Its time and its sequence number 7 both lie behind the snapshot, so guild 6 must not turn up
	// in the result.
	std::string merged = roleName("_1_", "_inc_pending", tOld); // not newer than the snapshot
	writeHog(merged, 7, tOld, {{"Guild/6.con", guildText(6, 6)}});
	std::string badStop = roleName("_2_", "_inc_badstop", tOld);
	writeHog(badStop, 9, tOld, {});

	{
		Printed p;
		HkAssertRecorder rec;
		objMergeIncrementalHogs(false, false, false);
		EXPECT_NE(gPrinted.find("Failed, because incremental was previously merged\n"), std::string::npos);
		// The three are the guilds 2, 3 and 5. Guild 2 is in both incrementals but counts once,
		// and guild 3 is the one to be deleted.
		EXPECT_NE(gPrinted.find("Found 3 unique, updated containers, 1 of which are to be deleted\n"),
			std::string::npos)
			<< gPrinted;
		EXPECT_NE(gPrinted.find("2 incremental hogs merged. Last sequence number was 30.\n"), std::string::npos);
		EXPECT_NE(gPrinted.find("Found 4 containers to remove from the snapshot.\n"), std::string::npos);
		EXPECT_NE(gPrinted.find("4 removed, 1 deleted containers pruned.\n"), std::string::npos) << gPrinted;
		EXPECT_NE(gPrinted.find("Snapshot created... exiting in 30 seconds.\n"), std::string::npos);
		EXPECT_EQ(rec.contains("DATABASE.LOADFAILURE"), 0) << "a previously merged incremental raises nothing";
	}
	// Exactly one wait, of the 30 seconds announced in the output.
	EXPECT_EQ(gSleeps, std::vector<uint32_t>{30000});

	std::string newSnapshot = roleName("_0_", "_inc_snapshot", t2);
	// The rename function edits the text in place, so it works on copies and inc1 and inc2 keep
	// their pending names.
	std::string merged1 = inc1, merged2 = inc2;
	objRenamePendingToMerged(&merged1[0]);
	objRenamePendingToMerged(&merged2[0]);
	std::vector<std::string> expected = {fileOf(newSnapshot), fileOf(merged1), fileOf(merged2)};
	std::sort(expected.begin(), expected.end());
	EXPECT_EQ(filesIn(dir), expected);
	std::vector<std::string> old = filesIn(dir + "old");
	// Only the archive merged before and the bad stop are moved here. The snapshot of t0 is in
	// neither folder: the new one, named after the latest incremental's time, replaces it.
	EXPECT_EQ(old.size(), 2u);
	EXPECT_NE(std::find(old.begin(), old.end(), fileOf(merged)), old.end());
	EXPECT_NE(std::find(old.begin(), old.end(), fileOf(badStop)), old.end());

	std::map<std::string, std::string> entries = entriesOf(newSnapshot);
	std::vector<std::string> names;
	for (const auto &e : entries)
		names.push_back(e.first);
	// The version in a name is the sequence number of the incremental it came from: 30 for guild
	// 2, 20 for guild 5. Guild 1 keeps its plain name, guild 4 is gone, and guild 3 stays for now
	// with its deletion marker.
	std::vector<std::string> expectedNames = {"containerinfo.info", "guild/1.con", "guild/2.lcon", "guild/2.v30.con",
		"guild/3.del", "guild/3.lcon", "guild/3.v30.con", "guild/5.lcon", "guild/5.v20.con",
		"server/objectdb/schemas/guild.schema"};
	std::sort(expectedNames.begin(), expectedNames.end());
	EXPECT_EQ(names, expectedNames);
	EXPECT_EQ(entries["guild/2.lcon"], "30");
	EXPECT_EQ(entries["guild/5.lcon"], "20");
	EXPECT_EQ(entries["guild/3.del"], "1");
	EXPECT_EQ(entries["guild/2.v30.con"], guildText(2, 30));

	// The merged snapshot loads as the live store stands.
	gContainerSource.sourceInfo->LastSequenceNumber = 0;
	ContainerLoadState state = {};
	ASSERT_TRUE(objLoadHogFile(&state, newSnapshot.c_str(), 0));
	EXPECT_EQ(gContainerSource.sourceInfo->LastSequenceNumber, 30u);
	EXPECT_EQ(gContainerSource.sourceInfo->LastTimeStamp, (int)t2);
	EXPECT_EQ(members(1), 1);
	EXPECT_EQ(members(2), 30);
	EXPECT_EQ(members(5), 50);
	EXPECT_FALSE(objContainerExists(kType, 3));
	EXPECT_FALSE(objContainerExists(kType, 4));
	EXPECT_FALSE(objContainerExists(kType, 6));
	// Guilds 1, 2 and 5. The deleted guild 3 is still in the archive, but its marker keeps it out
	// of the store.
	EXPECT_EQ(objCountTotalContainersWithType(kType), 3);
	objRemoveAllContainersOfType(kType);

	// A second run has nothing to merge (and writes the update report when
	// asked); its next run prunes the deletion.
	gContainerSource.generateLogReport = 1;
	{
		Printed p;
		objMergeIncrementalHogs(false, false, false);
		EXPECT_NE(gPrinted.find("Generating log report.\n"), std::string::npos);
		EXPECT_NE(gPrinted.find("Skipping snapshot creation, existing last snapshot:" + newSnapshot + "\n"),
			std::string::npos)
			<< gPrinted;
	}
	gContainerSource.generateLogReport = 0;
	EXPECT_TRUE(fileExistsEx(newSnapshot.c_str(), 0));
	EXPECT_TRUE(fileExistsEx((dir + "dbUpdateReport.txt").c_str(), 0));

	// With nothing to merge, a run normally keeps the existing snapshot. Forcing it rebuilds the
	// archive under the same name, and the rebuild drops guild 3 with its data, version and
	// deletion entries.
	gContainerSource.forceSnapshot = 1;
	objMergeIncrementalHogs(false, false, false);
	gContainerSource.forceSnapshot = 0;
	entries = entriesOf(newSnapshot);
	EXPECT_EQ(entries.count("guild/3.del"), 0u);
	EXPECT_EQ(entries.count("guild/3.v30.con"), 0u);
	EXPECT_EQ(entries.count("guild/3.lcon"), 0u);
	EXPECT_EQ(entries.count("guild/2.v30.con"), 1u);
	objCloseContainerSource();
	// The hook is global, so the real sleep is put back for whatever runs next.
	objMergerSetSleepHookForTest(NULL);
	hkClearFolder(dir);
}

// Moves run from the last one recorded; a failed rename is reported and
// the rest go on.
TEST(ContainerMerger, MovesRunLastFirst)
{
	std::string dir = hkTestFolder("objmerge");
	ASSERT_TRUE(hkWriteBytes(dir + "a.hogg", "a"));
	ASSERT_TRUE(hkWriteBytes(dir + "c.hogg", "c"));
	FileMove **moves = NULL;
	// Recorded as a to b, b to old, c to d in old. Run from the end, c moves first, then the move
	// of b fails because there is no b yet, and last a becomes b. In recorded order b would have
	// ended up in old.
	objAddFileMove(&moves, (dir + "a.hogg").c_str(), (dir + "b.hogg").c_str(), false);
	objAddFileMove(&moves, (dir + "b.hogg").c_str(), NULL, true); // runs first: b does not exist yet
	objAddFileMove(&moves, (dir + "c.hogg").c_str(), (dir + "d.hogg").c_str(), true);
	{
		Printed p;
		objMoveFiles(&moves);
		EXPECT_NE(gPrinted.find("Moving incremental files.\n"), std::string::npos);
		EXPECT_NE(gPrinted.find("Renaming " + dir + "c.hogg to " + dir + "d.hogg.\n"), std::string::npos);
	}
	// The list is used up and its pointer set to null, so running it again does nothing.
	EXPECT_EQ(moves, nullptr);
	EXPECT_EQ(filesIn(dir), std::vector<std::string>{"b.hogg"});
	EXPECT_EQ(filesIn(dir + "old"), std::vector<std::string>{"d.hogg"});
	objMoveFiles(&moves); // an empty list: nothing
	hkClearFolder(dir);
}

// The backup is a copy under the backup name; the script gets its path.
TEST(ContainerMerger, BackupCopiesTheSnapshot)
{
	std::string dir = hkTestFolder("objmerge");
	ASSERT_TRUE(objSetContainerSourceToHogFile((dir + "db.hogg").c_str(), 60, NULL, NULL));
	uint32_t t = at("2026-12-28 10:00:00");
	std::string snapshot = roleName("_0_", "_inc_snapshot", t);
	writeHog(snapshot, 10, t, {{"Guild/1.con", guildText(1, 1)}});
	// The backup's name is built from the source's last time, so this has to match the t used for
	// the expected name below.
	gContainerSource.sourceInfo->LastTimeStamp = (int)t;
	objBackupSnapshot(snapshot.c_str(), true);
	char *backup = NULL;
	objMakeRoleHogName("_0_", "_inc_snapshot", "backup.hogg", &backup, t);
	EXPECT_TRUE(fileExistsEx(backup, 0)) << backup;
	// The backup suffix still leaves a name that is recognised as a snapshot.
	EXPECT_TRUE(objIsSnapshotHog(backup));
	// No file with the temporary ending may be left beside the finished copy.
	EXPECT_FALSE(fileExistsEx((std::string(backup) + ".temp").c_str(), 0));
	EXPECT_EQ(entriesOf(backup)["guild/1.con"], guildText(1, 1));
	estrDestroy(&backup);
	EXPECT_TRUE(objDefragSnapshot());
	// Defragmenting may rearrange the archive but must leave its entries as they were.
	EXPECT_EQ(entriesOf(snapshot)["guild/1.con"], guildText(1, 1));
	objCloseContainerSource();
	hkClearFolder(dir);
}
