// The files of a container source: names by role and their renames, entry
// names, the binary container header, repository information in an
// archive and the pruning of old/.
#include "hk_test.h"
#include "hk_parserenv.h"
#include "hk_startup.h"
#include "hk_tempfiles.h"

#include <string.h>
#include <time.h>

#include <set>
#include <string>
#include <vector>

#include "GlobalTypes.h"
#include "earray.h"
#include "estring.h"
#include "faststring.h"
#include "hogg.h"
#include "memtrack.h"
#include "objContainer.h"
#include "objContainerIO.h"
#include "objContainerSource.h"
#include "structmemory.h"
#include "textparser.h"
#include "textparserread.h"
#include "timing.h"
#include "objContainerIO_h_ast.h"

namespace {

// GoogleTest runs this SetUp once, before the first test, so the parser and the source defaults
// are ready for the whole program. What the tests later change in gContainerSource is not reset
// between them.
struct Env : testing::Environment {
	void SetUp() override
	{
		hkParserTestSetUp();
		objContainerSourceSetDefaults();
	}
};
// Registering during static initialization puts the environment in place before the tests start.
// GoogleTest takes ownership of the object, so nothing here deletes it.
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new Env);
// A damaged archive is reported to the error logs.
HkLogWriterIn *const kLogs = hkLogWriterIn("objsrclog");

// Points the process-wide source at a path and marks it as one that uses archives. The role checks
// compare file names with this path's base name, so a test that works with names sets its own path
// first.
void setSource(const char *path)
{
	objSetContainerSourcePath(path);
	gContainerSource.validSource = 1;
	gContainerSource.useHogs = 1;
}

// Takes a full year and a month from 1 to 12 and shifts them to what struct tm expects: 2010
// becomes 110 and June becomes 5. Going through local time makes the expected names read 12-00-05
// whatever zone the test machine is in.
uint32_t localTime(int year, int month, int day, int hour, int minute, int second)
{
	struct tm t = {};
	t.tm_year = year - 1900;
	t.tm_mon = month - 1;
	t.tm_mday = day;
	t.tm_hour = hour;
	t.tm_min = minute;
	t.tm_sec = second;
	return timeGetSecondsSince2000FromLocalTm(&t);
}

// The zeroed allocation leaves extraData1 and extraData5 null, while privAccountName is an
// allocated empty string, so one header covers null, empty and filled strings. The caller releases
// it with objDestroyContainerHeader.
ContainerHeader *makeHeader()
{
	ContainerHeader *h = (ContainerHeader *)hkCalloc(1, sizeof(ContainerHeader));
	h->containerId = 1234;
	h->accountId = 77;
	h->createdTime = 1000;
	h->level = 12;
	h->fixupVersion = 3;
	h->lastPlayedTime = 2000;
	h->virtualShardId = 5;
	h->pubAccountName = StructAllocString("pub");
	h->privAccountName = StructAllocString("");
	h->savedName = StructAllocString("Hero");
	h->extraData3 = StructAllocString("x3");
	return h;
}

// Makes null and empty equal. An empty name takes no bytes in the binary form, so a round trip
// need not preserve which of the two it was.
std::string str(const char *text)
{
	return text ? text : "";
}

// Uses EXPECT rather than ASSERT, so one run reports each field that differs. Flags are left out
// because their value depends on the layout that was read; the caller checks them itself.
void expectSameHeader(const ContainerHeader *a, const ContainerHeader *b)
{
	EXPECT_EQ(a->containerId, b->containerId);
	EXPECT_EQ(a->accountId, b->accountId);
	EXPECT_EQ(a->createdTime, b->createdTime);
	EXPECT_EQ(a->level, b->level);
	EXPECT_EQ(a->fixupVersion, b->fixupVersion);
	EXPECT_EQ(a->lastPlayedTime, b->lastPlayedTime);
	EXPECT_EQ(a->virtualShardId, b->virtualShardId);
	EXPECT_EQ(str(a->pubAccountName), str(b->pubAccountName));
	EXPECT_EQ(str(a->privAccountName), str(b->privAccountName));
	EXPECT_EQ(str(a->savedName), str(b->savedName));
	EXPECT_EQ(str(a->extraData1), str(b->extraData1));
	EXPECT_EQ(str(a->extraData3), str(b->extraData3));
	EXPECT_EQ(str(a->extraData5), str(b->extraData5));
}

