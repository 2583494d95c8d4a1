// Object paths: the same 1,000 paths resolved through the compiled-path
// cache (each a hit after the first pass; the global table under its lock,
// and one table per thread) against a fresh parse of the text every time
// (the cache switched off), over one struct tree.
#include <windows.h>

#include <benchmark/benchmark.h>

#include <stddef.h>
#include <string>
#include <vector>

#include "autorun.h"
#include "earray.h"
#include "hk_bench.h"
#include "objectpath.h"
#include "parsetableinfo.h"
#include "textparser.h"

// Measures ParserResolvePath under three cache settings with the same loop. fixture builds the
// struct tree and its path strings once, resolveAll walks every path per iteration, and each
// benchmark only sets the global cache switches around that call. The switches are shared state,
// so a benchmark that moves one away from the default puts it back. main performs the auto-runs
// and then step 7 before any table is registered or struct created.
extern "C" void hearthkitAutoRunStep7(void);
extern "C" void hearthkitDoAutoRuns(void);

namespace {

struct BLeaf {
	int value;
	int more[4];
};
struct BBranch {
	int size;
	BLeaf leaf;
	// An earray of pointers, unlike the leaf embedded above it. The table describes the two
	// differently: the embedded one is plain TOK_STRUCT_X, this one adds TOK_INDIRECT and
	// TOK_EARRAY.
	BLeaf **leaves;
};
struct BTree {
	int size;
	BBranch **branches;
};
// clang-format off
ParseTable parse_BLeaf[] = {
	{ "BLeaf", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(BLeaf), 0, NULL, 0, NULL },
	{ "value", TOK_INT_X, offsetof(BLeaf, value), 0, NULL, 0, NULL },
	{ "more",  TOK_INT_X | TOK_FIXED_ARRAY, offsetof(BLeaf, more), 4, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_BBranch[] = {
	{ "BBranch", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(BBranch), 0, NULL, 0, NULL },
	{ "size",   TOK_INT_X, offsetof(BBranch, size), 0, NULL, 0, NULL },
	{ "leaf",   TOK_STRUCT_X, offsetof(BBranch, leaf), sizeof(BLeaf), parse_BLeaf, 0, NULL },
	{ "leaves", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(BBranch, leaves), sizeof(BLeaf), parse_BLeaf, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_BTree[] = {
	{ "BTree", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(BTree), 0, NULL, 0, NULL },
	{ "size",     TOK_INT_X, offsetof(BTree, size), 0, NULL, 0, NULL },
	{ "branches", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(BTree, branches), sizeof(BBranch), parse_BBranch, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

struct Fixture {
	BTree *tree = nullptr;
	// Ordered by branch, leaf and element: ".branches[3].leaves[7].more[2]" is entry 3 * 40 + 7 *
	// 4 + 2 = 150.
	std::vector<std::string> paths;
};

// Builds on the first call and returns the same object afterwards, with a non-null tree as the
// mark that it is done. The tables are registered before StructCreate uses them, inner types
// first. Tree and paths stay for the life of the process, so every benchmark resolves the same
// text against the same root.
Fixture &fixture()
{
	static Fixture f;
	if (f.tree)
		return f;
	ParserSetTableInfoEx(parse_BLeaf, sizeof(BLeaf), "BLeaf", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_BBranch, sizeof(BBranch), "BBranch", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_BTree, sizeof(BTree), "BTree", NULL, __FILE__, 0);
	f.tree = (BTree *)StructCreate(parse_BTree);
	for (int b = 0; b < 25; b++) {
		BBranch *branch = (BBranch *)StructCreate(parse_BBranch);
		for (int l = 0; l < 10; l++)
			eaPush(&branch->leaves, StructCreate(parse_BLeaf));
		// The branch is reachable only through the tree from here on.
		eaPush(&f.tree->branches, branch);
	}
	// 25 x 10 x 4 = 1,000 paths three steps deep.
	for (int b = 0; b < 25; b++)
		for (int l = 0; l < 10; l++)
			for (int m = 0; m < 4; m++)
				f.paths.push_back(".branches[" + std::to_string(b) + "].leaves[" + std::to_string(l) + "].more[" +
					std::to_string(m) + "]");
	return f;
}

// Leaves the cache switches as it finds them; the caller sets them first.
void resolveAll(benchmark::State &state)
{
	Fixture &f = fixture();
	int resolved = 0;
	for (auto _ : state) {
		for (const std::string &p : f.paths) {
			ParseTable *t = NULL;
			int column = 0, index = 0;
			void *s = NULL;
			// The return value is summed, so the check below holds only if each resolved path
			// returns exactly 1.
			resolved += ParserResolvePath(p.c_str(), parse_BTree, f.tree, &t, &column, &s, &index, NULL, NULL, NULL,
				NULL, 0);
			benchmark::DoNotOptimize(s);
		}
	}
	// With 1,000 paths, 50 iterations must add up to 50,000.
	if (resolved != (int)(state.iterations() * f.paths.size()))
		state.SkipWithError("a path did not resolve");
	state.SetItemsProcessed(state.iterations() * (int64_t)f.paths.size());
}

// Nothing warms the table beforehand, so paths that are not yet compiled are parsed inside the
// timed loop.
void BM_ObjectPath_Cached(benchmark::State &state)
{
	gEnableObjectPathCache = 1;
	resolveAll(state);
}
BENCHMARK(BM_ObjectPath_Cached);

// One table per thread: no lock around the lookup.
void BM_ObjectPath_CachedPerThread(benchmark::State &state)
{
	gEnableObjectPathCache = 1;
	gEnableTLSCompiledObjectPaths = 1;
	resolveAll(state);
	// Later benchmarks expect the global table, so the per-thread switch goes back off.
	gEnableTLSCompiledObjectPaths = 0;
}
BENCHMARK(BM_ObjectPath_CachedPerThread);

void BM_ObjectPath_FreshParse(benchmark::State &state)
{
	gEnableObjectPathCache = 0;
	resolveAll(state);
	// Turned on again so that the switch does not stay off for whatever runs next.
	gEnableObjectPathCache = 1;
}
BENCHMARK(BM_ObjectPath_FreshParse);

} // namespace

int main(int argc, char **argv)
{
	hearthkitDoAutoRuns();
	hearthkitAutoRunStep7();
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	return 0;
}
