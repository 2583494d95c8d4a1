// The expression parser (minimal: see ExpressionParse.h).
#include "ExpressionParse.h"

bool exprParseTokens(MultiVal ***tokens, MultiVal ***postfix, Expression *expr)
{
	(void)tokens, (void)postfix, (void)expr;
	return false;
}

void exprOptimizePostfix(MultiVal ***postfix)
{
	(void)postfix;
}
