// Trivia overviews: how often each value of each trivia key was seen over
// many lists (reports), and the transaction helpers that change a persisted
// overview. Keys and values compare without regard to case; the first match
// counts. Items are kept in the order of their keys (the key column makes
// the array indexed), values in the order they first came.
#pragma once

#include <stdint.h>

#include "autorun.h"
#include "trivia.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ATR_FuncDef;

// One distinct value of a key and how often it was seen.
typedef struct TriviaOverviewValue {
	char *pVal; AST(ESTRING PERSIST)
	uint32_t uCount; AST(PERSIST)
} TriviaOverviewValue;
AUTO_STRUCT;

typedef struct TriviaOverviewItem {
	char *pKey; AST(ESTRING KEY PERSIST)
	TriviaOverviewValue **ppValues; AST(PERSIST)
} TriviaOverviewItem;
AUTO_STRUCT;

typedef struct TriviaOverview {
	int iTriviaFilterVersion; AST(PERSIST)
	TriviaOverviewItem **ppTriviaItems; AST(PERSIST)
} TriviaOverview;
AUTO_STRUCT;

// Counts one occurrence of the value of the key.
void triviaOverviewAddValue(TriviaOverview *overview, const char *key, const char *value);
// Adds count to the value's count, adding the value (and the key's item)
// when it is new.
void triviaOverviewAddValueCount(TriviaOverview *overview, const char *key, const char *value, uint32_t count);
// The transaction helper behind both: the only call that changes the
// overview's items.
void triviaOverviewIncrementValue(TriviaOverview *overview, const char *key, const char *value, uint32_t count);
// Counts every fact of the list that has both key and value (under the
// trivia lock); facts named "details" (any case) only with includeDetails.
void triviaOverviewAddList(TriviaOverview *overview, TriviaList *list, int includeDetails);
// Adds every value count of source into dest (its filter version stays).
void triviaMergeOverview(TriviaOverview *dest, const TriviaOverview *source);

// The lock records of the three transaction helpers above, in registration
// order ("triviaOverviewIncrementValue", "triviaOverviewAddValue",
// "triviaMergeOverview"), ended by null. The transaction lock registry
// registers them at start-up.
struct ATR_FuncDef *const *triviaOverviewTransactionFuncs(void);

#ifdef __cplusplus
}
#endif
