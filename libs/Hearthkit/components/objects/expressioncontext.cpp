// Expression contexts. minimal: see expressioncontext.h.
#include "expressioncontext.h"

#include <string.h>

#include "earray.h"
#include "faststring.h"
#include "memtrack.h"
#include "stringcache.h"
#include "quickprintf.h"
#include "scratchstack.h"
#include "autorun.h"

AUTO_MEMBUDGET("GameSystems");

struct ExprContext {
	const char *input;
	ScratchStack *scratch;
	const char *creationFile;
	int creationLine;
	ExprFuncTable *funcTable;
	struct ExprPointerVar **vars; // EArray
};

struct ExprPointerVar {
	const char *name; // pooled
	void *pointer;
	ParseTable *table;
	int flags;
};

ExprContext *exprContextCreate_dbg(uint32_t scratchSize, const char *file, int line)
{
	ExprContext *context = (ExprContext *)memTrackCalloc(1, sizeof(ExprContext), MEMTRACK_BLOCK_ORDINARY, file, line);
	context->input = "No Input Given";
	context->creationFile = file;
	context->creationLine = line;
	if (scratchSize) {
		char name[300];
		quick_sprintf(name, (int)sizeof(name), "ExprContext: %s %d", file ? file : "", line);
		ScratchStackCreate(&context->scratch, scratchSize, 0, name);
	}
	return context;
}

void exprContextDestroy(ExprContext *context)
{
	if (!context)
		return;
	if (context->scratch)
		ScratchStackDestroy(&context->scratch);
	eaDestroyEx(&context->vars, NULL);
	memTrackFree(context, MEMTRACK_BLOCK_ORDINARY);
}

const char *exprContextGetInput(const ExprContext *context) { return context->input; }

void *exprContextAllocScratch(ExprContext *context, size_t size)
{
	return ScratchStackAlloc_dbg(&context->scratch, (uint32_t)size, 1, 1, __FILE__, __LINE__);
}

const char *exprContextAllocString(ExprContext *context, const char *text)
{
	if (!text)
		return "";
	size_t n = strlen(text) + 1;
	char *copy = (char *)exprContextAllocScratch(context, n);
	if (copy)
		memcpy(copy, text, n);
	return copy;
}

void exprContextFreeScratch(ExprContext *context, void *block)
{
	if (block)
		ScratchStackFree(&context->scratch, block);
}

void exprContextSetFuncTable(ExprContext *context, ExprFuncTable *table)
{
	if (context)
		context->funcTable = table;
}

ExprFuncTable *exprContextGetFuncTable(const ExprContext *context)
{
	return context ? context->funcTable : NULL;
}

static ExprPointerVar *findVar(const ExprContext *context, const char *name)
{
	for (int i = 0; name && i < eaSize(&context->vars); i++)
		if (!fast_stricmp(context->vars[i]->name, name))
			return context->vars[i];
	return NULL;
}

void exprContextSetPointerVar_dbg(ExprContext *context, const char *name, void *pointer, ParseTable *table,
	int allowAsArgument, int callerFlag, const char *file, int line)
{
	if (!context || !name)
		return;
	ExprPointerVar *var = findVar(context, name);
	if (!var) {
		var = (ExprPointerVar *)memTrackCalloc(1, sizeof(ExprPointerVar), MEMTRACK_BLOCK_ORDINARY, file, line);
		var->name = allocAddString(name);
		eaPush(&context->vars, var);
	}
	var->pointer = pointer;
	var->table = table;
	var->flags = (allowAsArgument ? 0x2 : 0) | (callerFlag ? 0x1 : 0);
}

void *exprContextGetPointerVar(const ExprContext *context, const char *name, ParseTable **tableOut)
{
	ExprPointerVar *var = context ? findVar(context, name) : NULL;
	if (tableOut)
		*tableOut = var ? var->table : NULL;
	return var ? var->pointer : NULL;
}
