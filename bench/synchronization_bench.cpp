// Uncontended semaphore costs: one wait and one signal of the counting
// semaphore beside a Win32 semaphore and std::counting_semaphore.
#include <benchmark/benchmark.h>

#include <windows.h>

#include <semaphore>

#include "hk_bench.h"
#include "synchronization.h"

// Every loop pairs one wait with one signal on a single thread, so the count is back at its start
// after each round. Creating and destroying the semaphore stays outside the timed loop.
static void BM_semaphoreWaitSignal(benchmark::State &state)
{
	Semaphore *sem = nullptr;
	semaphoreInit(&sem, 4, 0);
	for (auto _ : state) {
		semaphoreWaitFast(sem);
		semaphoreSignal(sem);
	}
	semaphoreDestroy(&sem);
}
BENCHMARK(BM_semaphoreWaitSignal);

static void BM_Win32SemaphoreWaitRelease(benchmark::State &state)
{
	// Count and maximum are both 4, so a release succeeds only after a wait has taken one.
	HANDLE sem = CreateSemaphoreA(nullptr, 4, 4, nullptr);
	for (auto _ : state) {
		WaitForSingleObject(sem, INFINITE);
		ReleaseSemaphore(sem, 1, nullptr);
	}
	CloseHandle(sem);
}
BENCHMARK(BM_Win32SemaphoreWaitRelease);

static void BM_std_counting_semaphore(benchmark::State &state)
{
	std::counting_semaphore<4> sem(4);
	for (auto _ : state) {
		sem.acquire();
		sem.release();
	}
}
BENCHMARK(BM_std_counting_semaphore);

BENCHMARK_MAIN();
