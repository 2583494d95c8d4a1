// Database dumps: the replayable dump (its records read back), the SQL data
// and schema files, the web data of player characters, and the update report
// over the pending logs.
#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_parserenv.h"
#include "hk_readall.h"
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
#include "filewrapper.h"
#include "objContainer.h"
#include "objContainerDump.h"
#include "objContainerIO.h"
#include "objContainerSource.h"
#include "objPath.h"
#include "objSchema.h"
#include "parsetableinfo.h"
#include "structmemory.h"
#include "textparser.h"
#include "timing.h"
#include "objPath_h_ast.h"

namespace {

// Guild data for the replay and SQL dumps. It has a key, a plain number and a string that may be
// NULL, so the tests can see how each is written and that a NULL motto gives no line at all.
struct DumpGuild {
	int id;
	int members;
	char *motto;
};
// clang-format off
ParseTable parse_DumpGuild[] = {
	{ "DumpGuild", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(DumpGuild), 0, NULL, 0, NULL },
	{ "id",      TOK_INT_X | TOK_KEY | TOK_PERSIST, offsetof(DumpGuild, id), 0, NULL, 0, NULL },
	{ "members", TOK_INT_X | TOK_PERSIST, offsetof(DumpGuild, members), 0, NULL, 0, NULL },
	{ "motto",   TOK_STRING_X | TOK_INDIRECT | TOK_PERSIST, offsetof(DumpGuild, motto), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

// A player: level at .pInventoryV2.ppLiteBags[Numeric].ppIndexedLiteSlots[Level].count,
// names at .pSaved.savedName and .pPlayer.publicAccountName.
struct LiteSlot {
	// The name is the key of the slot table, which lets [Level] in the path pick a slot by name.
	// The bag's name does the same for [Numeric].
	char *name;
	int count;
};
struct LiteBag {
	char *name;
	LiteSlot **ppIndexedLiteSlots;
};
struct Inventory {
	LiteBag **ppLiteBags;
};
struct Saved {
	char *savedName;
};
struct PlayerInfo {
	char *publicAccountName;
};
struct Player {
	// The same number as the container's id; it is the middle field of a written web data line, as
	// in "Ann:12:@ann".
	int myContainerId;
	// This pointer and the two below may each be NULL. The path through a NULL one does not
	// resolve, and that is how the web data test provokes its error lines.
	Inventory *pInventoryV2;
	Saved *pSaved;
	PlayerInfo *pPlayer;
};
// clang-format off
ParseTable parse_DumpLiteSlot[] = {
	{ "DumpLiteSlot", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(LiteSlot), 0, NULL, 0, NULL },
	{ "name",  TOK_STRING_X | TOK_INDIRECT | TOK_KEY, offsetof(LiteSlot, name), 0, NULL, 0, NULL },
	{ "count", TOK_INT_X, offsetof(LiteSlot, count), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// The tables run from the innermost struct outwards, because the row of a nested struct names the
// table of its child, which must be declared before it.
ParseTable parse_DumpLiteBag[] = {
	{ "DumpLiteBag", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(LiteBag), 0, NULL, 0, NULL },
	{ "name", TOK_STRING_X | TOK_INDIRECT | TOK_KEY, offsetof(LiteBag, name), 0, NULL, 0, NULL },
	{ "ppIndexedLiteSlots", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(LiteBag, ppIndexedLiteSlots), sizeof(LiteSlot), parse_DumpLiteSlot, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_DumpInventory[] = {
	{ "DumpInventory", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Inventory), 0, NULL, 0, NULL },
	{ "ppLiteBags", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(Inventory, ppLiteBags), sizeof(LiteBag), parse_DumpLiteBag, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_DumpSaved[] = {
	{ "DumpSaved", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Saved), 0, NULL, 0, NULL },
	{ "savedName", TOK_STRING_X | TOK_INDIRECT, offsetof(Saved, savedName), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_DumpPlayerInfo[] = {
	{ "DumpPlayerInfo", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(PlayerInfo), 0, NULL, 0, NULL },
	{ "publicAccountName", TOK_STRING_X | TOK_INDIRECT, offsetof(PlayerInfo, publicAccountName), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_DumpPlayer[] = {
	{ "DumpPlayer", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Player), 0, NULL, 0, NULL },
	{ "myContainerId", TOK_INT_X | TOK_KEY, offsetof(Player, myContainerId), 0, NULL, 0, NULL },
	{ "pInventoryV2", TOK_STRUCT_X | TOK_INDIRECT, offsetof(Player, pInventoryV2), sizeof(Inventory), parse_DumpInventory, 0, NULL },
	{ "pSaved", TOK_STRUCT_X | TOK_INDIRECT, offsetof(Player, pSaved), sizeof(Saved), parse_DumpSaved, 0, NULL },
	{ "pPlayer", TOK_STRUCT_X | TOK_INDIRECT, offsetof(Player, pPlayer), sizeof(PlayerInfo), parse_DumpPlayerInfo, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

const GlobalType kType = GLOBALTYPE_GUILD;

struct Env : testing::Environment {
	void SetUp() override
	{
		hkParserTestSetUp();
		objContainerInitPool();
		objContainerSourceSetDefaults();
		ParserSetTableInfoEx(parse_DumpGuild, sizeof(DumpGuild), "DumpGuild", NULL, __FILE__, 0);
		ParserSetTableInfoEx(parse_DumpLiteSlot, sizeof(LiteSlot), "DumpLiteSlot", NULL, __FILE__, 0);
		ParserSetTableInfoEx(parse_DumpLiteBag, sizeof(LiteBag), "DumpLiteBag", NULL, __FILE__, 0);
		ParserSetTableInfoEx(parse_DumpInventory, sizeof(Inventory), "DumpInventory", NULL, __FILE__, 0);
		ParserSetTableInfoEx(parse_DumpSaved, sizeof(Saved), "DumpSaved", NULL, __FILE__, 0);
		ParserSetTableInfoEx(parse_DumpPlayerInfo, sizeof(PlayerInfo), "DumpPlayerInfo", NULL, __FILE__, 0);
		ParserSetTableInfoEx(parse_DumpPlayer, sizeof(Player), "DumpPlayer", NULL, __FILE__, 0);
		// From here on a guild container holds a DumpGuild and a player container a Player. Team
		// gets no schema, and the SQL test relies on that for its second refusal.
		objRegisterNativeSchema(kType, parse_DumpGuild, NULL, NULL, NULL, NULL, 0);
		objRegisterNativeSchema(GLOBALTYPE_ENTITYPLAYER, parse_DumpPlayer, NULL, NULL, NULL, NULL, 0);
	}
};
// Built during static initialisation, so the environment is registered before the tests run and
// its SetUp comes ahead of the first one. The test framework owns and deletes the object.
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new Env);
HkLogWriterIn *const kLogs = hkLogWriterIn("objdumplog");

void addGuild(int id, int members, const char *motto)
{
	DumpGuild *g = (DumpGuild *)StructCreate(parse_DumpGuild);
	g->id = id;
	g->members = members;
	// The motto is copied, so the struct never points at the caller's literal. NULL stays NULL and
	// leaves the field out of the dump.
	g->motto = motto ? StructAllocString(motto) : NULL;
	ASSERT_NE(objAddExistingContainerToRepository(kType, (uint32_t)id, g), nullptr);
}

// The single file of the directory whose name passes the test.
std::string onlyFile(const std::string &dir, bool (*test)(const char *))
{
	std::string found;
	// Counts the matches, so that several files can be told from one: zero or several both give an
	// empty string, and callers need only check for empty.
	int count = 0;
	WIN32_FIND_DATAA fd;
	// The pattern is the directory followed by a star, so dir must end with a separator.
	HANDLE h = FindFirstFileA((dir + "*").c_str(), &fd);
	if (h == INVALID_HANDLE_VALUE)
		return found;
	do {
		// Subdirectories are skipped before the name test, so a folder with a fitting name does
		// not count as a match.
		if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && test(fd.cFileName)) {
			found = dir + fd.cFileName;
			count++;
		}
	} while (FindNextFileA(h, &fd));
	FindClose(h);
	return count == 1 ? found : std::string();
}

} // namespace

// An empty database dumps an empty file; two containers give two records
// that the strict log reading gives back as two transactions of the dump's
// time.
TEST(ContainerDump, ReplayableDumpRecords)
{
	std::string dir = hkTestFolder("objdump");
	objSetContainerSourcePath((dir + "db.hogg").c_str());
	objRemoveAllContainersOfType(kType);
	std::string out = dir + "dumps/";
	// Only the directory part of the path matters: "any" does not show up as the file's name, so
	// the test has to look for the file that was made.
	std::string result = objDumpDatabase((out + "any").c_str());
	std::string first = onlyFile(out, objIsPendingDump);
	ASSERT_FALSE(first.empty()) << "a pending dump in the directory of the path, made when missing";
	EXPECT_EQ(result, "\n0 containers dumped to :" + first + ".\n");
	// The fallback text "missing" keeps an absent file apart from an empty one.
	EXPECT_EQ(hkReadWholeFile(first.c_str(), "missing"), "");
	// The empty dump has to go before the second one is made. With two pending dumps in the
	// directory onlyFile would give an empty string.
	DeleteFileA(first.c_str());

	addGuild(41, 12, "one \"two\"");
	addGuild(42, 3, NULL);
	// The clock is read on both sides of the dump, so the record's time can be checked as a range
	// without knowing the exact second.
	uint32_t before = timeSecondsSince2000();
	result = objDumpDatabase((out + "any").c_str());
	uint32_t after = timeSecondsSince2000();
	std::string path = onlyFile(out, objIsPendingDump);
	ASSERT_FALSE(path.empty());
	EXPECT_EQ(result, "\n2 containers dumped to :" + path + ".\n");
	std::string text = hkReadWholeFile(path.c_str(), "missing");
	// The date starts after "1 " at offset 2 and is 19 characters long, so it ends at 21; the size
	// check keeps the cut within the text.
	ASSERT_GT(text.size(), 22u);
	std::string date = text.substr(2, 19);
	uint32_t when = timeGetSecondsSince2000FromDateString(date.c_str());
	EXPECT_TRUE(when >= before && when <= after) << date;
	// Both records carry the same date and are numbered from 1. A quote in a string is written as
	// \q, the NULL motto of guild 42 has no line, and each record ends with an extra \r\n after
	// the newline of its last operation.
	std::string expected = "1 " + date +
		": dbUpdateContainer 24 41 set .id = \"41\"\nset .members = \"12\"\n"
		"set .motto = \"one \\qtwo\\q\"\n\r\n" +
		"2 " + date +
		": dbUpdateContainer 24 42 set .id = \"42\"\n"
		"set .members = \"3\"\n\r\n";
	EXPECT_EQ(text, expected);

	// The list is both the request and the answer: CommandList names the wanted transactions, and
	// the reading fills List and Times.
	StringQueryList list = {};
	eaPush(&list.CommandList, StructAllocString("dbUpdateContainer "));
	FileWrapper *file = x_fopen(path.c_str(), "r");
	ASSERT_NE(file, nullptr);
	EXPECT_EQ(objCollectQueryLines(&list, file, path.c_str()), 2);
	x_fclose(file);
	ASSERT_EQ(eaSize(&list.List), 2);
	// The header and the closing \r\n are gone, but the newline of the last operation stays. The
	// \q is still escaped, since reading the log does not decode the operations.
	EXPECT_STREQ(list.List[0],
		"dbUpdateContainer 24 41 set .id = \"41\"\nset .members = \"12\"\n"
		"set .motto = \"one \\qtwo\\q\"\n");
	EXPECT_STREQ(list.List[1], "dbUpdateContainer 24 42 set .id = \"42\"\nset .members = \"3\"\n");
	// Times runs parallel to List, with one entry for each transaction.
	EXPECT_EQ((uint32_t)list.Times[0], when);
	EXPECT_EQ((uint32_t)list.Times[1], when);
	// The list itself lives on the stack, so only its contents are released.
	StructDeInitVoid(parse_StringQueryList, &list);

	objRemoveAllContainersOfType(kType);
	objSetContainerSourcePath(NULL);
	hkClearFolder(dir);
}

// The SQL insert text of one type and the SQL schema of one type, and the
// refusals of both.
TEST(ContainerDump, SqlDataAndSchema)
{
	std::string dir = hkTestFolder("objdump");
	// The guild store is shared by the tests of this program. Leftover guilds would change the
	// count and the insert text checked below.
	objRemoveAllContainersOfType(kType);
	// Two different refusals: the first name is no type at all, the second is a type that has no
	// schema registered.
	EXPECT_STREQ(objDumpDatabaseToSQL("NoSuchType", (dir + "x").c_str()), "Bad named type.");
	EXPECT_STREQ(objDumpDatabaseToSQL("Team", (dir + "x").c_str()), "Type had no schema.");
	addGuild(7, 2, "a\\b");
	// As with the replayable dump, "x" only supplies the directory. The file is named after the
	// type, here Guild_dump.sql.
	std::string result = objDumpDatabaseToSQL("Guild", (dir + "sql/x").c_str());
	EXPECT_EQ(result, "\n1 containers dumped to :" + dir + "sql/Guild_dump.sql.\n");
	// The key column is written as struct_id, not id, and the single backslash of the motto is
	// doubled for SQL.
	EXPECT_EQ(hkReadWholeFile((dir + "sql/Guild_dump.sql").c_str(), "missing"),
		"INSERT INTO pt_DumpGuild SET\n  struct_id=7,\n  members=2,\n  motto='a\\\\b';\n\n");

	// The same two refusals, reported here as false instead of a message.
	EXPECT_FALSE(dbDumpSchemaToSQL("NoSuchType", dir.c_str()));
	EXPECT_FALSE(dbDumpSchemaToSQL("Team", dir.c_str()));
	std::string schemaDir = dir + "schema";
	// The schema dump is given a directory, not a file path, and the test makes that directory
	// first.
	CreateDirectoryA(schemaDir.c_str(), NULL);
	EXPECT_TRUE(dbDumpSchemaToSQL("Guild", schemaDir.c_str()));
	std::string schema = hkReadWholeFile((schemaDir + "\\Guild.sql").c_str(), "missing");
	// Only two pieces of the schema are looked for, so the rest of its text can change without
	// failing this test.
	EXPECT_NE(schema.find("CREATE TABLE `pt_DumpGuild` (\n"), std::string::npos) << schema;
	EXPECT_NE(schema.find("DROP TABLE IF EXISTS PivotTable;"), std::string::npos);
	objRemoveAllContainersOfType(kType);
	hkClearFolder(dir);
}

namespace {

// Builds a player with chosen parts absent: a negative level leaves out the inventory, a NULL name
// leaves out its struct. Level 0 still builds the bag. The result is handed to the repository by
// the caller.
Player *makePlayer(int id, int level, const char *saved, const char *display)
{
	Player *p = (Player *)StructCreate(parse_DumpPlayer);
	p->myContainerId = id;
	if (level >= 0) {
		p->pInventoryV2 = (Inventory *)StructCreate(parse_DumpInventory);
		LiteBag *bag = (LiteBag *)StructCreate(parse_DumpLiteBag);
		// "Numeric" and "Level" must match the keys in the level's path exactly, or the level
		// would not be found.
		bag->name = StructAllocString("Numeric");
		LiteSlot *slot = (LiteSlot *)StructCreate(parse_DumpLiteSlot);
		slot->name = StructAllocString("Level");
		slot->count = level;
		// eaPush takes the address of the array pointer because the array may be allocated or
		// moved when it grows; it starts out as NULL.
		eaPush(&bag->ppIndexedLiteSlots, slot);
		eaPush(&p->pInventoryV2->ppLiteBags, bag);
	}
	if (saved) {
		p->pSaved = (Saved *)StructCreate(parse_DumpSaved);
		p->pSaved->savedName = StructAllocString(saved);
	}
	if (display) {
		p->pPlayer = (PlayerInfo *)StructCreate(parse_DumpPlayerInfo);
		p->pPlayer->publicAccountName = StructAllocString(display);
	}
	return p;
}

} // namespace

// Level 5 is left out, level 6 is written; fields that do not resolve give
// their comment lines; nothing is written without a source.
TEST(ContainerDump, WebDataOfPlayers)
{
	std::string dir = hkTestFolder("objdump");
	// validSource is not set yet, so the call gives 0 and leaves no file behind.
	EXPECT_EQ(SaveWebDataToFile((dir + "none").c_str()), 0);
	EXPECT_FALSE(hkPathExists(dir + "none.txt"));

	gContainerSource.validSource = 1;
	// Ids 11 and 12 sit on both sides of the level limit. Ids 14, 15 and 16 each lack exactly one
	// part and have the others, so each error line can be traced to a single cause.
	struct Row {
		int id, level;
		const char *saved, *display;
	} rows[] = {
		{11, 5, "Low", "@low"},
		{12, 6, "Ann", "@ann"},
		{13, 40, "Bob", "@bob"},
		{14, -1, "NoBags", "@x"},
		{15, 9, NULL, "@y"},
		{16, 9, "Zed", NULL},
	};
	for (const Row &r : rows)
		ASSERT_NE(objAddExistingContainerToRepository(GLOBALTYPE_ENTITYPLAYER, (uint32_t)r.id,
					  makePlayer(r.id, r.level, r.saved, r.display)),
			nullptr);
	// The path is given without an extension; the text lands in web.txt.
	EXPECT_EQ(SaveWebDataToFile((dir + "web").c_str()), 1);
	std::string text = hkReadWholeFile((dir + "web.txt").c_str(), "missing");
	std::vector<std::string> lines;
	// Cuts the text at newlines. A last line without a newline gives npos, so substr takes the
	// rest and the loop ends.
	for (size_t at = 0; at < text.size();) {
		size_t end = text.find('\n', at);
		lines.push_back(text.substr(at, end - at));
		at = end == std::string::npos ? text.size() : end + 1;
	}
	// Sorting makes the checks independent of the order in which the containers were visited. '#'
	// sorts before letters, and "character", "display" and "level" fall in that order, so the
	// errors come first, for ids 15, 16 and 14.
	std::sort(lines.begin(), lines.end());
	// Six players give five lines: the one of level 5 is dropped without even a comment line.
	ASSERT_EQ(lines.size(), 5u) << text;
	// Only the start of each error line is checked; what follows the semicolon is left open.
	EXPECT_EQ(lines[0].rfind("# Error getting character name for container: 15; ", 0), 0u) << lines[0];
	EXPECT_EQ(lines[1].rfind("# Error getting display name for container: 16; ", 0), 0u) << lines[1];
	EXPECT_EQ(lines[2].rfind("# Error getting level for container: 14; ", 0), 0u) << lines[2];
	EXPECT_EQ(lines[3], "Ann:12:@ann");
	EXPECT_EQ(lines[4], "Bob:13:@bob");
	objRemoveAllContainersOfType(GLOBALTYPE_ENTITYPLAYER);
	// Puts the flag back to 0, the state in which the first check of this test expects no file.
	gContainerSource.validSource = 0;
	hkClearFolder(dir);
}

// The report over two pending logs: only update transactions, each with its
// own header's time; rates, peaks, median, spread, the size groups with
// their percentile marks, and the largest updates by cost and by size.
TEST(ContainerDump, UpdateReportOverPendingLogs)
{
	std::string dir = hkTestFolder("objdump");
	objSetContainerSourcePath((dir + "db.hogg").c_str());
	// Times: 2000-01-01 00:01:40 is 100 seconds since 2000.
	ASSERT_TRUE(hkWriteBytes(dir + "db_1_2010-06-01_00-00-00_inc_pending.log",
		"1 2000-01-01 00:01:40: dbUpdateContainer 5 1 set .a = 1\r\n  set .b = 2\r\nset .c = 3\r\n"
		"\r\n"
		"2 2000-01-01 00:01:40: dbUpdateContainerOwner 5 2 x\r\n"));
	// Four of these records exercise the filter. The destroy record is not counted, the record
	// dated "yesterday" cannot be parsed and raises an alert, and number 5 after it is still read,
	// so one bad record does not end the file.
	ASSERT_TRUE(hkWriteBytes(dir + "db_1_2010-06-01_01-00-00_inc_pending.lcg",
		"3 2000-01-01 00:01:41: dbUpdateContainer 5 3 set .a = 1\nset .b = 2\nset .c = 3\n"
		"4 2000-01-01 00:01:45: dbDestroyContainer 5 9\n"
		"7 yesterday: dbUpdateContainer 5 3\n"
		"5 2000-01-01 00:01:50: dbUpdateContainer 5 4 set .a = 1\nset .b = 2\n"));
	// This name is pending too but ends in .hogg. Its update must stay out of the report, or the
	// total would be 5 and not 4.
	ASSERT_TRUE(hkWriteBytes(dir + "db_1_2010-06-01_02-00-00_inc_pending.hogg",
		"1 2000-01-01 00:01:40: dbUpdateContainer 5 1\n"));
	{
		// The recorder lives in its own block, so it covers just this one call.
		HkAssertRecorder rec;
		objWriteUpdateReport();
		std::string alert = "Failed to parse log file: " + dir +
			"db_1_2010-06-01_01-00-00_inc_pending.lcg\nline 5: " + "7 yesterday: dbUpdateContainer 5 3";
		EXPECT_EQ(rec.contains(alert.c_str()), 1);
	}
	// The four updates as the report prints them, with \r\n turned into a newline and the indent
	// before "set .b" dropped. They have 3, 1, 3 and 2 lines, 9 in all, at seconds 100, 100, 101
	// and 110.
	const std::string a = "dbUpdateContainer 5 1 set .a = 1\nset .b = 2\nset .c = 3\n";
	const std::string b = "dbUpdateContainerOwner 5 2 x\n";
	const std::string c = "dbUpdateContainer 5 3 set .a = 1\nset .b = 2\nset .c = 3\n";
	const std::string d = "dbUpdateContainer 5 4 set .a = 1\nset .b = 2\n";
	const std::string close = " <<<<<<<<<<\n\n\n\n\n\n\n\n\n\n";
	// The span is 110 - 100 = 10 seconds, so 4 updates give 0.40 and 9 commands 0.90. The peak is
	// the plain total of the busiest 5 seconds, not divided by 5: a, b and c make 3 updates and 3
	// + 1 + 3 = 7 commands. Of the sizes 1, 2, 3, 3 the median is given as 2. The spread divides
	// by the full count: the square root of 2.75 / 4 is 0.83.
	std::string expected =
		"Stats for log range: 2000-01-01 00:01:40 to 2000-01-01 00:01:50\n"
		"ObjectDB update stats for 4 updates:\n"
		"Average updates per second:   0.40 over     10 seconds\n"
		"Average commands per second:   0.90\n"
		"Peak updates/commands per second:   3.00/  7.00 (5 second interval)\n"
		"Median commands per update: 2\n"
		"Average commands per update:   2.25; stddev:   0.83\n"
		"Total commands: 9\n"
		"\n\t3 lines:2 updates ( 50.00% updates| 66.67% commands)\t\t[top 50%-ile by size;  66.67% of commands]"
		"\n\t2 lines:1 update ( 25.00% updates| 22.22% commands)\t\t[top 25%-ile by size;  88.89% of commands]"
		"\n\t1 lines:1 update ( 25.00% updates| 11.11% commands)\t\t[top  0%-ile by size; 100.00% of commands]"
		"\n"
		"\n\n\n 20 largest updates by cost:\n"
		"========== #1: 6 aggregate lines ==========\n" +
		a + "\n<<<<<<<<<< #1" + close + "========== #2: 2 aggregate lines ==========\n" + d + "\n<<<<<<<<<< #2" +
		close + "========== #3: 1 aggregate lines ==========\n" + b + "\n<<<<<<<<<< #3" + close +
		"20 largest updates by size:\n"
		"========== #1: 3 lines ==========\n" +
		a + "\n<<<<<<<<<< #1" + close + "========== #2: 3 lines ==========\n" + c + "\n<<<<<<<<<< #2" + close +
		"========== #3: 2 lines ==========\n" + d + "\n<<<<<<<<<< #3" + close + "========== #4: 1 lines ==========\n" +
		b + "\n<<<<<<<<<< #4" + close;
	// The percentile mark is the share of smaller updates: 50 for three lines, 25 for two, 0 for
	// one. The command share beside it adds up from the largest size: 6/9, 8/9, 9/9. By cost, a
	// also stands for c, 2 updates of 3 lines making 6, so three entries appear; by size each
	// update has its own entry.
	EXPECT_EQ(hkReadWholeFile((dir + "dbUpdateReport.txt").c_str(), "missing"), expected);

	// No pending log: the report says so.
	hkClearFolder(dir);
	objWriteUpdateReport();
	EXPECT_EQ(hkReadWholeFile((dir + "dbUpdateReport.txt").c_str(), "missing"), "No stats parsed from logs.\n");
	objSetContainerSourcePath(NULL);
	hkClearFolder(dir);
}

// One update: its line count is the median, the spread is 0, and a span of
// no seconds divides by one second.
TEST(ContainerDump, ReportOfASingleUpdate)
{
	StringQueryList list = {};
	// The first line with its operation and the "set .b" line make 2 commands; the \r and the
	// blank line at the end add none.
	eaPush(&list.List, StructAllocString("dbUpdateContainer 5 1 set .a = 1\r\nset .b = 2\n\n"));
	// One time for the one update; List and Times must stay the same length.
	ea32Push(&list.Times, 50);
	char *text = NULL;
	// The report is written into a string in memory instead of a file on disk.
	FileWrapper *out = fileOpenEString(&text);
	objPrintUpdateStats(&list, out);
	// The file is closed before its text is read, and the text is copied before the string is
	// destroyed.
	x_fclose(out);
	std::string report = text ? text : "";
	estrDestroy(&text);
	// The first and last times are equal, so the span prints as 0 seconds while the rates stay at
	// 1.00 and 2.00. No update is smaller than this one, hence the mark of 0 beside 100% of the
	// commands.
	for (const char *line : {"ObjectDB update stats for 1 updates:\n",
			 "Average updates per second:   1.00 over      0 seconds\n", "Average commands per second:   2.00\n",
			 "Peak updates/commands per second:   1.00/  2.00 (5 second interval)\n", "Median commands per update: 2\n",
			 "Average commands per update:   2.00; stddev:   0.00\n",
			 "\n\t2 lines:1 update (100.00% updates|100.00% commands)\t\t[top  0%-ile by size; 100.00% of commands]\n"})
		EXPECT_NE(report.find(line), std::string::npos) << line << "\n--- in ---\n" << report;
	StructDeInitVoid(parse_StringQueryList, &list);
}
