/*
 * Checks which allocator serves a struct, which file and line the block is charged to, and that
 * memory comes back zeroed. Tables are registered with a size, blocks are allocated through the
 * StructAlloc family, and liveAt then reads the tracker's counters to see the charge appear and
 * vanish again. HkAssertRecorder catches the reports expected from a wrong or missing size. The
 * last test covers struct strings and the cached creation comments.
 */
#include "hk_test.h"

#include <string.h>

#include "earray.h"
#include "hk_asserthook.h"
#include "memorypool.h"
#include "memtrack.h"
#include "parsetableinfo.h"
#include "structmemory.h"
#include "threadsafememorypool.h"
#include "tokenstore.h"

namespace {

struct MemEnv : testing::Environment {
	void SetUp() override { Earray_InitSystem(); }
};
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new MemEnv);

#define END_ROW { "", 0, 0, 0, NULL, 0, NULL }

// Eight ints, 32 bytes. Checking a and b[6] looks at both ends of the block.
struct Item {
	int a;
	int b[7];
};

// clang-format off
ParseTable parse_Heaped[] = {
	{ "SmHeaped", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Item), 0, NULL, 0, NULL },
	{ "a", TOK_INT_X, offsetof(Item, a), 0, NULL, 0, NULL },
	END_ROW,
};
// Same layout as parse_Heaped under another name; only this one is given a pool, so the two differ
// in nothing but where their memory comes from.
ParseTable parse_Pooled[] = {
	{ "SmPooled", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Item), 0, NULL, 0, NULL },
	{ "a", TOK_INT_X, offsetof(Item, a), 0, NULL, 0, NULL },
	END_ROW,
};
// Has no header row, so the table itself carries neither a name nor a size.
ParseTable parse_Sized[] = {
	{ "a", TOK_INT_X, 0, 0, NULL, 0, NULL },
	END_ROW,
};
// clang-format on

int liveAt(const char *file, int line)
{
	int site = memTrackGetSiteIndex(file, line);
	int count = 0;
	// Each thread slot keeps its own counts, so the live number for a site is the sum over all
	// slots; unused slots are null.
	for (int s = 0; s < MEMTRACK_THREAD_SLOTS; s++)
		if (memtrack_thread_records[s])
			count += memtrack_thread_records[s]->sites[site].count;
	return count;
}

} // namespace

// Struct memory: the table's pool first, else the tracked heap charged to
// the table's name; zeroed either way.
TEST(StructMemory, PoolThenHeap)
{
	ParserSetTableInfo(parse_Heaped, sizeof(Item), "SmHeaped", NULL, __FILE__);
	ParserSetTableInfo(parse_Pooled, sizeof(Item), "SmPooled", NULL, __FILE__);
	// The table receives the address of this pointer, and static storage keeps that address valid
	// after the test returns.
	static MemoryPool *pool = createMemoryPoolNamed("SmPool");
	initMemoryPool(pool, sizeof(Item), 8);
	ParserSetTableMemPool(parse_Pooled, &pool);

	int line = __LINE__ + 1;
	Item *h = (Item *)StructAlloc_dbg(parse_Heaped, NULL, __FILE__, line);
	ASSERT_NE(h, nullptr);
	// The site is the table's charge name paired with the caller's line, not this source file.
	EXPECT_EQ(liveAt(TokenStoreGetChargeName(parse_Heaped), line), 1);
	Item *s = (Item *)StructAllocSized(sizeof(Item), parse_Heaped);
	// Without a caller's line the charge goes to the fixed TOKENSTORE_LINE_STRUCT under the same
	// name.
	EXPECT_EQ(liveAt(TokenStoreGetChargeName(parse_Heaped), TOKENSTORE_LINE_STRUCT), 1);
	Item *p = (Item *)StructAlloc(parse_Pooled, NULL);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(p->a | p->b[6], 0);
	// Dirties the block, so the zero read after it is reused proves that the pool path clears
	// memory again.
	p->a = 5;
	StructFreeMemory(parse_Pooled, p);
	Item *p2 = (Item *)StructAlloc(parse_Pooled, NULL);
	EXPECT_EQ(p2, p); // back from the pool
	EXPECT_EQ(p2->a, 0);
	StructFreeMemory(parse_Pooled, p2);
	StructFreeMemory(parse_Heaped, h);
	StructFreeMemory(parse_Heaped, s);
	StructFreeMemory(parse_Heaped, NULL);
	EXPECT_EQ(liveAt(TokenStoreGetChargeName(parse_Heaped), line), 0);
	EXPECT_EQ(liveAt(TokenStoreGetChargeName(parse_Heaped), TOKENSTORE_LINE_STRUCT), 0);

	HkAssertRecorder rec;
	// 4 bytes against the registered 32: exactly one report, quoting the failed size comparison.
	void *wrong = StructAllocSized(4, parse_Pooled);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().expr, "size == (size_t)(pTableInfo->size)");
	StructFreeMemory(parse_Pooled, wrong);
}

