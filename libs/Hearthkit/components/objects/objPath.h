// Object paths: typed get and set by path, the key text of a struct, path
// operations (lines of "set", "create" and "destroy" applied to a struct),
// wildcard queries over indexed arrays and named path queries.
//
// Path operations, named-query loading and the path commands live in
// objPathOps.cpp: they evaluate expressions and load dictionaries, which
// sit above the struct parser that calls the key and resolve calls here.
#pragma once

#include <stdint.h>

#include "autorun.h"
#include "estring.h"
#include "MultiVal.h"
#include "parsetable.h"

struct ParseTable;

// A query by name (the dictionary "NamedPathQuery").
typedef struct NamedPathQuery {
	const char *queryName; AST(KEY POOL_STRING)
	char *queryString;
	char *queryDescription;
	const char *fileName; AST(CURRENTFILE)
} NamedPathQuery;
AUTO_STRUCT;

// One query and its answer (pool "NamedPathQueryAndResult", 256 per chunk).
typedef struct NamedPathQueryAndResult {
	const char *Key; AST(KEY POOL_STRING REQUIRED STRUCTPARAM)
	char *ObjPath; AST(REQUIRED STRUCTPARAM)
	MultiVal Value; AST(STRUCTPARAM)
} NamedPathQueryAndResult;
AUTO_STRUCT;

typedef struct NamedPathQueriesAndResults {
	NamedPathQueryAndResult **Query;
	const char *Filename; AST(CURRENTFILE)
} NamedPathQueriesAndResults;
AUTO_STRUCT;

// One row of a wildcard query: an element's key and its sub-path's value.
typedef struct WildCardQueryResult {
	char *Key; AST(KEY)
	char *Value; AST(ESTRING)
} WildCardQueryResult;
AUTO_STRUCT;

typedef struct StringQueryList {
	char **CommandList;
	char **List;
	int *Times;
} StringQueryList;
AUTO_STRUCT;

// Operation types (the number is what the failure reports print).
enum {
	OBJPATHOP_NONE = 0,
	OBJPATHOP_SET = 1, // "set %s = "
	OBJPATHOP_ADD = 2, // "set %s += "
	OBJPATHOP_SUB = 3, // "set %s -= "
	OBJPATHOP_MUL = 4, // "set %s *= "
	OBJPATHOP_DIV = 5, // "set %s /= "
	OBJPATHOP_OR = 6,  // "set %s |= "
	OBJPATHOP_AND = 7, // "set %s &= "
	OBJPATHOP_GET = 8, // the field's text into the result
	OBJPATHOP_CREATE = 11,
	OBJPATHOP_DESTROY = 12,
};

// Room of the texts inside an operation record before they move to the heap.
#define OBJPATHOP_INLINE 300

// One parsed operation (from the thread-safe pool "ObjectPathOperation").
typedef struct ObjectPathOperation {
	int type;
	char *path;    // EString: the field's path
	char *value;   // EString: the value (set family) or element key (create, destroy), unescaped
	int keyNumber; // the key as a decimal number (the fast parser, create and destroy)
	bool quoted;   // value in double quotes, or key in double quotes inside the brackets
	alignas(4) char pathStorage[OBJPATHOP_INLINE + ESTR_OVERHEAD];
	alignas(4) char valueStorage[OBJPATHOP_INLINE + ESTR_OVERHEAD];
} ObjectPathOperation;

// The settable variable "UseNewPathFlow": objPathParseAndApplyOperations
// parses with the fast parser.
extern int gUseNewPathFlow;

