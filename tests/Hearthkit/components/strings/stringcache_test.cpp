// The string cache: canonical case, first-seen case, file names, static
// adds, case-exact copies, accounting, the asserting-thread rule, the
// statistics texts, the resize report, lockless reads and hostile sizes.
// Cases that need a fresh cache run in a child process of this program.
#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "hk_test.h"

#include "hk_asserthook.h"
#include "hk_child.h"
#include "hk_threads.h"

#include "earray.h"
#include "file.h"
#include "memtrack.h"
#include "stashset.h"
#include "stringcache.h"
#include "timedcallback.h"
#include "timing.h"

namespace {

// The parent cases put a scenario name in this variable when they start this same program again,
// and the child's StringCacheChild.Scenario picks its branch by it. In an ordinary run it is
// unset, and that case skips itself.
const char kChildEnv[] = "HK_STRINGCACHE_CHILD";

std::string childScenario()
{
	char v[64];
	// The call returns the length without the NUL on success, 0 when the variable is missing, and
	// the needed buffer size when v is too small. The test n < sizeof(v) therefore also rejects a
	// value that did not fit, which reads as no scenario.
	DWORD n = GetEnvironmentVariableA(kChildEnv, v, sizeof(v));
	return n && n < sizeof(v) ? std::string(v) : std::string();
}

// The cache's first add makes its table and its first strings: cases that
// count bytes or strings start after it.
void makeCache() { allocAddString("stringcache_test first add"); }

// Counts every string in the set, the built-in names and whatever earlier cases pooled included.
// Callers therefore compare it with a value taken before their own adds, never with a fixed
// number.
int setCount()
{
	return (int)stashSetGetCount(stringCacheGetStashSet());
}

// Bytes and live count booked to one tracker site over every thread slot.
void siteTotals(const char *file, int line, int64_t *bytes, int *count)
{
	int site = memTrackGetSiteIndex(file, line);
	*bytes = 0;
	*count = 0;
	// A slot without a record is null and is skipped. Summing over all slots keeps the totals
	// independent of which thread's record a booking went to.
	for (int s = 0; s < MEMTRACK_THREAD_SLOTS; s++)
		if (memtrack_thread_records[s]) {
			*bytes += memtrack_thread_records[s]->sites[site].bytes;
			*count += memtrack_thread_records[s]->sites[site].count;
		}
}

} // namespace

// ---------------------------------------------------------------------------
// Case rules
// ---------------------------------------------------------------------------

TEST(StringCache, CanonicalCaseTable)
{
	// clang-format off
	static const struct { const char *in, *out; } cases[] = {
		{ "fOO", "Foo" },
		{ "HELLO_WORLD", "Hello_World" },
		{ "item2NAME", "Item2name" },
		{ "a.b c/d:e_f", "A.B C/D:E_F" },
		{ "x-yZ", "X-yz" },               // '-' does not start a word
		{ "__init", "__Init" },
		{ "9lives", "9lives" },           // a digit is not a letter
		{ "caf\xC3\xA9 OK", "Caf\xC3\xA9 Ok" }, // bytes from 128 on unchanged
		{ "", "" },
	};
	// clang-format on
	for (const auto &c : cases) {
		char buf[64];
		strcpy(buf, c.in);
		// Converts in place, so each input in the table must fit buf with its NUL. For "item2NAME"
		// the digit does not start a new word, so the N after it is lowered and the result is
		// "Item2name".
		StringToCCase(buf);
		EXPECT_STREQ(buf, c.out) << c.in;
		EXPECT_TRUE(StringIsCCase(c.out)) << c.out;
	}
	EXPECT_TRUE(StringIsCCase("Abc Def/Ghi"));
	// One failure for each rule: a word that starts in lower case, capitals inside a word, and a
	// lower-case letter right after a space.
	EXPECT_FALSE(StringIsCCase("abc"));
	EXPECT_FALSE(StringIsCCase("ABC"));
	EXPECT_FALSE(StringIsCCase("Abc def"));
}

