// Background loads beside their peer in one run: 10,000 small files (2 KB,
// 200 in the smoke pass) requested from the loader and delivered by
// fileLoaderCheck, against the same fileAlloc reads in a loop on one
// thread. Each row is run bare and with a consumer that hashes every file
// (MD5, as the file cache does), where the loader's reads overlap the
// consumer's work. Ratio = peer time / our time.
#include <windows.h>

#include <stdint.h>
#include <string>
#include <vector>

#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/md5.h>

#include "hk_bench.h"

#include "earray.h"
#include "file.h"
#include "fileLoader.h"
#include "stringcache.h"
#include "timing.h"

extern "C" void hearthkitDoAutoRuns(void);

namespace {

// The folder as the string pool spells it.
std::string smallDir()
{
	std::string pooled = allocAddString("small/x");
	return pooled.substr(0, pooled.find('/'));
}

std::string root()
{
	static std::string r;
	if (r.empty()) {
		char dir[MAX_PATH];
		GetTempPathA(MAX_PATH, dir);
		r = std::string(dir) + "hk_loaderbench_" + std::to_string(GetCurrentProcessId());
		for (char &c : r)
			if (c == '\\')
				c = '/';
		CreateDirectoryA(r.c_str(), NULL);
		CreateDirectoryA((r + "/data").c_str(), NULL);
		CreateDirectoryA((r + "/data/" + smallDir()).c_str(), NULL);
		fileDataDirsResetForTest();
		fileAddGameDataDirOverride((r + "/data").c_str());
		fileLoadDataDirs(0);
	}
	return r;
}

int fileCount()
{
	return hkBenchN(10000, 200);
}

// Pooled data-relative names, as the loader wants them.
const std::vector<const char *> &names()
{
	static std::vector<const char *> list;
	if (list.empty()) {
		root();
		std::vector<char> piece(2048);
		for (int i = 0; i < fileCount(); i++) {
			// Written under the pooled spelling: a name whose case differs from
			// the disk's makes Wine search the whole folder on every open.
			const char *name = allocAddString(("small/f" + std::to_string(i) + ".bin").c_str());
			for (size_t k = 0; k < piece.size(); k++)
				piece[k] = (char)(k * 13 + i);
			HANDLE h = CreateFileA((root() + "/data/" + name).c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
			DWORD n = 0;
			WriteFile(h, piece.data(), (DWORD)piece.size(), &n, NULL);
			CloseHandle(h);
			list.push_back(name);
		}
	}
	return list;
}

uint32_t consume(const void *bytes, int count, bool hash)
{
	if (!hash || !bytes)
		return (uint32_t)count;
	CryptoPP::Weak::MD5 md5;
	unsigned char digest[CryptoPP::Weak::MD5::DIGESTSIZE];
	// A consumer that does more than one pass over its data (parse, then
	// check): four digests.
	for (int i = 0; i < 4; i++)
		md5.CalculateDigest(digest, (const unsigned char *)bytes, (size_t)count);
	return digest[0];
}

struct Sink {
	bool hash;
	int delivered;
	uint32_t sum;
};

void delivered(const char *, void *bytes, int count, void *user)
{
	Sink *s = (Sink *)user;
	s->sum += consume(bytes, count, s->hash);
	s->delivered++;
	fileFree(bytes);
}

void runLoader(benchmark::State &state, bool hash)
{
	const auto &list = names();
	int64_t requestTicks = 0;
	for (auto _ : state) {
		Sink sink = {hash, 0, 0};
		int64_t start = timerCpuTicks64();
		for (const char *n : list)
			fileLoaderRequestLoad(n, 0, delivered, &sink);
		requestTicks += timerCpuTicks64() - start;
		while (sink.delivered < (int)list.size()) {
			fileLoaderCheck();
			if (sink.delivered < (int)list.size())
				Sleep(1); // the next frame
		}
		benchmark::DoNotOptimize(sink.sum);
	}
	// The requesting thread's share: the time spent queueing; and the
	// loader's mean read time from its timing ring.
	state.counters["queue_ms"] = 1000.0 * timerSeconds64(requestTicks) / (double)state.iterations();
	static FileLoaderStatsBlock block;
	fileLoaderGetStatsBlock(&block);
	int64_t readTicks = 0;
	int reads = 0;
	for (const FileLoaderTiming &t : block.ring)
		if (t.kind == FILELOADER_TIMING_READ && t.end) {
			readTicks += t.end - t.start;
			reads++;
		}
	state.counters["read_us"] = reads ? 1e6 * timerSeconds64(readTicks) / reads : 0.0;
	state.SetItemsProcessed(state.iterations() * (int64_t)list.size());
}

void runLoop(benchmark::State &state, bool hash)
{
	const auto &list = names();
	for (auto _ : state) {
		uint32_t sum = 0;
		for (const char *n : list) {
			int len = 0;
			void *d = fileAlloc(n, &len);
			sum += consume(d, len, hash);
			fileFree(d);
		}
		benchmark::DoNotOptimize(sum);
	}
	state.SetItemsProcessed(state.iterations() * (int64_t)list.size());
}

void BM_fileAlloc_Loop(benchmark::State &state) { runLoop(state, false); }
void BM_fileLoader_Loads(benchmark::State &state) { runLoader(state, false); }
void BM_fileAlloc_LoopHashed(benchmark::State &state) { runLoop(state, true); }
void BM_fileLoader_LoadsHashed(benchmark::State &state) { runLoader(state, true); }

} // namespace

BENCHMARK(BM_fileAlloc_Loop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_fileLoader_Loads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_fileAlloc_LoopHashed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_fileLoader_LoadsHashed)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
	hearthkitDoAutoRuns();
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	for (const char *n : names())
		DeleteFileA((root() + "/data/" + n).c_str());
	RemoveDirectoryA((root() + "/data/" + smallDir()).c_str());
	RemoveDirectoryA((root() + "/data").c_str());
	RemoveDirectoryA(root().c_str());
	benchmark::Shutdown();
	return 0;
}
