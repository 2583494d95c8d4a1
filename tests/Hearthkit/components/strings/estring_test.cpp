// EString: block and capacity figures of every memory kind, growth moves,
// editing edge cases, formatting with one growth, refused sizes, sources
// inside the destination, destroying what is no EString.
#include <windows.h>
#include <limits.h>
#include <stdint.h>
#include <string.h>
#include <string>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_child.h"
#include "estring.h"
#include "estringscratch.h"
#include "scratchstack.h"
#include "earray.h"
#include "memtrack.h"
#include "file.h"
#include "quickprintf.h"

namespace {

struct EStringTest : ::testing::Test {
	void SetUp() override
	{
		Earray_InitSystem();
		fileSetForceProductionMode(0);
	}
	void TearDown() override { fileSetForceProductionMode(-1); }
};

const char *headerOf(const char *s) { return s - ESTR_HEADER_SIZE; }

// Tracked bytes of the block behind a heap string.
size_t blockBytes(const char *s) { return memTrackBlockSize(headerOf(s)); }

TEST_F(EStringTest, GrowthRuleBlockSizes)
{
	struct { uint32_t n, block; } cases[] = {
		{0, 16}, {1, 16}, {2, 32}, {3, 32}, {49, 64}, {50, 128}, {113, 128}, {114, 256},
		{1000, 1024}, {1010, 2048}, {0x7FFFFFF1u, 0x80000000u},
		// Beyond the largest power of two: refused (0).
		{0x7FFFFFF2u, 0}, {0xFFFFFFF1u, 0}, {0xFFFFFFF2u, 0}, {0xFFFFFFFFu, 0},
	};
	for (auto &c : cases)
		EXPECT_EQ(estrGrowthBlockSize(c.n), c.block) << c.n;
}

TEST_F(EStringTest, HeaderIsThirteenBytesInFrontOfTheText)
{
	char *s = nullptr;
	estrConcat(&s, "abc", 3);
	const unsigned char *h = (const unsigned char *)headerOf(s);
	const unsigned char expect[13] = {'E', 'S', 'T', 'R', 18, 0, 0, 0, 3, 0, 0, 0, 0};
	EXPECT_EQ(memcmp(h, expect, 13), 0);
	EXPECT_STREQ(s, "abc");
	static_assert(offsetof(EStringHeader, str) == 13, "text follows 13 header bytes");
	estrDestroy(&s);
	EXPECT_EQ(s, nullptr);
}

TEST_F(EStringTest, HeaderAtAnOddAddressIsReadByteForByte)
{
	// A caller-built header one byte off alignment: capacity 10, "abc".
	char storage[40];
	memset(storage, '#', sizeof(storage));
	char *block = storage + 1;
	const unsigned char header[13] = {'E', 'S', 'T', 'R', 10, 0, 0, 0, 3, 0, 0, 0, ESTR_MEM_BUFFER};
	memcpy(block, header, 13);
	memcpy(block + 13, "abc", 4);
	char *s = block + 13;
	EXPECT_EQ(estrLength(&s), 3u);
	EXPECT_EQ(estrGetCapacity(&s), 10u);
	estrConcat(&s, "de", 2); // in place
	EXPECT_EQ(s, block + 13);
	EXPECT_EQ(memcmp(block + 8, "\x05\0\0\0", 4), 0);
	EXPECT_STREQ(s, "abcde");
	estrConcatf(&s, "%d", 1234567); // 12 > 10: moves to the heap
	EXPECT_NE(s, block + 13);
	EXPECT_EQ(estrHdrMemType(s), ESTR_MEM_HEAP);
	EXPECT_STREQ(s, "abcde1234567");
	EXPECT_EQ(storage[0], '#');
	EXPECT_STREQ(block + 13, "abcde"); // the buffer keeps its text
	estrDestroy(&s);
}

TEST_F(EStringTest, FirstBlockDependsOnTheAppendKind)
{
	// Byte-count appends create through the growth rule, the others 64 bytes.
	char *a = nullptr, *b = nullptr, *c = nullptr, *d = nullptr;
	estrConcat(&a, "abc", 3);
	EXPECT_EQ(estrGetAllocSize(&a), 32u);
	EXPECT_EQ(blockBytes(a), 32u);
	EXPECT_EQ(estrGetCapacity(&a), 18u);
	EXPECT_EQ(estrLength(&a), 3u);
	estrConcatf(&b, "%s", "abc");
	EXPECT_EQ(blockBytes(b), 64u);
	EXPECT_EQ(estrGetCapacity(&b), 50u);
	estrConcatChar(&c, 'x', 2);
	EXPECT_EQ(estrGetCapacity(&c), 50u);
	estrCopy2(&d, "");
	ASSERT_NE(d, nullptr); // a copy of "" is an empty string, not null
	EXPECT_EQ(estrGetAllocSize(&d), 16u);
	EXPECT_EQ(estrGetCapacity(&d), 2u);
	estrDestroy(&a);
	estrDestroy(&b);
	estrDestroy(&c);
	estrDestroy(&d);
}

TEST_F(EStringTest, ReserveNeedsRoomForTheTerminator)
{
	char *s = nullptr;
	estrCreate(&s);
	EXPECT_EQ(blockBytes(s), 64u);
	EXPECT_EQ(estrReserveCapacity(&s, 49), 50u); // fits: 50 >= 49 + 1
	EXPECT_EQ(estrReserveCapacity(&s, 50), 114u);
	EXPECT_EQ(blockBytes(s), 128u);
	EXPECT_EQ(estrHdrMemType(s), ESTR_MEM_HEAP);
	estrDestroy(&s);
	EXPECT_EQ(estrReserveCapacity(nullptr, 10), 0u);
	char *t = nullptr;
	EXPECT_EQ(estrReserveCapacity(&t, 1000), 1010u);
	EXPECT_EQ(blockBytes(t), 1024u);
	estrDestroy(&t);
}

TEST_F(EStringTest, ScratchStringsGrowInPlaceOnlyOnTop)
{
	uint32_t before = ScratchGetOutstanding();
	char *low = nullptr, *top = nullptr;
	estrStackCreate(&low, 30);
	estrStackCreate(&top, 30);
	EXPECT_EQ(estrHdrMemType(low), ESTR_MEM_SCRATCH);
	EXPECT_EQ(estrGetAllocSize(&top), 44u);
	estrCopy2(&top, "top");
	char *topWas = top;
	estrConcatChar(&top, 'y', 100); // 103 characters: block 128
	EXPECT_EQ(top, topWas);
	EXPECT_EQ(estrHdrMemType(top), ESTR_MEM_SCRATCH);
	EXPECT_EQ(estrGetCapacity(&top), 114u);
	EXPECT_EQ(ScratchStackGetAllocSize(headerOf(top)), 132u); // (128 + 35) & ~7, less 28

	estrCopy2(&low, "low");
	char *lowWas = low;
	estrConcatChar(&low, 'z', 60); // not the top block: moves to the heap
	EXPECT_NE(low, lowWas);
	EXPECT_EQ(estrHdrMemType(low), ESTR_MEM_HEAP);
	EXPECT_EQ(blockBytes(low), 128u);
	EXPECT_EQ(strncmp(low, "lowzzz", 6), 0);
	EXPECT_EQ(estrLength(&low), 63u);
	EXPECT_EQ(strncmp(top, "topyyy", 6), 0); // the neighbour is untouched
	estrDestroy(&top);
	estrDestroy(&low);
	EXPECT_EQ(ScratchGetOutstanding(), before);

	char *tmp = estrStackCreateFromStr("hello");
	EXPECT_EQ(estrGetAllocSize(&tmp), 1024u);
	EXPECT_EQ(estrGetCapacity(&tmp), 1010u);
	EXPECT_STREQ(tmp, "hello");
	estrDestroy(&tmp);
	EXPECT_EQ(ScratchGetOutstanding(), before);
}

// Stack strings made before the scratch stack's calls are put in (or after
// they are taken out) live on the heap and grow and go as heap strings; the
// scratch stack is never touched.
TEST_F(EStringTest, StackStringsWithoutTheScratchCallsAreHeapStrings)
{
	static const EStrScratchCalls scratch = {ScratchAlloc_dbg, ScratchFree, ScratchResizeInPlace};
	uint32_t before = ScratchGetOutstanding();
	estrSetScratchCalls(nullptr);
	char *s = nullptr, *tmp = estrStackCreateFromStr("copied");
	estrStackCreate(&s, 30);
	EXPECT_EQ(ScratchGetOutstanding(), before);
	EXPECT_EQ(estrHdrMemType(s), ESTR_MEM_HEAP);
	EXPECT_EQ(estrHdrMemType(tmp), ESTR_MEM_HEAP);
	EXPECT_GE(estrGetCapacity(&s), 30u);
	EXPECT_STREQ(tmp, "copied");
	estrConcatChar(&s, 'x', 300);
	EXPECT_EQ(estrLength(&s), 300u);
	EXPECT_EQ(estrHdrMemType(s), ESTR_MEM_HEAP);
	estrDestroy(&s);
	estrDestroy(&tmp);
	EXPECT_EQ(s, nullptr);

	estrSetScratchCalls(&scratch);
	estrStackCreate(&s, 30);
	EXPECT_EQ(estrHdrMemType(s), ESTR_MEM_SCRATCH);
	EXPECT_GT(ScratchGetOutstanding(), before);
	estrDestroy(&s);
	EXPECT_EQ(ScratchGetOutstanding(), before);
}

TEST_F(EStringTest, BufferStringsMoveToTheHeapAndLeaveTheBuffer)
{
	alignas(4) char buffer[64];
	memset(buffer, '#', sizeof(buffer));
	char *s = nullptr;
	char *text = estrBufferCreate(&s, buffer + 1, 63); // header at buffer + 4
	EXPECT_EQ(text, buffer + 4 + ESTR_HEADER_SIZE);
	EXPECT_EQ(s, text);
	EXPECT_EQ(estrGetCapacity(&s), 63u - 3u - 14u);
	EXPECT_EQ(estrHdrMemType(s), ESTR_MEM_BUFFER);
	estrCopy2(&s, "in the buffer");
	char snapshot[64];
	memcpy(snapshot, buffer, sizeof(buffer));
	estrConcatChar(&s, '!', 40); // 53 > 46: moves
	EXPECT_EQ(estrHdrMemType(s), ESTR_MEM_HEAP);
	EXPECT_TRUE(s < buffer || s >= buffer + sizeof(buffer));
	EXPECT_EQ(memcmp(snapshot, buffer, sizeof(buffer)), 0);
	EXPECT_EQ(strncmp(s, "in the buffer!!!", 16), 0);
	EXPECT_EQ(estrGetCapacity(&s), 114u);
	estrDestroy(&s); // frees only the heap block
	EXPECT_EQ(s, nullptr);

	// A null handle only tells the address.
	EXPECT_EQ(estrBufferCreate(nullptr, buffer + 2, 40), buffer + 4 + ESTR_HEADER_SIZE);
	HkAssertRecorder rec;
	char *small = nullptr;
	EXPECT_EQ(estrBufferCreate(&small, buffer + 1, 17), nullptr); // 17 - 3 - 14 = 0
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().expr, "iBufLen > 0");
	EXPECT_EQ(small, nullptr);
}

