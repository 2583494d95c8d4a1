// Substring queries over 100,000 names: the search tree against a linear
// strstr scan of the names' normal forms (the query normalised once).
// Queries are typed fragments of 3, 4 and 6 characters taken from names.
// Ratio = scan time / tree time (goal: at least 10).
#include "hk_bench.h"

#include <string.h>
#include <string>
#include <vector>

#include "SSSTree.h"
#include "autorun.h"
#include "earray.h"
#include "estring.h"

namespace {

uint32_t s_seed = 137;

// Linear congruential step that wraps modulo 2^32. The low bits of such a generator repeat after
// short periods, so the shift drops eight of them before callers take small remainders. The fixed
// seed gives the same names on every run.
uint32_t next()
{
	s_seed = s_seed * 1664525u + 1013904223u;
	return s_seed >> 8;
}

// Character names from syllables with a number: "Karodorzu42", "Mi-Thel 7".
const char *kSyllables[] = {"ka", "ro", "mi", "th", "el", "dor", "an", "zu", "li", "ver",
	"os", "gar", "in", "wen", "bal", "ith", "us", "mor", "ra", "sel"};

std::string randomName()
{
	std::string s;
	int parts = 3 + (int)(next() % 3);
	for (int i = 0; i < parts; i++) {
		s += kSyllables[next() % 20];
		// A separator follows about one syllable in eight, the last one included, so a name can
		// also end like "Mi-7".
		if (next() % 8 == 0)
			s += (next() & 1) ? "-" : " ";
	}
	s[0] = (char)(s[0] - 'a' + 'A');
	s += std::to_string(next() % 100);
	return s;
}

// Entry i of normal is the normal form of names[i]; both the tree and the scan report that name as
// i + 1.
struct Data {
	std::vector<std::string> names, normal;
	SSSTree *tree = nullptr;
};

const Data &data()
{
	// Built on the first call and then shared; a non-null tree marks it as built. Callers fetch it
	// before their timed loops, so building is not measured.
	static Data d;
	if (d.tree)
		return d;
	int count = hkBenchN(100000, 2000);
	d.tree = SSSTree_Create(2);
	char *n = NULL;
	for (int i = 0; i < count; i++) {
		d.names.push_back(randomName());
		SSSTree_NormalizeName(d.names.back().c_str(), &n);
		d.normal.push_back(n);
		// Counting from 1 keeps the first element from being a null pointer.
		SSSTree_AddElement(d.tree, d.names.back().c_str(), (void *)(intptr_t)(i + 1));
	}
	estrDestroy(&n);
	return d;
}

// 64 queries of the given length: fragments of random names (as typed, in
// lower case).
std::vector<std::string> queries(int length)
{
	const Data &d = data();
	std::vector<std::string> q;
	// The seed depends only on the length, so tree and scan get identical queries, whichever runs
	// first.
	uint32_t seed = 99 + (uint32_t)length;
	while ((int)q.size() < 64) {
		seed = seed * 1664525u + 1013904223u;
		const std::string &n = d.normal[(seed >> 8) % d.normal.size()];
		// Without this skip the unsigned subtraction below would wrap. A 10-character form and
		// length 4 give 10 - 4 + 1 = 7 possible starts, 0 to 6.
		if ((int)n.size() < length)
			continue;
		std::string f = n.substr((seed >> 4) % (n.size() - (size_t)length + 1), (size_t)length);
		for (char &c : f)
			if (c >= 'A' && c <= 'Z')
				c = (char)(c - 'A' + 'a');
		q.push_back(f);
	}
	return q;
}

void BM_SSSTreeSubstring(benchmark::State &state)
{
	const Data &d = data();
	std::vector<std::string> q = queries((int)state.range(0));
	void **found = NULL;
	int64_t hits = 0;
	for (auto _ : state) {
		// Restarted each pass, so "matches" is the average per query of the last pass: 6400 hits
		// over 64 queries give 100.
		hits = 0;
		for (const std::string &text : q) {
			eaClear(&found);
			SSSTree_FindElementsBySubString(d.tree, text.c_str(), &found);
			hits += eaSize(&found);
		}
		benchmark::DoNotOptimize(hits);
	}
	state.counters["matches"] = (double)hits / (double)q.size();
	state.SetItemsProcessed(state.iterations() * (int64_t)q.size());
	eaDestroy(&found);
}
BENCHMARK(BM_SSSTreeSubstring)->Apply(hkBenchSizes<3, 4, 6>)->Unit(benchmark::kMicrosecond);

void BM_StrstrScan(benchmark::State &state)
{
	const Data &d = data();
	std::vector<std::string> q = queries((int)state.range(0));
	void **found = NULL;
	char *n = NULL;
	int64_t hits = 0;
	for (auto _ : state) {
		hits = 0;
		for (const std::string &text : q) {
			eaClear(&found);
			// Normalising is inside the timed loop, so its cost counts towards the scan.
			SSSTree_NormalizeName(text.c_str(), &n);
			for (size_t i = 0; i < d.normal.size(); i++)
				if (strstr(d.normal[i].c_str(), n))
					eaPush(&found, (void *)(intptr_t)(i + 1));
			hits += eaSize(&found);
		}
		benchmark::DoNotOptimize(hits);
	}
	state.counters["matches"] = (double)hits / (double)q.size();
	state.SetItemsProcessed(state.iterations() * (int64_t)q.size());
	eaDestroy(&found);
	estrDestroy(&n);
}
BENCHMARK(BM_StrstrScan)->Apply(hkBenchSizes<3, 4, 6>)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
	hearthkitDoAutoRuns();
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}
