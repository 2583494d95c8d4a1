// The profiler's cleanup, system statistics and sampler threads.
#include "profilerstats.h"

#include <windows.h>
#include <wine/exception.h>
#include <psapi.h>
#include <stdlib.h>
#include <string.h>
#include <tlhelp32.h>

#include "mathutil.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "stackwalk.h"
#include "stashtable.h"
#include "superassert.h"
#include "timing.h"
#include "timing_profiler.h"
#include "waitthreadgroup.h"


// Runs the profiler's background threads and the thread sampler. The cleanup thread waits on
// thread handles and marks a record dead when its thread ends; the statistics thread reports
// process times, idle cycles and system totals as value zones while the has-readers event is set.
// Both loops keep their state in a file-level struct, and wait group callbacks pass flags back to
// them. A sampler is an object of its own: create it, set a thread, start, stop, print the
// results, then destroy it, which leaves its thread to free the memory.
void autoTimerGetProcessOSTimes(void *process, AutoTimerOSTimes *times)
{
	if (!times)
		return;
	autoTimerQueryProcessCycleTime(process, &times->cycles);
	autoTimerQueryProcessTimes(process, &times->user, &times->kernel);
}

// ---------------------------------------------------------------------------
// Cleanup thread
// ---------------------------------------------------------------------------

static struct {
	WaitThreadGroup *wtg;
	// Raised by the callbacks when a thread appears or ends; the loop then rescans the records
	// before its next wait.
	int refresh;
	volatile LONG started;
} sCleanup;

// Marks the record first, then drops the handle from the group, since an ended thread's handle
// stays signalled and would keep satisfying the wait.
static void cleanupThreadEnded(void *param, HANDLE handle, void *userPointer)
{
	autoTimerCleanupMarkDead(userPointer);
	wtgRemoveHandle(sCleanup.wtg, handle, userPointer);
	sCleanup.refresh = 1;
}

static void cleanupAddHandle(void *context, void *threadHandle, void *threadRecord)
{
	wtgAddHandle(sCleanup.wtg, (HANDLE)threadHandle, cleanupThreadEnded, threadRecord);
}

static void cleanupNewThread(void *param, HANDLE handle, void *userPointer)
{
	(void)HK_CHECK(handle == autoTimerGetNewThreadEvent(), "handle == autoTimers.cleanupThread.eventNewThread", NULL);
	sCleanup.refresh = 1;
}

static DWORD autoTimerCleanupThreadMainBody(LPVOID param);

// The thread body convention: the stack base for the walker, the
// library's control word, and the crash guard around the loop.
static DWORD WINAPI autoTimerCleanupThreadMain(LPVOID param)
{
	stackWalkSetMainPointer(&param);
	fpuControlSet(gDefaultFPControlWord, FPU_CONTROL_MASK_ALL);
	// Stays 0 if the body faults; volatile keeps the value reliable across the jump into the
	// handler.
	volatile DWORD result = 0;
	__TRY
	{
		result = autoTimerCleanupThreadMainBody(param);
	}
	__EXCEPT(superassertThreadExceptionFilter)
	{
		superassertThreadExceptionHandler(__FILE__, __LINE__);
	}
	__ENDTRY
	return result;
}

static DWORD autoTimerCleanupThreadMainBody(LPVOID param)
{
	autoTimerSetCleanupThreadId(GetCurrentThreadId());
	wtgCreate(&sCleanup.wtg);
	wtgAddHandle(sCleanup.wtg, (HANDLE)autoTimerGetNewThreadEvent(), cleanupNewThread, nullptr);
	// Forces a scan on the first turn, so threads recorded before this one started are picked up
	// without waiting for an event.
	sCleanup.refresh = 1;
	for (;;) {
		autoTimerThreadFrameBegin("autoTimerCleanupThreadMain");
		if (sCleanup.refresh) {
			// Cleared before the refresh rather than after it, so a request raised during the
			// refresh is kept for the next turn.
			sCleanup.refresh = 0;
			autoTimerCleanupRefresh(cleanupAddHandle, nullptr);
		}
		wtgWait(sCleanup.wtg, nullptr, INFINITE);
		autoTimerThreadFrameEnd();
	}
	return 0;
}

