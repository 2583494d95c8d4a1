// Log parsing over a generated log (1 GB; a few MB in the smoke pass) with
// restrictions that reject 90% of the lines (an action filter keeping one
// action of ten): the log file reader and ReadLineIntoParsedLog, against a
// std::getline + sscanf loop that only extracts the prefix fields (date,
// time, line number, server type and id). Goal: at least 300,000 lines/s
// on one thread and at least twice the baseline's rate. The log is written
// under /tmp when the program starts and deleted when it ends.
#include <benchmark/benchmark.h>

#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <fstream>
#include <string>

#include "hk_bench.h"

#include "LogParsing.h"
#include "LogParsing_h_ast.h"
#include "autorun.h"
#include "logfileparser.h"
#include "quickprintf.h"
#include "textparser.h"

namespace {

std::string g_path;
int64_t g_lines;

const char *const kActions[] = {"Buy", "Sell", "Move", "Chat", "Loot", "Craft", "Trade", "Quest", "Login", "Logout"};

void writeLog(int64_t bytes)
{
	char name[64];
	quick_sprintf(name, sizeof(name), "/tmp/hk_logparse_bench_%u.log", (unsigned)GetCurrentProcessId());
	g_path = name;
	HANDLE h = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
	if (h == INVALID_HANDLE_VALUE)
		return;
	std::string chunk;
	chunk.reserve(1 << 20);
	int64_t written = 0;
	uint32_t r = 7;
	for (int64_t id = 1; written < bytes; id++) {
		r = r * 1103515245u + 12345u;
		int second = (int)(id / 4000);
		char buf[320];
		int n = quick_sprintf(buf, sizeof(buf),
			"101231 %02d:%02d:%02d %6I64d G[%d]: P[%u@%u Hero%u@Acct%u]: %s(item %u,count %u,zone Z%u)\r\n",
			second / 3600 % 24, second / 60 % 60, second % 60, id, (int)(r >> 28) + 1, r >> 12 & 0xffff,
			r >> 4 & 0xfff, r & 0xff, r >> 20, kActions[id % 10], r % 977, r % 13, r % 7);
		chunk.append(buf, (size_t)n);
		g_lines++;
		if (chunk.size() >= (1 << 20)) {
			DWORD out;
			WriteFile(h, chunk.data(), (DWORD)chunk.size(), &out, nullptr);
			written += (int64_t)chunk.size();
			chunk.clear();
		}
	}
	if (!chunk.empty()) {
		DWORD out;
		WriteFile(h, chunk.data(), (DWORD)chunk.size(), &out, nullptr);
	}
	CloseHandle(h);
}

void BM_LogParse_Ours(benchmark::State &state)
{
	LogParsingRestrictions *r = (LogParsingRestrictions *)StructCreate(parse_LogParsingRestrictions);
	LogParsingRestrictionsAddAction(r, "Buy", nullptr);
	LogFileParser *parser = LogFileParser_Create(r, nullptr, (enumLogParsingFlags)0);
	int64_t lines = 0, passed = 0;
	for (auto _ : state) {
		LogFileParser_OpenFile(parser, g_path.c_str());
		int len;
		while (const char *line = LogFileParser_GetNextLogString(parser, &len)) {
			lines++;
			if (ParsedLog *log = LogFileParser_ParseLine(line, len, parser)) {
				passed++;
				ParsedLogRelease(log);
			}
		}
	}
	state.SetItemsProcessed(lines);
	state.counters["passed%"] = lines ? 100.0 * (double)passed / (double)lines : 0;
	LogFileParser_Destroy(parser);
	LogParsingRestrictionsClearActions(r);
	StructDestroy(parse_LogParsingRestrictions, r);
}
BENCHMARK(BM_LogParse_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LogParse_GetlineSscanf(benchmark::State &state)
{
	int64_t lines = 0, parsed = 0;
	for (auto _ : state) {
		std::ifstream in(g_path, std::ios::binary);
		std::string line;
		while (std::getline(in, line)) {
			lines++;
			char date[8], time[10], type[64];
			long long id;
			unsigned server;
			if (sscanf(line.c_str(), "%7s %9s %lld %63[^[][%u]", date, time, &id, type, &server) == 5)
				parsed++;
		}
	}
	state.SetItemsProcessed(lines);
	benchmark::DoNotOptimize(parsed);
}
BENCHMARK(BM_LogParse_GetlineSscanf)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
	hearthkitDoAutoRuns();
	writeLog(hkBenchSmoke() ? (4 << 20) : (int64_t)1 << 30);
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	DeleteFileA(g_path.c_str());
	return 0;
}
