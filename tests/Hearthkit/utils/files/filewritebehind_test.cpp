// The write-behind buffer over a recording stream writer: when blocks go
// out, the straight-through path, tell and seek, and a short block write.
#include "hk_test.h"

#include <string>
#include <vector>

#include "filewritebehind.h"

namespace {

// Every hand-over to the stream, as (bytes, first byte); the stream itself
// is never touched.
struct Handed {
	size_t bytes;
	char first;
};
std::vector<Handed> g_handed;
size_t g_failAfter = (size_t)-1; // hand-overs that succeed before one comes up short

size_t recordWrite(const void *buf, size_t size, size_t count, HkStream *)
{
	g_handed.push_back({size * count, *(const char *)buf});
	if (g_handed.size() > g_failAfter)
		return 0;
	return count;
}

class WriteBehindTest : public testing::Test {
protected:
	FileWriteBehind *wb = nullptr;
	HkStream *stream = nullptr; // never used by the recording writer
	FileWriteBehindStreamWrite prev = nullptr;
	void SetUp() override
	{
		g_handed.clear();
		g_failAfter = (size_t)-1;
		prev = fileWriteBehindSetStreamWriteForTest(recordWrite);
		wb = fileWriteBehindCreate();
	}
	void TearDown() override
	{
		fileWriteBehindFree(&wb);
		EXPECT_EQ(wb, nullptr);
		fileWriteBehindSetStreamWriteForTest(prev);
	}
	void putBytes(size_t n, char base)
	{
		for (size_t i = 0; i < n; i++)
			fileWriteBehindPutc(wb, base + (char)(i / FILE_WRITE_BEHIND_BLOCK), stream);
	}
};

} // namespace

TEST_F(WriteBehindTest, FullBlocksWaitUntilTwoArePending)
{
	putBytes(16384, 'a');
	EXPECT_EQ(wb->pending, 1u);
	EXPECT_EQ(wb->used, 0u);
	EXPECT_TRUE(g_handed.empty());
	EXPECT_EQ(fileWriteBehindTell(wb), 16384);

	putBytes(16383, 'b');
	EXPECT_TRUE(g_handed.empty());
	EXPECT_EQ(fileWriteBehindPutc(wb, 'b', stream), 'b'); // the 32768th byte
	ASSERT_EQ(g_handed.size(), 1u);
	EXPECT_EQ(g_handed[0].bytes, 16384u);
	EXPECT_EQ(g_handed[0].first, 'a'); // the oldest block
	EXPECT_EQ(wb->pending, 1u);
	EXPECT_EQ(wb->flushed, 16384u);
	EXPECT_EQ(fileWriteBehindTell(wb), 32768);

	// A write that fills the block and goes on in the next: two full blocks
	// wait again, so the 'b' block goes out.
	std::string piece(10000, 'c');
	EXPECT_EQ(fileWriteBehindWrite(wb, piece.data(), 2, 5000, stream), 5000u);
	EXPECT_EQ(g_handed.size(), 1u);
	EXPECT_EQ(fileWriteBehindWrite(wb, piece.data(), 1, 10000, stream), 10000u);
	ASSERT_EQ(g_handed.size(), 2u);
	EXPECT_EQ(g_handed[1].first, 'b');
	EXPECT_EQ(fileWriteBehindTell(wb), 52768);
	// Flushing: the waiting block, then the used part of the current one.
	EXPECT_EQ(fileWriteBehindFlush(wb, stream), 0);
	ASSERT_EQ(g_handed.size(), 4u);
	EXPECT_EQ(g_handed[2].bytes, 16384u);
	EXPECT_EQ(g_handed[3].bytes, 52768u - 49152u);
	EXPECT_EQ(wb->flushed, 52768u);
	EXPECT_EQ(fileWriteBehindTell(wb), 52768);
}

TEST_F(WriteBehindTest, LargeWritesGoStraightThroughAfterTheBuffered)
{
	putBytes(5, 'x');
	std::string big(16385, 'L');
	EXPECT_EQ(fileWriteBehindWrite(wb, big.data(), 1, big.size(), stream), big.size());
	ASSERT_EQ(g_handed.size(), 2u);
	EXPECT_EQ(g_handed[0].bytes, 5u);
	EXPECT_EQ(g_handed[0].first, 'x');
	EXPECT_EQ(g_handed[1].bytes, 16385u);
	EXPECT_EQ(fileWriteBehindTell(wb), 16390);
	// Exactly one block is still buffered.
	std::string block(16384, 'B');
	EXPECT_EQ(fileWriteBehindWrite(wb, block.data(), 1, block.size(), stream), block.size());
	EXPECT_EQ(g_handed.size(), 2u);
	EXPECT_EQ(wb->pending, 1u);
}

TEST_F(WriteBehindTest, SeekToTheLogicalPositionOnly)
{
	putBytes(100, 'p');
	// clang-format off
	struct { int64_t offset; int origin; int64_t result; } cases[] = {
		{ 100, 0, 0 },  // the logical position
		{ 0, 1, 0 },
		{ 101, 0, -1 }, // one beyond
		{ 1, 1, -1 },
		{ 1, 2, -1 },   // every origin but 0 counts from the logical position
	};
	// clang-format on
	for (const auto &c : cases) {
		EXPECT_EQ(fileWriteBehindSeek(wb, c.offset, c.origin, stream), c.result) << c.offset << " " << c.origin;
		EXPECT_EQ(fileWriteBehindTell(wb), 100);
		EXPECT_TRUE(g_handed.empty());
	}
}

TEST_F(WriteBehindTest, AShortBlockWriteIsReportedByTheFlush)
{
	g_failAfter = 0;
	putBytes(32768, 'f'); // the oldest block goes out and comes up short
	ASSERT_EQ(g_handed.size(), 1u);
	EXPECT_EQ(wb->failed, 1u);
	EXPECT_EQ(fileWriteBehindFlush(wb, stream), -1);
	EXPECT_EQ(wb->failed, 1u); // kept for the handle's error state
	g_handed.clear();
	g_failAfter = (size_t)-1;
	putBytes(3, 'g');
	EXPECT_EQ(fileWriteBehindFlush(wb, stream), 0); // this flush itself succeeded
}
