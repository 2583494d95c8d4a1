// Red-black tree with a per-tree sentinel; typed front end.
#include "redblacktree.h"

#include <stddef.h>
#include <string.h>

#include "autorun.h"
#include "faststring.h"
#include "memorybudget.h"
#include "memtrack.h"
#include "stringutil.h"
#include "superassert.h"
#include "textparser.h"
#include "threadsafememorypool.h"
#include "tokenstore.h"

AUTO_MEMBUDGET("FileSystem");

ThreadSafeMemoryPool tsmemPoolRedBlackTreeNode;

void rbtInitNodePool(void)
{
	if (!HK_CHECK(!tsmemPoolRedBlackTreeNode.structSize, "!tsmemPoolRedBlackTreeNode.structSize", "TSMP_CREATE called twice"))
		return;
	memBudgetAddStructMappingIfNew("RedBlackTreeNode", __FILE__);
	tsmpInit(&tsmemPoolRedBlackTreeNode, 256, sizeof(RedBlackTreeNode), 0, "RedBlackTreeNode", "RedBlackTreeNode");
}
AUTO_RUN_FIRST(rbtInitNodePool, 150);

static RedBlackTreeNode *rbtAllocNode(void)
{
	// Programs create the pool at start-up; code running before it (tests)
	// gets it on first use.
	if (!tsmemPoolRedBlackTreeNode.structSize)
		rbtInitNodePool();
	return (RedBlackTreeNode *)tsmpAlloc(&tsmemPoolRedBlackTreeNode);
}

static void rbtFreeNode(RedBlackTreeNode *n)
{
	tsmpFree(&tsmemPoolRedBlackTreeNode, n);
}

RedBlackTree *rbtCreate_dbg(RedBlackTreeCompare compare, const char *file, int line)
{
	RedBlackTree *t = (RedBlackTree *)memTrackAllocInternal(sizeof(RedBlackTree), MEMTRACK_BLOCK_ORDINARY, 0, file, line);
	if (!t)
		return NULL;
	t->sentinel.left = t->sentinel.right = &t->sentinel;
	t->sentinel.parent = NULL;
	t->sentinel.red = 0;
	t->sentinel.key = t->sentinel.value = NULL;
	t->root = &t->sentinel;
	t->compare = compare;
	t->count = 0;
	t->file = file;
	t->line = line;
	return t;
}

static void rbtDestroyNodes(RedBlackTree *t, RedBlackTreeNode *n, RedBlackTreeRelease kr, RedBlackTreeRelease vr,
	RedBlackTreeReleaseEx krx, RedBlackTreeReleaseEx vrx, void *user)
{
	if (n == &t->sentinel)
		return;
	if (n->key) {
		if (kr)
			kr(n->key);
		else if (krx)
			krx(n->key, user);
	}
	if (n->value) {
		if (vr)
			vr(n->value);
		else if (vrx)
			vrx(n->value, user);
	}
	rbtDestroyNodes(t, n->left, kr, vr, krx, vrx, user);
	rbtDestroyNodes(t, n->right, kr, vr, krx, vrx, user);
	rbtFreeNode(n);
}

void rbtDestroy(RedBlackTree *tree, RedBlackTreeRelease keyRelease, RedBlackTreeRelease valueRelease)
{
	if (!tree)
		return;
	rbtDestroyNodes(tree, tree->root, keyRelease, valueRelease, NULL, NULL, NULL);
	memTrackFree(tree, MEMTRACK_BLOCK_ORDINARY);
}

void rbtDestroyEx(RedBlackTree *tree, RedBlackTreeReleaseEx keyRelease, RedBlackTreeReleaseEx valueRelease, void *user)
{
	if (!tree)
		return;
	rbtDestroyNodes(tree, tree->root, NULL, NULL, keyRelease, valueRelease, user);
	memTrackFree(tree, MEMTRACK_BLOCK_ORDINARY);
}

// Which child a step works on: the same code serves both mirror images.
typedef RedBlackTreeNode *RedBlackTreeNode::*RbtSide;

