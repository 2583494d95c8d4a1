// File-watcher client: the pipe to the FileWatcher service, its back-off,
// the find-handle table and the local fallbacks.
#include "fileWatch.h"

#include <string.h>

#include "autorun.h"
#include "estring.h"
#include "faststring.h"
#include "file.h"
#include "filewrapper.h"
#include "loadprint.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "superassert.h"
#include "timing.h"
#include "utf8wrappers.h"
#include "winutil.h"


enum {
	kMessageSize = 1000,
	kNameMax = 260,
	kMsgHello = 0,
	kMsgFindFirst = 1,
	kMsgFindNext = 2,
	kMsgFindClose = 3,
	kMsgStat = 4,
	kSlotService = 1,
	kSlotNetFile = 2,
};

static const char kPipeName[] = "\\\\.\\pipe\\VeldaneFileWatchClientPipe";
static const char kRunningMutex[] = "Global\\FileWatcherRunning";
static const char kCheckRunningMutex[] = "Global\\FileWatcherCheckRunning";

static char s_pipeName[128] = "\\\\.\\pipe\\VeldaneFileWatchClientPipe";
static char s_runningMutex[128] = "Global\\FileWatcherRunning";
static char s_checkRunningMutex[128] = "Global\\FileWatcherCheckRunning";

typedef struct FindSlot {
	int id; // the 1-based index while in use; minus the next free index while free
	HANDLE handle; // Win32 find handle, the service's handle, or the file server's listing
	int flags;
} FindSlot;

static struct {
	HANDLE pipe;
	CRITICAL_SECTION cs;
	volatile LONG csReady;
	char *message; // kMessageSize bytes
	int length, position;
	HANDLE readEvent;
	int timeout;
	int disabled;
	int countdown;
	int64_t retryTime;
	bool pipeTestDone;
	FindSlot *finds;
	int findCount, findMax, firstFree;
	FileWatchCounters counters;
} fileWatchClient = {NULL, {}, 0, NULL, 0, 0, NULL, 1000, 0, 0, 0, false, NULL, 0, 0, 0, {}};

static int64_t (*s_clockNow)(void);
// Until this clock time the service counts as absent without asking (0: ask).
static int64_t s_absentUntil;
static int64_t s_clockFrequency;

// ---- The client lock -----------------------------------------------------------------

static void clientLockCreate(void)
{
	if (fileWatchClient.csReady)
		return;
	char name[64];
	quick_sprintf(name, sizeof(name), "InitCritSec:%u", (unsigned)GetCurrentProcessId());
	HANDLE hMutex = CreateMutexA(NULL, FALSE, name);
	assertmsg(hMutex, "Can't create mutex.");
	if (hMutex)
		WaitForSingleObject(hMutex, INFINITE);
	if (!fileWatchClient.csReady) {
		InitializeCriticalSection(&fileWatchClient.cs);
		InterlockedExchange(&fileWatchClient.csReady, 1);
	}
	if (hMutex) {
		ReleaseMutex(hMutex);
		CloseHandle(hMutex);
	}
}

static void clientLock(void)
{
	clientLockCreate();
	PERFINFO_AUTO_START("EnterCriticalSection(&fileWatchClient.cs)");
	EnterCriticalSection(&fileWatchClient.cs);
	PERFINFO_AUTO_STOP();
}

static void clientUnlock(void)
{
	LeaveCriticalSection(&fileWatchClient.cs);
}

// ---- Names, switches, test support ---------------------------------------------------

const char *fileWatchGetPipeName(void)
{
	return kPipeName;
}

const char *fileWatchGetRunningMutexName(void)
{
	return kRunningMutex;
}

const char *fileWatchGetCheckRunningMutexName(void)
{
	return kCheckRunningMutex;
}

AUTO_COMMAND ACMD_EXTERN_C ACMD_EARLYCOMMANDLINE ACMD_HIDDEN ACMD_ACCESSLEVEL(0) ACMD_COMMENT("Disables filewatcher\n");
void fileWatchSetDisabled(int disabled)
{
	if (disabled)
		fileWatchClient.disabled |= 1;
	else
		fileWatchClient.disabled &= ~1;
}

