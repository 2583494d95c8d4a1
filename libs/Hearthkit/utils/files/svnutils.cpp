// Source-control helpers: the svn command lines and the parsing of their
// output.
#include <windows.h>

#include "svnutils.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "earray.h"
#include "estring.h"
#include "faststring.h"
#include "file.h"
#include "fileutil.h"
#include "fileutil2.h"
#include "process_util.h"
#include "stringutil.h"
#include "superassert.h"
#include "TivvoUtils_h_ast.h"
#include "structmemory.h"
#include "textparser.h"
#include "timing.h"
#include "utf8wrappers.h"

char *DEFAULT_LATELINK_SVN_GetUserName(void)
{
	return NULL;
}

char *DEFAULT_LATELINK_SVN_GetPassword(void)
{
	return NULL;
}

namespace {

// Built on the first SVN_GetCommandPrefix call and then reused, so a user name or password that
// changes later is not picked up.
char *sCommandPrefix;
char *sMasked;
// The one output file name shared by makeTempFile, runQuery, readTempFile and eraseTempFile.
// makeTempFile must succeed before the others run, and two queries must not overlap.
char *sTempFile;
char **sFolders;
const char kMask[] = "********";

std::string format(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	char *text = NULL;
	estrPrintfv(&text, fmt, args);
	va_end(args);
	std::string s = text ? text : "";
	estrDestroy(&text);
	return s;
}

// The text goes through "%s" so that a percent sign in a path or URL is not read as a format code.
void printLine(const std::string &text) { printf_timed("%s", text.c_str()); }

// A path or URL as one quoted argument; false when it cannot be quoted.
bool quoted(const char *text, std::string *out)
{
	// A quote inside the text would end the argument early and let the rest be read as further
	// arguments.
	if (!text || strchr(text, '"'))
		return false;
	*out = std::string("\"") + text + "\"";
	return true;
}

bool makeTempFile(void)
{
	// The 0 makes Windows pick a unique name and create the file in the current directory.
	if (GetTempFileName_UTF8(".", "SPR", 0, &sTempFile))
		return true;
	char *error = NULL;
	FormatMessage_UTF8(FORMAT_MESSAGE_FROM_SYSTEM, NULL, GetLastError(), 0, &error, NULL);
	HK_CHECK(0, "0", format("Couldn't get temp filename: error <<%s>>", error ? error : "").c_str());
	estrDestroy(&error);
	return false;
}

void eraseTempFile(int timeLimit)
{
	system_withTimeout(format("erase \"%s\"", sTempFile).c_str(), NULL, timeLimit, 1, 1);
}

// Runs one query with its output in the temporary file; its exit code.
int runQuery(const std::string &arguments, int timeLimit, bool errorsToo = false)
{
	// The single ">" replaces the file's content, so each query's output must be read before the
	// next query runs.
	std::string line = std::string(SVN_GetCommandPrefix()) + arguments + format(" > \"%s\"", sTempFile);
	// This has to follow the file redirection: only then does the error stream go to the file too.
	if (errorsToo)
		line += " 2>&1";
	return system_withTimeout(line.c_str(), NULL, timeLimit, 1, 1);
}

// *ok tells a file that could not be read from one that is merely empty; both give an empty
// string.
std::string readTempFile(bool *ok)
{
	int len = 0;
	char *data = (char *)fileAlloc(sTempFile, &len);
	*ok = data != NULL;
	std::string s = data ? std::string(data, (size_t)len) : std::string();
	if (data)
		fileFree(data);
	return s;
}

std::string forwardSlashes(const char *text)
{
	std::string s = text ? text : "";
	for (char &c : s)
		if (c == '\\')
			c = '/';
	return s;
}

std::string junctionTarget(const std::string &folder)
{
	// Only drive-letter paths such as "C:/data" are looked up; a URL has no colon as its second
	// character and comes back unchanged.
	if (folder.size() > 1 && folder[1] == ':') {
		const char *target = GetJunctionNameFromFolderName(folder.c_str());
		if (target && target[0])
			return target;
	}
	return folder;
}

// A non-null folderList wins and folders is then ignored. Only names from folders get their
// backslashes turned here.
std::vector<std::string> folderListOf(const char *folderList, char **folders)
{
	std::vector<std::string> out;
	if (folderList) {
		char **pieces = NULL;
		strSplitToEArray(folderList, ";", &pieces, 0x1 | 0x4 | 0x8);
		for (int i = 0; i < eaSize(&pieces); i++)
			out.push_back(pieces[i]);
		eaDestroyEx(&pieces, NULL);
	} else {
		for (int i = 0; i < eaSize(&folders); i++)
			out.push_back(forwardSlashes(folders[i]));
	}
	return out;
}

// Runs the verb once, on the start that all the folder names share, and waits for the process. An
// empty list counts as success; a missing shared prefix, a failed start, a timeout or a nonzero
// exit code gives false.
bool updateOrCleanup(char **folders, int timeLimit, const char *verb)
{
	if (!eaSize(&folders))
		return true;
	char *shared = NULL;
	strCommonPrefix(&shared, folders);
	// clang-format off
	if (!HK_CHECK(estrLength(&shared), "estrLength(&pSharedString)",
			"Folders provided to SVN_UpdateFolder must share a prefix so atomic updating can be done")) {
		// clang-format on
		estrDestroy(&shared);
		return false;
	}
	std::string folder = junctionTarget(shared);
	estrDestroy(&shared);
	std::string arg;
	if (!quoted(folder.c_str(), &arg))
		return false;
	char *line = NULL;
	estrPrintf(&line, "%s %s %s", SVN_GetCommandPrefix(), verb, arg.c_str());
	pathForwardSlashes(line);
	QueryableProcessHandle *process = StartQueryableProcessEx(line, NULL, 0, 1, 0, NULL, NULL);
	estrDestroy(&line);
	if (!process)
		return false;
	uint32_t start = timeSecondsSince2000Uncached();
	int exitCode = -1;
	while (!QueryableProcessComplete(&process, &exitCode)) {
		// A limit of 0 waits forever. The clock counts whole seconds and the test is strict, so a
		// limit of 5 kills the process once the difference reads 6.
		if (timeLimit && timeSecondsSince2000Uncached() - start > (uint32_t)timeLimit) {
			KillQueryableProcess(&process);
			return false;
		}
		Sleep(1);
	}
	return exitCode == 0;
}

} // namespace