void autoTimerStartCleanupThread(void)
{
	// The exchange lets one caller through, however many race here. The new-thread event has to
	// exist by now, because the thread body puts it in its wait group.
	if (InterlockedExchange(&sCleanup.started, 1) || !autoTimerGetNewThreadEvent())
		return;
	HANDLE h = CreateThread(NULL, 0, autoTimerCleanupThreadMain, nullptr, 0, NULL);
	if (h)
		CloseHandle(h);
}

// ---------------------------------------------------------------------------
// System statistics thread
// ---------------------------------------------------------------------------

typedef struct ProcessRecord {
	DWORD pid;
	HANDLE handle; // null when it could not be opened or has ended
	char *name;    // kept for the life of the process (zone names)
	// Readings of the last and the current pass. An all-zero prev means there is no baseline yet,
	// so the next pass reports nothing for the process and just stores one.
	AutoTimerOSTimes prev, cur;
	// Zone key of this process. Fixed zones use a function static for this, but process names are
	// found at run time, so each record carries its own.
	PerfInfoStaticData key;
	int queryable;
} ProcessRecord;

typedef BOOL(WINAPI *QueryIdleProcessorCycleTimeFn)(PULONG, PULONG64);
typedef BOOL(WINAPI *GetPerformanceInfoFn)(PPERFORMANCE_INFORMATION, DWORD);

static struct {
	volatile DWORD threadID;
	volatile LONG passes;
	StashTable processes;
	ProcessRecord **list;
	uint32_t count, capacity;
	WaitThreadGroup *wtg;
	DWORD lastEnumeration;
	int enumerated;
	// Last idle counter per processor, with room for 16; idleSize is the size in bytes that the
	// system asked for, 8 per processor.
	ULONG64 idle[16];
	ULONG idleSize;
	int idleKnown;
	// True while the has-readers event is in the wait group. It stops the event being added twice
	// and tells the loop when its blocking wait may end.
	int waitingForEvent;
	QueryIdleProcessorCycleTimeFn QueryIdleProcessorCycleTime;
	GetPerformanceInfoFn GetPerformanceInfo;
} sStats;

uint32_t autoTimerSystemStatsThreadId(void)
{
	return sStats.threadID;
}

uint32_t autoTimerSystemStatsPassCount(void)
{
	return (uint32_t)sStats.passes;
}

// Closes the handle but keeps the record, which stays in the table and the list; from then on the
// process is shown under the unqueryable ones. The handle leaves the group before it is closed, so
// the group does not wait on a closed handle.
static void statsProcessEnded(void *param, HANDLE handle, void *userPointer)
{
	ProcessRecord *pr = (ProcessRecord *)userPointer;
	wtgRemoveHandle(sStats.wtg, handle, userPointer);
	if (pr->handle)
		CloseHandle(pr->handle);
	pr->handle = nullptr;
	pr->queryable = 0;
}

static void statsHasReaders(void *param, HANDLE handle, void *userPointer)
{
	(void)HK_CHECK(sStats.waitingForEvent, "autoTimers.processes.waitingForEvent", NULL);
	sStats.waitingForEvent = 0;
	wtgRemoveHandle(sStats.wtg, handle, userPointer);
}