TEST_F(EStringTest, FrameStringsMoveToTheHeap)
{
	char *s = nullptr;
	estrFrameCreate(&s, 20);
	EXPECT_EQ(estrHdrMemType(s), ESTR_MEM_FRAME);
	EXPECT_GE(estrGetCapacity(&s), 20u);
	estrCopy2(&s, "frame");
	estrDestroy(&s); // frees nothing
	EXPECT_EQ(s, nullptr);
	estrFrameCreate(&s, 20);
	estrCopy2(&s, "frame");
	estrConcatChar(&s, '.', 40);
	EXPECT_EQ(estrHdrMemType(s), ESTR_MEM_HEAP);
	EXPECT_EQ(estrLength(&s), 45u);
	EXPECT_EQ(strncmp(s, "frame....", 9), 0);
	estrDestroy(&s);
}

TEST_F(EStringTest, DestroyOfWhatIsNoEStringIsReportedAndFreesNothing)
{
	char *none = nullptr;
	estrDestroy(&none); // nothing
	estrDestroy((char **)nullptr);

	// Wrong magic, and a right magic with an unknown kind.
	char *block = (char *)memTrackMalloc(64, 1, __FILE__, __LINE__);
	memset(block, 'x', 64);
	block[63] = 0;
	char *bogus = block + ESTR_HEADER_SIZE;
	{
		HkAssertRecorder rec;
		estrDestroy(&bogus);
		ASSERT_EQ(rec.asserts(), 1);
		EXPECT_STREQ(rec.last().expr, "memcmp(estr->header,ESTR_HEADER, 4) == 0");
		EXPECT_STREQ(rec.last().msg, "Trying to estrDestroy a non-estring pointer.");
		EXPECT_EQ(bogus, nullptr);
	}
	memcpy(block, "ESTR", 4);
	block[12] = 4;
	bogus = block + ESTR_HEADER_SIZE;
	fileSetForceProductionMode(1);
	{
		HkAssertRecorder rec;
		estrDestroy(&bogus);
		ASSERT_EQ(rec.errors(), 1);
		EXPECT_EQ(rec.asserts(), 0);
		EXPECT_STREQ(rec.last().text, "Trying to estrDestroy a non-estring pointer.");
		EXPECT_EQ(bogus, nullptr);
	}
	fileSetForceProductionMode(0);
	// Still ours and intact: nothing was freed.
	EXPECT_EQ(memTrackBlockSize(block), 64u);
	EXPECT_EQ(block[20], 'x');
	memTrackFree(block, 1);
}

