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

// Starts the UI thread (Part of the window work); true when it started.
bool startUiThread(void);
// End of the run: closes the windows or waits until the user closes them.
void finishUi(bool succeeded);

// Receives every log line instead of standard output (tests; null: none).
typedef void (*ReporterLogHook)(int style, const char *text);
void reporterSetLogHook(ReporterLogHook hook);
enum { LOG_HEADING, LOG_LINE, LOG_DETAIL, LOG_HIGHLIGHT, LOG_ERROR };