TEST(StringCache, CanonicalCaseOrFirstFormSeen)
{
	// The first add fixes the stored spelling. Every later spelling that differs only in case must
	// give back the same pointer, whatever flags it is added with, because callers may compare
	// pooled strings by address.
	const char *a = allocAddString("fOOcc1");
	EXPECT_STREQ(a, "Foocc1");
	EXPECT_EQ(allocAddString("FOOCC1"), a);
	EXPECT_EQ(allocAddString_dbg("foocc1", 0, 0, 0, __FILE__, __LINE__), a);
	EXPECT_EQ(allocFindString("fOoCc1"), a);

	// All-zero form: the first form seen stays.
	const char *b = allocAddString_dbg("fOOfirst", 0, 0, 0, __FILE__, __LINE__);
	EXPECT_STREQ(b, "fOOfirst");
	EXPECT_EQ(allocAddString("FOOFIRST"), b); // pooled earlier: its case wins
	EXPECT_STREQ(b, "fOOfirst");

	// The built-in static names win over canonical case.
	const char *name = allocAddString("accessLEVEL");
	// Canonical case alone would give "Accesslevel"; the capital L shows that the built-in entry
	// was found instead.
	EXPECT_STREQ(name, "AccessLevel");
	EXPECT_STREQ(allocAddString("displayname"), "DisplayName");
	EXPECT_STREQ(allocAddString("GAMESYSTEMS"), "GameSystems");

	EXPECT_EQ(allocAddString(nullptr), nullptr);
	EXPECT_EQ(allocFindString(nullptr), nullptr);
	// A find that misses gives null, unlike an add, which would pool the name.
	EXPECT_EQ(allocFindString("neverPooledAnywhere"), nullptr);
	std::string copy = "Foocc1";
	EXPECT_EQ(allocAddString(copy.c_str()), a);
	EXPECT_NE((const void *)a, (const void *)copy.c_str());
}

// The library's mixed-case table and field names, as the cache lists them.
const char *const kListedNames[] = {
#include "hearthkit_staticnames.inc"
};

TEST(StringCache, ListedNamesArePooledInTheirListedCase)
{
	// The listed names enter the cache with its first add. The loop below only finds and never
	// adds, so without this it would depend on another case having run earlier.
	makeCache();
	// One form per name: a second form would find the first one's copy.
	for (const char *name : kListedNames) {
		const char *pooled = allocFindString(name);
		ASSERT_NE(pooled, nullptr) << name;
		EXPECT_STREQ(pooled, name);
	}
	// Guards against a list that came out empty or cut short: the loop above would then pass
	// having checked little or nothing.
	EXPECT_GT(sizeof(kListedNames) / sizeof(kListedNames[0]), 1000u);
}

// Needs a child process because here other cases may already have pooled the listed names, and a
// name that is already pooled cannot show who wins on the first add.
TEST(StringCache, ListedNamesWinOverTheFirstSpellingAdded)
{
	// The first add of a fresh process is another spelling of a listed name.
	HkChildOutput c = hkRunChildCapturing("StringCacheChild.Scenario", kChildEnv, "firstspelling", nullptr, 60000);
	EXPECT_EQ(c.code, 0u) << c.out;
}

// Backslashes become slashes and runs of separators shrink to one, except at the start, where two
// are kept for server paths: "///three" gives "//three". The letters keep their case, yet lookup
// still ignores it, so "x\y" and "X/Y" share one copy.
TEST(StringCache, FileNames)
{
	// clang-format off
	static const struct { const char *in, *out; } cases[] = {
		{ "a\\b//c", "a/b/c" },
		{ "//server/share", "//server/share" },
		{ "\\\\server\\share\\\\x", "//server/share/x" },
		{ "///three", "//three" },
		{ "Dir/Sub/File.TXT", "Dir/Sub/File.TXT" }, // no change, no canonical case
		{ "", "" },
	};
	// clang-format on
	for (const auto &c : cases)
		EXPECT_STREQ(allocAddFilename(c.in), c.out) << c.in;
	EXPECT_EQ(allocAddFilename("x\\y"), allocAddFilename("X/Y"));
	// 3000 separators go far past the usual Windows path limit and must still shrink to the
	// leading two, leaving "//tail".
	std::string longPath(3000, '\\');
	longPath += "tail";
	EXPECT_STREQ(allocAddFilename(longPath.c_str()), "//tail");
}