const char *SVN_GetCommandPrefix(void)
{
	if (!sCommandPrefix) {
		const char *user = SVN_GetUserName(), *password = SVN_GetPassword();
		estrPrintf(&sCommandPrefix, "svn --username %s --password \"%s\" --no-auth-cache ", user ? user : "",
			password ? password : "");
	}
	return sCommandPrefix;
}

// The result lives in a shared buffer that the next call overwrites, so callers copy it into a
// std::string at once.
const char *SVN_MaskPassword(const char *commandLine)
{
	std::string s = commandLine ? commandLine : "";
	const char *password = SVN_GetPassword();
	// An empty password would match at every position and the loop would never end. Stepping 8
	// characters, the length of the mask, keeps a password made of asterisks from matching inside
	// the mask just written.
	if (password && password[0])
		for (size_t at = 0; (at = s.find(password, at)) != std::string::npos; at += sizeof(kMask) - 1)
			s.replace(at, strlen(password), kMask);
	estrCopy2(&sMasked, s.c_str());
	return sMasked;
}

bool SVN_UpdateFolder(char **folders, int timeLimit) { return updateOrCleanup(folders, timeLimit, "update"); }

bool SVN_CleanupFolder(char **folders, int timeLimit) { return updateOrCleanup(folders, timeLimit, "cleanup"); }

