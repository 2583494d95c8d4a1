// File-spec maps, lists and trees: deciding things about file paths by
// file-spec patterns.
//
// A FilespecMap maps patterns (exact names, folder prefixes, suffixes,
// wildcards) to values and answers which value a path gets; a filespec
// list (lines "Include: spec" / "Exclude: spec") answers by its first
// matching line; a filespec tree (nested "Folder" ... "EndFolder" blocks of
// "Incl" / "Excl" lines) answers folder level by folder level.
// No locks: built by one thread, then read by many.
#pragma once

#include <stdint.h>

#include "autorun.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct StashTableImp *StashTable;

typedef enum FilespecMapElementType {
	ElementExact = 1,    // a spec without '*'
	ElementPrefix = 2,   // its only '*' is its last character (dropped from the pattern)
	ElementSuffix = 3,   // begins with '*', no other
	ElementOneStar = 4,  // any other spec with one '*'
	ElementWildcard = 5, // several '*'
	ElementRegex = 6,    // a compiled regular expression
} FilespecMapElementType;

typedef struct FilespecMapElement {
	char *pattern; // upper-cased (a-z), forward slashes, no leading slash
	void *re;      // the compiled expression (pcre2_code) of a regex element
	void *value;   // the caller's, not owned
	int type;      // FilespecMapElementType
	uint8_t isExt; // the spec does not end with '*'
	int depth;     // number of '/' in the spec
} FilespecMapElement;

typedef struct FilespecMap {
	FilespecMapElement *elements; // block array
	StashTable exact;             // exact pattern -> its own element (case-insensitive)
	uint8_t noSort;               // elements stay in the order added
	uint8_t hasMatchAll;          // a copy received the prefix element "" (matches all)
	uint8_t empty;                // a copy received nothing
} FilespecMap;

// A sorting map keeps file patterns (no final '*') first, deeper ones
// before shallower ones.
FilespecMap *filespecMapCreate(void);
FilespecMap *filespecMapCreateNoSort(void);
// Frees the patterns, the exact entries, the elements and the map (not the
// values).
void filespecMapDestroy(FilespecMap *map);
// Adds one spec; the same pattern of the same kind again keeps the first
// value.
void filespecMapAdd(FilespecMap *map, const char *spec, void *value);
// Adds a compiled regular expression (PCRE2 syntax, matched against the
// name as given); false when it does not compile.
int filespecMapAddRegex(FilespecMap *map, const char *expression, void *value);
// The first match's value and pattern: 1, or 0 (value 0) without a match.
// With count: every match is counted, the count is the result, value 0.
int filespecMapGetEx(FilespecMap *map, const char *name, void **value, int *count, const char **pattern);
int filespecMapGet(FilespecMap *map, const char *name, void **value);
// As filespecMapGet; value may be null.
int filespecMapLookup(FilespecMap *map, const char *name, void **value);
const char *filespecMapGetPattern(FilespecMap *map, const char *name);
int filespecMapCountMatches(FilespecMap *map, const char *name);
// An element of the block array whose pattern equals text (no regard to
// case): 1 with its value, else 0 with value 0.
int filespecMapFindPattern(FilespecMapElement *elements, const char *text, void **value);
// The number of non-exact elements.
int filespecMapGetSize(FilespecMap *map);
// A map of the same patterns, every value replaced; patterns that a later
// element covers are left out.
FilespecMap *filespecMapCopyWithValue(FilespecMap *map, void *value);
// "^" + the spec as a regular expression + "$" ('*' any run, '?' any
// character, either slash for a slash); returns out.
char *filespecToRegex(const char *spec, char *out, int size);

// ---- Filespec lists --------------------------------------------------------------

typedef struct FilespecListEntry {
	const char *filespec; // pooled
	int doInclude;
} FilespecListEntry;

// The loaded list (the holder of its entries).
typedef struct FilespecList {
	FilespecListEntry **entries;
} FilespecList;

// Reads the list file; with a prefix, specs beginning with it lose it and
// other specs not beginning with '*' are dropped; a last "Include: *" is
// dropped. Null when nothing is left or the file is missing.
FilespecList *filespecListLoad(const char *path, const char *prefix);
// The first entry that matches (filespecMatches) decides: excluded when it
// is an "Exclude:" entry. A null list excludes nothing and includes nothing.
int filespecListIsExcluded(const char *name, const FilespecList *list);
int filespecListIsIncluded(const char *name, const FilespecList *list);
void filespecListDestroy(FilespecList *list);

// ---- Filespec trees --------------------------------------------------------------

typedef struct FilespecTree {
	const char *filespec;         // this level's folder pattern (pooled)
	struct FilespecTree **Folder; // sub-levels
	FilespecListEntry **entries;  // "Incl" / "Excl" lines in order
} FilespecTree;

// The tree value that answers "excluded" for everything below.
#define FILESPEC_TREE_ALL_EXCLUDED ((FilespecTree *)(intptr_t)1)
#define FILESPEC_TREE_INCLUDED ((FilespecTree *)(intptr_t)2)

// Null when the top level has neither folders nor entries.
FilespecTree *filespecTreeLoad(const char *path);
// 0 no rule, 1 excluded, 2 included, or the sub-tree of the first matching
// "Folder" (to ask about the next path component).
FilespecTree *filespecTreeCheck(const FilespecTree *tree, const char *name);
void filespecTreeDestroy(FilespecTree *tree);

int filespecAlwaysTrue(void);

#ifdef __cplusplus
}
#endif
