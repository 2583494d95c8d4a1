// Process and system utilities.
#include <winsock2.h>

#include "sysutil.h"

#include <windows.h>
#include <wine/exception.h>

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "alerts.h"
#include "AppLocale.h"
#include "error.h"
#include "errortracker.h"
#include "file.h"
#include "GlobalTypes.h"
#include "loadprint.h"
#include "utils.h"
#include "mathutil.h"
#include "osutil.h"
#include "process_util.h"
#include "RegistryReader.h"
#include "stackwalk.h"
#include "sharedmemory.h"
#include "stashtable.h"
#include "superassert.h"
#include "autorun.h"
#include "estring.h"
#include "fileutil.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "stringutil.h"
#include "ThreadManager.h"
#include "timedcallback.h"
#include "threadutil.h"
#include "timing.h"
#include "utf8.h"
#include "utf8wrappers.h"
#include "winutil.h"

#include <shlobj.h> // after the headers that name a parameter "small"

// Gathers the process and system helpers of a Windows program: waiting for a debugger at start-up,
// executable path and version text, shell and shortcut calls, disk-space watching, clipboard and
// console access, retried file mappings, DLL preloading and trace capture. Many results are cached
// in static buffers, so a returned string can change or die with a later call. Work that must
// outlive its caller, such as a disk alert callback or the sending of a trace, goes through
// TimedCallback_Run with a heap record. Replaceable function pointers stand in front of several
// system calls and clocks, and a null pointer selects the real one.
AUTO_MEMBUDGET("EngineMisc");

// ---- Start-up: waiting for a debugger ------------------------------------------------

volatile int gWaitingForDebugger;
static WaitForDebuggerHooks sDebuggerHooks;

// The hooks are copied by value, so the caller's structure may go away afterwards. Passing null
// clears every entry and brings the real system functions back; a single null entry does the same
// for that function alone.
void waitForDebuggerSetHooksForTest(const WaitForDebuggerHooks *hooks)
{
	if (hooks)
		sDebuggerHooks = *hooks;
	else
		ZeroMemory(&sDebuggerHooks, sizeof(sDebuggerHooks));
}

static void debuggerSleep(DWORD ms)
{
	if (sDebuggerHooks.sleep)
		sDebuggerHooks.sleep(ms);
	else
		Sleep(ms);
}

// Blocks without a time limit, polling about once per millisecond until a debugger is present. The
// optional break happens on the calling thread, so the debugger stops inside this call.
void waitForDebuggerAttach(int breakIntoDebugger)
{
	gWaitingForDebugger = 1;
	for (;;) {
		BOOL present = sDebuggerHooks.isDebuggerPresent ? sDebuggerHooks.isDebuggerPresent() : IsDebuggerPresent();
		if (present)
			break;
		// The carriage return without a line feed makes each message overwrite the last one
		// instead of scrolling the console.
		printf_timed("WAITING FOR DEBUGGER!\r");
		debuggerSleep(1);
	}
	debuggerSleep(1);
	if (breakIntoDebugger) {
		if (sDebuggerHooks.breakIntoDebugger)
			sDebuggerHooks.breakIntoDebugger();
		else
			DebugBreak();
	}
}

// Takes either one raw command line or an argc/argv pair, not both. The registry is read first and
// the switches can only add to it: a nonzero registry value waits, and 2 also breaks. It works by
// plain substring search because it runs before the command line is parsed.
void waitForDebuggerIfRequested(const char *cmdLine, int argc, char **argv)
{
	int wait = 0, brk = 0;
	if (cmdLine)
		assert(!argc && !argv);
	int fromRegistry = regReadWaitForDebugger();
	if (fromRegistry) {
		wait = 1;
		brk = fromRegistry == 2;
	}
	if (cmdLine) {
		// WaitForDebugger is a prefix of WaitForDebugger_Break, so the longer switch also
		// satisfies this test and sets both flags.
		if (strFindNoCase(cmdLine, "WaitForDebugger")) {
			wait = 1;
			if (strFindNoCase(cmdLine, "WaitForDebugger_Break"))
				brk = 1;
		}
	} else {
		// Starts at 1 to pass over the program name. The loop ends early only at the break switch,
		// since after a plain wait switch a later argument can still ask for the break.
		for (int i = 1; argv && i < argc; i++) {
			if (!argv[i])
				continue;
			if (strFindNoCase(argv[i], "WaitForDebugger"))
				wait = 1;
			if (wait && strFindNoCase(argv[i], "WaitForDebugger_Break")) {
				brk = 1;
				break;
			}
		}
	}
	if (wait)
		waitForDebuggerAttach(brk);
	// Runs on every path, whether or not a wait was requested, and after the wait, so a debugger
	// that was waited for is already attached when the decision is made.
	sharedMemoryDecideDefault();
}

// The switches' work is done above, before the command line is parsed; the
// commands only make the parser accept them.
AUTO_COMMAND ACMD_COMMANDLINE ACMD_HIDDEN ACMD_ACCESSLEVEL(0);
void WaitForDebugger(void)
{
}

AUTO_COMMAND ACMD_COMMANDLINE ACMD_HIDDEN ACMD_ACCESSLEVEL(0);
void WaitForDebugger_Break(void)
{
}

// ---- The executable ---------------------------------------------------------------------

const char *getExecutableName(void)
{
	// Filled once and then shared by all callers, who must not write to it. A path of 260 bytes or
	// more does not fit with its terminator and is not stored, which leaves the empty string.
	static char sExecutableName[260];
	static volatile int32_t sGuard;
	if (onceGuardBegin(&sGuard)) {
		char *name = NULL;
		GetModuleFileName_UTF8(NULL, &name);
		// The simplified form: separators, "." and ".." folded and each
		// component in the case it has on the disk.
		if (name && strlen(name) < sizeof(sExecutableName))
			fileSimplifyPath(name, sExecutableName, (int)sizeof(sExecutableName), NULL);
		estrDestroy(&name);
		onceGuardEnd(&sGuard);
	}
	return sExecutableName;
}

// The buffer must hold 260 bytes, since the whole executable path is copied in before the file
// name is cut off. The result uses forward slashes and is the caller's own buffer.
char *getExecutableDir(char *buf)
{
	const char *name = getExecutableName();
	size_t n = strlen(name);
	memcpy(buf, name, n + 1);
	getDirectoryName(buf);
	pathForwardSlashes(buf);
	return buf;
}

// Returns the drive and first folder with a closing backslash, cached after the first success. For
// an executable in C:/games/bin the second backslash is the one after "games", so the text is cut
// to C:\games\. With fewer than two separators the directory is kept whole and only given its
// closing backslash.
const char *getExecutableTopDir(void)
{
	static char sTopDir[260];
	if (!sTopDir[0]) {
		char dir[260];
		getExecutableDir(dir);
		pathBackSlashes(dir);
		char *first = strchr(dir, '\\');
		char *second = first ? strchr(first + 1, '\\') : NULL;
		if (second)
			second[1] = 0;
		else if (dir[0] && dir[strlen(dir) - 1] != '\\')
			strcatf(dir, sizeof(dir), "\\");
		strncpyTruncate(sTopDir, dir, sizeof(sTopDir));
	}
	return sTopDir;
}

