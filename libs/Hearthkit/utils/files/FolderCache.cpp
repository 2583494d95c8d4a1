// Folder cache: the process-wide mode and its overrides, the change
// callbacks with their queue, the archive change queue and the settings of
// the change processing (see FolderCache.h). This file stays below the
// error layer, which includes FolderCache.h.
#include <windows.h>

#include "FolderCache.h"

#include <string.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "autorun.h"
#include "faststring.h"
#include "superassert.h"

// Holds the process-wide cache mode with its per-thread overrides, and two queues that carry file
// changes from the place they are noticed to the code that reacts. Archive changes are recorded
// from whichever thread reports them and later replayed into the tree as updates or deletions.
// Callback calls are matched against the registered patterns when queued, then taken out as one
// batch and run without the callback lock. Three locks guard the mode stack, the callback lists
// and the archive queue; each is created on first use, so no set-up call has to come first.
AUTO_MEMBUDGET("FileSystem") MB_KEY("ThreadStack:FolderCacheMonitorThread");

// An assertion whose reported text is fixed.
#define FC_ASSERT_TEXT(cond, text) ((void)(!!(cond) || SUPERASSERT_REPORT_(text, NULL)))

// One-time lock creation usable before start-up ran.
static void lazyLockEnter(CRITICAL_SECTION *cs, volatile LONG *state)
{
	// The state goes from 0 (untouched) through 1 (one thread is initialising) to 2 (ready). Both
	// statics start as zero, so this works even from constructors that run before main.
	if (*state != 2) {
		if (InterlockedCompareExchange(state, 1, 0) == 0) {
			InitializeCriticalSection(cs);
			// Set to 2 only after the initialisation, since other threads enter the section as
			// soon as they read 2.
			InterlockedExchange(state, 2);
		}
		// A thread that lost the race gives up its time slice until the winner has finished;
		// entering earlier would use an uninitialised section.
		while (*state != 2)
			Sleep(0);
	}
	EnterCriticalSection(cs);
}

// ---- Mode ---------------------------------------------------------------------------

static volatile FolderCacheMode s_mode = FOLDER_CACHE_MODE_FS_ONLY;
volatile int gbFolderCacheModeChosen;
int g_do_not_try_to_load_folder_cache;

static CRITICAL_SECTION fcmo_critsec;
static volatile LONG fcmo_state;
struct FolderCacheModeOverride {
	DWORD thread_id;
	FolderCacheMode mode;
};
// One stack shared by the threads: entries of different threads interleave, and the thread id
// tells them apart.
static FolderCacheModeOverride s_modeStack[8];
static int s_modeStackCount;

void FolderCacheSetMode(FolderCacheMode mode)
{
	// Entering and leaving at once waits out a push, pop or override search in progress, and
	// leaves the lock free during the scan below.
	lazyLockEnter(&fcmo_critsec, &fcmo_state);
	LeaveCriticalSection(&fcmo_critsec);
	FolderCacheMode old = s_mode;
	s_mode = mode;
	FolderCache *fc = folder_cache;
	// Development mode scans folders on request, so the tree may be incomplete when it ends. Modes
	// 0 and 2 need everything present, hence the full scan here; without a process cache or data
	// directories only the mode changes.
	if (old == FOLDER_CACHE_MODE_DEVELOPMENT &&
		(mode == FOLDER_CACHE_MODE_ARCHIVES_OVERRIDE_FS || mode == FOLDER_CACHE_MODE_SEMI_PRODUCTION) && fc &&
		fc->num_gamedatadirs) {
		for (int v = 0; v < fc->num_gamedatadirs; v++)
			if (fc->gamedatadirs[v])
				FolderCacheAddFolderToNode(fc, &fc->root, &fc->root_tail, NULL, fc->gamedatadirs[v], v, 0);
		// Exclusions come after the scan, which may have added files they hide, and before the
		// table is built from the remaining tree.
		FolderCacheApplyCoreExclusions(fc, NULL);
		FolderCacheBuildHashTable(fc, fc->root, "");
	}
	// Raised last, so whoever waits for this flag finds the mode set and the scan done.
	gbFolderCacheModeChosen = 1;
}

FolderCacheMode FolderCacheGetMode(void)
{
	return s_mode;
}

