// Matrix stack: identity on the first push, copies of the top, the depth
// assertion after the push, popping an empty stack, the node pool.
#include <string.h>

#include "earray.h"
#include "hk_asserthook.h"
#include "hk_test.h"
#include "matrixstack.h"
#include "memorypool.h"

namespace {

// Drives a stack of 3x3 matrices kept in an earray of node pointers, where the caller holds only
// the array handle. That handle starts null, its address goes to push, pop and top, and eaDestroy
// releases it at the end. Nodes come from a memory pool found by name, so live nodes can be
// counted against the stack depth. The array system has to be initialised before a test touches
// the stack.
struct MatrixStack : ::testing::Test {
	void SetUp() override { Earray_InitSystem(); }
};

// Returns null when no pool has the name. The tests look it up after pushing, and stop on null
// before reading its counts.
MemoryPool *findPool(const char *name)
{
	for (MemoryPool *p = mpGetPoolList(); p; p = p->next)
		if (!strcmp(mpGetName(p), name))
			return p;
	return nullptr;
}

TEST_F(MatrixStack, PushCopiesTheTopAndPopRestoresIt)
{
	TransformationMatrix **stack = nullptr;
	EXPECT_EQ(matrixStackTop(&stack), nullptr);
	EXPECT_EQ(matrixStackTop(nullptr), nullptr);
	matrixStackPush(nullptr);
	matrixStackPop(nullptr);

	matrixStackPush(&stack);
	ASSERT_EQ(eaSize(&stack), 1);
	Mat3 identity;
	identityMat3(identity);
	Vec3 *top = matrixStackTop(&stack);
	ASSERT_NE(top, nullptr);
	EXPECT_EQ(memcmp(top, identity, sizeof(Mat3)), 0);

	top[0][1] = 2.0f;
	top[2][2] = -3.0f;
	Mat3 changed;
	// The snapshot is needed because top points into the live node. The write to second[1][0] must
	// not reach the first matrix.
	copyMat3(top, changed);
	matrixStackPush(&stack);
	Vec3 *second = matrixStackTop(&stack);
	EXPECT_NE(second, top);
	EXPECT_EQ(memcmp(second, changed, sizeof(Mat3)), 0);
	second[1][0] = 9.0f;
	matrixStackPop(&stack);
	EXPECT_EQ(matrixStackTop(&stack), top);
	EXPECT_EQ(memcmp(matrixStackTop(&stack), changed, sizeof(Mat3)), 0);
	matrixStackPop(&stack);
	EXPECT_EQ(eaSize(&stack), 0);

	MemoryPool *pool = findPool("TransformationMatrix");
	ASSERT_NE(pool, nullptr);
	EXPECT_EQ(mpStructSize(pool), sizeof(Mat3));
	EXPECT_EQ(pool->structCount, 16u);
	EXPECT_TRUE(mpGetMode(pool) & MP_FLAG_MODE) << "nodes zeroed";
	// Popping returns the node to the pool as well as shortening the array.
	EXPECT_EQ(mpGetAllocatedCount(pool), 0);
	eaDestroy(&stack);
}

TEST_F(MatrixStack, DepthLimitAndEmptyPops)
{
	TransformationMatrix **stack = nullptr;
	HkAssertRecorder rec;
	for (int i = 0; i < 127; i++)
		matrixStackPush(&stack);
	EXPECT_EQ(rec.count(), 0);
	// The check runs after the array has grown: push 127 passes with 127 < 128, push 128 fails
	// with 128 < 128 but stays on the stack.
	matrixStackPush(&stack);
	EXPECT_EQ(eaSize(&stack), 128) << "the push happened";
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().expr, "eaSize(peaMatrixStack) < 128");
	EXPECT_STREQ(rec.last().msg, "Too many transformation matrices pushed, someone is forgetting to pop them.");
	matrixStackPush(&stack);
	EXPECT_EQ(rec.asserts(), 2);
	EXPECT_EQ(eaSize(&stack), 129);
	MemoryPool *pool = findPool("TransformationMatrix");
	ASSERT_NE(pool, nullptr);
	EXPECT_EQ(mpGetAllocatedCount(pool), 129);

	rec.clear();
	while (eaSize(&stack))
		matrixStackPop(&stack);
	EXPECT_EQ(rec.count(), 0);
	EXPECT_EQ(mpGetAllocatedCount(pool), 0);
	matrixStackPop(&stack);
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().expr, "pMatrix");
	EXPECT_STREQ(rec.last().msg, "Trying to pop a non-existent transformation matrix.");
	EXPECT_EQ(eaSize(&stack), 0);
	EXPECT_EQ(matrixStackTop(&stack), nullptr);
	eaDestroy(&stack);
}

} // namespace
