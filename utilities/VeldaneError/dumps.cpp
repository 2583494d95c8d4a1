// Dumps, their uploads and cleanup (see dumps.h).
#include "dumps.h"

#include <string.h>

#include "reporteroptions.h"
#include "MachineMonitorSupport.h"
#include "estring.h"
#include "faststring.h"
#include "fileutil.h"
#include "harvest.h"
#include "quickprintf.h"
#include "reportertexts.h"
#include "reportertracker.h"
#include "throttle.h"
#include "timing.h"
#include "ui.h"
#include "utf8wrappers.h"
#include "winesupport.h"

char gMiniDumpName[260];
char gFullDumpName[260];
int gDumpsRequested;
// Bits are added by writeDumps after a dump succeeds and decide what sendDiagnostics uploads.
int gDumpsWrittenBits;
volatile bool gUploading;

void dumpsResetForTest(void)
{
	gMiniDumpName[0] = gFullDumpName[0] = 0;
	gDumpsRequested = gDumpsWrittenBits = 0;
	gDumpsBeingWritten = false;
	gDumpsWritten = false;
	gUploading = false;
}

static bool productionServerMode(void) { return gReportMode == REPORT_MODE_PRODUCTION_SERVER; }

// A translated format filled in.
static void logLinef(void (*log)(const char *), const char *format, const char *arg)
{
	char text[1024];
	// The translated text itself serves as the format, so each translation must keep exactly the
	// one %s.
	quick_sprintf(text, sizeof(text), reporterText(format), arg);
	log(text);
}

// Builds the name into buf and returns false when it does not fit. In the production-server mode a
// mini dump of server.exe may be named "c:\dumps\server.exe.T700000000.ET42.mdmp", with the
// seconds since 2000 and the report's id.
bool makeDumpFileName(int which, char *buf, int size)
{
	if (!buf || size < 1)
		return false;
	buf[0] = 0;
	const char *ext = which == DUMP_FULL ? "dmp" : "mdmp";
	if (productionServerMode()) {
		int n = quick_sprintf(buf, size, "%s\\%s.T%d.ET%d.%s", gDumpDir, harvestProcessBaseName(),
			(int)timeSecondsSince2000(), gReporterTracker.getUniqueID(), ext);
		return n > 0 && n < size;
	}
	char *dir = NULL;
	if (!GetEnvironmentVariable_UTF8("temp", &dir) || !dir || !dir[0])
		estrCopy2(&dir, ".");
	char *name = NULL;
	// With 0 as the number, Windows picks an unused name and creates the empty file at once, so a
	// file exists on disk even if the dump itself fails later.
	UINT got = GetTempFileName_UTF8(dir, ext, 0, &name);
	bool ok = got && name && (int)strlen(name) < size;
	if (ok)
		strcpy(buf, name);
	estrDestroy(&name);
	estrDestroy(&dir);
	return ok;
}

// The function is looked up at run time, and its structure pointers are declared as void pointers
// so that no debug-help header is needed.
typedef BOOL(WINAPI *MiniDumpWriteDumpFn)(HANDLE, DWORD, HANDLE, DWORD, void *, void *, void *);

// MINIDUMP_EXCEPTION_INFORMATION, packed as the debug-help library reads it.
#pragma pack(push, 4)
typedef struct DumpExceptionInfo {
	DWORD ThreadId;
	DWORD ExceptionPointers;
	BOOL ClientPointers;
} DumpExceptionInfo;
#pragma pack(pop)
// Three 4-byte fields give 12. The pointer field is a DWORD, which fits only a 32-bit build; in a
// 64-bit one the library would expect an 8-byte pointer there.
static_assert(sizeof(DumpExceptionInfo) == 12, "MINIDUMP_EXCEPTION_INFORMATION is 12 bytes");

