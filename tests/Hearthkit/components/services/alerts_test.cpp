// Alerts: keyed lists and counters, lifespans and their expiry, the per-key
// limit, deferred alerts, auto-grouping, alerts received as structs, the
// object log line, the commands and the ticking-thread rule.
#include <string.h>

#include <string>
#include <vector>

#include <windows.h>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_autoruns.h"
#include "hk_latelink.h"
#include "hk_printcapture.h"
#include "hk_tempfiles.h"
#include "alertlists.h"
#include "alertlists_h_ast.h"
#include "autostruct.h"
#include "cmdread.h"
#include "earray.h"
#include "error.h"
#include "expressioncontext.h"
#include "estring.h"
#include "GlobalTypes.h"
#include "ResourceInfo.h"
#include "logging.h"
#include "memtrack.h"
#include "stringcache.h"
#include "parsetableinfo.h"
#include "structmemory.h"
#include "textparser.h"
#include "textparserread.h"
#include "textparserwrite.h"
#include "timedcallback.h"
#include "timing.h"
#include "utils.h"

namespace {

// Every test in the fixture reads time from here, so a lifespan runs out when a test adds to this
// value and not when real time passes. TimedCallback_Tick is fed its own elapsed seconds and does
// not move it.
uint32_t gNow;
uint32_t fakeNow(void) { return gNow; }

// A copy of the alert's fields taken while the callback runs. Expectations can read it after the
// alert itself has expired or been acknowledged.
struct Seen {
	std::string key, text, machine;
	int level, category, lifespan;
	uint32_t uid;
};
// New alerts in the order they were triggered. A refresh adds no entry, so the size counts new
// alerts, and the stored UIDs later serve as arguments for the acknowledge calls.
std::vector<Seen> gSeen;
void onTriggered(Alert *a)
{
	// The machine name is checked because building a std::string from a null pointer is undefined.
	// Key and text go in unchecked: an alert raised with null for both already has its UNSPEC
	// defaults when it gets here.
	gSeen.push_back({a->pKey, a->pString, a->pMachineName ? a->pMachineName : "", a->eLevel, a->eCategory,
		a->iLifespan, a->iAlertUID});
}

std::vector<uint32_t> gLifespanRemoved;
void onLifespanRemoved(Alert *a) { gLifespanRemoved.push_back(a->iAlertUID); }

// A fresh module on a fake clock, its alerts recorded.
struct AlertsTest : testing::Test {
	void SetUp() override
	{
		// The reset goes first, so the clock and callbacks installed below belong to the new
		// state. The per-key limit test likewise installs the clock again after each of its
		// resets.
		alertsResetForTest();
		gNow = 100000;
		alertsSetClockForTest(fakeNow);
		gSeen.clear();
		gLifespanRemoved.clear();
		alertsAddTriggeredCallback(onTriggered);
		alertsSetLifespanRemovedCallback(onLifespanRemoved);
		gMaxAlertsPerKey = 25;
	}
	void TearDown() override
	{
		alertsResetForTest();
		// Tests lower this global to values such as 0, 1 or 2. It is put back by hand here so that
		// a lowered limit cannot reach a test outside the fixture.
		gMaxAlertsPerKey = 25;
	}
};

// With objId 0 the object type is passed as 0 as well, and the module then fills in the
// application's own type and id. Any other objId names an entity player. The category is NETOPS
// throughout, so tests that need another one call TriggerAlert directly.
void raise(const char *key, const char *text, int level = ALERTLEVEL_WARNING, int lifespan = 0, int objId = 0,
	int errorId = 0)
{
	TriggerAlert(key, text, level, ALERTCATEGORY_NETOPS, lifespan, objId ? GLOBALTYPE_ENTITYPLAYER : 0, objId, 0, 0,
		NULL, errorId, __FILE__, __LINE__);
}

TEST_F(AlertsTest, ARepeatWithinTheLifespanRefreshesAndTheUpdateAfterItRemoves)
{
	raise("LIFE", "disk slow", ALERTLEVEL_CRITICAL, 10);
	gNow += 6;
	raise("LIFE", "disk slow", ALERTLEVEL_CRITICAL, 10);  // refresh
	ASSERT_EQ(alertsCountForKey("LIFE"), 1);
	EXPECT_EQ(gSeen.size(), 1u) << "a refresh is no new alert";
	// The refresh moved the alert's time from 100000 to 100006. Expiry counts from this later
	// time, not from the first raise.
	EXPECT_EQ(alertsFindList("LIFE")->ppAlerts[0]->iMostRecentHappenedTime, gNow);
	// Anything that differs is another alert: text, level, object, error id.
	raise("LIFE", "disk slower", ALERTLEVEL_CRITICAL, 10);
	raise("LIFE", "disk slow", ALERTLEVEL_WARNING, 10);
	raise("LIFE", "disk slow", ALERTLEVEL_CRITICAL, 10, 7);
	raise("LIFE", "disk slow", ALERTLEVEL_CRITICAL, 10, 0, 3);
	// Without a lifespan every call is a new alert, and it never expires.
	raise("LIFE", "disk slow", ALERTLEVEL_CRITICAL, 0);
	raise("LIFE", "disk slow", ALERTLEVEL_CRITICAL, 0);
	// One refreshed alert, four variants that each differ in one property, and two without a
	// lifespan make 7. The eighth call was the refresh and does not count.
	EXPECT_EQ(alertsCountForKey("LIFE"), 7);
	// The UID is kept because the alert itself is gone after the expiry pass, and the lookup by
	// UID must then find nothing.
	uint32_t refreshed = alertsFindList("LIFE")->ppAlerts[0]->iAlertUID;

	gNow += 10;  // exactly the lifespan since the last time: still alive
	alertsUpdateLifespans();
	EXPECT_EQ(alertsCountForKey("LIFE"), 7);
	EXPECT_TRUE(gLifespanRemoved.empty());
	// The clock now stands at 100017, which is 11 seconds after the refresh at 100006. The age
	// must exceed the lifespan of 10, so all five alerts that have one leave in this pass.
	gNow += 1;
	alertsUpdateLifespans();
	EXPECT_EQ(alertsCountForKey("LIFE"), 2) << "only the two without lifespan stay";
	EXPECT_EQ(gLifespanRemoved.size(), 5u);
	EXPECT_EQ(alertsFindByUID(refreshed), nullptr);
	EXPECT_EQ(alertsGetActiveCount(ALERTLEVEL_CRITICAL), 2);
	EXPECT_EQ(alertsGetActiveCount(ALERTLEVEL_WARNING), 0);
	// Indexes 0 to 2 are the alert levels and index 3 is the sum over all of them. Total counts
	// are not lowered by expiry, while the active counts are.
	EXPECT_EQ(alertsGetTotalCount(3), 7) << "alerts ever raised keep counting";

	// alertsTouch refreshes the matching alert only.
	raise("TOUCH", "x", ALERTLEVEL_WARNING, 5, 9);
	gNow += 4;
	EXPECT_FALSE(alertsTouch("TOUCH", GLOBALTYPE_ENTITYPLAYER, 8, 0, 0));
	EXPECT_TRUE(alertsTouch("TOUCH", GLOBALTYPE_ENTITYPLAYER, 9, 0, 0));
	// This makes 8 seconds since the raise but 4 since the touch. With a lifespan of 5 the alert
	// survives the next pass only because the touch moved its time.
	gNow += 4;
	alertsUpdateLifespans();
	EXPECT_EQ(alertsCountForKey("TOUCH"), 1);
}

TEST_F(AlertsTest, TheTickRunsTheExpiryAcknowledgementAndDeferredPasses)
{
	raise("TICKED", "short", ALERTLEVEL_WARNING, 3);
	// With a limit of 2 the second raise under "QUEUED" already reaches it and queues the oldest
	// alert. The acknowledgement pass therefore leaves one of the two.
	gMaxAlertsPerKey = 2;
	raise("QUEUED", "a");
	raise("QUEUED", "b");
	TriggerAlertDeferred("LATER", ALERTLEVEL_WARNING, ALERTCATEGORY_NETOPS, "deferred");
	gNow += 4;
	// The alert is 4 seconds old with a lifespan of 3, yet still counted. Passing time removes
	// nothing by itself; an alert stays until the expiry pass runs.
	EXPECT_EQ(alertsCountForKey("TICKED"), 1);
	TimedCallback_Tick(5.0f, 1.0f);  // every pass is due
	EXPECT_EQ(alertsCountForKey("TICKED"), 0);
	EXPECT_EQ(alertsCountForKey("QUEUED"), 1);
	EXPECT_EQ(alertsCountForKey("LATER"), 1);
}

TEST_F(AlertsTest, AHugeLifespanNeverWrapsIntoExpiry)
{
	// Time plus lifespan wraps here: 0xfffffff0 + 0x7fffffff gives 0x7fffffef in 32 bits, which is
	// below the current 0xfffffff5. A check against that sum would expire the alert at once,
	// whereas the elapsed time is just 5 seconds.
	gNow = 0xfffffff0u;
	raise("LONG", "y", ALERTLEVEL_WARNING, 0x7fffffff);
	gNow += 5;
	alertsUpdateLifespans();
	EXPECT_EQ(alertsCountForKey("LONG"), 1);
}

TEST_F(AlertsTest, ThePerKeyLimitQueuesTheOldestForTheNextAcknowledgement)
{
	// A raise that brings the list to the limit queues the oldest alert, so limit - 1 remain once
	// the limit is reached. At limit 25, 24 raises queue nothing, the 25th queues one and 30
	// raises queue six, leaving 24. A limit of 1 leaves none, and 0 switches the limit off.
	struct {
		int limit, raised, left;
	} cases[] = {{25, 24, 24}, {25, 25, 24}, {25, 30, 24}, {3, 5, 2}, {1, 4, 0}, {0, 40, 40}};
	for (auto &c : cases) {
		// Each case needs its own reset: UIDs start again at 1 and the totals at 0, and the
		// expectations below are computed from that.
		alertsResetForTest();
		alertsSetClockForTest(fakeNow);
		gMaxAlertsPerKey = c.limit;
		for (int i = 0; i < c.raised; i++)
			raise("LIMIT", "again");
		EXPECT_EQ(alertsCountForKey("LIMIT"), c.raised) << "nothing leaves before the pass";
		alertsAcknowledgeQueued();
		KeyedAlertList *list = alertsFindList("LIMIT");
		ASSERT_EQ(eaSize(&list->ppAlerts), c.left) << c.limit << "/" << c.raised;
		// The newest stay.
		if (c.left) {
			// With UIDs counted from 1, the first survivor follows the ones removed. For 30 raised
			// and 24 left that is 30 - 24 + 1 = 7. A case that leaves nothing has no first
			// element, hence the condition around this line.
			EXPECT_EQ(list->ppAlerts[0]->iAlertUID, (uint32_t)(c.raised - c.left + 1)) << c.limit << "/" << c.raised;
		}
		EXPECT_EQ(list->CurActiveBySeverity[ALERTLEVEL_WARNING], c.left);
		// Acknowledging lowers the active counters only. The totals keep the number of alerts
		// raised, so they differ from the active count as soon as the pass removes something.
		EXPECT_EQ(list->TotalBySeverity[ALERTLEVEL_WARNING], c.raised);
		EXPECT_EQ(list->TotalCount, c.raised);
		EXPECT_EQ(alertsGetActiveCount(3), c.left);
	}
}

TEST_F(AlertsTest, AcknowledgementAndRemovalKeepTheCountersRight)
{
	raise("A", "one", ALERTLEVEL_CRITICAL);
	raise("A", "two", ALERTLEVEL_WARNING);
	raise("A", "three", ALERTLEVEL_NONE);
	raise("B", "four", ALERTLEVEL_WARNING);
	ASSERT_EQ(gSeen.size(), 4u);
	EXPECT_TRUE(alertsAcknowledgeById(gSeen[1].uid));
	EXPECT_FALSE(alertsAcknowledgeById(gSeen[1].uid)) << "already gone";
	EXPECT_FALSE(alertsAcknowledgeById(9999));
	alertsQueueAcknowledge(gSeen[0].uid);
	alertsQueueAcknowledge(gSeen[0].uid);  // twice is harmless
	alertsAcknowledgeQueued();
	// "two" left by its UID and "one" through the queue, so "three" is the alert that remains.
	// Queueing alone removes nothing; alertsAcknowledgeQueued does that.
	EXPECT_EQ(alertsCountForKey("A"), 1);
	EXPECT_EQ(alertsGetActiveCount(ALERTLEVEL_CRITICAL), 0);
	EXPECT_EQ(alertsGetActiveCount(ALERTLEVEL_NONE), 1);
	// "three" at level NONE and "four" under the other key make 2, so alerts of level NONE do
	// count in the overall number.
	EXPECT_EQ(alertsGetActiveCount(3), 2);
	alertsRemoveAllWithKey("A");
	alertsRemoveAllWithKey("NEVER");
	EXPECT_EQ(alertsCountForKey("A"), 0);
	ASSERT_NE(alertsFindList("A"), nullptr) << "lists stay";
	EXPECT_EQ(alertsGetActiveCount(3), 1);
	EXPECT_EQ(alertsGetTotalCount(ALERTLEVEL_WARNING), 2);

	for (int i = 0; i < 3; i++)
		raise("B", "dup");
	// Duplicates are judged by key and not by text. "B" holds "four" and three times "dup" at this
	// point, and "four" goes as well, leaving just the last one raised.
	AcknowledgeAllDuplicateAlerts();
	KeyedAlertList *b = alertsFindList("B");
	ASSERT_EQ(eaSize(&b->ppAlerts), 1);
	EXPECT_EQ(b->ppAlerts[0]->iAlertUID, gSeen.back().uid) << "the newest is kept";
	EXPECT_EQ(alertsCountForKey("A"), 0);
}

TEST_F(AlertsTest, StoredAlertsCarryTheirDefaultsAndPooledKeys)
{
	// A local array has an address of its own, so the pointer comparison below can succeed only if
	// the alert holds the pool's string and not the caller's.
	char key[] = "POOLED";
	TriggerAlert(key, "t", ALERTLEVEL_CRITICAL, ALERTCATEGORY_SECURITY, 0, 0, 0, 0, 0, NULL, 42, "a/b\\mod.c", 12);
	KeyedAlertList *list = alertsFindList("POOLED");
	ASSERT_NE(list, nullptr);
	Alert *a = list->ppAlerts[0];
	EXPECT_EQ(a->pKey, allocAddString("POOLED"));
	// The raise passed 0 for the object's type and id and for the server's type. Zero means "not
	// given" and is replaced by the values of the running application.
	EXPECT_EQ(a->eContainerTypeOfObject, (int)GetAppGlobalType());
	EXPECT_EQ(a->iIDOfObject, GetAppGlobalID());
	EXPECT_EQ(a->eContainerTypeOfServer, (int)GetAppGlobalType());
	EXPECT_STREQ(a->pMachineName, getHostName());
	EXPECT_EQ(a->iErrorID, 42);
	EXPECT_EQ(a->iMostRecentHappenedTime, gNow);
	EXPECT_STREQ(a->AlertUIDStringed, std::to_string(a->iAlertUID).c_str());
	ASSERT_NE(a->pPatchVersion, nullptr);
	EXPECT_EQ(alertsFindByUID(a->iAlertUID), a);
	// The two resource dictionaries find them by UID text and by key.
	EXPECT_EQ(resGetObject("Alerts", a->AlertUIDStringed), a);
	EXPECT_EQ(resGetObject("AlertLists", "POOLED"), list);
	EXPECT_EQ(resGetObject("Alerts", "999999"), nullptr);
	// The whole name must be a number. If reading stopped at the "x", this would return the alert
	// with UID 1, which exists here.
	EXPECT_EQ(resGetObject("Alerts", "1x"), nullptr);

	// Empty key and text get the raising position.
	TriggerAlert("", "", ALERTLEVEL_WARNING, 0, 0, 0, 0, 0, 0, "box7", 0, "src/x/thing.cpp", 88);
	TriggerAlert(NULL, NULL, ALERTLEVEL_WARNING, 0, 0, 0, 0, 0, 0, NULL, 0, "plain.c", 3);
	ASSERT_EQ(gSeen.size(), 3u);
	// The key takes the bare file name and the line, while the text below keeps the path as it was
	// passed. Null arguments are treated like empty ones, as the third alert shows.
	EXPECT_EQ(gSeen[1].key, "UNSPEC_thing.cpp_88");
	EXPECT_EQ(gSeen[1].text, "Unspecified alert from src/x/thing.cpp(88)");
	EXPECT_EQ(gSeen[1].machine, "box7");
	EXPECT_EQ(gSeen[2].key, "UNSPEC_plain.c_3");

	// Levels and categories out of range.
	TriggerAlert("RANGE", "r", 7, 9, -5, 0, 0, 0, 0, NULL, 0, __FILE__, __LINE__);
	// Values out of range are replaced and the alert is still raised: level 7 becomes WARNING,
	// category 9 becomes NETOPS and lifespan -5 becomes 0.
	EXPECT_EQ(gSeen.back().level, ALERTLEVEL_WARNING);
	EXPECT_EQ(gSeen.back().category, ALERTCATEGORY_NETOPS);
	EXPECT_EQ(gSeen.back().lifespan, 0);

	// The formatted form, any length.
	std::string big(5000, 'z');
	// The formatted text is 5002 characters long and must arrive whole, so formatting through a
	// small fixed buffer would fail here.
	TriggerAlertf("FMT", ALERTLEVEL_CRITICAL, ALERTCATEGORY_GAMEPLAY, 0, 0, 0, 0, 0, NULL, 0, __FILE__, __LINE__,
		"%s|%d", big.c_str(), 5);
	EXPECT_EQ(gSeen.back().text, big + "|5");
	EXPECT_EQ(gSeen.back().category, ALERTCATEGORY_GAMEPLAY);
	// This shorter form goes from the category straight to file and line, leaving out lifespan,
	// object, server, machine and error id.
	TriggerAlertf("SHORT", ALERTLEVEL_WARNING, ALERTCATEGORY_PROGRAMMER, __FILE__, __LINE__, "n=%d", 3);
	EXPECT_EQ(gSeen.back().text, "n=3");
	EXPECT_EQ(gSeen.back().category, ALERTCATEGORY_PROGRAMMER);
}

std::vector<std::string> gHookKeys;
// Returning true swallows the alert: it is not stored, and neither later hooks nor the triggered
// callbacks hear of it. The key is recorded before the answer, so a hook registered twice would
// show up as a repeated key.
bool swallowQuiet(const char *key, const char *, int, int, int, int, int, int, int, const char *, int)
{
	gHookKeys.push_back(key);
	return !strcmp(key, "QUIET");
}
// The "2:" prefix tells this hook's calls apart from the first one's, which makes the order of the
// hooks visible in one list.
bool neverSwallow(const char *key, const char *, int, int, int, int, int, int, int, const char *, int)
{
	gHookKeys.push_back(std::string("2:") + key);
	return false;
}

TEST_F(AlertsTest, HooksCallbacksAndPrintedOrReportedAlerts)
{
	gHookKeys.clear();
	alertsAddPreTriggerHook(swallowQuiet);
	alertsAddPreTriggerHook(neverSwallow);
	alertsAddPreTriggerHook(swallowQuiet);     // once only
	alertsAddTriggeredCallback(onTriggered);  // once only
	raise("QUIET", "hidden");
	raise("LOUD", "shown");
	EXPECT_EQ(alertsCountForKey("QUIET"), 0);
	EXPECT_EQ(alertsCountForKey("LOUD"), 1);
	// There is no "2:QUIET" because the first hook's true ended the chain. "LOUD" passed both
	// hooks in the order they were registered, and "LOUD" appears once without prefix although
	// swallowQuiet was added twice.
	EXPECT_EQ(gHookKeys, (std::vector<std::string>{"QUIET", "LOUD", "2:LOUD"}));
	EXPECT_EQ(gSeen.size(), 1u);
	alertsRemovePreTriggerHook(swallowQuiet);
	alertsRemovePreTriggerHook(neverSwallow);

	gPrinted.clear();
	printfSetHook(capturePrint);
	gPrintfAllAlerts = 1;
	raise("PRINTED", "look here");
	gPrintfAllAlerts = 0;
	raise("PRINTED", "not printed");
	printfSetHook(nullptr);
	EXPECT_EQ(gPrinted, "ALERT PRINTED: look here\n");

	HkAssertRecorder rec;
	gErrorfOnAlerts = 1;
	// A key no table column shares: keys are pooled, and the pool keeps the
	// case a text was first seen in ("Reported" is an ErrorMessage column).
	raise("REPORTED_ALERT", "as error");
	gErrorfOnAlerts = 0;
	ASSERT_EQ(rec.count(), 1);
	EXPECT_EQ(rec.last().kind, HK_RAISED_ERROR);
	EXPECT_STREQ(rec.last().msg, "ALERT REPORTED_ALERT: as error");
}

bool gReady = true;
bool fakeReady(void) { return gReady; }

// Queues a deferred alert from a second thread, which is allowed, unlike changing the store
// directly. The number travels inside the pointer argument and nothing is dereferenced.
DWORD WINAPI deferFromThread(LPVOID arg)
{
	TriggerAlertDeferred("DEFER", ALERTLEVEL_CRITICAL, ALERTCATEGORY_SECURITY, "from thread %d", (int)(intptr_t)arg);
	return 0;
}

TEST_F(AlertsTest, DeferredAlertsWaitUntilTheSystemIsReadyAndComeOutLastFirst)
{
	// The module now asks fakeReady, so gReady alone decides whether the deferred pass lets alerts
	// out.
	HkLateLinkOverride ready("SystemIsReadyForAlerts", SystemIsReadyForAlerts, fakeReady);
	gReady = false;
	TriggerAlertDeferred("DEFER", ALERTLEVEL_WARNING, ALERTCATEGORY_GAMEPLAY, "first");
	HANDLE t = CreateThread(NULL, 0, deferFromThread, (LPVOID)2, 0, NULL);
	ASSERT_NE(t, nullptr);
	// Waiting for the thread before the third call fixes the queue order as first, thread, third.
	// Without the wait the expected order below would depend on scheduling.
	WaitForSingleObject(t, INFINITE);
	CloseHandle(t);
	TriggerAlertDeferred("DEFER", ALERTLEVEL_NONE, ALERTCATEGORY_NETOPS, "third %s", "call");
	alertsUpdateDeferred();
	EXPECT_EQ(alertsCountForKey("DEFER"), 0) << "waits while the system is not ready";
	gReady = true;
	alertsUpdateDeferred();
	ASSERT_EQ(gSeen.size(), 3u);
	EXPECT_EQ(gSeen[0].text, "third call");
	EXPECT_EQ(gSeen[1].text, "from thread 2");
	EXPECT_EQ(gSeen[1].level, ALERTLEVEL_CRITICAL);
	EXPECT_EQ(gSeen[1].category, ALERTCATEGORY_SECURITY);
	EXPECT_EQ(gSeen[2].text, "first");
	EXPECT_EQ(gSeen[2].category, ALERTCATEGORY_GAMEPLAY);
	alertsUpdateDeferred();
	EXPECT_EQ(gSeen.size(), 3u) << "each once";
}

// Makes five calls off the ticking thread. The two raises are queued instead of stored; the three
// that would change the store each assert and leave it alone. "KEEP" is the alert whose survival
// proves the latter.
DWORD WINAPI raiseFromThread(LPVOID)
{
	TriggerAlert("OFFTHREAD", "late", ALERTLEVEL_CRITICAL, ALERTCATEGORY_NETOPS, 0, 0, 0, 0, 0, NULL, 0, __FILE__,
		__LINE__);
	TriggerAutoGroupingAlert("OFFTHREAD", ALERTLEVEL_WARNING, ALERTCATEGORY_NETOPS, 30, "grouped late");
	alertsAcknowledgeQueued();
	alertsUpdateLifespans();
	alertsRemoveAllWithKey("KEEP");
	return 0;
}

TEST_F(AlertsTest, OffTheTickingThreadRaisesAreDeferredAndChangesAsserted)
{
	raise("KEEP", "kept");
	// The recorder has to exist before the thread starts, since the asserts it counts are raised
	// on that thread.
	HkAssertRecorder rec;
	HANDLE t = CreateThread(NULL, 0, raiseFromThread, NULL, 0, NULL);
	ASSERT_NE(t, nullptr);
	WaitForSingleObject(t, INFINITE);
	CloseHandle(t);
	EXPECT_EQ(rec.countKind(HK_RAISED_ASSERT), 3) << "the three changes of the store";
	EXPECT_EQ(alertsCountForKey("KEEP"), 1) << "nothing changed";
	EXPECT_EQ(alertsCountForKey("OFFTHREAD"), 0);
	alertsUpdateDeferred();
	ASSERT_EQ(alertsCountForKey("OFFTHREAD"), 2) << "not lost";
	EXPECT_EQ(gSeen.back().text, "late") << "last queued first";
	// Off the ticking thread the grouping call becomes an ordinary deferred alert: its text has no
	// "autogrouped" heading, and the delay of 30 seconds does not apply.
	EXPECT_EQ(gSeen[gSeen.size() - 2].text, "grouped late");
}

TEST_F(AlertsTest, AutoGroupingRaisesOneAlertAfterTheDelay)
{
	TriggerAutoGroupingAlert("GROUP", ALERTLEVEL_CRITICAL, ALERTCATEGORY_GAMEPLAY, 30, "slow %s", "save");
	TriggerAutoGroupingAlert("GROUP", ALERTLEVEL_WARNING, ALERTCATEGORY_NETOPS, 5, "slow load");
	TriggerAutoGroupingAlert("OTHER", ALERTLEVEL_WARNING, ALERTCATEGORY_NETOPS, 60, "alone");
	// The group's delay is the 30 seconds of its first call, and the 5 of the second call is
	// ignored. At 29 seconds nothing is raised, and the next tick brings it to 31.
	TimedCallback_Tick(29.0f, 1.0f);
	EXPECT_EQ(alertsCountForKey("GROUP"), 0) << "the first call's delay holds";
	TimedCallback_Tick(2.0f, 1.0f);
	ASSERT_EQ(alertsCountForKey("GROUP"), 1);
	Alert *a = alertsFindList("GROUP")->ppAlerts[0];
	// A heading with the number of calls comes first, then each call's formatted text on a line of
	// its own, in call order.
	EXPECT_STREQ(a->pString, "2 alerts autogrouped:\nslow save\nslow load\n");
	EXPECT_EQ(a->eLevel, ALERTLEVEL_CRITICAL) << "the first call's level and category";
	EXPECT_EQ(a->eCategory, ALERTCATEGORY_GAMEPLAY);
	EXPECT_EQ(alertsCountForKey("OTHER"), 0);
	// The group is forgotten: the next call starts another.
	TriggerAutoGroupingAlert("GROUP", ALERTLEVEL_WARNING, ALERTCATEGORY_NETOPS, 1, "again");
	TimedCallback_Tick(1.5f, 1.0f);
	ASSERT_EQ(alertsCountForKey("GROUP"), 2);
	EXPECT_STREQ(alertsFindList("GROUP")->ppAlerts[1]->pString, "1 alerts autogrouped:\nagain\n");
	// Since the "OTHER" call 31 + 1.5 + 40 = 72.5 seconds have gone by, which is past its delay of
	// 60. Keys are grouped separately, so the "GROUP" alerts did not affect it.
	TimedCallback_Tick(40.0f, 1.0f);
	EXPECT_EQ(alertsCountForKey("OTHER"), 1);
}

TEST_F(AlertsTest, AStructAlertIsRaisedWithoutLifespanAndANewUID)
{
	raise("FIRST", "takes uid 1");
	// This struct stays the caller's and points to string literals, so the module must copy what
	// it keeps and must not write to it or free anything in it.
	Alert in = {};
	in.pKey = "FROMTRACKER";
	in.pString = (char *)"remote trouble";
	in.eLevel = ALERTLEVEL_CRITICAL;
	in.eCategory = ALERTCATEGORY_SECURITY;
	in.iLifespan = 30;
	in.iAlertUID = 1;
	in.iMostRecentHappenedTime = 5;
	in.pMachineName = (char *)"far";
	in.bWasSentByCriticalSystems = 1;
	HkAssertRecorder rec;
	TriggerAlertByStruct(&in);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_EQ(rec.last().kind, HK_RAISED_ERROR);
	EXPECT_STREQ(rec.last().msg,
		"Someone tried to trigger a lifespan alert (key FROMTRACKER) via TriggerAlertByStruct, not allowed");
	// The error does not drop the alert. It is stored with its lifespan cleared, with UID 2 in
	// place of the already used 1, and with the local time in place of 5. The sender's machine
	// name and critical-systems flag are kept.
	ASSERT_EQ(alertsCountForKey("FROMTRACKER"), 1);
	Alert *a = alertsFindList("FROMTRACKER")->ppAlerts[0];
	EXPECT_EQ(a->iLifespan, 0);
	EXPECT_EQ(a->iAlertUID, 2u);
	EXPECT_EQ(a->iMostRecentHappenedTime, gNow);
	EXPECT_STREQ(a->pMachineName, "far");
	EXPECT_EQ(a->bWasSentByCriticalSystems, 1);
	EXPECT_NE(a->pString, in.pString) << "its own copy";
	EXPECT_EQ(in.iLifespan, 30) << "the caller's struct is untouched";
	EXPECT_EQ(gSeen.back().key, "FROMTRACKER");

	in.iLifespan = 0;
	rec.clear();
	TriggerAlertByStruct(&in);
	EXPECT_EQ(rec.count(), 0);
	// The same struct raised twice gives two alerts, because without a lifespan there is no
	// refresh.
	EXPECT_EQ(alertsCountForKey("FROMTRACKER"), 2);
}

std::string gLogged;
int captureLog(int, const char *line)
{
	gLogged += line;
	return 1;
}

TEST_F(AlertsTest, EveryNewAlertIsAnObjectLogLine)
{
	gLogged.clear();
	LogOutputFunc prev = logSetOutputFunc(captureLog);
	raise("LOGGED", "into the log", ALERTLEVEL_CRITICAL, 60, 12);
	raise("LOGGED", "into the log", ALERTLEVEL_CRITICAL, 60, 12);  // a refresh logs nothing
	raise("LOGGED", "into the log", ALERTLEVEL_CRITICAL, 0, 12);
	// The previous output function goes back before the checks, because a failing ASSERT leaves
	// the test at once and would otherwise leave captureLog installed.
	logSetOutputFunc(prev);
	size_t first = gLogged.find(": TriggerAlert(");
	ASSERT_NE(first, std::string::npos) << gLogged;
	// The object's id from the raise, 12, is expected in the line, so that the entry can be found
	// by its object as well as by key and text.
	EXPECT_NE(gLogged.find("P[12"), std::string::npos) << gLogged;
	EXPECT_NE(gLogged.find("LOGGED"), std::string::npos) << gLogged;
	EXPECT_NE(gLogged.find("into the log"), std::string::npos) << gLogged;
	// Three raises must give two lines. The second raise is a refresh, while the third has no
	// lifespan and so is a new alert.
	size_t second = gLogged.find(": TriggerAlert(", first + 1);
	ASSERT_NE(second, std::string::npos);
	EXPECT_EQ(gLogged.find(": TriggerAlert(", second + 1), std::string::npos) << gLogged;
}

TEST_F(AlertsTest, TheTestCommandsPickLevelsAndCategoriesByName)
{
	// Names are matched without regard to case, as "none" and "programmer" show. An unknown level
	// falls back to WARNING and an unknown category to NETOPS. Everything after the two names is
	// the text, blanks included; TestAlertWithKey uses its key as the text too.
	struct {
		const char *command;
		const char *key, *text;
		int level, category;
	} cases[] = {
		{"TestTriggerAlert CRITICAL GAMEPLAY the disk is on fire", "TESTALERT", "the disk is on fire",
			ALERTLEVEL_CRITICAL, ALERTCATEGORY_GAMEPLAY},
		{"TestTriggerAlert bogus SECURITY x", "TESTALERT", "x", ALERTLEVEL_WARNING, ALERTCATEGORY_SECURITY},
		{"TestTriggerAlert none nonsense y", "TESTALERT", "y", ALERTLEVEL_NONE, ALERTCATEGORY_NETOPS},
		{"TestTriggerAlert Warning programmer z", "TESTALERT", "z", ALERTLEVEL_WARNING, ALERTCATEGORY_PROGRAMMER},
		{"TestAlertWithKey SOMEKEY", "SOMEKEY", "SOMEKEY", ALERTLEVEL_CRITICAL, ALERTCATEGORY_NETOPS},
	};
	for (auto &c : cases) {
		gSeen.clear();
		char *out = nullptr;
		EXPECT_TRUE(cmdParseDefault(c.command, &out, 0, -1, 0, nullptr)) << c.command << ": " << (out ? out : "");
		estrDestroy(&out);
		ASSERT_EQ(gSeen.size(), 1u) << c.command;
		EXPECT_EQ(gSeen[0].key, c.key) << c.command;
		EXPECT_EQ(gSeen[0].text, c.text) << c.command;
		EXPECT_EQ(gSeen[0].level, c.level) << c.command;
		EXPECT_EQ(gSeen[0].category, c.category) << c.command;
		EXPECT_EQ(gSeen[0].machine, getHostName()) << c.command;
	}
}

TEST_F(AlertsTest, SpammingRaisesFourKeysEveryTenthOfASecond)
{
	char *out = nullptr;
	EXPECT_TRUE(cmdParseDefault("BeginSpammingAlerts", &out, 0, -1, 0, nullptr)) << (out ? out : "");
	BeginSpammingAlerts();  // a second start adds no second timer
	TimedCallback_Tick(0.11f, 1.0f);
	TimedCallback_Tick(0.11f, 1.0f);
	// Each tick of 0.11 seconds passes one period of 0.1 and raises four alerts, so two ticks give
	// 8. A second timer would have made it 16.
	ASSERT_EQ(gSeen.size(), 8u);
	const struct {
		const char *key;
		int level, category;
	} want[] = {{"SPAM1", ALERTLEVEL_CRITICAL, ALERTCATEGORY_NETOPS}, {"SPAM2", ALERTLEVEL_CRITICAL, ALERTCATEGORY_GAMEPLAY},
		{"SPAM3", ALERTLEVEL_WARNING, ALERTCATEGORY_NETOPS}, {"SPAM4", ALERTLEVEL_WARNING, ALERTCATEGORY_GAMEPLAY}};
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(gSeen[i].key, want[i].key);
		EXPECT_EQ(gSeen[i].text, "This is horrible spam");
		EXPECT_EQ(gSeen[i].level, want[i].level);
		EXPECT_EQ(gSeen[i].category, want[i].category);
	}
	EXPECT_TRUE(cmdParseDefault("AcknowledgeAllDuplicateAlerts", &out, 0, -1, 0, nullptr));
	estrDestroy(&out);
	EXPECT_EQ(alertsCountForKey("SPAM1"), 1);
	EXPECT_EQ(alertsCountForKey("SPAM4"), 1);
	alertsResetForTest();  // stops the spam
	TimedCallback_Tick(1.0f, 1.0f);
	EXPECT_EQ(alertsCountForKey("SPAM1"), 0);
}

