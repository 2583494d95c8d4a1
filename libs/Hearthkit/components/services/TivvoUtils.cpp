// The source-control command helpers (see TivvoUtils.h).
#include "TivvoUtils.h"

#include <windows.h>
#include <string.h>

#include <algorithm>

#include "TivvoUtils_h_ast.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "faststring.h"
#include "file.h"
#include "fileutil.h"
#include "memtrack.h"
#include "process_util.h"
#include "quickprintf.h"
#include "stringutil.h"
#include "structcompare.h"
#include "structmemory.h"
#include "superassert.h"
#include "sysutil.h"
#include "textparser.h"
#include "textparserload.h"
#include "timing.h"
#include "trivia.h"
#include "triviafile.h"
#include "utf8.h"
#include "stringcache.h"
#include "utf8dup.h"

// tivvo branch numbers are currently broken, setting a kludge so the CBs can keep working
int OverrideTivvoBranchNum;
// 0 means no override. Any other value is returned by tivvoGetPatchBranch for every folder before
// the patch trivia is looked at, so it also decides which branches the check-in query asks for.
AUTO_CMD_INT(OverrideTivvoBranchNum, OverrideTivvoBranchNum) ACMD_FLAGS(0x2)
	ACMD_COMMENT("tivvo branch numbers are currently broken, setting a kludge so the CBs can keep working");

static char s_toolPath[MAX_PATH];

// A path that does not fit with its terminator (260 bytes or more) is not cut short. It clears the
// setting just as NULL or "" does, and toolPath then falls back to the search path.
void tivvoSetToolPath(const char *pchPath)
{
	if (!pchPath || !pchPath[0] || strlen(pchPath) >= sizeof(s_toolPath))
		s_toolPath[0] = 0;
	else
		strcpy(s_toolPath, pchPath);
}

// ---- running the tool ---------------------------------------------------------------------

// One argument quoted the way the C run time splits a command line: quotes
// around it when it is empty or holds a blank or a quote, backslashes before
// a quote (and before the closing quote) doubled, quotes escaped.
static void appendQuotedArg(char **pestr, const char *arg)
{
	if (estrLength(pestr))
		estrConcatChar(pestr, ' ', 1);
	if (arg[0] && !strpbrk(arg, " \t\n\v\""))
	{
		estrAppend2(pestr, arg);
		return;
	}
	estrConcatChar(pestr, '"', 1);
	for (const char *p = arg;; p++) {
		int slashes = 0;
		while (*p == '\\')
			p++, slashes++;
		if (!*p) {
			estrConcatChar(pestr, '\\', slashes * 2);
			break;
		}
		if (*p == '"') {
			// Twice the counted backslashes stand for themselves and one more escapes the quote,
			// so say"hi is written as "say\"hi".
			estrConcatChar(pestr, '\\', slashes * 2 + 1);
			estrConcatChar(pestr, '"', 1);
		} else {
			estrConcatChar(pestr, '\\', slashes);
			estrConcatChar(pestr, *p, 1);
		}
	}
	estrConcatChar(pestr, '"', 1);
}

// The tool's full path: the one set, else "tivvo.exe" on the search path.
static bool toolPath(wchar_t *out, int size)
{
	if (s_toolPath[0])
		return UTF8ToWideStrConvert(s_toolPath, out, size) > 0;
	return SearchPathW(NULL, L"tivvo.exe", NULL, (DWORD)size, out, NULL) > 0;
}

