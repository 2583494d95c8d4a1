// Transaction log replay: the log text as the readers parse it, the
// whole-file, sliced and synthetic readers, the choice of logs at load, and
// a saved store plus its log replayed into the live store's state.
#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_parserenv.h"
#include "hk_startup.h"
#include "hk_tempfiles.h"

#include <ctype.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "GlobalTypes.h"
#include "earray.h"
#include "estring.h"
#include "file.h"
#include "filewrapper.h"
#include "hogg.h"
#include "memtrack.h"
#include "objContainer.h"
#include "objContainerIO.h"
#include "objContainerLoad.h"
#include "objContainerSave.h"
#include "objContainerSource.h"
#include "objSchema.h"
#include "objTransactionReplay.h"
#include "objContainerDump.h"
#include "objContainerDump_h_ast.h"
#include "objContainerLoad_h_ast.h"
#include "objTransactionReplay_h_ast.h"
#include "objectpath.h"
#include "parsetableinfo.h"
#include "textparser.h"
#include "threadsafememorypool.h"
#include "timing.h"
#include "objContainerIO_h_ast.h"

namespace {

struct Team {
	int id;
	int size;
};
// clang-format off
ParseTable parse_ReplayTeam[] = {
	{ "ReplayTeam", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Team), 0, NULL, 0, NULL },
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
		ParserSetTableInfoEx(parse_ReplayTeam, sizeof(Team), "ReplayTeam", NULL, __FILE__, 0);
		objRegisterNativeSchema(kType, parse_ReplayTeam, NULL, NULL, NULL, NULL, 0);
	}
};
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new Env);
HkLogWriterIn *const kLogs = hkLogWriterIn("objreplaylog");

struct Replayed {
	uint64_t sequence;
	uint32_t timestamp;
	std::string text;
};
std::vector<Replayed> gReplayed;
bool gAdvance; // the callback advances LastSequenceNumber as a server does

void record(const char *text, uint64_t sequence, uint32_t timestamp)
{
	gReplayed.push_back({sequence, timestamp, text});
	if (gAdvance && gContainerSource.sourceInfo)
		gContainerSource.sourceInfo->LastSequenceNumber = sequence;
}

// A source whose info says the data holds transactions up to last.
struct Source {
	std::string dir;
	Source(uint64_t last)
	{
		dir = hkTestFolder("objreplay");
		objSetContainerSourcePath((dir + "db.hogg").c_str());
		if (!gContainerSource.sourceInfo)
			gContainerSource.sourceInfo = (ContainerRepositoryInfo *)StructCreate(parse_ContainerRepositoryInfo);
		gContainerSource.sourceInfo->LastSequenceNumber = last;
		gContainerSource.strictMerge = 0;
		gContainerSource.createSnapshot = 0;
		objSetReplayCallback(record);
		gReplayed.clear();
		gAdvance = false;
	}
	~Source()
	{
		objSetReplayCallback(NULL);
		objSetLogFilterCallback(NULL);
		objSetContainerSourcePath(NULL);
		hkClearFolder(dir);
	}
	std::string write(const std::string &name, const std::string &text)
	{
		EXPECT_TRUE(hkWriteBytes(dir + name, text));
		return dir + name;
	}
};

int listed(void)
{
	IncrementalLogRef **logs = objLogsToReplay();
	return eaSize(&logs);
}

std::string summary(void)
{
	std::string out;
	for (const Replayed &r : gReplayed)
		out += std::to_string(r.sequence) + "{" + r.text + "}";
	return out;
}

} // namespace