TEST_F(EStringTest, RemoveCutsTheRangeToTheText)
{
	struct { const char *text; uint32_t index, count; const char *result; int devasserts; } cases[] = {
		{"abcde", 1, 2, "ade", 0},
		{"abcde", 0, 5, "", 0},
		{"abcde", 2, 10, "ab", 1},
		{"abcde", 7, 1, "abcde", 1},
		{"abcde", 5, 0, "abcde", 0},
		{"abcde", 1, 0xFFFFFFFFu, "a", 1},
	};
	for (auto &c : cases) {
		HkAssertRecorder rec;
		char *s = estrDupFromStr(c.text);
		EXPECT_EQ(estrRemove(&s, c.index, c.count), (uint32_t)strlen(c.result));
		EXPECT_STREQ(s, c.result) << c.index << "," << c.count;
		EXPECT_EQ(estrLength(&s), (uint32_t)strlen(c.result));
		EXPECT_EQ(rec.asserts(), c.devasserts);
		if (c.devasserts) {
			EXPECT_STREQ(rec.last().expr, "(verifiedRemoveByteIndex + byteCount) <= estr->stringLength");
		}
		estrDestroy(&s);
	}
}

TEST_F(EStringTest, PaddedAppendAndCharacters)
{
	char *s = nullptr;
	estrConcatString(&s, "ab", 5);
	EXPECT_STREQ(s, "ab   ");
	EXPECT_EQ(estrGetCapacity(&s), 50u);
	estrConcatString(&s, "abcdef", 3);
	EXPECT_STREQ(s, "ab   abcdef");
	EXPECT_EQ(estrLength(&s), 11u);
	estrConcatString(&s, "", 0);
	EXPECT_EQ(estrLength(&s), 11u);
	estrConcatChar(&s, '-', 0);
	estrConcatChar(&s, '-', -3);
	EXPECT_EQ(estrLength(&s), 11u);
	estrConcatChar(&s, '-', 60);
	EXPECT_EQ(estrLength(&s), 71u);
	EXPECT_EQ(s[70], '-');
	EXPECT_EQ(s[71], 0);
	estrDestroy(&s);
}

