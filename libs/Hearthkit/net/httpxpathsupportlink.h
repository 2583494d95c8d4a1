// The controller's side of the server-monitor pages: a monitoring request
// (CONTROLLER_REQUESTING_MONITORING_INFO) resolved through
// GetStructForHttpXpath and its page sent back on the controller link
// (HERE_IS_REQUESTED_MONITORING_INFO).
#pragma once

#include <stdint.h>

#include "httpxpathpages.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Packet Packet;
typedef struct NetLink NetLink;

// Reads the request (read after its command) and starts it.
void HandleMonitoringInfoRequestFromController(Packet *pak, NetLink *link);
// The completion of those requests: the page to the controller, or nothing
// while there is no controller link.
void SendMonitoringInfoToController(intptr_t context1, intptr_t context2, StructInfoForHttpXpath *record);

#ifdef __cplusplus
}
#endif
