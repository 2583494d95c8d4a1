// Registry access by key path (a root key name, one separator, the sub-key
// path) with UTF-8 names and texts, and the application's own key.
//
// Minimal: the reader's create, open, string read and destroy, and the
// application name and key path; the other typed reads and writes, key
// deletion and the application settings come later in this file.
#pragma once

typedef struct RegReader RegReader;

// A new closed reader; rrDestroy closes it and frees it (null: nothing).
RegReader *rrCreate(void);
void rrDestroy(RegReader *reader);

// The root key (an HKEY) whose name begins path, compared without regard to
// case over the name's length; null when none of the five matches.
void *rrFindRootKey(const char *path);

// 0 when no root matches; otherwise opens the sub-key for reading, writing
// and deleting and returns 1, also when the key does not exist (the reader
// then stays closed and keeps the path).
int rrInitForKey(RegReader *reader, const char *path);

// The REG_SZ or REG_EXPAND_SZ value as UTF-8 into out (outSize bytes);
// non-zero when text was written or the value is empty, 0 when the key is
// not open, the value is missing or has another type.
int rrReadString(RegReader *reader, const char *name, char *out, int outSize);

// Closes the key when open; returns 1.
int rrClose(RegReader *reader);

// The application name (at most 127 characters; "Core" until set).
void appRegSetAppName(const char *name);
const char *appRegGetAppName(void);
int appRegAppNameIsSet(void);
// "HKEY_CURRENT_USER\SOFTWARE\Veldane\" followed by the application name.
const char *appRegGetKeyPath(void);
