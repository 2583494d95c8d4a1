// The build version text forms and the crash test commands that return
// (the failing ones run in a family program: superassertreport_test).
#include <windows.h>

#include <string.h>

#include <string>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_printcapture.h"
#include "hk_startup.h"
#include "hk_tempfiles.h"
#include "GlobalTypes.h"
#include "autorun.h"
#include "buildversion.h"
#include "cmdread.h"
#include "errorlogs.h"
#include "errorprint.h"
#include "estring.h"
#include "hearthkit.h"
#include "timing.h"

namespace {

// The three hooks are plain functions without arguments, so they answer from these variables. A
// test changes the variables between calls to play a program in another state.
int gDev, gLoaded, gBranch;
int dev() { return gDev; }
int loaded() { return gLoaded; }
int branch() { return gBranch; }

// Builds the expected text with the program's own formatter. A short format such as "%d" uses the
// first argument and ignores the other two.
std::string fmt(const char *f, int a, const char *b = "", int c = 0)
{
	char buf[256];
	errorPrintBuff(buf, sizeof(buf), f, a, b, c);
	return buf;
}

TEST(BuildVersion, TextForms)
{
	hearthkitDoAutoRuns();
	// ProdVersion hands out a writable buffer that the test overwrites for each case, so the old
	// text is copied first and put back at the end.
	char *prod = ProdVersion();
	std::string savedProd = prod;
	BuildVersionHooks hooks = {dev, loaded, branch};
	const int rev = gBuildRevision;
	const char *shortName = GetShortProductName();
	// A product version other than "none" or an empty one wins outright. Otherwise the revision
	// stands alone unless development mode is on. The short name follows then, with the branch
	// once the folders are loaded, and a branch of -1 falls back to the bare revision.
	struct Case {
		const char *prod;
		int dev, loaded, branch;
		std::string expected;
	} cases[] = {
		{"1.4.2 (RC3)", 1, 1, 7, "1.4.2 (RC3)"},
		{"NONE", 0, 1, 7, fmt("%d", rev)},
		{"none", 0, 0, -1, fmt("%d", rev)},
		{"", 0, 1, 7, fmt("%d", rev)},
		{"NONE", 1, 0, 7, fmt("%d (%s)", rev, shortName)},
		{"none", 1, 1, 7, fmt("%d (%s %d)", rev, shortName, 7)},
		{"none", 1, 1, -1, fmt("%d", rev)},
	};
	for (const Case &c : cases) {
		strcpy(prod, c.prod);
		gDev = c.dev;
		gLoaded = c.loaded;
		gBranch = c.branch;
		// A made text is kept, so without setting the hooks again a later case would get the text
		// of an earlier one. Setting them makes the next call build anew.
		buildVersionSetHooks(&hooks);
		EXPECT_EQ(std::string(getBuildVersionText()), c.expected) << c.prod << " " << c.dev << c.loaded << c.branch;
		// Kept once made.
		gBranch = 99;
		// The branch is now 99, so a text built afresh would show it in the cases that depend on
		// the branch.
		EXPECT_EQ(std::string(getBuildVersionText()), c.expected);
	}
	// Before the data folders the short form is not kept: once they are
	// loaded the long form follows.
	strcpy(prod, "none");
	gDev = 1;
	gLoaded = 0;
	gBranch = 12;
	buildVersionSetHooks(&hooks);
	EXPECT_EQ(std::string(getBuildVersionText()), fmt("%d (%s)", rev, shortName));
	gLoaded = 1;
	EXPECT_EQ(std::string(getBuildVersionText()), fmt("%d (%s %d)", rev, shortName, 12));
	// The short text: before the first "(", trimmed.
	EXPECT_EQ(std::string(getShortBuildVersionText()), fmt("%d", rev));
	// The command shows the same text.
	char *out = nullptr;
	// The command's output is a string owned by this test, which starts as null and must be
	// destroyed after use.
	EXPECT_TRUE(cmdParseDefault("version", &out, 0, 9, 0, nullptr));
	EXPECT_NE(std::string(out ? out : "").find(getBuildVersionText()), std::string::npos) << (out ? out : "");
	estrDestroy(&out);
	strcpy(prod, savedProd.c_str());
	buildVersionSetHooks(nullptr);
}

// Runs one command line, throws its output away and returns the parser's answer, which is nonzero
// when the command was found and carried out.
int run(const char *text)
{
	char *out = nullptr;
	int ok = cmdParseDefault(text, &out, 0, 9, 0, nullptr);
	estrDestroy(&out);
	return ok;
}

TEST(CrashCommands, BigAllocAndBigFree)
{
	hearthkitDoAutoRuns();
	// Without an earlier bigAlloc nothing is freed.
	ASSERT_EQ(bigAllocCount(), 0);
	EXPECT_TRUE(run("bigFree"));
	EXPECT_EQ(bigAllocCount(), 0);
	EXPECT_TRUE(run("bigAlloc"));
	EXPECT_TRUE(run("bigAlloc"));
	EXPECT_EQ(bigAllocCount(), 2);
	// Two blocks are held, so the third bigFree finds nothing left. It must still succeed and
	// leave the count at 0, not below it.
	EXPECT_TRUE(run("bigFree"));
	EXPECT_TRUE(run("bigFree"));
	EXPECT_TRUE(run("bigFree"));
	EXPECT_EQ(bigAllocCount(), 0);
}

// Returns the bytes a command writes to standard error. The process's handle points to a file
// while the command runs and is set back before the file is read.
std::string stdErrOf(const char *command)
{
	std::string path = hkTestFolder("buildversion") + "stderr.bin";
	HANDLE f = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS, 0, NULL);
	HANDLE saved = GetStdHandle(STD_ERROR_HANDLE);
	SetStdHandle(STD_ERROR_HANDLE, f);
	run(command);
	SetStdHandle(STD_ERROR_HANDLE, saved);
	// The writes went through this same handle and left its position at the end, so it must go
	// back to the start or the read would get nothing.
	SetFilePointer(f, 0, NULL, FILE_BEGIN);
	char buf[64];
	DWORD got = 0;
	ReadFile(f, buf, sizeof(buf), &got, NULL);
	CloseHandle(f);
	DeleteFileA(path.c_str());
	// The string is built from the byte count because the written text contains a NUL, where a
	// plain C string would end.
	return std::string(buf, got);
}

