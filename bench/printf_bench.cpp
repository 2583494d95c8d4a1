// The printf engine against glibc's snprintf and {fmt} on the same texts:
// plain formats the engine renders itself, and formats it hands to the
// runtime formatter (the fallback, which renders them from the start).
#include <stdio.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "crtprintf.h"
#include "quickprintf.h"

namespace {

// Shared by all rows. The longest text written here is "123456 beef zombiefile" with 22
// characters, so no row measures truncation.
char gBuf[256];
const char *gDir = "zombiedir";
const char *gFile = "zombiefile";
int gNum = 123456;
unsigned gHex = 0xbeef;
double gFloat = 1234.5678;

// ---- "%s/%s" --------------------------------------------------------------

void BM_Engine_StrStr(benchmark::State &state)
{
	for (auto _ : state) {
		// The returned length is kept alive by DoNotOptimize, and ClobberMemory makes the compiler
		// assume that memory is read, so the text written to gBuf counts as used. The other rows
		// follow the same pattern.
		benchmark::DoNotOptimize(quick_sprintf(gBuf, sizeof(gBuf), "%s/%s", gDir, gFile));
		benchmark::ClobberMemory();
	}
}
BENCHMARK(BM_Engine_StrStr);

void BM_Snprintf_StrStr(benchmark::State &state)
{
	for (auto _ : state) {
		benchmark::DoNotOptimize(snprintf(gBuf, sizeof(gBuf), "%s/%s", gDir, gFile));
		benchmark::ClobberMemory();
	}
}
BENCHMARK(BM_Snprintf_StrStr);

void BM_Fmt_StrStr(benchmark::State &state)
{
	for (auto _ : state) {
		// format_to_n writes no terminator. The limit of one less than the buffer keeps a byte
		// free for the zero stored at r.out, so the row ends with a C string as the printf rows
		// do.
		auto r = fmt::format_to_n(gBuf, sizeof(gBuf) - 1, "{}/{}", gDir, gFile);
		*r.out = 0;
		// size is the full length of the text before any truncation, which matches what snprintf
		// returns.
		benchmark::DoNotOptimize(r.size);
		benchmark::ClobberMemory();
	}
}
BENCHMARK(BM_Fmt_StrStr);

// ---- "%d %x %s" -------------------------------------------------------------

void BM_Engine_IntHexStr(benchmark::State &state)
{
	for (auto _ : state) {
		// Decimal, hexadecimal and string conversions in one format; the value 0xbeef prints as
		// "beef", without a prefix.
		benchmark::DoNotOptimize(quick_sprintf(gBuf, sizeof(gBuf), "%d %x %s", gNum, gHex, gFile));
		benchmark::ClobberMemory();
	}
}
BENCHMARK(BM_Engine_IntHexStr);

void BM_Snprintf_IntHexStr(benchmark::State &state)
{
	for (auto _ : state) {
		benchmark::DoNotOptimize(snprintf(gBuf, sizeof(gBuf), "%d %x %s", gNum, gHex, gFile));
		benchmark::ClobberMemory();
	}
}
BENCHMARK(BM_Snprintf_IntHexStr);

void BM_Fmt_IntHexStr(benchmark::State &state)
{
	for (auto _ : state) {
		// {:x} gives lowercase digits without 0x, the same as %x.
		auto r = fmt::format_to_n(gBuf, sizeof(gBuf) - 1, "{} {:x} {}", gNum, gHex, gFile);
		*r.out = 0;
		benchmark::DoNotOptimize(r.size);
		benchmark::ClobberMemory();
	}
}
BENCHMARK(BM_Fmt_IntHexStr);

// ---- "%-8s|%+5d" (fallback: flags) -----------------------------------------------

void BM_Engine_FlagsFallback(benchmark::State &state)
{
	for (auto _ : state) {
		// Both widths are smaller than their texts: "zombiedir" has 9 characters against 8, and
		// "+123456" has 7 against 5. No padding is written, so the row measures the handling of
		// the flags and widths, and the text is "zombiedir|+123456".
		benchmark::DoNotOptimize(quick_sprintf(gBuf, sizeof(gBuf), "%-8s|%+5d", gDir, gNum));
		benchmark::ClobberMemory();
	}
}
BENCHMARK(BM_Engine_FlagsFallback);

void BM_Snprintf_FlagsFallback(benchmark::State &state)
{
	for (auto _ : state) {
		benchmark::DoNotOptimize(snprintf(gBuf, sizeof(gBuf), "%-8s|%+5d", gDir, gNum));
		benchmark::ClobberMemory();
	}
}
BENCHMARK(BM_Snprintf_FlagsFallback);

void BM_Fmt_FlagsFallback(benchmark::State &state)
{
	for (auto _ : state) {
		// The < stands for the minus flag of %-8s, and + asks for the sign on positive numbers.
		// Numbers align to the right by default, as with %+5d.
		auto r = fmt::format_to_n(gBuf, sizeof(gBuf) - 1, "{:<8}|{:+5}", gDir, gNum);
		*r.out = 0;
		benchmark::DoNotOptimize(r.size);
		benchmark::ClobberMemory();
	}
}
BENCHMARK(BM_Fmt_FlagsFallback);

// ---- "%.3e" (fallback: conversion) ------------------------------------------------

void BM_Engine_ExpFallback(benchmark::State &state)
{
	for (auto _ : state) {
		benchmark::DoNotOptimize(quick_sprintf(gBuf, sizeof(gBuf), "%.3e", gFloat));
		benchmark::ClobberMemory();
	}
}
BENCHMARK(BM_Engine_ExpFallback);

void BM_Snprintf_ExpFallback(benchmark::State &state)
{
	for (auto _ : state) {
		benchmark::DoNotOptimize(snprintf(gBuf, sizeof(gBuf), "%.3e", gFloat));
		benchmark::ClobberMemory();
	}
}
BENCHMARK(BM_Snprintf_ExpFallback);

void BM_Fmt_ExpFallback(benchmark::State &state)
{
	for (auto _ : state) {
		// Three digits after the point: 1.2345678 is rounded, and the text is "1.235e+03".
		auto r = fmt::format_to_n(gBuf, sizeof(gBuf) - 1, "{:.3e}", gFloat);
		*r.out = 0;
		benchmark::DoNotOptimize(r.size);
		benchmark::ClobberMemory();
	}
}
BENCHMARK(BM_Fmt_ExpFallback);

// ---- The engine's own floats and wide integers (no fallback) -------------------------

void BM_Engine_FloatI64(benchmark::State &state)
{
	for (auto _ : state) {
		// %I64u is the Microsoft spelling for an unsigned 64-bit argument. The cast comes before
		// the multiplication, so 123456 * 100000 = 12345600000 is computed in 64 bits; it would
		// not fit in 32.
		benchmark::DoNotOptimize(
			quick_sprintf(gBuf, sizeof(gBuf), "%.2f %I64u", gFloat, (unsigned long long)gNum * 100000));
		benchmark::ClobberMemory();
	}
}
BENCHMARK(BM_Engine_FloatI64);

void BM_Snprintf_FloatI64(benchmark::State &state)
{
	for (auto _ : state) {
		// %llu is the standard spelling for the same argument. The text is "1234.57 12345600000".
		benchmark::DoNotOptimize(
			snprintf(gBuf, sizeof(gBuf), "%.2f %llu", gFloat, (unsigned long long)gNum * 100000));
		benchmark::ClobberMemory();
	}
}
BENCHMARK(BM_Snprintf_FloatI64);

// The runtime formatter alone on a plain format (what the fallback costs
// without the engine's first pass).
void BM_Crt_StrStr(benchmark::State &state)
{
	for (auto _ : state) {
		// Same format and arguments as BM_Engine_StrStr, so the two rows can be compared directly.
		benchmark::DoNotOptimize(crt_snprintf(gBuf, sizeof(gBuf), "%s/%s", gDir, gFile));
		benchmark::ClobberMemory();
	}
}
BENCHMARK(BM_Crt_StrStr);

} // namespace

BENCHMARK_MAIN();
