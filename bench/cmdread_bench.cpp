// Running command texts: setting an integer variable ("setInt 42") and a
// three-argument command ("three 7 2.5 word") through cmdRead, beside a
// baseline of strtok_r, strtoll/strtod and a std::unordered_map lookup that
// stores into a variable (glibc and libstdc++).
#include <windows.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <unordered_map>
#include <benchmark/benchmark.h>

#include "cmdparse.h"
#include "cmdread.h"
#include "earray.h"
#include "memtrack.h"

namespace {

int gIntValue;
int64_t gSum;

void threeHandler(Cmd *, CmdContext *context)
{
	gSum += context->args[0].intval + (int64_t)context->args[1].floatval + context->args[2].str[0];
}

struct Fixture {
	CmdList list = {};
	Cmd setInt, three;
	Fixture()
	{
		memTrackInit();
		Earray_InitSystem();
		memset(&setInt, 0, sizeof(setInt));
		memset(&three, 0, sizeof(three));
		setInt.name = "setInt";
		setInt.access_level = 9;
		setInt.flags = CMDF_QUERYABLE;
		setInt.data[0].type = MULTI_INT;
		setInt.data[0].ptr = &gIntValue;
		setInt.data[0].data_size = 4;
		three.name = "three";
		three.access_level = 9;
		three.handler = threeHandler;
		int types[3] = {MULTI_INT, MULTI_FLOAT, MULTI_STRING};
		for (int i = 0; i < 3; i++) {
			three.data[i].type = types[i];
			three.data[i].flags = CMDAF_FUNCTION_ARG;
		}
		cmdListRegisterCmd(&list, &setInt);
		cmdListRegisterCmd(&list, &three);
	}
};

Fixture &fx()
{
	static Fixture f;
	return f;
}

void runOurs(benchmark::State &state, const char *text)
{
	Fixture &f = fx();
	char *output = nullptr;
	CmdContext context;
	for (auto _ : state) {
		memset(&context, 0, sizeof(context));
		context.output_msg = &output;
		context.access_level = 10;
		benchmark::DoNotOptimize(cmdRead(&f.list, text, &context));
	}
	benchmark::DoNotOptimize(gIntValue);
}

// The baseline: a copy of the text cut by strtok_r, the name found in a map,
// the words converted and stored (the variable) or passed to the handler.
struct Baseline {
	enum Kind { SET_INT, THREE };
	std::unordered_map<std::string, Kind> map{{"setInt", SET_INT}, {"three", THREE}};
	int run(const char *text)
	{
		char buf[256];
		size_t n = strlen(text);
		memcpy(buf, text, n + 1);
		char *save = nullptr;
		char *name = strtok_r(buf, " ,\t\n", &save);
		if (!name)
			return 0;
		auto it = map.find(std::string(name));
		if (it == map.end())
			return 0;
		if (it->second == SET_INT) {
			char *w = strtok_r(nullptr, " ,\t\n", &save);
			if (!w)
				return 0;
			gIntValue = (int)strtoll(w, nullptr, 10);
			return 1;
		}
		char *a = strtok_r(nullptr, " ,\t\n", &save);
		char *b = a ? strtok_r(nullptr, " ,\t\n", &save) : nullptr;
		char *c = b ? strtok_r(nullptr, " ,\t\n", &save) : nullptr;
		if (!c)
			return 0;
		gSum += strtoll(a, nullptr, 10) + (int64_t)strtod(b, nullptr) + c[0];
		return 1;
	}
};

void runBaseline(benchmark::State &state, const char *text)
{
	static Baseline base;
	for (auto _ : state)
		benchmark::DoNotOptimize(base.run(text));
	benchmark::DoNotOptimize(gIntValue);
}

void BM_SetIntVariable_cmdRead(benchmark::State &state) { runOurs(state, "setInt 42"); }
void BM_SetIntVariable_strtok_map(benchmark::State &state) { runBaseline(state, "setInt 42"); }
void BM_ThreeArguments_cmdRead(benchmark::State &state) { runOurs(state, "three 7 2.5 word"); }
void BM_ThreeArguments_strtok_map(benchmark::State &state) { runBaseline(state, "three 7 2.5 word"); }

} // namespace

BENCHMARK(BM_SetIntVariable_cmdRead);
BENCHMARK(BM_SetIntVariable_strtok_map);
BENCHMARK(BM_ThreeArguments_cmdRead);
BENCHMARK(BM_ThreeArguments_strtok_map);

BENCHMARK_MAIN();
