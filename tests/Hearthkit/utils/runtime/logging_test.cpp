// Logging calls: the line format, escaping, object names and pairs, the
// struct forms, named files, the ring's slots and growth, category names and
// their enum table.
#include <windows.h>

#include <string>
#include <vector>

#include "hk_asserthook.h"
#include "hk_readall.h"
#include "hk_test.h"
#include "hk_startup.h"

#include "GlobalTypes.h"
#include "ThreadManager.h"
#include "earray.h"
#include "estring.h"
#include "logging.h"
#include "logging_h_enums.h"
#include "structdefines.h"
#include "nameValuePair.h"
#include "nameValuePair_h_ast.h"
#include "textparserwrite.h"
#include "timing.h"

// The category numbers that the link, mail, web and report texts are filed under.
static_assert(LOG_BUG == 5 && LOG_ERRORS == 16 && LOG_NETCRC == 20 && LOG_PACKET == 38 && LOG_SMTP == 53 &&
	LOG_HTTP == 129, "log category numbers");

namespace {

// Holds just the latest line, so each check must follow its own logging call directly.
std::string g_captured;
// Stands in the place of the normal output while a test has it installed. The line is copied, and
// the 1 it returns is what the struct forms are expected to pass back to their caller.
int captureOutput(int category, const char *line)
{
	(void)category;
	g_captured = line;
	return 1;
}

// Turns a variable argument list into the va_list that the formatter takes. The formatter creates
// the string from a null pointer, so it is copied and then destroyed here.
std::string formatLine(const char *fmt, ...)
{
	char *out = nullptr;
	va_list ap;
	va_start(ap, fmt);
	logDefaultVprintf(&out, fmt, ap);
	va_end(ap);
	std::string s = out ? out : "";
	estrDestroy(&out);
	return s;
}

// The process id and the tick count give each run a new folder. Log files are named after the log,
// so a folder used before could add old lines to the ones a test counts on. The path ends in a
// separator because callers append file names directly.
std::string tempDir(const char *name)
{
	char tmp[MAX_PATH];
	GetTempPathA(MAX_PATH, tmp);
	std::string d = std::string(tmp) + "hklog_" + name + "_" + std::to_string(GetCurrentProcessId()) + "_" +
		std::to_string(GetTickCount()) + "\\";
	CreateDirectoryA(d.c_str(), nullptr);
	return d;
}

// The array system and the main thread are set up before the writer thread starts. There is no
// destructor, so the writer outlives the test, and later tests in the same process run these calls
// again.
struct Started {
	Started()
	{
		Earray_InitSystem();
		tmRegisterMainThread();
		logStartBackgroundWriter();
	}
};

} // namespace

TEST(LogLine, PrefixAndEscaping)
{
	Earray_InitSystem();
	SetAppGlobalType(GLOBALTYPE_GAMESERVER);
	std::string a = formatLine("hello %d\n", 5);
	// "yymmdd hh:mm:ss" + " " + 6 columns + " G[1]: hello 5\r\n"
	ASSERT_GE(a.size(), 15u + 1 + 6 + 1);
	EXPECT_EQ(a[6], ' ');
	EXPECT_EQ(a[9], ':');
	EXPECT_EQ(a[12], ':');
	EXPECT_EQ(a[15], ' ');
	// The date takes 15 characters and a space follows, so the id column starts at 16. The six
	// columns hold while the line counter stays below 1,000,000.
	std::string rest = a.substr(16);
	size_t sp = rest.find(" G[1]: ");
	ASSERT_NE(sp, std::string::npos);
	EXPECT_EQ(sp, 6u) << a;
	// The LF at the end of the format becomes the line's CR LF; it is neither doubled nor escaped.
	EXPECT_EQ(rest.substr(sp), " G[1]: hello 5\r\n");
	EXPECT_EQ(timeGetSecondsSince2000FromLogDateString(a.c_str()) != 0, true);

	// A line break inside the text would split the record, so it is written as \n, a tab as \t and
	// a quote as \q, and the line is marked " ESC ". The last LF still ends the line.
	std::string b = formatLine("one\ntwo\t\"x\"\n");
	EXPECT_NE(b.find(" G[1] ESC : one\\ntwo\\t\\qx\\q\r\n"), std::string::npos) << b;
	std::string c = formatLine("%s", "");
	// An empty message still makes a full line; " G[1]: " with CR LF is 9 characters.
	EXPECT_EQ(c.substr(c.size() - 9), " G[1]: \r\n");

	// Line numbers grow by one.
	long n1 = atol(formatLine("x").substr(16, 6).c_str());
	long n2 = atol(formatLine("x").substr(16, 6).c_str());
	EXPECT_EQ(n2, n1 + 1);

	// A type number outside the known ones must not break the line: a fixed name is printed in its
	// place. A type without a short form, as the team server below, prints its full name.
	SetAppGlobalType((GlobalType)500);
	EXPECT_NE(formatLine("x").find(" InvalidType[1]: x"), std::string::npos);
	SetAppGlobalType(GLOBALTYPE_TEAMSERVER);
	EXPECT_NE(formatLine("x").find(" TeamServer[1]: x"), std::string::npos);
	// The type belongs to the whole process, so it is put back for the tests that follow.
	SetAppGlobalType(GLOBALTYPE_NONE);
}

