// Expression contexts. minimal: see expressioncontext.h.
#include "expressioncontext.h"

#include <string.h>

#include "memtrack.h"
#include "quickprintf.h"
#include "scratchstack.h"
#include "autorun.h"

AUTO_MEMBUDGET("GameSystems");

struct ExprContext {
	const char *input;
	ScratchStack *scratch;
	const char *creationFile;
	int creationLine;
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
