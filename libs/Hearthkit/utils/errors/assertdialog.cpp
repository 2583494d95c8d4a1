// The external assert dialog link (see assertdialog.h).
#include <winsock2.h>
#include <windows.h>

#include <string.h>

#include "assertdialog.h"

#include "asserttext.h"
#include "autorun.h"
#include "errorprint.h"
#include "estring.h"
#include "file.h"
#include "floorhooks.h"
#include "superassert.h"
#include "stackwalk.h"
#include "superassertdumps.h"
#include "utf8wrappers.h"

volatile int assertDialogState;
int AssertDialogListenAnyAddress;
AUTO_CMD_INT(AssertDialogListenAnyAddress, AssertDialogListenAnyAddress) ACMD_ACCESSLEVEL(9)
	ACMD_COMMENT("Let the assert dialog link listen on every address (peers other than this machine only from the "
				 "Trusted IP filter group)\n");

static volatile LONG sRunning;
static volatile LONG sStop;
static volatile SOCKET sListener = INVALID_SOCKET;
static HANDLE sThread;
static volatile LONG sPort;
static int sFirstPort = ASSERT_DIALOG_FIRST_PORT;
static int sPortCount = ASSERT_DIALOG_PORT_COUNT;
static const char *volatile sReportTextOverride;
static const char *volatile sProgramPathOverride;
static AssertDialogPeerCheck volatile sPeerCheck;
static AssertDialogStarter volatile sStarter;

void assertDialogSetPeerCheck(AssertDialogPeerCheck check) { sPeerCheck = check; }
void assertDialogSetReportText(const char *text) { sReportTextOverride = text; }
void assertDialogSetProgramPath(const char *path) { sProgramPathOverride = path; }
void assertDialogSetStarter(AssertDialogStarter starter) { sStarter = starter; }
int assertDialogRunning(void) { return sRunning != 0; }
int assertDialogPort(void) { return (int)sPort; }

void assertDialogSetPorts(int first, int count)
{
	sFirstPort = first > 0 ? first : ASSERT_DIALOG_FIRST_PORT;
	sPortCount = count > 0 ? count : ASSERT_DIALOG_PORT_COUNT;
}

static void printText(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	char *text = errorPrintAlloc(fmt, ap);
	va_end(ap);
	if (text) {
		hkFloorHooks.printConsole(text);
		free(text);
	}
}

// ---- Sending -----------------------------------------------------------------------------------------

static int sendAll(SOCKET s, const void *data, int length)
{
	const char *p = (const char *)data;
	int sent = 0;
	while (sent < length) {
		int n = send(s, p + sent, length - sent, 0);
		if (n <= 0)
			break;
		sent += n;
	}
	return sent;
}

static void sendInt(SOCKET s, uint32_t value)
{
	uint8_t b[4] = {(uint8_t)value, (uint8_t)(value >> 8), (uint8_t)(value >> 16), (uint8_t)(value >> 24)};
	sendAll(s, b, 4);
}

void assertDialogSendError(uintptr_t socket, const char *text)
{
	SOCKET s = (SOCKET)socket;
	const char *t = text ? text : "";
	sendInt(s, 0);
	sendInt(s, (uint32_t)strlen(t));
	sendAll(s, t, (int)strlen(t));
}

static void sendReport(SOCKET s)
{
	const char *text = sReportTextOverride ? sReportTextOverride : superassertReportText();
	uint32_t length = (uint32_t)strlen(text) + 1;
	sendInt(s, length);
	sendAll(s, text, (int)length);
}

