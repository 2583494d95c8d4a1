// Text values written as struct text against RapidJSON's Writer::String:
// 10^5 fields of plain, quoted and escaped texts (a third each) through the
// text column's writer into an EString, and one 1 MiB plain text through
// the value quoter against memcpy of the same bytes.
#include <string.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "earray.h"
#include "file.h"
#include "filewrapper.h"
#include "estring.h"
#include "textparsercallbacks.h"
#include "textparsercallbacks_string.h"

namespace {

const int kFields = 100000;

std::vector<std::string> gTexts;
std::string gBig;

void initTexts()
{
	if (!gTexts.empty())
		return;
	Earray_InitSystem();
	TextParserInitValueClasses();
	uint32_t s = 0x9E3779B9u;
	auto next = [&s]() {
		s ^= s << 13;
		s ^= s >> 17;
		s ^= s << 5;
		return s;
	};
	for (int i = 0; i < kFields; i++) {
		std::string t;
		int len = 4 + (int)(next() % 40);
		for (int j = 0; j < len; j++)
			t += (char)('a' + next() % 26);
		if (i % 3 == 1)
			t[len / 2] = ' '; // quoted
		else if (i % 3 == 2)
			t[len / 2] = '\n'; // escaped
		gTexts.push_back(t);
	}
	gBig.assign(1 << 20, 'x');
	for (size_t i = 0; i < gBig.size(); i += 7)
		gBig[i] = (char)('a' + i % 26);
}

// A struct of one text column, its value pointing at each text in turn.
struct BenchRec {
	const char *name;
};
ParseTable gBenchTable[] = {
	{"Name", TOK_STRING_X | TOK_INDIRECT, 0, 0, NULL, 0, NULL},
	{NULL, 0, 0, 0, NULL, 0, NULL},
};

// Each field as struct text through the column's writer: a tab, the name,
// a blank, the value, the line end.
void BM_StructText_StringFields(benchmark::State &state)
{
	initTexts();
	char *out = NULL;
	estrReserveCapacity(&out, 8 << 20);
	FileWrapper *fw = fileOpenEString(&out);
	BenchRec rec;
	for (auto _ : state) {
		estrClear(&out);
		for (const std::string &t : gTexts) {
			rec.name = t.c_str();
			string_writetext(fw, gBenchTable, 0, &rec, 0, 1, 0, 0, 0, 0, 0, NULL, NULL);
		}
		benchmark::DoNotOptimize(out);
	}
	state.SetItemsProcessed(state.iterations() * kFields);
	x_fclose(fw);
	estrDestroy(&out);
}
BENCHMARK(BM_StructText_StringFields)->Unit(benchmark::kMillisecond);

void BM_RapidJson_StringFields(benchmark::State &state)
{
	initTexts();
	rapidjson::StringBuffer sb;
	for (auto _ : state) {
		sb.Clear();
		rapidjson::Writer<rapidjson::StringBuffer> w(sb);
		w.StartObject();
		for (const std::string &t : gTexts) {
			w.Key("Name", 4);
			w.String(t.c_str(), (rapidjson::SizeType)t.size());
		}
		w.EndObject();
		benchmark::DoNotOptimize(sb.GetString());
	}
	state.SetItemsProcessed(state.iterations() * kFields);
}
BENCHMARK(BM_RapidJson_StringFields)->Unit(benchmark::kMillisecond);

void BM_StructText_OneMiBPlain(benchmark::State &state)
{
	initTexts();
	char *out = NULL;
	estrReserveCapacity(&out, (uint32_t)gBig.size() + 64);
	for (auto _ : state) {
		estrClear(&out);
		estrAppendQuotedValue(&out, gBig.c_str(), 0);
		benchmark::DoNotOptimize(out);
	}
	state.SetBytesProcessed(state.iterations() * (int64_t)gBig.size());
	estrDestroy(&out);
}
BENCHMARK(BM_StructText_OneMiBPlain);

void BM_Memcpy_OneMiB(benchmark::State &state)
{
	initTexts();
	std::vector<char> dst(gBig.size() + 64);
	for (auto _ : state) {
		memcpy(dst.data(), gBig.data(), gBig.size());
		benchmark::DoNotOptimize(dst.data());
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed(state.iterations() * (int64_t)gBig.size());
}
BENCHMARK(BM_Memcpy_OneMiB);

} // namespace

BENCHMARK_MAIN();
