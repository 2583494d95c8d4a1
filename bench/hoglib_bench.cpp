// Writing a new archive against writing the same bytes as plain files with
// WriteFile: 10,000 small entries (100 to 2,000 bytes), and 1 GB in 16
// entries of 64 MB. Ours builds the archive in memory and writes it whole
// (hogFileAddFileDuringCreate, hogFileWriteFresh); the peer creates one file
// per entry (CreateFileW, WriteFile, CloseHandle). Ratio = peer / ours.
// The small rows checksum every entry (MD5); the large row is given its
// checksums (computed once, as a packer that compresses has them), and
// HogCreateLargeWithMD5 shows the cost of the digests as well.
// BM_LargeAlternating times both in turns inside each iteration (the
// machine's write-back throttling makes separate rows of 1 GB noisy);
// BM_PlainOneFileLarge writes the peer's bytes as one file.
#include "hk_bench.h"

#include <windows.h>

#include <stdint.h>
#include <string.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "earray.h"
#include "filewrapper.h"
#include "hogg.h"
#include "memtrack.h"

#include <zlib.h>

namespace {

std::wstring widen(const std::string &s) { return std::wstring(s.begin(), s.end()); }

std::string benchDir()
{
	char buf[MAX_PATH];
	DWORD n = GetTempPathA(MAX_PATH, buf);
	std::string d = std::string(buf, n) + "hk_hog_bench_" + std::to_string(GetCurrentProcessId());
	for (char &c : d)
		if (c == '\\')
			c = '/';
	CreateDirectoryA(d.c_str(), NULL);
	return d;
}

struct Entries {
	std::vector<std::string> names;
	std::vector<uint32_t> sizes;
	std::vector<uint32_t> checksums;
	std::vector<uint8_t> bytes; // entry i's bytes start at offsets[i]
	std::vector<size_t> offsets;
	bool shared = false; // every entry is the same buffer
	uint64_t total = 0;
};

Entries smallEntries()
{
	Entries e;
	int n = hkBenchN(10000, 200);
	uint32_t seed = 99;
	for (int i = 0; i < n; i++) {
		seed = seed * 1103515245u + 12345u;
		uint32_t size = 100 + (seed >> 8) % 1901;
		e.names.push_back("data/objects/area_" + std::to_string(i % 97) + "/obj_" + std::to_string(i) + ".bin");
		e.sizes.push_back(size);
		e.offsets.push_back(e.bytes.size());
		for (uint32_t k = 0; k < size; k++)
			e.bytes.push_back((uint8_t)(k * 31 + i));
		e.total += size;
	}
	return e;
}

Entries largeEntries()
{
	Entries e;
	int n = 16;
	uint32_t size = (uint32_t)hkBenchN(64 << 20, 1 << 20);
	e.shared = true;
	e.bytes.resize(size);
	for (uint32_t k = 0; k < size; k++)
		e.bytes[k] = (uint8_t)(k * 2654435761u >> 24);
	for (int i = 0; i < n; i++) {
		e.names.push_back("data/movies/part_" + std::to_string(i) + ".bik");
		e.sizes.push_back(size);
		e.offsets.push_back(0);
		e.total += size;
	}
	return e;
}

const Entries &small()
{
	static Entries e = smallEntries();
	return e;
}

const Entries &large()
{
	static Entries e = largeEntries();
	return e;
}

// One archive of the entries at path; false when the write failed.
bool writeArchiveOnce(const Entries &e, const std::string &path, bool giveChecksums)
{
	uint32_t sum = 0;
	HogFile *h = hogFileAlloc(0, HOG_NO_MUTEX);
	hogEnterDataAccess(h);
	for (size_t i = 0; i < e.names.size(); i++) {
		void *data;
		if (e.shared) {
			data = (void *)e.bytes.data();
		} else {
			data = hkMalloc(e.sizes[i]);
			memcpy(data, e.bytes.data() + e.offsets[i], e.sizes[i]);
		}
		hogFileAddFileDuringCreate(h, e.names[i].c_str(), data, e.sizes[i], 1000, NULL, 0, 0,
			giveChecksums ? &sum : NULL);
	}
	hogLeaveDataAccess(h);
	bool ok = hogFileWriteFresh(h, path.c_str());
	if (e.shared) {
		// The entries point into the bench's own buffer.
		for (uint32_t i = 0; i < h->filelist_count; i++)
			if (i != h->header.datalist_fileno)
				h->filelist[i].entry_data = NULL;
	}
	hogFileDestroy(h, 1);
	return ok;
}

// One plain file per entry; false when a write failed.
bool writePlainOnce(const Entries &e, const std::vector<std::wstring> &paths)
{
	bool ok = true;
	for (size_t i = 0; i < paths.size(); i++) {
		HANDLE f = CreateFileW(paths[i].c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
		DWORD written = 0;
		if (f == INVALID_HANDLE_VALUE || !WriteFile(f, e.bytes.data() + e.offsets[i], e.sizes[i], &written, NULL) ||
			written != e.sizes[i])
			ok = false;
		CloseHandle(f);
	}
	return ok;
}

std::vector<std::wstring> plainPaths(const std::string &dir, const Entries &e)
{
	std::vector<std::wstring> paths;
	for (size_t i = 0; i < e.names.size(); i++)
		paths.push_back(widen(dir + "/f" + std::to_string(i) + ".dat"));
	return paths;
}

void writeArchive(benchmark::State &state, const Entries &e, bool giveChecksums)
{
	Earray_InitSystem();
	std::string path = benchDir() + "/bench.hogg";
	for (auto _ : state) {
		if (!writeArchiveOnce(e, path, giveChecksums))
			state.SkipWithError("hogFileWriteFresh failed");
		state.PauseTiming();
		DeleteFileA(path.c_str());
		state.ResumeTiming();
	}
	RemoveDirectoryA(benchDir().c_str());
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)e.total);
	state.counters["entries"] = (double)e.names.size();
}

