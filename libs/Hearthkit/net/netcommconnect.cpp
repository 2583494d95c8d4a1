// The connect state machine (see netcommconnect.h).
#include "netcommconnect.h"

#include <string.h>

#include "estring.h"
#include "memtrack.h"
#include "netcomm.h"
#include "netlink.h"
#include "timing.h"

// One commConnectEx with the stored arguments.
static void fsmAttempt(CommConnectFSM *fsm)
{
	char error[256] = "";
	fsm->link = commConnectEx(fsm->comm, fsm->type, fsm->flags, fsm->host, fsm->port, fsm->msg_cb, fsm->connect_cb,
		fsm->disconnect_cb, fsm->user_data_size, error, (int)sizeof(error), fsm->file, fsm->line);
	// A failed attempt leaves fsm->link NULL and the machine still trying. The error text lives in
	// this call's stack buffer, so error_cb must copy what it wants to keep.
	if (!fsm->link) {
		if (fsm->error_cb)
			fsm->error_cb(fsm->error_cb_data, error);
	} else {
		// Repeated for each attempt, because a retry makes a new link that knows nothing of the
		// pointer.
		linkSetUserDataUnowned(fsm->link, fsm->user_data_ptr);
	}
}

CommConnectFSM *commConnectFSMCreate(int retry, float seconds, NetComm *comm, int type, int flags, const char *host,
	int port, LinkMsgCallback msg_cb, LinkCallback connect_cb, LinkCallback disconnect_cb, void *user_data_ptr,
	int user_data_size, CommConnectErrorCallback error_cb, void *error_cb_data, const char *file, int line)
{
	CommConnectFSM *fsm = (CommConnectFSM *)hkCalloc(1, sizeof(CommConnectFSM));
	fsm->retry = retry;
	fsm->status = COMMFSMSTATUS_STILL_TRYING;
	fsm->timeout = seconds;
	fsm->timer = timerAlloc();
	timerStart(fsm->timer);
	fsm->comm = comm;
	fsm->type = type;
	fsm->flags = flags;
	// Only the pointer is kept and every retry reads it again, so the host string must outlive the
	// machine.
	fsm->host = host;
	fsm->port = port;
	fsm->msg_cb = msg_cb;
	fsm->connect_cb = connect_cb;
	fsm->disconnect_cb = disconnect_cb;
	fsm->user_data_size = user_data_size;
	fsm->file = file;
	fsm->line = line;
	fsm->error_cb = error_cb;
	fsm->error_cb_data = error_cb_data;
	fsm->user_data_ptr = user_data_ptr;
	fsmAttempt(fsm);
	return fsm;
}

CommConnectFSMStatus commConnectFSMUpdate(CommConnectFSM *fsm, NetLink **out)
{
	// A machine that has succeeded or failed answers DONE from then on and leaves *out alone.
	if (!fsm || fsm->status != COMMFSMSTATUS_STILL_TRYING)
		return COMMFSMSTATUS_DONE;
	NetLink *link = fsm->link;
	if (link && link->connected && !link->Disconnected) {
		if (out)
			*out = link;
		// The link now belongs to the caller; clearing it here keeps commConnectFSMDestroy from
		// removing it.
		fsm->link = NULL;
		fsm->status = COMMFSMSTATUS_SUCCEEDED;
		return COMMFSMSTATUS_SUCCEEDED;
	}
	// A disconnect ends the attempt early, but a NULL link waits out the full time. With a timeout
	// of 5, a pending link is kept at 4.9 seconds and given up at 5.0.
	if (fsm->timeout > timerElapsed(fsm->timer) && (!link || !link->Disconnected))
		return COMMFSMSTATUS_STILL_TRYING;
	if (!fsm->retry) {
		linkRemove_wReason(&fsm->link, "Timed out or disconnected during commConnectFSMUpdate");
		timerFree(fsm->timer);
		// Zero tells commConnectFSMDestroy that the timer is already freed.
		fsm->timer = 0;
		fsm->status = COMMFSMSTATUS_FAILED;
		return COMMFSMSTATUS_FAILED;
	}
	linkRemove_wReason(&fsm->link, "Timed out or disconnected during commConnectFSMUpdate - going to retry");
	fsmAttempt(fsm);
	// Restarted after the attempt, so time spent inside commConnectEx does not count against the
	// retry.
	timerStart(fsm->timer);
	return COMMFSMSTATUS_STILL_TRYING;
}

void commConnectFSMDestroy(CommConnectFSM **pfsm)
{
	if (!pfsm || !*pfsm)
		return;
	CommConnectFSM *fsm = *pfsm;
	if (fsm->link)
		linkRemove_wReason(&fsm->link, "commConnectFSMDestroy");
	if (fsm->timer)
		timerFree(fsm->timer);
	hkFree(fsm);
	*pfsm = NULL;
}

// Call once per tick with the same pfsm and link; returns 1 while *link is held and not
// disconnected. The connection arguments are read only when a machine is created, so changes have
// no effect on one already running.
int commConnectFSMForTickFunctionWithRetryingEx(CommConnectFSM **pfsm, NetLink **link, const char *debug_name,
	float seconds, NetComm *comm, int type, int flags, const char *host, int port, LinkMsgCallback msg_cb,
	LinkCallback connect_cb, LinkCallback disconnect_cb, void *user_data_ptr, int user_data_size,
	CommConnectErrorCallback error_cb, void *error_cb_data, CommConnectDisconnectReportCallback disconnect_report_cb,
	void *disconnect_report_data, const char *file, int line)
{
	if (*link && !(*link)->Disconnected) {
		commConnectFSMDestroy(pfsm);
		return 1;
	}
	if (*link && disconnect_report_cb) {
		// The reason is read before the link is removed below, and the string is destroyed after
		// the callback, which must copy it to keep it.
		char *text = NULL;
		linkGetDisconnectReasonString(*link, &text);
		disconnect_report_cb(disconnect_report_data, text);
		estrDestroy(&text);
	}
	if (*link)
		linkRemove_wReason(link, "commConnectFSMForTickFunctionWithRetryingEx");
	if (!*pfsm) {
		*pfsm = commConnectFSMCreate(1, seconds, comm, type, flags, host, port, msg_cb, connect_cb, disconnect_cb,
			user_data_ptr, user_data_size, error_cb, error_cb_data, file, line);
		return 0;
	}
	// The machine was created with retry 1, so a time-out here starts another attempt and never
	// ends in FAILED.
	if (commConnectFSMUpdate(*pfsm, link) != COMMFSMSTATUS_SUCCEEDED)
		return 0;
	commConnectFSMDestroy(pfsm);
	if (debug_name)
		linkSetDebugName(*link, debug_name);
	return 1;
}