// The line forms: headers with their time stamps, text lines, the strict
// reading and its parse alert.
TEST(TransactionReplay, LogLines)
{
	uint32_t stamp = timeGetSecondsSince2000FromDateString("2010-06-01 12:00:05");
	ASSERT_NE(stamp, 0u);
	struct Row {
		const char *line;
		bool strict;
		bool header;
		uint64_t sequence;
		uint32_t timestamp;
		const char *text;
		int alerts;
	} rows[] = {
		{"1042 2010-06-01 12:00:05: first line", false, true, 1042, 0, "first line", 0},
		{"1042 2010-06-01 12:00:05: first line", true, true, 1042, stamp, "first line", 0},
		{"1 a b x", false, true, 1, 0, "x", 0},
		{"1 a b x", true, false, 0, 0, "1 a b x", 1},
		{"0 2010-06-01 12:00:05: zero", false, false, 0, 0, "2010-06-01 12:00:05: zero", 0},
		{"18446744073709551615 d t: last", false, true, 18446744073709551615ull, 0, "last", 0},
		{"12abc", false, false, 0, 0, "12abc", 0},
		{"7", false, false, 0, 0, "7", 0},
		{"set .size = 5", true, false, 0, 0, "set .size = 5", 0},
	};
	for (const Row &r : rows) {
		HkAssertRecorder rec;
		LogLine line = objParseLogLine(r.line, r.strict, "x.log", 3);
		EXPECT_EQ(line.header, r.header) << r.line << " strict " << r.strict;
		EXPECT_EQ(line.sequence, r.sequence) << r.line;
		EXPECT_EQ(line.timestamp, r.timestamp) << r.line;
		EXPECT_STREQ(line.text, r.text) << r.line;
		EXPECT_EQ(rec.contains("Failed to parse log file: x.log\nline 3: 1 a b x"), r.alerts) << r.line;
	}
}

// A whole file: transactions not above LastSequenceNumber are read but not
// dispatched; continuation, blank and "0" lines join the transaction.
TEST(TransactionReplay, WholeFile)
{
	Source src(1041);
	std::string log = src.write("db_1_2010-06-01_12-00-05_inc_pending.log",
		"1041 2010-06-01 12:00:00: applied already\n"
		"  1042 2010-06-01 12:00:05: first  \r\n"
		"\n"
		"plain\n"
		"0 zero line\n"
		"1043 2010-06-01 12:00:06: second\n");
	EXPECT_EQ(objReplayLogFile(log.c_str()), 2);
	EXPECT_EQ(summary(), "1042{first\nplain\nzero line\n}1043{second\n}");
	EXPECT_EQ(gReplayed[0].timestamp, 0u) << "not strict";

	gReplayed.clear();
	gContainerSource.strictMerge = 1;
	EXPECT_EQ(objReplayLogFile(log.c_str()), 2);
	EXPECT_EQ(gReplayed[0].timestamp, timeGetSecondsSince2000FromDateString("2010-06-01 12:00:05"));
	gContainerSource.strictMerge = 0;

	// Continuation lines alone carry no sequence number above the source's.
	gReplayed.clear();
	std::string bare = src.write("bare.log", "text\nmore text\n");
	EXPECT_EQ(objReplayLogFile(bare.c_str()), 0);
	EXPECT_TRUE(gReplayed.empty());

	// Refused by the filter, missing, and without a callback.
	objSetLogFilterCallback([](const char *) { return false; });
	EXPECT_EQ(objReplayLogFile(log.c_str()), 0);
	objSetLogFilterCallback(NULL);
	{
		HkAssertRecorder rec;
		EXPECT_EQ(objReplayLogFile((src.dir + "none.log").c_str()), 0);
		EXPECT_EQ(rec.contains(("Could not open log file for replay:" + src.dir + "none.log").c_str()), 1);
	}
	{
		objSetReplayCallback(NULL);
		HkAssertRecorder rec;
		objReplayLogFile(log.c_str());
		EXPECT_EQ(rec.contains("Cannot replay logged transaction without setting ObjectDB callback!"), 2);
	}
}

