// IOCompletionPort: one Win32 completion port and the handles bound to it.
// Each binding (IOCompletionAssociation) has a message handler; the owner
// polls with iocpCheck and every finished operation reaches the handler of
// its association. Operations are counted so a poll with nothing
// outstanding returns at once, and an association destroyed with operations
// pending is freed when the last one has come back. All checks and handlers
// run on the owner's thread; the optional wait thread only waits.
#pragma once

#include <stdint.h>
#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct IOCompletionPort IOCompletionPort;
typedef struct IOCompletionAssociation IOCompletionAssociation;

enum {
	IO_SUCCESS = 0,
	IO_ABORTED = 1,     // failed with ERROR_OPERATION_ABORTED
	IO_FAILED = 2,
	IO_DESTROYED = 3,   // the association is being freed
	IO_BEFORE_CHECK = 4,
};

typedef struct IOCompletionMsg {
	int32_t type;
	IOCompletionPort *iocp;
	IOCompletionAssociation *ioca;
	void *userPointer;
	HANDLE handle;
	OVERLAPPED *overlapped;
	uint32_t bytes;
	uint32_t error;
} IOCompletionMsg;

typedef void (*IOCompletionMsgHandler)(const IOCompletionMsg *msg);
typedef void (*IOCompletionCycleCallback)(IOCompletionPort *iocp, void *userData);

typedef struct IOCompletionAssociation {
	IOCompletionPort *iocp;
	HANDLE handle;   // NULL for an association without a handle
	IOCompletionMsgHandler msgHandler;
	void *userPointer;
	volatile LONG expectedCompletionCount;
	struct {
		unsigned destroying : 1;
		unsigned beforeCheckRequested : 1;
		unsigned sendingMsgBeforeCheck : 1;
		unsigned destroyedDuringBeforeCheck : 1;
	} flags;
} IOCompletionAssociation;

typedef struct IOCompletionWaitResult {
	int32_t ok;
	uint32_t bytes;
	void *key;
	OVERLAPPED *ol;
	uint32_t error;
} IOCompletionWaitResult;

typedef struct IOCompletionPort {
	HANDLE hCompletionPort;   // created with the first association
	IOCompletionAssociation **iocas;   // EArray
	volatile LONG expectedCompletionCount;
	IOCompletionCycleCallback cycleCallback;
	void *cycleUserData;
	struct {
		HANDLE thread;
		HANDLE eventCompletionFinished;   // manual-reset
		HANDLE eventStartWaiting;         // auto-reset
		IOCompletionWaitResult result;
		volatile LONG killed;
	} waitThread;
	struct {
		unsigned beforeCheckPending : 1;
		unsigned waitCycleInFlight : 1;
		unsigned completionFinishedSeen : 1;
	} flags;
} IOCompletionPort;

int iocpCreate(IOCompletionPort **holder);
int iocpDestroy(IOCompletionPort **holder);
int iocpAssociationCreate(IOCompletionAssociation **out, IOCompletionPort *iocp, HANDLE handle,
                          IOCompletionMsgHandler msgHandler, void *userPointer);
// Call right after starting each overlapped operation (done or pending).
void iocpAssociationExpectCompletion(IOCompletionAssociation *ioca);
int iocpAssociationIsBusy(const IOCompletionAssociation *ioca);
// Handle-less associations: the next check delivers IO_SUCCESS, NULL overlapped.
void iocpAssociationPostCompletion(IOCompletionAssociation *ioca);
void iocpAssociationRequestBeforeCheck(IOCompletionAssociation *ioca);
void iocpAssociationCancelIO(IOCompletionAssociation *ioca);
void iocpAssociationDestroy(IOCompletionAssociation *ioca);
// 1 when at least one completion was handled. maxTimeMs 0 handles one and
// sets *more; otherwise handles completions until maxTimeMs have passed.
int iocpCheck(IOCompletionPort *iocp, DWORD timeoutMs, DWORD maxTimeMs, int *more);
int iocpCheckInThread(IOCompletionPort *iocp, IOCompletionCycleCallback cycleCallback, void *userData);
int iocpGetCompletionFinishedEvent(IOCompletionPort *iocp, HANDLE *event);
void iocpMarkCompletionFinishedSeen(IOCompletionPort *iocp);

#ifdef __cplusplus
}
#endif