AUTO_COMMAND ACMD_EXTERN_C ACMD_EARLYCOMMANDLINE ACMD_HIDDEN ACMD_ACCESSLEVEL(0);
void fileWatchSetTimeout(int milliseconds)
{
	fileWatchClient.timeout = milliseconds;
}

static void disconnect(void)
{
	if (fileWatchClient.pipe) {
		CloseHandle(fileWatchClient.pipe);
		fileWatchClient.pipe = NULL;
	}
	if (fileWatchClient.message) {
		hkFree(fileWatchClient.message);
		fileWatchClient.message = NULL;
	}
}

void fileWatchResetForTest(void)
{
	clientLock();
	disconnect();
	fileWatchClient.countdown = 0;
	fileWatchClient.retryTime = 0;
	s_absentUntil = 0;
	memset(&fileWatchClient.counters, 0, sizeof(fileWatchClient.counters));
	clientUnlock();
}

void fileWatchSetNamesForTest(const char *pipe, const char *runningMutex, const char *checkMutex)
{
	clientLock();
	quick_sprintf(s_pipeName, sizeof(s_pipeName), "%s", pipe ? pipe : kPipeName);
	quick_sprintf(s_runningMutex, sizeof(s_runningMutex), "%s", runningMutex ? runningMutex : kRunningMutex);
	quick_sprintf(s_checkRunningMutex, sizeof(s_checkRunningMutex), "%s", checkMutex ? checkMutex : kCheckRunningMutex);
	clientUnlock();
	fileWatchResetForTest();
}

void fileWatchSetClockForTest(int64_t (*now)(void), int64_t frequency)
{
	s_clockNow = now;
	s_clockFrequency = frequency;
}

void fileWatchGetCounters(FileWatchCounters *out)
{
	*out = fileWatchClient.counters;
}

int fileWatchIsConnected(void)
{
	return fileWatchClient.pipe != NULL;
}

static int64_t clockNow(void)
{
	fileWatchClient.counters.clockReads++;
	if (s_clockNow)
		return s_clockNow();
	LARGE_INTEGER t;
	QueryPerformanceCounter(&t);
	return t.QuadPart;
}

static int64_t clockFrequency(void)
{
	if (s_clockNow)
		return s_clockFrequency;
	LARGE_INTEGER f;
	QueryPerformanceFrequency(&f);
	return f.QuadPart;
}

// ---- Path normalisation --------------------------------------------------------------

static inline bool isSep(char c)
{
	return c == '/' || c == '\\';
}

char *fileWatchNormalizePath(const char *path, char *out, int outSize)
{
	if (!HK_CHECK(outSize > 5, "fileNameOut_size > 5", NULL))
		return out;
	const size_t cap = (size_t)outSize;
	out[0] = 0;
	if (!path)
		return out;
	const char *p = path;
	if (((p[0] | 0x20) >= 'a' && (p[0] | 0x20) <= 'z') && p[1] == ':') {
		out[0] = p[0];
		out[1] = ':';
		out[2] = '/';
		out[3] = 0;
		p += 2;
		if (*p)
			p++;
	} else if (isSep(p[0]) && isSep(p[1])) {
		out[0] = p[0];
		out[1] = p[1];
		out[2] = 0;
		p += 2;
	} else {
		char *cwd = NULL;
		GetCurrentDirectory_UTF8(&cwd);
		out[0] = 0;
		fast_strcat_trunc(out, cap, cwd ? cwd : "");
		estrDestroy(&cwd);
		for (char *c = out; *c; c++)
			if (*c == '\\')
				*c = '/';
	}
	size_t len = strlen(out);
	while (len > 3 && out[len - 1] == '/')
		out[--len] = 0;
	while (*p) {
		while (isSep(*p))
			p++;
		const char *end = p;
		while (*end && !isSep(*end))
			end++;
		size_t n = (size_t)(end - p);
		if (!n)
			break;
		if (n == 1 && p[0] == '.') {
		} else if (n == 2 && p[0] == '.' && p[1] == '.') {
			size_t cut = len;
			while (cut > 0 && !isSep(out[cut - 1]))
				cut--;
			// Back to the separator before the last component; a root's
			// separator ("c:/", "//") stays.
			if (cut > 0 && cut - 1 >= 3)
				cut--;
			if (cut < 2)
				cut = len < 2 ? len : 2;
			len = cut;
			out[len] = 0;
		} else {
			if (len > 3 && len + 1 < cap)
				out[len++] = '/';
			size_t room = cap - 1 - len;
			if (n > room)
				n = room;
			memcpy(out + len, p, n);
			len += n;
			out[len] = 0;
		}
		p = end;
	}
	// Blanks trimmed at both ends.
	size_t start = 0;
	while (out[start] == ' ' || out[start] == '\t')
		start++;
	if (start)
		memmove(out, out + start, strlen(out + start) + 1);
	len = strlen(out);
	while (len && (out[len - 1] == ' ' || out[len - 1] == '\t'))
		out[--len] = 0;
	return out;
}

