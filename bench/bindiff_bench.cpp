// Binary diffs of a 100 MB file (1 MB in the smoke pass) against a copy with
// an edit about every megabyte (100 bytes inserted, deleted or overwritten):
// bindiffCreatePatch in memory beside the xdelta3 program ("xdelta3 -e -f -s
// old new patch", Debian's xdelta3, timed by a shell around it so process
// start-up under Wine is not counted; its files come from the page cache).
// Applying our patch, and a patch from fingerprints alone, for scale.
#include <benchmark/benchmark.h>

#include <windows.h>
#include <stdint.h>
#include <string.h>
#include <random>
#include <string>
#include <vector>

#include "hk_bench.h"
#include "bindiff.h"
#include "memtrack.h"
#include "quickprintf.h"

namespace {

typedef std::vector<uint8_t> Bytes;

const int kBlock = 2048;

struct Pair {
	Bytes old, nw;
};

const Pair &pair()
{
	static Pair p;
	if (p.old.empty()) {
		size_t n = (size_t)hkBenchN(100 << 20, 1 << 20);
		std::mt19937 rng(2026);
		p.old.resize(n);
		for (size_t i = 0; i + 4 <= n; i += 4) {
			uint32_t v = rng();
			memcpy(&p.old[i], &v, 4);
		}
		p.nw.reserve(n + (n >> 10));
		size_t at = 0;
		int kind = 0;
		while (at < n) {
			size_t next = at + (1 << 20) - 50 + rng() % 100;
			if (next > n)
				next = n;
			p.nw.insert(p.nw.end(), p.old.begin() + at, p.old.begin() + next);
			at = next;
			if (at >= n)
				break;
			switch (kind++ % 3) {
			case 0: // insert
				for (int i = 0; i < 100; i++)
					p.nw.push_back((uint8_t)rng());
				break;
			case 1: // delete
				at += 100;
				break;
			default: // overwrite
				for (int i = 0; i < 100 && at < n; i++, at++)
					p.nw.push_back((uint8_t)(p.old[at] ^ 0xA5));
				break;
			}
		}
	}
	return p;
}

void BM_BindiffCreatePatch(benchmark::State &state)
{
	const Pair &p = pair();
	int size = 0;
	for (auto _ : state) {
		uint8_t *patch = nullptr;
		size = bindiffCreatePatch(p.old.data(), (int)p.old.size(), p.nw.data(), (int)p.nw.size(), &patch, kBlock);
		hkFree(patch);
	}
	state.counters["patch_bytes"] = size;
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)p.nw.size());
}
BENCHMARK(BM_BindiffCreatePatch)->Unit(benchmark::kMillisecond);

// ---- xdelta3 ------------------------------------------------------------------

const char kXdelta[] = "/usr/bin/xdelta3";

std::string workDir()
{
	char dir[64];
	quick_sprintf(dir, sizeof(dir), "/tmp/hk_bindiff_bench_%u", (unsigned)GetCurrentProcessId());
	return dir;
}

bool writeFile(const std::string &path, const void *data, size_t size)
{
	HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
	if (h == INVALID_HANDLE_VALUE)
		return false;
	const char *p = (const char *)data;
	bool ok = true;
	while (size > 0 && ok) {
		DWORD put = 0, want = size > (1u << 24) ? (1u << 24) : (DWORD)size;
		ok = WriteFile(h, p, want, &put, nullptr) && put == want;
		p += put;
		size -= put;
	}
	CloseHandle(h);
	return ok;
}

std::string readFile(const std::string &path)
{
	HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
	if (h == INVALID_HANDLE_VALUE)
		return std::string();
	char buf[256];
	DWORD got = 0;
	ReadFile(h, buf, sizeof(buf) - 1, &got, nullptr);
	CloseHandle(h);
	return std::string(buf, got);
}

long long fileSize(const std::string &path)
{
	WIN32_FILE_ATTRIBUTE_DATA a;
	if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &a))
		return -1;
	return ((long long)a.nFileSizeHigh << 32) | a.nFileSizeLow;
}

