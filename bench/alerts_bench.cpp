// Alerts: raising an alert of a key that already has a list (stored, counted,
// logged as a struct line, handed to the callbacks; the per-key limit keeps
// the list at 24 through the acknowledgement pass every 64 raises), and the
// refresh of an existing lifespan alert. The peer keeps alerts the plain way:
// an unordered_map from key to a deque of records with copied texts, trimmed
// to the same limit, and nothing logged.
#include <benchmark/benchmark.h>

#include <stdint.h>

#include <deque>
#include <string>
#include <unordered_map>

#include "alertlists.h"
#include "logging.h"
#include "logwriter.h"

extern "C" void hearthkitDoAutoRuns(void);

namespace {

// The log line is formatted on the raising thread; writing it is the log
// writer thread's work, left out here.
int discardLine(int, const char *) { return 1; }

void BM_TriggerAlertExistingKey_Ours(benchmark::State &state)
{
	alertsResetForTest();
	TriggerAlert("BENCH_KEY", "the disk is slow", ALERTLEVEL_WARNING, ALERTCATEGORY_NETOPS, 0, 0, 0, 0, 0, "bench", 0,
		__FILE__, __LINE__);
	uint32_t i = 0;
	for (auto _ : state) {
		TriggerAlert("BENCH_KEY", "the disk is slow", ALERTLEVEL_WARNING, ALERTCATEGORY_NETOPS, 0, 0, 0, 0, 0, "bench",
			0, __FILE__, __LINE__);
		if ((++i & 63) == 0)
			alertsAcknowledgeQueued();
	}
	benchmark::DoNotOptimize(alertsCountForKey("BENCH_KEY"));
	alertsResetForTest();
}

// The same with logging off: the store alone, without the struct text of
// the log line.
void BM_TriggerAlertExistingKey_OursNoLog(benchmark::State &state)
{
	logDisableLogging(1);
	BM_TriggerAlertExistingKey_Ours(state);
	logDisableLogging(0);
}

void BM_TriggerAlertLifespanRefresh_Ours(benchmark::State &state)
{
	alertsResetForTest();
	TriggerAlert("BENCH_LIFE", "still slow", ALERTLEVEL_WARNING, ALERTCATEGORY_NETOPS, 60, 0, 0, 0, 0, "bench", 0,
		__FILE__, __LINE__);
	for (auto _ : state)
		TriggerAlert("BENCH_LIFE", "still slow", ALERTLEVEL_WARNING, ALERTCATEGORY_NETOPS, 60, 0, 0, 0, 0, "bench", 0,
			__FILE__, __LINE__);
	benchmark::DoNotOptimize(alertsCountForKey("BENCH_LIFE"));
	alertsResetForTest();
}

struct PeerAlert {
	std::string key, text, machine, version;
	int level, category, lifespan;
	uint32_t time, uid;
};

void BM_TriggerAlertExistingKey_PeerMapOfDeques(benchmark::State &state)
{
	std::unordered_map<std::string, std::deque<PeerAlert>> lists;
	uint32_t uid = 0;
	for (auto _ : state) {
		std::deque<PeerAlert> &list = lists["BENCH_KEY"];
		list.push_back({"BENCH_KEY", "the disk is slow", "bench", "164283", ALERTLEVEL_WARNING, ALERTCATEGORY_NETOPS,
			0, 1000, ++uid});
		while (list.size() > 24)
			list.pop_front();
	}
	benchmark::DoNotOptimize(lists.size());
}

} // namespace

BENCHMARK(BM_TriggerAlertExistingKey_Ours);
BENCHMARK(BM_TriggerAlertExistingKey_OursNoLog);
BENCHMARK(BM_TriggerAlertLifespanRefresh_Ours);
BENCHMARK(BM_TriggerAlertExistingKey_PeerMapOfDeques);

int main(int argc, char **argv)
{
	hearthkitDoAutoRuns();
	logSetOutputFunc(discardLine);
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	return 0;
}