// Appends the lowest byte first, which is the order the header reader takes: 0x01020304 is stored
// as 04 03 02 01.
void putU32(std::string *s, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		s->push_back((char)(v >> (8 * i)));
}

} // namespace

// The archive names of each role, from the source path and a time.
TEST(ContainerSource, NamesCarryTheirRole)
{
	// The base name "objects" from this path is the prefix of the names built below, and the
	// reason a "players_" file is refused in the table.
	setSource("d:/db/objects.hogg");
	uint32_t t = localTime(2010, 6, 1, 12, 0, 5);
	char *name = NULL;
	objMakeIncrementalHogName(NULL, &name, t);
	EXPECT_STREQ(name, "d:/db/objects_3_2010-06-01_12-00-05_inc_current.hogg");
	estrClear(&name);
	objMakeIncrementalHogName("log", &name, t);
	EXPECT_STREQ(name, "d:/db/objects_3_2010-06-01_12-00-05_inc_current.log");
	estrClear(&name);
	objMakeIncrementalHogName(NULL, &name, t);
	// The rename edits the string itself: digit 3 becomes 1 and "current" becomes "pending". Both
	// words have seven letters, so the estring's length stays right.
	EXPECT_TRUE(objRenameCurrentToPending(name));
	EXPECT_STREQ(name, "d:/db/objects_1_2010-06-01_12-00-05_inc_pending.hogg");
	estrClear(&name);
	objMakeSnapshotHogName(NULL, &name, t);
	EXPECT_STREQ(name, "d:/db/objects_0_2010-06-01_12-00-05_inc_snapshot.hogg");
	estrDestroy(&name);

	typedef bool (*RoleTest)(const char *);
	// A role holds only when base name, digit, word and extension agree. A snapshot name with
	// digit 1 is refused, and so is one with another base. The folder and letter case do not
	// matter, and ".backup" before the extension is accepted for a snapshot. An ".lcg" counts for
	// objIsPendingLog but not for objIsPendingLogFile.
	struct Case {
		const char *name;
		RoleTest test;
		bool expected;
	} cases[] = {
		{"objects_0_2010-06-01_12-00-05_inc_snapshot.hogg", objIsSnapshotHog, true},
		{"d:/db/old/objects_0_2010-06-01_12-00-05_inc_snapshot.backup.hogg", objIsSnapshotHog, true},
		{"players_0_2010-06-01_12-00-05_inc_snapshot.hogg", objIsSnapshotHog, false},
		{"objects_1_2010-06-01_12-00-05_inc_snapshot.hogg", objIsSnapshotHog, false},
		{"objects_1_2010-06-01_12-00-05_inc_pending.hogg", objIsPendingHog, true},
		{"objects_1_2010-06-01_12-00-05_inc_pending.log", objIsPendingHog, false},
		{"objects_1_2010-06-01_12-00-05_inc_pending.log", objIsPendingLog, true},
		{"objects_1_2010-06-01_12-00-05_inc_pending.lcg", objIsPendingLog, true},
		{"objects_1_2010-06-01_12-00-05_inc_pending.lcg", objIsPendingLogFile, false},
		{"objects_1_2010-06-01_12-00-05_inc_pending.dump", objIsPendingDump, true},
		{"objects_2_2010-06-01_12-00-05_inc_#merged.hogg", objIsMergedOrSkippedHog, true},
		{"objects_2_2010-06-01_12-00-05_inc_skipped.hogg", objIsMergedOrSkippedHog, true},
		{"objects_2_2010-06-01_12-00-05_inc_badstop.hogg", objIsBadStopHog, true},
		{"OBJECTS_3_2010-06-01_12-00-05_INC_CURRENT.HOGG", objIsCurrentHog, true},
		{"objects_4_2010-06-01_12-00-05_offline.hogg", objIsOfflineHog, true},
		{"objects_4_2010-06-01_12-00-05_offline.temp.hogg", objIsOfflineTempHog, true},
		{"objects_4_2010-06-01_12-00-05_offline.temp.hogg", objIsOfflineHog, false},
	};
	for (const Case &c : cases)
		EXPECT_EQ(c.test(c.name), c.expected) << c.name;
}

