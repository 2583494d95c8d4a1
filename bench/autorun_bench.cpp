// Start-up cost: the CPU time of a process that runs the library's start-up
// steps (early initialisation and steps 0 to 6) against an empty winelib
// program and against the same program returning before the steps. Each
// child reports its own CPU time (user plus kernel) as its exit code, in
// 100 us units; the counters are milliseconds per process.
#include <windows.h>

#include <benchmark/benchmark.h>
#include <string.h>

#include "autorun.h"
#include "hk_bench.h"

namespace {

int processTimeUnits(void)
{
	FILETIME created, exited, kernel, user;
	if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
		return -1;
	ULONGLONG t = ((ULONGLONG)kernel.dwHighDateTime << 32 | kernel.dwLowDateTime) +
		((ULONGLONG)user.dwHighDateTime << 32 | user.dwLowDateTime);
	return (int)(t / 1000);
}

// Runs the command line and returns the child's exit code (-1 when it did
// not start).
int runChild(const char *commandLine)
{
	char cmd[1024];
	strncpy(cmd, commandLine, sizeof(cmd) - 1);
	cmd[sizeof(cmd) - 1] = 0;
	STARTUPINFOA si = {};
	si.cb = sizeof(si);
	PROCESS_INFORMATION pi = {};
	if (!CreateProcessA(NULL, cmd, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi))
		return -1;
	WaitForSingleObject(pi.hProcess, INFINITE);
	DWORD code = (DWORD)-1;
	GetExitCodeProcess(pi.hProcess, &code);
	CloseHandle(pi.hThread);
	CloseHandle(pi.hProcess);
	return (int)code;
}

char gSelf[MAX_PATH];
char gEmpty[MAX_PATH];

void runAndCount(benchmark::State &state, const char *commandLine)
{
	double totalMs = 0;
	int runs = 0;
	for (auto _ : state) {
		int units = runChild(commandLine);
		if (units < 0) {
			state.SkipWithError("the child did not start or could not read its times");
			return;
		}
		totalMs += units / 10.0;
		runs++;
	}
	state.counters["cpu_ms_per_process"] = runs ? totalMs / runs : 0;
}

void BM_EmptyWinelibProgram(benchmark::State &state)
{
	runAndCount(state, gEmpty);
}
BENCHMARK(BM_EmptyWinelibProgram)->Unit(benchmark::kMillisecond)->Iterations(hkBenchN(20, 2));

void BM_LibraryProgramWithoutSteps(benchmark::State &state)
{
	char cmd[MAX_PATH + 32];
	strcpy(cmd, gSelf);
	strcat(cmd, " --child-idle");
	runAndCount(state, cmd);
}
BENCHMARK(BM_LibraryProgramWithoutSteps)->Unit(benchmark::kMillisecond)->Iterations(hkBenchN(20, 2));

void BM_LibraryProgramWithSteps(benchmark::State &state)
{
	char cmd[MAX_PATH + 32];
	strcpy(cmd, gSelf);
	strcat(cmd, " --child-autoruns");
	runAndCount(state, cmd);
}
BENCHMARK(BM_LibraryProgramWithSteps)->Unit(benchmark::kMillisecond)->Iterations(hkBenchN(20, 2));

} // namespace

int main(int argc, char **argv)
{
	if (argc > 1 && !strcmp(argv[1], "--child-idle"))
		return processTimeUnits();
	if (argc > 1 && !strcmp(argv[1], "--child-autoruns")) {
		hearthkitDoAutoRuns();
		return processTimeUnits();
	}
	GetModuleFileNameA(NULL, gSelf, sizeof(gSelf));
	strcpy(gEmpty, gSelf);
	char *slash = strrchr(gEmpty, '\\');
	strcpy(slash ? slash + 1 : gEmpty, "autorun_empty.exe");
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	return 0;
}