TEST(StringCache, StaticAddsPoolTheLiteralItself)
{
	// The cache keeps this very address instead of a copy, so text passed to a static add has to
	// live as long as the cache. A literal or a static array does; a stack buffer would not.
	static const char literal[] = "StaticLiteralPooledAsItself";
	makeCache();
	uint64_t raw = stringCacheGetRawBytes();
	EXPECT_EQ(allocAddStaticString(literal), literal);
	// Raw bytes include the NUL and count static text too, although nothing is copied: 27
	// characters plus 1 make 28 here.
	EXPECT_EQ(stringCacheGetRawBytes(), raw + sizeof(literal));
	EXPECT_EQ(allocAddString("staticliteralpooledasitself"), literal);
	// Static adds keep their case, even a lower-case one.
	static const char lower[] = "lowerStaticName";
	EXPECT_EQ(allocAddStaticString(lower), lower);
}

TEST(StringCache, CaseExactCopies)
{
	const char *pooled = allocAddString("CaseExactOne");
	EXPECT_STREQ(pooled, "Caseexactone");
	// This spelling equals the canonical copy byte for byte, so no second copy is made. The two
	// other spellings below each get an address of their own, and asking again for the same
	// spelling returns the same one.
	EXPECT_EQ(allocAddCaseSensitiveString("Caseexactone"), pooled); // the cache's own copy matches
	const char *exact = allocAddCaseSensitiveString("CaseExactOne");
	EXPECT_STREQ(exact, "CaseExactOne");
	EXPECT_NE(exact, pooled);
	EXPECT_EQ(allocAddCaseSensitiveString("CaseExactOne"), exact);
	const char *other = allocAddCaseSensitiveString("caseexactone");
	EXPECT_STREQ(other, "caseexactone");
	EXPECT_NE(other, exact);
	EXPECT_EQ(allocAddCaseSensitiveString(nullptr), nullptr);
}

TEST(StringCache, CCaseSettingAndStaticCaseClash)
{
	HkAssertRecorder rec;
	// With this setting on, an add whose flags are all 0 is canonicalized as well; without it
	// "settingCASEname" would keep its first-seen form. It is global to the process.
	CCaseStringCache = 1;
	const char *a = allocAddString_dbg("settingCASEname", 0, 0, 0, __FILE__, __LINE__);
	EXPECT_STREQ(a, "Settingcasename");
	// A built-in name added statically in another case: its marker allows it.
	EXPECT_STREQ(allocAddStaticString("accountID"), "AccountID");
	EXPECT_EQ(rec.count(), 0);
	// A static add that meets a pooled copy of another case is reported.
	static const char clash[] = "SettingCaseName";
	// The clash is reported but the add still succeeds, giving the copy pooled first and not the
	// new literal. Code that relies on a static add returning its own literal would go wrong here.
	EXPECT_EQ(allocAddStaticString(clash), a);
	// Switched off before the ASSERT below, which leaves the function when it fails; the setting
	// would otherwise stay on for the cases that follow.
	CCaseStringCache = 0;
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().msg,
		"The static string \"Settingcasename\" is referenced with two difference cases (\"SettingCaseName\" and "
		"\"Settingcasename\"), this is invalid.  Either change the case of the newly added string to match, or add "
		"the canonical case to allocAddStringInitStaticCase().");
	// The asserting thread is cleared afterwards: other threads lock again.
	EXPECT_EQ(stringCacheLock(), 1);
	stringCacheUnlock();
}

// ---------------------------------------------------------------------------
// Accounting
// ---------------------------------------------------------------------------

TEST(StringCache, AccountingIsBatchedPerSite)
{
	// Invented line numbers, far past the end of this file, so no real call here books to the same
	// two sites.
	const int lineA = 7001, lineB = 7002;
	int64_t bytes0, bytesB0;
	int count0, countB0;
	siteTotals(__FILE__, lineA, &bytes0, &count0);
	siteTotals(__FILE__, lineB, &bytesB0, &countB0);
	allocAddString_dbg("AccountedOne", 1, 0, 0, __FILE__, lineA);   // 13 bytes
	allocAddString_dbg("AccountedTwo22", 1, 0, 0, __FILE__, lineA); // 15 bytes
	allocAddString_dbg("accountedone", 1, 0, 0, __FILE__, lineA);   // a hit books nothing
	int64_t bytes;
	int count;
	siteTotals(__FILE__, lineA, &bytes, &count);
	// Adds from one site gather in a pending batch, which reaches the tracker when another site
	// adds or when the accounting is flushed. A reader of the tracker sees stale totals until
	// then.
	EXPECT_EQ(bytes, bytes0) << "still pending";
	allocAddString_dbg("AccountedThree", 1, 0, 0, __FILE__, lineB); // another site books A
	siteTotals(__FILE__, lineA, &bytes, &count);
	// Each new string books its text with the NUL, plus 5 bytes for its place in the set: 13 + 15
	// + 2 * 5 = 38 bytes and a count of 2. The repeated "accountedone" adds to neither.
	EXPECT_EQ(bytes, bytes0 + 13 + 15 + 2 * 5);
	EXPECT_EQ(count, count0 + 2);
	// The batch of lineB has no later site to push it out, so it has to be flushed by hand: 15 + 5
	// = 20 bytes, one string.
	stringCacheFlushAccounting();
	siteTotals(__FILE__, lineB, &bytes, &count);
	EXPECT_EQ(bytes, bytesB0 + 15 + 5);
	EXPECT_EQ(count, countB0 + 1);
}

