// urlEscape throughput (goal: 200 MB/s or more) on query-like text (mostly
// plain bytes, some blanks and punctuation) and on text that escapes
// nearly every byte, beside a plain std::string escaper as a peer.
#include <benchmark/benchmark.h>

#include <string>

#include "earray.h"
#include "estring.h"
#include "url.h"

static std::string makeText(bool mostlyPlain)
{
	static const char plain[] = "abcdefghijklmnopqrstuvwxyz0123456789-._~";
	static const char other[] = " /&=?%+#\xc3\xa9";
	std::string s;
	uint32_t seed = 7;
	while (s.size() < 64 * 1024) {
		seed = seed * 1664525u + 1013904223u;
		bool escape = mostlyPlain ? (seed >> 24) < 20 : (seed >> 24) < 230;
		s += escape ? other[(seed >> 8) % (sizeof(other) - 1)] : plain[(seed >> 8) % (sizeof(plain) - 1)];
	}
	return s;
}

static void peerEscape(const std::string &in, std::string &out)
{
	static const char hex[] = "0123456789ABCDEF";
	out.clear();
	for (unsigned char c : in) {
		if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
			c == '_' || c == '~')
			out += (char)c;
		else if (c == ' ')
			out += '+';
		else {
			out += '%';
			out += hex[c >> 4];
			out += hex[c & 15];
		}
	}
}

static void BM_UrlEscape(benchmark::State &state)
{
	Earray_InitSystem();
	std::string text = makeText(state.range(0) != 0);
	char *out = NULL;
	estrCreate(&out);
	for (auto _ : state) {
		estrClear(&out);
		benchmark::DoNotOptimize(urlEscape(text.c_str(), &out, true, false));
	}
	state.SetBytesProcessed(state.iterations() * (int64_t)text.size());
	estrDestroy(&out);
}
BENCHMARK(BM_UrlEscape)->Arg(1)->Arg(0);

static void BM_PeerEscape(benchmark::State &state)
{
	std::string text = makeText(state.range(0) != 0);
	std::string out;
	for (auto _ : state) {
		peerEscape(text, out);
		benchmark::DoNotOptimize(out.data());
	}
	state.SetBytesProcessed(state.iterations() * (int64_t)text.size());
}
BENCHMARK(BM_PeerEscape)->Arg(1)->Arg(0);

BENCHMARK_MAIN();
