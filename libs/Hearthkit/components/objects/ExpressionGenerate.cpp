// Generation of expressions (see ExpressionGenerate.h).
#include "ExpressionGenerate.h"

#include "Expression.h"
#include "ExpressionParse.h"
#include "ExpressionTokenize.h"
#include "MultiVal.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "expressioncontext.h"
#include "expressionfunc.h"
#include "faststring.h"
#include "winutil.h"

// The shared token and operation arrays: generation runs on one thread.
static MultiVal **sTokens;
static MultiVal **sOps;

int exprGenerate_dbg(Expression *expr, ExprContext *context, char **errorOut, const char *file, int line)
{
	(void)file, (void)line;
	if (!expr)
		return 0;
	if (PrintAllExprGenerates) {
		const char *first = exprGetLineText(expr, 0);
		const char *table = context ? exprFuncTableGetName(context->funcTable) : NULL;
		printfColor(13, "ExprGenerate called with expr string %s and func table %s\n", first ? first : "(UNKNOWN)",
			table ? table : "(NONE)");
	}
	if (context) {
		context->lastGenerated = expr;
		context->lastGenerateResult = 0;
	}
	exprSetCode(expr, NULL, 0, false);
	if (!exprGetLineCount(expr)) {
		ErrorFilenamef(__FILE__, __LINE__, exprGetFilename(expr), "Empty Expression");
		if (errorOut)
			estrCopy2(errorOut, "Empty Expression");
		return 0;
	}
	bool ok = true;
	for (int i = 0; ok && i < exprGetLineCount(expr); i++) {
		if (i) {
			MultiVal *separator = MultiValCreate();
			separator->type = MULTIOP_STATEMENT_BREAK;
			eaPush(&sTokens, separator);
		}
		ok = exprTokenize(exprGetLineText(expr, i), &sTokens, expr) == 0;
	}
	if (ok)
		ok = exprParse(&sOps, &sTokens, expr);
	if (ok && eaSize(&sTokens)) {
		ErrorFilenamef(__FILE__, __LINE__, exprGetFilename(expr), "Leftover tokens after parsing %s",
			exprGetFullText(expr));
		if (errorOut)
			estrPrintf(errorOut, "Leftover tokens after parsing %s", exprGetFullText(expr));
		ok = false;
	}
	if (ok) {
		exprParseFinalize(&sOps);
		exprSetCode(expr, sOps, eaSize(&sOps), true);
	} else {
		MultiVal zero = {};
		zero.type = MULTI_INT;
		MultiVal *failure = &zero;
		exprSetCode(expr, &failure, 1, false);
	}
	exprTokensDestroy(&sTokens);
	exprTokensDestroy(&sOps);
	return ok ? 1 : 0;
}

int exprGenerateFromString_dbg(Expression *expr, ExprContext *context, const char *text, const char *fileName,
	const char *file, int line)
{
	if (!expr)
		return 0;
	if (!exprGetLineCount(expr) || fast_stricmp(exprGetText(expr), text ? text : "") != 0)
		exprSetText(expr, text, fileName);
	return exprGenerate_dbg(expr, context, NULL, file, line);
}
