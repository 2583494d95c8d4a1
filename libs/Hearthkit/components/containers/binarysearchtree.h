// BinarySearchTree: a red-black tree over signed 32-bit keys whose nodes
// live in one process-wide growable array and are addressed by 32-bit
// handles. Equal keys are all kept; queries return every node of a
// half-open key range, at once or one by one. Removing a node with two
// children exchanges the positions of the node and its successor, so every
// handle keeps its own key and data while it lives.
//
// A node pointer from BSTNodeFromHandle is valid only until the next
// allocation (bstInsert), which may move the array: fetch it again after.
// No lock: the pool and every tree belong to one thread at a time.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t BSTHandle;
#define BST_INVALID_HANDLE 0xFFFFFFFFu
#define BST_STACK_DEPTH 2048
#define BST_POOL_GROWTH 1024

typedef struct BSTNode {
	BSTHandle hParent;        // BST_INVALID_HANDLE for a root
	BSTHandle hLeftChild;     // while free: the next free node
	BSTHandle hRightChild;
	uint8_t bIsLeftChild;
	uint8_t bIsRed;
	void *data;
	int32_t key;
} BSTNode;

typedef struct BinarySearchTree {
	BSTHandle root;
	uint8_t verbose;          // print the tree after every insertion
} BinarySearchTree;

typedef struct BSTSearcher {
	BinarySearchTree *tree;
	int32_t iCurDepth;
	int32_t minKey;
	int32_t maxKey;           // exclusive
	BSTHandle stack[BST_STACK_DEPTH];
} BSTSearcher;

extern BSTNode *gpNodePool;

BSTNode *BSTNodeFromHandle(BSTHandle h);
void bstPoolInit(void);
int bstPoolGetSize(void);

BSTHandle bstInsert(BinarySearchTree *tree, void *data, int32_t key);
void bstRemove(BinarySearchTree *tree, BSTHandle handle);
// Handles of the nodes with min <= key < max (at most maxCount), in
// visiting order: a node, its left subtree, its right subtree.
int bstFindRange(BSTHandle root, int32_t min, int32_t max, BSTHandle *out, int maxCount);
int bstFindRangeInclusive(BinarySearchTree *tree, int32_t min, int32_t max, BSTHandle *out, int maxCount);
// (1, 0) matches every node.
void bstSearcherBegin(BSTSearcher *searcher, BinarySearchTree *tree, int32_t min, int32_t max);
BSTHandle bstSearcherNext(BSTSearcher *searcher);
void bstValidate(BinarySearchTree *tree);
void bstValidatePool(void);
void bstPrint(BinarySearchTree *tree);
void bstPrintSubtree(BSTHandle handle);
// Randomised self-test (the standard library's rand): bstTest runs a
// bounded 100000 steps, bstTestRun the given number.
void bstTest(void);
void bstTestRun(int steps);

#ifdef __cplusplus
}
#endif
