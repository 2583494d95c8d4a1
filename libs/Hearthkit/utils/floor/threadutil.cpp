// Once guards, thread-local storage and the last system error.
#include "threadutil.h"

#include <windows.h>
#include <tlhelp32.h>

#include "floorhooks.h"

int onceGuardBegin(volatile int32_t *guard)
{
	if (*guard < 0)
		return 0;
	if (InterlockedIncrement((volatile LONG *)guard) == 1)
		return 1;
	InterlockedDecrement((volatile LONG *)guard);
	while (*guard >= 0)
		Sleep(1);
	return 0;
}

void onceGuardEnd(volatile int32_t *guard)
{
	// Adding the top bit makes the guard negative: done.
	InterlockedExchangeAdd((volatile LONG *)guard, (LONG)0x80000000u);
}

uint32_t threadLocalAlloc(void)
{
	return (uint32_t)TlsAlloc();
}

void *threadLocalGet(uint32_t index)
{
	return TlsGetValue(index);
}

int threadLocalSet(uint32_t index, void *value)
{
	// A thread that keeps a value in a slot may have an exit callback that
	// wants it.
	if (value)
		hkFloorHooks.armThreadExit();
	return TlsSetValue(index, value) ? 1 : 0;
}

uint32_t VeldaneGetLastError(void)
{
	return (uint32_t)GetLastError();
}

void threadSuspendOthers(int resume, int (*skip)(unsigned long threadId), ThreadOpenFn openThread)
{
	HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
	if (snap == INVALID_HANDLE_VALUE)
		return;
	DWORD self = GetCurrentProcessId();
	DWORD me = GetCurrentThreadId();
	THREADENTRY32 te;
	te.dwSize = sizeof(te);
	for (BOOL ok = Thread32First(snap, &te); ok; ok = Thread32Next(snap, &te)) {
		if (te.th32OwnerProcessID == self && te.th32ThreadID != me && !(skip && skip(te.th32ThreadID))) {
			HANDLE t = openThread ? (HANDLE)openThread(THREAD_SUSPEND_RESUME, FALSE, te.th32ThreadID)
								  : OpenThread(THREAD_SUSPEND_RESUME, FALSE, te.th32ThreadID);
			if (t) {
				if (resume)
					ResumeThread(t);
				else
					SuspendThread(t);
				CloseHandle(t);
			}
		}
		te.dwSize = sizeof(te);
	}
	CloseHandle(snap);
}
