// A three-argument command (int, float, text) called through its generated
// wrapper with prepared values (cmdCallWithMultiVals), beside std::function
// called with the same values taken from a std::variant array (libstdc++).
// Each call gets a zeroed context: through cmdContextReset, and in a second
// row through a plain memset (what a caller pays for the zeroing alone shows
// in the difference). The allocation counter shows what a call allocates
// (nothing: the command has no result text).
#include <windows.h>
#include <stdint.h>
#include <string.h>

#include <functional>
#include <variant>

#include <benchmark/benchmark.h>

#include "MultiVal.h"
#include "autorun.h"
#include "cmdparse.h"
#include "cmdread.h"
#include "earray.h"
#include "memtrack.h"

extern int64_t gCagBenchSum;

namespace {

struct Fixture {
	Cmd *cmd = nullptr;
	MultiVal vals[3];
	MultiVal **list = nullptr;
	Fixture()
	{
		DO_AUTO_RUNS();
		cmd = cmdListFindCmd(&gGlobalCmdList, "cagBenchThree");
		memset(vals, 0, sizeof(vals));
		MultiValSetInt(&vals[0], 7);
		MultiValSetFloat(&vals[1], 2.5);
		MultiValSetString(&vals[2], "word");
		for (MultiVal &v : vals)
			eaPush(&list, &v);
	}
};

Fixture &fx()
{
	static Fixture f;
	return f;
}

template <bool Reset> void callThree(benchmark::State &state)
{
	Fixture &f = fx();
	if (!f.cmd) {
		state.SkipWithError("cagBenchThree is not registered");
		return;
	}
	CmdContext context;
	memset(&context, 0, sizeof(context));
	MemTrackCounts *totals = memTrackGetThreadTotals(memTrackGetThreadSlot());
	int32_t before = totals->total;
	for (auto _ : state) {
		if (Reset)
			cmdContextReset(&context);
		else
			memset(&context, 0, sizeof(context));
		context.access_level = 10;
		benchmark::DoNotOptimize(cmdCallWithMultiVals(f.cmd, &context, f.list));
	}
	state.counters["allocs/call"] =
		benchmark::Counter((double)(totals->total - before), benchmark::Counter::kAvgIterations);
	benchmark::DoNotOptimize(gCagBenchSum);
}

void BM_ThreeArguments_cmdCallWithMultiVals(benchmark::State &state) { callThree<true>(state); }
void BM_ThreeArguments_cmdCallWithMultiVals_memsetContext(benchmark::State &state) { callThree<false>(state); }

// The wrapper alone, with the arguments already in the context (the part of
// the call the generated code owns).
void BM_ThreeArguments_wrapperOnly(benchmark::State &state)
{
	Fixture &f = fx();
	if (!f.cmd) {
		state.SkipWithError("cagBenchThree is not registered");
		return;
	}
	CmdContext context;
	memset(&context, 0, sizeof(context));
	context.good_args = 1;
	for (int i = 0; i < 3; i++)
		context.args[i] = f.vals[i];
	for (auto _ : state) {
		benchmark::DoNotOptimize(&context);
		f.cmd->handler(f.cmd, &context);
	}
	benchmark::DoNotOptimize(gCagBenchSum);
}

void BM_ThreeArguments_std_function(benchmark::State &state)
{
	std::function<void(int, float, const char *)> fn = [](int count, float scale, const char *word) {
		gCagBenchSum += count + (int64_t)scale + word[0];
	};
	using Value = std::variant<int64_t, double, const char *>;
	Value vals[3] = {int64_t(7), 2.5, "word"};
	for (auto _ : state) {
		benchmark::DoNotOptimize(vals);
		fn((int)std::get<int64_t>(vals[0]), (float)std::get<double>(vals[1]), std::get<const char *>(vals[2]));
	}
	benchmark::DoNotOptimize(gCagBenchSum);
}

} // namespace

BENCHMARK(BM_ThreeArguments_cmdCallWithMultiVals);
BENCHMARK(BM_ThreeArguments_cmdCallWithMultiVals_memsetContext);
BENCHMARK(BM_ThreeArguments_wrapperOnly);
BENCHMARK(BM_ThreeArguments_std_function);

BENCHMARK_MAIN();