const char *getExecutableTopDirName(void)
{
	static char sTopDirName[260];
	if (!sTopDirName[0]) {
		char dir[260];
		strncpyTruncate(dir, getExecutableTopDir(), sizeof(dir));
		pathForwardSlashes(dir);
		size_t n = strlen(dir);
		while (n && dir[n - 1] == '/')
			dir[--n] = 0;
		char *slash = strrchr(dir, '/');
		strncpyTruncate(sTopDirName, slash ? slash + 1 : dir, sizeof(sTopDirName));
	}
	return sTopDirName;
}

// Returns null when the path is null or the file has no readable version resource. The text lives
// in one static buffer that the next call overwrites, so comparing two files needs a copy of the
// first result. A parts value outside 1 to 3 gives all four numbers.
const char *getFileVersionText(const char *path, int parts)
{
	static char sVersionText[128];
	DWORD handle = 0;
	DWORD size = path ? GetFileVersionInfoSize_UTF8(path, &handle) : 0;
	if (!size)
		return NULL;
	void *data = hkMalloc(size);
	BOOL result = GetFileVersionInfo_UTF8(path, handle, size, data);
	assert(result);
	VS_FIXEDFILEINFO *info = NULL;
	UINT infoLen = 0;
	if (!result || !VerQueryValueW(data, L"\\", (void **)&info, &infoLen) || !info || infoLen < sizeof(*info)) {
		hkFree(data);
		return NULL;
	}
	// Each 32-bit half packs two 16-bit numbers, the high word first. A dwFileVersionMS of
	// 0x0001000A gives a = 1 and b = 10, which prints as "1.10" for two parts. The numbers are
	// taken out before the block that info points into is freed.
	int a = HIWORD(info->dwFileVersionMS), b = LOWORD(info->dwFileVersionMS);
	int c = HIWORD(info->dwFileVersionLS), d = LOWORD(info->dwFileVersionLS);
	hkFree(data);
	switch (parts) {
	case 1: quick_sprintf(sVersionText, sizeof(sVersionText), "%i", a); break;
	case 2: quick_sprintf(sVersionText, sizeof(sVersionText), "%i.%i", a, b); break;
	case 3: quick_sprintf(sVersionText, sizeof(sVersionText), "%i.%i.%i", a, b, c); break;
	default: quick_sprintf(sVersionText, sizeof(sVersionText), "%i.%i.%i.%i", a, b, c, d); break;
	}
	return sVersionText;
}

const char *getExecutableVersion(int parts)
{
	return getFileVersionText(getExecutableName(), parts);
}

// Compares piece by piece as numbers, not as text, so "1.10" is greater than "1.9". When one
// version runs out first it counts as the lower, so "1.2" against "1.2.0" gives -1. A null version
// is treated as an empty one.
int versionCompare(const char *a, const char *b)
{
	// Tokenizing writes into the text, hence the local copies; each string has its own cursor
	// because the two are walked in step.
	char bufA[512], bufB[512];
	strncpyTruncate(bufA, a ? a : "", sizeof(bufA));
	strncpyTruncate(bufB, b ? b : "", sizeof(bufB));
	char *curA = NULL, *curB = NULL;
	char *pa = strTokWithCursor(bufA, ".", &curA);
	char *pb = strTokWithCursor(bufB, ".", &curB);
	while (pa || pb) {
		if (!pb)
			return 1;
		if (!pa)
			return -1;
		int va = atoi(pa), vb = atoi(pb);
		if (va != vb)
			return va > vb ? 1 : -1;
		pa = strTokWithCursor(NULL, ".", &curA);
		pb = strTokWithCursor(NULL, ".", &curB);
	}
	return 0;
}

// ---- Opening files and pages -----------------------------------------------------------

static ShellExecuteOverrideFn sShellExecuteOverride;

// Null removes the override and sends later calls to the system again.
void shellExecuteSetOverride(ShellExecuteOverrideFn fn)
{
	sShellExecuteOverride = fn;
}

// The override is bypassed while a superassert is in progress, so those calls reach the shell
// directly and do not depend on the override working at that moment.
HINSTANCE ShellExecuteWithOverride(HWND window, const char *operation, const char *file, const char *parameters,
	const char *directory, INT show)
{
	if (sShellExecuteOverride && !superassertInProgress())
		return sShellExecuteOverride(window, operation, file, parameters, directory, show);
	return ShellExecute_UTF8(window, operation, file, parameters, directory, show);
}

void shellOpenFile(const char *path)
{
	ShellExecuteWithOverride(nullptr, "open", path, nullptr, nullptr, SW_SHOW);
}

char gDocumentationHost[256];
AUTO_CMD_STRING(gDocumentationHost, DocumentationHost) ACMD_COMMENT("Host of the internal documentation server that openDocumentationPage opens pages on.");

// Does nothing but print a message until a host is configured. The topic is inserted into the
// address as given, without escaping, and a null topic becomes empty text.
void openDocumentationPage(const char *topic)
{
	if (!gDocumentationHost[0])
	{
		printf_timed("No documentation server is set (DocumentationHost); not opening %s\n", topic ? topic : "");
		return;
	}
	char url[1024];
	quick_sprintf(url, sizeof(url), "http://%s:8081/display/%s", gDocumentationHost, topic ? topic : "");
	shellOpenFile(url);
}

// ---- Shortcuts ------------------------------------------------------------------------------

namespace {

// Holds a converted string for the length of one call. A temporary such as Wide(arguments) lives
// to the end of the full expression, so its text stays valid during the method call it is passed
// to, but the pointer must not be kept. Null input gives an empty string.
struct Wide {
	WCHAR text[MAX_PATH * 2];
	explicit Wide(const char *utf8)
	{
		text[0] = 0;
		if (utf8)
			UTF8ToWideStrConvert(utf8, text, MAX_PATH * 2);
	}
};

} // namespace

// Builds the link through the shell's COM object and returns 1 only when the file was saved.
// Without a working directory the target's folder is used, and a target with no separator is
// refused because it names no folder. The .lnk ending is added when it is not there. A negative
// iconIndex leaves the icon unset.
int createShellShortcut(const char *target, const char *linkPath, int iconIndex, const char *workingDir,
	const char *arguments, const char *description)
{
	if (!target || !linkPath)
		return 0;
	char dir[260];
	if (workingDir)
		strncpyTruncate(dir, workingDir, sizeof(dir));
	else
	{
		strncpyTruncate(dir, target, sizeof(dir));
		if (!strchr(dir, '/') && !strchr(dir, '\\'))
			return 0; // no folder to start in
		getDirectoryName(dir);
	}
	char link[260];
	if (strEndsWith(linkPath, ".lnk"))
		strncpyTruncate(link, linkPath, sizeof(link));
	else
		quick_sprintf(link, sizeof(link), "%s.lnk", linkPath);

	// This can fail because the thread already runs COM in another mode, in which case the object
	// can still be created. The result is therefore not a reason to stop, only kept to decide
	// about CoUninitialize.
	HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
	int saved = 0;
	IShellLinkW *shellLink = nullptr;
	if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, (void **)&shellLink)))
	{
		Wide wTarget(target), wDir(dir);
		shellLink->SetPath(wTarget.text);
		shellLink->SetWorkingDirectory(wDir.text);
		shellLink->SetShowCmd(SW_SHOWNORMAL);
		if (iconIndex >= 0)
			shellLink->SetIconLocation(wTarget.text, iconIndex);
		if (arguments)
			shellLink->SetArguments(Wide(arguments).text);
		if (description)
			shellLink->SetDescription(Wide(description).text);
		IPersistFile *file = nullptr;
		if (SUCCEEDED(shellLink->QueryInterface(IID_IPersistFile, (void **)&file)))
		{
			saved = SUCCEEDED(file->Save(Wide(link).text, TRUE));
			file->Release();
		}
		shellLink->Release();
	}
	// Only a successful initialization may be balanced. S_FALSE, for a thread already initialized
	// in this mode, counts as success and needs its own CoUninitialize too.
	if (SUCCEEDED(init))
		CoUninitialize();
	return saved;
}

