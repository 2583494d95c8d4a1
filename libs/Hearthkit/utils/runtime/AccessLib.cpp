// The file-access watcher: auditing, the registry list, the pipe and the
// scan of the "Security" event log.
#include "AccessLib.h"

#include <string.h>
#include <stdlib.h>

#include <windows.h>
#include <sddl.h>

#include "AccessEventPub_h_ast.h"
#include "RegistryReader.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "faststring.h"
#include "fileutil.h"
#include "memtrack.h"
#include "osutil.h"
#include "quickprintf.h"
#include "scratchstack.h"
#include "stashtable.h"
#include "structmemory.h"
#include "superassert.h"
#include "textparser.h"
#include "threadutil.h"
#include "timing.h"
#include "utf8.h"
#include "utf8wrappers.h"


static const char kAccessLibKey[] = "HKEY_CURRENT_USER\\SOFTWARE\\Veldane\\AccessLib";
#ifndef PIPE_REJECT_REMOTE_CLIENTS
#define PIPE_REJECT_REMOTE_CLIENTS 0x00000008
#endif

static const wchar_t kAccessLibPipe[] = L"\\\\.\\pipe\\AccessLibPipe";
enum : uint32_t {
	kHandleRequestEvent = 4656,
	kSecondsFrom1970To2000 = 946684800,
	kLogBufferSize = 65536,
};

// ---- The owner's state -------------------------------------------------------------

static uint32_t sLastRead;
static int sNextFileNumber;
static StashTable sWatchedNames;     // names as they were given
static StashTable sWatchedPaths;     // their canonical paths
static StashTable sWatchedBaseNames; // canonical paths from their last "/" on
static StashTable sCanonicalCache;   // name -> canonical path, folders only
static DWORD siThreadID;

// The pipe thread's queue.
static CRITICAL_SECTION sAccessLibReaderCritSec;
static char **sQueuedFiles;
static volatile int32_t sQueueLockOnce;

// Message modules by "log/source", under a lock of their own.
static CRITICAL_SECTION sModuleLock;
static volatile int32_t sModuleLockOnce;
static StashTable sModules;

static AccessLibEventLogLayer sLayer;

static void queueLockInit(void)
{
	if (onceGuardBegin(&sQueueLockOnce)) {
		InitializeCriticalSection(&sAccessLibReaderCritSec);
		onceGuardEnd(&sQueueLockOnce);
	}
}

static void moduleLockInit(void)
{
	if (onceGuardBegin(&sModuleLockOnce)) {
		InitializeCriticalSection(&sModuleLock);
		onceGuardEnd(&sModuleLockOnce);
	}
}

static RegReader *openAccessKey(void)
{
	RegReader *reader = rrCreate();
	rrInitForKey(reader, kAccessLibKey);
	return reader;
}

static void saveLastRead(uint32_t value)
{
	RegReader *reader = openAccessKey();
	rrWriteInt64(reader, "LastRead", value);
	rrDestroy(reader);
}

static const char *baseNameOf(const char *canonical)
{
	const char *slash = strrchr(canonical, '/');
	return slash ? slash : canonical;
}

static StashTable newNameSet(void)
{
	return stashTableCreateWithStringKeys(64, StashDeepCopyKeys_ReleaseOnRemove);
}

static bool inSet(StashTable set, const char *key)
{
	int unused = 0;
	return set && stashFindIntFull(set, key, &unused);
}

// ---- Watched files ---------------------------------------------------------------

void accessLibCanonicalPath(const char *path, char *out)
{
	if (!siThreadID)
		siThreadID = GetCurrentThreadId();
	if (siThreadID != GetCurrentThreadId()) {
		superassert("siThreadID == GetCurrentThreadId()", NULL, 1, __FILE__, __LINE__);
		out[0] = 0;
		return;
	}
	void *cached = NULL;
	if (sCanonicalCache && stashFindPointerFull(sCanonicalCache, path, &cached)) {
		out[0] = 0;
		fast_strcat_trunc(out, 260, (const char *)cached);
		return;
	}
	char copy[260] = "";
	fast_strcat_trunc(copy, sizeof(copy), path);
	uint32_t attributes = 0;
	fileSimplifyPath(copy, out, 260, &attributes);
	if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
		if (!sCanonicalCache)
			sCanonicalCache = newNameSet();
		void *old = NULL;
		if (stashRemovePointer(sCanonicalCache, path, &old))
			hkFree(old);
		stashAddPointer(sCanonicalCache, path, strdup(out), false);
	}
}