// Checks the renames first on plain strings, then on a real file. The words swapped here (current,
// pending, #merged, skipped, badstop) have seven letters each, so a new name fits the old buffer
// exactly.
TEST(ContainerSource, RolesChangeInPlace)
{
	typedef bool (*Rename)(char *);
	struct Case {
		Rename rename;
		const char *before;
		const char *after; // null: refused, unchanged
	} cases[] = {
		{objRenameCurrentToPending, "o_3_2010-06-01_12-00-05_inc_current.hogg", "o_1_2010-06-01_12-00-05_inc_pending.hogg"},
		{objRenamePendingToMerged, "o_1_2010-06-01_12-00-05_inc_pending.hogg", "o_2_2010-06-01_12-00-05_inc_#merged.hogg"},
		{objRenamePendingToSkipped, "o_1_2010-06-01_12-00-05_inc_PENDING.hogg", "o_2_2010-06-01_12-00-05_inc_skipped.hogg"},
		{objRenameCurrentToBadStop, "o_3_2010-06-01_12-00-05_inc_current.hogg", "o_2_2010-06-01_12-00-05_inc_badstop.hogg"},
		{objRenameCurrentToPending, "o_1_2010-06-01_12-00-05_inc_pending.hogg", NULL},
		{objRenamePendingToMerged, "o_1_2010-06-01_12-00-05_inc_current.hogg", NULL},
	};
	for (const Case &c : cases) {
		// The functions write into their argument, so each literal is copied to a writable buffer.
		// The extra 1 takes the terminating zero along.
		std::vector<char> name(c.before, c.before + strlen(c.before) + 1);
		EXPECT_EQ(c.rename(name.data()), c.after != NULL) << c.before;
		// On a refusal the buffer must still hold the old name, so a caller may go on using it
		// after a false return.
		EXPECT_STREQ(name.data(), c.after ? c.after : c.before);
	}

	std::string dir = hkTestFolder("objsrc");
	std::string current = dir + "db_3_2010-06-01_12-00-05_inc_current.hogg";
	ASSERT_TRUE(hkWriteBytes(current, "data"));
	EXPECT_TRUE(RenameCurrentHoggToPending(current.c_str()));
	EXPECT_FALSE(hkPathExists(current));
	EXPECT_TRUE(hkPathExists(dir + "db_1_2010-06-01_12-00-05_inc_pending.hogg"));
	EXPECT_FALSE(RenameCurrentHoggToPending(current.c_str())) << "gone: nothing moves";
	hkClearFolder(dir);
}

// Covers the entry forms: type/id with an optional ".v" version and an extension that decides the
// kind. The type name matches in either case, a name without ".v" gives version 0, and the largest
// 64-bit version shows that nothing is cut to 32 bits.
TEST(ContainerSource, EntryNames)
{
	struct Case {
		const char *name;
		int kind;
		GlobalType type;
		uint32_t id;
		uint64_t version;
	} cases[] = {
		{"ENTITYPLAYER/1234.v5000.co2", OBJ_ENTRY_CONTAINER, GLOBALTYPE_ENTITYPLAYER, 1234, 5000},
		{"EntityPlayer/17.con", OBJ_ENTRY_CONTAINER, GLOBALTYPE_ENTITYPLAYER, 17, 0},
		{"EntityPlayer/17.v18446744073709551615.con", OBJ_ENTRY_CONTAINER, GLOBALTYPE_ENTITYPLAYER, 17,
			18446744073709551615ull},
		{"ENTITYPLAYER/1234.del", OBJ_ENTRY_DELETED, GLOBALTYPE_ENTITYPLAYER, 1234, 0},
		{"ENTITYPLAYER/1234.lcon", OBJ_ENTRY_NONE, GLOBALTYPE_NONE, 0, 0}, // the latest-version note
		{"1234.con", OBJ_ENTRY_NONE, GLOBALTYPE_NONE, 0, 0},
		{"ENTITYPLAYER/1234.txt", OBJ_ENTRY_NONE, GLOBALTYPE_NONE, 0, 0},
		{"NoSuchType/1.con", OBJ_ENTRY_NONE, GLOBALTYPE_NONE, 0, 0},
		{"ContainerInfo.info", OBJ_ENTRY_NONE, GLOBALTYPE_NONE, 0, 0},
	};
	for (const Case &c : cases) {
		// The outputs start at values no row expects, so a refused name passes only if the parser
		// itself writes GLOBALTYPE_NONE and zeros.
		GlobalType type = (GlobalType)-1;
		uint32_t id = 99;
		uint64_t version = 99;
		EXPECT_EQ(objParseContainerEntryName(c.name, &type, &id, &version), c.kind) << c.name;
		EXPECT_EQ(type, c.type) << c.name;
		EXPECT_EQ(id, c.id) << c.name;
		EXPECT_EQ(version, c.version) << c.name;
	}
}

