// InfoTracker: named trackers that count, per frame and per frame type
// (subtracker), how often each tag occurs; driven by console commands and
// printed as a table. Names and tag texts are pooled in the string cache.
// Nothing of it is ever freed; used from the thread that runs commands.
#pragma once

#include <stdint.h>

#include "stashtable.h"

#ifdef __cplusplus
extern "C" {
#endif



typedef struct InfoTrackerTag {
	const char *text;     // pooled
	int32_t count;
} InfoTrackerTag;

typedef struct InfoSubtracker {
	StashTable tagTable;          // text -> tag
	InfoTrackerTag **tags;        // EArray, creation order
	int32_t frameCount;
	const char *name;             // pooled
} InfoSubtracker;

typedef struct InfoTracker {
	StashTable subtrackerTable;   // name -> subtracker
	InfoSubtracker **subtrackers; // EArray, creation order
	InfoSubtracker *current;
	int32_t frameCount;
	const char *name;             // pooled
} InfoTracker;

void infotrackStartFrameInternal(const char *infotag, const char *subtype);
void infotrackEndFrameInternal(const char *infotag);
void infotrackPrint(const char *infotag);
// Counts the formatted tag in the tracker's current subtracker (nothing
// without one).
void infotrackAddTag(const char *infotag, const char *format, ...);
// "Tag: %s, count: %d (%.2f%%)\n" for one tag against frameTotal frames.
void infotrackPrintTagCB(const InfoTrackerTag *tag, int frameTotal);
// The tracker of that name, or null.
InfoTracker *infotrackFind(const char *infotag);

#ifdef __cplusplus
}
#endif
