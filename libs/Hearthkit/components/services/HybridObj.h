// Hybrid objects: a struct type made at run time from chosen fields of
// several named source structs. The built field table copies the column
// descriptions of the source fields under short unique names, so the struct
// parser writes, compares and renders the built structs like any other.
// Values travel from the sources as text diffs applied as path operations.
//
// Built table of n fields: header, "{", one row per field (row 2 + its
// position), "}", "" terminator.
#pragma once

#include <stdbool.h>

#include "autorun.h"

struct ParseTable;

// Seeds the header and brace rows of a built table.
typedef struct HybridObjTestTemplate {
	int foo;
} HybridObjTestTemplate;
AUTO_STRUCT;

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HybridObjDef HybridObjDef;

// One (source name, struct) pair of a build.
typedef struct HybridObjPair {
	const char *name;
	void *structptr;
} HybridObjPair;

// Called for every column while the table is built.
typedef void (*HybridObjColumnCallback)(struct ParseTable *sourceTable, int sourceColumn, struct ParseTable *builtTable,
	int builtRow, bool isSourceTable, void *userData);

HybridObjDef *HybridObjCreate(const char *tableName);
// HybridObjCreate("HybridObject").
HybridObjDef *HybridObjCreateDefault(void);
// Built columns lose type bit 32 and values are copied with diff option 2.
void HybridObjSetForFilteredList(HybridObjDef *def);
void HybridObjSetColumnCallback(HybridObjDef *def, HybridObjColumnCallback fn, void *userData);
// False with "Duplicate source objects named %s in HybridObj" when the name
// (case-sensitive) is taken.
bool HybridObjAddSource(HybridObjDef *def, struct ParseTable *table, const char *name);
// False with "Unknown source object named %s in HybridObj" for a source not
// added; false without a message when the path does not resolve in the
// source's table.
bool HybridObjAddField(HybridObjDef *def, const char *sourceName, const char *path);
// Number of fields - 1 (-1 when none); a field's built row is this + 2.
int HybridObjLastFieldIndex(HybridObjDef *def);
// A new struct holding copies of the fields of the given sources (fields of
// sources not passed keep their defaults); null when a pair names no source.
void *HybridObjBuild(HybridObjDef *def, const HybridObjPair *pairs, int count);
void *HybridObjBuild1(HybridObjDef *def, const char *name, void *structptr);
void *HybridObjBuild2(HybridObjDef *def, const char *name1, void *struct1, const char *name2, void *struct2);
void *HybridObjBuild3(HybridObjDef *def, const char *name1, void *struct1, const char *name2, void *struct2,
	const char *name3, void *struct3);
void HybridObjDestroyStruct(HybridObjDef *def, void *structptr);
// The built table (built when needed); null when there is nothing to build.
struct ParseTable *HybridObjGetTable(HybridObjDef *def);
// A copy of the built table the caller owns (row names interned); freed by
// HybridObjFreeTableCopy.
struct ParseTable *HybridObjCopyTable(HybridObjDef *def);
void HybridObjFreeTableCopy(struct ParseTable *table);
void HybridObjDestroy(HybridObjDef *def);

#ifdef __cplusplus
}
#endif
