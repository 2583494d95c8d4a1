// Object paths: typed get and set by path, path operations and the key text
// of a struct.
//
// Minimal: the key texts, resolving a field and applying set and create
// operations; the typed get and set calls, the rest of path operations,
// wildcard queries and the path commands come later
// behind these names.
#pragma once

#include <stdint.h>

#include "autorun.h"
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
	char *Value; // the answer's text until values are typed
} NamedPathQueryAndResult;
AUTO_STRUCT;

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

// Resolves path and writes the field's value as text into *out (replacing
// its content); false when the path does not resolve to one field, with the
// resolver's message in *errorText when given.
bool objPathGetEString(const char *path, struct ParseTable *table, void *structptr, char **out, char **errorText);

// Applies the path operations of text to structptr, line by line: "set
// <path> = <value>" (a value in double quotes is unescaped), "create <path>"
// (an element or a sub-struct the path names) and "destroy <path>". Other
// verbs are ignored. True when every line parsed and every operation
// resolved and executed; application stops at the first failure.
//
// Minimal: values are stored through the field's text reader (no
// expressions, so only "=" is accepted); destroy is refused.
bool objPathParseAndApplyOperations(struct ParseTable *table, void *structptr, const char *text);

// Resolves path (".FailureTime") inside structptr and sets that field from
// value through the field's text reader; false when the path does not name
// one field or the value cannot be read.
bool objPathSetFromString(const char *path, struct ParseTable *table, void *structptr, const char *value);

#ifdef __cplusplus
}
#endif