// Runs the tool with the arguments (argv[0] is the program name); polls every
// millisecond until it ends or the deadline (in ms of the tick counter, 0 for
// none) passes, then ends its tree. The exit code, -1 when it could not run
// or was ended.
static int runTool(char **args, uint64_t deadlineMs)
{
	wchar_t app[MAX_PATH];
	if (!toolPath(app, MAX_PATH)) {
		Errorf(1, __FILE__, __LINE__, "tivvo: the tool cannot be found");
		return -1;
	}
	char *cmd = NULL;
	estrCreate(&cmd);
	for (int i = 0; i < eaSize(&args); i++)
		appendQuotedArg(&cmd, args[i]);
	// CreateProcessW may write into its command line, so it gets a private wide copy, which can be
	// freed as soon as the call returns.
	wchar_t *wcmd = UTF8ToWideStrDup(cmd);
	estrDestroy(&cmd);
	STARTUPINFOW si;
	PROCESS_INFORMATION pi;
	ZeroMemory(&si, sizeof(si));
	ZeroMemory(&pi, sizeof(pi));
	si.cb = sizeof(si);
	BOOL ok = CreateProcessW(app, wcmd, NULL, NULL, FALSE, CREATE_NO_WINDOW, NULL, NULL, &si, &pi);
	hkFree(wcmd);
	if (!ok)
		return -1;
	CloseHandle(pi.hThread);
	int code = -1;
	for (;;) {
		// The process is checked before the deadline, so a tool that has already ended still
		// reports its own exit code even if the time ran out in the same round.
		if (WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0) {
			DWORD exitCode = (DWORD)-1;
			GetExitCodeProcess(pi.hProcess, &exitCode);
			code = (int)exitCode;
			break;
		}
		if (deadlineMs && GetTickCount64() >= deadlineMs) {
			// The process handle is still open here, which keeps Windows from giving the id to
			// another process before the tree is ended. TerminateProcess then acts on the tool
			// itself through that handle.
			killProcessTree(pi.dwProcessId);
			TerminateProcess(pi.hProcess, (UINT)-1);
			code = -1;
			break;
		}
		Sleep(1);
	}
	CloseHandle(pi.hProcess);
	return code;
}

// Zero and negative times both give 0, which runTool takes as no limit. The 64-bit parameter lets
// callers multiply seconds by 1000 without overflow: 3,000,000 seconds would already exceed a
// 32-bit int.
static uint64_t deadlineAfterMs(int64_t ms)
{
	return ms > 0 ? GetTickCount64() + (uint64_t)ms : 0;
}

// Stores a copy, NULL becoming "", so that freeArgs can free every element whatever its source
// was.
static void pushArg(char ***args, const char *text)
{
	eaPush(args, strdup(text ? text : ""));
}

static void pushArgf(char ***args, const char *fmt, uint32_t value)
{
	char buf[32];
	quick_sprintf(buf, sizeof(buf), fmt, value);
	pushArg(args, buf);
}

static void freeArgs(char ***args)
{
	for (int i = 0; i < eaSize(args); i++)
		hkFree((*args)[i]);
	eaDestroy(args);
}

// The list of a ';'-separated text or an EArray, as owned copies.
static void splitList(const char *text, char **ea, char ***out)
{
	// Both sources are used when both are given: first the EArray, then the text. Empty items are
	// dropped, so "a;;b" yields a and b, but blanks around an item are kept.
	for (int i = 0; i < eaSize(&ea); i++)
		if (ea[i] && ea[i][0])
			pushArg(out, ea[i]);
	if (!text)
		return;
	const char *p = text;
	while (*p) {
		const char *end = strchr(p, ';');
		size_t n = end ? (size_t)(end - p) : strlen(p);
		if (n) {
			char *item = (char *)hkMalloc(n + 1);
			memcpy(item, p, n);
			item[n] = 0;
			eaPush(out, item);
		}
		if (!end)
			break;
		p = end + 1;
	}
}

bool tivvoGetByDate(uint32_t uTime, const char *pchPath, int iTimeoutSeconds)
{
	char **args = NULL;
	pushArg(&args, "tivvo");
	if (uTime) {
		pushArg(&args, "-getbydateSS2000");
		pushArgf(&args, "%u", uTime);
	} else
		pushArg(&args, "-glvfile");
	pushArg(&args, pchPath);
	int code = runTool(args, deadlineAfterMs((int64_t)iTimeoutSeconds * 1000));
	freeArgs(&args);
	return code == 0;
}