// ---- Messages ------------------------------------------------------------------------

static void msgBegin(uint32_t type)
{
	if (!fileWatchClient.message)
		fileWatchClient.message = (char *)hkMalloc(kMessageSize);
	fileWatchClient.length = 0;
	memcpy(fileWatchClient.message, &type, 4);
	fileWatchClient.length = 4;
}

static void msgPutU32(uint32_t v)
{
	int room = kMessageSize - fileWatchClient.length;
	int n = room < 4 ? room : 4;
	memcpy(fileWatchClient.message + fileWatchClient.length, &v, (size_t)n);
	fileWatchClient.length += n;
}

// A string with its NUL, cut to the room left (the NUL always stored).
static void msgPutString(const char *s)
{
	int room = kMessageSize - fileWatchClient.length;
	if (room <= 0)
		return;
	int n = (int)strlen(s);
	if (n > room - 1)
		n = room - 1;
	memcpy(fileWatchClient.message + fileWatchClient.length, s, (size_t)n);
	fileWatchClient.message[fileWatchClient.length + n] = 0;
	fileWatchClient.length += n + 1;
}

// Reads past the received bytes give zeros.
static uint32_t msgGetU32(void)
{
	uint8_t b[4] = {0, 0, 0, 0};
	for (int i = 0; i < 4; i++, fileWatchClient.position++)
		if (fileWatchClient.position < fileWatchClient.length)
			b[i] = (uint8_t)fileWatchClient.message[fileWatchClient.position];
	return (uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) | ((uint32_t)b[3] << 24);
}

static void msgGetString(char *out, int size)
{
	int o = 0;
	while (fileWatchClient.position < fileWatchClient.length) {
		char c = fileWatchClient.message[fileWatchClient.position++];
		if (!c)
			break;
		if (o < size - 1)
			out[o++] = c;
	}
	out[o] = 0;
}

typedef struct ReplyData {
	uint32_t handle;
	uint32_t flag; // found (find first), answered (stat)
	uint32_t exists, mtime, size, mode;
	WIN32_FIND_DATAA *find;
} ReplyData;

static void msgGetEntry(WIN32_FIND_DATAA *data)
{
	memset(data, 0, sizeof(*data));
	msgGetString(data->cFileName, kNameMax);
	data->ftLastWriteTime.dwLowDateTime = msgGetU32();
	data->ftLastWriteTime.dwHighDateTime = msgGetU32();
	data->nFileSizeLow = msgGetU32();
	data->dwFileAttributes = msgGetU32();
}

static void backOff(void)
{
	verbose_printf("FileWatcher timeout: temporarily disabling FileWatcher requests.\n");
	fileWatchClient.countdown = 10;
	fileWatchClient.retryTime = clockNow() + 120 * clockFrequency();
}

static HANDLE readEvent(void)
{
	if (!fileWatchClient.readEvent)
		fileWatchClient.readEvent = CreateEventA(NULL, TRUE, TRUE, NULL);
	return fileWatchClient.readEvent;
}