// Lifts x's child on side `up` into x's place; x goes down on the other side.
static inline void rbtRotate(RedBlackTree *t, RedBlackTreeNode *x, RbtSide up, RbtSide down)
{
	RedBlackTreeNode *nil = &t->sentinel, *y = x->*up;
	x->*up = y->*down;
	if (y->*down != nil)
		(y->*down)->parent = x;
	if (y != nil)
		y->parent = x->parent;
	if (x->parent) {
		if (x == x->parent->left)
			x->parent->left = y;
		else
			x->parent->right = y;
	} else
		t->root = y;
	y->*down = x;
	if (x != nil)
		x->parent = y;
}

static void rbtInsertFixup(RedBlackTree *t, RedBlackTreeNode *x)
{
	while (x != t->root && x->parent->red) {
		RedBlackTreeNode *p = x->parent, *g = p->parent;
		// near: the side of g that p hangs on; far: the uncle's side.
		RbtSide nearSide = p == g->left ? &RedBlackTreeNode::left : &RedBlackTreeNode::right;
		RbtSide farSide = p == g->left ? &RedBlackTreeNode::right : &RedBlackTreeNode::left;
		RedBlackTreeNode *u = g->*farSide;
		if (u->red) {
			p->red = 0;
			u->red = 0;
			g->red = 1;
			x = g;
		} else {
			if (x == p->*farSide) {
				x = p;
				rbtRotate(t, x, farSide, nearSide);
			}
			x->parent->red = 0;
			x->parent->parent->red = 1;
			rbtRotate(t, x->parent->parent, nearSide, farSide);
		}
	}
	t->root->red = 0;
}

int rbtInsert(RedBlackTree *tree, void *key, void *value, int overwrite, RedBlackTreeNode **outNode, void **outOldValue)
{
	RedBlackTreeNode *nil = &tree->sentinel, *parent = NULL;
	for (RedBlackTreeNode *n = tree->root; n != nil;) {
		int32_t c = tree->compare(key, n->key);
		if (!c) {
			if (!overwrite)
				return RBT_EXISTS;
			if (outOldValue)
				*outOldValue = n->value;
			n->value = value;
			if (outNode)
				*outNode = n;
			return RBT_REPLACED;
		}
		parent = n;
		n = c < 0 ? n->left : n->right;
	}
	RedBlackTreeNode *z = rbtAllocNode();
	z->parent = parent;
	z->left = z->right = nil;
	z->red = 1;
	z->key = key;
	z->value = value;
	if (!parent)
		tree->root = z;
	else if (tree->compare(key, parent->key) < 0)
		parent->left = z;
	else
		parent->right = z;
	rbtInsertFixup(tree, z);
	tree->count++;
	if (outNode)
		*outNode = z;
	return RBT_INSERTED;
}

static void rbtRemoveFixup(RedBlackTree *t, RedBlackTreeNode *x)
{
	while (x != t->root && !x->red) {
		RedBlackTreeNode *p = x->parent;
		// side: where x hangs under p; other: the sibling's side.
		RbtSide side = x == p->left ? &RedBlackTreeNode::left : &RedBlackTreeNode::right;
		RbtSide other = x == p->left ? &RedBlackTreeNode::right : &RedBlackTreeNode::left;
		RedBlackTreeNode *w = p->*other;
		if (w->red) {
			w->red = 0;
			p->red = 1;
			rbtRotate(t, p, other, side);
			w = p->*other;
		}
		if (!(w->*side)->red && !(w->*other)->red) {
			w->red = 1;
			x = p;
		} else {
			if (!(w->*other)->red) {
				(w->*side)->red = 0;
				w->red = 1;
				rbtRotate(t, w, side, other);
				w = p->*other;
			}
			w->red = p->red;
			p->red = 0;
			(w->*other)->red = 0;
			rbtRotate(t, p, other, side);
			x = t->root;
		}
	}
	x->red = 0;
}

