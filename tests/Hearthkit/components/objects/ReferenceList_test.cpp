// Reference lists: the reference values of alloc, lookup and free, the order
// of reuse, uid wrap, revive, and the refusals of forged, stale and
// out-of-range references.
#include "hk_test.h"
#include "hk_asserthook.h"

#include <vector>

#include "ReferenceList.h"
#include "earray.h"
#include "memtrack.h"

namespace {

struct Env : testing::Environment {
	void SetUp() override { Earray_InitSystem(); }
};
testing::Environment *const gEnv = testing::AddGlobalTestEnvironment(new Env);

Reference makeRef(uint32_t chunk, uint32_t node, uint32_t uid) { return chunk | (node << 16) | (uid << 24); }
uint32_t refNodeOf(Reference r) { return (r >> 16) & 0xffu; }
uint32_t refUidOf(Reference r) { return r >> 24; }

int gObjects[600];

struct ReferenceListTest : testing::Test {
	ReferenceList *rl = ReferenceList_Create();
	~ReferenceListTest() override { ReferenceList_Destroy(rl); }
};

} // namespace

TEST_F(ReferenceListTest, AllocHandsOutChunkNodeAndUid)
{
	EXPECT_EQ(rl->structCount, 256);
	EXPECT_EQ(eaSize(&rl->chunkTable), 0);
	std::vector<Reference> refs;
	for (int i = 0; i < 257; i++)
		refs.push_back(ReferenceList_Alloc(rl, &gObjects[i]));
	struct {
		int index;
		Reference value;
	} cases[] = {
		{ 0, makeRef(0, 0, 1) },   // chunk 0, node 0, uid 1: 0x01000000
		{ 1, makeRef(0, 1, 1) },
		{ 255, makeRef(0, 255, 1) },
		{ 256, makeRef(1, 0, 1) }, // the 257th opens chunk 1
	};
	for (const auto &c : cases)
		EXPECT_EQ(refs[c.index], c.value) << c.index;
	EXPECT_EQ(refs[0], 0x01000000u);
	EXPECT_EQ(eaSize(&rl->chunkTable), 2);
	EXPECT_EQ(rl->allocationCount, 257);
	for (int i = 0; i < 257; i++)
		EXPECT_EQ(ReferenceList_Lookup(rl, refs[i]), &gObjects[i]) << i;
	// Two array indexings: the node is the chunk's element.
	EXPECT_EQ(ReferenceList_GetNode(rl, refs[256]), &rl->chunkTable[1][0]);
}

TEST_F(ReferenceListTest, FreedReferencesResolveToNullAndComeBackLast)
{
	Reference a = ReferenceList_Alloc(rl, &gObjects[0]);
	Reference b = ReferenceList_Alloc(rl, &gObjects[1]);
	ReferenceList_Free(rl, a);
	EXPECT_EQ(ReferenceList_Lookup(rl, a), nullptr);
	EXPECT_EQ(ReferenceList_Lookup(rl, b), &gObjects[1]);
	EXPECT_EQ(rl->allocationCount, 1);
	// Every other free node (254 left in chunk 0) is used before a's node.
	for (int i = 0; i < 254; i++)
		EXPECT_EQ(refNodeOf(ReferenceList_Alloc(rl, &gObjects[2 + i])), (uint32_t)(i + 2));
	Reference again = ReferenceList_Alloc(rl, &gObjects[300]);
	EXPECT_EQ(again, makeRef(0, 0, 2)); // a's node, uid + 1
	EXPECT_EQ(ReferenceList_Lookup(rl, a), nullptr);
	EXPECT_EQ(ReferenceList_Lookup(rl, again), &gObjects[300]);
	EXPECT_EQ(eaSize(&rl->chunkTable), 1);
}

// A node freed 255 times comes back with uid 1 (chunk and node bits stay);
// no uid is ever 0. One node per chunk, so the node is reused at once.
TEST_F(ReferenceListTest, UidWrapsFrom255To1)
{
	rl->structCount = 1;
	Reference r = ReferenceList_Alloc(rl, &gObjects[0]);
	std::vector<uint32_t> uids{ refUidOf(r) };
	for (int i = 0; i < 255; i++) {
		ReferenceList_Free(rl, r);
		r = ReferenceList_Alloc(rl, &gObjects[0]);
		uids.push_back(refUidOf(r));
		EXPECT_EQ(r & 0xffffffu, 0u);
	}
	for (int i = 0; i < 255; i++)
		EXPECT_EQ(uids[i], (uint32_t)(i + 1)) << i;
	EXPECT_EQ(uids[255], 1u);
	EXPECT_EQ(eaSize(&rl->chunkTable), 1);
}