// Uses gWqThreadId, gWqProcessId and gExceptionInfoAddress besides its parameters, so the command
// line and the argument block must have been read before.
bool writeDump(HANDLE process, int which, const char *fileName)
{
	HMODULE dbghelp = LoadLibrary_UTF8("dbghelp.dll");
	if (!dbghelp)
		dbghelp = LoadLibrary_UTF8("imagehlp.dll");
	if (!dbghelp)
		return false;
	MiniDumpWriteDumpFn writer = (MiniDumpWriteDumpFn)(void *)GetProcAddress(dbghelp, "MiniDumpWriteDump");
	if (!writer) {
		FreeLibrary(dbghelp);
		return false;
	}
	// The exception address comes from the argument block and lies in the failing process; TRUE
	// tells the library to read it there and not in this process.
	DumpExceptionInfo info = {(DWORD)gWqThreadId, gExceptionInfoAddress, TRUE};
	makeDirectoriesForFile(fileName);
	// CREATE_ALWAYS is needed because a temporary name already has its empty file; CREATE_NEW
	// would fail on it.
	HANDLE file = CreateFile_UTF8(fileName, GENERIC_READ | GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
	if (file == INVALID_HANDLE_VALUE) {
		// No file, no dump: it must not count as written.
		char text[64];
		quick_sprintf(text, sizeof(text), reporterText("Error Writing Dump: 0x%08X"), (unsigned)GetLastError());
		logError(text);
		return false;
	}
	// Without an exception address, as for a process that did not crash, the dump is written with
	// no exception information instead of a pointer to address 0.
	BOOL ok = writer(process, (DWORD)gWqProcessId, file, which == DUMP_FULL ? DUMP_KIND_FULL : DUMP_KIND_MINI,
		gExceptionInfoAddress ? &info : NULL, NULL, NULL);
	if (!ok) {
		char text[64];
		quick_sprintf(text, sizeof(text), reporterText("Error Writing Dump: 0x%08X"), (unsigned)GetLastError());
		logError(text);
		CloseHandle(file);
		return false;
	}
	CloseHandle(file);
	if (productionServerMode())
		logLinef(logDetail, "Wrote: %s", fileName);
	return true;
}

// Writes one file for each requested kind and records the successes. It must run before
// terminateCrashedProcess, which sets gProcessDone and makes this function give up.
bool writeDumps(HANDLE process, int extra)
{
	if (gProcessDone) {
		logLine("Skipping dump writes, process is gone...");
		return false;
	}
	gDumpsBeingWritten = true;
	// The mask keeps the two dump bits of the tracker's flags: flags 0x102 with extra DUMP_MINI
	// give (2 | 1) & 3 = 3, so both dumps.
	gDumpsRequested = ((gReporterTracker.getDumpFlags() & 3) | extra) & (DUMP_MINI | DUMP_FULL);
	if (productionServerMode())
		gDumpsRequested = DUMP_MINI | DUMP_FULL;
	if (gDumpsRequested)
		logHeading("Preparing Diagnostic Information...");
	// Counting up works because the two kinds are 1 and 2; a third kind with the value 4 would
	// make this loop stop at the combination 3 too.
	for (int which = DUMP_MINI; which <= DUMP_FULL; which++) {
		if (!(gDumpsRequested & which))
			continue;
		char *name = which == DUMP_MINI ? gMiniDumpName : gFullDumpName;
		logLine(which == DUMP_MINI ? "Writing Mini Dump..." : "Writing Full Dump...");
		if (!makeDumpFileName(which, name, sizeof(gMiniDumpName))) {
			// An empty name keeps the cleanup away from this entry, and the bit that stays unset
			// makes the function return false.
			name[0] = 0;
			continue;
		}
		gReporterTracker.setDumpNames(gMiniDumpName, gFullDumpName);
		if (writeDump(process, which, name))
			gDumpsWrittenBits |= which;
	}
	// programmerAction refuses choices while this flag is set, and on machines that are not a
	// programmer's also until gDumpsWritten is set.
	gDumpsBeingWritten = false;
	gDumpsWritten = true;
	// With nothing requested and nothing written this is 0 == 0, so true.
	return gDumpsWrittenBits == gDumpsRequested;
}

// ---- uploads -----------------------------------------------------------------------

const char *dumpResultText(int code)
{
	// The result code of sendDump is the index, so the order is fixed: 0 is "Success", 5 is "No
	// dump file on disk", and 11 is already past the end.
	static const char *const texts[] = {"Success", "Recursive failure", "Connect timeout", "Nothing to send",
		"Deflate init", "No dump file on disk", "Cannot open dump file", "Send cancelled", "Link dropped",
		"Deflate error during send", "No receipt"};
	if (code >= 0 && code < (int)(sizeof(texts) / sizeof(texts[0])))
		return reporterText(texts[code]);
	return reporterText("Unknown failure");
}

void showUploadProgress(size_t done, size_t total)
{
	char text[512];
	quick_sprintf(text, sizeof(text), reporterText("Sending: %Iu / %Iu bytes"), done, total);
	setStatusText(text);
}

bool sendOneDump(const char *progressText, const char *description, int which)
{
	// A dump the tracker did not ask for counts as a success without an upload; this happens in
	// production-server mode, where both kinds are written regardless.
	if (!(gReporterTracker.getDumpFlags() & which))
		return true;
	int result = gReporterTracker.sendDump(progressText, description, which);
	if (result) {
		logLinef(logError, "Dump send FAILED: %s", dumpResultText(result));
		return false;
	}
	logLine("Dump send succeeded.");
	return true;
}

// Compares the path with the executable's folder plus "crash/". For "C:\g\x.exe" the file
// "c:\G\crash\a.txt" passes, since case and slash direction do not matter, while
// "C:\g\crash\..\a.txt" fails because a slash is left after the folder.
bool portingLayerCrashFileAllowed(const char *exePath, const char *path)
{
	if (!exePath || !path)
		return false;
	char dir[MAX_PATH + 16], file[MAX_PATH + 16];
	if (strlen(exePath) >= MAX_PATH || strlen(path) >= MAX_PATH)
		return false;
	strcpy(dir, exePath);
	strcpy(file, path);
	pathForwardSlashes(dir);
	pathForwardSlashes(file);
	char *slash = strrchr(dir, '/');
	if (!slash)
		return false;
	// The executable path has at most 259 characters, so the folder and its null fit in the 16
	// extra bytes of the buffer.
	strcpy(slash + 1, "crash/");
	size_t n = strlen(dir);
	// The length test refuses the folder itself, which would leave an empty file name.
	if (strlen(file) <= n || fast_strnicmp(file, dir, n))
		return false;
	// A bare file name inside the folder: no sub-folders, no way out.
	const char *rest = file + n;
	return !strchr(rest, '/') && !strchr(rest, ':') && strcmp(rest, ".") && strcmp(rest, "..");
}

static void sendPortingLayerFiles(void)
{
	static const struct {
		const char *fact;
		const char *name;
	} files[] = {{"macreport", "TransgamingReport.txt"}, {"macinfo", "Transgaming.dmp"},
		{"macvmmap", "TransgamingVMMap.txt"}};
	int index = gReporterTracker.getDumpIndex();
	// Without a dump index there is nothing to file these under, so they stay on disk.
	if (index == -1)
		return;
	for (const auto &f : files) {
		const char *path = harvestGetString(f.fact, NULL);
		if (!path || GetFileAttributes_UTF8(path) == INVALID_FILE_ATTRIBUTES)
			continue;
		// A forged block must not make the reporter upload or delete any file.
		if (!portingLayerCrashFileAllowed(gHarvestProcessName, path)) {
			logLinef(logError, "Refused crash file outside the crash folder: %s", path);
			continue;
		}
		gReporterTracker.sendAdditionalDumpFile(gReporterTracker.getUniqueID(), path, index, f.name);
		fileForceRemove(path);
	}
}

// Needs the bits set by writeDumps and must finish before cleanUpDumps removes the files.
// gUploading is set for the whole of the sending and cleared on the single way out after it.
bool sendDiagnostics(void)
{
	if (gDontSendDumps)
		return true;
	bool result = true;
	gUploading = true;
	logHeading("Sending Diagnostic Information...");
	const char *memory = harvestGetString("memorydump", "");
	if (memory[0]) {
		logLine("Sending Memory Dump...");
		bool monitored = isMachineMonitorRunning();
		if (monitored)
			MachineMonitor_SendStatusf("(PID %d) Sending memory dump.", gWqProcessId);
		// The added 1 sends the terminating null along with the text.
		gReporterTracker.sendMemoryDump(gReporterTracker.getUniqueID(), memory, (int)strlen(memory) + 1);
		if (monitored)
			MachineMonitor_SendStatusf("(PID %d) Memory dump send complete.", gWqProcessId);
	}
	gReporterTracker.setProgressCallbacks(throttleStart, throttleUpdate, showUploadProgress);
	static const struct {
		int which;
		const char *line, *sending, *complete, *failed;
	} kinds[] = {
		{DUMP_MINI, "Sending Mini Dump...", "(PID %d) Sending mini dump.", "(PID %d) Mini dump send complete.",
			"(PID %d) Mini dump send failed."},
		{DUMP_FULL, "Sending Full Dump...", "(PID %d) Sending full dump.", "(PID %d) Full dump send complete.",
			"(PID %d) Full dump send failed."},
	};
	bool attempted = false;
	for (const auto &k : kinds) {
		// A requested dump that was not written is passed over here without a failure; writeDumps
		// has already reported it through its own result.
		if (!(gDumpsWrittenBits & k.which))
			continue;
		attempted = true;
		logLine(k.line);
		MachineMonitor_SendStatusf(k.sending, gWqProcessId);
		if (sendOneDump(harvestGetString("assertbuf", ""), "--", k.which)) {
			MachineMonitor_SendStatusf(k.complete, gWqProcessId);
		} else {
			MachineMonitor_SendStatusf(k.failed, gWqProcessId);
			result = false;
		}
		showProgress(0, 100, 1);
	}
	if (IsUsingCider())
		sendPortingLayerFiles();
	// The uploads are over, so the tracker forgets the names; the global names stay, because
	// cleanUpDumps still needs them.
	gReporterTracker.setDumpNames(NULL, NULL);
	setStatusText("");
	gUploading = false;
	if (attempted)
		MachineMonitor_SendDumpsDonef(result, "(PID %d) All dump sending complete.", gWqProcessId);
	return result;
}

// ---- cleanup -------------------------------------------------------------------------

void cleanUpDumps(bool keep)
{
	logHeading("Cleaning up...");
	// On a production server the files in the dump directory are the copies to keep, so nothing is
	// deleted.
	if (productionServerMode())
		return;
	if (keep) {
		// The report never reached the Razir Oderure: the dumps are the only
		// evidence left, so they stay where they are.
		if (gMiniDumpName[0] && (gDumpsWrittenBits & DUMP_MINI))
			logLinef(logLine, "Mini Dump kept: %s", gMiniDumpName);
		if (gFullDumpName[0] && (gDumpsWrittenBits & DUMP_FULL))
			logLinef(logLine, "Full Dump kept: %s", gFullDumpName);
		return;
	}
	// The name is tested and not the written bit, so the file left by a failed dump is deleted
	// too.
	if (gMiniDumpName[0]) {
		logLine("Deleting Mini Dump...");
		DeleteFile_UTF8(gMiniDumpName);
	}
	if (gFullDumpName[0]) {
		logLine("Deleting Full Dump...");
		DeleteFile_UTF8(gFullDumpName);
	}
}
