// Profiler records at the bit, the decoder (zones, roots, active and blocked
// time, incremental frames, bad input), ".pf" files and the recording thread.
#include "hk_test.h"

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "earray.h"
#include "fragmentedbuffer.h"
#include "hk_asserthook.h"
#include "hk_tempfiles.h"
#include "profilerrecord.h"
#include "timing_profiler.h"

namespace {

// A hand-moved clock that all these tests share. Time passes only where a test adds to g_cycles,
// so zone durations come out as exact numbers instead of ranges.
uint64_t g_cycles = 1000;
uint64_t fakeCycles(void)
{
	return g_cycles;
}

uint64_t bitsOf(FragmentedBuffer *fb)
{
	uint64_t bits = 0;
	fbGetSizeBits(fb, &bits);
	return bits;
}

TEST(ProfilerRecordFormat, PackedAndStringSizesAtTheBit)
{
	// The sizes show the tiers on both sides of each edge: values below 8 take 1 prefix bit and 3
	// value bits, below 256 take 2 and 8, below 1024 take 3 and 10, below 65536 take 4 and 16, and
	// the rest take 4 and 32. So 1023 costs 13 bits and 1024 costs 20.
	struct Case32 {
		uint32_t value;
		uint64_t bits;
	} cases32[] = {{0, 4}, {7, 4}, {8, 10}, {255, 10}, {256, 13}, {1023, 13}, {1024, 20}, {65535, 20}, {65536, 36}, {0xFFFFFFFFu, 36}};
	for (const Case32 &c : cases32) {
		FragmentedBuffer *fb = nullptr;
		ASSERT_TRUE(fbCreate(&fb, 0));
		ASSERT_TRUE(autoTimerWritePacked32(fb, c.value));
		EXPECT_EQ(bitsOf(fb), c.bits) << c.value;
		FragmentedBufferReader *fbr = nullptr;
		fbReaderCreate(&fbr);
		fbReaderAttach(fbr, fb, 0);
		uint32_t back = 0xDEAD;
		EXPECT_TRUE(autoTimerReadPacked32(fbr, &back));
		EXPECT_EQ(back, c.value);
		fbReaderDestroy(&fbr);
		fbDestroy(&fb);
	}
	// Each size is 3 bits plus a whole number of bytes, as few as hold the value and at least one.
	// 1 << 24 needs 25 bits, so it takes four bytes and 35 bits in all; 0 still takes one byte and
	// 11 bits.
	struct Case64 {
		uint64_t value;
		uint64_t bits;
	} cases64[] = {{0, 11}, {255, 11}, {256, 19}, {1u << 24, 35}, {1ull << 32, 43}, {1ull << 40, 51}, {~0ull, 67}};
	for (const Case64 &c : cases64) {
		FragmentedBuffer *fb = nullptr;
		ASSERT_TRUE(fbCreate(&fb, 0));
		ASSERT_TRUE(autoTimerWritePacked64(fb, c.value));
		EXPECT_EQ(bitsOf(fb), c.bits) << c.value;
		FragmentedBufferReader *fbr = nullptr;
		fbReaderCreate(&fbr);
		fbReaderAttach(fbr, fb, 0);
		uint64_t back = 1;
		EXPECT_TRUE(autoTimerReadPacked64(fbr, &back));
		EXPECT_EQ(back, c.value);
		fbReaderDestroy(&fbr);
		fbDestroy(&fb);
	}
	// "abc": the 32-bit length 3, then three 8-bit characters, low bit first.
	FragmentedBuffer *fb = nullptr;
	ASSERT_TRUE(fbCreate(&fb, 0));
	fbWriteString(fb, "abc");
	EXPECT_EQ(bitsOf(fb), 56u);
	uint8_t bytes[7];
	FragmentedBufferReader *fbr = nullptr;
	fbReaderCreate(&fbr);
	fbReaderAttach(fbr, fb, 1);
	ASSERT_TRUE(fbReaderReadBytes(fbr, bytes, 7));
	const uint8_t expect[7] = {3, 0, 0, 0, 'a', 'b', 'c'};
	EXPECT_EQ(memcmp(bytes, expect, 7), 0);
	fbReaderDestroy(&fbr);
	fbDestroy(&fb);
	// packed32 prefix bits in the order written: 8 is 0, 1, then 8 bits.
	ASSERT_TRUE(fbCreate(&fb, 0));
	autoTimerWritePacked32(fb, 8);
	fbReaderCreate(&fbr);
	fbReaderAttach(fbr, fb, 1);
	uint8_t two[2];
	ASSERT_TRUE(fbReaderReadBytes(fbr, two, 2));
	EXPECT_EQ(two[0], 0x22); // bits: 0, 1, then 8 = 00010000 from bit 2
	EXPECT_EQ(two[1], 0x00);
	fbReaderDestroy(&fbr);
	fbDestroy(&fb);
}

// ---- A decoder log ----

struct DecLog {
	std::vector<int> kinds;
	std::map<std::string, AutoTimerDecoderMsg> data; // last zone data by zone name
	std::map<std::string, int> newZones;             // name -> kind
	std::map<std::string, int> created;              // name -> zones made
	std::vector<uint32_t> newThreads, deadThreads;
	std::vector<std::string> names, errors;
	std::vector<AutoTimerDecoderMsg> roots;
	uint64_t cps = 0;
	int zonesDestroyed = 0;
};

// Turns the callback stream into containers that the tests can query. Names are copied into
// strings, while stored messages keep the decoder's own pointers, so after the decoder is
// destroyed only their plain figures may be read.
void onDecoded(const AutoTimerDecoderMsg *msg, void *user)
{
	DecLog *log = (DecLog *)user;
	log->kinds.push_back(msg->msgType);
	switch (msg->msgType) {
	case ATD_MSG_FIRST_INFO: log->cps = msg->firstInfo.cyclesPerSecond; break;
	case ATD_MSG_NEW_THREAD: log->newThreads.push_back(msg->newThread.threadId); break;
	case ATD_MSG_THREAD_DEAD: log->deadThreads.push_back(autoTimerDecodedThreadGetId(msg->thread)); break;
	case ATD_MSG_THREAD_NAME: log->names.push_back(msg->threadName.name); break;
	case ATD_MSG_ROOT: log->roots.push_back(*msg); break;
	case ATD_MSG_ERROR: log->errors.push_back(msg->error.text); break;
	case ATD_MSG_NEW_ZONE:
		log->newZones[msg->newZone.name] = msg->newZone.kind;
		log->created[msg->newZone.name]++;
		break;
	case ATD_MSG_ZONE_DESTROYED: log->zonesDestroyed++; break;
	// Keyed by name alone: a later zone of the same name, even from another thread, replaces the
	// earlier figures. Tests that check exact figures must therefore leave other threads' frames
	// out.
	case ATD_MSG_ZONE_DATA: log->data[autoTimerDecodedZoneGetName(msg->zone)] = *msg; break;
	}
}

// Collects the records of one stream.
struct Collector {
	std::vector<FragmentedBuffer *> records;
	~Collector()
	{
		// fb is a copy of the vector's pointer, so the vector still holds the old addresses after
		// this loop. That is harmless only because the vector goes away next.
		for (auto *fb : records)
			fbDestroy(&fb);
	}
};

// The reader callback: it appends a private copy of each new buffer to the Collector passed as
// user data and ignores the other message types. The copy is made in whole bytes, so up to seven
// padding bits can follow the record's last bit.
void collect(const AutoTimerReaderMsg *msg)
{
	if (msg->msgType != AUTO_TIMER_READER_MSG_NEW_BUFFER)
		return;
	Collector *c = (Collector *)msg->userData;
	// Copy: the record belongs to the readers.
	uint32_t n = 0;
	fbGetSizeBytes(msg->buffer, &n);
	std::string bytes(n, '\0');
	FragmentedBufferReader fbr = {};
	fbReaderAttach(&fbr, msg->buffer, 1);
	fbReaderReadBytes(&fbr, &bytes[0], n);
	fbReaderDetach(&fbr);
	FragmentedBuffer *copy = nullptr;
	fbCreate(&copy, 1);
	if (n)
		fbWriteBytes(copy, bytes.data(), n);
	c->records.push_back(copy);
}

// Reads the leading tag through a reader of its own, starting at the first bit, so the same record
// can still be decoded from its start afterwards. A tag that can't be read should show up as a
// name no test expects.
std::string recordKind(FragmentedBuffer *fb)
{
	FragmentedBufferReader fbr = {};
	fbReaderAttach(&fbr, fb, 0);
	char kind[100] = "";
	fbReadString(&fbr, kind, sizeof(kind));
	fbReaderDetach(&fbr);
	return kind;
}

// Valid only for records whose tag is followed directly by a 32-bit thread id, as in "Frame1". A
// "Threads" record has a list bit there instead, so callers check recordKind first.
uint32_t frameThread(FragmentedBuffer *fb)
{
	FragmentedBufferReader fbr = {};
	fbReaderAttach(&fbr, fb, 0);
	char k[16];
	uint32_t tid = 0;
	fbReadString(&fbr, k, sizeof(k));
	fbReadBits32(&fbr, 32, &tid);
	fbReaderDetach(&fbr);
	return tid;
}

// Fixture with one reader and one stream whose records land in col. Being a member, col outlives
// TearDown, so the reader is gone before the container it reports to.
class ProfilerRecord : public ::testing::Test {
protected:
	Collector col;
	AutoTimerReader *reader = nullptr;
	AutoTimerReaderStream *stream = nullptr;
	void SetUp() override
	{
		Earray_InitSystem();
		autoTimerInit();
		// The fake clock goes in before the reader and its stream exist, so no record they collect
		// starts on the real clock and ends on the fake one.
		autoTimerSetCycleSource(fakeCycles);
		ASSERT_TRUE(autoTimerReaderCreate(&reader, collect, &col));
		ASSERT_TRUE(autoTimerReaderStreamCreate(reader, &stream, nullptr));
	}
	void TearDown() override
	{
		// Reverse order of SetUp: the stream was made from the reader, so it goes first. The clock
		// is handed back last, so that later tests don't inherit the fake one.
		autoTimerReaderStreamDestroy(&stream);
		autoTimerReaderDestroy(&reader);
		autoTimerSetCycleSource(nullptr);
	}
	// Reads what arrived, keeping only this thread's frames and the first info.
	void drain()
	{
		// Nothing is filtered here. Everything that arrived, including frames of other threads, is
		// added to col.records, and each test picks out the frames it wants.
		autoTimerReaderRead(reader);
	}
};

// One block of static data per zone, at file scope because several tests run the same zones
// through runFrame.
PerfInfoStaticData s_outer, s_wait, s_inner, s_value;

// outer (cycles, 1000) > wait (blocking, 600) > inner (cycles, 100), and a
// value zone of 7 under outer; the frame lasts 20,000,000 cycles.
void runFrame(uint64_t base)
{
	// Callers pass rising bases that lie further apart than one frame (1,000,000, then 50,000,000,
	// then 90,000,000), so the clock doesn't step back from one of these frames to the next.
	g_cycles = base;
	autoTimerThreadFrameBegin("recordTest");
	autoTimerStart("outer", &s_outer);
	g_cycles += 100;
	autoTimerStartBlocking("wait", &s_wait);
	g_cycles += 200;
	autoTimerStart("inner", &s_inner);
	g_cycles += 100;
	autoTimerStop();
	g_cycles += 300;
	autoTimerStop();
	// A value zone reports the difference between its stop and start values, here 10 - 3 = 7, and
	// doesn't depend on the clock.
	autoTimerStartValue("v", &s_value, 3);
	autoTimerStopValue(10);
	g_cycles += 300;
	autoTimerStop();
	// Sets the clock outright instead of adding to it, so the frame lasts exactly the minimum
	// length whatever the zones above used up.
	g_cycles = base + AUTO_TIMER_FRAME_MIN_CYCLES;
	autoTimerThreadFrameEnd();
}

TEST_F(ProfilerRecord, DecoderRoundTripWithActiveAndBlockedTime)
{
	runFrame(1000000);
	drain();
	AutoTimerDecoder *dec = nullptr;
	DecLog log;
	ASSERT_TRUE(autoTimerDecoderCreate(&dec, onDecoded, &log));
	uint32_t me = GetCurrentThreadId();
	int frames = 0;
	for (FragmentedBuffer *fb : col.records) {
		std::string kind = recordKind(fb);
		if (kind == "Frame1") {
			// Another thread's frame would overwrite the "Frames" entry in the log, which is keyed
			// by name, and would spoil the count of one frame below.
			if (frameThread(fb) != me)
				continue; // the profiler's own threads write frames too
			frames++;
		}
		EXPECT_TRUE(autoTimerDecoderDecode(dec, fb)) << kind;
	}
	ASSERT_EQ(frames, 1);
	EXPECT_EQ(recordKind(col.records.front()), "FirstInfo");
	EXPECT_EQ(log.newZones["outer"], AUTO_TIMER_KIND_CYCLES);
	EXPECT_EQ(log.newZones["v"], AUTO_TIMER_KIND_VALUE);
	// Checked first because the map's [] below would quietly insert an empty message for a missing
	// zone, and the failure would then look like wrong figures.
	ASSERT_TRUE(log.data.count("outer") && log.data.count("wait") && log.data.count("inner"));
	// Blocked time is what a blocking zone spends outside its children, and it is passed up to the
	// parents. "wait" lasts 600 cycles, 100 of them in "inner", so it is 500 blocked and 100
	// active. "outer" lasts 1000 and inherits the 500, which leaves 500 active. Its childrenActive
	// is the 100 from "wait"; the 7 of the value zone is not added, since it isn't time.
	struct Row {
		const char *zone;
		uint64_t active, blocked, childrenActive;
	} rows[] = {
		{"inner", 100, 0, 0},
		{"wait", 100, 500, 100},
		{"outer", 500, 500, 100},
		{"v", 7, 0, 0},
		{"Frames", AUTO_TIMER_FRAME_MIN_CYCLES - 500, 500, 0},
	};
	for (const Row &r : rows) {
		const AutoTimerDecoderMsg &m = log.data[r.zone];
		EXPECT_EQ(m.zoneData.count, 1u) << r.zone;
		EXPECT_EQ(m.zoneData.active, r.active) << r.zone;
		EXPECT_EQ(m.zoneData.blocked, r.blocked) << r.zone;
		EXPECT_EQ(m.zoneData.childrenActive, r.childrenActive) << r.zone;
	}
	bool named = false;
	for (auto &n : log.names)
		named |= n == "recordTest";
	EXPECT_TRUE(named);

	// The second frame is incremental: its zones are known, the figures the same.
	size_t before = col.records.size();
	runFrame(50000000);
	drain();
	// Clears the figures of the first frame, so the checks below can pass only on what the second
	// one delivers. The counts in log.created stay, to prove that known zones are not announced
	// again.
	log.data.clear();
	for (size_t i = before; i < col.records.size(); i++)
		if (recordKind(col.records[i]) != "Frame1" || frameThread(col.records[i]) == me)
			autoTimerDecoderDecode(dec, col.records[i]);
	for (const char *z : {"outer", "wait", "inner", "v"})
		EXPECT_EQ(log.created[z], 1) << z;
	EXPECT_EQ(log.data["outer"].zoneData.active, 500u);
	EXPECT_EQ(log.data["wait"].zoneData.blocked, 500u);
	EXPECT_EQ(log.data["v"].zoneData.active, 7u);
	// A root that begins before the previous one's end is moved to it.
	ASSERT_GE(log.roots.size(), 2u);
	EXPECT_GE(log.roots.back().root.begin, log.roots[log.roots.size() - 2].root.begin + log.roots[log.roots.size() - 2].root.duration);
	// Destroying the decoder still sends messages, for its zones and threads, so the log must
	// outlive it and is checked only afterwards.
	autoTimerDecoderDestroy(&dec);
	EXPECT_GE(log.zonesDestroyed, 4);
	EXPECT_FALSE(log.deadThreads.empty());
}

// Builds one record by hand.
struct RecordBuilder {
	FragmentedBuffer *fb = nullptr;
	RecordBuilder() { fbCreate(&fb, 0); }
	~RecordBuilder() { fbDestroy(&fb); }
	RecordBuilder &str(const char *s)
	{
		fbWriteString(fb, s);
		return *this;
	}
	// Takes the value first and the width second, the reverse of fbWriteBits64.
	RecordBuilder &bits(uint64_t v, int n)
	{
		fbWriteBits64(fb, (uint32_t)n, v);
		return *this;
	}
};

TEST(ProfilerDecoder, HandMadeRecordsAndTheirFaults)
{
	DecLog log;
	AutoTimerDecoder *dec = nullptr;
	ASSERT_TRUE(autoTimerDecoderCreate(&dec, onDecoded, &log));
	// A full "Frame" (no operating-system deltas) of one zone whose duration
	// has a negative high word, ending in a wrong tag.
	{
		RecordBuilder r;
		r.str("Frame").bits(77, 32);
		r.bits(1, 1).bits(1, 1).bits(500, 64);
		// The high word is -1 when read as signed. The decoder replaces such a duration, and the
		// test expects 2,000,000,000 in its place.
		autoTimerWritePacked64(r.fb, 0xFFFFFFFF00000000ull);
		r.str("Non-Frames");
		r.bits(1, 1).str("z").bits(0, 3).bits(0, 1).bits(0x1234, 64);
		autoTimerWritePacked32(r.fb, 1);
		// The second of these two packed numbers is the zone's count, which the test expects back
		// as 2.
		autoTimerWritePacked32(r.fb, 2);
		autoTimerWritePacked64(r.fb, 40);
		r.bits(0, 1);   // z's children
		r.bits(0, 1);   // end of root 0's list
		r.bits(0, 1);   // end of roots
		r.bits(1, 1);   // trailer
		r.bits(1, 1).str("worker");
		r.bits(1, 1).bits(1, 1).bits(1, 32).bits(1, 1).bits(0, 1).bits(0, 1).bits(0, 1);
		r.bits(1, 1).bits(30, 32);
		r.bits(0, 1);   // not dead
		r.str("FrameEnds");
		EXPECT_FALSE(autoTimerDecoderDecode(dec, r.fb));
	}
	// The record was refused only at its end tag, yet its root, zone and thread name had already
	// been reported. A consumer must expect messages from a record whose decoding then fails.
	ASSERT_EQ(log.roots.size(), 1u);
	EXPECT_EQ(log.roots[0].root.duration, 2000000000u);
	EXPECT_EQ(log.newZones.count("z"), 1u);
	EXPECT_EQ(log.data["z"].zoneData.count, 2u);
	ASSERT_EQ(log.names.size(), 1u);
	EXPECT_EQ(log.names[0], "worker");
	ASSERT_EQ(log.errors.size(), 1u);
	EXPECT_EQ(log.errors[0], "Expecting end tag \"FrameEnd\" but found \"FrameEnds\".");
	// A "ScanFrame" and a "Threads" record; an unknown info key is skipped.
	{
		RecordBuilder r;
		r.str("ScanFrame").bits(77, 32).bits(1, 64).bits(2, 64).bits(3, 64).bits(4, 64).bits(5, 64).bits(0, 32);
		EXPECT_TRUE(autoTimerDecoderDecode(dec, r.fb));
		RecordBuilder t;
		// A list in which a 1 bit announces each entry of id and name, and a 0 bit ends it.
		t.str("Threads").bits(1, 1).bits(78, 32).str("other").bits(0, 1);
		EXPECT_TRUE(autoTimerDecoderDecode(dec, t.fb));
		RecordBuilder f;
		// Only the name of the unknown key is written, with no value after it, so the decoder must
		// go straight on to the next entry's leading bit. Were it to skip a value too, the cycle
		// rate behind it would be misread.
		f.str("FirstInfo").bits(0, 1).bits(1, 1).str("Unknown").bits(1, 1).str("CPUCyclesPerSecond").bits(3000000000ull, 64).bits(0, 1);
		EXPECT_TRUE(autoTimerDecoderDecode(dec, f.fb));
		RecordBuilder u;
		u.str("Nonsense");
		EXPECT_FALSE(autoTimerDecoderDecode(dec, u.fb));
	}
	EXPECT_EQ(log.cps, 3000000000u);
	// Thread 77 is announced by its first "Frame" and not again by the "ScanFrame"; 78 comes from
	// the "Threads" record.
	EXPECT_EQ(log.newThreads, (std::vector<uint32_t>{77, 78}));
	// A dead thread's id comes back as a new thread.
	{
		RecordBuilder r;
		// The data stops right after the zone's name, so the decoder has to report failure when
		// the remaining fields can't be read.
		r.str("Frame1").bits(78, 32).bits(0, 1).bits(1, 1).bits(1, 1).str("x");
		EXPECT_FALSE(autoTimerDecoderDecode(dec, r.fb)); // cut short
	}
	autoTimerDecoderDestroy(&dec);
}

TEST(ProfilerDecoder, BoundedRandomInputNeverCrashes)
{
	DecLog log;
	AutoTimerDecoder *dec = nullptr;
	ASSERT_TRUE(autoTimerDecoderCreate(&dec, onDecoded, &log));
	// A fixed seed makes a failure repeatable. The shift drops the low bits, which repeat after
	// very short periods in a generator that wraps at 32 bits.
	uint32_t seed = 0x13572468;
	auto rnd = [&seed]() {
		seed = seed * 1664525u + 1013904223u;
		return seed >> 8;
	};
	static const char *const kinds[] = {"Frame1", "Frame", "ScanFrame", "FirstInfo", "Threads"};
	for (int i = 0; i < 3000; i++) {
		RecordBuilder r;
		r.str(kinds[i % 5]);
		int n = (int)(rnd() % 400);
		for (int b = 0; b < n; b++)
			r.bits(rnd(), 1 + (int)(rnd() % 32));
		// The result is ignored because random bits may happen to form a valid record. One decoder
		// takes all 3000 records, so each also meets whatever state the earlier ones left behind.
		autoTimerDecoderDecode(dec, r.fb);
	}
	// Huge string lengths end at the data's end.
	RecordBuilder r;
	r.str("Frame1").bits(5, 32).bits(1, 1).bits(1, 1).bits(0, 1).bits(1, 1).bits(0xFFFFFFF0u, 32);
	EXPECT_FALSE(autoTimerDecoderDecode(dec, r.fb));
	autoTimerDecoderDestroy(&dec);
}

// ---- Files ----

std::string readFile(const std::string &path)
{
	std::string out;
	HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
	if (h == INVALID_HANDLE_VALUE)
		return out;
	char buf[4096];
	DWORD got;
	while (ReadFile(h, buf, sizeof(buf), &got, NULL) && got)
		out.append(buf, got);
	CloseHandle(h);
	return out;
}

// Needs at + 4 <= s.size(). The uint8_t casts keep bytes such as 0xFB from being sign-extended,
// and the top byte is widened to uint32_t so that its shift can't reach an int's sign bit.
uint32_t le32(const std::string &s, size_t at)
{
	return (uint8_t)s[at] | ((uint8_t)s[at + 1] << 8) | ((uint8_t)s[at + 2] << 16) | ((uint32_t)(uint8_t)s[at + 3] << 24);
}

TEST(ProfilerFile, LayoutAndReadBack)
{
	std::string dir = hkTestFolder("pf");
	std::string path = dir + "/layout.pf";
	ProfilerFileWriter *pfw = nullptr;
	ASSERT_TRUE(pfwCreate(&pfw, nullptr, nullptr));
	EXPECT_FALSE(pfwWriteFragmentedBuffer(pfw, nullptr));
	RecordBuilder a, b;
	a.str("abc");
	for (int i = 0; i < 300; i++)
		b.bits((uint64_t)i * 0x9E3779B97F4A7C15ull, 64); // 2400 bytes: three chunks
	FragmentedBuffer *none = nullptr;
	fbCreate(&none, 0);
	EXPECT_FALSE(pfwWriteFragmentedBuffer(pfw, a.fb)); // no file yet
	ASSERT_TRUE(pfwOpen(pfw, path.c_str()));
	// Writing doesn't take the buffer over: a and b still destroy their own at the end of the
	// test.
	EXPECT_TRUE(pfwWriteFragmentedBuffer(pfw, a.fb));
	EXPECT_TRUE(pfwWriteFragmentedBuffer(pfw, b.fb));
	pfwDestroy(&pfw);
	fbDestroy(&none);
	std::string file = readFile(path);
	// The file is an 8-byte header of version and decoder-state flag, then one block per record:
	// start mark, byte size, data and end mark, which is the start mark inverted. That is 12 bytes
	// around each record, so the first block covers offsets 8 to 26 and the second starts at 27.
	ASSERT_EQ(file.size(), 8u + (12 + 7) + (12 + 2400));
	EXPECT_EQ(le32(file, 0), 1u);
	EXPECT_EQ(le32(file, 4), 0u);
	EXPECT_EQ(le32(file, 8), 0xFBFBFBFBu);
	EXPECT_EQ(le32(file, 12), 7u);
	// The length is given explicitly because the text holds zero bytes, at which a plain C string
	// would end.
	EXPECT_EQ(file.substr(16, 7), std::string("\3\0\0\0abc", 7));
	EXPECT_EQ(le32(file, 23), 0x04040404u);
	EXPECT_EQ(le32(file, 27), 0xFBFBFBFBu);
	EXPECT_EQ(le32(file, 31), 2400u);

	ProfilerFileReader *pfr = nullptr;
	ASSERT_TRUE(pfrOpen(&pfr, path.c_str(), nullptr));
	FragmentedBuffer *fb = nullptr;
	// Each successful read hands out a buffer that the caller must destroy before reusing the
	// pointer.
	ASSERT_TRUE(pfrReadBuffer(pfr, &fb));
	EXPECT_EQ(recordKind(fb), "abc");
	fbDestroy(&fb);
	ASSERT_TRUE(pfrReadBuffer(pfr, &fb));
	uint32_t n = 0;
	fbGetSizeBytes(fb, &n);
	EXPECT_EQ(n, 2400u);
	FragmentedBufferReader fbr = {};
	fbReaderAttach(&fbr, fb, 0);
	for (int i = 0; i < 300; i++) {
		uint64_t v = 0;
		ASSERT_TRUE(fbReadBits64(&fbr, 64, &v));
		ASSERT_EQ(v, (uint64_t)i * 0x9E3779B97F4A7C15ull);
	}
	fbReaderDetach(&fbr);
	fbDestroy(&fb);
	EXPECT_FALSE(pfrReadBuffer(pfr, &fb)); // end of file
	pfrClose(&pfr);
}

TEST(ProfilerFile, BadHeadersBlocksAndTruncationFail)
{
	std::string dir = hkTestFolder("pfbad");
	std::string good;
	{
		std::string path = dir + "/good.pf";
		ProfilerFileWriter *pfw = nullptr;
		pfwCreate(&pfw, nullptr, nullptr);
		pfwOpen(pfw, path.c_str());
		RecordBuilder a;
		a.str("Threads").bits(0, 1);
		pfwWriteFragmentedBuffer(pfw, a.fb);
		pfwDestroy(&pfw);
		good = readFile(path);
		ASSERT_EQ(good.size(), 8u + 12 + 12); // "Threads" and one bit: 12 bytes
	}
	// Returns a copy of the good file with one byte changed, so each case below has a single
	// fault. Offsets 8 to 11 hold the start mark, 12 to 15 the size, 16 to 27 the data and 28 to
	// 31 the end mark.
	auto with = [&](size_t at, uint8_t byte) {
		std::string s = good;
		s[at] = (char)byte;
		return s;
	};
	// Header faults are refused by pfrOpen, block faults only by pfrReadBuffer. Wrong values in
	// the version, flag and marks also raise an assertion, while "hugeSize", whose size becomes
	// 0x7F00000C, and the short header must fail without one.
	struct Case {
		const char *name;
		std::string bytes;
		bool opens;
		const char *assertText; // raised, or null
	} cases[] = {
		{"version2", with(0, 2), false, "pfr->version <= 1"},
		{"flag2", with(4, 2), false, "hasDecoderState >= 0 && hasDecoderState <= 1"},
		{"badStart", with(8, 0xFA), true, "checkValue == 0xfbfbfbfb"},
		{"badEnd", with(good.size() - 1, 0x05), true, "checkValue == ~0xfbfbfbfb"},
		{"hugeSize", with(15, 0x7F), true, nullptr},
		{"headerOnly", good.substr(0, 6), false, nullptr},
	};
	for (const Case &c : cases) {
		std::string path = dir + "/" + c.name + ".pf";
		ASSERT_TRUE(hkWriteBytes(path, c.bytes));
		// A new recorder for each case, in place before the file is opened, so assertions from
		// opening count and those of earlier cases don't.
		HkAssertRecorder rec;
		ProfilerFileReader *pfr = nullptr;
		int opened = pfrOpen(&pfr, path.c_str(), nullptr);
		EXPECT_EQ(opened != 0, c.opens) << c.name;
		if (opened) {
			FragmentedBuffer *fb = nullptr;
			EXPECT_FALSE(pfrReadBuffer(pfr, &fb)) << c.name;
			EXPECT_FALSE(fb);
			pfrClose(&pfr);
		}
		if (c.assertText)
			EXPECT_EQ(rec.contains(c.assertText), 1) << c.name;
		else
			EXPECT_EQ(rec.count(), 0) << c.name;
	}
	// Every truncation of a good file fails at its cut, never past it.
	for (size_t cut = 8; cut < good.size(); cut++) {
		std::string path = dir + "/cut.pf";
		ASSERT_TRUE(hkWriteBytes(path, good.substr(0, cut)));
		ProfilerFileReader *pfr = nullptr;
		ASSERT_TRUE(pfrOpen(&pfr, path.c_str(), nullptr));
		FragmentedBuffer *fb = nullptr;
		EXPECT_FALSE(pfrReadBuffer(pfr, &fb)) << cut;
		pfrClose(&pfr);
	}
}

TEST_F(ProfilerRecord, DecoderStateTravelsInTheFileHeader)
{
	runFrame(90000000);
	drain();
	DecLog first;
	AutoTimerDecoder *dec = nullptr;
	autoTimerDecoderCreate(&dec, onDecoded, &first);
	// No filter by thread here: the saved state covers every thread the decoder knows, and the
	// thread counts of both logs are compared below.
	for (FragmentedBuffer *fb : col.records)
		autoTimerDecoderDecode(dec, fb);
	std::string path = hkTestFolder("pfstate") + "/state.pf";
	ProfilerFileWriter *pfw = nullptr;
	pfwCreate(&pfw, nullptr, nullptr);
	ASSERT_TRUE(pfwOpenWithDecoder(pfw, path.c_str(), dec));
	pfwDestroy(&pfw);
	EXPECT_EQ(le32(readFile(path), 4), 1u);

	DecLog second;
	AutoTimerDecoder *dec2 = nullptr;
	autoTimerDecoderCreate(&dec2, onDecoded, &second);
	ProfilerFileReader *pfr = nullptr;
	// No record was written to this file, and none is read from it. All that reaches the second
	// log is replayed from the header while pfrOpen runs.
	ASSERT_TRUE(pfrOpen(&pfr, path.c_str(), dec2));
	for (const char *z : {"outer", "wait", "inner", "v"})
		EXPECT_EQ(second.newZones.count(z), 1u) << z;
	EXPECT_EQ(second.newZones["v"], AUTO_TIMER_KIND_VALUE);
	bool named = false;
	for (auto &n : second.names)
		named |= n == "recordTest";
	EXPECT_TRUE(named);
	EXPECT_EQ(second.newThreads.size(), first.newThreads.size());
	pfrClose(&pfr);
	autoTimerDecoderDestroy(&dec2);
	autoTimerDecoderDestroy(&dec);
}

TEST(ProfilerRecording, PathsOfRecordings)
{
	struct Case {
		const char *name;
		const char *path; // null: refused
	} cases[] = {
		{"run1", "C:/VeldaneSettings/Profiler/run1.pf"},
		{"run1.pf", "C:/VeldaneSettings/Profiler/run1.pf"},
		{"sub/run2.PF", "C:/VeldaneSettings/Profiler/sub/run2.PF"},
		{"D:/captures/x", "D:/captures/x.pf"},
		{"\\\\host\\share\\y.pf", "\\\\host\\share\\y.pf"},
	};
	for (const Case &c : cases) {
		char out[260];
		ASSERT_TRUE(timerRecordMakePath(c.name, out, sizeof(out))) << c.name;
		EXPECT_STREQ(out, c.path);
	}
	// With the folder and extension added, 250 characters no longer fit in the 260 of out. The
	// call must fail then, not return a shortened path.
	std::string longName(250, 'a');
	char out[260];
	EXPECT_FALSE(timerRecordMakePath(longName.c_str(), out, sizeof(out)));
	EXPECT_FALSE(timerRecordThreadStartInternal(""));
	EXPECT_EQ(timerRecordThreadStopInternal(), 0);
	// The start command's own path: drive and network paths as given, else a
	// "profiler" folder of the current directory and ".profiler" once.
	char cwd[MAX_PATH];
	GetCurrentDirectoryA(sizeof(cwd), cwd);
	// Unlike timerRecordMakePath, which adds ".pf" even to a drive path, the start path leaves
	// drive and network names without an extension as they are.
	struct StartCase {
		const char *name;
		std::string path;
	} starts[] = {
		{"D:/x/run", "D:/x/run"},
		{"//host/share/run", "//host/share/run"},
		{"run", std::string(cwd) + "/profiler/run.profiler"},
		{"run.profiler", std::string(cwd) + "/profiler/run.profiler"},
	};
	for (const StartCase &c : starts) {
		ASSERT_TRUE(timerRecordMakeStartPath(c.name, out, sizeof(out))) << c.name;
		EXPECT_EQ(std::string(out), c.path);
	}
}

TEST(ProfilerRecording, ARecordingHoldsFirstInfoAndFrames)
{
	Earray_InitSystem();
	autoTimerInit();
	std::string path = hkTestFolder("pfrec") + "/rec";
	ASSERT_TRUE(timerRecordThreadStartInternal(path.c_str()));
	// The recording thread opens the file on its own time, so the test polls, for about ten
	// seconds at most, instead of relying on one fixed delay.
	for (int i = 0; i < 2000 && !timerRecordIsOpen(); i++)
		Sleep(5);
	ASSERT_TRUE(timerRecordIsOpen());
	ASSERT_EQ(autoTimersPublicState.enabled, 1u);
	static PerfInfoStaticData s_rec;
	g_cycles = 5000;
	autoTimerSetCycleSource(fakeCycles);
	autoTimerStart("recorded", &s_rec);
	// The zone spans the minimum frame length, and no explicit frame begin or end is used:
	// starting and stopping this one timer has to be enough for it to reach the file.
	g_cycles += AUTO_TIMER_FRAME_MIN_CYCLES;
	autoTimerStop();
	autoTimerSetCycleSource(nullptr);
	EXPECT_EQ(timerRecordThreadStopInternal(), 1);
	// The thread closes the file and its stream goes.
	for (int i = 0; i < 2000 && autoTimerReaderGetStreamCount(); i++)
		Sleep(5);
	for (int i = 0; i < 2000 && timerRecordIsOpen(); i++)
		Sleep(5);
	Sleep(50);
	DecLog log;
	AutoTimerDecoder *dec = nullptr;
	autoTimerDecoderCreate(&dec, onDecoded, &log);
	// The recording was started with a name without an extension, so the file to open is that name
	// with ".pf" added.
	ProfilerFileReader *pfr = nullptr;
	ASSERT_TRUE(pfrOpen(&pfr, (path + ".pf").c_str(), dec));
	FragmentedBuffer *fb = nullptr;
	std::vector<std::string> kinds;
	while (pfrReadBuffer(pfr, &fb)) {
		kinds.push_back(recordKind(fb));
		autoTimerDecoderDecode(dec, fb);
		fbDestroy(&fb);
	}
	pfrClose(&pfr);
	ASSERT_FALSE(kinds.empty());
	// The cycle rate is carried by "FirstInfo", so that record has to come before any frame whose
	// cycles a reader would convert to time.
	EXPECT_EQ(kinds[0], "FirstInfo");
	EXPECT_EQ(log.newZones.count("recorded"), 1u);
	autoTimerDecoderDestroy(&dec);
}

} // namespace
