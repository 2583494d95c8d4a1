// Coarse timers and slow-frame reports.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "coarsetimer.h"

#include <string.h>

#include "ContinuousBuilderSupport.h"
#include "GlobalTypes.h"
#include "alerts.h"
#include "autorun.h"
#include "earray.h"
#include "estring.h"
#include "file.h"
#include "memtrack.h"
#include "stringcache.h"
#include "superassert.h"
#include "sysutil.h"

int disableCoarseTimer;
AUTO_CMD_INT(disableCoarseTimer, disableCoarseTimer) ACMD_FLAGS(0x2);

CoarseTimerManager *globalCoarseTimerManager;

#define COARSE_BLOCK_NODES 100

static TimerMsecSource s_msecSource;

static uint32_t coarseNowMs(void)
{
	// Stamps are 32-bit milliseconds and wrap. Durations are therefore taken by unsigned
	// subtraction, which stays right across one wrap: a start of 0xFFFFFFF0 and a stop at 0x10
	// give 32 ms.
	return s_msecSource ? (uint32_t)s_msecSource() : (uint32_t)timeGetTimeNonZero();
}

void coarseTimerSetMsecSource(TimerMsecSource source) { s_msecSource = source; }

// The manager a call works on: null while disabled or without any manager.
static CoarseTimerManager *coarseResolve(CoarseTimerManager *manager)
{
	if (disableCoarseTimer)
		return NULL;
	if (!manager)
		manager = globalCoarseTimerManager;
	if (!manager)
		return NULL;
	// clang-format off
	devassert(GetCurrentThreadId() == manager->threadId);
	// clang-format on
	return manager;
}

CoarseTimerManager *coarseTimerManagerCreate(int global)
{
	if (disableCoarseTimer)
		return NULL;
	CoarseTimerManager *manager = (CoarseTimerManager *)hkCalloc(1, sizeof(*manager));
	// The creating thread becomes the owner, and coarseResolve asserts that later calls come from
	// it. The tree has no lock.
	manager->threadId = GetCurrentThreadId();
	if (global) {
		devassertmsg(!globalCoarseTimerManager, "There can be only one... globalCoarseTimerManager");
		globalCoarseTimerManager = manager;
	}
	return manager;
}

void coarseTimerManagerDestroy(CoarseTimerManager *manager)
{
	if (disableCoarseTimer || !manager)
		return;
	if (globalCoarseTimerManager == manager)
		globalCoarseTimerManager = NULL;
	// The forced clear comes first because it moves the live tree to the free list. The loop below
	// then reaches the children array of every node. The nodes themselves lie inside the blocks,
	// so they are freed by block and never one by one.
	coarseTimerClearEx(manager, 1);
	for (int i = 0; i < eaSize(&manager->freeList); i++)
		eaDestroy(&manager->freeList[i]->children);
	eaDestroy(&manager->freeList);
	for (int i = 0; i < eaSize(&manager->blocks); i++)
		hkFree(manager->blocks[i]);
	eaDestroy(&manager->blocks);
	hkFree(manager);
}

void coarseTimerClearGlobalManager(void) { globalCoarseTimerManager = NULL; }

int coarseTimerGetGlobalManager(CoarseTimerManager **out)
{
	if (disableCoarseTimer || !globalCoarseTimerManager)
		return 0;
	if (out)
		*out = globalCoarseTimerManager;
	return 1;
}

void coarseTimerEnable(int enable) { disableCoarseTimer = !enable; }

// Children first, last child first; a recycled node keeps its emptied
// children list (and its capacity).
static void coarseRecycle(CoarseTimerManager *manager, CoarseTimer *node)
{
	// The recursion hands back whole subtrees, so a caller must first unlink the node from a
	// parent that stays in use, as coarsePruneNode does.
	for (int i = eaSize(&node->children) - 1; i >= 0; i--)
		coarseRecycle(manager, node->children[i]);
	eaClear(&node->children);
	eaPush(&manager->freeList, node);
}

static CoarseTimer *coarsePop(CoarseTimerManager *manager)
{
	// Nodes come from zeroed blocks of 100, so a fresh node starts with a null children list. The
	// blocks are recorded so that the manager's destruction can free them.
	if (!eaSize(&manager->freeList)) {
		CoarseTimer *block = (CoarseTimer *)hkCalloc(COARSE_BLOCK_NODES, sizeof(CoarseTimer));
		eaPush(&manager->blocks, block);
		for (int i = 0; i < COARSE_BLOCK_NODES; i++)
			eaPush(&manager->freeList, &block[i]);
	}
	CoarseTimer *node = eaPop(&manager->freeList);
	// The children pointer is carried across the memset. Without this the array that a recycled
	// node kept would be lost and allocated again.
	CoarseTimer **children = node->children;
	memset(node, 0, sizeof(*node));
	node->children = children;
	return node;
}

