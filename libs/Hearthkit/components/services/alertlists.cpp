// The store of alerts: see alertlists.h.
#include "alertlists.h"
#include "alerts_h_ast.h"
#include "alertlists_h_ast.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include <windows.h>

#include "memtrack.h"

#include "EventCountingHeatMap.h"
#include "Expression.h"
#include "ExpressionEval.h"
#include "ExpressionGenerate.h"
#include "MultiVal.h"
#include "GlobalTypes.h"
#include "ResourceInfo.h"
#include "ThreadManager.h"
#include "buildversion.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "expressioncontext.h"
#include "expressionfunc.h"
#include "faststring.h"
#include "logging.h"
#include "textparser.h"
#include "textparserload.h"
#include "quickprintf.h"
#include "stashtable.h"
#include "stringcache.h"
#include "superassert.h"
#include "threadutil.h"
#include "timedcallback.h"
#include "timing.h"
#include "utils.h"


namespace {

// An alert waiting to be raised by alertsUpdateDeferred. It owns text, which that pass frees after
// raising. Only key, text, level and category are kept, so the raised alert gets its object and
// server from the program's own type and ID.
typedef struct DeferredAlert {
	const char *key; // pooled
	char *text;
	int level, category;
} DeferredAlert;

// Several texts raised under one key within a delay, merged into one alert. It lives from the
// first storeAutoGroup call for the key until autoGroupingAlertCB fires and frees it.
typedef struct AutoGroupingAlert {
	const char *key; // pooled; the table key
	int count;
	char *fullString; // EString: every grouped text followed by "\n"
	int level, category;
} AutoGroupingAlert;

// Everything the ticking thread owns. An alert in the store is in its list's ppAlerts and in byUID
// and is counted in activeByLevel, activeTotal and the list's CurActiveBySeverity. addToKeyedList
// and removeAt change all of these together.
struct AlertsState {
	// Lists are created on the first alert of a key and stay when they become empty, so their
	// totals and event counters outlive the alerts. Only alertsResetForTest frees them.
	KeyedAlertList **lists; // EArray
	StashTable byKey;       // key text -> KeyedAlertList
	StashTable byUID;       // AlertUID -> Alert
	int activeByLevel[ALERTLEVEL_COUNT];
	int activeTotal;
	// Counts every alert stored since start, by level. Removal does not lower it, unlike
	// activeByLevel.
	int everByLevel[ALERTLEVEL_COUNT];
	uint32_t nextUID;
	// UIDs rather than pointers: a queued alert may be removed some other way before the pass
	// runs, and its UID is then just not found.
	uint32_t *ackQueue;
	int ackCount, ackCap;
	AlertPreTriggerHook preHooks[16];
	int preHookCount;
	AlertTriggeredCallback triggered[16];
	int triggeredCount;
	AlertTriggeredCallback lifespanRemoved;
	StashTable groups; // key text -> AutoGroupingAlert
	// In order: lifespans (5 s), queued acknowledgements (1 s), deferred alerts (3 s). Slot 2 is
	// filled last, and ensureTimers takes it as the sign that all are set.
	TimedCallback *timers[3];
	TimedCallback *spam;
};

AlertsState s;
volatile int32_t sInitGuard;
volatile int32_t sLockGuard;
CRITICAL_SECTION sAlertsCriticalSection; // guards sDeferred only
DeferredAlert **sDeferred;               // EArray

// Replaces the real clock when set, which lets a test move time by hand. Time stamps and
// comparisons in the store go through alertsNow so that they follow it.
uint32_t (*sClock)(void);

uint32_t alertsNow(void)
{
	return sClock ? sClock() : timeSecondsSince2000();
}

// Called before each use of the critical section, not just from alertsInit, because a worker
// thread can defer an alert before the store is initialised. The guard makes the initialisation
// happen once.
void deferredLockInit(void)
{
	if (onceGuardBegin(&sLockGuard)) {
		InitializeCriticalSection(&sAlertsCriticalSection);
		onceGuardEnd(&sLockGuard);
	}
}

void stateBasedUpdateCB(TimedCallback *, float, void *) { alertsUpdateLifespans(); }
void acknowledgeDeferredAlertsCB(TimedCallback *, float, void *) { alertsAcknowledgeQueued(); }
void updateDeferredAlertsCB(TimedCallback *, float, void *) { alertsUpdateDeferred(); }

// The periodic passes; an alert raised before the timed callbacks exist
// (early start-up) leaves them for the next call.
volatile LONG sTimersAdding;
// Cheap enough to call on each raise: once slot 2 is set it returns at once. The interlocked flag
// lets one thread in at a time, so two threads cannot both register the same callback. A slot
// still null is tried again on the next call.
void ensureTimers(void)
{
	if (s.timers[2] || InterlockedCompareExchange(&sTimersAdding, 1, 0) != 0)
		return;
	if (!s.timers[0])
		s.timers[0] = TimedCallback_Add(stateBasedUpdateCB, NULL, 5.0f, "Add:alertsStateBasedUpdate");
	if (!s.timers[1])
		s.timers[1] = TimedCallback_Add(acknowledgeDeferredAlertsCB, NULL, 1.0f, "Add:acknowledgeDeferredAlerts");
	if (!s.timers[2])
		s.timers[2] = TimedCallback_Add(updateDeferredAlertsCB, NULL, 3.0f, "Add:UpdateDeferredAlerts");
	InterlockedExchange(&sTimersAdding, 0);
}

// The "Alerts" dictionary: found by AlertUID text, iterated list by list
// (each list oldest first). The iterator keeps the list in index and the
// position in it in pCBData.
static void *alertsDictGet(const void *pUserKey, const char *name, void *pUserData)
{
	(void)pUserKey, (void)pUserData;
	void *found = NULL;
	// byUID is null until alertsInit has run, so a lookup before then finds nothing.
	if (!name || !name[0] || !s.byUID)
		return NULL;
	// Only plain decimal digits are accepted. strtoul alone would also take leading blanks, a sign
	// or trailing text, so "12abc" would find alert 12.
	for (const char *p = name; *p; p++)
		if (*p < '0' || *p > '9')
			return NULL;
	if (!stashIntFindPointer(s.byUID, (int)strtoul(name, NULL, 10), &found))
		return NULL;
	return found;
}

static int alertsDictCount(const void *pUserKey, void *pUserData, int flags)
{
	(void)pUserKey, (void)pUserData, (void)flags;
	return s.byUID ? (int)stashGetCount(s.byUID) : 0;
}

static int alertsDictInitIterator(const char *pDictName, ResourceIterator *iterator, void *pUserData)
{
	(void)pDictName, (void)pUserData;
	iterator->index = 0;
	iterator->pCBData = NULL;
	return 1;
}

static int alertsDictNext(ResourceIterator *iterator, const char **outName, void **outObject, void *pUserData)
{
	(void)pUserData;
	// Moving to the next list also resets the position to zero. With lists of 2, 0 and 1 alerts
	// the calls return list 0 at 0 and 1, pass over the empty list, return list 2 at 0 and then
	// end with 0.
	for (; iterator->index < eaSize(&s.lists); iterator->index++, iterator->pCBData = NULL) {
		KeyedAlertList *list = s.lists[iterator->index];
		intptr_t at = (intptr_t)iterator->pCBData;
		if (at < eaSize(&list->ppAlerts)) {
			Alert *a = list->ppAlerts[at];
			// The position is stored as an integer in the pointer field, so there is nothing to
			// allocate and alertsDictFreeIterator has nothing to free. Removing alerts during a
			// walk shifts the positions behind them.
			iterator->pCBData = (void *)(at + 1);
			if (outName)
				*outName = a->AlertUIDStringed;
			if (outObject)
				*outObject = a;
			return 1;
		}
	}
	return 0;
}

static void alertsDictFreeIterator(ResourceIterator *iterator)
{
	(void)iterator;
}


// Called at the start of each raising path, so no start-up order is needed. The calls that find
// the store already set up still run ensureTimers, since an earlier call may have come before the
// timed callbacks existed.
void alertsInit(void)
{
	if (sInitGuard < 0) {
		ensureTimers();
		return;
	}
	if (!onceGuardBegin(&sInitGuard)) {
		ensureTimers();
		return;
	}
	deferredLockInit();
	s.byKey = stashTableCreateWithStringKeys(8, StashDefault);
	s.byUID = stashTableCreateInt(16);
	s.groups = stashTableCreateWithStringKeys(8, StashDefault);
	// UIDs start at 1 because alertsFindByUID treats 0 as no alert.
	s.nextUID = 1;
	// Found by AlertUID text and by key.
	resRegisterDictionary("Alerts", "System", 0, parse_Alert, alertsDictGet, NULL, NULL, alertsDictCount, NULL, NULL,
		alertsDictInitIterator, alertsDictNext, alertsDictFreeIterator, NULL, NULL, NULL, NULL, NULL, NULL, __FILE__,
		__LINE__);
	// Registered after byKey is created, because the dictionary works on that table itself. The
	// table therefore has to stay in place, and alertsResetForTest empties it instead of
	// destroying it.
	resRegisterDictionaryForStashTable("AlertLists", "System", 0, s.byKey, parse_KeyedAlertList, __FILE__, __LINE__);
	onceGuardEnd(&sInitGuard);
	ensureTimers();
}

// Keys keep the case of their first form (the canonical-case pooling would
// change the texts people read).
const char *poolKey(const char *text)
{
	return allocAddString_dbg(text, 0, 0, 0, __FILE__, __LINE__);
}

char *dupText(const char *text)
{
	return text ? strdup(text) : NULL;
}

// Returns a pointer into the given path, just after its last slash or backslash: "a/b\\c.cpp"
// gives "c.cpp". Null gives an empty string.
const char *fileNameOnly(const char *file)
{
	const char *name = file ? file : "";
	for (const char *p = name; *p; p++)
		if (*p == '/' || *p == '\\')
			name = p + 1;
	return name;
}

// An out-of-range level becomes a warning, not the nearest valid level. The result is used as an
// index into the per-level arrays, so an alert must pass through here before it is stored.
int clampLevel(int level)
{
	return level >= 0 && level < ALERTLEVEL_COUNT ? level : ALERTLEVEL_WARNING;
}

// Frees the strings an alert owns. pKey is left alone because it is pooled and shared with the
// list and other alerts. A new owned string field needs a line here and a copy in
// storeTriggerByStruct.
void destroyAlert(Alert *a)
{
	hkFree(a->pVNC);
	hkFree(a->pString);
	hkFree(a->pMachineName);
	hkFree(a->pMapName);
	hkFree(a->pErrorLink);
	hkFree(a->pCommand1);
	hkFree(a->pCommand2);
	hkFree(a->pCommand3);
	hkFree(a->pCommand4);
	hkFree(a->pPatchVersion);
	hkFree(a);
}

// The single way out of the store, whether the alert expired, was acknowledged or was cleared by
// key. Later alerts move down by one, so callers walk backwards or read the size again.
void removeAt(KeyedAlertList *list, int index)
{
	Alert *a = list->ppAlerts[index];
	// Runs first, while the alert is still whole and listed, so the callback can read its fields.
	// It runs for each removal of an alert with a lifespan, not only when the lifespan has run
	// out.
	if (a->iLifespan && s.lifespanRemoved)
		s.lifespanRemoved(a);
	int level = a->eLevel;
	s.activeByLevel[level]--;
	s.activeTotal--;
	list->CurActiveBySeverity[level]--;
	stashIntRemovePointer(s.byUID, (int)a->iAlertUID, NULL);
	eaRemove(&list->ppAlerts, index);
	// Last, because the steps above still read the alert's level and UID. Pointers to it are dead
	// from here on.
	destroyAlert(a);
}

// Linear search by address. It returns -1 if the alert is not in the list it names.
int indexInList(const Alert *a)
{
	KeyedAlertList *list = a->pList;
	for (int i = 0; i < eaSize(&list->ppAlerts); i++)
		if (list->ppAlerts[i] == a)
			return i;
	return -1;
}

// The key must already be pooled: the list and the table both keep the pointer without copying it.
KeyedAlertList *findOrCreateList(const char *key)
{
	void *found = NULL;
	if (stashFindPointer(s.byKey, key, &found))
		return (KeyedAlertList *)found;
	KeyedAlertList *list = (KeyedAlertList *)hkCalloc(1, sizeof(KeyedAlertList));
	list->pKey = key;
	eaPush(&s.lists, list);
	stashAddPointer(s.byKey, key, list, false);
	return list;
}

// Adds a UID for alertsAcknowledgeQueued to remove later. The array doubles when full, from 16 to
// 32 to 64, and the count and capacity are compared before writing.
void queueAcknowledge(uint32_t uid)
{
	if (s.ackCount == s.ackCap) {
		int cap = s.ackCap ? s.ackCap * 2 : 16;
		uint32_t *grown = (uint32_t *)hkCalloc((size_t)cap, sizeof(uint32_t));
		if (s.ackCount)
			memcpy(grown, s.ackQueue, (size_t)s.ackCount * sizeof(uint32_t));
		hkFree(s.ackQueue);
		s.ackQueue = grown;
		s.ackCap = cap;
	}
	s.ackQueue[s.ackCount++] = uid;
}

// Puts the alert into its list, the UID table and the counters. The alert needs its pooled key, a
// clamped level and its UID by now, since all three are used as keys or indexes here.
void addToKeyedList(Alert *a)
{
	KeyedAlertList *list = findOrCreateList(a->pKey);
	int level = a->eLevel;
	s.activeByLevel[level]++;
	s.activeTotal++;
	list->CurActiveBySeverity[level]++;
	list->TotalBySeverity[level]++;
	list->TotalCount++;
	s.everByLevel[level]++;
	a->pList = list;
	stashIntAddPointer(s.byUID, (int)a->iAlertUID, a, true);
	eaPush(&list->ppAlerts, a);
	uint32_t now = alertsNow();
	// The counter is created with the first alert of the key and kept with the list, so the window
	// counts still cover alerts that have since been removed.
	if (!list->pCounter)
		list->pCounter = eventCounterCreate(now);
	eventCounterCount(list->pCounter, now);
	AlertWasJustAddedToList(a);
	int count = eaSize(&list->ppAlerts);
	// The surplus alert is queued, not removed, so the list does not change under the code that is
	// raising. With a limit of 3, the third alert queues index 0. If a fourth arrives before the
	// pass, it queues index 1, the next oldest, so each one is queued once. A limit of 0 or less
	// turns this off.
	if (gMaxAlertsPerKey > 0 && count >= gMaxAlertsPerKey)
		queueAcknowledge(list->ppAlerts[count - gMaxAlertsPerKey]->iAlertUID);
}

// Sets the number and its text form together, because the "Alerts" dictionary hands out the text
// as the object's name. After 4294967295 the counter wraps to 0 and is moved on to 1.
void assignUID(Alert *a)
{
	a->iAlertUID = s.nextUID++;
	if (!s.nextUID)
		s.nextUID = 1;
	quick_sprintf(a->AlertUIDStringed, sizeof(a->AlertUIDStringed), "%u", a->iAlertUID);
}

// Optional echo to the console and the error system. It runs before the pre-trigger hooks, so an
// alert that a hook then swallows is still printed.
void announce(const char *key, const char *text, const char *file, int line)
{
	if (gPrintfAllAlerts)
		printf_timed("ALERT %s: %s\n", key, text);
	if (gErrorfOnAlerts)
		Errorf(1, file, line, "ALERT %s: %s", key, text);
}

// Stores, logs and hands the new alert to the callbacks.
void storeAlert(Alert *a)
{
	// Listed before it is logged and announced, so a triggered callback can already find the alert
	// by UID and sees counts that include it.
	addToKeyedList(a);
	objLogWithStruct(LOG_ALERTS, a->eContainerTypeOfObject, (int)a->iIDOfObject, 0, NULL, NULL, NULL, "TriggerAlert",
		NULL, a, parse_Alert);
	for (int i = 0; i < s.triggeredCount; i++)
		s.triggered[i](a);
}

// A program that registered no main thread has only the one that ticks.
bool isTickingThread(void)
{
	ManagedThread *ticking = tmGetMainThread();
	return !ticking || tmGetThreadId(ticking) == GetCurrentThreadId();
}

// The store is changed on the ticking thread only; elsewhere the call is
// asserted and does nothing.
bool onTickingThread(void)
{
	bool onIt = isTickingThread();
	assertmsg(onIt, "Alerts are changed on the ticking thread only");
	return onIt;
}

// Takes ownership of text, which must come from the heap. It can be called from any thread: the
// entry is built outside the lock and only the push is guarded.
void queueDeferred(const char *key, char *text, int level, int category)
{
	DeferredAlert *d = (DeferredAlert *)hkCalloc(1, sizeof(DeferredAlert));
	d->key = poolKey(key ? key : "");
	d->text = text;
	d->level = level;
	d->category = category;
	deferredLockInit();
	EnterCriticalSection(&sAlertsCriticalSection);
	eaPush(&sDeferred, d);
	LeaveCriticalSection(&sAlertsCriticalSection);
}

void autoGroupingAlertCB(TimedCallback *, float, void *userData)
{
	AutoGroupingAlert *g = (AutoGroupingAlert *)userData;
	// Taken out of the table before raising. If a callback of this alert groups another text under
	// the same key, it starts a new group instead of adding to the one about to be freed.
	stashRemovePointer(s.groups, g->key, NULL);
	char *text = NULL;
	// Three grouped texts a, b and c give "3 alerts autogrouped:" followed by a, b and c on lines
	// of their own.
	estrConcatf(&text, "%d alerts autogrouped:\n%s", g->count, g->fullString ? g->fullString : "");
	TriggerAlert(g->key, text, g->level, g->category, 0, 0, 0, 0, 0, NULL, 0, __FILE__, __LINE__);
	estrDestroy(&text);
	estrDestroy(&g->fullString);
	hkFree(g);
}

// Raises one alert for each pairing of the two levels and two categories, to load the store and
// its callbacks.
void spamAlertsCB(TimedCallback *, float, void *)
{
	static const struct { const char *key; int level, category; } kSpam[] = {
		{"SPAM1", ALERTLEVEL_CRITICAL, ALERTCATEGORY_NETOPS},
		{"SPAM2", ALERTLEVEL_CRITICAL, ALERTCATEGORY_GAMEPLAY},
		{"SPAM3", ALERTLEVEL_WARNING, ALERTCATEGORY_NETOPS},
		{"SPAM4", ALERTLEVEL_WARNING, ALERTCATEGORY_GAMEPLAY},
	};
	for (const auto &k : kSpam)
		TriggerAlert(k.key, "This is horrible spam", k.level, k.category, 0, 0, 0, 0, 0, NULL, 0, __FILE__, __LINE__);
}


} // namespace

