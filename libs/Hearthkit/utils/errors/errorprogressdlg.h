// The dump upload's progress: one replaceable progress callback, the cancel
// flags the upload polls, a default progress window "Sending Dump, please
// wait..." and the library tick that keeps running while an upload blocks
// its caller.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*ErrorProgressCallback)(size_t done, size_t total);

// Set by the user (the window's Cancel or Enter) or by code to stop the
// upload at its next check.
extern volatile uint8_t CancelDump;

// Sets the progress callback (null: none).
void errorProgressDlgSetCallback(ErrorProgressCallback callback);
// Makes the window's own update the progress callback, which enables the
// window.
void errorProgressDlgUseDialog(void);
// Whether the window's update is the progress callback.
int errorProgressDlgInUse(void);
// Calls the progress callback; the upload calls it after each piece.
void errorProgressDlgReport(size_t done, size_t total);
void errorProgressDlgCancel(void);
int errorProgressDlgIsCancelled(void);
int errorProgressDlgCancelledByUser(void);
// Clears both cancel flags (an upload starts clean).
void errorProgressDlgClearCancel(void);
// Nothing unless the window is in use; keeps the text (not owned); creates
// the window when there is none.
void errorProgressDlgCreate(const char *crashInfo);
void errorProgressDlgDestroy(void);
// The window (null when there is none) and its status text.
void *errorProgressDlgWindow(void);
const char *errorProgressDlgStatusText(void);
// The bar's position (0..100).
int errorProgressDlgBarPos(void);
void errorProgressDlgStartTick(void);
// With the tick on, runs the library's per-frame tick; with the window in
// use, dispatches the thread's pending window messages.
void errorProgressDlgPump(void);

#ifdef __cplusplus
}
#endif
