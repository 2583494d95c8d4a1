// RedBlackTree: ordered map from opaque keys to opaque values under a
// compare callback (always called with the searched key first), balanced as
// a red-black tree. Nodes come from the process-wide thread-safe pool
// "RedBlackTreeNode"; missing children point to the tree's own sentinel.
//
// No lock: callers serialise every call on one tree, reads included —
// removal writes the tree's sentinel and rotations rewrite links.
// A node pointer stays valid until that node is removed, until removing a
// node with two children moves the successor's entry into the removed
// node's record (the successor's old node dies), or the tree is destroyed.
//
// TypedRedBlackTree wraps one tree for int, unsigned, string (optionally
// copied keys) and string-keyed struct keys.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct ParseTable;

typedef struct RedBlackTreeNode {
	struct RedBlackTreeNode *left;
	struct RedBlackTreeNode *right;
	struct RedBlackTreeNode *parent;   // null at the root
	int32_t red;                       // 1 red, 0 black
	void *key;
	void *value;
} RedBlackTreeNode;

typedef int32_t (*RedBlackTreeCompare)(const void *keyA, const void *keyB);
typedef void (*RedBlackTreeRelease)(void *item);
typedef void (*RedBlackTreeReleaseEx)(void *item, void *user);

typedef struct RedBlackTree {
	RedBlackTreeNode *root;            // the sentinel when empty
	RedBlackTreeNode sentinel;         // every missing child; always black
	RedBlackTreeCompare compare;
	uint32_t count;
	const char *file;
	int line;
} RedBlackTree;

#define RBT_INSERTED 0
#define RBT_EXISTS 1
#define RBT_REPLACED 3

// The node pool (start-up step 5; a second creation asserts).
void rbtInitNodePool(void);

RedBlackTree *rbtCreate_dbg(RedBlackTreeCompare compare, const char *file, int line);
#define rbtCreate(compare) rbtCreate_dbg((compare), __FILE__, __LINE__)
// Pre-order: keyRelease(key) and valueRelease(value) for non-null ones.
void rbtDestroy(RedBlackTree *tree, RedBlackTreeRelease keyRelease, RedBlackTreeRelease valueRelease);
void rbtDestroyEx(RedBlackTree *tree, RedBlackTreeReleaseEx keyRelease, RedBlackTreeReleaseEx valueRelease, void *user);
// RBT_INSERTED (outNode set), RBT_EXISTS (nothing changes), RBT_REPLACED
// (outOldValue set, the first key stays, outNode set).
int rbtInsert(RedBlackTree *tree, void *key, void *value, int overwrite, RedBlackTreeNode **outNode, void **outOldValue);
void rbtRemoveNode(RedBlackTree *tree, RedBlackTreeNode *node);
RedBlackTreeNode *rbtFind(RedBlackTree *tree, const void *key);
RedBlackTreeNode *rbtFindCeiling(RedBlackTree *tree, const void *key);
RedBlackTreeNode *rbtFirst(RedBlackTree *tree);
RedBlackTreeNode *rbtNext(RedBlackTree *tree, RedBlackTreeNode *node);
// A null node gives the last node.
RedBlackTreeNode *rbtPrev(RedBlackTree *tree, RedBlackTreeNode *node);
RedBlackTreeNode *rbtEnd(RedBlackTree *tree);
void rbtNodeGetKeyValue(RedBlackTree *tree, RedBlackTreeNode *node, void **outKey, void **outValue);

int32_t rbtCompareInt(const void *a, const void *b);
int32_t rbtCompareU32(const void *a, const void *b);
int32_t rbtCompareString(const void *a, const void *b);

// ---- Typed front end ---------------------------------------------------------

typedef enum RedBlackTreeType {
	REDBLACKTREE_INT = 1,
	REDBLACKTREE_U32 = 2,
	REDBLACKTREE_STRING = 3,
	REDBLACKTREE_STRINGKEYEDSTRUCT = 4,
} RedBlackTreeType;

typedef struct TypedRedBlackTree {
	int32_t eType;                     // RedBlackTreeType
	uint32_t count;
	uint8_t bCopyKeys;
	struct ParseTable *fieldTable;
	RedBlackTree *tree;
} TypedRedBlackTree;

TypedRedBlackTree *rbtIntCreate(void);
TypedRedBlackTree *rbtU32Create(void);
TypedRedBlackTree *rbtStringCreate(bool bCopyKeys);
TypedRedBlackTree *rbtStructCreate(struct ParseTable *fieldTable);

bool rbtIntInsert(TypedRedBlackTree *pTree, int32_t key, void *value, bool overwrite);
bool rbtU32Insert(TypedRedBlackTree *pTree, uint32_t key, void *value, bool overwrite);
bool rbtStringInsert(TypedRedBlackTree *pTree, const char *pKey, void *value, bool overwrite);
bool rbtStructInsert(TypedRedBlackTree *pTree, void *pStruct, bool overwrite, bool destroyOld);

bool rbtIntFind(TypedRedBlackTree *pTree, int32_t key, void **outValue);
bool rbtU32Find(TypedRedBlackTree *pTree, uint32_t key, void **outValue);
bool rbtStringFind(TypedRedBlackTree *pTree, const char *pKey, void **outValue);
bool rbtStructFind(TypedRedBlackTree *pTree, const char *pKey, void **outValue);

bool rbtIntRemove(TypedRedBlackTree *pTree, int32_t key, void **outValue);
bool rbtU32Remove(TypedRedBlackTree *pTree, uint32_t key, void **outValue);
bool rbtStringRemove(TypedRedBlackTree *pTree, const char *pKey, void **outValue);
bool rbtStructRemove(TypedRedBlackTree *pTree, const char *pKey, void **outValue);
bool rbtStructRemoveAndDestroy(TypedRedBlackTree *pTree, const char *pKey);

void rbtIntDestroy(TypedRedBlackTree **ppTree);
void rbtU32Destroy(TypedRedBlackTree **ppTree);
void rbtStringDestroy(TypedRedBlackTree **ppTree);
// valueRelease null: the tracked free.
void rbtIntDestroyEx(TypedRedBlackTree **ppTree, RedBlackTreeRelease valueRelease);
void rbtU32DestroyEx(TypedRedBlackTree **ppTree, RedBlackTreeRelease valueRelease);
void rbtStringDestroyEx(TypedRedBlackTree **ppTree, RedBlackTreeRelease valueRelease);
void rbtStructDestroy(TypedRedBlackTree **ppTree, bool destroyStructs);

// The struct's key text through the table's key column, or null.
const char *rbtStructGetKey(struct ParseTable *fieldTable, const void *pStruct);
void rbtReleaseWithFree(void *item);
void rbtReleaseStruct(void *item, void *fieldTable);

typedef struct RbtTestRecord {
	char name[32];
	int32_t value;
} RbtTestRecord;
RbtTestRecord *rbtTestRecordCreate(const char *name, int32_t value);

#ifdef __cplusplus
}
#endif
