// Text diffs between two structs and struct differences kept as operations.
//
// A text diff is a list of lines, each ending with a line feed:
//   "create <path>"            a sub-object the new struct has and the old lacks
//   "destroy <path>"           a sub-object only the old struct has
//   "set <path> = \"<value>\"" a field's value, written by its type's
//                              writehdiff or textdiffwithnull slot
// Paths are the caller's path followed by ".<row name>" per field, "[%d]"
// per array element and "[\"<escaped key>\"]" per element of an indexed
// struct array.
//
// Diff flags: DIFF_FLAG_SUBTREE (the include and exclude masks select whole
// subtrees; compares run with flags 9 instead of 1), DIFF_FLAG_NO_TOP_CREATE
// (StructTextDiffWithNull writes no "create" line for its own path),
// DIFF_FLAG_NO_POLY (polymorph columns are left out), DIFF_FLAG_ARRAY_SIZE
// (an EArray whose count changed gets a "set_array_size <path> <count>" line).
#pragma once

#include <stdint.h>

#include "structdiffop.h"

struct ParseTable;
struct ObjectPath;
struct MultiVal;

#define DIFF_FLAG_SUBTREE 0x1
#define DIFF_FLAG_NO_TOP_CREATE 0x4
#define DIFF_FLAG_NO_POLY 0x8
#define DIFF_FLAG_ARRAY_SIZE 0x40

// The algorithm of StructTextDiffChecked/FieldTextDiffChecked: 1 (default)
// the null diff, 2 the two-struct diff from nothing, 0 both, compared (a
// difference is fatal).
extern int NewTextDiffMode;

// ---- two-struct text diffs ----------------------------------------------------------------

// Appends the diff from oldStruct to newStruct (either may be null) under
// path (null: empty). writeCreateDestroy: a non-empty path gets "create" or
// "destroy" when only one side exists; forceFull writes "destroy" (old
// present) or "create" (new present) and then every field of the new struct
// as if the old one were absent.
void StructWriteTextDiffInternal(char **out, struct ParseTable *tpi, void *oldStruct, void *newStruct, const char *path,
	uint32_t includeLo, uint32_t includeHi, uint32_t excludeLo, uint32_t excludeHi, uint32_t diffFlags,
	int writeCreateDestroy, int forceFull, const char *file, int line);
void StructWriteTextDiff_dbg(char **out, struct ParseTable *tpi, void *oldStruct, void *newStruct, const char *path,
	uint32_t includeLo, uint32_t includeHi, uint32_t excludeLo, uint32_t excludeHi, uint32_t diffFlags,
	const char *file, int line);
#define StructWriteTextDiff(out, tpi, oldStruct, newStruct, path, includeLo, includeHi, excludeLo, excludeHi, \
	diffFlags) \
	StructWriteTextDiff_dbg((out), (tpi), (oldStruct), (newStruct), (path), (includeLo), (includeHi), (excludeLo), \
		(excludeHi), (diffFlags), __FILE__, __LINE__)

// Element index of one column: when it differs (compare slot) it is written
// through the type's writehdiff slot under path (null: empty).
void FieldWriteTextDiff_dbg(char **out, struct ParseTable *tpi, int column, void *oldStruct, void *newStruct, int index,
	const char *path, uint32_t includeLo, uint32_t includeHi, uint32_t excludeLo, uint32_t excludeHi,
	uint32_t diffFlags, const char *file, int line);
// A whole column: arrays through the array diffs, other columns as
// FieldWriteTextDiff of element 0.
void TokenWriteTextDiff_dbg(char **out, struct ParseTable *tpi, int column, void *oldStruct, void *newStruct,
	const char *path, uint32_t includeLo, uint32_t includeHi, uint32_t excludeLo, uint32_t excludeHi,
	uint32_t diffFlags, const char *file, int line);
// The column-level entry: equal indexes diff the column (negative) or one
// element (diff flag 1 dropped); different indexes (both non-negative) diff
// the sub-structs of the two elements.
void ParserWriteTextDiff_dbg(char **out, struct ParseTable *tpi, int column, void *oldStruct, void *newStruct,
	int oldIndex, int newIndex, const char *path, uint32_t includeLo, uint32_t includeHi, uint32_t excludeLo,
	uint32_t excludeHi, uint32_t diffFlags, const char *file, int line);

// ---- diffs against nothing ----------------------------------------------------------------

// "create <path>" (unless DIFF_FLAG_NO_TOP_CREATE or the path is empty), then
// the null diff of every field. Returns 1.
int StructTextDiffWithNull_dbg(char **out, struct ParseTable *tpi, const void *structPtr, const char *path,
	int pathLength, uint32_t includeLo, uint32_t includeHi, uint32_t excludeLo, uint32_t excludeHi, uint32_t diffFlags,
	const char *file, int line);
