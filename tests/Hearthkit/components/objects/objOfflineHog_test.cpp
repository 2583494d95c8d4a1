// The offline archive (writing unpacked and packed containers, removal,
// finding it, its temporary files), finding and restoring a container from
// an archive (the difference from a live one, an entry of an older table
// through the archived schema), the windows and the release of cached
// compressed data.
#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_parserenv.h"
#include "hk_startup.h"
#include "hk_tempfiles.h"

#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "GlobalTypes.h"
#include "earray.h"
#include "estring.h"
#include "file.h"
#include "fileutil.h"
#include "fileutil2.h"
#include "hogg.h"
#include "memtrack.h"
#include "objContainer.h"
#include "objContainerIO.h"
#include "objContainerPack.h"
#include "objContainerSave.h"
#include "objContainerSource.h"
#include "objOfflineHog.h"
#include "objRotation.h"
#include "objSchema.h"
#include "parsetableinfo.h"
#include "structmemory.h"
#include "textparser.h"
#include "textparserread.h"
#include "textparserwrite.h"
#include "timing.h"
#include "objContainerIO_h_ast.h"

namespace {

// The level is one byte, so it holds 0 to 255. The restore test leans on that range: an archived
// level of 7 converts, one of 300 does not.
struct Guild {
	int id;
	int members;
	uint8_t level;
};
// clang-format off
ParseTable parse_OffGuild[] = {
	{ "OffGuild", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Guild), 0, NULL, 0, NULL },
	{ "id",      TOK_INT_X | TOK_KEY, offsetof(Guild, id), 0, NULL, 0, NULL },
	{ "members", TOK_INT_X, offsetof(Guild, members), 0, NULL, 0, NULL },
	{ "level",   TOK_U8_X, offsetof(Guild, level), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// The table an older program wrote its guilds with: a wider level, and a
// banner since dropped.
struct OldGuild {
	int id;
	// A float here and an int in Guild: a text holding 33.5 does not read through the current
	// table, and the conversion cuts it to 33.
	float members;
	int level;
	// Guild has no such column, so an entry that carries it (12 is written with 4) must convert
	// with the value dropped.
	int banner;
};
// The info column carries the same name as the current table, "OffGuild"; the two are told apart
// by the name given at registration, "OldOffGuild".
ParseTable parse_OldOffGuild[] = {
	{ "OffGuild", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(OldGuild), 0, NULL, 0, NULL },
	{ "id",      TOK_INT_X | TOK_KEY, offsetof(OldGuild, id), 0, NULL, 0, NULL },
	{ "members", TOK_F32_X, offsetof(OldGuild, members), 0, NULL, 0, NULL },
	{ "level",   TOK_INT_X, offsetof(OldGuild, level), 0, NULL, 0, NULL },
	{ "banner",  TOK_INT_X, offsetof(OldGuild, banner), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

const GlobalType kType = GLOBALTYPE_GUILD;

// Runs once for the whole test program, before the first test and after the last, so the tests
// below find the tables and the native schema already registered.
struct Env : testing::Environment {
	void SetUp() override
	{
		hkParserTestSetUp();
		objContainerInitPool();
		objContainerSourceSetDefaults();
		ParserSetTableInfoEx(parse_OffGuild, sizeof(Guild), "OffGuild", NULL, __FILE__, 0);
		ParserSetTableInfoEx(parse_OldOffGuild, sizeof(OldGuild), "OldOffGuild", NULL, __FILE__, 0);
		// Ties the container type to the current table. The old table is not registered for the
		// type, so a restore can learn its layout only from the schema text stored in an archive.
		objRegisterNativeSchema(kType, parse_OffGuild, NULL, NULL, NULL, NULL, 0);
	}
	void TearDown() override { objStopHogIOThread(); }
};
// Initialised before main, so the environment is known before the tests run. Google Test owns the
// object and deletes it; nothing here may.
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new Env);
HkLogWriterIn *const kLogs = hkLogWriterIn("objofflog");

// Gives the text the parser itself writes for a guild. Tests use it both to fill archives and as
// the expected value, so they don't depend on the exact text format. The level is 0 in each such
// text.
std::string guildText(int id, int members)
{
	Guild g = {id, members, 0};
	char *text = NULL;
	ParserWriteText(&text, parse_OffGuild, &g, 0x10000, 0, 0, 0, 0, NULL);
	// The text is copied before estrDestroy gives its memory back; a writer that leaves the
	// pointer null yields an empty string.
	std::string out = text ? text : "";
	estrDestroy(&text);
	return out;
}

// The same through the old table, which gives an entry as a program with the older layout would
// have stored it.
std::string oldGuildText(int id, float members, int level, int banner)
{
	OldGuild g = {id, members, level, banner};
	char *text = NULL;
	ParserWriteText(&text, parse_OldOffGuild, &g, 0x10000, 0, 0, 0, 0, NULL);
	std::string out = text ? text : "";
	estrDestroy(&text);
	return out;
}

// The ASSERT macros need a void function and leave just this helper, so a test goes on after a
// failure here. An empty list still leaves an archive on disk, which the snapshot in the writing
// test uses.
void writeHog(const std::string &path, const std::vector<std::pair<std::string, std::string>> &entries)
{
	HogFile *hog = hogFileRead(path.c_str(), NULL, 1, NULL, 0);
	ASSERT_NE(hog, nullptr) << path;
	for (const auto &e : entries) {
		// The closing zero is stored as part of the entry, so a marker "12" takes 3 bytes.
		std::string bytes = e.second + std::string(1, '\0');
		ASSERT_EQ(hogFileModifyUpdateNamedSync(hog, e.first.c_str(), hkDupBytes(bytes), (uint32_t)bytes.size(),
					  1600000000, NULL),
			0)
			<< e.first;
	}
	hogFileDestroy(hog, 1);
}

// Reads one entry back as text. Failures come back as marker strings rather than assertions, so a
// test can also expect "<missing>", and a mismatch shows its cause in the message.
std::string entryOf(const std::string &path, const char *name)
{
	HogFile *hog = hogFileRead(path.c_str(), NULL, 0, NULL, 0x2003);
	if (!hog)
		return "<no archive>";
	int index = hogFileFind(hog, name);
	std::string out = "<missing>";
	if (index >= 0) {
		uint32_t count = 0;
		bool crcOk = true;
		char *data = (char *)hogFileExtract(hog, index, &count, &crcOk);
		// The length is bounded by the entry's own size, so data without a closing zero is not
		// read past its end. Where writeHog's zero is present it is cut off, and the result
		// compares equal to guildText.
		out = data ? std::string(data, strnlen(data, count)) : "";
		if (data)
			hkFree(data);
	}
	hogFileDestroy(hog, 1);
	return out;
}

// Lists plain files by name, without subfolders, so the "old" folder does not show up in its
// parent's list. Sorting frees the comparisons from the order of the scan.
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

std::string lower(std::string s)
{
	// The cast matters: tolower is undefined for negative values, which a plain char can hold.
	for (char &c : s)
		c = (char)tolower((unsigned char)c);
	return s;
}

// Puts a live guild into the repository. Tests that call it end with objRemoveAllContainersOfType,
// so their ids don't carry over into the next test. The level stays as StructCreate left it, and
// the comparisons with guildText need that to be 0.
Container *addGuild(uint32_t id, int members)
{
	Guild *g = (Guild *)StructCreate(parse_OffGuild);
	g->id = (int)id;
	g->members = members;
	return objAddExistingContainerToRepository(kType, id, g);
}

uint32_t at(const char *utc) { return timeGetSecondsSince2000FromDateString(utc); }

} // namespace

// The entry a container resolves to: its plain entry first, else the
// version its latest-version marker names, else the last of its entries;
// a marker of 0 means not found.
TEST(OfflineHog, FindingAContainerInAnArchive)
{
	// The folder name already ends with a separator: file names are appended to it directly.
	std::string dir = hkTestFolder("objoff");
	ASSERT_TRUE(objSetContainerSourceToHogFile((dir + "db.hogg").c_str(), 60, NULL, NULL));
	char *name = NULL;
	// The name is made after the source is set, since it starts with the source's folder and
	// nothing else passed here tells it.
	objMakeSnapshotHogName(NULL, &name, at("2026-12-28 10:00:00"));
	std::string snapshot = name;
	estrDestroy(&name);
	// Each id is one case. 2 has two versions and a marker naming 12; 3 has a version but a marker
	// of 0; 5 has a marker naming version 9, which is absent, so v3 is taken; 6 has both a .con
	// and a .co2, and the .co2 wins; 8 has just a .del; 7 has nothing.
	writeHog(snapshot,
		{
			{"Guild/1.con", guildText(1, 1)},
			{"Guild/2.v11.con", guildText(2, 11)},
			{"Guild/2.v12.con", guildText(2, 12)},
			{"Guild/2.lcon", "12"},
			{"Guild/3.v4.con", guildText(3, 4)},
			{"Guild/3.lcon", "0"},
			{"Guild/5.v3.con", guildText(5, 3)},
			{"Guild/5.lcon", "9"},
			{"Guild/6.con", guildText(6, 6)},
			{"Guild/6.co2", guildText(6, 7)},
			{"Guild/8.del", "1"},
		});
	struct {
		uint32_t id;
		const char *entry; // null: not found
	} rows[] = {
		{1, "guild/1.con"},
		{2, "guild/2.v12.con"},
		{3, NULL},
		{5, "guild/5.v3.con"},
		{6, "guild/6.co2"},
		{7, NULL},
		{8, NULL},
	};
	for (const auto &row : rows) {
		ContainerRestoreState *state = objFindContainerInHogFile(snapshot.c_str(), kType, row.id);
		SCOPED_TRACE(row.id);
		if (!row.entry) {
			EXPECT_EQ(state, nullptr);
			continue;
		}
		ASSERT_NE(state, nullptr);
		// Compared in lower case, so the test does not depend on the case in which the archive
		// hands back entry names.
		EXPECT_EQ(lower(state->filename), row.entry);
		EXPECT_EQ(std::string(state->hog_file), snapshot);
		// The archive bears a snapshot's name. The restore test finds 0 here for an archive named
		// as an offline one.
		EXPECT_EQ(state->isSnap, 1);
		StructDestroy(parse_ContainerRestoreState, state);
	}
	EXPECT_EQ(objFindContainerInHogFile((dir + "missing.hogg").c_str(), kType, 1), nullptr);
	objCloseContainerSource();
	hkClearFolder(dir);
}

// A restore text turns the live container into the archived one (with the
// alert when asked), or builds a missing one whole; an entry of an older
// table reads through the archived schema; failures are reported.
TEST(OfflineHog, RestoreTexts)
{
	std::string dir = hkTestFolder("objoff");
	ASSERT_TRUE(objSetContainerSourceToHogFile((dir + "db.hogg").c_str(), 60, NULL, NULL));
	// A schema source made just to get its text. The table it points at is static, and the source
	// is destroyed once the text is copied out.
	SchemaSource *old = objCreateSchemaSource("Guild");
	old->nativeParseTable = parse_OldOffGuild;
	char *schemaText = NULL;
	ASSERT_TRUE(objWriteSchemaText(&schemaText, old));
	std::string oldSchema = schemaText;
	estrDestroy(&schemaText);
	objDestroySchemaSource(old);
	std::string path = dir + "db_4_2026-12-28_10-00-00_offline.hogg";
	// Entry 11 is in the current layout and differs from the live guild in one field. Entries 12
	// and 13 are in the old layout, which the schema entry beside them describes; 13 holds the
	// level of 300.
	writeHog(path,
		{
			{"Guild/11.con", guildText(11, 9)},
			{"Guild/12.con", oldGuildText(12, 33.5f, 7, 4)},
			{"Guild/13.con", oldGuildText(13, 2.5f, 300, 0)},
			{OBJ_SCHEMA_DIR "Guild.schema", oldSchema},
		});
	// Live members are 5 against 9 in the archive, while the id is equal on both sides. The
	// restore text must therefore name members and leave the id out.
	ASSERT_NE(addGuild(11, 5), nullptr);

	ContainerRestoreState *state = objFindContainerInHogFile(path.c_str(), kType, 11);
	ASSERT_NE(state, nullptr);
	EXPECT_EQ(state->isSnap, 0);
	char *text = NULL;
	{
		HkAssertRecorder rec;
		EXPECT_TRUE(objContainerGetRestoreStringFromState(kType, 11, state, &text, NULL, false, true));
		EXPECT_EQ(rec.contains("Trying to restore Guild[11], but it unexpectedly already exists."), 1);
	}
	ASSERT_NE(text, nullptr);
	EXPECT_NE(strstr(text, "members"), nullptr) << text;
	EXPECT_NE(strstr(text, "9"), nullptr) << text;
	EXPECT_EQ(strstr(text, "id"), nullptr) << "only the difference: " << text;
	estrDestroy(&text);

	// The same archived state restored as id 21, which does not exist.
	{
		HkAssertRecorder rec;
		EXPECT_TRUE(objContainerGetRestoreStringFromState(kType, 21, state, &text, NULL, false, true));
		// The call asks for the alert just as the one above did, but no container 21 is live, so
		// there is nothing to report.
		EXPECT_EQ(rec.count(), 0);
	}
	ASSERT_NE(text, nullptr);
	EXPECT_NE(strstr(text, "21"), nullptr) << "the requested id: " << text;
	EXPECT_NE(strstr(text, "9"), nullptr) << text;
	estrDestroy(&text);
	StructDestroy(parse_ContainerRestoreState, state);

	// An older table's entry (a float the current table reads as an
	// integer, a field since dropped): read with the archived table and
	// converted.
	{
		HkAssertRecorder rec;
		Guild *probe = (Guild *)StructCreate(parse_OffGuild);
		// A result of 1 would be a clean read. This shows that the current table alone cannot take
		// the text, so the success below must come through the archived schema.
		EXPECT_NE(ParserReadText(oldGuildText(12, 33.5f, 7, 4).c_str(), parse_OffGuild, probe, 0x4000, "probe",
					  __FUNCTION__, __LINE__),
			1);
		StructDestroy(parse_OffGuild, probe);
	}
	state = objFindContainerInHogFile(path.c_str(), kType, 12);
	ASSERT_NE(state, nullptr);
	{
		HkAssertRecorder rec;
		// The container comes back detached, that is, outside the repository.
		// objRemoveAllContainersOfType would not reach it, so the test destroys it itself.
		Container *c = objContainerGetRestoreContainer(kType, 12, state, objFindContainerStore(kType), NULL);
		ASSERT_NE(c, nullptr);
		EXPECT_NE(c->flags & CONTAINER_FLAG_DETACHED, 0u);
		EXPECT_EQ(((Guild *)c->containerData)->members, 33);
		EXPECT_EQ(((Guild *)c->containerData)->id, 12);
		EXPECT_EQ(((Guild *)c->containerData)->level, 7);
		objDestroyContainer(c, __FILE__, __LINE__);
	}
	StructDestroy(parse_ContainerRestoreState, state);
	// A value the current table cannot hold does not convert.
	state = objFindContainerInHogFile(path.c_str(), kType, 13);
	ASSERT_NE(state, nullptr);
	{
		HkAssertRecorder rec;
		EXPECT_EQ(objContainerGetRestoreContainer(kType, 13, state, objFindContainerStore(kType), NULL), nullptr);
		EXPECT_EQ(rec.contains("Could not upgrade container Guild[13] in file "), 1);
	}
	StructDestroy(parse_ContainerRestoreState, state);

	// Failures.
	ContainerRestoreState *missing = (ContainerRestoreState *)StructCreate(parse_ContainerRestoreState);
	missing->hog_file = StructAllocString((dir + "none.hogg").c_str());
	missing->filename = StructAllocString("Guild/11.con");
	{
		HkAssertRecorder rec;
		EXPECT_FALSE(objContainerGetRestoreStringFromState(kType, 11, missing, &text, NULL, false, false));
		EXPECT_EQ(rec.contains("for restoring container Guild[11]: hog error 0, file does not exist"), 1);
		StructFreeString(missing->hog_file);
		missing->hog_file = StructAllocString(path.c_str());
		StructFreeString(missing->filename);
		missing->filename = StructAllocString("Guild/99.con");
		EXPECT_FALSE(objContainerGetRestoreStringFromState(kType, 99, missing, &text, NULL, false, false));
		EXPECT_EQ(rec.contains(("Could not find container Guild[99] in file " + path + " for restoring.").c_str()), 1);
		EXPECT_FALSE(objContainerGetRestoreStringFromState(kType, 99, missing, NULL, NULL, false, false));
		EXPECT_EQ(rec.contains("Invalid output string."), 1);
	}
	// The pointer has been null since the last estrDestroy, and the failed calls must leave it so.
	EXPECT_EQ(text, nullptr);
	StructDestroy(parse_ContainerRestoreState, missing);
	objRemoveAllContainersOfType(kType);
	objCloseContainerSource();
	hkClearFolder(dir);
}

// Unpacked and packed containers go into the offline archive whole and
// come out again; only one offline archive stays in the directory.
TEST(OfflineHog, WritingAndRemovingContainers)
{
	std::string dir = hkTestFolder("objoff");
	ASSERT_TRUE(objSetContainerSourceToHogFile((dir + "db.hogg").c_str(), 60, NULL, NULL));
	// Two finished offline archives a day apart and a leftover temporary file. Opening must pick
	// the later archive and move the earlier one into "old"; the temporary file goes through
	// objRemoveOfflineTempFiles.
	writeHog(dir + "db_4_2026-12-27_10-00-00_offline.hogg", {{"Guild/1.con", guildText(1, 1)}});
	writeHog(dir + "db_4_2026-12-28_10-00-00_offline.hogg", {{"Guild/2.con", guildText(2, 2)}});
	ASSERT_TRUE(hkWriteBytes(dir + "db_4_2026-12-28_11-00-00_offline.temp.hogg", "x"));
	char *name = NULL;
	objMakeSnapshotHogName(NULL, &name, at("2026-12-28 10:00:00"));
	writeHog(name, {});
	std::string snapshot = name;
	estrDestroy(&name);

	objRemoveOfflineTempFiles();
	// A value the open call would not be expected to give, so a 0 afterwards proves that it was
	// written.
	int err = -7;
	HogFile *hog = objOpenOfflineHog(true, false, &err);
	ASSERT_NE(hog, nullptr);
	EXPECT_EQ(err, 0);
	std::string offline = dir + "db_4_2026-12-28_10-00-00_offline.hogg";
	EXPECT_EQ(std::string(gContainerSource.offlinePath), offline);
	EXPECT_EQ(filesIn(dir + "old"), std::vector<std::string>{"db_4_2026-12-27_10-00-00_offline.hogg"});
	// The snapshot has the same date as the kept offline archive and must stay: moving old
	// archives away concerns offline ones. Its folder is cut off because filesIn gives bare names.
	std::vector<std::string> expected = {"db_4_2026-12-28_10-00-00_offline.hogg", snapshot.substr(dir.size())};
	std::sort(expected.begin(), expected.end());
	EXPECT_EQ(filesIn(dir), expected) << "the temporary file is gone";

	DatabaseFileList *list = objGetDatabaseFileList();
	EXPECT_EQ(eaSize(&list->files), 2);
	StructDestroy(parse_DatabaseFileList, list);

	Container *unpacked = addGuild(31, 4);
	ASSERT_NE(unpacked, nullptr);
	Container *packed = addGuild(32, 8);
	ASSERT_NE(packed, nullptr);
	// Unloading leaves just the packed bytes: containerData becomes null and fileData is set. That
	// puts container 32 on the packed path of the writer, while 31 stays unpacked.
	objUnloadContainer(packed);
	ASSERT_EQ(packed->containerData, nullptr);
	ASSERT_NE(packed->fileData, nullptr);
	EXPECT_EQ(objWriteContainerToOfflineHog(kType, 31), 0);
	EXPECT_EQ(objWriteContainerToOfflineHog(kType, 32), 0);
	EXPECT_EQ(packed->containerData, nullptr) << "written as it is packed";
	// Entry 2 was put there by writeHog at the start, so the first removal finds it; the second
	// has nothing left to remove and returns -1.
	EXPECT_EQ(objRemoveContainerFromOfflineHog(kType, 2), 0);
	EXPECT_EQ(objRemoveContainerFromOfflineHog(kType, 2), -1);
	objFlushOfflineHog();
	// The archive is flushed and closed before entryOf opens the same file to check what reached
	// the disk.
	objCloseOfflineHog();
	EXPECT_EQ(entryOf(offline, "Guild/31.con"), guildText(31, 4));
	EXPECT_EQ(entryOf(offline, "Guild/32.con"), guildText(32, 8));
	EXPECT_EQ(entryOf(offline, "Guild/2.con"), "<missing>");

	ContainerRestoreState *state = objFindContainerInOfflineHog(kType, 32);
	ASSERT_NE(state, nullptr);
	EXPECT_EQ(std::string(state->hog_file), offline);
	StructDestroy(parse_ContainerRestoreState, state);
	objRemoveAllContainersOfType(kType);
	objCloseContainerSource();
	hkClearFolder(dir);
}

// A container version goes in under its versioned name with its marker.
TEST(OfflineHog, ContainerVersionWithItsMarker)
{
	std::string dir = hkTestFolder("objoff");
	ASSERT_TRUE(objSetContainerSourceToHogFile((dir + "db.hogg").c_str(), 60, NULL, NULL));
	Container *c = addGuild(41, 14);
	ASSERT_NE(c, nullptr);
	HogFile *hog = hogFileRead((dir + "v.hogg").c_str(), NULL, 1, NULL, 0);
	ASSERT_NE(hog, nullptr);
	// Writes two entries, the text under version 12 and a marker holding "12". The search further
	// down must follow that marker back to the same entry.
	EXPECT_EQ(objWriteContainerVersionToHog(hog, c, 12), 0);
	hogFileDestroy(hog, 1);
	EXPECT_EQ(entryOf(dir + "v.hogg", "Guild/41.v12.con"), guildText(41, 14));
	EXPECT_EQ(entryOf(dir + "v.hogg", "Guild/41.lcon"), "12");
	ContainerRestoreState *state = objFindContainerInHogFile((dir + "v.hogg").c_str(), kType, 41);
	ASSERT_NE(state, nullptr);
	EXPECT_EQ(lower(state->filename), "guild/41.v12.con");
	StructDestroy(parse_ContainerRestoreState, state);
	objRemoveAllContainersOfType(kType);
	objCloseContainerSource();
	hkClearFolder(dir);
}

TEST(OfflineHog, Windows)
{
	struct {
		// Both ends are outside the window. With high above low, a value lies in it when it is
		// between them. Otherwise the window wraps: it takes values above low or below high, so
		// for 5 and 10 both 3 and 12 are in and 7 is out.
		uint32_t high, low, value;
		bool in;
	} circular[] = {
		{10, 5, 7, true},
		{10, 5, 5, false},
		{10, 5, 10, false},
		{10, 5, 3, false},
		{5, 10, 3, true},
		{5, 10, 12, true},
		{5, 10, 7, false},
		{5, 5, 4, true},
	};
	for (const auto &row : circular)
		EXPECT_EQ(objIsInCircularWindow(row.high, row.low, row.value), row.in)
			<< row.high << " " << row.low << " " << row.value;

	int offset = timeLocalOffsetSeconds();
	// 14:30 local on some day; the last run two days before.
	uint32_t now = at("2026-12-20 14:30:00") - (uint32_t)offset;
	// The date strings are read as UTC, so taking the local offset off gives the moment at which a
	// local clock shows that time.
	uint32_t dayStart = at("2026-12-20 00:00:00") - (uint32_t)offset;
	// Now is 14:30. A window from 12 for 2 hours still counts hour 14, one from 12 for 1 hour does
	// not. With 2 days asked, a run one day back is too recent; with 1 day, so is a run at 23:00
	// the evening before. 0 days turns the window off.
	struct {
		int days;
		uint32_t last;
		int start, hours;
		bool in;
	} daily[] = {
		{0, 0, 0, 24, false},
		{1, dayStart - 86400, 14, 1, true},
		{1, dayStart - 86400, 15, 1, false},
		{1, dayStart - 86400, 12, 2, true},
		{1, dayStart - 86400, 12, 1, false},
		{2, dayStart - 86400, 14, 1, false},
		{2, dayStart - 2 * 86400, 14, 1, true},
		{1, dayStart - 3600, 14, 1, false},
	};
	for (const auto &row : daily)
		EXPECT_EQ(objIsInDailyWindowAt(row.days, row.last, row.start, row.hours, now), row.in)
			<< row.days << " " << row.start << " " << row.hours;
	uint32_t today = objTodayLocalDayStart();
	EXPECT_LE(today, timeSecondsSince2000());
	EXPECT_GT(today + 86400, timeSecondsSince2000());
}

// The packed copy of an unpacked container is released, unless caching is
// off.
TEST(OfflineHog, FreeZippedContainerData)
{
	Container *c = addGuild(51, 1);
	ASSERT_NE(c, nullptr);
	// Stands in for the packed copy. It comes from the tracked allocator because
	// FreeZippedContainerData gives it back.
	c->fileData = (char *)memTrackMalloc(16, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	c->fileSize = 16;
	// A global flag: it must be 0 again before the second call, and for the tests that follow.
	DisableZippedDataCachingInSaveThreads = 1;
	FreeZippedContainerData(c);
	EXPECT_NE(c->fileData, nullptr);
	DisableZippedDataCachingInSaveThreads = 0;
	FreeZippedContainerData(c);
	EXPECT_EQ(c->fileData, nullptr);
	EXPECT_EQ(c->fileSize, 0u);
	EXPECT_EQ(c->busy, 0u);
	objRemoveAllContainersOfType(kType);
}