TEST_F(ReferenceListTest, DoubleFreeAndForgedReferencesAreRefused)
{
	HkAssertRecorder rec;
	Reference a = ReferenceList_Alloc(rl, &gObjects[0]);
	Reference b = ReferenceList_Alloc(rl, &gObjects[1]);
	ReferenceList_Free(rl, a);
	EXPECT_EQ(rec.count(), 0);
	ReferenceList_Free(rl, a);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().expr, "0");
	EXPECT_EQ(rl->allocationCount, 1);
	// A chunk index beyond the table names no node: null, never a read
	// past the chunk table.
	struct {
		Reference ref;
		bool hasNode;
	} forged[] = {
		{ makeRef(1, 0, 1), false },
		{ makeRef(0xffff, 255, 255), false },
		{ makeRef(0, 1, 2), true }, // b's node, another uid
		{ makeRef(0, 0, 1), true }, // a's old value
	};
	for (const auto &f : forged) {
		EXPECT_EQ(ReferenceList_Lookup(rl, f.ref), nullptr) << f.ref;
		EXPECT_EQ(ReferenceList_GetNode(rl, f.ref) != nullptr, f.hasNode) << f.ref;
	}
	rec.clear();
	ReferenceList_Free(rl, makeRef(7, 0, 1));
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().expr, "node");
	EXPECT_EQ(ReferenceList_Lookup(rl, b), &gObjects[1]);
	EXPECT_EQ(rl->allocationCount, 1);
}

// Reviving the reference freed last takes its node back from the free list
// (its predecessor found by walking the list), and both references then
// resolve to the source's pointer.
TEST_F(ReferenceListTest, ReviveTheLastFreedReference)
{
	HkAssertRecorder rec;
	Reference a = ReferenceList_Alloc(rl, &gObjects[0]);
	Reference b = ReferenceList_Alloc(rl, &gObjects[1]);
	ReferenceList_Free(rl, a); // the tail, behind 254 never-used nodes
	ReferenceListNode *node = ReferenceList_Revive(rl, a, b);
	EXPECT_EQ(node, ReferenceList_GetNode(rl, a));
	EXPECT_EQ(ReferenceList_Lookup(rl, a), &gObjects[1]);
	EXPECT_EQ(ReferenceList_Lookup(rl, b), &gObjects[1]);
	EXPECT_EQ(rl->allocationCount, 2);
	EXPECT_EQ(rec.count(), 0);
	// a's node left the free list: the 254 others, then a new chunk.
	for (int i = 0; i < 254; i++)
		EXPECT_NE(refNodeOf(ReferenceList_Alloc(rl, &gObjects[2 + i])), 0u);
	EXPECT_EQ(ReferenceList_Alloc(rl, &gObjects[300]), makeRef(1, 0, 1));
	// Freed again, a comes back with the next uid as usual.
	ReferenceList_Free(rl, a);
	EXPECT_EQ(ReferenceList_Lookup(rl, a), nullptr);
	EXPECT_EQ(rec.count(), 0);
}

TEST_F(ReferenceListTest, ReviveOfTheOnlyFreeNodeAndOfAnInUseDestination)
{
	rl->structCount = 2;
	Reference a = ReferenceList_Alloc(rl, &gObjects[0]);
	Reference b = ReferenceList_Alloc(rl, &gObjects[1]);
	ReferenceList_Free(rl, a); // head and tail at once
	EXPECT_NE(ReferenceList_Revive(rl, a, b), nullptr);
	EXPECT_EQ(rl->freelist, nullptr);
	EXPECT_EQ(rl->freelisttail, nullptr);
	EXPECT_EQ(ReferenceList_Lookup(rl, a), &gObjects[1]);
	// An in-use destination just takes the pointer.
	Reference c = ReferenceList_Alloc(rl, &gObjects[2]);
	EXPECT_NE(ReferenceList_Revive(rl, c, a), nullptr);
	EXPECT_EQ(ReferenceList_Lookup(rl, c), &gObjects[1]);
	EXPECT_EQ(rl->allocationCount, 3);
}

