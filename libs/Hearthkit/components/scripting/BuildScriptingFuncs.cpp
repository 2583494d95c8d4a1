/*
 * Gives build-script conditions and script strings their link to files, the environment, source
 * control, trivia files and the state of the current run. Arguments arrive as C strings and are
 * commonly worked on as std::string, and a text built here is copied into a static buffer of its
 * command, so the returned pointer goes stale at that command's next call. Trouble is reported as
 * an ordinary text such as UNKNOWN, FileNotFound or an error line, not as a failed step. The
 * long-term variables share one status file, which the setter rewrites whole and the getter reads
 * afresh. Log paths and links are resolved for the context executing at the moment of the call.
 */
#include <windows.h>

#include "BuildScriptingFuncs.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BuildScriptingVars.h"
#include "TivvoUtils.h"
#include "TivvoUtils_h_ast.h"
#include "earray.h"
#include "estring.h"
#include "estringutil.h"
#include "expressionfunc.h"
#include "faststring.h"
#include "file.h"
#include "filewrapper.h"
#include "fileutil.h"
#include "fileutil2.h"
#include "nameValuePair.h"
#include "nameValuePair_h_ast.h"
#include "stringutil.h"
#include "structmemory.h"
#include "superassert.h"
#include "svnutils.h"
#include "textparser.h"
#include "textparserload.h"
#include "textparserwrite.h"
#include "textutil.h"
#include "timing.h"
#include "trivia.h"
#include "triviafile.h"

