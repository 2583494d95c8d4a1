// The source-control helpers against the fake tool built beside this test:
// the argument vectors the tool gets, time-outs and failures, check-in lists
// filtered, without repeats and newest first, the patch-trivia search upward
// with its ".bak" and folder fallbacks, and tool output that does not parse.
#include "hk_test.h"

#include <windows.h>

#include <string>
#include <vector>

#include "TivvoUtils.h"
#include "TivvoUtils_h_ast.h"
#include "earray.h"
#include "hk_asserthook.h"
#include "hk_autoruns.h"
#include "hk_readall.h"
#include "hk_tempfiles.h"
#include "textparser.h"
#include "timing.h"

extern "C" int OverrideTivvoBranchNum;

namespace {

// One test's folder, the fake's log and data folder, and its environment.
struct Fake {
	std::string dir, log, data;
	Fake()
	{
		dir = hkTestFolder("tivvo");
		hkClearFolder(dir);
		log = dir + "log.txt";
		data = dir + "data";
		CreateDirectoryA(data.c_str(), NULL);
		DeleteFileA(log.c_str());
		tivvoSetToolPath(HK_TIVVO_FAKE);
		SetEnvironmentVariableA("TIVVOFAKE_LOG", log.c_str());
		SetEnvironmentVariableA("TIVVOFAKE_DATA", data.c_str());
		set("TIVVOFAKE_EXIT", NULL);
		set("TIVVOFAKE_SLEEPMS", NULL);
		set("TIVVOFAKE_BRANCH", NULL);
	}
	~Fake()
	{
		for (const char *v : {"TIVVOFAKE_LOG", "TIVVOFAKE_DATA", "TIVVOFAKE_EXIT", "TIVVOFAKE_SLEEPMS", "TIVVOFAKE_BRANCH"})
			SetEnvironmentVariableA(v, NULL);
		tivvoSetToolPath(NULL);
	}
	void set(const char *name, const char *value) { SetEnvironmentVariableA(name, value); }
	std::vector<std::string> runs()
	{
		std::vector<std::string> lines;
		std::string all = hkReadWholeFile(log.c_str());
		size_t at = 0, nl;
		while ((nl = all.find('\n', at)) != std::string::npos) {
			lines.push_back(all.substr(at, nl - at));
			at = nl + 1;
		}
		return lines;
	}
	// A project folder with its patch trivia naming the branch.
	std::string project(const char *name, const char *branch)
	{
		std::string p = dir + name;
		CreateDirectoryA(p.c_str(), NULL);
		CreateDirectoryA((p + "/.patch").c_str(), NULL);
		hkWriteBytes(p + "/.patch/patch_trivia.txt", std::string("Trivia PatchBranch ") + branch + "\n");
		return p;
	}
	void checkins(const char *project, int branch, const std::string &text)
	{
		hkWriteBytes(data + "/" + project + "." + std::to_string(branch) + ".txt", text);
	}
};

std::string checkin(const char *user, int rev, const char *comment, unsigned when)
{
	return std::string("checkins\n{\n\tuserName ") + user + "\n\tRevNum " + std::to_string(rev) + "\n\tcheckinComment \""
		+ comment + "\"\n\tCheckinTimeSS2000 " + std::to_string(when) + "\n}\n";
}

TEST(TivvoUtils, FetchCommandLinesReachTheToolAsAVector)
{
	Fake f;
	std::string target = f.dir + "game dir";
	EXPECT_TRUE(tivvoGetByDate(123456, target.c_str(), 30));
	EXPECT_TRUE(tivvoGetByDate(0, target.c_str(), 0));
	ASSERT_EQ(f.runs().size(), 2u);
	EXPECT_EQ(f.runs()[0], "-getbydateSS2000|123456|" + target);
	EXPECT_EQ(f.runs()[1], "-glvfile|" + target);
	// The fetched tree carries its patch trivia.
	EXPECT_EQ(tivvoGetPatchBranch(target.c_str()), 7);

	// Several paths, with options; quotes and backslashes arrive unchanged.
	std::string odd = f.dir + "a \"q\" b\\\\";
	std::string paths = f.dir + "one;" + f.dir + "two;;" + odd;
	EXPECT_TRUE(tivvoGetByDateMultiple(99, paths.c_str(), NULL, 30, "-quiet  -force"));
	std::vector<std::string> r = f.runs();
	ASSERT_EQ(r.size(), 5u);
	EXPECT_EQ(r[2], "-quiet|-force|-getbydateSS2000|99|" + f.dir + "one");
	EXPECT_EQ(r[3], "-quiet|-force|-getbydateSS2000|99|" + f.dir + "two");
	EXPECT_EQ(r[4], "-quiet|-force|-getbydateSS2000|99|" + odd);
	std::string x = f.dir + "x";
	char **ea = NULL;
	eaPush(&ea, (char *)x.c_str());
	EXPECT_TRUE(tivvoGetByDateMultiple(5, NULL, ea, 0, NULL));
	ASSERT_EQ(f.runs().size(), 6u);
	EXPECT_EQ(f.runs().back(), "-getbydateSS2000|5|" + x);
	eaDestroy(&ea);
}

TEST(TivvoUtils, ExitCodesTimeOutsAndAMissingTool)
{
	Fake f;
	std::string p = f.dir + "p", ab = f.dir + "a;" + f.dir + "b";
	f.set("TIVVOFAKE_EXIT", "3");
	EXPECT_FALSE(tivvoGetByDate(1, p.c_str(), 30));
	// The last run decides for several paths.
	EXPECT_FALSE(tivvoGetByDateMultiple(1, ab.c_str(), NULL, 30, NULL));
	f.set("TIVVOFAKE_EXIT", NULL);
	f.set("TIVVOFAKE_SLEEPMS", "20000");
	DWORD start = GetTickCount();
	EXPECT_FALSE(tivvoGetByDate(1, p.c_str(), 1));
	EXPECT_LT(GetTickCount() - start, 15000u); // ended after its time-out, not waited for
	f.set("TIVVOFAKE_SLEEPMS", NULL);
	HkAssertRecorder rec;
	tivvoSetToolPath((f.dir + "nosuch/tivvo.exe").c_str());
	EXPECT_FALSE(tivvoGetByDate(1, p.c_str(), 30));
}

TEST(TivvoUtils, CheckinsFilteredWithoutRepeatsNewestFirst)
{
	Fake f;
	std::string game = f.project("Game", "12");
	std::string core = f.project("MyCore", "4");
	f.checkins("Game", 11, checkin("alice", 1, "old fix", 100) + checkin("CB_build", 2, "auto", 300));
	f.checkins("Game", 12,
		checkin("bob", 3, "price $5", 250) + checkin("alice", 1, "old fix", 100) + checkin("carol", 4, "", 400)
			+ checkin("CB-nightly", 5, "auto", 50));
	f.checkins("MyCore", 9, checkin("dave", 6, "core work", 200));
	std::string projects = game + ";" + core;

	struct Case {
		int flags;
		std::vector<std::string> users; // newest first
	};
	const Case cases[] = {
		{0, {"carol", "CB_build", "bob", "dave", "alice", "CB-nightly"}},
		{TIVVO_SKIP_BUILD_MACHINES, {"carol", "bob", "dave", "alice"}},
		{TIVVO_SKIP_BUILD_MACHINES | TIVVO_SKIP_EMPTY_COMMENTS, {"bob", "dave", "alice"}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.flags);
		CheckinInfo **out = NULL;
		ASSERT_TRUE(tivvoGetCheckinsBetweenTimes(10, 500, 0, projects.c_str(), NULL, c.flags, &out, 30000, -1, 9));
		std::vector<std::string> users;
		for (int i = 0; i < eaSize(&out); i++)
			users.push_back(out[i]->userName);
		EXPECT_EQ(users, c.users);
		eaDestroyStruct(&out, parse_CheckinInfo);
	}
	// The branches asked: branch - 1 and branch of the game, the core override for the core.
	std::vector<std::string> r = f.runs();
	ASSERT_GE(r.size(), 3u);
	std::string file = r[0].substr(r[0].find("SS2000|") + 7);
	file = file.substr(0, file.find('|'));
	EXPECT_NE(file.find("tivvoCheckins.txt"), std::string::npos);
	EXPECT_EQ(r[0], "-overridebranch|11|-getcheckinsbetweentimesSS2000|" + file + "|10|500|" + game);
	EXPECT_EQ(r[1], "-overridebranch|12|-getcheckinsbetweentimesSS2000|" + file + "|10|500|" + game);
	EXPECT_EQ(r[2], "-overridebranch|9|-getcheckinsbetweentimesSS2000|" + file + "|10|500|" + core);

	// Dollar signs, the longest span, and the branch override.
	CheckinInfo **out = NULL;
	ASSERT_TRUE(tivvoGetCheckinsBetweenTimes(10, 500, 100, game.c_str(), NULL, TIVVO_ESCAPE_DOLLARS, &out, 30000, 12, -1));
	ASSERT_FALSE(f.runs().empty());
	EXPECT_EQ(f.runs().back(), "-overridebranch|12|-getcheckinsbetweentimesSS2000|" + file + "|400|500|" + game);
	ASSERT_EQ(eaSize(&out), 4);
	EXPECT_STREQ(out[1]->checkinComment, "price (DollarSign)5");
	eaDestroyStruct(&out, parse_CheckinInfo);
}

TEST(TivvoUtils, CheckinFailures)
{
	Fake f;
	std::string game = f.project("Game", "0");
	std::string nobranch = f.project("Odd", "twelve");
	CheckinInfo **out = NULL;
	HkAssertRecorder rec;
	// A branch that is no number, a tool that fails, a list that does not parse.
	EXPECT_FALSE(tivvoGetCheckinsBetweenTimes(0, 10, 0, nobranch.c_str(), NULL, 0, &out, 30000, -1, -1));
	EXPECT_EQ(f.runs().size(), 0u);
	f.set("TIVVOFAKE_EXIT", "1");
	EXPECT_FALSE(tivvoGetCheckinsBetweenTimes(0, 10, 0, game.c_str(), NULL, 0, &out, 30000, -1, -1));
	f.set("TIVVOFAKE_EXIT", NULL);
	// Branch 0 asks branch 0 only; an empty list gives no check-ins.
	f.checkins("Game", 0, "");
	EXPECT_TRUE(tivvoGetCheckinsBetweenTimes(0, 10, 0, game.c_str(), NULL, 0, &out, 30000, -1, -1));
	EXPECT_EQ(eaSize(&out), 0);
	ASSERT_FALSE(f.runs().empty());
	EXPECT_EQ(f.runs().back().substr(0, 18), "-overridebranch|0|");
	// A run that writes no file, or one that does not parse, fails the call.
	DeleteFileA((f.data + "/Game.0.txt").c_str());
	EXPECT_FALSE(tivvoGetCheckinsBetweenTimes(0, 10, 0, game.c_str(), NULL, 0, &out, 30000, -1, -1));
	f.checkins("Game", 0, "checkins\n{\n\tuserName \"unclosed\n");
	EXPECT_FALSE(tivvoGetCheckinsBetweenTimes(0, 10, 0, game.c_str(), NULL, 0, &out, 30000, -1, -1));
	EXPECT_EQ(eaSize(&out), 0);
	// A good list after a bad one reads again.
	f.checkins("Game", 0, checkin("erin", 1, "ok", 5));
	EXPECT_TRUE(tivvoGetCheckinsBetweenTimes(0, 10, 0, game.c_str(), NULL, 0, &out, 30000, -1, -1));
	EXPECT_EQ(eaSize(&out), 1);
	eaDestroyStruct(&out, parse_CheckinInfo);
}

TEST(TivvoUtils, PatchTriviaSearchUpward)
{
	Fake f;
	std::string root = f.dir + "inst";
	std::string deep = root + "/a/b";
	CreateDirectoryA(root.c_str(), NULL);
	CreateDirectoryA((root + "/a").c_str(), NULL);
	CreateDirectoryA(deep.c_str(), NULL);
	char path[MAX_PATH], folder[MAX_PATH];

	// Nothing anywhere above: not found.
	EXPECT_FALSE(tivvoFindPatchTrivia(path, sizeof(path), folder, sizeof(folder), deep.c_str()));

	// A ".patch" folder without the file: that folder, the file named anyway.
	CreateDirectoryA((root + "/.patch").c_str(), NULL);
	ASSERT_TRUE(tivvoFindPatchTrivia(path, sizeof(path), folder, sizeof(folder), (deep + "/").c_str()));
	EXPECT_EQ(std::string(path), root + "/.patch/patch_trivia.txt");
	EXPECT_EQ(std::string(folder), root);
	HkAssertRecorder rec;
	rec.setAnswer(1);
	char value[64];
	EXPECT_FALSE(tivvoReadPatchTrivia(value, sizeof(value), deep.c_str(), "PatchBranch"));
	EXPECT_EQ(rec.contains(("Could not open patch trivia " + root + "/.patch/patch_trivia.txt").c_str()), 2);
	rec.clear();

	// The ".bak" copy, then the file itself, nearer folders first.
	hkWriteBytes(root + "/.patch/patch_trivia.txt.bak", "Trivia PatchBranch 5\n");
	ASSERT_TRUE(tivvoFindPatchTrivia(path, sizeof(path), NULL, 0, deep.c_str()));
	EXPECT_EQ(std::string(path), root + "/.patch/patch_trivia.txt.bak");
	EXPECT_EQ(tivvoGetPatchBranch(deep.c_str()), 5);
	hkWriteBytes(root + "/.patch/patch_trivia.txt", "Trivia PatchBranch 6\nTrivia Other \"x y\"\n");
	EXPECT_EQ(tivvoGetPatchBranch(deep.c_str()), 6);
	EXPECT_TRUE(tivvoReadPatchTrivia(value, sizeof(value), deep.c_str(), "Other"));
	EXPECT_STREQ(value, "x y");
	EXPECT_FALSE(tivvoReadPatchTrivia(value, sizeof(value), deep.c_str(), "Missing"));
	std::string mid = root + "/a";
	CreateDirectoryA((mid + "/.patch").c_str(), NULL);
	hkWriteBytes(mid + "/.patch/patch_trivia.txt", "Trivia PatchBranch 8\n");
	std::string back = deep;
	for (char &c : back)
		if (c == '/')
			c = '\\';
	EXPECT_EQ(tivvoGetPatchBranch(back.c_str()), 8);
	hkWriteBytes(mid + "/.patch/patch_trivia.txt", "Trivia PatchBranch 8x\n");
	EXPECT_EQ(tivvoGetPatchBranch(deep.c_str()), -1);
	// A start with two colons fails; the setting overrides every branch.
	EXPECT_FALSE(tivvoFindPatchTrivia(path, sizeof(path), NULL, 0, "c:/x:/y"));
	OverrideTivvoBranchNum = 42;
	EXPECT_EQ(tivvoGetPatchBranch(deep.c_str()), 42);
	OverrideTivvoBranchNum = 0;
	EXPECT_EQ(rec.count(), 0);
}

TEST(TivvoUtils, CommentsFileAndNames)
{
	const char *text = "Header\nBUILD  \n   \\\\server\\share\\notes  \nbuild2\nother\n";
	char out[MAX_PATH];
	EXPECT_TRUE(tivvoFindCommentsFile(out, "build", 3, text));
	EXPECT_STREQ(out, "\\\\server\\share\\notes\\comments3a.txt");
	EXPECT_TRUE(tivvoFindCommentsFile(out, "build2", 12, text));
	EXPECT_STREQ(out, "other\\comments12a.txt");
	EXPECT_FALSE(tivvoFindCommentsFile(out, "head", 1, text)); // "Header" goes on after the prefix
	EXPECT_FALSE(tivvoFindCommentsFile(out, "nothing", 1, text));
	EXPECT_TRUE(tivvoFindCommentsFile(out, "other", 1, text)); // the last line: an empty folder
	EXPECT_STREQ(out, "\\comments1a.txt");

	for (const char *good : {"bob", "Jo_An-2.x"})
		EXPECT_TRUE(tivvoIsValidName(good)) << good;
	for (const char *bad : {"", "a b", "a;b", "x\"y", "\xC3\xA9"})
		EXPECT_FALSE(tivvoIsValidName(bad)) << bad;
}

TEST(TivvoUtils, EmailAliases)
{
	Fake f;
	std::string file = f.dir + "aliases.txt";
	tivvoSetEmailAliasFile(file.c_str());
	EXPECT_FALSE(tivvoLoadEmailAliases()); // no file yet
	// Pooled names keep the case the string cache first saw.
	EXPECT_STRCASEEQ(tivvoGetEmailForName("bob"), "bob");
	hkWriteBytes(file, "Alias bob robert.smith\nAlias jo \"jo anne\"\n");
	ASSERT_TRUE(tivvoLoadEmailAliases());
	EXPECT_STREQ(tivvoGetEmailForName("bob"), "robert.smith");
	EXPECT_STREQ(tivvoGetEmailForName("jo"), "jo anne");
	EXPECT_STRCASEEQ(tivvoGetEmailForName("carol"), "carol");
	// The name comes back pooled: one pointer for equal texts.
	EXPECT_EQ(tivvoGetEmailForName("carol"), tivvoGetEmailForName(std::string("carol").c_str()));
	// A list that does not parse keeps the loaded one.
	hkWriteBytes(file, "Alias \"unclosed\n");
	HkAssertRecorder rec;
	EXPECT_FALSE(tivvoLoadEmailAliases());
	EXPECT_STREQ(tivvoGetEmailForName("bob"), "robert.smith");
}

TEST(TivvoUtils, ClickedYesLog)
{
	Fake f;
	std::string file = f.dir + "clicked.log";
	tivvoSetClickedYesLogFile(file.c_str());
	EXPECT_FALSE(tivvoLoadClickedYesLog());
	// Time (19 characters and a blank), user, 3 characters, then "name (x), name (y)".
	hkWriteBytes(file,
		"2026-03-01 10:00:00 alice : a/one.c (12), b/two.h (3)\r\n"
		"2026-03-02 11:30:00 bob : c/three.txt (1)\n"
		"not a date line\n"
		"2026-03-03 12:00:00 carol : d/four.c (9)\n");
	ASSERT_TRUE(tivvoLoadClickedYesLog());
	uint32_t day1 = timeGetSecondsSince2000FromLocalDateString("2026-03-01 10:00:00");
	uint32_t day2 = timeGetSecondsSince2000FromLocalDateString("2026-03-02 11:30:00");
	ASSERT_NE(day1, 0u);
	struct Case {
		const char *user, *file;
		uint32_t from, to;
		bool yes;
	};
	const Case cases[] = {
		{"alice", "a/one.c", day1, day1, true},
		{"ALICE", "B/TWO.H", day1 - 10, day1 + 10, true},
		{"alice", "b/two.h", day1 + 1, day2, false}, // outside the dates
		{"alice", "c/three.txt", day1, day2, false},
		{"bob", "c/three.txt", day1, day2, true},
		{"bob", "c/three.tx", day1, day2, false},
		{"carol", "d/four.c", 0, 0xFFFFFFFFu, false}, // after the line that ended the reading
	};
	for (const Case &c : cases)
		EXPECT_EQ(tivvoDidTheyClickYes(c.user, c.file, c.from, c.to), c.yes) << c.user << " " << c.file;
}

} // namespace