bool tivvoGetByDateMultiple(uint32_t uTime, const char *pchPaths, char **eaPaths, int iTimeoutSeconds,
	const char *pchOptions)
{
	char **paths = NULL;
	splitList(pchPaths, eaPaths, &paths);
	// One deadline is worked out before the loop and shared by all runs, so a slow path leaves
	// less time for those after it.
	uint64_t deadline = deadlineAfterMs((int64_t)iTimeoutSeconds * 1000);
	// Stays -1 when the list holds no path, so an empty request returns false.
	int code = -1;
	for (int i = 0; i < eaSize(&paths); i++) {
		char **args = NULL;
		pushArg(&args, "tivvo");
		// The tokenizer works on a private copy of the caller's constant text. pushArg copies each
		// switch again, so this buffer can go before the tool runs.
		char *options = strdup(pchOptions ? pchOptions : "");
		char *cursor = NULL;
		for (char *tok = strTokWithCursor(options, " \t", &cursor); tok; tok = strTokWithCursor(NULL, " \t", &cursor))
			pushArg(&args, tok);
		hkFree(options);
		pushArg(&args, "-getbydateSS2000");
		pushArgf(&args, "%u", uTime);
		pushArg(&args, paths[i]);
		code = runTool(args, deadline);
		freeArgs(&args);
		// Time running out counts as failure only while paths remain. After the last path, that
		// run's own exit code decides.
		if (deadline && GetTickCount64() >= deadline && i + 1 < eaSize(&paths)) {
			code = -1;
			break;
		}
	}
	freeArgs(&paths);
	return code == 0;
}

// ---- check-ins ----------------------------------------------------------------------------

static bool isBuildMachine(const char *user)
{
	return user && (strncmp(user, "CB_", 3) == 0 || strncmp(user, "CB-", 3) == 0);
}