// ---- Free-space monitor -------------------------------------------------------------------------

int DisableFreeDiskSpaceCheck;
AUTO_CMD_INT(DisableFreeDiskSpaceCheck, DisableFreeDiskSpaceCheck) ACMD_FLAGS(0x2);

static DiskFreeSpaceFn sFreeSpaceSource;
static uint32_t (*sClock)(void);

void diskSpaceMonitorSetSourceForTest(DiskFreeSpaceFn fn)
{
	sFreeSpaceSource = fn;
}

void diskSpaceMonitorSetClockForTest(uint32_t (*clock)(void))
{
	sClock = clock;
}

// Reports the bytes available to the calling user, which a disk quota can make smaller than the
// drive's free space. The outputs are written only on success when the system is asked.
static BOOL diskFreeSpace(const char *root, uint64_t *freeToCaller, uint64_t *total)
{
	if (sFreeSpaceSource)
		return sFreeSpaceSource(root, freeToCaller, total);
	ULARGE_INTEGER f, t, tf;
	if (!GetDiskFreeSpaceEx_UTF8(root, &f, &t, &tf))
		return FALSE;
	*freeToCaller = f.QuadPart;
	*total = t.QuadPart;
	return TRUE;
}

// Takes the watch record itself as user data, so the free-byte count it passes on is the one
// stored by the latest low check, which may be newer than the check that queued it.
static void runDiskSpaceCallback(TimedCallback *callback, float elapsed, void *userData)
{
	(void)callback;
	(void)elapsed;
	DiskSpaceWatch *w = (DiskSpaceWatch *)userData;
	if (w->callback)
		w->callback(w->lastFreeBytes, w->userData);
}

// One complete check, run by the monitor thread in its loop. The drive is fine only when both the
// percentage and the byte limit are met; missing either one counts as low. Alerts are spaced by
// secondsBetweenAlerts, while the callback is queued at every low check.
void diskSpaceMonitorCheck(DiskSpaceWatch *w)
{
	if (DisableFreeDiskSpaceCheck)
		return;
	char root[8];
	quick_sprintf(root, sizeof(root), "%c:\\", w->driveLetter);
	uint64_t freeBytes = 0, total = 0;
	if (!diskFreeSpace(root, &freeBytes, &total) || total / 100 == 0)
		return; // also totals below 100 bytes, whose hundredth is 0
	// Dividing by a hundredth of the total avoids multiplying the free bytes by 100, which could
	// overflow. With a total of 1000 and 55 free this is 55 / 10, so 5 percent. The early return
	// above keeps the divisor from being zero.
	uint64_t percent = freeBytes / (total / 100);
	// A negative minPercent becomes a huge unsigned value here, so the percentage test then fails
	// and every check counts as low.
	if (percent >= (uint64_t)(int64_t)w->minPercent && freeBytes >= w->minBytes)
		return;
	uint32_t now = sClock ? sClock() : timeSecondsSince2000();
	// A lastAlertTime of zero means no alert has been sent yet, so the first low check alerts at
	// once.
	if (!w->lastAlertTime || now - w->lastAlertTime >= (uint32_t)w->secondsBetweenAlerts)
	{
		TriggerAlertDeferred("DISK_NEARLY_FULL", 2, 0, "Drive %c has only %d percent free space", w->driveLetter, (int)percent);
		// A clock reading of zero is stored as 1, because zero would read as never alerted and
		// defeat the spacing.
		w->lastAlertTime = now ? now : 1;
	}
	if (w->callback)
	{
		w->lastFreeBytes = freeBytes;
		TimedCallback_Run(runDiskSpaceCallback, w, 0, "Run:RunDiskSpaceCallback");
	}
}

// Sleeps before checking, so the first check comes one full period after the start. A zero or
// negative period becomes Sleep(0), which checks continuously and only yields between rounds.
static void diskSpaceMonitorLoop(DiskSpaceWatch *w)
{
	for (;;) {
		Sleep((DWORD)(w->secondsBetweenChecks > 0 ? w->secondsBetweenChecks : 0) * 1000);
		diskSpaceMonitorCheck(w);
	}
}

// Runs the endless loop under the guarded-thread filter and handler, so an exception raised in a
// check is reported through them. The record passed in must live as long as the thread.
static DWORD WINAPI diskSpaceMonitorThread(void *arg)
{
	DiskSpaceWatch *volatile w = (DiskSpaceWatch *)arg;
	__TRY
	{
		diskSpaceMonitorLoop(w);
	}
	__EXCEPT(guardedThreadExceptionFilter)
	{
		guardedThreadExceptionHandler(__FILE__, __LINE__);
	}
	__ENDTRY
	return 0;
}

