// Folder nodes (see FolderCacheNode.h).
#include <windows.h>

#include "FolderCacheNode.h"

#include <string.h>

#include "FolderCache.h"
#include "autorun.h"
#include "error.h"
#include "memorypool.h"
#include "process_util.h"
#include "quickprintf.h"
#include "sharedheap.h"
#include "sharedmemory.h"
#include "stashtable.h"
#include "stringcache.h"
#include "superassert.h"
#include "sysutil.h"
#include "timing_profiler.h"

// An assertion whose reported text is fixed (it names the condition as the
// original checks spell it).
#define FN_ASSERT_TEXT(cond, text) ((void)(!!(cond) || SUPERASSERT_REPORT_(text, NULL)))

// ---- The node lock ---------------------------------------------------------------

static CRITICAL_SECTION folder_node_crit_sect;
static volatile LONG sLockState; // 0 none, 1 being made, 2 made
static volatile DWORD sLockOwner;
static int sLockOwnerDepth; // the owner's own nesting, read only by the owner
volatile long g_debug_is_in_critical_section;
static FolderNodeAcquireHook sAcquireHook;

// Written only while the node lock is held, so neither the ring nor its counter needs interlocked
// access. The counter runs on freely and is masked with 15, so acquisition 17 (index 16)
// overwrites slot 0.
static FolderNodeLockRecord sLockRing[16];
static unsigned sLockRingNext;

static void folderNodeInitCritSect(void)
{
	if (sLockState == 2)
		return;
	// Only the thread that moves the state from 0 to 1 initialises the critical section. A thread
	// that loses the race waits below until the state is 2, since entering a half-made section
	// would be undefined.
	if (InterlockedCompareExchange(&sLockState, 1, 0) == 0) {
		InitializeCriticalSection(&folder_node_crit_sect);
		InterlockedExchange(&sLockState, 2);
	}
	while (sLockState != 2)
		Sleep(0);
}
AUTO_RUN(folderNodeInitCritSect, 500);

// The bookkeeping shared by both ways of taking the lock. It must run after the critical section
// is entered, because the owner, its nesting and the ring are plain writes protected by that
// section.
static void folderNodeAcquired(const char *file, int line)
{
	// clang-format off
	assert(g_debug_is_in_critical_section>=0);
	// clang-format on
	long depth = InterlockedIncrement(&g_debug_is_in_critical_section);
	sLockOwner = GetCurrentThreadId();
	sLockOwnerDepth++;
	FolderNodeLockRecord *r = &sLockRing[sLockRingNext++ & 15];
	r->file = file;
	r->line = line;
	r->depth = (int)depth;
	// The hook runs with the lock held, on nested acquisitions as well. A hook that takes the node
	// lock comes back through this function and is called again, so it has to guard against its
	// own recursion.
	if (sAcquireHook)
		sAcquireHook();
}

void FolderNodeLock_dbg(const char *file, int line)
{
	// Called on every acquisition, so code that runs before the automatic initialiser can already
	// take the lock.
	folderNodeInitCritSect();
	EnterCriticalSection(&folder_node_crit_sect);
	folderNodeAcquired(file, line);
}

int FolderNodeTryLock_dbg(const char *file, int line)
{
	folderNodeInitCritSect();
	// A failed try changes no counter and records nothing, so it must not be paired with an
	// unlock. The thread that already owns the lock succeeds here and nests one level deeper.
	if (!TryEnterCriticalSection(&folder_node_crit_sect))
		return 0;
	folderNodeAcquired(file, line);
	return 1;
}

void FolderNodeUnlock(void)
{
	assert(g_debug_is_in_critical_section);
	if (sLockState != 2 || !FolderNodeIsLockedByMe())
		return; // not held: nothing to release
	// All bookkeeping is undone before the section is left. Once it is left, another thread may
	// enter and write its own owner and depth, which later writes from here would destroy.
	InterlockedDecrement(&g_debug_is_in_critical_section);
	if (--sLockOwnerDepth == 0)
		sLockOwner = 0;
	LeaveCriticalSection(&folder_node_crit_sect);
}

