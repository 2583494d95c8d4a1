// Reading every entry of a 10,000-entry archive through the entry handles
// (descriptor, pig_fopen_pfd, pig_fread of the whole entry, pig_fclose)
// against the archive's own whole-entry extraction (hogFileExtract into a
// new buffer). Entries are 200 to 4,000 bytes, half text that the packer
// compresses, half noise stored as is. Ratio = peer / ours.
#include "hk_bench.h"

#include <windows.h>

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "autorun.h"
#include "hogg.h"
#include "memtrack.h"
#include "pigfilewrapper.h"
#include "piglib.h"

namespace {

// Filled once by archive() and then only read: both benchmarks walk indices, and main needs dir
// and path to delete what was written. bytes adds up the unpacked sizes, so both rows report
// throughput over the same amount of data.
struct BenchArchive {
	std::string dir, path;
	HogFile *hog = nullptr;
	int pig = -1;
	std::vector<int> indices;
	uint32_t largest = 0;
	uint64_t bytes = 0;
};

// Builds the archive on the first call and returns the same object afterwards; a non-null hog
// marks it as built. Both benchmarks call it before their timed loop, so the building is not
// measured.
BenchArchive &archive()
{
	static BenchArchive a;
	if (a.hog)
		return a;
	char buf[MAX_PATH];
	DWORD len = GetTempPathA(MAX_PATH, buf);
	a.dir = std::string(buf, len) + "hk_pig_bench_" + std::to_string(GetCurrentProcessId());
	for (char &c : a.dir)
		if (c == '\\')
			c = '/';
	CreateDirectoryA(a.dir.c_str(), NULL);
	a.path = a.dir + "/set.hogg";
	int n = hkBenchN(10000, 300);
	HogFile *h = (HogFile *)hkCalloc(1, sizeof(HogFile));
	hogFileInit(1024, h, 1, 1, HOG_NO_MUTEX | HOG_NO_INTERNAL_TIMESTAMPS);
	hogEnterDataAccess(h);
	uint32_t seed = 1;
	for (int i = 0; i < n; i++) {
		// The remainder runs from 0 to 3800, which gives 200 to 4000 bytes. For i = 1, 7919 % 3801
		// is 317, so the entry has 517 bytes.
		uint32_t size = 200 + (uint32_t)(i * 7919u % 3801u);
		std::string data;
		if (i % 2) {
			while (data.size() < size)
				data += "entry " + std::to_string(i) + " says the quick brown fox; ";
			data.resize(size);
		} else {
			data.resize(size);
			for (char &c : data) {
				seed = seed * 1103515245u + 12345u;
				// The low bits of this kind of generator repeat after short periods, so the byte
				// comes from bits 16 to 23. The seed runs on from entry to entry and starts fixed,
				// so each run writes the same noise.
				c = (char)(seed >> 16);
			}
		}
		std::string name = "files/" + std::to_string(i) + (i % 2 ? ".txt" : ".bin");
		NewPigEntry e = {};
		e.fname = name.c_str();
		e.size = size;
		e.data = hkMalloc(size);
		memcpy(e.data, data.data(), size);
		pigChecksumAndPackEntry(&e, 0);
		// A nonzero pack_size means the data was packed: the stored length is then pack_size, and
		// the unpacked size goes in as well. With zero the entry is stored at its full size and 0
		// is passed for the unpacked one.
		hogFileAddFileDuringCreate(h, name.c_str(), e.data, e.pack_size ? e.pack_size : e.size, 1, NULL, 0,
			e.pack_size ? e.size : 0, e.checksum);
		a.bytes += size;
		if (size > a.largest)
			a.largest = size;
	}
	hogLeaveDataAccess(h);
	hogFileWriteFresh(h, a.path.c_str());
	hogFileDestroy(h, 1);
	a.hog = hogFileRead(a.path.c_str(), NULL, 1, NULL, HOG_NO_MUTEX | HOG_READONLY);
	a.pig = PigSetAdd(a.hog) - 1;
	for (int i = 0; i < hogFileGetNumFiles(a.hog); i++) {
		const char *name = hogFileGetFileName(a.hog, i);
		// Slots without a name and ?DataList, which the loop above did not add, are left out. The
		// benchmarks must go through indices instead of counting from 0.
		if (name && strcmp(name, "?DataList"))
			a.indices.push_back(i);
	}
	return a;
}

void BM_PigReadEveryEntry(benchmark::State &state)
{
	BenchArchive &a = archive();
	// Sized for the largest entry, so one buffer serves every read and none is allocated per entry
	// here.
	std::vector<uint8_t> buffer(a.largest);
	for (auto _ : state) {
		uint64_t total = 0;
		for (int index : a.indices) {
			PigFileDescriptor d;
			PigSetGetFileDescriptor(&d, a.pig, index);
			PigFileHandle *fh = pig_fopen_pfd(&d, "rb");
			total += pig_fread(fh, buffer.data(), (int32_t)pig_fsize(fh), __FILE__, __LINE__);
			pig_fclose(fh);
		}
		benchmark::DoNotOptimize(total);
	}
	state.SetBytesProcessed(state.iterations() * (int64_t)a.bytes);
}

void BM_HogExtractEveryEntry(benchmark::State &state)
{
	BenchArchive &a = archive();
	for (auto _ : state) {
		uint64_t total = 0;
		for (int index : a.indices) {
			uint32_t n = 0;
			bool crc = false;
			void *p = hogFileExtract(a.hog, index, &n, &crc);
			total += n;
			// The extraction hands over a new buffer for each entry, and freeing it is part of the
			// time measured.
			hkFree(p);
		}
		benchmark::DoNotOptimize(total);
	}
	state.SetBytesProcessed(state.iterations() * (int64_t)a.bytes);
}

} // namespace

BENCHMARK(BM_PigReadEveryEntry)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HogExtractEveryEntry)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
	hearthkitEarlyInit();
	hearthkitAutoRunStep0();
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	BenchArchive &a = archive();
	// The set is torn down before the file is deleted, because Windows refuses to delete a file
	// held open without delete sharing. The directory goes last, since RemoveDirectoryA takes only
	// an empty one.
	PigSetDestroy();
	DeleteFileA(a.path.c_str());
	RemoveDirectoryA(a.dir.c_str());
	return 0;
}
