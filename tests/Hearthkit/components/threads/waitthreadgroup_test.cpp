// Wait-thread groups: a member thread past 62 handles, one callback per
// signalled handle, removal cancelling a pending dispatch, duplicate handles.
#include <algorithm>
#include <string>
#include <vector>

#include "hk_test.h"
#include "superassert.h"
#include "waitthreadgroup.h"

namespace {

// wtgWait's second argument reaches each callback as param, so one object gathers the results; the
// per-handle user value is the index into count.
struct Hits {
	std::vector<int> count;
	void *param = nullptr;
};

void onSignal(void *param, HANDLE, void *user)
{
	Hits *h = (Hits *)param;
	h->count[(int)(intptr_t)user]++;
}

struct Group {
	WaitThreadGroup *wtg = nullptr;
	std::vector<HANDLE> events;
	Hits hits;
	explicit Group(int n)
	{
		EXPECT_EQ(wtgCreate(&wtg), 1);
		hits.count.assign(n, 0);
		// The events are auto-reset, so a satisfied wait consumes the signal and one SetEvent can
		// yield at most one callback.
		for (int i = 0; i < n; i++) {
			events.push_back(CreateEventW(NULL, FALSE, FALSE, NULL));
			EXPECT_EQ(wtgAddHandle(wtg, events[i], onSignal, (void *)(intptr_t)i), 1);
		}
	}
	~Group()
	{
		// The group goes first, since a member thread must not be left waiting on a closed handle.
		wtgDestroy(&wtg);
		for (HANDLE e : events)
			CloseHandle(e);
	}
	int total() const
	{
		int t = 0;
		for (int c : hits.count)
			t += c;
		return t;
	}
	// Polls until want callbacks have run (members wake the head asynchronously).
	void waitFor(int want)
	{
		// Bounded at 100 waits of 20 ms, so a lost callback ends in a failed expectation after
		// about two seconds instead of a hang.
		for (int i = 0; i < 100 && total() < want; i++)
			wtgWait(wtg, &hits, 20);
	}
};

TEST(WaitThreadGroup, HundredHandlesOneCallbackEach)
{
	Group g(100);
	ASSERT_NE(g.wtg->head.next, nullptr);
	// Each thread's count includes one slot beyond the added handles: 1 + 62 in the head, and the
	// other 38 of the 100 in the member.
	EXPECT_EQ(g.wtg->head.handleCount, 63);
	EXPECT_EQ(g.wtg->head.next->handleCount, 1 + 38);
	EXPECT_EQ(g.wtg->head.next->next, nullptr);

	// Nothing signalled: one wait, no callback (starts the member too).
	wtgWait(g.wtg, &g.hits, 0);
	EXPECT_EQ(g.total(), 0);
	EXPECT_NE(g.wtg->head.next->thread, nullptr);

	// 61 is the last handle held by the head and 62 the first held by the member, so both sides of
	// the split are covered.
	std::vector<int> signalled = {0, 5, 61, 62, 63, 80, 99};
	for (int i : signalled)
		SetEvent(g.events[i]);
	g.waitFor((int)signalled.size());
	// One more wait after the expected total gives a surplus callback the chance to show up.
	wtgWait(g.wtg, &g.hits, 50);
	for (int i = 0; i < 100; i++) {
		bool want = std::find(signalled.begin(), signalled.end(), i) != signalled.end();
		EXPECT_EQ(g.hits.count[i], want ? 1 : 0) << i;
	}

	// Adding after the members run stops and restarts them cleanly.
	HANDLE extra = CreateEventW(NULL, FALSE, FALSE, NULL);
	// The slot must exist before the handle is added, because onSignal indexes count without a
	// bounds check.
	g.hits.count.push_back(0);
	ASSERT_EQ(wtgAddHandle(g.wtg, extra, onSignal, (void *)(intptr_t)100), 1);
	SetEvent(extra);
	g.waitFor((int)signalled.size() + 1);
	EXPECT_EQ(g.hits.count[100], 1);
	wtgRemoveHandle(g.wtg, extra, (void *)(intptr_t)100);
	CloseHandle(extra);
}

TEST(WaitThreadGroup, RemovalCancelsPendingDispatch)
{
	Group g(100);
	wtgWait(g.wtg, &g.hits, 0);
	WaitThread *m = g.wtg->head.next;
	// The member's wait returns for handle 70 and its result waits for the head.
	SetEvent(g.events[70]);
	// A nonzero handleResultIndex marks a result that the head has not dispatched yet.
	for (int i = 0; i < 200 && !m->handleResultIndex; i++)
		Sleep(5);
	ASSERT_NE(m->handleResultIndex, 0);
	wtgRemoveHandle(g.wtg, g.events[70], (void *)(intptr_t)70);
	EXPECT_EQ(m->handleResultIndex, 0);
	// The member falls from 39 slots to 38.
	EXPECT_EQ(m->handleCount, 38);
	wtgWait(g.wtg, &g.hits, 50);
	EXPECT_EQ(g.total(), 0);

	// The moved last slot keeps working.
	SetEvent(g.events[99]);
	g.waitFor(1);
	EXPECT_EQ(g.hits.count[99], 1);
}

int countAsserts(const SuperassertTestReport *r, void *user)
{
	((std::vector<std::string> *)user)->push_back(r->expr ? r->expr : "");
	return 1;
}

TEST(WaitThreadGroup, BadArgumentsAndDuplicateHandle)
{
	WaitThreadGroup *wtg = nullptr;
	EXPECT_EQ(wtgCreate(nullptr), 0);
	ASSERT_EQ(wtgCreate(&wtg), 1);
	HANDLE e = CreateEventW(NULL, FALSE, FALSE, NULL);
	EXPECT_EQ(wtgAddHandle(nullptr, e, onSignal, nullptr), 0);
	EXPECT_EQ(wtgAddHandle(wtg, nullptr, onSignal, nullptr), 0);
	EXPECT_EQ(wtgAddHandle(wtg, e, nullptr, nullptr), 0);
	EXPECT_EQ(wtgAddHandle(wtg, e, onSignal, nullptr), 1);
	std::vector<std::string> asserts;
	void *prevUser = nullptr;
	SuperassertTestHook prev = superassertSetTestHook(countAsserts, &asserts, &prevUser);
	EXPECT_EQ(wtgAddHandle(wtg, e, onSignal, nullptr), 0);
	superassertSetTestHook(prev, prevUser, nullptr);
	EXPECT_EQ(asserts, (std::vector<std::string>{"wt->handles[i] != handle"}));
	// One built-in slot plus e once: the refused duplicate left the count alone.
	EXPECT_EQ(wtg->head.handleCount, 2);
	wtgWait(nullptr, nullptr, 0);
	wtgDestroy(&wtg);
	EXPECT_EQ(wtg, nullptr);
	CloseHandle(e);
}

} // namespace