int FolderNodeIsLockedByMe(void)
{
	// Readable without the lock: only the calling thread ever stores its own id as owner, so a
	// foreign or zero value read during a change still gives the right answer, false.
	return sLockState == 2 && sLockOwner == GetCurrentThreadId() && sLockOwnerDepth > 0;
}

FolderNodeAcquireHook FolderNodeSetAcquireHook(FolderNodeAcquireHook hook)
{
	FolderNodeAcquireHook old = sAcquireHook;
	sAcquireHook = hook;
	return old;
}

int FolderNodeGetLockHistory(FolderNodeLockRecord *out, int max)
{
	int n = 0;
	FolderNodeLock();
	// The newest entry is this call's own acquisition: skip it.
	unsigned at = sLockRingNext - 1;
	// Offsets 1 to 15 back from the newest slot are visited, so at most 15 records come out, or
	// fewer when max is smaller.
	for (int i = 1; i < 16 && n < max; i++) {
		const FolderNodeLockRecord *r = &sLockRing[(at - i) & 15];
		// The ring starts zeroed and fills in order, so a slot without a file name means that
		// nothing older was recorded.
		if (!r->file)
			break;
		out[n++] = *r;
	}
	FolderNodeUnlock();
	return n;
}

// ---- The pool --------------------------------------------------------------------

AUTO_MEMBUDGET("FileSystem");

static MemoryPool *memPoolFolderNode;

FolderNode *FolderNodeAlloc(void)
{
	// A caller that holds the lock (an add in progress) is not interrupted
	// by a nested acquisition: its hook could change the very list the add
	// is linking into.
	int took = !FolderNodeIsLockedByMe();
	if (took)
		FolderNodeLock();
	// The pool is made on first use, under the lock so that two threads cannot both make it. After
	// FolderNodePoolDestroy the next allocation builds a new one here.
	if (!memPoolFolderNode) {
		memPoolFolderNode = createMemoryPoolNamed_dbg("FolderNode", "FolderNode", MEMORYPOOL_STRUCT_LINE);
		initMemoryPool_dbg(memPoolFolderNode, sizeof(FolderNode), 4096, "FolderNode", MEMORYPOOL_STRUCT_LINE);
		mpSetMode(memPoolFolderNode, MP_FLAG_MODE);
	}
	FolderNode *node = (FolderNode *)mpAlloc_dbg(memPoolFolderNode, 0, __FILE__, __LINE__);
	if (took)
		FolderNodeUnlock();
	// Done after the lock is released because the node is not linked anywhere yet, so no other
	// thread can reach it.
	node->size = -1;
	return node;
}

int FolderNodeGetSize(void) { return (int)sizeof(FolderNode); }

void FolderNodePoolDestroy(void)
{
	FolderNodeLock();
	if (memPoolFolderNode)
		destroyMemoryPool(memPoolFolderNode);
	memPoolFolderNode = nullptr;
	FolderNodeUnlock();
}

// ---- The insertion cache and the counters ----------------------------------------

struct FolderNodeAddCacheEntry {
	FolderNode *parent;
	FolderNode *lastnode;
};
static FolderNodeAddCacheEntry folder_node_add_cache[16];

// Needed whenever nodes are freed: the pool may hand the same address out again, and a stale entry
// would then match a different parent or start a scan in the wrong list.
static void folderNodeClearAddCache(void) { memset(folder_node_add_cache, 0, sizeof(folder_node_add_cache)); }

static void folderNodeSetAddCache(int depth, FolderNode *parent, FolderNode *node)
{
	// Deeper levels are simply not cached; adding there still works, with the scan starting at the
	// head.
	if (depth >= 0 && depth < 16) {
		folder_node_add_cache[depth].parent = parent;
		folder_node_add_cache[depth].lastnode = node;
	}
}