// ---- Well-known keys ---------------------------------------------------------------------

const char *ALERTKEY_GAMESERVERNEVERSTARTED;
const char *ALERTKEY_GAMESERVERNOTRESPONDING;
const char *ALERTKEY_GAMESERVERRUNNINGSLOW;
const char *ALERTKEY_KILLINGNONRESPONSIVEGAMESERVER;
const char *ALERTKEY_UGCEDIT_GAMESERVERNOTRESPONDING;
const char *ALERTKEY_UGCEDIT_GAMESERVERRUNNINGSLOW;
const char *ALERTKEY_UGCEDIT_KILLINGNONRESPONSIVEGAMESERVER;
const char *ALERTKEY_EMAILSENDINGFAILED;
const char *ALERTKEY_VERSIONMISMATCH;
const char *ALERTKEY_VERSIONMISMATCH_REJECT;

// Interned once at start-up, so code that uses a key holds a single shared pointer for it.
static void alertsInternKeys(void)
{
	ALERTKEY_GAMESERVERNEVERSTARTED = allocAddStaticString("GAMESERVERNEVERSTARTED");
	ALERTKEY_GAMESERVERNOTRESPONDING = allocAddStaticString("GAMESERVERNOTRESPONDING");
	ALERTKEY_GAMESERVERRUNNINGSLOW = allocAddStaticString("GAMESERVERRUNNINGSLOW");
	ALERTKEY_KILLINGNONRESPONSIVEGAMESERVER = allocAddStaticString("KILLINGNONRESPONSIVEGAMESERVER");
	ALERTKEY_UGCEDIT_GAMESERVERNOTRESPONDING = allocAddStaticString("UGCEDIT_GAMESERVERNOTRESPONDING");
	ALERTKEY_UGCEDIT_GAMESERVERRUNNINGSLOW = allocAddStaticString("UGCEDIT_GAMESERVERRUNNINGSLOW");
	ALERTKEY_UGCEDIT_KILLINGNONRESPONSIVEGAMESERVER = allocAddStaticString("UGCEDIT_KILLINGNONRESPONSIVEGAMESERVER");
	ALERTKEY_EMAILSENDINGFAILED = allocAddStaticString("EMAILSENDINGFAILED");
	ALERTKEY_VERSIONMISMATCH = allocAddStaticString("VERSIONMISMATCH");
	ALERTKEY_VERSIONMISMATCH_REJECT = allocAddStaticString("VERSIONMISMATCH_REJECT");
}
AUTO_RUN(alertsInternKeys, 10);