void writePlainFiles(benchmark::State &state, const Entries &e)
{
	std::string dir = benchDir();
	std::vector<std::wstring> paths = plainPaths(dir, e);
	for (auto _ : state) {
		if (!writePlainOnce(e, paths))
			state.SkipWithError("WriteFile failed");
		state.PauseTiming();
		for (const std::wstring &p : paths)
			DeleteFileW(p.c_str());
		state.ResumeTiming();
	}
	RemoveDirectoryA(dir.c_str());
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)e.total);
	state.counters["entries"] = (double)e.names.size();
}

double secondsNow()
{
	LARGE_INTEGER c, f;
	QueryPerformanceCounter(&c);
	QueryPerformanceFrequency(&f);
	return (double)c.QuadPart / (double)f.QuadPart;
}

// The large case with ours and the peer alternating inside each iteration
// (which goes first swaps), so the page cache's write-back throttling of a
// busy machine falls on both alike. Counters: the two times and the ratio.
void BM_LargeAlternating(benchmark::State &state)
{
	Earray_InitSystem();
	const Entries &e = large();
	std::string dir = benchDir();
	std::string path = dir + "/bench.hogg";
	std::vector<std::wstring> paths = plainPaths(dir, e);
	double ours = 0, peer = 0;
	int n = 0;
	for (auto _ : state) {
		for (int k = 0; k < 2; k++) {
			bool oursNow = (k == 0) == (n % 2 == 0);
			double t0 = secondsNow();
			bool ok = oursNow ? writeArchiveOnce(e, path, true) : writePlainOnce(e, paths);
			(oursNow ? ours : peer) += secondsNow() - t0;
			if (!ok)
				state.SkipWithError("write failed");
			DeleteFileA(path.c_str());
			for (const std::wstring &p : paths)
				DeleteFileW(p.c_str());
		}
		n++;
	}
	RemoveDirectoryA(dir.c_str());
	state.counters["ours_ms"] = ours * 1000 / n;
	state.counters["peer_ms"] = peer * 1000 / n;
	state.counters["ratio"] = ours > 0 ? peer / ours : 0;
}
BENCHMARK(BM_LargeAlternating)->Unit(benchmark::kMillisecond)->Iterations(hkBenchN(6, 1));

