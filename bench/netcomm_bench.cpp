// The comm over loopback sockets in one process:
// - 64 KB packets from a client comm with one send worker thread to a
//   server comm pumped on this thread, against a plain socket pair with a
//   writer thread and a reader on this thread (items are payload bytes);
// - 100-byte packets queued without flushing and flushed every 256, so the
//   send worker coalesces them (items are packets);
// - one pump pass of a server comm holding 1000 idle links (items are
//   passes);
// - the 64 KB packets and the pump pass again on the completion-port path;
// - accepts on the completion-port path (accepts kept posted, raw links)
//   against a plain C accept loop on a listening socket, the same client
//   thread connecting to both (items are accepted connections).
#include <winsock2.h>
#include <windows.h>

#include <stdint.h>
#include <string.h>

#include <vector>

#include <benchmark/benchmark.h>

#include "hk_bench.h"
#include "hk_benchsock.h"
#include "earray.h"
#include "netcomm.h"
#include "netlink.h"
#include "netsendthread.h"
#include "packet.h"
#include "sock.h"

extern "C" void hearthkitDoAutoRuns(void);

namespace {

int64_t gReceived;     // packets
int64_t gReceivedBytes;

void countMsg(Packet *pak, int, NetLink *, void *)
{
	gReceived++;
	// size less idx is the part of the packet not read yet.
	gReceivedBytes += pak->size - pak->idx;
}

// Reads back the port the listening socket is bound to, since the comms here listen with port 0
// and leave the choice to the system. ntohs turns it into host order.
int listenPortOf(NetListen *listen)
{
	sockaddr_in addr;
	int len = sizeof(addr);
	getsockname((SOCKET)listen->listen_sock, (sockaddr *)&addr, &len);
	return ntohs(addr.sin_port);
}

// A server comm (pumped here) and a client comm with `threads` send workers.
struct CommPair {
	NetComm *server = nullptr;
	NetComm *client = nullptr;
	NetListen *listen = nullptr;
	int port = 0;