// A zero drive letter means the drive the executable was started from. Returns null for anything
// but an ASCII letter, which also covers an executable on a network path, since that begins with a
// backslash. The returned record is shared with the running thread and must not be freed by the
// caller.
DiskSpaceWatch *diskSpaceMonitorStart(char driveLetter, int secondsBetweenChecks, int secondsBetweenAlerts,
	int minPercent, uint32_t minBytesLow, uint32_t minBytesHigh, DiskSpaceCallback callback, void *userData)
{
	if (!driveLetter)
	{
		char *exe = nullptr;
		if (GetModuleFileName_UTF8(nullptr, &exe))
			driveLetter = (unsigned char)exe[0] > 0x7F ? 0 : exe[0];
		estrDestroy(&exe);
		if (!driveLetter)
			return nullptr;
	}
	if (!((driveLetter >= 'a' && driveLetter <= 'z') || (driveLetter >= 'A' && driveLetter <= 'Z')))
		return nullptr;
	// Zero-filled memory matters here: lastAlertTime must begin at zero to mean that no alert has
	// been sent.
	DiskSpaceWatch *w = (DiskSpaceWatch *)memTrackCalloc(1, sizeof(DiskSpaceWatch), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	w->driveLetter = driveLetter;
	w->minPercent = minPercent;
	// The 64-bit limit arrives as two halves. A high half of 1 with a low half of 0 means
	// 4294967296 bytes, or 4 GiB. The cast before the shift is needed, as shifting a 32-bit value
	// by 32 is undefined.
	w->minBytes = ((uint64_t)minBytesHigh << 32) | minBytesLow;
	w->secondsBetweenChecks = secondsBetweenChecks;
	w->secondsBetweenAlerts = secondsBetweenAlerts;
	w->callback = callback;
	w->userData = userData;
	char name[32];
	quick_sprintf(name, sizeof(name), "DiskSpaceMonitor %c", driveLetter);
	if (!tmCreateThread(diskSpaceMonitorThread, w, 64000, -1, name))
		return nullptr; // the record stays, as records are never freed
	return w;
}

// Starts a separate record and thread for each fixed drive, all sharing the same limits, callback
// and userData. The records are not returned, so the callback must tell drives apart by other
// means.
void diskSpaceMonitorStartAllFixedDrives(int secondsBetweenChecks, int secondsBetweenAlerts, int minPercent,
	uint32_t minBytesLow, uint32_t minBytesHigh, DiskSpaceCallback callback, void *userData)
{
	DWORD drives = GetLogicalDrives();
	for (int i = 0; i < 26; i++)
	{
		if (!(drives & (1u << i)))
			continue;
		char root[8];
		quick_sprintf(root, sizeof(root), "%c:\\", 'a' + i);
		if (GetDriveType_UTF8(root) == DRIVE_FIXED)
			diskSpaceMonitorStart((char)('a' + i), secondsBetweenChecks, secondsBetweenAlerts, minPercent, minBytesLow,
				minBytesHigh, callback, userData);
	}
}

// ---- Text and the clipboard -----------------------------------------------------------

char *textToCRLF(char *dst, const char *src)
{
	for (; *src; src++) {
		if (*src == '\n')
			*dst++ = '\r';
		*dst++ = *src;
	}
	*dst = 0;
	return dst;
}

// The output never gets ahead of the input, so source and destination may be the same buffer, as
// winGetClipboardText relies on. Returns the end of the text.
char *textStripCR(char *dst, const char *src)
{
	for (; *src; src++)
		if (*src != '\r')
			*dst++ = *src;
	*dst = 0;
	return dst;
}

// Copies the bytes unconverted as CF_TEXT, which other programs read in the ANSI code page, so
// text beyond ASCII belongs in winCopyToClipboardUnicode. Null is copied as an empty string.
int winCopyToClipboard(const char *text)
{
	if (!text)
		text = "";
	// The clipboard requires movable memory. Twice the length covers text made entirely of line
	// feeds, plus the terminator.
	HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 2 * strlen(text) + 1);
	if (!block)
		return 0;
	char *p = (char *)GlobalLock(block);
	if (!p) {
		GlobalFree(block);
		return 0;
	}
	textToCRLF(p, text);
	GlobalUnlock(block);
	if (!OpenClipboard(NULL)) {
		GlobalFree(block);
		return 0;
	}
	EmptyClipboard();
	if (!SetClipboardData(CF_TEXT, block))
		GlobalFree(block); // still ours
	CloseClipboard();
	return 1;
}

// Converts UTF-8 to UTF-16 and returns 1 only if the clipboard accepted the block. The clipboard
// is opened first, so each path after that must reach CloseClipboard, or other programs stay
// locked out.
int winCopyToClipboardUnicode(const char *text)
{
	if (!OpenClipboard(NULL))
		return 0;
	if (!text)
		text = "";
	size_t len = strlen(text);
	char *crlf = (char *)hkMalloc(2 * len + 1);
	textToCRLF(crlf, text);
	int wideLen = UTF8ToWideStrConvert(crlf, NULL, 0);
	// The measured length leaves out the terminator, and each unit takes two bytes. "ab\n" becomes
	// four units after the line-ending change, so 10 bytes are allocated.
	HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 2 * ((size_t)wideLen + 1));
	wchar_t *widestr = block ? (wchar_t *)GlobalLock(block) : NULL;
	assert(widestr);
	int ok = 0;
	if (widestr) {
		widestr[0] = 0;
		if (wideLen)
			UTF8ToWideStrConvert(crlf, widestr, wideLen + 1);
		GlobalUnlock(block);
		// Emptied only once the new text is complete, so a failed allocation leaves the former
		// contents in place.
		EmptyClipboard();
		// On success the system owns the block and it must not be freed or touched again; only a
		// refused block is released here.
		if (SetClipboardData(CF_UNICODETEXT, block))
			ok = 1;
		else
			GlobalFree(block);
	} else if (block)
		GlobalFree(block);
	hkFree(crlf);
	CloseClipboard();
	return ok;
}

// A growing buffer behind the text that a clipboard reader returns. The capacity counts the
// terminator, and a null text goes with a capacity of zero.
typedef struct ClipboardBuffer {
	char *text;
	size_t capacity;
} ClipboardBuffer;

// One buffer per reader, so an ANSI result survives a call for the Unicode text. Each result is
// valid only until the next call of the same function, and must not be freed by the caller.
static ClipboardBuffer sClipAnsi, sClipText;

static void clipboardBufferFree(ClipboardBuffer *b)
{
	if (b->text)
		hkFree(b->text);
	b->text = NULL;
	b->capacity = 0;
}

// Growing discards the old contents instead of copying them, which suits callers that overwrite
// the whole text anyway.
static char *clipboardBufferReserve(ClipboardBuffer *b, size_t size)
{
	if (b->capacity < size) {
		clipboardBufferFree(b);
		b->text = (char *)hkMalloc(size);
		b->capacity = size;
	}
	return b->text;
}

// Returns the clipboard's ANSI text with its line endings unchanged, or null when the clipboard is
// busy or holds no text. A failure also frees the buffer, so the pointer from an earlier call
// becomes invalid even then.
const char *winGetClipboardAnsiText(void)
{
	if (!OpenClipboard(NULL)) {
		clipboardBufferFree(&sClipAnsi);
		return NULL;
	}
	HANDLE h = GetClipboardData(CF_TEXT);
	const char *data = h ? (const char *)GlobalLock(h) : NULL;
	if (h)
		assert(data);
	if (!data) {
		CloseClipboard();
		clipboardBufferFree(&sClipAnsi);
		return NULL;
	}
	size_t n = strlen(data);
	// Copied while the block is locked, since the memory belongs to the clipboard and may vanish
	// once it is closed.
	memcpy(clipboardBufferReserve(&sClipAnsi, n + 1), data, n + 1);
	GlobalUnlock(h);
	CloseClipboard();
	return sClipAnsi.text;
}

// Returns the clipboard's Unicode text as UTF-8 with carriage returns removed, the counterpart of
// winCopyToClipboardUnicode. Null and the lifetime of the result work as in
// winGetClipboardAnsiText.
const char *winGetClipboardText(void)
{
	if (!OpenClipboard(NULL)) {
		clipboardBufferFree(&sClipText);
		return NULL;
	}
	HANDLE h = GetClipboardData(CF_UNICODETEXT);
	const wchar_t *data = h ? (const wchar_t *)GlobalLock(h) : NULL;
	if (h)
		assert(data);
	if (!data) {
		CloseClipboard();
		clipboardBufferFree(&sClipText);
		return NULL;
	}
	int size = WideToUTF8StrConvert(data, NULL, 0) + 1;
	char *out = clipboardBufferReserve(&sClipText, (size_t)size);
	out[0] = 0;
	// A size of 1 is just the terminator. The empty string has already been written, so the
	// conversion is skipped.
	if (size > 1)
		WideToUTF8StrConvert(data, out, size);
	GlobalUnlock(h);
	CloseClipboard();
	textStripCR(out, out);
	return out;
}

// ---- The console window and other processes' windows ------------------------------------

static HWND sConsoleWindow;
static int sConsoleSearchTried;

typedef HWND(WINAPI *GetConsoleWindowFn)(void);

