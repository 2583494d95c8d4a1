// The expression evaluator (see ExpressionEval.h).
#include "ExpressionEval.h"

#include <string.h>

#include "Expression.h"
#include "ExpressionGenerate.h"
#include "MultiVal.h"
#include "expressioncontext.h"
#include "superassert.h"

void exprEvaluate_dbg(Expression *expr, ExprContext *context, MultiVal *answer, const char *file, int line)
{
	(void)context, (void)file, (void)line;
	if (!expr || !answer)
		return;
	MultiValSetInt(answer, 0);
}

int exprEvaluateRawString_dbg(const char *text, const char *file, int line)
{
	Expression *expr = exprCreate();
	MultiVal answer;
	memset(&answer, 0, sizeof(answer));
	exprGenerateFromString_dbg(expr, NULL, text ? text : "", NULL, file, line);
	exprEvaluate_dbg(expr, NULL, &answer, file, line);
	exprDestroy(expr);
	uint8_t ok = 0;
	int64_t value = MultiValGetInt(&answer, &ok);
	if (!ok) {
		devassertmsg(0, "Non-int type accessed as int");
		return 0;
	}
	return (int)value;
}
