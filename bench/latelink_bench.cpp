// An overridable function's call stub (one jump through the implementation
// pointer) against a direct call of its default. Ratio: direct time / stub
// time (above 1: the stub is faster).
#include <benchmark/benchmark.h>

#include "autorun.h"
#include "superassert.h"

bool DEFAULT_LATELINK_shouldSendDumps(void);

namespace {

// Both are plain calls into the library (no inlining across it).
void BM_DirectCallOfTheDefault(benchmark::State &state)
{
	for (auto _ : state) {
		bool r = DEFAULT_LATELINK_shouldSendDumps();
		benchmark::DoNotOptimize(r);
	}
}
BENCHMARK(BM_DirectCallOfTheDefault);

void BM_CallThroughTheStub(benchmark::State &state)
{
	for (auto _ : state) {
		bool r = shouldSendDumps();
		benchmark::DoNotOptimize(r);
	}
}
BENCHMARK(BM_CallThroughTheStub);

} // namespace

int main(int argc, char **argv)
{
	hearthkitDoAutoRuns();
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	return 0;
}
