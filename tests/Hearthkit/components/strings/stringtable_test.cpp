/*
 * Exercises string tables from creation to destruction and checks exact byte counts, string
 * addresses and return values. Strings added to a table get copies in its chunks, and the tests
 * then ask for them back by index, through a map, or from a second table made in one block or in
 * shared memory. Sizes include the terminating zero of each string. An HkAssertRecorder must be
 * alive before a call that may raise an assertion, since the tests read the recorded expression
 * afterwards or check that the count stayed at 0. The last test runs itself again in a child
 * process, steered by an environment variable.
 */
#include <windows.h>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_child.h"

#include <string.h>
#include <string>

#include "stashtable.h"
#include "stringtable.h"
#include "sharedmemory.h"

static std::string repeat(char c, size_t n) { return std::string(n, c); }

TEST(StringTable, ChunksFillOlderTailsFirst)
{
	// The requested 10 is raised to the minimum chunk size, so usage is 32 + 16 + 128 = 176 bytes
	// before a string is added.
	StringTable t = strTableCreate(StrTableDefault, 10); // below 128: 128
	EXPECT_EQ(strTableGetMemoryUsage(t), 32u + 16u + 128u);
	std::string s200 = repeat('a', 199), s60 = repeat('b', 59);
	const char *c200 = strTableAddString(t, s200.c_str());
	// 199 characters plus the terminator need 200 bytes. The first chunk has 128, so a 256-byte
	// chunk with another 16 bytes of overhead is added: 176 + 272 = 448.
	EXPECT_EQ(strTableGetMemoryUsage(t), 32u + 16u + 128u + 16u + 256u);
	const char *c60 = strTableAddString(t, s60.c_str());
	// 56 bytes left in the new chunk: the 60 bytes go to the first chunk.
	EXPECT_EQ(strTableGetMemoryUsage(t), 32u + 16u + 128u + 16u + 256u);
	EXPECT_STREQ(c200, s200.c_str());
	EXPECT_STREQ(c60, s60.c_str());
	EXPECT_EQ(strTableGetUsedBytes(t), 260u);
	// The copy size counts used bytes and not chunk capacity: 48 + 200 + 60 = 308, although the
	// table itself takes 448.
	EXPECT_EQ(strTableGetCopySize(t), 48u + 260u);
	EXPECT_NE(c200, s200.c_str());

	// A string longer than any chunk gets room of its own.
	std::string huge = repeat('h', 300000);
	const char *ch = strTableAddString(t, huge.c_str());
	EXPECT_STREQ(ch, huge.c_str());
	EXPECT_STREQ(c200, s200.c_str()); // copies never move
	strTableDestroy(t);
}

TEST(StringTable, IndexableTable)
{
	HkAssertRecorder rec;
	StringTable t = strTableCreate(Indexable, 128);
	EXPECT_TRUE(strTableIsIndexable(t));
	EXPECT_EQ(strTableAddStringGetIndex(t, "zero"), 0);
	EXPECT_EQ(strTableAddStringGetIndex(t, "one"), 1);
	EXPECT_EQ(strTableAddStringGetIndex(t, "two"), 2);
	EXPECT_EQ(strTableGetNumStrings(t), 3);
	EXPECT_STREQ(strTableGetConstString(t, 1), "one");
	EXPECT_STREQ(strTableGetString(t, 2), "two");
	// An index outside 0 to 2 gives null quietly. The recorder's count of 0 below shows that a bad
	// index is not treated as misuse.
	EXPECT_EQ(strTableGetConstString(t, -1), nullptr);
	EXPECT_EQ(strTableGetConstString(t, 3), nullptr);
	EXPECT_EQ(rec.count(), 0);

	StashTable map = strTableCreateStringToIndexMap(t);
	int idx = -1;
	// The key was added as "two", so this lookup also shows that the map ignores case.
	EXPECT_TRUE(stashFindInt(map, "TWO", &idx));
	EXPECT_EQ(idx, 2);
	const void *key = nullptr;
	stashFindKey(map, "one", &key);
	EXPECT_EQ(key, (const void *)strTableGetConstString(t, 1)); // the table's own copies
	stashTableDestroy(map);

	// Mode is fixed once strings are in.
	EXPECT_EQ(strTableSetMode(t, StrTableVirtualAlloc), 0);
	EXPECT_STREQ(rec.last().expr, "\"Can't call strTableSetMode() on a table that has strings in it\" == 0");

	// Clear keeps the chunks and drops the index.
	size_t usage = strTableGetMemoryUsage(t);
	strTableClear(t);
	EXPECT_EQ(strTableGetNumStrings(t), 0);
	EXPECT_EQ(strTableGetUsedBytes(t), 0u);
	EXPECT_LT(strTableGetMemoryUsage(t), usage); // index capacity released
	// Numbering starts again at 0 after a clear, so indices handed out before it must not be used
	// any more.
	EXPECT_EQ(strTableAddStringGetIndex(t, "again"), 0);
	strTableDestroy(t);
}