// ---------------------------------------------------------------------------
// Threads
// ---------------------------------------------------------------------------

namespace {

const int kNames = 500;
const int kThreads = 8;
const int kRounds = 3000;
// Each thread writes only its own row, so the table needs no lock. The rows are compared with each
// other once the threads have returned their codes.
const char *gPooled[kThreads][kNames];

// Gives the same text for the same i but picks upper or lower case for each letter from the seed.
// Two calls with one i are thus equal to the cache and usually differ as bytes. The unsigned
// arithmetic wraps by definition.
std::string mixedCaseName(int i, unsigned seed)
{
	std::string s = "RaceName_" + std::to_string(i) + "_tail";
	for (char &c : s) {
		seed = seed * 1103515245u + 12345u;
		c = (char)((seed >> 16) & 1 ? toupper((unsigned char)c) : tolower((unsigned char)c));
	}
	return s;
}

// Adds randomly chosen names and remembers the first pointer it got for each. A different pointer
// for the same name later ends the thread with code 1, which the test reads as a failure.
DWORD WINAPI raceAdder(void *arg)
{
	int t = (int)(intptr_t)arg;
	unsigned seed = 0x5EED0000u + (unsigned)t;
	for (int r = 0; r < kRounds; r++) {
		seed = seed * 1664525u + 1013904223u;
		int i = (int)((seed >> 8) % kNames);
		std::string s = mixedCaseName(i, seed);
		// The low seed bit switches canonical case on and off, so the spelling that ends up stored
		// depends on which thread adds the name first. Only pointers are compared for that reason.
		const char *p = allocAddString_dbg(s.c_str(), (int)(seed & 1), 0, 0, __FILE__, __LINE__);
		if (gPooled[t][i] && gPooled[t][i] != p)
			return 1;
		gPooled[t][i] = p;
	}
	return 0;
}

} // namespace

TEST(StringCache, EightThreadsOfMixedCaseNamesOneCopyPerText)
{
	makeCache();
	int before = setCount();
	std::vector<DWORD> codes = hkRunThreads(kThreads, raceAdder, [](int i) { return (intptr_t)i; });
	for (DWORD c : codes)
		EXPECT_EQ(c, 0u);
	int seen = 0;
	for (int i = 0; i < kNames; i++) {
		// Looks up with yet another spelling. A name that no thread happened to draw is null and
		// is skipped, not failed.
		const char *p = allocFindString(("racename_" + std::to_string(i) + "_TAIL").c_str());
		if (!p)
			continue;
		seen++;
		for (int t = 0; t < kThreads; t++)
			if (gPooled[t][i]) {
				ASSERT_EQ(gPooled[t][i], p) << i;
			}
	}
	// The set must grow by exactly one entry per distinct name. A race that pooled two copies of a
	// text would show here as a larger count, even if each thread had seen a steady pointer.
	EXPECT_EQ(setCount(), before + seen);
	EXPECT_GT(seen, kNames / 2);
	EXPECT_EQ(stringCacheVerify(), 1);
}

