// The links of status reporting: the main tracker's link and one per extra
// tracker, kept up from StatusReporting_Tick on the ticking thread over the
// default comm. Installed into StatusReporting (StatusReportingLinkOps) from a
// constructor.
//
// Wire forms (structs self-describing: their table's description goes first
// the first time a link carries it). To a tracker: 10 a
// StatusReporting_Wrapper; 11 MyName (string) and an Alert; 13 a
// StatusReporting_LogWrapper; 14 a command's result: request id (32 bits),
// success (1 bit), on success the result text (string). From the main
// tracker: 10 an Alert (raised here, not mirrored back); 11 shut down safely;
// 12 a command: request id (32 bits), access level (32 bits), extra text
// (string), command text (string). Extra trackers' links take 11 and 12.
#pragma once

#include <stdint.h>

#include "StatusReporting.h"

#ifdef __cplusplus
extern "C" {
#endif

#define STATUSREPORTING_TO_CT_STATUS 10
#define STATUSREPORTING_TO_CT_ALERT 11
#define STATUSREPORTING_TO_CT_LOG 13
#define STATUSREPORTING_TO_CT_COMMAND_RESULT 14
#define STATUSREPORTING_FROM_CT_ALERT 10
#define STATUSREPORTING_FROM_CT_SHUTDOWN 11
#define STATUSREPORTING_FROM_CT_COMMAND 12

// The periodic work: drives the links; once any is up, sends the status
// (the first time in the process the 0.1-second callback that saw it is
// replaced by one every 5 seconds).
struct TimedCallback;
void StatusReporting_Tick(struct TimedCallback *callback, float elapsed, void *userData);
// Drives the main link; true while it is up. Raises "CRIT_SYS_CONNECT_FAIL"
// once the link has been down longer than StatusReportingFailAlertTime.
int StatusReporting_ConnectMain(void);
// Drives every extra tracker's link; true when any is up.
int StatusReporting_ConnectExtras(void);
// Sends the status (and the queued log lines) to every connected tracker.
void StatusReporting_SendStatus(void);
// The alert-triggered callback: mirrors an alert to the main tracker.
struct Alert;
void StatusReporting_SendAlert(struct Alert *alert);
// A slow command's answer: packet 14 on the link of that id, if still there.
void StatusReporting_CommandReturned(uint32_t iMCPID, int iCommandRequestID, int iClientID, uint32_t callerFlags,
	const char *answer, void *userData);

// Tests: the periods of the live tick callbacks (at most max; the count is
// returned), the link records, and the clock of the down-time rule (null:
// seconds since 2000).
int StatusReportingLink_TickPeriods(float *periods, int max);
struct NetLink *StatusReportingLink_MainLink(void);
struct NetLink *StatusReportingLink_ExtraLink(int extra);
void StatusReportingLink_SetClock(uint32_t (*now)(void));

#ifdef __cplusplus
}
#endif
