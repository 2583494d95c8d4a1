// EArray beside std::vector<void*>: push, indexed read, insert at front,
// remove-fast, linear find and ordered remove; indexed struct arrays beside
// absl::btree_map.
#include <windows.h>
#include <benchmark/benchmark.h>

#include <stddef.h>

#include <algorithm>
#include <string>
#include <vector>

#include <absl/container/btree_map.h>

#include "earray.h"
#include "hk_bench.h"
#include "parsetableinfo.h"
#include "quickprintf.h"

namespace {

// Makes a distinct fake pointer for each index; the + 1 keeps P(0) from being null. The values are
// stored, compared and summed, but must not be dereferenced.
void *P(int i) { return (void *)(uintptr_t)(i + 1); }

// A million pushes from empty, no reserve.
void BM_EArrayPushMillion(benchmark::State &state)
{
	Earray_InitSystem();
	for (auto _ : state) {
		// A null handle is the empty array. The calls take its address because growth can move the
		// block and change the handle.
		void **a = nullptr;
		for (int i = 0; i < 1000000; i++)
			eaPush(&a, P(i));
		benchmark::DoNotOptimize(a);
		// Freed inside the timed loop, to match the vector, whose destructor also runs within each
		// iteration.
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
	// Containers may rebind their allocator to an internal type and convert between the two, which
	// needs this constructor.
	template <class U> Win32HeapAllocator(const Win32HeapAllocator<U> &) {}
	T *allocate(size_t n) { return (T *)HeapAlloc(GetProcessHeap(), 0, n * sizeof(T)); }
	void deallocate(T *p, size_t) { HeapFree(GetProcessHeap(), 0, p); }
	// The allocator has no state and uses the one process heap, so a block from one instance can
	// be freed through another.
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
		// Using the sum keeps the compiler from dropping the reads. The vector version does the
		// same.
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
		// Each insert at index 0 shifts what is already there: for n = 10000 that is 0 + 1 + ... +
		// 9999 = 49,995,000 pointer moves per iteration, so the cost grows with the square of n.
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
		// The refill is kept out of the measurement; only the removals below are timed.
		state.PauseTiming();
		eaClear(a);
		for (int i = 0; i < n; i++)
			eaPush(a, P(i));
		state.ResumeTiming();
		// Restarting from the same seed gives each iteration the same removal positions.
		// VectorRemoveAll uses the same seed and formula, so for equal n both containers remove
		// the same indices.
		uint32_t r = 12345;
		while (eaSize(a)) {
			r = r * 1103515245u + 12345u;
			// The modulus uses the current size, so the index stays in range as the array shrinks,
			// and the loop test rules out a division by zero. The first r is 3554416254, which
			// gives index 16254 for 100000 elements.
			benchmark::DoNotOptimize(remove(a, (int)(r % (uint32_t)eaSize(a))));
		}
	}
	state.SetItemsProcessed(state.iterations() * n);
}

template <class Remove> void VectorRemoveAll(benchmark::State &state, Remove remove)
{
	const int n = (int)state.range(0);
	std::vector<void *> v;
	// The capacity survives clear(), so later refills do not allocate.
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
	// The callable returns the removed pointer, which EArrayRemoveAll hands to DoNotOptimize so
	// that the removal's result counts as used.
	EArrayRemoveAll(state, &a, n, [](void ***arr, int i) { return eaRemoveFast(arr, i); });
	eaDestroy(&a);
}
BENCHMARK(BM_EArrayRemoveFast)->Arg(100000);

void BM_VectorRemoveFast(benchmark::State &state)
{
	VectorRemoveAll(state, [](std::vector<void *> &v, size_t i) {
		void *p = v[i];
		// The last element fills the gap, so no tail is moved but the order is lost: removing
		// index 1 from A B C D leaves A D C. If i is the last index, this is a harmless
		// self-assignment before the pop.
		v[i] = v.back();
		v.pop_back();
		return p;
	});
}
BENCHMARK(BM_VectorRemoveFast)->Arg(100000);

// ---------------------------------------------------------------------------
// Indexed struct arrays beside absl::btree_map: finds by integer key and by
// text key in 10^5 elements (ratio btree time / ours).

struct Keyed {
	int id;
	char *name;
};

// clang-format off
ParseTable parse_BenchById[] = {
	{ "BenchById", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Keyed), 0, NULL, 0, NULL },
	{ "id",   TOK_INT_X | TOK_KEY, offsetof(Keyed, id), 0, NULL, 0, NULL },
	{ "name", TOK_STRING_X | TOK_INDIRECT, offsetof(Keyed, name), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// Same struct and columns as parse_BenchById, with TOK_KEY moved from id to name, so the same
// records can be indexed by their text.
ParseTable parse_BenchByName[] = {
	{ "BenchByName", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Keyed), 0, NULL, 0, NULL },
	{ "id",   TOK_INT_X, offsetof(Keyed, id), 0, NULL, 0, NULL },
	{ "name", TOK_STRING_X | TOK_INDIRECT | TOK_KEY, offsetof(Keyed, name), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

const int kKeyed = hkBenchN(100000, 1000);

// recs owns the records and names owns their texts; byId, byName and both maps hold pointers into
// recs, and each record's name points into names. Neither vector may be resized once the pointers
// are taken, or those would dangle.
struct KeyedSet {
	std::vector<Keyed> recs;
	std::vector<std::string> names;
	std::vector<int> probes; // element indices in a scattered order
	Keyed **byId = nullptr, **byName = nullptr;
	absl::btree_map<int, Keyed *> idMap;
	absl::btree_map<std::string, Keyed *> nameMap;
};

KeyedSet &keyedSet()
{
	// Built once and kept until the process ends, so the four find benchmarks probe the same data
	// and the build happens before their timed loops.
	static KeyedSet *set;
	if (set)
		return *set;
	Earray_InitSystem();
	// Both tables are registered with their element size before eaIndexedEnable uses them.
	ParserSetTableInfo(parse_BenchById, sizeof(Keyed), "BenchById", NULL, __FILE__);
	ParserSetTableInfo(parse_BenchByName, sizeof(Keyed), "BenchByName", NULL, __FILE__);
	set = new KeyedSet;
	// Sized in full before the loops take addresses of elements and of string texts.
	set->recs.resize(kKeyed);
	set->names.resize(kKeyed);
	uint32_t x = 12345;
	for (int i = 0; i < kKeyed; i++) {
		x = x * 1103515245u + 12345u;
		// The shift drops the low bit so the id fits a non-negative int: the first x, 3554416254,
		// gives 1777208127. Two values of x that differ only in that bit would share an id.
		set->recs[i].id = (int)(x >> 1);
		char text[32];
		// The index at the end makes each name unique, whatever x is.
		quick_sprintf(text, sizeof(text), "item_%08x_%d", x, i);
		set->names[i] = text;
		set->recs[i].name = (char *)set->names[i].c_str();
	}
	eaIndexedEnable(&set->byId, parse_BenchById);
	eaIndexedEnable(&set->byName, parse_BenchByName);
	for (int i = 0; i < kKeyed; i++) {
		Keyed *r = &set->recs[i];
		// The map takes a record only if the indexed array accepted it. Without the test, a
		// repeated id would overwrite the map's earlier record and the two containers could
		// differ.
		if (eaIndexedAdd(&set->byId, r))
			set->idMap[r->id] = r;
		eaIndexedAdd(&set->byName, r);
		set->nameMap[set->names[i]] = r;
	}
	// 4096 is a power of two, so the benchmarks can wrap their counter with & 4095. The product is
	// formed in 64 bits to avoid overflow; with 100000 records the probes begin 0, 35761, 71522,
	// 7283, which defeats sequential access.
	for (int i = 0; i < 4096; i++)
		set->probes.push_back((int)(((uint64_t)i * 2654435761u) % kKeyed));
	return *set;
}

void BM_IndexedFindInt(benchmark::State &state)
{
	KeyedSet &s = keyedSet();
	size_t i = 0;
	for (auto _ : state) {
		// Fetching the probe and its id is timed too, but BM_BtreeFindInt does the same work, so
		// the comparison stays even.
		int id = s.recs[s.probes[i++ & 4095]].id;
		benchmark::DoNotOptimize(eaIndexedGetUsingInt(&s.byId, id));
	}
}
BENCHMARK(BM_IndexedFindInt);

void BM_BtreeFindInt(benchmark::State &state)
{
	KeyedSet &s = keyedSet();
	size_t i = 0;
	for (auto _ : state) {
		int id = s.recs[s.probes[i++ & 4095]].id;
		auto it = s.idMap.find(id);
		// A miss becomes null rather than a dereference of end().
		benchmark::DoNotOptimize(it == s.idMap.end() ? nullptr : it->second);
	}
}
BENCHMARK(BM_BtreeFindInt);

void BM_IndexedFindString(benchmark::State &state)
{
	KeyedSet &s = keyedSet();
	size_t i = 0;
	for (auto _ : state) {
		const char *name = s.names[s.probes[i++ & 4095]].c_str();
		benchmark::DoNotOptimize(eaIndexedGetUsingString(&s.byName, name));
	}
}
BENCHMARK(BM_IndexedFindString);

void BM_BtreeFindString(benchmark::State &state)
{
	KeyedSet &s = keyedSet();
	size_t i = 0;
	for (auto _ : state) {
		// Taken by reference and passed as the map's own key type, so no string is copied or built
		// per lookup.
		const std::string &name = s.names[s.probes[i++ & 4095]];
		auto it = s.nameMap.find(name);
		benchmark::DoNotOptimize(it == s.nameMap.end() ? nullptr : it->second);
	}
}
BENCHMARK(BM_BtreeFindString);

} // namespace

// The benchmarks further down still run: BENCHMARK registers them during static initialization,
// before main starts.
BENCHMARK_MAIN();

// With the capacity set first: the push path alone.
namespace {
void BM_EArrayPushMillionReserved(benchmark::State &state)
{
	Earray_InitSystem();
	for (auto _ : state) {
		void **a = nullptr;
		// The reservation itself is inside the timed loop, as is the vector's reserve below.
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
		// 617 shares no factor with 1000, so k visits each of the 1000 positions once before
		// repeating (0, 617, 234, 851, ...). The scans thus average about half the array, and the
		// target is present each time.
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
	// Shares the fill and index sequence with the fast removal, but here the order is kept, so the
	// tail behind the index has to close the gap.
	EArrayRemoveAll(state, &a, n, [](void ***arr, int i) { return eaRemove(arr, i); });
	eaDestroy(&a);
}
BENCHMARK(BM_EArrayOrderedRemove)->Arg(10000);

void BM_VectorOrderedRemove(benchmark::State &state)
{
	VectorRemoveAll(state, [](std::vector<void *> &v, size_t i) {
		void *p = v[i];
		// Erasing at the end moves nothing; erasing at index 0 moves the whole remaining tail.
		v.erase(v.begin() + (ptrdiff_t)i);
		return p;
	});
}
BENCHMARK(BM_VectorOrderedRemove)->Arg(10000);
}