FolderCacheMode FolderCacheGetEffectiveMode(void)
{
	FolderCacheMode mode = s_mode;
	// The unlocked count test is enough for a quick exit: a thread's own pushes are already
	// counted when it asks, and other threads' entries do not matter to it.
	if (mode != FOLDER_CACHE_MODE_DEVELOPMENT || !s_modeStackCount)
		return mode;
	DWORD me = GetCurrentThreadId();
	lazyLockEnter(&fcmo_critsec, &fcmo_state);
	// Searched from the top so that the thread's newest override wins. With entries A:4, B:2, A:0,
	// thread A gets 0, thread B gets 2 and a third thread keeps the global mode.
	for (int i = s_modeStackCount - 1; i >= 0; i--) {
		if (s_modeStack[i].thread_id == me) {
			mode = s_modeStack[i].mode;
			break;
		}
	}
	LeaveCriticalSection(&fcmo_critsec);
	return mode;
}

void FolderCacheModePush(FolderCacheMode mode)
{
	// Push and pop both do nothing outside development mode, so a pair balances only if the global
	// mode stays the same between them.
	if (s_mode != FOLDER_CACHE_MODE_DEVELOPMENT)
		return;
	lazyLockEnter(&fcmo_critsec, &fcmo_state);
	if (s_modeStackCount >= 8) {
		assertmsg(0, "FolderCache stack overflow");
	} else {
		s_modeStack[s_modeStackCount].thread_id = GetCurrentThreadId();
		s_modeStack[s_modeStackCount].mode = mode;
		s_modeStackCount++;
	}
	LeaveCriticalSection(&fcmo_critsec);
}

void FolderCacheModePop(void)
{
	if (s_mode != FOLDER_CACHE_MODE_DEVELOPMENT)
		return;
	DWORD me = GetCurrentThreadId();
	lazyLockEnter(&fcmo_critsec, &fcmo_state);
	int found = -1;
	for (int i = s_modeStackCount - 1; i >= 0 && found < 0; i--)
		if (s_modeStack[i].thread_id == me)
			found = i;
	if (found < 0) {
		assertmsg(0, "FolderCache Stack underflow");
	} else {
		// The thread's newest entry need not be on top, so later ones slide down and keep their
		// order. With A, B, A, a pop by B removes index 1 and A's second entry moves there.
		for (int i = found; i + 1 < s_modeStackCount; i++)
			s_modeStack[i] = s_modeStack[i + 1];
		s_modeStackCount--;
	}
	LeaveCriticalSection(&fcmo_critsec);
}

// ---- Change processing settings -----------------------------------------------------

static volatile int s_dirMonEnabled = 1;
static volatile int s_dirMonTimeout;
static volatile int s_ignoreDirMonErrors;
static volatile int s_suppressNoUpdates;
static volatile int s_manualCallbacks;
static volatile int s_silenceDirMonAdd;
static volatile DWORD s_mainThread;
volatile int g_folder_cache_getting_updates = 1;
volatile int g_folder_cache_update_seen;

void FolderCacheEnableDirMonUpdates(int enable) { s_dirMonEnabled = enable ? 1 : 0; }
int FolderCacheDirMonUpdatesEnabled(void) { return s_dirMonEnabled; }
int FolderCacheSetDirMonTimeout(int ms)
{
	int old = s_dirMonTimeout;
	s_dirMonTimeout = ms;
	return old;
}
int FolderCacheGetDirMonTimeout(void) { return s_dirMonTimeout; }
void FolderCacheIgnoreDirMonErrors(int ignore) { s_ignoreDirMonErrors = ignore ? 1 : 0; }
int folderCacheDirMonErrorsIgnored(void) { return s_ignoreDirMonErrors; }
void FolderCacheSuppressNoUpdatesError(int suppress) { s_suppressNoUpdates = suppress ? 1 : 0; }
int folderCacheNoUpdatesErrorSuppressed(void) { return s_suppressNoUpdates; }
void FolderCacheSetManualCallbacks(int manual) { s_manualCallbacks = manual ? 1 : 0; }
int FolderCacheGetManualCallbacks(void) { return s_manualCallbacks; }
int FolderCacheIsGettingUpdates(void) { return g_folder_cache_getting_updates; }
// Reading and clearing in one atomic step keeps a change that arrives at that moment from being
// wiped unseen.
int FolderCacheCheckUpdateSeen(void) { return InterlockedExchange((volatile LONG *)&g_folder_cache_update_seen, 0); }
void FolderCacheSilenceDirMonAddErrors(int silence) { s_silenceDirMonAdd = silence ? 1 : 0; }
int folderCacheDirMonAddErrorsSilenced(void) { return s_silenceDirMonAdd; }
DWORD FolderCacheGetMainThreadId(void) { return s_mainThread; }
void FolderCacheSetMainThreadId(DWORD thread_id) { s_mainThread = thread_id; }

// ---- Change callbacks ------------------------------------------------------------

