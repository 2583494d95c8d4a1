// The struct text tokenizer over a 10 MB struct text in memory, beside
// RapidJSON's in-situ SAX Reader over the same records written as JSON.
// Both report bytes per second of their own input.
#include <windows.h>

#include <benchmark/benchmark.h>

#include <string.h>
#include <string>
#include <vector>

#pragma push_macro("_WIN32")
#undef _WIN32
#include <rapidjson/reader.h>
#pragma pop_macro("_WIN32")

#include "earray.h"
#include "scratchstack.h"
#include "structtokenizer.h"

namespace {

const size_t kTarget = 10u * 1024 * 1024;

// The same records as struct text and as JSON.
struct Inputs {
	std::string text, json;
	Inputs()
	{
		json = "[";
		for (int i = 0; text.size() < kTarget; i++) {
			std::string n = std::to_string(i);
			text += "Item\r\n{\r\n\tName \"Item " + n + "\"\r\n\tValue " + n + "\r\n\tFlags Red, Green, Blue\r\n" +
				"\tScale 1.5\r\n\tText <<\r\nfirst line " + n + "\r\nsecond line\r\n>>\r\n}\r\n";
			if (i)
				json += ",";
			json += "{\"Name\":\"Item " + n + "\",\"Value\":" + n + ",\"Flags\":[\"Red\",\"Green\",\"Blue\"]," +
				"\"Scale\":1.5,\"Text\":\"first line " + n + "\\r\\nsecond line\\r\\n\"}";
		}
		json += "]";
	}
};

const Inputs &inputs()
{
	static Inputs in;
	return in;
}

void BM_TokenizerString(benchmark::State &state)
{
	const std::string &text = inputs().text;
	size_t tokens = 0;
	for (auto _ : state) {
		Tokenizer *tok = TokenizerCreateString(text.c_str(), "bench", 0);
		int err = 1;
		while (TokenizerGetToken(tok, TOKENIZER_SKIP_EOL | TOKENIZER_SKIP_COMMA, &err))
			tokens++;
		TokenizerDestroy(tok);
	}
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
	state.counters["tokens"] = (double)tokens / (double)state.iterations();
}

struct CountingHandler : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, CountingHandler> {
	size_t events = 0;
	bool Default()
	{
		events++;
		return true;
	}
};

void BM_RapidJsonInsitu(benchmark::State &state)
{
	const std::string &json = inputs().json;
	std::vector<char> copy(json.size() + 1);
	size_t events = 0;
	for (auto _ : state) {
		state.PauseTiming();
		memcpy(copy.data(), json.c_str(), json.size() + 1);
		state.ResumeTiming();
		rapidjson::InsituStringStream s(copy.data());
		rapidjson::Reader reader;
		CountingHandler h;
		reader.Parse<rapidjson::kParseInsituFlag>(s, h);
		events += h.events;
	}
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)json.size());
	state.counters["events"] = (double)events / (double)state.iterations();
}

} // namespace

BENCHMARK(BM_TokenizerString)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJsonInsitu)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
	Earray_InitSystem();
	// A loading thread's scratch stack holds both windows of a 10 MB text.
	ScratchStackSetThreadSize(SCRATCH_STACK_MAX_SIZE);
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}