// Tries the access rights from most to least useful and returns the first handle granted. Query
// rights without SYNCHRONIZE rank above SYNCHRONIZE alone, since times matter more than noticing
// the end. If the first try is denied and the second granted, both outputs are 1; if all five
// fail, the result is null and both are 0.
static HANDLE openProcessDecreasing(DWORD pid, int *queryable, int *sync)
{
	static const struct {
		const char *zone;
		DWORD rights;
		int query;
	} kTries[] = {
		{"OpenProcess(sync, query)", SYNCHRONIZE | PROCESS_QUERY_INFORMATION, 1},
		{"OpenProcess(sync, query limited)", SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, 1},
		{"OpenProcess(query)", PROCESS_QUERY_INFORMATION, 1},
		{"OpenProcess(query limited)", PROCESS_QUERY_LIMITED_INFORMATION, 1},
		{"OpenProcess(sync)", SYNCHRONIZE, 0},
	};
	static PerfInfoStaticData sites[5];
	for (int i = 0; i < 5; i++) {
		if (autoTimersPublicState.enabled)
			autoTimerStart(kTries[i].zone, &sites[i]);
		HANDLE h = OpenProcess(kTries[i].rights, FALSE, pid);
		if (autoTimersPublicState.enabled)
			autoTimerStop();
		if (h) {
			*queryable = kTries[i].query;
			*sync = (kTries[i].rights & SYNCHRONIZE) != 0;
			return h;
		}
	}
	*queryable = *sync = 0;
	return nullptr;
}

static void statsAddProcess(DWORD pid, const char *exe)
{
	void *found = nullptr;
	// A process already recorded is left alone, so repeated scans add only new ids.
	if (stashIntFindPointer(sStats.processes, (int)pid, &found))
		return;
	ProcessRecord *pr = (ProcessRecord *)hkCalloc(1, sizeof(*pr));
	if (!pr)
		return;
	pr->pid = pid;
	size_t n = strlen(exe) + 1;
	pr->name = (char *)hkMalloc(n);
	if (pr->name)
		memcpy(pr->name, exe, n);
	int queryable = 0, sync = 0;
	HANDLE h = openProcessDecreasing(pid, &queryable, &sync);
	if (h) {
		pr->handle = h;
		pr->queryable = queryable;
		// The process's end closes the handle and marks it not queryable.
		if (sync)
			wtgAddHandle(sStats.wtg, h, statsProcessEnded, pr);
	}
	stashIntAddPointer(sStats.processes, (int)pid, pr, true);
	if (sStats.count == sStats.capacity) {
		// Starts at 64 entries and doubles: 64, 128, 256.
		uint32_t cap = sStats.capacity ? sStats.capacity * 2 : 64;
		ProcessRecord **list = (ProcessRecord **)hkRealloc(sStats.list, cap * sizeof(*list));
		if (!list)
			return;
		sStats.list = list;
		sStats.capacity = cap;
	}
	sStats.list[sStats.count++] = pr;
}

static void statsEnumerate(void)
{
	HANDLE self = GetCurrentThread();
	int priority = GetThreadPriority(self);
	// The snapshot and the walk through it can be long, so they run at the lowest priority; the
	// old priority is put back at the end.
	SetThreadPriority(self, THREAD_PRIORITY_LOWEST);
	HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS | TH32CS_SNAPTHREAD, 0);
	if (snap != INVALID_HANDLE_VALUE) {
		PROCESSENTRY32 pe;
		// Toolhelp refuses the first call unless dwSize is filled in; the same holds for the
		// thread entry below.
		pe.dwSize = sizeof(pe);
		for (BOOL ok = Process32First(snap, &pe); ok; ok = Process32Next(snap, &pe))
			statsAddProcess(pe.th32ProcessID, pe.szExeFile);
		THREADENTRY32 te;
		te.dwSize = sizeof(te);
		DWORD me = GetCurrentProcessId();
		for (BOOL ok = Thread32First(snap, &te); ok; ok = Thread32Next(snap, &te)) {
			// A thread snapshot covers the whole system whatever process id is passed, so threads
			// of other processes are filtered out here. What remains are threads of this process
			// that the profiler has no record of.
			if (te.th32OwnerProcessID != me || autoTimerIsThreadKnown(te.th32ThreadID))
				continue;
			PERFINFO_AUTO_START("new thread found");
			autoTimerAddThreadById(te.th32ThreadID);
			PERFINFO_AUTO_STOP();
		}
		CloseHandle(snap);
	}
	SetThreadPriority(self, priority);
}

// Emits a zone whose value is given by the caller instead of being measured between start and
// stop.
static void valueZone(const char *name, PerfInfoStaticData *key, uint64_t value)
{
	if (!autoTimersPublicState.enabled)
		return;
	autoTimerStartValue(name, key, 0);
	autoTimerStopValue(value);
}