static bool readMessageFromServer(uint32_t type, ReplyData *data)
{
	PERFINFO_AUTO_START("readMessageFromServer");
	bool ok = false;
	OVERLAPPED ov;
	memset(&ov, 0, sizeof(ov));
	ov.hEvent = readEvent();
	ResetEvent(ov.hEvent);
	DWORD got = 0;
	BOOL done = ReadFile(fileWatchClient.pipe, fileWatchClient.message, kMessageSize, &got, &ov);
	if (!done && GetLastError() == ERROR_IO_PENDING) {
		DWORD wait = WaitForSingleObject(ov.hEvent, fileWatchClient.timeout ? (DWORD)fileWatchClient.timeout : INFINITE);
		if (wait != WAIT_OBJECT_0) {
			CancelIo(fileWatchClient.pipe);
			GetOverlappedResult(fileWatchClient.pipe, &ov, &got, TRUE);
			backOff();
			disconnect();
			PERFINFO_AUTO_STOP();
			return false;
		}
		done = GetOverlappedResult(fileWatchClient.pipe, &ov, &got, FALSE);
	}
	// A message longer than the buffer (ERROR_MORE_DATA) is refused whole.
	if (done) {
		fileWatchClient.length = (int)got;
		fileWatchClient.position = 0;
		uint32_t replyType = msgGetU32();
		if (replyType != type) {
			assertmsg(0, "Wrong message from server!");
		} else {
			ok = true;
			switch (type) {
			case kMsgFindFirst:
				data->handle = msgGetU32();
				if (data->handle) {
					data->flag = msgGetU32();
					if (data->flag && data->find)
						msgGetEntry(data->find);
				}
				break;
			case kMsgFindNext:
				data->handle = msgGetU32();
				if (data->handle && data->find)
					msgGetEntry(data->find);
				break;
			case kMsgFindClose:
				data->handle = msgGetU32();
				break;
			case kMsgStat:
				data->flag = msgGetU32();
				if (data->flag) {
					data->exists = msgGetU32();
					if (data->exists) {
						data->mtime = msgGetU32();
						data->size = msgGetU32();
						data->mode = msgGetU32();
					}
				}
				break;
			default:
				break;
			}
		}
	}
	if (!ok)
		disconnect();
	PERFINFO_AUTO_STOP();
	return ok;
}

static bool sendMessageToServer(uint32_t type, ReplyData *data)
{
	PERFINFO_AUTO_START("sendMessageToServer");
	OVERLAPPED ov;
	memset(&ov, 0, sizeof(ov));
	ov.hEvent = readEvent();
	ResetEvent(ov.hEvent);
	DWORD written = 0;
	fileWatchClient.counters.requestsSent++;
	BOOL ok = WriteFile(fileWatchClient.pipe, fileWatchClient.message, (DWORD)fileWatchClient.length, &written, &ov);
	if (!ok && GetLastError() == ERROR_IO_PENDING)
		ok = GetOverlappedResult(fileWatchClient.pipe, &ov, &written, TRUE);
	if (!ok || written != (DWORD)fileWatchClient.length) {
		disconnect();
		PERFINFO_AUTO_STOP();
		return false;
	}
	bool read = readMessageFromServer(type, data);
	PERFINFO_AUTO_STOP();
	return read;
}

// ---- Connecting ----------------------------------------------------------------------

static bool machineSupportsPipes(void)
{
	HMODULE kernel = GetModuleHandleA("kernel32.dll");
	if (!kernel || !GetProcAddress(kernel, "CreateNamedPipeA"))
		return false;
	char name[128];
	quick_sprintf(name, sizeof(name), "\\\\.\\pipe\\VeldaneCheckPipeFileWatcher.%u.%u", (unsigned)GetCurrentProcessId(),
		(unsigned)GetCurrentThreadId());
	HANDLE h = CreateNamedPipeA(name, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
		PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 10000, 10000, 0, NULL);
	if (h == INVALID_HANDLE_VALUE)
		return false;
	CloseHandle(h);
	return true;
}

static bool tokenUserEquals(HANDLE process)
{
	HANDLE mine = NULL, theirs = NULL;
	bool same = false;
	if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &mine) && OpenProcessToken(process, TOKEN_QUERY, &theirs)) {
		char a[256], b[256];
		DWORD na = 0, nb = 0;
		if (GetTokenInformation(mine, TokenUser, a, sizeof(a), &na) &&
			GetTokenInformation(theirs, TokenUser, b, sizeof(b), &nb))
			same = EqualSid(((TOKEN_USER *)a)->User.Sid, ((TOKEN_USER *)b)->User.Sid) != 0;
	}
	if (mine)
		CloseHandle(mine);
	if (theirs)
		CloseHandle(theirs);
	return same;
}

