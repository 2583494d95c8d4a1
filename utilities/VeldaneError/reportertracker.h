// The reporter's calls into the Razir Oderure client, gathered in one table
// whose defaults are the client's own calls (errortracker.h, the library's
// dump names and progress callback). Tests put in a fake tracker of their
// own.
#pragma once

#include <stddef.h>

struct ErrorData;

typedef void (*ReporterUploadStartFn)(size_t total);
typedef void (*ReporterUploadUpdateFn)(size_t done);
typedef void (*ReporterUploadTextFn)(size_t done, size_t total);

typedef struct ReporterTracker {
	// errorTrackerSendError: true when sent (or suppressed as a repeat).
	int (*sendError)(struct ErrorData *error);
	// The answer of the last report.
	int (*getDumpFlags)(void);
	int (*getUniqueID)(void);
	int (*getDumpIndex)(void); // -1 until known
	int (*getResponseCode)(void);
	const char *(*getResponseText)(void);
	// errorTrackerSendDump (which: 1 mini, 2 full); the result code.
	int (*sendDump)(const char *progressText, const char *description, int which);
	// errorTrackerSendMemoryDump (length with the terminating NUL).
	void (*sendMemoryDump)(int uniqueId, const char *text, int length);
	// errorTrackerSendGenericFile of kind "DumpAdditional" with an
	// ErrorAdditionalDumpFile (dump index, name).
	void (*sendAdditionalDumpFile)(int uniqueId, const char *path, int dumpIndex, const char *name);
	// errorTrackerSendGenericFile of kind "Xperf" with an ErrorXperfData.
	void (*sendXperfFile)(int uniqueId, const char *path, const char *fileName);
	// errorTrackerSendDumpDescriptionUpdate.
	void (*sendDescriptionUpdate)(const char *description);
	// errorTrackerSetProgressCallbacks and the progress-text callback.
	void (*setProgressCallbacks)(ReporterUploadStartFn start, ReporterUploadUpdateFn update, ReporterUploadTextFn text);
	// The library's fixed dump names (superassertSetMiniDumpName and
	// superassertSetFullDumpName); null or "" clears one.
	void (*setDumpNames)(const char *mini, const char *full);
} ReporterTracker;

extern ReporterTracker gReporterTracker;
// The table's defaults (tests restore them).
ReporterTracker reporterTrackerDefaults(void);

// setErrorTracker: the Razir Oderure host of this run ("" or null keeps the
// current one); reporterTrackerHost is the host in use.
void reporterSetErrorTracker(const char *host);
const char *reporterTrackerHost(void);
