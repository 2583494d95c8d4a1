// Alerts: operational events that people watching a cluster must see: a key
// naming the kind, a text, a level and a category, the object and server
// concerned. This header is what raising modules include (it sits low: the
// string cache and shared memory raise alerts); the store behind it is
// alertlists.h.
//
// Everything except TriggerAlertDeferred runs on the ticking thread; a call
// from another thread is asserted and queued as a deferred alert.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "autorun.h"
#include "latelink.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum enumAlertLevel {
	ALERTLEVEL_NONE = 0,
	ALERTLEVEL_WARNING = 1,
	ALERTLEVEL_CRITICAL = 2,
	ALERTLEVEL_COUNT = 3,
} enumAlertLevel;

typedef enum enumAlertCategory {
	ALERTCATEGORY_NETOPS = 0,
	ALERTCATEGORY_GAMEPLAY = 1,
	ALERTCATEGORY_SECURITY = 2,
	ALERTCATEGORY_NONE = 3,
	ALERTCATEGORY_PROGRAMMER = 4,
	ALERTCATEGORY_COUNT = 5,
} enumAlertCategory;

struct KeyedAlertList;

typedef struct Alert {
	char *pVNC; AST(NAME(VNC))
	const char *pKey; AST(NAME(Key) POOL_STRING)
	char *pString; AST(NAME(String))
	int eLevel; AST(NAME(Level))
	int eCategory; AST(NAME(Category))
	uint32_t iMostRecentHappenedTime; AST(NAME(MostRecentHappenedTime))
	int iLifespan; AST(NAME(Lifespan)) // seconds; 0 lives until acknowledged
	int eContainerTypeOfObject; AST(NAME(ContainerTypeOfObject))
	uint32_t iIDOfObject; AST(NAME(IDOfObject))
	int eContainerTypeOfServer; AST(NAME(ContainerTypeOfServer))
	uint32_t iIDOfServer; AST(NAME(IDOfServer))
	uint32_t iPidOfServer; AST(NAME(PidOfServer))
	char *pMachineName; AST(NAME(MachineName))
	char *pMapName; AST(NAME(MapName))
	int iErrorID; AST(NAME(ErrorID))
	uint32_t iAlertUID; AST(NAME(AlertUID))
	char AlertUIDStringed[16]; AST(NAME(AlertUIDStringed))
	char *pErrorLink; AST(NAME(ErrorLink))
	char *pCommand1; AST(NAME(Command1))
	char *pCommand2; AST(NAME(Command2))
	char *pCommand3; AST(NAME(Command3))
	char *pCommand4; AST(NAME(Command4))
	struct KeyedAlertList *pList; AST(NO_AST)
	char *pPatchVersion; AST(NAME(PatchVersion))
	uint8_t bWasSentByCriticalSystems; AST(NAME(WasSentByCriticalSystems))
} Alert;
AUTO_STRUCT;

// Settable variables: ErrorfOnAlerts ("ALERT %s: %s" through Errorf),
// PrintfAllAlerts ("ALERT %s: %s\n" printed), MaxAlertsPerKey (25; 0 = no
// limit).
extern int gErrorfOnAlerts;
extern int gPrintfAllAlerts;
extern int gMaxAlertsPerKey;

// Raises an alert: key (pooled here; empty: "UNSPEC_<file>_<line>"), text
// (empty: "Unspecified alert from <file>(<line>)"), level, category, lifespan
// in seconds (0: until acknowledged; a repeat within the lifespan refreshes
// the alert), object type and id, server type and id (type 0: this program),
// machine name (null: GetMachineNameForAlert), error id, raising position.
void TriggerAlert(const char *key, const char *text, int level, int category, int lifespan, int objType, int objId,
	int serverType, int serverId, const char *machineName, int errorId, const char *file, int line);
// The same with a formatted text (any length).
void TriggerAlertf(const char *key, int level, int category, int lifespan, int objType, int objId, int serverType,
	int serverId, const char *machineName, int errorId, const char *file, int line, const char *fmt, ...);
// Raises a filled alert (one received from the controller tracker); the
// caller keeps its struct. A lifespan is refused ("BAD_ALERT_LIFESPAN") and
// cleared.
void TriggerAlertByStruct(const Alert *alert);
// From any thread: queued, raised on the ticking thread once
// SystemIsReadyForAlerts (every 3 s, last queued first).
void TriggerAlertDeferred(const char *key, int level, int category, const char *fmt, ...);
// Collects the texts of one key for delaySeconds, then raises one alert
// "<count> alerts autogrouped:\n<text>\n<text>\n...".
void TriggerAutoGroupingAlert(const char *key, int level, int category, int delaySeconds, const char *fmt, ...);

// The module's store of alerts (keyed lists, counters, lifespans, the
// deferred queue and the groups) sits above this header's users: it puts
// its calls in at start-up. Without them an alert is an alert message of the
// error layer ("<key>: <text>").
typedef struct AlertsBackend {
	void (*trigger)(const char *key, const char *text, int level, int category, int lifespan, int objType, int objId,
		int serverType, int serverId, const char *machineName, int errorId, const char *file, int line);
	void (*triggerByStruct)(const Alert *alert);
	void (*deferred)(const char *key, const char *text, int level, int category); // any thread
	void (*autoGroup)(const char *key, int level, int category, int delaySeconds, const char *text);
} AlertsBackend;
// Null puts the error layer's alert messages back.
void alertsSetBackend(const AlertsBackend *backend);
const AlertsBackend *alertsGetBackend(void);

// Level and category from their names (case ignored): unknown gives -1.
int alertLevelFromName(const char *name);
int alertCategoryFromName(const char *name);
const char *alertLevelName(int level);
const char *alertCategoryName(int category);

// Overridable.
LATELINK void AlertWasJustAddedToList(Alert *alert);
LATELINK char *GetMachineNameForAlert(Alert *alert);
LATELINK bool SystemIsReadyForAlerts(void);
// A state-based alert (alertlists.h) was just raised for an object of its dictionary.
struct StateBasedAlert;
LATELINK void StateBasedAlertJustTriggered(struct StateBasedAlert *alert, const char *text, const char *dictionary,
	const char *objectName);

// ---- Test support ----------------------------------------------------------------

// One raised alert as TriggerAlert received it.
typedef struct AlertRaised {
	const char *key, *text;
	int level, category, lifespan, objType, objId, serverType, serverId;
	const char *machineName;
	int errorId;
	const char *file;
	int line;
	int grouped;       // from TriggerAutoGroupingAlert
	int delaySeconds;  // its delay
} AlertRaised;
// Test hook: sees every TriggerAlert and TriggerAutoGroupingAlert whole, in
// place of the module; null removes it.
typedef void (*AlertRaiseHook)(const AlertRaised *alert, void *userData);
void alertsSetRaiseHook(AlertRaiseHook hook, void *userData);

// Test hook: sees every alert (key, level, category, text) at once, in place
// of the module (deferred ones too); null removes it.
typedef void (*AlertTestHook)(const char *key, int level, int category, const char *text, void *userData);
void alertsSetTestHook(AlertTestHook hook, void *userData);


#ifdef __cplusplus
}

// The short form of the raising modules that need no object or server:
// category, position and formatted text.
void TriggerAlertf(const char *key, int level, int category, const char *file, int line, const char *fmt, ...);
#endif
