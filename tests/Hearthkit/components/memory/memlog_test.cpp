/*
 * Drives the ring log through its public calls, then reads its entries, counters and flags
 * directly. The tests share two static logs plus the default log that a null pointer selects, so
 * each test clears the logs it uses before counting on their contents. Sequence numbers come from
 * one counter that runs on across logs, so they are compared by difference and not against fixed
 * values. Echoed text is gathered in globals through callbacks, and the console dump is checked by
 * running its test again in a child process.
 */
#include <windows.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hk_test.h"
#include "hk_child.h"
#include "hk_threads.h"
#include "memlog.h"
#include "utf8wrappers.h"
#include "quickprintf.h"

namespace {

MemLog log1, log2;

std::string echoed;
void recordEcho(const char *format, ...)
{
	char buf[512];
	va_list ap;
	va_start(ap, format);
	quick_vsprintf(buf, sizeof(buf), format, ap);
	va_end(ap);
	echoed += buf;
	// The bar marks the end of one callback call, so the expected string also proves how many
	// calls were made and that no line feed came before it.
	echoed += '|';
}

TEST(MemLog, RingKeepsTheLast256WritesOldestFirst)
{
	memlog_clear(&log1);
	for (int i = 0; i < 100; i++)
		memlog_printf(&log1, "write %d", i);
	EXPECT_EQ(log1.count, 100);
	EXPECT_EQ(log1.wrapped, 0);
	EXPECT_STREQ(log1.entries[99].text, "write 99");
	EXPECT_EQ(log1.entries[100].text[0], 0);
	for (int i = 100; i < 300; i++)
		memlog_printf(&log1, "write %d", i);
	// count is a running total and does not fall back at 256; the next slot is count & 255, here
	// 300 & 255 = 44.
	EXPECT_EQ(log1.count, 300);
	EXPECT_EQ(log1.wrapped, 1);
	// Write n (from 0) is in entry n & 255: entry 44 is the oldest, the 45th write.
	EXPECT_STREQ(log1.entries[44].text, "write 44");
	// The newest write sits just before the oldest: 299 & 255 = 43.
	EXPECT_STREQ(log1.entries[43].text, "write 299");
	EXPECT_STREQ(log1.entries[255].text, "write 255");
	// Neighbouring entries differ by 1 except at the seam, where entry 43 holds write 299 and
	// entry 44 holds write 44, a step of -255.
	for (int i = 0; i < 255; i++)
		EXPECT_EQ(log1.entries[(i + 1) & 255].sequence, log1.entries[i].sequence + (i == 43 ? -255 : 1)) << i;
}

TEST(MemLog, LineFeedsAtTheEndAreDroppedAndLongTextIsCut)
{
	memlog_clear(&log1);
	memlog_printf(&log1, "two %s\n\n", "feeds");
	EXPECT_STREQ(log1.entries[0].text, "two feeds");
	// Only feeds at the very end go; the one inside the text stays.
	memlog_printf(&log1, "in\nside\n");
	EXPECT_STREQ(log1.entries[1].text, "in\nside");
	std::string longText(400, 'x');
	memlog_printf(&log1, "%s", longText.c_str());
	// 400 characters are cut to 255, and strlen finding that length shows the cut text is still
	// terminated.
	EXPECT_EQ(strlen(log1.entries[2].text), 255u);
	// A write that is nothing but a line feed still takes up an entry, with empty text.
	memlog_printf(&log1, "\n");
	EXPECT_STREQ(log1.entries[3].text, "");
	// Null stands for memlog_default in both calls. It is cleared first because the count is
	// compared exactly.
	memlog_clear(nullptr);
	memlog_printf(nullptr, "default %d", 7);
	EXPECT_EQ(memlog_default.count, 1);
	EXPECT_STREQ(memlog_default.entries[0].text, "default 7");
}

TEST(MemLog, SequenceNumbersInterleaveBetweenLogs)
{
	memlog_clear(&log1);
	memlog_clear(&log2);
	for (int i = 0; i < 5; i++) {
		memlog_printf(&log1, "a%d", i);
		memlog_printf(&log2, "b%d", i);
	}
	for (int i = 0; i < 5; i++) {
		// The writes went a0, b0, a1, b1, so their numbers are s, s+1, s+2, s+3: each b follows
		// its own a, and each later a follows the previous b.
		EXPECT_EQ(log2.entries[i].sequence, log1.entries[i].sequence + 1);
		if (i) {
			EXPECT_EQ(log1.entries[i].sequence, log2.entries[i - 1].sequence + 1);
		}
	}
}

TEST(MemLog, EchoCallbackAndThreadIds)
{
	memlog_clear(&log1);
	echoed.clear();
	memlog_setCallback(&log1, recordEcho);
	memlog_printf(&log1, "one\n");
	// Read back instead of assumed, since the counter has already moved on with any earlier
	// writes.
	int seq = log1.entries[0].sequence;
	EXPECT_EQ(log1.entries[0].thread_id, 0);
	memlog_enableThreadIds(&log1);
	memlog_printf(&log1, "two");
	EXPECT_EQ(log1.entries[1].thread_id, (int32_t)GetCurrentThreadId());
	// The echo gets the finished line: its final feed is gone, and the thread id appears only in
	// the line written after ids were enabled.
	EXPECT_EQ(echoed, "[" + std::to_string(seq) + "] one|[" + std::to_string(seq + 1) + "][" +
	                      std::to_string(GetCurrentThreadId()) + "] two|");
	// Clearing resets the settings along with the entries, so a callback or thread ids must be set
	// again after each clear.
	memlog_clear(&log1);
	EXPECT_EQ(log1.callback, nullptr);
	EXPECT_EQ(log1.thread_ids, 0);
	EXPECT_EQ(log1.count, 0);
	memlog_printf(&log1, "no echo");
	EXPECT_EQ(echoed.find("no echo"), std::string::npos);
	memlog_debugOutputEcho("[%d] %s", 1, "goes to the debugger"); // no debugger: nothing to see, no fault
}

std::vector<std::string> gDebugLines;
void captureDebugLine(const char *text) { gDebugLines.push_back(text); }

// The echo hands each line, with its line break, to the installed debugger
// writer; lines the formatter makes shorter than 10 characters are dropped,
// long ones are cut to the echo's buffer.
TEST(MemLog, DebugEchoGoesThroughTheInstalledWriter)
{
	gDebugLines.clear();
	memlogSetDebugWriter(captureDebugLine);
	memlog_debugOutputEcho("[%d] %s", 12, "caf\xC3\xA9 line");
	memlog_debugOutputEcho("%s", "short");
	std::string longText(400, 'x');
	memlog_debugOutputEcho("%s", longText.c_str());
	// The writer is global state. It is put back before the ASSERT, which would leave the function
	// early on failure.
	memlogSetDebugWriter(OutputDebugString_UTF8);
	ASSERT_EQ(gDebugLines.size(), 2u);
	EXPECT_EQ(gDebugLines[0], "[12] caf\xC3\xA9 line\n");
	// The line break survives the cut: 265 characters are kept and the break follows them.
	EXPECT_EQ(gDebugLines[1], std::string(265, 'x') + "\n");
}

DWORD WINAPI writeMany(void *arg)
{
	// The id travels in the pointer value itself, so nothing has to outlive the thread's start.
	int id = (int)(intptr_t)arg;
	for (int i = 0; i < 2000; i++)
		memlog_printf(&log2, "t%d %d", id, i);
	return 0;
}

TEST(MemLog, WritersOnSeveralThreadsClaimDistinctSlots)
{
	memlog_clear(&log2);
	memlog_enableThreadIds(&log2);
	hkRunThreads(4, writeMany, [](int i) { return (intptr_t)i; });
	// 4 threads times 2000 writes. An increment lost between two threads would leave the total
	// short.
	EXPECT_EQ(log2.count, 8000);
	EXPECT_EQ(log2.wrapped, 1);
	// The last 256 writes: distinct sequence numbers, whole texts.
	std::vector<int> seqs;
	for (int i = 0; i < 256; i++) {
		const MemLogEntry &e = log2.entries[i];
		EXPECT_EQ(e.text[0], 't') << e.text;
		EXPECT_NE(strchr(e.text, ' '), nullptr) << e.text;
		EXPECT_NE(e.thread_id, 0);
		seqs.push_back(e.sequence);
	}
	// Slot order need not match number order after the wrap, and unique only spots equal
	// neighbours, so the numbers are sorted first.
	std::sort(seqs.begin(), seqs.end());
	EXPECT_EQ(std::unique(seqs.begin(), seqs.end()), seqs.end());
}

// The dump prints to the console; it runs in a child whose output is read.
TEST(MemLog, DumpPrintsOldestFirstAndDropsWritesMadeDuringIt)
{
	// The child takes this branch and returns before the code that starts a child, which would
	// otherwise repeat without end.
	if (hkInChild()) {
		memlog_clear(nullptr);
		for (int i = 0; i < 300; i++)
			memlog_printf(nullptr, "w%d", i);
		memlog_dump(nullptr);
		memlog_clear(&log1);
		memlog_enableThreadIds(&log1);
		memlog_printf(&log1, "only one");
		memlog_dump(&log1);
		// Set by hand to imitate a dump in progress: the write is discarded, so the count stays at
		// 1.
		log1.dumping = 1;
		memlog_printf(&log1, "dropped");
		EXPECT_EQ(log1.count, 1);
		return;
	}
	HkChildOutput r = hkRunChildCapturing("MemLog.DumpPrintsOldestFirstAndDropsWritesMadeDuringIt", "HK_TEST_CHILD", "1");
	ASSERT_TRUE(r.started);
	EXPECT_EQ(r.code, 0u) << r.out;
	// Carriage returns are taken out so that the searches can use plain line feeds.
	std::string out;
	for (char c : r.out)
		if (c != '\r')
			out += c;
	size_t at = out.find("Dumping memlog...\n");
	ASSERT_NE(at, std::string::npos) << out;
	std::string expect = "Dumping memlog...\n";
	// 256 lines between the two markers, first "w44", last "w299", each "[%6d] text".
	size_t done = out.find("Done.\n", at);
	ASSERT_NE(done, std::string::npos);
	std::string body = out.substr(at + expect.size(), done - at - expect.size());
	std::vector<std::string> lines;
	for (size_t p = 0, q; p < body.size(); p = q + 1) {
		q = body.find('\n', p);
		lines.push_back(body.substr(p, q - p));
	}
	ASSERT_EQ(lines.size(), 256u);
	// "[%6d]" fills characters 0 to 7 for numbers of up to six digits, so the text starts at 8
	// with its separating space.
	EXPECT_EQ(lines[0].substr(8), " w44");
	EXPECT_EQ(lines[255].substr(8), " w299");
	EXPECT_EQ(lines[0][0], '[');
	EXPECT_EQ(lines[0][7], ']');
	// atoi skips the padding blanks after the bracket and stops at the closing one.
	int first = atoi(lines[0].c_str() + 1);
	int last = atoi(lines[255].c_str() + 1);
	EXPECT_EQ(last - first, 255);
	// The second log: thread ids on, one entry, "[%6d][%5d] %s".
	size_t second = out.find("Dumping memlog...\n", done);
	ASSERT_NE(second, std::string::npos);
	std::string one = out.substr(second + expect.size());
	EXPECT_EQ(one.substr(0, 1), "[");
	EXPECT_EQ(one[7], ']');
	// The thread id field runs from 8 to 14, bracket to bracket, when the id has at most five
	// digits.
	EXPECT_EQ(one[8], '[');
	EXPECT_EQ(one[14], ']');
	EXPECT_EQ(one.substr(15, one.find('\n') - 15), " only one");
	EXPECT_NE(one.find("\nDone.\n"), std::string::npos);
}

} // namespace