// Gathers everything in a private list and hands it over only at the end. One failing project,
// branch or run drops the whole result and leaves the caller's array untouched. The time-out
// applies to each run anew, not to the whole query.
bool tivvoGetCheckinsBetweenTimes(uint32_t uFrom, uint32_t uTo, uint32_t uLongestSpan, const char *pchProjects,
	char **eaProjects, int iFlags, CheckinInfo ***peaCheckinsOut, int iTimeoutMs, int iBranchOverride,
	int iCoreBranchOverride)
{
	// Moves the start forward when the range is too long: with uTo 1000 and a span of 300, a start
	// of 100 becomes 700, while 800 stays. Testing uTo > uLongestSpan first keeps the unsigned
	// subtraction from wrapping.
	if (uLongestSpan && uTo > uLongestSpan && uFrom < uTo - uLongestSpan)
		uFrom = uTo - uLongestSpan;
	char file[MAX_PATH];
	quick_sprintf(file, sizeof(file), "%s/tivvoCheckins.txt", fileTempDir());
	makeDirectoriesForFile(file);

	char **projects = NULL;
	splitList(pchProjects, eaProjects, &projects);
	bool ok = true;
	CheckinInfo **collected = NULL;
	for (int p = 0; ok && p < eaSize(&projects); p++) {
		const char *project = projects[p];
		// The lookup has to succeed even when an override will replace its result; a project
		// without a usable branch number fails the whole query.
		int branch = tivvoGetPatchBranch(project);
		if (branch < 0) {
			ok = false;
			break;
		}
		// Without an override the previous branch is asked for as well: branch 7 queries 6 and 7,
		// branch 0 only 0. Check-ins reported for both are dropped by the comparison further down.
		int lo = branch > 0 ? branch - 1 : 0, hi = branch;
		int override = strFindNoCase(project, "core") ? iCoreBranchOverride : iBranchOverride;
		if (override != -1)
			lo = hi = override;
		for (int b = lo; ok && b <= hi; b++) {
			// A run that writes nothing must not read the last run's file.
			DeleteFileA(file);
			char **args = NULL;
			pushArg(&args, "tivvo");
			pushArg(&args, "-overridebranch");
			pushArgf(&args, "%d", (uint32_t)b);
			pushArg(&args, "-getcheckinsbetweentimesSS2000");
			pushArg(&args, file);
			pushArgf(&args, "%u", uFrom);
			pushArgf(&args, "%u", uTo);
			pushArg(&args, project);
			int code = runTool(args, deadlineAfterMs(iTimeoutMs));
			freeArgs(&args);
			if (code != 0) {
				ok = false;
				break;
			}
			CheckinList *list = (CheckinList *)StructCreate(parse_CheckinList);
			// An empty file is an empty list; a missing or unreadable one fails.
			if (fileSize(file, 0) != 0 && !ParserReadTextFile(file, parse_CheckinList, list, 0)) {
				ErrorFilenamef(__FILE__, __LINE__, file, "tivvo: the check-in list %s cannot be read", file);
				StructDestroy(parse_CheckinList, list);
				ok = false;
				break;
			}
			for (int i = 0; i < eaSize(&list->checkins); i++) {
				CheckinInfo *c = list->checkins[i];
				bool drop = ((iFlags & TIVVO_SKIP_BUILD_MACHINES) && isBuildMachine(c->userName))
					|| ((iFlags & TIVVO_SKIP_EMPTY_COMMENTS) && (!c->checkinComment || !c->checkinComment[0]));
				// Compares with everything kept so far, across branches and projects. This relies
				// on the "$" escaping being done later, since both sides must still hold the text
				// as the tool wrote it. The cost grows with the square of the number of check-ins.
				for (int j = 0; !drop && j < eaSize(&collected); j++)
					drop = StructCompare(parse_CheckinInfo, collected[j], c, 0, 0, 0) == 0;
				if (drop)
					continue;
				// Ownership moves to the collected list. The slot is cleared so that destroying
				// the parsed list does not free the check-in too; filtered ones stay in it and go
				// with it.
				list->checkins[i] = NULL;
				eaPush(&collected, c);
			}
			StructDestroy(parse_CheckinList, list);
		}
	}
	freeArgs(&projects);
	DeleteFileA(file);
	if (!ok) {
		eaDestroyStruct(&collected, parse_CheckinInfo);
		return false;
	}
	for (int i = 0; i < eaSize(&collected); i++) {
		CheckinInfo *c = collected[i];
		if ((iFlags & TIVVO_ESCAPE_DOLLARS) && c->checkinComment && strchr(c->checkinComment, '$')) {
			char *escaped = NULL;
			estrCreate(&escaped);
			for (const char *s = c->checkinComment; *s; s++)
				if (*s == '$')
					estrAppend2(&escaped, "(DollarSign)");
				else
					estrConcatChar(&escaped, *s, 1);
			// The comment belongs to a parsed struct, so its replacement is allocated with
			// StructAllocString and not left as an EString, which the struct's destruction could
			// not free properly.
			StructFreeString(c->checkinComment);
			c->checkinComment = StructAllocString(escaped);
			estrDestroy(&escaped);
		}
		eaPush(peaCheckinsOut, c);
	}
	// Frees only the array; the check-ins now belong to the caller.
	eaDestroy(&collected);
	// Sorts the whole output array, including entries the caller had in it before. Equal times
	// keep the order in which they were added.
	if (*peaCheckinsOut)
		std::stable_sort(*peaCheckinsOut, *peaCheckinsOut + eaSize(peaCheckinsOut),
			[](const CheckinInfo *a, const CheckinInfo *b) { return a->CheckinTimeSS2000 > b->CheckinTimeSS2000; });
	return true;
}

// ---- patch trivia -------------------------------------------------------------------------

static bool copyOut(char *out, int size, const char *text)
{
	// The text has to fit with its terminator: 8 characters need a size of 9. Nothing is written
	// otherwise, so callers never get a shortened path or value.
	if (!out || size <= 0 || (int)strlen(text) >= size)
		return false;
	strcpy(out, text);
	return true;
}

