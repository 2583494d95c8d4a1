// Thread manager: creation through one registry call, lookups, priorities,
// ideal processors, CPU times and the unknown-thread scan.
#include "ThreadManager.h"

#include <string.h>
#include <tlhelp32.h>
#include <wine/exception.h>

#include "AtExit.h"
#include "ResourceInfo.h"
#include "autorun.h"
#include "earray.h"
#include "error.h"
#include "faststring.h"
#include "mathutil.h"
#include "memtrack.h"
#include "processors.h"
#include "quickprintf.h"
#include "stackwalk.h"
#include "stringcache.h"
#include "superassert.h"
#include "threadutil.h"
#include "timing.h"
#include "ThreadManager_h_ast.h"

AUTO_MEMBUDGET("EngineMisc");

static ManagedThread **tm_threads;
static CRITICAL_SECTION tm_critical_section;
static int tm_global_thread_priority;
static volatile int tm_inited;
static volatile int32_t tm_lockGuard;
static int tm_processorAssignmentDisabled;
static int tmDebuggerPresent;

#define TM_LOCK() CS_ENTER_TIMED(&tm_critical_section)
#define TM_UNLOCK() LeaveCriticalSection(&tm_critical_section)

static void tmInitLock(void)
{
	if (tm_lockGuard >= 0 && onceGuardBegin(&tm_lockGuard)) {
		InitializeCriticalSection(&tm_critical_section);
		onceGuardEnd(&tm_lockGuard);
	}
}

void tmRegisterMainThread(void)
{
	if (tm_inited)
		return;
	tmInitLock();
	tm_inited = 1;
	tmRegisterThread(GetCurrentThread(), GetCurrentThreadId(), "Main Thread", 0, __FILE__, __LINE__);
	tmSetThreadProcessorIdx(tmGetMainThread(), 0);
}
AUTO_RUN_FIRST(tmRegisterMainThread, 180);