// The message and name handling: an .lcg log is renamed .log and read, but
// keeps its name (read as of unknown type) while the snapshot maker runs.
TEST(TransactionReplay, LcgLogsAreRenamedUnlessMakingSnapshots)
{
	Source src(0);
	const char *text = "00000000000000000005 d t: five\n";
	std::string lcg = src.write("db_1_2010-06-01_12-00-05_inc_pending.lcg", text);
	gContainerSource.createSnapshot = 1;
	EXPECT_EQ(objReplayLogFile(lcg.c_str()), 1);
	EXPECT_TRUE(hkPathExists(lcg));
	gContainerSource.createSnapshot = 0;
	EXPECT_EQ(objReplayLogFile(lcg.c_str()), 1);
	EXPECT_FALSE(hkPathExists(lcg));
	EXPECT_TRUE(hkPathExists(src.dir + "db_1_2010-06-01_12-00-05_inc_pending.log"));
	EXPECT_EQ(summary(), "5{five\n}5{five\n}");
}

// The sliced reader: logs found beside the source in their order, read a
// slice a call (a log stays open between calls), the same transactions as
// the whole-file reader; a gap in the sequence is reported.
TEST(TransactionReplay, SlicedReader)
{
	Source src(0);
	src.write("db_1_2010-06-01_12-00-05_inc_pending.log",
		"00000000000000000001 d t: one\nmore\n00000000000000000002 d t: two\n");
	src.write("db_1_2010-06-01_13-00-05_inc_pending.lcg", "00000000000000000003 d t: three\n3b\n3c\n");
	src.write("db_1_2010-06-01_14-00-05_inc_pending.log", "short");
	src.write("notes.log", "00000000000000000099 d t: not pending\n");
	objFindLogsToReplay();
	IncrementalLogRef **logs = objLogsToReplay();
	ASSERT_EQ(eaSize(&logs), 2) << "under 20 bytes and other names are left out";
	EXPECT_EQ(logs[0]->sequence, 1u);
	EXPECT_EQ(logs[1]->sequence, 3u);

	gAdvance = true;
	objSetReplaySliceLineLimit(1);
	int total = 0, calls = 0;
	while (listed()) {
		total += objReplayLogs();
		calls++;
		ASSERT_LT(calls, 100);
	}
	EXPECT_GT(calls, 3) << "a slice a line";
	objSetReplaySliceLineLimit(0);
	EXPECT_EQ(summary(), "1{one\nmore\n}2{two\n}");
	EXPECT_TRUE(objReplayLogOpen()) << "the last log stays open with its buffered transaction";

	// The next call that finds the list non-empty continues it; logs read
	// before are found again and apply nothing.
	src.write("db_1_2010-06-01_15-00-05_inc_pending.log", "00000000000000000004 d t: four\n");
	objFindLogsToReplay();
	ASSERT_EQ(listed(), 3);
	total += objReplayLogs();
	EXPECT_FALSE(objReplayLogOpen());
	EXPECT_EQ(total, 4);
	EXPECT_EQ(summary(), "1{one\nmore\n}2{two\n}3{three\n3b\n3c\n}4{four\n}");
	EXPECT_TRUE(hkPathExists(src.dir + "db_1_2010-06-01_13-00-05_inc_pending.log")) << "renamed from .lcg";

	// A gap: the transaction after 4 is 6.
	src.write("db_1_2010-06-01_16-00-05_inc_pending.log",
		"00000000000000000006 d t: six\n00000000000000000007 d t: seven\n");
	objFindLogsToReplay();
	HkAssertRecorder rec;
	objReplayLogs();
	EXPECT_EQ(rec.contains("seq == gContainerSource.sourceInfo->iLastSequenceNumber + 1"), 1);
	EXPECT_EQ(gReplayed.back().sequence, 7u) << "replay goes on";
}

