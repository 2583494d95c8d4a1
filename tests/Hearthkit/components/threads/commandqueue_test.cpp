// CommandQueue: wrapped writes, growth with unwrapping, reads, strings,
// execution with and without keep, the development lock.
#include <stdint.h>
#include <string.h>
#include <string>
#include <vector>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "commandqueue.h"
#include "earray.h"
#include "estring.h"

namespace {

// Checks a growing ring buffer through its fields as well as its reads, so wraps and growth are
// pinned to exact byte positions. On top of the raw bytes sits a command layer: a function pointer
// is written, followed by its arguments, and execution calls each function, which reads its own
// arguments back from the queue. The callbacks append to gLog, which shows both the order of the
// calls and the values they read.
class CommandQueueTest : public ::testing::Test {
protected:
	void SetUp() override { Earray_InitSystem(); }
};

std::vector<uint8_t> seq(int n, int from)
{
	std::vector<uint8_t> v(n);
	for (int i = 0; i < n; i++)
		v[i] = (uint8_t)(from + i);
	return v;
}

TEST_F(CommandQueueTest, WrappedWriteSplitsAtTheBufferEnd)
{
	CommandQueue *q = CommandQueue_Create(16, 0, __FILE__, __LINE__);
	// The requested 16 bytes are raised to 128, and the offsets below depend on that.
	EXPECT_EQ(q->capacity, 128);
	// 20 bytes waiting from offset 100.
	std::vector<uint8_t> fill = seq(100, 0), out(100);
	CommandQueue_Write(q, fill.data(), 100);
	// Reading everything back empties the queue but leaves the read offset at 100, which sets up
	// the wrap.
	EXPECT_EQ(CommandQueue_Read(q, out.data(), 100), 100);
	std::vector<uint8_t> twenty = seq(20, 1);
	CommandQueue_Write(q, twenty.data(), 20);
	ASSERT_EQ(q->readOffset, 100);
	std::vector<uint8_t> forty = seq(40, 50);
	// 60 bytes fit in 128, so this write has to wrap instead of growing the buffer.
	CommandQueue_Write(q, forty.data(), 40);
	EXPECT_EQ(q->capacity, 128);
	EXPECT_EQ(q->used, 60);
	EXPECT_EQ(memcmp(q->buffer + 120, forty.data(), 8), 0);      // 8 at the end
	EXPECT_EQ(memcmp(q->buffer, forty.data() + 8, 32), 0);       // 32 at the start
	std::vector<uint8_t> back(60);
	EXPECT_EQ(CommandQueue_Read(q, back.data(), 1000), 60);     // only what is there
	EXPECT_EQ(memcmp(back.data(), twenty.data(), 20), 0);
	EXPECT_EQ(memcmp(back.data() + 20, forty.data(), 40), 0);
	// 100 + 60 passes the end of the buffer by 32.
	EXPECT_EQ(q->readOffset, 32);
	EXPECT_EQ(CommandQueue_Read(q, back.data(), 5), 0);
	EXPECT_EQ(CommandQueue_Read(q, back.data(), 0), 0);
	CommandQueue_Write(q, back.data(), 0); // nothing
	EXPECT_EQ(q->used, 0);
	CommandQueue_Destroy(q);
	CommandQueue_Destroy(nullptr);
}

TEST_F(CommandQueueTest, GrowthUnwrapsTheWaitingBytes)
{
	CommandQueue *q = CommandQueue_Create(128, 1, __FILE__, __LINE__);
	std::vector<uint8_t> a = seq(60, 0), tmp(60);
	CommandQueue_Write(q, a.data(), 60);
	CommandQueue_Read(q, tmp.data(), 60);        // read offset 60
	std::vector<uint8_t> waiting = seq(100, 7);  // wraps: 68 at the end, 32 at the start
	CommandQueue_Write(q, waiting.data(), 100);
	std::vector<uint8_t> big = seq(200, 90);
	CommandQueue_Write(q, big.data(), 200);      // 256 < 128 + 200: 512
	EXPECT_EQ(q->capacity, 512);
	// Growth lays the two wrapped parts out in order from offset 0, so the read offset drops from
	// 60 to 0 and the new bytes follow at 100.
	EXPECT_EQ(q->readOffset, 0);
	EXPECT_EQ(q->used, 300);
	EXPECT_EQ(memcmp(q->buffer, waiting.data(), 100), 0);
	EXPECT_EQ(memcmp(q->buffer + 100, big.data(), 200), 0);
	CommandQueue_Destroy(q);
}

std::string gLog;
void callA(CommandQueue *q)
{
	// A callback must read exactly the arguments written after it; a byte left over would be taken
	// as part of the next function pointer.
	uint8_t b = CommandQueue_ReadByte(q);
	gLog += "A";
	gLog += (char)b;
}
void callS(CommandQueue *q)
{
	char *s = nullptr;
	CommandQueue_ReadString(q, &s, __FILE__, __LINE__);
	gLog += "S";
	// Appending as a C string stops at the first zero, so the zero stored with the string does not
	// reach gLog.
	gLog += s ? s : "";
	estrDestroy(&s);
}

TEST_F(CommandQueueTest, ExecuteRunsCallsInOrderAndKeepReplays)
{
	CommandQueue *q = CommandQueue_Create(128, 0, __FILE__, __LINE__);
	CommandQueue_WriteFunc(q, callA);
	CommandQueue_WriteByte(q, 'x');
	CommandQueue_WriteFunc(q, callS);
	CommandQueue_WriteString(q, "hi");
	CommandQueue_WriteFunc(q, callA);
	CommandQueue_WriteByte(q, 'y');
	gLog.clear();
	// With keep set the commands stay in the queue, so the next run calls them again with the same
	// arguments.
	CommandQueue_ExecuteAllCommandsEx(q, 1);
	EXPECT_EQ(gLog, "AxShiAy");
	CommandQueue_ExecuteAllCommandsEx(q, 1);
	EXPECT_EQ(gLog, "AxShiAyAxShiAy");
	// This run still executes everything but then empties the queue: three runs of 7 characters
	// give the 21 checked below, and the run on the empty queue adds none.
	CommandQueue_ExecuteAllCommands(q);
	EXPECT_EQ(gLog, "AxShiAyAxShiAyAxShiAy");
	EXPECT_EQ(q->used, 0);
	CommandQueue_ExecuteAllCommands(q); // nothing waits
	EXPECT_EQ(gLog.size(), 21u);
	CommandQueue_Destroy(q);
}

TEST_F(CommandQueueTest, StringKeepsItsStoredZeroAsLastCharacter)
{
	CommandQueue *q = CommandQueue_Create(128, 0, __FILE__, __LINE__);
	CommandQueue_WriteString(q, "abc");
	EXPECT_EQ(q->used, 8); // length 4, then "abc\0"
	char *s = nullptr;
	// Starting from "x" shows that reading appends to the string and does not replace it.
	estrPrintf(&s, "x");
	CommandQueue_ReadString(q, &s, __FILE__, __LINE__);
	// One character from before plus the four stored bytes, the zero among them.
	EXPECT_EQ(estrLength(&s), 5u);
	// Six bytes cover the stored zero and the string's own terminator after it.
	EXPECT_EQ(memcmp(s, "xabc\0", 6), 0);
	estrDestroy(&s);
	CommandQueue_Destroy(q);
}

TEST_F(CommandQueueTest, DevLockAsserts)
{
	HkAssertRecorder rec;
	CommandQueue *q = CommandQueue_Create(128, 1, __FILE__, __LINE__);
	CommandQueue_SetDevLock(q, 1);
	// The write trips the lock's assert, which the recorder captures so that the test can go on.
	CommandQueue_WriteByte(q, 1);
	ASSERT_GE(rec.count(), 1);
	EXPECT_TRUE(strstr(rec.last().text, "!pQueue->dev_lock") != nullptr);
	CommandQueue_Destroy(q);
}

} // namespace