TEST_F(AlertsTest, TestDeferredAlertsQueuesTenThroughTheErrorLayer)
{
	// In development mode the error layer reports the five non-critical ones
	// as errors; the critical ones are alerts.
	HkAssertRecorder rec;
	TestDeferredAlerts();
	ErrorOncePerFrame();
	alertsUpdateDeferred();
	ASSERT_EQ(alertsCountForKey("TEST_DEFERRED_ALERT"), 5);
	for (auto &s : gSeen)
		EXPECT_EQ(s.level, ALERTLEVEL_CRITICAL) << s.text;
	// Message 3 is one of the critical ones and became an alert, so the recorder has not seen it.
	// Message 2 is not critical and was reported as an error.
	EXPECT_EQ(rec.contains("this is test alert 3"), 0);
	EXPECT_EQ(rec.contains("this is test alert 2"), 1);
}

// "Alerts" walks the keyed lists in their order, each oldest first.
TEST_F(AlertsTest, AlertsDictionaryIteratesListByList)
{
	// The raises alternate between keys so that the walk cannot be mistaken for raise order, "1",
	// "2", "3". ITER_B's list was made first and comes first, although ITER_A sorts before it.
	raise("ITER_B", "1");
	raise("ITER_A", "2");
	raise("ITER_B", "3");
	std::vector<std::string> texts;
	ResourceIterator it;
	ASSERT_TRUE(resInitIterator("Alerts", &it));
	const char *name = nullptr;
	void *object = nullptr;
	while (resIteratorGetNext(&it, &name, &object)) {
		Alert *a = (Alert *)object;
		EXPECT_STREQ(name, a->AlertUIDStringed);
		texts.push_back(a->pString);
	}
	resFreeIterator(&it);
	EXPECT_EQ(texts, (std::vector<std::string>{"1", "3", "2"}));
	EXPECT_EQ(resGetNumObjects("Alerts"), 3);
}