// ---- Raising -----------------------------------------------------------------------------

static void storeTrigger(const char *key, const char *text, int level, int category, int lifespan, int objType,
	int objId, int serverType, int serverId, const char *machineName, int errorId, const char *file, int line)
{
	// Raised on a worker thread (a writer's retry loop, say): the ticking
	// thread raises it with the deferred ones.
	if (!isTickingThread()) {
		// Only key, text, level and category survive the move. Lifespan, object, server, machine
		// name, error ID and the source position are dropped, and the alert is raised later
		// without a lifespan.
		queueDeferred(key, dupText(text ? text : ""), level, category);
		return;
	}
	// Type 0 means no object was given, so the alert is about the program itself. The ID is
	// replaced together with the type, as an ID means nothing without its own type.
	if (!objType) {
		objType = (int)GetAppGlobalType();
		objId = (int)GetAppGlobalID();
	}
	if (!serverType) {
		serverType = (int)GetAppGlobalType();
		serverId = (int)GetAppGlobalID();
	}
	char made[300];
	if (!key || !key[0]) {
		quick_sprintf(made, sizeof(made), "UNSPEC_%s_%d", fileNameOnly(file), line);
		key = made;
	}
	// Pooling also matters for lifetime here: made is on the stack, while the list and the alert
	// keep the key pointer.
	key = poolKey(key);
	char *madeText = NULL;
	if (!text || !text[0]) {
		estrConcatf(&madeText, "Unspecified alert from %s(%d)", file ? file : "", line);
		text = madeText;
	}
	level = clampLevel(level);
	if (category < 0 || category >= ALERTCATEGORY_COUNT)
		category = ALERTCATEGORY_NETOPS;
	if (lifespan < 0)
		lifespan = 0;

	// Must come before the first use of the tables below, as the first alert of the program may be
	// what creates them.
	alertsInit();
	announce(key, text, file, line);
	for (int i = 0; i < s.preHookCount; i++) {
		// The first hook that returns true swallows the alert. Nothing is stored, counted or
		// logged, no UID is used and later hooks are not asked.
		if (s.preHooks[i](key, text, level, category, lifespan, objType, objId, serverType, serverId, machineName,
				errorId)) {
			estrDestroy(&madeText);
			return;
		}
	}
	uint32_t now = alertsNow();
	// An alert with a lifespan stands for a condition that may still hold. Raising it again with
	// the same key, level, category, object, server, error ID and text only renews its time, so
	// the list does not grow and the triggered callbacks do not run again. A changed text, such as
	// one with a new number in it, makes a new alert.
	if (lifespan) {
		void *found = NULL;
		if (stashFindPointer(s.byKey, key, &found)) {
			KeyedAlertList *list = (KeyedAlertList *)found;
			// Newest first, as the alert being renewed is most likely near the end.
			for (int i = eaSize(&list->ppAlerts) - 1; i >= 0; i--) {
				Alert *a = list->ppAlerts[i];
				if (a->eLevel == level && a->eCategory == category &&
					a->eContainerTypeOfObject == objType && a->iIDOfObject == (uint32_t)objId &&
					a->eContainerTypeOfServer == serverType && a->iIDOfServer == (uint32_t)serverId &&
					a->iErrorID == errorId && !strcmp(a->pString, text)) {
					a->iMostRecentHappenedTime = now;
					estrDestroy(&madeText);
					return;
				}
			}
		}
	}

	Alert *a = (Alert *)hkCalloc(1, sizeof(Alert));
	a->pKey = key;
	a->pString = strdup(text);
	a->eLevel = level;
	a->eCategory = category;
	a->iMostRecentHappenedTime = now;
	a->iLifespan = lifespan;
	a->eContainerTypeOfObject = objType;
	a->iIDOfObject = (uint32_t)objId;
	a->eContainerTypeOfServer = serverType;
	a->iIDOfServer = (uint32_t)serverId;
	a->iPidOfServer = (uint32_t)GetCurrentProcessId();
	a->iErrorID = errorId;
	a->pPatchVersion = dupText(getBuildVersionText());
	assignUID(a);
	// Asked for only when the caller gave no name. The other fields are filled in by now because
	// the function is handed the alert itself.
	a->pMachineName = dupText(machineName ? machineName : GetMachineNameForAlert(a));
	// Only here, since text may point into madeText until the strdup above has copied it.
	estrDestroy(&madeText);
	storeAlert(a);
}

