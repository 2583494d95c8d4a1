// Alerts: the raising calls, the settable variables, the overridable
// defaults and the test hooks; the store is put in behind them (see
// alertlists.h).
#include "alerts.h"

#include <stdarg.h>

#include "memtrack.h"

#include "error.h"
#include "estring.h"
#include "faststring.h"
#include "utils.h"

AUTO_MEMBUDGET("EngineMisc");

int gErrorfOnAlerts;
AUTO_CMD_INT(gErrorfOnAlerts, ErrorfOnAlerts) ACMD_ACCESSLEVEL(9) ACMD_FLAGS(0x2);
int gPrintfAllAlerts;
AUTO_CMD_INT(gPrintfAllAlerts, PrintfAllAlerts) ACMD_ACCESSLEVEL(9) ACMD_FLAGS(0x2);
int gMaxAlertsPerKey = 25;
AUTO_CMD_INT(gMaxAlertsPerKey, MaxAlertsPerKey) ACMD_ACCESSLEVEL(9) ACMD_FLAGS(0x2);

static const AlertsBackend *sBackend;
static AlertTestHook sHook;
static void *sHookUser;
static AlertRaiseHook sRaiseHook;
static void *sRaiseHookUser;

void alertsSetBackend(const AlertsBackend *backend)
{
	sBackend = backend;
}

const AlertsBackend *alertsGetBackend(void)
{
	return sBackend;
}

void alertsSetTestHook(AlertTestHook hook, void *userData)
{
	sHook = hook;
	sHookUser = userData;
}

void alertsSetRaiseHook(AlertRaiseHook hook, void *userData)
{
	sRaiseHook = hook;
	sRaiseHookUser = userData;
}

// The text formatted into a tracked block of any length (hkFree).
static char *formatText(const char *fmt, va_list ap)
{
	char *estr = NULL;
	estrConcatfv(&estr, fmt ? fmt : "", ap);
	char *text = strdup(estr ? estr : "");
	estrDestroy(&estr);
	return text;
}

void TriggerAlert(const char *key, const char *text, int level, int category, int lifespan, int objType, int objId,
	int serverType, int serverId, const char *machineName, int errorId, const char *file, int line)
{
	if (sRaiseHook) {
		AlertRaised r = {key, text ? text : "", level, category, lifespan, objType, objId, serverType, serverId,
			machineName, errorId, file, line, 0, 0};
		sRaiseHook(&r, sRaiseHookUser);
		return;
	}
	if (sHook) {
		sHook(key, level, category, text ? text : "", sHookUser);
		return;
	}
	if (sBackend) {
		sBackend->trigger(key, text, level, category, lifespan, objType, objId, serverType, serverId, machineName,
			errorId, file, line);
		return;
	}
	Alertf(file, line, "%s: %s", key ? key : "", text ? text : "");
}

static void triggerAlertfv(const char *key, int level, int category, int lifespan, int objType, int objId,
	int serverType, int serverId, const char *machineName, int errorId, const char *file, int line, const char *fmt,
	va_list ap)
{
	char *text = formatText(fmt, ap);
	TriggerAlert(key, text, level, category, lifespan, objType, objId, serverType, serverId, machineName, errorId, file,
		line);
	hkFree(text);
}

void TriggerAlertf(const char *key, int level, int category, int lifespan, int objType, int objId, int serverType,
	int serverId, const char *machineName, int errorId, const char *file, int line, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	triggerAlertfv(key, level, category, lifespan, objType, objId, serverType, serverId, machineName, errorId, file,
		line, fmt, ap);
	va_end(ap);
}

void TriggerAlertf(const char *key, int level, int category, const char *file, int line, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	triggerAlertfv(key, level, category, 0, 0, 0, 0, 0, NULL, 0, file, line, fmt, ap);
	va_end(ap);
}

void TriggerAlertByStruct(const Alert *alert)
{
	if (!alert)
		return;
	if (sHook) {
		sHook(alert->pKey, alert->eLevel, alert->eCategory, alert->pString ? alert->pString : "", sHookUser);
		return;
	}
	if (sBackend) {
		sBackend->triggerByStruct(alert);
		return;
	}
	Alertf(__FILE__, __LINE__, "%s: %s", alert->pKey ? alert->pKey : "", alert->pString ? alert->pString : "");
}

void TriggerAlertDeferred(const char *key, int level, int category, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	char *text = formatText(fmt, ap);
	va_end(ap);
	if (sHook)
		sHook(key, level, category, text, sHookUser);
	else if (sBackend)
		sBackend->deferred(key, text, level, category);
	else
		Alertf(__FILE__, __LINE__, "%s: %s", key ? key : "", text);
	hkFree(text);
}

void TriggerAutoGroupingAlert(const char *key, int level, int category, int delaySeconds, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	char *text = formatText(fmt, ap);
	va_end(ap);
	if (sRaiseHook) {
		AlertRaised r = {key, text, level, category, 0, 0, 0, 0, 0, NULL, 0, __FILE__, __LINE__, 1, delaySeconds};
		sRaiseHook(&r, sRaiseHookUser);
	} else if (sHook) {
		sHook(key, level, category, text, sHookUser);
	} else if (sBackend) {
		sBackend->autoGroup(key, level, category, delaySeconds, text);
	} else {
		TriggerAlert(key, text, level, category, 0, 0, 0, 0, 0, NULL, 0, __FILE__, __LINE__);
	}
	hkFree(text);
}

// ---- Names -------------------------------------------------------------------------------

static const char *const kLevelNames[] = {"NONE", "WARNING", "CRITICAL"};
static const char *const kCategoryNames[] = {"NETOPS", "GAMEPLAY", "SECURITY", "NONE", "PROGRAMMER"};

int alertLevelFromName(const char *name)
{
	for (int i = 0; i < ALERTLEVEL_COUNT; i++)
		if (name && !fast_stricmp(name, kLevelNames[i]))
			return i;
	return -1;
}

int alertCategoryFromName(const char *name)
{
	for (int i = 0; i < ALERTCATEGORY_COUNT; i++)
		if (name && !fast_stricmp(name, kCategoryNames[i]))
			return i;
	return -1;
}

const char *alertLevelName(int level)
{
	return level >= 0 && level < ALERTLEVEL_COUNT ? kLevelNames[level] : "";
}

const char *alertCategoryName(int category)
{
	return category >= 0 && category < ALERTCATEGORY_COUNT ? kCategoryNames[category] : "";
}

// ---- Overridable defaults ----------------------------------------------------------------

void DEFAULT_LATELINK_AlertWasJustAddedToList(Alert *alert)
{
	(void)alert;
}

char *DEFAULT_LATELINK_GetMachineNameForAlert(Alert *alert)
{
	(void)alert;
	return (char *)getHostName();
}

bool DEFAULT_LATELINK_SystemIsReadyForAlerts(void)
{
	return true;
}

void DEFAULT_LATELINK_StateBasedAlertJustTriggered(struct StateBasedAlert *alert, const char *text,
	const char *dictionary, const char *objectName)
{
	(void)alert;
	(void)text;
	(void)dictionary;
	(void)objectName;
}