// Caches the handle once found. GetConsoleWindow is looked up at run time, and while it reports no
// console nothing is cached, so a console created later is still found. Without that function the
// title search is used, and it is tried only once per process.
HWND getConsoleWindowHandle(void)
{
	if (sConsoleWindow)
		return sConsoleWindow;
	HMODULE kernel = GetModuleHandleA("kernel32.dll");
	GetConsoleWindowFn fn = kernel ? (GetConsoleWindowFn)(void *)GetProcAddress(kernel, "GetConsoleWindow") : NULL;
	if (fn) {
		sConsoleWindow = fn();
		return sConsoleWindow;
	}
	if (sConsoleSearchTried)
		return NULL;
	sConsoleSearchTried = 1;
	WCHAR saved[1024];
	// Asking for 1023 characters leaves room for the terminator, which is written explicitly so
	// that a failed call gives an empty title.
	DWORD savedLen = GetConsoleTitleW(saved, 1023);
	saved[savedLen < 1023 ? savedLen : 1023] = 0;
	char title[64];
	// The process id makes the temporary title distinct from that of other running consoles, so
	// the search by title finds this process's own window. The former title is put back
	// afterwards.
	quick_sprintf(title, sizeof(title), "TempConsoleTitle: %d", (int)GetCurrentProcessId());
	SetConsoleTitle_UTF8(title);
	for (int i = 0; i < 6 && !sConsoleWindow; i++) {
		sConsoleWindow = FindWindow_UTF8(NULL, title);
		if (!sConsoleWindow && i == 5) {
			printf_timed("Warning: couldn't find window named %s\n", title);
			Sleep(100);
		}
	}
	SetConsoleTitleW(saved);
	return sConsoleWindow;
}

void hideConsoleWindow(void)
{
	HWND w = getConsoleWindowHandle();
	if (w)
		ShowWindow(w, SW_HIDE);
}

void showConsoleWindow(void)
{
	HWND w = getConsoleWindowHandle();
	if (w)
		ShowWindow(w, SW_SHOW);
}

void restoreConsoleWindow(void)
{
	HWND w = getConsoleWindowHandle();
	if (w)
		ShowWindow(w, SW_SHOWNORMAL);
}

// Returns 0 also when there is no console or its information cannot be read. It tests the window's
// own visible style, so a minimized or covered console still counts as visible.
int isConsoleWindowVisible(void)
{
	HWND w = getConsoleWindowHandle();
	if (!w)
		return 0;
	WINDOWINFO info;
	ZeroMemory(&info, sizeof(info));
	info.cbSize = sizeof(info);
	return GetWindowInfo(w, &info) && (info.dwStyle & WS_VISIBLE) != 0;
}

// Carries the request into the window enumeration and the result out of it. A show of 0 hides, 1
// shows, and -1 leaves the windows as they are.
typedef struct ProcessWindowsWalk {
	DWORD pid;
	int show; // -1 find only
	HWND found;
} ProcessWindowsWalk;

static BOOL CALLBACK processWindowsProc(HWND window, LPARAM param)
{
	ProcessWindowsWalk *walk = (ProcessWindowsWalk *)param;
	DWORD owner = 0;
	GetWindowThreadProcessId(window, &owner);
	if (owner == walk->pid) {
		walk->found = window;
		if (walk->show >= 0)
			ShowWindow(window, walk->show ? SW_SHOW : SW_HIDE);
	}
	// Enumeration always continues, since hiding and showing must reach each window of the
	// process. As a result, found ends as the last matching top-level window, not the first.
	return TRUE;
}

void hideProcessWindows(DWORD pid)
{
	ProcessWindowsWalk walk = {pid, 0, NULL};
	EnumWindows(processWindowsProc, (LPARAM)&walk);
}

// Shows every top-level window of the process, including ones that the process itself had kept
// hidden.
void showProcessWindows(DWORD pid)
{
	ProcessWindowsWalk walk = {pid, 1, NULL};
	EnumWindows(processWindowsProc, (LPARAM)&walk);
}

HWND findProcessWindow(DWORD pid)
{
	ProcessWindowsWalk walk = {pid, -1, NULL};
	EnumWindows(processWindowsProc, (LPARAM)&walk);
	return walk.found;
}

int NoConsoleBanner;
AUTO_CMD_INT(NoConsoleBanner, NoConsoleBanner) ACMD_COMMENT("Do not print the executable's banner on a new console.");

void printConsoleBanner(void)
{
	static volatile int32_t sGuard;
	// Tested before the guard is taken, so a call made without a console does not use up the
	// single printing.
	if (!getConsoleWindowHandle())
		return;
	if (!onceGuardBegin(&sGuard))
		return;
	int saved = consoleGetColorAttribute();
	consoleSetColor(8, -1);
	printf_timed("[%s]", getExecutableName());
	consoleSetColor(6, -1);
	printf_timed(" [Debug]");
	consoleSetColor(9, -1);
	printf_timed(" [x86]");
	consoleSetColor(8, -1);
	printf_timed("\n");
	// Puts the previous colours back from the two halves of the attribute: 0x1E splits into 14 for
	// the first argument and 1 for the second.
	consoleSetColor(saved & 0x0F, (saved >> 4) & 0x0F);
	onceGuardEnd(&sGuard);
}

void printConsoleBannerIfWanted(void)
{
	GlobalType type = GetAppGlobalType();
	if (type == GLOBALTYPE_NONE || (int)type == 61 || NoConsoleBanner)
		return;
	printConsoleBanner();
}

// ---- File mappings that retry ----------------------------------------------------

static void (*sMappingSleep)(DWORD ms);

void fileMappingSetSleepForTest(void (*sleepFn)(DWORD ms))
{
	sMappingSleep = sleepFn;
}

// Waits 1000 to 1199 ms. The random part keeps processes that failed together from retrying in
// step.
static void mappingRetrySleep(void)
{
	DWORD ms = 1000 + (DWORD)(qrand() % 200);
	if (sMappingSleep)
		sMappingSleep(ms);
	else
		sleepMilliseconds(ms);
}

void reportFileMappingError(const char *name)
{
	Errorf(1, __FILE__, __LINE__, "Failed to map file %s. Windows system error message: %s", name ? name : "",
		lastWinErrorString());
}

// Creates a mapping backed by the paging file, trying five times with a pause after each failure,
// so a complete failure blocks for at least five seconds. On failure it returns null with the last
// error set to that of the final attempt. The quiet flag suppresses messages, not retries.
HANDLE createFileMappingWithRetries(DWORD protect, DWORD size, const char *name, int quiet)
{
	DWORD err = 0;
	for (int triesLeft = 5; triesLeft > 0;) {
		HANDLE h = CreateFileMapping_UTF8(INVALID_HANDLE_VALUE, NULL, protect, 0, size, name);
		if (h)
			return h;
		// Read at once, because printing and sleeping can replace the thread's last error.
		err = GetLastError();
		triesLeft--;
		if (!quiet)
			printf_timed("Failed to map file %s, trying again in 1 second. Tries Left = %d\n", name ? name : "",
				triesLeft);
		mappingRetrySleep();
	}
	if (!quiet) {
		WCHAR wide[4096];
		char text[1000];
		text[0] = 0;
		DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, err, 0, wide, 4096, NULL);
		if (n) {
			wide[n < 4096 ? n : 4095] = 0;
			WideToUTF8StrConvert(wide, text, (int)sizeof(text));
		}
		char message[1000];
		quick_sprintf(message, sizeof(message), "Failed to map file %s. Windows system error message: ",
			name ? name : "");
		strcatf(message, sizeof(message), "%s", text);
		// The message goes through "%s" because a file name or system text may contain percent
		// signs, which must not be read as format codes.
		Errorf(1, __FILE__, __LINE__, "%s", message);
	}
	SetLastError(err);
	return NULL;
}

