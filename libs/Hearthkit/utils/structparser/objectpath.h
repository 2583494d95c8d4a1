// Object paths inside struct trees: the path grammar and its resolution,
// the global roots and their resolvers, the key and index step, compiled
// paths (a list of column steps walked without parsing) and the cache of
// compiled paths keyed by root table and path text.
//
// Grammar: an optional root (a name of letters, digits, '_' and ':' or a
// quoted text, with an optional bracketed key) answered by the root
// resolvers, then steps: "." and a field name, or a bracket holding an index
// or a key (quoted, or plain and trimmed of spaces and quotes). A path that
// starts with "." or "[" is local to the given table and struct.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "autorun.h"

struct ParseTable;
struct StashTableImp;

// Resolve flags.
#define PATHFLAG_ALLOW_REFERENCES 0x1
#define PATHFLAG_FUZZY_FIELDS 0x2
#define PATHFLAG_CREATE 0x4
#define PATHFLAG_NULL_POLY_ERROR 0x8
#define PATHFLAG_ALLOW_OUT_OF_RANGE 0x10
#define PATHFLAG_SEARCH_KEYS 0x20
#define PATHFLAG_LOCAL 0x40
#define PATHFLAG_SUBSCRIBE_CHECK 0x80
#define PATHFLAG_ADDREF 0x100
#define PATHFLAG_SKIP_IGNORED 0x200
// The path text came from outside the program (console, HTTP, a packet):
// with PATHFLAG_CREATE an index step may add at most one element past the
// array's count, so a path cannot make the program allocate without bound.
#define PATHFLAG_OUTSIDE_INPUT 0x400

// The cache key of a compiled path: "0x", the root table's identity as
// eight lowercase hexadecimal digits, then the path text. The text lives in
// the key's own 300 bytes until it outgrows them (then on the heap).
#define OBJECTPATH_KEY_INLINE 300
typedef struct ObjectPathKey {
	char *lookupString; AST(ESTRING)
	const char *pathString; AST(NO_AST) // inside lookupString, from its eleventh character
	struct ParseTable *rootTpi; AST(NO_AST)
	char lookupStorage[OBJECTPATH_KEY_INLINE + 14]; AST(NO_AST) // the inline text and its string header
} ObjectPathKey;
AUTO_STRUCT AST(HEADER("textparserUtils"));

// One column step of a compiled path.
typedef struct ObjectPathSegment {
	uint16_t fieldOffset; // this step's text (dot, name, bracket) within pathString
	uint16_t fieldSize;
	int column;           // in the table current at this step
	int offset;           // the column's store offset
	int index;            // element index, -1 for none
	const char *key; AST(POOL_STRING) // the interned key of a bracketed key step
	uint8_t descend;      // the walk continues into this column's value
	uint8_t isPoly;       // the column is TOK_POLYMORPH_X
} ObjectPathSegment;
AUTO_STRUCT AST(HEADER("textparserUtils"));

typedef struct ObjectPath {
	ObjectPathKey *key;
	ObjectPathSegment **Path; // in walk order
	int hitcount;             // walks of this path
	int rc;                   // references; the key text may not change while above 0
} ObjectPath;
AUTO_STRUCT AST(HEADER("textparserUtils"));

// A root resolver: 0 = not its name (the next is asked), 1 = its name but
// nothing found (the root fails), 2 = found (outputs set).
typedef int (*RootPathFunc)(const char *name, const char *key, struct ParseTable **tableOut, void **structOut,
	int *indexOut);
#define MAX_ROOT_PATH_FUNC 5

