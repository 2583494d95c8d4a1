// Copying 200 files of 8 MB on 4 threads: the threaded file copy (read
// whole, write under the file-write lock) against CopyFileW run on 4 threads
// of our own. The files live in memory-backed storage when the host has it
// (Z:/dev/shm), else under the temporary folder; a smoke pass copies 8 files
// of 256 KB.
#include "hk_bench.h"

#include <string.h>

#include <string>
#include <vector>

#include "earray.h"
#include "threadedfilecopy.h"

namespace {

// Copies one shared set of files in two benchmarks. copySet creates the sources on first use and
// keeps narrow paths for the request queue and wide ones for CopyFileW; the same index in the four
// vectors means the same file. Both rows write to the same destinations, so passes after the first
// overwrite existing files, and main deletes everything once the rows are done.
struct CopySet {
	std::string root;
	std::vector<std::string> src, dst;
	std::vector<std::wstring> wsrc, wdst;
	int64_t bytes = 0;
};

// Going through unsigned char stops sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9.
std::wstring widen(const std::string &s)
{
	std::wstring w(s.size(), L'\0');
	for (size_t i = 0; i < s.size(); i++)
		w[i] = (wchar_t)(unsigned char)s[i];
	return w;
}

std::string benchRoot()
{
	std::string base;
	if (GetFileAttributesA("Z:\\dev\\shm") != INVALID_FILE_ATTRIBUTES) {
		base = "Z:/dev/shm/";
	} else {
		char tmp[MAX_PATH];
		GetTempPathA(sizeof(tmp), tmp);
		base = tmp;
		for (char &c : base)
			if (c == '\\')
				c = '/';
	}
	// The process id gives concurrent runs separate folders.
	return base + "hk_tfc_bench_" + std::to_string(GetCurrentProcessId()) + "/";
}

CopySet &copySet()
{
	static CopySet set;
	if (!set.root.empty())
		return set;
	const int files = hkBenchN(200, 8);
	const int size = hkBenchN(8 << 20, 256 << 10);
	set.root = benchRoot();
	CreateDirectoryA(set.root.c_str(), nullptr);
	CreateDirectoryA((set.root + "dst").c_str(), nullptr);
	std::vector<char> data(size);
	uint32_t seed = 12345;
	for (int i = 0; i < files; i++) {
		for (int j = 0; j < size; j += 4096) {
			seed = seed * 1103515245u + 12345u;
			// Fills one block with a single byte, bits 16 to 23 of the seed, as memset keeps only
			// the low byte. The seed runs on from file to file instead of restarting.
			memset(&data[j], (int)(seed >> 16), size - j < 4096 ? size - j : 4096);
		}
		std::string s = set.root + "src" + std::to_string(i) + ".bin";
		std::string d = set.root + "dst/" + std::to_string(i) + ".bin";
		HANDLE h = CreateFileA(s.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
		DWORD done = 0;
		WriteFile(h, data.data(), (DWORD)size, &done, nullptr);
		// Opened with no sharing, so the file must be closed before a copy can read it.
		CloseHandle(h);
		set.src.push_back(s);
		set.dst.push_back(d);
		set.wsrc.push_back(widen(s));
		set.wdst.push_back(widen(d));
		set.bytes += size;
	}
	return set;
}

void removeCopySet()
{
	CopySet &set = copySet();
	for (size_t i = 0; i < set.src.size(); i++) {
		DeleteFileA(set.src[i].c_str());
		DeleteFileA(set.dst[i].c_str());
	}
	// Only an empty directory can be removed, so dst goes after its files and before the root.
	RemoveDirectoryA((set.root + "dst").c_str());
	RemoveDirectoryA(set.root.c_str());
}

int gCompleted, gFailed;
void onDone(TFCRequest *, int success, uint32_t)
{
	gCompleted++;
	if (!success)
		gFailed++;
}

void BM_CopyFiles_ThreadedFileCopy(benchmark::State &state)
{
	Earray_InitSystem();
	CopySet &set = copySet();
	tfcInit(4);
	for (auto _ : state) {
		gCompleted = gFailed = 0;
		for (size_t i = 0; i < set.src.size(); i++)
			tfcQueueRequest(tfcRequestCreate(set.src[i].c_str(), set.dst[i].c_str(), 0, nullptr, onDone, nullptr));
		tfcWaitForAll(nullptr);
	}
	if (gFailed || gCompleted != (int)set.src.size())
		state.SkipWithError("a copy failed");
	state.SetBytesProcessed(state.iterations() * set.bytes);
}

struct PeerWork {
	CopySet *set;
	volatile LONG next;
	volatile LONG failed;
};

DWORD WINAPI peerCopyThread(void *arg)
{
	PeerWork *w = (PeerWork *)arg;
	for (;;) {
		// The increment returns the new value, so subtracting one claims an index no other thread
		// gets. With 200 files the four threads stop on 200 to 203.
		LONG i = InterlockedIncrement(&w->next) - 1;
		if (i >= (LONG)w->set->wsrc.size())
			return 0;
		if (!CopyFileW(w->set->wsrc[i].c_str(), w->set->wdst[i].c_str(), FALSE))
			InterlockedIncrement(&w->failed);
	}
}

void BM_CopyFiles_CopyFileW4Threads(benchmark::State &state)
{
	CopySet &set = copySet();
	PeerWork w = {&set, 0, 0};
	for (auto _ : state) {
		// No worker is running here, because the wait below holds each pass until all four threads
		// have ended.
		w.next = 0;
		HANDLE threads[4];
		for (HANDLE &h : threads)
			h = CreateThread(nullptr, 0, peerCopyThread, &w, 0, nullptr);
		WaitForMultipleObjects(4, threads, TRUE, INFINITE);
		for (HANDLE h : threads)
			CloseHandle(h);
	}
	if (w.failed)
		state.SkipWithError("a copy failed");
	state.SetBytesProcessed(state.iterations() * set.bytes);
}

// The copying happens on other threads, so wall time is what counts; the main thread's CPU time
// would leave it out.
BENCHMARK(BM_CopyFiles_ThreadedFileCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyFiles_CopyFileW4Threads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyFiles_ThreadedFileCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyFiles_CopyFileW4Threads)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	removeCopySet();
	return 0;
}