// The writer's forms read back; the older layouts still read.
TEST(ContainerSource, BinaryHeaderForms)
{
	ContainerHeader *h = makeHeader();
	char *blob = NULL;
	EXPECT_EQ(objWriteContainerHeader(&blob, 0, 1, NULL), 0u) << "no header, no delete time: nothing";
	EXPECT_EQ(estrLength(&blob), 0u);

	// 84 fixed bytes, then the strings with their terminators: "pub" takes 4, "Hero" 5 and "x3" 3,
	// which makes 96.
	uint32_t size = objWriteContainerHeader(&blob, 0, 1, h);
	EXPECT_EQ(size, 84u + 4 + 5 + 3) << "the empty name takes no bytes";
	ASSERT_EQ(estrLength(&blob), size);
	// Starts at 9 so that the 0 expected below must come from the reader.
	uint32_t deleteTime = 9;
	bool hasHeader = false;
	ContainerHeader *back = NULL;
	ASSERT_TRUE(objReadContainerHeader(blob, size, &deleteTime, &hasHeader, &back));
	EXPECT_EQ(deleteTime, 0u);
	EXPECT_TRUE(hasHeader);
	ASSERT_NE(back, nullptr);
	expectSameHeader(h, back);
	// The current layout carries the extra data itself, so it does not ask for the rebuild that
	// the two older layouts below request.
	EXPECT_EQ(back->flags, 0u);
	objDestroyContainerHeader(back);

	estrClear(&blob);
	// The prefix is four 32-bit values: zero, a marker, the delete time and whether a header
	// follows. The older layout below spells them out one by one.
	EXPECT_EQ(objWriteContainerHeader(&blob, 4321, 1, NULL), 16u) << "a delete time alone: the prefix";
	ASSERT_TRUE(objReadContainerHeader(blob, 16, &deleteTime, &hasHeader, &back));
	EXPECT_EQ(deleteTime, 4321u);
	EXPECT_FALSE(hasHeader);
	// The pointer still holds the header destroyed above, so the reader has to overwrite it with
	// null when there is none.
	EXPECT_EQ(back, nullptr);
	estrClear(&blob);
	// With headers off the prefix is written even for delete time 0, unlike the null header at the
	// start of the test, which gives no bytes.
	EXPECT_EQ(objWriteContainerHeader(&blob, 0, 0, h), 16u) << "headers off: the prefix";
	estrClear(&blob);

	// The oldest layout: six ints, two name lengths, three names.
	std::string oldest;
	// This form has no delete time: its own marker sits in the second value and the fields follow
	// directly.
	putU32(&oldest, 0);
	putU32(&oldest, CONTAINER_HEADER_OLDEST_MARKER);
	// In order: container id, account id, created time, level, fixup version, last played time.
	for (uint32_t v : {1234u, 77u, 1000u, 12u, 3u, 2000u})
		putU32(&oldest, v);
	// Lengths of the public, private and saved names, not counting the terminator: 3, 0 and 4.
	// Each name still brings its zero byte, even the empty one.
	putU32(&oldest, 3);
	putU32(&oldest, 0);
	putU32(&oldest, 4);
	// The explicit lengths keep the embedded zero bytes; built from the bare literal, each string
	// would stop before its first zero.
	oldest += std::string("pub\0", 4) + std::string("\0", 1) + std::string("Hero\0", 5);
	ASSERT_TRUE(objReadContainerHeader(oldest.data(), (uint32_t)oldest.size(), &deleteTime, &hasHeader, &back));
	ASSERT_NE(back, nullptr);
	EXPECT_EQ(back->containerId, 1234);
	EXPECT_EQ(back->lastPlayedTime, 2000);
	EXPECT_STREQ(back->pubAccountName, "pub");
	EXPECT_STREQ(back->privAccountName, "");
	EXPECT_STREQ(back->savedName, "Hero");
	// This layout holds no extra data, so the reader marks the header for having it rebuilt.
	EXPECT_EQ(back->flags & CONTAINERHEADER_REBUILD_EXTRA_DATA, (uint32_t)CONTAINERHEADER_REBUILD_EXTRA_DATA);
	objDestroyContainerHeader(back);

	// The older layout 0xAC494405.
	std::string older;
	// The 16-byte prefix comes first here, with delete time 55 and the header flag set, and then
	// the code that names the layout.
	putU32(&older, 0);
	putU32(&older, 1);
	putU32(&older, 55);
	putU32(&older, 1);
	putU32(&older, CONTAINER_HEADER_OLD_LAYOUT);
	for (uint32_t v : {1234u, 77u, 1000u, 12u, 3u, 2000u})
		putU32(&older, v);
	putU32(&older, 3);
	putU32(&older, 0);
	putU32(&older, 0);
	putU32(&older, 5); // virtualShardId
	older += std::string("pub\0", 4) + std::string("\0", 1) + std::string("Hero\0", 5);
	ASSERT_TRUE(objReadContainerHeader(older.data(), (uint32_t)older.size(), &deleteTime, &hasHeader, &back));
	EXPECT_EQ(deleteTime, 55u);
	ASSERT_NE(back, nullptr);
	EXPECT_EQ(back->virtualShardId, 5);
	EXPECT_STREQ(back->savedName, "Hero");
	EXPECT_NE(back->flags & CONTAINERHEADER_REBUILD_EXTRA_DATA, 0u);
	objDestroyContainerHeader(back);

	// Unknown forms: too short, another marker, another layout code, cut strings.
	objWriteContainerHeader(&blob, 0, 1, h);
	// Copied by length, since the blob contains zero bytes. The damaged variants below are made
	// from this copy.
	std::string full(blob, estrLength(&blob));
	std::string otherLayout = full;
	// Byte 16 is the first one after the prefix, where the layout code starts. The prefix stays
	// intact, so the read still succeeds but yields no header.
	otherLayout[16] = 7;
	std::string otherMarker = full;
	// Byte 4 begins the marker, the second value of the prefix. With an unknown marker the whole
	// read fails.
	otherMarker[4] = 9;
	struct Bad {
		std::string data;
		// Whether the call returns true, which is separate from whether a header comes back.
		// Cutting the last 3 bytes removes "x3" and its terminator: the prefix reads, the header
		// does not.
		bool read;
		bool header;
	} bad[] = {{full.substr(0, 3), false, false}, {otherMarker, false, false}, {otherLayout, true, false},
		{full.substr(0, full.size() - 3), true, false}};
	for (const Bad &b : bad) {
		// A non-null start value shows that the reader sets null in each of these cases, including
		// a failed read. It is never dereferenced or freed.
		back = (ContainerHeader *)1;
		// Null is accepted for the delete time and the header flag when the caller does not want
		// them.
		EXPECT_EQ(objReadContainerHeader(b.data.data(), (uint32_t)b.data.size(), NULL, NULL, &back), b.read);
		EXPECT_EQ(back != NULL, b.header);
	}
	estrDestroy(&blob);
	objDestroyContainerHeader(h);
}

