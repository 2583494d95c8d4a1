// The link of a server program to its shard's Controller (the codes and the
// overridable calls are in ControllerLink.h): connect and handshake at
// start-up, the Controller's requests handed to their handlers, keep-alives,
// error dialogs, the clock difference, and the end of the program when the
// link is lost. Main thread only (the error-dialog forwarder excepted).
//
// Wire forms (port 6975). To the Controller: CONNECT packed GlobalType,
// packed global id, packed cookie, product name, u32 process id, build
// version; KEEP_ALIVE packed type, packed id; SETTING_SERVER_STATE packed
// type, packed id, state; ERROR_DIALOG_FOR_KORVEL text, "", "", packed 0;
// FILE_SERVING_FULFILLED u32 request id, 1 bit error (then its text), u64
// total, u64 offset, u64 length, the bytes; REQUESTING_TIMESS2000 nothing.
// From it: CONNECTIONRESULT 1 bit accepted, when refused 1 bit has-text and
// the text; REQUEST_BEGIN_KEEPALIVE u32 seconds; REQUESTING_FILE_SERVING
// path, u32 request id, u32 command, u64 byte count; HERE_IS_TIMESS2000
// u32 seconds since 2000; HERE_IS_LOCAL_NOTE a SingleNote and
// HERE_IS_SHARD_CLUSTER_OVERVIEW a Cluster_Overview in the struct form.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "ControllerLink.h"

#ifdef __cplusplus
extern "C" {
#endif

struct Packet;
struct NetLink;

#define CONTROLLER_PORT 6975

// Receives the messages the link leaves to the program: (packet, message
// number, link, user data). Called with (null, FROM_CONTROLLER_IAMDYING,
// null, 0) when the link is lost.
typedef void (*ControllerAuxMsgHandler)(struct Packet *pak, int cmd, struct NetLink *link, void *userData);

// Opens the link and does the handshake. With failure not acceptable a
// failed connection ends the program (exit code -1). Nothing when the
// program is the Controller, a link exists or NeverConnectToController is on.
void AttemptToConnectToController(bool failureIsAcceptable, ControllerAuxMsgHandler auxHandler,
	bool keepRunningOnDisconnect);
// Per frame: pumps the link, runs the clock check, handles a lost link.
void UpdateControllerConnection(void);
// Closes the link ("ClearControllerConnection") and forgets it.
void ClearControllerConnection(void);
struct NetLink *ControllerLink_GetLink(void);
void SendKeepAlivePacketToController(void);
void ControllerLink_SendServerState(const char *state);
// Every error reported from now on also goes to the Controller (and on to
// the callback that received it before).
void ControllerLink_ForwardErrorDialogs(void);
// Asks the Controller's clock (up to 10 times) until an answer comes back
// within 2 seconds; ControllerLink_ProcessTimeDifference gets the result.
void ControllerLink_RequestClockDifference(void);

// Test support: the port (0: 6975), the exit of the program (null: the
// process ends), the clock in seconds since 2000 (null: the cached clock),
// and a clean state (link closed, flags and keep-alive timers cleared).
void ControllerLink_SetPortForTest(int port);
void ControllerLink_SetExitForTest(void (*exitFn)(int code));
void ControllerLink_SetClockForTest(uint32_t (*now)(void));
void ControllerLink_ResetForTest(void);

#ifdef __cplusplus
}
#endif
