// urlEscape throughput (goal: 200 MB/s or more) on query-like text (mostly
// plain bytes, some blanks and punctuation) and on text that escapes
// nearly every byte, beside a plain std::string escaper as a peer.
#include <benchmark/benchmark.h>

#include <string>

#include <utility>
#include <vector>

#include "autorun.h"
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

// An argument list parsed from n "a=b&" pairs: the time per pair stays flat
// as n grows (the walk reads the text once). Peer: a split into string pairs.
static std::string makePairs(int n)
{
	std::string s;
	for (int i = 0; i < n; i++)
		s += "a=b&";
	return s;
}

static void BM_UrlArgListParse(benchmark::State &state)
{
	Earray_InitSystem();
	giCurAutoRunStep = 7;
	std::string text = makePairs((int)state.range(0));
	for (auto _ : state) {
		UrlArgumentList *list = urlArgListFromUrl(NULL, true);
		urlArgListParse(list, text.c_str(), HTTPMETHOD_GET);
		benchmark::DoNotOptimize(list);
		urlArgListDestroy(&list);
	}
	state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_UrlArgListParse)->Arg(4096)->Arg(65536);

static void BM_PeerSplitPairs(benchmark::State &state)
{
	std::string text = makePairs((int)state.range(0));
	for (auto _ : state) {
		std::vector<std::pair<std::string, std::string>> pairs;
		size_t p = 0;
		while (p < text.size()) {
			size_t eq = text.find('=', p);
			if (eq == std::string::npos)
				break;
			size_t amp = text.find('&', eq + 1);
			size_t end = amp == std::string::npos ? text.size() : amp;
			pairs.emplace_back(text.substr(p, eq - p), text.substr(eq + 1, end - eq - 1));
			p = end + 1;
		}
		benchmark::DoNotOptimize(pairs.data());
	}
	state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PeerSplitPairs)->Arg(4096)->Arg(65536);

BENCHMARK_MAIN();
