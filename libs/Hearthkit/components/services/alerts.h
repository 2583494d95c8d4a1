// Alerts: keyed warnings about the running program, raised now or on the
// next tick, logged and passed to the controller tracker.
//
// Minimal: a deferred alert is raised at once as an alert message of the
// error layer ("<key>: <text>"); levels, categories, the queue, logging and
// the controller link come later behind the same calls.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Queues an alert with the key, level (1 warning, 2 critical), category and
// formatted text.
void TriggerAlertDeferred(const char *key, int level, int category, const char *fmt, ...);

// Raises an alert now with the key, level (1 WARNING, 2 CRITICAL), context
// fields (0 here), the raising source position and the formatted text (any
// length).
void TriggerAlertf(const char *key, int level, int contextFields, const char *file, int line, const char *fmt, ...);

// Raises an alert: key (interned by the caller), text, level (0 NONE,
// 1 WARNING, 2 CRITICAL), category (0 NETOPS, 1 GAMEPLAY, 2 SECURITY, 3 NONE,
// 4 PROGRAMMER), lifespan in seconds, object type and id, server type and
// id (0: the program's own), machine name, map name, raising position.
// minimal: passed to the raise hook (below), else to the test hook, else
// raised as an alert message of the error layer ("<key>: <text>").
void TriggerAlert(const char *key, const char *text, int level, int category, int lifespan, int objType, int objId,
	int serverType, int serverId, const char *machineName, const char *mapName, const char *file, int line);
// Counts occurrences of the key and raises one grouped alert after the
// delay. minimal: raised at once through TriggerAlert.
void TriggerAutoGroupingAlert(const char *key, int level, int category, int delaySeconds, const char *fmt, ...);

// One raised alert as TriggerAlert received it.
typedef struct AlertRaised {
	const char *key, *text;
	int level, category, lifespan, objType, objId, serverType, serverId;
	const char *machineName, *mapName, *file;
	int line;
	int grouped;       // from TriggerAutoGroupingAlert
	int delaySeconds;  // its delay
} AlertRaised;
// Test hook: sees every TriggerAlert and TriggerAutoGroupingAlert whole;
// null removes it.
typedef void (*AlertRaiseHook)(const AlertRaised *alert, void *userData);
void alertsSetRaiseHook(AlertRaiseHook hook, void *userData);

// Test hook: sees every alert (key, level, category, text) instead of the
// error layer; null removes it.
typedef void (*AlertTestHook)(const char *key, int level, int category, const char *text, void *userData);
void alertsSetTestHook(AlertTestHook hook, void *userData);

#ifdef __cplusplus
}
#endif