static void accessLibWatchFile(const char *name, bool bNoSave)
{
	if (inSet(sWatchedNames, name))
		return;
	if (!sWatchedNames) {
		sWatchedNames = newNameSet();
		sWatchedPaths = newNameSet();
		sWatchedBaseNames = newNameSet();
	}
	char canonical[260];
	accessLibCanonicalPath(name, canonical);
	if (inSet(sWatchedPaths, canonical)) {
		// Another name of a file that is watched already.
		stashAddInt(sWatchedNames, name, 1, false);
		return;
	}
	fileAddAuditAce(canonical);
	stashAddInt(sWatchedNames, name, 1, false);
	stashAddInt(sWatchedPaths, canonical, 1, false);
	stashAddInt(sWatchedBaseNames, baseNameOf(canonical), 1, false);
	if (!bNoSave) {
		char valueName[32];
		quick_sprintf(valueName, sizeof(valueName), "File_%d", sNextFileNumber++);
		RegReader *reader = openAccessKey();
		rrWriteString(reader, valueName, canonical);
		rrDestroy(reader);
	}
}

bool accessLibAddFile(const char *path, bool bNoSave)
{
	accessLibWatchFile(path, bNoSave);
	if (!bNoSave)
		return false;
	char canonical[260];
	accessLibCanonicalPath(path, canonical);
	return fileAddAuditAce(canonical) != 0;
}

void accessLibProcessQueuedFiles(void)
{
	queueLockInit();
	CS_ENTER_TIMED(&sAccessLibReaderCritSec);
	char **queued = sQueuedFiles;
	sQueuedFiles = NULL;
	LeaveCriticalSection_timed(&sAccessLibReaderCritSec);
	for (int i = eaSize(&queued) - 1; i >= 0; i--) {
		accessLibWatchFile(queued[i], false);
		hkFree(queued[i]);
	}
	eaDestroy(&queued);
}

// ---- The pipe ----------------------------------------------------------------------

// A name from the pipe is watched only when it is an absolute path of an
// existing file or folder on a drive of this machine: the sender cannot make
// the owner audit patterns, devices or network paths.
static bool pipePathAcceptable(const char *text)
{
	size_t len = strlen(text);
	if (len < 3 || len >= 260)
		return false;
	for (const unsigned char *c = (const unsigned char *)text; *c; c++)
		if (*c < 0x20 || *c == '*' || *c == '?' || *c == '"' || *c == '<' || *c == '>' || *c == '|')
			return false;
	const bool drive = ((text[0] | 0x20) >= 'a' && (text[0] | 0x20) <= 'z') && text[1] == ':' &&
		(text[2] == '/' || text[2] == '\\');
	if (!drive || strchr(text + 2, ':'))
		return false;
	wchar_t wide[260];
	if (UTF8ToWideStrConvert(text, wide, 260) <= 0)
		return false;
	return GetFileAttributesW(wide) != INVALID_FILE_ATTRIBUTES;
}

// Full access for this user and the administrators, nobody else.
static bool pipeSecurity(SECURITY_ATTRIBUTES *sa)
{
	HANDLE token = NULL;
	if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
		return false;
	BYTE info[256];
	DWORD size = 0;
	wchar_t *sid = NULL;
	bool ok = GetTokenInformation(token, TokenUser, info, sizeof(info), &size) &&
		ConvertSidToStringSidW(((TOKEN_USER *)info)->User.Sid, &sid);
	CloseHandle(token);
	if (!ok)
		return false;
	wchar_t sddl[256];
	wsprintfW(sddl, L"D:P(A;;GA;;;%s)(A;;GA;;;BA)", sid);
	LocalFree(sid);
	PSECURITY_DESCRIPTOR descriptor = NULL;
	if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, NULL))
		return false;
	sa->nLength = sizeof(*sa);
	sa->lpSecurityDescriptor = descriptor; // kept for the life of the thread
	sa->bInheritHandle = FALSE;
	return true;
}