// Lockless reads: 8 readers look names up without the lock while a writer
// adds far past the first size; the set is replaced, never resized under
// the readers.
namespace {

const int kFixed = 200;
std::string gFixedText[kFixed];
const char *gFixedPooled[kFixed];
// Set once by the writer and polled by the readers; volatile makes each pass of their loop read it
// again.
volatile LONG gStopReaders;

// One per reader. Only the reader writes it, and wrong is read after the thread has ended, but the
// main thread polls lookups while the reader runs, hence the volatile and the interlocked
// increment.
struct ReaderResult {
	int wrong;
	volatile LONG lookups;
};

// The stop flag is tested between passes, so a pass once begun always finishes its 200 lookups.
// The expected pointers were stored before the threads started and do not change afterwards.
DWORD WINAPI locklessReader(void *arg)
{
	ReaderResult *r = (ReaderResult *)arg;
	while (!gStopReaders)
		for (int i = 0; i < kFixed; i++) {
			if (allocFindString(gFixedText[i].c_str()) != gFixedPooled[i])
				r->wrong++;
			InterlockedIncrement(&r->lookups);
		}
	return 0;
}

void lockless()
{
	HkAssertRecorder rec;
	TimedCallback_Startup();
	stringCacheEnableLocklessRead();
	EXPECT_EQ(stringCacheIsLocklessRead(), 1);
	// Has to come before the first add, since a later call asserts and this scenario expects no
	// asserts. 100 is far below the more than 20,000 strings that follow, so the set must be
	// replaced while the readers are in it.
	stringCacheSetInitialSize(100);
	for (int i = 0; i < kFixed; i++) {
		gFixedPooled[i] = allocAddString(("LocklessFixed" + std::to_string(i)).c_str());
		gFixedText[i] = "locklessfixed" + std::to_string(i);
	}
	ReaderResult results[8] = {};
	HANDLE threads[8];
	for (int t = 0; t < 8; t++)
		threads[t] = CreateThread(nullptr, 0, locklessReader, &results[t], 0, nullptr);
	const int kAdded = 20000;
	std::vector<const char *> added(kAdded);
	for (int i = 0; i < kAdded; i++)
		added[(size_t)i] = allocAddString(("LocklessAdded" + std::to_string(i)).c_str());
	// On a loaded machine a reader may not have run yet: every reader reads
	// before the readers stop (bounded).
	for (int t = 0, waited = 0; t < 8 && waited < 60000; waited++) {
		// Moves to the next reader only when this one has done a lookup. waited counts every turn
		// of the loop, so a reader that never runs ends the wait, and the check on lookups below
		// then fails instead of the test hanging.
		if (results[t].lookups > 0)
			t++;
		else
			Sleep(1);
	}
	gStopReaders = 1;
	WaitForMultipleObjects(8, threads, TRUE, INFINITE);
	for (HANDLE h : threads)
		CloseHandle(h);
	for (const ReaderResult &r : results) {
		EXPECT_EQ(r.wrong, 0);
		EXPECT_GT(r.lookups, 0);
	}
	// Every string added during the growth must still be found at its first address: replacing the
	// set may not lose or move an entry.
	for (int i = 0; i < kAdded; i++)
		ASSERT_EQ(allocFindString(("locklessadded" + std::to_string(i)).c_str()), added[(size_t)i]) << i;
	EXPECT_EQ(rec.asserts(), 0) << "the set never resized in place";
	EXPECT_EQ(stringCacheVerify(), 1);
	// The report of the growth is queued and comes out only in a tick, so the error count is
	// checked after this call.
	TimedCallback_Tick(0, 1);
	EXPECT_EQ(rec.errors(), 1) << "the growth is reported once";
}

} // namespace

TEST(StringCache, LocklessReadsWhileAdding)
{
	HkChildOutput c = hkRunChildCapturing("StringCacheChild.Scenario", kChildEnv, "lockless", nullptr, 120000);
	EXPECT_EQ(c.code, 0u) << c.out;
}