HANDLE openFileMappingWithRetries(DWORD access, BOOL inherit, const char *name, int quiet)
{
	DWORD err = 0;
	for (int triesLeft = 5; triesLeft > 0;) {
		HANDLE h = OpenFileMapping_UTF8(access, inherit, name);
		if (h)
			return h;
		err = GetLastError();
		triesLeft--;
		if (!quiet)
			printf_timed("Failed to open map of file %s, trying again in 1 second. Tries Left = %d\n",
				name ? name : "", triesLeft);
		mappingRetrySleep();
	}
	// Set twice on purpose: first so that reportFileMappingError describes the right failure, then
	// again because the reporting can change the value the caller is to read.
	SetLastError(err);
	if (!quiet)
		reportFileMappingError(name);
	SetLastError(err);
	return NULL;
}

// A non-null base demands that exact address, so the call fails while the range is occupied and
// the retries give it time to become free. Null lets the system choose. The whole mapping is
// mapped with full access.
void *mapViewOfFileWithRetries(HANDLE mapping, const char *name, void *base, int quiet)
{
	DWORD err = 0;
	for (int triesLeft = 5; triesLeft > 0;) {
		void *view = MapViewOfFileEx(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0, base);
		if (view)
			return view;
		err = GetLastError();
		triesLeft--;
		if (!quiet)
			printf_timed("Failed to map view of file %s, trying again in 1 second. Tries Left = %d\n",
				name ? name : "", triesLeft);
		mappingRetrySleep();
	}
	SetLastError(err);
	if (!quiet)
		reportFileMappingError(name);
	SetLastError(err);
	return NULL;
}

// Starts at zero, so the sequence is the same in every run and is unfit for anything that must be
// unpredictable.
static uint32_t sQrandSeed;

// A linear congruential generator that relies on unsigned wrap-around and returns bits 16 to 30,
// so 0 to 32767. From a zero seed the first state is 2531011, which gives 38; a mapping retry
// using that value would sleep 1038 ms.
int qrand(void)
{
	sQrandSeed = sQrandSeed * 214013u + 2531011u;
	return (int)((sQrandSeed >> 16) & 0x7FFF);
}

void sleepMilliseconds(DWORD ms)
{
	SLEEP_TIMED_TEXT(ms, "sleepMilliseconds");
}

// ---- Preloading DLLs ---------------------------------------------------------------

static HMODULE (*sDllLoader)(const char *path, DWORD flags);

void preloadDLLsSetLoaderForTest(HMODULE (*loader)(const char *path, DWORD flags))
{
	sDllLoader = loader;
}

static HMODULE preloadOne(const char *path, DWORD flags)
{
	if (sDllLoader)
		return sDllLoader(path, flags);
	return LoadLibraryEx_UTF8(path, NULL, flags);
}

// Loads the libraries early and ignores each result, so a missing DLL does not stop the program.
// The modules are not released here.
void preloadDLLs(int quiet)
{
	if (!quiet)
		loadstart_printf("Preloading DLLs...");
	preloadOne("C:\\Program Files\\Google\\Google Desktop Search\\GoogleDesktopNetwork1.dll",
		LOAD_WITH_ALTERED_SEARCH_PATH);
	// A bare name would also be searched in the current folder and the
	// path: the tools' own DLL only beside the executable, system DLLs only
	// from the system folder.
	char dir[260], path[300];
	getExecutableDir(dir);
	quick_sprintf(path, sizeof(path), "%s/nvtt.dll", dir);
	// The altered search path is meant for a full path written with backslashes, while
	// getExecutableDir returns forward slashes.
	pathBackSlashes(path);
	preloadOne(path, LOAD_WITH_ALTERED_SEARCH_PATH);
	static const char *const systemDlls[] = {"hnetcfg.dll", "odbc32.dll", "odbcbcp.dll"};
	for (const char *name : systemDlls)
		preloadOne(name, LOAD_LIBRARY_SEARCH_SYSTEM32);
	stackWalkInit();
	// Done last because a DLL's start-up code can change the floating-point control word of the
	// loading thread.
	fpuControlSet(gDefaultFPControlWord, FPU_CONTROL_MASK_ALL);
	if (!quiet)
		loadend_printf("done.");
}

// Occupies 0x30000000 bytes at address 0x30000000 during the preload, so no DLL can settle between
// 0x30000000 and 0x5FFFFFFF. Both are released at the end, which leaves the range open for later
// use. If the mapping or view fails, the preload still runs, only without that protection.
void memMapTrickPreloadDLLs(int quiet)
{
	HANDLE mapping = CreateFileMapping_UTF8(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, 0x30000000, "MemMapTrickGoogle");
	void *view = mapping ? MapViewOfFileEx(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0, (void *)0x30000000) : NULL;
	WSADATA wsa;
	static volatile int32_t sSocketsStarted;
	if (onceGuardBegin(&sSocketsStarted)) {
		if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0)
			printf_timed("Winsock error..");
		onceGuardEnd(&sSocketsStarted);
	}
	// The socket is not used for traffic. Creating it makes Winsock load its provider DLLs now,
	// while the address range is still occupied.
	SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
	preloadDLLs(quiet);
	if (s != INVALID_SOCKET)
		closesocket(s);
	if (view)
		UnmapViewOfFile(view);
	if (mapping)
		CloseHandle(mapping);
}

// ---- Processes holding a file -------------------------------------------------------

int HandleToolAcceptEula;
AUTO_CMD_INT(HandleToolAcceptEula, HandleToolAcceptEula) ACMD_COMMENT("Pass -accepteula to the handle tool of reportHandleUsers (accepts its licence for this machine's user).");

// Sends an alert about a file and, when possible, starts a tool whose output on who holds the file
// goes to a log. The alert is sent even if the log cannot be opened or the path is empty or holds
// a quote. Null texts are accepted for path, logName and fmt.
void reportHandleUsers(const char *alertKey, const char *path, const char *logName, const char *fmt, ...)
{
	char *logFile = NULL, *report = NULL, *cmd = NULL;
	estrStackCreate(&logFile, 1010);
	estrStackCreate(&report, 1010);
	estrStackCreate(&cmd, 1010);
	if (!path)
		path = "";
	if (!logName)
		logName = "";
	// A logName without a dot gets the .log ending, so "locks" becomes "locks.log", while
	// "locks.txt" stays as it is.
	estrPrintf(&logFile, "%s\\%s%s", fileLogDir(), logName, strchr(logName, '.') ? "" : ".log");
	pathBackSlashes(logFile);
	if (fmt) {
		va_list ap;
		va_start(ap, fmt);
		estrConcatfv(&report, fmt, ap);
		va_end(ap);
	}
	estrConcatf(&report, "\nAffected file: %s\nHandle.exe output will be found in %s\n", path, logFile);

	// A path cannot hold a double quote, so one quoted argument stays one.
	if (path[0] && !strchr(path, '"')) {
		makeDirectoriesForFile(logFile);
		// TRUE makes the handle inheritable, which a child process needs to write its output
		// through it.
		SECURITY_ATTRIBUTES sa = {sizeof(sa), NULL, TRUE};
		// Append access with OPEN_ALWAYS adds to an existing log instead of replacing it, and the
		// sharing flags let others read or write it meanwhile.
		HANDLE log = CreateFile_UTF8(logFile, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_ALWAYS,
			FILE_ATTRIBUTE_NORMAL, NULL);
		if (log != INVALID_HANDLE_VALUE) {
			char header[1100];
			quick_sprintf(header, sizeof(header), "Handle output for %s\r\n", path);
			DWORD written = 0;
			WriteFile(log, header, (DWORD)strlen(header), &written, NULL);
			estrPrintf(&cmd, "handle.exe %s\"%s\"", HandleToolAcceptEula ? "-accepteula " : "", path);
			systemStartProcessWithOutput(NULL, cmd, NULL, log);
			CloseHandle(log);
		}
	}
	TriggerAlertDeferred(alertKey, 1, 0, "%s", report);
	estrDestroy(&cmd);
	estrDestroy(&report);
	estrDestroy(&logFile);
}

