// The loading driver over 10,000 small data files (500 in the smoke pass):
// the first load reads every text file and writes the bin (the bin is
// removed before each pass, outside the timing); the second load reads the
// bin (checking every file's date, as while making data bins); the trusted
// load reads the bin without the date checks (making data bins off, as in
// production). Ratio = text load time / bin load time.
#include <windows.h>

#include <benchmark/benchmark.h>

#include <stddef.h>
#include <string.h>

#include <string>

#include "ThreadManager.h"
#include "autorun.h"
#include "cmdlineopts.h"
#include "earray.h"
#include "file.h"
#include "fileutil.h"
#include "hk_bench.h"
#include "parsetableinfo.h"
#include "textparser.h"
#include "textparsercallbacks.h"
#include "textparsercallbacks_string.h"
#include "textparserload.h"

extern int giCurAutoRunStep;

namespace {

struct Entry {
	char *name;
	int value;
	float scale;
};
struct EntryList {
	Entry **entries;
};
// clang-format off
ParseTable parse_Entry[] = {
	{ "Entry", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Entry), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Name", TOK_STRING_X | TOK_INDIRECT, offsetof(Entry, name), 0, NULL, 0, NULL },
	{ "Value", TOK_INT_X, offsetof(Entry, value), 0, NULL, 0, NULL },
	{ "Scale", TOK_F32_X, offsetof(Entry, scale), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_EntryList[] = {
	{ "EntryList", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(EntryList), 0, NULL, 0, NULL },
	{ "Entry", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(EntryList, entries), sizeof(Entry), parse_Entry, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

std::string gData;

int fileCount()
{
	return hkBenchN(10000, 500);
}

void writeFile(const std::string &path, const std::string &text)
{
	HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
	DWORD n = 0;
	WriteFile(h, text.data(), (DWORD)text.size(), &n, NULL);
	CloseHandle(h);
}

void setUp()
{
	if (!gData.empty())
		return;
	Earray_InitSystem();
	TextParserInitValueClasses();
	giCurAutoRunStep = 7;
	fileMarkAutoRunWorking();
	tmRegisterMainThread(); // the bin mutex is held by a managed thread
	ParserSetTableInfoEx(parse_Entry, sizeof(Entry), "Entry", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_EntryList, sizeof(EntryList), "EntryList", NULL, __FILE__, 0);
	char tmp[MAX_PATH];
	GetTempPathA(MAX_PATH, tmp);
	gData = std::string(tmp) + "hk_loadbench_" + std::to_string(GetCurrentProcessId());
	for (char &c : gData)
		if (c == '\\')
			c = '/';
	CreateDirectoryA(gData.c_str(), NULL);
	CreateDirectoryA((gData + "/defs").c_str(), NULL);
	for (int i = 0; i < fileCount(); i++)
		writeFile(gData + "/defs/e" + std::to_string(i) + ".entry",
			"Entry\r\n{\r\n\tName entry" + std::to_string(i) + "\r\n\tValue " + std::to_string(i) +
				"\r\n\tScale 1.5\r\n}\r\n");
	fileDataDirsResetForTest();
	fileSetForceProductionMode(0);
	fileAddGameDataDirOverride(gData.c_str());
	fileLoadDataDirs(0);
	gbMakeDataBins = 1;
}

int loadOnce()
{
	EntryList list = {};
	int ok = ParserLoadFiles("defs", ".entry", "entries.bin", 0, parse_EntryList, &list);
	int n = eaSize(&list.entries);
	StructDeInitVoid(parse_EntryList, &list);
	return ok ? n : -1;
}

void BM_FirstLoadFromText(benchmark::State &state)
{
	setUp();
	for (auto _ : state) {
		state.PauseTiming();
		DeleteFileA((gData + "/bin/entries.bin").c_str());
		state.ResumeTiming();
		benchmark::DoNotOptimize(loadOnce());
	}
	state.SetItemsProcessed(state.iterations() * fileCount());
}

void BM_SecondLoadFromBin(benchmark::State &state)
{
	setUp();
	loadOnce();
	for (auto _ : state)
		benchmark::DoNotOptimize(loadOnce());
	state.SetItemsProcessed(state.iterations() * fileCount());
}

void BM_SecondLoadFromTrustedBin(benchmark::State &state)
{
	setUp();
	loadOnce();
	gbMakeDataBins = 0;
	for (auto _ : state)
		benchmark::DoNotOptimize(loadOnce());
	gbMakeDataBins = 1;
	state.SetItemsProcessed(state.iterations() * fileCount());
}

} // namespace

BENCHMARK(BM_FirstLoadFromText)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SecondLoadFromBin)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SecondLoadFromTrustedBin)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	if (!gData.empty())
		deleteDirectoryTree(gData.c_str(), 1);
	benchmark::Shutdown();
	return 0;
}
