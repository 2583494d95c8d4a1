// A warm 50-frame stack walk with its report (the walker thread, symbols
// and lines through the debug-help library), against the peer of the same
// debug-help calls made directly on the calling thread, in one run.
#include "hk_bench.h"

#include <dbghelp.h>

#include <string.h>

#include "stackwalk.h"

namespace {

char gStack[10240];
char gReport[STACKWALK_REPORT_SIZE];

// These types must match the debug-help signatures exactly, calling convention included, because
// the functions are looked up by name at run time and the compiler cannot check the calls.
typedef BOOL(WINAPI *PfnStackWalk64)(DWORD, HANDLE, HANDLE, LPSTACKFRAME64, PVOID, PREAD_PROCESS_MEMORY_ROUTINE64,
	PFUNCTION_TABLE_ACCESS_ROUTINE64, PGET_MODULE_BASE_ROUTINE64, PTRANSLATE_ADDRESS_ROUTINE64);
typedef BOOL(WINAPI *PfnSymFromAddr)(HANDLE, DWORD64, DWORD64 *, PSYMBOL_INFO);
typedef BOOL(WINAPI *PfnSymGetLineFromAddr64)(HANDLE, DWORD64, PDWORD, PIMAGEHLP_LINE64);

struct Peer {
	PfnStackWalk64 walk;
	PfnSymFromAddr fromAddr;
	PfnSymGetLineFromAddr64 line;
	PFUNCTION_TABLE_ACCESS_ROUTINE64 table;
	PGET_MODULE_BASE_ROUTINE64 base;
};

// Takes the functions from the module that stackWalkLoadDbgHelp returns. The table and base
// callbacks are not called here but handed to StackWalk64, which uses them while unwinding.
Peer peer()
{
	HMODULE m = (HMODULE)stackWalkLoadDbgHelp();
	Peer p;
	p.walk = (PfnStackWalk64)(void *)GetProcAddress(m, "StackWalk64");
	p.fromAddr = (PfnSymFromAddr)(void *)GetProcAddress(m, "SymFromAddr");
	p.line = (PfnSymGetLineFromAddr64)(void *)GetProcAddress(m, "SymGetLineFromAddr64");
	p.table = (PFUNCTION_TABLE_ACCESS_ROUTINE64)(void *)GetProcAddress(m, "SymFunctionTableAccess64");
	p.base = (PGET_MODULE_BASE_ROUTINE64)(void *)GetProcAddress(m, "SymGetModuleBase64");
	return p;
}

// The peer: 50 frames with symbol and line on this thread.
int peerWalk(const Peer &p)
{
	CONTEXT ctx;
	RtlCaptureContext(&ctx);
	STACKFRAME64 f = {};
	// The walk starts from the captured registers of this function. Eip, Ebp and Esp exist only in
	// a 32-bit x86 context, which is why the machine type below is I386; the two must change
	// together.
	f.AddrPC.Offset = ctx.Eip;
	f.AddrPC.Mode = AddrModeFlat;
	f.AddrFrame.Offset = ctx.Ebp;
	f.AddrFrame.Mode = AddrModeFlat;
	f.AddrStack.Offset = ctx.Esp;
	f.AddrStack.Mode = AddrModeFlat;
	int n = 0;
	// SYMBOL_INFO ends in a name array of one character and the name runs on past it. The union
	// reserves the 2000 bytes that MaxNameLen promises.
	union {
		SYMBOL_INFO info;
		char bytes[sizeof(SYMBOL_INFO) + 2000];
	} sym;
	// The count is tested first, so no 51st step is made. The loop also ends when StackWalk64
	// finds no further frame.
	while (n < 50 && p.walk(IMAGE_FILE_MACHINE_I386, GetCurrentProcess(), GetCurrentThread(), &f, &ctx, nullptr,
			p.table, p.base, nullptr)) {
		// Only the header is cleared, not the name space behind it, and the two sizes must be set
		// again after each clearing.
		memset(&sym.info, 0, sizeof(sym.info));
		sym.info.SizeOfStruct = sizeof(SYMBOL_INFO);
		sym.info.MaxNameLen = 2000;
		DWORD64 d = 0;
		// The results of both lookups are ignored: a frame without symbol or line still counts.
		p.fromAddr(GetCurrentProcess(), f.AddrPC.Offset, &d, &sym.info);
		IMAGEHLP_LINE64 line = {};
		line.SizeOfStruct = sizeof(line);
		DWORD ld = 0;
		p.line(GetCurrentProcess(), f.AddrPC.Offset, &ld, &line);
		n++;
	}
	return n;
}

// Puts depth + 1 calls on the stack before running f. A depth of 60 gives 61 frames, more than the
// 50 that are walked. noinline keeps each call a frame of its own.
template <typename F> int __attribute__((noinline)) atDepth(int depth, F &&f)
{
	if (depth <= 0)
		return f();
	int r = atDepth(depth - 1, f);
	// Work left after the call keeps the compiler from turning it into a tail call, which would
	// drop the frames.
	__asm__ __volatile__("" ::: "memory");
	return r;
}

void BM_StackWalk50FramesPeer(benchmark::State &state)
{
	stackWalkInit();
	Peer p = peer();
	for (auto _ : state)
		benchmark::DoNotOptimize(atDepth(60, [&] { return peerWalk(p); }));
}
BENCHMARK(BM_StackWalk50FramesPeer)->Unit(benchmark::kMillisecond);

void BM_StackWalk50Frames(benchmark::State &state)
{
	stackWalkInit();
	// Warm: the first walk loads what it needs.
	atDepth(60, [] { stackWalkDumpStackToBuffer(gStack, sizeof(gStack), nullptr, nullptr, nullptr, gReport); return 0; });
	for (auto _ : state)
		atDepth(60, [] {
			stackWalkDumpStackToBuffer(gStack, sizeof(gStack), nullptr, nullptr, nullptr, gReport);
			return 0;
		});
	// gStack still holds the text of the last walk. Without this message the walk ended before its
	// limit, and its time could not be set beside the 50 frames of the peer.
	if (!strstr(gStack, "Stackwalk reached max frame count"))
		state.SkipWithError("the walk did not reach 50 frames");
}
BENCHMARK(BM_StackWalk50Frames)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