TEST_F(EStringTest, InsertSetSizeCopy)
{
	char *s = nullptr;
	estrInsert(&s, 5, "mid", 3); // null: the bytes become the text
	EXPECT_STREQ(s, "mid");
	estrInsert(&s, 0, "<", 1);
	estrInsert(&s, 99, ">", 1);
	estrInsert(&s, 2, "--", 2);
	EXPECT_STREQ(s, "<m--id>");
	estrReplaceRange(&s, 1, 5, "X");
	EXPECT_STREQ(s, "<X>");
	estrSetSize(&s, 6);
	EXPECT_EQ(estrLength(&s), 6u);
	EXPECT_EQ(memcmp(s, "<X>\0\0\0\0", 7), 0);
	estrSetSize(&s, 1);
	EXPECT_STREQ(s, "<");
	estrForceSize(&s, 4);
	EXPECT_EQ(estrLength(&s), 4u);
	EXPECT_EQ(s[4], 0);
	EXPECT_EQ(estrClear(&s), s);
	EXPECT_STREQ(s, "");

	estrConcat(&s, "a\0b", 3); // binary-safe
	EXPECT_EQ(estrLength(&s), 3u);
	char *copy = nullptr;
	estrCopy(&copy, (const char *const *)&s);
	EXPECT_EQ(estrLength(&copy), 3u);
	EXPECT_EQ(memcmp(copy, "a\0b", 4), 0);
	estrCopy(&copy, &copy); // the same handle: nothing
	EXPECT_EQ(estrLength(&copy), 3u);
	char *nothing = nullptr;
	estrCopy(&copy, &nothing); // null source: only cleared
	EXPECT_EQ(estrLength(&copy), 0u);
	char *dup = estrDup(&s);
	EXPECT_EQ(estrGetCapacity(&dup), 50u);
	EXPECT_EQ(estrLength(&dup), 3u);
	char *plain = strDupFromEString(&s);
	EXPECT_EQ(memTrackBlockSize(plain), 4u);
	EXPECT_EQ(memcmp(plain, "a\0b", 4), 0);
	memTrackFree(plain, 1);
	EXPECT_EQ(estrDupIfNotEmpty(""), nullptr);
	EXPECT_EQ(estrDupFromStr(nullptr), nullptr);
	EXPECT_EQ(estrDup(&nothing), nullptr);
	char *fromStr = estrCreateFromStr("x");
	EXPECT_EQ(estrGetCapacity(&fromStr), 50u);
	estrDestroy(&fromStr);
	estrDestroy(&dup);
	estrDestroy(&copy);
	estrDestroy(&s);
}

