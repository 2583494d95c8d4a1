// NetLink: one connection of a comm, its state and why it went away.
//
// minimal: queuing a link for removal records the first close reason and
// clears its connected bit; the tables, the connect state machine, the
// sockets and the release of links come later behind these names.
#pragma once

#include "netprivate.h"

#ifdef __cplusplus
extern "C" {
#endif

// Queues the link for removal: records reason as its disconnect reason when
// none is recorded yet (null: "linkQueueRemove") and clears connected.
void linkQueueRemove(NetLink *link, const char *reason);
// The first recorded close reason, or null while none is recorded.
const char *linkGetDisconnectReason(const NetLink *link);
int linkConnected(const NetLink *link);    // 0 for null
int linkDisconnected(const NetLink *link); // 0 for null
int linkGetID(const NetLink *link);        // 0 for null
int linkIsNotTrustworthy(const NetLink *link);

#ifdef __cplusplus
}
#endif
