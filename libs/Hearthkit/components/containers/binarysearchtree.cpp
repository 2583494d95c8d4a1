// Handle-addressed red-black tree over signed integer keys.
#include "binarysearchtree.h"

#include <stdlib.h>
#include <string.h>

#include "memtrack.h"
#include "superassert.h"
#include "timing.h"

// Keeps red-black trees whose nodes are records of one shared array, linked by index so that the
// links survive a move of the array. An insertion takes a record from the free list, hangs it at
// an empty child slot and repairs the colours upwards. A removal first brings the node to a place
// with at most one child, then unlinks it, makes up for a lost black node and returns the record
// to the list. Range queries walk with an explicit stack of handles. Index 0 is a valid handle, so
// an empty tree needs root set to NIL, not zero.
#define NIL BST_INVALID_HANDLE

BSTNode *gpNodePool;
static int32_t siNumHandlesInPool;
// Records the block holds; the pool grows by 1024 records into it, and the
// block doubles when full, so a pool of n records has copied fewer than n
// (growing block by block it copied n * n / 2048).
static int32_t siPoolCapacity;
// Free records form a stack linked through hLeftChild, so the record freed last is handed out
// first.
static BSTHandle sFreeHead = NIL;
static int sPoolInited;

static inline BSTNode *N(BSTHandle h)
{
	return &gpNodePool[h];
}

// Only NIL is turned into null; another handle must be one that the pool has given out, as its
// range is not checked.
BSTNode *BSTNodeFromHandle(BSTHandle h)
{
	return h == NIL ? NULL : &gpNodePool[h];
}

void bstPoolInit(void)
{
	if (sPoolInited)
		return;
	sPoolInited = 1;
	assert(gpNodePool == ((void *)0));
	siNumHandlesInPool = 0;
	sFreeHead = NIL;
}

int bstPoolGetSize(void)
{
	return siNumHandlesInPool;
}