static volatile LONG sMergeDiscards, sMergeUpdates;

void FolderNodeGetMergeCounts(int *discards, int *updates)
{
	// The exchange reads and clears in one step, so a merge counted by another thread at the same
	// moment lands in this result or in the next one, never in neither.
	LONG d = InterlockedExchange(&sMergeDiscards, 0);
	LONG u = InterlockedExchange(&sMergeUpdates, 0);
	if (discards)
		*discards = (int)d;
	if (updates)
		*updates = (int)u;
}

// ---- Names -----------------------------------------------------------------------

int FolderNodeNameCompare(const char *a, const char *b)
{
	// Also covers two null pointers; a single null is not handled, so callers pass real names.
	// "Ab" against "aC" gives 'b' - 'c' = -1, and "ab" against "abc" gives 0 - 'c' = -99.
	if (a == b)
		return 0;
	const signed char *x = (const signed char *)a, *y = (const signed char *)b;
	for (;; x++, y++) {
		int cx = *x, cy = *y;
		if (!cx || !cy)
			return cx - cy;
		if (cx >= 'A' && cx <= 'Z')
			cx += 'a' - 'A';
		if (cy >= 'A' && cy <= 'Z')
			cy += 'a' - 'A';
		if (cx != cy)
			return cx - cy;
	}
}

const char *strFirstSlash(const char *text)
{
	if (!text)
		return nullptr;
	for (; *text; text++)
		if (*text == '/' || *text == '\\')
			return text;
	return nullptr;
}

const char *strLastChar(const char *text, char c) { return text ? strrchr(text, c) : nullptr; }

// A private copy of a path: on the stack when it fits, else on the heap (a
// long path is never cut, so it never names another node).
struct FolderNodePathCopy {
	char local[512];
	char *heap = nullptr;
	char *text = local;
	explicit FolderNodePathCopy(const char *path)
	{
		size_t n = path ? strlen(path) : 0;
		// 511 characters plus the terminator still fit the local buffer; 512 go to the heap. A
		// null path becomes the empty text.
		if (n >= sizeof(local)) {
			heap = new char[n + 1];
			text = heap;
		}
		if (n)
			memcpy(text, path, n);
		text[n] = 0;
	}
	~FolderNodePathCopy() { delete[] heap; }
	// Not copyable, because text may point into the object's own buffer and heap would be deleted
	// twice.
	FolderNodePathCopy(const FolderNodePathCopy &) = delete;
	FolderNodePathCopy &operator=(const FolderNodePathCopy &) = delete;
};

// Leading separators and one leading "./" or ".\".
static char *folderNodeSkipLead(char *p, int allowDot)
{
	while (*p == '/' || *p == '\\')
		p++;
	if (allowDot && p[0] == '.' && (p[1] == '/' || p[1] == '\\'))
		p += 2;
	return p;
}

// Splits the first component off p in place: the rest (after the separator)
// or null when p was the last component.
static char *folderNodeSplit(char *p)
{
	// "a/b" leaves p as "a" and returns "b". "a/" returns an empty text rather than null, which is
	// how FolderNodeAdd knows that the last component was meant as a folder.
	char *sep = (char *)strFirstSlash(p);
	if (!sep)
		return nullptr;
	*sep = 0;
	return sep + 1;
}

// ---- Adding ----------------------------------------------------------------------

static int folderNodeOneHourOrSame(int t_new, int t_old)
{
	// Widened to 64 bits so the subtraction cannot overflow. The test works in one direction only:
	// new 7200 against old 3600 passes, new 3600 against old 7200 does not.
	int64_t d = (int64_t)t_new - (int64_t)t_old;
	return d == 0 || d == 3600;
}

