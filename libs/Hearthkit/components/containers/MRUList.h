// A most-recently-used list of texts kept in the game preferences, one
// preference per entry named after the list and the entry's index
// ("<name>0" is the oldest).
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MRUList {
	char **ppItems;  // maxEntries buffers of maxLength bytes, oldest first
	int count;       // entries in use
	int maxLength;   // at most 1024
	char *name;      // owned; prefix of the preference names
	int maxEntries;
} MRUList;

// A list loaded from the preferences.
MRUList *createMRUList_dbg(const char *name, int maxEntries, int maxLength, const char *file, int line);
#define createMRUList(name, maxEntries, maxLength) createMRUList_dbg((name), (maxEntries), (maxLength), __FILE__, __LINE__)
void destroyMRUList(MRUList *list);
// Makes the text (truncated to the entry size) the newest entry and stores
// the list. An entry equal to it ignoring case moves up and takes its case;
// a full list drops its oldest entry.
void mruAddString(MRUList *list, const char *text);

// The game preferences the lists live in, installed from above (the
// preferences sit on the struct parser, which sits on this module). Until
// then a list is kept in memory only.
typedef struct MRUPrefCalls {
	const char *(*getString)(const char *name, const char *defaultValue);
	void (*storeString)(const char *name, const char *value);
	bool (*hasKey)(const char *name);
	void (*remove)(const char *name);
} MRUPrefCalls;
void mruSetPrefCalls(const MRUPrefCalls *calls);

#ifdef __cplusplus
}
#endif
