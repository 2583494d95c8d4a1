// The installed-data validation report (see datavalidation.h).
#include "datavalidation.h"

#include <string.h>

#include "estring.h"
#include "faststring.h"
#include "estringutil.h"
#include "filewrapper.h"
#include "hogg.h"
#include "quickprintf.h"
#include "ui.h"
#include "utf8wrappers.h"

// Six digits and a null fit; an empty string means that today() asks the clock.
static char sToday[8];

void dataValidationSetTodayForTest(const char *yymmdd)
{
	// At most seven bytes are copied, so the last byte of the static array stays zero and ends the
	// string even for an overlong argument.
	sToday[0] = 0;
	if (yymmdd)
		strncpy(sToday, yymmdd, sizeof(sToday) - 1);
}

// Plain search that tries the word at each position of the text. An empty word matches any text,
// even an empty one.
static bool containsNoCase(const char *text, const char *word)
{
	size_t n = strlen(word);
	if (!n)
		return true;
	for (const char *p = text; *p; p++)
		if (!fast_strnicmp(p, word, n))
			return true;
	return false;
}

// Reads a whole file; null when it does not open.
static char *loadWholeFile(const char *path)
{
	HANDLE f = CreateFile_UTF8(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
	if (f == INVALID_HANDLE_VALUE)
		return NULL;
	char *text = NULL;
	// Starting from an empty string lets the caller tell an empty file from one that did not open,
	// which gives null.
	estrCopy2(&text, "");
	char buf[16384];
	DWORD got;
	while (ReadFile(f, buf, sizeof(buf), &got, NULL) && got)
		estrConcat(&text, buf, (int)got);
	CloseHandle(f);
	return text;
}

// Cuts the loaded text into lines in place and stops at the first match. A missing manifest adds
// nothing.
void scanManifest(const char *manifestPath, const char *fileName, char **collected)
{
	char *text = loadWholeFile(manifestPath);
	if (!text)
		return;
	char *line = text;
	while (line && *line) {
		char *end = line + strcspn(line, "\r\n");
		// The overwritten character tells whether the text ends here: zero means this was the last
		// line. A "\r\n" pair is cut at the "\r", and the "\n" then passes as an empty line.
		char saved = *end;
		*end = 0;
		if (containsNoCase(line, fileName)) {
			estrConcatf(collected, "[%s] %s\n", manifestPath, line);
			break;
		}
		if (!saved)
			break;
		line = end + 1;
	}
	estrDestroy(&text);
}

// When the archive does not open or does not hold the file, *good keeps the caller's value, so the
// caller must set it beforehand, as archiveVisit does with true.
void checkArchive(const char *archivePath, const char *fileName, char **collected, bool *good)
{
	int err = 0;
	HogFile *hog = hogFileRead(archivePath, NULL, 0, &err, HOG_READONLY);
	if (!hog)
		return;
	int index = hogFileFind(hog, fileName);
	if (index >= 0) {
		bool ok = hogFileVerifyFileCRC(hog, index);
		if (good)
			*good = ok;
		estrConcatf(collected, "[%s] [%s] TIME:%u SIZE:%u SUM:%i OFFSET:%I64u GOOD:%s ZIPPED:%s SPECIAL:%s\n",
			archivePath, fileName, hogFileGetFileTimestamp(hog, index), hogFileGetFileSize(hog, index),
			(int)hogFileGetFileChecksum(hog, index), hogFileGetOffset(hog, index), ok ? "true" : "false",
			hogFileIsZipped(hog, index) ? "true" : "false", hogFileIsSpecialFile(hog, index) ? "true" : "false");
	}
	hogFileDestroy(hog, 1);
}

static void today(char out[8])
{
	if (sToday[0]) {
		strcpy(out, sToday);
		return;
	}
	SYSTEMTIME now;
	GetSystemTime(&now);
	// 5 March 2024 gives "240305", six characters and the null in a buffer of 8. Lines of the
	// transfer log are matched by this prefix.
	quick_sprintf(out, 8, "%02d%02d%02d", now.wYear % 100, now.wMonth, now.wDay);
}

// Climbs from the installation directory until a log opens. From "C:\games\x" it tries that
// folder, then "C:\games", then "C:\", where it stops.
void scanPatchLog(const char *installDir, const char *fileName, char **collected)
{
	char *dir = NULL;
	estrCopy2(&dir, installDir ? installDir : "");
	char *logPath = NULL;
	FileWrapper *log = NULL;
	while (dir[0]) {
		estrPrintf(&logPath, "%s/patchxfer.log", dir);
		log = x_fopen(logPath, "r");
		if (log)
			break;
		size_t n = strlen(dir);
		if (n == 3 && dir[1] == ':')
			break; // a drive root
		// Without this trim, cutting "C:\a\" at its last separator would give "C:\a", the same
		// folder again. The string is shortened by writing nulls into it, so dir is read as a
		// plain C string from here on.
		while (n > 1 && (dir[n - 1] == '/' || dir[n - 1] == '\\'))
			dir[--n] = 0;
		char *slash = NULL;
		for (char *p = dir; *p; p++)
			if (*p == '/' || *p == '\\')
				slash = p;
		if (!slash)
			break;
		// For "C:\games" the last separator is at index 2; keeping it gives "C:\" and not "C:",
		// which would mean the current directory of that drive.
		if (slash - dir == 2 && dir[1] == ':')
			slash[1] = 0; // up to "C:\\"
		else
			*slash = 0;
	}
	if (!log) {
		logError("DV: Unable to find patchxfer.log");
		estrDestroy(&dir);
		estrDestroy(&logPath);
		return;
	}
	char date[8];
	today(date);
	size_t dateLength = strlen(date);
	char *found = NULL;
	char line[1024];
	while (x_fgets(line, sizeof(line), log)) {
		size_t n = strlen(line);
		while (n && (line[n - 1] == '\n' || line[n - 1] == '\r'))
			line[--n] = 0;
		// estrPrintf replaces the text found so far, so the last matching line of the day wins.
		if (!fast_strnicmp(line, date, dateLength) && containsNoCase(line, fileName))
			estrPrintf(&found, "[%s] %s\n", logPath, line);
	}
	x_fclose(log);
	if (found)
		estrConcatf(collected, "%s", found);
	estrDestroy(&found);
	estrDestroy(&dir);
	estrDestroy(&logPath);
}

// Calls fn for every name in dir that contains word (ignoring case).
static void forEachNamed(const char *dir, const char *word, void (*fn)(const char *path, void *ctx), void *ctx)
{
	// The pattern lists every entry and the name test is made below, so the word may stand
	// anywhere: ".hogg" also accepts "a.hogg.bak".
	char *pattern = NULL;
	estrPrintf(&pattern, "%s/*", dir);
	WIN32_FIND_DATAA data;
	HANDLE find = FindFirstFile_UTF8(pattern, &data);
	estrDestroy(&pattern);
	if (find == INVALID_HANDLE_VALUE)
		return;
	do {
		if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
			continue;
		if (!containsNoCase(data.cFileName, word))
			continue;
		char *path = NULL;
		estrPrintf(&path, "%s/%s", dir, data.cFileName);
		// The path is destroyed right after the call, so a callback must copy it if it wants to
		// keep it.
		fn(path, ctx);
		estrDestroy(&path);
	} while (FindNextFile_UTF8(find, &data));
	FindClose(find);
}

typedef struct ValidationScan {
	const char *fileName;
	char **collected;
	// Starts true and is cleared by the first bad entry; archives without the file leave it alone.
	bool allGood;
} ValidationScan;

static void manifestVisit(const char *path, void *ctx)
{
	ValidationScan *scan = (ValidationScan *)ctx;
	scanManifest(path, scan->fileName, scan->collected);
}

static void archiveVisit(const char *path, void *ctx)
{
	ValidationScan *scan = (ValidationScan *)ctx;
	bool good = true;
	checkArchive(path, scan->fileName, scan->collected, &good);
	if (!good)
		scan->allGood = false;
}

bool dataValidationReport(HANDLE process, const char *exePath, const char *dataFile, char **report, bool *allGood)
{
	// Looked up before anything is appended, in the text the caller passed in, which for
	// runDataValidation includes the failing program's trivia.
	bool askedForName = report && *report && containsNoCase(*report, "ValidationError:AppendFilename");
	if (allGood)
		*allGood = false;
	char *path = NULL;
	if (exePath && exePath[0])
		estrCopy2(&path, exePath);
	else if (!process || !GetModuleFileNameEx_UTF8(process, NULL, &path) || !path || !path[0]) {
		logError("DV: Couldn't detect process name");
		estrDestroy(&path);
		return false;
	}
	// The installation directory: the path's directory part.
	char *cut = NULL;
	for (char *p = path; *p; p++)
		if (*p == '/' || *p == '\\')
			cut = p;
	// "C:\g\x.exe" becomes "C:\g", the folder under which ".patch" and "piggs" are searched.
	if (cut)
		*cut = 0;
	const char *name = dataFile ? dataFile : "";
	// Manifests, archives and the log are searched without the leading folder: "data/ui/a.txt" is
	// looked up as "ui/a.txt".
	if (!fast_strnicmp(name, "data/", 5))
		name += 5;
	char *collected = NULL;
	estrCopy2(&collected, "");
	ValidationScan scan = {name, &collected, true};
	char *dir = NULL;
	estrPrintf(&dir, "%s/.patch", path);
	forEachNamed(dir, ".manifest", manifestVisit, &scan);
	estrPrintf(&dir, "%s/piggs", path);
	forEachNamed(dir, ".hogg", archiveVisit, &scan);
	if (allGood)
		*allGood = scan.allGood && askedForName;
	scanPatchLog(path, name, &collected);
	estrConcatf(report, "ValidationError:Data ");
	// The collected text can hold several lines; escaping keeps it on the one line that starts
	// with "ValidationError:Data".
	estrAppendEscaped(report, collected);
	estrConcatf(report, "\n");
	estrDestroy(&collected);
	estrDestroy(&dir);
	estrDestroy(&path);
	return true;
}