// Works in two passes over the list: the first reads the counters of the queryable processes and
// finds out whether cycle counts are available, the second reports differences. The unit must be
// settled before the parent zone is opened, because its name depends on it. This process is left
// out of the others' total and gets its own zone.
static void statsProcessTimes(void)
{
	uint64_t hz = (uint64_t)timerGetCpuHzFromRegistry();
	DWORD me = GetCurrentProcessId();
	int haveCycles = 0;
	uint64_t own = 0, othersTotal = 0;
	for (uint32_t i = 0; i < sStats.count; i++) {
		ProcessRecord *pr = sStats.list[i];
		if (!pr->queryable || !pr->handle)
			continue;
		autoTimerGetProcessOSTimes(pr->handle, &pr->cur);
		// One process with a nonzero cycle count switches the whole pass to cycles; the rest are
		// then not converted from ticks, so the units never mix within a total.
		if (pr->cur.cycles)
			haveCycles = 1;
	}
	static PerfInfoStaticData sOthers, sOwn;
	const char *othersName = haveCycles ? "queryable process cycles" : "queryable process ticks";
	if (autoTimersPublicState.enabled)
		autoTimerStartValue(othersName, &sOthers, 0);
	for (uint32_t i = 0; i < sStats.count; i++) {
		ProcessRecord *pr = sStats.list[i];
		if (!pr->queryable || !pr->handle)
			continue;
		uint64_t diff = 0;
		if (haveCycles) {
			// Both readings must be nonzero; a missing baseline would otherwise report all the
			// cycles since the process began as one step.
			if (pr->prev.cycles && pr->cur.cycles && pr->cur.cycles != pr->prev.cycles)
				diff = pr->cur.cycles - pr->prev.cycles;
		} else if (pr->prev.user || pr->prev.kernel) {
			uint64_t ticks = (pr->cur.user + pr->cur.kernel) - (pr->prev.user + pr->prev.kernel);
			// Turns 100 ns ticks into cycles. At 3,000,000,000 Hz the factor is 300, so 50,000
			// ticks (5 ms) become 15,000,000. Dividing first keeps the product small but drops the
			// fraction: 2,999,999,999 Hz gives 299.
			diff = hz / 10000000ull * ticks;
		}
		// Stored before the zero check, so a process without a difference still gets its baseline.
		pr->prev = pr->cur;
		if (!diff)
			continue;
		if (pr->pid == me) {
			own = diff;
			continue;
		}
		othersTotal += diff;
		valueZone(pr->name ? pr->name : "?", &pr->key, diff);
	}
	if (autoTimersPublicState.enabled)
		autoTimerStopValue(othersTotal);
	valueZone(haveCycles ? "this process cycles" : "this process ticks", &sOwn, own);

	static PerfInfoStaticData sUnqueryable;
	if (autoTimersPublicState.enabled)
		autoTimerStartValue("unqueryable processes", &sUnqueryable, 0);
	for (uint32_t i = 0; i < sStats.count; i++) {
		ProcessRecord *pr = sStats.list[i];
		// Lists processes that could not be opened or have ended, with value 0, so the viewer
		// still sees their names.
		if (!pr->handle)
			valueZone(pr->name ? pr->name : "?", &pr->key, 0);
	}
	if (autoTimersPublicState.enabled)
		autoTimerStopValue(0);
}

static void statsIdleCycles(void)
{
	if (!sStats.QueryIdleProcessorCycleTime)
		return;
	// The first call asks for the buffer size with a null buffer, then takes a baseline if it
	// fits. Nothing is reported on this pass, as there is no difference yet. Four processors give
	// a size of 32 bytes.
	if (!sStats.idleKnown) {
		ULONG size = 0;
		sStats.QueryIdleProcessorCycleTime(&size, nullptr);
		sStats.idleSize = size;
		sStats.idleKnown = 1;
		if (size && size <= sizeof(sStats.idle))
			sStats.QueryIdleProcessorCycleTime(&size, sStats.idle);
		return;
	}
	if (!sStats.idleSize || sStats.idleSize > 128)
		return; // more than 16 processors: no idle zone
	ULONG64 now[16] = {};
	ULONG size = sStats.idleSize;
	if (!sStats.QueryIdleProcessorCycleTime(&size, now))
		return;
	uint64_t sum = 0;
	for (ULONG i = 0; i < sStats.idleSize / sizeof(ULONG64); i++) {
		// Adds up the idle cycles of all processors since the last pass, so the zone can exceed
		// what a single processor runs in that time.
		sum += now[i] - sStats.idle[i];
		sStats.idle[i] = now[i];
	}
	static PerfInfoStaticData sIdle;
	valueZone("idle cycles", &sIdle, sum);
}