TEST_F(AlertsTest, WindowCountsComeFromTheListsEventCounter)
{
	for (int i = 0; i < 4; i++)
		raise("WINDOW", "w");
	gNow += 61;
	raise("WINDOW", "w");
	KeyedAlertList *list = alertsFindList("WINDOW");
	alertsUpdateListCounts(list);
	// The figure covers the minute before the running one: the four raises at 100000 count and the
	// fifth, at 100061, does not yet. After another 61 seconds it is the fifth alone that counts.
	EXPECT_EQ(list->LastMinute, 4u);

	// Writing the list out, or its dictionary handing it out, computes them
	// anew.
	gNow += 61;
	char *text = NULL;
	ParserWriteText(&text, parse_KeyedAlertList, list, 0, 0, 0, 0, 0, NULL);
	// The struct itself is read here, not just the text: writing updated the count in the list as
	// a side effect, with no call to alertsUpdateListCounts.
	EXPECT_EQ(list->LastMinute, 1u);
	ASSERT_NE(text, nullptr);
	EXPECT_NE(strstr(text, "LastMinute 1"), nullptr) << text;
	estrDestroy(&text);
	raise("WINDOW", "w");
	raise("WINDOW", "w");
	gNow += 61;
	FixupStructLeafFirst(parse_KeyedAlertList, list, 9, NULL); // the monitor's pages
	// The two raises at 100122 now lie in the previous minute, and the one at 100061 has dropped
	// out of it.
	EXPECT_EQ(list->LastMinute, 2u);
}

