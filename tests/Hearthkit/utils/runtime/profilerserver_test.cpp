// The profiler server seen by a viewer of its own on the pipe: the first
// messages, streams by id, buffers in 100-byte pieces, process times, taken
// names, flag texts and random messages.
#include "hk_test.h"

#include <windows.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "earray.h"
#include "fragmentedbuffer.h"
#include "namedpipe.h"
#include "profilerrecord.h"
#include "profilerserver.h"
#include "quickprintf.h"
#include "timing_profiler.h"

namespace {

// A viewer: texts as they come; a "Buffer" header followed by its raw
// pieces becomes one record.
struct Viewer {
	// One buffer as the viewer got it; threadId stays 0 unless kind is "Frame1".
	struct Record {
		std::vector<uint32_t> header; // size, buffers queued, unread bytes
		std::vector<uint32_t> ids;
		std::string bytes;
		// Length of each raw message, in order of arrival, so that a test can check how the server
		// split the buffer.
		std::vector<uint32_t> pieces;
		std::string kind;
		uint32_t threadId = 0;
	};
	PipeClient *pc = nullptr;
	std::vector<std::string> texts;
	std::vector<Record> records;
	Record pending;
	// Bytes the header promised that have not come yet; inBuffer is true just while this is above
	// 0.
	uint32_t pendingLeft = 0;
	bool inBuffer = false;