static void statsPerformanceInfo(void)
{
	if (!sStats.GetPerformanceInfo)
		return;
	PERFINFO_AUTO_START("GetPerformanceInfo");
	PERFORMANCE_INFORMATION pi;
	memset(&pi, 0, sizeof(pi));
	BOOL ok = sStats.GetPerformanceInfo(&pi, sizeof(pi));
	PERFINFO_AUTO_STOP();
	if (!ok)
		return;
	static PerfInfoStaticData sParent, sKids[6];
	// Page counts become bytes. The cast comes before the multiplication because the fields are 32
	// bits wide in a 32-bit process: 2,000,000 pages of 4096 bytes are 8,192,000,000, beyond what
	// 32 bits hold.
	uint64_t v[6] = {
		(uint64_t)pi.KernelPaged * pi.PageSize,
		(uint64_t)pi.KernelNonpaged * pi.PageSize,
		pi.HandleCount,
		pi.ProcessCount,
		pi.ThreadCount,
		(uint64_t)pi.PhysicalAvailable * pi.PageSize,
	};
	static const char *const kNames[6] = {"Paged Pool Bytes", "Non-paged Pool Bytes", "Handle Count", "Process Count", "Thread Count",
		"Physical Bytes Available"};
	uint64_t sum = 0;
	if (autoTimersPublicState.enabled)
		autoTimerStartValue("OS Performance Info", &sParent, 0);
	for (int i = 0; i < 6; i++) {
		valueZone(kNames[i], &sKids[i], v[i]);
		sum += v[i];
	}
	if (autoTimersPublicState.enabled)
		autoTimerStopValue(sum);
}

static DWORD autoTimerSystemStatsThreadMainBody(LPVOID param);

// The thread body convention: the stack base for the walker, the
// library's control word, and the crash guard around the loop.
static DWORD WINAPI autoTimerSystemStatsThreadMain(LPVOID param)
{
	stackWalkSetMainPointer(&param);
	fpuControlSet(gDefaultFPControlWord, FPU_CONTROL_MASK_ALL);
	volatile DWORD result = 0;
	__TRY
	{
		result = autoTimerSystemStatsThreadMainBody(param);
	}
	__EXCEPT(superassertThreadExceptionFilter)
	{
		superassertThreadExceptionHandler(__FILE__, __LINE__);
	}
	__ENDTRY
	return result;
}

