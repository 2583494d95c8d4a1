// The reporter's progress output (minimal; see ui.h).
#include "ui.h"

#include "reportertexts.h"
#include "timing.h"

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

void setStatusText(const char *) {}

bool startUiThread(void) { return false; }

void finishUi(bool) {}