TEST_F(AlertsTest, StateBasedChecksWaitForTheConditionToHoldLongEnough)
{
	StateBasedAlert a = {};
	a.iCheckFrequency = 5;
	a.iTimeBeforeTriggering = 10;
	a.eLevel = ALERTLEVEL_CRITICAL;
	a.eCategory = ALERTCATEGORY_GAMEPLAY;
	// Literals are acceptable because this struct lives on the stack and is not destroyed through
	// its parse table, which would free its strings. StateBasedAlerts_ClearTimes releases the
	// recorded times instead.
	a.pAlertKey = (char *)"STATE_KEY";
	a.pAlertString = (char *)"state text";
	// Per object: held since its first true check, carried over one pass.
	struct {
		// The time comes from the caller and not from gNow. "orc" is true from 100, has held 5
		// seconds at 105 and reaches the required 10 at 110. "elf" is not checked in the pass at
		// 105, so its time from 100 is lost; it starts again at 110 and raises at 120.
		uint32_t now;
		const char *object;  // null ends the pass
		bool raised;
	} steps[] = {
		{100, "orc", false}, {100, "elf", false}, {100, nullptr, false},
		{105, "orc", false}, {105, nullptr, false},                     // elf was false this pass
		{110, "orc", true}, {110, "elf", false}, {110, nullptr, false}, // elf starts over at 110
		{115, "orc", true}, {115, "elf", false}, {115, nullptr, false},
		{120, "elf", true}, {120, nullptr, false},                      // a pass without orc
		{125, "orc", false}, {125, "elf", true},
	};
	for (auto &s : steps) {
		// Ending the pass is what forgets an object. A first-true time is carried over only for
		// objects checked during the pass that ends here, so leaving this call out would keep
		// stale times alive.
		if (!s.object)
			StateBasedAlerts_EndPass(&a);
		else
			EXPECT_EQ(StateBasedAlerts_Check(&a, s.object, s.now, nullptr, GLOBALTYPE_ENTITYPLAYER, 4), s.raised)
				<< s.object << " at " << s.now;
	}
	// Four checks raised, two for "orc" and two for "elf". They share key, text and object id 4,
	// and gNow stands still, so three of them refresh the first one's alert. The object's name is
	// not part of an alert's identity.
	EXPECT_EQ(alertsCountForKey("STATE_KEY"), 1) << "later raises refresh the one alert";
	ASSERT_FALSE(gSeen.empty());
	EXPECT_EQ(gSeen[0].key, "STATE_KEY");
	EXPECT_EQ(gSeen[0].text, "state text");
	EXPECT_EQ(gSeen[0].lifespan, 10) << "twice the check frequency";
	EXPECT_EQ(gSeen[0].level, ALERTLEVEL_CRITICAL);
	StateBasedAlerts_ClearTimes(&a);

	// Without a dictionary: the first check records, a false check resets.
	gSeen.clear();
	// A lifespan set explicitly replaces the one derived from the check frequency, as the last
	// expectation on this alert shows.
	a.iLifeSpan = 30;
	EXPECT_FALSE(StateBasedAlerts_Check(&a, nullptr, 200, "once", 0, 0));
	// 9 seconds after the first check is not enough. At 210 the wait of exactly 10 is reached, and
	// that does raise.
	EXPECT_FALSE(StateBasedAlerts_Check(&a, nullptr, 209, "once", 0, 0));
	EXPECT_TRUE(StateBasedAlerts_Check(&a, nullptr, 210, "once", 0, 0));
	StateBasedAlerts_ConditionFalse(&a);
	EXPECT_FALSE(StateBasedAlerts_Check(&a, nullptr, 211, "once", 0, 0));
	ASSERT_EQ(gSeen.size(), 1u);
	EXPECT_EQ(gSeen[0].text, "once");
	EXPECT_EQ(gSeen[0].lifespan, 30);
	// Without a waiting time every true check raises (refreshing the alert).
	a.iTimeBeforeTriggering = 0;
	EXPECT_TRUE(StateBasedAlerts_Check(&a, nullptr, 300, nullptr, 0, 0));
	StateBasedAlerts_ClearTimes(&a);
}

