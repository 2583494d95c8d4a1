// zlib wrappers beside zlib's own single-buffer calls of the same library:
// zipDataEx against compress2 (1 MB and 100-byte buffers), unzipDataEx
// against uncompress; the rsync-friendly mode against plain deflate on the
// same reused stream, mode off and on, with the extra bytes as counters; and
// the two cut flushes compared by size and by how soon a changed input's
// output falls back into step.
//
// Data: "text" is generated log-like text, "binary" the first bytes of this
// benchmark's own executable (code, tables and strings).
#include <windows.h>
#include <stdint.h>
#include <string.h>
#include <string>
#include <vector>
#include <benchmark/benchmark.h>
#include <zlib.h>

#include "ThreadManager.h"
#include "earray.h"
#include "memtrack.h"
#include "zrsync.h"
#include "zutils.h"

namespace {

typedef std::vector<unsigned char> Bytes;

void setUpOnce()
{
	static bool done;
	if (done)
		return;
	done = true;
	memTrackInit();
	Earray_InitSystem();
	tmRegisterMainThread();
}

Bytes textData(size_t n)
{
	static const char *words[] = {"thread ", "ZippingThread ", "deflate ", "the ", "window, ", "error: ", "\r\n",
		"cut point ", "archive ", "0x0040a1f3 ", "rolling ", "block ", "2026-12-27 07:41:12 ", "value=", "42 ", "ms "};
	Bytes v;
	unsigned seed = 12345;
	while (v.size() < n)
	{
		seed = seed * 1103515245u + 12345u;
		const char *w = words[(seed >> 16) % 16];
		for (; *w && v.size() < n; w++)
			v.push_back((unsigned char)*w);
	}
	return v;
}

Bytes binaryData(size_t n)
{
	char path[MAX_PATH];
	GetModuleFileNameA(nullptr, path, sizeof(path));
	Bytes v;
	HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
	if (h == INVALID_HANDLE_VALUE)
		h = CreateFileA((std::string(path) + ".so").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
	if (h != INVALID_HANDLE_VALUE)
	{
		v.resize(n);
		DWORD got = 0;
		ReadFile(h, v.data(), (DWORD)n, &got, nullptr);
		v.resize(got);
		CloseHandle(h);
	}
	// A short file is repeated with a twist so the size holds.
	size_t have = v.size();
	for (size_t i = have; have && i < n; i++)
		v.push_back((unsigned char)(v[i % have] ^ (i / have)));
	if (v.empty())
		v = textData(n);
	return v;
}

const Bytes &data(int which, size_t n)
{
	static Bytes cache[2][3];
	int slot = n == 100 ? 0 : n == (1u << 20) ? 1 : 2;
	Bytes &b = cache[which][slot];
	if (b.size() != n)
		b = which ? binaryData(n) : textData(n);
	return b;
}

// ---- Single buffers ------------------------------------------------------------

void BM_compress2(benchmark::State &state)
{
	setUpOnce();
	const Bytes &in = data((int)state.range(1), (size_t)state.range(0));
	Bytes out(compressBound((uLong)in.size()));
	for (auto _ : state)
	{
		uLongf len = (uLongf)out.size();
		compress2(out.data(), &len, in.data(), (uLong)in.size(), 9);
		benchmark::DoNotOptimize(len);
	}
	state.SetBytesProcessed(state.iterations() * (int64_t)in.size());
}

void BM_zipDataEx(benchmark::State &state)
{
	setUpOnce();
	const Bytes &in = data((int)state.range(1), (size_t)state.range(0));
	for (auto _ : state)
	{
		unsigned int len = 0;
		void *z = zipDataEx(in.data(), (unsigned)in.size(), &len, 9, false, 0);
		benchmark::DoNotOptimize(z);
		memTrackFree(z, MEMTRACK_BLOCK_ORDINARY);
	}
	state.SetBytesProcessed(state.iterations() * (int64_t)in.size());
}

void BM_uncompress(benchmark::State &state)
{
	setUpOnce();
	const Bytes &in = data((int)state.range(1), (size_t)state.range(0));
	Bytes z(compressBound((uLong)in.size()));
	uLongf zlen = (uLongf)z.size();
	compress2(z.data(), &zlen, in.data(), (uLong)in.size(), 9);
	Bytes out(in.size());
	for (auto _ : state)
	{
		uLongf len = (uLongf)out.size();
		uncompress(out.data(), &len, z.data(), zlen);
		benchmark::DoNotOptimize(len);
	}
	state.SetBytesProcessed(state.iterations() * (int64_t)in.size());
}

void BM_unzipDataEx(benchmark::State &state)
{
	setUpOnce();
	const Bytes &in = data((int)state.range(1), (size_t)state.range(0));
	Bytes z(compressBound((uLong)in.size()));
	uLongf zlen = (uLongf)z.size();
	compress2(z.data(), &zlen, in.data(), (uLong)in.size(), 9);
	Bytes out(in.size());
	for (auto _ : state)
	{
		unsigned int len = (unsigned)out.size();
		unzipDataEx(out.data(), &len, z.data(), (unsigned)zlen, true);
		benchmark::DoNotOptimize(len);
	}
	state.SetBytesProcessed(state.iterations() * (int64_t)in.size());
}

// ---- The rsync-friendly mode --------------------------------------------------

// range(0): 0 plain deflate, 1 deflateRsync_ with the mode off, 2 mode on
// (Adler kind, window 30, modulus 4096); range(1): data kind.
void BM_deflateMode(benchmark::State &state)
{
	setUpOnce();
	const Bytes &in = data((int)state.range(1), 1u << 20);
	int mode = (int)state.range(0);
	z_stream s = {};
	deflateInit(&s, 9);
	if (mode == 2)
		deflateSetRsyncParameters_(&s, ZRSYNC_KIND_ADLER, 30, 4096);
	Bytes out(deflateBoundRsync_(&s, (uLong)in.size()) + 4096);
	uLong produced = 0;
	for (auto _ : state)
	{
		if (mode)
			deflateResetRsync_(&s);
		else
			deflateReset(&s);
		s.next_in = (Bytef *)in.data();
		s.avail_in = (uInt)in.size();
		s.next_out = out.data();
		s.avail_out = (uInt)out.size();
		if (mode)
			deflateRsync_(&s, Z_FINISH);
		else
			deflate(&s, Z_FINISH);
		produced = s.total_out;
	}
	state.counters["out_bytes"] = (double)produced;
	state.counters["cuts"] = (double)deflateRsyncCutCount_(&s);
	state.counters["extra_allowed"] = (double)((in.size() >> 5) * 4);
	state.SetBytesProcessed(state.iterations() * (int64_t)in.size());
	deflateEndRsync_(&s);
}

// The two cut flushes: output size, and the differing compressed span when
// 16 bytes are changed at the middle of 1 MB (common start and common end
// outside it, Adler-32 trailer left out). range(0): Z_SYNC_FLUSH or
// Z_FULL_FLUSH; range(1): data kind.
Bytes rsyncDeflate(const Bytes &in, int cutFlush)
{
	z_stream s = {};
	deflateInit(&s, 9);
	deflateSetRsyncParameters_(&s, ZRSYNC_KIND_ADLER, 30, 4096);
	deflateRsyncSetCutFlush_(&s, cutFlush);
	Bytes out(deflateBoundRsync_(&s, (uLong)in.size()) + 4096);
	s.next_in = (Bytef *)in.data();
	s.avail_in = (uInt)in.size();
	s.next_out = out.data();
	s.avail_out = (uInt)out.size();
	deflateRsync_(&s, Z_FINISH);
	out.resize(s.total_out);
	deflateEndRsync_(&s);
	return out;
}

void BM_cutFlushChoice(benchmark::State &state)
{
	setUpOnce();
	const Bytes &in = data((int)state.range(1), 1u << 20);
	Bytes changed = in;
	for (int i = 0; i < 16; i++)
		changed[in.size() / 2 + i] ^= 0x5A;
	int cutFlush = (int)state.range(0);
	Bytes a, b;
	for (auto _ : state)
	{
		a = rsyncDeflate(in, cutFlush);
		benchmark::DoNotOptimize(a.data());
	}
	b = rsyncDeflate(changed, cutFlush);
	size_t pre = 0, suf = 4;
	while (pre < a.size() && pre < b.size() && a[pre] == b[pre])
		pre++;
	while (suf < a.size() - pre && suf < b.size() - pre && a[a.size() - 1 - suf] == b[b.size() - 1 - suf])
		suf++;
	state.counters["out_bytes"] = (double)a.size();
	state.counters["diff_span"] = (double)(a.size() - pre - suf);
	state.SetBytesProcessed(state.iterations() * (int64_t)in.size());
}

} // namespace

// clang-format off
BENCHMARK(BM_compress2)->Args({1 << 20, 0})->Args({1 << 20, 1})->Args({100, 0})->Args({100, 1});
BENCHMARK(BM_zipDataEx)->Args({1 << 20, 0})->Args({1 << 20, 1})->Args({100, 0})->Args({100, 1});
BENCHMARK(BM_uncompress)->Args({1 << 20, 0})->Args({1 << 20, 1})->Args({100, 0})->Args({100, 1});
BENCHMARK(BM_unzipDataEx)->Args({1 << 20, 0})->Args({1 << 20, 1})->Args({100, 0})->Args({100, 1});
BENCHMARK(BM_deflateMode)->Args({0, 0})->Args({1, 0})->Args({2, 0})->Args({0, 1})->Args({1, 1})->Args({2, 1});
BENCHMARK(BM_cutFlushChoice)->Args({Z_SYNC_FLUSH, 0})->Args({Z_FULL_FLUSH, 0})->Args({Z_SYNC_FLUSH, 1})->Args({Z_FULL_FLUSH, 1});
// clang-format on



// The floor under any stream reuse: deflateReset alone (it clears the 64 KB
// hash head) and reset + deflate of 100 bytes (the block's Huffman trees),
// on one reused level-9 stream.
namespace {
void BM_floorDeflateReset(benchmark::State &state)
{
	setUpOnce();
	z_stream s = {};
	deflateInit(&s, 9);
	const Bytes &in = data(0, 100);
	unsigned char out[1000];
	for (auto _ : state)
	{
		deflateReset(&s);
		if (state.range(0))
		{
			s.next_in = (Bytef *)in.data();
			s.avail_in = 100;
			s.next_out = out;
			s.avail_out = sizeof(out);
			deflate(&s, Z_FINISH);
		}
	}
	deflateEnd(&s);
}
} // namespace
BENCHMARK(BM_floorDeflateReset)->Arg(0)->Arg(1);

BENCHMARK_MAIN();
