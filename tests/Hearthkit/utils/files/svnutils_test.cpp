// Source-control wrappers: the log parser, the revision window of checkin
// queries and the command lines, run against a stand-in svn (a batch file
// in the working folder that answers from canned output and records its
// arguments).
#include "hk_test.h"

#include <windows.h>
#include <string.h>

#include <string>

#include "TivvoUtils.h"
#include "TivvoUtils_h_ast.h"
#include "earray.h"
#include "estring.h"
#include "hk_asserthook.h"
#include "hk_autoruns.h"
#include "hk_latelink.h"
#include "hk_readall.h"
#include "hk_tempfiles.h"
#include "svnutils.h"
#include "textparser.h"

namespace {

// The hooks return char *, so the account strings are writable arrays and not literals.
char gUser[] = "builder";
char gPassword[] = "s3cret-pw";
char *userHook(void) { return gUser; }
char *passwordHook(void) { return gPassword; }

// Newest first, as the checks on list[0] and list[1] expect. The middle entry has an empty author
// field, and the last one has a two-line comment.
const char kLog[] = "------------------------------------------------------------------------\n"
					"r130 | alice | 2026-01-02 10:00:00 +0100 (Fri, 02 Jan 2026) | 1 line\n"
					"\n"
					"uses $VAR$ here\n"
					"------------------------------------------------------------------------\n"
					"r125 |  | 2026-01-01 09:00:00 +0100 (Thu, 01 Jan 2026) | 1 line\n"
					"\n"
					"no author\n"
					"------------------------------------------------------------------------\n"
					"r120 | bob | 2026-01-01 08:00:00 +0100 (Thu, 01 Jan 2026) | 2 lines\n"
					"\n"
					"first\nsecond\n"
					"------------------------------------------------------------------------\n";

// The stand-in (its arguments: the four of the account, "--no-auth-cache",
// the verb, ...) answers "info" by the folder and "log" with
// kLog, and appends every argument list to args.txt.
const char kSvnBat[] = "@echo off\r\n"
					   "echo %*>>args.txt\r\n"
					   "if \"%6\"==\"info\" goto info\r\n"
					   "if \"%6\"==\"log\" goto log\r\n"
					   "exit /b 1\r\n"
					   ":info\r\n"
					   "if %7==\"wb\" goto infob\r\n"
					   "echo Revision: 120\r\n"
					   "echo URL: svn://repo.invalid/a\r\n"
					   "exit /b 0\r\n"
					   ":infob\r\n"
					   "echo Revision: 130\r\n"
					   "echo URL: svn://repo.invalid/b \r\n"
					   "exit /b 0\r\n"
					   ":log\r\n"
					   "type canned_log.txt\r\n"
					   "exit /b 0\r\n";

// Makes a fresh test folder the working directory, so that a plain "svn" finds svn.bat there and
// relative names such as args.txt land beside it. The old directory comes back when the object
// goes out of scope, also when an ASSERT leaves the test early.
struct InFolder {
	char cwd[MAX_PATH] = {};
	std::string dir;
	InFolder()
	{
		GetCurrentDirectoryA(sizeof(cwd), cwd);
		dir = hkTestFolder("svnutils");
		SetCurrentDirectoryA(dir.c_str());
	}
	~InFolder() { SetCurrentDirectoryA(cwd); }
};

} // namespace

TEST(SvnUtils, TheLogParserTakesEachCheckinOnce)
{
	CheckinInfo **list = nullptr;
	EXPECT_TRUE(SVN_ParseLog(kLog, &list, SVN_REPLACE_DOLLARS));
	EXPECT_TRUE(SVN_ParseLog(kLog, &list, 0)) << "a second folder of the same repository";
	ASSERT_EQ(eaSize(&list), 2) << "the entry without an author is dropped, repeats are kept once";
	EXPECT_EQ(list[0]->RevNum, 130);
	EXPECT_STREQ(list[0]->userName, "alice");
	// The second parse ran without SVN_REPLACE_DOLLARS, so the replaced text also shows that the
	// entry from the first parse was kept and not overwritten.
	EXPECT_STREQ(list[0]->checkinComment, "uses (DollarSign)VAR(DollarSign) here\n");
	EXPECT_EQ(list[1]->RevNum, 120);
	EXPECT_STREQ(list[1]->checkinComment, "first\nsecond\n");
	// From 08:00 on 1 January to 10:00 on 2 January is 24 + 2 = 26 hours, or 93600 seconds.
	EXPECT_EQ(list[0]->CheckinTimeSS2000 - list[1]->CheckinTimeSS2000, 26u * 3600) << "dates read as local time";
	eaDestroyStruct(&list, parse_CheckinInfo);
}