// The merge rule: true when the arriving copy replaces the node's.
static int folderNodeMergeReplaces(FolderNode *node, int t_new, int l_new)
{
	int l_old = node->virtual_location;
	int t_old = node->timestamp;
	// Two file-system copies: the higher location wins and an equal one replaces, so a repeated
	// add refreshes the node. The higher of the two locations is remembered whichever copy wins.
	if (l_old >= 0 && l_new >= 0) {
		node->seen_in_fs = 1;
		node->seen_in_fs_virtual_location = (int8_t)(l_old > l_new ? l_old : l_new);
		return l_new >= l_old;
	}
	// Two archive copies: the higher value wins, and as archive i has location -1 - i, archive 0
	// (-1) beats archive 1 (-2).
	if (l_old < 0 && l_new < 0)
		return l_new >= l_old;
	if (l_old >= 0) { // an archive copy arrives over a file-system copy
		node->seen_in_fs = 1;
		node->seen_in_fs_virtual_location = (int8_t)l_old;
		return folderNodeOneHourOrSame(t_new, t_old);
	}
	// a file-system copy arrives over an archive copy
	if (node->seen_in_fs && node->seen_in_fs_virtual_location > l_new)
		return 0;
	node->seen_in_fs = 1;
	node->seen_in_fs_virtual_location = (int8_t)l_new;
	// The disk copy wins only when its time really differs. Against an archive time of 1000, disk
	// times 1000 and 4600 keep the archive copy, while 5000 replaces it.
	return !folderNodeOneHourOrSame(t_new, t_old);
}

// Links node behind after, or at the front when after is null. Head and tail are both kept right,
// including for an empty list, where node becomes both.
static void folderNodeLinkAfter(FolderNode **head, FolderNode **tail, FolderNode *after, FolderNode *node)
{
	node->prev = after;
	if (after) {
		node->next = after->next;
		after->next = node;
	} else {
		node->next = *head;
		*head = node;
	}
	if (node->next)
		node->next->prev = node;
	else
		*tail = node;
}