int coarseTimerAddInstance_dbg(CoarseTimerManager *manager, const char *tag, const char *trivia, const char *file,
	int line)
{
	(void)file;
	(void)line;
	manager = coarseResolve(manager);
	if (!manager)
		return 0;
	PERFINFO_AUTO_START("coarseTimerAddInstance_dbg");
	CoarseTimer *node = coarsePop(manager);
	node->tag = tag;
	node->unfinished = 1;
	node->time = coarseNowMs();
	if (trivia)
		node->trivia = trivia;
	// An open node makes the new one its child; otherwise the new one becomes the root. Starting
	// "a", starting and stopping "b", then starting "c" gives "a" with the children "b" and "c",
	// because the stop of "b" moved cur back to "a".
	if (manager->cur) {
		devassertmsgf(manager->start, "Can't have cur without start (tag: %s)", tag);
		eaPush(&manager->cur->children, node);
		node->parent = manager->cur;
	} else {
		devassertmsgf(!manager->cur && !manager->start,
			"Can't have one of cur/start and not the other... (tag: %s)", tag);
		// The new node has left the free list but is not linked into the tree yet, so this clear
		// cannot recycle it.
		if (manager->start) // replaced: its nodes go back to the free list
			coarseTimerClearEx(manager, 1);
		manager->start = node;
	}
	manager->cur = node;
	PERFINFO_AUTO_STOP();
	return 1;
}

int coarseTimerStopInstance_dbg(CoarseTimerManager *manager, const char *tag, const char *trivia, const char *file,
	int line)
{
	(void)file;
	(void)line;
	manager = coarseResolve(manager);
	if (!manager)
		return 0;
	PERFINFO_AUTO_START("coarseTimerStopInstance_dbg");
	CoarseTimer *timer = manager->cur;
	// Only the innermost open timer can be stopped, and its tag must be the same pointer as at the
	// start. On a mismatch the tree stays as it was. The return value of 1 says that a manager was
	// found, not that the tags matched.
	if (timer && timer->tag == tag) {
		// The field changes meaning here, from the start stamp to the duration: started at 1000
		// and stopped at 1016, it holds 16.
		timer->time = coarseNowMs() - timer->time;
		devassert(timer->unfinished);
		timer->unfinished = 0;
		manager->cur = timer->parent;
		if (trivia) {
			devassertmsgf(!timer->trivia, "Can't specify a trivia string for both start and end (tag: %s)", tag);
			timer->trivia = trivia;
		}
	} else {
		devassertmsgf(timer && timer->tag == tag, "Timer stop for %s does not match current tag of %s", tag,
			timer ? timer->tag : "(null)");
	}
	PERFINFO_AUTO_STOP();
	return 1;
}

int coarseTimerClearEx(CoarseTimerManager *manager, int force)
{
	// The manager is looked up here directly rather than through coarseResolve, so a clear does
	// not check the owning thread.
	if (disableCoarseTimer)
		return 0;
	if (!manager)
		manager = globalCoarseTimerManager;
	if (!manager)
		return 0;
	PERFINFO_AUTO_START("coarseTimerClearEx");
	if (!force) {
		devassertmsg(!manager->cur && (!manager->start || !manager->start->unfinished),
			"Clearing with unfinished timers");
	}
	if (manager->start)
		coarseRecycle(manager, manager->start);
	manager->start = NULL;
	// cur pointed into the tree just recycled, so it has to be reset together with start.
	manager->cur = NULL;
	PERFINFO_AUTO_STOP();
	return 1;
}

int coarseTimerClear(CoarseTimerManager *manager) { return coarseTimerClearEx(manager, 0); }

// Inside a frame: an unfinished root or an open node.
static int coarseInFrame(const CoarseTimerManager *manager)
{
	return manager->cur || (manager->start && manager->start->unfinished);
}

static void coarsePruneNode(CoarseTimerManager *manager, CoarseTimer *timer, uint32_t min_ms)
{
	devassertmsgf(!timer->unfinished, "Found unfinished timer while pruning (tag: %s)", timer->tag);
	// Walking backwards keeps the indexes still to be visited valid when eaRemove takes out entry
	// i.
	for (int i = eaSize(&timer->children) - 1; i >= 0; i--) {
		CoarseTimer *child = timer->children[i];
		coarsePruneNode(manager, child, min_ms);
		// The child was pruned just before, so a node that lost its last child counts as a leaf
		// now. With min_ms 5, a 4 ms node whose only child took 3 ms loses the child and then goes
		// itself, while an 8 ms node stays. The root is not tested, so it remains even when short.
		if (!eaSize(&child->children) && !child->unfinished && child->time <= min_ms) {
			eaRemove(&timer->children, i);
			coarseRecycle(manager, child);
		}
	}
}

