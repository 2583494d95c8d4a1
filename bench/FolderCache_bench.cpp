// The folder cache over a tree of 100,000 files in 2,000 folders and 10
// archives, in one run with its peers:
// - building: the cache (the data directory scanned, the archives added,
//   the path table built) against a plain FindFirstFileW walk of the same
//   folders;
// - 1,000,000 queries of the tree's paths: FolderCacheQuery against a
//   std::unordered_map<std::string, int> of the same paths, both given the
//   path as a C text.
#include <windows.h>

#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "DirMonitor.h"
#include "FolderCache.h"
#include "FolderCacheNode.h"
#include "earray.h"
#include "hk_bench.h"
#include "hogg.h"
#include "memtrack.h"
#include "piglib.h"
#include "quickprintf.h"

namespace {

struct BenchTree {
	std::string root; // the data directory, forward slashes, no trailing '/'
	std::wstring wroot;
	// Must not change once built, because queryOrder hands out pointers into these strings.
	std::vector<std::string> paths; // data-relative paths of every file
	std::vector<HogFile *> archives;
};

// GetTempPathA ends its result with a backslash, so the converted text ends in '/' and a name can
// be appended directly: "C:\Temp\" becomes "C:/Temp/".
std::string tempDir()
{
	char buf[MAX_PATH];
	DWORD n = GetTempPathA(MAX_PATH, buf);
	std::string s(buf, n);
	for (char &c : s)
		if (c == '\\')
			c = '/';
	return s;
}

void writeFile(const std::string &path, const char *bytes, DWORD n)
{
	HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
	if (f == INVALID_HANDLE_VALUE)
		return;
	DWORD done;
	WriteFile(f, bytes, n, &done, NULL);
	CloseHandle(f);
}

// tops x subs folders of files each; archive entries: every 10th path of
// archive i's share plus names only the archives hold.
BenchTree &benchTree()
{
	static BenchTree *tree = [] {
		Earray_InitSystem();
		BenchTree *t = new BenchTree;
		// The first numbers give 40 x 50 x 50 = 100,000 files in 2,000 leaf folders, the second
		// ones 4 x 5 x 5 = 100.
		int tops = hkBenchN(40, 4), subs = hkBenchN(50, 5), files = hkBenchN(50, 5);
		t->root = tempDir() + "hk_fcbench_" + std::to_string(GetCurrentProcessId()) + "/data";
		CreateDirectoryA(t->root.substr(0, t->root.size() - 5).c_str(), NULL);
		CreateDirectoryA(t->root.c_str(), NULL);
		char rel[64];
		for (int a = 0; a < tops; a++) {
			quick_sprintf(rel, sizeof(rel), "f%02d", a);
			CreateDirectoryA((t->root + "/" + rel).c_str(), NULL);
			for (int b = 0; b < subs; b++) {
				quick_sprintf(rel, sizeof(rel), "f%02d/s%02d", a, b);
				CreateDirectoryA((t->root + "/" + rel).c_str(), NULL);
				for (int c = 0; c < files; c++) {
					quick_sprintf(rel, sizeof(rel), "f%02d/s%02d/file%02d.txt", a, b, c);
					writeFile(t->root + "/" + rel, rel, 8);
					t->paths.push_back(rel);
				}
			}
		}
		t->wroot.assign(t->root.begin(), t->root.end());
		CreateDirectoryA((t->root + "/piggs").c_str(), NULL);
		// Each archive gets a tenth of the paths. With 100,000 files per is 10,000 and the step of
		// 10 takes 1,000 of them, so archive 3 covers k from 30,000 to 39,990 and holds 2,000
		// entries.
		int per = (int)t->paths.size() / 10;
		for (int i = 0; i < 10; i++) {
			std::string path = t->root + "/piggs/a" + std::to_string(i) + ".hogg";
			HogFile *h = (HogFile *)hkCalloc(1, sizeof(HogFile));
			hogFileInit(1024, h, 1, 1, HOG_NO_MUTEX | HOG_NO_INTERNAL_TIMESTAMPS);
			hogEnterDataAccess(h);
			for (int k = i * per; k < (i + 1) * per; k += 10) {
				void *data = hkMalloc(4);
				memcpy(data, "pig", 4);
				hogFileAddFileDuringCreate(h, t->paths[k].c_str(), data, 4, 5, NULL, 0, 0, NULL);
				// This name has no file on disk, while the entry added above repeats one, so the
				// cache meets both new names and names it already holds.
				quick_sprintf(rel, sizeof(rel), "pigonly%d/%06d.bin", i, k);
				data = hkMalloc(4);
				memcpy(data, "pig", 4);
				hogFileAddFileDuringCreate(h, rel, data, 4, 5, NULL, 0, 0, NULL);
			}
			hogLeaveDataAccess(h);
			hogFileWriteFresh(h, path.c_str());
			hogFileDestroy(h, 1);
			t->archives.push_back(hogFileRead(path.c_str(), NULL, 1, NULL, HOG_NO_MUTEX));
		}
		return t;
	}();
	return *tree;
}

// Adds the data directory under number 0 and the archives under -1 to -10, so each source has its
// own number. The path table comes last, since it is built from the nodes already below root.
// folder_cache is null only during the mode change and then gets its old value back. The caller
// destroys the result.
FolderCache *buildCache(BenchTree &t)
{
	FolderCache *keep = folder_cache;
	folder_cache = nullptr;
	FolderCacheSetMode(FOLDER_CACHE_MODE_SEMI_PRODUCTION);
	folder_cache = keep;
	FolderCache *cache = FolderCacheCreate();
	FolderCacheAddFolder(cache, t.root.c_str(), 0, NULL, 0);
	for (int i = 0; i < (int)t.archives.size(); i++)
		FolderCacheAddPig(cache, t.archives[i], -1 - i);
	FolderCacheBuildHashTable(cache, cache->root, "");
	return cache;
}

void BM_Build_FolderCache(benchmark::State &state)
{
	BenchTree &t = benchTree();
	FolderCacheSilenceDirMonAddErrors(1);
	for (auto _ : state) {
		FolderCache *cache = buildCache(t);
		benchmark::DoNotOptimize(cache->root_tail);
		state.PauseTiming();
		FolderCacheDestroy(cache);
		state.ResumeTiming();
	}
	// Counts the files on disk, not the extra archive names, so the rate has the same unit as the
	// plain walk's.
	state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)t.paths.size());
}