TEST(StringTable, MisuseOfNonIndexableAndReadOnlyTables)
{
	HkAssertRecorder rec;
	StringTable t = strTableCreate(StrTableDefault, 128);
	// The call reports failure as -1, since 0 is a valid index.
	EXPECT_EQ(strTableAddStringGetIndex(t, "x"), -1);
	EXPECT_STREQ(rec.last().expr, "table->indexable");
	EXPECT_EQ(strTableGetNumStrings(t), 0);
	EXPECT_EQ(strTableGetString(t, 0), nullptr);
	EXPECT_STREQ(rec.last().expr, "\"Can't call strTableGetString on non-indexable string table!\" == 0");
	EXPECT_EQ(strTableCreateStringToIndexMap(t), nullptr);
	EXPECT_STREQ(rec.last().expr, "\"Can't call strTableCreateStringToIndexMap on non-indexable string table!\" == 0");
	strTableDestroy(t);

	StringTable r = strTableCreate(Indexable, 128);
	strTableAddString(r, "ro");
	strTableSetReadOnly(r);
	rec.clear();
	EXPECT_EQ(strTableGetString(r, 0), nullptr);
	EXPECT_STREQ(rec.last().expr, "\"Please call strTableGetConstString instead, this table is readOnly!\" == 0");
	EXPECT_STREQ(strTableGetConstString(r, 0), "ro");
	// Adding to a read-only table gives null, and the count below stays at 1, so the refused
	// string leaves no trace.
	EXPECT_EQ(strTableAddString(r, "more"), nullptr);
	EXPECT_STREQ(rec.last().expr, "!table->readOnly");
	EXPECT_EQ(strTableGetNumStrings(r), 1);
}

static int g_seen;
// Returns 1 on the first call (1 < 2) and 0 on the second (2 < 2 is false), which ends the walk
// before "c". The counter is static, so a test must reset it before use.
static int stopAtTwo(const char *) { return ++g_seen < 2; }

TEST(StringTable, ForEachStopsAtZero)
{
	StringTable t = strTableCreate(Indexable, 128);
	strTableAddString(t, "a");
	strTableAddString(t, "b");
	strTableAddString(t, "c");
	g_seen = 0;
	EXPECT_EQ(strTableForEachString(t, stopAtTwo), 0);
	EXPECT_EQ(g_seen, 2);
	strTableDestroy(t);
}

