// EString against std::string: a 1 KB text built from small appends and
// from formatted appends (std::string with snprintf into a stack buffer);
// scratch-stack allocation against HeapAlloc.
#include <windows.h>
#include <stdio.h>
#include <string.h>
#include <string>

#include <benchmark/benchmark.h>

#include "estring.h"
#include "scratchstack.h"
#include "earray.h"

namespace {

// Small pieces of 3 to 12 bytes, cycled until the text holds 1024 bytes.
const char *const kPieces[] = {"alpha", "be", "gamma=", "delta;", "epsilon", "zeta ", "eta", "thetaiota", "kap", "lambda, mu", "nu", "xi_omicron"};
const int kPieceCount = sizeof(kPieces) / sizeof(kPieces[0]);
// Zero until initPieces fills it. The small-append loops would not end with zero lengths, since
// the text would not grow towards kTarget.
size_t gPieceLen[kPieceCount];
// A lower bound, not an exact length: the loops stop at the first append that reaches it. One
// cycle of the pieces is 68 bytes, so 15 cycles give 1020 and one more "alpha" ends the text at
// 1025 bytes after 181 appends.
const size_t kTarget = 1024;

// Called at the start of each benchmark that needs it, so any of them can run alone under a
// filter. Repeated calls write the same lengths again.
void initPieces()
{
	for (int i = 0; i < kPieceCount; i++)
		gPieceLen[i] = strlen(kPieces[i]);
	Earray_InitSystem();
}

void BM_EString_SmallAppends(benchmark::State &state)
{
	initPieces();
	for (auto _ : state) {
		char *s = nullptr;
		// The length is read again before each append, as part of the timed work; the std::string
		// version tests size() in the same place.
		for (int i = 0; estrLength(&s) < kTarget; i = (i + 1) % kPieceCount)
			estrConcat(&s, kPieces[i], (uint32_t)gPieceLen[i]);
		benchmark::DoNotOptimize(s);
		estrDestroy(&s);
	}
}
BENCHMARK(BM_EString_SmallAppends);

// The same into a string reserved up front: the append path alone.
void BM_EString_SmallAppendsReserved(benchmark::State &state)
{
	initPieces();
	for (auto _ : state) {
		char *s = nullptr;
		// 2048 leaves ample room for the 1025 bytes written. The reservation is timed, but the
		// appends then need no growth.
		estrReserveCapacity(&s, 2048);
		for (int i = 0; estrLength(&s) < kTarget; i = (i + 1) % kPieceCount)
			estrConcat(&s, kPieces[i], (uint32_t)gPieceLen[i]);
		benchmark::DoNotOptimize(s);
		estrDestroy(&s);
	}
}
BENCHMARK(BM_EString_SmallAppendsReserved);

void BM_StdString_SmallAppendsReserved(benchmark::State &state)
{
	initPieces();
	for (auto _ : state) {
		std::string s;
		s.reserve(2048);
		for (int i = 0; s.size() < kTarget; i = (i + 1) % kPieceCount)
			s.append(kPieces[i], gPieceLen[i]);
		benchmark::DoNotOptimize(s.data());
	}
}
BENCHMARK(BM_StdString_SmallAppendsReserved);

void BM_StdString_SmallAppends(benchmark::State &state)
{
	initPieces();
	for (auto _ : state) {
		std::string s;
		for (int i = 0; s.size() < kTarget; i = (i + 1) % kPieceCount)
			s.append(kPieces[i], gPieceLen[i]);
		benchmark::DoNotOptimize(s.data());
	}
}
BENCHMARK(BM_StdString_SmallAppends);

void BM_EString_FormattedAppends(benchmark::State &state)
{
	initPieces();
	for (auto _ : state) {
		char *s = nullptr;
		// Here i is not wrapped, because it is also printed; only the piece index is. The text
		// begins "alpha=0;be=1;" and the second cycle starts with "alpha=12;".
		for (int i = 0; estrLength(&s) < kTarget; i++)
			estrConcatf(&s, "%s=%d;", kPieces[i % kPieceCount], i);
		benchmark::DoNotOptimize(s);
		estrDestroy(&s);
	}
}
BENCHMARK(BM_EString_FormattedAppends);

void BM_StdStringSnprintf_FormattedAppends(benchmark::State &state)
{
	initPieces();
	for (auto _ : state) {
		std::string s;
		char buf[64];
		for (int i = 0; s.size() < kTarget; i++) {
			// The longest piece has 10 characters, and "=", an int of at most 11 characters and
			// ";" add 13, so 64 bytes cannot be exceeded and n is the exact length to append.
			int n = snprintf(buf, sizeof(buf), "%s=%d;", kPieces[i % kPieceCount], i);
			s.append(buf, (size_t)n);
		}
		benchmark::DoNotOptimize(s.data());
	}
}
BENCHMARK(BM_StdStringSnprintf_FormattedAppends);

// A scratch string: the formatting temporaries' pattern.
void BM_EStringScratch_FormattedAppends(benchmark::State &state)
{
	initPieces();
	for (auto _ : state) {
		char *s = nullptr;
		// Differs from BM_EString_FormattedAppends only in this creation step; the appends and the
		// estrDestroy are the same, so the gap between the two shows what the starting storage
		// costs.
		estrStackCreate(&s, ESTR_SCRATCH_TEMP_CAPACITY);
		for (int i = 0; estrLength(&s) < kTarget; i++)
			estrConcatf(&s, "%s=%d;", kPieces[i % kPieceCount], i);
		benchmark::DoNotOptimize(s);
		estrDestroy(&s);
	}
}
BENCHMARK(BM_EStringScratch_FormattedAppends);

// ---- Allocation: 16 blocks of 16..256 bytes, freed in reverse order ------

const uint32_t kSizes[16] = {16, 64, 24, 256, 32, 48, 128, 16, 200, 40, 96, 64, 16, 180, 72, 32};

void BM_Scratch_Alloc16(benchmark::State &state)
{
	initPieces();
	void *p[16];
	ScratchFree(ScratchAllocUninit(8)); // the thread's stack exists
	for (auto _ : state) {
		for (int i = 0; i < 16; i++)
			p[i] = ScratchAllocUninit(kSizes[i]);
		benchmark::DoNotOptimize(p);
		// Last block first, the order in which a stack allocator unwinds. The 16 blocks total 1284
		// bytes of requested memory, all live at once before the frees begin.
		for (int i = 15; i >= 0; i--)
			ScratchFree(p[i]);
	}
}
BENCHMARK(BM_Scratch_Alloc16);

void BM_HeapAlloc_Alloc16(benchmark::State &state)
{
	// Fetched once, so the loop times only HeapAlloc and HeapFree. The zero flags ask for no
	// clearing of the blocks.
	HANDLE heap = GetProcessHeap();
	void *p[16];
	for (auto _ : state) {
		for (int i = 0; i < 16; i++)
			p[i] = HeapAlloc(heap, 0, kSizes[i]);
		benchmark::DoNotOptimize(p);
		// Keeps the reverse order of the scratch version so both allocators see the same sequence
		// of requests.
		for (int i = 15; i >= 0; i--)
			HeapFree(heap, 0, p[i]);
	}
}
BENCHMARK(BM_HeapAlloc_Alloc16);

} // namespace

BENCHMARK_MAIN();
