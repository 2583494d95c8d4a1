// Once guards, thread-local storage and the last system error.
#include "threadutil.h"

#include <windows.h>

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
