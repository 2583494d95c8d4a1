// The heuristic walker over a 1 MB stack, against the peer of a plain
// linear scan of the same words (every word in the code range tested for a
// call before it, the classic "scan the stack for return addresses"), in
// one run. Two stacks: one return address at the very top of 1 MB of zeros
// (the call-site step scans the whole stack), and 1 MB of corrupted words
// (stack pointers, return addresses, noise); each with the thread's main
// pointer unknown (0) and with one at three quarters up the stack, which no
// chain of 50 frames reaches (the search runs to its bounds).
#include "hk_bench.h"

#include <string.h>

#include <vector>

#include "fallbackwalk.h"
#include "stackwalk.h"

namespace {

struct Stack {
	std::vector<uint32_t> words;
	NT_TIB tib;
	FallbackThreadState state;
};

uint8_t *codePage()
{
	static uint8_t *page = [] {
		uint8_t *p = (uint8_t *)VirtualAlloc(NULL, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE);
		memset(p, 0xC3, 4096);
		for (int i = 0; i < 16; i++) { // 16 call sites
			uint8_t *at = p + i * 16;
			at[0] = 0xE8;
			memset(at + 1, 0, 4);
		}
		return p;
	}();
	return page;
}

uint32_t returnAddress(int i)
{
	return (uint32_t)(uintptr_t)(codePage() + (i % 16) * 16 + 5);
}

Stack &stack(bool corrupted)
{
	static Stack stacks[2];
	Stack &s = stacks[corrupted];
	if (s.words.empty()) {
		size_t count = (size_t)hkBenchN(262144, 16384); // 1 MB (64 KB in the smoke pass)
		s.words.assign(count, 0);
		if (corrupted) {
			uint32_t x = 777;
			for (size_t i = 0; i < count; i++) {
				x = x * 1103515245u + 12345u;
				uint32_t kind = (x >> 16) % 3;
				if (kind == 0 && i + 64 < count)
					s.words[i] = (uint32_t)(uintptr_t)&s.words[i + 1 + (x >> 8) % 63];
				else if (kind == 1)
					s.words[i] = returnAddress((int)(x >> 4));
				else
					s.words[i] = x;
			}
		} else {
			s.words[count - 1] = returnAddress(0);
		}
		memset(&s.tib, 0, sizeof(s.tib));
		s.tib.StackLimit = s.words.data();
		s.tib.StackBase = s.words.data() + count;
		memset(&s.state, 0, sizeof(s.state));
		s.state.teb = &s.tib;
		s.state.start = s.words.data();
	}
	return s;
}

char gStack[16384];
char gReport[STACKWALK_REPORT_SIZE];

// The peer: every word of the stack that lies in the code range and
// follows a call.
int peerScan(const Stack &s)
{
	int found = 0;
	for (uint32_t w : s.words)
		if (w >= 4096 && w < 0x80000000u && !IsBadCodePtr((FARPROC)(uintptr_t)w) && isReturnAddress(w))
			found++;
	return found;
}

void BM_StackScan1MBPeer(benchmark::State &state)
{
	const Stack &s = stack(state.range(0) & 1);
	for (auto _ : state)
		benchmark::DoNotOptimize(peerScan(s));
}
BENCHMARK(BM_StackScan1MBPeer)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

void BM_StackScan1MB(benchmark::State &state)
{
	Stack &s = stack(state.range(0) & 1);
	void *mainPointer = (state.range(0) & 2) ? &s.words[s.words.size() * 3 / 4] : nullptr;
	int frames = 0;
	for (auto _ : state)
		frames = fallback_stackWalkDumpStackToBuffer(gStack, sizeof(gStack), &s.state, gReport, sizeof(gReport),
			mainPointer, 0);
	if (frames < 1)
		state.SkipWithError("the walk found no frame");
	state.counters["frames"] = frames;
}
BENCHMARK(BM_StackScan1MB)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