// The process serving the pipe must be this process or the service's
// executable run by the same user. Where the system cannot name the
// server, the pipe is taken as it is.
static bool serverIsTrusted(HANDLE pipe)
{
	ULONG pid = 0;
	if (!GetNamedPipeServerProcessId(pipe, &pid) || !pid)
		return true;
	if (pid == GetCurrentProcessId())
		return true;
	HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
	if (!process)
		return false;
	bool trusted = false;
	wchar_t image[MAX_PATH];
	DWORD n = MAX_PATH;
	if (QueryFullProcessImageNameW(process, 0, image, &n)) {
		const wchar_t *base = image;
		for (const wchar_t *c = image; *c; c++)
			if (*c == L'\\' || *c == L'/')
				base = c + 1;
		static const wchar_t kExe[] = L"filewatcher.exe";
		size_t i = 0;
		for (; kExe[i] && base[i]; i++) {
			wchar_t ch = base[i];
			if (ch >= L'A' && ch <= L'Z')
				ch = (wchar_t)(ch + 32);
			if (ch != kExe[i])
				break;
		}
		trusted = !kExe[i] && !base[i] && tokenUserEquals(process);
	}
	CloseHandle(process);
	return trusted;
}

static bool sayHello(void)
{
	char *exe = NULL;
	GetModuleFileName_UTF8(NULL, &exe);
	msgBegin(kMsgHello);
	msgPutU32(0);
	msgPutU32((uint32_t)GetCurrentProcessId());
	msgPutString(exe ? exe : "");
	estrDestroy(&exe);
	ReplyData reply;
	memset(&reply, 0, sizeof(reply));
	return sendMessageToServer(kMsgHello, &reply);
}

// Whether a pipe is open; with tryConnect, connects first when allowed.
static bool fwConnect(bool tryConnect)
{
	if (!fileWatchClient.pipeTestDone) {
		fileWatchClient.pipeTestDone = true;
		if (!machineSupportsPipes()) {
			printf_timed("FileWatcher support is disabled because this machine doesn't support it.\n");
			fileWatchClient.disabled |= 1;
		}
	}
	if (fileWatchClient.countdown > 0) {
		fileWatchClient.countdown--;
	} else if (fileWatchClient.retryTime) {
		if (clockNow() < fileWatchClient.retryTime) {
			fileWatchClient.countdown = 10;
		} else {
			verbose_printf("Trying to use FileWatcher again.\n");
			fileWatchClient.retryTime = 0;
		}
	}
	if (!tryConnect || (fileWatchClient.disabled & 1) || fileWatchClient.retryTime || fileWatchClient.pipe)
		return fileWatchClient.pipe != NULL;
	// The running check costs two named mutexes per call; a service found
	// absent is asked about again after a second, not on every file call.
	if (s_absentUntil) {
		if (clockNow() < s_absentUntil)
			return false;
		s_absentUntil = 0;
	}
	if (!fileWatcherIsRunning()) {
		s_absentUntil = clockNow() + clockFrequency();
		return false;
	}
	HANDLE pipe = NULL;
	DWORD wait = fileWatchClient.timeout ? (DWORD)fileWatchClient.timeout : NMPWAIT_WAIT_FOREVER;
	for (int attempt = 0; attempt < 16 && !pipe; attempt++) {
		if (!WaitNamedPipeA(s_pipeName, wait))
			break;
		HANDLE h = CreateFileA(s_pipeName, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, NULL);
		if (h != INVALID_HANDLE_VALUE)
			pipe = h;
	}
	if (!pipe) {
		if (GetLastError() == ERROR_SEM_TIMEOUT)
			backOff();
		return false;
	}
	DWORD mode = PIPE_READMODE_MESSAGE;
	SetNamedPipeHandleState(pipe, &mode, NULL, NULL);
	if (!serverIsTrusted(pipe)) {
		CloseHandle(pipe);
		printf_timed("FileWatcher: the pipe is not served by the FileWatcher service; not using it.\n");
		fileWatchClient.disabled |= 1;
		return false;
	}
	fileWatchClient.pipe = pipe;
	fileWatchClient.counters.connects++;
	if (!sayHello())
		return false;
	return true;
}

// ---- The find table ------------------------------------------------------------------