TEST_F(EStringTest, SourcesInsideTheDestination)
{
	// Every case grows the destination, so the source block moves.
	char *s = estrDupFromStr("abcdefghijklmnop"); // 16 chars, capacity 18
	estrAppend(&s, (const char *const *)&s);
	EXPECT_STREQ(s, "abcdefghijklmnopabcdefghijklmnop");
	estrConcat(&s, s + 4, 28);
	EXPECT_STREQ(s, "abcdefghijklmnopabcdefghijklmnopefghijklmnopabcdefghijklmnop");
	estrCopy2(&s, "0123456789");
	estrInsert(&s, 3, s, 10);
	EXPECT_STREQ(s, "01201234567893456789");
	std::string model = s;
	estrInsert(&s, 0, s + 10, 10);
	model.insert(0, model.substr(10, 10));
	EXPECT_EQ(std::string(s), model);
	estrCopy2(&s, s + 20); // a text inside: measured before the clear
	EXPECT_EQ(std::string(s), model.substr(20));
	estrCopy2(&s, s); // the text itself: nothing
	EXPECT_EQ(std::string(s), model.substr(20));
	estrDestroy(&s);
}

TEST_F(EStringTest, FormattingGrowsOnceWithTheMeasuredLength)
{
	char *s = nullptr;
	std::string longText(200, 'q');
	EXPECT_EQ(estrConcatf(&s, "<%s>%d", longText.c_str(), 42), 204);
	EXPECT_EQ(estrLength(&s), 204u);
	// Created at capacity 50, then one reserve of 0 + 204 + 1: block 256.
	EXPECT_EQ(estrGetCapacity(&s), 242u);
	EXPECT_EQ(s[0], '<');
	EXPECT_STREQ(s + 201, ">42");
	// Exactly filling the room reported by the engine.
	char *t = nullptr;
	estrCreate(&t);
	estrConcatChar(&t, 'a', 40);
	EXPECT_EQ(estrConcatf(&t, "%s", "123456789"), 9); // 9 chars in 10 bytes
	EXPECT_EQ(estrGetCapacity(&t), 50u);
	EXPECT_EQ(estrConcatf(&t, "%d", 5), 1); // room 1 byte: grows
	EXPECT_EQ(estrLength(&t), 50u);
	EXPECT_EQ(estrGetCapacity(&t), 114u);
	EXPECT_EQ(t[49], '5');
	EXPECT_EQ(estrPrintf(&t, "%I64u|%p", 12345678901234ULL, (void *)0x1234), 19);
	EXPECT_STREQ(t, "12345678901234|1234");
	estrDestroy(&t);
	estrDestroy(&s);
}

int concatThroughList(char **h, const char *fmt, ...)
{
	va_list va;
	va_start(va, fmt);
	int n = estrConcatfv(h, fmt, va);
	va_end(va);
	return n;
}

TEST_F(EStringTest, ArgumentListIsReadTwiceOnTheGrowthPath)
{
	char *s = nullptr;
	estrCopy2(&s, "x"); // capacity 2
	std::string big(300, 'b');
	EXPECT_EQ(concatThroughList(&s, "%s-%d-%s", big.c_str(), 7, "end"), 306);
	EXPECT_EQ(std::string(s), "x" + big + "-7-end");
	uint32_t before = ScratchGetOutstanding();
	estrCopy2(&s, "[]");
	EXPECT_EQ(estrInsertf(&s, 1, "%d,%d", 1, 2), 3);
	EXPECT_STREQ(s, "[1,2]");
	EXPECT_EQ(ScratchGetOutstanding(), before);
	estrDestroy(&s);
}