static DWORD autoTimerSystemStatsThreadMainBody(LPVOID param)
{
	sStats.processes = stashTableCreateInt(100);
	wtgCreate(&sStats.wtg);
	HMODULE k32 = GetModuleHandleA("kernel32.dll");
	if (k32) {
		// Looked up at run time, so a system without the function leaves the pointer null and the
		// matching report is skipped.
		sStats.QueryIdleProcessorCycleTime = (QueryIdleProcessorCycleTimeFn)(void *)GetProcAddress(k32, "QueryIdleProcessorCycleTime");
		sStats.GetPerformanceInfo = (GetPerformanceInfoFn)(void *)GetProcAddress(k32, "GetPerformanceInfo");
	}
	if (!sStats.GetPerformanceInfo) {
		HMODULE psapi = LoadLibraryA("psapi.dll");
		if (psapi)
			sStats.GetPerformanceInfo = (GetPerformanceInfoFn)(void *)GetProcAddress(psapi, "GetPerformanceInfo");
	}
	// Published only after the table and the wait group exist: the starting thread spins on this
	// value and takes a nonzero id as the sign that set-up is over.
	sStats.threadID = GetCurrentThreadId();
	HANDLE hasReaders = (HANDLE)autoTimerGetHasReadersEvent();
	for (;;) {
		autoTimerThreadFrameBegin("autoTimerSystemStatsThreadMain");
		if (WaitForSingleObject(hasReaders, 0) == WAIT_OBJECT_0) {
			// With readers present this wait sets the pace, up to 100 ms a pass, and also lets
			// ended processes be handled.
			wtgWait(sStats.wtg, nullptr, 100);
		} else {
			// Without readers the baselines are wiped before blocking. Otherwise the first pass
			// after a reader returns would report the whole pause as one huge step.
			for (uint32_t i = 0; i < sStats.count; i++)
				memset(&sStats.list[i]->prev, 0, sizeof(sStats.list[i]->prev));
			autoTimerClearScanBaselines();
			if (!sStats.waitingForEvent) {
				sStats.waitingForEvent = 1;
				wtgAddHandle(sStats.wtg, hasReaders, statsHasReaders, nullptr);
			}
			// The group also holds process handles, so the wait can return for an ended process;
			// only the has-readers callback clears the flag and lets the loop go on.
			while (sStats.waitingForEvent)
				wtgWait(sStats.wtg, nullptr, INFINITE);
		}
		DWORD now = GetTickCount();
		// The flag forces the first scan; later ones are at least 1000 ms apart. Unsigned
		// subtraction survives the tick counter's wrap: from 4294967000 to 200 it gives 496.
		if (!sStats.enumerated || now - sStats.lastEnumeration > 999) {
			sStats.enumerated = 1;
			sStats.lastEnumeration = now;
			// Runs ahead of the process times, so newly found processes take their baseline in
			// this same pass.
			statsEnumerate();
		}
		autoTimerSendScanFrame();
		statsProcessTimes();
		statsIdleCycles();
		statsPerformanceInfo();
		autoTimerThreadFrameEnd();
		InterlockedIncrement(&sStats.passes);
	}
	return 0;
}

void autoTimerStartSystemStatsThread(void)
{
	static volatile LONG started;
	if (InterlockedExchange(&started, 1) || !autoTimerGetHasReadersEvent())
		return;
	HANDLE h = CreateThread(NULL, 0, autoTimerSystemStatsThreadMain, nullptr, 0, NULL);
	if (!h)
		return;
	CloseHandle(h);
	// Returns only once the thread has finished its set-up, so the thread id is valid for callers
	// afterwards.
	while (!sStats.threadID)
		Sleep(1);
}

// ---------------------------------------------------------------------------
// Thread sampler
// ---------------------------------------------------------------------------

struct ThreadSampler {
	HANDLE target;
	DWORD targetId;
	// Holds requested entries; the first taken of them are filled.
	uintptr_t *samples;
	uint32_t requested;
	volatile LONG taken;
	// Auto-reset, so one signal releases the thread for exactly one sampling pass or for its exit.
	HANDLE eventStart;
	volatile LONG running, stopRequested, exitRequested, done;
};

static DWORD threadSamplerThreadMainBody(LPVOID param);

// The thread body convention: the stack base for the walker, the
// library's control word, and the crash guard around the loop.
static DWORD WINAPI threadSamplerThreadMain(LPVOID param)
{
	stackWalkSetMainPointer(&param);
	fpuControlSet(gDefaultFPControlWord, FPU_CONTROL_MASK_ALL);
	volatile DWORD result = 0;
	__TRY
	{
		result = threadSamplerThreadMainBody(param);
	}
	__EXCEPT(superassertThreadExceptionFilter)
	{
		superassertThreadExceptionHandler(__FILE__, __LINE__);
	}
	__ENDTRY
	return result;
}