void assertDialogSendPdb(uintptr_t socket)
{
	SOCKET s = (SOCKET)socket;
	char *exe = NULL;
	const char *program = sProgramPathOverride;
	if (!program) {
		GetModuleFileName_UTF8(NULL, &exe);
		program = exe;
	}
	if (!program || !program[0]) {
		assertDialogSendError(socket, "<program name unknown>");
		estrDestroy(&exe);
		return;
	}
	const char *dot = strrchr(program, '.');
	if (!dot) {
		assertDialogSendError(socket, "<invalid format of program name>");
		estrDestroy(&exe);
		return;
	}
	char path[1100];
	size_t stem = (size_t)(dot - program);
	if (stem > sizeof(path) - 5)
		stem = sizeof(path) - 5;
	memcpy(path, program, stem);
	memcpy(path + stem, ".pdb", 5);
	estrDestroy(&exe);
	HANDLE f = CreateFile_UTF8(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
		FILE_FLAG_BACKUP_SEMANTICS, NULL);
	if (f == INVALID_HANDLE_VALUE) {
		assertDialogSendError(socket, "Cannot open PDB file for reading");
		return;
	}
	BY_HANDLE_FILE_INFORMATION info;
	if (!GetFileInformationByHandle(f, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
		assertDialogSendError(socket, "Bad PDB file (it's a directory?");
		CloseHandle(f);
		return;
	}
	uint32_t size = info.nFileSizeLow;
	sendInt(s, (uint32_t)strlen(path) + 1);
	sendAll(s, path, (int)strlen(path) + 1);
	sendInt(s, size);
	printText("Sending %d bytes\n", (int)size);
	char chunk[1400];
	for (;;) {
		DWORD got = 0;
		if (!ReadFile(f, chunk, sizeof(chunk), &got, NULL))
			got = 0;
		if (got) {
			int sent = sendAll(s, chunk, (int)got);
			if (sent < (int)got) {
				printText("Error calling send, only sent %d bytes!\n", sent);
				CloseHandle(f);
				return;
			}
		}
		if (got < sizeof(chunk))
			break;
	}
	CloseHandle(f);
	printText("Send complete\n");
}

// ---- The remote debugging monitor -------------------------------------------------------------

int assertDialogDebuggerLocations(char locations[4][520])
{
	char *drive = NULL, *programs = NULL, *programsX86 = NULL, *current = NULL;
	if (!GetEnvironmentVariable_UTF8("SystemDrive", &drive) || !drive || !drive[0])
		estrCopy2(&drive, "c:");
	if (!GetEnvironmentVariable_UTF8("ProgramFiles", &programs) || !programs || !programs[0])
		estrPrintf(&programs, "%s\\Program Files", drive);
	if (!GetEnvironmentVariable_UTF8("ProgramFiles(x86)", &programsX86) || !programsX86 || !programsX86[0])
		estrPrintf(&programsX86, "%s\\Program Files (x86)", drive);
	GetCurrentDirectory_UTF8(&current);
	const char *vs = "Microsoft Visual Studio 8\\Common7\\IDE\\Remote Debugger\\x86\\msvsmon.exe";
	errorPrintBuff(locations[0], 520, "%s\\Veldane\\tools\\bin\\msvsmon.exe", drive);
	errorPrintBuff(locations[1], 520, "%s\\%s", programs, vs);
	errorPrintBuff(locations[2], 520, "%s\\%s", programsX86, vs);
	// The folder below the current directory, named by its absolute path:
	// no search of the path, no planted relative program.
	errorPrintBuff(locations[3], 520, "%s\\remote debugger\\msvsmon.exe", current ? current : "");
	int absolute = current && current[0] && current[1] == ':';
	estrDestroy(&drive);
	estrDestroy(&programs);
	estrDestroy(&programsX86);
	estrDestroy(&current);
	return absolute ? 4 : 3;
}

static int startProcess(const char *application, const char *commandLine)
{
	if (sStarter)
		return sStarter(application, commandLine);
	STARTUPINFOW si;
	memset(&si, 0, sizeof(si));
	si.cb = sizeof(si);
	PROCESS_INFORMATION pi;
	memset(&pi, 0, sizeof(pi));
	if (!CreateProcess_UTF8(application, commandLine, NULL, NULL, FALSE, CREATE_NEW_CONSOLE, NULL, NULL, &si, &pi))
		return 0;
	CloseHandle(pi.hThread);
	CloseHandle(pi.hProcess);
	return 1;
}

void startRemoteDebugger(void)
{
	char locations[4][520];
	int count = assertDialogDebuggerLocations(locations);
	DWORD lastError = ERROR_FILE_NOT_FOUND;
	for (int i = 0; i < count; i++) {
		// The monitor keeps its own authentication of connecting users on.
		char commandLine[600];
		errorPrintBuff(commandLine, sizeof(commandLine), "\"%s\"", locations[i]);
		SetLastError(0);
		if (startProcess(locations[i], commandLine))
			return;
		lastError = GetLastError() ? GetLastError() : lastError;
	}
	char *text = NULL;
	if (!FormatMessage_UTF8(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, lastError, 0, &text,
			NULL) ||
		!text)
		estrPrintf(&text, "Error code: %d\n", (int)lastError);
	superassertMessageBox(text, "Error running debugger", MB_OK | MB_SETFOREGROUND);
	estrDestroy(&text);
}

// ---- The listener --------------------------------------------------------------------------------------

static int peerAllowed(const struct sockaddr_in *peer)
{
	uint32_t address = peer->sin_addr.s_addr; // network order
	if ((ntohl(address) >> 24) == 127)
		return 1;
	AssertDialogPeerCheck check = sPeerCheck;
	return check && check(address);
}

// One conversation; 0 when the listener must end (a receive error).
static int serveConnection(SOCKET c)
{
	sendReport(c);
	for (;;) {
		// The handler has not consumed the last decision yet.
		while (assertDialogState != 0)
			Sleep(10);
		unsigned char command;
		int n = recv(c, (char *)&command, 1, 0);
		if (n == 0)
			return 1; // the peer closed without command 0: serve the next one
		if (n < 0) {
			int e = WSAGetLastError();
			// A peer that went away is the end of its conversation, not of
			// the listener.
			return e == WSAECONNRESET || e == WSAECONNABORTED || e == WSAETIMEDOUT;
		}
		switch (command) {
		case 0:
			return 1;
		case 1:
			assertDialogState = 1;
			break;
		case 2:
			assertDialogState = 2;
			break;
		case 3:
			assertDialogState = 4;
			break;
		case 4:
			startRemoteDebugger();
			break;
		case 5:
			assertDialogSendPdb((uintptr_t)c);
			break;
		default:
			assertDialogSendError((uintptr_t)c, "Unhandled command (old version of the assert dialog?)");
			break;
		}
	}
}

void assertDialogThread(void)
{
	WSADATA wsa;
	if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
		InterlockedExchange(&sRunning, 0);
		return;
	}
	SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
	int bound = 0;
	if (listener != INVALID_SOCKET) {
		for (int i = 0; i < sPortCount && !bound; i++) {
			struct sockaddr_in a;
			memset(&a, 0, sizeof(a));
			a.sin_family = AF_INET;
			a.sin_port = htons((u_short)(sFirstPort + i));
			a.sin_addr.s_addr = AssertDialogListenAnyAddress ? htonl(INADDR_ANY) : htonl(INADDR_LOOPBACK);
			if (bind(listener, (struct sockaddr *)&a, sizeof(a)) == 0) {
				bound = 1;
				InterlockedExchange(&sPort, sFirstPort + i);
			}
		}
	}
	sListener = listener;
	if (!bound || listen(listener, 15) != 0) {
		if (listener != INVALID_SOCKET)
			closesocket(listener);
		InterlockedExchange(&sPort, 0);
		InterlockedExchange(&sRunning, 0);
		return;
	}
	for (;;) {
		struct sockaddr_in peer;
		int peerLength = sizeof(peer);
		SOCKET c = accept(listener, (struct sockaddr *)&peer, &peerLength);
		if (sStop) {
			if (c != INVALID_SOCKET)
				closesocket(c);
			break;
		}
		if (c == INVALID_SOCKET) {
			Sleep(10); // retried
			continue;
		}
		if (!peerAllowed(&peer)) {
			closesocket(c);
			continue;
		}
		int goOn = serveConnection(c);
		closesocket(c);
		if (!goOn)
			break;
	}
	closesocket(listener);
	sListener = INVALID_SOCKET;
	InterlockedExchange(&sPort, 0);
	InterlockedExchange(&sRunning, 0);
}