namespace {

// Builds the text in an estring, copies it out and frees the estring, so callers have nothing to
// release and the result has no fixed length limit.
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

const char *safe(const char *s) { return s ? s : ""; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

// Folds ASCII letters only; other bytes must be identical. Comparing the sizes first lets the loop
// index both strings by one counter.
bool ieq(const std::string &a, const std::string &b)
{
	if (a.size() != b.size())
		return false;
	for (size_t i = 0; i < a.size(); i++)
		if (lower(a[i]) != lower(b[i]))
			return false;
	return true;
}

bool iless(const std::string &a, const std::string &b)
{
	return std::lexicographical_compare(
		a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) { return lower(x) < lower(y); });
}

// The result counts from the start of hay, not from the given offset. An empty needle is reported
// as absent, which keeps the repeated searches below from matching at every position.
size_t ifind(const std::string &hay, const std::string &needle, size_t from = 0)
{
	const char *at = needle.empty() || from > hay.size() ? NULL : strFindNoCase(hay.c_str() + from, needle.c_str());
	return at ? (size_t)(at - hay.c_str()) : std::string::npos;
}

// The pieces are copied into std::string before both they and their array are freed, so nothing
// returned points into the EArray.
std::vector<std::string> split(const char *text, const char *delims, int flags)
{
	char **pieces = NULL;
	strSplitToEArray(safe(text), delims, &pieces, flags);
	std::vector<std::string> out;
	for (int i = 0; i < eaSize(&pieces); i++)
		out.push_back(pieces[i]);
	eaDestroyEx(&pieces, NULL);
	return out;
}

std::string join(const std::vector<std::string> &items, const char *sep)
{
	std::string s;
	for (size_t i = 0; i < items.size(); i++)
		s += (i ? sep : "") + items[i];
	return s;
}

// Returns false for a null or unreadable path and then leaves the output string as it was. The
// length comes from the read itself, so zero bytes in the file are kept.
bool readFile(const char *path, std::string *out)
{
	int len = 0;
	char *data = path ? (char *)fileAlloc(path, &len) : NULL;
	if (!data)
		return false;
	out->assign(data, (size_t)len);
	fileFree(data);
	return true;
}

// A line feed at the very end adds no empty last line: "a\nb\n" gives "a" and "b". Carriage
// returns stay on the lines, so a caller that minds them has to trim.
std::vector<std::string> lines(const std::string &text)
{
	std::vector<std::string> out;
	size_t start = 0;
	while (start < text.size()) {
		size_t end = text.find('\n', start);
		out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
		if (end == std::string::npos)
			break;
		start = end + 1;
	}
	return out;
}

std::string trim(const std::string &s)
{
	size_t b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
	return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Each command's own result buffer.
const char *keep(char **buffer, const std::string &text)
{
	estrCopy2(buffer, text.c_str());
	return *buffer;
}

std::string localDate(uint32_t t)
{
	char buf[64];
	timeMakeLocalDateStringFromSecondsSince2000(buf, sizeof(buf), t);
	return buf;
}

// On return the list may hold structs whatever the result was, so the commands below destroy it
// after a failed fetch as well as after a good one.
bool fetchCheckins(const char *root, int from, int to, int most, int timeLimit, int flags, CheckinInfo ***list)
{
	return SVN_GetCheckinsBetweenRevs(from, to, most, NULL, NULL, root, list, timeLimit, flags);
}

const char *longTermPath(void) { return BuildScriptingGetStatusFileLocation("LongTermVars.txt"); }

} // namespace

// ---- expression functions --------------------------------------------------------------------

AUTO_EXPR_FUNC(buildScripting) ACMD_NAME(DEFINED);
int32_t bsexprDefined(const char *pVarName)
{
	(void)pVarName;
	// The condition is the constant 0, so the check fires on each call and the script author is
	// pointed to CHECK; the expression still gets the value 0.
	HK_CHECK(0, "0", "DEFINED is deprecated, use CHECK instead");
	return 0;
}

AUTO_EXPR_FUNC(buildScripting) ACMD_NAME(DEFINED_AND_TRUE);
int32_t bsexprDefinedAndTrue(const char *pVarName)
{
	(void)pVarName;
	HK_CHECK(0, "0", "DEFINED_AND_TRUE is deprecated, use CHECK instead");
	return 0;
}

AUTO_EXPR_FUNC(buildScripting) ACMD_NAME(FILE_EXISTS);
int32_t bsexprFileExists(const char *pFileName)
{
	// Existence is tested by opening the file for reading, so a file that is there but can't be
	// opened counts as missing.
	FileWrapper *f = pFileName ? x_fopen(pFileName, "rt") : NULL;
	if (!f)
		return 0;
	x_fclose(f);
	return 1;
}

AUTO_EXPR_FUNC(buildScripting) ACMD_NAME(DIR_EXISTS);
int32_t bsexprDirExists(const char *pDirName) { return pDirName && dirExists(pDirName) ? 1 : 0; }

AUTO_EXPR_FUNC(buildScripting) ACMD_NAME(FILE_SIZE);
int32_t bsexprFileSize(const char *pFileName) { return pFileName ? fileSize(pFileName, 0) : -1; }

AUTO_EXPR_FUNC(buildScripting) ACMD_NAME(LASTRUN_VARIABLE);
const char *bsexprLastRunVariable(const char *pVarName) { return BuildScripting_GetLastRunVariable(pVarName); }

AUTO_EXPR_FUNC(buildScripting) ACMD_NAME(HOUR_OF_DAY);
int32_t bsexprHourOfDay(void)
{
	SYSTEMTIME st;
	timeLocalSystemTimeFromSecondsSince2000(&st, timeSecondsSince2000Uncached());
	return st.wHour;
}

AUTO_EXPR_FUNC(buildScripting) ACMD_NAME(XBOX_FILE_SIZE);
int32_t bsexprXboxFileSize(const char *pFileName)
{
	(void)pFileName;
	return 0;
}

AUTO_EXPR_FUNC(buildScripting) ACMD_NAME(XBOX_IS_READY);
int32_t bsexprXboxIsReady(void) { return 0; }

AUTO_EXPR_FUNC(buildScripting) ACMD_NAME(XBOX_IS_RUNNING_EXE);
int32_t bsexprXboxIsRunningExe(const char *pName)
{
	(void)pName;
	return 0;
}

AUTO_EXPR_FUNC(buildScripting) ACMD_NAME(EXE_WAS_BUILT_THIS_RUN);
int32_t bsexprExeWasBuiltThisRun(const char *pExeName)
{
	// Without a root context there is no run to compare with, so the answer is 0. A directory is
	// accepted too; its own change time is then compared with the start of the run.
	if (!BuildScripting_GetRootContext() || !pExeName || (!fileExistsEx(pExeName, 0) && !dirExists(pExeName)))
		return 0;
	return fileLastChangedSS2000(pExeName) >= RunStartTime() ? 1 : 0;
}

AUTO_EXPR_FUNC(buildScripting) ACMD_NAME(TIVVO_TIME_MINUTES_OLD);
int32_t bsexprTivvoTimeMinutesOld(const char *pTivvoTimeString)
{
	uint32_t then = timeGetSecondsSince2000FromTivvoDateString(safe(pTivvoTimeString));
	return (int32_t)((int64_t)timeSecondsSince2000() - (int64_t)then) / 60;
}

AUTO_EXPR_FUNC(buildScripting) ACMD_NAME(STRING_IS_EMPTY);
int32_t bsexprStringIsEmpty(const char *pStr) { return StringIsAllWhiteSpace(safe(pStr)) ? 1 : 0; }

AUTO_EXPR_FUNC(buildScripting) ACMD_NAME(SVN_MERGE_OUTPUT_HAS_ERRORS);
int32_t bsexprSvnMergeOutputHasErrors(const char *pFileName)
{
	// Relies on the conflict command starting its result with one space and adding only lines that
	// hold text: a blank result means no conflict line was found.
	return StringIsAllWhiteSpace(bscmdCheckSVNMergeOutputForConflicts(pFileName)) ? 0 : 1;
}

// ---- library commands: texts -----------------------------------------------------------------

AUTO_COMMAND ACMD_NAME(GET_ENVIRONMENT_VARIABLE) ACMD_ACCESSLEVEL(9);
const char *bscmdGetEnvironmentVariable(const char *pVarName)
{
	static char buf[2048];
	buf[0] = 0;
	DWORD n = GetEnvironmentVariableA(safe(pVarName), buf, sizeof(buf));
	// Windows returns 0 for a missing variable and the needed size, zero byte included, when the
	// buffer is too small. Both cases become an empty text, so values of up to 2047 characters are
	// returned and longer ones are not cut short.
	if (n == 0 || n >= sizeof(buf))
		buf[0] = 0;
	return buf;
}

AUTO_COMMAND ACMD_NAME(REMOVE_SUBSTRINGS) ACMD_ACCESSLEVEL(9);
const char *bscmdRemoveSubstrings(const char *pInString, const char *pSubString)
{
	static char *out;
	estrCopy2(&out, safe(pInString));
	estrReplaceOccurrences(1, &out, safe(pSubString), "");
	return out;
}

AUTO_COMMAND ACMD_NAME(TRUNCATE_STRING_AFTER_SUBSTR) ACMD_ACCESSLEVEL(9);
// Keeps what follows the last occurrence, ignoring case: "a/b/c" with "/" gives "c". If the
// substring is absent or empty the whole input comes back.
const char *bscmdTruncateStringAfterSubstr(const char *pInString, const char *pSubStr)
{
	static char *out;
	std::string in = safe(pInString), sub = safe(pSubStr);
	size_t last = std::string::npos;
	// Moving on by one character, not by the length of the substring, also finds overlapping
	// occurrences, so the last one is really the last.
	for (size_t at = ifind(in, sub); at != std::string::npos; at = ifind(in, sub, at + 1))
		last = at;
	return keep(&out, last == std::string::npos ? in : in.substr(last + sub.size()));
}

AUTO_COMMAND ACMD_NAME(TRUNCATE_STRING_AT_SUBSTR) ACMD_ACCESSLEVEL(9);
// Keeps what stands before the first occurrence, ignoring case: "a/b/c" with "/" gives "a". Unlike
// its counterpart above, an absent substring gives an empty text, not the input.
const char *bscmdTruncateStringAtSubstr(const char *pInString, const char *pSubStr)
{
	static char *out;
	std::string in = safe(pInString);
	size_t at = ifind(in, safe(pSubStr));
	return keep(&out, at == std::string::npos ? std::string() : in.substr(0, at));
}

namespace {

// Brings a list into one standard form, with one kind of slash, one order and one separator, so
// that two lists of the same paths can be compared as text.
std::string normalizeList(const char *text, bool backslashes)
{
	std::vector<std::string> items = split(text, ",\r\n", 0x4 | 0x8);
	for (std::string &item : items) {
		// The path functions edit a char array in place, so the item is copied into a writable
		// buffer with its own zero byte and read back afterwards.
		std::vector<char> buf(item.begin(), item.end());
		buf.push_back(0);
		if (backslashes) {
			pathBackSlashes(buf.data());
		} else {
			for (char &c : buf)
				if (c == '\\')
					c = '/';
			pathForwardSlashes(buf.data());
		}
		item = buf.data();
	}
	// The order ignores case, and the sort is stable, so items that differ only in case keep the
	// order they had in the input.
	std::stable_sort(items.begin(), items.end(), iless);
	return join(items, ", ");
}

} // namespace

AUTO_COMMAND ACMD_NAME(NORMALIZE_LIST) ACMD_ACCESSLEVEL(9);
const char *bscmdNormalizeList(const char *pInString)
{
	static char *out;
	return keep(&out, normalizeList(pInString, false));
}

AUTO_COMMAND ACMD_NAME(NORMALIZE_LIST_BACKSLASHES) ACMD_ACCESSLEVEL(9);
const char *bscmdNormalizeListBackslashes(const char *pInString)
{
	static char *out;
	return keep(&out, normalizeList(pInString, true));
}

AUTO_COMMAND ACMD_NAME(REMOVE_ITEMS_MATCHING_SUBSTRS) ACMD_ACCESSLEVEL(9);
// An item is dropped when at least one of the substrings occurs in it, ignoring case:
// "a.c,b.h,c.c" with ".H" leaves "a.c, c.c". An empty substring list drops nothing.
const char *bscmdRemoveItemsMatchingSubstrs(const char *pMainList, const char *pSubstrings)
{
	static char *out;
	std::vector<std::string> items = split(pMainList, ",", 0x4 | 0x8), subs = split(pSubstrings, ",", 0x4 | 0x8);
	std::vector<std::string> kept;
	for (const std::string &item : items) {
		bool match = false;
		for (const std::string &sub : subs)
			match = match || ifind(item, sub) != std::string::npos;
		if (!match)
			kept.push_back(item);
	}
	return keep(&out, join(kept, ", "));
}

AUTO_COMMAND ACMD_NAME(GET_WORD_AFTER_WORD) ACMD_ACCESSLEVEL(9);
// Only the first occurrence of the word counts, compared without case: in "rev 12 of main" the
// word "OF" gives "main". If that occurrence is the last word, or there is none, the caller's fail
// text is returned.
const char *bscmdGetWordAfterWord(const char *pInString, const char *pWord, const char *pFailReturn)
{
	static char *out;
	std::vector<std::string> words = split(pInString, " \r\n\t,", 0x8);
	for (size_t i = 0; i < words.size(); i++)
		if (ieq(words[i], safe(pWord)))
			return keep(&out, i + 1 < words.size() ? words[i + 1] : std::string(safe(pFailReturn)));
	return keep(&out, safe(pFailReturn));
}

AUTO_COMMAND ACMD_NAME(GetCurTivvoDateString) ACMD_ACCESSLEVEL(9);
const char *bscmdGetCurTivvoDateString(void)
{
	static char buf[20];
	fast_strcpy_s(buf, sizeof(buf), timeMakeTivvoDateStringFromSecondsSince2000(timeSecondsSince2000()));
	return buf;
}

AUTO_COMMAND ACMD_NAME(GetTivvoBranch) ACMD_ACCESSLEVEL(9);
const char *bscmdGetTivvoBranch(const char *pFolderName)
{
	static char *out;
	// Only a negative number means that no branch is known; branch 0 is a valid answer and is
	// printed as "0".
	int branch = tivvoGetPatchBranch(safe(pFolderName));
	return keep(&out, branch < 0 ? std::string("UNKNOWN") : format("%d", branch));
}

// ---- library commands: source control --------------------------------------------------------

AUTO_COMMAND ACMD_NAME(GetCurSVNRev) ACMD_ACCESSLEVEL(9);
const char *bscmdGetCurSVNRev(const char *pFolderName)
{
	static char buf[16];
	// Revision 0 stands for failure here, so it is turned into "UNKNOWN" and a script never sees
	// the number 0.
	int rev = SVN_GetFolderRevision(safe(pFolderName), NULL, NULL, 5);
	fast_strcpy_s(buf, sizeof(buf), rev ? format("%d", rev).c_str() : "UNKNOWN");
	return buf;
}

AUTO_COMMAND ACMD_NAME(GetSVNBranch) ACMD_ACCESSLEVEL(9);
const char *bscmdGetSVNBranch(const char *pFolderName)
{
	static char *out;
	char *url = NULL;
	int rev = SVN_GetFolderRevision(safe(pFolderName), NULL, &url, 15);
	// The URL is an estring owned by this call, so it has to be copied into the static buffer
	// before it is destroyed.
	keep(&out, rev ? std::string(safe(url)) : std::string("UNKNOWN"));
	estrDestroy(&url);
	return out;
}

AUTO_COMMAND ACMD_NAME(GetSVNNumberWhenBranchWasCreated) ACMD_ACCESSLEVEL(9);
const char *bscmdGetSVNNumberWhenBranchWasCreated(const char *pBranchName)
{
	static char *out;
	int rev = SVN_GetBranchCreationRevision(safe(pBranchName));
	return keep(&out, rev ? format("%d", rev) : std::string("UNKNOWN"));
}

AUTO_COMMAND ACMD_NAME(GetSVNCountFromFile) ACMD_ACCESSLEVEL(9);
// Counts the lines that hold at least one backslash, which means lines naming a Windows path;
// several backslashes in a line still count once. A file that can't be read gives "0".
const char *bscmdGetSVNCountFromFile(const char *pFileName)
{
	static char buf[16];
	std::string text;
	int count = 0;
	if (readFile(pFileName, &text))
		for (const std::string &line : lines(text))
			count += line.find('\\') != std::string::npos;
	fast_strcpy_s(buf, sizeof(buf), format("%d", count).c_str());
	return buf;
}

AUTO_COMMAND ACMD_NAME(CheckSVNMergeOutputForConflicts) ACMD_ACCESSLEVEL(9);
// Collects the lines whose first two characters after trimming are "C" or "c" and a space, as svn
// marks conflicted files. The result starts as one space and stays so when no line matches or the
// file can't be read.
const char *bscmdCheckSVNMergeOutputForConflicts(const char *pFileName)
{
	static char *out;
	std::string text, result = " ";
	if (readFile(pFileName, &text)) {
		for (const std::string &raw : lines(text)) {
			std::string line = trim(raw);
			if (!line.empty() && line.size() >= 2 && lower(line[0]) == 'c' && line[1] == ' ')
				result += line + "   ";
		}
	}
	return keep(&out, result);
}

AUTO_COMMAND ACMD_NAME(GetDescriptiveSVNCheckinStrings) ACMD_ACCESSLEVEL(9);
const char *bscmdGetDescriptiveSVNCheckinStrings(const char *pRepository, const char *pCheckinNums)
{
	static char *out;
	std::string result;
	// Each number gets a line of its own, either the check-in or an error text, so one bad entry
	// doesn't lose the descriptions of the others.
	for (const std::string &item : split(pCheckinNums, ",", 0x4)) {
		int num = atoi(item.c_str());
		if (!num) {
			result += format("ERROR - unrecognized checkin ID \"%s\"\n", item.c_str());
			continue;
		}
		CheckinInfo **list = NULL;
		// Asks for the range from num - 1 to num, for example 41 to 42 for check-in 42, and
		// accepts the answer only if it holds exactly one check-in.
		if (!fetchCheckins(pRepository, num - 1, num, 1000, 15, SVN_REPLACE_DOLLARS, &list) || eaSize(&list) != 1) {
			result += format("ERROR - couldn't get description of checkin %d\n", num);
		} else {
			result += format("%s\t%d\t%s\t\"%s\"\n", safe(list[0]->userName), list[0]->RevNum,
				localDate(list[0]->CheckinTimeSS2000).c_str(), trim(safe(list[0]->checkinComment)).c_str());
		}
		eaDestroyStruct(&list, parse_CheckinInfo);
	}
	return keep(&out, result);
}

AUTO_COMMAND ACMD_NAME(GetSvnCheckinsBetweenRevsAsString) ACMD_ACCESSLEVEL(9);
const char *bscmdGetSvnCheckinsBetweenRevsAsString(const char *pSVNRoot, int iFrom, int iTo)
{
	static char *out;
	CheckinInfo **list = NULL;
	std::string result;
	if (!fetchCheckins(pSVNRoot, iFrom, iTo, 1000, 15, SVN_REPLACE_DOLLARS, &list)) {
		result = format("Couldn't get SVN checkins root %s from %u to %u", safe(pSVNRoot), iFrom, iTo);
	} else {
		for (int i = 0; i < eaSize(&list); i++)
			result += format("%u %s (%s)\n%s\n\n", list[i]->RevNum, safe(list[i]->userName),
				localDate(list[i]->CheckinTimeSS2000).c_str(), safe(list[i]->checkinComment));
	}
	eaDestroyStruct(&list, parse_CheckinInfo);
	return keep(&out, result);
}

AUTO_COMMAND ACMD_NAME(GetPeopleWhoCheckedInBetweenRevs) ACMD_ACCESSLEVEL(9);
// Names are gathered in the order they first appear, and spellings that differ only in case count
// as one person. They are joined with ";", the separator at which the automatic mail splits its
// recipients.
const char *bscmdGetPeopleWhoCheckedInBetweenRevs(const char *pSVNRoot, int iFrom, int iTo)
{
	static char *out;
	CheckinInfo **list = NULL;
	std::string result;
	if (!fetchCheckins(pSVNRoot, iFrom, iTo, 1000, 15, SVN_REPLACE_DOLLARS, &list)) {
		result = format("Couldn't get SVN checkins root %s from %u to %u", safe(pSVNRoot), iFrom, iTo);
	} else {
		std::vector<std::string> people;
		for (int i = 0; i < eaSize(&list); i++) {
			std::string name = safe(list[i]->userName);
			if (std::none_of(people.begin(), people.end(), [&](const std::string &p) { return ieq(p, name); }))
				people.push_back(name);
		}
		result = join(people, ";");
	}
	eaDestroyStruct(&list, parse_CheckinInfo);
	return keep(&out, result);
}

// ---- library commands: the run ---------------------------------------------------------------

const char *BuildScripting_RunningTimeText(uint32_t seconds)
{
	static char *out;
	// Traced for 3725 seconds: 1 hour, 125 / 60 = 2 minutes, 5 seconds. Minutes are printed
	// whenever there are hours, even if they are 0, so 3605 gives "1 Hour, 0 Minutes, 5 Seconds";
	// the seconds are always there.
	int hours = (int)(seconds / 3600), minutes = (int)(seconds % 3600 / 60), secs = (int)(seconds % 60);
	std::string text;
	if (hours)
		text += format("%d Hour%s, ", hours, hours == 1 ? "" : "s");
	if (hours || minutes)
		text += format("%d Minute%s, ", minutes, minutes == 1 ? "" : "s");
	text += format("%d Second%s", secs, secs == 1 ? "" : "s");
	return keep(&out, text);
}

AUTO_COMMAND ACMD_NAME(GetScriptRunningTime) ACMD_ACCESSLEVEL(9);
const char *bscmdGetScriptRunningTime(void)
{
	BuildScriptingContext *root = BuildScripting_GetRootContext();
	if (!root)
		return "(UNDEFINED)";
	return BuildScripting_RunningTimeText(timeSecondsSince2000Uncached() - root->ScriptStartTime);
}

AUTO_COMMAND ACMD_NAME(GetStepDuration) ACMD_ACCESSLEVEL(9);
const char *bscmdGetStepDuration(void)
{
	static char *out;
	static uint32_t sLastCall;
	BuildScriptingContext *root = BuildScripting_GetRootContext();
	if (!root)
		return "(UNDEFINED)";
	uint32_t now = timeSecondsSince2000Uncached();
	// The time of the last call outlives a run, so the later of it and the script's start is used.
	// The first call in a new run thus measures from that run's start, and later calls measure
	// from the call before.
	uint32_t since = sLastCall > root->ScriptStartTime ? sLastCall : root->ScriptStartTime;
	sLastCall = now;
	timeMakeDurationString((int)(now - since), &out);
	return out;
}

AUTO_COMMAND ACMD_NAME(GetTriviaFromFile) ACMD_ACCESSLEVEL(9);
const char *bscmdGetTriviaFromFile(const char *pFileName, const char *pTriviaName)
{
	static char *out;
	TriviaList *list = triviaListCreateFromFile(safe(pFileName));
	if (!list)
		return "FileNotFound";
	const char *value = triviaListGetValue(list, safe(pTriviaName));
	// The value belongs to the trivia list, so it is copied before the list is destroyed. An empty
	// value is reported the same way as a missing one.
	keep(&out, value && value[0] ? std::string(value) : std::string("ValueNotFound"));
	triviaListDestroy(&list);
	return out;
}

AUTO_COMMAND ACMD_NAME(FilesAllExistInDir) ACMD_ACCESSLEVEL(9);
const char *bscmdFilesAllExistInDir(const char *pRootDir, const char *pExtension, const char *pFiles)
{
	static char *out;
	std::vector<std::string> names;
	// Duplicates are left out because a file that is found removes one name only; a second copy of
	// the name would stay behind and be reported as missing.
	for (const std::string &name : split(pFiles, " ,", 0x4 | 0x8))
		if (std::none_of(names.begin(), names.end(), [&](const std::string &n) { return ieq(n, name); }))
			names.push_back(name);
	char **found = fileScanDirRecurseNames(safe(pRootDir), FSD_FILES);
	std::string ext = safe(pExtension);
	for (int i = 0; i < eaSize(&found) && !names.empty(); i++) {
		std::string path = safe(found[i]);
		// The extension is compared as a plain ending of the path, so it needs its dot to be
		// exact, and an empty one accepts every file.
		if (path.size() < ext.size() || !ieq(path.substr(path.size() - ext.size()), ext))
			continue;
		char base[MAX_PATH];
		getFileNameNoExtNoDirs(base, sizeof(base), path.c_str());
		for (size_t k = 0; k < names.size(); k++) {
			if (ieq(names[k], base)) {
				// The found name is overwritten by the last one and the list shortened, so the
				// missing names may come back in another order than they were given. When none are
				// left the scan of the results ends early.
				names[k] = names.back();
				names.pop_back();
				break;
			}
		}
	}
	eaDestroyEx(&found, NULL);
	return keep(&out, names.empty() ? std::string("0") : "Files that didn't exist: " + join(names, ", "));
}

AUTO_COMMAND ACMD_NAME(GetLongTermVariable) ACMD_ACCESSLEVEL(9);
const char *bscmdGetLongTermVariable(const char *pVarName)
{
	static char *out;
	const char *location = longTermPath();
	// "0" is the answer for a missing file, a failed read or an unknown name, which lets a script
	// use the result directly as a false condition.
	std::string path = safe(location), value = "0";
	NameValuePairList *list = (NameValuePairList *)StructCreate(parse_NameValuePairList);
	if (location && fileExistsEx(path.c_str(), 0) && ParserReadTextFile(path.c_str(), parse_NameValuePairList, list, 0))
		for (int i = 0; i < eaSize(&list->Pairs); i++)
			if (ieq(safe(list->Pairs[i]->pName), safe(pVarName)))
				value = safe(list->Pairs[i]->pValue);
	StructDestroy(parse_NameValuePairList, list);
	return keep(&out, value);
}

AUTO_COMMAND ACMD_NAME(SetLongTermVariable) ACMD_ACCESSLEVEL(9);
void bscmdSetLongTermVariable(const char *pVarName, const char *pVarValue)
{
	const char *location = longTermPath();
	if (!location)
		return;
	std::string path = location;
	NameValuePairList *list = (NameValuePairList *)StructCreate(parse_NameValuePairList);
	// The whole list is read, changed and written back, so the other variables in the file
	// survive. With no file yet, the list starts empty and the write creates it.
	if (fileExistsEx(path.c_str(), 0))
		ParserReadTextFile(path.c_str(), parse_NameValuePairList, list, 0);
	NameValuePair *pair = NULL;
	for (int i = 0; i < eaSize(&list->Pairs) && !pair; i++)
		if (ieq(safe(list->Pairs[i]->pName), safe(pVarName)))
			pair = list->Pairs[i];
	if (!pair) {
		pair = (NameValuePair *)StructCreate(parse_NameValuePair);
		pair->pName = StructAllocString(safe(pVarName));
		eaPush(&list->Pairs, pair);
	}
	StructFreeString(pair->pValue);
	pair->pValue = StructAllocString(safe(pVarValue));
	ParserWriteTextFileEx(path.c_str(), parse_NameValuePairList, list, 0, 0, 0, 0, 0, NULL, NULL, NULL);
	StructDestroy(parse_NameValuePairList, list);
}

AUTO_COMMAND ACMD_NAME(GetLogDir) ACMD_ACCESSLEVEL(9);
const char *bscmdGetLogDir(void)
{
	return safe(BuildScriptingGetLogDir(BuildScripting_GetCurExecutingContext()));
}

AUTO_COMMAND ACMD_NAME(GetLogFileName) ACMD_ACCESSLEVEL(9);
const char *bscmdGetLogFileName(const char *pShortName)
{
	return safe(BuildScriptingGetLogFileLocation(BuildScripting_GetCurExecutingContext(), pShortName));
}

AUTO_COMMAND ACMD_NAME(GetLinkToLogFile) ACMD_ACCESSLEVEL(9);
const char *bscmdGetLinkToLogFile(const char *pLogFileName, const char *pLinkName)
{
	return safe(BuildScriptingGetLinkToLogFile(BuildScripting_GetCurExecutingContext(), pLogFileName, pLinkName));
}

AUTO_COMMAND ACMD_NAME(GetLinkToLogDir) ACMD_ACCESSLEVEL(9);
const char *bscmdGetLinkToLogDir(const char *pLinkName)
{
	// A null file name asks the same link function for the directory, where GetLinkToLogFile
	// passes a name.
	return safe(BuildScriptingGetLinkToLogFile(BuildScripting_GetCurExecutingContext(), NULL, pLinkName));
}

AUTO_COMMAND ACMD_NAME(GetStatusFileName) ACMD_ACCESSLEVEL(9);
const char *bscmdGetStatusFileName(const char *pShortName)
{
	return safe(BuildScriptingGetStatusFileLocation(pShortName));
}
