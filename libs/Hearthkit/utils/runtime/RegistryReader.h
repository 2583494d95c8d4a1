// Registry access and application settings.
//
// RegReader opens one key given as a full path beginning with a root name
// ("HKEY_CURRENT_USER\SOFTWARE\Veldane\Core"; the root matched without
// regard to case) and reads and writes typed values with UTF-8 names and
// texts. A key that does not exist reads as empty and is created by the
// first write.
//
// Application settings are values under
// "HKEY_CURRENT_USER\SOFTWARE\Veldane\" followed by the application name
// (default "Core"), which a program sets once at start-up before its first
// setting is read.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- RegReader ---------------------------------------------------------------------

typedef struct RegReader RegReader;

// A new closed reader; rrDestroy closes it and frees it (null: nothing).
RegReader *rrCreate(void);
void rrDestroy(RegReader *reader);

// The root key (an HKEY) whose name begins path (case-insensitive), null
// when none of the five matches.
void *rrFindRootKey(const char *path);
// 0 when no root matches. Otherwise opens the sub-key (the text after the
// root and one separator) with read, write and delete access; when that is
// refused (ERROR_ACCESS_DENIED) it opens it for reading and reopens it for
// writing at the first write. A key that cannot be opened is kept as a path
// and created at the first write. Returns 1 in those cases.
int rrInitForKey(RegReader *reader, const char *path);
// The path formatted into 1024 bytes, then rrInitForKey.
int rrInitForKeyf(RegReader *reader, const char *format, ...);
// Called by every write: creates the key (or reopens it for writing) when
// needed. 1 when there is nothing to do or it worked, 0 on failure.
int rrOpenForWrite(RegReader *reader);

// A REG_SZ or REG_EXPAND_SZ value (at most 4096 bytes of UTF-16) as UTF-8
// into out (outSize bytes, terminator included). 0 when the key is not open,
// the value is missing, of another type, longer than 4096 bytes, or its text
// does not fit in out (out is then left empty).
int rrReadString(RegReader *reader, const char *name, char *out, int outSize);
// Writes REG_EXPAND_SZ when the value exists with that type, else REG_SZ.
int rrWriteString(RegReader *reader, const char *name, const char *text);
// REG_DWORD / REG_QWORD reads: 0 when out is null; *out = 0 and 0 when the
// key is not open; 0 for a value of another type.
int rrReadInt(RegReader *reader, const char *name, uint32_t *out);
int rrReadInt64(RegReader *reader, const char *name, uint64_t *out);
int rrWriteInt(RegReader *reader, const char *name, uint32_t value);
int rrWriteInt64(RegReader *reader, const char *name, uint64_t value);
int rrFlush(RegReader *reader);
int rrDeleteValue(RegReader *reader, const char *name);
// Deletes a direct sub-key (which must have no sub-keys of its own).
int rrDeleteSubKey(RegReader *reader, const char *name);
// Closes the key when open; 1.
int rrClose(RegReader *reader);
// The string value at index: its name into name (*nameLen bytes) and its
// text into data (*dataLen bytes). -1 when there are no more values; 1 for
// a REG_SZ or REG_EXPAND_SZ value other than "(default)"; 0 for other types,
// "(default)", a closed key, or an error (which sets *nameLen to -1).
int rrEnumStringValue(RegReader *reader, int index, char *name, int *nameLen, char *data, int *dataLen);

// Deletes a key with all its sub-keys. 1 when it is gone (or was missing).
int registryDeleteKeyTree(const char *path);
// Creates or opens the key and writes a REG_DWORD; 1 on success.
int registryWriteIntAtPath(const char *path, const char *valueName, uint32_t value);

// ---- Application settings ------------------------------------------------------------

// The application name (at most 127 characters; "Core" until set).
void appRegSetAppName(const char *name);
int appRegAppNameIsSet(void);
const char *appRegGetAppName(void);
// "HKEY_CURRENT_USER\SOFTWARE\Veldane\" followed by the application name.
const char *appRegGetKeyPath(void);

// Values of the application key. The reader is opened at the first use and
// kept. A read that fails leaves the default in out; returns out.
char *regGetAppString(const char *name, const char *defaultValue, char *out, int outSize);
int regSetAppString(const char *name, const char *text);
int regGetAppInt(const char *name, int defaultValue);
int regSetAppInt(const char *name, int value);
int regDeleteAppValue(const char *name);

// The same for a named application's key.
char *regGetStringForApp(const char *app, const char *name, const char *defaultValue, char *out, int outSize);
int regSetStringForApp(const char *app, const char *name, const char *text);
int regGetIntForApp(const char *app, const char *name, int defaultValue);
int regSetIntForApp(const char *app, const char *name, int value);

// The same for "HKEY_CURRENT_USER\SOFTWARE\Veldane" itself.
char *regGetMakerString(const char *name, const char *defaultValue, char *out, int outSize);
int regGetMakerInt(const char *name, int defaultValue);
int regSetMakerString(const char *name, const char *text);

// The machine mode switch of the reporter ("Mode" of "VeldaneError"):
// 1 for the text "ZEVUDEVODOZERAVUZ" (a programmer machine), 2 for
// "VODUVEDIDODAZIVIV" (a production server), 0 for anything else; exact,
// case-sensitive. The value only chooses how reports behave on this machine;
// it grants nothing.
int regReadModeOverride(void);
// "WaitForDebugger" of "VeldaneError": 2 for "WaitForDebugger_Break"
// (case-sensitive), 1 for any other non-empty text, 0 when empty.
int regReadWaitForDebugger(void);

// ---- Tests ------------------------------------------------------------------------------

// Replaces RegOpenKeyEx for every open of a reader (null: the real call), so
// that refused rights can be shown where the registry grants everything.
// The keys are HKEYs, access a REGSAM; the result a Windows error code.
typedef long (*RegOpenKeyFn)(void *root, const char *subKey, uint32_t access, void **out);
void rrSetOpenKeyForTest(RegOpenKeyFn fn);
// Forgets the application reader (the next setting reopens the key).
void appRegCloseAppReaderForTest(void);

#ifdef __cplusplus
}
#endif
