// REFERENCE and FUNCTIONCALL field routines.
#include "textparsercallbacks_ref.h"

#include <windows.h>
#include <string.h>

#include "MultiVal.h"
#include "ReferenceSystem.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "estringutil.h"
#include "stringutil.h"
#include "structfunctioncall.h"
#include "structtokenizer.h"
#include "superassert.h"
#include "textparsercallbacks_helpers.h"
#include "textparsercallbacks_string.h"
#include "textparseroutput.h"
#include "textutil.h"
#include "tokenstore.h"

// ---- FUNCTIONCALL ----------------------------------------------------------------------

static StructFunctionCall ***callArray(ParseTable *tpi, int column, const void *structptr)
{
	// This is the address of the field's array handle, not the array itself, so callers can grow
	// or replace the array through it. A null struct gives null, which callers test.
	return structptr ? (StructFunctionCall ***)TokenStoreGetEArrayAddress(tpi, column, structptr) : NULL;
}

static StructFunctionCall *callAt(ParseTable *tpi, int column, const void *structptr, int index)
{
	StructFunctionCall ***arr = callArray(tpi, column, structptr);
	// Without a struct there is no array to index, and the node counts as null.
	return arr ? eaGet(arr, index) : NULL;
}

int functioncall_destroystruct(ParseTable *tpi, ParseTable *ptcc, int column, void *structptr, int index)
{
	(void)ptcc;
	StructFunctionCall ***arr = callArray(tpi, column, structptr);
	// Only the node is released. Its slot is set to null so the array keeps its size and a
	// repeated call does not free the node twice.
	if (arr && index >= 0 && index < eaSize(arr)) {
		StructFreeFunctionCall((*arr)[index]);
		(*arr)[index] = NULL;
	}
	return 2;
}

int functioncall_parse(Tokenizer *tok, ParseTable *tpi, ParseTable *ptcc, int column, void *structptr, int index,
	int *status)
{
	(void)ptcc, (void)index;
	// One call reads the whole list into the field's array, which is why index is ignored.
	ParseFunctionCallList(tok, callArray(tpi, column, structptr), tpi, status);
	return 0;
}

int functioncall_writetext(FileWrapper *out, ParseTable *tpi, int column, void *structptr, int index, int showname,
	int inheritance, int level, uint32_t flags, uint64_t include, uint64_t exclude, ParserColumnFilter filter,
	void *filterData)
{
	(void)index, (void)inheritance, (void)flags, (void)include, (void)exclude, (void)filter, (void)filterData;
	// The whole array is written by one call, whatever the index. An empty or absent array writes
	// nothing, not even the field name, and returns 0; it is reported only when the field is
	// required.
	StructFunctionCall ***arr = callArray(tpi, column, structptr);
	if (!arr || !eaSize(arr)) {
		if (tpi[column].type & TOK_REQUIRED)
			Errorf(1, __FILE__, __LINE__, "REQUIRED functioncall field is NULL");
		return 0;
	}
	const char *field = tpi[column].name;
	if (showname)
		WriteTextIndented(level + 1, out, field, (int)strlen(field), 0);
	char *text = NULL;
	// The text starts in a 256-byte stack buffer and may outgrow it, so estrDestroy is still
	// needed at the end.
	estrStackCreate(&text, 256);
	estrConcatStatic(&text, " ");
	FunctionCallAppendText(&text, *arr);
	if (showname)
		estrConcatStatic(&text, "\r\n");
	ParserOutputWrite(out, text, estrLength(&text));
	estrDestroy(&text);
	return 1;
}

int functioncall_compare(ParseTable *tpi, int column, const void *lhs, const void *rhs, int index, uint32_t flags,
	uint64_t include, uint64_t exclude)
{
	(void)flags, (void)include, (void)exclude;
	return FunctionCallCompare(callAt(tpi, column, lhs, index), callAt(tpi, column, rhs, index));
}