// The asserting thread re-enters the cache from its assert handler; every
// other thread gets "cannotLockStringCache" at once instead of waiting.
namespace {

struct OtherThreadResult {
	const char *added;
	const char *found;
	int locked;
	int verified;
};

DWORD WINAPI otherThread(void *arg)
{
	OtherThreadResult *r = (OtherThreadResult *)arg;
	r->added = allocAddString("FromOtherThreadWhileAsserting");
	r->found = allocFindString("Foocc1");
	r->locked = stringCacheLock();
	// Unlock only after a lock that was granted; while the asserting thread owns the cache, this
	// thread is refused and holds nothing.
	if (r->locked)
		stringCacheUnlock();
	r->verified = stringCacheVerify();
	return 0;
}

// Filled in by the hook and read by the test after the add returns. It lives on the test's stack
// and reaches the hook as its user pointer.
struct HookState {
	int calls;
	const char *reentered;
	DWORD waited;
	OtherThreadResult other;
};

// Runs on the asserting thread while its add is still in progress. It first re-enters the cache
// itself, then starts a second thread and waits for it, which would deadlock if that thread waited
// for the cache in turn.
int assertingHook(const SuperassertTestReport *report, void *user)
{
	(void)report;
	HookState *h = (HookState *)user;
	// Only the first call does the work. An assertion raised by the nested add would otherwise
	// bring the hook back here again and again.
	if (h->calls++)
		return 1;
	h->reentered = allocAddString("ReenteredFromAssertingThread");
	HANDLE t = CreateThread(nullptr, 0, otherThread, &h->other, 0, nullptr);
	// The wait is bounded, so a second thread stuck on the cache shows up as a wrong wait result
	// in the test instead of hanging the child.
	h->waited = WaitForSingleObject(t, 10000);
	CloseHandle(t);
	return 1;
}

} // namespace