// The first-true times an alert keeps per object are not in its field table:
// destroying the alert as a struct frees them.
TEST_F(AlertsTest, DestroyingAStateBasedAlertFreesItsTimes)
{
	auto run = []() {
		StateBasedAlert *a = (StateBasedAlert *)StructCreate(parse_StateBasedAlert);
		a->iTimeBeforeTriggering = 10;
		// Allocated as a struct string, not given as a literal, because StructDestroy below frees
		// it.
		a->pAlertKey = StructAllocString("STATE_FREE");
		for (const char *object : {"orc", "elf", "imp"})
			EXPECT_FALSE(StateBasedAlerts_Check(a, object, 100, nullptr, GLOBALTYPE_ENTITYPLAYER, 4));
		// Ending the pass turns the three recorded times into the previous ones, and the check at
		// 105 then starts a current set. Destroying the alert therefore has both sets to free,
		// which the expectation on the two pointers confirms.
		StateBasedAlerts_EndPass(a);
		EXPECT_FALSE(StateBasedAlerts_Check(a, "orc", 105, nullptr, GLOBALTYPE_ENTITYPLAYER, 4));
		EXPECT_TRUE(a->firstTruePrevious && a->firstTrueCurrent);
		StructDestroy(parse_StateBasedAlert, a);
	};
	run(); // warms the pools
	// The start-up's threads may allocate meanwhile: a leak shows in every
	// try, a neighbour's allocation in one.
	bool freed = false;
	for (int attempt = 0; attempt < 5 && !freed; attempt++) {
		uint32_t before[MEMTRACK_OP_COUNTERS], after[MEMTRACK_OP_COUNTERS];
		memTrackGetOpCounters(before);
		run();
		memTrackGetOpCounters(after);
		freed = !memcmp(before, after, 4 * sizeof(uint32_t)); // outstanding bytes and blocks
	}
	EXPECT_TRUE(freed);
}