static DWORD threadSamplerThreadMainBody(LPVOID param)
{
	ThreadSampler *ts = (ThreadSampler *)param;
	for (;;) {
		autoTimerThreadFrameBegin("threadSamplerThreadMain");
		WaitForSingleObject(ts->eventStart, INFINITE);
		// Checked right after waking, because the same event serves both to start a pass and to
		// end the thread.
		if (ts->exitRequested) {
			autoTimerThreadFrameEnd();
			break;
		}
		while (!ts->stopRequested && (uint32_t)ts->taken < ts->requested && ts->target) {
			CONTEXT ctx;
			memset(&ctx, 0, sizeof(ctx));
			ctx.ContextFlags = CONTEXT_FULL;
			// A thread's context is only meaningful while it is suspended. Between suspend and
			// resume nothing here may allocate or print: the target could hold the lock that this
			// needs, and both threads would hang.
			if (SuspendThread(ts->target) == (DWORD)-1)
				break;
			BOOL ok = GetThreadContext(ts->target, &ctx);
			ResumeThread(ts->target);
			// The increment returns the new count, so the slot is one less: with 4 taken it
			// returns 5 and the address goes to slot 4. A failed read uses up no slot.
			if (ok)
				ts->samples[InterlockedIncrement(&ts->taken) - 1] = (uintptr_t)ctx.Eip;
			Sleep(0);
		}
		// Set however the pass ended, since threadSamplerStop waits for it.
		InterlockedExchange(&ts->done, 1);
		autoTimerThreadFrameEnd();
	}
	// The thread owns the sampler once created, so it frees everything here as its last act.
	if (ts->target)
		CloseHandle(ts->target);
	CloseHandle(ts->eventStart);
	hkFree(ts->samples);
	hkFree(ts);
	return 0;
}

int threadSamplerCreate(ThreadSampler **samplerOut, uint32_t sampleCount)
{
	if (!samplerOut || !sampleCount)
		return 0;
	ThreadSampler *ts = (ThreadSampler *)hkCalloc(1, sizeof(*ts));
	if (!ts)
		return 0;
	ts->samples = (uintptr_t *)hkCalloc(sampleCount, sizeof(*ts->samples));
	ts->requested = sampleCount;
	ts->eventStart = CreateEventA(NULL, FALSE, FALSE, NULL);
	HANDLE h = ts->samples && ts->eventStart ? CreateThread(NULL, 0, threadSamplerThreadMain, ts, 0, NULL) : nullptr;
	// Covers a failure of the samples, the event or the thread; no thread runs then, so the memory
	// is released here.
	if (!h) {
		if (ts->eventStart)
			CloseHandle(ts->eventStart);
		hkFree(ts->samples);
		hkFree(ts);
		return 0;
	}
	CloseHandle(h);
	*samplerOut = ts;
	return 1;
}

// Asks the current pass to end and waits until the thread confirms it. A pass that already ran to
// its full count has done set, so this returns at once; a sampler that was never started skips the
// wait.
int threadSamplerStop(ThreadSampler *ts)
{
	if (!ts)
		return 0;
	if (ts->running) {
		InterlockedExchange(&ts->stopRequested, 1);
		while (!ts->done)
			Sleep(1);
		ts->running = 0;
	}
	return 1;
}

int threadSamplerSetThread(ThreadSampler *ts, uint32_t threadId)
{
	if (!ts)
		return 0;
	// The thread must be out of its loop before the handle it suspends is closed and replaced.
	threadSamplerStop(ts);
	if (ts->target)
		CloseHandle(ts->target);
	ts->target = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION, FALSE, threadId);
	ts->targetId = threadId;
	return ts->target != nullptr;
}

int threadSamplerStart(ThreadSampler *ts)
{
	if (!ts || !ts->target)
		return 0;
	threadSamplerStop(ts);
	// The flags and the count are reset before the event is signalled; resetting done afterwards
	// could erase the end of a very short pass and leave the next stop waiting forever.
	ts->taken = 0;
	ts->stopRequested = 0;
	ts->done = 0;
	ts->running = 1;
	SetEvent(ts->eventStart);
	return 1;
}

