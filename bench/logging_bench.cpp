// Logging: the caller's cost of an 80-byte line beside snprintf of the same
// line, the same with the writer stalled (until the ring fills), and the
// writer's throughput to a kept-open plain file beside fwrite and to a gzip
// file beside zlib's gzwrite.
#include <benchmark/benchmark.h>

#include <windows.h>
#include <zlib.h>

#include <stdio.h>
#include <string>

#include "ThreadManager.h"
#include "autorun.h"
#include "earray.h"
#include "estring.h"
#include "hk_bench.h"
#include "logging.h"

namespace {

const char kMsg[] = "player %s moved to zone %d at %d,%d with %s";
#define MSG_ARGS "Adventurer", 42, 1200, -340, "a long enough tail text"

std::string g_dir;
HANDLE g_release;

void setup()
{
	static bool done;
	if (done)
		return;
	done = true;
	Earray_InitSystem();
	tmRegisterMainThread();
	logStartBackgroundWriter();
	char tmp[MAX_PATH];
	GetTempPathA(MAX_PATH, tmp);
	g_dir = std::string(tmp) + "hklogbench_" + std::to_string(GetCurrentProcessId()) + "\\";
	CreateDirectoryA(g_dir.c_str(), nullptr);
	logSetDir(g_dir.c_str());
	logEnableHighPerformance();
	g_release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

void CALLBACK stallWriter(ULONG_PTR)
{
	WaitForSingleObject(g_release, INFINITE);
}

void stall()
{
	ResetEvent(g_release);
	tmQueueUserAPC(stallWriter, logGetWriterThread(), 0);
	Sleep(150);
}

std::string g_line; // the finished line, for the peers
const std::string &line80()
{
	if (g_line.empty()) {
		char *out = nullptr;
		logDefaultPrintf(&out, kMsg, MSG_ARGS);
		g_line = out;
		estrDestroy(&out);
	}
	return g_line;
}

} // namespace

static void BM_log_printf_80(benchmark::State &state)
{
	setup();
	for (auto _ : state)
		log_printf(LOG_TEST, kMsg, MSG_ARGS);
	state.SetItemsProcessed(state.iterations());
	logWaitForQueueToEmpty();
}
BENCHMARK(BM_log_printf_80);

static void BM_snprintf_80(benchmark::State &state)
{
	char buf[256];
	for (auto _ : state) {
		snprintf(buf, sizeof(buf), "%s %6lld %s[%s]: player %s moved to zone %d at %d,%d with %s\r\n", "261227 07:40:00",
			(long long)state.iterations(), "G", "1", MSG_ARGS);
		benchmark::DoNotOptimize(buf);
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_snprintf_80);

// Producers with the writer stalled: the ring takes the lines until it is
// full (20,000 lines of 4 slots fit the 16 MB ring).
static void BM_log_printf_80_stalledWriter(benchmark::State &state)
{
	setup();
	stall();
	for (auto _ : state)
		log_printf(LOG_TEST, kMsg, MSG_ARGS);
	state.SetItemsProcessed(state.iterations());
	SetEvent(g_release);
	logWaitForQueueToEmpty();
}
BENCHMARK(BM_log_printf_80_stalledWriter)->Iterations(hkBenchN(20000, 200));

const int kWriterLines = hkBenchN(100000, 5000); // lines a writer run writes

// The writer alone: lines queued while it is stalled, then timed from the
// release until the ring is empty.
static void writerRun(benchmark::State &state, const char *name, int zip)
{
	setup();
	const std::string &l = line80();
	const int lines = kWriterLines;
	if (zip)
		logSetFileOptions(name, 0, 0, 1, 0);
	logWaitForQueueToEmpty();
	for (auto _ : state) {
		stall();
		for (int i = 0; i < lines; i++)
			filelog_write(name, l.c_str(), 0, 0);
		LARGE_INTEGER f, a, b;
		QueryPerformanceFrequency(&f);
		QueryPerformanceCounter(&a);
		SetEvent(g_release);
		while (logGetMsgQueueUsedBytes())
			Sleep(0);
		QueryPerformanceCounter(&b);
		state.SetIterationTime((double)(b.QuadPart - a.QuadPart) / (double)f.QuadPart);
		logWaitForQueueToEmpty();
	}
	state.SetBytesProcessed(state.iterations() * (int64_t)lines * (int64_t)l.size());
}

static void BM_writer_plain(benchmark::State &state)
{
	writerRun(state, "benchplain", 0);
}
BENCHMARK(BM_writer_plain)->UseManualTime()->Iterations(hkBenchN(5, 1))->Unit(benchmark::kMillisecond);

static void BM_fwrite_plain(benchmark::State &state)
{
	const std::string &l = line80();
	std::string path = "/tmp/hklogbench_fwrite_" + std::to_string(GetCurrentProcessId()) + ".log";
	FILE *f = fopen(path.c_str(), "ab");
	for (auto _ : state) {
		for (int i = 0; i < kWriterLines; i++)
			fwrite(l.data(), 1, l.size(), f);
		fflush(f);
	}
	fclose(f);
	remove(path.c_str());
	state.SetBytesProcessed(state.iterations() * kWriterLines * (int64_t)l.size());
}
BENCHMARK(BM_fwrite_plain)->Iterations(hkBenchN(5, 1))->Unit(benchmark::kMillisecond);

static void BM_writer_gzip(benchmark::State &state)
{
	writerRun(state, "benchgz", 1);
}
BENCHMARK(BM_writer_gzip)->UseManualTime()->Iterations(hkBenchN(5, 1))->Unit(benchmark::kMillisecond);

static void BM_gzwrite(benchmark::State &state)
{
	const std::string &l = line80();
	std::string path = "/tmp/hklogbench_gz_" + std::to_string(GetCurrentProcessId()) + ".log.gz";
	gzFile g = gzopen(path.c_str(), "ab");
	for (auto _ : state) {
		for (int i = 0; i < kWriterLines; i++)
			gzwrite(g, l.data(), (unsigned)l.size());
		gzflush(g, Z_SYNC_FLUSH);
	}
	gzclose(g);
	remove(path.c_str());
	state.SetBytesProcessed(state.iterations() * kWriterLines * (int64_t)l.size());
}
BENCHMARK(BM_gzwrite)->Iterations(hkBenchN(5, 1))->Unit(benchmark::kMillisecond);

// Logging names the application (a late-linked call) and relies on the
// library's start-up, as in any program.
int main(int argc, char **argv)
{
	logSetMsgQueueSize(64u << 20); // before the start-up makes the queue: the stalled runs fit
	hearthkitDoAutoRuns();
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	return 0;
}