TEST(StringTable, CopyIntoOneBlock)
{
	StringTable t = strTableCreate(Indexable, 128);
	std::string longer = repeat('L', 150);
	strTableAddString(t, "first");
	strTableAddString(t, longer.c_str()); // second chunk
	strTableAddString(t, "third");
	size_t n = strTableGetCopySize(t);
	// Three index entries of 4 bytes and the strings with their terminators: 48 + 12 + 163 = 223.
	EXPECT_EQ(n, 48u + 3 * 4u + 6u + 151u + 6u);
	// The block has exactly the computed size, so a copy that needed one byte more would not fit.
	void *block = HeapAlloc(GetProcessHeap(), 0, n);
	HkAssertRecorder rec;
	StringTable c = strTableCopyIntoBlock(t, block, n);
	EXPECT_EQ(rec.count(), 0);
	ASSERT_EQ((void *)c, block);
	EXPECT_EQ(strTableGetNumStrings(c), 3);
	for (int i = 0; i < 3; i++) {
		const char *s = strTableGetConstString(c, i);
		EXPECT_STREQ(s, strTableGetConstString(t, i));
		// The copied strings must lie inside the block. A pointer back into t would give equal
		// text but dangle once t is destroyed.
		EXPECT_GE(s, (const char *)block);
		EXPECT_LT(s, (const char *)block + n);
	}
	EXPECT_EQ(strTableGetUsedBytes(c), strTableGetUsedBytes(t));
	// The copy lives wholly in the caller's block, so freeing the block ends it and
	// strTableDestroy is not called on it.
	HeapFree(GetProcessHeap(), 0, block);

	// The empty layout for a caller that adds the strings itself.
	StringTable plain = strTableCreate(StrTableDefault, 128);
	strTableAddString(plain, "abc");
	size_t m = strTableGetCopySize(plain);
	// A table that is not indexable has no index entries to pay for: 48 + 4 = 52.
	EXPECT_EQ(m, 48u + 4u);
	void *space = HeapAlloc(GetProcessHeap(), 0, m);
	StringTable e = strTableCopyToAllocatedSpace(plain, space, m);
	EXPECT_EQ(strTableGetUsedBytes(e), 0u);
	// The new table starts with 0 used bytes but has room for the 4 bytes of "abc", so this string
	// lands in the same allocation.
	const char *copy = strTableAddString(e, "abc");
	EXPECT_GE(copy, (const char *)space);
	EXPECT_LT(copy, (const char *)space + m);
	HeapFree(GetProcessHeap(), 0, space);
	strTableDestroy(plain);

	// Without shared memory the shared forms answer null.
	SharedMemoryMode prevMode = sharedMemoryGetMode();
	sharedMemorySetMode(SMM_DISABLED);
	EXPECT_EQ(strTableCopyToSharedHeap(t, "stash_test_table"), nullptr);
	// Starts as true so that the false below proves the call wrote it.
	bool first = true;
	EXPECT_EQ(strTableGetSharedTable("stash_test_table", &first), nullptr);
	EXPECT_FALSE(first);
	sharedMemorySetMode(prevMode);
	strTableDestroy(t);

	StringTable empty = strTableCreate(Indexable, 128);
	size_t z = strTableGetCopySize(empty);
	EXPECT_EQ(z, 48u);
	void *zb = HeapAlloc(GetProcessHeap(), 0, z);
	StringTable ec = strTableCopyIntoBlock(empty, zb, z);
	EXPECT_EQ(strTableGetNumStrings(ec), 0);
	EXPECT_EQ(rec.count(), 0);
	HeapFree(GetProcessHeap(), 0, zb);
	strTableDestroy(empty);
}

TEST(StringTable, VirtualMemoryChunks)
{
	HkAssertRecorder rec;
	StringTable t = strTableCreate(StrTableVirtualAlloc, 128);
	std::string big = repeat('v', 200);
	// The 201 bytes do not fit in the first 128-byte chunk, which forces the second chunk that the
	// query below looks at.
	const char *c = strTableAddString(t, big.c_str());
	EXPECT_STREQ(c, big.c_str());
	MEMORY_BASIC_INFORMATION mbi;
	ASSERT_NE(VirtualQuery(c, &mbi, sizeof(mbi)), 0u);
	EXPECT_EQ(mbi.AllocationBase, (void *)c); // the second chunk is its own VirtualAlloc region
	strTableDestroy(t);
	// Destroying a virtual memory table raises this assertion, so the recorder has to outlive the
	// call.
	EXPECT_STREQ(rec.last().expr, "!table->virtualAlloc");
}

