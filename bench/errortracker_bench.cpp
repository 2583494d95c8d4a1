// The Razir Oderure client on loopback against a tracker of the library's
// own comm on another thread (it counts the data and answers at once):
// - BM_DumpUpload: an unthrottled dump upload (deflate level 1, gzip
//   wrapper, 16384-byte pieces, one packet each) of a 200 MB file;
// - BM_GzipThenRawTcp: the peer: zlib's gzip stream at level 1 over the
//   same file read in the same pieces, then a plain TCP transfer of the
//   compressed size over loopback to a thread that reads and drops it;
// - BM_ReportRoundTrip: one error report and its answer.
// Items are the file's bytes (uploads) and reports.
#include <winsock2.h>
#include <windows.h>

#include <stdint.h>
#include <string.h>
#include <zlib.h>

#include <vector>

#include <benchmark/benchmark.h>

#include "hk_bench.h"
#include "hk_loopbacksink.h"
#include "errornet.h"
#include "errortracker.h"
#include "filewrapper.h"
#include "netcomm.h"
#include "netlink.h"
#include "netsendthread.h"
#include "packet.h"
#include "sock.h"
#include "superassert.h"
#include "superassertdumps.h"
#include "hk_freeport.h"

extern "C" void hearthkitDoAutoRuns(void);

namespace {

volatile LONG gStop;
volatile LONG gTrackerReady;
int gTrackerPort;
int64_t gDataBytes;

void onTrackerPacket(Packet *pak, int cmd, NetLink *link, void *userData)
{
	(void)userData;
	if (cmd == 10) {
		Packet *out = pktCreate(link, 10);
		pktPutBits(out, 32, 0x5); // a mini dump and the unique id
		pktPutBits(out, 32, 1);
		pktPutBits(out, 32, 7);
		pktSend(&out);
		linkFlush(link); // answers go out at once, as the tracker's do
	} else if (cmd == 12) {
		uint32_t len = pktGetBits(pak, 32);
		gDataBytes += len;
	} else if (cmd == 13) {
		Packet *out = pktCreate(link, 15);
		pktSend(&out);
		linkFlush(link);
	}
}

DWORD WINAPI trackerThread(void *)
{
	NetComm *comm = commCreate(1, 0);
	gTrackerPort = hkFreePort();
	commListen(comm, LINKTYPE_USES_FULL_SENDBUFFER, LINK_NO_COMPRESS, gTrackerPort, onTrackerPacket, NULL, NULL, 0,
		__FILE__, __LINE__);
	InterlockedExchange(&gTrackerReady, 1);
	while (!gStop)
		commMonitor(comm);
	return 0;
}

struct Fixture {
	char path[MAX_PATH];
	int64_t size;
};

// A dump-like file: runs of zeros and repeated records between random bytes.
Fixture &fixture()
{
	static Fixture f;
	if (f.size)
		return f;
	int64_t size = hkBenchN(200, 2) * (int64_t)1024 * 1024;
	char dir[MAX_PATH];
	GetTempPathA(sizeof(dir), dir);
	GetTempFileNameA(dir, "etb", 0, f.path);
	FileWrapper *fw = x_fopen(f.path, "wb");
	std::vector<uint8_t> block(1 << 20);
	uint32_t x = 108;
	for (int64_t done = 0; done < size; done += (int64_t)block.size()) {
		for (size_t i = 0; i < block.size(); i++) {
			x = x * 1103515245u + 12345u;
			size_t zone = (i >> 12) & 3;
			block[i] = zone == 0 ? 0 : zone == 1 ? (uint8_t)(i & 0x3F) : (uint8_t)(x >> 24);
		}
		x_fwrite(block.data(), 1, block.size(), fw);
	}
	x_fclose(fw);
	f.size = size;
	superassertSetMiniDumpName(f.path);
	return f;
}

void startTracker()
{
	static bool started;
	if (started)
		return;
	started = true;
	CreateThread(NULL, 0, trackerThread, NULL, 0, NULL);
	while (!gTrackerReady)
		Sleep(1);
	setErrorTracker("127.0.0.1");
	errorTrackerSetPort(gTrackerPort);
	errorTrackerSetThreading(0);
}

int report()
{
	ErrorData e;
	memset(&e, 0, sizeof(e));
	e.Type = ERRORDATATYPE_CRASH;
	e.ErrorString = (char *)"benchmark report";
	e.ExecutableName = (char *)"bench.exe";
	errorTrackerSendError(&e);
	return errorTrackerGetUniqueID();
}

void BM_DumpUpload(benchmark::State &state)
{
	startTracker();
	Fixture &f = fixture();
	if (report() != 7) {
		state.SkipWithError("no answer from the tracker");
		return;
	}
	for (auto _ : state) {
		int r = errorTrackerSendDump("", "", 1);
		if (r) {
			state.SkipWithError(errorTrackerResultText(r));
			return;
		}
	}
	state.SetBytesProcessed(state.iterations() * f.size);
}
BENCHMARK(BM_DumpUpload)->Unit(benchmark::kMillisecond)->UseRealTime();


void BM_GzipThenRawTcp(benchmark::State &state)
{
	Fixture &f = fixture();
	static unsigned char in[16384], out[16384];
	for (auto _ : state) {
		z_stream z = {};
		deflateInit2(&z, 1, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
		FileWrapper *fw = x_fopen(f.path, "rb");
		int64_t compressed = 0;
		int flush = Z_NO_FLUSH;
		do {
			size_t n = x_fread(in, 1, sizeof(in), fw);
			flush = n ? Z_NO_FLUSH : Z_FINISH;
			z.next_in = in;
			z.avail_in = (uInt)n;
			do {
				z.next_out = out;
				z.avail_out = sizeof(out);
				deflate(&z, flush);
				compressed += (int64_t)(sizeof(out) - z.avail_out);
			} while (z.avail_out == 0);
		} while (flush != Z_FINISH);
		x_fclose(fw);
		deflateEnd(&z);
		hkLoopbackTransfer(compressed);
		benchmark::DoNotOptimize(compressed);
	}
	state.SetBytesProcessed(state.iterations() * f.size);
}
BENCHMARK(BM_GzipThenRawTcp)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReportRoundTrip(benchmark::State &state)
{
	startTracker();
	for (auto _ : state) {
		if (report() != 7) {
			state.SkipWithError("no answer from the tracker");
			return;
		}
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReportRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
	hearthkitDoAutoRuns();
	sockStart();
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	gStop = 1;
	if (fixture().size)
		DeleteFileA(fixture().path);
	return 0;
}