TEST_F(EStringTest, AFormatThatNeverPrintsIsAnAssertionAndLeavesTheText)
{
	char *s = estrDupFromStr("kept");
	HkAssertRecorder rec;
	int n = 0;
	EXPECT_EQ(estrConcatf(&s, "xy%n", &n), 0); // the formatter refuses %n
	// The refusal once (neither measured nor formatted again), then the
	// failed format.
	ASSERT_EQ(rec.asserts(), 2);
	EXPECT_STREQ(rec.at(0).expr, "(\"'n' format specifier disabled\", 0)");
	EXPECT_STREQ(rec.last().expr, "printCount >= 0");
	EXPECT_STREQ(s, "kept");
	EXPECT_EQ(estrLength(&s), 4u);
	estrDestroy(&s);
}

TEST_F(EStringTest, SizesBeyondTheRoundingAreRefused)
{
	char *s = estrDupFromStr("keep");
	HkAssertRecorder rec;
	EXPECT_EQ(estrReserveCapacity(&s, 0xFFFFFFF5u), 18u);
	EXPECT_EQ(rec.errors(), 1);
	EXPECT_EQ(estrReserveCapacity(&s, 0x80000000u), 18u);
	EXPECT_EQ(rec.errors(), 2);
	estrSetSize(&s, 0xFFFFFFFFu);
	estrForceSize(&s, 0xFFFFFFF2u);
	EXPECT_EQ(rec.errors(), 4);
	// The length plus the count passes 32 bits: nothing is copied.
	static const char one[] = "x";
	const void *volatile bytes = one; // a count the compiler cannot check
	EXPECT_EQ(estrConcat_dbg(&s, bytes, 0xFFFFFFFEu, __FILE__, __LINE__), 4u);
	EXPECT_EQ(rec.errors(), 5);
	EXPECT_STREQ(s, "keep");
	EXPECT_EQ(estrGetCapacity(&s), 18u);
	char *fresh = nullptr;
	EXPECT_EQ(estrHeapCreate(&fresh, 0xFFFFFFF9u, 0), nullptr);
	EXPECT_EQ(fresh, nullptr);
	EXPECT_EQ(rec.errors(), 6);
	estrDestroy(&s);
}

TEST_F(EStringTest, NullHandlesAndNullTexts)
{
	EXPECT_EQ(estrLength(nullptr), 0u);
	EXPECT_EQ(estrGetCapacity(nullptr), 0u);
	EXPECT_EQ(estrGetAllocSize(nullptr), 0u);
	EXPECT_EQ(estrConcat(nullptr, "x", 1), 0u);
	EXPECT_EQ(estrConcatf(nullptr, "%d", 1), 0);
	EXPECT_EQ(estrClear(nullptr), nullptr);
	char *s = nullptr;
	EXPECT_EQ(estrClear(&s), nullptr);
	EXPECT_EQ(estrRemove(&s, 0, 1), 0u);
	estrAppend2(&s, nullptr);
	EXPECT_EQ(s, nullptr);
	char *empty = estrCreateFromStr("");
	estrAppend(&s, (const char *const *)&empty); // an empty source still creates
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(estrGetCapacity(&s), 50u);
	estrDestroy(&empty);
	estrDestroy(&s);
}

} // namespace