// Refused revives change nothing: a reference freed before the last one, a
// stale source (its node holds a free-list link, not a pointer of the
// caller), and a reference whose uid was 255 (its node came back as 1).
TEST_F(ReferenceListTest, RefusedRevivesChangeNothing)
{
	HkAssertRecorder rec;
	Reference a = ReferenceList_Alloc(rl, &gObjects[0]);
	Reference b = ReferenceList_Alloc(rl, &gObjects[1]);
	Reference c = ReferenceList_Alloc(rl, &gObjects[2]);
	ReferenceList_Free(rl, a);
	ReferenceList_Free(rl, c);
	struct {
		Reference dst, src;
		const char *expr;
	} cases[] = {
		{ a, b, "rlist->freelisttail == nodedst" },
		{ b, a, "nodesrc && nodesrc->ref.ref == ((ReferenceImp*)&rsrc)->ref" },
		{ makeRef(9, 0, 1), b, "nodedst->ref.uid == ((ReferenceImp*)&rdst)->uid + 1" },
	};
	for (const auto &k : cases) {
		rec.clear();
		EXPECT_EQ(ReferenceList_Revive(rl, k.dst, k.src), nullptr) << k.expr;
		ASSERT_EQ(rec.count(), 1) << k.expr;
		EXPECT_STREQ(rec.last().expr, k.expr);
	}
	EXPECT_EQ(ReferenceList_Lookup(rl, a), nullptr);
	EXPECT_EQ(ReferenceList_Lookup(rl, b), &gObjects[1]);
	EXPECT_EQ(rl->allocationCount, 1);

	// uid 255: one node per chunk, cycled until it is handed out as 255.
	ReferenceList *one = ReferenceList_Create();
	one->structCount = 1;
	Reference r = ReferenceList_Alloc(one, &gObjects[0]);
	for (int i = 0; i < 254; i++) {
		ReferenceList_Free(one, r);
		r = ReferenceList_Alloc(one, &gObjects[0]);
	}
	ASSERT_EQ(refUidOf(r), 255u);
	Reference src = ReferenceList_Alloc(one, &gObjects[5]);
	ReferenceList_Free(one, r);
	rec.clear();
	EXPECT_EQ(ReferenceList_Revive(one, r, src), nullptr);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().expr, "nodedst->ref.uid == ((ReferenceImp*)&rdst)->uid + 1");
	EXPECT_EQ(ReferenceList_Lookup(one, r), nullptr);
	// The free list is whole: the node comes back with uid 1.
	EXPECT_EQ(ReferenceList_Alloc(one, &gObjects[6]), makeRef(0, 0, 1));
	EXPECT_EQ(one->allocationCount, 2);
	ReferenceList_Destroy(one);
}

// The chunk index has 16 bits: a 65,537th chunk is refused (it would alias
// chunk 0) and the list stays whole. One node per chunk keeps this small.
TEST_F(ReferenceListTest, The65537thChunkIsRefused)
{
	rl->structCount = 1;
	std::vector<Reference> refs;
	for (int i = 0; i < 65536; i++)
		refs.push_back(ReferenceList_Alloc(rl, &gObjects[i % 600]));
	EXPECT_EQ(refs[65535], makeRef(0xffff, 0, 1));
	HkAssertRecorder rec;
	EXPECT_EQ(ReferenceList_Alloc(rl, &gObjects[1]), 0u);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().expr, "indexBase < (1<<16)");
	EXPECT_EQ(eaSize(&rl->chunkTable), 65536);
	EXPECT_EQ(rl->allocationCount, 65536);
	EXPECT_EQ(ReferenceList_Lookup(rl, refs[0]), &gObjects[0]);
	// Room again after a free.
	ReferenceList_Free(rl, refs[3]);
	EXPECT_EQ(ReferenceList_Alloc(rl, &gObjects[9]), makeRef(3, 0, 2));
	EXPECT_EQ(rec.count(), 1);
}

// Destroying a list frees its chunks with the table and the record: the
// process holds as many tracked blocks as before.
TEST(ReferenceList, DestroyFreesTheChunks)
{
	uint32_t before[MEMTRACK_OP_COUNTERS], after[MEMTRACK_OP_COUNTERS];
	ReferenceList *warm = ReferenceList_Create();
	ReferenceList_Alloc(warm, &gObjects[0]);
	ReferenceList_Destroy(warm);
	memTrackGetOpCounters(before);
	ReferenceList *rl = ReferenceList_Create();
	for (int i = 0; i < 600; i++)
		ReferenceList_Alloc(rl, &gObjects[i]);
	EXPECT_EQ(eaSize(&rl->chunkTable), 3);
	ReferenceList_Destroy(rl);
	memTrackGetOpCounters(after);
	EXPECT_EQ(after[2], before[2]); // outstanding blocks, high and low word
	EXPECT_EQ(after[3], before[3]);
	EXPECT_EQ(after[0], before[0]); // outstanding bytes
	EXPECT_EQ(after[1], before[1]);
}