TEST(LogLine, ServAndObjectLines)
{
	Started s;
	SetAppGlobalType(GLOBALTYPE_GAMESERVER);
	LogOutputFunc prev = logSetOutputFunc(captureOutput);
	// A server line has no object, which leaves its place empty and gives the two colons in a row.
	servLog(LOG_TEST, "Act", "v=%d", 3);
	EXPECT_NE(g_captured.find(" G[1]: : Act(v=3)\r\n"), std::string::npos) << g_captured;
	servLog(LOG_TEST, "Act", "");
	EXPECT_NE(g_captured.find(": : Act()\r\n"), std::string::npos);

	// A value is put in quotes when it is empty or contains a space, so that a reader can tell
	// where it ends; a quote within it becomes \q. NULL ends the list and must not be left out.
	servLogWithPairs(LOG_TEST, "P", logPair("a", "%d", 1), logPair("b", "%s", "two words"), logPair("c", "%s", ""),
		logPair("d", "%s", "say \"hi\""), NULL);
	EXPECT_NE(g_captured.find(": : P(a 1 b \"two words\" c \"\" d \"say \\qhi\\q\")\r\n"), std::string::npos) << g_captured;
	// The date and the line number differ between two calls, so only the text from the object on
	// is compared with the other form.
	std::string pairs = g_captured.substr(g_captured.find(": : P("));
	servLogWithNameValues(LOG_TEST, "P", "a", "1", "b", "two words", "c", "", "d", "say \"hi\"", NULL);
	EXPECT_EQ(g_captured.substr(g_captured.find(": : P(")), pairs);

	// The name and the account are joined by '@' after the id. In the next call there is no name,
	// the second number 7 follows the id instead, and the extra text gets brackets of its own.
	objLog(LOG_TEST, GLOBALTYPE_ENTITYPLAYER, 12, 0, "Bob", nullptr, "Acct", "Login", "", "ok %d", 1);
	EXPECT_NE(g_captured.find(" G[1]: P[12 Bob@Acct]: Login(ok 1)\r\n"), std::string::npos) << g_captured;
	objLog(LOG_TEST, GLOBALTYPE_TEAM, -3, 7, nullptr, nullptr, nullptr, "Act", "xtra", "");
	EXPECT_NE(g_captured.find(": Team[-3@7][xtra]: Act()\r\n"), std::string::npos) << g_captured;
	// A name that already has brackets is taken as the complete object name, so the type and id
	// are not added.
	objLog(LOG_TEST, GLOBALTYPE_TEAM, 1, 0, "Whole[Name]", nullptr, nullptr, "Act", "", "");
	EXPECT_NE(g_captured.find(": Whole[Name]: Act()\r\n"), std::string::npos) << g_captured;

	char buf[16];
	logMakeObjectName(buf, sizeof(buf), GLOBALTYPE_ENTITYPLAYER, 12, 0, "Bobbobbobbob", nullptr);
	// The result fills the 16 bytes exactly: "P[12 " is 5, "Bobbob" 6, the dots 3, the bracket 1
	// and the NUL 1. The name is shortened so that the closing bracket is kept.
	EXPECT_STREQ(buf, "P[12 Bobbob...]");
	logMakeObjectName(buf, sizeof(buf), GLOBALTYPE_ENTITYPLAYER, 12, 0, "Bo", nullptr);
	EXPECT_STREQ(buf, "P[12 Bo]");
	logSetOutputFunc(prev);
	SetAppGlobalType(GLOBALTYPE_NONE);
}