// At load: the newest logs back to the one holding LastSequenceNumber + 1,
// oldest first; older logs past the keep time move to old/.
TEST(TransactionReplay, LoadTimeReplay)
{
	Source src(12);
	gAdvance = true;
	std::string p1 = src.write("db_1_2010-06-01_10-00-05_inc_pending.log", "00000000000000000001 d t: one\n");
	std::string p2 = src.write("db_1_2010-06-01_11-00-05_inc_pending.log", "00000000000000000005 d t: five\n");
	std::string p3 = src.write("db_1_2010-06-01_12-00-05_inc_pending.log",
		"00000000000000000010 d t: ten\n00000000000000000013 d t: thirteen\n");
	std::string p4 = src.write("db_1_2010-06-01_13-00-05_inc_pending.log", "00000000000000000014 d t: fourteen\n");
	ContainerLoadState state = {};
	for (const std::string &p : {p1, p2, p3, p4})
		eaPush(&state.logs, objCollectLogForReplay(p.c_str()));
	ASSERT_EQ(eaSize(&state.logs), 4);
	state.logs[0]->fileTime = 0; // older than the keep time
	gContainerSource.scanSnapshotTime = (int)timeSecondsSince2000();
	gContainerSource.incrementalHoursToKeep = 1;
	EXPECT_EQ(objReplayIncrementalLogs(&state, true), 0) << "skipped";
	EXPECT_EQ(objReplayIncrementalLogs(&state, false), 2);
	EXPECT_EQ(summary(), "13{thirteen\n}14{fourteen\n}");
	EXPECT_EQ(state.logs, nullptr);
	ASSERT_EQ(eaSize(&state.moves), 1) << "a pending move, carried out at the end of the load";
	EXPECT_TRUE(hkPathExists(p1));
	objMoveFiles(&state.moves);
	EXPECT_TRUE(hkPathExists(src.dir + "old/db_1_2010-06-01_10-00-05_inc_pending.log"));
	EXPECT_TRUE(hkPathExists(p2)) << "within the keep time";

	// A first log that starts too late is reported and replayed anyway.
	gReplayed.clear();
	gContainerSource.sourceInfo->LastSequenceNumber = 2;
	eaPush(&state.logs, objCollectLogForReplay(p3.c_str()));
	{
		HkAssertRecorder rec;
		EXPECT_EQ(objReplayIncrementalLogs(&state, false), 2);
		EXPECT_EQ(rec.contains("Cannot replay logs. Earliest log seq#:10"), 1);
	}
	// Without a callback nothing is read.
	objSetReplayCallback(NULL);
	eaPush(&state.logs, objCollectLogForReplay(p4.c_str()));
	{
		HkAssertRecorder rec;
		EXPECT_EQ(objReplayIncrementalLogs(&state, false), 0);
		EXPECT_EQ(rec.contains("Replay callback must be set to replay logs!"), 1);
	}
	objFreeLoadStateLogs(&state);
	gContainerSource.scanSnapshotTime = 0;
}

namespace {
uint32_t gClock;
uint32_t testClock(void)
{
	return gClock;
}
} // namespace

