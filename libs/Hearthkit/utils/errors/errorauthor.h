// Data-file error attribution: who last changed the data file of an error,
// whether the user has its latest version, whether it concerns the user's
// source-control groups or outlived its grace period, and from that whether
// it is reported, shown or suppressed. Also errors about a thing defined in
// two data files, and sibling file extensions.
//
// Source control is asked through the wrapper (tivvoDLL.h); without it the
// answers are the wrapper's defaults.
#pragma once

#include <stdint.h>

#include "error.h"

#ifdef __cplusplus
extern "C" {
#endif

// Attributes a record whose data file is not empty: "Internal resource" for
// "src/data" files; else the alternate extension, the status text (last
// author), NotLatestData for "do not have", CheckedOut for "you have this
// file checked out" / "not in database" (both clear Report, except on the
// continuous builder), the last-run log's file error, ForceShow for the
// user's own file, then relevance by date or group.
void errorFindAuthor(ErrorMessage *errMsg);
// True outside production mode while the registry value "GlvTimestamp"
// (seconds since 2000) under HKEY_LOCAL_MACHINE\Software\Veldane\Tivvo is
// readable and now is less than it plus errorLatestVersionWindow seconds.
// The value is read at most once per second of the clock.
int errorIsGettingLatestVersion(void);
// The window of errorIsGettingLatestVersion (30 seconds).
extern int errorLatestVersionWindow;

// Extension pairs: entries 2k and 2k+1 are siblings.
void errorAddExtensionPair(const char *ext1, const char *ext2);
// A missing data file with a registered extension whose sibling file exists
// becomes that file, and the message gets "(This error was reported for a %s
// file, but may actually come from a %s file) " in front.
void errorTryAlternateExtension(ErrorMessage *errMsg);

// 1 when the name equals (case ignored) a known group: none outside
// development mode, source control's list with the client, else "All".
int errorGroupExists(const char *name);
// With the client: appends copies (hkMalloc) of all users / all groups to
// *list and returns 1; otherwise 0 and *list unchanged.
int errorGetUserList(char ***list);
int errorGetGroupList(char ***list);

// False for days -1; else whether the data file changed at least days days
// ago.
int errorFileOlderThanDays(const char *datafile, int days);
// False for days -1; else whether now is at least days days after 00:00 of
// the date (UTC; a year under 100 is 2000 + year).
int errorDateOlderThanDays(int month, int day, int year, int days);

// One error for a thing found in two data files, reported against the more
// likely of the two: "%s found in: \n%s (%s) and \n%s (%s)".
void ErrorFilenameDupf(const char *file, int line, const char *datafile1, const char *datafile2, const char *fmt, ...);
// ErrorFilenameDupf with "Duplicate %s %s" (kind, name).
void ErrorDuplicatef(const char *file, int line, const char *datafile1, const char *datafile2, const char *name,
	const char *kind);

// Puts the attribution, the latest-version query and the user's groups into
// the error layer's services.
void errorAuthorInstall(ErrorUpperServices *up);

// Tests: the clock in seconds since 2000 (null: the real one), and the group
// lists and extension pairs dropped so that they are built again.
void errorAuthorSetClockForTest(uint32_t (*now)(void));
void errorAuthorResetForTest(void);

#ifdef __cplusplus
}
#endif