void BM_HogCreateSmall(benchmark::State &state) { writeArchive(state, small(), false); }
BENCHMARK(BM_HogCreateSmall)->Unit(benchmark::kMillisecond);

void BM_PlainFilesSmall(benchmark::State &state) { writePlainFiles(state, small()); }
BENCHMARK(BM_PlainFilesSmall)->Unit(benchmark::kMillisecond);

void BM_HogCreateLarge(benchmark::State &state) { writeArchive(state, large(), true); }
BENCHMARK(BM_HogCreateLarge)->Unit(benchmark::kMillisecond)->Iterations(hkBenchN(3, 1));

void BM_HogCreateLargeWithMD5(benchmark::State &state) { writeArchive(state, large(), false); }
BENCHMARK(BM_HogCreateLargeWithMD5)->Unit(benchmark::kMillisecond)->Iterations(hkBenchN(3, 1));

void BM_PlainFilesLarge(benchmark::State &state) { writePlainFiles(state, large()); }
BENCHMARK(BM_PlainFilesLarge)->Unit(benchmark::kMillisecond)->Iterations(hkBenchN(3, 1));

// The same bytes as one file, in one WriteFile per entry: how much of the
// difference is one large file against many.
void BM_PlainOneFileLarge(benchmark::State &state)
{
	const Entries &e = large();
	std::string dir = benchDir();
	std::wstring path = widen(dir + "/one.dat");
	for (auto _ : state) {
		HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
		for (size_t i = 0; i < e.names.size(); i++) {
			DWORD written = 0;
			if (f == INVALID_HANDLE_VALUE || !WriteFile(f, e.bytes.data(), e.sizes[i], &written, NULL) ||
				written != e.sizes[i])
				state.SkipWithError("WriteFile failed");
		}
		CloseHandle(f);
		state.PauseTiming();
		DeleteFileW(path.c_str());
		state.ResumeTiming();
	}
	RemoveDirectoryA(dir.c_str());
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)e.total);
}
BENCHMARK(BM_PlainOneFileLarge)->Unit(benchmark::kMillisecond)->Iterations(hkBenchN(3, 1));

// The entries written as a fresh archive at path and held open read-only,
// with each entry's index. packed: the stored (deflated) bytes of each entry
// (entry i unpacks to e.sizes[i]), or null to store them as they are.
HogFile *writeAndOpen(const Entries &e, const std::vector<std::vector<uint8_t>> *packed, const std::string &path,
	std::vector<int> *indices)
{
	HogFile *h = hogFileAlloc(0, HOG_NO_MUTEX);
	hogEnterDataAccess(h);
	uint32_t noChecksum = 0;
	for (size_t i = 0; i < e.names.size(); i++) {
		if (packed) {
			const std::vector<uint8_t> &p = (*packed)[i];
			void *data = hkMalloc(p.size());
			memcpy(data, p.data(), p.size());
			hogFileAddFileDuringCreate(h, e.names[i].c_str(), data, (uint32_t)p.size(), 1000, NULL, 0, e.sizes[i],
				&noChecksum);
		} else if (e.shared) {
			void *data = hkMalloc(e.sizes[i]);
			memcpy(data, e.bytes.data(), e.sizes[i]);
			hogFileAddFileDuringCreate(h, e.names[i].c_str(), data, e.sizes[i], 1000, NULL, 0, 0, &noChecksum);
		} else {
			void *data = hkMalloc(e.sizes[i]);
			memcpy(data, e.bytes.data() + e.offsets[i], e.sizes[i]);
			hogFileAddFileDuringCreate(h, e.names[i].c_str(), data, e.sizes[i], 1000, NULL, 0, 0, NULL);
		}
	}
	hogLeaveDataAccess(h);
	if (!hogFileWriteFresh(h, path.c_str())) {
		hogFileDestroy(h, 1);
		return nullptr;
	}
	h->file = x_fopen(path.c_str(), "rb");
	h->read_only = 1;
	h->archive_size = (uint64_t)fileGetSize64(h->file);
	h->version.value_on_last_release = hogVersionGet(h);
	for (const std::string &n : e.names)
		indices->push_back(hogFileFind(h, n.c_str()));
	return h;
}