static int slotAlloc(HANDLE handle, int flags)
{
	int index = fileWatchClient.firstFree;
	if (index) {
		fileWatchClient.firstFree = -fileWatchClient.finds[index - 1].id;
	} else {
		if (fileWatchClient.findCount == fileWatchClient.findMax) {
			int max = fileWatchClient.findMax ? fileWatchClient.findMax * 2 : 16;
			fileWatchClient.finds = (FindSlot *)hkRealloc(fileWatchClient.finds, sizeof(FindSlot) * (size_t)max);
			fileWatchClient.findMax = max;
		}
		index = ++fileWatchClient.findCount;
	}
	FindSlot *slot = &fileWatchClient.finds[index - 1];
	slot->id = index;
	slot->handle = handle;
	slot->flags = flags;
	return index;
}

static FindSlot *slotGet(int index)
{
	if (index <= 0 || index > fileWatchClient.findCount)
		return NULL;
	FindSlot *slot = &fileWatchClient.finds[index - 1];
	return slot->id == index ? slot : NULL;
}

static void slotFree(FindSlot *find, int index)
{
	assert(index > 0 && index <= fileWatchClient.findCount);
	assert(fileWatchClient.finds + index - 1 == find);
	assert(fileWatchClient.firstFree != index);
	find->id = -fileWatchClient.firstFree;
	find->handle = NULL;
	find->flags = 0;
	fileWatchClient.firstFree = index;
}

// ---- The calls -----------------------------------------------------------------------

int fwFindFirstFile(int *handleOut, const char *path, WIN32_FIND_DATAA *data)
{
	if (!HK_CHECK(handleOut, "handleOut", NULL))
		return 0;
	*handleOut = 0;
	if (!path || !data)
		return 0;
	char normal[kNameMax];
	fileWatchNormalizePath(path, normal, sizeof(normal));
	clientLock();
	int result = 0;
	bool answered = false;
	if (fileWrapperIsNetName(path)) {
		// A listing on the file server: the slot holds its connection.
		const FileWrapperNetCalls *net = fileWrapperGetNetCalls();
		void *listing = NULL;
		if (net && net->findFirst(&listing, path, data) && listing) {
			*handleOut = slotAlloc((HANDLE)listing, kSlotNetFile);
			result = 1;
		} else {
			if (listing && net)
				net->findClose(listing);
			*handleOut = -1;
		}
		clientUnlock();
		return result;
	}
	if (fwConnect(true)) {
		ReplyData reply;
		memset(&reply, 0, sizeof(reply));
		reply.find = data;
		msgBegin(kMsgFindFirst);
		msgPutString(normal);
		if (sendMessageToServer(kMsgFindFirst, &reply) && reply.handle) {
			answered = true;
			if (reply.flag) {
				*handleOut = slotAlloc((HANDLE)(uintptr_t)reply.handle, kSlotService);
				result = 1;
			}
		}
	}
	if (!answered) {
		for (int attempt = 1;; attempt++) {
			HANDLE h = FindFirstFile_UTF8(path, data);
			if (h != INVALID_HANDLE_VALUE) {
				*handleOut = slotAlloc(h, 0);
				result = 1;
				break;
			}
			if (GetLastError() != ERROR_SHARING_VIOLATION)
				break;
			if (attempt == 5) {
				printfColor(4, "Sharing violation doing FindFirstFile: %s\n", path);
				break;
			}
			Sleep(300);
		}
	}
	clientUnlock();
	return result;
}

int fwFindNextFile(int handle, WIN32_FIND_DATAA *data)
{
	PERFINFO_AUTO_START("fwFindNextFile");
	clientLock();
	int result = 0;
	FindSlot *slot = slotGet(handle);
	if (slot && data) {
		if (slot->flags & kSlotService) {
			if (slot->handle && fwConnect(false)) {
				ReplyData reply;
				memset(&reply, 0, sizeof(reply));
				reply.find = data;
				msgBegin(kMsgFindNext);
				msgPutU32((uint32_t)(uintptr_t)slot->handle);
				if (sendMessageToServer(kMsgFindNext, &reply) && reply.handle) {
					assertmsg(reply.handle == (uint32_t)(uintptr_t)slot->handle, "Wrong handle from server!");
					result = reply.handle == (uint32_t)(uintptr_t)slot->handle;
				}
			}
		} else if (slot->flags & kSlotNetFile) {
			const FileWrapperNetCalls *net = fileWrapperGetNetCalls();
			result = net && net->findNext(slot->handle, data);
		} else {
			result = FindNextFile_UTF8(slot->handle, data) != 0;
		}
	}
	clientUnlock();
	PERFINFO_AUTO_STOP();
	return result;
}