size_t functioncall_memusage(ParseTable *tpi, int column, const void *structptr, int index, int flag)
{
	return FunctionCallMemUsage(callAt(tpi, column, structptr, index), flag);
}

void functioncall_copystruct(ParseTable *tpi, ParseTable *ptcc, int column, void *dest, const void *src, int index,
	CustomMemoryAllocator alloc, void *allocData)
{
	(void)ptcc;
	StructFunctionCall ***d = callArray(tpi, column, dest);
	// The slot must already exist and own nothing: it is overwritten without a free, unlike in
	// replaceCall.
	if (!d || index < 0 || index >= eaSize(d))
		return;
	(*d)[index] = StructCopyFunctionCall(callAt(tpi, column, src, index), alloc, allocData, tpi);
}

// Frees the destination node at index and stores a copy of the source node.
static void replaceCall(ParseTable *destTpi, int destColumn, void *dest, int destIndex, const StructFunctionCall *node,
	CustomMemoryAllocator alloc, void *allocData)
{
	StructFunctionCall ***d = callArray(destTpi, destColumn, dest);
	if (!d)
		return;
	// The copy is made before the old node is freed, so the source may be the very node being
	// replaced.
	StructFunctionCall *copy = StructCopyFunctionCall(node, alloc, allocData, destTpi);
	// With two nodes in the array, index 0 or 1 replaces, index 2 appends, and index 5 or -1
	// stores nothing.
	if (destIndex >= 0 && destIndex < eaSize(d)) {
		StructFreeFunctionCall((*d)[destIndex]);
		(*d)[destIndex] = copy;
	} else if (destIndex == eaSize(d)) {
		eaPush(d, copy);
	} else {
		// No slot took the copy, so it is freed here or it would leak.
		StructFreeFunctionCall(copy);
	}
}

void functioncall_copyfield(ParseTable *tpi, ParseTable *ptcc, int column, void *dest, const void *src, int index,
	CustomMemoryAllocator alloc, void *allocData, uint64_t include, uint64_t exclude)
{
	(void)ptcc, (void)include, (void)exclude;
	// Source and destination share one table, column and index; functioncall_copyfield2tpis is the
	// variant where all three may differ.
	replaceCall(tpi, column, dest, index, callAt(tpi, column, src, index), alloc, allocData);
}

int functioncall_copyfield2tpis(ParseTable *srcTpi, int srcColumn, int srcIndex, const void *src, ParseTable *destTpi,
	int destColumn, int destIndex, void *dest, CustomMemoryAllocator alloc, void *allocData, uint64_t include,
	uint64_t exclude, char **report)
{
	(void)include, (void)exclude, (void)report;
	// The copy is built against the destination's table, because that is where the node will live.
	replaceCall(destTpi, destColumn, dest, destIndex, callAt(srcTpi, srcColumn, src, srcIndex), alloc, allocData);
	return 1;
}

void functioncall_buildcopyplan(ParseTable *tpi, int column, int index, uint32_t offset, uint32_t queryFlags,
	uint32_t planFlags, uint64_t include, uint64_t exclude, StructCopyPlanBuilder *plan)
{
	(void)tpi, (void)column, (void)index, (void)offset, (void)queryFlags, (void)planFlags, (void)include, (void)exclude,
		(void)plan;
	// The plan is left untouched: call nodes are copied through functioncall_earraycopy or one at
	// a time, not as part of a bulk plan.
	superassert("0", "Function calls must always be in EArrays, I thought.", 1, __FILE__, __LINE__);
}

void functioncall_earraycopy(ParseTable *tpi, int column, void *dest, const void *src, uint32_t planFlags,
	uint64_t include, uint64_t exclude)
{
	(void)planFlags, (void)include, (void)exclude;
	StructFunctionCall ***d = callArray(tpi, column, dest);
	StructFunctionCall ***s = callArray(tpi, column, src);
	// A missing source struct is passed on as a null array instead of being skipped; only a
	// missing destination ends the copy here.
	if (d)
		FunctionCallArrayCopy(d, s ? *s : NULL, tpi);
}