void closeAndDelete(HogFile *h, const std::string &path)
{
	hogFileModifyFlush(h);
	hogFileDestroy(h, 1);
	DeleteFileA(path.c_str());
	RemoveDirectoryA(benchDir().c_str());
}

// Reading back: every small entry extracted from an open archive against
// ReadFile of the same bytes as one file each (CreateFileW, ReadFile,
// CloseHandle). The archive is written once and held open read-only.
void BM_HogReadSmall(benchmark::State &state)
{
	Earray_InitSystem();
	const Entries &e = small();
	std::string path = benchDir() + "/read.hogg";
	std::vector<int> indices;
	HogFile *h = writeAndOpen(e, nullptr, path, &indices);
	if (!h) {
		state.SkipWithError("hogFileWriteFresh failed");
		return;
	}
	for (auto _ : state) {
		uint64_t got = 0;
		for (int index : indices) {
			uint32_t count = 0;
			void *p = hogFileExtract(h, index, &count, NULL);
			got += count;
			hkFree(p);
		}
		if (got != e.total)
			state.SkipWithError("short read");
	}
	closeAndDelete(h, path);
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)e.total);
}
BENCHMARK(BM_HogReadSmall)->Unit(benchmark::kMillisecond);

void BM_PlainReadSmall(benchmark::State &state)
{
	const Entries &e = small();
	std::string dir = benchDir();
	std::vector<std::wstring> paths = plainPaths(dir, e);
	writePlainOnce(e, paths);
	std::vector<uint8_t> buf(4096);
	for (auto _ : state) {
		uint64_t got = 0;
		for (size_t i = 0; i < paths.size(); i++) {
			HANDLE f = CreateFileW(paths[i].c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
				FILE_ATTRIBUTE_NORMAL, NULL);
			DWORD n = 0;
			ReadFile(f, buf.data(), e.sizes[i], &n, NULL);
			CloseHandle(f);
			got += n;
		}
		if (got != e.total)
			state.SkipWithError("short read");
	}
	for (const std::wstring &p : paths)
		DeleteFileW(p.c_str());
	RemoveDirectoryA(dir.c_str());
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)e.total);
}
BENCHMARK(BM_PlainReadSmall)->Unit(benchmark::kMillisecond);

// One large entry (256 MB) extracted whole against ReadFile of the same
// bytes from one file into one buffer. The entry is stored as it is, so
// both read the same bytes; the page cache holds them after the first pass.
Entries oneLargeEntry()
{
	Entries e;
	uint32_t size = (uint32_t)hkBenchN(256 << 20, 1 << 20);
	e.shared = true;
	e.bytes.resize(size);
	for (uint32_t k = 0; k < size; k++)
		e.bytes[k] = (uint8_t)(k * 2654435761u >> 24);
	e.names.push_back("data/movies/intro.bik");
	e.sizes.push_back(size);
	e.offsets.push_back(0);
	e.total = size;
	return e;
}

void BM_HogReadLarge(benchmark::State &state)
{
	Earray_InitSystem();
	Entries e = oneLargeEntry();
	std::string path = benchDir() + "/large.hogg";
	std::vector<int> indices;
	HogFile *h = writeAndOpen(e, nullptr, path, &indices);
	if (!h) {
		state.SkipWithError("hogFileWriteFresh failed");
		return;
	}
	for (auto _ : state) {
		uint32_t count = 0;
		void *p = hogFileExtract(h, indices[0], &count, NULL);
		if (count != e.total)
			state.SkipWithError("short read");
		hkFree(p);
	}
	closeAndDelete(h, path);
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)e.total);
}
BENCHMARK(BM_HogReadLarge)->Unit(benchmark::kMillisecond)->Iterations(hkBenchN(8, 1));

