// Bin-file bookkeeping: the make-bins mode, the target platform and the
// table of bin files touched during a make-bins run (the touched-files file
// and the deletion of untouched bins are in bintouchedfiles.h).
#pragma once

#include <stdint.h>

#include "latelink.h"

#ifdef __cplusplus
extern "C" {
#endif

// Stores the mode value; the make-bins switch is on while it is non-zero.
void binSetMakeBinsMode(int value);
int binGetMakeBinsMode(void);
// Whether this run builds the binary data files (the make-bins switch).
int binIsMakeBinsMode(void);
// The second make-bins setting, stored beside the mode.
void binSetMakeBinsOption(int value);
int binGetMakeBinsOption(void);

// Platforms bin files are made for.
enum { BINPLATFORM_PC = 1, BINPLATFORM_XBONE = 3, BINPLATFORM_PS4 = 4 };
// "PC", "XBone" or "PS4" (any case) sets the target platform; any other text
// is reported ("makeBinsPlatform: Unknown platform %s\n") and changes nothing.
void makeBinsPlatform(const char *pchPlatform);
int binGetMakeBinsPlatform(void);
void binSetMakeBinsPlatformForTest(int platform);

// In make-bins mode records a touched bin file: leading '/' and '\' dropped,
// the rest pooled into the touched table (made on first use together with
// the start time). Safe from any thread.
void binRecordTouchedFile(const char *path);
// Asked first by binNotifyTouchedOutputFile: true when a bin-making tool of
// the program took the path over. Default: false.
LATELINK bool binNotifyTouchedOutputFile_Multiplexed(const char *path);
// The struct file loader tells here of every bin file it reads or writes: in
// a make-bins run the override is asked first (its true is returned),
// otherwise the path is recorded (binRecordTouchedFile) and false returned.
bool binNotifyTouchedOutputFile(const char *path);
// Whether the relative path (leading slashes dropped) was recorded.
int binIsTouchedFile(const char *path);
int binTouchedFileCount(void);
// The touched paths in table order (an EArray of pooled texts the caller
// frees with eaDestroy).
const char **binTouchedFilesCopy(void);
// The start time (seconds since 2000) kept with the table; 0 without one.
uint32_t binTouchedStartTime(void);
void binSetTouchedStartTime(uint32_t seconds);
// Destroys the touched table (the start time goes with it).
void binClearTouchedFiles(void);

// Set: binDeleteUntouchedFiles deletes nothing.
extern int binLeaveUntouchedFiles;

// The name-space filter of the deletion (null or empty: none); the text is
// pooled.
void binSetNameSpaceFilter(const char *nameSpace);
const char *binGetNameSpaceFilter(void);

#ifdef __cplusplus
}
#endif
