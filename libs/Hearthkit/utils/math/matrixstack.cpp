// The matrix stack over its node pool.
#include "matrixstack.h"

#include "earray.h"
#include "memorypool.h"
#include "superassert.h"
#include "timing_profiler.h"
#include "autorun.h"

// Keeps a stack of separately allocated matrix nodes, all drawn from one pool that every stack
// shares. A push copies the current top into a new node, so edits made there vanish with the
// matching pop.
AUTO_MEMBUDGET("Renderer");

static MemoryPool *memPoolTransformationMatrix;

Vec3 *matrixStackTop(TransformationMatrix ***peaMatrixStack)
{
	if (!peaMatrixStack || !eaSize(peaMatrixStack))
		return NULL;
	return (*peaMatrixStack)[eaSize(peaMatrixStack) - 1]->m;
}

void matrixStackPush(TransformationMatrix ***peaMatrixStack)
{
	if (!peaMatrixStack)
		return;
	PERFINFO_AUTO_START_FUNC();
	if (!memPoolTransformationMatrix) {
		memPoolTransformationMatrix = createMemoryPoolNamed("TransformationMatrix");
		// The element size is that of Mat3, the node's only member; a field added to
		// TransformationMatrix must be counted here too.
		initMemoryPool(memPoolTransformationMatrix, sizeof(Mat3), 16);
	}
	TransformationMatrix *node = (TransformationMatrix *)mpAlloc(memPoolTransformationMatrix);
	// Read before eaPush, since afterwards the top would be the new node itself.
	Vec3 *top = matrixStackTop(peaMatrixStack);
	if (top)
		copyMat3(top, node->m);
	else
		identityMat3(node->m);
	eaPush(peaMatrixStack, node);
	devassertmsg(eaSize(peaMatrixStack) < 128, "Too many transformation matrices pushed, someone is forgetting to pop them.");
	PERFINFO_AUTO_STOP();
}

void matrixStackPop(TransformationMatrix ***peaMatrixStack)
{
	if (!peaMatrixStack)
		return;
	PERFINFO_AUTO_START_FUNC();
	TransformationMatrix *pMatrix = eaPop(peaMatrixStack);
	if (!pMatrix) {
		devassertmsg(pMatrix, "Trying to pop a non-existent transformation matrix.");
	} else if (HK_CHECK(memPoolTransformationMatrix, "memPoolTransformationMatrix", "Memory pool is not initialized.")) {
		// Pointers that matrixStackTop returned for this node must not be used after this.
		mpFree(memPoolTransformationMatrix, pMatrix);
	}
	PERFINFO_AUTO_STOP();
}