// Holds the child's side of several cases, one branch per scenario, because size settings, first
// adds and exact counts need a cache that nothing has touched. The parent sees the outcome through
// the exit code and the captured output.
TEST(StringCacheChild, Scenario)
{
	std::string s = childScenario();
	if (s.empty())
		GTEST_SKIP() << "runs in a child process";
	Earray_InitSystem();
	if (s == "asserting") {
		ASSERT_TRUE(isDevelopmentMode()) << "a production run only prints the report";
		HookState h = {};
		void *prevUser = nullptr;
		SuperassertTestHook prev = superassertSetTestHook(assertingHook, &h, &prevUser);
		allocAddString("FirstAdd");
		// From here on a new static add raises the assertion, which is what brings assertingHook
		// into play for "LateStaticAdd".
		stringCacheMarkAutoRunsDone();
		const char *late = allocAddStaticString("LateStaticAdd");
		// Restored before the checks: the hook points at h on this stack frame, and an ASSERT that
		// fails returns from the function.
		superassertSetTestHook(prev, prevUser, nullptr);
		EXPECT_STREQ(late, "LateStaticAdd") << "the add goes on";
		ASSERT_EQ(h.calls, 1);
		EXPECT_EQ(h.waited, (DWORD)WAIT_OBJECT_0) << "the other thread must not wait";
		EXPECT_STREQ(h.reentered, "Reenteredfromassertingthread");
		EXPECT_STREQ(h.other.added, "cannotLockStringCache");
		// A refused find gives the marker text too, not null, so a null check alone does not
		// reveal the refusal.
		EXPECT_STREQ(h.other.found, "cannotLockStringCache");
		EXPECT_EQ(h.other.locked, 0);
		EXPECT_EQ(h.other.verified, 0);
		// Afterwards everyone locks again.
		EXPECT_STREQ(allocAddString("fromotherthreadwhileasserting"), "Fromotherthreadwhileasserting");
	} else if (s == "stats") {
		allocAddString("Warmup");
		int count0 = setCount();
		uint64_t raw0 = stringCacheGetRawBytes(), est0 = stringCacheGetEstimatedSetBytes();
		allocAddString("Alpha");
		allocAddString("beta");
		allocAddString("ALPHA");
		PrintStringCacheStats();
		// "Alpha" and "Beta" add 6 + 5 = 11 raw bytes and 2 * 5 = 10 estimated set bytes; "ALPHA"
		// is a hit and adds none. This line must directly follow the statistics, as the parent
		// parses both with one format.
		printf_timed("expect %d %d %d\n", count0 + 2, (int)raw0 + 11, (int)est0 + 10);
		// Called while source tracking is still off, to get the "disabled" message; the next call,
		// after two adds from one invented site, prints the table.
		PrintStringCacheSources();
		enableStringCacheFileLine = 1;
		allocAddString_dbg("Sourced1", 1, 0, 0, "c:/src/site.cpp", 12);
		allocAddString_dbg("Sourced22", 1, 0, 0, "c:/src/site.cpp", 12);
		PrintStringCacheSources();
		DebugFillStringCache(0);
		// Zero and negative counts must add nothing. The set is then 4 above count0: Alpha, Beta,
		// Sourced1 and Sourced22. The fill of 3 after that brings it to 7, with names numbered
		// from 0 to 2.
		DebugFillStringCache(-3);
		printf_timed("after empty fills %d\n", setCount() - count0);
		DebugFillStringCache(3);
		printf_timed("filled %s %d\n", allocFindString("thisisalongstringtofillthecache2"), setCount() - count0);
	} else if (s == "resize") {
		HkAssertRecorder rec;
		TimedCallback_Startup();
		stringCacheSetInitialSize(40); // 52 slots
		stringCacheSetInitialSize(40); // same result: no report
		EXPECT_EQ(rec.count(), 0);
		for (int i = 0; i < 400; i++)
			allocAddString(("ResizeName" + std::to_string(i)).c_str());
		EXPECT_EQ(rec.count(), 0) << "reported at the next tick";
		TimedCallback_Tick(0, 1);
		ASSERT_EQ(rec.errors(), 1) << "a burst of resizes gives one report";
		// The expected text holds the count after the whole burst, built-in names included, so the
		// adds must all be done before the tick.
		EXPECT_EQ(std::string(rec.last().msg),
			"StringCache StashTable resized (contains " + std::to_string(setCount()) +
				" strings).  A programmer must increase the valued passed to stringCacheSetInitialSize().");
		TimedCallback_Tick(0, 1);
		EXPECT_EQ(rec.errors(), 1);
		stringCacheDisableResizeErrors();
		for (int i = 0; i < 2000; i++)
			allocAddString(("QuietName" + std::to_string(i)).c_str());
		TimedCallback_Tick(0, 1);
		EXPECT_EQ(rec.errors(), 1);
		rec.clear();
		// A different size after strings were added breaks two rules at once, and the two asserts
		// come in this fixed order. The recorder was cleared just before, so they are entries 0
		// and 1.
		stringCacheSetInitialSize(50);
		ASSERT_EQ(rec.asserts(), 2);
		EXPECT_STREQ(rec.at(0).msg, "Two different callers to stringCacheSetInitialSize()");
		EXPECT_STREQ(rec.at(1).msg, "Something added to the StringCache before calling stringCacheSetInitialSize().");
	} else if (s == "firstspelling") {
		// clang-format off
		static const struct { const char *text; int ccase, path; const char *want; } cases[] = {
			{ "ids",            0, 0, "IDs" },
			{ "IDS",            1, 0, "IDs" },
			{ "RESOURCENAME",   1, 0, "resourceName" },
			{ "ResourceName",   0, 0, "resourceName" },
			{ "urecordnumber",  0, 1, "uRecordNumber" },
			{ "containerid",    1, 0, "ContainerID" },
			{ "filename",       0, 0, "FileName" },
			{ "gamesystems",    1, 0, "GameSystems" },
		};
		// clang-format on
		for (const auto &k : cases) {
			// The listed spelling must win with the canonical flag on or off and with the path
			// flag set. Canonical case would turn "ids" into "Ids", while the list gives "IDs".
			const char *pooled = allocAddString_dbg(k.text, k.ccase, k.path, 0, __FILE__, __LINE__);
			EXPECT_STREQ(pooled, k.want) << k.text;
			EXPECT_EQ(allocFindString(k.want), pooled);
		}
		// A name the list leaves out keeps the cache's usual rules.
		EXPECT_STREQ(allocAddString("NOTALISTEDNAME"), "Notalistedname");
	} else if (s == "lockless") {
		lockless();
	} else {
		// A scenario name with no branch fails the child, so a misspelled name in a parent case
		// cannot pass unnoticed.
		FAIL() << "unknown scenario " << s;
	}
}

TEST(StringCache, AssertingThreadRule)
{
	HkChildOutput c = hkRunChildCapturing("StringCacheChild.Scenario", kChildEnv, "asserting", nullptr, 60000);
	EXPECT_EQ(c.code, 0u) << c.out;
}

