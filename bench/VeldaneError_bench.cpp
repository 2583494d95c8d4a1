// The reporter's start-up: the whole program from its start to the choice of
// the run's mode ("-deferred 1" without a package stops right there), against
// the peer of an empty winelib program's start and exit in the same run.
#include "hk_bench.h"

#include <string.h>

#include <string>

namespace {

char gEmpty[MAX_PATH];

std::string dosPath(const char *unixPath)
{
	std::string s = std::string("Z:") + unixPath;
	for (char &c : s)
		if (c == '/')
			c = '\\';
	return s;
}

// Starts the command with its output discarded and waits for it.
void runOnce(benchmark::State &state, const std::string &commandLine)
{
	SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
	HANDLE nul = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
	STARTUPINFOA si = {};
	si.cb = sizeof(si);
	si.dwFlags = STARTF_USESTDHANDLES;
	si.hStdInput = nul;
	si.hStdOutput = nul;
	si.hStdError = nul;
	PROCESS_INFORMATION pi = {};
	std::string line = commandLine;
	if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
		state.SkipWithError("the program does not start");
		CloseHandle(nul);
		return;
	}
	WaitForSingleObject(pi.hProcess, INFINITE);
	CloseHandle(pi.hThread);
	CloseHandle(pi.hProcess);
	CloseHandle(nul);
}

void BM_EmptyProgramPeer(benchmark::State &state)
{
	for (auto _ : state)
		runOnce(state, std::string("\"") + gEmpty + "\"");
}
BENCHMARK(BM_EmptyProgramPeer)->Unit(benchmark::kMillisecond)->Iterations(hkBenchN(20, 1));

void BM_ReporterStartupToModeChoice(benchmark::State &state)
{
	for (auto _ : state)
		runOnce(state, "\"" + dosPath(VE_EXE) + "\" -deferred 1");
}
BENCHMARK(BM_ReporterStartupToModeChoice)->Unit(benchmark::kMillisecond)->Iterations(hkBenchN(20, 1));

} // namespace

int main(int argc, char **argv)
{
	strcpy(gEmpty, dosPath(VE_EMPTY).c_str());
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	return 0;
}
