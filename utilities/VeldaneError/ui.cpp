// The reporter's progress output (minimal; see ui.h).
#include "ui.h"

#include "errorprogressdlg.h"
#include "reportertexts.h"
#include "timing.h"
#include "utf8wrappers.h"

#include <windows.h>

#include <string.h>

static ReporterLogHook sLogHook;

void reporterSetLogHook(ReporterLogHook hook) { sLogHook = hook; }

static void logStyled(int style, const char *text)
{
	const char *shown = reporterText(text ? text : "");
	if (sLogHook)
		sLogHook(style, shown);
	else
		printf_timed("%s\n", shown);
}

void logHeading(const char *text) { logStyled(LOG_HEADING, text); }

void logLine(const char *text) { logStyled(LOG_LINE, text); }

void logDetail(const char *text) { logStyled(LOG_DETAIL, text); }

void logHighlight(const char *text) { logStyled(LOG_HIGHLIGHT, text); }

void logError(const char *text) { logStyled(LOG_ERROR, text); }

static char sStatus[512];
static int sProgress;
static char sTimeText[128];

static void copyText(char *to, size_t size, const char *text)
{
	strncpy(to, text ? reporterText(text) : "", size - 1);
	to[size - 1] = 0;
}

void setStatusText(const char *text) { copyText(sStatus, sizeof(sStatus), text); }

void setProgressPosition(int percent) { sProgress = percent < 0 ? 0 : percent > 100 ? 100 : percent; }

void setTimeText(const char *text) { copyText(sTimeText, sizeof(sTimeText), text); }

void portingLayerProgress(int percent, const char *text)
{
	setProgressPosition(percent);
	setTimeText(text);
}

const char *uiStatusText(void) { return sStatus; }

int uiProgressPosition(void) { return sProgress; }

const char *uiTimeText(void) { return sTimeText; }

bool startUiThread(void) { return false; }

void finishUi(bool) {}

void uiShowModeWindows(int) {}

void uiCloseWindows(void) {}

void uiCloseWindowsIfDone(void) {}

void uiShowFatalErrorBox(const char *) {}

void uiUpdateAnswer(int, const char *) {}

void uiCancelBecomesClose(void) {}

void uiDisableExplainButton(void) {}

int uiWaitForDescription(char *description, int size)
{
	if (description && size > 0)
		description[0] = 0;
	return UI_DESCRIPTION_NONE;
}

void uploadProgressStartTick(void) { errorProgressDlgStartTick(); }

char gReporterLogFile[260] = "c:\\VeldaneError.log";

void reporterLogToFile(const char *line)
{
	HANDLE f = CreateFile_UTF8(gReporterLogFile, FILE_APPEND_DATA, FILE_SHARE_READ, NULL, OPEN_ALWAYS,
		FILE_ATTRIBUTE_NORMAL, NULL);
	if (f == INVALID_HANDLE_VALUE)
		return;
	DWORD written;
	WriteFile(f, line, (DWORD)strlen(line), &written, NULL);
	WriteFile(f, "\r\n", 2, &written, NULL);
	CloseHandle(f);
}
