// File times and status read from Windows and converted to UTC seconds.
#include "winfiletime.h"

#include <errno.h>
#include <string.h>

#include "faststring.h"
#include "memtrack.h"
#include "superassert.h"
#include "timing_profiler.h"
#include "utf8wrappers.h"
#include "widecrt.h"

// Every time read or written passes through one pair of conversions that shift by the 1970
// FILETIME and scale by its 100 ns ticks. Status has two routes: _AltStat opens the path and reads
// the handle, while veldane_stat32i64_utc reads the directory entry and turns to other means for
// symbolic links and roots. Each route builds its mode bits with its own function, so the two can
// differ for the same path. The zone rules come into play only for a FILETIME flagged as local.
// The only state kept between calls is two values computed on first use.
static_assert(sizeof(VeldaneStat32i64) == 48, "the run time's stat record with a 64-bit size");

#define IO_REPARSE_TAG_SYMLINK_ 0xA000000CUL
#define FILETIME_TICKS_PER_SECOND 10000000LL

// 1970-01-01 00:00:00 as a FILETIME, converted once.
static int64_t fileTimeBase(void)
{
	static volatile int64_t base;
	if (!base) {
		SYSTEMTIME st = {};
		st.wYear = 1970;
		st.wMonth = 1;
		st.wDay = 1;
		FILETIME ft;
		// The literal is the same instant, ready for when SystemTimeToFileTime fails. As it is not
		// zero, zero can mean "not computed yet".
		int64_t value = 116444736000000000LL;
		if (SystemTimeToFileTime(&st, &ft))
			value = ((int64_t)ft.dwHighDateTime << 32) | ft.dwLowDateTime;
		base = value;
	}
	return base;
}

static int64_t fileTimeValue(const FILETIME *ft)
{
	return (int64_t)(((uint64_t)ft->dwHighDateTime << 32) | ft->dwLowDateTime);
}

static bool fileTimeIsZero(const FILETIME *ft)
{
	return !ft->dwLowDateTime && !ft->dwHighDateTime;
}

int fileTimeToTimeT(const FILETIME *fileTime, int32_t *out, int isLocal)
{
	// The division drops the fraction towards zero: 116444736010000000 gives 1, and half a second
	// before 1970 gives 0.
	int64_t seconds = (fileTimeValue(fileTime) - fileTimeBase()) / FILETIME_TICKS_PER_SECOND;
	if (isLocal) {
		// The bias depends on the date, so the FILETIME is split into calendar fields first; this
		// also supplies the correct weekday that systemTimeCompareToRule relies on. A bias of 300
		// minutes adds 18000 seconds.
		SYSTEMTIME st;
		if (!FileTimeToSystemTime(fileTime, &st)) {
			*out = -1;
			return 0;
		}
		seconds += (int64_t)timeZoneBiasForDate(&st) * 60;
	}
	// A time outside the 32-bit range would wrap into an unrelated date.
	if (seconds < INT32_MIN || seconds > INT32_MAX) {
		*out = -1;
		return 0;
	}
	*out = (int32_t)seconds;
	return 1;
}

int timeTToFileTime(int32_t seconds, FILETIME *out)
{
	// The sum is formed in 64 bits, so negative seconds work too: -1 lands 10,000,000 ticks before
	// the 1970 base.
	uint64_t value = (uint64_t)((int64_t)seconds * FILETIME_TICKS_PER_SECOND + fileTimeBase());
	out->dwLowDateTime = (DWORD)value;
	out->dwHighDateTime = (DWORD)(value >> 32);
	return 1;
}

int fileTimesToTimeT(const char *path, const FILETIME *access, const FILETIME *write, const FILETIME *creation,
	int32_t *accessOut, int32_t *writeOut, int32_t *creationOut)
{
	(void)path;
	// A failed time does not stop the others: its own output becomes -1, the rest are still
	// converted, and only the result tells of the failure.
	int ok = 1;
	if (access && accessOut && !fileTimeToTimeT(access, accessOut, 0))
		ok = 0;
	if (write && writeOut && !fileTimeToTimeT(write, writeOut, 0))
		ok = 0;
	if (creation && creationOut && !fileTimeToTimeT(creation, creationOut, 0))
		ok = 0;
	return ok;
}

