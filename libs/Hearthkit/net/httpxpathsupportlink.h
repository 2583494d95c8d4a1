// The controller's side of the server-monitor pages: a monitoring request
// (CONTROLLER_REQUESTING_MONITORING_INFO) resolved through
// GetStructForHttpXpath and its page sent back on the controller link
// (HERE_IS_REQUESTED_MONITORING_INFO), and commands run for a page.
#pragma once

#include <stdint.h>

#include "httpxpathpages.h"
#include "latelink.h"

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

// The controller's CONTROLLER_REQUESTING_MONITORING_COMMAND (read after its
// command): the command run at the requesting user's level and its result
// (HERE_IS_REQUESTED_MONITORING_COMMAND_RESULT) sent back on link, or later
// on the controller link when the command answers later.
LATELINK void HandleMonitoringCommandRequestFromPacket(Packet *pkt, NetLink *link);
// A later answer of such a command.
void SendSlowMonitoringCommandResult(uint32_t word3, int word2, int word1, uint32_t flags, const char *result,
	void *userData);

#ifdef __cplusplus
}
#endif
