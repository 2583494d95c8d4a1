// Named shared memory blocks, mapped at the same address in every process
// of one program build.
//
// The first process to ask for a name creates the block (SMAR_FirstCaller,
// holding the block's mutex and the manager's), sizes, fills and locks it;
// every later process maps the finished data read-only (SMAR_DataAcquired).
// The manager block at 0x30000000 records every block (address, size,
// reference count, name) in a layout shared by all processes. Any failure
// turns shared memory off for the rest of the run and callers go on with
// their own process memory.
//
// Kernel object names are "Mutex_" / "MemMapFile_" + the process prefix +
// the block name. The prefix names the program type, product, mode, shared
// machine index, a fingerprint of the executable file and the id of the
// loaded code module (an Adler-32 of its code sections): under winelib the
// executable can be a build-independent launcher, so the code module tells
// two builds apart.
//
// An abandoned mutex (its holder died with it) is a failure: the block may
// be half written. The block's node is marked dead and shared memory goes
// off for this process.
//
// A name this process has already mapped is acquired again onto the same
// view (a second view cannot be mapped at the same address).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SharedMemoryHandle SharedMemoryHandle;

typedef enum SharedMemoryMode {
	SMM_DISABLED = 0, // no shared memory for the rest of the run
	SMM_WANTED = 1,   // wanted; the address space has not been examined yet
	SMM_ENABLED = 2,  // examined and in use
} SharedMemoryMode;

typedef enum SharedMemoryState {
	SMS_READY = 0,      // data mapped and usable; the block's mutex is not held
	SMS_LOCKED = 1,     // created first here, mutex held, nothing mapped yet
	SMS_ALLOCATED = 2,  // mapped at its address and being filled; mutex held
	SMS_FAILED = 3,     // acquiring or mapping failed, or the block was abandoned
	SMS_MANUALLOCK = 4, // mutex held on a ready block
} SharedMemoryState;

typedef enum SharedMemoryAcquireResult {
	SMAR_DataAcquired = 0, // another process filled the block; the data is mapped
	SMAR_FirstCaller = 1,  // the caller sizes, fills and locks the block
	SMAR_Failed = 2,       // failed, or shared memory is disabled
} SharedMemoryAcquireResult;

// The manager block: fixed address and size.
#define SHARED_MEMORY_MANAGER_ADDRESS 0x30000000u
#define SHARED_MEMORY_MANAGER_SIZE 0x80000u

// Acquires the block of that name (shorter than 128); creates *handle when
// it is null. A first caller keeps the manager locked until sharedMemoryLock.
SharedMemoryAcquireResult sharedMemoryAcquire(SharedMemoryHandle **handle, const char *name);
// One name at a wanted address (null: anywhere), without the manager.
SharedMemoryAcquireResult sharedMemoryTryAcquire(SharedMemoryHandle **handle, const char *name, void *wantedAddress);
// First caller: maps a block of size bytes; the data (state SMS_ALLOCATED),
// or null on failure (shared memory is then off, the handle holds private
// heap memory of the size and the manager is unlocked).
void *sharedMemorySetSize(SharedMemoryHandle *handle, size_t size);
// Carves size zeroed bytes from the block at the used cursor; null when
// fewer are left.
void *sharedMemoryAlloc(SharedMemoryHandle *handle, size_t size);
// Publishes a filled block, protects it with the default protection and
// unlocks the block and the manager. Also ends a manual lock.
void sharedMemoryLock(SharedMemoryHandle *handle);
// Publishes a filled block but keeps both mutexes and write access
// (SMS_MANUALLOCK) until sharedMemoryLock.
void sharedMemoryManualLock(SharedMemoryHandle *handle);
// Takes the manager and the block's mutex and makes a published block
// writable again; sharedMemoryLock ends the write.
void sharedMemoryUnlockForWrite(SharedMemoryHandle *handle);
// Frees the handle (a mapped view stays until the process ends); null is
// ignored.
void sharedMemoryRelease(SharedMemoryHandle *handle);
void sharedMemoryReleaseManagerBlock(void);

