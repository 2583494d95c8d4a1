// Loading on the load workers: several workers load what one loads, a bad
// entry is reported while the rest loads, the number of workers, the load
// time report, and disk loading (headers only, text read on demand).
#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_parserenv.h"
#include "hk_printcapture.h"
#include "hk_startup.h"
#include "hk_tempfiles.h"

#include <stddef.h>
#include <string.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "GlobalTypes.h"
#include "estring.h"
#include "hogg.h"
#include "memtrack.h"
#include "objContainer.h"
#include "objContainerIO.h"
#include "objContainerLoad.h"
#include "objContainerSource.h"
#include "objSchema.h"
#include "parsetableinfo.h"
#include "printsink.h"
#include "textparser.h"
#include "textparserwrite.h"
#include "timing.h"
#include "objContainerIO_h_ast.h"

namespace {

// One layout for both container types. The name is a string behind a pointer, so these tests also
// cover data that a container holds outside its own struct.
struct Unit {
	int id;
	int members;
	char *name;
};
// clang-format off
ParseTable parse_WorkerUnit[] = {
	{ "WorkerUnit", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Unit), 0, NULL, 0, NULL },
	{ "id",      TOK_INT_X | TOK_KEY, offsetof(Unit, id), 0, NULL, 0, NULL },
	{ "members", TOK_INT_X, offsetof(Unit, members), 0, NULL, 0, NULL },
	{ "name",    TOK_STRING_X | TOK_INDIRECT, offsetof(Unit, name), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// Has the same rows as parse_WorkerUnit but its own name, so that the team type is registered with
// a table of its own and does not share the guild's.
ParseTable parse_WorkerTeam[] = {
	{ "WorkerTeam", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Unit), 0, NULL, 0, NULL },
	{ "id",      TOK_INT_X | TOK_KEY, offsetof(Unit, id), 0, NULL, 0, NULL },
	{ "members", TOK_INT_X, offsetof(Unit, members), 0, NULL, 0, NULL },
	{ "name",    TOK_STRING_X | TOK_INDIRECT, offsetof(Unit, name), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

const GlobalType kTypes[] = {GLOBALTYPE_GUILD, GLOBALTYPE_TEAM};

// Runs once before the tests. Both tables get their names and sizes before they are registered as
// schemas, so that guilds and teams can be loaded side by side by the same workers.
struct Env : testing::Environment {
	void SetUp() override
	{
		hkParserTestSetUp();
		objContainerInitPool();
		objContainerSourceSetDefaults();
		ParserSetTableInfoEx(parse_WorkerUnit, sizeof(Unit), "WorkerUnit", NULL, __FILE__, 0);
		ParserSetTableInfoEx(parse_WorkerTeam, sizeof(Unit), "WorkerTeam", NULL, __FILE__, 0);
		objRegisterNativeSchema(GLOBALTYPE_GUILD, parse_WorkerUnit, NULL, NULL, NULL, NULL, 0);
		objRegisterNativeSchema(GLOBALTYPE_TEAM, parse_WorkerTeam, NULL, NULL, NULL, NULL, 0);
	}
};
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new Env);
HkLogWriterIn *const kLogs = hkLogWriterIn("objworkerlog");

std::string unitText(int id, int members, const char *name)
{
	// The cast is there because the struct's field is not const. The Unit is just read by the
	// writer and not destroyed as a parsed struct, so a string literal or a borrowed c_str() will
	// do as the name.
	Unit u = {id, members, (char *)name};
	char *text = NULL;
	ParserWriteText(&text, parse_WorkerUnit, &u, 0x10000, 0, 0, 0, 0, NULL);
	std::string out = text ? text : "";
	estrDestroy(&text);
	return out;
}

void putEntry(HogFile *hog, const std::string &name, const std::string &bytes)
{
	// The size counts the closing zero byte added to the text. The fixed time stamp is the one the
	// stepped load expects back for its containers.
	ASSERT_EQ(hogFileModifyUpdateNamedSync(hog, name.c_str(), hkDupBytes(bytes + std::string(1, '\0')),
				  (uint32_t)bytes.size() + 1, 1600000000, NULL),
		0);
}

// An archive of many containers of two types: versions, deletion markers,
// key-0 deletions and a few entries that do not parse.
struct Fixture {
	std::string path;
	// The multiples of 29 up to 160 that no earlier rule takes are 29, 58, 87, 116 and 145, so
	// there are 5 for each type and 10 in all.
	int bad = 0;                                     // entries that fail to read
	// Counts container ids and not entries: 160 ids of two types make 320, although some ids have
	// two versions or an entry and a marker.
	int queued = 0;                                  // requests queued
	std::map<std::pair<int, int>, std::string> live; // what must be loaded: (type, id) -> name
};

Fixture makeArchive(const std::string &dir)
{
	Fixture f;
	f.path = dir + "db_1_2010-06-01_12-00-05_inc_pending.hogg";
	HogFile *hog = hogFileRead(f.path.c_str(), NULL, 1, NULL, 0);
	EXPECT_NE(hog, nullptr);
	// The function returns a value, so it cannot use an ASSERT macro and leaves by hand, with an
	// empty fixture, when the archive cannot be opened.
	if (!hog)
		return f;
	for (GlobalType type : kTypes) {
		const char *tn = GlobalTypeToName(type);
		for (int id = 1; id <= 160; id++) {
			std::string base = std::string(tn) + "/" + std::to_string(id);
			std::string name = std::string(tn) + "-" + std::to_string(id);
			f.queued++;
			// The order of these rules decides where an id belongs when several divide it: 77 is a
			// multiple of 7 and 11 and stays alive with two versions, while 143, a multiple of 11
			// and 13, is deleted by a marker. loaded() relies on 7 coming first.
			if (id % 7 == 0) { // two versions: the newer loads
				putEntry(hog, base + ".v3.con", unitText(id, 3, "old"));
				putEntry(hog, base + ".v8.con", unitText(id, 8, name.c_str()));
				f.live[{type, id}] = name;
			} else if (id % 11 == 0) { // deleted by a marker of the newest sequence
				putEntry(hog, base + ".v8.con", unitText(id, 8, name.c_str()));
				putEntry(hog, base + ".del", "");
			} else if (id % 13 == 0) { // deleted: key 0
				putEntry(hog, base + ".v5.con", unitText(0, 5, name.c_str()));
			} else if (id % 29 == 0) { // does not parse
				putEntry(hog, base + ".v5.con", "members lots\n");
				f.bad++;
			} else {
				// The version runs from 1 to 8, so it does not pass the archive's last sequence of
				// 8 and no entry is skipped as too new: id 2 gets v3 and id 8 gets v1.
				putEntry(hog, base + ".v" + std::to_string(1 + id % 8) + ".con", unitText(id, id, name.c_str()));
				f.live[{type, id}] = name;
			}
		}
	}
	ContainerRepositoryInfo info = {};
	info.LastSequenceNumber = 8;
	info.LastTimeStamp = 8;
	ContainerRepositoryInfo *saved = gContainerSource.sourceInfo;
	// Points at a local for the length of the save call. It is put back at once, before the
	// function can return and leave the source with a dead pointer.
	gContainerSource.sourceInfo = &info;
	EXPECT_TRUE(objSaveContainerSourceInfo(hog));
	gContainerSource.sourceInfo = saved;
	EXPECT_EQ(hogFileModifyFlush(hog), 0);
	hogFileDestroy(hog, 1);
	return f;
}

// The loaded containers: (type, id) -> name, with members checked against
// the fixture's rule.
std::map<std::pair<int, int>, std::string> loaded()
{
	std::map<std::pair<int, int>, std::string> out;
	for (GlobalType type : kTypes) {
		// The list is a copy of the ids that the caller owns, and it is destroyed after the inner
		// loop.
		uint32_t *ids = objGetContainerIDList(type, 0);
		for (int i = 0; i < ea32Size(&ids); i++) {
			Container *c = objGetContainerEx(type, ids[i], 1, 0, 0);
			Unit *u = c ? (Unit *)c->containerData : NULL;
			if (!u)
				continue;
			// Mirrors the rules in makeArchive: an id with two versions has members 8 from the
			// newer one, the others have their own id. So 14 must give 8, and 15 must give 15.
			// Change both places together.
			int wantMembers = (int)ids[i] % 7 == 0 ? 8 : (int)ids[i];
			EXPECT_EQ(u->members, wantMembers) << GlobalTypeToName(type) << "[" << ids[i] << "]";
			out[{type, (int)ids[i]}] = u->name ? u->name : "";
		}
		ea32Destroy(&ids);
	}
	return out;
}

// Empties both stores and gives the source fresh information. Without the second part the source
// would keep the sequence of the last load, and loading the same archive again would be skipped as
// not newer.
void resetSource(void)
{
	for (GlobalType type : kTypes)
		objRemoveAllContainersOfType(type);
	if (gContainerSource.sourceInfo)
		StructDestroy(parse_ContainerRepositoryInfo, gContainerSource.sourceInfo);
	gContainerSource.sourceInfo = (ContainerRepositoryInfo *)StructCreate(parse_ContainerRepositoryInfo);
}

} // namespace

// One worker and four load the same containers; the entries that do not
// parse are counted invalid and reported once per archive, and everything
// else loads.
TEST(ContainerLoadWorkers, SeveralWorkersLoadWhatOneLoads)
{
	std::string dir = hkTestFolder("objworkers");
	objSetContainerSourcePath((dir + "db.hogg").c_str());
	Fixture f = makeArchive(dir);
	ASSERT_GT(f.bad, 0);
	std::map<std::pair<int, int>, std::string> results[2];
	const int threads[] = {1, 4};
	for (int run = 0; run < 2; run++) {
		// Both runs read the same archive, so each must start from an empty store and a source
		// that has not seen it.
		resetSource();
		gContainerSource.loadThreads = threads[run];
		ContainerLoadState state = {};
		HkAssertRecorder rec;
		// Type 0 asks for the totals over the container types, which is what f.bad counts.
		ContainerLoadStats before = objGetLoadStats(0);
		EXPECT_TRUE(objLoadIncrementalHogFileEx(&state, f.path.c_str(), false));
		ContainerLoadStats after = objGetLoadStats(0);
		EXPECT_EQ(after.invalid - before.invalid, f.bad) << threads[run] << " workers";
		EXPECT_EQ(state.expected, (uint64_t)f.queued);
		// Failed entries are left out here, which makes 310 of 320. The alert below counts
		// requests that were finished, failed ones included, and so says 320 loaded of 320.
		EXPECT_EQ(state.loaded, (uint64_t)(f.queued - f.bad));
		std::string alert = "ObjectDB could not load all containers (" + std::to_string(f.bad) + " invalid, " +
			std::to_string(f.queued) + " loaded of " + std::to_string(f.queued) + ") from incremental hog: " + f.path;
		EXPECT_EQ(rec.contains(alert.c_str()), 1);
		results[run] = loaded();
		// Comparing with the fixture, and not just one run with the other, also catches a mistake
		// that both runs share.
		EXPECT_EQ(results[run], f.live) << threads[run] << " workers";
	}
	EXPECT_EQ(results[0], results[1]);
	// Zero hands the choice of the number of workers back to the program.
	gContainerSource.loadThreads = 0;
	resetSource();
	objSetContainerSourcePath(NULL);
	hkClearFolder(dir);
}

TEST(ContainerLoadWorkers, WorkerCount)
{
	// A loadThreads other than 0 is taken as it stands, even above the number of processors: 5 on
	// 4 gives 5. With 0 the processors decide, and the snapshot maker gets fewer than a server: on
	// 4 it has 2 where a server has 3.
	struct Case {
		int loadThreads;
		uint8_t snapshotMaker;
		int processors;
		int workers;
	} cases[] = {
		{0, 0, 4, 3},
		{0, 1, 4, 2},
		{0, 0, 1, 1}, // one processor still gets a worker
		{0, 1, 2, 1},
		{5, 1, 4, 5},
	};
	for (const Case &c : cases) {
		gContainerSource.loadThreads = c.loadThreads;
		gContainerSource.createSnapshot = c.snapshotMaker;
		EXPECT_EQ(objLoadThreadCount(c.processors), c.workers)
			<< c.loadThreads << " " << (int)c.snapshotMaker << " " << c.processors;
	}
	gContainerSource.loadThreads = 0;
	gContainerSource.createSnapshot = 0;
}

// The time report lists each type whose containers took time to read.
TEST(ContainerLoadWorkers, LoadTimeReport)
{
	std::string dir = hkTestFolder("objworkers");
	objSetContainerSourcePath((dir + "db.hogg").c_str());
	Fixture f = makeArchive(dir);
	resetSource();
	DbLoadTimeReport = 1;
	gPrinted.clear();
	// Output goes to gPrinted from here on, so the buffer is emptied first to keep the text of
	// other tests out of the search.
	printfSetHook(capturePrint);
	ContainerLoadState state = {};
	{
		HkAssertRecorder rec;
		EXPECT_TRUE(objLoadIncrementalHogFileEx(&state, f.path.c_str(), false));
	}
	// The hook and the report switch are put back before the first ASSERT, which could otherwise
	// leave the test with both still on.
	printfSetHook(NULL);
	DbLoadTimeReport = 0;
	size_t at = gPrinted.find("\nDB Load Time Report");
	ASSERT_NE(at, std::string::npos) << gPrinted;
	// The search starts at the heading, because a type name printed earlier during the load could
	// be found first.
	std::string report = gPrinted.substr(at);
	for (GlobalType type : kTypes) {
		std::string line = std::string(GlobalTypeToName(type)) + "\t";
		size_t p = report.find(line);
		ASSERT_NE(p, std::string::npos) << report;
		// The number follows the type name and a tab. The check asks for more than zero and no
		// exact time, since that differs from run to run.
		EXPECT_GT(strtoull(report.c_str() + p + line.size(), NULL, 10), 0ull) << report;
	}
	EXPECT_NE(gPrinted.find("Loading with "), std::string::npos);
	resetSource();
	objSetContainerSourcePath(NULL);
	hkClearFolder(dir);
}

// In disk-loading mode the containers load as headers; their text is read
// from the archive when they are unpacked.
TEST(ContainerLoadWorkers, DiskLoadingReadsOnDemand)
{
	std::string dir = hkTestFolder("objworkers");
	objSetContainerSourcePath((dir + "db.hogg").c_str());
	Fixture f = makeArchive(dir);
	resetSource();
	// The mode must be on before the archive is loaded, because the load decides whether it keeps
	// text or headers. Both switches are turned off again at the end, as the other tests expect
	// full containers.
	DiskLoadingMode = 1;
	gContainerSource.useHogs = 1;
	ContainerLoadState state = {};
	{
		HkAssertRecorder rec;
		EXPECT_TRUE(objLoadIncrementalHogFileEx(&state, f.path.c_str(), true));
		EXPECT_EQ(rec.contains("is there a duplicate"), 0) << "versions of one container are no duplicates";
	}
	ASSERT_NE(objGetDiskLoadingHog(), nullptr);
	DiskLoadingLocation where = {};
	EXPECT_TRUE(objFindInDiskLoadingTable(GLOBALTYPE_GUILD, 14, &where));
	// Guild 14 has v3 and v8 in the archive, and the table must point at v8.
	EXPECT_EQ(where.hogIndex, hogFileFind(objGetDiskLoadingHog(), "Guild/14.v8.con")) << "the newest version";
	EXPECT_FALSE(objFindInDiskLoadingTable(GLOBALTYPE_GUILD, 999, &where));
	// The third argument is 0, so the container is looked up without being unpacked. This has to
	// come before the loop below, which passes 1 for the same guild 2 and so brings its data into
	// memory.
	Container *c = objGetContainerEx(GLOBALTYPE_GUILD, 2, 0, 0, 0);
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(c->containerData, nullptr);
	EXPECT_EQ(c->fileData, nullptr) << "only the header is in memory";
	// Three kinds of entry: 2 has one version, 14 has two, so its members is 8, and 160 is the
	// last id of the fixture.
	struct Want {
		uint32_t id;
		int members;
		const char *name;
	} wants[] = {{2, 2, "Guild-2"}, {14, 8, "Guild-14"}, {160, 160, "Guild-160"}};
	for (const Want &w : wants) {
		Container *got = objGetContainerEx(GLOBALTYPE_GUILD, w.id, 1, 0, 0);
		ASSERT_NE(got, nullptr) << w.id;
		ASSERT_NE(got->containerData, nullptr) << "read from the archive on demand: " << w.id;
		EXPECT_EQ(((Unit *)got->containerData)->members, w.members);
		EXPECT_STREQ(((Unit *)got->containerData)->name, w.name);
	}
	EXPECT_FALSE(objContainerExists(GLOBALTYPE_GUILD, 11)) << "its deletion marker removes it";
	{
		HkAssertRecorder rec;
		MergerLoadRequest *r = objCreateLoadRequest();
		r->containerType = GLOBALTYPE_GUILD;
		r->containerID = 999;
		// Guild 999 is not in the table and the request names no archive, so there is nowhere to
		// read from and the call gives false.
		EXPECT_FALSE(objLoadContainerData(r));
		objFreeLoadRequest(r);
	}
	// Reads on demand need the archive up to this point. It is let go before the containers are
	// removed and the folder is cleared.
	objSetDiskLoadingHog(NULL, false);
	DiskLoadingMode = 0;
	gContainerSource.useHogs = 0;
	resetSource();
	objSetContainerSourcePath(NULL);
	hkClearFolder(dir);
}

namespace {

// Unlike makeArchive, this writes no repository information. The stepped load manages without it,
// and the last test uses such an archive as the one that must be refused.
void makeOffline(const std::string &path, const std::vector<std::pair<std::string, std::string>> &entries)
{
	HogFile *hog = hogFileRead(path.c_str(), NULL, 1, NULL, 0);
	ASSERT_NE(hog, nullptr);
	for (const auto &e : entries)
		putEntry(hog, e.first, e.second);
	ASSERT_EQ(hogFileModifyFlush(hog), 0);
	hogFileDestroy(hog, 1);
}

} // namespace

// A stepped load of two offline archives hands out each container once, as
// a detached copy with its entry's time stamp, and adds nothing to a store;
// versioned entries, key-0 containers and ids already handed out give
// nothing.
TEST(ContainerLoadWorkers, SteppedLoadOfTwoArchives)
{
	std::string dir = hkTestFolder("objworkers");
	resetSource();
	// Guilds 1, 2 and 3 are to be handed out. Guild 4 has a version in its name, the text of 5 has
	// key 0, and 7 is a team, so these three must not appear.
	makeOffline(dir + "a.hogg",
		{{"Guild/1.con", unitText(1, 10, "a1")}, {"Guild/2.con", unitText(2, 20, "a2")},
			{"Guild/3.con", unitText(3, 30, "a3")}, {"Guild/4.v5.con", unitText(4, 40, "a4")},
			{"Guild/5.con", unitText(0, 50, "a5")}, {"Team/7.con", unitText(7, 70, "t7")}});
	// Guild 2 is in both archives. The first one is read first, so the copy named "a2" is handed
	// out and "b2" is passed over.
	makeOffline(dir + "b.hogg", {{"Guild/6.con", unitText(6, 60, "b6")}, {"Guild/2.con", unitText(2, 99, "b2")}});
	ContainerHogStepper stepper;
	ASSERT_TRUE(
		objStartContainerHogStepper(&stepper, (dir + "a.hogg").c_str(), (dir + "b.hogg").c_str(), GLOBALTYPE_GUILD));
	std::map<uint32_t, std::string> got;
	int calls = 0;
	uint32_t when = 0;
	while (Container *c = objNextOfflineContainer(&stepper, &when)) {
		// Four containers are expected; the limit ends the test instead of letting it loop forever
		// if the stepper does not come to an end.
		ASSERT_LT(++calls, 20);
		EXPECT_NE(c->flags & CONTAINER_FLAG_DETACHED, 0u);
		EXPECT_EQ(when, 1600000000u);
		ASSERT_NE(c->containerData, nullptr);
		// emplace reports false for an id that is already in the map, so this also checks that no
		// container comes twice.
		EXPECT_TRUE(got.emplace(c->containerID, ((Unit *)c->containerData)->name).second) << c->containerID;
	}
	EXPECT_EQ(got, (std::map<uint32_t, std::string>{{1, "a1"}, {2, "a2"}, {3, "a3"}, {6, "b6"}}));
	// The end is stable: another call after the last container gives NULL again.
	EXPECT_EQ(objNextOfflineContainer(&stepper, &when), nullptr);
	objStopContainerHogStepper(&stepper);
	for (uint32_t id = 1; id <= 7; id++)
		EXPECT_FALSE(objContainerExists(GLOBALTYPE_GUILD, id)) << id;
	hkClearFolder(dir);
}

// The merger's snapshot: its information becomes the source's and its
// entries requests from the snapshot; an archive without information gives
// false and stays open for the caller.
TEST(ContainerLoadWorkers, SnapshotIntoMergerRequests)
{
	std::string dir = hkTestFolder("objworkers");
	resetSource();
	std::string snapshot = dir + "db_0_2010-06-01_00-00-00_inc_snapshot.hogg";
	{
		HogFile *hog = hogFileRead(snapshot.c_str(), NULL, 1, NULL, 0);
		ASSERT_NE(hog, nullptr);
		putEntry(hog, "Guild/1.v5.con", unitText(1, 1, "x"));
		putEntry(hog, "Guild/2.con", unitText(2, 2, "y"));
		putEntry(hog, "Guild/3.del", "");
		ContainerRepositoryInfo info = {};
		info.LastSequenceNumber = 20;
		info.LastTimeStamp = 20;
		ContainerRepositoryInfo *saved = gContainerSource.sourceInfo;
		gContainerSource.sourceInfo = &info;
		EXPECT_TRUE(objSaveContainerSourceInfo(hog));
		gContainerSource.sourceInfo = saved;
		ASSERT_EQ(hogFileModifyFlush(hog), 0);
		hogFileDestroy(hog, 1);
	}
	MergerThreadState ts = {};
	// Makes the merger turn "3.del" into a request of its own, which is the third one counted
	// below.
	ts.deleteMarkersAsRequests = true;
	HogFile *hog = NULL;
	ASSERT_TRUE(objMergeIncrementalHogFileEx(snapshot.c_str(), &hog, &ts, false));
	ASSERT_NE(hog, nullptr);
	EXPECT_EQ(gContainerSource.sourceInfo->LastSequenceNumber, 20u);
	EXPECT_EQ(ts.maxSequence, 20u);
	ASSERT_EQ(eaSize(&ts.requests), 3);
	std::map<uint32_t, uint64_t> sequences;
	for (int i = 0; i < eaSize(&ts.requests); i++) {
		EXPECT_NE(ts.requests[i]->flags & LOADREQ_FROM_SNAPSHOT, 0u);
		sequences[ts.requests[i]->containerID] = ts.requests[i]->sequence;
	}
	// A version in the name gives the sequence, so guild 1 has 5. The entry without a version and
	// the deletion marker take the snapshot's own sequence, 20.
	EXPECT_EQ(sequences, (std::map<uint32_t, uint64_t>{{1, 5}, {2, 20}, {3, 20}}));
	// The requests refer to entries of the open snapshot, so they are freed before the archive is
	// closed.
	for (int i = 0; i < eaSize(&ts.requests); i++)
		objFreeLoadRequest(ts.requests[i]);
	eaDestroy(&ts.requests);
	hogFileDestroy(hog, 1);

	makeOffline(dir + "plain.hogg", {{"Guild/1.con", unitText(1, 1, "x")}});
	MergerThreadState other = {};
	HogFile *plain = NULL;
	EXPECT_FALSE(objMergeIncrementalHogFileEx((dir + "plain.hogg").c_str(), &plain, &other, false));
	EXPECT_NE(plain, nullptr);
	EXPECT_EQ(eaSize(&other.requests), 0);
	// Even after a refusal the archive is handed back open, and the caller has to close it.
	hogFileDestroy(plain, 1);
	// Drops the information taken over from the snapshot, so that sequence 20 does not make the
	// archives of another test look old.
	resetSource();
	hkClearFolder(dir);
}