void BM_PlainReadLarge(benchmark::State &state)
{
	Entries e = oneLargeEntry();
	std::string dir = benchDir();
	std::vector<std::wstring> paths = plainPaths(dir, e);
	writePlainOnce(e, paths);
	for (auto _ : state) {
		HANDLE f = CreateFileW(paths[0].c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
			FILE_ATTRIBUTE_NORMAL, NULL);
		void *buf = hkMalloc(e.total + 1);
		DWORD n = 0;
		ReadFile(f, buf, (DWORD)e.total, &n, NULL);
		CloseHandle(f);
		if (n != e.total)
			state.SkipWithError("short read");
		hkFree(buf);
	}
	DeleteFileW(paths[0].c_str());
	RemoveDirectoryA(dir.c_str());
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)e.total);
}
BENCHMARK(BM_PlainReadLarge)->Unit(benchmark::kMillisecond)->Iterations(hkBenchN(8, 1));

// Compressed entries: 2,000 entries of 32 KB of text-like bytes, deflated
// once; ours extracts (reads and inflates) each, the peer runs zlib's
// uncompress over the same stored bytes already in memory.
struct Packed {
	Entries e;
	std::vector<std::vector<uint8_t>> stored;
};

const Packed &packedEntries()
{
	static Packed p = [] {
		Packed r;
		int n = hkBenchN(2000, 50);
		const char *words[] = {"alpha ", "beta ", "gamma ", "delta ", "model ", "texture ", "42 ", "\n"};
		uint32_t seed = 7;
		for (int i = 0; i < n; i++) {
			std::string text;
			while (text.size() < 32768) {
				seed = seed * 1103515245u + 12345u;
				text += words[(seed >> 16) % 8];
			}
			text.resize(32768);
			r.e.names.push_back("data/text/file_" + std::to_string(i) + ".txt");
			r.e.sizes.push_back((uint32_t)text.size());
			r.e.offsets.push_back(r.e.bytes.size());
			r.e.bytes.insert(r.e.bytes.end(), text.begin(), text.end());
			r.e.total += text.size();
			uLongf len = compressBound((uLong)text.size());
			std::vector<uint8_t> z(len);
			compress2(z.data(), &len, (const Bytef *)text.data(), (uLong)text.size(), Z_DEFAULT_COMPRESSION);
			z.resize(len);
			r.stored.push_back(std::move(z));
		}
		return r;
	}();
	return p;
}

void BM_HogReadCompressed(benchmark::State &state)
{
	Earray_InitSystem();
	const Packed &p = packedEntries();
	std::string path = benchDir() + "/packed.hogg";
	std::vector<int> indices;
	HogFile *h = writeAndOpen(p.e, &p.stored, path, &indices);
	if (!h) {
		state.SkipWithError("hogFileWriteFresh failed");
		return;
	}
	for (auto _ : state) {
		uint64_t got = 0;
		for (size_t i = 0; i < indices.size(); i++) {
			uint32_t count = 0;
			void *d = hogFileExtract(h, indices[i], &count, NULL);
			got += count;
			hkFree(d);
		}
		if (got != p.e.total)
			state.SkipWithError("short read");
	}
	closeAndDelete(h, path);
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)p.e.total);
}
BENCHMARK(BM_HogReadCompressed)->Unit(benchmark::kMillisecond);

