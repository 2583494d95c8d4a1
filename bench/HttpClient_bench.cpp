// Small GETs to the local HTTP origin server of tools/peers/httppeer.py
// (one new connection each, closed after the response): httpGet against a
// plain blocking Winsock client that sends the same request and reads to the
// close. The figure against curl in a shell loop is taken beside it by hand
// (see the issue note). Needs the CTest fixture "httppeer" (its port file).
#include <winsock2.h>
#include <windows.h>

#include "hk_bench.h"

#include <string.h>

#include <string>

#include "HttpClient.h"
#include "estring.h"
#include "../tests/support/hk_httppeer.h"

extern "C" void hearthkitDoAutoRuns(void);

namespace {

void setUp()
{
	static bool done;
	if (!done) {
		done = true;
		hearthkitDoAutoRuns();
		WSADATA wsa;
		WSAStartup(MAKEWORD(2, 2), &wsa);
	}
}

void BM_HttpGet(benchmark::State &state)
{
	setUp();
	int port = hkHttpPeer().originPort;
	if (!port) {
		state.SkipWithError("no HTTP peer (httppeer.ports)");
		return;
	}
	std::string url = "127.0.0.1:" + std::to_string(port) + "/len/ok";
	char *body = NULL;
	int gets = hkBenchN(1000, 3);
	for (auto _ : state) {
		for (int i = 0; i < gets; i++)
			if (httpGet(url.c_str(), &body) != 200) {
				state.SkipWithError("GET failed");
				break;
			}
	}
	estrDestroy(&body);
	state.counters["gets"] = gets;
}
BENCHMARK(BM_HttpGet)->Unit(benchmark::kMillisecond)->Iterations(1);

// The peer: connect, send, read to the close, one blocking socket a GET.
void BM_PlainSocketGet(benchmark::State &state)
{
	setUp();
	int port = hkHttpPeer().originPort;
	if (!port) {
		state.SkipWithError("no HTTP peer (httppeer.ports)");
		return;
	}
	std::string req = "GET /len/ok HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
	int gets = hkBenchN(1000, 3);
	for (auto _ : state) {
		for (int i = 0; i < gets; i++) {
			SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
			sockaddr_in addr = {};
			addr.sin_family = AF_INET;
			addr.sin_port = htons((u_short)port);
			addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
			if (connect(s, (sockaddr *)&addr, sizeof(addr)) != 0) {
				closesocket(s);
				state.SkipWithError("connect failed");
				break;
			}
			send(s, req.data(), (int)req.size(), 0);
			char buf[512];
			while (recv(s, buf, sizeof(buf), 0) > 0) {
			}
			closesocket(s);
		}
	}
	state.counters["gets"] = gets;
}
BENCHMARK(BM_PlainSocketGet)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