TEST(LogRing, SlotCountsAndFlags)
{
	// clang-format off
	struct { uint32_t size, slots; } cases[] = {{0, 1}, {1, 1}, {16, 1}, {17, 2}, {48, 2}, {49, 3}, {3u << 20, 98305}};
	// clang-format on
	for (auto &c : cases)
		EXPECT_EQ(LOG_SLOTS_FOR(c.size), c.slots) << c.size;
	// The slot arithmetic above rests on these two numbers; a change to the struct's layout has to
	// fail here.
	EXPECT_EQ(sizeof(LogMsgSlot), 32u);
	EXPECT_EQ(offsetof(LogMsgSlot, msg), 16u);
}

TEST(LogCategories, NamesAndPrefixCheck)
{
	EXPECT_EQ(logCategoryFromName("errors"), 16);
	EXPECT_EQ(logCategoryFromName("TEST"), 7);
	EXPECT_EQ(logCategoryFromName("MAP_TRANSFER"), 173);
	EXPECT_EQ(logCategoryFromName("nope"), -1);
	EXPECT_STREQ(logCategoryName(15), "COMMANDS");
	// 173 is the last category, so the number after it has no name.
	EXPECT_EQ(logCategoryName(174), nullptr);
	int a = -1, b = -1;
	EXPECT_FALSE(logFindPrefixCategoryNames(nullptr, 0, &a, &b));
	{
		HkAssertRecorder rec;
		logCheckCategoryNames(); // the real table passes
		EXPECT_EQ(rec.count(), 0);
	}
	// The comparison ignores case: "Team" is a prefix of "teamserver". The outputs are the
	// positions of the two names in the table.
	const char *bad[] = {"COMBAT", "Team", "teamserver"};
	EXPECT_TRUE(logFindPrefixCategoryNames(bad, 3, &a, &b));
	EXPECT_EQ(a, 1);
	EXPECT_EQ(b, 2);
	HkAssertRecorder rec;
	logCheckCategoryNamesTable(bad, 3);
	ASSERT_GE(rec.count(), 1);
	EXPECT_STREQ(rec.last().msg, "Log category names Team and teamserver can't both exist, one is a prefix of the other");
}

TEST(LogFiles, NamedFilesCategoriesAndOptions)
{
	Started s;
	std::string dir = tempDir("named");
	logSetDir(dir.c_str());
	// The folder was set with backslashes; what comes back uses forward slashes and ends in one,
	// so file names can be appended to it.
	std::string d = logGetDir();
	EXPECT_EQ(d.back(), '/');
	EXPECT_EQ(d.find('\\'), std::string::npos);

	// No name means the default file, a name without an extension gets ".log", a given extension
	// is kept, and a folder in the name is created when needed.
	filelog_printf(nullptr, "to default");
	filelog_printf("custom.txt", "keeps ext");
	filelog_printf("sub/named", "in sub");
	log_printf(LOG_COMMANDS, "category line");
	// The lines are written by another thread, so the files may be read only after the queue is
	// empty.
	logWaitForQueueToEmpty();
	EXPECT_NE(hkReadWholeFile((d + "default.log").c_str()).find(": to default\r\n"), std::string::npos);
	EXPECT_NE(hkReadWholeFile((d + "custom.txt").c_str()).find(": keeps ext\r\n"), std::string::npos);
	EXPECT_NE(hkReadWholeFile((d + "sub/named.log").c_str()).find(": in sub\r\n"), std::string::npos);
	EXPECT_NE(hkReadWholeFile((d + "COMMANDS.log").c_str()).find(": category line\r\n"), std::string::npos);

	{
		HkAssertRecorder rec;
		// A day has 1440 minutes and 1440 % 7 is 5, so the files would not start at the same times
		// each day. The call reports this and returns 0; a period of 0 passes the check.
		EXPECT_EQ(logSetFileOptions("x", 0, 7, 0, 0), 0);
		ASSERT_EQ(rec.count(), 1);
		EXPECT_STREQ(rec.last().msg, "rotateMinutes must be an even divider of 24 hours");
		EXPECT_STREQ(rec.last().expr, "!rotateMinutes || (24*60) % rotateMinutes == 0");
	}
	// 0-length message and a 3 MB one.
	EXPECT_EQ(filelog_write("empty", "", 0, 0), 1);
	std::string big(3 << 20, 'b');
	EXPECT_EQ(filelog_write("big", big.c_str(), 0, 0), 1);
	logWaitForQueueToEmpty();
	// A plain write adds no prefix and no line break, so the file has exactly the size of the
	// text.
	EXPECT_EQ(hkReadWholeFile((d + "big.log").c_str()).size(), big.size());
	EXPECT_GT(logGetMsgQueueSize(), 65536u * 32u); // grew past the maximum
	// The second argument is what comes back when the file can't be read, so this shows that an
	// empty message still creates its file.
	EXPECT_TRUE(hkReadWholeFile((d + "empty.log").c_str(), "missing") != "missing");
	EXPECT_EQ(logGetMsgQueueUsedBytes(), 0u);
}

