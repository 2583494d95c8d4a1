// Background file loader (minimal: queued jobs on the loader thread).
#include <windows.h>

#include <string.h>

#include "fileLoader.h"
#include "ThreadManager.h"
#include "autorun.h"
#include "memtrack.h"

AUTO_MEMBUDGET("EngineMisc") MB_KEY("ThreadStack:fileLoaderThread");

typedef struct FileLoaderJob {
	struct FileLoaderJob *next;
	FileLoaderJobFunc callback;
	void *data;
	char path[1];
} FileLoaderJob;

static INIT_ONCE s_once = INIT_ONCE_STATIC_INIT;
static CRITICAL_SECTION s_lock;
static HANDLE s_wake;
static FileLoaderJob *s_head, *s_tail;
static volatile LONG s_pending;
static volatile LONG s_syncWrites;

static DWORD WINAPI fileLoaderThread(void *)
{
	for (;;) {
		EnterCriticalSection(&s_lock);
		FileLoaderJob *job = s_head;
		if (job) {
			s_head = job->next;
			if (!s_head)
				s_tail = NULL;
		}
		LeaveCriticalSection(&s_lock);
		if (!job) {
			WaitForSingleObjectEx(s_wake, INFINITE, TRUE);
			continue;
		}
		job->callback(job->path, job->data);
		hkFree(job);
		InterlockedDecrement(&s_pending);
	}
	return 0;
}

static BOOL CALLBACK fileLoaderStart(INIT_ONCE *, void *, void **)
{
	InitializeCriticalSection(&s_lock);
	s_wake = CreateEventW(NULL, FALSE, FALSE, NULL);
	tmCreateThread(fileLoaderThread, NULL, 0, -1, "fileLoaderThread");
	return TRUE;
}

void fileLoaderQueueJob(const char *path, int flags, FileLoaderJobFunc callback, void *data)
{
	(void)flags;
	if (!callback)
		return;
	InitOnceExecuteOnce(&s_once, fileLoaderStart, NULL, NULL);
	size_t n = path ? strlen(path) : 0;
	FileLoaderJob *job = (FileLoaderJob *)hkCalloc(1, sizeof(FileLoaderJob) + n);
	job->callback = callback;
	job->data = data;
	if (n)
		memcpy(job->path, path, n);
	InterlockedIncrement(&s_pending);
	EnterCriticalSection(&s_lock);
	if (s_tail)
		s_tail->next = job;
	else
		s_head = job;
	s_tail = job;
	LeaveCriticalSection(&s_lock);
	SetEvent(s_wake);
}

void fileLoaderCheck(void)
{
}

int fileLoaderPendingCount(void)
{
	return (int)s_pending;
}

int hearthkitSyncFileWrites(void)
{
	return (int)s_syncWrites;
}

void hearthkitSetSyncFileWrites(int on)
{
	InterlockedExchange(&s_syncWrites, on ? 1 : 0);
}