// Keyed lists raised at least twice hold; so does an alert without dictionary.
int countAtLeastTwice(StateBasedAlert *, const char *dict, void *object)
{
	// Without a dictionary there is no keyed list to look at, so the answer comes before the
	// object is touched. Further down the cast to KeyedAlertList is reached only when the
	// dictionary's name matches.
	if (!dict)
		return 1;
	return strcmp(dict, "AlertLists") == 0 && ((KeyedAlertList *)object)->TotalCount >= 2;
}

std::vector<std::string> gJustTriggered;
void onStateTriggered(StateBasedAlert *a, const char *text, const char *dict, const char *object)
{
	gJustTriggered.push_back(std::string(a->pAlertKey) + "|" + text + "|" + dict + "|" + object);
}

TEST_F(AlertsTest, StateBasedFilesAreGroupedByFrequencyAndCheckedOverTheirDictionary)
{
	HkLateLinkOverride triggered("StateBasedAlertJustTriggered", StateBasedAlertJustTriggered, onStateTriggered);
	gJustTriggered.clear();
	std::string dir = hkTestFolder("hk_alerts_");
	ASSERT_TRUE(hkWriteBytes(dir + "a.def",
		"StateBasedAlert\r\n{\r\n\tAlertKey MANY_RAISES\r\n\tGlobObjType AlertLists\r\n\tCheckFrequency 10\r\n"
		"\tAlertString \"key %s raised twice, 100%%\"\r\n\tLevel 2\r\n}\r\n"
		"StateBasedAlert\r\n{\r\n\tAlertKey ALWAYS\r\n\tAlertString plain\r\n}\r\n"
		"StateBasedAlert\r\n{\r\n\tAlertKey LOST\r\n\tGlobObjType NoSuchDictionary\r\n\tCheckFrequency 10\r\n}\r\n"));
	ASSERT_TRUE(hkWriteBytes(dir + "bad.def", "StateBasedAlert\r\n{\r\n\tNoSuchField 3\r\n}\r\n"));
	// The trailing separator is cut off because the loader puts its own "/" between folder and
	// file, as the expected error text at the end of this test shows.
	std::string folder = dir.substr(0, dir.size() - 1);
	const char *good[] = {"a.def", nullptr};
	char *errors = nullptr;
	ASSERT_TRUE(StateBasedAlerts_Load(folder.c_str(), good, false, &errors)) << (errors ? errors : "");
	int count = 0;
	StateBasedAlertList *const *lists = StateBasedAlerts_GetLists(&count);
	// MANY_RAISES and LOST both name frequency 10 and share a list. ALWAYS names none and gets a
	// list of its own with the default.
	ASSERT_EQ(count, 2);
	EXPECT_EQ(lists[0]->CheckFrequency, 10);
	EXPECT_EQ(eaSize(&lists[0]->alert), 2);
	EXPECT_EQ(lists[1]->CheckFrequency, 5) << "the default frequency";
	EXPECT_TRUE(lists[0]->TimedCallbackAdded);
	const char *bad[] = {"bad.def", nullptr};
	EXPECT_TRUE(StateBasedAlerts_Load(folder.c_str(), bad, false, nullptr)) << "a second load is ignored";
	// Had bad.def been read, its unknown field would have raised an alert under this key, as the
	// forced load further down does.
	EXPECT_EQ(alertsCountForKey("STATEBASEDALERT_ERROR"), 0);

	// None of these alerts has an expression, so this function decides for each object whether the
	// condition holds.
	StateBasedAlerts_SetEvaluator(countAtLeastTwice);
	raise("TWICE", "x");
	raise("TWICE", "x");
	raise("ONCE", "y");
	HkAssertRecorder rec;
	// Runs one pass directly instead of waiting for the timed callback. "TWICE" has a total of 2
	// and holds, "ONCE" does not. The new MANY_RAISES list is itself an entry of AlertLists, but
	// with a total of 1 it stays below the bar.
	StateBasedAlerts_Process(lists[0]);
	ASSERT_EQ(alertsCountForKey("MANY_RAISES"), 1);
	Alert *a = alertsFindList("MANY_RAISES")->ppAlerts[0];
	// The alert's text is a format: "%s" takes the name of the object that held and "%%" becomes a
	// single percent sign.
	EXPECT_STREQ(a->pString, "key TWICE raised twice, 100%");
	EXPECT_EQ(a->eLevel, ALERTLEVEL_CRITICAL);
	EXPECT_EQ(a->iLifespan, 20) << "twice the check frequency";
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().msg, "State Based Alert refers to unknown resource dictionary NoSuchDictionary\n");
	EXPECT_EQ(eaSize(&lists[0]->alert), 1) << "the alert of the unknown dictionary is dropped";
	EXPECT_EQ(gJustTriggered,
		(std::vector<std::string>{"MANY_RAISES|key TWICE raised twice, 100%|AlertLists|TWICE"}));
	StateBasedAlerts_Process(lists[1]);
	EXPECT_EQ(alertsCountForKey("ALWAYS"), 1);
	EXPECT_STREQ(alertsFindList("ALWAYS")->ppAlerts[0]->pString, "plain");

	// A result that is no integer is asserted in development and counts as false.
	StateBasedAlerts_SetEvaluator([](StateBasedAlert *, const char *, void *) { return -1; });
	rec.clear();
	alertsRemoveAllWithKey("ALWAYS");
	StateBasedAlerts_Process(lists[1]);
	EXPECT_EQ(alertsCountForKey("ALWAYS"), 0);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().msg, "Non-int type accessed as int");

	// A file with errors: its text returned, or raised as an alert.
	ASSERT_FALSE(StateBasedAlerts_Load(folder.c_str(), bad, true, &errors));
	ASSERT_NE(errors, nullptr);
	EXPECT_EQ(std::string(errors).rfind("Text Parser error while reading " + folder + "/bad.def: ", 0), 0u) << errors;
	estrDestroy(&errors);
	rec.clear();
	EXPECT_FALSE(StateBasedAlerts_Load(folder.c_str(), bad, true, nullptr));
	ASSERT_EQ(alertsCountForKey("STATEBASEDALERT_ERROR"), 1);
	EXPECT_EQ(gSeen.back().level, ALERTLEVEL_WARNING);
	// A reload empties the existing lists and does not free them, so the pointer fetched before
	// both reloads can still be read.
	EXPECT_EQ(eaSize(&lists[0]->alert), 0) << "a reload replaces the alerts";
	hkClearFolder(dir);
	RemoveDirectoryA(dir.c_str());
}

