// Thread manager: every long-lived thread of the library is created here,
// with a name and its creator's file and line, and kept in one registry.
//
// The records have field tables (ManagedThread, ManagedThreadPerformance);
// the "Threads" dictionary lists them through ManagedThread's.
// Threads start through CreateThread (the platform has no _beginthreadex).
#pragma once

#include <stdint.h>
#include <windows.h>

#include "autorun.h"

#ifdef __cplusplus
extern "C" {
#endif

// The 32-bit copies are the columns.
typedef struct ManagedThreadPerformance {
	double kernelTime; AST(NO_AST) // seconds of CPU time
	double userTime; AST(NO_AST)
	double kernelTimeDelta; AST(NO_AST) // since the previous refresh
	double userTimeDelta; AST(NO_AST)
	float kernelTime32;
	float userTime32;
	float kernelTimeDelta32;
	float userTimeDelta32;
} ManagedThreadPerformance;
AUTO_STRUCT;

typedef struct ManagedThread {
	HANDLE thread_handle; AST(NO_AST) // first word: the system thread handle
	DWORD thread_id;                  // second word: the system thread id
	int relative_priority;
	char thread_name[128];
	const char *filename_creator; AST(POOL_STRING) // caller's literal: shared, never freed
	int linenumber_creator;
	uint8_t External;
	uint8_t DisallowDisableAsync;
	uint32_t stack_size; // after rounding; 0 for threads not created here
	ManagedThreadPerformance perf;
	// Pooled "ThreadStack:%s" site the stack was booked to; null when not
	// booked.
	const char *stack_site; AST(NO_AST)
} ManagedThread;
AUTO_STRUCT AST(COMMAND("Update Performance", "UpdatePerformanceCmd $FIELD(thread_id) $NORETURN $NOCONFIRM")
	COMMAND("Restrict Core", "SetCoresForThread $FIELD(thread_id) $INT(What core num should this thread run on?)"));

// A stack overflow in a thread created here parks the thread (it spins) after
// storing these, for an outside crash reporter; other faults go to
// superassertHandleException and end the process with exit code 1.
extern EXCEPTION_POINTERS *volatile tmStackOverflowExceptionPointers;
extern void *volatile tmStackOverflowTeb;
extern void *volatile tmStackOverflowFramePointer;

// Thread entry, as CreateThread calls it.
typedef DWORD (WINAPI *ManagedThreadFunc)(void *arg);

// Once per process, at start-up step 0: the registry lock and the main
// thread's record ("Main Thread", pseudo-handle). Later calls return.
void tmRegisterMainThread(void);

// Creates a running thread and registers it. stack_size 0 means 65,536;
// other sizes round up to a multiple of 65,536. processor_idx -1 sets no
// ideal processor. A null name gives "%s(%d)" of file and line. Null when
// the thread cannot be started (nothing is registered then). Returns once
// the thread runs the library's code (at most 5 s later): a process may end
// at any moment after.
ManagedThread *tmCreateThreadDebug(ManagedThreadFunc start, void *arg, uint32_t stack_size,
	int processor_idx, const char *name, const char *file, int line);
#define tmCreateThread(start, arg, stack_size, processor_idx, name) \
	tmCreateThreadDebug((start), (arg), (stack_size), (processor_idx), (name), __FILE__, __LINE__)

// The thread body convention for a thread started without the manager (a
// plain CreateThread): records the stack for the stack walker, applies the
// library's control word, arms the thread's exit callbacks and runs body
// inside the crash guard. The whole of such a thread procedure is
//   return tmRunThreadBody(body, arg);
DWORD tmRunThreadBody(ManagedThreadFunc body, void *arg);

// Registers an existing thread.
ManagedThread *tmRegisterThread(HANDLE handle, DWORD thread_id, const char *name,
	uint32_t stack_size, const char *file, int line);

// Removes the thread from the registry, asks it to end (an APC that ends it
// at its next alertable wait) if it still runs, with wait set waits until it
// has ended, closes the handle and frees the record.
void tmDestroyThread(ManagedThread *thread, int wait);

DWORD tmGetThreadId(ManagedThread *thread);
HANDLE tmGetThreadHandle(ManagedThread *thread);
const char *tmGetThreadName(ManagedThread *thread); // null for a null thread
ManagedThread *tmGetThreadFromId(DWORD thread_id);   // null when unknown
ManagedThread *tmGetMainThread(void);
int tmIsMainThread(void);
int tmIsThreadRunning(ManagedThread *thread);
void tmSetThreadName(ManagedThread *thread, const char *name);

// The thread runs at the global priority plus the relative one.
void tmSetThreadRelativePriority(ManagedThread *thread, int relative);
void tmSetGlobalThreadPriority(int priority);
// Ideal processor (halved without hyper-threading, modulo the CPU count);
// nothing for a negative index or while assignment is disabled.
void tmSetThreadProcessorIdx(ManagedThread *thread, int index);
int tmSetProcessorAssignmentDisabled(int disabled); // previous value
// Test hook: the call that sets the ideal processor (null: the system's);
// returns the previous one.
typedef DWORD (WINAPI *TmSetIdealProcessorFunc)(HANDLE thread, DWORD processor);
TmSetIdealProcessorFunc tmSetIdealProcessorFuncForTest(TmSetIdealProcessorFunc fn);

// QueueUserAPC on the thread's handle; its result.
DWORD tmQueueUserAPC(PAPCFUNC apc, ManagedThread *thread, ULONG_PTR param);
ManagedThreadPerformance *tmGetThreadPerformance(ManagedThread *thread);
const char *tmGetThreadNameFromId(DWORD thread_id); // null when unknown
// Under the registry lock, for every record from the last to the first.
typedef void (*TmForEachThreadCallback)(ManagedThread *thread, void *user_data);
void tmForEachThread(TmForEachThreadCallback callback, void *user_data);
void tmSetAllowDisableAsync(ManagedThread *thread, int allow);

// CPU times in seconds from GetThreadTimes; the deltas are since the previous
// refresh (the first refresh reports the whole time as the delta).
void tmUpdateThreadPerformance(ManagedThread *thread);
// Registers unknown threads first when that never ran (or force is set),
// then refreshes every record.
void tmUpdateAllThreadPerformance(int force);
// Registers every thread of this process that has no record as
// "Unknown Thread" (stack size 0).
void tmRegisterUnknownThreads(void);

// Commands: refresh one thread's CPU times; restrict a thread to one core.
// Unknown ids do nothing.
void UpdatePerformanceCmd(int thread_id);
void SetCoresForThread(int thread_id, int core);

// Remembers whether a debugger is attached (start-up step 4).
void tmInitDebuggerState(void);

// Once per frame (the library tick): when a debugger has attached since the
// last check, every registered thread's name is announced to it.
void tmCheckForDebugger(void);

// Announces a thread name to an attached debugger.
void setDebuggerThreadName(DWORD thread_id, const char *name);

// Start-up step 5: the resource dictionary "Threads" (category "System"),
// one object per record named "%u - %s" (id, name) and found by the id at
// the start of a name.
void tmRegisterThreadDictionary(void);

#ifdef __cplusplus
}
#endif