int coarseTimerPrune(CoarseTimerManager *manager, uint32_t min_ms)
{
	manager = coarseResolve(manager);
	if (!manager)
		return 0;
	if (coarseInFrame(manager)) {
		// clang-format off
		devassertmsg(!manager->start->unfinished && !manager->cur, "Not sure why you'd ever want to prune inside an actual frame");
		// clang-format on
		return 0; // an open node removed here would leave cur dangling
	}
	if (manager->start)
		coarsePruneNode(manager, manager->start, min_ms);
	return 1;
}

static void coarseSelfTimes(CoarseTimer *node, CoarseTimer **worst)
{
	// Only direct children are summed, since their durations already include their own
	// descendants. A 30 ms node with children of 12 and 10 ms has a self time of 8 ms, so the 12
	// ms child, if it is a leaf, ranks above its parent.
	uint32_t children = 0;
	for (int i = 0; i < eaSize(&node->children); i++)
		children += node->children[i]->time;
	// Floored at zero, because an unsigned difference below zero would wrap to a huge value and
	// win the search.
	node->selfTime = node->time > children ? node->time - children : 0;
	if (!*worst || node->selfTime > (*worst)->selfTime)
		*worst = node;
	for (int i = 0; i < eaSize(&node->children); i++)
		coarseSelfTimes(node->children[i], worst);
}

CoarseTimer *coarseTimerFindWorst(CoarseTimerManager *manager)
{
	manager = coarseResolve(manager);
	if (!manager || !manager->start)
		return NULL;
	CoarseTimer *worst = NULL;
	coarseSelfTimes(manager->start, &worst);
	return worst;
}

static void coarsePrintNode(const CoarseTimer *node, int depth, char **out)
{
	if (node->unfinished)
		devassertmsgf(!node->unfinished, "Found unfinished timer while printing (tag: %s)", node->tag);
	// With a null out the walk still runs for the assertion above. A line reads like "  12
	// tag(trivia)", indented by two spaces per level. For a node marked with asterisks the number
	// is the start stamp, not a duration.
	if (out) {
		estrConcatChar(out, ' ', depth * 2);
		estrConcatf(out, "%s%u %s", node->unfinished ? "*****" : "", node->time, node->tag);
		if (node->trivia)
			estrConcatf(out, "(%s)", node->trivia);
		estrConcatStatic(out, "\n");
	}
	for (int i = 0; i < eaSize(&node->children); i++)
		coarsePrintNode(node->children[i], depth + 1, out);
}

int coarseTimerPrint(CoarseTimerManager *manager, char **out_details, char **out_worst)
{
	manager = coarseResolve(manager);
	if (!manager)
		return 0;
	if (coarseInFrame(manager)) {
		// clang-format off
		devassertmsg(!manager->start->unfinished && !manager->cur, "Not sure why you'd ever wanna do this inside an actual frame");
		// clang-format on
	}
	if (manager->start)
		coarsePrintNode(manager->start, 0, out_details);
	if (out_worst) {
		CoarseTimer *worst = coarseTimerFindWorst(manager);
		if (!worst) {
			estrConcatStatic(out_worst, "UNDEFINED");
		} else {
			estrAppend2(out_worst, worst->tag);
			if (worst->trivia)
				estrConcatf(out_worst, " (%s)", worst->trivia);
		}
	}
	return 1;
}

// ---------------------------------------------------------------------------
// Slow frames
// ---------------------------------------------------------------------------

static const char kFrameTag[] = "frame";
static int s_slowFrameCount;
static uint32_t s_slowFrameLastMs;
static uint32_t s_slowFrameNextReport; // seconds since 2000
static CoarseTimerManager *s_slowFrameManager;
static int s_slowFrameIgnore;

void coarseTimerIgnoreThisFrame(void) { s_slowFrameIgnore = 1; }

void coarseTimerSlowFrameReset(void)
{
	if (s_slowFrameManager) {
		// The destroy call returns at once while timers are disabled, so the setting is lifted
		// around it and then restored.
		int disabled = disableCoarseTimer;
		disableCoarseTimer = 0;
		coarseTimerManagerDestroy(s_slowFrameManager);
		disableCoarseTimer = disabled;
	}
	s_slowFrameManager = NULL;
	s_slowFrameCount = 0;
	s_slowFrameLastMs = 0;
	s_slowFrameNextReport = 0;
	s_slowFrameIgnore = 0;
}