static DWORD WINAPI accessLibPipeThread(void *unused)
{
	(void)unused;
	SECURITY_ATTRIBUTES sa;
	if (!pipeSecurity(&sa)) {
		ErrorfWithWinError(1, __FILE__, __LINE__, GetLastError(),
			"AccessLibPipe: no security descriptor for the pipe; it is not offered");
		return 1;
	}
	for (;;) {
		HANDLE pipe = CreateNamedPipeW(kAccessLibPipe, PIPE_ACCESS_INBOUND,
			PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 0, 0, &sa);
		if (pipe == INVALID_HANDLE_VALUE) {
			SLEEP_TIMED(1);
			continue;
		}
		if (!ConnectNamedPipe(pipe, NULL) && GetLastError() != ERROR_PIPE_CONNECTED) {
			CloseHandle(pipe);
			SLEEP_TIMED(1);
			continue;
		}
		char text[1024];
		memset(text, 0, sizeof(text));
		DWORD got = 0;
		if (!ReadFile(pipe, text, sizeof(text) - 1, &got, NULL)) {
			CloseHandle(pipe);
			SLEEP_TIMED(1);
			continue;
		}
		CloseHandle(pipe);
		if (!pipePathAcceptable(text)) {
			Errorf(1, __FILE__, __LINE__, "AccessLibPipe: refused a file name that is not an absolute path of an existing file (%u bytes)",
				(unsigned)strlen(text));
			continue;
		}
		CS_ENTER_TIMED(&sAccessLibReaderCritSec);
		eaPush(&sQueuedFiles, strdup(text));
		LeaveCriticalSection_timed(&sAccessLibReaderCritSec);
	}
}

HANDLE accessLibInit(void)
{
	RegReader *reader = openAccessKey();
	for (int i = 0;; i++) {
		char valueName[32];
		char value[1024];
		quick_sprintf(valueName, sizeof(valueName), "File_%d", i);
		if (!rrReadString(reader, valueName, value, sizeof(value))) {
			sNextFileNumber = i;
			break;
		}
		if (value[0])
			accessLibWatchFile(value, true);
	}
	rrDestroy(reader);
	queueLockInit();
	return CreateThread(NULL, 0, accessLibPipeThread, NULL, 0, NULL);
}

// ---- Event records -----------------------------------------------------------------

static HANDLE layerOpen(const wchar_t *server, const wchar_t *source)
{
	return sLayer.open ? sLayer.open(server, source) : OpenEventLogW(server, source);
}

static BOOL layerRead(HANDLE log, DWORD flags, DWORD offset, void *buffer, DWORD size, DWORD *read, DWORD *needed)
{
	return sLayer.read ? sLayer.read(log, flags, offset, buffer, size, read, needed)
		: ReadEventLogW(log, flags, offset, buffer, size, read, needed);
}

static BOOL layerClose(HANDLE log)
{
	return sLayer.close ? sLayer.close(log) : CloseEventLog(log);
}