FolderNode *FolderNodeAdd(FolderNode **head, FolderNode **tail, FolderNode *parent, const char *path, int timestamp,
	int size, int virtual_location, int file_index, int *created, int depth, const char *name_source)
{
	PERFINFO_AUTO_START("FolderNodeAdd");
	// A call without a parent takes the lock itself; a call with a parent relies on its caller to
	// hold it already.
	int took = !parent;
	if (took)
		FolderNodeLock();
	if (created)
		*created = 0;
	FolderNode *result = nullptr;
	if (!tail || !head) {
		assert(tail);
		goto done;
	}
	{
		FolderNodePathCopy copy(path);
		char *p = copy.text;
		for (;;) {
			p = folderNodeSkipLead(p, 1);
			// Nothing is left to add. "a/" ends here with the folder a as the result, and an empty
			// path returns the parent that was passed in, which is null at the top level.
			if (!*p) {
				result = parent;
				break;
			}
			char *rest = folderNodeSplit(p);
			int is_folder = rest != nullptr;

			// The place among the siblings.
			FolderNode *match = nullptr, *after = nullptr;
			// The tail is tried first, so names arriving in sorted order are appended without a
			// scan.
			FolderNode *t = *tail;
			int c = t ? FolderNodeNameCompare(p, t->name) : 1;
			if (!t || c > 0) {
				after = t;
			} else if (c == 0) {
				match = t;
			} else {
				FolderNode *n = *head;
				// Only lists with a parent use the cached start, because a null parent does not
				// tell one top-level list from another. The cached child serves only if it does
				// not sort after the new name; otherwise its place lies further left.
				if (parent && depth >= 0 && depth < 16 && folder_node_add_cache[depth].parent == parent) {
					FolderNode *last = folder_node_add_cache[depth].lastnode;
					// clang-format off
					assert(folder_node_add_cache[depth].lastnode);
					// clang-format on
					if (last && FolderNodeNameCompare(last->name, p) <= 0)
						n = last;
				}
				after = n ? n->prev : nullptr;
				// With siblings a, c, e and the new name d, the scan passes a and c, stops at e
				// and leaves after at c, so d is linked between c and e.
				for (; n; n = n->next) {
					c = FolderNodeNameCompare(n->name, p);
					if (c == 0) {
						match = n;
						break;
					}
					if (c > 0)
						break;
					after = n;
				}
			}

			FolderNode *node = match;
			if (match) {
				folderNodeSetAddCache(depth, parent, match);
				// The merge rule applies only to a file meeting a file. A match that is or becomes
				// a folder keeps its time, size and location.
				if (!match->is_dir && !is_folder) {
					// The same file from another place: the merge rule decides.
					FolderNode *node2 = match;
					// clang-format off
					assert(node2->parent == parent);
					// clang-format on
					if (folderNodeMergeReplaces(match, timestamp, virtual_location)) {
						InterlockedIncrement(&sMergeUpdates);
						match->timestamp = timestamp;
						match->size = size;
						match->virtual_location = (int8_t)virtual_location;
						match->file_index = file_index;
						match->needs_patching = 0;
						match->started_patching = 0;
						match->is_dir = 0;
					} else {
						InterlockedIncrement(&sMergeDiscards);
					}
					result = match;
					break;
				}
				if (!match->is_dir)
					match->is_dir = 1; // a path continues through it
				if (!is_folder) {
					result = match; // the path named the folder itself
					break;
				}
			} else {
				node = FolderNodeAlloc();
				node->parent = parent;
				// The name then points into name_source and is not copied, so that storage must
				// outlive the node.
				const char *slash = (!is_folder && name_source) ? strrchr(name_source, '/') : nullptr;
				node->name =
					slash ? slash + 1 : allocAddString_dbg(p, 0, 0, 0, __FILE__, __LINE__); // the first case seen
				// Folders made on the way to a deeper file also receive that file's time, size,
				// location and index.
				node->timestamp = timestamp;
				node->size = size;
				node->virtual_location = (int8_t)virtual_location;
				node->file_index = file_index;
				if (virtual_location >= 0) {
					node->seen_in_fs = 1;
					node->seen_in_fs_virtual_location = (int8_t)virtual_location;
				}
				node->is_dir = is_folder ? 1 : 0;
				// A new component has no contents yet, so whatever follows it is new as well; 1
				// therefore means that the returned node itself is new.
				if (created)
					*created = 1;
				folderNodeLinkAfter(head, tail, after, node);
				folderNodeSetAddCache(depth, parent, node);
				if (!is_folder) {
					result = node;
					break;
				}
			}
			// Continue in the folder's contents.
			head = &node->contents;
			tail = &node->contents_tail;
			parent = node;
			depth++;
			p = rest;
		}
	}
done:
	if (took)
		FolderNodeUnlock();
	PERFINFO_AUTO_STOP();
	return result;
}

// ---- Finding ---------------------------------------------------------------------

FolderNode *FolderNodeFind(FolderNode *list, const char *path)
{
	PERFINFO_AUTO_START("FolderNodeFind");
	FolderNode *found = nullptr;
	if (path) {
		// The lock covers only the search. A caller that goes on using the node has to hold the
		// lock around both, as handleUpdate does, or another thread may delete it.
		FolderNodeLock();
		FolderNodePathCopy copy(path);
		char *p = copy.text;
		for (;;) {
			p = folderNodeSkipLead(p, 0);
			if (!*p)
				break;
			char *rest = folderNodeSplit(p);
			FolderNode *n = list;
			while (n && FolderNodeNameCompare(n->name, p) != 0)
				n = n->next;
			if (!n)
				break;
			if (rest) {
				// Trailing separators are dropped here, so "a/b/" finds b just as "a/b" does.
				char *r = folderNodeSkipLead(rest, 0);
				if (*r) {
					list = n->contents;
					p = r;
					continue;
				}
			}
			found = n;
			break;
		}
		FolderNodeUnlock();
	}
	PERFINFO_AUTO_STOP();
	return found;
}

// ---- Deleting --------------------------------------------------------------------