void rbtRemoveNode(RedBlackTree *tree, RedBlackTreeNode *z)
{
	RedBlackTreeNode *nil = &tree->sentinel;
	if (!z || z == nil)
		return;
	RedBlackTreeNode *y = z;
	if (z->left != nil && z->right != nil) {
		y = z->right;
		while (y->left != nil)
			y = y->left;
	}
	RedBlackTreeNode *x = y->left != nil ? y->left : y->right;
	x->parent = y->parent;
	if (y->parent) {
		if (y == y->parent->left)
			y->parent->left = x;
		else
			y->parent->right = x;
	} else
		tree->root = x;
	if (y != z) {
		z->key = y->key;
		z->value = y->value;
	}
	if (!y->red)
		rbtRemoveFixup(tree, x);
	nil->parent = NULL;
	rbtFreeNode(y);
	tree->count--;
}

RedBlackTreeNode *rbtFind(RedBlackTree *tree, const void *key)
{
	RedBlackTreeNode *nil = &tree->sentinel;
	for (RedBlackTreeNode *n = tree->root; n != nil;) {
		int32_t c = tree->compare(key, n->key);
		if (!c)
			return n;
		n = c < 0 ? n->left : n->right;
	}
	return NULL;
}

RedBlackTreeNode *rbtFindCeiling(RedBlackTree *rbt, const void *key)
{
	RedBlackTreeNode *nil = &rbt->sentinel, *last = NULL;
	int32_t c = 0;
	for (RedBlackTreeNode *n = rbt->root; n != nil;) {
		c = rbt->compare(key, n->key);
		if (!c)
			return n;
		last = n;
		n = c < 0 ? n->left : n->right;
	}
	if (!last)
		return NULL;
	if (c < 0)
		return last;
	RedBlackTreeNode *best = rbtNext(rbt, last);
	HK_CHECK(!best || rbt->compare(key, best->key) < 0, "!best || rbt->compare(key, best->key) < 0", NULL);
	return best;
}

RedBlackTreeNode *rbtFirst(RedBlackTree *tree)
{
	RedBlackTreeNode *nil = &tree->sentinel, *n = tree->root;
	if (n == nil)
		return NULL;
	while (n->left != nil)
		n = n->left;
	return n;
}

RedBlackTreeNode *rbtNext(RedBlackTree *tree, RedBlackTreeNode *node)
{
	RedBlackTreeNode *nil = &tree->sentinel;
	if (!node || node == nil)
		return NULL;
	if (node->right != nil) {
		node = node->right;
		while (node->left != nil)
			node = node->left;
		return node;
	}
	RedBlackTreeNode *p = node->parent;
	while (p && node == p->right) {
		node = p;
		p = p->parent;
	}
	return p;
}

RedBlackTreeNode *rbtPrev(RedBlackTree *tree, RedBlackTreeNode *node)
{
	RedBlackTreeNode *nil = &tree->sentinel;
	if (!node) {
		node = tree->root;
		if (node == nil)
			return NULL;
		while (node->right != nil)
			node = node->right;
		return node;
	}
	if (node == nil)
		return NULL;
	if (node->left != nil) {
		node = node->left;
		while (node->right != nil)
			node = node->right;
		return node;
	}
	RedBlackTreeNode *p = node->parent;
	while (p && node == p->left) {
		node = p;
		p = p->parent;
	}
	return p;
}

RedBlackTreeNode *rbtEnd(RedBlackTree *tree)
{
	(void)tree;
	return NULL;
}

void rbtNodeGetKeyValue(RedBlackTree *tree, RedBlackTreeNode *node, void **outKey, void **outValue)
{
	(void)tree;
	if (outKey)
		*outKey = node ? node->key : NULL;
	if (outValue)
		*outValue = node ? node->value : NULL;
}

int32_t rbtCompareInt(const void *a, const void *b)
{
	int32_t x = (int32_t)(intptr_t)a, y = (int32_t)(intptr_t)b;
	return x < y ? -1 : x > y;
}

int32_t rbtCompareU32(const void *a, const void *b)
{
	uint32_t x = (uint32_t)(uintptr_t)a, y = (uint32_t)(uintptr_t)b;
	return x < y ? -1 : x > y;
}

int32_t rbtCompareString(const void *a, const void *b)
{
	return utils_stricmp((const char *)a, (const char *)b);
}

// ---- Typed front end -------------------------------------------------------------

