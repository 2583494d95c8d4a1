// Uncontended lock costs: the one-word read lock beside std::shared_mutex's
// shared locking, the event lock beside a critical section.
#include <benchmark/benchmark.h>

#include <windows.h>

#include <shared_mutex>

#include "locks.h"
#include "hk_bench.h"

static void BM_readLockU32(benchmark::State &state)
{
	alignas(4) static volatile uint32_t word;
	for (auto _ : state) {
		readLockU32(&word);
		readUnlockU32(&word);
	}
}
BENCHMARK(BM_readLockU32);

static void BM_shared_mutex_lock_shared(benchmark::State &state)
{
	static std::shared_mutex m;
	for (auto _ : state) {
		m.lock_shared();
		m.unlock_shared();
	}
}
BENCHMARK(BM_shared_mutex_lock_shared);

static void BM_rwlReadLock(benchmark::State &state)
{
	RWLock *rwl = rwlCreate();
	for (auto _ : state) {
		rwlReadLock(rwl);
		rwlReadUnlock(rwl);
	}
	rwlDestroy(rwl);
}
BENCHMARK(BM_rwlReadLock);

static void BM_shared_mutex_lock(benchmark::State &state)
{
	std::shared_mutex m;
	for (auto _ : state) {
		m.lock();
		m.unlock();
	}
}
BENCHMARK(BM_shared_mutex_lock);

static void BM_rwlWriteLock(benchmark::State &state)
{
	RWLock *rwl = rwlCreate();
	for (auto _ : state) {
		rwlWriteLock(rwl, 0);
		rwlWriteUnlock(rwl);
	}
	rwlDestroy(rwl);
}
BENCHMARK(BM_rwlWriteLock);

BENCHMARK(BM_csEnterLeave);

BENCHMARK(BM_EnterLeaveCriticalSection);

static void BM_lazyCsEnterLeave(benchmark::State &state)
{
	static LazyCriticalSection lazy;
	for (auto _ : state) {
		lazyCsEnter(&lazy);
		lazyCsLeave(&lazy);
	}
}
BENCHMARK(BM_lazyCsEnterLeave);

BENCHMARK_MAIN();