static void folderNodeReturnToPool(FolderNode *node)
{
	if (!memPoolFolderNode) {
		// clang-format off
		assertmsg(memPoolFolderNode, "Memory pool is not initialized.");
		// clang-format on
		return;
	}
	mpFree_dbg(memPoolFolderNode, node, __FILE__, __LINE__);
}

static void folderNodeForgetPath(FolderCache *cache, FolderNode *node)
{
	if (!cache)
		return;
	char path[1024];
	// The path is built from the parent chain, so this must run while the ancestors still exist.
	// The table keys have no leading slash, hence the step past it.
	FolderNodeGetFullPath(node, path, sizeof(path));
	const char *rel = path[0] == '/' ? path + 1 : path;
	FolderCacheFileSystemLookupForget(cache, rel);
	if (cache->htAllFiles) {
		EnterCriticalSection(&cache->critSecAllFiles);
		stashRemovePointer(cache->htAllFiles, rel, nullptr);
		node->in_hash_table = 0;
		LeaveCriticalSection(&cache->critSecAllFiles);
	}
}

void FolderNodeDelete(FolderCache *cache, FolderNode *node, int prune_parent)
{
	assert(FolderNodeIsLockedByMe());
	if (!node)
		return;
	// Each call unlinks the current first child, so the loop ends. Pruning is off for the
	// children: the last one would otherwise delete this node while it is still in use here.
	while (node->contents)
		FolderNodeDelete(cache, node->contents, 0);
	folderNodeForgetPath(cache, node);

	FolderNode *parent = node->parent;
	FolderNode **head = parent ? &parent->contents : (cache ? &cache->root : nullptr);
	FolderNode **tail = parent ? &parent->contents_tail : (cache ? &cache->root_tail : nullptr);
	if (node->prev)
		node->prev->next = node->next;
	else if (head && *head == node)
		*head = node->next;
	if (node->next)
		node->next->prev = node->prev;
	else if (tail && *tail == node)
		*tail = node->prev;
	// clang-format off
	if (parent && !parent->contents_tail)
		assert(parent->contents==((void *)0));
	if (!parent && cache) {
		if (!cache->root_tail)
			FN_ASSERT_TEXT(cache->root == nullptr, "fc->root==((void *)0)");
		if (!cache->root)
			FN_ASSERT_TEXT(cache->root_tail == nullptr, "fc->root_tail==((void *)0)");
	}
	// clang-format on
	node->next = node->prev = nullptr;

	// At this point the node is out of its list but its fields are still readable; after the next
	// step its memory belongs to the pool again.
	if (cache && cache->freed_hook)
		cache->freed_hook(cache, node);
	folderNodeReturnToPool(node);

	if (prune_parent && parent && !parent->contents) {
		// clang-format off
		assert(parent->contents_tail==((void *)0));
		// clang-format on
		FolderNodeDelete(cache, parent, 0);
	}
	folderNodeClearAddCache();
}

void FolderNodeDeleteAndPrune(FolderCache *cache, FolderNode *node) { FolderNodeDelete(cache, node, 1); }

static void folderNodeFreeListLocked(FolderCache *cache, FolderNode *list)
{
	while (list) {
		FolderNode *next = list->next;
		folderNodeFreeListLocked(cache, list->contents);
		if (cache && cache->freed_hook) {
			// The hook runs with this level of the lock released, so other threads may change the
			// tree meanwhile. The list being freed must therefore no longer be reachable from it.
			FolderNodeUnlock();
			cache->freed_hook(cache, list);
			FolderNodeLock();
		}
		folderNodeReturnToPool(list);
		list = next;
	}
}

void FolderNodeFreeList(FolderCache *cache, FolderNode *list)
{
	FolderNodeLock();
	folderNodeFreeListLocked(cache, list);
	folderNodeClearAddCache();
	FolderNodeUnlock();
}

// ---- Walking ---------------------------------------------------------------------