// Stores a copy of a filled-in alert, and the caller keeps its own. Unlike storeTrigger it does
// not pass the work to the ticking thread: a call from elsewhere is asserted and dropped.
static void storeTriggerByStruct(const Alert *in)
{
	if (!in || !onTickingThread())
		return;
	alertsInit();
	const char *key = poolKey(in->pKey ? in->pKey : "");
	const char *text = in->pString ? in->pString : "";
	int lifespan = in->iLifespan;
	// Lifespans are refused here: the alert is reported and still stored, but as one that does not
	// expire. This path also has no search for a matching alert to renew, so each call adds one.
	if (lifespan) {
		ErrorDetailsf("BAD_ALERT_LIFESPAN");
		Errorf(1, __FILE__, __LINE__,
			"Someone tried to trigger a lifespan alert (key %s) via TriggerAlertByStruct, not allowed", key);
		lifespan = 0;
	}
	announce(key, text, __FILE__, __LINE__);
	int level = clampLevel(in->eLevel);
	int category = in->eCategory >= 0 && in->eCategory < ALERTCATEGORY_COUNT ? in->eCategory : ALERTCATEGORY_NETOPS;
	for (int i = 0; i < s.preHookCount; i++)
		if (s.preHooks[i](key, text, level, category, lifespan, in->eContainerTypeOfObject, (int)in->iIDOfObject,
				in->eContainerTypeOfServer, (int)in->iIDOfServer, in->pMachineName, in->iErrorID))
			return;
	Alert *a = (Alert *)hkCalloc(1, sizeof(Alert));
	*a = *in;
	a->pKey = key;
	a->eLevel = level;
	a->eCategory = category;
	a->iLifespan = 0;
	a->pList = NULL;
	// The structure copy above left these pointers shared with the caller. Each one is replaced by
	// a copy of its own, because destroyAlert frees them all.
	a->pVNC = dupText(in->pVNC);
	a->pString = strdup(text);
	a->pMachineName = dupText(in->pMachineName);
	a->pMapName = dupText(in->pMapName);
	a->pErrorLink = dupText(in->pErrorLink);
	a->pCommand1 = dupText(in->pCommand1);
	a->pCommand2 = dupText(in->pCommand2);
	a->pCommand3 = dupText(in->pCommand3);
	a->pCommand4 = dupText(in->pCommand4);
	a->pPatchVersion = dupText(in->pPatchVersion);
	a->iMostRecentHappenedTime = alertsNow();
	// Replaces any UID copied from the caller, so the new alert has a number of its own in the
	// table.
	assignUID(a);
	storeAlert(a);
}

// Always queues, even on the ticking thread. The alert is raised by alertsUpdateDeferred once
// SystemIsReadyForAlerts agrees.
static void storeDeferred(const char *key, const char *text, int level, int category)
{
	alertsInit();
	queueDeferred(key, dupText(text ? text : ""), level, category);
}

// Collects texts under a key and raises them as one alert after the delay. Off the ticking thread
// there is no grouping: each text is deferred as an alert of its own.
static void storeAutoGroup(const char *key, int level, int category, int delaySeconds, const char *text)
{
	if (!isTickingThread()) {
		queueDeferred(key, dupText(text ? text : ""), level, category);
		return;
	}
	alertsInit();
	const char *pooled = poolKey(key ? key : "");
	void *found = NULL;
	AutoGroupingAlert *g;
	// The first call for a key sets the level, the category and the delay. Later calls only add
	// their text, so with delays of 10 and then 60 seconds the group is still raised 10 seconds
	// after the first.
	if (stashFindPointer(s.groups, pooled, &found)) {
		g = (AutoGroupingAlert *)found;
	} else {
		g = (AutoGroupingAlert *)hkCalloc(1, sizeof(AutoGroupingAlert));
		g->key = pooled;
		g->level = level;
		g->category = category;
		stashAddPointer(s.groups, pooled, g, false);
		// Registered once per group. The group is passed as the user data, so it must stay
		// allocated until the callback has run.
		TimedCallback_Run(autoGroupingAlertCB, g, (float)(delaySeconds > 0 ? delaySeconds : 0), "Run:AutoGroupingAlertCB");
	}
	estrAppend2(&g->fullString, text ? text : "");
	estrAppend2(&g->fullString, "\n");
	g->count++;
}

// The order of the functions must match the fields of AlertsBackend.
static const AlertsBackend kBackend = {storeTrigger, storeTriggerByStruct, storeDeferred, storeAutoGroup};

const AlertsBackend *alertListsBackend(void)
{
	return &kBackend;
}

// ---- Callbacks and queries ---------------------------------------------------------------