// The repository information goes into an archive and reads back.
TEST(ContainerSource, RepositoryInfoInAnArchive)
{
	std::string dir = hkTestFolder("objsrc");
	std::string path = dir + "db.hogg";
	HogFile *hog = hogFileRead(path.c_str(), NULL, 1, NULL, 0);
	ASSERT_NE(hog, nullptr);
	EXPECT_EQ(ContainerHogInfo(hog), nullptr) << "no entry yet";
	// These setters change gContainerSource.sourceInfo in memory; the archive gets the values when
	// objSaveContainerSourceInfo runs below.
	wt_objSetSequence(5000);
	wt_objSetTimeStamp(123456);
	ContainerRepositoryTypeInfo *typeInfo =
		(ContainerRepositoryTypeInfo *)StructCreate(parse_ContainerRepositoryTypeInfo);
	typeInfo->GlobalType = GLOBALTYPE_ENTITYPLAYER;
	typeInfo->MaxContainerID = 40;
	// Hands the record over to the source, so the test does not destroy it.
	wt_objSetMaxID(typeInfo);
	ContainerRepositoryTypeInfo *lower =
		(ContainerRepositoryTypeInfo *)StructCreate(parse_ContainerRepositoryTypeInfo);
	lower->GlobalType = GLOBALTYPE_ENTITYPLAYER;
	lower->MaxContainerID = 10;
	wt_objSetMaxID(lower); // destroyed: the array keeps the higher id
	// One row per type: the second call for the same type with id 10 neither adds a row nor lowers
	// 40. A lowered maximum could let used ids be given out again.
	ASSERT_EQ(eaSize(&gContainerSource.sourceInfo->RepositoryTypeInfo), 1);
	EXPECT_EQ(gContainerSource.sourceInfo->RepositoryTypeInfo[0]->MaxContainerID, 40);

	EXPECT_TRUE(objSaveContainerSourceInfo(hog));
	// The save only queues the entry's change; flushing makes sure it has been applied before the
	// archive is read back.
	ASSERT_EQ(hogFileModifyFlush(hog), 0);
	ContainerRepositoryInfo *info = ContainerHogInfo(hog);
	ASSERT_NE(info, nullptr);
	EXPECT_EQ(info->LastSequenceNumber, 5000u);
	EXPECT_EQ(info->LastTimeStamp, 123456);
	ASSERT_EQ(eaSize(&info->RepositoryTypeInfo), 1);
	EXPECT_EQ(info->RepositoryTypeInfo[0]->GlobalType, GLOBALTYPE_ENTITYPLAYER);
	EXPECT_EQ(info->RepositoryTypeInfo[0]->MaxContainerID, 40);
	StructDestroy(parse_ContainerRepositoryInfo, info);
	// Closes the archive before the next check, which opens it again by its path.
	hogFileDestroy(hog, 1);
	EXPECT_TRUE(objHogHasValidContainerSourceInfo(path.c_str()));

	wt_objSetSequence(0);
	hog = hogFileRead(path.c_str(), NULL, 1, NULL, 0);
	ASSERT_NE(hog, nullptr);
	EXPECT_TRUE(objSaveContainerSourceInfo(hog));
	hogFileDestroy(hog, 1);
	EXPECT_FALSE(objHogHasValidContainerSourceInfo(path.c_str())) << "sequence 0 is not valid";
	EXPECT_FALSE(objHogHasValidContainerSourceInfo((dir + "none.hogg").c_str()));
	EXPECT_FALSE(hkPathExists(dir + "none.hogg")) << "a check creates nothing";

	// Old files carry the deleted containers: read and dropped.
	ContainerRepositoryInfo *text = (ContainerRepositoryInfo *)StructCreate(parse_ContainerRepositoryInfo);
	// LastTimeStamp stands after the dropped block on purpose: reading 9 shows that the parser
	// skipped the block's unknown contents and went on after its closing brace.
	EXPECT_EQ(ParserReadText("LastSequenceNumber 7\nDeletedContainers\n{\n\tWhatever 1\n}\nLastTimeStamp 9\n",
				  parse_ContainerRepositoryInfo, text, 0, "info", __FUNCTION__, __LINE__),
		1);
	EXPECT_EQ(text->LastSequenceNumber, 7u);
	EXPECT_EQ(text->LastTimeStamp, 9);
	EXPECT_TRUE(objContainerRepositoryInfoIsValid(text));
	StructDestroy(parse_ContainerRepositoryInfo, text);
	hkClearFolder(dir);
}