TEST(CrashCommands, WriteStdErrWritesTheTextAndItsNul)
{
	hearthkitDoAutoRuns();
	EXPECT_EQ(stdErrOf("WriteStdErr \"\""), std::string(1, '\0'));
	// A length of 4 takes the literal's own terminator into the expected string.
	EXPECT_EQ(stdErrOf("WriteStdErr abc"), std::string("abc", 4));
}

TEST(CrashCommands, ErrorCommandsReportTheirTexts)
{
	hearthkitDoAutoRuns();
	HkAssertRecorder rec;
	run("errorfNow \"plain error\"");
	ASSERT_EQ(rec.countKind(HK_RAISED_ERROR), 1);
	EXPECT_STREQ(rec.last().msg, "plain error");
	EXPECT_EQ(rec.last().report, 1);
	// Clearing between commands lets each count of 1 speak for the last command alone.
	rec.clear();
	run("errorDetailsfNow \"with details\" \"the details\"");
	ASSERT_EQ(rec.countKind(HK_RAISED_ERROR), 1);
	EXPECT_STREQ(rec.last().msg, "with details");
	rec.clear();
	run("ErrorFilenamefNow data/x.def \"bad field\"");
	ASSERT_EQ(rec.countKind(HK_RAISED_ERROR), 1);
	EXPECT_STREQ(rec.last().msg, "bad field");
	EXPECT_NE(std::string(rec.last().datafile).find("x.def"), std::string::npos) << rec.last().datafile;
	rec.clear();
	// The assertion command asks the handler; an answer other than 0 goes on.
	rec.setAnswer(1);
	run("assertNow \"on demand\"");
	EXPECT_TRUE(rec.raised("0", "on demand"));
}

