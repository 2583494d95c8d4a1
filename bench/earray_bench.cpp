// EArray beside std::vector<void*>: push, indexed read, insert at front,
// remove-fast, linear find and ordered remove.
#include <windows.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "earray.h"

namespace {

void *P(int i) { return (void *)(uintptr_t)(i + 1); }

// A million pushes from empty, no reserve.
void BM_EArrayPushMillion(benchmark::State &state)
{
	Earray_InitSystem();
	for (auto _ : state) {
		void **a = nullptr;
		for (int i = 0; i < 1000000; i++)
			eaPush(&a, P(i));
		benchmark::DoNotOptimize(a);
		eaDestroy(&a);
	}
	state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_EArrayPushMillion)->Unit(benchmark::kMillisecond);

void BM_VectorPushMillion(benchmark::State &state)
{
	for (auto _ : state) {
		std::vector<void *> v;
		for (int i = 0; i < 1000000; i++)
			v.push_back(P(i));
		benchmark::DoNotOptimize(v.data());
	}
	state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_VectorPushMillion)->Unit(benchmark::kMillisecond);

// The same vector on the Win32 process heap, the heap family the tracked
// allocator draws from: separates the array code from the allocator.
template <class T> struct Win32HeapAllocator
{
	using value_type = T;
	Win32HeapAllocator() = default;
	template <class U> Win32HeapAllocator(const Win32HeapAllocator<U> &) {}
	T *allocate(size_t n) { return (T *)HeapAlloc(GetProcessHeap(), 0, n * sizeof(T)); }
	void deallocate(T *p, size_t) { HeapFree(GetProcessHeap(), 0, p); }
	bool operator==(const Win32HeapAllocator &) const { return true; }
};

void BM_VectorWin32HeapPushMillion(benchmark::State &state)
{
	for (auto _ : state) {
		std::vector<void *, Win32HeapAllocator<void *>> v;
		for (int i = 0; i < 1000000; i++)
			v.push_back(P(i));
		benchmark::DoNotOptimize(v.data());
	}
	state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_VectorWin32HeapPushMillion)->Unit(benchmark::kMillisecond);

void BM_EArrayIndexedRead(benchmark::State &state)
{
	Earray_InitSystem();
	const int n = (int)state.range(0);
	void **a = nullptr;
	for (int i = 0; i < n; i++)
		eaPush(&a, P(i));
	for (auto _ : state) {
		uintptr_t sum = 0;
		for (int i = 0; i < n; i++)
			sum += (uintptr_t)eaGet(&a, i);
		benchmark::DoNotOptimize(sum);
	}
	state.SetItemsProcessed(state.iterations() * n);
	eaDestroy(&a);
}
BENCHMARK(BM_EArrayIndexedRead)->Arg(100000);

void BM_VectorIndexedRead(benchmark::State &state)
{
	const int n = (int)state.range(0);
	std::vector<void *> v;
	for (int i = 0; i < n; i++)
		v.push_back(P(i));
	for (auto _ : state) {
		uintptr_t sum = 0;
		for (int i = 0; i < n; i++)
			sum += (uintptr_t)v[i];
		benchmark::DoNotOptimize(sum);
	}
	state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_VectorIndexedRead)->Arg(100000);

// Insert at the front until the array holds n elements.
void BM_EArrayInsertFront(benchmark::State &state)
{
	Earray_InitSystem();
	const int n = (int)state.range(0);
	for (auto _ : state) {
		void **a = nullptr;
		for (int i = 0; i < n; i++)
			eaInsert(&a, P(i), 0, false);
		benchmark::DoNotOptimize(a);
		eaDestroy(&a);
	}
	state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_EArrayInsertFront)->Arg(10000);

void BM_VectorInsertFront(benchmark::State &state)
{
	const int n = (int)state.range(0);
	for (auto _ : state) {
		std::vector<void *> v;
		for (int i = 0; i < n; i++)
			v.insert(v.begin(), P(i));
		benchmark::DoNotOptimize(v.data());
	}
	state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_VectorInsertFront)->Arg(10000);

// Fill n pointers (untimed), then take them out at pseudo-random positions
// with remove(array, index) until empty.
template <class Remove> void EArrayRemoveAll(benchmark::State &state, void ***a, int n, Remove remove)
{
	for (auto _ : state) {
		state.PauseTiming();
		eaClear(a);
		for (int i = 0; i < n; i++)
			eaPush(a, P(i));
		state.ResumeTiming();
		uint32_t r = 12345;
		while (eaSize(a)) {
			r = r * 1103515245u + 12345u;
			benchmark::DoNotOptimize(remove(a, (int)(r % (uint32_t)eaSize(a))));
		}
	}
	state.SetItemsProcessed(state.iterations() * n);
}

template <class Remove> void VectorRemoveAll(benchmark::State &state, Remove remove)
{
	const int n = (int)state.range(0);
	std::vector<void *> v;
	v.reserve(n);
	for (auto _ : state) {
		state.PauseTiming();
		v.clear();
		for (int i = 0; i < n; i++)
			v.push_back(P(i));
		state.ResumeTiming();
		uint32_t r = 12345;
		while (!v.empty()) {
			r = r * 1103515245u + 12345u;
			benchmark::DoNotOptimize(remove(v, r % (uint32_t)v.size()));
		}
	}
	state.SetItemsProcessed(state.iterations() * n);
}

// Fill n, then remove from pseudo-random positions (last moves in) until empty.
void BM_EArrayRemoveFast(benchmark::State &state)
{
	Earray_InitSystem();
	const int n = (int)state.range(0);
	void **a = nullptr;
	eaSetCapacity(&a, n);
	EArrayRemoveAll(state, &a, n, [](void ***arr, int i) { return eaRemoveFast(arr, i); });
	eaDestroy(&a);
}
BENCHMARK(BM_EArrayRemoveFast)->Arg(100000);

void BM_VectorRemoveFast(benchmark::State &state)
{
	VectorRemoveAll(state, [](std::vector<void *> &v, size_t i) {
		void *p = v[i];
		v[i] = v.back();
		v.pop_back();
		return p;
	});
}
BENCHMARK(BM_VectorRemoveFast)->Arg(100000);

} // namespace