int fwFindClose(int handle)
{
	clientLock();
	int result = 0;
	FindSlot *slot = slotGet(handle);
	if (slot) {
		if (slot->flags & kSlotService) {
			if (fwConnect(false)) {
				ReplyData reply;
				memset(&reply, 0, sizeof(reply));
				msgBegin(kMsgFindClose);
				msgPutU32((uint32_t)(uintptr_t)slot->handle);
				if (sendMessageToServer(kMsgFindClose, &reply) && reply.handle) {
					assertmsg(reply.handle == (uint32_t)(uintptr_t)slot->handle, "Wrong handle from server!");
					result = 1;
				}
			}
		} else if (slot->flags & kSlotNetFile) {
			if (const FileWrapperNetCalls *net = fileWrapperGetNetCalls())
				net->findClose(slot->handle);
			result = 1;
		} else {
			result = FindClose(slot->handle) != 0;
		}
		slotFree(slot, handle);
	}
	clientUnlock();
	return result;
}

int fwStat(const char *path, struct _stat64 *st)
{
	struct _stat64 scratch;
	if (!st)
		st = &scratch;
	if (!path || !path[0])
		return -1;
	// Longer paths fit neither the wire nor the stat record: missing, as the
	// run time's stat answers them (file questions pass user text here).
	if (strlen(path) >= 260)
		return -1;
	char normal[kNameMax];
	fileWatchNormalizePath(path, normal, sizeof(normal));
	clientLock();
	if (fwConnect(true)) {
		ReplyData reply;
		memset(&reply, 0, sizeof(reply));
		msgBegin(kMsgStat);
		msgPutString(normal);
		if (sendMessageToServer(kMsgStat, &reply) && reply.flag) {
			clientUnlock();
			if (!reply.exists)
				return -1;
			st->st_mode = (unsigned short)reply.mode;
			st->st_size = reply.size;
			st->st_mtime = (int32_t)reply.mtime;
			return 0;
		}
	}
	clientUnlock();
	fileDiskAccessCheck();
	struct _stat64 local;
	int rc = _stat64_UTF8(path, &local);
	if (rc == 0)
		*st = local;
	return rc;
}

int fwChmod(const char *path, int mode)
{
	struct _stat64 st;
	if (fwStat(path, &st) != 0)
		return -1;
	if ((st.st_mode & 0x180) == (mode & 0x180))
		return 0;
	return _chmod_UTF8(path, mode);
}

int fileWatcherIsRunning(void)
{
	// The service holds the running mutex for its life: when no such object
	// exists nobody holds it, the answer the full check below would give
	// (one system call instead of eight, on every stat while no service runs).
	HANDLE exists = OpenMutexA(SYNCHRONIZE, FALSE, s_runningMutex);
	if (!exists && GetLastError() == ERROR_FILE_NOT_FOUND)
		return 0;
	if (exists)
		CloseHandle(exists);
	HANDLE check = CreateMutexA(NULL, FALSE, s_checkRunningMutex);
	if (!check)
		return 0;
	DWORD w = WaitForSingleObject(check, INFINITE);
	assert(w == WAIT_OBJECT_0 || w == WAIT_ABANDONED);
	int running = 0;
	HANDLE held = CreateMutexA(NULL, FALSE, s_runningMutex);
	if (held) {
		DWORD r = WaitForSingleObject(held, 0);
		if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED)
			ReleaseMutex(held);
		else
			running = 1;
		CloseHandle(held);
	}
	ReleaseMutex(check);
	CloseHandle(check);
	return running;
}

int fileWatcherStart(void)
{
	static const char *const kExes[] = {"c:\\Veldane\\tools\\bin\\filewatcher.exe", "c:\\game\\tools\\util\\filewatcher.exe"};
	for (const char *exe : kExes) {
		if (fileExistsEx(exe, 0)) {
			ShellExecute_UTF8(NULL, "open", exe, "-autostart", "", SW_HIDE);
			return 1;
		}
	}
	return 0;
}