// Synthetic logs: a count per call with the next record kept, a stop time,
// and pacing by the records' time stamps.
TEST(TransactionReplay, SyntheticLogs)
{
	Source src(0);
	gContainerSource.strictMerge = 1;
	std::string text;
	for (int i = 1; i <= 7; i++)
		text += std::to_string(i) + " 2010-06-01 12:00:0" + std::to_string(i) + ": t" + std::to_string(i) + "\nbody\n";
	std::string path = src.write("synthetic.txt", text);
	FileWrapper *file = NULL;
	EXPECT_EQ(objReplaySyntheticLog(path.c_str(), &file, 5, false, 0), 5);
	ASSERT_NE(file, nullptr);
	EXPECT_EQ(gReplayed.back().sequence, 5u);
	EXPECT_EQ(gReplayed.back().text, "t5\nbody\n");
	EXPECT_EQ(objReplaySyntheticLog(path.c_str(), &file, 5, false, 0), 2) << "the sixth waited";
	EXPECT_EQ(file, nullptr) << "closed at the end";
	EXPECT_EQ(gReplayed[5].sequence, 6u);

	gReplayed.clear();
	uint32_t base = timeGetSecondsSince2000FromDateString("2010-06-01 12:00:00");
	EXPECT_EQ(objReplaySyntheticLog(path.c_str(), &file, 0, false, base + 3), 2);
	EXPECT_EQ(objReplaySyntheticLog(path.c_str(), &file, 0, false, base + 3), 0) << "the third waits for a later stop";
	EXPECT_EQ(objReplaySyntheticLog(path.c_str(), &file, 0, false, 0), 5);
	EXPECT_EQ(file, nullptr);

	// Paced: one second of the clock per second of the stamps.
	gReplayed.clear();
	objSetReplayClock(testClock);
	gClock = 1000;
	EXPECT_EQ(objReplaySyntheticLog(path.c_str(), &file, 0, true, 0), 1);
	EXPECT_EQ(objReplaySyntheticLog(path.c_str(), &file, 0, true, 0), 0);
	gClock = 1001;
	EXPECT_EQ(objReplaySyntheticLog(path.c_str(), &file, 0, true, 0), 1);
	gClock = 1005;
	EXPECT_EQ(objReplaySyntheticLog(path.c_str(), &file, 0, true, 0), 1) << "each gap measured from the last dispatch";
	EXPECT_EQ(objReplaySyntheticLog(path.c_str(), &file, 0, false, 0), 4);
	objSetReplayClock(NULL);
	EXPECT_EQ(gReplayed.size(), 7u);

	{
		HkAssertRecorder rec;
		EXPECT_EQ(objReplaySyntheticLog((src.dir + "none.gz").c_str(), &file, 0, false, 0), 0);
		EXPECT_EQ(file, nullptr);
	}
	gContainerSource.strictMerge = 0;
}

namespace {
// A server's replay: "<id> <operations>" lines, applied to the container
// (made when missing).
void applyTransaction(const char *text, uint64_t sequence, uint32_t timestamp)
{
	int id = atoi(text);
	const char *ops = strchr(text, ' ');
	Container *c = objGetContainerEx(kType, (uint32_t)id, 1, 0, 0);
	if (!c) {
		Team *t = (Team *)StructCreate(parse_ReplayTeam);
		t->id = id;
		c = objAddExistingContainerToRepository(kType, (uint32_t)id, t);
	}
	ASSERT_NE(c, nullptr);
	EXPECT_TRUE(objModifyContainer(c, ops ? ops + 1 : ""));
	if (gContainerSource.sourceInfo)
		gContainerSource.sourceInfo->LastSequenceNumber = sequence;
}

std::map<int, int> storeSizes(void)
{
	std::map<int, int> out;
	uint32_t *ids = objGetContainerIDList(kType, 0);
	for (int i = 0; i < ea32Size(&ids); i++)
		out[(int)ids[i]] = ((Team *)objGetContainerEx(kType, ids[i], 1, 0, 0)->containerData)->size;
	ea32Destroy(&ids);
	return out;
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
	objClearModifiedContainers();
}
} // namespace

