// FArray: addresses stay put while chunks are added; the chunk limit and
// the size warning.
#include <windows.h>
#include <stdint.h>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "farray.h"
#include "file.h"

namespace {

struct FArrayTest : ::testing::Test {
	void SetUp() override { fileSetForceProductionMode(0); }
	void TearDown() override { fileSetForceProductionMode(-1); }
};

TEST_F(FArrayTest, ElementsNeverMoveWhileTheArrayGrows)
{
	FArray a;
	faInit(&a, 64);
	EXPECT_EQ(a.iCapacity, 64);
	EXPECT_EQ(a.iChunkElemCount, 64);
	faPush(&a, 100);
	FArrayElem *first = faGetPtr(&a, 0);
	for (int i = 1; i < 64; i++)
		faPush(&a, 100 + i);
	EXPECT_EQ(a.chunks[1], nullptr);
	faPush(&a, 164); // the 65th adds chunk 1
	EXPECT_NE(a.chunks[1], nullptr);
	EXPECT_EQ(a.iCapacity, 128);
	EXPECT_EQ(a.iSize, 65);
	EXPECT_EQ(faGetPtr(&a, 0), first);
	EXPECT_EQ(faGetPtr(&a, 64), a.chunks[1]);
	for (int i = 0; i < 65; i++)
		EXPECT_EQ(faGet(&a, i), (FArrayElem)(100 + i));
	faSet(&a, 64, 7);
	EXPECT_EQ(faGet(&a, 64), 7u);
	faDeinit(&a);
	EXPECT_EQ(a.chunks[0], nullptr);
	EXPECT_EQ(a.chunks[1], nullptr);
}

TEST_F(FArrayTest, CapacityReportsAndLimits)
{
	HkAssertRecorder rec;
	FArray a;
	faInit(&a, 10);
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().expr, "iChunkElemCount >= 20");
	rec.clear();
	faDeinit(&a);

	faInit(&a, 20);
	faSetCapacity(&a, 81); // 5 chunks: the warning, once
	EXPECT_EQ(a.iCapacity, 100);
	ASSERT_EQ(rec.errors(), 1);
	EXPECT_STREQ(rec.last().text, "WARNING: Your FArray is much bigger than you thought.  You might want to pick a larger chunk size when you initialize.  If you don't, crashes could occur.");
	faSetCapacity(&a, 30); // surplus chunks freed
	EXPECT_EQ(a.iCapacity, 40);
	EXPECT_EQ(a.chunks[2], nullptr);
	EXPECT_EQ(rec.errors(), 1);
	faSetCapacity(&a, 400); // 20 chunks: refused
	EXPECT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().expr, "iNewNumChunks < MAX_NUM_CHUNKS");
	EXPECT_EQ(a.iCapacity, 40);
	faSetCapacity(&a, 0);
	EXPECT_STREQ(rec.last().expr, "iCapacity != 0");
	EXPECT_EQ(a.iCapacity, 40);

	// Pushing until the table is full: the 20th chunk is refused, nothing
	// is written past the table.
	rec.clear();
	faSetCapacity(&a, 380); // 19 chunks
	for (int i = 0; i < 380; i++)
		ASSERT_TRUE(faPush(&a, i));
	EXPECT_FALSE(faPush(&a, 999));
	EXPECT_EQ(a.iSize, 380);
	EXPECT_EQ(a.iCapacity, 380);
	EXPECT_STREQ(rec.last().expr, "iNewNumChunks < MAX_NUM_CHUNKS");

	rec.clear();
	faSet(&a, 380, 1); // beyond iSize and the chunks: reported, not stored
	EXPECT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().expr, "iIndex < pArray->iSize");
	faDeinit(&a);
}

} // namespace