#ifdef __cplusplus
extern "C" {
#endif

// ---- resolution -----------------------------------------------------------------------------

// Resolves path from tableIn and structIn (or from its global root) into
// the final table, column (-1: the whole struct), struct (null in a walk
// without a struct) and element index (-1: none). 1 on success; 0 on
// failure with the message in *errorText (an EString, replaced; may be
// null); a null path fails without a message. Every output may be null.
// canonicalText gets the path in canonical form appended, createLog one
// "create <prefix>\n" line per indirect struct or polymorph column passed;
// compiledOut the compiled path used (referenced once more with
// PATHFLAG_ADDREF; release with ObjectPathRelease).
int ParserResolvePath(const char *path, struct ParseTable *tableIn, void *structIn, struct ParseTable **tableOut,
	int *columnOut, void **structOut, int *indexOut, struct ObjectPath **compiledOut, char **errorText,
	char **canonicalText, char **createLog, uint32_t flags);

// Walks a compiled path from its root table and structIn.
int ObjectPathResolveCompiled(struct ObjectPath *path, void *structIn, struct ParseTable **tableOut, int *columnOut,
	void **structOut, int *indexOut, char **errorText, uint32_t flags);

// One compiled step from (table, struct): the segment's key or index, and
// for a descend segment the descent into its value (a polymorph descent is
// refused: it needs the whole path).
int ObjectPathResolveSegment(struct ObjectPathSegment *segment, struct ParseTable *table, void *structIn,
	struct ParseTable **tableOut, int *columnOut, void **structOut, int *indexOut, char **errorText, uint32_t flags);

// The element index of the text inside one pair of brackets on column:
// a key of an indexed struct array, a key searched among the elements' key
// fields (PATHFLAG_SEARCH_KEYS) or a decimal index; records the key or index
// in segment when given. Without a struct an indexed key gives index -1.
int ObjectPathResolveKey(const char *keyText, struct ParseTable *table, int column, void *structIn, int *indexOut,
	uint32_t flags, char **errorText, struct ObjectPathSegment *segment);

// The row of a polymorph table naming the element's concrete type (its
// object-type column holds that table's default), -1 when none.
int ObjectPathPolyRow(struct ParseTable *polytable, const void *element);
// The element at index of a struct or polymorph column (null without struct
// or element) and its table: a polymorph element's concrete one (an element
// of no type: development assertion, then the first row).
void *ObjectPathGetElement(struct ParseTable *table, int column, void *structptr, int index,
	struct ParseTable **subtableOut);

// The first element of a struct or polymorph array whose key field, as
// text, equals keyText without case; -1 when none (or no struct).
int ObjectPathSearchKeys(const char *keyText, struct ParseTable *table, int column, void *structIn);

// Reads a global root (skipping leading spaces) and asks the root
// resolvers. A null path or one that starts with "." or "[" is local and
// succeeds without setting table, struct or index. *restOut gets where
// reading stopped.
bool ParserResolveGlobalRoot(const char *path, const char **restOut, struct ParseTable **tableOut, int *indexOut,
	void **structOut, char **errorText, uint32_t flags);

// The first free of the MAX_ROOT_PATH_FUNC slots; none free is fatal.
void ParserRegisterRootPathFunc(RootPathFunc fn);
// Start-up: the reference system's resolver, then the object database's.
void ParserInitRootPathFuncs(void);
// Asks the resolvers in slot order: true when one answers 2.
bool ParserCallRootPathFuncs(const char *name, const char *key, struct ParseTable **tableOut, void **structOut,
	int *indexOut);

// Appends (eaPush) the table current at every segment.
int ObjectPathGetTableChain(struct ObjectPath *path, void *structIn, struct ParseTable ***tablesOut, char **errorText,
	uint32_t flags);

// Appends the canonical text of one column: ".name", ".name[\"key\"]" for an
// element of a keyed struct array, ".name[index]" otherwise. False for a
// null text or table or column 0.
bool ObjectPathAppendColumnText(char **text, struct ParseTable *table, int column, void *structptr, int index);

// ---- building compiled paths ---------------------------------------------------------------

// A one-segment path ".fieldName"; column -1 finds it by name (caseless).
struct ObjectPath *ObjectPathCreateForField(struct ParseTable *table, const char *fieldName, int column, int index,
	const char *key);
// A further field step (column -2 finds it by name; unknown: column -1).
struct ObjectPath *ObjectPathCopyAppendField(struct ObjectPath *path, const char *fieldName, int column, int index,
	const char *key);
struct ObjectPath *ObjectPathAppendField(struct ObjectPath *path, const char *fieldName, int column, int index,
	const char *key);
// "[%d]" (key null) or "[%s]" on the last segment when it has neither yet.
struct ObjectPath *ObjectPathCopyAppendIndex(struct ObjectPath *path, int index, const char *key);
struct ObjectPath *ObjectPathAppendIndex(struct ObjectPath *path, int index, const char *key);
struct ObjectPath *ObjectPathRemoveLastSegment(struct ObjectPath *path);
struct ObjectPath *ObjectPathRemoveLastIndex(struct ObjectPath *path);
struct ObjectPath *ObjectPathSetLastDescend(struct ObjectPath *path, int descend);

// ---- the cache --------------------------------------------------------------------------------

// The calling thread's table (per-thread mode, made when missing) or the
// global one.
struct StashTableImp *ObjectPathGetCache(void);
// A new table of the configured capacity; null when disabled, or when the
// capacity resolves to 0 (the cache is then switched off).
struct StashTableImp *ObjectPathCreateCache(void);
void ObjectPathLockCache(void);
void ObjectPathUnlockCache(void);
// Drops one reference; the last one removes the path from the cache (when
// the cache maps its key to this record) and destroys it.
void ObjectPathRelease(struct ObjectPath *path);
// Releases every cached path rooted at pti (zone "ObjectPathCleanTPI").
// Called when a table's record is cleared.
void ObjectPathCleanTPI(struct ParseTable *pti);
// Prunes the cache at 95% of its capacity: every fourth path held only by
// the cache is released.
void cleanCompiledObjectPaths(void);
// b's segments (column, index, interned key) begin a's.
bool ObjectPathIsSame(const struct ObjectPath *a, const struct ObjectPath *b);
struct ObjectPath *ObjectPathCopy(const struct ObjectPath *path);
struct ObjectPathSegment *ObjectPathGetLastSegment(struct ObjectPath *path);
const char *ObjectPathGetLastSegmentText(struct ObjectPath *path);
size_t ObjectPathGetCacheMemoryUsage(void);
// The program's default for per-thread caches, unless the user set it.
void ParserSetTLSCompiledObjectPathsDefault(int value);
// The pools of the three records and, in global mode, the global table.
void ObjectPathInitPools(void);
// The "ShowObjectPathCacheStats" text into *out (an EString, appended).
void ObjectPathCacheStatsText(char **out);

// The user gave "EnableTLSCompiledObjectPaths": the program's default no
// longer changes it.
void ObjectPathTLSSwitchGiven(void);

// Hits and queries of the cache since start-up.
void ObjectPathGetCacheCounts(uint32_t *hits, uint32_t *queries);

// The switches (settable variables of the same names).
extern uint8_t gEnableObjectPathCache;         // "EnableObjectPathCache", 1
extern uint8_t gEnableTLSCompiledObjectPaths;  // "EnableTLSCompiledObjectPaths", 0
extern uint32_t gCompiledObjectPathCacheSize;  // "CompiledObjectPathCacheSize", 0 = by global type
extern uint8_t gCacheVerifyOnly;               // "CacheVerifyOnly", 0
extern uint32_t gObjPathCacheStatsDetailed;    // "objPathCacheStatsDetailed", 0

#ifdef __cplusplus
}
#endif
