// The defaults of the evaluator's entity conversions (see
// ExpressionEvaluateSC.h).
#include "ExpressionEvaluateSC.h"

#include <stddef.h>

int DEFAULT_LATELINK_exprEvaluateRuntimeEntArrayFromLookupEntry(ParseTable *table, void *object, Entity **entityOut)
{
	(void)table, (void)object;
	*entityOut = NULL;
	return 0;
}

int DEFAULT_LATELINK_exprEvaluateRuntimeEntFromEntArray(Entity **entities, ParseTable *table, Entity **objectOut)
{
	(void)entities, (void)table;
	*objectOut = NULL;
	return 0;
}