void BM_ZlibUncompress(benchmark::State &state)
{
	const Packed &p = packedEntries();
	for (auto _ : state) {
		uint64_t got = 0;
		for (size_t i = 0; i < p.stored.size(); i++) {
			uLongf len = p.e.sizes[i];
			void *d = hkMalloc(len + 1);
			uncompress((Bytef *)d, &len, p.stored[i].data(), (uLong)p.stored[i].size());
			got += len;
			hkFree(d);
		}
		if (got != p.e.total)
			state.SkipWithError("short read");
	}
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)p.e.total);
}
BENCHMARK(BM_ZlibUncompress)->Unit(benchmark::kMillisecond);

// Opening an archive of 100,000 entries, and looking every name up.
// Open: hogFileReadEx read-only (header, journals, both lists, the DataList
// entry and its journal, the checks, the name table) against a plain read
// of the same regions with ReadFile (CreateFileW, the header, the lists and
// the DataList entry's bytes, CloseHandle): ratio = plain / ours, goal 0.5.
// Lookups: hogFileFind of every name on the open handle (a mutex reference
// held across, as a caller that looks up many names does) and the name
// table alone (hogFileLookupName under data_access), against find() in a
// std::unordered_map<std::string, int> built from the same names in the
// same run: ratio = map / ours, goal 1.
struct BigArchive {
	std::string path;
	std::vector<std::string> names;
	uint64_t file_list_pos = 0, lists_bytes = 0, datalist_offset = 0;
	uint32_t datalist_size = 0;
	bool ok = false;
};

const BigArchive &bigArchive()
{
	static BigArchive a = [] {
		BigArchive b;
		Earray_InitSystem();
		b.path = benchDir() + "/big.hogg";
		int n = hkBenchN(100000, 2000);
		HogFile *h = hogFileAlloc(0, HOG_NO_MUTEX);
		hogEnterDataAccess(h);
		for (int i = 0; i < n; i++) {
			b.names.push_back("data/objects/area_" + std::to_string(i % 97) + "/obj_" + std::to_string(i) + ".bin");
			std::string d = "entry " + std::to_string(i);
			void *p = hkMalloc(d.size());
			memcpy(p, d.data(), d.size());
			hogFileAddFileDuringCreate(h, b.names.back().c_str(), p, (uint32_t)d.size(), 1000, NULL, 0, 0, NULL);
		}
		hogLeaveDataAccess(h);
		b.ok = hogFileWriteFresh(h, b.path.c_str());
		b.file_list_pos = hogFileFileListPos(h);
		b.lists_bytes = (uint64_t)h->header.file_list_size + h->header.ea_list_size;
		b.datalist_size = h->filelist[h->header.datalist_fileno].header.size;
		b.datalist_offset = h->filelist[h->header.datalist_fileno].header.offset;
		hogFileDestroy(h, 1);
		return b;
	}();
	return a;
}

void BM_HogOpen100k(benchmark::State &state)
{
	const BigArchive &a = bigArchive();
	if (!a.ok) {
		state.SkipWithError("hogFileWriteFresh failed");
		return;
	}
	for (auto _ : state) {
		int code = -1;
		HogFile *h = hogFileReadEx(a.path.c_str(), NULL, 0, &code, HOG_READONLY | HOG_NO_MUTEX | (uint32_t)state.range(0), 0);
		if (!h || hogFileGetNumUserFiles(h) != (int)a.names.size())
			state.SkipWithError("open failed");
		hogFileDestroy(h, 1);
	}
	state.counters["entries"] = (double)a.names.size();
}
BENCHMARK(BM_HogOpen100k)->Unit(benchmark::kMillisecond)->Arg(0)->Arg(HOG_NO_STRING_CACHE)->Arg(HOG_NO_ACCESS_BY_NAME)->Arg(HOG_NO_ACCESS_BY_NAME|HOG_NO_STRING_CACHE);

// The plain read: the header, both lists and the DataList entry's bytes.
struct PlainLists {
	std::vector<uint8_t> lists, datalist, head;
	explicit PlainLists(const BigArchive &a) : lists((size_t)a.lists_bytes), datalist(a.datalist_size), head(24) {}
};

