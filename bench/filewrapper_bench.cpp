// The x_f calls beside their peers in one run:
// - sequential writes and reads of 256 MB (1 MB in the smoke pass) in 64 KB
//   pieces through x_fwrite / x_fread, on a Win32 handle ("wb", "rb") and on
//   the library's run-time stream ("!wb", "!rb"), against WriteFile /
//   ReadFile with the same piece size;
// - many short lines through x_fgets on a text stream ("r") against glibc's
//   fgets of the same file opened by its Unix path.
// Bytes per second (of wall time) are the rows' counters; ratios are peer
// time / our time.
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

#include "hk_bench.h"

#include "filewrapper.h"

namespace {

const size_t kPiece = 65536;

std::string tempPath(const char *name)
{
	char dir[MAX_PATH];
	GetTempPathA(MAX_PATH, dir);
	return std::string(dir) + "hk_fwbench_" + std::to_string(GetCurrentProcessId()) + "_" + name;
}

int64_t totalBytes()
{
	return (int64_t)hkBenchN(256, 1) << 20;
}

std::vector<char> &piece()
{
	static std::vector<char> p(kPiece);
	for (size_t i = 0; i < kPiece; i++)
		p[i] = (char)(i * 31 + 7);
	return p;
}

// A file of the benchmark's total size, written once.
const std::string &dataFile()
{
	static std::string path;
	if (path.empty()) {
		path = tempPath("data.bin");
		HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
		for (int64_t done = 0; done < totalBytes(); done += kPiece) {
			DWORD n = 0;
			WriteFile(h, piece().data(), (DWORD)kPiece, &n, NULL);
		}
		CloseHandle(h);
	}
	return path;
}

void BM_WriteFile(benchmark::State &state)
{
	std::string path = tempPath("w32.bin");
	for (auto _ : state) {
		HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS, 0, NULL);
		for (int64_t done = 0; done < totalBytes(); done += kPiece) {
			DWORD n = 0;
			WriteFile(h, piece().data(), (DWORD)kPiece, &n, NULL);
		}
		CloseHandle(h);
	}
	state.SetBytesProcessed(state.iterations() * totalBytes());
	DeleteFileA(path.c_str());
}

void xfWrite(benchmark::State &state, const char *mode)
{
	std::string path = tempPath("xf.bin");
	for (auto _ : state) {
		FileWrapper *f = x_fopen(path.c_str(), mode);
		for (int64_t done = 0; done < totalBytes(); done += kPiece)
			x_fwrite(piece().data(), 1, kPiece, f);
		x_fclose(f);
	}
	state.SetBytesProcessed(state.iterations() * totalBytes());
	DeleteFileA(path.c_str());
}

void BM_XfWrite_Win32(benchmark::State &state)
{
	xfWrite(state, "wb");
}

void BM_XfWrite_Stream(benchmark::State &state)
{
	xfWrite(state, "!wb");
}

void BM_ReadFile(benchmark::State &state)
{
	const std::string &path = dataFile();
	std::vector<char> buf(kPiece);
	for (auto _ : state) {
		HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
		DWORD n = 0;
		while (ReadFile(h, buf.data(), (DWORD)kPiece, &n, NULL) && n)
			benchmark::DoNotOptimize(buf[0]);
		CloseHandle(h);
	}
	state.SetBytesProcessed(state.iterations() * totalBytes());
}

void xfRead(benchmark::State &state, const char *mode)
{
	const std::string &path = dataFile();
	std::vector<char> buf(kPiece);
	for (auto _ : state) {
		FileWrapper *f = x_fopen(path.c_str(), mode);
		while (x_fread(buf.data(), 1, kPiece, f) == kPiece)
			benchmark::DoNotOptimize(buf[0]);
		x_fclose(f);
	}
	state.SetBytesProcessed(state.iterations() * totalBytes());
}

void BM_XfRead_Win32(benchmark::State &state)
{
	xfRead(state, "rb");
}

void BM_XfRead_Stream(benchmark::State &state)
{
	xfRead(state, "!rb");
}

// Lines of 10 to 70 characters, CR LF ends (as the text files of a Windows
// program are).
const std::string &linesFile(int64_t *bytes)
{
	static std::string path;
	static int64_t size;
	if (path.empty()) {
		path = tempPath("lines.txt");
		std::string text;
		unsigned seed = 7;
		int lines = hkBenchN(400000, 5000);
		for (int i = 0; i < lines; i++) {
			seed = seed * 1103515245u + 12345u;
			text.append(10 + (seed >> 16) % 61, (char)('a' + i % 26));
			text += "\r\n";
		}
		HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
		DWORD n = 0;
		WriteFile(h, text.data(), (DWORD)text.size(), &n, NULL);
		CloseHandle(h);
		size = (int64_t)text.size();
	}
	*bytes = size;
	return path;
}

void BM_XfGets(benchmark::State &state)
{
	int64_t bytes;
	const std::string &path = linesFile(&bytes);
	char line[256];
	for (auto _ : state) {
		FileWrapper *f = x_fopen(path.c_str(), "r");
		while (x_fgets(line, sizeof(line), f))
			benchmark::DoNotOptimize(line[0]);
		x_fclose(f);
	}
	state.SetBytesProcessed(state.iterations() * bytes);
}

// The Unix path of a DOS path, from Wine's kernel32.
std::string unixPath(const std::string &dos)
{
	typedef char *(CDECL * ToUnix)(LPCWSTR);
	ToUnix toUnix = (ToUnix)(void *)GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name");
	if (!toUnix)
		return dos;
	std::wstring w(dos.begin(), dos.end());
	char *u = toUnix(w.c_str());
	std::string out = u ? u : dos;
	if (u)
		HeapFree(GetProcessHeap(), 0, u);
	return out;
}

void BM_GlibcFgets(benchmark::State &state)
{
	int64_t bytes;
	std::string path = unixPath(linesFile(&bytes));
	char line[256];
	for (auto _ : state) {
		FILE *f = fopen(path.c_str(), "r");
		if (!f) {
			state.SkipWithError("the Unix path does not open");
			break;
		}
		while (fgets(line, sizeof(line), f))
			benchmark::DoNotOptimize(line[0]);
		fclose(f);
	}
	state.SetBytesProcessed(state.iterations() * bytes);
}

} // namespace

BENCHMARK(BM_WriteFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_XfWrite_Win32)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_XfWrite_Stream)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_XfRead_Win32)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_XfRead_Stream)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GlibcFgets)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_XfGets)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	DeleteFileA(dataFile().c_str());
	int64_t bytes;
	DeleteFileA(linesFile(&bytes).c_str());
	benchmark::Shutdown();
	return 0;
}