bool tivvoFindPatchTrivia(char *pchPathOut, int iPathSize, char *pchFolderOut, int iFolderSize, const char *pchStart)
{
	char folder[MAX_PATH];
	if (pchStart && pchStart[0]) {
		if (strlen(pchStart) >= sizeof(folder))
			return false;
		strcpy(folder, pchStart);
	} else if (pchStart) {
		if (!fileGetcwd(folder, sizeof(folder)))
			return false;
	} else
		getExecutableDir(folder);
	// With one kind of slash and none at the end, cutting at the last "/" removes exactly one
	// folder level in the loop below.
	for (char *p = folder; *p; p++)
		if (*p == '\\')
			*p = '/';
	size_t len = strlen(folder);
	while (len > 1 && folder[len - 1] == '/')
		folder[--len] = 0;
	// Two colons mean that a second drive path was joined on, as in "c:/a/d:/b"; such a start is
	// refused.
	int colons = 0;
	for (const char *p = folder; *p; p++)
		colons += *p == ':';
	if (colons >= 2)
		return false;
	char path[MAX_PATH + 64];
	for (;;) {
		quick_sprintf(path, sizeof(path), "%s/%s/%s", folder, ".patch", "patch_trivia.txt");
		bool found = fileExistsEx(path, 0);
		if (!found) {
			quick_sprintf(path, sizeof(path), "%s/%s/%s.bak", folder, ".patch", "patch_trivia.txt");
			found = fileExistsEx(path, 0);
		}
		if (!found) {
			// A ".patch" folder alone also ends the search, and the path is set back to the main
			// file name because it held the ".bak" name. Callers must therefore expect a path to a
			// file that does not exist.
			quick_sprintf(path, sizeof(path), "%s/%s/", folder, ".patch");
			if (dirExists(path)) {
				quick_sprintf(path, sizeof(path), "%s/%s/%s", folder, ".patch", "patch_trivia.txt");
				found = true;
			}
		}
		if (found) {
			if (pchFolderOut && !copyOut(pchFolderOut, iFolderSize, folder))
				return false;
			return copyOut(pchPathOut, iPathSize, path);
		}
		// Climbs one level: "c:/a/b", then "c:/a", then "c:", whose ".patch" is that of the
		// drive's root. With no slash left the search has failed.
		char *slash = strrchr(folder, '/');
		if (!slash)
			return false;
		*slash = 0;
	}
}

bool tivvoReadPatchTrivia(char *pchOut, int iOutSize, const char *pchFolder, const char *pchKey)
{
	char path[MAX_PATH + 64];
	if (!tivvoFindPatchTrivia(path, sizeof(path), NULL, 0, pchFolder))
		return false;
	// The mutex is held only while the file is read; the lookup below works on the list in memory.
	HANDLE mutex = triviaAcquireDumbMutex(path);
	TriviaList *list = triviaListCreateFromFile(path);
	triviaReleaseDumbMutex(mutex);
	if (!list) {
		FatalErrorf("Could not open patch trivia %s", path);
		return false;
	}
	const char *value = triviaListGetValue(list, pchKey);
	// The value is copied out before the list is destroyed. A missing key and a value too long for
	// the buffer both return false.
	bool found = value && copyOut(pchOut, iOutSize, value);
	triviaListDestroy(&list);
	return found;
}

int tivvoGetPatchBranch(const char *pchFolder)
{
	if (OverrideTivvoBranchNum)
		return OverrideTivvoBranchNum;
	char value[64];
	if (!tivvoReadPatchTrivia(value, sizeof(value), pchFolder, "PatchBranch"))
		return -1;
	// One sign and then digits only: "+12" gives 12, while "12a" and a lone "-" give -1. A
	// negative number is returned as it is, and the check-in query treats any result below 0 as
	// failure.
	const char *p = value;
	if (*p == '-' || *p == '+')
		p++;
	if (!*p)
		return -1;
	for (const char *q = p; *q; q++)
		if (*q < '0' || *q > '9')
			return -1;
	return atoi(value);
}

// ---- small lookups ------------------------------------------------------------------------

