// Folder cache (minimal: see FolderCache.h).
#include <windows.h>

#include "FolderCache.h"

#include <string.h>

#include <string>
#include <vector>

#include "autorun.h"
#include "faststring.h"
#include "superassert.h"

AUTO_MEMBUDGET("FileSystem") MB_KEY("ThreadStack:FolderCacheMonitorThread");

static FolderCacheMode s_mode = FOLDER_CACHE_MODE_FS_ONLY;
volatile int gbFolderCacheModeChosen;

void FolderCacheSetMode(FolderCacheMode mode)
{
	s_mode = mode;
	gbFolderCacheModeChosen = 1;
}

FolderCacheMode FolderCacheGetMode(void)
{
	return s_mode;
}

// ---- Change callbacks ------------------------------------------------------------

struct FolderCacheCallbackRecord {
	FolderCacheCallback callback;
	int when;
	std::string pattern;
};
struct FolderCacheQueuedCall {
	FolderCacheCallback callback;
	int when;
	std::string relpath;
};

// Guards the registrations and the queue; never held during a call.
static CRITICAL_SECTION sCallbackLock;
static volatile LONG sCallbackLockState; // 0 none, 1 being made, 2 made

static void callbackLockEnter(void)
{
	if (sCallbackLockState != 2) {
		if (InterlockedCompareExchange(&sCallbackLockState, 1, 0) == 0) {
			InitializeCriticalSection(&sCallbackLock);
			InterlockedExchange(&sCallbackLockState, 2);
		}
		while (sCallbackLockState != 2)
			Sleep(0);
	}
	EnterCriticalSection(&sCallbackLock);
}

static void callbackLockLeave(void)
{
	LeaveCriticalSection(&sCallbackLock);
}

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

static std::vector<FolderCacheCallbackRecord> *sCallbacks; // newest first
static std::vector<FolderCacheQueuedCall> *sPending;       // oldest first

void FolderCacheSetCallback(int when, const char *pattern, FolderCacheCallback callback)
{
	if (!HK_CHECK(when != 0, "when!=0", NULL))
		return;
	callbackLockEnter();
	if (!sCallbacks)
		sCallbacks = new std::vector<FolderCacheCallbackRecord>;
	std::string text(pattern ? pattern : "");
	if (text.size() > 260)
		text.resize(260);
	sCallbacks->insert(sCallbacks->begin(), FolderCacheCallbackRecord{callback, when, text});
	callbackLockLeave();
}

void folderCacheQueueCallbacks(const char *relpath, int when)
{
	if (!relpath)
		return;
	callbackLockEnter();
	for (size_t i = 0; sCallbacks && i < sCallbacks->size(); i++) {
		const FolderCacheCallbackRecord &r = (*sCallbacks)[i];
		if ((r.when & when) && patternMatches(r.pattern.c_str(), relpath)) {
			if (!sPending)
				sPending = new std::vector<FolderCacheQueuedCall>;
			sPending->push_back(FolderCacheQueuedCall{r.callback, when, relpath});
		}
	}
	callbackLockLeave();
}

void doAllCallbacks(void)
{
	std::vector<FolderCacheQueuedCall> calls;
	callbackLockEnter();
	if (sPending)
		calls.swap(*sPending);
	callbackLockLeave();
	// The newest record of a (path, callback) stands for the others and runs
	// at its own place.
	std::vector<bool> keep(calls.size(), true);
	for (size_t i = 0; i < calls.size(); i++)
		for (size_t j = i + 1; j < calls.size() && keep[i]; j++)
			if (calls[j].callback == calls[i].callback &&
				fast_stricmp(calls[j].relpath.c_str(), calls[i].relpath.c_str()) == 0)
				keep[i] = false;
	for (size_t i = 0; i < calls.size(); i++) {
		if (!keep[i])
			continue;
		if (sResetErrorCounts)
			sResetErrorCounts();
		calls[i].callback(calls[i].relpath.c_str(), calls[i].when);
	}
}

int FolderCacheDoCallbacks(void)
{
	callbackLockEnter();
	bool any = sPending && !sPending->empty();
	callbackLockLeave();
	if (any)
		doAllCallbacks();
	return any ? 1 : 0;
}

