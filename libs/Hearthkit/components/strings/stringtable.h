// StringTable: append-only storage for NUL-terminated strings. Each added
// string is copied into a chunk; copies never move and are freed only all
// together. An indexable table also keeps the copies in order of adding.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef struct StringTableImp *StringTable;
typedef const struct StringTableImp *cStringTable;
typedef struct StashTableImp *StashTable;

// Mode bits given at creation (before the first string).
typedef uint32_t StrTableMode;
enum : uint32_t {
	StrTableDefault = 0,
	Indexable = 1,           // keep an index array of the copies
	StrTableVirtualAlloc = 8 // later chunks come from virtual memory
};

// A new empty table; first chunk of max(uiFirstChunkSize, 128) bytes, every
// allocation charged to file and line.
StringTable strTableCreate_dbg(StrTableMode eMode, uint32_t uiFirstChunkSize, const char *pcFile, int iLine);
#define strTableCreate(eMode, uiFirstChunkSize) strTableCreate_dbg(eMode, uiFirstChunkSize, __FILE__, __LINE__)

// 1 on success; 0 (and an assertion) once the table holds strings.
int strTableSetMode(StringTable table, StrTableMode eMode);
void strTableSetReadOnly(StringTable table);
bool strTableIsIndexable(cStringTable table);

// Copies the text into the table and returns the copy.
const char *strTableAddString(StringTable table, const char *pcString);
// Adds and returns the new index (−1 for a table that is not indexable).
int strTableAddStringGetIndex(StringTable table, const char *pcString);
char *strTableGetString(StringTable table, int iIndex);
const char *strTableGetConstString(cStringTable table, int iIndex);
int strTableGetNumStrings(cStringTable table);
// A new string-keyed StashTable mapping each copy to its index.
StashTable strTableCreateStringToIndexMap(StringTable table);
// Calls fn with each string in index order until it returns 0; returns the last result.
typedef int (*StrTableStringProcessor)(const char *pcString);
int strTableForEachString(cStringTable table, StrTableStringProcessor fn);

// Does nothing: single strings are never released.
void strTableRemoveString(StringTable table, const char *pcString);
// Empties every chunk (chunks stay allocated) and frees the index array.
void strTableClear(StringTable table);
// A table published to shared memory (strTableCopyToSharedHeap) is never
// freed: in the creating process its block handle is released, and in any
// other process (where the table's handle pointer belongs to the creator)
// nothing happens; the block stays mapped until the process ends.
void strTableDestroy(StringTable table);

// Record + each chunk (record and bytes) + 4 per index slot of capacity.
size_t strTableGetMemoryUsage(cStringTable table);
// Sum of the used bytes of all chunks.
size_t strTableGetUsedBytes(cStringTable table);
// Bytes of a one-block copy: both records, 4 per string when indexable, used bytes.
size_t strTableGetCopySize(cStringTable table);

// Lays out an empty table at the start of the (zeroed) space with one chunk
// that has room for exactly the source's string bytes; the caller then adds
// the strings. uiTotalSize must equal strTableGetCopySize(table).
StringTable strTableCopyToAllocatedSpace(cStringTable table, void *pAllocatedSpace, size_t uiTotalSize);
// Full copy of an indexable table into one block of uiTotalSize bytes.
StringTable strTableCopyIntoBlock(cStringTable table, void *pAllocatedSpace, size_t uiTotalSize);
// Publishes an indexable table in the named shared-heap block (read-only);
// null when shared memory is unavailable or holds a different table.
StringTable strTableCopyToSharedHeap(cStringTable table, const char *pcSharedName);
// The table in the named shared block; *pbFirstCaller set when the caller is
// to build it (result null then) and publish it with strTableCopyToSharedHeap;
// the name is not held meanwhile, so other processes do not wait.
StringTable strTableGetSharedTable(const char *pcSharedName, bool *pbFirstCaller);

void strTablePrintTracking(void);
