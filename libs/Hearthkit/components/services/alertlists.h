// The store of alerts: the active alerts grouped by key with counters, the
// UID table, lifespans and their expiry every 5 seconds, the per-key limit
// and the acknowledgement queue, the deferred alerts (raised every 3 seconds
// once the system is ready, last queued first), auto-grouping, the object
// log line "TriggerAlert" and the callbacks that see every new alert (status
// reporting mirrors them to the controller tracker). The library's start-up
// installs it behind alerts.h.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "alerts.h"
#include "stashtable.h"

#ifdef __cplusplus
extern "C" {
#endif

struct EventCounter;

// The alerts of one key, oldest first. Lists are never removed.
typedef struct KeyedAlertList {
	const char *pKey; AST(NAME(Key) POOL_STRING)
	int CurActiveBySeverity[ALERTLEVEL_COUNT]; AST(NAME(CurActiveBySeverity))
	int TotalBySeverity[ALERTLEVEL_COUNT]; AST(NAME(TotalBySeverity))
	int TotalCount; AST(NAME(TotalCount))
	struct EventCounter *pCounter; AST(NO_AST) // occurrences
	// Occurrences in these windows, computed by alertsUpdateListCounts.
	uint32_t LastMinute; AST(NAME(LastMinute))
	uint32_t Last15Minutes; AST(NAME(Last15Minutes))
	uint32_t LastHour; AST(NAME(LastHour))
	uint32_t LastDay; AST(NAME(LastDay))
	struct ServerSpecificAlertListStuff *pExtraStuff; AST(NAME(ExtraStuff) LATEBIND(ServerSpecificAlertListStuff))
	Alert **ppAlerts; AST(NAME(Alerts))
} KeyedAlertList;
AUTO_STRUCT;

typedef void (*AlertTriggeredCallback)(Alert *alert);
// Receives the arguments of every TriggerAlert; true swallows the alert.
typedef bool (*AlertPreTriggerHook)(const char *key, const char *text, int level, int category, int lifespan,
	int objType, int objId, int serverType, int serverId, const char *machineName, int errorId);
// Each function once; called with every new alert after it is stored.
void alertsAddTriggeredCallback(AlertTriggeredCallback fn);
void alertsRemoveTriggeredCallback(AlertTriggeredCallback fn);
void alertsAddPreTriggerHook(AlertPreTriggerHook fn);
void alertsRemovePreTriggerHook(AlertPreTriggerHook fn);
// Called with a lifespan alert when it is removed (null: none).
void alertsSetLifespanRemovedCallback(AlertTriggeredCallback fn);

// Queued UIDs are removed by the next acknowledgement pass (every second).
void alertsQueueAcknowledge(uint32_t uid);
// True when the alert was there and is removed.
bool alertsAcknowledgeById(uint32_t uid);
void alertsRemoveAllWithKey(const char *key);
// Active alerts of the key.
int alertsCountForKey(const char *key);
// Active alerts of the level; level 3: all levels.
int alertsGetActiveCount(int level);
// Alerts ever raised of the level; level 3: all levels.
int alertsGetTotalCount(int level);
// Refreshes the time of the key's alert for that object and server (type 0:
// this program); true when one was found.
bool alertsTouch(const char *key, int objType, int objId, int serverType, int serverId);
// The key's list, or null.
KeyedAlertList *alertsFindList(const char *key);
Alert *alertsFindByUID(uint32_t uid);
// Every keyed list (EArray, in creation order).
KeyedAlertList *const *alertsGetLists(int *count);
// LastMinute .. LastDay of the list from its event counter, now.
void alertsUpdateListCounts(KeyedAlertList *list);

// The periodic passes (run by timed callbacks; callable directly):
// lifespan expiry (every 5 s), the acknowledgement queue (every 1 s), the
// deferred alerts (every 3 s).
void alertsUpdateLifespans(void);
void alertsAcknowledgeQueued(void);
void alertsUpdateDeferred(void);

// Commands. In every list, removes alerts from the oldest until one is left.
void AcknowledgeAllDuplicateAlerts(void);
// "TESTALERT" with the text; an unknown level gives WARNING, an unknown
// category NETOPS.
void TestTriggerAlert(const char *levelName, const char *categoryName, const char *text);
// An alert with the key as key and text, CRITICAL, NETOPS.
void TestAlertWithKey(const char *key);
// "SPAM1" to "SPAM4" every 0.1 seconds.
void BeginSpammingAlerts(void);
// Ten deferred error-or-alert calls "TEST_DEFERRED_ALERT", odd ones critical.
void TestDeferredAlerts(void);

// Interned at start-up so that other modules compare them as pooled pointers.
extern const char *ALERTKEY_GAMESERVERNEVERSTARTED;
extern const char *ALERTKEY_GAMESERVERNOTRESPONDING;
extern const char *ALERTKEY_GAMESERVERRUNNINGSLOW;
extern const char *ALERTKEY_KILLINGNONRESPONSIVEGAMESERVER;
extern const char *ALERTKEY_UGCEDIT_GAMESERVERNOTRESPONDING;
extern const char *ALERTKEY_UGCEDIT_GAMESERVERRUNNINGSLOW;
extern const char *ALERTKEY_UGCEDIT_KILLINGNONRESPONSIVEGAMESERVER;
extern const char *ALERTKEY_EMAILSENDINGFAILED;
extern const char *ALERTKEY_VERSIONMISMATCH;
extern const char *ALERTKEY_VERSIONMISMATCH_REJECT;

// ---- State-based alerts ------------------------------------------------------------------
// A condition read from data files, checked every CheckFrequency seconds
// over the objects of a resource dictionary (GlobObjType) or once; while it
// holds it raises AlertKey with a lifespan, after TimeBeforeTriggering
// seconds of holding when that is set. ExpressionString is compiled once, in
// the expression function table "Alerts" (tags "util" and "alerts"), with
// "me" the object of the dictionary.
typedef struct StateBasedAlert {
	char *pGlobObjType; AST(NAME(GlobObjType))
	char *pExpressionString; AST(NAME(ExpressionString))
	int iCheckFrequency; AST(NAME(CheckFrequency) DEFAULT(5))
	int iLifeSpan; AST(NAME(LifeSpan))
	int iTimeBeforeTriggering; AST(NAME(TimeBeforeTriggering))
	int eLevel; AST(NAME(Level))
	int eCategory; AST(NAME(Category))
	char *pAlertKey; AST(NAME(AlertKey))
	char *pAlertString; AST(NAME(AlertString)) // a format taking the object's name
	char *pFileName; AST(NAME(FileName))
	uint32_t iFirstTrueTime; AST(NO_AST)      // without a dictionary; 0: not holding
	StashTable firstTruePrevious; AST(NO_AST) // object name -> first-true time, last pass
	StashTable firstTrueCurrent; AST(NO_AST)  // the same, this pass
	struct Expression *pExpr; AST(NO_AST)     // compiled on the first evaluation
} StateBasedAlert;
AUTO_STRUCT;

// The condition holds now for the object (null: no dictionary). With
// TimeBeforeTriggering the first-true time is carried over from the last
// pass (or set to now; without an object the first check only records it),
// and the alert waits until now - first-true >= TimeBeforeTriggering. Raised
// with AlertKey, text (null: AlertString), Level, Category, lifespan
// LifeSpan (0: twice CheckFrequency) and the object's type and id (0: this
// program). True when it raised the alert.
bool StateBasedAlerts_Check(StateBasedAlert *alert, const char *objectName, uint32_t now, const char *text,
	int objType, int objId);
// After a pass over a dictionary: objects not checked true in it start over.
void StateBasedAlerts_EndPass(StateBasedAlert *alert);
// Without a dictionary: the condition is false, the first-true time resets.
void StateBasedAlerts_ConditionFalse(StateBasedAlert *alert);
// Frees the first-true tables and the compiled expression (before the
// struct is destroyed).
void StateBasedAlerts_ClearTimes(StateBasedAlert *alert);

// The alerts of one check frequency, with their timed callback
// "Add:StateBasedAlerts_Process".
typedef struct StateBasedAlertList {
	StateBasedAlert **alert; // EArray
	int CheckFrequency;
	bool TimedCallbackAdded;
} StateBasedAlertList;

// One file of state-based alerts: "StateBasedAlert { ... }" records.
typedef struct StateBasedAlertFile {
	StateBasedAlert **ppAlerts; AST(NAME(StateBasedAlert))
} StateBasedAlertFile;
AUTO_STRUCT;

// The condition of an alert for one object of its dictionary (object null
// without one): 1 holds, 0 does not, -1 not an integer. Set, it stands in
// for the expression (tests; null: the expression decides).
typedef int (*StateBasedAlertEvaluator)(StateBasedAlert *alert, const char *dictName, void *object);
void StateBasedAlerts_SetEvaluator(StateBasedAlertEvaluator fn);
// Functions that add to the evaluation context of every pass (each once);
// they receive the ExprContext.
typedef void (*StateBasedAlertContextSetup)(void *context);
void StateBasedAlerts_AddContextSetup(StateBasedAlertContextSetup fn);
StateBasedAlertContextSetup const *StateBasedAlerts_GetContextSetups(int *count);

// Reads the files (a null-terminated list of names under folder); with
// reload off a second load does nothing. A file with parse errors raises
// "STATEBASEDALERT_ERROR" with "Text Parser error while reading %s: %s" or,
// with errorText given, appends that text there. The alerts are grouped by
// CheckFrequency, each group checked on its own timer. True when every file
// was read.
bool StateBasedAlerts_Load(const char *folder, const char *const *files, bool reload, char **errorText);
// One pass over a group, newest alert first.
void StateBasedAlerts_Process(StateBasedAlertList *list);
// The groups (EArray, by first appearance of their frequency).
StateBasedAlertList *const *StateBasedAlerts_GetLists(int *count);

// The calls that alerts.h forwards to.
const AlertsBackend *alertListsBackend(void);

// Test support: the clock of the store (null: timeSecondsSince2000).
void alertsSetClockForTest(uint32_t (*now)(void));
// Test support: every alert, list, queue and group removed; counters,
// hooks and callbacks reset (the settable variables keep their values).
void alertsResetForTest(void);

#ifdef __cplusplus
}
#endif
