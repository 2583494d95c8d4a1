// Object paths inside struct trees and the cache of compiled paths.
//
// Minimal: paths are resolved by walking their text each time (no compiled
// paths, no cache, so compiledOut is always set to null and nothing refers
// to a table); only local paths resolve (a global root finds no resolver);
// references and polymorph columns are not traversed; canonicalText and
// createLog are not written. The compiled paths, the cache, the root
// resolvers and the rest of the path calls come later behind these names.
#pragma once

#include <stdint.h>

struct ParseTable;
struct ObjectPath;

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

// Resolves path (".field", "[index]" or "[key]" steps) from tableIn and
// structIn into the final table, column (-1: the whole struct), struct
// (null in a walk without a struct) and element index (-1: none). 1 on
// success; 0 on failure with the message in *errorText (an EString,
// replaced; may be null). Every output may be null. PATHFLAG_CREATE creates
// missing sub-structs, missing keyed elements of indexed struct arrays (key
// set from the text) and missing elements of other struct arrays.
int ParserResolvePath(const char *path, struct ParseTable *tableIn, void *structIn, struct ParseTable **tableOut,
	int *columnOut, void **structOut, int *indexOut, struct ObjectPath **compiledOut, char **errorText,
	char **canonicalText, char **createLog, uint32_t flags);

// Releases every cached compiled path whose root table is pti (zone
// "ObjectPathCleanTPI"). Called when a table's record is cleared.
void ObjectPathCleanTPI(struct ParseTable *pti);