static TypedRedBlackTree *rbtTypedCreate(RedBlackTreeType type, RedBlackTreeCompare compare)
{
	TypedRedBlackTree *t = (TypedRedBlackTree *)memTrackCalloc(1, sizeof(TypedRedBlackTree), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	t->eType = type;
	t->tree = rbtCreate_dbg(compare, __FILE__, __LINE__);
	return t;
}

TypedRedBlackTree *rbtIntCreate(void) { return rbtTypedCreate(REDBLACKTREE_INT, rbtCompareInt); }
TypedRedBlackTree *rbtU32Create(void) { return rbtTypedCreate(REDBLACKTREE_U32, rbtCompareU32); }

TypedRedBlackTree *rbtStringCreate(bool bCopyKeys)
{
	TypedRedBlackTree *t = rbtTypedCreate(REDBLACKTREE_STRING, rbtCompareString);
	t->bCopyKeys = bCopyKeys ? 1 : 0;
	return t;
}

TypedRedBlackTree *rbtStructCreate(struct ParseTable *fieldTable)
{
	TypedRedBlackTree *t = rbtTypedCreate(REDBLACKTREE_STRINGKEYEDSTRUCT, rbtCompareString);
	t->fieldTable = fieldTable;
	return t;
}

static bool rbtTypedInsert(TypedRedBlackTree *pTree, void *key, void *value, bool overwrite, RedBlackTreeNode **node)
{
	int r = rbtInsert(pTree->tree, key, value, overwrite, node, NULL);
	if (r == RBT_INSERTED)
		pTree->count++;
	return r != RBT_EXISTS;
}

bool rbtIntInsert(TypedRedBlackTree *pTree, int32_t key, void *value, bool overwrite)
{
	if (!HK_CHECK(pTree && pTree->eType == REDBLACKTREE_INT, "pTree && pTree->eType == REDBLACKTREE_INT", NULL) && !pTree)
		return false;
	return rbtTypedInsert(pTree, (void *)(intptr_t)key, value, overwrite, NULL);
}

bool rbtU32Insert(TypedRedBlackTree *pTree, uint32_t key, void *value, bool overwrite)
{
	if (!HK_CHECK(pTree && pTree->eType == REDBLACKTREE_U32, "pTree && pTree->eType == REDBLACKTREE_U32", NULL) && !pTree)
		return false;
	return rbtTypedInsert(pTree, (void *)(uintptr_t)key, value, overwrite, NULL);
}

bool rbtStringInsert(TypedRedBlackTree *pTree, const char *pKey, void *value, bool overwrite)
{
	if (!HK_CHECK(pTree && pTree->eType == REDBLACKTREE_STRING && pKey, "pTree && pTree->eType == REDBLACKTREE_STRING && pKey", NULL)
		&& (!pTree || !pKey))
		return false;
	RedBlackTreeNode *node = NULL;
	int r = rbtInsert(pTree->tree, (void *)pKey, value, overwrite, &node, NULL);
	if (r == RBT_INSERTED) {
		pTree->count++;
		if (pTree->bCopyKeys)
			node->key = strdup_dbg(pKey, __FILE__, __LINE__);
	}
	return r != RBT_EXISTS;
}

bool rbtStructInsert(TypedRedBlackTree *pTree, void *pStruct, bool overwrite, bool destroyOld)
{
	if (!HK_CHECK(pTree && pTree->eType == REDBLACKTREE_STRINGKEYEDSTRUCT && pStruct,
			"pTree && pTree->eType == REDBLACKTREE_STRINGKEYEDSTRUCT && pStruct", NULL)
		&& (!pTree || !pStruct))
		return false;
	const char *pKey = rbtStructGetKey(pTree->fieldTable, pStruct);
	if (!HK_CHECK(pKey, "pKey", NULL))
		return false;
	RedBlackTreeNode *node = NULL;
	void *old = NULL;
	int r = rbtInsert(pTree->tree, (void *)pKey, pStruct, overwrite, &node, &old);
	if (r == RBT_INSERTED)
		pTree->count++;
	else if (r == RBT_REPLACED) {
		node->key = (void *)pKey;
		if (destroyOld && old && old != pStruct)
			StructDestroyVoid(pTree->fieldTable, old);
	}
	return r != RBT_EXISTS;
}

static bool rbtTypedFind(TypedRedBlackTree *pTree, const void *key, void **outValue)
{
	RedBlackTreeNode *n = rbtFind(pTree->tree, key);
	if (!n)
		return false;
	if (outValue)
		*outValue = n->value;
	return true;
}

bool rbtIntFind(TypedRedBlackTree *pTree, int32_t key, void **outValue)
{
	if (!pTree)
		return false;
	HK_CHECK(pTree->eType == REDBLACKTREE_INT, "pTree->eType == REDBLACKTREE_INT", NULL);
	return rbtTypedFind(pTree, (void *)(intptr_t)key, outValue);
}

bool rbtU32Find(TypedRedBlackTree *pTree, uint32_t key, void **outValue)
{
	if (!pTree)
		return false;
	HK_CHECK(pTree->eType == REDBLACKTREE_U32, "pTree->eType == REDBLACKTREE_U32", NULL);
	return rbtTypedFind(pTree, (void *)(uintptr_t)key, outValue);
}

bool rbtStringFind(TypedRedBlackTree *pTree, const char *pKey, void **outValue)
{
	if (!pTree)
		return false;
	if (!HK_CHECK(pTree->eType == REDBLACKTREE_STRING && pKey, "pTree->eType == REDBLACKTREE_STRING && pKey", NULL) && !pKey)
		return false;
	return rbtTypedFind(pTree, pKey, outValue);
}

bool rbtStructFind(TypedRedBlackTree *pTree, const char *pKey, void **outValue)
{
	if (!pTree)
		return false;
	if (!HK_CHECK(pTree->eType == REDBLACKTREE_STRINGKEYEDSTRUCT && pKey, "pTree->eType == REDBLACKTREE_STRINGKEYEDSTRUCT && pKey", NULL) && !pKey)
		return false;
	return rbtTypedFind(pTree, pKey, outValue);
}

static bool rbtTypedRemove(TypedRedBlackTree *pTree, const void *key, void **outValue)
{
	RedBlackTreeNode *n = rbtFind(pTree->tree, key);
	if (!n)
		return false;
	if (outValue)
		*outValue = n->value;
	void *storedKey = n->key;
	pTree->count--;
	rbtRemoveNode(pTree->tree, n);
	if (pTree->eType == REDBLACKTREE_STRING && pTree->bCopyKeys)
		memTrackFree(storedKey, MEMTRACK_BLOCK_ORDINARY);
	return true;
}

bool rbtIntRemove(TypedRedBlackTree *pTree, int32_t key, void **outValue)
{
	if (!pTree)
		return false;
	HK_CHECK(pTree->eType == REDBLACKTREE_INT, "pTree->eType == REDBLACKTREE_INT", NULL);
	return rbtTypedRemove(pTree, (void *)(intptr_t)key, outValue);
}

bool rbtU32Remove(TypedRedBlackTree *pTree, uint32_t key, void **outValue)
{
	if (!pTree)
		return false;
	HK_CHECK(pTree->eType == REDBLACKTREE_U32, "pTree->eType == REDBLACKTREE_U32", NULL);
	return rbtTypedRemove(pTree, (void *)(uintptr_t)key, outValue);
}

bool rbtStringRemove(TypedRedBlackTree *pTree, const char *pKey, void **outValue)
{
	if (!pTree)
		return false;
	if (!HK_CHECK(pTree->eType == REDBLACKTREE_STRING && pKey, "pTree->eType == REDBLACKTREE_STRING && pKey", NULL) && !pKey)
		return false;
	return rbtTypedRemove(pTree, pKey, outValue);
}

bool rbtStructRemove(TypedRedBlackTree *pTree, const char *pKey, void **outValue)
{
	if (!pTree)
		return false;
	if (!HK_CHECK(pTree->eType == REDBLACKTREE_STRINGKEYEDSTRUCT && pKey, "pTree->eType == REDBLACKTREE_STRINGKEYEDSTRUCT && pKey", NULL) && !pKey)
		return false;
	return rbtTypedRemove(pTree, pKey, outValue);
}

bool rbtStructRemoveAndDestroy(TypedRedBlackTree *pTree, const char *pKey)
{
	void *s = NULL;
	if (!rbtStructRemove(pTree, pKey, &s))
		return false;
	StructDestroyVoid(pTree->fieldTable, s);
	return true;
}

void rbtReleaseWithFree(void *item)
{
	memTrackFree(item, MEMTRACK_BLOCK_ORDINARY);
}

void rbtReleaseStruct(void *item, void *fieldTable)
{
	StructDestroyVoid((ParseTable *)fieldTable, item);
}

static void rbtTypedDestroy(TypedRedBlackTree **ppTree, RedBlackTreeType type, const char *text,
	RedBlackTreeRelease valueRelease)
{
	if (!ppTree || !*ppTree)
		return;
	TypedRedBlackTree *t = *ppTree;
	HK_CHECK(t->eType == type, text, NULL);
	RedBlackTreeRelease keyRelease = t->eType == REDBLACKTREE_STRING && t->bCopyKeys ? rbtReleaseWithFree : NULL;
	rbtDestroy(t->tree, keyRelease, valueRelease);
	memTrackFree(t, MEMTRACK_BLOCK_ORDINARY);
	*ppTree = NULL;
}

void rbtIntDestroy(TypedRedBlackTree **ppTree) { rbtTypedDestroy(ppTree, REDBLACKTREE_INT, "(*ppTree)->eType == REDBLACKTREE_INT", NULL); }
void rbtU32Destroy(TypedRedBlackTree **ppTree) { rbtTypedDestroy(ppTree, REDBLACKTREE_U32, "(*ppTree)->eType == REDBLACKTREE_U32", NULL); }
void rbtStringDestroy(TypedRedBlackTree **ppTree) { rbtTypedDestroy(ppTree, REDBLACKTREE_STRING, "(*ppTree)->eType == REDBLACKTREE_STRING", NULL); }

void rbtIntDestroyEx(TypedRedBlackTree **ppTree, RedBlackTreeRelease valueRelease)
{
	rbtTypedDestroy(ppTree, REDBLACKTREE_INT, "(*ppTree)->eType == REDBLACKTREE_INT", valueRelease ? valueRelease : rbtReleaseWithFree);
}

void rbtU32DestroyEx(TypedRedBlackTree **ppTree, RedBlackTreeRelease valueRelease)
{
	rbtTypedDestroy(ppTree, REDBLACKTREE_U32, "(*ppTree)->eType == REDBLACKTREE_U32", valueRelease ? valueRelease : rbtReleaseWithFree);
}

void rbtStringDestroyEx(TypedRedBlackTree **ppTree, RedBlackTreeRelease valueRelease)
{
	rbtTypedDestroy(ppTree, REDBLACKTREE_STRING, "(*ppTree)->eType == REDBLACKTREE_STRING", valueRelease ? valueRelease : rbtReleaseWithFree);
}

void rbtStructDestroy(TypedRedBlackTree **ppTree, bool destroyStructs)
{
	if (!ppTree || !*ppTree)
		return;
	TypedRedBlackTree *t = *ppTree;
	HK_CHECK(t->eType == REDBLACKTREE_STRINGKEYEDSTRUCT, "(*ppTree)->eType == REDBLACKTREE_STRINGKEYEDSTRUCT", NULL);
	if (destroyStructs)
		rbtDestroyEx(t->tree, NULL, rbtReleaseStruct, t->fieldTable);
	else
		rbtDestroy(t->tree, NULL, NULL);
	memTrackFree(t, MEMTRACK_BLOCK_ORDINARY);
	*ppTree = NULL;
}

const char *rbtStructGetKey(struct ParseTable *fieldTable, const void *pStruct)
{
	if (!fieldTable || !pStruct)
		return NULL;
	int column = ParserGetTableKeyColumn(fieldTable);
	if (column < 0)
		return NULL;
	return TokenStoreGetString(fieldTable, column, pStruct, 0, NULL);
}

RbtTestRecord *rbtTestRecordCreate(const char *name, int32_t value)
{
	RbtTestRecord *r = (RbtTestRecord *)memTrackCalloc(1, sizeof(RbtTestRecord), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	fast_strcpy_s(r->name, sizeof(r->name), name ? name : "");
	r->value = value;
	return r;
}