int _GetUTCFileTimes(const char *path, int32_t *accessOut, int32_t *writeOut, int32_t *creationOut)
{
	WIN32_FIND_DATAA found;
	// The directory entry is tried first because it can be read without opening the file itself,
	// which another process may hold without sharing.
	HANDLE search = FindFirstFile_UTF8(path, &found);
	if (search != INVALID_HANDLE_VALUE) {
		FindClose(search);
		return fileTimesToTimeT(path, &found.ftLastAccessTime, &found.ftLastWriteTime, &found.ftCreationTime,
			accessOut, writeOut, creationOut);
	}
	// A drive root such as "C:\" has no directory entry, so it comes here. CreateFile opens a
	// directory only with FILE_FLAG_BACKUP_SEMANTICS.
	HANDLE file =
		CreateFile_UTF8(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
	if (file != INVALID_HANDLE_VALUE) {
		BY_HANDLE_FILE_INFORMATION info;
		BOOL got = GetFileInformationByHandle(file, &info);
		CloseHandle(file);
		if (got)
			return fileTimesToTimeT(path, &info.ftLastAccessTime, &info.ftLastWriteTime, &info.ftCreationTime,
				accessOut, writeOut, creationOut);
	}
	// The result stays 1 here, so the zeros are the only sign that nothing could be read.
	if (accessOut)
		*accessOut = 0;
	if (writeOut)
		*writeOut = 0;
	if (creationOut)
		*creationOut = 0;
	return 1;
}

int _SetUTCFileTimes(const char *path, int32_t creationTime, int32_t writeTime, int32_t accessTime)
{
	// _open refuses a directory with EACCES; the else branch then opens it through CreateFile with
	// backup semantics. Any other error ends in the return of 0.
	int fd = _open_UTF8(path, _O_RDWR | _O_BINARY);
	HANDLE handle = INVALID_HANDLE_VALUE;
	if (fd >= 0)
		handle = (HANDLE)_get_osfhandle(fd);
	else if (errno == EACCES)
		handle = CreateFile_UTF8(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, NULL,
			OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
	if (handle == INVALID_HANDLE_VALUE) {
		if (fd >= 0)
			_close(fd);
		return 0;
	}
	// A variable left unset here is never read, since SetFileTime gets NULL in its place and keeps
	// that time. Zero means "keep", so 1970-01-01 00:00:00 itself cannot be set.
	FILETIME creation, write, access;
	if (creationTime)
		timeTToFileTime(creationTime, &creation);
	if (writeTime)
		timeTToFileTime(writeTime, &write);
	if (accessTime)
		timeTToFileTime(accessTime, &access);
	// SetFileTime takes creation, access, write, whereas this function's parameters run creation,
	// write, access.
	BOOL set = SetFileTime(handle, creationTime ? &creation : NULL, accessTime ? &access : NULL,
		writeTime ? &write : NULL);
	// _close also closes the Windows handle beneath the descriptor, so CloseHandle is only for the
	// handle that came straight from CreateFile.
	if (fd >= 0)
		_close(fd);
	else
		CloseHandle(handle);
	return set ? 1 : 0;
}

// ---- Time zones ------------------------------------------------------------------

int isLeapYear(int year)
{
	return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

static int daysInMonth(int year, int month)
{
	static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
	if (month == 2 && isLeapYear(year))
		return 29;
	return days[month - 1];
}

static int positiveMod7(int v)
{
	// The remainder keeps the sign of v in C++: -9 % 7 is -2, which becomes 5.
	v %= 7;
	return v < 0 ? v + 7 : v;
}

// A positive result means the date lies after the transition, a negative one before it;
// timeZoneBiasForDateEx uses only the sign. The rule is worked out in the date's own year, so its
// wYear is not read.
int systemTimeCompareToRule(const SYSTEMTIME *date, const SYSTEMTIME *rule)
{
	if (date->wMonth != rule->wMonth)
		return rule->wMonth < date->wMonth ? 4 : -4;
	// The months are equal from here on, so checking the rule's month also keeps the date's month
	// within the table of daysInMonth.
	const SYSTEMTIME *target_st = rule;
	// clang-format off
	if (!HK_CHECK((target_st->wMonth > 0) && (target_st->wMonth <= 12), "(target_st->wMonth > 0) && (target_st->wMonth <= 12)", NULL))
		return 0;
	// clang-format on
	int firstWeekday = positiveMod7((int)date->wDayOfWeek - ((int)date->wDay - 1));
	// Friday 15 March 2024 gives weekday 5 for the 1st; a rule for the second Sunday is then 1 + 2
	// + 7 = 10 March, and the result is 2.
	int day = 1 + positiveMod7((int)rule->wDayOfWeek - firstWeekday) + 7 * ((int)rule->wDay - 1);
	int length = daysInMonth(date->wYear, date->wMonth);
	// Week 5 means the last such weekday and may overshoot. For the last Sunday of October 2024
	// the sum is 6 + 28 = 34, which steps back to 27.
	while (day > length)
		day -= 7;
	if (day != date->wDay)
		return day < date->wDay ? 2 : -2;
	int64_t dateMs = (((int64_t)date->wHour * 60 + date->wMinute) * 60 + date->wSecond) * 1000 + date->wMilliseconds;
	int64_t ruleMs = (((int64_t)rule->wHour * 60 + rule->wMinute) * 60 + rule->wSecond) * 1000 + rule->wMilliseconds;
	if (dateMs == ruleMs)
		return 0;
	return dateMs > ruleMs ? 1 : -1;
}

int timeZoneBiasForDateEx(const SYSTEMTIME *systemTime, const TIME_ZONE_INFORMATION *zone)
{
	int bias = (int)zone->Bias;
	// A zone without daylight saving.
	if (!zone->DaylightDate.wMonth || !zone->StandardDate.wMonth)
		return bias + (int)zone->StandardBias;
	// At the exact millisecond of a transition the comparison gives 0, which is not "before", so
	// the new period already applies.
	bool beforeDaylight = systemTimeCompareToRule(systemTime, &zone->DaylightDate) < 0;
	bool beforeStandard = systemTimeCompareToRule(systemTime, &zone->StandardDate) < 0;
	bool daylight;
	// With daylight saving from October to April, a January date is before both transitions and
	// still counts as daylight. With Bias 300 and DaylightBias -60 a daylight date yields 240.
	if (zone->DaylightDate.wMonth <= zone->StandardDate.wMonth)
		daylight = !beforeDaylight && beforeStandard;
	else // southern hemisphere: daylight saving spans the turn of the year
		daylight = !beforeDaylight || beforeStandard;
	return bias + (int)(daylight ? zone->DaylightBias : zone->StandardBias);
}

int timeZoneBiasForDate(const SYSTEMTIME *systemTime)
{
	TIME_ZONE_INFORMATION zone;
	memset(&zone, 0, sizeof(zone));
	// On failure the zone is cleared again, and its zero months and biases make the result 0, as
	// for UTC. Otherwise the zone's present rules are applied to the date, whatever its year.
	if (GetTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID)
		memset(&zone, 0, sizeof(zone));
	return timeZoneBiasForDateEx(systemTime, &zone);
}

// ---- Modes --------------------------------------------------------------------------

static bool endsWithNoCase(const char *text, size_t len, const char *suffix)
{
	size_t n = strlen(suffix);
	return len >= n && !utils_stricmp(text + len - n, suffix);
}

int isWindowsNT(void)
{
	static volatile int cached = -1;
	if (cached < 0) {
		OSVERSIONINFOW info;
		memset(&info, 0, sizeof(info));
		// GetVersionExW requires the structure's size to be filled in before the call.
		info.dwOSVersionInfoSize = sizeof(info);
		cached = !GetVersionExW(&info) || info.dwPlatformId == VER_PLATFORM_WIN32_NT;
	}
	return cached;
}

int fileAttributesToMode(DWORD attributes, const char *name)
{
	int mode = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? VSTAT_IFDIR : VSTAT_IFREG;
	// The masks cover owner, group and others at once: 0x124 is read, 0x1B6 read and write, 0x49
	// execute. A writable ".exe" file becomes 0x81FF, a read-only directory 0x416D.
	mode |= (attributes & FILE_ATTRIBUTE_READONLY) ? 0x124 : 0x1B6;
	if (attributes & FILE_ATTRIBUTE_DIRECTORY)
		mode |= 0x49;
	size_t len = name ? strlen(name) : 0;
	if (len >= 4) {
		if (endsWithNoCase(name, len, ".exe") || endsWithNoCase(name, len, ".bat") ||
			endsWithNoCase(name, len, ".com") || (endsWithNoCase(name, len, ".cmd") && isWindowsNT()))
			mode |= 0x49;
	}
	return mode;
}

static bool isSlash(char c)
{
	return c == '/' || c == '\\';
}

static bool hasDriveLetter(const char *path)
{
	char c = path[0];
	return ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && path[1] == ':';
}

int findDataToMode(DWORD attributes, const char *path)
{
	// The drive is skipped so that "C:\" leaves a lone separator and is recognised as a root.
	const char *p = path ? path : "";
	if (hasDriveLetter(p))
		p += 2;
	int mode;
	// Only the path of a root (nothing, or a lone separator, after the drive)
	// is a directory by its name; any other path by its attribute.
	if ((attributes & FILE_ATTRIBUTE_DIRECTORY) || !*p || (isSlash(p[0]) && !p[1]))
		mode = VSTAT_IFDIR | VSTAT_IEXEC;
	else
		mode = VSTAT_IFREG;
	mode |= (attributes & FILE_ATTRIBUTE_READONLY) ? VSTAT_IREAD : (VSTAT_IREAD | VSTAT_IWRITE);
	// The whole rest after the last dot is compared, so a dot in a folder name, as in "a.exe/b",
	// does not match. Here ".cmd" counts without asking isWindowsNT.
	const char *dot = strrchr(p, '.');
	if (dot && (!utils_stricmp(dot, ".exe") || !utils_stricmp(dot, ".cmd") || !utils_stricmp(dot, ".bat") ||
				   !utils_stricmp(dot, ".com")))
		mode |= VSTAT_IEXEC;
	// The owner's bits are copied to group and others, so this must follow every change to them:
	// 0x180 becomes 0x1B6.
	int owner = mode & 0x1C0;
	mode |= (owner >> 3) | (owner >> 6);
	return mode;
}

int isUNCRoot(const char *path)
{
	// Five characters are the shortest possible root, such as "\\a\b".
	if (!path || strlen(path) < 5 || !isSlash(path[0]) || !isSlash(path[1]) || isSlash(path[2]))
		return 0;
	const char *p = path + 2;
	const char *server = p;
	while (*p && !isSlash(*p))
		p++;
	if (p == server || !*p)
		return 0;
	p++; // the one separator
	const char *share = p;
	while (*p && !isSlash(*p))
		p++;
	if (p == share)
		return 0;
	if (isSlash(*p))
		p++;
	// Anything after the final separator names an entry inside the share: "\\srv\share\" passes,
	// "\\srv\share\x" does not.
	return *p == 0;
}

char *fullPathAlloc(char *buffer, const char *path, int size, char **allocated)
{
	// errno is put back at the end, so the ENOENT that veldane_stat32i64_utc sets beforehand is
	// not replaced by the ERANGE of a short buffer.
	int saved = errno;
	*allocated = NULL;
	char *result = _fullpath_UTF8(buffer, path, (size_t)size);
	if (!result && errno == ERANGE) {
		result = _fullpath_UTF8(NULL, path, 0);
		*allocated = result;
	}
	errno = saved;
	return result;
}

// ---- Status -----------------------------------------------------------------------

// The drive of a path: its letter (a = 1), else the current drive; 0 when the
// current directory has no drive.
static int driveOfPath(const char *path)
{
	// Setting bit 0x20 lowers the letter's case, so "C:" and "c:" both give 3, and the callers
	// store 2 as the device.
	if (hasDriveLetter(path))
		return (path[0] | 0x20) - 'a' + 1;
	WCHAR current[MAX_PATH];
	DWORD n = GetCurrentDirectoryW(MAX_PATH, current);
	// A result of MAX_PATH or more means the buffer was too small and holds no usable path.
	if (n >= 2 && n < MAX_PATH && current[1] == L':') {
		WCHAR c = current[0] | 0x20;
		if (c >= L'a' && c <= L'z')
			return c - L'a' + 1;
	}
	return 0;
}

// On failure statOut is left untouched and errno is not set on purpose, unlike in
// veldane_stat32i64_utc. Each return after the profiler's start needs its own stop.
int _AltStat(const char *path, VeldaneStat32i64 *statOut)
{
	PERFINFO_AUTO_START_FUNC();
	HANDLE file = CreateFile_UTF8(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
		FILE_FLAG_BACKUP_SEMANTICS, NULL);
	if (file == INVALID_HANDLE_VALUE) {
		DWORD attributes = GetFileAttributes_UTF8(path);
		int result = -1;
		// A directory that cannot be opened still succeeds, but with the mode alone; its times,
		// size and link count are 0.
		if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
			memset(statOut, 0, sizeof(*statOut));
			statOut->st_mode = (uint16_t)fileAttributesToMode(attributes, path);
			result = 0;
		}
		PERFINFO_AUTO_STOP_FUNC();
		return result;
	}
	BY_HANDLE_FILE_INFORMATION info;
	BOOL got = GetFileInformationByHandle(file, &info);
	CloseHandle(file);
	int32_t mtime = 0;
	if (!got || !fileTimeToTimeT(&info.ftLastWriteTime, &mtime, 0)) {
		PERFINFO_AUTO_STOP_FUNC();
		return -1;
	}
	memset(statOut, 0, sizeof(*statOut));
	statOut->st_mtime = mtime;
	statOut->st_mode = (uint16_t)fileAttributesToMode(info.dwFileAttributes, path);
	statOut->st_nlink = (int16_t)info.nNumberOfLinks;
	statOut->st_size = (int64_t)(((uint64_t)info.nFileSizeHigh << 32) | info.nFileSizeLow);
	int drive = driveOfPath(path);
	statOut->st_dev = statOut->st_rdev = (uint32_t)(drive - 1);
	PERFINFO_AUTO_STOP_FUNC();
	return 0;
}

// A time of the record: the FILETIME's seconds, or fallback when it is 0.
static bool statTime(const FILETIME *ft, int32_t fallback, int32_t *out)
{
	// A zero FILETIME is the year 1601, -11644473600 seconds from 1970, which fileTimeToTimeT
	// would reject as out of range.
	if (fileTimeIsZero(ft)) {
		*out = fallback;
		return true;
	}
	return fileTimeToTimeT(ft, out, 0) != 0;
}

// A symbolic link: the status of its target, read through an opened handle
// (its times come from Windows in UTC as well).
static int statLinkTarget(const char *path, int drive, VeldaneStat32i64 *statOut)
{
	int fd = -1;
	if (_sopen_s_UTF8(&fd, path, _O_RDONLY | _O_BINARY, _SH_DENYNO, 0) || fd < 0)
		return -1;
	BY_HANDLE_FILE_INFORMATION info;
	BOOL got = GetFileInformationByHandle((HANDLE)_get_osfhandle(fd), &info);
	_close(fd);
	int32_t mtime = 0;
	// The write time must be converted first, because it is the fallback for the other two. A
	// later failure can leave statOut partly filled.
	if (!got || !statTime(&info.ftLastWriteTime, 0, &mtime) ||
		!statTime(&info.ftLastAccessTime, mtime, &statOut->st_atime) ||
		!statTime(&info.ftCreationTime, mtime, &statOut->st_ctime))
		return -1;
	statOut->st_mtime = mtime;
	// The attributes are the target's, but the execute bit by extension follows the link's own
	// name.
	statOut->st_mode = (uint16_t)findDataToMode(info.dwFileAttributes, path);
	statOut->st_nlink = (int16_t)info.nNumberOfLinks;
	statOut->st_size = (int64_t)(((uint64_t)info.nFileSizeHigh << 32) | info.nFileSizeLow);
	statOut->st_ino = 0;
	statOut->st_uid = statOut->st_gid = 0;
	statOut->st_dev = statOut->st_rdev = (uint32_t)(drive - 1);
	return 0;
}

int statFromFindData(const WIN32_FIND_DATAW *found, const char *path, int drive, VeldaneStat32i64 *statOut)
{
	// The record is built in a local copy, so a time that cannot be converted leaves the caller's
	// record unchanged.
	VeldaneStat32i64 st;
	memset(&st, 0, sizeof(st));
	int32_t mtime = 0;
	if (!statTime(&found->ftLastWriteTime, 0, &mtime) || !statTime(&found->ftLastAccessTime, mtime, &st.st_atime) ||
		!statTime(&found->ftCreationTime, mtime, &st.st_ctime))
		return 0;
	st.st_mtime = mtime;
	st.st_mode = (uint16_t)findDataToMode(found->dwFileAttributes, path);
	st.st_nlink = 1;
	st.st_size = (int64_t)(((uint64_t)found->nFileSizeHigh << 32) | found->nFileSizeLow);
	st.st_dev = st.st_rdev = (uint32_t)(drive - 1);
	*statOut = st;
	return 1;
}

static int statFail(void)
{
	errno = ENOENT;
	return -1;
}

int veldane_stat32i64_utc(const char *path, VeldaneStat32i64 *statOut)
{
	if (!path || !statOut) {
		errno = EINVAL;
		return -1;
	}
	PERFINFO_AUTO_START_FUNC();
	int result = -1;
	// A wildcard would make the search return some other entry's data, and a bare "C:" names no
	// entry, so both fail before the search.
	if (strpbrk(path, "?*") || (hasDriveLetter(path) && !path[2])) {
		result = statFail();
		PERFINFO_AUTO_STOP_FUNC();
		return result;
	}
	int drive = driveOfPath(path);
	WIN32_FIND_DATAW found;
	HANDLE search = FindFirstFileEx_UTF8(path, FindExInfoStandard, &found, FindExSearchNameMatch, NULL, 0);
	if (search == INVALID_HANDLE_VALUE) {
		result = statFail();
		// A root has no entry in a parent folder, so the search misses it. A path without a dot or
		// separator cannot name one and keeps the failure.
		if (strpbrk(path, "./\\")) {
			char buffer[MAX_PATH], *allocated = NULL;
			const char *full = fullPathAlloc(buffer, path, sizeof(buffer), &allocated);
			// Three characters is a drive root such as "C:\". GetDriveType must report more than
			// DRIVE_NO_ROOT_DIR, which rules out unknown and absent drives.
			if (full && (strlen(full) == 3 || isUNCRoot(full)) && GetDriveType_UTF8(full) > DRIVE_NO_ROOT_DIR) {
				memset(statOut, 0, sizeof(*statOut));
				statOut->st_mode = (uint16_t)findDataToMode(FILE_ATTRIBUTE_DIRECTORY, full);
				statOut->st_nlink = 1;
				statOut->st_dev = statOut->st_rdev = (uint32_t)(drive - 1);
				result = 0;
			}
			if (allocated)
				hkFree(allocated);
		}
		PERFINFO_AUTO_STOP_FUNC();
		return result;
	}
	// dwReserved0 holds the reparse tag only when the attribute is set, so both are tested. Other
	// kinds of reparse point continue as ordinary entries.
	if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && found.dwReserved0 == IO_REPARSE_TAG_SYMLINK_) {
		FindClose(search);
		memset(statOut, 0, sizeof(*statOut));
		// statFail replaces whatever errno the failed open left, so the caller sees ENOENT here
		// too.
		result = statLinkTarget(path, drive, statOut) == 0 ? 0 : statFail();
		PERFINFO_AUTO_STOP_FUNC();
		return result;
	}
	int converted = statFromFindData(&found, path, drive, statOut);
	FindClose(search);
	if (!converted) {
		result = statFail();
		PERFINFO_AUTO_STOP_FUNC();
		return result;
	}
	PERFINFO_AUTO_STOP_FUNC();
	return 0;
}
