// Preferences: named text values of a preference set, read back as text or
// numbers. The game set has shorthand calls.
//
// Minimal: the game set's integer and text get and store, lookup and removal, kept in
// memory for the process; the preference files ("GamePrefs.pref" of the
// local data directory), the other value kinds, the numbered sets and the
// background write come later in this file.
#pragma once

// The entry's value read with atoi, else the default. Names compare without
// regard to case.
int gamePrefGetInt(const char *name, int defaultValue);
// Stores the value as "%d".
void gamePrefStoreInt(const char *name, int value);
// The stored text of the entry (valid until the entry changes), else the
// default.
const char *gamePrefGetString(const char *name, const char *defaultValue);
// Stores a copy of the text; a null value stores an empty text.
void gamePrefStoreString(const char *name, const char *value);
int gamePrefHasKey(const char *name);
void gamePrefRemove(const char *name);
// Writes every preference set marked changed (the library tick). Minimal:
// the sets live in memory only, so there is nothing to write yet.
void prefsFlushDirty(void);