// A store saved at sequence 3, then changed by transactions 4..6 that the
// log keeps: loading the save and replaying the log gives the live store.
TEST(TransactionReplay, SavedStorePlusItsLogIsTheLiveStore)
{
	Source src(0);
	gContainerSource.validSource = 1;
	gContainerSource.useHogs = 1;
	std::string archive = src.dir + "db_3_2010-06-01_12-00-05_inc_current.hogg";
	gContainerSource.incrementalHog = hogFileRead(archive.c_str(), NULL, 1, NULL, 0);
	objStartHogIOThread();
	objSetReplayCallback(applyTransaction);
	const char *before[] = {"1 set .size = 10\n", "2 set .size = 20\n", "3 set .size = 30\n"};
	for (uint64_t i = 0; i < 3; i++)
		applyTransaction(before[i], i + 1, 0);
	gContainerSource.sourceInfo->CurrentSequenceNumber = 3;
	objSaveModifiedContainersThreaded(false);
	objFlushContainers();

	std::string log = "00000000000000000004 2010-06-01 12:00:06: 2 set .size = 21\n"
					  "00000000000000000005 2010-06-01 12:00:07: 4 set .size = 40\n"
					  "00000000000000000006 2010-06-01 12:00:08: 1 set .size += 5\n";
	std::string logPath = src.write("db_1_2010-06-01_12-00-05_inc_pending.log", log);
	// The live store takes the same transactions.
	for (int i = 0; i < 3; i++) {
		std::string line[] = {"2 set .size = 21\n", "4 set .size = 40\n", "1 set .size += 5\n"};
		applyTransaction(line[i].c_str(), (uint64_t)(4 + i), 0);
	}
	std::map<int, int> live = storeSizes();
	EXPECT_EQ(live, (std::map<int, int>{{1, 15}, {2, 21}, {3, 30}, {4, 40}}));

	objWaitForHogIOThread();
	hogFileModifyFlush(gContainerSource.incrementalHog);
	hogFileDestroy(gContainerSource.incrementalHog, 1);
	gContainerSource.incrementalHog = NULL;
	dropStore();
	gContainerSource.sourceInfo->LastSequenceNumber = 0;
	gContainerSource.sourceInfo->LastTimeStamp = 0;
	ContainerLoadState state = {};
	ASSERT_TRUE(objLoadHogFile(&state, archive.c_str(), 0));
	EXPECT_EQ(gContainerSource.sourceInfo->LastSequenceNumber, 3u);
	eaPush(&state.logs, objCollectLogForReplay(logPath.c_str()));
	EXPECT_EQ(objReplayIncrementalLogs(&state, false), 3);
	EXPECT_EQ(storeSizes(), live);
	// Replayed again, nothing is applied twice.
	EXPECT_EQ(objReplayLogFile(logPath.c_str()), 0);
	EXPECT_EQ(storeSizes(), live);
	dropStore();
	gContainerSource.validSource = 0;
	gContainerSource.useHogs = 0;
}

extern "C" void Struct_IncrementalLogRef_AutoGen(void);
extern "C" void Struct_ReplayTransactionData_AutoGen(void);
extern "C" void Struct_LineCount_AutoGen(void);

// The replay's and the report's records have field tables filed under the
// container IO module, with the row names logs and reports use.
TEST(TransactionReplay, RecordTablesAndTheirRowNames)
{
	Struct_IncrementalLogRef_AutoGen();
	Struct_ReplayTransactionData_AutoGen();
	Struct_LineCount_AutoGen();
	const struct {
		ParseTable *table;
		const char *name;
		std::vector<std::string> rows;
	} cases[] = {
		{parse_IncrementalLogRef, "IncrementalLogRef", {"sequenceNum", "time_write", "filename"}},
		{parse_ReplayTransactionData, "ReplayTransactionData",
			{"sequence", "timestamp", "estrTransaction", "estrBufferedLine"}},
		{parse_LineCount, "LineCount", {"index", "count", "time"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_STREQ(ParserGetTableName(c.table), c.name);
		EXPECT_STREQ(ParserGetTableHeaderFile(c.table), "objContainerIO");
		// Row names are pooled without case: another table's spelling may win
		// (the string cache's rule), so they compare without case.
		std::vector<std::string> rows, wanted;
		auto lower = [](std::string t) {
			for (char &ch : t)
				ch = (char)tolower((unsigned char)ch);
			return t;
		};
		for (int i = 1; c.table[i].name && c.table[i].name[0]; i++)
			if (strcmp(c.table[i].name, "{") && strcmp(c.table[i].name, "}"))
				rows.push_back(lower(c.table[i].name));
		for (const std::string &r : c.rows)
			wanted.push_back(lower(r));
		EXPECT_EQ(rows, wanted);
	}
}
