// The monitors: their list (built on first use, guarded by
// "multimonCritSec"), the primary one, the monitors a window covers, and the
// monitor name read from its EDID block.
#pragma once

#include <stdint.h>

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MultiMonRecord {
	MONITORINFOEXW info;
	HMONITOR monitor;
	char detectedName[64];
} MultiMonRecord;

void multimonInit(void);
// Drops the list (rebuilt on next use); the primary index becomes 0.
void multimonReset(void);
int multimonCount(void);
// The monitor's MONITORINFOEXW; the index is clamped to 0 .. count - 1.
void multimonGetInfo(int index, MONITORINFOEXW *out);
// The record itself (clamped the same way), null without monitors.
MultiMonRecord *multimonGetRecord(int index);
int multimonFindByHandle(HMONITOR monitor); // -1 when unknown
int multimonGetPrimaryIndex(void);
// The monitors the window's device context covers, matched by the top-left
// corner of their rectangles; at most max indices; returns the count.
int multimonIndicesForWindow(HWND window, int *indices, int max);

// Finds the attached display device of the record's monitor and reads the
// name from the monitor's EDID; true when such a device was found.
int monitorDetectName(MultiMonRecord *record);
// The name descriptor (tag 252) of a 128-byte EDID block into the record's
// detectedName as "%s %d:%d" (name, width and height in cm); 1 when the
// block had one, 0 (the name untouched) otherwise.
int edidReadMonitorName(MultiMonRecord *record, const uint8_t *edid, int size);
// The three letters of the manufacturer id (EDID bytes 8 and 9 read as a
// little-endian word) into out (4 bytes).
void edidManufacturerId(uint16_t vendorWord, char out[4]);

#ifdef __cplusplus
}
#endif
