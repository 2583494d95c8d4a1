// Reference lists beside a slot map (std::vector of {generation, pointer}
// plus a free list, the same 8-bit generation and 24-bit index): allocating
// and freeing 100,000 references, and looking them up in a shuffled order.
#include <windows.h>

#include <benchmark/benchmark.h>

#include <stdint.h>
#include <vector>

#include "ReferenceList.h"
#include "earray.h"
#include "hk_bench.h"

namespace {

// Times allocating, freeing and looking up references in the library's list and in a small slot
// map. The map packs a slot's index and generation into one number, and freeing a slot changes its
// generation, so older references stop matching. The allocation rows fill and empty the whole set
// in each iteration, so from the second one on the map works from its free list. The lookup rows
// fill once, untimed, then read in an order both share.
struct SlotMap {
	struct Slot {
		uint32_t generation;
		void *ptr;
	};
	std::vector<Slot> slots;
	std::vector<uint32_t> freeList;

	uint32_t alloc(void *p)
	{
		uint32_t index;
		if (freeList.empty()) {
			index = (uint32_t)slots.size();
			slots.push_back({ 1, p });
		} else {
			index = freeList.back();
			freeList.pop_back();
			// The generation stays as it is: free() already moved it on.
			slots[index].ptr = p;
		}
		// Slot 5 at generation 2 gives 0x02000005. The index must stay below 2^24, or it would run
		// into the generation bits.
		return index | (slots[index].generation << 24);
	}
	void *lookup(uint32_t ref) const
	{
		uint32_t index = ref & 0xffffffu;
		// An index out of range or an old generation gives null: once 0x02000005 is freed, slot 5
		// holds 3 and the reference no longer matches.
		if (index >= slots.size() || slots[index].generation != ref >> 24)
			return nullptr;
		return slots[index].ptr;
	}
	void free(uint32_t ref)
	{
		// Expects a live reference, since the generation is not compared here.
		uint32_t index = ref & 0xffffffu;
		Slot &s = slots[index];
		// Wraps from 255 to 1, which keeps it within 8 bits and skips 0, so no reference is ever
		// 0. After 255 frees of one slot an old reference matches again.
		s.generation = s.generation == 255 ? 1 : s.generation + 1;
		freeList.push_back(index);
	}
};

int refCount() { return hkBenchN(100000, 1000); }
// One object per reference; the rows take the address of element i, so refCount() must not exceed
// this size.
std::vector<int> gObjects(100000);

std::vector<uint32_t> shuffled(int n)
{
	std::vector<uint32_t> order(n);
	for (int i = 0; i < n; i++)
		order[i] = i;
	// A fixed seed, so both lookup rows visit their references in the same order.
	uint32_t seed = 12345;
	for (int i = n - 1; i > 0; i--) {
		seed = seed * 1664525u + 1013904223u;
		// j runs from 0 to i inclusive, so an element may stay where it is.
		uint32_t j = seed % (uint32_t)(i + 1);
		uint32_t t = order[i];
		order[i] = order[j];
		order[j] = t;
	}
	return order;
}

void BM_AllocFree_ReferenceList(benchmark::State &state)
{
	int n = refCount();
	ReferenceList *rl = ReferenceList_Create();
	std::vector<Reference> refs(n);
	for (auto _ : state) {
		for (int i = 0; i < n; i++)
			refs[i] = ReferenceList_Alloc(rl, &gObjects[i]);
		for (int i = 0; i < n; i++)
			ReferenceList_Free(rl, refs[i]);
	}
	// Times two, as an allocation and a free each count as one item.
	state.SetItemsProcessed(state.iterations() * n * 2);
	ReferenceList_Destroy(rl);
}
BENCHMARK(BM_AllocFree_ReferenceList);

void BM_AllocFree_SlotMap(benchmark::State &state)
{
	int n = refCount();
	SlotMap m;
	std::vector<uint32_t> refs(n);
	for (auto _ : state) {
		for (int i = 0; i < n; i++)
			refs[i] = m.alloc(&gObjects[i]);
		for (int i = 0; i < n; i++)
			m.free(refs[i]);
	}
	benchmark::DoNotOptimize(m.slots.data());
	state.SetItemsProcessed(state.iterations() * n * 2);
}
BENCHMARK(BM_AllocFree_SlotMap);

void BM_Lookup_ReferenceList(benchmark::State &state)
{
	int n = refCount();
	ReferenceList *rl = ReferenceList_Create();
	std::vector<Reference> refs(n);
	for (int i = 0; i < n; i++)
		refs[i] = ReferenceList_Alloc(rl, &gObjects[i]);
	// Made before the timing, so the loop pays only for reading the order and the lookup.
	std::vector<uint32_t> order = shuffled(n);
	for (auto _ : state)
		for (int i = 0; i < n; i++)
			benchmark::DoNotOptimize(ReferenceList_Lookup(rl, refs[order[i]]));
	state.SetItemsProcessed(state.iterations() * n);
	ReferenceList_Destroy(rl);
}
BENCHMARK(BM_Lookup_ReferenceList);

void BM_Lookup_SlotMap(benchmark::State &state)
{
	int n = refCount();
	SlotMap m;
	std::vector<uint32_t> refs(n);
	for (int i = 0; i < n; i++)
		refs[i] = m.alloc(&gObjects[i]);
	std::vector<uint32_t> order = shuffled(n);
	for (auto _ : state)
		for (int i = 0; i < n; i++)
			benchmark::DoNotOptimize(m.lookup(refs[order[i]]));
	state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_Lookup_SlotMap);

} // namespace

int main(int argc, char **argv)
{
	// Runs before any row creates a ReferenceList.
	Earray_InitSystem();
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	return 0;
}
