// Registry reader and the application key (minimal: see RegistryReader.h).
#include <windows.h>

#include <string.h>

#include "RegistryReader.h"
#include "faststring.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "utf8.h"

// Reads string values from the Windows registry as UTF-8 and builds the path of the application's
// own key. A reader is created closed; rrInitForKey finds the root key by the start of the path
// and opens the rest, and rrReadString works only while that key is open. The application name and
// key path sit in static buffers shared by all callers.
struct RegReader {
	HKEY key;
	int keyOpen;
	int openedAtInit;
	char *path; // kept when the key did not exist, for the first write
};

RegReader *rrCreate(void)
{
	// Zeroed memory means no open key and no path, so rrDestroy also works on a reader that was
	// never opened.
	return (RegReader *)hkCalloc(1, sizeof(RegReader));
}

int rrClose(RegReader *reader)
{
	if (reader && reader->keyOpen) {
		RegCloseKey(reader->key);
		reader->keyOpen = 0;
	}
	return 1;
}

void rrDestroy(RegReader *reader)
{
	if (!reader)
		return;
	rrClose(reader);
	hkFree(reader->path);
	hkFree(reader);
}

// clang-format off
static const struct { const char *name; HKEY key; } kRoots[] = {
	{ "HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT },
	{ "HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG },
	{ "HKEY_CURRENT_USER", HKEY_CURRENT_USER },
	{ "HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE },
	{ "HKEY_USERS", HKEY_USERS },
};
// clang-format on

// The root row whose name begins path, or -1.
static int rrRootIndex(const char *path)
{
	if (!path)
		return -1;
	// No root name is the beginning of another, so the order of the rows does not affect the
	// match.
	for (int i = 0; i < (int)(sizeof(kRoots) / sizeof(kRoots[0])); i++)
		if (fast_strnicmp(path, kRoots[i].name, strlen(kRoots[i].name)) == 0)
			return i;
	return -1;
}

void *rrFindRootKey(const char *path)
{
	int i = rrRootIndex(path);
	return i < 0 ? NULL : (void *)kRoots[i].key;
}

int rrInitForKey(RegReader *reader, const char *path)
{
	int root = rrRootIndex(path);
	// Tested before anything is released, so a path without a known root leaves the reader on its
	// previous key.
	if (!reader || root < 0)
		return 0;
	rrClose(reader);
	hkFree(reader->path);
	reader->path = NULL;
	// For "HKEY_CURRENT_USER\SOFTWARE" this skips 17 characters and then the separator, leaving
	// "SOFTWARE".
	const char *sub = path + strlen(kRoots[root].name);
	if (*sub)
		sub++; // the separator
	int units = UTF8ToWideStrConvert(sub, NULL, 0);
	wchar_t *wide = (wchar_t *)hkMalloc(((size_t)units + 1) * sizeof(wchar_t));
	UTF8ToWideStrConvert(sub, wide, units + 1);
	HKEY key;
	if (RegOpenKeyExW(kRoots[root].key, wide, 0, KEY_READ | KEY_WRITE | DELETE, &key) == ERROR_SUCCESS) {
		reader->key = key;
		reader->keyOpen = 1;
		reader->openedAtInit = 1;
	} else {
		// Any failed open comes here and still returns 1, so that result means the root matched,
		// not that the key is open.
		reader->path = strdup(path);
	}
	hkFree(wide);
	return 1;
}

int rrReadString(RegReader *reader, const char *name, char *out, int outSize)
{
	if (!reader || !reader->keyOpen || !out || outSize <= 0)
		return 0;
	wchar_t wname[512];
	// A zero result counts as failure only for a non-empty name; a null or empty name reads the
	// key's default value.
	if (name && !UTF8ToWideStrConvert(name, wname, 512) && name[0])
		return 0;
	wchar_t data[2049]; // 4096 bytes of data and a terminator
	DWORD type = 0, bytes = 4096;
	if (RegQueryValueExW(reader->key, name ? wname : NULL, NULL, &type, (BYTE *)data, &bytes) != ERROR_SUCCESS)
		return 0;
	if (type != REG_SZ && type != REG_EXPAND_SZ)
		return 0;
	// Registry texts may be stored without a terminator. At the full 4096 bytes the index is 2048,
	// the extra last element.
	data[bytes / sizeof(wchar_t)] = 0;
	if (!data[0]) {
		out[0] = 0;
		return 1;
	}
	return WideToUTF8StrConvert(data, out, outSize) > 0;
}

static char s_appName[128] = "Core";
static int s_appNameSet;
static char s_appKeyPath[256];

void appRegSetAppName(const char *name)
{
	size_t len = name ? strnlen(name, sizeof(s_appName) - 1) : 0;
	memcpy(s_appName, name ? name : "", len);
	s_appName[len] = 0;
	s_appNameSet = 1;
}

const char *appRegGetAppName(void)
{
	return s_appName;
}

int appRegAppNameIsSet(void)
{
	return s_appNameSet;
}

// Rebuilt on each call in one shared buffer, so a later call changes the text behind an earlier
// pointer.
const char *appRegGetKeyPath(void)
{
	quick_sprintf(s_appKeyPath, sizeof(s_appKeyPath), "HKEY_CURRENT_USER\\SOFTWARE\\Veldane\\%s", s_appName);
	return s_appKeyPath;
}