// The worst node's text as an alert key part: every character other than a
// letter, a digit or '_' becomes '_', leading and trailing '_' go, ASCII
// letters are upper-cased.
static void coarseAlertKeyPart(const char *text, char **out)
{
	const char *b = text;
	// An underscore is not accepted here, which is how leading ones are trimmed too. "frame (main
	// loop)" becomes "FRAME__MAIN_LOOP": the space and the bracket each give an underscore and the
	// closing bracket is cut. Text without any letter or digit adds nothing.
	while (*b && !((*b >= 'a' && *b <= 'z') || (*b >= 'A' && *b <= 'Z') || (*b >= '0' && *b <= '9')))
		b++;
	const char *e = text + strlen(text);
	while (e > b && !((e[-1] >= 'a' && e[-1] <= 'z') || (e[-1] >= 'A' && e[-1] <= 'Z') || (e[-1] >= '0' && e[-1] <= '9')))
		e--;
	for (const char *c = b; c < e; c++) {
		char ch = *c;
		if (ch >= 'a' && ch <= 'z')
			ch = (char)(ch - 'a' + 'A');
		else if (!((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')))
			ch = '_';
		estrConcatChar(out, ch, 1);
	}
}

static void coarseReportSlowFrame(uint32_t diff, int flags, CoarseSlowFrameCallback callback)
{
	char *details = NULL;
	// Leaves of 0 ms are dropped first to keep the details short. Pruning needs a closed tree, so
	// the root must have been stopped before this function runs.
	coarseTimerPrune(s_slowFrameManager, 0);
	coarseTimerPrint(s_slowFrameManager, &details, NULL);
	// The callback and the alert text then get a string even when nothing was printed.
	if (!details)
		estrCopy2(&details, "");
	if (flags & COARSE_SLOW_FRAME_ALERT) {
		char *worst = NULL, *key = NULL, *text = NULL;
		CoarseTimer *node = coarseTimerFindWorst(s_slowFrameManager);
		if (node) {
			estrAppend2(&worst, node->tag);
			if (node->trivia)
				estrConcatf(&worst, " (%s)", node->trivia);
		}
		estrCopy2(&key, "COARSE_SLOW_FRAME_");
		coarseAlertKeyPart(worst ? worst : "", &key);
		estrPrintf(&text, "%s had a %u ms frame. Coarse details: %s\n", GlobalTypeToName(GetAppGlobalType()), diff,
			details);
		TriggerAlert(allocAddString_dbg(key, 0, 0, 0, __FILE__, __LINE__), text, 1, 4, 0, 0, 0, 0, 0, NULL, 0, __FILE__, __LINE__);
		estrDestroy(&worst);
		estrDestroy(&key);
		estrDestroy(&text);
	}
	// The text is destroyed at the end of this function, so a callback that wants to keep it has
	// to copy it.
	if (callback)
		callback(diff, details);
	if (flags & COARSE_SLOW_FRAME_XPERF)
		xperfSaveTrace("slowFrame");
	estrDestroy(&details);
}

int coarseTimerCheckSlowFrame(float threshold_seconds, uint32_t report_interval_seconds, int skip_frames, int flags,
	CoarseSlowFrameCallback callback)
{
	if (disableCoarseTimer)
		return 0;
	// The first skip_frames calls only count, so start-up frames are neither timed nor reported.
	if (s_slowFrameCount < skip_frames) {
		s_slowFrameCount++;
		return 0;
	}
	if ((isDevelopmentMode() || IsContinuousBuilder) && !(flags & COARSE_SLOW_FRAME_ALWAYS))
		return 0;
	uint32_t now = coarseNowMs();
	// The first timed call has no earlier stamp to compare with, so it only sets up. The manager
	// is made the global one, so timers started with a null manager land in this frame's tree.
	if (!s_slowFrameManager) {
		s_slowFrameLastMs = now;
		s_slowFrameManager = coarseTimerManagerCreate(1);
	} else {
		uint32_t diff = now - s_slowFrameLastMs;
		s_slowFrameLastMs = now;
		// Closes the root opened at the end of the previous call. Timers nested in the frame must
		// be stopped by now, or the tag will not match.
		coarseTimerStopInstance(s_slowFrameManager, kFrameTag, NULL);
		// The comparison is strict: with a threshold of 0.5 a frame of 500 ms passes and one of
		// 501 ms is slow.
		if ((double)diff > (double)threshold_seconds * 1000.0 && !s_slowFrameIgnore) {
			uint32_t seconds = timeSecondsSince2000();
			// Limits the reports: after one at second 100 with an interval of 60, slow frames go
			// unreported until second 160.
			if (seconds >= s_slowFrameNextReport) {
				s_slowFrameNextReport = seconds + report_interval_seconds;
				coarseReportSlowFrame(diff, flags, callback);
			}
		}
		// Cleared whether or not the frame was slow, so a request to ignore covers just the frame
		// that ends at this check.
		s_slowFrameIgnore = 0;
	}
	// This comes after the report, which still needs the finished tree. The new root then collects
	// the timers of the next frame.
	coarseTimerClear(s_slowFrameManager);
	coarseTimerAddInstance(s_slowFrameManager, kFrameTag, NULL);
	return 1;
}