bool plainReadLists(const BigArchive &a, const std::wstring &path, PlainLists &b)
{
	HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
	DWORD n = 0;
	bool ok = ReadFile(f, b.head.data(), 24, &n, NULL) && n == 24;
	LARGE_INTEGER at;
	at.QuadPart = (LONGLONG)a.file_list_pos;
	ok = ok && SetFilePointerEx(f, at, NULL, FILE_BEGIN) && ReadFile(f, b.lists.data(), (DWORD)b.lists.size(), &n, NULL) &&
		n == b.lists.size();
	at.QuadPart = (LONGLONG)a.datalist_offset;
	ok = ok && SetFilePointerEx(f, at, NULL, FILE_BEGIN) &&
		ReadFile(f, b.datalist.data(), (DWORD)b.datalist.size(), &n, NULL) && n == b.datalist.size();
	CloseHandle(f);
	return ok;
}

void BM_PlainReadLists100k(benchmark::State &state)
{
	const BigArchive &a = bigArchive();
	std::wstring path = widen(a.path);
	PlainLists b(a);
	for (auto _ : state) {
		if (!plainReadLists(a, path, b))
			state.SkipWithError("ReadFile failed");
		benchmark::DoNotOptimize(b.lists.data());
	}
	state.counters["entries"] = (double)a.names.size();
}
BENCHMARK(BM_PlainReadLists100k)->Unit(benchmark::kMillisecond);

// Calls add(text, length, id) for every name the DataList blob holds
// (version, count, then each entry's size and bytes; a name is an entry
// ending in its NUL). Returns the count of entries, 0 on a bad blob.
template <typename Add> uint32_t eachDataListName(const std::vector<uint8_t> &blob, Add add)
{
	const uint8_t *p = blob.data(), *end = p + blob.size();
	uint32_t count = 0;
	if (blob.size() < 8)
		return 0;
	memcpy(&count, p + 4, 4);
	p += 8;
	for (uint32_t id = 0; id < count; id++) {
		uint32_t size;
		if (end - p < 4)
			return 0;
		memcpy(&size, p, 4);
		p += 4;
		if ((size_t)(end - p) < size)
			return 0;
		if (size && !p[size - 1])
			add((const char *)p, size - 1, id);
		p += size;
	}
	return count;
}

// The least an open that indexes the names must do: the plain read above,
// then a table of every name the DataList holds, pointing into the bytes
// read, built and dropped each time (as ours builds and destroys its name
// table). Map: a reserved std::unordered_map<std::string_view, int>. Flat:
// open addressing with linear probes over a power-of-two array of twice
// the names, a word-at-a-time multiply hash kept in the cells, no
// allocation per name: a cheaper table than any general-purpose one.
// Neither folds case as ours does. Ratio plain / these rows: the share of
// the plain read any design that builds a name table can reach; these rows
// / ours: our open against it.
//
// plainReadAndIndex: the plain read, then index(DataList bytes, entry
// count) building (and dropping) a table of the names; it returns the
// count of names the table holds.
template <typename Index> void plainReadAndIndex(benchmark::State &state, Index index)
{
	const BigArchive &a = bigArchive();
	std::wstring path = widen(a.path);
	PlainLists b(a);
	for (auto _ : state) {
		bool ok = plainReadLists(a, path, b);
		uint32_t count = 0;
		if (ok && b.datalist.size() >= 8)
			memcpy(&count, b.datalist.data() + 4, 4);
		if (!ok || index(b.datalist, count) < a.names.size())
			state.SkipWithError("ReadFile failed or names missing");
	}
	state.counters["entries"] = (double)a.names.size();
}

void BM_PlainReadListsAndNameMap100k(benchmark::State &state)
{
	plainReadAndIndex(state, [](const std::vector<uint8_t> &blob, uint32_t count) {
		std::unordered_map<std::string_view, int> map;
		map.reserve(count);
		eachDataListName(blob,
			[&](const char *text, uint32_t length, uint32_t id) { map.emplace(std::string_view(text, length), (int)id); });
		return map.size();
	});
}
BENCHMARK(BM_PlainReadListsAndNameMap100k)->Unit(benchmark::kMillisecond);

