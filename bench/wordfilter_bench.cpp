// IsAnyProfane over a 1,000-word list on 10,000 texts of 100 characters
// against one PCRE2 alternation of the same words (whole words, without
// case), interpreted and JIT-compiled (goal: at least 5 times faster than
// the interpreted match). Ratio = PCRE2 time / filter time.
#include "hk_bench.h"

#include <string.h>
#include <string>
#include <vector>

// Times one fixed set of texts against a word list in three ways: the word filter, an interpreted
// PCRE2 pattern and the same pattern after JIT compilation. The words and texts come from a seeded
// generator and are built once, on first use, so each benchmark sees the same input. Setup runs
// before the timed loops, and the "matching" counter of each benchmark lets the results be
// compared as well as the times. The code unit width must be defined before pcre2.h is included,
// since it selects the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "autorun.h"
#include "charreduction.h"
#include "charreduction_h_ast.h"
#include "textparser.h"
#include "textparserread.h"
#include "wordfilter.h"

namespace {

uint32_t s_seed = 2026;

// Steps a linear congruential generator modulo 2^32. The low bits of such a sequence repeat after
// short periods, so the lowest eight are dropped before callers take small remainders.
uint32_t next()
{
	s_seed = s_seed * 1664525u + 1013904223u;
	return s_seed >> 8;
}

std::string randomWord(int minLen, int maxLen)
{
	// Both bounds are included: for 5 and 9 the remainder is 0 to 4, giving 5 to 9 letters.
	int n = minLen + (int)(next() % (uint32_t)(maxLen - minLen + 1));
	std::string w;
	for (int i = 0; i < n; i++)
		w += (char)('a' + next() % 26);
	return w;
}

struct Data {
	std::vector<std::string> words, texts;
	int matching = 0;
};

// Texts of 100 characters: random words, every tenth holding a listed word
// (some in capitals).
const Data &data()
{
	// Filled on the first call only. The words must be drawn before the texts, because planting
	// picks from them and both share one random sequence.
	static Data d;
	if (!d.words.empty())
		return d;
	for (int i = 0; i < 1000; i++)
		d.words.push_back(randomWord(5, 9));
	int count = hkBenchN(10000, 200);
	for (int t = 0; t < count; t++) {
		std::string text;
		bool planted = t % 10 == 0;
		while ((int)text.size() < 100) {
			std::string w = randomWord(2, 8);
			// The word goes in once the text passes 40 characters. The length is then at most 40 +
			// 8 + 2 = 50, so a word of up to 9 letters ends by 59 and the cut to 100 can't clip
			// it.
			if (planted && text.size() > 40) {
				w = d.words[next() % d.words.size()];
				// Texts 0, 20, 40 and so on get capitals, while 10, 30, 50 keep lower case, so
				// half of the planted words need case folding to match.
				if (t % 20 == 0)
					for (char &c : w)
						c = (char)(c - 'a' + 'A');
				planted = false;
			}
			text += w;
			text += (next() % 8 == 0) ? ", " : " ";
		}
		text.resize(100);
		d.texts.push_back(text);
	}
	return d;
}

void setUpFilter()
{
	static bool done;
	if (done)
		return;
	done = true;
	ReductionSetList *list = (ReductionSetList *)StructCreate(parse_ReductionSetList);
	// Maps A-Z onto a-z, so that planted capitals can match the lower-case list.
	ParserReadText("ReductionSet T\n{\nReductionMapping\n{\nSourceRange A Z\nTargetRange a z\n}\n}\n", parse_ReductionSetList, list, 0,
		"bench", __FUNCTION__, __LINE__);
	ReductionSetBuildTable(list->eaReductionSets[0]);
	StructDestroy(parse_ReductionSetList, list);
	g_pProfanityFilterSet = FilterSet_Create();
	for (const std::string &w : data().words)
		FilterSet_AddWord(g_pProfanityFilterSet, FilterSetMode_Tokenized, w.c_str(), 0);
}

void BM_IsAnyProfane(benchmark::State &state)
{
	setUpFilter();
	const Data &d = data();
	int hits = 0;
	for (auto _ : state) {
		// Restarted for each pass, so the counter reports the hits of one pass and not a sum that
		// grows with the iteration count.
		hits = 0;
		for (const std::string &t : d.texts)
			hits += IsAnyProfane(t.c_str());
		benchmark::DoNotOptimize(hits);
	}
	state.counters["matching"] = hits;
	state.SetItemsProcessed(state.iterations() * (int64_t)d.texts.size());
}
BENCHMARK(BM_IsAnyProfane)->Unit(benchmark::kMillisecond);

pcre2_code *compileAlternation(bool jit)
{
	// The group makes both word boundaries apply to every alternative, as in \b(?:abcde|fghij)\b.
	// Without it the first \b would bind to the first word only and the last \b to the last. The
	// words hold only a-z, so nothing needs escaping.
	std::string pattern = "\\b(?:";
	const Data &d = data();
	for (size_t i = 0; i < d.words.size(); i++) {
		if (i)
			pattern += '|';
		pattern += d.words[i];
	}
	pattern += ")\\b";
	int err;
	PCRE2_SIZE off;
	pcre2_code *code = pcre2_compile((PCRE2_SPTR)pattern.c_str(), pattern.size(), PCRE2_CASELESS, &err, &off, NULL);
	// pcre2_match picks up the JIT code by itself, so both variants share the same matching loop.
	if (code && jit)
		pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
	return code;
}

void runPcre2(benchmark::State &state, bool jit)
{
	const Data &d = data();
	pcre2_code *code = compileAlternation(jit);
	// One offset pair is enough, as the pattern has no capturing groups and only the fact of a
	// match is used.
	pcre2_match_data *md = pcre2_match_data_create(1, NULL);
	int hits = 0;
	for (auto _ : state) {
		hits = 0;
		for (const std::string &t : d.texts)
			hits += pcre2_match(code, (PCRE2_SPTR)t.c_str(), t.size(), 0, 0, md, NULL) >= 0;
		benchmark::DoNotOptimize(hits);
	}
	state.counters["matching"] = hits;
	state.SetItemsProcessed(state.iterations() * (int64_t)d.texts.size());
	pcre2_match_data_free(md);
	pcre2_code_free(code);
}

void BM_Pcre2Alternation(benchmark::State &state)
{
	runPcre2(state, false);
}
BENCHMARK(BM_Pcre2Alternation)->Unit(benchmark::kMillisecond);

void BM_Pcre2AlternationJit(benchmark::State &state)
{
	runPcre2(state, true);
}
BENCHMARK(BM_Pcre2AlternationJit)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
	// Runs ahead of all benchmarks, which is why main is written out here instead of using
	// BENCHMARK_MAIN.
	hearthkitDoAutoRuns();
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}
