// Registry access and application settings.
#include "RegistryReader.h"

#include <stdarg.h>
#include <string.h>

#include "faststring.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "stringutil.h"
#include "timing_profiler.h"
#include "utf8.h"
#include "utf8wrappers.h"
#include "autorun.h"

// Reads, writes and deletes registry values through a reader bound to one key, and builds the
// application's settings on top. rrInitForKey splits a path into root and subkey and opens the key
// if it can; a missing key isn't an error, since the path is kept and the first write creates it.
// Reads never create a key, while writes go through rrWritable, which also reopens a read-only key
// with write rights. The settings calls share one reader for the application's own key and make a
// short-lived one for other keys.
AUTO_MEMBUDGET("EngineMisc");

// Read, write and delete: what a reader asks for its key.
#define RR_ACCESS_ALL (KEY_READ | KEY_WRITE | DELETE) // 0x3001F
#define RR_MAX_STRING_BYTES 4096

// The fields describe three states. With full rights, keyOpen and openedAtInit are set. With read
// rights, keyOpen and readOnly are set and keyPath is kept. For a key that couldn't be opened,
// there is just keyPath. rrOpenForWrite moves the last two to the first.
struct RegReader {
	HKEY key;
	int32_t keyOpen;        // reads and writes act only when set
	int32_t openedAtInit;   // the key was opened (or created) for writing
	int32_t readOnly;       // opened for reading only: write access was denied
	char *keyPath;          // kept to create or reopen the key at the first write
};

static RegOpenKeyFn sOpenKeyForTest;

void rrSetOpenKeyForTest(RegOpenKeyFn fn)
{
	sOpenKeyForTest = fn;
}

static LONG rrOpenKey(HKEY root, const char *subKey, REGSAM access, HKEY *out)
{
	if (sOpenKeyForTest)
		return (LONG)sOpenKeyForTest((void *)root, subKey, (uint32_t)access, (void **)out);
	return RegOpenKeyEx_UTF8(root, subKey, 0, access, out);
}

// A copy cut to size bytes (always terminated).
static void copyTextCut(char *out, int size, const char *text)
{
	if (!out || size <= 0)
		return;
	size_t n = text ? strlen(text) : 0;
	// One byte is kept for the terminator: "abcdef" into 4 bytes gives "abc". A null text gives an
	// empty string.
	if (n > (size_t)size - 1)
		n = (size_t)size - 1;
	if (n)
		memcpy(out, text, n);
	out[n] = 0;
}

// ---- Roots ----------------------------------------------------------------------------

