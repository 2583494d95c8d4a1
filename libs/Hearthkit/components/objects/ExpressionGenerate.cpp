// Generation of expressions (see ExpressionGenerate.h).
#include "ExpressionGenerate.h"

#include "Expression.h"
#include "ExpressionEval.h"
#include "ExpressionParse.h"
#include "ExpressionStaticCheck.h"
#include "ExpressionTokenize.h"
#include "MultiVal.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "expressioncontext.h"
#include "expressionfunc.h"
#include "faststring.h"
#include "winutil.h"
#include "parsetable.h"
#include "superassert.h"
#include "memtrack.h"

// The shared token and operation arrays: generation runs on one thread.
static MultiVal **sTokens;
static MultiVal **sOps;

int exprGenerate_dbg(Expression *expr, ExprContext *context, char **errorOut, const char *file, int line)
{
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
		if (context) {
			MultiVal answer = {};
			ok = exprEvaluateStaticCheck(expr, context, &answer, file, line);
			if (!ok && errorOut && answer.type == MULTI_INVALID && answer.str && answer.str[0])
				estrCopy2(errorOut, answer.str);
			MultiValClear(&answer);
		}
	}
	if (!ok) {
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

// ---- One-call evaluations of texts (declared with the evaluator) ----------------------------

// A context with the named table (tag "util"), made on first use.
static ExprContext *sharedContext(ExprContext **context, const char *tableName)
{
	if (!*context) {
		*context = exprContextCreate_dbg(0, __FILE__, __LINE__);
		ExprFuncTable *table = exprFuncTableGetByName(tableName);
		if (!table) {
			table = exprFuncTableCreate_dbg(tableName, __FILE__, __LINE__);
			exprFuncTableAddTag(table, "util");
		}
		exprContextSetFuncTable(*context, table);
	}
	return *context;
}

static void evaluateText(ExprContext *context, const char *text, MultiVal *answer, const char *file, int line)
{
	Expression *expr = exprCreate();
	exprGenerateFromString_dbg(expr, context, text ? text : "", NULL, file, line);
	exprEvaluate_dbg(expr, context, answer, file, line);
	exprDestroy(expr);
}

int exprEvaluateRawString_dbg(const char *text, const char *file, int line)
{
	static ExprContext *sContext;
	MultiVal answer = {};
	evaluateText(sharedContext(&sContext, "RawString"), text, &answer, file, line);
	if (MULTI_KIND(answer.type) != MULTI_INT) {
		devassertmsg(0, "Non-int type accessed as int");
		return 0;
	}
	return (int)answer.intval;
}

float exprEvaluateRawStringSafe_dbg(const char *text, const char *file, int line)
{
	static ExprContext *sContext;
	MultiVal answer = {};
	evaluateText(sharedContext(&sContext, "RawStringSafe"), text, &answer, file, line);
	uint8_t ok = 0;
	double v = MULTI_KIND(answer.type) == MULTI_INT || MULTI_KIND(answer.type) == MULTI_FLOAT
		? MultiValGetFloat(&answer, &ok)
		: 0.0;
	return ok ? (float)v : 0.0f;
}

typedef struct CachedObjectExpr {
	const char *text; // the caller's string: the key is its address
	Expression *expr;
	ExprContext *context;
} CachedObjectExpr;

static CachedObjectExpr **sObjectExprs; // EArray

static void setObjectVars(ExprContext *context, const char *objectName, void *pointer, ParseTable *table)
{
	exprContextSetPointerVar(context, "me", pointer, table, 1, 0, NULL);
	if (objectName && objectName[0])
		exprContextSetPointerVar(context, objectName, pointer, table, 1, 0, NULL);
}

int exprEvaluateRawStringWithObject_dbg(const char *text, const char *objectName, void *pointer, ParseTable *table,
	int cached, const char *file, int line)
{
	static ExprFuncTable *sTable;
	if (!sTable) {
		sTable = exprFuncTableGetByName("RawStringWithObject");
		if (!sTable) {
			sTable = exprFuncTableCreate_dbg("RawStringWithObject", __FILE__, __LINE__);
			exprFuncTableAddTag(sTable, "util");
		}
	}
	MultiVal answer = {};
	if (!cached) {
		ExprContext *context = exprContextCreate_dbg(0, file, line);
		exprContextSetFuncTable(context, sTable);
		setObjectVars(context, objectName, pointer, table);
		evaluateText(context, text, &answer, file, line);
		exprContextDestroy(context);
	} else {
		CachedObjectExpr *entry = NULL;
		for (int i = 0; i < eaSize(&sObjectExprs) && !entry; i++)
			if (sObjectExprs[i]->text == text)
				entry = sObjectExprs[i];
		if (!entry) {
			entry = (CachedObjectExpr *)memTrackCalloc(1, sizeof(*entry), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
			entry->text = text;
			entry->context = exprContextCreate_dbg(0, file, line);
			exprContextSetFuncTable(entry->context, sTable);
			setObjectVars(entry->context, objectName, pointer, table);
			entry->expr = exprCreate();
			if (!exprGenerateFromString_dbg(entry->expr, entry->context, text ? text : "", NULL, file, line))
				assertmsgf(0, "Couldn't generate expression from string %s\n", text ? text : "");
			eaPush(&sObjectExprs, entry);
		} else {
			setObjectVars(entry->context, objectName, pointer, table);
		}
		exprEvaluate_dbg(entry->expr, entry->context, &answer, file, line);
	}
	return MULTI_KIND(answer.type) == MULTI_INT ? (int)answer.intval : 0;
}