// The message module of an event source, loaded as a data file; a failure is
// remembered too. Modules are never unloaded.
static HMODULE messageModule(const char *logName, const char *source)
{
	moduleLockInit();
	EnterCriticalSection(&sModuleLock);
	char key[600];
	quick_sprintf(key, sizeof(key), "%s/%s", logName, source);
	if (!sModules)
		sModules = newNameSet();
	void *found = NULL;
	if (stashFindPointerFull(sModules, key, &found)) {
		LeaveCriticalSection(&sModuleLock);
		return (HMODULE)found;
	}
	char file[260] = "";
	RegReader *reader = rrCreate();
	if (rrInitForKeyf(reader, "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\%s\\%s", logName,
			source))
		rrReadString(reader, "EventMessageFile", file, sizeof(file));
	rrDestroy(reader);
	HMODULE module = NULL;
	if (file[0]) {
		char *expanded = NULL;
		ExpandEnvironmentStrings_UTF8(file, &expanded);
		if (expanded && expanded[0])
			module = LoadLibraryEx_UTF8(expanded, NULL, LOAD_LIBRARY_AS_DATAFILE);
		estrDestroy(&expanded);
	}
	bool success = stashAddPointer(sModules, key, module, false);
	if (!success)
		superassert("success", NULL, 1, __FILE__, __LINE__);
	LeaveCriticalSection(&sModuleLock);
	return module;
}

// A NUL-terminated UTF-16 text at offset inside the record, as UTF-8; null
// when it does not end inside the record. *next gets the offset after it.
static char *recordText(const uint8_t *record, DWORD length, DWORD offset, DWORD *next)
{
	for (DWORD at = offset; at + 1 < length; at += 2) {
		if (record[at] == 0 && record[at + 1] == 0) {
			if (next)
				*next = at + 2;
			int units = (int)(at - offset) / 2;
			wchar_t *wide = (wchar_t *)ScratchAlloc_dbg((uint32_t)(units + 1) * 2, 0, 1, __FILE__, __LINE__);
			memcpy(wide, record + offset, (size_t)units * 2);
			wide[units] = 0;
			char *utf8 = (char *)ScratchAlloc_dbg((uint32_t)units * 3 + 1, 0, 1, __FILE__, __LINE__);
			WideToUTF8StrConvert(wide, utf8, units * 3 + 1);
			char *text = StructAllocString(utf8);
			ScratchFree(utf8);
			ScratchFree(wide);
			return text;
		}
	}
	return NULL;
}

static uint32_t parseNumber(const char *value, size_t len)
{
	char digits[32];
	if (len >= sizeof(digits))
		len = sizeof(digits) - 1;
	memcpy(digits, value, len);
	digits[len] = 0;
	return (uint32_t)strtoul(digits, NULL, 0); // 0x: hexadecimal, leading 0: octal
}

static void setText(char **field, const char *value, size_t len)
{
	StructFreeString(*field);
	*field = StructAllocStringLen(value, len);
}

// Takes the formatted message apart: lines that begin with one tab (after
// one optional blank) hold "label:" and, after tabs, the value.
static void parseLogString(WindowsLogString *s)
{
	static const char *const kLabels[] = {"Account Name:", "Account Domain:", "Logon ID:", "Object Server:",
		"Object Type:", "Object Name:", "Process ID:", "Process Name:"};
	const char *p = s->Raw ? s->Raw : "";
	while (*p) {
		const char *line = p;
		if (*line == ' ')
			line++;
		const char *eol = line + strcspn(line, "\n");
		const char *after = *eol ? eol + 1 : eol;
		if (line[0] != '\t' || line[1] == '\t') {
			p = after;
			continue;
		}
		line++;
		const char *colon = (const char *)memchr(line, ':', (size_t)(eol - line));
		if (!colon) {
			p = after;
			continue;
		}
		const char *value = colon + 1;
		while (*value == '\t')
			value++;
		if (!*value)
			return;
		const size_t len = strcspn(value, "\r\n");
		int which = -1;
		for (int i = 0; i < (int)(sizeof(kLabels) / sizeof(kLabels[0])); i++)
			if (fast_strnicmp(line, kLabels[i], strlen(kLabels[i])) == 0) {
				which = i;
				break;
			}
		switch (which) {
		case 0: setText(&s->AccountName, value, len); break;
		case 1: setText(&s->AccountDomain, value, len); break;
		case 2: s->LoginId = parseNumber(value, len); break;
		case 3: setText(&s->ObjectServer, value, len); break;
		case 4: setText(&s->ObjectType, value, len); break;
		case 5: setText(&s->ObjectName, value, len); break;
		case 6: s->Pid = parseNumber(value, len); break;
		case 7: setText(&s->ProcessName, value, len); break;
		default: break;
		}
		const char *end = value + len;
		p = *end ? end + 1 : end;
	}
}