// ---- "HOGG" resources ---------------------------------------------------------------

static WORD hoggLanguage(int locale)
{
	return (WORD)((locGetWindowsLocaleID(locale) & 0x3FF) | 0x400);
}

// Looks for the current locale's language, then for that of locale 0, then for whatever the
// system's own language search finds. The returned memory is part of the loaded executable, so it
// is read-only and must not be freed. On failure the result is null and size is left untouched.
const void *getHoggResource(int id, DWORD *size)
{
	HRSRC res = FindResourceExW(NULL, L"HOGG", MAKEINTRESOURCEW(id), hoggLanguage(getCurrentLocale()));
	if (!res)
		res = FindResourceExW(NULL, L"HOGG", MAKEINTRESOURCEW(id), hoggLanguage(0));
	if (!res)
		res = FindResourceW(NULL, MAKEINTRESOURCEW(id), L"HOGG");
	if (!res)
		return NULL;
	HGLOBAL loaded = LoadResource(NULL, res);
	const void *data = loaded ? LockResource(loaded) : NULL;
	if (data && size)
		*size = SizeofResource(NULL, res);
	return data;
}

// ---- Tracing ------------------------------------------------------------------------

uint8_t ForceDoXperf;
// Overrides only the programmer-machine setting for unforced requests. ForceNoXperf is stronger
// and blocks them even when both are set.
AUTO_CMD_INT(ForceDoXperf, ForceDoXperf) ACMD_FLAGS(0x2);
uint8_t ForceNoXperf;
AUTO_CMD_INT(ForceNoXperf, ForceNoXperf) ACMD_FLAGS(0x2);
// The throttles made so far keep the limits they were made with: a changed
// limit drops them.
typedef struct Cmd Cmd;
typedef struct CmdContext CmdContext;
void xperfThrottleSettingChanged(Cmd *cmd, CmdContext *cmd_context);
// Read at every request, so a change works at once; unlike the two throttle settings it needs no
// callback.
int MinDelayBetweenXperfs = 20;
AUTO_CMD_INT(MinDelayBetweenXperfs, MinDelayBetweenXperfs) ACMD_FLAGS(0x2) ACMD_CATEGORY(__CAS_Xperf)
	ACMD_SERVERTYPES(LAUNCHER);
int ThrottleTimeForSameXperfName = 3600;
AUTO_CMD_INT(ThrottleTimeForSameXperfName, ThrottleTimeForSameXperfName) ACMD_FLAGS(0x2)
	ACMD_CATEGORY(__CAS_Xperf) ACMD_SERVERTYPES(LAUNCHER) ACMD_CALLBACK(xperfThrottleSettingChanged);
int ThrottleCountForSameXperfName = 2;
AUTO_CMD_INT(ThrottleCountForSameXperfName, ThrottleCountForSameXperfName) ACMD_FLAGS(0x2)
	ACMD_CATEGORY(__CAS_Xperf) ACMD_SERVERTYPES(LAUNCHER) ACMD_CALLBACK(xperfThrottleSettingChanged);
int EnableXperfScripts;
AUTO_CMD_INT(EnableXperfScripts, EnableXperfScripts) ACMD_COMMENT("Let the trace hook start the scripts of the tools folder C:\\veldane\\tools\\xperf.");

// Guards the throttle table and the time of the last trace. It is initialized by the first request
// that gets past the early checks, not at start-up.
static CRITICAL_SECTION sXperfCS;
static volatile int32_t sXperfCSGuard;
static uint32_t sLastXperfTime;
static StashTable sXperfThrottles;
static int sXperfProgrammerMachine;
static char sXperfToolsDir[260];
static uint32_t (*sXperfClock)(void);

void xperfSetToolsDirForTest(const char *dir)
{
	strncpyTruncate(sXperfToolsDir, dir ? dir : "", sizeof(sXperfToolsDir));
}

void xperfSetClockForTest(uint32_t (*clock)(void))
{
	sXperfClock = clock;
}

// The throttle table is left alone, so names already throttled stay so until xperfClearThrottles
// is called.
void xperfResetForTest(void)
{
	sLastXperfTime = 0;
	sXperfProgrammerMachine = 0;
}

static const char *xperfToolsDir(void)
{
	return sXperfToolsDir[0] ? sXperfToolsDir : "C:\\veldane\\tools\\xperf";
}

static uint32_t xperfNow(void)
{
	return sXperfClock ? sXperfClock() : timeSecondsSince2000();
}

// Names are pasted into a command line and a file path, so characters with a meaning there, such
// as quotes, spaces, backslashes and ampersands, are refused. "boot_1.2" passes, "boot 1" does
// not, and neither does an empty or null name.
int xperfNameIsValid(const char *name)
{
	if (!name || !name[0])
		return 0;
	for (const char *p = name; *p; p++) {
		char c = *p;
		if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
				c == '-'))
			return 0;
	}
	return 1;
}

// A script of the tools folder with its arguments, run by the system's
// command interpreter (never one found in the current folder):
// "<system>\cmd.exe" /s /c ""<dir>\<script>" "<arg>"".
static int xperfStartScript(const char *script, const char *arg, int wait)
{
	if (!EnableXperfScripts) {
		printf_timed("Not running %s\\%s: the tools folder's scripts are switched off (EnableXperfScripts)\n",
			xperfToolsDir(), script);
		return 0;
	}
	WCHAR wide[MAX_PATH];
	char system[MAX_PATH * 3];
	UINT n = GetSystemDirectoryW(wide, MAX_PATH);
	// When the buffer is too small the function returns the size it needs, so a result of MAX_PATH
	// or more means that nothing usable was written.
	if (!n || n >= MAX_PATH)
		return 0;
	WideToUTF8StrConvert(wide, system, (int)sizeof(system));
	char cmd[1200];
	// With /s the interpreter removes just the first and last quote after /c and keeps the inner
	// ones, so paths with spaces survive. The outer closing quote is therefore added last, after
	// the optional argument.
	quick_sprintf(cmd, sizeof(cmd), "\"%s\\cmd.exe\" /s /c \"\"%s\\%s\"", system, xperfToolsDir(), script);
	if (arg)
		strcatf(cmd, sizeof(cmd), " \"%s\"", arg);
	strcatf(cmd, sizeof(cmd), "\"");
	return systemStartProcess(cmd, 0, 0, wait, xperfToolsDir());
}

static void destroyFloodDetector(void *value)
{
	EventFloodDetector *detector = (EventFloodDetector *)value;
	EventFloodDetectorDestroy(&detector);
}

