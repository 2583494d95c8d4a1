// Matrix stack: nested code saves the current transformation by pushing a
// copy of the top, changes the new top in place and restores the previous
// one by popping. The stack is the caller's EArray of TransformationMatrix
// nodes (its last element the top), passed by address; the nodes come from
// the process-wide pool "TransformationMatrix" (16 nodes a chunk, zeroed),
// made by the first push. No lock: one thread at a time.
#pragma once

#include "vecmath.h"

typedef struct TransformationMatrix {
	Mat3 m;
} TransformationMatrix;

// The top matrix (its rows, usable wherever a Mat3 is taken); null for a
// null or empty stack.
Vec3 *matrixStackTop(TransformationMatrix ***peaMatrixStack);

// Pushes a copy of the top (the identity on an empty stack). A stack of 128
// or more entries afterwards raises the development assertion
// "eaSize(peaMatrixStack) < 128"; the push has happened. A null stack
// pointer does nothing.
void matrixStackPush(TransformationMatrix ***peaMatrixStack);

// Pops the top and returns it to the pool; an empty stack raises the
// development assertion "pMatrix" and changes nothing. A null stack pointer
// does nothing.
void matrixStackPop(TransformationMatrix ***peaMatrixStack);
