// The evaluator's overridable conversions between the entity arrays of
// expressions and the records an object path gives: a function argument of
// entity-array kind that receives a pointer asks the first for the entity of
// the record, a pointer argument that receives an entity array asks the
// second for the object of the argument's table. Programs with entities
// replace them; the defaults know no entity and answer 0 (no conversion, the
// argument then fails its kind check).
#pragma once

#include "latelink.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Entity Entity;
typedef struct ParseTable ParseTable;

// Non-zero when the record (table, object) stands for an entity; *entityOut
// gets it (null for none).
LATELINK int exprEvaluateRuntimeEntArrayFromLookupEntry(ParseTable *table, void *object, Entity **entityOut);
// Non-zero when the entity array gives an object of the table; *objectOut
// gets it (null for none).
LATELINK int exprEvaluateRuntimeEntFromEntArray(Entity **entities, ParseTable *table, Entity **objectOut);

#ifdef __cplusplus
}
#endif
