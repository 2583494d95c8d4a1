// Trivia overviews (see triviaoverview.h).
#include "triviaoverview.h"

#include <string.h>

#include "AutoTransDefs.h"
#include "earray.h"
#include "estring.h"
#include "faststring.h"
#include "textparser.h"
#include "triviaoverview_h_ast.h"

static int sameText(const char *a, const char *b)
{
	return !utils_stricmp(a ? a : "", b ? b : "");
}

void triviaOverviewIncrementValue(TriviaOverview *overview, const char *key, const char *value, uint32_t count)
{
	if (!overview || !key || !value)
		return;
	TriviaOverviewItem *item = NULL;
	for (int i = 0; i < eaSize(&overview->ppTriviaItems) && !item; i++)
		if (sameText(overview->ppTriviaItems[i]->pKey, key))
			item = overview->ppTriviaItems[i];
	if (!item) {
		item = (TriviaOverviewItem *)StructCreate(parse_TriviaOverviewItem);
		estrCopy2(&item->pKey, key);
		eaPush(&overview->ppTriviaItems, item);
	}
	for (int i = 0; i < eaSize(&item->ppValues); i++) {
		if (sameText(item->ppValues[i]->pVal, value)) {
			item->ppValues[i]->uCount += count;
			return;
		}
	}
	TriviaOverviewValue *v = (TriviaOverviewValue *)StructCreate(parse_TriviaOverviewValue);
	estrCopy2(&v->pVal, value);
	v->uCount = count;
	eaPush(&item->ppValues, v);
}

void triviaOverviewAddValueCount(TriviaOverview *overview, const char *key, const char *value, uint32_t count)
{
	triviaOverviewIncrementValue(overview, key, value, count);
}

void triviaOverviewAddValue(TriviaOverview *overview, const char *key, const char *value)
{
	triviaOverviewIncrementValue(overview, key, value, 1);
}

void triviaOverviewAddList(TriviaOverview *overview, TriviaList *list, int includeDetails)
{
	if (!overview || !list)
		return;
	triviaLockAndGetList(); // a caller's list is walked under the trivia lock too
	for (int i = 0; i < eaSize(&list->triviaDatas); i++) {
		TriviaData *d = list->triviaDatas[i];
		if (!d || !d->Key || !d->Val)
			continue;
		if (!includeDetails && sameText(d->Key, "details"))
			continue;
		triviaOverviewIncrementValue(overview, d->Key, d->Val, 1);
	}
	triviaUnlock();
}

void triviaMergeOverview(TriviaOverview *dest, const TriviaOverview *source)
{
	if (!dest || !source || dest == source)
		return;
	for (int i = 0; i < eaSize(&source->ppTriviaItems); i++) {
		TriviaOverviewItem *item = source->ppTriviaItems[i];
		for (int j = 0; j < eaSize(&item->ppValues); j++)
			triviaOverviewIncrementValue(dest, item->pKey, item->ppValues[j]->pVal, item->ppValues[j]->uCount);
	}
}

// ---- lock records ---------------------------------------------------------------------------
//
// What the code above does to a persisted overview, as the transaction lock
// check reads it: the increment changes the item array (and the items in
// it); the other two change it only through the increment.

static const ATRSimpleArgDef kIncrementSimpleArgs[] = {{"key", 1}, {"value", 2}, {"count", 3}, {NULL, 0}};
static const ATRDirectLockDef kIncrementLocks[] = {{"ppTriviaItems", LOCKTYPE_NORMAL, 24}, {NULL, LOCKTYPE_NORMAL, 0}};
static const ATRDirectLockDef kNoLocks[] = {{NULL, LOCKTYPE_NORMAL, 0}};
static const ATREarrayUseDef kNoEarrayUses[] = {{-1, NULL, LOCKTYPE_NORMAL, EARRAYINDEX_LITERAL_INT, 0, NULL, 0}};
static const ATRNonHelperCallDef kNoNonHelperCalls[] = {{-1, NULL, 0, NULL}};
static const ATRFuncCallDef kNoCalls[] = {{NULL, 0, NULL, NULL}};
static const ATRContainerArgPass kOverviewPassed[] = {{0, 0, ""}, {-1, 0, NULL}};

static ATRContainerArgDef sIncrementArgs[] = {
	{"overview", 0, 0, ".ppTriviaItems", kIncrementLocks, 0, NULL, NULL, parse_TriviaOverview},
	{NULL, 0, 0, NULL, NULL, 0, NULL, NULL, NULL},
};

static const ATRSimpleArgDef kAddValueSimpleArgs[] = {{"key", 1}, {"value", 2}, {NULL, 0}};
static const ATRSimpleArgPass kAddValuePasses[] = {
	{1, ATR_PASS_SIMPLE_ARG, 1, NULL}, {2, ATR_PASS_SIMPLE_ARG, 2, NULL}, {3, ATR_PASS_LITERAL_INT, 1, NULL}, {-1, 0, 0, NULL}};
static const ATRFuncCallDef kAddValueCalls[] = {
	{"triviaOverviewIncrementValue", 50, kOverviewPassed, kAddValuePasses}, {NULL, 0, NULL, NULL}};
static ATRContainerArgDef sAddValueArgs[] = {
	{"overview", 0, 0, ".ppTriviaItems", kNoLocks, 0, NULL, NULL, parse_TriviaOverview},
	{NULL, 0, 0, NULL, NULL, 0, NULL, NULL, NULL},
};

static const ATRSimpleArgPass kNoSimplePasses[] = {{-1, 0, 0, NULL}};
static const ATRFuncCallDef kMergeCalls[] = {
	{"triviaOverviewIncrementValue", 76, kOverviewPassed, kNoSimplePasses}, {NULL, 0, NULL, NULL}};
static ATRContainerArgDef sMergeArgs[] = {
	{"dest", 0, 0, ".ppTriviaItems", kNoLocks, 0, NULL, NULL, parse_TriviaOverview},
	{NULL, 0, 0, NULL, NULL, 0, NULL, NULL, NULL},
};

static ATR_FuncDef sIncrementValue = {"triviaOverviewIncrementValue", "triviaoverview.cpp", NULL, 0,
	kIncrementSimpleArgs, sIncrementArgs, kNoEarrayUses, kNoCalls, kNoNonHelperCalls, 0, NULL, NULL};
static ATR_FuncDef sAddValue = {"triviaOverviewAddValue", "triviaoverview.cpp", "triviaOverviewIncrementValue", 0,
	kAddValueSimpleArgs, sAddValueArgs, kNoEarrayUses, kAddValueCalls, kNoNonHelperCalls, 0, NULL, NULL};
static ATR_FuncDef sMerge = {"triviaMergeOverview", "triviaoverview.cpp", "triviaOverviewIncrementValue", 0, NULL,
	sMergeArgs, kNoEarrayUses, kMergeCalls, kNoNonHelperCalls, 0, NULL, NULL};

static ATR_FuncDef *const kTransactionFuncs[] = {&sIncrementValue, &sAddValue, &sMerge, NULL};

ATR_FuncDef *const *triviaOverviewTransactionFuncs(void)
{
	return kTransactionFuncs;
}