// The fixup that start-up binds to the repository information: a created
// record's per-type list is indexed by global type; other events leave it.
extern "C" int autoFixup_ContainerRepositoryInfo(void *structptr, int eventType, void *extra);
// Calls the fixup directly with two event numbers: 6 leaves the list null, 7 makes it an indexed
// array.
TEST(ContainerSource, RepositoryInfoFixupIndexesTheTypesWhenCreated)
{
	ContainerRepositoryInfo info = {};
	EXPECT_EQ(autoFixup_ContainerRepositoryInfo(&info, 6, NULL), 1);
	EXPECT_EQ(info.RepositoryTypeInfo, nullptr);
	EXPECT_EQ(autoFixup_ContainerRepositoryInfo(&info, 7, NULL), 1);
	EXPECT_EQ(eaIndexedGetTable(&info.RepositoryTypeInfo), parse_ContainerRepositoryTypeInfo);
	// Pushed in descending order, so finding 1 before 2 afterwards proves that the array sorts by
	// its key instead of keeping the order of insertion.
	const GlobalType types[] = {(GlobalType)2, (GlobalType)1};
	for (GlobalType t : types) {
		ContainerRepositoryTypeInfo *typeInfo =
			(ContainerRepositoryTypeInfo *)StructCreate(parse_ContainerRepositoryTypeInfo);
		typeInfo->GlobalType = t;
		eaPush(&info.RepositoryTypeInfo, typeInfo);
	}
	ASSERT_EQ(eaSize(&info.RepositoryTypeInfo), 2);
	EXPECT_EQ((int)info.RepositoryTypeInfo[0]->GlobalType, 1) << "in key order";
	EXPECT_EQ((int)info.RepositoryTypeInfo[1]->GlobalType, 2);
	// Frees what the record holds but not the record, which lives on the stack.
	StructDeInitVoid(parse_ContainerRepositoryInfo, &info);
}

