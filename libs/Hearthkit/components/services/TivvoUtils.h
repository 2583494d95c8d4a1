// Driving the family's source-control tool "tivvo" as a child process and
// reading what it leaves behind: files fetched as of a time, the check-ins of
// projects between two times, and the branch recorded in an installation's
// patch trivia file. The tool is started through CreateProcessW with its
// full path and a quoted argument vector, never through a shell.
#pragma once

#include <stdint.h>

#include "autorun.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CheckinInfo {
	char *userName;
	int RevNum;
	char *checkinComment;
	uint32_t CheckinTimeSS2000;
} CheckinInfo;
AUTO_STRUCT;

typedef struct CheckinList {
	CheckinInfo **checkins;
} CheckinList;
AUTO_STRUCT;

// Check-in filters of tivvoGetCheckinsBetweenTimes.
#define TIVVO_SKIP_BUILD_MACHINES 1 // user names starting "CB_" or "CB-"
#define TIVVO_SKIP_EMPTY_COMMENTS 2
#define TIVVO_ESCAPE_DOLLARS 4      // "$" in comments becomes "(DollarSign)"

// The tool's executable (UTF-8); NULL or "" looks up "tivvo.exe" on the
// search path.
void tivvoSetToolPath(const char *pchPath);

// Fetches path as of the time ("-glvfile" for the latest when time is 0);
// true when the tool exited with 0. A time-out of 0 waits without limit.
bool tivvoGetByDate(uint32_t uTime, const char *pchPath, int iTimeoutSeconds);
// The same for each path ("a;b" or the EArray), one after the other, with
// the options (blank-separated switches, or NULL) in front; the time-out
// counts from the first run. True when the last run exited with 0.
bool tivvoGetByDateMultiple(uint32_t uTime, const char *pchPaths, char **eaPaths, int iTimeoutSeconds,
	const char *pchOptions);
// The check-ins of the projects ("a;b" or the EArray) between the times,
// filtered by the flags, without repeats, newest first. A branch override
// other than -1 replaces the branch asked for (the core override for a
// project whose name holds "core").
bool tivvoGetCheckinsBetweenTimes(uint32_t uFrom, uint32_t uTo, uint32_t uLongestSpan, const char *pchProjects,
	char **eaProjects, int iFlags, CheckinInfo ***peaCheckinsOut, int iTimeoutMs, int iBranchOverride,
	int iCoreBranchOverride);

// Finds the patch trivia file, searching upward from the start folder (""
// the working folder, NULL the executable's) for ".patch/patch_trivia.txt",
// then the same with ".bak", then a ".patch" folder (the file may be
// missing there). pchPathOut receives the file's path, pchFolderOut (when
// given) the folder the search stopped in.
bool tivvoFindPatchTrivia(char *pchPathOut, int iPathSize, char *pchFolderOut, int iFolderSize, const char *pchStart);
// The value of key in the folder's patch trivia; an unreadable file is a
// fatal error.
bool tivvoReadPatchTrivia(char *pchOut, int iOutSize, const char *pchFolder, const char *pchKey);
// "PatchBranch" as a number, -1 when missing or not a number.
int tivvoGetPatchBranch(const char *pchFolder);

// A line of the text starting with the prefix (without regard to case)
// followed by white space or the end: the next line, trimmed, gives
// "<line>\\comments<number>a.txt" (260 bytes).
bool tivvoFindCommentsFile(char *pchOut, const char *pchPrefix, int iNumber, const char *pchText);

// True for a user name of letters, digits, "_", "-" and ".".
bool tivvoIsValidName(const char *pchName);

// The files of the e-mail aliases and of the confirmation log (NULL keeps
// the default, under "c:/veldanesettings/").
void tivvoSetEmailAliasFile(const char *pchPath);
void tivvoSetClickedYesLogFile(const char *pchPath);
// Reads the alias list (lines "Alias <tivvo name> <e-mail name>"), replacing
// the one loaded before; false when the file cannot be read.
bool tivvoLoadEmailAliases(void);
// The e-mail name of the user, else the (pooled) name itself.
const char *tivvoGetEmailForName(const char *pchName);
// Reads the confirmation log: per line a local "yyyy-mm-dd hh:mm:ss" time,
// the user 20 characters on, and 3 characters after the user the files, each
// ending one character before a "(" and the next starting 2 characters
// after the following ","; a line without a time ends the reading.
bool tivvoLoadClickedYesLog(void);
// True when an entry dated within from..to (inclusive) has the user and
// lists the file (both without regard to case).
bool tivvoDidTheyClickYes(const char *pchUser, const char *pchFile, uint32_t uFrom, uint32_t uTo);

#ifdef __cplusplus
}
#endif