TEST(LogFiles, StatusString)
{
	Started s;
	std::string st = GetLoggingStatusString();
	EXPECT_EQ(st.rfind("Logging locally to ", 0), 0u) << st;
	// Disabling is a switch for the whole process, so it must be turned back on at the end or
	// later tests would log nothing. While it is off, logging calls return 0.
	logDisableLogging(1);
	EXPECT_STREQ(GetLoggingStatusString(), "LOGGING DISABLED");
	EXPECT_EQ(log_printf(LOG_TEST, "x"), 0);
	EXPECT_EQ(filelog_printf("x", "x"), 0);
	logDisableLogging(0);
}

// The struct forms render through the installed struct text writer: the
// server line escapes the text itself, the object and file lines leave it to
// the line's own escaping (" ESC ").
TEST(LogLine, StructForms)
{
	Started s;
	// The struct text writer has to be installed by these steps before a struct form is used.
	hearthkitAutoRunStep1();
	hearthkitAutoRunStep2();
	SetAppGlobalType(GLOBALTYPE_GAMESERVER);
	NameValuePair pair = {(char *)"Speed", (char *)"fast \"x\""};
	// This is the struct's text after escaping, with line breaks and tabs as backslash pairs. The
	// value contains quotes, so the writer wraps it in <& and &>. The same body is expected from
	// all three forms, which shows that none of them escapes twice.
	const std::string body = "\\r\\n{\\r\\n\\tName Speed\\r\\n\\tValue <&fast \\qx\\q&>\\r\\n}\\r\\n";
	LogOutputFunc prev = logSetOutputFunc(captureOutput);
	EXPECT_EQ(servLogWithStruct(LOG_TEST, "Stat", &pair, parse_NameValuePair), 1);
	EXPECT_NE(g_captured.find(" G[1]: : Stat(" + body + ")\r\n"), std::string::npos) << g_captured;
	EXPECT_EQ(objLogWithStruct(LOG_TEST, GLOBALTYPE_ENTITYPLAYER, 12, 0, "Bob", nullptr, nullptr, "Stat", "x", &pair,
		parse_NameValuePair), 1);
	EXPECT_NE(g_captured.find(" G[1] ESC : P[12 Bob][x]: Stat(" + body + ")\r\n"), std::string::npos) << g_captured;
	// Without a struct the message is empty.
	servLogWithStruct(LOG_TEST, "None", nullptr, parse_NameValuePair);
	EXPECT_NE(g_captured.find(" G[1]: : None()\r\n"), std::string::npos) << g_captured;
	logSetOutputFunc(prev);

	std::string dir = tempDir("struct");
	logSetDir(dir.c_str());
	EXPECT_EQ(filelog_printStruct("structs", "Stat", &pair, parse_NameValuePair), 1);
	logWaitForQueueToEmpty();
	std::string file = hkReadWholeFile((std::string(logGetDir()) + "structs.log").c_str());
	EXPECT_NE(file.find(" G[1] ESC : : Stat(" + body + ")\r\n"), std::string::npos) << file;
	SetAppGlobalType(GLOBALTYPE_NONE);
}

// The category enum's table: registered under its name at step 2, one key
// per category with its number, and nothing else.
TEST(LogCategories, EnumTableHoldsTheCategoryNames)
{
	hearthkitAutoRunStep1();
	hearthkitAutoRunStep2();
	StaticDefine *list = FindNamedStaticDefine("enumLogCategory");
	// The registry must return the very table the code uses, not a copy, so the addresses are
	// compared.
	ASSERT_EQ(list, enumLogCategoryEnum);
	// Both directions are checked, number to name and name to number, so a duplicate or shifted
	// entry fails at its own number.
	for (int i = 0; i < LOG_LAST; i++) {
		EXPECT_STREQ(StaticDefineIntRevLookup(list, i), logCategoryName(i)) << i;
		EXPECT_EQ(StaticDefineIntGetInt(list, logCategoryName(i)), i) << logCategoryName(i);
	}
	// The end marker is no category and must not be found by number or by name.
	EXPECT_EQ(StaticDefineIntRevLookup(list, LOG_LAST), nullptr);
	EXPECT_EQ(StaticDefineIntGetInt(list, "LAST"), -1);
}
