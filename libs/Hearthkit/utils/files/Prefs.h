// Preferences: named text values kept in preference files, one file per set,
// read once and written back in the background when changed. Values are
// stored as text and read back as text, integers, floats, four-float vectors
// or whole structs (one entry "<prefix>.<field>" per field). The game set
// ("GamePrefs.pref" of the local data directory) has shorthand calls.
//
// A file is the struct text of a PrefSet: one line per entry, the word
// PrefEntry followed by the name and the value, entries sorted by name
// without regard to case. A save writes a temporary file beside it and moves
// that over the file, so a crash leaves either the old or the new file.
#pragma once

#include <stdbool.h>

struct ParseTable;

typedef struct PrefEntry {
	char *Name;
	char *Value;
} PrefEntry;

typedef struct PrefSet {
	const char *fileName; // interned
	PrefEntry **entries;
	unsigned char dirty;
} PrefSet;

#ifdef __cplusplus
extern "C" {
#endif

extern struct ParseTable parse_PrefEntry[];
extern struct ParseTable parse_PrefSet[];

// The index of the set of that file (names compare without regard to case),
// loading it when it is not open yet; a missing file gives an empty set.
int prefsLoad(const char *fileName);

// The value of the entry of that name (without regard to case), else the
// default. The text stays valid until the entry changes.
const char *prefsGetString(int set, const char *name, const char *defaultValue);
int prefsGetInt(int set, const char *name, int defaultValue);
float prefsGetFloat(int set, const char *name, float defaultValue);
// Four floats separated by single spaces; false when the entry is missing
// or has fewer than four parts (the parts read so far are stored).
bool prefsGetVec4(int set, const char *name, float *x, float *y, float *z, float *w);

// Sets the entry to a copy of the value, marking the set dirty when it
// changed; a null value removes the entry.
void prefsStoreString(int set, const char *name, const char *value);
void prefsStoreInt(int set, const char *name, int value);     // "%d"
void prefsStoreFloat(int set, const char *name, float value); // "%f"
void prefsStoreVec4(int set, const char *name, float x, float y, float z, float w); // "%f %f %f %f"

bool prefsHasKey(int set, const char *name);
// Removes the entry; the set becomes dirty when one was removed.
void prefsRemove(int set, const char *name);

// Every field of the table as the entry "<prefix>.<field>" in its text
// form. Reading parses each entry into its field (a missing entry parses
// the empty text) and is false when any field had no entry.
bool prefsReadStruct(int set, const char *prefix, struct ParseTable *table, void *structptr);
void prefsWriteStruct(int set, const char *prefix, struct ParseTable *table, const void *structptr);

// Writes every dirty set (the library tick): on the background file-loader
// thread, or at once while hearthkitSyncFileWrites is set.
void prefsFlushDirty(void);

// Writes text to the file through a temporary file beside it and one
// replace; creates the file's directories. False when it could not.
bool PrefSetWrite(const char *fileName, const char *text);

// The game set, loaded on first use from "%s/GamePrefs.pref" of the local
// data directory.
int gamePrefSet(void);
const char *gamePrefGetString(const char *name, const char *defaultValue);
int gamePrefGetInt(const char *name, int defaultValue);
float gamePrefGetFloat(const char *name, float defaultValue);
bool gamePrefGetVec4(const char *name, float *x, float *y, float *z, float *w);
void gamePrefStoreString(const char *name, const char *value);
void gamePrefStoreInt(const char *name, int value);
void gamePrefStoreFloat(const char *name, float value);
void gamePrefStoreVec4(const char *name, float x, float y, float z, float w);
bool gamePrefReadStruct(const char *prefix, struct ParseTable *table, void *structptr);
// Also writes the game set at once when it became dirty while
// hearthkitSyncFileWrites is set.
void gamePrefWriteStruct(const char *prefix, struct ParseTable *table, const void *structptr);
bool gamePrefHasKey(const char *name);
void gamePrefRemove(const char *name);

#ifdef __cplusplus
}
#endif
