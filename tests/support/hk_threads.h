// Test thread fan-out: n CreateThread threads over one routine, each with its
// own argument, waited for together.
#pragma once

#include <windows.h>

#include <vector>

#include "ThreadManager.h"

// Starts fn(argOf(i)) for i = 0 .. n-1; when startEvent is given, sets it once
// every thread is started (threads that wait on it then begin together).
// Waits for all and returns their exit codes (99 for a thread that could not
// be started).
template <class ArgOf>
std::vector<DWORD> hkRunThreads(int n, LPTHREAD_START_ROUTINE fn, ArgOf argOf, HANDLE startEvent = nullptr)
{
	std::vector<HANDLE> threads((size_t)n);
	for (int i = 0; i < n; i++)
		threads[(size_t)i] = CreateThread(nullptr, 0, fn, (void *)argOf(i), 0, nullptr);
	if (startEvent)
		SetEvent(startEvent);
	std::vector<DWORD> codes((size_t)n, 99);
	for (int i = 0; i < n; i++) {
		if (!threads[(size_t)i])
			continue;
		WaitForSingleObject(threads[(size_t)i], INFINITE);
		GetExitCodeThread(threads[(size_t)i], &codes[(size_t)i]);
		CloseHandle(threads[(size_t)i]);
	}
	return codes;
}

// The common case: thread i gets &args[i].
template <class T>
std::vector<DWORD> hkRunThreadsOver(int n, LPTHREAD_START_ROUTINE fn, T *args, HANDLE startEvent = nullptr)
{
	return hkRunThreads(n, fn, [args](int i) { return &args[i]; }, startEvent);
}

// Runs fn(arg) on one thread, started through the thread registry (managed)
// or by a plain CreateThread, and waits for its end, its exit callbacks
// included. Returns its exit code (99 when it could not be started).
inline DWORD hkRunOneThread(LPTHREAD_START_ROUTINE fn, void *arg, bool managed = true)
{
	DWORD code = 99;
	if (managed) {
		tmRegisterMainThread(); // start-up's, once
		ManagedThread *t = tmCreateThread(fn, arg, 0, -1, "hkRunOneThread");
		if (!t)
			return code;
		WaitForSingleObject(tmGetThreadHandle(t), INFINITE);
		GetExitCodeThread(tmGetThreadHandle(t), &code);
		tmDestroyThread(t, 1);
		return code;
	}
	HANDLE h = CreateThread(nullptr, 0, fn, arg, 0, nullptr);
	if (!h)
		return code;
	WaitForSingleObject(h, INFINITE);
	GetExitCodeThread(h, &code);
	CloseHandle(h);
	return code;
}