TEST(StructMemory, TableWithoutSize)
{
	HkAssertRecorder rec;
	EXPECT_EQ(StructAlloc(parse_Sized, NULL), nullptr);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_NE(strstr(rec.last().text, "StructAlloc called on a struct that wasn't initialized with ParserSetTableInfo"),
		nullptr);
	// A caller-given size is charged to the caller when the table has no name.
	int line = __LINE__ + 1;
	// The explicit 12 stands in for the size the table lacks, so this succeeds where StructAlloc
	// above returned null.
	void *m = StructAllocSized_dbg(12, parse_Sized, __FILE__, line);
	EXPECT_EQ(liveAt(__FILE__, line), 1);
	// Freeing a heap block works with a null table.
	StructFreeMemory(NULL, m);
	EXPECT_EQ(liveAt(__FILE__, line), 0);
}

// A table that is not registered but has a size in its header row is
// allocated as a registered one: charged to its name with the caller's line.
TEST(StructMemory, UnregisteredTableWithASizeIsChargedToItsName)
{
	// clang-format off
	static ParseTable hsizeTab[] = {
		{ "Hsize_Tab", TOK_IGNORE | TOK_PARSETABLE_INFO, 12, 0, NULL, 0, NULL },
		{ "a", TOK_INT_X, 0, 0, NULL, 0, NULL },
		END_ROW,
	};
	// clang-format on
	void *p = StructAlloc_dbg(hsizeTab, NULL, __FILE__, 156);
	ASSERT_NE(p, nullptr);
	// The 12 bytes come from the header row and 156 is the line passed in, not the real one.
	EXPECT_STREQ(memTrackDescribeBlock(p), "Hsize_Tab:156 (12 bytes, allocated)");
	StructFreeMemory(hsizeTab, p);
}

TEST(StructMemory, StructStringsAndComments)
{
	EXPECT_EQ(StructStringBlockType(), 10);
	char *s = StructAllocStringLen("abcdef", 3);
	EXPECT_STREQ(s, "abc");
	// Three characters and the terminator.
	EXPECT_EQ(memTrackBlockSize(s), 4u);
	EXPECT_EQ(StructAllocStringLen(NULL, 3), nullptr);
	StructSetString(&s, "replaced");
	EXPECT_STREQ(s, "replaced");
	// The new text must be copied before the old block is freed, since s + 2 points into that
	// block.
	StructSetString(&s, s + 2); // a value inside the old string
	EXPECT_STREQ(s, "placed");
	StructSetString(&s, NULL);
	EXPECT_EQ(s, nullptr);
	StructFreeString(NULL);

	const char *c = ParserMakeCreationComment("StructCreate", "file.c", 42);
	EXPECT_STREQ(c, "__StructCreate called from file.c(42)");
	// Compares pointers: the same three arguments give back the same stored string, so callers can
	// keep it without freeing it.
	EXPECT_EQ(ParserMakeCreationComment("StructCreate", "file.c", 42), c);
}
