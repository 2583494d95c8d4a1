// Alerts. minimal: see alerts.h.
#include "alerts.h"

#include <stdarg.h>

#include "error.h"
#include "quickprintf.h"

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