BENCHMARK_MAIN();

// With the capacity set first: the push path alone.
namespace {
void BM_EArrayPushMillionReserved(benchmark::State &state)
{
	Earray_InitSystem();
	for (auto _ : state) {
		void **a = nullptr;
		eaSetCapacity(&a, 1000000);
		for (int i = 0; i < 1000000; i++)
			eaPush(&a, P(i));
		benchmark::DoNotOptimize(a);
		eaDestroy(&a);
	}
}
BENCHMARK(BM_EArrayPushMillionReserved)->Unit(benchmark::kMillisecond);
void BM_VectorPushMillionReserved(benchmark::State &state)
{
	for (auto _ : state) {
		std::vector<void *> v;
		v.reserve(1000000);
		for (int i = 0; i < 1000000; i++)
			v.push_back(P(i));
		benchmark::DoNotOptimize(v.data());
	}
}
BENCHMARK(BM_VectorPushMillionReserved)->Unit(benchmark::kMillisecond);
}

// Linear search (eaFind beside std::find) over 1000 pointers, and ordered
// removal (eaRemove beside vector::erase), which moves the tail each time.
namespace {

void BM_EArrayFind(benchmark::State &state)
{
	Earray_InitSystem();
	const int n = (int)state.range(0);
	void **a = nullptr;
	for (int i = 0; i < n; i++)
		eaPush(&a, P(i));
	int k = 0;
	for (auto _ : state) {
		benchmark::DoNotOptimize(eaFind(&a, P(k)));
		k = (k + 617) % n;
	}
	eaDestroy(&a);
}
BENCHMARK(BM_EArrayFind)->Arg(1000);

void BM_VectorFind(benchmark::State &state)
{
	const int n = (int)state.range(0);
	std::vector<void *> v;
	for (int i = 0; i < n; i++)
		v.push_back(P(i));
	int k = 0;
	for (auto _ : state) {
		benchmark::DoNotOptimize(std::find(v.begin(), v.end(), P(k)) - v.begin());
		k = (k + 617) % n;
	}
}
BENCHMARK(BM_VectorFind)->Arg(1000);

void BM_EArrayOrderedRemove(benchmark::State &state)
{
	Earray_InitSystem();
	const int n = (int)state.range(0);
	void **a = nullptr;
	EArrayRemoveAll(state, &a, n, [](void ***arr, int i) { return eaRemove(arr, i); });
	eaDestroy(&a);
}
BENCHMARK(BM_EArrayOrderedRemove)->Arg(10000);

void BM_VectorOrderedRemove(benchmark::State &state)
{
	VectorRemoveAll(state, [](std::vector<void *> &v, size_t i) {
		void *p = v[i];
		v.erase(v.begin() + (ptrdiff_t)i);
		return p;
	});
}
BENCHMARK(BM_VectorOrderedRemove)->Arg(10000);
}
