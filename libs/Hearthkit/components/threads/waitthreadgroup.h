// Wait-thread groups: one thread waits on any number of handles and runs a
// callback for each that becomes signalled. The calling thread waits on the
// first 62 itself; every further 62 get a member thread that wakes it
// through a shared event. A group belongs to the one thread that calls
// wtgWait, wtgAddHandle and wtgRemoveHandle.
#pragma once

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

// callback(param of wtgWait, the signalled handle, user pointer)
typedef void (*WaitThreadCallback)(void *param, HANDLE handle, void *userPointer);

enum { WTG_MAX_HANDLES = 63 };   // per waiter; slot 0 is internal

typedef struct WaitThreadUserData {
	void *userPointer;
	WaitThreadCallback callback;
} WaitThreadUserData;

typedef struct WaitThread {
	struct WaitThread *next;
	HANDLE thread;   // NULL for the head and until started
	DWORD threadId;
	HANDLE eventSharedStart;     // head's, manual-reset
	HANDLE eventFrameFinished;   // member's, auto-reset
	HANDLE eventStopped;         // member's, auto-reset
	HANDLE eventWaitFinished;    // head's, manual-reset
	HANDLE handles[WTG_MAX_HANDLES];
	WaitThreadUserData handleUserDatas[WTG_MAX_HANDLES];
	int handleCount;        // slot 0 included
	int handleResultIndex;  // slot of the last wait, 0 for none
} WaitThread;

typedef struct WaitThreadGroup {
	WaitThread head;
	HANDLE eventStop;   // manual-reset; ends the members' waits
	unsigned isWaiting : 1;
	unsigned threadsAreWaiting : 1;
	unsigned threadsToStart : 1;
} WaitThreadGroup;

// 1, or 0 for a NULL out.
int wtgCreate(WaitThreadGroup **out);
// 1, or 0 when wtg, handle or callback is NULL. A handle already in the
// group is an assertion failure.
int wtgAddHandle(WaitThreadGroup *wtg, HANDLE handle, WaitThreadCallback callback, void *userPointer);
void wtgRemoveHandle(WaitThreadGroup *wtg, HANDLE handle, void *userPointer);
// Waits up to timeout_ms for the first handle, then dispatches every handle
// signalled by then; returns when a wait times out.
void wtgWait(WaitThreadGroup *wtg, void *param, DWORD timeout_ms);
// Stops and joins the member threads, closes the events, frees the group.
void wtgDestroy(WaitThreadGroup **wtg);

void wtgCheckThreadResult(WaitThread *wt, void *param);
void wtgStopThreads(WaitThreadGroup *wtg);

#ifdef __cplusplus
}
#endif
