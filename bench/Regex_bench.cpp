// A cached regexMatch_s against a direct pcre2_match with match data made
// once, on log-line sized subjects (goal: within 1.1 times), and the cache
// lookup alone.
#include <benchmark/benchmark.h>

#include <string.h>

#include "Regex.h"
#include "autorun.h"

static const char kPattern[] = "^(\\d+-\\d+-\\d+) (\\d+:\\d+:\\d+) \\[(\\w+)\\] user=(\\w+)";
static const char *const kLines[] = {
	"2026-12-27 06:10:00 [INFO] user=alice logged in from 127.0.0.1",
	"2026-12-27 06:10:01 [WARN] user=bob session expired after 3600 seconds",
	"2026-12-27 06:10:02 [INFO] nothing of interest on this line at all",
	"2026-12-27 06:10:03 [ERROR] user=carol failed to open the dump file",
};

static void BM_RegexMatchCached(benchmark::State &state)
{
	int ov[30];
	for (auto _ : state)
		for (const char *line : kLines)
			benchmark::DoNotOptimize(regexMatch_s(kPattern, line, ov, 30, NULL));
	state.SetItemsProcessed(state.iterations() * 4);
}
BENCHMARK(BM_RegexMatchCached);

// The cache's share: the lookup of the compiled pattern alone.
static void BM_RegexCacheLookup(benchmark::State &state)
{
	for (auto _ : state)
		for (int i = 0; i < 4; i++)
			benchmark::DoNotOptimize(getCompiledRegex(kPattern, NULL));
	state.SetItemsProcessed(state.iterations() * 4);
}
BENCHMARK(BM_RegexCacheLookup);

static void BM_Pcre2MatchDirect(benchmark::State &state)
{
	int err;
	PCRE2_SIZE off;
	pcre2_code *code = pcre2_compile((PCRE2_SPTR)kPattern, PCRE2_ZERO_TERMINATED, PCRE2_CASELESS, &err, &off, NULL);
	pcre2_match_data *md = pcre2_match_data_create(15, NULL);
	for (auto _ : state)
		for (const char *line : kLines)
			benchmark::DoNotOptimize(pcre2_match(code, (PCRE2_SPTR)line, strlen(line), 0, 0, md, NULL));
	state.SetItemsProcessed(state.iterations() * 4);
	pcre2_match_data_free(md);
	pcre2_code_free(code);
}
BENCHMARK(BM_Pcre2MatchDirect);

// The compiled-pattern cache is a struct-parser table: the library's start-up
// registers it before the first match, as in any program.
int main(int argc, char **argv)
{
	hearthkitDoAutoRuns();
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	return 0;
}
