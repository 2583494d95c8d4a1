// The reporter's throttled upload and its notifications.
//
// BM_UnthrottledUploadPeer / BM_ThrottledUpload: a 10 MB dump-like file,
// deflated at level 1 in 16384-byte blocks as the uploads do, sent over a
// loopback socket to a peer thread reading at full speed. The throttled row
// first measures for 3 seconds (the first upload), then uploads the dump at
// the rate it set; its counters give the first-3-s throughput, the steady
// throughput and their ratio (the throttle holds half).
//
// BM_NotifyPeersUp / BM_NotifyHostDown: the began notification (two
// ControllerTracker hosts and the launcher) with every peer listening, and
// one ControllerTracker entry whose host refuses.
#include <winsock2.h>
#include <windows.h>

#include "hk_bench.h"

#include <string.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "autorun.h"
#include "harvest.h"
#include "netcomm.h"
#include "netlink.h"
#include "notify.h"
#include "reporteroptions.h"
#include "throttle.h"
#include "hk_deadport.h"

namespace {

const size_t kDumpBytes = 10u << 20;
const int kBlock = 16384;

// Memory-like bytes: runs of zeros, counters and noise.
const std::vector<unsigned char> &dumpBytes()
{
	static std::vector<unsigned char> bytes;
	if (bytes.empty()) {
		bytes.resize(kDumpBytes);
		uint32_t x = 12345;
		for (size_t i = 0; i < bytes.size(); i++) {
			x = x * 1103515245u + 12345u;
			size_t page = i / 4096;
			bytes[i] = page % 3 == 0 ? 0 : page % 3 == 1 ? (unsigned char)(i & 0x3F) : (unsigned char)(x >> 24);
		}
	}
	return bytes;
}

// A loopback connection whose far end a thread reads at full speed.
struct Sink {
	SOCKET listener = INVALID_SOCKET, out = INVALID_SOCKET, in = INVALID_SOCKET;
	HANDLE thread = nullptr;
	static DWORD WINAPI reader(void *p)
	{
		Sink *s = (Sink *)p;
		static char buf[65536];
		while (recv(s->in, buf, sizeof(buf), 0) > 0) {
		}
		return 0;
	}
	Sink()
	{
		WSADATA wsa;
		WSAStartup(MAKEWORD(2, 2), &wsa);
		listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
		sockaddr_in a = {};
		a.sin_family = AF_INET;
		a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		bind(listener, (sockaddr *)&a, sizeof(a));
		int len = sizeof(a);
		getsockname(listener, (sockaddr *)&a, &len);
		listen(listener, 1);
		out = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
		connect(out, (sockaddr *)&a, sizeof(a));
		in = accept(listener, nullptr, nullptr);
		thread = CreateThread(nullptr, 0, reader, this, 0, nullptr);
	}
	~Sink()
	{
		closesocket(out);
		WaitForSingleObject(thread, INFINITE);
		CloseHandle(thread);
		closesocket(in);
		closesocket(listener);
	}
	void send(const unsigned char *p, int n)
	{
		while (n > 0) {
			int k = ::send(out, (const char *)p, n, 0);
			if (k <= 0)
				return;
			p += k;
			n -= k;
		}
	}
};

// Deflates bytes [0, limit) of the dump, cyclically, in 16384-byte reads,
// calling the update callback with the bytes read so far, until stop()
// says so or limit bytes were read. Returns the bytes read.
template <typename Stop> size_t upload(Sink &sink, size_t limit, bool throttled, Stop stop)
{
	const std::vector<unsigned char> &dump = dumpBytes();
	z_stream z = {};
	deflateInit2(&z, 1, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
	static unsigned char outBuf[kBlock];
	size_t done = 0;
	while (done < limit && !stop()) {
		size_t at = done % dump.size();
		size_t n = dump.size() - at < (size_t)kBlock ? dump.size() - at : (size_t)kBlock;
		if (limit - done < n)
			n = limit - done;
		z.next_in = (Bytef *)&dump[at];
		z.avail_in = (uInt)n;
		done += n;
		if (throttled)
			throttleUpdate(done);
		do {
			z.next_out = outBuf;
			z.avail_out = kBlock;
			deflate(&z, Z_NO_FLUSH);
			sink.send(outBuf, kBlock - (int)z.avail_out);
		} while (z.avail_out == 0);
	}
	z.avail_in = 0;
	int r;
	do {
		z.next_out = outBuf;
		z.avail_out = kBlock;
		r = deflate(&z, Z_FINISH);
		sink.send(outBuf, kBlock - (int)z.avail_out);
	} while (r == Z_OK);
	deflateEnd(&z);
	return done;
}

double seconds(LARGE_INTEGER a, LARGE_INTEGER b)
{
	LARGE_INTEGER f;
	QueryPerformanceFrequency(&f);
	return (double)(b.QuadPart - a.QuadPart) / (double)f.QuadPart;
}

void BM_UnthrottledUploadPeer(benchmark::State &state)
{
	Sink sink;
	for (auto _ : state)
		upload(sink, kDumpBytes, false, [] { return false; });
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kDumpBytes);
}
BENCHMARK(BM_UnthrottledUploadPeer)->Unit(benchmark::kMillisecond)->Iterations(hkBenchN(5, 1));

void BM_ThrottledUpload(benchmark::State &state)
{
	gSkipUserInput = 1; // no window to show progress in
	Sink sink;
	double first = 0, steady = 0;
	for (auto _ : state) {
		state.PauseTiming();
		// The first upload: measured for 3 seconds, then the rate is set.
		throttleResetForTest();
		throttleStart((size_t)1 << 31);
		LARGE_INTEGER t0, t1;
		QueryPerformanceCounter(&t0);
		size_t measured = upload(sink, (size_t)1 << 31, true, [] { return throttleState() == THROTTLE_THROTTLING; });
		QueryPerformanceCounter(&t1);
		first = (double)measured / seconds(t0, t1);
		state.ResumeTiming();
		// The dump itself, held to the rate.
		throttleStart(kDumpBytes);
		QueryPerformanceCounter(&t0);
		upload(sink, kDumpBytes, true, [] { return false; });
		QueryPerformanceCounter(&t1);
		steady = (double)kDumpBytes / seconds(t0, t1);
	}
	state.counters["first_MBps"] = first / 1e6;
	state.counters["steady_MBps"] = steady / 1e6;
	state.counters["steady_over_first"] = first > 0 ? steady / first : 0;
	state.counters["rate_set_MBps"] = throttleRate() / 1e6;
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kDumpBytes);
}
BENCHMARK(BM_ThrottledUpload)->Unit(benchmark::kMillisecond)->Iterations(hkBenchN(3, 1));

