// A 256 MB file read through the file server against the same bytes sent
// over a plain TCP socket, both on loopback in one process and both reading
// the file through the file layer on the sending side (items are bytes):
// - the server: fileServerRun on a thread of its own, the client reading
//   16 MiB per netFileRead (four requests of 4 MiB each);
// - the peer: a thread reads the file in 4 MiB blocks into a socket, this
//   thread receives them into a 16 MiB buffer.
#include <winsock2.h>
#include <windows.h>

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "hk_bench.h"
#include "hk_benchsock.h"
#include "fileServer.h"
#include "filewrapper.h"
#include "sock.h"

extern "C" void hearthkitDoAutoRuns(void);

namespace {

const int64_t kChunk = 16 << 20;

int64_t fileSize() { return (int64_t)hkBenchN(256, 4) << 20; }

std::string sourcePath()
{
	char buf[MAX_PATH];
	GetTempPathA(sizeof(buf), buf);
	for (char *p = buf; *p; p++)
		if (*p == '\\')
			*p = '/';
	return std::string(buf) + "fsbench" + std::to_string(GetCurrentProcessId()) + ".bin";
}

// Pseudo-random bytes, written once for both rows.
const std::string &source()
{
	static std::string path;
	if (!path.empty())
		return path;
	path = sourcePath();
	FileWrapper *fw = x_fopen(path.c_str(), "wb");
	std::vector<uint8_t> block(1 << 20);
	uint32_t x = 12345;
	for (int64_t left = fileSize(); left > 0; left -= (int64_t)block.size()) {
		for (uint8_t &b : block) {
			x = x * 1103515245u + 12345u;
			b = (uint8_t)(x >> 24);
		}
		x_fwrite(block.data(), 1, block.size(), fw);
	}
	x_fclose(fw);
	return path;
}

DWORD WINAPI serverThread(void *)
{
	fileServerRun();
	return 0;
}

void BM_FileServerRead(benchmark::State &state)
{
	const std::string &path = source();
	sockSetKeepLocalhost(1);
	int saved = fileServerSetPort(0);
	HANDLE thread = CreateThread(NULL, 0, serverThread, NULL, 0, NULL);
	for (int i = 0; i < 5000 && !fileServerListenPort(); i++)
		Sleep(1);
	fileServerSetPort(fileServerListenPort());
	NetFileClient *c = netFileOpen(("net:/veldane/127.0.0.1/" + path).c_str(), "rb");
	if (!c) {
		state.SkipWithError("no connection");
	} else {
		std::vector<char> buf((size_t)kChunk);
		for (auto _ : state) {
			netFileSeek(c, 0, 0);
			int64_t got = 0;
			while (got < fileSize()) {
				uint32_t n = netFileRead(buf.data(), (uint64_t)kChunk, c);
				if (!n)
					break;
				got += n;
			}
			if (got != fileSize())
				state.SkipWithError("short read");
		}
		netFileClose(c);
	}
	state.SetBytesProcessed(state.iterations() * fileSize());
	fileServerStop();
	WaitForSingleObject(thread, INFINITE);
	CloseHandle(thread);
	fileServerSetPort(saved);
	sockSetKeepLocalhost(0);
}
BENCHMARK(BM_FileServerRead)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawTcpRead(benchmark::State &state)
{
	const std::string &path = source();
	SOCKET a, b;
	hkBenchLoopbackPair(&a, &b);
	std::vector<char> buf((size_t)kChunk);
	for (auto _ : state) {
		HkBenchFileSend job = {a, path.c_str(), (size_t)4 << 20};
		HANDLE thread = CreateThread(NULL, 0, hkBenchSendFile, &job, 0, NULL);
		int64_t got = 0;
		while (got < fileSize()) {
			int n = recv(b, buf.data(), (int)buf.size(), 0);
			if (n <= 0)
				break;
			got += n;
		}
		WaitForSingleObject(thread, INFINITE);
		CloseHandle(thread);
	}
	state.SetBytesProcessed(state.iterations() * fileSize());
	closesocket(a);
	closesocket(b);
}
BENCHMARK(BM_RawTcpRead)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
	hearthkitDoAutoRuns();
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	DeleteFileA(sourcePath().c_str());
	return 0;
}