	// completionPort: both comms on the completion-port path.
	explicit CommPair(int threads, bool completionPort = false)
	{
		sockSetKeepLocalhost(1);
		// The 0 setting is in force just while the two comms are created. It goes back to 1 before
		// the listen, so comms created later are not affected.
		if (completionPort)
			NetSockBsd(0);
		server = commCreate(0, 0);
		client = commCreate(0, threads);
		if (completionPort)
			NetSockBsd(1);
		listen = commListen(server, LINKTYPE_DEFAULT, LINK_NO_COMPRESS, 0, countMsg, NULL, NULL, 0, __FILE__,
			__LINE__);
		port = listenPortOf(listen);
	}
	~CommPair()
	{
		commDestroy(&client);
		commDestroy(&server);
		sockSetKeepLocalhost(0);
	}
	void pump()
	{
		commMonitorWithTimeout(server, 0);
		commMonitorWithTimeout(client, 0);
	}
	// The link may not be connected yet on return; waitConnected has to pump both comms to finish
	// the job.
	NetLink *connect()
	{
		NetLink *link = commConnectEx(client, LINKTYPE_DEFAULT, LINK_NO_COMPRESS, "127.0.0.1", port, countMsg, NULL,
			NULL, 0, NULL, 0, __FILE__, __LINE__);
		return link;
	}
	// Both sides have to agree: n client links connected and n accepted links connected on the
	// listener. With n = 1, up can be 1 while accepted is still 0, so pumping goes on. The
	// accepted count is compared for equality, so links must hold all the links made on this pair.
	// It gives up with false after 200000 passes; from pass 101 on, Sleep(0) offers the processor
	// to other threads.
	bool waitConnected(NetLink **links, int n)
	{
		for (int pass = 0; pass < 200000; pass++) {
			int up = 0;
			for (int i = 0; i < n; i++)
				up += linkConnected(links[i]);
			int accepted = 0;
			for (int i = 0; i < eaSize(&listen->links); i++)
				accepted += linkConnected(listen->links[i]);
			if (up == n && accepted == n)
				return true;
			pump();
			if (pass > 100)
				Sleep(0);
		}
		return false;
	}
};

// range(0) 1: the completion-port path.
void BM_CommPackets64K(benchmark::State &state)
{
	const int size = 64 * 1024;
	const int count = hkBenchN(64, 4);
	CommPair pair(1, state.range(0) != 0);
	NetLink *link = pair.connect();
	if (!link || !pair.waitConnected(&link, 1)) {
		state.SkipWithError("not connected");
		return;
	}
	std::vector<uint8_t> body((size_t)size, 0x5A);
	for (auto _ : state) {
		// Starting again from 0 works because the previous iteration waited until its own packets
		// had all arrived.
		gReceived = 0;
		for (int i = 0; i < count; i++) {
			Packet *pak = pktCreateSize(link, size + 16, 20);
			pktPutBytesRaw(pak, body.data(), size);
			pktSendNoFlush(&pak);
			// Flushes after every fourth packet (i = 3, 7, ...). The server is pumped after each
			// packet, so arriving data is drained while sending goes on.
			if (i % 4 == 3)
				linkFlush(link);
			commMonitorWithTimeout(pair.server, 0);
		}
		// Sends what was queued since the last flush when count is not a multiple of four; without
		// it the wait below might not end.
		linkFlush(link);
		while (gReceived < count)
			commMonitorWithTimeout(pair.server, 0);
	}
	state.SetBytesProcessed(state.iterations() * (int64_t)count * size);
	linkRemove_wReason(&link, "done");
}
BENCHMARK(BM_CommPackets64K)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

struct WriterJob {
	SOCKET s;
	int64_t bytes;
};

// send may take fewer bytes than offered, so left drops by what was taken, and the last call is
// cut to what remains. A failed send ends the loop.
DWORD WINAPI writer(void *arg)
{
	WriterJob *job = (WriterJob *)arg;
	std::vector<char> block(64 * 1024, 0x5A);
	int64_t left = job->bytes;
	while (left > 0) {
		int n = send(job->s, block.data(), (int)(left < (int64_t)block.size() ? left : (int64_t)block.size()), 0);
		if (n <= 0)
			break;
		left -= n;
	}
	return 0;
}

void BM_PeerSocketPair64K(benchmark::State &state)
{
	const int size = 64 * 1024;
	const int count = hkBenchN(64, 4);
	SOCKET a, b;
	hkBenchLoopbackPair(&a, &b);
	std::vector<char> buf(64 * 1024);
	for (auto _ : state) {
		// The thread reads job from this stack, so it must be joined before the iteration ends.
		// Its start and join are part of the measured time.
		WriterJob job = {a, (int64_t)count * size};
		HANDLE thread = CreateThread(NULL, 0, writer, &job, 0, NULL);
		int64_t got = 0;
		while (got < job.bytes) {
			int n = recv(b, buf.data(), (int)buf.size(), 0);
			if (n <= 0)
				break;
			got += n;
		}
		WaitForSingleObject(thread, INFINITE);
		CloseHandle(thread);
	}
	state.SetBytesProcessed(state.iterations() * (int64_t)count * size);
	closesocket(a);
	closesocket(b);
}
BENCHMARK(BM_PeerSocketPair64K)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Comm100BytePackets(benchmark::State &state)
{
	const int count = hkBenchN(20000, 500);
	CommPair pair(1);
	NetLink *link = pair.connect();
	if (!link || !pair.waitConnected(&link, 1)) {
		state.SkipWithError("not connected");
		return;
	}
	uint8_t body[95];
	memset(body, 7, sizeof(body));
	uint32_t writes = 0;
	for (auto _ : state) {
		gReceived = 0;
		for (int i = 0; i < count; i++) {
			Packet *pak = pktCreate(link, 21);
			pktPutBytesRaw(pak, body, (int)sizeof(body));
			pktSendNoFlush(&pak);
			// With 20000 packets this flushes 78 times (i = 255, 511, ...) and leaves 32 packets
			// for the flush after the loop.
			if (i % 256 == 255) {
				linkFlush(link);
				commMonitorWithTimeout(pair.server, 0);
			}
		}
		linkFlush(link);
		while (gReceived < count)
			commMonitorWithTimeout(pair.server, 0);
	}
	// Read while the link still exists. The quotient below uses 1 in place of a zero count to
	// avoid a division by zero.
	writes = link->socket_writes;
	state.SetItemsProcessed(state.iterations() * (int64_t)count);
	state.counters["packets_per_write"] = (double)(state.iterations() * (int64_t)count) / (double)(writes ? writes : 1);
	linkRemove_wReason(&link, "done");
}
BENCHMARK(BM_Comm100BytePackets)->Unit(benchmark::kMillisecond)->UseRealTime();

// range(1) 1: the completion-port path.
void BM_PumpPassIdleLinks(benchmark::State &state)
{
	const int n = (int)state.range(0);
	CommPair pair(1, state.range(1) != 0);
	std::vector<NetLink *> links((size_t)n);
	for (int i = 0; i < n; i++)
		links[(size_t)i] = pair.connect();
	if (!pair.waitConnected(links.data(), n)) {
		state.SkipWithError("not connected");
		return;
	}
	// Just the server comm is pumped and the loop sends nothing, so a pass shows the cost of links
	// at rest.
	for (auto _ : state)
		commMonitorWithTimeout(pair.server, 0);
	state.SetItemsProcessed(state.iterations());
	for (NetLink *&link : links)
		linkRemove_wReason(&link, "done");
}
void pumpPassArgs(benchmark::internal::Benchmark *b)
{
	b->ArgNames({"links", "iocp"});
	for (int64_t n : {20, 1000}) {
		b->Args({n, 0});
		b->Args({n, 1});
		// A smoke run stops after 20 links, giving two runs instead of four.
		if (hkBenchSmoke())
			break;
	}
}
BENCHMARK(BM_PumpPassIdleLinks)
	->Apply(pumpPassArgs)
	->Unit(benchmark::kMillisecond)
	->UseRealTime();

// A thread's job: `count` blocking connects to the port, the sockets kept
// open until the benchmark closes them.
struct ConnectJob {
	int port;
	int count;
	// Filled by the connector thread and read by the benchmark after joining it, so it needs no
	// lock.
	std::vector<SOCKET> socks;
};

DWORD WINAPI connector(void *arg)
{
	ConnectJob *job = (ConnectJob *)arg;
	sockaddr_in addr;
	sockAddrInit(&addr, htonl(INADDR_LOOPBACK), job->port);
	for (int i = 0; i < job->count; i++) {
		SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
		// The first failed connect ends the job early; the benchmark notices because socks then
		// holds fewer than count.
		if (connect(s, (sockaddr *)&addr, sizeof(addr)) != 0) {
			closesocket(s);
			break;
		}
		job->socks.push_back(s);
	}
	return 0;
}

// Clearing matters because the vectors are reused by the next iteration, whose size checks would
// otherwise count sockets already closed.
void closeAll(std::vector<SOCKET> &socks)
{
	for (SOCKET s : socks)
		closesocket(s);
	socks.clear();
}

int gAccepted;

void countAccept(NetLink *, void *)
{
	gAccepted++;
}

// Connections per round: range(0).
void acceptCounts(benchmark::internal::Benchmark *b)
{
	b->ArgNames({"connections"});
	for (int64_t n : {100, 400}) {
		b->Arg(n);
		if (hkBenchSmoke())
			break;
	}
}

void BM_CommIocpAccepts(benchmark::State &state)
{
	const int count = hkBenchSmoke() ? 20 : (int)state.range(0);
	sockSetKeepLocalhost(1);
	NetSockBsd(0);
	NetComm *server = commCreate(0, 0);
	NetSockBsd(1);
	NetListen *listen = commListen(server, LINKTYPE_DEFAULT, LINK_RAW, 0, NULL, countAccept, NULL, 0, __FILE__,
		__LINE__);
	if (!server->completionPort || !listen) {
		state.SkipWithError("no completion-port listen");
		commDestroy(&server);
		return;
	}
	ConnectJob job = {listenPortOf(listen), count, {}};
	for (auto _ : state) {
		gAccepted = 0;
		HANDLE thread = CreateThread(NULL, 0, connector, &job, 0, NULL);
		// The pass limit turns a lost connection into the error below instead of an endless loop.
		for (int pass = 0; gAccepted < count && pass < 10000000; pass++)
			commMonitorWithTimeout(server, 1);
		WaitForSingleObject(thread, INFINITE);
		CloseHandle(thread);
		state.PauseTiming();
		if (gAccepted < count || (int)job.socks.size() < count)
			state.SkipWithError("connections lost");
		closeAll(job.socks);
		// With timing paused, the server is pumped until it has dropped the links of the closed
		// sockets, so the next round starts from an empty list.
		for (int pass = 0; pass < 100000 && eaSize(&listen->links); pass++)
			commMonitorWithTimeout(server, 1);
		state.ResumeTiming();
	}
	state.SetItemsProcessed(state.iterations() * (int64_t)count);
	commDestroy(&server);
	sockSetKeepLocalhost(0);
}
BENCHMARK(BM_CommIocpAccepts)->Apply(acceptCounts)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PeerAcceptLoop(benchmark::State &state)
{
	const int count = hkBenchSmoke() ? 20 : (int)state.range(0);
	sockStart();
	SOCKET l = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
	sockaddr_in addr;
	// Port 0 lets the system pick a free port; getsockname below fetches it for the connector.
	sockAddrInit(&addr, INADDR_ANY, 0);
	bind(l, (sockaddr *)&addr, sizeof(addr));
	listen(l, SOMAXCONN);
	int len = sizeof(addr);
	getsockname(l, (sockaddr *)&addr, &len);
	ConnectJob job = {ntohs(addr.sin_port), count, {}};
	std::vector<SOCKET> accepted;
	for (auto _ : state) {
		HANDLE thread = CreateThread(NULL, 0, connector, &job, 0, NULL);
		while ((int)accepted.size() < count) {
			SOCKET s = accept(l, NULL, NULL);
			if (s == INVALID_SOCKET)
				break;
			accepted.push_back(s);
		}
		WaitForSingleObject(thread, INFINITE);
		CloseHandle(thread);
		state.PauseTiming();
		if ((int)accepted.size() < count || (int)job.socks.size() < count)
			state.SkipWithError("connections lost");
		closeAll(job.socks);
		// The accepted sockets are closed too, as the loop above runs until this vector reaches
		// count and must find it empty next time.
		closeAll(accepted);
		state.ResumeTiming();
	}
	state.SetItemsProcessed(state.iterations() * (int64_t)count);
	closesocket(l);
}
BENCHMARK(BM_PeerAcceptLoop)->Apply(acceptCounts)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

// Written out in place of BENCHMARK_MAIN so that hearthkitDoAutoRuns is called before the
// benchmarks run.
int main(int argc, char **argv)
{
	hearthkitDoAutoRuns();
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}