static DWORD WINAPI assertDialogThreadProc(void *)
{
	int base;
	stackWalkSetMainPointer(&base);
	assertDialogThread();
	return 0;
}

void assertDialogStart(void)
{
	assertDialogState = 0;
	if (isProductionMode())
		return;
	if (InterlockedCompareExchange(&sRunning, 1, 0) != 0)
		return;
	DWORD id = 0;
	HANDLE thread = CreateThread(NULL, 0, assertDialogThreadProc, NULL, 0, &id);
	if (!thread) {
		InterlockedExchange(&sRunning, 0);
		return;
	}
	superassertExcludeThread(id);
	if (sThread)
		CloseHandle(sThread);
	sThread = thread;
}

void assertDialogStopForTests(void)
{
	if (!sRunning || !sThread)
		return;
	sStop = 1;
	// Wake the accept with a connection of our own; the listener sees the
	// flag and ends.
	SOCKET wake = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
	struct sockaddr_in a;
	memset(&a, 0, sizeof(a));
	a.sin_family = AF_INET;
	a.sin_port = htons((u_short)sPort);
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	connect(wake, (struct sockaddr *)&a, sizeof(a));
	WaitForSingleObject(sThread, 30000);
	closesocket(wake);
	CloseHandle(sThread);
	sThread = NULL;
	sStop = 0;
}
