// TLS echo throughput over loopback, TLS 1.2 with ECDHE-RSA-AES128-GCM-SHA256
// on both sides and the same client (OpenSSL over a Winsock socket in this
// process): our echo server (the TlsStartEchoServer command, on its thread
// here) against `openssl s_server -rev`, which sends every line back
// reversed, so the traffic is lines of 16000 bytes. The peer is started on
// the host by tools/peers/tlsbench.py (its port in HK_TLS_PEER_PORT); without
// it the peer row is skipped. Ratio = peer time / our time.
#include <winsock2.h>
#include <windows.h>

#include "hk_bench.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "cmdread.h"
#include "tlsossl.h"
#include "../tests/support/hk_tlscert.h"

extern "C" void hearthkitDoAutoRuns(void);

namespace {

const char *const kCipher = "ECDHE-RSA-AES128-GCM-SHA256";

// A port free on every local address now: other build trees on this machine
// run the same benchmark at the same time.
int freePort()
{
	SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
	sockaddr_in a = {};
	a.sin_family = AF_INET;
	int len = sizeof(a);
	int port = 0;
	if (s != INVALID_SOCKET && !bind(s, (sockaddr *)&a, sizeof(a)) && !getsockname(s, (sockaddr *)&a, &len))
		port = ntohs(a.sin_port);
	if (s != INVALID_SOCKET)
		closesocket(s);
	return port;
}

int ourPort()
{
	static int port;
	if (!port) {
		hearthkitDoAutoRuns();
		WSADATA wsa;
		WSAStartup(MAKEWORD(2, 2), &wsa);
		static HkTestCertificate cert("CN=hk-tlsecho-bench, O=Hearthkit Tests");
		int chosen = freePort();
		if (!chosen || !cert.ok() || !cmdParsefNoLevel("TlsStartEchoServer hk-tlsecho-bench %d", chosen))
			return port = -1;
		Sleep(300); // the server thread reaches its listen
		port = chosen;
	}
	return port;
}

int peerPort()
{
	char text[16];
	DWORD n = GetEnvironmentVariableA("HK_TLS_PEER_PORT", text, sizeof(text));
	return n && n < sizeof(text) ? atoi(text) : 0;
}

struct Client {
	SOCKET sock = INVALID_SOCKET;
	TlsOsslServer *ctx = nullptr;
	TlsOsslConn *conn = nullptr;
	std::vector<char> buf = std::vector<char>(1 << 16);

	~Client()
	{
		tlsOsslConnFree(conn);
		tlsOsslServerFree(ctx);
		if (sock != INVALID_SOCKET)
			closesocket(sock);
	}
	bool flush()
	{
		int n;
		while ((n = tlsOsslTakeOutput(conn, buf.data(), (int)buf.size())) > 0)
			for (int off = 0; off < n;) {
				int sent = send(sock, buf.data() + off, n - off, 0);
				if (sent <= 0)
					return false;
				off += sent;
			}
		return true;
	}
	bool receive()
	{
		int got = recv(sock, buf.data(), (int)buf.size(), 0);
		if (got <= 0)
			return false;
		tlsOsslFeed(conn, buf.data(), got);
		return true;
	}
	bool connect(int port)
	{
		ctx = tlsOsslClientCreate(TLS_OSSL_TLS12, kCipher);
		conn = tlsOsslConnCreate(ctx);
		sock = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
		sockaddr_in addr = {};
		addr.sin_family = AF_INET;
		addr.sin_port = htons((u_short)port);
		addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		if (::connect(sock, (sockaddr *)&addr, sizeof(addr)) != 0)
			return false;
		BOOL on = TRUE;
		setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, (const char *)&on, sizeof(on));
		for (int i = 0; i < 20; i++) {
			int r = tlsOsslHandshake(conn);
			if (!flush() || r < 0)
				return false;
			if (r == TLS_OSSL_OK)
				return true;
			if (!receive())
				return false;
		}
		return false;
	}
	// Sends the message and reads as many plaintext bytes back.
	bool round(const std::string &message, std::vector<char> &back)
	{
		for (size_t i = 0; i < message.size(); i += 16384) {
			size_t n = message.size() - i < 16384 ? message.size() - i : 16384;
			if (tlsOsslWrite(conn, message.data() + i, (int)n) != TLS_OSSL_OK)
				return false;
		}
		if (!flush())
			return false;
		size_t have = 0;
		while (have < message.size()) {
			int got = 0;
			if (tlsOsslRead(conn, back.data() + have, (int)(back.size() - have), &got) < 0)
				return false;
			have += (size_t)got;
			if (have < message.size() && !receive())
				return false;
		}
		return true;
	}
};

std::string lines(size_t total)
{
	std::string s(total, 'x');
	for (size_t i = 0; i < total; i++)
		s[i] = (i % 16001 == 16000) ? '\n' : (char)('a' + i % 23);
	s[total - 1] = '\n';
	return s;
}

void runEcho(benchmark::State &state, int port)
{
	if (port <= 0) {
		state.SkipWithError(port < 0 ? "our echo server did not start" : "no peer (HK_TLS_PEER_PORT)");
		return;
	}
	Client client;
	if (!client.connect(port)) {
		state.SkipWithError("no TLS connection");
		return;
	}
	std::string message = lines((size_t)state.range(0));
	std::vector<char> back(message.size() + 16384);
	for (auto _ : state) {
		if (!client.round(message, back)) {
			state.SkipWithError("echo failed");
			return;
		}
	}
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)message.size() * 2);
}

void BM_TlsEcho_Ours(benchmark::State &state) { runEcho(state, ourPort()); }
void BM_TlsEcho_OpensslServer(benchmark::State &state) { runEcho(state, peerPort()); }

} // namespace

BENCHMARK(BM_TlsEcho_Ours)->Arg(16001 * 4)->Arg(16001 * 16)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TlsEcho_OpensslServer)->Arg(16001 * 4)->Arg(16001 * 16)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
