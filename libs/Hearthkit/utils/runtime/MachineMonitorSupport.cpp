// Machine-monitor hook: the decision and the outgoing records.
#include "MachineMonitorSupport.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include <windows.h>

#include "autorun.h"
#include "earray.h"
#include "faststring.h"
#include "memtrack.h"
#include "quickprintf.h"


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

// The two interlocked lists (outgoing: any thread pushes, the link thread
// takes all at once; incoming: the link thread pushes, the ticking thread
// takes all), made once, by the link's start or by the first record queued
// before it. The records come from the allocator the link layer installs
// (its pools), from the heap until then.
static SLIST_HEADER *s_outgoing, *s_incoming;
static INIT_ONCE s_listsOnce = INIT_ONCE_STATIC_INIT;
static volatile LONG s_helloRequested;

static void *heapOutgoing(void) { return hkCalloc(1, sizeof(MachineMonitor_ServerToMonitor_CommandStruct)); }
static void *heapIncoming(void) { return hkCalloc(1, sizeof(MachineMonitor_MonitorToServer_CommandStruct)); }
static void heapFree(void *record) { hkFree(record); }
static MachineMonitorRecordAllocator s_allocator = {heapOutgoing, heapFree, heapIncoming, heapFree};

void MachineMonitor_SetRecordAllocator(const MachineMonitorRecordAllocator *allocator)
{
	if (allocator)
		s_allocator = *allocator;
	else
		s_allocator = MachineMonitorRecordAllocator{heapOutgoing, heapFree, heapIncoming, heapFree};
}

static BOOL CALLBACK createLists(PINIT_ONCE, PVOID, PVOID *)
{
	s_outgoing = (SLIST_HEADER *)hkAlignedCalloc(sizeof(SLIST_HEADER), 64);
	s_incoming = (SLIST_HEADER *)hkAlignedCalloc(sizeof(SLIST_HEADER), 64);
	InitializeSListHead(s_outgoing);
	InitializeSListHead(s_incoming);
	return TRUE;
}

void MachineMonitor_CreateLists(void)
{
	InitOnceExecuteOnce(&s_listsOnce, createLists, NULL, NULL);
}

// Everything on an interlocked list at once, turned round to oldest first
// (the list gives newest first). Both record kinds begin with their link.
static void *takeOldestFirst(SLIST_HEADER *list)
{
	void **newest = (void **)InterlockedFlushSList(list);
	void **all = NULL;
	while (newest) {
		void **next = (void **)*newest;
		*newest = all;
		all = newest;
		newest = next;
	}
	return all;
}

MachineMonitor_MonitorToServer_CommandStruct *MachineMonitor_NewIncoming(void)
{
	return (MachineMonitor_MonitorToServer_CommandStruct *)s_allocator.allocIncoming();
}

void MachineMonitor_FreeIncomingRecord(MachineMonitor_MonitorToServer_CommandStruct *command)
{
	if (!command)
		return;
	hkFree(command->CommandString);
	hkFree(command->AuthNameAndIP);
	ea32Destroy(&command->Keystrokes);
	s_allocator.freeIncoming(command);
}

void MachineMonitor_PushIncoming(MachineMonitor_MonitorToServer_CommandStruct *command)
{
	MachineMonitor_CreateLists();
	InterlockedPushEntrySList(s_incoming, (PSLIST_ENTRY)command);
}

MachineMonitor_MonitorToServer_CommandStruct *MachineMonitor_TakeIncoming(void)
{
	MachineMonitor_CreateLists();
	return (MachineMonitor_MonitorToServer_CommandStruct *)takeOldestFirst(s_incoming);
}
static void (*s_linkStarter)(void);
// The pending list of a process whose link thread never started (tests).
static MachineMonitorPending s_localPending;

int64_t MachineMonitor_CountedBytes(const MachineMonitor_ServerToMonitor_CommandStruct *r)
{
	return r->Size > MACHINEMONITOR_MIN_COUNTED ? r->Size : MACHINEMONITOR_MIN_COUNTED;
}

static wchar_t s_markerFile[MAX_PATH] = MM_MARKER_FILE;