static const struct {
	const char *name;
	HKEY key;
} kRootKeys[] = {
	{"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
	{"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
	{"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
	{"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
	{"HKEY_USERS", HKEY_USERS},
};

// The root of path and, in *subKey, the text after the root and one
// separator.
static HKEY rrSplitPath(const char *path, const char **subKey)
{
	// *subKey is written only on a match, so callers test the returned root before using it.
	// "HKEY_CURRENT_USER\SOFTWARE\X" gives "SOFTWARE\X", and a bare root gives an empty string.
	if (!path)
		return NULL;
	for (const auto &root : kRootKeys) {
		size_t n = strlen(root.name);
		if (fast_strnicmp(path, root.name, n) == 0) {
			const char *rest = path + n;
			if (*rest)
				rest++;
			if (subKey)
				*subKey = rest;
			return root.key;
		}
	}
	return NULL;
}

void *rrFindRootKey(const char *path)
{
	return (void *)rrSplitPath(path, NULL);
}

// ---- Reader -------------------------------------------------------------------------------

RegReader *rrCreate(void)
{
	return (RegReader *)memTrackCalloc(1, sizeof(RegReader), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
}

void rrDestroy(RegReader *reader)
{
	if (!reader)
		return;
	rrClose(reader);
	if (reader->keyPath)
		memTrackFree(reader->keyPath, MEMTRACK_BLOCK_ORDINARY);
	memTrackFree(reader, MEMTRACK_BLOCK_ORDINARY);
}

static void rrKeepPath(RegReader *reader, const char *path)
{
	if (reader->keyPath)
		memTrackFree(reader->keyPath, MEMTRACK_BLOCK_ORDINARY);
	reader->keyPath = strdup(path);
}

// Returns 0 only for a null reader or an unknown root, and then leaves the reader as it was. A 1
// doesn't mean that the key exists or is open.
int rrInitForKey(RegReader *reader, const char *path)
{
	const char *subKey = NULL;
	HKEY root = rrSplitPath(path, &subKey);
	if (!reader || !root)
		return 0;
	rrClose(reader);
	if (reader->keyPath)
		memTrackFree(reader->keyPath, MEMTRACK_BLOCK_ORDINARY);
	reader->keyPath = NULL;
	reader->openedAtInit = 0;
	reader->readOnly = 0;
	HKEY key = NULL;
	LONG result = rrOpenKey(root, subKey, RR_ACCESS_ALL, &key);
	// keyPath stays null here, because a key opened with full rights needs no creating or
	// reopening.
	if (result == ERROR_SUCCESS) {
		reader->key = key;
		reader->keyOpen = 1;
		reader->openedAtInit = 1;
		return 1;
	}
	// Without write rights (a machine-wide key for a plain user) the key
	// still reads; writing reopens it.
	rrKeepPath(reader, path);
	if (result == ERROR_ACCESS_DENIED && rrOpenKey(root, subKey, KEY_READ, &key) == ERROR_SUCCESS) {
		reader->key = key;
		reader->keyOpen = 1;
		reader->readOnly = 1;
	}
	return 1;
}

int rrInitForKeyf(RegReader *reader, const char *format, ...)
{
	char path[1024];
	va_list args;
	va_start(args, format);
	quick_vsprintf(path, sizeof(path), format, args);
	va_end(args);
	return rrInitForKey(reader, path);
}

int rrOpenForWrite(RegReader *reader)
{
	if (!reader)
		return 0;
	if (reader->openedAtInit || !reader->keyPath)
		return 1;
	const char *subKey = NULL;
	HKEY root = rrSplitPath(reader->keyPath, &subKey);
	if (!root)
		return 0;
	HKEY key = NULL;
	if (reader->readOnly) {
		// The old handle is closed only once the new one is in hand, so a refused reopen costs the
		// caller no reads.
		if (rrOpenKey(root, subKey, RR_ACCESS_ALL, &key) != ERROR_SUCCESS)
			return 0; // stays open for reading
		RegCloseKey(reader->key);
		reader->readOnly = 0;
	} else {
		DWORD disposition = 0;
		// Creates the missing keys along the path, or opens the key if it has appeared since. Both
		// count as success, so disposition isn't looked at.
		if (RegCreateKeyEx_UTF8(root, subKey, 0, NULL, REG_OPTION_NON_VOLATILE, RR_ACCESS_ALL, NULL, &key,
				&disposition) != ERROR_SUCCESS)
			return 0;
	}
	reader->key = key;
	reader->keyOpen = 1;
	reader->openedAtInit = 1;
	return 1;
}

// Open with write rights (created or reopened when needed).
static int rrWritable(RegReader *reader)
{
	// keyOpen is tested again because rrOpenForWrite also answers 1 for a reader that was never
	// bound to a key.
	return reader && rrOpenForWrite(reader) && reader->keyOpen && !reader->readOnly;
}

int rrReadString(RegReader *reader, const char *name, char *out, int outSize)
{
	// Emptied up front, so out holds a valid string after a failure too. A stored empty text
	// returns 1, which tells it from a missing value.
	if (out && outSize > 0)
		out[0] = 0;
	if (!reader || !reader->keyOpen || !out || outSize <= 0)
		return 0;
	wchar_t wide[RR_MAX_STRING_BYTES / 2 + 1];
	DWORD type = 0, size = RR_MAX_STRING_BYTES;
	if (RegQueryValueEx_UTF8(reader->key, name, NULL, &type, (BYTE *)wide, &size) != ERROR_SUCCESS)
		return 0;
	if (type != REG_SZ && type != REG_EXPAND_SZ)
		return 0;
	// The size comes back in bytes, and registry text may be stored without a terminator, so one
	// is added in the spare unit at the end of the buffer.
	DWORD units = size / sizeof(wchar_t);
	if (units > RR_MAX_STRING_BYTES / 2)
		units = RR_MAX_STRING_BYTES / 2;
	wide[units] = 0;
	if (!wide[0])
		return 1;
	// A text that does not fit fails cleanly instead of reaching the
	// converter's overflow report.
	int needed = WideToUTF8StrConvert(wide, NULL, 0);
	if (needed <= 0 || needed >= outSize)
		return 0;
	return WideToUTF8StrConvert(wide, out, outSize) > 0;
}

int rrWriteString(RegReader *reader, const char *name, const char *text)
{
	if (!rrWritable(reader))
		return 0;
	DWORD type = 0;
	DWORD writeType = REG_SZ;
	// An existing REG_EXPAND_SZ value keeps its type, so references such as %PATH% in it still
	// expand for programs that honour them. A new value becomes REG_SZ.
	if (RegQueryValueEx_UTF8(reader->key, name, NULL, &type, NULL, NULL) == ERROR_SUCCESS && type == REG_EXPAND_SZ)
		writeType = REG_EXPAND_SZ;
	if (!text)
		text = "";
	int units = UTF8ToWideStrConvert(text, NULL, 0);
	if (units < 0)
		units = 0;
	wchar_t *wide = (wchar_t *)memTrackCalloc((size_t)units + 1, sizeof(wchar_t), MEMTRACK_BLOCK_ORDINARY, __FILE__,
		__LINE__);
	if (units)
		UTF8ToWideStrConvert(text, wide, units + 1);
	// The byte count includes the terminator, as the registry expects for text: three units are
	// stored as (3 + 1) x 2 = 8 bytes.
	LONG result = RegSetValueEx_UTF8(reader->key, name, 0, writeType, (const BYTE *)wide,
		(DWORD)(((size_t)units + 1) * sizeof(wchar_t)));
	memTrackFree(wide, MEMTRACK_BLOCK_ORDINARY);
	return result == ERROR_SUCCESS;
}

// A fixed-size value of the given type into out.
static int rrReadFixed(RegReader *reader, const char *name, DWORD wantType, void *out, DWORD bytes)
{
	if (!out)
		return 0;
	// Without an open key out is zeroed, but a missing value or one of another type or size leaves
	// it untouched, so callers must go by the return value.
	if (!reader || !reader->keyOpen) {
		memset(out, 0, bytes);
		return 0;
	}
	// The value lands here first, so a failed check can't leave part of it in out. Eight bytes
	// hold the largest type asked for, REG_QWORD.
	BYTE data[8];
	DWORD type = 0, size = bytes;
	if (RegQueryValueEx_UTF8(reader->key, name, NULL, &type, data, &size) != ERROR_SUCCESS)
		return 0;
	if (type != wantType || size != bytes)
		return 0;
	memcpy(out, data, bytes);
	return 1;
}

int rrReadInt(RegReader *reader, const char *name, uint32_t *out)
{
	return rrReadFixed(reader, name, REG_DWORD, out, 4);
}

int rrReadInt64(RegReader *reader, const char *name, uint64_t *out)
{
	return rrReadFixed(reader, name, REG_QWORD, out, 8);
}

int rrWriteInt(RegReader *reader, const char *name, uint32_t value)
{
	if (!name || !rrWritable(reader))
		return 0;
	PERFINFO_AUTO_START("RegSetValueEx");
	LONG result = RegSetValueEx_UTF8(reader->key, name, 0, REG_DWORD, (const BYTE *)&value, sizeof(value));
	PERFINFO_AUTO_STOP();
	return result == ERROR_SUCCESS;
}

int rrWriteInt64(RegReader *reader, const char *name, uint64_t value)
{
	if (!name || !rrWritable(reader))
		return 0;
	return RegSetValueEx_UTF8(reader->key, name, 0, REG_QWORD, (const BYTE *)&value, sizeof(value)) == ERROR_SUCCESS;
}

int rrFlush(RegReader *reader)
{
	if (!reader || !reader->keyOpen)
		return 0;
	// Registry writes normally reach the disk some time later; this call waits for them.
	return RegFlushKey(reader->key) == ERROR_SUCCESS;
}

// Deleting needs write rights too: a key opened for reading is reopened.
static int rrOpenForDelete(RegReader *reader)
{
	// Unlike rrWritable, this doesn't create a missing key just to delete from it.
	if (!reader || !reader->keyOpen)
		return 0;
	return !reader->readOnly || rrOpenForWrite(reader);
}

int rrDeleteValue(RegReader *reader, const char *name)
{
	if (!rrOpenForDelete(reader))
		return 0;
	return RegDeleteValue_UTF8(reader->key, name) == ERROR_SUCCESS;
}

int rrDeleteSubKey(RegReader *reader, const char *name)
{
	if (!rrOpenForDelete(reader) || !name || !name[0])
		return 0;
	// Windows refuses to delete a key that still has subkeys; registryDeleteKeyTree handles those.
	return RegDeleteKey_UTF8(reader->key, name) == ERROR_SUCCESS;
}

int rrClose(RegReader *reader)
{
	if (reader && reader->keyOpen) {
		RegCloseKey(reader->key);
		reader->key = NULL;
		reader->keyOpen = 0;
	}
	return 1;
}

// Answers 1 for a text value, -1 past the last index and 0 for the rest, so a caller raises index
// until it sees -1. nameLen and dataLen are capacities going in and lengths coming out, so set
// them again before each call. An error other than the end sets *nameLen to -1.
int rrEnumStringValue(RegReader *reader, int index, char *name, int *nameLen, char *data, int *dataLen)
{
	if (!reader || !reader->keyOpen || !name || !nameLen || *nameLen <= 0 || !data || !dataLen || *dataLen <= 0)
		return 0;
	int nameCap = *nameLen, dataCap = *dataLen;
	// The text comes back as UTF-16: room for dataCap units and a terminator.
	DWORD wideBytes = (DWORD)dataCap * sizeof(wchar_t);
	wchar_t *wide = (wchar_t *)memTrackCalloc((size_t)dataCap + 1, sizeof(wchar_t), MEMTRACK_BLOCK_ORDINARY,
		__FILE__, __LINE__);
	DWORD nameCount = (DWORD)nameCap, type = 0;
	LONG result = RegEnumValue_UTF8(reader->key, (DWORD)index, name, &nameCount, NULL, &type, (BYTE *)wide,
		&wideBytes);
	int answer = 0;
	if (result == ERROR_NO_MORE_ITEMS) {
		answer = -1;
	} else if (result != ERROR_SUCCESS) {
		*nameLen = -1;
	} else if (type == REG_SZ || type == REG_EXPAND_SZ) {
		if (nameCount >= (DWORD)nameCap)
			nameCount = (DWORD)nameCap - 1;
		name[nameCount] = 0;
		*nameLen = (int)nameCount;
		DWORD units = wideBytes / sizeof(wchar_t);
		if (units > (DWORD)dataCap)
			units = (DWORD)dataCap;
		wide[units] = 0;
		int needed = wide[0] ? WideToUTF8StrConvert(wide, NULL, 0) : 0;
		// A text that doesn't fit gives its name with empty data and the answer 0, rather than a
		// cut text.
		if (needed >= dataCap) {
			data[0] = 0;
			*dataLen = 0;
		} else {
			*dataLen = needed ? WideToUTF8StrConvert(wide, data, dataCap) : 0;
			data[*dataLen] = 0;
			// A value named "(default)" is filled in but answers 0.
			answer = utils_stricmp(name, "(default)") != 0;
		}
	}
	memTrackFree(wide, MEMTRACK_BLOCK_ORDINARY);
	return answer;
}

// ---- Whole keys ------------------------------------------------------------------------------

#define RR_TREE_PATH_BYTES 520
#define RR_SUBKEY_NAME_BYTES 260

// Deletes root\path (path in a buffer of RR_TREE_PATH_BYTES) and everything
// below it; path is restored before returning.
static int rrDeleteTree(HKEY root, char *path)
{
	// A key without subkeys goes in this one call; the steps below are for a key that has children
	// or can't be deleted.
	if (RegDeleteKey_UTF8(root, path) == ERROR_SUCCESS)
		return 1;
	HKEY key = NULL;
	LONG result = rrOpenKey(root, path, KEY_READ, &key);
	if (result != ERROR_SUCCESS)
		return result == ERROR_FILE_NOT_FOUND;
	size_t len = strlen(path);
	// Children are appended in place after one separator: "A" becomes "A\" with base 2, and child
	// "B" makes "A\B". If there is no room for the separator, the length test in the loop refuses
	// any child.
	if (len && path[len - 1] != '\\' && len + 1 < RR_TREE_PATH_BYTES) {
		path[len] = '\\';
		path[len + 1] = 0;
	}
	size_t base = strlen(path);
	int ok = 1;
	for (;;) {
		char child[RR_SUBKEY_NAME_BYTES];
		DWORD childLen = sizeof(child);
		// Index 0 is asked for each time, because deleting the first child moves the next into its
		// place; a rising index would skip children. A child that can't be deleted must end the
		// loop, or it would come back forever.
		if (RegEnumKeyEx_UTF8(key, 0, child, &childLen, NULL, NULL, NULL, NULL) != ERROR_SUCCESS)
			break;
		if (base + strlen(child) + 1 > RR_TREE_PATH_BYTES) {
			ok = 0;
			break;
		}
		strcpy(path + base, child);
		ok = rrDeleteTree(root, path);
		path[base] = 0;
		if (!ok)
			break;
	}
	path[len] = 0;
	RegCloseKey(key);
	return ok && RegDeleteKey_UTF8(root, path) == ERROR_SUCCESS;
}

int registryDeleteKeyTree(const char *path)
{
	const char *subKey = NULL;
	HKEY root = rrSplitPath(path, &subKey);
	// A bare root is never deleted (it would empty the whole root).
	if (!root || !subKey[0] || strlen(subKey) >= RR_TREE_PATH_BYTES)
		return 0;
	// The recursion appends to the path and cuts it again, so it needs a writable copy with room
	// for deeper names.
	char buffer[RR_TREE_PATH_BYTES];
	strcpy(buffer, subKey);
	return rrDeleteTree(root, buffer);
}

int registryWriteIntAtPath(const char *path, const char *valueName, uint32_t value)
{
	const char *subKey = NULL;
	HKEY root = rrSplitPath(path, &subKey);
	if (!root)
		return 0;
	HKEY key = NULL;
	// Makes the key if it is missing, and asks for fewer rights than RR_ACCESS_ALL: setting a
	// value doesn't need the right to delete.
	if (RegCreateKeyEx_UTF8(root, subKey, 0, NULL, 0, KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE, NULL, &key,
			NULL) != ERROR_SUCCESS)
		return 0;
	LONG result = RegSetValueEx_UTF8(key, valueName, 0, REG_DWORD, (const BYTE *)&value, sizeof(value));
	RegCloseKey(key);
	return result == ERROR_SUCCESS;
}

// ---- Application settings -----------------------------------------------------------------

#define APP_KEY_PREFIX "HKEY_CURRENT_USER\\SOFTWARE\\Veldane\\"
#define MAKER_KEY "HKEY_CURRENT_USER\\SOFTWARE\\Veldane"

static char sAppName[128] = "Core";
static int sAppNameSet;
static char sAppKeyPath[sizeof(APP_KEY_PREFIX) + 128];
static RegReader *sAppReader;

// Call this before the first use of the application's settings. appReader builds its path once, so
// a later name changes appRegGetKeyPath but not the key already bound. Names are cut to 127 bytes.
void appRegSetAppName(const char *name)
{
	copyTextCut(sAppName, sizeof(sAppName), name);
	sAppNameSet = 1;
}

int appRegAppNameIsSet(void)
{
	return sAppNameSet;
}

const char *appRegGetAppName(void)
{
	return sAppName;
}

// The text is rebuilt in one static buffer at each call, so copy it if it must outlast a change of
// name.
const char *appRegGetKeyPath(void)
{
	quick_sprintf(sAppKeyPath, sizeof(sAppKeyPath), "%s%s", APP_KEY_PREFIX, sAppName);
	return sAppKeyPath;
}

// Made on first use and then kept. After appRegCloseAppReaderForTest, the next call binds a new
// reader to the current name.
static RegReader *appReader(void)
{
	if (!sAppReader) {
		sAppReader = rrCreate();
		rrInitForKey(sAppReader, appRegGetKeyPath());
	}
	return sAppReader;
}

void appRegCloseAppReaderForTest(void)
{
	rrDestroy(sAppReader);
	sAppReader = NULL;
}

// The default first; a read that fails (missing, wrong type, too long)
// leaves the default.
static char *readStringOrDefault(RegReader *reader, const char *name, const char *defaultValue, char *out,
	int outSize)
{
	if (!out || outSize <= 0)
		return out;
	copyTextCut(out, outSize, defaultValue);
	// rrReadString empties out before it can fail, so the default has to be put back. A stored
	// empty text counts as read and isn't replaced.
	if (!rrReadString(reader, name, out, outSize))
		copyTextCut(out, outSize, defaultValue);
	return out;
}

static int readIntOrDefault(RegReader *reader, const char *name, int defaultValue)
{
	uint32_t value = 0;
	// The cast undoes the one made when writing: -1 is stored as 0xFFFFFFFF and reads back as -1.
	return rrReadInt(reader, name, &value) ? (int)value : defaultValue;
}

char *regGetAppString(const char *name, const char *defaultValue, char *out, int outSize)
{
	return readStringOrDefault(appReader(), name, defaultValue, out, outSize);
}

int regSetAppString(const char *name, const char *text)
{
	return rrWriteString(appReader(), name, text);
}

int regGetAppInt(const char *name, int defaultValue)
{
	return readIntOrDefault(appReader(), name, defaultValue);
}

int regSetAppInt(const char *name, int value)
{
	return rrWriteInt(appReader(), name, (uint32_t)value);
}

int regDeleteAppValue(const char *name)
{
	return rrDeleteValue(appReader(), name);
}

// The caller must destroy the reader; the shared sAppReader isn't touched. Writing through it
// creates a missing key, reading doesn't.
static RegReader *readerForApp(const char *app)
{
	RegReader *reader = rrCreate();
	rrInitForKeyf(reader, APP_KEY_PREFIX "%s", app ? app : "");
	return reader;
}

char *regGetStringForApp(const char *app, const char *name, const char *defaultValue, char *out, int outSize)
{
	RegReader *reader = readerForApp(app);
	readStringOrDefault(reader, name, defaultValue, out, outSize);
	rrDestroy(reader);
	return out;
}

int regSetStringForApp(const char *app, const char *name, const char *text)
{
	RegReader *reader = readerForApp(app);
	int ok = rrWriteString(reader, name, text);
	rrDestroy(reader);
	return ok;
}

int regGetIntForApp(const char *app, const char *name, int defaultValue)
{
	RegReader *reader = readerForApp(app);
	int value = readIntOrDefault(reader, name, defaultValue);
	rrDestroy(reader);
	return value;
}

int regSetIntForApp(const char *app, const char *name, int value)
{
	RegReader *reader = readerForApp(app);
	int ok = rrWriteInt(reader, name, (uint32_t)value);
	rrDestroy(reader);
	return ok;
}

// Bound one level above the applications' own keys, so its values don't depend on the application
// name.
static RegReader *makerReader(void)
{
	RegReader *reader = rrCreate();
	rrInitForKey(reader, MAKER_KEY);
	return reader;
}

char *regGetMakerString(const char *name, const char *defaultValue, char *out, int outSize)
{
	RegReader *reader = makerReader();
	readStringOrDefault(reader, name, defaultValue, out, outSize);
	rrDestroy(reader);
	return out;
}

int regGetMakerInt(const char *name, int defaultValue)
{
	RegReader *reader = makerReader();
	int value = readIntOrDefault(reader, name, defaultValue);
	rrDestroy(reader);
	return value;
}

int regSetMakerString(const char *name, const char *text)
{
	RegReader *reader = makerReader();
	int ok = rrWriteString(reader, name, text);
	rrDestroy(reader);
	return ok;
}

#define REPORTER_APP "VeldaneError"

int regReadModeOverride(void)
{
	char mode[512];
	regGetStringForApp(REPORTER_APP, "Mode", "", mode, sizeof(mode));
	// The two texts are compared exactly, case included; a missing value or any other text gives
	// 0.
	if (strcmp(mode, "ZEVUDEVODOZERAVUZ") == 0)
		return 1;
	if (strcmp(mode, "VODUVEDIDODAZIVIV") == 0)
		return 2;
	return 0;
}

// A missing or empty value gives 0, the exact text "WaitForDebugger_Break" gives 2 and other texts
// give 1, even "0". A text too long for the buffer reads as missing.
int regReadWaitForDebugger(void)
{
	char wait[512];
	regGetStringForApp(REPORTER_APP, "WaitForDebugger", "", wait, sizeof(wait));
	if (!wait[0])
		return 0;
	return strcmp(wait, "WaitForDebugger_Break") == 0 ? 2 : 1;
}