TEST(StringCache, StatisticsTexts)
{
	HkChildOutput c = hkRunChildCapturing("StringCacheChild.Scenario", kChildEnv, "stats", nullptr, 60000);
	ASSERT_EQ(c.code, 0u) << c.out;
	// The test framework prints its own lines first, so the parse starts at the heading and not at
	// the start of the output.
	size_t at = c.out.find("String Cache:\n");
	ASSERT_NE(at, std::string::npos) << c.out;
	int count = 0, raw = 0, est = 0, ec = 0, er = 0, ee = 0;
	// All six numbers must be read: three from the printed statistics and three from the child's
	// own "expect" line. A change in the wording of the statistics makes the count fall short and
	// fails here.
	ASSERT_EQ(sscanf(c.out.c_str() + at, "String Cache:\nString Count %d\nRaw Memory %d\nEstimated Stashtable Memory %d\nexpect %d %d %d",
				  &count, &raw, &est, &ec, &er, &ee),
		6)
		<< c.out;
	EXPECT_EQ(count, ec);
	EXPECT_EQ(raw, er);
	EXPECT_EQ(est, ee);
	EXPECT_NE(c.out.find("String Cache File+Line Accounting is disabled.\n"), std::string::npos);
	EXPECT_NE(c.out.find("String Cache Sources:\n"), std::string::npos);
	// The site text is 18 characters, right-aligned in 44 columns. The bytes are 9 + 10 = 19 for
	// "Sourced1" and "Sourced22" with their NULs, and 2 * 5 = 10 for the set.
	std::string row = std::string(44 - 18, ' ') + "c:/src/site.cpp:12" + "          2" + "   19 bytes" + "   10 bytes\n";
	EXPECT_NE(c.out.find(row), std::string::npos) << c.out;
	EXPECT_NE(c.out.find("Totals:             2   19 bytes   10 bytes\n"), std::string::npos) << c.out;
	EXPECT_NE(c.out.find("Tracking Stash Table Size: 35 bytes\n"), std::string::npos) << c.out;
	EXPECT_NE(c.out.find("after empty fills 4\n"), std::string::npos) << c.out;
	EXPECT_NE(c.out.find("filled Thisisalongstringtofillthecache2 7\n"), std::string::npos) << c.out;
}

TEST(StringCache, ResizeReportAndInitialSizeChecks)
{
	HkChildOutput c = hkRunChildCapturing("StringCacheChild.Scenario", kChildEnv, "resize", nullptr, 60000);
	EXPECT_EQ(c.code, 0u) << c.out;
}

// ---------------------------------------------------------------------------
// Hostile sizes
// ---------------------------------------------------------------------------

TEST(StringCache, TenMegabyteTextInternedOnce)
{
	std::string big(10 * 1024 * 1024, 'q');
	big[0] = 'B';
	big += "end";
	makeCache();
	uint64_t raw = stringCacheGetRawBytes();
	int count = setCount();
	const char *p = allocAddString_dbg(big.c_str(), 0, 0, 0, __FILE__, __LINE__);
	ASSERT_NE(p, nullptr);
	EXPECT_NE((const void *)p, (const void *)big.c_str());
	EXPECT_EQ(strlen(p), big.size());
	EXPECT_EQ(memcmp(p, big.c_str(), big.size()), 0);
	// Changes only the case of the first letter, so the second add must hash and compare the whole
	// text without regard to case and find the first copy.
	big[0] = 'b';
	EXPECT_EQ(allocAddString(big.c_str()), p);
	// Grows once for the two adds: 10,485,760 + 3 characters and the NUL, 10,485,764 bytes in all.
	EXPECT_EQ(stringCacheGetRawBytes(), raw + big.size() + 1);
	EXPECT_EQ(setCount(), count + 1);
}

TEST(StringCache, StringsAroundTheLargestChunk)
{
	const size_t kChunk = 131072; // the string store's largest chunk
	for (size_t n : {kChunk - 2, kChunk - 1, kChunk, kChunk + 1, 2 * kChunk + 5}) {
		std::string s(n, 'c');
		s[0] = 'K';
		s += std::to_string(n);
		const char *p = allocAddString_dbg(s.c_str(), 0, 0, 0, __FILE__, __LINE__);
		ASSERT_NE(p, nullptr);
		EXPECT_STREQ(p, s.c_str());
		// A short string goes in right after each long one. If the store lost track of its free
		// space after an oversized copy, one of the two would overwrite the other, so both are
		// compared afterwards.
		const char *small = allocAddString_dbg(("AfterBig" + std::to_string(n)).c_str(), 0, 0, 0, __FILE__, __LINE__);
		EXPECT_STREQ(small, ("AfterBig" + std::to_string(n)).c_str());
		EXPECT_STREQ(p, s.c_str()) << "a later add leaves the long copy intact";
	}
}
