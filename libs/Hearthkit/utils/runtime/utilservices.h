// The general utilities' services that stand on the struct parser and the
// thread manager: the command watchdog, the IPv4-to-country table, the
// condition checker and the relationship grouper. (The short codes live in
// utils, which sits below the struct parser.)
#pragma once

#include <stdint.h>

#include "autorun.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Command watchdog --------------------------------------------------------------

typedef void (*AssertCompletesCallback)(void);

// Once per program (start-up step 5): the slot lock and the managed thread
// "AssertCompletesThread".
void assertCompletesInit(void);
// Watches the calling code for seconds: after that the slot's callback runs
// (without one, "ASSERT_COMPLETES failed for command %s, %s(%d)" is asserted)
// every second until assertCompletesStop. The slot index, or -1 when all
// four slots are in use.
int assertCompletesStart(int seconds, const char *commandName, AssertCompletesCallback callback, const char *file,
	int line);
void assertCompletesStop(int slot);
// The guard of the threads it looks after (guardedThreadExceptionFilter) is
// the floor's, in superassert.h: their stack overflows reach the crash
// handler through the watchdog's next pass.
// Tests: the watchdog thread skips its passes while paused; the test runs
// them (one pass stands for one second).
void assertCompletesPauseForTest(bool paused);
void assertCompletesPassForTest(void);

// ---- Country of an IPv4 address ------------------------------------------------------

typedef struct IPToCountryElement {
	uint32_t MinIP; // host byte order
	uint32_t MaxIP;
	const char *Country; AST(POOL_STRING)
} IPToCountryElement;
AUTO_STRUCT;

// ip in network byte order: "IP_0" for 0, the country of the range holding
// it, or "UNKNOWN" (no range, or no table). The first call loads the table
// ("c:/veldane/tools/bin/ip-to-country.csv"); it is kept for the process.
const char *ipToCountryName(uint32_t iIP);
bool ipRangeContains(uint32_t ip, const IPToCountryElement *element);
// Tests: another table file, and the loaded table forgotten.
void ipToCountrySetFileForTest(const char *path);

// ---- Condition checker ---------------------------------------------------------------

typedef struct ConditionCheckerCondition {
	char *Key; AST(KEY)
	uint32_t LastInternalFrame; // the checker frame it was last reported in
	uint32_t FirstTime;         // seconds since 2000 when first reported
	alignas(8) int64_t FirstHearthkitTicks; // the library's tick count then
} ConditionCheckerCondition;
AUTO_STRUCT;

typedef struct ConditionChecker {
	uint32_t SecondsConditionsMustBeTrueFor;
	uint32_t ServerFramesConditionMustBeTrueFor;
	uint32_t CurrentFrameNum;
	ConditionCheckerCondition **Conditions; // indexed by Key
} ConditionChecker;
AUTO_STRUCT;

ConditionChecker *conditionCheckerCreate(uint32_t seconds, uint32_t frames);
// Forgets the conditions not reported in the frame that ends, then counts it.
void conditionCheckerNewFrame(ConditionChecker *checker);
// Reports key; true once it has held, reported in every frame, for longer
// than both the seconds and the library ticks of the checker.
bool conditionCheckerCheck(ConditionChecker *checker, const char *key);
void conditionCheckerDestroy(ConditionChecker **checker);

// ---- Relationship grouper ------------------------------------------------------------

// One group of related names.
typedef struct RelationshipGroup {
	int Index;
	const char **Names; AST(POOL_STRING)
} RelationshipGroup;
AUTO_STRUCT;

typedef struct RelationshipGrouper RelationshipGrouper;
RelationshipGrouper *relationshipGrouperCreate(void);
// a and b belong together (their groups merge); nothing for null, empty or
// equal names (case ignored).
void relationshipGrouperAdd(RelationshipGrouper *grouper, const char *a, const char *b);
bool relationshipGrouperSameGroup(RelationshipGrouper *grouper, const char *a, const char *b);
// Appends every group (still the grouper's) to the EArray.
void relationshipGrouperGetGroups(RelationshipGrouper *grouper, RelationshipGroup ***groups);
void relationshipGrouperDestroy(RelationshipGrouper *grouper);

#ifdef __cplusplus
}
#endif