// The two fixed lists of functions: added once, kept in order.
template <typename F, int N> static void fnListAdd(F (&list)[N], int &count, F fn, const char *full)
{
	for (int i = 0; i < count; i++)
		if (list[i] == fn)
			return;
	// With 16 places, a seventeenth different function is asserted and left out, and the list
	// stays as it was. Adding a function twice returns above, so it does not run twice per alert.
	assertmsg(count < N, full);
	if (fn && count < N)
		list[count++] = fn;
}

template <typename F, int N> static void fnListRemove(F (&list)[N], int &count, F fn)
{
	for (int i = 0; i < count; i++)
		if (list[i] == fn) {
			// Closes the gap by moving the rest down, so the remaining functions keep the order in
			// which they were added.
			memmove(&list[i], &list[i + 1], (size_t)(count - i - 1) * sizeof(fn));
			count--;
			return;
		}
}

void alertsAddTriggeredCallback(AlertTriggeredCallback fn)
{
	fnListAdd(s.triggered, s.triggeredCount, fn, "Too many alert callbacks");
}

void alertsRemoveTriggeredCallback(AlertTriggeredCallback fn)
{
	fnListRemove(s.triggered, s.triggeredCount, fn);
}

void alertsAddPreTriggerHook(AlertPreTriggerHook fn)
{
	fnListAdd(s.preHooks, s.preHookCount, fn, "Too many alert hooks");
}

void alertsRemovePreTriggerHook(AlertPreTriggerHook fn)
{
	fnListRemove(s.preHooks, s.preHookCount, fn);
}

// A single slot, not a list: a new function replaces the last one and null turns the callback off.
void alertsSetLifespanRemovedCallback(AlertTriggeredCallback fn)
{
	s.lifespanRemoved = fn;
}

// Removes the alert on the next pass, within about a second, instead of at once. This suits code
// that still holds the alert or is walking its list.
void alertsQueueAcknowledge(uint32_t uid)
{
	queueAcknowledge(uid);
}

// The pointer is good only until the alert is removed. Code that keeps a reference for longer
// should hold the UID and look it up again.
Alert *alertsFindByUID(uint32_t uid)
{
	void *found = NULL;
	if (!s.byUID || !uid || !stashIntFindPointer(s.byUID, (int)uid, &found))
		return NULL;
	return (Alert *)found;
}

// Removes one alert at once and returns false if there is none with that UID, so acknowledging the
// same one twice does no harm.
bool alertsAcknowledgeById(uint32_t uid)
{
	if (!onTickingThread())
		return false;
	Alert *a = alertsFindByUID(uid);
	if (!a)
		return false;
	int i = indexInList(a);
	if (i < 0)
		return false;
	removeAt(a->pList, i);
	return true;
}

KeyedAlertList *alertsFindList(const char *key)
{
	void *found = NULL;
	if (!s.byKey || !key || !stashFindPointer(s.byKey, key, &found))
		return NULL;
	return (KeyedAlertList *)found;
}

void alertsRemoveAllWithKey(const char *key)
{
	if (!onTickingThread())
		return;
	KeyedAlertList *list = alertsFindList(key);
	// Removes from the end so that nothing has to be shifted. The list itself stays, with its
	// totals.
	while (list && eaSize(&list->ppAlerts))
		removeAt(list, eaSize(&list->ppAlerts) - 1);
}

int alertsCountForKey(const char *key)
{
	KeyedAlertList *list = alertsFindList(key);
	return list ? eaSize(&list->ppAlerts) : 0;
}

// ALERTLEVEL_COUNT, one past the last level, asks for all levels together. Any other value out of
// range gives 0.
int alertsGetActiveCount(int level)
{
	if (level == ALERTLEVEL_COUNT)
		return s.activeTotal;
	return level >= 0 && level < ALERTLEVEL_COUNT ? s.activeByLevel[level] : 0;
}

int alertsGetTotalCount(int level)
{
	// Adds up levels 0 to 2 by name, so the sum covers exactly these three.
	if (level == ALERTLEVEL_COUNT)
		return s.everByLevel[0] + s.everByLevel[1] + s.everByLevel[2];
	return level >= 0 && level < ALERTLEVEL_COUNT ? s.everByLevel[level] : 0;
}

// Renews the newest alert that matches key, object and server, whatever its level or text. The
// defaults must stay the same as in storeTrigger, or an alert raised with type 0 would not be
// found by a touch with type 0.
bool alertsTouch(const char *key, int objType, int objId, int serverType, int serverId)
{
	if (!onTickingThread())
		return false;
	if (!objType) {
		objType = (int)GetAppGlobalType();
		objId = (int)GetAppGlobalID();
	}
	if (!serverType) {
		serverType = (int)GetAppGlobalType();
		serverId = (int)GetAppGlobalID();
	}
	KeyedAlertList *list = alertsFindList(key);
	if (!list)
		return false;
	for (int i = eaSize(&list->ppAlerts) - 1; i >= 0; i--) {
		Alert *a = list->ppAlerts[i];
		if (a->eContainerTypeOfObject == objType && a->iIDOfObject == (uint32_t)objId &&
			a->eContainerTypeOfServer == serverType && a->iIDOfServer == (uint32_t)serverId) {
			a->iMostRecentHappenedTime = alertsNow();
			return true;
		}
	}
	return false;
}

// Hands out the store's own array, which moves or changes when a new key appears. Callers should
// not keep it across a raise.
KeyedAlertList *const *alertsGetLists(int *count)
{
	if (count)
		*count = eaSize(&s.lists);
	return s.lists;
}

// Brings the four window fields up to date. They are not kept current between calls, as they
// change with time even when no alert arrives.
void alertsUpdateListCounts(KeyedAlertList *list)
{
	if (!list || !list->pCounter)
		return;
	uint32_t now = alertsNow();
	list->LastMinute = eventCounterGet(list->pCounter, EVENTCOUNT_LASTFULLMINUTE, now);
	list->Last15Minutes = eventCounterGet(list->pCounter, EVENTCOUNT_LASTFULL15MINUTES, now);
	list->LastHour = eventCounterGet(list->pCounter, EVENTCOUNT_LASTFULLHOUR, now);
	list->LastDay = eventCounterGet(list->pCounter, EVENTCOUNT_LASTFULLDAY, now);
}

// The window counts are computed whenever a list is written out: before a
// text or binary write (3, 5), when its dictionary hands it out (8) and for
// the monitor's pages (9).
static int keyedAlertListFixup(KeyedAlertList *list, int eventType, void *extra)
{
	(void)extra;
	if (list && (eventType == 3 || eventType == 5 || eventType == 8 || eventType == 9))
		alertsUpdateListCounts(list);
	return 1;
}
AUTO_FIXUPFUNC(keyedAlertListFixup, KeyedAlertList);

// ---- Periodic passes ---------------------------------------------------------------------

void alertsUpdateLifespans(void)
{
	if (!onTickingThread())
		return;
	uint32_t now = alertsNow();
	for (int l = 0; l < eaSize(&s.lists); l++) {
		KeyedAlertList *list = s.lists[l];
		// Backwards, because removeAt shifts the alerts behind the removed one. Going forwards
		// would skip the one that moves into its place.
		for (int i = eaSize(&list->ppAlerts) - 1; i >= 0; i--) {
			Alert *a = list->ppAlerts[i];
			// 64-bit sum: a lifespan near the top of the range never wraps round to "expired".
			if (a->iLifespan && (uint64_t)a->iMostRecentHappenedTime + (uint64_t)a->iLifespan < (uint64_t)now)
				removeAt(list, i);
		}
	}
}