struct FolderCacheCallbackRecord {
	FolderCacheCallback callback;
	FolderCacheCallbackEx callbackEx;
	void *userData;
	int when;
	std::string pattern;
};
// Holds its own copy of the functions and the path, so a queued call does not depend on the
// registration list, which moves its records when it grows.
struct FolderCacheQueuedCall {
	FolderCacheCallback callback;
	FolderCacheCallbackEx callbackEx;
	void *userData;
	FolderCache *cache;
	FolderNode *node;
	int virtual_location;
	int when;
	std::string relpath;
};

// Guards the registrations and the pending calls; a leaf lock, never held
// during a call.
static CRITICAL_SECTION sCallbackLock;
static volatile LONG sCallbackLockState;

static void callbackLockEnter(void) { lazyLockEnter(&sCallbackLock, &sCallbackLockState); }
static void callbackLockLeave(void) { LeaveCriticalSection(&sCallbackLock); }

// The error layer's reset of its per-position counts, installed by it.
static void (*sResetErrorCounts)(void);

void FolderCacheSetErrorCountsReset(void (*resetCounts)(void))
{
	sResetErrorCounts = resetCounts;
}

// No regard to case, '/' and '\' alike; a '*' in the pattern ends the
// comparison as a match.
static bool patternMatches(const char *pattern, const char *path)
{
	for (;; pattern++, path++) {
		char p = *pattern, c = *path;
		if (p == '*')
			return true;
		if (p == '\\')
			p = '/';
		if (c == '\\')
			c = '/';
		if (p >= 'A' && p <= 'Z')
			p = (char)(p - 'A' + 'a');
		if (c >= 'A' && c <= 'Z')
			c = (char)(c - 'A' + 'a');
		if (p != c)
			return false;
		if (!p)
			return true;
	}
}

// Pointers made on demand rather than vector objects: they are null before any constructor runs,
// so registrations during static initialisation are kept.
static std::vector<FolderCacheCallbackRecord> *sCallbacks; // newest first
static std::vector<FolderCacheQueuedCall> *sPending;       // oldest first
static std::vector<const char *> *sPatterns;               // for the touch commands

static void addCallback(int when, const char *pattern, FolderCacheCallback callback, FolderCacheCallbackEx callbackEx,
	void *userData)
{
	if (!HK_CHECK(when != 0, "when!=0", NULL))
		return;
	callbackLockEnter();
	if (!sCallbacks)
		sCallbacks = new std::vector<FolderCacheCallbackRecord>;
	std::string text(pattern ? pattern : "");
	if (text.size() > 260)
		text.resize(260);
	// Inserting at the front makes one change queue its calls for the newest registration first.
	sCallbacks->insert(sCallbacks->begin(), FolderCacheCallbackRecord{callback, callbackEx, userData, when, text});
	if (!sPatterns)
		sPatterns = new std::vector<const char *>;
	// The insertion moved the records and possibly their text, so every pointer is collected
	// again.
	sPatterns->clear();
	for (const FolderCacheCallbackRecord &r : *sCallbacks)
		sPatterns->push_back(r.pattern.c_str());
	callbackLockLeave();
}

void FolderCacheSetCallback(int when, const char *pattern, FolderCacheCallback callback)
{
	addCallback(when, pattern, callback, NULL, NULL);
}

void FolderCacheSetCallbackEx(int when, const char *pattern, FolderCacheCallbackEx callback, void *userData)
{
	addCallback(when, pattern, NULL, callback, userData);
}

// The array and its strings belong to the registration list and hold only until the next
// registration. With no patterns the output is null and the count 0.
int FolderCacheGetCallbackPatterns(const char ***patterns_out)
{
	callbackLockEnter();
	int n = sPatterns ? (int)sPatterns->size() : 0;
	if (patterns_out)
		*patterns_out = n ? sPatterns->data() : NULL;
	callbackLockLeave();
	return n;
}

void folderCacheQueueCallbacksEx(FolderCache *cache, FolderNode *node, int virtual_location, const char *relpath,
	int when)
{
	if (!relpath)
		return;
	callbackLockEnter();
	for (size_t i = 0; sCallbacks && i < sCallbacks->size(); i++) {
		const FolderCacheCallbackRecord &r = (*sCallbacks)[i];
		// One shared bit is enough: a callback registered for 3 (update and delete) is queued for
		// a change of 2, and is later passed the change's own bits, not the registered ones.
		if ((r.when & when) && patternMatches(r.pattern.c_str(), relpath)) {
			if (!sPending)
				sPending = new std::vector<FolderCacheQueuedCall>;
			FolderCacheQueuedCall call{r.callback, r.callbackEx, r.userData, NULL, NULL, virtual_location, when,
				relpath};
			// Only the extended form carries the cache and node. Plain calls keep null there, so
			// dropping the calls of a real cache or node leaves them queued.
			if (r.callbackEx) {
				call.cache = cache;
				call.node = node;
			}
			sPending->push_back(call);
		}
	}
	callbackLockLeave();
}