// Takes the top record of the free list, growing the pool first when the list is empty. It sets
// the new node's own links only; the caller must store the handle in the parent's child slot or
// the tree's root. Growth may move the array, so a BSTNode pointer or reference held across this
// call may dangle.
static BSTHandle bstNodeAlloc(void *data, int32_t key, BSTHandle parent, int isLeftChild, int black)
{
	bstPoolInit();
	if (sFreeHead == NIL) {
		int32_t n = siNumHandlesInPool + BST_POOL_GROWTH;
		if (n > siPoolCapacity) {
			// Block capacities run 1024, 2048, 4096: growing to 3072 records allocates 4096, and
			// the next growth to 4096 copies nothing. The upper bound keeps the doubled size in
			// bytes within INT32_MAX; above it the block grows only to n.
			int32_t cap = siPoolCapacity >= BST_POOL_GROWTH && siPoolCapacity <= INT32_MAX / 2 / (int32_t)sizeof(BSTNode)
				? siPoolCapacity * 2 : n;
			if (cap < n)
				cap = n;
			BSTNode *pool = (BSTNode *)memTrackMalloc(sizeof(BSTNode) * (size_t)cap, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
			if (gpNodePool) {
				memcpy(pool, gpNodePool, sizeof(BSTNode) * (size_t)siNumHandlesInPool);
				memTrackFree(gpNodePool, MEMTRACK_BLOCK_ORDINARY);
			}
			gpNodePool = pool;
			siPoolCapacity = cap;
		}
		BSTNode *pool = gpNodePool;
		for (int32_t i = siNumHandlesInPool; i < n; i++) {
			memset(&pool[i], 0, sizeof(BSTNode));
			// The list is empty here, so the new records become the whole list, in rising order
			// with NIL after the last.
			pool[i].hLeftChild = i + 1 < n ? (BSTHandle)(i + 1) : NIL;
		}
		sFreeHead = (BSTHandle)siNumHandlesInPool;
		siNumHandlesInPool = n;
		printf_timed("Now have %d BST handles\n", n);
	}
	BSTHandle h = sFreeHead;
	BSTNode *node = N(h);
	sFreeHead = node->hLeftChild;
	node->hLeftChild = node->hRightChild = NIL;
	node->hParent = parent;
	node->key = key;
	node->data = data;
	node->bIsLeftChild = isLeftChild ? 1 : 0;
	node->bIsRed = black ? 0 : 1;
	return h;
}

static void bstNodeFree(BSTHandle h)
{
	N(h)->hLeftChild = sFreeHead;
	sFreeHead = h;
}

// A missing child counts as black, which lets the fixups test nephews and uncles without a
// separate NIL check.
static inline int bstRed(BSTHandle h)
{
	return h != NIL && N(h)->bIsRed;
}

// The slot that holds h: its parent's child slot, or the tree's root.
static inline BSTHandle *bstSlotOf(BinarySearchTree *tree, BSTHandle h)
{
	// The root is told by its NIL parent before bIsLeftChild is read, because rotations and swaps
	// can leave either value in that flag on a root.
	BSTNode *n = N(h);
	if (n->hParent == NIL)
		return &tree->root;
	return n->bIsLeftChild ? &N(n->hParent)->hLeftChild : &N(n->hParent)->hRightChild;
}

// Lifts x's right child into x's place (leftward) or its left child (rightward).
static inline void bstRotate(BinarySearchTree *tree, BSTHandle x, bool leftward, const char *checkText)
{
	// The member pointers let one body serve both directions. Leftward, with x = 1 and right child
	// y = 3 whose left child is b = 2, b becomes the right child of 1 and 1 becomes the left child
	// of 3, so the key order 1, 2, 3 holds. Colours are left to the caller.
	BSTHandle BSTNode::*up = leftward ? &BSTNode::hRightChild : &BSTNode::hLeftChild;
	BSTHandle BSTNode::*down = leftward ? &BSTNode::hLeftChild : &BSTNode::hRightChild;
	BSTHandle y = N(x)->*up;
	if (!HK_CHECK(y != 0xffffffff, checkText, NULL))
		return;
	BSTHandle xp = N(x)->hParent;
	uint8_t xIsLeft = N(x)->bIsLeftChild;
	BSTHandle b = N(y)->*down;
	N(x)->*up = b;
	if (b != NIL) {
		N(b)->hParent = x;
		N(b)->bIsLeftChild = leftward ? 0 : 1;
	}
	N(y)->hParent = xp;
	N(y)->bIsLeftChild = xIsLeft;
	if (xp == NIL)
		tree->root = y;
	else if (xIsLeft)
		N(xp)->hLeftChild = y;
	else
		N(xp)->hRightChild = y;
	N(y)->*down = x;
	N(x)->hParent = y;
	N(x)->bIsLeftChild = leftward ? 1 : 0;
}

static void bstRotateLeft(BinarySearchTree *tree, BSTHandle x)
{
	bstRotate(tree, x, true, "hStartingRightChild != 0xffffffff");
}

static void bstRotateRight(BinarySearchTree *tree, BSTHandle x)
{
	bstRotate(tree, x, false, "hStartingLeftChild != 0xffffffff");
}

// Walks down to an empty child slot and hangs a red node there. Equal keys go left, though later
// rotations can put them on either side. Only handles are kept across the allocation, and N(cur)
// is looked up again after it.
static BSTHandle bstInsertBelow(BinarySearchTree *tree, BSTHandle start, void *data, int32_t key)
{
	BSTHandle cur = start;
	for (;;) {
		int right = key > N(cur)->key;
		BSTHandle child = right ? N(cur)->hRightChild : N(cur)->hLeftChild;
		if (child == NIL) {
			BSTHandle h = bstNodeAlloc(data, key, cur, !right, 0); // may move the pool
			if (right)
				N(cur)->hRightChild = h;
			else
				N(cur)->hLeftChild = h;
			return h;
		}
		cur = child;
	}
}

// Removes a red node under a red parent, the one rule a new red node can break; red rather than
// black keeps the black count of every path unchanged. A red uncle means recolouring and going on
// from the grandparent; otherwise one or two rotations finish the job. Inserting 1, 2, 3 gives 3
// under red 2 under black 1: 2 turns black, 1 turns red, and rotating 1 left makes 2 the root.
static void bstInsertFixup(BinarySearchTree *tree, BSTHandle x)
{
	for (;;) {
		BSTHandle p = N(x)->hParent;
		if (p == NIL) {
			N(x)->bIsRed = 0;
			return;
		}
		if (!N(p)->bIsRed)
			return;
		BSTHandle g = N(p)->hParent; // a red parent is never the root
		if (g == NIL) {
			N(p)->bIsRed = 0;
			return;
		}
		if (N(p)->bIsLeftChild) {
			BSTHandle u = N(g)->hRightChild;
			if (bstRed(u)) {
				N(p)->bIsRed = 0;
				N(u)->bIsRed = 0;
				N(g)->bIsRed = 1;
				x = g;
				continue;
			}
			// An inner grandchild is first turned into an outer one. With g = 3, p = 1 and x = 2,
			// rotating 1 left puts 2 above it; x is then 1 and p is 2, ready for the rotation of
			// 3.
			if (!N(x)->bIsLeftChild) {
				bstRotateLeft(tree, p);
				x = p;
				p = N(x)->hParent;
				HK_CHECK(N(p)->bIsLeftChild, "pParent->bIsLeftChild", NULL);
			}
			N(p)->bIsRed = 0;
			N(g)->bIsRed = 1;
			bstRotateRight(tree, g);
			return;
		}
		// Mirror image of the branch above, for a parent that is a right child.
		BSTHandle u = N(g)->hLeftChild;
		if (bstRed(u)) {
			N(p)->bIsRed = 0;
			N(u)->bIsRed = 0;
			N(g)->bIsRed = 1;
			x = g;
			continue;
		}
		if (N(x)->bIsLeftChild) {
			bstRotateRight(tree, p);
			x = p;
			p = N(x)->hParent;
			HK_CHECK(!N(p)->bIsLeftChild, "!pParent->bIsLeftChild", NULL);
		}
		N(p)->bIsRed = 0;
		N(g)->bIsRed = 1;
		bstRotateLeft(tree, g);
		return;
	}
}

BSTHandle bstInsert(BinarySearchTree *tree, void *data, int32_t key)
{
	BSTHandle h;
	if (tree->root == NIL) {
		h = bstNodeAlloc(data, key, NIL, 0, 1);
		tree->root = h;
	} else {
		h = bstInsertBelow(tree, tree->root, data, key);
		bstInsertFixup(tree, h);
	}
	if (tree->verbose) {
		printf_timed("Just added node %d\n", key);
		bstPrint(tree);
		printf_timed("\n\n\n");
	}
	return h;
}

// Points the neighbours of h (parent slot or root, children) back at h.
static void bstRelinkNode(BinarySearchTree *tree, BSTHandle h)
{
	*bstSlotOf(tree, h) = h;
	if (N(h)->hLeftChild != NIL)
		N(N(h)->hLeftChild)->hParent = h;
	if (N(h)->hRightChild != NIL)
		N(N(h)->hRightChild)->hParent = h;
}

// h2 is h1's child: after the exchange the link between them points the
// right way.
static void bstSwapAdjacent(BinarySearchTree *tree, BSTHandle parent, BSTHandle child)
{
	(void)tree;
	// child now holds parent's old links, parent holds child's.
	N(parent)->hParent = child;
	if (N(child)->hLeftChild == child)
		N(child)->hLeftChild = parent;
	else if (N(child)->hRightChild == child)
		N(child)->hRightChild = parent;
}

// Exchanges the places and colours of two nodes while key and data stay with their handles.
// Copying the successor's key and data into the removed node instead would make handles held by
// callers refer to the wrong entry.
static void bstSwapNodes(BinarySearchTree *tree, BSTHandle h1, BSTHandle h2)
{
	BSTNode a = *N(h1), b = *N(h2);
	N(h1)->hParent = b.hParent;
	N(h1)->hLeftChild = b.hLeftChild;
	N(h1)->hRightChild = b.hRightChild;
	N(h1)->bIsLeftChild = b.bIsLeftChild;
	N(h1)->bIsRed = b.bIsRed;
	N(h2)->hParent = a.hParent;
	N(h2)->hLeftChild = a.hLeftChild;
	N(h2)->hRightChild = a.hRightChild;
	N(h2)->bIsLeftChild = a.bIsLeftChild;
	N(h2)->bIsRed = a.bIsRed;
	// When one node is the other's parent, the plain exchange leaves each linked to itself; this
	// must be put right before bstRelinkNode follows those links.
	if (b.hParent == h1)
		bstSwapAdjacent(tree, h1, h2);
	else if (a.hParent == h2)
		bstSwapAdjacent(tree, h2, h1);
	bstRelinkNode(tree, h1);
	bstRelinkNode(tree, h2);
}

// On entry, paths through x are one black node short. Each round either moves the shortage up to
// the parent or ends it by rotation, setting x to the root to leave the loop. A red x ends it too,
// since the last line paints it black.
static void bstRemoveFixup(BinarySearchTree *tree, BSTHandle x)
{
	while (x != tree->root && !N(x)->bIsRed) {
		BSTHandle hParent = N(x)->hParent;
		if (N(x)->bIsLeftChild) {
			BSTHandle w = N(hParent)->hRightChild;
			if (!HK_CHECK(w != NIL, "pSibling", NULL))
				break;
			// A red sibling is rotated above the parent, so that x gets a black sibling and one of
			// the cases below applies. x keeps its parent, which is why hParent stays usable.
			if (N(w)->bIsRed) {
				N(w)->bIsRed = 0;
				N(hParent)->bIsRed = 1;
				bstRotateLeft(tree, hParent);
				HK_CHECK(N(x)->hParent == hParent, "pNode->hParent == hParent", NULL);
				w = N(hParent)->hRightChild;
				if (!HK_CHECK(w != NIL, "pSibling", NULL))
					break;
			}
			// Reddening the sibling takes one black from its side as well, so both sides are equal
			// and the shortage moves to the parent.
			if (!bstRed(N(w)->hLeftChild) && !bstRed(N(w)->hRightChild)) {
				N(w)->bIsRed = 1;
				x = hParent;
			} else {
				// Only the near nephew is red: it is rotated into the sibling's place, which makes
				// the far nephew red for the next step.
				if (!bstRed(N(w)->hRightChild)) {
					if (!HK_CHECK(N(w)->hLeftChild != NIL, "pSibling->hLeftChild != 0xffffffff", NULL))
						break;
					N(N(w)->hLeftChild)->bIsRed = 0;
					N(w)->bIsRed = 1;
					bstRotateRight(tree, w);
					w = N(hParent)->hRightChild;
				}
				// The far nephew is red. Take black 2 with black children 1 (x) and 3, where 3 has
				// a red right child 4: 3 takes the colour of 2, 2 and 4 turn black, and rotating 2
				// left puts 3 on top. The path to x has gained the black 2, and the others keep
				// their count.
				N(w)->bIsRed = N(hParent)->bIsRed;
				N(hParent)->bIsRed = 0;
				if (!HK_CHECK(N(w)->hRightChild != NIL, "pSibling->hRightChild != 0xffffffff", NULL))
					break;
				N(N(w)->hRightChild)->bIsRed = 0;
				bstRotateLeft(tree, hParent);
				x = tree->root;
			}
		} else {
			// Same cases with left and right exchanged.
			BSTHandle w = N(hParent)->hLeftChild;
			if (!HK_CHECK(w != NIL, "pSibling", NULL))
				break;
			if (N(w)->bIsRed) {
				N(w)->bIsRed = 0;
				N(hParent)->bIsRed = 1;
				bstRotateRight(tree, hParent);
				HK_CHECK(hParent == N(x)->hParent, "hParent == pNode->hParent", NULL);
				w = N(hParent)->hLeftChild;
				if (!HK_CHECK(w != NIL, "pSibling", NULL))
					break;
			}
			if (!bstRed(N(w)->hLeftChild) && !bstRed(N(w)->hRightChild)) {
				N(w)->bIsRed = 1;
				x = hParent;
			} else {
				if (!bstRed(N(w)->hLeftChild)) {
					if (!HK_CHECK(N(w)->hRightChild != NIL, "pSibling->hRightChild != 0xffffffff", NULL))
						break;
					N(N(w)->hRightChild)->bIsRed = 0;
					N(w)->bIsRed = 1;
					bstRotateLeft(tree, w);
					w = N(hParent)->hLeftChild;
				}
				N(w)->bIsRed = N(hParent)->bIsRed;
				N(hParent)->bIsRed = 0;
				if (!HK_CHECK(N(w)->hLeftChild != NIL, "pSibling->hLeftChild != 0xffffffff", NULL))
					break;
				N(N(w)->hLeftChild)->bIsRed = 0;
				bstRotateRight(tree, hParent);
				x = tree->root;
			}
		}
	}
	N(x)->bIsRed = 0;
}

// The handle must belong to a live node of this tree; NIL and handles beyond the pool are ignored.
// Other handles stay valid, as no record is moved or copied over another's key.
void bstRemove(BinarySearchTree *tree, BSTHandle n)
{
	if (n == NIL || n >= (BSTHandle)siNumHandlesInPool)
		return;
	if (N(n)->hLeftChild != NIL && N(n)->hRightChild != NIL) {
		// The successor is the leftmost node of the right subtree. It has no left child, so after
		// the swap n has at most one child, and the order of the remaining keys is kept.
		BSTHandle s = N(n)->hRightChild;
		while (N(s)->hLeftChild != NIL)
			s = N(s)->hLeftChild;
		bstSwapNodes(tree, n, s);
	}
	BSTNode *pNode = N(n);
	if (!HK_CHECK(pNode->hLeftChild == 0xffffffff || pNode->hRightChild == 0xffffffff,
			"pNode->hLeftChild == 0xffffffff || pNode->hRightChild == 0xffffffff", NULL))
		return;
	BSTHandle child = pNode->hLeftChild != NIL ? pNode->hLeftChild : pNode->hRightChild;
	// A black leaf is still linked while the fixup runs, because the fixup needs its parent and
	// side. The slot is looked up only afterwards, since rotations may have changed the links.
	if (child == NIL) {
		if (!pNode->bIsRed)
			bstRemoveFixup(tree, n); // n stands in for the missing child
		*bstSlotOf(tree, n) = NIL;
	} else {
		int wasBlack = !pNode->bIsRed;
		N(child)->hParent = pNode->hParent;
		N(child)->bIsLeftChild = pNode->bIsLeftChild;
		*bstSlotOf(tree, n) = child;
		if (wasBlack) {
			// A red child painted black makes up for the removed black node, with no rotation
			// needed.
			if (N(child)->bIsRed)
				N(child)->bIsRed = 0;
			else
				bstRemoveFixup(tree, child);
		}
	}
	N(n)->hParent = N(n)->hRightChild = NIL;
	bstNodeFree(n);
}

// Walks the tree without recursion, replacing the top of the stack with the right child and
// pushing the left child over it, so left subtrees come out first. The result is therefore not
// sorted by key. Below min only the right subtree can match, and from max on only the left. It
// stops once maxCount handles are written, so a return of maxCount may mean that more nodes match.
int bstFindRange(BSTHandle root, int32_t min, int32_t max, BSTHandle *out, int maxCount)
{
	if (root == NIL || maxCount <= 0)
		return 0;
	BSTHandle stack[BST_STACK_DEPTH];
	int iCurDepth = 1, written = 0;
	stack[0] = root;
	while (iCurDepth > 0) {
		BSTHandle h = stack[iCurDepth - 1];
		BSTNode *n = N(h);
		if (n->key < min) {
			if (n->hRightChild != NIL)
				stack[iCurDepth - 1] = n->hRightChild;
			else
				iCurDepth--;
		} else if (n->key < max) {
			out[written++] = h;
			if (written == maxCount)
				break;
			if (n->hRightChild != NIL)
				stack[iCurDepth - 1] = n->hRightChild;
			else
				iCurDepth--;
			// A corrupt tree could be deeper than the stack: never write past it.
			if (n->hLeftChild != NIL && HK_CHECK(iCurDepth < 2048, "iCurDepth < 2048", NULL))
				stack[iCurDepth++] = n->hLeftChild;
		} else {
			if (n->hLeftChild != NIL)
				stack[iCurDepth - 1] = n->hLeftChild;
			else
				iCurDepth--;
		}
	}
	return written;
}

int bstFindRangeInclusive(BinarySearchTree *tree, int32_t min, int32_t max, BSTHandle *out, int maxCount)
{
	// Equal bounds would give an empty half-open range, so (5, 5) becomes 5 <= key < 6. Other
	// ranges pass unchanged: (5, 9) leaves out key 9. The test against INT32_MAX avoids signed
	// overflow.
	if (min == max && max < INT32_MAX)
		max++;
	return bstFindRange(tree->root, min, max, out, maxCount);
}

void bstSearcherBegin(BSTSearcher *pSearcher, BinarySearchTree *tree, int32_t min, int32_t max)
{
	pSearcher->tree = tree;
	pSearcher->minKey = min;
	pSearcher->maxKey = (min == max && max < INT32_MAX) ? max + 1 : max;
	pSearcher->iCurDepth = 0;
	if (tree->root != NIL)
		pSearcher->stack[pSearcher->iCurDepth++] = tree->root;
}

static void bstSearcherPush(BSTSearcher *pSearcher, BSTHandle h)
{
	if (h != NIL && HK_CHECK(pSearcher->iCurDepth < 2048, "pSearcher->iCurDepth < 2048", NULL))
		pSearcher->stack[pSearcher->iCurDepth++] = h;
}

// Takes up the walk where the last call left it and returns NIL when the stack is empty. The stack
// holds handles, so a move of the pool does no harm, but inserting or removing nodes between calls
// can make the walk skip or repeat some.
BSTHandle bstSearcherNext(BSTSearcher *pSearcher)
{
	// The pair (1, 0) could match no key as a real range, so it is free to stand for all keys.
	int matchAll = pSearcher->minKey == 1 && pSearcher->maxKey == 0;
	while (pSearcher->iCurDepth > 0) {
		BSTHandle h = pSearcher->stack[--pSearcher->iCurDepth];
		BSTNode *n = N(h);
		if (matchAll || (n->key >= pSearcher->minKey && n->key < pSearcher->maxKey)) {
			bstSearcherPush(pSearcher, n->hRightChild);
			bstSearcherPush(pSearcher, n->hLeftChild);
			return h;
		}
		// A node outside the range rules out one of its subtrees, so only the other is pushed.
		bstSearcherPush(pSearcher, n->key < pSearcher->minKey ? n->hRightChild : n->hLeftChild);
	}
	return NIL;
}

// Checks parent links, side flags, colours and leaf depths, but does not compare keys.
void bstValidate(BinarySearchTree *tree)
{
	if (tree->root == NIL)
		return;
	BSTNode *pTopNode = N(tree->root);
	assert(!pTopNode->bIsRed);
	BSTHandle stack[BST_STACK_DEPTH];
	int depths[BST_STACK_DEPTH];
	int iCurDepth = 0;
	int iMinLeafDepth = 1000000, iMaxLeafDepth = 0;
	stack[iCurDepth] = tree->root;
	depths[iCurDepth++] = 1;
	while (iCurDepth > 0) {
		iCurDepth--;
		BSTHandle hCurNode = stack[iCurDepth];
		int depth = depths[iCurDepth];
		BSTNode *pCurNode = N(hCurNode);
		if (pCurNode->hLeftChild == NIL && pCurNode->hRightChild == NIL) {
			if (depth < iMinLeafDepth)
				iMinLeafDepth = depth;
			if (depth > iMaxLeafDepth)
				iMaxLeafDepth = depth;
		}
		if (pCurNode->hLeftChild != NIL) {
			BSTNode *pLeftChild = N(pCurNode->hLeftChild);
			assert(pLeftChild->hParent == hCurNode);
			assert(pLeftChild->bIsLeftChild == 1);
			assert(!(pCurNode->bIsRed && pLeftChild->bIsRed));
			if (HK_CHECK(iCurDepth < 2048, "iCurDepth < 2048", NULL)) {
				stack[iCurDepth] = pCurNode->hLeftChild;
				depths[iCurDepth++] = depth + 1;
			}
		}
		if (pCurNode->hRightChild != NIL) {
			BSTNode *pRightChild = N(pCurNode->hRightChild);
			assert(pRightChild->hParent == hCurNode);
			assert(pRightChild->bIsLeftChild == 0);
			assert(!(pCurNode->bIsRed && pRightChild->bIsRed));
			if (HK_CHECK(iCurDepth < 2048, "iCurDepth < 2048", NULL)) {
				stack[iCurDepth] = pCurNode->hRightChild;
				depths[iCurDepth++] = depth + 1;
			}
		}
	}
	// With equal black counts and no two reds in a row, the longest path to a leaf is at most
	// twice the shortest: with 3 black nodes per path, depths lie between 3 and 6.
	assert(iMaxLeafDepth <= 2 * iMinLeafDepth);
}

// Holds only while no tree has any node, because it expects every record to be on the free list.
// The loop bound ends a walk round a looped list with a count one too high, which fails the
// assertion.
void bstValidatePool(void)
{
	int iNumFree = 0;
	for (BSTHandle h = sFreeHead; h != NIL && iNumFree <= siNumHandlesInPool; h = N(h)->hLeftChild)
		iNumFree++;
	assert(iNumFree == siNumHandlesInPool);
}

// Prints in key order with brackets showing the shape: root 2 with children 1 and 3 gives
// ((,1,),2,(,3,)). It recurses once per level.
void bstPrintSubtree(BSTHandle handle)
{
	if (handle == NIL)
		return;
	printf_timed("(");
	bstPrintSubtree(N(handle)->hLeftChild);
	printf_timed(",%d,", N(handle)->key);
	bstPrintSubtree(N(handle)->hRightChild);
	printf_timed(")");
}

void bstPrint(BinarySearchTree *tree)
{
	bstPrintSubtree(tree->root);
	printf_timed("\n");
}

// Inserts one random key per step. About once in 1000 steps it deletes up to 1024 nodes of a
// random range, and about once in 10000 it empties the tree and checks the pool, which requires
// that no other tree holds nodes at that time.
void bstTestRun(int steps)
{
	BinarySearchTree tree = {NIL, 0};
	for (int step = 0; step < steps; step++) {
		if (rand() % 10000 == 0) {
			printf_timed("About to remove all nodes\n");
			int n = 0;
			while (tree.root != NIL) {
				bstRemove(&tree, tree.root);
				n++;
			}
			printf_timed("removed %d nodes\n", n);
			bstValidate(&tree);
			bstValidatePool();
		}
		if (rand() % 1000 == 0) {
			int32_t lo = rand() % 10000000, hi = rand() % 10000000;
			if (lo > hi) {
				int32_t t = lo;
				lo = hi;
				hi = t;
			}
			if (lo == hi)
				hi++;
			BSTHandle found[1024];
			int n = bstFindRange(tree.root, lo, hi, found, 1024);
			printf_timed("About to delete %d nodes\n", n);
			// The handles collected beforehand can be removed one after another because bstRemove
			// exchanges positions rather than contents.
			for (int i = 0; i < n; i++)
				bstRemove(&tree, found[i]);
			bstValidate(&tree);
		}
		bstInsert(&tree, NULL, rand() % 10000000);
	}
	while (tree.root != NIL)
		bstRemove(&tree, tree.root);
}

void bstTest(void)
{
	bstTestRun(100000);
}
