// Performance logger: one measurement's log line, a priority failure
// reported, and a second start that starts nothing; the Adler-32 it runs.
#include <windows.h>

#include <string>
#include <vector>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_autoruns.h"
#include "CpuPerfTest.h"
#include "ThreadManager.h"
#include "logging.h"
#include "perflogger.h"

namespace {

// Filled by captureLine and cleared at the start of OneMeasurementIsLogged, so the count of one
// there covers that single measurement.
std::vector<std::pair<int, std::string>> gLines;
int captureLine(int category, const char *line)
{
	gLines.push_back({category, line});
	return 1;
}

TEST(PerfLogger, AdlerChecksumAndThroughput)
{
	// Expected sums are written as the high half s2 and the low half s1. For "a" (97), s1 = 1 + 97
	// = 0x62 and s2 = 0 + 0x62, which gives 0x00620062.
	const struct {
		std::string data;
		uint32_t adler;
	} cases[] = {
		{"", 0x00000001u},
		{"a", 0x00620062u},
		{"Wikipedia", 0x11E60398u},
		{std::string(100000, '\xff'), 0u}, // checked against the plain loop below
	};
	for (const auto &c : cases) {
		uint32_t want = c.adler;
		// A zero in the table means "compute it here": both sums are reduced after each byte, so
		// the 100000 bytes of 0xff cannot overflow them.
		if (!want) {
			uint32_t s1 = 1, s2 = 0;
			for (unsigned char b : c.data) {
				s1 = (s1 + b) % 65521;
				s2 = (s2 + s1) % 65521;
			}
			want = s2 << 16 | s1;
		}
		uint8_t out[4];
		cpuPerfTestAdler32((const uint8_t *)c.data.data(), (uint32_t)c.data.size(), out);
		// The result bytes come most significant first. The cast keeps a top byte of 0x80 or more
		// from being shifted into an int's sign bit.
		EXPECT_EQ((uint32_t)out[0] << 24 | out[1] << 16 | out[2] << 8 | out[3], want) << c.data.size();
	}
	std::vector<uint8_t> buf(1024, 7);
	TimerHandle t = timerAlloc();
	float mbs = cpuPerfTestAdler(buf.data(), t, 1024, 0.05f);
	timerFree(t);
	EXPECT_GT(mbs, 1.0f);
}

TEST(PerfLogger, OneMeasurementIsLogged)
{
	gLines.clear();
	LogOutputFunc prev = logSetOutputFunc(captureLine);
	PerfLoggerTest("AdlerTest");
	logSetOutputFunc(prev);
	ASSERT_EQ(gLines.size(), 1u);
	EXPECT_EQ(gLines[0].first, LOG_FRAMEPERF);
	const std::string &line = gLines[0].second;
	EXPECT_NE(line.find("AdlerTest"), std::string::npos) << line;
	size_t at = line.find("result");
	ASSERT_NE(at, std::string::npos) << line;
	// Digits are looked for only from "result" on, so a number earlier in the line is not taken
	// for the measurement.
	double v = atof(line.c_str() + line.find_first_of("0123456789", at));
	EXPECT_GT(v, 1.0) << line;
}

// Counts the attempts of both priority changes. It stays at 2 after the second perfloggerInit,
// which shows that call returned before touching a thread.
int gPriorityCalls;
int __stdcall failingPriority(void *, int)
{
	gPriorityCalls++;
	SetLastError(ERROR_ACCESS_DENIED);
	return 0;
}

int countLoggerThreads()
{
	int n = 0;
	tmForEachThread(
		[](ManagedThread *t, void *user) {
			const char *name = tmGetThreadName(t);
			if (name && !strcmp(name, "PerfLoggerThread"))
				++*(int *)user;
		},
		&n);
	return n;
}

TEST(PerfLogger, PriorityFailuresAreReportedAndASecondStartDoesNothing)
{
	EXPECT_EQ(countLoggerThreads(), 0);
	// Has to be in place before perfloggerInit, which asks for the priorities while it starts its
	// threads.
	perfloggerSetPriorityFuncForTest(failingPriority);
	{
		HkAssertRecorder rec;
		perfloggerInit();
		EXPECT_EQ(rec.contains("Unable to set normal priority"), 1);
		EXPECT_EQ(rec.contains("Unable to set low priority"), 1);
	}
	EXPECT_EQ(gPriorityCalls, 2);
	// A refused priority is reported but does not stop the start: both threads exist all the same.
	EXPECT_EQ(countLoggerThreads(), 2);
	perfloggerInit();
	EXPECT_EQ(gPriorityCalls, 2);
	EXPECT_EQ(countLoggerThreads(), 2);
	perfloggerSetPriorityFuncForTest(nullptr);
	Sleep(100); // both threads in their first wait before the program ends
}

} // namespace
