// InfoTracker: per-frame tag counts by tracker and subtracker.
#include "infotracker.h"

#include <stdarg.h>

#include <algorithm>

#include "autorun.h"
#include "earray.h"
#include "estring.h"
#include "memtrack.h"
#include "stringcache.h"
#include "superassert.h"
#include "timing.h"

// Counts tags in a tree of trackers, subtrackers and tags, where each level is looked up in a
// stash table keyed by pooled text. Starting a frame creates what is missing and makes one
// subtracker current; infotrackAddTag counts into that one until the end of the frame clears it.
// Tags added outside a frame are dropped. Printing sets each tag's count against the number of
// frames its own subtracker has seen.
AUTO_MEMBUDGET("GameSystems");

static StashTable infoTrackers;

// Looks up without creating, so ending a frame, adding a tag or printing under an unknown name
// does nothing.
InfoTracker *infotrackFind(const char *infotag)
{
	if (!infoTrackers || !infotag)
		return NULL;
	void *found = NULL;
	return stashFindPointer(infoTrackers, allocAddString(infotag), &found) ? (InfoTracker *)found : NULL;
}

static InfoTracker *infotrackFindOrCreate(const char *infotag)
{
	if (!infoTrackers)
		infoTrackers = stashTableCreateWithStringKeys(1, StashDefault);
	const char *name = allocAddString(infotag ? infotag : "");
	void *found = NULL;
	if (stashFindPointer(infoTrackers, name, &found))
		return (InfoTracker *)found;
	// Zeroed memory gives the starting state: no frames, no current subtracker and an empty
	// subtracker array.
	InfoTracker *t = (InfoTracker *)memTrackCalloc(1, sizeof(InfoTracker), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	t->name = name;
	t->subtrackerTable = stashTableCreateWithStringKeys(2, StashDefault);
	stashAddPointer(infoTrackers, name, t, false);
	return t;
}

AUTO_COMMAND ACMD_EXTERN_C;
void infotrackStartFrameInternal(const char *infotag, const char *subtype)
{
	InfoTracker *t = infotrackFindOrCreate(infotag);
	t->frameCount++;
	const char *name = allocAddString(subtype ? subtype : "");
	void *found = NULL;
	InfoSubtracker *sub;
	if (stashFindPointer(t->subtrackerTable, name, &found)) {
		sub = (InfoSubtracker *)found;
	} else {
		sub = (InfoSubtracker *)memTrackCalloc(1, sizeof(InfoSubtracker), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
		sub->name = name;
		sub->tagTable = stashTableCreateWithStringKeys(32, StashDefault);
		stashAddPointer(t->subtrackerTable, name, sub, false);
		eaPush(&t->subtrackers, sub);
	}
	sub->frameCount++;
	// A second start without an end between them simply switches the current subtracker; both
	// frames stay counted.
	t->current = sub;
}

AUTO_COMMAND ACMD_EXTERN_C;
void infotrackEndFrameInternal(const char *infotag)
{
	InfoTracker *t = infotrackFind(infotag);
	if (t)
		t->current = NULL;
}

void infotrackAddTag(const char *infotag, const char *format, ...)
{
	// One buffer serves all calls, so the text is pooled below before it becomes a key. Calls
	// whose formatted texts are equal share one count.
	static char *text;   // reused
	InfoTracker *t = infotrackFind(infotag);
	if (!t || !t->current || !format)
		return;
	va_list args;
	va_start(args, format);
	estrPrintfv(&text, format, args);
	va_end(args);
	const char *pooled = allocAddString(text);
	InfoSubtracker *sub = t->current;
	void *found = NULL;
	InfoTrackerTag *tag;
	if (stashFindPointer(sub->tagTable, pooled, &found)) {
		tag = (InfoTrackerTag *)found;
	} else {
		tag = (InfoTrackerTag *)memTrackCalloc(1, sizeof(InfoTrackerTag), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
		tag->text = pooled;
		stashAddPointer(sub->tagTable, pooled, tag, false);
		eaPush(&sub->tags, tag);
	}
	tag->count++;
}

// A tag may be added several times in a frame, so the result can pass 100: 3 counts in 2 frames
// give 150. No frames give 0 instead of a division by zero.
static float infotrackPercent(int count, int frames)
{
	return frames ? (float)count * 100.0f / (float)frames : 0.0f;
}

void infotrackPrintTagCB(const InfoTrackerTag *tag, int frameTotal)
{
	if (!tag)
		return;
	printf_timed("Tag: %s, count: %d (%.2f%%)\n", tag->text, tag->count, (double)infotrackPercent(tag->count, frameTotal));
}

AUTO_COMMAND ACMD_EXTERN_C;
void infotrackPrint(const char *infotag)
{
	InfoTracker *t = infotrackFind(infotag);
	if (!t)
		return;
	printf_timed("Total frame count: %d\n", t->frameCount);
	// Walks from the newest subtracker to the oldest.
	for (int i = eaSize(&t->subtrackers) - 1; i >= 0; i--) {
		InfoSubtracker *sub = t->subtrackers[i];
		printf_timed("Subtracker %s, frame count: %d\n", sub->name, sub->frameCount);
		int n = eaSize(&sub->tags);
		// Sorts the subtracker's own array, lowest count first, so the most frequent tag is
		// printed last and the new order remains after the call. Tags with equal counts keep their
		// relative order.
		std::stable_sort(sub->tags, sub->tags + n,
			[](const InfoTrackerTag *a, const InfoTrackerTag *b) { return a->count < b->count; });
		for (int j = 0; j < n; j++)
			printf_timed("\nTag: %s, count: %d (%.2f%%)\n", sub->tags[j]->text, sub->tags[j]->count,
				(double)infotrackPercent(sub->tags[j]->count, sub->frameCount));
	}
}
