// Load file lists: sorted EArrays of FileEntry.
#include "structinternals.h"

#include <string.h>

#include "earray.h"
#include "error.h"
#include "faststring.h"
#include "file.h"
#include "fileutil.h"
#include "FolderCache.h"
#include "memtrack.h"
#include "stringcache.h"
#include "superassert.h"
#include "timing.h"
#include "autorun.h"

// Keeps two kinds of sorted pointer arrays: file lists ordered by path and dependency lists
// ordered by type, then name. Adding and finding share a binary search whose negative result
// carries the insertion point, so one search both detects a duplicate and places a new entry. The
// order must hold between calls, so the path or name of a listed entry must not change. Entries
// belong to their list, while their strings are interned and outlive it. One dependency list
// serves the whole process as a cache of values.
AUTO_MEMBUDGET("EngineMisc");

// The list order: A-Z folded to a-z, every other byte as a signed char.
static int fileListCompare(const char *a, const char *b)
{
	for (;; a++, b++) {
		// A byte above 0x7F is negative here and sorts before ASCII and even before the
		// terminator: "a" followed by 0xE9 (-23) precedes plain "a". The search only works in
		// lists sorted by this same order.
		signed char ca = (signed char)*a, cb = (signed char)*b;
		if (ca >= 'A' && ca <= 'Z')
			ca = (signed char)(ca + 32);
		if (cb >= 'A' && cb <= 'Z')
			cb = (signed char)(cb + 32);
		if (ca != cb)
			return ca < cb ? -1 : 1;
		if (!ca)
			return 0;
	}
}

// Index of the entry with path, or -(insertion point) - 1.
static int fileListSearch(FileList *list, const char *path)
{
	int lo = 0, hi = eaSize(list) - 1;
	while (lo <= hi) {
		int mid = lo + (hi - lo) / 2;
		int c = fileListCompare((*list)[mid]->path, path);
		if (!c)
			return mid;
		if (c < 0)
			lo = mid + 1;
		else
			hi = mid - 1;
	}
	// The extra -1 keeps "insert at 0" (returned as -1) apart from a match at index 0; a missing
	// path that belongs at 2 gives -3.
	return -lo - 1;
}

int FileListAddDate(FileList *list, const char *path, int date)
{
	devassert(!(date & (0x80000000)));
	return FileListAdd(list, path, date);
}

int FileListAddChecksum(FileList *list, const char *path, uint32_t checksum)
{
	// The bit set below also keeps the value non-zero, so FileListAdd can't take it for a request
	// to read the date. The checksum's own top bit is lost: 0x12345678 and 0x92345678 are both
	// stored as 0x92345678.
	if (!checksum)
		checksum = fileCachedChecksum(path);
	return FileListAdd(list, path, (int)(checksum | FILELIST_CHECKSUM_BIT));
}

