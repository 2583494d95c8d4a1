// Event timing log: begins, ends and instants per frame, events carried over
// a frame marker, owners and the unbalanced-end report.
#include "hk_test.h"

#include <windows.h>

#include <string.h>

#include <string>

#include "EventTimingLog.h"
#include "earray.h"
#include "error.h"

namespace {
int g_errors;
std::string g_lastError;
void countErrors(ErrorMessage *msg, void *)
{
	g_errors++;
	g_lastError = errorFormatErrorMessage(msg);
}

struct EtlFixture : ::testing::Test {
	void SetUp() override
	{
		Earray_InitSystem();
		etlInit();
		etlSetEnabled(1);
		etlSetFrameMarker();
		etlSetFrameMarker(); // flush whatever an earlier test left
		g_errors = 0;
		errorfSetCallback(countErrors, NULL);
	}
	void TearDown() override
	{
		etlSetEnabled(0);
		etlSetFrameMarker();
		etlSetFrameMarker();
		errorfSetCallback(defaultErrorCallback, NULL);
	}
	// The last frame's events of the owner as "name:start<=end value;" in
	// order (start and end relative to the frame).
	static std::string lastFrame(const char *ownerName, EventLogFullEntry ***keep = nullptr)
	{
		EventLogFullEntry **ev = etlGetLastFrameEvents();
		std::string s;
		uint64_t length = etlGetLastFrameLength();
		for (int i = 0; i < eaSize(&ev); i++) {
			if (strcmp(ev[i]->ownerName, ownerName) != 0)
				continue;
			EXPECT_LE(ev[i]->start, ev[i]->end);
			EXPECT_LE(ev[i]->end, length);
			s += ev[i]->eventName;
			s += ":" + std::to_string(ev[i]->value) + ";";
		}
		if (keep)
			*keep = ev;
		else
			etlFreeFrameEvents(&ev);
		return s;
	}
};
} // namespace

TEST_F(EtlFixture, BeginEndInstantAndReopenedBegin)
{
	EventOwner *o = etlCreateEventOwner("net", "network", "Group1");
	ASSERT_TRUE(o);
	etlAddEventInternal(o, "recv", 1, ETL_EVENT_BEGIN);
	etlAddEventInternal(o, "recv", 2, ETL_EVENT_BEGIN); // closes the first time, opens a second
	etlAddEventInternal(o, "RECV", 3, ETL_EVENT_END);   // names match without regard to case
	etlAddEventInternal(o, "tick", 7, ETL_EVENT_INSTANT);
	etlSetFrameMarker();
	EventLogFullEntry **ev = nullptr;
	EXPECT_EQ(lastFrame("net", &ev), "recv:1;recv:2;tick:7;");
	int found = 0;
	for (int i = 0; i < eaSize(&ev); i++) {
		if (strcmp(ev[i]->ownerName, "net"))
			continue;
		EXPECT_STREQ(ev[i]->groupName, "Group1");
		EXPECT_EQ(ev[i]->threadId, GetCurrentThreadId());
		if (!strcmp(ev[i]->eventName, "tick")) {
			EXPECT_EQ(ev[i]->start, ev[i]->end);
		}
		found++;
	}
	EXPECT_EQ(found, 3);
	etlFreeFrameEvents(&ev);
	EXPECT_EQ(ev, nullptr);
	EXPECT_EQ(g_errors, 0);
	// Two frames later they are gone.
	etlSetFrameMarker();
	EXPECT_EQ(lastFrame("net"), "");
	etlFreeEventOwner(o);
}

TEST_F(EtlFixture, OpenEventSpansFramesOneTimePerFrame)
{
	EventOwner *o = etlCreateEventOwner("span", "", "Group1");
	ASSERT_TRUE(o);
	etlAddEventInternal(o, "load", 5, ETL_EVENT_BEGIN);
	etlSetFrameMarker();
	EventLogFullEntry **ev = nullptr;
	EXPECT_EQ(lastFrame("span", &ev), "load:5;");
	for (int i = 0; i < eaSize(&ev); i++) {
		if (!strcmp(ev[i]->ownerName, "span")) {
			EXPECT_EQ(ev[i]->end, etlGetLastFrameLength()); // ends at the marker
		}
	}
	etlFreeFrameEvents(&ev);
	Sleep(2);
	etlAddEventInternal(o, "load", 0, ETL_EVENT_END); // closes the carried time
	etlSetFrameMarker();
	lastFrame("span", &ev);
	int n = 0;
	for (int i = 0; i < eaSize(&ev); i++) {
		if (strcmp(ev[i]->ownerName, "span"))
			continue;
		n++;
		EXPECT_EQ(ev[i]->start, 0u); // began at the frame start
		EXPECT_EQ(ev[i]->value, 5u); // value and thread carried over
		EXPECT_GT(ev[i]->end, 0u);
	}
	EXPECT_EQ(n, 1);
	etlFreeFrameEvents(&ev);
	EXPECT_EQ(g_errors, 0);
	etlFreeEventOwner(o);
}

