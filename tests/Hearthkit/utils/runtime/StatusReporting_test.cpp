// Status reporting's names, queries, log queues and alert rate.
#include "hk_test.h"

#include <string.h>

#include <string>

#include "StatusReporting.h"
#include "earray.h"
#include "hk_asserthook.h"
#include "memtrack.h"

// Exercises the status reporting state without any real connection: tracker names are parsed,
// Begin and Extra calls set who reports to whom, and log lines pile up in queues because nothing
// sends them. That state is global, so the tests that touch it hold a Fresh object, which resets
// it before and after. Failures are read from an HkAssertRecorder, and a link is simulated through
// the link ops.
extern "C" void hearthkitDoAutoRuns(void);

namespace {

// Resets on construction and destruction, so a test that leaves early through a failed ASSERT
// still hands clean state to the next one. The alert rate is put back separately, to 10000.
struct Fresh {
	Fresh()
	{
		hearthkitDoAutoRuns();
		StatusReporting_ResetForTest();
	}
	~Fresh()
	{
		StatusReporting_SetLinkOps(nullptr);
		StatusReporting_ResetForTest();
		gStatusReportingAlertRate = 10000;
	}
};

// Stands for the main link: the state query reaches it through mainConnected, so changing it
// changes the reported state without another call to SetLinkOps.
int sConnected;
int mainConnected() { return sConnected; }

} // namespace

TEST(StatusReporting, TrackerNamesSplitIntoHostAndPort)
{
	struct Case {
		const char *name;
		bool ok;
		const char *host;
		int port;
	} cases[] = {
		{"ct.example", true, "ct.example", 6970},
		{"ct:7000", true, "ct", 7000},
		{"10.1.2.3:1", true, "10.1.2.3", 1},
		{"ct:65535", true, "ct", 65535},
		{"ct:", false, nullptr, 0},
		{"ct:70x0", false, nullptr, 0},
		{"ct:+7000", false, nullptr, 0},
		{"ct: 7000", false, nullptr, 0},
		{"ct:0", false, nullptr, 0},
		{"ct:65536", false, nullptr, 0},
		{"ct:99999999999", false, nullptr, 0},
		{":7000", false, nullptr, 0},
		{"", false, nullptr, 0},
	};
	// A name without a colon gets port 6970. With a colon, digits alone must follow and give 1 to
	// 65535, so a sign, a blank, an empty port and 65536 all fail, and host then stays null.
	for (const Case &c : cases) {
		char *host = nullptr;
		int port = 0;
		int ok = StatusReporting_ParseTrackerName(c.name, &host, &port);
		EXPECT_EQ(ok != 0, c.ok) << c.name;
		if (c.ok) {
			EXPECT_STREQ(host, c.host) << c.name;
			EXPECT_EQ(port, c.port) << c.name;
		} else {
			EXPECT_EQ(host, nullptr) << c.name;
		}
		// Runs for the refused names too, where host is still null.
		hkFree(host);
	}
}

TEST(StatusReporting, BeginAndExtraTrackersSetTheNamesAndTheState)
{
	Fresh fresh;
	EXPECT_EQ(StatusReporting_GetState(), 0);
	EXPECT_EQ(StatusReporting_GetMyName(), nullptr) << "not reporting yet";
	EXPECT_STREQ(StatusReporting_GetControllerTrackerNames(), "");
	EXPECT_EQ(StatusReporting_GetControllerTrackerHost(), nullptr);

	BeginStatusReporting("GameServer_7", "tracker.local", 8080);
	EXPECT_EQ(StatusReporting_GetState(), 1) << "a tracker but no link";
	EXPECT_STREQ(StatusReporting_GetMyName(), "GameServer_7");
	EXPECT_STREQ(StatusReporting_GetControllerTrackerHost(), "tracker.local");
	// The 8080 passed to Begin is the monitoring port. The tracker's own port comes from its name,
	// which has none here, hence 6970.
	EXPECT_EQ(StatusReporting_GetControllerTrackerPort(), 6970);
	EXPECT_EQ(StatusReporting_GetMainMonitoringPort(), 8080);

	DoExtraStatusReporting("backup:7001");
	// A second Begin replaces the name, host and port, but its tracker is appended to the list of
	// names, after the extra one.
	BeginStatusReporting("Renamed", "second:7100", 1);
	EXPECT_STREQ(StatusReporting_GetControllerTrackerNames(), "tracker.local, backup:7001, second:7100");
	EXPECT_STREQ(StatusReporting_GetMyName(), "Renamed") << "a later Begin replaces the name";
	EXPECT_STREQ(StatusReporting_GetControllerTrackerHost(), "second");
	EXPECT_EQ(StatusReporting_GetControllerTrackerPort(), 7100);
	ASSERT_EQ(StatusReporting_GetExtraReporteeCount(), 1);
	EXPECT_STREQ(StatusReporting_GetExtraReportee(0)->host, "backup");
	EXPECT_EQ(StatusReporting_GetExtraReportee(0)->port, 7001);

	StatusReportingLinkOps ops = {};
	ops.mainConnected = mainConnected;
	StatusReporting_SetLinkOps(&ops);
	sConnected = 1;
	EXPECT_EQ(StatusReporting_GetState(), 2);
	sConnected = 0;
	EXPECT_EQ(StatusReporting_GetState(), 1);
}