// A source inside the destination gives the text the source held at the
// call, for every call that takes a source pointer (the padded append and
// the range replace read what they had just written or shifted).
TEST_F(EStringTest, EverySourceMayLieInsideTheDestination)
{
	enum Op { REPLACE_RANGE, CONCAT_STRING, INSERT, CONCAT, APPEND2, COPY2, CONCATF };
	struct Case {
		Op op;
		const char *text;
		int offset; // source = text + offset
		uint32_t a, b;
		std::string expected;
	} cases[] = {
		{ REPLACE_RANGE, "abcdef", 2, 0, 2, "cdefcdef" },
		{ REPLACE_RANGE, "abcdef", 0, 4, 2, "abcdabcdef" },
		{ CONCAT_STRING, "abc", 0, 5, 0, "abcabc  " },
		{ CONCAT_STRING, "abcdef", 1, 2, 0, "abcdefbcdef" },
		{ CONCAT_STRING, "0123456789abcdef", 0, 40, 0, "0123456789abcdef0123456789abcdef" + std::string(24, ' ') },
		{ INSERT, "abcdef", 0, 1, 6, "aabcdefbcdef" },
		{ CONCAT, "abcdefghijklmnop", 0, 16, 0, "abcdefghijklmnopabcdefghijklmnop" },
		{ APPEND2, "abcdefghijklmnopq", 3, 0, 0, "abcdefghijklmnopqdefghijklmnopq" },
		{ COPY2, "abcdef", 2, 0, 0, "cdef" },
		{ CONCATF, "abcdefghij", 0, 0, 0, "abcdefghij[abcdefghij|abcdefghij]" },
	};
	for (const Case &c : cases) {
		char *h = nullptr;
		estrConcat(&h, c.text, (uint32_t)strlen(c.text)); // capacity: the growth rule, so most grow
		const char *src = h + c.offset;
		switch (c.op) {
		case REPLACE_RANGE: estrReplaceRange(&h, c.a, c.b, src); break;
		case CONCAT_STRING: estrConcatString(&h, src, (int)c.a); break;
		case INSERT: estrInsert(&h, c.a, src, c.b); break;
		case CONCAT: estrConcat(&h, src, c.a); break;
		case APPEND2: estrAppend2(&h, src); break;
		case COPY2: estrCopy2(&h, src); break;
		case CONCATF: estrConcatf(&h, "[%s|%s]", src, src); break;
		}
		EXPECT_EQ(std::string(h, estrLength(&h)), c.expected) << c.op << " " << c.text;
		EXPECT_EQ(strlen(h), c.expected.size());
		estrDestroy(&h);
	}
}

// A text longer than INT_MAX characters is no length to append: nothing is
// appended and an Errorf says why (the wrapped length used to append "1").
// A result above QUICK_PRINTF_MAX_RESULT is refused the same way before
// any block is asked for ("%1000000000d" asked for 1 GiB and, when that
// failed, kept retrying under a handler that always continues).
TEST_F(EStringTest, FormattedResultsBeyondTheLimitAppendNothing)
{
	if (!hkInChild()) {
		EXPECT_EQ(hkRunInChild("EStringTest.FormattedResultsBeyondTheLimitAppendNothing", 60000), 0u);
		return;
	}
	struct Case {
		const char *format;
		int a, b;
	} cases[] = {
		{ "%-2147483647d%-2147483647dabc", 1, 2 },
		{ "%1000000000d", 5, 0 },
		{ "%.*d", 0x10000001, 1 },
		{ "%*d", 0x10000001, 1 },
	};
	for (const Case &c : cases) {
		char *s = estrDupFromStr("kept");
		HkAssertRecorder rec;
		EXPECT_EQ(estrConcatf(&s, c.format, c.a, c.b), 0) << c.format;
		EXPECT_STREQ(s, "kept");
		EXPECT_EQ(estrLength(&s), 4u);
		EXPECT_EQ(rec.errors(), 1) << c.format;
		EXPECT_EQ(rec.asserts(), 0) << c.format;
		EXPECT_EQ(estrPrintf(&s, c.format, c.a, c.b), 0) << c.format;
		EXPECT_EQ(estrLength(&s), 0u);
		estrDestroy(&s);
	}
	// Exactly at the limit is still allowed in principle; well below it works.
	char *s = nullptr;
	EXPECT_EQ(estrConcatf(&s, "%100000d", 5), 100000);
	estrDestroy(&s);
}

namespace {

// Fails the blocks of 4 KB and more (the strings below ask only for such):
// the error layer's small C++ blocks (every C++ allocation goes to the
// tracked heap, which retries until it gets memory) still get theirs, or the
// report of the failure could never end.
bool gFailAll = false;
bool failsNow(size_t bytes) { return gFailAll && bytes >= 4096; }
void *failingAlloc(void *heap, uint32_t flags, size_t bytes) { return failsNow(bytes) ? nullptr : HeapAlloc(heap, flags, bytes); }
void *failingReAlloc(void *heap, uint32_t flags, void *p, size_t bytes)
{
	return failsNow(bytes) ? nullptr : HeapReAlloc(heap, flags, p, bytes);
}
int plainFree(void *heap, uint32_t flags, void *p) { return HeapFree(heap, flags, p); }
size_t plainSize(void *heap, uint32_t flags, const void *p) { return HeapSize(heap, flags, p); }

} // namespace