void alertsAcknowledgeQueued(void)
{
	if (!onTickingThread())
		return;
	uint32_t *queue = s.ackQueue;
	int count = s.ackCount;
	// The queue is detached before the loop, because a removal callback may queue more. Those go
	// into a new array for the next pass, instead of growing this one while it is being read.
	s.ackQueue = NULL;
	s.ackCount = s.ackCap = 0;
	for (int i = 0; i < count; i++)
		alertsAcknowledgeById(queue[i]);
	hkFree(queue);
}

void alertsUpdateDeferred(void)
{
	if (!onTickingThread())
		return;
	// Until the system is ready the entries stay queued, and the next pass asks again.
	if (!sDeferred || !SystemIsReadyForAlerts())
		return;
	deferredLockInit();
	EnterCriticalSection(&sAlertsCriticalSection);
	// The whole array is taken under the lock and raised outside it. Worker threads are not held
	// up by hooks and logging, and an alert deferred by a callback lands in a new array instead of
	// the one being walked.
	DeferredAlert **taken = sDeferred;
	sDeferred = NULL;
	LeaveCriticalSection(&sAlertsCriticalSection);
	for (int i = eaSize(&taken) - 1; i >= 0; i--) {
		DeferredAlert *d = taken[i];
		// Runs on the ticking thread, so storeTrigger stores the alert now and does not send it
		// back to the queue. The entry's text is freed only after this.
		TriggerAlert(d->key, d->text, d->level, d->category, 0, 0, 0, 0, 0, NULL, 0, __FILE__, __LINE__);
		hkFree(d->text);
		hkFree(d);
	}
	eaDestroy(&taken);
}

// Keeps just the newest alert of each key. Duplicate here means the same key: alerts that differ
// in text, level or object are removed too. The oldest is at index 0, so removing there leaves the
// last one.
AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_EXTERN_C;
void AcknowledgeAllDuplicateAlerts(void)
{
	if (!onTickingThread())
		return;
	for (int l = 0; l < eaSize(&s.lists); l++) {
		KeyedAlertList *list = s.lists[l];
		while (eaSize(&list->ppAlerts) > 1)
			removeAt(list, 0);
	}
}

// ---- Commands ----------------------------------------------------------------------------

AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_CATEGORY(debug) ACMD_EXTERN_C;
void TestTriggerAlert(const char *levelName, const char *categoryName, ACMD_SENTENCE const char *text)
{
	int level = alertLevelFromName(levelName);
	int category = alertCategoryFromName(categoryName);
	TriggerAlert("TESTALERT", text, level < 0 ? ALERTLEVEL_WARNING : level,
		category < 0 ? ALERTCATEGORY_NETOPS : category, 0, 0, 0, 0, 0, getHostName(), 0, __FILE__, __LINE__);
}

// Uses the key as the text as well. An empty key takes both fallbacks of storeTrigger.
AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_CATEGORY(debug) ACMD_EXTERN_C;
void TestAlertWithKey(const char *key)
{
	TriggerAlert(key, key, ALERTLEVEL_CRITICAL, ALERTCATEGORY_NETOPS, 0, 0, 0, 0, 0, NULL, 0, __FILE__, __LINE__);
}

// Raises the four test alerts ten times a second. A second call changes nothing while the callback
// is in place, and only alertsResetForTest takes it away.
AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_EXTERN_C;
void BeginSpammingAlerts(void)
{
	if (!s.spam)
		s.spam = TimedCallback_Add(spamAlertsCB, NULL, 0.1f, "Add:spamAlerts");
}

// Queues ten alerts, alternating 0 and 1 as the first argument, which all appear together at a
// later deferred pass.
AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_EXTERN_C;
void TestDeferredAlerts(void)
{
	for (int i = 0; i < 10; i++)
		ErrorOrAlertDeferred(i & 1, "TEST_DEFERRED_ALERT", "this is test alert %d", i);
}

// ---- State-based alerts ------------------------------------------------------------------

static StashTable firstTrueTable(void)
{
	// Deep-copied keys are needed because the object names belong to the caller:
	// StateBasedAlerts_Process frees them right after the check, while the table lasts into the
	// next pass.
	return stashTableCreateWithStringKeys(8, StashDeepCopyKeys_ReleaseOnRemove);
}

// Called when a condition holds. It raises the alert once the condition has held for
// iTimeBeforeTriggering seconds and returns whether it raised. With 60 seconds and a first time of
// 1000, a check at 1059 returns false and one at 1060 raises.
bool StateBasedAlerts_Check(StateBasedAlert *alert, const char *objectName, uint32_t now, const char *text,
	int objType, int objId)
{
	if (!alert)
		return false;
	if (alert->iTimeBeforeTriggering > 0) {
		uint32_t first = now;
		if (objectName) {
			int stored = 0;
			if (!alert->firstTrueCurrent)
				alert->firstTrueCurrent = firstTrueTable();
			// The time is looked up in this pass first and then in the last one, and written into
			// this pass's table. An object whose condition fails in a pass is not carried over, so
			// its wait starts again from zero.
			if (stashFindIntFull(alert->firstTrueCurrent, objectName, &stored) ||
				(alert->firstTruePrevious && stashFindIntFull(alert->firstTruePrevious, objectName, &stored)))
				first = (uint32_t)stored;
			stashAddInt(alert->firstTrueCurrent, objectName, (int)first, true);
		} else {
			if (!alert->iFirstTrueTime) {
				// Zero means not yet true, so a clock reading of 0 is stored as 1.
				alert->iFirstTrueTime = now ? now : 1;
				return false;
			}
			first = alert->iFirstTrueTime;
		}
		// The first test guards the unsigned subtraction: if the clock went back, now - first
		// would wrap to a huge number and raise at once.
		if (now < first || now - first < (uint32_t)alert->iTimeBeforeTriggering)
			return false;
	}
	// Without a lifespan of its own the alert lives for two check periods. Checked every 5 seconds
	// it gets 10, so it outlasts a single missed check, is renewed while the condition holds and
	// disappears soon after it ends.
	int lifespan = alert->iLifeSpan ? alert->iLifeSpan : 2 * alert->iCheckFrequency;
	TriggerAlert(alert->pAlertKey, text ? text : alert->pAlertString, alert->eLevel, alert->eCategory, lifespan,
		objType, objId, 0, 0, NULL, 0, alert->pFileName ? alert->pFileName : __FILE__, 0);
	return true;
}

// Ends a pass over named objects: this pass's table becomes the previous one. It must run once
// after all the checks of a pass, as two calls in a row would drop every recorded time.
void StateBasedAlerts_EndPass(StateBasedAlert *alert)
{
	if (!alert)
		return;
	if (alert->firstTruePrevious)
		stashTableDestroy(alert->firstTruePrevious);
	alert->firstTruePrevious = alert->firstTrueCurrent;
	alert->firstTrueCurrent = NULL;
}

// The counterpart of StateBasedAlerts_Check for a condition without objects. Named objects need no
// such call, since being absent from a pass resets them.
void StateBasedAlerts_ConditionFalse(StateBasedAlert *alert)
{
	if (alert)
		alert->iFirstTrueTime = 0;
}

// Drops the recorded times and the compiled expression. The alert can still be used afterwards:
// the tables and the expression are made again when next needed.
void StateBasedAlerts_ClearTimes(StateBasedAlert *alert)
{
	if (!alert)
		return;
	if (alert->firstTruePrevious)
		stashTableDestroy(alert->firstTruePrevious);
	if (alert->firstTrueCurrent)
		stashTableDestroy(alert->firstTrueCurrent);
	alert->firstTruePrevious = alert->firstTrueCurrent = NULL;
	alert->iFirstTrueTime = 0;
	exprDestroy(alert->pExpr);
	alert->pExpr = NULL;
}