// The message of the event formatted with the record's strings, or null.
static char *formatMessage(const EVENTLOGRECORD *record, DWORD length, const char *source)
{
	HMODULE module = messageModule("Security", source);
	if (!module)
		return NULL;
	// A message may name up to %99: every missing argument is an empty text,
	// so a record with too few strings cannot make the formatter read past them.
	static const wchar_t kEmpty[] = L"";
	DWORD_PTR args[100];
	for (int i = 0; i < 100; i++)
		args[i] = (DWORD_PTR)kEmpty;
	const uint8_t *bytes = (const uint8_t *)record;
	DWORD at = record->StringOffset;
	for (int i = 0; i < (int)record->NumStrings && i < 100 && at < length; i++) {
		const uint8_t *start = bytes + at;
		DWORD end = at;
		while (end + 1 < length && (bytes[end] || bytes[end + 1]))
			end += 2;
		if (end + 1 >= length)
			break; // not terminated inside the record
		args[i] = (DWORD_PTR)start;
		at = end + 2;
	}
	char *text = NULL;
	if (!FormatMessage_UTF8(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, module, record->EventID, 0,
			&text, (va_list *)args)) {
		estrDestroy(&text);
		return NULL;
	}
	return text;
}

static uint32_t (*sLocalIpSource)(void);

void accessLibSetLocalIpSource(uint32_t (*source)(void))
{
	sLocalIpSource = source;
}

static void convertRecord(const EVENTLOGRECORD *record, DWORD length, AccessEventCallback callback)
{
	AccessEvent *event = (AccessEvent *)StructCreate(parse_AccessEvent);
	WindowsAccessEvent *win = (WindowsAccessEvent *)StructCreate(parse_WindowsAccessEvent);
	event->WindowsEvent = win;
	win->uRecordNumber = record->RecordNumber;
	win->uTimeGenerated = record->TimeGenerated - kSecondsFrom1970To2000;
	win->uTimeWritten = record->TimeWritten - kSecondsFrom1970To2000;
	win->uEventID = record->EventID;
	win->uEventType = record->EventType;
	win->uEventCategory = record->EventCategory;
	const uint8_t *bytes = (const uint8_t *)record;
	DWORD next = sizeof(EVENTLOGRECORD);
	win->SourceName = recordText(bytes, length, next, &next);
	if (win->SourceName)
		win->ComputerName = recordText(bytes, length, next, &next);

	if (record->NumStrings && win->SourceName) {
		char *text = formatMessage(record, length, win->SourceName);
		if (text) {
			win->String = (WindowsLogString *)StructCreate(parse_WindowsLogString);
			win->String->Raw = StructAllocString(text);
			estrDestroy(&text);
		}
	}
	WindowsLogString *s = win->String;
	if (s)
		parseLogString(s);

	bool match = false;
	if (s && s->ObjectServer && s->ObjectType && s->ObjectName && fast_stricmp(s->ObjectServer, "Security") == 0 &&
		fast_stricmp(s->ObjectType, "File") == 0 && s->ObjectName[0] && strlen(s->ObjectName) <= 260) {
		char canonical[260];
		accessLibCanonicalPath(s->ObjectName, canonical);
		match = inSet(sWatchedBaseNames, baseNameOf(canonical));
	}
	if (!match || !callback) {
		StructDestroyVoid(parse_AccessEvent, event);
		return;
	}
	event->Time = win->uTimeGenerated;
	char account[600];
	quick_sprintf(account, sizeof(account), "%s\\%s", s->AccountName ? s->AccountName : "",
		s->AccountDomain ? s->AccountDomain : "");
	event->AccountName = StructAllocString(account);
	event->Subject = StructAllocString(s->ProcessName);
	event->Object = StructAllocString(s->ObjectName);
	event->IP = sLocalIpSource ? sLocalIpSource() : 0;
	callback(event);
}