static int containsNoCase(const char *text, const char *word)
{
	size_t n = strlen(word);
	for (; text && *text; text++) {
		size_t i = 0;
		// Setting bit 0x20 folds ASCII letters to lower case: 'F' (0x46) and 'f' (0x66) both give
		// 0x66.
		while (i < n && text[i] && (text[i] | 0x20) == (word[i] | 0x20))
			i++;
		if (i == n)
			return 1;
	}
	return 0;
}

static void folderNodeReportOverlong(const char *name, const char *pathSoFar)
{
	char text[2048];
	quick_sprintf(text, sizeof(text), "%s reports file %s in %s with overlong name, will ignore it",
		getExecutableName(), name, pathSoFar);
	// Double quotes become \q so that the text stays one quoted argument.
	char quoted[4096];
	int o = 0;
	// The margin of three leaves room for a two-character escape and the terminator.
	for (const char *s = text; *s && o < (int)sizeof(quoted) - 3; s++) {
		if (*s == '"') {
			quoted[o++] = '\\';
			quoted[o++] = 'q';
		} else {
			quoted[o++] = *s;
		}
	}
	quoted[o] = 0;
	const char *exe = getExecutableName();
	if (containsNoCase(exe ? exe : "", "filewatcher")) {
		char cmd[4200];
		quick_sprintf(cmd, sizeof(cmd), "messagebox -title Corrupt_File -message \"%s\" -icon error", quoted);
		system_detach(cmd, 0, 0);
	} else {
		ErrorfDeferred(__FILE__, __LINE__, "%s", quoted);
	}
}

struct FolderNodeWalk {
	FolderNodeRecurseCallback callback;
	FolderNodeInnerCallback inner;
	void *userdata;
	int keep_locked;
	char path[260];
};

static int folderNodeWalkList(FolderNodeWalk *w, FolderNode *list, int len)
{
	// node->next is read after the callback has returned, so a callback must not free the node it
	// was given.
	for (FolderNode *node = list; node; node = node->next) {
		int nameLen = node->name ? (int)strlen(node->name) : 0;
		// The terminator needs a place too: with len 250, a name of 9 characters fits and one of
		// 10 is reported and skipped with its contents.
		if (nameLen >= (int)sizeof(w->path) - len) {
			w->path[len] = 0;
			folderNodeReportOverlong(node->name, w->path);
			continue;
		}
		memcpy(w->path + len, node->name, nameLen);
		w->path[len + nameLen] = 0;
		if (!w->keep_locked)
			FolderNodeUnlock();
		PERFINFO_AUTO_START("callback");
		int ret = w->callback(w->path, node, w->inner, w->userdata);
		PERFINFO_AUTO_STOP();
		if (!w->keep_locked)
			FolderNodeLock();
		if (ret == 2)
			return 2;
		if (node->is_dir && node->contents && ret == 1) {
			int sub = len + nameLen;
			// With 259 characters used there is no room for the separator, and then no child with
			// a name fits either, so each is reported as overlong.
			if (sub + 1 < (int)sizeof(w->path)) {
				w->path[sub++] = '/';
				w->path[sub] = 0;
			}
			// clang-format off
			assert(node->contents != (FolderNode*)(size_t)0xFAFAFAFA);
			// clang-format on
			if (folderNodeWalkList(w, node->contents, sub) == 2)
				return 2;
		}
	}
	return 1;
}

int FolderNodeRecurseEx(FolderNode *list, FolderNodeRecurseCallback callback, FolderNodeInnerCallback inner_callback,
	void *userdata, int already_locked, int keep_locked, const char *prefix)
{
	if (!callback)
		return 1;
	FolderNodeWalk w;
	w.callback = callback;
	w.inner = inner_callback;
	w.userdata = userdata;
	// Independent of already_locked: when it is 0, the walk gives up one lock level around each
	// callback even if the caller took that level.
	w.keep_locked = keep_locked;
	w.path[0] = 0;
	int len = 0;
	if (prefix && *prefix) {
		quick_sprintf(w.path, sizeof(w.path), "%s/", prefix);
		len = (int)strlen(w.path);
	}
	if (!already_locked)
		FolderNodeLock();
	int ret = folderNodeWalkList(&w, list, len);
	if (!already_locked)
		FolderNodeUnlock();
	return ret;
}