// The first config handed over stays for the life of the process; later ones are ignored and null
// just asks for the current one. A test that hands over another config before this one would make
// it fail.
TEST(ContainerSource, IOConfigIsTakenOnce)
{
	ContainerIOConfig *first = (ContainerIOConfig *)StructCreate(parse_ContainerIOConfig);
	strcpy(first->MergerScript, "merge %FILE%");
	ContainerIOConfig *kept = objGetContainerIOConfig(first);
	EXPECT_STREQ(kept->MergerScript, "merge %FILE%");
	ContainerIOConfig *later = (ContainerIOConfig *)StructCreate(parse_ContainerIOConfig);
	strcpy(later->MergerScript, "other");
	EXPECT_EQ(objGetContainerIOConfig(later), kept);
	EXPECT_STREQ(kept->MergerScript, "merge %FILE%");
	EXPECT_EQ(objGetContainerIOConfig(NULL), kept);
}

// ---- old/ -------------------------------------------------------------------------------------

namespace {

// The remainder is 800, so this is 1699999200 + 1800 = 1700001000. A fixed time in the middle of
// an hour lets the ages below fall on a known side of an hour's start, whenever the test runs.
const int64_t kNow = 1700000000 - 1700000000 % 3600 + 1800; // half past a clock hour (seconds since 1970)

// Creates a file and sets its last write time, from which pruning takes the age. A failed ASSERT
// leaves only this helper; the calling test goes on.
void touch(const std::string &path, int64_t time1970)
{
	ASSERT_TRUE(hkWriteBytes(path, "x"));
	HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
	ASSERT_NE(f, INVALID_HANDLE_VALUE);
	// File times count 100-nanosecond ticks from 1601, which is 11644473600 seconds before 1970.
	// Time 0 of 1970 thus becomes 116444736000000000.
	uint64_t ticks = (uint64_t)(time1970 + 11644473600ll) * 10000000ull;
	// FILETIME has its low half first.
	FILETIME ft = {(DWORD)ticks, (DWORD)(ticks >> 32)};
	SetFileTime(f, NULL, NULL, &ft);
	// The file was opened without sharing, so it must be closed before the pruning can open or
	// move it.
	CloseHandle(f);
}

// Starting at 10 keeps the seconds at two digits, so the names have the form the role check
// expects. They lie seconds apart, while the ages in the test span weeks: the file time decides,
// not the name.
std::string snapshotName(int index)
{
	return "db_0_2010-06-01_12-00-" + std::to_string(10 + index) + "_inc_snapshot.hogg";
}

} // namespace

