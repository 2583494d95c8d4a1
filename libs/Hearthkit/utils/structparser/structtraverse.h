// Walks over a struct tree through its field tables: every column and
// element with callbacks (with or without a path text per value), clearing
// references, gathering a struct's resource references, finding every
// sub-struct of a table, and filling the fields a target does not mark as
// set from a defaults struct (StructApplyDefaults; its counterpart
// StructOverride is in textparser.h).
//
// Column filters: two 32-bit masks of required type-word bits (low and high
// half) and two of excluded bits; a column qualifies when both required
// masks are zero or it has every required bit, and it has no excluded bit.
#pragma once

#include <stdint.h>

#include "parsetable.h"

struct ResourceInfo;

#ifdef __cplusplus
extern "C" {
#endif

// A true answer ends the whole walk.
typedef bool (*ParserTraverseElementFn)(ParseTable *table, void *structptr, int column, int index, void *userData);
typedef bool (*ParserTraverseColumnFn)(ParseTable *table, void *structptr, int column, void *userData);
typedef bool (*ParserTraversePathFn)(ParseTable *table, void *structptr, int column, int index, const char *pathText,
	void *userData);
// Answers are ORed into ParserForEachStructOfTable's result.
typedef int (*ParserForEachStructFn)(void *subStruct, int withPaths, const char *pathText, void *userData);

// Per qualifying column in order: beforeColumnFn, then per element elementFn
// and, for a present struct or polymorph element, the element's own walk
// (its concrete table); then afterColumnFn. 1 when a callback stopped the
// walk, else 0; nothing without elementFn, struct or table. Elements of no
// determinable polymorph type are not entered.
int ParserTraverseParseTable(ParseTable *table, void *structptr, uint32_t requiredLo, uint32_t requiredHi,
	uint32_t excludedLo, uint32_t excludedHi, ParserTraverseElementFn elementFn, ParserTraverseColumnFn beforeColumnFn,
	ParserTraverseColumnFn afterColumnFn, void *userData);
int ParserTraverseParseTableInternal(ParseTable *table, void *structptr, uint32_t requiredLo, uint32_t requiredHi,
	uint32_t excludedLo, uint32_t excludedHi, ParserTraverseElementFn elementFn, ParserTraverseColumnFn beforeColumnFn,
	ParserTraverseColumnFn afterColumnFn, void *userData);

// The same with the path of each value: "." then per keyed struct array
// element `name["key"].`, per element of another array "name[j]", per present
// single sub-struct "name.", else "name" (index 0). Ignore, start and end
// rows, alias rows and flat-embedded columns are skipped.
int ParserTraverseParseTableWithPath(ParseTable *table, void *structptr, uint32_t requiredLo, uint32_t requiredHi,
	uint32_t excludedLo, uint32_t excludedHi, ParserTraversePathFn fn, void *userData);
int ParserTraverseParseTableWithPath_Internal(ParseTable *table, void *structptr, uint32_t requiredLo,
	uint32_t requiredHi, uint32_t excludedLo, uint32_t excludedHi, ParserTraversePathFn fn, char **path,
	void *userData);

// Clears every reference field of the tree (alias and unowned columns left
// alone).
void ParserClearAndDestroyRefs(ParseTable *table, void *structptr);

// Records every resource reference of the tree in info (resInfoAddReference):
// texts of columns naming a dictionary (TOK_GLOBAL_NAME; "ParentName" of an
// "InheritanceData" table: the info's own dictionary), references, file
// names (located for writing, under "Filename"); TOK_VITAL_REF columns with
// the vital marker 2, others 0; with vitalOnly only those. withPaths: each
// with its canonical path from pathPrefix.
void ParserGatherReferences(ParseTable *table, void *structptr, struct ResourceInfo *info, const char *pathPrefix,
	int vitalOnly, int withPaths);

// fn for every sub-struct whose concrete table is targetTable (not entered
// further), the struct itself when its table is the target; paths
// "prefix.name", "prefix.name[i]" or `prefix.name["key"]`. The OR of the
// answers; 0 without struct or target.
int ParserForEachStructOfTable(ParseTable *table, void *structptr, int withPaths, ParseTable *targetTable,
	uint32_t requiredLo, uint32_t requiredHi, uint32_t excludedLo, uint32_t excludedHi, ParserForEachStructFn fn,
	void *userData);

// Fills the target's fields that its used-field bits do not mark from
// defaults (not deep); struct or polymorph arrays with appendArrays get
// compressed copies of the defaults' elements appended, with mergeKeyed the
// keys the target lacks; with recurseStructs a struct column whose bit is
// set takes the defaults' first element into each of its elements (a
// second is reported and ignored). No used-field column is fatal; a null
// defaults does nothing.
void StructApplyDefaults(ParseTable *table, void *target, const void *defaults, int appendArrays, int recurseStructs,
	int mergeKeyed);

#ifdef __cplusplus
}
#endif
