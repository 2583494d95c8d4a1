// Alerts. minimal: see alerts.h.
#include "alerts.h"

#include <stdarg.h>
#include "memtrack.h"

#include "error.h"
#include "quickprintf.h"
#include "autorun.h"

// Formats an alert's text and passes it to the installed hook, which replaces the normal output,
// or else to Alertf with the key in front.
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
	// Measuring uses up a va_list, so the copy is spent on it and ap is still unread for the
	// formatting below.
	va_copy(copy, ap);
	int n = quick_vscprintf(fmt, copy);
	va_end(copy);
	if (n < 0)
		n = 0;
	char *text = (char *)hkMalloc((size_t)n + 1);
	if (!text) {
		va_end(ap);
		return;
	}
	quick_vsprintf(text, n + 1, fmt, ap);
	va_end(ap);
	if (sHook)
		sHook(key, level, 0, text, sHookUser);
	else
		Alertf(file, line, "%s: %s", key ? key : "", text);
	// The text ends here, so a hook that wants to keep it must copy it.
	hkFree(text);
}