static StateBasedAlertEvaluator sEvaluator;
static StateBasedAlertContextSetup sContextSetups[16];
static int sContextSetupCount;
// One group for each check frequency, each with its own timed callback that holds a pointer to it.
// A group therefore stays allocated across reloads, even when it has no alerts.
static StateBasedAlertList **sStateLists; // EArray
static bool sStateLoaded;

void StateBasedAlerts_SetEvaluator(StateBasedAlertEvaluator fn)
{
	sEvaluator = fn;
}

// Each setup is run on every new context. Null, repeated and surplus functions are ignored without
// an assertion, unlike in fnListAdd.
void StateBasedAlerts_AddContextSetup(StateBasedAlertContextSetup fn)
{
	for (int i = 0; i < sContextSetupCount; i++)
		if (sContextSetups[i] == fn)
			return;
	if (fn && sContextSetupCount < (int)(sizeof(sContextSetups) / sizeof(sContextSetups[0])))
		sContextSetups[sContextSetupCount++] = fn;
}

StateBasedAlertContextSetup const *StateBasedAlerts_GetContextSetups(int *count)
{
	if (count)
		*count = sContextSetupCount;
	return sContextSetups;
}

StateBasedAlertList *const *StateBasedAlerts_GetLists(int *count)
{
	if (count)
		*count = eaSize(&sStateLists);
	return sStateLists;
}

static void stateBasedProcessCB(TimedCallback *, float, void *userData)
{
	StateBasedAlerts_Process((StateBasedAlertList *)userData);
}

// Destroyed (6): the compiled expression and the first-true times, which
// the field table does not hold, go with the alert.
static int stateBasedAlertFixup(StateBasedAlert *alert, int eventType, void *extra)
{
	(void)extra;
	if (alert && eventType == 6)
		StateBasedAlerts_ClearTimes(alert);
	return 1;
}
AUTO_FIXUPFUNC(stateBasedAlertFixup, StateBasedAlert);

static void destroyStateBasedAlert(StateBasedAlert *a)
{
	StructDestroy(parse_StateBasedAlert, a);
}

// Reads the alert files and sorts the alerts into groups by frequency. The file list ends with a
// null entry. A file that cannot be read is reported and skipped while the others are still
// loaded, and the result is then false.
bool StateBasedAlerts_Load(const char *folder, const char *const *files, bool reload, char **errorText)
{
	// Once a load has started, later calls without reload return true and read nothing.
	if (sStateLoaded && !reload)
		return true;
	if (!onTickingThread())
		return false;
	sStateLoaded = true;
	// A reload replaces every alert; the groups and their timers stay.
	for (int l = 0; l < eaSize(&sStateLists); l++) {
		StateBasedAlertList *list = sStateLists[l];
		for (int i = 0; i < eaSize(&list->alert); i++)
			destroyStateBasedAlert(list->alert[i]);
		eaDestroy(&list->alert);
	}
	bool allRead = true;
	for (int f = 0; files && files[f]; f++) {
		char *path = NULL;
		if (folder && folder[0])
			estrConcatf(&path, "%s/%s", folder, files[f]);
		else
			estrConcatf(&path, "%s", files[f]);
		StateBasedAlertFile *file = (StateBasedAlertFile *)StructCreate(parse_StateBasedAlertFile);
		char *errors = NULL;
		if (!ParserReadTextFileWithErrorString(path, parse_StateBasedAlertFile, file, 0, &errors)) {
			allRead = false;
			// A caller that passes errorText gets all the messages joined there. Otherwise each
			// failure is raised as an alert.
			if (errorText)
				estrConcatf(errorText, "Text Parser error while reading %s: %s", path, errors ? errors : "");
			else
				TriggerAlertf("STATEBASEDALERT_ERROR", ALERTLEVEL_WARNING, ALERTCATEGORY_NETOPS, 0, 0, 0, 0, 0, NULL, 0,
					__FILE__, __LINE__, "Text Parser error while reading %s: %s", path, errors ? errors : "");
		} else {
			for (int i = 0; i < eaSize(&file->ppAlerts); i++) {
				StateBasedAlert *a = file->ppAlerts[i];
				// The frequency picks the group and its timer interval, so a missing or negative
				// one becomes 5 seconds before the search below.
				if (a->iCheckFrequency <= 0)
					a->iCheckFrequency = 5;
				if (!a->pFileName)
					a->pFileName = strdup(path);
				StateBasedAlertList *list = NULL;
				for (int l = 0; l < eaSize(&sStateLists) && !list; l++)
					if (sStateLists[l]->CheckFrequency == a->iCheckFrequency)
						list = sStateLists[l];
				if (!list) {
					list = (StateBasedAlertList *)hkCalloc(1, sizeof(StateBasedAlertList));
					list->CheckFrequency = a->iCheckFrequency;
					eaPush(&sStateLists, list);
				}
				eaPush(&list->alert, a);
				// A group kept from an earlier load already has its callback. Adding another would
				// check its alerts twice per period.
				if (!list->TimedCallbackAdded) {
					TimedCallback_Add(stateBasedProcessCB, list, (float)list->CheckFrequency, "Add:StateBasedAlerts_Process");
					list->TimedCallbackAdded = true;
				}
			}
			// The array is emptied before the file structure is destroyed, or StructDestroy would
			// free the alerts that the groups now hold.
			eaDestroy(&file->ppAlerts); // the alerts now belong to their groups
		}
		StructDestroy(parse_StateBasedAlertFile, file);
		estrDestroy(&errors);
		estrDestroy(&path);
	}
	return allRead;
}

// AlertString with every "%s" replaced by the name and "%%" by "%"; any
// other conversion is kept as written (the format comes from a data file).
static void formatStateText(char **out, const char *format, const char *name)
{
	for (const char *p = format ? format : ""; *p; p++) {
		if (p[0] == '%' && p[1] == 's') {
			estrAppend2(out, name ? name : "");
			p++;
		} else if (p[0] == '%' && p[1] == '%') {
			estrAppend2(out, "%");
			p++;
		} else {
			char c[2] = {*p, 0};
			estrAppend2(out, c);
		}
	}
}

// The context of one pass over one alert: the "Alerts" function table and
// every registered setup.
static ExprContext *makeStateContext(void)
{
	// Built on first use and kept for the life of the program, while a context is made and
	// destroyed for each alert in each pass.
	static ExprFuncTable *funcs;
	if (!funcs) {
		funcs = exprFuncTableCreate("Alerts");
		exprFuncTableAddTag(funcs, "util");
		exprFuncTableAddTag(funcs, "alerts");
	}
	ExprContext *context = exprContextCreate(0);
	exprContextSetFuncTable(context, funcs);
	for (int i = 0; i < sContextSetupCount; i++)
		sContextSetups[i](context);
	return context;
}

// 1 holds, 0 does not, -1 the result is no integer.
static int evaluateExpression(StateBasedAlert *a, ExprContext *context, ParseTable *table, void *object)
{
	// Set before the expression is generated, so that "me" is already known to the context at that
	// point as well as during evaluation.
	if (object)
		exprContextSetPointerVar(context, "me", object, table, 1, 0, NULL);
	// Compiled once, at the first evaluation, and kept with the alert until
	// StateBasedAlerts_ClearTimes drops it.
	if (!a->pExpr) {
		a->pExpr = exprCreate();
		exprGenerateFromString(a->pExpr, context, a->pExpressionString ? a->pExpressionString : "", a->pFileName);
	}
	MultiVal answer = {};
	exprEvaluate(a->pExpr, context, &answer);
	if (answer.type != MULTI_INT)
		return -1;
	uint8_t ok = 0;
	return MultiValGetInt(&answer, &ok) != 0;
}

