// A file copied over a link against the same file copied over a plain TCP
// socket, both on loopback in one process and both reading the source and
// writing the copy through the file layer (items are file bytes):
// - the link: a managed send at unlimited bytes per tick from a client comm
//   with one send worker to a server comm pumped on this thread, which
//   writes it below its receive root;
// - the peer: a writer thread reads the file in 64 KB blocks into a socket,
//   this thread receives them and writes the copy.
#include <winsock2.h>
#include <windows.h>

#include <limits.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "hk_bench.h"
#include "hk_benchsock.h"
#include "earray.h"
#include "filewrapper.h"
#include "netFileSendingMode.h"
#include "netcomm.h"
#include "netlink.h"
#include "netsendthread.h"
#include "packet.h"
#include "sock.h"

extern "C" void hearthkitDoAutoRuns(void);

namespace {

std::string tempDir()
{
	char buf[MAX_PATH];
	GetTempPathA(sizeof(buf), buf);
	std::string dir = std::string(buf) + "lfsmbench" + std::to_string(GetCurrentProcessId()) + "/";
	CreateDirectoryA(dir.c_str(), NULL);
	return dir;
}

// The source file (pseudo-random bytes, so that nothing compresses it).
std::string makeSource(const std::string &dir, int64_t size)
{
	std::string path = dir + "source.bin";
	FileWrapper *fw = x_fopen(path.c_str(), "wb");
	std::vector<uint8_t> block(65536);
	uint32_t x = 12345;
	for (int64_t left = size; left > 0;) {
		for (uint8_t &b : block) {
			x = x * 1103515245u + 12345u;
			b = (uint8_t)(x >> 24);
		}
		int n = left < (int64_t)block.size() ? (int)left : (int)block.size();
		x_fwrite(block.data(), 1, (size_t)n, fw);
		left -= n;
	}
	x_fclose(fw);
	return path;
}

int gCopies;
void copied(int, const char *) { gCopies++; }
int gFailed;
void failed(const char *, const char *, void *) { gFailed = 1; }

void serverMsg(Packet *pak, int cmd, NetLink *link, void *)
{
	linkFileSendingMode_HandlePacket(link, cmd, pak);
}
void serverConnect(NetLink *link, void *root)
{
	(void)root;
	linkFileSendingMode_InitReceiving(link, NULL);
	linkFileSendingMode_RegisterCommand(link, 7, (tempDir() + "in").c_str(), copied);
}

int listenPortOf(NetListen *listen)
{
	sockaddr_in addr;
	int len = sizeof(addr);
	getsockname((SOCKET)listen->listen_sock, (sockaddr *)&addr, &len);
	return ntohs(addr.sin_port);
}

void BM_LinkFileCopy(benchmark::State &state)
{
	const int64_t size = hkBenchN(32, 1) * 1024 * 1024;
	std::string dir = tempDir();
	std::string source = makeSource(dir, size);
	sockSetKeepLocalhost(1);
	NetComm *server = commCreate(0, 0);
	NetComm *client = commCreate(0, 1);
	NetListen *listen = commListen(server, LINKTYPE_DEFAULT, LINK_NO_COMPRESS, 0, serverMsg, serverConnect, NULL, 0,
		__FILE__, __LINE__);
	NetLink *link = commConnectEx(client, LINKTYPE_DEFAULT, LINK_NO_COMPRESS, "127.0.0.1", listenPortOf(listen),
		serverMsg, NULL, NULL, 0, NULL, 0, __FILE__, __LINE__);
	for (int pass = 0; pass < 200000 && !(linkConnected(link) && eaSize(&listen->links) && linkConnected(listen->links[0])); pass++) {
		commMonitorWithTimeout(server, 0);
		commMonitorWithTimeout(client, 0);
	}
	if (!linkConnected(link)) {
		state.SkipWithError("not connected");
		return;
	}
	linkFileSendingMode_InitSending(link);
	for (auto _ : state) {
		gCopies = 0;
		linkFileSendingMode_SendManagedFile(link, 7, 0, source.c_str(), "copy.bin", INT_MAX, failed, NULL, NULL, NULL,
			NULL);
		while (!gCopies && !gFailed) {
			linkFileSendingMode_Tick(link);
			linkFlush(link);
			commMonitorWithTimeout(server, 0);
			commMonitorWithTimeout(client, 0);
		}
	}
	if (gFailed)
		state.SkipWithError("the send failed");
	state.SetBytesProcessed(state.iterations() * size);
	linkRemove_wReason(&link, "done");
	commDestroy(&client);
	commDestroy(&server);
	sockSetKeepLocalhost(0);
	DeleteFileA((dir + "in/copy.bin").c_str());
	RemoveDirectoryA((dir + "in").c_str());
	DeleteFileA(source.c_str());
	RemoveDirectoryA(dir.c_str());
}
BENCHMARK(BM_LinkFileCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PeerTcpFileCopy(benchmark::State &state)
{
	const int64_t size = hkBenchN(32, 1) * 1024 * 1024;
	std::string dir = tempDir();
	std::string source = makeSource(dir, size);
	std::string copy = dir + "peercopy.bin";
	SOCKET a, b;
	hkBenchLoopbackPair(&a, &b);
	std::vector<char> buf(64 * 1024);
	for (auto _ : state) {
		HkBenchFileSend job = {a, source.c_str(), 64 * 1024};
		HANDLE thread = CreateThread(NULL, 0, hkBenchSendFile, &job, 0, NULL);
		FileWrapper *out = x_fopen(copy.c_str(), "wb");
		int64_t got = 0;
		while (got < size) {
			int n = recv(b, buf.data(), (int)buf.size(), 0);
			if (n <= 0)
				break;
			x_fwrite(buf.data(), 1, (size_t)n, out);
			got += n;
		}
		x_fclose(out);
		WaitForSingleObject(thread, INFINITE);
		CloseHandle(thread);
	}
	state.SetBytesProcessed(state.iterations() * size);
	closesocket(a);
	closesocket(b);
	DeleteFileA(copy.c_str());
	DeleteFileA(source.c_str());
	RemoveDirectoryA(dir.c_str());
}
BENCHMARK(BM_PeerTcpFileCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
	hearthkitDoAutoRuns();
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}