void MachineMonitor_SetMarkerFileForTest(const wchar_t *path)
{
	const wchar_t *from = path && path[0] ? path : MM_MARKER_FILE;
	size_t n = (size_t)lstrlenW(from);
	if (n >= MAX_PATH)
		n = MAX_PATH - 1;
	memcpy(s_markerFile, from, n * sizeof(wchar_t));
	s_markerFile[n] = 0;
}

static int markerFileIsFresh(void)
{
	WIN32_FILE_ATTRIBUTE_DATA data;
	if (!GetFileAttributesExW(s_markerFile, GetFileExInfoStandard, &data))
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

void MachineMonitor_SetLinkStarter(void (*start)(void))
{
	s_linkStarter = start;
}

void MachineMonitor_StartLink(void)
{
	static volatile LONG once;
	if (InterlockedCompareExchange(&once, 1, 0) != 0)
		return;
	MachineMonitor_CreateLists();
	if (s_linkStarter)
		s_linkStarter();
}

static void startLink(void)
{
	MachineMonitor_StartLink();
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

MachineMonitor_ServerToMonitor_CommandStruct *MachineMonitor_NewRecord(MachineMonitor_ServerToMonitor_Command command)
{
	MachineMonitor_ServerToMonitor_CommandStruct *r =
		(MachineMonitor_ServerToMonitor_CommandStruct *)s_allocator.allocOutgoing();
	r->Command = command;
	return r;
}

void MachineMonitor_SetRecordText(MachineMonitor_ServerToMonitor_CommandStruct *r, const char *text, int length)
{
	hkFree(r->AllocatedString);
	r->AllocatedString = NULL;
	r->Size = length;
	char *dst = r->nonAllocatedString;
	if (length >= (int)sizeof(r->nonAllocatedString))
		dst = r->AllocatedString = (char *)hkMalloc((size_t)length + 1);
	memcpy(dst, text, (size_t)length);
	dst[length] = 0;
}

static void setAllocatedText(MachineMonitor_ServerToMonitor_CommandStruct *r, const char *text)
{
	hkFree(r->AllocatedString);
	r->AllocatedString = strdup(text ? text : "");
	r->Size = (int)strlen(r->AllocatedString);
}

void MachineMonitor_QueueRecord(MachineMonitor_ServerToMonitor_CommandStruct *r)
{
	MachineMonitor_CreateLists();
	InterlockedPushEntrySList(s_outgoing, (PSLIST_ENTRY)r);
}

static void queueText(MachineMonitor_ServerToMonitor_Command command, const char *text, int length)
{
	MachineMonitor_ServerToMonitor_CommandStruct *r = MachineMonitor_NewRecord(command);
	int attribute = s_colorAttribute();
	r->FGColor = (uint8_t)(attribute & 15);
	r->BGColor = (uint8_t)((attribute >> 4) & 15);
	MachineMonitor_SetRecordText(r, text, length);
	MachineMonitor_QueueRecord(r);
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

void MachineMonitor_SetAuthProductName(const char *text)
{
	if (!MachineMonitor_IsActive())
		return;
	MachineMonitor_ServerToMonitor_CommandStruct *r = MachineMonitor_NewRecord(MACHINEMONITOR_SET_AUTH_PROUDCTNAME);
	setAllocatedText(r, text);
	r->Flags = MACHINEMONITOR_RESEND_ON_RECONNECT;
	MachineMonitor_QueueRecord(r);
}

static void *(*s_cloneErrorData)(const struct ErrorData *data);
static void (*s_destroyErrorData)(struct ErrorData *data);

void MachineMonitor_SetErrorDataCopier(void *(*clone)(const struct ErrorData *data), void (*destroy)(struct ErrorData *data))
{
	s_cloneErrorData = clone;
	s_destroyErrorData = destroy;
}

static VeldaneError_SummaryForMachineMonitor *copySummary(const VeldaneError_SummaryForMachineMonitor *summary)
{
	VeldaneError_SummaryForMachineMonitor *copy =
		(VeldaneError_SummaryForMachineMonitor *)hkCalloc(1, sizeof(*copy));
	*copy = *summary;
	// Without a copier the report stays the caller's (it outlives the send).
	if (s_cloneErrorData && summary->Data)
		copy->Data = (struct ErrorData *)s_cloneErrorData(summary->Data);
	return copy;
}

static void freeSummary(VeldaneError_SummaryForMachineMonitor *summary)
{
	if (!summary)
		return;
	if (summary->Data && s_destroyErrorData)
		s_destroyErrorData(summary->Data);
	hkFree(summary);
}

static void sendSummary(MachineMonitor_ServerToMonitor_Command command, const VeldaneError_SummaryForMachineMonitor *summary)
{
	if (!summary || !MachineMonitor_IsActive())
		return;
	MachineMonitor_ServerToMonitor_CommandStruct *r = MachineMonitor_NewRecord(command);
	r->VeldaneErrorSummary = copySummary(summary);
	MachineMonitor_QueueRecord(r);
}

void MachineMonitor_SendErrorSummary(const VeldaneError_SummaryForMachineMonitor *summary)
{
	sendSummary(MACHINEMONITOR_VELDANEERROR_SUMMARY, summary);
}

void MachineMonitor_SendErrorSummaryUpdate(const VeldaneError_SummaryForMachineMonitor *summary)
{
	sendSummary(MACHINEMONITOR_VELDANEERROR_SUMMARY_UPDATE, summary);
}

static void queueFormatted(MachineMonitor_ServerToMonitor_Command command, uint16_t flags, const char *format, va_list args)
{
	va_list counted;
	va_copy(counted, args);
	int length = quick_vscprintf(format, counted);
	va_end(counted);
	if (length < 0)
		length = 0;
	MachineMonitor_ServerToMonitor_CommandStruct *r = MachineMonitor_NewRecord(command);
	r->AllocatedString = (char *)hkMalloc((size_t)length + 1);
	r->AllocatedString[0] = 0;
	quick_vsnprintf(r->AllocatedString, (unsigned)length + 1, (unsigned)-1, format, args);
	r->Size = length;
	r->Flags = flags;
	MachineMonitor_QueueRecord(r);
}

void MachineMonitor_SendDumpUpdate(const char *format, ...)
{
	if (!MachineMonitor_IsActive())
		return;
	va_list args;
	va_start(args, format);
	queueFormatted(MACHINEMONITOR_VELDANEERROR_DUMPUPDATE, 0, format, args);
	va_end(args);
}

void MachineMonitor_SendDumpComplete(int success, const char *format, ...)
{
	if (!MachineMonitor_IsActive())
		return;
	va_list args;
	va_start(args, format);
	queueFormatted(MACHINEMONITOR_VELDANEERROR_DUMPCOMPLETE, success ? MACHINEMONITOR_SUCCESS : 0, format, args);
	va_end(args);
}

void MachineMonitor_SendErrorData(const VeldaneError_SummaryForMachineMonitor *summary)
{
	sendSummary(MACHINEMONITOR_VELDANEERROR_SUMMARY, summary);
}

void MachineMonitor_SendReportBegan(const VeldaneError_SummaryForMachineMonitor *summary)
{
	sendSummary(MACHINEMONITOR_VELDANEERROR_SUMMARY_UPDATE, summary);
}

void MachineMonitor_SendStatusf(const char *format, ...)
{
	if (!MachineMonitor_IsActive())
		return;
	va_list args;
	va_start(args, format);
	queueFormatted(MACHINEMONITOR_VELDANEERROR_DUMPUPDATE, 0, format, args);
	va_end(args);
}

void MachineMonitor_SendDumpsDonef(int success, const char *format, ...)
{
	if (!MachineMonitor_IsActive())
		return;
	va_list args;
	va_start(args, format);
	queueFormatted(MACHINEMONITOR_VELDANEERROR_DUMPCOMPLETE, success ? MACHINEMONITOR_SUCCESS : 0, format, args);
	va_end(args);
}

void MachineMonitor_ResendHello(void)
{
	if (MachineMonitor_IsActive())
		InterlockedExchange(&s_helloRequested, 1);
}

int MachineMonitor_TakeHelloRequest(void)
{
	return InterlockedExchange(&s_helloRequested, 0) != 0;
}

// ---- The pending list ---------------------------------------------------------------------

MachineMonitor_ServerToMonitor_CommandStruct *MachineMonitor_CopyRecord(const MachineMonitor_ServerToMonitor_CommandStruct *r)
{
	MachineMonitor_ServerToMonitor_CommandStruct *copy = MachineMonitor_NewRecord(r->Command);
	*copy = *r;
	copy->next = NULL;
	copy->AllocatedString = r->AllocatedString ? strdup(r->AllocatedString) : NULL;
	copy->VeldaneErrorSummary = r->VeldaneErrorSummary ? copySummary(r->VeldaneErrorSummary) : NULL;
	return copy;
}

void MachineMonitor_PendingAppend(MachineMonitorPending *pending, MachineMonitor_ServerToMonitor_CommandStruct *r)
{
	r->next = NULL;
	if (pending->tail)
		pending->tail->next = r;
	else
		pending->head = r;
	pending->tail = r;
	pending->queuedBytes += MachineMonitor_CountedBytes(r);
}

void MachineMonitor_CollectOutgoing(MachineMonitorPending *pending)
{
	MachineMonitor_CreateLists();
	MachineMonitor_ServerToMonitor_CommandStruct *all =
		(MachineMonitor_ServerToMonitor_CommandStruct *)takeOldestFirst(s_outgoing);
	while (all) {
		MachineMonitor_ServerToMonitor_CommandStruct *next = all->next;
		if (all->Flags & MACHINEMONITOR_RESEND_ON_RECONNECT) {
			MachineMonitor_ServerToMonitor_CommandStruct *copy = MachineMonitor_CopyRecord(all);
			if (pending->resendTail)
				pending->resendTail->next = copy;
			else
				pending->resendHead = copy;
			pending->resendTail = copy;
		}
		MachineMonitor_PendingAppend(pending, all);
		all = next;
	}
}

int MachineMonitor_PendingDropIfOver(MachineMonitorPending *pending)
{
	if (pending->queuedBytes <= MACHINEMONITOR_QUEUE_LIMIT)
		return 0;
	int dropped = 0;
	int64_t freed = 0;
	while (pending->head && freed < MACHINEMONITOR_QUEUE_DROP) {
		MachineMonitor_ServerToMonitor_CommandStruct *old = pending->head;
		pending->head = old->next;
		old->next = NULL;
		int64_t counted = MachineMonitor_CountedBytes(old);
		freed += counted;
		pending->queuedBytes -= counted;
		MachineMonitor_FreeRecords(old);
		dropped++;
	}
	if (!pending->head)
		pending->tail = NULL;
	return dropped;
}

MachineMonitor_ServerToMonitor_CommandStruct *MachineMonitor_PendingTake(MachineMonitorPending *pending)
{
	MachineMonitor_ServerToMonitor_CommandStruct *all = pending->head;
	for (MachineMonitor_ServerToMonitor_CommandStruct *r = all; r; r = r->next)
		pending->queuedBytes -= MachineMonitor_CountedBytes(r);
	pending->head = pending->tail = NULL;
	return all;
}

MachineMonitor_ServerToMonitor_CommandStruct *MachineMonitor_FpsRecord(uint64_t frameCount, uint64_t framesSince, uint64_t msecsSince)
{
	MachineMonitor_ServerToMonitor_CommandStruct *r = MachineMonitor_NewRecord(MACHINEMONITOR_HERE_IS_FPS);
	if (frameCount >= 100 && msecsSince)
		r->Size = (int32_t)(framesSince * 1000 / msecsSince);
	else
		r->Size = -1;
	return r;
}

MachineMonitor_ServerToMonitor_CommandStruct *MachineMonitor_TakeOutgoing(void)
{
	MachineMonitor_CollectOutgoing(&s_localPending);
	MachineMonitor_PendingDropIfOver(&s_localPending);
	return MachineMonitor_PendingTake(&s_localPending);
}

void MachineMonitor_FreeRecords(MachineMonitor_ServerToMonitor_CommandStruct *records)
{
	while (records) {
		MachineMonitor_ServerToMonitor_CommandStruct *next = records->next;
		hkFree(records->AllocatedString);
		freeSummary(records->VeldaneErrorSummary);
		s_allocator.freeOutgoing(records);
		records = next;
	}
}
