// Whole-file loads beside their peer in one run: fileAlloc of 1,000 small
// files (2 KB each) and of one 256 MB file (1 MB in the smoke pass), by
// data-relative name through the data directory, against CreateFile,
// GetFileSizeEx and ReadFile of the same files into a new block. Ratio =
// peer time / our time.
#include <windows.h>

#include <stdint.h>
#include <string>
#include <vector>

#include "hk_bench.h"

#include "earray.h"
#include "file.h"

namespace {

// The first call creates the folders and registers the data directory; later calls only return the
// path. The process id in the name keeps runs at the same time apart.
std::string root()
{
	static std::string r;
	if (r.empty()) {
		char dir[MAX_PATH];
		GetTempPathA(MAX_PATH, dir);
		// GetTempPathA returns a path ending in a backslash, so no separator is added before the
		// name.
		r = std::string(dir) + "hk_loadbench_" + std::to_string(GetCurrentProcessId());
		for (char &c : r)
			if (c == '\\')
				c = '/';
		CreateDirectoryA(r.c_str(), NULL);
		CreateDirectoryA((r + "/data").c_str(), NULL);
		CreateDirectoryA((r + "/data/small").c_str(), NULL);
		fileDataDirsResetForTest();
		fileAddGameDataDirOverride((r + "/data").c_str());
		fileLoadDataDirs(0);
	}
	return r;
}

void writeFile(const std::string &path, int64_t size)
{
	HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
	std::vector<char> piece(65536);
	for (size_t i = 0; i < piece.size(); i++)
		piece[i] = (char)(i * 13 + 5);
	for (int64_t done = 0; done < size;) {
		// The last piece may be short: a 2048-byte file takes one write of 2048, and a 1 MB file
		// takes 16 full writes.
		DWORD want = (DWORD)(size - done < (int64_t)piece.size() ? size - done : (int64_t)piece.size()), n = 0;
		WriteFile(h, piece.data(), want, &n, NULL);
		done += want;
	}
	CloseHandle(h);
}

int smallCount()
{
	return hkBenchN(1000, 50);
}

// The files are written on the first call only, so callers fetch the list before their timed loop.
// The names are relative to the data directory, as fileAlloc takes them here; the peer has to add
// the folder in front.
const std::vector<std::string> &smallNames()
{
	static std::vector<std::string> names;
	if (names.empty()) {
		// Must come before the writes, because it creates the folder they go into.
		root();
		for (int i = 0; i < smallCount(); i++) {
			names.push_back("small/f" + std::to_string(i) + ".txt");
			writeFile(root() + "/data/" + names.back(), 2048);
		}
	}
	return names;
}

int64_t bigSize()
{
	return (int64_t)hkBenchN(256, 1) << 20;
}

const std::string &bigName()
{
	static std::string name;
	if (name.empty()) {
		root();
		name = "big.bin";
		writeFile(root() + "/data/" + name, bigSize());
	}
	return name;
}

// Returns null if the file does not open. Otherwise the caller owns the block and must free it
// with memTrackFree and the same block kind.
char *peerLoad(const std::string &path, int *len)
{
	HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
	if (h == INVALID_HANDLE_VALUE)
		return nullptr;
	LARGE_INTEGER size;
	GetFileSizeEx(h, &size);
	// One byte more than the file, for the zero written after the data.
	char *data = (char *)memTrackMalloc((size_t)size.QuadPart + 1, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	DWORD n = 0;
	// ReadFile takes a 32-bit count and the length is returned as an int, so this suits files
	// below 2 GB; the largest one here is 256 MB.
	ReadFile(h, data, (DWORD)size.QuadPart, &n, NULL);
	data[n] = 0;
	*len = (int)n;
	CloseHandle(h);
	return data;
}

void BM_ReadFile_Small(benchmark::State &state)
{
	const auto &names = smallNames();
	// The full paths are joined before timing starts, so the peer pays for opening and reading but
	// not for building strings. fileAlloc gets the relative name and resolves it within the
	// measured time.
	std::vector<std::string> paths;
	for (auto &n : names)
		paths.push_back(root() + "/data/" + n);
	for (auto _ : state) {
		for (auto &p : paths) {
			int len = 0;
			char *d = peerLoad(p, &len);
			benchmark::DoNotOptimize(d);
			memTrackFree(d, MEMTRACK_BLOCK_ORDINARY);
		}
	}
	state.SetItemsProcessed(state.iterations() * (int64_t)paths.size());
}

void BM_fileAlloc_Small(benchmark::State &state)
{
	const auto &names = smallNames();
	for (auto _ : state) {
		for (auto &n : names) {
			int len = 0;
			char *d = (char *)fileAlloc(n.c_str(), &len);
			benchmark::DoNotOptimize(d);
			fileFree(d);
		}
	}
	state.SetItemsProcessed(state.iterations() * (int64_t)names.size());
}

void BM_ReadFile_Big(benchmark::State &state)
{
	// bigName writes the file on its first use, which happens here, ahead of the loop.
	std::string path = root() + "/data/" + bigName();
	for (auto _ : state) {
		int len = 0;
		char *d = peerLoad(path, &len);
		benchmark::DoNotOptimize(d);
		memTrackFree(d, MEMTRACK_BLOCK_ORDINARY);
	}
	state.SetBytesProcessed(state.iterations() * bigSize());
}

void BM_fileAlloc_Big(benchmark::State &state)
{
	const std::string &name = bigName();
	for (auto _ : state) {
		int len = 0;
		char *d = (char *)fileAlloc(name.c_str(), &len);
		benchmark::DoNotOptimize(d);
		fileFree(d);
	}
	state.SetBytesProcessed(state.iterations() * bigSize());
}

} // namespace

// Wall time is used because a thread waiting for the disk uses no processor time, which would hide
// part of a load.
BENCHMARK(BM_ReadFile_Small)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_fileAlloc_Small)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadFile_Big)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_fileAlloc_Big)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
	// Loading checks that the generated start-up ran; the program has none.
	fileMarkAutoRunWorking();
	Earray_InitSystem();
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	// The names come from the same functions that write the files, so if a filter skipped these
	// rows, the files are created here and then deleted.
	for (auto &n : smallNames())
		DeleteFileA((root() + "/data/" + n).c_str());
	DeleteFileA((root() + "/data/" + bigName()).c_str());
	// RemoveDirectoryA removes only empty folders, so the files go first and then the folders from
	// the inside out.
	RemoveDirectoryA((root() + "/data/small").c_str());
	RemoveDirectoryA((root() + "/data").c_str());
	RemoveDirectoryA(root().c_str());
	benchmark::Shutdown();
	return 0;
}