TEST(StatusReporting, OnlyAnExtraTrackerMakesUpTheName)
{
	Fresh fresh;
	DoExtraStatusReporting("extra");
	EXPECT_EQ(StatusReporting_GetState(), 0) << "no main tracker";
	const char *name = StatusReporting_GetMyName();
	// Reporting to an extra tracker alone needs a name too, so one is made up; the test relies on
	// nothing but its underscore.
	ASSERT_NE(name, nullptr);
	EXPECT_NE(strchr(name, '_'), nullptr) << name;
}

TEST(StatusReporting, BadTrackerNamesAssertAndChangeNothing)
{
	Fresh fresh;
	HkAssertRecorder rec;
	BeginStatusReporting("me", "ct:7x", 0);
	ASSERT_EQ(rec.countKind(HK_RAISED_ASSERT), 1);
	EXPECT_STREQ(rec.last().text, "Unable to process BeginStatusReporting, badly formed CT name: ct:7x");
	EXPECT_EQ(StatusReporting_GetState(), 0);
	EXPECT_STREQ(StatusReporting_GetControllerTrackerNames(), "");

	// Cleared between the cases, so each count of 1 belongs to the call just made.
	rec.clear();
	BeginStatusReporting("", "ct", 0);
	ASSERT_EQ(rec.countKind(HK_RAISED_ASSERT), 1);
	EXPECT_STREQ(rec.last().text, "pMyName[0] && pControllerTrackerName[0]");

	rec.clear();
	DoExtraStatusReporting("ct:");
	ASSERT_EQ(rec.countKind(HK_RAISED_ASSERT), 1);
	EXPECT_STREQ(rec.last().text, "Unable to process ExtraStatusReportee: ct:");
	EXPECT_EQ(StatusReporting_GetExtraReporteeCount(), 0);
}

TEST(StatusReporting, UnsentLogLinesQueueAndTheHundredAndFirstDropsTheOldest)
{
	Fresh fresh;
	BeginStatusReporting("me", "ct", 0);
	DoExtraStatusReporting("other");
	for (int i = 1; i <= 101; i++)
		StatusReporting_Log("line %d", i);
	for (StatusReporting_LogQueue *q : {StatusReporting_MainLogQueue(), &StatusReporting_GetExtraReportee(0)->queue}) {
		ASSERT_EQ(eaSize(&q->logs), 100);
		EXPECT_STREQ(q->logs[0]->Log, "line 2");
		EXPECT_STREQ(q->logs[99]->Log, "line 101");
		EXPECT_STREQ(q->logs[99]->MyName, "me");
		EXPECT_GT(q->logs[99]->Time, 0u);
	}
}

TEST(StatusReporting, TheAlertRateCapsEachInterval)
{
	Fresh fresh;
	struct Case {
		int rate, offered, mirrored;
	} cases[] = {{2, 3, 2}, {1, 5, 1}, {0, 50, 50}, {10000, 20, 20}};
	// A rate of 2 lets 2 of 3 alerts through, while a rate of 0 means no cap, so all 50 pass. The
	// second round shows that resetting the count opens a new interval.
	for (const Case &c : cases) {
		gStatusReportingAlertRate = c.rate;
		for (int round = 0; round < 2; round++) {
			StatusReporting_ResetAlertCount();
			int mirrored = 0;
			for (int i = 0; i < c.offered; i++)
				mirrored += StatusReporting_TakeAlertSlot();
			EXPECT_EQ(mirrored, c.mirrored) << "rate " << c.rate << " round " << round;
		}
	}
}
