// The connect state machine over commConnectEx: one attempt per time-out,
// optionally retried, and the keep-up helper that a component calls every
// tick to hold a link up.
#pragma once

#include "netprivate.h"

#ifdef __cplusplus
extern "C" {
#endif

// Called with the error text when commConnectEx gives no link.
typedef void (*CommConnectErrorCallback)(void *data, const char *error);
// Called with the close reason text of a link that went down.
typedef void (*CommConnectDisconnectReportCallback)(void *data, const char *reason);

typedef struct CommConnectFSM {
	int retry;
	CommConnectFSMStatus status;
	float timeout;                 // seconds of one attempt
	int timer;                     // TimerHandle
	NetLink *link;                 // the link being connected
	NetComm *comm;
	int type;
	int flags;
	const char *host;              // not owned
	int port;
	LinkMsgCallback msg_cb;
	LinkCallback connect_cb;
	LinkCallback disconnect_cb;
	int user_data_size;
	const char *file;
	int line;
	CommConnectErrorCallback error_cb;
	void *error_cb_data;
	void *user_data_ptr;           // given to the new link, not owned
} CommConnectFSM;

// Starts the first attempt (status STILL_TRYING).
CommConnectFSM *commConnectFSMCreate(int retry, float seconds, NetComm *comm, int type, int flags, const char *host,
	int port, LinkMsgCallback msg_cb, LinkCallback connect_cb, LinkCallback disconnect_cb, void *user_data_ptr,
	int user_data_size, CommConnectErrorCallback error_cb, void *error_cb_data, const char *file, int line);
// SUCCEEDED once (the link then goes to *out), STILL_TRYING, FAILED once,
// and DONE after either. It does not pump the comm.
CommConnectFSMStatus commConnectFSMUpdate(CommConnectFSM *fsm, NetLink **out);
// Removes a link still held ("commConnectFSMDestroy") and clears *pfsm.
void commConnectFSMDestroy(CommConnectFSM **pfsm);
// Every tick: 1 while *link is up, 0 while it is being (re)made; a link
// that went down is reported, removed and made again through a retrying
// state machine kept in *pfsm.
int commConnectFSMForTickFunctionWithRetryingEx(CommConnectFSM **pfsm, NetLink **link, const char *debug_name,
	float seconds, NetComm *comm, int type, int flags, const char *host, int port, LinkMsgCallback msg_cb,
	LinkCallback connect_cb, LinkCallback disconnect_cb, void *user_data_ptr, int user_data_size,
	CommConnectErrorCallback error_cb, void *error_cb_data, CommConnectDisconnectReportCallback disconnect_report_cb,
	void *disconnect_report_data, const char *file, int line);

#ifdef __cplusplus
}
#endif
