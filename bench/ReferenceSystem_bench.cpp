// Reference system: set + release cycles of one handle over 100,000 present
// names (each already named by one handle) beside a peer that keeps the same
// books with std containers: std::unordered_map<void *, Info *> from handle
// to info and one std::unordered_set of handles per info, the info found by
// std::unordered_map<std::string, Info *> (by name; case-sensitive, while the
// dictionary ignores case) or std::unordered_map<void *, Info *> (by
// referent). 1,000,000 cycles a row. Also: 1,000,000 referent adds after a
// sizes list of 4,194,304 cells, with the referent table's cells before and
// after as counters (the table must not grow).
#include <windows.h>

#include <benchmark/benchmark.h>

#include <stdint.h>
#include <string.h>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ReferenceSystem.h"
#include "ReferenceSystemFiles.h"
#include "ReferenceSystem_h_ast.h"
#include "earray.h"
#include "hk_bench.h"
#include "quickprintf.h"

extern "C" void hearthkitDoAutoRuns(void);

namespace {

DictionaryHandleOrName asDict(DictionaryHandle h) { return (DictionaryHandleOrName)(intptr_t)h; }

struct Names {
	std::vector<std::string> names;
	std::vector<char> referents;
	std::vector<RefHandle> held; // one registered handle per name
	DictionaryHandle dict = 0;
};

int nameCount() { return hkBenchN(100000, 1000); }
int cycleCount() { return hkBenchN(1000000, 1000); }

Names &refNames()
{
	static Names n;
	if (n.dict)
		return n;
	int count = nameCount();
	n.dict = RefSystem_RegisterDictionary("BenchNames", 0, NULL, 0, 0, NULL, __FILE__, __LINE__);
	n.referents.resize(count);
	n.held.assign(count, nullptr);
	for (int i = 0; i < count; i++) {
		char text[32];
		quick_sprintf(text, sizeof(text), "BenchName%d", i);
		n.names.push_back(text);
		RefSystem_AddReferentWithReason("BenchNames", text, &n.referents[i], "bench");
		RefSystem_SetHandleFromStringWithReason("BenchNames", text, &n.held[i], "bench");
	}
	return n;
}

struct PeerInfo {
	void *referent;
	std::unordered_set<void *> handles;
};

struct Peer {
	std::vector<PeerInfo> infos;
	std::unordered_map<std::string, PeerInfo *> byName;
	std::unordered_map<void *, PeerInfo *> byReferent;
	std::unordered_map<void *, PeerInfo *> byHandle;
	std::vector<void *> held;
};

Peer &peer()
{
	static Peer p;
	if (!p.infos.empty())
		return p;
	Names &n = refNames();
	int count = nameCount();
	p.infos.resize(count);
	p.held.assign(count, nullptr);
	for (int i = 0; i < count; i++) {
		PeerInfo *info = &p.infos[i];
		info->referent = &n.referents[i];
		p.byName.emplace(n.names[i], info);
		p.byReferent.emplace(info->referent, info);
		p.byHandle.emplace(&p.held[i], info);
		info->handles.insert(&p.held[i]);
		p.held[i] = info->referent;
	}
	return p;
}

inline void peerSet(Peer &p, PeerInfo *info, void **h)
{
	p.byHandle.emplace(h, info);
	info->handles.insert(h);
	*h = info->referent;
}

inline void peerRelease(Peer &p, void **h)
{
	auto it = p.byHandle.find(h);
	it->second->handles.erase(h);
	p.byHandle.erase(it);
	*h = nullptr;
}

void BM_SetByName_RefSystem(benchmark::State &state)
{
	Names &n = refNames();
	int count = nameCount(), cycles = cycleCount();
	RefHandle h = NULL;
	for (auto _ : state)
		for (int i = 0; i < cycles; i++) {
			RefSystem_SetHandleFromStringWithReason(asDict(n.dict), n.names[i % count].c_str(), &h, "bench");
			RefSystem_RemoveHandleWithReason(&h, "bench");
		}
	state.SetItemsProcessed(state.iterations() * cycles);
}
BENCHMARK(BM_SetByName_RefSystem)->Unit(benchmark::kMillisecond);

void BM_SetByName_StdPeer(benchmark::State &state)
{
	Peer &p = peer();
	Names &n = refNames();
	int count = nameCount(), cycles = cycleCount();
	void *h = nullptr;
	for (auto _ : state)
		for (int i = 0; i < cycles; i++) {
			peerSet(p, p.byName.find(n.names[i % count])->second, &h);
			peerRelease(p, &h);
		}
	benchmark::DoNotOptimize(h);
	state.SetItemsProcessed(state.iterations() * cycles);
}
BENCHMARK(BM_SetByName_StdPeer)->Unit(benchmark::kMillisecond);

void BM_SetByReferent_RefSystem(benchmark::State &state)
{
	Names &n = refNames();
	int count = nameCount(), cycles = cycleCount();
	RefHandle h = NULL;
	for (auto _ : state)
		for (int i = 0; i < cycles; i++) {
			RefSystem_SetHandleFromReferent(asDict(n.dict), &n.referents[i % count], &h, "bench");
			RefSystem_RemoveHandleWithReason(&h, "bench");
		}
	state.SetItemsProcessed(state.iterations() * cycles);
}
BENCHMARK(BM_SetByReferent_RefSystem)->Unit(benchmark::kMillisecond);

void BM_SetByReferent_StdPeer(benchmark::State &state)
{
	Peer &p = peer();
	Names &n = refNames();
	int count = nameCount(), cycles = cycleCount();
	void *h = nullptr;
	for (auto _ : state)
		for (int i = 0; i < cycles; i++) {
			peerSet(p, p.byReferent.find(&n.referents[i % count])->second, &h);
			peerRelease(p, &h);
		}
	benchmark::DoNotOptimize(h);
	state.SetItemsProcessed(state.iterations() * cycles);
}
BENCHMARK(BM_SetByReferent_StdPeer)->Unit(benchmark::kMillisecond);

// Adds into a dictionary and a referent table presized by the sizes list;
// the dictionary is cleared again after each pass.
void BM_AddReferents_Presized(benchmark::State &state)
{
	int count = hkBenchN(1000000, 1000);
	static DictionaryHandle dict;
	static std::vector<std::string> names;
	static std::vector<char> referents;
	if (!dict) {
		RefSystem_ReadStashTableSizes("TableSize\n{\nName Referents\nSize 4194304\n}\n"
									  "TableSize\n{\nName BenchAdds\nSize 4194304\n}\n",
			NULL);
		dict = RefSystem_RegisterDictionary("BenchAdds", 0, NULL, 0, 0, NULL, __FILE__, __LINE__);
		referents.resize(count);
		for (int i = 0; i < count; i++)
			names.push_back("BenchAdd" + std::to_string(i));
	}
	int before = RefSystem_BuildOverview()->referentTableSize;
	int after = before, dictAfter = 0;
	for (auto _ : state) {
		for (int i = 0; i < count; i++)
			RefSystem_AddReferentWithReason(asDict(dict), names[i].c_str(), &referents[i], "bench");
		state.PauseTiming();
		RefSystemOverview *o = RefSystem_BuildOverview();
		after = o->referentTableSize;
		for (int i = 0; i < eaSize(&o->Dictionaries); i++)
			if (!strcmp(o->Dictionaries[i]->Name, "BenchAdds"))
				dictAfter = o->Dictionaries[i]->refDataSize;
		RefSystem_ClearDictionary(asDict(dict), 1);
		state.ResumeTiming();
	}
	state.counters["referentCellsBefore"] = before;
	state.counters["referentCellsAfter"] = after;
	state.counters["dictCellsAfter"] = dictAfter;
	if (after != before || before != 4194304)
		state.SkipWithError("the referent table grew");
	state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_AddReferents_Presized)->Unit(benchmark::kMillisecond);

} // namespace

// The sizes list is struct text: the library's start-up registers its table.
int main(int argc, char **argv)
{
	hearthkitDoAutoRuns();
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	return 0;
}
