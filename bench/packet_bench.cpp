// Packet field writes and reads against a plain byte-copy loop doing the same
// work: the same mix of fields (bits 8, bits 32, F32, a packed integer of one
// or two bytes), appended little-endian with a capacity check and read back
// with a bounds check. Items are field operations (a write or a read each).
// The packet is reused, so its buffer is grown once, outside the timing.
#include <stdint.h>
#include <string.h>

#include <vector>

#include <benchmark/benchmark.h>

#include "hk_bench.h"
#include "packet.h"

extern "C" void hearthkitDoAutoRuns(void);

namespace {

int fieldCount()
{
	return hkBenchN(1000000, 10000);
}

void runPacket(benchmark::State &state, bool verify)
{
	const int n = fieldCount();
	Packet *pak = pktCreateTemp(NULL);
	pak->has_verify_data = verify;
	uint64_t sum = 0;
	for (auto _ : state) {
		pak->size = 0;
		pak->idx = 0;
		for (int i = 0; i < n; i += 4) {
			pktPutBits(pak, 8, (uint32_t)i);
			pktPutBits(pak, 32, (uint32_t)i * 2654435761u);
			pktPutF32(pak, (float)i);
			pktPutBitsPacked(pak, (uint32_t)i & 0x3FFF);
		}
		for (int i = 0; i < n; i += 4) {
			sum += pktGetBits(pak, 8);
			sum += pktGetBits(pak, 32);
			sum += (uint64_t)pktGetF32(pak);
			sum += pktGetBitsPacked(pak);
		}
		benchmark::DoNotOptimize(sum);
	}
	if (pak->error_occurred)
		state.SkipWithError("read error");
	state.SetItemsProcessed(state.iterations() * 2 * (int64_t)n);
	state.counters["bytes"] = pak->size;
	pktFree(&pak);
}

void BM_PacketFields(benchmark::State &state)
{
	runPacket(state, false);
}
BENCHMARK(BM_PacketFields)->Unit(benchmark::kMillisecond);

void BM_PacketFieldsVerify(benchmark::State &state)
{
	runPacket(state, true);
}
BENCHMARK(BM_PacketFieldsVerify)->Unit(benchmark::kMillisecond);

// The plain loop: a growable byte vector, the same values and widths.
struct Plain {
	std::vector<uint8_t> buf;
	size_t size = 0, idx = 0;
	bool error = false;
	inline void put(uint32_t v, int bytes)
	{
		if (size + bytes > buf.size())
			buf.resize(buf.size() * 2 + bytes);
		for (int k = 0; k < bytes; k++)
			buf[size + k] = (uint8_t)(v >> (8 * k));
		size += bytes;
	}
	inline uint32_t get(int bytes)
	{
		if (idx + bytes > size) {
			error = true;
			return 0;
		}
		uint32_t v = 0;
		for (int k = 0; k < bytes; k++)
			v |= (uint32_t)buf[idx + k] << (8 * k);
		idx += bytes;
		return v;
	}
};

void BM_PlainByteLoop(benchmark::State &state)
{
	const int n = fieldCount();
	Plain p;
	p.buf.resize(1024);
	uint64_t sum = 0;
	for (auto _ : state) {
		p.size = p.idx = 0;
		for (int i = 0; i < n; i += 4) {
			p.put((uint32_t)i & 0xFF, 1);
			p.put((uint32_t)i * 2654435761u, 4);
			float f = (float)i;
			uint32_t bits;
			memcpy(&bits, &f, 4);
			p.put(bits, 4);
			uint32_t v = (uint32_t)i & 0x3FFF;
			if (v < 64) {
				p.put(v << 2, 1);
			} else {
				p.put(((v & 63) << 2) | 1, 1);
				p.put(v >> 6, 1);
			}
		}
		for (int i = 0; i < n; i += 4) {
			sum += p.get(1);
			sum += p.get(4);
			uint32_t bits = p.get(4);
			float f;
			memcpy(&f, &bits, 4);
			sum += (uint64_t)f;
			uint32_t b = p.get(1);
			uint32_t e = (b & 3) ? p.get(1) : 0;
			sum += (b >> 2) | (e << 6);
		}
		benchmark::DoNotOptimize(sum);
	}
	if (p.error)
		state.SkipWithError("read error");
	state.SetItemsProcessed(state.iterations() * 2 * (int64_t)n);
	state.counters["bytes"] = (double)p.size;
}
BENCHMARK(BM_PlainByteLoop)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
	hearthkitDoAutoRuns();
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	return 0;
}