// ---- notifications -------------------------------------------------------------------

volatile LONG gStopPump;
NetComm *gPeerComm;

DWORD WINAPI pumpPeers(void *)
{
	while (!gStopPump)
		commMonitorWithTimeout(gPeerComm, 1);
	return 0;
}

void ignorePacket(Packet *, int, NetLink *, void *) {}

struct Peers {
	NetListen *trackers[2] = {};
	NetListen *launcher = nullptr;
	HANDLE pump = nullptr;
	explicit Peers(bool withLauncher)
	{
		if (!gPeerComm)
			gPeerComm = commCreate(1, 0);
		for (NetListen *&t : trackers)
			t = commListen(gPeerComm, LINKTYPE_DEFAULT, LINK_NO_COMPRESS, 0, ignorePacket, nullptr, nullptr, 0,
				__FILE__, __LINE__);
		if (withLauncher)
			launcher = commListen(gPeerComm, LINKTYPE_DEFAULT, LINK_NO_COMPRESS, launcherPort(), ignorePacket,
				nullptr, nullptr, 0, __FILE__, __LINE__);
		gStopPump = 0;
		pump = CreateThread(nullptr, 0, pumpPeers, nullptr, 0, nullptr);
	}
	~Peers()
	{
		gStopPump = 1;
		WaitForSingleObject(pump, INFINITE);
		CloseHandle(pump);
	}
	// The port a listen of port 0 got.
	static int boundPort(NetListen *l)
	{
		sockaddr_in a = {};
		int len = sizeof(a);
		getsockname((SOCKET)l->listen_sock, (sockaddr *)&a, &len);
		return ntohs(a.sin_port);
	}
	std::string hosts()
	{
		return "127.0.0.1:" + std::to_string(boundPort(trackers[0])) + ",127.0.0.1:" + std::to_string(boundPort(trackers[1]));
	}
};

void BM_NotifyPeersUp(benchmark::State &state)
{
	gReportMode = REPORT_MODE_DEVELOPER_SERVER;
	static Peers peers(true);
	std::string hosts = peers.hosts();
	for (auto _ : state) {
		notifyControllerTrackers("BenchServer", hosts.c_str());
		NotifyLauncher(LAUNCHER_REPORT_BEGAN);
	}
	gReportMode = REPORT_MODE_CUSTOMER;
}
BENCHMARK(BM_NotifyPeersUp)->Unit(benchmark::kMillisecond)->Iterations(hkBenchN(5, 1));

void BM_NotifyHostDown(benchmark::State &state)
{
	gReportMode = REPORT_MODE_DEVELOPER_SERVER;
	// A port nobody listens on, and nobody else of a parallel run can.
	std::string host = "127.0.0.1:" + std::to_string(hkDeadPort());
	for (auto _ : state)
		NotifyCriticalSystems("BenchServer", host.c_str());
	gReportMode = REPORT_MODE_CUSTOMER;
}
BENCHMARK(BM_NotifyHostDown)->Unit(benchmark::kMillisecond)->Iterations(hkBenchN(5, 1));

} // namespace

int main(int argc, char **argv)
{
	DO_AUTO_RUNS();
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	return 0;
}