// Gives the highest revision found among the folders, or 0 on failure or for an empty list. With
// several folders, *url ends up holding the URL of the last one.
int SVN_GetFolderRevision(const char *folderList, char **folders, char **url, int timeLimit)
{
	eaDestroyEx(&sFolders, NULL);
	std::vector<std::string> list = folderListOf(folderList, folders);
	for (const std::string &f : list) {
		eaPush(&sFolders, strdup(f.c_str()));
		if (strchr(f.c_str(), '"'))
			return 0; // cannot be passed on as one argument
	}
	if (!makeTempFile())
		return 0;
	int best = 0;
	bool failed = false;
	for (const std::string &folder : list) {
		std::string arg;
		if (!quoted(junctionTarget(folder).c_str(), &arg))
			return 0;
		std::string command = " info " + arg;
		// A nonzero exit code does not stop the loop: the output is still parsed and the other
		// folders are still queried, but the final result becomes 0.
		if (runQuery(command, timeLimit) != 0)
			failed = true;
		// The prefix ends in a space and the command begins with one; substr(1) drops the second.
		// Only this masked form is printed.
		std::string shown = SVN_MaskPassword((SVN_GetCommandPrefix() + command.substr(1)).c_str());
		bool ok = false;
		std::string text = readTempFile(&ok);
		if (!ok) {
			printLine(format("command \"%s\" failed\n", shown.c_str()));
			return 0;
		}
		size_t at = text.find("Revision: ");
		if (at == std::string::npos) {
			printLine(format("command \"%s\" produced badly formatted output\n", shown.c_str()));
			return 0;
		}
		// "Revision: " is 10 characters long, so "Revision: 4521" is read from the 4; atoi stops
		// at the line end.
		int rev = atoi(text.c_str() + at + 10);
		if (rev < 1) {
			printLine(format("command \"%s\" has unreadable rev num\n", shown.c_str()));
			return 0;
		}
		if (rev > best)
			best = rev;
		if (url) {
			size_t u = text.find("URL: ");
			if (u == std::string::npos) {
				printLine(format("command \"%s\" produced badly formatted output\n", shown.c_str()));
				return 0;
			}
			size_t end = text.find_first_of("\r\n", u);
			// Skips the 5 characters of "URL: ". With u at 40 and the line end at 70, the value is
			// the 25 characters from 45.
			std::string value = text.substr(u + 5, end == std::string::npos ? std::string::npos : end - u - 5);
			while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
				value.pop_back();
			estrCopy2(url, value.c_str());
		}
	}
	eraseTempFile(timeLimit);
	return failed ? 0 : best;
}

// Appends one entry for each header line of the form "r12 | user | date" and leaves entries
// already in the list alone. Lines that do not fit are passed over, and the result is true even
// when nothing was found.
bool SVN_ParseLog(const char *text, CheckinInfo ***list, int flags)
{
	std::string s = text ? text : "";
	const std::string dashes(72, '-');
	size_t pos = 0;
	while (pos < s.size()) {
		size_t lineStart = pos;
		size_t lineEnd = s.find('\n', lineStart);
		pos = lineEnd == std::string::npos ? s.size() : lineEnd + 1;
		if (s[lineStart] != 'r')
			continue;
		size_t i = lineStart + 1;
		int rev = 0;
		while (i < s.size() && s[i] >= '0' && s[i] <= '9')
			rev = rev * 10 + (s[i++] - '0');
		// rev stays 0 when no digits follow the "r", which drops ordinary text lines such as
		// "removed a file".
		if (!rev || s.compare(i, 2, " |") != 0)
			continue;
		i += 2;
		while (i < s.size() && s[i] == ' ')
			i++;
		size_t bar = s.find('|', i);
		// A bar beyond the line end belongs to a later line, so this one is no header.
		if (bar == std::string::npos || (lineEnd != std::string::npos && bar > lineEnd))
			continue;
		std::string user = s.substr(i, bar - i);
		while (!user.empty() && user.back() == ' ')
			user.pop_back();
		if (user.empty() || lineEnd == std::string::npos)
			continue;
		size_t second = s.find('\n', lineEnd + 1); // svn puts an empty line after the header
		size_t commentStart = second == std::string::npos ? s.size() : second + 1;
		// A row of 72 dashes closes each log entry; without one the comment runs to the end of the
		// text.
		size_t commentEnd = s.find(dashes, commentStart);
		std::string comment = s.substr(commentStart,
			commentEnd == std::string::npos ? std::string::npos : commentEnd - commentStart);
		// "(DollarSign)" is 12 characters long, so the search resumes right after the replacement.
		if (flags & SVN_REPLACE_DOLLARS)
			for (size_t at = 0; (at = comment.find('$', at)) != std::string::npos; at += 12)
				comment.replace(at, 1, "(DollarSign)");
		// Logs of several folders can report the same revision; the first copy is kept.
		bool duplicate = false;
		for (int k = 0; k < eaSize(list) && !duplicate; k++)
			duplicate = (*list)[k]->RevNum == rev;
		if (duplicate)
			continue;
		CheckinInfo *info = (CheckinInfo *)StructCreate(parse_CheckinInfo);
		info->RevNum = rev;
		info->userName = StructAllocString(user.c_str());
		// bar is the second bar of the header, and the date starts two characters on: in "r12 | ab
		// | ..." the bar is at 9 and the date at 11.
		info->CheckinTimeSS2000 = timeGetSecondsSince2000FromLocalDateString(s.c_str() + bar + 2);
		info->checkinComment = StructAllocString(comment.c_str());
		eaPush(list, info);
	}
	return true;
}