static int evaluateCondition(StateBasedAlert *a, ExprContext *context, const char *dictName, ParseTable *table,
	void *object)
{
	// A registered evaluator replaces the expression system completely, and the expression is then
	// not even compiled.
	int r = sEvaluator ? sEvaluator(a, dictName, object) : evaluateExpression(a, context, table, object);
	// A result that is no integer is asserted in development and otherwise counts as false, so a
	// bad expression does not raise its alert.
	if (r < 0) {
		devassertmsg(r >= 0, "Non-int type accessed as int");
		return 0;
	}
	return r != 0;
}

// One pass over a group. An alert without a dictionary is a single yes or no condition. One with a
// dictionary is evaluated for each object in it and can raise one alert per object.
void StateBasedAlerts_Process(StateBasedAlertList *list)
{
	if (!list || !onTickingThread())
		return;
	uint32_t now = alertsNow();
	// Backwards, because an alert with an unknown dictionary is removed from the list inside the
	// loop.
	for (int i = eaSize(&list->alert) - 1; i >= 0; i--) {
		StateBasedAlert *a = list->alert[i];
		const char *dict = a->pGlobObjType && a->pGlobObjType[0] ? a->pGlobObjType : NULL;
		if (!dict) {
			ExprContext *context = makeStateContext();
			if (evaluateCondition(a, context, NULL, NULL, NULL))
				StateBasedAlerts_Check(a, NULL, now, NULL, 0, 0);
			else
				StateBasedAlerts_ConditionFalse(a);
			exprContextDestroy(context);
			continue;
		}
		if (!resGetDictionary(dict)) {
			Errorf(1, __FILE__, __LINE__, "State Based Alert refers to unknown resource dictionary %s\n", dict);
			// Removed for good, so the error is reported once and not at every check. A reload
			// brings the alert back.
			eaRemove(&list->alert, i);
			destroyStateBasedAlert(a);
			continue;
		}
		// The objects that hold are gathered first: raising may add to the
		// dictionary being walked (the keyed lists are one).
		struct Held {
			char *name, *text;
			int type;
			uint32_t id;
		};
		Held *held = NULL;
		int heldCount = 0, heldCap = 0;
		ExprContext *context = makeStateContext();
		ParseTable *table = resDictGetParseTable(dict);
		ResourceIterator it;
		if (resInitIterator(dict, &it)) {
			const char *name = NULL;
			void *object = NULL;
			while (resIteratorGetNext(&it, &name, &object)) {
				if (!evaluateCondition(a, context, dict, table, object))
					continue;
				if (heldCount == heldCap) {
					heldCap = heldCap ? heldCap * 2 : 8;
					Held *grown = (Held *)hkCalloc((size_t)heldCap, sizeof(Held));
					if (heldCount)
						memcpy(grown, held, (size_t)heldCount * sizeof(Held));
					hkFree(held);
					held = grown;
				}
				Held *h = &held[heldCount++];
				char *verboseName = NULL, *text = NULL;
				// The readable name goes into the alert text and falls back to the plain one. The
				// plain name is kept in h->name, as the waiting time is recorded under it.
				if (!resGetVerboseObjectName(dict, name, &verboseName))
					estrCopy2(&verboseName, name);
				formatStateText(&text, a->pAlertString, verboseName);
				h->name = strdup(name ? name : "");
				h->text = strdup(text ? text : "");
				// The entry comes zeroed from hkCalloc, so an object for which no type is filled
				// in keeps type 0, and storeTrigger then uses the program's own type and ID.
				resFindGlobalTypeAndID(dict, name, &h->type, &h->id);
				estrDestroy(&text);
				estrDestroy(&verboseName);
			}
			resFreeIterator(&it);
		}
		// The evaluations are finished, so the context can go before any alert is raised. The loop
		// below works only on the copied names and texts.
		exprContextDestroy(context);
		for (int k = 0; k < heldCount; k++) {
			// True for each check past the waiting time, also when the alert was already there and
			// was only renewed. The function below is therefore called again at each such pass.
			if (StateBasedAlerts_Check(a, held[k].name, now, held[k].text, held[k].type, (int)held[k].id))
				StateBasedAlertJustTriggered(a, held[k].text, dict, held[k].name);
			hkFree(held[k].name);
			hkFree(held[k].text);
		}
		hkFree(held);
		// After all objects of this alert, so that the next pass can find the times recorded in
		// this one.
		StateBasedAlerts_EndPass(a);
	}
}

// ---- Test support ------------------------------------------------------------------------

void alertsSetClockForTest(uint32_t (*now)(void))
{
	sClock = now;
}

// Empties the store but leaves it initialised: the tables, the dictionaries and the three periodic
// timers stay. Lists and pending groups are taken out of their tables before they are freed, so no
// entry points at freed memory.
void alertsResetForTest(void)
{
	for (int l = 0; l < eaSize(&s.lists); l++) {
		KeyedAlertList *list = s.lists[l];
		while (eaSize(&list->ppAlerts))
			removeAt(list, eaSize(&list->ppAlerts) - 1);
		eaDestroy(&list->ppAlerts);
		if (list->pCounter)
			eventCounterDestroy(list->pCounter);
		if (s.byKey)
			stashRemovePointer(s.byKey, list->pKey, NULL);
		hkFree(list);
	}
	eaDestroy(&s.lists);
	hkFree(s.ackQueue);
	s.ackQueue = NULL;
	s.ackCount = s.ackCap = 0;
	if (s.groups) {
		for (;;) {
			const void *k = NULL;
			if (!stashGetCount(s.groups) || !stashGetKeyByIndex(s.groups, 0, &k))
				break;
			void *g = NULL;
			stashRemovePointer(s.groups, k, &g);
			if (g) {
				// The pending callbacks hold pointers to the groups, so they are removed before a
				// group is freed. The first round removes them all and later rounds find none.
				TimedCallback_RemoveByFunction(autoGroupingAlertCB);
				estrDestroy(&((AutoGroupingAlert *)g)->fullString);
				hkFree(g);
			}
		}
	}
	if (s.spam) {
		TimedCallback_Remove(s.spam);
		s.spam = NULL;
	}
	// Must come before the groups are freed below, as each callback has one of them as its user
	// data.
	TimedCallback_RemoveByFunction(stateBasedProcessCB);
	for (int l = 0; l < eaSize(&sStateLists); l++) {
		for (int i = 0; i < eaSize(&sStateLists[l]->alert); i++)
			destroyStateBasedAlert(sStateLists[l]->alert[i]);
		eaDestroy(&sStateLists[l]->alert);
		hkFree(sStateLists[l]);
	}
	eaDestroy(&sStateLists);
	sStateLoaded = false;
	sEvaluator = NULL;
	sContextSetupCount = 0;
	deferredLockInit();
	EnterCriticalSection(&sAlertsCriticalSection);
	for (int i = 0; i < eaSize(&sDeferred); i++) {
		hkFree(sDeferred[i]->text);
		hkFree(sDeferred[i]);
	}
	eaDestroy(&sDeferred);
	LeaveCriticalSection(&sAlertsCriticalSection);
	memset(s.activeByLevel, 0, sizeof(s.activeByLevel));
	memset(s.everByLevel, 0, sizeof(s.everByLevel));
	s.activeTotal = 0;
	s.preHookCount = 0;
	s.triggeredCount = 0;
	s.lifespanRemoved = NULL;
	// Zero means alertsInit has not run, and is left for it to set. Otherwise numbering starts
	// again at 1, which is possible because the UID table is now empty.
	if (s.nextUID)
		s.nextUID = 1;
	sClock = NULL;
}
