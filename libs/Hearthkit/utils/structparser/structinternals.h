// Internals of the struct parser shared by its modules: the load file lists
// and the dependency lists of binary struct files.
// FileEntry has the registered table "FileEntry" (parse_FileEntry in
// structinternals_h_ast.h); the lists' entries are plain tracked records.
#pragma once

#include "autorun.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A value with this bit is a checksum, otherwise a last-change time.
#define FILELIST_CHECKSUM_BIT 0x80000000u

// One data file of a load: its interned data-relative path (forward
// slashes), its value (time or checksum), and a check mark used by the bin
// freshness check (not stored).
typedef struct FileEntry {
	const char *path; AST(NAME(Path) FILENAME POOL_STRING)
	int date; AST(NAME(Date))
	int seen; AST(NO_AST)
} FileEntry;
AUTO_STRUCT AST(HEADER("structInternals"));

// An EArray of FileEntry, sorted by path without ASCII case (A-Z folded to
// a-z, other bytes compared as signed characters). Calls take the address of
// the list variable; a null variable is an empty list.
typedef FileEntry **FileList;

// Adds a file by its last-change time; a time with bit 31 set is a
// development assertion. Returns the entry's index.
int FileListAddDate(FileList *list, const char *path, int date);
// Adds a file by checksum (0: the file's cached checksum), stored with bit
// 31 set. Returns the entry's index.
int FileListAddChecksum(FileList *list, const char *path, uint32_t checksum);
// The path is made data-relative and interned; a path already listed keeps
// its entry and value and its index is returned. A value of 0 becomes the
// file's last-change time; a negative time (bit 31 set) is a development
// assertion and is stored as 0x7FFFFFFF. The entry goes in at its sorted
// place.
int FileListAdd(FileList *list, const char *path, int value);

// Finds a path given with either slash (at most 259 bytes are compared).
FileEntry *FileListFind(FileList *list, const char *path);
// Finds an interned path as it is.
FileEntry *FileListFindExact(FileList *list, const char *internedPath);
// The index of a path, or -1.
int FileListFindIndex(FileList *list, const char *path);
// The path at index, or null out of range.
const char *FileListGetPath(FileList *list, int index);
// Number of entries.
int FileListGetCount(FileList *list);

// True when every entry's value equals its file's current last-change time.
int FileListCheckDates(FileList *list);
// True when both lists hold the same files with the same values; the first
// difference is printed at verbose level.
int FileListIsBinUpToDate(FileList *binList, FileList *scannedList);
// The largest value, in seconds since 2000; 0 for an empty list.
uint32_t FileListGetNewest(FileList *list);

typedef void (*FileListCallback)(const char *path, int value);
void FileListForEach(FileList *list, FileListCallback callback);
// One line "%s: %i\n" per entry.
void FileListPrint(FileList *list);
// Asks the folder cache to run its update callbacks for each file (each
// scheduled a second on, FolderCacheForceUpdateCallbacksForFile).
void FileListForceUpdateCallbacks(FileList *list);

// Frees every entry and the array; the variable becomes null.
void FileListDestroy(FileList *list);
// Frees every entry and keeps the (empty) array.
void FileListClear(FileList *list);

// ---- dependency lists ---------------------------------------------------------------------

typedef enum DependencyType {
	DEPTYPE_TABLECRC = 0,    // ParseTableCRC of the registered table of that name
	DEPTYPE_EXPRFUNCCRC = 1, // CRC of the expression function of that name
	DEPTYPE_VALUE = 2,       // a named value of the process-wide cache
	DEPTYPE_FILEDATE = 3,    // a file's last-change time, seconds since 2000
} DependencyType;

typedef struct DependencyEntry {
	uint32_t type;
	const char *name; // pooled
	uint32_t value;
} DependencyEntry;

// An EArray of DependencyEntry in ascending (type, name without case) order.
typedef DependencyEntry **DependencyList;

// Interns the name and inserts at the sorted place; 0 (nothing added) when
// (type, name) is listed already.
int DependencyListAdd(DependencyList *list, uint32_t type, const char *name, uint32_t value);
DependencyEntry *DependencyListFindEntry(DependencyList *list, uint32_t type, const char *name);
// True when every (type, name) of other is in list.
int DependencyListIsSuperSetOfOtherList(DependencyList *list, DependencyList *other);
// Frees the entries and the array; the variable becomes null.
void DependencyListDestroy(DependencyList *list);

// The process-wide dependency cache: every (type, name) value computed so
// far (ParserGetDependencyValue, textparserbinary.h) and the registered
// type-2 values.
DependencyList *ParserDependencyCache(void);
// Sets a type-2 value in the process-wide cache (used by the load state's
// registration of global dependency values).
void ParserSetDependencyValue(const char *name, uint32_t value);
// Forgets every cached value (tests).
void ParserClearDependencyCache(void);

#ifdef __cplusplus
}
#endif