// Null handles give 0.
void *sharedMemoryGetDataPtr(const SharedMemoryHandle *handle);
size_t sharedMemoryGetSize(const SharedMemoryHandle *handle);
size_t sharedMemoryGetUsed(const SharedMemoryHandle *handle);
void sharedMemorySetUsed(SharedMemoryHandle *handle, size_t used);
SharedMemoryState sharedMemoryGetState(const SharedMemoryHandle *handle);
// True in SMS_LOCKED, SMS_ALLOCATED and SMS_MANUALLOCK.
int sharedMemoryIsLocked(const SharedMemoryHandle *handle);
// True when the handle is one of this process's (not a pointer another
// process stored in shared data).
int sharedMemoryIsOwnHandle(const SharedMemoryHandle *handle);

// True once this process has used shared memory (the struct code then
// checks pointers before freeing).
int sharedMemoryInUse(void);
// True when ptr lies in the block this process sized last, or in any block
// the manager lists, from its address up to and including address + size.
int sharedMemoryIsPointerShared(const void *ptr);
// Marks dead the node of the block that contains ptr.
void sharedMemoryMarkDead(const void *ptr);

void sharedMemorySetMode(SharedMemoryMode mode);
SharedMemoryMode sharedMemoryGetMode(void);
int sharedMemoryInEditorMode(void);
// Once: later processes no longer find this machine's blocks by name and
// this process may change its own copy-on-write copies.
void sharedMemoryEnterEditorMode(void);
// The default protection of finished blocks (PAGE_READONLY, or
// PAGE_WRITECOPY in editor mode); one level of push.
void sharedMemoryPushDefaultAccess(DWORD protection);
void sharedMemoryPopDefaultAccess(void);

// Counted per process: the manager's mutex is taken when the count leaves 0
// and released when it returns to 0.
void sharedMemoryManagerLock(void);
void sharedMemoryManagerUnlock(void);
// The start-up decision from the raw command line ("productionmode",
// "EnableSharedMemory", "NoSharedMemory"), made by the start-up switches
// before commands run.
void sharedMemoryDecideDefault(void);
// Disable reports: pending until the alert system is ready, then each one
// raises the alert "SHAREDMEMORYDISABLED".
void sharedMemoryReportDisabled(const char *text);
void sharedMemoryFlushDisabledReport(void);

// Appends "Shared memory usage:\n", one line per node and the totals to the
// EString *text.
void sharedMemoryPrintUsage(char **text);
// A writable shared scratch block of that size for debugging.
void *sharedMemoryDebugGetScratch(const char *name, size_t size);
// The block "SMTEST" of 52,428,801 bytes, written by the first process and
// checked by the others; waits for a key twice.
void sharedMemorySelfTest(void);

// The prefix of this process's kernel object names (computed once).
const char *sharedMemoryGetPrefix(void);
// The operating-system name of a block's mapping ("MemMapFile_" + prefix +
// name) into out.
void sharedMemoryMappingName(const char *blockName, char *out, size_t outSize);
// The id of a loaded module's code (Adler-32 of its code sections).
uint32_t sharedMemoryCodeModuleId(HMODULE module);

// What the manager and the object names need of the layers above, put in
// by the library's start-up (floorhooksinstall); the defaults work alone.
typedef struct SharedMemoryServices {
	const char *(*programTypeName)(void);
	const char *(*productName)(void);
	int (*sharedMachineIndex)(void);
	const char *(*executableName)(void);
	int (*isClient)(void);
	const char *(*processCommandLine)(void);
	int (*osIsWinNT)(void);
	int (*optionValue)(const char *name, char *buffer, int bufferSize);
	HANDLE (*createMutex)(const char *name);
	HANDLE (*openMapping)(const char *name);
	HANDLE (*openMappingWithRetries)(DWORD access, const char *name);
	HANDLE (*createMapping)(DWORD size, const char *name);
	void *(*mapView)(HANDLE mapping, const char *name, void *base);
	void (*messageBox)(const char *text, const char *caption);
	void (*dumpVirtualMemoryMap)(void);
	int (*waitForKey)(void);
} SharedMemoryServices;
void sharedMemorySetServices(const SharedMemoryServices *services);
const SharedMemoryServices *sharedMemoryGetServices(void);

#ifdef __cplusplus
}
#endif
