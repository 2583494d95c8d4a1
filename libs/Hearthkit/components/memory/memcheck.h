// The remaining guards of the memory layer: the run-time library's report
// hooks, whole-process heap validation (on demand or every n-th call),
// allocation reports and system-heap walks to files, a squeeze of the free
// address space for tests, the program-wide C++ allocation operators (every
// object allocation goes to the tracked heap under "Unknown C++" or
// "Unknown C++[]") and a RAM pattern test.
//
// The glibc run-time has no report hook, invalid-parameter handler, memory
// checkpoint, _CrtCheckMemory or separate run-time heap: memCheckInit
// installs nothing for them and their validation steps report success. The
// hook functions themselves are here for a Windows run-time.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Once: the memory report's start-up, the run-time hooks (none here).
void memCheckInit(void);

// Report hook of the run-time: type 0 (warning) is left to the run-time
// (false); errors and assertions print "\nCRT Error: %s\n", assert
// "!\"CRT Error\"" with the message, set *result to 1 and give true.
int memCheckCrtReportHook(int reportType, char *message, int *result);
// Invalid-parameter handler of the run-time: asserts "0" with
// "CRT Invalid Paramater in function %s  (%s %d): %s".
void memCheckInvalidParameterHandler(const wchar_t *expression, const wchar_t *function, const wchar_t *file,
	unsigned int line, uintptr_t reserved);

// True when every heap is valid (or validation is disabled, or another
// validation is running: that one reports).
bool heapValidateAllReturn(void);
// Asserts "heapValidateAllReturn()" when it gives false.
void heapValidateAll(void);
// Validates on every n-th call (every call after a failure).
bool heapValidateAllPeriodic(int n);
int heapValidate(void *heap, unsigned long flags, const void *pointer);
// The disable value: non-zero skips every validation.
extern int heap_validate_all_disabled;
void disableHeapValidateAll(int value);

// The per-line allocation report to a file (and the console when alsoPrint).
void memlogWriteAllocReport(const char *filename, int alsoPrint);
// Walks a system heap: totals printed, entries printed unless quiet and
// written to filename when given. Returns the highest entry address.
void *dumpSystemHeap(void *heap, int quiet, const char *filename);
// Reserves (never releases) address space until at most mb megabytes are
// free.
void setFreeVirtualMemory(int mb);
// Bytes of free address space in regions of at least one allocation
// granule (what setFreeVirtualMemory counts).
uint64_t memCheckFreeAddressSpace(void);

// RAM pattern test over bytes / 4 words (contents destroyed): 0 sound, -1
// pattern test, -2 fill test, -3 walking-bit or address test.
int memTestRange(void *buffer, size_t bytes);

// The pre-hook state of the allocation operators.
extern void *memcheck_pre_hook_block;
extern int memcheck_pre_hook_count;
// Set once the main thread has begun to exit: from then on the operators
// never reach a Win32 call (delete frees no tracked block; new takes C
// run-time blocks, as it does for shared libraries' constructors that run
// before the program's Win32 imports are bound).
extern volatile int memcheck_process_exiting;

#ifdef __cplusplus
}

#include <new>

// The four-argument forms book to the given block type, file and line.
void *operator new(size_t size, int blockType, const char *file, int line);
void *operator new[](size_t size, int blockType, const char *file, int line);
void operator delete(void *p, int blockType, const char *file, int line) noexcept;
void operator delete[](void *p, int blockType, const char *file, int line) noexcept;
#endif