// Newest first. The times are unsigned, so they are compared rather than subtracted, which could
// wrap round.
int SVN_CompareCheckinsByTime(const CheckinInfo *const *a, const CheckinInfo *const *b)
{
	uint32_t ta = (*a)->CheckinTimeSS2000, tb = (*b)->CheckinTimeSS2000;
	return ta > tb ? -1 : ta < tb ? 1 : 0;
}

// Collects the log of revisions from + 1 to to, so from itself is left out. A non-null repository
// is queried instead of the folders.
bool SVN_GetCheckinsBetweenRevs(int from, int to, int most, const char *folderList, char **folders,
	const char *repository, CheckinInfo ***list, int timeLimit, int flags)
{
	if (from >= to)
		return true;
	// The cap counts revision numbers, not log entries: from 100, to 500 and most 50 move from to
	// 450, and the log covers 451 to 500.
	if (most > 0 && from < to - most)
		from = to - most;
	if (!makeTempFile())
		return false;
	std::vector<std::string> commands;
	std::string arg;
	if (repository) {
		if (!quoted(repository, &arg))
			return false;
		commands.push_back(format(" log %s -r %d:%d", arg.c_str(), from + 1, to));
	} else {
		for (const std::string &folder : folderListOf(folderList, folders)) {
			if (!quoted(junctionTarget(folder).c_str(), &arg))
				return false;
			commands.push_back(format(" log -r %d:%d %s", from + 1, to, arg.c_str()));
		}
	}
	bool ok = true;
	for (const std::string &command : commands) {
		std::string shown = SVN_MaskPassword((SVN_GetCommandPrefix() + command.substr(1)).c_str());
		// One failed command makes the result false, yet the remaining commands still run and the
		// list keeps what they deliver.
		if (runQuery(command, timeLimit) != 0) {
			printLine(format("timeout failure while executing %s", shown.c_str()));
			ok = false;
			continue;
		}
		bool read = false;
		std::string text = readTempFile(&read);
		if (!read) {
			printLine(format("Failure while executing command \"%s\"\n", shown.c_str()));
			ok = false;
			continue;
		}
		SVN_ParseLog(text.c_str(), list, flags);
	}
	eraseTempFile(timeLimit);
	// Each log arrives separately, so the merged list is sorted as a whole, including entries the
	// caller passed in. Checkins with equal times keep their order.
	if (int n = eaSize(list))
		std::stable_sort(*list, *list + n,
			[](const CheckinInfo *a, const CheckinInfo *b) { return SVN_CompareCheckinsByTime(&a, &b) < 0; });
	return ok;
}

// Relies on the wording of the log message: "Created new branch from X rev 812" gives 812. The
// first phrase matches in any case, " rev " only in lower case. Without such a message the result
// is 0.
int SVN_GetBranchCreationRevision(const char *branch)
{
	std::string arg;
	if (!quoted(branch, &arg) || !makeTempFile())
		return 0;
	runQuery(" log --stop-on-copy " + arg, 120);
	bool ok = false;
	std::string text = readTempFile(&ok);
	if (!ok)
		return 0;
	int rev = 0;
	const char *created = strFindNoCase(text.c_str(), "created new branch from ");
	const char *at = created ? strstr(created, " rev ") : NULL;
	if (at)
		rev = atoi(at + 5);
	eraseTempFile(120);
	return rev;
}

// Decides by svn's message, not by its exit code. That message comes on the error stream, which is
// why this query captures errors as well.
AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_EXTERN_C;
bool FolderIsSVNRepository(const char *pFolderName)
{
	std::string arg;
	if (!dirExists(pFolderName) || !quoted(junctionTarget(pFolderName).c_str(), &arg) || !makeTempFile())
		return false;
	runQuery(" stat " + arg + " --depth immediates", 120, true);
	bool ok = false;
	std::string text = readTempFile(&ok);
	system_run(format("erase \"%s\"", sTempFile).c_str());
	return ok && !strFindNoCase(text.c_str(), "is not a working copy");
}
