// The global trivia list, and its lock in a program that skipped the early
// initialisation.
#include "hk_test.h"

#include "earray.h"
#include "trivia.h"

// Checks the global trivia list, lists a caller owns, the named mutex helpers and the lock held
// during an error report. The global list lives as long as the process, so tests that add facts to
// it remove them again, and the whole-text comparisons of printTrivia depend on that. The first
// test expects no lock yet, so it has to run before anything else here touches trivia. The last
// test uses a second thread to show that the lock blocks other writers while a report is sent.
TEST(Trivia, FirstUseCreatesTheLockWithoutTheEarlyInitialisation)
{
	Earray_InitSystem();
	EXPECT_FALSE(triviaLockCreated()) << "this program never runs hearthkitEarlyInit";
	EXPECT_EQ(triviaPrintf("Map Name", "%s %d", "zone", 3), 1);
	EXPECT_TRUE(triviaLockCreated());
	EXPECT_STREQ(triviaGetValue("map_name"), "zone 3") << "blanks become _, any case";
	EXPECT_EQ(triviaPrintf("Map_Name", "zone 3"), 0) << "same text: unchanged";
	EXPECT_TRUE(triviaRemove("MAP_NAME"));
	EXPECT_EQ(triviaGetValue("Map_Name"), nullptr);
	EXPECT_FALSE(triviaRemove("Map_Name"));
}

#include <string>

#include "estring.h"
#include "hk_asserthook.h"

TEST(Trivia, SetOnlyChangesAndRendersNewestFirst)
{
	Earray_InitSystem();
	// Compared as a difference, because earlier changes to the global list may already have raised
	// the counter.
	int renders = triviaRenderCountForTest();
	EXPECT_EQ(triviaPrintf("a b", "one"), 1);
	EXPECT_STREQ(triviaGetValue("A_B"), "one");
	EXPECT_EQ(triviaPrintf("a_b", "one"), 0);  // same text: no change, no render
	EXPECT_EQ(triviaRenderCountForTest(), renders + 1);
	EXPECT_EQ(triviaPrintf("second", "tab\there \"q\" 50%% $x\\"), 1);
	// The format turns 50%% into 50% first; rendering then escapes the stored text: tab as \t,
	// quote as \q, percent as \p, dollar as \d and backslash as a double backslash.
	EXPECT_STREQ(printTrivia(), "second tab\\there \\qq\\q 50\\p \\dx\\\\\na_b one\n") << printTrivia();
	// A new value for a known key keeps its place: a_b still renders after second.
	EXPECT_EQ(triviaPrintf("A_B", "two"), 1);
	EXPECT_STREQ(printTrivia(), "second tab\\there \\qq\\q 50\\p \\dx\\\\\na_b two\n");

	// Over 1023 characters: stored whole, a change every time.
	std::string longText(1500, 'z');
	EXPECT_EQ(triviaPrintf("long", "%s", longText.c_str()), 1);
	// The identical text still counts as a change, since text this long is not compared with the
	// stored value.
	EXPECT_EQ(triviaPrintf("long", "%s", longText.c_str()), 1);
	EXPECT_EQ(triviaGetValue("long"), longText);
	std::string edge(1023, 'e');  // fits the 1024-byte buffer exactly
	EXPECT_EQ(triviaPrintf("edge", "%s", edge.c_str()), 1);
	// 1023 characters plus the terminator make 1024, so this text is still compared and the repeat
	// reports no change.
	EXPECT_EQ(triviaPrintf("edge", "%s", edge.c_str()), 0);

	for (const char *k : { "a_b", "second", "long", "edge" })
		EXPECT_TRUE(triviaRemove(k)) << k;
	EXPECT_STREQ(printTrivia(), "");
}

TEST(Trivia, NullFormatIsAsserted)
{
	Earray_InitSystem();
	HkAssertRecorder rec;
	EXPECT_EQ(triviaPrintf("k", nullptr), 0);
	EXPECT_EQ(rec.count(), 1);
	EXPECT_EQ(triviaGetValue("k"), nullptr);
}

TEST(Trivia, FreeStandingLists)
{
	Earray_InitSystem();
	TriviaList *list = triviaListCreate();
	EXPECT_EQ(triviaListPrintf(list, "Map Name", "%s", "zone"), 1);
	EXPECT_EQ(triviaListPrintf(list, "map_name", "zone"), 0);
	EXPECT_EQ(triviaListPrintf(nullptr, "x", "y"), 0);
	// Two entries of one key (as a file may give): the last one is found,
	// the first one is removed.
	TriviaData *dup = (TriviaData *)calloc(1, sizeof(TriviaData));
	// Pushed directly, because triviaListPrintf would have updated the existing map_name entry
	// instead of adding a second one.
	dup->Key = estrCreateFromStr("MAP_NAME");
	dup->Val = estrCreateFromStr("later");
	eaPush(&list->triviaDatas, dup);
	TriviaData *nokey = (TriviaData *)calloc(1, sizeof(TriviaData));
	// Key and Val are both null here, so the searches below must get past such an entry.
	eaPush(&list->triviaDatas, nokey);
	EXPECT_STREQ(triviaListGetValue(list, "Map_Name"), "later");
	TriviaData *removed = triviaListRemoveEntry(list, "map_name");
	ASSERT_NE(removed, nullptr);
	EXPECT_STREQ(removed->Val, "zone");
	// The removed entry belongs to the caller, who has to destroy it.
	triviaDataDestroy(removed);
	EXPECT_EQ(triviaListRemoveEntry(list, "absent"), nullptr);
	EXPECT_EQ(triviaListFindEntry(list, "absent"), nullptr);
	// The list now holds dup at 0 and nokey at 1; taking index 1 first leaves dup's index
	// unchanged.
	eaRemove(&list->triviaDatas, 1);
	free(nokey);
	eaRemove(&list->triviaDatas, 0);
	estrDestroy(&dup->Key);
	estrDestroy(&dup->Val);
	free(dup);
	EXPECT_EQ(eaSize(&list->triviaDatas), 0);
	triviaListPrintf(list, "k", "v");
	triviaListDestroy(&list);
	EXPECT_EQ(list, nullptr);
	triviaListDestroy(&list);  // null is ignored
}

