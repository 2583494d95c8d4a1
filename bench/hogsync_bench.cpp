// Synchronizing a 1 GB archive of 10,000 entries (100,000 bytes each) into
// an empty destination (hogSync: workers read and check every entry, the
// caller appends it to the new archive) against a plain copy of the
// archive file (CopyFileW). Ratio = peer / ours. The rows' argument is the
// destination's create flags: 0 (journalled) or 0x1800 (append-only, no
// journal, as hogDefrag writes). BM_SyncAlternating runs
// both in turns inside each iteration, so the page cache's write-back falls
// on both alike; the separate rows are there for their own figures.
#include "hk_bench.h"

#include <windows.h>

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "earray.h"
#include "hogg.h"
#include "hogsync.h"
#include "memtrack.h"
#include "timing.h"

namespace {

std::string benchDir()
{
	char buf[MAX_PATH];
	DWORD n = GetTempPathA(MAX_PATH, buf);
	std::string d = std::string(buf, n) + "hk_hogsync_bench_" + std::to_string(GetCurrentProcessId());
	for (char &c : d)
		if (c == '\\')
			c = '/';
	CreateDirectoryA(d.c_str(), NULL);
	return d;
}

std::wstring widen(const std::string &s) { return std::wstring(s.begin(), s.end()); }

int printNothing(const char *, va_list) { return 0; }

// The source archive, written once per program run; removed at the end.
struct Source {
	std::string dir, path;
	uint64_t bytes = 0;
	Source()
	{
		Earray_InitSystem();
		dir = benchDir();
		path = dir + "/src.hogg";
		int n = hkBenchN(10000, 200);
		uint32_t size = (uint32_t)hkBenchN(100000, 10000);
		std::vector<uint8_t> data(size);
		for (uint32_t k = 0; k < size; k++)
			data[k] = (uint8_t)(k * 2654435761u >> 24);
		NewPigEntry sum = {};
		sum.data = data.data();
		sum.size = size;
		sum.flags = PIG_ENTRY_STORE_UNCOMPRESSED;
		hogChecksumAndPackEntry(&sum);
		HogFile *h = hogFileAlloc(0, HOG_NO_MUTEX);
		hogEnterDataAccess(h);
		for (int i = 0; i < n; i++) {
			std::string name = "data/textures/set_" + std::to_string(i % 53) + "/tex_" + std::to_string(i) + ".dds";
			hogFileAddFileDuringCreate(h, name.c_str(), data.data(), size, 1000 + i, NULL, 0, 0, &sum.checksum[0]);
			bytes += size;
		}
		hogLeaveDataAccess(h);
		hogFileWriteFresh(h, path.c_str());
		// The entries point into this buffer.
		for (uint32_t i = 0; i < h->filelist_count; i++)
			if (i != h->header.datalist_fileno)
				h->filelist[i].entry_data = NULL;
		hogFileDestroy(h, 1);
	}
};

Source &source()
{
	static Source s;
	return s;
}

void removeAll()
{
	Source &s = source();
	DeleteFileA(s.path.c_str());
	DeleteFileA((s.dir + "/dst.hogg").c_str());
	DeleteFileA((s.dir + "/copy.hogg").c_str());
	RemoveDirectoryA(s.dir.c_str());
}

bool syncOnce(uint32_t dest_flags)
{
	Source &s = source();
	std::string dst = s.dir + "/dst.hogg";
	printfSetHook(printNothing);
	int r = hogSync(dst.c_str(), s.path.c_str(), 0, dest_flags, 0, 0);
	printfSetHook(NULL);
	DeleteFileA(dst.c_str());
	return r == 0;
}

bool copyOnce()
{
	Source &s = source();
	std::wstring to = widen(s.dir + "/copy.hogg");
	bool ok = CopyFileW(widen(s.path).c_str(), to.c_str(), FALSE) != 0;
	DeleteFileW(to.c_str());
	return ok;
}

double secondsNow()
{
	LARGE_INTEGER c, f;
	QueryPerformanceCounter(&c);
	QueryPerformanceFrequency(&f);
	return (double)c.QuadPart / (double)f.QuadPart;
}

// Arg: the destination's create flags (0 journalled; 0x1800 append-only
// without journal, as a defragmentation writes).
void BM_HogSyncIntoEmpty(benchmark::State &state)
{
	source();
	for (auto _ : state)
		if (!syncOnce((uint32_t)state.range(0)))
			state.SkipWithError("hogSync failed");
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)source().bytes);
}

void BM_PlainCopy(benchmark::State &state)
{
	source();
	for (auto _ : state)
		if (!copyOnce())
			state.SkipWithError("CopyFileW failed");
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)source().bytes);
}

// Arg: the destination's create flags, as above.
void BM_SyncAlternating(benchmark::State &state)
{
	source();
	double ours = 0, peer = 0;
	int n = 0;
	for (auto _ : state) {
		for (int k = 0; k < 2; k++) {
			bool oursNow = (k == 0) == (n % 2 == 0);
			double t0 = secondsNow();
			bool ok = oursNow ? syncOnce((uint32_t)state.range(0)) : copyOnce();
			(oursNow ? ours : peer) += secondsNow() - t0;
			if (!ok)
				state.SkipWithError("a copy failed");
		}
		n++;
	}
	state.counters["ours_ms"] = ours * 1000 / n;
	state.counters["peer_ms"] = peer * 1000 / n;
	state.counters["ratio"] = ours > 0 ? peer / ours : 0;
}

} // namespace

BENCHMARK(BM_HogSyncIntoEmpty)->Unit(benchmark::kMillisecond)->Iterations(hkBenchN(3, 1))->Arg(0)->Arg(HOG_APPEND_ONLY | HOG_NO_JOURNAL);
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond)->Iterations(hkBenchN(3, 1));
BENCHMARK(BM_SyncAlternating)->Unit(benchmark::kMillisecond)->Iterations(hkBenchN(4, 1))->Arg(0)->Arg(HOG_APPEND_ONLY | HOG_NO_JOURNAL);

int main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	removeAll();
	return 0;
}