// Supplies the variable that the BUSY_LIST condition compares TotalCount with. It is registered
// after the load but before the first pass, which is when the conditions need it.
void setThreshold(void *context)
{
	exprContextSetIntVar((ExprContext *)context, "threshold", 3, NULL);
}

// Conditions run on the expression language: "me" is each object of the
// dictionary, the registered setups add to the context, a result that is no
// integer is asserted and counts as false.
TEST_F(AlertsTest, StateBasedConditionsAreExpressions)
{
	std::string dir = hkTestFolder("hk_alerts_expr_");
	ASSERT_TRUE(hkWriteBytes(dir + "c.def",
		"StateBasedAlert\r\n{\r\n\tAlertKey BUSY_LIST\r\n\tGlobObjType AlertLists\r\n\tCheckFrequency 7\r\n"
		"\tExpressionString \"me.TotalCount >= threshold\"\r\n\tAlertString \"%s is busy\"\r\n}\r\n"
		"StateBasedAlert\r\n{\r\n\tAlertKey NEVER\r\n\tGlobObjType AlertLists\r\n\tCheckFrequency 7\r\n"
		"\tExpressionString \"me.TotalCount > 1000\"\r\n}\r\n"
		"StateBasedAlert\r\n{\r\n\tAlertKey ALWAYS_TRUE\r\n\tCheckFrequency 7\r\n"
		"\tExpressionString \"2 > 1\"\r\n\tAlertString plain\r\n}\r\n"
		"StateBasedAlert\r\n{\r\n\tAlertKey NOT_AN_INT\r\n\tCheckFrequency 7\r\n"
		"\tExpressionString 1.5\r\n}\r\n"));
	std::string folder = dir.substr(0, dir.size() - 1);
	const char *files[] = {"c.def", nullptr};
	char *errors = nullptr;
	ASSERT_TRUE(StateBasedAlerts_Load(folder.c_str(), files, true, &errors)) << (errors ? errors : "");
	StateBasedAlerts_AddContextSetup(setThreshold);
	for (int i = 0; i < 3; i++)
		raise("HOT", "x");
	raise("COLD", "y");

	int count = 0;
	StateBasedAlertList *const *lists = StateBasedAlerts_GetLists(&count);
	StateBasedAlertList *list = nullptr;
	// Emptied lists of an earlier load can still be there, so the list is searched for by its
	// frequency, which no other definition here uses, and not taken by position.
	for (int i = 0; i < count; i++)
		if (lists[i]->CheckFrequency == 7)
			list = lists[i];
	ASSERT_NE(list, nullptr);
	ASSERT_EQ(eaSize(&list->alert), 4);
	HkAssertRecorder rec;
	// The second pass shows that repeating changes nothing. BUSY_LIST and ALWAYS_TRUE are now
	// keyed lists themselves, but a refresh does not raise a list's total, so both stay at 1,
	// under the threshold of 3.
	for (int pass = 0; pass < 2; pass++) {
		StateBasedAlerts_Process(list);
		ASSERT_EQ(alertsCountForKey("BUSY_LIST"), 1) << "one object holds; a lifespan alert refreshes";
		EXPECT_STREQ(alertsFindList("BUSY_LIST")->ppAlerts[0]->pString, "HOT is busy");
		EXPECT_EQ(alertsCountForKey("NEVER"), 0);
		EXPECT_EQ(alertsCountForKey("ALWAYS_TRUE"), 1);
		EXPECT_EQ(alertsCountForKey("NOT_AN_INT"), 0);
	}
	EXPECT_EQ(rec.contains("Non-int type accessed as int"), 2) << "once a pass";
	raise("COLD", "y");
	raise("COLD", "y");
	StateBasedAlerts_Process(list);
	// COLD has a total of 1 + 2 = 3 now. Its text, "COLD is busy", differs from HOT's, so it
	// becomes a second alert under the same key and not a refresh.
	EXPECT_EQ(alertsCountForKey("BUSY_LIST"), 2) << "COLD reached the threshold";

	StateBasedAlerts_Load(folder.c_str(), files, true, nullptr); // drops the alerts and their expressions
	hkClearFolder(dir);
	RemoveDirectoryA(dir.c_str());
}