void folderCacheQueueCallbacks(const char *relpath, int when)
{
	folderCacheQueueCallbacksEx(NULL, NULL, 0, relpath, when);
}

void folderCacheDropQueuedCallsForCache(FolderCache *cache)
{
	callbackLockEnter();
	if (sPending) {
		// Compacts in place: kept calls move down over dropped ones, which preserves the
		// oldest-first order.
		size_t out = 0;
		for (size_t i = 0; i < sPending->size(); i++)
			if ((*sPending)[i].cache != cache)
				(*sPending)[out++] = (*sPending)[i];
		sPending->resize(out);
	}
	callbackLockLeave();
}

void folderCacheDropQueuedCallsForNode(FolderNode *node)
{
	// Plain calls have a null node, so a null argument would otherwise match and drop them.
	if (!node)
		return;
	callbackLockEnter();
	if (sPending) {
		size_t out = 0;
		for (size_t i = 0; i < sPending->size(); i++)
			if ((*sPending)[i].node != node)
				(*sPending)[out++] = (*sPending)[i];
		sPending->resize(out);
	}
	callbackLockLeave();
}

namespace {
struct CallKey {
	const char *path;
	const void *callback;
};
struct CallKeyHash {
	size_t operator()(const CallKey &k) const
	{
		// Equality ignores case, so the hash must fold it too, or equal keys could land in
		// different buckets. Folding slashes can at worst add collisions, since equality still
		// decides.
		size_t h = (size_t)k.callback * 2654435761u;
		for (const char *p = k.path; *p; p++) {
			char c = *p == '\\' ? '/' : *p;
			if (c >= 'A' && c <= 'Z')
				c = (char)(c - 'A' + 'a');
			h = h * 31 + (unsigned char)c;
		}
		return h;
	}
};
struct CallKeyEq {
	bool operator()(const CallKey &a, const CallKey &b) const
	{
		return a.callback == b.callback && fast_stricmp(a.path, b.path) == 0;
	}
};
} // namespace

void doAllCallbacks(void)
{
	std::vector<FolderCacheQueuedCall> calls;
	callbackLockEnter();
	// Swapping empties the shared queue in one step. Calls queued by the callbacks themselves go
	// into the new queue and wait for the next run.
	if (sPending)
		calls.swap(*sPending);
	callbackLockLeave();
	if (calls.empty())
		return;
	// The newest record of a (path, callback) stands for the others and runs
	// at its own place.
	std::vector<bool> keep(calls.size(), true);
	{
		std::unordered_set<CallKey, CallKeyHash, CallKeyEq> seen((size_t)(calls.size() * 1.7) + 1);
		// Walking backwards meets the newest record first, so an older one fails to insert and is
		// skipped. With a.txt, b.txt, A.TXT for one callback, b.txt runs first, then A.TXT; the
		// first record's change bits are not merged in. The keys point into the batch, which must
		// not change meanwhile.
		for (size_t i = calls.size(); i-- > 0;) {
			const void *fn = calls[i].callbackEx ? (const void *)calls[i].callbackEx : (const void *)calls[i].callback;
			if (!seen.insert(CallKey{calls[i].relpath.c_str(), fn}).second)
				keep[i] = false;
		}
	}
	for (size_t i = 0; i < calls.size(); i++) {
		if (!keep[i])
			continue;
		if (sResetErrorCounts)
			sResetErrorCounts();
		FolderCacheQueuedCall &c = calls[i];
		if (c.callbackEx)
			c.callbackEx(c.cache, c.node, c.virtual_location, c.relpath.c_str(), c.when, c.userData);
		else if (c.callback)
			c.callback(c.relpath.c_str(), c.when);
	}
}

int folderCacheHasPendingCalls(void)
{
	callbackLockEnter();
	bool any = sPending && !sPending->empty();
	callbackLockLeave();
	return any ? 1 : 0;
}

// ---- The archive change queue ---------------------------------------------------

struct FolderCacheArchiveChangeUserData {
	// Set to null when the cache is destroyed; read and cleared under the archive queue's lock.
	FolderCache *cache;
	int virtual_location;
};
struct FolderCacheArchiveChange {
	FolderCache *cache;
	int virtual_location;
	std::string name;
	uint32_t size;
	uint32_t timestamp;
	int file_index;
};

