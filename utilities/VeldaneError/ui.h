// The reporter's progress output and its UI thread.
//
// minimal: the progress window, the UI thread and the end-of-run rules come
// with the window work; until then every log line goes to standard output,
// translated, as it does without windows, the UI thread is not started and
// finishUi does nothing.
#pragma once

// Log lines in the five styles (the text translated through the user texts).
void logHeading(const char *text);
void logLine(const char *text);
void logDetail(const char *text);
void logHighlight(const char *text);
void logError(const char *text);
// The status line.
void setStatusText(const char *text);
// The progress bar (0 to 100) and the remaining-time line of the progress
// window; the porting layer's progress window takes both at once.
void setProgressPosition(int percent);
void setTimeText(const char *text);
void portingLayerProgress(int percent, const char *text);
// What the window shows (minimal: the last values set).
const char *uiStatusText(void);
int uiProgressPosition(void);
const char *uiTimeText(void);

// Starts the UI thread (Part of the window work); true when it started.
bool startUiThread(void);
// End of the run: closes the windows or waits until the user closes them.
void finishUi(bool succeeded);

// The windows of the crash report (minimal: nothing to show yet; no window
// ever waits for a description).
void uiShowModeWindows(int reportMode);
void uiCloseWindows(void);
void uiCloseWindowsIfDone(void);
void uiShowFatalErrorBox(const char *text);
void uiUpdateAnswer(int uniqueId, const char *responseText);
void uiCancelBecomesClose(void);
void uiDisableExplainButton(void);
enum { UI_DESCRIPTION_NONE, UI_DESCRIPTION_SUBMITTED, UI_DESCRIPTION_CANCELLED };
// Waits for the description dialog; the description (empty when cancelled).
int uiWaitForDescription(char *description, int size);
// The library tick of the upload progress module, kept running during
// uploads through the machine monitor.
void uploadProgressStartTick(void);
// A line of the reporter's log file "c:\VeldaneError.log".
void reporterLogToFile(const char *line);
// Where the log file is (tests point it elsewhere).
extern char gReporterLogFile[260];

// Receives every log line instead of standard output (tests; null: none).
typedef void (*ReporterLogHook)(int style, const char *text);
void reporterSetLogHook(ReporterLogHook hook);
enum { LOG_HEADING, LOG_LINE, LOG_DETAIL, LOG_HIGHLIGHT, LOG_ERROR };