TEST(Trivia, DumbMutexName)
{
	struct Case { const char *in, *out; } cases[] = {
		{ "C:\\Game\\Patch\\Trivia.txt", "Global\\c:_game_patch_trivia.txt" },
		{ "", "Global\\" },
		{ "already_lower", "Global\\already_lower" },
	};
	char buf[300];
	for (const Case &c : cases) {
		triviaDumbMutexName(c.in, buf, sizeof(buf));
		EXPECT_STREQ(buf, c.out) << c.in;
	}
	std::string longName(400, 'A');
	triviaDumbMutexName(longName.c_str(), buf, sizeof(buf));
	// Seven characters of prefix plus 252 of the name: the cut comes at 259, before the 300-byte
	// buffer is full.
	EXPECT_EQ(strlen(buf), 259u);
	EXPECT_EQ(buf[258], 'a');

	HANDLE m = triviaAcquireDumbMutex("HK\\TriviaTest\\Lock");
	ASSERT_NE(m, nullptr);
	// Opening the converted name directly proves that the mutex exists under it.
	HANDLE same = OpenMutexA(SYNCHRONIZE, FALSE, "Global\\hk_triviatest_lock");
	EXPECT_NE(same, nullptr);
	if (same)
		CloseHandle(same);
	triviaReleaseDumbMutex(m);

	// A name already taken by another kind of object: the mutex cannot be
	// created, which is asserted, and the caller gets null.
	HANDLE ev = CreateEventA(nullptr, TRUE, FALSE, "Global\\hk_triviatest_event");
	// The event handle stays open during the mutex call, since the name is taken only while the
	// object exists.
	ASSERT_NE(ev, nullptr);
	{
		HkAssertRecorder rec;
		EXPECT_EQ(triviaAcquireDumbMutex("HK_TriviaTest_Event"), nullptr);
		ASSERT_EQ(rec.count(), 1);
		EXPECT_TRUE(rec.raised("ret.mutex", "Can't acquire mutex, does another session own it?"));
	}
	CloseHandle(ev);
}

#include "errortracker.h"
#include "error.h"

namespace {
DWORD WINAPI setTriviaFromOtherThread(void *done)
{
	triviaPrintf("other", "thread");
	*(volatile LONG *)done = 1;
	return 0;
}
volatile LONG sOtherDone;
// Starts at -1 so that a callback that never ran cannot pass for the expected 0.
int sOtherDoneDuringSend = -1;
std::string sDetailsDuringSend;
HANDLE sOther;
void duringSend(struct ErrorData *)
{
	// Another thread setting a fact waits until the report is sent.
	sDetailsDuringSend = triviaGetValue("details") ? triviaGetValue("details") : "(none)";
	sOther = CreateThread(nullptr, 0, setTriviaFromOtherThread, (void *)&sOtherDone, 0, nullptr);
	// The wait has a limit because the thread cannot finish while this one holds the lock; waiting
	// forever here would deadlock.
	WaitForSingleObject(sOther, 200);
	sOtherDoneDuringSend = sOtherDone;
}
} // namespace

TEST(Trivia, LockIsHeldWhileAReportIsSent)
{
	Earray_InitSystem();
	HkAssertRecorder rec;
	errorTrackerSetSentErrorCallback(duringSend);
	// This text becomes the details fact, which the callback reads while the report is sent.
	ErrorDetailsf("pass %d", 4);
	Errorf(1, "trivia_send.c", 1, "a reported error");
	errorTrackerSetSentErrorCallback(nullptr);
	ASSERT_TRUE(sOther);
	// The lock is free once Errorf has returned, so the thread can finish; its results are read
	// after that.
	WaitForSingleObject(sOther, INFINITE);
	CloseHandle(sOther);
	EXPECT_EQ(sOtherDoneDuringSend, 0);
	EXPECT_EQ(sOtherDone, 1);
	EXPECT_EQ(sDetailsDuringSend, "pass 4");
	EXPECT_STREQ(triviaGetValue("other"), "thread");
	triviaRemove("other");
	triviaRemove("details");
}
