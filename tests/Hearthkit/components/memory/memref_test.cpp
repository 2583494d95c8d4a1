// MemRef: header bytes, counts, the freeing release, untagged blocks.
#include <windows.h>
#include <stdint.h>
#include <string.h>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "memref.h"
#include "memtrack.h"

namespace {

TEST(MemRef, HeaderCountsAndRelease)
{
	unsigned char *p = (unsigned char *)memrefAlloc(16);
	const unsigned char zeros[16] = {};
	EXPECT_EQ(memcmp(p, zeros, 16), 0);
	// The 8 bytes ahead of the data are the count, 1, and the tag 0xC0DF15CE, each stored low byte
	// first. With 16 bytes of data the block is 24.
	const unsigned char header[8] = {1, 0, 0, 0, 0xCE, 0x15, 0xDF, 0xC0};
	EXPECT_EQ(memcmp(p - 8, header, 8), 0);
	EXPECT_EQ(memTrackBlockSize(p - 8), 24u);
	EXPECT_EQ(memrefIncrement(p), 2);
	EXPECT_EQ(memrefDecrement(p), 1);
	EXPECT_EQ(memTrackBlockSize(p - 8), 24u); // still held
	EXPECT_EQ(memrefDecrement(p), 0);         // freed
}

TEST(MemRef, UntaggedBlocksAreNotTouched)
{
	HkAssertRecorder rec;
	// Laid out like a real block: count 5, a wrong tag, then data at fake[2]. The tag is checked
	// before the count is touched, so 5 remains.
	int32_t fake[4] = {5, 0x12345678, 0, 0};
	EXPECT_EQ(memrefIncrement(&fake[2]), 0);
	EXPECT_EQ(memrefDecrement(&fake[2]), 0);
	EXPECT_EQ(rec.asserts(), 2);
	EXPECT_STREQ(rec.last().expr, "memref->tag==0xC0DF15CE");
	EXPECT_EQ(fake[0], 5);
}

struct Shared {
	void *block;
	volatile LONG zeroes;
};

DWORD WINAPI churn(void *arg)
{
	Shared *s = (Shared *)arg;
	for (int i = 0; i < 10000; i++) {
		memrefIncrement(s->block);
		// The creator's reference keeps the count at 1 or more, so no paired release may report 0.
		if (memrefDecrement(s->block) == 0)
			InterlockedIncrement(&s->zeroes);
	}
	return 0;
}

TEST(MemRef, CountsAcrossThreads)
{
	Shared s = {memrefAlloc(8), 0};
	HANDLE t[4];
	for (auto &h : t)
		h = CreateThread(nullptr, 0, churn, &s, 0, nullptr);
	// The count is exact only after all four threads have ended.
	WaitForMultipleObjects(4, t, TRUE, INFINITE);
	for (auto &h : t)
		CloseHandle(h);
	EXPECT_EQ(s.zeroes, 0);
	EXPECT_EQ(((int32_t *)s.block)[-2], 1);
	EXPECT_EQ(memrefDecrement(s.block), 0);
}

} // namespace