int FileListAdd(FileList *list, const char *path, int value)
{
	if (!list || !path)
		return -1;
	char rel[260];
	fileRelativePath(path, rel, sizeof(rel));
	const char *interned = allocAddFilename(rel);
	int at = fileListSearch(list, interned);
	if (at >= 0)
		return at;
	int date_or_checksum = value;
	if (!date_or_checksum) {
		// Data-validation passes are not marked yet, so the time is always read.
		int64_t t = fileLastChanged(interned, 1);
		// A time that does not fit in 31 bits becomes -1, which has the checksum bit set and so
		// reaches the assertion and the clamp below. A time of 0x80000000 ends as 0x7FFFFFFF and
		// can't be read as a checksum.
		date_or_checksum = t < 0 || t > 0x7FFFFFFF ? -1 : (int)t;
		if (date_or_checksum & FILELIST_CHECKSUM_BIT) {
			devassert(!(date_or_checksum & FILELIST_CHECKSUM_BIT));
			date_or_checksum = 0x7FFFFFFF;
		}
	}
	FileEntry *entry = (FileEntry *)memTrackCalloc(1, sizeof(FileEntry), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	entry->path = interned;
	entry->date = date_or_checksum;
	// Undoes the search's encoding: -3 gives index 2.
	int index = -at - 1;
	eaInsert(list, entry, index, false);
	return index;
}

FileEntry *FileListFind(FileList *list, const char *path)
{
	if (!path)
		return NULL;
	// The slashes are changed in place, so this works on a copy. strncpy leaves a path of 259
	// bytes or more without a terminator, hence the explicit zero.
	char buf[260];
	strncpy(buf, path, sizeof(buf) - 1);
	buf[sizeof(buf) - 1] = 0;
	pathForwardSlashes(buf);
	return FileListFindExact(list, buf);
}

FileEntry *FileListFindExact(FileList *list, const char *internedPath)
{
	if (!list || !internedPath)
		return NULL;
	int at = fileListSearch(list, internedPath);
	return at >= 0 ? (*list)[at] : NULL;
}

int FileListFindIndex(FileList *list, const char *path)
{
	if (!list || !path)
		return -1;
	char buf[260];
	strncpy(buf, path, sizeof(buf) - 1);
	buf[sizeof(buf) - 1] = 0;
	pathForwardSlashes(buf);
	int at = fileListSearch(list, buf);
	return at >= 0 ? at : -1;
}

const char *FileListGetPath(FileList *list, int index)
{
	if (!list || index < 0 || index >= eaSize(list))
		return NULL;
	return (*list)[index]->path;
}

int FileListGetCount(FileList *list) { return list ? eaSize(list) : 0; }

int FileListCheckDates(FileList *list)
{
	int n = FileListGetCount(list);
	for (int i = 0; i < n; i++) {
		FileEntry *e = (*list)[i];
		if ((int64_t)e->date != fileLastChanged(e->path, 1))
			return 0;
	}
	return 1;
}

static void fileListVerbose(const char *format, const char *path)
{
	if (getVerboseLevel())
		printf_timed(format, path);
}

int FileListIsBinUpToDate(FileList *binList, FileList *scannedList)
{
	int n = FileListGetCount(binList);
	if (n != FileListGetCount(scannedList))
		return 0;
	// FileListAdd keeps paths unique, so equal counts plus a match for each bin entry prove that
	// both lists name the same files; no second pass over scannedList is needed.
	for (int i = 0; i < n; i++) {
		FileEntry *bin = (*binList)[i];
		FileEntry *disk = FileListFindExact(scannedList, bin->path);
		if (!disk) {
			fileListVerbose("%s in bin file no longer exists on disk\n", bin->path);
			return 0;
		}
		// The search ignores case, so a file renamed from Foo.txt to foo.txt is still found; only
		// this comparison tells them apart.
		if (strcmp(disk->path, bin->path)) {
			fileListVerbose("%s in bin file has wrong case\n", bin->path);
			return 0;
		}
		if (disk->date != bin->date) {
			fileListVerbose("%s in bin file has different date than one on disk\n", bin->path);
			return 0;
		}
	}
	return 1;
}

uint32_t FileListGetNewest(FileList *list)
{
	int n = FileListGetCount(list);
	if (!n)
		return 0;
	int newest = (*list)[0]->date;
	// The comparison is signed and checksum entries are negative, so in a mixed list a time wins
	// over them.
	for (int i = 1; i < n; i++)
		if ((*list)[i]->date > newest)
			newest = (*list)[i]->date;
	return timeGetSecondsSince2000FromTimeT(newest);
}

void FileListForEach(FileList *list, FileListCallback callback)
{
	// The count is taken once, so the callback must not add or remove entries.
	int n = FileListGetCount(list);
	for (int i = 0; i < n; i++)
		callback((*list)[i]->path, (*list)[i]->date);
}

void FileListPrint(FileList *list)
{
	int n = FileListGetCount(list);
	for (int i = 0; i < n; i++)
		printf_timed("%s: %i\n", (*list)[i]->path, (*list)[i]->date);
}

void FileListForceUpdateCallbacks(FileList *list)
{
	int n = FileListGetCount(list);
	for (int i = 0; i < n; i++)
		FolderCacheForceUpdateCallbacksForFile((*list)[i]->path);
}

// The path is interned and stays behind when the entry goes.
static void fileEntryFree(FileEntry *entry) { memTrackFree(entry, MEMTRACK_BLOCK_ORDINARY); }

void FileListClear(FileList *list)
{
	if (!list)
		return;
	int n = eaSize(list);
	for (int i = 0; i < n; i++)
		fileEntryFree((*list)[i]);
	eaClear(list);
}

void FileListDestroy(FileList *list)
{
	if (!list)
		return;
	FileListClear(list);
	eaDestroy(list);
}

// ---- dependency lists ---------------------------------------------------------------------

namespace {

int depCompare(uint32_t typeA, const char *nameA, uint32_t typeB, const char *nameB)
{
	if (typeA != typeB)
		return typeA < typeB ? -1 : 1;
	return utils_stricmp(nameA ? nameA : "", nameB ? nameB : "");
}

// Index of (type, name), or -(insertion point) - 1.
int depSearch(DependencyList *list, uint32_t type, const char *name)
{
	int lo = 0, hi = eaSize(list) - 1;
	while (lo <= hi) {
		int mid = lo + (hi - lo) / 2;
		int c = depCompare((*list)[mid]->type, (*list)[mid]->name, type, name);
		if (!c)
			return mid;
		if (c < 0)
			lo = mid + 1;
		else
			hi = mid - 1;
	}
	return -lo - 1;
}

DependencyEntry *newDep(uint32_t type, const char *name, uint32_t value)
{
	DependencyEntry *e =
		(DependencyEntry *)memTrackCalloc(1, sizeof(DependencyEntry), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	e->type = type;
	e->name = allocAddString(name ? name : "");
	e->value = value;
	return e;
}

// Every (type, name) value computed so far, and the registered values.
DependencyList sDependencyCache;

} // namespace

int DependencyListAdd(DependencyList *list, uint32_t type, const char *name, uint32_t value)
{
	if (!list)
		return 0;
	int at = depSearch(list, type, name);
	if (at >= 0)
		return 0;
	eaInsert(list, newDep(type, name, value), -at - 1, false);
	return 1;
}

DependencyEntry *DependencyListFindEntry(DependencyList *list, uint32_t type, const char *name)
{
	if (!list)
		return NULL;
	int at = depSearch(list, type, name);
	return at >= 0 ? (*list)[at] : NULL;
}

int DependencyListIsSuperSetOfOtherList(DependencyList *list, DependencyList *other)
{
	int n = other ? eaSize(other) : 0;
	// Only type and name are compared, not values. An empty or null other gives 1, while a null
	// list fails on the first entry of a non-empty other.
	for (int i = 0; i < n; i++)
		if (!DependencyListFindEntry(list, (*other)[i]->type, (*other)[i]->name))
			return 0;
	return 1;
}

void DependencyListDestroy(DependencyList *list)
{
	if (!list)
		return;
	int n = eaSize(list);
	for (int i = 0; i < n; i++)
		memTrackFree((*list)[i], MEMTRACK_BLOCK_ORDINARY);
	eaDestroy(list);
}

DependencyList *ParserDependencyCache(void) { return &sDependencyCache; }

void ParserSetDependencyValue(const char *name, uint32_t value)
{
	// DependencyListAdd leaves a listed entry untouched, so a known name has to be updated in
	// place.
	DependencyEntry *e = DependencyListFindEntry(&sDependencyCache, DEPTYPE_VALUE, name);
	if (e)
		e->value = value;
	else
		DependencyListAdd(&sDependencyCache, DEPTYPE_VALUE, name, value);
}

// The cache variable is null afterwards, which counts as an empty list, so it can be filled again;
// entry pointers obtained earlier are dead.
void ParserClearDependencyCache(void) { DependencyListDestroy(&sDependencyCache); }