struct FlatCell {
	uint32_t hash;
	uint32_t length;
	const char *text; // null: empty
	int value;
};

void BM_PlainReadListsAndFlatNameTable100k(benchmark::State &state)
{
	plainReadAndIndex(state, [](const std::vector<uint8_t> &blob, uint32_t count) {
		uint32_t cap = 16;
		while (cap < 2 * count)
			cap *= 2;
		std::vector<FlatCell> cells(cap);
		size_t stored = 0;
		eachDataListName(blob, [&](const char *text, uint32_t length, uint32_t id) {
			uint32_t h = length * 0x9E3779B1u, k = 0;
			for (; k + 4 <= length; k += 4) {
				uint32_t word;
				memcpy(&word, text + k, 4);
				h = ((h ^ word) * 0x85EBCA6Bu);
				h ^= h >> 15;
			}
			for (; k < length; k++)
				h = (h ^ (uint8_t)text[k]) * 0xC2B2AE35u;
			h ^= h >> 13;
			for (uint32_t c = h & (cap - 1);; c = (c + 1) & (cap - 1)) {
				FlatCell &cell = cells[c];
				if (!cell.text) {
					cell = {h, length, text, (int)id};
					stored++;
					return;
				}
				if (cell.hash == h && cell.length == length && !memcmp(cell.text, text, length))
					return;
			}
		});
		benchmark::DoNotOptimize(cells.data());
		return stored;
	});
}
BENCHMARK(BM_PlainReadListsAndFlatNameTable100k)->Unit(benchmark::kMillisecond);

HogFile *openBig()
{
	return hogFileReadEx(bigArchive().path.c_str(), NULL, 0, NULL, HOG_READONLY | HOG_NO_MUTEX, 0);
}

void BM_HogFind100k(benchmark::State &state)
{
	const BigArchive &a = bigArchive();
	HogFile *h = openBig();
	if (!h) {
		state.SkipWithError("open failed");
		return;
	}
	hogFileLock(h);
	for (auto _ : state) {
		int found = 0;
		for (const std::string &name : a.names)
			found += hogFileFind(h, name.c_str()) >= 0;
		if (found != (int)a.names.size())
			state.SkipWithError("name missing");
	}
	hogFileUnlock(h);
	hogFileDestroy(h, 1);
	state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)a.names.size());
}
BENCHMARK(BM_HogFind100k)->Unit(benchmark::kMillisecond);

void BM_HogLookupName100k(benchmark::State &state)
{
	const BigArchive &a = bigArchive();
	HogFile *h = openBig();
	if (!h) {
		state.SkipWithError("open failed");
		return;
	}
	hogEnterDataAccess(h);
	for (auto _ : state) {
		int found = 0, index = 0;
		for (const std::string &name : a.names)
			found += hogFileLookupName(h, name.c_str(), &index);
		if (found != (int)a.names.size())
			state.SkipWithError("name missing");
	}
	hogLeaveDataAccess(h);
	hogFileDestroy(h, 1);
	state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)a.names.size());
}
BENCHMARK(BM_HogLookupName100k)->Unit(benchmark::kMillisecond);

void BM_UnorderedMapFind100k(benchmark::State &state)
{
	const BigArchive &a = bigArchive();
	std::unordered_map<std::string, int> map;
	for (size_t i = 0; i < a.names.size(); i++)
		map.emplace(a.names[i], (int)i);
	for (auto _ : state) {
		int found = 0;
		for (const std::string &name : a.names)
			found += map.find(name) != map.end();
		if (found != (int)a.names.size())
			state.SkipWithError("name missing");
		benchmark::DoNotOptimize(found);
	}
	state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)a.names.size());
}
BENCHMARK(BM_UnorderedMapFind100k)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
