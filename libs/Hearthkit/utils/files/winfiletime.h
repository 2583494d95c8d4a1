// File times and file status in UTC: the times come from Windows directly and
// become seconds since 1 January 1970 UTC (32-bit), whatever daylight saving
// says now or at the file's date. Paths are UTF-8.
#pragma once

#include <stdint.h>

#include <windows.h>

// The run time's record names (widecrt drops glibc's st_atime macros).
#include "widecrt.h"

#ifdef __cplusplus
extern "C" {
#endif

// The run-time library's stat record with a 64-bit size (its layout on
// Windows: 48 bytes).
typedef struct VeldaneStat32i64 {
	uint32_t st_dev; // drive number - 1
	uint16_t st_ino; // 0
	uint16_t st_mode;
	int16_t st_nlink;
	int16_t st_uid; // 0
	int16_t st_gid; // 0
	uint32_t st_rdev; // as st_dev
	alignas(8) int64_t st_size;
	int32_t st_atime;
	int32_t st_mtime;
	int32_t st_ctime;
} VeldaneStat32i64;

// Mode bits.
#define VSTAT_IFDIR 0x4000
#define VSTAT_IFREG 0x8000
#define VSTAT_IREAD 0x0100
#define VSTAT_IWRITE 0x0080
#define VSTAT_IEXEC 0x0040

// seconds = (fileTime - 1970-01-01) / 10,000,000; with isLocal the FILETIME
// is a local time whose zone bias at its date (timeZoneBiasForDate) is
// added. 0 with *out = -1 when the time cannot be converted or does not fit
// the 32-bit range; 1 otherwise.
int fileTimeToTimeT(const FILETIME *fileTime, int32_t *out, int isLocal);
// FILETIME = seconds x 10,000,000 + 1970-01-01. Returns 1.
int timeTToFileTime(int32_t seconds, FILETIME *out);
// Converts each given FILETIME whose output is not null (no zone correction);
// 0 when one fails. path only names the file.
int fileTimesToTimeT(const char *path, const FILETIME *access, const FILETIME *write, const FILETIME *creation,
	int32_t *accessOut, int32_t *writeOut, int32_t *creationOut);
// The three times through FindFirstFile, else through the opened path
// (directories too). When neither works every given output is 0 and the
// result is 1; otherwise the result of fileTimesToTimeT.
int _GetUTCFileTimes(const char *path, int32_t *accessOut, int32_t *writeOut, int32_t *creationOut);
// Sets each nonzero time (a zero one stays as it is); 1 when SetFileTime
// succeeds.
int _SetUTCFileTimes(const char *path, int32_t creationTime, int32_t writeTime, int32_t accessTime);

// The status through an opened handle (directories by their attributes);
// only the modification time is set. 0 on success, -1 when the path cannot
// be examined.
int _AltStat(const char *path, VeldaneStat32i64 *statOut);
// The full stat replacement: 0 on success, -1 with errno (EINVAL for a null
// argument, ENOENT otherwise) on failure.
int veldane_stat32i64_utc(const char *path, VeldaneStat32i64 *statOut);

// The record of a found entry (not a symbolic link): modification time from
// the last write (0 for a zero FILETIME), access and change times from the
// last access and the creation (the modification time for a zero FILETIME),
// mode by findDataToMode, one link, device = drive - 1. 0 when a time cannot
// be converted.
int statFromFindData(const WIN32_FIND_DATAW *found, const char *path, int drive, VeldaneStat32i64 *statOut);

// Minutes to add to a local time of that date to get UTC, from the zone's
// bias and its daylight-saving rules (read as day-in-month rules).
int timeZoneBiasForDate(const SYSTEMTIME *systemTime);
// The same for a given zone.
int timeZoneBiasForDateEx(const SYSTEMTIME *systemTime, const TIME_ZONE_INFORMATION *zone);
// A date against a transition rule (month, weekday, week 1 to 5 where 5 is
// the last such weekday, time of day) in the date's year: 4/-4 when the
// rule's month is earlier/later, 2/-2 for the day, 1/-1 for the time, 0 at
// the same millisecond. The date's weekday must be right.
int systemTimeCompareToRule(const SYSTEMTIME *date, const SYSTEMTIME *rule);
int isLeapYear(int year);

// Mode from attributes as _AltStat makes it (name: execute for ".exe",
// ".bat", ".com", and ".cmd" on Windows NT).
int fileAttributesToMode(DWORD attributes, const char *name);
// Mode from attributes as veldane_stat32i64_utc makes it.
int findDataToMode(DWORD attributes, const char *path);

// GetVersionExW names the NT platform (also when it fails). Cached.
int isWindowsNT(void);
// Two separators, a server name, one separator, a share name and at most one
// final separator (either slash).
int isUNCRoot(const char *path);
// The full path of path into buffer (size bytes); when it does not fit, into
// a new tracked block that is returned and also stored in *allocated for the
// caller to free (else *allocated is null). Null when the path is refused.
// errno is left as it was.
char *fullPathAlloc(char *buffer, const char *path, int size, char **allocated);

#ifdef __cplusplus
}
#endif
