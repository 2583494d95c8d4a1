// Alerts. minimal: see alerts.h.
#include "alerts.h"

#include <stdarg.h>
#include "memtrack.h"

#include "error.h"
#include "quickprintf.h"
#include "autorun.h"

AUTO_MEMBUDGET("EngineMisc");

static AlertTestHook sHook;
static void *sHookUser;

void alertsSetTestHook(AlertTestHook hook, void *userData)
{
	sHook = hook;
	sHookUser = userData;
}

void TriggerAlertDeferred(const char *key, int level, int category, const char *fmt, ...)
{
	char text[1024];
	va_list ap;
	va_start(ap, fmt);
	quick_vsprintf(text, sizeof(text), fmt, ap);
	va_end(ap);
	if (sHook) {
		sHook(key, level, category, text, sHookUser);
		return;
	}
	Alertf(__FILE__, __LINE__, "%s: %s", key ? key : "", text);
}

void TriggerAlertf(const char *key, int level, int contextFields, const char *file, int line, const char *fmt, ...)
{
	(void)contextFields;
	va_list ap, copy;
	va_start(ap, fmt);
	va_copy(copy, ap);
	int n = quick_vscprintf(fmt, copy);
	va_end(copy);
	if (n < 0)
		n = 0;
	// The measure is the runtime formatter's count; the engine's text may be
	// longer ("%f" of 1e23), then the block doubles and the text is formatted again.
	char *text;
	for (;;) {
		text = (char *)hkMalloc((size_t)n + 1);
		if (!text) {
			va_end(ap);
			return;
		}
		va_copy(copy, ap);
		int written = quick_vsprintf(text, n + 1, fmt, copy);
		va_end(copy);
		if (written >= 0 || n >= (int)QUICK_PRINTF_MAX_RESULT)
			break;
		hkFree(text);
		n = n < (int)QUICK_PRINTF_MAX_RESULT / 2 ? n * 2 + 16 : (int)QUICK_PRINTF_MAX_RESULT;
	}
	va_end(ap);
	if (sHook)
		sHook(key, level, 0, text, sHookUser);
	else
		Alertf(file, line, "%s: %s", key ? key : "", text);
	hkFree(text);
}

static AlertRaiseHook sRaiseHook;
static void *sRaiseHookUser;

void alertsSetRaiseHook(AlertRaiseHook hook, void *userData)
{
	sRaiseHook = hook;
	sRaiseHookUser = userData;
}

static void alertRaise(const AlertRaised *a)
{
	if (sRaiseHook) {
		sRaiseHook(a, sRaiseHookUser);
		return;
	}
	if (sHook) {
		sHook(a->key, a->level, a->category, a->text, sHookUser);
		return;
	}
	Alertf(a->file, a->line, "%s: %s", a->key ? a->key : "", a->text ? a->text : "");
}

void TriggerAlert(const char *key, const char *text, int level, int category, int lifespan, int objType, int objId,
	int serverType, int serverId, const char *machineName, const char *mapName, const char *file, int line)
{
	AlertRaised a = {key, text ? text : "", level, category, lifespan, objType, objId, serverType, serverId,
		machineName, mapName, file, line, 0, 0};
	alertRaise(&a);
}

void TriggerAutoGroupingAlert(const char *key, int level, int category, int delaySeconds, const char *fmt, ...)
{
	char text[1024];
	va_list ap;
	va_start(ap, fmt);
	quick_vsprintf(text, sizeof(text), fmt ? fmt : "", ap);
	va_end(ap);
	AlertRaised a = {key, text, level, category, 0, 0, 0, 0, 0, NULL, NULL, __FILE__, __LINE__, 1, delaySeconds};
	alertRaise(&a);
}