	static void handler(const PipeClientMsg *msg)
	{
		Viewer *v = (Viewer *)msg->userPointer;
		if (msg->type == PC_DATA_RECEIVED)
			v->take((const char *)msg->data, msg->length);
	}
	void take(const char *data, uint32_t length)
	{
		// Has to come before the text check: a raw piece may hold any bytes, even ones that read
		// like a "Buffer" header.
		if (inBuffer) {
			pending.bytes.append(data, length);
			pending.pieces.push_back(length);
			// The subtraction is clamped because the count is unsigned and a piece that is too
			// long would wrap it. A buffer of 250 bytes sent as 100, 100 and 50 leaves 150, 50 and
			// 0, and the 0 closes the record.
			pendingLeft -= length < pendingLeft ? length : pendingLeft;
			if (!pendingLeft)
				finish();
			return;
		}
		std::string text(data, length);
		if (text.compare(0, 7, "Buffer ") == 0) {
			pending = Record();
			unsigned n[3];
			int used = 0;
			// %n does not count in sscanf's result, so 3 means that all three numbers were read.
			// "Buffer 250 1 0 7" gives the header {250, 1, 0} and the id 7. A text that fails here
			// is kept in texts as it came.
			if (sscanf(text.c_str() + 7, "%u %u %u%n", &n[0], &n[1], &n[2], &used) == 3) {
				pending.header = {n[0], n[1], n[2]};
				const char *p = text.c_str() + 7 + used;
				unsigned id;
				int m;
				while (sscanf(p, " %u%n", &id, &m) == 1) {
					pending.ids.push_back(id);
					p += m;
				}
				pendingLeft = n[0];
				inBuffer = pendingLeft != 0;
				// No raw piece follows a header of size 0, so the record is closed at once.
				if (!inBuffer)
					finish();
				return;
			}
		}
		texts.push_back(text);
	}
	void finish()
	{
		// Copies the collected bytes into a FragmentedBuffer so that the leading string, the
		// record's kind, can be read with the normal reader; a "Frame1" record has its 32-bit
		// thread id right after it.
		inBuffer = false;
		FragmentedBuffer *fb = nullptr;
		fbCreate(&fb, 1);
		if (!pending.bytes.empty())
			fbWriteBytes(fb, pending.bytes.data(), (uint32_t)pending.bytes.size());
		FragmentedBufferReader fbr = {};
		fbReaderAttach(&fbr, fb, 0);
		char kind[32] = "";
		fbReadString(&fbr, kind, sizeof(kind));
		pending.kind = kind;
		if (pending.kind == "Frame1")
			fbReadBits32(&fbr, 32, &pending.threadId);
		fbReaderDetach(&fbr);
		fbDestroy(&fb);
		records.push_back(pending);
	}
	bool connect()
	{
		// The pipe keeps this object's address as the handler's user pointer, so a connected
		// Viewer must stay where it is.
		pcCreate(&pc, this, handler, nullptr);
		return pcConnect(pc, autoTimerProcessServerPipeName(), 2000);
	}
	void send(const std::string &text)
	{
		// A refused write is tried again after a pcListen, up to 500 times. Giving up is silent;
		// the caller notices it when the awaited answer does not come.
		for (int i = 0; i < 500 && !pcWrite(pc, text.data(), (uint32_t)text.size(), nullptr); i++)
			pcListen(pc, 10);
	}
	// Pumps until done() holds or about ten seconds passed.
	template <class F> bool pumpUntil(F done)
	{
		for (int i = 0; i < 1000; i++) {
			if (done())
				return true;
			pcListen(pc, 10);
		}
		// Asked once more because the last pcListen may have brought the awaited message.
		return done();
	}
	int countText(const std::string &t) const
	{
		int n = 0;
		for (auto &s : texts)
			n += s == t;
		return n;
	}
	~Viewer()
	{
		if (pc)
			pcDestroy(&pc);
	}
};

class ProfilerServer : public ::testing::Test {
protected:
	void SetUp() override
	{
		Earray_InitSystem();
		autoTimerInit();
		ASSERT_STRNE(autoTimerProcessServerPipeName(), "");
	}
};

TEST_F(ProfilerServer, AViewerGetsAckStreamsBuffersAndStops)
{
	char plain[64];
	quick_sprintf(plain, sizeof(plain), "VeldaneProfiler%u", (unsigned)GetCurrentProcessId());
	EXPECT_STREQ(autoTimerProcessServerPipeName(), plain);
	// The enabled checks further down count from 0, so a stream left over from another test has to
	// show up here.
	ASSERT_EQ(autoTimersPublicState.enabled, 0u);
	Viewer v;
	ASSERT_TRUE(v.connect());
	ASSERT_TRUE(v.pumpUntil([&] { return v.texts.size() >= 2; }));
	EXPECT_EQ(v.texts[0], "AckConnect");
	EXPECT_EQ(v.texts[1], "NoThreadsAreActive");
	EXPECT_EQ(autoTimersPublicState.connected, 1u);

	v.send("StartTimerWithID 7");
	// Waits for both the record and the text, so their order of arrival does not matter.
	ASSERT_TRUE(v.pumpUntil([&] { return !v.records.empty() && v.countText("ThreadsAreActive"); }));
	// Refers into v.records and may dangle once another record is pushed, so it is not used after
	// the next pump.
	const Viewer::Record &first = v.records[0];
	EXPECT_EQ(first.kind, "FirstInfo");
	EXPECT_EQ(first.ids, (std::vector<uint32_t>{7}));
	EXPECT_EQ(first.header[0], (uint32_t)first.bytes.size());
	uint32_t sum = 0;
	for (uint32_t p : first.pieces) {
		EXPECT_LE(p, 100u);
		sum += p;
	}
	EXPECT_EQ(sum, first.header[0]);
	// Only a buffer of more than 100 bytes has to be split, and then its first piece must be a
	// full one.
	if (first.header[0] > 100) {
		EXPECT_EQ(first.pieces[0], 100u);
	}

	// A frame of this thread reaches the viewer.
	static PerfInfoStaticData site;
	autoTimerStart("servedZone", &site);
	Sleep(30); // past the 20,000,000-cycle mark of an implicit frame
	autoTimerStop();
	EXPECT_TRUE(v.pumpUntil([&] {
		for (auto &r : v.records)
			if (r.kind == "Frame1" && r.threadId == GetCurrentThreadId())
				return true;
		return false;
	}));

	// An unknown id is answered with nothing; the known one is.
	v.send("StopTimerWithID 9");
	// Sent after the unknown id on purpose: once the answer for 7 is here, an answer for 9 would
	// have come before it.
	v.send("StopTimerWithID 7");
	ASSERT_TRUE(v.pumpUntil([&] { return v.countText("TimerStoppedWithID 7") == 1; }));
	EXPECT_EQ(v.countText("TimerStoppedWithID 9"), 0);
	// The first of the two came on connecting, the second comes when the last stream has stopped.
	ASSERT_TRUE(v.pumpUntil([&] { return v.countText("NoThreadsAreActive") == 2; }));
	EXPECT_EQ(autoTimersPublicState.enabled, 0u);

	// Once a second: the process's times of the last second.
	ASSERT_TRUE(v.pumpUntil([&] {
		for (auto &t : v.texts)
			if (t.compare(0, 13, "ProcessTimes ") == 0)
				return true;
		return false;
	}));
	for (auto &t : v.texts) {
		if (t.compare(0, 13, "ProcessTimes ") != 0)
			continue;
		unsigned long long c, u, k;
		char extra;
		// A result of 3 means three numbers and nothing behind them; any trailing character would
		// fill extra and make it 4.
		EXPECT_EQ(sscanf(t.c_str(), "ProcessTimes %llu %llu %llu%c", &c, &u, &k, &extra), 3) << t;
	}
	pcDestroy(&v.pc);
	// The server notices the closed pipe on its own thread, so the count is polled for about five
	// seconds.
	for (int i = 0; i < 500 && autoTimerProcessServerClientCount(); i++)
		Sleep(10);
	EXPECT_EQ(autoTimerProcessServerClientCount(), 0u);
	EXPECT_EQ(autoTimersPublicState.connected, 0u);
}

DWORD WINAPI takeNameOnAnotherThread(LPVOID p)
{
	// Leaves the string empty if no name was taken. A Win32 mutex belongs to the thread that
	// acquired it, so it is released here and not by the test.
	std::string *out = (std::string *)p;
	char name[64];
	void *m = nullptr;
	if (autoTimerProcessServerTakeName(name, sizeof(name), &m)) {
		*out = name;
		ReleaseMutex((HANDLE)m);
		CloseHandle((HANDLE)m);
	}
	return 0;
}

TEST_F(ProfilerServer, ATakenNameGetsTheNextSuffix)
{
	char base[64];
	quick_sprintf(base, sizeof(base), "VeldaneProfiler%u", (unsigned)GetCurrentProcessId());
	// The server thread holds the plain name.
	char name[64];
	void *m1 = nullptr;
	ASSERT_TRUE(autoTimerProcessServerTakeName(name, sizeof(name), &m1));
	EXPECT_EQ(std::string(name), std::string(base) + ".1");
	std::string other;
	// A second thread is needed because a Win32 mutex can be acquired again by its owner; m1 stays
	// held meanwhile, which makes ".1" taken.
	HANDLE h = CreateThread(NULL, 0, takeNameOnAnotherThread, &other, 0, NULL);
	WaitForSingleObject(h, INFINITE);
	CloseHandle(h);
	EXPECT_EQ(other, std::string(base) + ".2");
	ReleaseMutex((HANDLE)m1);
	CloseHandle((HANDLE)m1);
	// A name that does not fit the caller's buffer is refused.
	char small[8];
	void *m2 = nullptr;
	EXPECT_FALSE(autoTimerProcessServerTakeName(small, sizeof(small), &m2));
}

TEST_F(ProfilerServer, FlagTextsAreParsedStrictly)
{
	static PerfInfoStaticData site;
	// The callback drops the data; the test only needs the zone's record.
	AutoTimerFrameReader *tap = autoTimerFrameReaderAttach([](void *, const uint8_t *, uint32_t) {}, nullptr);
	autoTimerStart("flagged", &site);
	// Has to be read between start and stop, while "flagged" is the open zone.
	PerformanceInfo *pi = autoTimerThreadTopZone();
	ASSERT_TRUE(pi);
	autoTimerStop();
	char text[100];
	unsigned tid = (unsigned)GetCurrentThreadId();
	// Refused are a wrong count of numbers, letters in a number, a command in other case, another
	// command and an empty text. The last case is accepted although its thread and zone are not
	// this test's: the result speaks for the form of the text.
	struct Case {
		std::string text;
		int accepted;
	} cases[] = {
		{"TimerSetForcedOpen 1 2", 0},
		{"TimerSetForcedOpen a b c", 0},
		{"TimerSetBreakPoint 1 2 3 4", 0},
		{"TimerSetBreakPoint 1 2 3x", 0},
		{"TimerSetBreakpoint 1 2 3", 0},
		{"StartTimerWithID 1", 0},
		{"", 0},
		{"TimerSetBreakPoint 1 2 0", 1},
	};
	for (const Case &c : cases)
		EXPECT_EQ(autoTimerParseFlagText(c.text.c_str()), c.accepted) << c.text;
	quick_sprintf(text, sizeof(text), "TimerSetForcedOpen %u %u 1", tid, (unsigned)pi->zoneId);
	EXPECT_EQ(autoTimerParseFlagText(text), 1);
	EXPECT_TRUE(pi->debugFlags & AUTO_TIMER_FLAG_FORCED_OPEN);
	quick_sprintf(text, sizeof(text), "TimerSetForcedOpen %u %u 0", tid, (unsigned)pi->zoneId);
	EXPECT_EQ(autoTimerParseFlagText(text), 1);
	EXPECT_TRUE(pi->debugFlags & AUTO_TIMER_FLAG_FORCED_CLOSED);
	// Clears the forced state so that it does not outlast the test.
	pi->debugFlags = 0;
	autoTimerFrameReaderDetach(&tap);
}

TEST_F(ProfilerServer, RandomMessagesLeaveTheServerServing)
{
	Viewer v;
	ASSERT_TRUE(v.connect());
	ASSERT_TRUE(v.pumpUntil([&] { return v.countText("AckConnect") == 1; }));
	// A fixed seed gives the same 300 messages on every run.
	uint32_t seed = 0xC0FFEE11;
	auto rnd = [&seed]() {
		seed = seed * 1103515245u + 12345u;
		// The low bits of such a generator repeat after short periods, so they are dropped before
		// % 6 and & 0xFF use the value.
		return seed >> 8;
	};
	static const char *const prefixes[] = {"", "StartTimerWithID ", "StopTimerWithID ", "TimerSetForcedOpen ", "TimerSetBreakPoint ", "Buffer "};
	for (int i = 0; i < 300; i++) {
		std::string msg = prefixes[rnd() % 6];
		int n = 1 + (int)(rnd() % 990);
		for (int b = 0; b < n; b++) {
			char c = (char)(rnd() & 0xFF);
			// Keep the known commands from being made by chance.
			msg += (c >= '0' && c <= '9') || c == ' ' ? 'x' : c;
		}
		// The longest prefix has 19 characters, so with 990 random ones a message could reach
		// 1009; it is cut to 1000.
		v.send(msg.substr(0, 1000));
	}
	v.send("StartTimerWithID 3");
	ASSERT_TRUE(v.pumpUntil([&] {
		for (auto &r : v.records)
			if (r.kind == "FirstInfo" && r.ids == std::vector<uint32_t>{3})
				return true;
		return false;
	}));
	// Exactly 1: none of the random messages opened a stream.
	EXPECT_EQ(autoTimersPublicState.enabled, 1u);
	pcDestroy(&v.pc);
	for (int i = 0; i < 500 && autoTimersPublicState.enabled; i++)
		Sleep(10);
	EXPECT_EQ(autoTimersPublicState.enabled, 0u); // the client's streams went with it
}

} // namespace
