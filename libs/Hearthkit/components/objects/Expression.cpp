// Expressions (minimal: see Expression.h).
#include "Expression.h"

#include <string.h>

#include "ExpressionParse.h"
#include "ExpressionTokenize.h"
#include "MultiVal.h"
#include "earray.h"
#include "estring.h"
#include "faststring.h"
#include "memtrack.h"
#include "stringcache.h"
#include "superassert.h"

struct Expression {
	char *text;           // EString
	const char *filename; // pooled
	bool generated;
};

Expression *exprCreate(void)
{
	return (Expression *)memTrackCalloc(1, sizeof(Expression), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
}

void exprDestroy(Expression *expr)
{
	if (!expr)
		return;
	estrDestroy(&expr->text);
	memTrackFree(expr, MEMTRACK_BLOCK_ORDINARY);
}

const char *exprGetText(const Expression *expr)
{
	return expr && expr->text ? expr->text : "";
}

void exprSetText(Expression *expr, const char *text, const char *fileName)
{
	if (!expr)
		return;
	expr->generated = false;
	estrDestroy(&expr->text);
	if (text)
		estrCopy2(&expr->text, text);
	expr->filename = fileName ? allocAddString(fileName) : NULL;
}

static void destroyTokens(MultiVal ***tokens)
{
	for (int i = 0; i < eaSize(tokens); i++)
		memTrackFree((*tokens)[i], MEMTRACK_BLOCK_ORDINARY);
	eaDestroy(tokens);
}

int exprGenerate_dbg(Expression *expr, ExprContext *context, char **errorOut, const char *file, int line)
{
	(void)context, (void)errorOut, (void)file, (void)line;
	if (!expr)
		return 0;
	MultiVal **tokens = NULL, **postfix = NULL;
	bool ok = expr->text && exprTokenizeString(expr->text, &tokens, expr) && exprParseTokens(&tokens, &postfix, expr);
	destroyTokens(&tokens);
	destroyTokens(&postfix);
	expr->generated = ok;
	return ok ? 1 : 0;
}

int exprGenerateFromString_dbg(Expression *expr, ExprContext *context, const char *text, const char *fileName,
	const char *file, int line)
{
	if (!expr)
		return 0;
	if (!expr->text || fast_stricmp(exprGetText(expr), text ? text : "") != 0)
		exprSetText(expr, text, fileName);
	return exprGenerate_dbg(expr, context, NULL, file, line);
}

bool exprIsGenerated(const Expression *expr)
{
	return expr && expr->generated;
}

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
