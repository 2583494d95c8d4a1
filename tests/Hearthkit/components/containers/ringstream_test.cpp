// RingStream: size rounding, oversize writes, wrapping, the dump's order and
// file name, concurrent writers.
#include <windows.h>
#include <stdint.h>
#include <string.h>
#include <string>
#include <vector>

#include "hk_test.h"
#include "earray.h"
#include "file.h"
#include "quickprintf.h"
#include "ringstream.h"

namespace {

class RingStreamTest : public ::testing::Test {
protected:
	void SetUp() override { Earray_InitSystem(); }
};

// An open failure comes back as an empty vector, so a dump that is missing or misnamed shows up as
// a size or content mismatch in the caller.
std::vector<uint8_t> readFile(const char *path)
{
	std::vector<uint8_t> out;
	HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
	if (h == INVALID_HANDLE_VALUE)
		return out;
	uint8_t buf[4096];
	DWORD got;
	// ReadFile reports the end of a file as success with zero bytes, so the count has to end the
	// loop as well as the return value.
	while (ReadFile(h, buf, sizeof(buf), &got, nullptr) && got)
		out.insert(out.end(), buf, buf + got);
	CloseHandle(h);
	return out;
}

// Rebuilds the name the dump is expected to have. The number in it is the total of bytes written,
// not an offset into the buffer: after two writes of 600 bytes to a 1024-byte stream it is 1200.
std::string dumpPath(const char *name, uint32_t position)
{
	char path[512];
	// %I64u reads a 64-bit argument, so the 32-bit position must be widened before it goes through
	// the variable arguments.
	quick_sprintf(path, sizeof(path), "%s/%s_InvalidType_%I64u_%d.dat", fileLogDir(), name, (uint64_t)position,
		(int)GetCurrentProcessId());
	return path;
}

TEST_F(RingStreamTest, SizesAndOversizeWrites)
{
	RingStream *rs = ringStreamCreate(1000);
	EXPECT_EQ(rs->size, 1024u);
	EXPECT_EQ(rs->mask, 1023u);
	EXPECT_EQ(rs->buffer[5], 221);
	std::vector<uint8_t> big(3000);
	for (size_t i = 0; i < big.size(); i++)
		big[i] = (uint8_t)(i * 7);
	ringStreamWrite(rs, big.data(), 3000);
	// The position counts every byte handed in, including the 1976 that no longer fit.
	EXPECT_EQ((uint32_t)rs->position, 3000u);
	// The last 1024 input bytes, the oldest at the write offset.
	uint32_t off = ringStreamGetWriteOffset(rs);
	// 3000 & 1023 is 952, so buffer[952] holds big[1976], and the loop below wraps to buffer[0] at
	// i = 72.
	EXPECT_EQ(off, 3000u & 1023);
	for (uint32_t i = 0; i < 1024; i++)
		ASSERT_EQ(rs->buffer[(off + i) & 1023], big[3000 - 1024 + i]) << i;
	ringStreamDestroy(rs);
	RingStream *one = ringStreamCreate(1);
	EXPECT_EQ(one->size, 1u);
	ringStreamWrite(one, "ab", 2);
	EXPECT_EQ(one->buffer[0], 'b');
	ringStreamDestroy(one);
}

TEST_F(RingStreamTest, WrapAndDumpOrder)
{
	RingStream *rs = ringStreamCreate(1024);
	std::vector<uint8_t> a(600), b(600);
	for (int i = 0; i < 600; i++) {
		// The two patterns differ at every index, so bytes of one write cannot pass for those of
		// the other.
		a[i] = (uint8_t)i;
		b[i] = (uint8_t)(i ^ 0x5A);
	}
	b[10] = '\n'; // binary bytes reach the file unchanged
	ringStreamWrite(rs, a.data(), 600);
	ringStreamWrite(rs, b.data(), 600); // 424 at the end, 176 at the start
	EXPECT_EQ(memcmp(rs->buffer + 600, b.data(), 424), 0);
	EXPECT_EQ(memcmp(rs->buffer, b.data() + 424, 176), 0);
	// Both kinds of slash appear in the name, and only the part after the last one is expected in
	// the file name.
	ringStreamWriteDebugFile(rs, "some/dir\\wraptest");
	std::vector<uint8_t> got = readFile(dumpPath("wraptest", 1200).c_str());
	ASSERT_EQ(got.size(), 1024u);
	EXPECT_EQ(memcmp(got.data(), rs->buffer + 176, 848), 0);
	EXPECT_EQ(memcmp(got.data() + 848, rs->buffer, 176), 0);
	// Oldest first: the tail of a, then all of b.
	EXPECT_EQ(memcmp(got.data(), a.data() + 176, 424), 0);
	EXPECT_EQ(memcmp(got.data() + 424, b.data(), 600), 0);
	DeleteFileA(dumpPath("wraptest", 1200).c_str());

	RingStream *partial = ringStreamCreate(64);
	// Only the 5 written bytes may appear in the dump, not the filler in the other 59.
	ringStreamWrite(partial, "hello", 5);
	ringStreamWriteDebugFile(partial, "partial");
	got = readFile(dumpPath("partial", 5).c_str());
	EXPECT_EQ(std::string(got.begin(), got.end()), "hello");
	DeleteFileA(dumpPath("partial", 5).c_str());
	// Exactly one size written: all of it.
	RingStream *full = ringStreamCreate(4);
	// The write offset is back at 4 & 3 = 0, as in an unused stream, so only the position tells
	// full from empty.
	ringStreamWrite(full, "wxyz", 4);
	ringStreamWriteDebugFile(full, "full");
	got = readFile(dumpPath("full", 4).c_str());
	EXPECT_EQ(std::string(got.begin(), got.end()), "wxyz");
	DeleteFileA(dumpPath("full", 4).c_str());
	ringStreamDestroy(rs);
	ringStreamDestroy(partial);
	ringStreamDestroy(full);
}

struct Writers {
	RingStream *rs;
	uint8_t tag;
};

DWORD WINAPI writer(void *arg)
{
	Writers *w = (Writers *)arg;
	uint8_t rec[16];
	// A record is one repeated byte, so two overlapping writes leave a record with mixed bytes.
	memset(rec, w->tag, sizeof(rec));
	for (int i = 0; i < 15000; i++)
		ringStreamWrite(w->rs, rec, sizeof(rec));
	return 0;
}

TEST_F(RingStreamTest, ConcurrentWritersGetDisjointRanges)
{
	RingStream *rs = ringStreamCreate(1 << 20); // never overwritten in this run
	Writers w[4];
	HANDLE h[4];
	for (int i = 0; i < 4; i++) {
		w[i] = {rs, (uint8_t)(i + 1)};
		h[i] = CreateThread(nullptr, 0, writer, &w[i], 0, nullptr);
	}
	ASSERT_EQ(WaitForMultipleObjects(4, h, TRUE, 60000), WAIT_OBJECT_0);
	for (HANDLE x : h)
		CloseHandle(x);
	// 960000 bytes fit in the 1048576 of the buffer. A smaller total would mean two writers had
	// claimed the same range.
	EXPECT_EQ((uint32_t)rs->position, 4u * 15000 * 16);
	int counts[5] = {};
	for (uint32_t r = 0; r < 4u * 15000; r++) {
		// All writes are 16 bytes long, so records start at multiples of 16 in whatever order the
		// threads ran.
		const uint8_t *rec = rs->buffer + r * 16;
		for (int j = 1; j < 16; j++)
			ASSERT_EQ(rec[j], rec[0]) << r;
		// These bounds must hold before the tag indexes counts; an unwritten filler byte would
		// point far outside its five entries.
		ASSERT_GE(rec[0], 1);
		ASSERT_LE(rec[0], 4);
		counts[rec[0]]++;
	}
	for (int i = 1; i <= 4; i++)
		EXPECT_EQ(counts[i], 15000);
	ringStreamDestroy(rs);
}

} // namespace
