// The reporter's window under the porting layer: drawn through the layer's
// own dialog calls (user32.dll exports "TGDlg..."), run by the UI thread.
// The main thread only stores the message line, the time line and the
// percent and marks them changed; the UI thread applies them.
#pragma once

#include <stdint.h>

// The porting layer's texts of the window.
#define PORTING_TITLE "Veldane Error"
#define PORTING_INTRO                                                                                             \
	"Oops! Your Veldane Application has crashed. We're gathering information about the crash. Please help us " \
	"fix your issue by leaving this window open until it completes!"

// Main thread: the new message line, time line and percent.
void portingSetMessage(const char *text);
void portingSetTimeText(const char *text);
void portingSetPercent(int percent);

// The UI thread's loop under the porting layer: create, show (then set
// *ready), process until *closing (the "Close" button sets it), destroy. A
// missing call ends it at once.
void portingUiRun(volatile uint8_t *ready, volatile bool *closing);
// Tests: forgets the stored texts.
void portingUiResetForTest(void);