// True when the batch reached the newest record of the previous scan.
static bool processBatch(const uint8_t *buffer, DWORD size, AccessEventCallback callback)
{
	if (!sLastRead) {
		uint64_t saved = 0;
		RegReader *reader = openAccessKey();
		rrReadInt64(reader, "LastRead", &saved);
		rrDestroy(reader);
		sLastRead = (uint32_t)saved;
	}
	uint32_t firstNumber = 0;
	bool first = true;
	DWORD at = 0;
	// Records are walked by their length fields; one that does not fit the
	// bytes read ends the batch.
	while (size - at >= sizeof(EVENTLOGRECORD)) {
		const EVENTLOGRECORD *record = (const EVENTLOGRECORD *)(buffer + at);
		if (record->Length < sizeof(EVENTLOGRECORD) || record->Length > size - at)
			break;
		if (first) {
			firstNumber = record->RecordNumber;
			first = false;
		}
		if (sLastRead && record->RecordNumber == sLastRead) {
			sLastRead = firstNumber;
			return true;
		}
		if (record->EventID == kHandleRequestEvent)
			convertRecord(record, record->Length, callback);
		at += record->Length;
	}
	return false;
}

void accessLibReadSecurityLog(AccessEventCallback callback)
{
	const uint32_t atStart = sLastRead;
	HANDLE log = layerOpen(NULL, L"Security");
	if (!log) {
		ErrorfWithWinError(1, __FILE__, __LINE__, GetLastError(), "OpenEventLog()");
		return;
	}
	uint8_t *buffer = (uint8_t *)ScratchAlloc_dbg(kLogBufferSize, 0, 1, __FILE__, __LINE__);
	uint32_t newest = 0;
	bool first = true;
	for (;;) {
		DWORD got = 0, needed = 0;
		if (!layerRead(log, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ, 0, buffer, kLogBufferSize, &got,
				&needed)) {
			DWORD err = GetLastError();
			if (err == ERROR_HANDLE_EOF)
				break;
			if (sLastRead != atStart)
				saveLastRead(sLastRead);
			ErrorfWithWinError(1, __FILE__, __LINE__, err, "ReadEventLog()");
			layerClose(log); // the handle is not left open by a failed scan
			ScratchFree(buffer);
			return;
		}
		if (got < sizeof(EVENTLOGRECORD))
			break;
		if (first) {
			newest = ((const EVENTLOGRECORD *)buffer)->RecordNumber;
			first = false;
		}
		if (processBatch(buffer, got, callback))
			break;
	}
	sLastRead = newest;
	if (sLastRead != atStart)
		saveLastRead(sLastRead);
	if (!layerClose(log))
		ErrorfWithWinError(1, __FILE__, __LINE__, GetLastError(), "CloseEventLog()");
	ScratchFree(buffer);
}

// ---- Tests -------------------------------------------------------------------------

void accessLibSetEventLogLayerForTest(const AccessLibEventLogLayer *layer)
{
	if (layer)
		sLayer = *layer;
	else
		memset(&sLayer, 0, sizeof(sLayer));
}

static void freeValue(void *value)
{
	hkFree(value);
}

static void destroySet(StashTable *set, bool freeValues)
{
	if (!*set)
		return;
	if (freeValues)
		stashTableDestroyEx(*set, NULL, freeValue);
	else
		stashTableDestroy(*set);
	*set = NULL;
}

void accessLibResetForTest(void)
{
	destroySet(&sWatchedNames, false);
	destroySet(&sWatchedPaths, false);
	destroySet(&sWatchedBaseNames, false);
	destroySet(&sCanonicalCache, true);
	sLastRead = 0;
	sNextFileNumber = 0;
	siThreadID = 0;
	queueLockInit();
	EnterCriticalSection(&sAccessLibReaderCritSec);
	char **queued = sQueuedFiles;
	sQueuedFiles = NULL;
	LeaveCriticalSection(&sAccessLibReaderCritSec);
	for (int i = 0; i < eaSize(&queued); i++)
		hkFree(queued[i]);
	eaDestroy(&queued);
}