// Runs xdelta3 once through a shell that writes its run time in nanoseconds
// to a file (Wine gives no handle to wait on for a Unix program); -1 when it
// does not finish within two minutes.
long long runXdelta(const std::string &dir)
{
	std::string done = dir + "/ns";
	DeleteFileA(done.c_str());
	STARTUPINFOA si = { sizeof(si) };
	PROCESS_INFORMATION pi = {};
	std::string cmd = "/bin/sh " + dir + "/run.sh";
	std::vector<char> line(cmd.begin(), cmd.end());
	line.push_back(0);
	if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
		return -1;
	if (pi.hProcess)
		CloseHandle(pi.hProcess);
	if (pi.hThread)
		CloseHandle(pi.hThread);
	for (int waited = 0; waited < 120000; waited += 2) {
		if (GetFileAttributesA(done.c_str()) != INVALID_FILE_ATTRIBUTES) {
			std::string t = readFile(done);
			return t.empty() ? -1 : atoll(t.c_str());
		}
		Sleep(2);
	}
	return -1;
}

bool sXdeltaFilesMade;

void BM_Xdelta3Encode(benchmark::State &state)
{
	if (GetFileAttributesA(kXdelta) == INVALID_FILE_ATTRIBUTES) {
		state.SkipWithError("xdelta3 is not installed (tools/setup.sh)");
		return;
	}
	const Pair &p = pair();
	std::string dir = workDir();
	if (!sXdeltaFilesMade) {
		CreateDirectoryA(dir.c_str(), nullptr);
		std::string script = "s=$(date +%s%N)\n" + std::string(kXdelta) + " -e -f -s " + dir + "/old " + dir + "/new " +
			dir + "/patch\ne=$(date +%s%N)\necho $((e - s)) > " + dir + "/ns.tmp\nmv " + dir + "/ns.tmp " + dir + "/ns\n";
		if (!writeFile(dir + "/old", p.old.data(), p.old.size()) || !writeFile(dir + "/new", p.nw.data(), p.nw.size()) ||
			!writeFile(dir + "/run.sh", script.data(), script.size())) {
			state.SkipWithError("cannot write the input files");
			return;
		}
		sXdeltaFilesMade = true;
	}
	for (auto _ : state) {
		long long ns = runXdelta(dir);
		if (ns < 0) {
			state.SkipWithError("xdelta3 did not run");
			return;
		}
		state.SetIterationTime((double)ns / 1e9);
	}
	state.counters["patch_bytes"] = (double)fileSize(dir + "/patch");
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)p.nw.size());
}
BENCHMARK(BM_Xdelta3Encode)->UseManualTime()->Unit(benchmark::kMillisecond);

void cleanUp()
{
	if (!sXdeltaFilesMade)
		return;
	std::string dir = workDir();
	for (const char *f : { "/old", "/new", "/patch", "/run.sh", "/ns" })
		DeleteFileA((dir + f).c_str());
	RemoveDirectoryA(dir.c_str());
}

// ---- for scale ------------------------------------------------------------------

void BM_BindiffApplyPatch(benchmark::State &state)
{
	const Pair &p = pair();
	uint8_t *patch = nullptr;
	int size = bindiffCreatePatch(p.old.data(), (int)p.old.size(), p.nw.data(), (int)p.nw.size(), &patch, kBlock);
	for (auto _ : state) {
		uint8_t *out = nullptr;
		int n = bindiffApplyPatch(p.old.data(), (int)p.old.size(), patch, size, &out);
		benchmark::DoNotOptimize(n);
		hkFree(out);
	}
	hkFree(patch);
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)p.nw.size());
}
BENCHMARK(BM_BindiffApplyPatch)->Unit(benchmark::kMillisecond);

void BM_BindiffPatchFromFingerprints(benchmark::State &state)
{
	const Pair &p = pair();
	int count = 0;
	uint32_t *fp = bindiffMakeFingerprints(p.old.data(), (int)p.old.size(), kBlock, &count);
	int size = 0;
	for (auto _ : state) {
		uint8_t *patch = nullptr;
		size = bindiffCreatePatchFromFingerprints(fp, count, p.nw.data(), (int)p.nw.size(), &patch, kBlock);
		hkFree(patch);
	}
	hkFree(fp);
	state.counters["patch_bytes"] = size;
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)p.nw.size());
}
BENCHMARK(BM_BindiffPatchFromFingerprints)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	cleanUp();
	return 0;
}