TEST(SvnUtils, QueriesRunTheClientWithQuotedArgumentsAndAMaskedPassword)
{
	HkLateLinkOverride user("SVN_GetUserName", SVN_GetUserName, userHook);
	HkLateLinkOverride password("SVN_GetPassword", SVN_GetPassword, passwordHook);
	InFolder in;
	ASSERT_TRUE(hkWriteBytes(in.dir + "svn.bat", kSvnBat));
	ASSERT_TRUE(hkWriteBytes(in.dir + "canned_log.txt", kLog));
	EXPECT_STREQ(SVN_GetCommandPrefix(), "svn --username builder --password \"s3cret-pw\" --no-auth-cache ");
	// The mask is eight asterisks for a password of nine characters, so it does not give the
	// length away.
	EXPECT_STREQ(SVN_MaskPassword(SVN_GetCommandPrefix()), "svn --username builder --password \"********\" --no-auth-cache ");

	CreateDirectoryA((in.dir + "wa").c_str(), NULL);
	CreateDirectoryA((in.dir + "wb").c_str(), NULL);
	std::string folders = "wa;wb"; // relative: no junction lookup
	char *url = nullptr;
	EXPECT_EQ(SVN_GetFolderRevision(folders.c_str(), nullptr, &url, 20), 130);
	EXPECT_STREQ(url, "svn://repo.invalid/b");
	estrDestroy(&url);

	CheckinInfo **list = nullptr;
	EXPECT_TRUE(SVN_GetCheckinsBetweenRevs(100, 100, 0, "c:/nowhere", nullptr, nullptr, &list, 20, 0));
	EXPECT_EQ(eaSize(&list), 0) << "nothing to fetch";
	// The limit of 1000 moves the start up: 5000 - 1000 + 1 = 4001, which is the window looked for
	// in args.txt below. The canned revisions 130 and 120 lie outside it and are still returned,
	// so the range is left to the client.
	EXPECT_TRUE(SVN_GetCheckinsBetweenRevs(0, 5000, 1000, nullptr, nullptr, "svn://repo.invalid/a", &list, 20, 0));
	ASSERT_EQ(eaSize(&list), 2);
	EXPECT_EQ(list[0]->RevNum, 130) << "newest first";
	eaDestroyStruct(&list, parse_CheckinInfo);

	// Every run appends a line, so the checks search the text instead of comparing all of it.
	std::string args = hkReadWholeFile((in.dir + "args.txt").c_str());
	EXPECT_NE(args.find("info \"wa\""), std::string::npos) << args;
	EXPECT_NE(args.find("log \"svn://repo.invalid/a\" -r 4001:5000"), std::string::npos) << args;

	EXPECT_FALSE(FolderIsSVNRepository((in.dir + "missing").c_str()));
	EXPECT_EQ(SVN_GetFolderRevision("/w/\"quoted", nullptr, nullptr, 20), 0) << "a quote cannot be passed on";
	// The temporary files are erased.
	WIN32_FIND_DATAA data;
	// FindFirstFileA gives INVALID_HANDLE_VALUE when nothing matches. The name is streamed only
	// when the check fails, and then a file was found and data is filled in.
	HANDLE h = FindFirstFileA((in.dir + "SPR*").c_str(), &data);
	EXPECT_EQ(h, INVALID_HANDLE_VALUE) << data.cFileName;
	if (h != INVALID_HANDLE_VALUE)
		FindClose(h);
}

TEST(SvnUtils, UpdatesCoverTheFoldersCommonPrefixOnce)
{
	HkLateLinkOverride user("SVN_GetUserName", SVN_GetUserName, userHook);
	HkLateLinkOverride password("SVN_GetPassword", SVN_GetPassword, passwordHook);
	InFolder in;
	// Only the cleanup verb ends with exit code 3, so one script serves both the success and the
	// failure below.
	ASSERT_TRUE(hkWriteBytes(in.dir + "svn.bat", "@echo off\r\necho %*>>args.txt\r\nif \"%6\"==\"cleanup\" exit /b 3\r\nexit /b 0\r\n"));
	char **folders = nullptr;
	eaPush(&folders, (char *)"src/a");
	eaPush(&folders, (char *)"src/b");
	// "src/a" and "src/b" share "src/", and a single command on that prefix covers both.
	EXPECT_TRUE(SVN_UpdateFolder(folders, 20));
	EXPECT_FALSE(SVN_CleanupFolder(folders, 20)) << "a non-zero exit code";
	std::string args = hkReadWholeFile((in.dir + "args.txt").c_str());
	EXPECT_NE(args.find(" update \"src/\""), std::string::npos) << args;
	EXPECT_NE(args.find(" cleanup \"src/\""), std::string::npos) << args;
	eaDestroy(&folders);

	char **none = nullptr;
	EXPECT_TRUE(SVN_UpdateFolder(none, 20)) << "no folders: nothing to do";
	// eaDestroy left the array empty, so it now holds just these two, which have no first
	// character in common.
	eaPush(&folders, (char *)"x/one");
	eaPush(&folders, (char *)"y/two");
	{
		// The recorder lives in a block of its own, so it covers just the one call that is meant
		// to raise.
		HkAssertRecorder rec;
		EXPECT_FALSE(SVN_UpdateFolder(folders, 20));
		EXPECT_TRUE(rec.raised("estrLength(&pSharedString)",
			"Folders provided to SVN_UpdateFolder must share a prefix so atomic updating can be done"));
	}
	eaDestroy(&folders);
}
