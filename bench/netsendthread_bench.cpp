// Link framing throughput against plain loops doing the least of the same
// work, on the same bytes:
// - CRC framing: our frame (the packet's body copied in, framed with the
//   Adler-32 and sequence id) and the receiver's split and check of the
//   same frames, against memcpy plus zlib's adler32 of each body;
// - Compress at level 4: our frame through the link's deflate stream with a
//   sync flush per packet, against deflate level 4 with Z_SYNC_FLUSH per
//   1 KB packet in a plain C loop.
// Items are payload bytes.
#include <stdint.h>
#include <string.h>
#include <zlib.h>

#include <vector>

#include <benchmark/benchmark.h>

#include "hk_bench.h"
#include "crypt.h"
#include "linkcodec.h"
#include "nethandshake.h"
#include "netlink.h"
#include "netreceive.h"
#include "netsendthread.h"
#include "packet.h"

// Times link framing, frame receiving, Adler-32 and sync-flushed deflate over one repeatable
// payload, cut into kPacket pieces. The sending benchmarks push each piece through a single reused
// packet on a link that makeLink sets up without a handshake. BM_ReceiveCrc frames the payload
// once through frameAll and then replays the wire bytes into linkCodecReceive, with countFrames
// checking that none went missing. The peer benchmarks run zlib directly over the same pieces, so
// throughput compares pair by pair. main performs the auto-runs before the benchmarks start.
extern "C" void hearthkitDoAutoRuns(void);

