// Machine-monitor hook: the decision and the outgoing records.
#include "MachineMonitorSupport.h"

#include <stdlib.h>
#include <string.h>

#include <windows.h>

#include "autorun.h"
#include "memtrack.h"

AUTO_MEMBUDGET("EngineMisc");

#define MM_MARKER_FILE L"c:\\veldanesettings\\MachineMonitorIsRunning.txt"
#define MM_MARKER_MAX_AGE_SECONDS 172800

static int defaultColorAttribute(void) { return 7; }
static int (*s_colorAttribute)(void) = defaultColorAttribute;

void MachineMonitor_SetConsoleColorSource(int (*attribute)(void))
{
	s_colorAttribute = attribute ? attribute : defaultColorAttribute;
}

static volatile LONG s_state; // 0 undecided, 1 no monitor, 2 monitored
static volatile LONG s_decided;

// Oldest first. Until the link thread sends them, records beyond 2 MiB of
// counted bytes (each at least 224) drop the oldest, 1 MiB at a time.
#define MM_QUEUE_LIMIT 2097152
#define MM_QUEUE_DROP 1048576
static SRWLOCK s_outgoingLock = SRWLOCK_INIT;
static MachineMonitor_ServerToMonitor_CommandStruct *s_outgoingHead, *s_outgoingTail;
static int64_t s_queuedBytes;

static int64_t countedBytes(const MachineMonitor_ServerToMonitor_CommandStruct *r)
{
	return r->Size > 224 ? r->Size : 224;
}

static int markerFileIsFresh(void)
{
	WIN32_FILE_ATTRIBUTE_DATA data;
	if (!GetFileAttributesExW(MM_MARKER_FILE, GetFileExInfoStandard, &data))
		return 0;
	FILETIME nowFt;
	GetSystemTimeAsFileTime(&nowFt);
	ULARGE_INTEGER now, changed;
	now.LowPart = nowFt.dwLowDateTime;
	now.HighPart = nowFt.dwHighDateTime;
	changed.LowPart = data.ftLastWriteTime.dwLowDateTime;
	changed.HighPart = data.ftLastWriteTime.dwHighDateTime;
	int64_t ageSeconds = ((int64_t)now.QuadPart - (int64_t)changed.QuadPart) / 10000000;
	return ageSeconds < MM_MARKER_MAX_AGE_SECONDS;
}

static void startLink(void)
{
	// The link thread comes later; records wait in the outgoing list.
}

int MachineMonitor_InitIfRunning(void)
{
	if (giCurAutoRunStep < 3)
		return 0;
	if (InterlockedCompareExchange(&s_decided, 1, 0) == 0) {
		if (markerFileIsFresh()) {
			startLink();
			InterlockedExchange(&s_state, 2);
		} else {
			InterlockedCompareExchange(&s_state, 1, 0);
		}
	}
	return s_state == 2;
}

int MachineMonitor_IsActive(void)
{
	if (s_state == 0)
		MachineMonitor_InitIfRunning();
	return s_state == 2;
}

void MachineMonitor_ForceStart(void)
{
	static volatile LONG once;
	if (InterlockedCompareExchange(&once, 1, 0) != 0)
		return;
	if (!MachineMonitor_InitIfRunning()) {
		InterlockedExchange(&s_decided, 1);
		startLink();
		InterlockedExchange(&s_state, 2);
	}
}

const char *MachineMonitor_RecordText(const MachineMonitor_ServerToMonitor_CommandStruct *record)
{
	return record->AllocatedString ? record->AllocatedString : record->nonAllocatedString;
}

static void queueText(MachineMonitor_ServerToMonitor_Command command, const char *text, int length)
{
	MachineMonitor_ServerToMonitor_CommandStruct *r =
		(MachineMonitor_ServerToMonitor_CommandStruct *)calloc(1, sizeof(*r));
	r->Command = command;
	r->Size = length;
	int attribute = s_colorAttribute();
	r->FGColor = (uint8_t)(attribute & 15);
	r->BGColor = (uint8_t)((attribute >> 4) & 15);
	char *dst = r->nonAllocatedString;
	if (length >= (int)sizeof(r->nonAllocatedString))
		dst = r->AllocatedString = (char *)malloc((size_t)length + 1);
	memcpy(dst, text, (size_t)length);
	dst[length] = 0;
	MachineMonitor_ServerToMonitor_CommandStruct *dropped = NULL;
	AcquireSRWLockExclusive(&s_outgoingLock);
	if (s_outgoingTail)
		s_outgoingTail->next = r;
	else
		s_outgoingHead = r;
	s_outgoingTail = r;
	s_queuedBytes += countedBytes(r);
	if (s_queuedBytes > MM_QUEUE_LIMIT) {
		MachineMonitor_ServerToMonitor_CommandStruct **cut = &dropped;
		int64_t freed = 0;
		while (s_outgoingHead && freed < MM_QUEUE_DROP) {
			MachineMonitor_ServerToMonitor_CommandStruct *old = s_outgoingHead;
			s_outgoingHead = old->next;
			old->next = NULL;
			*cut = old;
			cut = &old->next;
			freed += countedBytes(old);
		}
		if (!s_outgoingHead)
			s_outgoingTail = NULL;
		s_queuedBytes -= freed;
	}
	ReleaseSRWLockExclusive(&s_outgoingLock);
	MachineMonitor_FreeRecords(dropped);
}

void MachineMonitor_Print(const char *text, int length)
{
	if (!text || length < 0)
		return;
	queueText(MACHINEMONITOR_PRINT, text, length);
}

void MachineMonitor_SetConsoleTitle(const char *title)
{
	if (!title)
		title = "";
	queueText(MACHINEMONITOR_SETCONSOLETITLE, title, (int)strlen(title));
}

MachineMonitor_ServerToMonitor_CommandStruct *MachineMonitor_TakeOutgoing(void)
{
	AcquireSRWLockExclusive(&s_outgoingLock);
	MachineMonitor_ServerToMonitor_CommandStruct *all = s_outgoingHead;
	s_outgoingHead = s_outgoingTail = NULL;
	s_queuedBytes = 0;
	ReleaseSRWLockExclusive(&s_outgoingLock);
	return all;
}

void MachineMonitor_FreeRecords(MachineMonitor_ServerToMonitor_CommandStruct *records)
{
	while (records) {
		MachineMonitor_ServerToMonitor_CommandStruct *next = records->next;
		free(records->AllocatedString);
		free(records);
		records = next;
	}
}
