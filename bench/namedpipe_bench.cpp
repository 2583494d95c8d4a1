// A 100-byte round trip through the pipe client and server, against raw
// overlapped ReadFile/WriteFile on the same kind of pipe pair.
#include "hk_bench.h"

#include <string.h>

#include "earray.h"
#include "namedpipe.h"

namespace {

struct Echo {
	int serverGot = 0, clientGot = 0;
};

void echoServer(const PipeServerMsg *msg)
{
	Echo *e = (Echo *)msg->serverUserPointer;
	if (msg->type == PS_DATA_RECEIVED) {
		e->serverGot++;
		psClientWrite(msg->client, msg->data, msg->length, nullptr);
	}
}

void echoClient(const PipeClientMsg *msg)
{
	if (msg->type == PC_DATA_RECEIVED)
		((Echo *)msg->userPointer)->clientGot++;
}

// One thread plays both ends. The server is created first so that the pipe exists when the client
// connects, and the server then listens until it counts the client as connected.
void BM_PipeRoundTrip_Ours(benchmark::State &state)
{
	Earray_InitSystem();
	Echo e;
	PipeServer *ps = nullptr;
	PipeClient *pc = nullptr;
	psCreate(&ps, "hk_pipe_bench", nullptr, &e, echoServer);
	pcCreate(&pc, &e, echoClient, nullptr);
	pcConnect(pc, "hk_pipe_bench", 2000);
	while (!ps->pscs.connectedCount)
		psListen(ps, 5);
	char msg[100];
	memset(msg, 'm', sizeof(msg));
	for (auto _ : state) {
		int want = e.clientGot + 1;
		// A refused write is tried again after the client has been pumped.
		while (!pcWrite(pc, msg, sizeof(msg), nullptr))
			pcListen(pc, 0);
		// Both ends are pumped with a timeout of 0, because a blocking wait on one would hold up
		// the other, which may have to act next.
		while (e.clientGot < want) {
			psListen(ps, 0);
			pcListen(pc, 0);
		}
	}
	pcDestroy(&pc);
	psDestroy(&ps);
}

void BM_PipeRoundTrip_RawOverlapped(benchmark::State &state)
{
	const wchar_t *name = L"\\\\.\\pipe\\hk_pipe_bench_raw";
	HANDLE server = CreateNamedPipeW(name, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE,
	                                 1, 100000, 100000, 0, NULL);
	HANDLE client = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, NULL);
	DWORD mode = PIPE_READMODE_MESSAGE;
	// A client handle opens in byte-read mode even on a message pipe, so message mode is set
	// explicitly.
	SetNamedPipeHandleState(client, &mode, NULL, NULL);
	HANDLE ev = CreateEventW(NULL, TRUE, FALSE, NULL);
	char msg[100], in[1000];
	memset(msg, 'm', sizeof(msg));
	// Starts an overlapped call and waits for it to finish, so ol can live on the stack and one
	// event serves both directions. It returns the bytes moved, 100 for a full message, which the
	// server side uses as the length to echo.
	auto io = [&](BOOL write, HANDLE h, void *buf, DWORD len) {
		OVERLAPPED ol = {};
		ol.hEvent = ev;
		ResetEvent(ev);
		DWORD n = 0;
		if (write)
			WriteFile(h, buf, len, NULL, &ol);
		else
			ReadFile(h, buf, len, NULL, &ol);
		GetOverlappedResult(h, &ol, &n, TRUE);
		return n;
	};
	for (auto _ : state) {
		io(TRUE, client, msg, sizeof(msg));
		DWORD n = io(FALSE, server, in, sizeof(in));
		io(TRUE, server, in, n);
		benchmark::DoNotOptimize(io(FALSE, client, in, sizeof(in)));
	}
	CloseHandle(ev);
	CloseHandle(client);
	CloseHandle(server);
}

} // namespace

BENCHMARK(BM_PipeRoundTrip_Ours);
BENCHMARK(BM_PipeRoundTrip_RawOverlapped);
BENCHMARK_MAIN();
