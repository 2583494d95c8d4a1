// Reloading structs from changed files into live data: the elements of a
// live struct that came from one file are updated in place from a fresh read
// of that file, new ones added and vanished ones pruned, so that pointers
// held elsewhere stay valid. Also the loads of a single struct of a
// dictionary's type from one file, and the deferred validation of the
// dictionaries that reloads changed.
#pragma once

#include <stdint.h>

#include "parsetable.h"

struct ResourceDictionary;

#ifdef __cplusplus
extern "C" {
#endif

// Fixup event after a reload (children first).
#define FIXUPTYPE_POST_RELOAD 23

// What a reload did to one element.
enum {
	RELOAD_ELEMENT_ADDED = 0,
	RELOAD_ELEMENT_PRUNED = 1,   // removed from the live array; the callback disposes of it
	RELOAD_ELEMENT_UPDATED = 2,  // previous is a temporary copy of the old contents
};
// (element, previous copy or null, element table, kind).
typedef void (*ParserReloadCallback)(void *element, void *previous, ParseTable *table, int kind);

// Merges newStruct, just read from fileName, into liveStruct: every array of
// sub-structs whose table has a current-file column, and every embedded
// sub-struct holding such arrays. notify non-zero enables the callback and
// the reload fixup of added and updated elements. Returns 1.
int ParserReloadStructHelper(const char *fileName, ParseTable *table, void *liveStruct, void *newStruct,
	ParserReloadCallback callback, int notify);

// An element's identity: its first string or current-file column (direct, a
// pointer, or the first element of a string array); null (after a warning)
// for a table without one.
const char *ParserGetStructUniqueName(ParseTable *table, const void *structPtr);

// Reads the one file at path (leading "/" dropped, "\\" made "/") into a
// fresh struct and merges it into liveStruct (callback notified), then runs
// the reload fixup on liveStruct. 1 when the load and the fixup succeeded.
int ParserReloadFile(const char *path, ParseTable *table, void *liveStruct, ParserReloadCallback callback,
	int flags);

// Loads fileName as a list of elements of elementTable written under
// parseName (or deprecatedName) and copies the element first in key order
// into outStruct. 1 when the load succeeded and an element was read.
int ParserLoadSingleParseTableStruct(const char *fileName, const char *parseName, const char *deprecatedName,
	ParseTable *elementTable, void *outStruct, int flags);
// The same with the parse name, deprecated name and table of a dictionary.
int ParserLoadSingleDictionaryStruct(const char *fileName, const char *dictionary, void *outStruct, int flags);

// ---- the wrapper table of dictionary files -----------------------------------------------

// The process-wide table that makes a dictionary file look like one struct:
// its entry column is named after the dictionary's parse name (and an alias
// row after its deprecated name), then "Version", "{" and "}" are read and
// dropped. One load or write at a time: a second, nested or from another
// thread, is a fatal assertion.
extern ParseTable ResourceLoaderStruct[];
// Fills the wrapper's rows for a list of elements of elementTable; names are
// pooled. False after the assertion when the wrapper is in use.
int ParserResourceLoaderBegin(const char *parseName, const char *deprecatedName, ParseTable *elementTable,
	int elementSize);
// Clears the wrapper's first row name: the wrapper is free again.
void ParserResourceLoaderEnd(void);

// ---- validation after reloads --------------------------------------------------------------

// Queues the dictionary for validation after a reload changed it and
// postpones that validation by two ticks, so that reloads arriving together
// are validated once.
void ParserQueueDictionaryForReloadValidation(const char *dictName);
// The number of dictionaries queued.
int ParserNumDictionariesQueuedForReload(void);
// Validates the dictionaries queued by reloads (called every tick): 0 at
// once when nothing is queued; -1 while the validation is postponed (the
// counter goes down by one); else validates each queued dictionary and its
// dependents, empties the queue and returns 1.
int ParserValidateDictionariesForReload(void);

#ifdef __cplusplus
}
#endif