static CRITICAL_SECTION folder_cache_callback_cs;
static volatile LONG sArchiveQueueState;
static std::vector<FolderCacheArchiveChange> *sArchiveChanges;
// Lets the apply step return without taking the lock when nothing is queued.
static volatile LONG sArchiveChangesPending;
static bool bInHere;

void folderCacheArchiveUpdateCallback(void *userData, const char *name, uint32_t size, uint32_t timestamp,
	int file_index)
{
	// clang-format off
	assert(file_index != 0);
	// clang-format on
	const FolderCacheArchiveChangeUserData *ud = (const FolderCacheArchiveChangeUserData *)userData;
	if (!ud || !name)
		return;
	lazyLockEnter(&folder_cache_callback_cs, &sArchiveQueueState);
	if (!ud->cache) {
		// The cache was destroyed; the archive outlives it.
		LeaveCriticalSection(&folder_cache_callback_cs);
		return;
	}
	if (!sArchiveChanges)
		sArchiveChanges = new std::vector<FolderCacheArchiveChange>;
	// The name is copied into the record, so the caller's buffer need not outlive this call.
	sArchiveChanges->push_back(
		FolderCacheArchiveChange{ud->cache, ud->virtual_location, name, size, timestamp, file_index});
	InterlockedExchange(&sArchiveChangesPending, 1);
	LeaveCriticalSection(&folder_cache_callback_cs);
}

// The user data the archive layer hands back (owned by the cache's record of
// the location; lives for the process).
static std::vector<FolderCacheArchiveChangeUserData *> *sArchiveUserData;

void *folderCacheArchiveCallbackData(FolderCache *cache, int virtual_location)
{
	FolderCacheArchiveChangeUserData *ud = new FolderCacheArchiveChangeUserData{cache, virtual_location};
	lazyLockEnter(&folder_cache_callback_cs, &sArchiveQueueState);
	if (!sArchiveUserData)
		sArchiveUserData = new std::vector<FolderCacheArchiveChangeUserData *>;
	// Remembered so that destroying a cache can find each record pointing to it; the archive may
	// still hold the pointer, so the record is never freed.
	sArchiveUserData->push_back(ud);
	LeaveCriticalSection(&folder_cache_callback_cs);
	return ud;
}

void folderCacheForgetArchiveChanges(FolderCache *cache)
{
	// Clearing the user data and removing queued records under one lock leaves no gap in which a
	// late change could be queued for the dying cache.
	lazyLockEnter(&folder_cache_callback_cs, &sArchiveQueueState);
	if (sArchiveUserData)
		for (FolderCacheArchiveChangeUserData *ud : *sArchiveUserData)
			if (ud->cache == cache)
				ud->cache = NULL;
	if (sArchiveChanges) {
		size_t out = 0;
		for (size_t i = 0; i < sArchiveChanges->size(); i++)
			if ((*sArchiveChanges)[i].cache != cache)
				(*sArchiveChanges)[out++] = (*sArchiveChanges)[i];
		sArchiveChanges->resize(out);
	}
	LeaveCriticalSection(&folder_cache_callback_cs);
}

void folderCacheApplyArchiveChanges(void)
{
	if (!sArchiveChangesPending)
		return;
	lazyLockEnter(&folder_cache_callback_cs, &sArchiveQueueState);
	// The section lets its owner enter again, and the flag is set only while the lock is held, so
	// finding it set means this same thread came back through an update or delete below.
	if (bInHere) {
		// Records arrived while this thread applies the earlier ones.
		FC_ASSERT_TEXT(0, "!bInHere");
		LeaveCriticalSection(&folder_cache_callback_cs);
		return;
	}
	bInHere = true;
	// Cleared together with taking the records; a change recorded during the loop raises it again
	// and is applied by a later call.
	InterlockedExchange(&sArchiveChangesPending, 0);
	std::vector<FolderCacheArchiveChange> changes;
	if (sArchiveChanges)
		changes.swap(*sArchiveChanges);
	// Applied in arrival order, so a file deleted and then added again ends up present. The lock
	// stays held throughout, which makes another thread that wants to forget a cache wait until
	// its records are done.
	for (const FolderCacheArchiveChange &c : changes) {
		if (c.file_index == -1)
			handleDelete(c.cache, c.virtual_location, c.name.c_str());
		else
			handleUpdate(c.cache, c.virtual_location, c.file_index, c.name.c_str(), (int)c.size, (int)c.timestamp,
				0);
	}
	bInHere = false;
	LeaveCriticalSection(&folder_cache_callback_cs);
}
