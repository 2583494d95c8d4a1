// JSON reader and writer beside RapidJSON and nlohmann-json: parsing and
// compact printing of a 1 MB document (5000 records of numbers, texts with
// escapes, arrays and a nested object), and one small JSON-RPC request run
// end to end beside RapidJSON parsing it and writing the answer. The
// "PlainHeap" runs put the C runtime's heap behind the JSON hooks instead of
// the tracked allocator, to show what the allocator costs.
#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "CmdParseJson.h"
#include "MultiVal.h"
#include "autorun.h"
#include "cmdparse.h"
#include "earray.h"
#include "estring.h"
#include "json.h"
#include "quickprintf.h"
#include "textparserjson.h"

namespace {

std::string gDoc;

void initAll()
{
	if (!gDoc.empty())
		return;
	hearthkitEarlyInit();
	hearthkitAutoRunStep0();
	Earray_InitSystem();
	ParserJSONInitHooks();
	gDoc.push_back('[');
	for (int i = 0; gDoc.size() < 1000000; i++) {
		char rec[512];
		quick_sprintf(rec, sizeof(rec),
			"%s{\"id\":%d,\"name\":\"item %d \\\"q\\\" \\u00e9\",\"price\":%d.%02d,\"count\":%d,\"big\":%I64d,"
			"\"tags\":[\"alpha\",\"beta\",\"g\\nh\"],\"active\":%s,\"parent\":null,"
			"\"pos\":{\"x\":%d.5,\"y\":-%d.25,\"label\":\"p%d\"}}",
			i ? "," : "", i, i, i % 1000, i % 100, i * 7, (int64_t)i * 1000000007LL, i % 2 ? "true" : "false", i % 360,
			i % 90, i);
		gDoc += rec;
	}
	gDoc += "]";
}

void BM_Parse_Ours(benchmark::State &state)
{
	initAll();
	for (auto _ : state) {
		JsonItem *root = jsonParse(gDoc.c_str());
		benchmark::DoNotOptimize(root);
		jsonDelete(root);
	}
	state.SetBytesProcessed(state.iterations() * (int64_t)gDoc.size());
}
BENCHMARK(BM_Parse_Ours)->Unit(benchmark::kMillisecond);

void BM_Parse_RapidJSON(benchmark::State &state)
{
	initAll();
	for (auto _ : state) {
		rapidjson::Document doc;
		doc.Parse(gDoc.c_str());
		benchmark::DoNotOptimize(doc.IsArray());
	}
	state.SetBytesProcessed(state.iterations() * (int64_t)gDoc.size());
}
BENCHMARK(BM_Parse_RapidJSON)->Unit(benchmark::kMillisecond);

void BM_Parse_Nlohmann(benchmark::State &state)
{
	initAll();
	for (auto _ : state) {
		nlohmann::json doc = nlohmann::json::parse(gDoc);
		benchmark::DoNotOptimize(doc.is_array());
	}
	state.SetBytesProcessed(state.iterations() * (int64_t)gDoc.size());
}
BENCHMARK(BM_Parse_Nlohmann)->Unit(benchmark::kMillisecond);

void BM_Print_Ours(benchmark::State &state)
{
	initAll();
	JsonItem *root = jsonParse(gDoc.c_str());
	for (auto _ : state) {
		char *text = jsonPrintUnformatted(root);
		benchmark::DoNotOptimize(text);
		jsonFree(text);
	}
	jsonDelete(root);
	state.SetBytesProcessed(state.iterations() * (int64_t)gDoc.size());
}
BENCHMARK(BM_Print_Ours)->Unit(benchmark::kMillisecond);

void BM_Print_RapidJSON(benchmark::State &state)
{
	initAll();
	rapidjson::Document doc;
	doc.Parse(gDoc.c_str());
	for (auto _ : state) {
		rapidjson::StringBuffer buffer;
		rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
		doc.Accept(writer);
		benchmark::DoNotOptimize(buffer.GetString());
	}
	state.SetBytesProcessed(state.iterations() * (int64_t)gDoc.size());
}
BENCHMARK(BM_Print_RapidJSON)->Unit(benchmark::kMillisecond);

void BM_Print_Nlohmann(benchmark::State &state)
{
	initAll();
	nlohmann::json doc = nlohmann::json::parse(gDoc);
	for (auto _ : state) {
		std::string text = doc.dump();
		benchmark::DoNotOptimize(text.data());
	}
	state.SetBytesProcessed(state.iterations() * (int64_t)gDoc.size());
}
BENCHMARK(BM_Print_Nlohmann)->Unit(benchmark::kMillisecond);

// ---- One request end to end --------------------------------------------------------

const char *kRequest = "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"benchAdd\",\"params\":[3,\"text\",2.5]}";

void benchAdd(Cmd *, CmdContext *context) { context->return_val.intval = context->args[0].intval + 1; }

Cmd gBenchCmd;

void initCommand()
{
	initAll();
	if (gBenchCmd.name)
		return;
	gBenchCmd.name = "benchAdd";
	gBenchCmd.flags = CMDF_JSONRPC;
	gBenchCmd.handler = benchAdd;
	gBenchCmd.data[0] = {"a", MULTI_INT, NULL, 0, CMDAF_FUNCTION_ARG, 0, 0, NULL};
	gBenchCmd.data[1] = {"s", MULTI_STRING, NULL, 0, CMDAF_FUNCTION_ARG, 0, 0, NULL};
	gBenchCmd.data[2] = {"f", MULTI_FLOAT, NULL, 0, CMDAF_FUNCTION_ARG, 0, 0, NULL};
	gBenchCmd.return_data.type = MULTI_INT;
	cmdListRegisterCmd(&gGlobalCmdList, &gBenchCmd);
}

void BM_Request_Ours(benchmark::State &state)
{
	initCommand();
	char *output = NULL;
	estrCreate(&output);
	for (auto _ : state) {
		CmdContext context;
		memset(&context, 0, sizeof(context));
		context.output_msg = &output;
		context.access_level = 4;
		context.flags = CMD_CONTEXT_FLAG_LOG_IF_ACCESSLEVEL;
		cmdParseJsonRPC(kRequest, &context);
		benchmark::DoNotOptimize(output);
	}
	estrDestroy(&output);
}
BENCHMARK(BM_Request_Ours)->Unit(benchmark::kMicrosecond);

void BM_Request_RapidJSON(benchmark::State &state)
{
	for (auto _ : state) {
		rapidjson::Document doc;
		doc.Parse(kRequest);
		const rapidjson::Value &params = doc["params"];
		int64_t a = params[0].GetInt64();
		std::string s = params[1].GetString();
		double f = params[2].GetDouble();
		benchmark::DoNotOptimize(s.data());
		benchmark::DoNotOptimize(f);
		rapidjson::StringBuffer buffer;
		rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
		writer.StartObject();
		writer.Key("jsonrpc");
		writer.String(doc["jsonrpc"].GetString());
		writer.Key("id");
		writer.Int(doc["id"].GetInt());
		writer.Key("error");
		writer.Null();
		writer.Key("result");
		writer.Int64(a + 1);
		writer.EndObject();
		benchmark::DoNotOptimize(buffer.GetString());
	}
}
BENCHMARK(BM_Request_RapidJSON)->Unit(benchmark::kMicrosecond);

} // namespace