namespace {

const int kPacket = 1024;

// Sets the payload size of every benchmark here, and BM_ReceiveCrc also checks its frame total
// against it. A count of 4096 gives 4096 * 1024 = 4,194,304 payload bytes per iteration.
int packetCount()
{
	return hkBenchN(4096, 16);
}

// Payload that compresses about as well as game messages do: words, ids
// and small numbers.
std::vector<uint8_t> payload(int bytes)
{
	static const char *const words[] = {"entity", "pos", "hp", "state", "target", "zone", "item", "flags"};
	std::vector<uint8_t> out;
	// The fixed seed makes each call return the same bytes, so the benchmarks work on equal data.
	uint32_t x = 12345;
	while ((int)out.size() < bytes) {
		// The 32-bit product wraps by design. Bits 16 to 18 pick the word, and all four bytes of x
		// follow it, low byte first.
		x = x * 1103515245u + 12345u;
		const char *w = words[(x >> 16) % 8];
		out.insert(out.end(), w, w + strlen(w));
		for (int i = 0; i < 4; i++)
			out.push_back((uint8_t)(x >> (8 * i)));
	}
	// A round adds 6 to 10 bytes, so the last one can overshoot by up to 9. The cut matters:
	// callers step by kPacket and read a full kPacket each time, with no test for a short tail.
	out.resize((size_t)bytes);
	return out;
}

// Fills in by hand what a live connection would have: the flags and the connected mark. The flags
// are stored before compression is set up. The caller owns the link and gives it back through
// linkRemove_wReason.
NetLink *makeLink(int flags)
{
	NetLink *link = linkCreate((uintptr_t)-1, NULL, LINKTYPE_DEFAULT, __FILE__, __LINE__);
	link->flags = flags;
	link->connected = 1;
	if (flags & LINK_COMPRESS)
		linkInitCompression(link);
	return link;
}

// Frames every packet of the data; the wire bytes go to wire.
void frameAll(NetLink *link, Packet *pak, const std::vector<uint8_t> &data, std::vector<uint8_t> *wire)
{
	wire->clear();
	for (size_t off = 0; off < data.size(); off += kPacket) {
		pak->size = 4;
		pak->data[4] = 7; // the command
		// The packet is reused, so its size goes back to just past the command byte at data[4].
		// The body then lands at offset 5, over the previous one.
		pak->size = 5;
		pktPutBytesRaw(pak, data.data() + off, kPacket);
		pktSendThreadFrame(pak);
		// Framing updates pak->size, so it is read again here to copy the finished frame and not
		// just the body.
		wire->insert(wire->end(), pak->data, pak->data + pak->size);
	}
}

void BM_FrameCrc(benchmark::State &state)
{
	std::vector<uint8_t> data = payload(packetCount() * kPacket);
	NetLink *link = makeLink(LINK_CRC);
	Packet *pak = pktCreateSize(link, 4 * kPacket, 7);
	for (auto _ : state) {
		for (size_t off = 0; off < data.size(); off += kPacket) {
			// Without this rewind the bodies would pile up: the packet is created for 4 * 1024
			// bytes and each round appends 1024.
			pak->size = 5;
			pktPutBytesRaw(pak, data.data() + off, kPacket);
			pktSendThreadFrame(pak);
		}
		benchmark::DoNotOptimize(pak->data[4]);
	}
	state.SetBytesProcessed(state.iterations() * (int64_t)data.size());
	// The packet was created on this link, so it is freed before the link is removed.
	pktFree(&pak);
	linkRemove_wReason(&link, "bench");
}
BENCHMARK(BM_FrameCrc)->Unit(benchmark::kMicrosecond);

int countFrames(NetLink *, Packet *, int, void *userData)
{
	++*(int *)userData;
	return 1;
}

// Framing happens once, before the timed loop. Every iteration replays the same wire bytes,
// sequence ids included, so each one needs a receiving link that has taken no frames yet. Creating
// and removing that link is kept off the clock.
void BM_ReceiveCrc(benchmark::State &state)
{
	std::vector<uint8_t> data = payload(packetCount() * kPacket);
	NetLink *tx = makeLink(LINK_CRC);
	Packet *pak = pktCreateSize(tx, 4 * kPacket, 7);
	std::vector<uint8_t> wire;
	frameAll(tx, pak, data, &wire);
	const int read = 16384;
	int frames = 0;
	for (auto _ : state) {
		state.PauseTiming();
		NetLink *rx = makeLink(LINK_CRC);
		state.ResumeTiming();
		for (size_t off = 0; off < wire.size(); off += read) {
			// Pieces are cut without regard to frame borders, so a frame may start in one and end
			// in the next. The last piece is the remainder: 20000 wire bytes would go in as 16384
			// and then 3616.
			int n = (int)(wire.size() - off < (size_t)read ? wire.size() - off : read);
			linkCodecReceive(rx, wire.data() + off, n, countFrames, &frames);
		}
		state.PauseTiming();
		linkRemove_wReason(&rx, "bench");
		state.ResumeTiming();
	}
	// The counter runs across all iterations: 10 iterations of 4096 packets must give 40960
	// frames.
	if (frames != (int)(state.iterations() * packetCount()))
		state.SkipWithError("frames lost");
	state.SetBytesProcessed(state.iterations() * (int64_t)data.size());
	pktFree(&pak);
	linkRemove_wReason(&tx, "bench");
}
BENCHMARK(BM_ReceiveCrc)->Unit(benchmark::kMicrosecond);

void BM_PeerMemcpyAdler(benchmark::State &state)
{
	std::vector<uint8_t> data = payload(packetCount() * kPacket);
	uint8_t *out = new uint8_t[kPacket + 64];
	uLong sum = 0;
	for (auto _ : state) {
		for (size_t off = 0; off < data.size(); off += kPacket) {
			memcpy(out, data.data() + off, kPacket);
			// 1 is the Adler-32 starting value. Adding up the sums gives the loop a result that
			// has to be computed; unsigned wrap does no harm.
			sum += adler32(1, out, kPacket);
		}
		benchmark::DoNotOptimize(sum);
	}
	state.SetBytesProcessed(state.iterations() * (int64_t)data.size());
	delete[] out;
}
BENCHMARK(BM_PeerMemcpyAdler)->Unit(benchmark::kMicrosecond);

// Same loop as BM_AdlerZlib with only the checksum routine changed, and no copy, so the two differ
// by the routine alone.
void BM_AdlerOurs(benchmark::State &state)
{
	std::vector<uint8_t> data = payload(packetCount() * kPacket);
	uint32_t sum = 0;
	for (auto _ : state) {
		for (size_t off = 0; off < data.size(); off += kPacket)
			sum += cryptAdler32(data.data() + off, kPacket);
		benchmark::DoNotOptimize(sum);
	}
	state.SetBytesProcessed(state.iterations() * (int64_t)data.size());
}
BENCHMARK(BM_AdlerOurs)->Unit(benchmark::kMicrosecond);

void BM_AdlerZlib(benchmark::State &state)
{
	std::vector<uint8_t> data = payload(packetCount() * kPacket);
	uLong sum = 0;
	for (auto _ : state) {
		for (size_t off = 0; off < data.size(); off += kPacket)
			sum += adler32(1, data.data() + off, kPacket);
		benchmark::DoNotOptimize(sum);
	}
	state.SetBytesProcessed(state.iterations() * (int64_t)data.size());
}
BENCHMARK(BM_AdlerZlib)->Unit(benchmark::kMicrosecond);

void BM_FrameCompress(benchmark::State &state)
{
	std::vector<uint8_t> data = payload(packetCount() * kPacket);
	NetLink *link = makeLink(LINK_COMPRESS);
	Packet *pak = pktCreateSize(link, 4 * kPacket, 7);
	int64_t wire = 0;
	for (auto _ : state) {
		for (size_t off = 0; off < data.size(); off += kPacket) {
			pak->size = 5;
			pktPutBytesRaw(pak, data.data() + off, kPacket);
			pktSendThreadFrame(pak);
			// Adds the size after framing, so the ratio covers the whole frame. 256 wire bytes for
			// a 1024-byte body would count as 0.25.
			wire += pak->size;
		}
	}
	state.SetBytesProcessed(state.iterations() * (int64_t)data.size());
	state.counters["ratio"] = (double)wire / (double)(state.iterations() * (int64_t)data.size());
	pktFree(&pak);
	linkRemove_wReason(&link, "bench");
}
BENCHMARK(BM_FrameCompress)->Unit(benchmark::kMicrosecond);

void BM_PeerDeflateSyncFlush(benchmark::State &state)
{
	std::vector<uint8_t> data = payload(packetCount() * kPacket);
	z_stream z;
	// Zeroed allocator fields make deflateInit use zlib's default allocation.
	memset(&z, 0, sizeof(z));
	deflateInit(&z, 4);
	// 2176 bytes leave room for a 1024-byte piece that does not shrink plus the flush marker. The
	// single deflate call per piece relies on this, since a full output buffer would require
	// further calls.
	uint8_t out[2 * kPacket + 128];
	int64_t wire = 0;
	for (auto _ : state) {
		for (size_t off = 0; off < data.size(); off += kPacket) {
			z.next_in = (Bytef *)data.data() + off;
			z.avail_in = kPacket;
			z.next_out = out;
			z.avail_out = sizeof(out);
			// A sync flush ends the output on a byte border but keeps the history, so later pieces
			// can still refer back to earlier ones. The stream therefore lives through all
			// iterations.
			deflate(&z, Z_SYNC_FLUSH);
			wire += (int64_t)(sizeof(out) - z.avail_out);
		}
	}
	state.SetBytesProcessed(state.iterations() * (int64_t)data.size());
	state.counters["ratio"] = (double)wire / (double)(state.iterations() * (int64_t)data.size());
	deflateEnd(&z);
}
BENCHMARK(BM_PeerDeflateSyncFlush)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
	hearthkitDoAutoRuns();
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}