// Snapshots are thinned from the newest to the oldest. Taking kNow as 12:30, age 7000 is 10:33:20
// and kept. Age 7300 is 10:28:20, still after 10:00, so it goes. Three hours and 1000 seconds is
// 09:13:20 and kept, while 09:10:00 in the same hour goes.
TEST(ContainerSource, PruningKeepsOnePerHourThenPerDay)
{
	std::string dir = hkTestFolder("objsrc");
	setSource((dir + "db.hogg").c_str());
	std::string old = dir + "old";
	// The folder must exist before the files are created in it.
	CreateDirectoryA(old.c_str(), NULL);
	// Ages of snapshots (seconds before kNow) and whether the defaults keep them.
	struct Snap {
		int64_t age;
		bool kept;
	} snaps[] = {
		{60, true},                 // inside two hours: all kept
		{3000, true},
		{7000, true},
		{7300, false},              // after the start of the clock hour of the last one kept
		{3 * 3600 + 1000, true},
		{3 * 3600 + 1200, false},   // an older one of the same clock hour
		{5 * 3600, true},
		{30 * 3600, true},          // past a day: one per day
		{30 * 3600 + 60, false},
		{3 * 86400, true},
		{40 * 86400, false},        // past 30 days, though the next older after one kept
	};
	std::vector<std::string> names;
	for (size_t i = 0; i < sizeof(snaps) / sizeof(snaps[0]); i++) {
		names.push_back(snapshotName((int)i));
		// The index ties each name to its row in snaps; the check after the pruning relies on the
		// same pairing.
		touch(old + "/" + names.back(), kNow - snaps[i].age);
	}
	// The next files lie on either side of a limit: archives of 23 and 25 hours, then logs of 700
	// and 721 hours. The younger of each pair must stay and the older go.
	touch(old + "/db_1_2010-06-01_12-00-05_inc_pending.hogg", kNow - 23 * 3600);
	touch(old + "/db_2_2010-06-01_12-00-06_inc_#merged.hogg", kNow - 25 * 3600);
	touch(old + "/db_1_2010-06-01_12-00-07_inc_pending.log", kNow - 700 * 3600);
	touch(old + "/db_1_2010-06-01_12-00-08_inc_pending.lcg", kNow - 721 * 3600);
	touch(old + "/db_4_2010-06-01_12-00-09_offline.hogg", kNow - 31 * 86400);
	touch(old + "/unrelated.txt", kNow - 400 * 86400);

	// The current time is passed in, so the outcome does not depend on the clock.
	objPruneOldFilesAt(old.c_str(), kNow);

	for (size_t i = 0; i < names.size(); i++)
		EXPECT_EQ(hkPathExists(old + "/" + names[i]), snaps[i].kept) << names[i] << " age " << snaps[i].age;
	EXPECT_TRUE(hkPathExists(old + "/db_1_2010-06-01_12-00-05_inc_pending.hogg"));
	EXPECT_FALSE(hkPathExists(old + "/db_2_2010-06-01_12-00-06_inc_#merged.hogg"));
	EXPECT_TRUE(hkPathExists(old + "/db_1_2010-06-01_12-00-07_inc_pending.log"));
	EXPECT_FALSE(hkPathExists(old + "/db_1_2010-06-01_12-00-08_inc_pending.lcg"));
	EXPECT_FALSE(hkPathExists(old + "/db_4_2010-06-01_12-00-09_offline.hogg"));
	EXPECT_TRUE(hkPathExists(old + "/unrelated.txt")) << "files of no role stay";
	hkClearFolder(dir);
}

TEST(ContainerSource, ProcessedFilesMoveToOld)
{
	std::string dir = hkTestFolder("objsrc");
	setSource((dir + "db.hogg").c_str());
	// Seconds since 2000. With one hour to keep, the limit is 100000 - 3600 = 96400.
	gContainerSource.scanSnapshotTime = 100000;
	gContainerSource.incrementalHoursToKeep = 1;
	// A log older than the snapshot less an hour goes; a newer one stays.
	touch(dir + "db_1_a_inc_pending.log", 100000 - 3700 + 946684800);
	touch(dir + "db_1_b_inc_pending.log", 100000 - 3500 + 946684800);
	// The test makes no "old" folder here; the cleanup has to create it when it moves the first
	// file.
	objCleanupOldLogFile(dir.c_str(), "db_1_a_inc_pending.log");
	objCleanupOldLogFile(dir.c_str(), "db_1_b_inc_pending.log");
	EXPECT_TRUE(hkPathExists(dir + "old/db_1_a_inc_pending.log"));
	EXPECT_TRUE(hkPathExists(dir + "db_1_b_inc_pending.log"));

	// An archive whose info is recent enough stays; one without info goes.
	std::string kept = dir + "db_2_kept_inc_#merged.hogg";
	HogFile *hog = hogFileRead(kept.c_str(), NULL, 1, NULL, 0);
	ASSERT_NE(hog, nullptr);
	// 99000 is after the limit of 96400, so the archive stays. The time comes from the information
	// saved inside it, not from the file.
	gContainerSource.sourceInfo->CurrentTimeStamp = 100000 - 1000;
	EXPECT_TRUE(objSaveContainerSourceInfo(hog));
	// The cleanup opens the archive by its path, so this handle is closed first.
	hogFileDestroy(hog, 1);
	objCleanupProcessedFile(dir.c_str(), "db_2_kept_inc_#merged.hogg");
	EXPECT_TRUE(hkPathExists(kept));
	// This file has only just been written and is moved all the same: without readable information
	// its fresh file time does not keep it.
	ASSERT_TRUE(hkWriteBytes(dir + "db_2_junk_inc_#merged.hogg", "not an archive"));
	objCleanupProcessedFile(dir.c_str(), "db_2_junk_inc_#merged.hogg");
	EXPECT_TRUE(hkPathExists(dir + "old/db_2_junk_inc_#merged.hogg"));
	// Both values are process-wide, so they go back to zero for whatever test runs next.
	gContainerSource.scanSnapshotTime = 0;
	gContainerSource.incrementalHoursToKeep = 0;
	hkClearFolder(dir);
}