// Growth that finds no memory returns, under a handler that always
// continues: one out-of-memory report, one more attempt, then an Errorf and
// the string as it was.
TEST_F(EStringTest, GrowthWithoutMemoryReturns)
{
	if (!hkInChild()) {
		EXPECT_EQ(hkRunInChild("EStringTest.GrowthWithoutMemoryReturns", 60000), 0u);
		return;
	}
	char *s = estrDupFromStr("kept");
	static const MemTrackHeapOps ops = { failingAlloc, failingReAlloc, plainFree, plainSize };
	memTrackSetHeapOps(&ops);
	HkAssertRecorder rec;
	gFailAll = true;
	uint32_t cap = estrGetCapacity(&s);
	EXPECT_EQ(estrReserveCapacity(&s, 100000), cap);
	EXPECT_EQ(estrConcatf(&s, "%5000d", 1), 0);
	char *fresh = nullptr;
	static char big[5000];
	memset(big, 'b', sizeof(big));
	EXPECT_EQ(estrConcat(&fresh, big, sizeof(big)), 0u);
	gFailAll = false;
	memTrackSetHeapOps(nullptr);
	memTrackTestResetCrashState();
	EXPECT_STREQ(s, "kept");
	EXPECT_EQ(fresh, nullptr);
	EXPECT_GE(rec.asserts(), 3); // one out-of-memory report per call
	EXPECT_GE(rec.errors(), 3);
	estrDestroy(&s);
}

// The formatted append grows to what the measure (the runtime formatter's
// count) asks for, then formats with the engine, whose text may be longer:
// "%f" of 1e23 is 31 engine characters and 30 counted, so behind 45, 49 or
// 113 letters the append gave nothing and raised "printCount >= 0". Every
// prefix length from 0 to 300 in front of every format appends the
// engine's whole text once and returns its count.
TEST_F(EStringTest, FormattedAppendAfterAnyPrefixAppendsTheWholeText)
{
	enum Arg { ARG_DBL, ARG_INT, ARG_STR, ARG_PTR };
	struct Case {
		const char *format;
		Arg arg;
		double d;
		int i;
		const char *s;
	} cases[] = {
		{ "%f", ARG_DBL, 1e23 },
		{ "%f", ARG_DBL, 3.4e38 },
		{ "<%f>", ARG_DBL, -1e30 },
		{ "%f", ARG_DBL, 2.675 },
		{ "%.3d", ARG_INT, 0, -5 },
		{ "%d|%d", ARG_INT, 0, INT_MIN },
		{ "%p", ARG_PTR, 0, 0x1234 },
		{ "%s%s", ARG_STR, 0, 0, "a text of some length, 80 characters or so, to pass a block size or two...." },
		{ "%-20d|", ARG_INT, 0, 7 },
	};
	for (const Case &c : cases) {
		char whole[512];
		int n = -1;
		switch (c.arg) {
		case ARG_DBL: n = quick_sprintf(whole, sizeof(whole), c.format, c.d); break;
		case ARG_INT: n = quick_sprintf(whole, sizeof(whole), c.format, c.i, c.i); break;
		case ARG_STR: n = quick_sprintf(whole, sizeof(whole), c.format, c.s, c.s); break;
		case ARG_PTR: n = quick_sprintf(whole, sizeof(whole), c.format, (void *)(intptr_t)c.i); break;
		}
		ASSERT_GT(n, 0) << c.format;
		for (int prefix = 0; prefix <= 300; prefix++) {
			HkAssertRecorder rec;
			char *s = nullptr;
			if (prefix)
				estrConcatChar(&s, 'p', prefix);
			int r = 0;
			switch (c.arg) {
			case ARG_DBL: r = estrConcatf(&s, c.format, c.d); break;
			case ARG_INT: r = estrConcatf(&s, c.format, c.i, c.i); break;
			case ARG_STR: r = estrConcatf(&s, c.format, c.s, c.s); break;
			case ARG_PTR: r = estrConcatf(&s, c.format, (void *)(intptr_t)c.i); break;
			}
			EXPECT_EQ(r, n) << c.format << " after " << prefix;
			EXPECT_EQ(rec.count(), 0) << c.format << " after " << prefix;
			EXPECT_EQ(std::string(s), std::string((size_t)prefix, 'p') + whole) << c.format << " after " << prefix;
			estrDestroy(&s);
			if (r != n)
				break;
		}
	}
}