#ifdef __cplusplus
extern "C" {
#endif

// Appends the text of the table's key column of structptr to *out. False
// when the table has no key column or the key cannot be written.
bool objGetKeyEString(struct ParseTable *tpi, const void *structptr, char **out);
// Appends the key text escaped. False when the table has no key column or
// the key text is empty. In development mode a key holding a double quote,
// a backslash or a line feed raises the "BAD_ESCAPING_KEY" alert.
bool objGetEscapedKeyEString(struct ParseTable *tpi, const void *structptr, char **out);
// The key text in a caller buffer of length bytes (cut to fit, always
// ended); false as objGetKeyEString, or for no room at all.
bool objGetKeyString(struct ParseTable *tpi, const void *structptr, char *buffer, int length);
// The key text (at most 300 bytes) read as a decimal integer (optional sign,
// leading digits); false as objGetKeyEString. *out is 0 for a key that
// starts with no number.
bool objGetKeyInt(struct ParseTable *tpi, const void *structptr, int *out);

// Resolves path from the table and struct (ParserResolvePath with flags):
// true when it resolves and the column is not below -1 (-1: the path names
// the struct itself). Every output may be null.
bool objPathResolveField(const char *path, struct ParseTable *table, void *structptr, struct ParseTable **tableOut,
	int *columnOut, void **structOut, int *indexOut, uint32_t flags);
// The same; the resolver's message goes to *errorText (an EString).
bool objPathResolveFieldEx(const char *path, struct ParseTable *table, void *structptr, struct ParseTable **tableOut,
	int *columnOut, void **structOut, int *indexOut, uint32_t flags, char **errorText);

// Start-up (step 5): the "NamedPathQueryAndResult" pool.
void objPathInitQueryPool(void);
// Start-up (step 5): the reference dictionary "NamedPathQuery".
void objPathRegisterNamedQueries(void);
// The query of that name, or null.
NamedPathQuery *objPathFindNamedQuery(const char *name);

// True when name, with one leading "." ignored on both sides, is the key
// column's name (no case).
bool objPathIsKeyField(struct ParseTable *table, const char *fieldName);

// ---- Typed access by path ---------------------------------------------------------
// Each resolves the path (absolute, or relative with a leading "."), then
// reads or writes the one field it names; false when it does not resolve
// to a field or the field call refuses.

// The path with fields as ".name" (an alias under its real field's name)
// and every key as ["key"], into *canonical (replaced).
bool objPathNormalize(const char *path, struct ParseTable *table, char **canonical);
// The field's value as text into *out (replaced); the resolver's message in
// *errorText when given. References may be crossed.
bool objPathGetEString(const char *path, struct ParseTable *table, void *structptr, char **out, char **errorText);
// The same into a caller buffer (cut to fit, always ended).
bool objPathGetString(const char *path, struct ParseTable *table, void *structptr, char *buffer, int length);
// Sets the field from text through its text reader.
bool objPathSetString(const char *path, struct ParseTable *table, void *structptr, const char *text);
// The field into *out (texts copied, owned by *out).
bool objPathGetMultiVal(const char *path, struct ParseTable *table, void *structptr, MultiVal *out, char **errorText);
bool objPathSetMultiVal(const char *path, struct ParseTable *table, void *structptr, const MultiVal *value);
// The pointer stored in a pointer field (a struct, an array element).
bool objPathGetPointer(const char *path, struct ParseTable *table, void *structptr, void **out);
// Stores a pointer; an earray element at index count is appended.
// createMissing makes the sub-structs missing on the way.
bool objPathSetPointer(const char *path, struct ParseTable *table, void *structptr, void *pointer, bool createMissing);
// A bit-field column.
bool objPathGetBits(const char *path, struct ParseTable *table, void *structptr, uint32_t *out);
bool objPathSetBits(const char *path, struct ParseTable *table, void *structptr, uint32_t value);
// An F32 column.
bool objPathGetF32(const char *path, struct ParseTable *table, void *structptr, float *out);
bool objPathSetF32(const char *path, struct ParseTable *table, void *structptr, float value);
// The struct the path names: the struct itself for a path that names no
// column, else the struct held by a struct or polymorph column (refused for
// another column kind or a null element).
bool objPathGetStruct(const char *path, struct ParseTable *table, void *structptr, struct ParseTable **tableOut,
	void **structOut);
// A whole earray-of-structs column and its element table.
bool objPathGetStructEArray(const char *path, struct ParseTable *table, void *structptr, void ***arrayOut,
	struct ParseTable **elementTableOut);
bool objPathGetStructEArrayEx(const char *path, struct ParseTable *table, void *structptr, void ***arrayOut,
	struct ParseTable **elementTableOut, char **errorText);
// A whole plain earray column (not of structs, not a block array).
bool objPathGetEArray(const char *path, struct ParseTable *table, void *structptr, void ***arrayOut);
bool objPathGetEArrayEx(const char *path, struct ParseTable *table, void *structptr, void ***arrayOut,
	char **errorText);
// Pushes (EArray of pooled names) every column name of the struct the path
// names, without the start, end and ignore rows and the columns whose type
// word carries bit 22.
bool objPathGetFieldNames(const char *path, struct ParseTable *table, void *structptr, const char ***namesOut);
// The MultiVal type of the field's token type; MULTI_NONE when the path
// does not resolve to a field.
MultiValType objPathGetMultiValType(const char *path, struct ParseTable *table);

// ---- Wildcard queries and keys in text ---------------------------------------------

// path holds one "[*]" after its array prefix and before a sub-path that
// begins with ".": one row per non-null element of that indexed earray,
// its key and the sub-path's value text. False (message in *errorText)
// for a malformed path, a prefix that is not an indexed earray or a
// sub-path that does not resolve (the rows made before it stay).
bool objPathWildcardQuery(const char *path, struct ParseTable *table, void *structptr, WildCardQueryResult ***resultsOut,
	char **errorText);
// Splits "name[key]" or "name[\"key\"]" into name and key (leading
// whitespace skipped; the key ends at whitespace, a double quote or "]").
// False when the text holds no bracketed key.
bool objPathSplitKey(const char *text, char **nameOut, char **keyOut);

// ---- Path operations (objPathOps.cpp) -------------------------------------------------

// A fresh record (type 0, empty texts, not quoted) / frees its texts and
// returns it to the pool.
ObjectPathOperation *objPathOperationCreate(void);
void objPathOperationDestroy(ObjectPathOperation *op);
// Parses every line of text into *ops (appended): the default parser. True
// when every line parsed; a failing line stops parsing (the operations
// before it stay). Destroys come first (path, then key, descending), then
// creates (ascending), then sets in written order.
bool objPathParseOperations(struct ParseTable *table, const char *text, ObjectPathOperation ***ops);
// The single-pass parser: same results for well-formed text; a failing
// line is dropped and parsing goes on.
bool objPathParseOperations_Fast(struct ParseTable *table, const char *text, ObjectPathOperation ***ops);
// qsort orders of the parsers.
int objPathCompareOperations(const void *a, const void *b);
int objPathCompareCreates(const void *a, const void *b);
int objPathCompareDestroys(const void *a, const void *b);
// Applies the operations in order, stopping at the first failure. With an
// EArray of compiled paths whose count is the operations' count, paths are
// walked from it (and filled in when empty) instead of parsed again.
bool objPathApplyOperations(struct ParseTable *table, void *structptr, ObjectPathOperation **ops,
	struct ObjectPath ***compiledPaths);
// One operation on a resolved field; messages go to *result (may be null).
bool objPathExecuteOperation(struct ParseTable *table, int column, void *structptr, int index, int type,
	const char *value, bool quoted, char **result);
// Parses (the fast parser when UseNewPathFlow is set) and applies what was
// parsed; true only when both succeeded.
bool objPathParseAndApplyOperations(struct ParseTable *table, void *structptr, const char *text);
// Appends the operation's text form (which the parsers read back).
void objPathOperationToString(char **out, const ObjectPathOperation *op);

// Loads the query files found in the directories and file patterns into the
// "NamedPathQuery" dictionary (options are the dictionary loader's flags);
// in development mode a changed file is reloaded.
bool objPathLoadNamedQueries(const char *dirs, const char *filePatterns, int options);

// Resolves path (".FailureTime") inside structptr and sets that field from
// value through the field's text reader; false when the path does not name
// one field or the value cannot be read.
bool objPathSetFromString(const char *path, struct ParseTable *table, void *structptr, const char *value);

#ifdef __cplusplus
}
#endif