ManagedThread *tmRegisterThread(HANDLE handle, DWORD thread_id, const char *name,
	uint32_t stack_size, const char *file, int line)
{
	ManagedThread *t = (ManagedThread *)memTrackCalloc(1, sizeof(*t), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	assertmsg(tm_inited, "Auto-runs appear to not be working!");
	// Without the start-up step the lock would be used uninitialised.
	tmInitLock();
	TM_LOCK();
	eaPush(&tm_threads, t);
	t->thread_handle = handle;
	TM_UNLOCK();
	SetThreadPriority(handle, tm_global_thread_priority + t->relative_priority);
	t->filename_creator = file;
	t->linenumber_creator = line;
	t->External = 1;
	t->thread_id = thread_id;
	t->stack_size = stack_size;
	char nameBuf[128];
	if (!name) {
		quick_sprintf(nameBuf, sizeof(nameBuf), "%s(%d)", file ? file : "", line);
		name = nameBuf;
	}
	tmSetThreadName(t, name);
	// The stack is booked while the string cache still takes new names.
	if (stack_size && !stringCacheIsSharedReadOnly()) {
		char site[1024];
		quick_sprintf(site, sizeof(site), "ThreadStack:%s", name);
		t->stack_site = allocAddString_dbg(site, 0, 0, 0, __FILE__, __LINE__);
		memTrackUpdateStatsByPooledName(t->stack_site, 0, (intptr_t)stack_size, 1);
	}
	return t;
}

// The start block, shared by the creator and the new thread; the last of the
// two to let go frees it.
typedef struct TmThreadStart {
	ManagedThreadFunc start;
	void *arg;
	HANDLE entered; // set once the thread runs its own code
	volatile LONG refs;
} TmThreadStart;

static void tmReleaseStart(TmThreadStart *s)
{
	if (InterlockedDecrement(&s->refs) == 0) {
		if (s->entered)
			CloseHandle(s->entered);
		memTrackFree(s, MEMTRACK_BLOCK_ORDINARY);
	}
}

EXCEPTION_POINTERS *volatile tmStackOverflowExceptionPointers;
void *volatile tmStackOverflowTeb;
void *volatile tmStackOverflowFramePointer;

// The frame of the guarded body, for the filter.
static thread_local void *t_bodyFrame;

// A stack overflow is parked where an outside crash reporter can read it:
// the three globals are set and the thread spins in place (no calls, the
// stack is spent). Anything else goes to the crash handler, whose answer is
// the filter's.
static LONG WINAPI tmThreadBodyFilter(EXCEPTION_POINTERS *info)
{
	DWORD code = info->ExceptionRecord->ExceptionCode;
	if (code == EXCEPTION_STACK_OVERFLOW) {
		tmStackOverflowTeb = NtCurrentTeb();
		tmStackOverflowFramePointer = t_bodyFrame;
		tmStackOverflowExceptionPointers = info;
		for (;;)
			YieldProcessor();
	}
	return superassertHandleException(code, info, NtCurrentTeb(), t_bodyFrame);
}

// The guarded call: a plain call inside the handler, nothing to unwind.
static DWORD tmRunGuarded(ManagedThreadFunc start, void *arg)
{
	volatile DWORD result = 0;
	__TRY
	{
		result = start(arg);
	}
	__EXCEPT(tmThreadBodyFilter)
	{
		setShuttingDown(1, __FILE__, __LINE__);
		ExitProcess(1);
	}
	__ENDTRY
	return result;
}

// Every thread started here follows the thread body convention: its stack
// is recorded for the stack walker, the library's control word applied, its
// exit callbacks armed, and the entry function runs inside the crash guard.
static DWORD WINAPI tmThreadTrampoline(void *p)
{
	TmThreadStart s = *(TmThreadStart *)p;
	if (s.entered)
		SetEvent(s.entered);
	tmReleaseStart((TmThreadStart *)p);
	return tmRunThreadBody(s.start, s.arg);
}

DWORD tmRunThreadBody(ManagedThreadFunc body, void *arg)
{
	stackWalkSetMainPointer(&arg);
	t_bodyFrame = HK_FRAME_ADDRESS();
	fpuControlSet(gDefaultFPControlWord, FPU_CONTROL_MASK_ALL);
	atExitArmThread();
	return tmRunGuarded(body, arg);
}

ManagedThread *tmCreateThreadDebug(ManagedThreadFunc start, void *arg, uint32_t stack_size,
	int processor_idx, const char *name, const char *file, int line)
{
	PERFINFO_AUTO_START("tmCreateThreadDebug");
	if (!stack_size)
		stack_size = 65536;
	else if (stack_size % 65536)
		stack_size += 65536 - stack_size % 65536;
	TmThreadStart *s = (TmThreadStart *)memTrackMalloc(sizeof(*s), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	s->start = start;
	s->arg = arg;
	s->entered = CreateEventA(NULL, TRUE, FALSE, NULL);
	s->refs = 2;
	DWORD tid = 0;
	HANDLE h = CreateThread(NULL, stack_size, tmThreadTrampoline, s, 0, &tid);
	if (!h) {
		s->refs = 1;
		tmReleaseStart(s);
		PERFINFO_AUTO_STOP();
		return NULL;
	}
	ManagedThread *t = tmRegisterThread(h, tid, name, stack_size, file, line);
	tmSetThreadProcessorIdx(t, processor_idx);
	// A process that ends while a new thread is still inside the system's
	// thread start-up faults in its teardown (the thread is stopped before
	// it has its thread block): return once the thread runs its own code.
	// Bounded, so a creator holding what that start-up needs goes on.
	if (s->entered)
		WaitForSingleObject(s->entered, 5000);
	tmReleaseStart(s);
	PERFINFO_AUTO_STOP();
	return t;
}

static void CALLBACK tmEndThreadAPC(ULONG_PTR param)
{
	ExitThread(0);
}

int tmIsThreadRunning(ManagedThread *thread)
{
	DWORD code = 0;
	if (!GetExitCodeThread(thread->thread_handle, &code))
		return 1;
	return code == STILL_ACTIVE;
}

void tmDestroyThread(ManagedThread *thread, int wait)
{
	if (!thread)
		return;
	PERFINFO_AUTO_START("tmDestroyThread");
	assertmsg(tm_inited, "Auto-runs appear to not be working!");
	tmInitLock();
	TM_LOCK();
	if (tmIsThreadRunning(thread))
		QueueUserAPC(tmEndThreadAPC, thread->thread_handle, 0);
	for (int i = 0; i < eaSize(&tm_threads); i++) {
		if (tm_threads[i] == thread) {
			eaRemove(&tm_threads, i);
			break;
		}
	}
	TM_UNLOCK();
	if (wait) {
		while (tmIsThreadRunning(thread))
			SLEEP_TIMED(50);
	}
	// Unbooked under the name it was booked with (the thread may have been
	// renamed since).
	if (thread->stack_size && thread->stack_site)
		memTrackUpdateStatsByPooledName(thread->stack_site, 0, -(intptr_t)thread->stack_size, -1);
	CloseHandle(thread->thread_handle);
	memset(thread, 0, sizeof(*thread));
	memTrackFree(thread, MEMTRACK_BLOCK_ORDINARY);
	PERFINFO_AUTO_STOP();
}

DWORD tmGetThreadId(ManagedThread *thread)
{
	return thread->thread_id;
}

HANDLE tmGetThreadHandle(ManagedThread *thread)
{
	return thread->thread_handle;
}

const char *tmGetThreadName(ManagedThread *thread)
{
	return thread ? thread->thread_name : NULL;
}

ManagedThread *tmGetThreadFromId(DWORD thread_id)
{
	ManagedThread *found = NULL;
	if (!tm_inited)
		return NULL;
	TM_LOCK();
	for (int i = eaSize(&tm_threads) - 1; i >= 0; i--) {
		if (tm_threads[i]->thread_id == thread_id) {
			found = tm_threads[i];
			break;
		}
	}
	TM_UNLOCK();
	return found;
}

ManagedThread *tmGetMainThread(void)
{
	ManagedThread *t = NULL;
	tmInitLock();
	TM_LOCK();
	assert(eaSize(&tm_threads));
	if (eaSize(&tm_threads))
		t = tm_threads[0];
	TM_UNLOCK();
	return t;
}

int tmIsMainThread(void)
{
	int r = 0;
	tmInitLock();
	TM_LOCK();
	if (eaSize(&tm_threads))
		r = tm_threads[0]->thread_id == GetCurrentThreadId();
	TM_UNLOCK();
	return r;
}

void tmSetThreadName(ManagedThread *thread, const char *name)
{
	// A name that does not fit is reported by the copy and leaves the field empty.
	fast_strcpy_s(thread->thread_name, sizeof(thread->thread_name), name ? name : "");
	setDebuggerThreadName(thread->thread_id, name);
}

void tmSetThreadRelativePriority(ManagedThread *thread, int relative)
{
	ManagedThread *thread_ptr = thread;
	thread_ptr->relative_priority = relative;
	devassert(SetThreadPriority(thread_ptr->thread_handle, tm_global_thread_priority + thread_ptr->relative_priority));
}

void tmSetGlobalThreadPriority(int priority)
{
	tmInitLock();
	TM_LOCK();
	tm_global_thread_priority = priority;
	for (int i = 0; i < eaSize(&tm_threads); i++)
		devassert(SetThreadPriority(tm_threads[i]->thread_handle, tm_global_thread_priority + tm_threads[i]->relative_priority));
	TM_UNLOCK();
}

int tmSetProcessorAssignmentDisabled(int disabled)
{
	int prev = tm_processorAssignmentDisabled;
	tm_processorAssignmentDisabled = disabled;
	return prev;
}

static TmSetIdealProcessorFunc tm_setIdealProcessor = SetThreadIdealProcessor;

TmSetIdealProcessorFunc tmSetIdealProcessorFuncForTest(TmSetIdealProcessorFunc fn)
{
	TmSetIdealProcessorFunc prev = tm_setIdealProcessor;
	tm_setIdealProcessor = fn ? fn : SetThreadIdealProcessor;
	return prev;
}

void tmSetThreadProcessorIdx(ManagedThread *thread, int index)
{
	if (tm_processorAssignmentDisabled || index < 0 || !thread)
		return;
	PERFINFO_AUTO_START("tmSetThreadProcessorIdx");
	if (!HyperThreadingEnabled())
		index /= 2;
	tm_setIdealProcessor(thread->thread_handle, (DWORD)(index % getNumVirtualCpus()));
	PERFINFO_AUTO_STOP();
}

void tmCheckForDebugger(void)
{
	int present = IsDebuggerPresent() ? 1 : 0;
	if (present == tmDebuggerPresent)
		return;
	tmDebuggerPresent = present;
	if (!present || !tm_inited)
		return;
	TM_LOCK();
	for (int i = 0; i < eaSize(&tm_threads); i++)
		setDebuggerThreadName(tm_threads[i]->thread_id, tm_threads[i]->thread_name);
	TM_UNLOCK();
}

static LONG WINAPI tmThreadNameFilter(EXCEPTION_POINTERS *info)
{
	return EXCEPTION_EXECUTE_HANDLER;
}

void setDebuggerThreadName(DWORD thread_id, const char *name)
{
	// The debugger convention: exception 0x406D1388 with (0x1000, name, id,
	// 0). A debugger takes it first; without one the handler below ends it.
	ULONG_PTR info[4] = {0x1000, (ULONG_PTR)name, thread_id, 0};
	__TRY
	{
		RaiseException(0x406D1388, 0, 4, info);
	}
	__EXCEPT(tmThreadNameFilter)
	{
	}
	__ENDTRY
}

DWORD tmQueueUserAPC(PAPCFUNC apc, ManagedThread *thread, ULONG_PTR param)
{
	return QueueUserAPC(apc, thread->thread_handle, param);
}

ManagedThreadPerformance *tmGetThreadPerformance(ManagedThread *thread)
{
	return thread ? &thread->perf : NULL;
}

const char *tmGetThreadNameFromId(DWORD thread_id)
{
	return tmGetThreadName(tmGetThreadFromId(thread_id));
}

void tmForEachThread(TmForEachThreadCallback callback, void *user_data)
{
	if (!tm_inited)
		return;
	TM_LOCK();
	for (int i = eaSize(&tm_threads) - 1; i >= 0; i--)
		callback(tm_threads[i], user_data);
	TM_UNLOCK();
}

void tmSetAllowDisableAsync(ManagedThread *thread, int allow)
{
	thread->DisallowDisableAsync = !allow;
}

static double secondsOfFileTime(const FILETIME *ft)
{
	return (double)(((uint64_t)ft->dwHighDateTime << 32) | ft->dwLowDateTime) / 10000000.0;
}

void tmUpdateThreadPerformance(ManagedThread *thread)
{
	if (!thread)
		return;
	FILETIME created, exited, kernel, user;
	if (!GetThreadTimes(thread->thread_handle, &created, &exited, &kernel, &user))
		return;
	ManagedThreadPerformance *p = &thread->perf;
	double oldKernel = p->kernelTime, oldUser = p->userTime;
	p->kernelTime = secondsOfFileTime(&kernel);
	p->userTime = secondsOfFileTime(&user);
	p->kernelTimeDelta = p->kernelTime - oldKernel;
	p->userTimeDelta = p->userTime - oldUser;
	p->kernelTime32 = (float)p->kernelTime;
	p->userTime32 = (float)p->userTime;
	p->kernelTimeDelta32 = (float)p->kernelTimeDelta;
	p->userTimeDelta32 = (float)p->userTimeDelta;
}

static void tmUpdateOne(ManagedThread *thread, void *user_data)
{
	tmUpdateThreadPerformance(thread);
}

static int tm_unknownScanned;

void tmUpdateAllThreadPerformance(int force)
{
	if (!tm_unknownScanned || force) {
		tmRegisterUnknownThreads();
		tm_unknownScanned = 1;
	}
	tmForEachThread(tmUpdateOne, NULL);
}

void tmRegisterUnknownThreads(void)
{
	HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
	if (snapshot == INVALID_HANDLE_VALUE)
		return;
	DWORD me = GetCurrentProcessId();
	THREADENTRY32 te;
	te.dwSize = sizeof(te);
	for (BOOL ok = Thread32First(snapshot, &te); ok; ok = Thread32Next(snapshot, &te)) {
		if (te.th32OwnerProcessID != me || tmGetThreadFromId(te.th32ThreadID))
			continue;
		HANDLE h = OpenThread(THREAD_QUERY_INFORMATION, FALSE, te.th32ThreadID);
		if (h)
			tmRegisterThread(h, te.th32ThreadID, "Unknown Thread", 0, __FILE__, __LINE__);
		else
			printf_timed("Error opening thread with id %d\n", (int)te.th32ThreadID);
		te.dwSize = sizeof(te);
	}
	CloseHandle(snapshot);
}

AUTO_COMMAND ACMD_EXTERN_C;
void UpdatePerformanceCmd(int thread_id)
{
	ManagedThread *t = tmGetThreadFromId((DWORD)thread_id);
	if (t)
		tmUpdateThreadPerformance(t);
}

AUTO_COMMAND ACMD_EXTERN_C;
void SetCoresForThread(int thread_id, int core)
{
	ManagedThread *t = tmGetThreadFromId((DWORD)thread_id);
	if (!t)
		return;
	SetThreadAffinityMask(t->thread_handle, (DWORD_PTR)1 << (core & 31));
	Errorf(1, __FILE__, __LINE__, "WARNING: Setting thread affinity for thread %d to only core %d\n", thread_id, core);
}

void tmInitDebuggerState(void)
{
	tmDebuggerPresent = IsDebuggerPresent() ? 1 : 0;
}
AUTO_RUN_EARLY(tmInitDebuggerState, 230);

// ---------------------------------------------------------------------------
// The "Threads" dictionary: one object per record, named "%u - %s" of id
// and name; found by the id at the start of a name.
// ---------------------------------------------------------------------------

static void *tmThreadDictGetObject(const void *pUserKey, const char *name, void *pUserData)
{
	uint32_t id = 0;
	for (const char *p = name; p && *p >= '0' && *p <= '9'; p++)
		id = id * 10 + (uint32_t)(*p - '0');
	return tmGetThreadFromId(id);
}

static int tmThreadDictCount(const void *pUserKey, void *pUserData, int flags)
{
	if (!tm_inited)
		return 0;
	TM_LOCK();
	int n = eaSize(&tm_threads);
	TM_UNLOCK();
	return n;
}

static int tmThreadDictIterInit(const char *pDictName, ResourceIterator *iterator, void *pUserData)
{
	iterator->index = 0;
	return 1;
}

static int tmThreadDictIterNext(ResourceIterator *iterator, const char **out_name, void **out_thread, void *pUserData)
{
	if (!tm_inited)
		return 0;
	ManagedThread *t = NULL;
	char name[256];
	TM_LOCK();
	if (iterator->index < eaSize(&tm_threads)) {
		t = tm_threads[iterator->index++];
		quick_sprintf(name, sizeof(name), "%u - %s", (unsigned)t->thread_id, t->thread_name);
	}
	TM_UNLOCK();
	if (!t)
		return 0;
	*out_name = allocAddString_dbg(name, 0, 0, 0, __FILE__, __LINE__);
	*out_thread = t;
	return 1;
}

void tmRegisterThreadDictionary(void)
{
	resRegisterDictionary("Threads", "System", 0, parse_ManagedThread, tmThreadDictGetObject, NULL, NULL, tmThreadDictCount, NULL, NULL,
		tmThreadDictIterInit, tmThreadDictIterNext, NULL, NULL, NULL, NULL, NULL, NULL, NULL, __FILE__, __LINE__);
}
AUTO_RUN(tmRegisterThreadDictionary, 350);
