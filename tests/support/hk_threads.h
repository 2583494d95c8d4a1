// Test thread fan-out: n CreateThread threads over one routine, each with its
// own argument, waited for together.
#pragma once

#include <windows.h>

#include <vector>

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