TEST(StringTable, SharedCopyIsPublishedReadOnlyAndFoundByName)
{
	SharedMemoryMode prevMode = sharedMemoryGetMode();
	sharedMemorySetMode(SMM_WANTED);
	HkAssertRecorder rec;
	StringTable t = strTableCreate(Indexable, 128);
	strTableAddString(t, "alpha");
	strTableAddString(t, "beta");
	strTableAddString(t, "gamma");

	bool first = false;
	// A name nobody has published gives null and sets first to true. It differs from the name used
	// below, so this lookup cannot affect that one.
	EXPECT_EQ(strTableGetSharedTable("strtable_shared_new", &first), nullptr);
	EXPECT_TRUE(first);

	StringTable s = strTableCopyToSharedHeap(t, "strtable_shared");
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(strTableGetNumStrings(s), 3);
	EXPECT_STREQ(strTableGetConstString(s, 2), "gamma");
	EXPECT_EQ(strTableGetUsedBytes(s), strTableGetUsedBytes(t));
	MEMORY_BASIC_INFORMATION mbi;
	// Asks for the protection of the page that holds the table header; a write through s would
	// fault there.
	VirtualQuery(s, &mbi, sizeof(mbi));
	EXPECT_EQ(mbi.Protect, (DWORD)PAGE_READONLY);
	EXPECT_EQ(rec.count(), 0);

	// Found by name; publishing an equal table again gives the same copy.
	first = true;
	EXPECT_EQ(strTableGetSharedTable("strtable_shared", &first), s);
	EXPECT_FALSE(first);
	EXPECT_EQ(strTableCopyToSharedHeap(t, "strtable_shared"), s);
	// A table of other strings does not match the published one.
	strTableAddString(t, "delta");
	// t now has four strings and the published table three. The mismatch is answered with null and
	// raises no assertion.
	EXPECT_EQ(strTableCopyToSharedHeap(t, "strtable_shared"), nullptr);
	EXPECT_EQ(rec.count(), 0);

	strTableDestroy(s); // releases the handle; the block stays published
	EXPECT_EQ(rec.count(), 0);
	strTableDestroy(t);
	sharedMemorySetMode(prevMode);
}

// A table published by one process, found and destroyed in another: the
// handle pointer inside it is the creator's, so the other process leaves it.
TEST(StringTable, DestroyingATablePublishedByAnotherProcessLeavesItAlone)
{
	char name[64];
	char given[64];
	// The variable is set just in the child started further down, so this branch is the child's
	// half of the test and the rest is the parent's.
	if (GetEnvironmentVariableA("HK_STRTABLE_SHARED", given, sizeof(given))) {
		HkAssertRecorder rec;
		bool first = true;
		StringTable s = strTableGetSharedTable(given, &first);
		ASSERT_NE(s, nullptr);
		EXPECT_FALSE(first);
		strTableDestroy(s);
		EXPECT_EQ(rec.count(), 0);
		// Reading after the destroy proves that the block is still mapped in this process.
		EXPECT_STREQ(strTableGetConstString(s, 1), "beta");
		DWORD put;
		// The parent searches for this line, because an exit code of 0 alone would not show that
		// this branch ran. 22 is its length with the newline.
		WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "child found the table\n", 22, &put, nullptr);
		return;
	}
	// A child started for some other purpose has no table name and must not start a child of its
	// own.
	if (hkInChild())
		GTEST_SKIP();
	// The process id keeps two runs at the same time from publishing under one name.
	wsprintfA(name, "strtable_other_%lu", GetCurrentProcessId());
	HkAssertRecorder rec;
	StringTable t = strTableCreate(Indexable, 128);
	strTableAddString(t, "alpha");
	strTableAddString(t, "beta");
	StringTable s = strTableCopyToSharedHeap(t, name);
	ASSERT_NE(s, nullptr);
	HkChildOutput out = hkRunChildCapturing("StringTable.DestroyingATablePublishedByAnotherProcessLeavesItAlone",
		"HK_STRTABLE_SHARED", name, nullptr, 120000);
	EXPECT_EQ(out.code, 0u) << out.out;
	EXPECT_NE(out.out.find("child found the table\n"), std::string::npos) << out.out;
	EXPECT_STREQ(strTableGetConstString(s, 0), "alpha");
	strTableDestroy(s); // the creator releases its handle
	strTableDestroy(s); // and a second destroy finds nothing of its own
	EXPECT_EQ(rec.count(), 0);
	strTableDestroy(t);
}