// Counts the files below dir by recursion; a folder that cannot be opened counts as 0. The full
// tree gives 100,010, since the 10 archives in piggs are files too.
int walk(const std::wstring &dir)
{
	WIN32_FIND_DATAW fd;
	HANDLE h = FindFirstFileW((dir + L"/*").c_str(), &fd);
	if (h == INVALID_HANDLE_VALUE)
		return 0;
	int n = 0;
	do {
		// Skips "." and "..", which would otherwise recurse without end; a name such as ".x"
		// passes. The continue jumps to the loop condition, so FindNextFileW still advances.
		if (fd.cFileName[0] == L'.' && (!fd.cFileName[1] || (fd.cFileName[1] == L'.' && !fd.cFileName[2])))
			continue;
		if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
			n += walk(dir + L"/" + fd.cFileName);
		else
			n++;
	} while (FindNextFileW(h, &fd));
	FindClose(h);
	return n;
}

void BM_Build_FindFirstFileWalk(benchmark::State &state)
{
	BenchTree &t = benchTree();
	for (auto _ : state)
		benchmark::DoNotOptimize(walk(t.wroot));
	state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)t.paths.size());
}

// The query order: a fixed pseudo-random walk over the paths.
std::vector<const char *> queryOrder(BenchTree &t)
{
	int n = hkBenchN(1000000, 10000);
	std::vector<const char *> q;
	q.reserve((size_t)n);
	uint32_t x = 12345;
	for (int i = 0; i < n; i++) {
		// The sequence is the same in each call, so both query benchmarks ask in the same order.
		// The shift drops the low 8 bits, which repeat after at most 256 steps in a generator
		// modulo 2^32.
		x = x * 1664525u + 1013904223u;
		q.push_back(t.paths[(x >> 8) % t.paths.size()].c_str());
	}
	return q;
}

void BM_Query_FolderCache(benchmark::State &state)
{
	BenchTree &t = benchTree();
	FolderCache *cache = buildCache(t);
	std::vector<const char *> q = queryOrder(t);
	for (auto _ : state) {
		int found = 0;
		for (const char *p : q)
			found += FolderCacheQuery(cache, p, 0, 0) != nullptr;
		benchmark::DoNotOptimize(found);
	}
	state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)q.size());
	FolderCacheDestroy(cache);
}

void BM_Query_UnorderedMap(benchmark::State &state)
{
	BenchTree &t = benchTree();
	std::unordered_map<std::string, int> map;
	for (size_t i = 0; i < t.paths.size(); i++)
		map[t.paths[i]] = (int)i;
	std::vector<const char *> q = queryOrder(t);
	for (auto _ : state) {
		// find takes a std::string, so each lookup also builds one from the C text, and that cost
		// is part of the result.
		int found = 0;
		for (const char *p : q)
			found += map.find(p) != map.end();
		benchmark::DoNotOptimize(found);
	}
	state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)q.size());
}

} // namespace

BENCHMARK(BM_Build_FolderCache)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Build_FindFirstFileWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Query_FolderCache)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Query_UnorderedMap)->Unit(benchmark::kMillisecond);

// Empties a folder before removing it, because RemoveDirectoryA fails on one that still has
// entries.
void removeTree(const std::string &dir)
{
	WIN32_FIND_DATAA fd;
	HANDLE h = FindFirstFileA((dir + "/*").c_str(), &fd);
	if (h != INVALID_HANDLE_VALUE) {
		do {
			std::string name = fd.cFileName;
			if (name == "." || name == "..")
				continue;
			if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
				removeTree(dir + "/" + name);
			else
				DeleteFileA((dir + "/" + name).c_str());
		} while (FindNextFileA(h, &fd));
		FindClose(h);
	}
	RemoveDirectoryA(dir.c_str());
}

int main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	// Returns the existing tree, or builds it if no benchmark that needs it has run. The archives
	// are closed first, because an open file can block its deletion; the root without "/data" then
	// takes the whole folder of this process away.
	BenchTree &t = benchTree();
	for (HogFile *h : t.archives)
		hogFileDestroy(h, 1);
	removeTree(t.root.substr(0, t.root.size() - 5));
	return 0;
}