static int folderNodeApplyList(FolderNode *list, FolderNodeApplyCallback callback)
{
	for (FolderNode *node = list; node; node = node->next) {
		int ret = callback(node);
		if (ret == 2)
			return 2;
		if (ret == 1 && node->is_dir && node->contents && folderNodeApplyList(node->contents, callback) == 2)
			return 2;
	}
	return 1;
}

int FolderNodeApply(FolderNode *list, FolderNodeApplyCallback callback)
{
	assert(FolderNodeIsLockedByMe());
	if (!callback)
		return 1;
	return folderNodeApplyList(list, callback);
}

// ---- Paths and checks ------------------------------------------------------------

char *FolderNodeGetFullPath(FolderNode *node, char *buf, int size)
{
	assert(buf);
	if (!buf || size <= 0)
		return buf;
	const FolderNode *chain[256];
	int n = 0;
	// Collected from the node upwards and written out from the top. A path deeper than 256 levels
	// loses its topmost components.
	for (const FolderNode *p = node; p && n < 256; p = p->parent)
		chain[n++] = p;
	int o = 0;
	buf[0] = 0;
	for (int i = n - 1; i >= 0; i--) {
		const char *name = chain[i]->name ? chain[i]->name : "";
		if (o + 1 >= size)
			break;
		buf[o++] = '/';
		// One byte stays reserved for the terminator, so a long path is cut but always ended:
		// "/a/b" in a buffer of 4 becomes "/a/".
		for (; *name && o + 1 < size; name++)
			buf[o++] = *name;
	}
	if (!n && size > 1)
		buf[o++] = '/';
	buf[o] = 0;
	return buf;
}

int FolderNodeVerify(FolderNode *list, FolderNode *parent)
{
	for (FolderNode *node = list; node; node = node->next) {
		// clang-format off
		assert(node->parent == parent);
		if (node->next)
			assert(node->next->prev == node);
		if (node->prev)
			assert(node->prev->next == node);
		if (node->contents)
			assert(node->contents_tail!=((void *)0));
		else
			assert(node->contents_tail==((void *)0));
		// clang-format on
		FolderNodeVerify(node->contents, node);
	}
	return 1;
}

// ---- Shared memory ---------------------------------------------------------------

void *FolderNodeSharedAlloc(void *heap, size_t size)
{
	if (heap)
		return sharedMemoryAlloc((SharedMemoryHandle *)heap, size);
	return sharedHeapCalloc(1, size);
}

FolderNode *FolderNodeCopyToSharedMemory(FolderNode *node, void *heap)
{
	if (!node)
		return nullptr;
	FolderNode *copy = (FolderNode *)FolderNodeSharedAlloc(heap, sizeof(FolderNode));
	// On failure the original stays linked and in the pool, so the caller still has a valid tree.
	if (!copy)
		return nullptr;
	FolderNodeLock();
	// Only links held by other nodes are redirected. A list head or tail kept outside the tree,
	// such as a cache's root, must be updated by the caller from the returned pointer.
	if (node->parent) {
		if (node->parent->contents == node)
			node->parent->contents = copy;
		if (node->parent->contents_tail == node)
			node->parent->contents_tail = copy;
	}
	if (node->prev)
		node->prev->next = copy;
	if (node->next)
		node->next->prev = copy;
	for (FolderNode *c = node->contents; c; c = c->next)
		c->parent = copy;
	*copy = *node;
	// Must follow the struct copy above, since the pool may reuse the old record at once.
	folderNodeReturnToPool(node);
	folderNodeClearAddCache();
	FolderNodeUnlock();
	return copy;
}
