// The UTF-8 wrappers beside the wide calls they wrap, on the same arguments:
// opening and closing an existing file (a short path with a character outside
// ASCII, and a path past the 8000-unit stack copy), and a registry read.
// The counter tracked_allocs is the tracked allocator's calls per iteration
// (0 for short arguments: their copies are made in the wrapper's frame).
// On a busy machine compare with --benchmark_repetitions=10
// --benchmark_enable_random_interleaving=true.
#include <windows.h>

#include <benchmark/benchmark.h>
#include <string>

#include "earray.h"
#include "hk_bench.h"
#include "utf8wrappers.h"

namespace {

std::wstring widen(const std::string &s)
{
	std::wstring w((size_t)MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0), L'\0');
	MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, &w[0], (int)w.size());
	w.resize(w.size() - 1);
	return w;
}

struct Fixture {
	std::string shortPath, longPath;
	std::wstring shortWide, longWide;
	HKEY key = nullptr;
	Fixture()
	{
		Earray_InitSystem();
		std::string dir = "C:\\hk_u8w_bench"; // one fixed place: no Win32 calls at exit to remove it
		_mkdir_UTF8(dir.c_str());
		shortPath = dir + "\\r\xC3\xA9sultat.txt";
		HANDLE h = CreateFile_UTF8(shortPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
		CloseHandle(h);
		// Past the stack copy: the same file behind a long run of ".\".
		longPath = dir;
		while (longPath.size() < 9000)
			longPath += "\\.";
		longPath += "\\r\xC3\xA9sultat.txt";
		shortWide = widen(shortPath);
		longWide = widen(longPath);
		RegCreateKeyEx_UTF8(HKEY_CURRENT_USER, "Software\\HkUtf8WrappersBench", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
			&key, nullptr);
		DWORD v = 42;
		RegSetValueEx_UTF8(key, "Gr\xC3\xB6\xC3\x9F" "e", 0, REG_DWORD, (const BYTE *)&v, sizeof(v));
	}
};

Fixture &fixture()
{
	static Fixture f;
	return f;
}

void openClose(benchmark::State &state, const std::string &utf8)
{
	HANDLE probe = CreateFile_UTF8(utf8.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
	if (probe == INVALID_HANDLE_VALUE) {
		state.SkipWithError("the file does not open");
		return;
	}
	CloseHandle(probe);
	HkAllocCounter counter;
	for (auto _ : state) {
		HANDLE h = CreateFile_UTF8(utf8.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
		CloseHandle(h);
	}
	state.counters["tracked_allocs"] = hkAllocsPerIteration(counter.stop());
}

void openCloseW(benchmark::State &state, const std::wstring &wide)
{
	for (auto _ : state) {
		HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
		CloseHandle(h);
	}
}

void BM_CreateFile_UTF8(benchmark::State &state)
{
	openClose(state, fixture().shortPath);
}
void BM_CreateFileW(benchmark::State &state)
{
	openCloseW(state, fixture().shortWide);
}
void BM_CreateFile_UTF8_LongPath(benchmark::State &state)
{
	openClose(state, fixture().longPath);
}
void BM_CreateFileW_LongPath(benchmark::State &state)
{
	openCloseW(state, fixture().longWide);
}

void BM_RegQueryValueEx_UTF8(benchmark::State &state)
{
	HKEY key = fixture().key;
	HkAllocCounter counter;
	for (auto _ : state) {
		DWORD v = 0, size = sizeof(v), type = 0;
		benchmark::DoNotOptimize(RegQueryValueEx_UTF8(key, "Gr\xC3\xB6\xC3\x9F" "e", nullptr, &type, (BYTE *)&v, &size));
	}
	state.counters["tracked_allocs"] = hkAllocsPerIteration(counter.stop());
}

void BM_RegQueryValueExW(benchmark::State &state)
{
	HKEY key = fixture().key;
	for (auto _ : state) {
		DWORD v = 0, size = sizeof(v), type = 0;
		benchmark::DoNotOptimize(RegQueryValueExW(key, L"Gr\u00f6\u00dfe", nullptr, &type, (BYTE *)&v, &size));
	}
}

} // namespace

BENCHMARK(BM_CreateFile_UTF8);
BENCHMARK(BM_CreateFileW);
BENCHMARK(BM_CreateFile_UTF8_LongPath);
BENCHMARK(BM_CreateFileW_LongPath);
BENCHMARK(BM_RegQueryValueEx_UTF8);
BENCHMARK(BM_RegQueryValueExW);

BENCHMARK_MAIN();