void threadSamplerDestroy(ThreadSampler **samplerInOut)
{
	if (!samplerInOut || !*samplerInOut)
		return;
	ThreadSampler *ts = *samplerInOut;
	*samplerInOut = nullptr;
	threadSamplerStop(ts);
	// Set before the signal, otherwise the thread could wake, miss the request and run another
	// pass. The sampler must not be touched after the signal.
	InterlockedExchange(&ts->exitRequested, 1);
	SetEvent(ts->eventStart); // the thread frees itself
}

uint32_t threadSamplerGetSampleCount(const ThreadSampler *ts)
{
	return ts ? (uint32_t)ts->taken : 0;
}

typedef struct SampleCount {
	uintptr_t address;
	int count;
	// Longest row of consecutive samples at this address, which tells a thread stuck in one place
	// from one that keeps coming back.
	int maxRun;
} SampleCount;

static int compareSampleAddress(const void *a, const void *b)
{
	uintptr_t x = ((const SampleCount *)a)->address, y = ((const SampleCount *)b)->address;
	// Compares instead of subtracting, as the difference of two unsigned addresses may not fit an
	// int.
	return x < y ? -1 : x > y;
}

// Groups the samples by address, sorts them and prints each with its module and offset. Call it
// with the sampler stopped, so the samples stand still while they are counted.
void threadSamplerPrintResults(ThreadSampler *ts)
{
	if (!ts)
		return;
	uint32_t n = (uint32_t)ts->taken;
	StashTable counts = stashTableCreateInt(10000);
	SampleCount *entries = (SampleCount *)hkCalloc(n ? n : 1, sizeof(*entries));
	uint32_t distinct = 0;
	int run = 0;
	for (uint32_t i = 0; i < n && entries; i++) {
		uintptr_t a = ts->samples[i];
		// Extends the run only if the previous sample has the same address. For A A B A the runs
		// are 1, 2, 1, 1, so A ends with count 3 and max run 2.
		run = i && ts->samples[i - 1] == a ? run + 1 : 1;
		void *found = nullptr;
		SampleCount *sc;
		if (stashIntFindPointer(counts, (int)a, &found)) {
			sc = &entries[(uintptr_t)found - 1];
		} else {
			sc = &entries[distinct++];
			sc->address = a;
			// Stores the entry's index plus one, because distinct was already raised; the lookup
			// above subtracts it again. The first address is stored as 1, never as a null pointer.
			stashIntAddPointer(counts, (int)a, (void *)(uintptr_t)distinct, true);
		}
		sc->count++;
		if (run > sc->maxRun)
			sc->maxRun = run;
	}
	// The table refers to entries by position, which the sort below changes, so it is dropped
	// first.
	stashTableDestroy(counts);
	qsort(entries, distinct, sizeof(*entries), compareSampleAddress);
	HMODULE mods[256];
	DWORD needed = 0;
	DWORD modCount = 0;
	if (EnumProcessModules(GetCurrentProcess(), mods, sizeof(mods), &needed))
		modCount = needed / sizeof(HMODULE) < 256 ? needed / sizeof(HMODULE) : 256;
	for (uint32_t i = 0; i < distinct; i++) {
		char path[MAX_PATH] = "?";
		// An address outside every listed module keeps base 0 and path "?", so its full address is
		// printed as the offset. Inside a module at 0x00400000, address 0x00401a20 prints as
		// 0x00001a20.
		uintptr_t base = 0;
		for (DWORD m = 0; m < modCount; m++) {
			MODULEINFO mi;
			if (!GetModuleInformation(GetCurrentProcess(), mods[m], &mi, sizeof(mi)))
				continue;
			uintptr_t lo = (uintptr_t)mi.lpBaseOfDll;
			if (entries[i].address >= lo && entries[i].address < lo + mi.SizeOfImage) {
				base = lo;
				GetModuleFileNameA(mods[m], path, sizeof(path));
				break;
			}
		}
		printf_timed("0x%p: %5dx, %5d max run, (0x%8.8x in %s)\n", (void *)entries[i].address, entries[i].count, entries[i].maxRun,
			(unsigned)(entries[i].address - base), path);
	}
	printf_timed("Total: %d\n", (int)n);
	hkFree(entries);
}