TEST_F(EtlFixture, UnbalancedEndSilentRightAfterEnablingThenReported)
{
	etlSetEnabled(0);
	etlSetFrameMarker(); // disabled at this marker
	etlSetEnabled(1);
	etlAddEventInternal(NULL, "stray", 0, ETL_EVENT_END);
	EXPECT_EQ(g_errors, 0);
	etlSetFrameMarker();
	etlAddEventInternal(NULL, "stray", 0, ETL_EVENT_END);
	EXPECT_EQ(g_errors, 1);
	EXPECT_NE(g_lastError.find("Got end for event \"stray\" that was never started!"), std::string::npos)
		<< g_lastError;
	etlAddEventInternal(NULL, "x", 0, 9);
	EXPECT_EQ(g_errors, 2);
	EXPECT_NE(g_lastError.find("Unknown event type found!"), std::string::npos) << g_lastError;
	// The default owner takes null-owner events.
	etlAddEventInternal(NULL, "bsdProcessPackets", 4, ETL_EVENT_INSTANT);
	etlSetFrameMarker();
	EXPECT_EQ(lastFrame("Unknown"), "bsdProcessPackets:4;");
}

TEST_F(EtlFixture, DisabledLogRecordsNothing)
{
	EventOwner *o = etlCreateEventOwner("off", "", "G");
	etlSetEnabled(0);
	etlAddEventInternal(o, "e", 1, ETL_EVENT_BEGIN);
	etlAddEventInternal(o, "e", 1, ETL_EVENT_END);
	etlAddEventInternal(o, "never", 1, ETL_EVENT_END);
	etlSetFrameMarker();
	EXPECT_EQ(lastFrame("off"), "");
	EXPECT_EQ(g_errors, 0);
	etlFreeEventOwner(o);
}

TEST_F(EtlFixture, OwnersLiveRevivedAndFreedAfterTheirOpenEventCloses)
{
	EventOwner *a = etlCreateEventOwner("worker", "one", "Pool");
	ASSERT_TRUE(a);
	EXPECT_EQ(etlCreateEventOwner("WORKER", "two", "pool"), nullptr); // live: same name and group
	EventOwner *other = etlCreateEventOwner("worker", "x", "OtherGroup");
	EXPECT_TRUE(other);
	EXPECT_NE(other, a);
	etlFreeEventOwner(a);
	EXPECT_EQ(etlCreateEventOwner("worker", "three", "Pool"), a); // freed: revived

	etlAddEventInternal(a, "job", 1, ETL_EVENT_BEGIN);
	etlFreeEventOwner(a);
	etlSetFrameMarker(); // the carried job keeps the owner
	EXPECT_EQ(lastFrame("worker"), "job:1;");
	etlAddEventInternal(a, "job", 1, ETL_EVENT_END);
	etlSetFrameMarker(); // job closed in the previous frame: current list empty
	etlSetFrameMarker();
	// Destroyed now: a new owner of that name is a different, live one.
	EventOwner *b = etlCreateEventOwner("worker", "four", "Pool");
	EXPECT_TRUE(b);
	etlFreeEventOwner(b);
	etlFreeEventOwner(other);
	etlFreeEventOwner(NULL);
}

namespace {
DWORD WINAPI etlThreadBody(void *arg)
{
	EventOwner *o = (EventOwner *)arg;
	for (int i = 0; i < 500; i++)
		etlAddEventInternal(o, "t", (uint32_t)i, ETL_EVENT_INSTANT);
	return 0;
}
} // namespace

TEST_F(EtlFixture, EventsFromSeveralThreads)
{
	EventOwner *o = etlCreateEventOwner("threads", "", "G");
	HANDLE h[3];
	for (auto &x : h)
		x = CreateThread(NULL, 0, etlThreadBody, o, 0, NULL);
	WaitForMultipleObjects(3, h, TRUE, INFINITE);
	for (auto &x : h)
		CloseHandle(x);
	etlSetFrameMarker();
	EventLogFullEntry **ev = etlGetLastFrameEvents();
	int n = 0;
	for (int i = 0; i < eaSize(&ev); i++)
		n += !strcmp(ev[i]->ownerName, "threads");
	EXPECT_EQ(n, 1500);
	etlFreeFrameEvents(&ev);
	etlFreeEventOwner(o);
}
