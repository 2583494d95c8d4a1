// EString text operations that used to grow with the square of their input
// (the text moved on every insertion or removal, or a search ran to the end
// for every candidate), each at two sizes ten times apart: with one pass the
// larger takes about ten times as long.
#include <windows.h>
#include <string.h>
#include <string>

#include <benchmark/benchmark.h>

#include "earray.h"
#include "estring.h"
#include "estringutil.h"
#include "stringutil.h"

namespace {

std::string repeat(const char *piece, int64_t times)
{
	std::string s;
	for (int64_t i = 0; i < times; i++)
		s += piece;
	return s;
}

char *estrOf(const std::string &s)
{
	char *e = nullptr;
	estrConcat(&e, s.data(), (uint32_t)s.size());
	return e;
}

// "&#" repeated, never closed by a ';'.
void BM_HtmlUnescapeUnclosed(benchmark::State &state)
{
	Earray_InitSystem();
	std::string in = repeat("&#", state.range(0));
	char *out = nullptr;
	for (auto _ : state) {
		estrCopyWithHTMLUnescaping(&out, in.c_str());
		benchmark::DoNotOptimize(out);
	}
	estrDestroy(&out);
	state.SetBytesProcessed(state.iterations() * (int64_t)in.size());
}
BENCHMARK(BM_HtmlUnescapeUnclosed)->Arg(27000)->Arg(270000)->Unit(benchmark::kMillisecond);

// Every byte of the text replaced by two.
void BM_ReplaceOccurrencesGrowing(benchmark::State &state)
{
	Earray_InitSystem();
	std::string in((size_t)state.range(0), 'a');
	for (auto _ : state) {
		char *s = estrOf(in);
		estrReplaceOccurrences(0, &s, "a", "bb");
		benchmark::DoNotOptimize(s);
		estrDestroy(&s);
	}
	state.SetBytesProcessed(state.iterations() * (int64_t)in.size());
}
BENCHMARK(BM_ReplaceOccurrencesGrowing)->Arg(52429)->Arg(524288)->Unit(benchmark::kMillisecond);

// "f(" repeated, never closed.
void BM_RemoveFunctionCallsUnclosed(benchmark::State &state)
{
	Earray_InitSystem();
	std::string in = repeat("f(", state.range(0));
	for (auto _ : state) {
		char *s = estrOf(in);
		benchmark::DoNotOptimize(estrRemoveFunctionCalls(&s, "f", 0));
		estrDestroy(&s);
	}
	state.SetBytesProcessed(state.iterations() * (int64_t)in.size());
}
BENCHMARK(BM_RemoveFunctionCallsUnclosed)->Arg(6554)->Arg(65536)->Unit(benchmark::kMillisecond);

// "f()" repeated: every call removed.
void BM_RemoveFunctionCallsClosed(benchmark::State &state)
{
	Earray_InitSystem();
	std::string in = repeat("f()", state.range(0));
	for (auto _ : state) {
		char *s = estrOf(in);
		benchmark::DoNotOptimize(estrRemoveFunctionCalls(&s, "f", 1));
		estrDestroy(&s);
	}
	state.SetBytesProcessed(state.iterations() * (int64_t)in.size());
}
BENCHMARK(BM_RemoveFunctionCallsClosed)->Arg(6554)->Arg(65536)->Unit(benchmark::kMillisecond);

// Bare line feeds only.
void BM_FixupNewLines(benchmark::State &state)
{
	Earray_InitSystem();
	std::string in((size_t)state.range(0), '\n');
	for (auto _ : state) {
		char *s = estrOf(in);
		estrFixupNewLinesForWindows(&s);
		benchmark::DoNotOptimize(s);
		estrDestroy(&s);
	}
	state.SetBytesProcessed(state.iterations() * (int64_t)in.size());
}
BENCHMARK(BM_FixupNewLines)->Arg(52429)->Arg(524288)->Unit(benchmark::kMillisecond);

// Distinct pieces, split skipping repeats (flag 0x10).
void BM_SplitSkippingRepeats(benchmark::State &state)
{
	Earray_InitSystem();
	std::string in;
	for (int64_t i = 0; i < state.range(0); i++)
		in += "piece" + std::to_string(i) + ",";
	for (auto _ : state) {
		char **parts = nullptr;
		strSplitToEArray(in.c_str(), ",", &parts, 0x10);
		benchmark::DoNotOptimize(parts);
		eaDestroyEx(&parts, nullptr);
	}
	state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SplitSkippingRepeats)->Arg(3000)->Arg(30000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
