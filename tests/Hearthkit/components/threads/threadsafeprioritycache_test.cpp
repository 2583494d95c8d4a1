// ThreadSafePriorityCache: eviction order, queued duplicates, the error for
// keys already in the table, and finds racing the owner's processing.
#include <windows.h>
#include <stdint.h>
#include <string.h>
#include <vector>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "earray.h"
#include "nameValuePair.h"
#include "nameValuePair_h_ast.h"
#include "threadsafeprioritycache.h"

#include <string>

// Exercises a cache in which tspcAdd places entries in a small bounded queue and tspcProcessQueue
// moves them into a table, evicting entries once the table's limit is reached. tspcFind sees
// entries in both places. Most tests store plain integers as keys and values, so evictions can be
// checked by number without allocating anything. The last test lets reader threads search while a
// single owner thread adds and processes.
extern "C" void hearthkitDoAutoRuns(void);

namespace {

class TspcTest : public ::testing::Test {
protected:
	void SetUp() override { Earray_InitSystem(); }
};

// Values are small integers stored as pointers; lower values go first.
int cmpValues(const void *a, const void *b)
{
	intptr_t x = (intptr_t)a, y = (intptr_t)b;
	// A negative result puts a first, so a is evicted before b. Comparing avoids narrowing a
	// pointer-sized difference to int, which could change its sign.
	return x < y ? -1 : x > y;
}

std::vector<intptr_t> gDestroyedValues;
// The values are integers and own no memory, so the destructor only records which ones the cache
// gave up.
void valueDestructor(void *v) { gDestroyedValues.push_back((intptr_t)v); }

void *K(intptr_t k) { return (void *)k; }

ThreadSafePriorityCache *intCache(int maxObjects, int maxQueue)
{
	return tspcCreate(maxObjects, maxQueue, StashDefault, StashKeyTypeInts, 4, cmpValues, nullptr,
		valueDestructor, nullptr, __FILE__, __LINE__);
}

TEST_F(TspcTest, EvictsWhatTheComparisonOrdersFirst)
{
	gDestroyedValues.clear();
	ThreadSafePriorityCache *c = intCache(10, 2);
	// Ten entries with values 50, 30, 90, 10, 70, 20, 80, 40, 60, 100.
	intptr_t values[10] = {50, 30, 90, 10, 70, 20, 80, 40, 60, 100};
	// The queue takes two entries, so ten need five rounds, each processed before the next. Key k
	// gets values[k - 1]; key 4, for example, holds 10.
	for (int round = 0; round < 5; round++) {
		ASSERT_TRUE(tspcAdd(c, K(round * 2 + 1), K(values[round * 2])));
		ASSERT_TRUE(tspcAdd(c, K(round * 2 + 2), K(values[round * 2 + 1])));
		EXPECT_FALSE(tspcAdd(c, K(99), K(1))); // queue full
		tspcProcessQueue(c);
	}
	EXPECT_EQ(stashGetCount(c->table), 10u);
	EXPECT_TRUE(gDestroyedValues.empty());
	ASSERT_TRUE(tspcAdd(c, K(11), K(55)));
	ASSERT_TRUE(tspcAdd(c, K(12), K(65)));
	EXPECT_EQ(tspcFind(c, K(11)), K(55)); // found in the queue
	// Key 4 was already moved to the table, so a search of the queue alone misses it.
	EXPECT_EQ(tspcFindInQueue(c, K(4)), nullptr);
	// Ten entries plus two exceed the limit by two, so the two lowest values, 10 and 20, have to
	// go.
	tspcProcessQueue(c);
	std::vector<intptr_t> evicted = gDestroyedValues;
	// Sorted so that the check does not depend on which of the two was destroyed first.
	std::sort(evicted.begin(), evicted.end());
	EXPECT_EQ(evicted, (std::vector<intptr_t>{10, 20}));
	EXPECT_EQ(stashGetCount(c->table), 10u);
	EXPECT_EQ(tspcFind(c, K(4)), nullptr); // value 10 gone
	EXPECT_EQ(tspcFind(c, K(12)), K(65));
	EXPECT_EQ(tspcFind(c, K(10)), K(100));
	int seen = 0;
	TSPCIterator it = tspcGetIterator(c);
	while (tspcGetNext(&it))
		seen++;
	EXPECT_EQ(seen, 10);
	// Cleared so that the count below covers only what tspcDestroy hands to the destructor.
	gDestroyedValues.clear();
	tspcDestroy(c);
	EXPECT_EQ(gDestroyedValues.size(), 10u);
}

TEST_F(TspcTest, DuplicateKeysWaitingFailAtOnceInTheTableFailOnProcessing)
{
	HkAssertRecorder rec;
	ThreadSafePriorityCache *c = intCache(8, 4);
	ASSERT_TRUE(tspcAdd(c, K(1), K(10)));
	EXPECT_FALSE(tspcAdd(c, K(1), K(11))); // already waiting
	tspcProcessQueue(c);
	EXPECT_EQ(rec.count(), 0);
	EXPECT_TRUE(tspcAdd(c, K(1), K(12))); // only in the table: accepted
	tspcProcessQueue(c);
	ASSERT_EQ(rec.errors(), 1);
	EXPECT_STREQ(rec.last().msg, "Tried to add element to ThreadSafePriorityCache that was already there!");
	EXPECT_EQ(strstr(rec.last().text, "In table:"), nullptr); // no field table, no values shown
	EXPECT_EQ(tspcFind(c, K(1)), K(10)); // the table's value stays
	// The rejected entry leaves the queue as well, so it does not take up a slot or come up again
	// at the next processing.
	EXPECT_EQ(c->queueCount, 0);
	tspcDestroy(c);
}

// With a field table the error's details show both values as struct text.
TEST_F(TspcTest, AKeyAlreadyInTheTableShowsBothValues)
{
	hearthkitDoAutoRuns();
	HkAssertRecorder rec;
	ThreadSafePriorityCache *c = tspcCreate(8, 4, StashDefault, StashKeyTypeInts, 4, cmpValues, nullptr, nullptr,
		parse_NameValuePair, __FILE__, __LINE__);
	// The cache keeps pointers to these locals, as the find below shows, so they must live until
	// tspcDestroy. No value destructor is passed because they are not heap objects.
	NameValuePair kept = {(char *)"kept", (char *)"1"}, added = {(char *)"added", (char *)"2"};
	ASSERT_TRUE(tspcAdd(c, K(5), &kept));
	tspcProcessQueue(c);
	ASSERT_TRUE(tspcAdd(c, K(5), &added));
	tspcProcessQueue(c);
	ASSERT_EQ(rec.errors(), 1);
	EXPECT_STREQ(rec.last().msg, "Tried to add element to ThreadSafePriorityCache that was already there!");
	std::string text = rec.last().text;
	const char *want = "\n\nDetails: In table:\n\r\n{\r\n\tName kept\r\n\tValue 1\r\n}\r\n"
			   "\nTo Add:\n\r\n{\r\n\tName added\r\n\tValue 2\r\n}\r\n";
	EXPECT_NE(text.find(want), std::string::npos) << text;
	EXPECT_EQ(tspcFind(c, K(5)), &kept);
	tspcDestroy(c);
}

TEST_F(TspcTest, CreationChecks)
{
	HkAssertRecorder rec;
	EXPECT_EQ(tspcCreate(4, 2, StashDefault, StashKeyTypeInts, 4, nullptr, nullptr, nullptr, nullptr, __FILE__, __LINE__), nullptr);
	EXPECT_STREQ(rec.last().expr, "compFunc");
	// A queue larger than the table trips the check, but with the recorder active creation carries
	// on, so the cache still has to be destroyed.
	ThreadSafePriorityCache *c = intCache(2, 4);
	EXPECT_STREQ(rec.last().expr, "pCache->iMaxQueueSize <= pCache->iMaxObjects");
	tspcDestroy(c);
	c = intCache(0, 0);
	EXPECT_STREQ(rec.last().expr, "pCache->iMaxObjects > 0 && pCache->iMaxQueueSize > 0");
	// With no room in the queue every add is refused.
	EXPECT_FALSE(tspcAdd(c, K(1), K(1)));
	tspcDestroy(c);
}

// Readers find while the owner adds and evicts, growing and shrinking the
// table under them.
struct Race {
	ThreadSafePriorityCache *c;
	// Set by the owner to end the readers' loops; the two counters after it are raised by several
	// readers at once and so need interlocked increments.
	volatile LONG stop;
	volatile LONG bad;
	volatile LONG finds;
};

DWORD WINAPI reader(void *arg)
{
	Race *r = (Race *)arg;
	// Seeding with the thread id makes the readers go through the keys in different orders.
	uint32_t x = GetCurrentThreadId();
	while (!r->stop) {
		x = x * 1103515245u + 12345u;
		// The low bits of such a generator repeat after short periods, so they are shifted out
		// before the key, 1 to 2000, is formed.
		intptr_t k = 1 + (x >> 8) % 2000;
		void *v = tspcFind(r->c, K(k));
		// Values are always key * 3 when present.
		if (v && (intptr_t)v != k * 3)
			InterlockedIncrement(&r->bad);
		InterlockedIncrement(&r->finds);
	}
	return 0;
}

// Gives the same order as cmpValues, so the smallest values are evicted first here too.
int cmpNone(const void *a, const void *b) { return cmpValues(a, b); }

TEST_F(TspcTest, FindRacingProcessQueue)
{
	Race r = {};
	// The table holds at most 1000 of the 2000 keys in use, so entries keep being evicted and
	// readers meet both hits and misses.
	r.c = tspcCreate(1000, 50, StashDefault, StashKeyTypeInts, 4, cmpNone, nullptr, nullptr, nullptr, __FILE__, __LINE__);
	HANDLE h[3];
	for (int i = 0; i < 3; i++)
		h[i] = CreateThread(nullptr, 0, reader, &r, 0, nullptr);
	intptr_t next = 1;
	for (int round = 0; round < 300; round++) {
		for (int i = 0; i < 50; i++) {
			tspcAdd(r.c, K(next), K(next * 3));
			// Runs from 1 to 2000 and starts over, the same range the readers search.
			next = next % 2000 + 1;
		}
		tspcProcessQueue(r.c);
	}
	// The readers use both the cache and r, which lives on this stack, so they must have ended
	// before the counters are checked and the cache is destroyed.
	InterlockedExchange(&r.stop, 1);
	ASSERT_EQ(WaitForMultipleObjects(3, h, TRUE, 60000), WAIT_OBJECT_0);
	for (HANDLE x : h)
		CloseHandle(x);
	EXPECT_EQ(r.bad, 0);
	// Without this check the test would also pass if no reader had ever searched.
	EXPECT_GT(r.finds, 0);
	EXPECT_LE(stashGetCount(r.c->table), 1000u);
	tspcDestroy(r.c);
}

} // namespace