bool tivvoFindCommentsFile(char *pchOut, const char *pchPrefix, int iNumber, const char *pchText)
{
	if (!pchOut || !pchPrefix || !pchText)
		return false;
	size_t plen = strlen(pchPrefix);
	for (const char *line = pchText; *line;) {
		const char *eol = line + strcspn(line, "\r\n");
		// The character after the prefix is tested so that the prefix "Folder" does not match a
		// line starting "Folders". The first matching line decides the result; later ones are not
		// tried.
		if ((size_t)(eol - line) >= plen && utils_strnicmp(line, pchPrefix, (int)plen) == 0
			&& (line + plen == eol || line[plen] == ' ' || line[plen] == '\t')) {
			const char *next = eol;
			// A "\r\n" pair has to be skipped as one, or the empty stretch between the two
			// characters would be taken for the next line.
			if (*next == '\r' && next[1] == '\n')
				next += 2;
			else if (*next)
				next++;
			const char *nextEnd = next + strcspn(next, "\r\n");
			while (next < nextEnd && (*next == ' ' || *next == '\t'))
				next++;
			while (nextEnd > next && (nextEnd[-1] == ' ' || nextEnd[-1] == '\t'))
				nextEnd--;
			char folder[MAX_PATH];
			size_t n = (size_t)(nextEnd - next);
			if (n >= sizeof(folder))
				return false;
			memcpy(folder, next, n);
			folder[n] = 0;
			// With number 12 and a next line of "  c:\work  ", this gives
			// "c:\work\comments12a.txt". A result that does not fit in MAX_PATH returns false.
			return quick_sprintf(pchOut, MAX_PATH, "%s\\comments%da.txt", folder, iNumber) < MAX_PATH;
		}
		line = *eol ? eol + 1 : eol;
	}
	return false;
}

bool tivvoIsValidName(const char *pchName)
{
	if (!pchName || !pchName[0])
		return false;
	for (const char *p = pchName; *p; p++) {
		char c = *p;
		if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
				|| c == '.'))
			return false;
	}
	return true;
}

// ---- e-mail aliases and confirmations -----------------------------------------------------

typedef struct TivvoEmailAlias {
	// Pooled, so tivvoGetEmailForName can compare pointers instead of text.
	const char *TivvoName; AST(STRUCTPARAM POOL_STRING)
	char *EmailName; AST(STRUCTPARAM)
} TivvoEmailAlias;
AUTO_STRUCT AST(END("\n"));

typedef struct TivvoEmailAliasList {
	TivvoEmailAlias **Alias;
} TivvoEmailAliasList;
AUTO_STRUCT;

typedef struct DidTheyClickYesEntry {
	uint32_t Date;
	char *UserName;
	const char **FileNames; // pooled
} DidTheyClickYesEntry;

#include "TivvoUtils_cpp_ast.h"

static char s_aliasFile[MAX_PATH] = "c:/veldanesettings/TivvoEmailAliases.txt";
static char s_clickedYesFile[MAX_PATH] = "c:/veldanesettings/TivvoClickedYes.log";
static TivvoEmailAliasList *s_aliases;
static DidTheyClickYesEntry **s_clickedYes;

// NULL, an empty path or one that is too long leaves the current path in place.
static void setPath(char *dst, const char *src)
{
	if (src && src[0] && strlen(src) < MAX_PATH)
		strcpy(dst, src);
}

void tivvoSetEmailAliasFile(const char *pchPath)
{
	setPath(s_aliasFile, pchPath);
}

void tivvoSetClickedYesLogFile(const char *pchPath)
{
	setPath(s_clickedYesFile, pchPath);
}

bool tivvoLoadEmailAliases(void)
{
	// Parses into a new list and swaps it in only on success, so a failed read keeps the aliases
	// loaded before. The swap frees the old list, and with it any e-mail name that
	// tivvoGetEmailForName returned from it.
	TivvoEmailAliasList *list = (TivvoEmailAliasList *)StructCreate(parse_TivvoEmailAliasList);
	if (!ParserReadTextFile(s_aliasFile, parse_TivvoEmailAliasList, list, 0)) {
		StructDestroy(parse_TivvoEmailAliasList, list);
		return false;
	}
	if (s_aliases)
		StructDestroy(parse_TivvoEmailAliasList, s_aliases);
	s_aliases = list;
	return true;
}

const char *tivvoGetEmailForName(const char *pchName)
{
	if (!pchName)
		return NULL;
	// The name must go through the pool first, since the loop compares addresses. The first alias
	// with an e-mail name wins; before any load the loop is skipped and the pooled name comes
	// back.
	const char *pooled = allocAddString(pchName);
	for (int i = 0; s_aliases && i < eaSize(&s_aliases->Alias); i++) {
		TivvoEmailAlias *a = s_aliases->Alias[i];
		if (a->TivvoName == pooled && a->EmailName)
			return a->EmailName;
	}
	return pooled;
}