// The thread id is kept beside the text because the test must tell a line printed by the caller
// from one printed by the error thread.
struct ColorLine {
	int color;
	std::string text;
	DWORD thread;
};
std::vector<ColorLine> gColorLines;
void colorLine(int color, const char *text)
{
	gColorLines.push_back({ color, text ? text : "", GetCurrentThreadId() });
}

TEST(CrashCommands, AlertCommandObeysTheSilencingSwitch)
{
	hearthkitDoAutoRuns();
	HkAssertRecorder rec;
	struct Case { uint8_t silenced; int alerts; } cases[] = { { 0, 1 }, { 1, 0 }, { 0, 1 } };
	for (const Case &c : cases) {
		// The switch is global and goes off, on and off again. The same alert text must arrive in
		// the third case, so silencing leaves nothing behind, and the switch is set back to 0
		// after the loop.
		gDisableAlerts = c.silenced;
		rec.clear();
		run("alertfNow \"on call\"");
		ASSERT_EQ(rec.countKind(HK_RAISED_ALERT), c.alerts) << (int)c.silenced;
		if (c.alerts) {
			EXPECT_STREQ(rec.last().msg, "on call");
		}
	}
	gDisableAlerts = 0;
}

// The non-blocking command prints its line on the caller at once and
// reports on the error thread; the blocking one prints no coloured line.
TEST(CrashCommands, NonBlockingFilenameCommandReportsOnTheErrorThread)
{
	hearthkitDoAutoRuns();
	HkAssertRecorder rec;
	gColorLines.clear();
	errorLogsSetColorLineHook(colorLine);
	run("ErrorFilenamefNonBlockingNow data/late.def \"late field\"");
	// Waits until the error thread has delivered the late report. Without this the two reports
	// could arrive in either order, and the checks by position below would depend on timing.
	errorThreadFlush();
	run("ErrorFilenamefNow data/now.def \"now field\"");
	errorLogsSetColorLineHook(nullptr);
	ASSERT_EQ(gColorLines.size(), 1u);
	EXPECT_EQ(gColorLines[0].color, 13);
	EXPECT_EQ(gColorLines[0].text, "late field");
	EXPECT_EQ(gColorLines[0].thread, GetCurrentThreadId());
	ASSERT_EQ(rec.countKind(HK_RAISED_ERROR), 2);
	EXPECT_STREQ(rec.at(0).msg, "late field");
	EXPECT_NE(std::string(rec.at(0).datafile).find("late.def"), std::string::npos) << rec.at(0).datafile;
	EXPECT_STREQ(rec.at(1).msg, "now field");
}

TEST(CrashCommands, FloatCommandsPrintTheirResults)
{
	hearthkitDoAutoRuns();
	// The capture buffer is shared with other tests, so it is emptied before the hook goes in.
	gPrinted.clear();
	printfSetHook(capturePrint);
	run("crashDivZero");
	run("crashInvalidFloat");
	run("allocNowMegs 2");
	printfSetHook(nullptr);
	// The search stops after "got ", so it does not matter how the C runtime prints an infinite
	// value or one that is not a number.
	EXPECT_NE(gPrinted.find("crashDivZero: Did 1.000000 / 0.000000, got "), std::string::npos) << gPrinted;
	EXPECT_NE(gPrinted.find("crashInvalidFloat: Did sqrt(-1), got "), std::string::npos) << gPrinted;
	EXPECT_NE(gPrinted.find("Just malloced a meg\nJust malloced a meg\n"), std::string::npos) << gPrinted;
}

} // namespace
