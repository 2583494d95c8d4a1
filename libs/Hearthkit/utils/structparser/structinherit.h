// Struct inheritance: a struct defined as a copy of a parent struct of the
// same table plus field overrides, kept in the struct's one optional
// INHERITANCE_STRUCT column (an "InheritanceData" sub-struct).
//
// Overrides name fields by object path relative to the child (".Stats",
// ".Items[sword]"). Applying rebuilds the child from its parent and runs the
// overrides in order; updating refreshes the overrides' values from an
// edited child. An apply that fails leaves the child partly rebuilt: the
// parent copy and the overrides before the failing one are in effect, and
// the preparse columns and the table's fixup are not refreshed.
#pragma once

#include "autorun.h"
#include "parsetable.h"

typedef enum enumOverrideType {
	OVERRIDE_NONE = -1,
	OVERRIDE_SET = 0,       // one field, one element or a whole earray from NewValue
	OVERRIDE_ADD = 1,       // the sub-struct in NewValue added to an indexed earray
	OVERRIDE_REMOVE = 2,    // an optional sub-struct or one keyed element removed
	OVERRIDE_ARRAY_SET = 3, // a whole array replaced by ArrayValues
} enumOverrideType;
AUTO_ENUM AEN_PREFIX(OVERRIDE_);

typedef struct SingleFieldInheritanceData {
	char *FieldName;           // object path of the field, relative to the child
	enumOverrideType Type;
	char *NewValue;            // field text (SET), escaped sub-struct text (ADD)
	char **ArrayValues;        // one text per element (ARRAY_SET)
	const char *CurrentFile; AST(CURRENTFILE POOL_STRING)
	int LineNum; AST(LINENUM)
} SingleFieldInheritanceData;
AUTO_STRUCT;

typedef struct InheritanceData {
	char *ParentName;                      // the caller finds the parent by it
	SingleFieldInheritanceData **FieldData; // applied in this order
	const char *CurrentFile; AST(CURRENTFILE POOL_STRING)
	int TimeStamp; AST(TIMESTAMP)
	int LineNum; AST(LINENUM)
} InheritanceData;
AUTO_STRUCT;

// The module's own test tables.
typedef struct inhTestSubStruct {
	int foo;
	int bar;
	char *Name; AST(KEY)
} inhTestSubStruct;
AUTO_STRUCT;

typedef struct inhTestStruct {
	inhTestSubStruct **SubStructs;
	InheritanceData *Inheritance; AST(INHERITANCE_STRUCT)
	inhTestSubStruct *OptionalStruct;
} inhTestStruct;
AUTO_STRUCT;

#ifdef __cplusplus
extern "C" {
#endif

extern ParseTable parse_InheritanceData[];
extern ParseTable parse_SingleFieldInheritanceData[];

// The table's inheritance column: its first INHERITANCE_STRUCT row when that
// is an optional STRUCT column of the "InheritanceData" table, else -1.
int StructInherit_GetColumn(ParseTable *pti);
int StructInherit_TableSupported(ParseTable *pti);
// True when the table has the column and the struct holds inheritance data.
int StructInherit_HasData(ParseTable *pti, const void *structptr);
// The struct's inheritance data, or null.
InheritanceData *StructInherit_GetData(ParseTable *pti, const void *structptr);
// ParentName, or null (no inheritance column, a null struct or no data).
const char *StructInherit_GetParentName(ParseTable *pti, const void *structptr);
// The data's CurrentFile becomes fileName (pooled); nothing without data.
void StructInherit_SetFileName(ParseTable *pti, void *structptr, const char *fileName);
// Replaces any data by new data naming the parent and the file, with no
// overrides.
void StructInherit_CreateData(ParseTable *pti, void *structptr, const char *parentName, const char *fileName);
void StructInherit_DestroyData(ParseTable *pti, void *structptr);

// Make sure an override of that kind exists for the path (compared without
// case). One of another kind is reported and left alone. The value is
// filled by StructInherit_UpdateFromStruct.
void StructInherit_AddSetOverride(ParseTable *pti, void *structptr, const char *path);
void StructInherit_AddAddOverride(ParseTable *pti, void *structptr, const char *path);
void StructInherit_AddRemoveOverride(ParseTable *pti, void *structptr, const char *path);
void StructInherit_AddArraySetOverride(ParseTable *pti, void *structptr, const char *path);
// Drops the first override of the path and appends one of the kind with
// the value.
void StructInherit_ReplaceOverride(InheritanceData *data, const char *path, enumOverrideType type, const char *value);
// The kind of the override of the path, -1 when none. With prefixOk an
// override of a leading part of the path counts (the longest wins), with
// extensionOk one of a longer path (the shortest wins); the part must end
// where the path goes on with "." or "[".
int StructInherit_FindOverride(ParseTable *pti, const void *structptr, const char *path, int prefixOk,
	int extensionOk);
// Removes every override matching as in StructInherit_FindOverride;
// reported when none matched.
void StructInherit_StopOverride(ParseTable *pti, void *structptr, const char *path, int prefixOk, int extensionOk);

// Splits ".Array[key]" into ".Array" and key (double quotes around the key
// dropped); false unless the path ends with "]" and has an array part.
bool StructInherit_SplitKeyedPath(const char *path, char **arrayPath, char **key);

// The child becomes the parent (when given) with its own key and data, then
// takes the overrides in order. 1 on success; 0 without an inheritance
// column or when an override fails (reported against the data's file); 1
// and nothing changed for a child without data.
int StructInherit_Apply(ParseTable *pti, void *child, const void *parent);
// Rewrites every override's path in canonical form and its value from the
// child's current field (a SET of a whole earray becomes an ARRAY_SET).
// bIncludeNoTextSave also writes NO_TEXT_SAVE fields. False on an error.
int StructInherit_UpdateFromStruct(ParseTable *pti, void *child, int bIncludeNoTextSave);
// StructCompare, except that for two structs with data only the parent
// names (without case) and the overrides are compared.
int StructInherit_Compare(ParseTable *pti, const void *a, const void *b);
// Builds, applies and updates the module's test struct; the update's result.
int StructInherit_SelfTest(void);

#ifdef __cplusplus
}
#endif