// Mirrors the allocation in tivvoLoadClickedYesLog: the entry and user name are freed, but of the
// files only the array, because the names are in the shared pool.
static void destroyEntry(DidTheyClickYesEntry *e)
{
	hkFree(e->UserName);
	eaDestroy(&e->FileNames);
	hkFree(e);
}

bool tivvoLoadClickedYesLog(void)
{
	char *text = NULL;
	{
		// Sharing for writing lets the log be read while another program has it open to append. If
		// it cannot be opened, the entries loaded earlier stay.
		HANDLE h = CreateFileA(s_clickedYesFile, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
			FILE_ATTRIBUTE_NORMAL, NULL);
		if (h == INVALID_HANDLE_VALUE)
			return false;
		estrCreate(&text);
		char buf[4096];
		DWORD got;
		while (ReadFile(h, buf, sizeof(buf), &got, NULL) && got)
			estrConcat(&text, buf, got);
		CloseHandle(h);
	}
	eaClearEx(&s_clickedYes, destroyEntry);
	// For "2010-03-04 12:00:00 bob - a.txt (x), b.txt (y)" the time takes 19 characters and the
	// user starts at offset 20. Skipping " - " after bob reaches a.txt, which ends before the
	// blank in front of "(". The comma plus 2 then leads to b.txt.
	for (const char *line = text; *line;) {
		const char *eol = line + strcspn(line, "\r\n");
		char date[20];
		uint32_t when = 0;
		if (eol - line >= 19) {
			memcpy(date, line, 19);
			date[19] = 0;
			when = timeGetSecondsSince2000FromLocalDateString(date);
		}
		// An empty line has no time either and also ends the reading. The entries before it are
		// kept and the function still returns true.
		if (!when)
			break;
		// Clamped to the line's end, so a line holding nothing but the time gives an empty user
		// and no files.
		const char *user = line + 20 < eol ? line + 20 : eol;
		const char *userEnd = user;
		while (userEnd < eol && *userEnd != ' ' && *userEnd != '\t')
			userEnd++;
		DidTheyClickYesEntry *e = (DidTheyClickYesEntry *)hkCalloc(1, sizeof(*e));
		e->Date = when;
		e->UserName = (char *)hkMalloc((size_t)(userEnd - user) + 1);
		memcpy(e->UserName, user, (size_t)(userEnd - user));
		e->UserName[userEnd - user] = 0;
		const char *name = userEnd + 3 <= eol ? userEnd + 3 : eol;
		while (name < eol) {
			const char *paren = (const char *)memchr(name, '(', (size_t)(eol - name));
			if (!paren || paren - 1 <= name)
				break;
			char file[MAX_PATH];
			size_t n = (size_t)(paren - 1 - name);
			// An overlong name ends this line's file list, but the entry is still added with the
			// files found so far.
			if (n >= sizeof(file))
				break;
			memcpy(file, name, n);
			file[n] = 0;
			eaPush(&e->FileNames, allocAddString(file));
			const char *comma = (const char *)memchr(paren, ',', (size_t)(eol - paren));
			if (!comma)
				break;
			name = comma + 2;
		}
		eaPush(&s_clickedYes, e);
		// "\r\n" is stepped over as a pair; otherwise the loop would see an empty line after the
		// first entry and stop there.
		line = *eol == '\r' && eol[1] == '\n' ? eol + 2 : *eol ? eol + 1 : eol;
	}
	estrDestroy(&text);
	return true;
}

bool tivvoDidTheyClickYes(const char *pchUser, const char *pchFile, uint32_t uFrom, uint32_t uTo)
{
	if (!pchUser || !pchFile)
		return false;
	// Without a loaded log the list is empty and the answer is false. Several entries may fit the
	// user and the dates, so the search goes on until one of them lists the file.
	for (int i = 0; i < eaSize(&s_clickedYes); i++) {
		DidTheyClickYesEntry *e = s_clickedYes[i];
		if (e->Date < uFrom || e->Date > uTo || utils_stricmp(e->UserName, pchUser) != 0)
			continue;
		for (int j = 0; j < eaSize(&e->FileNames); j++)
			if (utils_stricmp(e->FileNames[j], pchFile) == 0)
				return true;
	}
	return false;
}

#include "TivvoUtils_cpp_ast.cpp"