// A server's own columns of an alert list: the table it registers under
// "ServerSpecificAlertListStuff" describes the list's ExtraStuff.
struct ServerExtra {
	// Each field needs its row in the table below, which finds it by offset. A field without a row
	// would be neither written nor read back.
	int Shard;
	char *Owner;
};
// clang-format off
ParseTable parse_ServerExtra[] = {
	{ "ServerSpecificAlertListStuff", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(ServerExtra), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Shard", TOK_INT_X, offsetof(ServerExtra, Shard), 0, NULL, 0, NULL },
	{ "Owner", TOK_STRING_X | TOK_INDIRECT, offsetof(ServerExtra, Owner), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

TEST(AlertsStartup, ExtraStuffIsDescribedByTheServersTable)
{
	int column = -1;
	ASSERT_TRUE(ParserFindColumn(parse_KeyedAlertList, "ExtraStuff", &column));
	// The table must be registered under this name before the next call, which looks the name up
	// and ties the ExtraStuff column to it. Both steps come before any list is written or read.
	ParserSetTableInfo(parse_ServerExtra, sizeof(ServerExtra), "ServerSpecificAlertListStuff", NULL, __FILE__);
	autoStructLateBindFixup(parse_KeyedAlertList, column, "ServerSpecificAlertListStuff");
	KeyedAlertList *list = (KeyedAlertList *)StructCreate(parse_KeyedAlertList);
	list->pKey = allocAddString("EXTRA_KEY");
	ServerExtra *extra = (ServerExtra *)StructCreate(parse_ServerExtra);
	extra->Shard = 7;
	extra->Owner = StructAllocString("ops");
	// KeyedAlertList knows the extra data only as a pointer to a named struct, hence the cast. The
	// list owns it from here on: the test destroys the list and never the extra struct on its own.
	list->pExtraStuff = (struct ServerSpecificAlertListStuff *)extra;
	char *text = NULL;
	ASSERT_TRUE(ParserWriteText(&text, parse_KeyedAlertList, list, 0, 0, 0, 0, 0, NULL));
	std::string written = text ? text : "";
	EXPECT_NE(written.find("ExtraStuff"), std::string::npos) << written;
	KeyedAlertList *back = (KeyedAlertList *)StructCreate(parse_KeyedAlertList);
	ASSERT_TRUE(ParserReadText(written.c_str(), parse_KeyedAlertList, back, 0, "extra", __FUNCTION__, __LINE__));
	ASSERT_NE(back->pExtraStuff, nullptr) << written;
	EXPECT_EQ(((ServerExtra *)back->pExtraStuff)->Shard, 7);
	EXPECT_STREQ(((ServerExtra *)back->pExtraStuff)->Owner, "ops");
	estrDestroy(&text);
	StructDestroy(parse_KeyedAlertList, back);
	StructDestroy(parse_KeyedAlertList, list);
}

TEST(AlertsStartup, WellKnownKeysArePooled)
{
	// These are pointer comparisons. Each constant must hold the pool's own string, so that it
	// equals the pKey of a stored alert by address; a literal with the same letters would fail.
	EXPECT_EQ(ALERTKEY_GAMESERVERNEVERSTARTED, allocAddString("GAMESERVERNEVERSTARTED"));
	EXPECT_EQ(ALERTKEY_VERSIONMISMATCH_REJECT, allocAddString("VERSIONMISMATCH_REJECT"));
	EXPECT_EQ(ALERTKEY_EMAILSENDINGFAILED, allocAddString("EMAILSENDINGFAILED"));
}

} // namespace
