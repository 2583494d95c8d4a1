// Messages: formatting the command parser's "Unknown Command: {Command}"
// through the message layer (a key the dictionary lacks, its default text
// formatted with one named argument) beside snprintf of "Unknown Command:
// %s"; and translating 10,000 keys of the "Message" dictionary in shuffled
// order beside std::unordered_map<std::string, std::string>::find.
#include <windows.h>

#include <benchmark/benchmark.h>

#include <stdio.h>
#include <algorithm>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "Message.h"
#include "StringFormat.h"
#include "earray.h"
#include "estring.h"
#include "hk_bench.h"
#include "quickprintf.h"

// Times the message layer for formatting and for translation, and splits translation into parts:
// by key, by a message already held, and the dictionary lookup alone. The translation rows share
// one set of keys, built on first use by keys(), which puts the same text into the dictionary and
// into the peer map, so both sides answer the same keys in the same order. The formatting rows
// need no key set and repeat one fixed sentence. main runs the library's start-up before any row
// calls into it.
extern "C" void hearthkitDoAutoRuns(void);

namespace {

struct Keys {
	std::vector<std::string> keys; // shuffled
	std::unordered_map<std::string, std::string> peer;
};

Keys &keys()
{
	static Keys k;
	// A filled vector marks the set as built, so later rows reuse it and no key is registered
	// twice.
	if (!k.keys.empty())
		return k;
	int n = hkBenchN(10000, 100);
	for (int i = 0; i < n; i++) {
		char key[32], text[32];
		// The longest name, "Bench_Message_9999", takes 19 bytes with its terminator.
		quick_sprintf(key, sizeof(key), "Bench_Message_%d", i);
		quick_sprintf(text, sizeof(text), "Text %d", i);
		Message *m = msgCreate(key, nullptr, nullptr, text);
		RefSystem_AddReferentWithReason("Message", m->MessageKey, m, "bench");
		k.keys.push_back(key);
		k.peer[key] = text;
	}
	// Shuffled after the inserts, so lookups do not follow the order of creation. The fixed seed
	// gives the same order on each run of a build.
	std::shuffle(k.keys.begin(), k.keys.end(), std::mt19937(7));
	return k;
}

int formats() { return hkBenchN(1000000, 1000); }

void BM_FormatUnknownCommand(benchmark::State &state)
{
	char *out = nullptr;
	// Reserved before the timing starts: the result, "Unknown Command: xyz", is 20 characters.
	estrReserveCapacity(&out, 64);
	for (auto _ : state)
		for (int i = formats(); i > 0; i--) {
			estrClear(&out);
			langFormatMessageKeyDefault(LANGUAGE_ENGLISH, &out, "CmdParse_UnknownCommand", "Unknown Command: {Command}",
				STRFMT_STRING("Command", "xyz"), STRFMT_END);
			benchmark::DoNotOptimize(out);
		}
	// Counts messages, not passes, so the rate compares directly with the snprintf row.
	state.SetItemsProcessed(state.iterations() * (int64_t)formats());
	estrDestroy(&out);
}
BENCHMARK(BM_FormatUnknownCommand)->Unit(benchmark::kMillisecond);

void BM_FormatPeerSnprintf(benchmark::State &state)
{
	char out[64];
	for (auto _ : state)
		for (int i = formats(); i > 0; i--) {
			snprintf(out, sizeof(out), "Unknown Command: %s", "xyz");
			benchmark::DoNotOptimize(out);
		}
	state.SetItemsProcessed(state.iterations() * (int64_t)formats());
}
BENCHMARK(BM_FormatPeerSnprintf)->Unit(benchmark::kMillisecond);

void BM_TranslateKey(benchmark::State &state)
{
	// Called ahead of the timed loop, because the first call pays for building the whole set.
	Keys &k = keys();
	for (auto _ : state)
		for (const std::string &key : k.keys)
			benchmark::DoNotOptimize(langTranslateMessageKey(LANGUAGE_ENGLISH, key.c_str()));
	state.SetItemsProcessed(state.iterations() * (int64_t)k.keys.size());
}
BENCHMARK(BM_TranslateKey);

// Translating messages already in hand (no key lookup).
void BM_TranslateHeldMessage(benchmark::State &state)
{
	Keys &k = keys();
	// The pointers are resolved here, outside the timing, so the loop below measures translation
	// without the search by key.
	std::vector<const Message *> held;
	for (const std::string &key : k.keys)
		held.push_back((const Message *)RefSystem_ReferentFromString("Message", key.c_str()));
	for (auto _ : state)
		for (const Message *m : held)
			benchmark::DoNotOptimize(langTranslateMessage(LANGUAGE_ENGLISH, m));
	state.SetItemsProcessed(state.iterations() * (int64_t)held.size());
}
BENCHMARK(BM_TranslateHeldMessage);

// The dictionary lookup alone, by its handle.
void BM_DictionaryLookup(benchmark::State &state)
{
	Keys &k = keys();
	// The handle is looked up once, outside the loop. The parameter type carries either a handle
	// or a name, hence the cast through intptr_t.
	DictionaryHandleOrName dict = (DictionaryHandleOrName)(intptr_t)RefSystem_GetDictionaryHandleFromNameOrHandle("Message");
	for (auto _ : state)
		for (const std::string &key : k.keys)
			benchmark::DoNotOptimize(RefSystem_ReferentFromString(dict, key.c_str()));
	state.SetItemsProcessed(state.iterations() * (int64_t)k.keys.size());
}
BENCHMARK(BM_DictionaryLookup);

void BM_TranslateKeyPeerUnorderedMap(benchmark::State &state)
{
	Keys &k = keys();
	for (auto _ : state)
		for (const std::string &key : k.keys) {
			auto it = k.peer.find(key);
			// Each key was inserted by keys(), so the search hits; the end() test keeps the peer's
			// lookup complete.
			benchmark::DoNotOptimize(it == k.peer.end() ? nullptr : it->second.c_str());
		}
	state.SetItemsProcessed(state.iterations() * (int64_t)k.keys.size());
}
BENCHMARK(BM_TranslateKeyPeerUnorderedMap);

} // namespace

int main(int argc, char **argv)
{
	hearthkitDoAutoRuns();
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	return 0;
}
