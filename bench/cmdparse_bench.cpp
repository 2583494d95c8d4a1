// Command lookup: cmdListFindCmd over 600 registered names beside
// std::unordered_map<std::string, Cmd *> with a case-folding hash and a
// case-insensitive compare (looked up by string_view, no allocation).
#include <windows.h>
#include <stdint.h>
#include <string.h>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>
#include <benchmark/benchmark.h>

#include "hk_foldkeys.h"

#include "cmdparse.h"
#include "earray.h"
#include "memtrack.h"
#include "quickprintf.h"

namespace {

const int kNames = 600;

struct Fixture {
	std::vector<Cmd> cmds;
	std::vector<std::string> names;   // as registered
	std::vector<std::string> queries; // the same names in other case
	CmdList list = {};
	std::unordered_map<std::string, Cmd *, HkFoldHash, HkFoldEq> map;

	Fixture()
	{
		memTrackInit();
		Earray_InitSystem();
		static const char *words[] = {"mem", "Track", "Print", "Working", "Set", "Log", "Dir", "Hog", "Verify",
			"Container", "Unload", "Stale", "Xperf", "Throttle", "Net", "Capture"};
		cmds.resize(kNames);
		for (int i = 0; i < kNames; i++) {
			std::string n = std::string(words[i % 16]) + words[(i / 16) % 16] + words[(i / 7) % 16];
			char num[16];
			quick_sprintf(num, sizeof(num), "%d", i);
			n += num;
			names.push_back(n);
			std::string q = n;
			for (char &c : q)
				c = (c >= 'a' && c <= 'z') ? (char)(c - 32) : hkFoldAscii(c);
			queries.push_back(q);
		}
		for (int i = 0; i < kNames; i++) {
			memset(&cmds[i], 0, sizeof(Cmd));
			cmds[i].name = names[i].c_str();
			cmds[i].access_level = 9;
			cmdListRegisterCmd(&list, &cmds[i]);
			map.emplace(names[i], &cmds[i]);
		}
	}
};

Fixture &fixture()
{
	static Fixture f;
	return f;
}

void BM_FindAll_CmdList(benchmark::State &state)
{
	Fixture &f = fixture();
	const std::vector<std::string> &q = state.range(0) ? f.queries : f.names;
	for (auto _ : state)
		for (int i = 0; i < kNames; i++)
			benchmark::DoNotOptimize(cmdListFindCmd(&f.list, q[i].c_str()));
	state.SetItemsProcessed(state.iterations() * kNames);
}

void BM_FindAll_UnorderedMap(benchmark::State &state)
{
	Fixture &f = fixture();
	const std::vector<std::string> &q = state.range(0) ? f.queries : f.names;
	for (auto _ : state)
		for (int i = 0; i < kNames; i++) {
			// The caller has a C string, as cmdListFindCmd's callers do.
			auto it = f.map.find(std::string_view(q[i].c_str()));
			benchmark::DoNotOptimize(it == f.map.end() ? nullptr : it->second);
		}
	state.SetItemsProcessed(state.iterations() * kNames);
}

// Arg 0: the names as registered; 1: the same names in other case.
BENCHMARK(BM_FindAll_CmdList)->Arg(0)->Arg(1);
BENCHMARK(BM_FindAll_UnorderedMap)->Arg(0)->Arg(1);

} // namespace

BENCHMARK_MAIN();
