// The data-folder scan beside its peer in one run: fileScanAllDataDirs over
// a tree of 100,000 files (100 folders of 1,000; 200 files in the smoke
// pass), absolute and by data-relative name, against a plain recursive
// FindFirstFileW / FindNextFileW walk of the same tree. Ratio = peer time /
// our time.
#include <windows.h>

#include <string>

#include "hk_bench.h"

#include "earray.h"
#include "file.h"
#include "fileutil.h"

namespace {

int folders()
{
	return hkBenchN(100, 2);
}
int filesPerFolder()
{
	return hkBenchN(1000, 100);
}

// Builds the whole tree on the first call and returns the stored path afterwards. Each benchmark
// calls it before its loop, so creating the files is not timed.
std::string root()
{
	static std::string r;
	if (!r.empty())
		return r;
	char dir[MAX_PATH];
	GetTempPathA(MAX_PATH, dir);
	r = std::string(dir) + "hk_scanbench_" + std::to_string(GetCurrentProcessId());
	for (char &c : r)
		if (c == '\\')
			c = '/';
	CreateDirectoryA(r.c_str(), NULL);
	CreateDirectoryA((r + "/data").c_str(), NULL);
	CreateDirectoryA((r + "/data/tree").c_str(), NULL);
	for (int d = 0; d < folders(); d++) {
		std::string folder = r + "/data/tree/f" + std::to_string(d);
		CreateDirectoryA(folder.c_str(), NULL);
		for (int i = 0; i < filesPerFolder(); i++) {
			// The files stay empty, since the scans read only folder entries and never file
			// contents.
			HANDLE h = CreateFileA((folder + "/file" + std::to_string(i) + ".txt").c_str(), GENERIC_WRITE, 0, NULL,
				CREATE_ALWAYS, 0, NULL);
			CloseHandle(h);
		}
	}
	// Registers the data folder that holds the tree; the scan by relative name depends on this.
	fileDataDirsResetForTest();
	fileAddGameDataDirOverride((r + "/data").c_str());
	fileLoadDataDirs(0);
	return r;
}

// Entries with this attribute bit set return 1 and are not counted; the others add one to the int
// behind userData and return 0.
int countFiles(const char *, FileScanInfo *info, void *userData)
{
	if (info->attrib & 0x10)
		return 1;
	++*(int *)userData;
	return 0;
}

void BM_fileScanAllDataDirs_Absolute(benchmark::State &state)
{
	std::string tree = root() + "/data/tree";
	int n = 0;
	for (auto _ : state) {
		// Reset for every pass, so the "files" counter shows the count of a single scan and not a
		// sum. In a full run it should match across the three rows, at 100,000.
		n = 0;
		fileScanAllDataDirs(tree.c_str(), countFiles, &n);
	}
	state.counters["files"] = n;
}
BENCHMARK(BM_fileScanAllDataDirs_Absolute)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_fileScanAllDataDirs_DataRelative(benchmark::State &state)
{
	// Called for its effects alone: "tree" can be found only once the folders exist and the data
	// directory is registered.
	root();
	int n = 0;
	for (auto _ : state) {
		n = 0;
		fileScanAllDataDirs("tree", countFiles, &n);
	}
	state.counters["files"] = n;
}
BENCHMARK(BM_fileScanAllDataDirs_DataRelative)->Unit(benchmark::kMillisecond)->UseRealTime();

void walkW(const std::wstring &folder, int *n)
{
	WIN32_FIND_DATAW data;
	HANDLE h = FindFirstFileW((folder + L"/*").c_str(), &data);
	if (h == INVALID_HANDLE_VALUE)
		return;
	do {
		// Skips "." and "..", which would otherwise send the recursion back into the same folder
		// or its parent. Names that merely begin with a dot still count. The continue jumps to the
		// loop condition, so FindNextFileW still moves on.
		if (data.cFileName[0] == L'.' && (!data.cFileName[1] || (data.cFileName[1] == L'.' && !data.cFileName[2])))
			continue;
		if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
			walkW(folder + L"/" + data.cFileName, n);
		else
			++*n;
	} while (FindNextFileW(h, &data));
	FindClose(h);
}

void BM_FindFirstFileW_Peer(benchmark::State &state)
{
	std::string tree = root() + "/data/tree";
	// Widened byte by byte, which suits a path of ASCII characters, and done before timing starts.
	std::wstring w(tree.begin(), tree.end());
	int n = 0;
	for (auto _ : state) {
		n = 0;
		walkW(w, &n);
	}
	state.counters["files"] = n;
}
BENCHMARK(BM_FindFirstFileW_Peer)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
	// The scans check that the generated start-up ran; the program has none.
	fileMarkAutoRunWorking();
	Earray_InitSystem();
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	// The deletion is recursive, so it runs only on a path that contains this benchmark's own
	// folder name.
	if (!root().empty() && root().find("hk_scanbench_") != std::string::npos)
		deleteDirectoryTree(root().c_str(), 1);
	benchmark::Shutdown();
	return 0;
}