int StructTextDiffChecked_dbg(char **out, struct ParseTable *tpi, const void *structPtr, const char *path,
	int pathLength, uint32_t includeLo, uint32_t includeHi, uint32_t excludeLo, uint32_t excludeHi, uint32_t diffFlags,
	const char *file, int line);
// One column (index negative) or one element against nothing; path is the
// field's own path. Returns whether a line was written.
int FieldTextDiffWithNull(char **out, struct ParseTable *tpi, int column, int index, const void *structPtr,
	const char *path, int pathLength, uint32_t includeLo, uint32_t includeHi, uint32_t excludeLo, uint32_t excludeHi,
	uint32_t diffFlags, const char *file, int line);
int FieldTextDiffChecked(char **out, struct ParseTable *tpi, int column, int index, const void *structPtr,
	const char *path, int pathLength, uint32_t includeLo, uint32_t includeHi, uint32_t excludeLo, uint32_t excludeHi,
	uint32_t diffFlags, const char *file, int line);

// One "STRUCT <path> SIZE <bytes>" line per struct of the tree and one
// "EARRAY <path> SIZE <bytes>" line per EArray column. The text belongs to
// the report (valid until the next report); one report at a time.
const char *StructGetSizeReport(struct ParseTable *tpi, void *structPtr);

// ---- array diffs (the per-column writers) ---------------------------------------------------
// Paths are the column's own path. Create and destroy lines of array
// elements are on unless diff flag 1 is set with masks the column lacks.
void fixedarray_writehdiff(char **out, struct ParseTable *tpi, int column, void *oldStruct, void *newStruct,
	const char *path, uint32_t includeLo, uint32_t includeHi, uint32_t excludeLo, uint32_t excludeHi,
	uint32_t diffFlags, const char *file, int line);
void earray_writehdiff(char **out, struct ParseTable *tpi, int column, void *oldStruct, void *newStruct,
	const char *path, uint32_t includeLo, uint32_t includeHi, uint32_t excludeLo, uint32_t excludeHi,
	uint32_t diffFlags, const char *file, int line);
void field_writehdiff(char **out, struct ParseTable *tpi, int column, void *oldStruct, void *newStruct,
	const char *path, uint32_t includeLo, uint32_t includeHi, uint32_t excludeLo, uint32_t excludeHi,
	uint32_t diffFlags, const char *file, int line);
int fixedarray_textdiffwithnull(char **out, struct ParseTable *tpi, int column, const void *structPtr, const char *path,
	int pathLength, uint64_t include, uint64_t exclude, uint32_t diffFlags, const char *file, int line);
int earray_textdiffwithnull(char **out, struct ParseTable *tpi, int column, const void *structPtr, const char *path,
	int pathLength, uint64_t include, uint64_t exclude, uint32_t diffFlags, const char *file, int line);

// ---- operations -------------------------------------------------------------------------------

// A new operation holding its own copy of path (may be null).
StructDiffOp *StructDiffOpCreate(struct ObjectPath *path, StructDiffOperator op);
StructDiffOp *StructDiffAddOp(StructDiffOp ***ops, struct ObjectPath *path, StructDiffOperator op);
// The last operation exists and is not INVALID.
bool StructDiffLastOpIsValid(StructDiffOp ***ops);
void StructDiffOpDestroy(StructDiffOp *op);
// Releases every operation and the diff; clears *diff.
void StructDiffDestroy(StructDiff **diff);
// "set <path> = \"<value>\"", "create <path>", "destroy <path>" per
// operation; an INVALID operation is fatal ("StructDiff is invalid. reason:").
void StructDiffWriteText(char **out, StructDiff *diff);

// The operations that turn oldStruct into newStruct (forceFull: from
// nothing); a null new struct gives an empty diff.
StructDiff *StructMakeDiff(struct ParseTable *tpi, void *oldStruct, void *newStruct, uint32_t includeLo,
	uint32_t includeHi, uint32_t excludeLo, uint32_t excludeHi, int subtreeMode, int forceFull, const char *file,
	int line);
// Appends the operations under path (null: the root of tpi; otherwise a path
// compiled from tpi's root, whose last step names the sub-struct column).
void StructAppendDiffOps(StructDiffOp ***ops, struct ParseTable *tpi, void *oldStruct, void *newStruct,
	struct ObjectPath *path, uint32_t includeLo, uint32_t includeHi, uint32_t excludeLo, uint32_t excludeHi,
	int subtreeMode, int forceFull, const char *file, int line);
// The same for a sub-struct column whose indirection is known: DESTROY or
// CREATE for path when the column is indirect and one side is missing.
void StructAppendDiffOpsForColumn(StructDiffOp ***ops, struct ParseTable *tpi, void *oldStruct, void *newStruct,
	struct ObjectPath *path, int columnIsIndirect, uint64_t include, uint64_t exclude, int subtreeMode, int forceFull,
	const char *file, int line);
