// The reporter's options: the launch line a failing program writes runs as
// commands without an alert and sets them.
#include <windows.h>

#include "hk_test.h"

#include "hk_asserthook.h"
#include "VeldaneError.h"
#include "autorun.h"
#include "cmdline.h"
#include "cmdparse.h"
#include "file.h"
#include "harvest.h"
#include "superassert.h"

#include <string.h>

#include <vector>

namespace {

struct ReporterStartup : testing::Environment {
	void SetUp() override { DO_AUTO_RUNS(); }
};
testing::Environment *const kStartup = testing::AddGlobalTestEnvironment(new ReporterStartup);

void both(std::vector<const char *> args)
{
	cmdParseCommandLine((int)args.size() - 1, const_cast<char **>(args.data()) + 1, 1, 0);
	cmdParseCommandLine((int)args.size(), const_cast<char **>(args.data()), 0, 1);
}

} // namespace

TEST(ReporterOptions, LaunchLineSetsTheOptions)
{
	HkAssertRecorder rec;
	cmdSetPrintCommandLine(0);
	both({"C:\\Veldane\\tools\\bin\\VeldaneError.exe", "-SetSharedMachineIndex", "3", "-Lang", "4", "-wqProcessId",
		"1234", "-wqThreadId", "99", "-wqArgs", "-2147418112:412", "-xperfMode", "-dontsenddumps",
		"-ignoreprogrammermode", "1", "-productionMode", "-WQCrash", "2"});
	EXPECT_EQ(rec.count(), 0) << (rec.count() ? rec.last().text : "");
	EXPECT_EQ(gWqProcessId, 1234);
	EXPECT_EQ(gWqThreadId, 99);
	EXPECT_STREQ(gWqArgs, "-2147418112:412");
	EXPECT_EQ(gXperfMode, 1);
	EXPECT_EQ(gDontSendDumps, 1);
	EXPECT_EQ(IgnoreProgrammerMode, 1);
	EXPECT_EQ(WQCrash, 2);
	EXPECT_EQ(g_force_production_mode, 1);
	Cmd *lang = cmdListFindCmd(&gGlobalCmdList, "Lang");
	ASSERT_TRUE(lang);
	if (lang->handler) { // once the typed wrappers exist
		EXPECT_EQ(gReporterLanguage, 4);
		EXPECT_EQ(gReporterLanguageSet, 1);
	}
	// The failing program's own settings again.
	fileSetForceProductionMode(-1);
	WQCrash = 0;
	IgnoreProgrammerMode = 0;

	// "pid" is "wqProcessId"; a manual dump's text arrives whole.
	both({"VeldaneError.exe", "-pid", "77", "-manualDump", "stalled in the loading screen"});
	EXPECT_EQ(rec.count(), 0) << (rec.count() ? rec.last().text : "");
	EXPECT_EQ(gWqProcessId, 77);
	EXPECT_STREQ(gManualDump, "stalled in the loading screen");
	cmdSetPrintCommandLine(1);
}

TEST(ReporterOptions, Lang)
{
	struct Case {
		int value, language, set;
	} cases[] = {{3, 3, 1}, {16, 16, 1}, {1, 1, 1}, {0, 1, 0}, {17, 1, 0}, {-2, 1, 0}};
	for (const Case &c : cases) {
		gReporterLanguage = 9;
		gReporterLanguageSet = 0;
		Lang(c.value);
		EXPECT_EQ(gReporterLanguage, c.language) << c.value;
		EXPECT_EQ(gReporterLanguageSet, c.set) << c.value;
	}
}

// ---- splitting the command line ---------------------------------------------------

namespace {

struct SplitCase {
	const char *line;
	std::vector<const char *> args; // from element 1
};

// Every pointer and text of the vector lies inside its block, the pointers
// before the texts.
void expectInsideBlock(char **argv, int count, const char *line)
{
	SIZE_T size = GlobalSize(argv);
	const char *begin = (const char *)argv, *end = begin + size;
	const char *textStart = (const char *)(argv + count + 1);
	ASSERT_LE(textStart, end) << line;
	for (int i = 1; i < count; i++) {
		ASSERT_GE((const char *)argv[i], textStart) << line;
		ASSERT_LT((const char *)argv[i] + strlen(argv[i]), end) << line;
	}
}

} // namespace

TEST(SplitCommandLine, Table)
{
	const SplitCase cases[] = {
		{"a \"b c\"d e", {"a", "b cd", "e"}},
		{"", {}},
		{" \t\r\n ", {}},
		{"a", {"a"}},
		{"x y", {"x", "y"}},
		{"a\tb\r\nc", {"a", "b", "c"}},
		{"\"\"", {""}},
		{"x \"\" y", {"x", "", "y"}},
		{"\"\" \"\"", {"", ""}},
		{"a\"b c\"", {"ab c"}},
		{"\"unclosed b", {"unclosed b"}},
		{"\"a\"\"b\"", {"ab"}},
		{"C:\\Veldane\\tools\\bin\\VeldaneError.exe -wqArgs -2147418112:412", {"C:\\Veldane\\tools\\bin\\VeldaneError.exe", "-wqArgs", "-2147418112:412"}},
		{"back\\\"slash\"", {"back\\slash"}},
	};
	for (const SplitCase &c : cases) {
		int count = -1;
		char **argv = splitCommandLine(c.line, &count);
		ASSERT_TRUE(argv) << c.line;
		ASSERT_EQ(count, (int)c.args.size() + 1) << c.line;
		EXPECT_EQ(argv[0], nullptr) << c.line;
		for (size_t i = 0; i < c.args.size(); i++)
			EXPECT_STREQ(argv[i + 1], c.args[i]) << c.line << " #" << i;
		EXPECT_EQ(argv[count], nullptr) << c.line;
		expectInsideBlock(argv, count, c.line);
		GlobalFree(argv);
	}
}

// The densest lines (one-character arguments, empty quoted ones) fill every
// slot the block has.
TEST(SplitCommandLine, DenseLinesStayInsideTheBlock)
{
	for (int n = 1; n <= 64; n++) {
		std::string single, quoted;
		for (int i = 0; i < n; i++) {
			single += i ? " a" : "a";
			quoted += i ? " \"\"" : "\"\"";
		}
		for (const std::string *line : {&single, &quoted}) {
			int count = 0;
			char **argv = splitCommandLine(line->c_str(), &count);
			ASSERT_TRUE(argv);
			ASSERT_EQ(count, n + 1) << *line;
			EXPECT_EQ(argv[count], nullptr);
			expectInsideBlock(argv, count, line->c_str());
			GlobalFree(argv);
		}
	}
}
