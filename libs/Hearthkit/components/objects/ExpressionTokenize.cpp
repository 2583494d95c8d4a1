// The expression tokenizer (minimal: see ExpressionTokenize.h).
#include "ExpressionTokenize.h"

bool exprTokenizeString(const char *text, MultiVal ***tokens, Expression *expr)
{
	(void)text, (void)tokens, (void)expr;
	return false;
}
