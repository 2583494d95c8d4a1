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

// Test hook: sees every alert (key, level, category, text) instead of the
// error layer; null removes it.
typedef void (*AlertTestHook)(const char *key, int level, int category, const char *text, void *userData);
void alertsSetTestHook(AlertTestHook hook, void *userData);

#ifdef __cplusplus
}
#endif
