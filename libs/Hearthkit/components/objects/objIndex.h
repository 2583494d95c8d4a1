// Object indices: an order-statistic B+ tree over container structs (the
// columns are object paths into the struct) or over container headers (the
// columns are header fields). All elements sit in the leaves, every node
// knows how many elements lie below it and the nodes of each level are
// chained both ways. Equal keys are allowed; removal finds the exact element
// by identity.
//
// Also here: the container header's field accessors, and the extra header
// data configuration (five object paths that fill the header's
// five extra-data strings).
#pragma once

#include <windows.h>

#include <stdint.h>

#include "MultiVal.h"
#include "objContainer.h"
#include "autorun.h"

struct ParseTable;
struct ObjectPath;
struct StashTableImp;
struct Semaphore;

// The five object paths of the extra header data (one process-wide
// instance).
typedef struct ExtraHeaderDataConfig {
	char *ExtraHeaderData1Path;
	char *ExtraHeaderData2Path;
	char *ExtraHeaderData3Path;
	char *ExtraHeaderData4Path;
	char *ExtraHeaderData5Path;
} ExtraHeaderDataConfig;
AUTO_STRUCT;

// Test elements of the index.
typedef struct OITestSubElement {
	char *Name;
	int i;
} OITestSubElement;
AUTO_STRUCT;

typedef struct OITestElement {
	char *Name;
	int id;
	int classnum;
	OITestSubElement sub;
} OITestElement;
AUTO_STRUCT;

// Key kinds beyond the MultiVal ones: a whole element (compares on all
// columns).
#define OBJINDEX_KEY_ELEMENT 129

// Iterator directions.
#define OBJINDEX_FORWARD 0
#define OBJINDEX_BACKWARD 4

typedef struct ObjectBTNode ObjectBTNode;

// One entry of a node (pool "ObjectBTKV"): in a leaf an indexed element and
// no child, in an internal node the largest element of its child.
typedef struct ObjectBTKV {
	void *element;
	ObjectBTNode *child;
} ObjectBTKV;

// One node (pool "ObjectBTNode"): its siblings on the level, its entries
// (capacity 2t + 1) and the number of elements below it.
struct ObjectBTNode {
	ObjectBTNode *prev;
	ObjectBTNode *next;
	ObjectBTKV **kvs;
	int kvCount;
	uint64_t count;
};

typedef int (*ObjectIndexCompareFunc)(struct ParseTable *tpi, int column, const void *lhs, const void *rhs, int index,
	uint32_t flags, uint64_t include, uint64_t exclude);

typedef struct ObjectIndexColumn {
	struct ParseTable *table;       // the table the path ends in
	int column;                     // and its column
	struct ObjectPath *colPath;     // compiled, owned (one reference)
	ObjectIndexCompareFunc compare; // of the column's field type (object indices)
	int headerField;                // header indices: the field id
} ObjectIndexColumn;

typedef struct ObjectIndex {
	ObjectIndexColumn **columns; // most significant first
	int creationValue;           // kept as given
	uint64_t count;
	ObjectBTNode *root;
	uint16_t order; // t
	uint16_t depth; // 1 for a lone leaf
	ObjectBTNode *head;
	ObjectBTNode *tail;
	int readUnits; // 8 x the virtual processors
	struct Semaphore *read_semaphore;
	CRITICAL_SECTION write_lock;
	struct StashTableImp *headerFieldNames; // non-null: a header index
	uint32_t useHeaders : 1;
} ObjectIndex;

// A search key: val holds the value (or, in an object index, a struct of the
// first column's table holding it) and its kind; strptr the element it was
// made from, or null.
typedef struct ObjectIndexKey {
	MultiVal val;
	void *strptr;
} ObjectIndexKey;

typedef struct ObjectIndexIterator {
	ObjectIndex *index;
	ObjectBTNode *node;
	int pos;
	int direction; // OBJINDEX_FORWARD or OBJINDEX_BACKWARD
} ObjectIndexIterator;