// Must be called with sXperfCS held once it has been initialized, as it may create the table and
// add to it. Each name gets its own detector on first use, built with the limits of that moment.
// The table copies its keys, so the name may be temporary.
static int xperfIsThrottled(const char *name)
{
	if (!sXperfThrottles)
		sXperfThrottles = stashTableCreateWithStringKeys(20, StashDeepCopyKeys_ReleaseOnRemove);
	void *found = NULL;
	EventFloodDetector *detector;
	if (stashFindPointer(sXperfThrottles, name, &found))
		detector = (EventFloodDetector *)found;
	else {
		detector = EventFloodDetectorCreate(ThrottleCountForSameXperfName, (uint32_t)ThrottleTimeForSameXperfName,
			(uint32_t)ThrottleTimeForSameXperfName);
		stashAddPointer(sXperfThrottles, name, detector, false);
	}
	return EventFloodDetectorCheck(detector, xperfNow()) != 0;
}

// Destroys the detectors together with the table. The null pointer makes the next request build a
// fresh table, whose detectors then take the current limits.
void xperfClearThrottles(void)
{
	if (!sXperfThrottles)
		return;
	EnterCriticalSection(&sXperfCS); // made with the table
	stashTableDestroyEx(sXperfThrottles, NULL, destroyFloodDetector);
	sXperfThrottles = NULL;
	LeaveCriticalSection(&sXperfCS);
}

void xperfThrottleSettingChanged(Cmd *cmd, CmdContext *cmd_context)
{
	(void)cmd;
	(void)cmd_context;
	xperfClearThrottles();
}

static void xperfRequestFree(XperfSendRequest *request)
{
	hkFree(request->traceFile);
	if (request->data)
		hkFree(request->data);
	hkFree(request);
}

// Waits for the trace file by queuing itself again every 10 seconds. The request owns its strings
// and is freed here on both ends, sent or given up. With an elapsed time of 10 per round, the 31st
// miss finds secondsWaited at 300 and drops the request.
void xperf_SendToErrorTrackerCB(TimedCallback *callback, float elapsed, void *userData)
{
	(void)callback;
	XperfSendRequest *request = (XperfSendRequest *)userData;
	char path[600];
	quick_sprintf(path, sizeof(path), "%s\\traces\\%s", xperfToolsDir(), request->traceFile);
	if (fileExistsEx(path, 0)) {
		errorReportSendXperf(request->data, path);
		xperfRequestFree(request);
	} else if (request->secondsWaited < 300.0f) {
		request->secondsWaited += elapsed;
		TimedCallback_Run(xperf_SendToErrorTrackerCB, request, 10.0f, "Run:xperf_SendToErrorTrackerCB");
	} else
		xperfRequestFree(request);
}

static char *xperfStrdup(const char *text)
{
	size_t n = strlen(text);
	char *copy = (char *)hkMalloc(n + 1);
	memcpy(copy, text, n + 1);
	return copy;
}

// Checks the name, the switches, the per-name throttle and the minimum delay, in that order, then
// starts the capture script and queues the sending. A forced request passes the switches and the
// throttle, but still has to respect the minimum delay.
void xperfDumpInternal(const char *name, const char *data, int force)
{
	if (!xperfNameIsValid(name)) {
		Errorf(1, __FILE__, __LINE__, "Invalid trace name \"%s\": only letters, digits, '_', '.' and '-' are allowed",
			name ? name : "");
		return;
	}
	if (!force && (ForceNoXperf || (sXperfProgrammerMachine && !ForceDoXperf)))
		return;
	if (onceGuardBegin(&sXperfCSGuard)) {
		InitializeCriticalSection(&sXperfCS);
		onceGuardEnd(&sXperfCSGuard);
	}
	// The name table is shared by every thread that asks for a trace, so it
	// is consulted under the section too.
	EnterCriticalSection(&sXperfCS);
	// The throttle is consulted before force is looked at, so forced requests also count toward
	// the limit of their name.
	if (xperfIsThrottled(name) && !force) {
		LeaveCriticalSection(&sXperfCS);
		return;
	}
	uint32_t now = xperfNow();
	// Signed 64-bit arithmetic keeps a small clock value from wrapping: with now at 10 and a delay
	// of 20 the left side is -10, which is below a last time of 0, so no trace starts.
	if ((int64_t)now - MinDelayBetweenXperfs >= (int64_t)sLastXperfTime) {
		// Recorded before the script is started, so a failed start also uses up the minimum delay.
		sLastXperfTime = now;
		char traceName[260];
		quick_sprintf(traceName, sizeof(traceName), "%s.%s.%u.%u.%u", name, GlobalTypeToShortName(GetAppGlobalType()),
			GetAppGlobalID(), (unsigned)GetCurrentProcessId(), now);
		// The complete name is checked again because the short type name has been inserted since
		// the first check. A zero wait argument is passed, as the section is still held here.
		if (xperfNameIsValid(traceName) && xperfStartScript("xpcirc.bat", traceName, 0)) {
			XperfSendRequest *request = (XperfSendRequest *)hkCalloc(1, sizeof(XperfSendRequest));
			char file[270];
			quick_sprintf(file, sizeof(file), "%s.etl", traceName);
			// The request outlives this call, so it gets heap copies of both strings, which
			// xperfRequestFree releases.
			request->traceFile = xperfStrdup(file);
			request->data = data ? xperfStrdup(data) : NULL;
			request->secondsWaited = 0;
			TimedCallback_Run(xperf_SendToErrorTrackerCB, request, 10.0f, "Run:xperf_SendToErrorTrackerCB");
		}
	}
	LeaveCriticalSection(&sXperfCS);
}

AUTO_COMMAND ACMD_EXTERN_C ACMD_HIDDEN ACMD_CLIENT_ACCESSLEVEL(0);
void xperfDump(const char *name)
{
	xperfDumpInternal(name, name, 1);
}

AUTO_COMMAND ACMD_EXTERN_C ACMD_HIDDEN ACMD_CLIENT_ACCESSLEVEL(0);
void xperfDumpNoForce(const char *name)
{
	xperfDumpInternal(name, name, 0);
}

void xperfSaveTrace(const char *name)
{
	xperfDumpNoForce(name);
}

AUTO_COMMAND ACMD_EXTERN_C;
// Unlike the capture, this passes the wait flag to the process start, so the command can block
// until the viewer script ends.
void xperfView(const char *name)
{
	if (!xperfNameIsValid(name)) {
		Errorf(1, __FILE__, __LINE__, "Invalid trace name \"%s\": only letters, digits, '_', '.' and '-' are allowed",
			name ? name : "");
		return;
	}
	xperfStartScript("view.bat", name, 1);
}

// Does nothing on a 32-bit system, before Vista, or without the script. It still depends on
// EnableXperfScripts, which xperfStartScript checks.
void xperfAutoStart(void)
{
	if (!osIsVistaOrLater() || !osIs64Bit())
		return;
	char path[600];
	quick_sprintf(path, sizeof(path), "%s\\xpcirc-autostart.bat", xperfToolsDir());
	if (fileExistsEx(path, 0))
		xperfStartScript("xpcirc-autostart.bat", NULL, 0);
}

// Only ever sets the flag, so a different registry value does not clear it later. It must run
// before the first unforced trace request to have an effect on it.
void xperfReadMachineMode(void)
{
	if (regReadModeOverride() == 1)
		sXperfProgrammerMachine = 1;
}
