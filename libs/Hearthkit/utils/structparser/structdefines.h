// Enum tables: StaticDefine lists of name/value pairs that the code
// generator emits beside each enum and registers by name, their lookups in
// both directions, and Define contexts (dynamic define lists) that extend a
// list at run time.
//
// A list is an array of {key, value} entries. The key is a key text or one of
// the markers below (nothing is mapped below 64 KiB, so no text pointer can
// equal them). Every list, and every tail list, begins with a type marker.
// A generated int list reads {DEFINE_INT, 0}, {"FIRST", 10}, ..., {0, 0};
// registration stores its lookup record in the value word of the type marker,
// so lists are writable data. A list that a context may extend ends with a
// second {0, 0} (the pad).
//
// Keys compare without regard to ASCII case. Lookups may run on any thread;
// registration, extension and additions belong to start-up and loading (the
// main thread).
#pragma once

#include <stdint.h>

#include "AppLocale.h"
#include "stashtable.h"

#ifdef __cplusplus
extern "C" {
#endif

// One entry: a key text, or a small marker (below) in place of it.
typedef struct StaticDefine {
	const char *key;
	intptr_t value;
} StaticDefine;
#ifdef __cplusplus
static_assert(sizeof(StaticDefine) == 8, "an enum-table entry is two 32-bit words");
#endif

#define DEFINE_END ((const char *)0)     // end of the list
#define DEFINE_INT ((const char *)1)     // following values are 32-bit integers
#define DEFINE_STRING ((const char *)2)  // following values point to value texts
#define DEFINE_DYNAMIC ((const char *)3) // entries of a Define context (value: address of its handle)
#define DEFINE_TAIL ((const char *)5)    // lookups continue in the list at value

// The fast lookup record of an int list (value word of its type marker).
// Values are kept in their stash form: 0 as 0x80000001, -2 as 0x80000002.
typedef struct StaticDefineLookupRecord {
	StashTable intToKey; // stash form of a value -> key text (first key wins)
	StashTable keyToInt; // key text (no case) -> stash form (first value wins)
} StaticDefineLookupRecord;

// A dynamic define list; the caller holds it through a handle variable
// (Define *), whose address extended lists keep.
typedef struct Define Define;

// Pairs for DefineCreateFromList / DefineAddList, ended by a null or empty key.
typedef struct DefineList {
	const char *key;
	const char *value;
} DefineList;
// Records for DefineCreateFromIntList / DefineAddIntList, same ending.
typedef struct DefineIntList {
	const char *key;
	int value;
} DefineIntList;

// ---- Registration and names ---------------------------------------------------

// Registers list under a unique name, records the reverse name and builds the
// lookup record. A second registration under the name is fatal ("Duplicate
// enums named %s").
void StaticDefineRegisterNamed(StaticDefine *list, const char *name);
// The registered list of a name, or null.
StaticDefine *FindNamedStaticDefine(const char *name);
// Calls fn for every registered list with its name, in no set order; fn must
// not register lists.
void StaticDefineForEachNamed(void (*fn)(const char *name, StaticDefine *list, void *userData), void *userData);
// The name of a list (registered or set), or null (also for a null list).
const char *StaticDefineGetName(const StaticDefine *list);
// Records a name for a list without registering it.
void StaticDefineSetName(const StaticDefine *list, const char *name);
// Continues list in tail: its end entry becomes {DEFINE_TAIL, tail}. The same
// tail again is passed over; a different second tail is fatal.
void StaticDefineAddTailList(StaticDefine *list, StaticDefine *tail);

// Bumped (atomically) whenever lookup data of a list is built, freed or
// extended and when a registered Define is destroyed or cleared; the table
// CRC drops its cache when it moved.
void ParserStaticDefineChanged(void);
int ParserStaticDefineChangeCount(void);

// ---- Lookups (keys without case; a null list or key finds nothing) ----------

// The value as text: for an int list its decimal form, in a per-thread
// 200-byte buffer valid until the thread's next call; for a string list the
// value text. Null when absent.
const char *StaticDefineLookup(const StaticDefine *list, const char *key);
// The integer value of key, or def when absent.
int StaticDefineIntLookupIntWalk(const StaticDefine *list, const char *key, int def);
static inline int StaticDefineIntLookupInt(const StaticDefine *list, const char *key, int def)
{
	if (list && key && list->key == DEFINE_INT && list->value) {
		const StaticDefineLookupRecord *rec = (const StaticDefineLookupRecord *)list->value;
		int v;
		if (stashFindInt(rec->keyToInt, key, &v))
			return v == (int)0x80000001 ? 0 : v == (int)0x80000002 ? -2 : v;
	}
	return StaticDefineIntLookupIntWalk(list, key, def);
}
// StaticDefineIntLookupInt with the default -1, out of line.
int StaticDefineIntGetInt(const StaticDefine *list, const char *key);
// The same by walking the list only.
const char *StaticDefineRevLookupWalk(const StaticDefine *list, int value);
// The key of an integer value (the first in list order), or null.
static inline const char *StaticDefineIntRevLookup(const StaticDefine *list, int value)
{
	if (list && list->key == DEFINE_INT && list->value) {
		const StaticDefineLookupRecord *rec = (const StaticDefineLookupRecord *)list->value;
		void *key;
		int form = value == 0 ? (int)0x80000001 : value == -2 ? (int)0x80000002 : value;
		if (stashIntFindPointer(rec->intToKey, form, &key))
			return (const char *)key;
	}
	return StaticDefineRevLookupWalk(list, value);
}
// The key whose value, as text ("%i" for int values), equals valueText.
const char *StaticDefineLookupValueString(const StaticDefine *list, const char *valueText);
// Appends every key (keysOut, an EArray of texts) and its value word
// (valuesOut, an EArray32); either may be null. Tail entries follow the
// list's own; a context's pairs come in ascending numeric order.
void StaticDefineGetAllValues(const StaticDefine *list, const char ***keysOut, int **valuesOut);
// Smallest and largest integer value (signed); both 0 for an empty list.
void StaticDefineGetMinMax(const StaticDefine *list, int *minOut, int *maxOut);
// Splits text at the delimiter characters, appends the value of each known
// token to valuesOut (may be null) and returns how many were found. Each
// unknown token adds to the EString errorOut (may be null) "StaticDefine
// <name>: " (while it is empty) or ", ", then "Key '<token>' not found".
int StaticDefineParseKeyList(const StaticDefine *list, const char *text, const char *delimiters, int **valuesOut,
	char **errorOut);
// The same without error text; delimiters null gives " \r\n\t,|%"; a key of
// value -1 counts as not found.
int StaticDefineParseKeyListQuiet(const StaticDefine *list, const char *text, int **valuesOut, const char *delimiters);

// ---- Lookup records -----------------------------------------------------------

// Int lists only (others: 0). (Re)builds the record and registers the list
// under every Define handle it includes. Returns 1.
int StaticDefineBuildLookupStash(StaticDefine *list);
// Fills a new record without the handle registration.
int StaticDefineFillLookupStash(StaticDefine *list);
void StaticDefineFreeLookupStash(StaticDefine *list);
// Memory of both tables plus 8; 0 without a record.
size_t StaticDefineGetLookupMemoryUsage(const StaticDefine *list);

// ---- Define contexts ---------------------------------------------------------

Define *DefineCreate(void);
Define *DefineCreateFromList(const DefineList *pairs);
Define *DefineCreateFromIntList(const DefineIntList *records);
void DefineAddList(Define *define, const DefineList *pairs);
void DefineAddIntList(Define *define, const DefineIntList *records);
// Copies both texts, appends the pair and enters it (replacing an earlier
// value of the key).
void DefineAdd(Define *define, const char *key, const char *value);
// As DefineAdd, taking ownership of the two heap texts instead.
void DefineAddNoCopy(Define *define, char *key, char *value);
// Publishes the value to every list extended by the handle, then adds the key
// with the value text "%u". 0 for a null handle or context, else 1. Duplicate
// keys or values in an extended list are reported unless quiet and keep the
// existing mapping.
int DefineAddInt(Define **handle, const char *key, int value, int quiet);
// DefineAddInt for a strict decimal integer text, else DefineAdd.
int DefineAddFromText(Define **handle, const char *key, const char *valueText, int quiet);
void DefinePropagateIntToStaticDefines(const char *key, Define **handle, int value, int quiet);
void DefineSetParent(Define *define, Define *parent);
// The value text from the first context of the parent chain holding key.
const char *DefineLookup(const Define *define, const char *key);
// The key of the first pair (insertion order, context by context along the
// chain) whose value text equals valueText without case.
const char *DefineRevLookup(const Define *define, const char *valueText);
// Appends the keys and value texts in insertion order (own pairs only).
void DefineGetKeysAndValues(const Define *define, const char ***keysOut, const char ***valuesOut);
// Frees the context and sets the handle to null; lists it extended are
// rebuilt without its entries.
void DefineDestroy(Define **handle);
// As DefineDestroy, leaving a fresh empty context in the handle.
void DefineClear(Define **handle);
void DefineRebuildExtendedLists(Define **handle);
// Extends list (which must carry the pad) by the context behind handle.
void StaticDefineExtendWithDefine(StaticDefine *list, Define **handle);
// Feeds the context's pairs, sorted by key without case (ties in insertion
// order), as key1 value1 key2 value2 ... without separators, to the calling
// thread's running Adler-32 caselessly (cryptAdler32UpdateCaseless). The
// sorted text is one process-wide cache, rebuilt when the context or its
// pair count differs from the last call (destroying a context forgets it).
void DefineUpdateCRC(const Define *define);

// ---- Messages of the keys -------------------------------------------------------
// A key's translated name is the message "StaticDefine_<list name>_<key>"
// (cut to 2047 characters) of the "Message" dictionary.

typedef struct Message Message;
// The message of the value's key, or null when the list has no name, the
// value no key, or there is no such message.
Message *StaticDefineGetMessage(const StaticDefine *list, int value);
// Its text in a language (langTranslateMessage), or null.
const char *StaticDefineTranslate(Language language, const StaticDefine *list, int value);
// The same in the language of the current locale.
const char *StaticDefineTranslateCurrent(const StaticDefine *list, int value);
// Null when every key of the list (tails and contexts included) has a
// message; else the interned message key of the first without one;
// "StaticDefine does not have a name." for an unnamed list.
const char *StaticDefineFindMissingMessage(const StaticDefine *list);

// ---- Checks and comparison ---------------------------------------------------

// True when the first n entries of both lists agree (n the smaller count):
// equal value words and keys equal without case.
int StaticDefinesMatch(const StaticDefine *a, const StaticDefine *b);
// Checks the flag values of list, and of other with disjointness when given
// (list null and other not: the two swap).
void StaticDefineVerifyFlags(const StaticDefine *list, const StaticDefine *other);
// Every key but "LASTPLUSONE" a power of two; "LASTPLUSONE" at most once,
// a power of two plus one, equal to the largest flag plus one. Non-fatal
// assertions; returns 1 when all held.
int StaticDefineCheckFlagValues(const char *const *keys, const int *values, const char *enumName);
// Every value of a found among b's values is reported. Returns 1 when none.
int StaticDefinesCheckDisjoint(const StaticDefine *a, const StaticDefine *b);

#ifdef __cplusplus
}
#endif