#ifdef __cplusplus
extern "C" {
#endif

// ---- creation and locking ------------------------------------------------------------------

// A new index over the compiled paths (an EArray, each referenced once for
// the index) with their texts; headerFieldNames (text to field id) makes a
// header index. order below 2 becomes 7.
ObjectIndex *objIndexCreate(int order, int creationValue, struct ObjectPath **compiledPaths, const char **pathTexts,
	struct StashTableImp *headerFieldNames);
// The same from path texts resolved against table, ended by NULL.
ObjectIndex *objIndexCreateFromPaths(int order, int creationValue, struct ParseTable *table, const char *path, ...);
// Frees every node and entry, the columns, the semaphore and the lock, and
// clears *index.
void objIndexDestroy(ObjectIndex **index);
// Takes every element out (the elements stay their owners').
void objIndexClear(ObjectIndex *index);
void objIndexLockRead(ObjectIndex *index);
void objIndexUnlockRead(ObjectIndex *index);
void objIndexLockWrite(ObjectIndex *index);
void objIndexUnlockWrite(ObjectIndex *index);
// Whether a change at the path can move an element: some column path equals
// it or goes below it.
bool objIndexPathAffectsIndex(ObjectIndex *index, struct ObjectPath *path);
bool objIndexPathsAffectIndex(ObjectIndex *index, struct ObjectPath **paths);

// ---- keys ----------------------------------------------------------------------------------

// The MultiVal kind of keys on a column of that table (0: none).
uint32_t objIndexKeyKindOfColumn(struct ParseTable *table, int column);
bool objIndexInitKeyInt(ObjectIndex *index, ObjectIndexKey *key, int value);
bool objIndexInitKeyInt64(ObjectIndex *index, ObjectIndexKey *key, int64_t value);
bool objIndexInitKeyU8(ObjectIndex *index, ObjectIndexKey *key, uint8_t value);
bool objIndexInitKeyF32(ObjectIndex *index, ObjectIndexKey *key, float value);
bool objIndexInitKeyString(ObjectIndex *index, ObjectIndexKey *key, const char *value);
// A whole-element key (kind 129); untyped when the first column does not
// resolve in the element.
bool objIndexInitKeyStruct(ObjectIndex *index, ObjectIndexKey *key, void *element);
// One value per column, in column order: int for int columns (header ints,
// U8 and integer columns), double for F32 columns, const char * for texts.
bool objIndexInitKeyMulti(ObjectIndex *index, ObjectIndexKey *key, ...);
// Releases what the key made (its temporary struct); with destroyValue also
// the element of a whole-element key of an object index.
void objIndexDeinitKey(ObjectIndex *index, ObjectIndexKey *key, int destroyValue);
ObjectIndexKey *objIndexCreateKey(void);
void objIndexDestroyKey(ObjectIndex *index, ObjectIndexKey **key);
// Two keys of one kind on the first column.
int objIndexCompareKeys(ObjectIndex *index, ObjectIndexKey *key, ObjectIndexKey *otherKey);
// The key against an element (below, at or above 0).
int objIndexCompareKeyElement(ObjectIndex *index, ObjectIndexKey *key, const void *element);

// ---- changing ------------------------------------------------------------------------------

// Inserts before every equal element; an element whose first column does
// not resolve is left out. The write lock is the caller's.
void objIndexInsert(ObjectIndex *index, void *element);
// The element by key and identity; taken out when remove is set. Whether it
// was found.
bool objIndexRemove(ObjectIndex *index, void *element, int remove);

// ---- reading -------------------------------------------------------------------------------

uint64_t objIndexGetCount(ObjectIndex *index);
void *objIndexGetFirst(ObjectIndex *index);
void *objIndexGetLast(ObjectIndex *index);
// Mode OBJINDEX_FORWARD: the first element not less than the key; mode
// OBJINDEX_BACKWARD: the last one not greater.
bool objIndexFindFirst(ObjectIndex *index, int mode, ObjectIndexKey *key, void **element);
// The element n places after the key's lower bound (after the first element
// for an untyped key); true when it exists and equals a typed key.
bool objIndexGetNth(ObjectIndex *index, ObjectIndexKey *key, int64_t n, void **element);
uint64_t objIndexCountKey(ObjectIndex *index, ObjectIndexKey *key);
// Elements e with from <= e <= to; an untyped key leaves its side open, both
// open give 0.
uint64_t objIndexCountRange(ObjectIndex *index, ObjectIndexKey *from, ObjectIndexKey *to);

bool objIndexIteratorInit(ObjectIndex *index, ObjectIndexIterator *iterator, int direction);
// Forward from the key's lower bound (0 untyped) + offset; backward from its
// upper bound (the last element untyped) - offset.
bool objIndexGetIteratorFrom(ObjectIndex *index, ObjectIndexIterator *iterator, int direction, ObjectIndexKey *key,
	int64_t offset);
bool objIndexGetIteratorAtElement(ObjectIndex *index, ObjectIndexIterator *iterator, int direction, void *element);
// Offset elements before the key's position in the direction of travel.
bool objIndexGetIteratorBefore(ObjectIndex *index, ObjectIndexIterator *iterator, int direction, ObjectIndexKey *key,
	int64_t offset);
// The element at the iterator, which then moves one place; null at the end.
void *objIndexIteratorNext(ObjectIndexIterator *iterator);
void *objIndexIteratorPeek(ObjectIndexIterator *iterator);
// The next element when (c the key against it) relation 0: c == 0, 1: c < 0,
// 2: c <= 0, -2: c >= 0, -1: c > 0; else null. The iterator moves either way.
void *objIndexIteratorNextMatch(ObjectIndexIterator *iterator, ObjectIndexKey *key, int relation);
void objIndexIteratorReverse(ObjectIndexIterator *iterator);

// Copies append element pointers to *array (an EArray) and return how many.
// A maximum is the two halves of a 64-bit count, 0 for none.
uint64_t objIndexIteratorCopy(ObjectIndexIterator *iterator, void ***array, uint32_t maxLow, uint32_t maxHigh);
uint64_t objIndexCopyEArrayFrom(ObjectIndex *index, void ***array, int64_t ordinal, uint32_t maxLow, uint32_t maxHigh);
uint64_t objIndexCopyEArrayFromKey(ObjectIndex *index, void ***array, ObjectIndexKey *key, int64_t offset,
	int direction, uint32_t maxLow, uint32_t maxHigh);
// From key + offset towards otherKey, which is left out; key above otherKey
// walks backward.
uint64_t objIndexCopyEArrayRangeFromTo(ObjectIndex *index, void ***array, ObjectIndexKey *key, int64_t offset,
	ObjectIndexKey *otherKey);
uint64_t objIndexCopyEArrayOfKey(ObjectIndex *index, void ***array, ObjectIndexKey *key, int backward);
// Copies until the first element at or beyond the key.
uint64_t objIndexIteratorCopyUntil(ObjectIndexIterator *iterator, void ***array, ObjectIndexKey *key);
// Copies while the elements equal the key.
uint64_t objIndexIteratorCopyEqual(ObjectIndexIterator *iterator, void ***array, ObjectIndexKey *key);

// The levels as text (appended to *text, an EString).
void objIndexPrint(ObjectIndex *index, char **text);
// Header indices: every element in order ("OBJECTINDEXVERIFY" alert at the
// first one out of order). Object indices: true.
bool objIndexVerify(ObjectIndex *index);

// ---- headers -------------------------------------------------------------------------------

// MULTI_INT for ids 0..5 and 9, MULTI_STRING for 6..8 and 10..14, else 0.
uint32_t objGetHeaderFieldType(int field);
int objHeaderGetInt(const ContainerHeader *header, int field);
void objHeaderSetInt(ContainerHeader *header, int field, int value);
const char *objHeaderGetString(const ContainerHeader *header, int field);
// Stores a copy (null clears) and frees the old one.
void objHeaderSetString(ContainerHeader *header, int field, const char *value);
void objHeaderClear(ContainerHeader *header);
void objHeaderDestroy(ContainerHeader **header);
// A new header with every field and string copied (null for null).
ContainerHeader *objHeaderCopy(const ContainerHeader *header);

// ---- extra header data -------------------------------------------------------------------

// Settable: the configuration's text and binary files.
extern char ExtraHeaderDataConfigPath[260];
extern char ExtraHeaderDataConfigBinPath[260];
ExtraHeaderDataConfig *objGetExtraHeaderDataConfig(void);
void objLoadExtraHeaderDataConfig(void);
// Loads, then compares with "<local data>/ExtraHeaderConfigLast.txt": a
// change raises "OBJECTDB.HEADERDATACHANGED"; a change or a missing file
// writes the current configuration there.
void objCheckExtraHeaderDataConfig(void);
// The path of extra field id 10..14 (null when empty).
const char *objGetExtraHeaderDataPath(int field);

#ifdef __cplusplus
}
#endif
