// Starting a trivial program and waiting for it: system_run (through the
// run-time library's command interpreter) against CreateProcessW of the same
// interpreter command and a wait. Both run "cmd.exe /c exit 0".
#include <string>
#include <benchmark/benchmark.h>

#include <windows.h>

#include "process_util.h"

static void BM_CreateProcessW_wait(benchmark::State &state)
{
	wchar_t sys[MAX_PATH];
	GetSystemDirectoryW(sys, MAX_PATH);
	std::wstring exe = std::wstring(sys) + L"\\cmd.exe";
	for (auto _ : state) {
		std::wstring cmd = L"\"" + exe + L"\" /c exit 0";
		STARTUPINFOW si = {};
		si.cb = sizeof(si);
		PROCESS_INFORMATION pi = {};
		if (!CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
			state.SkipWithError("CreateProcessW failed");
			break;
		}
		WaitForSingleObject(pi.hProcess, INFINITE);
		CloseHandle(pi.hThread);
		CloseHandle(pi.hProcess);
	}
}
BENCHMARK(BM_CreateProcessW_wait)->Unit(benchmark::kMillisecond);

static void BM_system_run(benchmark::State &state)
{
	for (auto _ : state) {
		if (system_run("exit 0") != 0) {
			state.SkipWithError("system_run failed");
			break;
		}
	}
}
BENCHMARK(BM_system_run)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
