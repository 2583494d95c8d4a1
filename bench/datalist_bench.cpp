// DataList loading: an archive's name table of 100,000 file names with a
// 10,000-record journal (re-adds, frees, new names), read by
// dataListReadWithJournal and destroyed, beside filling (and freeing) a
// std::vector<std::string> with the same names. Ratio = vector / ours.
#include <benchmark/benchmark.h>

#include <stdint.h>
#include <string.h>
#include <string>
#include <vector>

#include "datalist.h"
#include "earray.h"
#include "memtrack.h"
#include "quickprintf.h"

namespace {

const int kEntries = 100000;
const int kJournal = 10000;

struct Fixture {
	std::vector<std::string> names;  // every name the loaded list holds
	void *blob = nullptr;
	uint32_t blobSize = 0;
	DataListJournal journal = {};
	std::vector<uint32_t> bits;
	uint32_t numBits = 0;

	Fixture()
	{
		Earray_InitSystem();
		DataList l;
		dataListInit(&l);
		char name[128];
		for (int i = 0; i < kEntries; i++) {
			quick_sprintf(name, (int)sizeof(name), "data/textures/area_%03d/object_%05d.wtex", i % 997, i);
			dataListAdd(&l, name, (uint32_t)strlen(name) + 1, false, nullptr);
		}
		blob = dataListWrite(&l, &blobSize);
		// The journal: renames of existing ids, frees, then new names.
		for (int r = 0; r < kJournal; r++) {
			int id = (r * 7919) % kEntries;
			if (r % 10 < 5) {
				quick_sprintf(name, (int)sizeof(name), "data/sounds/area_%03d/cue_%05d.wav", id % 997, id);
				dataListReplace(&l, id, name, (uint32_t)strlen(name) + 1, false, &journal);
			} else if (r % 10 < 8) {
				dataListFree(&l, id, &journal);
			} else {
				quick_sprintf(name, (int)sizeof(name), "data/maps/zone_%05d.map", r);
				dataListAdd(&l, name, (uint32_t)strlen(name) + 1, false, &journal);
			}
		}
		numBits = (uint32_t)dataListGetNumEntries(&l);
		bits.assign((numBits + 31) / 32, 0xFFFFFFFFu);
		for (int i = 0; i < dataListGetNumEntries(&l); i++)
			if (const char *s = (const char *)dataListLookup(&l, i, nullptr))
				names.push_back(s);
		dataListDestroy(&l);
	}
};

Fixture &fixture()
{
	static Fixture f;
	return f;
}

void BM_DataListLoadWithJournal(benchmark::State &state)
{
	Fixture &f = fixture();
	for (auto _ : state) {
		DataList l;
		dataListInit(&l);
		bool texts = state.range(0) != 0;
		int r = dataListReadWithJournal(&l, f.blob, f.blobSize, f.bits.data(), texts ? f.numBits : 0, &f.journal, 0);
		benchmark::DoNotOptimize(r);
		if (r < 0)
			state.SkipWithError("load failed");
		dataListDestroy(&l);
	}
	state.SetItemsProcessed(state.iterations() * (int64_t)f.names.size());
}
// Arg 1: the names as pooled texts (the archive's case); 0: as raw entries.
BENCHMARK(BM_DataListLoadWithJournal)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_VectorOfStringsFill(benchmark::State &state)
{
	Fixture &f = fixture();
	for (auto _ : state) {
		std::vector<std::string> v;
		v.reserve(f.names.size());
		for (const std::string &s : f.names)
			v.emplace_back(s.data(), s.size());
		benchmark::DoNotOptimize(v.data());
	}
	state.SetItemsProcessed(state.iterations() * (int64_t)f.names.size());
}
BENCHMARK(BM_VectorOfStringsFill)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