namespace {
void *plainMalloc(size_t n) { return malloc(n); }
void plainFree(void *p) { free(p); }
void BM_Parse_OursPlainHeap(benchmark::State &state)
{
	initAll();
	JsonHooks hooks = {plainMalloc, plainFree};
	jsonInitHooks(&hooks);
	for (auto _ : state) {
		JsonItem *root = jsonParse(gDoc.c_str());
		benchmark::DoNotOptimize(root);
		jsonDelete(root);
	}
	ParserJSONInitHooks();
	state.SetBytesProcessed(state.iterations() * (int64_t)gDoc.size());
}
BENCHMARK(BM_Parse_OursPlainHeap)->Unit(benchmark::kMillisecond);
void BM_Print_OursPlainHeap(benchmark::State &state)
{
	initAll();
	JsonHooks hooks = {plainMalloc, plainFree};
	jsonInitHooks(&hooks);
	JsonItem *root = jsonParse(gDoc.c_str());
	for (auto _ : state) {
		char *text = jsonPrintUnformatted(root);
		benchmark::DoNotOptimize(text);
		jsonFree(text);
	}
	jsonDelete(root);
	ParserJSONInitHooks();
	state.SetBytesProcessed(state.iterations() * (int64_t)gDoc.size());
}
BENCHMARK(BM_Print_OursPlainHeap)->Unit(benchmark::kMillisecond);
} // namespace
BENCHMARK_MAIN();
